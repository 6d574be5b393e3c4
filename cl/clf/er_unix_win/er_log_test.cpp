// The error log, operator messages and the audit queue. The log and the
// queue are opened once per process, so cases that need a fresh start run
// in a child process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include "cl/clf/er_unix_win/er_testfiles.h"
#include "cl/hdr/er.h"

namespace {

// A file that cannot be opened gives an empty string and no failure, so a log that does not exist
// yet counts as size 0 in the cases that measure growth.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The cases share one directory and one log for the whole suite, because the log is opened once
// per process. Each case that reads new text therefore notes the size first and looks only at what
// was added behind it.
class ErrLog : public ::testing::Test {
protected:
    static std::string dir;
    static void SetUpTestSuite() {
        dir = ertest::temp_dir();
        // Must come before the first ERlog of this process: the log stays open from then on, and a
        // later change of the variable would come too late.
        setenv("QZ_LOG", dir.c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }
    std::string log() { return read_all(dir + "/errlog.log"); }
};
std::string ErrLog::dir;

TEST_F(ErrLog, AppendsOneLinePerCall) {
    CL_SYSCALL_ERROR err;
    size_t before = log().size();
    ASSERT_EQ(ERlog("a", 1, &err), OK);
    ASSERT_EQ(ERlog("bc", 2, &err), OK);
    // The caller's text carries no newline; the call adds it, so two calls give two lines.
    EXPECT_EQ(log().substr(before), "a\nbc\n");
    struct stat sb;
    ASSERT_EQ(stat((dir + "/errlog.log").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0007, 0u);  // nothing for others
    EXPECT_EQ(ERlog(nullptr, 3, &err), ER_BADPARAM);
    EXPECT_EQ(ERlog("x", 0, &err), ER_BADPARAM);
}

TEST_F(ErrLog, SendChecksFlagsAndText) {
    CL_SYSCALL_ERROR err;
    char text[] = "t";
    EXPECT_EQ(ERsend(3, text, 1, &err), ER_BADPARAM);
    EXPECT_EQ(ERsend(ER_ERROR_MSG, nullptr, 0, &err), ER_BADPARAM);
    EXPECT_EQ(ERsend(ER_OPER_MSG, text, 0, &err), ER_BADPARAM);
    size_t before = log().size();
    ASSERT_EQ(ERsend(ER_ERROR_MSG, text, 1, &err), OK);
    EXPECT_EQ(log().substr(before), "t\n");
}

// The text goes through the log as data: a "%s" in it must not be taken as a format.
TEST_F(ErrLog, OperatorMessageHasPrefixAndIsCut) {
    CL_SYSCALL_ERROR err;
    std::string body = "disk %s full";
    std::vector<char> text(body.begin(), body.end());
    text.push_back('\0');
    size_t before = log().size();
    ASSERT_EQ(ERsend(ER_OPER_MSG, text.data(), i4(body.size()), &err), OK);
    std::string line = log().substr(before);
    EXPECT_NE(line.find("::[VRNSYSLOG         , 00000000]: "), std::string::npos) << line;
    // The text sits at the very end, so its start is the line's size less the body and one
    // newline.
    EXPECT_EQ(line.substr(line.size() - body.size() - 1), body + "\n");  // "%s" unchanged

    std::vector<char> big(1481, 'x');
    before = log().size();
    ASSERT_EQ(ERsend(ER_OPER_MSG, big.data(), 1480, &err), OK);
    line = log().substr(before);
    ASSERT_FALSE(line.empty());
    // The newline is not counted in the limit, hence the size less one.
    EXPECT_LE(line.size() - 1, 1499u);  // prefix and text within the 1500-byte area
    EXPECT_EQ(line.back(), '\n');
}

// The first call reports the failed open with its errno. The second is expected to report the
// write instead, so a failed open is remembered and not tried again.
TEST(ErrLogFresh, UnusableLogFailsEveryCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process state
    EXPECT_EXIT(
        {
            setenv("QZ_LOG", "/nonexistent-dir/for/errlog", 1);
            CL_SYSCALL_ERROR err;
            bool ok = ERlog("a", 1, &err) == ER_BADSEND && err.callid == ER_open && err.errnum == ENOENT;
            ok = ok && ERlog("b", 1, &err) == ER_BADSEND && err.callid == ER_write;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The child's exit code names the step that failed, 1 to 7, and 0 means that all held. The queue
// is removed before the exit, since System V queues outlive their process.
TEST(Audit, QueueFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process state
    EXPECT_EXIT(
        {
            CL_SYSCALL_ERROR err;
            unsetenv("QZ_AUDIT_IPC");
            if (ERsend(ER_AUDIT_MSG, nullptr, 0, &err) != ER_NOAUDIT || err.callid != ER_open) std::exit(1);
            key_t key = key_t(0x51A0000 + (getpid() & 0xFFFF));
            int qid = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
            if (qid < 0) std::exit(2);
            setenv("QZ_AUDIT_IPC", std::to_string(key).c_str(), 1);
            int rc = 0;
            char text[] = "audit record";
            struct {
                // msgrcv wants a long type first, and its size argument counts the body alone.
                // With 2000 bytes the body could take all 1600 that are sent, so a shorter record
                // was cut by ERsend and not by the receiver.
                long mtype;
                char body[2000];
            } m;
            std::vector<char> big(1600, 'y');
            if (ERsend(ER_AUDIT_MSG, nullptr, 0, &err) != OK) rc = 3;  // only opens the queue
            else if (ERsend(ER_AUDIT_MSG, text, i4(std::strlen(text)), &err) != OK) rc = 4;
            else if (msgrcv(qid, &m, sizeof m.body, 0, IPC_NOWAIT) != ssize_t(std::strlen(text)) || m.mtype != 1 ||
                     std::memcmp(m.body, text, std::strlen(text)) != 0)
                rc = 5;
            else if (ERsend(ER_AUDIT_MSG, big.data(), 1600, &err) != OK) rc = 6;
            else if (msgrcv(qid, &m, sizeof m.body, 0, IPC_NOWAIT) != ER_AUDIT_MAX) rc = 7;
            msgctl(qid, IPC_RMID, nullptr);
            std::exit(rc);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
