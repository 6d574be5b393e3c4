// Tests only: a stand-in for the communication facility's service entry,
// so that the message layer can be driven with exact buffers.
//
// Incoming messages are queued as pieces (type, bytes, end of data), each
// delivered by one GCA_RECEIVE into the receive buffer as
//   24-byte header {size, type, 24, length, flags} then the bytes,
// and taken apart again by GCA_INTERPRET. Every GCA_SEND is recorded.
// An empty queue answers a receive with 0xC0001, so no test can hang; a
// timed receive waits out its time on the fake's clock instead (0xC0020).
// A piece marked expedited stands for the other channel: while it is next,
// a normal receive fails with 0xC0058, timed or not, as the facility's
// does, and only a receive on the expedited channel takes it.
//
// Time is the fake's own (milliseconds, the layer's clock while a Scope
// lives): it moves only when a receive waits, to the next piece's arrival
// (a piece comes `delay` ms after the one before it was taken) or to the
// end of the receive's time. A piece marked late is on its way when the
// reply before it ends (GCA_ATTRIBS does not count it), and there for the
// next receive that looks.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cl/hdr/me.h"
#include "cl/hdr/tm.h"
#include "embed/client/cgcint.h"

namespace cgcfake {

struct Piece {
    i4 type;
    std::string bytes;
    bool eod;
    STATUS fail = 0;   // not 0: the receive fails with this status instead
    bool expedited = false;
    bool eog = false;  // ends the server's group
    bool late = false;
    i4 delay = 0;      // ms after the piece before it was taken
};

struct Sent {
    i4 type;
    std::string bytes;
    bool eod;
};

struct Event {
    i4 event;
    bool has_info;
    i4 generic;
    i4 local;
    i4 severity;
    std::string sqlstate;
    i2 count;
    std::string text;   // value 1 (counted where the event counts it)
    std::vector<std::string> values;
};

struct Fake {
    std::deque<Piece> in;
    std::vector<Sent> sent;
    std::vector<std::string> partners;     // targets of GCA_REQUEST, in order
    std::set<std::string> refuse;          // partners whose REQUEST fails
    i4 peer_level = 68;
    i4 advised = 0;
    i4 disassoc = 0;
    i4 next_assoc = 1;
    STATUS receive_fail = 0x0;             // status of a receive on an empty queue
    std::string saved;                     // text of the last GCA_SAVE
    STATUS save_fails = 0;                 // not 0: GCA_SAVE fails with it
    // true: an expedited receive finds only expedited pieces (otherwise it
    // takes whatever is next, as tests of the copy poll queue it).
    bool channels = false;
    // true: every queued piece counts as received already, so that GCA_ATTRIBS
    // reports bytes waiting behind a reply's end while a normal piece is queued.
    bool buffered = false;
    i4 receives = 0;                       // GCA_RECEIVE calls
    i4 receive_limit = 0;                  // not 0: later receives fail with 0xC0001 (a spin ends)
    i8 now = 1000000;                      // the clock, ms
    i8 since = 1000000;                    // when the piece before the next one was taken
    // The last normal piece taken did not end its message: the channel
    // stands inside one (GCA_ATTRIBS says so).
    bool inside = false;
    // Called after each SEND with end of data (the server's turn).
    std::function<void(const Sent&)> on_message;
};

inline Fake* fake = nullptr;
inline std::vector<Event> events;

inline i4 handler(i4 event, CGC_EVENT_INFO* info) {
    Event e{};
    e.event = event;
    e.has_info = info != nullptr;
    if (info) {
        e.generic = info->cgc_generic;
        e.local = info->cgc_local;
        e.severity = info->cgc_severity;
        if (info->cgc_sqlstate) e.sqlstate.assign(info->cgc_sqlstate, 5);
        e.count = info->cgc_count;
        if (info->cgc_count > 0 && info->cgc_values[0]) {
            if (event == CGC_HDL_DBERR || event == CGC_HDL_TRACE || event == CGC_HDL_PROMPT)
                e.text.assign(info->cgc_values[0], static_cast<size_t>(info->cgc_length));
            else
                e.text = info->cgc_values[0];
        }
        for (i4 i = 0; i < info->cgc_count && i < 4; ++i)
            e.values.emplace_back(info->cgc_values[i] ? info->cgc_values[i] : "");
    }
    events.push_back(e);
    return 0;
}

inline STATUS call(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* p, i4, void*, i4 timeout_ms,
                   STATUS* status) {
    *status = OK;
    if (!*client) *client = reinterpret_cast<GCA_CLIENT_BLOCK*>(&fake);
    Fake& f = *fake;
    switch (service) {
    case GCA_INITIATE: p->gca_in.gca_header_room = 24; break;
    case GCA_REQUEST: {
        std::string t = p->gca_rq.gca_target ? p->gca_rq.gca_target : "";
        f.partners.push_back(t);
        p->gca_rq.gca_association_id = f.next_assoc++;
        if (f.refuse.count(t)) {
            p->gca_com.gca_call_status = E_GC0021_NO_PARTNER;
            break;
        }
        p->gca_rq.gca_advised_size = f.advised;
        p->gca_rq.gca_protocol_level = f.peer_level;
        f.in.push_back({GCA_ACCEPT, "", true});
        break;
    }
    case GCA_FORMAT:
        p->gca_fo.gca_data_area = p->gca_fo.gca_buffer + GCA_HDR_SIZE;
        p->gca_fo.gca_data_length = p->gca_fo.gca_buffer_length - GCA_HDR_SIZE;
        break;
    case GCA_SEND: {
        GCA_SD_PARMS& sd = p->gca_sd;
        Sent s{sd.gca_message_type, std::string(sd.gca_buffer + GCA_HDR_SIZE, static_cast<size_t>(sd.gca_data_length)),
               sd.gca_end_of_data != 0};
        f.sent.push_back(s);
        if (s.eod && f.on_message) f.on_message(s);
        break;
    }
    case GCA_RECEIVE: {
        if (++f.receives > f.receive_limit && f.receive_limit > 0) {
            p->gca_com.gca_call_status = E_GC0001_ASSOC_FAIL;
            break;
        }
        const bool expedited = p->gca_rv.gca_channel == GCA_EXPEDITED;
        const bool timed = timeout_ms >= 0;
        // Waits for the next piece to arrive, or out its time.
        const auto time_out = [&] {
            f.now += timeout_ms;
            p->gca_com.gca_call_status = E_GC0020_TIME_OUT;
        };
        if (!f.in.empty()) {
            const i8 at = f.since + f.in.front().delay;
            if (timed && at > f.now + timeout_ms) {
                time_out();
                break;
            }
            if (at > f.now) f.now = at;
        }
        const bool waits = !f.in.empty() && f.in.front().expedited;
        if (waits && !expedited) {
            p->gca_com.gca_call_status = E_GC0058_EXPEDITED;
            break;
        }
        if (expedited && f.channels && !waits) {
            time_out();
            break;
        }
        if (f.in.empty()) {
            if (f.receive_fail == 0 && timed)
                time_out();
            else
                p->gca_com.gca_call_status = f.receive_fail ? f.receive_fail : E_GC0001_ASSOC_FAIL;
            break;
        }
        Piece pc = f.in.front();
        f.in.pop_front();
        f.since = f.now;
        if (pc.fail) {
            p->gca_com.gca_call_status = pc.fail;
            break;
        }
        if (!pc.expedited) f.inside = !pc.eod;
        GCA_BUFFER_HEADER h{};
        h.msg_size = static_cast<i4>(pc.bytes.size()) + GCA_HDR_SIZE;
        h.msg_type = pc.type;
        h.data_offset = GCA_HDR_SIZE;
        h.data_length = static_cast<i4>(pc.bytes.size());
        h.flags = (pc.eod ? GCA_EOD : 0) | (pc.eog ? GCA_EOG : 0);
        if (h.msg_size > p->gca_rv.gca_buffer_length) {
            p->gca_com.gca_call_status = E_GC0010_BUF_TOO_SMALL;
            break;
        }
        std::memcpy(p->gca_rv.gca_buffer, &h, sizeof h);
        std::memcpy(p->gca_rv.gca_buffer + GCA_HDR_SIZE, pc.bytes.data(), pc.bytes.size());
        break;
    }
    case GCA_INTERPRET: {
        GCA_BUFFER_HEADER h;
        std::memcpy(&h, p->gca_it.gca_buffer, sizeof h);
        p->gca_it.gca_message_type = h.msg_type;
        p->gca_it.gca_data_length = h.data_length;
        p->gca_it.gca_data_area = p->gca_it.gca_buffer + GCA_HDR_SIZE;
        p->gca_it.gca_end_of_data = (h.flags & GCA_EOD) ? 1 : 0;
        p->gca_it.gca_end_of_group = (h.flags & GCA_EOG) ? 1 : 0;
        break;
    }
    case GCA_DISASSOC: ++f.disassoc; break;
    case GCA_SAVE:
        if (f.save_fails != 0) {
            p->gca_com.gca_call_status = f.save_fails;
            break;
        }
        f.saved.assign(static_cast<const char*>(p->gca_sv.gca_user_data),
                       static_cast<size_t>(p->gca_sv.gca_user_length));
        std::strcpy(p->gca_sv.gca_save_file, "save-1");
        break;
    case GCA_RESTORE: {
        if (std::strcmp(p->gca_rs.gca_save_file, "save-1") != 0) {
            p->gca_com.gca_call_status = E_GC0015_BAD_SAVE_FILE;
            break;
        }
        char* copy = static_cast<char*>(QZMEreqmem(0, f.saved.size(), 0, nullptr));
        std::memcpy(copy, f.saved.data(), f.saved.size());
        p->gca_rs.gca_user_data = copy;
        p->gca_rs.gca_user_length = static_cast<i4>(f.saved.size());
        break;
    }
    case GCA_ATTRIBS: {
        // Received already: with `buffered`, what is queued up to the first
        // piece still on its way.
        bool received = false;
        i8 at = f.since;
        for (const Piece& pc : f.in) {
            at += pc.delay;
            if (pc.late || at > f.now) break;
            received = true;
        }
        p->gca_at.gca_flags = f.inside || (f.buffered && received) ? GCA_AT_PENDING : 0;
        break;
    }
    default: break;
    }
    return OK;
}

// Queue one message cut into pieces of at most `n` bytes (an empty
// message is one empty piece).
inline void queue(Fake& f, i4 type, const std::string& body, size_t n) {
    if (body.empty()) {
        f.in.push_back({type, "", true});
        return;
    }
    for (size_t at = 0; at < body.size(); at += n) {
        std::string part = body.substr(at, n);
        f.in.push_back({type, part, at + n >= body.size()});
    }
}

// A GCA_RE_DATA body with its status and row count.
inline std::string response_body(i4 status, i4 rowcount) {
    GCA_RE_DATA re{};
    re.gca_rqstatus = status;
    re.gca_rowcount = rowcount;
    return std::string(reinterpret_cast<const char*>(&re), sizeof re);
}

// What a hostile server may put on the expedited channel between any two
// pieces of its reply: an interrupt or an attention, a response, an
// acknowledgement, a row descriptor; or a frame too short for its message
// (empty, or cut), which the communication facility reports as nothing
// there once the receive's time is up.
enum : u_i1 { EXP_INTERRUPT, EXP_ATTENTION, EXP_RESPONSE, EXP_IACK, EXP_TDESCR, EXP_ABSENT, EXP_FORMS };
inline Piece expedited(u_i1 form) {
    const std::string zero(4, '\0');
    switch (form % EXP_FORMS) {
    case EXP_INTERRUPT: return {GCA_NP_INTERRUPT, zero, true, 0, true};
    case EXP_ATTENTION: return {GCA_ATTENTION, zero, true, 0, true};
    case EXP_RESPONSE: return {GCA_RESPONSE, response_body(0, 30), true, 0, true};
    case EXP_IACK: return {GCA_IACK, zero, true, 0, true};
    case EXP_TDESCR: return {GCA_TDESCR, std::string(16, '\0'), true, 0, true};
    default: return {0, "", true, E_GC0020_TIME_OUT, true};
    }
}

// The row count of the response the next statement's reply ends with.
inline constexpr i4 kNextRows = 777;

// Kept by every reader whatever a server sends: the statement ended
// without spinning (its receives stayed within the fake's limit, when one
// is set) and read its reply on to its end, leaving nothing of it queued;
// the next statement then reads its own reply. Or the line was given up,
// and the runtime tells the program the session is gone. False when not.
// `between`: what is still queued stands between the replies, and has
// come by the time the next statement goes out (which takes it or gives
// the line up).
inline bool next_statement_reads_its_own(Fake& f, CGC_ASSOC_BLOCK* cgc, bool between = false) {
    if (f.receive_limit > 0 && f.receives > f.receive_limit) return false;
    if (cgc->cgc_assoc_flags & CGC_A_FAILED) return true;
    if (between)
        for (Piece& p : f.in) p.delay = 0;
    else if (!f.in.empty())
        return false;
    QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
    if (cgc->cgc_assoc_flags & CGC_A_FAILED) return true;
    if (!f.in.empty()) return false;
    f.in.push_back({GCA_RESPONSE, response_body(0, kNextRows), true});
    while (QZcgc_read_results(cgc, false, GCA_RESPONSE)) {
    }
    return cgc->cgc_response.gca_rowcount == kNextRows && f.in.empty();
}

// Little-endian body builder.
struct Body {
    std::string b;
    Body& i4v(i4 v) {
        b.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Body& i2v(i2 v) {
        b.append(reinterpret_cast<const char*>(&v), 2);
        return *this;
    }
    Body& u1(u_i1 v) {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    Body& raw(const std::string& s) {
        b += s;
        return *this;
    }
    Body& i8v(i8 v) {
        b.append(reinterpret_cast<const char*>(&v), 8);
        return *this;
    }
};

// A block wired to the fake with buffers of `size` bytes, as a connect
// would leave it.
struct Block {
    CGC_ASSOC_BLOCK* cgc = nullptr;
    std::vector<char> mem;
    explicit Block(i4 size = 24 + 1024, i4 protocol = 68) {
        cgc = new CGC_ASSOC_BLOCK{};
        mem.assign(static_cast<size_t>(2 * size + 1024), 0);
        cgc->cgc_handler = handler;
        cgc->cgc_protocol = protocol;
        cgc->cgc_query_language = DB_SQL;
        cgc->cgc_buffer_size = size;
        cgc->cgc_buffers = mem.data();
        cgc->cgc_send_area = mem.data() + GCA_HDR_SIZE;
        cgc->cgc_send_size = size - GCA_HDR_SIZE;
        cgc->cgc_recv_buffer = mem.data() + size;
        cgc->cgc_recv_size = size;
        cgc->cgc_qtext = mem.data() + 2 * size;
        cgc->cgc_qtext_capacity = CGC_QTEXT_CAPACITY;
        cgc->cgc_assoc_id = 7;
    }
    ~Block() {
        if (cgc->cgc_stmt_text != nullptr) MEfree(cgc->cgc_stmt_text);
        QZcgc_free_held(cgc);
        delete cgc;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

// Installs the fake for one test.
struct Scope {
    Fake f;
    Scope() {
        fake = &f;
        QZgca_cb = nullptr;
        events.clear();
        cgc_gca_call = call;
        cgc_clock = [] { return fake->now; };
    }
    ~Scope() {
        cgc_gca_call = QZGCa_cb_call;
        cgc_clock = TMsteady_ms;
        QZgca_cb = nullptr;
        fake = nullptr;
    }
};

}  // namespace cgcfake
