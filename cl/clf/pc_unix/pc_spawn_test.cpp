// Spawning a program and waiting for it, command lines through a shell,
// children's liveness and naps; permission texts; the C library's wrappers.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cl/clf/pc_unix/pc_test_child.h"
#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/pc.h"
#include "tools/testsupport/slurp.h"

namespace {

using pctest::in_child;
using pctest::put;

// Its byte must not turn up: an 'A' in the pipe would mean that a spawned child ran the exit
// handlers it inherited.
void handler_a() { put('A'); }

class PCFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pc_testXXXXXX";
        // mkdtemp fills in the X's in place, so tmpl has to be a writable array, and dir_ copies
        // it only afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A location in the fixture directory; the text lives in the fixture.
    LO_PATH loc(const char* name, int slot = 0) {
        // A second call with the same slot overwrites the first one's text, so two locations in
        // use at once need slots 0 and 1.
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
        // The block closes the stream, so the line is on disk before the child reads it.
        std::ofstream in(dir_ + "/in");
        in << "input line\n";
    }
    LO_PATH in = loc("in", 0), out = loc("out", 1);
    PID pid = 0;
    // Waiting, the call returns the child's exit code: the script's own 3 shows that it ran to its
    // end.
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
    // The working directory belongs to the whole process; left as it was, later tests would run in
    // a directory TearDown has removed.
    ASSERT_EQ(chdir("/"), 0);
    char notdir[LO_MAX_LOC];
    // /etc/passwd is a plain file, so the path fails at a component that is no directory, not at a
    // missing name.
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
            // Each forked child inherits a copy of this unflushed buffer. One that ended through
            // exit() would write its copy too, and the file would hold "once" more than one time.
            FILE* pending = fopen((dir + "/pending").c_str(), "w");
            fputs("once", pending);  // stays buffered across the spawns
            char tru[] = "/bin/true";
            char* argv[] = {tru};
            char bad[LO_MAX_LOC + 1];
            // The program is good but the output's directory is missing, so the failure comes in
            // the child, while it redirects.
            std::snprintf(bad, sizeof bad, "%s/no/such/dir/out", dir.c_str());
            LO_PATH out;
            LOfroms(LO_KIND_PATH_FILE, bad, &out);
            PID pid = 0;
            // Waited for, the child's failure comes back as 1; the detached spawn below returns 0,
            // as nobody collects its child's status.
            STATUS waited = PCspawn(1, argv, 1, nullptr, &out, &pid);
            STATUS detached = PCspawn(1, argv, 0, nullptr, &out, &pid);
            put(waited == 1 ? 'w' : '?');
            put(detached == 0 ? 'd' : '?');
            // The one flush that should happen: in_child ends with _exit, which would drop the
            // buffered text.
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
    // Both streams go to the one file, in the order written.
    EXPECT_EQ(slurp(dir_ + "/cmdout"), "hi\nerr\n");
    // The additional 1 makes the output append: the two earlier lines stay.
    EXPECT_EQ(PCdocmdline(nullptr, "echo more", 1, 1, &out, &err), OK);
    EXPECT_EQ(slurp(dir_ + "/cmdout"), "hi\nerr\nmore\n");
    // The shell kills itself, so there is no exit code to return, and err is filled in.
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
// Fails with EINTR while fake_eintr is above zero, then passes calls on: set to 3, three calls
// fail and the fourth reaches the real waitpid.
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
    // _exit keeps the child from running the test program's exit handlers or flushing its buffers.
    if (pid == 0) _exit(5);
    pc_waitpid = failing_waitpid;
    fake_calls = 0;
    EXPECT_EQ(PCwait(pid), PC_WT_INTR);
    EXPECT_EQ(fake_calls, PC_MAX_WAIT_ERRORS);
    // The child was not collected: its record is still there.
    pc_waitpid = interrupted_waitpid;
    fake_eintr = 3;
    EXPECT_EQ(PCwait(pid), 5u);
    // The pointer is global, so it is put back for later tests. The wait after it finds nothing,
    // since collecting the child dropped its record.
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
    // A child ended by a signal has no exit code, so the result is the same status as for a wait
    // that gave up.
    EXPECT_EQ(PCwait(pid), PC_WT_INTR);
}

