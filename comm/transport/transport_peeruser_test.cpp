// Who is at the other end, as the transport can vouch for it: on a
// Unix-domain socket the kernel's peer credentials name the user; over TCP
// nothing does, and the driver says nothing rather than repeat a claim.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/hdr/bs.h"

namespace {

struct Answer {
    STATUS status;
    bool supplied;
    std::string user;
};

// Sets only the descriptor and the request on otherwise zeroed blocks. The answer comes back in
// three places: the call's status, the BS_EXT_USER bit in supplied, and the name buffer, which
// starts empty so that an untouched one reads as "".
Answer ask(int fd) {
    BS_CONN_BLOCK bcb{};
    bcb.fd = fd;
    BS_CALL_ARGS a{};
    a.bcb = &bcb;
    char name[256] = "";
    BS_EXT_INFO info{};
    info.request = BS_EXT_USER;
    info.user = name;
    info.user_len = sizeof name;
    qzsock_ext_info(&a, &info);
    return {a.status, (info.supplied & BS_EXT_USER) != 0, name};
}

// Falls back to the decimal id when the effective user has no passwd entry, so the comparison also
// works where the id is unnamed.
std::string my_name() {
    passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}

TEST(TransportPeerUser, UnixSocketNamesTheKernelsUser) {
    int sv[2];
    // This process makes both ends, so the peer's credentials are its own.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Answer a = ask(sv[0]);
    EXPECT_EQ(a.status, OK);
    EXPECT_TRUE(a.supplied);
    EXPECT_EQ(a.user, my_name());
    close(sv[0]);
    close(sv[1]);
}

TEST(TransportPeerUser, TcpSaysNothing) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads it back into sin for the
    // connect.
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t len = sizeof sin;
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&sin), &len), 0);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    // The listen backlog completes this connect before accept runs, so one thread can play both
    // sides.
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    int s = accept(l, nullptr, nullptr);
    ASSERT_GE(s, 0);
    Answer a = ask(s);
    EXPECT_EQ(a.status, OK);
    EXPECT_FALSE(a.supplied);
    EXPECT_EQ(a.user, "");
    close(s);
    close(c);
    close(l);
}

// A peer running under another user id is named as that user, whatever
// it might claim. Switching ids needs root.
TEST(TransportPeerUser, OtherUserIsNamedByTheKernel) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user id needs root";
    char dir[] = "/tmp/qzpeerXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // mkdtemp makes the directory 0700; the other user needs search permission to reach the socket
    // inside.
    ASSERT_EQ(chmod(dir, 0711), 0);
    std::string path = std::string(dir) + "/s";
    int l = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strcpy(sun.sun_path, path.c_str());
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(listen(l, 1), 0);
    const uid_t other = 65534;
    pid_t pid = fork();
    if (pid == 0) {
        // The group ids go first: once the user id is given up, the process may no longer change
        // them.
        if (setresgid(other, other, other) != 0 || setresuid(other, other, other) != 0) _exit(2);
        int c = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(c, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0) _exit(3);
        // The read blocks until the parent closes its end, keeping the peer alive while it is
        // asked about.
        char b;
        (void)!read(c, &b, 1);
        _exit(0);
    }
    int s = accept(l, nullptr, nullptr);
    ASSERT_GE(s, 0);
    Answer a = ask(s);
    passwd* pw = getpwuid(other);
    EXPECT_EQ(a.status, OK);
    EXPECT_TRUE(a.supplied);
    EXPECT_EQ(a.user, pw ? std::string(pw->pw_name) : std::to_string(other));
    EXPECT_NE(a.user, my_name());
    // Must come before waitpid: the end of file releases the child's read, else each would wait
    // for the other.
    close(s);
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    close(l);
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
