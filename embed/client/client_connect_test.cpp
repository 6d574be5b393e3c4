// The connect dialogue against a stand-in facility: session parameters,
// retries, the hunt list, a rejected session and the connect log.
#include <gtest/gtest.h>

#include <pwd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cl/hdr/er.h"
#include "cl/hdr/st.h"
#include "embed/client/cgc_fake.h"
#include "embed/client/client_test_session.h"
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/slurp.h"

using namespace cgcfake;

namespace {

// One decoded session parameter. Integers and texts share a single string field, so one literal
// table can list either kind and a whole message compares with one EXPECT_EQ on vectors.
struct Parm {
    i4 index;
    i4 type;
    std::string value;   // integers as decimal text
    bool operator==(const Parm& o) const { return index == o.index && type == o.type && value == o.value; }
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// Parm. With it a failed comparison prints entries such as {257,30,'0'} and not raw bytes.
std::ostream& operator<<(std::ostream& os, const Parm& p) {
    return os << "{" << p.index << "," << p.type << ",'" << p.value << "'}";
}

// Takes a GCA_SESSION_PARMS body apart to its end (not by its count).
std::vector<Parm> parse_parms(const std::string& body, i4* count) {
    std::vector<Parm> out;
    // The count is only handed back. The loop runs on the size of the body, so a test can check
    // the count apart from the entries that are really there.
    std::memcpy(count, body.data(), 4);
    size_t at = 4;
    // An entry is a head of four i4 (index, type, precision, length) and then its value bytes:
    // "tpch" takes 16 + 4 = 20. The loop ends once fewer than 16 bytes remain.
    while (at + 16 <= body.size()) {
        i4 idx, type, prec, len;
        std::memcpy(&idx, body.data() + at, 4);
        std::memcpy(&type, body.data() + at + 4, 4);
        std::memcpy(&prec, body.data() + at + 8, 4);
        std::memcpy(&len, body.data() + at + 12, 4);
        at += 16;
        // substr cuts a value that claims more bytes than are left, but the full length is still
        // added to the position. The position then passes the end and the check after the loop
        // fails.
        std::string v = body.substr(at, static_cast<size_t>(len));
        at += static_cast<size_t>(len);
        if (type == DB_INT_TYPE && len == 4) {
            i4 n;
            std::memcpy(&n, v.data(), 4);
            v = std::to_string(n);
        }
        out.push_back({idx, type, v});
    }
    // Holds only when the last value ends exactly at the end of the body, so both trailing bytes
    // and an overlong length are caught here.
    EXPECT_EQ(at, body.size());
    return out;
}

// Puts the environment into a known state for one test. The tests declare it before Scope and
// Connect, so it is destroyed after them and the variables last as long as anything that might
// read them.
struct Env {
    std::vector<std::string> names;
    // A null value removes the variable. The name is noted either way, and setting a name twice
    // does no harm: the last value counts, and unsetting an absent variable is not an error.
    void set(const char* n, const char* v) {
        names.emplace_back(n);
        if (v) setenv(n, v, 1);
        else unsetenv(n);
    }
    // Clears what the shell of whoever runs the tests might have set, as these variables change
    // the partners, the retries or the parameters sent. The time zone gets a value because a
    // connect without one fails.
    Env() {
        for (const char* n : {"QZ_CONNECT_RETRIES", "QZ_DBMS_SERVER", "QZ__PATH", "QZ_NODE_PATH", "QZ_NUMERIC_LITERAL",
                              "QZ_DATE_CENTURY_BOUNDARY", "QZ_CONNECT_LOG"})
            set(n, nullptr);
        set("QZ_TIMEZONE_NAME", "Europe/Paris");
        set("QZ_DBPROMPT", "off");
    }
    // Variables are removed, not put back to the values they had before the test.
    ~Env() {
        for (const std::string& n : names) unsetenv(n.c_str());
    }
};

struct Connect {
    CGC_ASSOC_BLOCK* cgc = nullptr;
    ADF_SESSION_BLOCK adf = session();
    // Works in both directions: run fills it with the name asked for, and the connect rewrites it.
    // "node::mydb/quil" comes back as "mydb".
    char target[256] = {};
    std::vector<std::string> flagtexts;
    i4 rc = -1;
    i4 run(const char* tgt, std::vector<std::string> flags = {"tpch"}) {
        std::snprintf(target, sizeof target, "%s", tgt);
        // The flags are copied into the member before pointers are taken. The parameter dies when
        // run returns, while the member's strings stay as long as this object does.
        flagtexts = flags;
        std::vector<char*> fl;
        for (std::string& f : flagtexts) fl.push_back(f.data());
        // EXPECT and not ASSERT, since a fatal GoogleTest assertion can only stand in a function
        // returning void.
        EXPECT_EQ(QZcgc_alloc_cgc(&cgc, handler), 0);
        rc = QZcgc_connect(static_cast<i4>(fl.size()), fl.data(), DB_SQL, 24, false, true, target, &adf, handler, cgc,
                           nullptr, nullptr, nullptr, nullptr);
        return rc;
    }
    ~Connect() { QZcgc_free_cgc(cgc); }
};

// Gives the first message of the type in sending order, or null when none went out. Tests use the
// null to show that a step was not reached. The result points into the facility's own record, not
// to a copy.
const Sent* find_sent(const Fake& f, i4 type) {
    for (const Sent& s : f.sent)
        if (s.type == type) return &s;
    return nullptr;
}

// Makes the same plain connect to servers of three protocol levels and compares the whole
// parameter message, order included. In these cases only parameter 528 depends on the level: it is
// sent at 68 but not at 62 or 60.
TEST(ClientConnect, SessionParametersByProtocolLevel) {
    struct Case {
        i4 level;
        std::vector<Parm> want;
        i4 count;
    };
    // The eleven entries expected at every level tested here, always between the opening three and
    // the time zone.
    const std::vector<Parm> widths = {{260, 30, "6"},  {261, 30, "6"},  {262, 30, "6"}, {263, 30, "6"},
                                      {264, 30, "13"}, {265, 30, "11"}, {267, 30, "11"}, {266, 30, "3"},
                                      {268, 30, "3"},  {518, 20, "n"},  {519, 20, "n"}};
    // Takes the head by value and appends to that copy, so the shared start list is unchanged for
    // the next case.
    auto with = [&](std::vector<Parm> head, std::vector<Parm> tail) {
        head.insert(head.end(), widths.begin(), widths.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<Parm> start = {{257, 30, "0"}, {259, 30, "2"}, {513, 20, "tpch"}};
    // The count in the message is not the number of entries parsed. At level 68 there are 3 + 11 +
    // 2 = 16 entries and the expected count is 1 + 2 + 3 + 11 + 1 + 1 = 19; at 62 and 60 it is 15
    // against 18. A parameter added to a list needs its count changed too.
    std::vector<Case> cases = {
        {68, with(start, {{275, 20, "Europe/Paris"}, {528, 20, "varneldate"}}), 1 + 2 + 3 + 11 + 1 + 1},
        {62, with(start, {{275, 20, "Europe/Paris"}}), 1 + 2 + 3 + 11 + 1},
        {60, with(start, {{275, 20, "Europe/Paris"}}), 1 + 2 + 3 + 11 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Env env;
        Scope s;
        s.f.peer_level = c.level;
        // The accept is queued only in answer to the session parameters. A connect that never sent
        // them would find no accept waiting.
        s.f.on_message = [&](const Sent& m) {
            if (m.type == GCA_MD_ASSOC) s.f.in.push_back({GCA_ACCEPT, "", true});
        };
        Connect con;
        ASSERT_EQ(con.run("tpch"), 0);
        const Sent* md = find_sent(s.f, GCA_MD_ASSOC);
        ASSERT_NE(md, nullptr);
        i4 count = 0;
        EXPECT_EQ(parse_parms(md->bytes, &count), c.want);
        EXPECT_EQ(count, c.count);
        EXPECT_STREQ(con.target, "tpch");
        EXPECT_EQ(con.cgc->cgc_protocol, c.level);
        // The level also sets what the local session block allows. Level 68 gives precision 39 and
        // capabilities 0x5D, levels 62 and 60 give 31 and 0x0D; a case added at 65 to 67 would
        // expect 0x1D.
        EXPECT_EQ(con.adf.scb_max_decimal_prec, c.level >= 67 ? 39 : 31);
        EXPECT_EQ(con.adf.scb_peer_caps, c.level >= 68 ? 0x5Du : c.level > 64 ? 0x1Du : 0x0Du);
        EXPECT_TRUE(events.empty());
    }
}

// Follows each flag and variable to its parameter. Flags keep their order on the command line, and
// the target's own place among them becomes the database entry 513.
TEST(ClientConnect, FlagsAndEnvironmentBecomeParameters) {
    Env env;
    env.set("QZ_NUMERIC_LITERAL", "Decimal");
    env.set("QZ_DATE_CENTURY_BOUNDARY", "50");
    env.set("QZ_DBPROMPT", "yes");
    Scope s;
    s.f.on_message = [&](const Sent& m) {
        if (m.type == GCA_MD_ASSOC) s.f.in.push_back({GCA_ACCEPT, "", true});
    };
    Connect con;
    con.adf.scb_date_alias = 2;
    ASSERT_EQ(con.run("node::mydb/quil", {"-A7", "-numeric_overflow=Warning", "-string_truncation = fail", "+U", "-zz",
                                           "node::mydb/quil", "second"}),
              0);
    i4 count = 0;
    std::vector<Parm> got = parse_parms(find_sent(s.f, GCA_MD_ASSOC)->bytes, &count);
    // "-A7" gives 258 with 7, "Warning" is sent in lower case, and the blanks around "=" in the
    // truncation flag are dropped. The unknown "-zz" and the extra word "second" both travel
    // unchanged as 526. The database name has lost its node and server class.
    std::vector<Parm> want = {{257, 30, "0"},     {259, 30, "2"},      {258, 30, "7"},     {517, 20, "warning"},
                              {527, 20, "fail"},  {769, 30, "1"},      {526, 20, "-zz"},   {513, 20, "mydb"},
                              {526, 20, "second"}, {524, 20, "d"}};
    // Leaves only the part that flags and variables decide and drops the fixed entries after it.
    // Were the message shorter than expected, resize would add empty entries and the comparison
    // would fail.
    got.resize(want.size());
    EXPECT_EQ(got, want);
    // The truncation flag acts on the client's own session block as well as on the server.
    EXPECT_EQ(con.adf.scb_truncation, 3);
    // Parsed afresh because the first result has been cut to its head. The last four entries show
    // the variables and the date alias: 784 is there with the prompt variable at "yes", and 528 is
    // "ansidate" with the alias at 2.
    std::vector<Parm> all = parse_parms(find_sent(s.f, GCA_MD_ASSOC)->bytes, &count);
    std::vector<Parm> tail(all.end() - 4, all.end());
    EXPECT_EQ(tail, (std::vector<Parm>{{275, 20, "Europe/Paris"}, {276, 30, "50"}, {784, 30, "1"}, {528, 20, "ansidate"}}));
    EXPECT_STREQ(con.target, "mydb");
}

TEST(ClientConnect, RejectedSessionFailsTheConnect) {
    Env env;
    Scope s;
    s.f.on_message = [&](const Sent& m) {
        if (m.type != GCA_MD_ASSOC) return;
        Body e;
        // The three integers before the text are the head of a value: type, precision 0 and length
        // 9. The length has to match the nine bytes of "no nodb!!", so change both together.
        e.i4v(1).i4v(ss_encode("3D000")).i4v(0).i4v(0).i4v(0).i4v(0).i4v(1).i4v(DB_CHA_TYPE).i4v(0).i4v(9).raw("no nodb!!");
        queue(s.f, GCA_REJECT, e.b, 1000);
    };
    Connect con;
    EXPECT_EQ(con.run("nodb"), 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event, CGC_HDL_DBERR);
    EXPECT_EQ(events[0].sqlstate, "3D000");
    EXPECT_EQ(events[0].text, "no nodb!!");
    // The connect gave up the association itself; the caller's disconnect comes later and is not
    // what is counted here.
    EXPECT_EQ(s.f.disassoc, 1);
    EXPECT_TRUE(con.cgc->cgc_assoc_flags & CGC_A_FAILED);
    // Nothing more is sent on it, not even a release.
    const size_t sent = s.f.sent.size();
    QZcgc_disconnect(con.cgc, false);
    EXPECT_EQ(s.f.sent.size(), sent);
    EXPECT_EQ(s.f.sent.back().type, GCA_MD_ASSOC);
}

// The facility failing while the client waits for the accept ends the
// attempt at once, and the user reads the facility's status, not "it
// answered with" a message that never came.
TEST(ClientConnect, FailedReceiveBeforeTheAccept) {
    struct Case {
        STATUS fail;
        STATUS reported;
        const char* status_text;
    } cases[] = {
        {E_GC0058_EXPEDITED, E_LC0001_GCA_FAILED, "E_GC0058"},   // an interrupt before the accept
        {E_GC0001_ASSOC_FAIL, E_LC0025_RECV_ASSOC_FAIL, "E_GC0001"},   // the partner closed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status_text);
        Env env;
        Scope s;
        // Three failures queued ahead of the accept the facility would give.
        for (int i = 0; i < 3; ++i) s.f.in.push_back({0, "", false, c.fail});
        Connect con;
        EXPECT_EQ(con.run("tpch"), 1);
        // Three failures are queued but one event is expected. A connect that went on reading
        // after the first failure would report more than one.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(static_cast<STATUS>(events[0].local), c.reported);
        // The values are joined so that the check does not depend on which of the event's values
        // carries the status text.
        std::string all;
        for (const std::string& v : events[0].values) all += v + "|";
        EXPECT_NE(all.find(c.status_text), std::string::npos) << all;
        EXPECT_EQ(s.f.disassoc, 1);
        // The attempt ended before the step that sends the session parameters.
        EXPECT_EQ(find_sent(s.f, GCA_MD_ASSOC), nullptr);
    }
}

// The retry variable holds a number from 1 up, with at most one "d" after it. "3" makes three
// requests and "2d" two. A bad number or suffix is reported before any request goes out, hence
// zero requests in those rows.
TEST(ClientConnect, RetriesAndTheirErrors) {
    struct Case {
        const char* value;
        i4 rc;
        size_t requests;
        STATUS reported;
    };
    for (Case c : {Case{"3", 1, 3, E_LC0001_GCA_FAILED}, Case{"2d", 1, 2, E_LC0001_GCA_FAILED},
                   Case{"3x", 1, 0, E_LC0036_RETRIES_SUFFIX}, Case{"3dd", 1, 0, E_LC0036_RETRIES_SUFFIX},
                   Case{"0", 1, 0, E_LC0035_RETRIES_NUMBER}, Case{"x", 1, 0, E_LC0035_RETRIES_NUMBER}}) {
        SCOPED_TRACE(c.value);
        Env env;
        env.set("QZ_CONNECT_RETRIES", c.value);
        Scope s;
        // Refusing the only partner makes every attempt fail, so the number of partners asked is
        // the number of attempts made.
        s.f.refuse = {"tpch"};
        Connect con;
        EXPECT_EQ(con.run("tpch"), c.rc);
        EXPECT_EQ(s.f.partners.size(), c.requests);
        // The user hears once about the connect as a whole, not once for each failed attempt.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(static_cast<STATUS>(events[0].local), c.reported);
    }
}

TEST(ClientConnect, HuntListTriesEveryElementAndMovesOn) {
    Env env;
    env.set("QZ_NODE_PATH", "a,b,c");
    {
        Scope s;
        s.f.refuse = {"nodea::db", "nodeb::db", "nodec::db"};
        Connect con;
        EXPECT_EQ(con.run("node::db"), 1);
        ASSERT_EQ(s.f.partners.size(), 3u);
        // Together with the size of three, equality of the sets shows that each element was tried
        // exactly once.
        EXPECT_EQ(std::set<std::string>(s.f.partners.begin(), s.f.partners.end()), s.f.refuse);
        // One rotation from a random start.
        const std::string order = "abc";
        // Character 4 is the one after "node", which tells the list element: "nodea::db" gives
        // 'a'. With a start at b, first is 1 and the order has to be b, c, a.
        size_t first = order.find(s.f.partners[0][4]);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s.f.partners[i][4], order[(first + i) % 3]);
    }
    // The start is random, so several rounds make it likely that some begin at the refused
    // element. Such a round asks nodeb and then nodec; the others connect at their first request.
    for (int round = 0; round < 6; ++round) {
        // A refused target: the next one connects.
        Scope s;
        s.f.refuse = {"nodeb::db"};
        s.f.on_message = [&](const Sent& m) {
            if (m.type == GCA_MD_ASSOC) s.f.in.push_back({GCA_ACCEPT, "", true});
        };
        Connect con;
        EXPECT_EQ(con.run("node::db"), 0);
        EXPECT_NE(s.f.partners.back(), "nodeb::db");
        // One refused element costs at most one extra request.
        EXPECT_LE(s.f.partners.size(), 2u);
        EXPECT_TRUE(events.empty());
    }
}

TEST(ClientConnect, PartnerNames) {
    struct Case {
        const char* var;
        const char* value;
        const char* dbms;
        const char* target;
        std::set<std::string> partners;
    };
    // A target without a node takes its list from QZ__PATH. List elements are appended to the node
    // name, so an empty element stands for the plain node. QZ_DBMS_SERVER replaces the partner of
    // a target without a server class, while "node::db/QUIL" is used as written.
    std::vector<Case> cases = {
        {"QZ__PATH", "x,y", nullptr, "db", {"x::db", "y::db"}},
        {"QZ_NODE_PATH", "a,,c", nullptr, "node::db", {"nodea::db", "node::db", "nodec::db"}},
        {nullptr, nullptr, "direct", "node::db", {"direct"}},
        {nullptr, nullptr, "direct", "node::db/QUIL", {"node::db/QUIL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Env env;
        if (c.var) env.set(c.var, c.value);
        if (c.dbms) env.set("QZ_DBMS_SERVER", c.dbms);
        Scope s;
        // Every expected partner refuses, which drives the connect through the whole list. The
        // names are compared as sets because the starting element is random.
        s.f.refuse = c.partners;
        Connect con;
        EXPECT_EQ(con.run(c.target), 1);
        EXPECT_EQ(std::set<std::string>(s.f.partners.begin(), s.f.partners.end()), c.partners);
    }
}

TEST(ClientConnect, ConnectLogNeverHoldsThePassword) {
    Env env;
    std::string log = testing::TempDir() + "cgc_connect_" + std::to_string(getpid()) + ".log";
    // The log is appended to, so a file left under the same name would mix its text into the
    // checks.
    std::remove(log.c_str());
    env.set("QZ_CONNECT_LOG", log.c_str());
    env.set("QZ__PATH", nullptr);
    // The variable's name holds the node in upper case, password included. That is why the log is
    // searched for the password in both cases.
    env.set("QZ_@HOST,TCP,7[JOE,SECRET]_PATH", "e1,e2");
    Scope s;
    i4 room = 0;
    ASSERT_EQ(QZcgc_init(handler, &room), 0);
    // The same number that Connect::run passes to QZcgc_connect.
    EXPECT_EQ(room, 24);
    s.f.refuse = {"@host,tcp,7[joe,secret]e1::db", "@host,tcp,7[joe,secret]e2::db"};
    {
        Connect con;
        EXPECT_EQ(con.run("@host,tcp,7[joe,secret]::db"), 1);
    }
    QZcgc_term();
    const std::string text = slurp(log);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_NE(text.find("@host,tcp,7[joe,****]"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed GCA_REQUEST"), std::string::npos) << text;
    // Both list elements were refused, yet this is one attempt: an attempt covers the whole hunt
    // list, and retries count passes over it.
    EXPECT_NE(text.find("Connection failed after 1 attempt(s), max tries 1."), std::string::npos) << text;
    std::remove(log.c_str());

    char out[64];
    QZcgc_mask_target("@h[user,pw]::db", out, sizeof out);
    EXPECT_STREQ(out, "@h[user,****]::db");
    QZcgc_mask_target("plain::db", out, sizeof out);
    EXPECT_STREQ(out, "plain::db");
    // An output size of 8 leaves seven characters and the NUL, so the text stops at "@h[user",
    // before the comma and the password.
    QZcgc_mask_target("@h[user,pw", out, 8);
    EXPECT_STREQ(out, "@h[user");
}

// The connect log goes by the rule for files written on a user's behalf:
// through a link another user planted (as root: nobody's) the file it
// leads to stays untouched and logging stays off; through the user's own
// link the log goes where it leads; a new log is created 0600.
TEST(ClientConnect, ConnectLogIsAPrivateFile) {
    const std::string base = testing::TempDir() + "cgc_connect_link_" + std::to_string(getpid());
    const std::string target = base + ".target", theirs = base + ".theirs", mine = base + ".mine",
                      own = base + ".log";
    // symlink fails when the name exists, so links from an earlier run have to go first. The
    // target needs no removal, as opening it for writing empties it.
    for (const std::string& name : {theirs, mine, own}) std::remove(name.c_str());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // a log is opened through a link.
    std::ofstream(target) << "keep me\n";
    ASSERT_EQ(symlink(target.c_str(), theirs.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), mine.c_str()), 0);
    const passwd* pw = getpwnam("nobody");
    // lchown changes the owner of the link itself and not of the file it leads to. Only root can
    // give it away, so elsewhere this is false and the refusal part is left out.
    const bool planted = geteuid() == 0 && pw != nullptr && lchown(theirs.c_str(), pw->pw_uid, pw->pw_gid) == 0;
    // Runs the log's life without a connect: open it, tell of a refusal if there was one, close
    // it. Each call has its own environment and facility.
    auto log_to = [](const std::string& name) {
        Env env;
        env.set("QZ_CONNECT_LOG", name.c_str());
        Scope s;
        i4 room = 0;
        EXPECT_EQ(QZcgc_init(handler, &room), 0);
        QZcgc_init_told();
        QZcgc_term();
    };
    if (planted) {
        // Refused, and the user is told which log and why.
        std::fflush(stdout);
        char tmpl[] = "/tmp/qz-shown-XXXXXX";
        const int out = mkstemp(tmpl);
        // Keeps the real standard output while descriptor 1 points at the temporary file. Standard
        // output is flushed before each switch, so that buffered text lands on the side it was
        // written for.
        const int saved = dup(1);
        ASSERT_TRUE(out >= 0 && saved >= 0 && dup2(out, 1) == 1);
        log_to(theirs);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(out);
        std::string shown;
        // Turns each run of blanks and newlines into one space and drops leading ones, so the
        // message is found wherever its lines were broken: "opened", a newline and "(another" read
        // as "opened (another".
        for (char ch : slurp(tmpl)) {
            const bool blank = ch == ' ' || ch == '\n';
            if (!blank || (!shown.empty() && shown.back() != ' ')) shown += blank ? ' ' : ch;
        }
        std::remove(tmpl);
        EXPECT_NE(shown.find("The connect log '" + theirs +
                             "' could not be opened (another user's link); connections are not logged."),
                  std::string::npos)
            << shown;
        EXPECT_EQ(slurp(target), "keep me\n");
    }
    log_to(mine);
    // rfind from position 0 tests for a prefix. The old text has to come first, which shows that
    // the log was appended through the user's own link.
    EXPECT_EQ(slurp(target).rfind("keep me\nProcess ", 0), 0u) << slurp(target);
    log_to(own);
    struct stat st;
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GT(st.st_size, 0) << "the log's own file is written";
    for (const std::string& name : {target, theirs, mine, own}) std::remove(name.c_str());
    // Skips only at the end, after every check that can run without root has run.
    if (!planted) GTEST_SKIP() << "another user's link needs root and nobody; the rest ran";
}

// A refused connect log is told by the connect that kept it or by another
// thread's, once: the tellers race for it, none tells it twice or half.
TEST(ClientConnect, ARefusedConnectLogIsToldOnceWhoeverTellsIt) {
    // The directory does not exist, so opening the log fails for any user, root included.
    const std::string log = testing::TempDir() + "cgc_no_such_dir_" + std::to_string(getpid()) + "/connect.log";
    Env env;
    env.set("QZ_CONNECT_LOG", log.c_str());
    std::fflush(stdout);
    char tmpl[] = "/tmp/qz-told-XXXXXX";
    const int out = mkstemp(tmpl);
    const int saved = dup(1);
    ASSERT_TRUE(out >= 0 && saved >= 0 && dup2(out, 1) == 1);
    for (int round = 0; round < 2; ++round) {
        Scope s;
        i4 room = 0;
        EXPECT_EQ(QZcgc_init(handler, &room), 0);
        std::vector<std::thread> tellers;
        // Eight threads and then this one ask for the same refusal to be told. Joining before the
        // last call means it finds the refusal already told.
        for (int t = 0; t < 8; ++t) tellers.emplace_back(QZcgc_init_told);
        for (std::thread& t : tellers) t.join();
        QZcgc_init_told();
        QZcgc_term();
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(out);
    const std::string shown = slurp(tmpl);
    std::remove(tmpl);
    size_t told = 0;
    // Counts how often the log's path was printed: each telling names it, so two rounds with one
    // refusal each give two.
    for (size_t at = shown.find(log); at != std::string::npos; at = shown.find(log, at + 1)) ++told;
    // Once for each connect's refusal.
    EXPECT_EQ(told, 2u) << shown;
}

// A fork child starts with no refused connect log that a thread of its
// parent was keeping or telling (a thread the child does not have, which
// the fork found between its steps): the child keeps its own refusal and
// tells it. One kept whole at the fork is the child's to tell; with none,
// the child tells its own.
TEST(ClientConnect, AForkChildTellsARefusedConnectLogWhateverItsParentWasDoingWithOne) {
    const std::string log = testing::TempDir() + "cgc_no_such_dir_" + std::to_string(getpid()) + "/connect.log";
    struct Row {
        int state;
        const char* parent;
    };
    // One row for each state the record may be in when the fork happens. The parent sets the state
    // by hand, so no real thread has to be caught between two steps.
    const Row rows[] = {{CGC_LOG_NONE, "nothing"},
                        {CGC_LOG_WRITING, "keeping a refusal"},
                        {CGC_LOG_KEPT, "a refusal kept"},
                        {CGC_LOG_TELLING, "telling a refusal"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("the parent's thread: ") + row.parent);
        Env env;
        env.set("QZ_CONNECT_LOG", log.c_str());
        std::snprintf(cgc_log_refused.name, sizeof cgc_log_refused.name, "%s", log.c_str());
        std::snprintf(cgc_log_refused.why, sizeof cgc_log_refused.why, "%s", "kept by the parent");
        cgc_log_refused.state = row.state;
        const auto children = forkchildren::fork_children(
            1,
            [](int) {
                Scope s;
                i4 room = 0;
                if (QZcgc_init(handler, &room) != 0) _exit(1);
                QZcgc_init_told();
                QZcgc_term();
                // _exit does not flush the standard streams, so without this the child's message
                // would be lost with its buffer.
                std::fflush(stdout);
                // An unusual exit code, so that neither a failed init (1) nor an ordinary end (0)
                // passes for a complete run.
                _exit(7);
            },
            20, 30);
        // Reset in the parent before the checks, as the state was set by hand and would otherwise
        // carry over to later tests in this process.
        cgc_log_refused.state = CGC_LOG_NONE;
        EXPECT_EQ(forkchildren::wrong_ends(children, [](int) { return 7; }), "");
        const std::string& shown = children.front().out;
        size_t told = 0;
        for (size_t at = shown.find(log); at != std::string::npos; at = shown.find(log, at + 1)) ++told;
        EXPECT_EQ(told, 1u) << shown;
    }
}

TEST(ClientConnect, TimeZoneMustBeSet) {
    Env env;
    env.set("QZ_TIMEZONE_NAME", nullptr);
    Scope s;
    Connect con;
    EXPECT_EQ(con.run("tpch"), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, CGC_HDL_LOCERR);
    EXPECT_EQ(static_cast<STATUS>(events[0].local), E_LC0037_NO_TIMEZONE);
    // The missing time zone is found before the session parameters are sent.
    EXPECT_EQ(find_sent(s.f, GCA_MD_ASSOC), nullptr);
}

// Once connected, the session waits for events as it would after any
// statement: what comes during its first wait is no part of connecting. An
// interrupt is acknowledged and ends that wait (E_LC0027), and the next
// wait waits its time; the server's release or a lost line ends the
// session (event 7); a second acceptance is refused (E_LC0024) and the
// wait goes on to its time.
TEST(ClientConnect, AWaitBeforeAnyStatementIsAWait) {
    // The two codes are written in hexadecimal with the same format as the event lines built
    // below, so the expected strings follow the constants.
    char lc27[16], lc24[16];
    std::snprintf(lc27, sizeof lc27, "%x", static_cast<unsigned>(E_LC0027_INTERRUPTED));
    std::snprintf(lc24, sizeof lc24, "%x", static_cast<unsigned>(E_LC0024_UNKNOWN_MSG));
    const std::string lost = "[ev7 - g0 l0 s0  c0 '']";
    // What comes is made in the loop: a table of pieces, strings inside
    // aggregates inside an array, is more than g++'s optimised build can
    // follow, and it warns that their strings may be uninitialised.
    struct Case {
        const char* what;
        i4 type;              // of what comes, a whole message
        std::string_view bytes;
        STATUS fail;          // not 0: the receive fails with it instead
        bool expedited;
        std::string events;   // the first wait's
        i8 ends;              // ms into the wait of 3 s
        bool kept;
        bool acknowledged;
    };
    // The length is given because a string_view made from the literal alone would end at its first
    // NUL and be empty.
    const std::string_view zero_i4("\0\0\0\0", 4);
    const Case cases[] = {
        {"an interrupt", GCA_NP_INTERRUPT, zero_i4, 0, true,
         "[ev5 i g31000 l" + std::string(lc27) + " s0  c1 'GCA_NP_INTERRUPT']", 300, true, true},
        {"the server's release", GCA_RELEASE, zero_i4, 0, false, lost, 300, false, false},
        {"the line lost", 0, "", E_GC0001_ASSOC_FAIL, false, "[ev4 i g37000 l980025 s0  c1 'E_GC0001", 300, false,
         false},
        {"a second acceptance", GCA_ACCEPT, "", 0, false,
         "[ev5 i g31000 l" + std::string(lc24) + " s0  c1 'GCA_ACCEPT']", 3000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        Scope s;
        s.f.channels = true;
        s.f.on_message = [&](const Sent& m) {
            if (m.type == GCA_MD_ASSOC) s.f.in.push_back({GCA_ACCEPT, "", true});
        };
        Connect con;
        ASSERT_EQ(con.run("tpch"), 0);
        EXPECT_FALSE(con.cgc->cgc_msg_flags & CGC_M_CONNECTING);
        Piece p{c.type, std::string(c.bytes), true, c.fail, c.expedited};
        // Each piece arrives 300 ms into the wait, by the facility's own clock. Cases that end the
        // wait expect 300; the refused acceptance comes at the same moment, but its wait runs on
        // to 3000.
        p.delay = 300;
        s.f.in.push_back(p);
        events.clear();
        const i8 began = s.f.now;
        // 1 where the wait ended early; the refused acceptance is reported
        // and the wait runs out its time.
        EXPECT_EQ(QZcgc_event_read(con.cgc, 3), c.ends < 3000 ? 1 : 0);
        EXPECT_EQ(s.f.now - began, c.ends);
        std::string got;
        for (const Event& e : events) {
            char b[96];
            std::snprintf(b, sizeof b, "[ev%d %s g%d l%x s%d %s c%d '", e.event, e.has_info ? "i" : "-", e.generic,
                          static_cast<unsigned>(e.local), e.severity, e.sqlstate.c_str(), e.count);
            got += b + e.text + "']";
        }
        // Only a prefix is compared, since the entry for the lost line stops within the status
        // text. The whole string is printed on a failure.
        EXPECT_EQ(got.substr(0, c.events.size()), c.events) << got;
        // Event 7 has to appear exactly when the session did not survive.
        EXPECT_EQ(got.find("[ev7") != std::string::npos, !c.kept) << got;
        EXPECT_EQ(!(con.cgc->cgc_assoc_flags & CGC_A_FAILED), c.kept);
        EXPECT_EQ(find_sent(s.f, GCA_IACK) != nullptr, c.acknowledged);
        // Only a session that was kept can wait again. The full 3000 ms and the empty event list
        // show that the first wait left nothing behind.
        if (c.kept) {
            // The next wait waits its whole time.
            const i8 again = s.f.now;
            events.clear();
            EXPECT_EQ(QZcgc_event_read(con.cgc, 3), 0);
            EXPECT_EQ(s.f.now - again, 3000);
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST(ClientConnect, DisconnectReleasesOnce) {
    Env env;
    Scope s;
    s.f.on_message = [&](const Sent& m) {
        if (m.type == GCA_MD_ASSOC) s.f.in.push_back({GCA_ACCEPT, "", true});
    };
    Connect con;
    ASSERT_EQ(con.run("tpch"), 0);
    QZcgc_disconnect(con.cgc, false);
    QZcgc_disconnect(con.cgc, false);
    // The session parameters and one release: the second disconnect adds neither a message nor
    // another disassociation.
    ASSERT_EQ(s.f.sent.size(), 2u);
    EXPECT_EQ(s.f.sent[1].type, GCA_RELEASE);
    EXPECT_EQ(s.f.sent[1].bytes, Body().i4v(0).b);
    EXPECT_EQ(s.f.disassoc, 1);
    // A closed block builds nothing.
    QZcgc_init_msg(con.cgc, GCA_QUERY, DB_SQL, 0);
    // Both calls return at once on the closed flag, so the count of sent messages stays at two.
    QZcgc_end_msg(con.cgc);
    EXPECT_EQ(s.f.sent.size(), 2u);
}

// A child given "-X" and the save name picks up the parent's association:
// no session parameters, no release at its end.
TEST(ClientConnect, SavedAssociationInAChild) {
    Env env;
    Scope s;
    s.f.on_message = [&](const Sent& m) {
        if (m.type == GCA_MD_ASSOC) s.f.in.push_back({GCA_ACCEPT, "", true});
    };
    Connect parent;
    ASSERT_EQ(parent.run("tpch"), 0);
    // Gives the save text a client part to carry, which the child then has to bring back
    // unchanged, commas included.
    parent.cgc->cgc_client_info = QZSTalloc("user='u',pid=7");
    char name[64] = {};
    ASSERT_EQ(QZcgc_save(parent.cgc, "tpch", name), 0);
    EXPECT_STREQ(name, "save-1");
    EXPECT_EQ(s.f.saved, "association=1,database=tpch,version=68,bufsize=1048,flags=0,client=(user='u',pid=7),"
                         + std::string(1, '\0'));

    const size_t sent = s.f.sent.size();
    const i4 requests = static_cast<i4>(s.f.partners.size());
    Connect child;
    // The child names no target; the database comes from the save text and is written back into
    // the empty target. The number of partners asked stays the same because the association is
    // picked up and not requested.
    ASSERT_EQ(child.run("", {"-Xsave-1"}), 0);
    EXPECT_EQ(child.cgc->cgc_assoc_id, 1);
    EXPECT_EQ(child.cgc->cgc_protocol, 68);
    EXPECT_EQ(child.cgc->cgc_buffer_size, 1048);
    EXPECT_STREQ(child.target, "tpch");
    EXPECT_STREQ(child.cgc->cgc_client_info, "user='u',pid=7");
    EXPECT_TRUE(child.cgc->cgc_assoc_flags & CGC_A_INHERITED);
    EXPECT_EQ(static_cast<i4>(s.f.partners.size()), requests);
    QZcgc_disconnect(child.cgc, false);
    // The child's disconnect sends nothing, so the parent's session is not released by it.
    EXPECT_EQ(s.f.sent.size(), sent);

    // A malformed save text is refused.
    s.f.saved = std::string("association=1,database", 23);
    // The text breaks off after the key "database", with no "=" or value. Its 23 bytes are 22
    // characters and the closing NUL, which a well-formed save text has too.
    Connect bad;
    EXPECT_EQ(bad.run("", {"-Xsave-1"}), 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(static_cast<STATUS>(events.back().local), E_LC0012_BAD_SAVE_TEXT);
}

}  // namespace
