// Client message layer: receiving, reading and server errors.
//
// One receive buffer holds one piece of one message (the facility's
// 24-byte header, then the data area). The reader hands bytes of the
// wanted message type to the caller, receiving the next buffer whenever
// the current one is used up; messages the server sends on its own are
// recognised on receipt and raised as handler events.
//
// GCA_ER_DATA as read here:
//   0 i32 element count (1..10 read; above 10 only the first)
//   per element: 24-byte head {id_error, id_server, server_type,
//   severity, local_error, l_error_parm}, then l_error_parm values, each a
//   12-byte head {type, precision, length} and `length` bytes of text
//   (at most 1500).
//
// A compressed varying value in GCA_TUPLES (result modifier 0x10):
//   u16 n, then n bytes (2n for nvarchar), then the null byte when
//   nullable; its 2-byte count may straddle two buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/tm.h"
#include "embed/client/cgcint.h"
#include "embed/hdr/cgctrace.h"

namespace {

constexpr i4 ERR_TEXT_MAX = 1500;

bool attention(const CGC_ASSOC_BLOCK* cgc) { return cgc->cgc_message_type == GCA_ATTENTION; }

void raise_trace(CGC_ASSOC_BLOCK* cgc, i4 marker, bool with_text) {
    CGC_EVENT_INFO info{};
    info.cgc_generic = marker;
    if (with_text) {
        info.cgc_count = 1;
        info.cgc_length = static_cast<i2>(cgc->cgc_data_length);
        info.cgc_values[0] = cgc->cgc_data_area;
    }
    cgc_raise(cgc, CGC_HDL_TRACE, &info);
}

// Copy response bytes into `dest` (`size` bytes), after the `*copied`
// already taken by this call.
void copy_response(CGC_ASSOC_BLOCK* cgc, void* dest, i4 size, i4* copied) {
    i4 avail = cgc->cgc_data_length - cgc->cgc_data_offset;
    i4 room = size - *copied;
    i4 n = avail < room ? avail : room;
    if (n <= 0) return;
    std::memcpy(static_cast<char*>(dest) + *copied, cgc->cgc_data_area + cgc->cgc_data_offset,
                static_cast<size_t>(n));
    *copied += n;
    cgc->cgc_data_offset += n;
}

bool is_single_message_type(i4 type) {
    return type == GCA_TDESCR || type == GCA_C_INTO || type == GCA_C_FROM || type == GCA1_C_INTO ||
           type == GCA1_C_FROM || type == GCA_EVENT;
}

// Report a malformed error message; local, so the statement fails: the
// server's error was lost with it.
void report_bad_error(CGC_ASSOC_BLOCK* cgc, i4 type, i4 value) {
    char scratch[32];
    char num[16];
    CVla(value, num);
    QZcc1_util_error(cgc, true, E_LC0026_BAD_ERROR_DATA, 2, QZcc2_util_type_name(type, scratch), num);
}

// Report a malformed error message and skip what is left of it.
void bad_error_data(CGC_ASSOC_BLOCK* cgc, i4 value) {
    report_bad_error(cgc, cgc->cgc_recv_type, value);
    const i4 type = cgc->cgc_recv_type;
    cgc->cgc_msg_flags |= CGC_M_READ_ERROR;
    cgc->cgc_data_offset = cgc->cgc_data_length;
    while (!(cgc->cgc_msg_flags & (CGC_M_END_DATA | CGC_M_COMPLETE))) {
        QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
        if (cgc->cgc_recv_type != type) break;
        cgc->cgc_data_offset = cgc->cgc_data_length;
    }
    cgc->cgc_msg_flags &= ~CGC_M_READ_ERROR;
}

// A response shorter than its record leaves no field of an earlier one:
// what did not arrive reads as zero, and it counts no rows.
void end_response(CGC_ASSOC_BLOCK* cgc, i4 copied) {
    constexpr i4 whole = sizeof(GCA_RE_DATA);
    if (copied >= whole) return;
    const i4 from = copied < 0 ? 0 : copied;
    std::memset(reinterpret_cast<char*>(&cgc->cgc_response) + from, 0, static_cast<size_t>(whole - from));
    cgc->cgc_response.gca_rowcount = GCA_ROWCOUNT_NONE;
}

void receive_buffer(CGC_ASSOC_BLOCK* cgc, i8 deadline, bool whole, i4 channel);

// What a server may send when no reply is open.
// Trace text answers no request either: it is shown.
bool unasked(i4 type) {
    return type == GCA_EVENT || type == GCA_RELEASE || type == GCA_C_INTO || type == GCA_C_FROM ||
           type == GCA1_C_INTO || type == GCA1_C_FROM || type == GCA_TRACE;
}

// A wait for an event, or the look between two replies, has no reply
// open: nothing that answers a request, no data, belongs there. A copy
// request met there opens one (and ends the wait).
bool no_reply_open(const CGC_ASSOC_BLOCK* cgc) { return cgc->cgc_msg_flags & CGC_M_EVENT_WAIT; }

// GCA_ACCEPT ends only the connect dialogue, GCA_IACK only the answer to
// the client's own interrupt, GCA_S_BTRAN only a begin transaction's,
// GCA_S_ETRAN only an end transaction's, GCA_DONE and GCA_REFUSE only a
// prepare to commit's.
bool ends_this_reply(const CGC_ASSOC_BLOCK* cgc, i4 type) {
    if (no_reply_open(cgc)) return false;
    switch (type) {
    case GCA_ACCEPT: return (cgc->cgc_msg_flags & CGC_M_CONNECTING) != 0;
    case GCA_IACK: return attention(cgc);
    case GCA_S_BTRAN: return cgc->cgc_message_type == GCA_Q_BTRAN;
    case GCA_S_ETRAN: return cgc->cgc_message_type == GCA_Q_ETRAN;
    case GCA_DONE:
    case GCA_REFUSE: return cgc->cgc_message_type == GCA_SECURE || cgc->cgc_message_type == GCA_XA_SECURE;
    default: return false;
    }
}

// The mark of data messages of `type` being due in this reply; 0 for a
// type that carries no data.
u_i4 due_mark(i4 type) {
    switch (type) {
    case GCA_TDESCR:
    case GCA_TUPLES: return CGC_M_ROWS_DUE;
    case GCA_QC_ID: return CGC_M_ID_DUE;
    case GCA_CDATA: return CGC_M_CDATA_DUE;
    default: return 0;
    }
}

// Data of `type` is due in this reply: the caller reads it, or (a
// descriptor) the server described rows. A descriptor makes its rows due
// but in a cursor's open (its query id asked for first): the rows come
// with the fetches.
void expect_data(CGC_ASSOC_BLOCK* cgc, i4 type) {
    if (type == GCA_TDESCR && (cgc->cgc_msg_flags & CGC_M_ID_DUE)) return;
    cgc->cgc_msg_flags |= due_mark(type);
}

// The rows of a copy into a file, read or passed over by its driver.
bool copy_data(const CGC_ASSOC_BLOCK* cgc, i4 type) {
    constexpr u_i4 into = CGC_A_COPY | CGC_A_COPY_INTO;
    return type == GCA_CDATA && (cgc->cgc_assoc_flags & into) == into;
}

// A message that cannot stand where it stands (a type the client does not
// handle, one only a client sends, or one that ends another kind of reply:
// E_LC0024; data nobody asked for: E_LC0039) fails the statement, and the
// reply is read on to its own end; one that ends the server's group leaves
// that end unknown (see group_ends). A wait reports it and goes on. The
// connect dialogue fails instead (the reply is over). true when the caller
// reads on.
bool misplaced(CGC_ASSOC_BLOCK* cgc, i4 type, STATUS why) {
    char scratch[32];
    const bool connecting = cgc->cgc_msg_flags & CGC_M_CONNECTING;
    QZcc1_util_error(cgc, !connecting, why, 1, QZcc2_util_type_name(type, scratch));
    cgc->cgc_data_offset = cgc->cgc_data_length;
    if (connecting) cgc->cgc_msg_flags |= CGC_M_COMPLETE;
    return !connecting;
}

// A misplaced message that ends its data and the server's group says the
// server sends nothing more, yet the reply's own end did not come: whether
// it comes at once, later or never cannot be told, and whoever reads next
// could take it for his. The session is given up. Not in a wait, which has
// no reply to end. true when the session was given up.
bool group_ends(CGC_ASSOC_BLOCK* cgc, bool end_of_group) {
    if (!end_of_group || !(cgc->cgc_msg_flags & CGC_M_END_DATA) || (cgc->cgc_msg_flags & CGC_M_EVENT_WAIT))
        return false;
    cgc_assoc_failed(cgc);
    return true;
}

// A misplaced message (see misplaced) of `type` is passed over: its
// further pieces with it. true when the caller reads on.
bool pass_over(CGC_ASSOC_BLOCK* cgc, i4 type, STATUS why, bool end_of_group, i4* passing) {
    if (!misplaced(cgc, type, why)) return false;
    if (!(cgc->cgc_msg_flags & CGC_M_END_DATA))
        *passing = type;
    else if (group_ends(cgc, end_of_group))
        return false;
    return true;
}

// What was taken from the expedited channel (of type `type`) is no part of
// the reply: the reply is read on to its own end. An interrupt (only
// GCA_NP_INTERRUPT: a server never sends GCA_ATTENTION) gets the
// acknowledgement its sender waits for; the statement fails (E_LC0027),
// unless the client is breaking it off itself or the interrupt comes
// during a copy, whose response says whether it goes on. false when the
// acknowledgement could not be sent.
bool answer_expedited(CGC_ASSOC_BLOCK* cgc, i4 type) {
    const bool interrupt = type == GCA_NP_INTERRUPT;
    if (interrupt) {
        // Nothing waits in the send area while a reply is read.
        const i4 sending = cgc->cgc_message_type;
        cgc->cgc_message_type = GCA_IACK;
        cgc->cgc_send_used = 0;
        GCA_AK_DATA iack{0};
        QZcc3_put_bytes(cgc, true, sizeof iack, &iack);
        const bool sent = QZcc1_send(cgc, 1) == 0;
        cgc->cgc_message_type = sending;
        if (!sent) return false;
    }
    if (!attention(cgc) && !(cgc->cgc_msg_flags & CGC_M_BETWEEN) &&
        !(interrupt && (cgc->cgc_assoc_flags & CGC_A_COPY))) {
        char scratch[32];
        cgc->cgc_msg_flags |= CGC_M_INTERRUPTED;
        QZcc1_util_error(cgc, true, E_LC0027_INTERRUPTED, 1, QZcc2_util_type_name(type, scratch));
    }
    return true;
}

// Expedited data waits, and every receive on the normal channel without a
// time-out fails at once until it is taken: takes it and answers it.
// Announced and not there (the frame held no whole message), the line
// cannot move on: it is given up. So whatever a server sends there, the
// statement ends, and the next one reads its own reply or finds the
// session gone. false when the line failed.
bool take_expedited(CGC_ASSOC_BLOCK* cgc) {
    receive_buffer(cgc, cgc_clock(), false, GCA_EXPEDITED);
    if (cgc->cgc_assoc_flags & CGC_A_FAILED) return false;
    if (cgc->cgc_recv_type == 0) {
        char text[256];
        CL_SYSCALL_ERROR none{};
        QZcc3_util_status(E_GC0058_EXPEDITED, &none, text);
        QZcc1_util_error(cgc, false, E_LC0001_GCA_FAILED, 2, "GCA_RECEIVE", text);
        cgc_assoc_failed(cgc);
        return false;
    }
    return answer_expedited(cgc, cgc->cgc_recv_type);
}

// The most of one prompt kept.
constexpr i4 PROMPT_KEPT = 1 << 20;

// A prompt's buffer joins the block's gathering (a new one when none is
// open).
void prompt_add(CGC_PROMPT_PARTS* g, const char* data, i4 n) {
    if (!g->open) {
        g->length = 0;
        g->bad = false;
        g->open = true;
    }
    if (n <= 0 || g->bad) return;
    if (n > PROMPT_KEPT - g->length) {
        g->bad = true;
        return;
    }
    if (n > g->capacity - g->length) {
        i4 cap = g->capacity > 0 ? g->capacity : 8192;
        while (cap - g->length < n) cap = cap > PROMPT_KEPT / 2 ? PROMPT_KEPT : cap * 2;
        auto* grown = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(cap), 0, nullptr));
        if (!grown) {
            g->bad = true;
            return;
        }
        if (g->length > 0) std::memcpy(grown, g->data, static_cast<size_t>(g->length));
        if (g->data) MEfree(g->data);
        g->data = grown;
        g->capacity = cap;
    }
    std::memcpy(g->data + g->length, data, static_cast<size_t>(n));
    g->length += n;
}

