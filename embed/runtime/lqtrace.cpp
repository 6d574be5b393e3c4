// The runtime's three traces and their files (see lqtrace.h).
//
// A trace file is written as
//
//   ----------- printqry = on (session 1)----------     header on opening
//   Query text:
//     select ...
//   Query Send Time:       Mon Dec 14 10:00:00 2026
//   ----------- printqry = switched (session 2)----------  another session
//   ...
//   ----------- printqry = off (session 2)----------    on closing
//
// Nothing a trace does fails the statement it traces.
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "embed/hdr/afe.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/cgctrace.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/ug.h"

namespace {

// Start size of a session's text buffer, and also what dbg_text_add adds on top of each growth.
// The output buffer starts 512 bytes larger and gains another 512 with each growth, which leaves
// room for the heading and the line breaks QZdbg_dump puts in.
constexpr i4 TEXT_INITIAL = 2048;
constexpr i4 OUT_INITIAL = 2560;
// out_size leaves these bytes out, so QZdbg_dump can fill the buffer to out_size and still store
// its NUL one past it.
constexpr i4 OUT_SLACK = 3;   // allocated beyond the capacity
// Highest column, counted from 0, that still takes a character. After the two-blank indent a line
// holds 77 more characters, 79 in all.
constexpr i4 LINE_BREAK = 78;
constexpr const char END_DASHES[] =
    "-------------------------------------------------------------------\n";   // 67
constexpr const char QRY_DASHES[] = "------------------------------------------------\n";   // 48

using Header = void (*)(FILE* fp, const char* word, i4 session);

// What differs between the three traces, so that trace_file can serve them all: the file name used
// when the switch has none of its own, the word for each event, and the routine that prints the
// heading.
struct FileKind {
    const char* deflt;
    const char* on;
    const char* switched;
    const char* off;
    Header head;
};

void qry_head(FILE* fp, const char* word, i4 sid) {
    std::fprintf(fp, "----------- printqry = %s (session %d)----------\n", word, sid);
}
void gca_head(FILE* fp, const char* word, i4 sid) {
    TM_INSTANT now{};
    TMnow(&now);
    char when[32] = {};
    TMstr(&now, when);
    // A newline at the end of the time would push the closing bracket onto a line of its own.
    size_t n = std::strlen(when);
    if (n > 0 && when[n - 1] == '\n') when[n - 1] = '\0';
    std::fprintf(fp, "---- printgca = %s session %d (%s) ---\n\n", word, sid, when);
}
void svr_head(FILE* fp, const char* word, i4 sid) {
    std::fprintf(fp, "---------- printtrace = %s session %d -----------------------\n", word, sid);
}

constexpr FileKind QRY_FILE{"qzprtqry.log", "on", "switched", "off", qry_head};
constexpr FileKind GCA_FILE{"qzprtgca.log", "on ", "switched", "off", gca_head};
// The three words are padded to nine characters, so the session number stands in the same column
// in each heading.
constexpr FileKind SVR_FILE{"qzprttrc.log", "on ------", "switched ", "off -----", svr_head};

// Opens (1), marks a switch to `sid` (2) or closes (0) a trace file; the
// caller holds the trace's lock. False when mode 1 could not open it.
bool trace_file(LQ_TRACE_SWITCH* t, const FileKind& k, i4 sid, i4 mode) {
    if (mode == 1) {
        // Opening twice is harmless: the file stays as it is and gets no second heading.
        if (t->fp != nullptr) return true;
        const char* name = t->file != nullptr ? t->file : k.deflt;
        // The file holds query text: the user's own regular file only.
        char why[256];
        // The reopen flag, set by the close below, tells the opener that this trace has already
        // had its file open and closed.
        t->fp = FEopen_private(name, (t->flags & LQ_TRACE_REOPEN) != 0, why, sizeof why);
        if (t->fp == nullptr) {
            // Switching the trace off here keeps later lines from trying the open, and reporting
            // the same error, again. The handlers' flag is left alone, so registered routines
            // still get their text.
            t->flags &= ~LQ_TRACE_ON;
            // Shown without the trace's lock: the front end's error hook is
            // a routine of the program, which may trace, or leave.
            char shown[UG_MSG_BUFSIZE + 1];
            // Copied while the lock is still held: after the unlock nothing keeps t->file as it
            // was.
            std::snprintf(shown, sizeof shown, "%s", name);
            QZLQunlock(&t->sem);
            QZUGerr(E_LQ0007_TRACE_FILE, 0, 2, shown, why);
            // Taken again because the caller will release it. Flags and file may have changed in
            // between, so callers must read them anew after a false return.
            QZLQlock(&t->sem);
            return false;
        }
    } else if (t->fp == nullptr) {
        // With no file open, a switch mark or a close has nothing to do and counts as success, so
        // turning a trace off twice is fine.
        return true;
    }
    if (mode == 0) {
        // Out of the switch before its last line and its close: a fork
        // child (which takes no trace lock) finds the file whole or none,
        // never one this thread is freeing.
        FILE* fp = t->fp;
        t->fp = nullptr;
        t->session = 0;
        t->flags |= LQ_TRACE_REOPEN;
        k.head(fp, k.off, sid);
        std::fclose(fp);
        return true;
    }
    // Only modes 1 and 2 get here. The session stored below is what trace_ready compares with to
    // decide on the next switch line.
    k.head(t->fp, mode == 1 ? k.on : k.switched, sid);
    std::fflush(t->fp);
    t->session = sid;
    return true;
}

// Ready to write a line for session `sid`: the file open, a switch line
// when another session wrote last. False when it cannot be opened.
bool trace_ready(LQ_TRACE_SWITCH* t, const FileKind& k, i4 sid) {
    // For example, session 1 opens the file and gets "on", then session 2 writes and gets
    // "switched"; further lines of session 2 get no heading until another session writes.
    if (t->fp == nullptr) return trace_file(t, k, sid, 1);
    if (t->session != sid) trace_file(t, k, sid, 2);
    return true;
}

// The callers use the result without a test, so the thread must have a current session whenever a
// trace entry point that calls this runs.
LQ_SESSION_BLOCK* current() { return QZLQthThread()->thr_cursession; }

// A lock that cannot be had does not stop the statement; `held` remembers the outcome so that
// unlock releases only what was taken.
void lock(LQ_TRACE_SWITCH* t, bool* held) { *held = QZLQlock(&t->sem) == OK; }
void unlock(LQ_TRACE_SWITCH* t, bool held) {
    if (held) QZLQunlock(&t->sem);
}

// ---- query trace -----------------------------------------------------------

bool qry_active() { return (QZglbcb->qry_trace.flags & (LQ_TRACE_ON | LQ_TRACE_HDL)) != 0; }
// Saving keeps the text for QZdbg_getquery and needs the same hook as the trace, so the hook may
// go only when this is off too.
bool savequery_on() { return (QZglbcb->switches_a & SWA_SAVEQUERY) != 0; }

LQ_QUERY_TRACE_BUFFER* qbuf(LQ_SESSION_BLOCK* ses) {
    return static_cast<LQ_QUERY_TRACE_BUFFER*>(ses->ses_qrytrace);
}

// 0 when the session has its buffer (made now if needed), 1 when it could
// not be made; only the current session gets one.
i4 dbg_buf_get(LQ_SESSION_BLOCK* ses) {
    if (ses->ses_qrytrace != nullptr) return 0;
    if ((ses->ses_flags & SF_CURRENT) == 0) return 1;
    auto* b = static_cast<LQ_QUERY_TRACE_BUFFER*>(QZMEreqmem(0, sizeof(LQ_QUERY_TRACE_BUFFER), 1, nullptr));
    if (b == nullptr) return 1;
    b->text = static_cast<char*>(QZMEreqmem(0, TEXT_INITIAL, 0, nullptr));
    b->outbuf = static_cast<char*>(QZMEreqmem(0, OUT_INITIAL + OUT_SLACK, 0, nullptr));
    // All or nothing: the session gets the block only once both buffers exist, so a failed attempt
    // leaves it unchanged and a later call can try again.
    if (b->text == nullptr || b->outbuf == nullptr) {
        if (b->text) MEfree(b->text);
        if (b->outbuf) MEfree(b->outbuf);
        MEfree(b);
        return 1;
    }
    b->text_size = TEXT_INITIAL;
    b->out_size = OUT_INITIAL;
    // `pos` is where the next byte goes. The text in use is pos - text bytes, carries no NUL, and
    // never exceeds text_size.
    b->pos = b->text;
    ses->ses_qrytrace = b;
    return 0;
}

// Makes the block ready for the next query without giving up its memory. A zero send time also
// tells QZdbg_response that there is nothing to report; the statement name and line are kept.
void dbg_end(LQ_SESSION_BLOCK* ses) {
    if (LQ_QUERY_TRACE_BUFFER* b = qbuf(ses)) {
        b->pos = b->text;
        b->send_time = {};
        b->resp_printed = 0;
        b->end_printed = 0;
    }
}

void dbg_file(LQ_SESSION_BLOCK* ses, i4 mode) {
    trace_file(&QZglbcb->qry_trace, QRY_FILE, ses->ses_id, mode);
}

// Hooks QZdbg_gca into the session's connection so that it sees each query go out. With no
// connection yet only the buffer is made; with no buffer the hook is cleared and queries run
// untraced.
void install(LQ_SESSION_BLOCK* ses) {
    if (ses->ses_cgc == nullptr) {
        dbg_buf_get(ses);
        return;
    }
    ses->ses_cgc->cgc_qry_trace = dbg_buf_get(ses) == 0 ? QZdbg_gca : nullptr;
}
// Takes off the hook only. The buffer stays, ready for the next install.
void uninstall(LQ_SESSION_BLOCK* ses) {
    if (ses->ses_cgc != nullptr) ses->ses_cgc->cgc_qry_trace = nullptr;
}

// switches_a is guarded by exit_sem, not by the trace's lock. QZdbg_toggle calls this with the
// trace's lock held, so the order is trace lock first, then exit_sem; taking them the other way
// round elsewhere could deadlock.
void errorqry_off() {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (QZLQlock(&g->exit_sem) != OK) return;
    g->switches_a &= ~SWA_ERRORQRY;
    QZLQunlock(&g->exit_sem);
}

// Appends `n` bytes; both buffers grow together, or the piece is cut to the
// room left (whole characters only).
void dbg_text_add(LQ_SESSION_BLOCK* ses, const char* piece, i4 n) {
    LQ_QUERY_TRACE_BUFFER* b = qbuf(ses);
    if (b == nullptr || piece == nullptr || n <= 0) return;
    i4 used = static_cast<i4>(b->pos - b->text);
    if (n > b->text_size - used) {
        // Summed in 8 bytes so that a huge piece cannot overflow, then refused from 0x40000000 up.
        // With a size of 2048, 2000 bytes used and a piece of 100, the text buffer becomes 2048 +
        // 100 + 2048 = 4196 and out_size 2560 + 100 + 2560 = 5220.
        const i8 tsize = static_cast<i8>(b->text_size) + n + TEXT_INITIAL;
        const i8 osize = static_cast<i8>(b->out_size) + n + OUT_INITIAL + OUT_SLACK;
        char* t = tsize < 0x40000000 ? static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(tsize), 0, nullptr)) : nullptr;
        char* o = t && osize < 0x40000000
                      ? static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(osize), 0, nullptr))
                      : nullptr;
        if (t != nullptr && o != nullptr) {
            // Only the text is carried over. The output buffer holds nothing worth keeping, as
            // QZdbg_dump builds it afresh each time.
            std::memcpy(t, b->text, static_cast<size_t>(used));
            MEfree(b->text);
            MEfree(b->outbuf);
            b->text = t;
            b->text_size = static_cast<i4>(tsize);
            b->outbuf = o;
            b->out_size = static_cast<i4>(osize - OUT_SLACK);
            // `pos` pointed into the block just freed, so it has to be set anew from the offset.
            b->pos = t + used;
        } else {
            // `o` is asked for only after `t` succeeded, so `t` is the only one that can be left
            // over here. The old buffers stay in use.
            if (t) MEfree(t);
            i4 room = b->text_size - used;
            i4 cut = 0;
            // Steps over whole characters while they fit. With 5 bytes of room and two-byte
            // characters it stops at 4, since half a character would garble the text. The result
            // may be 0, and then nothing is added.
            while (cut < room) {
                i4 len = CMcharlen(piece + cut);
                if (len > room - cut || len > n - cut) break;
                cut += len;
            }
            n = cut;
        }
    }
    std::memcpy(b->pos, piece, static_cast<size_t>(n));
    b->pos += n;
}

