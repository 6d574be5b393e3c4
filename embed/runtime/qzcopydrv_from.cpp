// COPY driver, from a file (see qzcopydrv.cpp): a row read from the file
// group by group into the outgoing data; a row of several groups is read
// through and checked first.
#include "embed/hdr/qzcopydrv.h"

#include <cstdio>
#include <cstring>

#include "embed/hdr/cgccopy.h"
#include "embed/runtime/qzcopydrv_int.h"

using namespace qzcpd;

namespace {

// ---- from a file ----------------------------------------------------------

void QZcplgfrom(QZ_CP_STRUCT* b) {
    if (!b->cp_rowlog || b->cp_logfile == nullptr || b->cp_logbuf == nullptr) return;
    const size_t n = static_cast<size_t>(b->cp_logpos - b->cp_logbuf);
    if (std::fwrite(b->cp_logbuf, 1, n, b->cp_logfile) != n) {
        const QZ_CP_ROWNUM row = row_text(b);
        QZlocerr(GE_CONNECT, static_cast<i4>(E_CO002F_LOG_WRITE), 0, 2, name_or_empty(b->cp_logname), row.c_str());
        return;
    }
    ++b->cp_logged;
}

// Prepares a group of a row read from the file: its tuple goes in place
// into the send area when it fits, else into the tuple buffer.
i4 QZcpfrom_init(Drv& d, QZ_CP_GROUP* g, char** tuple) {
    QZ_CP_STRUCT* b = d.b;
    CGC_COPY_BUFFER* mb = b->cp_msg;
    if (b->cp_rowlog) QZcplgstart(b);
    b->cp_rowstate = g->cpg_earlier_domains ? 1 : 0;
    *tuple = nullptr;
    if (!g->cpg_tup_lob && g->cpg_tup_length <= 0) return 0;
    if (mb->cb_position == 0) {
        QZcgc_init_msg(d.cgc, GCA_CDATA, d.cgc->cgc_query_language, 0);
        QZcgcp3_write_data(d.cgc, false, 0, mb);
    }
    if (g->cpg_tup_lob) {
        d.cgc->cgc_send_used = mb->cb_position;
        return 0;
    }
    if (mb->cb_position > 0 && g->cpg_tup_length > mb->cb_length - mb->cb_position) {
        if (QZcgcp3_write_data(d.cgc, mb->cb_eod != 0, mb->cb_position, mb) != 0) return 1;
        mb->cb_position = 0;
        b->cp_sent = 1;
    }
    *tuple = g->cpg_tup_length <= mb->cb_length - mb->cb_position ? mb->cb_data + mb->cb_position
                                                                    : b->cp_tupbuf + g->cpg_tup_offset;
    mb->cb_eod = 0;
    return 0;
}

// Puts the group's tuple into the outgoing data; `last`: the row's last group.
i4 QZcpdbwrite(Drv& d, QZ_CP_GROUP* g, const char* tuple, bool last) {
    QZ_CP_STRUCT* b = d.b;
    CGC_COPY_BUFFER* mb = b->cp_msg;
    if (g->cpg_tup_lob) {
        mb->cb_data = d.cgc->cgc_send_area;
        mb->cb_length = d.cgc->cgc_send_size;
        mb->cb_position = d.cgc->cgc_send_used;
        mb->cb_eod = last ? 1 : 0;
        return 0;
    }
    if (g->cpg_tup_length <= 0) return 0;
    if (tuple == mb->cb_data + mb->cb_position) {
        mb->cb_position += g->cpg_tup_length;
        mb->cb_eod = last ? 1 : 0;
        return 0;
    }
    const char* src = tuple;
    i4 left = g->cpg_tup_length;
    while (left > 0) {
        const i4 room = mb->cb_length - mb->cb_position;
        const i4 n = left < room ? left : room;
        std::memcpy(mb->cb_data + mb->cb_position, src, static_cast<size_t>(n));
        mb->cb_position += n;
        src += n;
        left -= n;
        if (mb->cb_position == mb->cb_length || (left == 0 && last)) {
            if (QZcgcp3_write_data(d.cgc, left == 0 && last, mb->cb_position, mb) != 0) {
                b->cp_error = 1;
                return 1;
            }
            mb->cb_position = 0;
            b->cp_sent = 1;
        }
    }
    mb->cb_eod = 0;
    return 0;
}

}  // namespace

namespace qzcpd {

// Makes `need` bytes from the read position contiguous in the read
// buffer, leaving the read position at their start; 0, -1 end of file
// before the first byte, -2 end of file or an error after some.
i4 file_ensure(QZ_CP_STRUCT* b, i4 need) {
    char* at = nullptr;
    const i4 r = QZcpfrom_take(b, need, &at);
    if (r == 0) b->cp_readpos = at;
    return r;
}

}  // namespace qzcpd

