// COPY row formats as round trips: tuples formatted into a file by a copy
// into a file and parsed back by a copy from a file with the same domains
// give the same tuples, for every field form; then the reader's edges
// (no final newline, CR LF, refills at every byte, a field longer than the
// work area, the row log).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/adf/adu/adu_test_ucol.h"
#include "cl/hdr/cm.h"
#include "common/hdr/adi.h"
#include "embed/runtime/qzcopy_fuzz.h"
#include "embed/runtime/copyrow_test_rig.h"

namespace {

using namespace copyrowtest;

// int4, varchar(10), char(6), nullable int4, text(8)
const std::vector<Col> kCols = {{4, 30}, {12, 21}, {6, 20}, {5, -30}, {10, 37}};
std::vector<std::string> tuples() {
    return {
        i4b(42) + vch("abc", 10) + chr("xy", 6) + nint(7) + vch("t1", 8),
        i4b(-5) + vch("a,b \"q\"", 10) + chr("zzzzzz", 6) + nint(std::nullopt) + vch("", 8),
        i4b(2147483647) + vch("", 10) + chr("", 6) + nint(-1) + vch("longtext", 8),
    };
}

TEST(CopyRows, EveryFieldFormRoundTrips) {
    struct Case {
        const char* name;
        std::vector<Dom> doms;
    };
    const Case cases[] = {
        {"variable, delimited",
         {{"n", 32, -1, 0, "\t"}, {"v", 21, -1, 1, "\t"}, {"c", 20, -1, 2, "|"}, {"m", 32, -1, 3, "\t", "NULL", true},
          {"t", 37, -1, 4, "\n"}}},
        {"fixed widths",
         {{"n", 32, 11, 0, ""}, {"v", 21, 12, 1, ""}, {"c", 20, 6, 2, ""}, {"m", 32, 11, 3, "", "-", true},
          {"t", 37, 10, 4, "\n"}}},
        {"csv",
         {{"n", 32, -1, 0, "\x01"}, {"v", 21, -1, 1, "\x01"}, {"c", 21, -1, 2, "\x01"},
          {"m", 21, -1, 3, "\x01", "NULL", true}, {"t", 21, -1, 4, "\x01"}}},
        {"semicolon csv with dummies",
         {{"x", -1, -1, 0, ";"}, {"n", 32, -1, 0, "\x02"}, {"v", 21, -1, 1, "\x02"}, {"-", -1, 2, 0, ""},
          {"c", 21, -1, 2, "\x02"}, {"m", 21, -1, 3, "\x02", "NULL", true}, {"t", 21, -1, 4, "\x02"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        QZ_CP_STRUCT into{};
        ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, kCols, c.doms), GCA_C_INTO), 0u);
        const std::string file = format_rows(rig, into, tuples());
        QZcpcleanup(rig.s.ses, &into);
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, kCols, c.doms), file, &p);
        ASSERT_EQ(p.tuples.size(), 3u) << file;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(p.results[i], 0) << i << " error " << std::hex << p.last_error << "\n" << file;
            EXPECT_EQ(p.tuples[i], tuples()[i]) << "row " << i << "\n" << file;
        }
    }
}

// The exact bytes of the forms, as the file shows them.
TEST(CopyRows, FormattedFieldsAreExact) {
    struct Case {
        const char* name;
        Dom dom;
        std::string tuple_value;   // the varchar(10) column
        std::string field;
    };
    const Case cases[] = {
        {"variable counted", {"v", 21, -1, 1, ""}, "abc", "    3abc"},
        {"fixed counted of 7", {"v", 21, 7, 1, ""}, "abc", std::string("    3abc\0\0", 10)},
        {"csv plain", {"v", 21, -1, 1, "\x01"}, "plain", "plain\n"},
        {"csv separator", {"v", 21, -1, 1, "\x01"}, "a,b", "\"a,b\"\n"},
        {"csv quotes", {"v", 21, -1, 1, "\x01"}, "say \"hi\"", "\"say \"\"hi\"\"\"\n"},
        {"csv empty", {"v", 21, -1, 1, "\x01"}, "", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        QZ_CP_STRUCT into{};
        ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, kCols, {c.dom}), GCA_C_INTO), 0u);
        std::string t = i4b(1) + vch(c.tuple_value, 10) + chr("", 6) + nint(1) + vch("", 8);
        EXPECT_EQ(format_rows(rig, into, {t}), c.field);
        QZcpcleanup(rig.s.ses, &into);
    }
}

