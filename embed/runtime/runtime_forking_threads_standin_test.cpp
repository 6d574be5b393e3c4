// Threads of a program that fork at the same time, beside threads that
// connect, run statements, look up hosts and run failing statements: every
// fork gets its child, which fails a statement of its own and ends by
// itself.
//
// Runs only under the CTest fixture "standin".
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/pc.h"
#include "embed/frontend/fe_child.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/standin_env.h"

namespace {

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A singleton select of one integer on the current session; -1 after an
// error (without a connection: the runtime's error, its text time-stamped).
long long select_number(SQLCA* ca, const char* text) {
    long long n = -1;
    QZsqInit(ca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0, text);
    QZretinit(nullptr, 0);
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 30, 8, &n);
    QZsqFlush(nullptr, 0);
    return ca->sqlcode < 0 ? -1 : n;
}

bool connect_select_disconnect(SQLCA* ca, const std::string& name) {
    QZsqInit(ca);
    QZLQcnConName(name.c_str());
    QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr);
    if (ca->sqlcode != 0) return false;
    const bool selected = select_number(ca, "select 7") == 7;
    QZsqInit(ca);
    QZsqDisconnect();
    return selected;
}

bool look_up_host() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (qzCLgetaddrinfo("localhost", "1", &hints, &list) != 0) return false;
    freeaddrinfo(list);
    return true;
}

// `forkers` threads fork for a while at the same time; each child fails a
// statement, looks up a host and ends with 7. Meanwhile two threads
// connect, select and disconnect, one looks up hosts and two fail
// statements. Prints "forks F wrong W turns T failures X".
void fork_at_once(int forkers) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> others;
    for (int i = 0; i < 2; ++i)
        others.emplace_back([&, i] {
            SQLCA ca{};
            const std::string name = "forking" + std::to_string(i);
            while (!stop.load())
                if (!connect_select_disconnect(&ca, name)) ++failures;
        });
    others.emplace_back([&] {
        while (!stop.load())
            if (!look_up_host()) ++failures;
    });
    for (int i = 0; i < 2; ++i)
        others.emplace_back([&] {
            SQLCA ca{};
            while (!stop.load())
                if (select_number(&ca, "select 7") != -1) ++failures;  // no connection: must fail
        });
    const u_i4 turns = PCfork_turns_waited();
    std::atomic<int> forks{0}, wrong{0};
    // Rounds in which every forking thread forks at the same instant: two
    // at least, then as many as the time allows.
    const long long until = now_ms() + 1500;
    bool again = true;
    int rounds = 0;
    std::barrier round(forkers, [&]() noexcept { again = ++rounds <= 2 || now_ms() < until; });
    std::vector<std::thread> forking;
    for (int t = 0; t < forkers; ++t)
        forking.emplace_back([&] {
            for (round.arrive_and_wait(); again; round.arrive_and_wait()) {
                const pid_t pid = fork();
                if (pid == 0) {
                    forkchildren::in_child = true;
                    alarm(20);
                    SQLCA ca{};
                    if (select_number(&ca, "select 7") != -1 || ca.sqlcode >= 0) _exit(1);
                    _exit(look_up_host() ? 7 : 2);
                }
                int ws = 0;
                if (pid < 0 || waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws) || WEXITSTATUS(ws) != 7) {
                    if (wrong++ == 0) std::printf("a child's wait status %d\n", ws);
                }
                ++forks;
            }
        });
    for (std::thread& f : forking) f.join();
    stop = true;
    for (std::thread& o : others) o.join();
    std::printf("forks %d wrong %d turns %u failures %d\n", forks.load(), wrong.load(), PCfork_turns_waited() - turns,
                failures.load());
}

// Two, four and eight threads forking at once: no deadlock, every child
// ends by itself with its status, and the other threads' work went right.
// (How often two forks met in the handlers is printed: in a process this
// large the system's own copy of it takes most of a fork's time, and the
// process layer's test counts the meetings.)
TEST(Forks, ThreadsForkingAtOnceBesideConnectsLookupsAndFailingStatements) {
    ASSERT_TRUE(standin::load_env()) << "stand-in servers not set up (CTest fixture standin)";
    for (const int forkers : {2, 4, 8}) {
        SCOPED_TRACE(std::to_string(forkers) + " forking threads");
        // A deadlock of its threads ends the process by its alarm.
        const ChildResult run = fe_run_child([forkers] {
            alarm(120);
            fork_at_once(forkers);
        });
        EXPECT_EQ(run.status, 0) << "hung (a deadlock) or failed\n" << run.out << run.err;
        int forks = 0, wrong = 0, failures = 0;
        unsigned turns = 0;
        const size_t at = run.out.rfind("forks ");
        ASSERT_NE(at, std::string::npos) << run.out;
        ASSERT_EQ(std::sscanf(run.out.c_str() + at, "forks %d wrong %d turns %u failures %d", &forks, &wrong, &turns,
                              &failures),
                  4)
            << run.out;
        std::printf("%d forking threads: %d forks, %u waited for another's turn\n", forkers, forks, turns);
        EXPECT_GT(forks, 0);
        EXPECT_EQ(wrong, 0) << "of " << forks << "\n" << run.out;
        EXPECT_EQ(failures, 0) << run.out;
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    }
}

}  // namespace