namespace {

// Reads a row of several groups (or a long value) through, sending
// nothing, with its bytes held (QZcphold_*, in the spill file past what is
// kept in memory): a bad row is then skipped whole, as any other, and a
// good one is read again from its bytes to be sent.
RowEnd check_row(Drv& d, bool* bad) {
    QZ_CP_STRUCT* b = d.b;
    // Counted again when the row is read to be sent.
    const i4 blanked = b->cp_blanked, truncated = b->cp_truncated, warnings = b->cp_warnings;
    b->cp_checking = 1;
    QZcphold_start(b);
    RowEnd e = ROW_DONE;
    for (i4 gi = 0; gi < b->cp_num_groups; ++gi) {
        QZ_CP_GROUP* g = &b->cp_copy_group[gi];
        if (b->cp_rowlog) QZcplgstart(b);
        b->cp_rowstate = g->cpg_earlier_domains ? 1 : 0;
        char* const tuple = b->cp_tupbuf + g->cpg_tup_offset;
        i4 r = 0;
        if (g->cpg_tup_lob)
            r = g->cpg_row_lob || g->cpg_first_map == nullptr ? QZcpfrom_lob(d, g)
                                                               : QZcpfrom_formatted(d.thr, b, g, b->cp_tupbuf);
        else if (g->cpg_tup_length <= 0)
            r = b->cp_convert && g->cpg_first_map != nullptr ? QZcpfrom_formatted(d.thr, b, g, b->cp_tupbuf) : 0;
        else if (b->cp_convert)
            r = QZcpfrom_formatted(d.thr, b, g, tuple);
        else if (g->cpg_first_map != nullptr)
            r = QZcpfrom_binary(d.thr, b, g, tuple);
        if (r == 9900) {
            e = g->cpg_earlier_domains ? ROW_STOP : ROW_END;
            break;
        }
        if (b->cp_error) {
            *bad = true;
            e = ROW_STOP;
            break;
        }
        if (r != 0 && !*bad) {
            *bad = true;
            QZcplgfrom(b);
            QZcphold_drop(b);   // read on to the row's end; nothing of it goes out
        }
        if (r == 3) {
            // A long field's form broke: the row ends at its newline.
            if (!QZcpfrom_row_end(b)) {
                b->cp_error = 1;
                e = ROW_STOP;
            }
            break;
        }
    }
    b->cp_checking = 0;
    if (e != ROW_DONE || *bad) {
        QZcphold_drop(b);
        return e;
    }
    b->cp_blanked = blanked;
    b->cp_truncated = truncated;
    b->cp_warnings = warnings;
    if (!QZcphold_replay(b)) return row_stops(b);
    return ROW_DONE;
}

}  // namespace

namespace qzcpd {

RowEnd from_row(Drv& d, bool* bad) {
    QZ_CP_STRUCT* b = d.b;
    // Leading groups that take nothing from the file would go out before
    // the file's end is met, as the start of a row that never comes.
    if (b->cp_num_groups > 1 && b->cp_copy_group[0].cpg_first_map == nullptr) {
        b->cp_rowstate = 0;
        if (file_ensure(b, 1) == -1) return ROW_END;
    }
    // A row that goes out group by group, or a long value that goes out
    // as it is read, is checked first.
    const bool checked = b->cp_num_groups > 1 || (b->cp_num_groups == 1 && b->cp_copy_group[0].cpg_tup_lob);
    if (checked) {
        const RowEnd e = check_row(d, bad);
        if (e != ROW_DONE || *bad) return e;
    }
    for (i4 gi = 0; gi < b->cp_num_groups; ++gi) {
        QZ_CP_GROUP* g = &b->cp_copy_group[gi];
        const bool last = gi == b->cp_num_groups - 1;
        char* tuple = nullptr;
        if (QZcpfrom_init(d, g, &tuple) != 0) return row_stops(b);
        i4 r = 0;
        if (g->cpg_tup_lob) {
            // An ordinary field for a large-object column is read by the
            // row reader, which hands its value on.
            r = g->cpg_row_lob || g->cpg_first_map == nullptr ? QZcpfrom_lob(d, g)
                                                               : QZcpfrom_formatted(d.thr, b, g, b->cp_tupbuf);
        } else if (tuple == nullptr) {
            // Only dummy fields: read past them in the file.
            r = b->cp_convert && g->cpg_first_map != nullptr ? QZcpfrom_formatted(d.thr, b, g, b->cp_tupbuf) : 0;
        } else if (b->cp_convert) {
            r = QZcpfrom_formatted(d.thr, b, g, tuple);
        } else if (g->cpg_first_map == nullptr) {
            std::memset(tuple, 0, static_cast<size_t>(g->cpg_tup_length));
        } else {
            r = QZcpfrom_binary(d.thr, b, g, tuple);
        }
        if (r == 9900 && !b->cp_error) return g->cpg_earlier_domains ? ROW_STOP : ROW_END;
        if (r != 0 || b->cp_error) {
            *bad = true;
            QZcplgfrom(b);
            // Checked, a row fails here only by the server (or a failed
            // send): part of it went out already.
            if (checked) return row_stops(b);
            return ROW_DONE;
        }
        if (QZcpdbwrite(d, g, tuple, last) != 0) return ROW_STOP;
    }
    return ROW_DONE;
}

}  // namespace qzcpd
