// Client message layer: an exchange whose statement was left.
//
// A routine of the program runs while a statement's message is built or
// sent (the query trace, the communication trace at a send, a long value's
// write handler) or while its reply is read (the error handler, the trace
// routines, COPY's routine, a long value's read handler). When it leaves
// by an exception, a jump or its thread's end, the frames that were
// building, sending or reading are gone halfway. QZcgc_leave brings the
// association back to where a statement can begin: at a reply's end, with
// a reply left open for the runtime to read on, or closed.
//
// What the gone frames had set for themselves, and is undone here:
//   CGC_M_READ_ERROR      an error message was being read
//   CGC_M_EVENT_WAIT      an event wait, or the reading behind a reply
//   CGC_M_NO_EVENTS       events were not being taken
//   CGC_M_PAST_END/BETWEEN  what waited behind a whole reply was read
//   CGC_M_UNDISPATCHED    a received buffer was traced, not yet dispatched
//   CGC_PS_BUSY           a pre-fetch stream was being loaded or read
//   CGC_M_PROMPTED        a prompt was being answered (its reply is sent,
//                         empty, before the statement is broken off)
//   cgc_prompt            a prompt was being gathered (answered so too)
//   cgc_held reply        a prompt's reply was being sent (wiped)
#include <cstring>

#include "embed/client/cgcint.h"

namespace {

// Interrupts the server (unless `sent`: the attention went already) and
// waits up to `seconds` on the layer's clock for its acknowledgement.
// true acknowledged: the exchange is at a reply's end. Otherwise the
// association is closed and failed: what is on the line is out of step.
bool interrupt_within(CGC_ASSOC_BLOCK* cgc, i4 seconds, bool sent) {
    if (cgc_break_until(cgc, 0, cgc_clock() + i8{seconds} * 1000, sent)) return true;
    QZcgc_disconnect(cgc, true);
    cgc->cgc_assoc_flags |= CGC_A_FAILED;
    cgc->cgc_msg_flags |= CGC_M_COMPLETE;
    return false;
}

}  // namespace

i4 QZcgc_leave(CGC_ASSOC_BLOCK* cgc, bool break_off, i4 seconds) {
    if (cgc == nullptr) return CGC_LEFT_CLOSED;
    // A prompt's reply whose send was left may be a secret: its sender
    // would have wiped it once sent.
    if (char* reply = cgc->cgc_held[CGC_HELD_REPLY]) std::memset(reply, 0, cgc->cgc_held_size[CGC_HELD_REPLY]);
    if ((cgc->cgc_assoc_flags & (CGC_A_CLOSED | CGC_A_FAILED)) != 0) return CGC_LEFT_CLOSED;
    u_i4& flags = cgc->cgc_msg_flags;
    // A buffer received and not dispatched (its trace ran first): the
    // reply cannot be read on from there.
    if (flags & CGC_M_UNDISPATCHED) break_off = true;
    // The server waits for a prompt's reply, and would take anything else
    // (an interrupt) for a broken dialogue: a prompt being answered, one
    // received and not dispatched, or one being gathered from its buffers
    // (left at the trace of one of them, or of the message that cut it
    // short).
    const bool undispatched_prompt = (flags & CGC_M_UNDISPATCHED) && cgc->cgc_recv_type == GCA_PROMPT;
    const bool prompted = (flags & CGC_M_PROMPTED) || undispatched_prompt || cgc->cgc_prompt.open;
    cgc_prompt_release(cgc);
    // Answered before its last buffer came: the rest is no new prompt.
    if (undispatched_prompt && !cgc->cgc_recv_parms.gca_it.gca_end_of_data) cgc->cgc_prompt.rest = true;
    flags &= ~(CGC_M_READ_ERROR | CGC_M_EVENT_WAIT | CGC_M_NO_EVENTS | CGC_M_UNDISPATCHED | CGC_M_PROMPTED);
    if (prompted) {
        // The reply the gone frames were sending, of which nothing went
        // out, is replaced by an empty one. What the statement stood on
        // went with those frames: it is broken off once the server has
        // its reply.
        const bool replying = (flags & CGC_M_BUILDING) && cgc->cgc_message_type == GCA_PRREPLY;
        if (!replying || !(flags & CGC_M_PART_SENT)) {
            if (replying) flags &= ~CGC_M_BUILDING;
            QZcgc_prompt_reply(cgc, cgc->cgc_query_language, 0, nullptr, 0);
            if (cgc->cgc_assoc_flags & (CGC_A_CLOSED | CGC_A_FAILED)) return CGC_LEFT_CLOSED;
            break_off = true;
        }
    }
    // Left while what waited behind a whole reply was read: that reply is
    // over, and what waits is the next reader's.
    if (flags & (CGC_M_PAST_END | CGC_M_BETWEEN))
        flags = (flags & ~(CGC_M_PAST_END | CGC_M_BETWEEN)) | CGC_M_COMPLETE | CGC_M_END_DATA;
    if (CGC_PREFETCH_STREAM* ps = cgc->cgc_prefetch) {
        ps->cps_flags &= ~CGC_PS_BUSY;
        // A load left halfway keeps none of its rows (as a failed load):
        // the rest of its answer is broken off, not read into the stream
        // from the middle.
        if (ps->cps_flags & CGC_PS_LOADING) {
            QZcga6_reset_stream(cgc);
            break_off = true;
        }
    }
    const i4 type = cgc->cgc_message_type;
    const bool copying = cgc->cgc_assoc_flags & CGC_A_COPY;
    if (flags & CGC_M_BUILDING) {
        // A statement's own message of which nothing went out: the server
        // never saw it, and the last reply's end is where the exchange
        // stands. Any other (a copy's, a prompt's reply, an interrupt) is
        // awaited inside an exchange.
        if (!(flags & CGC_M_PART_SENT) && !copying && type != GCA_PRREPLY && type != GCA_ATTENTION) {
            cgc->cgc_send_used = 0;
            cgc->cgc_qtext_length = 0;
            flags = (flags & ~CGC_M_BUILDING) | CGC_M_COMPLETE;
            return CGC_LEFT_UNSENT;
        }
        return interrupt_within(cgc, seconds, false) ? CGC_LEFT_BROKEN : CGC_LEFT_CLOSED;
    }
    // An interrupt sent already (left while its acknowledgement was
    // awaited) is waited for, not sent again.
    if (type == GCA_ATTENTION && !(flags & CGC_M_COMPLETE))
        return interrupt_within(cgc, seconds, true) ? CGC_LEFT_BROKEN : CGC_LEFT_CLOSED;
    if (flags & CGC_M_COMPLETE) {
        cgc->cgc_assoc_flags &= ~CGC_A_COPY;
        return CGC_LEFT_ENDED;
    }
    if (!break_off && !copying) return CGC_LEFT_OPEN;
    return interrupt_within(cgc, seconds, false) ? CGC_LEFT_BROKEN : CGC_LEFT_CLOSED;
}
