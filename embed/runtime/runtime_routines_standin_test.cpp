// The program's routines that the runtime calls while a statement runs,
// against the stand-in database server: whatever a routine does to the
// sessions (disconnects, connects, switches, runs a statement) or however
// it leaves (an exception), the calling statement ends on its own session
// and reports in its own SQLCA, every other session answers its own
// statements afterwards, a new connect works, and nothing is left set,
// counted or held. The sanitizer build checks that no freed session is
// touched.
//
// Runs only under the CTest fixture "standin" (QZ_STANDIN_ENV).
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/qzcopy.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/sql_statements.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

// Where the runtime calls the program's routine.
enum class Site {
    ERROR_HANDLER,   // a server error of a statement without an SQLCA
    FRS_ERROR,       // the front end's error hook (QZLQfrserror)
    QUERY_TRACE,     // the query trace's routine, at the send
    QUERY_TRACE_RESPONSE,  // the same, at the response
    GCA_TRACE,       // the communication trace's routine, at every message
    GCA_TRACE_LONG,  // the same, in the middle of a long value read into a variable
    SERVER_TRACE,    // the server trace's routine, at a notice of the statement
    COPY_INTO,       // COPY's routine taking the rows of a copy into the program
    COPY_FROM,       // COPY's routine giving the rows of a copy from the program
    COPY_FROM_BINARY,  // the same, rows in the table's own form
    READ_HANDLER,    // a long value's read handler
    WRITE_HANDLER,   // a long value's write handler
};

// What the routine does at its first call.
enum class Action {
    NOTHING,
    DISCONNECT_CURRENT,
    DISCONNECT_BY_NAME,
    RECONNECT_SAME_NAME,
    CONNECT_NEW,
    SWITCH_CURRENT,
    STATEMENT_SAME_SESSION,
    STATEMENT_OTHER_SESSION,
    THROW,
};

const char* site_name(Site s) {
    static const char* names[] = {"error handler", "front end's error hook", "query trace", "query trace at the response", "GCA trace",
                                  "GCA trace mid-value", "server trace", "copy into the program", "copy from the program",
                                  "copy from the program in the table's form",
                                  "read handler", "write handler"};
    return names[static_cast<int>(s)];
}

const char* action_name(Action a) {
    static const char* names[] = {"nothing", "disconnect current", "disconnect by name", "reconnect same name",
                                  "connect new", "switch current", "statement on the same session",
                                  "statement on another session", "throw"};
    return names[static_cast<int>(a)];
}

bool disconnects(Action a) {
    return a == Action::DISCONNECT_CURRENT || a == Action::DISCONNECT_BY_NAME || a == Action::RECONNECT_SAME_NAME;
}

struct Routine {
    Action action = Action::NOTHING;
    int act_at = 1;   // the call that acts
    int calls = 0;
    bool acted = false;
    std::vector<i4> errors;   // numbers the error handler was given
    i4 nested_sqlcode = 0;    // the routine's own statement's outcome
    i4 nested_local = 0;
    i8 nested_value = -1;
};
Routine* g_routine = nullptr;

struct RoutineLeft : std::runtime_error {
    RoutineLeft() : std::runtime_error("the routine left") {}
};

i4 connect_as(const char* name) {
    QZsqInit(&sqlca);
    QZLQcnConName(name);
    QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr);
    return sqlca.sqlcode;
}

void disconnect_named(const char* name) {
    QZsqInit(&sqlca);
    QZLQcnConName(name);
    QZsqDisconnect();
}

bool switch_to(const char* name) { return QZLQstSessionTake(QZLQthThread(), name, 0, false) == LQ_TAKEN; }

