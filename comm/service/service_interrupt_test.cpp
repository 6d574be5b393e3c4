// Transfers the partner cuts short, above API level 4 (bodies converted by
// the message encoder): a small server of the test's own, on a thread,
// speaks the wire format and breaks one transfer at a time.
//
// - A formatted RECEIVE that ends with 0xC0058 while its decoder waits for
//   the rest of a message (the partner sends part of a GCA_RESPONSE, then
//   an attention on the expedited channel). The caller frees that buffer;
//   the next RECEIVEs must neither write into it nor take the rest of the
//   cut message for the start of another.
// - A formatted SEND that fails while its encoder is inside the caller's
//   body (the line breaks at the first flush). The caller frees that body;
//   the next SEND must not read from it.
// - A raw RECEIVE cut by an interrupt at any byte of the normal stream (in
//   a header, in data, between the pieces it joins): the RECEIVEs after it
//   deliver every byte of every message, in order, as if nothing came
//   between.
// - An expedited RECEIVE with a time-out that meets a frame without its
//   whole message (an empty frame, half a header, a header promising data
//   it lacks), a normal message behind it: it ends when its time is up.
// - A synchronous RECEIVE whose thread is cancelled in its wait. The
//   thread's stack is gone; the association must not keep the call's
//   pending count there: a later call on the association, and its
//   disassociate, must neither write into that stack nor wait for a count
//   that nothing will bring down.
//
// Run under the sanitizers: a stale pointer shows as a report there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/hdr/gcaint.h"
#include "comm/hdr/gco.h"
#include "comm/hdr/gcohost.h"
#include "tools/testsupport/cancelled_thread.h"
#include "tools/testsupport/thread_state.h"

