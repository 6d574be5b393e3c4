// Cursor statements: open (also scrollable), fetch with an optional scroll
// orientation, column hand-out and skip, positioned update, replace and
// delete, close, and the read-only clause.
//
// Calling order of precompiled code:
//   QZcsOpen / QZcsOpenScroll, the select text and values, [QZcsRdO(3)],
//   QZcsQuery;
//   per row: QZcsRetrieve / QZcsRetScroll, and when it returned 1,
//   QZcsGetio per column (QZLQcsgCursorSkipGet for unwanted ones), then
//   QZcsERetrieve;
//   an update's own text then QZcsERplace; QZcsDelete; QZcsClose.
//
// A cursor whose descriptor carries result modifier 0x4 and no long column
// gets a pre-fetch stream (see embed/client/cgcaltrd.cpp): a plain fetch
// asks the server for the stream's rows per fetch, the first row is read
// from the association and the rest is loaded at the end of that row;
// later plain fetches are served from the stream. Long columns are read
// and skipped segment by segment by the large-object reader (lqlob.cpp);
// a cursor with one gets no stream and fetches a row at a time.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/me.h"
#include "cl/hdr/st.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/ug.h"
#include "embed/runtime/lqend.h"
#include "embed/runtime/lqfetch.h"

namespace {

constexpr i4 NAME_WIDTH = 64;
constexpr i4 ROWS_TEXT_AT = 32;      // GCA_FETCH to old peers: count in name[32..63]
constexpr i4 MAX_TABLE_NAME = 256;
constexpr i4 READONLY_TEXT_MAX = 20;

bool printcsr() { return (QZglbcb->switches_a & SWA_PRINTCSR) != 0; }

// Writes a trace line; its callers ask printcsr() first, so that a fetch
// without the trace spends nothing on its arguments.
[[gnu::cold, gnu::noinline]] void csr_print(bool flush, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void csr_print(bool flush, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    QZcga_vtrace(flush, format, ap);
    va_end(ap);
}

template <typename... Args>
void csr_trace(bool flush, const char* format, Args... args) {
    if (printcsr()) csr_print(flush, format, args...);
}
// A line without arguments (none of them holds a per cent sign).
void csr_trace(bool flush, const char* line) {
    if (printcsr()) csr_print(flush, "%s", line);
}

void pad_name(const char* name, char out[NAME_WIDTH]) {
    std::memset(out, ' ', NAME_WIDTH);
    if (name == nullptr) return;
    size_t n = std::strlen(name);
    std::memcpy(out, name, n < NAME_WIDTH ? n : NAME_WIDTH);
}

// A 64-byte blank-padded name as text without the trailing blanks.
void trim_name(const char* padded, char out[NAME_WIDTH + 1]) {
    i4 n = NAME_WIDTH;
    while (n > 0 && (padded[n - 1] == ' ' || padded[n - 1] == '\0')) --n;
    std::memcpy(out, padded, static_cast<size_t>(n));
    out[n] = '\0';
}

const char* stmt_name(const LQ_SESSION_BLOCK* ses, const char* quel, const char* sql) {
    return ses->ses_lang == LQ_QUEL ? quel : sql;
}

const char* fetch_name(const LQ_SESSION_BLOCK* ses) { return stmt_name(ses, "retrieve cursor", "fetch"); }

LQ_ROW_COLUMN* column_at(LQ_CURSOR_STATE* cs, i4 i) {
    return reinterpret_cast<LQ_ROW_COLUMN*>(cs->layout.rd_cols + sizeof(LQ_ROW_HEADER)) + i;
}

// A cursor statement begins on the current session. Inside a routine of
// the program, one on the session whose reply is being read is moved off
// it first (QZLQrbRefuseBusy) and refused there, a long value's handler's
// too: only that handler's GET and PUT DATA work on the statement.
LQ_SESSION_BLOCK* cursor_begins() {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    if (thr->thr_cursession->ses_pins > 0) QZLQrbRefuseBusy(thr);
    return thr->thr_cursession;
}

void unknown_cursor(const char* name, const char* stmt) {
    // A statement refused inside a routine of the program (moved off the
    // busy session to the default one, QZLQrbRefuseBusy) finds no cursor
    // there: the refusal is what it is told.
    const LQ_THREAD_BLOCK* thr = QZLQthThread();
    if (thr->thr_refused != nullptr && thr->thr_cursession == &thr->thr_default) {
        QZqry_start(0, 0, 0, stmt);
        return;
    }
    char shown[NAME_WIDTH + 1];
    char padded[NAME_WIDTH];
    pad_name(name, padded);
    trim_name(padded, shown);
    QZlocerr(GE_CURSOR_UNKNOWN, static_cast<i4>(E_LQ0058_CURSOR_UNKNOWN), 0, 2, shown, stmt);
}

void put_text(LQ_SESSION_BLOCK* ses, const char* text) {
    DB_VALUE_DESC v{const_cast<char*>(text), static_cast<i4>(std::strlen(text)), DB_QTXT_TYPE, 0, -1};
    QZcgc_put_msg(ses->ses_cgc, false, CGC_PUT_QTEXT, &v);
}

void put_id(LQ_SESSION_BLOCK* ses, const GCA_ID* id) {
    DB_VALUE_DESC v{const_cast<GCA_ID*>(id), sizeof *id, 0, 0, -1};
    QZcgc_put_msg(ses->ses_cgc, true, CGC_PUT_ID, &v);
}

void put_i4(LQ_SESSION_BLOCK* ses, i4 value) {
    DB_VALUE_DESC v{&value, 4, DB_INT_TYPE, 0, -1};
    QZcgc_put_msg(ses->ses_cgc, false, CGC_PUT_RAW, &v);
}

void put_counted(LQ_SESSION_BLOCK* ses, const char* text, i4 length) {
    DB_VALUE_DESC v{const_cast<char*>(text), length, DB_CHA_TYPE, 0, -1};
    QZcgc_put_msg(ses->ses_cgc, false, CGC_PUT_COUNTED, &v);
}

void free_layout(LQ_ROW_LAYOUT* layout) {
    if (layout->rd_cap > 0 || layout->rd_cols != nullptr) MEfree(layout->rd_cols);
    if (layout->rd_namecap > 0 || layout->rd_names != nullptr) MEfree(layout->rd_names);
    *layout = LQ_ROW_LAYOUT{};
}

// Skips the next column of the current row. true when it was read.
bool cursor_skip(LQ_THREAD_BLOCK* thr, LQ_CURSOR_STATE* cs) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if (ses->ses_err1 != 0 && cs->stream == nullptr) return false;
    DB_VALUE_DESC v = column_at(cs, cs->column)->rc_value;
    if (QZLQisLongType(v.db_datatype)) {
        // A long value has no width: its segments are read to its end.
        const bool read = QZLQlsv_LoSkipValue(ses, v.db_datatype);
        if (ses->ses_curcsr != cs || !read) return false;
        ++cs->column;
        return true;
    }
    v.db_data = nullptr;
    const i4 mode = (cs->layout.rd_flags & RD_COMPRESSED) != 0 ? CGC_GET_COLUMN : 0;
    const i4 got = QZcgc_get_value(ses->ses_cgc, GCA_TUPLES, mode, &v);
    // An error read meanwhile went to the handler, which may have closed
    // the cursor (or committed, which closes them all).
    if (ses->ses_curcsr != cs) return false;
    if (got == v.db_length || got == -1) {
        ++cs->column;
        return true;
    }
    QZlocerr(GE_COMM, static_cast<i4>(E_LQ0040_SHORT_READ), 0, 0);
    ses->ses_qflags |= QF_ERROR;
    return false;
}

// No column left for a host variable.
void too_many_columns(LQ_THREAD_BLOCK* thr, LQ_CURSOR_STATE* cs, i2* indicator) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    char shown[NAME_WIDTH + 1];
    trim_name(cs->server_id.gca_name, shown);
    QZlocerr(GE_CARDINALITY, static_cast<i4>(E_LQ005B_FETCH_COLUMNS), 0, 2, fetch_name(ses), shown);
    ses->ses_qflags |= QF_ERROR;
    if (ses->ses_lang == LQ_SQL && ses->ses_sqlca != nullptr) QZsqWarn(thr, 3);
    if (indicator != nullptr) *indicator = 0;
}

