// The shared-memory batch driver. In the system's page mode 0 the page
// allocator refuses shared pages, so listen and request fail with its
// status. With the page mode set (children that set it before their first
// allocation), a server and clients of one process group of the test's own
// exchange messages of 1, 16244 and 40000 bytes through the segment; a
// second client is refused while the first lives and takes over after it
// died; a receive with nothing waiting fails; the segment is gone at the
// end.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/clf/me_unix/meint.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "comm/hdr/bs.h"

namespace {

struct Args {
    BS_CONN_BLOCK bcb{};
    BS_LISTEN_BLOCK lbcb{};
    CL_SYSCALL_ERROR err{};
    BS_CALL_ARGS a{};
    Args() {
        bcb.fd = -1;
        lbcb.fd = -1;
        a.bcb = &bcb;
        a.lbcb = &lbcb;
        a.syserr = &err;
        a.regop = BS_REGOP_SYNC;
        a.timeout = -1;
        a.buf = const_cast<char*>("");
    }
};

TEST(BatchDriver, PageModeZeroRefusesListenAndRequest) {
    ASSERT_EQ(MEadvice, 0);
    Args l;
    BS_shm.listen(&l.a);
    EXPECT_EQ(l.a.status, ME_PAGES_NOT_AVAILABLE);
    EXPECT_EQ(l.err.status, 0u);
    EXPECT_STREQ(l.err.source, "handy_unix_win/bsshmio");
    Args r;
    BS_shm.request(&r.a);
    EXPECT_EQ(r.a.status, ME_PAGES_NOT_AVAILABLE);
    EXPECT_EQ(shm_addr(nullptr, 2), nullptr);
}

// Waits until this side's half says ready and takes the flag, as the poll
// loop does; false when the peer went away.
bool wait_ready() {
    BS_SHM_HALF* own = shm_addr(nullptr, 2) + shm_getcliservidx();
    BS_SHM_HALF* peer = shm_addr(nullptr, 2) + (1 - shm_getcliservidx());
    for (int i = 0; i < 20000000; ++i) {
        if (__atomic_load_n(&own->ready, __ATOMIC_ACQUIRE) > 0) {
            __atomic_store_n(&own->ready, 0, __ATOMIC_RELEASE);
            return true;
        }
        if (!PCis_alive(__atomic_load_n(&peer->owner, __ATOMIC_ACQUIRE))) return false;
        sched_yield();
    }
    return false;
}

bool send_all(Args& c, std::vector<char>& data) {
    c.a.buf = data.data();
    c.a.len = static_cast<i4>(data.size());
    while (c.a.len > 0) {
        BS_shm.send(&c.a);
        if (c.a.status != OK) return false;
    }
    return true;
}

// Receives `n` bytes in pieces of at most `room`.
bool receive_all(Args& c, std::vector<char>& data, size_t n, i4 room) {
    data.assign(n, 0);
    size_t got = 0;
    while (got < n) {
        if (!wait_ready()) return false;
        c.a.buf = data.data() + got;
        c.a.len = static_cast<i4>(std::min<size_t>(room, n - got));
        BS_shm.receive(&c.a);
        if (c.a.status != OK) return false;
        got = static_cast<size_t>(c.a.buf - data.data());
    }
    return true;
}

std::vector<char> pattern(size_t n, int seed) {
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return v;
}

constexpr size_t kSizes[] = {1, 16244, 40000};

// The server: listens, takes three clients in turn and echoes each
// message; after each client it writes a byte to `note`.
int server(int note) {
    MEadvice = 4;
    Args l;
    BS_shm.listen(&l.a);
    if (l.a.status != OK) return 10;
    (void)!write(note, "x", 1);
    for (int client = 0; client < 3; ++client) {
        Args c;
        c.a.lbcb = &l.lbcb;
        BS_shm.accept(&c.a);
        if (c.a.status != OK || c.bcb.fd >= 0) return 11;
        for (size_t n : kSizes) {
            std::vector<char> m;
            // Less room than a half holds: the rest waits for the next receive.
            if (!receive_all(c, m, n, 5000)) {
                if (client == 1) break;   // the holder, killed without a word
                return 12;
            }
            if (!send_all(c, m)) return 13;
        }
        BS_shm.close(&c.a);
        (void)!write(note, "x", 1);
    }
    BS_shm.unlisten(&l.a);
    return l.a.status == OK ? 0 : 14;
}

// A client: connects; mode 0 exchanges the messages, mode 1 first receives
// with nothing waiting, mode 2 writes a byte to `note` and holds the
// connection until killed.
int client(int mode, int note = -1) {
    MEadvice = 4;
    Args c;
    BS_shm.request(&c.a);
    if (c.a.status != OK) return c.a.status == BS_CONNECT_ERR ? 20 : 21;
    if (c.bcb.fd >= 0) return 22;
    BS_shm.connect(&c.a);
    if (mode == 2) {
        (void)!write(note, "x", 1);
        for (;;) pause();
    }
    if (mode == 1) {
        std::vector<char> room(10);
        c.a.buf = room.data();
        c.a.len = 10;
        BS_shm.receive(&c.a);
        if (c.a.status != BS_READ_ERR || !(c.bcb.flags & BS_BROKEN)) return 23;
        c.bcb.flags &= ~BS_BROKEN;
    }
    int seed = 0;
    for (size_t n : kSizes) {
        std::vector<char> m = pattern(n, ++seed), back;
        if (!send_all(c, m)) return 24;
        if (!receive_all(c, back, n, 1 << 20)) return 25;
        if (back != m) return 26;
    }
    BS_shm.close(&c.a);
    return 0;
}

int wait_for(pid_t pid) {
    int ws = 0;
    if (waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 100 + WTERMSIG(ws);
}

template <typename F>
pid_t start(F f) {
    pid_t pid = fork();
    if (pid == 0) _exit(f());
    return pid;
}

bool note_from(int fd) {
    char c;
    return read(fd, &c, 1) == 1;
}

// Runs in a process group of its own; 0 when every step held, else the
// step that failed times 1000 plus the child's status.
int batch_group() {
    int s[2], h[2];
    if (pipe(s) != 0 || pipe(h) != 0) return 1;
    pid_t srv = start([&] { return server(s[1]); });
    if (!note_from(s[0])) return 2000 + wait_for(srv);
    // First client: the messages both ways.
    if (int st = wait_for(start([] { return client(0); }))) return 3000 + st;
    if (!note_from(s[0])) return 3500;
    // The second client holds the segment; another is refused while it lives.
    pid_t holder = start([&] { return client(2, h[1]); });
    if (!note_from(h[0])) return 4500 + wait_for(holder);
    if (int st = wait_for(start([] { return client(0); })); st != 20) return 4000 + st;
    kill(holder, SIGKILL);
    wait_for(holder);
    if (!note_from(s[0])) return 5500;
    // After it died a client takes over, finds nothing waiting at first,
    // then exchanges the messages.
    if (int st = wait_for(start([] { return client(1); }))) return 5000 + st;
    if (int st = wait_for(srv)) return 6000 + st;
    return 0;
}

TEST(BatchDriver, ServerAndClientsThroughTheSegment) {
    char tmpl[] = "/tmp/qz-shm-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    setenv("QZ_TUXEDO_LOC", dir.c_str(), 1);
    pid_t group = fork();
    ASSERT_GE(group, 0);
    if (group == 0) {
        setpgid(0, 0);
        const int st = batch_group();
        if (st) std::fprintf(stderr, "batch step failed: %d\n", st);
        _exit(st == 0 ? 0 : 1);
    }
    EXPECT_EQ(wait_for(group), 0);
    // Nothing of ours stays: the segment, its key file and the socket.
    char name[32];
    std::snprintf(name, sizeof name, "QZB.%d", static_cast<int>(group));
    pid_t cleanup = fork();
    if (cleanup == 0) {
        MEadvice = 4;
        const int key = ME_getkey(name);
        int id = key == -1 ? -1 : shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        CL_SYSCALL_ERROR err{};
        QZMEsmdestroy(name, &err);
        _exit(id >= 0 ? 1 : 0);
    }
    EXPECT_EQ(wait_for(cleanup), 0) << "the segment outlived the server";
    const std::string sock = std::string("/tmp/") + name;
    EXPECT_NE(access(sock.c_str(), F_OK), 0);
    unlink(sock.c_str());
    const std::string rm = "rm -rf '" + dir + "'";
    (void)!std::system(rm.c_str());
    unsetenv("QZ_TUXEDO_LOC");
}

}  // namespace