namespace {

constexpr i4 kProtocol = 68;
constexpr int kWaitMs = 20000;

template <class T> void put(std::string& b, T v) { b.append(reinterpret_cast<const char*>(&v), sizeof v); }

// One piece: the 24-byte header, then the data; `length` may promise more
// than `data` holds.
std::string piece(i4 type, const std::string& data, u_i1 flags, i4 length) {
    std::string b;
    put<i4>(b, length + GCA_HDR_SIZE);
    put<i4>(b, type);
    put<i4>(b, GCA_HDR_SIZE);
    put<i4>(b, length);
    b.push_back(static_cast<char>(flags));
    b.append(7, '\0');
    return b + data;
}
std::string message(i4 type, const std::string& data) {
    return piece(type, data, GCA_EOD | GCA_EOG, static_cast<i4>(data.size()));
}

// A GCA_RESPONSE body in wire form (ten i4 and 16 characters).
std::string response(i4 rowcount) {
    std::string b;
    for (i4 v : {0, 0, rowcount, 0, 0, 0, 0, 0, 0, 0}) put<i4>(b, v);
    return b + std::string(16, '\0');
}

// The server side of one connection, run by `script` on its own thread.
class Partner {
public:
    explicit Partner(std::function<void(Partner&)> script) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = std::to_string(ntohs(a.sin_port));
        thread_ = std::thread([this, script] {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, kWaitMs) != 1) return;
            fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd_ < 0 || !read_peer()) return;
            send_frame(0, peer_record());
            script(*this);
            // Until the client goes.
            char b[256];
            while (wait_readable() && recv(fd_, b, sizeof b, 0) > 0) {
            }
        });
    }
    ~Partner() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        if (listener_ >= 0) close(listener_);
    }
    const std::string& port() const { return port_; }

    static std::string frame(i4 channel, const std::string& data) {
        std::string f;
        put<i4>(f, channel);
        put<i4>(f, static_cast<i4>(data.size()));
        return f + data;
    }
    void send_frame(i4 channel, const std::string& data) { send_raw(frame(channel, data)); }
    // Bytes as they are, frame headers included (or cut).
    void send_raw(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // The next whole message on the normal channel; chop marks (empty
    // frames) are passed over. False when the client went first.
    bool read_message(i4* type, i4* size = nullptr) {
        for (;;) {
            while (stream_.size() < GCA_HDR_SIZE)
                if (!read_frame()) return false;
            i4 length = 0;
            std::memcpy(type, stream_.data() + 4, 4);
            std::memcpy(&length, stream_.data() + 12, 4);
            const u_i1 flags = static_cast<u_i1>(stream_[16]);
            if (length < 0) return false;
            while (stream_.size() < GCA_HDR_SIZE + static_cast<size_t>(length))
                if (!read_frame()) return false;
            stream_.erase(0, GCA_HDR_SIZE + length);
            if (size) *size = length;
            if (flags & GCA_EOD) return true;
        }
    }
    // Waits until the client's side has every byte sent so far (none is
    // left unacknowledged), within kWaitMs; whether it has.
    bool wait_delivered() {
        for (int waited = 0; fd_ >= 0 && waited < kWaitMs; ++waited) {
            int unacknowledged = 0;
            if (ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
            if (unacknowledged == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Nothing more comes from the partner: a RECEIVE that waits ends.
    void finish() { shutdown(fd_, SHUT_WR); }
    // Closes the connection at once (a reset): the client's next write fails.
    void reset() {
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd_);
        fd_ = -1;
    }
    std::atomic<int> steps{0};   // how far the script got
    std::atomic<int> delivered{0};   // 1 once the client's side has the bytes, 2 when they never came
    std::atomic<i4> seen{-1};    // a message type the script read

private:
    static std::string peer_record() {
        std::string b;
        for (i4 v : {32, GCA_IPC_PROTOCOL, GCA_PEER_ID, 0, kProtocol, 0, 0, 0}) put<i4>(b, v);
        return b;
    }
    bool wait_readable() {
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && poll(&p, 1, kWaitMs) == 1;
    }
    bool read_exact(char* out, size_t n) {
        while (n > 0) {
            if (!wait_readable()) return false;
            ssize_t r = recv(fd_, out, n, 0);
            if (r <= 0) return false;
            out += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    // One frame; normal-channel data joins the stream.
    bool read_frame() {
        i4 head[2];
        if (!read_exact(reinterpret_cast<char*>(head), sizeof head) || head[1] < 0 || head[1] > 65536)
            return false;
        std::string data(static_cast<size_t>(head[1]), '\0');
        if (!read_exact(data.data(), data.size())) return false;
        ++frames_;
        if (frames_ > 1 && head[0] == 0) stream_ += data;   // the first is the peer block
        return true;
    }
    // The client's peer block, then its peer record.
    bool read_peer() {
        while (stream_.size() < 4)
            if (!read_frame()) return false;
        i4 length = 0;
        std::memcpy(&length, stream_.data(), 4);
        if (length < 32) return false;
        while (stream_.size() < static_cast<size_t>(length))
            if (!read_frame()) return false;
        stream_.erase(0, length);
        return true;
    }

    int listener_ = -1;
    int fd_ = -1;
    std::string port_;
    std::thread thread_;
    std::string stream_;
    int frames_ = 0;
};

// The client: the facility at API level 5 with one association.
class Cut : public ::testing::Test {
protected:
    GCA_CLIENT_BLOCK* cb = nullptr;
    i4 assoc = -1;
    std::unique_ptr<Partner> partner;

    void SetUp() override {
        GCA_SERVICE_PARMS p{};
        p.gca_in.gca_flags = 1 | GCA_API_LEVEL_SPECIFIED;
        p.gca_in.gca_api_level = 5;
        p.gca_in.gca_client_protocol = kProtocol;
        ASSERT_EQ(call(GCA_INITIATE, p), OK);
        ASSERT_EQ(p.gca_in.gca_header_room, 0);
    }
    void TearDown() override {
        if (assoc >= 0) {
            GCA_SERVICE_PARMS p{};
            p.gca_da.gca_association_id = assoc;
            call(GCA_DISASSOC, p);
        }
        partner.reset();   // the partner's thread ends once the client has gone
        GCA_SERVICE_PARMS p{};
        call(GCA_TERMINATE, p);
    }
    // Ends the association and the facility, and starts the facility anew.
    void again() {
        TearDown();
        assoc = -1;
        SetUp();
    }
    STATUS call(i4 service, GCA_SERVICE_PARMS& p, i4 timeout = -1) {
        STATUS st = 0;
        if (QZGCa_cb_call(&cb, service, &p, GCA_SYNC_FLAG, nullptr, timeout, &st) != OK) return st;
        return p.gca_com.gca_call_status;
    }
    // Starts the partner with `script` and connects to it.
    void connect(std::function<void(Partner&)> script) {
        partner = std::make_unique<Partner>(std::move(script));
        ASSERT_FALSE(partner->port().empty());
        GCA_SERVICE_PARMS p{};
        p.gca_rq.gca_flags = GCA_RQ_NO_XLATE;
        p.gca_rq.gca_protocol_level = kProtocol;
        p.gca_rq.gca_target = const_cast<char*>(partner->port().c_str());
        ASSERT_EQ(call(GCA_REQUEST, p), OK);
        assoc = p.gca_rq.gca_association_id;
    }
    STATUS receive(char* buffer, i4 length, bool formatted, i4 channel, GCA_RV_PARMS* out = nullptr,
                   i4 timeout = kWaitMs) {
        GCA_SERVICE_PARMS p{};
        p.gca_rv.gca_association_id = assoc;
        p.gca_rv.gca_flags = formatted ? GCA_RV_FORMATTED : 0;
        p.gca_rv.gca_channel = channel;
        p.gca_rv.gca_buffer = buffer;
        p.gca_rv.gca_buffer_length = length;
        STATUS st = call(GCA_RECEIVE, p, timeout);
        if (out) *out = p.gca_rv;
        return st;
    }
    // The first formatted RECEIVE ends with 0xC0058 in the middle of its
    // message; its buffer is freed at once. Then the expedited message,
    // of type `expedited`.
    void cut_by(i4 expedited) {
        auto first = std::make_unique<char[]>(256);
        ASSERT_EQ(receive(first.get(), 256, true, GCA_NORMAL), E_GC0058_EXPEDITED);
        first.reset();
        char buf[64];
        GCA_RV_PARMS got{};
        ASSERT_EQ(receive(buf, sizeof buf, false, GCA_EXPEDITED, &got), OK);
        EXPECT_EQ(got.gca_message_type, expedited);
    }
    // Raw RECEIVEs of `room` with `timeout` (at most `limit`) take tuples
    // and a response up to its end: one that ends with its time took
    // nothing; an interrupt that cuts one is taken and counted in `cuts`.
    void take_messages(i4 room, i4 timeout, int limit, std::string* tuples, std::string* response_data, int* cuts) {
        bool ended = false;
        for (int n = 0; n < limit && !ended; ++n) {
            std::vector<char> buf(static_cast<size_t>(room));
            GCA_RV_PARMS got{};
            const STATUS st = receive(buf.data(), room, false, GCA_NORMAL, &got, timeout);
            if (st == E_GC0020_TIME_OUT && timeout >= 0) continue;
            if (st == E_GC0058_EXPEDITED) {
                ++*cuts;
                char exp[64];
                ASSERT_EQ(receive(exp, sizeof exp, false, GCA_EXPEDITED, &got, 0), OK);
                ASSERT_EQ(got.gca_message_type, GCA_NP_INTERRUPT);
                continue;
            }
            ASSERT_EQ(st, OK);
            const std::string part(got.gca_data_area, static_cast<size_t>(got.gca_data_length));
            if (got.gca_message_type == GCA_TUPLES) {
                *tuples += part;
            } else {
                ASSERT_EQ(got.gca_message_type, GCA_RESPONSE);
                *response_data += part;
                ended = got.gca_end_of_data;
            }
        }
    }
    // The row count of a whole decoded GCA_RESPONSE, -1 for anything else.
    static i4 rowcount(const GCA_RV_PARMS& got) {
        if (got.gca_message_type != GCA_RESPONSE || !got.gca_end_of_data ||
            got.gca_data_length != static_cast<i4>(sizeof(gca_host::GCA_RE_DATA)))
            return -1;
        gca_host::GCA_RE_DATA re;
        std::memcpy(&re, got.gca_data_area, sizeof re);
        return re.gca_rowcount;
    }
    STATUS send(i4 type, const void* body, i4 length, bool formatted) {
        GCA_SERVICE_PARMS p{};
        p.gca_sd.gca_association_id = assoc;
        p.gca_sd.gca_flags = formatted ? GCA_SD_FORMATTED : 0;
        p.gca_sd.gca_buffer = static_cast<char*>(const_cast<void*>(body));
        p.gca_sd.gca_message_type = type;
        p.gca_sd.gca_data_length = length;
        p.gca_sd.gca_end_of_data = 1;
        return call(GCA_SEND, p);
    }
};

TEST_F(Cut, InterruptedReceiveDropsTheCutMessage) {
    connect([](Partner& s) {
        const std::string cut = response(1111);
        // 56 bytes promised, 10 sent; then the attention, the rest of the
        // cut message, a whole one, and the chop mark of the purge.
        s.send_frame(0, piece(GCA_RESPONSE, cut.substr(0, 10), GCA_EOD | GCA_EOG, 56));
        s.send_frame(1, message(GCA_ATTENTION, std::string(4, '\0')));
        s.send_frame(0, cut.substr(10));
        s.send_frame(0, message(GCA_RESPONSE, response(2222)));
        s.send_frame(0, "");
        s.send_frame(0, "");
        s.steps = 1;
        i4 type = 0;
        if (!s.read_message(&type) || type != GCA_IACK) return;
        s.steps = 2;
        s.send_frame(0, message(GCA_RESPONSE, response(4242)));
    });
    ASSERT_GE(assoc, 0);
    // The side that listens purges: the association stands for one.
    gca_find_acb(assoc)->flags2 &= static_cast<u_i1>(~GCA_REQUESTED);

    ASSERT_NO_FATAL_FAILURE(cut_by(GCA_ATTENTION));

    // Purging: what the partner sent before its chop mark is dropped, the
    // rest of the cut message included.
    auto second = std::make_unique<char[]>(256);
    EXPECT_EQ(receive(second.get(), 256, true, GCA_NORMAL), E_GC0027_RQST_PURGED);
    second.reset();
    const i4 ack = 0;
    ASSERT_EQ(send(GCA_IACK, &ack, sizeof ack, false), OK);

    auto third = std::make_unique<char[]>(256);
    GCA_RV_PARMS got{};
    ASSERT_EQ(receive(third.get(), 256, true, GCA_NORMAL, &got), OK);
    EXPECT_EQ(partner->steps.load(), 2) << "the partner saw no acknowledgement";
    EXPECT_EQ(rowcount(got), 4242);
}

// Without a purge the next RECEIVE skips the rest of the cut message and
// gets the message after it whole.
TEST_F(Cut, ReceiveAfterAnInterruptionStartsWithTheNextMessage) {
    connect([](Partner& s) {
        const std::string cut = response(1111);
        s.send_frame(0, piece(GCA_RESPONSE, cut.substr(0, 10), GCA_EOD | GCA_EOG, 56));
        s.send_frame(1, message(GCA_NP_INTERRUPT, std::string(4, '\0')));
        s.send_frame(0, cut.substr(10, 20));
        s.send_frame(0, cut.substr(30));
        s.steps = 1;
        s.send_frame(0, message(GCA_RESPONSE, response(2222)));
    });
    ASSERT_GE(assoc, 0);

    ASSERT_NO_FATAL_FAILURE(cut_by(GCA_NP_INTERRUPT));
    auto second = std::make_unique<char[]>(256);
    GCA_RV_PARMS got{};
    ASSERT_EQ(receive(second.get(), 256, true, GCA_NORMAL, &got), OK);
    EXPECT_EQ(partner->steps.load(), 1);
    EXPECT_EQ(rowcount(got), 2222);
}

// The normal stream of two messages: a long one in three pieces (only the
// last ends its data), then a response.
std::string two_messages(const std::string& data) {
    return piece(GCA_TUPLES, data.substr(0, 40), 0, 40) + piece(GCA_TUPLES, data.substr(40, 40), 0, 40) +
           piece(GCA_TUPLES, data.substr(80), GCA_EOD, static_cast<i4>(data.size()) - 80) +
           message(GCA_RESPONSE, response(2222));
}

// Raw delivery keeps its place: an interrupt that comes between any two
// bytes of the normal stream (inside a header, inside data, between the
// pieces one RECEIVE joins, inside a RECEIVE that goes on with a message
// longer than its room) cuts the RECEIVE under way, which delivers nothing;
// the RECEIVEs after it deliver every byte, in order. A lost byte shows as
// a message that differs, or a header read out of step (a failed or
// waiting RECEIVE).
TEST_F(Cut, RawReceiveCutAnywhereLosesNothing) {
    std::string data;
    for (int i = 0; i < 100; ++i) data.push_back(static_cast<char>('a' + i % 26));
    const std::string stream = two_messages(data);
    alarm(120);   // a RECEIVE waiting on bytes out of step ends the test
    for (const i4 room : {256, 16}) {
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            SCOPED_TRACE("room " + std::to_string(room) + ", cut at " + std::to_string(cut));
            connect([&stream, cut](Partner& s) {
                s.send_frame(0, stream.substr(0, cut));
                s.send_frame(1, message(GCA_NP_INTERRUPT, std::string(4, '\0')));
                s.send_frame(0, stream.substr(cut));
                s.finish();
            });
            ASSERT_GE(assoc, 0);
            std::string tuples, response_data;
            int cuts = 0;
            // Without a time-out, as the client receives a reply.
            ASSERT_NO_FATAL_FAILURE(take_messages(room, -1, 200, &tuples, &response_data, &cuts));
            EXPECT_EQ(cuts, 1);
            EXPECT_EQ(tuples, data);
            EXPECT_EQ(response_data, response(2222));
            again();
        }
    }
    alarm(0);
}

// A timed RECEIVE (a poll, or a short time-out) ends with whole pieces or
// with nothing taken: a message cut over two frames with a pause between
// them, at any byte, with or without an interrupt at the cut, is delivered
// whole and in order; a RECEIVE that began on bytes already buffered gives
// them back when its time is up, and loses none.
TEST_F(Cut, TimedReceiveCutAnywhereLosesNothing) {
    std::string data;
    for (int i = 0; i < 100; ++i) data.push_back(static_cast<char>('a' + i % 26));
    const std::string stream = two_messages(data);
    alarm(240);   // a RECEIVE waiting on bytes out of step ends the test
    for (const bool interrupt : {false, true}) {
        for (const i4 room : {256, 16}) {
            for (size_t cut = 0; cut < stream.size(); ++cut) {
                const i4 timeout = cut % 2 == 0 ? 0 : 2;
                SCOPED_TRACE(std::string(interrupt ? "interrupt" : "pause") + ", room " + std::to_string(room) +
                             ", cut at " + std::to_string(cut) + ", time-out " + std::to_string(timeout));
                connect([&stream, cut, interrupt](Partner& s) {
                    if (cut > 0) s.send_frame(0, stream.substr(0, cut));
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                    if (interrupt) s.send_frame(1, message(GCA_NP_INTERRUPT, std::string(4, '\0')));
                    s.send_frame(0, stream.substr(cut));
                    s.finish();
                });
                ASSERT_GE(assoc, 0);
                std::string tuples, response_data;
                int cuts = 0;
                ASSERT_NO_FATAL_FAILURE(take_messages(room, timeout, 100000, &tuples, &response_data, &cuts));
                EXPECT_EQ(cuts, interrupt ? 1 : 0);
                EXPECT_EQ(tuples, data);
                EXPECT_EQ(response_data, response(2222));
                again();
            }
        }
    }
    alarm(0);
}

// A timed RECEIVE ends in its time whatever it has begun, and the partner
// cannot hold it by stopping half way: inside a frame (its header promises
// more than comes), inside a message's header, inside a piece's data, or
// after a piece without end of data whose next piece is to come.
// GCA_ATTRIBS says meanwhile that the channel is not at rest. Nothing is
// lost: once the rest comes, the RECEIVEs deliver the messages whole.
TEST_F(Cut, ATimedReceiveEndsInItsTimeWhateverItHasBegun) {
    const std::string rows = std::string(40, 't') + std::string(20, 'u');
    const std::string stream = piece(GCA_TUPLES, rows.substr(0, 40), 0, 40) +
                               piece(GCA_TUPLES, rows.substr(40), GCA_EOD, 20) + message(GCA_RESPONSE, response(3333));
    std::string framed;   // the stream in one frame, its header included
    put<i4>(framed, 0);
    put<i4>(framed, static_cast<i4>(stream.size()));
    framed += stream;
    struct Case {
        const char* what;
        std::string first;   // sent at once, as it stands
        std::string rest;    // sent once the timed RECEIVEs are over
    };
    auto frame = [](const std::string& data) {
        std::string f;
        put<i4>(f, 0);
        put<i4>(f, static_cast<i4>(data.size()));
        return f + data;
    };
    const Case cases[] = {
        {"inside a frame", framed.substr(0, 8 + 10), framed.substr(8 + 10)},
        {"inside a frame's header", framed.substr(0, 5), framed.substr(5)},
        {"inside a header", frame(stream.substr(0, 10)), frame(stream.substr(10))},
        {"inside a piece's data", frame(stream.substr(0, GCA_HDR_SIZE + 20)), frame(stream.substr(GCA_HDR_SIZE + 20))},
        {"after a piece without end of data", frame(stream.substr(0, GCA_HDR_SIZE + 40)),
         frame(stream.substr(GCA_HDR_SIZE + 40))},
    };
    alarm(120);   // a RECEIVE that never ends ends the test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connect([&c](Partner& s) {
            s.send_raw(c.first);
            s.delivered = s.wait_delivered() ? 1 : 2;
            while (s.steps.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            s.send_raw(c.rest);
        });
        ASSERT_GE(assoc, 0);
        // Once the first bytes are there.
        while (partner->delivered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(partner->delivered.load(), 1) << "the first bytes never reached the client";
        for (const i4 timeout : {0, 300}) {
            char buf[256];
            const auto began = std::chrono::steady_clock::now();
            EXPECT_EQ(receive(buf, sizeof buf, false, GCA_NORMAL, nullptr, timeout), E_GC0020_TIME_OUT) << timeout;
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
            EXPECT_LT(took.count(), timeout / 1000.0 + 5) << timeout;
            GCA_SERVICE_PARMS at{};
            at.gca_at.gca_association_id = assoc;
            ASSERT_EQ(call(GCA_ATTRIBS, at), OK);
            EXPECT_TRUE(at.gca_at.gca_flags & GCA_AT_PENDING);
        }
        partner->steps = 1;
        std::string tuples, response_data;
        int cuts = 0;
        ASSERT_NO_FATAL_FAILURE(take_messages(256, -1, 10, &tuples, &response_data, &cuts));
        EXPECT_EQ(tuples, rows);
        EXPECT_EQ(response_data, response(3333));
        EXPECT_EQ(cuts, 0);
        GCA_SERVICE_PARMS at{};
        at.gca_at.gca_association_id = assoc;
        ASSERT_EQ(call(GCA_ATTRIBS, at), OK);
        EXPECT_FALSE(at.gca_at.gca_flags & GCA_AT_PENDING) << "at rest after the response";
        again();
    }
    alarm(0);
}

// Expedited data ends a timed RECEIVE at once, as it ends an untimed one
// (not with a time-out, which left it waiting in the line for the next
// RECEIVE); and a timed RECEIVE ends with its time under a program's
// periodic signal, each of which cut the wait short and threw away the
// time already waited.
TEST_F(Cut, ATimedReceiveEndsOnExpeditedDataAndWithItsTimeUnderSignals) {
    // The receiving thread, named once its timed receive is about to wait.
    const auto receiver = std::make_shared<std::atomic<pid_t>>(0);
    connect([receiver](Partner& s) {
        // The frame comes while the receive waits for it (10 s at most).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (receiver->load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        threadstate::wait_asleep_in({receiver->load()}, {SYS_poll, SYS_ppoll}, 10000);
        s.send_frame(1, message(GCA_NP_INTERRUPT, std::string(4, '\0')));
        while (s.steps.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s.send_frame(0, message(GCA_RESPONSE, response(2222)));
    });
    ASSERT_GE(assoc, 0);
    char buf[256];
    GCA_RV_PARMS got{};
    auto began = std::chrono::steady_clock::now();
    receiver->store(threadstate::own_tid());
    EXPECT_EQ(receive(buf, sizeof buf, false, GCA_NORMAL, &got, 5000), E_GC0058_EXPEDITED);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    char exp[64];
    ASSERT_EQ(receive(exp, sizeof exp, false, GCA_EXPEDITED, &got, 0), OK);
    EXPECT_EQ(got.gca_message_type, GCA_NP_INTERRUPT);

    // The program's signal, every 20 ms, for 5 s at most.
    struct sigaction quiet {}, old{};
    quiet.sa_handler = [](int) {};
    sigaction(SIGUSR1, &quiet, &old);
    std::atomic<bool> stop{false};
    const pthread_t waiter = pthread_self();
    std::thread ticker([&stop, waiter] {
        for (int i = 0; i < 250 && !stop.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(waiter, SIGUSR1);
        }
    });
    began = std::chrono::steady_clock::now();
    const STATUS st = receive(buf, sizeof buf, false, GCA_NORMAL, &got, 300);
    const auto waited = std::chrono::steady_clock::now() - began;
    stop = true;
    ticker.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(st, E_GC0020_TIME_OUT);
    EXPECT_LT(waited, std::chrono::seconds(3));
    partner->steps = 1;
    ASSERT_EQ(receive(buf, sizeof buf, false, GCA_NORMAL, &got, -1), OK);
    EXPECT_EQ(got.gca_message_type, GCA_RESPONSE);
    EXPECT_EQ(std::string(got.gca_data_area, static_cast<size_t>(got.gca_data_length)), response(2222));
}

// A RECEIVE whose room is larger than the channel's buffer, cut once it
// holds more of a message than that buffer takes (inside the next piece's
// header, inside its data): what it took cannot go back, so the rest of
// that message is skipped and the RECEIVE after the interrupt starts on
// the next message. (Put back whole, it would run over the buffer into the
// next one of the same block, unseen by the sanitizer.)
TEST_F(Cut, RawReceiveLargerThanTheBufferSkipsTheCutMessage) {
    // The buffer takes what the line delivers at once; two pieces overfill it.
    const i4 half = GC_CHUNK_SIZE / 2 + 100;
    const std::string data(static_cast<size_t>(3 * half), 'x');
    const std::string stream =
        piece(GCA_TUPLES, data.substr(0, half), 0, half) + piece(GCA_TUPLES, data.substr(half, half), 0, half) +
        piece(GCA_TUPLES, data.substr(2 * half), GCA_EOD, half) + message(GCA_RESPONSE, response(2222));
    const size_t third = 2 * static_cast<size_t>(GCA_HDR_SIZE + half);
    const struct {
        const char* what;
        size_t cut;
    } cases[] = {
        {"inside the third piece's header", third + 10},
        {"inside the third piece's data", third + GCA_HDR_SIZE + 50},
    };
    const i4 room = 4 * half;
    alarm(60);   // a RECEIVE waiting on bytes out of step ends the test
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connect([&stream, &c](Partner& s) {
            // Frames well within the buffer.
            for (size_t at = 0; at < c.cut; at += 1000)
                s.send_frame(0, stream.substr(at, std::min<size_t>(1000, c.cut - at)));
            s.send_frame(1, message(GCA_NP_INTERRUPT, std::string(4, '\0')));
            for (size_t at = c.cut; at < stream.size(); at += 1000) s.send_frame(0, stream.substr(at, 1000));
            s.finish();
        });
        ASSERT_GE(assoc, 0);
        std::vector<char> buf(static_cast<size_t>(room));
        GCA_RV_PARMS got{};
        ASSERT_EQ(receive(buf.data(), room, false, GCA_NORMAL, &got, -1), E_GC0058_EXPEDITED);
        char exp[64];
        ASSERT_EQ(receive(exp, sizeof exp, false, GCA_EXPEDITED, &got, 0), OK);
        ASSERT_EQ(got.gca_message_type, GCA_NP_INTERRUPT);
        ASSERT_EQ(receive(buf.data(), room, false, GCA_NORMAL, &got, -1), OK);
        EXPECT_EQ(got.gca_message_type, GCA_RESPONSE);
        EXPECT_TRUE(got.gca_end_of_data);
        EXPECT_EQ(std::string(got.gca_data_area, static_cast<size_t>(got.gca_data_length)), response(2222));
        again();
    }
    alarm(0);
}

// An expedited message travels in one frame. An expedited RECEIVE with a
// time-out that meets a frame without its whole message ends when its time
// is up, also when a normal message waits behind that frame (which used to
// leave it waiting for ever, the line no longer read).
TEST_F(Cut, ExpeditedFrameWithoutItsWholeMessageEndsTheTimedReceive) {
    const std::string header = message(GCA_NP_INTERRUPT, std::string(4, '\0')).substr(0, GCA_HDR_SIZE);
    struct Case {
        const char* what;
        std::string frame;
        bool then_close;   // the partner closes instead of sending on
    };
    const Case cases[] = {
        {"an empty frame", "", false},
        {"half a header", header.substr(0, 12), false},
        {"a header promising data it lacks", header, false},
        {"an empty frame, then the partner closes", "", true},
        {"half a header, then the partner closes", header.substr(0, 12), true},
    };
    alarm(60);   // a RECEIVE that waits for ever ends the test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connect([&c](Partner& s) {
            s.send_frame(1, c.frame);
            if (c.then_close) {
                s.finish();
                return;
            }
            s.send_frame(0, message(GCA_RESPONSE, response(2222)));
        });
        ASSERT_GE(assoc, 0);
        char buf[256];
        ASSERT_EQ(receive(buf, sizeof buf, false, GCA_NORMAL, nullptr, -1), E_GC0058_EXPEDITED);
        char exp[64];
        const STATUS st = receive(exp, sizeof exp, false, GCA_EXPEDITED, nullptr, 0);
        EXPECT_NE(st, OK);
        if (!c.then_close) {
            EXPECT_EQ(st, E_GC0020_TIME_OUT);
        }
        again();
    }
    alarm(0);
}

