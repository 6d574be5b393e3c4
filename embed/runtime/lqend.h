// The start and end of a statement (QZqry_start, QZqry_end, QZsqEnd), in
// line where a cursor's row read from its pre-fetch stream starts and ends:
// such a statement sends nothing, and its response (one row, no status
// bits) is already in the association, so the end's tests of the response
// are left out there (`OneRow`). Every other statement takes the same
// code through QZqry_start, QZqry_end and QZsqEnd.
#pragma once

#include <cstring>

#include "cl/hdr/me.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"

inline bool lq_is_sql(const LQ_SESSION_BLOCK* ses) { return ses->ses_sqlca != nullptr && ses->ses_lang == LQ_SQL; }

// QZqry_start's first step: the session's error state of the last
// statement is cleared.
[[gnu::always_inline]] inline void lq_query_clear(LQ_SESSION_BLOCK* ses) {
    ses->ses_err1 = 0;
    ses->ses_err2 = 0;
    ses->ses_dbmsg_num = 0;
    if (ses->ses_errtext != nullptr) ses->ses_errtext[0] = '\0';
    if (ses->ses_clerrtext != nullptr) ses->ses_clerrtext[0] = '\0';
    if (ses->ses_dbmsg != nullptr) ses->ses_dbmsg[0] = '\0';
    ses->ses_lkflags = 0;
}

// QZqry_start(0, ...) of `ses`, the thread's current session, when it is
// connected and not inside a retrieve loop: the statement starts without a
// message; true. False, with nothing done, when QZqry_start would refuse it.
[[gnu::always_inline]] inline bool lq_start_plain(LQ_SESSION_BLOCK* ses) {
    if ((ses->ses_flags & (SF_CONNECTED | SF_RETRIEVE)) != SF_CONNECTED || ses->ses_pins > 0) return false;
    lq_query_clear(ses);
    ses->ses_rqstatus = 0;
    return true;
}

// A response that marks the statement failed (status 0x8) after no error
// message: the failure becomes the statement's error (37000 / 0x97004b).
void lq_failed_unexplained(LQ_SESSION_BLOCK* ses);

// Takes the row count, status and stamps of the association's last
// response, with the transaction rule; `full` also applies the logical key
// and the server's drops.
template <bool OneRow>
[[gnu::always_inline]] inline void lq_take_response(LQ_SESSION_BLOCK* ses, bool full) {
    const CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr) return;
    // The query trace keeps its times in the session's trace buffer.
    if (ses->ses_qrytrace != nullptr) QZdbg_response(ses, false);
    const GCA_RE_DATA& re = cgc->cgc_response;
    const i4 status = OneRow ? 0 : re.gca_rqstatus;
    ses->ses_rowcount = OneRow ? 1 : re.gca_rowcount;
    ses->ses_rqstatus = status;
    ses->ses_rhistamp = re.gca_rhistamp;
    ses->ses_rlostamp = re.gca_rlostamp;
    if (full) {
        ses->ses_lkflags = 0;
        if (cgc->cgc_protocol >= 40 && (status & 0x300) != 0) {
            std::memcpy(ses->ses_logkey, re.gca_logkey, sizeof ses->ses_logkey);
            if ((status & 0x100) != 0) ses->ses_lkflags |= 0x1;
            if ((status & 0x200) != 0) ses->ses_lkflags |= 0x2;
        }
        if ((status & GCA_FAIL_MASK) != 0) ses->ses_flags |= SF_FAILED;
    }
    if (ses->ses_rowcount == -99) {
        ses->ses_rowcount = -1;
    } else if ((status & 0x80) != 0) {
        // The server ended the transaction: its cursors are gone.
        if ((ses->ses_flags & SF_XACT) != 0) QZcsAllFree(ses);
        ses->ses_flags &= ~SF_XACT;
    } else {
        ses->ses_flags |= SF_XACT;
    }
    if (full && (status & 0x400) != 0 && ses->ses_data != nullptr) {
        MEfree(ses->ses_data);
        ses->ses_data = nullptr;
    }
}

// 710 says an event waits to be taken. The first queued event, once the
// program is looking at it (EVF_LOOKING), waits no longer: only a second
// one counts. A 710 that no waiting event backs (an event that arrived
// during "get dbevent" and was then handed over) goes back to what the
// statement had: 700 after a DBMS message, else 0.
[[gnu::always_inline]] inline void lq_event_code(LQ_SESSION_BLOCK* ses) {
    if (!lq_is_sql(ses)) return;
    const auto* head = static_cast<const LQ_EVENT_NODE*>(ses->ses_evqueue);
    const bool waiting = head != nullptr && ((ses->ses_evflags & EVF_LOOKING) == 0 || head->ev_next != nullptr);
    const i4 code = ses->ses_sqlca->sqlcode;
    if (waiting && (code == 0 || code == 700))
        QZsqSetSqlCode(ses, 710);
    else if (!waiting && code == 710)
        QZsqSetSqlCode(ses, ses->ses_dbmsg_num != 0 ? 700 : 0);
}

