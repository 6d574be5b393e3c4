// Exit handlers, spawning and waiting, permission texts; children forked
// while other threads hold the library's locks; undo steps of a cancelled
// thread.
//
// Every test that registers exit handlers does it in a forked child: the
// table only grows, and a child's registrations never reach this process.
#include <errno.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/er.h"
#include "cl/hdr/id.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "tools/testsupport/cancelled_thread.h"
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/fork_steps.h"

namespace {

// Entries of the library's facilities, and whether each was in the fork
// registry as this binary's own constructors ran: they run before those of
// the libraries linked after it, as a program's do (and one of them may
// fork, after which nothing more is enlisted).
constexpr i4 kLibraryRanks[] = {PC_RANK_LOOKUPS, PC_RANK_MO,          PC_RANK_NM,
                                PC_RANK_TRACE,   PC_RANK_ME_FREELIST, PC_RANK_EXIT_TABLE};
const std::vector<bool> listed_before_main = [] {
    std::vector<bool> listed;
    for (const i4 rank : kLibraryRanks) listed.push_back(pc_fork_listed(rank));
    return listed;
}();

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

// A handler that leaves PCexit by a longjmp or by an exception ends
// nothing: the program goes on, and the exit table's lock is free. Another
// thread's PCexit then runs the handlers (this one returns now) and ends
// the process with its own status.
jmp_buf exit_jump;
std::atomic<int> leave_by{0};  // 1 longjmp, 2 exception, 0 return
struct Left {};
void leaving_handler() {
    put('H');
    const int by = leave_by.exchange(0);
    if (by == 1) longjmp(exit_jump, 1);
    if (by == 2) throw Left{};
}
[[gnu::noinline]] void exit_and_jump_back() {
    if (setjmp(exit_jump) == 0) PCexit(3);
    put('L');
}

TEST(PCexit, AHandlerThatJumpsOrThrowsLeavesTheLockFree) {
    for (const int by : {1, 2}) {
        SCOPED_TRACE(by == 1 ? "a longjmp" : "an exception");
        int ws = 0;
        const std::string out = in_child(
            [by] {
                alarm(20);
                PCatexit(leaving_handler);
                leave_by = by;
                if (by == 1) {
                    exit_and_jump_back();
                } else {
                    try {
                        PCexit(3);
                    } catch (const Left&) {
                        put('L');
                    }
                }
                std::thread([] { PCexit(7); }).join();
            },
            &ws);
        EXPECT_EQ(out, "HLH");
        ASSERT_TRUE(WIFEXITED(ws)) << "signal " << (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
        EXPECT_EQ(WEXITSTATUS(ws), 7);
    }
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
// Blocks the C library's allocator hands out from its shared pools at
// once, of sizes a thread keeps few of for itself, and one it maps alone.
void use_system_allocator() {
    constexpr u_i8 kSizes[] = {15000, 25000, 60000, 300000};
    void* blocks[4][4] = {};
    for (auto& row : blocks)
        for (int s = 0; s < 4; ++s) row[s] = QZMEreqmem(0, kSizes[s], 0, nullptr);
    for (auto& row : blocks)
        for (void* b : row) MEfree(b);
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
// Output 1 put in and taken out of the table again (under the trace lock,
// which the fork does not wait for).
char second_trace[] = "/tmp/qz_forktrace1XXXXXX";
void hold_trace_files() {
    CL_SYSCALL_ERROR err{};
    TRset_file(TR_T_OPEN, second_trace, static_cast<i4>(std::strlen(second_trace)), &err);
    TRset_file(TR_T_CLOSE, second_trace, static_cast<i4>(std::strlen(second_trace)), &err);
}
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
bool look_up_loopback() {
    addrinfo hints{};  // both families of the loopback, sorted as for a connect
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (qzCLgetaddrinfo(nullptr, "1", &hints, &list) != 0) return false;
    freeaddrinfo(list);
    return true;
}
void use_lookups() {
    look_up_loopback();
    char buf[1024];
    passwd entry;
    qzCLgetpwuid(getuid(), &entry, buf, sizeof buf);
}

// A facility's own lock held a while, then left a while: a use holds it
// for a few instructions only, which a fork's one try rarely meets.
void hold_for_a_while(const std::function<void()>& take, const std::function<void()>& give) {
    constexpr int kWhile = 50;
    take();
    for (int i = 0; i < kWhile; ++i) std::this_thread::yield();
    give();
    for (int i = 0; i < kWhile; ++i) std::this_thread::yield();
}
// The lock of the registry's entry of that rank, a mutex or a semaphore.
template <i4 Rank>
void hold_entry() {
    PC_FORK_LOCK* e = PCfork_entry(Rank);
    ASSERT_NE(e, nullptr);
    if (e->kind == PC_FORK_SEMAPHORE) {
        auto* sem = static_cast<MU_LOCK*>(e->lock);
        hold_for_a_while([sem] { MUp_semaphore(sem); }, [sem] { MUv_semaphore(sem); });
    } else {
        ASSERT_TRUE(e->kind == PC_FORK_MUTEX || e->kind == PC_FORK_RECURSIVE) << e->name;
        auto* m = static_cast<pthread_mutex_t*>(e->lock);
        hold_for_a_while([m] { pthread_mutex_lock(m); }, [m] { pthread_mutex_unlock(m); });
    }
}
// The test's thread slot's own semaphore, which the slots' entry takes.
void hold_slot() {
    hold_for_a_while([] { MUp_semaphore(&fork_slot->sem); }, [] { MUv_semaphore(&fork_slot->sem); });
}

struct Facility {
    const char* name;
    void (*use)();
    void (*hold)();
    i4 rank;  // of the lock its uses take
    // Where the lock's holds in a use are only instructions long, one of
    // the two threads holds the lock itself for a while instead.
    void (*hold_lock)() = nullptr;
};
const Facility kFacilities[] = {
    // The untagged list's lock is met held in the next row's forks, by
    // holders inside the C library's allocator.
    {"allocator lists", use_allocator, hold_allocator, PC_RANK_ME_TAGLIST, hold_entry<PC_RANK_ME_TAGLIST>},
    {"the C library's allocator", use_system_allocator, use_system_allocator, PC_RANK_ME_LIST},
    {"tag dispenser", use_tags, use_tags, PC_RANK_ME_TAG, hold_entry<PC_RANK_ME_TAG>},
    {"thread slot", use_slot, use_slot, PC_RANK_ME_SLOTS, hold_slot},
    {"managed objects", use_registry, use_registry, PC_RANK_MO, hold_entry<PC_RANK_MO>},
    {"message files", use_messages, use_messages, PC_RANK_ER_STATE},
    {"trace output", use_trace, use_trace, PC_RANK_TRACE_OUTPUT},
    {"trace files", use_trace, hold_trace_files, PC_RANK_TRACE_OUTPUT},
    {"symbol table", use_symbols, use_symbols, PC_RANK_NM, hold_entry<PC_RANK_NM>},
    {"time stamps", use_stamps, use_stamps, PC_RANK_TM, hold_entry<PC_RANK_TM>},
    {"configuration", use_config, use_config, PC_RANK_PM_SCRATCH, hold_entry<PC_RANK_PM_SCRATCH>},
    {"name lookups", use_lookups, use_lookups, PC_RANK_LOOKUPS},
};

void set_up_facilities() {
    static bool done = false;
    if (done) return;
    done = true;
    ASSERT_EQ(QZMEtls_create(&fork_slot), OK);
    fork_tag = QZMEgettag();
    ASSERT_NE(fork_tag, 0);
    const int fd = mkstemp(second_trace);
    ASSERT_GE(fd, 0);
    close(fd);
    std::atexit([] { unlink(second_trace); });
    ASSERT_TRUE(PMinit() == OK || PMinit() == PM_DUP_INIT);
    int own = 0;
    QZMEtls_set(&fork_slot, &own);  // another thread's entry puts the slot in its locked mode
    std::thread([] {
        int other = 0;
        QZMEtls_set(&fork_slot, &other);
    }).join();
}

// Children forked while two other threads use a facility over and over,
// until three forks found its lock held by one of them (a bounded number
// of forks): each child uses the facility once and ends with its own
// status, within its deadline. Before a fork the library takes its locks,
// so none is held by a thread that the child does not have; the trace
// output's, which it never waits for, the child makes anew.
TEST(PCfork, ChildrenEndWhileOtherThreadsHoldTheLibrarysLocks) {
#if defined(__SANITIZE_THREAD__)
    // The holders take their locks over and over: at a fork one of them may
    // be inside the thread checker's own record of a lock, whose internal
    // lock the child then inherits held and waits for when it makes that
    // lock anew (seen about once in 80 runs). The address-sanitizer build
    // runs this test.
    GTEST_SKIP() << "the thread checker does not make its own record of a lock whole in a fork child";
#endif
    set_up_facilities();
    char trace[] = "/tmp/qz_forktraceXXXXXX";
    const int fd = mkstemp(trace);
    ASSERT_GE(fd, 0);
    close(fd);
    CL_SYSCALL_ERROR err{};
    ASSERT_EQ(TRset_file(TR_F_OPEN, trace, static_cast<i4>(std::strlen(trace)), &err), OK);
    constexpr u_i4 kRaces = 3;
    constexpr int kMaxForks = 400;
    for (const Facility& c : kFacilities) {
        SCOPED_TRACE(c.name);
        c.use();
        std::atomic<bool> stop{false};
        std::atomic<u_i8> rounds[2] = {0, 0};
        std::vector<std::thread> holders;
        for (int t = 0; t < 2; ++t) {
            holders.emplace_back([&, t] {
                int own = 0;
                QZMEtls_set(&fork_slot, &own);  // the slot keeps an entry per thread
                void (*hold)() = t == 1 && c.hold_lock != nullptr ? c.hold_lock : c.hold;
                while (!stop.load(std::memory_order_relaxed)) {
                    hold();
                    rounds[t].fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        // A fork holds the lock it took until the child is made; the holders,
        // woken only then, would still be waking when the next fork tries it.
        // Each fork comes once both are back at their work.
        const auto holders_back = [&] {
            const u_i8 seen[2] = {rounds[0].load(), rounds[1].load()};
            while (rounds[0].load() < seen[0] + 2 || rounds[1].load() < seen[1] + 2) std::this_thread::yield();
        };
        const u_i4 before = PCfork_found_held(c.rank);
        std::string wrong;
        int forks = 0;
        while (PCfork_found_held(c.rank) - before < kRaces && forks < kMaxForks) {
            const auto children = forkchildren::fork_children(
                10,
                [&](int) {
                    c.use();
                    _exit(7);
                },
                10, 20, holders_back);
            forks += 10;
            wrong += forkchildren::wrong_ends(children, [](int) { return 7; });
        }
        stop = true;
        for (std::thread& h : holders) h.join();
        EXPECT_EQ(wrong, "");
        EXPECT_GE(PCfork_found_held(c.rank) - before, kRaces) << "in " << forks << " forks";
    }
    TRset_file(TR_F_CLOSE, trace, static_cast<i4>(std::strlen(trace)), &err);
    unlink(trace);
}

// A resolver slow to answer: a lookup waits in it (a cancellation point, as
// the C library's wait for a name server is) until the test releases it.
std::mutex slow_mutex;
std::condition_variable slow_changed;
int slow_waiting = 0;
bool slow_released = false;
int slow_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    {
        std::unique_lock<std::mutex> lock(slow_mutex);
        ++slow_waiting;
        slow_changed.notify_all();
        slow_changed.wait_for(lock, std::chrono::seconds(60), [] { return slow_released; });
        --slow_waiting;
    }
    return getaddrinfo(node, service, hints, result);
}
void slow_resolver(bool released) {
    std::lock_guard<std::mutex> lock(slow_mutex);
    slow_released = released;
    slow_changed.notify_all();
}
bool lookups_waiting(int n) {
    std::unique_lock<std::mutex> lock(slow_mutex);
    return slow_changed.wait_for(lock, std::chrono::seconds(30), [n] { return slow_waiting >= n; });
}

using forksteps::within;

// A fork waits for the lookups under way holding no other lock of the
// library: while it waits for a slow one, another thread's use of every
// other facility ends. The test counts that the fork did wait: it found
// the lookup under way.
TEST(PCfork, AForkWaitingForALookupHoldsNoOtherLock) {
    set_up_facilities();
    pc_getaddrinfo = slow_getaddrinfo;
    for (const Facility& c : kFacilities) {
        if (c.rank == PC_RANK_LOOKUPS) continue;  // lookups may wait with it
        SCOPED_TRACE(c.name);
        c.use();
        slow_resolver(false);
        std::thread lookup(look_up_loopback);
        ASSERT_TRUE(lookups_waiting(1));
        const u_i4 before = PCfork_found_held(PC_RANK_LOOKUPS);
        std::atomic<pid_t> child{-1};
        std::thread forker = forksteps::fork_in_a_thread(&child);
        const bool fork_waits = within(30, [&] { return PCfork_found_held(PC_RANK_LOOKUPS) > before; });
        std::atomic<bool> used{false};
        std::thread user([&] {
            c.use();
            used = true;
        });
        EXPECT_TRUE(fork_waits);
        EXPECT_TRUE(within(10, [&] { return used.load(); })) << "the use waited with the fork";
        slow_resolver(true);
        lookup.join();
        forker.join();
        user.join();
        int ws = 0;
        ASSERT_EQ(waitpid(child.load(), &ws, 0), child.load());
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 7) << ws;
    }
    pc_getaddrinfo = getaddrinfo;
}

// A lock of this test's own in the registry, taken before a fork after the
// lookups' and the runtime's, before the library's.
pthread_mutex_t test_fork_mutex = PTHREAD_MUTEX_INITIALIZER;
constexpr i4 kTestRank = 35;
PC_FORK_LOCK test_fork_lock = {
    .name = "test's own", .rank = kTestRank, .kind = PC_FORK_MUTEX, .taken = true, .lock = &test_fork_mutex,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED test_fork_enlisted{&test_fork_lock};

// Every entry is in the registry before a program's own constructor runs,
// whatever the order the libraries were linked in: one that forks then
// would otherwise leave the rest out for the whole process.
TEST(PCfork, EntriesAreListedBeforeTheProgramsConstructorsRun) {
    ASSERT_EQ(listed_before_main.size(), std::size(kLibraryRanks));
    for (size_t i = 0; i < std::size(kLibraryRanks); ++i) {
        EXPECT_TRUE(listed_before_main[i]) << kLibraryRanks[i];
        EXPECT_TRUE(pc_fork_listed(kLibraryRanks[i])) << kLibraryRanks[i];
    }
    EXPECT_TRUE(test_fork_enlisted.all);
}

// A lookup made while its thread holds a lock that a fork takes (the
// session list's first connect, the user name's decision, the configuration
// store's load do so), however the thread took it, goes on while the fork
// waits for that lock; the fork then ends.
TEST(PCfork, ALookupUnderALockTheForkTakesGoesOnWhileTheForkWaitsForIt) {
    ASSERT_TRUE(test_fork_enlisted.all);
    struct Case {
        const char* what;
        void (*take)(pthread_mutex_t*);
        void (*give)(pthread_mutex_t*);
    };
    const Case cases[] = {
        {"through PClock", [](pthread_mutex_t* m) { PClock(m); }, [](pthread_mutex_t* m) { PCunlock(m); }},
        {"taken directly", [](pthread_mutex_t* m) { pthread_mutex_lock(m); },
         [](pthread_mutex_t* m) { pthread_mutex_unlock(m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ws = 0;
        const std::string out = in_child(
            [&c] {
                alarm(30);
                std::atomic<bool> holds{false}, go{false}, looked{false};
                std::thread holder([&] {
                    c.take(&test_fork_mutex);
                    holds = true;
                    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    looked = look_up_loopback();
                    c.give(&test_fork_mutex);
                });
                while (!holds.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const u_i4 before = PCfork_found_held(kTestRank);
                std::atomic<pid_t> child{-1};
                std::thread forker = forksteps::fork_in_a_thread(&child);
                // The fork waits for this lock.
                if (within(20, [&] { return PCfork_found_held(kTestRank) > before; })) put('W');
                go = true;
                if (within(20, [&] { return looked.load(); })) put('L');
                holder.join();
                forker.join();
                int cs = 0;
                if (waitpid(child.load(), &cs, 0) == child.load() && WIFEXITED(cs) && WEXITSTATUS(cs) == 7)
                    put('C');
            },
            &ws);
        EXPECT_EQ(out, "WLC");
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    }
}

// ---- a fork never holds a lock while it waits for a lookup or output ----

// Steps of this binary's forks at which a test makes something happen.
constinit PC_FORK_LOCK step_0 = forksteps::step(forksteps::kSteps[0].rank);
constinit PC_FORK_LOCK step_1 = forksteps::step(forksteps::kSteps[1].rank);
constinit PC_FORK_LOCK step_2 = forksteps::step(forksteps::kSteps[2].rank);
constinit PC_FORK_LOCK step_3 = forksteps::step(forksteps::kSteps[3].rank);
constinit PC_FORK_LOCK step_4 = forksteps::step(forksteps::kSteps[4].rank);
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED steps_enlisted{&step_0, &step_1, &step_2, &step_3,
                                                                                 &step_4};

// Another thread's use of every facility but the lookups (and the trace,
// unless `trace`), once.
std::thread use_every_facility(std::atomic<bool>* used, bool trace) {
    return std::thread([used, trace] {
        for (const Facility& f : kFacilities)
            if (f.rank != PC_RANK_LOOKUPS && (trace || f.use != use_trace)) f.use();
        *used = true;
    });
}

// A host lookup against a name server that does not answer begins at a
// step of a fork's prepare (before its first, after the lookups', after
// the runtime's, the communication facility's, the message files' or every
// lock it takes), by a thread that holds no lock or one the fork takes
// (this test's, of a rank between the communication facility's and the
// library's). Meanwhile another thread uses every facility: it is never
// held up, the name server still silent. A lookup begun once the fork is
// under way waits for it, and the fork ends without it, unless its thread
// holds a lock the fork has yet to take: then the fork gives everything
// back and waits for that lock, as for a lookup under way at its start,
// holding nothing.
TEST(PCfork, ALookupBegunAtAnyStepOfAForkHoldsUpNoOtherThread) {
    ASSERT_TRUE(steps_enlisted.all);
    ASSERT_TRUE(test_fork_enlisted.all);
    set_up_facilities();
    pc_getaddrinfo = forksteps::held_getaddrinfo;
    struct Row {
        i4 rank;
        const char* after;
        bool under_lock;
    };
    std::vector<Row> rows;
    for (const bool under_lock : {false, true}) {
        rows.push_back({forksteps::kBefore, "nothing", under_lock});
        for (const forksteps::Step& step : forksteps::kSteps) rows.push_back({step.rank, step.after, under_lock});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("begun after ") + row.after + (row.under_lock ? ", under a lock" : ""));
        forksteps::hold_resolver(true);
        std::atomic<bool> go{false}, lock_waited{false}, looked{false}, stepped{false}, began{false};
        std::thread lookup([&] {
            if (!within(60, [&] { return go.load(); })) return;
            if (row.under_lock && pthread_mutex_trylock(&test_fork_mutex) != 0) {
                lock_waited = true;
                pthread_mutex_lock(&test_fork_mutex);
            }
            looked = look_up_loopback();
            if (row.under_lock) pthread_mutex_unlock(&test_fork_mutex);
        });
        const u_i4 waited = PClookups_waited();
        forksteps::arm(row.rank, [&] {
            go = true;
            // Into the resolver, or waiting for the fork or for its lock.
            began = within(30, [&] {
                return forksteps::inside_resolver() > 0 || PClookups_waited() > waited || lock_waited.load();
            });
            stepped = true;
        });
        std::atomic<pid_t> child{-1};
        std::thread forker = forksteps::fork_in_a_thread(&child);
        auto forked = [&] { return child.load() > 0; };
        ASSERT_TRUE(within(30, [&] { return stepped.load(); }));
        EXPECT_TRUE(began.load());
        std::atomic<bool> used{false};
        std::thread user = use_every_facility(&used, true);
        EXPECT_TRUE(within(30, [&] { return used.load(); })) << "the uses waited with the fork";
        const bool waits = row.rank == forksteps::kBefore || (row.under_lock && row.rank < kTestRank);
        if (waits) EXPECT_FALSE(forked()) << "the fork did not wait for the lookup under way";
        else EXPECT_TRUE(within(30, forked)) << "the fork waited for the lookup";
        forksteps::hold_resolver(false);
        lookup.join();
        forker.join();
        user.join();
        EXPECT_TRUE(looked.load());
        int ws = 0;
        ASSERT_EQ(waitpid(child.load(), &ws, 0), child.load());
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 7) << ws;
    }
    pc_getaddrinfo = getaddrinfo;
}

// A resolver that lets calls through one at a time, in the order they
// came, as the test allows.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int allowed = 0;
};
Gate gate;
int gated_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        const int me = ++gate.entered;
        gate.changed.notify_all();
        gate.changed.wait_for(lock, std::chrono::seconds(60), [me] { return me <= gate.allowed; });
    }
    return getaddrinfo(node, service, hints, result);
}
void gate_allow(int calls) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.allowed = calls;
    gate.changed.notify_all();
}
int gate_entered() {
    std::lock_guard<std::mutex> lock(gate.mutex);
    return gate.entered;
}

// Forks that keep coming never keep a lookup out longer than one fork's
// own wait: a lookup begun while a fork waits for a lookup under way waits
// for that fork alone. A second fork that begins while the first is under
// way (it waits for its turn) comes after the lookup and waits for it in
// turn: the lookup reaches the name server, which answers nothing yet,
// while the second fork has still made no child.
TEST(PCfork, ALookupWaitsForTheForkItFoundAndForNoLaterOne) {
    ASSERT_TRUE(steps_enlisted.all);
    set_up_facilities();
    pc_getaddrinfo = gated_getaddrinfo;
    gate_allow(0);
    std::thread under_way([] { look_up_loopback(); });
    ASSERT_TRUE(within(30, [] { return gate_entered() == 1; }));
    const u_i4 found = PCfork_found_held(PC_RANK_LOOKUPS);
    const u_i4 waited = PClookups_waited();
    const u_i4 turns = PCfork_turns_waited();
    std::atomic<pid_t> first{-1}, second{-1};
    std::thread second_fork;
    std::atomic<bool> second_waits{false};
    // With everything taken, the first fork lets the second begin.
    forksteps::arm(forksteps::kSteps[0].rank, [&] {
        second_fork = forksteps::fork_in_a_thread(&second);
        second_waits = within(30, [&] { return PCfork_turns_waited() > turns; });
    });
    std::thread first_fork = forksteps::fork_in_a_thread(&first);
    ASSERT_TRUE(within(30, [&] { return PCfork_found_held(PC_RANK_LOOKUPS) > found; }));
    std::thread lookup([] { look_up_loopback(); });
    EXPECT_TRUE(within(30, [&] { return PClookups_waited() > waited; })) << "the lookup did not wait for the fork";
    gate_allow(1);  // the lookup under way ends; the first fork goes on
    EXPECT_TRUE(within(30, [&] { return first.load() > 0; }));
    EXPECT_TRUE(within(30, [] { return gate_entered() == 2; })) << "the lookup waited for the second fork";
    EXPECT_TRUE(second_waits.load());
    EXPECT_LT(second.load(), 0) << "the second fork went before the lookup it should wait for";
    EXPECT_TRUE(within(30, [&] { return PCfork_found_held(PC_RANK_LOOKUPS) > found + 1; }));
    gate_allow(2);
    under_way.join();
    lookup.join();
    first_fork.join();
    if (second_fork.joinable()) second_fork.join();
    for (const pid_t pid : {first.load(), second.load()}) {
        int ws = 0;
        ASSERT_GT(pid, 0);
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 7) << ws;
    }
    pc_getaddrinfo = getaddrinfo;
}

// A thread writes trace lines to a pipe nobody reads (as to a terminal
// stopped with Ctrl-S) and waits inside its write, holding the trace lock.
// A fork from another thread ends at once (it found the lock held and
// never waited for it), and a third thread uses every facility but the
// trace meanwhile; the writer is still waiting after both. Reading the
// pipe lets it go on. The child traces: its standard output moved off the
// pipe, it takes that output out and writes a line to a file of its own.
TEST(PCfork, AForkBesideATraceWriteToAPipeNobodyReadsWaitsForNothing) {
    set_up_facilities();
    char own[] = "/tmp/qz_forkchildtraceXXXXXX";
    const int own_fd = mkstemp(own);
    ASSERT_GE(own_fd, 0);
    close(own_fd);
    int ws = 0;
    const std::string out = in_child(
        [&own] {
            alarm(60);
            int fds[2];
            if (pipe(fds) != 0) return;
            const int room = fcntl(fds[1], F_SETPIPE_SZ, 4096);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[1]);
            CL_SYSCALL_ERROR err{};
            if (room <= 0 || TRset_file(TR_T_OPEN, "stdio", 5, &err) != OK) return;
            std::atomic<bool> stop{false}, inside{false};
            std::atomic<int> lines{0};
            std::thread writer([&] {
                while (!stop.load()) {
                    inside = true;
                    TRdisplay("a trace line that nobody reads, number %d of many\n", lines.load());
                    inside = false;
                    ++lines;
                }
            });
            auto waiting = [&] {
                int queued = 0;
                return ioctl(fds[0], FIONREAD, &queued) == 0 && queued > room - 100 && inside.load();
            };
            if (!within(20, waiting)) return;
            const int written = lines.load();
            const u_i4 found = PCfork_found_held(PC_RANK_TRACE_OUTPUT);
            std::atomic<pid_t> child{-1};
            std::thread forker([&] {
                const pid_t pid = fork();
                if (pid == 0) {
                    alarm(20);
                    const int null = open("/dev/null", O_WRONLY);
                    CL_SYSCALL_ERROR e{};
                    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || TRset_file(TR_T_CLOSE, "stdio", 5, &e) != OK ||
                        TRset_file(TR_F_OPEN, own, i4(std::strlen(own)), &e) != OK)
                        _exit(1);
                    TRdisplay("the child's own line\n");
                    TRset_file(TR_F_CLOSE, own, i4(std::strlen(own)), &e);
                    _exit(slurp(own).find("!the child's own line\n") != std::string::npos ? 7 : 2);
                }
                child = pid;
            });
            auto forked = [&] { return child.load() > 0; };
            std::atomic<bool> used{false};
            std::thread user = use_every_facility(&used, false);  // a trace line would wait
            if (within(20, forked)) put('F');
            if (within(20, [&] { return used.load(); })) put('U');
            if (lines.load() == written && waiting()) put('B');
            if (PCfork_found_held(PC_RANK_TRACE_OUTPUT) > found) put('H');
            stop = true;
            fcntl(fds[0], F_SETFL, O_NONBLOCK);
            within(20, [&] {
                char drain[4096];
                while (read(fds[0], drain, sizeof drain) > 0) {
                }
                return lines.load() > written && !inside.load();
            });
            writer.join();
            forker.join();
            user.join();
            int cs = 0;
            if (waitpid(child.load(), &cs, 0) == child.load() && WIFEXITED(cs) && WEXITSTATUS(cs) == 7) put('C');
        },
        &ws);
    EXPECT_EQ(out, "FUBHC");
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    unlink(own);
}

// A stream the system writes under a lock of its own (the trace log, the
// runtime's trace files) is held by a thread of the parent, inside a write,
// when another forks: the child, having claimed the stream, writes and
// closes it instead of waiting for the stream's own lock, which no thread
// of the child will give back. A standard stream keeps its lock.
TEST(PCfork, AChildWritesAStreamAThreadOfItsParentHeldAtTheFork) {
    char path[] = "/tmp/qz_forkstreamXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* stream = fdopen(fd, "w");
    ASSERT_NE(stream, nullptr);
    std::fputs("the parent's line\n", stream);
    std::atomic<int> step{0};
    std::thread holder([&] {
        flockfile(stream);
        step = 1;
        while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        funlockfile(stream);
    });
    while (step.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        PCfork_child_stream(stream);
        PCfork_child_stream(stdout);
        // stdout keeps its lock: only the system's own streams are claimed.
        if (__fsetlocking(stdout, FSETLOCKING_QUERY) != FSETLOCKING_INTERNAL) _exit(3);
        std::fputs("the child's line\n", stream);
        _exit(std::fclose(stream) == 0 ? 7 : 2);
    }
    int cs = 0;
    ASSERT_EQ(waitpid(pid, &cs, 0), pid);
    step = 2;
    holder.join();
    std::fclose(stream);
    EXPECT_TRUE(WIFEXITED(cs) && WEXITSTATUS(cs) == 7) << cs;
    EXPECT_NE(slurp(path).find("the child's line\n"), std::string::npos) << slurp(path);
    unlink(path);
}

// ---- a fork that finds any lock held waits for that one, holding none ----

// Locks of this test's own, of each kind the registry knows, placed after
// the lookups', the runtime's, the communication facility's and every lock
// the library takes. A fork only tries each: one held by another thread
// sends back all the fork took, and it waits for that one alone.
struct Place {
    const char* after;
    i4 ranks[3];  // of the mutex, the recursive mutex, the semaphore
};
constexpr Place kPlaces[] = {
    {"the lookups'", {12, 13, 14}},
    {"the runtime's", {23, 24, 25}},
    {"the communication facility's", {36, 37, 38}},
    {"every lock the library takes", {58, 59, 67}},
};
constexpr PC_FORK_KIND kPlacedKinds[] = {PC_FORK_MUTEX, PC_FORK_RECURSIVE, PC_FORK_SEMAPHORE};
constexpr const char* kPlacedKindNames[] = {"a mutex", "a recursive mutex", "a semaphore"};
pthread_mutex_t placed_mutex[4] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                   PTHREAD_MUTEX_INITIALIZER};
pthread_mutex_t placed_recursive[4] = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP,
                                       PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};
