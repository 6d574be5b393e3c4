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

using cgcfake::Body;

namespace {

i4 quiet(i4*) { return 0; }

struct Col {
    i4 length;
    i2 type;
};

struct Dom {
    std::string name;
    i4 type;            // file type; -1 dummy
    i4 length;          // -1 variable
    i4 col;
    std::string delim;  // "" none, else its first byte
    std::string nulltext = "";
    bool withnull = false;
    i4 cvlen = 0;       // 0: the field's length, or 40 for a variable one
};

i2 coercion(i2 from, i2 into) {
    i2 fi = -1;
    EXPECT_EQ(adi_cpficoerce(QZLQthThread()->thr_cursession->ses_adfcb, from, into, &fi), 0) << from << "->" << into;
    return fi;
}

std::string map_bytes(i4 direction, const std::vector<Col>& cols, const std::vector<Dom>& doms, bool log = false,
                      i4 status = 0) {
    Body b;
    const std::string fname("rows.dat\0", 9);
    const std::string lname("rows.log\0", 9);
    const bool binary = (status & CPY_NOCONVERT) != 0;
    b.i4v(status).i4v(direction).i4v(0).i4v(static_cast<i4>(fname.size())).raw(fname);
    if (log)
        b.i4v(static_cast<i4>(lname.size())).raw(lname);
    else
        b.i4v(0);
    i4 tsize = 0;
    for (const Col& c : cols) tsize += c.length;
    b.i4v(tsize).i4v(0).i4v(0).i4v(static_cast<i4>(cols.size()));
    for (const Col& c : cols) b.i4v(0).i4v(c.length).i2v(c.type).i2v(0).i4v(0);
    b.i4v(static_cast<i4>(doms.size()));
    for (const Dom& d : doms) {
        std::string name = d.name;
        name.resize(64, '\0');
        const i2 ct = d.type == -1 ? 0 : static_cast<i2>(std::abs(cols[static_cast<size_t>(d.col)].type));
        i4 cvid = -1, cvlen = 0;
        if (d.type != -1 && !binary) {
            const i2 ft = static_cast<i2>(std::abs(d.type));
            cvid = direction == CPY_INTO ? coercion(ct, ft) : coercion(ft, ct);
            cvlen = d.cvlen != 0 ? d.cvlen : d.length != -1 ? d.length : 40;
        }
        std::string delim = d.delim;
        delim.resize(2, '\0');
        b.raw(name).i4v(d.type).i4v(0).i4v(d.length).i4v(d.delim.empty() ? 0 : 1).i4v(2).raw(delim);
        b.i4v(d.col).i4v(cvid).i4v(0).i4v(cvlen).i4v(d.withnull ? 1 : 0);
        if (d.nulltext.empty())
            b.i4v(0);
        else
            b.i4v(1).i4v(32).i4v(0).i4v(static_cast<i4>(d.nulltext.size())).raw(d.nulltext);
    }
    return b.b;
}

// One session; each copy's map is received and built in turn.
struct Rig {
    lqfuzz::Session s;
    Rig() {
        QZglbcb->error_handler = quiet;
        QZLQasAdfcbSetup(QZLQthThread());
    }
    STATUS init(QZ_CP_STRUCT* cb, const std::string& body, i4 type) {
        QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
        cgcfake::queue(s.scope.f, type, body, 1000);
        // Inside a copy already: the map is read here, not handed to the driver.
        s.block.cgc->cgc_assoc_flags |= CGC_A_COPY;
        if (QZcgc_more_data(s.block.cgc, type) <= 0) return 0xdead;
        return QZcpinit(s.ses, cb, type);
    }
};

// Formats every tuple (all groups) into a file text.
std::string format_rows(Rig& rig, QZ_CP_STRUCT& cb, std::vector<std::string> tuples) {
    std::string file;
    for (std::string& t : tuples) {
        for (i4 g = 0; g < cb.cp_num_groups; ++g) {
            QZ_CP_GROUP& grp = cb.cp_copy_group[g];
            rig.s.ses->ses_err1 = 0;
            EXPECT_EQ(QZcprowformat(rig.s.ses, &cb, &grp, t.data(), cb.cp_rowbuf), 0) << std::hex << rig.s.ses->ses_err1 << " " << (rig.s.ses->ses_errtext ? rig.s.ses->ses_errtext : "");
            file.append(cb.cp_rowbuf, static_cast<size_t>(grp.cpg_row_length));
        }
        ++cb.cp_rowcount;
    }
    return file;
}

// Parses a file text back into tuples; `readsize` shrinks the read area.
struct Parsed {
    std::vector<std::string> tuples;
    std::vector<i4> results;   // per row: 0 good, 1 bad
    i4 last_error = 0;
    i4 blanked = 0;
    i4 truncated = 0;
    std::vector<std::string> logged;
    QZ_CP_STRUCT cb{};
};

void parse_rows(Rig& rig, const std::string& body, const std::string& file, Parsed* p, i4 readsize = 0,
                const std::function<void(QZ_CP_STRUCT&)>& tweak = {}) {
    QZ_CP_STRUCT& cb = p->cb;
    ASSERT_EQ(rig.init(&cb, body, GCA_C_FROM), 0u);
    if (tweak) tweak(cb);
    if (readsize > 0) cb.cp_readsize = readsize;
    if (!cb.cp_program) {
        cb.cp_file = file.empty() ? std::fopen("/dev/null", "r")
                                  : fmemopen(const_cast<char*>(file.data()), file.size(), "r");
        ASSERT_NE(cb.cp_file, nullptr);
    }
    cb.cp_continue = 1;
    for (int guard = 0; guard < 1000; ++guard) {
        std::string t(static_cast<size_t>(cb.cp_tup_length), '\0');
        QZcplgstart(&cb);
        rig.s.ses->ses_err1 = 0;
        i4 r = 0;
        for (i4 g = 0; g < cb.cp_num_groups && r == 0; ++g) {
            QZ_CP_GROUP& grp = cb.cp_copy_group[g];
            cb.cp_rowstate = 0;
            r = cb.cp_convert ? QZcpfrom_formatted(QZLQthThread(), &cb, &grp, t.data() + grp.cpg_tup_offset)
                              : QZcpfrom_binary(QZLQthThread(), &cb, &grp, t.data() + grp.cpg_tup_offset);
        }
        if (r == 9900) break;
        p->results.push_back(r);
        p->tuples.push_back(t);
        p->logged.emplace_back(cb.cp_logbuf != nullptr ? std::string(cb.cp_logbuf, static_cast<size_t>(cb.cp_logpos - cb.cp_logbuf)) : "");
        if (r != 0) p->last_error = rig.s.ses->ses_err1;
        ++cb.cp_rowcount;
        if (!cb.cp_continue) break;
    }
    p->blanked = cb.cp_blanked;
    p->truncated = cb.cp_truncated;
    if (cb.cp_file != nullptr) std::fclose(cb.cp_file);
    cb.cp_file = nullptr;
    QZcpcleanup(rig.s.ses, &cb);
}

std::string i4b(i4 v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string vch(const std::string& s, i4 cap) {
    u_i2 n = static_cast<u_i2>(s.size());
    std::string r(reinterpret_cast<const char*>(&n), 2);
    r += s;
    r.resize(static_cast<size_t>(cap) + 2, '\0');
    return r;
}
std::string chr(const std::string& s, i4 len) {
    std::string r = s;
    r.resize(static_cast<size_t>(len), ' ');
    return r;
}
std::string nint(std::optional<i4> v) { return v ? i4b(*v) + '\0' : std::string(4, '\0') + '\1'; }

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
const std::vector<Col> kTwo = {{4, 30}, {12, 21}};
const std::vector<Dom> kTab = {{"n", 32, -1, 0, "\t"}, {"v", 32, -1, 1, "\n"}};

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

TEST(CopyRows, AFieldLongerThanTheWorkAreaEndsTheCopy) {
    Rig rig;
    Parsed p;
    const std::string file = "1\t" + std::string(40000, 'x') + "\n2\tb\n";
    parse_rows(rig, map_bytes(CPY_FROM, kTwo, kTab), file, &p, 4096);
    ASSERT_EQ(p.results.size(), 1u);
    EXPECT_EQ(p.results[0], 1);
    EXPECT_EQ(p.last_error, static_cast<i4>(E_CO0040_READER));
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

// What a copy into a file writes, a copy from the file reads back, for
// every form a varying value may take (counted, text, csv; fixed or
// variable; nullable file type or a null text) and any length up to its
// column's longest, 32000 bytes included, NULL or not, with refills at any
// byte. A counted field of a nullable file type counts its null byte, so
// its longest count is one more than its longest value. An empty value
// of the nullable column reads back empty where its field says so (a count
// or a null byte); a zero-length text field is the empty row's NULL, so
// there the row is refused.
TEST(CopyRows, WhatIsWrittenIsReadBack) {
    std::mt19937 rng(8821);
    const std::string nulltext = "~N~";   // never part of a value below
    struct Form {
        const char* name;
        i4 type;           // file type, negative nullable
        bool fixed;
        std::string delim;
    };
    const Form forms[] = {
        {"variable counted, nullable file type", -21, false, "\n"},
        {"variable counted, null text", 21, false, "\n"},
        {"fixed counted, nullable file type", -21, true, ""},
        {"fixed counted, null text", 21, true, ""},
        {"variable text, nullable file type", -37, false, "\n"},
        {"fixed text, null text", 37, true, "\n"},
        {"csv, null text", 21, false, "\x01"},
    };
    for (const i4 width : {1, 5, 300, 32000}) {
        // One nullable varchar(width) column.
        const std::vector<Col> cols = {{width + 3, -21}};
        for (const Form& f : forms) {
            SCOPED_TRACE(std::string(f.name) + ", varchar(" + std::to_string(width) + ")");
            const bool nullable_file = f.type < 0;
            // A fixed field's width holds the longest value (a text one
            // its count's two bytes too), and the null byte.
            const i4 rowlen = f.fixed ? width + 2 + (nullable_file ? 1 : 0) : -1;
            const bool nulls = nullable_file || !f.fixed || width >= static_cast<i4>(nulltext.size());
            Dom d{"v", f.type, rowlen, 0, f.delim, nullable_file || !nulls ? "" : nulltext, !nullable_file && nulls,
                  f.fixed ? 0 : width + 3};
            std::vector<std::string> rows;
            const bool empty_is_null = !nullable_file && f.type == 37;
            const i4 shortest = empty_is_null ? 1 : 0;
            for (const i4 len : {0, width, 1, static_cast<i4>(rng() % static_cast<u_i4>(width + 1))}) {
                std::string v(static_cast<size_t>(std::max(std::min(len, width), shortest)), ' ');
                for (char& ch : v) ch = "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36];
                rows.push_back(vch(v, width) + '\0');
            }
            if (nulls) rows.push_back(vch("", width) + '\1');
            Rig rig;
            QZ_CP_STRUCT into{};
            ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, cols, {d}), GCA_C_INTO), 0u) << std::hex << rig.s.ses->ses_err1;
            if (empty_is_null) {
                std::string empty = vch("", width) + '\0';
                rig.s.ses->ses_err1 = 0;
                EXPECT_EQ(QZcprowformat(rig.s.ses, &into, &into.cp_copy_group[0], empty.data(), into.cp_rowbuf), 1);
                EXPECT_EQ(rig.s.ses->ses_err1, static_cast<i4>(E_CO0083_READS_AS_NULL));
            }
            const std::string file = format_rows(rig, into, rows);
            QZcpcleanup(rig.s.ses, &into);
            for (const i4 readsize : {0, 1 + static_cast<i4>(rng() % 97)}) {
                SCOPED_TRACE("read area " + std::to_string(readsize));
                Parsed p;
                parse_rows(rig, map_bytes(CPY_FROM, cols, {d}), file, &p, readsize);
                ASSERT_EQ(p.tuples.size(), rows.size());
                EXPECT_EQ(p.results, std::vector<i4>(rows.size(), 0)) << std::hex << p.last_error;
                for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(p.tuples[i] == rows[i]) << "row " << i;
            }
        }
    }
}