// Ends a fetch that returned 0.
i4 fetch_ends(LQ_SESSION_BLOCK* ses) {
    ses->ses_curcsr = nullptr;
    QZqry_end();
    return 0;
}

// The begin of an open: statement name, the cursor id, the text between.
void open_begin(const char* name, i4 id1, i4 id2, const char* stmt, const char* keywords,
                const char* tail) {
    LQ_SESSION_BLOCK* ses = cursor_begins();
    if (QZqry_start(GCA_QUERY, 0, 0, stmt) != 0) return;
    GCA_ID id{};
    pad_name(name, id.gca_name);
    if (id1 == 0 && id2 == 0) {
        if (LQ_CURSOR_STATE* old = QZcs_GetState(ses, name, 0, 0)) {
            id1 = old->id1;
            id2 = old->id2;
        } else {
            id1 = id2 = --ses->ses_csrid;
        }
    }
    id.gca_index[0] = id1;
    id.gca_index[1] = id2;
    put_text(ses, stmt);
    put_id(ses, &id);
    if (keywords != nullptr) put_text(ses, keywords);
    put_text(ses, tail);
}

}  // namespace

namespace {

// QZcs_GetState of a cursor named by its name alone.
[[gnu::noinline]] LQ_CURSOR_STATE* state_by_name(LQ_SESSION_BLOCK* ses, const char* name) {
    char padded[NAME_WIDTH];
    pad_name(name, padded);
    for (LQ_CURSOR_STATE* cs = ses->ses_csrlist; cs != nullptr; cs = cs->next)
        if (cs->by_name == 1 && ST_fvp.bcompare(padded, NAME_WIDTH, cs->name, NAME_WIDTH, 1) == 0) return cs;
    return nullptr;
}

}  // namespace