// While a purge waits for the partner's chop mark, what arrives is thrown
// away however little room the RECEIVE has; with none at all it used to
// spin for ever. (The side that listens purges: the association is made
// to stand for one.)
TEST_F(Cut, PurgeEndsAReceiveWithoutRoom) {
    connect([](Partner& s) {
        s.send_frame(1, message(GCA_ATTENTION, std::string(4, '\0')));
        s.send_frame(0, message(GCA_RESPONSE, response(1111)));
        s.steps = 1;
        s.send_frame(0, "");
        s.send_frame(0, "");
    });
    ASSERT_GE(assoc, 0);
    gca_find_acb(assoc)->flags2 &= static_cast<u_i1>(~GCA_REQUESTED);
    char buf[64];
    GCA_RV_PARMS got{};
    ASSERT_EQ(receive(buf, sizeof buf, false, GCA_EXPEDITED, &got), OK);
    ASSERT_EQ(got.gca_message_type, GCA_ATTENTION);
    alarm(20);   // a spinning RECEIVE ends the test
    EXPECT_EQ(receive(buf, 0, false, GCA_NORMAL), E_GC0027_RQST_PURGED);
    alarm(0);
    EXPECT_EQ(partner->steps.load(), 1);
}

// A server never interrupts its client: a GCA_ATTENTION it sends starts no
// purge on the side that requested, whose normal channel goes on as it
// stood and whose next SEND is its own.
TEST_F(Cut, AttentionFromTheServerStartsNoPurge) {
    connect([](Partner& s) {
        s.send_frame(1, message(GCA_ATTENTION, std::string(4, '\0')));
        s.send_frame(0, message(GCA_RESPONSE, response(1111)));
        i4 type = 0;
        if (s.read_message(&type) && type == GCA_QUERY) s.send_frame(0, message(GCA_RESPONSE, response(2222)));
    });
    ASSERT_GE(assoc, 0);
    alarm(60);   // a RECEIVE waiting for a chop mark ends the test
    char buf[256];
    GCA_RV_PARMS got{};
    ASSERT_EQ(receive(buf, sizeof buf, false, GCA_EXPEDITED, &got), OK);
    ASSERT_EQ(got.gca_message_type, GCA_ATTENTION);
    for (const i4 rows : {1111, 2222}) {
        ASSERT_EQ(receive(buf, sizeof buf, false, GCA_NORMAL, &got), OK);
        EXPECT_EQ(got.gca_message_type, GCA_RESPONSE);
        i4 count = 0;
        std::memcpy(&count, got.gca_data_area + 8, sizeof count);
        EXPECT_EQ(count, rows);
        if (rows == 2222) break;
        GCA_SERVICE_PARMS sd{};
        char body[GCA_HDR_SIZE] = {};
        sd.gca_sd.gca_association_id = assoc;
        sd.gca_sd.gca_message_type = GCA_QUERY;
        sd.gca_sd.gca_buffer = body;
        sd.gca_sd.gca_data_length = 0;
        sd.gca_sd.gca_end_of_data = 1;
        ASSERT_EQ(call(GCA_SEND, sd), OK);
    }
    alarm(0);
}

