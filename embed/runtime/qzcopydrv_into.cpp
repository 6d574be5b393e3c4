// COPY driver, into a file (see qzcopydrv.cpp): a row from the server's
// data, group by group, into the row's own buffer and then the file or the
// program's routine.
#include "embed/hdr/qzcopydrv.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cl/hdr/me.h"
#include "embed/hdr/cgccopy.h"
#include "embed/hdr/adh.h"
#include "embed/runtime/qzcopydrv_int.h"

using namespace qzcpd;

namespace qzcpd {

// ---- into a file --------------------------------------------------------

// Moves to message bytes not yet used; false when the reply went on to
// its response (or ended) instead.
bool more_data(Drv& d) {
    CGC_COPY_BUFFER* mb = d.b->cp_msg;
    while (mb->cb_position >= mb->cb_length) {
        if (QZcgcp5_read_data(d.cgc, mb) != GCA_CDATA) return false;
        mb->cb_position = 0;
    }
    return true;
}

}  // namespace qzcpd

namespace {

// The group's tuple bytes: in place when the message holds them whole, else
// gathered across messages into the tuple buffer. Null when the data ended
// first; *took says whether any byte of the group was taken.
// A compressed group: its wire bytes, gathered into the expansion buffer,
// are expanded into the tuple buffer once every column is whole; the read
// position then stands right after the group's wire bytes.
char* gather_compressed(Drv& d, const QZ_CP_GROUP* g, bool* took) {
    QZ_CP_STRUCT* b = d.b;
    CGC_COPY_BUFFER* mb = b->cp_msg;
    if (b->cp_expandbuf == nullptr &&
        loc_alloc(b->cp_tup_length, 1, reinterpret_cast<void**>(&b->cp_expandbuf)) != 0) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0037_NO_MEMORY), 0, 0);
        return nullptr;
    }
    char* dst = b->cp_tupbuf + g->cpg_tup_offset;
    i4 have = 0;
    while (have < g->cpg_tup_length) {
        if (!more_data(d)) return nullptr;
        *took = true;
        const i4 avail = mb->cb_length - mb->cb_position;
        const i4 n = avail < g->cpg_tup_length - have ? avail : g->cpg_tup_length - have;
        std::memcpy(b->cp_expandbuf + have, mb->cb_data + mb->cb_position, static_cast<size_t>(n));
        mb->cb_position += n;
        have += n;
        i4 expansion = 0, done = 0;
        const i4 used = QZCPdecompress(&d.ses->ses_rowdesc, g->cpg_first_attno, g->cpg_last_attno, b->cp_expandbuf,
                                       have, &expansion, dst, &done);
        if (used < 0) break;
        if (done) {
            // The bytes beyond the group came from the last message.
            mb->cb_position -= have - used;
            return dst;
        }
    }
    // A count beyond its column: the rows cannot be read on.
    *took = true;
    return nullptr;
}

char* gather(Drv& d, const QZ_CP_GROUP* g, bool* took) {
    CGC_COPY_BUFFER* mb = d.b->cp_msg;
    const i4 need = g->cpg_tup_length;
    *took = false;
    if (g->cpg_compressed) return gather_compressed(d, g, took);
    if (!more_data(d)) return nullptr;
    if (mb->cb_length - mb->cb_position >= need) {
        char* at = mb->cb_data + mb->cb_position;
        mb->cb_position += need;
        *took = true;
        return at;
    }
    char* dst = d.b->cp_tupbuf + g->cpg_tup_offset;
    i4 have = 0;
    while (have < need) {
        if (!more_data(d)) return nullptr;
        *took = true;
        const i4 avail = mb->cb_length - mb->cb_position;
        const i4 n = need - have < avail ? need - have : avail;
        std::memcpy(dst + have, mb->cb_data + mb->cb_position, static_cast<size_t>(n));
        mb->cb_position += n;
        have += n;
    }
    return dst;
}

// Whether each value of the group's tuple part holds what its form
// promises (its null byte, its count), as a fetched value must.
bool values_sound(const LQ_ROW_LAYOUT& layout, const QZ_CP_GROUP* g, char* tuple) {
    const auto* cols = reinterpret_cast<const LQ_ROW_COLUMN*>(layout.rd_cols + sizeof(LQ_ROW_HEADER));
    for (i4 c = g->cpg_first_attno; c <= g->cpg_last_attno; ++c) {
        DB_VALUE_DESC v = cols[c].rc_value;
        v.db_data = tuple;
        if (!adh_value_sound(&v)) return false;
        tuple += v.db_length;
    }
    return true;
}

