// Fuzz target: several RECEIVEs on one association above API level 4, each
// ending where the partner's bytes make it end: a message cut by a frame on
// the expedited channel, a purge's chop mark, a time-out, a header that
// contradicts itself, a body that breaks its descriptor, the partner gone.
// Every RECEIVE gets a buffer of its own that is freed as soon as it
// returns: a decoder that goes on writing into an earlier caller's buffer,
// or output outside the buffer given, is a finding.
//
// The partner's bytes wait in a socket pair whose far end is then shut for
// writing; the association's line is made from the near end the way
// RESTORE makes one (Unix-domain driver). Normal-channel RECEIVEs are
// synchronous; an expedited one is posted to complete while they run (a
// synchronous one would wait for ever behind normal data), and its buffer
// goes when it completes.
//
// Input:
//   byte 0             number of RECEIVEs (1 + n % 8); bit 6 set: traced
//                      at level 5 (the dump follows the frames the
//                      partner's bytes make); bit 7 set: the order check
//                      below instead
//   2 bytes each       flags (bit 0 decode, bit 1 expedited channel),
//                      room in units of 8 bytes
//   then frames        u8 kind (bit 0 expedited; bit 1 an empty frame, a
//                      chop mark on the normal channel), u8 length, bytes
//
// The order check: raw delivery keeps its place whatever comes between two
// bytes of the normal stream. Whole messages go out as one stream cut into
// frames at any bytes, an interrupt on the expedited channel at each cut;
// RECEIVEs of the same room take them, without a time-out or timed (a
// poll, or 1 ms: one that ends with its time must have taken nothing), and
// one that meets the interrupt waiting (0xC0058) is followed by an
// expedited RECEIVE that must take it. Every message must come whole and in
// order, else the process stops.
//   byte 0 (bit 7)     bit 6 timed RECEIVEs, bit 5 of 1 ms, else polls
//   byte 1             room, in units of 8 bytes (1 + n % 64)
//   byte 2             number of messages (1 + n % 8), then each:
//                      u8 type (20 + n % 10; a piece after one without
//                      end of data keeps that one's), u8 flags (bit 0 end
//                      of data), u8 length, bytes
//   the rest           cuts: each byte k, 1 + k bytes after the last
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/connection/gcint.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gcaint.h"

