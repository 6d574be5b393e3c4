// Framing of a line: two channels over one transport connection, the purge
// mark, and the orderly close.
//
// Every send becomes one frame; the header goes into the 8 bytes in front
// of the caller's buffer, in native byte order:
//
//   +-----------------+-----------------+------------------+
//   | i32 channel     | i32 length      | length data bytes |
//   | 0 normal 1 exp. | (0 allowed)     |                   |
//   +-----------------+-----------------+------------------+
//
// Purge mark: 16 zero bytes (two empty normal-channel frames).
//
// A receive delivers one frame, or the part of it that fits; the rest of a
// frame, with its header rewritten to the remaining length, waits at the
// start of the line's receive buffer for the next receive of its channel.

#include <cstring>
#include <initializer_list>

#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "comm/connection/gcint.h"

namespace {

// Static storage makes this zero without an initializer. Sent whole, it reads as two headers with
// channel 0 and length 0. All lines share the array, so a driver's send must only read from it.
char GC_chopmarks[16];  // stays zero

// The trace tables are indexed by the state values below, so their order must follow the enums.
const char* const gc_trr[] = {"IDLE", "FILL", "CHECK", "LOOK"};
const char* const gc_trs[] = {"LOOK", "CHOP", "DATA"};
const char* const gc_trd[] = {"REL_WAIT", "RELEASE", "CLOSE_WAIT", "CLOSE"};
const char* const gc_chan[] = {"", " EXPEDITED"};
const char* const gc_chop[] = {"", " NEWCHOP"};

// R_IDLE holds no bytes, R_CHECK decides whether the frame at line->frame can be used yet, R_FILL
// reads more of it, and R_LOOK hands it to a receive.
enum : u_i1 { R_IDLE, R_FILL, R_CHECK, R_LOOK };
enum : u_i1 { S_LOOK, S_CHOP, S_DATA };
enum : u_i1 { D_REL_WAIT, D_RELEASE, D_CLOSE_WAIT, D_CLOSE };

// Slot index in line->send after the two channels. The slot has a null svc, so it must not be
// passed to finish() or reach the completion pass.
constexpr i4 SEND_PURGE = 2;

const char* lead(i4 level) { return gc_trace >= level ? "===\n" : ""; }

void copy_error(GC_SVC_PARMS* svc, const CL_SYSCALL_ERROR& e) {
    if (svc->os_error) *svc->os_error = e;
}

// Only marks the request. Its callback runs later from GC_drive_complete, so a state machine can
// finish a slot without being re-entered in the middle of a step.
void finish(GC_REQUEST_SLOT& slot, STATUS status) {
    slot.svc->status = status;
    slot.state = GC_SLOT_DONE;
}

void disc_sm(void* closure, STATUS);

}  // namespace

// Marks the pending sends of both channels as done with this status and the line's send error. The
// caller must follow with GC_drive_complete, or the callbacks do not run.
void GC_abort_sends(GC_LINE_BLOCK* line, STATUS status) {
    for (i4 chan : {GC_EXPEDITE, GC_NORMAL}) {
        GC_REQUEST_SLOT& s = line->send[chan];
        if (s.state != GC_SLOT_PEND) continue;
        copy_error(s.svc, line->snd_error);
        finish(s, status);
    }
}

void GC_abort_recvs(GC_LINE_BLOCK* line, STATUS status) {
    for (i4 chan : {GC_EXPEDITE, GC_NORMAL}) {
        GC_REQUEST_SLOT& s = line->recv[chan];
        if (s.state != GC_SLOT_PEND) continue;
        // A time-out ends only receives that asked for one; a receive with timeout_ms -1 stays
        // pending. Other statuses end both channels.
        if (status == GC_TIME_OUT && s.svc->timeout_ms == -1) {
            if (gc_trace >= 2)
                TRdisplay("GC_abort_recvs %d:%d status %x\n", line->id, chan, status);
            continue;
        }
        copy_error(s.svc, line->rcv_error);
        finish(s, status);
    }
}