// Raises the prompt handler once for the whole prompt: the gathered one,
// else the buffer at hand. The buffer at hand is what the reader finds
// afterwards. Once raised, the prompt's reply is the handler's to give
// (CGC_M_PROMPTED): the gathering is no longer open.
void raise_prompt(CGC_ASSOC_BLOCK* cgc, CGC_PROMPT_PARTS* g) {
    const i4 type = cgc->cgc_recv_type;
    char* const area = cgc->cgc_data_area;
    const i4 length = cgc->cgc_data_length;
    if (g->open) {
        g->open = false;
        cgc->cgc_recv_type = GCA_PROMPT;
        cgc->cgc_data_area = g->data;
        cgc->cgc_data_length = g->bad ? 0 : g->length;
    }
    CGC_EVENT_INFO info{};
    info.cgc_count = 1;
    info.cgc_length = static_cast<i2>(cgc->cgc_data_length);
    info.cgc_values[0] = cgc->cgc_data_area;
    cgc_raise(cgc, CGC_HDL_PROMPT, &info);
    cgc_prompt_release(cgc);
    cgc->cgc_recv_type = type;
    cgc->cgc_data_area = area;
    cgc->cgc_data_length = length;
    cgc->cgc_data_offset = 0;
}

// Whether the line is not at rest: bytes received wait to be delivered, or
// a message begun is still to be completed. GCA_AT_PENDING: through a
// receive on the normal channel; GCA_AT_EXPEDITED: on the expedited one.
i4 line_waiting(CGC_ASSOC_BLOCK* cgc) {
    GCA_SERVICE_PARMS at{};
    at.gca_at.gca_association_id = cgc->cgc_assoc_id;
    if (cgc_call(GCA_ATTRIBS, &at, -1) != OK) return 0;
    return at.gca_at.gca_flags & (GCA_AT_PENDING | GCA_AT_EXPEDITED);
}

