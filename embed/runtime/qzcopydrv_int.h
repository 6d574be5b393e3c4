// What the parts of the COPY driver share: qzcopydrv.cpp (the start, the
// checks of the map, the rows' loop and the end), qzcopydrv_into.cpp (rows
// into a file), qzcopydrv_from.cpp (rows from a file) and qzcopydrv_lob.cpp
// (long values, both ways). Internal to the driver.
#pragma once

#include <sys/types.h>

#include "embed/hdr/qzcopydrv.h"

namespace qzcpd {

enum RowEnd { ROW_DONE, ROW_END, ROW_STOP };

// The copy stops at this row.
inline RowEnd row_stops(QZ_CP_STRUCT* b) {
    b->cp_error = 1;
    return ROW_STOP;
}

struct Drv {
    LQ_THREAD_BLOCK* thr;
    LQ_SESSION_BLOCK* ses;
    CGC_ASSOC_BLOCK* cgc;
    QZ_CP_STRUCT* b;
    i8 group_room = 0;   // into a file: the room a group's fields may take in a row
    // Into a file, a long row's bytes leave the row buffer before the row
    // is known to be good (row_out): into a regular file the copy opened
    // itself (out_cut), which is cut back to where the row began
    // (row_start) when it is refused; anywhere else into the spill file
    // (row_held bytes so far, -1 none), which goes out once the row is good.
    bool out_cut = false;
    bool row_out = false;
    off_t row_start = -1;
    i8 row_held = -1;
};

// qzcopydrv.cpp
QZ_CP_ROWNUM row_text(const QZ_CP_STRUCT* b);
const char* name_or_empty(const char* s);
bool line_up(const Drv& d);
// qzcopydrv_into.cpp
bool more_data(Drv& d);
bool row_room(QZ_CP_STRUCT* b, i8 used, i8 more);
bool spill(Drv& d, i8* used);
RowEnd into_row(Drv& d, bool* bad);
// qzcopydrv_from.cpp
i4 file_ensure(QZ_CP_STRUCT* b, i4 need);
RowEnd from_row(Drv& d, bool* bad);
// qzcopydrv_lob.cpp
RowEnd into_lob(Drv& d, QZ_CP_GROUP* g, bool started, bool* bad, i8* used);
i4 QZcpfrom_lob(Drv& d, QZ_CP_GROUP* g);

}  // namespace qzcpd
