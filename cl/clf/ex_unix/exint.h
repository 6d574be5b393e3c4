// Internals of the exception facility shared with its tests.
#pragma once

#include "cl/hdr/compat.h"

// The last status EXdump recorded.
u_i4 ex_dump_last_status();
