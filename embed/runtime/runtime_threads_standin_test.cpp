// Several threads on the runtime at once: threads whose first runtime calls
// come together, each with its own SQLCA and its own named connection,
// running the order check's two selects; first calls spread over the
// facilities under the runtime; connect flags that stay with the thread that
// gave them; a connection that other threads try to disconnect by name
// while it is current in its own, and one whose thread has ended; decimal
// conversions that overflow while other threads convert cleanly; threads
// that connect and disconnect at once; a later thread with an ended
// thread's id, and threads whose ids agree in their low bits.
//
// The connection tests run only under the CTest fixture "standin". Each test
// expects a process of its own (CTest runs them so): the first test needs
// the runtime untouched when it starts. The helpers they share are in
// runtime_threads_standin.h, beside the other thread tests on the stand-ins.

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
#include "tools/testsupport/placed_stacks.h"
#include "tools/testsupport/standin_env.h"
#include "embed/runtime/runtime_threads_standin.h"

using namespace standin;
using namespace threads_standin;

namespace {

struct Worker {
    SQLCA* thread_sqlca = nullptr;
    std::string connect_failure;
    std::vector<std::string> wrong;  // "<key>: <what came>"
};

// The runtime's first calls of the process, from kThreads threads at once:
// each connects under a name of its own, checks every order, disconnects.
// Prints what went wrong; the number of problems.
int first_calls_together(const std::map<long long, std::string>& want) {
    std::vector<Worker> workers(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Worker& w = workers[t];
            SQLCA ca{};
            char name[16];
            std::snprintf(name, sizeof name, "audit%d", t);
            start.arrive_and_wait();
            w.thread_sqlca = QZsqlca();
            if (connect_as(&ca, name) != 0) {
                w.connect_failure = failure(&ca);
                return;
            }
            for (long long key : kKeys) {
                std::string got;
                check_order(&ca, key, &got);
                if (got != want.at(key)) w.wrong.push_back(std::to_string(key) + ": " + got);
            }
            disconnect(&ca);
        });
    }
    for (std::thread& th : threads) th.join();

    int problems = 0;
    auto problem = [&](int t, const std::string& what) {
        std::printf("thread %d: %s\n", t, what.c_str());
        ++problems;
    };
    int on_program_sqlca = 0;
    for (int t = 0; t < kThreads; ++t) {
        const Worker& w = workers[t];
        if (!w.connect_failure.empty()) problem(t, "connect: " + w.connect_failure);
        for (const std::string& wrong : w.wrong) problem(t, "order " + wrong);
        if (w.thread_sqlca == &sqlca) ++on_program_sqlca;
        for (int u = t + 1; u < kThreads; ++u)
            if (w.thread_sqlca == workers[u].thread_sqlca) problem(t, "shares its SQLCA with " + std::to_string(u));
    }
    // Only the thread that ran the start-up uses the program's SQLCA.
    if (on_program_sqlca != 1) problem(-1, std::to_string(on_program_sqlca) + " threads on the program's SQLCA");
    if (QZglbcb->session_count != 0) problem(-1, std::to_string(QZglbcb->session_count) + " sessions left");
    return problems;
}

// Runs body() in `runs` processes of their own, one after the other, so
// that its threads make the first calls of the process; a crash, a
// sanitizer's report or a problem the body counts fails the run, with what
// the process printed.
void in_fresh_processes(int runs, const std::function<int()>& body) {
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        std::fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            const int problems = body();
            std::fflush(stdout);
            _exit(problems == 0 ? 0 : 1);
        }
        close(out[1]);
        const std::string got = fe_read_all(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
        EXPECT_EQ(got.find("Sanitizer"), std::string::npos) << got;
    }
}

// Each run is a process of its own, so that its threads make the runtime's
// first calls; a crash shows as that process's end.
TEST(Threads, FirstCallsTogetherEachWithItsOwnConnection) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const std::map<long long, std::string> want = database_totals();
    ASSERT_EQ(want.size(), std::size(kKeys));
    in_fresh_processes(6, [&] { return first_calls_together(want); });
}

// The facilities under the runtime whose first calls come together.
enum Facility { kMessage, kThreadBlocks, kConnect, kFloatText, kHostConversion, kFrames, kEnvironment, kFacilities };

STATUS pass_on(EX_SIGNAL_INFO*) { return EX_RESIGNAL; }

