// Statements after a hostile server's answer, over the real communication
// facility: small servers (embed/app/hostile_statements.py) put one fault
// into the answer to one statement of a cursor's life (open, fetch, close,
// commit, commit) or into a COPY statement's, and answer every other
// soundly: the close with 555 rows, the commits with 777 and 778, any other
// query with 888. Whatever the fault, the statement it hits ends, and every
// statement after it reads its own answer, or is told the session is gone.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/qzcopydrv.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/port_server.h"
#include "tools/testsupport/slurp.h"

namespace {

// The scenario's servers, from their start until the test is done.
struct Servers : testsupport::PortServer {
    explicit Servers(const std::string& scenario)
        : PortServer("qz-hostile", [&scenario](const std::string&, const std::string& portfile) {
              return std::vector<std::string>{"/usr/bin/python3",
                                              QZ_SOURCE_DIR "/embed/app/hostile_statements.py",
                                              scenario, portfile};
          }) {}
};

i4 quiet(i4*) { return 0; }

// One statement's outcome: sqlcode, the first error's local number and the
// rows it reports.
struct Outcome {
    i4 sqlcode;
    i4 local;
    i4 rows;
};

Outcome outcome_of(const SQLCA& ca) { return {ca.sqlcode, ca.sqlerrd[0], ca.sqlerrd[2]}; }

// Connects the calling thread to the servers QZ_GCN_PORT names, as
// connection `name` when one is given.
void connect_hostile(SQLCA* ca, const char* name = nullptr) {
    QZsqInit(ca);
    if (name != nullptr) QZLQcnConName(name);
    QZsqConnect(0, "hostile", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
}

// Opens cursor c1 on the one-column query the servers know.
void open_c1() {
    QZcsOpen("c1", 0, 0);
    QZwritio(0, nullptr, 1, 32, 0, "select k from t");
    QZcsQuery("c1", 0, 0);
}

Outcome exec_text(SQLCA* ca, const std::string& text) {
    QZsqInit(ca);
    QZwritio(0, nullptr, 1, 32, 0, text.c_str());
    QZsyncup(nullptr, 0);
    return outcome_of(*ca);
}

// Connected to the scenario's servers while it lives; errors are looked
// at, not printed.
struct Session {
    SQLCA ca{};
    explicit Session(const Servers& servers) {
        setenv("QZ_GCN_PORT", servers.port.c_str(), 1);
        QZglbcb->error_handler = quiet;
        connect_hostile(&ca);
    }
    ~Session() {
        QZsqInit(&ca);
        QZsqDisconnect();
        QZglbcb->error_handler = nullptr;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Outcome outcome() const { return outcome_of(ca); }
    void open_cursor() { open_c1(); }
    Outcome exec(const std::string& text) { return exec_text(&ca, text); }
};

Outcome commit(Session* session) {
    QZsqInit(&session->ca);
    QZxact(3);
    return session->outcome();
}

// A case's name in the test's: its scenario's, with underscores.
template <class C> std::string scenario_name(const ::testing::TestParamInfo<C>& info) {
    std::string n = info.param.scenario;
    for (char& ch : n)
        if (ch == '-') ch = '_';
    return n;
}

// Starts the scenario's servers and connects to them; the session goes
// before the servers, as declared in that order.
void start(const char* scenario, std::unique_ptr<Servers>* servers, std::unique_ptr<Session>* session) {
    *servers = std::make_unique<Servers>(scenario);
    ASSERT_FALSE((*servers)->port.empty()) << "the servers did not start";
    *session = std::make_unique<Session>(**servers);
    const SQLCA& ca = (*session)->ca;
    ASSERT_EQ(ca.sqlcode, 0) << std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
}

// The statement a fault hits fails with `error`; those after it report
// their own rows, or (the session gone) that there is no connection.
void expect_after_fault(const Outcome& hit, STATUS error, const std::vector<Outcome>& after,
                        const std::vector<i4>& own_rows, bool session_kept) {
    EXPECT_LT(hit.sqlcode, 0);
    EXPECT_EQ(static_cast<STATUS>(hit.local), error) << std::hex << hit.local;
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE("statement " + std::to_string(i + 1) + " after the fault");
        if (session_kept) {
            EXPECT_EQ(after[i].sqlcode, 0) << std::hex << after[i].local;
            EXPECT_EQ(after[i].rows, own_rows[i]);
        } else {
            EXPECT_LT(after[i].sqlcode, 0);
            EXPECT_EQ(static_cast<STATUS>(after[i].local), E_LQ002E_NOT_CONNECTED) << std::hex << after[i].local;
            EXPECT_EQ(after[i].rows, 0) << "another statement's rows";
        }
    }
}

enum Statement { OPEN, FETCH, CLOSE, COMMIT, COMMIT_AGAIN, STATEMENTS };
const char* const kNames[STATEMENTS] = {"open", "fetch", "close", "commit", "commit again"};

struct Case {
    const char* scenario;
    Statement hit;      // the statement whose answer is hostile
    STATUS error;       // its first error
    bool session_kept;  // the statements after it read their own answers
};

const Case kCases[] = {
    {"fetch-cut-in-the-row-header", FETCH, E_LC0027_INTERRUPTED, true},
    {"fetch-cut-in-the-row", FETCH, E_LC0027_INTERRUPTED, true},
    {"close-after-an-expedited-response", CLOSE, E_LC0027_INTERRUPTED, true},
    {"commit-after-an-expedited-acknowledgement", COMMIT, E_LC0027_INTERRUPTED, true},
    {"fetch-after-an-empty-expedited-frame", FETCH, E_LQ002D_ASSOC_LOST, false},
    {"fetch-after-half-a-header", FETCH, E_LQ002D_ASSOC_LOST, false},
    {"fetch-after-a-header-without-its-data", FETCH, E_LQ002D_ASSOC_LOST, false},
};

class HostileServer : public ::testing::TestWithParam<Case> {};

TEST_P(HostileServer, StatementsAfterTheFaultReadTheirOwnAnswers) {
    const Case& c = GetParam();
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    std::unique_ptr<Servers> servers;
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(start(c.scenario, &servers, &session));
    alarm(60);   // a statement that waits for ever ends the test
    Outcome seen[STATEMENTS];
    for (int s = OPEN; s < STATEMENTS; ++s) {
        QZsqInit(&session->ca);
        i4 k = -1;
        switch (s) {
        case OPEN: session->open_cursor(); break;
        case FETCH:
            if (QZcsRetScroll("c1", 0, 0, -1, -1) != 0) {
                QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &k);
                QZcsERetrieve();
            }
            break;
        case CLOSE: QZcsClose("c1", 0, 0); break;
        default: QZxact(3); break;
        }
        seen[s] = session->outcome();
    }
    alarm(0);
    const i4 own_rows[STATEMENTS] = {0, 1, 555, 777, 778};
    for (int s = OPEN; s < c.hit; ++s) {
        SCOPED_TRACE(kNames[s]);
        if (s != OPEN) {
            EXPECT_EQ(seen[s].sqlcode, 0) << std::hex << seen[s].local;
        }
        EXPECT_EQ(seen[s].rows, own_rows[s]);
    }
    SCOPED_TRACE(std::string("the fault in the answer to ") + kNames[c.hit]);
    expect_after_fault(seen[c.hit], c.error, std::vector<Outcome>(seen + c.hit + 1, seen + STATEMENTS),
                       std::vector<i4>(own_rows + c.hit + 1, own_rows + STATEMENTS), c.session_kept);
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileServer, ::testing::ValuesIn(kCases), scenario_name<Case>);

// The answer to an update (or a cursor's open) changed: messages put in
// front of it or behind it, stray bytes, expedited forms. The statement and
// four commits after it are told apart by their row counts (888, then 777
// to 780).
struct ReplyCase {
    const char* scenario;
    STATUS error;       // the statement's first error (0: none anywhere)
    bool session_kept;
    bool open = false;  // the statement is a cursor's open
    // What is wrong arrives a moment after the answer, and the program
    // pauses before its commits: the statement succeeded, the first commit
    // meets the fault.
    bool later = false;
    // The answer came whole before the fault behind it: whatever the
    // statement's error, the rows it reports are its own.
    bool own_rows = false;
};

const ReplyCase kReplyCases[] = {
    // A message that cannot stand in the answer: the update fails, and the
    // answer is read on to its end.
    {"update-with-an-unknown-message", E_LC0024_UNKNOWN_MSG, true},
    {"update-with-an-unknown-message-in-two-pieces", E_LC0024_UNKNOWN_MSG, true},
    {"update-with-an-accept", E_LC0024_UNKNOWN_MSG, true},
    {"update-with-a-begin-transaction-answer", E_LC0024_UNKNOWN_MSG, true},
    {"update-with-an-acknowledgement", E_LC0024_UNKNOWN_MSG, true},
    {"update-with-a-session-parameters-message", E_LC0024_UNKNOWN_MSG, true},
    // Behind the answer's end: no statement's answer.
    {"update-answered-twice", E_LC0038_PAST_THE_REPLY, false, false, false, true},
    {"update-with-an-error-after-its-response", E_LC0038_PAST_THE_REPLY, false, false, false, true},
    // A copy's map comes on its own, as when no reply is open: it answers
    // no statement and is refused (its exchange's response is not the
    // update's); the commits read their own answers.
    {"update-with-a-copy-map-behind-its-response", E_CO0074_NO_STATEMENT, true, false, false, true},
    // Trace text behind the answer, longer than a receive buffer and cut
    // short by the answer again: what cuts it stands behind the end too.
    {"update-with-a-long-trace-piece-then-its-answer-again-behind-its-response", E_LC0038_PAST_THE_REPLY, false,
     false, false, true},
    // A header out of step.
    {"update-with-two-stray-bytes", E_LQ002D_ASSOC_LOST, false},
    // Expedited, and no interrupt: not acknowledged, the answer read on.
    {"update-after-an-attention", E_LC0027_INTERRUPTED, true},
    {"update-after-an-expedited-begin-transaction-answer", E_LC0027_INTERRUPTED, true},
    {"update-after-an-expedited-unknown-message", E_LC0027_INTERRUPTED, true},
    // The open's query id as an acceptance: the open fails, its descriptor
    // and response are read, none is left to the commits.
    {"open-with-its-query-id-an-accept", E_LC0024_UNKNOWN_MSG, true, true},
    // Data an update does not ask for: the update fails, its answer is
    // read on to its end.
    {"update-with-rows", E_LC0039_DATA_NOT_ASKED, true},
    {"update-with-copy-data", E_LC0039_DATA_NOT_ASKED, true},
    {"update-with-a-query-id", E_LC0039_DATA_NOT_ASKED, true},
    // A misplaced message that ends the server's group leaves the answer's
    // own end unknown: whether the response comes at once behind it, a
    // moment later or never, the session is given up, and no statement
    // after reads that response as its own.
    {"update-answered-with-an-unknown-message-that-ends-the-group", E_LC0024_UNKNOWN_MSG, false},
    {"update-with-an-unknown-message-that-ends-the-group-then-its-answer", E_LC0024_UNKNOWN_MSG, false},
    {"update-with-an-unknown-message-that-ends-the-group-its-answer-50ms-later", E_LC0024_UNKNOWN_MSG, false},
    // The answer again behind its end, cut by an interrupt (acknowledged,
    // and the rest read) or for good (its rest waited for a little).
    {"update-answered-twice-the-second-cut-by-an-interrupt", E_LC0038_PAST_THE_REPLY, false},
    {"update-answered-twice-the-second-cut-for-good", E_LC003A_MESSAGE_CUT, false},
    // An interrupt in a frame of its own behind the whole answer, at once
    // or a moment later: acknowledged, it interrupts nothing.
    {"update-then-an-interrupt", 0, true},
    // Two interrupts in one expedited frame: each is acknowledged before
    // the next statement goes out.
    {"update-then-two-interrupts-in-one-expedited-frame", 0, true},
    {"update-then-an-interrupt-a-moment-later", 0, true, false, true},
    // Trace text a moment after the answer is shown, and answers nothing.
    {"update-then-a-trace-a-moment-later", 0, true, false, true},
    // The answer again, a moment after its end: the next statement is not
    // answered by it.
    {"update-answered-twice-the-second-late", E_LC0038_PAST_THE_REPLY, false, false, true},
};

class HostileReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HostileReply, StatementsAfterTheFaultReadTheirOwnAnswers) {
    const ReplyCase& c = GetParam();
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    std::unique_ptr<Servers> servers;
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(start(c.scenario, &servers, &session));
    alarm(60);   // a statement that waits for ever ends the test
    Outcome hit{};
    if (c.open) {
        QZsqInit(&session->ca);
        session->open_cursor();
        hit = session->outcome();
    } else {
        hit = session->exec("update t set k = 1");
    }
    // What is late comes a third of a second after the answer: the server
    // marks it in its directory once the client's side has it.
    if (c.later) {
        const std::string mark = servers->dir + "/late";
        for (int i = 0; i < 3000 && access(mark.c_str(), F_OK) != 0; ++i) usleep(10000);
        EXPECT_EQ(access(mark.c_str(), F_OK), 0) << "what comes late never came";
    }
    std::vector<Outcome> commits;
    for (int i = 0; i < 4; ++i) {
        QZsqInit(&session->ca);
        QZxact(3);
        commits.push_back(session->outcome());
    }
    alarm(0);
    if (c.error == 0 || c.later) {
        EXPECT_EQ(hit.sqlcode, 0) << std::hex << hit.local;
        EXPECT_EQ(hit.rows, c.open ? 0 : 888);
    }
    if (c.own_rows) {
        EXPECT_EQ(hit.rows, 888) << "another answer's rows";
    }
    if (c.error == 0) {
        for (size_t i = 0; i < commits.size(); ++i) {
            SCOPED_TRACE("commit " + std::to_string(i + 1));
            EXPECT_EQ(commits[i].sqlcode, 0) << std::hex << commits[i].local;
            EXPECT_EQ(commits[i].rows, static_cast<i4>(777 + i));
        }
    } else if (c.later) {
        // Refused as it began: no answer's rows are its own.
        if (!c.session_kept) {
            EXPECT_EQ(commits[0].rows, 0);
        }
        expect_after_fault(commits[0], c.error, std::vector<Outcome>(commits.begin() + 1, commits.end()),
                           {778, 779, 780}, c.session_kept);
    } else {
        expect_after_fault(hit, c.error, commits, {777, 778, 779, 780}, c.session_kept);
    }
    if (!c.session_kept) {
        // No commit of the session given up reached the server: a new
        // session's commit is the first it answers.
        session.reset();
        session = std::make_unique<Session>(*servers);
        ASSERT_EQ(session->ca.sqlcode, 0);
        alarm(60);
        const Outcome first = commit(session.get());
        alarm(0);
        EXPECT_EQ(first.rows, 777);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileReply, ::testing::ValuesIn(kReplyCases), scenario_name<ReplyCase>);
// What the error handler does at the fault.
enum class Act { STATEMENT_SAME_SESSION, DISCONNECT_CURRENT, THROW, JUMP };
struct Acting {
    Act act;
    int calls = 0;
    i4 nested_local = 0;   // the handler's own statement's first error
};
Acting* g_acting = nullptr;
struct HandlerLeft {};
// Where the handler's jump lands.
jmp_buf g_fetch_jump;

i4 acting_handler(i4*) {
    Acting& a = *g_acting;
    if (a.calls++ > 0) return 0;
    SQLCA own{};
    QZsqInit(&own);
    switch (a.act) {
    case Act::STATEMENT_SAME_SESSION:
        QZwritio(0, nullptr, 1, 32, 0, "update t set k = 2");
        QZsyncup(nullptr, 0);
        a.nested_local = own.sqlerrd[0];
        break;
    case Act::DISCONNECT_CURRENT: QZsqDisconnect(); break;
    case Act::THROW: throw HandlerLeft();
    case Act::JUMP: longjmp(g_fetch_jump, 1);
    }
    return 0;
}

// The fetch the fault hits, without an SQLCA: the frame the handler's jump
// lands in, holding nothing with a destructor. true: the handler left it.
[[gnu::noinline]] bool fetch_left() {
    if (setjmp(g_fetch_jump) != 0) return true;
    try {
        QZsqInit(nullptr);
        i4 k = -1;
        if (QZcsRetScroll("c1", 0, 0, -1, -1) != 0) {
            QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &k);
            QZcsERetrieve();
        }
    } catch (const HandlerLeft&) {
        return true;
    }
    return false;
}

