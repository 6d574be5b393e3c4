// The connection layer over loopback TCP: connect and the peer exchange,
// framing on two channels, purge marks, time-outs, disconnect, save and
// restore, and the password-check program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cl/hdr/gc.h"
#include "cl/hdr/me.h"
#include "comm/hdr/gcconn.h"

namespace {

// Handed to GCinitiate together with release(), so the layer's blocks come from calloc.
// SaveAndRestore relies on the pairing when it frees a line block directly.
void* alloc(u_i4 size) { return calloc(1, size); }
void release(void* p) { free(p); }

// One request with everything it needs until it completes. The closure holds this object's own
// address, so a Call must not be copied or moved once built, and it has to outlive the request,
// because the completion writes done through that pointer.
struct Call {
    GC_SVC_PARMS p{};
    CL_SYSCALL_ERROR err{};
    bool done = false;
    std::vector<char> room;  // 8 bytes of header room, then the data
    Call() { p.os_error = &err; p.completion = [](void* c) { static_cast<Call*>(c)->done = true; }; p.closure = this; }
    // Valid once room has been sized, and until it is sized again, since assign() may move the
    // storage.
    char* data() { return room.data() + 8; }
};

// Drives all ends of a test from one thread: requests that do not finish inside their own call
// make progress in GCsync. The flags are looked at before the first GCsync, so calls already
// complete cost no wait. After 500 rounds it gives up with false, and the unfinished requests
// still point at their Call objects.
bool poll_until(const std::vector<Call*>& calls) {
    for (int i = 0; i < 500; ++i) {
        bool all = true;
        for (Call* c : calls) all = all && c->done;
        if (all) return true;
        GCsync(20);
    }
    return false;
}

// Holds the address GCregister reported. An empty string doubles as the sign that registration has
// not happened yet.
std::string listen_port;

// Start-up and the listen endpoint, once per process (ctest runs each test
// in a process of its own, the whole program runs them in one).
void ensure_registered() {
    if (!listen_port.empty()) return;
    // Has to come before GCinitiate and GCregister, so that a port setting inherited from the
    // environment cannot reach them.
    unsetenv("QZ_GC_PORT");
    ASSERT_EQ(GCinitiate(alloc, release), OK);
    GC_SVC_PARMS reg{};
    // The block has no completion routine; its status and listen address are read as soon as the
    // call returns.
    GCregister(&reg);
    ASSERT_EQ(reg.status, OK);
    listen_port = reg.listen_address;
}

// Gives every test a connected pair inside one process: client is the requesting end, server the
// listening one. The listen's Call is a member rather than a local of SetUp so that tests can
// still read what it learned about the peer.
class Line : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_registered(); }

    GC_LINE_BLOCK* client = nullptr;
    GC_LINE_BLOCK* server = nullptr;
    Call lsn;

    void SetUp() override {
        Call req;
        lsn.p.timeout_ms = -1;
        GClisten(&lsn.p);
        req.p.target_address = listen_port.c_str();
        req.p.timeout_ms = -1;
        GCrequest(&req.p);
        // Both are polled together because the one thread plays both ends of the peer exchange;
        // waiting for the request alone would hide which side stalled.
        ASSERT_TRUE(poll_until({&req, &lsn}));
        ASSERT_EQ(req.p.status, OK);
        ASSERT_EQ(lsn.p.status, OK);
        client = req.p.line;
        server = lsn.p.line;
    }

    void TearDown() override {
        // A null end is skipped, which covers a failed SetUp and a test that has released its line
        // itself and cleared the member. The disconnect is driven to its completion before
        // GCrelease gives the block back.
        for (GC_LINE_BLOCK* l : {client, server}) {
            if (!l) continue;
            Call d;
            d.p.line = l;
            GCdisconn(&d.p);
            poll_until({&d});
            GCrelease(&d.p);
        }
    }

    // Only starts the send. The text is copied into the Call's own room, so the string may go away
    // at once, but the Call must live until the send is done. done is not cleared here, so use a
    // fresh Call for each send.
    void send(GC_LINE_BLOCK* line, u_i1 chan, const std::string& text, Call& c) {
        c.room.assign(text.size() + 8, 0);
        std::memcpy(c.data(), text.data(), text.size());
        c.p.line = line;
        c.p.channel = chan;
        c.p.buffer = c.data();
        c.p.send_bytes = static_cast<i4>(text.size());
        GCsend(&c.p);
    }

    // Only posts the receive, which may also complete before this returns, as a request for zero
    // bytes does. Clearing done first lets a Call be used again. The tests pass -1 when they want
    // no time-out.
    void post_receive(GC_LINE_BLOCK* line, u_i1 chan, i4 want, i4 timeout, Call& c) {
        c.done = false;
        c.room.assign(static_cast<size_t>(want) + 8, 0);
        c.p.line = line;
        c.p.channel = chan;
        c.p.buffer = c.data();
        c.p.want_bytes = want;
        c.p.timeout_ms = timeout;
        GCreceive(&c.p);
    }

    // Receive once; returns the bytes delivered.
    std::string receive(GC_LINE_BLOCK* line, u_i1 chan, i4 want, STATUS expect = OK) {
        // The string is cut to got_bytes, so a short delivery shows up as a shorter result. The
        // checks are EXPECT because the ASSERT forms need a function returning void.
        Call c;
        post_receive(line, chan, want, -1, c);
        EXPECT_TRUE(poll_until({&c}));
        EXPECT_EQ(c.p.status, expect);
        return std::string(c.data(), static_cast<size_t>(c.p.got_bytes));
    }
};

