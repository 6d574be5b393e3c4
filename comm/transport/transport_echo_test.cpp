// Loopback echo through each socket driver, driven through the driver table
// and the poll loop as the connection layer drives them; a peer's close; a
// Unix-domain connect to no listener.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "comm/hdr/bs.h"

namespace {

void set_flag(void* closure, STATUS status) { *static_cast<STATUS*>(closure) = status; }

constexpr STATUS PENDING = 0xFFFFFFFF;

// Poll until *flag changes; false after too many rounds.
bool wait_for(STATUS* flag) {
    for (int i = 0; i < 500 && *flag == PENDING; ++i) {
        i4 t = 20;
        qzCLpoll(&t);
    }
    return *flag != PENDING;
}

struct Ends {
    BS_LISTEN_BLOCK lb{};
    BS_CONN_BLOCK client{-1, 0, nullptr, nullptr, {}};
    BS_CONN_BLOCK server{-1, 0, nullptr, nullptr, {}};
    CL_SYSCALL_ERROR err{};
    std::string address;
};

BS_CALL_ARGS args_for(Ends& e, BS_CONN_BLOCK* bcb, u_i1 op, STATUS* flag) {
    BS_CALL_ARGS a{};
    a.bcb = bcb;
    a.lbcb = &e.lb;
    a.regop = op;
    a.func = set_flag;
    a.closure = flag;
    a.timeout = -1;
    a.syserr = &e.err;
    return a;
}

// Listen, connect and accept; the two ends are in e.client and e.server.
void connect_pair(const BS_TRANSPORT_OPS* drv, const char* listen_addr, Ends& e) {
    e.lb.fd = -1;
    BS_CALL_ARGS la{};
    la.lbcb = &e.lb;
    la.buf = const_cast<char*>(listen_addr);
    la.syserr = &e.err;
    drv->listen(&la);
    ASSERT_EQ(la.status, OK);
    e.address = la.buf;

    STATUS accepted = PENDING, connected = PENDING;
    BS_CALL_ARGS aa = args_for(e, &e.server, BS_POLL_ACCEPT, &accepted);
    ASSERT_TRUE(drv->regfd(&aa));

    BS_CALL_ARGS ra = args_for(e, &e.client, BS_POLL_CONNECT, &connected);
    for (;;) {
        ra.buf = e.address.data();
        drv->request(&ra);
        ASSERT_EQ(ra.status, OK);
        connected = PENDING;
        if (drv->regfd(&ra)) {
            ASSERT_TRUE(wait_for(&connected));
        }
        drv->connect(&ra);
        if (ra.status != BS_TRYNEXT) break;
    }
    ASSERT_EQ(ra.status, OK);
    ASSERT_TRUE(wait_for(&accepted));
    ASSERT_EQ(accepted, OK);
    aa.timeout = -1;
    drv->accept(&aa);
    ASSERT_EQ(aa.status, OK);
    EXPECT_EQ(aa.is_remote, 0);
    ASSERT_GE(e.server.fd, 0);
}

// Send all of text on `from`, receive it all on `to`.
std::string pass(const BS_TRANSPORT_OPS* drv, Ends& e, BS_CONN_BLOCK* from, BS_CONN_BLOCK* to,
                 const std::string& text) {
    STATUS flag = PENDING;
    BS_CALL_ARGS s = args_for(e, from, BS_POLL_SEND, &flag);
    std::string out = text;
    s.buf = out.data();
    s.len = static_cast<i4>(out.size());
    while (s.len > 0) {
        drv->send(&s);
        EXPECT_EQ(s.status, OK);
        if (s.status) return "";
        flag = PENDING;
        if (s.len > 0 && drv->regfd(&s)) wait_for(&flag);
    }
    std::string in(text.size(), '\0');
    BS_CALL_ARGS r = args_for(e, to, BS_POLL_RECEIVE, &flag);
    r.buf = in.data();
    r.len = static_cast<i4>(in.size());
    while (r.len > 0) {
        flag = PENDING;
        if (drv->regfd(&r)) {
            EXPECT_TRUE(wait_for(&flag));
        }
        drv->receive(&r);
        EXPECT_EQ(r.status, OK);
        if (r.status) return "";
    }
    return in;
}

void close_all(const BS_TRANSPORT_OPS* drv, Ends& e) {
    BS_CALL_ARGS c{};
    c.lbcb = &e.lb;
    c.bcb = &e.client;
    drv->close(&c);
    c.bcb = &e.server;
    drv->close(&c);
    c.buf = e.address.data();
    drv->unlisten(&c);
    EXPECT_EQ(c.status, OK);
}

struct DriverCase {
    const char* name;
    const BS_TRANSPORT_OPS* driver;
    std::string listen_address;
};

TEST(TransportEcho, EachDriver) {
    std::string path = "/tmp/gc1-echo-" + std::to_string(getpid());
    const DriverCase cases[] = {
        {"unix", &BS_sockunix, path},
        {"tcp6", &BS_socktcp6, ""},
        {"tcp4", &BS_socktcp, ""},
    };
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ends e;
        connect_pair(c.driver, c.listen_address.c_str(), e);
        if (HasFatalFailure()) return;
        EXPECT_EQ(pass(c.driver, e, &e.client, &e.server, "hello"), "hello");
        EXPECT_EQ(pass(c.driver, e, &e.server, &e.client, "hello back"), "hello back");
        EXPECT_EQ(pass(c.driver, e, &e.client, &e.server, big), big);
        close_all(c.driver, e);
        if (c.driver == &BS_sockunix) {
            EXPECT_NE(access(path.c_str(), F_OK), 0);  // file removed
        }
    }
}

