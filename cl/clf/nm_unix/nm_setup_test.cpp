// Set-up of the names facility: an unset QZ_SYSTEM is not remembered, and
// QZ_ADMIN chooses the admin directory (both from the environment only).
// One test: set-up succeeds once per process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "cl/hdr/nm.h"

namespace {

TEST(NMsetup, UnsetSystemFailsUntilSet) {
    unsetenv("QZ_SYSTEM");
    unsetenv("QZ_CONFIG");
    char tmpl[] = "/tmp/nm_setupXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    std::string admin = root + "/myadmin";
    ASSERT_EQ(mkdir(admin.c_str(), 0755), 0);
    setenv("QZ_ADMIN", admin.c_str(), 1);

    char* v = reinterpret_cast<char*>(1);
    NMgtAt("QZ_SYSTEM", &v);
    EXPECT_EQ(v, nullptr);
    v = reinterpret_cast<char*>(1);
    NMgtAt("QZ_SOMETHING_UNSET", &v);
    EXPECT_EQ(v, nullptr);
    LO_PATH loc;
    EXPECT_EQ(NMloc(NM_ADMIN, LO_KIND_FILE, "config.dat", &loc), NM_NO_SYSTEM);
    EXPECT_EQ(NMstVrnAt("QZ_X", "1"), NM_NO_SYSTEM);

    setenv("QZ_SYSTEM", std::string(300, 'r').c_str(), 1);
    EXPECT_EQ(NMloc(NM_ADMIN, LO_KIND_FILE, "config.dat", &loc), NM_PATH_LONG);

    setenv("QZ_SYSTEM", root.c_str(), 1);
    ASSERT_EQ(NMloc(NM_ADMIN, LO_KIND_FILE, "config.dat", &loc), OK);
    EXPECT_EQ(std::string(loc.string), admin + "/config.dat");
    NMgtAt("QZ_SOMETHING_UNSET", &v);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "");
    // The first lookup made an empty table in the admin directory.
    struct stat st;
    ASSERT_EQ(stat((admin + "/symbol.tbl").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