void add_str(LQ_SESSION_BLOCK* ses, const char* s) { dbg_text_add(ses, s, static_cast<i4>(std::strlen(s))); }

bool long_type(i4 t) {
    return t == 16 || t == 22 || t == 25 || t == 28 || (t >= 56 && t <= 59) || (t >= 61 && t <= 63) ||
           t == 65;
}
bool date_type(i4 t) {
    return t == 3 || t == 4 || (t >= 6 && t <= 9) || t == 18 || t == 19 || t == 33 || t == 34;
}

// The display text of a number (money, decimal, integer, float); false
// when the value cannot be shown.
bool number_text(i4 type, const char* p, i4 len, i2 prec, char* out, size_t size) {
    switch (type) {
    case DB_INT_TYPE:
        if (len == 1) return std::snprintf(out, size, "%d", static_cast<i1>(*p)), true;
        if (len == 2) { i2 v; std::memcpy(&v, p, 2); std::snprintf(out, size, "%d", v); return true; }
        if (len == 4) { i4 v; std::memcpy(&v, p, 4); std::snprintf(out, size, "%d", v); return true; }
        if (len == 8) {
            i8 v;
            std::memcpy(&v, p, 8);
            std::snprintf(out, size, "%lld", static_cast<long long>(v));
            return true;
        }
        return false;
    case DB_FLT_TYPE:
        if (len == 4) { float v; std::memcpy(&v, p, 4); std::snprintf(out, size, "%g", static_cast<double>(v)); return true; }
        if (len == 8) { double v; std::memcpy(&v, p, 8); std::snprintf(out, size, "%.15g", v); return true; }
        return false;
    case DB_MNY_TYPE:
        if (len == 8) { double v; std::memcpy(&v, p, 8); std::snprintf(out, size, "%.2f", v); return true; }
        return false;
    case DB_DEC_TYPE: {
        // Precision is in the high byte and scale in the low one: 2562 is 10 * 256 + 2, so
        // precision 10 and scale 2. Packed two digits to a byte with a sign, that must be 10 / 2 +
        // 1 = 6 bytes long.
        i4 pr = (prec >> 8) & 0xff, sc = prec & 0xff;
        i4 shown = 0;
        char text[128];
        if (pr < 1 || pr > 39 || sc > pr || len != pr / 2 + 1) return false;
        if (CVpka(p, pr, sc, '.', 60, sc, 0, text, &shown) != OK) return false;
        // The converted number may be padded on the left; the blanks are dropped so that it reads
        // like one typed into the query.
        const char* t = text;
        while (*t == ' ') ++t;
        std::snprintf(out, size, "%s", t);
        return true;
    }
    default: return false;
    }
}

