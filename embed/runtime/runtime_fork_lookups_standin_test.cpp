// Connects under a slow name server beside a thread that forks all the
// time: a connect never waits for another thread's lookup through a fork.
//
// Runs only under the CTest fixture "standin".
#include <gtest/gtest.h>

#include <netdb.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/pc.h"
#include "embed/hdr/sqlca.h"
#include "embed/runtime/runtime_threads_standin.h"
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/standin_env.h"

namespace {

using namespace threads_standin;

// A name server that answers every lookup after kResolverMs, as one far
// away does; each thread counts the time its own lookups took.
constexpr int kResolverMs = 3000;
thread_local long long own_lookups_ms = 0;
std::atomic<int> lookups{0};
int slow_resolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    const long long begun = monotonic_ms();
    poll(nullptr, 0, kResolverMs);
    const int rc = getaddrinfo(node, service, hints, result);
    own_lookups_ms += monotonic_ms() - begun;
    ++lookups;
    return rc;
}

// Two threads connect, select and disconnect over and over for `seconds`
// while `forkers` threads fork all the time (each child ends at once with
// 7). Prints "connects C lookups L over M kept K forks F met H wrong W
// failures X": the most a connect took beyond its own lookups' time (ms),
// the most its calls were kept out by forks (ms), forks, forks that found
// a lookup under way and waited for it, children that did not end with 7,
// failed connects.
void connect_beside_forks(int forkers, int seconds) {
    pc_getaddrinfo = slow_resolver;
    std::atomic<bool> stop{false};
    std::atomic<int> connects{0}, failures{0};
    std::atomic<long long> over{0}, kept{0};
    auto most = [](std::atomic<long long>& m, long long v) {
        long long seen = m.load();
        while (v > seen && !m.compare_exchange_weak(seen, v)) {
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            SQLCA ca{};
            const std::string name = "slowns" + std::to_string(i);
            while (!stop.load()) {
                const long long begun = monotonic_ms(), own = own_lookups_ms;
                const u_i8 waited = PCclib_waited_ms();
                const bool connected = connect_as(&ca, name.c_str()) == 0;
                const bool selected = connected && select_number(&ca, "select 7") == 7;
                if (connected) disconnect(&ca);
                if (!selected) ++failures;
                most(over, monotonic_ms() - begun - (own_lookups_ms - own));
                most(kept, static_cast<long long>(PCclib_waited_ms() - waited));
                ++connects;
            }
        });
    const u_i4 met = PCfork_found_held(PC_RANK_CLIB_CALLS);
    std::atomic<int> forks{0}, wrong{0};
    for (int t = 0; t < forkers; ++t)
        threads.emplace_back([&] {
            while (!stop.load()) {
                if (!forkchildren::child_ends([] {}, 20)) ++wrong;
                ++forks;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (std::thread& t : threads) t.join();
    std::printf("connects %d lookups %d over %lld kept %lld forks %d met %u wrong %d failures %d\n", connects.load(),
                lookups.load(), over.load(), kept.load(), forks.load(), PCfork_found_held(PC_RANK_CLIB_CALLS) - met,
                wrong.load(), failures.load());
}

// Forks add a second at most to a connect beside a thread forking all the
// time: its calls are kept out by a fork that waits for the other
// thread's lookup a short while at most, never for that lookup. (What a
// connect takes beyond its own lookups is printed, with and without the
// forks: in a sanitizer build under load its own work alone may take more
// than a second.) The forks go on meanwhile and meet lookups under way.
TEST(Forks, ConnectsUnderASlowNameServerBesideAThreadForkingAllTheTimeWaitForNoOtherLookup) {
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    constexpr int kSeconds = 20;
    for (const int forkers : {0, 1}) {
        SCOPED_TRACE(std::to_string(forkers) + " forking threads");
        const ChildRun run = run_child([&] { connect_beside_forks(forkers, kSeconds); }, kSeconds + 120);
        ASSERT_TRUE(run.ended) << "did not end within its deadline\n" << run.out;
        EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
        int connects = 0, looked = 0, forks = 0, wrong = 0, failures = 0;
        long long over = 0, kept = 0;
        unsigned met = 0;
        const size_t at = run.out.rfind("connects ");
        ASSERT_NE(at, std::string::npos) << run.out;
        ASSERT_EQ(std::sscanf(run.out.c_str() + at,
                              "connects %d lookups %d over %lld kept %lld forks %d met %u wrong %d failures %d", &connects,
                              &looked, &over, &kept, &forks, &met, &wrong, &failures),
                  8)
            << run.out;
        std::printf("%d forking threads: %d connects, %d lookups of %d ms, each connect at most %lld ms beyond its own "
                    "lookups, kept out %lld ms at most; %d forks, %u met a lookup\n",
                    forkers, connects, looked, kResolverMs, over, kept, forks, met);
        EXPECT_GT(connects, 2);
        EXPECT_LE(kept, 1000) << "a connect waited for another thread's lookup";
        EXPECT_EQ(failures, 0) << run.out;
        EXPECT_EQ(wrong, 0) << run.out;
        if (forkers > 0) {
            EXPECT_GT(forks, 0);
            EXPECT_GT(met, 0u) << "no fork met a lookup under way";
        }
    }
}

}  // namespace
