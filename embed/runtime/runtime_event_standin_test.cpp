// Database events and server prompts end to end against the stand-in
// database server: "register dbevent" and "raise dbevent" run as LISTEN and
// NOTIFY, a notification from another PostgreSQL session arrives through
// "get dbevent" with a wait; crafted events and prompts come from private
// servers with fault switches; a no-echo prompt is answered on a
// pseudo-terminal.
//
// Runs only under the CTest fixture "standin" (QZ_STANDIN_ENV).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "embed/hdr/lqlo.h"
#include "embed/hdr/qzcopydrv.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/pty.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

i4 exec(const std::string& sql) {
    QZsqInit(&sqlca);
    QZwritio(0, nullptr, 1, 32, 0, sql.c_str());
    QZsyncup(nullptr, 0);
    return sqlca.sqlcode;
}

// A commit that delivers the session's own events: the server sends them
// right behind its answer, and what the client has received when the
// answer ends it takes with it (710), what comes a moment later with the
// next statement. Either way the commit succeeds.
::testing::AssertionResult commits_delivering_events() {
    const i4 code = exec("commit");
    if (code == 0 || code == 710) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "commit: sqlcode " << code << ", sqlerrd[0] " << std::hex
                                         << sqlca.sqlerrd[0];
}

bool connect_tpch() {
    QZsqInit(&sqlca);
    QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr);
    return sqlca.sqlcode == 0;
}

// Runs `notify` in a PostgreSQL session of its own (the cluster's
// administrator, as the tests' own connections do).
bool notify_from_elsewhere(const std::string& channel, const std::string& text) {
    const std::string cmd = "/usr/bin/python3 -c \"import psycopg,sys; c = psycopg.connect(host=sys.argv[1], "
                            "user='postgres', dbname='tpch', autocommit=True); c.execute('notify " +
                            channel + ", \\'" + text + "\\''); c.close()\" '" + g_env["QZ_STANDIN_PGHOST"] + "'";
    return std::system(cmd.c_str()) == 0;
}

LQ_EVENT_NODE* first_event() {
    return static_cast<LQ_EVENT_NODE*>(QZLQthThread()->thr_cursession->ses_evqueue);
}

// Standard output of `body` as text.
template <typename F>
std::string capture_stdout(F body) {
    std::fflush(stdout);
    const std::string path = testing::TempDir() + "event_out_" + std::to_string(getpid());
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out = slurp(path);
    std::remove(path.c_str());
    return out;
}

class EventStandin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
        alarm(120);
    }
    void TearDown() override {
        QZsqInit(&sqlca);
        QZsqDisconnect();
        alarm(0);
    }
};

TEST_F(EventStandin, RaisedFromAnotherSessionArrivesWithAWait) {
    ASSERT_TRUE(connect_tpch());
    ASSERT_EQ(exec("register dbevent qz_ev_wait"), 0);
    ASSERT_EQ(exec("commit"), 0);   // LISTEN takes effect, and events flow, between transactions

    // Nothing queued: a short wait ends without an event.
    QZsqInit(&sqlca);
    QZLQesEvStat(0, 1);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(first_event(), nullptr);

    ASSERT_TRUE(notify_from_elsewhere("qz_ev_wait", "from elsewhere"));
    QZLQthThread()->thr_cursession->ses_evflags |= EVF_DISPLAY;
    std::string shown = capture_stdout([] {
        QZsqInit(&sqlca);
        QZLQesEvStat(0, 20);
    });
    // The event it hands over no longer waits: no 710 for it.
    EXPECT_EQ(sqlca.sqlcode, 0);
    LQ_EVENT_NODE* ev = first_event();
    ASSERT_NE(ev, nullptr);
    EXPECT_STREQ(ev->ev_name, "qz_ev_wait");
    EXPECT_STREQ(ev->ev_db, "tpch");
    EXPECT_STREQ(ev->ev_owner, "tpch_owner");
    EXPECT_STREQ(ev->ev_text, "from elsewhere");
    // The DATE line holds the date's text once the function library gives it.
    EXPECT_EQ(shown.rfind("\nEVENT NAME: qz_ev_wait\nOWNER:      tpch_owner\nDATABASE:   tpch\nDATE:       ", 0), 0u)
        << shown;
    EXPECT_NE(shown.find("\nTEXT:       from elsewhere\n"), std::string::npos) << shown;

    // The next event call frees the event looked at.
    QZsqInit(&sqlca);
    QZLQesEvStat(0, 0);
    EXPECT_EQ(first_event(), nullptr);
    EXPECT_EQ(sqlca.sqlcode, 0);

    // Raised by this session itself: delivered at its commit.
    ASSERT_EQ(exec("raise dbevent qz_ev_wait 'own'"), 0);
    ASSERT_TRUE(commits_delivering_events());
    QZsqInit(&sqlca);
    QZLQesEvStat(0, 20);
    ASSERT_NE(first_event(), nullptr);
    EXPECT_STREQ(first_event()->ev_text, "own");
}