// Adds a value as it might be written in the query, with a blank after it in most cases. A missing
// descriptor, missing data or a negative length adds nothing; a value that cannot be shown adds "?
// ", so the reader sees that something stood there.
void add_value(LQ_SESSION_BLOCK* ses, DB_VALUE_DESC* v) {
    if (v == nullptr || v->db_data == nullptr || v->db_length < 0) return;
    // A negative type code marks a nullable value, whose last byte holds the null flag. With type
    // -30 and length 5 the code is 30; if the low bit of the fifth byte is set the value is NULL,
    // otherwise the first 4 bytes are the data.
    const bool nullable = v->db_datatype < 0;
    const i4 type = nullable ? -v->db_datatype : v->db_datatype;
    const char* p = static_cast<const char*>(v->db_data);
    // The two query languages quote strings differently, and the trace follows the session's own.
    const char* quote = ses->ses_lang == LQ_SQL ? "'" : "\"";
    // Pieces of the query itself go in as they are, without quotes or a blank.
    if (type == DB_QTXT_TYPE) return dbg_text_add(ses, p, v->db_length);
    // Tested before the null flag, so a null value of such a type gets this note as well.
    if (long_type(type)) return add_str(ses, "<value not traced>");
    if (nullable && v->db_length > 0 && (p[v->db_length - 1] & 0x1) != 0) return add_str(ses, "NULL");
    const i4 len = nullable && v->db_length > 0 ? v->db_length - 1 : v->db_length;
    switch (type) {
    case 20: case 23: case 32:
        add_str(ses, quote);
        dbg_text_add(ses, p, len);
        add_str(ses, quote);
        return add_str(ses, " ");
    case 21: case 24: case 37: case 41: {
        if (len < 2) break;
        u_i2 count;
        std::memcpy(&count, p, 2);
        // The first two bytes give the length of the text, held to what is really there: with len
        // 12, a count of 5 copies 5 bytes and a count of 40 copies 10.
        i4 n = count < len - 2 ? count : len - 2;
        add_str(ses, quote);
        dbg_text_add(ses, p + 2, n);
        add_str(ses, quote);
        return add_str(ses, " ");
    }
    case 5: case 10: case 30: case 31: {
        char text[160];
        if (!number_text(type, p, len, v->db_prec, text, sizeof text)) break;
        add_str(ses, text);
        return add_str(ses, " ");
    }
    default:
        if (date_type(type) && ses->ses_adfcb != nullptr) {
            // Room for a two-byte count and 56 bytes of text, the form in which the conversion
            // returns the date. If it fails, the value ends up as "? " below.
            char shown[2 + 56] = {};
            DB_VALUE_DESC in = *v;
            DB_VALUE_DESC out{shown, sizeof shown, DB_LTXT_TYPE, 0, -1};
            if (afe_dpvalue(ses->ses_adfcb, &in, &out) == OK) {
                u_i2 count;
                std::memcpy(&count, shown, 2);
                add_str(ses, quote);
                dbg_text_add(ses, shown + 2, count < 56 ? count : 56);
                add_str(ses, quote);
                return add_str(ses, " ");
            }
        }
        break;
    }
    add_str(ses, "? ");
}

