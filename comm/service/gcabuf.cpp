// Message buffering: the SD_ (send) and RV_ (receive) actions of the state
// program, the purge, FORMAT and INTERPRET.
//
// Each message travels as one or more pieces, each a 24-byte header
// (GCA_BUFFER_HEADER, see comm/hdr/gca.h) and its data; only the last piece
// carries end of data. Messages are collected in the association's send
// buffer and flushed when the buffer is full or a message ends its group.
// On receive, a message longer than the caller's room is delivered over
// several RECEIVE calls: the channel keeps the header with the count of
// data bytes not yet delivered.
//
// GCA_TO_DESCR body (tuple descriptor in object-description form):
//   0 char[32] name (0)   32 i32 flags (3, | 0x10)   36 i32 column count
//   40 per column: i16 datatype, i16 precision, i32 length, i32 0, i32 0
#include <cstdint>
#include <cstring>

#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gco.h"
#include "comm/hdr/gcu.h"
#include "comm/service/gcaact.h"

namespace {

[[gnu::always_inline]] inline bool is_eog(i4 message_type, i4 protocol) {
    switch (message_type) {
    case GCA_QC_ID:
    case GCA_TDESCR:
    case GCA_TUPLES:
    case GCA_CDATA:
    case GCA_TO_DESCR:
        return false;
    case GCA_RETPROC:
        return protocol < GCA_PROTOCOL_LEVEL_60;
    default:
        return true;
    }
}

}  // namespace

bool gca_is_eog(i4 message_type, i4 protocol) { return is_eog(message_type, protocol); }

