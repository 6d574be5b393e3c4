// Threads that end or are cancelled: disconnects in destructors, cancelled
// holders, interrupts after a cancel inside a statement or a break-off, and
// a connect cancelled under the session list's lock.
//
// The connection tests run only under the CTest fixture "standin". Each test
// expects a process of its own (CTest runs them so).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/tr.h"
#include "common/hdr/adf.h"
#include "common/hdr/aderr.h"
#include "embed/client/cgcint.h"
#include "embed/frontend/fe_child.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/cancelled_thread.h"
#include "tools/testsupport/standin_env.h"
#include "embed/runtime/runtime_threads_standin.h"

using namespace standin;
using namespace threads_standin;

namespace {

// ---- threads that end ----

// A connection object of the program's own: it connects under `name` and
// disconnects in its destructor, which records what the disconnect left.
struct OwnConnection {
    struct Outcome {
        int sqlcode = 1;
        bool listed = true;   // a session of that name was still listed after
        std::string session;  // its name on the server
    };
    std::string name;
    Outcome* out = nullptr;
    SQLCA ca{};
    bool open(const std::string& as, Outcome* into) {
        name = as;
        out = into;
        if (connect_as(&ca, name.c_str()) != 0) return false;
        out->session = session_name(&ca);
        return !out->session.empty();
    }
    ~OwnConnection() {
        if (out == nullptr) return;
        disconnect(&ca);
        out->sqlcode = ca.sqlcode;
        out->listed = QZLQscConnNameHandle(name.c_str()) != nullptr;
    }
};

std::string outcome_text(const OwnConnection::Outcome& o) {
    const bool none = o.session.empty();
    const bool left = !none && !sessions_left({o.session}).empty();
    return "sqlcode " + std::to_string(o.sqlcode) + (o.listed ? ", still listed" : ", gone") +
           (none ? ", none on the server" : left ? ", left on the server" : ", ended on the server");
}
const std::string kEnded = "sqlcode 0, gone, ended on the server";

thread_local OwnConnection thread_connection;
OwnConnection& static_connection() {
    static OwnConnection connection;
    return connection;
}
pthread_key_t program_key;
// A key of the program's whose destructor waits a round, as the runtime's
// own does, before it lets go of its object.
pthread_key_t waiting_key;
thread_local bool waited_a_round = false;
void wait_a_round(void* object) {
    if (!waited_a_round) {
        waited_a_round = true;
        pthread_setspecific(waiting_key, object);
        return;
    }
    delete static_cast<OwnConnection*>(object);
}

// A program's connection object that disconnects in its destructor ends
// its session, whenever C++ or the thread library runs that destructor: a
// thread_local object made before the thread's first runtime call (its
// destructor runs before any made after it), the destructor of a key the
// program made after the runtime started (also one that waits a round
// first), and, as the process ends through exit, the main thread's
// thread_local object and a static one. The session is gone from the list
// and ends on the server while the program still runs.
TEST(Threads, DisconnectInADestructorEndsTheSession) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    // At the end of the process: the child prints what its destructor saw.
    struct AtExit {
        const char* what;
        OwnConnection& (*object)();
    };
    const AtExit at_exit[] = {
        {"main thread's thread_local", [] () -> OwnConnection& { return thread_connection; }},
        {"static", static_connection},
    };
    for (const AtExit& c : at_exit) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] {
            static OwnConnection::Outcome outcome;
            // Made before the object, so destroyed after it.
            static struct Report {
                ~Report() {
                    std::printf("%s\n", outcome_text(outcome).c_str());
                    std::fflush(stdout);
                }
            } report;
            OwnConnection& object = c.object();  // made before the first runtime call
            if (!object.open("atexit", &outcome)) std::printf("connect failed\n");
            std::exit(0);
        }, 60);
        EXPECT_TRUE(exited_with(run, 0)) << run.out;
        EXPECT_EQ(run.out, kEnded + "\n");
    }

    runtime_touched = true;
    // In a thread of this process, which ends; the runtime started before
    // the program's key is made.
    QZLQthThread();
    ASSERT_EQ(pthread_key_create(&program_key, [](void* object) { delete static_cast<OwnConnection*>(object); }), 0);
    ASSERT_EQ(pthread_key_create(&waiting_key, wait_a_round), 0);
    struct InThread {
        const char* what;
        bool (*open)(OwnConnection::Outcome*);
    };
    const InThread in_thread[] = {
        {"thread_local", [](OwnConnection::Outcome* o) { return thread_connection.open("tlocal", o); }},
        {"key", [](OwnConnection::Outcome* o) {
             auto* object = new OwnConnection;
             pthread_setspecific(program_key, object);
             return object->open("keyed", o);
         }},
        {"key waiting a round", [](OwnConnection::Outcome* o) {
             auto* object = new OwnConnection;
             pthread_setspecific(waiting_key, object);
             return object->open("waiting", o);
         }},
    };
    for (const InThread& c : in_thread) {
        SCOPED_TRACE(c.what);
        OwnConnection::Outcome outcome;
        bool opened = false;
        std::thread([&] { opened = c.open(&outcome); }).join();
        ASSERT_TRUE(opened);
        EXPECT_EQ(outcome_text(outcome), kEnded);
    }
    EXPECT_EQ(QZglbcb->session_count, 0);
    pthread_key_delete(program_key);
    pthread_key_delete(waiting_key);
}

