// COPY driver, long values (see qzcopydrv.cpp): a large-object column's
// value in segments, from the server into a file and from a file to the
// server.
#include "embed/hdr/qzcopydrv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "embed/hdr/cgccopy.h"
#include "common/hdr/adu.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/lqlo.h"
#include "embed/runtime/qzcopydrv_int.h"

using namespace qzcpd;

namespace {

// ---- large objects ---------------------------------------------------------

struct IntoLob {
    Drv* d;
    QZ_CP_GROUP* g;
    bool error;
    i8* used;   // bytes of the row in the row buffer, the value's so far too
};

struct FromLob {
    Drv* d;
    QZ_CP_GROUP* g;
    i4 first;       // the first segment's length
    bool error;
    const char* field = nullptr;   // an ordinary field's value: one last segment
    char carry[4] = {};            // UTF-8 bytes of a character cut by a segment's end
    i4 carried = 0;
    bool form = false;   // checking: the value's form is broken, the row cannot be read on
};

QZ_CP_MAP* lob_map(const QZ_CP_GROUP* g) { return g->cpg_first_map; }

// A segment's length in the file's form, decimal and a blank (converting)
// or an i16 (binary, in 2-byte units for long nvarchar), at `at`; its bytes.
i4 put_seglen(const QZ_CP_STRUCT* b, char* at, i4 length, bool nchar) {
    if (b->cp_convert) {
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%d ", length);
        std::memcpy(at, text, static_cast<size_t>(n));
        return n;
    }
    const i2 v = static_cast<i2>(nchar ? length / 2 : length);
    std::memcpy(at, &v, 2);
    return 2;
}

// A converted segment's length as written: the number, and the bytes its
// text takes (0 when there is none).
i4 seglen_at(const char* p, i8 avail, i4* length) {
    i4 n = 0, k = 0;
    while (k < avail && k < CP_SEG_DIGITS && p[k] >= '0' && p[k] <= '9') n = 10 * n + (p[k++] - '0');
    if (k == 0 || k >= avail || p[k] != ' ') return 0;
    *length = n;
    return k + 1;
}

// A converted long value whose first segment is its field's null text
// would be read back as NULL: that segment is cut after its first
// character, or joined to the next when it is one character. A value that
// is the null text itself (one character, or empty under an empty null
// text) cannot be kept apart: false. The value's segments stand in the
// row buffer from `at` to *used.
bool apart_from_null_text(QZ_CP_STRUCT* b, const QZ_CP_MAP* m, i8 at, i8* used) {
    char* row = b->cp_rowbuf;
    i4 first = 0;
    const i4 h1 = seglen_at(row + at, *used - at, &first);
    if (h1 == 0 || first != m->cp_nullen) return true;
    if (first > 0 && std::memcmp(row + at + h1, m->cp_nuldata, static_cast<size_t>(first)) != 0) return true;
    if (first == 0) return false;
    const u_i1 lead = static_cast<u_i1>(row[at + h1]);
    const i4 c = CMutf8_lead_bytes(lead);
    const i8 rest = at + h1 + first;   // the next segment's length
    if (c < first) {
        // "c " c bytes, "first-c " first-c bytes: longer than "first ".
        char hc[16], hr[16];
        const i4 nc = std::snprintf(hc, sizeof hc, "%d ", c), nr = std::snprintf(hr, sizeof hr, "%d ", first - c);
        const i8 grow = nc + nr - h1;
        if (!row_room(b, *used, grow)) return false;
        row = b->cp_rowbuf;
        std::memmove(row + rest + grow, row + rest, static_cast<size_t>(*used - rest));
        std::memmove(row + at + nc + c + nr, row + at + h1 + c, static_cast<size_t>(first - c));
        std::memmove(row + at + nc, row + at + h1, static_cast<size_t>(c));
        std::memcpy(row + at, hc, static_cast<size_t>(nc));
        std::memcpy(row + at + nc + c, hr, static_cast<size_t>(nr));
        *used += grow;
        return true;
    }
    i4 second = 0;
    const i4 h2 = seglen_at(row + rest, *used - rest, &second);
    if (h2 == 0 || second == 0) return false;
    // One segment of both: shorter than the two lengths it replaces.
    char hj[16];
    const i4 nj = std::snprintf(hj, sizeof hj, "%d ", first + second);
    const i8 shrink = h1 + h2 - nj;
    std::memmove(row + at + nj, row + at + h1, static_cast<size_t>(first));
    std::memmove(row + at + nj + first, row + rest + h2, static_cast<size_t>(*used - rest - h2));
    std::memcpy(row + at, hj, static_cast<size_t>(nj));
    *used -= shrink;
    return true;
}

// A long nvarchar value goes into a text file in UTF-8, converted segment
// by segment from at most 4096 units (12,290 bytes hold their UTF-8 and a
// count). A high surrogate that ends a segment waits for its partner, so
// that a character never straddles two segments of the file.
constexpr i4 INTO_SEG_CHARS = 4096;
constexpr i4 INTO_UTF8_BUF = 12290;
constexpr i4 SEG_HEAD = 8;   // room for a segment's length before its bytes

bool high_surrogate(const char* unit) {
    u_i2 u = 0;
    std::memcpy(&u, unit, 2);
    return u >= 0xD800 && u <= 0xDBFF;
}

i4 QZcpinto_lobHandler(void* arg) {
    auto* c = static_cast<IntoLob*>(arg);
    QZ_CP_STRUCT* b = c->d->b;
    LQ_SESSION_BLOCK* ses = c->d->ses;
    QZ_CP_GROUP* g = c->g;
    const QZ_CP_MAP* m = lob_map(g);
    const bool nchar = std::abs(m->cp_tuptype) == 28;
    const bool utf8 = nchar && b->cp_convert;
    // Stops the value: the rest is read past, and the row is bad.
    auto failed = [c](bool ended) {
        c->error = true;
        if (!ended) QZLQled_LoEndData();
        return 0;
    };
    if (utf8 && g->cpg_cvbuf == nullptr) {
        g->cpg_cvbuf = static_cast<char*>(QZMEreqmem(0, INTO_UTF8_BUF, 0, nullptr));
        if (g->cpg_cvbuf == nullptr) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0037_NO_MEMORY), 0, 0);
            return failed(false);
        }
        g->cpg_cvlen = INTO_UTF8_BUF;
    }
    const i4 type = nchar ? DB_NCHR_TYPE : DB_CHR_TYPE;
    const i4 flags = b->cp_convert && !nchar ? 3 : 7;
    const i8 start = *c->used;   // the value's first segment
    char held[2];                // a high surrogate carried into the next segment
    bool holding = false;
    // Whether the value is kept apart from its null text was made sure of:
    // its first two segments (or its only one and the end) decide it.
    bool apart = !(b->cp_convert && m->cp_withnull);
    i4 segments = 0;
    auto keep_apart = [&] {
        apart = true;
        if (apart_from_null_text(b, m, start, c->used)) return true;
        const QZ_CP_ROWNUM row = row_text(b);
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0083_READS_AS_NULL), 0, 2, row.c_str(), m->cp_name);
        ++b->cp_warnings;
        c->error = true;
        return false;
    };
    for (;;) {
        if (apart && !spill(*c->d, c->used)) return failed(false);
        // A segment is fetched behind the room its length takes, and
        // moved up to it.
        if (!row_room(b, *c->used, SEG_HEAD + INTO_UTF8_BUF)) return failed(false);
        char* const fetch = b->cp_rowbuf + *c->used + SEG_HEAD;
        if (holding) std::memcpy(fetch, held, 2);
        const i4 carried = holding ? 1 : 0;
        i4 length = 0, end = 0;
        QZLQlgd_LoGetData(flags, type, 0, fetch + 2 * carried, INTO_SEG_CHARS - carried, &length, &end);
        if ((ses->ses_qflags & QF_ERROR) != 0) {
            c->error = true;
            return 0;
        }
        if (b->cp_dbgfile != nullptr) {
            std::fprintf(b->cp_dbgfile, "COPYINTO: seg %d len %d bytes %d data_end %d\n", 1, length,
                         nchar ? 2 * length : length, end);
            std::fflush(b->cp_dbgfile);
        }
        const char* out = fetch;
        i4 bytes = nchar ? 2 * (carried + length) : length;
        if (utf8) {
            i4 units = carried + length;
            holding = end == 0 && units > 0 && high_surrogate(fetch + 2 * (units - 1));
            if (holding) std::memcpy(held, fetch + 2 * --units, 2);
            DB_VALUE_DESC src{fetch, 2 * units, DB_NCHR_TYPE, 0, -1};
            DB_VALUE_DESC res{g->cpg_cvbuf, INTO_UTF8_BUF, DB_VCH_TYPE, 0, -1};
            if (units > 0 && adu_nvchr_toutf8(ses->ses_adfcb, &src, &res) != E_DB_OK) {
                QZCPwemWriteErrorMsg(E_CO003A_CONVERT, b, m->cp_name, "");
                return failed(end != 0);
            }
            u_i2 count = 0;
            if (units > 0) std::memcpy(&count, g->cpg_cvbuf, 2);
            out = g->cpg_cvbuf + 2;
            bytes = count;
        }
        if (bytes > 0) {
            char* at = b->cp_rowbuf + *c->used;
            const i4 head = put_seglen(b, at, bytes, nchar);
            std::memmove(at + head, out, static_cast<size_t>(bytes));
            *c->used += head + bytes;
            if (++segments == 2 && !apart && !keep_apart()) return failed(end != 0);
        }
        if (end != 0) break;
    }
    // The end marker; an empty value is the marker alone.
    *c->used += put_seglen(b, b->cp_rowbuf + *c->used, 0, nchar);
    if (!apart) keep_apart();
    return 0;
}

