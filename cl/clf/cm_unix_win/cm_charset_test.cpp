// Character-set selection, description files, the built-in Latin-1 tables,
// the platform's character-set name and collation files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cl/clf/cm_unix_win/cmlocal.h"
#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"
#include "tools/testsupport/irregular.h"

namespace fs = std::filesystem;

namespace {

// A private installation: <root>/varnel/files holds the character sets,
// <root>/admin is the admin directory. Set before the first name lookup.
fs::path g_root;
std::string g_shipped;  // the build's installation tree, when the test runs under it

// Google Test runs SetUp once before the first test and TearDown once after the last, so the whole
// program shares one scratch tree. Tests that leave files behind leave them for later tests too,
// which is why many of them remove their own character-set directory.
class InstallationEnv : public testing::Environment {
  public:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/cm_charset_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        // The inherited value must be saved before the setenv below replaces it. CmShipped reads
        // it later to find the installed files, and skips itself when the variable was not set.
        if (const char* sys = std::getenv("QZ_SYSTEM")) g_shipped = sys;
        fs::create_directories(g_root / "varnel/files/charsets");
        fs::create_directories(g_root / "admin/collation");
        fs::create_directories(g_root / "admin/ucharmaps");
        setenv("QZ_SYSTEM", g_root.c_str(), 1);
        setenv("QZ_ADMIN", (g_root / "admin").c_str(), 1);
        // Values inherited from the caller's shell are dropped, so a test sees only the names it
        // sets itself.
        unsetenv("QZ_CONFIG");
        unsetenv("QZ_INSTALLATION");
        unsetenv("QZ_CHARSET");
    }
    void TearDown() override { fs::remove_all(g_root); }
};

// Registration happens during static initialisation, ahead of main. Google Test takes ownership of
// the object, so nothing here deletes it.
const testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new InstallationEnv);

// The directory name is used exactly as given. Callers pass it in lower case, since that is the
// form in which the character-set functions look for it.
fs::path desc_path(const std::string& dir) { return g_root / "varnel/files/charsets" / dir / "desc.chx"; }

// A description file: attribute 0x4000 | c for every byte (little-endian),
// and the case table c ^ 0x55.
std::vector<u_i1> sample_desc() {
    // The layout is 256 two-byte attributes followed by 256 case bytes, 768 bytes in all. For c =
    // 0x41 the attribute is 0x4041, stored as d[130] = 0x41 and d[131] = 0x40, and the case byte
    // is d[577] = 0x14. The built-in attribute of 'A' is 0x0A01, so a test can tell a loaded table
    // from the default one.
    std::vector<u_i1> d(CM_DESC_SIZE);
    for (int c = 0; c < 256; ++c) {
        const u_i2 a = static_cast<u_i2>(0x4000 | c);
        d[2 * c] = static_cast<u_i1>(a & 0xFF);
        d[2 * c + 1] = static_cast<u_i1>(a >> 8);
        d[512 + c] = static_cast<u_i1>(c ^ 0x55);
    }
    return d;
}