const std::vector<Dom> kCsv = {{"n", 32, -1, 0, "\x01"}, {"v", 21, -1, 1, "\x01"}};

TEST(CopyRows, ReaderEdges) {
    struct Case {
        const char* name;
        std::vector<Dom> doms;
        std::string file;
        std::vector<std::string> rows;   // expected tuples of good rows
        i4 error;                        // status of the last, failed row (0 none)
    };
    const Case cases[] = {
        {"csv: last line without newline", kCsv, "1,a\n2,b", {i4b(1) + vch("a", 10), i4b(2) + vch("b", 10)}, 0},
        {"text: last line without newline", kTab, "1\ta\n2\tb", {i4b(1) + vch("a", 10)}, 0xb80040},
        {"CR LF lines", kTab, "1\ta\r\n2\tb\r\n", {i4b(1) + vch("a", 10), i4b(2) + vch("b", 10)}, 0},
        {"csv CR LF and quotes", kCsv, "1,\"x\r\ny\"\r\n2, \"q\"\"\"\r\n",
         {i4b(1) + vch("x\ny", 10), i4b(2) + vch("q\"", 10)}, 0},
        {"csv leading blanks and tabs", kCsv, "1, \tab\n", {i4b(1) + vch("ab", 10)}, 0},
        {"escaped delimiter in c", kTab, "1\ta\\\tb\n", {i4b(1) + vch("a\tb", 10)}, 0},
        // The same a word or more into a field, where the reader takes
        // plain bytes eight at a time.
        {"escapes past a word in c", kTab, "1\tabcdefg\\\th\n2\tabcdefgh\\\\\n",
         {i4b(1) + vch("abcdefg\th", 10), i4b(2) + vch("abcdefgh\\", 10)}, 0},
        {"CR LF after a long value", kTab, "123456789\tabcdefghi\r\n2\tb\r\n",
         {i4b(123456789) + vch("abcdefghi", 10), i4b(2) + vch("b", 10)}, 0},
        {"empty file", kTab, "", {}, 0},
    };
    for (const Case& c : cases) {
        for (i4 readsize : {0, 1, 2, 3, 5}) {
            SCOPED_TRACE(std::string(c.name) + " read area " + std::to_string(readsize));
            Rig rig;
            Parsed p;
            parse_rows(rig, map_bytes(CPY_FROM, kTwo, c.doms), c.file, &p, readsize);
            std::vector<std::string> good;
            for (size_t i = 0; i < p.tuples.size(); ++i)
                if (p.results[i] == 0) good.push_back(p.tuples[i]);
            EXPECT_EQ(good, c.rows);
            EXPECT_EQ(p.last_error, static_cast<i4>(c.error));
        }
    }
}

TEST(CopyRows, BadRowsAreLoggedByteForByteAndTheCopyGoesOn) {
    Rig rig;
    Parsed p;
    std::vector<Dom> doms = kCsv;
    const std::string file = "1,a\n2,\"b\"x,tail\n3,c\n";
    parse_rows(rig, map_bytes(CPY_FROM, kTwo, doms, true), file, &p, 2);
    ASSERT_EQ(p.results.size(), 3u);
    EXPECT_EQ(p.results, (std::vector<i4>{0, 1, 0}));
    EXPECT_EQ(p.logged[1], "2,\"b\"x,tail\n");
    EXPECT_EQ(p.logged[2], "3,c\n");
    EXPECT_EQ(p.tuples[2], i4b(3) + vch("c", 10));
}