bool bytes_waiting(CGC_ASSOC_BLOCK* cgc) { return line_waiting(cgc) & GCA_AT_PENDING; }

// A message begun is cut: its rest did not come by the read's time and the
// grace after it. Left there, it would reach whoever reads next: the
// session is given up. `type` names the message (0: the line's next one,
// whose header did not come whole).
void cut(CGC_ASSOC_BLOCK* cgc, i4 type) {
    char scratch[32];
    QZcc1_util_error(cgc, true, E_LC003A_MESSAGE_CUT, 1, type != 0 ? QZcc2_util_type_name(type, scratch) : "next");
    cgc_assoc_failed(cgc);
    cgc->cgc_recv_type = 0;
    cgc->cgc_data_length = 0;
    cgc->cgc_data_offset = 0;
}

// Receives the next buffer into the block and dispatches what the server
// sends on its own. `deadline` (steady clock, ms; -1 none) ends a read that
// stands between two messages with nothing (cgc_recv_type 0); a read with
// a message begun by then, or one that must have its message whole
// (`whole`: a read nested in a wait, or taking what stands between two
// replies), has CGC_CUT_GRACE_MS more, and the message is then cut.
void receive_buffer(CGC_ASSOC_BLOCK* cgc, i8 deadline, bool whole, i4 channel) {
    const bool attn = attention(cgc);
    GCA_SERVICE_PARMS* p = attn ? &cgc->cgc_attn_recv_parms : &cgc->cgc_recv_parms;
    bool trace_run = false;
    i4 copied = 0;
    // The type of a misplaced message whose further pieces are passed over.
    i4 passing = 0;
    // A trace message taken behind a reply's end.
    bool past_trace = false;
    char text[256];
    // A wait has one time, whatever it passes over (prompts, trace
    // messages) before its message comes; it starts between two messages.
    const bool timed = deadline >= 0;
    bool message_ended = true;
    bool first = true;
    // Once the time is up, what the line already holds is still read (a
    // poll sees a message that came behind a prompt or a misplaced one),
    // up to one buffer's worth, so a server that never stops sending
    // cannot stretch the wait.
    i8 late = 0;
    // A gathering still open was left by a routine of the program, with
    // the frames that read it.
    CGC_PROMPT_PARTS& prompt = cgc->cgc_prompt;
    if (prompt.open) cgc_prompt_release(cgc);
    for (;;) {
        // A message begun: the last buffer did not end it, a prompt is
        // gathered, a misplaced one passed over, or the reader continues one.
        const bool inside = whole || !message_ended || prompt.open || passing != 0;
        i4 wait = -1;
        if (timed) {
            const i8 now = cgc_clock();
            if (inside && now >= deadline + CGC_CUT_GRACE_MS) {
                const bool continued = !message_ended || !(cgc->cgc_msg_flags & CGC_M_END_DATA);
                const i4 type = prompt.open ? GCA_PROMPT : passing != 0 ? passing : continued ? cgc->cgc_recv_type : 0;
                cgc_prompt_release(cgc);
                cut(cgc, type);
                return;
            }
            if (!inside && !first && now >= deadline && (late > cgc->cgc_recv_size || !bytes_waiting(cgc))) {
                cgc->cgc_recv_type = 0;
                return;
            }
            wait = TMms_left(inside ? deadline + CGC_CUT_GRACE_MS : deadline, now);
        }
        first = false;
        GCA_RV_PARMS& rv = p->gca_rv;
        rv.gca_association_id = cgc->cgc_assoc_id;
        rv.gca_flags = 0;
        rv.gca_channel = channel;
        rv.gca_buffer_length = cgc->cgc_recv_size;
        rv.gca_buffer = cgc->cgc_recv_buffer;
        STATUS st = cgc_call(GCA_RECEIVE, p, wait);
        if (st != OK) {
            if (timed && st == E_GC0020_TIME_OUT) {
                // Nothing was taken. A message begun waits for its rest; a
                // wait longer than one RECEIVE can be goes on.
                if (inside || cgc_clock() < deadline) continue;
                cgc_prompt_release(cgc);
                cgc->cgc_recv_type = 0;
                return;
            }
            cgc_prompt_release(cgc);
            // Before the server has accepted, nothing may interrupt: an
            // expedited message then is a broken dialogue, not an event.
            const bool connecting = cgc->cgc_msg_flags & CGC_M_CONNECTING;
            // Later, it is taken, during a wait as during a statement; the
            // receive then counts as an error message with nothing to read.
            if (st == E_GC0058_EXPEDITED && !connecting && channel == GCA_NORMAL) {
                cgc->cgc_recv_type = take_expedited(cgc) ? GCA_ERROR : 0;
                cgc->cgc_data_length = 0;
                cgc->cgc_data_offset = 0;
                return;
            }
            if (attn && st == E_GC0027_RQST_PURGED) continue;
            cgc->cgc_recv_type = 0;
            QZcc3_util_status(st, &rv.gca_sys_error, text);
            if (QZcgc_assoc_lost_status(st))
                QZcc1_util_error(cgc, false, E_LC0025_RECV_ASSOC_FAIL, 1, text);
            else
                QZcc1_util_error(cgc, false, E_LC0001_GCA_FAILED, 2, "GCA_RECEIVE", text);
            cgc_assoc_failed(cgc);
            return;
        }

        GCA_IT_PARMS& it = p->gca_it;
        it.gca_buffer = cgc->cgc_recv_buffer;
        it.gca_message_type = 0;
        it.gca_data_length = 0;
        it.gca_data_area = nullptr;
        it.gca_end_of_data = 0;
        it.gca_end_of_group = 0;
        cgc->cgc_recv_type = 0;
        cgc->cgc_data_length = 0;
        st = cgc_call(GCA_INTERPRET, p, -1);
        if (st != OK) {
            cgc_prompt_release(cgc);
            QZcc3_util_status(st, &it.gca_sys_error, text);
            QZcc1_util_error(cgc, false, E_LC0001_GCA_FAILED, 2, "GCA_INTERPRET", text);
            cgc->cgc_msg_flags |= CGC_M_COMPLETE;
            return;
        }
        cgc->cgc_recv_type = it.gca_message_type;
        cgc->cgc_data_area = it.gca_data_area;
        cgc->cgc_data_length = it.gca_data_length < 0 ? 0 : it.gca_data_length;
        cgc->cgc_data_offset = 0;
        if (timed && cgc_clock() >= deadline) late += i8{cgc->cgc_data_length} + 1;
        if (cgc->cgc_trace.cgt_output) {
            CGC_TRACE_EVENT ev{9, cgc->cgc_assoc_id, it.gca_message_type, cgc->cgc_data_length,
                               cgc->cgc_data_area, nullptr, it.gca_end_of_data ? 1 : 0};
            cgc->cgc_msg_flags |= CGC_M_UNDISPATCHED;
            QZcgct2_gen_trace(&cgc->cgc_trace, &ev);
            cgc->cgc_msg_flags &= ~CGC_M_UNDISPATCHED;
        }
        // What comes on the expedited channel never answers the statement:
        // its caller looks at it, and the reply's state stays as it was.
        if (channel == GCA_EXPEDITED) return;
        if (it.gca_end_of_data) cgc->cgc_msg_flags |= CGC_M_END_DATA;
        else cgc->cgc_msg_flags &= ~CGC_M_END_DATA;
        // Whether this buffer continues an error message begun earlier.
        const bool error_cont = cgc->cgc_msg_flags & CGC_M_ERROR_CONT;
        if (it.gca_message_type == GCA_ERROR && !it.gca_end_of_data) cgc->cgc_msg_flags |= CGC_M_ERROR_CONT;
        else cgc->cgc_msg_flags &= ~CGC_M_ERROR_CONT;

        message_ended = it.gca_end_of_data;
        const bool group_end = it.gca_end_of_group;
        const i4 type = cgc->cgc_recv_type;
        // A prompt cut short by another message is answered as it stands.
        if (prompt.open && type != GCA_PROMPT) raise_prompt(cgc, &prompt);
        if (prompt.rest && (type != GCA_PROMPT || it.gca_end_of_data)) {
            prompt.rest = false;
            if (type == GCA_PROMPT) continue;
        }
        if (trace_run && type != GCA_TRACE) {
            raise_trace(cgc, -1, false);
            trace_run = false;
        }
        // A message that cuts short trace text taken behind a reply's end
        // stands behind that end too: it answers no statement.
        if (past_trace && type != GCA_TRACE) {
            past_trace = false;
            cgc->cgc_msg_flags |= CGC_M_PAST_END | CGC_M_EVENT_WAIT;
        }
        if (cgc->cgc_msg_flags & CGC_M_PAST_END) {
            if (!unasked(type)) return;
            // Taken as when no reply is open: what its handler reads (an
            // event's data, a copy's whole exchange) is read as usual.
            cgc->cgc_msg_flags &= ~CGC_M_PAST_END;
            past_trace = type == GCA_TRACE;
            if (type != GCA_EVENT) cgc->cgc_msg_flags &= ~CGC_M_EVENT_WAIT;
        }
        const bool has_data = cgc->cgc_data_length > 0;
        const bool eod = cgc->cgc_msg_flags & CGC_M_END_DATA;
        if (passing == type) {
            cgc->cgc_data_offset = cgc->cgc_data_length;
            if (eod) {
                passing = 0;
                if (group_ends(cgc, group_end)) return;
            }
            continue;
        }
        passing = 0;
        switch (type) {
        case GCA_ACCEPT:
        case GCA_S_BTRAN:
        case GCA_IACK:
            if (ends_this_reply(cgc, type)) {
                cgc->cgc_msg_flags |= CGC_M_COMPLETE;
                return;
            }
            if (attn) return;
            if (pass_over(cgc, type, E_LC0024_UNKNOWN_MSG, group_end, &passing)) continue;
            return;
        case GCA_REJECT:
            if (has_data && !(cgc->cgc_msg_flags & CGC_M_READ_ERROR) && !attn) QZcc2_read_error(cgc);
            cgc->cgc_msg_flags |= CGC_M_COMPLETE;
            return;
        case GCA_RELEASE:
            cgc->cgc_assoc_flags |= CGC_A_FAILED;
            if (has_data && !(cgc->cgc_msg_flags & CGC_M_READ_ERROR)) QZcc2_read_error(cgc);
            if (!(cgc->cgc_msg_flags & CGC_M_CONNECTING)) cgc_raise(cgc, CGC_HDL_ASSOC_LOST, nullptr);
            cgc->cgc_msg_flags |= CGC_M_COMPLETE;
            return;
        case GCA_DONE:
        case GCA_REFUSE:
        case GCA_S_ETRAN:
            if (!attn && !ends_this_reply(cgc, type)) {
                if (pass_over(cgc, type, E_LC0024_UNKNOWN_MSG, group_end, &passing)) continue;
                return;
            }
            [[fallthrough]];
        case GCA_RESPONSE:
        case GCA_RETPROC:
            // The reply to the client's attention ends only at its
            // acknowledgement: a response before it is passed over.
            if (attn) {
                if (eod) return;
                continue;
            }
            // A response during a wait answers nothing; taken, it would
            // stand for the last statement's.
            if (no_reply_open(cgc)) {
                if (pass_over(cgc, type, E_LC0024_UNKNOWN_MSG, group_end, &passing)) continue;
                return;
            }
            if (type == GCA_RETPROC) {
                copy_response(cgc, &cgc->cgc_retproc, sizeof(GCA_RP_DATA), &copied);
                if (!eod) continue;
                // Above level 59 a GCA_RESPONSE follows.
                if (cgc->cgc_protocol <= 59) cgc->cgc_msg_flags |= CGC_M_COMPLETE;
                return;
            }
            copy_response(cgc, &cgc->cgc_response, sizeof(GCA_RE_DATA), &copied);
            if (eod) {
                end_response(cgc, copied);
                cgc->cgc_msg_flags |= CGC_M_COMPLETE;
                return;
            }
            continue;
        case GCA_C_INTO:
        case GCA_C_FROM:
        case GCA1_C_INTO:
        case GCA1_C_FROM:
            if (!(cgc->cgc_assoc_flags & CGC_A_COPY) && !attn) {
                // A copy request opens a reply that goes on to the server's
                // response, even one that arrives when none was open (while
                // waiting for an event): the driver reads it to its end,
                // the copy refused there unless it answers the statement.
                cgc->cgc_msg_flags &= ~(CGC_M_COMPLETE | CGC_M_EVENT_WAIT);
                if (type == GCA_C_INTO || type == GCA1_C_INTO)
                    cgc->cgc_assoc_flags |= CGC_A_COPY_INTO;
                else
                    cgc->cgc_assoc_flags &= ~CGC_A_COPY_INTO;
                CGC_EVENT_INFO info{};
                info.cgc_generic = type;
                cgc_raise(cgc, CGC_HDL_COPY, &info);
            }
            return;
        case GCA_ERROR:
            if (cgc->cgc_msg_flags & CGC_M_READ_ERROR) return;
            if (error_cont) {
                // The rest of an error message whose reading stopped early
                // (more than ten elements, or malformed): not a new error.
                cgc->cgc_data_offset = cgc->cgc_data_length;
                return;
            }
            if (!attn) QZcc2_read_error(cgc);
            return;
        case GCA_TRACE:
            if (attn) return;
            raise_trace(cgc, trace_run ? 0 : 1, true);
            trace_run = true;
            // Behind a reply, one trace message is taken at a time.
            if (past_trace && eod) {
                raise_trace(cgc, -1, false);
                return;
            }
            continue;
        case GCA_PROMPT:
            // The rest of a prompt answered already.
            if (prompt.rest) continue;
            // Answered once, when whole: its buffers are gathered first.
            if (!eod || prompt.open) {
                prompt_add(&prompt, cgc->cgc_data_area, cgc->cgc_data_length);
                if (!eod) continue;
            }
            raise_prompt(cgc, &prompt);
            continue;
        case GCA_EVENT:
            if (!(cgc->cgc_msg_flags & CGC_M_NO_EVENTS)) {
                CGC_EVENT_INFO info{};
                cgc_raise(cgc, CGC_HDL_EVENT, &info);
            }
            // While an event is read, its next buffer goes to that reader.
            if (cgc->cgc_msg_flags & (CGC_M_EVENT_WAIT | CGC_M_NO_EVENTS)) return;
            // A reader that stopped early has drained its message; one that
            // met the end of the reply leaves nothing more to receive.
            if (cgc->cgc_msg_flags & CGC_M_COMPLETE) return;
            continue;
        case GCA_TDESCR:
            if (!attn && no_reply_open(cgc)) {
                if (pass_over(cgc, type, E_LC0039_DATA_NOT_ASKED, group_end, &passing)) continue;
                return;
            }
            // The rows it describes may follow, asked for or not.
            if (!attn) expect_data(cgc, type);
            return;
        case GCA_QC_ID:
        case GCA_TUPLES:
        case GCA_CDATA:
            // Data stands in a reply only where the caller asked for data
            // of its kind, or a copy into a file is under way.
            if (attn || (!no_reply_open(cgc) && ((cgc->cgc_msg_flags & due_mark(type)) || copy_data(cgc, type))))
                return;
            if (pass_over(cgc, type, E_LC0039_DATA_NOT_ASKED, group_end, &passing)) continue;
            return;
        default:
            if (attn) return;
            if (pass_over(cgc, type, E_LC0024_UNKNOWN_MSG, group_end, &passing)) continue;
            return;
        }
    }
}

