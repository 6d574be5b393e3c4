// Files written on a user's behalf (SIopen_write) and every writer of the
// compatibility library that uses it: trace files of each mode, a spawned
// program's output, the terminal's test output and TC files, against a
// table of what another user planted and of the safe cases; why a refusal
// is made; the open flags' own meaning; removing only what was written;
// and the programs the system runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cl/hdr/er.h"
#include "cl/hdr/fd.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "cl/hdr/te.h"
#include "cl/hdr/tr.h"
#include "tools/testsupport/planted_files.h"
#include "tools/testsupport/thread_state.h"

namespace {

using testsupport::PlantedWriter;

// A directory of the test's own under /tmp, with `mode`, removed with what
// is in it however the test ends; `path` is empty when it could not be made.
struct TestDir {
    std::string path;
    explicit TestDir(const char* stem, mode_t mode = 0700) {
        std::string tmpl = std::string("/tmp/qz-") + stem + "-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr && chmod(tmpl.c_str(), mode) == 0) path = tmpl;
    }
    ~TestDir() {
        std::error_code gone;
        if (!path.empty()) std::filesystem::remove_all(path, gone);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;
};

// A Unix socket's name at `path` (bound, then closed: the name stays).
bool socket_name(const std::string& path) {
    const cl::Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return s.fd >= 0 && bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// The FIFO at `path` held open to read and write, `bytes` in it.
cl::Fd fifo_holding(const std::string& path, const std::string& bytes) {
    cl::Fd f(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (f.fd >= 0 && write(f.fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) f.reset();
    return f;
}

// What can be read at once from `fd` (open without waiting).
std::string read_now(int fd) {
    std::string got;
    char buf[64];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
}

bool write_fd(int fd) {
    if (fd < 0) return false;
    const bool ok = write(fd, "new\n", 4) == 4;
    close(fd);
    return ok;
}

// A trace file of `mode`, written and closed; true when it opened.
bool trace_to(i4 mode, const std::string& path) {
    CL_SYSCALL_ERROR err;
    if (TRset_file(mode, path.c_str(), static_cast<i4>(path.size()), &err) != OK) return false;
    TRdisplay("new\n");
    TRset_file(mode == TR_T_OPEN ? TR_T_CLOSE : TR_F_CLOSE, nullptr, 0, &err);
    return true;
}

struct WriterRow {
    const char* writer;
    PlantedWriter w;
};

// Every writer of the compatibility library, each a test of its own.
const std::vector<WriterRow>& writer_rows() {
    static const std::vector<WriterRow> rows = {
        {"SIopen_write", {[](const std::string& p) { return write_fd(SIopen_write(AT_FDCWD, p.c_str(), 0, 0600)); }}},
        {"SIopen_write appending",
         {[](const std::string& p) { return write_fd(SIopen_write(AT_FDCWD, p.c_str(), SI_W_APPEND, 0600)); }}},
        {"SIopen_write taking a FIFO",
         {[](const std::string& p) { return write_fd(SIopen_write(AT_FDCWD, p.c_str(), SI_W_SPECIAL, 0600)); },
          true}},
        {"trace file", {[](const std::string& p) { return trace_to(TR_F_OPEN, p); }, true}},
        {"terminal trace file", {[](const std::string& p) { return trace_to(TR_T_OPEN, p); }, true}},
        {"trace file appended to", {[](const std::string& p) { return trace_to(TR_F_APPEND, p); }, true}},
        {"trace log",
         {[](const std::string& p) { return trace_to(TR_F_SAFEOPEN, p); }, true,
          "!Begin Trace Log at 01-Jan-2026 00:00:00\nold\n"}},
        {"spawned program's output",
         {[](const std::string& p) {
              LO_PATH out{};
              if (LOfroms(LO_KIND_PATH_FILE, const_cast<char*>(p.c_str()), &out) != OK) return false;
              char prog[] = "/bin/echo", word[] = "new";
              char* argv[] = {prog, word};
              return PCdospawn(2, argv, 1, nullptr, &out, 0, 0, nullptr) == OK;
          },
          true}},
        {"terminal output", {[](const std::string& p) {
             if (TEtest(nullptr, TE_NO_FILE, p.c_str(), TE_SI_FILE) != OK) return false;
             std::fputs("new\n", stdout);
             return std::fflush(stdout) == 0;
         }, true}},
        // A new data file goes again at the close (it did not exist before).
        {"TC file written", {[](const std::string& p) {
             LO_PATH loc{};
             char buf[LO_MAX_LOC + 1];
             std::snprintf(buf, sizeof buf, "%s", p.c_str());
             TC_FILE* f = nullptr;
             if (LOfroms(LO_KIND_PATH_FILE, buf, &loc) != OK || TCopen(&loc, "w", &f) != OK) return false;
             return TCputc('x', f) == OK && TCclose(f) == OK;
         }, false, "old\n", false}},
        // The reader's sync file is the name planted ("target.syn" beside
        // the data file "target.in"); the reader appends its offsets to it.
        {"TC file's sync file", {[](const std::string& p) {
             const std::string data = p.substr(0, p.rfind('.')) + ".in";
             LO_PATH loc{};
             char buf[LO_MAX_LOC + 1];
             std::snprintf(buf, sizeof buf, "%s", data.c_str());
             TC_FILE* f = nullptr;
             return LOfroms(LO_KIND_PATH_FILE, buf, &loc) == OK && TCopen(&loc, "r", &f) == OK;
         }, false, "old\n", true, "target.syn"}},
    };
    return rows;
}

class EveryWriter : public ::testing::TestWithParam<size_t> {};

TEST_P(EveryWriter, RefusesWhatAnotherUserPlanted) {
    const WriterRow& r = writer_rows()[GetParam()];
    SCOPED_TRACE(r.writer);
    testsupport::expect_planted_files_refused(r.w);
}

INSTANTIATE_TEST_SUITE_P(WrittenFiles, EveryWriter, ::testing::Range<size_t>(0, writer_rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (const char* c = writer_rows()[info.param].writer; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Refusals name their reason, each in the system's own words.
TEST(WrittenFiles, RefusalsSayWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
    const passwd* pw = getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user nobody";
    const TestDir top("siwhy", 01777);
    ASSERT_FALSE(top.path.empty());
    const std::string& dir = top.path;
    const std::string own = dir + "/own";
    testsupport::planted_file(own, "keep\n", 0, 0600);
    testsupport::planted_link(own, dir + "/theirs-link", pw->pw_uid);
    testsupport::planted_file(dir + "/theirs", "theirs\n", pw->pw_uid, 0666);
    ASSERT_EQ(link(own.c_str(), (dir + "/second").c_str()), 0);
    testsupport::planted_dir(dir + "/d", pw->pw_uid, pw->pw_gid, 0755);
    testsupport::planted_link(dir, dir + "/d/up", pw->pw_uid);
    testsupport::planted_link(own, dir + "/d/mine", 0);
    // Root's private FIFO (a reader on it) and a device, each with a second
    // name where another user can write; another user's FIFO without a
    // reader; a socket's name.
    testsupport::planted_dir(dir + "/private", 0, 0, 0700);
    testsupport::planted_fifo(dir + "/private/fifo", 0, 0600);
    const cl::Fd reader(open((dir + "/private/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.fd, 0);
    testsupport::planted_device(dir + "/private/null", 0600);
    ASSERT_EQ(link((dir + "/private/fifo").c_str(), (dir + "/fifo-second").c_str()), 0);
    ASSERT_EQ(link((dir + "/private/null").c_str(), (dir + "/null-second").c_str()), 0);
    testsupport::planted_fifo(dir + "/their-fifo", pw->pw_uid, 0666);
    ASSERT_TRUE(socket_name(dir + "/socket"));
    struct Case {
        std::string name;
        i4 flags;
        int err;
        STATUS why;
        const char* text;
    };
    const Case cases[] = {
        {dir + "/theirs-link", 0, ELOOP, SI_W_OTHERS_LINK, "another user's link"},
        {dir + "/d/up/own", 0, ELOOP, SI_W_OTHERS_LINK, "another user's link"},
        {dir + "/theirs", SI_W_APPEND, EPERM, SI_W_OTHERS_FILE, "another user's file"},
        {dir + "/second", 0, EMLINK, SI_W_SECOND_NAME,
         "a file with a second name, in a directory another user can write"},
        {"/dev/null", 0, EINVAL, SI_W_NOT_PLAIN, "not a plain file"},
        {dir + "/d/mine", 0, ELOOP, SI_W_LINK_PLACE, "a link in a directory another user can change"},
        {dir + "/fifo-second", SI_W_SPECIAL, EMLINK, SI_W_SECOND_NAME,
         "a file with a second name, in a directory another user can write"},
        {dir + "/null-second", SI_W_SPECIAL, EMLINK, SI_W_SECOND_NAME,
         "a file with a second name, in a directory another user can write"},
        {dir + "/their-fifo", SI_W_SPECIAL, EPERM, SI_W_OTHERS_FILE, "another user's file"},
        {dir + "/socket", SI_W_SPECIAL, EINVAL, SI_W_NOT_PLAIN, "not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SI_WRITTEN w{77, 1, 1};
        errno = 0;
        EXPECT_EQ(SIopen_write(AT_FDCWD, c.name.c_str(), c.flags, 0600, &w), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(w.why, c.why);
        EXPECT_EQ(w.made, 0);
        EXPECT_STREQ(ERget(c.why), c.text);
    }
    EXPECT_EQ(testsupport::planted_read(own), "keep\n");
    EXPECT_EQ(testsupport::planted_read(dir + "/theirs"), "theirs\n");
    EXPECT_EQ(read_now(reader.fd), "") << "bytes reached root's FIFO";
    // A program's second name.
    testsupport::planted_file(dir + "/prog", "#!/bin/sh\n", 0, 0755);
    ASSERT_EQ(link((dir + "/prog").c_str(), (dir + "/prog2").c_str()), 0);
    STATUS why = 0;
    EXPECT_EQ(SIopen_program((dir + "/prog").c_str(), &why), -1);
    EXPECT_EQ(errno, EMLINK);
    EXPECT_EQ(why, SI_W_PROGRAM_NAMES);
    EXPECT_STREQ(ERget(why), "a program with a second name");
}

// Links the system keeps for a program's own descriptors are written
// through: standard output, /dev/fd/N and /proc/self/fd/N on a pipe the
// program was given, and a spawned program's output sent there; as root
// and as nobody (whose pipe it then is: the kernel reopens a pipe through
// /proc only for its owner).
TEST(WrittenFiles, DescriptorLinksOfTheProgramsOwnAreWritten) {
    const passwd* pw = getpwnam("nobody");
    const bool can_switch = geteuid() == 0 && pw != nullptr;
    for (const bool as_nobody : {false, true}) {
        if (as_nobody && !can_switch) continue;
        for (const char* form : {"/dev/stdout", "/dev/fd/%d", "/proc/self/fd/%d", "spawned:/dev/fd/%d"}) {
            SCOPED_TRACE(std::string(form) + (as_nobody ? " as nobody" : ""));
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            if (as_nobody) {
                ASSERT_EQ(fchown(fds[1], pw->pw_uid, pw->pw_gid), 0);
            }
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0))
                    _exit(3);
                std::string f = form;
                const bool spawned = f.rfind("spawned:", 0) == 0;
                if (spawned) f = f.substr(8);
                if (f == "/dev/stdout" && dup2(fds[1], 1) < 0) _exit(3);
                char name[64];
                std::snprintf(name, sizeof name, f.c_str(), fds[1]);
                if (spawned) {
                    LO_PATH out{};
                    char prog[] = "/bin/echo", word[] = "new";
                    char* argv[] = {prog, word};
                    _exit(LOfroms(LO_KIND_PATH_FILE, name, &out) == OK &&
                                  PCdospawn(2, argv, 1, nullptr, &out, 0, 0, nullptr) == OK
                              ? 0
                              : 1);
                }
                _exit(write_fd(SIopen_write(AT_FDCWD, name, SI_W_SPECIAL, 0600)) ? 0 : 1);
            }
            close(fds[1]);
            char buf[16] = {};
            size_t got = 0;
            for (ssize_t n; got < sizeof buf - 1 && (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0;)
                got += static_cast<size_t>(n);
            close(fds[0]);
            int ws = 0;
            ASSERT_EQ(waitpid(pid, &ws, 0), pid);
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
            EXPECT_STREQ(buf, "new\n");
        }
    }
    if (!can_switch) GTEST_SKIP() << "the part as nobody needs root and nobody; the rest ran";
}

class WriteFlags : public ::testing::Test {
protected:
    const TestDir top{"siwrite"};
    const std::string dir = top.path;
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    int open_with(const std::string& name, i4 flags) { return SIopen_write(AT_FDCWD, name.c_str(), flags, 0600); }
};

// Each refusal says why in errno, and leaves the file as it was; the
// user's own link and a second name where nobody else can write are taken.
TEST_F(WriteFlags, RefusalsSayWhy) {
    const std::string own = dir + "/own", link_name = dir + "/link", hard = dir + "/hard", fifo = dir + "/fifo";
    std::ofstream(own) << "keep\n";
    ASSERT_EQ(symlink(own.c_str(), link_name.c_str()), 0);
    ASSERT_EQ(link(own.c_str(), hard.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string name;
        i4 flags;
        int err;
    };
    const Case cases[] = {
        {fifo, 0, EINVAL},        {dir, 0, EISDIR},          {"/dev/null", 0, EINVAL},
        {dir + "/absent", SI_W_NOCREATE, ENOENT},           {own, SI_W_EXCL, EEXIST},
        {link_name, SI_W_EXCL, EEXIST},                     {"", 0, ENOENT},
        {dir + "/", 0, EISDIR},   {own + "/x", 0, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(open_with(c.name, c.flags), -1);
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(testsupport::planted_read(own), "keep\n");
    EXPECT_TRUE(write_fd(open_with(link_name, SI_W_APPEND)));
    EXPECT_TRUE(write_fd(open_with(hard, SI_W_APPEND)));
    EXPECT_EQ(testsupport::planted_read(own), "keep\nnew\nnew\n");
}

// Emptied unless appending or kept; read too only when asked; a character
// device only as named; a new file gets the mode asked for.
TEST_F(WriteFlags, WhatIsTakenAndHow) {
    const std::string own = dir + "/own";
    struct Case {
        i4 flags;
        const char* after;
    };
    for (const Case& c : {Case{0, "new\n"}, Case{SI_W_APPEND, "old\nold\nnew\n"}, Case{SI_W_KEEP, "new\n"},
                          Case{SI_W_KEEP | SI_W_READ, "new\n"}}) {
        SCOPED_TRACE(c.flags);
        { std::ofstream(own) << "old\nold\n"; }
        const int fd = open_with(own, c.flags);
        ASSERT_GE(fd, 0);
        char b;
        EXPECT_EQ(read(fd, &b, 1) == 1, (c.flags & SI_W_READ) != 0);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ASSERT_TRUE(write_fd(fd));
        const std::string got = testsupport::planted_read(own);
        if (c.flags & SI_W_KEEP)
            EXPECT_EQ(got, (c.flags & SI_W_READ) ? "onew\nld\n" : "new\nold\n");
        else
            EXPECT_EQ(got, c.after);
    }
    const mode_t old_mask = umask(0);
    const std::string made = dir + "/made";
    ASSERT_TRUE(write_fd(SIopen_write(AT_FDCWD, made.c_str(), SI_W_EXCL, 0640)));
    umask(old_mask);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(write_fd(open_with("/dev/null", SI_W_SPECIAL)));
    // Relative to a directory descriptor, as the evidence sets use it.
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(d, 0);
    EXPECT_TRUE(write_fd(SIopen_write(d, "rel", 0, 0600)));
    ASSERT_EQ(symlink("own", (dir + "/link").c_str()), 0);
    SI_WRITTEN w{};
    EXPECT_TRUE(write_fd(SIopen_write(d, "link", 0, 0600, &w)));
    EXPECT_EQ(w.made, 0);
    EXPECT_TRUE(write_fd(SIopen_write(d, "new", 0, 0600, &w)));
    EXPECT_EQ(w.made, 1);
    close(d);
    EXPECT_EQ(testsupport::planted_read(dir + "/rel"), "new\n");
    EXPECT_EQ(testsupport::planted_read(own), "new\n");
}

// A FIFO of the user's own that has no reader yet is waited on for a
// writer that takes one; a writer that does not refuses it at once. The
// reader opens only once the writer is seen waiting in its open.
TEST_F(WriteFlags, OwnFifoWithoutAReaderIsWaitedOnOnlyWhenTaken) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(open_with(fifo, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    const pid_t writer = fork();
    if (writer == 0) _exit(write_fd(open_with(fifo, SI_W_SPECIAL)) ? 0 : 1);
    // Waiting: asleep in openat (its number first in /proc's syscall line).
    const std::string syscall_file = "/proc/" + std::to_string(writer) + "/syscall";
    const std::string waiting = std::to_string(SYS_openat) + " ";
    bool seen = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !seen && std::chrono::steady_clock::now() < until;) {
        seen = testsupport::planted_read(syscall_file).rfind(waiting, 0) == 0;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(seen) << "the writer never waited for a reader";
    const int fd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(read(fd, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "new\n");
    close(fd);
    int ws = 0;
    ASSERT_EQ(waitpid(writer, &ws, 0), writer);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

}  // namespace

namespace {

// Only the file that was written goes, found by the same rule: not what
// was put under its name meanwhile, never a FIFO or a device, and not
// through another user's link.
TEST_F(WriteFlags, OnlyWhatWasWrittenIsRemoved) {
    const std::string name = dir + "/made";
    SI_WRITTEN w{};
    int fd = SIopen_write(AT_FDCWD, name.c_str(), 0, 0600, &w);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(w.made, 1);
    // Swapped: the name now leads to another file.
    ASSERT_EQ(rename(name.c_str(), (dir + "/away").c_str()), 0);
    std::ofstream(name) << "other\n";
    errno = 0;
    EXPECT_EQ(SIremove_written(AT_FDCWD, name.c_str(), fd), -1);
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(testsupport::planted_read(name), "other\n");
    ASSERT_EQ(rename((dir + "/away").c_str(), name.c_str()), 0);
    // Through the user's own link the file itself goes, the link stays.
    ASSERT_EQ(symlink("made", (dir + "/link").c_str()), 0);
    EXPECT_EQ(SIremove_written(AT_FDCWD, (dir + "/link").c_str(), fd), 0);
    struct stat st;
    EXPECT_NE(lstat(name.c_str(), &st), 0);
    EXPECT_EQ(lstat((dir + "/link").c_str(), &st), 0);
    close(fd);
    // A FIFO or a device is never removed, whatever opened it.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    fd = SIopen_write(AT_FDCWD, fifo.c_str(), SI_W_SPECIAL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SIremove_written(AT_FDCWD, fifo.c_str(), fd), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    close(reader);
    EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
    fd = SIopen_write(AT_FDCWD, "/dev/null", SI_W_SPECIAL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SIremove_written(AT_FDCWD, "/dev/null", fd), -1);
    close(fd);
    EXPECT_EQ(lstat("/dev/null", &st), 0);
}

// As root, another user's link on the way to a file is not followed to
// remove it.
TEST(WrittenFiles, NothingIsRemovedThroughAnotherUsersLink) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to plant another user's link";
    const TestDir top("siremove", 01777);
    ASSERT_FALSE(top.path.empty());
    const std::string& dir = top.path;
    const std::string mine = dir + "/mine";
    const int fd = SIopen_write(AT_FDCWD, mine.c_str(), 0, 0600);
    ASSERT_GE(fd, 0);
    testsupport::planted_link(mine, dir + "/theirs", pw->pw_uid);
    testsupport::planted_dir(dir + "/d", pw->pw_uid, pw->pw_gid, 0755);
    testsupport::planted_link(dir, dir + "/d/up", pw->pw_uid);
    for (const std::string& name : {dir + "/theirs", dir + "/d/up/mine"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(SIremove_written(AT_FDCWD, name.c_str(), fd), -1);
        EXPECT_EQ(errno, ELOOP);
    }
    close(fd);
    struct stat st;
    EXPECT_EQ(lstat(mine.c_str(), &st), 0);
}

// A program the system runs comes from where no other user could have put
// or changed it: a table of where it stands, as root with nobody as the
// other user.
TEST(ProgramsRun, OnlyAProgramNoOtherUserCouldPlantIsOpened) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to make another user's files";
    const uid_t other = pw->pw_uid;
    const gid_t other_group = pw->pw_gid;
    struct Case {
        const char* why;
        std::function<std::string(const std::string& top)> place;   // the program's path
        int err;            // 0: opened
        STATUS status;
    };
    auto program = [](const std::string& path, uid_t owner, mode_t mode) {
        testsupport::planted_file(path, "#!/bin/sh\nexit 0\n", owner, mode);
    };
    const Case cases[] = {
        {"root's program in root's directories",
         [&](const std::string& t) {
             program(t + "/bin/prog", 0, 0755);
             return t + "/bin/prog";
         },
         0, 0},
        {"through root's links",
         [&](const std::string& t) {
             program(t + "/bin/prog", 0, 0755);
             testsupport::planted_link(t + "/bin", t + "/up", 0);
             testsupport::planted_link("prog", t + "/bin/name", 0);
             return t + "/up/name";
         },
         0, 0},
        {"in a sticky directory open to all",
         [&](const std::string& t) {
             testsupport::planted_dir(t + "/tmp", 0, 0, 01777);
             program(t + "/tmp/prog", 0, 0755);
             return t + "/tmp/prog";
         },
         0, 0},
        {"in a directory open to all",
         [&](const std::string& t) {
             testsupport::planted_dir(t + "/open", 0, 0, 0777);
             program(t + "/open/prog", 0, 0755);
             return t + "/open/prog";
         },
         EPERM, SI_W_OTHERS_WRITE},
        {"in a directory another group can write",
         [&](const std::string& t) {
             testsupport::planted_dir(t + "/group", 0, other_group, 0775);
             program(t + "/group/prog", 0, 0755);
             return t + "/group/prog";
         },
         EPERM, SI_W_OTHERS_WRITE},
        {"in another user's directory",
         [&](const std::string& t) {
             testsupport::planted_dir(t + "/theirs", other, other_group, 0755);
             program(t + "/theirs/prog", 0, 0755);
             return t + "/theirs/prog";
         },
         EPERM, SI_W_OTHERS_WRITE},
        {"another user's program",
         [&](const std::string& t) {
             program(t + "/bin/prog", other, 0755);
             return t + "/bin/prog";
         },
         EPERM, SI_W_OTHERS_FILE},
        {"a program others can write",
         [&](const std::string& t) {
             program(t + "/bin/prog", 0, 0757);
             return t + "/bin/prog";
         },
         EPERM, SI_W_OTHERS_WRITE},
        {"through another user's link",
         [&](const std::string& t) {
             program(t + "/bin/prog", 0, 0755);
             testsupport::planted_link(t + "/bin", t + "/up", other);
             return t + "/up/prog";
         },
         ELOOP, SI_W_OTHERS_LINK},
        {"in a sticky directory another user owns",
         [&](const std::string& t) {
             testsupport::planted_dir(t + "/tmp", other, other_group, 01777);
             program(t + "/tmp/prog", 0, 0755);
             return t + "/tmp/prog";
         },
         EPERM, SI_W_OTHERS_WRITE},
        {"another user's hard link to it in a sticky directory open to all",
         [&](const std::string& t) {
             testsupport::planted_dir(t + "/tmp", 0, 0, 01777);
             program(t + "/bin/prog", 0, 0755);
             EXPECT_EQ(link((t + "/bin/prog").c_str(), (t + "/tmp/prog").c_str()), 0);
             return t + "/tmp/prog";
         },
         EMLINK, SI_W_PROGRAM_NAMES},
        {"a second name of its own in root's directory",
         [&](const std::string& t) {
             program(t + "/bin/prog", 0, 0755);
             EXPECT_EQ(link((t + "/bin/prog").c_str(), (t + "/bin/other").c_str()), 0);
             return t + "/bin/prog";
         },
         EMLINK, SI_W_PROGRAM_NAMES},
        {"in a directory whose group only root is in",
         [&](const std::string& t) {
             testsupport::planted_dir(t + "/rootgroup", 0, 0, 0775);
             program(t + "/rootgroup/prog", 0, 0755);
             return t + "/rootgroup/prog";
         },
         0, 0},
        {"through root's link in another user's directory (who may have moved it there)",
         [&](const std::string& t) {
             program(t + "/bin/prog", 0, 0755);
             testsupport::planted_dir(t + "/theirs", other, other_group, 0755);
             testsupport::planted_link(t + "/bin/prog", t + "/theirs/prog", 0);
             return t + "/theirs/prog";
         },
         EPERM, SI_W_OTHERS_WRITE},
        {"through root's link in a sticky directory another user owns",
         [&](const std::string& t) {
             program(t + "/bin/prog", 0, 0755);
             testsupport::planted_dir(t + "/tmp", other, other_group, 01777);
             testsupport::planted_link(t + "/bin/prog", t + "/tmp/prog", 0);
             return t + "/tmp/prog";
         },
         EPERM, SI_W_OTHERS_WRITE},
        {"not a program", [&](const std::string& t) {
             program(t + "/bin/prog", 0, 0644);
             return t + "/bin/prog";
         }, EACCES, 0},
        {"a relative name", [&](const std::string&) { return std::string("bin/prog"); }, EINVAL, 0},
        {"a directory", [&](const std::string& t) { return t + "/bin"; }, EINVAL, SI_W_NOT_PLAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const TestDir made("program", 0755);
        ASSERT_FALSE(made.path.empty());
        const std::string& top = made.path;
        testsupport::planted_dir(top + "/bin", 0, 0, 0755);
        const std::string path = c.place(top);
        STATUS why = 77;
        errno = 0;
        const int fd = SIopen_program(path.c_str(), &why);
        if (c.err == 0) {
            EXPECT_GE(fd, 0);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err);
        }
        EXPECT_EQ(why, c.status);
        if (fd >= 0) close(fd);
    }
}

// Access lists count as the mode does: a directory whose list lets another
// user (or a group with another member) write is one that user can change,
// for a program in it and for a link in it; one whose list names only root
// is not. Lists are written as the kernel keeps them.
TEST(ProgramsRun, AccessListsCount) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to make another user's files";
    using testsupport::PlantedAclEntry;
    using namespace testsupport;
    struct Case {
        const char* why;
        std::initializer_list<PlantedAclEntry> acl;
        bool refused;
    };
    const Case cases[] = {
        {"a named user", {{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, pw->pw_uid}, {kAclGroupObj, 5, kAclNoId},
                          {kAclMask, 7, kAclNoId}, {kAclOther, 5, kAclNoId}}, true},
        {"a named group with another member", {{kAclUserObj, 7, kAclNoId}, {kAclGroupObj, 5, kAclNoId},
                                               {kAclGroup, 7, pw->pw_gid}, {kAclMask, 7, kAclNoId},
                                               {kAclOther, 5, kAclNoId}}, true},
        {"a named user the mask stops", {{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, pw->pw_uid},
                                         {kAclGroupObj, 5, kAclNoId}, {kAclMask, 5, kAclNoId},
                                         {kAclOther, 5, kAclNoId}}, false},
        {"root alone", {{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, 0}, {kAclGroupObj, 5, kAclNoId},
                        {kAclMask, 7, kAclNoId}, {kAclOther, 5, kAclNoId}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const TestDir made("acl", 0755);
        ASSERT_FALSE(made.path.empty());
        const std::string& top = made.path;
        planted_dir(top + "/bin", 0, 0, 0755);
        planted_file(top + "/bin/prog", "#!/bin/sh\nexit 0\n", 0, 0755);
        planted_file(top + "/secret", "secret\n", 0, 0600);
        planted_link(top + "/secret", top + "/bin/log", 0);
        if (!planted_acl(top + "/bin", c.acl)) GTEST_SKIP() << "the file system under /tmp takes no access list";
        STATUS why = 77;
        errno = 0;
        const int fd = SIopen_program((top + "/bin/prog").c_str(), &why);
        EXPECT_EQ(fd < 0, c.refused);
        EXPECT_EQ(why, c.refused ? SI_W_OTHERS_WRITE : 0);
        if (fd >= 0) close(fd);
        SI_WRITTEN w{};
        const int out = SIopen_write(AT_FDCWD, (top + "/bin/log").c_str(), SI_W_APPEND, 0600, &w);
        EXPECT_EQ(out < 0, c.refused);
        EXPECT_EQ(w.why, c.refused ? SI_W_LINK_PLACE : 0);
        if (out >= 0) close(out);
    }
}

// TC files: a data file this open made goes at its close, one that was
// there stays; the master writer removes the readers' sync file only when
// it is the user's own regular file.
TEST_F(WriteFlags, TcFilesRemoveOnlyWhatTheyMade) {
    auto open_tc = [](const std::string& path, const char* mode) {
        LO_PATH loc{};
        char buf[LO_MAX_LOC + 1];
        std::snprintf(buf, sizeof buf, "%s", path.c_str());
        TC_FILE* f = nullptr;
        return LOfroms(LO_KIND_PATH_FILE, buf, &loc) == OK && TCopen(&loc, mode, &f) == OK ? f : nullptr;
    };
    struct stat st;
    const std::string data = dir + "/run.in", sync = dir + "/run.syn";
    TC_FILE* r = open_tc(data, "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(lstat(data.c_str(), &st), 0);
    EXPECT_EQ(lstat(sync.c_str(), &st), 0);
    ASSERT_EQ(TCclose(r), OK);
    EXPECT_NE(lstat(data.c_str(), &st), 0) << "made by the reader: gone";
    EXPECT_NE(lstat(sync.c_str(), &st), 0);
    std::ofstream(data) << "x";
    TC_FILE* w = open_tc(data, "w");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(TCclose(w), OK);
    EXPECT_EQ(testsupport::planted_read(data), "x\\\xff") << "there before: kept";
    // The master writer and the readers' sync file.
    std::ofstream(sync) << "sync";
    const std::string fifo_data = dir + "/pipe.in", fifo_sync = dir + "/pipe.syn";
    ASSERT_EQ(mkfifo(fifo_sync.c_str(), 0600), 0);
    QZTCmaster = 1;
    w = open_tc(data, "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(TCclose(w), OK);
    TC_FILE* w2 = open_tc(fifo_data, "w");
    ASSERT_NE(w2, nullptr);
    EXPECT_EQ(TCclose(w2), OK);
    QZTCmaster = 0;
    EXPECT_NE(lstat(sync.c_str(), &st), 0) << "the user's own sync file goes";
    EXPECT_EQ(lstat(fifo_sync.c_str(), &st), 0) << "a FIFO stays";
}

}  // namespace

namespace {

// What the program was given is written whoever owns it: root's standard
// output or descriptor made by nobody (a pipe: `sudo prog | cat`; nobody's
// file opened to append: `sudo prog >> out`) is written through
// /dev/stdout, /dev/fd/N and /proc/self/fd/N, at the descriptor's own
// position, never emptied; a descriptor open only to read is no output,
// and the owner rules hold for it.
TEST(WrittenFiles, RootWritesAStandardOutputTheInvokingUserMade) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody";
    const TestDir top("given", 01777);
    ASSERT_FALSE(top.path.empty());
    const std::string& dir = top.path;
    for (const char* form : {"/dev/stdout", "/dev/fd/%d", "/proc/self/fd/%d"}) {
        for (const bool to_file : {false, true}) {
            SCOPED_TRACE(std::string(form) + (to_file ? " into nobody's file" : " into nobody's pipe"));
            const std::string out = dir + "/out";
            testsupport::planted_file(out, "before\n", pw->pw_uid, 0644);
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            ASSERT_EQ(fchown(fds[1], pw->pw_uid, pw->pw_gid), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                // What the user's shell gave: the pipe, or the file to append.
                const int given = to_file ? open(out.c_str(), O_WRONLY | O_APPEND) : fds[1];
                if (given < 0 || dup2(given, 1) < 0) _exit(3);
                if (write(1, "mine\n", 5) != 5) _exit(3);
                char name[64];
                std::snprintf(name, sizeof name, form, 1);
                SI_WRITTEN w{};
                const int fd = SIopen_write(AT_FDCWD, name, 0, 0600, &w);
                _exit(fd >= 0 && w.given == 1 && write_fd(fd) ? 0 : 1);
            }
            close(fds[1]);
            char buf[32] = {};
            size_t got = 0;
            for (ssize_t n; got < sizeof buf - 1 && (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0;)
                got += static_cast<size_t>(n);
            close(fds[0]);
            int ws = 0;
            ASSERT_EQ(waitpid(pid, &ws, 0), pid);
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
            EXPECT_STREQ(buf, to_file ? "" : "mine\nnew\n");
            EXPECT_EQ(testsupport::planted_read(out), to_file ? "before\nmine\nnew\n" : "before\n");
        }
    }
    // Open to read only: not an output; nobody's file stays as it was.
    const std::string theirs = dir + "/theirs";
    testsupport::planted_file(theirs, "theirs\n", pw->pw_uid, 0644);
    const int ro = open(theirs.c_str(), O_RDONLY);
    ASSERT_GE(ro, 0);
    char name[64];
    std::snprintf(name, sizeof name, "/dev/fd/%d", ro);
    SI_WRITTEN w{};
    EXPECT_EQ(SIopen_write(AT_FDCWD, name, 0, 0600, &w), -1);
    EXPECT_EQ(w.why, SI_W_OTHERS_FILE);
    EXPECT_EQ(w.given, 0);
    close(ro);
    EXPECT_EQ(testsupport::planted_read(theirs), "theirs\n");
}

// Files the system reads for a user (SIopen_read, and the callers that
// read by name): another user's file may be read, but nothing reached
// through another user's link, the reader's own link where another user
// can change names, or a second name where another user can write the
// directory, whatever the file's kind (root's private FIFO, a device); a
// FIFO or a device only as named, and by its own name where only root can
// write though a second name stands elsewhere; a descriptor the program
// was given is read as it is.
TEST(ReadFiles, WhatAnotherUserPlantedIsNotRead) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to make another user's files";
    const TestDir top("siread", 01777);
    ASSERT_FALSE(top.path.empty());
    const std::string& dir = top.path;
    using testsupport::planted_dir;
    using testsupport::planted_file;
    using testsupport::planted_link;
    planted_dir(dir + "/private", 0, 0, 0700);
    planted_file(dir + "/private/secret", "secret\n", 0, 0600);
    planted_file(dir + "/mine", "mine\n", 0, 0600);
    planted_file(dir + "/theirs", "theirs\n", pw->pw_uid, 0644);
    planted_link(dir + "/private/secret", dir + "/their-link", pw->pw_uid);
    planted_link(dir + "/private", dir + "/their-dir-link", pw->pw_uid);
    planted_link(dir + "/mine", dir + "/my-link", 0);
    planted_dir(dir + "/d", pw->pw_uid, pw->pw_gid, 0755);
    planted_link(dir + "/private/secret", dir + "/d/moved", 0);
    ASSERT_EQ(link((dir + "/private/secret").c_str(), (dir + "/hard").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // A second name of root's own link (link(2) does not follow it).
    planted_link(dir + "/private/secret", dir + "/private/to-secret", 0);
    ASSERT_EQ(link((dir + "/private/to-secret").c_str(), (dir + "/linked-link").c_str()), 0);
    testsupport::planted_fifo(dir + "/private/fifo", 0, 0600);
    testsupport::planted_device(dir + "/private/null", 0600);
    ASSERT_EQ(link((dir + "/private/fifo").c_str(), (dir + "/fifo-second").c_str()), 0);
    ASSERT_EQ(link((dir + "/private/null").c_str(), (dir + "/null-second").c_str()), 0);
    const cl::Fd held = fifo_holding(dir + "/private/fifo", "private\n");
    const cl::Fd held_one = fifo_holding(dir + "/fifo", "one name\n");
    ASSERT_TRUE(held.fd >= 0 && held_one.fd >= 0);
    ASSERT_TRUE(socket_name(dir + "/socket"));
    struct Case {
        std::string name;
        i4 flags;
        const char* read;   // null: refused
        STATUS why;
    };
    const Case cases[] = {
        {dir + "/mine", 0, "mine\n", 0},
        {dir + "/my-link", 0, "mine\n", 0},
        {dir + "/theirs", 0, "theirs\n", 0},
        {dir + "/their-link", 0, nullptr, SI_W_OTHERS_LINK},
        {dir + "/their-dir-link/secret", 0, nullptr, SI_W_OTHERS_LINK},
        {dir + "/d/moved", 0, nullptr, SI_W_LINK_PLACE},
        {dir + "/hard", 0, nullptr, SI_W_SECOND_NAME},
        {dir + "/linked-link", 0, nullptr, SI_W_LINK_PLACE},
        {dir + "/fifo", 0, nullptr, SI_W_NOT_PLAIN},
        {"/dev/null", SI_W_SPECIAL, "", 0},
        {dir + "/fifo", SI_W_SPECIAL, "one name\n", 0},
        {dir + "/fifo-second", SI_W_SPECIAL, nullptr, SI_W_SECOND_NAME},
        {dir + "/null-second", SI_W_SPECIAL, nullptr, SI_W_SECOND_NAME},
        {dir + "/private/fifo", SI_W_SPECIAL, "private\n", 0},
        {dir + "/private/null", SI_W_SPECIAL, "", 0},
        {dir + "/socket", SI_W_SPECIAL, nullptr, SI_W_NOT_PLAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SI_WRITTEN w{};
        cl::Fd fd(SIopen_read(AT_FDCWD, c.name.c_str(), c.flags, &w));
        EXPECT_EQ(w.why, c.why);
        if (c.read == nullptr) {
            EXPECT_LT(fd.fd, 0);
            continue;
        }
        ASSERT_GE(fd.fd, 0);
        char buf[32] = {};
        EXPECT_EQ(read(fd.fd, buf, sizeof buf - 1), static_cast<ssize_t>(std::strlen(c.read)));
        EXPECT_STREQ(buf, c.read);
    }
    // The callers that read a user's file by name: a terminal's test input,
    // a trace's requests and a spawned program's input (not given root's
    // FIFO, which its program would read for ever were it taken).
    {
        LO_PATH in{};
        char buf[LO_MAX_LOC + 1];
        char prog[] = "/bin/cat";
        char* argv[] = {prog};
        for (const char* leaf : {"/their-link", "/fifo-second", "/null-second"}) {
            const std::string through = dir + leaf;
            SCOPED_TRACE(through);
            EXPECT_NE(TEtest(through.c_str(), TE_SI_FILE, nullptr, TE_NO_FILE), OK);
            CL_SYSCALL_ERROR err{};
            EXPECT_EQ(TRset_file(TR_I_OPEN, through.c_str(), static_cast<i4>(through.size()), &err), TR_BADOPEN);
            EXPECT_EQ(err.status, through.ends_with("link") ? SI_W_OTHERS_LINK : SI_W_SECOND_NAME);
            if (through.ends_with("fifo-second")) continue;
            std::snprintf(buf, sizeof buf, "%s", through.c_str());
            ASSERT_EQ(LOfroms(LO_KIND_PATH_FILE, buf, &in), OK);
            EXPECT_NE(PCdospawn(1, argv, 1, &in, nullptr, 0, 0, nullptr), OK);
        }
        std::snprintf(buf, sizeof buf, "%s", (dir + "/my-link").c_str());
        ASSERT_EQ(LOfroms(LO_KIND_PATH_FILE, buf, &in), OK);
        const std::string out_name = dir + "/cat.out";
        LO_PATH out{};
        char obuf[LO_MAX_LOC + 1];
        std::snprintf(obuf, sizeof obuf, "%s", out_name.c_str());
        ASSERT_EQ(LOfroms(LO_KIND_PATH_FILE, obuf, &out), OK);
        EXPECT_EQ(PCdospawn(1, argv, 1, &in, &out, 0, 0, nullptr), OK);
        EXPECT_EQ(testsupport::planted_read(out_name), "mine\n");
    }
    // Standard input, given by nobody's shell as a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "piped\n", 6), 6);
    close(fds[1]);
    char name[64];
    std::snprintf(name, sizeof name, "/dev/fd/%d", fds[0]);
    SI_WRITTEN w{};
    FILE* in = SIfopen_read(name, 0, &w);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(w.given, 1);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "piped\n");
    std::fclose(in);
    close(fds[0]);
}

// A FIFO read by name gets its writer's bytes whether the writer opened it
// before the read or comes later: the open waits for a writer, as a plain
// open does, instead of reading an empty end at once; and a writer that
// has written and gone before the read is under way (let in by the read's
// own checks, or by another reader) is read too: nothing waits for a
// second writer.
TEST(ReadFiles, AFifoIsReadFromItsWriterWhoeverOpensFirst) {
    const TestDir top("sififo");
    ASSERT_FALSE(top.path.empty());
    const std::string& dir = top.path;
    const pid_t reader = threadstate::own_tid();
    enum class First { writer, read, writer_gone, writer_silent };
    struct Case {
        const char* what;
        First first;
        const char* bytes;
    };
    const Case cases[] = {
        {"the writer waits in its open first", First::writer, "from the writer\n"},
        {"the writer waits in its open first and writes nothing", First::writer, ""},
        {"the read waits in its open first", First::read, "from the writer\n"},
        {"the writer has written and gone while another reader held it", First::writer_gone, "from the writer\n"},
        {"a writer is there and writes only once the read is open", First::writer_silent, "from the writer\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fifo = dir + "/fifo" + std::to_string(n++);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        cl::Fd other;
        if (c.first == First::writer_gone) other = cl::Fd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        // A writer that is there (read and write, so its open waits for
        // nobody) and writes nothing until the read is open.
        cl::Fd silent;
        if (c.first == First::writer_silent) silent = cl::Fd(::open(fifo.c_str(), O_RDWR));
        std::atomic<pid_t> writer_tid{0};
        std::atomic<bool> gone{false};
        std::thread writer([&] {
            writer_tid = threadstate::own_tid();
            if (c.first == First::writer_silent) return;
            if (c.first == First::read) {
                EXPECT_TRUE(threadstate::wait_asleep_in({reader}, {SYS_openat, SYS_read}, 10000))
                    << "the read never waited for its writer";
            }
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            (void)!::write(fd, c.bytes, std::strlen(c.bytes));
            ::close(fd);
            gone = true;
        });
        if (c.first == First::writer) {
            while (writer_tid.load() == 0) std::this_thread::yield();
            EXPECT_TRUE(threadstate::wait_asleep_in({writer_tid.load()}, {SYS_openat}, 10000))
                << "the writer never waited in its open";
        } else if (c.first == First::writer_gone) {
            while (!gone.load()) std::this_thread::yield();
        }
        SI_WRITTEN w{};
        cl::Fd fd(SIopen_read(AT_FDCWD, fifo.c_str(), SI_W_SPECIAL, &w));
        ASSERT_GE(fd.fd, 0);
        if (c.first == First::writer_silent) {
            ASSERT_EQ(::write(silent.fd, c.bytes, std::strlen(c.bytes)), static_cast<ssize_t>(std::strlen(c.bytes)));
            silent.reset();
        }
        std::string got;
        char buf[64];
        for (ssize_t k; (k = read(fd.fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(k));
        writer.join();
        EXPECT_EQ(got, c.bytes);
        EXPECT_EQ(fcntl(fd.fd, F_GETFL) & O_NONBLOCK, 0);
    }
}

// Trace outputs take what is safe beside a file: /dev/null, standard error
// as a pipe or a terminal, the user's own FIFO (with a reader); the trace
// log begins after what such a stream holds. The trace's requests are read
// by the rule too: not through another user's link.
TEST(WrittenFiles, TraceOutputsTakeDevicesStandardErrorAndOwnFifos) {
    const TestDir top("trout");
    ASSERT_FALSE(top.path.empty());
    const std::string& dir = top.path;
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const i4 mode : {TR_F_OPEN, TR_F_APPEND, TR_T_OPEN, TR_F_SAFEOPEN}) {
        for (const std::string& name : {std::string("/dev/null"), fifo, std::string("/dev/stderr")}) {
            SCOPED_TRACE(name + " mode " + std::to_string(mode));
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                if (dup2(fds[1], 2) < 0) _exit(3);
                CL_SYSCALL_ERROR err{};
                if (TRset_file(mode, name.c_str(), static_cast<i4>(name.size()), &err) != OK) _exit(1);
                TRdisplay("traced\n");
                TRset_file(mode == TR_T_OPEN ? TR_T_CLOSE : TR_F_CLOSE, nullptr, 0, &err);
                _exit(0);
            }
            close(fds[1]);
            std::string got;
            char buf[256];
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
            close(fds[0]);
            int ws = 0;
            ASSERT_EQ(waitpid(pid, &ws, 0), pid);
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
            if (name == "/dev/stderr") {
                EXPECT_NE(got.find("traced"), std::string::npos) << got;
                if (mode == TR_F_SAFEOPEN) {
                    EXPECT_EQ(got.rfind("!Begin Trace Log at", 0), 0u) << got;
                }
            }
            char drain[512];
            while (read(reader, drain, sizeof drain) > 0) {
            }
        }
    }
    close(reader);
    const passwd* pw = getpwnam("nobody");
    if (geteuid() == 0 && pw != nullptr) {
        testsupport::planted_file(dir + "/requests", "r\n", 0, 0600);
        testsupport::planted_link(dir + "/requests", dir + "/their-link", pw->pw_uid);
        CL_SYSCALL_ERROR err{};
        const std::string name = dir + "/their-link";
        EXPECT_EQ(TRset_file(TR_I_OPEN, name.c_str(), static_cast<i4>(name.size()), &err), TR_BADOPEN);
        EXPECT_EQ(err.status, SI_W_OTHERS_LINK);
    }
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "the request case needs root and nobody; the rest ran";
}

// The kernel's protection of hard links (fs.protected_hardlinks), turned
// off while this lives and put back as it was.
class HardlinksUnprotected {
public:
    HardlinksUnprotected() : was_(testsupport::planted_read(kPath)) { off_ = !was_.empty() && put("0\n"); }
    ~HardlinksUnprotected() {
        if (off_ && !put(was_)) ADD_FAILURE() << kPath << " could not be put back to " << was_;
    }
    HardlinksUnprotected(const HardlinksUnprotected&) = delete;
    HardlinksUnprotected& operator=(const HardlinksUnprotected&) = delete;
    bool off() const { return off_; }

private:
    static constexpr const char* kPath = "/proc/sys/fs/protected_hardlinks";
    static bool put(const std::string& v) {
        const cl::Fd f(open(kPath, O_WRONLY | O_CLOEXEC));
        return f.fd >= 0 && write(f.fd, v.data(), v.size()) == static_cast<ssize_t>(v.size());
    }
    std::string was_;
    bool off_ = false;
};

// Makes each hard link of `links` (what, new name) as `pw` in a child:
// bit i set when link i was made.
int links_made_as(const passwd* pw, const std::vector<std::pair<std::string, std::string>>& links) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(255);
        int made = 0;
        for (size_t i = 0; i < links.size(); ++i)
            if (link(links[i].first.c_str(), links[i].second.c_str()) == 0) made |= 1 << i;
        _exit(made);
    }
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws) || WEXITSTATUS(ws) == 255) return -1;
    return WEXITSTATUS(ws);
}

// Where the kernel lets another user hard-link what is not theirs
// (fs.protected_hardlinks=0), nobody links root's private FIFO and a device
// root made, both in a directory only root can write, into a directory of
// nobody's own: root neither writes nor reads either through nobody's
// name, and says why; by their own names both are written and read. With
// the protection on, the kernel refuses nobody those links; a device
// nobody owns (as a terminal given to nobody) nobody may link even then,
// and root does not take it through nobody's name either.
TEST(WrittenFiles, AnotherUsersSecondNameOfAFifoOrADeviceIsNotTaken) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody";
    const TestDir top("sisecond", 0755);
    ASSERT_FALSE(top.path.empty());
    const std::string mine = top.path + "/root", theirs = top.path + "/theirs";
    testsupport::planted_dir(mine, 0, 0, 0755);
    testsupport::planted_dir(theirs, pw->pw_uid, pw->pw_gid, 0755);
    testsupport::planted_fifo(mine + "/fifo", 0, 0600);
    testsupport::planted_device(mine + "/null", 0600);
    testsupport::planted_device(mine + "/tty", 0600);
    ASSERT_EQ(chown((mine + "/tty").c_str(), pw->pw_uid, pw->pw_gid), 0);
    const std::vector<std::pair<std::string, std::string>> links = {
        {mine + "/fifo", theirs + "/fifo"}, {mine + "/null", theirs + "/null"}, {mine + "/tty", theirs + "/tty"}};
    int made = 0;
    if (testsupport::planted_read("/proc/sys/fs/protected_hardlinks") == "1\n") {
        made = links_made_as(pw, links);
        EXPECT_EQ(made, 4) << "protected: nobody links the device nobody owns, nothing of root's";
    }
    bool unprotected = false;
    {
        const HardlinksUnprotected off;
        unprotected = off.off();
        if (unprotected) made |= links_made_as(pw, links);
    }
    if (unprotected) {
        EXPECT_EQ(made, 7) << "unprotected: nobody links root's FIFO and device too";
    } else if (made < 0 || !(made & 4)) {
        ASSERT_EQ(link((mine + "/tty").c_str(), (theirs + "/tty").c_str()), 0);
    }
    // Read and written at once: a write taken lands in it, a read taken
    // takes root's bytes.
    const cl::Fd held = fifo_holding(mine + "/fifo", "");
    ASSERT_GE(held.fd, 0);
    struct Case {
        std::string name;
        bool write;
        bool unprotected_only;   // nobody's link needs the kernel's leave
        STATUS why;
    };
    const Case cases[] = {
        {theirs + "/fifo", true, true, SI_W_SECOND_NAME},  {theirs + "/fifo", false, true, SI_W_SECOND_NAME},
        {theirs + "/null", true, true, SI_W_SECOND_NAME},  {theirs + "/null", false, true, SI_W_SECOND_NAME},
        {theirs + "/tty", true, false, SI_W_SECOND_NAME},  {theirs + "/tty", false, false, SI_W_SECOND_NAME},
        {mine + "/fifo", true, false, 0},                  {mine + "/fifo", false, false, 0},
        {mine + "/null", true, false, 0},                  {mine + "/null", false, false, 0},
    };
    for (const Case& c : cases) {
        if (c.unprotected_only && !unprotected) continue;
        SCOPED_TRACE(c.name + (c.write ? ", written" : ", read"));
        (void)read_now(held.fd);
        ASSERT_EQ(write(held.fd, "root's\n", 7), 7);
        std::string left = "root's\n";   // what root's FIFO holds after
        const bool fifo = c.name.ends_with("/fifo");
        SI_WRITTEN w{};
        errno = 0;
        const cl::Fd fd(c.write ? SIopen_write(AT_FDCWD, c.name.c_str(), SI_W_SPECIAL, 0600, &w)
                                : SIopen_read(AT_FDCWD, c.name.c_str(), SI_W_SPECIAL, &w));
        EXPECT_EQ(w.why, c.why);
        if (c.why != 0) {
            EXPECT_EQ(fd.fd, -1);
            EXPECT_EQ(errno, EMLINK);
        } else if (c.write) {
            ASSERT_GE(fd.fd, 0);
            EXPECT_EQ(write(fd.fd, "new\n", 4), 4);
            if (fifo) left += "new\n";
        } else {
            ASSERT_GE(fd.fd, 0);
            char buf[32];
            const ssize_t n = read(fd.fd, buf, sizeof buf);
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), fifo ? "root's\n" : "");
            if (fifo) left.clear();
        }
        if (fifo) {
            EXPECT_EQ(read_now(held.fd), left);
        }
    }
    if (!unprotected)
        GTEST_SKIP() << "fs.protected_hardlinks could not be turned off: nobody's links to root's FIFO and device "
                        "not tried; the rest ran";
}

std::atomic<int> signals_caught{0};
void count_signal(int) { signals_caught.fetch_add(1); }

// A signal caught while a FIFO's reader waits for a writer ends the wait as
// it ends a plain open of the FIFO: with EINTR when its handler was set
// without SA_RESTART, not at all with SA_RESTART (the open goes on, and
// gets the writer's bytes). A plain open is a row beside each, so that what
// is held to is the kernel's own answer. (A signal that comes between two
// of the wait's questions, outside any call, is sent again.)
TEST(ReadFiles, ASignalEndsTheWaitForAWriterAsItEndsAPlainOpen) {
    const TestDir top("sisignal");
    ASSERT_FALSE(top.path.empty());
    struct Case {
        const char* what;
        bool plain, restart;
    };
    const Case cases[] = {
        {"a plain open, the handler without SA_RESTART", true, false},
        {"SIopen_read, the handler without SA_RESTART", false, false},
        {"a plain open, the handler with SA_RESTART", true, true},
        {"SIopen_read, the handler with SA_RESTART", false, true},
    };
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &old), 0);
    const std::initializer_list<long> waits = {SYS_openat, SYS_read, SYS_poll, SYS_ppoll};
    auto within = [](int ms, const std::function<bool()>& done) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             !done() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fifo = top.path + "/fifo" + std::to_string(n++);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        struct sigaction sa {};
        sa.sa_handler = count_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = c.restart ? SA_RESTART : 0;
        ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
        signals_caught = 0;
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        int fd = -1, err = 0;
        std::thread opener([&] {
            tid = threadstate::own_tid();
            fd = c.plain ? ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC) : SIopen_read(AT_FDCWD, fifo.c_str(), SI_W_SPECIAL);
            err = errno;
            done = true;
        });
        while (tid.load() == 0) std::this_thread::yield();
        for (int sent = 0; sent < (c.restart ? 1 : 3) && !done.load(); ++sent) {
            EXPECT_TRUE(threadstate::wait_asleep_in({tid.load()}, waits, 10000)) << "never waited for a writer";
            const int before = signals_caught.load();
            EXPECT_EQ(syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR1), 0);
            EXPECT_TRUE(within(10000, [&] { return signals_caught.load() > before; })) << "the signal was not caught";
            if (!c.restart) within(2000, [&] { return done.load(); });
        }
        if (c.restart) {
            EXPECT_TRUE(threadstate::wait_asleep_in({tid.load()}, waits, 10000)) << "the wait did not go on";
            EXPECT_FALSE(done.load());
        } else {
            EXPECT_TRUE(done.load()) << "the wait went on through the signal";
        }
        // A writer: an open that still waits gets its bytes (one that ended
        // has no reader to let the writer in).
        {
            const cl::Fd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            if (writer.fd >= 0) {
                EXPECT_EQ(::write(writer.fd, "w\n", 2), 2);
            }
        }
        opener.join();
        const cl::Fd got(fd);
        if (c.restart) {
            ASSERT_GE(got.fd, 0);
            char buf[8] = {};
            EXPECT_EQ(read(got.fd, buf, sizeof buf - 1), 2);
            EXPECT_STREQ(buf, "w\n");
        } else {
            EXPECT_EQ(got.fd, -1);
            EXPECT_EQ(err, EINTR);
        }
    }
    sigaction(SIGUSR1, &old, nullptr);
}

// While root's own file and another user's FIFO without a reader are
// swapped under one name, over and over, every open of the name either
// reaches root's file or is refused with the reason: none fails bare (the
// look saw the one, the open found the other), none reaches the FIFO. The
// reason is another user's file, or, where the open found the FIFO after
// every look that saw the file (a swap in step with the opens), not a
// plain file.
TEST(WrittenFiles, AnOpenRacingASwapReachesTheFileOrSaysWhy) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to plant another user's FIFO";
    const TestDir top("sirace", 0755);
    ASSERT_FALSE(top.path.empty());
    const std::string target = top.path + "/target", spare = top.path + "/spare";
    testsupport::planted_file(target, "", 0, 0600);
    testsupport::planted_fifo(spare, pw->pw_uid, 0666);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load())
            if (renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    long taken = 0, theirs = 0, not_plain = 0, elsewhere = 0;
    std::vector<int> bare;   // errno of each refusal without a reason
    for (int i = 0; i < 20000; ++i) {
        SI_WRITTEN w{};
        errno = 0;
        const cl::Fd fd(SIopen_write(AT_FDCWD, target.c_str(), SI_W_APPEND | SI_W_SPECIAL, 0600, &w));
        struct stat st;
        if (fd.fd >= 0) {
            ++taken;
            if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) ++elsewhere;
        } else if (w.why == SI_W_OTHERS_FILE && errno == EPERM) {
            ++theirs;
        } else if (w.why == SI_W_NOT_PLAIN && errno == EINVAL) {
            ++not_plain;
        } else {
            bare.push_back(errno);
        }
    }
    stop = true;
    swapper.join();
    std::string errs;
    for (int e : bare) errs += std::string(errs.empty() ? "" : ", ") + std::strerror(e);
    EXPECT_TRUE(bare.empty()) << bare.size() << " refused without a reason: " << errs.substr(0, 400);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_GT(swaps.load(), 0);
    std::printf("opens 20000: reached root's file %ld; refused as another user's file %ld, as not a plain file "
                "%ld, without a reason %zu; swaps %ld\n",
                taken, theirs, not_plain, bare.size(), swaps.load());
}

}  // namespace
