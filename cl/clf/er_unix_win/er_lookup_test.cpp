// ERslookup / ERlookup / ERreport: parameter directives, the failed-call
// text, flags, and the texts of the installation tree.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>

#include "cl/clf/er_unix_win/er_testfiles.h"
#include "cl/clf/er_unix_win/erint.h"
#include "cl/hdr/cm.h"

using namespace ertest;

namespace {

// Texts written straight into the slow file, so that they may hold what
// the compiler refuses (a text ending in "%%").
const std::vector<Rec> kRecs = {
    {0x10901, "ER_ONE", "50000", "plain text"},
    {0x10909, "ER_SEND", "50000", "cannot send"},
    {0x10910, "ER_SYS", "50000", "call %1c failed: %0d %2c"},
    {0x20001, "T_C", "50000", "[%0c]"},
    {0x20002, "T_D", "50000", "[%0d]"},
    {0x20003, "T_U", "50000", "[%0u]"},
    {0x20004, "T_X", "50000", "[%0x]"},
    {0x20005, "T_F", "50000", "[%0f]"},
    {0x20006, "T_TWO", "50000", "%1d-%0d-%1d"},
    {0x20007, "T_END", "50000", "ab%%"},
    {0x20008, "T_MID", "50000", "a%%b"},
    {0x20009, "T_CRLF", "50000", "a%!b"},
    {0x2000A, "T_OTHER", "50000", "a%qb"},
    {0x2000B, "T_BADCONV", "50000", "[%0z]"},
    {0x2000C, "T_LAST", "50000", "x%0"},
    {0x2000D, "T_SYSARGS", "50000", "inner %0c/%1d"},
    {0x2000E, "T_CUTCHAR", "50000", "ab\xE2"},
    {0x10503, "T_OVF", "22003", "overflow"},
    {0x20010, "T_2A", "2A500", "syntax"},
};

// Each case gets its own directory holding a slow file made from kRecs, and starts and ends with
// reset slots, so that no file opened by an earlier case answers its lookups.
class Lookup : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = temp_dir();
        setenv("QZ_MSGDIR", dir.c_str(), 1);
        // Clears flags that an earlier test may have left in the process, such as message test
        // mode.
        ERinit(0, nullptr, nullptr, nullptr, nullptr);
        reset_slots();
        write_file(dir + "/" + ER_SLOW_NAME, slow_file(kRecs));
    }
    void TearDown() override {
        reset_slots();
        unsetenv("QZ_MSGDIR");
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }
    // Text-only lookup; returns the status and leaves the text in out.
    STATUS look(STATUS id, std::string* out, i4 n = 0, ER_MSG_PARAM* p = nullptr, u_i4 flags = ER_TEXTONLY,
                i4 size = 200, CL_SYSCALL_ERROR* sys = nullptr) {
        // The filler makes a missing terminator visible: without a NUL at buf[len] the check below
        // meets a 'Z'. The buffer is larger than the sizes passed, so the limit under test is the
        // argument and not the array.
        char buf[1600];
        std::memset(buf, 'Z', sizeof buf);
        i4 len = -1;
        CL_SYSCALL_ERROR err;
        CL_CLEAR_ERR(&err);
        // The size passed leaves out the terminator, as in the cases that give 9 for a buffer of
        // 10. A language of -1 asks for the default one.
        STATUS st = ERslookup(id, sys, flags | ER_NOTRACE, nullptr, buf, size, -1, &len, &err, n, p);
        // On a failure out keeps its earlier value, so callers must check the status before they
        // compare the text.
        if (st == OK) {
            EXPECT_EQ(buf[len], '\0');
            *out = std::string(buf, size_t(len));
        }
        return st;
    }
};

