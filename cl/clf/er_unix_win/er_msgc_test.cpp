// The message compiler refuses bad sources with a clear error and writes
// nothing; the project's own message sources compile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "cl/clf/er_unix_win/er_testfiles.h"

namespace {

struct Result {
    // The exit code, or -1 when the compiler could not be started or did not exit by itself.
    int rc;
    std::string out;  // standard error of the compiler
};

// The arguments go through a shell: callers quote their paths, and a wildcard left outside quotes
// is expanded. The pipe carries standard output as well as the errors.
Result run(const std::string& args) {
    std::string cmd = std::string(QZ_MSGC_PYTHON) + " " + QZ_MSGC_SCRIPT + " " + args + " 2>&1";
    Result r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose returns a wait status, not the exit code, so it has to be taken apart.
    int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool exists(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0;
}

TEST(Msgc, RejectsBadSources) {
    struct Case {
        const char* what;
        const char* source;
        const char* error;  // part of the message
    } cases[] = {
        {"missing text", "0x10901 ER_X 50000\n", "m.msg:1: expected"},
        {"status not hex", "10901 ER_X 50000 text\n", "m.msg:1: status '10901'"},
        {"status too large", "0x20000000 ER_X 50000 text\n", "outside"},
        {"bad sqlstate", "0x10901 ER_X 5000 text\n", "SQLSTATE '5000'"},
        {"lower-case sqlstate", "0x10901 ER_X 5000a text\n", "SQLSTATE"},
        {"bad name", "0x10901 9X 50000 text\n", "bad message name"},
        {"parameter without letter", "0x10901 ER_X 50000 a %0 b\n", "conversion letter"},
        {"unknown directive", "0x10901 ER_X 50000 a %s b\n", "unknown directive"},
        {"percent at end", "0x10901 ER_X 50000 100%%\n", "cannot end"},
        {"duplicate number", "# c\n0x10901 ER_X 50000 a\n\n0x00010901 ER_Y 50000 b\n", "m.msg:4: status 0x00010901 is already defined at"},
        {"duplicate name", "0x10901 ER_X 50000 a\n0x10902 ER_X 50000 b\n", "m.msg:2: name ER_X"},
    };
    std::string dir = ertest::temp_dir();
    for (const Case& c : cases) {
        // Names the case in a failure, as all of them use the same file m.msg.
        SCOPED_TRACE(c.what);
        ertest::write_file(dir + "/m.msg", c.source);
        Result r = run("-o '" + dir + "/out' '" + dir + "/m.msg'");
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
        // The directory is the same for all cases, so a file written by one of them would show up
        // here in the later ones too.
        EXPECT_FALSE(exists(dir + "/out/slow_v4.mnx"));
    }
    std::string cmd = "rm -rf '" + dir + "'";
    (void)std::system(cmd.c_str());
}

TEST(Msgc, DuplicateAcrossFiles) {
    std::string dir = ertest::temp_dir();
    ertest::write_file(dir + "/a.msg", "0x10901 ER_A 50000 a\n");
    ertest::write_file(dir + "/b.msg", "0x10901 ER_B 50000 b\n");
    Result r = run("-o '" + dir + "' '" + dir + "/a.msg' '" + dir + "/b.msg'");
    EXPECT_EQ(r.rc, 1);
    // The error stands at the second definition and names the place of the first, so the order of
    // the files on the command line matters.
    EXPECT_NE(r.out.find("b.msg:1: status 0x00010901 is already defined at " + dir + "/a.msg:1"), std::string::npos)
        << r.out;
    std::string cmd = "rm -rf '" + dir + "'";
    (void)std::system(cmd.c_str());
}

TEST(Msgc, ProjectSourcesCompile) {
    std::string dir = ertest::temp_dir();
    // The wildcard stays outside the quotes so that the shell expands it.
    Result r = run("-o '" + dir + "' " + QZ_MSG_SOURCE_DIR + "/*.msg");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(exists(dir + "/fast_v4.mnx"));
    EXPECT_TRUE(exists(dir + "/slow_v4.mnx"));
    std::string cmd = "rm -rf '" + dir + "'";
    (void)std::system(cmd.c_str());
}

}  // namespace