// A field of text longer than the work area (which holds the longest
// value) is a bad row: it is read to its end, as its form says (escapes,
// quotes), and the rows after it are read. One that ends with the file
// is the file's last row.
TEST(CopyRows, AFieldLongerThanTheWorkAreaIsABadRowReadToItsEnd) {
    const std::string x(40000, 'x'), tail = "2\tb\n";
    struct Case {
        const char* name;
        std::vector<Dom> doms;
        std::string file;
        size_t rows;   // rows read, the last good
    };
    const std::vector<Dom> counted = {{"n", 32, -1, 0, "\t"}, {"v", 21, -1, 1, "\n"}};
    const std::vector<Dom> nullable = {{"n", 32, -1, 0, "\t"}, {"v", -32, -1, 1, "\n"}};
    const Case cases[] = {
        {"c", kTab, "1\t" + x + "\n" + tail, 2},
        {"c with escaped delimiters", kTab, "1\t" + x + "\\\n" + x + "\\\t\n" + tail, 2},
        {"a counted field with bytes after its value", counted, "1\t00003abc" + x + "\n2\t00001b\n", 2},
        {"a nullable file type", nullable, "1\t" + x + "\n2\tb" + std::string(1, '\0') + "\n", 2},
        {"csv", kCsv, "1," + x + "\n2,b\n", 2},
        {"csv in quotes", kCsv, "1,\"" + x + "\n\"\"," + x + "\"\n2,b\n", 2},
        {"the file's last row", kTab, "1\t" + x, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, kTwo, c.doms), c.file, &p, 4096);
        ASSERT_EQ(p.results.size(), c.rows);
        EXPECT_EQ(p.results[0], 1);
        EXPECT_EQ(p.last_error, static_cast<i4>(E_CO0040_READER));
        if (c.rows == 2) {
            EXPECT_EQ(p.results[1], 0);
            EXPECT_EQ(p.tuples[1], i4b(2) + vch("b", 10));
        }
    }
}

