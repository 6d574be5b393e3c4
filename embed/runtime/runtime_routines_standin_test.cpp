// The program's routines that the runtime calls while a statement runs,
// against the stand-in database server: whatever a routine does to the
// sessions (disconnects, connects, switches, runs a statement) or however
// it leaves (an exception, a longjmp, its thread's end), the calling
// statement ends on its own session and reports in its own SQLCA, every
// session answers its own statements afterwards (the one whose statement
// was left too), a new connect works, and nothing is left set, counted,
// held or on the thread's stack of exception frames. The sanitizer build
// checks that no freed session is touched.
//
// Runs only under the CTest fixture "standin" (QZ_STANDIN_ENV).
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/qzcopy.h"
#include "embed/hdr/sqlca.h"
#include "embed/hdr/ug.h"
#include "tools/testsupport/cancelled_thread.h"
#include "tools/testsupport/sql_statements.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

// Where the runtime calls the program's routine.
enum class Site {
    ERROR_HANDLER,   // a server error of a statement without an SQLCA
    LOCAL_ERROR,     // the same, at an error of the runtime's own (a value it cannot convert)
    FRS_ERROR,       // the front end's error routine (QZLQfrserror)
    ERROR_HOOK,      // the front end's error hook, as that local error is shown
    MESSAGE_HOOK,    // its message hook, after the error hook asks for it
    FE_MESSAGE,      // the message hook of the front end's plain message (FEmsg)
    TRACE_FILE_HOOK, // the error hook, as the query trace's file cannot be opened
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
    SELECT_LOOP,     // the communication trace's routine, amid a select loop of 2,000 rows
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
    JUMP,            // longjmp to the program's frame before the statement
    END_THREAD,      // pthread_exit
    CANCEL_THREAD,   // the thread cancelled at a cancellation point
    SWITCH_BUSY,     // make current a session another thread holds (refused)
    SWITCH_UNKNOWN,  // make current the session of id 0 (there is none)
    CURSOR_CLOSE,    // close cursor c1 of the calling statement's session
    CURSOR_FETCH,    // fetch from c1
    CURSOR_UNKNOWN,  // close a cursor no session has
};

const char* site_name(Site s) {
    static const char* names[] = {"error handler", "error handler at a local error", "front end's error routine",
                                  "front end's error hook", "front end's message hook", "front end's plain message",
                                  "front end's error hook at a trace file",
                                  "query trace", "query trace at the response", "GCA trace",
                                  "GCA trace mid-value", "server trace", "copy into the program", "copy from the program",
                                  "copy from the program in the table's form",
                                  "read handler", "write handler", "select loop"};
    return names[static_cast<int>(s)];
}

const char* action_name(Action a) {
    static const char* names[] = {"nothing", "disconnect current", "disconnect by name", "reconnect same name",
                                  "connect new", "switch current", "statement on the same session",
                                  "statement on another session", "throw", "jump", "end the thread",
                                  "cancel the thread", "switch to a busy session", "switch to session 0",
                                  "close a cursor", "fetch from a cursor", "close an unknown cursor"};
    return names[static_cast<int>(a)];
}

// The routine leaves its call otherwise than by returning.
bool leaves(Action a) {
    return a == Action::THROW || a == Action::JUMP || a == Action::END_THREAD || a == Action::CANCEL_THREAD;
}
bool ends_thread(Action a) { return a == Action::END_THREAD || a == Action::CANCEL_THREAD; }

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
    char nested_sqlstate[6] = {};
    i8 nested_value = -1;
    i4 switched = -1;         // QZLQssSwitchSession's result
};
Routine* g_routine = nullptr;

struct RoutineLeft : std::runtime_error {
    RoutineLeft() : std::runtime_error("the routine left") {}
};

// Where a routine's jump lands: the program's frame that ran the statement.
jmp_buf g_jump;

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
        // The thread's SQLSTATE starts afresh: it keeps its first exception
        // state otherwise.
        QZsqGdInit(0, nullptr);
        r.nested_value = sqltest::count("select 5::int8");
        r.nested_sqlcode = sqlca.sqlcode;
        r.nested_local = sqlca.sqlerrd[0];
        std::memcpy(r.nested_sqlstate, QZLQthThread()->thr_sqlstate, 5);
        break;
    case Action::STATEMENT_OTHER_SESSION:
        switch_to("other");
        r.nested_value = sqltest::count("select 42::int8");
        r.nested_sqlcode = sqlca.sqlcode;
        break;
    case Action::THROW: throw RoutineLeft();
    case Action::JUMP: longjmp(g_jump, 1);
    case Action::END_THREAD: pthread_exit(nullptr);
    case Action::CANCEL_THREAD:
        pthread_cancel(pthread_self());
        pthread_testcancel();
        break;
    case Action::SWITCH_BUSY:
        r.switched = QZLQssSwitchSession(QZLQthThread(), QZLQscConnNameHandle("elsewhere"));
        break;
    case Action::SWITCH_UNKNOWN: r.switched = QZLQssSwitchSession(QZLQthThread(), QZLQfsSessionHandle(0)); break;
    case Action::CURSOR_CLOSE:
    case Action::CURSOR_FETCH:
    case Action::CURSOR_UNKNOWN: {
        // The routine's own SQLCA outlives the call: a long value's handler
        // works on its statement, whose session it stays bound to.
        static SQLCA own;
        QZsqInit(&own);
        if (r.action == Action::CURSOR_FETCH) {
            i4 a = 0;
            if (QZcsRetrieve("c1", 0, 0) != 0) QZcsGetio(nullptr, 1, 30, 4, &a);
            QZcsERetrieve();
            r.nested_value = a;
        } else {
            QZcsClose(r.action == Action::CURSOR_CLOSE ? "c1" : "routine_nosuch", 0, 0);
        }
        r.nested_sqlcode = own.sqlcode;
        r.nested_local = own.sqlerrd[0];
        break;
    }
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

