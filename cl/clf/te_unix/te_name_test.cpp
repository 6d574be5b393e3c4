// The terminal name of standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cl/hdr/te.h"

namespace {

// Runs TEname in a child whose standard error is `fd`; returns status and
// name through a pipe as "<status>:<name>".
std::string te_name_with_stderr(int fd) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // TEname takes no descriptor, so the terminal is handed over as descriptor 2; doing this
        // in the child leaves the test's own standard error alone.
        dup2(fd, STDERR_FILENO);
        char buf[TE_NAME_AREA] = "";
        STATUS s = TEname(buf);
        std::string out = std::to_string(s) + ":" + buf;
        if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
        // _exit leaves out the exit handlers and stdio buffers copied from the parent, so nothing
        // buffered there is written twice.
        _exit(0);
    }
    // While the parent holds a write end, read would wait forever on a child that died without
    // writing.
    close(fds[1]);
    char got[128] = "";
    ssize_t n = read(fds[0], got, sizeof got - 1);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return n > 0 ? std::string(got, static_cast<size_t>(n)) : std::string();
}

TEST(TEname, LastElementOfTheDevicePath) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_path = ptsname(master);
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // With /dev/pts/3 the last slash is at 8, so the text from 9 gives "0:3".
    std::string want = "0:" + slave_path.substr(slave_path.rfind('/') + 1);
    EXPECT_EQ(te_name_with_stderr(slave), want);
    close(slave);
    close(master);
}

TEST(TEname, NotATerminal) {
    int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string got = te_name_with_stderr(fd);
    EXPECT_EQ(got.substr(0, 2), "1:");
    close(fd);
}

}  // namespace
