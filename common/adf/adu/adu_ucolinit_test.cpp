// Loading the Unicode collation file: small hand-built files as a table of
// cases (each with the status the load must give and what it must have
// hooked up), then the installation's generated "udefault".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"
#include "common/hdr/aduucol.h"
#include "common/adf/adu/adu_test_ucol.h"

namespace {

using ucoltest::Session;

// A collation file under construction: entries, then F, G and records.
struct File {
    std::vector<u_i1> entries = std::vector<u_i1>(ADU_UCOLL_ENTRIES_BYTES);
    std::vector<u_i1> records;
    // The reserve size written as G. It starts at 2560 and decomposition() adds 2560 per call, so
    // three decompositions give 10240. A case that wants a shortage must set it after its
    // decomposition() calls.
    u_i8 g = 2560;
    // A negative value makes bytes() write the true size of the records as F. Zero or more is
    // written as it stands, so F can disagree with what the file holds.
    i8 f_override = -1;

    void put16(std::vector<u_i1>& v, size_t at, u_i2 x) { std::memcpy(&v[at], &x, 2); }
    void put32(std::vector<u_i1>& v, size_t at, i4 x) { std::memcpy(&v[at], &x, 4); }

    // Entries lie 56 bytes apart, indexed by code unit, so 'a' (97) starts at byte 5432. Bytes not
    // written here stay zero from the vector's initialisation.
    void entry(u_i2 unit, u_i2 p, u_i2 s, u_i2 t, i4 ccc, u_i4 flags) {
        const size_t at = size_t{unit} * 56;
        put16(entries, at, p), put16(entries, at + 2, s), put16(entries, at + 4, t);
        put32(entries, at + 8, ccc);
        std::memcpy(&entries[at + 12], &flags, 4);
    }
    // Appends `len` zero bytes and stamps only the type at their start. It returns the whole
    // vector, not the new record, so callers save records.size() beforehand as the base of their
    // offsets.
    std::vector<u_i1>& record(i4 type, size_t len) {
        const size_t at = records.size();
        records.resize(at + len);
        put32(records, at, type);
        return records;
    }
    // The length is rounded up to a multiple of 8 so that the next record starts aligned: two
    // units give 40 + 4 + 7 = 51, cut down to 48. The count sits at byte 8, the weights at 24 and
    // the units from 32.
    void contraction(std::vector<u_i2> units, u_i2 p, u_i2 s, u_i2 t) {
        const size_t len = (40 + 2 * units.size() + 7) & ~size_t{7};
        const size_t at = records.size();
        auto& r = record(ADU_UREC_CONTRACTION, len);
        put32(r, at + 8, static_cast<i4>(units.size()));
        put16(r, at + 24, p), put16(r, at + 26, s), put16(r, at + 28, t);
        for (size_t i = 0; i < units.size(); ++i) put16(r, at + 32 + 2 * i, units[i]);
    }
    // The unit being decomposed sits at byte 12, with its replacement units directly behind it
    // from 14, unlike a contraction, whose units start at 32.
    void decomposition(u_i2 unit, std::vector<u_i2> units) {
        const size_t len = (40 + 2 * units.size() + 7) & ~size_t{7};
        const size_t at = records.size();
        auto& r = record(ADU_UREC_DECOMPOSITION, len);
        put32(r, at + 8, static_cast<i4>(units.size()));
        put16(r, at + 12, unit);
        for (size_t i = 0; i < units.size(); ++i) put16(r, at + 14 + 2 * i, units[i]);
        g += 2560;
    }
    // The three mappings are stored end to end in the order lower, title, upper. Only the three
    // counts at bytes 8, 10 and 12 tell where one stops and the next begins.
    void special(u_i2 unit, std::vector<u_i2> lower, std::vector<u_i2> title, std::vector<u_i2> upper) {
        std::vector<u_i2> all = lower;
        all.insert(all.end(), title.begin(), title.end());
        all.insert(all.end(), upper.begin(), upper.end());
        const size_t len = (38 + 2 * all.size() + 7) & ~size_t{7};
        const size_t at = records.size();
        auto& r = record(ADU_UREC_SPECIAL_CASE, len);
        put16(r, at + 8, static_cast<u_i2>(lower.size()));
        put16(r, at + 10, static_cast<u_i2>(title.size()));
        put16(r, at + 12, static_cast<u_i2>(upper.size()));
        put16(r, at + 14, unit);
        for (size_t i = 0; i < all.size(); ++i) put16(r, at + 16 + 2 * i, all[i]);
    }
    // Writes a count with no units behind it and no check that `len` can hold them, which is how
    // the table gets unknown types, negative counts and counts too large for the record.
    void raw(i4 type, i4 count, size_t len) {
        const size_t at = records.size();
        auto& r = record(type, len);
        put32(r, at + 8, count);
    }
    // F and G take 8 bytes each between the entries and the records. The image is zero-padded to a
    // multiple of 1024, so the end of the records can be told from F but not from the file's size.
    std::vector<u_i1> bytes() const {
        std::vector<u_i1> out = entries;
        const u_i8 f = f_override >= 0 ? static_cast<u_i8>(f_override) : records.size();
        out.resize(out.size() + 16);
        std::memcpy(&out[ADU_UCOLL_ENTRIES_BYTES], &f, 8);
        std::memcpy(&out[ADU_UCOLL_ENTRIES_BYTES + 8], &g, 8);
        out.insert(out.end(), records.begin(), records.end());
        out.resize((out.size() + 1023) & ~size_t{1023});
        return out;
    }
};

// Both pointers start null, so a non-null one after a load was put there by aduucolinit.
struct Loaded {
    STATUS status = 0;
    ADU_UCOLL_TABLE* table = nullptr;
    void* variable = nullptr;
};

Loaded load(const char* name) {
    Loaded l;
    CL_SYSCALL_ERROR err{};
    l.status = aduucolinit(name, QZMEreqmem, &l.table, &l.variable, &err);
    return l;
}

// Writes `f` into the installation's collation directory under a name of
// this process, loads it and removes it.
Loaded load_file(const File& f, i8 cut = -1) {
    std::vector<u_i1> b = f.bytes();
    // The cut comes after padding and leaves F and G as written, so the file promises more than it
    // holds.
    if (cut >= 0) b.resize(static_cast<size_t>(cut));
    // The process id keeps test programs running at the same time from overwriting each other's
    // file.
    const std::string name = "qzt_ucol_" + std::to_string(getpid());
    CL_SYSCALL_ERROR err{};
    EXPECT_EQ(CMdump_col(name.c_str(), b.data(), static_cast<u_i4>(b.size()), &err, CM_COLLATION_LOC), OK);
    Loaded l = load(name.c_str());
    const std::string path = std::string(std::getenv("QZ_SYSTEM")) + "/varnel/files/collation/" + name;
    // The file is gone before the caller looks at the result, so the checks work on the loaded
    // table alone.
    std::remove(path.c_str());
    return l;
}

// One row: `build` fills an empty File, `status` is the answer expected, and `check` may be null.
// `cut` comes last so that rows loading the whole file can leave it out.
struct Case {
    const char* what;
    std::function<void(File&)> build;
    STATUS status;
    std::function<void(const Loaded&)> check;
    i8 cut = -1;
};

// Rows that expect OK inspect the loaded table; rows that expect 1 carry no check, since the test
// itself requires both pointers to be null then.
const Case kCases[] = {
    {"no records (F = 0): entries only, nothing recomposes",
     [](File& f) { f.entry('a', 0x1C47, 0x20, 0x2, 0, ADU_UCE_EXPLICIT); }, OK,
     [](const Loaded& l) {
         ASSERT_NE(l.table, nullptr);
         EXPECT_EQ(l.variable, nullptr);
         EXPECT_EQ(l.table->ent[static_cast<u_i1>('a')].weights[0], 0x1C47);
         Session s(l.table);
         // 1 is the answer for "no composition", not a composed unit.
         EXPECT_EQ(adu_get_recomb(&s.scb, 'A', 0x030A), 1);
     }},
    {"two contractions of one unit: both kept, in file order",
     [](File& f) {
         f.contraction({'c', 'h'}, 0x100, 0x20, 2);
         f.contraction({'c', 'z'}, 0x101, 0x20, 2);
     },
     OK,
     [](const Loaded& l) {
         ASSERT_NE(l.table, nullptr);
         // Contractions hang off the entry of their first unit, chained through `next`, so both
         // records are found from 'c'.
         const ADU_UCOLL_ENTRY& e = l.table->ent[static_cast<u_i1>('c')];
         EXPECT_TRUE(e.flags & ADU_UCE_CONTRACTS);
         ASSERT_NE(e.contraction, nullptr);
         EXPECT_EQ(e.contraction->units[1], 'h');
         ASSERT_NE(e.contraction->next, nullptr);
         EXPECT_EQ(e.contraction->next->units[1], 'z');
         EXPECT_EQ(e.contraction->next->next, nullptr);
     }},
    {"a decomposition registers its pair; a later one with the same pair replaces it",
     [](File& f) {
         f.decomposition(0x00C5, {'A', 0x030A});
         f.decomposition(0x212B, {0x00C5});
         // Repeats the pair of the first record, so the lookup must give 0x1234 and no longer
         // 0x00C5.
         f.decomposition(0x1234, {'A', 0x030A});
     },
     OK,
     [](const Loaded& l) {
         ASSERT_NE(l.table, nullptr);
         Session s(l.table);
         EXPECT_EQ(adu_get_recomb(&s.scb, 'A', 0x030A), 0x1234);
         EXPECT_EQ(adu_get_recomb(&s.scb, 0x00C5, 0), 0x212B) << "a singleton leads back through (base, 0)";
         // Shares only the base 'A' with a registered pair, which must not be enough for a match.
         EXPECT_EQ(adu_get_recomb(&s.scb, 'A', 0x0301), 1);
         EXPECT_TRUE(l.table->ent[0x00C5].flags & ADU_UCE_DECOMP);
     }},
    {"case mappings of three units: the longest one character may have",
     [](File& f) { f.special('A', {'x', 'y', 'z'}, {'X', 'Y', 'Z'}, {'P', 'Q', 'R'}); }, OK,
     [](const Loaded& l) {
         ASSERT_NE(l.table, nullptr);
         const std::u16string a = u"A";
         const u_i2* src = reinterpret_cast<const u_i2*>(a.data());
         u_i2 low[ADU_UCASE_MAP_MAX];
         u_i2* o = low;
         // The call moves `o` past what it wrote, so `o - low` is the length of the mapping, here
         // 3.
         adu_patda_ucs2_lower_1(l.table, &src, src + 1, &o);
         EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(low), static_cast<size_t>(o - low)), u"xyz");
     }},
    // One character's mapping is copied into buffers that hold three units.
    {"a lower-case mapping of 200 units",
     [](File& f) { f.special('A', std::vector<u_i2>(200, 'a'), {'A'}, {'A'}); }, 1, nullptr},
    {"a title-case mapping of four units", [](File& f) { f.special('A', {'a'}, {'A', 'B', 'C', 'D'}, {'A'}); }, 1,
     nullptr},
    {"an upper-case mapping of four units", [](File& f) { f.special('a', {'a'}, {'A'}, {'A', 'B', 'C', 'D'}); }, 1,
     nullptr},
    {"a type-7 record", [](File& f) { f.raw(7, 1, 40); }, 1, nullptr},
    {"a record running past F",
     [](File& f) {
         f.contraction({'c', 'h'}, 0x100, 0x20, 2);
         // One two-unit contraction takes 48 bytes, so F becomes 40 and ends inside it, although
         // the file holds the record in full.
         f.f_override = static_cast<i8>(f.records.size()) - 8;
     },
     1, nullptr},
    {"a contraction whose count takes it past F", [](File& f) { f.raw(ADU_UREC_CONTRACTION, 1000, 48); }, 1,
     nullptr},
    {"a negative count", [](File& f) { f.raw(ADU_UREC_EXPANSION, -1, 40); }, 1, nullptr},
    {"the recombination reserve exhausted",
     [](File& f) {
         f.decomposition(0x00C5, {'A', 0x030A});
         // Must follow decomposition(), which had raised G to 5120; this lowers it to 4608.
         f.g = 2560 + 2048;  // the leaf does not fit
     },
     1, nullptr},
    {"a reserve smaller than the default tables",
     [](File& f) {
         f.raw(ADU_UREC_EXPANSION, 0, 40);
         f.g = 100;
     },
     1, nullptr},
    {"a record section beyond what the loader reads",
     [](File& f) {
         f.raw(ADU_UREC_EXPANSION, 0, 40);
         // F claims 6 MiB of records where the file has a single one of 40 bytes.
         f.f_override = 6 * 1024 * 1024;
     },
     1, nullptr},
    {"a file cut short inside the entries", [](File&) {}, 1, nullptr, 3 * 1024 * 1024},
    {"a file cut short inside the records",
     [](File& f) {
         // The 100 records take 4800 bytes. The cut leaves 1024 bytes after the entries, 16 of
         // them F and G, so 1008 remain: exactly 21 whole records. No record is split, and only F
         // shows that some are missing.
         for (int i = 0; i < 100; ++i) f.contraction({'c', 'h'}, 0x100, 0x20, 2);
     },
     1, nullptr, static_cast<i8>(ADU_UCOLL_ENTRIES_BYTES + 1024)},
};

}  // namespace

