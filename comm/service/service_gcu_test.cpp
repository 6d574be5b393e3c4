// GCA utility routines: value packing, word lists, the privilege check,
// settings lookup and the trace helpers.

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>
#include <pwd.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "cl/hdr/me.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gca.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcu.h"

namespace {

// Deletes first, so a value from an earlier test does not get in the way of the insert; a null
// value just leaves the name unset.
void set(const std::string& name, const char* value) {
    PMdelete(name.c_str());
    if (value) {
        ASSERT_EQ(PMinsert(name.c_str(), value), OK);
    }
}

// Privileges are stored per host, so the key is built with the host name PM itself uses.
std::string priv_key(const char* user) {
    return std::string("qz.") + PMhost() + ".privileges.user." + user;
}

class GcuTest : public ::testing::Test {
protected:
    // Other tests in the same process may already have started PM, so a duplicate start counts as
    // success.
    static void SetUpTestSuite() {
        STATUS s = PMinit();
        ASSERT_TRUE(s == OK || s == PM_DUP_INIT);
    }
};

TEST_F(GcuTest, IntegersAndTextsPackAndUnpack) {
    char buf[64];
    // The filler makes a byte that the packing should have written, but did not, show up in the
    // comparison.
    std::memset(buf, 0x55, sizeof buf);
    i4 n = gcu_put_int(buf, -7);
    n += gcu_put_str(buf + n, "db");
    n += gcu_put_str(buf + n, "");
    n += gcu_put_str(buf + n, nullptr);
    // An integer takes 4 bytes; "db" takes a 4-byte length, two letters and a NUL, 7 in all, with
    // the NUL counted in the length of 3. The last two texts are just a length of 0, so 19 bytes
    // are written.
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
    // The null text is not read back: 4 + 7 + 4 = 15, which is where its length field starts.
    EXPECT_EQ(off, 15);
}

// A length may or may not include a NUL. In the second case it covers only 'a' and 'b', so the
// copy needs its own terminator and must not run on into the 'X'; the bytes consumed follow the
// stored length, 4 + 2 = 6.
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
        // The copy belongs to the caller and has to be freed with MEfree.
        MEfree(copy);
    }
}

// Without a copy buffer the text is cut up in place, hence the writable array. Two separators in a
// row yield an empty word, and that word counts: the limit of 3 is reached before "c" and "d".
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

// The stored value is a comma-separated list, and an item must equal the requested privilege in
// full. Comparing over the length of only one of the two names would let TRUSTEDX or TRUST pass
// for TRUSTED.
TEST_F(GcuTest, PrivilegeItemsMatchAsWholeNames) {
    set(priv_key("ann"), "SERVER_CONTROL, TRUSTED");
    set(priv_key("bob"), "TRUSTEDX,MONITORING");
    set(priv_key("cid"), "TRUST");
    EXPECT_EQ(gca_chk_priv("ann", "TRUSTED"), OK);          // second item, blank skipped
    EXPECT_EQ(gca_chk_priv("ann", "SERVER_CONTROL"), OK);
    EXPECT_EQ(gca_chk_priv("ann", "MONITOR"), E_GC003F_PM_NOPERM);
    // A longer or shorter name that shares a prefix grants nothing.
    EXPECT_EQ(gca_chk_priv("bob", "TRUSTED"), E_GC003F_PM_NOPERM);
    // bob holds MONITORING, which merely begins with the requested name.
    EXPECT_EQ(gca_chk_priv("bob", "MONITOR"), E_GC003F_PM_NOPERM);
    EXPECT_EQ(gca_chk_priv("cid", "TRUSTED"), E_GC003F_PM_NOPERM);
    EXPECT_EQ(gca_chk_priv("nobody", "TRUSTED"), E_GC003F_PM_NOPERM);
    // A user name is not a prefix either.
    EXPECT_EQ(gca_chk_priv("an", "TRUSTED"), E_GC003F_PM_NOPERM);
}

// The environment variable comes first, then the stored key, and a null pointer if neither has a
// value. The steps change one source at a time to show which one answered.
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
    // The variable still holds 5 here, so getting the stored text proves that it was not
    // consulted.
    gcu_get_tracesym("", "qz.gcutest.level", &value);   // no variable name
    EXPECT_STREQ(value, "from-store");
    // The pointer still refers to the previous result and must be overwritten with null.
    gcu_get_tracesym("", "qz.gcutest.missing", &value);
    EXPECT_EQ(value, nullptr);
    unsetenv("QZ_GCUTEST_LEVEL");
}