// What stands on the line between two replies belongs to no reply: read
// by the next statement, a duplicated or misplaced answer would stand for
// its own, and every later statement would be one reply behind. It is
// taken when a reply ends (what the line holds already) and when a
// statement begins (`poll`: the line itself is looked at too, with no
// wait, for what came since). What a server sends on its own (an event, a
// copy request, trace text, its release) is taken as in a wait, an interrupt is
// acknowledged and fails nothing; anything else, or a message begun and
// not completed within CGC_CUT_GRACE_MS, gives the session up. The caller
// finds the last message received as it was (its bytes no longer there),
// and the reply's response.
void between_replies(CGC_ASSOC_BLOCK* cgc, bool poll) {
    const i4 end_type = cgc->cgc_recv_type;
    const i4 end_length = cgc->cgc_data_length;
    char* const end_area = cgc->cgc_data_area;
    // No message of the client's is answered there, not even its attention.
    const i4 sent = cgc->cgc_message_type;
    const i8 outer_wait = cgc->cgc_wait_end;
    // The reply's response stays its own, whatever an exchange taken here
    // (a refused copy's) reads.
    const GCA_RE_DATA response = cgc->cgc_response;
    bool moved = false;
    // An interrupt that comes now is acknowledged and interrupts nothing,
    // so it fails neither the reply before nor the statement after.
    cgc->cgc_msg_flags |= CGC_M_BETWEEN;
    // What a handler reads of what is taken (an event's data, a refused
    // copy's exchange) keeps to the same time.
    if (outer_wait == 0) cgc->cgc_wait_end = std::max<i8>(cgc_clock(), 1);
    while (!(cgc->cgc_assoc_flags & CGC_A_FAILED)) {
        const i4 line = line_waiting(cgc);
        if (line & GCA_AT_EXPEDITED) {
            // Taken and answered, as when it ends a receive.
            moved = true;
            if (!take_expedited(cgc)) break;
            continue;
        }
        const bool waiting = line & GCA_AT_PENDING;
        if (!waiting && !poll) break;
        const u_i4 wait = cgc->cgc_msg_flags & CGC_M_EVENT_WAIT;
        moved = true;
        cgc->cgc_msg_flags = (cgc->cgc_msg_flags & ~CGC_M_COMPLETE) | CGC_M_PAST_END | CGC_M_EVENT_WAIT;
        cgc->cgc_message_type = 0;
        // What the line holds is taken whole; a look takes only what came.
        // A look inside a wait (behind what ended a read of it) keeps to
        // the wait's time.
        const i8 now = cgc_clock();
        receive_buffer(cgc, outer_wait != 0 ? std::min(now, outer_wait) : now, waiting, GCA_NORMAL);
        cgc->cgc_message_type = sent;
        // The flag is cleared once a message the server sends on its own
        // was taken (its handler may have read a whole exchange since).
        const bool taken = !(cgc->cgc_msg_flags & CGC_M_PAST_END);
        cgc->cgc_msg_flags =
            (cgc->cgc_msg_flags & ~(CGC_M_PAST_END | CGC_M_EVENT_WAIT)) | wait | CGC_M_COMPLETE;
        const i4 type = cgc->cgc_recv_type;
        if (cgc->cgc_assoc_flags & CGC_A_FAILED) break;
        if (type == 0) {
            // Nothing whole came to the look; what it began is taken whole.
            poll = false;
            continue;
        }
        // An error of no length stands for expedited data, taken and
        // answered: what waits is looked at again.
        const bool expedited = type == GCA_ERROR && cgc->cgc_data_length == 0;
        if (!taken && !expedited) {
            char scratch[32];
            QZcc1_util_error(cgc, true, E_LC0038_PAST_THE_REPLY, 1, QZcc2_util_type_name(type, scratch));
            cgc_assoc_failed(cgc);
            break;
        }
    }
    cgc->cgc_wait_end = outer_wait;
    cgc->cgc_msg_flags &= ~CGC_M_BETWEEN;
    if (moved) {
        cgc->cgc_msg_flags |= CGC_M_COMPLETE | CGC_M_END_DATA;
        cgc->cgc_recv_type = end_type;
        cgc->cgc_data_area = end_area;
        cgc->cgc_data_length = cgc->cgc_data_offset = end_length;
        cgc->cgc_response = response;
    }
}