// The fault reaches the program's error handler (the statement it hits has
// no SQLCA), which runs a statement on the session whose reply is being
// read (refused), disconnects it, throws or jumps: the statement ends, and
// the statements after it read their own answers (the fetch left, its
// reply is read to its end), or are told there is no session
// (disconnected, or lost at the fault).
TEST(HostileRoutine, TheErrorHandlerAtAFaultLeavesTheStatementsAfterItTheirOwnAnswers) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    for (const Case& c : kCases) {
        if (c.hit != FETCH) continue;
        for (Act act : {Act::STATEMENT_SAME_SESSION, Act::DISCONNECT_CURRENT, Act::THROW, Act::JUMP}) {
            SCOPED_TRACE(std::string(c.scenario) + ", action " + std::to_string(static_cast<int>(act)));
            std::unique_ptr<Servers> servers;
            std::unique_ptr<Session> session;
            ASSERT_NO_FATAL_FAILURE(start(c.scenario, &servers, &session));
            alarm(60);
            QZsqInit(&session->ca);
            QZcsOpen("c1", 0, 0);
            QZwritio(0, nullptr, 1, 32, 0, "select k from t");
            QZcsQuery("c1", 0, 0);
            ASSERT_GE(session->ca.sqlcode, 0);
            Acting a{act};
            g_acting = &a;
            QZglbcb->error_handler = acting_handler;
            const bool left = fetch_left();
            QZglbcb->error_handler = quiet;
            g_acting = nullptr;
            EXPECT_GT(a.calls, 0);
            EXPECT_EQ(left, act == Act::THROW || act == Act::JUMP);
            if (act == Act::STATEMENT_SAME_SESSION) {
                EXPECT_EQ(static_cast<STATUS>(a.nested_local), E_LQ00F0_SESSION_BUSY) << std::hex << a.nested_local;
            }
            LQ_THREAD_BLOCK* thr = QZLQthThread();
            EXPECT_EQ(thr->thr_routines, 0);
            for (LQ_SESSION_BLOCK* s = QZglbcb->sessions; s != nullptr; s = s->ses_next) {
                EXPECT_EQ(s->ses_pins, 0);
                EXPECT_EQ(s->ses_errflags & EF_HANDLER_RUNNING, 0);
            }
            QZsqInit(&session->ca);
            QZcsClose("c1", 0, 0);
            const Outcome close = session->outcome();
            QZsqInit(&session->ca);
            QZxact(3);
            const Outcome commit = session->outcome();
            alarm(0);
            // Ended by the handler; kept after the others unless the
            // fault lost it.
            const bool kept = c.session_kept && act != Act::DISCONNECT_CURRENT;
            for (const Outcome& o : {close, commit}) {
                if (kept) {
                    EXPECT_EQ(o.sqlcode, 0) << std::hex << o.local;
                } else {
                    EXPECT_LT(o.sqlcode, 0);
                }
            }
            if (kept) {
                EXPECT_EQ(close.rows, 555);
                EXPECT_EQ(commit.rows, 777);
            }
        }
    }
}