// A Unix listen address's name: a stale socket of the user's own is
// replaced; another user's file or a FIFO there stays (the listen fails),
// and so does whatever a link there leads to; the new socket alone is
// opened to all.
TEST(TransportListen, OnlyTheUsersOwnStaleSocketIsReplaced) {
    const std::string dir = "/tmp/gc1-listen-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string path = dir + "/sock", target = dir + "/target";
    struct stat st;
    {
        // A stale socket of the user's own, left bound by nobody.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0);
        close(fd);
        Ends e;
        connect_pair(&BS_sockunix, path.c_str(), e);
        if (HasFatalFailure()) return;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u);
        close_all(&BS_sockunix, e);
    }
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    struct Plant {
        const char* what;
        std::function<void()> make;
    };
    const Plant plants[] = {
        {"a file", [&] { std::ofstream(path) << "keep\n"; }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a link", [&] { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.what);
        p.make();
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        Ends e;
        e.lb.fd = -1;
        BS_CALL_ARGS la{};
        la.lbcb = &e.lb;
        la.buf = const_cast<char*>(path.c_str());
        la.syserr = &e.err;
        BS_sockunix.listen(&la);
        EXPECT_NE(la.status, OK);
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before.st_ino);
        EXPECT_EQ(st.st_mode, before.st_mode);
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    unlink(target.c_str());
    rmdir(dir.c_str());
}

