// Peer-block forms that need a process of their own: a block of exactly
// 528 bytes, the old combined form, and remote access. The peer block and
// the remote-access setting are fixed once per process, so each case runs
// in a child.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/hdr/gcconn.h"

namespace {

// The library expects zeroed blocks from this routine: new_line sets only the descriptor to -1 and
// leaves the other fields as it got them.
void* alloc(u_i4 n) { return calloc(1, n); }

// One asynchronous call with its own record, error block and done flag. The closure is the
// object's own address, so a Call must stay in place until its completion has run; a copy would
// still report to the original.
struct Call {
    GC_SVC_PARMS p{};
    CL_SYSCALL_ERROR err{};
    bool done = false;
    Call() {
        p.os_error = &err;
        p.completion = [](void* c) { static_cast<Call*>(c)->done = true; };
        p.closure = this;
        p.timeout_ms = -1;
    }
};

// Completions may run inside the starting call or during GCsync, so the flags are tested before
// each wait. Listener and requester share this process and one polling loop, which is why both can
// be awaited together.
bool poll_until(Call& a, Call* b = nullptr) {
    for (int i = 0; i < 500; ++i) {
        if (a.done && (!b || b->done)) return true;
        GCsync(20);
    }
    return false;
}

// Runs body in a child; the child's exit code is the number of failed checks.
int in_child(void (*body)(int* failures)) {
    // The child inherits the parent's state as it stood before any peer block was built or setting
    // read, so each body starts afresh.
    pid_t pid = fork();
    if (pid == 0) {
        int failures = 0;
        body(&failures);
        // An exit status keeps only eight bits: 256 failures would read as 0, a pass. The cap at
        // 100 prevents that and stays clear of the 200 used below. _exit keeps the parent's exit
        // handlers and buffered output from running twice.
        _exit(failures > 100 ? 100 : failures);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal has no exit code; 200 makes it count as failed.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 200;
}

// A gtest failure recorded in the child would never reach the parent, so this counts into the
// caller's `failures` pointer, which must be in scope under that name. It carries on after a
// failure.
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++*failures;                                                 \
        }                                                                \
    } while (0)

// Returns the address the driver reports, or an empty string on failure. GCregister reads
// QZ_GC_REMOTE here and keeps the result, so a case must set its environment before calling this.
std::string register_listener() {
    unsetenv("QZ_GC_PORT");
    if (GCinitiate(alloc, free) != OK) return "";
    GC_SVC_PARMS reg{};
    GCregister(&reg);
    return reg.status == OK ? reg.listen_address : "";
}

// A raw TCP client, optionally from a source address of its own.
int raw_connect(const std::string& port, const char* source) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, source, &src.sin_addr);
        // Binding before connect fixes the source address the listener sees; the port stays zero,
        // so the kernel picks one.
        if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) return -1;
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<u_i2>(std::atoi(port.c_str())));
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) return -1;
    return fd;
}

void write_frame(int fd, const std::string& body) {
    // The length counts the body alone: a 528-byte body makes 536 bytes on the wire.
    GC_FRAME_HEADER h{GC_NORMAL, static_cast<i4>(body.size())};
    std::string f(reinterpret_cast<char*>(&h), sizeof h);
    f += body;
    (void)!write(fd, f.data(), f.size());
}

std::string peer_v2(i4 flags) {
    char host[256];
    gethostname(host, sizeof host);
    const char* h = std::getenv("QZ_HOSTNAME") ? std::getenv("QZ_HOSTNAME") : host;
    std::string texts = std::string(h) + '\0' + "alice" + '\0' + "tty1" + '\0';
    // The text lengths include their NULs: 6 for "alice", 5 for "tty1". With host "h1" the total
    // is 28 + 3 + 6 + 5 = 42.
    i4 head[7] = {static_cast<i4>(28 + texts.size()), GC_PEER_ID, 2, flags,
                  static_cast<i4>(std::strlen(h) + 1), 6, 5};
    return std::string(reinterpret_cast<char*>(head), sizeof head) + texts;
}

TEST(PeerForms, BlockOf528BytesGoesOutAs529) {
    int failed = in_child([](int* failures) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);  // terminal "batch"
        passwd* pw = getpwuid(geteuid());
        // The same lookup and fallback as build_peer, so that both arrive at the same length.
        size_t user = std::strlen(pw ? pw->pw_name : "nobody") + 1;
        // Solves for the host length that makes the block 528 bytes: 28 of header, the user, and 6
        // for "batch" with its NUL. For user "nobody" that is 528 - 28 - 7 - 6 = 487, so 486
        // letters and a NUL.
        size_t host = 528 - 28 - user - 6;
        // Must be set before GClisten, whose GC_whoami call builds the block that the request then
        // reuses.
        setenv("QZ_HOSTNAME", std::string(host - 1, 'h').c_str(), 1);
        std::string port = register_listener();
        CHECK(!port.empty());
        Call lsn, req;
        GClisten(&lsn.p);
        req.p.target_address = port.c_str();
        GCrequest(&req.p);
        CHECK(poll_until(lsn, &req));
        CHECK(req.p.status == OK);
        CHECK(lsn.p.status == OK);      // read as a version-2 block, not the old form
        // request_sm adds one zero byte because peer_check takes exactly 528 for the old form. The
        // length field still says 528, which 529 received bytes satisfy.
        CHECK(lsn.p.got_bytes == 529);
        CHECK(std::strcmp(lsn.p.peer_terminal, "batch") == 0);
    });
    EXPECT_EQ(failed, 0);
}