// The routine's action, at its first call only.
void act() {
    if (g_routine == nullptr) return;
    Routine& r = *g_routine;
    if (++r.calls < r.act_at || r.acted) return;
    r.acted = true;
    switch (r.action) {
    case Action::NOTHING: break;
    case Action::DISCONNECT_CURRENT:
        QZsqInit(&sqlca);
        QZsqDisconnect();
        break;
    case Action::DISCONNECT_BY_NAME:
        // From another session.
        switch_to("keep");
        disconnect_named("main");
        break;
    case Action::RECONNECT_SAME_NAME:
        QZsqInit(&sqlca);
        QZsqDisconnect();
        r.nested_sqlcode = connect_as("main");
        break;
    case Action::CONNECT_NEW: r.nested_sqlcode = connect_as("extra"); break;
    case Action::SWITCH_CURRENT: switch_to("keep"); break;
    case Action::STATEMENT_SAME_SESSION:
        r.nested_value = sqltest::count("select 5::int8");
        r.nested_sqlcode = sqlca.sqlcode;
        r.nested_local = sqlca.sqlerrd[0];
        break;
    case Action::STATEMENT_OTHER_SESSION:
        switch_to("other");
        r.nested_value = sqltest::count("select 42::int8");
        r.nested_sqlcode = sqlca.sqlcode;
        break;
    case Action::THROW: throw RoutineLeft();
    }
}

// Both numbers of the error (which one the handler is given depends on
// the statement's language).
i4 error_handler(i4* number) {
    const LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if (g_routine != nullptr) {
        g_routine->errors.push_back(*number);
        g_routine->errors.push_back(ses->ses_err2);
    }
    act();
    return *number;
}

void trace_routine(void*, char*, i4) { act(); }

i4 copy_into_routine(i4 requested, char*, i4* delivered) {
    act();
    *delivered = requested;
    return 0;
}

int copy_from_rows = 0;
i4 copy_from_routine(i4 requested, char* data, i4* delivered) {
    act();
    if (copy_from_rows == 0 || requested < 2) return 9900;
    --copy_from_rows;
    std::memcpy(data, "7\n", 2);
    *delivered = 2;
    return 0;
}

// A long value's handler acts mid-value when it ends its session (it then
// reads or writes no more), runs a statement on it (refused: the value goes
// on) or throws; after its last piece when it makes another session
// current (its own GET or PUT DATA would go there).
bool ended_its_session() { return g_routine != nullptr && g_routine->acted && disconnects(g_routine->action); }
bool acts_mid_value() {
    return g_routine == nullptr || disconnects(g_routine->action) ||
           g_routine->action == Action::STATEMENT_SAME_SESSION || g_routine->action == Action::THROW;
}

// Rows of a table of one integer that may not be NULL: its 4 bytes.
i4 copy_binary_routine(i4 requested, char* data, i4* delivered) {
    act();
    if (copy_from_rows == 0 || requested < 4) return 9900;
    --copy_from_rows;
    const i4 seven = 7;
    std::memcpy(data, &seven, 4);
    *delivered = 4;
    return 0;
}

i8 read_total = 0;
i4 read_routine(void*) {
    for (bool first = true;; first = false) {
        char piece[4096];
        i4 got = 0, end = 0;
        QZLQlgd_LoGetData(1, DB_BYTE_TYPE, sizeof piece, piece, 0, &got, &end);
        read_total += got;
        const bool last = end != 0 || got == 0;
        if (first && acts_mid_value()) act();
        if (last || ended_its_session()) break;
    }
    act();
    return 0;
}

i4 write_routine(void*) {
    const std::string piece(1000, 'w');
    for (int i = 0; i < 3; ++i) {
        QZLQlpd_LoPutData(1, 32, 0, piece.c_str(), 0, i == 2 ? 1 : 0);
        if (i == 0 && acts_mid_value()) act();
        if (ended_its_session()) break;
    }
    act();
    return 0;
}

// A lock of the runtime's that another thread could not take now.
bool held(MU_LOCK* sem) {
    bool busy = false;
    std::thread([&] {
        if (pthread_mutex_trylock(&sem->mutex) == EBUSY)
            busy = true;
        else
            pthread_mutex_unlock(&sem->mutex);
    }).join();
    return busy;
}

// The statement's outcome in its own SQLCA.
struct Outcome {
    i4 sqlcode = 0;
    i4 local = 0;
    bool data_right = false;   // what it read or wrote is whole
};

class Routines : public ::testing::Test {
protected:
    // A table of this process's own (COPY finds no temporary table).
    std::string table = "routine_t_" + std::to_string(getpid());