// The front end's hooks: the error hook acts, or (MESSAGE_HOOK) asks for
// the message hook, which acts.
bool g_message_hook_acts = false;
i4 error_hook(const char*) {
    if (g_message_hook_acts) return 1;
    act();
    return 0;
}
void message_hook(const char*, i4, i4, void* const*) { act(); }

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
           g_routine->action == Action::STATEMENT_SAME_SESSION || leaves(g_routine->action) ||
           g_routine->action >= Action::SWITCH_BUSY;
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
    char piece[1001];
    std::memset(piece, 'w', 1000);
    piece[1000] = '\0';
    for (int i = 0; i < 3; ++i) {
        QZLQlpd_LoPutData(1, 32, 0, piece, 0, i == 2 ? 1 : 0);
        if (i == 0 && acts_mid_value()) act();
        if (ended_its_session()) break;
    }
    act();
    return 0;
}

// The statement's outcome in its own SQLCA.
struct Outcome {
    i4 sqlcode = 0;
    i4 local = 0;
    bool data_right = false;   // what it read or wrote is whole
};

// The texts of the sites' statements, made before any of them runs.
struct Texts {
    std::string copy_into, copy_from, copy_binary, insert_head;
};
const Texts* g_texts = nullptr;
// GCA_TRACE_LONG's host variable.
char g_long_host[200001];

// A handler of the program's own that passes every exception on.
STATUS pass_on(EX_SIGNAL_INFO*) { return EX_RESIGNAL; }

// The statement on "main" (current) during which the runtime calls the
// routine at `site`.
Outcome run_site(Site site) {
    Outcome o;
    switch (site) {
    case Site::ERROR_HANDLER:
        QZglbcb->error_handler = error_handler;
        // No SQLCA: the error handler is called.
        QZsqInit(nullptr);
        QZwritio(0, nullptr, 1, 32, 0, "select 1/0");
        QZsyncup(nullptr, 0);
        QZglbcb->error_handler = nullptr;
        o.data_right = true;
        return o;
    case Site::LOCAL_ERROR:
    case Site::ERROR_HOOK:
    case Site::MESSAGE_HOOK: {
        // A text that no integer is: the runtime's own conversion error,
        // shown (no SQLCA) through the hooks when they are there.
        if (site == Site::LOCAL_ERROR) QZglbcb->error_handler = error_handler;
        if (site != Site::LOCAL_ERROR) {
            g_message_hook_acts = site == Site::MESSAGE_HOOK;
            QZugefa_err_function = error_hook;
            QZugmfa_msg_function = message_hook;
        }
        QZsqInit(nullptr);
        QZsqMods(1);
        QZwritio(0, nullptr, 1, 32, 0, "select 'seven'::varchar(10)");
        QZretinit(nullptr, 0);
        i4 n = 0;
        if (QZnextget() != 0) QZgetdomio(nullptr, 1, 30, 4, &n);
        QZsqFlush(nullptr, 0);
        QZglbcb->error_handler = nullptr;
        QZugefa_err_function = nullptr;
        QZugmfa_msg_function = nullptr;
        o.data_right = true;
        return o;
    }
    case Site::FRS_ERROR:
        QZglbcb->error_handler = error_handler;
        EXPECT_EQ(QZLQfrserror(1234), 1234);
        QZglbcb->error_handler = nullptr;
        o.data_right = true;
        return o;
    case Site::FE_MESSAGE:
        QZugmfa_msg_function = message_hook;
        FEmsg("a message of the front end", false);
        QZugmfa_msg_function = nullptr;
        o.data_right = true;
        return o;
    case Site::TRACE_FILE_HOOK: {
        // The trace's error is shown (through the hook) as the statement
        // is sent; the trace is off after it.
        LQ_TRACE_SWITCH* t = &QZglbcb->qry_trace;
        const char* name = "/nonexistent/qzprtqry.log";
        t->file = static_cast<char*>(QZMEreqmem(0, std::strlen(name) + 1, 0, nullptr));
        std::strcpy(t->file, name);
        QZdbg_toggle(QZLQthThread()->thr_cursession, LQ_TRC_ON);
        g_message_hook_acts = false;
        QZugefa_err_function = error_hook;
        const i8 n = sqltest::count("select 13::int8");
        o = {sqlca.sqlcode, sqlca.sqlerrd[0], n == 13};
        QZugefa_err_function = nullptr;
        return o;
    }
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
        std::memset(g_long_host, 0, sizeof g_long_host);
        QZsqInit(&sqlca);
        QZsqMods(1);
        QZwritio(0, nullptr, 1, 32, 0, "select repeat('y', 200000)::text");
        QZretinit(nullptr, 0);
        if (QZnextget() != 0) QZgetdomio(nullptr, 1, 32, static_cast<i4>(sizeof g_long_host), g_long_host);
        QZsqFlush(nullptr, 0);
        o = {sqlca.sqlcode, sqlca.sqlerrd[0], std::strlen(g_long_host) == 200000};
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
        const i4 code = sqltest::exec(site == Site::COPY_INTO ? g_texts->copy_into.c_str() : g_texts->copy_from.c_str());
        o = {code, sqlca.sqlerrd[0], code == 0 && sqlca.sqlerrd[2] == 3};
        QZglbcb->copy_handler = nullptr;
        return o;
    }
    case Site::COPY_FROM_BINARY: {
        QZglbcb->copy_handler = reinterpret_cast<void*>(copy_binary_routine);
        copy_from_rows = 3;
        const i4 code = sqltest::exec(g_texts->copy_binary.c_str());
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
        QZwritio(0, nullptr, 1, 32, 0, g_texts->insert_head.c_str());
        QZLQldh_LoDataHandler(2, nullptr, write_routine, nullptr);
        QZwritio(0, nullptr, 1, 32, 0, ")");
        QZsyncup(nullptr, 0);
        o = {sqlca.sqlcode, sqlca.sqlerrd[0], sqlca.sqlcode == 0 && sqlca.sqlerrd[2] == 1};
        return o;
    }
    case Site::SELECT_LOOP: {
        g_routine->act_at = 3;
        EXPECT_EQ(QZLQgthGcaTraceHdlr(trace_routine, nullptr, true), 0);
        QZsqInit(&sqlca);
        QZwritio(0, nullptr, 1, 32, 0, "select generate_series(1, 2000)::int4");
        QZretinit(nullptr, 0);
        i4 rows = 0, sum = 0;
        while (QZnextget() != 0) {
            i4 v = 0;
            QZgetdomio(nullptr, 1, 30, 4, &v);
            ++rows;
            sum += v;
        }
        QZsqFlush(nullptr, 0);
        o = {sqlca.sqlcode, sqlca.sqlerrd[0], rows == 2000 && sum == 2001000};
        QZLQgthGcaTraceHdlr(trace_routine, nullptr, false);
        return o;
    }
    }
    return o;
}

