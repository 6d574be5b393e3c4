// Fork children of a program with several threads: their ends (also of a
// busy program, at once or after a connection of their own, and without a
// disconnect of their own), and a fork child's threads and the parent's
// sessions.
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
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/standin_env.h"
#include "embed/runtime/runtime_threads_standin.h"

using namespace standin;
using namespace threads_standin;

namespace {

// Children forked by a program whose other threads switch between their
// sessions (taking the session list's lock again and again) end with the
// status they ask for, through exit or through the runtime's end of
// process: neither waits for a lock that a thread it does not have held at
// the fork. Every session stays the switching threads'.
TEST(Threads, ForkChildrenEndWithTheStatusTheyAsk) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    constexpr int kSwitchers = 4;
    constexpr int kChildren = 24;
    SQLCA own{};
    QZsqInit(&own);  // the forking thread has called the runtime too
    std::atomic<bool> done{false};
    std::latch ready(kSwitchers);
    std::vector<std::vector<std::string>> wrong(kSwitchers);
    std::vector<std::thread> switchers;
    for (int t = 0; t < kSwitchers; ++t) {
        switchers.emplace_back([&, t] {
            SQLCA ca{};
            const std::string names[2] = {"sw" + std::to_string(t) + "a", "sw" + std::to_string(t) + "b"};
            bool up = true;
            for (const std::string& n : names) up = up && connect_as(&ca, n.c_str()) == 0;
            LQ_THREAD_BLOCK* thr = QZLQthThread();
            // Both held from here on: a child's end of process leaves them.
            if (!up || QZLQstSessionTake(thr, names[0].c_str(), 0, true) != LQ_TAKEN) {
                wrong[t].push_back("set-up: " + failure(&ca));
                ready.count_down();
                return;
            }
            ready.count_down();
            for (int i = 0; !done.load(std::memory_order_relaxed); ++i)
                if (QZLQstSessionTake(thr, names[i % 2].c_str(), 0, true) != LQ_TAKEN) wrong[t].push_back("switch");
            for (const std::string& n : names) {
                if (QZLQstSessionTake(thr, n.c_str(), 0, true) != LQ_TAKEN) wrong[t].push_back("take " + n);
                disconnect(&ca);
                if (ca.sqlcode != 0) wrong[t].push_back("disconnect: " + failure(&ca));
            }
        });
    }
    ready.wait();
    for (int c = 0; c < kChildren; ++c) {
        // Half through exit, half through the runtime's end of process.
        const bool through_runtime = c % 2 == 1;
        SCOPED_TRACE(through_runtime ? "PCexit" : "exit");
        const ChildRun run = run_child([through_runtime] {
            alarm(20);
            if (through_runtime) PCexit(6);
            std::exit(5);
        }, 30);
        EXPECT_TRUE(exited_with(run, through_runtime ? 6 : 5)) << "status " << run.status << "\n" << run.out;
        EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
    }
    done = true;
    for (std::thread& th : switchers) th.join();
    for (int t = 0; t < kSwitchers; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "thread " << t;
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// How the children of a busy program end: at once, through exit or the
// runtime's end of process, or after a connection and a select of their
// own (their first runtime calls; the forking thread never made one).
enum class ChildEnd { kAtOnce, kAfterAFirstCall };

// The program: kBusy threads, each on a connection of its own, run selects,
// end the connection and make it again, and turn the query and GCA traces
// on and off; one thread takes the allocator's list lock, one reads a
// managed object (under the registry's lock), one starts threads whose
// first runtime call their first is. Meanwhile the main thread forks `children` children,
// which end as `how` says, half through exit and half through PCexit, each
// with a status of its own. Prints what went wrong with the children and
// the busy threads; "done" at the end.
void fork_while_busy(ChildEnd how, int children) {
    constexpr int kBusy = 4;
    char dir[] = "/tmp/qz_busyXXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return;  // the traces' files
    std::printf("trace directory %s\n", dir);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::string> wrong(kBusy);
    std::vector<std::thread> threads;
    for (int t = 0; t < kBusy; ++t) {
        threads.emplace_back([&, t] {
            SQLCA ca{};
            const std::string name = "busy" + std::to_string(t);
            for (int round = 0; !stop.load(); ++round) {
                if (connect_as(&ca, name.c_str()) != 0) {
                    wrong[t] = "connect: " + failure(&ca);
                    return;
                }
                const i4 trace = round % 2 == 0 ? LQ_TRC_ON : LQ_TRC_OFF;
                QZdbg_toggle(QZLQthThread()->thr_cursession, trace);
                QZLQgstGcaSetTrace(QZLQthThread()->thr_cursession, trace);
                for (int k = 0; k < 4; ++k)
                    if (select_number(&ca, "select 7") != 7) wrong[t] = "select: " + failure(&ca);
                disconnect(&ca);
                if (ca.sqlcode != 0) wrong[t] = "disconnect: " + failure(&ca);
                ++rounds;
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) forkchildren::touch_allocator_lists(0);
    });
    threads.emplace_back([&] {
        char value[32];
        while (!stop.load()) {
            i4 len = sizeof value, perms = 0;
            MOget(-1, "exp.glf.mo.num.get", "0", &len, value, &perms);
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) std::thread([] { QZLQthThread(); }).join();
    });
    const long long give_up = monotonic_ms() + 60000;
    while (rounds.load() < 2 * kBusy && monotonic_ms() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto status = [](int i) { return 10 + i % 20; };
    const auto forked = forkchildren::fork_children(
        children,
        [&](int i) {
            if (how == ChildEnd::kAfterAFirstCall) {
                SQLCA ca{};
                const std::string name = "child" + std::to_string(i);
                if (connect_as(&ca, name.c_str()) != 0 || select_number(&ca, "select 8") != 8) {
                    std::printf("%s\n", failure(&ca).c_str());
                    std::fflush(stdout);
                    _exit(2);
                }
            }
            if (i % 2 == 0) PCexit(status(i));
            std::exit(status(i));
        },
        60, 120);
    std::printf("%s", forkchildren::wrong_ends(forked, status).c_str());
    stop = true;
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kBusy; ++t)
        if (!wrong[t].empty()) std::printf("busy%d: %s\n", t, wrong[t].c_str());
    std::filesystem::remove_all(dir);
    std::printf("done\n");
    std::fflush(stdout);
}


// Children forked by a program whose other threads run statements, connect
// and disconnect, turn traces on and off, allocate, read managed objects
// and make first runtime calls, end with the status they ask for within
// their deadline, through exit or the runtime's end of process, at once or
// after a connection of their own: none waits for a lock that a thread it
// does not have held at the fork (the session list, the communication
// facility's, the managed objects', the allocator's, the thread slot's).
// The program leaves no trace directory behind.
TEST(Threads, ChildrenOfABusyProgramEndWithTheirStatus) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    struct Case {
        ChildEnd how;
        const char* what;
        int children;
    };
    const Case cases[] = {
        {ChildEnd::kAtOnce, "ending at once", 40},
        {ChildEnd::kAfterAFirstCall, "ending after a connection", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] { fork_while_busy(c.how, c.children); }, 240);
        ASSERT_TRUE(run.ended) << run.out;
        EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
        const auto [dir, rest] = named_directory(run.out);
        EXPECT_EQ(rest, "done\n");
        ASSERT_FALSE(dir.empty()) << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir)) << "left behind: " << dir;
    }
}

