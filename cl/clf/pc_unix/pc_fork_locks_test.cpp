// Children forked while other threads hold the library's locks, wait for a
// host lookup or write output: every child ends, a fork never holds a lock
// while it waits for a lookup or output, and one that finds a lock held
// waits for that one holding none; the registry's entries and child steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cl/clf/pc_unix/pc_test_child.h"
#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/fork_steps.h"
#include "tools/testsupport/slurp.h"
#include "tools/testsupport/trace_pipe.h"

namespace {

using pctest::in_child;
using pctest::look_up_loopback;
using pctest::put;

// Entries of the library's facilities, and whether each was in the fork
// registry as this binary's own constructors ran: they run before those of
// the libraries linked after it, as a program's do (and one of them may
// fork, after which nothing more is enlisted).
constexpr i4 kLibraryRanks[] = {PC_RANK_CLIB_CALLS, PC_RANK_MO,          PC_RANK_NM,
                                PC_RANK_TRACE,      PC_RANK_ME_FREELIST, PC_RANK_EXIT_TABLE};
const std::vector<bool> listed_before_main = [] {
    std::vector<bool> listed;
    for (const i4 rank : kLibraryRanks) listed.push_back(pc_fork_listed(rank));
    return listed;
}();

// One use of a facility that takes its lock(s); the holder threads repeat
// it (the allocator's locks without allocating), and each child does it
// once after the fork.
ME_TLS_KEY fork_slot = nullptr;
u_i2 fork_tag = 0;

void hold_allocator() { forkchildren::touch_allocator_lists(fork_tag); }
void use_allocator() {
    MEfree(QZMEreqmem(0, 64, 0, nullptr));
    MEfree(QZMEreqmem(fork_tag, 64, 0, nullptr));
}
// Blocks the C library's allocator hands out from its shared pools at
// once, of sizes a thread keeps few of for itself, and one it maps alone.
void use_system_allocator() {
    constexpr u_i8 kSizes[] = {15000, 25000, 60000, 300000};
    void* blocks[4][4] = {};
    for (auto& row : blocks)
        for (int s = 0; s < 4; ++s) row[s] = QZMEreqmem(0, kSizes[s], 0, nullptr);
    for (auto& row : blocks)
        for (void* b : row) MEfree(b);
}
void use_tags() { QZMEfreetag(QZMEgettag()); }
void use_slot() {
    void* v = nullptr;
    QZMEtls_get(&fork_slot, &v);
}
void use_registry() {
    char value[32];
    i4 len = sizeof value, perms = 0;
    MOget(-1, "exp.glf.mo.num.get", "0", &len, value, &perms);
}
void use_messages() {
    char text[ER_MAX_LEN + 1];
    ERreport(ME_OUT_OF_MEMORY, text);
}
void use_trace() { TRdisplay("fork %d\n", 1); }
// Output 1 put in and taken out of the table again (under the trace lock,
// which the fork does not wait for).
char second_trace[] = "/tmp/qz_forktrace1XXXXXX";
void hold_trace_files() {
    CL_SYSCALL_ERROR err{};
    TRset_file(TR_T_OPEN, second_trace, static_cast<i4>(std::strlen(second_trace)), &err);
    TRset_file(TR_T_CLOSE, second_trace, static_cast<i4>(std::strlen(second_trace)), &err);
}
void use_symbols() {
    char* v = nullptr;
    NMgtAt("QZ_FORK_TEST_NEVER_SET", &v);
}
void use_stamps() {
    TM_INSTANT t;
    TMnow(&t);
}
void use_config() {
    const char* v = nullptr;
    PMget("!.fork_test.never_set", &v);
}
void use_lookups() {
    look_up_loopback();
    char buf[1024];
    passwd entry;
    qzCLgetpwuid(getuid(), &entry, buf, sizeof buf);
}

// A facility's own lock held a while, then left a while: a use holds it
// for a few instructions only, which a fork's one try rarely meets.
void hold_for_a_while(const std::function<void()>& take, const std::function<void()>& give) {
    constexpr int kWhile = 50;
    take();
    for (int i = 0; i < kWhile; ++i) std::this_thread::yield();
    give();
    for (int i = 0; i < kWhile; ++i) std::this_thread::yield();
}
// The lock of the registry's entry of that rank, a mutex or a semaphore.
template <i4 Rank>
void hold_entry() {
    PC_FORK_LOCK* e = PCfork_entry(Rank);
    ASSERT_NE(e, nullptr);
    if (e->kind == PC_FORK_SEMAPHORE) {
        auto* sem = static_cast<MU_LOCK*>(e->lock);
        hold_for_a_while([sem] { MUp_semaphore(sem); }, [sem] { MUv_semaphore(sem); });
    } else {
        ASSERT_TRUE(e->kind == PC_FORK_MUTEX || e->kind == PC_FORK_RECURSIVE) << e->name;
        auto* m = static_cast<pthread_mutex_t*>(e->lock);
        hold_for_a_while([m] { pthread_mutex_lock(m); }, [m] { pthread_mutex_unlock(m); });
    }
}
// The test's thread slot's own semaphore, which the slots' entry takes.
void hold_slot() {
    hold_for_a_while([] { MUp_semaphore(&fork_slot->sem); }, [] { MUv_semaphore(&fork_slot->sem); });
}

struct Facility {
    const char* name;
    void (*use)();
    void (*hold)();
    i4 rank;  // of the lock its uses take
    // Where the lock's holds in a use are only instructions long, one of
    // the two threads holds the lock itself for a while instead.
    void (*hold_lock)() = nullptr;
};
const Facility kFacilities[] = {
    // The untagged list's lock is met held in the next row's forks, by
    // holders inside the C library's allocator.
    {"allocator lists", use_allocator, hold_allocator, PC_RANK_ME_TAGLIST, hold_entry<PC_RANK_ME_TAGLIST>},
    {"the C library's allocator", use_system_allocator, use_system_allocator, PC_RANK_ME_LIST},
    {"tag dispenser", use_tags, use_tags, PC_RANK_ME_TAG, hold_entry<PC_RANK_ME_TAG>},
    {"thread slot", use_slot, use_slot, PC_RANK_ME_SLOTS, hold_slot},
    {"managed objects", use_registry, use_registry, PC_RANK_MO, hold_entry<PC_RANK_MO>},
    {"message files", use_messages, use_messages, PC_RANK_ER_STATE},
    {"trace output", use_trace, use_trace, PC_RANK_TRACE_OUTPUT},
    {"trace files", use_trace, hold_trace_files, PC_RANK_TRACE_OUTPUT},
    {"symbol table", use_symbols, use_symbols, PC_RANK_NM, hold_entry<PC_RANK_NM>},
    {"time stamps", use_stamps, use_stamps, PC_RANK_TM, hold_entry<PC_RANK_TM>},
    {"configuration", use_config, use_config, PC_RANK_PM_SCRATCH, hold_entry<PC_RANK_PM_SCRATCH>},
    {"name lookups", use_lookups, use_lookups, PC_RANK_CLIB_CALLS},
};

void set_up_facilities() {
    static bool done = false;
    if (done) return;
    done = true;
    ASSERT_EQ(QZMEtls_create(&fork_slot), OK);
    fork_tag = QZMEgettag();
    ASSERT_NE(fork_tag, 0);
    const int fd = mkstemp(second_trace);
    ASSERT_GE(fd, 0);
    close(fd);
    std::atexit([] { unlink(second_trace); });
    ASSERT_TRUE(PMinit() == OK || PMinit() == PM_DUP_INIT);
    int own = 0;
    QZMEtls_set(&fork_slot, &own);  // another thread's entry puts the slot in its locked mode
    std::thread([] {
        int other = 0;
        QZMEtls_set(&fork_slot, &other);
    }).join();
}

// Children forked while two other threads use a facility over and over,
// until three forks found its lock held by one of them (a bounded number
// of forks): each child uses the facility once and ends with its own
// status, within its deadline. Before a fork the library takes its locks,
// so none is held by a thread that the child does not have; the trace
// output's, which it never waits for, the child makes anew.
TEST(PCfork, ChildrenEndWhileOtherThreadsHoldTheLibrarysLocks) {
#if defined(__SANITIZE_THREAD__)
    // The holders take their locks over and over: at a fork one of them may
    // be inside the thread checker's own record of a lock, whose internal
    // lock the child then inherits held and waits for when it makes that
    // lock anew (seen about once in 80 runs). The address-sanitizer build
    // runs this test.
    GTEST_SKIP() << "the thread checker does not make its own record of a lock whole in a fork child";
#endif
    set_up_facilities();
    char trace[] = "/tmp/qz_forktraceXXXXXX";
    const int fd = mkstemp(trace);
    ASSERT_GE(fd, 0);
    close(fd);
    CL_SYSCALL_ERROR err{};
    ASSERT_EQ(TRset_file(TR_F_OPEN, trace, static_cast<i4>(std::strlen(trace)), &err), OK);
    constexpr u_i4 kRaces = 3;
    constexpr int kMaxForks = 400;
    for (const Facility& c : kFacilities) {
        SCOPED_TRACE(c.name);
        c.use();
        std::atomic<bool> stop{false};
        std::atomic<u_i8> rounds[2] = {0, 0};
        std::vector<std::thread> holders;
        for (int t = 0; t < 2; ++t) {
            holders.emplace_back([&, t] {
                int own = 0;
                QZMEtls_set(&fork_slot, &own);  // the slot keeps an entry per thread
                void (*hold)() = t == 1 && c.hold_lock != nullptr ? c.hold_lock : c.hold;
                while (!stop.load(std::memory_order_relaxed)) {
                    hold();
                    rounds[t].fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        // A fork holds the lock it took until the child is made; the holders,
        // woken only then, would still be waking when the next fork tries it.
        // Each fork comes once both are back at their work.
        const auto holders_back = [&] {
            const u_i8 seen[2] = {rounds[0].load(), rounds[1].load()};
            while (rounds[0].load() < seen[0] + 2 || rounds[1].load() < seen[1] + 2) std::this_thread::yield();
        };
        const u_i4 before = PCfork_found_held(c.rank);
        std::string wrong;
        int forks = 0;
        while (PCfork_found_held(c.rank) - before < kRaces && forks < kMaxForks) {
            const auto children = forkchildren::fork_children(
                10,
                [&](int) {
                    c.use();
                    _exit(7);
                },
                10, 20, holders_back);
            forks += 10;
            wrong += forkchildren::wrong_ends(children, [](int) { return 7; });
        }
        stop = true;
        for (std::thread& h : holders) h.join();
        EXPECT_EQ(wrong, "");
        EXPECT_GE(PCfork_found_held(c.rank) - before, kRaces) << "in " << forks << " forks";
    }
    TRset_file(TR_F_CLOSE, trace, static_cast<i4>(std::strlen(trace)), &err);
    unlink(trace);
}

// A resolver slow to answer: a lookup waits in it (a cancellation point, as
// the C library's wait for a name server is) until the test releases it.
std::mutex slow_mutex;
std::condition_variable slow_changed;
int slow_waiting = 0;
bool slow_released = false;
int slow_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    {
        std::unique_lock<std::mutex> lock(slow_mutex);
        ++slow_waiting;
        slow_changed.notify_all();
        slow_changed.wait_for(lock, std::chrono::seconds(60), [] { return slow_released; });
        --slow_waiting;
    }
    return getaddrinfo(node, service, hints, result);
}
void slow_resolver(bool released) {
    std::lock_guard<std::mutex> lock(slow_mutex);
    slow_released = released;
    slow_changed.notify_all();
}
bool lookups_waiting(int n) {
    std::unique_lock<std::mutex> lock(slow_mutex);
    return slow_changed.wait_for(lock, std::chrono::seconds(30), [n] { return slow_waiting >= n; });
}

using forksteps::within;

// A fork waits for the lookups under way holding no other lock of the
// library: while it waits for a slow one, another thread's use of every
// other facility ends. The test counts that the fork did wait: it found
// the lookup under way.
TEST(PCfork, AForkWaitingForALookupHoldsNoOtherLock) {
    set_up_facilities();
    pc_getaddrinfo = slow_getaddrinfo;
    for (const Facility& c : kFacilities) {
        if (c.rank == PC_RANK_CLIB_CALLS) continue;  // lookups may wait with it
        SCOPED_TRACE(c.name);
        c.use();
        slow_resolver(false);
        std::thread lookup(look_up_loopback);
        ASSERT_TRUE(lookups_waiting(1));
        const u_i4 before = PCfork_found_held(PC_RANK_CLIB_CALLS);
        std::atomic<pid_t> child{-1};
        std::thread forker = forksteps::fork_in_a_thread(&child);
        const bool fork_waits = within(30, [&] { return PCfork_found_held(PC_RANK_CLIB_CALLS) > before; });
        std::atomic<bool> used{false};
        std::thread user([&] {
            c.use();
            used = true;
        });
        EXPECT_TRUE(fork_waits);
        EXPECT_TRUE(within(10, [&] { return used.load(); })) << "the use waited with the fork";
        slow_resolver(true);
        lookup.join();
        forker.join();
        user.join();
        int ws = 0;
        ASSERT_EQ(waitpid(child.load(), &ws, 0), child.load());
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 7) << ws;
    }
    pc_getaddrinfo = getaddrinfo;
}

// A lock of this test's own in the registry, taken before a fork after the
// lookups' and the runtime's, before the library's.
pthread_mutex_t test_fork_mutex = PTHREAD_MUTEX_INITIALIZER;
constexpr i4 kTestRank = 35;
PC_FORK_LOCK test_fork_lock = {
    .name = "test's own", .rank = kTestRank, .kind = PC_FORK_MUTEX, .taken = true, .lock = &test_fork_mutex,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED test_fork_enlisted{&test_fork_lock};

// Every entry is in the registry before a program's own constructor runs,
// whatever the order the libraries were linked in: one that forks then
// would otherwise leave the rest out for the whole process.
TEST(PCfork, EntriesAreListedBeforeTheProgramsConstructorsRun) {
    ASSERT_EQ(listed_before_main.size(), std::size(kLibraryRanks));
    for (size_t i = 0; i < std::size(kLibraryRanks); ++i) {
        EXPECT_TRUE(listed_before_main[i]) << kLibraryRanks[i];
        EXPECT_TRUE(pc_fork_listed(kLibraryRanks[i])) << kLibraryRanks[i];
    }
    EXPECT_TRUE(test_fork_enlisted.all);
}

// A lookup made while its thread holds a lock that a fork takes (the
// session list's first connect, the user name's decision, the configuration
// store's load do so), however the thread took it, goes on while the fork
// waits for that lock; the fork then ends.
TEST(PCfork, ALookupUnderALockTheForkTakesGoesOnWhileTheForkWaitsForIt) {
    ASSERT_TRUE(test_fork_enlisted.all);
    struct Case {
        const char* what;
        void (*take)(pthread_mutex_t*);
        void (*give)(pthread_mutex_t*);
    };
    const Case cases[] = {
        {"through PClock", [](pthread_mutex_t* m) { PClock(m); }, [](pthread_mutex_t* m) { PCunlock(m); }},
        {"taken directly", [](pthread_mutex_t* m) { pthread_mutex_lock(m); },
         [](pthread_mutex_t* m) { pthread_mutex_unlock(m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ws = 0;
        const std::string out = in_child(
            [&c] {
                alarm(30);
                std::atomic<bool> holds{false}, go{false}, looked{false};
                std::thread holder([&] {
                    c.take(&test_fork_mutex);
                    holds = true;
                    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    looked = look_up_loopback();
                    c.give(&test_fork_mutex);
                });
                while (!holds.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const u_i4 before = PCfork_found_held(kTestRank);
                std::atomic<pid_t> child{-1};
                std::thread forker = forksteps::fork_in_a_thread(&child);
                // The fork waits for this lock.
                if (within(20, [&] { return PCfork_found_held(kTestRank) > before; })) put('W');
                go = true;
                if (within(20, [&] { return looked.load(); })) put('L');
                holder.join();
                forker.join();
                int cs = 0;
                if (waitpid(child.load(), &cs, 0) == child.load() && WIFEXITED(cs) && WEXITSTATUS(cs) == 7)
                    put('C');
            },
            &ws);
        EXPECT_EQ(out, "WLC");
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    }
}

// ---- a fork never holds a lock while it waits for a lookup or output ----

// Steps of this binary's forks at which a test makes something happen.
constinit PC_FORK_LOCK step_0 = forksteps::step(forksteps::kSteps[0].rank);
constinit PC_FORK_LOCK step_1 = forksteps::step(forksteps::kSteps[1].rank);
constinit PC_FORK_LOCK step_2 = forksteps::step(forksteps::kSteps[2].rank);
constinit PC_FORK_LOCK step_3 = forksteps::step(forksteps::kSteps[3].rank);
constinit PC_FORK_LOCK step_4 = forksteps::step(forksteps::kSteps[4].rank);
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED steps_enlisted{&step_0, &step_1, &step_2, &step_3,
                                                                                 &step_4};

// Another thread's use of every facility but the lookups (and the trace,
// unless `trace`), once.
std::thread use_every_facility(std::atomic<bool>* used, bool trace) {
    return std::thread([used, trace] {
        for (const Facility& f : kFacilities)
            if (f.rank != PC_RANK_CLIB_CALLS && (trace || f.use != use_trace)) f.use();
        *used = true;
    });
}

// A host lookup against a name server that does not answer begins at a
// step of a fork's prepare (before its first, after the lookups', after
// the runtime's, the communication facility's, the message files' or every
// lock it takes), by a thread that holds no lock or one the fork takes
// (this test's, of a rank between the communication facility's and the
// library's). Meanwhile another thread uses every facility: it is never
// held up, the name server still silent. A lookup begun once the fork is
// under way waits for it, and the fork ends without it, unless its thread
// holds a lock the fork has yet to take: then the fork gives everything
// back and waits for that lock, as for a lookup under way at its start,
// holding nothing.
TEST(PCfork, ALookupBegunAtAnyStepOfAForkHoldsUpNoOtherThread) {
    ASSERT_TRUE(steps_enlisted.all);
    ASSERT_TRUE(test_fork_enlisted.all);
    set_up_facilities();
    pc_getaddrinfo = forksteps::held_getaddrinfo;
    struct Row {
        i4 rank;
        const char* after;
        bool under_lock;
    };
    std::vector<Row> rows;
    for (const bool under_lock : {false, true}) {
        rows.push_back({forksteps::kBefore, "nothing", under_lock});
        for (const forksteps::Step& step : forksteps::kSteps) rows.push_back({step.rank, step.after, under_lock});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("begun after ") + row.after + (row.under_lock ? ", under a lock" : ""));
        forksteps::hold_resolver(true);
        std::atomic<bool> go{false}, lock_waited{false}, looked{false}, stepped{false}, began{false};
        std::thread lookup([&] {
            if (!within(60, [&] { return go.load(); })) return;
            if (row.under_lock && pthread_mutex_trylock(&test_fork_mutex) != 0) {
                lock_waited = true;
                pthread_mutex_lock(&test_fork_mutex);
            }
            looked = look_up_loopback();
            if (row.under_lock) pthread_mutex_unlock(&test_fork_mutex);
        });
        const u_i4 waited = PCclib_calls_waited();
        forksteps::arm(row.rank, [&] {
            go = true;
            // Into the resolver, or waiting for the fork or for its lock.
            began = within(30, [&] {
                return forksteps::inside_resolver() > 0 || PCclib_calls_waited() > waited || lock_waited.load();
            });
            stepped = true;
        });
        std::atomic<pid_t> child{-1};
        std::thread forker = forksteps::fork_in_a_thread(&child);
        auto forked = [&] { return child.load() > 0; };
        ASSERT_TRUE(within(30, [&] { return stepped.load(); }));
        EXPECT_TRUE(began.load());
        std::atomic<bool> used{false};
        std::thread user = use_every_facility(&used, true);
        EXPECT_TRUE(within(30, [&] { return used.load(); })) << "the uses waited with the fork";
        const bool waits = row.rank == forksteps::kBefore || (row.under_lock && row.rank < kTestRank);
        if (waits) EXPECT_FALSE(forked()) << "the fork did not wait for the lookup under way";
        else EXPECT_TRUE(within(30, forked)) << "the fork waited for the lookup";
        forksteps::hold_resolver(false);
        lookup.join();
        forker.join();
        user.join();
        EXPECT_TRUE(looked.load());
        int ws = 0;
        ASSERT_EQ(waitpid(child.load(), &ws, 0), child.load());
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 7) << ws;
    }
    pc_getaddrinfo = getaddrinfo;
}

// A resolver that lets calls through one at a time, in the order they
// came, as the test allows.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int allowed = 0;
};
Gate gate;
int gated_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        const int me = ++gate.entered;
        gate.changed.notify_all();
        gate.changed.wait_for(lock, std::chrono::seconds(60), [me] { return me <= gate.allowed; });
    }
    return getaddrinfo(node, service, hints, result);
}
void gate_allow(int calls) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.allowed = calls;
    gate.changed.notify_all();
}
int gate_entered() {
    std::lock_guard<std::mutex> lock(gate.mutex);
    return gate.entered;
}

// A lookup never waits for another thread's lookup through a fork: begun
// while a fork waits for a lookup under way, it reaches the name server
// while the fork still waits (kept out a short while at most), and the
// fork waits for it too. One begun while a fork holds waits for that fork
// alone: it goes in as that fork makes its child, ahead of a second fork
// begun meanwhile, which then waits for it in turn.
TEST(PCfork, ALookupWaitsForNoOtherLookupThroughAForkAndForNoLaterFork) {
    ASSERT_TRUE(steps_enlisted.all);
    set_up_facilities();
    pc_getaddrinfo = gated_getaddrinfo;
    gate_allow(0);
    std::thread under_way([] { look_up_loopback(); });
    ASSERT_TRUE(within(30, [] { return gate_entered() == 1; }));
    const u_i4 found = PCfork_found_held(PC_RANK_CLIB_CALLS);
    const u_i4 turns = PCfork_turns_waited();
    std::atomic<pid_t> first{-1}, second{-1};
    std::thread second_fork, held_out;
    std::atomic<bool> kept_out{false}, second_waits{false};
    // With the C library's calls held, the first fork sees a lookup and a
    // second fork begin.
    forksteps::arm(forksteps::kSteps[0].rank, [&] {
        const u_i4 before = PCclib_calls_waited();
        held_out = std::thread([] { look_up_loopback(); });
        kept_out = within(30, [&] { return PCclib_calls_waited() > before; });
        second_fork = forksteps::fork_in_a_thread(&second);
        second_waits = within(30, [&] { return PCfork_turns_waited() > turns; });
    });
    std::thread first_fork = forksteps::fork_in_a_thread(&first);
    ASSERT_TRUE(within(30, [&] { return PCfork_found_held(PC_RANK_CLIB_CALLS) > found; }));
    std::thread lookup([] { look_up_loopback(); });
    EXPECT_TRUE(within(30, [] { return gate_entered() == 2; })) << "the lookup waited for the one under way";
    EXPECT_LT(first.load(), 0) << "the fork went before the lookups under way";
    gate_allow(2);  // both end; the first fork goes on
    EXPECT_TRUE(within(30, [&] { return first.load() > 0; }));
    EXPECT_TRUE(kept_out.load()) << "the lookup begun while the fork held was not kept out";
    EXPECT_TRUE(second_waits.load());
    EXPECT_TRUE(within(30, [] { return gate_entered() == 3; })) << "the lookup waited for the second fork";
    EXPECT_LT(second.load(), 0) << "the second fork went before the lookup it should wait for";
    EXPECT_TRUE(within(30, [&] { return PCfork_found_held(PC_RANK_CLIB_CALLS) > found + 1; }));
    gate_allow(3);
    under_way.join();
    lookup.join();
    first_fork.join();
    if (held_out.joinable()) held_out.join();
    if (second_fork.joinable()) second_fork.join();
    for (const pid_t pid : {first.load(), second.load()}) {
        int ws = 0;
        ASSERT_GT(pid, 0);
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 7) << ws;
    }
    pc_getaddrinfo = getaddrinfo;
}

// The writer of trace lines to a pipe nobody reads is taken to wait in its
// write only where its next line cannot go in: the pipe holds its counted
// lines whole and no room for the next, and it is inside its call.
TEST(TracePipe, AWriterWaitsOnlyWhereItsNextLineCannotGoIn) {
    const auto lines_up_to = [](int n) {
        int bytes = 0;
        for (int i = 0; i < n; ++i) bytes += tracepipe::length(i);
        return bytes;
    };
    int full = 0;  // the lines a pipe of 4096 bytes takes
    while (lines_up_to(full + 1) <= 4096) ++full;
    const int k = 80, at = lines_up_to(k), next = tracepipe::length(k);
    struct Row {
        const char* what;
        int queued, room, counted;
        bool inside, waits;
    };
    const Row rows[] = {
        {"a pipe of 4096 bytes with its lines in", lines_up_to(full), 4096, full, true, true},
        {"the next line misses room by a byte", at, at + next - 1, k, true, true},
        {"the next line just goes in", at, at + next, k, true, false},
        {"the pipe nearly full, with room for a line", at, at + 99, k, true, false},
        {"the last line in, not yet counted", at, at + next - 1, k - 1, true, false},
        {"a byte that is no whole line", at + 1, at + next - 1, k, true, false},
        {"outside its call", at, at + next - 1, k, false, false},
        {"no room for the first line", 0, tracepipe::length(0) - 1, 0, true, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(tracepipe::waits(r.queued, r.room, r.counted, r.inside), r.waits) << r.what;
}

// A thread writes trace lines to a pipe nobody reads (as to a terminal
// stopped with Ctrl-S) and waits inside its write, holding the trace lock.
// A fork from another thread ends at once (it found the lock held and
// never waited for it), and a third thread uses every facility but the
// trace meanwhile; the writer is still waiting after both. Reading the
// pipe lets it go on. The child traces: its standard output moved off the
// pipe, it takes that output out and writes a line to a file of its own.
TEST(PCfork, AForkBesideATraceWriteToAPipeNobodyReadsWaitsForNothing) {
    set_up_facilities();
    char own[] = "/tmp/qz_forkchildtraceXXXXXX";
    const int own_fd = mkstemp(own);
    ASSERT_GE(own_fd, 0);
    close(own_fd);
    int ws = 0;
    const std::string out = in_child(
        [&own] {
            alarm(60);
            int fds[2];
            if (pipe(fds) != 0) return;
            const int room = fcntl(fds[1], F_SETPIPE_SZ, 4096);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[1]);
            CL_SYSCALL_ERROR err{};
            if (room <= 0 || TRset_file(TR_T_OPEN, "stdio", 5, &err) != OK) return;
            std::atomic<bool> stop{false}, inside{false};
            std::atomic<int> lines{0};
            std::thread writer([&] { tracepipe::write_lines(stop, lines, inside); });
            auto waiting = [&] { return tracepipe::waits(fds[0], room, lines, inside); };
            if (!within(20, waiting)) return;
            const int written = lines.load();
            const u_i4 found = PCfork_found_held(PC_RANK_TRACE_OUTPUT);
            std::atomic<pid_t> child{-1};
            std::thread forker([&] {
                const pid_t pid = fork();
                if (pid == 0) {
                    alarm(20);
                    const int null = open("/dev/null", O_WRONLY);
                    CL_SYSCALL_ERROR e{};
                    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || TRset_file(TR_T_CLOSE, "stdio", 5, &e) != OK ||
                        TRset_file(TR_F_OPEN, own, i4(std::strlen(own)), &e) != OK)
                        _exit(1);
                    TRdisplay("the child's own line\n");
                    TRset_file(TR_F_CLOSE, own, i4(std::strlen(own)), &e);
                    _exit(slurp(own).find("!the child's own line\n") != std::string::npos ? 7 : 2);
                }
                child = pid;
            });
            auto forked = [&] { return child.load() > 0; };
            std::atomic<bool> used{false};
            std::thread user = use_every_facility(&used, false);  // a trace line would wait
            if (within(20, forked)) put('F');
            if (within(20, [&] { return used.load(); })) put('U');
            if (lines.load() == written && waiting()) put('B');
            if (PCfork_found_held(PC_RANK_TRACE_OUTPUT) > found) put('H');
            stop = true;
            fcntl(fds[0], F_SETFL, O_NONBLOCK);
            within(20, [&] {
                char drain[4096];
                while (read(fds[0], drain, sizeof drain) > 0) {
                }
                return lines.load() > written && !inside.load();
            });
            writer.join();
            forker.join();
            user.join();
            int cs = 0;
            if (waitpid(child.load(), &cs, 0) == child.load() && WIFEXITED(cs) && WEXITSTATUS(cs) == 7) put('C');
        },
        &ws);
    EXPECT_EQ(out, "FUBHC");
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    unlink(own);
}

// A stream the system writes under a lock of its own (the trace log, the
// runtime's trace files) is held by a thread of the parent, inside a write,
// when another forks: the child, having claimed the stream, writes and
// closes it instead of waiting for the stream's own lock, which no thread
// of the child will give back. A standard stream keeps its lock.
TEST(PCfork, AChildWritesAStreamAThreadOfItsParentHeldAtTheFork) {
    char path[] = "/tmp/qz_forkstreamXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* stream = fdopen(fd, "w");
    ASSERT_NE(stream, nullptr);
    std::fputs("the parent's line\n", stream);
    std::atomic<int> step{0};
    std::thread holder([&] {
        flockfile(stream);
        step = 1;
        while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        funlockfile(stream);
    });
    while (step.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        PCfork_child_stream(stream);
        PCfork_child_stream(stdout);
        // stdout keeps its lock: only the system's own streams are claimed.
        if (__fsetlocking(stdout, FSETLOCKING_QUERY) != FSETLOCKING_INTERNAL) _exit(3);
        std::fputs("the child's line\n", stream);
        _exit(std::fclose(stream) == 0 ? 7 : 2);
    }
    int cs = 0;
    ASSERT_EQ(waitpid(pid, &cs, 0), pid);
    step = 2;
    holder.join();
    std::fclose(stream);
    EXPECT_TRUE(WIFEXITED(cs) && WEXITSTATUS(cs) == 7) << cs;
    EXPECT_NE(slurp(path).find("the child's line\n"), std::string::npos) << slurp(path);
    unlink(path);
}

// A child flushes a stream, claimed as the system's own streams are, that
// another thread of its parent flushes all the time: each of a hundred
// ends at once. (A flush that waited for anything that thread held at the
// fork, such as a checking build's own table of streams, would keep the
// child waiting for ever.)
TEST(PCfork, ChildrenFlushAStreamAnotherThreadFlushesAllTheTime) {
    char path[] = "/tmp/qz_forkflushXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* stream = fdopen(fd, "w");
    ASSERT_NE(stream, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<u_i8> flushes{0};
    std::thread flusher([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            std::fflush(stream);
            flushes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const auto flushing = [&] {
        const u_i8 seen = flushes.load();
        while (flushes.load() < seen + 2) std::this_thread::yield();
    };
    const auto children = forkchildren::fork_children(
        100,
        [&](int) {
            PCfork_child_stream(stream);
            std::fputs("the child's line\n", stream);
            _exit(std::fflush(stream) == 0 ? 7 : 2);
        },
        5, 20, flushing);
    stop = true;
    flusher.join();
    std::fclose(stream);
    EXPECT_EQ(forkchildren::wrong_ends(children, [](int) { return 7; }), "");
    unlink(path);
}

// ---- a fork that finds any lock held waits for that one, holding none ----

// Locks of this test's own, of each kind the registry knows, placed after
// the lookups', the runtime's, the communication facility's and every lock
// the library takes. A fork only tries each: one held by another thread
// sends back all the fork took, and it waits for that one alone.
struct Place {
    const char* after;
    i4 ranks[3];  // of the mutex, the recursive mutex, the semaphore
};
constexpr Place kPlaces[] = {
    {"the lookups'", {12, 13, 14}},
    {"the runtime's", {23, 24, 25}},
    {"the communication facility's", {36, 37, 38}},
    {"every lock the library takes", {58, 59, 67}},
};
constexpr PC_FORK_KIND kPlacedKinds[] = {PC_FORK_MUTEX, PC_FORK_RECURSIVE, PC_FORK_SEMAPHORE};
constexpr const char* kPlacedKindNames[] = {"a mutex", "a recursive mutex", "a semaphore"};
pthread_mutex_t placed_mutex[4] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                   PTHREAD_MUTEX_INITIALIZER};
pthread_mutex_t placed_recursive[4] = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP,
                                       PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};
MU_LOCK placed_sem[4];
constexpr PC_FORK_LOCK placed(int place, int kind) {
    void* lock = kind == 0 ? static_cast<void*>(&placed_mutex[place])
                 : kind == 1 ? static_cast<void*>(&placed_recursive[place])
                             : static_cast<void*>(&placed_sem[place]);
    return PC_FORK_LOCK{.name = "test's placed", .rank = kPlaces[place].ranks[kind], .kind = kPlacedKinds[kind],
                        .taken = true, .lock = lock};
}
PC_FORK_LOCK placed_locks[4][3] = {{placed(0, 0), placed(0, 1), placed(0, 2)},
                                   {placed(1, 0), placed(1, 1), placed(1, 2)},
                                   {placed(2, 0), placed(2, 1), placed(2, 2)},
                                   {placed(3, 0), placed(3, 1), placed(3, 2)}};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED placed_enlisted{
    &placed_locks[0][0], &placed_locks[0][1], &placed_locks[0][2], &placed_locks[1][0],
    &placed_locks[1][1], &placed_locks[1][2], &placed_locks[2][0], &placed_locks[2][1],
    &placed_locks[2][2], &placed_locks[3][0], &placed_locks[3][1], &placed_locks[3][2]};

void take_placed(int place, int kind) {
    if (kind == 0) pthread_mutex_lock(&placed_mutex[place]);
    else if (kind == 1) pthread_mutex_lock(&placed_recursive[place]);
    else MUp_semaphore(&placed_sem[place]);
}
void give_placed(int place, int kind) {
    if (kind == 0) pthread_mutex_unlock(&placed_mutex[place]);
    else if (kind == 1) pthread_mutex_unlock(&placed_recursive[place]);
    else MUv_semaphore(&placed_sem[place]);
}

// Every lock of each kind at each place, held by another thread as a fork
// begins: the fork finds it held and waits, and meanwhile the holder, its
// lock still held, uses every facility, the lookups and the trace
// included (it would wait for ever for any lock the fork kept while
// waiting). Once given back the fork ends. Held by the forking thread
// itself (the recursive mutex, the semaphore) it is the fork's own, and the
// fork waits for nothing.
TEST(PCfork, AForkFindingAnyLockHeldWaitsForItHoldingNoOther) {
    ASSERT_TRUE(placed_enlisted.all);
    set_up_facilities();
    for (MU_LOCK& s : placed_sem) ASSERT_EQ(MUw_semaphore(&s, "placed"), OK);
    for (int place = 0; place < int(std::size(kPlaces)); ++place)
        for (int kind = 0; kind < int(std::size(kPlacedKinds)); ++kind)
            for (const bool own : {false, true}) {
                if (own && kind == 0) continue;  // a plain mutex is never the forking thread's
                SCOPED_TRACE(std::string(kPlacedKindNames[kind]) + " after " + kPlaces[place].after +
                             (own ? ", held by the forking thread" : ", held by another thread"));
                const i4 rank = kPlaces[place].ranks[kind];
                int ws = 0;
                const std::string out = in_child(
                    [&] {
                        alarm(60);
                        const u_i4 before = PCfork_found_held(rank);
                        std::atomic<pid_t> child{-1};
                        auto forked = [&] { return child.load() > 0; };
                        if (own) {
                            std::thread forker([&] {
                                take_placed(place, kind);
                                const pid_t pid = fork();
                                if (pid == 0) _exit(7);
                                child = pid;
                                give_placed(place, kind);
                            });
                            forker.join();
                            if (PCfork_found_held(rank) == before) put('O');
                        } else {
                            std::atomic<bool> holds{false}, go{false}, used{false}, release{false};
                            std::thread holder([&] {
                                take_placed(place, kind);
                                holds = true;
                                if (within(30, [&] { return go.load(); })) {
                                    for (const Facility& f : kFacilities) f.use();
                                    used = true;
                                    within(30, [&] { return release.load(); });
                                }
                                give_placed(place, kind);
                            });
                            within(30, [&] { return holds.load(); });
                            std::thread forker = forksteps::fork_in_a_thread(&child);
                            if (within(30, [&] { return PCfork_found_held(rank) > before; })) put('W');
                            go = true;
                            if (within(30, [&] { return used.load(); })) put('U');
                            if (!forked()) put('N');  // still waiting for the holder
                            release = true;
                            holder.join();
                            forker.join();
                        }
                        int cs = 0;
                        if (forked() && waitpid(child.load(), &cs, 0) == child.load() && WIFEXITED(cs) &&
                            WEXITSTATUS(cs) == 7)
                            put('C');
                    },
                    &ws);
                EXPECT_EQ(out, own ? "OC" : "WUNC");
                EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
            }
}

// A child step of any rank runs once every lock of the registry is made
// anew: one of a rank above the allocator's lists (which the fork took
// before it) allocates, uses a thread slot and traces in the child. (Only
// this test's forks run it.)
std::atomic<bool> child_step_on{false};
std::atomic<bool> child_step_done{false};
PC_FORK_LOCK test_child_step = {
    .name = "test's child step",
    .rank = PC_RANK_LQ_CHILD - 1,
    .kind = PC_FORK_STEPS,
    .taken = false,
    .child =
        [](PC_FORK_LOCK*) {
            if (!child_step_on.load()) return;
            void* v = nullptr;
            MEfree(QZMEreqmem(0, 100, 0, nullptr));
            QZMEtls_get(&fork_slot, &v);
            TRdisplay("child step\n");
            child_step_done = true;
        },
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED test_child_enlisted{&test_child_step};

TEST(PCfork, ChildStepsRunOnceEveryLockIsMadeAnew) {
    ASSERT_TRUE(test_child_enlisted.all);
    set_up_facilities();
    child_step_on = true;
    const auto children = forkchildren::fork_children(
        5, [](int) { _exit(child_step_done.load() ? 7 : 1); }, 10, 20);
    child_step_on = false;
    EXPECT_EQ(forkchildren::wrong_ends(children, [](int) { return 7; }), "");
    EXPECT_FALSE(child_step_done.load()) << "the step ran in the parent";
}

}  // namespace
