// Tests of the process layer: a body run in a forked child that reports
// through a pipe, a byte a step, and a lookup of the loopback's addresses.
//
// Every test that registers exit handlers does it in such a child: the
// table only grows, and a child's registrations never reach the test's
// own process.
#pragma once

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cl/hdr/pc.h"

namespace pctest {

inline int child_pipe = -1;  // where a forked child (and its handlers) report

inline void put(char c) {
    ssize_t w = write(child_pipe, &c, 1);
    (void)w;
}

// Runs body in a child whose handlers write to a pipe; returns what they
// wrote, and the child's wait status in *wstatus.
template <class Body>
std::string in_child(Body body, int* wstatus) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        child_pipe = fds[1];
        body();
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char c;
    while (read(fds[0], &c, 1) == 1) out.push_back(c);
    close(fds[0]);
    EXPECT_EQ(waitpid(pid, wstatus, 0), pid);
    return out;
}

inline bool look_up_loopback() {
    addrinfo hints{};  // both families of the loopback, sorted as for a connect
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (qzCLgetaddrinfo(nullptr, "1", &hints, &list) != 0) return false;
    freeaddrinfo(list);
    return true;
}

}  // namespace pctest