// ---- a fork child's threads ----

// The child of a program whose threads hold sessions, one of them left free
// by a thread that ended. Threads the child makes, one of which gets the
// id of a thread of the parent's (the child reuses the stacks of the
// threads it does not have), find no session of the parent's: none is
// current in them, a disconnect ends none, a take of one by name is
// refused as busy, and the child's end of process ends none. The parent's
// sessions go on: each of its threads selects on its own afterwards, and
// the free one is taken and selects too.
TEST(Threads, AForkChildsThreadsNeverReachTheParentsSessions) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker does not follow threads that a threaded program's fork child makes";
#endif
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(
        [] {
            constexpr int kHolders = 3;
            std::vector<pthread_t> ids(kHolders);
            std::latch connected(kHolders + 1);
            std::atomic<bool> go_on{false};
            std::atomic<int> selected{0};
            std::vector<std::thread> holders;
            for (int t = 0; t < kHolders; ++t) {
                holders.emplace_back([&, t] {
                    ids[t] = pthread_self();
                    SQLCA ca{};
                    const std::string name = "held" + std::to_string(t);
                    if (connect_as(&ca, name.c_str()) != 0) std::printf("%s: %s\n", name.c_str(), failure(&ca).c_str());
                    connected.count_down();
                    while (!go_on.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (select_number(&ca, "select 3") == 3) ++selected;
                    else std::printf("%s afterwards: %s\n", name.c_str(), failure(&ca).c_str());
                    disconnect(&ca);
                });
            }
            std::thread([&] {
                SQLCA ca{};
                if (connect_as(&ca, "left") != 0) std::printf("left: %s\n", failure(&ca).c_str());
                connected.count_down();
            }).join();
            connected.wait();
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                forkchildren::in_child = true;  // no leak check of the threads it does not have
                alarm(30);
                const char* names[] = {"left", "held0", "held1", "held2"};
                int matched = 0;
                for (int attempt = 0; attempt < 100 && matched == 0; ++attempt) {
                    std::thread([&] {
                        for (pthread_t id : ids)
                            if (pthread_equal(id, pthread_self())) ++matched;
                        LQ_THREAD_BLOCK* thr = QZLQthThread();
                        if (thr->thr_cursession != &thr->thr_default) std::printf("a session of the parent's is current\n");
                        SQLCA ca{};
                        QZsqInit(&ca);
                        QZsqDisconnect();
                        for (const char* name : names)
                            if (QZLQstSessionTake(thr, name, 0, false) != LQ_TAKE_BUSY) std::printf("took %s\n", name);
                    }).join();
                }
                std::printf("a thread with a parent's id: %d\n", matched);
                std::fflush(stdout);
                PCexit(4);
            }
            int cs = 0;
            waitpid(child, &cs, 0);
            std::printf("child ended with %d\n", WIFEXITED(cs) ? WEXITSTATUS(cs) : -1);
            go_on = true;
            for (std::thread& th : holders) th.join();
            SQLCA ca{};
            QZsqInit(&ca);
            if (QZLQstSessionTake(QZLQthThread(), "left", 0, false) == LQ_TAKEN && select_number(&ca, "select 4") == 4)
                std::printf("left selects\n");
            disconnect(&ca);
            std::printf("held sessions that select: %d\n", selected.load());
            std::fflush(stdout);
        },
        60);
    ASSERT_TRUE(run.ended) << run.out;
    if (run.out.find("a thread with a parent's id: 0\n") != std::string::npos)
        GTEST_SKIP() << "no thread of the child got the id of a thread of the parent's";
    EXPECT_EQ(run.out, "a thread with a parent's id: 1\nchild ended with 4\nleft selects\nheld sessions that select: 3\n");
}