TEST_F(Line, PeerBlockTellsTheListenerWhoCalls) {
    // An effective user id without an account entry gives null here; the expected name is then
    // "nobody".
    passwd* pw = getpwuid(geteuid());
    EXPECT_STREQ(lsn.p.peer_user, pw ? pw->pw_name : "nobody");
    EXPECT_STREQ(lsn.p.peer_account, lsn.p.peer_user);
    // With a terminal on standard input the reported name depends on where the test is run, so it
    // is checked just for the other case.
    if (!isatty(0)) {
        EXPECT_STREQ(lsn.p.peer_terminal, "batch");
    }
    // Over TCP the name is the requester's own claim: reported, but no
    // same-user trust comes of it (only the kernel's word on a Unix-domain
    // line gives that).
    EXPECT_EQ(lsn.p.user_verified, 0);
    EXPECT_EQ(lsn.p.same_user, 0);
    EXPECT_EQ(lsn.p.chunk_size, 12280);
    // Requesting ends get odd ids and listening ends even ones, so the two ends cannot collide
    // although they live in the same process.
    EXPECT_EQ(client->id % 2, 1);
    EXPECT_EQ(server->id % 2, 0);
}

TEST_F(Line, EchoBothWays) {
    Call s;
    send(client, GC_NORMAL, "ping", s);
    // The GCsync rounds inside receive() also move the send along, which is why the send can be
    // checked afterwards.
    EXPECT_EQ(receive(server, GC_NORMAL, 100), "ping");
    ASSERT_TRUE(poll_until({&s}));
    EXPECT_EQ(s.p.status, OK);
    Call back;
    send(server, GC_NORMAL, "pong", back);
    EXPECT_EQ(receive(client, GC_NORMAL, 100), "pong");
}

TEST_F(Line, FramesLargerThanTheBuffer) {
    std::string big(40000, '\0');
    // The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, while
    // byte 256 is 1792 + 1, which is 1 in the low eight bits. A block lost or shifted by 256 bytes
    // therefore fails the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    Call s;
    send(client, GC_NORMAL, big, s);
    // Wanting more than the line buffer holds reads straight into the
    // caller's area; each receive delivers what one read brought.
    std::string got;
    // Each turn asks for just the missing bytes, so it cannot ask past this frame's data. The
    // limit of 20 turns makes a stalled line fail the size check instead of looping on.
    for (int i = 0; i < 20 && got.size() < big.size(); ++i)
        got += receive(server, GC_NORMAL, static_cast<i4>(big.size() - got.size()));
    EXPECT_EQ(got.size(), big.size());
    // Compared as a bool so that a mismatch does not print both 40000-byte strings.
    EXPECT_TRUE(got == big);
    ASSERT_TRUE(poll_until({&s}));
    // The stream is still in step: the next frame arrives whole.
    Call s2;
    send(client, GC_NORMAL, "after", s2);
    EXPECT_EQ(receive(server, GC_NORMAL, 100), "after");
}

