// Forks of several threads at once, and children forked while threads of
// their parent are inside the C library's calls that take locks of its
// own: every child ends by itself.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/pc.h"
#include "tools/testsupport/clib_calls.h"
#include "tools/testsupport/fork_children.h"

namespace {

using namespace clibcalls;

long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs body in a process of its own with a deadline: a hang (a deadlock of
// its threads) is a failure, not a test that never ends. Gives what the
// body wrote to `out` and its exit status (-1: killed at the deadline).
int in_process(const std::function<void(int out)>& body, int deadline_s, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -2;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        forkchildren::in_child = true;
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    const long long until = steady_ms() + deadline_s * 1000LL;
    int status = 0;
    bool ended = false;
    while (!ended && steady_ms() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        else usleep(5000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void say(int fd, const std::string& text) {
    ssize_t w = write(fd, text.data(), text.size());
    (void)w;
}

// Threads that fork at the same time, over and over, beside threads that
// look up hosts and users and make failing calls: every fork gets its
// child, every child ends by itself with its status, and the forks did
// meet (one waited for another's turn). The control forks from one
// thread with no other. Run in a process of its own: a deadlock fails.
TEST(PCfork, ThreadsForkingAtOnceEachGetAChildThatEnds) {
    every_call();  // the first loads, outside the race
    struct Row {
        int forkers;
        bool others;
    };
    for (const Row row : {Row{1, false}, Row{2, true}, Row{4, true}, Row{8, true}}) {
        SCOPED_TRACE(std::to_string(row.forkers) + (row.others ? " forking threads beside others" : " alone"));
        std::string out;
        const int status = in_process(
            [&](int fd) {
                constexpr long long kForMs = 1000;
                constexpr int kMinRounds = 5;
                Callers others(row.others ? 1 : 0, {look_up_host, look_up_user, fail_a_call});
                const u_i4 turns = PCfork_turns_waited();
                std::atomic<int> forks{0}, wrong{0};
                // Rounds in which every forking thread forks at the same
                // instant: a few at least, then as many as the time allows.
                forkchildren::in_rounds(row.forkers, kMinRounds, kForMs, [&] {
                    if (!forkchildren::child_ends(every_call, 20)) ++wrong;
                    ++forks;
                });
                others.stop();
                say(fd, std::to_string(forks.load()) + " " + std::to_string(wrong.load()) + " " +
                            std::to_string(PCfork_turns_waited() - turns));
            },
            60, &out);
        ASSERT_EQ(status, 0) << "the forking process hung (a deadlock) or failed";
        int forks = 0, wrong = 0;
        unsigned turns = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %u", &forks, &wrong, &turns), 3) << out;
        std::printf("%d forking threads: %d forks, %u waited for another's turn\n", row.forkers, forks, turns);
        EXPECT_GT(forks, 0);
        EXPECT_EQ(wrong, 0) << "of " << forks;
        if (row.forkers > 1) {
            EXPECT_GT(turns, 0u) << "no two forks met";
        } else {
            EXPECT_EQ(turns, 0u);
        }
    }
}

// Children forked while two threads of the parent make one of the C
// library's calls over and over: each child makes the same call and ends
// by itself. A call under the registry is waited for by the fork, which
// counts it: the rows go on until forks met one under way a number of
// times, within a bound of forks and of time.
TEST(PCfork, ChildrenOfThreadsInsideTheCLibrarysLockedCallsEnd) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker does not make its own records whole in a fork child";
#endif
    for (const Call& c : kCalls) {
        SCOPED_TRACE(c.name);
        c.use();
        Callers users(2, {c.use});
        constexpr u_i4 kMet = 20;
        constexpr int kMaxForks = 1000;
        constexpr long long kMaxMs = 1000;
        const u_i4 before = PCfork_found_held(PC_RANK_CLIB_CALLS);
        const long long until = steady_ms() + kMaxMs;
        int forks = 0;
        std::string wrong;
        while (forks < kMaxForks && steady_ms() < until &&
               (!c.under_registry || PCfork_found_held(PC_RANK_CLIB_CALLS) - before < kMet)) {
            const auto children = forkchildren::fork_children(
                10,
                [&](int) {
                    c.use();
                    _exit(7);
                },
                10, 20);
            forks += 10;
            wrong += forkchildren::wrong_ends(children, [](int) { return 7; });
        }
        users.stop();
        const u_i4 met = PCfork_found_held(PC_RANK_CLIB_CALLS) - before;
        std::printf("%s: %d children, %u forks met a call under way\n", c.name, forks, met);
        EXPECT_EQ(wrong, "");
        if (c.under_registry) {
            EXPECT_GT(met, 0u) << "in " << forks << " forks";
        }
    }
}

}  // namespace