// What facility f answers on the calling thread, as text.
std::string first_call(Facility f, int t) {
    switch (f) {
    case kMessage:
        return ERget(E_LQ00CA_DISCONNECT_BUSY);
    case kThreadBlocks:
        return QZsqlca() != nullptr && QZLQasGetThrAdfcb() != nullptr ? "blocks" : "no block";
    case kConnect: {
        SQLCA ca{};
        const std::string name = "spread" + std::to_string(t);
        if (connect_as(&ca, name.c_str()) != 0) return "connect: " + failure(&ca);
        std::string line;
        check_order(&ca, kKeys[0], &line);
        disconnect(&ca);
        return line;
    }
    case kFloatText: {
        char buf[32];
        i2 len = 0;
        // Below what three decimals show: the underflow switch decides.
        CVfa(14, 3, 'f', '.', buf, &len, 1.25e-7);
        return std::string(buf, static_cast<size_t>(len));
    }
    case kHostConversion: {
        u_i1 pk[CV_PK_BYTES(6)] = {};
        if (CVapk("1234.56", '.', 6, 2, pk) != OK) return "no decimal";
        const DB_VALUE_DESC col{pk, CV_PK_BYTES(6), DB_DEC_TYPE, 6 * 256 + 2, -1};
        f8 got = 0;
        ADH_HOST_VALUE hv{DB_FLT_TYPE, 8, &got, nullptr};
        if (adh_dbcvtev(QZLQasGetThrAdfcb(), &col, &hv) != E_DB_OK) return "conversion failed";
        return std::to_string(got);
    }
    case kFrames: {
        EX_HANDLER_FRAME ex;
        EXsetup(pass_on, &ex);
        EXdelete();
        return "frames";
    }
    case kEnvironment: {
        char* value = nullptr;
        NMgtAt("QZ_SYSTEM", &value);
        return value != nullptr ? value : "(unset)";
    }
    default:
        return "";
    }
}

// Several threads for each facility make the first calls of the process at
// once; each must answer as a second call on one thread does.
int facilities_first_together(const std::map<long long, std::string>& want) {
    constexpr int kSpread = 2 * kFacilities + 2;
    std::vector<std::string> got(kSpread);
    std::latch start(kSpread);
    std::vector<std::thread> threads;
    for (int t = 0; t < kSpread; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            got[t] = first_call(static_cast<Facility>(t % kFacilities), t);
        });
    }
    for (std::thread& th : threads) th.join();
    int problems = 0;
    for (int t = 0; t < kSpread; ++t) {
        const auto f = static_cast<Facility>(t % kFacilities);
        const std::string again = f == kConnect ? want.at(kKeys[0]) : first_call(f, t);
        if (got[t] != again) {
            std::printf("thread %d (facility %d): \"%s\", later \"%s\"\n", t, f, got[t].c_str(), again.c_str());
            ++problems;
        }
    }
    if (QZglbcb->session_count != 0) {
        std::printf("%d sessions left\n", QZglbcb->session_count);
        ++problems;
    }
    return problems;
}

TEST(Threads, FirstCallsSpreadOverTheFacilities) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const std::map<long long, std::string> want = database_totals();
    ASSERT_EQ(want.count(kKeys[0]), 1u);
    in_fresh_processes(5, [&] { return facilities_first_together(want); });
}

// Display widths given at one thread's connect reach neither the start-up
// thread's statements outside a connection nor another thread's.
TEST(Threads, ConnectFlagsStayWithTheirThread) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    ADF_SESSION_BLOCK* own = QZLQthThread()->thr_default.ses_adfcb;
    ASSERT_NE(own, nullptr);
    const i4 start_width = own->scb_c_width;
    ASSERT_NE(start_width, 5);

    i4 flagged = 0, in_session = 0, later = 0;
    int code = 1;
    // The flagged thread stays until the later one has looked: a thread
    // that has ended may pass its id on.
    std::latch connected(1), looked(1);
    std::thread flagging([&] {
        SQLCA ca{};
        code = connect_as(&ca, "wide", "-c5");
        flagged = QZLQthThread()->thr_default.ses_adfcb->scb_c_width;
        in_session = QZLQasGetThrAdfcb()->scb_c_width;
        disconnect(&ca);
        connected.count_down();
        looked.wait();
    });
    std::thread looking([&] {
        connected.wait();
        later = QZLQthThread()->thr_default.ses_adfcb->scb_c_width;
        looked.count_down();
    });
    flagging.join();
    looking.join();
    ASSERT_EQ(code, 0);
    EXPECT_EQ(flagged, 5);
    EXPECT_EQ(in_session, 5);
    EXPECT_EQ(own->scb_c_width, start_width);
    EXPECT_EQ(later, start_width);
}