namespace {

inline i4 rd_i4(const char* p) {
    i4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline i2 rd_i2(const char* p) {
    i2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void wr_i4(char* p, i4 v) { std::memcpy(p, &v, sizeof v); }
inline void wr_i2(char* p, i2 v) { std::memcpy(p, &v, sizeof v); }

i4 api_level(const GCA_SERVICE_STATE* svc) { return svc->client ? svc->client->api_level : 0; }
i4 header_room(const GCA_SERVICE_STATE* svc) { return svc->client ? svc->client->header_room : GCA_HDR_SIZE; }

const char* flow(const GCA_SERVICE_STATE* svc) { return svc->gc.channel ? "exp" : "nor"; }

// GCA_TO_DESCR from a tuple descriptor in object form (`object`) or in
// message form; returns the body length written into `out` (which has
// room for gca_to_len bytes).
i4 gca_to_len(i4 columns) { return 16 * columns + 40; }

i4 gca_to_fmt(const char* td, bool object, char* out) {
    i4 modifier = rd_i4(td + 4);
    i4 count = rd_i4(td + 12);
    std::memset(out, 0, 32);
    wr_i4(out + 32, (modifier & 0x10) ? (3 | 0x10) : 3);
    wr_i4(out + 36, count);
    char* o = out + 40;
    const char* c = td + 16;
    for (i4 i = 0; i < count; ++i, o += 16) {
        i4 length;
        i2 type, prec;
        if (object) {
            length = rd_i4(c + 4);
            type = rd_i2(c + 8);
            prec = rd_i2(c + 10);
            c += 24;
        } else {
            length = rd_i4(c + 4);
            type = rd_i2(c + 8);
            prec = rd_i2(c + 10);
            i4 name_len = rd_i4(c + 12);
            c += 16 + (name_len > 0 ? name_len : 0);
        }
        wr_i2(o, type);
        wr_i2(o + 2, prec);
        wr_i4(o + 4, length);
        wr_i4(o + 8, 0);
        wr_i4(o + 12, 0);
    }
    return gca_to_len(count);
}

i4 gca_descr_id(const char* td) { return rd_i4(td + 8); }

i4 room_of(const GCA_CHANNEL* c) { return static_cast<i4>(c->base + c->size - c->end); }

// The trace line of a piece's copy; out of line, so that the actions that
// copy keep nothing across a call without the trace.
[[gnu::cold, gnu::noinline]] void trace_buffering(const char* way, i4 n, i4 of) {
    TRdisplay("%s buffering %d of %d\n", way, n, of);
}

// Copies as much of the piece as fits; true when the piece is done.
[[gnu::noinline]] bool copy_in(GCA_CHANNEL* c) {
    i4 n = room_of(c) < c->piece_len ? room_of(c) : c->piece_len;
    if (n > 0) {
        std::memcpy(c->end, c->piece, n);
        c->end += n;
        c->piece += n;
        c->piece_len -= n;
    }
    const i4 left = c->piece_len;
    if (gca_trace_level() > 3) trace_buffering("send", n, n + left);
    return left == 0;
}

// RV_BUFF: copies pending received bytes into the piece; GCA_ACT_BRANCH
// when the piece is done.
[[gnu::noinline]] i4 copy_out(GCA_CHANNEL* c) {
    i4 pending = static_cast<i4>(c->end - c->read);
    i4 n = pending < c->piece_len ? pending : c->piece_len;
    if (n > 0) {
        std::memcpy(c->piece, c->read, n);
        c->read += n;
        c->piece += n;
        c->piece_len -= n;
    }
    if (c->read == c->end) c->read = c->end = c->base;
    const i4 left = c->piece_len;
    if (gca_trace_level() > 3) trace_buffering("recv", n, n + left);
    return left == 0 ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
}

// The unsent part of the message in progress leaves the send buffer.
void take_back_message(GCA_CHANNEL* c) {
    if (c->msg_begin) {
        c->end = c->msg_begin;
        if (c->read == c->end) c->read = c->end = c->base;
    }
    c->msg_begin = nullptr;
}

// The channel's conversion record, made on first use (freed with the
// association); null when there is no memory.
GCO_DOC* channel_doc(GCA_CHANNEL* c) {
    if (!c->doc) c->doc = static_cast<GCO_DOC*>(gca_alloc(sizeof(GCO_DOC)));
    return c->doc;
}

// SD_FMT: encodes the caller's host-form data into the free part of the
// send buffer, behind the header just put there, and rewrites that header.
// True when the piece is finished (done, or the encoder wants more input).
[[gnu::noinline]] bool sd_fmt(GCA_SERVICE_STATE* svc, GCA_CHANNEL* c) {
    GCA_SD_PARMS& sd = svc->parms->gca_sd;
    GCO_DOC* doc = channel_doc(c);
    if (!doc) {
        svc->gc.status = E_GC0013_ASSFL_MEM;
        return true;
    }
    char* out = c->end;
    doc->message_type = c->hdr.msg_type;
    doc->eod = sd.gca_end_of_data ? 1 : 0;
    doc->src1 = c->usr_pos;
    doc->src2 = c->usr_pos + c->usr_left;
    doc->dst1 = out;
    doc->dst2 = c->base + c->size;
    STATUS st = gco_encode(doc);
    i8 consumed = doc->src1 - c->usr_pos;
    i4 produced = static_cast<i4>(doc->dst1 - out);
    if (gca_trace_level() > 3)
        TRdisplay("send buffering %d of %d (%d output bytes)\n", static_cast<i4>(consumed),
                  static_cast<i4>(c->usr_left), produced);
    // Long values: the input position moves into the value the body points
    // to; the caller's remaining count is what is left of its buffer.
    c->usr_left = consumed >= 0 && consumed <= c->usr_left ? c->usr_left - consumed : 0;
    c->usr_pos = doc->src1;
    c->end = doc->dst1;
    bool full = st == OK && doc->state == GCO_OUT_STATE;
    GCA_BUFFER_HEADER h;
    std::memcpy(&h, out - GCA_HDR_SIZE, sizeof h);
    h.data_length = produced;
    h.msg_size = produced + GCA_HDR_SIZE;
    h.flags = static_cast<u_i1>((h.flags & ~GCA_EOD) | (sd.gca_end_of_data && !full ? GCA_EOD : 0));
    std::memcpy(out - GCA_HDR_SIZE, &h, sizeof h);
    if (st != OK) {
        // None of a message that cannot be converted goes out.
        svc->gc.status = st;
        take_back_message(c);
        return true;
    }
    return !full;
}

// A header no sender writes: a data length beyond its total, an offset
// other than 24, flags or padding never set, a type no message has. The
// stream is out of step, and no wait brings it back.
bool impossible(const GCA_BUFFER_HEADER& h) {
    if (h.data_length < 0 || i8{h.data_length} > i8{h.msg_size} - GCA_HDR_SIZE) return true;
    if (h.data_offset != GCA_HDR_SIZE || (h.flags & ~(GCA_EOD | GCA_EXPEDITE_FLAG | GCA_EOG)) != 0) return true;
    for (const u_i1 b : h.pad)
        if (b != 0) return true;
    return h.msg_type <= 0 || h.msg_type > GCA_MSG_TYPE_MAX;
}

// Such a header ends the RECEIVE with a lost association.
void out_of_step(GCA_SERVICE_STATE* svc, GCA_CHANNEL* c) {
    svc->gc.status = GC_ASSOC_FAIL;
    c->hdr = GCA_BUFFER_HEADER{};
    c->piece_len = 0;
    c->drop = 0;
}

// Messages that are not delivered: the rest of one whose RECEIVE failed
// while converting it, and whatever arrives on the normal channel while a
// purge waits for the partner's chop mark.
bool skipping(const GCA_SERVICE_STATE* svc, const GCA_CHANNEL* c) {
    return c->drop || (svc->gc.channel == GCA_NORMAL && (svc->acb->flags & GCA_RCV_PURGING));
}

// Skips the pending bytes of such a message, piece by piece, up to its end
// of data, whatever room the caller gave. False: the RECEIVE goes on with
// more input or the next header; true (with GC_ASSOC_FAIL) for a header
// that cannot be skipped by.
bool skip_dropped(GCA_SERVICE_STATE* svc, GCA_CHANNEL* c) {
    i4 pending = static_cast<i4>(c->end - c->read);
    if (pending > c->hdr.data_length) pending = c->hdr.data_length;
    c->read += pending;
    c->hdr.data_length -= pending;
    if (c->read == c->end) c->read = c->end = c->base;
    if (c->hdr.data_length == 0 && (c->hdr.flags & GCA_EOD)) {
        if (gca_trace_level() > 2)
            TRdisplay("%04d   GCA_RECEIVE dropped the rest of a message\n", svc->acb->assoc_id);
        c->drop = 0;
    }
    return false;
}

// RV_FMT: decodes the pending bytes of the message into the caller's room.
// True when this RECEIVE is done (message decoded, room used up, or an
// error); false when the decoder needs more input.
[[gnu::noinline]] bool rv_fmt(GCA_SERVICE_STATE* svc, GCA_CHANNEL* c) {
    if (impossible(c->hdr)) {
        out_of_step(svc, c);
        return true;
    }
    if (skipping(svc, c)) return skip_dropped(svc, c);
    GCO_DOC* doc = channel_doc(c);
    if (!doc) {
        svc->gc.status = E_GC0013_ASSFL_MEM;
        return true;
    }
    i4 pending = static_cast<i4>(c->end - c->read);
    if (pending > c->hdr.data_length) pending = c->hdr.data_length;
    doc->message_type = c->hdr.msg_type;
    doc->eod = (c->hdr.flags & GCA_EOD) && pending == c->hdr.data_length;
    doc->src1 = c->read;
    doc->src2 = c->read + pending;
    // More input for the same RECEIVE keeps the output where the decoder
    // left it (arrays and values are placed from the end downward).
    if (doc->state != GCO_IN_STATE) {
        doc->dst1 = c->usr_pos;
        doc->dst2 = c->usr_pos + c->usr_left;
    }
    char* out = doc->dst1;
    STATUS st = gco_decode(doc);
    i4 consumed = static_cast<i4>(doc->src1 - c->read);
    if (gca_trace_level() > 3)
        TRdisplay("recv buffering %d of %d (%d output bytes)\n", consumed, pending,
                  static_cast<i4>(doc->dst1 - out));
    c->read += consumed;
    c->hdr.data_length -= consumed;
    if (doc->state != GCO_IN_STATE) {
        c->usr_pos = doc->dst1;
        c->usr_left = doc->dst2 > doc->dst1 ? doc->dst2 - doc->dst1 : 0;
    }
    if (st != OK) {
        svc->gc.status = st;
        doc->state = GCO_DONE_STATE;
        return true;
    }
    if (doc->state != GCO_IN_STATE) {
        if (c->read == c->end) c->read = c->end = c->base;
        return true;
    }
    // Needs more input: what is left moves to the buffer start.
    i4 left = static_cast<i4>(c->end - c->read);
    if (gca_trace_level() > 3) TRdisplay("carry over pdd %d\n", left);
    std::memmove(c->base, c->read, left);
    c->read = c->base;
    c->end = c->base + left;
    return false;
}

// The partner's chop mark: whatever message was under way is gone.
[[gnu::noinline]] void clear_purge(GCA_ASSOC_BLOCK* acb, GCA_CHANNEL* c) {
    acb->flags &= static_cast<u_i1>(~(GCA_RCV_PURGING | GCA_SND_PURGING));
    std::memset(&c->hdr, 0, sizeof c->hdr);
    gca_reset_conversion(c);
}

bool converting(const GCA_CHANNEL* c) {
    return c->doc && c->doc->state != GCO_DONE_STATE && c->doc->state != GCO_BEGIN_STATE;
}

bool in_header(const GCA_CHANNEL* c) {
    const auto at = reinterpret_cast<uintptr_t>(c->piece);
    const auto hdr = reinterpret_cast<uintptr_t>(&c->hdr);
    return at >= hdr && at < hdr + GCA_HDR_SIZE;
}

// A raw RECEIVE on the normal channel that met expedited data waiting
// delivers nothing, and loses nothing: what it took of the message (the
// data it placed, the part of a header it read) goes back into the
// buffer, so that the next RECEIVE delivers the same bytes and the message
// goes on where it stood. It asked for more only once every pending byte
// was taken, so the buffer is empty (else nothing is touched). A RECEIVE
// that discards (a purge under way) has nothing to keep. Data that does not fit the buffer (a
// caller's area larger than it) cannot go back: the rest of the message
// is then skipped, so that the next RECEIVE still starts on a header.
void give_back(GCA_SERVICE_STATE* svc, GCA_CHANNEL* c) {
    if (c->piece_len <= 0 || (svc->acb->flags & GCA_SND_PURGING) || c->read != c->end) return;
    const bool header = in_header(c);
    // Data placed: whole pieces before a header, else up to the piece's
    // position. Before a header it is the data of the piece joined last.
    const i8 data = (header ? c->usr_pos : c->piece) - c->usr_start;
    const i4 head = header ? GCA_HDR_SIZE - c->piece_len : 0;
    if (header && data == 0 && head == 0) {
        // Nothing taken: the channel stays where the last message ended.
        c->piece_len = 0;
        return;
    }
    const i8 length = header ? data : i8{c->hdr.data_length} + c->piece_len + data;
    const bool fits = data >= 0 && data + head <= c->size && length <= INT32_MAX - GCA_HDR_SIZE;
    const i8 back = fits ? data : 0;
    if (back > 0) std::memcpy(c->base, c->usr_start, static_cast<size_t>(back));
    if (head > 0) std::memcpy(c->base + back, &c->hdr, static_cast<size_t>(head));
    c->read = c->base;
    c->end = c->base + back + head;
    if (!fits) {
        if (header)
            c->hdr = GCA_BUFFER_HEADER{};
        else
            c->hdr.data_length += c->piece_len;
        c->drop = 1;
    } else {
        if (header) c->hdr = data > 0 ? c->joined : GCA_BUFFER_HEADER{};
        c->hdr.data_length = static_cast<i4>(length);
        c->hdr.msg_size = static_cast<i4>(length) + GCA_HDR_SIZE;
    }
    c->piece_len = 0;
}

// A RECEIVE failed. Raw delivery keeps its place in the message (the next
// RECEIVE goes on with its data; one ended by expedited data or by its
// time gives back what it took); a conversion cannot, so the rest of the
// message is dropped.
void abandon_receive(GCA_SERVICE_STATE* svc, GCA_CHANNEL* c, STATUS status) {
    const bool formatted = api_level(svc) > 4 && (svc->parms->gca_rv.gca_flags & GCA_RV_FORMATTED);
    if (!formatted && !converting(c)) {
        if ((status == E_GC0058_EXPEDITED || status == E_GC0020_TIME_OUT) && svc->gc.channel == GCA_NORMAL)
            give_back(svc, c);
        return;
    }
    gca_reset_conversion(c);
    if (c->piece_len > 0 && in_header(c)) {
        // Cut inside a header: what it says cannot be trusted.
        c->hdr = GCA_BUFFER_HEADER{};
        c->piece_len = 0;
        return;
    }
    if (c->hdr.data_length > 0 || (c->hdr.msg_size != 0 && !(c->hdr.flags & GCA_EOD))) c->drop = 1;
}

// A SEND failed while converting: the encoder starts afresh, and what of
// the message still waits in the buffer does not go out.
void abandon_send(GCA_SERVICE_STATE* svc, GCA_CHANNEL* c) {
    const bool formatted = api_level(svc) > 4 && (svc->parms->gca_sd.gca_flags & GCA_SD_FORMATTED);
    if (!formatted && !converting(c)) return;
    take_back_message(c);
    gca_reset_conversion(c);
}

// A SEND or RECEIVE refused at its start completes at once with `status`.
[[gnu::cold]] i4 refuse(GCA_SERVICE_STATE* svc, STATUS status) {
    svc->gc.status = status;
    gca_complete(svc);
    return GCA_ACT_END;
}

// SD_INIT: a record that cannot describe its data is refused before
// anything reaches the buffer; so is a SEND without a connection (a REQUEST
// that failed, or one released).
[[gnu::noinline]] i4 sd_init(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    const GCA_SD_PARMS& sd = svc->parms->gca_sd;
    if (sd.gca_data_length < 0 || (sd.gca_data_length > 0 && !sd.gca_buffer))
        return refuse(svc, sd.gca_buffer ? E_GC0010_BUF_TOO_SMALL : E_GC0009_INV_BUF_ADDR);
    if (!acb->buffers || !acb->line) return refuse(svc, E_GC0023_ASSOC_RLSED);
    if (gcx_secret_message(sd.gca_message_type)) acb->snd_chan[svc->gc.channel].secret = 1;
    if (svc->gc.channel == GCA_NORMAL) {
        acb->flags |= GCA_SEND_ACTIVE;
        svc->set_send_active = 1;
    }
    if (gca_trace_level() > 1)
        TRdisplay("%04d   GCA_SEND msg=%s snd_len=%d eod=%d flow=%s snd_act=%s\n", acb->assoc_id,
                  gcx_look(gcx_getGCAMsgMap(), sd.gca_message_type), sd.gca_data_length, sd.gca_end_of_data,
                  flow(svc), (acb->flags & GCA_SEND_ACTIVE) ? "true" : "false");
    return GCA_ACT_NEXT;
}

// SD_CKIACK while an interrupt acknowledgement is expected: only that may
// be sent, and it clears the way for the purge that waited for it.
[[gnu::noinline]] i4 sd_iack(GCA_SERVICE_STATE* svc, GCA_CHANNEL* c) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    if (svc->parms->gca_sd.gca_message_type != GCA_IACK) {
        svc->gc.status = E_GC0022_NOT_IACK;
        return GCA_ACT_BRANCH;
    }
    c->read = c->end = c->base;
    acb->flags &= static_cast<u_i1>(~GCA_IACK_EXPECTED);
    if (acb->flags & GCA_PURGE_PENDING) {
        acb->flags &= static_cast<u_i1>(~GCA_SEND_ACTIVE);
        gca_purge(svc);
        if (svc->set_send_active) acb->flags |= GCA_SEND_ACTIVE;
    }
    return GCA_ACT_NEXT;
}

// SD_DOTD: the tuple descriptor goes out first, as GCA_TO_DESCR.
[[gnu::noinline]] i4 sd_dotd(GCA_SERVICE_STATE* svc, GCA_CHANNEL* c) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    const GCA_SD_PARMS& sd = svc->parms->gca_sd;
    const char* td = static_cast<const char*>(sd.gca_descriptor);
    bool object = api_level(svc) > 4 && (sd.gca_flags & GCA_SD_FORMATTED);
    acb->last_descr_id = gca_descr_id(td);
    i4 len = gca_to_len(rd_i4(td + 12));
    if (acb->to_descr_size < len) {
        gca_mem_free(acb->to_descr);
        acb->to_descr = static_cast<char*>(gca_mem_alloc(len));
        acb->to_descr_size = acb->to_descr ? len : 0;
        if (!acb->to_descr) {
            svc->gc.status = E_GC0013_ASSFL_MEM;
            return GCA_ACT_BRANCH;
        }
    }
    gca_to_fmt(td, object, acb->to_descr);
    c->hdr = GCA_BUFFER_HEADER{};
    c->hdr.msg_type = GCA_TO_DESCR;
    c->hdr.data_offset = GCA_HDR_SIZE;
    c->hdr.data_length = len;
    c->hdr.msg_size = len + GCA_HDR_SIZE;
    c->hdr.flags = static_cast<u_i1>(GCA_EOD | (svc->gc.channel ? GCA_EXPEDITE_FLAG : 0));
    c->usr_start = c->usr_pos = acb->to_descr;
    c->usr_left = len;
    return GCA_ACT_NEXT;
}

// RV_INIT: the header (API level 4 and below) and the data go into the
// caller's buffer: it must be there and hold at least the header room.
[[gnu::noinline]] i4 rv_init(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    const GCA_RV_PARMS& rv = svc->parms->gca_rv;
    if (!rv.gca_buffer || rv.gca_buffer_length < header_room(svc) ||
        (api_level(svc) <= 4 && rv.gca_buffer_length < GCA_HDR_SIZE))
        return refuse(svc, rv.gca_buffer ? E_GC0010_BUF_TOO_SMALL : E_GC0009_INV_BUF_ADDR);
    if (!acb->buffers || !acb->line) return refuse(svc, E_GC0023_ASSOC_RLSED);
    if (gca_trace_level() > 2)
        TRdisplay("%04d   GCA_RECEIVE rcv_len=%d flow=%s %s %s\n", acb->assoc_id, rv.gca_buffer_length, flow(svc),
                  (acb->flags & GCA_RCV_PURGING) ? "rpurging" : "", (acb->flags & GCA_SND_PURGING) ? "spurging" : "");
    return GCA_ACT_NEXT;
}

[[gnu::noinline]] void i_rv_done(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* c = &acb->rcv_chan[svc->gc.channel];
    GCA_RV_PARMS& rv = svc->parms->gca_rv;
    i4 delivered = static_cast<i4>(c->usr_pos - c->usr_start);
    bool eod = (c->hdr.flags & GCA_EOD) && c->hdr.data_length == 0;
    // A decoded message has ended only when its decoder has finished.
    if (api_level(svc) > 4 && (rv.gca_flags & GCA_RV_FORMATTED) && c->doc && c->doc->state != GCO_DONE_STATE)
        eod = false;
    bool eog = (c->hdr.flags & GCA_EOG) != 0;
    if (acb->from_peer.version <= 4) eog = is_eog(c->hdr.msg_type, acb->to_peer.protocol);
    i4 api = api_level(svc);
    if (api <= 4) {
        GCA_BUFFER_HEADER h{};
        h.msg_type = c->hdr.msg_type;
        h.data_offset = GCA_HDR_SIZE;
        h.data_length = delivered;
        h.msg_size = delivered + GCA_HDR_SIZE;
        h.flags = static_cast<u_i1>((c->hdr.flags & GCA_EXPEDITE_FLAG) | (eod ? GCA_EOD : 0) |
                                    (eog ? GCA_EOG : 0));
        std::memcpy(rv.gca_buffer, &h, sizeof h);
    }
    if (api >= 4) {
        rv.gca_message_type = c->hdr.msg_type;
        rv.gca_data_length = delivered;
        rv.gca_data_area = c->usr_start;
        rv.gca_end_of_data = eod;
        rv.gca_end_of_group = eog;
    }
    if (gca_trace_level() > 1)
        TRdisplay("%04d   GCA_RECEIVE msg=%s data_len=%d eod=%d eog=%d\n", acb->assoc_id,
                  gcx_look(gcx_getGCAMsgMap(), c->hdr.msg_type), delivered, eod, eog);
    if (c->hdr.msg_type == GCA_ATTENTION && eod && !(acb->flags2 & GCA_REQUESTED))
        acb->flags |= GCA_RCV_PURGING | GCA_IACK_EXPECTED | GCA_PURGE_PENDING;
    if (acb->flags & GCA_PURGE_PENDING) gca_purge(svc);
}

}  // namespace

