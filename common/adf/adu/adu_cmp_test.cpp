// Character comparison: the blank rules of each compare slot as one table
// per family, adu_lexcomp across pairs of types, the number-or-string
// comparison, and the local collation (loader, weight walk, adugcmp) over
// small tables written in the file format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_lcoll.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adc.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "tools/testsupport/fi_harness.h"

namespace {

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::str;
using fiharness::Value;

i4 sgn(i4 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

constexpr i2 kUcsBasic = 7;
constexpr i4 kAsSlot = 2;  // a case's general comparison signs as its slot

using Slot = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*, const DB_VALUE_DESC*, i4*);

struct SlotCase {
    Charset cs;
    Slot slot;
    i2 type;
    std::string a, b;
    i4 want;  // sign
};

std::string label(const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
        if (ch >= 0x20 && ch < 0x7F) {
            out.push_back(static_cast<char>(ch));
        } else {
            char h[8];
            std::snprintf(h, sizeof h, "\\x%02x", ch);
            out += h;
        }
    }
    return "'" + out + "'";
}

TEST(AduCompareSlots, BlankRulesOfEachFamily) {
    const std::string nul("ab\0x", 4);
    const SlotCase cases[] = {
        // c: blanks insignificant everywhere, a NUL byte ends the value.
        {Charset::single, adu_ccmp, DB_CHR_TYPE, "a b", "ab", 0},
        {Charset::single, adu_ccmp, DB_CHR_TYPE, "ab", "ab  ", 0},
        {Charset::single, adu_ccmp, DB_CHR_TYPE, nul, "ab", 0},
        {Charset::single, adu_ccmp, DB_CHR_TYPE, "abc", "ab d", -1},
        {Charset::single, adu_ccmp, DB_CHR_TYPE, "b", " a b", 1},
        {Charset::single, adu_ccmp, DB_CHR_TYPE, "", "  ", 0},
        // char and varchar: the shorter is padded with blanks.
        {Charset::single, adu_varcharcmp, DB_VCH_TYPE, "ab", "ab   ", 0},
        {Charset::single, adu_varcharcmp, DB_VCH_TYPE, "ab", "ab\t", 1},
        {Charset::single, adu_varcharcmp, DB_VCH_TYPE, "ab\x01", "ab", -1},
        {Charset::single, adu_varcharcmp, DB_VCH_TYPE, "ab", "ab  !", -1},
        {Charset::single, adu_varcharcmp, DB_VCH_TYPE, "ab", "abc", -1},
        {Charset::single, adu_varcharcmp, DB_VCH_TYPE, "a\xe9", "az", 1},
        {Charset::single, adu_varcharcmp, DB_CHA_TYPE, "ab ", "ab", 0},
        {Charset::single, adu_varcharcmp, DB_CHA_TYPE, "b", "abc", 1},
        // text: no padding, the shorter value first.
        {Charset::single, adu_textcmp, DB_TXT_TYPE, "ab", "ab ", -1},
        {Charset::single, adu_textcmp, DB_TXT_TYPE, "ab", "ab", 0},
        {Charset::single, adu_textcmp, DB_TXT_TYPE, "b", "abc", 1},
        {Charset::single, adu_textcmp, DB_TXT_TYPE, "\xe9", "z", 1},
        {Charset::single, adu_textcmp, DB_LTXT_TYPE, "", "a", -1},
        // Multi-byte sets: whole characters; one cut by the end of its
        // value sorts before a whole one with the same first byte. (UTF-8
        // values collate by code point only under ucs_basic, below.)
        {Charset::utf8, adu_textcmp, DB_TXT_TYPE, "a\xc3", "a\xc3\xa9", -1},
        {Charset::utf8, adu_textcmp, DB_TXT_TYPE, "\xe2\x82\xac", "\xe2\x82\xad", -1},
        {Charset::utf8, adu_varcharcmp, DB_VCH_TYPE, "\xe2\x82\xac", "\xe2\x82\xac  ", 0},
        {Charset::utf8, adu_varcharcmp, DB_VCH_TYPE, "a\xc3", "a\xc3\xa9", -1},
        {Charset::utf8, adu_varcharcmp, DB_VCH_TYPE, "ab", "ab\t", 1},
        {Charset::dbl, adu_textcmp, DB_TXT_TYPE, "\xb0\xa1x", "\xb0\xa2", -1},
        {Charset::dbl, adu_textcmp, DB_TXT_TYPE, "\xb0", "\xb0\xa1", -1},
        {Charset::dbl, adu_varcharcmp, DB_VCH_TYPE, "\xb0\xa1", "\xb0\xa1 ", 0},
    };
    for (const SlotCase& c : cases) {
        CharsetSession s(c.cs);
        const i2 collation = c.cs == Charset::utf8 ? kUcsBasic : -1;
        const Value a = str(c.type, c.a, -1, collation), b = str(c.type, c.b, -1, collation);
        i4 r = 99;
        ASSERT_EQ(c.slot(&s.scb, &a.desc, &b.desc, &r), E_DB_OK);
        EXPECT_EQ(sgn(r), c.want) << adutest::name(c.cs) << " type " << c.type << " " << label(c.a) << " vs "
                                  << label(c.b);
        // The order is antisymmetric.
        ASSERT_EQ(c.slot(&s.scb, &b.desc, &a.desc, &r), E_DB_OK);
        EXPECT_EQ(sgn(r), -c.want) << "swapped " << label(c.a) << " vs " << label(c.b);
    }
}