void GC_drive_complete(GC_LINE_BLOCK* line) {
    // Completions may call back into this file and arrive here again. While the count is above
    // zero such a call only raises it and returns, and the outer call makes another pass for it.
    // For example, one nested call during the first pass takes the count from 1 to 2, so two more
    // passes follow.
    if (line->nesting++ > 0) return;
    auto pass = [line] {
        for (i4 chan : {GC_EXPEDITE, GC_NORMAL}) {
            GC_REQUEST_SLOT& r = line->recv[chan];
            if (r.state == GC_SLOT_DONE) {
                GC_SVC_PARMS* svc = r.svc;
                // The receive machine advances r.buf past what it delivered, so the distance from
                // the caller's buffer is the byte count. An empty frame gives 0 and so shows up as
                // a chop.
                svc->got_bytes = static_cast<i4>(r.buf - svc->buffer);
                svc->chop_seen = svc->got_bytes == 0;
                // The slot is idle before the callback runs, so the callback can post the next
                // receive on the same channel. That overwrites r.svc, which is why svc was copied
                // first.
                r.state = GC_SLOT_IDLE;
                if (gc_trace >= 2)
                    TRdisplay("GC_recv_comp %d: recv %d%s stat=%x%s\n", line->id, svc->got_bytes,
                              gc_chan[chan], svc->status, gc_chop[svc->chop_seen]);
                svc->completion(svc->closure);
            }
            GC_REQUEST_SLOT& s = line->send[chan];
            if (s.state == GC_SLOT_DONE) {
                GC_SVC_PARMS* svc = s.svc;
                s.state = GC_SLOT_IDLE;
                if (gc_trace >= 2)
                    TRdisplay("GC_send_comp %d: sent %d%s status %x\n", line->id, svc->send_bytes,
                              gc_chan[chan], svc->status);
                svc->completion(svc->closure);
            }
        }
    };
    pass();
    while (line->nesting > 0) {
        --line->nesting;
        pass();
    }
    // Comes after the passes, so that aborted sends and receives are reported while the line still
    // exists. Nothing may touch the line after this callback.
    if (line->close.state == GC_SLOT_DONE) {
        GC_SVC_PARMS* svc = line->close.svc;
        line->close.state = GC_SLOT_IDLE;
        if (gc_trace >= 2) TRdisplay("GC_close_comp %d: status %x\n", line->id, svc->status);
        svc->completion(svc->closure);  // may free the line
    }
}

// ---- send ----

void GC_send_sm(void* closure, STATUS status) {
    // Entered from GCsend or GCpurge with OK, and from the poll loop with its result. S_LOOK picks
    // a slot and sets up a.buf and a.len; S_DATA and S_CHOP push those bytes out over as many
    // calls as needed. snd_running stays 1 while the machine waits for the poll loop, which keeps
    // a second run from starting.
    auto* line = static_cast<GC_LINE_BLOCK*>(closure);
    BS_CALL_ARGS& a = line->snd_args;
    const BS_TRANSPORT_OPS* drv = line->driver;
    a.bcb = GC_bcb(line);
    a.lbcb = GC_listenbcb();
    a.regop = GC_regop(BS_POLL_SEND);
    a.timeout = -1;
    a.func = GC_send_sm;
    a.closure = line;
    a.syserr = &line->snd_error;
    if (status != OK && status != CL_POLL_TIMEOUT) {
        // The poll loop itself failed: nothing will make the socket ready.
        GC_abort_sends(line, status);
        // Cleared before the completions run, so that a callback which sends again can start the
        // machine.
        line->snd_running = 0;
        GC_drive_complete(line);
        return;
    }
    for (;;) {
        if (gc_trace >= 3) TRdisplay("GC_send_sm %d: state %s\n", line->id, gc_trs[line->snd_state]);
        if (line->snd_state == S_LOOK) {
            GC_REQUEST_SLOT* slot = nullptr;
            // Expedited data overtakes normal data, but only between frames, because S_LOOK is
            // reached again only after a whole frame is out. A purge mark goes last, behind the
            // sends already pending.
            if (line->send[GC_EXPEDITE].state == GC_SLOT_PEND) slot = &line->send[GC_EXPEDITE];
            else if (line->send[GC_NORMAL].state == GC_SLOT_PEND) slot = &line->send[GC_NORMAL];
            if (slot) {
                // The caller must own 8 writable bytes in front of its buffer. A normal send of
                // 100 bytes writes the header {0, 100} there and sets a.len to 108, so header and
                // data leave in one piece.
                GC_FRAME_HEADER h{slot == &line->send[GC_EXPEDITE] ? 1 : 0, slot->len};
                std::memcpy(slot->buf - sizeof h, &h, sizeof h);
                a.buf = slot->buf - sizeof h;
                a.len = slot->len + static_cast<i4>(sizeof h);
                line->sending = slot;
                line->snd_state = S_DATA;
            } else if (line->send[SEND_PURGE].state == GC_SLOT_PEND) {
                a.buf = GC_chopmarks;
                a.len = sizeof GC_chopmarks;
                line->sending = &line->send[SEND_PURGE];
                line->snd_state = S_CHOP;
            } else {
                if (gc_trace >= 3) TRdisplay("GC_send_sm %d: suspend\n", line->id);
                line->snd_running = 0;
                break;
            }
        } else {
            // The driver may take only part of the data. The loop relies on it to move a.buf
            // forward and to leave in a.len the bytes still to go; zero means the frame is out.
            drv->send(&a);
            if (a.status != OK) {
                if (gc_trace >= 1) TRdisplay("GC_send_sm %d: BSsend failed %x\n", line->id, a.status);
                STATUS s = line->snd_error.errnum == 32 ? GC_ASSOC_FAIL : a.status;
                GC_abort_sends(line, s);
                line->snd_running = 0;
                break;
            }
            if (a.len == 0) {
                GC_REQUEST_SLOT* slot = line->sending;
                if (slot == &line->send[SEND_PURGE]) {
                    slot->state = GC_SLOT_IDLE;  // a purge is never completed
                } else {
                    slot->buf += slot->len;
                    slot->len = 0;
                    finish(*slot, OK);
                }
                line->snd_state = S_LOOK;
                continue;
            }
        }
        // Wait for room to write the rest.
        if (gc_trace >= 3) TRdisplay("GC_send_sm %d: polling to send %d bytes\n", line->id, a.len);
        // When regfd returns true, the poll loop calls this function again and the saved state
        // resumes the transfer. When it returns false, the loop goes on to send at once.
        if (a.len > 0 && drv->regfd(&a)) return;
    }
    GC_drive_complete(line);
}