// The number beside each value is its length. With -1 a text ends at its NUL and a number has its
// natural size; with 0 the value is the pointer itself, as with 7; other lengths are bytes. The
// byte 200 shows the sign rule: %0d reads it as 200 - 256 = -56, while %0u gives 200. A length or
// conversion that does not fit the directive leaves nothing between the brackets, and the lookup
// still succeeds.
TEST_F(Lookup, Directives) {
    char blanks[] = "abc   ";
    i4 i32v = -42;
    i2 i16v = 0x1234;
    i8 i64v = 0x123456789ABCDEF0LL;
    u_i4 u32v = 4000000000u;
    u_i1 u8v = 200;
    f4 f32v = 1.5f;
    f8 f64v = -2.25;
    char raw4[] = "wxyz!!";
    struct Case {
        const char* what;
        STATUS id;
        ER_MSG_PARAM p;
        const char* want;
    } cases[] = {
        {"text trimmed", 0x20001, {-1, blanks}, "[abc]"},
        {"text null", 0x20001, {-1, nullptr}, "[<missing>]"},
        {"text counted", 0x20001, {4, raw4}, "[wxyz]"},
        {"d in place", 0x20002, {0, reinterpret_cast<void*>(std::intptr_t(7))}, "[7]"},
        {"d -1", 0x20002, {-1, &i32v}, "[-42]"},
        {"d 8 bytes", 0x20002, {8, &i64v}, "[1311768467463790320]"},
        {"d 1 byte signed", 0x20002, {1, &u8v}, "[-56]"},
        {"u 1 byte", 0x20003, {1, &u8v}, "[200]"},
        {"u -1", 0x20003, {-1, &u32v}, "[4000000000]"},
        {"d other length", 0x20002, {3, &i32v}, "[]"},
        {"x 2 bytes", 0x20004, {2, &i16v}, "[00001234]"},
        {"x 8 bytes low half", 0x20004, {8, &i64v}, "[9ABCDEF0]"},
        {"f 2 bytes", 0x20005, {2, &i16v}, "[]"},
        {"f in place", 0x20005, {0, nullptr}, "[]"},
        {"unknown conversion", 0x2000B, {-1, &i32v}, "[]"},
        {"percent at the end", 0x20007, {0, nullptr}, "ab"},
        {"doubled percent", 0x20008, {0, nullptr}, "a%b"},
        {"carriage return", 0x20009, {0, nullptr}, "a\r\n\tb"},
        {"other letter", 0x2000A, {0, nullptr}, "a%qb"},
        {"directive cut by the end", 0x2000C, {0, nullptr}, "x0"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        // One parameter is passed even to texts without a directive; one that is not used does no
        // harm.
        ASSERT_EQ(look(c.id, &out, 1, &c.p), OK);
        EXPECT_EQ(out, c.want);
    }
    // Floats: always 20 characters in exponential form.
    for (ER_MSG_PARAM p : {ER_MSG_PARAM{4, &f32v}, ER_MSG_PARAM{8, &f64v}, ER_MSG_PARAM{-1, &f64v}}) {
        std::string out;
        ASSERT_EQ(look(0x20005, &out, 1, &p), OK);
        // 20 characters for the number and two for the brackets.
        ASSERT_EQ(out.size(), 22u) << out;
        EXPECT_NE(out.find('e'), std::string::npos) << out;
    }
}

TEST_F(Lookup, ParametersInAnyOrderAndBeyondTheCount) {
    // The digit in a directive is an index into p and not a running count: "%1d-%0d-%1d" takes
    // p[1], p[0], p[1], which gives 2-1-2. With a count of 1 the index 1 is out of range and the
    // whole lookup fails.
    i4 a = 1, b = 2;
    ER_MSG_PARAM p[2] = {{-1, &a}, {-1, &b}};
    std::string out;
    ASSERT_EQ(look(0x20006, &out, 2, p), OK);
    EXPECT_EQ(out, "2-1-2");
    EXPECT_EQ(look(0x20006, &out, 1, p), ER_BADPARAM);
}

// With ER_NOPARAM the directives are plain text, so no parameters are needed even though the text
// names two.
TEST_F(Lookup, RawFlagCopiesPercentSigns) {
    std::string out;
    ASSERT_EQ(look(0x20006, &out, 0, nullptr, ER_TEXTONLY | ER_NOPARAM), OK);
    EXPECT_EQ(out, "%1d-%0d-%1d");
}

// A text whose last multi-byte character is cut short ends at its NUL: the
// formatter must not step over it into the bytes behind the text.
TEST_F(Lookup, CutMultiByteCharacterEndsTheText) {
    // The switch is global to the process. It is put back before the first assertion, because a
    // failed ASSERT leaves the function and later cases would run in UTF-8 mode.
    const u_i1 was_utf8 = CM_isUTF8;
    CM_isUTF8 = 1;
    std::string out;
    // 0xE2 leads a three-byte character in UTF-8, but the text ends right behind it. A step of
    // three bytes would pass the NUL.
    STATUS st = look(0x2000E, &out);
    CM_isUTF8 = was_utf8;
    ASSERT_EQ(st, OK);
    EXPECT_EQ(out, "ab\xE2");
}

TEST_F(Lookup, NameAndTextUnlessTextOnly) {
    std::string out;
    ASSERT_EQ(look(0x10901, &out, 0, nullptr, 0), OK);
    EXPECT_EQ(out, "ER_ONE\tplain text");
    ASSERT_EQ(look(0x10901, &out), OK);
    EXPECT_EQ(out, "plain text");
}

TEST_F(Lookup, OutputThatDoesNotFitIsDropped) {
    char blanks[] = "abcdefghij";
    ER_MSG_PARAM p{-1, blanks};
    std::string out;
    // Of the 8 characters the "[" takes one, and the ten of the parameter exceed what is left. It
    // is dropped whole, not cut, and the "]" still goes in.
    ASSERT_EQ(look(0x20001, &out, 1, &p, ER_TEXTONLY, 8), OK);
    EXPECT_EQ(out, "[]");  // the parameter does not fit; the rest does
    // Here the stored text itself is too long: name, tab and text need 6 + 1 + 10 = 17 characters.
    // That is an error, unlike a parameter that does not fit.
    EXPECT_EQ(look(0x10901, &out, 0, nullptr, 0, 8), ER_TOOSMALL);
}

TEST_F(Lookup, BadArguments) {
    char buf[10];
    i4 len;
    // Each call spoils one argument only: no buffer, size 0, no length pointer, an unknown
    // language. The null error record is not what is refused, as other cases pass it and succeed.
    EXPECT_EQ(ERslookup(0x10901, nullptr, 0, nullptr, nullptr, 10, -1, &len, nullptr, 0, nullptr), ER_BADPARAM);
    EXPECT_EQ(ERslookup(0x10901, nullptr, 0, nullptr, buf, 0, -1, &len, nullptr, 0, nullptr), ER_BADPARAM);
    EXPECT_EQ(ERslookup(0x10901, nullptr, 0, nullptr, buf, 9, -1, nullptr, nullptr, 0, nullptr), ER_BADPARAM);
    EXPECT_EQ(ERslookup(0x10901, nullptr, 0, nullptr, buf, 9, 77, &len, nullptr, 0, nullptr), ER_BADLANGUAGE);
    std::string out;
    EXPECT_EQ(look(0x30000, &out), ER_MSG_NOT_FOUND);
}

// With status 0 and a record, the text comes from ER_SYS, "call %1c failed: %0d %2c": parameter 0
// is the errno, 1 the name of the call and 2 the system's text for the errno.
TEST_F(Lookup, FailedSystemCall) {
    CL_SYSCALL_ERROR sys;
    std::memset(&sys, 0, sizeof sys);
    sys.callid = ER_open;
    sys.errnum = ENOENT;
    std::string out;
    ASSERT_EQ(look(0, &out, 0, nullptr, 0, 500, &sys), OK);
    EXPECT_EQ(out, std::string("call open failed: 2 ") + std::strerror(ENOENT));
    // A call number without a name still gives a full line, with "unknown" in its place.
    sys.callid = 99;
    ASSERT_EQ(look(0, &out, 0, nullptr, 0, 500, &sys), OK);
    EXPECT_EQ(out, std::string("call unknown failed: 2 ") + std::strerror(ENOENT));
}

TEST_F(Lookup, FailedCallWithInternalStatus) {
    CL_SYSCALL_ERROR sys;
    std::memset(&sys, 0, sizeof sys);
    // callid stays 0 here, so only the text of the internal status appears and no line about a
    // system call.
    sys.status = 0x10909;
    std::string out;
    ASSERT_EQ(look(0, &out, 0, nullptr, 0, 500, &sys), OK);
    EXPECT_EQ(out, "cannot send");

    sys.status = 0x2000D;  // its text takes the record's slots
    std::strcpy(sys.moreinfo[0].data, "file.dat");
    // In a record's slot size 0 goes with a NUL-terminated text, whereas a size of 0 in
    // ER_MSG_PARAM means a value held in the pointer. The second slot gives its 4 bytes as the
    // size of the integer.
    sys.moreinfo[0].size = 0;
    i4 v = 17;
    std::memcpy(sys.moreinfo[1].data, &v, 4);
    sys.moreinfo[1].size = 4;
    sys.callid = ER_write;
    sys.errnum = EACCES;
    ASSERT_EQ(look(0, &out, 0, nullptr, 0, 500, &sys), OK);
    // With both a status and a call in the record, the status text comes first, then a newline and
    // the line on the call.
    EXPECT_EQ(out, std::string("inner file.dat/17\ncall write failed: 13 ") + std::strerror(EACCES));

    // A status with a record: the record's slots are the parameters.
    ASSERT_EQ(look(0x2000D, &out, 0, nullptr, ER_TEXTONLY, 500, &sys), OK);
    EXPECT_EQ(out, "inner file.dat/17");

    // Nothing to show: an empty text.
    std::memset(&sys, 0, sizeof sys);
    ASSERT_EQ(look(0, &out, 0, nullptr, 0, 255, &sys), OK);
    EXPECT_EQ(out, "");
}

TEST_F(Lookup, TimeStamp) {
    std::string out;
    EXPECT_EQ(look(0x10901, &out, 0, nullptr, ER_TIMESTAMP, 20), ER_TOOSMALL);
    char buf[64];
    i4 len = 0;
    // Called directly and not through look, which hands the buffer back only on success, while
    // this case inspects what a failed call left in it.
    STATUS st = ERslookup(0x10901, nullptr, ER_TIMESTAMP | ER_NOTRACE, nullptr, buf, 21, -1, &len, nullptr, 0, nullptr);
    EXPECT_EQ(st, ER_TOOSMALL);  // the stamp takes all the room
    EXPECT_EQ(buf[20], ' ');
    ASSERT_EQ(look(0x10901, &out, 0, nullptr, ER_TIMESTAMP | ER_TEXTONLY, 200), OK);
    // Checked first, as out[24] and substr(25) need a stamp of 24 characters and its blank to be
    // there.
    ASSERT_GE(out.size(), 25u);
    EXPECT_EQ(out[24], ' ');
    EXPECT_EQ(out.substr(25), "plain text");
}

TEST_F(Lookup, GenericErrorFromTheMessageSqlstate) {
    char buf[100];
    // Starts at -1, so a lookup that never stores the generic error is noticed.
    i4 len = 0, ge = -1;
    ASSERT_EQ(ERlookup(0x10503, nullptr, ER_NOTRACE, &ge, buf, 99, -1, &len, nullptr, 0, nullptr), OK);
    // The value is derived from the SQLSTATE stored with the message: 22003 gives 40220, and 2A500
    // below gives 30100.
    EXPECT_EQ(ge, 40220);
    ASSERT_EQ(ERlookup(0x20010, nullptr, ER_NOTRACE, &ge, buf, 99, -1, &len, nullptr, 0, nullptr), OK);
    EXPECT_EQ(ge, 30100);
    char sqlstate[6] = {};
    ASSERT_EQ(ERslookup(0x20010, nullptr, ER_NOTRACE, sqlstate, buf, 99, -1, &len, nullptr, 0, nullptr), OK);
    EXPECT_STREQ(sqlstate, "2A500");
}

TEST_F(Lookup, ReportIsNameTabText) {
    // ERreport takes no size, so the caller must bring room for ER_MAX_LEN characters and the NUL.
    char buf[ER_MAX_LEN + 1];
    ASSERT_EQ(ERreport(0x10901, buf), OK);
    EXPECT_STREQ(buf, "ER_ONE\tplain text");
}

TEST_F(Lookup, BadParameterPointerGivesFixedText) {
    // The address is not null, so it does not count as a missing parameter, but nothing is
    // normally mapped there. With length -1 the integer has to be read through it, and the fixed
    // text must replace the whole message, brackets included, instead of the process dying.
    ER_MSG_PARAM p{-1, reinterpret_cast<void*>(std::intptr_t(8))};
    std::string out;
    ASSERT_EQ(look(0x20002, &out, 1, &p), OK);
    EXPECT_EQ(out, "*** ERslookup() ERROR: Missing or bad parameter for this message. ***");
}

TEST(Installed, TextsOfTheInstallationTree) {
    // QZ_SYSTEM points at the build's installation tree.
    unsetenv("QZ_MSGDIR");
    // Without this a file opened from an earlier case's directory could still be in use.
    reset_slots();
    char buf[ER_MAX_LEN + 1];
    ASSERT_EQ(ERreport(ER_BADPARAM, buf), OK) << buf;
    // rfind with position 0 can match at the start only, so this is a test for the prefix.
    EXPECT_EQ(std::string(buf).rfind("ER_BADPARAM\t", 0), 0u) << buf;
    CL_SYSCALL_ERROR sys;
    std::memset(&sys, 0, sizeof sys);
    sys.callid = ER_fopen;
    sys.errnum = ENOENT;
    i4 len = 0;
    ASSERT_EQ(ERslookup(0, &sys, ER_NOTRACE, nullptr, buf, ER_MAX_LEN, -1, &len, nullptr, 0, nullptr), OK);
    std::string text(buf);
    EXPECT_NE(text.find("fopen"), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(ENOENT)), std::string::npos) << text;
    reset_slots();
}