void write_file(const fs::path& p, const std::vector<u_i1>& data) {
    // An ofstream does not create missing directories, so they are made first. Truncation lets a
    // test replace a longer file of the same name without keeping its tail.
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Restores the process-wide character-set state after each test.
class CmTest : public testing::Test {
  protected:
    void SetUp() override {
        // Both function tables are copied whole, because selecting a character set changes entries
        // in them. The copies also serve as the reference in tests which expect that nothing was
        // switched.
        st_ = ST_fvp;
        cv_ = CV_fvp;
        attr_ = CM_AttrTab;
        case_ = CM_CaseTab;
        dbl_ = CM_isDBL;
        utf8_ = CM_isUTF8;
        // Each test starts with double-byte on and UTF-8 off. A later CM_isDBL of 0 therefore
        // proves that a single-byte set was selected, and a 1 after a failure proves that the
        // flags were not reached.
        CM_isDBL = 1;
        CM_isUTF8 = 0;
        std::memset(&err_, 0, sizeof err_);
    }
    void TearDown() override {
        // The table pointers, flags and function tables are process-wide, so without this a test
        // that loads a set would change the starting point of the next one. QZ_SYSTEM and QZ_ADMIN
        // stay, because they belong to the whole run.
        ST_fvp = st_;
        CV_fvp = cv_;
        CM_AttrTab = attr_;
        CM_CaseTab = case_;
        CM_isDBL = dbl_;
        CM_isUTF8 = utf8_;
        unsetenv("QZ_INSTALLATION");
        unsetenv("QZ_CHARSET");
        unsetenv("QZ_CHARSETAB");
    }
    // Addresses are compared, not contents: a loaded table would not count as the default even if
    // it held the same values.
    bool DefaultTables() const { return CM_AttrTab == CM_DefAttrTab && CM_CaseTab == CM_DefCaseTab; }

    ST_FUNCTIONS st_;
    CV_FUNCTIONS cv_;
    const u_i2* attr_;
    const u_i1* case_;
    u_i1 dbl_, utf8_;
    CL_SYSCALL_ERROR err_;
};

TEST(CmLatin1, DefaultTablesFollowTheLatin1Rules) {
    for (int c = 0; c < 256; ++c) {
        const u_i2 a = CM_DefAttrTab[c];
        // 0xD7 and 0xF7 are the multiplication and division signs, which sit inside the two letter
        // ranges without being letters.
        const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
        EXPECT_EQ((a & CM_A_UPPER) != 0, upper) << c;
        EXPECT_EQ((a & CM_A_LOWER) != 0, lower) << c;
        // 0xDF (sharp s) and 0xFF (y with diaeresis) are letters whose upper-case forms lie
        // outside Latin-1, so they count as alphabetic without case.
        EXPECT_EQ((a & CM_A_NCALPHA) != 0, c == 0xDF || c == 0xFF) << c;
        EXPECT_EQ((a & CM_A_SPACE) != 0, (c >= 9 && c <= 13) || c == ' ') << c;
        EXPECT_EQ((a & CM_A_CONTROL) != 0, c < 0x20 || (c >= 0x7F && c <= 0x9F)) << c;
        EXPECT_EQ(a & (CM_A_DBL1 | CM_A_DBL2), 0) << c;
        EXPECT_EQ((a & CM_A_HEX) != 0, std::isxdigit(c) != 0 && c < 0x80) << c;
        // ispunct accepts the underscore in ASCII, but the table does not mark it as punctuation,
        // hence the exception. The c < 0x80 test comes first and keeps the upper half out of the
        // locale's hands.
        EXPECT_EQ((a & CM_A_PUNCT) != 0, c < 0x80 && std::ispunct(c) && c != '_') << c;
        // Case partners swap and return.
        EXPECT_EQ(CM_DefCaseTab[CM_DefCaseTab[c]], c) << c;
        if (upper) {
            EXPECT_TRUE(CM_DefAttrTab[CM_DefCaseTab[c]] & CM_A_LOWER) << c;
        }
        // Characters without case, 0xDF and 0xFF among them, map to themselves, so a case mapping
        // can index the table with any byte without testing for a letter first.
        if (!upper && !lower) {
            EXPECT_EQ(CM_DefCaseTab[c], c) << c;
        }
    }
    // Whole attribute words are compared here, so bits that the loop above does not test are
    // pinned as well.
    EXPECT_EQ(CM_DefAttrTab[static_cast<u_i1>('A')], 0x0A01);
    EXPECT_EQ(CM_DefAttrTab[static_cast<u_i1>('g')], 0x0202);
    EXPECT_EQ(CM_DefAttrTab[static_cast<u_i1>('5')], 0x0C08);
    EXPECT_EQ(CM_DefAttrTab[static_cast<u_i1>('_')], 0x0220);
    EXPECT_EQ(CM_DefAttrTab[static_cast<u_i1>('#')], 0x1420);
    EXPECT_EQ(CM_DefAttrTab[static_cast<u_i1>(' ')], 0x0030);
    EXPECT_EQ(CM_DefAttrTab[static_cast<u_i1>('\t')], 0x0050);
    EXPECT_EQ(CM_DefAttrTab[0xDF], 0x0204);
    EXPECT_EQ(CM_DefAttrTab[0xD7], 0x0020);
    EXPECT_EQ(CM_DefAttrTab[0xFF], 0x0204);
    EXPECT_EQ(CM_BytesForUTF8[0x7F], 1);
    // The length comes from the bit pattern of the first byte alone, not from validity: 0xC0 gives
    // 2 although no well-formed sequence begins with it.
    EXPECT_EQ(CM_BytesForUTF8[0xC0], 2);
    EXPECT_EQ(CM_BytesForUTF8[0xEF], 3);
    EXPECT_EQ(CM_BytesForUTF8[0xF7], 4);
    EXPECT_EQ(CM_BytesForUTF8[0xF8], 1);
}

// The length of a UTF-8 character by its first byte, over all 256: the
// ranges a first byte leads, 1 for bytes that lead none; the table read
// inline agrees.
TEST(CmUtf8, LeadByteLengthsOverEveryByte) {
    struct Range {
        int from, to, bytes;
    };
    const Range ranges[] = {{0x00, 0x7F, 1}, {0x80, 0xBF, 1}, {0xC0, 0xDF, 2},
                            {0xE0, 0xEF, 3}, {0xF0, 0xF7, 4}, {0xF8, 0xFF, 1}};
    // The count checks the range list itself: 128 + 64 + 32 + 16 + 8 + 8 = 256. A gap or an
    // overlap that changes the total would show up here.
    int seen = 0;
    for (const Range& r : ranges)
        for (int b = r.from; b <= r.to; ++b, ++seen) {
            EXPECT_EQ(CMutf8_lead_bytes(static_cast<u_i1>(b)), r.bytes) << std::hex << b;
            EXPECT_EQ(CM_BytesForUTF8[b], r.bytes) << std::hex << b;
        }
    EXPECT_EQ(seen, 256);
}

TEST_F(CmTest, EmptyNameKeepsTheBuiltInTables) {
    // An empty name and a null name both mean that no set was chosen. That is a success, and
    // neither the flags nor the function tables move.
    EXPECT_EQ(CMset_attr("", &err_), OK);
    EXPECT_EQ(CMset_attr(nullptr, &err_), OK);
    EXPECT_TRUE(DefaultTables());
    EXPECT_EQ(CM_isDBL, 1);
    EXPECT_EQ(ST_fvp.bcompare, st_.bcompare);
}

TEST_F(CmTest, Utf8SelectsTheUtf8RowAndLoadsItsTables) {
    const auto desc = sample_desc();
    write_file(desc_path("utf8"), desc);
    EXPECT_EQ(CMset_attr("UTF8", &err_), OK);
    EXPECT_EQ(CM_isUTF8, 1);
    // UTF-8 sets both flags, and the string functions come from the double-byte row. Code that
    // needs to tell UTF-8 from other multi-byte sets has to ask for CM_isUTF8 as well.
    EXPECT_EQ(CM_isDBL, 1);
    EXPECT_EQ(CMischarset_utf8(), 1);
    EXPECT_EQ(CMischarset_doublebyte(), 1);
    EXPECT_EQ(ST_fvp.bcompare, QZSTbcompare_DB);
    EXPECT_EQ(CM_AttrTab[static_cast<u_i1>('A')], 0x4000 | 'A');
    EXPECT_EQ(CM_AttrTab[0xFF], 0x40FF);
    EXPECT_EQ(CM_CaseTab[0x12], 0x12 ^ 0x55);
    // Other tests put their own entry at this path, the one with a FIFO or a directory among them,
    // so the set must not outlive this test.
    fs::remove_all(desc_path("utf8").parent_path());
}

TEST_F(CmTest, SingleByteSetSwitchesTheFunctionTables) {
    write_file(desc_path("win1252"), sample_desc());
    EXPECT_EQ(CMset_attr("win1252", &err_), OK);
    EXPECT_EQ(CM_isDBL, 0);
    EXPECT_EQ(CM_isUTF8, 0);
    // Two entries are sampled to show that the single-byte row replaced the double-byte one for
    // more than a single function.
    EXPECT_EQ(ST_fvp.bcompare, QZSTbcompare_SB);
    EXPECT_EQ(ST_fvp.zapblank, QZSTzapblank_SB);
    EXPECT_EQ(CM_AttrTab[static_cast<u_i1>('a')], 0x4000 | 'a');
    // A later selection starts again from the built-in tables.
    EXPECT_EQ(CMset_attr("", &err_), OK);
    EXPECT_TRUE(DefaultTables());
    fs::remove_all(desc_path("win1252").parent_path());
}

TEST_F(CmTest, BadNamesFailBeforeAnyFileIsLookedAt) {
    // The first name has nine characters, one more than a set name may keep; each of the others
    // holds a character that is neither letter nor digit.
    for (const char* name : {"ABCDEFGHI", "iso-8859", "a/b", "..", "x y"}) {
        // The error block is cleared on each pass, so the call number left by the previous name
        // cannot satisfy the check for this one.
        std::memset(&err_, 0, sizeof err_);
        // A malformed name gives FAIL, while a well-formed name that is unknown or has no file
        // gives CM_NOCHARSET. Flags and tables stay as they were in both cases.
        EXPECT_EQ(CMset_attr(name, &err_), FAIL) << name;
        EXPECT_EQ(err_.callid, 35) << name;
        EXPECT_STREQ(err_.source, "cl/clf/cm_unix_win/cmafile");
        EXPECT_TRUE(DefaultTables());
        EXPECT_EQ(CM_isDBL, 1);
    }
}

TEST_F(CmTest, NameIsLookedForInLowerCase) {
    // Only the lower-case directory exists. On a case-sensitive file system the upper-case request
    // below can succeed only if the name is lowered before the path is built.
    write_file(desc_path("iso88591"), sample_desc());
    EXPECT_EQ(CMset_attr("ISO88591", &err_), OK);
    EXPECT_EQ(CM_isDBL, 0);
    EXPECT_EQ(CM_AttrTab[static_cast<u_i1>('Z')], 0x4000 | 'Z');
    fs::remove_all(desc_path("iso88591").parent_path());
}

TEST_F(CmTest, ShortDescriptionFileFailsAfterTheSwitch) {
    auto desc = sample_desc();
    // 700 bytes hold all 512 attribute bytes but only 188 of the 256 case entries. A partly filled
    // table must not be put in use, so both pointers are expected to stay on the built-in tables.
    desc.resize(700);
    write_file(desc_path("greek"), desc);
    EXPECT_EQ(CMset_attr("GREEK", &err_), FAIL);
    EXPECT_EQ(err_.callid, 38);  // read
    // Reaching the end of a file early is not a system error, so the call number names the read
    // while the status stays OK.
    EXPECT_EQ(err_.status, OK);
    EXPECT_TRUE(DefaultTables());
    // The flags and function tables are switched before the file is read, and a failed read does
    // not switch them back. A caller that gets FAIL here is left with single-byte functions and
    // the built-in tables.
    EXPECT_EQ(CM_isDBL, 0);
    EXPECT_EQ(ST_fvp.bcompare, QZSTbcompare_SB);
    fs::remove_all(desc_path("greek").parent_path());
}

// A FIFO that no one writes, or a directory, in place of the description
// file: the open fails at once, with the reason, and the built-in tables
// stay.
TEST_F(CmTest, DescriptionFileThatIsNotRegularFailsAtTheOpen) {
    const std::string path = desc_path("utf8").string();
    fs::create_directories(desc_path("utf8").parent_path());
    for (irregular::Kind k : irregular::kBoth) {
        SCOPED_TRACE(irregular::name(k));
        ASSERT_TRUE(irregular::place(path, k));
        // The lambda folds its checks into one returned number: the real status when call number,
        // reason and tables are right, otherwise -1. The answered field is checked separately,
        // because a plain blocking open of a FIFO without a writer would never return.
        const irregular::Answer a = irregular::in_child([&] {
            const STATUS st = CMset_attr("UTF8", &err_);
            const int want = k == irregular::Kind::kFifo ? EINVAL : EISDIR;
            const bool at_open = err_.callid == 35 && err_.errnum == want && DefaultTables();
            return at_open ? long{st} : -1L;
        });
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, FAIL);
    }
    fs::remove_all(desc_path("utf8").parent_path());
}