MU_LOCK placed_sem[4];
constexpr PC_FORK_LOCK placed(int place, int kind) {
    void* lock = kind == 0 ? static_cast<void*>(&placed_mutex[place])
                 : kind == 1 ? static_cast<void*>(&placed_recursive[place])
                             : static_cast<void*>(&placed_sem[place]);
    return PC_FORK_LOCK{.name = "test's placed", .rank = kPlaces[place].ranks[kind], .kind = kPlacedKinds[kind],
                        .taken = true, .lock = lock};
}
PC_FORK_LOCK placed_locks[4][3] = {{placed(0, 0), placed(0, 1), placed(0, 2)},
                                   {placed(1, 0), placed(1, 1), placed(1, 2)},
                                   {placed(2, 0), placed(2, 1), placed(2, 2)},
                                   {placed(3, 0), placed(3, 1), placed(3, 2)}};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED placed_enlisted{
    &placed_locks[0][0], &placed_locks[0][1], &placed_locks[0][2], &placed_locks[1][0],
    &placed_locks[1][1], &placed_locks[1][2], &placed_locks[2][0], &placed_locks[2][1],
    &placed_locks[2][2], &placed_locks[3][0], &placed_locks[3][1], &placed_locks[3][2]};

void take_placed(int place, int kind) {
    if (kind == 0) pthread_mutex_lock(&placed_mutex[place]);
    else if (kind == 1) pthread_mutex_lock(&placed_recursive[place]);
    else MUp_semaphore(&placed_sem[place]);
}
void give_placed(int place, int kind) {
    if (kind == 0) pthread_mutex_unlock(&placed_mutex[place]);
    else if (kind == 1) pthread_mutex_unlock(&placed_recursive[place]);
    else MUv_semaphore(&placed_sem[place]);
}