// In a UTF-8 session the compare slots of c, char, varchar and text order
// by the Unicode collation, as the general comparison does, so that a
// column sorts, and its keys bound it, the way its predicates decide;
// either value under ucs_basic keeps the code order. Each type keeps its
// rule for blanks and NULs, and values the collation holds equal (the
// composed and decomposed forms, characters it ignores) are ordered by
// their bytes; bytes that are no character's sort after every character.
TEST(AduCompareSlots, Utf8ValuesFollowTheCollation) {
    CharsetSession s(Charset::utf8);
    s.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(s.scb.scb_unicode_collation, nullptr);
    const std::string nfc = "caf\xc3\xa9", nfd = "cafe\xcc\x81";
    struct Case {
        Slot slot;
        i2 type;
        std::string a, b;
        i4 want;        // sign in the collation
        i4 by_code;     // sign with either value under ucs_basic
        i4 general = kAsSlot;  // sign by the general comparison
    };
    const Case cases[] = {
        {adu_varcharcmp, DB_VCH_TYPE, "az", "aZ", -1, 1},
        {adu_varcharcmp, DB_VCH_TYPE, "a}", "aZ", -1, 1},
        {adu_varcharcmp, DB_CHA_TYPE, "b", "\xc3\xa1", 1, -1},
        {adu_varcharcmp, DB_VCH_TYPE, nfc, nfd, 1, 1},
        {adu_varcharcmp, DB_VCH_TYPE, "ab", "ab  ", 0, 0},
        {adu_textcmp, DB_TXT_TYPE, "abcdz", "abcdZ", -1, 1},
        {adu_textcmp, DB_TXT_TYPE, nfc, nfd, 1, 1},
        {adu_textcmp, DB_TXT_TYPE, "\xe4\xb8\x9f", "\xef\xbf\xbf", -1, -1},
        {adu_ccmp, DB_CHR_TYPE, "a z", "aZ", -1, 1},
        {adu_ccmp, DB_CHR_TYPE, nfc, nfd, 1, 1},
        // Blanks and NULs by the type's rule.
        {adu_textcmp, DB_TXT_TYPE, "ab", "ab ", -1, -1},
        {adu_textcmp, DB_TXT_TYPE, "ab", std::string("ab\0", 3), -1, -1},
        {adu_varcharcmp, DB_VCH_TYPE, "ab", std::string("ab\0", 3), 1, 1},
        {adu_varcharcmp, DB_VCH_TYPE, "a\x01" "b", "ab", -1, -1},
        {adu_varcharcmp, DB_VCH_TYPE, "ab", "ab\t", 1, 1},
        {adu_varcharcmp, DB_CHA_TYPE, "ab", "ab\t", 1, 1},
        // A NUL ends a c value in its slot; the general comparison steps over it.
        {adu_ccmp, DB_CHR_TYPE, std::string("a\0z", 3), "a", 0, 0, 1},
        // Bytes that are no UTF-8.
        {adu_varcharcmp, DB_VCH_TYPE, "\xff", "a", 1, 1},
        {adu_textcmp, DB_TXT_TYPE, "a\xc3", "a\xe4\xb8\x9f", 1, -1},
        {adu_ccmp, DB_CHR_TYPE, "\xf8", "\xef\xbf\xbf", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " " + label(c.a) + " vs " + label(c.b));
        const Value a = str(c.type, c.a), b = str(c.type, c.b);
        i4 r = 99;
        ASSERT_EQ(c.slot(&s.scb, &a.desc, &b.desc, &r), E_DB_OK) << s.text;
        EXPECT_EQ(sgn(r), c.want);
        // The general comparison agrees, and so does the dispatcher.
        i4 lex = 99;
        ASSERT_EQ(adu_lexcomp(&s.scb, 0, const_cast<DB_VALUE_DESC*>(&a.desc), const_cast<DB_VALUE_DESC*>(&b.desc), &lex),
                  E_DB_OK);
        EXPECT_EQ(sgn(lex), c.general == kAsSlot ? c.want : c.general);
        ASSERT_EQ(adc_compare(&s.scb, &a.desc, &b.desc, &r), E_DB_OK);
        EXPECT_EQ(sgn(r), c.want);
        ASSERT_EQ(c.slot(&s.scb, &b.desc, &a.desc, &r), E_DB_OK);
        EXPECT_EQ(sgn(r), -c.want);
        const Value basic = str(c.type, c.b, -1, kUcsBasic);
        ASSERT_EQ(c.slot(&s.scb, &a.desc, &basic.desc, &r), E_DB_OK);
        EXPECT_EQ(sgn(r), c.by_code);
    }
}

