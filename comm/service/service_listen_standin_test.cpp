// The listening side against the stand-in name server: a test server built
// on the facility (a child process) registers its class, listens, answers
// requesters and reports its association count; the system's own client
// resolves that class through the name server and talks to it.
//
// Runs only under the CTest fixture "standin" (QZ_STANDIN_ENV).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcs.h"
#include "comm/hdr/gcu.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

constexpr i4 MSG_PING = 13;    // a query stands for any request
constexpr i4 MSG_PONG = 27;    // answered by a response

// Thin synchronous wrapper over the call interface, used by both the forked server and the client
// in the test process. Each instance owns one control block pointer, so initiate() has to come
// first and terminate() last.
struct Facility {
    GCA_CLIENT_BLOCK* cb = nullptr;

    // An api_level of 0 leaves GCA_API_LEVEL_SPECIFIED out of the flags, which is how request()
    // gets a client below API level 1; the test server passes 4. The protocol 68 set here is the
    // value the listening side later reports.
    STATUS initiate(i4 api_level, i4 flags = 0) {
        GCA_SERVICE_PARMS p{};
        p.gca_in.gca_flags = flags | (api_level ? GCA_API_LEVEL_SPECIFIED : 0);
        p.gca_in.gca_api_level = api_level;
        p.gca_in.gca_client_protocol = 68;
        STATUS st = 0;
        if (QZGCa_cb_call(&cb, GCA_INITIATE, &p, GCA_SYNC_FLAG, nullptr, -1, &st) != OK) return st;
        return p.gca_in.gca_call_status;
    }
    STATUS call(i4 service, GCA_SERVICE_PARMS* p) {
        STATUS st = 0;
        // There are two places for an error: the call itself can be refused, with the reason in
        // st, or it is accepted and the outcome stands in the parameter block.
        if (QZGCa_cb_call(&cb, service, p, GCA_SYNC_FLAG, nullptr, -1, &st) != OK) return st;
        return p->gca_com.gca_call_status;
    }
    STATUS reg(const char* cls, i4 flags = 0, std::string* address = nullptr) {
        GCA_SERVICE_PARMS p{};
        // The interface wants an array of non-const names, so a one-entry array is built on the
        // stack; the same string also serves as the server class.
        char* names[1] = {const_cast<char*>(cls)};
        p.gca_rg.gca_flags = flags;
        p.gca_rg.gca_class_count = 1;
        p.gca_rg.gca_class_names = names;
        p.gca_rg.gca_server_class = const_cast<char*>(cls);
        STATUS st = call(GCA_REGISTER, &p);
        if (address && p.gca_rg.gca_listen_address) *address = p.gca_rg.gca_listen_address;
        return st;
    }
    // The buffer starts with `room` bytes kept free for the header and the data follows them.
    // gca_buffer points at the start of that room while the length counts the data alone: "hello"
    // gives a buffer of room + 5 bytes and a length of 5.
    STATUS send(i4 assoc, i4 type, const std::string& data, i4 room = GCA_HDR_SIZE) {
        std::vector<char> buf(room + data.size());
        std::memcpy(buf.data() + room, data.data(), data.size());
        GCA_SERVICE_PARMS p{};
        p.gca_sd.gca_association_id = assoc;
        p.gca_sd.gca_buffer = buf.data();
        p.gca_sd.gca_message_type = type;
        p.gca_sd.gca_data_length = static_cast<i4>(data.size());
        p.gca_sd.gca_end_of_data = 1;
        return call(GCA_SEND, &p);
    }
    // Receive at API levels up to 4: the header in the buffer's first bytes.
    STATUS receive(i4 assoc, i4* type, std::string* data) {
        // One call has to take the whole message, header included, because there is no loop for
        // further pieces. The longest test message stays below 7028 bytes, so 8192 is enough;
        // raise this before sending anything longer.
        std::vector<char> buf(8192);
        GCA_SERVICE_PARMS p{};
        p.gca_rv.gca_association_id = assoc;
        p.gca_rv.gca_buffer = buf.data();
        p.gca_rv.gca_buffer_length = static_cast<i4>(buf.size());
        STATUS st = call(GCA_RECEIVE, &p);
        if (st != OK) return st;
        // The received buffer is raw. GCA_INTERPRET takes it in a second parameter block and
        // yields the message type and the place and length of the data.
        GCA_SERVICE_PARMS it{};
        it.gca_it.gca_buffer = buf.data();
        STATUS ignored = 0;
        QZGCa_cb_call(&cb, GCA_INTERPRET, &it, 0, nullptr, -1, &ignored);
        *type = it.gca_it.gca_message_type;
        // Copying by length keeps zero bytes, such as the four in a release message.
        data->assign(it.gca_it.gca_data_area, it.gca_it.gca_data_length);
        return OK;
    }
    STATUS disassoc(i4 assoc) {
        GCA_SERVICE_PARMS p{};
        p.gca_da.gca_association_id = assoc;
        return call(GCA_DISASSOC, &p);
    }
    STATUS terminate() {
        GCA_SERVICE_PARMS p{};
        return call(GCA_TERMINATE, &p);
    }
};