// Generated tables, field lists and values: every row a copy into a file
// writes, a copy from the file with the same field list reads back to the
// same values, and a row it does not write is refused with an error naming
// why (a value cut by its field, one holding what its field cannot carry,
// one read back as NULL). Field lists take every form (fixed, variable,
// counted, text, csv and semicolon csv, binary numbers), delimiters of one
// to four bytes or none (a terminator is written), backslashes, and fixed
// and variable dummies; values hold delimiters, CR, LF, backslashes,
// blanks, quotes, zero bytes, the null text itself, multibyte text and the
// longest lengths; binary number fields meet null texts of blanks.
TEST(CopyRows, GeneratedTablesReadBackWhatIsWritten) {
    struct CharsetScope {
        u_i1 was = CM_isUTF8;
        CharsetScope() { CM_isUTF8 = 1; }
        ~CharsetScope() { CM_isUTF8 = was; }
    } utf8;
    std::mt19937 rng(30115);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // nullable varchar(12), nullable char(8), nullable text(12), nullable
    // int4, nullable float8, varchar(12), nullable byte(6), c(8)
    const std::vector<Col> cols = {{15, -21}, {9, -20}, {15, -37}, {5, -30}, {9, -31}, {14, 21}, {7, -23}, {8, 32}};
    const i4 width[] = {12, 8, 12, 4, 8, 12, 6, 8};
    const std::vector<std::string> pieces = {"a", "b", "\t", "\n", "\r", "\\", ",", " ", "|", "\"", ";",
                                             "\xe2\x82\xac", "\xc2\xa7", "\xf0\x9f\x98\x80", "NULL", "\\N",
                                             "\r\n", "x"};
    const std::vector<std::string> nulls = {"", "NULL", "\\N", " ", "|", ",", "N"};
    const std::vector<std::string> delims = {"\t", "\n", ",", "|", "\\", "\xc2\xa7", "\xe2\x82\xac",
                                             "\xf0\x9f\x98\x80", ""};
    const i4 refusals[] = {static_cast<i4>(E_CO0004_NULL), static_cast<i4>(E_CO0081_VALUE_CUT),
                           static_cast<i4>(E_CO0082_ENDS_FIELD), static_cast<i4>(E_CO0083_READS_AS_NULL)};
    size_t written = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        const int mode = static_cast<int>(pick(4));   // 0, 1 mixed; 2 csv; 3 semicolon csv
        std::vector<Dom> doms;
        std::vector<size_t> field(cols.size());   // each column's domain
        for (i4 c = 0; c < static_cast<i4>(cols.size()); ++c) {
            const bool number = c == 3 || c == 4;
            const bool bytes = c == 6;
            if (mode < 2 && pick(6) == 0) {
                // A dummy: its text written, skipped when read.
                const char* texts[] = {"x", "\n", ""};
                Dom d{texts[pick(3)], -1, pick(2) == 0 ? -1 : 1 + static_cast<i4>(pick(3)), 0, ""};
                if (d.length == -1) {
                    do d.delim = delims[pick(delims.size())];
                    while (d.delim == "\\");
                }
                doms.push_back(d);
            }
            Dom d{"f" + std::to_string(c), 21, -1, c, "\n"};
            if (mode >= 2) {
                d.delim = mode == 2 ? "\x01" : "\x02";
                const i4 types[] = {32, 20, 21, 37, 24};
                d.type = types[bytes ? 4 : pick(4)];
            } else if (number && pick(2) == 0) {
                d.type = c == 3 ? 30 : 31;   // binary, as the column holds it
                d.length = width[c];
                d.delim = "";
            } else {
                const i4 types[] = {32, 20, 21, 37};
                const i4 byte_types[] = {23, 24};
                d.type = bytes ? byte_types[pick(2)] : types[pick(4)];
                const i4 len[] = {-1, -1, 5, width[c]};
                d.length = number ? -1 : len[pick(4)];
                d.delim = delims[pick(delims.size())];
                if (d.length != -1 && d.delim == "\\") d.delim = "|";
            }
            if (d.length != -1 && (d.type == 21 || d.type == 37 || d.type == 24)) d.length += 2;
            if (pick(3) != 0) {
                d.withnull = true;
                d.nulltext = nulls[pick(nulls.size())];
                // A fixed field holds its null text.
                if (d.length != -1 && static_cast<i4>(d.nulltext.size()) > d.length - (d.type == 21 || d.type == 24 ? 2 : 0))
                    d.nulltext.clear();
            }
            if (d.length == -1) d.cvlen = d.type == 21 || d.type == 37 || d.type == 24 ? 14 : number ? 30 : 12;
            field[static_cast<size_t>(c)] = doms.size();
            doms.push_back(d);
        }
        // Rows: each value drawn from the pieces, the null text or empty.
        std::vector<std::string> rows;
        std::vector<std::vector<std::optional<std::string>>> values;
        for (int r = 0; r < 8; ++r) {
            std::string t;
            std::vector<std::optional<std::string>> row;
            for (size_t c = 0; c < cols.size(); ++c) {
                const bool nullable = cols[c].type < 0;
                const Dom& d = doms[field[c]];
                std::optional<std::string> v;
                if (!nullable || pick(5) != 0) {
                    if (c == 3) {
                        const i4 ints[] = {0, 32, 538976288, 1280070990, -7, static_cast<i4>(rng())};
                        const i4 n = ints[pick(6)];
                        v = std::string(reinterpret_cast<const char*>(&n), 4);
                    } else if (c == 4) {
                        double x = pick(2) == 0 ? 0.0 : 1.5;
                        // (Text forms of floats are not exact: only a binary field
                        // meets a value whose bytes are blanks.)
                        if (d.type == 31 && pick(3) == 0) std::memcpy(&x, "        ", 8);
                        v = std::string(reinterpret_cast<const char*>(&x), 8);
                    } else {
                        std::string s;
                        const size_t k = pick(4);
                        if (k == 0) s = d.nulltext;
                        const size_t n = k == 1 ? 0 : k == 2 ? 30 : pick(6);
                        for (size_t i = 0; i < n; ++i) {
                            std::string p = pieces[pick(pieces.size())];
                            if (c == 6 && pick(4) == 0) p = std::string(1, '\0');
                            // A c column holds no control characters.
                            if (c == 7 && static_cast<u_i1>(p[0]) < 0x20) p.assign(1, 'y');
                            s += p;
                        }
                        while (s.size() > static_cast<size_t>(width[c])) s.pop_back();
                        // Whole characters only.
                        while (!s.empty() && (static_cast<u_i1>(s.back()) & 0xC0) == 0x80) s.pop_back();
                        if (!s.empty() && static_cast<u_i1>(s.back()) >= 0xC0) s.pop_back();
                        v = s;
                    }
                }
                row.push_back(v);
                const i4 w = width[c];
                if (c == 1 || c == 7) t += v ? chr(*v, w) : std::string(static_cast<size_t>(w), ' ');
                else if (c == 3 || c == 4) t += v ? *v : std::string(static_cast<size_t>(w), '\0');
                else if (c == 6) t += v ? *v + std::string(static_cast<size_t>(w) - v->size(), '\0') : std::string(6, '\0');
                else t += vch(v ? *v : "", w);
                if (nullable) t += v ? '\0' : '\1';
            }
            rows.push_back(t);
            values.push_back(row);
        }
        Rig rig;
        QZ_CP_STRUCT into{};
        if (rig.init(&into, map_bytes(CPY_INTO, cols, doms), GCA_C_INTO) != 0) {
            QZcpcleanup(rig.s.ses, &into);
            continue;
        }
        std::string file;
        std::vector<std::string> kept;
        for (std::string& t : rows) {
            rig.s.ses->ses_err1 = 0;
            QZ_CP_GROUP& g = into.cp_copy_group[0];
            if (QZcprowformat(rig.s.ses, &into, &g, t.data(), into.cp_rowbuf) != 0) {
                ++refused;
                const i4 e = rig.s.ses->ses_err1;
                EXPECT_NE(std::find(std::begin(refusals), std::end(refusals), e), std::end(refusals))
                    << std::hex << e << " " << (rig.s.ses->ses_errtext ? rig.s.ses->ses_errtext : "");
                // The field named: a cut only in a fixed field; c fields
                // escape, counted ones count, what would end them.
                const std::string said = rig.s.ses->ses_errtext != nullptr ? rig.s.ses->ses_errtext : "";
                const size_t f = said.find("field 'f");
                ASSERT_NE(f, std::string::npos) << said;
                const size_t c = static_cast<size_t>(said[f + 8] - '0');
                ASSERT_LT(c, cols.size());
                const Dom& d = doms[field[c]];
                const bool null = values[static_cast<size_t>(&t - rows.data())][c] == std::nullopt;
                if (e == static_cast<i4>(E_CO0081_VALUE_CUT)) {
                    EXPECT_NE(d.length, -1) << said;
                }
                if (e == static_cast<i4>(E_CO0082_ENDS_FIELD) && !null && mode < 2) {
                    EXPECT_TRUE((d.type != 32 || d.delim == "\\") && d.type != 21 && d.type != 24) << said;
                }
                ++into.cp_rowcount;
                continue;
            }
            file.append(into.cp_rowbuf, static_cast<size_t>(g.cpg_row_length));
            kept.push_back(t);
            ++into.cp_rowcount;
        }
        QZcpcleanup(rig.s.ses, &into);
        written += kept.size();
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, cols, doms), file, &p, 1 + static_cast<i4>(pick(40)));
        ASSERT_EQ(p.tuples.size(), kept.size()) << round << "\n" << file;
        for (size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + " row " + std::to_string(i) + "\n" + file);
            EXPECT_EQ(p.results[i], 0) << std::hex << p.last_error;
            // The values: c and char fields keep no trailing blanks (the
            // char column pads them back), a c field holds no control
            // characters (its conversion blanks them), and a byte field no
            // trailing zero bytes (the byte column pads them back).
            size_t at = 0;
            for (size_t c = 0; c < cols.size(); ++c) {
                const size_t n = static_cast<size_t>(cols[c].length);
                const i4 ft = std::abs(doms[field[c]].type);
                auto value = [&](const std::string& v) -> std::optional<std::string> {
                    if (cols[c].type < 0 && v[n - 1] != 0) return std::nullopt;
                    std::string s;
                    if (c == 3 || c == 4) return v.substr(0, n - 1);
                    if (c == 1 || c == 7) {
                        s = v.substr(0, 8);
                    } else if (c == 6) {
                        s = v.substr(0, 6);
                    } else {
                        u_i2 k = 0;
                        std::memcpy(&k, v.data(), 2);
                        s = v.substr(2, k);
                    }
                    if (ft == 32)
                        for (char& ch : s) ch = static_cast<u_i1>(ch) < 0x20 ? ' ' : ch;
                    if (c == 1 || c == 7 || ft == 32 || ft == 20)
                        while (!s.empty() && s.back() == ' ') s.pop_back();
                    return s;
                };
                EXPECT_EQ(value(p.tuples[i].substr(at, n)), value(kept[i].substr(at, n)))
                    << "field " << c << " type " << doms[field[c]].type << " length " << doms[field[c]].length
                    << " delimiter " << testing::PrintToString(doms[field[c]].delim);
                at += n;
            }
        }
    }
    // The cases this is about were reached.
    EXPECT_GT(written, 500u);
    EXPECT_GT(refused, 500u);
}