TEST(PeerForms, OldCombinedForm) {
    int failed = in_child([](int* failures) {
        std::string port = register_listener();
        CHECK(!port.empty());
        Call lsn;
        GClisten(&lsn.p);
        int fd = raw_connect(port, nullptr);
        CHECK(fd >= 0);
        std::string old(528, '\0');
        // The values wrap at 256, giving the record a pattern that a shifted or zeroed copy would
        // not match.
        for (int i = 0; i < 432; ++i) old[static_cast<size_t>(i)] = static_cast<char>(i);
        // Each text sits in a 32-byte slot, at 432, 464 and 496; the zero fill supplies its NUL.
        std::memcpy(&old[432], "olduser", 7);
        std::memcpy(&old[464], "oldacct", 7);
        std::memcpy(&old[496], "ttyS0", 5);
        write_frame(fd, old);
        CHECK(poll_until(lsn));
        CHECK(lsn.p.status == OK);
        CHECK(std::strcmp(lsn.p.peer_user, "olduser") == 0);
        CHECK(std::strcmp(lsn.p.peer_account, "oldacct") == 0);
        CHECK(std::strcmp(lsn.p.peer_terminal, "ttyS0") == 0);

        // The next receive hands over the old peer's record, read from nowhere.
        char room[8 + 1000];
        Call r;
        r.p.line = lsn.p.line;
        // The 8 bytes ahead of the data leave room for a frame header.
        r.p.buffer = room + 8;
        r.p.want_bytes = 1000;
        GCreceive(&r.p);
        // No polling comes first: the record arrived with the peer frame, so the receive must
        // complete within the call.
        CHECK(r.done);
        CHECK(r.p.got_bytes == 432);
        CHECK(std::memcmp(room + 8, old.data(), 432) == 0);

        // The next send goes out in the same 528-byte form.
        char out[8 + 432];
        std::memset(out + 8, 0x5A, 432);
        Call s;
        s.p.line = lsn.p.line;
        s.p.buffer = out + 8;
        s.p.send_bytes = 432;
        GCsend(&s.p);
        CHECK(poll_until(s));
        char in[8 + 528];
        size_t got = 0;
        // A stream read may return less than asked, so the parts are gathered until header and
        // body are complete.
        while (got < sizeof in) {
            ssize_t n = read(fd, in + got, sizeof in - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        CHECK(got == sizeof in);
        GC_FRAME_HEADER h;
        std::memcpy(&h, in, sizeof h);
        CHECK(h.channel == 0 && h.length == 528);
        CHECK(in[8] == 0x5A && in[8 + 431] == 0x5A);
        // The 96 bytes after the record are the client's own three texts sent back. peer_check
        // writes a NUL at the end of each slot, where this frame already had zeros, so they still
        // match.
        CHECK(std::memcmp(in + 8 + 432, old.data() + 432, 96) == 0);
        close(fd);
    });
    EXPECT_EQ(failed, 0);
}

struct RemoteCase {
    const char* setting;  // QZ_GC_REMOTE, null: unset
    i4 flags;             // the requester's peer flags
    STATUS want;
};
// in_child takes a plain function pointer, so its lambda cannot capture the row. This is set
// before the fork and the child reads its own copy.
const RemoteCase* current;

TEST(PeerForms, RemoteAccess) {
    const RemoteCase cases[] = {
        {nullptr, 1, GC_PEER_REFUSED},
        {"ON", 0, GC_PEER_REFUSED},
        {"ON", 1, OK},
        {"enabled", 1, OK},
        {"FULL", 0, OK},
        {"all", 0, OK},
        {"other", 1, GC_PEER_REFUSED},
    };
    for (const RemoteCase& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " flags " +
                     std::to_string(c.flags));
        current = &c;
        int failed = in_child([](int* failures) {
            if (current->setting) setenv("QZ_GC_REMOTE", current->setting, 1);
            else unsetenv("QZ_GC_REMOTE");
            std::string port = register_listener();
            CHECK(!port.empty());
            Call lsn;
            GClisten(&lsn.p);
            // From another loopback address: the listener sees a remote peer.
            int fd = raw_connect(port, "127.0.0.2");
            CHECK(fd >= 0);
            write_frame(fd, peer_v2(current->flags));
            CHECK(poll_until(lsn));
            // A refusal also completes the listen, so the same wait serves both outcomes.
            CHECK(lsn.p.status == current->want);
            close(fd);
        });
        EXPECT_EQ(failed, 0);
    }
}

}  // namespace

#undef CHECK