// A routine of the program (the communication trace's) throws as the rows
// of a copy into a file arrive, from a server that never acknowledges an
// interrupt: the copy is broken off, and once the wait for the
// acknowledgement is over the association is closed. The exception goes
// on to the program, and the next statement is told there is no
// connection.
struct TraceLeft {};
// A trace text is NUL-ended when its length is not given.
void throw_at_rows(void*, char* text, i4 length) {
    const std::string line = length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string(text);
    if (line.find("GCA_CDATA") != std::string::npos) throw TraceLeft();
}

TEST(HostileRoutine, AStatementLeftWhereTheServerNeverAcknowledgesAnInterruptLosesItsSession) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    std::unique_ptr<Servers> servers;
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(start("copy-into-never-acknowledging-an-interrupt", &servers, &session));
    const std::string out = servers->dir + "/out";
    alarm(120);   // a statement that waits for ever ends the test
    ASSERT_EQ(QZLQgthGcaTraceHdlr(throw_at_rows, nullptr, true), 0);
    const auto began = std::chrono::steady_clock::now();
    bool thrown = false;
    try {
        session->exec("copy t () into '" + out + "'");
    } catch (const TraceLeft&) {
        thrown = true;
    }
    const auto waited = std::chrono::steady_clock::now() - began;
    QZLQgthGcaTraceHdlr(throw_at_rows, nullptr, false);
    EXPECT_TRUE(thrown);
    // Closed only after the whole wait.
    EXPECT_GE(waited, std::chrono::seconds(LQ_LEFT_ACK_SECONDS));
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    EXPECT_EQ(thr->thr_routines, 0);
    EXPECT_EQ(thr->thr_copy, nullptr);
    const Outcome next = session->exec("update t set k = 1");
    alarm(0);
    EXPECT_LT(next.sqlcode, 0);
    EXPECT_EQ(static_cast<STATUS>(next.local), E_LQ002E_NOT_CONNECTED) << std::hex << next.local;
}

