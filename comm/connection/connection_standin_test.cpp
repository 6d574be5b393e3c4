// The first frame a client sends, as the stand-in name server decodes it.
// Skips when the stand-in or Python is not there.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cl/hdr/gc.h"
#include "comm/hdr/gcconn.h"

namespace {

const std::string python = "/usr/bin/python3";

std::string repo_root() {
    std::string f = QZ_TEST_FILE;  // <root>/comm/connection/<this file>
    // Each pass cuts the last path component: "/r/comm/connection/x.cpp" becomes "/r" after three.
    for (int i = 0; i < 3; ++i) f = f.substr(0, f.rfind('/'));
    return f;
}

// A file that does not exist yet reads as an empty string, so the polling loops can call this
// before the server has written anything.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void* alloc(u_i4 n) { return calloc(1, n); }

// Owns the server process and its temporary directory. The destructor checks each separately, so
// it also cleans up after a start that failed halfway.
struct NameServer {
    pid_t pid = -1;
    std::string dir, port, log;

    bool start() {
        char tmpl[] = "/tmp/gc1-ns-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        log = dir + "/log";
        std::string server = repo_root() + "/tools/standin/servers.py";
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl(python.c_str(), python.c_str(), server.c_str(), "ns", "--dir", dir.c_str(),
                  "--port", "0", "--port-file", (dir + "/port").c_str(), "--log", log.c_str(),
                  "--db-port", "1", static_cast<char*>(nullptr));
            // Reached only when execl fails. The parent gets no direct word of it: no port file
            // appears, and start returns false when its wait runs out.
            _exit(127);
        }
        // Thirty seconds: a loaded machine takes several to start the
        // interpreter and import the server's modules.
        for (int i = 0; i < 600; ++i) {
            std::string p = slurp(dir + "/port");
            // The closing newline shows the line is complete; without this test a half-written
            // port number could be taken as the whole.
            if (!p.empty() && p.back() == '\n') {
                port = p.substr(0, p.find_first_of(" \n"));
                return true;
            }
            usleep(50000);
        }
        return false;
    }

    ~NameServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // The server is reaped before its files are removed, so it cannot write there again;
            // rmdir succeeds only on an empty directory.
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) {
            unlink((dir + "/port").c_str());
            unlink(log.c_str());
            rmdir(dir.c_str());
        }
    }
};

struct Request {
    GC_SVC_PARMS p{};
    CL_SYSCALL_ERROR err{};
    bool done = false;
};

// Connects, checks the status and takes the line down again. Both records live on this stack frame
// and are reached through their closures.
void connect_once(const std::string& port, const char* host) {
    Request r;
    r.p.os_error = &r.err;
    r.p.completion = [](void* c) { static_cast<Request*>(c)->done = true; };
    r.p.closure = &r;
    r.p.target_address = port.c_str();
    r.p.target_host = host;
    r.p.timeout_ms = -1;
    GCrequest(&r.p);
    // The request completes only after the peer block has been handed to GCsend, so success here
    // covers the first frame too.
    for (int i = 0; i < 500 && !r.done; ++i) GCsync(20);
    ASSERT_TRUE(r.done);
    ASSERT_EQ(r.p.status, OK);
    Request d;
    // The disconnect uses a fresh record that borrows the line; GCrelease then frees the line
    // through that record, so `r` must not use it afterwards.
    d.p.line = r.p.line;
    d.p.completion = [](void* c) { static_cast<Request*>(c)->done = true; };
    d.p.closure = &d;
    GCdisconn(&d.p);
    for (int i = 0; i < 100 && !d.done; ++i) GCsync(20);
    GCrelease(&d.p);
}

TEST(StandinNameServer, DecodesTheFirstFrame) {
    struct stat st;
    if (stat((repo_root() + "/tools/standin/servers.py").c_str(), &st) != 0 ||
        access(python.c_str(), X_OK) != 0)
        GTEST_SKIP() << "stand-in name server not available";
    NameServer ns;
    ASSERT_TRUE(ns.start()) << "stand-in name server did not start";

    // Standard input is no terminal: the peer block says "batch".
    int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    // Has to precede the first request, since the terminal name is looked up once, when the peer
    // block is built.
    ASSERT_EQ(dup2(null, 0), 0);
    close(null);

    ASSERT_EQ(GCinitiate(alloc, free), OK);
    char host[256];
    GChostname(host, sizeof host);
    connect_once(ns.port, nullptr);
    connect_once(ns.port, host);  // our own host: address unchanged, flag set

    passwd* pw = getpwuid(geteuid());
    std::string user = pw ? pw->pw_name : "nobody";
    std::string text;
    // The log is written by another process and may lag behind the connections, so it is read
    // again for up to about five seconds.
    for (int i = 0; i < 100; ++i) {
        text = slurp(ns.log);
        // The server may log the two connections in either order.
        if (text.find("#1 peer block") != std::string::npos && text.find("#2 peer block") != std::string::npos)
            break;
        usleep(50000);
    }
    std::string tail = " host '" + std::string(host) + "' user '" + user + "' tty 'batch'";
    // Naming a target host sets bit 0 in that request's copy of the block, not in the shared one:
    // 0x0 for the first connection, 0x1 for the second.
    EXPECT_NE(text.find("#1 peer block v2 flags 0x0" + tail), std::string::npos) << text;
    EXPECT_NE(text.find("#2 peer block v2 flags 0x1" + tail), std::string::npos) << text;
}

}  // namespace