// One connection name asked for by several threads at once: exactly one
// gets it.
TEST(Threads, OneNameGoesToOneThread) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    int codes[kThreads] = {};
    std::latch start(kThreads);
    std::latch connected(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SQLCA ca{};
            start.arrive_and_wait();
            codes[t] = connect_as(&ca, "shared");
            // Held until every thread has tried.
            connected.arrive_and_wait();
            if (codes[t] == 0) disconnect(&ca);
        });
    }
    for (std::thread& th : threads) th.join();
    int winners = 0;
    for (int code : codes) {
        if (code == 0) ++winners;
        else EXPECT_EQ(code, -GE_BAD_ARGUMENT);
    }
    EXPECT_EQ(winners, 1);
}

// A connection that one thread makes, uses and ends again and again, while
// other threads disconnect it by name. It is current in its own thread for
// as long as it exists, so every other thread's disconnect must be refused:
// as busy while it is there, as unknown while it is not. Its owner's work
// goes on untouched.
TEST(Threads, DisconnectByNameOfAnotherThreadsConnectionIsRefused) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const std::map<long long, std::string> want = database_totals();
    ASSERT_EQ(want.count(kKeys[0]), 1u);
    constexpr int kRounds = 30;
    constexpr int kOthers = 2;
    std::atomic<bool> done{false};
    std::atomic<int> attempts{0};
    std::vector<std::string> owner_wrong;
    struct Tally {
        int busy = 0, unknown = 0;
        std::vector<std::string> wrong;
    };
    Tally tallies[kOthers];
    std::vector<std::thread> others;
    for (int t = 0; t < kOthers; ++t) {
        others.emplace_back([&, t] {
            SQLCA ca{};
            while (!done.load()) {
                QZsqInit(&ca);
                QZLQcnConName("a1");
                QZsqDisconnect();
                if (ca.sqlcode == -GE_SEQUENCE && ca.sqlerrd[0] == E_LQ00CA_DISCONNECT_BUSY)
                    ++tallies[t].busy;
                else if (ca.sqlcode == -GE_SEQUENCE && ca.sqlerrd[0] == E_LQ00BF_NO_SUCH_SESSION)
                    ++tallies[t].unknown;
                else
                    tallies[t].wrong.push_back(ca.sqlcode == 0 ? "disconnected it" : failure(&ca));
                ++attempts;
            }
        });
    }
    std::thread owner([&] {
        SQLCA ca{};
        for (int round = 0; round < kRounds; ++round) {
            if (connect_as(&ca, "a1") != 0) {
                owner_wrong.push_back("connect: " + failure(&ca));
                break;
            }
            // Of the attempts that end from now on, at most one per other
            // thread began before the connection was there.
            const int seen = attempts.load();
            while (attempts.load() <= seen + kOthers) std::this_thread::yield();
            std::string line;
            check_order(&ca, kKeys[0], &line);
            if (line != want.at(kKeys[0])) owner_wrong.push_back("order: " + line);
            disconnect(&ca);
            if (ca.sqlcode != 0) owner_wrong.push_back("disconnect: " + failure(&ca));
        }
        done = true;
    });
    owner.join();
    for (std::thread& th : others) th.join();
    EXPECT_EQ(owner_wrong, std::vector<std::string>{});
    int busy = 0;
    for (const Tally& tally : tallies) {
        EXPECT_EQ(tally.wrong, std::vector<std::string>{});
        busy += tally.busy;
    }
    // Every round saw at least one attempt while the connection was there.
    EXPECT_GE(busy, kRounds);
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// A thread that ends lets go of the connection it leaves behind: another
// thread may then disconnect it by name.
TEST(Threads, ConnectionAThreadLeftIsFreeForAnother) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    int code = 1;
    std::thread([&] {
        SQLCA ca{};
        code = connect_as(&ca, "left");
    }).join();
    ASSERT_EQ(code, 0);
    SQLCA ca{};
    QZsqInit(&ca);
    QZLQcnConName("left");
    QZsqDisconnect();
    EXPECT_EQ(ca.sqlcode, 0) << failure(&ca);
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// A decimal total through the host conversion on each thread's own
// datatype block: half the threads overflow a 2-byte integer, the others
// convert cleanly; every call must come back as its own.
TEST(Threads, OverflowFailsWhileOtherThreadsConvert) {
    runtime_touched = true;
    constexpr int kCalls = 20000;
    struct Case {
        const char* text;
        i4 prec, scale;
        i2 host_type;
        u_i2 host_len;
        bool overflows;
        f8 want;
    };
    static constexpr Case cases[] = {
        {"123456.78", 8, 2, DB_INT_TYPE, 2, true, 0},
        {"1234.56", 6, 2, DB_FLT_TYPE, 8, false, 1234.56},
        {"-99999999999", 11, 0, DB_INT_TYPE, 4, true, 0},
        {"-12345.67", 7, 2, DB_INT_TYPE, 4, false, -12345},
    };
    int wrong[kThreads] = {};
    std::string first[kThreads];
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Case& c = cases[t % std::size(cases)];
            u_i1 pk[CV_PK_BYTES(39)] = {};
            if (CVapk(c.text, '.', c.prec, c.scale, pk) != OK) {
                wrong[t] = -1;
                return;
            }
            const DB_VALUE_DESC col{pk, CV_PK_BYTES(c.prec), DB_DEC_TYPE, static_cast<i2>(c.prec * 256 + c.scale),
                                    -1};
            start.arrive_and_wait();
            ADF_SESSION_BLOCK* cb = QZLQasGetThrAdfcb();
            for (int i = 0; i < kCalls; ++i) {
                alignas(8) u_i1 host[8] = {};
                ADH_HOST_VALUE hv{c.host_type, c.host_len, host, nullptr};
                const DB_STATUS st = adh_dbcvtev(cb, &col, &hv);
                f8 got = 0;
                if (c.host_type == DB_FLT_TYPE) std::memcpy(&got, host, 8);
                else if (c.host_len == 2) got = *reinterpret_cast<i2*>(host);
                else got = *reinterpret_cast<i4*>(host);
                const bool ok = c.overflows ? st != E_DB_OK && cb->scb_error.err_id == E_AD1013_EMBEDDED_NUMOVF
                                            : st == E_DB_OK && got == c.want;
                if (!ok && wrong[t]++ == 0)
                    first[t] = "status " + std::to_string(st) + ", error " + std::to_string(cb->scb_error.err_id) +
                               ", value " + std::to_string(got);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(cases[t % std::size(cases)].text);
        EXPECT_EQ(wrong[t], 0) << "first: " << first[t];
    }
}

