// Exit handlers, spawning and waiting, permission texts; children forked
// while other threads hold the library's locks; undo steps of a cancelled
// thread.
//
// Every test that registers exit handlers does it in a forked child: the
// table only grows, and a child's registrations never reach this process.
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "tools/testsupport/cancelled_thread.h"
#include "tools/testsupport/fork_children.h"

namespace {

int g_pipe = -1;  // where the handlers of a forked child report

void put(char c) {
    ssize_t w = write(g_pipe, &c, 1);
    (void)w;
}
void handler_a() { put('A'); }
void handler_b() { put('B'); }
void handler_c() { put('C'); }
void handler_x() { put('x'); }
void handler_z() { put('Z'); }
void handler_ends() {
    put('E');
    PCexit(5);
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
        g_pipe = fds[1];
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

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(PCexit, RunsHandlersNewestFirstAndExits) {
    int ws = 0;
    std::string out = in_child(
        [] {
            PCatexit(handler_a);
            PCatexit(handler_b);
            PCatexit(handler_c);
            PCexit(1);
        },
        &ws);
    EXPECT_EQ(out, "CBA");
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 1);
}

TEST(PCexit, TableHoldsThirtyTwoHandlers) {
    int ws = 0;
    std::string out = in_child(
        [] {
            for (int i = 0; i < PC_MAX_EXITFUNCS; ++i) PCatexit(handler_x);
            PCatexit(handler_z);  // the 33rd is dropped
            PCexit(7);
        },
        &ws);
    EXPECT_EQ(out, std::string(PC_MAX_EXITFUNCS, 'x'));
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 7);
}

// A handler that ends the process itself ends it with its own status
// instead of waiting for ever on the exit lock its caller holds.
TEST(PCexit, HandlerCallingPCexitEndsTheProcess) {
    int ws = 0;
    std::string out = in_child(
        [] {
            alarm(20);  // a hang shows as SIGALRM, not as a stuck test
            PCatexit(handler_a);
            PCatexit(handler_ends);
            PCatexit(handler_c);
            PCexit(1);
        },
        &ws);
    EXPECT_EQ(out, "CE");
    ASSERT_TRUE(WIFEXITED(ws)) << "signal " << (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
    EXPECT_EQ(WEXITSTATUS(ws), 5);
}

TEST(PCexit, NormalReturnRunsNoHandlers) {
    int ws = 0;
    std::string out = in_child([] { PCatexit(handler_a); }, &ws);
    EXPECT_EQ(out, "");
}

class PCFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pc_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A location in the fixture directory; the text lives in the fixture.
    LO_PATH loc(const char* name, int slot = 0) {
        std::snprintf(buf_[slot], sizeof buf_[slot], "%s/%s", dir_.c_str(), name);
        LO_PATH l;
        LOfroms(LO_KIND_PATH_FILE, buf_[slot], &l);
        return l;
    }
    std::string dir_;
    char buf_[2][LO_MAX_LOC + 1];
};

TEST_F(PCFiles, SpawnWaitsAndRedirects) {
    char sh[] = "/bin/sh", c[] = "-c", cmd[] = "read x; echo \"got $x\"; exit 3";
    char* argv[] = {sh, c, cmd};
    {
        std::ofstream in(dir_ + "/in");
        in << "input line\n";
    }
    LO_PATH in = loc("in", 0), out = loc("out", 1);
    PID pid = 0;
    EXPECT_EQ(PCspawn(3, argv, 1, &in, &out, &pid), 3u);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(slurp(dir_ + "/out"), "got input line\n");
}

TEST_F(PCFiles, SpawnChecksTheProgram) {
    char ls[] = "ls";
    char* argv[] = {ls};
    PID pid = 0;
    ASSERT_EQ(chdir(dir_.c_str()), 0);  // no file "ls" here: the name is not searched for
    EXPECT_EQ(PCspawn(1, argv, 1, nullptr, nullptr, &pid), PC_SP_SUCH);
    EXPECT_EQ(PCspawn(0, argv, 1, nullptr, nullptr, &pid), PC_SP_CALL);
    ASSERT_EQ(chdir("/"), 0);
    char notdir[LO_MAX_LOC];
    std::snprintf(notdir, sizeof notdir, "/etc/passwd/x");
    char* argv2[] = {notdir};
    EXPECT_EQ(PCspawn(1, argv2, 1, nullptr, nullptr, &pid), PC_SP_PATH);
}