TEST_F(Line, ReceiveShorterThanTheFrame) {
    std::string text(100, '\0');
    for (int i = 0; i < 100; ++i) text[static_cast<size_t>(i)] = static_cast<char>('A' + i % 26);
    Call s, s2;
    send(client, GC_NORMAL, text, s);
    send(server, GC_NORMAL, "x", s2);  // unrelated traffic the other way
    // The 100-byte frame is taken in two parts: 40 bytes here, and the next receive, though it
    // asks for 1000, gets the remaining 60.
    EXPECT_EQ(receive(server, GC_NORMAL, 40), text.substr(0, 40));
    EXPECT_EQ(receive(server, GC_NORMAL, 1000), text.substr(40));  // never spans frames
    EXPECT_EQ(receive(client, GC_NORMAL, 10), "x");
}

// An expedited frame completes a pending normal receive with GC_EXPEDITED and no bytes. That is a
// notice, not data: the caller has to post a receive on the expedited channel to get the text, and
// a new normal one to go on.
TEST_F(Line, ExpeditedWhileOnlyNormalReceivePending) {
    Call normal;
    post_receive(server, GC_NORMAL, 100, -1, normal);
    Call s;
    send(client, GC_EXPEDITE, "INT", s);
    ASSERT_TRUE(poll_until({&normal}));
    EXPECT_EQ(normal.p.status, GC_EXPEDITED);
    EXPECT_EQ(normal.p.got_bytes, 0);
    // The expedited data waits for its own receive.
    EXPECT_EQ(receive(server, GC_EXPEDITE, 100), "INT");
    // Normal traffic goes on afterwards.
    Call s2;
    send(client, GC_NORMAL, "data", s2);
    EXPECT_EQ(receive(server, GC_NORMAL, 100), "data");
}

// With a receive waiting on each channel, the expedited frame goes to its own receive and the
// normal one completes with its data, unlike the case where only a normal receive is pending.
TEST_F(Line, TwoChannelsInOneRead) {
    Call n, e;
    post_receive(server, GC_NORMAL, 100, -1, n);
    post_receive(server, GC_EXPEDITE, 100, -1, e);
    Call s1, s2;
    send(client, GC_NORMAL, "normal", s1);
    send(client, GC_EXPEDITE, "urgent", s2);
    ASSERT_TRUE(poll_until({&n, &e}));
    EXPECT_EQ(std::string(n.data(), static_cast<size_t>(n.p.got_bytes)), "normal");
    EXPECT_EQ(std::string(e.data(), static_cast<size_t>(e.p.got_bytes)), "urgent");
}

TEST_F(Line, ReceiveTimeOutZero) {
    Call r;
    post_receive(server, GC_NORMAL, 100, 0, r);
    // Even a zero time-out is not reported from inside GCreceive; the completion comes from a
    // later GCsync.
    EXPECT_FALSE(r.done);
    ASSERT_TRUE(poll_until({&r}));
    EXPECT_EQ(r.p.status, GC_TIME_OUT);
    EXPECT_EQ(r.p.got_bytes, 0);
    // The line is still usable.
    Call s;
    send(client, GC_NORMAL, "late", s);
    EXPECT_EQ(receive(server, GC_NORMAL, 100), "late");
}

TEST_F(Line, ZeroByteReceiveCompletesAtOnce) {
    Call r;
    post_receive(server, GC_NORMAL, 0, -1, r);
    // Checked without polling: the completion ran inside GCreceive. The result (OK, no bytes,
    // chop_seen set) looks the same as that of a real purge mark, so callers cannot tell the two
    // apart by these fields.
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.p.status, OK);
    EXPECT_EQ(r.p.got_bytes, 0);
    EXPECT_EQ(r.p.chop_seen, 1);
}

TEST_F(Line, PurgeSendsTwoChopMarks) {
    Call s;
    send(client, GC_NORMAL, "before", s);
    GC_SVC_PARMS purge{};
    purge.line = client;
    GCpurge(&purge);
    EXPECT_EQ(purge.status, OK);
    EXPECT_EQ(receive(server, GC_NORMAL, 100), "before");  // purge goes after the pending send
    // Each mark uses up one receive of its own, so a reader has to post two to get past a purge.
    for (int i = 0; i < 2; ++i) {
        Call r;
        post_receive(server, GC_NORMAL, 100, -1, r);
        ASSERT_TRUE(poll_until({&r}));
        EXPECT_EQ(r.p.status, OK);
        EXPECT_EQ(r.p.got_bytes, 0);
        EXPECT_EQ(r.p.chop_seen, 1);
    }
}