// One buffer: see receive_buffer. A reply that ends here is followed by
// a look at what stands behind it.
void read_buffer(CGC_ASSOC_BLOCK* cgc, i8 deadline, bool whole, i4 channel) {
    const bool open = !(cgc->cgc_msg_flags & CGC_M_COMPLETE);
    receive_buffer(cgc, deadline, whole, channel);
    // The statement on record belongs to the exchange its message began;
    // once the reply is over, however it ended, no copy may claim it.
    if (cgc->cgc_msg_flags & CGC_M_COMPLETE) {
        cgc->cgc_stmt_length = 0;
        if (open && channel == GCA_NORMAL && !(cgc->cgc_msg_flags & CGC_M_PAST_END)) between_replies(cgc, false);
    }
}

}  // namespace

void cgc_prompt_release(CGC_ASSOC_BLOCK* cgc) {
    CGC_PROMPT_PARTS& g = cgc->cgc_prompt;
    if (g.data) MEfree(g.data);
    g = CGC_PROMPT_PARTS{};
}

void QZcc3_read_buffer(CGC_ASSOC_BLOCK* cgc, i4 seconds, i4 channel) {
    // Inside a wait, a read without a time of its own (the reader of what
    // the wait met) keeps to the wait's.
    if (seconds < 0 && cgc->cgc_wait_end != 0 && channel == GCA_NORMAL)
        read_buffer(cgc, cgc->cgc_wait_end, true, channel);
    else
        read_buffer(cgc, seconds < 0 ? -1 : cgc_clock() + i8{seconds} * 1000, false, channel);
}