void log_tuple(QZ_CP_STRUCT* b, const char* tuple, i4 length) {
    if (!b->cp_rowlog || b->cp_logfile == nullptr) return;
    if (std::fwrite(tuple, 1, static_cast<size_t>(length), b->cp_logfile) != static_cast<size_t>(length)) {
        const QZ_CP_ROWNUM row = row_text(b);
        QZlocerr(GE_CONNECT, static_cast<i4>(E_CO002F_LOG_WRITE), 0, 2, name_or_empty(b->cp_logname), row.c_str());
        return;
    }
    ++b->cp_logged;
}

// ---- a row's own buffer (into a file) ----------------------------------
// A row goes to the data file (or the program) in one write once it is
// known to be good: its groups, and a large object's segments as they
// come, gather in the row buffer. A long value does not stay there: once
// the row holds more than ROW_HOLD bytes they leave it, and the row goes
// on behind them. Into a regular file the copy opened itself they go into
// the file, which a refused row is cut back off again; anywhere else (a
// FIFO, a device, a descriptor the program was given, the program) into
// the spill file, which goes out behind the row's good end. A refused row
// leaves nothing anywhere, and what was in the output before stays.

constexpr i8 ROW_HOLD = 16 * 4096;   // a long value's bytes a row holds back

}  // namespace

i8 QZcp_row_grow(i8 size, i8 used, i8 more) {
    if (used < 0 || more < 0 || used > CP_ROW_MOST || more > CP_ROW_MOST - used) return -1;
    if (more <= size - used) return size;
    return std::max(std::min(2 * size, CP_ROW_MOST), used + more);
}

namespace qzcpd {

// Makes room for `more` bytes after the row's first `used`; false (no
// memory, reported) when it cannot.
bool row_room(QZ_CP_STRUCT* b, i8 used, i8 more) {
    if (more <= b->cp_rbuf_size - used) return true;
    const i8 size = QZcp_row_grow(b->cp_rbuf_size, used, more);
    char* grown = size > 0 ? static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(size), 0, nullptr)) : nullptr;
    if (grown == nullptr) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0037_NO_MEMORY), 0, 0);
        return false;
    }
    if (used > 0) std::memcpy(grown, b->cp_rowbuf, static_cast<size_t>(used));
    MEfree(b->cp_rowbuf);
    b->cp_rowbuf = b->cp_rowptr = grown;
    b->cp_rbuf_size = static_cast<i4>(size);
    return true;
}

// Moves the row's bytes so far out of the row buffer when they pass
// ROW_HOLD; false when the write failed (reported, the copy ends).
bool spill(Drv& d, i8* used) {
    QZ_CP_STRUCT* b = d.b;
    if (*used <= ROW_HOLD) return true;
    if (!d.row_out) {
        d.row_out = true;
        d.row_start = d.out_cut ? ftello(b->cp_file) : -1;
        d.row_held = d.out_cut ? -1 : 0;
    }
    if (d.row_held >= 0) {
        if (!QZcpspill_put(b, d.row_held, b->cp_rowbuf, *used)) return false;
        d.row_held += *used;
    } else if (QZcpputrow(b, static_cast<i4>(*used), b->cp_rowbuf) != 0) {
        b->cp_error = 1;
        return false;
    }
    *used = 0;
    return true;
}

}  // namespace qzcpd

namespace {

// A row refused after part of it left the row buffer: what is held is let
// go; a regular file the copy opened is cut back to where the row began.
// Anywhere else (the held part went out, and a write failed behind it)
// the part stays, said so, and the copy ends. false: the copy ends.
bool take_back(Drv& d) {
    QZ_CP_STRUCT* b = d.b;
    d.row_out = false;
    if (d.row_held >= 0) {
        d.row_held = -1;
        return true;
    }
    if (d.row_start >= 0 && std::fflush(b->cp_file) == 0 && ::ftruncate(fileno(b->cp_file), d.row_start) == 0 &&
        fseeko(b->cp_file, d.row_start, SEEK_SET) == 0)
        return true;
    const QZ_CP_ROWNUM row = row_text(b);
    QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0084_PART_WRITTEN), 0, 1, row.c_str());
    b->cp_error = 1;
    return false;
}