// 710 says an event waits to be taken: the one "get dbevent" has handed
// over counts no more, in that statement or the ones after it, and a
// second one queued behind it still does. Events raised by the session
// arrive behind its commit's answer.
TEST_F(EventStandin, SqlcodeSaysOnlyThatAnEventWaits) {
    ASSERT_TRUE(connect_tpch());
    ASSERT_EQ(exec("register dbevent qz_ev_count"), 0);
    ASSERT_EQ(exec("commit"), 0);
    auto get_event = [](i4 wait) {
        QZsqInit(&sqlca);
        QZLQesEvStat(0, wait);
        return sqlca.sqlcode;
    };

    // One event, taken by a wait.
    ASSERT_EQ(exec("raise dbevent qz_ev_count 'one'"), 0);
    ASSERT_TRUE(commits_delivering_events());
    EXPECT_EQ(get_event(20), 0);
    ASSERT_NE(first_event(), nullptr);
    EXPECT_STREQ(first_event()->ev_text, "one");
    EXPECT_EQ(exec("select 1"), 0);
    EXPECT_EQ(exec("commit"), 0);
    EXPECT_EQ(get_event(0), 0);
    EXPECT_EQ(first_event(), nullptr);

    // Two events, queued by the commit or the statement after it.
    ASSERT_EQ(exec("raise dbevent qz_ev_count 'first'"), 0);
    ASSERT_EQ(exec("raise dbevent qz_ev_count 'second'"), 0);
    ASSERT_TRUE(commits_delivering_events());
    EXPECT_EQ(exec("select 1"), 710);
    EXPECT_EQ(get_event(0), 710);
    ASSERT_NE(first_event(), nullptr);
    EXPECT_STREQ(first_event()->ev_text, "first");
    EXPECT_EQ(exec("select 1"), 710);
    EXPECT_EQ(get_event(0), 0);
    ASSERT_NE(first_event(), nullptr);
    EXPECT_STREQ(first_event()->ev_text, "second");
    EXPECT_EQ(exec("select 1"), 0);
    EXPECT_EQ(exec("remove dbevent qz_ev_count"), 0);
}

TEST_F(EventStandin, AWaitInsideASelectLoopIsRefused) {
    ASSERT_TRUE(connect_tpch());
    QZsqInit(&sqlca);
    QZwritio(0, nullptr, 1, 32, 0, "select o_orderkey from orders where o_orderkey < 3");
    QZretinit(nullptr, 0);
    ASSERT_NE(QZnextget(), 0);
    QZLQesEvStat(1, 5);
    EXPECT_EQ(sqlca.sqlerrd[0], static_cast<i4>(E_LQ00C7_EVENT_WAIT));
    QZbreak();
    // Without a wait there is nothing to refuse.
    QZsqInit(&sqlca);
    QZwritio(0, nullptr, 1, 32, 0, "select o_orderkey from orders where o_orderkey < 3");
    QZretinit(nullptr, 0);
    ASSERT_NE(QZnextget(), 0);
    QZLQesEvStat(1, 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    QZbreak();
}

// A private database server (with the fault switches) and a name server
// that points at it.
struct Private {
    Instance db;
    Instance ns;
    explicit Private(const std::vector<std::string>& faults) : db("db", faults), ns("ns", {}, db.port) {
        setenv("QZ_GCN_PORT", ns.port.c_str(), 1);
    }
    ~Private() { setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1); }
};

