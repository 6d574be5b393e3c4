// COPY rows read back: what a copy into a file writes, a copy from the
// file reads as written, for listed and generated field lists and
// values, or the value is escaped, quoted or refused before it is written;
// UTF-8 fields and delimiters.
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
// varchar(5) or text(5) field holds 'abc' of a char(10) column; 'abcdef'
// is cut. In UTF-8 a field cuts at a whole character: one that ends in
// blanks where the cut fell inside the next character is cut too, however
// short it is.
TEST(CopyRows, ACharColumnsPaddingIsNoCut) {
    const std::vector<Col> cols = {{10, 20}};
    struct Case {
        const char* value;
        bool utf8, refused;
    };
    const Case cases[] = {
        {"abc", false, false},
        {"abcdef", false, true},
        {"a  ", true, false},
        {"ab\xE2\x82\xAC", true, false},              // five bytes: fits
        {"abc\xE2\x82\xAC", true, true},
        {"a \xF0\x9F\x98\x80", true, true},          // kept: 'a ', a blank before the cut
        {"\\ \xF0\x9F\x98\x80" "b", true, true},
        {"ab  \xF0\x9F\x98\x80", true, true},
    };
    for (const Dom& field : {Dom{"v", 21, 7, 0, ""}, Dom{"v", 37, 7, 0, ""}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.value) + (field.type == 21 ? " into varchar(5)" : " into text(5)"));
            const u_i1 was = CM_isUTF8;
            CM_isUTF8 = c.utf8 ? 1 : 0;
            Rig rig;
            QZ_CP_STRUCT into{};
            ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, cols, {field}), GCA_C_INTO), 0u);
            std::string t = chr(c.value, 10);
            rig.s.ses->ses_err1 = 0;
            EXPECT_EQ(QZcprowformat(rig.s.ses, &into, &into.cp_copy_group[0], t.data(), into.cp_rowbuf),
                      c.refused ? 1 : 0);
            EXPECT_EQ(rig.s.ses->ses_err1, c.refused ? static_cast<i4>(E_CO0081_VALUE_CUT) : 0);
            QZcpcleanup(rig.s.ses, &into);
            CM_isUTF8 = was;
        }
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

}  // namespace
