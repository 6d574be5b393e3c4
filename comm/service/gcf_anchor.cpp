// Keeps the facility's library non-empty while its parts are being added.
#include "cl/hdr/compat.h"