TEST_F(Cut, FailedSendForgetsTheCallersBody) {
    connect([](Partner& s) {
        i4 type = 0;
        if (!s.read_message(&type)) return;
        s.steps = 1;
        s.reset();
    });
    ASSERT_GE(assoc, 0);
    // The partner breaks the line on the first message; the break has
    // arrived once a receive fails.
    const i4 hello = 0;
    ASSERT_EQ(send(GCA_QUERY, &hello, sizeof hello, false), OK);
    char buf[64];
    ASSERT_NE(receive(buf, sizeof buf, false, GCA_NORMAL), OK);

    // A query whose text is longer than the send buffer: the encoder is
    // inside the text when the first flush fails.
    const std::string text(30000, 'q');
    auto body = std::make_unique<char[]>(sizeof(gca_host::GCA_Q_DATA) + sizeof(gca_host::GCA_DATA_VALUE));
    gca_host::GCA_Q_DATA q{0, 1};
    gca_host::GCA_DATA_VALUE dv{51, 0, static_cast<i4>(text.size()), const_cast<char*>(text.data())};
    std::memcpy(body.get(), &q, sizeof q);
    std::memcpy(body.get() + sizeof q, &dv, sizeof dv);
    STATUS st = send(GCA_QUERY, body.get(), sizeof q + sizeof dv, true);
    EXPECT_TRUE(st == BS_WRITE_ERR || st == E_GC0001_ASSOC_FAIL) << std::hex << st;
    body.reset();

    // The next SEND starts a message of its own (and finds the line broken).
    const gca_host::GCA_AK_DATA ack{0};
    st = send(GCA_ACK, &ack, sizeof ack, true);
    EXPECT_TRUE(st == BS_WRITE_ERR || st == E_GC0001_ASSOC_FAIL) << std::hex << st;
    EXPECT_EQ(partner->steps.load(), 1);
}

