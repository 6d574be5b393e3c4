// Character-set converter choice and map files: the shipped "default" map,
// a named map, a two-byte validity walk, refused files, the alias choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/hdr/aducsmap.h"
#include "common/hdr/adi.h"

namespace {

// Starts the facility on the first call and hands the same global block to every caller after
// that. The empty vector is the "not started yet" mark, and being static it outlives each test
// that uses the block. The start is checked with EXPECT because ASSERT needs a function that
// returns nothing.
ADF_SERVER_BLOCK* start_once() {
    static std::vector<char> block;
    if (block.empty()) {
        block.resize(static_cast<size_t>(adg_srv_size()));
        EXPECT_EQ(adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(block.data()), adg_srv_size(), nullptr, 0),
                  E_DB_OK);
    }
    return Adf_globs;
}

// Loads `name` as the block's map for the life of the object, then puts the
// start-up map back.
class LoadedMap {
  public:
    explicit LoadedMap(const char* name) {
        srv_ = start_once();
        // The start-up map is taken out of the block before the load, so that map() afterwards
        // shows either the new map or null. RefusedFilesInstallNothing relies on that null.
        saved_ = srv_->srv_unicode_map;
        srv_->srv_unicode_map = nullptr;
        status_ = adu_readmap(name);
    }
    // The order matters: the loaded map is deleted while the block no longer refers to the
    // start-up map, and only then is the saved pointer put back. After a refused load this runs
    // with a null map. Lifetimes must nest, since each object restores what it found.
    ~LoadedMap() {
        adu_deletemap();
        srv_->srv_unicode_map = saved_;
    }
    DB_STATUS status() const { return status_; }
    ADU_CHARSET_MAP* map() const { return srv_->srv_unicode_map; }
    // The lookups go through map() without a null test, so a test has to assert status() == 0
    // before it uses them.
    u_i4 to_uni(u_i4 code) const { return adu_map_get_chartouni(map()->to_unicode->top, code); }
    u_i2 from_uni(u_i2 unit) const { return adu_map_get_unitochar(map()->from_unicode->top, unit); }
    DB_STATUS valid(u_i4 code) const { return adu_map_check_validity(map()->states, code); }

  private:
    ADF_SERVER_BLOCK* srv_;
    ADU_CHARSET_MAP* saved_;
    DB_STATUS status_;
};

// Writes the low byte first whatever the host's byte order: 36 becomes 24 00 00 00 00 00 00 00.
// The caller provides the eight bytes from `at` on.
void put64(std::vector<u_i1>& b, size_t at, u_i8 v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<u_i1>(v >> (8 * i));
}

// One step of the validity walk: in `state`, a byte from first to last, both included, leads to
// `target`. The target is a verdict such as "VALID" or the name of another state, which then
// judges the next byte.
struct Validity {
    const char* state;
    const char* target;
    u_i2 first, last;
};
struct Mapping {
    u_i4 code;
    u_i2 uni;
};

// A map file in the installation's format, padded to whole blocks unless
// `pad` is false.
std::vector<u_i1> map_bytes(const std::vector<Validity>& v, const std::vector<Mapping>& m, bool pad = true) {
    const size_t n1 = v.size() * 36, n2 = m.size() * 8;
    // The mappings start on a multiple of 8 after the 304 bytes of header and the 36-byte validity
    // records. One record ends at 340, so the mappings begin at 344; four end at 448, which needs
    // no filler.
    const size_t b = (304 + n1 + 7) & ~size_t{7};
    std::vector<u_i1> f(b + n2, 0);
    // Both lengths are in bytes, not records, and do not count the filler between the two parts.
    put64(f, 0, n1);
    put64(f, 8, n2);
    f[292] = 0x1A;
    for (size_t i = 0; i < v.size(); ++i) {
        u_i1* r = &f[304 + i * 36];
        // Names have 15-byte fields at 0 and 15. Copying at most 14 characters into a zeroed
        // buffer leaves each name terminated.
        std::strncpy(reinterpret_cast<char*>(r), v[i].state, 14);
        std::strncpy(reinterpret_cast<char*>(r + 15), v[i].target, 14);
        r[30] = static_cast<u_i1>(v[i].first), r[31] = static_cast<u_i1>(v[i].first >> 8);
        r[32] = static_cast<u_i1>(v[i].last), r[33] = static_cast<u_i1>(v[i].last >> 8);
    }
    for (size_t i = 0; i < m.size(); ++i) {
        u_i1* r = &f[b + i * 8];
        // Code in four bytes, then the Unicode value in two, low byte first; the last two of the
        // eight stay zero. Code 0x8140 is stored as 40 81 00 00.
        for (int k = 0; k < 4; ++k) r[k] = static_cast<u_i1>(m[i].code >> (8 * k));
        r[4] = static_cast<u_i1>(m[i].uni), r[5] = static_cast<u_i1>(m[i].uni >> 8);
    }
    // Blocks are 1024 bytes. One validity record and one mapping make 352 bytes, padded to 1024;
    // without padding the file ends inside a block.
    if (pad) f.resize((f.size() + 1023) & ~size_t{1023}, 0);
    return f;
}

