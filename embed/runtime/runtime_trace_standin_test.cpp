// The runtime's trace files against the stand-in servers: the query trace
// of a select, long texts broken with two-blank indents, two sessions
// writing alternately, rewrite then append; the server trace of a
// statement's notices in its file and on standard output; errorqry and
// savequery; a connect password in none of the three files.
//
// The traces are process-wide and read their switches once, so every case
// runs in a child process of its own, in a fresh directory. Runs only under
// the CTest fixture "standin".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "embed/hdr/lq.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

// Runs small client programs in forked children and checks the trace files and standard output
// they leave behind. A case hands child() the value for QZ_EMBED_SET, or null for none, and a body
// that typically connects, runs statements and disconnects; the parent waits and then reads the
// results with file(). connect() and several bodies leave through _exit, so they may run only
// inside a child, where the exit code names the failed step: 3 for the child's own setup, 4 for
// the connect, higher numbers for the steps of a case. Text that differs from run to run is masked
// before it is compared.
constexpr const char* DB = "tpch";
const std::string DASHES67(67, '-');

// Time stamps and CPU times of the query trace as "<T>".
std::string mask_times(const std::string& log) {
    // Goes line by line and keeps the label of a matching line, replacing what follows it. Each
    // line is written back with a line break, so a last line without one gains it.
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        // The blanks after the colon belong to the label, so a trace that lays out its columns
        // differently is not masked and the comparison fails.
        for (const char* head : {"Query Send Time:       ", "Query Response Time:   ",
                                 "Response CPU Time:     ", "Qry End CPU Time:      "})
            if (line.rfind(head, 0) == 0) line = std::string(head) + "<T>";
        out += line + "\n";
        at = end + 1;
    }
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    // The search resumes one character after each hit, so overlapping occurrences count
    // separately.
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Gives a case its own directory under /tmp and the means to run a child there. The parent never
// changes its own directory, so it reads the results by full path.
class TraceFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        ASSERT_TRUE(load_env()) << "QZ_STANDIN_ENV names no stand-in environment";
        char tmpl[] = "/tmp/qztrcXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so a case that leaves a file under another name
        // needs that name in this list, or its directory stays behind.
        for (const char* f : {"qzprtqry.log", "qzprtgca.log", "qzprttrc.log", "stdout.txt"})
            std::remove((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }
    // Runs `body` in a child in the test's directory with QZ_EMBED_SET set;
    // its standard output goes to stdout.txt. True when it ended with 0.
    pid_t last_pid = 0;
    bool child(const char* embed_set, const std::function<void()>& body) {
        // Text still buffered here would be copied by fork and could then be written by the child
        // as well.
        std::fflush(stdout);
        pid_t pid = fork();
        // Kept after the child has ended, so that a case can find that process in the database
        // server's log. In the child itself the value is 0.
        last_pid = pid;
        if (pid == 0) {
            // A child that hangs is killed by SIGALRM after a minute, so the waitpid below returns
            // and the case fails instead of blocking the run. The alarm also survives an exec in
            // the body.
            alarm(60);
            setpgid(0, 0);   // the client information names the process group
            if (chdir(dir.c_str()) != 0) _exit(3);
            // Without a setting the variable is removed, so that one inherited from the caller's
            // environment cannot switch on a trace.
            if (embed_set) setenv("QZ_EMBED_SET", embed_set, 1);
            else unsetenv("QZ_EMBED_SET");
            if (!std::freopen("stdout.txt", "w", stdout)) _exit(3);
            body();
            // _exit does not flush stdio, so without this call the text still buffered for
            // stdout.txt would be lost. _exit is used because a plain exit would run the exit
            // handlers and static destructors inherited from the test program.
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        // The status is the raw wait status: on Linux exit code 4 shows as 1024 (4 * 256), and a
        // child killed by the alarm shows as 14.
        ADD_FAILURE() << "child status " << status << "\n" << file("stdout.txt");
        return false;
    }
    std::string file(const char* name) const { return slurp(dir + "/" + name); }
};

void connect(i4 session = 0, const char* o1 = nullptr, const char* o2 = nullptr) {
    // Session 0 leaves the numbering to the runtime; the trace then speaks of session 1. o1 and o2
    // are an option and its value, such as -dbms_password and the password.
    SQLCA ca{};
    QZsqInit(&ca);
    if (session) QZLQsidSessID(session);
    QZsqConnect(0, DB, o1, o2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
    if (ca.sqlcode < 0) _exit(4);
}

// One statement that returns no rows; its sqlcode.
i4 run(const char* text) {
    SQLCA ca{};
    QZsqInit(&ca);
    QZwritio(0, nullptr, 1, 32, 0, text);
    QZsyncup(nullptr, 0);
    return ca.sqlcode;
}

void select_key(i8 key) {
    // Sends the text in two pieces, the literal and then the key by address as an 8-byte integer.
    // The query trace shows the key within the text, while the GCA trace of such a select shows a
    // marker and the value apart. At most one row is fetched, and the flush ends the select even
    // if rows are left.
    SQLCA ca{};
    QZsqInit(&ca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0, "select O_TOTALPRICE from ORDERS where O_ORDERKEY=");
    QZputdomio(nullptr, 1, 30, 8, &key);
    QZretinit(nullptr, 0);
    double total = 0;
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 31, 8, &total);
    QZsqFlush(nullptr, 0);
}

void switch_to(i4 id) { QZLQssSwitchSession(QZLQthThread(), QZLQfsSessionHandle(id)); }

void disconnect() {
    SQLCA ca{};
    QZsqInit(&ca);
    QZsqDisconnect();
}

TEST_F(TraceFiles, PrintqryOfTheFirstSelect) {
    ASSERT_TRUE(child("printqry", [] {
        connect();
        select_key(1);
        disconnect();
    }));
    const std::string log = file("qzprtqry.log");
    // Finding the block as one string also checks the order of its lines and that nothing stands
    // between them. The blank after the 1 comes with the inserted value; plain texts, as in the
    // other cases, end without it.
    EXPECT_NE(mask_times(log).find("Query text:\n"
                                   "  select O_TOTALPRICE from ORDERS where O_ORDERKEY=1 \n"
                                   "Query Send Time:       <T>\n"
                                   "Query Response Time:   <T>\n"
                                   "Response CPU Time:     <T>\n"
                                   "Qry End CPU Time:      <T>\n"
                                   "------------------------------------------------\n"),
              std::string::npos)
        << log;
    // rfind with position 0 matches only at the very start, so this tests a prefix.
    EXPECT_EQ(log.rfind("----------- printqry = on (session 1)----------\n", 0), 0u) << log;
    EXPECT_NE(log.find("----------- printqry = off (session 1)----------\n"), std::string::npos);
}

TEST_F(TraceFiles, LongTextBrokenAndSessionsSwitchedRewriteThenAppend) {
    const std::string longq = "select 1 as a_rather_long_column_name_one, 2 as a_rather_long_column_name_two, "
                              "3 as a_rather_long_column_name_three";
    // Both rounds use the same directory, so the second process meets the first one's file. Had it
    // appended, "select 4" would be found twice below.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(child("printqry", [&] {
            connect(1);
            connect(2);
            switch_to(1);
            run(longq.c_str());
            switch_to(2);
            run("select 2");
            switch_to(1);
            run("select 3");
            switch_to(2);
            disconnect();   // session 2 ends: its file is closed
            switch_to(1);
            run("select 4");   // reopened for appending
            disconnect();
        }));
    }
    const std::string log = file("qzprtqry.log");
    // The second process rewrote the file: one first "on" line at the top.
    EXPECT_EQ(log.rfind("----------- printqry = on (session 1)----------\n", 0), 0u) << log;
    EXPECT_EQ(count(log, "select 4"), 1u) << log;
    EXPECT_GE(count(log, "printqry = switched (session 2)"), 1u) << log;
    EXPECT_GE(count(log, "printqry = switched (session 1)"), 2u) << log;
    // Searching from the line that ended session 2 shows that the reopened file kept its earlier
    // text; a rewrite would have lost that line.
    const size_t off = log.find("printqry = off (session 2)");
    ASSERT_NE(off, std::string::npos) << log;
    EXPECT_NE(log.find("----------- printqry = on (session 1)----------\nQuery text:\n  select 4", off),
              std::string::npos)
        << log;
    // Lines of at most 79 columns, continued with two blanks.
    const std::string first = "  select 1 as a_rather_long_column_name_one, 2 as a_rather_long_column_name_two";
    ASSERT_EQ(first.size(), 79u);
    EXPECT_NE(log.find("Query text:\n" + first + "\n  , 3 as a_rather_long_column_name_three\n"),
              std::string::npos)
        << log;
}

