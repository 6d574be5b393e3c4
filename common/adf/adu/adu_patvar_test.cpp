// The executors over other characters than the model's: UTF-8 sequences,
// UCS-2 code units and collation elements, each over lists loaded from
// debug text and values delivered by the data access; all else follows
// the model's rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/adf/adu/adu_pat_asm.h"
#include "common/adf/adu/adu_pat_test.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"
#include "common/hdr/aduucol.h"

namespace {

using pattest::Alternative;
using Exec = DB_STATUS (*)(ADU_PAT_MATCH_BLOCK*, ADU_PAT_DATA_ACCESS*, i4*);

// What one run gives back: the status of the last access or execute call, and the match result,
// where 0 means the value matched.
struct Answer {
    DB_STATUS status = E_DB_OK;
    // A start value that is neither a match nor anything the executor reported. It stays when the
    // data access cannot be set up and the executor is not called, so such a run never reads as a
    // match.
    i4 result = 99;
};

// A counted value of `type` (count in units for the national types).
struct Value {
    std::vector<u_i1> data;
    // Points into the buffer of `data`, so the Value has to outlive every run over it and `data`
    // must not be resized once the constructor is done.
    DB_VALUE_DESC desc{};
    Value(i2 type, const std::string& bytes) {
        const bool units = type == DB_NVCHR_TYPE;
        // The same text counts differently by type: € is 3 as UTF-8 bytes, while the two units of
        // u"ab" are 4 bytes and count 2.
        const u_i2 count = static_cast<u_i2>(units ? bytes.size() / 2 : bytes.size());
        data.resize(2 + bytes.size());
        std::memcpy(data.data(), &count, 2);
        std::memcpy(data.data() + 2, bytes.data(), bytes.size());
        // The length covers the two-byte count as well as the text, so u"ab" is described as 6
        // bytes.
        desc = {data.data(), static_cast<i4>(data.size()), type, 0, -1};
    }
};

// Copies the units as they lie in memory. The length is given explicitly because a unit such as
// 0x004D holds a zero byte, which would end a plain C string.
std::string units(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }

// Set operands are bytes in debug text, also in unit lists: the units in
// the machine's order as \xHH escapes.
std::string set_bytes(const std::vector<u_i2>& u) {
    std::string t;
    // Each escape is four characters and a terminator.
    char buf[8];
    for (const u_i2 x : u) {
        // Goes by address, not by shifting, so the escapes load back to the same unit: on a
        // little-endian machine 0x0041 becomes \x41\x00.
        const u_i1* b = reinterpret_cast<const u_i1*>(&x);
        for (int i = 0; i < 2; ++i) {
            std::snprintf(buf, sizeof buf, "\\x%02X", b[i]);
            t += buf;
        }
    }
    return t;
}
// The operand length is in bytes after unescaping, not in units or in characters of debug text:
// {0xFFFF, 0x41, 0x5A} gives length 6.
std::string set_op(const std::vector<u_i2>& u) {
    return "PAT_SET_1 " + std::to_string(2 * u.size()) + " '" + set_bytes(u) + "'";
}

// Loads `alts` with `flags` and runs `exec` over the value.
Answer run(ADF_SESSION_BLOCK* scb, Exec exec, u_i4 flags, const std::vector<Alternative>& alts, Value& v) {
    const std::string text = pattest::assemble(alts);
    // Holds the list the match block is set up over, so it has to live until the block is freed.
    pattest::Loaded l = pattest::load(text, flags);
    EXPECT_FALSE(l.overflow) << text;
    // A list already marked to fail would let the cases that expect no match pass without testing
    // the operators.
    EXPECT_EQ(l.flags() & AD_PAT_FORCE_FAIL, 0u) << text;
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, l.list.data());
    Answer r;
    EXPECT_EQ(adu_patcomp_set_pats(&pmb), E_DB_OK);
    ADU_PAT_DATA_ACCESS pda;
    r.status = adu_patda_init(scb, &v.desc, &pmb, &pda);
    if (r.status == E_DB_OK) r.status = exec(&pmb, &pda, &r.result);
    // Ended on both paths, also after a failed init, and before the match block it was set up with
    // is freed.
    adu_patda_term(&pda);
    adu_patcomp_free(&pmb);
    return r;
}

struct Case {
    const char* what;
    std::vector<Alternative> alts;
    std::string value;
    bool match;
};