// The forms chosen for values a field would not read back bare, as the
// file shows them, and the rows refused where the reader reads no escape;
// each written row reads back. One nullable varchar(10) column.
TEST(CopyRows, ValuesThatWouldNotReadBackBareAreEscapedQuotedOrRefused) {
    struct CharsetScope {
        u_i1 was = CM_isUTF8;
        CharsetScope() { CM_isUTF8 = 1; }
        ~CharsetScope() { CM_isUTF8 = was; }
    } utf8;
    const std::vector<Col> cols = {{13, -21}};
    struct Case {
        const char* name;
        Dom dom;
        std::optional<std::string> value;
        std::string file;   // empty: refused
        STATUS refused;
    };
    const std::string csv = "\x01";
    const Case cases[] = {
        {"c escapes its delimiter and backslashes", {"v", 32, -1, 0, "|", "", false, 8}, "a|b\\c", "a\\|b\\\\c   |", 0},
        {"c escapes the null text's backslash", {"v", 32, -1, 0, "|", "\\N", true, 8}, std::nullopt,
         "\\\\N      |", 0},
        {"text cannot carry its delimiter", {"v", 37, -1, 0, "|"}, "a|b", "", E_CO0082_ENDS_FIELD},
        {"text cannot carry a CR before its newline", {"v", 37, -1, 0, "\n"}, "a\r", "", E_CO0082_ENDS_FIELD},
        {"text carries a CR elsewhere", {"v", 37, -1, 0, "\n"}, "a\rb", "a\rb\n", 0},
        {"text null text holding the delimiter", {"v", 37, -1, 0, ",", "N,", true}, std::nullopt, "",
         E_CO0082_ENDS_FIELD},
        {"text: an empty value of a nullable column would read back NULL", {"v", 37, -1, 0, "\n", "NULL", true}, "",
         "", E_CO0083_READS_AS_NULL},
        {"csv quotes leading blanks", {"v", 21, -1, 0, csv}, " a", "\" a\"\n", 0},
        {"csv quotes a CR", {"v", 21, -1, 0, csv}, "x\ry", "\"x\ry\"\n", 0},
        {"csv text: an empty value of a nullable column reads back NULL, quoted or not", {"v", 37, -1, 0, csv}, "",
         "", E_CO0083_READS_AS_NULL},
        {"csv varchar reads an empty field empty", {"v", 21, -1, 0, csv}, "", "\n", 0},
        {"csv quotes the null text", {"v", 21, -1, 0, csv, "NULL", true}, "NULL", "\"NULL\"\n", 0},
        {"csv: a null text of blanks is an empty field", {"v", 37, -1, 0, csv, " ", true}, std::nullopt, " \n", 0},
        {"csv varchar: an empty field is no NULL", {"v", 21, -1, 0, csv, " ", true}, std::nullopt, "",
         E_CO0082_ENDS_FIELD},
        {"csv cannot carry CR LF in quotes", {"v", 21, -1, 0, csv}, "a\r\nb", "", E_CO0082_ENDS_FIELD},
        {"csv null text of a leading blank", {"v", 21, -1, 0, csv, " a", true}, std::nullopt, "",
         E_CO0082_ENDS_FIELD},
        {"counted: the null text", {"v", 21, -1, 0, "\n", "NULL", true}, "NULL ", "", E_CO0083_READS_AS_NULL},
        {"counted: an empty null text", {"v", 21, 12, 0, "", "", true}, "", "", E_CO0083_READS_AS_NULL},
        {"char(5) cut", {"v", 20, 5, 0, ""}, "abcdefghij", "", E_CO0081_VALUE_CUT},
        {"char(5) cut inside a character", {"v", 20, 5, 0, ""}, "\xe2\x82\xac\xe2\x82\xac", "", E_CO0081_VALUE_CUT},
        {"varchar(5) cut", {"v", 21, 7, 0, ""}, "abcdef", "", E_CO0081_VALUE_CUT},
        {"byte(5) cut", {"v", 23, 5, 0, ""}, "abcdefghij", "", E_CO0081_VALUE_CUT},
        {"text(5) holds five", {"v", 37, 7, 0, ""}, "abcde", "abcde", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        QZ_CP_STRUCT into{};
        ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, cols, {c.dom}), GCA_C_INTO), 0u);
        std::string t = vch(c.value.value_or(""), 10) + (c.value ? '\0' : '\1');
        rig.s.ses->ses_err1 = 0;
        QZ_CP_GROUP& g = into.cp_copy_group[0];
        const i4 r = QZcprowformat(rig.s.ses, &into, &g, t.data(), into.cp_rowbuf);
        const std::string file = r == 0 ? std::string(into.cp_rowbuf, static_cast<size_t>(g.cpg_row_length)) : "";
        QZcpcleanup(rig.s.ses, &into);
        EXPECT_EQ(rig.s.ses->ses_err1, static_cast<i4>(c.refused));
        EXPECT_EQ(file, c.file);
        if (r != 0) continue;
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, cols, {c.dom}), file, &p);
        ASSERT_EQ(p.tuples.size(), 1u);
        EXPECT_EQ(p.results[0], 0) << std::hex << p.last_error;
        EXPECT_EQ(p.tuples[0], t);
    }
}