TEST(AduCompareSlots, ACountBeyondTheValueIsNotFollowed) {
    CharsetSession s(Charset::single);
    Value a = str(DB_VCH_TYPE, "abc");
    const u_i2 lie = 30000;
    std::memcpy(a.data(), &lie, 2);  // the block holds 2 + 3 bytes
    const Value b = str(DB_VCH_TYPE, "abc");
    i4 r = 99;
    ASSERT_EQ(adu_varcharcmp(&s.scb, &a.desc, &b.desc, &r), E_DB_OK);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(adu_textcmp(&s.scb, &a.desc, &b.desc, &r), E_DB_OK);
    EXPECT_EQ(r, 0);
}

// The bytes a blank and NUL rule compares, over generated values and
// every rule the compare slots and the general comparison use: the span is
// adu_rule_bytes' answer, read in place wherever those bytes are the
// value's first ones (a c value's trailing padding, above all, needs no
// copy: the collated compare and hash images run for every row).
TEST(AduRuleBytes, SpanIsTheRuleBytesInPlaceWhereTheyAreAPrefix) {
    const ADU_CHAR_RULE rules[] = {
        adu_slot_rule(DB_CHR_TYPE),  adu_slot_rule(DB_CHA_TYPE),           adu_slot_rule(DB_VCH_TYPE),
        adu_slot_rule(DB_TXT_TYPE),  adu_pair_rule(DB_CHR_TYPE, DB_TXT_TYPE), adu_pair_rule(DB_CHR_TYPE, DB_VCH_TYPE),
        adu_pair_rule(DB_TXT_TYPE, DB_TXT_TYPE),
    };
    const char alphabet[] = {'a', 'b', ' ', '\0', '\t'};
    std::mt19937 rng(121);
    int in_place = 0, copied = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string v(rng() % 9, ' ');
        for (char& c : v) c = alphabet[rng() % sizeof alphabet];
        for (const ADU_CHAR_RULE rule : rules) {
            std::vector<char> want;
            std::pmr::vector<char> own;
            adu_rule_bytes(rule, v.data(), static_cast<i4>(v.size()), &want);
            const char* at = nullptr;
            i4 len = -1;
            adu_rule_span(rule, v.data(), static_cast<i4>(v.size()), &own, &at, &len);
            ASSERT_EQ(std::string(at, static_cast<size_t>(len)), std::string(want.begin(), want.end()))
                << label(v) << " rule " << int{rule.drop} << "/" << rule.padded;
            const bool prefix = v.compare(0, want.size(), want.data(), want.size()) == 0;
            EXPECT_EQ(at == v.data(), prefix) << label(v) << " rule " << int{rule.drop} << "/" << rule.padded;
            (prefix ? in_place : copied) += 1;
        }
    }
    EXPECT_GT(in_place, 1000);
    EXPECT_GT(copied, 1000);
}

