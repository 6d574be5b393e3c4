// Tests only: something that is not a regular file (a FIFO that no one
// writes, a directory) where a reader expects an installation or
// configuration file, and the reader's status taken from a child process:
// a reader that waits on the FIFO ends with the child's alarm, not with a
// stuck test.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace irregular {

enum class Kind { kFifo, kDirectory };

inline const char* name(Kind k) { return k == Kind::kFifo ? "FIFO" : "directory"; }

inline constexpr Kind kBoth[] = {Kind::kFifo, Kind::kDirectory};

// Puts k at path in place of whatever is there; false when it cannot.
inline bool place(const std::string& path, Kind k) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return k == Kind::kFifo ? mkfifo(path.c_str(), 0600) == 0 : mkdir(path.c_str(), 0700) == 0;
}

// What the child answered.
struct Answer {
    bool answered = false;  // false: it waited until its alarm, or died
    long status = 0;        // the reader's status when it answered
};

// Runs reader in a child that has 20 seconds to answer (a working reader
// answers at once; the bound only ends a reader that waits for ever).
inline Answer in_child(const std::function<long()>& reader) {
    int p[2];
    if (pipe(p) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return {};
    }
    if (pid == 0) {
        close(p[0]);
        alarm(20);
        const long st = reader();
        _exit(write(p[1], &st, sizeof st) == static_cast<ssize_t>(sizeof st) ? 0 : 1);
    }
    close(p[1]);
    Answer a;
    long st = 0;
    const bool got = read(p[0], &st, sizeof st) == static_cast<ssize_t>(sizeof st);
    close(p[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    a.answered = got && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
    a.status = st;
    return a;
}

}  // namespace irregular