// Field forms as written and read back, one row a case: a variable field
// without a delimiter is ended by a byte its reader ends it at (a tab, or
// a newline at the row's end); a c or dummy field delimited by a backslash,
// whose reader takes the delimiter for an escape, and a fixed dummy whose
// text takes more than its width are refused; csv writes numbers and the
// empty values of columns that are not nullable bare, quotes a nullable
// column's empty value where its quotes keep it apart (a c field's blanks)
// and refuses it where they do not (an empty field is the empty row's
// NULL). Each row written reads back as it was; `refused` gives each
// row's error, 0 for one written.
TEST(CopyRows, ListedFieldFormsReadBackOrAreRefused) {
    const std::string csv = "\x01";
    struct Case {
        const char* name;
        std::vector<Col> cols;
        std::vector<Dom> doms;
        std::vector<std::string> rows;
        std::string file;          // the rows written
        std::vector<STATUS> refused;
    };
    const std::vector<Col> two = {{12, 21}, {12, 21}};   // varchar(10), varchar(10)
    const Case cases[] = {
        {"text without a delimiter, then one ended by a newline", two,
         {{"v", 37, -1, 0, ""}, {"w", 37, -1, 1, "\n"}},
         {vch("ab", 10) + vch("\tz", 10), vch("a,b", 10) + vch("x", 10)}, "ab\t\tz\n",
         {0, E_CO0082_ENDS_FIELD}},
        {"c without a delimiter escapes what would end it", {{4, 30}, {12, 21}},
         {{"v", 32, -1, 0, "", "", false, 12}, {"w", 37, -1, 1, "\n"}}, {i4b(7) + vch(",x", 10)},
         "           7\t,x\n", {0}},
        {"c of a string without a delimiter", two, {{"v", 32, -1, 0, "", "", false, 6}, {"w", 37, -1, 1, "\n"}},
         {vch("a,b", 10) + vch("y", 10)}, "a\\,b   \ty\n", {0}},
        {"the row's last field without a delimiter ends the line", two,
         {{"v", 37, -1, 0, "\t"}, {"w", 37, -1, 1, ""}}, {vch("ab", 10) + vch("cd", 10), vch("e", 10) + vch("f\ng", 10)},
         "ab\tcd\n", {0, E_CO0082_ENDS_FIELD}},
        {"a dummy without a delimiter", two, {{"v", 37, -1, 0, "\t"}, {"d", -1, -1, 0, ""}, {"w", 37, -1, 1, "\n"}},
         {vch("ab", 10) + vch("cd", 10)}, "ab\t\tcd\n", {0}},
        {"c delimited by a backslash", two, {{"v", 32, -1, 0, "\\"}, {"w", 37, -1, 1, "\n"}},
         {vch("ab", 10) + vch("cd", 10)}, "", {E_CO0082_ENDS_FIELD}},
        {"a dummy delimited by a backslash", two,
         {{"v", 37, -1, 0, "\t"}, {"d", -1, -1, 0, "\\"}, {"w", 37, -1, 1, "\n"}}, {vch("ab", 10) + vch("cd", 10)},
         "", {E_CO0082_ENDS_FIELD}},
        {"text delimited by a backslash", two, {{"v", 37, -1, 0, "\\"}, {"w", 37, -1, 1, "\n"}},
         {vch("ab", 10) + vch("cd", 10), vch("a\\b", 10) + vch("cd", 10)}, "ab\\cd\n", {0, E_CO0082_ENDS_FIELD}},
        {"a fixed dummy wider than its width", two, {{"v", 37, -1, 0, "\t"}, {"ab", -1, 1, 0, ""}, {"w", 37, -1, 1, "\n"}},
         {vch("ab", 10) + vch("cd", 10)}, "", {E_CO0082_ENDS_FIELD}},
        {"a fixed dummy of CR LF", two, {{"v", 37, -1, 0, "\t"}, {"\r\n", -1, 2, 0, ""}, {"w", 37, -1, 1, "\n"}},
         {vch("ab", 10) + vch("cd", 10)}, "ab\t\r\n\r\ncd\n", {0}},
        {"csv: a number's leading blanks are not quoted", {{4, 30}, {5, -30}},
         {{"n", 32, -1, 0, csv, "", false, 12}, {"m", 20, -1, 1, csv, "", true, 12}},
         {i4b(7) + nint(-12), i4b(0) + nint(std::nullopt)}, "           7,         -12\n           0,\n", {0, 0}},
        {"csv: empty values of a column that is not nullable are bare", two,
         {{"v", 37, -1, 0, csv}, {"w", 32, -1, 1, csv, "", false, 4}}, {vch("", 10) + vch("", 10)}, ",    \n", {0}},
        {"csv: a nullable column's empty value in a c field is quoted", {{13, -21}},
         {{"v", 32, -1, 0, csv, "", false, 4}}, {vch("", 10) + '\0'}, "\"    \"\n", {0}},
        {"csv: a nullable column's empty text is NULL, quoted or not", {{13, -21}}, {{"v", 37, -1, 0, csv}},
         {vch("", 10) + '\0', vch("x", 10) + '\0'}, "x\n", {E_CO0083_READS_AS_NULL, 0}},
        {"csv: a nullable column's empty varchar is counted, bare", {{13, -21}}, {{"v", 21, -1, 0, csv}},
         {vch("", 10) + '\0'}, "\n", {0}},
        {"csv: a string's leading blanks are quoted", {{12, 21}}, {{"v", 21, -1, 0, csv}}, {vch("  a", 10)},
         "\"  a\"\n", {0}},
        {"text: a nullable column's empty value is NULL", {{13, -21}}, {{"v", 37, -1, 0, "\n"}},
         {vch("", 10) + '\0'}, "", {E_CO0083_READS_AS_NULL}},
        {"c: a nullable column's empty value is blanks", {{13, -21}}, {{"v", 32, -1, 0, "\n", "", false, 3}},
         {vch("", 10) + '\0'}, "   \n", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.rows.size(), c.refused.size());
        Rig rig;
        QZ_CP_STRUCT into{};
        ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, c.cols, c.doms), GCA_C_INTO), 0u);
        std::string file;
        std::vector<std::string> written;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            std::string t = c.rows[i];
            rig.s.ses->ses_err1 = 0;
            QZ_CP_GROUP& g = into.cp_copy_group[0];
            const i4 r = QZcprowformat(rig.s.ses, &into, &g, t.data(), into.cp_rowbuf);
            EXPECT_EQ(rig.s.ses->ses_err1, static_cast<i4>(c.refused[i])) << "row " << i;
            EXPECT_EQ(r, c.refused[i] != 0 ? 1 : 0);
            if (r == 0) {
                file.append(into.cp_rowbuf, static_cast<size_t>(g.cpg_row_length));
                written.push_back(t);
            }
            ++into.cp_rowcount;
        }
        QZcpcleanup(rig.s.ses, &into);
        EXPECT_EQ(file, c.file);
        for (i4 readsize : {0, 1, 3}) {
            Parsed p;
            parse_rows(rig, map_bytes(CPY_FROM, c.cols, c.doms), file, &p, readsize);
            ASSERT_EQ(p.tuples.size(), written.size());
            EXPECT_EQ(p.results, std::vector<i4>(written.size(), 0)) << std::hex << p.last_error;
            for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(p.tuples[i], written[i]) << "row " << i;
        }
    }
}

