// Runs a name lookup in a child switched to a user id that has no password
// entry, and hands back what the child found. Needs root to switch ids.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Child: setresuid(uid) then `name()`; the text goes back through a pipe.
// Fails the test when the child cannot switch or write, or wrote nothing.
inline void name_as_user(uid_t uid, std::string (*name)(), std::string* got) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (setresuid(uid, uid, uid) != 0) _exit(2);
        const std::string text = name();
        if (write(fds[1], text.data(), text.size()) < 0) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    char buf[64] = "";
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws));
    ASSERT_EQ(WEXITSTATUS(ws), 0);
    ASSERT_GT(n, 0);
    *got = buf;
}

}  // namespace testsupport
