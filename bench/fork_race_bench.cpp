// Forks of a threaded program, counted over as many forks as a time allows
// (the tests make a few dozen). Prints figures; asserts nothing.
//
//   fork_race_bench forks THREADS SECONDS [alone]
//       THREADS threads fork at the same instant, round after round, beside
//       threads that look up hosts and users and fail calls (none with
//       "alone"); each child makes the C library's locked calls and ends
//       (with "empty" it ends at once).
//   fork_race_bench calls SECONDS
//       for each call, two threads make it over and over while children
//       that make it too are forked one after another.
//   fork_race_bench lookups RESOLVER_MS SECONDS [alone]
//       a thread looks up a host over and over through a resolver that
//       answers after RESOLVER_MS while another forks all the time (not
//       with "alone"): the lookups' count and longest time.
//   fork_race_bench textfork RESOLVER_MS FORKS
//       a thread looks up a host over and over through a resolver that
//       answers after RESOLVER_MS while three threads look up failing
//       calls' texts (under the message files' lock); FORKS forks one after
//       another: each fork's time, the longest and the mean.
// A child that does not end within 5 s counts as hung and is killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/pc.h"
#include "tools/testsupport/clib_calls.h"
#include "tools/testsupport/fork_children.h"

namespace {

using namespace clibcalls;

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int forks(int threads, int seconds, bool alone, bool empty) {
    every_call();
    Callers others(alone ? 0 : 1, {look_up_host, look_up_user, fail_a_call});
    const u_i4 turns = PCfork_turns_waited();
    std::atomic<int> made{0}, hung{0};
    const long long start = now_ms();
    forkchildren::in_rounds(threads, 0, seconds * 1000LL, [&] {
        if (!forkchildren::child_ends(empty ? +[] {} : every_call, 5)) ++hung;
        ++made;
    });
    others.stop();
    std::printf("%d forking threads%s%s: %d forks in %lld ms, %d children hung, %u forks waited for another's turn\n",
                threads, alone ? " alone" : "", empty ? ", children that end at once" : "", made.load(),
                now_ms() - start, hung.load(),
                PCfork_turns_waited() - turns);
    return 0;
}

int calls(int seconds) {
    for (const Call& c : kCalls) {
        c.use();
        Callers users(2, {c.use});
        const u_i4 met0 = PCfork_found_held(PC_RANK_CLIB_CALLS);
        const long long until = now_ms() + seconds * 1000LL;
        int made = 0, hung = 0;
        while (now_ms() < until) {
            if (!forkchildren::child_ends(c.use, 5)) ++hung;
            ++made;
        }
        users.stop();
        std::printf("%s: %d children, %d hung, %u forks met a call under way\n", c.name, made, hung,
                    PCfork_found_held(PC_RANK_CLIB_CALLS) - met0);
    }
    return 0;
}

int resolver_ms = 0;
int slow_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    std::this_thread::sleep_for(std::chrono::milliseconds(resolver_ms));
    return getaddrinfo(node, service, hints, result);
}

int lookups(int ms, int seconds, bool alone) {
    resolver_ms = ms;
    pc_getaddrinfo = slow_getaddrinfo;
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::thread forker;
    if (!alone)
        forker = std::thread([&] {
            while (!stop.load()) {
                const pid_t pid = fork();
                if (pid == 0) _exit(0);
                if (pid > 0) waitpid(pid, nullptr, 0);
                ++made;
            }
        });
    const long long until = now_ms() + seconds * 1000LL;
    int count = 0;
    long long longest = 0;
    while (now_ms() < until) {
        const long long t0 = now_ms();
        look_up_host();
        longest = std::max(longest, now_ms() - t0);
        ++count;
    }
    stop = true;
    if (forker.joinable()) forker.join();
    std::printf("lookups through a resolver of %d ms%s: %d in %d s, the longest %lld ms; %d forks\n", ms,
                alone ? " alone" : " beside a thread forking all the time", count, seconds, longest, made.load());
    return 0;
}

int text_forks(int ms, int count) {
    every_call();
    resolver_ms = ms;
    pc_getaddrinfo = slow_getaddrinfo;
    Callers hosts(1, {look_up_host});
    Callers texts(3, {fail_a_call});
    long long longest = 0, total = 0;
    int hung = 0;
    for (int i = 0; i < count; ++i) {
        const long long t0 = now_ms();
        const pid_t pid = fork();
        if (pid == 0) _exit(0);
        const long long took = now_ms() - t0;
        if (pid < 0 || waitpid(pid, nullptr, 0) != pid) ++hung;
        std::printf("fork %d: %lld ms\n", i + 1, took);
        longest = std::max(longest, took);
        total += took;
    }
    hosts.stop();
    texts.stop();
    std::printf("forks beside text lookups and a resolver of %d ms: %d, the longest %lld ms, the mean %lld ms; "
                "%d lost\n",
                ms, count, longest, count > 0 ? total / count : 0, hung);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    bool alone = false, empty = false;
    for (int i = 2; i < argc; ++i) {
        alone = alone || std::strcmp(argv[i], "alone") == 0;
        empty = empty || std::strcmp(argv[i], "empty") == 0;
    }
    if (mode == "forks" && argc >= 4) return forks(std::atoi(argv[2]), std::atoi(argv[3]), alone, empty);
    if (mode == "calls" && argc >= 3) return calls(std::atoi(argv[2]));
    if (mode == "lookups" && argc >= 4) return lookups(std::atoi(argv[2]), std::atoi(argv[3]), alone);
    if (mode == "textfork" && argc >= 4) return text_forks(std::atoi(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: %s forks THREADS SECONDS [alone] [empty] | calls SECONDS | lookups RESOLVER_MS SECONDS [alone]"
                 " | textfork RESOLVER_MS FORKS\n",
                 argv[0]);
    return 2;
}