namespace {

GCA_CLIENT_BLOCK* g_cb = nullptr;

STATUS call(i4 service, GCA_SERVICE_PARMS* p, i4 timeout) {
    STATUS st = 0;
    if (QZGCa_cb_call(&g_cb, service, p, GCA_SYNC_FLAG, nullptr, timeout, &st) != OK) return st;
    return p->gca_com.gca_call_status;
}

bool start() {
    GCA_SERVICE_PARMS p{};
    p.gca_in.gca_flags = 1 | GCA_API_LEVEL_SPECIFIED;
    p.gca_in.gca_api_level = 5;
    p.gca_in.gca_client_protocol = 68;
    if (call(GCA_INITIATE, &p, -1) != OK) std::abort();
    GCdriver = &BS_sockunix;
    return true;
}

void put_frame(std::string& out, i4 channel, const uint8_t* data, size_t n) {
    const i4 head[2] = {channel, static_cast<i4>(n)};
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out.append(reinterpret_cast<const char*>(data), n);
}

// The association over `fd`, as RESTORE would set it up.
GCA_ASSOC_BLOCK* associate(int fd) {
    GC_SAVE_RECORD rec{GC_SAVE_MAGIC, GC_SAVE_VERSION, 1, {}};
    BS_CONN_BLOCK bcb{};
    bcb.fd = fd;
    std::memcpy(rec.bcb, &bcb, sizeof bcb);
    GC_SVC_PARMS gc{};
    gc.buffer = reinterpret_cast<char*>(&rec);
    gc.want_bytes = sizeof rec;
    GCrestore(&gc);
    if (gc.status != OK) std::abort();
    GCA_ASSOC_BLOCK* acb = gca_add_acb();
    if (!acb) std::abort();
    acb->line = gc.line;
    acb->size_advise = GCA_NORMAL_SIZE;
    acb->rcv_chan[0].size = acb->snd_chan[0].size = GCA_NORMAL_SIZE;
    acb->rcv_chan[1].size = acb->snd_chan[1].size = GCA_EXP_SIZE;
    gca_acb_buffers(acb);
    if (!acb->buffers) std::abort();
    acb->from_peer.version = GCA_IPC_PROTOCOL;
    acb->from_peer.protocol = acb->to_peer.protocol = 68;
    return acb;
}

// The partner's bytes, well within a socket's buffer, written whole at once
// into a socket pair whose far end (`*partner`, for the caller to close)
// is then shut for writing; the association over the near end.
GCA_ASSOC_BLOCK* open_line(const std::string& bytes, int* partner) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    qzsock_nonblock(sv[0]);
    if (write(sv[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    shutdown(sv[1], SHUT_WR);
    *partner = sv[1];
    return associate(sv[0]);
}

// What a RECEIVE that returned OK reports lies inside its buffer.
void check(const GCA_RV_PARMS& rv, const char* buffer, i4 room) {
    if (rv.gca_call_status != OK) return;
    if (rv.gca_data_length < 0 || rv.gca_data_length > room || rv.gca_data_area < buffer ||
        rv.gca_data_area + rv.gca_data_length > buffer + room)
        __builtin_trap();
}

// The one expedited RECEIVE that may be under way.
struct Expedited {
    bool active = false;
    i4 room = 0;
    std::unique_ptr<char[]> buffer;
    GCA_SERVICE_PARMS p{};
};
Expedited g_exp;

void expedited_done(void*) {
    check(g_exp.p.gca_rv, g_exp.buffer.get(), g_exp.room);
    g_exp.buffer.reset();
    g_exp.active = false;
}

void post_expedited(i4 id, bool formatted, i4 room) {
    if (g_exp.active) return;
    g_exp.room = room;
    g_exp.buffer.reset(new char[room > 0 ? room : 1]);
    g_exp.p = GCA_SERVICE_PARMS{};
    g_exp.p.gca_rv.gca_association_id = id;
    g_exp.p.gca_rv.gca_flags = formatted ? GCA_RV_FORMATTED : 0;
    g_exp.p.gca_rv.gca_channel = GCA_EXPEDITED;
    g_exp.p.gca_rv.gca_buffer = g_exp.buffer.get();
    g_exp.p.gca_rv.gca_buffer_length = room;
    g_exp.p.gca_rv.gca_done_routine = expedited_done;
    g_exp.active = true;
    STATUS st = OK;
    if (QZGCa_cb_call(&g_cb, GCA_RECEIVE, &g_exp.p, GCA_NO_DONE_SET, nullptr, -1, &st) != OK) {
        g_exp.buffer.reset();
        g_exp.active = false;
    }
}

// One message as the partner sent it, or as RECEIVEs delivered it.
struct Message {
    i4 type;
    std::string data;
    bool operator==(const Message&) const = default;
};

void order_check(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const i4 timeout = (data[0] & 0x40) ? ((data[0] & 0x20) ? 1 : 0) : -1;
    const i4 room = 8 * (1 + data[1] % 64);
    const size_t count = 1 + data[2] % 8;
    const uint8_t* in = data + 3;
    const uint8_t* end = data + size;
    std::string stream;
    std::vector<Message> sent;
    Message whole{-1, ""};
    for (size_t m = 0; m < count && end - in >= 3; ++m) {
        // Data messages only (an attention would start a purge); the
        // pieces of one message are of its type.
        const i4 type = whole.type >= 0 ? whole.type : 20 + in[0] % 10;
        const bool eod = in[1] & 1;
        size_t n = in[2];
        in += 3;
        if (n > static_cast<size_t>(end - in)) n = static_cast<size_t>(end - in);
        GCA_BUFFER_HEADER h{};
        h.msg_size = static_cast<i4>(n) + GCA_HDR_SIZE;
        h.msg_type = type;
        h.data_offset = GCA_HDR_SIZE;
        h.data_length = static_cast<i4>(n);
        h.flags = static_cast<u_i1>(GCA_EOG | (eod ? GCA_EOD : 0));
        stream.append(reinterpret_cast<const char*>(&h), sizeof h);
        stream.append(reinterpret_cast<const char*>(in), n);
        whole.type = type;
        whole.data.append(reinterpret_cast<const char*>(in), n);
        if (eod) {
            sent.push_back(whole);
            whole = Message{-1, ""};
        }
        in += n;
    }
    if (sent.empty()) return;
    // The stream up to the last message's end; frames cut where the rest says.
    std::string frames;
    const uint8_t interrupt[GCA_HDR_SIZE + 4] = {GCA_HDR_SIZE + 4, 0, 0, 0, GCA_NP_INTERRUPT, 0, 0, 0,
                                                 GCA_HDR_SIZE, 0, 0, 0, 4, 0, 0, 0, GCA_EOD | GCA_EOG};
    size_t at = 0;
    for (; in < end && at < stream.size(); ++in) {
        const size_t n = std::min<size_t>(1 + *in, stream.size() - at);
        put_frame(frames, GCA_NORMAL, reinterpret_cast<const uint8_t*>(stream.data() + at), n);
        put_frame(frames, GCA_EXPEDITED, interrupt, sizeof interrupt);
        at += n;
    }
    if (at < stream.size())
        put_frame(frames, GCA_NORMAL, reinterpret_cast<const uint8_t*>(stream.data() + at), stream.size() - at);
    int partner = -1;
    const i4 id = open_line(frames, &partner)->assoc_id;
    std::vector<Message> got;
    Message part{-1, ""};
    for (int r = 0; r < 4096 && got.size() < sent.size(); ++r) {
        std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(room)]);
        GCA_SERVICE_PARMS p{};
        p.gca_rv.gca_association_id = id;
        p.gca_rv.gca_channel = GCA_NORMAL;
        p.gca_rv.gca_buffer = buffer.get();
        p.gca_rv.gca_buffer_length = room;
        const STATUS st = call(GCA_RECEIVE, &p, timeout);
        if (st == E_GC0020_TIME_OUT && timeout >= 0) continue;
        if (st == E_GC0058_EXPEDITED) {
            char exp[GCA_EXP_SIZE];
            GCA_SERVICE_PARMS e{};
            e.gca_rv.gca_association_id = id;
            e.gca_rv.gca_channel = GCA_EXPEDITED;
            e.gca_rv.gca_buffer = exp;
            e.gca_rv.gca_buffer_length = sizeof exp;
            if (call(GCA_RECEIVE, &e, 0) != OK || e.gca_rv.gca_message_type != GCA_NP_INTERRUPT) std::abort();
            continue;
        }
        if (st != OK) std::abort();   // the stream read out of step
        check(p.gca_rv, buffer.get(), room);
        if (part.type != p.gca_rv.gca_message_type) part = Message{p.gca_rv.gca_message_type, ""};
        part.data.append(p.gca_rv.gca_data_area, static_cast<size_t>(p.gca_rv.gca_data_length));
        if (p.gca_rv.gca_end_of_data) {
            got.push_back(part);
            part = Message{-1, ""};
        }
    }
    if (got != sent) std::abort();
    GCA_SERVICE_PARMS da{};
    da.gca_da.gca_association_id = id;
    call(GCA_DISASSOC, &da, -1);
    close(partner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = start();
    (void)ready;
    if (size < 1) return 0;
    if (data[0] & 0x80) {
        order_check(data, size);
        return 0;
    }
    const size_t receives = 1 + data[0] % 8;
    if (size < 1 + 2 * receives) return 0;
    // Traced into a file emptied for each input.
    static const std::string trace = "/tmp/qz-fuzz-gca-receive-" + std::to_string(getpid()) + ".trc";
    CL_SYSCALL_ERROR err;
    const bool traced = (data[0] & 0x40) != 0 &&
                        TRset_file(TR_F_OPEN, trace.c_str(), static_cast<i4>(trace.size()), &err) == OK;
    QZGCa_global.trace_level = traced ? 5 : 0;
    const uint8_t* spec = data + 1;
    const uint8_t* in = spec + 2 * receives;
    const uint8_t* end = data + size;

    std::string stream;
    while (end - in >= 2) {
        const i4 channel = in[0] & 1;
        const bool empty = in[0] & 2;
        size_t n = in[1];
        in += 2;
        if (n > static_cast<size_t>(end - in)) n = static_cast<size_t>(end - in);
        put_frame(stream, channel, in, empty ? 0 : n);
        in += n;
    }
    int partner = -1;
    GCA_ASSOC_BLOCK* acb = open_line(stream, &partner);
    const i4 id = acb->assoc_id;
    for (size_t r = 0; r < receives; ++r) {
        const u_i1 flags = spec[2 * r];
        const i4 room = 8 * spec[2 * r + 1];
        if (flags & 2) {
            post_expedited(id, flags & 1, room);
            continue;
        }
        std::unique_ptr<char[]> buffer(new char[room > 0 ? room : 1]);
        GCA_SERVICE_PARMS p{};
        p.gca_rv.gca_association_id = id;
        p.gca_rv.gca_flags = (flags & 1) ? GCA_RV_FORMATTED : 0;
        p.gca_rv.gca_channel = GCA_NORMAL;
        p.gca_rv.gca_buffer = buffer.get();
        p.gca_rv.gca_buffer_length = room;
        call(GCA_RECEIVE, &p, 1);
        check(p.gca_rv, buffer.get(), room);
        buffer.reset();
        // An attention leaves an acknowledgement to send before anything else.
        if (acb->flags & GCA_IACK_EXPECTED) {
            i4 zero = 0;
            GCA_SERVICE_PARMS s{};
            s.gca_sd.gca_association_id = id;
            s.gca_sd.gca_buffer = reinterpret_cast<char*>(&zero);
            s.gca_sd.gca_message_type = GCA_IACK;
            s.gca_sd.gca_data_length = sizeof zero;
            s.gca_sd.gca_end_of_data = 1;
            call(GCA_SEND, &s, 1);
        }
    }
    GCA_SERVICE_PARMS da{};
    da.gca_da.gca_association_id = id;
    call(GCA_DISASSOC, &da, -1);
    // The association is gone: so is any RECEIVE that was under way.
    if (g_exp.active) __builtin_trap();
    close(partner);
    if (traced) {
        QZGCa_global.trace_level = 0;
        TRset_file(TR_F_CLOSE, nullptr, 0, &err);
        std::remove(trace.c_str());
    }
    return 0;
}
