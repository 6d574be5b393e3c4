// What start-up shares with catalog augmentation.
#pragma once

#include "common/hdr/adf.h"

// Start-up's cached region sizes; all 0 until adg_srv_size has run.
struct ADG_REGION_SIZES {
    i4 srvhd;     // fixed part
    i4 fxtab;     // fexi table
    i4 dttab;     // datatype catalog copy
    i4 dtptab;    // datatype index
    i4 coerctab;  // coercion region
    i4 optab;     // operator catalog, rounded to 8 (not part of start-up's block)
};
ADG_REGION_SIZES adg_region_sizes();

// Points the block's datatype index at the first row of each id, up to the
// end row (dense index 0).
void ad0_dtindex(ADF_SERVER_BLOCK* srv);

// Builds the coercion sets and the sorted coercion table (at most
// `capacity` pairs) from the block's indexed datatype rows and its fi
// table's COERCION group. 0, or the error number: 0x29999 a coercion of
// type 39, 0x28017 / 0x28018 an unknown result / source type (with their
// trace lines when `trace`), -1 more pairs than the capacity.
i4 ad0_coercions(ADF_SERVER_BLOCK* srv, i4 capacity, bool trace);