namespace {

// QZcs_GetState, in line for the fetch.
[[gnu::always_inline]] inline LQ_CURSOR_STATE* get_state(LQ_SESSION_BLOCK* ses, const char* name, i4 id1, i4 id2) {
    if (ses == nullptr) return nullptr;
    if (id1 == 0 && id2 == 0) return state_by_name(ses, name);
    for (LQ_CURSOR_STATE* cs = ses->ses_csrlist; cs != nullptr; cs = cs->next)
        if (cs->by_name == 0 && cs->id1 == id1 && cs->id2 == id2) return cs;
    return nullptr;
}

}  // namespace

LQ_CURSOR_STATE* QZcs_GetState(LQ_SESSION_BLOCK* ses, const char* name, i4 id1, i4 id2) {
    return get_state(ses, name, id1, id2);
}

void QZcs_FreeState(LQ_SESSION_BLOCK* ses, LQ_CURSOR_STATE* cs) {
    if (ses == nullptr || cs == nullptr) return;
    LQ_CURSOR_STATE** link = &ses->ses_csrlist;
    while (*link != nullptr && *link != cs) link = &(*link)->next;
    if (*link == nullptr) return;     // not ours: neither unlinked nor freed
    *link = cs->next;
    if (cs->stream != nullptr) QZcga2_close_stream(ses->ses_cgc, cs->stream);
    free_layout(&cs->layout);
    if (ses->ses_curcsr == cs) ses->ses_curcsr = nullptr;
    MEfree(cs);
}

void QZcsAllFree(LQ_SESSION_BLOCK* ses) {
    while (ses != nullptr && ses->ses_csrlist != nullptr) QZcs_FreeState(ses, ses->ses_csrlist);
}

void QZcsOpen(const char* name, i4 id1, i4 id2) {
    LQ_SESSION_BLOCK* ses = cursor_begins();
    const bool quel = ses->ses_lang == LQ_QUEL;
    open_begin(name, id1, id2, quel ? "open cursor " : "open ", nullptr, quel ? " for " : " cursor for ");
}

void QZcsOpenScroll(const char* name, i4 id1, i4 id2, const char* keywords) {
    open_begin(name, id1, id2, "open ", keywords != nullptr ? keywords : "", " cursor for ");
}