struct CopyCase {
    const char* scenario;
    bool into;          // a copy into a file, else from one
    STATUS error;       // the copy statement's first error
    bool session_kept;
};

const CopyCase kCopyCases[] = {
    // Into a file: every row reaches it.
    {"copy-into-with-an-expedited-response", true, E_LC0027_INTERRUPTED, true},
    {"copy-into-with-an-empty-expedited-frame", true, E_LQ002D_ASSOC_LOST, false},
    // From a file: the interrupt poll meets it, and the client breaks the
    // copy off (should the frame come after the poll, reading the reply
    // meets it: E_LC0027).
    {"copy-from-with-a-response-at-the-poll", false, E_LC0020_WRONG_REPLY, true},
    {"copy-from-with-an-acknowledgement-at-the-poll", false, E_LC0020_WRONG_REPLY, true},
    // On the normal channel between the rows: ends nothing, the rows go on.
    {"copy-into-with-an-accept-between-its-rows", true, E_LC0024_UNKNOWN_MSG, true},
    {"copy-into-with-an-unknown-message-between-its-rows", true, E_LC0024_UNKNOWN_MSG, true},
    // Behind the end of the copy's reply: no statement's answer.
    {"copy-into-with-its-response-twice", true, E_LC0038_PAST_THE_REPLY, false},
    // The answer of another kind of request right behind the map: it ends
    // nothing, the rows go on, nothing is left to the statements after.
    {"copy-into-with-an-end-transaction-answer-behind-its-map", true, E_LC0024_UNKNOWN_MSG, true},
    {"copy-into-with-a-done-behind-its-map", true, E_LC0024_UNKNOWN_MSG, true},
    // One that ends the server's group: the session is given up.
    {"copy-from-with-an-end-transaction-answer-that-ends-the-group-behind-its-map", false, E_LC0024_UNKNOWN_MSG,
     false},
};

class HostileCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(HostileCopy, StatementsAfterTheFaultReadTheirOwnAnswers) {
    const CopyCase& c = GetParam();
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    std::unique_ptr<Servers> servers;
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(start(c.scenario, &servers, &session));
    const std::string out = servers->dir + "/out", in = servers->dir + "/in";
    std::string ints;
    for (i4 k = 0; k < 3; ++k) ints.append(reinterpret_cast<const char*>(&k), 4);
    {
        FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(ints.data(), 1, ints.size(), f);
        std::fclose(f);
    }
    alarm(60);   // a statement that waits for ever ends the test
    const Outcome copy = session->exec(c.into ? "copy t () into '" + out + "'" : "copy t () from '" + in + "'");
    const Outcome update = session->exec("update t set k = 1");
    const Outcome commit = session->exec("commit");
    alarm(0);
    if (c.into && c.session_kept) {
        std::string want;
        for (i4 k = 0; k < 10; ++k) want.append(reinterpret_cast<const char*>(&k), 4);
        EXPECT_EQ(slurp(out), want);
    }
    Outcome hit = copy;
    if (!c.into && static_cast<STATUS>(hit.local) == E_LC0027_INTERRUPTED) hit.local = static_cast<i4>(c.error);
    expect_after_fault(hit, c.error, {update, commit}, {888, 888}, c.session_kept);
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileCopy, ::testing::ValuesIn(kCopyCases), scenario_name<CopyCase>);

// Event waits after a hostile or slow answer to a commit: each "get
// dbevent" (a poll, or a wait of some seconds) ends with the event, with
// nothing, or with an error of its own, within its time and a little, and
// the commit after them reads its own answer (778 rows).
struct WaitStep {
    i4 seconds;          // 0 polls
    const char* event;   // the event handed over, or null for none
    STATUS error;        // the wait's error, or 0
    double most;         // the longest the wait may take, in seconds
    double pause = 0;    // the program's own work before the wait, in seconds
};