// UTF-8: € is E2 82 AC, ₭ is E2 82 AD, é is C3 A9.
TEST(PatVariants, Utf8Characters) {
    adutest::CharsetSession s(adutest::Charset::utf8);
    // In the ranges, '-' comes first and both bounds follow: 1 + 2 + 3 bytes make the length 6.
    // The bitset's digits count up from its base: with base 224 the third digit stands for 226,
    // which is 0xE2, the first byte of €; 0xC3 is 195 and lies below the base. Literals such as
    // "\xAC" "a" are split because a hex escape would otherwise swallow the following a.
    const std::vector<Case> cases = {
        {"_ takes a whole three-byte character", {{"PAT_ANY_1", "PAT_FINAL"}}, "\xE2\x82\xAC", true},
        {"_ takes one character only", {{"PAT_ANY_1", "PAT_FINAL"}}, "\xE2\x82\xAC" "a", false},
        {"two _ over two characters", {{"PAT_ANY_N 2", "PAT_FINAL"}}, "\xC3\xA9\xE2\x82\xAC", true},
        {"set of one character, sharing two bytes", {{"PAT_SET_1 3 '\xE2\x82\xAC'", "PAT_FINAL"}}, "\xE2\x82\xAD", false},
        {"set of one character, itself", {{"PAT_SET_1 3 '\xE2\x82\xAC'", "PAT_FINAL"}}, "\xE2\x82\xAC", true},
        {"range of multi-byte characters", {{"PAT_SET_1 6 '-\xC3\xA9\xE2\x82\xAC'", "PAT_FINAL"}}, "\xE2\x82\xAB", true},
        {"below a multi-byte range", {{"PAT_SET_1 6 '-\xC3\xA9\xE2\x82\xAC'", "PAT_FINAL"}}, "z", false},
        {"negated set over a whole character", {{"PAT_NSET_1 4 0 '\xE2\x82\xAC'", "PAT_LIT 1 'x'", "PAT_FINAL"}},
         "\xE2\x82\xAD" "x", true},
        {"find literal after a multi-byte character", {{"PAT_FNDLIT 2 '\xC3\xA9'", "PAT_FINAL"}}, "a\xE2\x82\xAC\xC3\xA9", true},
        {"end literal", {{"PAT_ENDLIT 3 '\xE2\x82\xAC'", "PAT_FINAL"}}, "ab\xE2\x82\xAC", true},
        {"bitset tests the first byte", {{"PAT_BSET_1 224 1 '00100000'", "PAT_FINAL"}}, "\xE2\x82\xAC", true},
        {"bitset miss", {{"PAT_BSET_1 224 1 '00100000'", "PAT_FINAL"}}, "\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value v(DB_VCH_TYPE, c.value);
        const Answer r = run(&s.scb, adu_pat_execute_utf8, AD_PAT_UTF8_UCS_BASIC, c.alts, v);
        // A bad status ends the test, since the result then says nothing; a wrong match is only
        // recorded and the remaining cases still run.
        ASSERT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.result == 0, c.match);
    }
}

// The model's notion of a character in the same installation differs: its
// _ takes single bytes there, so the executors are not interchangeable.
TEST(PatVariants, Utf8UnderscoreIsNotTheModels) {
    adutest::CharsetSession s(adutest::Charset::utf8);
    Value v(DB_VCH_TYPE, "\xE2\x82\xAC");
    // The value has three bytes but is one character here, so the first _ takes all of it and the
    // other two find nothing left.
    const std::vector<Alternative> three = {{"PAT_ANY_N 3", "PAT_FINAL"}};
    EXPECT_NE(run(&s.scb, adu_pat_execute_utf8, AD_PAT_UTF8_UCS_BASIC, three, v).result, 0);
}