// A body the encoder refuses (a value of a datatype it has no program
// for): the SEND fails with the encoder's status and none of the message
// goes out; the next message is the first the partner sees.
TEST_F(Cut, UnconvertibleSendGoesOutNotAtAll) {
    connect([](Partner& s) {
        i4 type = 0, size = 0;
        if (!s.read_message(&type, &size)) return;
        s.seen = type;
        s.steps = size;
        s.reset();
    });
    ASSERT_GE(assoc, 0);
    const std::string label(8, 'l');
    struct {
        gca_host::GCA_Q_DATA q{0, 1};
        gca_host::GCA_DATA_VALUE dv{60, 0, 8, nullptr};
    } bad;
    bad.dv.gca_value = const_cast<char*>(label.data());
    EXPECT_EQ(send(GCA_QUERY, &bad, sizeof bad, true), E_GC0055_ENCODE_ERR);
    const i4 ack = 0;
    ASSERT_EQ(send(GCA_ACK, &ack, sizeof ack, false), OK);
    // Once the partner has read a message it breaks the line.
    char buf[64];
    EXPECT_NE(receive(buf, sizeof buf, false, GCA_NORMAL), OK);
    EXPECT_EQ(partner->seen.load(), GCA_ACK);
    EXPECT_EQ(partner->steps.load(), 4);
}

