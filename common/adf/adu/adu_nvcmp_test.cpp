// National-character comparison and keys, and the comparison and keys of
// UTF-8 character values, over the installation's collation file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adunvchr.h"
#include "tools/testsupport/fi_harness.h"

namespace {

using fiharness::str;
using fiharness::Value;

// Runs the comparison, key-building, LIKE and collation-weight calls against tables of hand-worked
// cases. Each test opens a session, gives it the collation from ucoltest::table(), builds its
// operands as Values and passes their descriptors to the call under test. nat builds
// national-character operands, and KeyRun bundles a pattern value with two key buffers and the
// request that refers to them, so these objects must stay alive until the results are read. sgn
// reduces a result to -1, 0 or 1 for cases where only the direction of the difference is fixed,
// not its size.
i4 sgn(i4 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Lengths are given in 16-bit units and doubled here because str takes bytes; a negative count is
// handed on as -1, which leaves the length to str. For example, nat(DB_NCHR_TYPE, u"ab", 4) asks
// for 8 bytes, and the loop then sets units 2 and 3 to U+0020.
Value nat(i2 type, const std::u16string& s, i4 units = -1, i2 collation = -1) {
    const std::string bytes(reinterpret_cast<const char*>(s.data()), 2 * s.size());
    if (type == DB_NCHR_TYPE) {
        Value v = str(DB_NCHR_TYPE, bytes, units < 0 ? -1 : 2 * units, collation);
        // nchar is filled with U+0020 units, not blank bytes.
        for (size_t i = s.size(); i < static_cast<size_t>(v.desc.db_length / 2); ++i) {
            // Copied as two bytes because the buffer is plain char storage, which need not be
            // aligned for a u_i2.
            const u_i2 b = u' ';
            std::memcpy(v.data() + 2 * i, &b, 2);
        }
        return v;
    }
    return str(DB_NVCHR_TYPE, bytes, units < 0 ? -1 : 2 * units, collation);
}

TEST(AduNvchrcomp, BinaryPrecheckAndSortKeys) {
    ucoltest::Session s(ucoltest::table());
    const struct {
        i2 type;
        std::u16string a;
        // Declared length of a in units, -1 for none; lb is the same for b. It matters for nchar
        // under collation 7, where "ab" declared as 2 against "ab" declared as 4 gives 2 - 4 = -2.
        i4 la;
        std::u16string b;
        i4 lb;
        // The same operands run under both values to show which rule applies: "B" against "a" is
        // negative under 7, by code units, and positive under 0, by the collation.
        i2 collation;
        i4 want;  // exact for ucs_basic's nchar length difference, else the sign
        bool exact;
    } cases[] = {
        {DB_NVCHR_TYPE, u"ab", -1, u"ab  ", -1, 0, 0, false},
        {DB_NVCHR_TYPE, u"ab", -1, u"ab  ", -1, 7, 0, false},
        {DB_NCHR_TYPE, u"ab", 2, u"ab", 4, 7, -2, true},   // declared lengths decide
        {DB_NCHR_TYPE, u"ab", 2, u"ab", 4, 0, 0, false},   // sort keys ignore the blanks
        {DB_NVCHR_TYPE, u"ab", 8, u"abc", -1, 7, -1, true},
        {DB_NVCHR_TYPE, u"abd", -1, u"abc", -1, 7, 1, true},
        {DB_NVCHR_TYPE, u"B", -1, u"a", -1, 7, -1, false},  // code units
        {DB_NVCHR_TYPE, u"B", -1, u"a", -1, 0, 1, false},   // the collation
        {DB_NVCHR_TYPE, u"\u00e9", -1, u"e\u0301", -1, 0, 0, false},
        {DB_NVCHR_TYPE, u"\u00e9", -1, u"e\u0301", -1, 7, 1, false},
    };
    for (const auto& c : cases) {
        Value a = nat(c.type, c.a, c.la, c.collation), b = nat(c.type, c.b, c.lb, c.collation);
        // Only a declared length leaves room behind the text for the extra unit, so rows with -1
        // must not get here.
        if (c.type == DB_NVCHR_TYPE && c.la > 0) {
            // Units behind the count are not part of the value.
            const u_i2 junk = u'z';
            // The offset skips the two-byte count and the text: for "ab" it is 2 + 4 = 6, the
            // third unit. A comparison that read past the count would see 'z' against the 'c' of
            // "abc" and turn positive, while the row wants -1.
            std::memcpy(a.data() + 2 + 2 * c.a.size(), &junk, 2);
        }
        // No row expects 99, so a call that returns E_DB_OK without setting the result fails the
        // check.
        i4 r = 99;
        ASSERT_EQ(adu_nvchrcomp(&s.scb, &a.desc, &b.desc, &r), E_DB_OK) << s.text;
        // For failure messages only: each unit is narrowed to a char, so text outside ASCII does
        // not print faithfully.
        const std::string what = std::string(c.a.begin(), c.a.end()) + " vs " + std::string(c.b.begin(), c.b.end()) +
                                 " collation " + std::to_string(c.collation);
        if (c.exact)
            EXPECT_EQ(r, c.want) << what;
        else
            EXPECT_EQ(sgn(r), c.want) << what;
    }
    // The text is the same on both sides, so the error can only come from mixing nchar with
    // nvarchar: the call refuses the pair instead of converting one side.
    Value n = nat(DB_NCHR_TYPE, u"a"), v = nat(DB_NVCHR_TYPE, u"a");
    i4 r = 0;
    EXPECT_EQ(adu_nvchrcomp(&s.scb, &n.desc, &v.desc, &r), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25081);
}

// A key request over nvarchar keys of `units` units for a pattern value.
struct KeyRun {
    // rq holds copies of these descriptors, made in the constructor. The call writes through the
    // copies, while low() and high() read lo and hi themselves, so both must refer to the same
    // storage.
    Value value, lo, hi;
    ADF_KEY_REQUEST rq{};
    // Key sizes are in bytes, and nvarchar needs two more for its count: 3 units take 8 bytes as
    // nvarchar and 6 as nchar.
    KeyRun(i2 vtype, const std::string& v, i2 op, i4 units, u_i2 flags = 0, u_i2 escape = 0, i2 ktype = DB_NVCHR_TYPE)
        : value(str(vtype, v)),
          lo(ktype, ktype == DB_NVCHR_TYPE ? 2 + 2 * units : 2 * units),
          hi(ktype, ktype == DB_NVCHR_TYPE ? 2 + 2 * units : 2 * units) {
        rq.kr_value = value.desc;
        rq.kr_opid = op;
        // This is only the starting key type; a LIKE call may replace it. "abc%" over 3 units
        // starts as ADC_KRANGE and is expected back as ADC_KEXACT.
        rq.kr_keytype = op == ADC_OP_LIKE ? ADC_KRANGE : ADC_KEXACT;
        rq.kr_lokey = lo.desc;
        rq.kr_hikey = hi.desc;
        rq.kr_pat_flags = flags;
        rq.kr_escape = escape;
    }
    // An nvarchar key gives its unit count in its first two bytes; any other type is read over its
    // whole declared length.
    static std::u16string units_of(const Value& k) {
        const char* p = k.data();
        i4 n = k.desc.db_length / 2;
        if (k.desc.db_datatype == DB_NVCHR_TYPE) {
            u_i2 c;
            std::memcpy(&c, p, 2);
            n = c;
            p += 2;
        }
        // Sized from the count rather than by looking for a terminator, because low keys may
        // contain U+0000 units that have to be compared too.
        std::u16string out(static_cast<size_t>(n), u'\0');
        std::memcpy(out.data(), p, 2 * out.size());
        return out;
    }
    std::u16string low() const { return units_of(lo); }
    std::u16string high() const { return units_of(hi); }
};

TEST(AduNvchbldKey, LikePrefixesAndComparisons) {
    ucoltest::Session s(ucoltest::table());
    const struct {
        std::string pattern;
        i2 op;
        // Key width, which decides the outcome along with the pattern. Over 3 units "abc%" fills
        // the key and becomes exact, "abc_" asks for a fourth character and cannot match, and
        // "ab%" leaves one unit to fill, with U+0000 in the low key and U+FFFF in the high one.
        i4 units;
        u_i2 flags;
        i4 keytype;
        // Expected keys containing U+0000 are built with an explicit length, since a plain literal
        // would end at the first zero unit. A comparison fills one side only: ADC_OP_GE the low
        // key, ADC_OP_LT the high key.
        std::u16string lo, hi;
    } cases[] = {
        {"abc%", ADC_OP_LIKE, 3, 0, ADC_KEXACT, u"abc", u"abc"},
        {"abc_", ADC_OP_LIKE, 3, 0, ADC_KNOMATCH, u"abc", u"abc"},
        {"ab%", ADC_OP_LIKE, 3, 0, ADC_KRANGE, std::u16string(u"ab\0", 3), u"ab\uffff"},
        {"a\\%b%", ADC_OP_LIKE, 3, 0x01, ADC_KEXACT, u"a%b", u"a%b"},
        {"a\\[b%", ADC_OP_LIKE, 3, 0x01, ADC_KRANGE, std::u16string(u"a\0\0", 3), u"a\uffff\uffff"},
        {"ab%", ADC_OP_LIKE, 3, 0x04, ADC_KALLMATCH, u"", u""},   // no case: no key
        {"a\\|b", ADC_OP_LIKE, 3, 0x01, ADC_KALLMATCH, u"", u""},
        {"abc", ADC_OP_EQ, 3, 0, ADC_KEXACT, u"abc", u"abc"},
        {"ab", ADC_OP_GE, 3, 0, ADC_KEXACT, u"ab", u""},
        {"ab", ADC_OP_LT, 3, 0, ADC_KEXACT, u"", u"ab"},
    };
    for (const auto& c : cases) {
        KeyRun k(DB_VCH_TYPE, c.pattern, c.op, c.units, c.flags, u'\\');
        ASSERT_EQ(adu_nvchbld_key(&s.scb, &k.rq), E_DB_OK) << c.pattern << " " << s.text;
        EXPECT_EQ(k.rq.kr_keytype, c.keytype) << c.pattern;
        EXPECT_EQ(k.low(), c.lo) << c.pattern;
        EXPECT_EQ(k.high(), c.hi) << c.pattern;
    }
    // A backslash before an ordinary letter is not an accepted escape, so the call fails instead
    // of taking the x literally.
    KeyRun bad(DB_VCH_TYPE, "a\\x", ADC_OP_LIKE, 3, 0x01, u'\\');
    EXPECT_EQ(adu_nvchbld_key(&s.scb, &bad.rq), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x21018);
}

TEST(AduUtf8Keys, FillKinds) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    const struct {
        // Chooses the units that pad the keys behind the prefix. With kind 2 and "ab%" over 8
        // units, six are left: the low key gets six U+0001, the high key two U+00FF and then four
        // 'z'. With kind 1 the low key is padded with blanks.
        i4 fill;
        std::string pattern;
        i4 units;
        std::u16string lo, hi;
    } cases[] = {
        {2, "ab%", 8, u"ab\u0001\u0001\u0001\u0001\u0001\u0001", u"ab\u00ff\u00ffzzzz"},
        {1, "ab%", 7, u"ab     ", u"ab\uffff\u06d5zzz"},            // r = 5: a mark for the two left over
        {3, "ab%", 5, std::u16string(u"ab\0\0\0", 5), u"ab\uffffzz"},
        {1, "abc", 3, u"abc", u"abc"},
        // Keys hold the stored form: decomposed unless the session recomposes.
        {1, "caf\xc3\xa9%", 6, u"cafe\u0301 ", u"cafe\u0301z"},
    };
    for (const auto& c : cases) {
        KeyRun k(DB_VCH_TYPE, c.pattern, ADC_OP_LIKE, c.units, 0);
        ASSERT_EQ(adu_nvchr_utf8_bldkey(&cs.scb, c.fill, &k.rq), E_DB_OK) << c.pattern << cs.text;
        EXPECT_EQ(k.low(), c.lo) << c.fill << " " << c.pattern;
        EXPECT_EQ(k.high(), c.hi) << c.fill << " " << c.pattern;
    }
    // The high key's tail is written without a low key too; '|' is no
    // escape sequence here; an unknown fill kind is refused.
    KeyRun only_high(DB_VCH_TYPE, "ab%", ADC_OP_LIKE, 8);
    // Clears only the request's copy of the descriptor, so the call sees no low key while
    // only_high.lo keeps its buffer.
    only_high.rq.kr_lokey.db_data = nullptr;
    ASSERT_EQ(adu_nvchr_utf8_bldkey(&cs.scb, 2, &only_high.rq), E_DB_OK);
    EXPECT_EQ(only_high.high(), u"ab\u00ff\u00ffzzzz");
    // adu_nvchbld_key answers the same escape with ADC_KALLMATCH and no error; this call rejects
    // it.
    KeyRun bar(DB_VCH_TYPE, "a\\|", ADC_OP_LIKE, 3, 0x01, u'\\');
    EXPECT_EQ(adu_nvchr_utf8_bldkey(&cs.scb, 1, &bar.rq), E_DB_ERROR);
    EXPECT_EQ(cs.scb.scb_error.err_id, 0x21018);
    // The request still holds the rejected pattern, yet both status and error id differ from the
    // call before, so the fill kind is what gets reported.
    EXPECT_EQ(adu_nvchr_utf8_bldkey(&cs.scb, 4, &bar.rq), E_DB_SEVERE);
    EXPECT_EQ(cs.scb.scb_error.err_id, 0x29999);
}

TEST(AduUtf8Compare, ThroughUcs2) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    const struct {
        i2 ta;
        std::string a;
        i2 tb;
        std::string b;
        i4 quel;
        // Expected sign, except that 2 means any nonzero result, for the row where only inequality
        // is fixed.
        i4 want;
    } cases[] = {
        // Canonically equal: the collation holds them equal, their bytes
        // order them ('e' below the lead byte of the composed form).
        {DB_VCH_TYPE, "caf\xc3\xa9", DB_VCH_TYPE, "cafe\xcc\x81", 0, 1},
        {DB_VCH_TYPE, "ab", DB_TXT_TYPE, "ab  ", 0, 0},                   // trailing blanks
        {DB_CHR_TYPE, "a b", DB_VCH_TYPE, "ab", 0, 0},                    // c drops every blank
        {DB_VCH_TYPE, "a b", DB_VCH_TYPE, "ab", 0, 2},                    // unequal
        {DB_VCH_TYPE, "B", DB_VCH_TYPE, "a", 0, 1},                       // collation, not bytes
        {DB_VCH_TYPE, "abc", DB_VCH_TYPE, "a\x01", 1, 0},                 // QUEL codes of value 2
        {DB_VCH_TYPE, "abc", DB_VCH_TYPE, "a\x01", 0, 1},
    };
    for (const auto& c : cases) {
        Value a = str(c.ta, c.a), b = str(c.tb, c.b);
        i4 r = 99;
        ASSERT_EQ(adu_lexcomp(&cs.scb, c.quel, &a.desc, &b.desc, &r), E_DB_OK) << cs.text;
        if (c.want == 2)
            EXPECT_NE(r, 0) << c.a << " vs " << c.b;
        else
            EXPECT_EQ(sgn(r), c.want) << c.a << " vs " << c.b;
    }
    // Values past the stack's work area (2 x 3000 + 2 bytes) are converted
    // in allocated blocks.
    Value la = str(DB_VCH_TYPE, std::string(3000, 'a') + "b"), lb = str(DB_VCH_TYPE, std::string(3000, 'a') + "c");
    i4 lr = 0;
    // The operands differ only in their last character, number 3001, so a conversion cut off at
    // 3000 would find them equal. In UCS-2 with a count each needs 2 x 3001 + 2 = 6004 bytes, just
    // over the 6002 of the work area.
    ASSERT_EQ(adu_lexcomp(&cs.scb, 0, &la.desc, &lb.desc, &lr), E_DB_OK) << cs.text;
    EXPECT_LT(lr, 0);
    // ucs_basic values stay with the byte rules.
    Value a = str(DB_VCH_TYPE, "B", -1, 7), b = str(DB_VCH_TYPE, "a", -1, 7);
    i4 r = 0;
    ASSERT_EQ(adu_lexcomp(&cs.scb, 0, &a.desc, &b.desc, &r), E_DB_OK);
    // 'B' is 0x42 and 'a' is 0x61, so byte order gives a negative result where the collation gave
    // a positive one in the table above.
    EXPECT_LT(r, 0);
}

}  // namespace