// Every lock of each kind at each place, held by another thread as a fork
// begins: the fork finds it held and waits, and meanwhile the holder, its
// lock still held, uses every facility, the lookups and the trace
// included (it would wait for ever for any lock the fork kept while
// waiting). Once given back the fork ends. Held by the forking thread
// itself (the recursive mutex, the semaphore) it is the fork's own, and the
// fork waits for nothing.
TEST(PCfork, AForkFindingAnyLockHeldWaitsForItHoldingNoOther) {
    ASSERT_TRUE(placed_enlisted.all);
    set_up_facilities();
    for (MU_LOCK& s : placed_sem) ASSERT_EQ(MUw_semaphore(&s, "placed"), OK);
    for (int place = 0; place < int(std::size(kPlaces)); ++place)
        for (int kind = 0; kind < int(std::size(kPlacedKinds)); ++kind)
            for (const bool own : {false, true}) {
                if (own && kind == 0) continue;  // a plain mutex is never the forking thread's
                SCOPED_TRACE(std::string(kPlacedKindNames[kind]) + " after " + kPlaces[place].after +
                             (own ? ", held by the forking thread" : ", held by another thread"));
                const i4 rank = kPlaces[place].ranks[kind];
                int ws = 0;
                const std::string out = in_child(
                    [&] {
                        alarm(60);
                        const u_i4 before = PCfork_found_held(rank);
                        std::atomic<pid_t> child{-1};
                        auto forked = [&] { return child.load() > 0; };
                        if (own) {
                            std::thread forker([&] {
                                take_placed(place, kind);
                                const pid_t pid = fork();
                                if (pid == 0) _exit(7);
                                child = pid;
                                give_placed(place, kind);
                            });
                            forker.join();
                            if (PCfork_found_held(rank) == before) put('O');
                        } else {
                            std::atomic<bool> holds{false}, go{false}, used{false}, release{false};
                            std::thread holder([&] {
                                take_placed(place, kind);
                                holds = true;
                                if (within(30, [&] { return go.load(); })) {
                                    for (const Facility& f : kFacilities) f.use();
                                    used = true;
                                    within(30, [&] { return release.load(); });
                                }
                                give_placed(place, kind);
                            });
                            within(30, [&] { return holds.load(); });
                            std::thread forker = forksteps::fork_in_a_thread(&child);
                            if (within(30, [&] { return PCfork_found_held(rank) > before; })) put('W');
                            go = true;
                            if (within(30, [&] { return used.load(); })) put('U');
                            if (!forked()) put('N');  // still waiting for the holder
                            release = true;
                            holder.join();
                            forker.join();
                        }
                        int cs = 0;
                        if (forked() && waitpid(child.load(), &cs, 0) == child.load() && WIFEXITED(cs) &&
                            WEXITSTATUS(cs) == 7)
                            put('C');
                    },
                    &ws);
                EXPECT_EQ(out, own ? "OC" : "WUNC");
                EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
            }
}