// The test server: registers `cls`, then for each of `sessions` requesters
// listens, answers, echoes one message and waits for the release. Writes
// progress lines to `out` (a pipe) so the parent can wait and check.
[[noreturn]] void test_server(const std::string& cls, int sessions, int out) {
    auto say = [&](const std::string& line) {
        // The newline goes out in the same write as the text, since the parent's line() splits the
        // stream on it.
        std::string l = line + "\n";
        (void)!write(out, l.data(), l.size());
    };
    Facility f;
    STATUS st = f.initiate(4);
    // The comma keeps both actions under the if. Exit code 2 reaches the parent through
    // wait_child(), apart from the 0 of a normal run.
    if (st != OK) say("initiate " + std::to_string(st)), _exit(2);
    std::string address;
    st = f.reg(cls.c_str(), 0, &address);
    say("register " + std::to_string(st) + " " + address);
    // The same class is registered a second time on purpose; the parent expects this line to carry
    // E_GC001A_DUP_REGISTER.
    say("register-again " + std::to_string(f.reg(cls.c_str())));
    for (int i = 0; i < sessions; ++i) {
        GCA_SERVICE_PARMS ls{};
        st = f.call(GCA_LISTEN, &ls);
        i4 assoc = ls.gca_ls.gca_association_id;
        // A failed listen still has its association released, and it uses up one of the sessions.
        if (st != OK) {
            say("listen " + std::to_string(st));
            f.disassoc(assoc);
            continue;
        }
        // The user id may be null, and building a std::string from a null pointer is undefined,
        // hence the fallback to an empty name.
        say("listen 0 user=" + std::string(ls.gca_ls.gca_user_id ? ls.gca_ls.gca_user_id : "") +
            " flags=" + std::to_string(ls.gca_ls.gca_peer_flags) +
            " protocol=" + std::to_string(ls.gca_ls.gca_protocol_level));
        GCA_SERVICE_PARMS rr{};
        rr.gca_rr.gca_association_id = assoc;
        // The server accepts the level the requester offered by handing it back unchanged.
        rr.gca_rr.gca_protocol_level = ls.gca_ls.gca_protocol_level;
        say("rqresp " + std::to_string(f.call(GCA_RQRESP, &rr)));
        // A release ends the loop without an answer, and so does a failed receive; both lead to
        // the disassoc below.
        for (;;) {
            i4 type = 0;
            std::string data;
            st = f.receive(assoc, &type, &data);
            if (st != OK || type == GCA_RELEASE) break;
            // A secret is answered by its length only.
            f.send(assoc, MSG_PONG, "echo:" + (gcx_secret_message(type) ? std::to_string(data.size()) : data));
        }
        say("disassoc " + std::to_string(f.disassoc(assoc)));
    }
    say("terminate " + std::to_string(f.terminate()));
    // The child is a fork of the test program, so it must not return into gtest or run the
    // parent's exit handlers and flush its copied stdio buffers.
    _exit(0);
}

