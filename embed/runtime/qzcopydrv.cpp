// COPY driver (see embed/hdr/qzcopydrv.h): one COPY from the server's
// request to its final response.
//
// Into a file, per row and group:
//   GCA_CDATA bytes ──(in place, or gathered across messages)──▶ group tuple
//   group tuple ──(converting: QZcprowformat; binary: as it is)──▶ data file
// From a file, per row and group:
//   data file ──(QZcpfrom_formatted / the binary reader)──▶ group tuple, built
//   in place in the send area when it fits ──▶ GCA_CDATA
// A bad row is counted (and logged) against the error limit; a reply that
// ends inside a row or a lost association stops the copy whatever the
// continue bit says, since no more rows can come or go.
#include "embed/hdr/qzcopydrv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "embed/hdr/cgccopy.h"
#include "embed/hdr/gcamsg.h"
#include "common/hdr/adu.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/lqlo.h"

namespace {

enum RowEnd { ROW_DONE, ROW_END, ROW_STOP };
constexpr i4 POLL_EVERY = 10;   // rows that sent a message between interrupt polls
constexpr i4 ERR_TEXT_MAX = 80;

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

QZ_CP_ROWNUM row_text(const QZ_CP_STRUCT* b) { return QZcp_rownum(static_cast<i8>(b->cp_rowcount) + 1); }

const char* name_or_empty(const char* s) { return s != nullptr ? s : ""; }

bool line_up(const Drv& d) {
    return (d.ses->ses_flags & SF_CONNECTED) != 0 && d.cgc != nullptr &&
           (d.cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) == 0;
}

// 33000/0xb80022 with the flags that end the statement.
void bad_start() { QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0022_BAD_MAP), 3, 0); }

void dbg_line(QZ_CP_STRUCT* b, const char* text) {
    if (b->cp_dbgfile == nullptr) return;
    std::fputs(text, b->cp_dbgfile);
    std::fflush(b->cp_dbgfile);
}

// Closes the files of the copy: the data file, the row log (deleted when no
// row went into it and the copy made it: that file, by device and inode,
// never what stands under its name now) and the debug file.
void close_files(QZ_CP_STRUCT* b) {
    if (b->cp_file != nullptr) {
        const bool failed = std::fclose(b->cp_file) != 0;
        b->cp_file = nullptr;
        if (failed) {
            QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0031_FILE_CLOSE), 0, 1, name_or_empty(b->cp_filename));
            ++b->cp_warnings;
        }
    }
    if (b->cp_logfile != nullptr) {
        if (b->cp_logged == 0 && b->cp_log_made && b->cp_logname != nullptr)
            SIremove_written(AT_FDCWD, b->cp_logname, fileno(b->cp_logfile));
        const bool failed = std::fclose(b->cp_logfile) != 0;
        b->cp_logfile = nullptr;
        if (failed) {
            QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0030_LOG_CLOSE), 0, 1, name_or_empty(b->cp_logname));
            ++b->cp_warnings;
        }
    }
    if (b->cp_dbgfile != nullptr) {
        std::fputs("Closing copy debug file\n", b->cp_dbgfile);
        std::fclose(b->cp_dbgfile);
        b->cp_dbgfile = nullptr;
    }
    if (b->cp_dbgname != nullptr) {
        MEfree(b->cp_dbgname);
        b->cp_dbgname = nullptr;
    }
}

void release(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* b) {
    close_files(b);
    QZcpcleanup(ses, b);
}

void write_response(CGC_ASSOC_BLOCK* cgc, i4 status, i4 rowcount) {
    GCA_RE_DATA r{};
    r.gca_rqstatus = status;
    r.gca_rowcount = rowcount;
    QZcgcp2_write_response(cgc, &r);
}

// Into a file the rows are the client's: the statement's row count is
// what went into the file, whatever the server's response says it sent.
void report_written(CGC_ASSOC_BLOCK* cgc, i4 written) { cgc->cgc_response.gca_rowcount = written; }