struct LexCase {
    i2 ta;
    std::string a;
    i2 tb;
    std::string b;
    i4 quel;
    i4 want;
};

TEST(AduLexcomp, RulesAcrossTypePairs) {
    const std::string a0("ab\0", 3);
    const LexCase cases[] = {
        // c on either side: blanks and NUL bytes of both are ignored.
        {DB_CHR_TYPE, "a b", DB_TXT_TYPE, "ab", 0, 0},
        {DB_CHR_TYPE, "ab", DB_TXT_TYPE, a0, 0, 0},
        {DB_TXT_TYPE, " a\tb", DB_CHR_TYPE, "a\tb", 0, 0},
        {DB_CHR_TYPE, "ab", DB_TXT_TYPE, "abc", 0, -1},
        {DB_CHR_TYPE, "ab\x01", DB_TXT_TYPE, "ab", 0, 1},
        {DB_CHR_TYPE, "abc", DB_TXT_TYPE, "ab  ", 0, 1},
        // char or varchar on either side: padded.
        {DB_CHA_TYPE, "ab", DB_TXT_TYPE, "ab   ", 0, 0},
        {DB_VCH_TYPE, "ab", DB_TXT_TYPE, "ab\t", 0, 1},
        {DB_VCH_TYPE, a0, DB_CHA_TYPE, "ab", 0, -1},
        {DB_VCH_TYPE, "ab", DB_VCH_TYPE, "ab!", 0, -1},
        // text with text: plain.
        {DB_TXT_TYPE, "ab", DB_TXT_TYPE, "ab ", 0, -1},
        {DB_TXT_TYPE, "ab", DB_TXT_TYPE, a0, 0, -1},
        {DB_TXT_TYPE, "abc", DB_TXT_TYPE, "abd", 0, -1},
        {DB_TXT_TYPE, "b", DB_LTXT_TYPE, "abc", 0, 1},
        // QUEL: codes 1 to 4 in either value make it the pattern.
        {DB_TXT_TYPE, "abc", DB_TXT_TYPE, "a\x01", 1, 0},
        {DB_TXT_TYPE, "a\x01", DB_TXT_TYPE, "abc", 1, 0},
        {DB_TXT_TYPE, "ab", DB_TXT_TYPE, "abc", 1, -1},
        {DB_CHA_TYPE, "ab", DB_CHA_TYPE, "ab  ", 1, 0},
        {DB_TXT_TYPE, "y", DB_TXT_TYPE, "\x03x-z\x04", 1, 0},
        {DB_TXT_TYPE, "abc", DB_TXT_TYPE, "a\x02\x02", 1, 0},
        {DB_TXT_TYPE, "ab", DB_TXT_TYPE, "a\x02\x02", 1, -1},
        // Without the flag the codes are ordinary bytes.
        {DB_TXT_TYPE, "abc", DB_TXT_TYPE, "a\x01", 0, 1},
    };
    for (const LexCase& c : cases) {
        CharsetSession s(Charset::single);
        Value a = str(c.ta, c.a), b = str(c.tb, c.b);
        i4 r = 99;
        ASSERT_EQ(adu_lexcomp(&s.scb, c.quel, &a.desc, &b.desc, &r), E_DB_OK) << s.text;
        EXPECT_EQ(sgn(r), c.want) << c.ta << " " << label(c.a) << " vs " << c.tb << " " << label(c.b)
                                  << (c.quel ? " quel" : "");
    }
    CharsetSession s(Charset::single);
    Value a = str(DB_TXT_TYPE, "y"), b = str(DB_TXT_TYPE, "\x03x-z\x04");
    i4 r = 0;
    Value outside = str(DB_TXT_TYPE, "a");
    ASSERT_EQ(adu_lexcomp(&s.scb, 1, &outside.desc, &b.desc, &r), E_DB_OK);
    EXPECT_NE(r, 0) << "'a' lies outside the set x-z";
}