// A child step of any rank runs once every lock of the registry is made
// anew: one of a rank above the allocator's lists (which the fork took
// before it) allocates, uses a thread slot and traces in the child. (Only
// this test's forks run it.)
std::atomic<bool> child_step_on{false};
std::atomic<bool> child_step_done{false};
PC_FORK_LOCK test_child_step = {
    .name = "test's child step",
    .rank = PC_RANK_LQ_CHILD - 1,
    .kind = PC_FORK_STEPS,
    .taken = false,
    .child =
        [](PC_FORK_LOCK*) {
            if (!child_step_on.load()) return;
            void* v = nullptr;
            MEfree(QZMEreqmem(0, 100, 0, nullptr));
            QZMEtls_get(&fork_slot, &v);
            TRdisplay("child step\n");
            child_step_done = true;
        },
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED test_child_enlisted{&test_child_step};

TEST(PCfork, ChildStepsRunOnceEveryLockIsMadeAnew) {
    ASSERT_TRUE(test_child_enlisted.all);
    set_up_facilities();
    child_step_on = true;
    const auto children = forkchildren::fork_children(
        5, [](int) { _exit(child_step_done.load() ? 7 : 1); }, 10, 20);
    child_step_on = false;
    EXPECT_EQ(forkchildren::wrong_ends(children, [](int) { return 7; }), "");
    EXPECT_FALSE(child_step_done.load()) << "the step ran in the parent";
}

// ---- locks held across cancellation points ----

// A cancel that comes while a thread holds locks taken through PClock acts
// at its first cancellation point after it gave back the last of them (not
// at one while it holds any); the locks are free after it ended. A thread
// that held its cancellation off itself keeps it off.
TEST(PClock, ACancelActsOnceTheLastLockIsGivenBack) {
    struct Run {
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        MU_LOCK sem{};
        std::atomic<bool> holds{false}, sent{false};
        std::atomic<int> step{0};
    } run;
    ASSERT_EQ(MUi_semaphore(&run.sem), OK);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr,
                             [](void* arg) -> void* {
                                 cancelled_thread::arm();
                                 auto* r = static_cast<Run*>(arg);
                                 PClock(&r->mutex);
                                 if (PClock(&r->sem) != OK) return nullptr;
                                 r->holds = true;
                                 while (!r->sent.load()) poll(nullptr, 0, 1);  // held off: not cancelled here
                                 r->step = 1;
                                 PCunlock(&r->mutex);
                                 poll(nullptr, 0, 0);  // the semaphore is still held
                                 r->step = 2;
                                 PCunlock(&r->sem);
                                 r->step = 3;
                                 pthread_testcancel();
                                 r->step = 4;
                                 return nullptr;
                             },
                             &run),
              0);
    while (!run.holds.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pthread_cancel(thread);
    run.sent = true;
    void* result = nullptr;
    pthread_join(thread, &result);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_EQ(run.step.load(), 3);
    EXPECT_EQ(pthread_mutex_trylock(&run.mutex), 0);
    pthread_mutex_unlock(&run.mutex);
    EXPECT_EQ(MUp_semaphore(&run.sem), OK);
    MUv_semaphore(&run.sem);
    MUr_semaphore(&run.sem);

    int state = -1;
    std::thread([&] {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        PClock(&run.mutex);
        PCunlock(&run.mutex);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    }).join();
    EXPECT_EQ(state, PTHREAD_CANCEL_DISABLE);
}

