// Internals of the zone tables shared by the TM sources and their tests.
#pragma once

#include <cstddef>

#include "cl/hdr/tm.h"

// Checks a zone file image (len bytes, at most TM_TZ_MAXFILE are looked at)
// and builds a table for it under `name` (cut to 47 characters) in one
// allocation. The table is not chained. Statuses: TM_TZFILE_BAD for a
// malformed image, TM_TZ_NOMEM when the allocation fails; *table is then
// left null. The table is owned by the caller (release with MEfree).
STATUS tm_tz_build(const unsigned char* data, size_t len, const char* name,
                   TM_ZONE_TABLE** table);

// The head of the zone chain (the default zone), or null.
TM_ZONE_TABLE* tm_tz_default();