// Known numbers give fixed names; unknown ones are formatted in hex into one of four buffers used
// in turn. 51 gives [0x33], and the fifth unknown number, 55, writes [0x37] over it. A caller may
// thus use up to four such results in one trace line but must not keep them.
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
    // Sends the trace to a file of its own, which is closed before it is read back so that the
    // output is complete.
    ASSERT_EQ(TRset_file(TR_T_OPEN, path, static_cast<i4>(std::strlen(path)), &err), OK);
    const char data[] = "ABCDEFGHIJKLMNOP\n\xff" "z";
    // 19 bytes make one full line of 16 and a second of 3. The short line has 9 columns of hex,
    // padded with 39 blanks so that the text column stays in place; bytes that cannot be printed
    // appear as dots.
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
    // The time itself varies, so only its extent is checked: 24 characters, a blank and the
    // newline make the 26.
    ASSERT_GE(got.size(), want.size() + 26);
    EXPECT_EQ(got.substr(0, want.size()), want);
    EXPECT_EQ(got.substr(want.size() + 24), " \n");
}

// The bytes of every hex dump line of a trace, in order (the dump's own
// form: up to 16 "XX " pairs right-aligned in 48 columns).
std::string dumped_bytes(const std::string& trace) {
    std::string bytes;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        // Tells dump lines from other trace text by the four blanks after column 48 and by a hex
        // part made of whole three-character groups. Three bytes start at column 39, and 48 - 39 =
        // 9 fits.
        if (line.size() < 52 || line.compare(48, 4, "    ") != 0) continue;
        const std::string hex = line.substr(0, 48);
        size_t at = hex.find_first_not_of(' ');
        if (at == std::string::npos || (48 - at) % 3 != 0) continue;
        // Joins the bytes across lines, so a text split over two dump lines is still found.
        for (; at + 2 < 48; at += 3) bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

std::string frame(i4 type, const std::string& data) {
    GCA_BUFFER_HEADER h{};
    // The message size includes the header, the data length does not; the stream walker depends on
    // the two agreeing.
    h.msg_size = static_cast<i4>(data.size()) + GCA_HDR_SIZE;
    h.msg_type = type;
    h.data_offset = GCA_HDR_SIZE;
    h.data_length = static_cast<i4>(data.size());
    h.flags = GCA_EOD;
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + data;
}

// A received stream of frames, cut into pieces anywhere: the data of the
// session parameters, a prompt's reply and the name server's messages
// never reach the trace, in clear or in hex; the data of other messages
// and every header do. Out of step (a header whose lengths disagree), the
// rest is not dumped.
TEST_F(GcuTest, TraceOfAStreamLeavesOutEverySecretsData) {
    char path[] = "/tmp/gcu_walkXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string secret = "Pw-never-traced-91";
    const i4 prompt_reply = 47;
    const i4 secrets[] = {GCA_MD_ASSOC, prompt_reply, GCN_NS_RESOLVE, GCN_RESOLVED, GCN_NS_OPER, GCN_NS_2_RESOLVE};
    // The fixed seed repeats the same cuts in each run, so a failure can be reproduced.
    std::mt19937 rng(31);
    for (i4 type : secrets) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(std::to_string(type) + " round " + std::to_string(round));
            const std::string visible = "shown-" + std::to_string(round);
            // Visible data stands before and after the secrets. The secret is shifted by 0 to 6
            // filler characters, and its second copy lacks up to 4 leading ones, so it falls at
            // varying places in the pieces and dump lines.
            std::string stream = frame(GCA_QUERY, visible) + frame(type, std::string(round % 7, 'x') + secret) +
                                 frame(GCA_RESPONSE, "") + frame(type, secret.substr(round % 5)) +
                                 frame(GCA_QUERY, visible);
            const bool broken = round % 8 == 7;   // a header out of step, then a secret
            // Puts 0x7fffffff into bytes 12 to 15 of the header and appends the secret without a
            // frame of its own. A walker that carried on would take it for ordinary query data.
            if (broken) stream += frame(GCA_QUERY, "").replace(12, 4, "\xff\xff\xff\x7f", 4) + secret;
            CL_SYSCALL_ERROR err;
            ASSERT_EQ(TRset_file(TR_T_OPEN, path, static_cast<i4>(std::strlen(path)), &err), OK);
            // One walk state serves the whole stream, as a header or a body may be spread over
            // several pieces. synced = 1 says that the first byte begins a header.
            GCA_TRACE_WALK walk{};
            walk.synced = 1;
            for (size_t at = 0; at < stream.size();) {
                // Pieces are 1 to 40 bytes long, so the cuts also fall inside the 24-byte headers.
                const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 40);
                gcx_trace_stream(&walk, 1, stream.data() + at, static_cast<i4>(n), true);
                at += n;
            }
            TRset_file(TR_T_CLOSE, path, static_cast<i4>(std::strlen(path)), &err);
            std::ifstream in(path);
            std::stringstream ss;
            ss << in.rdbuf();
            const std::string trace = ss.str();
            const std::string bytes = dumped_bytes(trace);
            // Searches for the tail from the sixth character on, which both copies contain even
            // when 4 leading characters were cut off.
            EXPECT_EQ(trace.find(secret.substr(5)), std::string::npos) << trace;
            EXPECT_EQ(bytes.find(secret.substr(5)), std::string::npos) << trace;
            EXPECT_NE(bytes.find(visible), std::string::npos) << trace;
            // A second occurrence proves that dumping resumed after the secret messages and did
            // not simply stop at the first one.
            EXPECT_EQ(bytes.find(visible, bytes.find(visible) + 1) != std::string::npos, true) << trace;
            EXPECT_NE(trace.find("of a secret not shown"), std::string::npos) << trace;
            EXPECT_EQ(walk.synced, broken ? 0 : 1);
        }
    }
    std::remove(path);
}