TEST_F(Line, DisconnectFailsPendingRequests) {
    Call r;
    // Left pending on purpose, with no time-out, so that the disconnect is what ends it.
    post_receive(client, GC_NORMAL, 100, -1, r);
    Call d;
    d.p.line = client;
    GCdisconn(&d.p);
    ASSERT_TRUE(poll_until({&r, &d}));
    EXPECT_EQ(r.p.status, GC_ASSOC_ABORTED);
    EXPECT_EQ(d.p.status, OK);
    GCrelease(&d.p);
    EXPECT_EQ(d.p.line, nullptr);
    // GCrelease has given the block back and cleared just the pointer in d. Without this, TearDown
    // would disconnect and release the same line again.
    client = nullptr;
    // The other end learns of the close on its next receive.
    EXPECT_EQ(receive(server, GC_NORMAL, 100, BS_READ_ERR), "");
}

TEST_F(Line, DuplicateReceiveFailsThePendingOne) {
    Call r1, r2;
    post_receive(server, GC_NORMAL, 100, -1, r1);
    post_receive(server, GC_NORMAL, 100, -1, r2);
    // Neither flag is polled for: the second GCreceive fails the first request before it returns.
    // Code that posts twice must not wait for the second one.
    EXPECT_TRUE(r1.done);
    EXPECT_EQ(r1.p.status, GC_ASSOC_FAIL);
    EXPECT_FALSE(r2.done);  // dropped without a completion
}

TEST_F(Line, EachLineKeepsItsOwnDriver) {
    // Compared again after the failed request, to show that the process-wide driver is left as it
    // was; the established line goes by the driver stored in its own block.
    const BS_TRANSPORT_OPS* before = GCdriver;
    // A request whose target picks the batch driver fails on its own line
    // (the page allocator refuses shared pages in the system's mode) and
    // changes nothing for the lines already up.
    Call other;
    other.p.target_address = "/tmp/QZB.1";
    GCrequest(&other.p);
    ASSERT_TRUE(other.done);
    EXPECT_EQ(other.p.status, ME_PAGES_NOT_AVAILABLE);
    // Released without a disconnect, as the request failed before a connection came up.
    GCrelease(&other.p);
    EXPECT_EQ(GCdriver, before);
    EXPECT_EQ(client->driver, &BS_socktcp6);
    Call s;
    send(client, GC_NORMAL, "still", s);
    EXPECT_EQ(receive(server, GC_NORMAL, 100), "still");
}

TEST_F(Line, SaveAndRestore) {
    char buf[64];
    Call c;
    c.p.line = client;
    c.p.buffer = buf;
    // A save record takes 40 bytes. One byte less is refused, although buf itself has room,
    // because the call goes by want_bytes.
    c.p.want_bytes = 39;
    GCsave(&c.p);
    EXPECT_EQ(c.p.status, GC_SAVE_FAIL);
    c.p.want_bytes = 40;
    GCsave(&c.p);
    ASSERT_EQ(c.p.status, OK);
    EXPECT_EQ(c.p.got_bytes, 40);
    GC_SAVE_RECORD rec;
    // Copied out rather than cast, since a char array need not be aligned for the record.
    std::memcpy(&rec, buf, sizeof rec);
    EXPECT_EQ(rec.magic, GC_SAVE_MAGIC);
    EXPECT_EQ(rec.version, GC_SAVE_VERSION);
    EXPECT_EQ(rec.id, client->id);

    Call shortrec;
    shortrec.p.buffer = buf;
    shortrec.p.want_bytes = 39;
    GCrestore(&shortrec.p);
    EXPECT_EQ(shortrec.p.status, GC_RESTORE_FAIL);
    // A refused restore leaves no line behind, so there is nothing to release here.
    EXPECT_EQ(shortrec.p.line, nullptr);

    Call r;
    r.p.buffer = buf;
    r.p.want_bytes = 40;
    GCrestore(&r.p);
    ASSERT_EQ(r.p.status, OK);
    EXPECT_EQ(r.p.line->id, client->id);
    // The restored block carries the same descriptor number, not a duplicate, so closing through
    // either block would cut off the other.
    EXPECT_EQ(reinterpret_cast<BS_CONN_BLOCK*>(r.p.line->bcb)->fd,
              reinterpret_cast<BS_CONN_BLOCK*>(client->bcb)->fd);
    release(r.p.line);  // shares the descriptor with `client`: free only the block

    // Flipping bits in the first byte spoils the magic number while the size stays right, so the
    // refusal is for the magic alone.
    buf[0] ^= 0x55;
    Call bad;
    bad.p.buffer = buf;
    bad.p.want_bytes = 40;
    GCrestore(&bad.p);
    EXPECT_EQ(bad.p.status, GC_RESTORE_BADMAGIC);
}

