// A descriptor closed at the end of its scope, errno kept: the one holder
// the compatibility library's files use. Nothing is allocated, so a child
// after fork may use it.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace cl {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    // Closes what is held (errno kept) and holds f.
    void reset(int f = -1) {
        if (fd >= 0 && fd != f) {
            const int e = errno;
            close(fd);
            errno = e;
        }
        fd = f;
    }
    // Hands the descriptor over; nothing is held after.
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

}  // namespace cl
