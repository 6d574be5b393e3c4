// The shared-memory batch driver. In the system's page mode 0 the page
// allocator refuses shared pages, so listen and request fail with its
// status. With the page mode set (children that set it before their first
// allocation), a server and clients of one process group of the test's own
// exchange messages of 1, 16244 and 40000 bytes through the segment; a
// second client is refused while the first lives and takes over after it
// died; a receive with nothing waiting fails; the segment is gone at the
// end. Segments planted before the driver runs are used only when they are
// the user's, closed to others and whole; the client's socket is its own
// group's whatever the segment names; a group whose key meets another
// group's live segment leaves it alone; a send to a peer that never takes
// its data ends at the time-out.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
// message; once listening, after each accept and after each client it
// writes a byte to `note`.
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
        (void)!write(note, "x", 1);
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
    // The connect leaves the own half ready ("connection made"), which the
    // poll loop takes when it completes the connect; left there, the first
    // wait for an answer would end at once and receive before it came.
    if (!wait_ready()) return 27;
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
    // Each pipe's writer is the one child given its end: a writer that
    // ends early leaves the end of the pipe to read, not a wait for ever.
    int s[2], h[2];
    if (pipe(s) != 0) return 1;
    pid_t srv = start([&] { return server(s[1]); });
    close(s[1]);
    if (!note_from(s[0])) return 2000 + wait_for(srv);
    // First client: the messages both ways.
    if (int st = wait_for(start([] { return client(0); }))) return 3000 + st;
    if (!note_from(s[0]) || !note_from(s[0])) return 3500 + wait_for(srv);
    // The second client holds the segment; another is refused while it
    // lives. It dies only once the server accepted it: one that dies
    // before is a dead connection, which the accept refuses.
    if (pipe(h) != 0) return 1;
    pid_t holder = start([&] { return client(2, h[1]); });
    close(h[1]);
    if (!note_from(h[0])) return 4500 + wait_for(holder);
    if (!note_from(s[0])) return 4700 + wait_for(srv);
    if (int st = wait_for(start([] { return client(0); })); st != 20) return 4000 + st;
    kill(holder, SIGKILL);
    wait_for(holder);
    if (!note_from(s[0])) return 5500 + wait_for(srv);
    // After it died a client takes over, finds nothing waiting at first,
    // then exchanges the messages.
    if (int st = wait_for(start([] { return client(1); }))) return 5000 + st;
    if (int st = wait_for(srv)) return 6000 + st;
    return 0;
}

// Runs f in a child that is a process group of its own, with the key
// files in a directory of the test's; f's result, else 100 + the signal
// that ended it. Afterwards nothing of the group stays: *left tells
// whether its segment or its socket did.
template <typename F>
int in_group(F f, bool* left) {
    char tmpl[] = "/tmp/qz-shm-XXXXXX";
    if (!mkdtemp(tmpl)) return -1;
    const std::string dir = tmpl;
    setenv("QZ_TUXEDO_LOC", dir.c_str(), 1);
    pid_t group = fork();
    if (group == 0) {
        setpgid(0, 0);
        _exit(f());
    }
    const int st = group < 0 ? -1 : wait_for(group);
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
        ME_destroykey(name);
        _exit(id >= 0 ? 1 : 0);
    }
    *left = wait_for(cleanup) != 0;
    const std::string sock = std::string("/tmp/") + name;
    if (access(sock.c_str(), F_OK) == 0) *left = true;
    unlink(sock.c_str());
    const std::string rm = "rm -rf '" + dir + "'";
    (void)!std::system(rm.c_str());
    unsetenv("QZ_TUXEDO_LOC");
    return st;
}

TEST(BatchDriver, ServerAndClientsThroughTheSegment) {
    bool left = false;
    const int st = in_group(
        [] {
            const int step = batch_group();
            if (step) std::fprintf(stderr, "batch step failed: %d\n", step);
            return step == 0 ? 0 : 1;
        },
        &left);
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(left) << "the segment or the socket outlived the server";
}

// A segment of the caller's process group made by the test before the
// driver runs: size bytes with mode, every byte 0x5A.
struct Planted {
    size_t size;
    int mode;
};

std::string group_segment() {
    char name[32];
    std::snprintf(name, sizeof name, "QZB.%d", static_cast<int>(getpgrp()));
    return name;
}

int plant(const Planted& p) {
    const std::string name = group_segment();
    if (ME_makekey(name.c_str()) != OK) return -1;
    const int id = shmget(ME_getkey(name.c_str()), p.size, IPC_CREAT | IPC_EXCL | p.mode);
    void* at = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) return -1;
    std::memset(at, 0x5A, p.size);
    shmdt(at);
    return id;
}