// A child that fails after fork ends without running anything of the
// parent: no exit handlers, no second flush of the parent's stdio buffers.
TEST_F(PCFiles, FailedChildRunsNothingOfTheParent) {
    std::string dir = dir_;
    int ws = 0;
    std::string out = in_child(
        [dir] {
            PCatexit(handler_a);
            FILE* pending = fopen((dir + "/pending").c_str(), "w");
            fputs("once", pending);  // stays buffered across the spawns
            char tru[] = "/bin/true";
            char* argv[] = {tru};
            char bad[LO_MAX_LOC + 1];
            std::snprintf(bad, sizeof bad, "%s/no/such/dir/out", dir.c_str());
            LO_PATH out;
            LOfroms(LO_KIND_PATH_FILE, bad, &out);
            PID pid = 0;
            STATUS waited = PCspawn(1, argv, 1, nullptr, &out, &pid);
            STATUS detached = PCspawn(1, argv, 0, nullptr, &out, &pid);
            put(waited == 1 ? 'w' : '?');
            put(detached == 0 ? 'd' : '?');
            fclose(pending);
        },
        &ws);
    EXPECT_EQ(out, "wd");
    EXPECT_EQ(slurp(dir_ + "/pending"), "once");
}

TEST_F(PCFiles, CommandLineThroughBash) {
    EXPECT_EQ(PCcmdline(nullptr, "exit 3", 1, nullptr, nullptr), 3u);
    LO_PATH out = loc("cmdout");
    CL_SYSCALL_ERROR err;
    EXPECT_EQ(PCcmdline(nullptr, "echo hi; echo err >&2", 1, &out, &err), OK);
    EXPECT_EQ(slurp(dir_ + "/cmdout"), "hi\nerr\n");
    EXPECT_EQ(PCdocmdline(nullptr, "echo more", 1, 1, &out, &err), OK);
    EXPECT_EQ(slurp(dir_ + "/cmdout"), "hi\nerr\nmore\n");
    EXPECT_EQ(PCcmdline(nullptr, "kill -9 $$", 1, nullptr, &err), PC_CM_BAD);
    EXPECT_STREQ(err.source, "cl/clf/pc_unix/pccmdline");

    char shbuf[LO_MAX_LOC + 1] = "/bin/sh";
    LO_PATH sh;
    LOfroms(LO_KIND_PATH_FILE, shbuf, &sh);
    EXPECT_EQ(PCcmdline(&sh, "exit 4", 1, nullptr, nullptr), 4u);
    char nobuf[LO_MAX_LOC + 1] = "/no/such/shell";
    LO_PATH no;
    LOfroms(LO_KIND_PATH_FILE, nobuf, &no);
    EXPECT_EQ(PCcmdline(&no, "exit 0", 1, nullptr, &err), PC_CM_SUCH);
}

TEST(PCwait, UnknownChild) { EXPECT_EQ(PCwait(1), PC_WT_NONE); }

pid_t (*real_waitpid)(pid_t, int*, int) = nullptr;
int fake_calls = 0;
int fake_eintr = 0;
pid_t failing_waitpid(pid_t, int*, int) {
    ++fake_calls;
    errno = EIO;
    return -1;
}
pid_t interrupted_waitpid(pid_t pid, int* ws, int opt) {
    if (fake_eintr-- > 0) {
        errno = EINTR;
        return -1;
    }
    return real_waitpid(pid, ws, opt);
}

