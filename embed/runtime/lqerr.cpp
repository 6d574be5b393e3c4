// Error reporting of the statement runtime: errors the runtime raises
// itself (QZlocerr), errors and messages from the server (QZsdberr,
// QZdbermsg), the saved error text, the application error handler, and the
// fill of the SQLCA at the end of a statement (QZsqEnd).
//
// A session keeps a pair of numbers per error: in an SQL statement without
// "dbmserror" the generic number comes first (sqlcode = -generic,
// sqlerrd[0] = local); with "dbmserror", and in QUEL, the local one does.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/me.h"
#include "cl/hdr/si.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/ug.h"
#include "embed/runtime/lqend.h"

namespace {

constexpr i4 LQ_DISPLAY_SIZE = 6001;
constexpr i4 LQ_SERVER_DISPLAY = 3016;

void lq_store_pair(LQ_SESSION_BLOCK* ses, i4 generic, i4 local, i4 flags) {
    if (local == 0) local = generic;
    bool local_first = ses->ses_lang != LQ_SQL || (ses->ses_errflags & EF_DBMSERROR) != 0;
    ses->ses_err1 = local_first ? local : generic;
    ses->ses_err2 = local_first ? generic : local;
    ses->ses_errflags_given = flags;
}

// Runs the application's error handler (not from inside itself) unless the
// statement is an SQL statement with an SQLCA. false: the handler asked for
// silence, or disconnected the statement's session (whose statement then
// failed with the reason). `refusal`: the error is a statement's refusal
// on a busy session (E_LQ00F0), which the handler is not given: a handler
// whose statement was refused would be called for the refusal again,
// without end. Every other error goes to it.
bool lq_run_handler(LQ_SESSION_BLOCK* ses, bool refusal) {
    if (refusal || lq_is_sql(ses) || (ses->ses_errflags & EF_HANDLER_RUNNING) != 0) return true;
    LQ_ERROR_HANDLER handler = QZglbcb->error_handler;
    if (handler == nullptr) return true;
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    i4 number = ses->ses_err1;
    const i4 result = QZLQroutine(thr, LQ_RC_APART, [&] {
        ses->ses_errflags |= EF_HANDLER_RUNNING;
        return handler(&number);
    });
    if ((ses->ses_flags & SF_DROPPED) != 0) return false;
    return result != 0;
}

// A server's text is laid out for display only when it carries a message
// name (a word starting "E_", "S_" or "W_" among its first 50 bytes): the
// layout takes a short text without one for a bare time stamp and cuts a
// longer one at its first '_'. Any other text is shown as it came.
bool lq_has_name(const char* text) {
    for (i4 i = 0; i + 1 < 50 && text[i] != '\0'; ++i) {
        bool starts = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t';
        if (starts && (text[i] == 'E' || text[i] == 'S' || text[i] == 'W') && text[i + 1] == '_')
            return true;
    }
    return false;
}

void lq_show_server_text(const char* text, bool with_time) {
    QZmain();
    if (lq_has_name(text)) {
        QZUGeppErrorPrettyPrint(stdout, text, with_time);
    } else {
        SIfprintf(stdout, "%s\n", text);
        std::fflush(stdout);
    }
}

bool lq_should_print(const LQ_SESSION_BLOCK* ses) {
    return !lq_is_sql(ses) || (ses->ses_errflags & EF_SQLPRINT) != 0;
}

// Keeps text[0..len) in a buffer of the session that grows as needed.
void lq_keep_text(char** buf, i4* size, const char* text, i4 len) {
    if (len + 1 > *size) {
        if (*buf != nullptr) MEfree(*buf);
        *buf = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(len) + 1, 0, nullptr));
        *size = *buf != nullptr ? len + 1 : 0;
    }
    if (*buf == nullptr) return;
    std::memcpy(*buf, text, static_cast<size_t>(len));
    (*buf)[len] = '\0';
}