// ---- cancelled inside a wait ----

// Interrupts the main thread's frame was told of.
std::atomic<int> interrupts_seen{0};
STATUS count_interrupt(EX_SIGNAL_INFO* info) {
    if (info->exarg_num == EX_INTERRUPT) ++interrupts_seen;
    return EX_CONTINUE;
}

// A statement's wait for the server defers interrupts for the whole
// process. A thread cancelled in that wait ends the deferral as it goes:
// an interrupt that comes afterwards reaches the program's handler at
// once, as before the statement.
TEST(Threads, InterruptsAreBackOnOnceAThreadIsCancelledInAStatement) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(
        [] {
            QZEXsetclient(1);  // interrupts reach the program's frames
            EX_HANDLER_FRAME frame;
            EXsetup(count_interrupt, &frame);
            raise(SIGINT);
            std::printf("before: %d\n", interrupts_seen.load());
            struct Waiting {
                long long backend = -1;
                std::atomic<bool> connected{false};
            } waiting;
            pthread_t holder;
            pthread_create(&holder, nullptr, [](void* arg) -> void* {
                cancelled_thread::arm();
                auto* w = static_cast<Waiting*>(arg);
                SQLCA ca{};
                if (connect_as(&ca, "waiting") != 0) std::printf("connect: %s\n", failure(&ca).c_str());
                else w->backend = backend_pid(&ca);
                w->connected = true;
                select_number(&ca, "select count(*) from pg_sleep(10)");  // as above
                return nullptr;
            }, &waiting);
            while (!waiting.connected.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!backend_sleeping(waiting.backend)) std::printf("select not seen\n");
            pthread_cancel(holder);
            pthread_join(holder, nullptr);
            raise(SIGINT);
            std::printf("after: %d\n", interrupts_seen.load());
            EXdelete();
            std::fflush(stdout);
        },
        30);
    EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
    EXPECT_EQ(run.out, "before: 1\nafter: 2\n");
}

// Waits at a cancellation point (bounded) until a byte comes on the pipe.
void held_until_released(const int* release) {
    pollfd p{release[0], POLLIN, 0};
    poll(&p, 1, 30000);
}

// A break-off's wait for the server's acknowledgement, held up: the
// thread that breaks off (a disconnect inside a retrieve loop) waits in its
// first communication call at a cancellation point until released. Tells
// that it waits.
thread_local bool breaking_off = false;
std::atomic<bool> in_break_off{false};
int break_release[2] = {-1, -1};
STATUS held_break_off(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms, i4 flags, void* closure,
                      i4 timeout_ms, STATUS* status) {
    if (breaking_off) {
        breaking_off = false;
        in_break_off = true;
        held_until_released(break_release);
        std::printf("break-off not cancelled\n");
    }
    return QZGCa_cb_call(client, service, parms, flags, closure, timeout_ms, status);
}