// Reads the rest of the reply; false when it did not end in a response.
bool read_reply(CGC_ASSOC_BLOCK* cgc) {
    if (cgc == nullptr) return false;
    // An interrupt that came after the copy's last poll is taken (and
    // acknowledged) by the receive it holds up.
    while ((cgc->cgc_msg_flags & CGC_M_COMPLETE) == 0 && (cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) == 0)
        QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
    return (cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) == 0;
}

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
// the row holds more than ROW_HOLD bytes they go out, and the row goes on
// behind them; a row refused after that is cut off a regular file again
// where it began, and ends the copy when a FIFO or the program has part
// of it. A row refused before leaves nothing anywhere.

constexpr i8 ROW_HOLD = 16 * 4096;   // a long value's bytes a row holds back

}  // namespace

i8 QZcp_row_grow(i8 size, i8 used, i8 more) {
    if (used < 0 || more < 0 || used > CP_ROW_MOST || more > CP_ROW_MOST - used) return -1;
    if (more <= size - used) return size;
    return std::max(std::min(2 * size, CP_ROW_MOST), used + more);
}

namespace {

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

// Sends the row's bytes so far on when they pass ROW_HOLD; false when the
// write failed (reported).
bool spill(Drv& d, i8* used) {
    QZ_CP_STRUCT* b = d.b;
    if (*used <= ROW_HOLD) return true;
    if (!d.row_out) {
        d.row_start = -1;
        struct stat st;
        if (!b->cp_program && b->cp_file != nullptr && ::fstat(fileno(b->cp_file), &st) == 0 && S_ISREG(st.st_mode))
            d.row_start = ftello(b->cp_file);
    }
    d.row_out = true;
    if (QZcpputrow(b, static_cast<i4>(*used), b->cp_rowbuf) != 0) {
        b->cp_error = 1;
        return false;
    }
    *used = 0;
    return true;
}

// A row refused after part of it went out: a regular file is cut back to
// where the row began; anywhere else the part stays, said so, and the copy
// ends. false: the copy ends.
bool take_back(Drv& d) {
    QZ_CP_STRUCT* b = d.b;
    d.row_out = false;
    if (d.row_start >= 0 && std::fflush(b->cp_file) == 0 && ::ftruncate(fileno(b->cp_file), d.row_start) == 0 &&
        fseeko(b->cp_file, d.row_start, SEEK_SET) == 0)
        return true;
    const QZ_CP_ROWNUM row = row_text(b);
    QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0084_PART_WRITTEN), 0, 1, row.c_str());
    b->cp_error = 1;
    return false;
}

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
    bool cut = false;    // checking: the row passed what may be held, checked so far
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
        b->cp_error = 1;
        return ROW_STOP;
    }
    if ((ses->ses_qflags & QF_ERROR) != 0) {
        // The large-object layer does nothing in a failed statement: the
        // rest of the row could not be read.
        b->cp_error = 1;
        return ROW_STOP;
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
        b->cp_error = 1;
        return ROW_STOP;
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
            b->cp_error = 1;
            return ROW_STOP;
        }
        started = true;
        if (g->cpg_first_map == nullptr || *bad) continue;
        if (!values_sound(d.ses->ses_rowdesc, g, tuple)) {
            // A count past its column: the server's rows cannot be trusted on.
            const QZ_CP_ROWNUM row = row_text(b);
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0071_DATA_ENDS), 0, 1, row.c_str());
            b->cp_error = 1;
            return ROW_STOP;
        }
        if (!b->cp_convert && b->cp_num_groups == 1) {
            // A binary row of one group is its tuple.
            if (QZcpputrow(b, g->cpg_tup_length, tuple) != 0) {
                b->cp_error = 1;
                *bad = true;
                return ROW_STOP;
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
    if (!*bad && QZcpputrow(b, static_cast<i4>(used), b->cp_rowbuf) != 0) {
        b->cp_error = 1;
        *bad = true;
        return ROW_STOP;
    }
    return ROW_DONE;
}

RowEnd into_row(Drv& d, bool* bad) {
    d.row_out = false;
    RowEnd e = into_row_parts(d, bad);
    // A long value that could not be written stops the copy.
    if (e == ROW_DONE && d.b->cp_error) e = ROW_STOP;
    if (d.row_out && (*bad || e == ROW_STOP) && !take_back(d)) return ROW_STOP;
    return e;
}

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

// Makes `need` bytes from the read position contiguous in the read
// buffer, leaving the read position at their start; 0, -1 end of file
// before the first byte, -2 end of file or an error after some.
i4 file_ensure(QZ_CP_STRUCT* b, i4 need) {
    char* at = nullptr;
    const i4 r = QZcpfrom_take(b, need, &at);
    if (r == 0) b->cp_readpos = at;
    return r;
}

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

// A row is held back while it is checked up to this many bytes (eight of
// the longest segments); a longer one goes out as far as it was checked.
constexpr i8 FROM_HOLD = 8 * CP_SEG_MAX;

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

i4 QZcpfrom_lobHandler(void* arg) {
    auto* c = static_cast<FromLob*>(arg);
    Drv& d = *c->d;
    QZ_CP_STRUCT* b = d.b;
    QZ_CP_GROUP* g = c->g;
    const QZ_CP_MAP* m = lob_map(g);
    const bool nchar = std::abs(m->cp_tuptype) == 28;
    const bool utf8 = nchar && b->cp_convert;
    if (g->cpg_cvbuf == nullptr) {
        const i4 size = utf8 ? FROM_RAW_BUF + FROM_UNITS_BUF + FROM_PIECE : FROM_RAW_BUF;
        g->cpg_cvbuf = static_cast<char*>(QZMEreqmem(0, static_cast<u_i4>(size), 0, nullptr));
        if (g->cpg_cvbuf == nullptr) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0037_NO_MEMORY), 0, 0);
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
        if (b->cp_checking) return 0;
        QZLQlpd_LoPutData(length == 0 ? 0 : 3, DB_CHR_TYPE, length, length == 0 ? nullptr : c->field, length, 1);
        if ((d.ses->ses_qflags & QF_ERROR) != 0) c->error = true;
        return 0;
    }
    for (i4 seg = 1;; ++seg) {
        if (length > 0) {
            if (file_ensure(b, length) != 0) {
                const QZ_CP_ROWNUM row = row_text(b), n = QZcp_rownum(seg);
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
            if (!c->error && b->cp_holding && QZcphold_length(b) > FROM_HOLD) {
                c->cut = true;
                return 0;
            }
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

// A large-object column of a row read from the file, sent through the
// large-object layer into the outgoing data. 0, 1 a bad row, 9900 end of
// file before the row. While the row is checked nothing is sent: a value
// that cannot go in is read to its end (1, the row read on), a value
// whose form is broken stops the copy (1 and cp_error), and 2 says the
// row passed what may be held, checked up to here.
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
    // The form is broken: no more of the row, or the file, can be read.
    auto broken = [b] {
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
            if (c.cut) return 2;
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

// Reads a row of several groups through, sending nothing, with its bytes
// held (QZcphold_*): a bad row is then skipped whole, as any other, and a
// good one is read again from its bytes to be sent. A row that passes
// FROM_HOLD bytes is checked that far (*cut).
RowEnd check_row(Drv& d, bool* bad, bool* cut) {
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
        if (r == 2) {
            *cut = true;
            break;
        }
        if (r != 0 && !*bad) {
            *bad = true;
            QZcplgfrom(b);
            QZcphold_drop(b);   // read on to the row's end; nothing of it goes out
        }
        if (!*bad && QZcphold_length(b) > FROM_HOLD && gi + 1 < b->cp_num_groups) {
            *cut = true;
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
    if (!QZcphold_replay(b)) {
        b->cp_error = 1;
        return ROW_STOP;
    }
    return ROW_DONE;
}

RowEnd from_row(Drv& d, bool* bad) {
    QZ_CP_STRUCT* b = d.b;
    // Leading groups that take nothing from the file would go out before
    // the file's end is met, as the start of a row that never comes.
    if (b->cp_num_groups > 1 && b->cp_copy_group[0].cpg_first_map == nullptr) {
        b->cp_rowstate = 0;
        if (file_ensure(b, 1) == -1) return ROW_END;
    }
    bool cut = false;
    if (b->cp_num_groups > 1) {
        const RowEnd e = check_row(d, bad, &cut);
        if (e != ROW_DONE || *bad) return e;
    }
    for (i4 gi = 0; gi < b->cp_num_groups; ++gi) {
        QZ_CP_GROUP* g = &b->cp_copy_group[gi];
        const bool last = gi == b->cp_num_groups - 1;
        char* tuple = nullptr;
        if (QZcpfrom_init(d, g, &tuple) != 0) {
            b->cp_error = 1;
            return ROW_STOP;
        }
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
            // Checked, a row of several groups fails here only past what
            // was checked (or by the server): part of it went out already.
            if (b->cp_num_groups > 1) {
                if (cut) {
                    const QZ_CP_ROWNUM row = row_text(b);
                    QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0085_PART_SENT), 0, 1, row.c_str());
                }
                b->cp_error = 1;
                return ROW_STOP;
            }
            return ROW_DONE;
        }
        if (QZcpdbwrite(d, g, tuple, last) != 0) return ROW_STOP;
    }
    return ROW_DONE;
}

// After each row: the error limit, and the interrupt poll while sending.
// false: the copy stops.
bool after_row(Drv& d, bool bad) {
    QZ_CP_STRUCT* b = d.b;
    ++b->cp_rowcount;
    if (bad) {
        ++b->cp_badrows;
        if (!b->cp_continue && b->cp_badrows >= b->cp_maxerrs) {
            b->cp_error = 1;
            return false;
        }
        return true;
    }
    if (b->cp_direction != CPY_FROM || !b->cp_sent) return true;
    b->cp_sent = 0;
    if (++b->cp_poll_rows < POLL_EVERY) return true;
    b->cp_poll_rows = 0;
    CGC_COPY_BUFFER* mb = b->cp_msg;
    d.cgc->cgc_send_used = mb->cb_position;
    const i4 r = QZcgcp4_write_read_poll(d.cgc, GCA_CDATA);
    mb->cb_position = d.cgc->cgc_send_used;
    if (r != CGCP_GO_ON) {
        b->cp_dbmserr = 1;
        return false;
    }
    return true;
}

void transfer(Drv& d) {
    QZ_CP_STRUCT* b = d.b;
    for (;;) {
        bool bad = false;
        const RowEnd e = b->cp_direction == CPY_INTO ? into_row(d, &bad) : from_row(d, &bad);
        if (e == ROW_END) return;
        if (e == ROW_STOP) {
            ++b->cp_rowcount;
            ++b->cp_badrows;
            b->cp_error = 1;
            return;
        }
        if (!after_row(d, bad)) return;
    }
}

// Whether two names, both present, are one file: the same name, or the
// same device and inode (when both exist).
bool same_file(const char* one, const char* other) {
    if (std::strcmp(one, other) == 0) return true;
    struct stat a, b;
    return ::stat(one, &a) == 0 && ::stat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The server's request must be the client's own COPY statement: its
// direction, its data file (or the program's routine, only when the
// statement asked for it), and a log only when the statement asked for
// that log. Every name in the map is the server's; a file to be read is
// never written, and nothing is opened that the statement did not name.
bool request_is_statement(const Drv& d, bool* users) {
    const QZ_CP_STRUCT* b = d.b;
    const CGC_ASSOC_BLOCK* cgc = d.cgc;
    CGC_COPY_STMT st;
    if (!QZcgcp6_copy_statement(cgc->cgc_stmt_text, cgc->cgc_stmt_length, &st)) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0074_NO_STATEMENT), 0, 0);
        return false;
    }
    if (st.direction != b->cp_direction) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0073_NOT_ASKED), 0, 1, st.direction == CPY_INTO ? "into" : "from");
        return false;
    }
    if (st.program != (b->cp_program != 0)) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0075_PROGRAM_NOT_ASKED), 0, 0);
        return false;
    }
    const char* file = b->cp_filename;
    if (file != nullptr ? !st.has_file || st.file != file : st.has_file) {
        // A map without the statement's file is malformed: the bad map says so.
        if (file != nullptr) QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0072_NOT_NAMED), 0, 1, file);
        return false;
    }
    const char* log = b->cp_logname;
    if (log != nullptr && (st.logs != 1 || st.log != log)) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0072_NOT_NAMED), 0, 1, log);
        return false;
    }
    // Opening the log would empty the data file, and an unused log is deleted.
    if (!b->cp_program && file != nullptr && log != nullptr && same_file(file, log)) {
        *users = true;
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0076_LOG_IS_DATA), 0, 1, log);
        return false;
    }
    return true;
}