i4 QZCPfbFlushBlob(void*) {
    QZLQled_LoEndData();
    return 0;
}

}  // namespace

namespace qzcpd {

// A large-object column of a row from the server; the value's segments
// gather in the row buffer behind the row's first *used bytes, as they come.
RowEnd into_lob(Drv& d, QZ_CP_GROUP* g, bool started, bool* bad, i8* used) {
    QZ_CP_STRUCT* b = d.b;
    LQ_SESSION_BLOCK* ses = d.ses;
    CGC_COPY_BUFFER* mb = b->cp_msg;
    if (!more_data(d)) {
        if (!started && line_up(d)) return ROW_END;
        if (line_up(d)) {
            const QZ_CP_ROWNUM row = row_text(b);
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0071_DATA_ENDS), 0, 1, row.c_str());
        }
        return row_stops(b);
    }
    if ((ses->ses_qflags & QF_ERROR) != 0) {
        // The large-object layer does nothing in a failed statement: the
        // rest of the row could not be read.
        return row_stops(b);
    }
    d.cgc->cgc_data_offset = mb->cb_position;
    ses->ses_col = g->cpg_first_attno;
    i2 ind = 0;
    IntoLob c{&d, g, false, used};
    const QZ_CP_MAP* m = lob_map(g);
    const bool skip = m == nullptr || *bad;
    QZLQldh_LoDataHandler(1, &ind, skip ? QZCPfbFlushBlob : QZcpinto_lobHandler, skip ? nullptr : &c);
    mb->cb_data = d.cgc->cgc_data_area;
    mb->cb_length = d.cgc->cgc_data_length;
    mb->cb_position = d.cgc->cgc_data_offset;
    if ((ses->ses_qflags & QF_ERROR) != 0 || d.cgc->cgc_recv_type != GCA_CDATA) {
        if (line_up(d)) {
            const QZ_CP_ROWNUM row = row_text(b);
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0071_DATA_ENDS), 0, 1, row.c_str());
        }
        return row_stops(b);
    }
    if (skip) return ROW_DONE;
    if (c.error) {
        *bad = true;
        return ROW_DONE;
    }
    // What follows the value: its delimiter or null byte, or the form of NULL.
    STATUS room_text = 0;
    auto put = [&](const void* p, i4 n, STATUS why) {
        if (room_text != 0) return;
        if (!row_room(b, *used, n)) {
            room_text = why;
            return;
        }
        std::memcpy(b->cp_rowbuf + *used, p, static_cast<size_t>(n));
        *used += n;
    };
    const bool nullable = m->cp_tuptype < 0;
    if (ind != -1) {
        if (b->cp_convert) {
            put(m->cp_delim, m->cp_delim_len, E_CO0059_DATA_WRITE);
        } else if (nullable) {
            const char zero = 0;
            put(&zero, 1, E_CO0054_NO_ROOM_NULLBYTE);
        }
    } else if (!b->cp_convert) {
        const i2 zero = 0;
        const char one = 1;
        put(&zero, 2, E_CO0052_NO_ROOM_NULL);
        put(&one, 1, E_CO0052_NO_ROOM_NULL);
    } else if (!m->cp_withnull) {
        const QZ_CP_ROWNUM row = row_text(b);
        QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0004_NULL), 0, 2, row.c_str(), m->cp_name);
        ++b->cp_warnings;
        *bad = true;
        return ROW_DONE;
    } else {
        char text[16];
        if (m->cp_nullen > 0) {
            const int n = std::snprintf(text, sizeof text, "%d ", m->cp_nullen);
            put(text, n, E_CO0062_NO_ROOM_NULLTXT);
            put(m->cp_nuldata, m->cp_nullen, E_CO0062_NO_ROOM_NULLTXT);
        }
        put("0 ", 2, E_CO0062_NO_ROOM_NULLTXT);
        put(m->cp_delim, m->cp_delim_len, E_CO0059_DATA_WRITE);
    }
    if (room_text != 0) {
        QZCPwemWriteErrorMsg(E_CO0041_LOB_WRITE, b, m->cp_name, ERget(room_text));
        *bad = true;
    }
    return ROW_DONE;
}

}  // namespace qzcpd