TEST_F(TraceFiles, ServerTraceToItsFileAndToStandardOutput) {
    // The server fills the % with 7, so the text to look for is "trace me 7". The block returns no
    // rows, which is what run() expects.
    const char* notice = "do $$ begin raise notice 'trace me %', 7; end $$";
    ASSERT_TRUE(child("printtrace", [&] {
        connect();
        if (run(notice) != 0) _exit(5);
        disconnect();
    }));
    const std::string log = file("qzprttrc.log");
    EXPECT_EQ(log.rfind("---------- printtrace = on ------ session 1 -----------------------\n"
                        "trace me 7\n" + DASHES67 + "\n", 0),
              0u)
        << log;
    EXPECT_TRUE(file("stdout.txt").empty());
    ASSERT_TRUE(child(nullptr, [&] {
        connect();
        if (run(notice) != 0) _exit(5);
        disconnect();
    }));
    // Full equality: on standard output there is no "printtrace = on" heading, only the notice and
    // its line of 67 dashes.
    EXPECT_EQ(file("stdout.txt"), "trace me 7\n" + DASHES67 + "\n");
}

TEST_F(TraceFiles, ErrorqryPrintsTheFailingQueryWithItsError) {
    ASSERT_TRUE(child("errorqry; sqlprint", [] {
        connect();
        run("select nothing from no_such_table");
        run("select 1");
        disconnect();
    }));
    const std::string out = file("stdout.txt");
    const size_t err = out.find("no_such_table");
    ASSERT_NE(err, std::string::npos) << out;
    EXPECT_NE(out.find("Query text of the failing statement:\n  select nothing from no_such_table\n"),
              std::string::npos)
        << out;
    // The second statement succeeds, so its text must not be printed. This tells errorqry apart
    // from a full query trace.
    EXPECT_EQ(out.find("select 1"), std::string::npos) << out;
    EXPECT_TRUE(file("qzprtqry.log").empty());
}