// A failed ASSERT here leaves only this helper; the calling test records the failure and goes on.
void write_map(const char* name, const std::vector<u_i1>& bytes, i4 kind = CM_UCHARMAP_LOC) {
    CL_SYSCALL_ERROR err;
    ASSERT_EQ(CMdump_col(name, bytes.data(), static_cast<u_i4>(bytes.size()), &err, kind), OK) << name;
}

void remove_map(const char* name, i4 kind = CM_UCHARMAP_LOC) {
    const char* sys = std::getenv("QZ_SYSTEM");
    ASSERT_NE(sys, nullptr);
    // The path is built by hand and has to agree with where CMdump_col puts a file of the same
    // kind: under ucharmaps for the default kind, directly in files for another.
    std::string path = std::string(sys) + "/varnel/files/" + (kind == CM_UCHARMAP_LOC ? "ucharmaps/" : "") + name;
    std::remove(path.c_str());
}

}  // namespace

TEST(AduCsMap, StartUpLoadsTheDefaultMap) {
    ADF_SERVER_BLOCK* srv = start_once();
    ASSERT_NE(srv->srv_unicode_map, nullptr);
    ADU_CHARSET_MAP* m = srv->srv_unicode_map;
    EXPECT_EQ(adu_map_get_chartouni(m->to_unicode->top, 'A'), u_i4{'A'});
    EXPECT_EQ(adu_map_get_chartouni(m->to_unicode->top, 0xE9), 0xE9u);
    // The two directions report a missing mapping differently: U+FFFD towards Unicode, 0 from it.
    EXPECT_EQ(adu_map_get_chartouni(m->to_unicode->top, 0x123456), 0xFFFDu) << "unmapped";
    EXPECT_EQ(adu_map_get_unitochar(m->from_unicode->top, 0xFC), 0xFC);
    EXPECT_EQ(adu_map_get_unitochar(m->from_unicode->top, 0x20AC), 0) << "unmapped";
    EXPECT_EQ(adu_map_check_validity(m->states, 'A'), E_DB_OK);
    EXPECT_EQ(adu_map_check_validity(m->states, 0), E_DB_OK) << "code 0 is the single byte 0";
    EXPECT_EQ(adu_map_check_validity(m->states, 0x4142), E_DB_OK) << "first byte valid ends the walk";
    EXPECT_EQ(m->header[292], 0x1A);
}

TEST(AduCsMap, NamedMapWithUnassignedBytes) {
    LoadedMap cp("cp1252");
    ASSERT_EQ(cp.status(), 0);
    EXPECT_EQ(cp.to_uni(0x80), 0x20ACu);
    EXPECT_EQ(cp.from_uni(0x20AC), 0x80);
    // Byte 0x81 has no character in this set. The mapping lookup still answers, with U+FFFD, and
    // only the validity check reports an error.
    EXPECT_EQ(cp.to_uni(0x81), 0xFFFDu);
    EXPECT_EQ(cp.valid(0x81), E_DB_ERROR);
    EXPECT_EQ(cp.valid(0x80), E_DB_OK);
}