TEST_F(EventStandin, CraftedEvents) {
    {
        Private p({"event=name300"});
        ASSERT_TRUE(connect_tpch());
        EXPECT_EQ(exec("select 1"), 710);
        ASSERT_NE(first_event(), nullptr);
        EXPECT_EQ(std::string(first_event()->ev_name), std::string(256, 'e'));
        QZsqInit(&sqlca);
        QZsqDisconnect();
    }
    {
        Private p({"event=time16"});
        ASSERT_TRUE(connect_tpch());
        exec("select 1");
        EXPECT_EQ(sqlca.sqlcode, -37000);
        EXPECT_EQ(sqlca.sqlerrd[0], static_cast<i4>(E_LQ00C6_EVENT_READ));
        EXPECT_EQ(first_event(), nullptr) << "the event is dropped";
    }
}

// A server that answers a COPY statement with an error and sends the
// statement's map later, while the program waits for an event: the map is
// refused, nothing is opened, the file keeps its bytes (into it) or none of
// them goes to the server (from it), and the dialogue stays in step.
TEST_F(EventStandin, CopyMapWhileWaitingForAnEventIsRefused) {
    for (const char* direction : {"into", "from"}) {
        SCOPED_TRACE(direction);
        Private p({"copy-later"});
        const std::string file = testing::TempDir() + "copy_later_" + std::to_string(getpid());
        {
            std::ofstream(file) << "keep me\n";
        }
        ASSERT_TRUE(connect_tpch());
        EXPECT_LT(exec(std::string("copy orders () ") + direction + " '" + file + "'"), 0);
        QZsqInit(&sqlca);
        QZLQesEvStat(0, 5);
        EXPECT_EQ(sqlca.sqlcode, -33000);
        EXPECT_EQ(sqlca.sqlerrd[0], static_cast<i4>(E_CO0074_NO_STATEMENT));
        EXPECT_EQ(slurp(file), "keep me\n");
        EXPECT_EQ(exec("select 1"), 0);
        QZsqInit(&sqlca);
        QZsqDisconnect();
        const std::string log = slurp_until(p.db.log, "copy ended by the client");
        EXPECT_NE(log.find("recv GCA_RESPONSE before GCA_ACK: copy ended by the client"), std::string::npos) << log;
        EXPECT_EQ(log.find("recv GCA_ACK"), std::string::npos) << log;
        std::remove(file.c_str());
    }
}