struct NumCase {
    Value a, b;
    i4 want;
    const char* what;
};

Value flt(f8 d) {
    Value v(DB_FLT_TYPE, 8);
    std::memcpy(v.data(), &d, 8);
    return v;
}

Value dec(const char* packed_hex, i2 prec, i2 scale) {
    const size_t n = std::strlen(packed_hex) / 2;
    Value v(DB_DEC_TYPE, static_cast<i4>(n));
    for (size_t i = 0; i < n; ++i) v.data()[i] = static_cast<char>(std::stoi(std::string(packed_hex + 2 * i, 2), nullptr, 16));
    v.desc.db_prec = static_cast<i2>(prec * 256 + scale);
    return v;
}

TEST(AduLexnumcomp, NumbersBeforeStrings) {
    const std::string digits70 = std::string(63, '1') + std::string(7, '5');
    NumCase cases[] = {
        {str(DB_TXT_TYPE, "10"), fiharness::integer(9), 1, "'10' > 9"},
        {str(DB_TXT_TYPE, "abc"), fiharness::integer(5), 1, "a non-number after every number"},
        {fiharness::integer(5, 8), str(DB_VCH_TYPE, "abc"), -1, "a number before every non-number"},
        {str(DB_TXT_TYPE, "abc"), str(DB_TXT_TYPE, "abd"), -1, "two non-numbers as strings"},
        {str(DB_TXT_TYPE, digits70), str(DB_CHA_TYPE, std::string(63, '1')), 0, "only the first 63 bytes"},
        {str(DB_CHA_TYPE, " 12.5 "), dec("01250c", 4, 2), 0, "decimal 12.50"},
        {flt(2.5), fiharness::integer(2, 1), 1, "float and 1-byte integer"},
        {flt(std::nan("")), fiharness::integer(1), 0, "NaN is unordered"},
    };
    for (NumCase& c : cases) {
        CharsetSession s(Charset::single);
        i4 r = 99;
        ASSERT_EQ(adu_lexnumcomp(&s.scb, 0, &c.a.desc, &c.b.desc, &r), E_DB_OK) << c.what;
        EXPECT_EQ(sgn(r), c.want) << c.what;
    }
    // The decimal character of the session.
    CharsetSession s(Charset::single);
    s.scb.scb_decimal_set = 1;
    s.scb.scb_decimal_char = ',';
    Value comma = str(DB_TXT_TYPE, "1,5"), half = flt(1.5);
    i4 r = 99;
    ASSERT_EQ(adu_lexnumcomp(&s.scb, 0, &comma.desc, &half.desc, &r), E_DB_OK);
    EXPECT_EQ(r, 0);
}