// Read as the row formats say: a zero-length field of a type that is not
// counted leaves the empty row's value, NULL in a nullable column and the
// empty value in one that is not (text, c, char, csv quoted or not); a
// counted csv field's is empty. A byte field's trailing zero bytes are its
// padding, not a cut; bytes past the column's width are.
TEST(CopyRows, ListedFieldsAreReadAsTheRowFormatsSay) {
    const std::string csv = "\x01";
    struct Case {
        const char* name;
        std::vector<Col> cols;
        Dom dom;
        std::string file;
        std::string tuple;
        i4 truncated;
    };
    const std::vector<Col> nullable = {{13, -21}};
    const std::vector<Col> plain = {{12, 21}};
    const std::string null = vch("", 10) + '\1';
    const Case cases[] = {
        {"text, nullable", nullable, {"v", 37, -1, 0, "\n"}, "\n", null, 0},
        {"c, nullable", nullable, {"v", 32, -1, 0, "\n"}, "\n", null, 0},
        {"char, nullable", nullable, {"v", 20, -1, 0, "\n"}, "\n", null, 0},
        {"csv text, nullable", nullable, {"v", 37, -1, 0, csv}, "\n", null, 0},
        {"csv text in quotes, nullable", nullable, {"v", 37, -1, 0, csv}, "\"\"\n", null, 0},
        {"csv c in quotes, nullable", nullable, {"v", 32, -1, 0, csv}, "\"\"\n", null, 0},
        {"csv varchar in quotes, nullable", nullable, {"v", 21, -1, 0, csv}, "\"\"\n", vch("", 10) + '\0', 0},
        {"text, not nullable", plain, {"v", 37, -1, 0, "\n"}, "\n", vch("", 10), 0},
        {"csv c, not nullable", plain, {"v", 32, -1, 0, csv}, "\"\"\n", vch("", 10), 0},
        {"byte(8) into varbyte(5): padding", {{7, 24}}, {"v", 23, 8, 0, ""}, std::string("ab\0\0\0\0\0\0", 8),
         vch("ab", 5), 0},
        {"byte(8) into byte(5): padding", {{5, 23}}, {"v", 23, 8, 0, ""}, std::string("abcde\0\0\0", 8), "abcde", 0},
        {"byte(8) into varbyte(5): a cut", {{7, 24}}, {"v", 23, 8, 0, ""}, std::string("abcdefg\0", 8),
         vch("abcde", 5), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, c.cols, {c.dom}), c.file, &p);
        ASSERT_EQ(p.results, std::vector<i4>{0}) << std::hex << p.last_error;
        EXPECT_EQ(p.tuples[0], c.tuple);
        EXPECT_EQ(p.truncated, c.truncated);
    }
}

// A fixed c or char field's trailing blanks are its padding: a value that
// fits its varchar column is no cut; one that does not is counted.
TEST(CopyRows, PaddingBlanksAreNotCountedAsACut) {
    const std::vector<Col> cols = {{8, -21}};
    for (const i4 type : {32, 20}) {
        Rig rig;
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, cols, {{"v", type, 8, 0, "\n"}}), "ab      \nabcdefg \n", &p);
        ASSERT_EQ(p.results, (std::vector<i4>{0, 0}));
        EXPECT_EQ(p.truncated, 1) << type;
    }
}

// Into a file, a char column's padding blanks are no part of its value: a
// varchar(5) field holds 'abc' of a char(10) column; 'abcdef' is cut.
TEST(CopyRows, ACharColumnsPaddingIsNoCut) {
    const std::vector<Col> cols = {{10, 20}};
    for (const auto& [value, refused] : {std::pair<const char*, bool>{"abc", false}, {"abcdef", true}}) {
        SCOPED_TRACE(value);
        Rig rig;
        QZ_CP_STRUCT into{};
        ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, cols, {{"v", 21, 7, 0, ""}}), GCA_C_INTO), 0u);
        std::string t = chr(value, 10);
        rig.s.ses->ses_err1 = 0;
        EXPECT_EQ(QZcprowformat(rig.s.ses, &into, &into.cp_copy_group[0], t.data(), into.cp_rowbuf), refused ? 1 : 0);
        EXPECT_EQ(rig.s.ses->ses_err1, refused ? static_cast<i4>(E_CO0081_VALUE_CUT) : 0);
        QZcpcleanup(rig.s.ses, &into);
    }
}

// A value longer than a variable counted field takes (a long text column
// holds 32001 characters, a varchar field 32000) is not written with a
// count no reader takes: the row is bad (0xb8003a). The longest one that
// fits is written and read back.
TEST(CopyRows, AValueNoReaderTakesIsNotWritten) {
    const std::vector<Col> cols = {{32003, 41}};
    const Dom d{"v", 21, -1, 0, "\n", "", false, 32006};
    for (const i4 len : {32001, 32000}) {
        SCOPED_TRACE(len);
        Rig rig;
        QZ_CP_STRUCT into{};
        ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, cols, {d}), GCA_C_INTO), 0u);
        const u_i2 n = static_cast<u_i2>(len);
        std::string t(reinterpret_cast<const char*>(&n), 2);
        t += std::string(static_cast<size_t>(len), 'a');
        t.resize(32003, '\0');
        rig.s.ses->ses_err1 = 0;
        QZ_CP_GROUP& g = into.cp_copy_group[0];
        const i4 r = QZcprowformat(rig.s.ses, &into, &g, t.data(), into.cp_rowbuf);
        const std::string file(into.cp_rowbuf, static_cast<size_t>(g.cpg_row_length));
        QZcpcleanup(rig.s.ses, &into);
        if (len > CP_MAX_COUNT) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(rig.s.ses->ses_err1, static_cast<i4>(E_CO003A_CONVERT));
            continue;
        }
        ASSERT_EQ(r, 0);
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, cols, {d}), file, &p);
        ASSERT_EQ(p.tuples.size(), 1u);
        EXPECT_EQ(p.results, std::vector<i4>{0}) << std::hex << p.last_error;
        EXPECT_TRUE(p.tuples[0] == t);
    }
}

// The NULL forms of a nullable file type as the file shows them, and the
// forms the reader refuses.
TEST(CopyRows, NullableFileTypeForms) {
    const std::vector<Col> cols = {{13, -21}};
    struct Case {
        const char* name;
        Dom dom;
        std::string null_field;   // what a NULL writes
    };
    const Case cases[] = {
        {"fixed counted: five blanks and the null byte", {"v", -21, 13, 0, ""},
         std::string("     ") + std::string(10, '\0') + '\1'},
        {"variable counted: one counted null byte", {"v", -21, -1, 0, "\n"}, std::string("    1\1\n")},
        {"variable text: the null byte alone", {"v", -37, -1, 0, "\n"}, std::string("\1\n")},
        {"fixed c: blanks and the null byte", {"v", -32, 6, 0, ""}, std::string("     \1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        QZ_CP_STRUCT into{};
        ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, cols, {c.dom}), GCA_C_INTO), 0u);
        EXPECT_EQ(format_rows(rig, into, {vch("", 10) + '\1'}), c.null_field);
        QZcpcleanup(rig.s.ses, &into);
    }
    // Blanks in place of a count are NULL only with the null byte set.
    const std::string blanks_value = std::string("     ") + std::string(10, 'x') + '\0' + "\n";
    Rig rig;
    Parsed p;
    parse_rows(rig, map_bytes(CPY_FROM, cols, {{"v", -21, 13, 0, "\n"}}), blanks_value, &p);
    ASSERT_EQ(p.results, std::vector<i4>{1});
    EXPECT_EQ(p.last_error, static_cast<i4>(E_CO000B_BAD_LENGTH));
}

