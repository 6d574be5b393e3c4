// Integration with the stand-in name server: the user object this code
// makes is accepted by the stand-in's own checker, a damaged or expired one
// is refused, and an object the stand-in makes is accepted here. Skipped
// when /usr/bin/python3 or the stand-in's module is missing.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/security/gcstest.h"

using namespace gcstest;

namespace {

constexpr char PYTHON[] = "/usr/bin/python3";
// Both sides must use the same host name: it goes to the script as an argument and to this process
// through QZ_HOSTNAME.
constexpr char HOST[] = "standinhost";

std::string script_path() {
    std::string here = QZ_TEST_FILE;
    return here.substr(0, here.rfind('/')) + "/standin_check.py";
}

// Runs the checker with args; returns its exit status, output in *out.
int run(const std::vector<std::string>& args, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Just standard output goes into the pipe; error output stays with the test's own.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(PYTHON));
        std::string script = script_path();
        argv.push_back(script.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PYTHON, argv.data());
        // Reached when execv fails. _exit skips the exit handlers and buffered output copied from
        // the parent, and the caller sees status 127.
        _exit(127);
    }
    // Without this the parent would hold a writing end open itself and its read loop would never
    // see the end.
    close(fds[1]);
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading to the end: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    while (!out->empty() && (out->back() == '\n')) out->pop_back();
    // A child ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string to_hex(const std::vector<u_i1>& v) {
    std::string s;
    char b[3];
    for (u_i1 c : v) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// An odd last digit is dropped, and std::stoi throws on text that does not start with a hex digit.
std::vector<u_i1> from_hex(const std::string& s) {
    std::vector<u_i1> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<u_i1>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return v;
}

class StandinTest : public GcsTest {
protected:
    void SetUp() override {
        GcsTest::SetUp();
        if (access(PYTHON, X_OK) != 0) GTEST_SKIP() << "no " << PYTHON;
        std::string out;
        if (run({"make", "probe", HOST, "10"}, &out) == 77) GTEST_SKIP() << "stand-in module missing: " << out;
        setenv("QZ_HOSTNAME", HOST, 1);
    }
    void TearDown() override {
        GcsTest::TearDown();
        unsetenv("QZ_HOSTNAME");
    }
    // A refusal is told by the text, such as "REFUSED c1008", and not by the exit status, which
    // has to be 0 either way.
    std::string check(const std::vector<u_i1>& obj) {
        std::string out;
        EXPECT_EQ(run({"check", to_hex(obj), user_name(), HOST}, &out), 0) << out;
        return out;
    }
};

TEST_F(StandinTest, StandinAcceptsOurUserObject) {
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> obj;
    ASSERT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    EXPECT_EQ(check(obj), "OK");
}

TEST_F(StandinTest, StandinRefusesDamagedObjects) {
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> good;
    ASSERT_EQ(make_user(GCS_NO_MECH, &good), OK);
    std::vector<u_i1> name_changed = good;
    // Byte 12 lies behind the ten-byte prefix; choosing between A and B guarantees that it really
    // changes.
    name_changed[12] = name_changed[12] == 'A' ? 'B' : 'A';
    EXPECT_EQ(check(name_changed), "REFUSED c1008");
    std::vector<u_i1> cut(good.begin(), good.end() - 3);
    EXPECT_EQ(check(cut), "REFUSED c1011");
    std::vector<u_i1> other_mech = good;
    other_mech[4] = 1;
    EXPECT_EQ(check(other_mech), "REFUSED c1011");
}

TEST_F(StandinTest, StandinRefusesOurExpiredObject) {
    // A negative lifetime puts the expiration five seconds into the past, so the test need not
    // wait.
    gcf_set("mech.varnel.expiration_time", "-5");
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> obj;
    ASSERT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    EXPECT_EQ(check(obj), "REFUSED c100a");
}

TEST_F(StandinTest, WeAcceptTheStandinsUserObject) {
    ASSERT_EQ(init(), OK);
    std::string out;
    ASSERT_EQ(run({"make", user_name(), HOST, "60"}, &out), 0) << out;
    std::vector<u_i1> obj = from_hex(out);
    EXPECT_EQ(validate(obj, user_name(), user_name()), OK);
    ASSERT_EQ(run({"make", user_name(), HOST, "-5"}, &out), 0) << out;
    EXPECT_EQ(validate(from_hex(out), user_name(), user_name()), E_GC100A_GCS_EXPIRED);
    // Still valid for 60 seconds and for the right user, so the host name alone causes the
    // refusal.
    ASSERT_EQ(run({"make", user_name(), "elsewhere", "60"}, &out), 0) << out;
    EXPECT_EQ(validate(from_hex(out), user_name(), user_name()), E_GC1008_GCS_USER_AUTH);
}

}  // namespace