TEST(AduCsMap, TwoByteValidityWalk) {
    write_map("qz_test_dbcs", map_bytes({{"FIRST", "VALID", 0x00, 0x7F},
                                         {"FIRST", "LEAD", 0x81, 0x9F},
                                         {"LEAD", "VALID", 0x40, 0xFC},
                                         {"FIRST", "INVALID", 0xFF, 0xFF}},
                                        {{0x41, 0x41}, {0x8140, 0x3000}, {0x8141, 0x3001}}));
    {
        // The inner scope ends the map's life before its file is removed.
        LoadedMap m("qz_test_dbcs");
        ASSERT_EQ(m.status(), 0);
        // 0x81 leads from FIRST to LEAD, and 0x40 is the lowest byte LEAD accepts. The next case
        // fails because 0x30 lies below it.
        EXPECT_EQ(m.valid(0x8140), E_DB_OK);
        EXPECT_EQ(m.valid(0x8130), E_DB_ERROR) << "second byte not described";
        EXPECT_EQ(m.valid(0x81), E_DB_ERROR) << "ends on an entry that goes on";
        EXPECT_EQ(m.valid(0xFF), E_DB_ERROR);
        // No record covers 0xA0, and that is refused just like 0xFF, which a record marks INVALID.
        EXPECT_EQ(m.valid(0xA0), E_DB_ERROR);
        EXPECT_EQ(m.to_uni(0x8141), 0x3001u);
        EXPECT_EQ(m.from_uni(0x3000), 0x8140);
        // 0x8142 passes the validity walk, as 0x42 lies in 0x40 to 0xFC, but has no mapping.
        // Validity and mapping are separate questions.
        EXPECT_EQ(m.to_uni(0x8142), 0xFFFDu);
        EXPECT_EQ(adu_map_check_validity(nullptr, 0x41), E_DB_ERROR);
    }
    remove_map("qz_test_dbcs");
}

TEST(AduCsMap, LaterRecordsReplaceEarlierOnes) {
    // A later validity record for the same state and byte, and a later
    // mapping of the same code, win; the state named later as a target is
    // the one the entries of "FIRST" lead to.
    write_map("qz_test_later", map_bytes({{"FIRST", "VALID", 0x00, 0xFF},
                                          {"FIRST", "INVALID", 0x80, 0x80},
                                          {"FIRST", "TRAIL", 0x90, 0x91},
                                          {"TRAIL", "UNASSIGNED", 0x00, 0xFF},
                                          {"TRAIL", "VALID", 0x41, 0x41},
                                          {"FIRST", "VALID", 0x91, 0x91}},
                                         {{0x41, 0x41}, {0x41, 0x42}, {0x9041, 0x3042}}));
    {
        LoadedMap m("qz_test_later");
        ASSERT_EQ(m.status(), 0);
        // 0x90 leads to TRAIL, where 0x41 was made valid by a later record and 0x42 is still
        // unassigned; alone it ends too early. 0x91 first led to TRAIL too, but its last record
        // says VALID, so 0x9142 is accepted on its first byte.
        const struct {
            u_i4 code;
            DB_STATUS valid;
        } cases[] = {{0x7F, E_DB_OK},    {0x80, E_DB_ERROR}, {0x81, E_DB_OK},
                     {0x9041, E_DB_OK},  {0x9042, E_DB_ERROR}, {0x90, E_DB_ERROR},
                     {0x91, E_DB_OK},    {0x9142, E_DB_OK}};
        for (const auto& c : cases) EXPECT_EQ(m.valid(c.code), c.valid) << std::hex << c.code;
        EXPECT_EQ(m.to_uni(0x41), 0x42u);
        EXPECT_EQ(m.from_uni(0x42), 0x41);
        EXPECT_EQ(m.from_uni(0x41), 0x41) << "the earlier mapping's reverse entry stays";
        EXPECT_EQ(m.to_uni(0x9041), 0x3042u);
    }
    remove_map("qz_test_later");
}