// A fork child that ends, however, without a disconnect of its own leaves
// the connections it has from its parent to the parent: its copies close
// with it, and the parent's session goes on, with its open transaction.
// A disconnect the child's program asks for still ends the connection.
TEST(Threads, AForkChildsEndLeavesItsParentsConnections) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    struct Case {
        const char* what;
        void (*end)(SQLCA* ca);
        int status;
        bool parent_goes_on;
    };
    const Case cases[] = {
        {"SQL STOP", [](SQLCA* ca) { QZsqStop(ca); }, 1, true},
        {"PCexit", [](SQLCA*) { PCexit(3); }, 3, true},
        {"exit", [](SQLCA*) { std::exit(3); }, 3, true},
        {"_exit", [](SQLCA*) { _exit(3); }, 3, true},
        {"a disconnect, then PCexit",
         [](SQLCA* ca) {
             disconnect(ca);
             PCexit(ca->sqlcode == 0 ? 3 : 4);
         },
         3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SQLCA ca{};
        ASSERT_EQ(connect_as(&ca, "forked"), 0) << failure(&ca);
        QZsqInit(&ca);
        ASSERT_EQ(exec(&ca, "create temporary table kept (n integer)"), 0) << failure(&ca);
        ASSERT_EQ(exec(&ca, "insert into kept values (5)"), 0) << failure(&ca);
        const ChildRun run = run_child([&] {
            alarm(20);
            c.end(&ca);
        }, 30);
        EXPECT_TRUE(exited_with(run, c.status)) << "status " << run.status << "\n" << run.out;
        EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
        if (c.parent_goes_on) {
            EXPECT_EQ(select_number(&ca, "select n from kept"), 5) << failure(&ca);
        } else {
            EXPECT_EQ(select_number(&ca, "select n from kept"), -1);
        }
        disconnect(&ca);
    }
    EXPECT_EQ(QZglbcb->session_count, 0);
}

}  // namespace
