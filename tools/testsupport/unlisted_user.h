// Runs a name lookup in a child under a user id that has no password entry,
// and hands back what the child found. The child enters a user namespace of
// its own that maps the id onto the caller's (no privilege needed); as root
// it can also switch ids outright. Where neither works the test is skipped,
// and CTest shows it as skipped.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

// Child exit codes of name_as_user.
inline constexpr int kChildNoSwitch = 2;
inline constexpr int kChildNoWrite = 3;

// In a child: becomes `uid` for itself (a namespace mapping `uid` onto the
// real user id, or setresuid as root). False when neither is possible.
inline bool become_user(uid_t uid) {
    const uid_t outer = geteuid();
    if (unshare(CLONE_NEWUSER) == 0) {
        char map[64];
        const int n = std::snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(uid),
                                    static_cast<unsigned>(outer));
        const int fd = open("/proc/self/uid_map", O_WRONLY | O_CLOEXEC);
        const bool mapped = fd >= 0 && write(fd, map, static_cast<size_t>(n)) == n;
        if (fd >= 0) close(fd);
        if (mapped && getuid() == uid && geteuid() == uid) return true;
    }
    return setresuid(uid, uid, uid) == 0 && getuid() == uid;
}

// Child: becomes `uid`, then `name()`; the text goes back through a pipe.
// Skips the test when the child cannot become `uid`; fails it when the child
// cannot write or wrote nothing. Callers return when the test is skipped.
inline void name_as_user(uid_t uid, std::string (*name)(), std::string* got) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!become_user(uid)) _exit(kChildNoSwitch);
        const std::string text = name();
        if (write(fds[1], text.data(), text.size()) < 0) _exit(kChildNoWrite);
        _exit(0);
    }
    close(fds[1]);
    char buf[64] = "";
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws));
    if (WEXITSTATUS(ws) == kChildNoSwitch)
        GTEST_SKIP() << "neither a user namespace nor root here: cannot become user " << uid;
    ASSERT_EQ(WEXITSTATUS(ws), 0);
    ASSERT_GT(n, 0);
    *got = buf;
}

}  // namespace testsupport
