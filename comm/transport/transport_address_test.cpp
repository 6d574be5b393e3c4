// Address texts of the socket drivers: TCP "host;port" parsing, the IPv4
// form, symbolic ports, and Unix-domain socket paths.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "comm/hdr/bs.h"

namespace {

// One row for both TCP tests; for_connect false asks for a listen address, where a missing port is
// allowed.
struct AddrCase {
    const char* address;
    bool for_connect;
    STATUS want;
    int port;  // expected port of the first result when want is OK
};

// Any family other than AF_INET is read as IPv6, so pass only those two kinds.
int port_of(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
}

bool loopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) == INADDR_LOOPBACK;
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
}

TEST(TcpAddress, AddrinfoCases) {
    // Held in a named string because the table keeps only its c_str() pointer, which must stay
    // valid through the loop.
    const std::string long_host = std::string(70, 'h') + ";5000";
    const AddrCase cases[] = {
        {"5000", true, OK, 5000},                 // port alone: loopback
        {"localhost;5000", true, OK, 5000},
        {"localhost;;5000", true, OK, 5000},      // ";;" before the port
        {"127.0.0.1;6001", true, OK, 6001},
        {"0", true, BS_NOPORT_ERR, 0},            // port 0 for a connection
        {"65536", true, BS_NOPORT_ERR, 0},        // 0 modulo 65536
        {"AB", true, BS_NOPORT_ERR, 0},           // symbolic ports are mapped first
        {"", true, BS_NOPORT_ERR, 0},             // no port for a connection
        {"localhost;", true, BS_NOPORT_ERR, 0},
        {"", false, OK, 0},                       // listen: empty means any port
        {"0", false, OK, 0},
        {"no-such-host.invalid;5000", true, BS_NOHOST_ERR, 0},
        {long_host.c_str(), true, BS_NOHOST_ERR, 0},  // host too long
    };
    for (const AddrCase& c : cases) {
        SCOPED_TRACE(c.address);
        addrinfo* list = nullptr;
        // AF_UNSPEC lets the first result be IPv4 or IPv6, which is why the helpers above handle
        // both.
        EXPECT_EQ(BS_tcp_addrinfo(c.address, c.for_connect, AF_UNSPEC, &list), c.want);
        if (c.want == OK) {
            // Stops the test here, since the checks below dereference the list.
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(port_of(list->ai_addr), c.port);
            // Only connection texts without ';' have no host part; "5000" is checked here,
            // "localhost;5000" is not.
            if (c.for_connect && std::string(c.address).find(';') == std::string::npos) {
                EXPECT_TRUE(loopback(list->ai_addr));  // no host: the local loopback
            }
            // On success the caller owns the list and must free it.
            freeaddrinfo(list);
        } else {
            // A failure must leave nothing for the caller to free.
            EXPECT_EQ(list, nullptr);
        }
    }
}

TEST(TcpAddress, Ipv4Cases) {
    const AddrCase cases[] = {
        {"5000", true, OK, 5000},
        {"127.0.0.1;5001", true, OK, 5001},
        {"localhost;;5002", true, OK, 5002},
        {"", true, BS_NOPORT_ERR, 0},
        {"AB", true, BS_NOPORT_ERR, 0},
        {";5000", true, BS_NOHOST_ERR, 0},        // empty host before ';'
        {"no-such-host.invalid;5000", true, BS_NOHOST_ERR, 0},
        {"", false, OK, 0},
    };
    for (const AddrCase& c : cases) {
        SCOPED_TRACE(c.address);
        sockaddr_in sin;
        EXPECT_EQ(BS_tcp_addr(c.address, c.for_connect, &sin), c.want);
        if (c.want == OK) {
            EXPECT_EQ(ntohs(sin.sin_port), c.port);
            // Every successful connection row names the local host or no host, so one expected
            // address serves them all. A row with another host would need its own column.
            EXPECT_EQ(ntohl(sin.sin_addr.s_addr), c.for_connect ? INADDR_LOOPBACK : INADDR_ANY);
        }
    }
}

// The increment is added to the digits after the letters, and the sum picks the port: "AB7+" with
// 1 becomes "AB8". In these rows suffixes 0 and 3 give 16912 and 16915, but 8 gives 33296, which
// is 16384 above 16912, and 15 gives 33303, 7 above that.
TEST(TcpAddress, SymbolicPorts) {
    struct PortCase {
        const char* text;
        i4 increment;
        STATUS want;
        const char* numeric;
        const char* symbolic;
    };
    const PortCase cases[] = {
        {"AB", 0, OK, "16912", "AB"},
        {"AB", 3, OK, "16915", "AB3"},
        {"ab", 0, OK, "16912", "ab"},
        {"AB1", 1, FAIL, "", ""},        // digits without '+' allow no increment
        {"AB7+", 1, OK, "33296", "AB8"},
        {"AB15", 0, OK, "33303", "AB15"},
        {"AB15+", 1, FAIL, "", ""},       // beyond 15
        {"AB", 16, FAIL, "", ""},
        {"5000+", 2, OK, "5002", "5002"},
        {"5000", 1, FAIL, "", ""},
        {"5000", 0, OK, "5000", "5000"},
        {"dbservice", 0, OK, "dbservice", "dbservice"},  // a service name passes through
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " +" + std::to_string(c.increment));
        char num[32] = "", sym[32] = "";
        ASSERT_EQ(BS_tcp_port(c.text, c.increment, num, sym), c.want);
        // The outputs are compared only on success, so the empty strings in the FAIL rows are
        // placeholders.
        if (c.want == OK) {
            EXPECT_STREQ(num, c.numeric);
            EXPECT_STREQ(sym, c.symbolic);
        }
    }
}

TEST(UnixAddress, SocketPaths) {
    std::string pg = std::to_string(getpgrp());
    // Room for the limit of 107 characters and the closing null.
    char path[108];
    // A value inherited from the environment would replace the /tmp expected below.
    unsetenv("QZ_GC_PORT");
    unix_addr("", path, 107);
    EXPECT_EQ(std::string(path), "/tmp/qz." + pg);
    unix_addr("/var/run/x/", path, 107);
    EXPECT_EQ(std::string(path), "/var/run/x/qz." + pg);
    unix_addr("qz.sock", path, 107);
    EXPECT_STREQ(path, "/tmp/qz.sock");
    // The prefix matches in either case, but the name keeps its own spelling.
    unix_addr("QZ.Sock", path, 107);
    EXPECT_STREQ(path, "/tmp/QZ.Sock");
    // The variable is looked up on each call, so a change takes effect at once.
    setenv("QZ_GC_PORT", "/srv/sockets", 1);
    unix_addr("qz.sock", path, 107);
    EXPECT_STREQ(path, "/srv/sockets/qz.sock");
    // With the slash in front the directory has 121 characters, and "/qz.sock" would make 129. The
    // cut at 107 falls inside the directory, so only the length is checked.
    std::string longdir(120, 'd');
    setenv("QZ_GC_PORT", ("/" + longdir).c_str(), 1);
    unix_addr("qz.sock", path, 107);
    EXPECT_EQ(std::string(path).size(), 107u);  // cut to fit
    // Also keeps the long directory from reaching later tests in this process.
    unsetenv("QZ_GC_PORT");
    unix_addr("/some/where/socket", path, 107);
    EXPECT_STREQ(path, "/some/where/socket");
}

}  // namespace
