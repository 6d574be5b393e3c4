// Files written on a user's behalf (SIopen_write) and every writer of the
// compatibility library that uses it: trace files of each mode, a spawned
// program's output and the terminal's test output, against a table of
// files another user planted; and the open flags' own meaning.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cl/hdr/lo.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "cl/hdr/te.h"
#include "cl/hdr/tr.h"
#include "tools/testsupport/planted_files.h"

namespace {

using testsupport::PlantedWriter;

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

TEST(WrittenFiles, EveryWriterRefusesWhatAnotherUserPlanted) {
    struct Row {
        const char* writer;
        PlantedWriter w;
    };
    const Row rows[] = {
        {"SIopen_write", {[](const std::string& p) { return write_fd(SIopen_write(AT_FDCWD, p.c_str(), 0, 0600)); }}},
        {"SIopen_write appending",
         {[](const std::string& p) { return write_fd(SIopen_write(AT_FDCWD, p.c_str(), SI_W_APPEND, 0600)); }}},
        {"SIopen_write taking a FIFO",
         {[](const std::string& p) { return write_fd(SIopen_write(AT_FDCWD, p.c_str(), SI_W_SPECIAL, 0600)); },
          true}},
        {"trace file", {[](const std::string& p) { return trace_to(TR_F_OPEN, p); }}},
        {"terminal trace file", {[](const std::string& p) { return trace_to(TR_T_OPEN, p); }}},
        {"trace file appended to", {[](const std::string& p) { return trace_to(TR_F_APPEND, p); }}},
        {"trace log",
         {[](const std::string& p) { return trace_to(TR_F_SAFEOPEN, p); }, false,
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
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.writer);
        testsupport::expect_planted_files_refused(r.w);
        if (::testing::Test::IsSkipped()) return;
    }
}

class WriteFlags : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/qz-siwrite-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir + "'";
        (void)!std::system(cmd.c_str());
    }
    int open_with(const std::string& name, i4 flags) { return SIopen_write(AT_FDCWD, name.c_str(), flags, 0600); }
};

// Each refusal says why in errno, and leaves the file as it was.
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
        {link_name, 0, ELOOP},     {hard, SI_W_APPEND, EMLINK}, {fifo, 0, ENXIO},
        {dir, 0, EISDIR},          {"/dev/null", 0, EINVAL},    {dir + "/absent", SI_W_NOCREATE, ENOENT},
        {own, SI_W_EXCL, EEXIST},  {"", 0, ENOENT},             {dir + "/", 0, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(open_with(c.name, c.flags), -1);
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(testsupport::planted_read(own), "keep\n");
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
    ASSERT_EQ(symlink(own.c_str(), (dir + "/link").c_str()), 0);
    EXPECT_EQ(SIopen_write(d, "link", 0, 0600), -1);
    close(d);
    EXPECT_EQ(testsupport::planted_read(dir + "/rel"), "new\n");
}

// A FIFO of the user's own that has no reader yet is waited on for a
// writer that takes one; a writer that does not refuses it at once.
TEST_F(WriteFlags, OwnFifoWithoutAReaderIsWaitedOnOnlyWhenTaken) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(open_with(fifo, 0), -1);
    EXPECT_EQ(errno, ENXIO);
    const pid_t reader = fork();
    if (reader == 0) {
        usleep(100000);
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buf[8] = {};
        _exit(fd >= 0 && read(fd, buf, sizeof buf) == 4 && std::memcmp(buf, "new\n", 4) == 0 ? 0 : 1);
    }
    EXPECT_TRUE(write_fd(open_with(fifo, SI_W_SPECIAL)));
    int ws = 0;
    ASSERT_EQ(waitpid(reader, &ws, 0), reader);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

}  // namespace