TEST(AduLexnumcomp, BadOperandsAreErrors) {
    CharsetSession s(Charset::single);
    Value odd = fiharness::integer(7, 3), text = str(DB_TXT_TYPE, "1");
    i4 r = 0;
    EXPECT_EQ(adu_lexnumcomp(&s.scb, 0, &odd.desc, &text.desc, &r), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD2005_BAD_DTLEN);
    Value date(DB_DTE_TYPE, 12);
    EXPECT_EQ(adu_lexnumcomp(&s.scb, 0, &text.desc, &date.desc, &r), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

// ---------------------------------------------------------------------------
// Local collation.

using lcolltest::CollFile;
using lcolltest::fixture_table;

ADU_LOCAL_COLL_TABLE* load(const std::string& name, STATUS* st) {
    ADU_LOCAL_COLL_TABLE* t = reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(1);
    CL_SYSCALL_ERROR err{};
    *st = aducolinit(name.c_str(), QZMEreqmem, &t, &err);
    return t;
}

class LocalCollation : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = std::make_unique<CollFile>(fixture_table());
        STATUS st = 0;
        table_ = load(file_->name + "   ", &st);  // trailing blanks are stripped
        ASSERT_EQ(st, OK);
        ASSERT_NE(table_, nullptr);
    }
    void TearDown() override {
        if (table_ != nullptr) MEfree(table_);
    }
    // The slot's sign; in a UTF-8 session (with the Unicode collation
    // loaded too) the general comparison must give the same.
    i4 cmp(Slot slot, i2 type, const std::string& a, const std::string& b, Charset cs = Charset::single) {
        CharsetSession s(cs);
        s.scb.scb_local_collation = table_;
        if (cs == Charset::utf8) s.scb.scb_unicode_collation = ucoltest::table();
        Value va = str(type, a), vb = str(type, b);
        i4 r = 99;
        EXPECT_EQ(slot(&s.scb, &va.desc, &vb.desc, &r), E_DB_OK);
        if (cs == Charset::utf8) {
            i4 lex = 99;
            EXPECT_EQ(adu_lexcomp(&s.scb, 0, &va.desc, &vb.desc, &lex), E_DB_OK);
            EXPECT_EQ(sgn(lex), sgn(r)) << "general comparison";
        }
        return sgn(r);
    }
    std::unique_ptr<CollFile> file_;
    ADU_LOCAL_COLL_TABLE* table_ = nullptr;
};

struct LocalCase {
    Slot slot;
    i2 type;
    std::string a, b;
    i4 want;
};
const LocalCase kLocalCases[] = {
    {adu_textcmp, DB_TXT_TYPE, "cz", "chair", -1},     // ch sorts after every c..
    {adu_textcmp, DB_TXT_TYPE, "chair", "d", -1},      // ..and before d
    {adu_textcmp, DB_TXT_TYPE, "ch", "c", 1},
    {adu_textcmp, DB_TXT_TYPE, "a.b", "ab", 0},        // an ignorable byte changes nothing
    {adu_textcmp, DB_TXT_TYPE, "ab.", "ab", 0},
    {adu_textcmp, DB_TXT_TYPE, "\xe6x", "aex", 0},     // one byte, two weights
    {adu_textcmp, DB_TXT_TYPE, "\xe6", "af", -1},
    {adu_textcmp, DB_TXT_TYPE, "\xe6", "a", 1},
    {adu_textcmp, DB_TXT_TYPE, "ab", "ab ", -1},       // plain
    {adu_varcharcmp, DB_VCH_TYPE, "ab", "ab  ", 0},    // padded
    {adu_varcharcmp, DB_VCH_TYPE, "ab", "ab\t", 1},    // below the blank's weight
    {adu_varcharcmp, DB_VCH_TYPE, "ab", "ab!", -1},
    {adu_ccmp, DB_CHR_TYPE, "a b", "ab", 0},           // blanks ignored
    {adu_ccmp, DB_CHR_TYPE, "c h", "d", -1},           // the blank splits c from h
};

TEST_F(LocalCollation, ElementsIgnorablesAndTwoWeights) {
    for (const auto& c : kLocalCases)
        EXPECT_EQ(cmp(c.slot, c.type, c.a, c.b), c.want) << label(c.a) << " vs " << label(c.b);
}

// A UTF-8 session with a local collation table loaded compares by the
// table's weights as any other session does, in the compare slots and the
// general comparison alike.
TEST_F(LocalCollation, AUtf8SessionComparesByTheTable) {
    ASSERT_NE(ucoltest::table(), nullptr);
    for (const auto& c : kLocalCases)
        EXPECT_EQ(cmp(c.slot, c.type, c.a, c.b, Charset::utf8), c.want) << label(c.a) << " vs " << label(c.b);
}

TEST_F(LocalCollation, ARuleDoesNotLookPastABoundedValue) {
    // "c" is the first byte of "ch": bounded at one byte it is plain c.
    const char bytes[] = "ch";
    const u_i1* p = reinterpret_cast<const u_i1*>(bytes);
    EXPECT_EQ(adugcmp(table_, 0, p, p + 1, reinterpret_cast<const u_i1*>("c"), reinterpret_cast<const u_i1*>("c") + 1), 0);
    EXPECT_LT(adugcmp(table_, 0, p, p + 1, p, p + 2), 0);
}