TEST(PCis_alive, SelfAndReapedChild) {
    EXPECT_EQ(PCis_alive(getpid()), 1);
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Until it is reaped, an ended child still occupies its pid; only after this does the pid name
    // no process.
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
    // The mask can be read only by setting it, hence the pairs of calls.
    mode_t saved = umask(0);
    umask(saved);
    struct {
        const char* text;
        STATUS status;
        // The mask is the complement of what the text permits: "rw-r--" permits 0600 and 0044,
        // together 0644, which leaves 0133.
        mode_t mask;
    } cases[] = {
        {"rwxr-x", OK, 022}, {"rw-r--", OK, 0133}, {"------", OK, 0777},
        {"rwxrwx", OK, 0},   {"rwx", PE_BAD_PERMISSION, 0}, {"rwxrwz", PE_BAD_PERMISSION, 0},
        {"", PE_BAD_PERMISSION, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No good text here yields 0123, so finding it afterwards shows that a rejected text left
        // the mask alone.
        umask(0123);
        EXPECT_EQ(PEumask(c.text), c.status);
        mode_t now = umask(0);
        EXPECT_EQ(now, c.status == OK ? c.mask : 0123);
    }
    umask(0027);
    PEsave();
    umask(0);
    PEreset();
    // Reads the mask PEreset restored and, in the same call, gives the process back its original
    // one.
    EXPECT_EQ(umask(saved), 0027u);
}

TEST_F(PCFiles, WorldPermissions) {
    std::string p = dir_ + "/f";
    { std::ofstream f(p); }
    struct {
        mode_t before;
        const char* text;
        STATUS status;
        // A sign holds for one letter only. From 0604, "-rw" first clears the others' read, giving
        // 0600, then the bare w sets 0222, giving 0622.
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
    // Set directly, so that PEworld meets an empty path whatever LOfroms stored.
    e.string = empty;
    EXPECT_EQ(PEworld("r", &e), PE_NO_FILE);
}

TEST(PCwrappers, PasswordEntryAndConversions) {
    struct passwd pw;
    char buf[1024];
    struct passwd* p = qzCLgetpwuid(getuid(), &pw, buf, sizeof buf);
    struct passwd* q = getpwuid(getuid());
    // The user may have no password entry; then both lookups must come back null.
    EXPECT_EQ(p == nullptr, q == nullptr);
    if (p) {
        EXPECT_STREQ(p->pw_name, q->pw_name);
        // This reuses pw and buf, overwriting what p points to; the name is therefore taken from
        // q, which lies in the library's own storage.
        struct passwd* r = qzCLgetpwnam(q->pw_name, &pw, buf, sizeof buf);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->pw_uid, getuid());
    }
    int dec = 0, sign = 0;
    char fb[64];
    // Two digits after the point: 3.25 gives "325", and dec 1 puts the point after the first
    // digit.
    EXPECT_STREQ(qzCLfcvt(3.25, 2, &dec, &sign, fb, sizeof fb), "325");
    EXPECT_EQ(dec, 1);
    // Here the count is of significant digits, and the null buffer selects the library's static
    // area.
    EXPECT_STREQ(qzCLecvt(-1.5, 3, &dec, &sign, nullptr, 0), "150");
    EXPECT_NE(sign, 0);
    // Given a buffer, the digits are the caller's own, not a static area
    // another thread may be overwriting.
    char eb[64];
    EXPECT_EQ(qzCLecvt(2.5e10, 4, &dec, &sign, eb, sizeof eb), eb);
    EXPECT_STREQ(eb, "2500");
    // 2.5e10 has eleven digits before the point, though only four are asked for.
    EXPECT_EQ(dec, 11);
    EXPECT_EQ(sign, 0);
    EXPECT_NE(PCtidx(), pthread_t{});
}

}  // namespace
