// The service layer against the stand-in name and database servers: the
// whole client road (INITIATE, REQUEST through the name server, the
// unprompted GCA_ACCEPT, GCA_MD_ASSOC, DISASSOC, TERMINATE), refused and
// failed requests, buffering of long and cut messages, purge and
// ATTENTION/IACK, and the status of a lost association.
//
// Runs only under the CTest fixture "standin", which names the servers'
// environment file in QZ_STANDIN_ENV.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cl/hdr/mo.h"
#include "comm/hdr/bs.h"
#include "comm/hdr/gcaint.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

// Appends the four bytes in the machine's own byte order. Copying them through an array lets a
// number follow a text of odd length without any alignment.
void put_i4(std::vector<char>& b, i4 v) {
    char c[4];
    std::memcpy(c, &v, 4);
    b.insert(b.end(), c, c + 4);
}
// The length counts the closing zero byte: "tpch" becomes the number 5 and five bytes. An empty
// text is the number 0 alone, with no zero byte after it.
void put_text(std::vector<char>& b, const std::string& s) {
    if (s.empty()) return put_i4(b, 0);
    put_i4(b, static_cast<i4>(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back('\0');
}

// What receive() hands back. After a failed RECEIVE only status is set, so type stays -1 and data
// stays empty.
struct Message {
    STATUS status = OK;
    i4 type = -1;
    std::string data;
    bool eod = false;
};

// Holds one client block per test: SetUp initiates it, the helpers pass its address to each
// service call, and TearDown terminates it. The helpers check that the call itself worked and,
// except for disassoc(), return the service's own status for the test to judge.
class Standin : public ::testing::Test {
protected:
    GCA_CLIENT_BLOCK* cb = nullptr;

    void SetUp() override {
        ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
        // Set anew for each test, since several tests point the variable at a name server of their
        // own and the environment outlasts them.
        setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
        GCA_SERVICE_PARMS p{};
        p.gca_in.gca_flags = 1;
        p.gca_in.gca_client_protocol = 68;
        STATUS st = 0;
        ASSERT_EQ(QZGCa_cb_call(&cb, GCA_INITIATE, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        ASSERT_EQ(p.gca_in.gca_call_status, OK);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early. If the environment file could not be
        // loaded, nothing was initiated and there is nothing to terminate.
        if (!cb) return;
        GCA_SERVICE_PARMS p{};
        STATUS st = 0;
        EXPECT_EQ(QZGCa_cb_call(&cb, GCA_TERMINATE, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        // TERMINATE must clear the caller's pointer, which is why the services take the address of
        // cb.
        EXPECT_EQ(cb, nullptr);
    }

    // Stores the association id whatever the outcome, because a refused request still leaves an
    // association that the test must give to disassoc().
    STATUS request(const char* target, i4 flags, i4* assoc, i4* protocol = nullptr) {
        GCA_SERVICE_PARMS p{};
        p.gca_rq.gca_flags = flags;
        // The same field carries the level asked for and the level agreed: 61 goes in, and after
        // the call the tests read 68 for the database server or 63 for the name server.
        p.gca_rq.gca_protocol_level = 61;
        p.gca_rq.gca_target = const_cast<char*>(target);
        STATUS st = 0;
        EXPECT_EQ(QZGCa_cb_call(&cb, GCA_REQUEST, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        EXPECT_EQ(st, OK);
        *assoc = p.gca_rq.gca_association_id;
        if (protocol) *protocol = p.gca_rq.gca_protocol_level;
        return p.gca_rq.gca_call_status;
    }

    // The data starts 24 bytes into the buffer, leaving the header's room in front, while
    // gca_data_length counts the data alone. With eod false the message stays open for a further
    // piece.
    STATUS send(i4 assoc, i4 type, const std::vector<char>& data, bool eod = true) {
        std::vector<char> buf(24 + data.size());
        std::memcpy(buf.data() + 24, data.data(), data.size());
        GCA_SERVICE_PARMS p{};
        p.gca_sd.gca_association_id = assoc;
        p.gca_sd.gca_buffer = buf.data();
        p.gca_sd.gca_message_type = type;
        p.gca_sd.gca_data_length = static_cast<i4>(data.size());
        p.gca_sd.gca_end_of_data = eod;
        STATUS st = 0;
        EXPECT_EQ(QZGCa_cb_call(&cb, GCA_SEND, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        EXPECT_EQ(st, OK);
        return p.gca_sd.gca_call_status;
    }

    // One RECEIVE with `room` bytes of data room; the header comes back in
    // the buffer's first 24 bytes (API level 0).
    Message receive(i4 assoc, i4 room = 8192, i4 channel = 0) {
        // The length given to RECEIVE includes the header, so a room of 3 makes a buffer of 27
        // bytes.
        std::vector<char> buf(24 + room);
        GCA_SERVICE_PARMS p{};
        p.gca_rv.gca_association_id = assoc;
        p.gca_rv.gca_channel = channel;
        p.gca_rv.gca_buffer = buf.data();
        p.gca_rv.gca_buffer_length = static_cast<i4>(buf.size());
        STATUS st = 0;
        Message m;
        EXPECT_EQ(QZGCa_cb_call(&cb, GCA_RECEIVE, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        m.status = p.gca_rv.gca_call_status;
        // A failed receive leaves no message to interpret.
        if (m.status != OK) return m;
        GCA_SERVICE_PARMS it{};
        it.gca_it.gca_buffer = buf.data();
        // INTERPRET works on the buffer just filled and yields the type, the data's place and
        // length, and the end-of-data mark.
        EXPECT_EQ(QZGCa_cb_call(&cb, GCA_INTERPRET, &it, 0, nullptr, -1, &st), OK);
        m.type = it.gca_it.gca_message_type;
        // The data area lies inside buf, which is gone when this function returns, so the bytes
        // are copied out.
        m.data.assign(it.gca_it.gca_data_area, it.gca_it.gca_data_length);
        m.eod = it.gca_it.gca_end_of_data;
        return m;
    }

    // Once this returns, the id must no longer find a control block. A test that fetched one with
    // gca_find_acb must not use the pointer afterwards.
    void disassoc(i4 assoc) {
        GCA_SERVICE_PARMS p{};
        p.gca_da.gca_association_id = assoc;
        STATUS st = 0;
        EXPECT_EQ(QZGCa_cb_call(&cb, GCA_DISASSOC, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        EXPECT_EQ(st, OK);
        EXPECT_EQ(gca_find_acb(assoc), nullptr);
    }

    // Five numbers and then the name. Here the length leaves out any closing zero, unlike
    // put_text: "tpch" is counted as 4 and the whole body is 24 bytes.
    static std::vector<char> session_parms(const std::string& db) {
        std::vector<char> b;
        put_i4(b, 1);
        put_i4(b, 513);
        put_i4(b, 20);
        put_i4(b, 0);
        put_i4(b, static_cast<i4>(db.size()));
        b.insert(b.end(), db.begin(), db.end());
        return b;
    }

    // Two leading numbers, then for each piece a 12-byte prefix of 51, 0 and its length, followed
    // by its text. The pieces together form one query text.
    static std::vector<char> query(const std::vector<std::string>& pieces) {
        std::vector<char> b;
        put_i4(b, 2);
        put_i4(b, 1);
        for (size_t i = 0; i < pieces.size(); ++i) {
            std::string t = pieces[i];
            // Only the last piece ends the text, and its zero byte is counted: {"select 'x' as", "
            // c"} gives lengths 13 and 3, and 8 + 25 + 15 = 48 bytes in all.
            if (i + 1 == pieces.size()) t.push_back('\0');
            put_i4(b, 51);
            put_i4(b, 0);
            put_i4(b, static_cast<i4>(t.size()));
            b.insert(b.end(), t.begin(), t.end());
        }
        return b;
    }

    // REQUEST and the start of the database dialogue.
    i4 connect(const char* db = "tpch") {
        // The target is "tpch" whatever db says; db travels only in the session parameters. A
        // wrong name is therefore met by the database server, not by the name server. The
        // GCA_ACCEPT read here is the unprompted one; the answer to GCA_MD_ASSOC is left for the
        // test to read.
        i4 assoc = -1, prot = 0;
        EXPECT_EQ(request("tpch", 0, &assoc, &prot), OK);
        EXPECT_EQ(prot, 68);
        Message m = receive(assoc);
        EXPECT_EQ(m.status, OK);
        EXPECT_EQ(m.type, GCA_ACCEPT);
        EXPECT_EQ(send(assoc, GCA_MD_ASSOC, session_parms(db)), OK);
        return assoc;
    }
};

TEST_F(Standin, WholeDialogue) {
    i4 assoc = connect();
    Message m = receive(assoc);
    ASSERT_EQ(m.status, OK);
    EXPECT_EQ(m.type, GCA_ACCEPT);
    EXPECT_TRUE(m.eod);
    disassoc(assoc);

    // The log belongs to another process and may lag behind the client, so the entry for the
    // release is the one waited for.
    std::string ns = slurp_until(g_env["QZ_STANDIN_DIR"] + "/nameserver.log", "recv GCA_RELEASE 4 bytes");
    EXPECT_NE(ns.find("peer record v7 protocol 63"), std::string::npos);
    EXPECT_NE(ns.find("recv GCN_NS_RESOLVE ['', '', 'tpch', '', '']"), std::string::npos);
    EXPECT_NE(ns.find("recv GCA_RELEASE 4 bytes"), std::string::npos);
    std::string db = slurp(g_env["QZ_STANDIN_DIR"] + "/dbserver.log");
    EXPECT_NE(db.find("peer record v7 protocol 68"), std::string::npos);
    EXPECT_NE(db.find("authenticated user"), std::string::npos);
}

TEST_F(Standin, UnknownDatabaseIsRejected) {
    i4 assoc = connect("no_such_database");
    Message m = receive(assoc);
    // The refusal is an ordinary message: the receive succeeds, and only the type tells that the
    // database was not accepted.
    ASSERT_EQ(m.status, OK);
    EXPECT_EQ(m.type, GCA_REJECT);
    disassoc(assoc);
}

TEST_F(Standin, NameServerErrorIsTheRequestStatus) {
    Instance ns("ns", {"error=0xC0042"});
    ASSERT_FALSE(ns.port.empty());
    // SetUp has already initiated with the usual port. The test relies on REQUEST looking at the
    // variable again.
    setenv("QZ_GCN_PORT", ns.port.c_str(), 1);
    i4 assoc = -1;
    EXPECT_EQ(request("tpch", 0, &assoc), 0xC0042u);
    // The failed request must still have produced a usable id, or its association could not be
    // cleaned up.
    EXPECT_GE(assoc, 0);
    disassoc(assoc);
}

TEST_F(Standin, PeerStatusIsTheRequestStatus) {
    Instance db("db", {"peer-status=0xC0032"});
    ASSERT_FALSE(db.port.empty());
    // The database instance has to start first, because the name server is told its port. The same
    // order holds wherever both are started.
    Instance ns("ns", {}, db.port);
    ASSERT_FALSE(ns.port.empty());
    setenv("QZ_GCN_PORT", ns.port.c_str(), 1);
    i4 assoc = -1;
    EXPECT_EQ(request("tpch", 0, &assoc), 0xC0032u);
    disassoc(assoc);
}

TEST_F(Standin, ResolvedAnswersAreTriedInTurn) {
    // A port nobody listens on.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one and getsockname tells which. Closing the socket
    // then leaves a number that should refuse connections.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::string dead = std::to_string(ntohs(a.sin_port));
    close(s);

    std::vector<char> answer;
    // A resolve answer built by hand: an empty text, the number of local addresses, three fields
    // for each address, and two closing numbers that are 0 here.
    put_text(answer, "");
    put_i4(answer, 2);
    // The dead port comes first, so the request can succeed only by going on to the second
    // address.
    for (const std::string& t : {dead, g_env["QZ_STANDIN_DB_PORT"]}) {
        put_text(answer, "");
        put_text(answer, t);
        put_i4(answer, 0);
    }
    put_i4(answer, 0);
    put_i4(answer, 0);
    i4 assoc = -1;
    // The target is a binary block with zero bytes in it, not a C string; GCA_RQ_RSLVD tells the
    // service to read it that way.
    ASSERT_EQ(request(answer.data(), GCA_RQ_RSLVD, &assoc), OK);
    GCA_ASSOC_BLOCK* acb = gca_find_acb(assoc);
    ASSERT_NE(acb, nullptr);
    EXPECT_STREQ(acb->partner_id, g_env["QZ_STANDIN_DB_PORT"].c_str());
    char value[300];
    i4 vlen = sizeof value, perms = 0;
    std::string id = std::to_string(assoc);
    ASSERT_EQ(MOget(-1, "exp.gcf.gca.assoc.partner_id", id.c_str(), &vlen, value, &perms), OK);
    EXPECT_EQ(value, g_env["QZ_STANDIN_DB_PORT"]);
    EXPECT_EQ(receive(assoc).type, GCA_ACCEPT);
    disassoc(assoc);
    // MOget takes the length by address, so the full room is set again before the second call.
    vlen = sizeof value;
    // The management object must vanish together with the association.
    EXPECT_NE(MOget(-1, "exp.gcf.gca.assoc.partner_id", id.c_str(), &vlen, value, &perms), OK);

    // The same layout with an address count of 0: there is nobody to try, and the request reports
    // that no partner exists.
    std::vector<char> empty;
    put_text(empty, "");
    put_i4(empty, 0);
    put_i4(empty, 0);
    put_i4(empty, 0);
    EXPECT_EQ(request(empty.data(), GCA_RQ_RSLVD, &assoc), E_GC0021_NO_PARTNER);
    disassoc(assoc);
}

TEST_F(Standin, RemoteAddressesTravelAsAnItem) {
    // One local address, then one remote address of three texts, followed by numbered items.
    auto answer = [](bool with_password) {
        std::vector<char> a;
        put_text(a, "");
        put_i4(a, 1);
        put_text(a, "");
        put_text(a, g_env["QZ_STANDIN_DB_PORT"]);
        put_i4(a, 0);
        put_i4(a, 1);
        put_text(a, "farhost");
        put_text(a, "tcp_ip");
        put_text(a, "II7");
        // This count must match the items written below: item 1 is written in both cases, item 3
        // only with the password.
        put_i4(a, with_password ? 2 : 1);
        put_i4(a, 1);
        put_text(a, "fardb");
        if (with_password) {
            put_i4(a, 3);
            put_text(a, "far-pwd");
        }
        return a;
    };
    i4 assoc = -1;
    std::vector<char> good = answer(true);
    ASSERT_EQ(request(good.data(), GCA_RQ_RSLVD, &assoc), OK);
    GCA_ASSOC_BLOCK* acb = gca_find_acb(assoc);
    ASSERT_NE(acb, nullptr);
    EXPECT_TRUE(acb->flags2 & GCA_COMSVR);
    disassoc(assoc);
    // The log is shared with the other tests, so the search runs backwards for the latest such
    // peer record, and the item is looked for only from there on.
    std::string db = slurp(g_env["QZ_STANDIN_DIR"] + "/dbserver.log");
    auto at = db.rfind("peer record v7 protocol 68 flags 0x10 ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(db.find("(8, ", at), std::string::npos);

    std::vector<char> bad = answer(false);
    // With item 3 left out, the request must fail for want of a password.
    EXPECT_EQ(request(bad.data(), GCA_RQ_RSLVD, &assoc), E_GC0133_GCN_NO_PASSWD);
    disassoc(assoc);
}

TEST_F(Standin, LongMessagesTravelInPieces) {
    i4 assoc = connect();
    ASSERT_EQ(receive(assoc).type, GCA_ACCEPT);
    // About 20,000 bytes of query: more than one 12,280-byte buffer.
    std::vector<std::string> pieces(20, std::string(1000, ' '));
    pieces.push_back("select 4711 as n");
    // The counter is global and already holds the dialogue's earlier writes, so only the
    // difference counts.
    i4 writes = QZGCa_global.msgs_out;
    ASSERT_EQ(send(assoc, GCA_QUERY, query(pieces)), OK);
    // The body is 8 + 20 * 1012 + 29 = 20,277 bytes: too much for one buffer of 12,280 but within
    // two.
    EXPECT_EQ(QZGCa_global.msgs_out - writes, 2);
    Message td = receive(assoc);
    ASSERT_EQ(td.status, OK);
    EXPECT_EQ(td.type, GCA_TDESCR);
    // The row arrives in parts when the room is short: 3 bytes, then the rest.
    Message part = receive(assoc, 3);
    ASSERT_EQ(part.status, OK);
    EXPECT_EQ(part.type, GCA_TUPLES);
    EXPECT_EQ(part.data.size(), 3u);
    EXPECT_FALSE(part.eod);
    Message rest = receive(assoc);
    EXPECT_EQ(rest.type, GCA_TUPLES);
    EXPECT_TRUE(rest.eod);
    // The cut falls inside the integer, three of its four bytes being in the first part, so the
    // parts are joined before the value is read.
    std::string row = part.data + rest.data;
    ASSERT_EQ(row.size(), 5u);   // an expression's column is nullable
    i4 v;
    std::memcpy(&v, row.data(), 4);
    EXPECT_EQ(v, 4711);
    EXPECT_EQ(receive(assoc).type, GCA_RESPONSE);
    disassoc(assoc);
}

TEST_F(Standin, PiecesWithoutEndOfDataWaitInTheBuffer) {
    i4 assoc = connect();
    ASSERT_EQ(receive(assoc).type, GCA_ACCEPT);
    std::vector<char> body = query({"select 'x' as", " c"});
    // The cut at 10 lies two bytes into the first piece's number 51, after the 8 leading bytes.
    // The split need not respect the body's fields.
    std::vector<char> first(body.begin(), body.begin() + 10);
    std::vector<char> second(body.begin() + 10, body.end());
    // Noted before the first piece, so that both the kept piece and the joint write are measured
    // from the same point.
    i4 writes = QZGCa_global.msgs_out;
    ASSERT_EQ(send(assoc, GCA_QUERY, first, false), OK);
    EXPECT_EQ(QZGCa_global.msgs_out, writes) << "a piece without end of data is kept";
    ASSERT_EQ(send(assoc, GCA_QUERY, second, true), OK);
    EXPECT_EQ(QZGCa_global.msgs_out - writes, 1) << "both pieces go out in one write";
    EXPECT_EQ(receive(assoc).type, GCA_TDESCR);
    Message row = receive(assoc);
    EXPECT_EQ(row.type, GCA_TUPLES);
    EXPECT_NE(row.data.find('x'), std::string::npos);
    EXPECT_EQ(receive(assoc).type, GCA_RESPONSE);
    disassoc(assoc);
}

TEST_F(Standin, ReceiveTimeOut) {
    i4 assoc = connect();
    ASSERT_EQ(receive(assoc).type, GCA_ACCEPT);
    std::vector<char> buf(24 + 100);
    GCA_SERVICE_PARMS p{};
    p.gca_rv.gca_association_id = assoc;
    p.gca_rv.gca_buffer = buf.data();
    p.gca_rv.gca_buffer_length = static_cast<i4>(buf.size());
    STATUS st = 0;
    // The server has nothing more to say after its GCA_ACCEPT, so the limit of 50 must run out.
    // The call itself returns OK; the time-out shows in the parameter block's status.
    ASSERT_EQ(QZGCa_cb_call(&cb, GCA_RECEIVE, &p, GCA_SYNC_FLAG, nullptr, 50, &st), OK);
    EXPECT_EQ(p.gca_rv.gca_call_status, E_GC0020_TIME_OUT);
    disassoc(assoc);
}

TEST_F(Standin, DirectAddressAndTheNameServerItself) {
    i4 assoc = -1, prot = 0;
    std::string port = g_env["QZ_STANDIN_DB_PORT"];
    // GCA_RQ_NO_XLATE passes the port as the address itself, with no name to resolve.
    ASSERT_EQ(request(port.c_str(), GCA_RQ_NO_XLATE, &assoc, &prot), OK);
    EXPECT_EQ(prot, 68);
    EXPECT_EQ(receive(assoc).type, GCA_ACCEPT);
    disassoc(assoc);

    // This target ends at the name server instead of a database: the level agreed is 63, and the
    // partner is the port from the environment.
    ASSERT_EQ(request("/QZNMSVR", 0, &assoc, &prot), OK);
    EXPECT_EQ(prot, 63);
    GCA_ASSOC_BLOCK* acb = gca_find_acb(assoc);
    ASSERT_NE(acb, nullptr);
    EXPECT_STREQ(acb->partner_id, g_env["QZ_GCN_PORT"].c_str());
    disassoc(assoc);
}

// The closure is the address of the test's counter, as handed to the service call.
void count_done(void* closure) { ++*static_cast<int*>(closure); }

TEST_F(Standin, AsynchronousReceiveCompletesOnce) {
    // connect() leaves the answer to GCA_MD_ASSOC unread, and that is the message the asynchronous
    // receive completes with.
    i4 assoc = connect();
    std::vector<char> buf(24 + 100);
    GCA_SERVICE_PARMS p{};
    p.gca_rv.gca_association_id = assoc;
    p.gca_rv.gca_buffer = buf.data();
    p.gca_rv.gca_buffer_length = static_cast<i4>(buf.size());
    p.gca_rv.gca_done_routine = count_done;
    int calls = 0;
    STATUS st = 0;
    // The call may return before the message is there, so buf, p and calls must stay alive until
    // the completion has run.
    ASSERT_EQ(QZGCa_cb_call(&cb, GCA_RECEIVE, &p, GCA_NO_DONE_SET, &calls, -1, &st), OK);
    // GCsync drives the completion. The bound of 1000 rounds turns a completion that never comes
    // into a failed check instead of a hang.
    for (int i = 0; i < 1000 && calls == 0; ++i) GCsync(100);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(p.gca_rv.gca_call_status, OK);
    GCA_BUFFER_HEADER h;
    std::memcpy(&h, buf.data(), sizeof h);
    EXPECT_EQ(h.msg_type, GCA_ACCEPT);
    // One more round gives a wrongly repeated completion the chance to show itself.
    GCsync(0);
    EXPECT_EQ(calls, 1);
    disassoc(assoc);
}

// Everything traced at the highest level: the dialogue still works, and
// neither a dynamic target's password nor the resolve message (which can
// carry one) reaches the trace, nor the name server's log.
TEST(StandinTrace, TracesShowNoPasswords) {
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
    char tmpl[] = "/tmp/gc3-trace-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string log = dir + "/gca.log";
    // Both variables must be set before INITIATE, which is why this test does not use the fixture:
    // its SetUp would already have initiated.
    setenv("QZ_GCA_LOG", log.c_str(), 1);
    setenv("QZ_GCA_TRACE", "5", 1);
    GCA_CLIENT_BLOCK* cb = nullptr;
    GCA_SERVICE_PARMS in{};
    in.gca_in.gca_client_protocol = 68;
    STATUS st = 0;
    ASSERT_EQ(QZGCa_cb_call(&cb, GCA_INITIATE, &in, 1, nullptr, -1, &st), OK);
    ASSERT_EQ(in.gca_in.gca_call_status, OK);

    GCA_SERVICE_PARMS rq{};
    rq.gca_rq.gca_protocol_level = 61;
    rq.gca_rq.gca_target = const_cast<char*>("@nohost,tcp,x[someone,Secret-Word]::tpch");
    ASSERT_EQ(QZGCa_cb_call(&cb, GCA_REQUEST, &rq, 1, nullptr, -1, &st), OK);
    // The request's own status is not checked, since the test is about what gets written. The
    // association is released either way.
    i4 assoc = rq.gca_rq.gca_association_id;
    GCA_SERVICE_PARMS da{};
    da.gca_da.gca_association_id = assoc;
    ASSERT_EQ(QZGCa_cb_call(&cb, GCA_DISASSOC, &da, 1, nullptr, -1, &st), OK);

    GCA_SERVICE_PARMS te{};
    ASSERT_EQ(QZGCa_cb_call(&cb, GCA_TERMINATE, &te, 1, nullptr, -1, &st), OK);
    // The environment and the global trace level outlast the test and would make later tests trace
    // too.
    unsetenv("QZ_GCA_LOG");
    unsetenv("QZ_GCA_TRACE");
    QZGCa_global.trace_level = 0;

    std::string text = slurp(log);
    // Only the password is masked; the node, the user and the database must stay readable.
    EXPECT_NE(text.find("GCA_REQUEST target='@nohost,tcp,x[someone,****]::tpch'"), std::string::npos)
        << text.substr(0, 2000);
    EXPECT_EQ(text.find("Secret-Word"), std::string::npos);
    EXPECT_EQ(text.find("GCSO"), std::string::npos) << "authentication objects are not dumped";
    EXPECT_NE(text.find("peer record"), std::string::npos);
    EXPECT_NE(text.find("GCA_COMPLETE"), std::string::npos);
    const std::string ns = slurp(g_env["QZ_STANDIN_DIR"] + "/nameserver.log");
    EXPECT_NE(ns.find("'@nohost,tcp,x[someone,****]::tpch'"), std::string::npos) << "the resolve is logged";
    EXPECT_EQ(ns.find("Secret-Word"), std::string::npos);
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
}

TEST_F(Standin, CutMessagesAndChopMarks) {
    // Each fault gets its own pair of servers, gone at the end of the round. The expectations are
    // the same for all three: the client must not notice how the replies were cut or marked.
    for (const char* fault : {"msg-size=7", "frame-size=5", "purge"}) {
        SCOPED_TRACE(fault);
        Instance db("db", {fault});
        ASSERT_FALSE(db.port.empty());
        Instance ns("ns", {}, db.port);
        ASSERT_FALSE(ns.port.empty());
        setenv("QZ_GCN_PORT", ns.port.c_str(), 1);
        i4 assoc = connect();
        ASSERT_EQ(receive(assoc).type, GCA_ACCEPT);
        ASSERT_EQ(send(assoc, GCA_QUERY, query({"select 'abc' || 'def' as t"})), OK);
        Message td = receive(assoc);
        ASSERT_EQ(td.status, OK);
        EXPECT_EQ(td.type, GCA_TDESCR);
        Message row = receive(assoc);
        EXPECT_EQ(row.type, GCA_TUPLES);
        EXPECT_NE(row.data.find("abcdef"), std::string::npos);
        Message resp = receive(assoc);
        EXPECT_EQ(resp.type, GCA_RESPONSE);
        // The full length shows that the response was put together again, even where it travelled
        // in small parts.
        EXPECT_EQ(resp.data.size(), 56u);
        disassoc(assoc);
    }
}

TEST_F(Standin, AttentionIsAcknowledged) {
    i4 assoc = connect();
    ASSERT_EQ(receive(assoc).type, GCA_ACCEPT);
    std::vector<char> at;
    put_i4(at, 0);
    ASSERT_EQ(send(assoc, GCA_ATTENTION, at), OK);
    GCA_ASSOC_BLOCK* acb = gca_find_acb(assoc);
    ASSERT_NE(acb, nullptr);
    // Sending GCA_ATTENTION alone starts the purge, before anything has been received.
    EXPECT_TRUE(acb->flags & GCA_SND_PURGING);
    Message m = receive(assoc);
    ASSERT_EQ(m.status, OK);
    EXPECT_EQ(m.type, GCA_IACK);
    // Receiving the GCA_IACK ends the purge in both directions. The block fetched above is still
    // valid, as the association lives on.
    EXPECT_FALSE(acb->flags & (GCA_SND_PURGING | GCA_RCV_PURGING));
    // The association works on after the purge.
    ASSERT_EQ(send(assoc, GCA_QUERY, query({"select 1 as one"})), OK);
    EXPECT_EQ(receive(assoc).type, GCA_TDESCR);
    disassoc(assoc);
}

TEST_F(Standin, LostAssociationReportsTheTransportStatus) {
    Instance db("db", {"drop"});
    ASSERT_FALSE(db.port.empty());
    Instance ns("ns", {}, db.port);
    ASSERT_FALSE(ns.port.empty());
    setenv("QZ_GCN_PORT", ns.port.c_str(), 1);
    // The opening dialogue still works with this server; the connection is lost only in the reply
    // to the query.
    i4 assoc = connect();
    ASSERT_EQ(receive(assoc).type, GCA_ACCEPT);
    ASSERT_EQ(send(assoc, GCA_QUERY, query({"select 1 as one"})), OK);
    // Half of the reply, then the server closes: the receive fails with
    // the transport's status.
    std::vector<char> buf(24 + 100);
    GCA_SERVICE_PARMS p{};
    p.gca_rv.gca_association_id = assoc;
    p.gca_rv.gca_buffer = buf.data();
    p.gca_rv.gca_buffer_length = static_cast<i4>(buf.size());
    STATUS st = 0;
    ASSERT_EQ(QZGCa_cb_call(&cb, GCA_RECEIVE, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
    EXPECT_EQ(p.gca_rv.gca_call_status, BS_READ_ERR);
    // Sending on the broken connection fails as well; DISASSOC cleans up.
    STATUS after = send(assoc, GCA_QUERY, query({"select 1"}));
    // The transport's write status, or a broken pipe's 0xC0001.
    EXPECT_TRUE(after == BS_WRITE_ERR || after == E_GC0001_ASSOC_FAIL) << std::hex << after;
    // Cleaning up must succeed even though the connection is already broken.
    disassoc(assoc);
}

}  // namespace