// Under t's lock, which the routines are called without (QZLQcthCallTraceHdlrs).
void handlers_str(LQ_TRACE_SWITCH* t, bool held, const char* a, const char* b = "", const char* c = "") {
    char text[256];
    std::snprintf(text, sizeof text, "%s%s%s", a, b, c);
    QZLQcthCallTraceHdlrs(t, held, text, 0);
}

}  // namespace

// Frees the two buffers but leaves the block attached to the session. The nulled pointers make a
// second call harmless, and the hook, the dump and QZdbg_getquery test `text` before they use it.
void QZdbg_free(LQ_SESSION_BLOCK* ses) {
    if (LQ_QUERY_TRACE_BUFFER* b = qbuf(ses)) {
        if (b->text) MEfree(b->text);
        if (b->outbuf) MEfree(b->outbuf);
        b->text = b->outbuf = b->pos = nullptr;
        b->text_size = b->out_size = 0;
    }
}

// The hook that install sets. A query arrives as code 1 (start, perhaps with a first piece), any
// number of codes 2 (further pieces and values) and code 3 (sent). The result is 0 in each case,
// so tracing cannot stop the query.
i4 QZdbg_gca(i4 code, DB_VALUE_DESC* value) {
    LQ_SESSION_BLOCK* ses = current();
    if (qbuf(ses) == nullptr || qbuf(ses)->text == nullptr) return 0;
    switch (code) {
    case 1:
        dbg_end(ses);
        if (value != nullptr) add_value(ses, value);
        break;
    case 2: add_value(ses, value); break;
    case 3:
        if (qry_active()) {
            // Stamped before the dump, which prints it. While no trace is active the time stays
            // zero and the text is simply kept.
            TMnow(&qbuf(ses)->send_time);
            QZdbg_dump(ses);
        }
        break;
    default: break;
    }
    return 0;
}

// Changes the query trace's switch and brings this session's hook into line with it. Switching on
// opens no file: the first line written does that through trace_ready, so a trace that sees no
// query leaves no file.
void QZdbg_toggle(LQ_SESSION_BLOCK* ses, i4 code) {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    LQ_TRACE_SWITCH* t = &g->qry_trace;
    bool held;
    lock(t, &held);
    switch (code) {
    case LQ_TRC_OFF:
        t->flags &= ~LQ_TRACE_ON;
        dbg_file(ses, 0);
        // The hook has three users: the file, the routines and the saved query text. It goes only
        // when none of them is left.
        if (!savequery_on() && (t->flags & LQ_TRACE_HDL) == 0) uninstall(ses);
        break;
    case LQ_TRC_ON:
        t->flags |= LQ_TRACE_ON;
        errorqry_off();
        install(ses);
        break;
    case LQ_TRC_CURRENT:
        // Aligns a session with the switches as they now stand, for they may have changed while it
        // was not current.
        if ((t->flags & (LQ_TRACE_ON | LQ_TRACE_HDL)) == 0 && !savequery_on()) {
            if ((g->switches_a & SWA_ERRORQRY) != 0 && dbg_buf_get(ses) == 0) {
                // Forgets the statement an earlier query was tied to, so that a later error
                // message does not name the wrong one.
                qbuf(ses)->name[0] = '\0';
                qbuf(ses)->line = 0;
            }
            uninstall(ses);
        } else {
            install(ses);
        }
        break;
    case LQ_TRC_END:
        // Closes the file but leaves the flags, so a query traced later opens it again.
        dbg_end(ses);
        dbg_file(ses, 0);
        break;
    case LQ_TRC_HDL_ADD:
        // The count is tested again because the handler table was changed under an earlier hold of
        // the lock; another thread may have removed the routine since.
        if (t->hdl_count > 0) {
            t->flags |= LQ_TRACE_HDL;
            errorqry_off();
            install(ses);
        }
        break;
    case LQ_TRC_HDL_DEL:
        // While other routines remain registered nothing changes. Only the last one to go clears
        // the flag and perhaps the hook.
        if (t->hdl_count == 0) {
            const bool was_on = (t->flags & LQ_TRACE_ON) != 0;
            t->flags &= ~LQ_TRACE_HDL;
            if (!savequery_on() && !was_on) uninstall(ses);
        }
        break;
    default: break;
    }
    unlock(t, held);
}