TEST_F(TraceFiles, SavequeryHandsOutTheLastText) {
    ASSERT_TRUE(child("savequery", [] {
        connect();
        run("select 42");
        DB_VALUE_DESC text{};
        LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
        if (QZdbg_getquery(ses, &text) != 0) _exit(6);
        // The length bounds the output, so the text need not end in a null character. The brackets
        // would reveal stray blanks at either end.
        std::printf("[%.*s]\n", text.db_length, static_cast<char*>(text.db_data));
        disconnect();
    }));
    EXPECT_EQ(file("stdout.txt"), "[select 42]\n");
    EXPECT_TRUE(file("qzprtqry.log").empty());
}

TEST_F(TraceFiles, ConnectPasswordInNoTraceFile) {
    // The result needs no check here, because child() itself records a failure when the child ends
    // badly.
    child("printqry; printgca; printtrace", [] {
        connect(0, "-dbms_password", "Pw-never-traced-91");
        run("select 1");
        disconnect();
    });
    const std::string gca = file("qzprtgca.log");
    // These two checks show that the connect message was traced and its user data held back;
    // without them an empty trace would also pass the search for the password.
    EXPECT_NE(gca.find("GCA_MD_ASSOC"), std::string::npos) << gca;
    EXPECT_NE(gca.find("   gca_p_value: GCA_USER_DATA not traced\n"), std::string::npos) << gca;
    for (const char* f : {"qzprtqry.log", "qzprtgca.log", "qzprttrc.log", "stdout.txt"})
        EXPECT_EQ(file(f).find("Pw-never-traced-91"), std::string::npos) << f;
    // Nor the database server's log.
    EXPECT_EQ(slurp(g_env["QZ_STANDIN_DIR"] + "/dbserver.log").find("Pw-never-traced-91"), std::string::npos);
}

