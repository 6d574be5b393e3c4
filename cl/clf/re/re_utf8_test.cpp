// Regular expressions in a UTF-8 installation: the matcher steps over whole
// characters.

#include <gtest/gtest.h>

#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "cl/hdr/re.h"

namespace {

class Utf8Regexp : public testing::Test {
protected:
    static void SetUpTestSuite() {
        CL_SYSCALL_ERROR err;
        ASSERT_EQ(CMset_attr("utf8", &err), OK);
        ASSERT_TRUE(CM_isUTF8);
    }
    // The matched text, or "-" for no match.
    static std::string match(const char* pattern, const char* subject) {
        RE_PROGRAM* prog = nullptr;
        EXPECT_EQ(REcompile(pattern, &prog, 0), OK);
        std::string out = "-";
        if (REexec(prog, subject)) out.assign(prog->startp[0], prog->endp[0]);
        MEfree(prog);
        return out;
    }
};

TEST_F(Utf8Regexp, WholeCharacters) {
    const char* e_acute = "\xC3\xA9";
    EXPECT_EQ(match("a.c", "a\xC3\xA9" "c"), std::string("a") + e_acute + "c");
    EXPECT_EQ(match("a[^x]c", "a\xC3\xA9" "c"), std::string("a") + e_acute + "c");
    // The quantifier takes the whole last character of a literal run.
    EXPECT_EQ(match("a\xC3\xA9+", "a\xC3\xA9\xC3\xA9\xC3\xA9!"), "a\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(match("x.*y", "x\xE4\xB8\x80y"), "x\xE4\xB8\x80y");
    EXPECT_EQ(match("^.$", "\xE4\xB8\x80"), "\xE4\xB8\x80");
    EXPECT_EQ(match("^..$", "\xE4\xB8\x80"), "-");
    // A match never starts inside a character.
    RE_PROGRAM* prog = nullptr;
    ASSERT_EQ(REcompile(".$", &prog, 0), OK);
    const char* s = "a\xC3\xA9";
    ASSERT_EQ(REexec(prog, s), 1);
    EXPECT_EQ(prog->startp[0], s + 1);
    MEfree(prog);
}

TEST_F(Utf8Regexp, MultiByteRangeIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RE_PROGRAM* p;
            REcompile("[a-\xC3\xA9]", &p, 0);
        },
        testing::ExitedWithCode(1),
        "RE: don't know how to support character classes containing double-byte ranges");
}

}  // namespace
