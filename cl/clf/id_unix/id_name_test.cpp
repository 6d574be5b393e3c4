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

// The first call loads the store; the loader's own question for the user
// name gets the administrator name, which here holds the CONFIG_LOCAL
// privilege, so the private file is read and switches embedding on.
TEST(IdName, FirstCallLoadsStoreAndLoaderSeesAdministrator) {
    fs::path local = fs::path(admin_path) / "local";
    fs::create_directories(local);
    write_file(fs::path(admin_path) / "config.dat", "qz.*.setup.embed_user: off\n");
    write_file(fs::path(admin_path) / "protect.dat",
               std::string("qz.*.privileges.user.") + ID_ADMIN_NAME + ": CONFIG_LOCAL\n");
    write_file(local / "config.dat", "qz.*.setup.embed_user: ON\nqz.*.marker: private\n");
    setenv("QZ_CONFIG_LOCAL", local.c_str(), 1);
    EXPECT_EQ(idname(), ID_ADMIN_NAME);
    const char* v = nullptr;
    EXPECT_EQ(PMget("qz.somehost.marker", &v), OK);
    // The decision is kept for the process.
    unsetenv("QZ_CONFIG_LOCAL");
    EXPECT_EQ(idname(), ID_ADMIN_NAME);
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
    if (geteuid() != 0) GTEST_SKIP() << "needs to switch to an unlisted user id";
    constexpr uid_t kUnlisted = 54321;
    ASSERT_EQ(getpwuid(kUnlisted), nullptr);
    std::string got;
    ASSERT_NO_FATAL_FAILURE(testsupport::name_as_user(kUnlisted, [] {
        char buf[ID_NAME_MAX];
        char* p = buf;
        IDename(&p);
        return std::string(buf);
    }, &got));
    EXPECT_STREQ(got.c_str(), "54321");
}

}  // namespace