void QZcc3_between_replies(CGC_ASSOC_BLOCK* cgc) {
    if (cgc->cgc_assoc_flags & (CGC_A_CLOSED | CGC_A_FAILED)) return;
    between_replies(cgc, true);
}

void QZcc2_read_error(CGC_ASSOC_BLOCK* cgc) {
    const i4 type = cgc->cgc_recv_type;
    i4 count = 0;
    // The flag is on from the count on: a count split across two buffers
    // must not start a second reading of the same message.
    cgc->cgc_msg_flags |= CGC_M_READ_ERROR;
    const i4 got = QZcc1_read_bytes(cgc, type, 0, 4, reinterpret_cast<char*>(&count));
    cgc->cgc_msg_flags &= ~CGC_M_READ_ERROR;
    if (got != 4 || count == 0) return;
    if (count < 0) {
        bad_error_data(cgc, count);
        return;
    }
    const i4 elements = count <= 10 ? count : 1;
    char textbuf[ERR_TEXT_MAX + 1];
    for (i4 e = 0; e < elements; ++e) {
        cgc->cgc_msg_flags |= CGC_M_READ_ERROR;
        GCA_E_ELEMENT head{};
        const i4 got_head = QZcc1_read_bytes(cgc, type, 0, sizeof head, reinterpret_cast<char*>(&head));
        if (got_head != static_cast<i4>(sizeof head)) {
            cgc->cgc_msg_flags &= ~CGC_M_READ_ERROR;
            if (got_head >= 0) report_bad_error(cgc, type, got_head);
            return;
        }
        char sqlstate[6] = "5000K";
        i4 generic = head.gca_id_error;
        if (cgc->cgc_protocol > 59) {
            ss_decode(sqlstate, head.gca_id_error);
            sqlstate[5] = '\0';
            generic = ss_2_ge(sqlstate, static_cast<u_i4>(head.gca_local_error));
            if (generic == 0 && std::memcmp(sqlstate, "5000G", 5) != 0) {
                generic = 39100;
                std::memcpy(sqlstate, "5000K", 5);
            }
        }
        if (head.gca_l_error_parm < 0) {
            cgc->cgc_msg_flags &= ~CGC_M_READ_ERROR;
            bad_error_data(cgc, head.gca_l_error_parm);
            return;
        }
        const i4 parms = head.gca_l_error_parm <= 10 ? head.gca_l_error_parm : 1;
        i4 textlen = 0;
        textbuf[0] = '\0';
        for (i4 i = 0; i < parms; ++i) {
            GCA_DATA_VALUE dv{};
            const i4 got_dv = QZcc1_read_bytes(cgc, type, 0, GCA_DV_HEAD, reinterpret_cast<char*>(&dv));
            if (got_dv != GCA_DV_HEAD) {
                cgc->cgc_msg_flags &= ~CGC_M_READ_ERROR;
                if (got_dv >= 0) report_bad_error(cgc, type, got_dv);
                return;
            }
            if (dv.gca_l_value < 0 || dv.gca_l_value > ERR_TEXT_MAX) {
                cgc->cgc_msg_flags &= ~CGC_M_READ_ERROR;
                bad_error_data(cgc, dv.gca_l_value);
                return;
            }
            i4 got = QZcc1_read_bytes(cgc, type, 0, dv.gca_l_value, textbuf);
            textlen = got < 0 ? 0 : got;
            textbuf[textlen] = '\0';
        }
        CGC_EVENT_INFO info{};
        info.cgc_generic = generic;
        info.cgc_local = head.gca_local_error;
        info.cgc_severity = head.gca_severity;
        info.cgc_sqlstate = sqlstate;
        info.cgc_count = parms > 0 ? 1 : 0;
        info.cgc_length = static_cast<i2>(parms > 0 ? textlen : 0);
        info.cgc_values[0] = textbuf;
        cgc_raise(cgc, CGC_HDL_DBERR, &info);
        cgc->cgc_msg_flags &= ~CGC_M_READ_ERROR;
    }
}

