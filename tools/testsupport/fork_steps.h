// Test aid: something a test makes happen at a chosen step of a fork's
// prepare (a host lookup begins, say), and a resolver that does not answer
// until the test lets it, as a name server that does not answer.
//
// The steps are entries of the fork registry at ranks between the
// library's, which do nothing unless armed; a binary enlists them itself
// (constant-initialised, beside its tests):
//     constinit PC_FORK_LOCK step_a = forksteps::step(forksteps::kSteps[0].rank);
//     [[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED steps{&step_a, ...};
// The step "before the fork's first" is a pthread_atfork handler of the
// program's, which runs before the library's (armed_before).
#pragma once

#include <netdb.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "cl/hdr/pc.h"

namespace forksteps {

struct Step {
    i4 rank;  // kBefore: before the fork's first step
    const char* after;
};
inline constexpr i4 kBefore = 0;
inline constexpr Step kSteps[] = {
    {PC_RANK_CLIB_CALLS + 1, "the C library calls' step"},
    {PC_RANK_LQ_SESSIONS + 1, "the runtime's session list"},
    {PC_RANK_TCP_SETTINGS + 1, "the communication facility's locks"},
    {PC_RANK_ER_STATE + 1, "the message files' locks"},
    {PC_RANK_ME_FREELIST + 1, "every lock the fork takes"},
};

// The rank whose step runs `at_step` at the next fork (once), or -1.
inline std::atomic<i4> armed{-1};
inline std::function<void()> at_step;

inline void run_if_armed(i4 rank) {
    i4 want = rank;
    if (armed.compare_exchange_strong(want, -1)) at_step();
}
inline void step_prepare(PC_FORK_LOCK* self) { run_if_armed(self->rank); }
inline void before_prepare() { run_if_armed(kBefore); }

// An entry of the registry at `rank` (taken: its prepare runs).
constexpr PC_FORK_LOCK step(i4 rank) {
    return PC_FORK_LOCK{.name = "test's step", .rank = rank, .kind = PC_FORK_STEPS, .taken = true,
                        .prepare = step_prepare};
}

// Arms `rank` (kBefore too: the handler is registered at the first call).
inline void arm(i4 rank, std::function<void()> work) {
    static const bool registered = pthread_atfork(before_prepare, nullptr, nullptr) == 0;
    (void)registered;
    at_step = std::move(work);
    armed = rank;
}

// ---- a resolver that answers when let go ----
struct Resolver {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool let_go = true;
};
inline Resolver resolver;

// For pc_getaddrinfo: waits, at a cancellation point, until let go (at
// most a minute), then asks the C library.
inline int held_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    {
        std::unique_lock<std::mutex> lock(resolver.mutex);
        ++resolver.inside;
        resolver.changed.notify_all();
        resolver.changed.wait_for(lock, std::chrono::seconds(60), [] { return resolver.let_go; });
        --resolver.inside;
        resolver.changed.notify_all();
    }
    return getaddrinfo(node, service, hints, result);
}
inline void hold_resolver(bool held) {
    std::lock_guard<std::mutex> lock(resolver.mutex);
    resolver.let_go = !held;
    resolver.changed.notify_all();
}
inline int inside_resolver() {
    std::lock_guard<std::mutex> lock(resolver.mutex);
    return resolver.inside;
}

// A thread that forks a child, which ends at once with status 7; *child
// gets its id once fork returned (-1 before).
inline std::thread fork_in_a_thread(std::atomic<pid_t>* child) {
    return std::thread([child] {
        const pid_t pid = fork();
        if (pid == 0) _exit(7);
        *child = pid;
    });
}

// Waits (bounded, a guard against a hang) until `done` is true.
inline bool within(int seconds, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace forksteps