// A thread that waits in a synchronous RECEIVE, on a stack of the test's
// own, and is cancelled there; the stack is then unmapped, so that a write
// through a pointer left into it faults. The parameters and the buffer
// outlive the thread, as a caller's own blocks do.
struct CancelledReceive {
    i4 assoc;
    GCA_CLIENT_BLOCK* cb;
    GCA_SERVICE_PARMS parms{};
    char buffer[64]{};
    std::atomic<pid_t> tid{0};  // once it runs
};

TEST_F(Cut, AReceiveCancelledInItsWaitLeavesNothingInItsStack) {
    connect([](Partner& s) { s.steps = 1; });   // sends nothing until the client goes
    ASSERT_GE(assoc, 0);
    alarm(30);   // a wait for a count that never comes down ends the test
    CancelledReceive r{assoc, cb};
    constexpr size_t kStack = 1 << 20;
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStack);
    pthread_t waiter;
    ASSERT_EQ(pthread_create(&waiter, &attr,
                             [](void* arg) -> void* {
                                 cancelled_thread::arm();
                                 auto* c = static_cast<CancelledReceive*>(arg);
                                 c->parms.gca_rv.gca_association_id = c->assoc;
                                 c->parms.gca_rv.gca_buffer = c->buffer;
                                 c->parms.gca_rv.gca_buffer_length = sizeof c->buffer;
                                 c->tid = threadstate::own_tid();
                                 STATUS st = 0;
                                 QZGCa_cb_call(&c->cb, GCA_RECEIVE, &c->parms, GCA_SYNC_FLAG, nullptr, -1, &st);
                                 return nullptr;
                             },
                             &r),
              0);
    pthread_attr_destroy(&attr);
    while (r.tid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(threadstate::wait_asleep_in({r.tid.load()}, {SYS_poll, SYS_ppoll}, 10000))
        << "the receive never waited in poll; last seen in call " << threadstate::asleep_in(r.tid.load());
    pthread_cancel(waiter);
    void* result = nullptr;
    pthread_join(waiter, &result);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    munmap(stack, kStack);

    // The cut receive is still the association's: another is refused.
    char buf[64];
    EXPECT_EQ(receive(buf, sizeof buf, false, GCA_NORMAL), E_GC0024_DUP_REQUEST);
    // A disassociate ends the association, and the facility ends.
    GCA_SERVICE_PARMS p{};
    p.gca_da.gca_association_id = assoc;
    EXPECT_EQ(call(GCA_DISASSOC, p), OK);
    assoc = -1;
    alarm(0);
    EXPECT_EQ(partner->steps.load(), 1);
}