// A failure of the start that the user's own files or program caused:
// counted, reported as itself (the map is not at fault), the copy ended.
i4 start_failed(Drv& d) {
    ++d.b->cp_warnings;
    d.b->cp_error = 1;
    return QZcpendcopy(d.ses, d.b);
}


// COPY's files are named by the statement, so writing them is the job; but
// not through another user's link, not into another user's file, and a
// FIFO or a device only as the user's own or as named (SIopen_write).
constexpr i4 kCopyFile = SI_W_SPECIAL;

// Why a file of the copy could not be opened, for its message: the rule's
// reason, else the system's.
const char* open_failure(const SI_WRITTEN& w, int err) { return w.why != 0 ? ERget(w.why) : qzCLstrerror(err); }

// Opens the row log for writing. It is emptied only once it is known not
// to be the open data file (a link made after the names were checked).
FILE* open_log(QZ_CP_STRUCT* b, bool* is_data, SI_WRITTEN* w) {
    *is_data = false;
    const int fd = SIopen_write(AT_FDCWD, b->cp_logname, kCopyFile | SI_W_KEEP, 0666, w);
    if (fd < 0) return nullptr;
    struct stat log, data;
    bool ok = ::fstat(fd, &log) == 0;
    if (ok && b->cp_file != nullptr && ::fstat(fileno(b->cp_file), &data) == 0 && log.st_dev == data.st_dev &&
        log.st_ino == data.st_ino) {
        *is_data = true;
        ok = false;
    }
    if (ok && S_ISREG(log.st_mode)) ok = ::ftruncate(fd, 0) == 0;
    FILE* f = ok ? ::fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (w->made) SIremove_written(AT_FDCWD, b->cp_logname, fd);
        ::close(fd);
        return nullptr;
    }
    b->cp_log_made = static_cast<u_i1>(w->made);
    return f;
}