void lq_vlocerr(i4 generic, i4 local, i4 flags, i4 count, va_list ap) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    // The end of a statement the program left is not reported.
    if ((ses->ses_flags & SF_LEFT) != 0) return;
    void* params[5] = {};
    if (count > 5) count = 5;
    if (count < 0) count = 0;
    for (i4 i = 0; i < count; ++i) params[i] = const_cast<char*>(va_arg(ap, const char*));

    STATUS number = static_cast<STATUS>(local != 0 ? local : generic);
    char message[UG_MSG_BUFSIZE + 1];
    char state[6] = {};
    QZUGvsber(state, message, UG_MSG_BUFSIZE, number, count, params);
    QZLQdaSIsetItem(thr, 1, state);

    static thread_local char display[LQ_DISPLAY_SIZE + UG_LAYOUT_BUFSIZE];
    QZUGfemFormatErrorMessage(display, LQ_DISPLAY_SIZE, message, false);
    if (ses->ses_clerrtext != nullptr && ses->ses_clerrtext[0] != '\0') {
        char more[UG_LAYOUT_BUFSIZE];
        QZUGfemFormatErrorMessage(more, sizeof more, ses->ses_clerrtext, false);
        size_t used = std::strlen(display);
        const char* sep = used > 0 && display[used - 1] == '\n' ? "" : "\n";
        std::snprintf(display + used, sizeof display - used, "%s%s", sep, more);
    }
    // This error is the last one recorded: not only a warning, unless the
    // caller marks it so afterwards (a conversion overflow does), so a
    // warning of an earlier row does not let a retrieve loop run on.
    ses->ses_qflags &= ~QF_WARNING;
    lq_store_pair(ses, generic, local, flags);
    QZer_save(ses, display);
    if (!lq_run_handler(ses, number == E_LQ00F0_SESSION_BUSY)) return;
    if (lq_should_print(ses)) {
        if (ses->ses_clerrtext != nullptr && ses->ses_clerrtext[0] != '\0') {
            QZmain();
            QZUGeppErrorPrettyPrint(stdout, ses->ses_clerrtext, false);
        }
        QZmain();
        QZUGeppErrorPrettyPrint(stdout, message, false);
    }
    if ((QZglbcb->switches_a & SWA_ERRORQRY) != 0) QZdbg_dump(ses);
}

}  // namespace

// An error raised by the runtime: generic and local number, flags, and up
// to five NUL-ended texts for the message's parameters.
void QZlocerr(i4 generic, i4 local, i4 flags, i4 count, ...) {
    va_list ap;
    va_start(ap, count);
    lq_vlocerr(generic, local, flags, count, ap);
    va_end(ap);
}

void QZfakeerr(i4 kind, i4 generic, i4 local, i4 flags, i4 count, ...) {
    if (kind == 2) QZsqInit(nullptr);
    va_list ap;
    va_start(ap, count);
    lq_vlocerr(generic, local, flags, count, ap);
    va_end(ap);
    QZqry_end();
}

// One error element sent by the server. Only the first error of a
// statement counts; severity bit 0x10 means the text is laid out already.
void QZsdberr(LQ_THREAD_BLOCK* thr, const char* sqlstate, i4 generic, i4 local, i4 severity,
              i4 length, const char* text, i4 flag) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if ((ses->ses_flags & SF_LEFT) != 0) return;
    if (ses->ses_lang == LQ_SQL && sqlstate != nullptr) QZLQdaSIsetItem(thr, 1, sqlstate);
    if ((ses->ses_qflags & QF_ERROR) != 0) return;
    if (generic == 0 && local == 0) return;
    if (std::abs(generic) == GE_WARNING || generic == 0)
        ses->ses_qflags |= QF_WARNING;
    else
        ses->ses_qflags &= ~QF_WARNING;
    lq_store_pair(ses, generic, local, severity & ~0x10);

    if (text == nullptr) length = 0;
    if (length < 0) length = 0;
    static thread_local char shown[LQ_SERVER_DISPLAY + 3000];
    char raw[UG_MSG_BUFSIZE + 1];
    bool preformatted = (severity & 0x10) != 0;
    if (preformatted) {
        i4 n = length < 2999 ? length : 2999;
        std::memcpy(shown, text, static_cast<size_t>(n));
        shown[n] = '\n';
        shown[n + 1] = '\0';
    } else {
        i4 n = length < UG_MSG_BUFSIZE ? length : UG_MSG_BUFSIZE;
        if (n > 0) std::memcpy(raw, text, static_cast<size_t>(n));
        raw[n] = '\0';
        if (lq_has_name(raw))
            QZUGfemFormatErrorMessage(shown, LQ_SERVER_DISPLAY, raw, flag != 0);
        else
            std::snprintf(shown, sizeof shown, "%s\n", raw);
    }
    QZer_save(ses, shown);
    if (!lq_run_handler(ses, false)) return;
    if (lq_should_print(ses)) {
        if (preformatted) {
            QZmsgutil(shown);
        } else {
            lq_show_server_text(raw, flag != 0);
        }
    }
    if ((QZglbcb->switches_a & SWA_ERRORQRY) != 0) QZdbg_dump(ses);
}

void QZdberr(LQ_THREAD_BLOCK* thr, i4 generic, i4 local, i4 severity, i4 length, const char* text,
             i4 flag) {
    QZsdberr(thr, "5000K", generic, local, severity, length, text, flag);
}