void cgc_value_begin(CGC_VALUE_READ* v, i4 size, i4 kind, char* dest) {
    *v = CGC_VALUE_READ{size, kind, dest, dest, 0, kind ? -1 : size, false, 0, 0};
}

i4 cgc_value_take(CGC_VALUE_READ* v, const char* src, i4 avail) {
    if (v->want < 0) {
        if (v->have_first) {
            u_i1 c[2] = {v->first, static_cast<u_i1>(src[0])};
            v->want = QZcgc_find_cvar_len(c, v->kind) - 1;
        } else if (avail >= 2) {
            v->want = QZcgc_find_cvar_len(src, v->kind);
        } else {
            // One byte of the count here, the other in the next piece.
            v->first = static_cast<u_i1>(src[0]);
            v->have_first = true;
            if (v->dest && v->read < v->size) *v->dest++ = static_cast<char>(v->first);
            ++v->read;
            return 1;
        }
    }
    const i4 n = v->want < avail ? v->want : avail;
    // Never beyond the caller's width, whatever count the server sent.
    i4 fit = v->size - v->read;
    if (fit < 0) fit = 0;
    const i4 copy = n < fit ? n : fit;
    if (v->dest && copy > 0) {
        std::memcpy(v->dest, src, static_cast<size_t>(copy));
        v->dest += copy;
    }
    v->last = static_cast<u_i1>(src[n - 1]);
    v->read += n;
    v->want -= n;
    return n;
}

i4 cgc_value_end(CGC_VALUE_READ* v) {
    if (v->kind < 0 && v->start) v->start[v->size - 1] = static_cast<char>(v->last);
    return v->kind ? v->size : v->read;
}

i4 QZcc1_read_bytes(CGC_ASSOC_BLOCK* cgc, i4 type, i4 kind, i4 count, char* dest) {
    if (count <= 0) return kind == 0 ? 0 : count;
    expect_data(cgc, type);
    char scratch[32];
    char scratch2[32];
    char n1[16];
    char n2[16];
    bool error_met = false;
    CGC_VALUE_READ v;
    cgc_value_begin(&v, count, kind, dest);
    while (v.want != 0) {
        if (cgc->cgc_data_offset >= cgc->cgc_data_length) {
            if (cgc->cgc_msg_flags & CGC_M_COMPLETE) {
                if (error_met) return -1;
                CVla(count, n1);
                CVla(v.read, n2);
                QZcc1_util_error(cgc, false, E_LC0021_REPLY_SHORT, 3, QZcc2_util_type_name(type, scratch),
                                 n1, n2);
                return v.read;
            }
            if (cgc->cgc_msg_flags & CGC_M_END_DATA) {
                if (cgc->cgc_recv_type == type && is_single_message_type(type)) {
                    if (error_met) return -1;
                    QZcc1_util_error(cgc, false, E_LC0023_MSG_SHORT, 1, QZcc2_util_type_name(type, scratch));
                    return v.read;
                }
                cgc->cgc_msg_flags &= ~CGC_M_END_DATA;
            }
            const bool reading_error = cgc->cgc_msg_flags & CGC_M_READ_ERROR;
            QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
            if (cgc->cgc_recv_type == GCA_ERROR && !reading_error) error_met = true;
            continue;
        }
        if (cgc->cgc_recv_type != type) {
            if (error_met) return -1;
            CVla(v.read, n1);
            QZcc1_util_error(cgc, false, E_LC0022_WRONG_TYPE, 3,
                             QZcc2_util_type_name(cgc->cgc_recv_type, scratch),
                             QZcc2_util_type_name(type, scratch2), n1);
            return v.read;
        }
        cgc->cgc_data_offset += cgc_value_take(&v, cgc->cgc_data_area + cgc->cgc_data_offset,
                                               cgc->cgc_data_length - cgc->cgc_data_offset);
    }
    if (error_met) cgc_raise(cgc, CGC_HDL_DBERR, nullptr);
    return cgc_value_end(&v);
}