// ---- a raw peer sends a hand-made first frame ----

int raw_connect() {
    addrinfo hints{}, *ai = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo("127.0.0.1", listen_port.c_str(), &hints, &ai) != 0) return -1;
    int fd = socket(ai->ai_family, SOCK_STREAM, 0);
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    freeaddrinfo(ai);
    return rc == 0 ? fd : -1;
}

// The header's length counts the body without the header. It is taken from the body, so this
// helper cannot make a frame whose length is wrong.
void write_frame(int fd, i4 chan, const std::string& body) {
    GC_FRAME_HEADER h{chan, static_cast<i4>(body.size())};
    std::string f(reinterpret_cast<char*>(&h), sizeof h);
    f += body;
    ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
}

// Packs the three texts one after another, each with its NUL, and the lengths count that NUL:
// "alice" gives 6. adjust_user_len changes the stated length alone, not the text: 400 gives 406,
// past the block's end, and -1 gives 5, whose last byte is "e" instead of the NUL. strcpy does not
// check bounds, so the texts must be short enough for pb.text.
std::string peer_v2(const char* host, const char* user, const char* term, i4 adjust_user_len = 0) {
    GC_PEER_BLOCK pb{};
    pb.id = GC_PEER_ID;
    pb.version = 2;
    i4 at = 0;
    for (const char* t : {host, user, term}) {
        std::strcpy(pb.text + at, t);
        at += static_cast<i4>(std::strlen(t)) + 1;
    }
    pb.host_len = static_cast<i4>(std::strlen(host)) + 1;
    pb.user_len = static_cast<i4>(std::strlen(user)) + 1 + adjust_user_len;
    pb.term_len = static_cast<i4>(std::strlen(term)) + 1;
    pb.length = 28 + at;
    return std::string(reinterpret_cast<char*>(&pb), static_cast<size_t>(pb.length));
}

// The listener compares the host in the peer block with this name; another one is answered with
// GC_PEER_REFUSED.
std::string local_host() {
    char h[256];
    GChostname(h, sizeof h);
    return h;
}

struct PeerCase {
    const char* name;
    std::string frame;
    STATUS want;
};

// Makes no line pair, because each case posts its own listen and plays the caller with a raw
// socket.
class PeerCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_registered(); }
};

TEST_F(PeerCheck, HandMadeFirstFrames) {
    std::string host = local_host();
    GC_PEER_BLOCK v9{};
    v9.length = 28;
    v9.id = GC_PEER_ID;
    // Length and id are in order, leaving the version as what is wrong with this block.
    v9.version = 9;
    GC_PEER_BLOCK badid{};
    badid.length = 28;
    badid.id = 0x12345678;
    // Also cut by three bytes below. The frame header then gives the cut size, so the frame itself
    // is consistent and just the block's own length claims more than arrived.
    std::string shortv2 = peer_v2(host.c_str(), "alice", "tty1");
    std::string v0(112, '\0');
    i4 v0len = 108, v0ver = 0, v0id = GC_PEER_ID;
    std::memcpy(&v0[0], &v0len, 4);
    std::memcpy(&v0[4], &v0id, 4);
    std::memcpy(&v0[8], &v0ver, 4);
    // Version 0 has its texts at fixed places, 32 bytes apart: host at 12, user at 44, terminal at
    // 76. The string starts out all zeros, so copying at most 31 host bytes leaves the NUL at byte
    // 43.
    std::memcpy(&v0[12], host.data(), std::min<size_t>(host.size(), 31));
    std::memcpy(&v0[44], "bob", 3);
    std::memcpy(&v0[76], "pts/1", 5);
    const PeerCase cases[] = {
        {"v2 accepted", peer_v2(host.c_str(), "alice", "tty1"), OK},
        {"v0 accepted", v0, OK},
        {"other host", peer_v2("elsewhere.example", "alice", "tty1"), GC_PEER_REFUSED},
        {"bad id", std::string(reinterpret_cast<char*>(&badid), 28), GC_BAD_PEER},
        {"bad version", std::string(reinterpret_cast<char*>(&v9), 28), GC_BAD_PEER},
        {"text lengths past the block", peer_v2(host.c_str(), "alice", "tty1", 400), GC_BAD_PEER},
        {"shorter than its length", shortv2.substr(0, shortv2.size() - 3), GC_BAD_PEER},
        {"user not ended", peer_v2(host.c_str(), "alice", "tty1", -1), GC_BAD_PEER},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Call lsn;
        lsn.p.timeout_ms = -1;
        GClisten(&lsn.p);
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        write_frame(fd, GC_NORMAL, c.frame);
        ASSERT_TRUE(poll_until({&lsn}));
        EXPECT_EQ(lsn.p.status, c.want);
        // Selected by the case's name, so renaming that case in the table would silently drop
        // these two checks.
        if (c.want == OK && std::string(c.name) == "v0 accepted") {
            EXPECT_STREQ(lsn.p.peer_user, "bob");
            EXPECT_STREQ(lsn.p.peer_terminal, "pts/1");
        }
        // The clean-up runs for refused peers as well as accepted ones, so that each case starts
        // from a new listen.
        Call d;
        d.p.line = lsn.p.line;
        GCdisconn(&d.p);
        poll_until({&d});
        GCrelease(&d.p);
        close(fd);
    }
}

