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
#include "embed/runtime/runtime_threads_standin.h"
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/standin_env.h"

namespace {

using namespace threads_standin;

bool connect_select_disconnect(SQLCA* ca, const std::string& name) {
    if (connect_as(ca, name.c_str()) != 0) return false;
    const bool selected = select_number(ca, "select 7") == 7;
    disconnect(ca);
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
    forkchildren::in_rounds(forkers, 2, 1500, [&] {
        int ws = 0;
        const bool ended = forkchildren::child_ends(
            [] {
                SQLCA ca{};
                if (select_number(&ca, "select 7") != -1 || ca.sqlcode >= 0) _exit(1);
                if (!look_up_host()) _exit(2);
            },
            20, &ws);
        if (!ended && wrong++ == 0) std::printf("a child's wait status %d\n", ws);
        ++forks;
    });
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
