// The configuration store in a UTF-8 installation: names fold by
// character, and values with broken sequences still read back as written.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/pm.h"

namespace fs = std::filesystem;

namespace {

class Utf8Store : public testing::Test {
protected:
    // The character set is chosen once for the suite, before the first context is made, since
    // folding and writing both go by it.
    static void SetUpTestSuite() {
        CL_SYSCALL_ERROR err;
        ASSERT_EQ(CMset_attr("utf8", &err), OK);
    }
    void SetUp() override {
        ASSERT_EQ(PMmInit(&ctx), OK);
        char tmpl[] = "/tmp/pm_utf8_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        PMmFree(ctx);
        fs::remove_all(dir);
    }
    // Returns the fixture's one location, so a second call overwrites what the first gave; use
    // each result before asking for the next.
    LO_PATH* loc(const std::string& file) {
        std::snprintf(buf, sizeof buf, "%s", (dir / file).c_str());
        LOfroms(LO_KIND_PATH_FILE, buf, &location);
        return &location;
    }
    std::string listing(PM_STORE* c) {
        std::string out;
        PM_SCAN_REC state{};
        const char* n = nullptr;
        const char* v = nullptr;
        for (STATUS s = PMmScan(c, "^", &state, nullptr, &n, &v); s == OK;
             s = PMmScan(c, nullptr, &state, nullptr, &n, &v))
            out += std::string(n) + "=" + v + "\n";
        return out;
    }

    PM_STORE* ctx = nullptr;
    fs::path dir;
    char buf[LO_MAX_LOC + 1];
    LO_PATH location;
};

TEST_F(Utf8Store, NamesFoldByCharacter) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // load.
    std::ofstream(dir / "in.txt") << "qz.caf\xC3\xA9.x: \xC3\xA9t\xC3\xA9\n";
    ASSERT_EQ(PMmLoad(ctx, loc("in.txt"), nullptr), OK);
    const char* v = nullptr;
    // The two bytes C3 A9 fold together to C3 89, the capital letter; the value is left as it was.
    ASSERT_EQ(PMmGet(ctx, "QZ.CAF\xC3\x89.X", &v), OK);
    EXPECT_STREQ(v, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(listing(ctx), "QZ.CAF\xC3\x89.X=\xC3\xA9t\xC3\xA9\n");
}

TEST_F(Utf8Store, BrokenSequencesRoundTrip) {
    // A lone lead byte before the end, a stray continuation byte, a lead
    // byte followed by a quote.
    ASSERT_EQ(PMmInsert(ctx, "qz.a", "x\xC3"), OK);
    ASSERT_EQ(PMmInsert(ctx, "qz.b", "\xA9y"), OK);
    ASSERT_EQ(PMmInsert(ctx, "qz.c", "\xC3'z w"), OK);
    ASSERT_EQ(PMmInsert(ctx, "qz.d", "\xE4\xB8\x80 ok"), OK);
    // Bytes that form no whole character are written in octal, C3 as \303 and A9 as \251, so the
    // reader does not join them to what follows. The whole character in qz.d is kept as it is.
    ASSERT_EQ(PMmWrite(ctx, loc("out.dat")), OK);
    PM_STORE* again = nullptr;
    ASSERT_EQ(PMmInit(&again), OK);
    ASSERT_EQ(PMmLoad(again, loc("out.dat"), nullptr), OK);
    EXPECT_EQ(listing(again), listing(ctx));
    PMmFree(again);
}

}  // namespace