namespace {

// One segment length of a large-object field, in bytes; -1 end of file at
// its first byte, -2 a bad length (reported) or a failed read.
i4 read_seglen(Drv& d, const QZ_CP_MAP* m, bool nchar) {
    const i4 r = QZcpfrom_seglen(d.b, const_cast<QZ_CP_MAP*>(m), 1);
    return r > 0 && nchar && !d.b->cp_convert ? 2 * r : r;
}

i4 QZCPsebSendEmptyBlob(void*) {
    QZLQlpd_LoPutData(0, DB_CHR_TYPE, 0, nullptr, 0, 1);
    return 0;
}

// The value is ended on the wire whatever happened, so that the large-object
// layer does not break off the statement; the copy then stops (the row is
// partly sent already). A row being checked sends nothing.
i4 cp_lob_failed(FromLob* c) {
    if (!c->d->b->cp_checking && (c->d->ses->ses_loflags & LO_END) == 0 && (c->d->ses->ses_qflags & QF_ERROR) == 0)
        QZLQlpd_LoPutData(0, DB_CHR_TYPE, 0, nullptr, 0, 1);
    c->error = true;
    return 0;
}

// A long nvarchar value comes from a text file in UTF-8 and goes out as
// 2-byte units, converted (and normalised) in pieces of at most 32,768
// bytes. The group's buffer holds a segment as read, the units of a piece
// with their count (65,538 bytes) and the piece itself. A character that a
// segment's end cuts short is carried into the next piece; bad UTF-8 fails
// the value.
constexpr i4 FROM_RAW_BUF = 32770;
constexpr i4 FROM_PIECE = 32768;
constexpr i4 FROM_UNITS_BUF = 2 + 2 * FROM_PIECE;

bool from_utf8(FromLob* c, const char* p, i4 n, bool last) {
    Drv& d = *c->d;
    QZ_CP_GROUP* g = c->g;
    const QZ_CP_MAP* m = lob_map(g);
    ADF_SESSION_BLOCK* scb = d.ses->ses_adfcb;
    // Normalising needs the Unicode collation, which an installation that
    // is not UTF-8 loads on first use.
    if (scb != nullptr && scb->scb_unicode_collation == nullptr)
        adh_ucolinit(adh_session_state != nullptr ? adh_session_state() : nullptr, false, scb);
    char* const units = g->cpg_cvbuf + FROM_RAW_BUF;
    char* const piece = units + FROM_UNITS_BUF;
    for (;;) {
        const i4 take = n < FROM_PIECE - c->carried ? n : FROM_PIECE - c->carried;
        std::memcpy(piece, c->carry, static_cast<size_t>(c->carried));
        if (take > 0) std::memcpy(piece + c->carried, p, static_cast<size_t>(take));
        const i4 total = c->carried + take;
        p += take;
        n -= take;
        const bool final = last && n == 0;
        i8 complete = 0;
        bool ok = scb != nullptr && QZcputf8_wellformed(piece, total, !final, &complete);
        u_i2 count = 0;
        if (ok && complete > 0) {
            DB_VALUE_DESC src{piece, static_cast<i4>(complete), DB_CHR_TYPE, 0, -1};
            DB_VALUE_DESC res{units, FROM_UNITS_BUF, DB_NVCHR_TYPE, 0, -1};
            const i2 nfc = scb->scb_nfc;
            scb->scb_nfc = 1;
            ok = adu_nvchr_fromutf8(scb, &src, &res) == E_DB_OK;
            scb->scb_nfc = nfc;
            std::memcpy(&count, units, 2);
        }
        if (!ok) {
            QZCPwemWriteErrorMsg(E_CO0039_CONVERT, d.b, m->cp_name, "");
            return false;
        }
        c->carried = static_cast<i4>(total - complete);
        std::memcpy(c->carry, piece + complete, static_cast<size_t>(c->carried));
        if (d.b->cp_checking) {
            if (n == 0) return true;
            continue;
        }
        if (count > 0)
            QZLQlpd_LoPutData(7, DB_NCHR_TYPE, 0, units + 2, count, final ? 1 : 0);
        else if (final)
            QZLQlpd_LoPutData(0, DB_NCHR_TYPE, 0, nullptr, 0, 1);
        if ((d.ses->ses_qflags & QF_ERROR) != 0) return false;
        if (n == 0) return true;
    }
}

// A long varchar value in a UTF-8 installation is UTF-8, as an ordinary
// string is: checked segment by segment (a character a segment's end
// cuts is carried into the next), `last` ending the value. False once it
// is not (reported).
bool text_goes_on(FromLob* c, const char* p, i4 n, bool last) {
    i4 k = 0;
    bool ok = true;
    if (c->carried > 0) {
        // The carried character, completed from the segment's first bytes.
        const i4 whole = CMutf8_lead_bytes(static_cast<u_i1>(c->carry[0]));
        while (c->carried < whole && k < n) c->carry[c->carried++] = p[k++];
        i8 done = 0;
        ok = QZcputf8_wellformed(c->carry, c->carried, !last || k < n, &done);
        if (done == c->carried) c->carried = 0;
    }
    if (ok && c->carried == 0) {
        i8 complete = 0;
        ok = QZcputf8_wellformed(p + k, n - k, !last, &complete);
        if (ok) {
            c->carried = static_cast<i4>(n - k - complete);
            std::memcpy(c->carry, p + k + complete, static_cast<size_t>(c->carried));
        }
    }
    if (!ok) {
        const QZ_CP_ROWNUM row = row_text(c->d->b);
        QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0032_BAD_VALUE), 0, 2, lob_map(c->g)->cp_name, row.c_str());
        ++c->d->b->cp_warnings;
    }
    return ok;
}