TEST_F(TraceFiles, UnopenableFileIsReportedOnceAndSwitchedOff) {
    ASSERT_TRUE(child("printgca; gcafile /nonexistent-dir/g.log", [] {
        connect();
        select_key(1);
        disconnect();
    }));
    const std::string out = file("stdout.txt");
    // The connect, the select and the disconnect all have something to trace, so a single message
    // means the trace was switched off at the first failure. The child must still end with 0: a
    // lost trace does not stop the program.
    EXPECT_EQ(count(out, "could not be opened"), 1u) << out;
    EXPECT_NE(out.find("/nonexistent-dir/g.log"), std::string::npos);
}

void to_stdout(void* closure, char* text, i4 /*length*/) {
    // The closure given at registration serves as a tag before the text of each call, so the
    // output shows which handler received which piece.
    std::printf("%s:%s", static_cast<const char*>(closure), text);
}

TEST_F(TraceFiles, HandlersGetTheTextWithoutAFile) {
    ASSERT_TRUE(child(nullptr, [] {
        connect();
        // Arrays rather than string literals, since the closure is a pointer to non-const.
        char q[] = "Q", g[] = "G", x[] = "X";
        if (QZLQqthQryTraceHdlr(to_stdout, q, true) != 0) _exit(8);
        if (QZLQgthGcaTraceHdlr(to_stdout, g, true) != 0) _exit(8);
        // Three slots: a fourth handler is refused, a missing routine too.
        for (int i = 0; i < 2; ++i)
            if (QZLQqthQryTraceHdlr(to_stdout, x + i * 0, true) != 0) _exit(9);
        // Q and two registrations of X fill the three query slots, the same routine and closure
        // counting twice. G does not count here, as it belongs to the GCA trace.
        if (QZLQqthQryTraceHdlr(to_stdout, x, true) != 1) _exit(10);
        if (QZLQsthSvrTraceHdlr(nullptr, x, true, true) != 1) _exit(10);
        // One removal for each of the two X registrations. A leftover would put "X:" into the
        // output of select 5.
        QZLQqthQryTraceHdlr(to_stdout, x, false);
        QZLQqthQryTraceHdlr(to_stdout, x, false);
        run("select 5");
        QZLQgthGcaTraceHdlr(to_stdout, g, false);
        QZLQqthQryTraceHdlr(to_stdout, q, false);
        // Runs after the last handlers are gone, so its text must not appear.
        run("select 6");
        disconnect();
    }));
    const std::string out = file("stdout.txt");
    EXPECT_NE(out.find("Q:Query text:\n  select 5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Q:Query Send Time:       "), std::string::npos);
    EXPECT_NE(out.find("Q:------------------------------------------------\n"), std::string::npos);
    EXPECT_NE(out.find("G:GCA Service: "), std::string::npos);
    EXPECT_EQ(out.find("X:"), std::string::npos);
    EXPECT_EQ(out.find("select 6"), std::string::npos) << out;
    for (const char* f : {"qzprtqry.log", "qzprtgca.log", "qzprttrc.log"}) EXPECT_TRUE(file(f).empty()) << f;
}

