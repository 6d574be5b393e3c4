// Forks beside other threads' work: forks while other threads connect,
// trace, look up hosts and are cancelled (also with a fork-safe lock of the
// program's own or of a shared library's); error texts looked up in a
// program and its children at once; statements beside a fork and a trace
// write that waits on its output or a name server that does not answer.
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
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/fork_pool.h"
#include "tools/testsupport/fork_steps.h"
#include "tools/testsupport/standin_env.h"
#include "tools/testsupport/trace_pipe.h"
#include "embed/runtime/runtime_threads_standin.h"

using namespace standin;
using namespace threads_standin;

namespace {

// ---- forks while other threads connect, trace, look up hosts and are cancelled ----

// What the threads of the program below do. Those that look up hosts or
// write trace lines are cancelled at random points, and others take their
// place; not those that connect: neither sanitizer follows a thread
// cancelled inside its own wrapper of a blocking call (the address
// sanitizer trips over marks it left on the stack, the thread sanitizer
// stops seeing the thread's locks), and a statement's network wait is one.
// The tests above cancel threads inside statements one at a time.
enum Work { kConnects, kLooksUp, kTraces, kWorks };
const char* const kWorkNames[kWorks] = {"connect", "lookup", "trace"};
constexpr Work kFirstCancelled = kLooksUp;

// One thread of the program. `sent` is set just before the thread is
// cancelled: a call that finds it set after it returned, and not before,
// had the cancel arrive inside it (the counts below).
struct Cancellable {
    Work work = kConnects;
    int slot = 0;
    pthread_t thread{};
    std::atomic<bool> sent{false};
    std::atomic<int> rounds{0};
};
// Whose lock, made fork-safe, the program holds around its connects and
// disconnects: none, one of its own (registered before its first runtime
// call), or a shared library's (registered in the library's constructor).
enum class Pool { kNone, kProgram, kLibrary };
struct Busy {
    Pool pool = Pool::kNone;
    std::atomic<bool> stop{false};
    std::atomic<int> inside[kWorks] = {};  // cancels that arrived inside a call
    std::atomic<int> generation{0};        // names of connections
    std::atomic<int> failed{0};
    std::string failure;                   // the first failure, for the report
    std::mutex failure_lock;
};
Busy* busy = nullptr;
thread_local Cancellable* this_worker = nullptr;

// A call of the library that its thread's cancel may come inside of.
template <class Call>
auto counted(Call call) {
    const bool before = this_worker->sent.load();
    auto result = call();
    if (!before && this_worker->sent.load()) ++busy->inside[this_worker->work];
    return result;
}

void busy_failure(const std::string& what) {
    std::lock_guard<std::mutex> hold(busy->failure_lock);
    if (busy->failed++ == 0) busy->failure = what;
}

// A resolver slow to answer, as a name server over the network is: each
// lookup waits at a cancellation point for a while of its own (up to 20 ms)
// before the C library answers.
thread_local std::mt19937 resolver_random{std::random_device{}()};
int slow_resolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    poll(nullptr, 0, static_cast<int>(resolver_random() % 21));
    return getaddrinfo(node, service, hints, result);
}

// The program's connection pool: a lock of its own, made fork-safe with
// pthread_atfork before the program's first runtime call, held around its
// connects and disconnects.
pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> pool_found_held{0};
void pool_prepare() {
    if (pthread_mutex_trylock(&pool_lock) == 0) return;
    ++pool_found_held;
    pthread_mutex_lock(&pool_lock);
}
void pool_release() { pthread_mutex_unlock(&pool_lock); }

// In the pool's lock when the program has one.
template <class Call>
void pooled(Call call) {
    if (busy->pool == Pool::kProgram) pthread_mutex_lock(&pool_lock);
    if (busy->pool == Pool::kLibrary) fork_pool_lock();
    call();
    if (busy->pool == Pool::kLibrary) fork_pool_unlock();
    if (busy->pool == Pool::kProgram) pthread_mutex_unlock(&pool_lock);
}

