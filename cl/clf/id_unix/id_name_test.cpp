// User names: the embedded-user switch of the first IDname call, the
// administrator name while the store is being loaded, and IDename.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cl/hdr/id.h"
#include "cl/hdr/pm.h"
#include "tools/testsupport/unlisted_user.h"

namespace fs = std::filesystem;

namespace {

char admin_path[64];
pid_t admin_owner;

void remove_admin() {
    if (getpid() == admin_owner) fs::remove_all(admin_path);
}

// The admin directory is chosen once per process: set it before any call.
const bool admin_ready = [] {
    std::snprintf(admin_path, sizeof admin_path, "/tmp/id_name_test.XXXXXX");
    if (mkdtemp(admin_path) == nullptr) std::abort();
    admin_owner = getpid();
    std::atexit(remove_admin);
    setenv("QZ_ADMIN", admin_path, 1);
    setenv("QZ_SYSTEM", admin_path, 0);
    unsetenv("QZ_CONFIG_LOCAL");
    return true;
}();

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::trunc);
    out << text;
}

std::string name_of(uid_t uid) {
    struct passwd* pw = getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

std::string idname() {
    char buf[ID_NAME_MAX];
    char* p = buf;
    IDname(&p);
    return buf;
}

// Runs first: in a child whose store was made before IDname, the
// embedded-user setting is not consulted.
TEST(IdName, StoreMadeEarlierIsNotConsulted) {
    pid_t pid = fork();
    if (pid == 0) {
        write_file(fs::path(admin_path) / "config.dat", "qz.*.setup.embed_user: on\n");
        bool ok = PMinit() == OK && PMload(nullptr, nullptr) == OK && idname() == name_of(getuid());
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A QZ_CONFIG_LOCAL directory replaces the administrator's files only for
// a real user holding CONFIG_LOCAL, whichever comes first: the store's load
// or IDname's first call (which loads the store and, while it does, answers
// the administrator's name). Each case runs in a child of its own, as both
// decisions are made once per process.
TEST(IdName, PrivateConfigurationFollowsTheRealUserInEitherOrder) {
    const std::string real = name_of(getuid());
    ASSERT_NE(real, ID_ADMIN_NAME);
    struct Case {
        bool idname_first;
        const char* privileged;  // user given CONFIG_LOCAL
        bool private_read;
    } const cases[] = {
        {true, ID_ADMIN_NAME, false},
        {false, ID_ADMIN_NAME, false},
        {true, real.c_str(), true},
        {false, real.c_str(), true},
    };
    const fs::path local = fs::path(admin_path) / "local";
    fs::create_directories(local);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.idname_first ? "IDname first, " : "store first, ") + c.privileged);
        write_file(fs::path(admin_path) / "config.dat", "qz.*.setup.embed_user: off\n");
        write_file(fs::path(admin_path) / "protect.dat",
                   std::string("qz.*.privileges.user.") + c.privileged + ": CONFIG_LOCAL\n");
        write_file(local / "config.dat", "qz.*.marker: private\n");
        pid_t pid = fork();
        if (pid == 0) {
            setenv("QZ_CONFIG_LOCAL", local.c_str(), 1);
            std::string name;
            if (c.idname_first) name = idname();
            if (!c.idname_first && (PMinit() != OK || PMload(nullptr, nullptr) != OK)) _exit(3);
            if (!c.idname_first) name = idname();
            if (name != real) _exit(4);
            const char* v = nullptr;
            const bool read = PMget("qz.somehost.marker", &v) == OK;
            _exit(read == c.private_read ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    fs::remove(fs::path(admin_path) / "protect.dat");
}

TEST(IdName, EffectiveUser) {
    char buf[ID_NAME_MAX];
    char* p = buf;
    IDename(&p);
    EXPECT_EQ(std::string(buf), name_of(geteuid()));
}

// A user id without a password entry is named by its number, never by the
// administrator's name (the name goes to servers as the connecting user).
TEST(IdName, UnknownUserIsItsNumber) {
    constexpr uid_t kUnlisted = 54321;
    ASSERT_EQ(getpwuid(kUnlisted), nullptr);
    std::string got;
    ASSERT_NO_FATAL_FAILURE(testsupport::name_as_user(kUnlisted, [] {
        char buf[ID_NAME_MAX];
        char* p = buf;
        IDename(&p);
        return std::string(buf);
    }, &got));
    if (IsSkipped()) return;
    EXPECT_STREQ(got.c_str(), "54321");
}

}  // namespace