i4 gca_sd_action(GCA_SERVICE_STATE* svc, i4 action) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* c = &acb->snd_chan[svc->gc.channel];
    GCA_SD_PARMS& sd = svc->parms->gca_sd;
    switch (action) {
    case SD_INIT:
        return sd_init(svc);
    case SD_CKIACK:
        return (acb->flags & GCA_IACK_EXPECTED) ? sd_iack(svc, c) : GCA_ACT_NEXT;
    case SD_NEEDTD:
        return (acb->flags & GCA_LAST_EOD) && (acb->flags2 & GCA_HETERO) &&
                       (sd.gca_message_type == GCA_TUPLES || sd.gca_message_type == GCA_CDATA) &&
                       sd.gca_descriptor &&
                       gca_descr_id(static_cast<const char*>(sd.gca_descriptor)) != acb->last_descr_id
                   ? GCA_ACT_BRANCH
                   : GCA_ACT_NEXT;
    case SD_DOTD:
        return sd_dotd(svc, c);
    case SD_DOUSR: {
        bool eog;
        if (api_level(svc) > 4 && (sd.gca_flags & GCA_SD_EOG))
            eog = true;
        else if (api_level(svc) > 4 && (sd.gca_flags & GCA_SD_NOT_EOG))
            eog = false;
        else
            eog = is_eog(sd.gca_message_type, acb->to_peer.protocol);
        c->hdr = GCA_BUFFER_HEADER{};
        c->hdr.msg_type = sd.gca_message_type;
        c->hdr.data_offset = GCA_HDR_SIZE;
        c->hdr.data_length = sd.gca_data_length;
        c->hdr.msg_size = sd.gca_data_length + GCA_HDR_SIZE;
        c->hdr.flags = static_cast<u_i1>((svc->gc.channel ? GCA_EXPEDITE_FLAG : 0) |
                                         (sd.gca_end_of_data ? GCA_EOD : 0) | (eog ? GCA_EOG : 0));
        if (sd.gca_end_of_data)
            acb->flags |= GCA_LAST_EOD;
        else
            acb->flags &= static_cast<u_i1>(~GCA_LAST_EOD);
        c->usr_start = c->usr_pos = sd.gca_buffer + header_room(svc);
        c->usr_left = sd.gca_data_length;
        return GCA_ACT_NEXT;
    }
    case SD_SVCHDR:
        c->piece = reinterpret_cast<char*>(&c->hdr);
        c->piece_len = GCA_HDR_SIZE;
        return GCA_ACT_NEXT;
    case SD_SVCUSR:
        c->piece = c->usr_pos;
        c->piece_len = static_cast<i4>(c->usr_left);
        c->usr_pos += c->usr_left;
        c->usr_left = 0;
        return GCA_ACT_NEXT;
    case SD_BUFF1:
        if (c->piece_len > room_of(c)) return GCA_ACT_NEXT;
        if (!c->msg_begin) c->msg_begin = c->end;
        copy_in(c);
        return GCA_ACT_BRANCH;
    case SD_BUFF:
        return copy_in(c) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case SD_IS_FMT:
        return api_level(svc) > 4 && (sd.gca_flags & GCA_SD_FORMATTED) ? GCA_ACT_BRANCH
                                                                       : GCA_ACT_NEXT;
    case SD_FMT:
        return sd_fmt(svc, c) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case SD_CKATTN:
        if (svc->gc.status == OK && c->hdr.msg_type == GCA_ATTENTION && (c->hdr.flags & GCA_EOD))
            acb->flags |= GCA_SND_PURGING;
        return GCA_ACT_NEXT;
    case SD_NOFLUSH:
        // A message the encoder refused ends the SEND with its status; a
        // flush now would report success.
        return svc->gc.status == OK && (c->hdr.flags & GCA_EOD) && (c->hdr.flags & GCA_EOG)
                   ? GCA_ACT_NEXT
                   : GCA_ACT_BRANCH;
    case SD_MORE:
        if (svc->gc.channel == GCA_NORMAL) acb->flags &= static_cast<u_i1>(~GCA_SEND_ACTIVE);
        return svc->gc.status == OK && c->end > c->read ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case SD_DONE:
        if (sd.gca_end_of_data) {
            if (c->doc) c->doc->state = GCO_DONE_STATE;
            c->msg_begin = nullptr;
        }
        if (svc->gc.status == OK && c->hdr.msg_type == GCA_ATTENTION && (c->hdr.flags & GCA_EOD))
            acb->flags |= GCA_PURGE_PENDING;
        if (acb->flags & GCA_PURGE_PENDING) gca_purge(svc);
        return GCA_ACT_NEXT;
    default:
        return GCA_ACT_NEXT;
    }
}