void* busy_thread(void* arg) {
    cancelled_thread::arm();
    this_worker = static_cast<Cancellable*>(arg);
    Cancellable& w = *this_worker;
    SQLCA ca{};
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    for (int i = 0; !busy->stop.load(); ++i) {
        pthread_testcancel();
        switch (w.work) {
        case kConnects: {
            const std::string name = "w" + std::to_string(w.slot) + "_" + std::to_string(++busy->generation);
            int code = 0;
            pooled([&] { code = connect_as(&ca, name.c_str()); });
            if (code != 0) {
                busy_failure("connect: " + failure(&ca));
                return nullptr;
            }
            QZLQgstGcaSetTrace(QZLQthThread()->thr_cursession, LQ_TRC_ON);
            for (int k = 0; k < 8; ++k)  // a few statements a connection: the server's slots are shared
                if (select_number(&ca, "select 7") != 7) busy_failure("select: " + failure(&ca));
            pooled([&] { disconnect(&ca); });
            break;
        }
        case kLooksUp: {
            addrinfo* list = nullptr;
            if (counted([&] { return qzCLgetaddrinfo("localhost", "1", &hints, &list); }) == 0) freeaddrinfo(list);
            break;
        }
        case kTraces:
            counted([&] { return TRdisplay("trace line %d of %d\n", i, w.slot); });
            break;
        case kWorks:
            break;
        }
        ++w.rounds;
    }
    return nullptr;
}

// The program: two threads of each kind. They connect (through a slow
// resolver), run selects with the GCA trace on and disconnect (inside the
// program's own lock, when it has one); look up hosts; write trace lines.
// Another thread cancels a thread that looks up or traces at random
// points, `cancels` times, and starts another in its place. Meanwhile the
// main thread forks children in a loop, which end at once with a status
// of their own (through _exit, exit or the runtime's end of process), until
// the cancels are done and forks found a lookup under way, the trace lock
// (and the program's lock) held, or a bound of forks is reached. Prints
// what went wrong and the counts; "done" at the end.
void fork_while_cancelled(Pool pool, int cancels) {
    if (pool == Pool::kProgram) pthread_atfork(pool_prepare, pool_release, pool_release);
    char dir[] = "/tmp/qz_cancelXXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return;  // the traces' files
    std::printf("trace directory %s\n", dir);
    CL_SYSCALL_ERROR err{};
    TRset_file(TR_F_OPEN, "lines", 5, &err);
    pc_getaddrinfo = slow_resolver;
    Busy b;
    b.pool = pool;
    busy = &b;
    constexpr int kEach = 2;
    std::vector<std::unique_ptr<Cancellable>> workers;
    auto start = [&](Work work, int slot) {
        auto w = std::make_unique<Cancellable>();
        w->work = work;
        w->slot = slot;
        pthread_create(&w->thread, nullptr, busy_thread, w.get());
        return w;
    };
    for (int k = 0; k < kWorks; ++k)
        for (int i = 0; i < kEach; ++i) workers.push_back(start(static_cast<Work>(k), k * kEach + i));
    // Every thread has done a round before the forks begin.
    const long long give_up = monotonic_ms() + 60000;
    auto all_went_round = [&] {
        return std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w->rounds.load() > 0; });
    };
    while (!all_went_round() && monotonic_ms() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const u_i4 lookups0 = PCfork_found_held(PC_RANK_CLIB_CALLS), trace0 = PCfork_found_held(PC_RANK_TRACE_OUTPUT);
    auto pool_found_held_now = [pool] {
        return pool == Pool::kProgram ? pool_found_held.load() : pool == Pool::kLibrary ? fork_pool_found_held() : 0;
    };
    std::atomic<bool> cancelling{true};
    std::thread canceller([&] {
        std::mt19937 random(std::random_device{}());
        const size_t first = static_cast<size_t>(kFirstCancelled) * kEach;
        for (int c = 0; c < cancels; ++c) {
            const size_t at = first + random() % (workers.size() - first);
            Cancellable& w = *workers[at];
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            w.sent = true;
            pthread_cancel(w.thread);
            pthread_join(w.thread, nullptr);
            workers[at] = start(w.work, w.slot);
        }
        cancelling = false;
    });
    auto raced = [&] {
        return PCfork_found_held(PC_RANK_CLIB_CALLS) > lookups0 && PCfork_found_held(PC_RANK_TRACE_OUTPUT) > trace0 &&
               (pool == Pool::kNone || pool_found_held_now() > 0) && !cancelling.load();
    };
    const auto status = [](int i) { return 10 + i % 20; };
    std::string wrong;
    int forks = 0;
    for (; forks < 200 && !raced(); forks += 10) {
        const auto forked = forkchildren::fork_children(
            10,
            [&](int i) {
                if (i % 3 == 0) PCexit(status(i));
                if (i % 3 == 1) std::exit(status(i));
                _exit(status(i));
            },
            20, 60);
        wrong += forkchildren::wrong_ends(forked, status);
    }
    b.stop = true;
    canceller.join();
    for (auto& w : workers) pthread_join(w->thread, nullptr);
    std::printf("%s", wrong.c_str());
    if (b.failed > 0) std::printf("%d failures, the first: %s\n", b.failed.load(), b.failure.c_str());
    std::printf("forks that waited for a lookup %u, found the trace lock held %u, waited for the pool %d; in %d forks\n",
                PCfork_found_held(PC_RANK_CLIB_CALLS) - lookups0, PCfork_found_held(PC_RANK_TRACE_OUTPUT) - trace0,
                pool_found_held_now(), forks);
    for (int k = kFirstCancelled; k < kWorks; ++k)
        std::printf("cancels inside a %s: %d\n", kWorkNames[k], b.inside[k].load());
    TRset_file(TR_F_CLOSE, "lines", 5, &err);
    std::filesystem::remove_all(dir);
    std::printf("done\n");
    std::fflush(stdout);
}