// Writes a good row's last `used` bytes, behind what the spill file holds
// of it; false when a write failed (reported).
bool put_row(Drv& d, i8 used) {
    QZ_CP_STRUCT* b = d.b;
    const i8 held = d.row_held;
    if (held > 0 && !row_room(b, used, ROW_HOLD)) return false;
    for (i8 at = 0; at < held; at += ROW_HOLD) {
        char* const piece = b->cp_rowbuf + used;
        const i8 n = std::min(ROW_HOLD, held - at);
        if (!QZcpspill_get(b, at, piece, n)) return false;
        // From here on the row is in the output: it cannot be let go.
        d.row_held = -1;
        if (QZcpputrow(b, static_cast<i4>(n), piece) != 0) return false;
    }
    return QZcpputrow(b, static_cast<i4>(used), b->cp_rowbuf) == 0;
}

// One row from the server's data into the row buffer, group by group, and
// then, when it is good, to the file in one write.
RowEnd into_row_parts(Drv& d, bool* bad) {
    QZ_CP_STRUCT* b = d.b;
    bool started = false;
    i8 used = 0;   // bytes of the row in the row buffer
    // The room a group's fields may take behind what the row holds.
    auto room = [&] {
        if (row_room(b, used, d.group_room)) return true;
        *bad = true;
        return false;
    };
    for (i4 gi = 0; gi < b->cp_num_groups; ++gi) {
        QZ_CP_GROUP* g = &b->cp_copy_group[gi];
        if (g->cpg_tup_lob) {
            const RowEnd e = into_lob(d, g, started, bad, &used);
            if (e != ROW_DONE) return e;
            started = true;
            continue;
        }
        if (g->cpg_tup_length <= 0) {
            // Only dummy fields: their text still goes into the row.
            if (b->cp_convert && g->cpg_first_map != nullptr && !*bad && room()) {
                if (QZcprowformat(d.ses, b, g, b->cp_tupbuf, b->cp_rowbuf + used) != 0)
                    *bad = true;
                else
                    used += g->cpg_row_length;
            }
            continue;
        }
        bool took = false;
        char* tuple = gather(d, g, &took);
        if (tuple == nullptr) {
            if (!started && !took && line_up(d)) return ROW_END;
            // Nothing more can come for this row: the copy stops here.
            if (line_up(d)) {
                const QZ_CP_ROWNUM row = row_text(b);
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0071_DATA_ENDS), 0, 1, row.c_str());
            }
            return row_stops(b);
        }
        started = true;
        if (g->cpg_first_map == nullptr || *bad) continue;
        if (!values_sound(d.ses->ses_rowdesc, g, tuple)) {
            // A count past its column: the server's rows cannot be trusted on.
            const QZ_CP_ROWNUM row = row_text(b);
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0071_DATA_ENDS), 0, 1, row.c_str());
            return row_stops(b);
        }
        if (!b->cp_convert && b->cp_num_groups == 1) {
            // A binary row of one group is its tuple.
            if (QZcpputrow(b, g->cpg_tup_length, tuple) != 0) {
                *bad = true;
                return row_stops(b);
            }
            return ROW_DONE;
        }
        if (!room()) continue;
        if (!b->cp_convert) {
            std::memcpy(b->cp_rowbuf + used, tuple, static_cast<size_t>(g->cpg_tup_length));
            used += g->cpg_tup_length;
        } else if (QZcprowformat(d.ses, b, g, tuple, b->cp_rowbuf + used) != 0) {
            *bad = true;
            log_tuple(b, tuple, g->cpg_tup_length);
        } else {
            used += g->cpg_row_length;
        }
    }
    if (!*bad && !put_row(d, used)) {
        *bad = true;
        return row_stops(b);
    }
    return ROW_DONE;
}

}  // namespace

namespace qzcpd {

RowEnd into_row(Drv& d, bool* bad) {
    d.row_out = false;
    d.row_held = -1;
    RowEnd e = into_row_parts(d, bad);
    // A long value that could not be written stops the copy.
    if (e == ROW_DONE && d.b->cp_error) e = ROW_STOP;
    if (d.row_out && (*bad || e == ROW_STOP) && !take_back(d)) return ROW_STOP;
    return e;
}

}  // namespace qzcpd