// Layout checks the transfer relies on: a binary group's file part is its
// tuple part. *users: the statement's field list is at fault (reported).
bool groups_usable(const QZ_CP_STRUCT* b, bool* users) {
    for (i4 i = 0; i < b->cp_num_groups; ++i) {
        const QZ_CP_GROUP& g = b->cp_copy_group[i];
        // A large object goes into the file, and comes from a binary one, in
        // segment form only: an ordinary field could not hold every value
        // (nor be read back).
        if (g.cpg_tup_lob && g.cpg_first_map != nullptr && !g.cpg_row_lob &&
            !(b->cp_convert && b->cp_direction == CPY_FROM)) {
            if (b->cp_convert) {
                *users = true;
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0086_LOB_FIELD_INTO), 0, 1, g.cpg_first_map->cp_name);
            }
            return false;
        }
        if (!b->cp_convert && !g.cpg_tup_lob && g.cpg_first_map != nullptr && g.cpg_row_length != g.cpg_tup_length)
            return false;
    }
    return true;
}

// Everything of QZcopy after its exception frame is set; 0 or 1.
i4 run(Drv& d, i4 type, void* routine) {
    QZ_CP_STRUCT* b = d.b;
    char* value = nullptr;
    NMgtAt("QZ_COPY_DEBUG", &value);
    if (value != nullptr && value[0] != '\0') {
        const size_t n = std::strlen(value) + 1;
        b->cp_dbgname = static_cast<char*>(QZMEreqmem(0, n, 0, nullptr));
        if (b->cp_dbgname != nullptr) {
            std::memcpy(b->cp_dbgname, value, n);
            b->cp_dbgfile = FEopen_private(b->cp_dbgname, true);
            dbg_line(b, "Open copy debug file\n");
        }
    }
    const STATUS s = QZcpinit(d.ses, b, type);
    d.group_room = b->cp_rbuf_size;
    bool users = false;   // the statement's own names are at fault, not the map
    if (s != 0 || !groups_usable(b, &users) || !request_is_statement(d, &users)) {
        if (s != 0 && s != 1) QZlocerr(GE_SEQUENCE, static_cast<i4>(s), 0, 0);
        if (s == 0 && !users) bad_start();
        QZcpabort(d.ses, b);
        return 1;
    }
    value = nullptr;
    NMgtAt("QZ_COPY_DBG_DUMP", &value);
    if (value != nullptr && value[0] != '\0') {
        if (FILE* f = FEopen_private(value, true); f != nullptr) {
            QZcpdump(d.cgc, b, f);
            std::fclose(f);
        }
    }
    const bool from = b->cp_direction == CPY_FROM;
    if (b->cp_program) {
        b->cp_program_routine = routine;
        if (routine == nullptr) {
            // Nothing could move the rows.
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0070_NO_PROGRAM), 0, 0);
            if (from) b->cp_status |= CPY_NOFILE;
            return start_failed(d);
        }
    } else {
        SI_WRITTEN w{};
        b->cp_file = b->cp_filename == nullptr ? nullptr
                     : from                     ? SIfopen_read(b->cp_filename, kCopyFile, &w)
                                                : SIfopen_write(b->cp_filename, kCopyFile, 0666, &w);
        if (b->cp_file == nullptr) {
            const int err = errno;
            if (from) b->cp_status |= CPY_NOFILE;
            if (from)
                QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0005_OPEN_FROM), 0, 2, name_or_empty(b->cp_filename),
                         open_failure(w, err));
            else
                QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0006_OPEN_INTO), 0, 2, name_or_empty(b->cp_filename),
                         open_failure(w, err));
            return start_failed(d);
        }
    }
    if (b->cp_rowlog) {
        bool is_data = false;
        SI_WRITTEN w{};
        b->cp_logfile = open_log(b, &is_data, &w);
        if (b->cp_logfile == nullptr) {
            const int err = errno;
            if (is_data)
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0076_LOG_IS_DATA), 0, 1, name_or_empty(b->cp_logname));
            else
                QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0036_LOG_OPEN), 0, 2, name_or_empty(b->cp_logname),
                         open_failure(w, err));
            return start_failed(d);
        }
    }
    if (b->cp_has_blobs) d.ses->ses_flags |= SF_COPY_LOB;
    QZcgcp1_write_ack(d.cgc, 0);
    transfer(d);
    d.ses->ses_flags &= ~SF_COPY_LOB;
    if (b->cp_convert) d.ses->ses_loflags &= ~LO_END;
    return QZcpendcopy(d.ses, b);
}

}  // namespace