// The value check on the column bytes: a c value's non-printing characters
// become blanks, other bad values fail with the status that names them.
TEST(CopyValues, ValueCheck) {
    struct Case {
        const char* name;
        i2 type;
        std::string value;
        i4 result;             // 0 accepted
        std::string after;     // the column afterwards
        i4 error;              // status reported (0 none)
        i4 blanked, warnings;
    };
    const std::string c_nul("a\x02" "c\0\0", 5);
    const Case cases[] = {
        {"c with a control character", 32, "ab\x01\x7f", 0, "ab  ", 0, 1, 0},
        {"nullable c up to its NUL", -32, c_nul, 0, std::string("a c\0\0", 5), 0, 1, 0},
        {"c already printable", 32, "ab d", 0, "ab d", 0, 0, 0},
        {"text holding a NUL", 37, std::string("\2\0a\0", 4), static_cast<i4>(E_AD1014_BAD_VALUE),
         std::string("\2\0a\0", 4), static_cast<i4>(E_CO0032_BAD_VALUE), 0, 1},
        {"varchar count beyond its width", 21, std::string("\x09\0abcd", 6), static_cast<i4>(E_AD1014_BAD_VALUE),
         std::string("\x09\0abcd", 6), static_cast<i4>(E_CO0032_BAD_VALUE), 0, 1},
        {"unknown datatype", 99, "abcd", -1, "abcd", static_cast<i4>(E_CO0023_VALUE_CHECK), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        QZ_CP_MAP m{};
        std::strcpy(m.cp_name, "f");
        m.cp_tuptype = c.type;
        m.cp_tuplen = static_cast<i4>(c.value.size());
        QZ_CP_STRUCT b{};
        std::string v = c.value;
        rig.s.ses->ses_err1 = 0;
        const i4 r = QZCPvcValCheck(rig.s.ses, v.data(), &m, &b);
        if (c.result >= 0)
            EXPECT_EQ(r, c.result);
        else
            EXPECT_NE(r, 0);
        EXPECT_EQ(v, c.after);
        EXPECT_EQ(rig.s.ses->ses_err1, c.error) << std::hex << rig.s.ses->ses_err1;
        EXPECT_EQ(b.cp_blanked, c.blanked);
        EXPECT_EQ(b.cp_warnings, c.warnings);
    }
}

std::string u16s(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }

// Normalisation keeps the value's real length: a shorter result leaves no
// stale bytes, one that outgrows the column fails the row.
TEST(CopyValues, NormalisationInPlace) {
    const std::string e_acute = "\xC3\xA9", e_comb = "e\xCC\x81";
    struct Case {
        const char* name;
        i2 type;
        std::string value;     // the column bytes
        i2 nfc;
        i4 result;
        std::string after;
    };
    const std::string nv_in = std::string("\2\0", 2) + u16s(u"e\u0301") + u16s(u"x");
    const Case cases[] = {
        {"varchar shrinks", 21, vch(e_comb + "xyz", 8), 1, 0, vch(e_acute + "xyz", 8)},
        {"varchar grows beyond", 21, vch(e_acute + e_acute, 4), 0, 1, vch(e_acute + e_acute, 4)},
        {"varchar grows within", 21, vch(e_acute, 4), 0, 0, vch(e_comb, 4)},
        {"char shrinks", 20, chr(e_comb + "ab", 6), 1, 0, chr(e_acute + "ab", 6)},
        {"char grows beyond", 20, chr(e_acute + e_acute, 4), 0, 1, chr(e_acute + e_acute, 4)},
        {"nullable varchar", -21, vch(e_comb, 4) + '\0', 1, 0, vch(e_acute, 4) + '\0'},
        {"nvarchar shrinks", 27, nv_in, 1, 0, std::string("\1\0", 2) + u16s(u"\u00e9") + std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ADU_UCOLL_TABLE* table = ucoltest::table();
        ASSERT_NE(table, nullptr);
        Rig rig;
        ucoltest::Session s(table, c.nfc);
        QZ_CP_MAP m{};
        std::strcpy(m.cp_name, "f");
        m.cp_tuptype = c.type;
        m.cp_tuplen = static_cast<i4>(c.value.size());
        QZ_CP_STRUCT b{};
        b.cp_rowcount = 6;
        std::string v = c.value;
        rig.s.ses->ses_err1 = 0;
        EXPECT_EQ(QZcp_unorm(&s.scb, &m, v.data(), &b), c.result) << s.text;
        EXPECT_EQ(v, c.after);
        EXPECT_EQ(rig.s.ses->ses_err1, c.result ? static_cast<i4>(E_CO003A_CONVERT) : 0);
        EXPECT_EQ(b.cp_warnings, c.result);
        if (c.result) {
            EXPECT_NE(std::string(rig.s.ses->ses_errtext ? rig.s.ses->ses_errtext : "").find("row 7"), std::string::npos);
        }
        for (char* p : {m.cp_normout, m.cp_normin})
            if (p != nullptr) MEfree(p);
    }
}

// Both run on the rows a copy from a file reads, and their failures make
// the row bad while the copy goes on.
TEST(CopyValues, CheckedAndNormalisedRows) {
    ADU_UCOLL_TABLE* table = ucoltest::table();
    ASSERT_NE(table, nullptr);
    const std::vector<Col> cols = {{4, 30}, {6, 21}, {4, 32}};
    const std::vector<Dom> doms = {{"n", 32, -1, 0, "\t"}, {"v", 32, -1, 1, "\t"}, {"c", 32, -1, 2, "\n"}};
    const std::string file = "1\te\xCC\x81\ta\x01" "b\n2\t\xC3\xA9\xC3\xA9\tx\n3\tz\tq\n";
    for (i2 nfc : {1, 0}) {
        SCOPED_TRACE(nfc ? "composed" : "decomposed");
        Rig rig;
        ADF_SESSION_BLOCK* scb = rig.s.ses->ses_adfcb;
        scb->scb_unicode_collation = table;
        scb->scb_nfc = nfc;
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, cols, doms), file, &p, 0, [](QZ_CP_STRUCT& cb) {
            cb.cp_copy_map[1].cp_normalize = 1;
            cb.cp_copy_map[2].cp_valchk = 1;
        });
        ASSERT_EQ(p.results.size(), 3u);
        // Row 2 holds 4 bytes that decompose into 6, beyond the column.
        EXPECT_EQ(p.results, (std::vector<i4>{0, nfc ? 0 : 1, 0}));
        EXPECT_EQ(p.tuples[0], i4b(1) + vch(nfc ? "\xC3\xA9" : "e\xCC\x81", 4) + "a b ");
        if (nfc) {
            EXPECT_EQ(p.tuples[1], i4b(2) + vch("\xC3\xA9\xC3\xA9", 4) + "x   ");
        } else {
            EXPECT_EQ(p.last_error, static_cast<i4>(E_CO003A_CONVERT));
        }
        EXPECT_EQ(p.tuples[2], i4b(3) + vch("z", 4) + "q   ");
        EXPECT_EQ(p.blanked, 1);
    }
}