TEST_F(LocalCollation, CursorDeliversBothWeightsOfAnElementBeforeMoving) {
    const char v[] = "\xe6z";
    ADU_COLL_CURSOR c = adu_coll_cursor(table_, v, v + 2);
    EXPECT_EQ(adultrans(&c), 16 * 'a');
    EXPECT_EQ(adultrans(&c), 16 * 'a') << "not accepted: the same weight again";
    adu_coll_accept(&c);
    EXPECT_EQ(c.ccr_commit, reinterpret_cast<const u_i1*>(v)) << "the position waits for the second weight";
    EXPECT_EQ(adultrans(&c), 16 * 'e');
    adu_coll_accept(&c);
    EXPECT_EQ(adultrans(&c), 16 * 'z');
    adu_coll_accept(&c);
    EXPECT_TRUE(adu_coll_done(&c));
    EXPECT_EQ(adultrans(&c), 0);
    ADU_COLL_CURSOR d = adu_coll_cursor(table_, "chx", nullptr);
    EXPECT_EQ(adulccmp(&d, "c"), 8) << "the element ch against plain c";
}

TEST(LocalCollationLoad, RefusesMalformedFiles) {
    const auto with = [](auto change) {
        std::vector<char> t = fixture_table();
        change(t);
        return t;
    };
    const auto put = [](std::vector<char>& t, size_t at, i2 v) { std::memcpy(&t[at], &v, 2); };
    const struct {
        const char* what;
        std::vector<char> bytes;
    } cases[] = {
        {"wrong magic", with([&](std::vector<char>& t) { put(t, 514, 17871); })},
        {"negative count", with([&](std::vector<char>& t) { put(t, 512, -1); })},
        {"a weight naming a rule past the count", with([&](std::vector<char>& t) { put(t, 2 * 'x', static_cast<i2>(0x8000 | 2)); })},
        {"a rule naming a rule past the count", with([&](std::vector<char>& t) { put(t, ADU_LCT_HEAD + 4, static_cast<i2>(0x8000 | 7)); })},
        // Rule 1 is 0xE6's two-weight rule: a second weight naming itself
        // would hand a comparison a new second weight on every accept.
        {"a two-weight rule whose second weight names a rule",
         with([&](std::vector<char>& t) { put(t, ADU_LCT_HEAD + 6 + 4, static_cast<i2>(0x8000 | 1)); })},
        {"a two-weight rule whose second weight names another rule",
         with([&](std::vector<char>& t) { put(t, ADU_LCT_HEAD + 6 + 4, static_cast<i2>(0x8000 | 0)); })},
        {"fewer blocks than the count needs", with([&](std::vector<char>& t) { put(t, 512, 200); })},
        {"shorter than one block", std::vector<char>(600, 0)},
    };
    for (const auto& c : cases) {
        CollFile f(c.bytes, "bad");
        STATUS st = OK;
        ADU_LOCAL_COLL_TABLE* t = load(f.name, &st);
        EXPECT_NE(st, OK) << c.what;
        EXPECT_EQ(t, nullptr) << c.what;
    }
    STATUS st = OK;
    EXPECT_EQ(load("qz_lcoll_no_such_file", &st), nullptr);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(load("   ", &st), nullptr);
    EXPECT_EQ(st, OK) << "an empty name loads no table";
}

TEST(LocalCollationLoad, ReadsEveryBlockARuleListSpans) {
    // 200 rules span two blocks; the last rule gives 'q' its weight.
    std::vector<char> t = fixture_table();
    t.resize(2048, 0);
    const i2 count = 200;
    std::memcpy(&t[512], &count, 2);
    const i2 last = static_cast<i2>(0x8000 | 199);
    std::memcpy(&t[2 * 'q'], &last, 2);
    const ADU_COLL_CHAIN r = {0, ADU_CHN_TWO_WEIGHTS, 5, 6};
    std::memcpy(&t[ADU_LCT_HEAD + 6 * 199], &r, 6);
    CollFile f(t, "two");
    STATUS st = 1;
    ADU_LOCAL_COLL_TABLE* table = load(f.name, &st);
    ASSERT_EQ(st, OK);
    ADU_COLL_CURSOR c = adu_coll_cursor(table, "q", nullptr);
    EXPECT_EQ(adultrans(&c), 5);
    adu_coll_accept(&c);
    EXPECT_EQ(adultrans(&c), 6);
    MEfree(table);
}

}  // namespace

