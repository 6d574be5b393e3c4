// Test aid: the module of load_hook.h loaded and unloaded over and over,
// through one of the library's paths, while other threads fork all the
// time; its constructor or destructor forks, makes the C library's locked
// calls itself, or starts a thread that makes one and joins it. Each run
// is a process of its own with a deadline: a stall fails the run, never
// the test program.
//
// With forking threads, the module's step first waits (a short while at
// most) until a fork found the load under way and waits for it: the race
// the run is about then happens at every load.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/pc.h"
#include "tools/testsupport/clib_calls.h"
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/load_hook.h"

namespace loadfork {

enum class Does {
    kForks,        // forks a child that makes every call and ends
    kCalls,        // makes the call itself (every call when none is named)
    kThreadCalls,  // a thread of its own makes the call; it joins that thread
};

struct Act {
    std::string name;
    Does does;
    void (*call)();  // kCalls, kThreadCalls: the call; null: every call
    bool at_unload;  // the destructor acts, not the constructor
};

// One path of the library's to the module: load (the handle its own) and
// unload (null when the load unloads it as well). Each answers true when
// it did what it should.
struct Path {
    const char* name;
    bool (*load)(void** handle);
    bool (*unload)(void* handle);
};

// What a run did: loads, steps the module took (the action's), steps that
// met a fork waiting for the load, forks of the forking threads, children
// of those and of the module's forks, and those of either kind that did
// not end with their status. stalled: the run did not end within its
// deadline.
struct Figures {
    int loads = 0, steps = 0, met = 0, forks = 0, children = 0, wrong = 0;
    bool stalled = true;
    std::string out;
};

namespace state {
inline Act act{};
inline int forkers = 0;
inline std::atomic<u_i4> found_at{0};  // the C library calls' waits found before this load's step
inline std::atomic<int> steps{0}, met{0}, children{0}, wrong{0};
}  // namespace state

inline void step(int at_load) {
    if ((at_load != 0) == state::act.at_unload) return;
    ++state::steps;
    if (state::forkers > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (PCfork_found_held(PC_RANK_CLIB_CALLS) == state::found_at.load() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (PCfork_found_held(PC_RANK_CLIB_CALLS) != state::found_at.load()) ++state::met;
    }
    void (*call)() = state::act.call != nullptr ? state::act.call : clibcalls::every_call;
    switch (state::act.does) {
        case Does::kForks:
            ++state::children;
            if (!forkchildren::child_ends(clibcalls::every_call, 20)) ++state::wrong;
            break;
        case Does::kCalls:
            call();
            break;
        case Does::kThreadCalls:
            std::thread(call).join();
            break;
    }
}

// What the forking threads' children do: load a library, which finds the
// loader whole, and look up error texts.
inline void load_and_fail() {
    clibcalls::load_library();
    clibcalls::error_text();
}

// Runs `loads` loads and unloads of the module through `path` beside
// `forkers` threads forking all the time, in a process of its own ended
// at `deadline_s`.
inline Figures run(const Act& act, int forkers, const Path& path, int loads, int deadline_s) {
    const auto children = forkchildren::fork_children(
        1,
        [&](int) {
            clibcalls::every_call();  // what the calls load on first use, before the race
            state::act = act;
            state::forkers = forkers;
            load_hook_set(step);
            std::atomic<bool> stop{false};
            std::atomic<int> forks{0}, wrong{0};
            std::vector<std::thread> forking;
            for (int t = 0; t < forkers; ++t)
                forking.emplace_back([&] {
                    while (!stop.load()) {
                        if (!forkchildren::child_ends(load_and_fail, 20)) ++wrong;
                        ++forks;
                    }
                });
            int done = 0;
            for (int i = 0; i < loads; ++i) {
                void* handle = nullptr;
                state::found_at = PCfork_found_held(PC_RANK_CLIB_CALLS);
                if (!path.load(&handle)) break;
                state::found_at = PCfork_found_held(PC_RANK_CLIB_CALLS);
                if (path.unload != nullptr && !path.unload(handle)) break;
                ++done;
            }
            stop = true;
            for (std::thread& f : forking) f.join();
            load_hook_set(nullptr);
            std::printf("%d %d %d %d %d %d\n", done, state::steps.load(), state::met.load(), forks.load(),
                        state::children.load() + forks.load(), state::wrong.load() + wrong.load());
            std::fflush(stdout);
            _exit(0);
        },
        deadline_s + 5, deadline_s);
    Figures f;
    const forkchildren::Child& c = children.front();
    f.out = c.out;
    f.stalled = !c.ended || !WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0;
    if (!f.stalled &&
        std::sscanf(c.out.c_str(), "%d %d %d %d %d %d", &f.loads, &f.steps, &f.met, &f.forks, &f.children,
                    &f.wrong) != 6)
        f.stalled = true;
    return f;
}

// The acts of the tables: the module's constructor forks or makes every
// call, a thread of its own makes each call under the fork registry (but a
// load: a thread that loads while a constructor waits for it waits for the
// loader's lock that the constructor's load holds, forks or none), and the
// destructor forks or has a thread make error texts.
inline std::vector<Act> every_act() {
    std::vector<Act> acts = {{"its constructor forks", Does::kForks, nullptr, false},
                             {"its constructor makes every call", Does::kCalls, nullptr, false}};
    for (const clibcalls::Call& c : clibcalls::kCalls)
        if (c.under_registry && c.use != clibcalls::load_library)
            acts.push_back({std::string("its constructor's thread makes ") + c.name, Does::kThreadCalls, c.use, false});
    acts.push_back({"its destructor forks", Does::kForks, nullptr, true});
    acts.push_back({"its destructor's thread makes error texts", Does::kThreadCalls, clibcalls::error_text, true});
    return acts;
}

}  // namespace loadfork