// The listen name's directory part goes by the rule for a user's files: as
// root, through nobody's link to a root-only directory, a live listener's
// socket there is not removed and no socket is made there; through root's
// own link (in a directory only root can change) the listen binds in the
// link's target, and the unlisten removes only that socket.
TEST(TransportListen, NoSocketNameIsTakenThroughAnotherUsersLink) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to plant another user's link";
    char tmpl[] = "/tmp/gc1-place-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string top = tmpl;
    ASSERT_EQ(chmod(top.c_str(), 01777), 0);
    const std::string priv = top + "/private";
    ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
    // Root's live listener.
    const int live = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s/sock", priv.c_str());
    ASSERT_EQ(bind(live, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0);
    ASSERT_EQ(listen(live, 1), 0);
    struct stat before, st;
    ASSERT_EQ(lstat(sun.sun_path, &before), 0);
    ASSERT_EQ(symlink(priv.c_str(), (top + "/up").c_str()), 0);
    ASSERT_EQ(lchown((top + "/up").c_str(), pw->pw_uid, static_cast<gid_t>(-1)), 0);
    for (const char* leaf : {"/up/sock", "/up/new"}) {
        SCOPED_TRACE(leaf);
        const std::string path = top + leaf;
        EXPECT_EQ(qzsock_clear_name(path.c_str()), ELOOP);
        Ends e;
        e.lb.fd = -1;
        BS_CALL_ARGS la{};
        la.lbcb = &e.lb;
        la.buf = const_cast<char*>(path.c_str());
        la.syserr = &e.err;
        BS_sockunix.listen(&la);
        EXPECT_NE(la.status, OK);
        if (e.lb.fd >= 0) close(e.lb.fd);
    }
    ASSERT_EQ(lstat(sun.sun_path, &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_mode, before.st_mode);
    EXPECT_NE(lstat((priv + "/new").c_str(), &st), 0);
    const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0) << "the listener still listens";
    close(probe);
    close(live);
    // Root's own link: bound in its target, opened to all, removed at the end.
    ASSERT_EQ(symlink(priv.c_str(), (top + "/mine").c_str()), 0);
    Ends e;
    connect_pair(&BS_sockunix, (top + "/mine/own").c_str(), e);
    if (HasFatalFailure()) return;
    ASSERT_EQ(lstat((priv + "/own").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    close_all(&BS_sockunix, e);
    EXPECT_NE(lstat((priv + "/own").c_str(), &st), 0);
    const std::string cmd = "rm -rf '" + top + "'";
    (void)!std::system(cmd.c_str());
}

TEST(TransportEcho, PeerCloseBreaksTheConnection) {
    std::string path = "/tmp/gc1-close-" + std::to_string(getpid());
    Ends e;
    connect_pair(&BS_sockunix, path.c_str(), e);
    if (HasFatalFailure()) return;
    BS_CALL_ARGS c{};
    c.bcb = &e.server;
    BS_sockunix.close(&c);

    STATUS flag = PENDING;
    char buf[16];
    BS_CALL_ARGS r = args_for(e, &e.client, BS_POLL_RECEIVE, &flag);
    r.buf = buf;
    r.len = sizeof buf;
    ASSERT_TRUE(BS_sockunix.regfd(&r));
    ASSERT_TRUE(wait_for(&flag));
    BS_sockunix.receive(&r);
    EXPECT_EQ(r.status, BS_READ_ERR);
    // Broken for good: later calls fail at once.
    r.len = sizeof buf;
    BS_sockunix.receive(&r);
    EXPECT_EQ(r.status, BS_READ_ERR);
    BS_CALL_ARGS s = args_for(e, &e.client, BS_POLL_SEND, &flag);
    s.buf = buf;
    s.len = 4;
    BS_sockunix.send(&s);
    EXPECT_EQ(s.status, BS_WRITE_ERR);
    close_all(&BS_sockunix, e);
}

TEST(TransportRefused, UnixSocketWithoutListenerAfterRetries) {
    // A socket file whose listener has gone: every connect is refused.
    std::string path = "/tmp/gc1-stale-" + std::to_string(getpid());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strcpy(sun.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0);
    close(fd);

    BS_CONN_BLOCK cb{-1, 0, nullptr, nullptr, {}};
    CL_SYSCALL_ERROR err{};
    BS_CALL_ARGS a{};
    a.bcb = &cb;
    a.buf = path.data();
    a.regop = BS_POLL_CONNECT;
    a.syserr = &err;
    BS_sockunix.request(&a);
    EXPECT_EQ(a.status, BS_CONNECT_ERR);
    EXPECT_EQ(err.status, BS_SYSERR);
    EXPECT_EQ(err.errnum, ECONNREFUSED);
    EXPECT_EQ(cb.fd, -1);
    unlink(path.c_str());

    // No socket file at all: not a refusal, so no retries.
    a.buf = path.data();
    BS_sockunix.request(&a);
    EXPECT_EQ(a.status, BS_CONNECT_ERR);
    EXPECT_EQ(err.errnum, ENOENT);
}

}  // namespace