    void SetUp() override {
        ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
        alarm(600);
        ASSERT_EQ(connect_as("setup"), 0);
        ASSERT_EQ(sqltest::exec("create table " + table + " (a int, t text)"), 0);
        ASSERT_EQ(sqltest::exec("create table " + table + "_b (a int not null)"), 0);
        ASSERT_EQ(sqltest::exec("commit"), 0);
        disconnect_named("setup");
    }
    void TearDown() override {
        g_routine = nullptr;
        QZglbcb->error_handler = nullptr;
        QZglbcb->copy_handler = nullptr;
        for (const char* name : {"main", "keep", "other", "extra", "fresh"}) {
            if (QZLQscConnNameHandle(name) != nullptr) disconnect_named(name);
        }
        if (connect_as("setup") == 0) {
            sqltest::exec("drop table " + table);
            sqltest::exec("drop table " + table + "_b");
            sqltest::exec("commit");
            disconnect_named("setup");
        }
        alarm(0);
    }

    // "keep" and "other" beside "main", which is current.
    void connect_all() {
        for (const char* name : {"keep", "other", "main"}) ASSERT_EQ(connect_as(name), 0) << name;
    }

    // The statement on "main" during which the runtime calls the routine.
    Outcome run_site(Site site) {
        Outcome o;
        LQ_THREAD_BLOCK* thr = QZLQthThread();
        switch (site) {
        case Site::ERROR_HANDLER: {
            QZglbcb->error_handler = error_handler;
            // No SQLCA: the error handler is called.
            QZsqInit(nullptr);
            QZwritio(0, nullptr, 1, 32, 0, "select 1/0");
            QZsyncup(nullptr, 0);
            QZglbcb->error_handler = nullptr;
            o.data_right = true;
            return o;
        }
        case Site::FRS_ERROR:
            QZglbcb->error_handler = error_handler;
            EXPECT_EQ(QZLQfrserror(1234), 1234);
            QZglbcb->error_handler = nullptr;
            o.data_right = true;
            return o;
        case Site::QUERY_TRACE:
        case Site::QUERY_TRACE_RESPONSE: {
            // At the send the routine is given the text and its time.
            if (site == Site::QUERY_TRACE_RESPONSE) g_routine->act_at = 3;
            EXPECT_EQ(QZLQqthQryTraceHdlr(trace_routine, nullptr, true), 0);
            const i8 n = sqltest::count("select 11::int8");
            o = {sqlca.sqlcode, sqlca.sqlerrd[0], n == 11};
            QZLQqthQryTraceHdlr(trace_routine, nullptr, false);
            return o;
        }
        case Site::GCA_TRACE: {
            EXPECT_EQ(QZLQgthGcaTraceHdlr(trace_routine, nullptr, true), 0);
            const i8 n = sqltest::count("select 12::int8");
            o = {sqlca.sqlcode, sqlca.sqlerrd[0], n == 12};
            QZLQgthGcaTraceHdlr(trace_routine, nullptr, false);
            return o;
        }
        case Site::GCA_TRACE_LONG: {
            // 200,000 bytes come in many messages; the routine acts at one
            // in the middle.
            g_routine->act_at = 6;
            EXPECT_EQ(QZLQgthGcaTraceHdlr(trace_routine, nullptr, true), 0);
            std::string host(200001, '\0');
            QZsqInit(&sqlca);
            QZsqMods(1);
            QZwritio(0, nullptr, 1, 32, 0, "select repeat('y', 200000)::text");
            QZretinit(nullptr, 0);
            if (QZnextget() != 0) QZgetdomio(nullptr, 1, 32, static_cast<i4>(host.size()), host.data());
            QZsqFlush(nullptr, 0);
            o = {sqlca.sqlcode, sqlca.sqlerrd[0], std::strlen(host.c_str()) == 200000};
            QZLQgthGcaTraceHdlr(trace_routine, nullptr, false);
            return o;
        }
        case Site::SERVER_TRACE: {
            EXPECT_EQ(QZLQsthSvrTraceHdlr(trace_routine, nullptr, true, true), 0);
            const i4 code = sqltest::exec("do $$ begin raise notice 'one'; raise notice 'two'; end $$");
            o = {code, sqlca.sqlerrd[0], code == 0};
            QZLQsthSvrTraceHdlr(trace_routine, nullptr, false, false);
            return o;
        }
        case Site::COPY_INTO:
        case Site::COPY_FROM: {
            QZglbcb->copy_handler = reinterpret_cast<void*>(site == Site::COPY_INTO ? copy_into_routine
                                                                                   : copy_from_routine);
            copy_from_rows = 3;
            const i4 code = sqltest::exec(site == Site::COPY_INTO
                                              ? "copy " + table + " (a = c(0) delim nl) into '/nonexistent' with program"
                                              : "copy " + table + " (a = c(0) delim nl) from '/nonexistent' with program");
            o = {code, sqlca.sqlerrd[0], code == 0 && (site == Site::COPY_INTO ? sqlca.sqlerrd[2] == 3
                                                                                 : sqlca.sqlerrd[2] == 3)};
            QZglbcb->copy_handler = nullptr;
            return o;
        }
        case Site::COPY_FROM_BINARY: {
            QZglbcb->copy_handler = reinterpret_cast<void*>(copy_binary_routine);
            copy_from_rows = 3;
            const i4 code = sqltest::exec("copy " + table + "_b () from '/nonexistent' with program");
            o = {code, sqlca.sqlerrd[0], code == 0 && sqlca.sqlerrd[2] == 3};
            QZglbcb->copy_handler = nullptr;
            return o;
        }
        case Site::READ_HANDLER: {
            read_total = 0;
            QZsqInit(&sqlca);
            QZwritio(0, nullptr, 1, 32, 0, "select repeat('x', 200000)::text");
            QZretinit(nullptr, 0);
            i2 ind = 0;
            while (QZnextget() != 0) QZLQldh_LoDataHandler(1, &ind, read_routine, nullptr);
            QZsqFlush(nullptr, 0);
            o = {sqlca.sqlcode, sqlca.sqlerrd[0], read_total == 200000};
            return o;
        }
        case Site::WRITE_HANDLER: {
            QZsqInit(&sqlca);
            QZwritio(0, nullptr, 1, 32, 0, ("insert into " + table + " (a, t) values (9, ").c_str());
            QZLQldh_LoDataHandler(2, nullptr, write_routine, nullptr);
            QZwritio(0, nullptr, 1, 32, 0, ")");
            QZsyncup(nullptr, 0);
            o = {sqlca.sqlcode, sqlca.sqlerrd[0], sqlca.sqlcode == 0 && sqlca.sqlerrd[2] == 1};
            return o;
        }
        }
        (void)thr;
        return o;
    }
};