// Posts one send; each channel holds a single request at a time. If the machine is already
// running, it finds the slot at its next S_LOOK. Otherwise it starts here, and the completion may
// run before this call returns.
void GCsend(GC_SVC_PARMS* svc) {
    GC_LINE_BLOCK* line = svc->line;
    svc->status = OK;
    i4 chan = svc->channel == GC_EXPEDITE ? GC_EXPEDITE : GC_NORMAL;
    if (gc_trace >= 1)
        TRdisplay("%sGCsend %d: send %d%s\n", lead(3), line->id, svc->send_bytes, gc_chan[chan]);
    GC_REQUEST_SLOT& slot = line->send[chan];
    // A second send on a busy channel is not queued: it ends the pending sends of both channels
    // with GC_ASSOC_FAIL.
    if (slot.state != GC_SLOT_IDLE) {
        if (gc_trace >= 1) TRdisplay("GCsend: duplicate request\n");
        GC_abort_sends(line, GC_ASSOC_FAIL);
        GC_drive_complete(line);
        return;
    }
    slot.svc = svc;
    slot.buf = svc->buffer;
    slot.len = svc->send_bytes;
    slot.state = GC_SLOT_PEND;
    // The first send to an old peer goes out from line->peer at the fixed size GC_OLD_PEER_SIZE,
    // with at most GC_OLD_PEER_GCA_SIZE bytes of the caller's data copied to its front. The frame
    // header is written just before slot.buf, so line->peer needs 8 spare bytes in front too.
    // Clearing the flag makes this happen once.
    if (line->flags & GC_OLD_PEER_SEND) {
        i4 n = svc->send_bytes < GC_OLD_PEER_GCA_SIZE ? svc->send_bytes : GC_OLD_PEER_GCA_SIZE;
        std::memcpy(line->peer, svc->buffer, static_cast<size_t>(n));
        slot.buf = line->peer;
        slot.len = GC_OLD_PEER_SIZE;
        line->flags &= ~GC_OLD_PEER_SEND;
        if (gc_trace >= 1) TRdisplay("GCsend %d: sending GCA and CL peer info\n", line->id);
    }
    if (!line->snd_running) {
        line->snd_running = 1;
        GC_send_sm(line, OK);
        // If the first call stopped at regfd, the state is S_DATA, and this second call goes
        // directly to the driver's send without waiting for the poll loop.
        if (qzsynclisten && chan == GC_NORMAL) GC_send_sm(line, OK);
    }
}

