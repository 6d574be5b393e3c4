// Files named by the user or the environment: opened as the user's own
// regular file (or a device, or the user's own FIFO), through no link the
// rule refuses, created 0600; anything else is refused and keeps its
// bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "embed/hdr/fe.h"
#include "tools/testsupport/planted_files.h"
#include "tools/testsupport/slurp.h"

namespace {

class PrivateFile : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/qz-fefile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir + "'";
        (void)!std::system(cmd.c_str());
    }
    // Writes "new\n" through a stream FEopen_private gives; false when refused.
    static bool write_through(const std::string& name, bool append) {
        FILE* f = FEopen_private(name.c_str(), append);
        if (f == nullptr) return false;
        std::fputs("new\n", f);
        std::fclose(f);
        return true;
    }
};

TEST_F(PrivateFile, OwnRegularFileIsWritten) {
    struct Case {
        const char* why;
        bool exists;
        bool append;
        const char* after;
    };
    for (const Case& c : {Case{"created for appending", false, true, "new\n"},
                          Case{"created for rewriting", false, false, "new\n"},
                          Case{"appended to", true, true, "old\nnew\n"},
                          Case{"rewritten", true, false, "new\n"}}) {
        SCOPED_TRACE(c.why);
        const std::string name = dir + "/trace.log";
        std::remove(name.c_str());
        if (c.exists) std::ofstream(name) << "old\n";
        ASSERT_TRUE(write_through(name, c.append));
        EXPECT_EQ(slurp(name), c.after);
        struct stat st;
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        if (!c.exists) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

// A directory, a FIFO without a reader or no name is refused for
// appending and for rewriting alike, without waiting (a FIFO's reader is
// waited for only when it is the user's own). /dev/null and the user's own
// FIFO with a reader are taken, as a trace's output may be. The user's own
// links (to a file, dangling) and a file with two names in the user's own
// directory are the user's doing: they are written, and a dangling link's
// target is made.
TEST_F(PrivateFile, WhatIsTakenBesideARegularFile) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {dir, std::string()}) {
        for (bool append : {true, false}) {
            SCOPED_TRACE(name + (append ? " appending" : " rewriting"));
            EXPECT_FALSE(write_through(name, append));
        }
    }
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string& name : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(write_through(name, true));
    }
    char buf[8] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf - 1), 4);
    EXPECT_STREQ(buf, "new\n");
    close(reader);
    EXPECT_EQ(FEopen_private(nullptr, true), nullptr);
    const std::string target = dir + "/target", link_to_file = dir + "/link", dangling = dir + "/dangling";
    const std::string linked = dir + "/linked", hard = dir + "/hard";
    std::ofstream(target) << "old\n";
    ASSERT_EQ(symlink(target.c_str(), link_to_file.c_str()), 0);
    ASSERT_EQ(symlink((dir + "/made").c_str(), dangling.c_str()), 0);
    std::ofstream(linked) << "old\n";
    ASSERT_EQ(link(linked.c_str(), hard.c_str()), 0);
    EXPECT_TRUE(write_through(link_to_file, true));
    EXPECT_TRUE(write_through(dangling, true));
    EXPECT_TRUE(write_through(hard, false));
    EXPECT_EQ(slurp(target), "old\nnew\n");
    EXPECT_EQ(slurp(dir + "/made"), "new\n");
    EXPECT_EQ(slurp(linked), "new\n");
}

// What another user planted, for appending and for rewriting, as root and
// as another user.
TEST(PrivateFiles, WhatAnotherUserPlantedIsRefused) {
    for (bool append : {true, false}) {
        SCOPED_TRACE(append ? "appending" : "rewriting");
        testsupport::PlantedWriter w;
        w.write = [append](const std::string& name) {
            FILE* f = FEopen_private(name.c_str(), append);
            if (f == nullptr) return false;
            std::fputs("new\n", f);
            return std::fclose(f) == 0;
        };
        w.special_ok = true;   // the user's own FIFO, a device
        testsupport::expect_planted_files_refused(w);
    }
}

// Another user's file is refused even where this user may write it.
TEST_F(PrivateFile, AnotherUsersFileIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user, which only the superuser can make";
    const std::string name = dir + "/theirs";
    std::ofstream(name) << "theirs\n";
    ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(name.c_str(), 0666), 0);
    EXPECT_FALSE(write_through(name, true));
    EXPECT_FALSE(write_through(name, false));
    EXPECT_EQ(slurp(name), "theirs\n");
}

}  // namespace