// Domains whose file type is nullable carry a null byte at the end of the
// field (a variable field: the end of its value, counted by a counted one):
// NULL and values both come back, and NULL needs no null text.
TEST(CopyRows, NullableFileTypesRoundTrip) {
    // nullable int4, nullable varchar(10)
    const std::vector<Col> cols = {{5, -30}, {13, -21}};
    const std::vector<std::string> rows = {nint(3) + vch("abc", 10) + '\0', nint(std::nullopt) + vch("", 10) + '\1',
                                           nint(-12) + vch("", 10) + '\0', nint(0) + vch("0123456789", 10) + '\0'};
    struct Case {
        const char* name;
        std::vector<Dom> doms;
    };
    const Case cases[] = {
        {"variable counted and c", {{"n", -32, -1, 0, "\t"}, {"v", -21, -1, 1, "\n"}}},
        {"fixed counted and c", {{"n", -32, 12, 0, ""}, {"v", -21, 13, 1, "\n"}}},
        {"variable text", {{"n", -37, -1, 0, "|"}, {"v", -37, -1, 1, "\n"}}},
        {"fixed text, no delimiters", {{"n", -37, 13, 0, ""}, {"v", -37, 13, 1, ""}}},
        {"csv", {{"n", -21, -1, 0, "\x01"}, {"v", -21, -1, 1, "\x01"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        QZ_CP_STRUCT into{};
        ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, cols, c.doms), GCA_C_INTO), 0u);
        const std::string file = format_rows(rig, into, rows);
        QZcpcleanup(rig.s.ses, &into);
        for (i4 readsize : {0, 3}) {
            Parsed p;
            parse_rows(rig, map_bytes(CPY_FROM, cols, c.doms), file, &p, readsize);
            ASSERT_EQ(p.tuples.size(), rows.size()) << file;
            EXPECT_EQ(p.results, std::vector<i4>(rows.size(), 0)) << std::hex << p.last_error;
            // A NULL varchar's bytes stay those of the empty row.
            for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(p.tuples[i], rows[i]) << "row " << i << "\n" << file;
        }
    }
}

// The rows fuzz entry over its seeds, whole (each gives good rows, but for
// the "bad_" and "stop_" ones, which stop their copy), cut at every length
// and with bytes changed at random: the sanitizer build catches any read or
// write outside the buffers.
TEST(CopyRows, FuzzEntryOverItsSeeds) {
    const std::string dir = std::string(QZ_SOURCE_DIR) + "/fuzz/corpus/copy_rows";
    std::vector<std::pair<std::string, std::string>> seeds;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        seeds.emplace_back(e.path().filename().string(),
                           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    ASSERT_GE(seeds.size(), 9u) << dir;
    std::mt19937 rng(4633);
    auto run = [](const std::string& b) { return cpfuzz::copy_rows(reinterpret_cast<const unsigned char*>(b.data()), b.size()); };
    for (const auto& [name, seed] : seeds) {
        SCOPED_TRACE(name);
        if (name.rfind("bad_", 0) == 0 || name.rfind("stop_", 0) == 0) {
            EXPECT_EQ(run(seed), 0) << "a seed of a bad row, or of a server that stops it, stops the copy";
        } else if (name.rfind("regress_", 0) != 0) {
            EXPECT_GE(run(seed), 1) << "a seed holds good rows";
        }
        for (size_t cut = 2; cut < seed.size(); ++cut) run(seed.substr(0, cut));
        // The first two bytes choose the form; the rest are changed.
        for (int i = 0; i < 40 && seed.size() > 2; ++i) {
            std::string b = seed;
            for (int k = 0; k < 3; ++k) b[2 + rng() % (b.size() - 2)] = static_cast<char>(rng());
            run(b);
        }
    }
}

}  // namespace