void QZdbg_save(LQ_SESSION_BLOCK* ses, bool on) {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (QZLQlock(&g->exit_sem) == OK) {
        if (on) {
            g->switches_a |= SWA_SAVEQUERY;
            // Both switches want the text kept, but saving takes over: QZdbg_info returns at once
            // while it is on.
            g->switches_a &= ~SWA_ERRORQRY;
        } else {
            g->switches_a &= ~SWA_SAVEQUERY;
        }
        QZLQunlock(&g->exit_sem);
    }
    // Only the given session is hooked or unhooked here; others follow the switch when they get
    // LQ_TRC_CURRENT.
    if (on)
        install(ses);
    else if (!qry_active())
        uninstall(ses);
}

// Remembers which statement the next query belongs to, for the heading QZdbg_dump writes when a
// query is shown with an error. Not needed while the text is saved or traced anyway.
void QZdbg_info(LQ_SESSION_BLOCK* ses, const char* name, i4 line) {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (savequery_on() || qry_active()) return;
    if (QZLQlock(&g->exit_sem) == OK) {
        g->switches_a |= SWA_ERRORQRY;
        QZLQunlock(&g->exit_sem);
    }
    if (dbg_buf_get(ses) != 0) {
        uninstall(ses);
        return;
    }
    install(ses);
    LQ_QUERY_TRACE_BUFFER* b = qbuf(ses);
    // Trailing blanks are dropped first, then the name is cut to the field. A null or blank name
    // becomes empty, which makes QZdbg_dump choose the message without a statement name.
    size_t n = name != nullptr ? std::strlen(name) : 0;
    while (n > 0 && name[n - 1] == ' ') --n;
    if (n > sizeof b->name - 1) n = sizeof b->name - 1;
    if (n > 0) std::memcpy(b->name, name, n);
    b->name[n] = '\0';
    b->line = line;
}

// Reports the times of the query last dumped. Called first with `end` false it gives response time
// and response CPU, and a later call with `end` true gives the end CPU and the dashes. If only the
// end call comes, it gives response time, end CPU and dashes.
void QZdbg_response(LQ_SESSION_BLOCK* ses, bool end) {
    LQ_QUERY_TRACE_BUFFER* b = qbuf(ses);
    // Only a query whose text was printed gets its times.
    if (b == nullptr || b->end_printed || !qry_active() || b->send_time.TM_secs == 0) return;
    LQ_TRACE_SWITCH* t = &QZglbcb->qry_trace;
    bool held;
    lock(t, &held);
    // trace_ready may release the lock for a while and may switch the trace off, so the answer is
    // taken once, before the lines are built.
    const bool to_file = (t->flags & LQ_TRACE_ON) != 0 && trace_ready(t, QRY_FILE, ses->ses_id);
    // The trace routines come after the file: they run without the lock,
    // and may end the session, the trace or its file.
    struct Line {
        const char* head;
        char value[32];
    } lines[4];
    // The lines are collected first so that file and routines get the same text. One call fills at
    // most two entries.
    i4 count = 0;
    auto line = [&](const char* head, const char* value) {
        lines[count].head = head;
        std::snprintf(lines[count].value, sizeof lines[count].value, "%s", value);
        ++count;
    };
    char cpu[16];
    if (!b->resp_printed) {
        TMnow(&b->resp_time);
        char when[32] = {};
        TMstr(&b->resp_time, when);
        when[std::strcspn(when, "\n")] = '\0';
        std::snprintf(cpu, sizeof cpu, "%d", TMcpu());
        line("Query Response Time:   ", when);
        if (!end) line("Response CPU Time:     ", cpu);
        // Set before any routine runs. From the printing on, `b` is not touched again, since a
        // routine may have ended the session that owns it.
        b->resp_printed = 1;
    }
    if (end) {
        std::snprintf(cpu, sizeof cpu, "%d", TMcpu());
        line("Qry End CPU Time:      ", cpu);
        b->end_printed = 1;
    }
    if (to_file) {
        for (i4 i = 0; i < count; ++i) std::fprintf(t->fp, "%s%s\n", lines[i].head, lines[i].value);
        if (end) std::fputs(QRY_DASHES, t->fp);
        std::fflush(t->fp);
    }
    if ((t->flags & LQ_TRACE_HDL) != 0) {
        for (i4 i = 0; i < count; ++i) handlers_str(t, held, lines[i].head, lines[i].value, "\n");
        if (end) handlers_str(t, held, QRY_DASHES);
    }
    unlock(t, held);
}