void QZcsQuery(const char* name, i4 id1, i4 id2) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    char padded[NAME_WIDTH];
    pad_name(name, padded);
    char shown[NAME_WIDTH + 1];
    trim_name(padded, shown);
    if ((ses->ses_qflags & QF_OPEN) != 0) QZcgc_end_msg(cgc);
    if ((ses->ses_qflags & QF_OPEN) == 0 || (ses->ses_qflags & QF_ERROR) != 0) return QZqry_end();
    if (QZqry_read(ses, GCA_QC_ID) != 0) {
        if (ses->ses_err1 == 0) QZlocerr(GE_SEQUENCE, static_cast<i4>(E_LQ0055_OPEN_NO_ID), 0, 1, shown);
        return QZqry_end();
    }
    if (ses->ses_err1 != 0) return QZqry_end();
    if (LQ_CURSOR_STATE* old = QZcs_GetState(ses, name, id1, id2)) QZcs_FreeState(ses, old);
    GCA_ID server{};
    DB_VALUE_DESC idv{&server, sizeof server, 0, 0, -1};
    if (QZcgc_get_value(cgc, GCA_QC_ID, 3, &idv) != static_cast<i4>(sizeof server)) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_LQ0080_SHORT_ID), 0, 0);
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_LQ0055_OPEN_NO_ID), 0, 1, shown);
        ses->ses_qflags |= QF_ERROR;
        return QZqry_end();
    }
    LQ_ROW_LAYOUT layout{};
    if (QZqry_read(ses, GCA_TDESCR) != 0 || QZrdDescribe(GCA_TDESCR, &layout) != 0) {
        free_layout(&layout);
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_LQ0056_OPEN_NO_DESCRIPTOR), 0, 1, shown);
        ses->ses_qflags |= QF_ERROR;
        return QZqry_end();
    }
    auto* cs = static_cast<LQ_CURSOR_STATE*>(QZMEreqmem(0, sizeof(LQ_CURSOR_STATE), 1, nullptr));
    if (cs == nullptr) {
        free_layout(&layout);
        QZlocerr(GE_NO_MEMORY, static_cast<i4>(E_LQ0057_CURSOR_MEMORY), 0, 1, shown);
        ses->ses_qflags |= QF_ERROR;
        return QZqry_end();
    }
    cs->next = ses->ses_csrlist;
    ses->ses_csrlist = cs;
    cs->server_id = server;
    std::memcpy(cs->name, padded, NAME_WIDTH);
    if (id1 == 0 && id2 == 0) {
        cs->id1 = cs->id2 = ses->ses_csrid;
        cs->by_name = 1;
    } else {
        cs->id1 = id1;
        cs->id2 = id2;
    }
    cs->layout = layout;
    ses->ses_fetchrows = 1;
    const i4 tsize = cs->layout.rd_cols != nullptr
                         ? reinterpret_cast<const LQ_ROW_HEADER*>(cs->layout.rd_cols)->rh_tsize
                         : 0;
    if ((cs->layout.rd_flags & (RD_MOD4 | RD_LONG)) == RD_MOD4 && ses->ses_prefetch != 1) {
        const bool ok = QZcga1_open_stream(cgc, printcsr(), shown, tsize, ses->ses_prefetch, &cs->stream) == 0;
        csr_trace(true, "PRTCSR  - Open %s: stream open %s\n", shown, ok ? "ok" : "failed (use 1-row)");
        if (ok) {
            ses->ses_fetchrows = cs->stream->cps_rows;
            if (cs->stream->cps_rows == 1) {
                csr_trace(true, "PRTCSR  - Open: close 1-row stream\n");
                QZcga2_close_stream(cgc, cs->stream);
                cs->stream = nullptr;
            }
        }
    } else {
        csr_trace(true, "PRTCSR  - Open %s: no pre-fetch stream applied\n", shown);
    }
    QZqry_end();
}