TEST(PCwait, GivesUpAfterRepeatedFailures) {
    real_waitpid = pc_waitpid;
    STATUS st = 0;
    PID pid = PCfork(&st);
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(5);
    pc_waitpid = failing_waitpid;
    fake_calls = 0;
    EXPECT_EQ(PCwait(pid), PC_WT_INTR);
    EXPECT_EQ(fake_calls, PC_MAX_WAIT_ERRORS);
    // The child was not collected: its record is still there.
    pc_waitpid = interrupted_waitpid;
    fake_eintr = 3;
    EXPECT_EQ(PCwait(pid), 5u);
    pc_waitpid = real_waitpid;
    EXPECT_EQ(PCwait(pid), PC_WT_NONE);
}

TEST(PCwait, SignalledChild) {
    STATUS st = 0;
    PID pid = PCfork(&st);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        raise(SIGKILL);
        _exit(0);
    }
    EXPECT_EQ(PCwait(pid), PC_WT_INTR);
}

TEST(PCis_alive, SelfAndReapedChild) {
    EXPECT_EQ(PCis_alive(getpid()), 1);
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(PCis_alive(pid), 0);
    EXPECT_EQ(PCis_alive(1), 1);  // exists, may not be signalled
}

TEST(QZ_nap, ReturnsZero) {
    EXPECT_EQ(QZ_nap(1), 0);
    EXPECT_EQ(QZ_nap(-5), 0);
    EXPECT_EQ(QZ_yield_cpu_time_slice(0, 1), 0);
    PCsleep(1);
}