namespace {

// The older LIKE and the QUEL comparison of UTF-8 values match the whole
// value, however long: a value of 16,000 characters whose last one decides.
TEST(AduUtf8Compare, LongValuesAreMatchedWhole) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    Value v = str(DB_VCH_TYPE, std::string(15999, 'q') + "b");
    // The two patterns together expose a shortened value: if the final 'b' were lost, "%q" would
    // match and "%b" would not. A result of 0 means a match.
    for (const auto& [pattern, want] : {std::pair<std::string, bool>{"%b", true}, {"%q", false}}) {
        SCOPED_TRACE(pattern);
        Value p = str(DB_VCH_TYPE, pattern);
        i4 r = 99;
        ASSERT_EQ(adu_nvchr_utf8like(&cs.scb, &v.desc, &p.desc, nullptr, &r), E_DB_OK) << cs.text;
        EXPECT_EQ(r == 0, want);
        // The QUEL form of the same pattern, with code 1 in place of '%'. Joining at run time also
        // matters: written as one literal, "\x01b" would be read as a single hex escape.
        Value q = str(DB_VCH_TYPE, "\x01" + pattern.substr(1));
        // Reset so that a match left over from the LIKE call cannot pass for this one.
        r = 99;
        ASSERT_EQ(adu_lexcomp(&cs.scb, 1, &v.desc, &q.desc, &r), E_DB_OK) << cs.text;
        EXPECT_EQ(r == 0, want);
    }
}