// QZsqEnd: row count, no-row state, warnings and the response words into
// the SQLCA. `OneRow`: the session's row count is 1 and its status 0.
template <bool OneRow>
[[gnu::always_inline]] inline void lq_sq_end(LQ_THREAD_BLOCK* thr) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    SQLCA* ca = lq_is_sql(ses) ? ses->ses_sqlca : nullptr;
    const i4 rows = OneRow ? 1 : ses->ses_rowcount;
    const i4 status = OneRow ? 0 : ses->ses_rqstatus;
    if ((ses->ses_retstate & 0x1) == 0) {
        if (ca != nullptr && rows >= 0) ca->sqlerrd[2] = rows;
        if (rows == 0) {
            QZLQdaSIsetItem(thr, 1, "02000");
            if (ca != nullptr && ca->sqlcode >= 0) QZsqSetSqlCode(ses, 100);
        } else if (rows > 0 && (status & 0x10) != 0) {
            QZLQdaSIsetItem(thr, 1, "02000");
        }
    }
    if ((status & 0x4) != 0) QZsqWarn(thr, 2);
    if ((status & 0x2) != 0) QZsqWarn(thr, 4);
    if ((status & 0x40) != 0) QZsqWarn(thr, 5);
    if (ca != nullptr) {
        if (ca->sqlwarn.sqlwarn6 == 'T') {
            if ((status & 0x80) != 0 && ca->sqlcode < 0)
                QZsqWarn(thr, 6);
            else
                ca->sqlwarn.sqlwarn6 = ' ';
        }
        if (ses->ses_cgc != nullptr) {
            const GCA_RE_DATA& re = ses->ses_cgc->cgc_response;
            ca->sqlerrd[1] = re.gca_errd1;
            ca->sqlerrd[3] = re.gca_cost;
            ca->sqlerrd[4] = re.gca_errd4;
            ca->sqlerrd[5] = re.gca_errd5;
        }
        lq_event_code(ses);
    }
}

// QZqry_end: reads to the response when a query is open, fills the SQLCA,
// and sets the statement language back to QUEL. `OneRow`: no query is
// open, the response was read (QF_RESPONSE_READ) and the association's
// says one row and no status bits.
template <bool OneRow>
[[gnu::always_inline]] inline void lq_query_end(LQ_THREAD_BLOCK* thr) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if ((ses->ses_rqstatus & GCA_FAIL_MASK) != 0)
        ses->ses_flags |= SF_FAILED;
    else
        ses->ses_flags &= ~SF_FAILED;
    if (!OneRow && (ses->ses_qflags & QF_OPEN) != 0 && (ses->ses_flags & SF_CONNECTED) != 0) {
        while (QZcgc_read_results(ses->ses_cgc, true, GCA_RESPONSE) != 0) {
        }
        lq_failed_unexplained(ses);
        lq_take_response<false>(ses, true);
    } else if (OneRow || (ses->ses_qflags & QF_RESPONSE_READ) != 0) {
        if (!OneRow) lq_failed_unexplained(ses);
        lq_take_response<OneRow>(ses, false);
    } else if ((ses->ses_qflags & QF_ERROR) != 0 ||
               ((ses->ses_qflags & QF_OPEN) != 0 && (ses->ses_flags & SF_RETRIEVE) == 0)) {
        // Refused, or its session lost before any answer (as the statement
        // began, or as it was sent): the last reply's rows are not its own.
        // A retrieve keeps the rows it fetched.
        if ((ses->ses_retstate & 0x1) == 0) ses->ses_rowcount = -1;
        ses->ses_rqstatus = 1;
    }
    if (ses->ses_qrytrace != nullptr) QZdbg_response(ses, true);
    if constexpr (OneRow)
        lq_sq_end<true>(thr);
    else
        QZsqEnd(thr);
    ses->ses_qflags = 0;
    ses->ses_lang = LQ_QUEL;
    ses->ses_flags &= ~SF_HANDLER_COLS;
    if ((ses->ses_flags & SF_DROPPED) != 0) [[unlikely]]
        QZLQdeDroppedEnded(thr, ses);
}