// Every message of the project's sources comes back from the installed
// files with its name, SQLSTATE and text.
TEST(Installed, EveryProjectMessageRoundTrips) {
    // The sources are parsed here a second time, apart from the compiler, and each line is
    // compared with what the lookup returns from the installed files.
    unsetenv("QZ_MSGDIR");
    reset_slots();
    std::vector<std::string> files;
    DIR* d = opendir(QZ_MSG_SOURCE_DIR);
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".msg") files.push_back(std::string(QZ_MSG_SOURCE_DIR) + "/" + n);
    }
    closedir(d);
    int checked = 0;
    for (const std::string& path : files) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            size_t b = line.find_first_not_of(" \t\r");
            if (b == std::string::npos || line[b] == '#') continue;
            // The widths in the sscanf format are one less than these arrays, which leaves room
            // for the NUL.
            char st[32], name[128], ss[16];
            // %n stores how far the scan came, blanks included, so the text starts at this offset.
            // It is not counted in the result, which is why three is the full number.
            int used = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%31s %127s %15s %n", st, name, ss, &used), 3) << line;
            std::string text = line.substr(size_t(used));
            text.erase(text.find_last_not_of(" \t\r") + 1);
            // The compiler turns these three escapes into control characters, so the source text
            // needs the same before it is compared. The loop ends because no replacement holds a
            // percent sign.
            for (auto [from, to] : {std::pair{"%!r", "\r"}, std::pair{"%!n", "\n"}, std::pair{"%!t", "\t"}})
                for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 3, to);
            STATUS id = STATUS(std::strtoul(st, nullptr, 16));
            SCOPED_TRACE(path + ": " + name);
            char buf[ER_MAX_LEN + 1], sqlstate[6] = {};
            i4 len = 0;
            // ER_NOPARAM keeps directives such as %0c as they stand; without it, texts that want
            // parameters would fail or come back changed.
            ASSERT_EQ(ERslookup(id, nullptr, ER_NOPARAM | ER_NOTRACE, sqlstate, buf, ER_MAX_LEN, -1, &len, nullptr, 0,
                                nullptr),
                      OK);
            EXPECT_EQ(std::string(buf, size_t(len)), std::string(name) + "\t" + text);
            EXPECT_STREQ(sqlstate, ss);
            // Fast messages are in both files: the lookup above checked name and SQLSTATE, and
            // ERget checks the text by the fast way.
            if (id & QZ_STATUS_FAST) {
                EXPECT_EQ(std::string(ERget(id)), text);
            }
            checked++;
        }
    }
    // Guards against a pass without any work, for instance when the directory holds no messages.
    EXPECT_GT(checked, 20);
    reset_slots();
}

}  // namespace