// The count in a line "<prefix><number>" of `out`; -1 without one.
long long count_after(const std::string& out, const std::string& prefix) {
    const size_t at = out.find(prefix);
    return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + prefix.size());
}

// A program forks in a loop while its other threads connect, run
// statements, trace and look up hosts through a slow resolver, and those
// that trace or look up are cancelled at random points: every fork returns
// and every child ends with its status. No lock of the library is left
// held by a cancelled thread, and a fork waits for lookups under way
// holding no other lock. With a lock of the program's own, or of a shared
// library's (whose constructor registered its pthread_atfork handlers,
// before the runtime's), fork-safe and held around its connects and
// disconnects, the library's fork handlers run inside that lock's. The
// test counts that forks found a lookup under way, the trace lock (and the
// pool's lock) held, and that cancels arrived inside lookups and trace
// writes.
TEST(Threads, ForksEndWhileOtherThreadsConnectTraceLookUpAndAreCancelled) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    struct Case {
        Pool pool;
        const char* what;
    };
    const Case cases[] = {{Pool::kNone, "plain"},
                          {Pool::kProgram, "with a fork-safe lock of the program's own"},
                          {Pool::kLibrary, "with a fork-safe lock of a shared library's"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] { fork_while_cancelled(c.pool, 40); }, 240);
        ASSERT_TRUE(run.ended) << "did not end within its deadline\n" << run.out;
        EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
        const auto [dir, rest] = named_directory(run.out);
        EXPECT_TRUE(rest.ends_with("done\n")) << run.out;
        EXPECT_EQ(rest.find("child "), std::string::npos) << run.out;
        EXPECT_EQ(rest.find("failures"), std::string::npos) << run.out;
        EXPECT_EQ(rest.find("Sanitizer"), std::string::npos) << run.out;
        EXPECT_GT(count_after(rest, "waited for a lookup "), 0) << run.out;
        EXPECT_GT(count_after(rest, "found the trace lock held "), 0) << run.out;
        if (c.pool != Pool::kNone) {
            EXPECT_GT(count_after(rest, "waited for the pool "), 0) << run.out;
        }
        for (int k = kFirstCancelled; k < kWorks; ++k)
            EXPECT_GT(count_after(rest, std::string("cancels inside a ") + kWorkNames[k] + ": "), 0) << run.out;
        ASSERT_FALSE(dir.empty()) << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir)) << "left behind: " << dir;
    }
}

// ---- error texts in a program and its children at once ----

// Statements that fail with texts of their own (far apart in the message
// file): a select without a connection, and failures the runtime raises.
constexpr STATUS kFailures[] = {0, E_LQ0008_BAD_SESSION_PARM, E_LQ00BC_SESSION_ZERO, E_LQ0210_QUIT_LOST,
                                E_LQ00EF_SESSION_ENDED_IN_ROUTINE, E_LC0024_UNKNOWN_MSG};

// The sqlcode and error text of statement `failure` (0: the select).
std::string failed_text(SQLCA* ca, STATUS failure) {
    if (failure == 0) {
        select_number(ca, "select 7");
    } else {
        QZsqInit(ca);
        QZlocerr(GE_SEQUENCE, static_cast<i4>(failure), 0, 1, "thing");
    }
    return std::to_string(ca->sqlcode) + " " +
           std::string(ca->sqlerrmc, static_cast<size_t>(std::clamp<int>(ca->sqlerrml, 0, 70)));
}