void GCpurge(GC_SVC_PARMS* svc) {
    GC_LINE_BLOCK* line = svc->line;
    svc->status = OK;
    if (gc_trace >= 1) TRdisplay("%sGCpurge %d\n", lead(3), line->id);
    GC_REQUEST_SLOT& slot = line->send[SEND_PURGE];
    // Purges do not queue up: one requested while another is pending is covered by the same mark.
    // The slot keeps no pointer to svc and no completion is called, so the caller has svc back on
    // return.
    if (slot.state == GC_SLOT_PEND) return;
    slot.svc = nullptr;
    slot.state = GC_SLOT_PEND;
    if (!line->snd_running) {
        line->snd_running = 1;
        GC_send_sm(line, OK);
        if (qzsynclisten && svc->channel == GC_NORMAL) GC_send_sm(line, OK);
    }
}

// ---- receive ----

namespace {

// Move the bytes from `from` to the end of the data to the start of the
// line's buffer, with a header first when `header` is given.
void keep_rest(GC_LINE_BLOCK* line, const char* from, const GC_FRAME_HEADER* header) {
    // The source may lie in line->buffer itself, hence memmove. Say 40 bytes of a fully read
    // 100-byte frame were delivered: the other 60 move to buffer + 8, the header with length 60
    // goes in front, and rcv_end becomes buffer + 68. The added header fits because `from` then
    // lies at least 8 bytes into the old area.
    size_t rest = static_cast<size_t>(line->rcv_end - from);
    size_t at = header ? sizeof *header : 0;
    std::memmove(line->buffer + at, from, rest);
    if (header) std::memcpy(line->buffer, header, sizeof *header);
    line->rcv_area = line->frame = line->buffer;
    line->rcv_end = line->buffer + at + rest;
    line->rcv_limit = line->buffer + GC_RCV_BUF_SIZE;
}

// Whether a pending receive has a time-out (one that has none never
// ends for want of data).
bool timed_receive(const GC_LINE_BLOCK* line) {
    for (const GC_REQUEST_SLOT& r : line->recv)
        if (r.state == GC_SLOT_PEND && r.svc->timeout_ms != -1) return true;
    return false;
}

}  // namespace