// GCA_ATTRIBS tells which channel holds what a RECEIVE has yet to deliver:
// an expedited frame the line keeps behind a normal message is delivered
// through a RECEIVE on the normal channel (which it ends), so it counts as
// pending there; a second message of an expedited frame waits in that
// channel's own buffer, where only a RECEIVE on it takes it. At rest once
// both are taken, and a sound stream alone never shows expedited bytes.
TEST_F(Cut, AttributesTellWhichChannelHoldsWhatIsStillToBeDelivered) {
    const std::string interrupt = message(GCA_NP_INTERRUPT, std::string(4, '\0'));
    alarm(60);
    // Both frames in one write, received once the client's side has both:
    // the line takes them in one read.
    connect([&interrupt](Partner& s) {
        s.send_raw(Partner::frame(0, message(GCA_RESPONSE, response(2222))) + Partner::frame(1, interrupt + interrupt));
        s.delivered = s.wait_delivered() ? 1 : 2;
    });
    ASSERT_GE(assoc, 0);
    while (partner->delivered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(partner->delivered.load(), 1) << "the frames never reached the client";
    const auto attributes = [this] {
        GCA_SERVICE_PARMS at{};
        at.gca_at.gca_association_id = assoc;
        EXPECT_EQ(call(GCA_ATTRIBS, at), OK);
        return at.gca_at.gca_flags & (GCA_AT_PENDING | GCA_AT_EXPEDITED);
    };
    char buf[256];
    GCA_RV_PARMS got{};
    ASSERT_EQ(receive(buf, sizeof buf, false, GCA_NORMAL, &got), OK);
    EXPECT_EQ(rowcount(got), 2222);
    EXPECT_EQ(attributes(), GCA_AT_PENDING);
    EXPECT_EQ(receive(buf, sizeof buf, false, GCA_NORMAL), E_GC0058_EXPEDITED);
    ASSERT_EQ(receive(buf, sizeof buf, false, GCA_EXPEDITED, &got, 0), OK);
    EXPECT_EQ(got.gca_message_type, GCA_NP_INTERRUPT);
    EXPECT_EQ(attributes(), GCA_AT_EXPEDITED);
    // A normal RECEIVE does not take it: it waits out its time.
    EXPECT_EQ(receive(buf, sizeof buf, false, GCA_NORMAL, nullptr, 0), E_GC0020_TIME_OUT);
    ASSERT_EQ(receive(buf, sizeof buf, false, GCA_EXPEDITED, &got, 0), OK);
    EXPECT_EQ(got.gca_message_type, GCA_NP_INTERRUPT);
    EXPECT_EQ(attributes(), 0) << "at rest once both are taken";
    alarm(0);
}

}  // namespace