// A symbol table of its own, in an installation tree of its own (removed
// at the end of the child): one variable.
std::string cancel_tree;
std::string symbol_tree() {
    char dir[] = "/tmp/qz_symtreeXXXXXX";
    if (mkdtemp(dir) == nullptr) return "";
    const std::string root = cancel_tree = dir;
    for (const char* sub : {"/varnel", "/varnel/files"}) mkdir((root + sub).c_str(), 0700);
    std::string record = "QZ_FORK_SYMBOL\tfound";
    record.resize(255, ' ');
    record += '\n';
    std::ofstream(root + "/varnel/files/symbol.tbl") << record;
    return root;
}

int testcancel_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    pthread_testcancel();  // as a resolver's wait for its name server is
    return getaddrinfo(node, service, hints, result);
}

std::string date_alias_key() { return std::string("qz.") + PMhost() + ".config.date_alias"; }

// A facility whose lock is held across a cancellation point (a file read or
// write, a lookup): prepare runs first in the child, use() takes the lock
// (and reads or writes its file) and answers what it found.
struct CancelCase {
    const char* facility;
    void (*prepare)();
    std::string (*use)();
    std::string want;
};
char cancel_trace[64];
const CancelCase kCancelCases[] = {
    {"host lookups", [] { pc_getaddrinfo = testcancel_getaddrinfo; },
     [] { return std::string(look_up_loopback() ? "found" : "not found"); }, "found"},
    {"trace output",
     [] {
         std::snprintf(cancel_trace, sizeof cancel_trace, "/tmp/qz_canceltrace%d", static_cast<int>(getpid()));
         CL_SYSCALL_ERROR err{};
         TRset_file(TR_F_OPEN, cancel_trace, static_cast<i4>(std::strlen(cancel_trace)), &err);
     },
     [] {
         // Told by the file's size (stat is no cancellation point).
         struct stat before{}, after{};
         stat(cancel_trace, &before);
         TRdisplay("cancelled line\n");
         stat(cancel_trace, &after);
         return std::to_string(after.st_size - before.st_size) + " bytes";
     },
     "16 bytes"},
    {"message files", [] { use_symbols(); },
     [] {
         char text[ER_MAX_LEN + 1] = "";
         ERreport(ME_OUT_OF_MEMORY, text);
         return std::string(text[0] != '\0' ? "text" : "no text");
     },
     "text"},
    {"symbol table", [] { setenv("QZ_SYSTEM", symbol_tree().c_str(), 1); },
     [] {
         char* v = nullptr;
         NMgtAt("QZ_FORK_SYMBOL", &v);
         return std::string(v != nullptr ? v : "");
     },
     "found"},
    {"configuration store",
     [] {
         date_alias_key();
         PMinit();
     },
     [] {
         PMload(nullptr, nullptr);
         const char* v = nullptr;
         return std::string(PMget(date_alias_key().c_str(), &v) == OK && v != nullptr ? v : "");
     },
     "varneldate"},
    {"user name's decision", [] { date_alias_key(); },
     [] {
         char name[ID_NAME_MAX] = "";
         char* p = name;
         IDname(&p);
         const char* v = nullptr;
         return std::string(PMget(date_alias_key().c_str(), &v) == OK && v != nullptr ? v : "");
     },
     "varneldate"},
};

