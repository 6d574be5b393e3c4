// The datatype session block of the front end: an unusable QZ_SYSTEM, the
// settings from the environment, and the block built once per process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cl/hdr/pm.h"
#include "embed/frontend/fe_child.h"
#include "embed/frontend/fe_internal.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/ug.h"

namespace {

// Checks the datatype set-up by what a child process prints and how it exits. A child changes its
// own environment, calls the set-up and writes the resulting fields to standard error as one line
// to compare, while reported errors are sought on standard output. This keeps the once-only state
// and the environment changes out of the test process; only the null-string test runs there
// directly. Altered installations are temporary trees that link to the real one named by QZ_SYSTEM
// and differ from it in a single file.
std::string installation() {
    const char* s = std::getenv("QZ_SYSTEM");
    return s != nullptr ? s : "";
}

// A directory that exists but holds no installation.
std::string wrong_tree() {
    // mkdtemp writes the final name into this array, and the returned string copies it before the
    // array goes out of scope.
    char tmpl[] = "/tmp/fe_wrongtreeXXXXXX";
    const char* d = mkdtemp(tmpl);
    return d != nullptr ? d : "/tmp";
}

// One way of spoiling QZ_SYSTEM, with the exact diagnosis expected for it.
struct SystemCase {
    const char* label;
    int kind;  // 0 unset, 1 empty, 2 nowhere, 3 wrong tree
    const char* text;
};

// Both tests below run over the same cases, so the failure path alone and the whole set-up must
// give the same text.
class BadSystem : public ::testing::TestWithParam<SystemCase> {};

// Called inside the child, so the parent's QZ_SYSTEM stays as it was. Unset and empty are separate
// cases although they share one diagnosis.
void set_system(int kind, const std::string& wrong) {
    switch (kind) {
    case 0: unsetenv("QZ_SYSTEM"); break;
    case 1: setenv("QZ_SYSTEM", "", 1); break;
    case 2: setenv("QZ_SYSTEM", "/nonexistent/fe1/installation", 1); break;
    default: setenv("QZ_SYSTEM", wrong.c_str(), 1); break;
    }
}

// The start-up failure path on its own: the text on standard error, then
// the exception nobody takes ends the process with status 1.
TEST_P(BadSystem, StartupFailureExplainsAndExitsOne) {
    const SystemCase& c = GetParam();
    // Made before the fork and removed by the parent, because the child is expected to end inside
    // the body and cannot clean up.
    const std::string wrong = wrong_tree();
    const ChildResult r = fe_run_child([&] {
        set_system(c.kind, wrong);
        fe_startup_failed();
    });
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.label << ": " << r.err;
    rmdir(wrong.c_str());
}

// The whole set-up: the facility cannot start without its installation.
TEST_P(BadSystem, FeadfcbExplainsAndExitsOne) {
    const SystemCase& c = GetParam();
    const std::string wrong = wrong_tree();
    const ChildResult r = fe_run_child([&] {
        set_system(c.kind, wrong);
        setenv("QZ_TIMEZONE_NAME", "GMT", 1);
        FEadfcb();
        // Written only if FEadfcb returns. The child would then exit with 0, and the failed status
        // check below would show this line.
        std::fputs("set-up returned\n", stderr);
    });
    EXPECT_EQ(r.status, 1) << c.label << ": " << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.label << ": " << r.err;
    rmdir(wrong.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSystem,
    ::testing::Values(SystemCase{"unset", 0, "FEadfcb: QZ_SYSTEM IS NOT SET\n"},
                      SystemCase{"empty", 1, "FEadfcb: QZ_SYSTEM IS NOT SET\n"},
                      SystemCase{"nowhere", 2, "FEadfcb: QZ_SYSTEM DOES NOT EXIST\n"},
                      SystemCase{"wrong tree", 3, "FEadfcb: QZ_SYSTEM IS NOT SET CORRECTLY\n"}),
    [](const auto& info) {
        // Test names may not contain blanks, so "wrong tree" becomes "wrong_tree".
        std::string s = info.param.label;
        for (char& ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

// Every look at the installation runs in a child: the compatibility library
// keeps what it found for the life of the process.
TEST(SystemDiagnosis, SoundInstallationGivesNoText) {
    // Without an installation to look at, the child's answer would say nothing about the
    // diagnosis.
    ASSERT_FALSE(installation().empty());
    // A sound result prints "none" instead of nothing, so a child that dies early cannot pass.
    const ChildResult r = fe_run_child([] { std::fputs(fe_system_diagnosis() ? "text" : "none", stderr); });
    EXPECT_EQ(r.err, "none");
}

// ---------------------------------------------------------------------------

ADF_SESSION_BLOCK fresh() {
    // Sets by hand the defaults these tests look at, with the same values as init_block, so that
    // the settings can be tried without starting the facility.
    ADF_SESSION_BLOCK b{};
    b.scb_currency[0] = '$';
    b.scb_money_prec = 2;
    b.scb_decimal_char = '.';
    return b;
}

// For a text that is refused, sign and currency hold the untouched defaults, 0 and "$".
struct MoneyCase {
    const char* text;
    bool ok;
    u_i4 sign;
    const char* currency;
};

// The cases sit on the limits of the length check: "l:" has 2 characters, below the least of 3,
// and "l:ABCDE" has 7, above the most of 6. A four-character text beginning with n is compared
// only with "none", so "n:AB" is refused while "n:X" passes.
TEST(Settings, MoneyFormat) {
    const MoneyCase cases[] = {
        {"NONE", true, 2, "$"},   {"t:EUR", true, 1, "EUR"}, {"l:", false, 0, "$"},
        {"l:ABCDE", false, 0, "$"}, {"n:X", true, 0, "X"},   {"n:AB", false, 0, "$"},
        {"x:$", false, 0, "$"},   {"L:kr", true, 0, "kr"},
    };
    for (const MoneyCase& c : cases) {
        const ChildResult r = fe_run_child([&] {
            ADF_SESSION_BLOCK b = fresh();
            // A writable copy, since the function lower-cases the first character in place.
            char text[16];
            std::snprintf(text, sizeof text, "%s", c.text);
            FEapply_money_format(&b, text);
            std::fprintf(stderr, "%u %.5s", b.scb_money_sign, b.scb_currency);
        });
        EXPECT_EQ(r.err, std::to_string(c.sign) + " " + c.currency) << c.text;
        // The error must appear for refused texts and be absent for accepted ones.
        EXPECT_EQ(r.out.find("E_UG0021") != std::string::npos, !c.ok) << c.text << ": " << r.out;
    }
}

TEST(Settings, MoneyPrecisionAndDecimal) {
    const ChildResult r = fe_run_child([] {
        ADF_SESSION_BLOCK b = fresh();
        char p1[] = "1abc", p3[] = "3", d1[] = ",", d2[] = "..";
        FEapply_money_prec(&b, p1);
        std::fprintf(stderr, "%u ", b.scb_money_prec);
        // Back to 2, so that the refused "3" is seen to leave 2 and not the 1 of the step before.
        b.scb_money_prec = 2;
        FEapply_money_prec(&b, p3);
        std::fprintf(stderr, "%u ", b.scb_money_prec);
        FEapply_decimal(&b, d1);
        std::fprintf(stderr, "%c ", b.scb_decimal_char);
        FEapply_decimal(&b, d2);
        std::fprintf(stderr, "%c", b.scb_decimal_char);
    });
    // The second comma shows that the refused ".." did not disturb the value set by ",".
    EXPECT_EQ(r.err, "1 2 , ,");
    EXPECT_NE(r.out.find("E_UG0022"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("E_UG0023"), std::string::npos) << r.out;
}

TEST(Settings, DateFormatIsLowerCasedAndLookedUp) {
    const ChildResult r = fe_run_child([] {
        ADF_SESSION_BLOCK b = fresh();
        // Arrays, not literals, because the text is lower-cased in place; the printed "iso" proves
        // it.
        char iso[] = "ISO", bad[] = "martian";
        FEapply_date_format(&b, iso);
        std::fprintf(stderr, "%u %s ", b.scb_date_format, iso);
        FEapply_date_format(&b, bad);
        std::fprintf(stderr, "%u", b.scb_date_format);
    });
    // The second 3 shows that the unknown word left the earlier format alone.
    EXPECT_EQ(r.err, "3 iso 3");
    EXPECT_NE(r.out.find("E_UG0020"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("martian"), std::string::npos) << r.out;
}

TEST(Settings, NullStringIsCopied) {
    ADF_SESSION_BLOCK b = fresh();
    char text[] = "<null>";
    FEapply_null(&b, text);
    // Had the block kept the caller's pointer, it would now read "Xnull>".
    text[0] = 'X';
    EXPECT_STREQ(b.scb_null_string, "<null>");
    EXPECT_EQ(b.scb_null_len, 6);
}

// ---------------------------------------------------------------------------

TEST(SessionBlock, BuiltOnceFromTheEnvironment) {
    const ChildResult r = fe_run_child([] {
        setenv("QZ_TIMEZONE_NAME", "GMT", 1);
        setenv("QZ_DECIMAL", ",", 1);
        setenv("QZ_MONEY_FORMAT", "t:EUR", 1);
        // Set but empty, which still counts for this variable: flag 1 and character 0 are expected
        // below.
        setenv("QZ_UNICODE_SUBS", "", 1);
        setenv("QZ_NULL_STRING", "-", 1);
        ADF_SESSION_BLOCK* b = FEadfcb();
        // Changed after the build, so a second build would show '.' where the comma is expected.
        setenv("QZ_DECIMAL", ".", 1);
        ADF_SESSION_BLOCK* again = FEadfcb();
        std::fprintf(stderr, "%d %c %u %.3s %d %d %s %u %d %d", b == again, b->scb_decimal_char,
                     b->scb_money_sign, b->scb_currency, b->scb_unicode_subs_set,
                     b->scb_unicode_subs_char, b->scb_null_string, b->scb_query_language,
                     b->scb_server != nullptr, b->scb_date_alias);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // In order: same block, decimal character, money sign 1 for "t:", currency, substitution flag
    // and character, null string, query language, server attached, date alias.
    EXPECT_EQ(r.err, "1 , 1 EUR 1 0 - 1 1 1");
}

// A copy of the installation whose config.dat names another date alias;
// everything else links to the real tree.
std::string tree_with_alias(const std::string& alias) {
    const std::string src = installation() + "/varnel/files";
    char tmpl[] = "/tmp/fe_aliastreeXXXXXX";
    const std::string root = mkdtemp(tmpl);
    const std::string files = root + "/varnel/files";
    mkdir((root + "/varnel").c_str(), 0755);
    mkdir(files.c_str(), 0755);
    // The copy holds just these entries and config.dat, so whatever else the set-up comes to need
    // from the directory must be added here.
    for (const char* e : {"charsets", "collation", "dynamic", "english", "protect.dat", "symbol.tbl",
                          "ucharmaps", "zoneinfo"}) {
        const std::string from = src + "/" + e;
        const std::string to = files + "/" + e;
        if (symlink(from.c_str(), to.c_str()) != 0) ADD_FAILURE() << to;
    }
    FILE* in = std::fopen((src + "/config.dat").c_str(), "r");
    FILE* out = std::fopen((files + "/config.dat").c_str(), "w");
    char line[512];
    // Drops the alias lines of the real file, so the one written below is the only one.
    while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr)
        if (std::strstr(line, "config.date_alias") == nullptr) std::fputs(line, out);
    // An empty alias writes no line at all, which tests the default for a missing key.
    if (!alias.empty()) std::fprintf(out, "qz.*.config.date_alias: %s\n", alias.c_str());
    if (in != nullptr) std::fclose(in);
    std::fclose(out);
    return root;
}

TEST(SessionBlock, DateAliasFromTheConfiguration) {
    // Mixed case shows that the comparison ignores case; "julian" gives 0 for an unknown word, and
    // "" gives the default 1.
    const struct {
        const char* alias;
        int want;
    } cases[] = {{"ANSIDATE", 2}, {"VarnelDate", 1}, {"julian", 0}, {"", 1}};
    for (const auto& c : cases) {
        const std::string root = tree_with_alias(c.alias);
        const ChildResult r = fe_run_child([&] {
            setenv("QZ_SYSTEM", root.c_str(), 1);
            setenv("QZ_TIMEZONE_NAME", "GMT", 1);
            std::fprintf(stderr, "%d", FEadfcb()->scb_date_alias);
        });
        EXPECT_EQ(r.err, std::to_string(c.want)) << c.alias << ": " << r.out;
        // Removes the links themselves and not the real files they lead to.
        const std::string rm = "rm -rf " + root;
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }
}

// A copy of the installation in which one file of the files directory (rel)
// is empty or a directory; everything else links to the real tree.
std::string tree_with_broken(const std::string& rel, bool directory) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/fe_brokentreeXXXXXX";
    const fs::path root = mkdtemp(tmpl);
    fs::path from = fs::path(installation()) / "varnel/files";
    fs::path to = root / "varnel/files";
    fs::create_directories(to);
    // Down the path: each directory on it is made, its other entries linked.
    const fs::path path(rel);
    // For "charsets/utf8/desc.chx" the first round links everything but charsets and makes that
    // directory, the second does the same for utf8 inside it, and the third links the neighbours
    // of desc.chx and leaves its name free.
    for (auto part = path.begin(); part != path.end(); ++part) {
        for (const auto& e : fs::directory_iterator(from))
            if (e.path().filename() != *part) fs::create_symlink(e.path(), to / e.path().filename());
        from /= *part;
        to /= *part;
        // The last part is not made here; it becomes the empty file or the directory after the
        // loop.
        if (std::next(part) != path.end()) fs::create_directory(to);
    }
    if (directory)
        fs::create_directory(to);
    else
        std::ofstream(to.string()).close();
    return root.string();
}

// A start-up that a broken collation, character-map or character-set file
// ends says which file and why: the set-up of the collation and the map
// ends the process, the character-set selection returns its failure.
TEST(SessionBlock, BrokenStartUpFileIsNamed) {
    // The status column follows from where the failure arises: the collation and map cases end
    // inside FEadfcb with 1, while a character-set failure comes back from QZUGinit, the body
    // returns and the child exits with 0.
    const struct {
        const char* rel;
        bool directory;
        const char* why;
        int status;
    } cases[] = {{"collation/udefault", false, "empty, cut short or malformed", 1},
                 {"collation/udefault", true, "Is a directory", 1},
                 {"ucharmaps/default", false, "empty, cut short or malformed", 1},
                 {"ucharmaps/default", true, "Is a directory", 1},
                 {"charsets/utf8/desc.chx", false, "empty, cut short or malformed", 0},
                 {"charsets/utf8/desc.chx", true, "Is a directory", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + (c.directory ? " directory" : " empty"));
        const std::string root = tree_with_broken(c.rel, c.directory);
        const ChildResult r = fe_run_child([&] {
            setenv("QZ_SYSTEM", root.c_str(), 1);
            setenv("QZ_TIMEZONE_NAME", "GMT", 1);
            // With UTF-8 selected, FEadfcb goes on to load the Unicode collation.
            setenv("QZ_CHARSET", "UTF8", 1);
            if (QZUGinit() == OK) FEadfcb();
        });
        // Texts are wrapped at blanks: compare with every run of white
        // space made one blank.
        std::string said;
        // Both streams are searched, because the collation failure is written to standard error
        // and the character-set failure goes through the error reporter.
        for (char ch : r.out + r.err) {
            // The cast matters: isspace is undefined for the negative values a plain char can
            // have.
            const bool blank = std::isspace(static_cast<unsigned char>(ch)) != 0;
            if (!blank) said += ch;
            else if (!said.empty() && said.back() != ' ') said += ' ';
        }
        EXPECT_EQ(r.status, c.status) << said;
        EXPECT_NE(said.find(root + "/varnel/files/" + c.rel), std::string::npos) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
        std::filesystem::remove_all(root);
    }
}

}  // namespace