i4 QZcpfrom_lob(LQ_THREAD_BLOCK* thr, QZ_CP_STRUCT* cblk, QZ_CP_GROUP* group) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    Drv d{thr, ses, ses->ses_cgc, cblk};
    return QZcpfrom_lob(d, group);
}

i4 QZcpputrow(QZ_CP_STRUCT* b, i4 length, const char* data) {
    if (length <= 0) return 0;
    bool ok;
    if (b->cp_program) {
        auto routine = reinterpret_cast<QZ_CP_ROUTINE>(b->cp_program_routine);
        i4 written = 0;
        ok = routine != nullptr && QZcp_call(routine, length, const_cast<char*>(data), &written) == 0 && written == length;
    } else {
        ok = b->cp_file != nullptr &&
             std::fwrite(data, 1, static_cast<size_t>(length), b->cp_file) == static_cast<size_t>(length);
    }
    if (ok) return 0;
    const QZ_CP_ROWNUM row = row_text(b);
    QZlocerr(GE_SEQUENCE, static_cast<i4>(b->cp_program ? E_CO003D_PROGRAM_WRITE : E_CO003B_FILE_WRITE), 0, 1,
             row.c_str());
    ++b->cp_warnings;
    return 1;
}

void QZCPwemWriteErrorMsg(STATUS local, QZ_CP_STRUCT* b, const char* domain, const char* text) {
    if (b->cp_program) {
        if (local == E_CO0041_LOB_WRITE) local = E_CO0049_LOB_PROGRAM;
        if (local == E_CO0047_LOB_FORM) local = E_CO004A_LOB_FORM_PROGRAM;
    }
    const QZ_CP_ROWNUM row = row_text(b);
    char shown[ERR_TEXT_MAX + 1];
    std::snprintf(shown, sizeof shown, "%s", name_or_empty(text));
    QZlocerr(GE_SEQUENCE, static_cast<i4>(local), 0, 3, row.c_str(), name_or_empty(domain), shown);
}