TEST_F(CmTest, UnknownOrMissingSetIsNoCharset) {
    // The file is present but the name is not one of the known sets, so the lookup of the name
    // decides before the file does. KOI8 below is the opposite case: a known name whose file is
    // missing, reported with ENOENT.
    write_file(desc_path("latin9"), sample_desc());
    EXPECT_EQ(CMset_attr("latin9", &err_), CM_NOCHARSET);
    EXPECT_EQ(err_.callid, 35);
    EXPECT_TRUE(DefaultTables());
    EXPECT_EQ(CM_isDBL, 1);
    fs::remove_all(desc_path("latin9").parent_path());

    std::memset(&err_, 0, sizeof err_);
    EXPECT_EQ(CMset_attr("KOI8", &err_), CM_NOCHARSET);  // known, but no file
    EXPECT_EQ(err_.callid, 35);
    EXPECT_EQ(err_.errnum, ENOENT);
    // Unlike the short file in the GREEK test, a missing file is found out before the switch, so
    // the double-byte flag keeps its starting value.
    EXPECT_EQ(CM_isDBL, 1);
}

TEST_F(CmTest, CharsetNameComesFromTheInstallationsVariable) {
    // Nine bytes are enough for the longest name, eight characters and the terminating NUL.
    char name[9];
    setenv("QZ_CHARSET", "utf8", 1);
    CMget_charset_name(name);
    EXPECT_STREQ(name, "utf8");

    setenv("QZ_CHARSET", "WIN1252", 1);
    // With an installation code set, the code is appended to the variable's name: "AB" makes the
    // lookup read QZ_CHARSETAB. That variable is not set yet, so the result is empty even though
    // QZ_CHARSET has a value.
    setenv("QZ_INSTALLATION", "AB", 1);
    CMget_charset_name(name);
    EXPECT_STREQ(name, "");  // no fallback to QZ_CHARSET

    setenv("QZ_CHARSETAB", "CHINESES1", 1);
    CMget_charset_name(name);
    EXPECT_STREQ(name, "CHINESES");  // cut at 8

    unsetenv("QZ_INSTALLATION");
    unsetenv("QZ_CHARSET");
    CMget_charset_name(name);
    EXPECT_STREQ(name, "");
    // CMset_charset joins the two steps, fetching the name and selecting the set. Without a name
    // it succeeds and leaves the built-in tables, like an empty name passed to CMset_attr.
    EXPECT_EQ(CMset_charset(&err_), OK);
    EXPECT_TRUE(DefaultTables());

    write_file(desc_path("utf8"), sample_desc());
    setenv("QZ_CHARSET", "utf8", 1);
    EXPECT_EQ(CMset_charset(&err_), OK);
    EXPECT_EQ(CM_isUTF8, 1);
    fs::remove_all(desc_path("utf8").parent_path());
}

