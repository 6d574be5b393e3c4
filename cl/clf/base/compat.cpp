// Anchor object so the library exists before any facility is built.
#include "cl/hdr/compat.h"