i4 gca_rv_action(GCA_SERVICE_STATE* svc, i4 action) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* c = &acb->rcv_chan[svc->gc.channel];
    GCA_RV_PARMS& rv = svc->parms->gca_rv;
    bool normal = svc->gc.channel == GCA_NORMAL;
    switch (action) {
    case RV_INIT:
        // No piece is under way until this RECEIVE names one.
        c->piece_len = 0;
        return rv_init(svc);
    case RV_IS_SPRG:
        return normal && (acb->flags & GCA_SND_PURGING) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RV_DOUSR:
        c->usr_start = c->usr_pos = rv.gca_buffer + header_room(svc);
        c->usr_left = rv.gca_buffer_length - header_room(svc);
        if (c->usr_left < 0) c->usr_left = 0;
        return GCA_ACT_NEXT;
    case RV_IS_MORE:
        return c->hdr.data_length > 0 ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RV_SVCHDR:
        // A header begins at the first pending byte: the trace's walk is
        // in step again from there.
        if (gca_trace_level() > 4) {
            c->walk = GCA_TRACE_WALK{};
            c->walk.synced = 1;
            gcx_trace_stream(&c->walk, acb->assoc_id, c->read, static_cast<i4>(c->end - c->read), false);
        }
        c->piece = reinterpret_cast<char*>(&c->hdr);
        c->piece_len = GCA_HDR_SIZE;
        return GCA_ACT_NEXT;
    case RV_BUFF:
        return copy_out(c);
    case RV_SVCUSR: {
        if (impossible(c->hdr)) {
            out_of_step(svc, c);
            return GCA_ACT_NEXT;
        }
        i4 n = c->hdr.data_length < c->usr_left ? c->hdr.data_length : static_cast<i4>(c->usr_left);
        c->piece = c->usr_pos;
        c->piece_len = n;
        c->hdr.data_length -= n;
        c->usr_left -= n;
        c->usr_pos += n;
        return GCA_ACT_NEXT;
    }
    case RV_CONCAT:
        if (svc->gc.status != OK || !(acb->flags & GCA_CONCATENATE) || c->usr_left <= 0 ||
            (c->hdr.flags & GCA_EOD) || c->hdr.data_length != 0)
            return GCA_ACT_NEXT;
        c->joined = c->hdr;
        return GCA_ACT_BRANCH;
    case RV_IS_FMT:
        // A message that is not delivered is skipped on the decoding path.
        return skipping(svc, c) || (api_level(svc) > 4 && (rv.gca_flags & GCA_RV_FORMATTED))
                   ? GCA_ACT_BRANCH
                   : GCA_ACT_NEXT;
    case RV_FMT:
        return rv_fmt(svc, c) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RV_IS_HDR:
        return c->hdr.data_length == 0 ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RV_IS_PRG:
        return normal && (acb->flags & GCA_RCV_PURGING) && svc->gc.status == OK ? GCA_ACT_BRANCH
                                                                                 : GCA_ACT_NEXT;
    case RV_IS_HET:
        // Only once the whole message is taken: a RECEIVE without room for
        // its data must not start on the next message over it.
        if (c->hdr.msg_type == GCA_GOTOHET && (c->hdr.flags & GCA_EOD) && c->hdr.data_length == 0 &&
            svc->gc.status == OK) {
            acb->flags2 |= GCA_HETERO;
            return GCA_ACT_BRANCH;
        }
        return GCA_ACT_NEXT;
    case RV_CLRPRG:
        clear_purge(acb, c);
        return GCA_ACT_NEXT;
    case RV_PURGED:
        svc->gc.status = E_GC0027_RQST_PURGED;
        return GCA_ACT_NEXT;
    case RV_DONE:
        if (svc->gc.status == OK) i_rv_done(svc);
        return GCA_ACT_NEXT;
    default:
        return GCA_ACT_NEXT;
    }
}

