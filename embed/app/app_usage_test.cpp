// ordaudit's command line: every usage error prints its reason and the
// usage line on standard error, nothing on standard output, and ends with
// status 2 before the runtime is touched.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// The tool is built beside this test program.
std::string tool() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/')) + "/ordaudit";
}

// Runs ordaudit with `args` and no installation (QZ_SYSTEM unset): a usage
// error must come before anything needs one.
ToolRun run(const std::vector<std::string>& args) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char*> argv;
        std::string path = tool();
        argv.push_back(const_cast<char*>("ordaudit"));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        unsetenv("QZ_SYSTEM");
        alarm(20);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    ToolRun r;
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    return r;
}

const char kUsage[] = "usage: ordaudit -b <database> -o <orderkey>\n";

TEST(Usage, ReasonAndUsageLineOnStandardError) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } const cases[] = {
        {{}, "no database specified"},
        {{"-o", "5"}, "no database specified"},
        {{"-b", "tpch"}, "no O_KEY specified"},
        {{"-b", "tpch", "-o", "-1"}, "no O_KEY specified"},
        {{"-x"}, "unknown option"},
        {{"-b", "tpch", "-o", "1", "-q"}, "unknown option"},
        {{"-b"}, "option requires an argument"},
        {{"-b", "tpch", "-o"}, "option requires an argument"},
        // Operands: the tool takes none, wherever they stand.
        {{"-b", "tpch", "-o", "1", "extra"}, "unexpected operand"},
        {{"extra", "-b", "tpch", "-o", "1"}, "unexpected operand"},
        {{"-b", "tpch", "-o", "1", "--", "-x"}, "unexpected operand"},
        {{"-b", "tpch", "-o", "1", ""}, "unexpected operand"},
        // The database check comes before the key check.
        {{"-o", "-1"}, "no database specified"},
        // A key that is not a whole number in 64 bits.
        {{"-b", "tpch", "-o", "abc"}, "O_KEY is not a whole number"},
        {{"-b", "tpch", "-o", ""}, "O_KEY is not a whole number"},
        {{"-b", "tpch", "-o", "1.5"}, "O_KEY is not a whole number"},
        {{"-b", "tpch", "-o", "37xyz"}, "O_KEY is not a whole number"},
        {{"-b", "tpch", "-o", " 37"}, "O_KEY is not a whole number"},
        {{"-b", "tpch", "-o", "-"}, "O_KEY is not a whole number"},
        {{"-b", "tpch", "-o", "0x10"}, "O_KEY is not a whole number"},
        {{"-b", "tpch", "-o", "9223372036854775808"}, "O_KEY does not fit in 64 bits"},
        {{"-b", "tpch", "-o", "-9223372036854775809"}, "O_KEY does not fit in 64 bits"},
        {{"-b", "tpch", "-o", "99999999999999999999999"}, "O_KEY does not fit in 64 bits"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.reason) + "\n" + kUsage);
    }
}

}  // namespace