// The program looks the texts up once (the message files are open from
// then on) and forks four children, which fail statements over and over,
// as two threads of its own do meanwhile: every process gets the texts the
// first lookups gave. (Its threads begin after the forks: a child forked
// while a thread was inside the sanitizer's allocator would wait for it in
// its own first allocation.) Prints what went wrong, then "done".
void failing_everywhere() {
    SQLCA ca{};
    std::vector<std::string> want;
    for (const STATUS f : kFailures) {
        want.push_back(failed_text(&ca, f));
        if (want.back().find(" E_L") == std::string::npos) std::printf("no text: %s\n", want.back().c_str());
    }
    auto wrong_texts = [&want](SQLCA* own, int rounds, std::string* first) {
        int wrong = 0;
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < std::size(kFailures); ++k) {
                const std::string got = failed_text(own, kFailures[k]);
                if (got != want[k] && wrong++ == 0) *first = "'" + got + "', not '" + want[k] + "'";
            }
        return wrong;
    };
    std::fflush(stdout);
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            forkchildren::in_child = true;
            alarm(120);
            SQLCA own{};
            std::string first;
            const int wrong = wrong_texts(&own, 200, &first);
            if (wrong > 0) std::printf("child %d: %d wrong texts, the first %s\n", i, wrong, first.c_str());
            std::fflush(stdout);
            _exit(wrong == 0 ? 7 : 1);
        }
        children.push_back(pid);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> parent_wrong{0};
    std::string parent_first[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            SQLCA own{};
            while (!stop.load()) parent_wrong += wrong_texts(&own, 1, &parent_first[t]);
        });
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        if (children[i] < 0 || waitpid(children[i], &status, 0) != children[i])
            std::printf("child %zu: not forked or lost\n", i);
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 7)
            std::printf("child %zu: wait status %d\n", i, status);
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    if (parent_wrong.load() > 0)
        std::printf("parent: %d wrong texts, the first %s%s\n", parent_wrong.load(), parent_first[0].c_str(),
                    parent_first[1].c_str());
    std::printf("done\n");
    std::fflush(stdout);
}

// A program that looked up error texts forks children, which fail
// statements while its own threads do: every process, the parent
// included, goes on with the texts it should have. (The children share
// the parent's open message files.)
TEST(Threads, AProgramAndItsChildrenLookUpErrorTextsAtOnce) {
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(failing_everywhere, 240);
    ASSERT_TRUE(run.ended) << "did not end within its deadline\n" << run.out;
    EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
    EXPECT_EQ(run.out, "done\n");
}

// ---- a fork beside a blocked trace write or a name server that does not answer ----

// Steps of this program's forks at which a lookup begins.
constinit PC_FORK_LOCK step_0 = forksteps::step(forksteps::kSteps[0].rank);
constinit PC_FORK_LOCK step_1 = forksteps::step(forksteps::kSteps[1].rank);
constinit PC_FORK_LOCK step_2 = forksteps::step(forksteps::kSteps[2].rank);
constinit PC_FORK_LOCK step_3 = forksteps::step(forksteps::kSteps[3].rank);
constinit PC_FORK_LOCK step_4 = forksteps::step(forksteps::kSteps[4].rank);
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED steps_enlisted{&step_0, &step_1, &step_2, &step_3,
                                                                                 &step_4};

constexpr int kBesideStatements = 20;
constexpr i4 kTraceBlocked = -1;  // the blocker: a trace write, not a lookup