// A UTF-8 string field, and any field of a domain that is normalised, must
// hold well-formed UTF-8; the row is bad and the copy goes on.
TEST(CopyRows, Utf8FieldsMustBeWellFormed) {
    const std::vector<Col> cols = {{4, 30}, {12, 21}};
    struct Case {
        const char* value;
        bool legal;
    };
    const Case cases[] = {
        {"plain", true},      {"\xC3\xA9t\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\xE2\x82\xAC", true},
        {"\xC3(", false},     {"\xC0\xAF", false},         {"\xE0\x80\xAF", false},    {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false}, {"ab\x80", false},    {"\xE2\x82", false},        {"\xF8\x88\x80\x80\x80", false},
    };
    std::string file;
    for (size_t i = 0; i < std::size(cases); ++i) file += std::to_string(i) + "\t" + cases[i].value + "\n";
    ADU_UCOLL_TABLE* table = ucoltest::table();
    ASSERT_NE(table, nullptr);
    Rig rig;
    rig.s.ses->ses_adfcb->scb_unicode_collation = table;
    rig.s.ses->ses_adfcb->scb_nfc = 1;
    Parsed p;
    parse_rows(rig, map_bytes(CPY_FROM, cols, {{"n", 32, -1, 0, "\t"}, {"v", 32, -1, 1, "\n"}}), file, &p, 0,
               [](QZ_CP_STRUCT& cb) { cb.cp_copy_map[1].cp_normalize = 1; });
    ASSERT_EQ(p.results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.results[i], cases[i].legal ? 0 : 1);
        if (cases[i].legal) {
            EXPECT_EQ(p.tuples[i], i4b(static_cast<i4>(i)) + vch(cases[i].value, 10));
        }
    }
    EXPECT_EQ(p.last_error, static_cast<i4>(E_CO0032_BAD_VALUE));
}

// Delimiters that are UTF-8 characters: written with their lead byte's
// length, matched on their first two bytes; a backslash keeps one in a c
// value, and a character that only shares the lead byte is value.
TEST(CopyRows, Utf8Delimiters) {
    struct CharsetScope {
        u_i1 was = CM_isUTF8;
        CharsetScope() { CM_isUTF8 = 1; }
        ~CharsetScope() { CM_isUTF8 = was; }
    } utf8;
    const std::string sect = "\xC2\xA7", euro = "\xE2\x82\xAC", copy = "\xC2\xA9";
    struct Case {
        const char* name;
        std::vector<Dom> doms;
        std::string tuple_c;     // the c(12) value written
        std::string field;       // the row written
        std::string read_file;   // a row read (empty: the written one)
        std::string read_c;      // the value read from it
    };
    // varchar(10), c(12); a variable c field is written 40 wide.
    const std::vector<Col> cols = {{12, 21}, {12, 32}};
    const std::string seven = "    17";
    const Case cases[] = {
        {"two-byte delimiter", {{"n", 21, -1, 0, sect}, {"c", 32, -1, 1, "\n"}}, "a" + copy + "b",
         seven + sect + chr("a" + copy + "b", 40) + "\n", "", ""},
        {"three-byte delimiter: its third byte is not in the map", {{"n", 21, -1, 0, euro}, {"c", 32, -1, 1, "\n"}},
         "xy", seven + euro.substr(0, 2) + '\0' + chr("xy", 40) + "\n", seven + euro + "xy\n", "xy"},
        {"three-byte delimiter after a fixed field", {{"n", 21, 12, 0, euro}, {"c", 32, -1, 1, "\n"}}, "z",
         seven + std::string(9, '\0') + euro.substr(0, 2) + '\0' + chr("z", 40) + "\n",
         seven + std::string(9, '\0') + euro + "z\n", "z"},
        {"escaped delimiter and a shared lead byte in c", {{"n", 21, -1, 0, "\t"}, {"c", 32, -1, 1, sect}}, "q",
         seven + "\t" + chr("q", 40) + sect, seven + "\ta\\" + sect + "b" + copy + sect, "a" + sect + "b" + copy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        QZ_CP_STRUCT into{};
        ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, cols, c.doms), GCA_C_INTO), 0u);
        const std::string written = format_rows(rig, into, {vch("7", 10) + chr(c.tuple_c, 12)});
        EXPECT_EQ(written, c.field);
        QZcpcleanup(rig.s.ses, &into);
        const std::pair<std::string, std::string> reads[] = {{written, c.tuple_c}, {c.read_file, c.read_c}};
        for (const auto& [file, want] : reads) {
            if (file.empty()) continue;
            for (i4 readsize : {0, 1, 2}) {
                Parsed p;
                parse_rows(rig, map_bytes(CPY_FROM, cols, c.doms), file, &p, readsize);
                ASSERT_EQ(p.results, std::vector<i4>{0}) << std::hex << p.last_error;
                EXPECT_EQ(p.tuples[0], vch("7", 10) + chr(want, 12));
            }
        }
    }
}

// Binary rows are the groups' tuple bytes, read through the same buffer
// at every read size, or gathered from the program's copy routine.
const std::vector<Col> kBinCols = {{4, 30}, {12, 21}, {5, -30}, {4, 32}};
std::vector<Dom> bin_doms() {
    return {{"n", 30, 4, 0, ""}, {"v", 21, 12, 1, ""}, {"m", -30, 5, 2, ""}, {"c", 32, 4, 3, ""}};
}
std::vector<std::string> bin_rows() {
    return {i4b(1) + vch("one", 10) + nint(7) + "abcd", i4b(2) + vch("", 10) + nint(std::nullopt) + "    ",
            i4b(-3) + vch("0123456789", 10) + nint(-1) + "wxyz"};
}
std::string joined(const std::vector<std::string>& v) {
    std::string r;
    for (const std::string& s : v) r += s;
    return r;
}

TEST(CopyBinary, RowsAndTheirEnds) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<i4> results;
        i4 error;
    };
    const std::string all = joined(bin_rows());
    const Case cases[] = {
        {"whole rows", all, {0, 0, 0}, 0},
        {"a row ending early", all.substr(0, all.size() - 1), {0, 0, 1}, static_cast<i4>(E_CO0024_READ)},
        {"no rows", "", {}, 0},
    };
    for (const Case& c : cases) {
        for (i4 readsize : {0, 1, 2, 5, 25}) {
            SCOPED_TRACE(std::string(c.name) + " read area " + std::to_string(readsize));
            Rig rig;
            Parsed p;
            parse_rows(rig, map_bytes(CPY_FROM, kBinCols, bin_doms(), true, CPY_NOCONVERT), c.file, &p, readsize);
            EXPECT_EQ(p.results, c.results);
            EXPECT_EQ(p.last_error, c.error);
            for (size_t i = 0; i < p.results.size(); ++i) {
                if (p.results[i] != 0) continue;
                EXPECT_EQ(p.tuples[i], bin_rows()[i]);
                EXPECT_EQ(p.logged[i], bin_rows()[i]) << "the row log holds the row's bytes";
            }
        }
    }
}

TEST(CopyBinary, ValuesAreCheckedAndAControlCharacterBlanked) {
    Rig rig;
    Parsed p;
    const std::string file = i4b(1) + vch("ok", 10) + nint(1) + "a\x01z\x7f" + i4b(2) + std::string("\x0b\0", 2) +
                             std::string(10, 'q') + nint(2) + "good";
    parse_rows(rig, map_bytes(CPY_FROM, kBinCols, bin_doms(), false, CPY_NOCONVERT), file, &p);
    ASSERT_EQ(p.results, (std::vector<i4>{0, 1}));
    EXPECT_EQ(p.tuples[0], i4b(1) + vch("ok", 10) + nint(1) + "a z ");
    EXPECT_EQ(p.blanked, 1);
    EXPECT_EQ(p.last_error, static_cast<i4>(E_CO0032_BAD_VALUE)) << "a varchar count beyond its width";
}

// The program's routine hands rows over in pieces of its own choosing.
struct ProgramRows {
    static inline std::string data;
    static inline size_t at = 0;
    static inline i4 piece = 3;
    static inline i4 fail_at = -1;   // the call that fails, -1 none
    static inline i4 calls = 0;
    // The next copy reads `rows` in pieces of `size`; call `fail` (-1 none) fails.
    static void start(std::string rows, i4 size, i4 fail) {
        data = std::move(rows);
        at = 0;
        piece = size;
        fail_at = fail;
        calls = 0;
    }
    // Hands the routine to a copy.
    static void use(QZ_CP_STRUCT& cb) { cb.cp_program_routine = reinterpret_cast<void*>(&routine); }
    static i4 routine(i4 requested, char* dst, i4* delivered) {
        if (calls++ == fail_at) return 17;
        if (at == data.size()) return 9900;
        const size_t n = std::min({static_cast<size_t>(requested), static_cast<size_t>(piece), data.size() - at});
        std::memcpy(dst, data.data() + at, n);
        at += n;
        *delivered = static_cast<i4>(n);
        return 0;
    }
};

