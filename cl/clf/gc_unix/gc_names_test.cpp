// Host and user names, the name-server id and the descriptor-table size.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/hdr/gc.h"
#include "cl/hdr/nm.h"
#include "tools/testsupport/unlisted_user.h"

namespace {

// A scratch installation for the symbol-table operations of GCnsid.
std::string g_root;
// googletest runs SetUp before the first test and TearDown after the last, so the environment
// below is in place before any GC call the tests make.
class ScratchInstallation : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/gc_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        mkdir((g_root + "/varnel").c_str(), 0755);
        mkdir((g_root + "/varnel/files").c_str(), 0755);
        setenv("QZ_SYSTEM", g_root.c_str(), 1);
        // Inherited values must not leak in. A set QZ_INSTALLATION, for one, would change the
        // variable GCnsid looks up from QZ_GCN_PORT to one with the code inside.
        unsetenv("QZ_ADMIN");
        unsetenv("QZ_CONFIG");
        unsetenv("QZ_INSTALLATION");
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + g_root + "'";
        if (system(cmd.c_str()) != 0) std::fprintf(stderr, "cleanup failed\n");
    }
};
// Registered during static initialisation; googletest owns the object and deletes it, so nothing
// here may.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new ScratchInstallation);

TEST(GChostname, VariableFirstAndCutToSize) {
    setenv("QZ_HOSTNAME", "averylonghostname.example", 1);
    // Eight bytes hold seven characters and the terminator, hence "averylo".
    char buf[8];
    GChostname(buf, sizeof buf);
    EXPECT_STREQ(buf, "averylo");
    char full[64];
    GChostname(full, sizeof full);
    EXPECT_STREQ(full, "averylonghostname.example");  // used unchanged
    unsetenv("QZ_HOSTNAME");
    char sys[256] = "";
    ASSERT_EQ(gethostname(sys, sizeof sys), 0);
    GChostname(full, sizeof full);
    EXPECT_EQ(std::string(full), std::string(sys).substr(0, 63));
}

TEST(GCusername, EffectiveUserOrItsNumber) {
    char buf[64];
    GCusername(buf, sizeof buf);
    struct passwd* pw = getpwuid(geteuid());
    if (pw) {
        EXPECT_STREQ(buf, pw->pw_name);
    } else {
        EXPECT_EQ(std::string(buf), std::to_string(geteuid()));
    }
    // Room for two characters: "1000" would come back as "10". The min covers a name of only one
    // character.
    char tiny[3];
    GCusername(tiny, sizeof tiny);
    EXPECT_EQ(std::strlen(tiny), std::min<size_t>(2, std::strlen(buf)));
}

// A user id without a password entry is named by its number, never by the
// administrator's name (the name goes to servers as the connecting user).
TEST(GCusername, UnknownUserIsItsNumber) {
    constexpr uid_t kUnlisted = 54321;
    // With a password entry for this id, GCusername would take the name branch and the number
    // would go untested.
    ASSERT_EQ(getpwuid(kUnlisted), nullptr);
    std::string got;
    ASSERT_NO_FATAL_FAILURE(testsupport::name_as_user(kUnlisted, [] {
        char buf[64];
        GCusername(buf, sizeof buf);
        return std::string(buf);
    }, &got));
    // A skip raised inside the helper returns only from the helper, so the comparisons below would
    // still run without this check.
    if (IsSkipped()) return;
    EXPECT_STREQ(got.c_str(), "54321");
    EXPECT_STRNE(got.c_str(), SystemAdminUser);
}