void QZdbg_dump(LQ_SESSION_BLOCK* ses) {
    LQ_QUERY_TRACE_BUFFER* b = qbuf(ses);
    if (b == nullptr || b->text == nullptr || b->pos == b->text) return;
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    // With a trace active the text goes to file and routines; otherwise, with the error switch on,
    // it goes out as a message naming the statement.
    const bool errorqry = !qry_active() && (g->switches_a & SWA_ERRORQRY) != 0;
    char head[256] = {};
    if (!errorqry) {
        std::strcpy(head, "Query text:");
    } else {
        char line[16];
        std::snprintf(line, sizeof line, "%d", b->line);
        ER_MSG_PARAM parms[2] = {{-1, b->name}, {-1, line}};
        // No name gives the plain message, a name with a line above 0 the one with both, and a
        // name without a line the one with the name only.
        const STATUS id = b->name[0] == '\0' ? E_LQ0202_QUERY
                          : b->line > 0      ? E_LQ0200_QUERY_STMT_LINE
                                             : E_LQ0201_QUERY_STMT;
        i4 len = 0;
        CL_SYSCALL_ERROR code{};
        if (ERslookup(id, nullptr, ER_TEXTONLY, nullptr, head, sizeof head - 1, -1, &len, &code, 2,
                      parms) != OK)
            std::strcpy(head, "Query text:");
    }
    // The formatted text: head, newline, two blanks, then the query broken
    // before column 79 with two-blank indents.
    char* o = b->outbuf;
    const i4 cap = b->out_size;
    i4 used = 0;
    auto put = [&](const char* s, i4 n) {
        // Cutting here means the formatted text can come out shorter but never run past out_size.
        if (n > cap - used) n = cap - used;
        std::memcpy(o + used, s, static_cast<size_t>(n));
        used += n;
    };
    // The message may have several lines; only the first is used as the heading.
    head[std::strcspn(head, "\n")] = '\0';
    put(head, static_cast<i4>(std::strlen(head)));
    put("\n  ", 3);
    i4 col = 2;
    const char* p = b->text;
    const char* end = b->pos;
    while (p < end && used < cap) {
        if (col > LINE_BREAK) {
            put("\n  ", 3);
            col = 2;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\0') {
            // A NUL would end the string for fputs and for the routines, and hide the rest of the
            // query.
            put("?", 1);
            ++p, ++col;
        } else if (c == '\n') {
            put("\n", 1);
            ++p;
            // The query's own line breaks are kept. Such a line starts at column 0 without the
            // indent and so has two more columns before it is broken.
            col = 0;
        } else if (c < 0x20 || c == 0x7f) {
            put(".", 1);
            ++p, ++col;
        } else {
            i4 len = CMcharlen(p);
            // A character cut off by the end of the text is copied as one byte, so nothing beyond
            // `pos` is read.
            if (len > end - p) len = 1;
            if (len > cap - used) break;
            put(p, len);
            p += len;
            ++col;
        }
    }
    // When the buffer is full the newline replaces its last byte. With a cap of 2560 the newline
    // goes to 2559 and the NUL to 2560, within the slack.
    o[used < cap ? used++ : cap - 1] = '\n';
    o[used] = '\0';
    if (errorqry) {
        QZmsgutil(o);
        return;
    }
    LQ_TRACE_SWITCH* t = &g->qry_trace;
    bool held;
    lock(t, &held);
    char when[32] = {};
    // Made into text before the routines are called, because `b` may be gone after the first of
    // them.
    TMstr(&b->send_time, when);
    when[std::strcspn(when, "\n")] = '\0';
    if ((t->flags & LQ_TRACE_ON) != 0 && trace_ready(t, QRY_FILE, ses->ses_id)) {
        std::fputs(o, t->fp);
        std::fprintf(t->fp, "Query Send Time:       %s\n", when);
        std::fflush(t->fp);
    }
    // Last: the routines may end the session, and with it `o`.
    if (t->flags & LQ_TRACE_HDL) {
        QZLQcthCallTraceHdlrs(t, held, o, 0);
        handlers_str(t, held, "Query Send Time:       ", when, "\n");
    }
    unlock(t, held);
}

// Gives the caller the kept text in place, with control characters replaced for good. Unlike in
// QZdbg_dump, newlines become dots too, so the result is a single line. Returns 1 when there is no
// text.
i4 QZdbg_getquery(LQ_SESSION_BLOCK* ses, DB_VALUE_DESC* out) {
    LQ_QUERY_TRACE_BUFFER* b = qbuf(ses);
    if (b == nullptr || b->text == nullptr || b->pos == b->text || out == nullptr) return 1;
    for (char* p = b->text; p < b->pos; ++p) {
        if (*p == '\0') *p = '?';
        else if (static_cast<unsigned char>(*p) < 0x20) *p = '.';
    }
    // The text ends at the write position (room for the NUL).
    if (b->pos == b->text + b->text_size) --b->pos;
    *b->pos = '\0';
    // This points into the session's own buffer and is no copy: the next query overwrites it, and
    // a growth or QZdbg_free releases it. The length leaves out the NUL, so a full buffer of 2048
    // gives 2047.
    out->db_data = b->text;
    out->db_length = static_cast<i4>(b->pos - b->text);
    out->db_datatype = DB_CHR_TYPE;
    out->db_prec = 0;
    return 0;
}

// ---- GCA trace ---------------------------------------------------------------

namespace {
void gca_on(LQ_SESSION_BLOCK* ses) {
    // A session without a connection is passed over; a later call with LQ_TRC_CURRENT sets its
    // tracer once it has one.
    if (ses->ses_cgc) QZcgct1_set_trace(ses->ses_cgc, 80, &QZglbcb->gca_trace.sem, QZLQgwtGcaWriteTrace);
}
void gca_off(LQ_SESSION_BLOCK* ses) {
    if (ses->ses_cgc) QZcgct1_set_trace(ses->ses_cgc, 0, nullptr, nullptr);
}
}  // namespace

void QZLQgtfGcaTraceFile(LQ_SESSION_BLOCK* ses, i4 mode) {
    LQ_TRACE_SWITCH* t = &QZglbcb->gca_trace;
    // A failed open has already switched the trace off. Without routines nobody wants the output,
    // so the session's tracer is stopped as well.
    if (!trace_file(t, GCA_FILE, ses->ses_id, mode) && (t->flags & LQ_TRACE_HDL) == 0) gca_off(ses);
}