// The program: a thread connects; then something blocks (a thread's trace
// write to a pipe nobody reads, or a host lookup against a name server
// that does not answer, begun at step `rank` of the fork's prepare) while
// another thread forks a child that ends at once with 7, and the connected
// thread runs its statements. Reports, on what was standard output: whether
// the statements all ran while the blocker still held, whether the fork
// ended meanwhile, the child's status, "done".
void fork_beside(i4 rank) {
    const int report = dup(STDOUT_FILENO);
    auto say = [report](const std::string& line) { dprintf(report, "%s\n", line.c_str()); };
    std::atomic<bool> connected{false}, go{false}, finished{false};
    std::atomic<int> ran{0};
    std::string refused;
    std::thread statements([&] {
        SQLCA ca{};
        if (connect_as(&ca, "beside") != 0) refused = failure(&ca);
        connected = true;
        if (!refused.empty() || !forksteps::within(60, [&] { return go.load(); })) return;
        for (int i = 0; i < kBesideStatements; ++i)
            if (select_number(&ca, "select 7") == 7) ++ran;
        finished = true;
        disconnect(&ca);
    });
    forksteps::within(60, [&] { return connected.load(); });
    if (!refused.empty()) {
        say("connect: " + refused);
        go = true;
        statements.join();
        return;
    }
    // The blocker.
    int fds[2] = {-1, -1};
    std::atomic<bool> stop{false}, inside{false}, stepped{false}, look{false};
    std::atomic<int> lines{0};
    const u_i4 waited = PCclib_calls_waited();
    std::thread blocker;
    auto trace_waits = [&] { return tracepipe::waits(fds[0], 4096, lines, inside); };
    if (rank == kTraceBlocked) {
        CL_SYSCALL_ERROR err{};
        if (pipe(fds) != 0 || fcntl(fds[1], F_SETPIPE_SZ, 4096) != 4096 || dup2(fds[1], STDOUT_FILENO) < 0 ||
            TRset_file(TR_T_OPEN, "stdio", 5, &err) != OK)
            say("no trace output");
        blocker = std::thread([&] { tracepipe::write_lines(stop, lines, inside); });
        if (!forksteps::within(30, trace_waits)) say("the trace write never waited");
        stepped = true;
    } else {
        pc_getaddrinfo = forksteps::held_getaddrinfo;
        forksteps::hold_resolver(true);
        blocker = std::thread([&] {
            if (!forksteps::within(60, [&] { return look.load(); })) return;
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            if (qzCLgetaddrinfo("localhost", "1", &hints, &list) == 0) freeaddrinfo(list);
        });
        forksteps::arm(rank, [&] {
            look = true;
            if (!forksteps::within(30, [&] { return forksteps::inside_resolver() > 0 || PCclib_calls_waited() > waited; }))
                say("the lookup never began");
            stepped = true;
        });
    }
    std::atomic<pid_t> child{-1};
    std::thread forker = forksteps::fork_in_a_thread(&child);
    auto forked = [&] { return child.load() > 0; };
    if (!forksteps::within(30, [&] { return stepped.load(); })) say("the step never came");
    go = true;
    const bool all_ran = forksteps::within(60, [&] { return finished.load(); });
    say(all_ran && ran.load() == kBesideStatements ? "statements ran"
                                                   : "statements held up: " + std::to_string(ran.load()) + " ran");
    // A lookup under way at its start the fork waits for, and the name
    // server does not answer: no waiting for that here.
    const bool ended = rank == forksteps::kBefore ? forked() : forksteps::within(30, forked);
    say(ended ? "fork ended" : "fork waiting");
    const bool blocked = rank == kTraceBlocked
                             ? trace_waits()
                             : forksteps::within(30, [] { return forksteps::inside_resolver() > 0; });
    say(blocked ? "still blocked" : "no longer blocked");
    // Let go.
    stop = true;
    if (rank == kTraceBlocked) {
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        forksteps::within(30, [&] {
            char drain[4096];
            while (read(fds[0], drain, sizeof drain) > 0) {
            }
            return !inside.load();
        });
    } else {
        forksteps::hold_resolver(false);
    }
    blocker.join();
    forker.join();
    statements.join();
    int cs = 0;
    if (waitpid(child.load(), &cs, 0) == child.load()) say("child " + std::to_string(WIFEXITED(cs) ? WEXITSTATUS(cs) : -1));
    say("done");
}

// A fork beside a thread whose trace write waits on a pipe nobody reads,
// or beside a host lookup against a name server that does not answer,
// begun at each step of the fork's prepare: another thread's statements
// all run while the write or the lookup still waits. The fork never waits
// for the write, nor for a lookup begun after its first step (that lookup
// waits for the fork); one under way before, it waits for holding no lock.
TEST(Threads, AForkBesideABlockedTraceWriteOrASilentNameServerHoldsUpNoStatement) {
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    ASSERT_TRUE(steps_enlisted.all);
    struct Case {
        i4 rank;
        std::string what;
    };
    std::vector<Case> cases = {{kTraceBlocked, "a trace write to a pipe nobody reads"},
                               {forksteps::kBefore, "a lookup begun before the fork"}};
    for (const forksteps::Step& step : forksteps::kSteps)
        cases.push_back({step.rank, std::string("a lookup begun after ") + step.after});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] { fork_beside(c.rank); }, 180);
        ASSERT_TRUE(run.ended) << "did not end within its deadline\n" << run.out;
        EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
        const std::string fork = c.rank == forksteps::kBefore ? "fork waiting" : "fork ended";
        EXPECT_EQ(run.out, "statements ran\n" + fork + "\nstill blocked\nchild 7\ndone\n");
    }
}

}  // namespace
