// Exit handlers: run newest first, at most the table's size of them; one
// that ends the process itself, or leaves by a longjmp or an exception; a
// fork while another thread runs them.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "cl/clf/pc_unix/pc_test_child.h"
#include "cl/hdr/pc.h"
#include "tools/testsupport/fork_children.h"

namespace {

using pctest::in_child;
using pctest::put;

void handler_a() { put('A'); }
void handler_b() { put('B'); }
void handler_c() { put('C'); }
void handler_x() { put('x'); }
void handler_z() { put('Z'); }
void handler_ends() {
    put('E');
    PCexit(5);
}

TEST(PCexit, RunsHandlersNewestFirstAndExits) {
    int ws = 0;
    std::string out = in_child(
        [] {
            PCatexit(handler_a);
            PCatexit(handler_b);
            PCatexit(handler_c);
            PCexit(1);
        },
        &ws);
    EXPECT_EQ(out, "CBA");
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 1);
}

TEST(PCexit, TableHoldsThirtyTwoHandlers) {
    int ws = 0;
    std::string out = in_child(
        [] {
            for (int i = 0; i < PC_MAX_EXITFUNCS; ++i) PCatexit(handler_x);
            PCatexit(handler_z);  // the 33rd is dropped
            PCexit(7);
        },
        &ws);
    EXPECT_EQ(out, std::string(PC_MAX_EXITFUNCS, 'x'));
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 7);
}

// A handler that ends the process itself ends it with its own status
// instead of waiting for ever on the exit lock its caller holds.
TEST(PCexit, HandlerCallingPCexitEndsTheProcess) {
    int ws = 0;
    std::string out = in_child(
        [] {
            alarm(20);  // a hang shows as SIGALRM, not as a stuck test
            PCatexit(handler_a);
            PCatexit(handler_ends);
            PCatexit(handler_c);
            PCexit(1);
        },
        &ws);
    EXPECT_EQ(out, "CE");
    ASSERT_TRUE(WIFEXITED(ws)) << "signal " << (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
    EXPECT_EQ(WEXITSTATUS(ws), 5);
}

// A handler that leaves PCexit by a longjmp or by an exception ends
// nothing: the program goes on, and the exit table's lock is free. Another
// thread's PCexit then runs the handlers (this one returns now) and ends
// the process with its own status.
jmp_buf exit_jump;
std::atomic<int> leave_by{0};  // 1 longjmp, 2 exception, 0 return
struct Left {};
void leaving_handler() {
    put('H');
    const int by = leave_by.exchange(0);
    if (by == 1) longjmp(exit_jump, 1);
    if (by == 2) throw Left{};
}
[[gnu::noinline]] void exit_and_jump_back() {
    if (setjmp(exit_jump) == 0) PCexit(3);
    put('L');
}

TEST(PCexit, AHandlerThatJumpsOrThrowsLeavesTheLockFree) {
    for (const int by : {1, 2}) {
        SCOPED_TRACE(by == 1 ? "a longjmp" : "an exception");
        int ws = 0;
        const std::string out = in_child(
            [by] {
                alarm(20);
                PCatexit(leaving_handler);
                leave_by = by;
                if (by == 1) {
                    exit_and_jump_back();
                } else {
                    try {
                        PCexit(3);
                    } catch (const Left&) {
                        put('L');
                    }
                }
                std::thread([] { PCexit(7); }).join();
            },
            &ws);
        EXPECT_EQ(out, "HLH");
        ASSERT_TRUE(WIFEXITED(ws)) << "signal " << (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
        EXPECT_EQ(WEXITSTATUS(ws), 7);
    }
}

TEST(PCexit, NormalReturnRunsNoHandlers) {
    int ws = 0;
    std::string out = in_child([] { PCatexit(handler_a); }, &ws);
    EXPECT_EQ(out, "");
}

// A fork while another thread runs the exit handlers (PCexit holds the
// table's lock until the process ends): the child's own PCexit runs them
// and ends with its status; the other thread's end then ends the parent.
std::atomic<int> exiting_pid{0};
std::atomic<bool> in_handler{false}, release_handler{false};
void slow_handler() {
    if (getpid() != exiting_pid.load()) return;  // a child's own run
    in_handler = true;
    while (!release_handler.load()) usleep(1000);
}

TEST(PCfork, AChildEndsWhileAnotherThreadRunsTheExitHandlers) {
    int ws = 0;
    const std::string out = in_child(
        [] {
            alarm(30);
            exiting_pid = getpid();
            PCatexit(slow_handler);
            std::thread([] { PCexit(9); }).detach();
            while (!in_handler.load()) usleep(1000);
            const auto children = forkchildren::fork_children(5, [](int) { PCexit(3); }, 10, 20);
            const std::string wrong = forkchildren::wrong_ends(children, [](int) { return 3; });
            for (char ch : wrong) put(ch);
            put('.');
            release_handler = true;
            pause();
        },
        &ws);
    EXPECT_EQ(out, ".");
    ASSERT_TRUE(WIFEXITED(ws)) << "signal " << (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
    EXPECT_EQ(WEXITSTATUS(ws), 9);
}

}  // namespace