// Runs the receive side until no receive it serves is pending, or until it must wait. GCreceive
// enters with OK; the poll loop enters with its result, which R_FILL examines. rcv_running stays 1
// during a wait, so a receive posted meanwhile only fills its slot.
void GC_recv_sm(void* closure, STATUS timed_out) {
    auto* line = static_cast<GC_LINE_BLOCK*>(closure);
    BS_CALL_ARGS& a = line->rcv_args;
    const BS_TRANSPORT_OPS* drv = line->driver;
    a.bcb = GC_bcb(line);
    a.lbcb = GC_listenbcb();
    a.regop = GC_regop(BS_POLL_RECEIVE);
    a.func = GC_recv_sm;
    a.closure = line;
    a.status = OK;
    a.syserr = &line->rcv_error;
    if (gc_trace >= 3) TRdisplay("GC_recv_sm %d: state %s\n", line->id, gc_trr[line->rcv_state]);

    auto failure = [line](STATUS s) {
        if (gc_trace >= 1) TRdisplay("GC_recv_sm %d: BSread failed %x\n", line->id, s);
        GC_abort_recvs(line, s);
    };

    // failure() ends the loop by leaving no slot pending. The exception is GC_TIME_OUT, after
    // which a receive without a time-out keeps the loop going. With qzsynclisten set, an expedited
    // receive alone does not drive reading.
    while (line->recv[GC_NORMAL].state == GC_SLOT_PEND ||
           (!qzsynclisten && line->recv[GC_EXPEDITE].state == GC_SLOT_PEND)) {
        switch (line->rcv_state) {
        case R_IDLE: {
            GC_REQUEST_SLOT& n = line->recv[GC_NORMAL];
            // For a large normal receive, reading starts 8 bytes before the caller's buffer, so
            // the header falls in front and the data lands in place without a copy. The caller
            // must own those 8 bytes. Smaller receives go through the line's buffer.
            if (n.state == GC_SLOT_PEND && n.len > GC_CHUNK_SIZE - 1) {
                line->rcv_area = n.buf - sizeof(GC_FRAME_HEADER);
            } else {
                line->rcv_area = line->buffer;
            }
            line->rcv_limit = line->rcv_area + GC_RCV_BUF_SIZE;
            line->frame = line->rcv_end = line->rcv_area;
            line->rcv_state = R_CHECK;
            break;
        }
        case R_CHECK: {
            i4 have = static_cast<i4>(line->rcv_end - line->frame);
            GC_FRAME_HEADER h{};
            if (have >= 8) std::memcpy(&h, line->frame, sizeof h);
            // A frame is ready once all of it is here: with length 100, 50 bytes in hand mean
            // another read and 108 are enough. It is also taken incomplete when the area is full,
            // since no more could be read, and a negative length goes on to R_LOOK to be refused
            // there.
            if (have >= 8 && (h.length < 0 || h.length <= have - 8 ||
                              line->rcv_end == line->rcv_limit)) {
                // R_LOOK uses the channel as an index into line->recv, so other values must be
                // stopped here.
                if (h.channel != GC_NORMAL && h.channel != GC_EXPEDITE) {
                    if (gc_trace >= 1)
                        TRdisplay("GCreceive %d: bad MTYP %d/%d\n", line->id, h.channel, h.length);
                    failure(GC_ASSOC_FAIL);
                    break;
                }
                if (gc_trace >= 3)
                    TRdisplay("GC_recv_sm %d: recv MTYP %s len %d (%d read)\n", line->id,
                              h.channel ? "EXPEDITED" : "NORMAL", h.length, have);
                line->rcv_state = R_LOOK;
                break;
            }
            a.buf = line->rcv_end;
            a.len = static_cast<i4>(line->rcv_limit - line->rcv_end);
            // A timed receive ends in its time also inside a frame: a peer
            // that sends part of one and then nothing cannot hold it.
            a.timeout = line->rcv_deadline < 0 || !timed_receive(line) ? -1 : TMms_until(line->rcv_deadline);
            // Set before regfd, because the call from the poll loop resumes in this state.
            line->rcv_state = R_FILL;
            if (gc_trace >= 3)
                TRdisplay("GC_recv_sm %d: polling to read %d bytes\n", line->id, a.len);
            if (drv->regfd(&a)) {
                // A timed receive may have ended while an untimed one is still waiting; its
                // callback runs now instead of after the next data. The line is not used
                // afterwards, as a callback may release it.
                GC_drive_complete(line);
                return;
            }
            timed_out = OK;
            break;
        }
        case R_FILL: {
            if (timed_out == CL_POLL_TIMEOUT) {
                timed_out = OK;
                // What of a frame was read stays for the next receive, in
                // the line's own buffer (the caller may reuse its own).
                if (line->rcv_end > line->frame) {
                    if (line->rcv_area != line->buffer) keep_rest(line, line->frame, nullptr);
                    line->rcv_state = R_CHECK;
                } else {
                    line->rcv_state = R_IDLE;
                }
                failure(GC_TIME_OUT);
                break;
            }
            if (timed_out != OK) {
                // The poll loop failed: no receive can be served.
                STATUS s = timed_out;
                timed_out = OK;
                line->rcv_state = R_CHECK;
                failure(s);
                break;
            }
            a.buf = line->rcv_end;
            a.len = static_cast<i4>(line->rcv_limit - line->rcv_end);
            drv->receive(&a);
            if (a.status != OK) {
                failure(a.status);
                break;
            }
            // The driver leaves a.buf just past the bytes it read, which makes it the new end of
            // the data.
            line->rcv_end = a.buf;
            line->rcv_state = R_CHECK;
            break;
        }
        case R_LOOK: {
            GC_FRAME_HEADER h;
            std::memcpy(&h, line->frame, sizeof h);
            if (h.length < 0) {
                failure(GC_BAD_FRAME_LEN);
                break;
            }
            char* data = line->frame + sizeof h;
            i4 present = static_cast<i4>(line->rcv_end - data);
            GC_REQUEST_SLOT& slot = line->recv[h.channel];
            if (slot.state == GC_SLOT_PEND) {
                // Delivers the smallest of what the frame has left, what the caller wants and what
                // has been read. With length 100, 40 wanted and all 100 present, n is 40 and
                // h.length drops to 60. An empty frame completes the receive with 0 bytes.
                i4 n = h.length;
                if (slot.len < n) n = slot.len;
                if (present < n) n = present;
                if (gc_trace >= 3) TRdisplay("GC_recv_sm %d: using %d bytes\n", line->id, n);
                // The two are equal when the frame was read straight into this caller's buffer.
                if (data != slot.buf) std::memmove(slot.buf, data, static_cast<size_t>(n));
                slot.buf += n;
                slot.len -= n;
                finish(slot, OK);
                h.length -= n;
                const char* rest = data + n;
                // Nothing is left only if the frame is used up and no byte of a following one was
                // read.
                if (rest == line->rcv_end && h.length == 0) {
                    line->rcv_state = R_IDLE;
                } else {
                    if (gc_trace >= 3)
                        TRdisplay("GC_recv_sm %d: excess %d mtyp %d buffer\n", line->id,
                                  static_cast<i4>(line->rcv_end - rest), h.channel);
                    // A partly delivered frame needs its header rewritten with the remaining
                    // length. If the frame is used up, the rest begins with the next frame's own
                    // header, so none is added.
                    keep_rest(line, rest, h.length > 0 ? &h : nullptr);
                    line->rcv_state = R_CHECK;
                }
                break;
            }
            // No receive for this frame's channel yet.
            i4 other = h.channel == GC_NORMAL ? GC_EXPEDITE : GC_NORMAL;
            GC_REQUEST_SLOT& o = line->recv[other];
            // A timed look at the expedited channel ends when normal data
            // comes instead; expedited data ends a normal receive, timed or
            // not, with GC_EXPEDITED (a time-out would hide it).
            if (h.channel == GC_EXPEDITE) {
                if (o.state == GC_SLOT_PEND) finish(o, GC_EXPEDITED);
            } else if (o.state == GC_SLOT_PEND && o.svc->timeout_ms != -1) {
                finish(o, GC_TIME_OUT);
            }
            // A frame read straight into a caller's buffer moves to the line's
            // own buffer: the caller may reuse its buffer once completed.
            if (line->rcv_area != line->buffer) keep_rest(line, line->frame, nullptr);
            // A plain break would return to the loop, where an untimed expedited receive still
            // pending would meet the same frame again and spin forever.
            goto suspend;
        }
        }
    }
suspend:
    if (gc_trace >= 3) TRdisplay("GC_recv_sm %d: suspend\n", line->id);
    // Cleared before the completions, so that a callback posting a receive can start the machine
    // again.
    line->rcv_running = 0;
    GC_drive_complete(line);
}