// The fuzz harness's entry on its seeds and on random inputs, so the
// ordinary build runs it too (the sanitizer build catches a read past a
// value or a table). Each input runs in a single-byte and a UTF-8
// installation; the seeds that end in a lead byte are for the second.
TEST(AduCompareFuzzEntry, SeedsAndRandomInputs) {
    {
        const adufuzz::Utf8Installation utf8(adufuzz::session());
        ASSERT_TRUE(utf8.ok) << "the installation's UTF-8 description or Unicode collation table did not load";
    }
    const std::string dir = std::string(QZ_SOURCE_DIR) + "/fuzz/corpus/string_compare/";
    int seeds = 0;
    for (const char* name : {"text_text", "c_text_quel", "varchar_like_escape", "collated", "collated_quel",
                             "count_past_value", "numbers", "c_ends_in_lead_byte", "c_cut_after_letter",
                             "varchar_ends_in_lead_byte", "text_cut_three_byte", "char_varchar_cut_four_byte",
                             "c_byte_beginning_no_sequence", "nvarchar_trailing_blank", "char_varchar_blanks",
                             "text_composed_decomposed", "nvarchar_nuls_past_the_count"}) {
        std::ifstream in(dir + name, std::ios::binary);
        ASSERT_TRUE(in) << dir + name;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        adufuzz::compare(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++seeds;
    }
    EXPECT_EQ(seeds, 17);
    std::mt19937 rng(17);
    for (int i = 0; i < 5000; ++i) {
        std::vector<uint8_t> in(rng() % 700);
        for (auto& b : in) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() % 6 : rng());
        if (in.size() > 3 && i % 2 == 0) {
            in[0] |= 1;  // a table most of the time: a valid head so the walk runs
            const size_t tlen = std::min<size_t>(in.size() - 3, 530);
            in[1] = static_cast<uint8_t>(tlen & 0xFF);
            in[2] = static_cast<uint8_t>(tlen >> 8);
            if (tlen >= 516) {
                in[3 + 512] = static_cast<uint8_t>(rng() % 3);
                in[3 + 513] = 0;
                in[3 + 514] = 0xCE;
                in[3 + 515] = 0x45;
            }
        }
        adufuzz::compare(in.data(), in.size());
    }
}

namespace {

std::string weights_of(ADF_SESSION_BLOCK* scb, Value& v, i4 room) {
    Value r(DB_VBYTE_TYPE, room + 2);
    EXPECT_EQ(adu_ucollweight(scb, &v.desc, &r.desc), E_DB_OK) << scb->scb_error.err_id;
    return fiharness::bytes_of(r);
}

TEST_F(LocalCollation, CollationWeightOfByteValues) {
    CharsetSession s(Charset::single);
    Value v = str(DB_VCH_TYPE, "ch.x");
    EXPECT_EQ(weights_of(&s.scb, v, 10), "ch.x") << "no table: the bytes";
    EXPECT_EQ(weights_of(&s.scb, v, 2), "ch") << "cut to the result";
    s.scb.scb_local_collation = table_;
    const i4 ch = 16 * 'c' + 8, x = 16 * 'x';
    const std::string want{static_cast<char>(ch >> 8), static_cast<char>(ch & 0xFF), static_cast<char>(x >> 8),
                           static_cast<char>(x & 0xFF)};
    EXPECT_EQ(weights_of(&s.scb, v, 10), want) << "the weights, two bytes each, most significant first";
    EXPECT_EQ(weights_of(&s.scb, v, 3), want.substr(0, 2)) << "whole weights only";
    Value date(DB_DTE_TYPE, 12);
    Value r(DB_VBYTE_TYPE, 10);
    EXPECT_NE(adu_collweight(&s.scb, &date.desc, &r.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25001);
}

}  // namespace