// Same scheme as QZdbg_toggle, but the tracer is set and unset per connection, and only the file
// and the routines count as users.
void QZLQgstGcaSetTrace(LQ_SESSION_BLOCK* ses, i4 code) {
    LQ_TRACE_SWITCH* t = &QZglbcb->gca_trace;
    bool held;
    lock(t, &held);
    switch (code) {
    case LQ_TRC_OFF:
        t->flags &= ~LQ_TRACE_ON;
        trace_file(t, GCA_FILE, ses->ses_id, 0);
        if ((t->flags & LQ_TRACE_HDL) == 0) gca_off(ses);
        break;
    case LQ_TRC_ON:
        t->flags |= LQ_TRACE_ON;
        gca_on(ses);
        break;
    case LQ_TRC_CURRENT:
        if (t->flags & (LQ_TRACE_ON | LQ_TRACE_HDL)) gca_on(ses);
        else gca_off(ses);
        break;
    case LQ_TRC_END: trace_file(t, GCA_FILE, ses->ses_id, 0); break;
    case LQ_TRC_HDL_ADD:
        if (t->hdl_count > 0) {
            t->flags |= LQ_TRACE_HDL;
            gca_on(ses);
        }
        break;
    case LQ_TRC_HDL_DEL:
        if (t->hdl_count == 0) {
            t->flags &= ~LQ_TRACE_HDL;
            if ((t->flags & LQ_TRACE_ON) == 0) gca_off(ses);
        }
        break;
    default: break;
    }
    unlock(t, held);
}

// The tracer's output routine; runs under the GCA trace's lock, which the
// tracer holds while it prints a buffer.
void QZLQgwtGcaWriteTrace(i4 flush, i4 length, const char* text) {
    LQ_TRACE_SWITCH* t = &QZglbcb->gca_trace;
    if (text == nullptr) return;
    if ((t->flags & LQ_TRACE_ON) != 0) {
        LQ_SESSION_BLOCK* ses = current();
        // Opens the file on the first buffer printed. When that fails the file is switched off,
        // and the tracer is stopped unless routines still want its output.
        if (trace_ready(t, GCA_FILE, ses->ses_id)) {
            // A positive length counts the bytes and the text needs no NUL; with 0 the text must
            // end in one.
            if (length > 0)
                std::fwrite(text, 1, static_cast<size_t>(length), t->fp);
            else
                std::fputs(text, t->fp);
            if (flush == 1) std::fflush(t->fp);
        } else if ((t->flags & LQ_TRACE_HDL) == 0) {
            gca_off(ses);
        }
    }
    // `held` is true because the tracer holds the lock here; it is released around each routine
    // and taken back before returning to the tracer.
    if (t->flags & LQ_TRACE_HDL) QZLQcthCallTraceHdlrs(t, true, const_cast<char*>(text), length);
}

// ---- server trace ------------------------------------------------------------

void QZLQstfSvrTraceFile(LQ_SESSION_BLOCK* ses, i4 mode) {
    trace_file(&QZglbcb->svr_trace, SVR_FILE, ses->ses_id, mode);
}

// The server trace has no hook in the session, so its codes only change flags and close the file.
void QZLQsstSvrSetTrace(LQ_SESSION_BLOCK* ses, i4 code) {
    LQ_TRACE_SWITCH* t = &QZglbcb->svr_trace;
    bool held;
    lock(t, &held);
    switch (code) {
    case LQ_TRC_OFF:
        t->flags &= ~LQ_TRACE_ON;
        trace_file(t, SVR_FILE, ses->ses_id, 0);
        break;
    case LQ_TRC_ON: t->flags |= LQ_TRACE_ON; break;
    case LQ_TRC_END: trace_file(t, SVR_FILE, ses->ses_id, 0); break;
    case LQ_TRC_HDL_ADD:
        if (t->hdl_count > 0) t->flags |= LQ_TRACE_HDL;
        break;
    case LQ_TRC_HDL_DEL:
        // Once the last routine is gone, output goes back to stdout, or it would vanish
        // altogether.
        if (t->hdl_count == 0) t->flags &= ~(LQ_TRACE_HDL | LQ_TRACE_NOSTDOUT);
        break;
    default: break;
    }
    unlock(t, held);
}

// Sends server text to one of file, stdout or nowhere, and then to the routines as well. The
// caller must hold the server trace's lock, as the calls below release it and take it back. With
// `end` set, `text` is ignored and a line of dashes is written.
void QZLQstpSvrTracePrint(bool end, DB_VALUE_DESC* text) {
    LQ_TRACE_SWITCH* t = &QZglbcb->svr_trace;
    const char* p = nullptr;
    i4 n = 0;
    if (!end) {
        if (text == nullptr || text->db_data == nullptr || text->db_length <= 0) return;
        p = static_cast<const char*>(text->db_data);
        n = text->db_length;
    }
    FILE* fp = stdout;
    if (t->flags & LQ_TRACE_ON) {
        // If the file cannot be opened this text is written nowhere but to the routines. The trace
        // is then off, so the next text goes to stdout unless that is suppressed.
        fp = trace_ready(t, SVR_FILE, current()->ses_id) ? t->fp : nullptr;
    } else if (t->flags & LQ_TRACE_NOSTDOUT) {
        fp = nullptr;
    }
    if (fp != nullptr) {
        if (end)
            std::fputs(END_DASHES, fp);
        else
            std::fwrite(p, 1, static_cast<size_t>(n), fp);
        std::fflush(fp);
    }
    // Last, the routines (without the lock; they may end the session whose
    // buffer `p` is in): whole characters only, a character cut by the
    // buffer's end is left out. The copy is the thread's, so nothing is
    // left allocated should a routine leave by an exception.
    if ((t->flags & LQ_TRACE_HDL) == 0 || !QZLQtrCallable()) return;
    if (end) {
        QZLQcthCallTraceHdlrs(t, true, const_cast<char*>(END_DASHES), 0);
        return;
    }
    static thread_local std::string copy;
    i4 k = 0;
    while (k < n) {
        i4 len = CMcharlen(p + k);
        if (len > n - k) break;
        k += len;
    }
    // The server's text has no NUL at its end; the string adds one, which is why the routines can
    // be given length 0.
    copy.assign(p, static_cast<size_t>(k));
    QZLQcthCallTraceHdlrs(t, true, copy.data(), 0);
}