// Posts one receive per channel, then starts the machine unless it is already running. Data
// already held can satisfy the request at once, so the completion may run before this call
// returns.
void GCreceive(GC_SVC_PARMS* svc) {
    GC_LINE_BLOCK* line = svc->line;
    svc->status = OK;
    i4 chan = svc->channel == GC_EXPEDITE ? GC_EXPEDITE : GC_NORMAL;
    if (gc_trace >= 1)
        TRdisplay("%sGCreceive %d: want %d%s\n", lead(2), line->id, svc->want_bytes,
                  gc_chan[chan]);
    GC_REQUEST_SLOT& slot = line->recv[chan];
    if (slot.state != GC_SLOT_IDLE || !svc->buffer) {
        if (gc_trace >= 1)
            TRdisplay(slot.state != GC_SLOT_IDLE ? "GCreceive %d: duplicate request\n"
                                                 : "GCreceive %d: null request\n",
                      line->id);
        GC_abort_recvs(line, GC_ASSOC_FAIL);
        GC_drive_complete(line);
        return;
    }
    slot.svc = svc;
    slot.buf = svc->buffer;
    slot.len = svc->want_bytes;
    slot.state = GC_SLOT_PEND;
    line->rcv_timeout = svc->timeout_ms;
    // Kept as a point in time, so a frame arriving in pieces does not restart the wait: each poll
    // gets only the time still left. A negative time-out is stored as -1, meaning no deadline.
    line->rcv_deadline = svc->timeout_ms < 0 ? -1 : TMsteady_ms() + svc->timeout_ms;
    // The first receive from an old peer is answered from line->peer without reading the
    // connection. The count is held between 0 and GC_OLD_PEER_GCA_SIZE, and clearing the flag
    // sends later receives to the connection.
    if (line->flags & GC_OLD_PEER_RECV) {
        i4 n = svc->want_bytes < GC_OLD_PEER_GCA_SIZE ? svc->want_bytes : GC_OLD_PEER_GCA_SIZE;
        if (n < 0) n = 0;
        std::memcpy(svc->buffer, line->peer, static_cast<size_t>(n));
        slot.buf += n;
        finish(slot, OK);
        line->flags &= ~GC_OLD_PEER_RECV;
        if (gc_trace >= 1) TRdisplay("GCreceive %d: returning peer info\n", line->id);
        GC_drive_complete(line);
        return;
    }
    // A request for no bytes completes at once and takes nothing from a waiting frame. The check
    // after the callback compares pointers only, so it does not read a line that may be gone; it
    // depends on svc->line having been changed by the release.
    if (svc->want_bytes <= 0) {
        finish(slot, OK);
        GC_drive_complete(line);
        // The completion may have disconnected and released the line.
        if (svc->line != line) return;
    }
    if (!line->rcv_running) {
        line->rcv_running = 1;
        GC_recv_sm(line, OK);
        // Runs again only if the first run has suspended. With no normal receive pending, this run
        // goes straight to suspend.
        if (qzsynclisten && chan == GC_NORMAL && !line->rcv_running) {
            line->rcv_running = 1;
            GC_recv_sm(line, OK);
        }
    }
}