i4 gca_pending(const GCA_ASSOC_BLOCK* acb) {
    // Inside a message: its data, or a piece after one without end of
    // data, is still to come (also the header a RECEIVE cut short by
    // expedited data or by its time kept).
    const auto held = [](const GCA_CHANNEL& c) {
        return c.end > c.read || c.hdr.data_length > 0 || (c.hdr.msg_size != 0 && !(c.hdr.flags & GCA_EOD));
    };
    // A frame the line keeps, of either channel, is delivered through a
    // RECEIVE on the normal one (expedited data ends it).
    return (held(acb->rcv_chan[GCA_NORMAL]) || GCheld(acb->line) ? GCA_AT_PENDING : 0) |
           (held(acb->rcv_chan[GCA_EXPEDITED]) ? GCA_AT_EXPEDITED : 0);
}

void gca_purge(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_SERVICE_STATE* snd = &acb->send[GCA_NORMAL];
    GCA_CHANNEL* c = &acb->snd_chan[GCA_NORMAL];
    bool deferred = snd->active && snd->pc > 0 && gca_states[snd->pc - 1].action == 139;  // GC_SEND
    if (gca_trace_level() > 2)
        TRdisplay("%04d   GCA_PURGE %s %s %s\n", acb->assoc_id,
                  c->end > c->read ? "(unflushed data) " : "", deferred ? "deferred" : "",
                  (acb->flags & GCA_SEND_ACTIVE) ? "SendActive" : "");
    if (deferred || (acb->flags & GCA_SEND_ACTIVE) || !acb->line) return;
    c->read = c->end = c->base;
    gca_reset_conversion(c);
    acb->flags &= static_cast<u_i1>(~GCA_PURGE_PENDING);
    snd->gc.line = acb->line;
    snd->gc.channel = GCA_NORMAL;
    GCpurge(&snd->gc);
}