TEST_F(CmTest, ReadAndWriteDescriptionFiles) {
    const auto desc = sample_desc();
    // CMwrite_attr creates the file but not its directory, so the test has to make it. The "nodir"
    // call further down shows the failure when this is left out.
    fs::create_directories(desc_path("ucs2").parent_path());
    // The name is lowered for writing as it is for reading: "UCS2" lands in the ucs2 directory.
    EXPECT_EQ(CMwrite_attr("UCS2", desc.data(), &err_), OK);
    EXPECT_EQ(fs::file_size(desc_path("ucs2")), 768u);
    EXPECT_EQ(CMread_attr("ucs2", nullptr, &err_), OK);
    EXPECT_EQ(CM_AttrTab[static_cast<u_i1>('q')], 0x4000 | 'q');
    EXPECT_EQ(CM_isDBL, 1);  // flags and function tables untouched
    EXPECT_EQ(ST_fvp.bcompare, st_.bcompare);

    const std::string path = desc_path("ucs2").string();
    // A given path takes the place of the lookup by name, so a name with no set behind it works.
    // An empty name still wins over the path and puts the built-in tables back.
    EXPECT_EQ(CMread_attr("anything", path.c_str(), &err_), OK);
    EXPECT_EQ(CMread_attr("", path.c_str(), &err_), OK);
    EXPECT_TRUE(DefaultTables());
    EXPECT_EQ(CMread_attr("ucs4", nullptr, &err_), CM_NOCHARSET);
    EXPECT_TRUE(DefaultTables());
    // No directory to write into.
    EXPECT_EQ(CMwrite_attr("nodir", desc.data(), &err_), FAIL);
    EXPECT_EQ(err_.callid, 35);
    fs::remove_all(desc_path("ucs2").parent_path());
}