// Tells whether bytes already read from the connection are waiting in the line, which polling the
// socket would not show. They may be only part of a frame. A null line holds nothing.
bool GCheld(const GC_LINE_BLOCK* line) {
    return line != nullptr && line->rcv_state != R_IDLE && line->rcv_end > line->frame;
}

// ---- disconnect ----

namespace {

// Walks from release to close, waiting in the poll loop before each step where regfd asks for it.
// The poll status is ignored, so a failed wait still leads on to the close.
void disc_sm(void* closure, STATUS) {
    auto* line = static_cast<GC_LINE_BLOCK*>(closure);
    BS_CALL_ARGS& a = line->dsc_args;
    const BS_TRANSPORT_OPS* drv = line->driver;
    a.bcb = GC_bcb(line);
    a.lbcb = GC_listenbcb();
    a.func = disc_sm;
    a.closure = line;
    a.status = OK;
    a.timeout = -1;
    a.syserr = &line->dsc_error;
    if (gc_trace >= 3) TRdisplay("GC_disc_sm %d: <<<entered>>>\n", line->id);
    for (;;) {
        if (gc_trace >= 3) TRdisplay("GC_disc_sm %d: state %s\n", line->id, gc_trd[line->dsc_state]);
        switch (line->dsc_state) {
        case D_REL_WAIT:
            if (drv->release) {
                // The next state is stored before regfd, since a true return means that the poll
                // loop re-enters there.
                line->dsc_state = D_RELEASE;
                a.regop = GC_regop(BS_POLL_RELEASE);
                if (drv->regfd(&a)) return;
            } else {
                // A driver without a release step goes directly to close, with no wait before it.
                line->dsc_state = D_CLOSE;
            }
            break;
        case D_RELEASE:
            drv->release(&a);
            line->dsc_state = D_CLOSE_WAIT;
            break;
        case D_CLOSE_WAIT:
            line->dsc_state = D_CLOSE;
            a.regop = GC_regop(BS_POLL_CLOSE);
            if (drv->regfd(&a)) return;
            break;
        case D_CLOSE:
            drv->close(&a);
            // The close is not finished yet: wait once more, then call it again.
            if (a.status == BS_TRYNEXT) {
                line->dsc_state = D_CLOSE_WAIT;
                break;
            }
            line->close.state = GC_SLOT_DONE;  // status stays 0 whatever close said
            GC_drive_complete(line);
            return;
        }
    }
}

}  // namespace

// Ends whatever is pending and starts the close. svc is kept in line->close and must stay valid
// until its completion runs. With no line there is nothing to close, and the completion runs at
// once.
void GCdisconn(GC_SVC_PARMS* svc) {
    GC_LINE_BLOCK* line = svc->line;
    svc->status = OK;
    if (!line) {
        svc->completion(svc->closure);
        return;
    }
    if (gc_trace >= 1) TRdisplay("%sGCdisconn %d\n", lead(3), line->id);
    // These calls only mark the slots. Their callbacks run in GC_drive_complete, at the latest
    // when disc_sm has closed the connection, and ahead of the completion of the disconnect
    // itself.
    GC_abort_recvs(line, GC_ASSOC_ABORTED);
    GC_abort_sends(line, GC_ASSOC_ABORTED);
    line->close.svc = svc;
    line->close.state = GC_SLOT_PEND;
    line->dsc_state = D_REL_WAIT;
    disc_sm(line, OK);
}