TEST(AduCsMap, RefusedFilesInstallNothing) {
    // Three reasons for refusal: a file that does not fill its last block, a full block without
    // validity records, and a name for which there is no file.
    write_map("qz_test_short", map_bytes({{"FIRST", "VALID", 0, 255}}, {{0x41, 0x41}}, false));
    write_map("qz_test_empty", map_bytes({}, {{0x41, 0x41}}));
    for (const char* name : {"qz_test_short", "qz_test_empty", "qz_no_such_map"}) {
        LoadedMap m(name);
        EXPECT_EQ(m.status(), 1) << name;
        EXPECT_EQ(m.map(), nullptr) << name;
    }
    remove_map("qz_test_short");
    remove_map("qz_test_empty");
}

TEST(AduCsMap, DefaultIsAlsoLookedForInTheAdminDirectory) {
    // A is mapped to U+0391 instead of itself, so the value read back shows that the map came from
    // this file.
    write_map("DEFAULT", map_bytes({{"FIRST", "VALID", 0, 255}}, {{0x41, 0x391}}), 2);
    {
        LoadedMap m("DEFAULT");
        ASSERT_EQ(m.status(), 0);
        EXPECT_EQ(m.to_uni(0x41), 0x391u);
    }
    remove_map("DEFAULT", 2);
    LoadedMap other("OTHER");
    EXPECT_EQ(other.status(), 1);
}

TEST(AduCsMap, ConverterChoice) {
    start_once();
    char name[256];
    // The variable, when not empty, names the converter directly and is taken before the alias
    // table and the installation's set.
    setenv("QZ_UNICODE_CONVERTER", "cp1252", 1);
    ASSERT_EQ(adu_getconverter(name), 0);
    EXPECT_STREQ(name, "cp1252");
    setenv("QZ_UNICODE_CONVERTER", "", 1);
    ASSERT_EQ(adu_getconverter(name), 0);
    EXPECT_STRNE(name, "") << "an empty setting reads the alias table";
    unsetenv("QZ_UNICODE_CONVERTER");
    // The platform's set (UTF-8 here) has no alias: the installation's set
    // decides, unless it is UTF8 itself.
    setenv("QZ_CHARSET", "ISO88591", 1);
    ASSERT_EQ(adu_getconverter(name), 0);
    EXPECT_STREQ(name, "iso88591");
    setenv("QZ_CHARSET", "UTF8", 1);
    ASSERT_EQ(adu_getconverter(name), 0);
    EXPECT_STREQ(name, "default");
    unsetenv("QZ_CHARSET");
    char norm[64];
    // Normalising lowers the case and drops blanks, hyphens and underscores. The length passed
    // counts the blanks too: "  Latin_1 " is ten characters.
    adu_csnormalize("ISO-8859-1", 10, norm);
    EXPECT_STREQ(norm, "iso88591");
    adu_csnormalize("  Latin_1 ", 10, norm);
    EXPECT_STREQ(norm, "latin1");
}

TEST(AduCsMap, ConverterOfThePlatformLocale) {
    // The platform's set counts only when the C library knows the locale:
    // one it does not know names no set, whatever its name says.
    start_once();
    // Both settings would take part in the choice, so they are cleared to leave the locale alone
    // to decide.
    unsetenv("QZ_UNICODE_CONVERTER");
    unsetenv("QZ_CHARSET");
    const char* saved = std::getenv("LC_ALL");
    // The text is copied because a later setenv may invalidate the pointer from getenv. Afterwards
    // `saved` only tells whether the variable was set.
    const std::string keep = saved ? saved : "";
    const struct {
        const char* lc_all;
        const char* converter;
    } cases[] = {
        {"C.UTF-8", "default"},
        {"C", "default"},
        {"POSIX", "default"},
        {"xx_YY.ISO-8859-1", "default"},
        {"xx_YY.KOI8-R@foo", "default"},
        {"xx_YY", "default"},
    };
    for (const auto& c : cases) {
        setenv("LC_ALL", c.lc_all, 1);
        // Cleared in each round, so that a call that wrote nothing could not pass with the name
        // left by the round before.
        char name[256] = {};
        ASSERT_EQ(adu_getconverter(name), 0) << c.lc_all;
        EXPECT_STREQ(name, c.converter) << c.lc_all;
    }
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}