bool untouched(int id, size_t size) {
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return false;
    const auto* b = static_cast<const unsigned char*>(at);
    const bool same = std::all_of(b, b + size, [](unsigned char c) { return c == 0x5A; });
    shmdt(at);
    return same;
}

TEST(BatchDriver, APlantedSegmentIsUsedOnlyWhenItIsTheUsersAndWhole) {
    struct Case {
        const char* what;
        Planted planted;
        bool listen;  // else request
        STATUS want;
    };
    const Case cases[] = {
        {"smaller than its halves, listen", {4096, 0600}, true, ME_NO_SUCH_SEGMENT},
        {"smaller than its halves, request", {4096, 0600}, false, ME_NO_SUCH_SEGMENT},
        {"one half only, request", {16384, 0600}, false, ME_NO_SUCH_SEGMENT},
        {"open to others, listen", {32768, 0666}, true, ME_NO_SUCH_SEGMENT},
        {"readable by others, request", {32768, 0604}, false, ME_NO_SUCH_SEGMENT},
        {"the user's and its group's, listen", {32768, 0660}, true, OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool left = false;
        const int st = in_group(
            [&] {
                MEadvice = 4;
                const int id = plant(c.planted);
                if (id < 0) return 1;
                Args a;
                if (c.listen)
                    BS_shm.listen(&a.a);
                else
                    BS_shm.request(&a.a);
                if (a.a.status != c.want) return 2;
                if (c.want == OK) {
                    BS_shm.unlisten(&a.a);
                    return a.a.status == OK ? 0 : 3;
                }
                // Refused: nothing of the segment was read or written.
                if (!untouched(id, c.planted.size)) return 4;
                shmctl(id, IPC_RMID, nullptr);
                return 0;
            },
            &left);
        EXPECT_EQ(st, 0);
        EXPECT_FALSE(left);
    }
}

// Listens on a socket at /tmp/<name>; the descriptor, or -1.
int decoy_socket(const std::string& name) {
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::snprintf(sun.sun_path, sizeof sun.sun_path, "/tmp/%s", name.c_str());
    unlink(sun.sun_path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0 || listen(fd, 4) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// A server that listens, writes a byte to `note`, never receives, and
// unlistens once a byte arrives on `stop`; `named` (when given) then
// writes the segment's name field.
int idle_server(int note, int stop, const char* named = nullptr) {
    MEadvice = 4;
    Args l;
    BS_shm.listen(&l.a);
    if (l.a.status != OK) return 10;
    if (named)
        std::snprintf(shm_addr(nullptr, 2)->name, sizeof(BS_SHM_HALF::name), "%s", named);
    (void)!write(note, "x", 1);
    if (!note_from(stop)) return 11;
    BS_shm.unlisten(&l.a);
    return l.a.status == OK ? 0 : 12;
}

// Stops an idle server; its status joins result when result is 0.
int stop_server(pid_t srv, int stop, int result) {
    (void)!write(stop, "x", 1);
    const int st = wait_for(srv);
    return result ? result : st ? 5000 + st : 0;
}

// An idle server in a child of its own; `ready` once it listens, `pid` -1
// when its pipes could not be made.
struct IdleServer {
    pid_t pid = -1;
    int stop = -1;
    bool ready = false;
};

IdleServer start_idle_server(const char* named = nullptr) {
    int s[2], stop[2];
    if (pipe(s) != 0) return {};
    if (pipe(stop) != 0) {
        close(s[0]);
        close(s[1]);
        return {};
    }
    const pid_t srv = start([&] { return idle_server(s[1], stop[0], named); });
    close(s[1]);
    const bool ready = note_from(s[0]);
    close(s[0]);
    return {srv, stop[1], ready};
}

TEST(BatchDriver, TheClientConnectsToItsOwnGroupsSocketWhateverTheSegmentNames) {
    bool left = false;
    const int st = in_group(
        [] {
            // The segment's name field, written by whoever can write the
            // segment, names another socket.
            const std::string decoy = "qz-decoy-" + std::to_string(getpid());
            const int lure = decoy_socket(decoy);
            if (lure < 0) return 1;
            const IdleServer srv = start_idle_server(decoy.c_str());
            if (srv.pid < 0) return 2;
            int result = 0;
            if (!srv.ready) {
                result = 3;
            } else if (int c = wait_for(start([] {
                           MEadvice = 4;
                           Args r;
                           BS_shm.request(&r.a);
                           return r.a.status == OK ? 0 : 20;
                       }));
                       c != 0) {
                result = 1000 + c;
            } else {
                pollfd p{lure, POLLIN, 0};
                if (poll(&p, 1, 0) != 0) result = 4;  // the client came to the decoy
            }
            result = stop_server(srv.pid, srv.stop, result);
            close(lure);
            unlink(("/tmp/" + decoy).c_str());
            return result;
        },
        &left);
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(left);
}

// Keys are made from a few bits of the key file's inode, so two groups'
// key files can give one key; here one file under both names does. A group
// whose key meets that of another group's live segment neither listens nor
// requests on it: the other group's halves stay as they were.
TEST(BatchDriver, AGroupLeavesAnotherGroupsSegmentWhoseKeyMeetsItsOwn) {
    bool left = false;
    const int st = in_group(
        [] {
            const IdleServer srv = start_idle_server();
            if (srv.pid < 0) return 1;
            if (!srv.ready) return stop_server(srv.pid, srv.stop, 2);
            MEadvice = 4;
            const std::string ours = group_segment();
            const int key = ME_getkey(ours.c_str());
            const int id = key == -1 ? -1 : shmget(key, 0, 0);
            if (id < 0) return stop_server(srv.pid, srv.stop, 3);
            const std::string our_key = std::string(getenv("QZ_TUXEDO_LOC")) + "/" + ours;
            const int other = wait_for(start([&] {
                setpgid(0, 0);
                char tmpl[] = "/tmp/qz-shm-XXXXXX";
                if (!mkdtemp(tmpl)) return 30;
                setenv("QZ_TUXEDO_LOC", tmpl, 1);
                const std::string theirs = group_segment();
                const std::string their_key = std::string(tmpl) + "/" + theirs;
                int result = link(our_key.c_str(), their_key.c_str()) != 0 ? 31
                             : ME_getkey(theirs.c_str()) != key            ? 32
                                                                           : 0;
                Args l, r;
                if (result == 0) {
                    BS_shm.listen(&l.a);
                    if (l.a.status != ME_SEG_EXISTS) result = 33;
                    if (l.a.status == OK) BS_shm.unlisten(&l.a);
                }
                if (result == 0) {
                    BS_shm.request(&r.a);
                    if (r.a.status != ME_NO_SUCH_SEGMENT) result = 34;
                    if (r.a.status == OK) BS_shm.close(&r.a);
                }
                unlink(their_key.c_str());
                unlink(("/tmp/" + theirs).c_str());
                rmdir(tmpl);
                return result;
            }));
            int result = other;
            void* at = shmat(id, nullptr, SHM_RDONLY);
            if (at == reinterpret_cast<void*>(-1)) return stop_server(srv.pid, srv.stop, result ? result : 4);
            const auto* halves = static_cast<const BS_SHM_HALF*>(at);
            if (!result && (halves[0].owner != srv.pid ||
                            std::strncmp(halves[0].name, ours.c_str(), sizeof halves[0].name) != 0))
                result = 5;
            if (!result && halves[1].owner != 0) result = 6;
            shmdt(at);
            return stop_server(srv.pid, srv.stop, result);
        },
        &left);
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(left);
}

TEST(BatchDriver, ASendToAPeerThatNeverTakesItsDataEndsAtTheTimeOut) {
    bool left = false;
    const int st = in_group(
        [] {
            const IdleServer srv = start_idle_server();
            if (srv.pid < 0) return 1;
            int result = srv.ready ? 0 : 2;
            if (result == 0) {
                result = wait_for(start([] {
                    alarm(20);  // a send that never ends fails the test
                    MEadvice = 4;
                    Args c;
                    BS_shm.request(&c.a);
                    if (c.a.status != OK) return 20;
                    BS_shm.connect(&c.a);
                    c.a.timeout = 200;
                    std::vector<char> m = pattern(10, 1);
                    // The first is placed in the server's half: done when
                    // the time-out passed.
                    c.a.buf = m.data();
                    c.a.len = 10;
                    BS_shm.send(&c.a);
                    if (c.a.status != OK || c.a.len != 0) return 21;
                    // The second finds the half still busy: it fails,
                    // saying why, and the connection stays.
                    c.a.buf = m.data();
                    c.a.len = 10;
                    BS_shm.send(&c.a);
                    if (c.a.status != BS_WRITE_ERR || c.a.len != 10) return 22;
                    if (c.err.errnum != ETIMEDOUT) return 23;
                    if (c.bcb.flags & BS_BROKEN) return 24;
                    BS_shm.close(&c.a);
                    return 0;
                }));
            }
            return stop_server(srv.pid, srv.stop, result);
        },
        &left);
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(left);
}

}  // namespace