struct EventCase {
    const char* scenario;
    std::vector<WaitStep> steps;
    bool signals;        // a periodic signal of the program's while it waits
    // The waits are the session's first statements (the scenario's fault
    // follows the acceptance); else they follow a commit (777 rows).
    bool first = false;
    STATUS after = 0;    // the commit after the waits: its error, or 0
};

// Seconds a wait may take beyond its own when a message was begun and
// never ended: the time its rest is waited for, and a margin.
constexpr double kCut = CGC_CUT_GRACE_MS / 1000.0 + 1.5;

const EventCase kEventCases[] = {
    // A sound server on a slow link, the event begun behind the commit's
    // answer: the commit waits for its rest (bytes behind a reply are
    // taken as the server's own), loses none of it, and the poll hands it
    // over. An interrupt between its parts there is acknowledged and fails
    // nothing: the commit's reply was whole.
    {"event-cut-in-its-header-over-a-slow-link", {{0, "ev1", 0, 3}, {1, nullptr, 0, 2.5}}, false},
    {"event-cut-in-its-data-over-a-slow-link", {{0, "ev1", 0, 3}, {1, nullptr, 0, 2.5}}, false},
    {"event-cut-by-an-interrupt", {{0, "ev1", 0, 3}, {1, nullptr, 0, 2.5}}, false},
    // Begun during a wait, an interrupt between its parts ends that wait
    // (acknowledged); the event comes whole to the next wait.
    {"event-cut-by-an-interrupt-during-a-wait", {{3, nullptr, E_LC0027_INTERRUPTED, 3}, {3, "ev1", 0, 3}}, false},
    {"interrupt-during-an-idle-wait", {{3, nullptr, E_LC0027_INTERRUPTED, 2}, {3, "ev1", 0, 3}}, false},
    // A wait of more milliseconds than 32 bits hold waits (it used to end
    // at once, with nothing).
    {"event-after-a-while", {{3000000, "ev1", 0, 3}}, false},
    // Prompts answered during the wait keep it waiting for its event.
    {"prompts-during-a-wait", {{5, "ev1", 0, 4}}, false},
    // Trace messages do not start the wait's time again.
    {"traces-during-a-wait", {{1, nullptr, 0, 1.8}}, false},
    {"sound", {{1, nullptr, 0, 2.5}, {0, nullptr, 0, 1}}, true},
    // What answers nothing (a response, an unknown message) fails
    // the wait with an error the program sees; the wait goes on to its
    // time, and the response is no statement's.
    {"response-during-a-wait", {{1, nullptr, E_LC0024_UNKNOWN_MSG, 1.5}}, false},
    {"unknown-message-during-a-wait", {{1, nullptr, E_LC0024_UNKNOWN_MSG, 1.5}}, false},
    // A piece without its end of data, and then nothing: the waits end in
    // their time, having taken nothing of it (the facility gives back what
    // it took); a statement does not go out over it, and the session is
    // given up, as the rest would reach whoever reads next.
    {"trace-without-its-end-during-a-wait", {{3, nullptr, 0, 4}, {0, nullptr, 0, 1}}, false, false,
     E_LC003A_MESSAGE_CUT},
    {"trace-without-its-end-before-a-poll", {{0, nullptr, 0, 1, 1}}, false, false, E_LC003A_MESSAGE_CUT},
    {"prompt-without-its-end-during-a-wait", {{3, nullptr, 0, 4}}, false, false, E_LC003A_MESSAGE_CUT},
    // Longer than a receive buffer: the wait has begun to take it, and
    // ends in its time and a little, the session given up.
    {"long-trace-without-its-end-during-a-wait",
     {{3, nullptr, E_LC003A_MESSAGE_CUT, 3 + kCut}, {0, nullptr, E_LQ002E_NOT_CONNECTED, 1}}, false, false,
     E_LQ002E_NOT_CONNECTED},
    {"long-trace-without-its-end-before-a-poll", {{0, nullptr, E_LC003A_MESSAGE_CUT, kCut, 1}}, false, false,
     E_LQ002E_NOT_CONNECTED},
    // Ten bytes of a header behind an event: the waits after it end in
    // their time with nothing; a statement does not go out over them.
    {"event-and-ten-bytes-then-nothing", {{3, "ev1", 0, 2}, {3, nullptr, 0, 4}, {0, nullptr, 0, 1}}, false, false,
     E_LC003A_MESSAGE_CUT},
    // The session's first statements are waits: what comes is what it is
    // (an interrupt, acknowledged; the server's release; a closed line; a
    // second acceptance, refused; an event), not a part of connecting.
    {"interrupt-during-a-first-wait", {{3, nullptr, E_LC0027_INTERRUPTED, 2}, {3, "ev1", 0, 3}}, false, true},
    {"interrupt-before-a-first-poll", {{0, nullptr, E_LC0027_INTERRUPTED, 1, 1}, {3, "ev1", 0, 3}}, false, true},
    {"release-during-a-first-wait", {{3, nullptr, E_LQ002D_ASSOC_LOST, 2}, {3, nullptr, E_LQ002E_NOT_CONNECTED, 1}},
     false, true, E_LQ002E_NOT_CONNECTED},
    {"close-during-a-first-wait", {{3, nullptr, E_LQ002D_ASSOC_LOST, 2}, {0, nullptr, E_LQ002E_NOT_CONNECTED, 1}},
     false, true, E_LQ002E_NOT_CONNECTED},
    {"accept-during-a-first-wait", {{3, nullptr, E_LC0024_UNKNOWN_MSG, 4}, {0, nullptr, 0, 1}}, false, true},
    {"event-during-a-first-wait", {{3, "ev1", 0, 2}, {0, nullptr, 0, 1}}, false, true},
};

class HostileEvents : public ::testing::TestWithParam<EventCase> {};

// The name of the event the last "get dbevent" handed over, or "".
std::string handed_over() {
    const LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if ((ses->ses_evflags & EVF_LOOKING) == 0 || ses->ses_evqueue == nullptr) return "";
    return static_cast<const LQ_EVENT_NODE*>(ses->ses_evqueue)->ev_name;
}

