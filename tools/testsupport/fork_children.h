// Test aid: children forked one after another, without waiting, from a
// process whose other threads are busy, each running a body that ends it
// with a status of its own; each must end within a deadline. And threads
// that fork at the same instant, round after round.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/me.h"

namespace forkchildren {

// Set in the children forked here.
inline bool in_child = false;

}  // namespace forkchildren

#if defined(__SANITIZE_ADDRESS__)
// A block that another thread had just allocated, or taken off the
// allocator's lists to free, when the parent forked belongs to a thread the
// child does not have: the leak check at the child's end would report it.
// Children forked here end without that check.
extern "C" [[gnu::weak]] int __lsan_is_turned_off() { return forkchildren::in_child ? 1 : 0; }
#endif

namespace forkchildren {

struct Child {
    pid_t pid = -1;
    bool ended = false;  // by itself, before the deadline
    int status = 0;      // waitpid's
    std::string out;     // its standard output and error
};

inline long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Forks `count` children; child i runs body(i), which should end the
// process (exit, PCexit, _exit); one that returns ends with _exit(0). Its
// standard output and error go to a file of its own (no reader thread in
// the parent, which would be one more thread there). A child gets
// alarm(alarm_s); the ones left after deadline_s seconds are killed.
// before_fork, when given, runs in the parent before each fork.
inline std::vector<Child> fork_children(int count, const std::function<void(int)>& body, int alarm_s,
                                        int deadline_s, const std::function<void()>& before_fork = {}) {
    char dir[] = "/tmp/qz_forkXXXXXX";
    std::vector<Child> children(static_cast<size_t>(count));
    if (mkdtemp(dir) == nullptr) return children;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) paths.push_back(std::string(dir) + "/" + std::to_string(i));
    std::fflush(nullptr);
    for (int i = 0; i < count; ++i) {
        const char* path = paths[static_cast<size_t>(i)].c_str();
        if (before_fork) before_fork();
        const pid_t pid = fork();
        if (pid == 0) {
            in_child = true;
            alarm(static_cast<unsigned>(alarm_s));
            const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
            body(i);
            _exit(0);
        }
        children[static_cast<size_t>(i)].pid = pid;
    }
    const long long deadline = now_ms() + deadline_s * 1000LL;
    for (;;) {
        bool left = false;
        for (Child& c : children) {
            if (c.pid <= 0 || c.ended) continue;
            if (waitpid(c.pid, &c.status, WNOHANG) == c.pid) c.ended = true;
            else left = true;
        }
        if (!left || now_ms() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (size_t i = 0; i < children.size(); ++i) {
        Child& c = children[i];
        if (c.pid > 0 && !c.ended) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &c.status, 0);
        }
        std::ifstream in(paths[i]);
        std::stringstream text;
        text << in.rdbuf();
        c.out = text.str();
        unlink(paths[i].c_str());
    }
    rmdir(dir);
    return children;
}

// Forks a child that runs body() and ends with 7 (a body may end it with a
// status of its own); true when it did. A child that hangs ends by its
// alarm. The wait status goes to *wait_status when given.
inline bool child_ends(void (*body)(), int alarm_s, int* wait_status = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        in_child = true;
        alarm(static_cast<unsigned>(alarm_s));
        body();
        _exit(7);
    }
    int ws = 0;
    if (pid > 0)
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
    if (wait_status != nullptr) *wait_status = ws;
    return pid > 0 && WIFEXITED(ws) && WEXITSTATUS(ws) == 7;
}

// `threads` threads run act() at the same instant, round after round: a
// round begins when every thread has ended the last. There are at least
// `at_least` rounds, then as many as begin within `for_ms` of the call.
// The rounds done.
inline int in_rounds(int threads, int at_least, long long for_ms, const std::function<void()>& act) {
    const long long until = now_ms() + for_ms;
    int rounds = 0;
    // Decided by the barrier's completion, which every thread waits for
    // before it reads it.
    bool another = true;
    std::barrier round(threads, [&]() noexcept {
        another = rounds < at_least || now_ms() < until;
        if (another) ++rounds;
    });
    std::vector<std::thread> acting;
    for (int t = 0; t < threads; ++t)
        acting.emplace_back([&] {
            for (;;) {
                round.arrive_and_wait();
                if (!another) return;
                act();
            }
        });
    for (std::thread& a : acting) a.join();
    return rounds;
}

// Takes and gives back the allocator's list locks, the untagged list's and
// tag `tag`'s (when not 0), without the C library's allocator: MEfree of a
// header the allocator never handed out finds it not allocated, under the
// list's lock. A thread that allocates for real over and over would be
// inside the address sanitizer's own allocator at many forks, whose locks
// that allocator does not take around a fork: a child could hang in its
// first allocation for that alone.
inline void touch_allocator_lists(u_i2 tag) {
    struct alignas(64) Unallocated {
        ME_BLOCK_HEADER header;
        char area[64];
    };
    thread_local Unallocated untagged{}, tagged{};
    MEfree(untagged.area);
    if (tag == 0) return;
    tagged.header.tag = tag;
    MEfree(tagged.area);
}

// What went wrong with the children, one line each: not ended by itself,
// a status other than the one it asked for (want(i)), or a sanitizer's
// report in its output; empty when nothing did.
inline std::string wrong_ends(const std::vector<Child>& children, const std::function<int(int)>& want) {
    std::string wrong;
    for (size_t i = 0; i < children.size(); ++i) {
        const Child& c = children[i];
        const int w = want(static_cast<int>(i));
        std::string what;
        if (c.pid <= 0) what = "not forked";
        else if (!c.ended) what = "hung";
        else if (WIFSIGNALED(c.status)) what = "signal " + std::to_string(WTERMSIG(c.status));
        else if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != w)
            what = "status " + std::to_string(WEXITSTATUS(c.status)) + ", not " + std::to_string(w);
        else if (c.out.find("Sanitizer") != std::string::npos) what = "sanitizer report";
        if (!what.empty()) wrong += "child " + std::to_string(i) + ": " + what + "\n" + c.out;
    }
    return wrong;
}

}  // namespace forkchildren
