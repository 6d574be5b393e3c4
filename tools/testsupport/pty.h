// A pseudo-terminal pair for tests of what reaches a terminal and what is
// read from one. `ok()` is false where the system has none: the test then
// skips.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return slave >= 0; }

    // What a child running on the terminal showed, and whether it was typed
    // to and how it ended (`status` as waitpid gives it).
    struct Shown {
        std::string text;
        bool typed = false;
        int status = -1;
    };

    // Everything shown until `pid` ends; `type` is written `pause_ms` after
    // `when` has been shown. A child still running after `seconds` is
    // killed.
    Shown shown_until_exit(pid_t pid, const std::string& when, const std::string& type, int pause_ms = 0,
                           int seconds = 20) const {
        Shown out;
        for (int i = 0; i < seconds * 10; ++i) {
            struct pollfd pfd {master, POLLIN, 0};
            if (poll(&pfd, 1, 100) > 0) {
                char buf[512];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) out.text.append(buf, static_cast<size_t>(n));
            }
            if (!out.typed && out.text.find(when) != std::string::npos) {
                if (pause_ms > 0) usleep(static_cast<useconds_t>(pause_ms) * 1000);
                out.typed = write(master, type.data(), type.size()) == static_cast<ssize_t>(type.size());
            }
            if (waitpid(pid, &out.status, WNOHANG) == pid) return out;
        }
        kill(pid, SIGKILL);
        waitpid(pid, &out.status, 0);
        return out;
    }
};

}  // namespace testsupport