namespace {

// QZcsRetScroll of the cursor `cs` (null: none of that name), but for a
// plain fetch served from the stream without the trace.
[[gnu::noinline]] i4 fetch_row(LQ_SESSION_BLOCK* ses, LQ_CURSOR_STATE* cs, const char* name, i4 orientation,
                               i4 offset) {
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    const char* stmt = fetch_name(ses);
    if (cs == nullptr) {
        unknown_cursor(name, stmt);
        ses->ses_qflags |= QF_ERROR;
        QZqry_end();
        return 0;
    }
    ses->ses_curcsr = cs;
    cs->column = 0;
    // The cursor's name as the trace shows it.
    char shown[NAME_WIDTH + 1];
    if (printcsr()) trim_name(cs->name, shown);
    const bool plain = orientation < 0 && offset < 0;
    const i4 protocol = cgc != nullptr ? cgc->cgc_protocol : 0;
    csr_trace(false, "PRTCSR  - Fetch %s: fetcho: %d, fetchn:%d\n", shown, orientation, offset);
    csr_trace(false, "PRTCSR  - protocol level: %d\n", protocol);
    i4 rows = 1;
    CGC_PREFETCH_STREAM* ps = cs->stream;
    if (ps != nullptr && cgc != nullptr) {
        if (ps->cps_messages != nullptr && plain) {
            if (QZqry_start(0, 0, 0, stmt) != 0) return fetch_ends(ses);
            ps->cps_flags |= CGC_PS_READING;
            cgc->cgc_prefetch = ps;
            csr_trace(false, "PRTCSR  - Fetch %s: use stream\n", shown);
            return 1;
        }
        if (ps->cps_response.gca_rowcount == 0 || (plain && (ps->cps_response.gca_rqstatus & 0x10) != 0)) {
            QZqry_start(0, 0, 0, stmt);
            csr_trace(true, "PRTCSR  - Fetch %s (end): resp-rows = %d, end-of-cursor = Y\n", shown,
                      ps->cps_response.gca_rowcount);
            ps->cps_response.gca_rowcount = 0;
            cgc->cgc_response = ps->cps_response;
            // A failed answer failed its rows already; its end is no failure.
            cgc->cgc_response.gca_rqstatus &= ~GCA_FAIL_MASK;
            ses->ses_qflags |= QF_RESPONSE_READ;
            return fetch_ends(ses);
        }
        rows = ps->cps_rows;
        csr_trace(false, "PRTCSR  - Fetch %s: load stream with %d rows\n", shown, rows);
    }
    if (cgc != nullptr) cgc->cgc_prefetch = nullptr;
    if (rows > 1 && protocol <= 1) rows = 1;
    i4 type = GCA_FETCH;
    if (orientation >= 0 && protocol > 66) {
        type = GCA2_FETCH;
        rows = 1;
    } else if (rows > 1 && protocol > 61) {
        type = GCA1_FETCH;
    }
    if (QZqry_start(type, 0, 0, stmt) != 0) return 0;
    GCA_ID id = cs->server_id;
    if (type == GCA_FETCH && rows > 1) {
        csr_trace(false, "PRTCSR  - Fetch: encode row count (%d)\n", rows);
        char count[NAME_WIDTH - ROWS_TEXT_AT + 1];
        std::snprintf(count, sizeof count, "%-*d", NAME_WIDTH - ROWS_TEXT_AT, rows);
        std::memcpy(id.gca_name + ROWS_TEXT_AT, count, NAME_WIDTH - ROWS_TEXT_AT);
    }
    put_id(ses, &id);
    if (type == GCA1_FETCH || type == GCA2_FETCH) {
        csr_trace(false, "PRTCSR  - Fetch: sending row count (%d)\n", rows);
        put_i4(ses, rows);
    }
    if (type == GCA2_FETCH) {
        i4 anchor = orientation;
        i4 step = offset;
        switch (orientation) {
        case LQ_FETCH_NEXT: anchor = 1; step = 1; break;
        case LQ_FETCH_PRIOR: anchor = 2; step = -1; break;
        case LQ_FETCH_FIRST: anchor = 3; step = 1; break;
        case LQ_FETCH_LAST: anchor = 3; step = -1; break;
        case LQ_FETCH_RELATIVE: anchor = offset >= 0 ? 1 : 2; break;
        case LQ_FETCH_ABSOLUTE: anchor = 3; break;
        default: break;
        }
        csr_trace(false, "PRTCSR  - Fetch: sending fetch orientation (%d)\n", anchor);
        csr_trace(false, "PRTCSR  - Fetch: sending fetch offset (%d)\n", step);
        put_i4(ses, anchor);
        put_i4(ses, step);
    }
    QZcgc_end_msg(cgc);
    if ((ses->ses_qflags & QF_OPEN) == 0 || (ses->ses_qflags & QF_ERROR) != 0) {
        QZqry_end();
        return 0;
    }
    const bool tuples = QZqry_read(ses, GCA_TUPLES) == 0;
    if (tuples && ses->ses_err1 == 0) return 1;
    if (!tuples && ses->ses_err1 == 0) {
        if ((ses->ses_rqstatus & 0x10) != 0) {
            ses->ses_rowcount = 0;
        } else {
            char server[NAME_WIDTH + 1];
            trim_name(cs->server_id.gca_name, server);
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_LQ0059_FETCH_NO_ROWS), 0, 2, stmt, server);
        }
    } else if (ses->ses_err1 != 0 && (cgc->cgc_response.gca_rqstatus & 0x10) != 0) {
        ses->ses_rowcount = 0;
    }
    if (ps != nullptr && tuples && QZcgc_more_data(cgc, GCA_TUPLES) > 0) {
        csr_trace(false, "PRTCSR  - Fetch: skip early warning\n");
        return 1;
    }
    if (ps != nullptr) {
        if (ses->ses_err1 != 0)
            csr_trace(true, "PRTCSR  - Fetch (end): error returned\n");
        else
            csr_trace(true, "PRTCSR  - Fetch (end): end-of-cursor = Y\n");
    }
    return fetch_ends(ses);
}

}  // namespace

namespace {

// QZcsRetScroll, in line for QZcsRetrieve too. A plain fetch while the
// stream holds rows: the statement starts without a message and the row is
// read from the stream.
[[gnu::always_inline]] inline i4 ret_scroll(const char* name, i4 id1, i4 id2, i4 orientation, i4 offset) {
    LQ_SESSION_BLOCK* ses = cursor_begins();
    LQ_CURSOR_STATE* cs = get_state(ses, name, id1, id2);
    CGC_PREFETCH_STREAM* ps = cs != nullptr ? cs->stream : nullptr;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (ps == nullptr || cgc == nullptr || ps->cps_messages == nullptr || orientation >= 0 || offset >= 0 ||
        printcsr())
        return fetch_row(ses, cs, name, orientation, offset);
    ses->ses_curcsr = cs;
    cs->column = 0;
    if (!lq_start_plain(ses) && QZqry_start(0, 0, 0, fetch_name(ses)) != 0) return fetch_ends(ses);
    ps->cps_flags |= CGC_PS_READING;
    cgc->cgc_prefetch = ps;
    return 1;
}

}  // namespace