// ---- handlers ----------------------------------------------------------------

i4 QZLQathAdminTraceHdlr(LQ_TRACE_SWITCH* control, LQ_TRACE_ROUTINE routine, void* closure,
                         bool reg) {
    // Changes the table only. Setting the flag and the hooks is left to the callers, which follow
    // up with LQ_TRC_HDL_ADD or LQ_TRC_HDL_DEL. Returns 1 for a null routine, a failed lock, a
    // full table or a pair not found.
    if (routine == nullptr) return 1;
    if (QZLQlock(&control->sem) != OK) return 1;
    i4 rc = 1;
    if (reg) {
        // Takes the first free slot of three. The same routine and closure may be entered twice;
        // it is then called twice and has to be removed twice.
        for (LQ_TRACE_HANDLER& h : control->hdl) {
            if (h.routine == nullptr) {
                h = {routine, closure};
                ++control->hdl_count;
                rc = 0;
                break;
            }
        }
    } else {
        for (i4 i = 0; i < 3; ++i) {
            LQ_TRACE_HANDLER& h = control->hdl[i];
            // Both must match, since one routine may be registered with different closures.
            // Removing A from A, B, C leaves B, C and an empty slot.
            if (h.routine == routine && h.closure == closure) {
                // Keep the used slots first: calls stop at the first empty one.
                for (i4 j = i; j < 2; ++j) control->hdl[j] = control->hdl[j + 1];
                control->hdl[2] = {};
                --control->hdl_count;
                rc = 0;
                break;
            }
        }
    }
    QZLQunlock(&control->sem);
    return rc;
}

// False inside a trace routine on this thread. It lets a caller skip preparing text that would not
// be delivered.
bool QZLQtrCallable() { return QZLQthThread()->thr_tracing == 0; }

// The routines run without t's lock (a routine's own statements trace
// too, and may connect or switch sessions, which takes it), on the slots
// as they were when the text was made; not from inside a trace routine of
// this thread, whose own statements are traced to the files only. An
// exception or a jump out of a routine leaves the lock free.
void QZLQcthCallTraceHdlrs(LQ_TRACE_SWITCH* t, bool held, char* text, i4 length) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    if (thr->thr_tracing != 0) return;
    LQ_TRACE_HANDLER slots[3];
    // Copied while the lock is held, because the table may change as soon as the first routine
    // runs without it.
    std::memcpy(slots, t->hdl, sizeof slots);
    for (i4 i = 0; i < 3 && slots[i].routine != nullptr; ++i) {
        // Released and taken back around each routine, so the caller finds the lock as it left it.
        // With `held` false the lock is not touched at all.
        if (held) QZLQunlock(&t->sem);
        QZLQroutine(thr, LQ_RC_APART, [&] {
            thr->thr_tracing = 1;
            slots[i].routine(slots[i].closure, text, length);
        });
        if (held) QZLQlock(&t->sem);
    }
}

i4 QZLQqthQryTraceHdlr(LQ_TRACE_ROUTINE routine, void* closure, bool reg) {
    // The table comes first and the switch second: QZdbg_toggle reads hdl_count to see whether the
    // flag has to change.
    if (QZLQathAdminTraceHdlr(&QZglbcb->qry_trace, routine, closure, reg) != 0) return 1;
    QZdbg_toggle(current(), reg ? LQ_TRC_HDL_ADD : LQ_TRC_HDL_DEL);
    return 0;
}

i4 QZLQgthGcaTraceHdlr(LQ_TRACE_ROUTINE routine, void* closure, bool reg) {
    if (QZLQathAdminTraceHdlr(&QZglbcb->gca_trace, routine, closure, reg) != 0) return 1;
    QZLQgstGcaSetTrace(current(), reg ? LQ_TRC_HDL_ADD : LQ_TRC_HDL_DEL);
    return 0;
}

i4 QZLQsthSvrTraceHdlr(LQ_TRACE_ROUTINE routine, void* closure, bool reg, bool no_stdout) {
    LQ_TRACE_SWITCH* t = &QZglbcb->svr_trace;
    if (QZLQathAdminTraceHdlr(t, routine, closure, reg) != 0) return 1;
    // One routine asking for this silences stdout for the whole server trace, and it stays so
    // until the last routine is removed.
    if (reg && no_stdout) t->flags |= LQ_TRACE_NOSTDOUT;
    QZLQsstSvrSetTrace(current(), reg ? LQ_TRC_HDL_ADD : LQ_TRC_HDL_DEL);
    return 0;
}

// Passes one event of a session to all three traces. Each takes and releases its own lock in turn,
// so no two trace locks are held together. Without a session or the global block there is nothing
// to do.
void QZLQtrSessionTraces(LQ_SESSION_BLOCK* ses, i4 code) {
    if (ses == nullptr || QZglbcb == nullptr) return;
    QZdbg_toggle(ses, code);
    QZLQgstGcaSetTrace(ses, code);
    QZLQsstSvrSetTrace(ses, code);
}