TEST_F(PeerCheck, BadFramesAfterThePeerBlock) {
    std::string host = local_host();
    struct FrameCase {
        const char* name;
        i4 chan;
        i4 length;
        STATUS want;
    };
    const FrameCase cases[] = {
        {"unknown channel", 7, 4, GC_ASSOC_FAIL},
        {"negative length", GC_NORMAL, -5, GC_BAD_FRAME_LEN},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        Call lsn;
        lsn.p.timeout_ms = -1;
        GClisten(&lsn.p);
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        // A valid peer block first, so that the line is up and the bad header is met by a receive,
        // not by the listen.
        write_frame(fd, GC_NORMAL, peer_v2(host.c_str(), "alice", "tty1"));
        ASSERT_TRUE(poll_until({&lsn}));
        ASSERT_EQ(lsn.p.status, OK);
        // Built by hand because the stated length has to differ from the body. Four bytes follow
        // in both cases: the unknown channel has a matching length of 4, so the channel is its one
        // error.
        GC_FRAME_HEADER h{c.chan, c.length};
        std::string raw(reinterpret_cast<char*>(&h), sizeof h);
        raw += "abcd";
        ASSERT_EQ(write(fd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
        Call r;
        // 8 bytes of header room and the 100 wanted.
        r.room.assign(108, 0);
        r.p.line = lsn.p.line;
        r.p.buffer = r.data();
        r.p.want_bytes = 100;
        r.p.timeout_ms = -1;
        GCreceive(&r.p);
        ASSERT_TRUE(poll_until({&r}));
        EXPECT_EQ(r.p.status, c.want);
        Call d;
        d.p.line = lsn.p.line;
        GCdisconn(&d.p);
        poll_until({&d});
        GCrelease(&d.p);
        close(fd);
    }
}

// ---- password check ----

std::string marker_path;
// Exit handlers take no argument, so the path comes from the global. That the file exists is the
// proof that the handler ran.
void write_marker() {
    std::ofstream(marker_path) << "ran";
}

// A password program that answers "yes" to everything (a plant) or only
// to alice with her password.
void password_program(const std::string& path, bool anyone) {
    std::ofstream(path) << (anyone ? "#!/bin/sh\nexit 0\n"
                                   : "#!/bin/sh\n"
                                     "[ $# -eq 0 ] || exit 3\n"
                                     "IFS=' ' read -r u p\n"
                                     "[ \"$u\" = alice ] && [ \"$p\" = 's3cret word' ]\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

TEST(PasswordCheck, RunsTheInstallationsProgramThroughAPipe) {
    char dir[] = "/tmp/gc1-pwd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string top = dir, bin = top + "/bin", work = top + "/work";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask; chmod is not, so this makes the directory really open
    // to all.
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    // The installation's program directory; the working directory, open to
    // all, holds a program of the same name that lets anyone in.
    setenv("QZ_BINARY", bin.c_str(), 1);
    const std::string prog = bin + "/vrnvalidpw";
    password_program(prog, false);
    password_program(work + "/vrnvalidpw", true);
    char old[4096];
    // Working directory, PATH and QZ_BINARY belong to the whole process, so the old directory and
    // PATH are kept and put back at the end for tests that run later.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    const std::string path = std::string(getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", work.c_str(), 1);
    CL_SYSCALL_ERROR err{};
    err.status = 77;
    EXPECT_EQ(GCusrpwd("alice", "s3cret word", &err), OK);
    EXPECT_EQ(err.status, OK);  // cleared on entry
    EXPECT_EQ(GCusrpwd("alice", "wrong", &err), GC_LOGIN_FAIL);
    EXPECT_EQ(GCusrpwd("mallory", "s3cret word", &err), GC_LOGIN_FAIL);
    std::string longpw(600, 'p');
    EXPECT_EQ(GCusrpwd("alice", longpw.c_str(), &err), GC_LOGIN_FAIL);

    // A program another user could have changed or replaced is not run:
    // every check fails, whatever it would answer.
    password_program(prog, true);
    for (const char* how : {"program open to all", "directory open to all"}) {
        SCOPED_TRACE(how);
        const std::string what = std::strcmp(how, "program open to all") == 0 ? prog : bin;
        ASSERT_EQ(chmod(what.c_str(), 0777), 0);
        EXPECT_EQ(GCusrpwd("mallory", "anything", &err), GC_LOGIN_FAIL);
        // Put back before the next turn, so that each case has just one thing open to all.
        ASSERT_EQ(chmod(what.c_str(), 0755), 0);
    }
    EXPECT_EQ(GCusrpwd("mallory", "anything", &err), OK) << "the same program, once only its owner can change it";
    // As root with nobody: the program directory a sticky one nobody owns
    // (who may rename anything in it), or the program a second name of a
    // program (nobody's hard link in a sticky directory open to all); root's
    // own sticky directory runs it.
    if (const passwd* pw = getpwnam("nobody"); geteuid() == 0 && pw != nullptr) {
        ASSERT_EQ(chmod(bin.c_str(), 01777), 0);
        ASSERT_EQ(chown(bin.c_str(), pw->pw_uid, pw->pw_gid), 0);
        EXPECT_EQ(GCusrpwd("mallory", "anything", &err), GC_LOGIN_FAIL) << "a sticky directory nobody owns";
        ASSERT_EQ(chown(bin.c_str(), 0, 0), 0);
        EXPECT_EQ(GCusrpwd("mallory", "anything", &err), OK) << "root's own sticky directory";
        // A hard link raises the file's link count to 2 without changing its owner or mode.
        // Removing it afterwards lets the later checks fail for their own reasons.
        ASSERT_EQ(link(prog.c_str(), (top + "/second").c_str()), 0);
        EXPECT_EQ(GCusrpwd("mallory", "anything", &err), GC_LOGIN_FAIL) << "a program with a second name";
        ASSERT_EQ(unlink((top + "/second").c_str()), 0);
        ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
    }
    // Without it in the installation none runs, the working directory's
    // and PATH's neither.
    unlink(prog.c_str());
    EXPECT_EQ(GCusrpwd("mallory", "anything", &err), GC_LOGIN_FAIL);

    // A program that cannot run: the child ends without running this
    // process's exit handlers.
    password_program(prog, false);
    marker_path = top + "/marker";
    // A forked child inherits this handler, so one that ended through exit() after a failed exec
    // would create the marker.
    std::atexit(write_marker);
    // Without an execute bit the exec fails even for root.
    ASSERT_EQ(chmod(prog.c_str(), 0644), 0);
    EXPECT_EQ(GCusrpwd("alice", "s3cret word", &err), GC_LOGIN_FAIL);
    EXPECT_NE(access(marker_path.c_str(), F_OK), 0);
    // The handler stays registered and still runs when this process ends, after the directory is
    // gone, so its output is pointed elsewhere.
    marker_path = "/dev/null";

    setenv("PATH", path.c_str(), 1);
    unsetenv("QZ_BINARY");
    // Leaves the working directory before the tree that holds it is deleted.
    ASSERT_EQ(chdir(old), 0);
    const std::string cmd = "rm -rf '" + top + "'";
    (void)!std::system(cmd.c_str());
}

}  // namespace