i4 QZcsRetrieve(const char* name, i4 id1, i4 id2) { return ret_scroll(name, id1, id2, -1, -1); }

i4 QZcsRetScroll(const char* name, i4 id1, i4 id2, i4 orientation, i4 offset) {
    return ret_scroll(name, id1, id2, orientation, offset);
}

namespace {

// QZcsGetio's general road.
[[gnu::noinline]] void getio(i2* indicator, i4 isvar, i4 type, i4 length, void* address) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    LQ_CURSOR_STATE* cs = ses->ses_curcsr;
    if (isvar == 0 || cs == nullptr || (ses->ses_qflags & QF_ERROR) != 0) return;
    if (cs->column >= cs->layout.rd_count) return too_many_columns(thr, cs, indicator);
    LQ_ROW_COLUMN* column = column_at(cs, cs->column);
    const i4 colnum = ++cs->column;
    if (QZLQisLongType(column->rc_value.db_datatype)) {
        QZLQlvg_LoValueGet(thr, indicator, isvar, type, length, address, column, colnum);
        return;
    }
    ADH_HOST_VALUE host{static_cast<i2>(type), static_cast<u_i2>(length), address, indicator};
    QZgetdata(thr, column, &host, colnum, (cs->layout.rd_flags & RD_COMPRESSED) != 0 ? CGC_GET_COLUMN : 0);
}

}  // namespace

void QZcsGetio(i2* indicator, i4 isvar, i4 type, i4 length, void* address) {
    // A column with a route (never one of a long type, which no route
    // reaches) whose value lies at hand; any other goes the general road.
    if (const LQ_THREAD_BLOCK* thr = lq_thread_at_hand(); thr != nullptr && isvar != 0) {
        LQ_SESSION_BLOCK* ses = thr->thr_cursession;
        LQ_CURSOR_STATE* cs = ses->ses_curcsr;
        if (cs != nullptr && (ses->ses_qflags & QF_ERROR) == 0 && cs->column < cs->layout.rd_count) {
            const ADH_HOST_VALUE host{static_cast<i2>(type), static_cast<u_i2>(length), address, indicator};
            if (lq_fetch_fast(ses, column_at(cs, cs->column), &host)) {
                ++cs->column;
                return;
            }
        }
    }
    getio(indicator, isvar, type, length, address);
}

LQ_ROW_COLUMN* QZcs_NextColumn(LQ_THREAD_BLOCK* thr, LQ_CURSOR_STATE* cs, i4* index) {
    if (cs->column < 0 || cs->column >= cs->layout.rd_count) {
        too_many_columns(thr, cs, nullptr);
        return nullptr;
    }
    *index = cs->column;
    return column_at(cs, cs->column);
}

void QZLQcsgCursorSkipGet() {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_CURSOR_STATE* cs = thr->thr_cursession->ses_curcsr;
    if (cs == nullptr) return;
    if (cs->column >= cs->layout.rd_count) return too_many_columns(thr, cs, nullptr);
    cursor_skip(thr, cs);
}

namespace {

// QZcsERetrieve's general road.
[[gnu::noinline]] void retrieve_end() {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    LQ_CURSOR_STATE* cs = ses->ses_curcsr;
    if (cs == nullptr) return QZqry_end();
    CGC_PREFETCH_STREAM* ps = cs->stream;
    const i4 count = cs->layout.rd_count;
    if (cs->column < count && (ses->ses_err1 == 0 || ps != nullptr)) {
        if (ps != nullptr)
            csr_trace(false, "PRTCSR  - Fetch: read %d of %d columns (skip %d)\n", cs->column, count,
                      count - cs->column);
        while (cs->column < count && cursor_skip(thr, cs)) {
        }
        if (ses->ses_lang == LQ_SQL && ses->ses_sqlca != nullptr) QZsqWarn(thr, 3);
        if (ses->ses_curcsr != cs) return QZqry_end();
    }
    if (ps != nullptr && cgc != nullptr) {
        if (cgc->cgc_prefetch == ps && (ps->cps_flags & CGC_PS_READING) != 0) {
            csr_trace(true, "PRTCSR  - Fetch (end): read 1 row\n");
            ps->cps_flags &= ~CGC_PS_READING;
            ses->ses_qflags |= QF_RESPONSE_READ;
            cgc->cgc_response.gca_rowcount = 1;
            // Each row of an answer the server marked failed fails as the
            // one row of a fetch without a stream would.
            cgc->cgc_response.gca_rqstatus = ps->cps_response.gca_rqstatus & GCA_FAIL_MASK;
        } else if (ps->cps_rows > 1) {
            csr_trace(true, "PRTCSR  - Fetch (end): load rest of data\n");
            const i4 loaded = QZcga3_load_stream(cgc, ps);
            // The handler may have closed the cursor while the rest was read.
            if (ses->ses_curcsr != cs) return QZqry_end();
            if (loaded != 0) {
                char rows[16];
                char server[NAME_WIDTH + 1];
                std::snprintf(rows, sizeof rows, "%d", ps->cps_rows);
                trim_name(cs->server_id.gca_name, server);
                QZlocerr(GE_COMM, static_cast<i4>(E_LQ005D_STREAM_LOAD), 0, 2, rows, server);
                cgc->cgc_response.gca_rqstatus |= 0x1;
            } else {
                cgc->cgc_response.gca_rqstatus = ps->cps_response.gca_rqstatus & (0x4 | GCA_FAIL_MASK);
            }
            cgc->cgc_response.gca_rowcount = 1;
        } else {
            csr_trace(true, "PRTCSR  - Fetch (end): 1-row load ignored\n");
        }
        cgc->cgc_prefetch = nullptr;
    }
    QZqry_end();
    ses->ses_curcsr = nullptr;
}

}  // namespace