void QZcpabort(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* b) {
    const bool into = b->cp_direction == CPY_INTO;
    const i4 written = b->cp_rowcount - b->cp_badrows;
    release(ses, b);
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr || (cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) != 0) return;
    GCA_RE_DATA r{};
    r.gca_rqstatus = 1;
    r.gca_rowcount = -1;
    QZcgcp2_write_response(cgc, &r);
    read_reply(cgc);
    if (into) report_written(cgc, written);
}

i4 QZcpendcopy(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* b) {
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    const bool from = b->cp_direction == CPY_FROM;
    if ((ses->ses_flags & SF_CONNECTED) == 0 || cgc == nullptr) {
        // Without the server nothing is known to have arrived.
        release(ses, b);
        return 1;
    }
    auto num = [](i4 n) { return std::to_string(n); };
    const i4 written = b->cp_rowcount - b->cp_badrows;
    if (!from || !b->cp_dbmserr) {
        if (b->cp_blanked > 0) {
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0014_BLANKED), 0, 1, num(b->cp_blanked).c_str());
            ++b->cp_warnings;
        }
        if (b->cp_truncated > 0) {
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0015_TRUNCATED), 0, 1, num(b->cp_truncated).c_str());
            ++b->cp_warnings;
        }
    }
    if (b->cp_logged > 0) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO002C_LOGGED), 0, 2, num(b->cp_logged).c_str(),
                 name_or_empty(b->cp_logname));
    } else if (b->cp_badrows > 0) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO002B_BAD_ROWS), 0, 1, num(b->cp_badrows).c_str());
        ++b->cp_warnings;
    }
    CGC_COPY_BUFFER* mb = b->cp_msg;
    if (from && !b->cp_dbmserr && mb != nullptr) {
        if (mb->cb_position > 0) {
            if (QZcgcp3_write_data(cgc, true, mb->cb_position, mb) != 0)
                b->cp_error = 1;
            else
                mb->cb_position = 0;
        }
        if (QZcgcp4_write_read_poll(cgc, GCA_CDATA) != CGCP_GO_ON) b->cp_dbmserr = 1;
    }
    // After an attention the server's acknowledgement ends the reply.
    auto interrupt = [cgc] {
        QZcgc_break(cgc, 0);
        cgc->cgc_msg_flags |= CGC_M_COMPLETE;
    };
    bool read = !b->cp_dbmserr;
    if (!from && b->cp_error) {
        interrupt();
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0029_ENDED), 0, 1, num(b->cp_rowcount - b->cp_badrows).c_str());
        read = false;
    } else if (from && b->cp_error) {
        if ((b->cp_status & CPY_NOFILE) != 0) {
            write_response(cgc, 0, b->cp_rowcount);
        } else {
            interrupt();
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO002A_FROM_STOPPED), 0, 0);
            read = false;
        }
    } else if (from && !b->cp_dbmserr) {
        write_response(cgc, 0, b->cp_rowcount);
    }
    b->cp_rowcount -= b->cp_badrows;
    if (read) {
        if (!read_reply(cgc)) {
            if (from) {
                b->cp_error = 1;
                b->cp_rowcount = 0;
            }
        } else {
            const i4 g = cgc->cgc_response.gca_rowcount;
            const bool sql = ses->ses_lang == LQ_SQL;
            if (sql && g > 0 && g < b->cp_rowcount) {
                b->cp_rowcount -= g;
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003F_FEWER), 0, 1, num(b->cp_rowcount).c_str());
                ++b->cp_warnings;
            } else if (sql && g == 0 && b->cp_rowcount > 0) {
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0048_NONE_ADDED), 0, 1, "0");
            }
            if (from) b->cp_rowcount = g;
        }
    }
    if (from && b->cp_error && (b->cp_status & CPY_NOFILE) != 0)
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0029_ENDED), 0, 1, num(b->cp_rowcount).c_str());
    if (b->cp_warnings > 0 && !b->cp_error)
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0028_WARNINGS), 0, 2, num(b->cp_warnings).c_str(),
                 num(b->cp_rowcount).c_str());
    if (!from) report_written(cgc, written);
    const i4 error = b->cp_error ? 1 : 0;
    release(ses, b);
    return error;
}