// Every call site of a routine of the program, each action at its first
// call.
TEST_F(Routines, WhateverARoutineDoesTheStatementEndsOnItsOwnSession) {
    const Site sites[] = {Site::ERROR_HANDLER,    Site::FRS_ERROR,   Site::QUERY_TRACE, Site::QUERY_TRACE_RESPONSE,
                          Site::GCA_TRACE,        Site::GCA_TRACE_LONG, Site::SERVER_TRACE, Site::COPY_INTO,
                          Site::COPY_FROM,        Site::COPY_FROM_BINARY, Site::READ_HANDLER, Site::WRITE_HANDLER};
    const Action actions[] = {Action::NOTHING,
                              Action::DISCONNECT_CURRENT,
                              Action::DISCONNECT_BY_NAME,
                              Action::RECONNECT_SAME_NAME,
                              Action::CONNECT_NEW,
                              Action::SWITCH_CURRENT,
                              Action::STATEMENT_SAME_SESSION,
                              Action::STATEMENT_OTHER_SESSION,
                              Action::THROW};
    for (Site site : sites) {
        for (Action action : actions) {
            SCOPED_TRACE(std::string(site_name(site)) + ", " + action_name(action));
            connect_all();
            ASSERT_GE(sqltest::exec("delete from " + table), 0);   // 100: no row
            ASSERT_EQ(sqltest::exec("insert into " + table + " values (1, 'a'), (2, 'b'), (3, 'c')"), 0);
            LQ_SESSION_BLOCK* main_before = QZLQscConnNameHandle("main");
            Routine r;
            r.action = action;
            g_routine = &r;
            Outcome o;
            bool thrown = false;
            try {
                o = run_site(site);
            } catch (const RoutineLeft&) {
                thrown = true;
            }
            g_routine = nullptr;
            QZglbcb->error_handler = nullptr;
            QZglbcb->copy_handler = nullptr;
            // An exception left run_site before it took them off.
            QZLQqthQryTraceHdlr(trace_routine, nullptr, false);
            QZLQgthGcaTraceHdlr(trace_routine, nullptr, false);
            QZLQsthSvrTraceHdlr(trace_routine, nullptr, false, false);
            LQ_THREAD_BLOCK* thr = QZLQthThread();

            EXPECT_TRUE(r.acted) << "the routine was called (" << r.calls << " calls)";
            EXPECT_EQ(thrown, action == Action::THROW);
            // The statement's own outcome.
            const bool by_handler = site == Site::ERROR_HANDLER || site == Site::FRS_ERROR;
            if (disconnects(action) && site == Site::ERROR_HANDLER) {
                EXPECT_NE(std::find(r.errors.begin(), r.errors.end(),
                                    static_cast<i4>(E_LQ00EF_SESSION_ENDED_IN_ROUTINE)),
                          r.errors.end())
                    << "the statement was told its session ended";
            } else if (disconnects(action) && !by_handler) {
                EXPECT_LT(o.sqlcode, 0) << "a statement whose session ended under it failed";
            } else if (action != Action::THROW && !by_handler) {
                EXPECT_EQ(o.sqlcode, 0) << sqltest::sqlerr();
                EXPECT_TRUE(o.data_right);
            }
            if (action == Action::STATEMENT_SAME_SESSION) {
                EXPECT_EQ(r.nested_local, static_cast<i4>(E_LQ00F0_SESSION_BUSY))
                    << "a statement on the session whose reply is read is refused";
                EXPECT_EQ(r.nested_value, -1);
                // Not given to the error handler whose statement it was.
                EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), static_cast<i4>(E_LQ00F0_SESSION_BUSY)), 0);
            }
            if (action == Action::STATEMENT_OTHER_SESSION) {
                EXPECT_EQ(r.nested_value, 42);
            }
            if (action == Action::RECONNECT_SAME_NAME || action == Action::CONNECT_NEW) {
                EXPECT_EQ(r.nested_sqlcode, 0);
            }

            // Nothing left set, counted or held.
            EXPECT_EQ(thr->thr_routines, 0);
            EXPECT_EQ(thr->thr_refused, nullptr);
            EXPECT_EQ(thr->thr_tracing, 0);
            for (LQ_SESSION_BLOCK* s = QZglbcb->sessions; s != nullptr; s = s->ses_next) {
                EXPECT_EQ(s->ses_pins, 0);
                EXPECT_EQ(s->ses_errflags & EF_HANDLER_RUNNING, 0);
                EXPECT_EQ(s->ses_flags & SF_LOB, 0);
            }
            for (LQ_TRACE_SWITCH* t : {&QZglbcb->gca_trace, &QZglbcb->svr_trace, &QZglbcb->qry_trace})
                EXPECT_FALSE(held(&t->sem)) << "a trace lock is held";
            EXPECT_FALSE(held(&QZglbcb->list_sem));

            // Every session answers its own statements.
            const bool main_gone = action == Action::DISCONNECT_CURRENT || action == Action::DISCONNECT_BY_NAME;
            EXPECT_EQ(QZLQscConnNameHandle("main") == nullptr, main_gone);
            i8 n = 100;
            for (const char* name : {"main", "keep", "other", "extra"}) {
                if (QZLQscConnNameHandle(name) == nullptr) continue;
                SCOPED_TRACE(name);
                ASSERT_TRUE(switch_to(name));
                for (int i = 0; i < 2; ++i, ++n) {
                    const i8 got = sqltest::count("select " + std::to_string(n) + "::int8");
                    if (action == Action::THROW && std::string(name) == "main") {
                        // Its reply was left by the exception: no more is read.
                        EXPECT_EQ(got, -1);
                        EXPECT_EQ(sqlca.sqlerrd[0], static_cast<i4>(E_LQ002E_NOT_CONNECTED));
                        continue;
                    }
                    EXPECT_EQ(got, n) << sqltest::sqlerr();
                    EXPECT_EQ(sqlca.sqlcode, 0) << "its first statements carry no old error";
                }
            }
            (void)main_before;
            ASSERT_EQ(connect_as("fresh"), 0);
            EXPECT_EQ(sqltest::count("select 77::int8"), 77);
            for (const char* name : {"fresh", "extra", "main", "keep", "other"})
                if (QZLQscConnNameHandle(name) != nullptr) disconnect_named(name);
            EXPECT_EQ(QZglbcb->sessions, nullptr);
        }
    }
}

}  // namespace
