// QZ_TCPIP_VERSION 4: the first request through the default TCP driver
// replaces it by the IPv4 driver for the rest of the process. A program of
// its own, since the switch is permanent.

#include <gtest/gtest.h>

#include <cstdlib>

#include "comm/hdr/bs.h"

namespace {

TEST(TcpVersion, FourSwitchesToTheIpv4Driver) {
    setenv("QZ_TCPIP_VERSION", "4", 1);
    ASSERT_NE(BS_socktcp6.request, BS_socktcp.request);

    // Listen through the default driver: it switches and listens on IPv4.
    BS_LISTEN_BLOCK lb{};
    lb.fd = -1;
    CL_SYSCALL_ERROR err{};
    BS_CALL_ARGS la{};
    la.lbcb = &lb;
    la.buf = const_cast<char*>("");
    la.syserr = &err;
    BS_socktcp6.listen(&la);
    ASSERT_EQ(la.status, OK);
    EXPECT_EQ(BS_socktcp6.request, BS_socktcp.request);
    EXPECT_EQ(BS_socktcp6.listen, BS_socktcp.listen);

    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    ASSERT_EQ(getsockname(lb.fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
    EXPECT_EQ(ss.ss_family, AF_INET);

    BS_CONN_BLOCK cb{-1, 0, nullptr, nullptr, {}};
    BS_CALL_ARGS ra{};
    ra.bcb = &cb;
    ra.lbcb = &lb;
    ra.buf = la.buf;
    ra.regop = BS_REGOP_SYNC;  // blocking: the connect completes in the call
    ra.syserr = &err;
    BS_socktcp6.request(&ra);
    ASSERT_EQ(ra.status, OK);
    BS_socktcp6.connect(&ra);
    EXPECT_EQ(ra.status, OK);
    BS_socktcp6.close(&ra);
    BS_socktcp6.unlisten(&la);
}

}  // namespace