TEST(PEumask, SixCharacterTexts) {
    mode_t saved = umask(0);
    umask(saved);
    struct {
        const char* text;
        STATUS status;
        mode_t mask;
    } cases[] = {
        {"rwxr-x", OK, 022}, {"rw-r--", OK, 0133}, {"------", OK, 0777},
        {"rwxrwx", OK, 0},   {"rwx", PE_BAD_PERMISSION, 0}, {"rwxrwz", PE_BAD_PERMISSION, 0},
        {"", PE_BAD_PERMISSION, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        umask(0123);
        EXPECT_EQ(PEumask(c.text), c.status);
        mode_t now = umask(0);
        EXPECT_EQ(now, c.status == OK ? c.mask : 0123);
    }
    umask(0027);
    PEsave();
    umask(0);
    PEreset();
    EXPECT_EQ(umask(saved), 0027u);
}

TEST_F(PCFiles, WorldPermissions) {
    std::string p = dir_ + "/f";
    { std::ofstream f(p); }
    struct {
        mode_t before;
        const char* text;
        STATUS status;
        mode_t after;
    } cases[] = {
        {0604, "-rw", OK, 0622},  {0600, "r", OK, 0644},  {0600, "+x", OK, 0711},
        {0644, "+-r", PE_BAD_PERMISSION, 0644}, {0644, "r-", PE_BAD_PERMISSION, 0644},
        {0644, "rq", PE_BAD_PERMISSION, 0644},  {0644, "", PE_BAD_PERMISSION, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(chmod(p.c_str(), c.before), 0);
        LO_PATH l = loc("f");
        EXPECT_EQ(PEworld(c.text, &l), c.status);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }
    LO_PATH none = loc("missing");
    EXPECT_EQ(PEworld("r", &none), FAIL);
    char empty[1] = "";
    LO_PATH e;
    LOfroms(LO_KIND_FILE, empty, &e);
    e.string = empty;
    EXPECT_EQ(PEworld("r", &e), PE_NO_FILE);
}

TEST(PCwrappers, PasswordEntryAndConversions) {
    struct passwd pw;
    char buf[1024];
    struct passwd* p = qzCLgetpwuid(getuid(), &pw, buf, sizeof buf);
    struct passwd* q = getpwuid(getuid());
    EXPECT_EQ(p == nullptr, q == nullptr);
    if (p) {
        EXPECT_STREQ(p->pw_name, q->pw_name);
        struct passwd* r = qzCLgetpwnam(q->pw_name, &pw, buf, sizeof buf);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->pw_uid, getuid());
    }
    int dec = 0, sign = 0;
    char fb[64];
    EXPECT_STREQ(qzCLfcvt(3.25, 2, &dec, &sign, fb, sizeof fb), "325");
    EXPECT_EQ(dec, 1);
    EXPECT_STREQ(qzCLecvt(-1.5, 3, &dec, &sign, nullptr, 0), "150");
    EXPECT_NE(sign, 0);
    // Given a buffer, the digits are the caller's own, not a static area
    // another thread may be overwriting.
    char eb[64];
    EXPECT_EQ(qzCLecvt(2.5e10, 4, &dec, &sign, eb, sizeof eb), eb);
    EXPECT_STREQ(eb, "2500");
    EXPECT_EQ(dec, 11);
    EXPECT_EQ(sign, 0);
    EXPECT_NE(PCtidx(), pthread_t{});
}


// ---- fork children while other threads hold the library's locks ----

// One use of a facility that takes its lock(s); the holder threads repeat
// it (the allocator's locks without allocating), and each child does it
// once after the fork.
ME_TLS_KEY fork_slot = nullptr;
u_i2 fork_tag = 0;

void hold_allocator() { forkchildren::touch_allocator_lists(fork_tag); }
void use_allocator() {
    MEfree(QZMEreqmem(0, 64, 0, nullptr));
    MEfree(QZMEreqmem(fork_tag, 64, 0, nullptr));
}
void use_tags() { QZMEfreetag(QZMEgettag()); }
void use_slot() {
    void* v = nullptr;
    QZMEtls_get(&fork_slot, &v);
}
void use_registry() {
    char value[32];
    i4 len = sizeof value, perms = 0;
    MOget(-1, "exp.glf.mo.num.get", "0", &len, value, &perms);
}
void use_messages() {
    char text[ER_MAX_LEN + 1];
    ERreport(ME_OUT_OF_MEMORY, text);
}
void use_trace() { TRdisplay("fork %d\n", 1); }
void use_symbols() {
    char* v = nullptr;
    NMgtAt("QZ_FORK_TEST_NEVER_SET", &v);
}
void use_stamps() {
    TM_INSTANT t;
    TMnow(&t);
}
void use_config() {
    const char* v = nullptr;
    PMget("!.fork_test.never_set", &v);
}
void use_lookups() {
    addrinfo hints{};  // both families of the loopback, sorted as for a connect
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (qzCLgetaddrinfo(nullptr, "1", &hints, &list) == 0) freeaddrinfo(list);
    char buf[1024];
    passwd entry;
    qzCLgetpwuid(getuid(), &entry, buf, sizeof buf);
}

// Children forked while two other threads use a facility over and over,
// so that one of its locks is held at most forks: each child uses the
// facility once and ends with its own status, within its deadline. Before
// a fork the library takes its locks, so none is held by a thread that the
// child does not have.
TEST(PCfork, ChildrenEndWhileOtherThreadsHoldTheLibrarysLocks) {
    ASSERT_EQ(QZMEtls_create(&fork_slot), OK);
    fork_tag = QZMEgettag();
    ASSERT_NE(fork_tag, 0);
    ASSERT_TRUE(PMinit() == OK || PMinit() == PM_DUP_INIT);
    char trace[] = "/tmp/qz_forktraceXXXXXX";
    const int fd = mkstemp(trace);
    ASSERT_GE(fd, 0);
    close(fd);
    CL_SYSCALL_ERROR err{};
    ASSERT_EQ(TRset_file(TR_F_OPEN, trace, static_cast<i4>(std::strlen(trace)), &err), OK);
    struct Case {
        const char* facility;
        void (*use)();
        void (*hold)();
    };
    const Case cases[] = {
        {"allocator lists", use_allocator, hold_allocator},
        {"tag dispenser", use_tags, use_tags},
        {"thread slot", use_slot, use_slot},
        {"managed objects", use_registry, use_registry},
        {"message files", use_messages, use_messages},
        {"trace output", use_trace, use_trace},
        {"symbol table", use_symbols, use_symbols},
        {"time stamps", use_stamps, use_stamps},
        {"configuration", use_config, use_config},
        {"name lookups", use_lookups, use_lookups},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.facility);
        c.use();
        std::atomic<bool> stop{false};
        std::vector<std::thread> holders;
        for (int t = 0; t < 2; ++t) {
            holders.emplace_back([&] {
                int own = 0;
                QZMEtls_set(&fork_slot, &own);  // the slot keeps an entry per thread
                while (!stop.load(std::memory_order_relaxed)) c.hold();
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto children = forkchildren::fork_children(
            30,
            [&](int) {
                c.use();
                _exit(7);
            },
            10, 20);
        stop = true;
        for (std::thread& h : holders) h.join();
        EXPECT_EQ(forkchildren::wrong_ends(children, [](int) { return 7; }), "");
    }
    TRset_file(TR_F_CLOSE, trace, static_cast<i4>(std::strlen(trace)), &err);
    unlink(trace);
}

// A fork while another thread runs the exit handlers (PCexit holds the
// table's lock until the process ends): the child's own PCexit runs them
// and ends with its status; the other thread's end then ends the parent.
std::atomic<int> exiting_pid{0};
std::atomic<bool> in_handler{false}, release_handler{false};
void slow_handler() {
    if (getpid() != exiting_pid.load()) return;  // a child's own run
    in_handler = true;
    while (!release_handler.load()) usleep(1000);
}

TEST(PCfork, AChildEndsWhileAnotherThreadRunsTheExitHandlers) {
    int ws = 0;
    const std::string out = in_child(
        [] {
            alarm(30);
            exiting_pid = getpid();
            PCatexit(slow_handler);
            std::thread([] { PCexit(9); }).detach();
            while (!in_handler.load()) usleep(1000);
            const auto children = forkchildren::fork_children(5, [](int) { PCexit(3); }, 10, 20);
            const std::string wrong = forkchildren::wrong_ends(children, [](int) { return 3; });
            for (char ch : wrong) put(ch);
            put('.');
            release_handler = true;
            pause();
        },
        &ws);
    EXPECT_EQ(out, ".");
    ASSERT_TRUE(WIFEXITED(ws)) << "signal " << (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
    EXPECT_EQ(WEXITSTATUS(ws), 9);
}

// ---- undo steps ----

std::atomic<int> undone{0};
void undo_step(void* count) { static_cast<std::atomic<int>*>(count)->fetch_add(1); }
jmp_buf undo_jump;

[[gnu::noinline]] void push_then_jump() {
    PC_UNDO undo;
    PCundo_push(&undo, undo_step, &undone);
    longjmp(undo_jump, 1);
}

// An undo step runs when its thread is cancelled in a wait, when a longjmp
// leaves its frame, and when it is popped with run; not when popped
// without.
TEST(PCundo, RunsOnCancelOnLongjmpAndOnPopWithRun) {
    std::atomic<bool> waiting{false};
    pthread_t waiter;
    struct Arg {
        std::atomic<bool>* waiting;
    } arg{&waiting};
    ASSERT_EQ(pthread_create(&waiter, nullptr,
                             [](void* a) -> void* {
                                 cancelled_thread::arm();
                                 PC_UNDO undo;
                                 PCundo_push(&undo, undo_step, &undone);
                                 static_cast<Arg*>(a)->waiting->store(true);
                                 for (;;) pause();
                                 PCundo_pop(&undo, false);
                             },
                             &arg),
              0);
    while (!waiting.load()) usleep(1000);
    pthread_cancel(waiter);
    pthread_join(waiter, nullptr);
    EXPECT_EQ(undone.load(), 1);
    if (setjmp(undo_jump) == 0) push_then_jump();
    EXPECT_EQ(undone.load(), 2);
    PC_UNDO undo;
    PCundo_push(&undo, undo_step, &undone);
    PCundo_pop(&undo, false);
    EXPECT_EQ(undone.load(), 2);
    PCundo_push(&undo, undo_step, &undone);
    PCundo_pop(&undo, true);
    EXPECT_EQ(undone.load(), 3);
}

}  // namespace