TEST_P(HostileEvents, WaitsEndInTimeAndTheNextStatementReadsItsOwnAnswer) {
    const EventCase& c = GetParam();
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    // A prompt is answered from standard input: an empty line here.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    std::unique_ptr<Servers> servers;
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(start(c.scenario, &servers, &session));
    alarm(60);   // a wait that never ends ends the test
    if (!c.first) {
        const Outcome first = commit(session.get());
        // 710 where an event came behind the answer.
        EXPECT_GE(first.sqlcode, 0) << std::hex << first.local;
        EXPECT_EQ(first.rows, 777);
    }
    struct sigaction quiet {}, old{};
    quiet.sa_handler = [](int) {};
    const pthread_t waiter = pthread_self();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const WaitStep& w = c.steps[i];
        SCOPED_TRACE("wait " + std::to_string(i + 1) + " of " + std::to_string(w.seconds) + " s");
        // Every 50 ms, for 5 s at most.
        std::atomic<bool> stop{false};
        std::thread ticker;
        if (c.signals) {
            sigaction(SIGUSR1, &quiet, &old);
            ticker = std::thread([&stop, waiter] {
                for (int t = 0; t < 100 && !stop.load(); ++t) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    pthread_kill(waiter, SIGUSR1);
                }
            });
        }
        if (w.pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(w.pause));
        QZsqInit(&session->ca);
        const auto began = std::chrono::steady_clock::now();
        QZLQesEvStat(0, w.seconds);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        if (c.signals) {
            stop = true;
            ticker.join();
            sigaction(SIGUSR1, &old, nullptr);
        }
        const Outcome o = session->outcome();
        EXPECT_LT(took.count(), w.most);
        if (w.error != 0) {
            EXPECT_LT(o.sqlcode, 0);
            EXPECT_EQ(static_cast<STATUS>(o.local), w.error) << std::hex << o.local;
        } else {
            EXPECT_GE(o.sqlcode, 0) << std::hex << o.local;
        }
        EXPECT_EQ(handed_over(), w.event ? w.event : "");
    }
    const Outcome after = commit(session.get());
    alarm(0);
    if (c.after != 0) {
        EXPECT_LT(after.sqlcode, 0);
        EXPECT_EQ(static_cast<STATUS>(after.local), c.after) << std::hex << after.local;
    } else {
        EXPECT_EQ(after.sqlcode, 0) << std::hex << after.local;
        EXPECT_EQ(after.rows, c.first ? 777 : 778);
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, HostileEvents, ::testing::ValuesIn(kEventCases), scenario_name<EventCase>);

// 100,000 events in the answer to one commit are all queued, oldest first
// (each used to walk the whole queue to its end), and the next commit reads
// its own answer.
TEST(HostileEventQueue, ManyEventsInOneAnswerAreAllQueued) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    std::unique_ptr<Servers> servers;
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(start("many-events-in-one-answer", &servers, &session));
    alarm(120);
    const Outcome first = commit(session.get());
    EXPECT_EQ(first.rows, 777);
    i4 n = 0;
    bool in_order = true;
    for (auto* e = static_cast<const LQ_EVENT_NODE*>(QZLQthThread()->thr_cursession->ses_evqueue); e != nullptr;
         e = e->ev_next, ++n)
        if (std::string(e->ev_name) != "e" + std::to_string(n)) in_order = false;
    EXPECT_EQ(n, 100000);
    EXPECT_TRUE(in_order);
    // One more queued after them lands at the end.
    QZsqInit(&session->ca);
    QZLQesEvStat(0, 0);
    EXPECT_EQ(handed_over(), "e0");
    const Outcome after = commit(session.get());
    alarm(0);
    EXPECT_EQ(after.rows, 778);
}

// A program that waits for events in a loop, as programs do, gets every
// event once and in order, whatever comes between them (an interrupt, an
// event cut over frames), and neither spins nor waits past its time.
TEST(HostileEventQueue, AWaitLoopGetsEveryEventAndNeverSpins) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    std::unique_ptr<Servers> servers;
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(start("events-now-and-then", &servers, &session));
    alarm(60);
    EXPECT_EQ(commit(session.get()).rows, 777);
    std::vector<std::string> got;
    int waits = 0, errors = 0;
    const auto began = std::chrono::steady_clock::now();
    while (got.size() < 4 && waits < 20) {
        QZsqInit(&session->ca);
        QZLQesEvStat(0, 1);
        ++waits;
        if (session->ca.sqlcode < 0) ++errors;
        const std::string name = handed_over();
        if (!name.empty()) got.push_back(name);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    const Outcome after = commit(session.get());
    alarm(0);
    EXPECT_EQ(got, (std::vector<std::string>{"ev1", "ev2", "ev3", "ev4"}));
    EXPECT_EQ(errors, 1);   // the interrupt's
    EXPECT_LE(waits, 8);
    EXPECT_LT(took.count(), 6);
    EXPECT_EQ(after.rows, 778);
}

// A "get dbevent" refused for want of a connection ends there: the
// statement after it is refused too, and after a new connect sends its
// query and reads its answer (it used to send nothing and report success).
TEST(HostileEventQueue, AWaitRefusedWithoutAConnectionLeavesTheNextStatementWhole) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    std::unique_ptr<Servers> servers;
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(start("sound", &servers, &session));
    alarm(60);
    QZsqInit(&session->ca);
    QZsqDisconnect();
    for (const i4 wait : {0, 1}) {
        QZsqInit(&session->ca);
        QZLQesEvStat(0, wait);
        EXPECT_LT(session->ca.sqlcode, 0);
        EXPECT_EQ(static_cast<STATUS>(session->ca.sqlerrd[0]), E_LQ002E_NOT_CONNECTED) << std::hex
                                                                                      << session->ca.sqlerrd[0];
        // The statement after it is refused in its turn, not passed over.
        const Outcome next = session->exec("update t set k = 1");
        EXPECT_LT(next.sqlcode, 0);
        EXPECT_EQ(static_cast<STATUS>(next.local), E_LQ002E_NOT_CONNECTED) << std::hex << next.local;
    }
    QZsqInit(&session->ca);
    QZsqConnect(0, "hostile", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(session->ca.sqlcode, 0);
    const Outcome update = session->exec("update t set k = 1");
    alarm(0);
    EXPECT_EQ(update.sqlcode, 0) << std::hex << update.local;
    EXPECT_EQ(update.rows, 888);
}