// The fixture owns the forked server and the read end of its pipe. A test starts the server, then
// reads its progress lines in the order written; each line() call consumes one, so skipping a line
// shifts all later checks.
class ListenSide : public ::testing::Test {
protected:
    // -1 means no child to clean up. TearDown tests for a positive value because kill(-1, ...)
    // would signal every process it may reach.
    pid_t child = -1;
    int from_child = -1;
    std::string cls;
    // Bytes read from the pipe but not yet returned: one read can bring several lines or part of
    // one.
    std::string pending;

    void SetUp() override {
        ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
        setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
        // The process id keeps the class apart from those of other test processes using the same
        // name server. It is taken before the fork, so parent and child agree on it.
        cls = "qztest" + std::to_string(getpid());
    }
    void TearDown() override {
        // A test that stopped at a failed ASSERT may leave the server blocked in a listen or
        // receive, so it is killed and then reaped.
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (from_child >= 0) close(from_child);
    }

    void start_server(int sessions, const std::string& trace_log = "") {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            // Set in the child only and before its initiate, so the parent's environment keeps its
            // own trace settings.
            if (!trace_log.empty()) {
                setenv("QZ_GCA_LOG", trace_log.c_str(), 1);
                setenv("QZ_GCA_TRACE", "5", 1);
            }
            test_server(cls, sessions, fds[1]);
        }
        // The parent has to drop its copy of the write end, or the read in line() would never see
        // end of file after the child exits.
        close(fds[1]);
        from_child = fds[0];
    }
    // The next line the server wrote, within 20 seconds.
    std::string line() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return l;
            }
            if (std::chrono::steady_clock::now() > end) return "<timeout>";
            fd_set set;
            FD_ZERO(&set);
            FD_SET(from_child, &set);
            // Rebuilt on each pass because select may change both the set and the timeout. The
            // short wait brings the loop back to the deadline check.
            timeval tv{0, 200000};
            if (select(from_child + 1, &set, nullptr, nullptr, &tv) > 0) {
                char b[512];
                ssize_t n = read(from_child, b, sizeof b);
                // The child has closed the pipe. The marker matches no line a test expects, so the
                // comparison fails with a readable value.
                if (n <= 0) return "<eof>";
                pending.append(b, n);
            }
        }
    }
    // Blocks until the server exits and gives its exit code, or -1 if a signal ended it. Clearing
    // child stops TearDown from signalling a process id that has already been reaped.
    int wait_child() {
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string ns_log() { return slurp(g_env["QZ_STANDIN_DIR"] + "/nameserver.log"); }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Starts `c` and asks for the test server's class through the name
    // server: the association in *assoc.
    void request(Facility& c, i4* assoc) {
        ASSERT_EQ(c.initiate(0), OK);
        GCA_SERVICE_PARMS rq{};
        // This 61 is not what the server sees: the listen line is expected to show 68, from
        // initiate().
        rq.gca_rq.gca_protocol_level = 61;
        rq.gca_rq.gca_target = const_cast<char*>(cls.c_str());
        ASSERT_EQ(c.call(GCA_REQUEST, &rq), OK);
        *assoc = rq.gca_rq.gca_association_id;
    }
    // Waits until the name server's log has `text`.
    bool ns_logged(const std::string& text) {
        // The name server writes its log in its own time, so the file is reread every 50 ms. A
        // file that cannot be opened reads as empty and simply counts as not there yet.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (ns_log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(ListenSide, ClientReachesARegisteredServerThroughTheNameServer) {
    start_server(1);
    std::string reg = line();
    // rfind with position 0 is a starts-with test; the address after the prefix differs from run
    // to run.
    ASSERT_EQ(reg.rfind("register 0 ", 0), 0u) << reg;
    EXPECT_EQ(line(), "register-again " + std::to_string(E_GC001A_DUP_REGISTER));
    ASSERT_TRUE(ns_logged("recv GCN_NS_OPER op 1")) << ns_log();
    EXPECT_NE(ns_log().find("'" + cls + "'"), std::string::npos);

    Facility c;
    i4 assoc = -1;
    ASSERT_NO_FATAL_FAILURE(request(c, &assoc));
    std::string l = line();
    EXPECT_EQ(l.rfind("listen 0 ", 0), 0u) << l;
    // A client below API level 1 offers its local protocol.
    EXPECT_NE(l.find("protocol=68"), std::string::npos) << l;
    EXPECT_NE(l.find("user=" + std::string(QZGCa_global.user_name)), std::string::npos) << l;
    EXPECT_EQ(line(), "rqresp 0");
    // After a listen the server tells the name server its count.
    EXPECT_TRUE(ns_logged("recv GCA_ACK associations 2")) << ns_log();

    ASSERT_EQ(c.send(assoc, MSG_PING, "hello"), OK);
    i4 type = 0;
    std::string data;
    ASSERT_EQ(c.receive(assoc, &type, &data), OK);
    EXPECT_EQ(type, MSG_PONG);
    EXPECT_EQ(data, "echo:hello");
    std::string release(4, '\0');
    ASSERT_EQ(c.send(assoc, GCA_RELEASE, release), OK);
    EXPECT_EQ(line(), "disassoc 0");
    EXPECT_TRUE(ns_logged("recv GCA_ACK associations 1")) << ns_log();
    EXPECT_EQ(line(), "terminate 0");
    EXPECT_EQ(wait_child(), 0);
    EXPECT_EQ(c.disassoc(assoc), OK);
    EXPECT_EQ(c.terminate(), OK);
    // The registration goes with the server's connection.
    EXPECT_TRUE(ns_logged("registration dropped: ['" + cls + "']")) << ns_log();
}

// Both sides traced at the highest level: the session parameters and a
// prompt's reply, short and over many frames, reach the listening server
// whole, and neither side's trace shows their data, in clear or in hex;
// the other messages' data is dumped.
TEST_F(ListenSide, TracesOfBothSidesLeaveOutTheSecrets) {
    char tmpl[] = "/tmp/qz-listen-trace-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The server is forked before the client's trace variables are set below, so each side writes
    // to its own log.
    start_server(1, dir + "/server.log");
    ASSERT_EQ(line().rfind("register 0 ", 0), 0u);
    // Takes the register-again line out of the way, so that the next line read is the listen.
    line();
    setenv("QZ_GCA_LOG", (dir + "/client.log").c_str(), 1);
    setenv("QZ_GCA_TRACE", "5", 1);
    Facility c;
    i4 assoc = -1;
    ASSERT_NO_FATAL_FAILURE(request(c, &assoc));
    EXPECT_EQ(line().rfind("listen 0 ", 0), 0u);
    EXPECT_EQ(line(), "rqresp 0");
    const std::string secret = "Pw-never-traced-91";
    // The dots, 0 to 10 of them, shift each copy against the frame boundaries: the string grows
    // from 0 to 18, 43 and 71 bytes. It ends between 7000 and 7027 bytes.
    std::string many;   // over two buffers: the secret in every frame
    while (many.size() < 7000) many += secret + std::string(many.size() % 11, '.');
    const i4 prompt_reply = 47;
    struct Case {
        i4 type;
        std::string data;
    };
    // The visible messages stand before and among the secret ones, so the log checks also show
    // that dumping resumes after a secret has been left out.
    for (const Case& m : {Case{MSG_PING, "visible-1"}, Case{GCA_MD_ASSOC, secret}, Case{prompt_reply, secret},
                          Case{GCA_MD_ASSOC, many}, Case{MSG_PING, "visible-2"}, Case{prompt_reply, many}}) {
        SCOPED_TRACE(m.type);
        ASSERT_EQ(c.send(assoc, m.type, m.data), OK);
        i4 type = 0;
        std::string data;
        ASSERT_EQ(c.receive(assoc, &type, &data), OK);
        // A ping comes back in full, a secret as its size: the 18-byte one gives "echo:18". The
        // reply is an ordinary message that gets dumped, so echoing the secret would itself put it
        // in the traces.
        EXPECT_EQ(data, "echo:" + (m.type == MSG_PING ? m.data : std::to_string(m.data.size())));
    }
    ASSERT_EQ(c.send(assoc, GCA_RELEASE, std::string(4, '\0')), OK);
    EXPECT_EQ(line(), "disassoc 0");
    EXPECT_EQ(line(), "terminate 0");
    EXPECT_EQ(wait_child(), 0);
    EXPECT_EQ(c.disassoc(assoc), OK);
    EXPECT_EQ(c.terminate(), OK);
    unsetenv("QZ_GCA_LOG");
    unsetenv("QZ_GCA_TRACE");
    // Unsetting the variables does not touch the level already held in the process, so it is
    // cleared here for the tests that follow.
    QZGCa_global.trace_level = 0;
    for (const char* side : {"client.log", "server.log"}) {
        SCOPED_TRACE(side);
        const std::string text = slurp(dir + "/" + side);
        // Without these finds, an empty or absent log would pass the checks for missing secrets
        // below.
        EXPECT_NE(text.find("visible-1"), std::string::npos) << text.substr(0, 3000);
        EXPECT_NE(text.find("visible-2"), std::string::npos);
        EXPECT_NE(text.find("of a secret not shown"), std::string::npos);
        // Pieces are searched so that a secret cut in two is still found: "Pw-never" and
        // "-traced-91" in clear, then the hex of its first four bytes, "Pw-n", and its last four,
        // "d-91".
        for (const std::string& part : {secret.substr(0, 8), secret.substr(8), std::string("50 77 2D 6E"),
                                        std::string("64 2D 39 31")})
            EXPECT_EQ(text.find(part), std::string::npos) << part;
    }
    // A failed ASSERT returns before this point and leaves the logs in place for inspection.
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
}

TEST_F(ListenSide, PlainClientNeverTalksToTheNameServerAboutRegistration) {
    // A name server of this test's own: the shared one's log also holds
    // other tests' registrations.
    Instance ns("ns", {});
    ASSERT_FALSE(ns.port.empty());
    // Replaces the port chosen in SetUp and has to come before initiate; SetUp puts the shared one
    // back for the next test.
    setenv("QZ_GCN_PORT", ns.port.c_str(), 1);
    Facility c;
    ASSERT_EQ(c.initiate(0), OK);
    GCA_SERVICE_PARMS rq{};
    rq.gca_rq.gca_protocol_level = 61;
    rq.gca_rq.gca_target = const_cast<char*>("tpch");
    ASSERT_EQ(c.call(GCA_REQUEST, &rq), OK);
    EXPECT_EQ(c.disassoc(rq.gca_rq.gca_association_id), OK);
    EXPECT_EQ(c.terminate(), OK);
    // The release is the last thing awaited, so the searches for absent text below run on a
    // finished conversation. The resolve entry proves that the client really used this name
    // server.
    const std::string log = slurp_until(ns.log, "recv GCA_RELEASE");
    EXPECT_NE(log.find("recv GCN_NS_RESOLVE"), std::string::npos) << log;
    EXPECT_EQ(log.find("GCN_NS_OPER"), std::string::npos) << log;
    EXPECT_EQ(log.find("GCA_ACK"), std::string::npos) << log;
}

}  // namespace