i4 QZcpfrom_lobHandler(void* arg) {
    auto* c = static_cast<FromLob*>(arg);
    Drv& d = *c->d;
    QZ_CP_STRUCT* b = d.b;
    QZ_CP_GROUP* g = c->g;
    const QZ_CP_MAP* m = lob_map(g);
    const bool nchar = std::abs(m->cp_tuptype) == 28;
    const bool utf8 = nchar && b->cp_convert;
    const bool text = std::abs(m->cp_tuptype) == DB_LVCH_TYPE && CM_isUTF8;
    if (g->cpg_cvbuf == nullptr) {
        const i4 size = utf8 ? FROM_RAW_BUF + FROM_UNITS_BUF + FROM_PIECE : FROM_RAW_BUF;
        g->cpg_cvbuf = static_cast<char*>(QZMEreqmem(0, static_cast<u_i4>(size), 0, nullptr));
        if (g->cpg_cvbuf == nullptr) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0037_NO_MEMORY), 0, 0);
            b->cp_error = 1;
            c->form = true;
            return cp_lob_failed(c);
        }
        g->cpg_cvlen = size;
    }
    i4 length = c->first;
    if (c->field != nullptr) {
        if (b->cp_dbgfile != nullptr) {
            std::fprintf(b->cp_dbgfile, "COPYFROM: seg %d len %d bytes %d data_end %d\n", 1, length, length, 1);
            std::fflush(b->cp_dbgfile);
        }
        if (utf8) return from_utf8(c, c->field, length, true) ? 0 : cp_lob_failed(c);
        if (b->cp_checking) {
            if (text && !text_goes_on(c, c->field, length, true)) c->error = true;
            return 0;
        }
        QZLQlpd_LoPutData(length == 0 ? 0 : 3, DB_CHR_TYPE, length, length == 0 ? nullptr : c->field, length, 1);
        if ((d.ses->ses_qflags & QF_ERROR) != 0) c->error = true;
        return 0;
    }
    for (i4 seg = 1;; ++seg) {
        if (length > 0) {
            if (file_ensure(b, length) != 0) {
                // A row that could not be held has said why.
                const QZ_CP_ROWNUM row = row_text(b), n = QZcp_rownum(seg);
                if (!b->cp_error)
                    QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0043_LOB_SEGMENT), 0, 4, row.c_str(), m->cp_name,
                             ERget(E_CO0060_SEGMENT_READ), n.c_str());
                c->form = true;
                return cp_lob_failed(c);
            }
            // Kept aside: reading the next length may move the read buffer.
            std::memcpy(g->cpg_cvbuf, b->cp_readpos, static_cast<size_t>(length));
            b->cp_readpos += length;
        }
        const i4 next = length == 0 ? 0 : read_seglen(d, m, nchar);
        if (next < 0) {
            c->form = true;
            return cp_lob_failed(c);
        }
        if (b->cp_dbgfile != nullptr) {
            std::fprintf(b->cp_dbgfile, "COPYFROM: seg %d len %d bytes %d data_end %d\n", seg, length, length,
                         next == 0 ? 1 : 0);
            std::fflush(b->cp_dbgfile);
        }
        if (b->cp_checking) {
            // A value that does not convert is read to its end: the row
            // after it is read on.
            if (utf8 && !c->error && !from_utf8(c, g->cpg_cvbuf, length, next == 0)) c->error = true;
            if (text && !c->error && !text_goes_on(c, g->cpg_cvbuf, length, next == 0)) c->error = true;
        } else if (utf8) {
            if (!from_utf8(c, g->cpg_cvbuf, length, next == 0)) return cp_lob_failed(c);
        } else {
            // Binary long nvarchar goes out in 2-byte units, counted in units.
            // The length is given: the data holds any byte, NUL included.
            const i4 type = nchar ? DB_NCHR_TYPE : DB_CHR_TYPE;
            const i4 flags = length == 0 ? 0 : (b->cp_convert ? 3 : 7);
            const i4 n = nchar ? length / 2 : length;
            QZLQlpd_LoPutData(flags, type, length, length == 0 ? nullptr : g->cpg_cvbuf, n, next == 0 ? 1 : 0);
            if ((d.ses->ses_qflags & QF_ERROR) != 0) {
                c->error = true;
                return 0;
            }
        }
        if (next == 0) break;
        length = next;
    }
    if (!b->cp_convert && m->cp_tuptype < 0) {
        const QZ_CP_ROWNUM row = row_text(b);
        if (file_ensure(b, 1) != 0) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0042_LOB_NULL_READ), 0, 3, row.c_str(), m->cp_name,
                     ERget(E_CO005E_NULL_READ));
            c->error = true;
            c->form = true;
        } else if (*b->cp_readpos++ != 0) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0046_LOB_NULL_BYTE), 0, 2, row.c_str(), m->cp_name);
            c->error = true;
        }
    }
    return 0;
}