TEST(AduUtf8Compare, CollationWeightAsTheNationalForm) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    Value text = str(DB_VCH_TYPE, "caf\xc3\xa9");
    // The decomposed spelling of the same word, so equal weights show that the UTF-8 text is
    // normalized as well as converted.
    Value nvc = nat(DB_NVCHR_TYPE, u"cafe\u0301");
    Value r1(DB_VBYTE_TYPE, 100), r2(DB_VBYTE_TYPE, 100);
    ASSERT_EQ(adu_ucollweight(&cs.scb, &text.desc, &r1.desc), E_DB_OK) << cs.text;
    ASSERT_EQ(adu_ucollweight(&cs.scb, &nvc.desc, &r2.desc), E_DB_OK) << cs.text;
    EXPECT_EQ(fiharness::bytes_of(r1), fiharness::bytes_of(r2));
    // Guards the equality above, which two empty results would also satisfy.
    EXPECT_GT(fiharness::bytes_of(r1).size(), 8u);
}

TEST(AduLexcompNational, SortKeysWithTheBlankRuleOfTheTypes) {
    ucoltest::Session s(ucoltest::table());
    Value a = nat(DB_NVCHR_TYPE, u"ab"), b = nat(DB_NVCHR_TYPE, u"ab  "), c = nat(DB_NVCHR_TYPE, u"B");
    i4 r = 99;
    ASSERT_EQ(adu_lexcomp(&s.scb, 0, &a.desc, &b.desc, &r), E_DB_OK) << s.text;
    EXPECT_EQ(r, 0) << "nvarchar is padded";
    ASSERT_EQ(adu_lexcomp(&s.scb, 0, &c.desc, &a.desc, &r), E_DB_OK);
    EXPECT_GT(r, 0) << "by the collation, not the units";
}

}  // namespace