TEST(GCnsid, ReadsTheInstallationsVariable) {
    char buf[32];
    unsetenv("QZ_GCN_PORT");
    EXPECT_EQ(GCnsid(GC_NSID_GET, buf, sizeof buf), GC_NSID_UNSET);
    setenv("QZ_GCN_PORT", "/tmp/ns.sock", 1);
    ASSERT_EQ(GCnsid(GC_NSID_GET, buf, sizeof buf), OK);
    EXPECT_STREQ(buf, "/tmp/ns.sock");
    // Truncation is not an error: GET copies the four characters that fit and still returns OK.
    char small[5];
    ASSERT_EQ(GCnsid(GC_NSID_GET, small, sizeof small), OK);
    EXPECT_STREQ(small, "/tmp");
    unsetenv("QZ_GCN_PORT");

    // The code lands between QZ_GCN and _PORT, so GET now reads QZ_GCNQ7_PORT.
    setenv("QZ_INSTALLATION", "Q7", 1);
    setenv("QZ_GCNQ7_PORT", "27000", 1);
    ASSERT_EQ(GCnsid(GC_NSID_GET, buf, sizeof buf), OK);
    EXPECT_STREQ(buf, "27000");
    unsetenv("QZ_GCNQ7_PORT");
    setenv("QZ_GCNQ7_PORT", "", 1);  // set but empty counts as unset
    EXPECT_EQ(GCnsid(GC_NSID_GET, buf, sizeof buf), GC_NSID_UNSET);
    unsetenv("QZ_GCNQ7_PORT");
    unsetenv("QZ_INSTALLATION");

    // Operation 2 succeeds without touching the buffer; a number the switch has no case for falls
    // to its default and reads as unset.
    EXPECT_EQ(GCnsid(2, buf, sizeof buf), OK);
    EXPECT_EQ(GCnsid(4, buf, sizeof buf), GC_NSID_UNSET);
}

TEST(GCnsid, SetAndClearUseTheSymbolTable) {
    char addr[] = "ns-host:1234";
    // SET ignores the size and takes the text up to its terminator, so 0 will do.
    ASSERT_EQ(GCnsid(GC_NSID_SET, addr, 0), OK);
    char buf[32];
    ASSERT_EQ(GCnsid(GC_NSID_GET, buf, sizeof buf), OK);
    EXPECT_STREQ(buf, "ns-host:1234");
    // CLEAR stores an empty string instead of removing the entry; GET reports that as unset.
    ASSERT_EQ(GCnsid(GC_NSID_CLEAR, buf, sizeof buf), OK);
    EXPECT_EQ(GCnsid(GC_NSID_GET, buf, sizeof buf), GC_NSID_UNSET);
}

// The first query lowers a larger limit to 8192, in a child so that this
// process keeps its limits.
TEST(qzCL_get_fd_table_size, FirstCallLowersLargeLimit) {
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // The child inherits the pthread_once state, so the parent must not have queried the table
    // size before this fork, or nothing would be lowered in the child.
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit big = rl;
        // Raising the soft limit up to the hard one needs no privilege, so the child starts from
        // as large a limit as it can get, at most 65536.
        if (big.rlim_max == RLIM_INFINITY || big.rlim_max >= 65536) big.rlim_cur = 65536;
        else big.rlim_cur = big.rlim_max;
        // Assertions failing in the child would not reach the parent's results, so each failure
        // has its own exit code.
        if (setrlimit(RLIMIT_NOFILE, &big) != 0) _exit(10);
        bool large = big.rlim_cur > 8192;
        i4 n = qzCL_get_fd_table_size();
        struct rlimit now;
        getrlimit(RLIMIT_NOFILE, &now);
        if (large) {
            // The hard limit comes down along with the soft one.
            if (n != 8192 || now.rlim_cur != 8192 || now.rlim_max != 8192) _exit(1);
        } else if (n != static_cast<i4>(big.rlim_cur)) {
            _exit(2);
        }
        if (qzCL_get_fd_table_size() != static_cast<i4>(now.rlim_cur)) _exit(3);
        // Asking for less than there is changes nothing.
        if (qzCL_increase_fd_table_size(0, 10) != static_cast<i4>(now.rlim_cur)) _exit(4);
        _exit(0);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
}

}  // namespace