// How the site's statement ended for the program.
enum class Ended { RETURNED, THROWN, JUMPED, THREAD_ENDED };

// Runs the site's statement: the frame a routine's jump lands in.
[[gnu::noinline]] Ended run_guarded(Site site, Outcome* o) {
    if (setjmp(g_jump) != 0) return Ended::JUMPED;
    try {
        *o = run_site(site);
    } catch (const RoutineLeft&) {
        return Ended::THROWN;
    }
    return Ended::RETURNED;
}

// The calling thread's state outside every statement: nothing left set,
// counted or on its stack of exception frames (`before`, the newest when
// the statement began).
void expect_thread_clean(EX_HANDLER_FRAME* before) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    EXPECT_EQ(thr->thr_routines, 0);
    EXPECT_EQ(thr->thr_call, nullptr);
    EXPECT_EQ(thr->thr_refused, nullptr);
    EXPECT_EQ(thr->thr_tracing, 0);
    EXPECT_EQ(thr->thr_copy, nullptr) << "the copy block of a frame that is gone";
    EX_HANDLER_FRAME after;
    EXsetup(pass_on, &after);
    EXPECT_EQ(after.ex_prev, before) << "an exception frame of the runtime is left on the thread's stack";
    EXremove(before);
}

// A thread's own statement: it connects the sessions, runs the site and
// ends inside the routine.
struct ThreadRun {
    Site site;
    bool connected = false;
    bool returned = false;   // the thread's start routine ran to its end
};
void* thread_run(void* arg) {
    cancelled_thread::arm();
    auto* t = static_cast<ThreadRun*>(arg);
    t->connected = true;
    for (const char* name : {"keep", "other", "main"}) t->connected = t->connected && connect_as(name) == 0;
    if (!t->connected) return nullptr;
    Outcome o;
    run_guarded(t->site, &o);
    t->returned = true;
    return nullptr;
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

class Routines : public ::testing::Test {
protected:
    // A table of this process's own (COPY finds no temporary table).
    std::string table = "routine_t_" + std::to_string(getpid());
    Texts texts;

    void SetUp() override {
        ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
        alarm(600);
        texts.copy_into = "copy " + table + " (a = c(0) delim nl) into '/nonexistent' with program";
        texts.copy_from = "copy " + table + " (a = c(0) delim nl) from '/nonexistent' with program";
        texts.copy_binary = "copy " + table + "_b () from '/nonexistent' with program";
        texts.insert_head = "insert into " + table + " (a, t) values (9, ";
        g_texts = &texts;
        ASSERT_EQ(connect_as("setup"), 0);
        ASSERT_EQ(sqltest::exec("create table " + table + " (a int, t text)"), 0);
        ASSERT_EQ(sqltest::exec("create table " + table + "_b (a int not null)"), 0);
        ASSERT_EQ(sqltest::exec("commit"), 0);
        disconnect_named("setup");
    }
    void TearDown() override {
        g_routine = nullptr;
        g_texts = nullptr;
        QZglbcb->error_handler = nullptr;
        QZglbcb->copy_handler = nullptr;
        QZugefa_err_function = nullptr;
        QZugmfa_msg_function = nullptr;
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

    // The statement of one case, on this thread or (the routine ends its
    // thread) on a thread of its own, whose end lets go of its sessions.
    Ended run_case(Site site, Action action, Outcome* o) {
        if (!ends_thread(action)) return run_guarded(site, o);
        disconnect_named("main");
        disconnect_named("keep");
        disconnect_named("other");
        ThreadRun t{site};
        pthread_t id;
        EXPECT_EQ(pthread_create(&id, nullptr, thread_run, &t), 0);
        pthread_join(id, nullptr);
        EXPECT_TRUE(t.connected);
        EXPECT_FALSE(t.returned) << "the thread ended inside the routine";
        return Ended::THREAD_ENDED;
    }
};

// Every call site of a routine of the program, each action at its first
// call; a test of its own per action.
class RoutineAction : public Routines, public ::testing::WithParamInterface<Action> {};

const Action kActions[] = {Action::NOTHING,
                           Action::DISCONNECT_CURRENT,
                           Action::DISCONNECT_BY_NAME,
                           Action::RECONNECT_SAME_NAME,
                           Action::CONNECT_NEW,
                           Action::SWITCH_CURRENT,
                           Action::STATEMENT_SAME_SESSION,
                           Action::STATEMENT_OTHER_SESSION,
                           Action::THROW,
                           Action::JUMP,
                           Action::END_THREAD,
                           Action::CANCEL_THREAD};

std::string action_test_name(const ::testing::TestParamInfo<Action>& info) {
    std::string n = action_name(info.param);
    for (char& ch : n)
        if (ch == ' ' || ch == '\'') ch = '_';
    return n;
}

TEST_P(RoutineAction, WhateverARoutineDoesTheStatementEndsOnItsOwnSession) {
    const Site sites[] = {Site::ERROR_HANDLER,    Site::LOCAL_ERROR,       Site::FRS_ERROR,   Site::ERROR_HOOK,
                          Site::MESSAGE_HOOK,     Site::FE_MESSAGE,        Site::TRACE_FILE_HOOK,
                          Site::QUERY_TRACE,      Site::QUERY_TRACE_RESPONSE,
                          Site::GCA_TRACE,        Site::GCA_TRACE_LONG,    Site::SERVER_TRACE, Site::COPY_INTO,
                          Site::COPY_FROM,        Site::COPY_FROM_BINARY,  Site::READ_HANDLER, Site::WRITE_HANDLER};
    const Action action = GetParam();
    for (Site site : sites) {
        SCOPED_TRACE(site_name(site));
        connect_all();
        ASSERT_GE(sqltest::exec("delete from " + table), 0);   // 100: no row
        ASSERT_EQ(sqltest::exec("insert into " + table + " values (1, 'a'), (2, 'b'), (3, 'c')"), 0);
        ASSERT_EQ(sqltest::exec("commit"), 0);
        Routine r;
        r.action = action;
        g_routine = &r;
        EX_HANDLER_FRAME before;
        EXsetup(pass_on, &before);
        Outcome o;
        const Ended ended = run_case(site, action, &o);
        g_routine = nullptr;
        QZglbcb->error_handler = nullptr;
        QZglbcb->copy_handler = nullptr;
        QZugefa_err_function = nullptr;
        QZugmfa_msg_function = nullptr;
        // The routine left before the site took them off.
        if (site == Site::TRACE_FILE_HOOK) {
            QZdbg_toggle(QZLQthThread()->thr_cursession, LQ_TRC_OFF);
            MEfree(QZglbcb->qry_trace.file);
            QZglbcb->qry_trace.file = nullptr;
        }
        QZLQqthQryTraceHdlr(trace_routine, nullptr, false);
        QZLQgthGcaTraceHdlr(trace_routine, nullptr, false);
        QZLQsthSvrTraceHdlr(trace_routine, nullptr, false, false);

        EXPECT_TRUE(r.acted) << "the routine was called (" << r.calls << " calls)";
        const Ended want = action == Action::THROW ? Ended::THROWN
                           : action == Action::JUMP ? Ended::JUMPED
                           : ends_thread(action)    ? Ended::THREAD_ENDED
                                                    : Ended::RETURNED;
        EXPECT_EQ(static_cast<int>(ended), static_cast<int>(want));
        // The statement's own outcome.
        const bool by_handler = site == Site::ERROR_HANDLER || site == Site::LOCAL_ERROR ||
                                site == Site::FRS_ERROR || site == Site::ERROR_HOOK ||
                                site == Site::MESSAGE_HOOK || site == Site::FE_MESSAGE;
        if (disconnects(action) && (site == Site::ERROR_HANDLER || site == Site::LOCAL_ERROR)) {
            EXPECT_NE(std::find(r.errors.begin(), r.errors.end(),
                                static_cast<i4>(E_LQ00EF_SESSION_ENDED_IN_ROUTINE)),
                      r.errors.end())
                << "the statement was told its session ended";
        } else if (disconnects(action) && !by_handler) {
            EXPECT_LT(o.sqlcode, 0) << "a statement whose session ended under it failed";
        } else if (!leaves(action) && !by_handler) {
            EXPECT_EQ(o.sqlcode, 0) << sqltest::sqlerr();
            EXPECT_TRUE(o.data_right);
        }
        if (action == Action::STATEMENT_SAME_SESSION) {
            EXPECT_EQ(r.nested_local, static_cast<i4>(E_LQ00F0_SESSION_BUSY))
                << "a statement on the session whose reply is read is refused";
            // A statement out of sequence, as its SQLSTATE says too.
            EXPECT_EQ(r.nested_sqlcode, -33000);
            EXPECT_STREQ(r.nested_sqlstate, "5000R");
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

        // Nothing left set, counted, held or on the stack.
        expect_thread_clean(&before);
        for (LQ_SESSION_BLOCK* s = QZglbcb->sessions; s != nullptr; s = s->ses_next) {
            EXPECT_EQ(s->ses_pins, 0);
            EXPECT_EQ(s->ses_errflags & EF_HANDLER_RUNNING, 0);
            EXPECT_EQ(s->ses_flags & (SF_LOB | SF_LEFT), 0);
            EXPECT_EQ(s->ses_qflags, 0) << "a statement is still open on a session";
        }
        for (LQ_TRACE_SWITCH* t : {&QZglbcb->gca_trace, &QZglbcb->svr_trace, &QZglbcb->qry_trace})
            EXPECT_FALSE(held(&t->sem)) << "a trace lock is held";
        EXPECT_FALSE(held(&QZglbcb->list_sem));

        // Every session answers its own statements, the one whose
        // statement was left among them; what the statement committed
        // before it is there.
        const bool main_gone = action == Action::DISCONNECT_CURRENT || action == Action::DISCONNECT_BY_NAME;
        EXPECT_EQ(QZLQscConnNameHandle("main") == nullptr, main_gone);
        i8 n = 100;
        for (const char* name : {"main", "keep", "other", "extra"}) {
            if (QZLQscConnNameHandle(name) == nullptr) continue;
            SCOPED_TRACE(name);
            ASSERT_TRUE(switch_to(name)) << "the session is free to take";
            for (int i = 0; i < 2; ++i, ++n) {
                const i8 got = sqltest::count("select " + std::to_string(n) + "::int8");
                EXPECT_EQ(got, n) << sqltest::sqlerr();
                EXPECT_EQ(sqlca.sqlcode, 0) << "its first statements carry no old error";
            }
            EXPECT_EQ(sqltest::count("select count(*) from " + table + " where a <= 3"), 3);
        }
        ASSERT_EQ(connect_as("fresh"), 0);
        EXPECT_EQ(sqltest::count("select 77::int8"), 77);
        for (const char* name : {"fresh", "extra", "main", "keep", "other"})
            if (QZLQscConnNameHandle(name) != nullptr) disconnect_named(name);
        EXPECT_EQ(QZglbcb->sessions, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAction, RoutineAction, ::testing::ValuesIn(kActions), action_test_name);

// Cursor c1 of the current session, open on `select`.
bool open_cursor(const std::string& select) {
    QZsqInit(&sqlca);
    QZcsOpen("c1", 0, 0);
    QZwritio(0, nullptr, 1, 32, 0, select.c_str());
    QZcsQuery("c1", 0, 0);
    EXPECT_EQ(sqlca.sqlcode, 0) << sqltest::sqlerr();
    return sqlca.sqlcode == 0;
}

// The cursor c1 that a refused statement named is where it was: its first
// row comes next; then it closes.
void expect_cursor_where_it_was() {
    i4 a = 0;
    QZsqInit(&sqlca);
    if (QZcsRetrieve("c1", 0, 0) != 0) QZcsGetio(nullptr, 1, 30, 4, &a);
    QZcsERetrieve();
    EXPECT_EQ(sqlca.sqlcode, 0) << sqltest::sqlerr();
    EXPECT_EQ(a, 1);
    QZsqInit(&sqlca);
    QZcsClose("c1", 0, 0);
    EXPECT_EQ(sqlca.sqlcode, 0) << sqltest::sqlerr();
}

// A cursor statement inside a routine that names a cursor of the session
// whose reply is being read is refused as any statement on it is (not
// told the cursor is not open); the cursor goes on after the routine.
struct CursorAct {
    const char* what;
    void (*run)();
};
const CursorAct* g_cursor_act = nullptr;
i4 g_cursor_local = 0;
i4 g_cursor_code = 0;
i4 cursor_handler(i4* number) {
    if (g_cursor_act != nullptr) {
        SQLCA own{};
        QZsqInit(&own);
        g_cursor_act->run();
        g_cursor_local = own.sqlerrd[0];
        g_cursor_code = own.sqlcode;
        g_cursor_act = nullptr;
    }
    return *number;
}

TEST_F(Routines, ACursorOfTheBusySessionIsRefusedInsideARoutine) {
    const CursorAct acts[] = {
        {"close", [] { QZcsClose("c1", 0, 0); }},
        {"fetch", [] {
             i4 a = 0;
             if (QZcsRetrieve("c1", 0, 0) != 0) QZcsGetio(nullptr, 1, 30, 4, &a);
             QZcsERetrieve();
         }},
        {"delete where current", [] { QZcsDelete("routine_none", "c1", 0, 0); }},
        {"update where current", [] {
             QZcsReplace("c1", 0, 0);
             QZwritio(0, nullptr, 1, 32, 0, " set a = 0");
             QZcsERplace("c1", 0, 0);
         }},
    };
    const std::string select = "select a from " + table + " order by a";
    for (const CursorAct& act : acts) {
        SCOPED_TRACE(act.what);
        connect_all();
        ASSERT_GE(sqltest::exec("delete from " + table), 0);
        ASSERT_EQ(sqltest::exec("insert into " + table + " values (1, 'a'), (2, 'b'), (3, 'c')"), 0);
        ASSERT_TRUE(open_cursor(select));
        g_cursor_act = &act;
        g_cursor_local = 0;
        QZglbcb->error_handler = cursor_handler;
        QZsqInit(nullptr);
        QZwritio(0, nullptr, 1, 32, 0, "select 1/0");
        QZsyncup(nullptr, 0);
        QZglbcb->error_handler = nullptr;
        EXPECT_EQ(g_cursor_local, static_cast<i4>(E_LQ00F0_SESSION_BUSY));
        EXPECT_EQ(g_cursor_code, -33000);
        expect_cursor_where_it_was();
        ASSERT_EQ(sqltest::exec("commit"), 0);
        for (const char* name : {"main", "keep", "other"}) disconnect_named(name);
    }
}

// While a statement inside the error handler is refused (it runs on the
// default session), its other errors go to the handler as any error does:
// only the refusal itself is kept from it.
std::vector<i4> g_handled;
i4 recording_handler(i4* number) {
    g_handled.push_back(*number);
    g_handled.push_back(QZLQthThread()->thr_cursession->ses_err2);
    if (g_handled.size() == 2) {
        // Refused (on the busy session), then an error of its own: no
        // session of that name.
        QZsqInit(nullptr);
        QZwritio(0, nullptr, 1, 32, 0, "select 5");
        QZsyncup(nullptr, 0);
        QZsqInit(nullptr);
        QZLQcnConName("routine_nosuch");
        QZsqDisconnect();
    }
    return *number;
}

TEST_F(Routines, ARefusedStatementsOtherErrorsReachTheErrorHandler) {
    connect_all();
    g_handled.clear();
    QZglbcb->error_handler = recording_handler;
    QZsqInit(nullptr);
    QZwritio(0, nullptr, 1, 32, 0, "select 1/0");
    QZsyncup(nullptr, 0);
    QZglbcb->error_handler = nullptr;
    EXPECT_EQ(std::count(g_handled.begin(), g_handled.end(), static_cast<i4>(E_LQ00F0_SESSION_BUSY)), 0)
        << "the refusal is not given to the handler";
    EXPECT_NE(std::find(g_handled.begin(), g_handled.end(), static_cast<i4>(E_LQ00BF_NO_SUCH_SESSION)),
              g_handled.end())
        << "the refused statement's other error is";
    EXPECT_EQ(sqltest::count("select 8::int8"), 8);
}

// A routine's own refusals never touch the calling statement: a switch
// refused (to the session another thread holds, to the session of id 0)
// amid a select loop, a copy, a trace's response, a long value's handlers,
// and a cursor statement in a long value's handler, refused there as in
// every other routine. The statement reads and writes all it should, with
// sqlcode 0; the cursor goes on; every session answers its own statements.
TEST_F(Routines, ARoutinesOwnRefusalsLeaveTheStatementItsOwnAnswer) {
    std::atomic<bool> stop{false}, ready{false};
    bool held_elsewhere = false;
    std::thread holder([&] {
        held_elsewhere = connect_as("elsewhere") == 0;
        ready = true;
        while (!stop) usleep(1000);
        disconnect_named("elsewhere");
    });
    while (!ready) usleep(1000);
    ASSERT_TRUE(held_elsewhere);
    struct Row {
        Site site;
        Action action;
    };
    std::vector<Row> rows;
    for (Site site : {Site::SELECT_LOOP, Site::COPY_FROM, Site::QUERY_TRACE_RESPONSE, Site::SERVER_TRACE,
                      Site::READ_HANDLER, Site::WRITE_HANDLER})
        for (Action a : {Action::SWITCH_BUSY, Action::SWITCH_UNKNOWN}) rows.push_back({site, a});
    for (Site site : {Site::READ_HANDLER, Site::WRITE_HANDLER})
        for (Action a : {Action::CURSOR_CLOSE, Action::CURSOR_FETCH, Action::CURSOR_UNKNOWN})
            rows.push_back({site, a});
    const std::string select = "select a from " + table + " order by a";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(site_name(row.site)) + ", " + action_name(row.action));
        connect_all();
        ASSERT_GE(sqltest::exec("delete from " + table), 0);
        ASSERT_EQ(sqltest::exec("insert into " + table + " values (1, 'a'), (2, 'b'), (3, 'c')"), 0);
        ASSERT_EQ(sqltest::exec("commit"), 0);
        const bool cursor = row.action >= Action::CURSOR_CLOSE;
        if (cursor) {
            ASSERT_TRUE(open_cursor(select));
        }
        Routine r;
        r.action = row.action;
        g_routine = &r;
        EX_HANDLER_FRAME before;
        EXsetup(pass_on, &before);
        Outcome o;
        EXPECT_EQ(static_cast<int>(run_guarded(row.site, &o)), static_cast<int>(Ended::RETURNED));
        g_routine = nullptr;
        QZglbcb->copy_handler = nullptr;
        QZLQqthQryTraceHdlr(trace_routine, nullptr, false);
        QZLQsthSvrTraceHdlr(trace_routine, nullptr, false, false);

        EXPECT_TRUE(r.acted) << "the routine was called (" << r.calls << " calls)";
        EXPECT_EQ(o.sqlcode, 0) << sqltest::sqlerr();
        EXPECT_TRUE(o.data_right) << "the statement read or wrote all it should";
        if (row.action == Action::SWITCH_BUSY) {
            EXPECT_EQ(r.switched, 1);
        }
        if (cursor) {
            EXPECT_EQ(r.nested_local, static_cast<i4>(E_LQ00F0_SESSION_BUSY));
            EXPECT_EQ(r.nested_sqlcode, -33000);
        }
        expect_thread_clean(&before);
        for (LQ_SESSION_BLOCK* ses = QZglbcb->sessions; ses != nullptr; ses = ses->ses_next) {
            EXPECT_EQ(ses->ses_pins, 0);
            EXPECT_EQ(ses->ses_flags & (SF_LOB | SF_LEFT | SF_CONNECTING | SF_DISCONNECTING), 0);
        }
        EXPECT_STREQ(QZLQthThread()->thr_cursession->ses_conname, "main");
        if (cursor) expect_cursor_where_it_was();
        i8 n = 200;
        for (const char* name : {"main", "keep", "other"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(switch_to(name));
            EXPECT_EQ(sqltest::count("select " + std::to_string(n) + "::int8"), n) << sqltest::sqlerr();
            ++n;
        }
        ASSERT_EQ(sqltest::exec("commit"), 0);
        for (const char* name : {"main", "keep", "other"}) disconnect_named(name);
    }
    stop = true;
    holder.join();
}

// ---- a connect, a disconnect and a prompt left by a routine ----------------

// The routine acts at its act_at-th call whose text holds `g_trace_marker`
// (a text of length 0 ends at its NUL).
const char* g_trace_marker = "GCA Service:";
void marked_trace_routine(void*, char* text, i4 length) {
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (std::string(text, n).find(g_trace_marker) != std::string::npos) act();
}

// The statements of the places below, from frames that hold nothing with
// a destructor.
enum class Step {
    CONNECT,
    CONNECT_PARMS,
    CONNECT_ID_IN_USE,  // under the id of a session there is (E_LQ00BA before the session is made)
    DISCONNECT_CURRENT,
    DISCONNECT_OTHER,
    PROMPTED
};
Step g_step;
void run_step() {
    switch (g_step) {
    case Step::CONNECT: connect_as("main"); break;
    case Step::CONNECT_ID_IN_USE:
        // Without an SQLCA the error handler is given the refusal.
        QZglbcb->error_handler = error_handler;
        QZsqInit(nullptr);
        QZLQsidSessID(QZLQthThread()->thr_cursession->ses_id);
        QZLQcnConName("main");
        QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
        break;
    case Step::CONNECT_PARMS:
        // Without an SQLCA the error handler is given the parameter's error.
        QZglbcb->error_handler = error_handler;
        QZsqInit(nullptr);
        QZsqMods(2);
        QZLQcnConName("main");
        QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
        QZsqParms(0, "app", 32, "routines", 0);
        QZsqParms(1, "lowdxid", 30, nullptr, 5);
        QZsqParms(2, nullptr, 0, nullptr, 0);
        break;
    case Step::DISCONNECT_CURRENT:
        QZsqInit(&sqlca);
        QZsqDisconnect();
        break;
    case Step::DISCONNECT_OTHER: disconnect_named("main"); break;
    case Step::PROMPTED: sqltest::exec("select 5"); break;
    }
}
[[gnu::noinline]] Ended run_step_guarded() {
    if (setjmp(g_jump) != 0) return Ended::JUMPED;
    try {
        run_step();
    } catch (const RoutineLeft&) {
        return Ended::THROWN;
    }
    return Ended::RETURNED;
}

// An event raised on the current session arrives there.
bool event_arrives() {
    if (sqltest::exec("register dbevent routine_ev") != 0 || sqltest::exec("commit") != 0) return false;
    sqltest::exec("raise dbevent routine_ev 'here'");
    sqltest::exec("commit");
    QZsqInit(&sqlca);
    QZLQesEvStat(0, 5);
    const auto* ev = static_cast<LQ_EVENT_NODE*>(QZLQthThread()->thr_cursession->ses_evqueue);
    const bool arrived = sqlca.sqlcode >= 0 && ev != nullptr;
    sqltest::exec("remove dbevent routine_ev");
    sqltest::exec("commit");
    return arrived;
}

// After a step was left: nothing of it is left set on the thread or on a
// session, the sessions listed are whole and answer their statements and
// events, and `main` may be connected anew.
void expect_step_left_nothing(EX_HANDLER_FRAME* before, const char* current) {
    expect_thread_clean(before);
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    EXPECT_EQ(thr->thr_cflags & TCF_PARMS_FOLLOW, 0) << "the parameters' mark";
    EXPECT_EQ(thr->thr_back_to, nullptr);
    const LQ_SESSION_BLOCK* cur = thr->thr_cursession;
    EXPECT_STREQ(cur->ses_conname != nullptr ? cur->ses_conname : "(none)", current);
    for (LQ_SESSION_BLOCK* ses = QZglbcb->sessions; ses != nullptr; ses = ses->ses_next) {
        SCOPED_TRACE(ses->ses_conname != nullptr ? ses->ses_conname : "?");
        EXPECT_EQ(ses->ses_pins, 0);
        EXPECT_EQ(ses->ses_flags & (SF_LEFT | SF_CONNECTING | SF_DISCONNECTING | SF_DROPPED), 0);
        EXPECT_NE(ses->ses_flags & SF_CONNECTED, 0) << "a listed session is connected";
    }
    EXPECT_FALSE(held(&QZglbcb->list_sem));
    i8 n = 300;
    for (const char* name : {"main", "keep"}) {
        if (QZLQscConnNameHandle(name) == nullptr) continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(switch_to(name));
        EXPECT_EQ(sqltest::count("select " + std::to_string(n) + "::int8"), n) << sqltest::sqlerr();
        ++n;
        EXPECT_TRUE(event_arrives());
    }
    if (QZLQscConnNameHandle("main") == nullptr) {
        ASSERT_EQ(connect_as("main"), 0) << "a connect of the name";
        EXPECT_EQ(sqltest::count("select 9::int8"), 9) << sqltest::sqlerr();
        EXPECT_TRUE(event_arrives());
    }
}

// A connect or a disconnect left by a routine at each of its steps (the
// communication trace at each of its messages; the error handler at a
// parameter of the connect) is given up or finished: no half-made session
// stays listed or current, no mark stays on the thread or a session, the
// session current before is current again, and every session answers.
TEST_F(Routines, AConnectOrDisconnectLeftByARoutineLeavesNothingHalfDone) {
    struct Place {
        const char* what;
        Step step;
        bool with_xact;   // a transaction of main's is open (a disconnect commits it first)
    };
    const Place places[] = {
        {"connect", Step::CONNECT, false},
        {"connect with parameters", Step::CONNECT_PARMS, false},
        {"connect under a session id in use", Step::CONNECT_ID_IN_USE, false},
        {"disconnect of the current session", Step::DISCONNECT_CURRENT, true},
        {"disconnect of another session", Step::DISCONNECT_OTHER, true},
    };
    for (const Place& place : places) {
        // Sets up "keep", and "main" for a disconnect; the step's session
        // current: "main" for the disconnect of the current one, else "keep".
        const auto set_up = [&] {
            ASSERT_EQ(connect_as("keep"), 0);
            if (place.step == Step::DISCONNECT_CURRENT || place.step == Step::DISCONNECT_OTHER) {
                ASSERT_EQ(connect_as("main"), 0);
                if (place.with_xact) {
                    ASSERT_EQ(sqltest::exec("insert into " + table + " values (5, 'x')"), 0);
                }
                if (place.step == Step::DISCONNECT_OTHER) {
                    ASSERT_TRUE(switch_to("keep"));
                }
            }
        };
        // The step's calls of the routine, counted on a step that is not
        // left: every one of them is a place to leave.
        g_step = place.step;
        set_up();
        Routine count;
        count.action = Action::NOTHING;
        count.act_at = 1 << 20;
        g_routine = &count;
        const bool parms = place.step == Step::CONNECT_PARMS;
        // At the error handler, or at the communication trace's messages.
        const bool by_handler = parms || place.step == Step::CONNECT_ID_IN_USE;
        if (!by_handler) {
            ASSERT_EQ(QZLQgthGcaTraceHdlr(marked_trace_routine, nullptr, true), 0);
        }
        EXPECT_EQ(static_cast<int>(run_step_guarded()), static_cast<int>(Ended::RETURNED));
        QZLQgthGcaTraceHdlr(marked_trace_routine, nullptr, false);
        QZglbcb->error_handler = nullptr;
        g_routine = nullptr;
        const int calls = count.calls;
        ASSERT_GT(calls, 0) << place.what;
        for (const char* name : {"main", "keep"})
            if (QZLQscConnNameHandle(name) != nullptr) disconnect_named(name);

        for (int at = 1; at <= calls; ++at) {
            for (Action action : {Action::THROW, Action::JUMP}) {
                SCOPED_TRACE(std::string(place.what) + ", call " + std::to_string(at) + ", " + action_name(action));
                set_up();
                Routine r;
                r.action = action;
                r.act_at = at;
                g_routine = &r;
                if (!by_handler) {
                    ASSERT_EQ(QZLQgthGcaTraceHdlr(marked_trace_routine, nullptr, true), 0);
                }
                EX_HANDLER_FRAME before;
                EXsetup(pass_on, &before);
                const Ended ended = run_step_guarded();
                QZLQgthGcaTraceHdlr(marked_trace_routine, nullptr, false);
                QZglbcb->error_handler = nullptr;
                g_routine = nullptr;
                EXPECT_EQ(static_cast<int>(ended),
                          static_cast<int>(action == Action::THROW ? Ended::THROWN : Ended::JUMPED));
                // A disconnect left before it began to end the session (in
                // the commit before it) leaves it whole and current as
                // before; one left later ends it.
                const bool connect = place.step == Step::CONNECT || parms || place.step == Step::CONNECT_ID_IN_USE;
                const bool main_listed = QZLQscConnNameHandle("main") != nullptr;
                if (connect) {
                    EXPECT_FALSE(main_listed) << "a half-made session is not listed";
                }
                // The connect lets go of the session current before once
                // the server has accepted it and the program is to give
                // the session's parameters: no session is current then.
                const char* current = place.step == Step::DISCONNECT_CURRENT ? (main_listed ? "main" : "(none)")
                                      : parms                                ? "(none)"
                                                                             : "keep";
                expect_step_left_nothing(&before, current);
                for (const char* name : {"main", "keep"})
                    if (QZLQscConnNameHandle(name) != nullptr) disconnect_named(name);
                EXPECT_EQ(QZglbcb->sessions, nullptr);
            }
        }
    }
}

// A server that prompts before each reply: a routine that leaves while the
// prompt's reply is due (the communication trace at the prompt's receive,
// and at its reply's send) leaves the reply answered, empty, before the
// statement is broken off. The session goes on answering, each prompt of
// its later statements answered in turn.
TEST_F(Routines, APromptWhoseStatementIsLeftIsAnsweredFirst) {
    // A prompt in one buffer, and one gathered from several (left at its
    // second buffer: the rest is passed over, not answered again).
    struct Prompting {
        std::string text;
        std::vector<std::string> faults;
        std::vector<std::pair<const char*, int>> places;   // marker, its call
    };
    const Prompting promptings[] = {{"Your name:", {}, {{"GCA_PROMPT", 1}, {"GCA_PRREPLY", 1}}},
                                    {std::string(100000, 'n'), {}, {{"gca_message_type: GCA_PROMPT", 2}}}};
    for (const Prompting& prompting : promptings) {
        std::vector<std::string> faults = prompting.faults;
        faults.push_back("prompt=0,30," + prompting.text);
        Instance db("db", faults);
        Instance ns("ns", {}, db.port);
        ASSERT_FALSE(ns.port.empty());
        setenv("QZ_GCN_PORT", ns.port.c_str(), 1);
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        g_step = Step::PROMPTED;
        for (const auto& [marker, at] : prompting.places) {
            for (Action action : {Action::THROW, Action::JUMP}) {
                SCOPED_TRACE(std::string(marker) + " " + std::to_string(at) + ", " + action_name(action));
                ASSERT_EQ(connect_as("main"), 0) << sqltest::sqlerr();
                Routine r;
                r.action = action;
                r.act_at = at;
                g_routine = &r;
                g_trace_marker = marker;
                ASSERT_EQ(QZLQgthGcaTraceHdlr(marked_trace_routine, nullptr, true), 0);
                EX_HANDLER_FRAME before;
                EXsetup(pass_on, &before);
                const Ended ended = run_step_guarded();
                QZLQgthGcaTraceHdlr(marked_trace_routine, nullptr, false);
                g_routine = nullptr;
                g_trace_marker = "GCA Service:";
                EXPECT_TRUE(r.acted);
                EXPECT_EQ(static_cast<int>(ended), static_cast<int>(action == Action::THROW ? Ended::THROWN : Ended::JUMPED));
                expect_thread_clean(&before);
                const LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
                ASSERT_NE(ses->ses_cgc, nullptr);
                EXPECT_EQ(ses->ses_cgc->cgc_msg_flags & CGC_M_PROMPTED, 0u);
                EXPECT_FALSE(ses->ses_cgc->cgc_prompt.rest);
                EXPECT_FALSE(ses->ses_cgc->cgc_prompt.open);
                for (i8 n = 400; n < 403; ++n)
                    EXPECT_EQ(sqltest::count("select " + std::to_string(n) + "::int8"), n) << sqltest::sqlerr();
                disconnect_named("main");
            }
        }
        const std::string log = slurp(db.log);
        EXPECT_EQ(log.find("instead of GCA_PRREPLY"), std::string::npos) << log.substr(0, 4000);
        EXPECT_NE(log.find("recv GCA_PRREPLY flags 0x0 values 1 reply ''"), std::string::npos) << log.substr(0, 4000);
        setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
    }
}

}  // namespace