// A thread cancelled while it holds a facility's lock across a cancellation
// point gives the lock back: the cancel, sent before its call and so
// pending at the cancellation point inside it, acts once the call is done.
// Its call answers what it read; the main thread's use and a fork child's
// afterwards end (each child starts fresh: the facility's first use reads
// its file).
TEST(PClock, AThreadCancelledInsideAFacilityGivesItsLockBack) {
    for (const CancelCase& c : kCancelCases) {
        SCOPED_TRACE(c.facility);
        int ws = 0;
        const std::string out = in_child(
            [&c] {
                alarm(30);
                c.prepare();
                struct Run {
                    const CancelCase* c = nullptr;
                    std::atomic<bool> ready{false}, sent{false}, returned{false};
                    std::string found;
                } run;
                run.c = &c;
                pthread_t thread;
                pthread_create(&thread, nullptr,
                               [](void* arg) -> void* {
                                   cancelled_thread::arm();
                                   auto* r = static_cast<Run*>(arg);
                                   pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
                                   r->ready = true;
                                   while (!r->sent.load()) poll(nullptr, 0, 1);
                                   pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
                                   r->found = r->c->use();  // the cancel is pending from here
                                   r->returned = true;
                                   pthread_testcancel();
                                   return nullptr;
                               },
                               &run);
                while (!run.ready.load()) poll(nullptr, 0, 1);
                pthread_cancel(thread);
                run.sent = true;
                void* result = nullptr;
                pthread_join(thread, &result);
                if (result == PTHREAD_CANCELED) put('C');
                if (run.returned.load()) put('R');
                if (run.found == c.want) put('F');
                if (c.use() == c.want) put('U');
                const pid_t child = fork();
                if (child == 0) _exit(c.use() == c.want ? 7 : 8);
                int cs = 0;
                if (waitpid(child, &cs, 0) == child && WIFEXITED(cs) && WEXITSTATUS(cs) == 7) put('K');
                if (cancel_trace[0] != '\0') unlink(cancel_trace);
                if (!cancel_tree.empty()) std::filesystem::remove_all(cancel_tree);
            },
            &ws);
        EXPECT_EQ(out, "CRFUK");
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    }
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
