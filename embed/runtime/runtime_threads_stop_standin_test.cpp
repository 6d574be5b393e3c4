// Sessions ended while other threads use them: a program that stops while
// other threads are inside statements or connect, the SQLCA a disconnect of
// a session another thread used reports into, connections ended while the
// connect that let go of them goes on, and a session cut off inside a call.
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
#include "tools/testsupport/thread_state.h"
#include "embed/runtime/runtime_threads_standin.h"

using namespace standin;
using namespace threads_standin;

namespace {

// The blocks of the threads that are inside statements when the program
// stops; set before the stop.
const std::vector<LQ_THREAD_BLOCK*>* busy_blocks = nullptr;

// An exit handler of the program's own, registered after the runtime's, so
// it runs after the stop ended the sessions and before the process ends:
// the sessions still listed, how many of them busy threads hold, and the
// associations still open.
void report_left() {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    int listed = 0, held = 0;
    MUp_semaphore(&g->list_sem);
    for (const LQ_SESSION_BLOCK* s = g->sessions; s != nullptr; s = s->ses_next) {
        ++listed;
        if (std::find(busy_blocks->begin(), busy_blocks->end(), s->ses_holder) != busy_blocks->end()) ++held;
    }
    MUv_semaphore(&g->list_sem);
    char value[32] = {};
    i4 len = sizeof value - 1, perms = 0;
    const long long associations =
        MOget(-1, "exp.gcf.gca.assoc_count", "0", &len, value, &perms) == OK ? std::atoll(value) : -1;
    std::printf("left %d sessions, %d held by busy threads; %lld associations\n", listed, held, associations);
    std::fflush(stdout);
}

// The child's program: a connection of its own, one that a thread made and
// left behind when it ended, and `busy` threads each checking orders on a
// connection of its own for as long as the process lives. Once every busy
// thread has finished a check and all are seen waiting for the server's
// answer at once, it stops as "whenever sqlerror stop" does.
[[noreturn]] void stop_while_busy(int busy) {
    SQLCA ca{};
    if (connect_as(&ca, "stopping") != 0) {
        std::printf("stopping: connect %s\n", failure(&ca).c_str());
        std::fflush(stdout);
        _exit(3);
    }
    std::thread([] {
        SQLCA own{};
        if (connect_as(&own, "leftover") != 0) std::printf("leftover: connect %s\n", failure(&own).c_str());
    }).join();
    std::vector<LQ_THREAD_BLOCK*> blocks(static_cast<size_t>(busy));
    std::vector<pid_t> tids(static_cast<size_t>(busy));
    std::atomic<int> checked{0};
    for (int t = 0; t < busy; ++t) {
        std::thread([&blocks, &tids, &checked, t] {
            blocks[t] = QZLQthThread();
            tids[t] = threadstate::own_tid();
            SQLCA own{};
            const std::string name = "busy" + std::to_string(t);
            if (connect_as(&own, name.c_str()) != 0) {
                std::printf("%s: connect %s\n", name.c_str(), failure(&own).c_str());
                std::fflush(stdout);
                return;
            }
            for (size_t i = 0;; ++i) {
                std::string line;
                check_order(&own, kKeys[i % std::size(kKeys)], &line);
                if (i == 0) ++checked;
            }
        }).detach();
    }
    const long long give_up = monotonic_ms() + 30000;
    while (checked.load() < busy && monotonic_ms() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Every busy thread inside a statement at once: waiting for the
    // server's answer.
    if (!threadstate::wait_asleep_in(tids, {SYS_poll, SYS_ppoll}, 30000)) {
        std::printf("the busy threads were never all seen waiting for an answer\n");
        std::fflush(stdout);
        _exit(4);
    }
    busy_blocks = &blocks;
    PCatexit(report_left);
    std::printf("stop now\n");
    std::fflush(stdout);
    QZsqStop(&ca);
}

// A program stops while other threads are inside statements: it ends with
// status 1 (the busy threads never finish, so a stop that waited for them
// would never end), having ended its own session and the one a finished
// thread left, but neither taken, broken off nor freed a session a busy
// thread holds (the end of the process closes those). With no other thread
// the stop ends every session and the communication facility, as always.
TEST(Threads, StopWhileOtherThreadsRunStatements) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    struct Case {
        int busy, runs;
        const char* left;
    };
    const Case cases[] = {
        {6, 2, "left 6 sessions, 6 held by busy threads; 6 associations\n"},
        {0, 1, "left 0 sessions, 0 held by busy threads; 0 associations\n"},
    };
    for (const Case& c : cases) {
        for (int r = 0; r < c.runs; ++r) {
            SCOPED_TRACE(std::to_string(c.busy) + " busy threads, run " + std::to_string(r));
            const ChildRun run = run_child([&] { stop_while_busy(c.busy); }, 60);
            ASSERT_TRUE(run.ended) << "did not end within a minute\n" << run.out;
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1)
                << "status " << run.status << "\n" << run.out;
            ASSERT_NE(run.out.find("stop now\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("SQL STOP.\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(c.left), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
        }
    }
}

// Whether every byte of `bytes` is `b`.
bool all_bytes(const void* bytes, size_t n, unsigned char b) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    return std::all_of(p, p + n, [b](unsigned char c) { return c == b; });
}

// A disconnect (by name, by id, of all) of a session that another thread
// used last reports into the disconnecting statement's SQLCA and SQLCODE
// variable, never into those of the other thread's statements: the
// session's transaction cannot be committed (a deferred unique key two
// rows break), so the disconnect fails, and its caller must see that.
// Whether the other thread has ended or goes on with a session of its own
// (which leaves a disconnect of all refused), its SQLCA and variable stay
// as it left them; the session ends, on the server too.
TEST(Threads, ADisconnectReportsIntoItsCallersSqlca) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    enum By { kName, kId, kAll };
    struct Case {
        bool ends;
        By by;
        const char* what;
    };
    const Case cases[] = {
        {true, kName, "by name, the other thread has ended"},
        {true, kId, "by id, the other thread has ended"},
        {true, kAll, "all, the other thread has ended"},
        {false, kName, "by name, the other thread goes on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool ends = c.ends;
        auto theirs = std::make_unique<SQLCA>();
        i4 their_code = 0;
        std::string on_server;
        std::string setup;
        std::latch left(1), looked(1);
        std::thread other([&] {
            SQLCA* ca = theirs.get();
            if (connect_as(ca, "lastused") != 0 || (on_server = session_name(ca)).empty() ||
                exec(ca, "create temp table pair (k integer unique deferrable initially deferred)") != 0 ||
                exec(ca, "insert into pair values (1), (1)", &their_code) != 0) {
                setup = failure(ca);
            } else if (!ends) {
                QZsqlcdInit(ca, &their_code);
                QZLQcnConName("goeson");
                QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
                if (ca->sqlcode != 0) setup = "second connect: " + failure(ca);
            }
            if (ends) return;
            std::memset(ca, 0x5a, sizeof *ca);
            their_code = 0x5a5a5a5a;
            left.count_down();
            looked.wait();
            disconnect(ca);
        });
        if (ends) {
            other.join();
            std::memset(theirs.get(), 0x5a, sizeof(SQLCA));
            their_code = 0x5a5a5a5a;
        } else {
            left.wait();
        }
        ASSERT_EQ(setup, "");
        const LQ_SESSION_BLOCK* listed = QZLQscConnNameHandle("lastused");
        ASSERT_NE(listed, nullptr);
        const i4 id = listed->ses_id;
        SQLCA mine{};
        i4 my_code = 1;
        QZsqlcdInit(&mine, &my_code);
        if (c.by == kName) QZLQcnConName("lastused");
        else QZLQsidSessID(c.by == kId ? id : LQ_SESSID_ALL);
        QZsqDisconnect();
        EXPECT_LT(mine.sqlcode, 0);
        EXPECT_EQ(my_code, mine.sqlcode);
        EXPECT_TRUE(all_bytes(theirs.get(), sizeof(SQLCA), 0x5a)) << "their sqlcode " << theirs->sqlcode;
        EXPECT_EQ(their_code, 0x5a5a5a5a);
        EXPECT_EQ(QZLQscConnNameHandle("lastused"), nullptr);
        if (!ends) {
            looked.count_down();
            other.join();
        }
        EXPECT_EQ(sessions_left({on_server}), std::vector<std::string>{});
    }
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// Connects one after the other from `threads` threads, `rounds` each: each
// connect lets go of the connection made before it. Before each but the
// first, a connect under the name of the current connection fails, which
// leaves that one current and the failure in the SQLCA. Names are
// "<prefix><thread>_<round>"; made[t] counts the connects of thread t.
struct ConnectChains {
    std::vector<std::atomic<int>> made;
    std::vector<std::vector<std::string>> wrong;
    std::vector<std::vector<std::string>> on_server;  // the sessions' names there
    std::vector<std::thread> threads;

    static std::string name(const char* prefix, int t, int round) {
        return prefix + std::to_string(t) + "_" + std::to_string(round);
    }
    ConnectChains(int n, int rounds, const char* prefix) : made(n), wrong(n), on_server(n) {
        for (int t = 0; t < n; ++t) {
            threads.emplace_back([this, t, rounds, prefix] {
                SQLCA ca{};
                for (int r = 0; r < rounds; ++r) {
                    if (r > 0) {
                        const std::string current = name(prefix, t, r - 1);
                        const int code = connect_as(&ca, current.c_str());
                        const char* now = QZLQthThread()->thr_cursession->ses_conname;
                        if (code != -GE_BAD_ARGUMENT || ca.sqlerrd[0] != E_LQ0041_DUP_CONNAME ||
                            now == nullptr || current != now)
                            wrong[t].push_back("connect again as " + current + ": " + failure(&ca) + ", now " +
                                               (now != nullptr ? now : "none"));
                    }
                    if (connect_as(&ca, name(prefix, t, r).c_str()) != 0) {
                        wrong[t].push_back("connect " + std::to_string(r) + ": " + failure(&ca));
                        break;
                    }
                    on_server[t].push_back(session_name(&ca));
                    made[t].store(r + 1);
                }
                if (!wrong[t].empty()) made[t].store(rounds);
            });
        }
    }
};

// Threads connect one connection after another, each connect letting go of
// the one before; as soon as a connection is let go, another thread ends
// it by name. The connect that let go of it must not look at it again
// (another thread frees it meanwhile): every connect succeeds, every
// connection ends, on the server too.
TEST(Threads, ConnectionsLetGoOfAreEndedWhileTheirConnectGoesOn) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    constexpr int kChains = 4, kRounds = 12;
    ConnectChains chains(kChains, kRounds, "chain");
    std::vector<std::vector<std::string>> reaped_wrong(kChains);
    std::vector<std::thread> reapers;
    for (int t = 0; t < kChains; ++t) {
        reapers.emplace_back([&, t] {
            SQLCA ca{};
            // Connection r is let go of by connect r + 1; the last one by
            // its thread's end.
            for (int r = 0; r < kRounds; ++r) {
                const std::string name = ConnectChains::name("chain", t, r);
                while (chains.made[t].load() <= r) std::this_thread::yield();
                for (;;) {
                    QZsqInit(&ca);
                    QZLQcnConName(name.c_str());
                    QZsqDisconnect();
                    if (ca.sqlcode == 0) break;
                    if (ca.sqlerrd[0] != E_LQ00CA_DISCONNECT_BUSY) {
                        reaped_wrong[t].push_back(name + ": " + failure(&ca));
                        break;
                    }
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& th : chains.threads) th.join();
    for (std::thread& th : reapers) th.join();
    std::vector<std::string> on_server;
    for (int t = 0; t < kChains; ++t) {
        EXPECT_EQ(chains.wrong[t], std::vector<std::string>{}) << "thread " << t;
        EXPECT_EQ(reaped_wrong[t], std::vector<std::string>{}) << "thread " << t;
        on_server.insert(on_server.end(), chains.on_server[t].begin(), chains.on_server[t].end());
    }
    EXPECT_EQ(std::count(on_server.begin(), on_server.end(), std::string()), 0);
    EXPECT_EQ(on_server.size(), static_cast<size_t>(kChains * kRounds));
    EXPECT_EQ(sessions_left(on_server), std::vector<std::string>{});
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// A program stops while its other threads connect one connection after
// another: the stop ends every connection a connect has let go of, and
// the connect that let go of it does not look at it again. The program
// ends with status 1 and no sanitizer report.
TEST(Threads, StopWhileOtherThreadsConnect) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const ChildRun stopped = run_child([] {
            constexpr int kChains = 4;
            ConnectChains chains(kChains, 1000, "stopchain");
            for (int t = 0; t < kChains; ++t)
                while (chains.made[t].load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The stop ends the process with them: not threads left to be joined.
            for (std::thread& th : chains.threads) th.detach();
            std::printf("stop now\n");
            SQLCA ca{};
            QZsqStop(&ca);
        }, 60);
        EXPECT_TRUE(exited_with(stopped, 1)) << "status " << stopped.status << "\n" << stopped.out;
        EXPECT_NE(stopped.out.find("stop now\nSQL STOP.\n"), std::string::npos) << stopped.out;
        EXPECT_EQ(stopped.out.find("Sanitizer"), std::string::npos) << stopped.out;
    }
}

// How a thread leaves connection "cut": cancelled inside a statement
// (waiting for the server's answer to a select that takes seconds),
// cancelled between statements (asleep in the program's own code), or
// ending with the connect still open for its session parameters.
enum class Left { kCancelledInside, kCancelledBetween, kConnectOpen };

// The thread leaves "cut" as `how` says; what another thread's disconnect
// of "cut" then gets, printed as "<sqlcode> <sqlerrd[0]>", and whether the
// session ended on the server ("ended on the server"); then the program
// stops.
[[noreturn]] void leave_then_stop(Left how) {
    struct Held {
        Left how;
        long long backend = -1;
        std::string on_server{};
        std::atomic<bool> connected{false};
    } held{how};
    pthread_t holder;
    pthread_create(&holder, nullptr, [](void* arg) -> void* {
        auto* h = static_cast<Held*>(arg);
        cancelled_thread::arm();
        SQLCA ca{};
        if (h->how == Left::kConnectOpen) QZsqMods(2);
        if (connect_as(&ca, "cut") == 0 && h->how != Left::kConnectOpen) {
            h->backend = backend_pid(&ca);
            h->on_server = session_name(&ca);
        }
        h->connected = true;
        if (h->how == Left::kConnectOpen) return nullptr;
        // Long enough for the probe, a process of its own, to see it on a
        // loaded machine; nothing waits for its end.
        if (h->how == Left::kCancelledInside) select_number(&ca, "select count(*) from pg_sleep(10)");
        for (;;) sleep(1);
    }, &held);
    while (!held.connected.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (how == Left::kCancelledInside && !backend_sleeping(held.backend)) std::printf("select not seen\n");
    if (how != Left::kConnectOpen) pthread_cancel(holder);
    pthread_join(holder, nullptr);
    SQLCA ca{};
    QZsqInit(&ca);
    QZLQcnConName("cut");
    QZsqDisconnect();
    std::printf("%d %d\n", ca.sqlcode, ca.sqlcode < 0 ? ca.sqlerrd[0] : 0);
    if (ca.sqlcode == 0 && !held.on_server.empty() && sessions_left({held.on_server}).empty())
        std::printf("ended on the server\n");
    std::fflush(stdout);
    QZsqStop(&ca);
}

// A session whose thread was cancelled inside a statement is not handed
// on as idle (its association may still wait for an answer into the ended
// thread's stack): another thread's disconnect is refused as busy at once,
// and a stop passes it by and ends. One whose thread was cancelled between
// statements is free: the disconnect ends it, on the server too; so is one
// whose thread ended with its connect open for session parameters, which
// waits for nothing from the server.
TEST(Threads, ASessionCutOffInsideACallIsBusy) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    char busy[32];
    std::snprintf(busy, sizeof busy, "%d %d\n", -GE_SEQUENCE, E_LQ00CA_DISCONNECT_BUSY);
    struct Case {
        Left how;
        const char* what;
        std::string printed;
    };
    const Case cases[] = {
        {Left::kCancelledInside, "cancelled inside a statement", busy},
        {Left::kCancelledBetween, "cancelled between statements", "0 0\nended on the server\n"},
        {Left::kConnectOpen, "connect left open", "0 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] { leave_then_stop(c.how); }, 30);
        EXPECT_TRUE(exited_with(run, 1)) << "status " << run.status << "\n" << run.out;
        // The stop prints the refusal's text first.
        EXPECT_EQ(run.out.substr(0, c.printed.size()), c.printed) << run.out;
        EXPECT_TRUE(run.out.ends_with("SQL STOP.\n")) << run.out;
        EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
    }
}

}  // namespace