TEST(AduUcolinit, HandBuiltFiles) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        File f;
        c.build(f);
        const Loaded l = load_file(f, c.cut);
        EXPECT_EQ(l.status, c.status);
        if (c.status != OK) {
            EXPECT_EQ(l.table, nullptr);
            EXPECT_EQ(l.variable, nullptr);
        }
        // Runs even when the status was wrong, which is why each check first asserts that the
        // table is not null.
        if (c.check) c.check(l);
    }
}

TEST(AduUcolinit, BlankNameAndMissingFile) {
    // A blank name is not an error: it loads nothing and answers OK, so callers must test the
    // table as well as the status.
    Loaded l = load("   ");
    EXPECT_EQ(l.status, OK);
    EXPECT_EQ(l.table, nullptr);
    l = load("no_such_collation");
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.table, nullptr);
}

TEST(AduUcolinit, NoTableMeansNoRecomposition) {
    Session s(nullptr);
    EXPECT_EQ(adu_get_recomb(&s.scb, 'A', 0x030A), 1);
    // The return value is the same 1 as for an unknown pair; only the session's error number tells
    // the two apart.
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25082);
}

TEST(AduUcolinit, GeneratedFileLoads) {
    // The trailing blank is deliberate: a blank-padded name must still find the file.
    const Loaded l = load("udefault ");
    ASSERT_EQ(l.status, OK);
    ASSERT_NE(l.table, nullptr);
    ASSERT_NE(l.variable, nullptr);
    const ADU_UCOLL_TABLE& t = *l.table;
    EXPECT_TRUE(t.ent[static_cast<u_i1>('a')].flags & ADU_UCE_EXPLICIT);
    EXPECT_EQ(t.ent[0x0301].combining, 230);
    EXPECT_TRUE(t.ent[0x0301].flags & ADU_UCE_CASE_IGNORABLE);
    EXPECT_TRUE(t.ent[0x00C5].flags & ADU_UCE_DECOMP);
    EXPECT_TRUE(t.ent[0x00DF].flags & ADU_UCE_SPECIAL_CASE);
    const ADU_UCOLL_SPECIAL_CASE* sharp = t.ent[0x00DF].special_case;
    ASSERT_NE(sharp, nullptr);
    EXPECT_EQ(sharp->upper, 2) << "sharp s upper-cases to SS";
    EXPECT_FALSE(t.ent[0xAC00].flags & ADU_UCE_DECOMP) << "Hangul syllables stay whole";
    Session s(l.table);
    EXPECT_EQ(adu_get_recomb(&s.scb, 'A', 0x030A), 0x00C5);
    // U+0958 decomposes to this pair, but Unicode bars it from being composed again.
    EXPECT_EQ(adu_get_recomb(&s.scb, 0x0915, 0x093C), 1) << "a composition exclusion";
    u_i2 units[3] = {'A', 0x0323, 0x0302};
    i4 n = 0;
    // The result is written over the input, base first. 'A' and 0x0323 join to 0x1EA0, which joins
    // with 0x0302 to 0x1EAC, leaving one unit.
    ASSERT_EQ(adu_map_conv_normc(&s.scb, l.table, units[0], units + 1, 2, units, &n), E_DB_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(units[0], 0x1EAC);
    // m1 composes, m2 does not, m3 would: only the leading run is joined.
    u_i2 run[4] = {'e', 0x0301, 0x0334, 0x0302};
    ASSERT_EQ(adu_map_conv_normc(&s.scb, l.table, run[0], run + 1, 3, run, &n), E_DB_OK);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(run[0], 0x00E9);
    EXPECT_EQ(run[1], 0x0334);
    EXPECT_EQ(run[2], 0x0302);
}

// Random record sections (types 2 to 5 and a stray one, counts of any
// sign, F cut anywhere): a load answers 0 or 1 and never reads or writes
// outside its blocks (the sanitizer build watches).
TEST(AduUcolinit, RandomRecordSections) {
    u_i4 seed = 20261214;
    // The fixed seed makes every run build the same files. The low 8 bits are dropped because they
    // repeat quickly in a generator of this kind.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 25; ++round) {
        File f;
        const int records = 1 + static_cast<int>(next() % 12);
        for (int r = 0; r < records; ++r) {
            // Gives 2 to 6, where 6 is the stray type.
            const i4 type = 2 + static_cast<i4>(next() % 5);
            const size_t len = 8 * (2 + next() % 12);
            const size_t at = f.records.size();
            f.records.resize(at + len);
            for (size_t i = 8; i < len; ++i) f.records[at + i] = static_cast<u_i1>(next());
            std::memcpy(&f.records[at], &type, 4);
            // Ranges from -4 to 35 and is written after the random fill, which would otherwise
            // overwrite it. Record lengths run from 16 to 104 bytes, so a count often does not fit
            // its record.
            const i4 count = static_cast<i4>(next() % 40) - 4;
            std::memcpy(&f.records[at + 8], &count, 4);
        }
        // In about a third of the rounds F falls anywhere from 0 to 63 bytes past the end of the
        // records.
        if (next() % 3 == 0) f.f_override = static_cast<i8>(next() % (f.records.size() + 64));
        // The other rounds reserve 2560 per record on top of the base, as if each were a
        // decomposition, so that loads can get past the reserve check.
        f.g = next() % 3 == 0 ? next() % 4096 : 2560 + 2560 * static_cast<u_i8>(records);
        const Loaded l = load_file(f);
        EXPECT_TRUE(l.status == OK || l.status == 1);
        // Holds both ways: success must come with a table, and failure must not leave one behind.
        EXPECT_EQ(l.status == OK, l.table != nullptr);
    }
}