// The description files the build installs agree with the built-in tables.
TEST(CmShipped, DescriptionFilesMatchTheBuiltInTables) {
    if (g_shipped.empty()) GTEST_SKIP() << "not run under the build's installation tree";
    for (const char* name : {"iso88591", "utf8"}) {
        const fs::path p = fs::path(g_shipped) / "varnel/files/charsets" / name / "desc.chx";
        std::ifstream f(p, std::ios::binary);
        ASSERT_TRUE(f) << p;
        // The extra parentheses around the first argument keep the line from being parsed as a
        // function declaration.
        std::vector<u_i1> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_EQ(d.size(), 768u) << p;
        // For UTF-8 only the first 128 entries are compared: a byte from 0x80 up is part of a
        // longer character there, while in ISO 8859-1 it is a character of its own.
        const int upto = std::strcmp(name, "utf8") == 0 ? 128 : 256;
        for (int c = 0; c < upto; ++c) {
            // The attribute is put together from its two bytes, low byte first, so the check does
            // not depend on the byte order of the machine.
            EXPECT_EQ(d[2 * c] | (d[2 * c + 1] << 8), CM_DefAttrTab[c]) << name << " " << c;
            EXPECT_EQ(d[512 + c], CM_DefCaseTab[c]) << name << " " << c;
        }
    }
}

