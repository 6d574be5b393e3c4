// The formatter against the C library's snprintf where the two agree, the
// intended differences, and the stream operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"

namespace {

std::string fmt(const char* format, ...) {
    char buf[1024];
    std::memset(buf, 'Z', sizeof buf);
    va_list ap;
    va_start(ap, format);
    SIdofrmt(1, buf, format, ap);
    va_end(ap);
    return buf;
}

std::string cfmt(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

TEST(SIdofrmt, AgreesWithSnprintf) {
#define SAME(...) EXPECT_EQ(fmt(__VA_ARGS__), cfmt(__VA_ARGS__)) << #__VA_ARGS__
    SAME("plain text");
    SAME("%d|%d|%d", 0, -17, 2147483647);
    SAME("%d", static_cast<int>(-2147483647 - 1));
    SAME("%5d|%-5d|%05d", 42, 42, 42);
    SAME("%ld|%lld", static_cast<long>(-9000000000LL), -9223372036854775807LL - 1);
    SAME("%u|%lu", 4000000000u, 12345UL);
    SAME("%x|%X|%o", 0xbeefu, 0xbeefu, 8u);
    SAME("%lx", 0x1234567890abcdefUL);
    SAME("%x", 0u);
    SAME("%c%c", 'o', 'k');
    SAME("%s and %s", "this", "that");
    SAME("%.3s|%10s|%-10s|", "abcdef", "right", "left");
    SAME("%*d|%-*d|", 6, 7, 6, 7);
    SAME("%.*s", 2, "xyz");
    SAME("100%%");
    SAME("%08x", 0xabcu);
#undef SAME
}

TEST(SIdofrmt, IntendedDifferences) {
    struct {
        std::string got, want;
    } cases[] = {
        {fmt("%5d", 1234567), "12345"},           // the width cuts
        {fmt("%-5s|", "ab"), "ab   |"},
        {fmt("%3s", "abcdef"), "abc"},
        {fmt("%-3s|", "abcdef"), "abc|"},
        {fmt("%05d", -12), "00-12"},              // zeros before the sign
        {fmt("%03s", "a"), "00a"},
        {fmt("%s", static_cast<char*>(nullptr)), "<NULL>"},
        {fmt("%.0s|%.3s", "abc", static_cast<char*>(nullptr)), "|<NU"},
        {fmt("%q%"), "q"},                        // unknown prints itself; lone % nothing
        {fmt("a%5"), "a"},                        // a format ending inside a directive
        {fmt("%p", reinterpret_cast<void*>(0xabc)), "abc"},
        {fmt("%lu", 18446744073709551615UL), "-1"},  // 64-bit "u" is signed
        {fmt("%*d|", -4, 7), "7   |"},
        {fmt("%hd", 5), "hd"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SIdofrmt, FloatTakesDecimalCharacter) {
    // Default width 20 and precision 3; the field is never cut.
    std::string s = fmt("%f", 1.5, ',');
    EXPECT_NE(s.find("1,500"), std::string::npos) << s;
    EXPECT_EQ(s.find('.'), std::string::npos);
    EXPECT_EQ(fmt("%20.2f|", 3.14159, '.').size(), 21u);
    EXPECT_NE(fmt("%20.2f|", 3.14159, '.').find("3.14"), std::string::npos);
    std::string tail = fmt("%f:%d", 2.0, '.', 9);  // arguments stay in step
    EXPECT_EQ(tail.substr(tail.size() - 2), ":9");
}

// A field wider than the float buffer: nothing is written past it (the
// sanitizer build sees a stack overflow) and the field keeps its width.
TEST(SIdofrmt, WideFloatFieldStaysInsideItsBuffer) {
    const struct {
        const char* format;
        size_t width;
        const char* inside;
    } cases[] = {
        {"%600.509f|", 600, "*"},     // digits that cannot fit the cut width
        {"%600.2f|", 600, "-0.50|"},  // a value that fits keeps its digits
        {"%511.2f|", 511, "-0.50|"},
        {"%-600.2f|", 600, "-0.50 "},
    };
    for (const auto& c : cases) {
        std::string s = fmt(c.format, -0.5, '.');
        EXPECT_EQ(s.size(), c.width + 1) << c.format;
        EXPECT_NE(s.find(c.inside), std::string::npos) << c.format;
    }
}

TEST(SIdofrmt, MultiByteCharactersAreNotSplit) {
    // Under UTF-8 a character that does not fit the width is dropped and its
    // bytes become blanks; outside UTF-8 the bytes are counted one by one.
    u_i1 dbl = CM_isDBL, utf8 = CM_isUTF8;
    CM_isDBL = 1;
    CM_isUTF8 = 1;
    EXPECT_EQ(fmt("%4s|", "ab\xc3\xa9z"), "ab\xc3\xa9|");
    EXPECT_EQ(fmt("%3s|", "ab\xc3\xa9z"), "ab |");
    EXPECT_EQ(fmt("\xc3\xa9%d", 1), "\xc3\xa9" "1");
    CM_isDBL = dbl;
    CM_isUTF8 = utf8;
}

TEST(QZSTprintf, FollowsTheSameRules) {
    char buf[64];
    EXPECT_STREQ(QZSTprintf(buf, "%05d", -12), "00-12");
    EXPECT_STREQ(QZSTprintf(buf, "%5d", 1234567), "12345");
    EXPECT_STREQ(QZSTprintf(buf, "%02d:%03d", 7, 5), "07:005");
}

class SIFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/si_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    LO_PATH loc(const char* name) {
        std::snprintf(buf_, sizeof buf_, "%s/%s", dir_.c_str(), name);
        LO_PATH l;
        LOfroms(LO_KIND_PATH_FILE, buf_, &l);
        return l;
    }
    std::string dir_;
    char buf_[LO_MAX_LOC + 1];
};

TEST_F(SIFiles, OpenModes) {
    FILE* f = reinterpret_cast<FILE*>(1);
    LO_PATH l = loc("data");
    EXPECT_EQ(SIopen(&l, "rx", &f), SI_BAD_SYNTAX);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(SIopen(&l, "rw", &f), SI_CANT_OPEN);  // "rw" does not create
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(SIopen(&l, "w", &f), OK);
    EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    i4 n = 0;
    EXPECT_EQ(SIwrite(4, "abcd", &n, f), OK);
    EXPECT_EQ(n, 4);
    fclose(f);
    ASSERT_EQ(SIopen(&l, "rw", &f), OK);  // no truncation
    char got[16] = "";
    EXPECT_EQ(SIread(f, 10, &n, got), ENDFILE);
    EXPECT_EQ(n, 4);  // the partial block is there
    EXPECT_EQ(std::string(got, 4), "abcd");
    EXPECT_EQ(SIread(f, 10, &n, got), ENDFILE);
    EXPECT_EQ(n, 0);
    fclose(f);
    ASSERT_EQ(SIopen(&l, "a", &f), OK);
    SIfprintf(f, "%s\n%d\n", "line", 7);
    fclose(f);
    ASSERT_EQ(SIopen(&l, "r", &f), OK);
    char line[8];
    EXPECT_EQ(SIgetrec(line, sizeof line, f), OK);
    EXPECT_STREQ(line, "abcdlin");  // at most size - 1 bytes
    EXPECT_EQ(SIgetrec(line, sizeof line, f), OK);
    EXPECT_STREQ(line, "e\n");
    EXPECT_EQ(SIgetrec(line, sizeof line, f), OK);
    EXPECT_STREQ(line, "7\n");
    EXPECT_EQ(SIgetrec(line, sizeof line, f), ENDFILE);
    fclose(f);
}

TEST_F(SIFiles, CreateIsExclusive) {
    LO_PATH l = loc("lock");
    EXPECT_EQ(SIcreate(&l), OK);
    struct stat st;
    ASSERT_EQ(stat(l.string, &st), 0);
    EXPECT_EQ(st.st_mode & 0177, 0u);  // at most owner read and write
    EXPECT_EQ(SIcreate(&l), SI_EXISTS);
    LO_PATH bad = loc("no/such/dir");
    EXPECT_EQ(SIcreate(&bad), SI_CANT_CREATE);
}

TEST_F(SIFiles, IsOpenAndStandardStreams) {
    EXPECT_EQ(SIisopen(nullptr), 0);
    EXPECT_NE(SIisopen(stdout), 0);
    EXPECT_EQ(SIeqinit(), OK);
    LO_PATH l = loc("x");
    FILE* f = nullptr;
    ASSERT_EQ(SIopen(&l, "w", &f), OK);
    EXPECT_NE(SIisopen(f), 0);
    close(fileno(f));  // the stream stays, its descriptor is gone
    EXPECT_EQ(SIisopen(f), 0);
    fclose(f);
}

}  // namespace