// An expedited frame right behind a sound answer (an interrupt, an
// acknowledgement, an attention, a response; 0 to 50 ms behind it, the
// server's socket holding nothing back) has come by the time the next
// statement goes out: it is taken between the two answers (an interrupt
// acknowledged) and fails nothing. Each update and the commit after it are
// told apart by their row counts.
TEST(HostileBetweenReplies, AnExpeditedFrameBehindAnAnswerFailsNothing) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    // The scenario's (form, delay) pairs, in its order.
    const char* const forms[] = {"an interrupt", "an acknowledgement", "an attention", "a response"};
    const int delays[] = {0, 5, 10, 20, 50};   // ms behind the answer
    std::unique_ptr<Servers> servers;
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(start("updates-each-with-an-expedited-frame-behind", &servers, &session));
    alarm(60);
    i4 commits = 0;
    for (const char* form : forms)
        for (const int ms : delays) {
            SCOPED_TRACE(std::string(form) + " " + std::to_string(ms) + " ms behind");
            const Outcome update = session->exec("update t set k = 1");
            // The commit goes out once the frame has come (the server marks
            // it once the client's socket has it).
            const std::string mark = servers->dir + "/sent-" + std::to_string(commits + 1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (access(mark.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(access(mark.c_str(), F_OK), 0) << "the frame was not sent";
            const Outcome next = commit(session.get());
            EXPECT_EQ(update.sqlcode, 0) << std::hex << update.local;
            EXPECT_EQ(update.rows, 888);
            EXPECT_EQ(next.sqlcode, 0) << std::hex << next.local;
            EXPECT_EQ(next.rows, 777 + commits++);
        }
    alarm(0);
}

// A message that answers nothing stands on the line before the next
// statement, the server keeping the session open: the look before the
// statement gives the session up, and the statement, whatever its kind,
// ends at once with that error and sends nothing (a select or a cursor's
// open used to wait for ever for the reply to what it never sent). No
// answer's rows are its own, and a new connect is clean.
struct Stray {
    const char* scenario;
    STATUS error;   // every statement's first error
    double most;    // the longest a statement may take, in seconds
};

const Stray kStrays[] = {
    {"stray-a-response", E_LC0038_PAST_THE_REPLY, 1},
    {"stray-a-done", E_LC0038_PAST_THE_REPLY, 1},
    {"stray-an-unknown-message", E_LC0038_PAST_THE_REPLY, 1},
    {"stray-rows", E_LC0038_PAST_THE_REPLY, 1},
    {"stray-a-lone-error", E_LC0038_PAST_THE_REPLY, 1},
    {"stray-a-release", E_LQ002D_ASSOC_LOST, 1},
    // Its rest comes once the look has waited for it in vain.
    {"stray-half-a-response", E_LC003A_MESSAGE_CUT, CGC_CUT_GRACE_MS / 1000.0 + 1},
};

// The statements of a program, each whole from its SQLCA's reset on, on
// the thread's current session; `dir` is the servers' directory.
struct EntryPoint {
    const char* name;
    bool cursor;   // cursor c1 is open before it
    void (*run)(SQLCA* ca, const std::string& dir);
};

void text_run(SQLCA* ca, const std::string& text) { exec_text(ca, text); }

// The transaction statement `which` of QZxact.
template <i4 which> void xact_run(SQLCA* ca, const std::string&) {
    QZsqInit(ca);
    QZxact(which);
}

const EntryPoint kEntryPoints[] = {
    {"singleton select", false,
     [](SQLCA* ca, const std::string&) {
         i4 k = -1;
         QZsqInit(ca);
         QZsqMods(1);
         QZwritio(0, nullptr, 1, 32, 0, "select k from t");
         QZretinit(nullptr, 0);
         if (QZnextget() != 0) QZgetdomio(nullptr, 1, DB_INT_TYPE, 4, &k);
         QZsqFlush(nullptr, 0);
     }},
    {"select loop", false,
     [](SQLCA* ca, const std::string&) {
         i4 k = -1;
         QZsqInit(ca);
         QZwritio(0, nullptr, 1, 32, 0, "select k from t");
         QZretinit(nullptr, 0);
         while (QZnextget() != 0) QZgetdomio(nullptr, 1, DB_INT_TYPE, 4, &k);
         QZflush(nullptr, 0);
     }},
    {"cursor open", false,
     [](SQLCA* ca, const std::string&) {
         QZsqInit(ca);
         open_c1();
     }},
    {"cursor fetch", true,
     [](SQLCA* ca, const std::string&) {
         i4 k = -1;
         QZsqInit(ca);
         if (QZcsRetScroll("c1", 0, 0, -1, -1) != 0) {
             QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &k);
             QZcsERetrieve();
         }
     }},
    {"update where current of", true,
     [](SQLCA* ca, const std::string&) {
         QZsqInit(ca);
         QZwritio(0, nullptr, 1, 32, 0, "update t set k = 1");
         QZcsERplace("c1", 0, 0);
     }},
    {"delete where current of", true,
     [](SQLCA* ca, const std::string&) {
         QZsqInit(ca);
         QZcsDelete("t", "c1", 0, 0);
     }},
    {"cursor close", true,
     [](SQLCA* ca, const std::string&) {
         QZsqInit(ca);
         QZcsClose("c1", 0, 0);
     }},
    {"prepare", false, [](SQLCA* ca, const std::string&) { text_run(ca, "prepare s from select k from t"); }},
    {"execute immediate", false,
     [](SQLCA* ca, const std::string&) { text_run(ca, "execute immediate 'update t set k = 1'"); }},
    {"execute", false, [](SQLCA* ca, const std::string&) { text_run(ca, "execute s"); }},
    {"execute procedure", false, [](SQLCA* ca, const std::string&) { text_run(ca, "execute procedure p"); }},
    {"update", false, [](SQLCA* ca, const std::string&) { text_run(ca, "update t set k = 1"); }},
    {"copy into a file", false,
     [](SQLCA* ca, const std::string& dir) { text_run(ca, "copy t () into '" + dir + "/out'"); }},
    {"copy from a file", false,
     [](SQLCA* ca, const std::string& dir) { text_run(ca, "copy t () from '" + dir + "/port'"); }},
    {"a long value", false,
     [](SQLCA* ca, const std::string&) {
         const std::string big(70000, 'q');
         QZsqInit(ca);
         QZwritio(0, nullptr, 1, 32, 0, "insert into t values (");
         QZputdomio(nullptr, 1, 20, static_cast<i4>(big.size()), big.data());
         QZwritio(0, nullptr, 1, 32, 0, ")");
         QZsyncup(nullptr, 0);
     }},
    {"raise dbevent", false, [](SQLCA* ca, const std::string&) { text_run(ca, "raise dbevent ev1"); }},
    {"begin transaction", false, xact_run<0>},
    {"end transaction", false, xact_run<1>},
    {"rollback", false, xact_run<2>},
    {"commit", false, xact_run<3>},
    // Inside a transaction: the commit it sends first meets the stray.
    {"disconnect", false,
     [](SQLCA* ca, const std::string&) {
         QZsqInit(ca);
         QZsqDisconnect();
     }},
};

// One entry point after the stray of `stray`, on a session of its own on
// the calling thread: connected (cursor c1 opened if it wants one), an
// update whose answer the stray follows (named by `tag`), and once the
// client's side has the stray, the entry point.
void after_a_stray(const Stray& stray, const EntryPoint& entry, const std::string& dir, int tag) {
    const std::string t = std::to_string(tag);
    SCOPED_TRACE(std::string(entry.name) + " (tag " + t + ")");
    SQLCA ca{};
    connect_hostile(&ca, ("s" + t).c_str());
    // Whatever is found, the session ends with the row.
    struct Ending {
        SQLCA* ca;
        ~Ending() {
            QZsqInit(ca);
            QZsqDisconnect();
        }
    } ending{&ca};
    ASSERT_EQ(ca.sqlcode, 0) << std::hex << ca.sqlerrd[0];
    if (entry.cursor) {
        QZsqInit(&ca);
        open_c1();
        ASSERT_GE(ca.sqlcode, 0) << std::hex << ca.sqlerrd[0];
    }
    const Outcome update = exec_text(&ca, "update t set k = 0 where 'stray " + t + "' = ''");
    EXPECT_EQ(update.sqlcode, 0) << std::hex << update.local;
    EXPECT_EQ(update.rows, 888);
    // The server sends the stray once the update's answer is read, and
    // marks it once the client's side has it; the rest of a half one once
    // the statement has ended.
    const auto mark = [&dir, &t](const char* what) {
        if (FILE* f = std::fopen((dir + "/" + what + t).c_str(), "w")) std::fclose(f);
    };
    mark("go-");
    const std::string late = dir + "/late-" + t;
    for (int i = 0; i < 10000 && access(late.c_str(), F_OK) != 0; ++i) usleep(1000);
    ASSERT_EQ(access(late.c_str(), F_OK), 0) << "the stray never came";
    const auto began = std::chrono::steady_clock::now();
    entry.run(&ca, dir);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    mark("done-");
    const Outcome o = outcome_of(ca);
    EXPECT_LT(took.count(), stray.most);
    EXPECT_LT(o.sqlcode, 0);
    EXPECT_EQ(static_cast<STATUS>(o.local), stray.error) << std::hex << o.local;
    EXPECT_EQ(o.rows, 0) << "another answer's rows";
}

// Every entry point after the stray on sessions of their own, on
// `threads` threads at once: none sends anything (the server hears
// nothing after a stray), none reads a file (a copy's), and a session
// connected afterwards reads its own answers; no commit before it reached
// the server.
void every_entry_point(const Stray& stray, int threads) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    Servers servers(stray.scenario);
    ASSERT_FALSE(servers.port.empty()) << "the servers did not start";
    setenv("QZ_GCN_PORT", servers.port.c_str(), 1);
    QZglbcb->error_handler = quiet;
    alarm(240);   // a statement that waits for ever ends the test
    const int entries = static_cast<int>(std::size(kEntryPoints));
    std::vector<std::thread> running;
    std::vector<Outcome> clean(static_cast<size_t>(threads) * 2);
    for (int n = 0; n < threads; ++n)
        running.emplace_back([&, n] {
            for (int i = 0; i < entries; ++i) after_a_stray(stray, kEntryPoints[i], servers.dir, n * 100 + i);
            SQLCA ca{};
            connect_hostile(&ca, ("clean" + std::to_string(n)).c_str());
            clean[static_cast<size_t>(n) * 2] = exec_text(&ca, "update t set k = 1");
            QZsqInit(&ca);
            QZxact(3);
            clean[static_cast<size_t>(n) * 2 + 1] = outcome_of(ca);
            QZsqInit(&ca);
            QZsqDisconnect();
        });
    for (std::thread& t : running) t.join();
    alarm(0);
    QZglbcb->error_handler = nullptr;
    std::vector<i4> commits;
    for (int n = 0; n < threads; ++n) {
        SCOPED_TRACE("a new session on thread " + std::to_string(n + 1));
        const Outcome& update = clean[static_cast<size_t>(n) * 2];
        const Outcome& commit = clean[static_cast<size_t>(n) * 2 + 1];
        EXPECT_EQ(update.sqlcode, 0) << std::hex << update.local;
        EXPECT_EQ(update.rows, 888);
        EXPECT_EQ(commit.sqlcode, 0) << std::hex << commit.local;
        commits.push_back(commit.rows);
        for (int i = 0; i < entries; ++i) {
            const std::string heard = servers.dir + "/heard-" + std::to_string(n * 100 + i);
            EXPECT_NE(access(heard.c_str(), F_OK), 0)
                << kEntryPoints[i].name << " sent message types " << slurp(heard);
        }
    }
    std::sort(commits.begin(), commits.end());
    std::vector<i4> first;
    for (int n = 0; n < threads; ++n) first.push_back(777 + n);
    EXPECT_EQ(commits, first) << "a commit of a session given up reached the server";
    EXPECT_NE(access((servers.dir + "/out").c_str(), F_OK), 0) << "a copy wrote its file";
}

class HostileStray : public ::testing::TestWithParam<Stray> {};

TEST_P(HostileStray, EveryStatementEndsAtOnceWithTheRefusal) { every_entry_point(GetParam(), 1); }

TEST_P(HostileStray, EveryStatementEndsAtOnceWithTheRefusalOnTwoThreadsAtOnce) { every_entry_point(GetParam(), 2); }

INSTANTIATE_TEST_SUITE_P(BeforeTheNextStatement, HostileStray, ::testing::ValuesIn(kStrays), scenario_name<Stray>);

}  // namespace