// A DBMS message (a user message of the server): kept, put into the SQLCA
// as sqlcode 700, shown unless the program fetches it itself.
void QZdbermsg(LQ_THREAD_BLOCK* thr, i4 number, i4 length, const char* text) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if ((ses->ses_flags & SF_LEFT) != 0) return;
    ses->ses_dbmsg_num = number;
    if (text == nullptr || length < 0) length = 0;
    lq_keep_text(&ses->ses_dbmsg, &ses->ses_dbmsg_size, text != nullptr ? text : "", length);
    if (lq_is_sql(ses)) QZsqSaveErr(ses, 0, number, number, ses->ses_dbmsg);
    if (lq_should_print(ses)) QZdbmsg_disp(ses);
}

void QZdbmsg_disp(LQ_SESSION_BLOCK* ses) {
    char text[UG_MSG_BUFSIZE + 2];
    char state[6] = {};
    i4 number = ses->ses_dbmsg_num;
    void* params[2] = {&number, ses->ses_dbmsg};
    bool has_text = ses->ses_dbmsg != nullptr && ses->ses_dbmsg[0] != '\0';
    QZUGvsber(state, text, UG_MSG_BUFSIZE, has_text ? E_LQ0301_DBMS_MESSAGE : E_LQ0303_DBMS_MESSAGE_NUM,
              has_text ? 2 : 1, params);
    std::strcat(text, "\n");
    QZmsgutil(text);
}

// Keeps `text` as the text of the statement's first error (for QZsqStop and
// sqlprint); an SQL statement also gets it into its SQLCA.
void QZer_save(LQ_SESSION_BLOCK* ses, const char* text) {
    if (lq_is_sql(ses) && QZsqSaveErr(ses, 1, ses->ses_err1, ses->ses_err2, text) == 0) return;
    ses->ses_errtext_num = ses->ses_err1;
    i4 len = static_cast<i4>(std::strlen(text));
    lq_keep_text(&ses->ses_errtext, &ses->ses_errtext_size, text, len);
}

void QZmsgutil(const char* text) {
    QZmain();
    SIfprintf(stdout, "%s", text);
    std::fflush(stdout);
}

namespace {
// Prints the saved text when it belongs to the SQLCA's (negative) sqlcode.
void lq_print_saved(LQ_SESSION_BLOCK* ses, const SQLCA* ca) {
    if (ca == nullptr || ca->sqlcode >= 0) return;
    if (std::abs(ca->sqlcode) != std::abs(ses->ses_errtext_num)) return;
    if (ses->ses_errtext == nullptr || ses->ses_errtext[0] == '\0') return;
    QZmsgutil(ses->ses_errtext);
    size_t len = std::strlen(ses->ses_errtext);
    if (ses->ses_errtext[len - 1] != '\n') QZmsgutil("\n");
}
}  // namespace

void QZsqAbort(LQ_SESSION_BLOCK* ses) { lq_print_saved(ses, ses->ses_sqlca); }

void QZsqPrint(SQLCA* ca) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if (ca == nullptr) return;
    if (ca->sqlcode < 0) {
        if (ses->ses_errtext != nullptr && ses->ses_errtext[0] != '\0') {
            QZmsgutil(ses->ses_errtext);
            size_t len = std::strlen(ses->ses_errtext);
            if (ses->ses_errtext[len - 1] != '\n') QZmsgutil("\n");
        }
    } else if (ca->sqlcode == 700) {
        QZdbmsg_disp(ses);
    }
}

void QZsqEvSetCode(LQ_SESSION_BLOCK* ses) { lq_event_code(ses); }

// End of a statement: row count, no-row state, warnings and the response
// words into the SQLCA.
void QZsqEnd(LQ_THREAD_BLOCK* thr) { lq_sq_end<false>(thr); }

// The default error handler: keep the number (print the error).
i4 QZret_err(i4* number) { return *number; }
i4 QZno_err() { return 0; }

i4 QZLQfrserror(i4 number) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    LQ_ERROR_HANDLER handler = QZglbcb->error_handler;
    if (handler == nullptr || (ses->ses_errflags & EF_HANDLER_RUNNING) != 0) return number;
    i4 copy = number;
    const i4 result = QZLQroutine(QZLQthThread(), LQ_RC_APART, [&] {
        ses->ses_errflags |= EF_HANDLER_RUNNING;
        return handler(&copy);
    });
    return result == 0 ? 0 : copy;
}

i4 QZtest_err() { return QZLQthThread()->thr_cursession->ses_err1; }