void QZcsERetrieve() {
    // The end of a row read whole from the stream, without the trace: the
    // response of the fetch is one row (the general road below does the
    // same with its trace line).
    if (LQ_THREAD_BLOCK* thr = lq_thread_at_hand()) {
        LQ_SESSION_BLOCK* ses = thr->thr_cursession;
        CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
        LQ_CURSOR_STATE* cs = ses->ses_curcsr;
        CGC_PREFETCH_STREAM* ps = cs != nullptr ? cs->stream : nullptr;
        if (ps != nullptr && cgc != nullptr && cs->column >= cs->layout.rd_count && cgc->cgc_prefetch == ps &&
            (ps->cps_flags & CGC_PS_READING) != 0 && (ps->cps_response.gca_rqstatus & GCA_FAIL_MASK) == 0 &&
            !printcsr()) {
            ps->cps_flags &= ~CGC_PS_READING;
            ses->ses_qflags |= QF_RESPONSE_READ;
            cgc->cgc_response.gca_rowcount = 1;
            cgc->cgc_response.gca_rqstatus = 0;
            cgc->cgc_prefetch = nullptr;
            // QZqry_end, which takes the response just set (the query
            // trace's lines may run handlers: that end keeps the long way).
            if ((ses->ses_qflags & QF_OPEN) == 0 && ses->ses_qrytrace == nullptr)
                lq_query_end<true>(thr);
            else
                QZqry_end();
            ses->ses_curcsr = nullptr;
            return;
        }
    }
    retrieve_end();
}

void QZcsReplace(const char* name, i4 id1, i4 id2) {
    LQ_SESSION_BLOCK* ses = cursor_begins();
    LQ_CURSOR_STATE* cs = QZcs_GetState(ses, name, id1, id2);
    if (cs == nullptr) {
        unknown_cursor(name, "replace cursor");
        ses->ses_qflags = QF_ERROR;
        return;
    }
    if (QZqry_start(GCA_QUERY, 0, 0, "replace cursor") != 0) return;
    ses->ses_curcsr = cs;
    put_text(ses, "replace cursor");
    put_id(ses, &cs->server_id);
}

void QZcsERplace(const char* name, i4 id1, i4 id2) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if ((ses->ses_qflags & QF_OPEN) != 0) {
        if (ses->ses_lang == LQ_SQL) {
            LQ_CURSOR_STATE* cs = QZcs_GetState(ses, name, id1, id2);
            if (cs != nullptr) {
                ses->ses_curcsr = cs;
                put_text(ses, " where current of ");
                put_id(ses, &cs->server_id);
            } else {
                unknown_cursor(name, "update");
                ses->ses_qflags |= QF_ERROR;
                put_text(ses, " where cursor closed ... ");
            }
        }
        QZcgc_end_msg(ses->ses_cgc);
    }
    QZqry_end();
    ses->ses_curcsr = nullptr;
}

