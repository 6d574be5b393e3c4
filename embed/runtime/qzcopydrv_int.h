// What the parts of the COPY driver share: qzcopydrv.cpp (the start, the
// checks of the map, the rows' loop and the end), qzcopydrv_into.cpp (rows
// into a file), qzcopydrv_from.cpp (rows from a file) and qzcopydrv_lob.cpp
// (long values, both ways). Internal to the driver.
#pragma once

#include <sys/types.h>

#include "embed/hdr/qzcopydrv.h"

namespace qzcpd {

enum RowEnd { ROW_DONE, ROW_END, ROW_STOP };

struct Drv {
    LQ_THREAD_BLOCK* thr;
    LQ_SESSION_BLOCK* ses;
    CGC_ASSOC_BLOCK* cgc;
    QZ_CP_STRUCT* b;
    i8 group_room = 0;   // into a file: the room a group's fields may take in a row
    // Into a file: part of the row went out already (a long value), and
    // where the row began in a regular file (-1 not one).
    bool row_out = false;
    off_t row_start = -1;
};

// A row is held back while it is checked up to this many bytes (eight of
// the longest segments); a longer one goes out as far as it was checked.
constexpr i8 FROM_HOLD = 8 * CP_SEG_MAX;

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