// A communication trace log that does not open is named on standard error
// with the reason (the log itself is what failed): a directory that is not
// there, and, as root, nobody's link.
TEST_F(GcuTest, ATraceLogThatDoesNotOpenSaysWhy) {
    char tmpl[] = "/tmp/qz-gcalog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    struct Case {
        std::string name;
        const char* why;
    };
    std::vector<Case> cases = {{dir + "/none/gca.log", "No such file or directory"}};
    const passwd* pw = getpwnam("nobody");
    // Only root may give the link to another user, so elsewhere the second case is left out and
    // the test reports itself as skipped at the end.
    if (geteuid() == 0 && pw != nullptr) {
        // A directory open to everyone with the sticky bit set, like /tmp, where a link may belong
        // to somebody else.
        ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
        ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/theirs").c_str()), 0);
        ASSERT_EQ(lchown((dir + "/theirs").c_str(), pw->pw_uid, static_cast<gid_t>(-1)), 0);
        cases.push_back({dir + "/theirs", "another user's link"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the buffer before descriptor 2 is redirected, so that earlier output does not
        // land in the captured file; the flush after the call does the same in the other
        // direction.
        std::fflush(stderr);
        const std::string shown_file = dir + "/shown";
        const int out = open(shown_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Keeps the real standard error, which is put back before the checks so that their
        // messages are seen.
        const int saved = dup(2);
        ASSERT_TRUE(out >= 0 && saved >= 0 && dup2(out, 2) == 2);
        const STATUS st = gca_trace_log(0, static_cast<i4>(c.name.size()), c.name.c_str(), 0, nullptr);
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        close(out);
        EXPECT_NE(st, OK);
        std::ifstream in(shown_file);
        std::stringstream shown;
        shown << in.rdbuf();
        EXPECT_NE(shown.str().find("The communication trace log '" + c.name + "' could not be opened (" + c.why +
                                   "); it is not written."),
                  std::string::npos)
            << shown.str();
    }
    gca_trace_log(0, 0, "", 0, nullptr);
    struct stat st;
    // The refusal must come before anything is created through the link; lstat failing means that
    // the target does not exist.
    EXPECT_NE(lstat((dir + "/target").c_str(), &st), 0);
    std::filesystem::remove_all(dir);
    // Comes last because it leaves the function: the first case has been checked and the directory
    // removed by then.
    if (cases.size() == 1) GTEST_SKIP() << "another user's link needs root and nobody; the rest ran";
}

}  // namespace