void QZcsDelete(const char* table, const char* name, i4 id1, i4 id2) {
    LQ_SESSION_BLOCK* ses = cursor_begins();
    const char* stmt = stmt_name(ses, "delete cursor", "delete");
    LQ_CURSOR_STATE* cs = QZcs_GetState(ses, name, id1, id2);
    if (cs == nullptr) {
        unknown_cursor(name, stmt);
        ses->ses_qflags = QF_ERROR;
        return QZqry_end();
    }
    char text[MAX_TABLE_NAME + 1] = {};
    if (table != nullptr) {
        i4 n = static_cast<i4>(strnlen(table, MAX_TABLE_NAME));
        while (n > 0 && table[n - 1] == ' ') --n;
        std::memcpy(text, table, static_cast<size_t>(n));
    }
    const bool old_peer = ses->ses_cgc != nullptr && ses->ses_cgc->cgc_protocol <= 59;
    if (QZqry_start(old_peer ? GCA_DELETE : GCA1_DELETE, 0, 0, stmt) != 0) return;
    put_id(ses, &cs->server_id);
    if (old_peer) {
        put_counted(ses, text, static_cast<i4>(std::strlen(text)));
    } else {
        UG_COMPOUND_ID cid{};
        QZUGgci_getcid(text, &cid, true);
        put_counted(ses, cid.owner, static_cast<i4>(strnlen(cid.owner, sizeof cid.owner)));
        put_counted(ses, cid.name, static_cast<i4>(strnlen(cid.name, sizeof cid.name)));
    }
    QZcgc_end_msg(ses->ses_cgc);
    QZqry_end();
}

void QZcsClose(const char* name, i4 id1, i4 id2) {
    LQ_SESSION_BLOCK* ses = cursor_begins();
    LQ_CURSOR_STATE* cs = QZcs_GetState(ses, name, id1, id2);
    if (cs == nullptr) {
        unknown_cursor(name, "close");
        ses->ses_qflags |= QF_ERROR;
        return QZqry_end();
    }
    if (QZqry_start(GCA_CLOSE, 0, 0, "close") == 0) {
        put_id(ses, &cs->server_id);
        QZcgc_end_msg(ses->ses_cgc);
    }
    QZqry_end();
    // The response may have ended the transaction and freed every state
    // (cs among them): look the cursor up again.
    cs = ses->ses_csrlist != nullptr ? QZcs_GetState(ses, name, id1, id2) : nullptr;
    if (cs != nullptr) {
        if (cs->stream != nullptr) {
            char shown[NAME_WIDTH + 1];
            trim_name(cs->name, shown);
            csr_trace(false, "PRTCSR - Close %s: stream being freed\n", shown);
        }
        QZcs_FreeState(ses, cs);
    }
}

void QZcsRdO(i4 kind, const char* text) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    switch (kind) {
    case 0: thr->thr_readonly = 0; break;
    case 1: thr->thr_readonly = 1; break;
    case 2: {
        thr->thr_readonly = 0;
        if (text == nullptr) break;
        char clause[READONLY_TEXT_MAX + 1];
        i4 n = 0;
        for (i4 i = 0; i < READONLY_TEXT_MAX && text[i] != '\0'; ++i)
            if (text[i] != ' ') clause[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        clause[n] = '\0';
        if (n > 0) thr->thr_readonly = std::strcmp(clause, "forreadonly") == 0 ? 1 : -1;
        break;
    }
    case 3:
        if (thr->thr_readonly == -1) {
            QZlocerr(GE_BAD_ARGUMENT, static_cast<i4>(E_LQ005C_BAD_READONLY), 0, 0);
            thr->thr_cursession->ses_qflags |= QF_ERROR;
        } else if (thr->thr_readonly == 1) {
            QZwritedb(" for readonly ");
        }
        thr->thr_readonly = 0;
        break;
    default: break;
    }
}

i4 QZLQcikCursorIsKnown(const char* name, i4 id1, i4 id2) {
    return QZcs_GetState(QZLQthThread()->thr_cursession, name, id1, id2) != nullptr ? 1 : 0;
}

i4 QZLQcgdCursorGetDesc(const char* name, i4 id1, i4 id2, i4* count) {
    LQ_CURSOR_STATE* cs = QZcs_GetState(QZLQthThread()->thr_cursession, name, id1, id2);
    if (cs == nullptr) return 0;
    if (count != nullptr) *count = cs->layout.rd_count;
    return 1;
}

i4 QZLQcgnCursorGetName(const char* name, i4 id1, i4 id2, i4 column, i4* length, char** out) {
    LQ_CURSOR_STATE* cs = QZcs_GetState(QZLQthThread()->thr_cursession, name, id1, id2);
    if (length != nullptr) *length = 0;
    if (out != nullptr) *out = nullptr;
    if (cs == nullptr || (cs->layout.rd_flags & RD_NAMES) == 0 || cs->layout.rd_names == nullptr ||
        column < 0 || column >= cs->layout.rd_count)
        return 0;
    char* slot = cs->layout.rd_names + static_cast<size_t>(column) * LQ_NAME_SLOT;
    i2 n;
    std::memcpy(&n, slot, sizeof n);
    if (length != nullptr) *length = n;
    if (out != nullptr) *out = slot + 2;
    return 1;
}