i4 QZcgc_get_value(CGC_ASSOC_BLOCK* cgc, i4 type, i4 mode, DB_VALUE_DESC* value) {
    if (!cgc || (cgc->cgc_assoc_flags & CGC_A_CLOSED)) return 0;
    const i4 kind = (mode == CGC_GET_COLUMN && type == GCA_TUPLES) ? QZcgc_cvar_kind(value->db_datatype) : 0;
    if (const i4 got = QZcgc_value_at_hand(cgc, type, kind, value); got != 0) return got;
    if (cgc->cgc_prefetch && (cgc->cgc_prefetch->cps_flags & CGC_PS_READING))
        return QZcga5_get_data(cgc, type, value->db_length, static_cast<char*>(value->db_data), kind);
    return QZcc1_read_bytes(cgc, type, kind, value->db_length, static_cast<char*>(value->db_data));
}

i4 QZcgc_more_data(CGC_ASSOC_BLOCK* cgc, i4 type) {
    if (!cgc || (cgc->cgc_assoc_flags & CGC_A_CLOSED) || (cgc->cgc_msg_flags & CGC_M_COMPLETE)) return 0;
    expect_data(cgc, type);
    bool error_met = false;
    while (cgc->cgc_data_offset >= cgc->cgc_data_length && !(cgc->cgc_msg_flags & CGC_M_COMPLETE)) {
        QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
        if (cgc->cgc_recv_type == GCA_ERROR) error_met = true;
        if (cgc->cgc_recv_type != type) return error_met ? -1 : 0;
    }
    if (error_met) cgc_raise(cgc, CGC_HDL_DBERR, nullptr);
    if (cgc->cgc_recv_type != type) return 0;
    return cgc->cgc_data_length - cgc->cgc_data_offset;
}

i4 QZcgc_read_results(CGC_ASSOC_BLOCK* cgc, bool stop, i4 type) {
    if (!cgc || (cgc->cgc_assoc_flags & CGC_A_CLOSED) || (cgc->cgc_msg_flags & CGC_M_COMPLETE)) {
        if (cgc) cgc->cgc_assoc_flags &= ~CGC_A_COPY;
        return 0;
    }
    expect_data(cgc, type);
    QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
    if (stop) {
        if (cgc->cgc_recv_type == GCA_ERROR && (cgc->cgc_assoc_flags & CGC_A_COPY)) {
            // One look at the expedited channel; what is there is answered,
            // and the reply goes on from its error message.
            QZcc3_read_buffer(cgc, 0, GCA_EXPEDITED);
            if (cgc->cgc_recv_type != 0 && !(cgc->cgc_assoc_flags & CGC_A_FAILED))
                answer_expedited(cgc, cgc->cgc_recv_type);
            cgc->cgc_recv_type = GCA_ERROR;
            cgc->cgc_data_length = cgc->cgc_data_offset = 0;
        }
        if ((cgc->cgc_msg_flags & CGC_M_COMPLETE) || cgc->cgc_recv_type == type) {
            cgc->cgc_assoc_flags &= ~CGC_A_COPY;
            return 0;
        }
        return 1;
    }
    const i4 rt = cgc->cgc_recv_type;
    // A failed receive was reported already; nothing new arrived to complain of.
    const bool failed = cgc->cgc_assoc_flags & CGC_A_FAILED;
    if (!failed && rt != type && rt != GCA_ERROR && rt != GCA_EVENT && rt != GCA_TDESCR && rt != GCA_RESPONSE) {
        char s1[32];
        char s2[32];
        char n[16];
        CVla(cgc->cgc_data_length, n);
        QZcc1_util_error(cgc, false, E_LC0020_WRONG_REPLY, 3, QZcc2_util_type_name(type, s1),
                         QZcc2_util_type_name(rt, s2), n);
    }
    return (cgc->cgc_msg_flags & CGC_M_COMPLETE) ? 0 : 1;
}

i4 QZcgc_event_read(CGC_ASSOC_BLOCK* cgc, i4 seconds) {
    if (!cgc) return 1;
    // A wait belongs to no statement's exchange.
    cgc->cgc_stmt_length = 0;
    // Nor is a reply's end there: a message met in the wait is read to its
    // own end, whatever piece it comes in.
    const u_i4 complete = cgc->cgc_msg_flags & CGC_M_COMPLETE;
    cgc->cgc_msg_flags = (cgc->cgc_msg_flags & ~CGC_M_COMPLETE) | CGC_M_EVENT_WAIT;
    const i8 deadline = seconds < 0 ? -1 : cgc_clock() + i8{seconds} * 1000;
    if (deadline >= 0) cgc->cgc_wait_end = std::max<i8>(deadline, 1);
    receive_buffer(cgc, deadline, false, GCA_NORMAL);
    cgc->cgc_wait_end = 0;
    cgc->cgc_msg_flags = (cgc->cgc_msg_flags & ~CGC_M_EVENT_WAIT) | complete;
    // Given up meanwhile (cut, lost, released): the errors are reported.
    if (cgc->cgc_assoc_flags & CGC_A_FAILED) return 1;
    const i4 rt = cgc->cgc_recv_type;
    if (rt == GCA_ERROR) return 1;
    if (rt == 0 || rt == GCA_EVENT) return 0;
    // Whatever else ended the wait fails it where the program sees it.
    char s[32];
    char n[16];
    CVla(cgc->cgc_data_length, n);
    QZcc1_util_error(cgc, true, E_LC0020_WRONG_REPLY, 3, "GCA_EVENT", QZcc2_util_type_name(rt, s), n);
    return 1;
}