STATUS QZcp_handler(EX_SIGNAL_INFO* info) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    auto* b = static_cast<QZ_CP_STRUCT*>(thr->thr_copy);
    if (b == nullptr) return EX_RESIGNAL;
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    switch (info->exarg_num) {
    case EX_MNY_DIVIDE:
    case EX_MNY_DIVIDE + 1:
    case EX_DEC_OVERFLOW:
    case EX_FLT_DIVIDE:
    case EX_FLT_OVERFLOW:
    case EX_FLT_UNDERFLOW:
    case EX_INT_DIVIDE:
    case EX_INT_OVERFLOW:
        if (ses->ses_adfcb != nullptr) {
            // Every arithmetic fault fails the row's conversion, whatever
            // the session's own mode says.
            const u_i2 mode = ses->ses_adfcb->scb_math_mode;
            ses->ses_adfcb->scb_math_mode = ADX_ERR_MATHEX;
            const DB_STATUS r = adx_handler(ses->ses_adfcb, info);
            ses->ses_adfcb->scb_math_mode = mode;
            if (r != 0) {
                b->cp_status |= CPY_ARITH_CAUGHT;
                return EX_CONTINUE;
            }
        }
        break;
    default:
        break;
    }
    release(ses, b);
    thr->thr_copy = nullptr;
    return EX_RESIGNAL;
}

