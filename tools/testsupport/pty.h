// A pseudo-terminal pair for tests of what reaches a terminal and what is
// read from one. `ok()` is false where the system has none: the test then
// skips.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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
};

}  // namespace testsupport