TEST(CopyBinary, RowsFromTheProgram) {
    struct Case {
        const char* name;
        i4 piece, fail_at;
        std::vector<i4> results;
        i4 error;
    };
    const Case cases[] = {
        {"pieces of 3", 3, -1, {0, 0, 0}, 0},
        {"whole rows", 100, -1, {0, 0, 0}, 0},
        {"the routine fails", 5, 7, {0, 1}, static_cast<i4>(E_CO003C_PROGRAM)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRows::start(joined(bin_rows()), c.piece, c.fail_at);
        Rig rig;
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, kBinCols, bin_doms(), false, CPY_NOCONVERT | CPY_PROGRAM), "", &p, 0,
                   ProgramRows::use);
        EXPECT_EQ(p.results, c.results);
        EXPECT_EQ(p.last_error, c.error);
        for (size_t i = 0; i < p.results.size(); ++i)
            if (p.results[i] == 0) {
                EXPECT_EQ(p.tuples[i], bin_rows()[i]);
            }
    }
}

// A large-object column filled from an ordinary field has no tuple bytes:
// the field is read (the file stays in step) and its length becomes the
// group's row length; nothing is written into a tuple.
TEST(CopyRows, AnOrdinaryFieldOfALargeObjectColumnIsNotConverted) {
    const std::vector<Col> cols = {{4, 30}, {32, 22}};
    Rig rig;
    QZ_CP_STRUCT cb{};
    const STATUS st = rig.init(&cb, map_bytes(CPY_FROM, cols, {{"n", 32, -1, 0, "\t"}, {"l", 21, -1, 1, "\n"}}), GCA_C_FROM);
    if (st != 0) QZcpcleanup(rig.s.ses, &cb);
    ASSERT_EQ(st, 0u) << "the map of a c field into a long varchar is refused: " << std::hex << st;
    ASSERT_EQ(cb.cp_num_groups, 2);
    ASSERT_TRUE(cb.cp_copy_group[1].cpg_tup_lob);
    ASSERT_FALSE(cb.cp_copy_group[1].cpg_row_lob);
    std::string file = "7\t    5hello\n8\t    2hi\n";
    cb.cp_file = fmemopen(file.data(), file.size(), "r");
    std::string t(static_cast<size_t>(cb.cp_tup_length), '\0');
    for (const auto& [n, len] : {std::pair{7, 5}, std::pair{8, 2}}) {
        cb.cp_rowstate = 0;
        ASSERT_EQ(QZcpfrom_formatted(QZLQthThread(), &cb, &cb.cp_copy_group[0], t.data()), 0);
        EXPECT_EQ(t, i4b(n) + std::string(32, '\0')) << "the large object's place is not written";
        cb.cp_rowstate = 1;
        ASSERT_EQ(QZcpfrom_formatted(QZLQthThread(), &cb, &cb.cp_copy_group[1], nullptr), 0);
        EXPECT_EQ(cb.cp_copy_group[1].cpg_row_length, len);
    }
    std::fclose(cb.cp_file);
    cb.cp_file = nullptr;
    QZcpcleanup(rig.s.ses, &cb);
}

// Every local error number reported, in order.
struct ErrorLog {
    static inline std::vector<i4> seen;
    static i4 record(i4*) {
        seen.push_back(QZLQthThread()->thr_cursession->ses_err1);
        return 0;
    }
};

// A converting copy takes the program's bytes through the read buffer: rows
// straddle its pieces, and a failing routine ends the copy.
TEST(CopyRows, TextRowsFromTheProgram) {
    struct Case {
        const char* name;
        i4 piece, fail_at;
        std::vector<i4> results;
    };
    const Case cases[] = {
        {"pieces of 1", 1, -1, {0, 0, 0}},
        {"pieces of 5", 5, -1, {0, 0, 0}},
        {"the second call fails", 5, 1, {0, 1}},
    };
    const std::vector<std::string> want = {i4b(1) + vch("a", 10), i4b(22) + vch("bb", 10), i4b(3) + vch("c", 10)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRows::start("1\ta\n22\tbb\r\n3\tc\n", c.piece, c.fail_at);
        Rig rig;
        ErrorLog::seen.clear();
        QZglbcb->error_handler = ErrorLog::record;
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, kTwo, kTab, false, CPY_PROGRAM), "", &p, 0, ProgramRows::use);
        EXPECT_EQ(p.results, c.results);
        for (size_t i = 0; i < p.results.size(); ++i) {
            if (p.results[i] == 0) {
                EXPECT_EQ(p.tuples[i], want[i]);
            }
        }
        if (c.fail_at >= 0) {
            // The routine's failure is reported, then the reader's.
            EXPECT_EQ(ErrorLog::seen, (std::vector<i4>{static_cast<i4>(E_CO003C_PROGRAM), static_cast<i4>(E_CO0040_READER)}));
        }
        QZglbcb->error_handler = quiet;
    }
}

// A read buffer laid out as a copy from a file has it, over a file text.
struct Reader {
    QZ_CP_STRUCT cb{};
    std::vector<char> buf;
    std::string text;
    QZ_CP_MAP map{};
    Reader(const std::string& file, bool convert, i4 readsize, i2 tuptype = 22) : text(file) {
        cb.cp_convert = convert ? 1 : 0;
        cb.cp_worksize = 32792;
        cb.cp_readsize = readsize;
        buf.assign(static_cast<size_t>(cb.cp_worksize + readsize + 16), '\0');
        cb.cp_rowbuf = buf.data() + 8;
        cb.cp_readbuf = cb.cp_readpos = cb.cp_readend = cb.cp_fieldstart = cb.cp_rowbuf + cb.cp_worksize;
        cb.cp_file = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
        cb.cp_continue = 1;
        map.cp_tuptype = tuptype;
        std::strcpy(map.cp_name, "lob");
    }
    ~Reader() { std::fclose(cb.cp_file); }
};