namespace {

// What QZcopy's frame holds for others while the copy runs.
struct CopyHeld {
    LQ_THREAD_BLOCK* thr;
    LQ_SESSION_BLOCK* ses;
    CGC_ASSOC_BLOCK* cgc;
    QZ_CP_STRUCT* block;
    EX_HANDLER_FRAME* ex;
    bool done;
};

// The copy's frame is left without its end: a routine of the program left
// by a jump, an exception or its thread's end (its statement broken off,
// QZLQrcLeft). Nothing is left pointing at the frame: its exception frame
// is off the thread's stack, the thread's copy block gone, the block's
// files and buffers let go.
void copy_left(void* arg) {
    auto* held = static_cast<CopyHeld*>(arg);
    if (held->done) return;
    held->done = true;
    PCunwound_clear();
    EXremove(held->ex);
    release(held->ses, held->block);
    held->thr->thr_copy = nullptr;
    held->cgc->cgc_assoc_flags &= ~CGC_A_COPY;
}

}  // namespace

i4 QZcopy(i4 type, void* routine) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr) return 1;
    cgc->cgc_assoc_flags |= CGC_A_COPY;
    cgc->cgc_copy_tdescr = nullptr;
    QZ_CP_STRUCT block{};
    thr->thr_copy = &block;
    Drv d{thr, ses, cgc, &block};
    EX_HANDLER_FRAME ex;
    CopyHeld held{thr, ses, cgc, &block, &ex, false};
    PC_UNDO undo;
    PCundo_push(&undo, copy_left, &held);
    EXsetup(QZcp_handler, &ex);
    if (setjmp(ex.ex_jmpbuf) != 0) {
        EXdelete();
        PCundo_pop(&undo, false);
        bad_start();
        QZcpabort(ses, &block);
        thr->thr_copy = nullptr;
        cgc->cgc_assoc_flags &= ~CGC_A_COPY;
        return 1;
    }
    i4 result = 1;
    try {
        result = run(d, type, routine);
    } catch (...) {
        PCundo_pop(&undo, true);
        throw;
    }
    EXdelete();
    PCundo_pop(&undo, false);
    thr->thr_copy = nullptr;
    cgc->cgc_assoc_flags &= ~CGC_A_COPY;
    return result;
}