// A break-off defers interrupts for the whole process while it waits for
// the server. A thread cancelled in that wait ends the deferral as it
// goes: an interrupt that comes afterwards reaches the program's handler at
// once, as before the statement.
TEST(Threads, InterruptsAreBackOnOnceAThreadIsCancelledInABreakOff) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(
        [] {
            if (pipe(break_release) != 0) return;
            QZEXsetclient(1);  // interrupts reach the program's frames
            EX_HANDLER_FRAME frame;
            EXsetup(count_interrupt, &frame);
            raise(SIGINT);
            std::printf("before: %d\n", interrupts_seen.load());
            cgc_gca_call = held_break_off;
            pthread_t breaker;
            pthread_create(&breaker, nullptr, [](void*) -> void* {
                cancelled_thread::arm();
                SQLCA ca{};
                if (connect_as(&ca, "breaking") != 0) {
                    std::printf("connect: %s\n", failure(&ca).c_str());
                    in_break_off = true;
                    return nullptr;
                }
                QZsqInit(&ca);
                QZwritio(0, nullptr, 1, 32, 0, "select generate_series(1, 1000)");
                QZretinit(nullptr, 0);
                long long n = 0;
                if (QZnextget() != 0) QZgetdomio(nullptr, 1, 30, 8, &n);  // inside the retrieve loop
                breaking_off = true;
                disconnect(&ca);
                return nullptr;
            }, nullptr);
            while (!in_break_off.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pthread_cancel(breaker);
            pthread_join(breaker, nullptr);
            raise(SIGINT);
            std::printf("after: %d\n", interrupts_seen.load());
            EXdelete();
            std::fflush(stdout);
        },
        30);
    EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
    EXPECT_EQ(run.out, "before: 1\nafter: 2\n");
}

// The start of the communication facility is held up (below).
std::atomic<bool> in_initiate{false};
std::atomic<bool> cancel_sent{false};
int initiate_release[2] = {-1, -1};
// This thread's connect started the facility.
thread_local bool started_it = false;

// Stands in for the facility's entry: its start (under the session list's
// lock, in the first connect of the process) waits at a cancellation point
// until released, and tells whether a cancel was sent meanwhile. The rest
// of that connect is not cancelled: the address sanitizer cannot follow a
// cancel's unwinding through all of the runtime's frames (it trips over
// marks it left itself); the thread takes its cancel once its connect is
// done.
STATUS slow_initiate(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms, i4 flags, void* closure,
                     i4 timeout_ms, STATUS* status) {
    if (service == GCA_INITIATE) {
        started_it = in_initiate = true;
        held_until_released(initiate_release);
        if (cancel_sent.load()) std::printf("first: cancelled in its wait\n");
    } else if (service == GCA_REQUEST && started_it) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    }
    return QZGCa_cb_call(client, service, parms, flags, closure, timeout_ms, status);
}

// A thread cancelled while its connect starts the communication facility
// (under the session list's lock; the test counts that the cancel came
// during that wait) leaves the lock free: the cancel acts once the lock is
// given back. Another thread then connects, selects and disconnects, and a
// stop ends the program.
TEST(Threads, AConnectCancelledUnderTheSessionListLeavesItFree) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(
        [] {
            if (pipe(initiate_release) != 0) return;
            cgc_gca_call = slow_initiate;
            pthread_t first;
            pthread_create(&first, nullptr, [](void*) -> void* {
                cancelled_thread::arm();
                SQLCA ca{};
                connect_as(&ca, "first");
                pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
                pthread_testcancel();
                std::printf("first: not cancelled\n");
                return nullptr;
            }, nullptr);
            while (!in_initiate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pthread_cancel(first);
            cancel_sent = true;
            if (write(initiate_release[1], "x", 1) != 1) std::printf("not released\n");
            std::thread([] {
                SQLCA ca{};
                const int code = connect_as(&ca, "second");
                const long long n = code == 0 ? select_number(&ca, "select 5") : -1;
                if (code == 0) disconnect(&ca);
                std::printf("second: %d %lld %d\n", code, n, ca.sqlcode);
            }).join();
            pthread_join(first, nullptr);
            std::fflush(stdout);
            SQLCA ca{};
            QZsqStop(&ca);
        },
        30);
    EXPECT_TRUE(exited_with(run, 1)) << "status " << run.status << "\n" << run.out;
    EXPECT_EQ(run.out, "first: cancelled in its wait\nsecond: 0 5 0\nSQL STOP.\n");
}

}  // namespace
