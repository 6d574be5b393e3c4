// Database events: reading a GCA_EVENT into the session's queue, the
// "get dbevent" statement, the display and the freeing of events.
//
// GCA_EV_DATA as read here (all peer input, each length checked first):
//   3 x { i32 n, n bytes }     event name, owner, database (256 kept)
//   GCA_DATA_VALUE             time: datatype 3, exactly 12 bytes
//   i32 count                  0, or 1 value: datatype 21, u16 count, text
// Anything else drops the event (37000 / 0x9700c6); nothing is ever
// written past a field of the node.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cl/hdr/me.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lqlo.h"

namespace {

constexpr i4 EV_NAME_KEPT = LQ_EVNAME_SIZE - 1;
constexpr i4 EV_DATE_TYPE = 3;
constexpr i4 EV_DATE_SIZE = 12;
constexpr i4 EV_TEXT_TYPE = 21;
constexpr i4 EV_DATE_TEXT = 25;

// Reads n bytes of the event into dst (null: skip). 1 read, 0 short, -1
// an error message came instead (reported already).
i4 ev_read(CGC_ASSOC_BLOCK* cgc, void* dst, i4 n) {
    if (n == 0) return 1;
    DB_VALUE_DESC v{dst, n, DB_INT_TYPE, 0, -1};
    const i4 got = QZcgc_get_value(cgc, GCA_EVENT, 0, &v);
    return got == n ? 1 : (got == -1 ? -1 : 0);
}

// One counted name: at most 256 bytes kept, NUL-ended, the rest dropped.
i4 ev_name(CGC_ASSOC_BLOCK* cgc, char* out) {
    i4 n = 0;
    i4 r = ev_read(cgc, &n, 4);
    if (r != 1) return r;
    if (n < 0) return 0;
    const i4 kept = n < EV_NAME_KEPT ? n : EV_NAME_KEPT;
    r = ev_read(cgc, out, kept);
    if (r != 1) return r;
    out[kept] = '\0';
    return ev_read(cgc, nullptr, n - kept);
}

// The event's fields into node; 1 read, 0 bad, -1 reported already.
i4 ev_fields(CGC_ASSOC_BLOCK* cgc, LQ_EVENT_NODE* node) {
    for (char* name : {node->ev_name, node->ev_owner, node->ev_db}) {
        const i4 r = ev_name(cgc, name);
        if (r != 1) return r;
    }
    GCA_DATA_VALUE head{};
    i4 r = ev_read(cgc, &head, GCA_DV_HEAD);
    if (r != 1) return r;
    // A time value of another length is refused: the node has 12 bytes.
    if (head.gca_type != EV_DATE_TYPE || head.gca_l_value != EV_DATE_SIZE) return 0;
    r = ev_read(cgc, node->ev_date, EV_DATE_SIZE);
    if (r != 1) return r;
    i4 count = 0;
    r = ev_read(cgc, &count, 4);
    if (r != 1) return r;
    if (count == 0) return 1;
    if (count != 1) return 0;
    r = ev_read(cgc, &head, GCA_DV_HEAD);
    if (r != 1) return r;
    if (head.gca_type != EV_TEXT_TYPE || head.gca_l_value < 2) return 0;
    u_i2 len = 0;
    r = ev_read(cgc, &len, 2);
    if (r != 1) return r;
    if (len > head.gca_l_value - 2) return 0;
    node->ev_text = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(len) + 1, 0, nullptr));
    if (node->ev_text == nullptr) return 0;
    r = ev_read(cgc, node->ev_text, len);
    if (r != 1) return r;
    node->ev_text[len] = '\0';
    return ev_read(cgc, nullptr, head.gca_l_value - 2 - len);
}

void ev_free_node(LQ_EVENT_NODE* node) {
    if (node->ev_text != nullptr) MEfree(node->ev_text);
    MEfree(node);
}

// Drops what is left of the event message.
void ev_drain(CGC_ASSOC_BLOCK* cgc) {
    while (cgc->cgc_recv_type == GCA_EVENT && (cgc->cgc_msg_flags & (CGC_M_END_DATA | CGC_M_COMPLETE)) == 0 &&
           (cgc->cgc_assoc_flags & CGC_A_FAILED) == 0)
        QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
    if (cgc->cgc_recv_type == GCA_EVENT) cgc->cgc_data_offset = cgc->cgc_data_length;
}

}  // namespace

void QZLQeaEvAdd(LQ_THREAD_BLOCK* thr) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr) return;
    if ((ses->ses_flags & SF_DISCONNECTING) != 0 || (ses->ses_qflags & QF_ENDING) != 0) {
        ev_drain(cgc);
        return;
    }
    auto* node = static_cast<LQ_EVENT_NODE*>(QZMEreqmem(0, sizeof(LQ_EVENT_NODE), 1, nullptr));
    if (node == nullptr) {
        QZlocerr(GE_NO_MEMORY, E_LQ00C5_EVENT_MEMORY, 0, 0);
        ev_drain(cgc);
        return;
    }
    cgc->cgc_msg_flags |= CGC_M_NO_EVENTS;
    const i4 r = ev_fields(cgc, node);
    if (r != 1) {
        if (r == 0) QZlocerr(GE_COMM, E_LQ00C6_EVENT_READ, 0, 0);
        ev_drain(cgc);
        cgc->cgc_msg_flags &= ~CGC_M_NO_EVENTS;
        ev_free_node(node);
        return;
    }
    if ((ses->ses_evflags & EVF_DISPLAY) != 0) QZLQedEvDisplay(ses, node);
    // Queued behind the last, in constant time: one reply may carry many.
    if (ses->ses_evqueue == nullptr)
        ses->ses_evqueue = node;
    else
        static_cast<LQ_EVENT_NODE*>(ses->ses_evtail)->ev_next = node;
    ses->ses_evtail = node;
    cgc->cgc_msg_flags &= ~CGC_M_NO_EVENTS;
    QZsqEvSetCode(ses);
}

