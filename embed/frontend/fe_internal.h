// Pieces of the front-end set-up that its tests reach directly.
#pragma once

#include "cl/hdr/compat.h"

// The standard-error text that explains an unusable QZ_SYSTEM (unset, a
// path that does not exist, a tree without "config.dat" in its admin
// directory), or NULL when the installation looks sound.
const char* fe_system_diagnosis();

// The failure path of the datatype facility's start-up: the diagnosis on
// standard error, then exception 0x10A10 "FEadfcb(start)"; with no frame to
// take it the process ends with status 1.
[[noreturn]] void fe_startup_failed();