TEST_F(EventStandin, PromptAnsweredFromANonTerminal) {
    struct Case {
        const char* fault;
        const char* input;
        const char* logged;
    };
    const Case cases[] = {
        {"prompt=0,30,Your name:", "alice  \nbob\n", "recv GCA_PRREPLY flags 0x0 values 1 reply 'alice'"},
        {"prompt=1,20,Password:,s3cret", "s3cret\n", "no echo, 6 bytes, as expected"},
        {"prompt=0,3,Short:", "abcdef\n", "reply 'abc'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Private p({c.fault});
        const std::string in = testing::TempDir() + "prompt_in_" + std::to_string(getpid());
        FILE* f = std::fopen(in.c_str(), "w");
        std::fputs(c.input, f);
        std::fclose(f);
        ASSERT_NE(std::freopen(in.c_str(), "r", stdin), nullptr);
        ASSERT_TRUE(connect_tpch());
        EXPECT_EQ(exec("select 1"), 0);
        const std::string log = slurp_until(p.db.log, c.logged);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << "a no-echo reply is never logged";
        QZsqInit(&sqlca);
        QZsqDisconnect();
        std::remove(in.c_str());
    }
}

// Every trace at every level (the communication facility's, its line's
// and its security layer's in one log; the runtime's message, query and
// server traces) of a session connected with a password that answers a
// no-echo prompt: neither secret appears, in clear or in the hex dump.
TEST_F(EventStandin, NoTraceAtAnyLevelHoldsAPasswordOrANoEchoReply) {
    const std::string password = "Pw-never-traced-91";
    const std::string reply = "Reply-never-traced-57";
    Private p({"prompt=1,30,Password:," + reply});
    char tmpl[] = "/tmp/qz-secrets-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    {
        std::ofstream(dir + "/in") << reply << "\n";
    }
    auto hex = [](const std::string& text) {
        std::string out;
        char b[4];
        for (unsigned char c : text) {
            std::snprintf(b, sizeof b, "%02X ", c);
            out += b;
        }
        return out;
    };
    for (const char* level : {"1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(std::string("level ") + level);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(60);
            if (chdir(dir.c_str()) != 0 || !std::freopen("in", "r", stdin) || !std::freopen("out", "w", stdout))
                _exit(3);
            setenv("QZ_GCA_LOG", (dir + "/gca.log").c_str(), 1);
            for (const char* v : {"QZ_GCA_TRACE", "QZ_GC_TRACE", "QZ_GCS_TRACE"}) setenv(v, level, 1);
            setenv("QZ_EMBED_SET", "printgca; printtrace; printqry", 1);
            QZsqInit(&sqlca);
            QZsqConnect(0, "tpch", "-dbms_password", password.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            const bool ok = sqlca.sqlcode == 0 && exec("select 1") == 0;
            QZsqInit(&sqlca);
            QZsqDisconnect();
            std::fflush(stdout);
            _exit(ok ? 0 : 4);
        }
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
        const std::string gca = slurp(dir + "/gca.log");
        if (std::string(level) != "1") {
            EXPECT_NE(gca.find("GCA_COMPLETE"), std::string::npos) << "the facility traced nothing";
        }
        if (std::string(level) == "5") {
            EXPECT_NE(gca.find("of a secret not shown"), std::string::npos) << gca;
        }
        for (const char* f : {"gca.log", "qzprtgca.log", "qzprttrc.log", "qzprtqry.log", "out"}) {
            SCOPED_TRACE(f);
            const std::string text = slurp(dir + "/" + f);
            // In clear, and as the hex dump shows bytes (a secret may be
            // cut at a line's end: its first and last halves are looked for).
            for (const std::string& secret : {password, reply}) {
                EXPECT_EQ(text.find(secret.substr(0, 9)), std::string::npos);
                EXPECT_EQ(text.find(secret.substr(9)), std::string::npos);
                EXPECT_EQ(text.find(hex(secret.substr(0, 6))), std::string::npos);
                EXPECT_EQ(text.find(hex(secret.substr(12))), std::string::npos);
            }
            std::remove((dir + "/" + f).c_str());
        }
    }
    const std::string log = slurp_until(p.db.log, "no echo");
    EXPECT_NE(log.find("no echo, 21 bytes, as expected"), std::string::npos) << log;
    // Nor the servers' logs.
    for (const std::string& f : {p.db.log, p.ns.log}) {
        const std::string text = slurp(f);
        for (const std::string& secret : {password, reply}) EXPECT_EQ(text.find(secret), std::string::npos) << f;
    }
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
}

TEST_F(EventStandin, NoEchoPromptOnAPseudoTerminal) {
    Private p({"prompt=1,20,Password:,s3cret"});
    testsupport::Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    struct termios before {};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);

    const pid_t child = fork();
    if (child == 0) {
        setsid();
        dup2(pty.slave, 0);
        dup2(pty.slave, 1);
        dup2(pty.slave, 2);
        close(pty.master);
        bool ok = connect_tpch() && exec("select 1") == 0;
        QZsqInit(&sqlca);
        QZsqDisconnect();
        _exit(ok ? 0 : 3);
    }
    // The reply is typed once the prompt is shown, after a pause in which
    // the echo goes off.
    const testsupport::Pty::Shown shown = pty.shown_until_exit(child, "Password: ", "s3cret\r", 100, 60);
    EXPECT_TRUE(WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 0) << shown.text;
    EXPECT_TRUE(shown.typed) << shown.text;
    EXPECT_EQ(shown.text.find("s3cret"), std::string::npos) << "echoed: " << shown.text;
    struct termios after {};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    const std::string log = slurp_until(p.db.log, "as expected");
    EXPECT_NE(log.find("no echo, 6 bytes, as expected"), std::string::npos) << log;
}

}  // namespace