TEST(CmLocale, CharsetOfLocaleName) {
    // The rows cover a codeset after the dot, with any @modifier cut off and utf8 spelled as
    // UTF-8, and names without a codeset, which are looked up regardless of case. A modifier can
    // matter there: de_DE@euro gives ISO-8859-15 where DE_DE gives ISO-8859-1. An unknown name
    // with no codeset, or with nothing after the dot, fails.
    struct Case {
        const char* locale;
        STATUS status;
        const char* charset;
    } cases[] = {
        {"en_US.UTF-8", OK, "UTF-8"},       {"xx_YY.KOI8-R@foo", OK, "KOI8-R"}, {"zh_TW.utf8", OK, "UTF-8"},
        {"C", OK, "ANSI_X3.4-1968"},        {"DE_DE", OK, "ISO-8859-1"},        {"de_DE@euro", OK, "ISO-8859-15"},
        {"sr_YU.utf8@cyrillic", OK, "UTF-8"}, {"xx_YY", FAIL, nullptr},         {"xx_YY.", FAIL, nullptr},
        {"ja_JP.eucJP", OK, "EUC-JP"},
    };
    for (const Case& c : cases) {
        char out[51] = {};
        EXPECT_EQ(cm_charset_of_locale(c.locale, out), c.status) << c.locale;
        if (c.charset) {
            EXPECT_STREQ(out, c.charset) << c.locale;
        }
    }
    // The map ends with an entry whose locale name is empty, placed just after the counted ones,
    // so it can be walked either by count or up to that entry.
    EXPECT_EQ(Localemap[Localemap_count].locale[0], 0);
}

TEST(CmLocale, PlatformCharsetLeavesTheProcessLocaleAlone) {
    // setlocale returns a pointer into storage that a later call may overwrite, so the name is
    // copied into a string before anything else runs.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    setenv("LC_ALL", "C", 1);
    char out[51] = {};
    EXPECT_EQ(CM_getcharset(out), OK);
    EXPECT_STREQ(out, "ANSI_X3.4-1968");
    // The locale does not exist, so there is no character set to report. The process locale must
    // survive this failure as well, which the last line checks.
    setenv("LC_ALL", "no_SUCH.locale", 1);
    EXPECT_EQ(CM_getcharset(out), FAIL);
    unsetenv("LC_ALL");
    EXPECT_EQ(before, std::setlocale(LC_CTYPE, nullptr));
}