void gca_reset_conversion(GCA_CHANNEL* c) {
    if (c->doc) {
        *c->doc = GCO_DOC{};
        c->doc->state = GCO_BEGIN_STATE;
    }
    c->drop = 0;
    c->msg_begin = nullptr;
}

// Whatever the RECEIVE has begun (a header, a piece's data, a message
// continued), it ends in its time: abandon_receive gives back what it took,
// and the next RECEIVE delivers the same bytes.
i4 gca_rv_wait(const GCA_SERVICE_STATE* svc) { return svc->deadline < 0 ? -1 : TMms_until(svc->deadline); }

void gca_end_transfer(GCA_SERVICE_STATE* svc, STATUS status) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    if (status == OK || !acb || !svc->parms) return;
    if (svc->service == GCA_RECEIVE)
        abandon_receive(svc, &acb->rcv_chan[svc->gc.channel], status);
    else if (svc->service == GCA_SEND)
        abandon_send(svc, &acb->snd_chan[svc->gc.channel]);
}

void gca_format(GCA_SERVICE_STATE* svc) {
    GCA_FO_PARMS& fo = svc->parms->gca_fo;
    STATUS st = OK;
    if (api_level(svc) > 4)
        st = E_GC0003_INV_SVC_CODE;
    else if (fo.gca_buffer_length <= 23)
        st = E_GC0010_BUF_TOO_SMALL;
    else if (!fo.gca_buffer)
        st = E_GC0009_INV_BUF_ADDR;
    else {
        fo.gca_data_area = fo.gca_buffer + GCA_HDR_SIZE;
        fo.gca_data_length = fo.gca_buffer_length - GCA_HDR_SIZE;
    }
    fo.gca_call_status = st;
}

void gca_interpret(GCA_SERVICE_STATE* svc) {
    GCA_IT_PARMS& it = svc->parms->gca_it;
    STATUS st = OK;
    if (api_level(svc) > 4) {
        st = E_GC0003_INV_SVC_CODE;
    } else if (!it.gca_buffer) {
        st = E_GC0009_INV_BUF_ADDR;
    } else {
        GCA_BUFFER_HEADER h;
        std::memcpy(&h, it.gca_buffer, sizeof h);
        it.gca_message_type = h.msg_type;
        it.gca_data_area = it.gca_buffer + h.data_offset;
        it.gca_data_length = h.data_length;
        it.gca_end_of_data = (h.flags & GCA_EOD) != 0;
        it.gca_end_of_group = (h.flags & GCA_EOG) != 0;
    }
    it.gca_call_status = st;
}