// Units: debug text writes a unit as four hex digits.
TEST(PatVariants, Ucs2Units) {
    adutest::CharsetSession s(adutest::Charset::single);
    // 0xFFFF opens a range and the two units after it are its bounds, so 0xFFFF itself can be a
    // member only as a bound or between bounds. [ is 0x5B, one past Z. Literal lengths are bytes:
    // two units make 4. With bitset base 256 the second digit stands for 257, which is 0x0101;
    // with base 0 it stands for 1, which equals only that unit's low byte.
    const std::vector<Case> cases = {
        {"range A-Z holds M", {{set_op({0xFFFF, 0x41, 0x5A}), "PAT_FINAL"}}, units(u"M"), true},
        {"range A-Z ends at Z", {{set_op({0xFFFF, 0x41, 0x5A}), "PAT_FINAL"}}, units(u"Z"), true},
        {"range A-Z excludes [", {{set_op({0xFFFF, 0x41, 0x5A}), "PAT_FINAL"}}, units(u"["), false},
        {"0xFFFF is a member only through a range", {{set_op({0xFFFF, 0xFFFF, 0xFFFF}), "PAT_FINAL"}},
         units(u"\uFFFF"), true},
        {"_ takes one unit", {{"PAT_ANY_1", "PAT_FINAL"}}, units(u"\u20AC"), true},
        {"_ takes one unit, not two", {{"PAT_ANY_1", "PAT_FINAL"}}, units(u"ab"), false},
        {"literal of units", {{"PAT_LIT 4 '0061 20AC'", "PAT_FINAL"}}, units(u"a\u20AC"), true},
        {"literal differs in the high byte", {{"PAT_LIT 4 '0061 21AC'", "PAT_FINAL"}}, units(u"a\u20AC"), false},
        {"find literal at every unit", {{"PAT_FNDLIT 4 '0062 0063'", "PAT_ANY_0_W", "PAT_FINAL"}}, units(u"abcd"), true},
        {"end literal", {{"PAT_ENDLIT 2 '0064'", "PAT_FINAL"}}, units(u"abcd"), true},
        {"bitset tests the unit", {{"PAT_BSET_1 256 1 '01000000'", "PAT_FINAL"}}, units(u"\u0101"), true},
        {"bitset: the low byte alone is no member", {{"PAT_BSET_1 0 1 '01000000'", "PAT_FINAL"}}, units(u"\u0101"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value v(DB_NVCHR_TYPE, c.value);
        const Answer r = run(&s.scb, adu_pat_execute_uni, AD_PAT_UCS_BASIC, c.alts, v);
        ASSERT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.result == 0, c.match);
    }
}

// The collation elements of `text`.
std::vector<u_i2> elements(ADF_SESSION_BLOCK* scb, std::u16string_view text) {
    // Sized ahead for text that expands, 40 units for two characters, because the call below is
    // told where the input ends but not where this buffer does.
    std::vector<u_i2> out(16 * text.size() + 8);
    const u_i2* pos = reinterpret_cast<const u_i2*>(text.data());
    const u_i2* end = pos + text.size();
    // Each call moves `pos` past what it read and `o` past what it wrote; the distance `o` has
    // covered is the final size.
    u_i2* o = out.data();
    while (pos < end) EXPECT_EQ(adu_pat_MakeCEchar(scb, &pos, end, &o, 0), E_DB_OK);
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

// The same as debug-text units.
std::string element_text(ADF_SESSION_BLOCK* scb, std::u16string_view text, size_t* bytes) {
    const std::vector<u_i2> e = elements(scb, text);
    std::string t;
    char buf[8];
    for (const u_i2 u : e) {
        std::snprintf(buf, sizeof buf, "%04X ", u);
        t += buf;
    }
    *bytes = e.size() * 2;
    // Drops the space after the last unit; text without elements leaves nothing to drop.
    if (!t.empty()) t.pop_back();
    return t;
}

TEST(PatVariants, CollationElements) {
    ADU_UCOLL_TABLE* t = ucoltest::table();
    ASSERT_NE(t, nullptr);
    ucoltest::Session s(t);
    size_t n = 0;
    // The elements are made in a statement of their own because that call sets `n`, which the
    // operand length then reads. For a alone the length is 6.
    auto lit = [&](const char* op, std::u16string_view text) {
        const std::string e = element_text(&s.scb, text, &n);
        return std::string(op) + " " + std::to_string(n) + " '" + e + "'";
    };
    size_t a_len = 0;
    element_text(&s.scb, u"a", &a_len);
    // The marker of the range below is written as three units, so it relies on this element width.
    ASSERT_EQ(a_len, 6u) << "one element of three units for a";
    // A range a..c: a marker element, then both bounds.
    std::vector<u_i2> range{0xFFFF, 0, 0};
    // The lower bound goes in first. With one element for each bound the range is nine units, 18
    // bytes.
    for (const char16_t* ch : {u"a", u"c"})
        for (const u_i2 u : elements(&s.scb, ch)) range.push_back(u);
    const std::string set = set_op(range);
    // Only the operands are written as elements; the values stay plain UCS-2 text. Both use the
    // same session, so they go by the same collation table.
    const std::vector<Case> cases = {
        {"_ takes one element", {{"PAT_ANY_1", "PAT_FINAL"}}, units(u"x"), true},
        {"_ does not take two", {{"PAT_ANY_1", "PAT_FINAL"}}, units(u"xy"), false},
        {"two _ take two", {{"PAT_ANY_N 2", "PAT_FINAL"}}, units(u"xy"), true},
        {"literal of elements", {{lit("PAT_LIT", u"ab"), "PAT_FINAL"}}, units(u"ab"), true},
        {"literal differs", {{lit("PAT_LIT", u"ab"), "PAT_FINAL"}}, units(u"ac"), false},
        {"find literal at element boundaries", {{lit("PAT_FNDLIT", u"cd"), "PAT_FINAL"}}, units(u"abcd"), true},
        {"range of elements holds b", {{set, "PAT_FINAL"}}, units(u"b"), true},
        {"range of elements excludes d", {{set, "PAT_FINAL"}}, units(u"d"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value v(DB_NVCHR_TYPE, c.value);
        const Answer r = run(&s.scb, adu_pat_execute_uniCE, AD_PAT_UNICODE_CE, c.alts, v);
        ASSERT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.result == 0, c.match);
    }
}

}  // namespace
