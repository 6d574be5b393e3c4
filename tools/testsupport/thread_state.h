// Test aid: a test that must act while other threads of its process are
// inside a blocking call waits until the kernel shows them asleep in it
// (/proc/self/task/TID/syscall: the number of the system call a sleeping
// thread is in; "running" while it runs), rather than sleeping a while
// and hoping they got there.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace threadstate {

// The calling thread's id, as /proc/self/task names it.
inline pid_t own_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The system call thread `tid` of this process sleeps in; -1 while it runs,
// sleeps outside a call, or is not there.
inline long asleep_in(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    if (!(f >> call)) return -1;
    return call;
}

// Waits up to `ms` until every thread of `tids` is seen asleep in one of
// `calls` at the same look; true when it was.
inline bool wait_asleep_in(const std::vector<pid_t>& tids, std::initializer_list<long> calls, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const bool all = std::all_of(tids.begin(), tids.end(), [&](pid_t tid) {
            const long call = asleep_in(tid);
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        });
        if (all) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace threadstate