void QZLQedEvDisplay(LQ_SESSION_BLOCK* ses, const LQ_EVENT_NODE* node) {
    char date[EV_DATE_TEXT + 1] = {};
    DB_VALUE_DESC value{const_cast<char*>(node->ev_date), EV_DATE_SIZE, EV_DATE_TYPE, 0, -1};
    ADH_HOST_VALUE host{DB_CHR_TYPE, EV_DATE_TEXT, date, nullptr};
    // The date's text form comes from the function library; while that is
    // missing the line stays empty.
    if (ses->ses_adfcb == nullptr || adh_dbcvtev(ses->ses_adfcb, &value, &host) != 0) date[0] = '\0';
    date[EV_DATE_TEXT] = '\0';
    // The server's text reaches the terminal with its control characters
    // shown, as a prompt's does (4 bytes at most for one). Event texts can
    // be long; the display shows at most 70 bytes of one.
    constexpr i4 shown_room = 4 * LQ_EVNAME_SIZE;
    char name[shown_room], owner[shown_room], db[shown_room], when[shown_room], text[shown_room];
    const auto show = [](const char* s, size_t most, char* out) {
        const size_t n = std::strlen(s);
        QZLQprShow(s, static_cast<i4>(n < most ? n : most), out, shown_room);
    };
    show(node->ev_name, LQ_EVNAME_SIZE, name);
    show(node->ev_owner, LQ_EVNAME_SIZE, owner);
    show(node->ev_db, LQ_EVNAME_SIZE, db);
    show(date, EV_DATE_TEXT, when);
    char line[5 * shown_room + 160];
    if (node->ev_text != nullptr) {
        show(node->ev_text, 70, text);
        std::snprintf(line, sizeof line,
                      "\nEVENT NAME: %s\nOWNER:      %s\nDATABASE:   %s\nDATE:       %s\nTEXT:       %s\n", name,
                      owner, db, when, text);
    } else {
        std::snprintf(line, sizeof line, "\nEVENT NAME: %s\nOWNER:      %s\nDATABASE:   %s\nDATE:       %s\n",
                      name, owner, db, when);
    }
    QZmsgutil(line);
}

void QZLQefEvFree(LQ_SESSION_BLOCK* ses) {
    auto* head = static_cast<LQ_EVENT_NODE*>(ses->ses_evqueue);
    if (head == nullptr || (ses->ses_evflags & EVF_LOOKING) == 0) return;
    ses->ses_evqueue = head->ev_next;
    if (ses->ses_evqueue == nullptr) ses->ses_evtail = nullptr;
    ev_free_node(head);
    ses->ses_evflags &= ~EVF_LOOKING;
}

void QZLQevFreeAll(LQ_SESSION_BLOCK* ses) {
    auto* node = static_cast<LQ_EVENT_NODE*>(ses->ses_evqueue);
    while (node != nullptr) {
        LQ_EVENT_NODE* next = node->ev_next;
        ev_free_node(node);
        node = next;
    }
    ses->ses_evqueue = nullptr;
    ses->ses_evtail = nullptr;
    ses->ses_evflags &= ~EVF_LOOKING;
}

void QZLQesEvStat(i4 mode, i4 wait) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    QZLQefEvFree(ses);
    const i4 saved_lang = ses->ses_lang;
    if (mode == 0) {
        // No message is sent: the statement only looks at the queue.
        if (QZqry_start(GCA_EVENT, 0, 0, "get dbevent") != 0) {
            // The refused statement ends here, its error on record; the
            // next one starts afresh.
            QZqry_end();
            ses->ses_lang = LQ_QUEL;
            return;
        }
    } else {
        ses->ses_lang = LQ_SQL;
    }
    if (ses->ses_evqueue == nullptr) {
        if ((ses->ses_flags & SF_RETRIEVE) != 0 || (ses->ses_qflags & QF_OPEN) != 0) {
            if (wait != 0) {
                QZlocerr(GE_SEQUENCE, E_LQ00C7_EVENT_WAIT, 0, 0);
                ses->ses_evflags |= EVF_WAIT_FAILED;
            }
        } else {
            ses->ses_rowcount = -1;
            if (QZcgc_event_read(ses->ses_cgc, wait) != 0) ses->ses_evflags |= EVF_WAIT_FAILED;
        }
    }
    if ((ses->ses_evflags & EVF_WAIT_FAILED) != 0)
        ses->ses_evflags &= ~EVF_WAIT_FAILED;
    else if (ses->ses_evqueue != nullptr)
        ses->ses_evflags |= EVF_LOOKING;
    if (mode == 0) {
        QZsqEvSetCode(ses);
        ses->ses_lang = LQ_QUEL;
    } else {
        ses->ses_lang = saved_lang;
    }
}