// Threads that connect and disconnect named sessions at once: in every
// round half of them disconnect while the other half connect, so that the
// association one thread ends is taken up at once by another's connect,
// whose work the ending thread must not read as its own.
TEST(Threads, ConnectAndDisconnectTogether) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    constexpr int kRounds = 40;
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::barrier round_start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SQLCA ca{};
            const std::string name = "churn" + std::to_string(t);
            bool connected = false;
            for (int round = 0; round <= kRounds; ++round) {
                round_start.arrive_and_wait();
                if (connected) {
                    disconnect(&ca);
                    if (ca.sqlcode != 0) wrong[t].push_back("disconnect: " + failure(&ca));
                    connected = false;
                } else if (round < kRounds && (round > 0 || t % 2 == 0)) {
                    connected = connect_as(&ca, name.c_str()) == 0;
                    if (!connected) wrong[t].push_back("connect: " + failure(&ca));
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "thread " << t;
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// A detached thread that called the runtime ends; a later thread that gets
// the same thread id takes its block up. It finds the block as a new
// thread finds one: no connection name, session id or SQLSTATE variable of
// the ended thread's, so that its statements neither use nor write
// anything of the ended thread's; and it uses the block only after the
// ended thread's last writes to it (the thread sanitizer checks that).
TEST(Threads, ALaterThreadWithTheSameIdFindsItsBlockClean) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    QZLQthThread();
    struct Ended {
        std::atomic<bool> done{false};
        pthread_t id{};
        pid_t tid = 0;
        LQ_THREAD_BLOCK* block = nullptr;
        char state[6] = "";
    } ended;
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t first;
    ASSERT_EQ(pthread_create(&first, &detached, [](void* arg) -> void* {
        auto* e = static_cast<Ended*>(arg);
        e->block = QZLQthThread();
        QZsqGdInit(32, e->state);
        QZLQcnConName("ended");
        QZLQsidSessID(7);
        std::memcpy(e->state, "XXXXX", 6);
        e->id = pthread_self();
        e->tid = gettid();
        e->done = true;
        return nullptr;
    }, &ended), 0);
    pthread_attr_destroy(&detached);
    while (!ended.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Its stack is free for a new thread only once the kernel has ended it;
    // a thread made before then takes a stack of its own, which the next
    // one would then reuse instead.
    const std::string task = "/proc/self/task/" + std::to_string(ended.tid);
    for (int i = 0; i < 2000 && access(task.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    struct Later {
        bool reused = false;
        LQ_THREAD_BLOCK* block = nullptr;
        std::string conname;
        i4 sessid = -1;
        const void* ssvar = nullptr;
        int sqlcode = 1;
    } later;
    // The ended thread's id goes to a new thread once it has ended.
    for (int attempt = 0; attempt < 200 && !later.reused; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::thread([&] {
            if (!pthread_equal(pthread_self(), ended.id)) return;
            later.reused = true;
            later.block = QZLQthThread();
            later.conname = later.block->thr_conname;
            later.sessid = later.block->thr_sessid;
            later.ssvar = later.block->thr_ssvar;
            SQLCA ca{};
            QZsqInit(&ca);
            QZsqDisconnect();
            later.sqlcode = ca.sqlcode;
        }).join();
    }
    if (!later.reused) GTEST_SKIP() << "no later thread got the ended thread's id";
    EXPECT_EQ(later.block, ended.block);
    EXPECT_EQ(later.conname, "");
    EXPECT_EQ(later.sessid, 0);
    EXPECT_EQ(later.ssvar, nullptr);
    EXPECT_EQ(later.sqlcode, 0);
    EXPECT_STREQ(ended.state, "XXXXX");
}

// Two threads whose ids agree in their low 32 bits, alive together: each
// has a runtime block of its own. The one that never connected finds no
// session (its select fails and changes nothing), and the other's session
// goes on: its next select reads its own row.
struct LowBits {
    std::barrier<>* sync = nullptr;
    pthread_t id[2] = {};
    int connected = -1;
    long long own[2] = {-1, -1};
    long long stranger = -2;
    int stranger_code = 0;
    std::string failure;
};
void* low_bits_connects(void* arg) {
    auto* r = static_cast<LowBits*>(arg);
    r->id[0] = pthread_self();
    SQLCA ca{};
    r->connected = connect_as(&ca, "lowbits");
    if (r->connected == 0) r->own[0] = select_number(&ca, "select 1");
    else r->failure = failure(&ca);
    r->sync->arrive_and_wait();  // 1: connected
    r->sync->arrive_and_wait();  // 2: the other has selected
    if (r->connected == 0) {
        r->own[1] = select_number(&ca, "select 7");
        disconnect(&ca);
    }
    r->sync->arrive_and_wait();  // 3
    return nullptr;
}
void* low_bits_never_connects(void* arg) {
    auto* r = static_cast<LowBits*>(arg);
    r->id[1] = pthread_self();
    SQLCA ca{};
    r->sync->arrive_and_wait();  // 1
    r->stranger = select_number(&ca, "select 99");
    r->stranger_code = ca.sqlcode;
    r->sync->arrive_and_wait();  // 2
    r->sync->arrive_and_wait();  // 3
    return nullptr;
}

TEST(Threads, ThreadsWhoseIdsAgreeInTheirLowBitsHaveBlocksOfTheirOwn) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const placedstacks::Stacks stacks(2);
    if (!stacks.ok()) GTEST_SKIP() << "no room for stacks 4 GiB apart";
    SQLCA own{};
    QZsqInit(&own);  // the runtime's slot is made by the main thread
    std::barrier sync(2);
    LowBits r;
    r.sync = &sync;
    pthread_t a, b;
    ASSERT_TRUE(stacks.start(0, &a, low_bits_connects, &r));
    ASSERT_TRUE(stacks.start(1, &b, low_bits_never_connects, &r));
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
    ASSERT_TRUE(placedstacks::low_bits_agree(r.id[0], r.id[1]));
    ASSERT_EQ(r.connected, 0) << r.failure;
    EXPECT_EQ(r.own[0], 1);
    EXPECT_EQ(r.stranger, -1) << "ran on the other thread's session";
    EXPECT_LT(r.stranger_code, 0);
    EXPECT_EQ(r.own[1], 7);
    EXPECT_EQ(QZglbcb->session_count, 0);
}

}  // namespace