TEST(CmLocale, CharsetTheLocaleNameTells) {
    // The variables setlocale(LC_CTYPE, "") reads, in its order; an empty
    // one is passed over.
    const struct {
        const char *lc_all, *lc_ctype, *lang;
        STATUS status;
        const char* charset;
    } cases[] = {
        {"xx_YY.KOI8-R", "xx_YY.ISO-8859-2", "xx_YY.EUC-KR", OK, "KOI8-R"},
        {"", "xx_YY.ISO-8859-2", "xx_YY.EUC-KR", OK, "ISO-8859-2"},
        {nullptr, nullptr, "xx_YY.EUC-KR", OK, "EUC-KR"},
        {"", "", "", OK, "ANSI_X3.4-1968"},
        {nullptr, nullptr, nullptr, OK, "ANSI_X3.4-1968"},
        {"POSIX", nullptr, nullptr, OK, "ANSI_X3.4-1968"},
        {nullptr, "de_DE@euro", nullptr, OK, "ISO-8859-15"},
        {nullptr, nullptr, "xx_YY", FAIL, nullptr},
    };
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(names[i]);
        // Unset and empty are different states to restore, and the saved string alone cannot tell
        // them apart.
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    for (const auto& c : cases) {
        const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
        for (int i = 0; i < 3; ++i) {
            // A null in the table means that the variable is removed, while "" means it is set to
            // an empty value. Both are passed over in the search.
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        char out[51] = {};
        EXPECT_EQ(CM_charset_of_locale_name(out), c.status) << (c.lang ? c.lang : "-");
        if (c.charset) {
            EXPECT_STREQ(out, c.charset);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

// ---- collation files --------------------------------------------------------

TEST(CmCollation, ReadsWholeBlocksOnly) {
    // Two full blocks and 100 bytes: the first two reads succeed, and the third fails because a
    // partial block is not returned as a success.
    std::vector<u_i1> data(2 * CM_COL_BLOCK + 100);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u_i1>(i * 7);
    write_file(g_root / "admin/collation/udefault", data);
    CL_SYSCALL_ERROR err{};
    ASSERT_EQ(CMopen_col("udefault", &err, CM_COLLATION_LOC), OK);
    char block[CM_COL_BLOCK];
    EXPECT_EQ(CMread_col(block, &err), OK);
    EXPECT_EQ(std::memcmp(block, data.data(), CM_COL_BLOCK), 0);
    EXPECT_EQ(CMread_col(block, &err), OK);
    EXPECT_EQ(std::memcmp(block, data.data() + CM_COL_BLOCK, CM_COL_BLOCK), 0);
    EXPECT_EQ(CMread_col(block, &err), FAIL);  // 100 bytes left
    EXPECT_EQ(err.callid, 38);
    EXPECT_STREQ(err.source, "cl/clf/cm_unix_win/cmfile");
    EXPECT_EQ(CMclose_col(&err), OK);
}

TEST(CmCollation, DirectoriesByKindAndMissingFiles) {
    write_file(g_root / "admin/ucharmaps/aliasmaptbl", std::vector<u_i1>(CM_COL_BLOCK, 'm'));
    write_file(g_root / "admin/plain", std::vector<u_i1>(CM_COL_BLOCK, 'p'));
    CL_SYSCALL_ERROR err{};
    char block[CM_COL_BLOCK];
    ASSERT_EQ(CMopen_col("aliasmaptbl", &err, CM_UCHARMAP_LOC), OK);
    EXPECT_EQ(CMread_col(block, &err), OK);
    EXPECT_EQ(block[0], 'm');
    EXPECT_EQ(CMclose_col(&err), OK);
    // 5 is neither the collation nor the map location, and such a kind resolves to the admin
    // directory itself.
    ASSERT_EQ(CMopen_col("plain", &err, 5), OK);
    EXPECT_EQ(CMread_col(block, &err), OK);
    EXPECT_EQ(block[0], 'p');
    EXPECT_EQ(CMclose_col(&err), OK);

    EXPECT_NE(CMopen_col("nosuch", &err, CM_COLLATION_LOC), OK);
    EXPECT_EQ(err.callid, 35);
    EXPECT_EQ(err.errnum, ENOENT);
    EXPECT_EQ(CMread_col(block, &err), FAIL);  // nothing stays open
}

// A FIFO that no one writes, or a directory, in place of a collation or
// map file: the open fails at once, with the reason.
TEST(CmCollation, FileThatIsNotRegularFailsAtTheOpen) {
    const struct {
        fs::path path;
        const char* name;
        i4 kind;
    } files[] = {{g_root / "admin/collation/udefault", "udefault", CM_COLLATION_LOC},
                 {g_root / "admin/ucharmaps/default", "default", CM_UCHARMAP_LOC}};
    for (const auto& f : files) {
        for (irregular::Kind k : irregular::kBoth) {
            SCOPED_TRACE(f.path.string() + " " + irregular::name(k));
            ASSERT_TRUE(irregular::place(f.path.string(), k));
            const irregular::Answer a = irregular::in_child([&] {
                CL_SYSCALL_ERROR err{};
                const STATUS st = CMopen_col(f.name, &err, f.kind);
                const int want = k == irregular::Kind::kFifo ? EINVAL : EISDIR;
                return err.callid == 35 && err.errnum == want ? long{st} : -1L;
            });
            EXPECT_TRUE(a.answered);
            EXPECT_EQ(a.status, SI_CANT_OPEN);
            // A FIFO left under this name would block write_file in ReadsWholeBlocksOnly if the
            // tests ran in another order.
            fs::remove_all(f.path);
        }
    }
}

TEST(CmCollation, DumpWritesAFileThatReadsBack) {
    std::vector<char> data(CM_COL_BLOCK, 'd');
    CL_SYSCALL_ERROR err{};
    ASSERT_EQ(CMdump_col("mine", data.data(), CM_COL_BLOCK, &err, CM_COLLATION_LOC), OK);
    ASSERT_EQ(CMopen_col("mine", &err, CM_COLLATION_LOC), OK);
    char block[CM_COL_BLOCK];
    EXPECT_EQ(CMread_col(block, &err), OK);
    EXPECT_EQ(std::memcmp(block, data.data(), CM_COL_BLOCK), 0);
    EXPECT_EQ(CMclose_col(&err), OK);
    testing::internal::CaptureStderr();
    // Kind 7 also resolves to the admin directory, where "collation" is already a directory, so
    // the next dump cannot open its target.
    EXPECT_EQ(CMdump_col("x", data.data(), 1, &err, 7), OK);
    // A directory stands where the file would go: perror names the path.
    EXPECT_EQ(CMdump_col("collation", data.data(), 1, &err, 7), FAIL);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("admin/collation"), std::string::npos);
    EXPECT_EQ(err.callid, 35);
}

// Names are plain file names of their directory: a separator or a dot
// directory is refused before anything is opened or created.
TEST(CmCollation, NamesOutsideTheDirectoryAreRefused) {
    // Seen from admin/collation, "../../outside" is exactly this file, so the first name would
    // reach real data if it were joined to the path unchecked.
    write_file(g_root / "outside", std::vector<u_i1>(CM_COL_BLOCK, 'o'));
    std::vector<char> data(CM_COL_BLOCK, 'd');
    for (const char* name : {"../../outside", "../outside", "..", ".", "", "x/y", "/etc/hostname"}) {
        CL_SYSCALL_ERROR err{};
        // A refused name gives FAIL, while a file that is there but cannot be opened as a regular
        // one gives SI_CANT_OPEN.
        EXPECT_EQ(CMopen_col(name, &err, CM_COLLATION_LOC), FAIL) << name;
        char block[CM_COL_BLOCK];
        EXPECT_EQ(CMread_col(block, &err), FAIL) << name;  // nothing open
        EXPECT_EQ(CMdump_col(name, data.data(), 1, &err, CM_COLLATION_LOC), FAIL) << name;
    }
    // The dumps above ask for a single byte, so one that got through would have cut this file to
    // size 1.
    EXPECT_EQ(fs::file_size(g_root / "outside"), static_cast<std::uintmax_t>(CM_COL_BLOCK));
}

// Written files take the error log's mode: owner and group read and write.
TEST(CmCollation, WrittenFilesAreNotForOthers) {
    // With an empty mask the mode on disk is the one the code asked for, not the one the caller's
    // umask left over. The mask belongs to the process, so it is put back before the checks, which
    // can return early.
    const mode_t old = umask(0);
    std::vector<char> data(CM_COL_BLOCK, 'd');
    CL_SYSCALL_ERROR err{};
    EXPECT_EQ(CMdump_col("modecheck", data.data(), CM_COL_BLOCK, &err, CM_COLLATION_LOC), OK);
    fs::create_directories(desc_path("modechk").parent_path());
    // CMwrite_attr takes no length and writes a whole 768-byte description, so the buffer must be
    // at least that long.
    EXPECT_EQ(CMwrite_attr("modechk", data.data(), &err), OK);
    umask(old);
    for (const fs::path& p : {g_root / "admin/collation/modecheck", desc_path("modechk")}) {
        struct stat sb {};
        ASSERT_EQ(stat(p.c_str(), &sb), 0) << p;
        EXPECT_EQ(sb.st_mode & 0777, 0660u) << p;
    }
    fs::remove_all(desc_path("modechk").parent_path());
}

TEST(CmCollation, EachThreadHasItsOwnFile) {
    write_file(g_root / "admin/collation/one", std::vector<u_i1>(CM_COL_BLOCK, '1'));
    write_file(g_root / "admin/collation/two", std::vector<u_i1>(CM_COL_BLOCK, '2'));
    CL_SYSCALL_ERROR err{};
    // The main thread opens its file first. The other thread's first read then fails only if the
    // open file is kept per thread, and the final read here still returns '1' only if opening
    // "two" did not replace it.
    ASSERT_EQ(CMopen_col("one", &err, CM_COLLATION_LOC), OK);
    // The thread writes these two variables and the main thread reads them only after join, so no
    // lock is needed.
    char other = 0;
    STATUS other_nothing_open = OK;
    std::thread t([&] {
        CL_SYSCALL_ERROR e{};
        char b[CM_COL_BLOCK];
        other_nothing_open = CMread_col(b, &e);
        if (CMopen_col("two", &e, CM_COLLATION_LOC) == OK && CMread_col(b, &e) == OK) other = b[0];
        // Left open: the thread's end closes it.
    });
    t.join();
    EXPECT_EQ(other_nothing_open, FAIL);
    EXPECT_EQ(other, '2');
    char block[CM_COL_BLOCK];
    EXPECT_EQ(CMread_col(block, &err), OK);
    EXPECT_EQ(block[0], '1');
    EXPECT_EQ(CMclose_col(&err), OK);
}

}  // namespace
