// COPY FROM a file reads it for the user by the rule for a user's files,
// over a scripted server (the fake communication facility): as root, with
// nobody as the other user, a file reached through nobody's link, through
// root's own link that nobody moved, or through a second name in a
// directory others can write (of a file, of root's private FIFO holding
// root's rows, of a device) is not read, and the error says why; the
// user's own file, root's own link and another user's readable file are
// read and their rows sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "embed/hdr/qzcopydrv.h"
#include "embed/runtime/copydrv_test_rig.h"
#include "embed/runtime/lq_fuzz.h"
#include "tools/testsupport/planted_files.h"

namespace {

std::vector<i4>* error_sink = nullptr;
std::vector<std::string>* text_sink = nullptr;

i4 record(i4* n) {
    if (error_sink != nullptr) error_sink->push_back(*n);
    const LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if (text_sink != nullptr) text_sink->emplace_back(ses != nullptr && ses->ses_errtext ? ses->ses_errtext : "");
    return 0;
}

i4 quiet(i4*) { return 0; }

// The copy of `file`: the errors it raised with their texts (as one line),
// and the data the client sent.
struct Copied {
    std::vector<i4> errors;
    std::vector<std::string> texts;
    std::string data;
};

Copied copy_from(const std::string& file) {
    Copied c;
    error_sink = &c.errors;
    text_sink = &c.texts;
    QZglbcb->error_handler = record;
    {
        lqfuzz::Session s;
        CGC_ASSOC_BLOCK* cgc = s.block.cgc;
        const std::string statement = "copy t () from '" + file + "'";
        QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
        DB_VALUE_DESC text{const_cast<char*>(statement.data()), static_cast<i4>(statement.size()), 32, 0, -1};
        QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &text);
        QZcgc_end_msg(cgc);
        s.scope.f.in.push_back({GCA1_C_FROM, copydrvtest::int_map(0x10, CPY_FROM, file), true});
        s.scope.f.in.push_back({0, "", true, E_GC0020_TIME_OUT});   // the interrupt poll finds nothing
        s.scope.f.in.push_back({GCA_RESPONSE, lqfuzz::response(0, 2), true});
        while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
        }
        for (const auto& m : s.scope.f.sent)
            if (m.type == GCA_CDATA) c.data += m.bytes;
    }
    QZglbcb->error_handler = quiet;
    error_sink = nullptr;
    text_sink = nullptr;
    for (std::string& t : c.texts) {
        std::string one;
        for (char ch : t) {
            const bool blank = ch == ' ' || ch == '\n';
            if (!blank || (!one.empty() && one.back() != ' ')) one += blank ? ' ' : ch;
        }
        t = one;
    }
    return c;
}

TEST(CopyFromFile, ReadsByTheRuleAndSaysWhy) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to make another user's files";
    QZglbcb->error_handler = quiet;
    ASSERT_EQ(QZLQasAdfcbSetup(QZLQthThread()), 0);
    char tmpl[] = "/tmp/qz-copyfrom-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    using namespace testsupport;
    using copydrvtest::ints;
    const std::string secret = ints({77, 78}), mine = ints({5, 6}), theirs = ints({7, 8});
    planted_dir(dir + "/private", 0, 0, 0700);
    planted_file(dir + "/private/secret", secret, 0, 0600);
    planted_file(dir + "/mine", mine, 0, 0600);
    planted_file(dir + "/theirs", theirs, pw->pw_uid, 0644);
    planted_link(dir + "/private/secret", dir + "/their-link", pw->pw_uid);
    planted_link(dir + "/mine", dir + "/my-link", 0);
    planted_dir(dir + "/d", pw->pw_uid, pw->pw_gid, 0755);
    planted_link(dir + "/private/secret", dir + "/d/moved", 0);
    ASSERT_EQ(link((dir + "/private/secret").c_str(), (dir + "/hard").c_str()), 0);
    // Root's private FIFO, the secret rows in it (its writer gone, a reader
    // holding them), and a device, each with a second name.
    planted_fifo(dir + "/private/fifo", 0, 0600);
    const int held = open((dir + "/private/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    {
        const int w = open((dir + "/private/fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(w, 0);
        ASSERT_EQ(write(w, secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
        close(w);
    }
    ASSERT_EQ(link((dir + "/private/fifo").c_str(), (dir + "/hard-fifo").c_str()), 0);
    planted_device(dir + "/private/null", 0600);
    ASSERT_EQ(link((dir + "/private/null").c_str(), (dir + "/hard-null").c_str()), 0);
    struct Case {
        std::string name;
        const std::string* sent;   // null: refused
        const char* why;
    };
    const Case cases[] = {
        {dir + "/mine", &mine, nullptr},
        {dir + "/my-link", &mine, nullptr},
        {dir + "/theirs", &theirs, nullptr},
        {dir + "/their-link", nullptr, "another user's link"},
        {dir + "/d/moved", nullptr, "a link in a directory another user can change"},
        {dir + "/hard", nullptr, "a file with a second name, in a directory another user can write"},
        {dir + "/hard-fifo", nullptr, "a file with a second name, in a directory another user can write"},
        {dir + "/hard-null", nullptr, "a file with a second name, in a directory another user can write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Copied got = copy_from(c.name);
        EXPECT_EQ(got.data.find(secret), std::string::npos) << "the secret was sent";
        if (c.sent != nullptr) {
            EXPECT_TRUE(got.errors.empty());
            EXPECT_NE(got.data.find(*c.sent), std::string::npos);
            continue;
        }
        ASSERT_FALSE(got.errors.empty());
        EXPECT_EQ(got.errors.front(), static_cast<i4>(E_CO0005_OPEN_FROM));
        // The refusal is the user's file's, and said as such alone.
        EXPECT_EQ(std::count(got.errors.begin(), got.errors.end(), static_cast<i4>(E_CO0022_BAD_MAP)), 0);
        ASSERT_FALSE(got.texts.empty());
        const std::string want = "'" + c.name + "' could not be opened for reading: " + c.why + ".";
        EXPECT_NE(got.texts.front().find(want), std::string::npos) << got.texts.front();
    }
    // Root's rows are still in root's FIFO.
    std::string left(secret.size() + 1, '\0');
    EXPECT_EQ(read(held, left.data(), left.size()), static_cast<ssize_t>(secret.size()));
    left.resize(secret.size());
    EXPECT_EQ(left, secret);
    close(held);
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
}

}  // namespace