// Segment lengths of large-object fields, then the segments themselves.
TEST(CopySegments, LengthsAndSegments) {
    constexpr i4 kShort = -3;
    auto i2b = [](i2 v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    struct Case {
        const char* name;
        bool convert;
        i2 tuptype;
        std::string file;
        std::vector<i4> lengths;   // each length read, then its segment taken; kShort: that segment is cut off
        std::vector<std::string> segments;
        i4 error;                  // reported for the last length
    };
    const Case cases[] = {
        {"one segment of five", true, 22, "5 hello0 ", {5, 0}, {"hello"}, 0},
        {"NULL with an empty null text", true, 22, "0 ", {0}, {}, 0},
        {"two segments", true, 22, "3 abc2 de0 ", {3, 2, 0}, {"abc", "de"}, 0},
        {"the largest segment length", true, 22, "032768 ", {32768}, {}, 0},
        {"past the largest", true, 22, "32769 ", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"a seventh digit", true, 22, "1234567 ", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"no blank after the digits", true, 22, "5xhello", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"no digits", true, 22, " 5 hello", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"end of file at the first byte", true, 22, "", {-1}, {}, 0},
        {"end of file inside the length", true, 22, "12", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"end of file inside a segment", true, 22, "5 hel", {5, kShort}, {}, 0},
        {"no closing length after a segment", true, 22, "3 abc", {3, -2}, {"abc"},
         static_cast<i4>(E_CO0047_LOB_FORM)},
        {"binary", false, 22, i2b(4) + "data" + i2b(0), {4, 0}, {"data"}, 0},
        {"binary negative", false, 22, i2b(-1), {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"binary nvarchar at its limit", false, 28, i2b(16384), {16384}, {}, 0},
        {"binary nvarchar past it", false, 28, i2b(16385), {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"binary half a length", false, 22, std::string(1, '\4'), {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"binary, no closing length", false, 22, i2b(2) + "ab", {2, -2}, {"ab"}, static_cast<i4>(E_CO0047_LOB_FORM)},
    };
    for (const Case& c : cases) {
        for (i4 readsize : {65536, 1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " read area " + std::to_string(readsize));
            Rig rig;
            rig.s.ses->ses_err1 = 0;
            Reader r(c.file, c.convert, readsize, c.tuptype);
            size_t seg = 0;
            for (size_t k = 0; k < c.lengths.size(); ++k) {
                if (c.lengths[k] == kShort) {
                    char* data = nullptr;
                    EXPECT_EQ(QZcpfrom_take(&r.cb, c.lengths[k - 1], &data), -2);
                    break;
                }
                const i4 len = QZcpfrom_seglen(&r.cb, &r.map, 0);
                EXPECT_EQ(len, c.lengths[k]) << k;
                if (len <= 0 || seg >= c.segments.size()) continue;
                if (k + 1 < c.lengths.size() && c.lengths[k + 1] == kShort) continue;
                char* data = nullptr;
                ASSERT_EQ(QZcpfrom_take(&r.cb, len, &data), 0);
                EXPECT_EQ(std::string(data, static_cast<size_t>(len)), c.segments[seg++]);
            }
            EXPECT_EQ(rig.s.ses->ses_err1, c.error) << std::hex << rig.s.ses->ses_err1;
        }
    }
}

// Compressed varying columns widen to their full width, the null byte of a
// nullable one moving to the end; a column arrives only when whole.
TEST(CopyBinary, DecompressColumns) {
    // int4, varchar(5), nullable nvarchar(3), nullable int4
    struct Lay {
        std::vector<char> cols;
        LQ_ROW_LAYOUT l{};
        explicit Lay(const std::vector<Col>& c) : cols(sizeof(LQ_ROW_HEADER) + c.size() * sizeof(LQ_ROW_COLUMN)) {
            auto* rc = reinterpret_cast<LQ_ROW_COLUMN*>(cols.data() + sizeof(LQ_ROW_HEADER));
            for (size_t i = 0; i < c.size(); ++i) {
                rc[i].rc_value.db_length = c[i].length;
                rc[i].rc_value.db_datatype = c[i].type;
            }
            l.rd_count = l.rd_cap = static_cast<i4>(c.size());
            l.rd_cols = cols.data();
        }
    } lay({{4, 30}, {7, 21}, {9, -27}, {5, -30}});
    const std::string wire = i4b(9) + std::string("\2\0hi", 4) + std::string("\1\0x\0\0", 5) + nint(4);
    const std::string full = i4b(9) + std::string("\2\0hi\0\0\0", 7) + std::string("\1\0x\0\0\0\0\0\0", 9) + nint(4);
    // Where each whole column ends in the short and the full form, and the
    // bytes added so far.
    struct End {
        size_t wire, full;
        i4 expansion;
    };
    const End ends[] = {{0, 0, 0}, {4, 4, 0}, {8, 11, 3}, {13, 20, 7}, {18, 25, 7}};
    for (size_t n = 0; n <= wire.size(); ++n) {
        SCOPED_TRACE(n);
        std::string dst(full.size(), '\x55');
        i4 expansion = 0, done = -1;
        const i4 used = QZCPdecompress(&lay.l, 0, 3, wire.data(), static_cast<i4>(n), &expansion, dst.data(), &done);
        const End& whole = *std::find_if(std::rbegin(ends), std::rend(ends), [n](const End& e) { return e.wire <= n; });
        EXPECT_EQ(used, static_cast<i4>(whole.wire));
        EXPECT_EQ(done, n == wire.size() ? 1 : 0);
        EXPECT_EQ(dst.substr(0, whole.full), full.substr(0, whole.full));
        EXPECT_EQ(expansion, whole.expansion);
    }
    // A count beyond its column is refused, whatever follows.
    std::string hostile = wire;
    hostile[4] = '\x06';
    std::string dst(full.size(), '\0');
    i4 expansion = 0, done = 0;
    EXPECT_EQ(QZCPdecompress(&lay.l, 0, 3, hostile.data(), static_cast<i4>(hostile.size()), &expansion, dst.data(), &done), -1);
    EXPECT_EQ(done, 0);
}


// ---- csv against another reader and writer: Python's csv module ----

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}
std::string unhex(const std::string& h) {
    std::string r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return r;
}
using Rows = std::vector<std::vector<std::string>>;

// Runs Python's csv module: "read F" prints the rows of F; "write I F"
// writes the rows of I with the default dialect to F, then reads F back.
// Rows travel as lines of hex fields joined by commas.
constexpr const char* kPyCsv = R"PY(
import csv, sys
def show(path):
    with open(path, newline='') as f:
        for row in csv.reader(f):
            print(','.join(v.encode('utf-8', 'surrogateescape').hex() for v in row))
if sys.argv[1] == 'write':
    with open(sys.argv[2]) as i, open(sys.argv[3], 'w', newline='') as o:
        w = csv.writer(o)
        for line in i.read().splitlines():
            w.writerow([bytes.fromhex(h).decode('utf-8') for h in line.split(',')])
    show(sys.argv[3])
else:
    show(sys.argv[2])
)PY";

struct Python {
    std::string dir;
    bool ok = false;
    Python() {
        if (access("/usr/bin/python3", X_OK) != 0) return;
        char tmpl[] = "/tmp/qzcsvXXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        ok = write(dir + "/csvpy.py", kPyCsv);
    }
    ~Python() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    static bool write(const std::string& path, const std::string& data) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return false;
        const bool w = std::fwrite(data.data(), 1, data.size(), f) == data.size();
        return std::fclose(f) == 0 && w;
    }
    Rows run(const std::string& args) {
        Rows rows;
        FILE* p = popen(("/usr/bin/python3 '" + dir + "/csvpy.py' " + args).c_str(), "r");
        if (p == nullptr) return rows;
        std::string out;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << out;
        size_t at = 0;
        while (at < out.size()) {
            const size_t nl = out.find('\n', at);
            const std::string line = out.substr(at, nl - at);
            at = nl == std::string::npos ? out.size() : nl + 1;
            std::vector<std::string> row;
            size_t f = 0;
            for (;;) {
                const size_t comma = line.find(',', f);
                row.push_back(unhex(line.substr(f, comma - f)));
                if (comma == std::string::npos) break;
                f = comma + 1;
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// nullable int4, varchar(20), varchar(20); NULL of the first is an empty field.
const std::vector<Col> kPyCols = {{5, -30}, {22, 21}, {22, 21}};
const std::vector<Dom> kPyDoms = {{"n", 21, -1, 0, "\x01", "", true}, {"a", 21, -1, 1, "\x01"}, {"b", 21, -1, 2, "\x01"}};

TEST(CopyCsv, PythonReadsWhatWeWrite) {
    Python py;
    if (!py.ok) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    struct Case {
        std::optional<i4> n;
        std::string a, b;
        Rows python;   // what Python reads from our row
        const char* difference;
    };
    const Case cases[] = {
        {7, "plain", "a,b", {{"7", "plain", "a,b"}}, ""},
        {-1, "say \"hi\"", "two\nlines", {{"-1", "say \"hi\"", "two\nlines"}}, ""},
        {std::nullopt, "", "x", {{"", "", "x"}}, "NULL and an empty value are both an empty field"},
        {0, " lead", "\ttab", {{"0", " lead", "\ttab"}}, ""},
        {1, "x\ry", "z", {{"1", "x\ry", "z"}}, ""},
    };
    Rig rig;
    QZ_CP_STRUCT into{};
    ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, kPyCols, kPyDoms), GCA_C_INTO), 0u);
    std::vector<std::string> tuples;
    Rows want;
    for (const Case& c : cases) {
        tuples.push_back(nint(c.n) + vch(c.a, 20) + vch(c.b, 20));
        want.insert(want.end(), c.python.begin(), c.python.end());
    }
    const std::string file = format_rows(rig, into, tuples);
    QZcpcleanup(rig.s.ses, &into);
    ASSERT_TRUE(Python::write(py.dir + "/ours.csv", file));
    EXPECT_EQ(py.run("read '" + py.dir + "/ours.csv'"), want) << file;
}

TEST(CopyCsv, WeReadWhatPythonWrites) {
    Python py;
    if (!py.ok) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    struct Case {
        std::vector<std::string> fields;   // written by Python
        std::optional<i4> n;               // what we read
        std::string a, b;
        const char* difference;            // where Python's own reading differs
    };
    const Case cases[] = {
        {{"1", "plain", "a,b"}, 1, "plain", "a,b", ""},
        {{"2", "say \"hi\"", "two\nlines"}, 2, "say \"hi\"", "two\nlines", ""},
        {{"", "", "e"}, std::nullopt, "", "e", "an empty field is NULL for a column with an empty null text"},
        {{"3", " lead", "\ttab"}, 3, "lead", "tab", "leading blanks and tabs are skipped here"},
        {{"4", "x\r\ny", "\r\n"}, 4, "x\ny", "\n", "CR LF inside quotes reads as LF here"},
    };
    std::string in;
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.fields.size(); ++i) {
            if (i > 0) in += ',';
            in += hex(c.fields[i]);
        }
        in += "\n";
    }
    ASSERT_TRUE(Python::write(py.dir + "/rows.hex", in));
    const Rows python = py.run("write '" + py.dir + "/rows.hex' '" + py.dir + "/theirs.csv'");
    std::string file;
    {
        FILE* f = std::fopen((py.dir + "/theirs.csv").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) file.append(buf, n);
        std::fclose(f);
    }
    EXPECT_NE(file.find("\r\n"), std::string::npos) << "Python ends its rows with CR LF";
    Rig rig;
    Parsed p;
    parse_rows(rig, map_bytes(CPY_FROM, kPyCols, kPyDoms), file, &p);
    ASSERT_EQ(p.tuples.size(), std::size(cases)) << file;
    ASSERT_EQ(python.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(p.results[i], 0);
        EXPECT_EQ(p.tuples[i], nint(c.n) + vch(c.a, 20) + vch(c.b, 20));
        // Python reads back what it wrote; the table names each place where
        // that is not what we read.
        EXPECT_EQ(python[i], c.fields);
        const bool same = (c.n ? std::to_string(*c.n) : std::string()) == c.fields[0] && c.a == c.fields[1] &&
                          c.b == c.fields[2];
        EXPECT_EQ(same, std::string(c.difference).empty() || !c.n.has_value()) << c.difference;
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
