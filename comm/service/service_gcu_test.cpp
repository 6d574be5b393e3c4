// GCA utility routines: value packing, word lists, the privilege check,
// settings lookup and the trace helpers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cl/hdr/me.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gcu.h"

namespace {

void set(const std::string& name, const char* value) {
    PMdelete(name.c_str());
    if (value) {
        ASSERT_EQ(PMinsert(name.c_str(), value), OK);
    }
}

std::string priv_key(const char* user) {
    return std::string("qz.") + PMhost() + ".privileges.user." + user;
}

class GcuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        STATUS s = PMinit();
        ASSERT_TRUE(s == OK || s == PM_DUP_INIT);
    }
};

TEST_F(GcuTest, IntegersAndTextsPackAndUnpack) {
    char buf[64];
    std::memset(buf, 0x55, sizeof buf);
    i4 n = gcu_put_int(buf, -7);
    n += gcu_put_str(buf + n, "db");
    n += gcu_put_str(buf + n, "");
    n += gcu_put_str(buf + n, nullptr);
    EXPECT_EQ(n, 4 + 7 + 4 + 4);
    const char expect[] = {'\xf9', '\xff', '\xff', '\xff', 3, 0, 0, 0, 'd', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(buf, expect, sizeof expect));

    i4 v = 0;
    const char* text = nullptr;
    i4 off = gcu_get_int(buf, &v);
    EXPECT_EQ(v, -7);
    off += gcu_get_str(buf + off, &text);
    EXPECT_STREQ(text, "db");
    off += gcu_get_str(buf + off, &text);
    ASSERT_NE(text, nullptr);   // empty, not null
    EXPECT_STREQ(text, "");
    EXPECT_EQ(off, 15);
}

TEST_F(GcuTest, AllocStrAddsMissingNul) {
    const struct {
        const char bytes[12];
        i4 used;
        const char* want;
        i4 consumed;
    } cases[] = {
        {{3, 0, 0, 0, 'a', 'b', 0}, 7, "ab", 7},
        {{2, 0, 0, 0, 'a', 'b', 'X'}, 7, "ab", 6},   // no NUL in the value
        {{0, 0, 0, 0}, 4, "", 4},
    };
    for (const auto& c : cases) {
        char* copy = nullptr;
        EXPECT_EQ(gcu_alloc_str(c.bytes, &copy), c.consumed);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, c.want);
        MEfree(copy);
    }
}

TEST_F(GcuTest, WordsSplitUpToMax) {
    char text[] = "a,bb,,c,d";
    char* words[3];
    EXPECT_EQ(gcu_words(text, nullptr, words, ',', 3), 3);
    EXPECT_STREQ(words[0], "a");
    EXPECT_STREQ(words[1], "bb");
    EXPECT_STREQ(words[2], "");
    char empty[] = "";
    EXPECT_EQ(gcu_words(empty, nullptr, words, ',', 3), 0);
    // With a copy buffer the text itself is left alone.
    const char* original = "x y";
    char src[8];
    std::strcpy(src, original);
    char copy[8];
    EXPECT_EQ(gcu_words(src, copy, words, ' ', 5), 2);
    EXPECT_STREQ(src, original);
    EXPECT_STREQ(words[1], "y");
}

TEST_F(GcuTest, PrivilegeItemsMatchAsWholeNames) {
    set(priv_key("ann"), "SERVER_CONTROL, TRUSTED");
    set(priv_key("bob"), "TRUSTEDX,MONITORING");
    set(priv_key("cid"), "TRUST");
    EXPECT_EQ(gca_chk_priv("ann", "TRUSTED"), OK);          // second item, blank skipped
    EXPECT_EQ(gca_chk_priv("ann", "SERVER_CONTROL"), OK);
    EXPECT_EQ(gca_chk_priv("ann", "MONITOR"), E_GC003F_PM_NOPERM);
    // A longer or shorter name that shares a prefix grants nothing.
    EXPECT_EQ(gca_chk_priv("bob", "TRUSTED"), E_GC003F_PM_NOPERM);
    EXPECT_EQ(gca_chk_priv("bob", "MONITOR"), E_GC003F_PM_NOPERM);
    EXPECT_EQ(gca_chk_priv("cid", "TRUSTED"), E_GC003F_PM_NOPERM);
    EXPECT_EQ(gca_chk_priv("nobody", "TRUSTED"), E_GC003F_PM_NOPERM);
    // A user name is not a prefix either.
    EXPECT_EQ(gca_chk_priv("an", "TRUSTED"), E_GC003F_PM_NOPERM);
}

TEST_F(GcuTest, TraceSymVariableThenKey) {
    set("qz.gcutest.level", "from-store");
    char* value = nullptr;
    unsetenv("QZ_GCUTEST_LEVEL");
    gcu_get_tracesym("QZ_GCUTEST_LEVEL", "qz.gcutest.level", &value);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "from-store");
    setenv("QZ_GCUTEST_LEVEL", "", 1);   // set but empty: falls through
    gcu_get_tracesym("QZ_GCUTEST_LEVEL", "qz.gcutest.level", &value);
    EXPECT_STREQ(value, "from-store");
    setenv("QZ_GCUTEST_LEVEL", "5", 1);
    gcu_get_tracesym("QZ_GCUTEST_LEVEL", "qz.gcutest.level", &value);
    EXPECT_STREQ(value, "5");
    gcu_get_tracesym("", "qz.gcutest.level", &value);   // no variable name
    EXPECT_STREQ(value, "from-store");
    gcu_get_tracesym("", "qz.gcutest.missing", &value);
    EXPECT_EQ(value, nullptr);
    unsetenv("QZ_GCUTEST_LEVEL");
}

TEST_F(GcuTest, LookNamesAndRotatingBuffers) {
    EXPECT_STREQ(gcx_look(gcx_getGCAMsgMap(), 13), "GCA_QUERY");
    EXPECT_STREQ(gcx_look(gcx_gca_msg, 102), "GCM_UNSET_TRAP");
    const char* first = gcx_look(gcx_gca_msg, 51);
    EXPECT_STREQ(first, "[0x33]");
    gcx_look(gcx_gca_msg, 52);
    gcx_look(gcx_gca_msg, 53);
    gcx_look(gcx_gca_msg, 54);
    const char* fifth = gcx_look(gcx_gca_msg, 55);
    EXPECT_EQ(fifth, first);   // the fifth reuses the first buffer
    EXPECT_STREQ(first, "[0x37]");
}

TEST_F(GcuTest, HexDumpLines) {
    char path[] = "/tmp/gcu_tdumpXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    CL_SYSCALL_ERROR err;
    ASSERT_EQ(TRset_file(TR_T_OPEN, path, static_cast<i4>(std::strlen(path)), &err), OK);
    const char data[] = "ABCDEFGHIJKLMNOP\n\xff" "z";
    gcx_tdump(data, 19);
    EXPECT_EQ(gcx_timestamp(), 25);   // 24-character time and a blank
    TRdisplay("\n");
    TRset_file(TR_T_CLOSE, path, static_cast<i4>(std::strlen(path)), &err);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(path);
    std::string want =
        "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50     ABCDEFGHIJKLMNOP\n" +
        std::string(48 - 9, ' ') + "0A FF 7A     ..z\n";
    std::string got = ss.str();
    ASSERT_GE(got.size(), want.size() + 26);
    EXPECT_EQ(got.substr(0, want.size()), want);
    EXPECT_EQ(got.substr(want.size() + 24), " \n");
}

}  // namespace