// The GCA trace with what differs between runs masked: the header's time,
// and the client-information parameter (user, host, process id) with the
// lengths that depend on it.
std::string mask_gca(const std::string& log) {
    // type holds the latest message type and gw tells whether the current lines belong to the
    // client-information parameter; both carry over from line to line.
    std::string out, type;
    bool gw = false;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        // Cuts at the first " (" and puts a fixed ending there, so only the part before the time
        // is compared.
        if (line.rfind("---- printgca = ", 0) == 0) line = line.substr(0, line.find(" (")) + " (<T>) ---";
        if (line.rfind(" gca_message_type: ", 0) == 0) type = line.substr(19);
        // Only the connect message contains the client information, so the data lengths of other
        // messages stay exact. This relies on the type line coming before the length line.
        if (line.rfind(" gca_data_length: ", 0) == 0 && type == "GCA_MD_ASSOC") line = " gca_data_length: <N>";
        // Masking starts at the parameter's index line and stops at the next user-data entry or
        // dashed line, so neighbouring parameters are compared in full.
        if (line == "   gca_p_index: GCA_GW_PARM") gw = true;
        else if (line.rfind("  gca_user_data[", 0) == 0 || line.rfind("---", 0) == 0) gw = false;
        if (gw) {
            const size_t text = line.find_first_not_of(' ');
            // A line that does not begin with a field name continues the value above it. Such
            // lines are dropped, because their number can change with the length of the value.
            if (text != std::string::npos && line.compare(text, 4, "gca_") != 0) continue;
            if (line.rfind("    gca_l_value: ", 0) == 0) line = "    gca_l_value: <N>";
            if (line.rfind("    gca_value: ", 0) == 0) line = "    gca_value: <masked>";
        }
        out += line + "\n";
    }
    return out;
}

// The lines the database stand-in logged for the connection of `pid`.
std::string server_lines(pid_t pid) {
    const std::string log = slurp(g_env["QZ_STANDIN_DIR"] + "/dbserver.log");
    // The commas on both sides keep process 123 from matching 1234.
    const std::string mark = ",pid=" + std::to_string(pid) + ",";
    const size_t at = log.find(mark);
    if (at == std::string::npos) return "";
    const size_t hash = log.rfind(" #", at);
    // Takes the connection's tag with the blank on either side: with the blank before # at 10 and
    // the next at 13, four characters such as " #7 ". The closing blank keeps #7 from matching
    // #70.
    const std::string conn = log.substr(hash, log.find(' ', hash + 1) - hash + 1);
    std::string out;
    size_t from = 0;
    // Copies from the tag to the end of the line and resumes there, so what precedes the tag is
    // dropped.
    while ((from = log.find(conn, from)) != std::string::npos) {
        size_t end = log.find('\n', from);
        out += log.substr(from, end - from) + "\n";
        from = end;
    }
    return out;
}

TEST_F(TraceFiles, OrdauditPrintgcaEqualsGoldenAndWhatTheServerDecoded) {
    ASSERT_TRUE(child("printgca", [] {
        // exec keeps the process id, the directory, the environment and the redirected output, so
        // last_pid is also the program's id. It returns only on failure, which ends the child with
        // 7.
        execlp("ordaudit", "ordaudit", "-b", DB, "-o", "1", static_cast<char*>(nullptr));
        _exit(7);
    }));
    const std::string log = file("qzprtgca.log");
    const std::string golden = slurp(source_dir() + "/embed/runtime/testdata/ordaudit_printgca.golden");
    // A golden file that is missing or empty must fail by itself, not match an empty trace.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(mask_gca(log), golden) << log;
    // Each value the trace shows is the one the server decoded.
    const std::string server = server_lines(last_pid);
    ASSERT_FALSE(server.empty()) << "no connection of process " << last_pid;
    EXPECT_NE(server.find("513='tpch'"), std::string::npos) << server;
    EXPECT_NE(log.find("   gca_p_index: GCA_DBNAME\n   gca_p_value:\n    gca_type: 20 : DB_CHA_TYPE\n"
                       "    gca_precision: 0\n    gca_l_value: 4\n    gca_value: tpch\n"),
              std::string::npos);
    // The server receives the key as a parameter, $1 with the value 1. The trace shows the same
    // place as ~V and, below, the value as an 8-byte integer.
    EXPECT_NE(server.find("text 'select O_TOTALPRICE from ORDERS where O_ORDERKEY= $1 ' params ['1']"),
              std::string::npos)
        << server;
    EXPECT_NE(log.find("   gca_value: select O_TOTALPRICE from ORDERS where O_ORDERKEY= ~V .\n"),
              std::string::npos);
    EXPECT_NE(log.find("   gca_type: 30 : DB_INT_TYPE\n   gca_precision: 0\n   gca_l_value: 8\n"
                       "   gca_value: 1\n"),
              std::string::npos);
}

}  // namespace