// Rows of text lines: a converting copy whose last field ends with a
// newline, which then ends the row whatever came before it.
bool line_rows(const QZ_CP_STRUCT* b) {
    if (!b->cp_convert || b->cp_num_domains <= 0) return false;
    const QZ_CP_MAP& last = b->cp_copy_map[b->cp_num_domains - 1];
    return last.cp_isdelim > 0 && last.cp_delim_len == 1 && last.cp_delim[0] == '\n';
}

}  // namespace

namespace qzcpd {

// A large-object column of a row read from the file, sent through the
// large-object layer into the outgoing data. 0, 1 a bad row, 9900 end of
// file before the row. While the row is checked nothing is sent: a value
// that cannot go in is read to its end (1, the row read on); a value
// whose form is broken ends a row of text lines where it stands (3, the
// row's end is still to be found), and anywhere else stops the copy (1
// and cp_error).
i4 QZcpfrom_lob(Drv& d, QZ_CP_GROUP* g) {
    QZ_CP_STRUCT* b = d.b;
    LQ_SESSION_BLOCK* ses = d.ses;
    const bool check = b->cp_checking != 0;
    const LQ_ROW_COLUMN* cols = reinterpret_cast<const LQ_ROW_COLUMN*>(ses->ses_rowdesc.rd_cols + sizeof(LQ_ROW_HEADER));
    const i2 coltype = cols[g->cpg_first_attno].rc_value.db_datatype;
    const QZ_CP_MAP* m = lob_map(g);
    i2 ind = 0;
    // Sends the value through the large-object layer, or, checking, reads it.
    auto handle = [&](FromLob* c, bool null) {
        ind = null ? -1 : 0;
        if (check) {
            if (!null) QZcpfrom_lobHandler(c);
        } else {
            QZLQldh_LoDataHandler(2, &ind, QZcpfrom_lobHandler, c);
        }
    };
    // The form is broken: no more of the row can be read as fields.
    auto broken = [b, check] {
        if (check && line_rows(b)) return 3;
        b->cp_error = 1;
        return 1;
    };
    if (m == nullptr) {
        if (check) return 0;
        ses->ses_lotype = coltype;
        ind = coltype < 0 ? -1 : 0;
        QZLQldh_LoDataHandler(2, &ind, QZCPsebSendEmptyBlob, nullptr);
        return (ses->ses_qflags & QF_ERROR) != 0 ? 1 : 0;
    }
    if (!g->cpg_row_lob) {
        // An ordinary field, already read and measured by the row reader.
        if (b->cp_lobnull && m->cp_tuptype > 0) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003E_NOT_NULLABLE), 0, 1, m->cp_name);
            ++b->cp_warnings;
            return 1;
        }
        ses->ses_lotype = coltype;
        FromLob c{&d, g, b->cp_lobnull ? 0 : g->cpg_row_length, false, b->cp_lobfield};
        handle(&c, b->cp_lobnull != 0);
        if (check) return c.error ? 1 : 0;
        if ((ses->ses_qflags & QF_ERROR) != 0 || c.error) {
            b->cp_error = 1;
            return 1;
        }
        return 0;
    }
    const bool nchar = std::abs(m->cp_tuptype) == 28;
    b->cp_fieldstart = b->cp_readpos;
    const i4 first = read_seglen(d, m, nchar);
    if (first == -1) return g->cpg_earlier_domains ? 1 : 9900;
    if (first < 0) return check ? broken() : 1;
    b->cp_rowstate = 1;
    bool null = false;
    if (b->cp_convert && m->cp_withnull && m->cp_nullen == first) {
        if (first == 0 || (file_ensure(b, first) == 0 && std::memcmp(b->cp_readpos, m->cp_nuldata, first) == 0)) {
            null = true;
            b->cp_readpos += first;
            if (first > 0) {
                const i4 next = read_seglen(d, m, nchar);
                if (next != 0) {
                    if (next > 0) QZCPwemWriteErrorMsg(E_CO0047_LOB_FORM, b, m->cp_name, ERget(E_CO0067_NULL_NOT_ENDED));
                    return check ? broken() : 1;
                }
            }
        }
    } else if (!b->cp_convert && m->cp_tuptype < 0 && first == 0) {
        if (file_ensure(b, 1) != 0) {
            const QZ_CP_ROWNUM row = row_text(b);
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0042_LOB_NULL_READ), 0, 3, row.c_str(), m->cp_name,
                     ERget(E_CO005E_NULL_READ));
            return check ? broken() : 1;
        }
        if (*b->cp_readpos != 0) {
            null = true;
            ++b->cp_readpos;
        }
    }
    bool bad = false;
    if (null && m->cp_tuptype > 0) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003E_NOT_NULLABLE), 0, 1, m->cp_name);
        ++b->cp_warnings;
        // Checking, the row is read on past the field's delimiter.
        if (!check) return 1;
        bad = true;
    } else {
        ses->ses_lotype = coltype;
        FromLob c{&d, g, first, false};
        handle(&c, null);
        if (check) {
            if (c.form) return broken();
            bad = c.error;
        } else if ((ses->ses_qflags & QF_ERROR) != 0 || c.error) {
            // Part of the row went out already: the copy cannot go on.
            b->cp_error = 1;
            return 1;
        }
    }
    if (b->cp_convert && m->cp_isdelim > 0 && m->cp_delim_len > 0) {
        bool ok = file_ensure(b, 1) == 0;
        if (ok) {
            const char c0 = *b->cp_readpos;
            if (m->cp_delim[0] == '\n' && c0 == '\r') {
                ++b->cp_readpos;
                ok = file_ensure(b, 1) == 0 && *b->cp_readpos++ == '\n';
            } else if (c0 == m->cp_delim[0]) {
                ++b->cp_readpos;
                // A multi-byte delimiter is known by its first two bytes, as
                // after an ordinary field; the rest of it is taken as written.
                for (i4 k = 1; ok && k < m->cp_delim_len; ++k) {
                    ok = file_ensure(b, 1) == 0 && (k > 1 || *b->cp_readpos == m->cp_delim[1]);
                    if (ok) ++b->cp_readpos;
                }
            } else {
                ok = false;
            }
        }
        if (!ok) {
            QZCPwemWriteErrorMsg(E_CO0047_LOB_FORM, b, m->cp_name, ERget(E_CO006A_LOB_DELIM));
            return broken();   // sending, the value went out already
        }
    }
    return bad ? 1 : 0;
}

}  // namespace qzcpd

i4 QZcpfrom_lob(LQ_THREAD_BLOCK* thr, QZ_CP_STRUCT* cblk, QZ_CP_GROUP* group) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    Drv d{thr, ses, ses->ses_cgc, cblk};
    return QZcpfrom_lob(d, group);
}
