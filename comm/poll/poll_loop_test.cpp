// The poll loop: one-shot registrations, time-outs, the interrupt flag,
// descriptor renumbering, a failing poll() reported to the waiters, and the
// visiting order that each thread's rounds alternate.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "comm/hdr/clpoll.h"

namespace {

struct Calls {
    std::vector<STATUS> got;
};

void record(void* closure, STATUS status) { static_cast<Calls*>(closure)->got.push_back(status); }

struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe() {
        qzCLfdreg(fd[0], CL_POLL_READ, nullptr, nullptr, -1);
        qzCLfdreg(fd[1], CL_POLL_WRITE, nullptr, nullptr, -1);
        close(fd[0]);
        close(fd[1]);
    }
};

STATUS round(i4 t) { return qzCLpoll(&t); }

TEST(PollLoop, TimeoutZeroExpiresInNextEmptyRound) {
    Pipe p;
    Calls c;
    ASSERT_EQ(qzCLfdreg(p.fd[0], CL_POLL_READ, record, &c, 0), OK);
    EXPECT_EQ(round(-1), CL_POLL_TIMEOUT);
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0], CL_POLL_TIMEOUT);
    // One-shot: nothing more arrives, even when data comes later.
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    round(0);
    EXPECT_EQ(c.got.size(), 1u);
}

TEST(PollLoop, ReadyDescriptorIsCalledOnce) {
    Pipe p;
    Calls c;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    ASSERT_EQ(qzCLfdreg(p.fd[0], CL_POLL_READ, record, &c, -1), OK);
    EXPECT_EQ(round(1000), OK);
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0], OK);
    EXPECT_EQ(round(0), CL_POLL_TIMEOUT);  // not registered any more
    EXPECT_EQ(c.got.size(), 1u);
}

struct Again {
    int fd;
    int calls = 0;
};
void register_again(void* closure, STATUS) {
    auto* a = static_cast<Again*>(closure);
    ++a->calls;
    qzCLfdreg(a->fd, CL_POLL_READ, register_again, a, -1);
}

TEST(PollLoop, CallbackThatRegistersAgainRunsOncePerRound) {
    Pipe p;
    Again a{p.fd[0]};
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    ASSERT_EQ(qzCLfdreg(p.fd[0], CL_POLL_READ, register_again, &a, -1), OK);
    round(1000);
    EXPECT_EQ(a.calls, 1);
    round(1000);
    EXPECT_EQ(a.calls, 2);
}

TEST(PollLoop, UnregisteredDescriptorIsNotCalled) {
    Pipe p;
    Calls c;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    ASSERT_EQ(qzCLfdreg(p.fd[0], CL_POLL_READ, record, &c, 10), OK);
    ASSERT_EQ(qzCLfdreg(p.fd[0], CL_POLL_READ, nullptr, nullptr, -1), OK);
    round(0);
    round(20);
    EXPECT_TRUE(c.got.empty());
}

TEST(PollLoop, BadRegistrationsAreRefused) {
    Calls c;
    EXPECT_EQ(qzCLfdreg(3, 0, record, &c, -1), FAIL);
    EXPECT_EQ(qzCLfdreg(3, 3, record, &c, -1), FAIL);
    EXPECT_EQ(qzCLfdreg(CL_POLL_MAXFD, CL_POLL_READ, record, &c, -1), FAIL);
}

TEST(PollLoop, WriteAndReadOfOneDescriptor) {
    // A socket pair end that is both readable and writable.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    Calls r, w;
    ASSERT_EQ(qzCLfdreg(sv[0], CL_POLL_READ, record, &r, -1), OK);
    ASSERT_EQ(qzCLfdreg(sv[0], CL_POLL_WRITE, record, &w, -1), OK);
    for (int i = 0; i < 3 && (r.got.empty() || w.got.empty()); ++i) round(1000);
    EXPECT_EQ(w.got, std::vector<STATUS>{OK});
    EXPECT_EQ(r.got, std::vector<STATUS>{OK});
    close(sv[0]);
    close(sv[1]);
}

TEST(PollLoop, InterruptFlagEndsAWaitAtOnce) {
    Pipe p;
    Calls c;
    ASSERT_EQ(qzCLfdreg(p.fd[0], CL_POLL_READ, record, &c, -1), OK);
    qzCLintrp();
    EXPECT_EQ(round(-1), CL_POLL_INTERRUPTED);  // would wait for ever otherwise
    EXPECT_TRUE(c.got.empty());
    // With a descriptor ready the round dispatches normally.
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    qzCLintrp();
    EXPECT_EQ(round(-1), OK);
    EXPECT_EQ(c.got, std::vector<STATUS>{OK});
    EXPECT_EQ(round(0), CL_POLL_TIMEOUT);  // flag was cleared
}

TEST(PollLoop, HighDescriptorIsRenumbered) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 250), 250);
    close(fd);
    i4 moved = CL_poll_fd(250);
    EXPECT_GE(moved, 20);
    EXPECT_LT(moved, 245);
    EXPECT_EQ(fcntl(250, F_GETFD), -1);  // the old one is closed
    close(moved);
    EXPECT_EQ(CL_poll_fd(7), 7);
}

TEST(PollLoop, FailingPollIsReportedToEveryWaiter) {
    // poll() refuses more entries than the open-file limit (EINVAL): the
    // waiters learn of it and the process goes on.
    std::vector<int> fds;
    Calls c;
    for (int i = 0; i < 24; ++i) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        fds.push_back(p[0]);
        fds.push_back(p[1]);
        ASSERT_EQ(qzCLfdreg(p[0], CL_POLL_READ, record, &c, -1), OK);
    }
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    STATUS s = round(-1);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(s, CL_POLL_FAILED);
    ASSERT_EQ(c.got.size(), 24u);
    for (STATUS g : c.got) EXPECT_EQ(g, CL_POLL_FAILED);
    for (int fd : fds) close(fd);
    EXPECT_EQ(round(0), CL_POLL_TIMEOUT);  // nothing left registered
}

struct Visit {
    std::vector<int>* order;
    int fd;
};
void visited(void* closure, STATUS) {
    auto* v = static_cast<Visit*>(closure);
    v->order->push_back(v->fd);
}

// One round with two ready pipes: whether the lower read end was visited
// first.
bool lower_first() {
    Pipe a, b;
    std::vector<int> order;
    Visit va{&order, a.fd[0]}, vb{&order, b.fd[0]};
    EXPECT_EQ(write(a.fd[1], "x", 1), 1);
    EXPECT_EQ(write(b.fd[1], "x", 1), 1);
    EXPECT_EQ(qzCLfdreg(a.fd[0], CL_POLL_READ, visited, &va, -1), OK);
    EXPECT_EQ(qzCLfdreg(b.fd[0], CL_POLL_READ, visited, &vb, -1), OK);
    EXPECT_EQ(round(1000), OK);
    EXPECT_EQ(order.size(), 2u);
    return !order.empty() && order[0] == std::min(a.fd[0], b.fd[0]);
}

TEST(PollLoop, EachThreadAlternatesItsVisitingOrder) {
    const bool first = lower_first();
    // Another thread's round in between does not turn this thread's order.
    std::thread([] { lower_first(); }).join();
    EXPECT_NE(lower_first(), first);
}

}  // namespace
