// Key ranges of stored pattern lists: the cases as a table over byte and
// unit keys, the request's errors, malformed stored values, and a property
// test: every value the engine matches lies inside a range key.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_pat_asm.h"
#include "common/adf/adu/adu_pat_test.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"
#include "common/hdr/adupat.h"

namespace {

using pattest::Alternative;

// Runs a compiled list over a varchar value with one executor: 0 a match.
using Executor = DB_STATUS (*)(ADU_PAT_MATCH_BLOCK*, ADU_PAT_DATA_ACCESS*, i4*);
// The list is taken by value: the match block wants a writable pointer, and the caller goes on
// using its own copy for other values.
i4 run_on_varchar(ADF_SESSION_BLOCK* scb, std::vector<u_i2> list, const std::string& value, i2 collation,
                  Executor execute) {
    std::vector<u_i1> data(2 + value.size());
    const u_i2 cnt = static_cast<u_i2>(value.size());
    std::memcpy(data.data(), &cnt, 2);
    std::memcpy(data.data() + 2, value.data(), value.size());
    // The descriptor covers the two-byte count as well as the bytes. The collation is the
    // caller's: -1 in the byte test, 7 in the UTF-8 test.
    DB_VALUE_DESC v{data.data(), static_cast<i4>(data.size()), DB_VCH_TYPE, 0, collation};
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, list.data());
    ADU_PAT_DATA_ACCESS pda;
    // Not zero, so a run that could not start does not count as a match for the caller.
    i4 result = -1;
    // The order matters: the contexts are set up first, and the value is opened only if that
    // worked. The data access is closed in this branch alone, where it was opened.
    if (adu_patcomp_set_pats(&pmb) == E_DB_OK && adu_patda_init(scb, &v, &pmb, &pda) == E_DB_OK) {
        EXPECT_EQ(execute(&pmb, &pda, &result), E_DB_OK) << "value '" << value << "'";
        adu_patda_term(&pda);
    } else {
        ADD_FAILURE() << "the list cannot run over '" << value << "'";
    }
    // Reached on both paths, so contexts already set up are released after a failed open too.
    adu_patcomp_free(&pmb);
    return result;
}

// The outcome of one key request. The bounds have a meaning only when the type is a range.
struct Keys {
    DB_STATUS status = E_DB_OK;
    i4 type = 0;
    std::string lo, hi;   // key bytes after any count
    i2 lo_coll = 0;
};

// Builds keys of `key_type` and `key_len` bytes from the stored list.
Keys build(ADF_SESSION_BLOCK* scb, const std::vector<u_i2>& list, i2 key_type, i4 key_len,
           DB_STATUS (*fn)(ADF_SESSION_BLOCK*, ADF_KEY_REQUEST*) = adu_patcomp_kbld, i2 opid = ADC_OP_LIKE,
           i2 value_type = DB_PAT_TYPE) {
    // Filled with 0xAA, a byte that no expected key contains, so a position the builder leaves
    // unwritten shows up in the comparison.
    std::vector<u_i1> lo(static_cast<size_t>(key_len), 0xAA), hi(static_cast<size_t>(key_len), 0xAA);
    ADF_KEY_REQUEST rq{};
    // The length is in bytes while the list is in two-byte units. The cast is needed because the
    // descriptor has no const form.
    rq.kr_value = {const_cast<u_i2*>(list.data()), static_cast<i4>(list.size() * 2), value_type, 0, -1};
    rq.kr_opid = opid;
    rq.kr_lokey = {lo.data(), key_len, key_type, 0, -1};
    rq.kr_hikey = {hi.data(), key_len, key_type, 0, -1};
    Keys k;
    k.status = fn(scb, &rq);
    k.type = rq.kr_keytype;
    // These three types start with a two-byte count, which is left out of the compared bytes. A
    // varchar key of length 5 yields three.
    const size_t off = key_type == DB_VCH_TYPE || key_type == DB_TXT_TYPE || key_type == DB_NVCHR_TYPE ? 2 : 0;
    // Takes everything up to the buffer's end and ignores the stored count, so the padding is
    // compared too.
    k.lo.assign(reinterpret_cast<char*>(lo.data()) + off, lo.size() - off);
    k.hi.assign(reinterpret_cast<char*>(hi.data()) + off, hi.size() - off);
    // The request went in with -1, so any other value here was set by the builder.
    k.lo_coll = rq.kr_lokey.db_collation;
    return k;
}

std::vector<u_i2> list_of(const std::vector<Alternative>& alts, u_i4 flags = 0) {
    pattest::Loaded l = pattest::load(pattest::assemble(alts), flags);
    EXPECT_FALSE(l.overflow);
    // A list flagged to fail would make a meaningless input for the key builder.
    EXPECT_EQ(l.flags() & AD_PAT_FORCE_FAIL, 0u);
    // The first unit holds the list's length in units. Cutting the vector to it makes size() * 2
    // the exact stored length that build() puts in the request.
    l.list.resize(l.list[0]);
    return l.list;
}

// Makes a string with embedded zero bytes. Conversion from a plain literal would stop at the first
// one, so b("ab\0", 3) keeps three bytes where "ab\0" would give two.
std::string b(const char* s, size_t n) { return std::string(s, n); }

struct Case {
    const char* what;
    std::vector<Alternative> alts;
    u_i4 flags;
    i2 key_type;
    // The whole length of the key, its count included: text(3) is given as 5.
    i4 key_len;
    i4 type;
    std::string lo, hi;   // compared when type is 3
};

TEST(PatKeys, ByteKeyTable) {
    adutest::CharsetSession s(adutest::Charset::single);
    // A one-character wildcard puts the type's lowest character into the low key, a blank for c
    // and 0x01 for text, while positions after the pattern stay zero. Two alternatives give the
    // lower low and the higher high. A bitset yields its byte's limits: base 0x60 with one byte of
    // bits gives 0x60 to 0x68, wider than a to c. That is allowed, since a key may admit rows that
    // do not match but must not lose one that does. "a\xFF" "c" is split so that the c is not read
    // as a hex digit.
    const std::vector<Case> cases = {
        {"'abc%' on char(5)", {{"PAT_LIT 3 'abc'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0, DB_CHA_TYPE, 5, ADC_KRANGE,
         b("abc\0\0", 5), "abc\xFF\xFF"},
        {"'%abc'", {{"PAT_ANY_0_W", "PAT_ENDLIT 3 'abc'", "PAT_FINAL"}}, 0, DB_CHA_TYPE, 5, ADC_KALLMATCH, "", ""},
        {"'%abc' as find literal first", {{"PAT_FNDLIT 3 'abc'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0, DB_CHA_TYPE, 5,
         ADC_KALLMATCH, "", ""},
        {"'a_c%' on c(4)", {{"PAT_LIT 1 'a'", "PAT_ANY_1", "PAT_LIT 1 'c'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0,
         DB_CHR_TYPE, 4, ADC_KRANGE, b("a c\0", 4), "a\xFF" "c\xFF"},
        {"'a_' on text(3) pads with 0x01", {{"PAT_LIT 1 'a'", "PAT_ANY_1", "PAT_FINAL"}}, 0, DB_TXT_TYPE, 5,
         ADC_KRANGE, b("a\x01\0", 3), "a\xFF\xFF"},
        {"'ab%' or 'ad%'",
         {{"PAT_LIT 2 'ab'", "PAT_ANY_0_W", "PAT_FINAL"}, {"PAT_LIT 2 'ad'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0,
         DB_CHA_TYPE, 3, ADC_KRANGE, b("ab\0", 3), "ad\xFF"},
        {"'abc%' or 'a%': the shorter decides",
         {{"PAT_LIT 3 'abc'", "PAT_ANY_0_W", "PAT_FINAL"}, {"PAT_LIT 1 'a'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0,
         DB_CHA_TYPE, 4, ADC_KRANGE, b("a\0\0\0", 4), "a\xFF\xFF\xFF"},
        {"set list '[az]x%'", {{"PAT_SET_1 2 'az'", "PAT_LIT 1 'x'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0, DB_CHA_TYPE, 2,
         ADC_KRANGE, "ax", "zx"},
        {"set list with a range", {{"PAT_SET_1 4 '-bdz'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0, DB_CHA_TYPE, 2,
         ADC_KRANGE, b("b\0", 2), "z\xFF"},
        {"bitset '[a-c]x%'", {{"PAT_BSET_1 96 1 '01110000'", "PAT_LIT 1 'x'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0,
         DB_CHA_TYPE, 2, ADC_KRANGE, "\x60x", "\x68x"},
        {"find literal after a position fills nothing",
         {{"PAT_LIT 1 'a'", "PAT_ANY_1", "PAT_FNDLIT 1 'q'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0, DB_CHA_TYPE, 4,
         ADC_KRANGE, b("a\0\0\0", 4), "a\xFF\xFF\xFF"},
        {"end literal after a position fills nothing", {{"PAT_LIT 1 'a'", "PAT_ENDLIT 1 'q'", "PAT_FINAL"}}, 0,
         DB_CHA_TYPE, 3, ADC_KRANGE, b("a\0\0", 3), "a\xFF\xFF"},
        {"literal longer than the key", {{"PAT_LIT 5 'abcde'", "PAT_FINAL"}}, 0, DB_CHA_TYPE, 3, ADC_KRANGE, "abc",
         "abc"},
        {"varchar key counts", {{"PAT_LIT 1 'k'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0, DB_VCH_TYPE, 5, ADC_KRANGE,
         b("k\0\0", 3), "k\xFF\xFF"},
        {"without case, both forms", {{"PAT_LIT 2 'a1'", "PAT_ANY_0_W", "PAT_FINAL"}}, AD_PAT_WO_CASE, DB_CHA_TYPE, 3,
         ADC_KRANGE, b("A1\0", 3), "a1\xFF"},
        {"blanks ignored", {{"PAT_LIT 1 'a'", "PAT_FINAL"}}, AD_PAT_BIGNORE, DB_CHA_TYPE, 3, ADC_KALLMATCH, "", ""},
        {"local collation", {{"PAT_LIT 1 'a'", "PAT_FINAL"}}, AD_PAT_COLLATE, DB_CHA_TYPE, 3, ADC_KALLMATCH, "", ""},
        {"loop op ends the walk",
         {{"PAT_LIT 1 'a'", "PAT_FOR_N_M 1 0 @n", "x:", "PAT_LIT 1 'b'", "n:", "PAT_NEXT @x", "PAT_FINAL"}}, 0,
         DB_CHA_TYPE, 3, ADC_KRANGE, b("a\0\0", 3), "a\xFF\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Keys k = build(&s.scb, list_of(c.alts, c.flags), c.key_type, c.key_len);
        ASSERT_EQ(k.status, E_DB_OK);
        EXPECT_EQ(k.type, c.type);
        // A whole scan has no bounds to compare.
        if (c.type != ADC_KRANGE) continue;
        EXPECT_EQ(k.lo, c.lo);
        EXPECT_EQ(k.hi, c.hi);
    }
}

TEST(PatKeys, Utf8InstallationHighTail) {
    adutest::CharsetSession s(adutest::Charset::utf8);
    const auto list = list_of({{"PAT_LIT 1 'a'", "PAT_ANY_0_W", "PAT_FINAL"}}, AD_PAT_UTF8_UCS_BASIC);
    // The high tail is filled with four-byte groups while they fit, then with one shorter group.
    // After the 'a', a length of 2 + 5 leaves four bytes, F7 BF BF BF. 2 + 7 leaves six: that
    // group and DF BF. 2 + 8 leaves seven and ends in EF BF BF. Three bytes of key leave DF BF,
    // and two leave 7F.
    const struct { i4 len; std::string hi; } cases[] = {
        {2 + 5, "a\xF7\xBF\xBF\xBF"},
        {2 + 7, "a\xF7\xBF\xBF\xBF\xDF\xBF"},
        {2 + 8, "a\xF7\xBF\xBF\xBF\xEF\xBF\xBF"},
        {2 + 3, "a\xDF\xBF"},
        {2 + 2, "a\x7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        const Keys k = build(&s.scb, list, DB_VCH_TYPE, c.len);
        ASSERT_EQ(k.status, E_DB_OK);
        EXPECT_EQ(k.type, ADC_KRANGE);
        EXPECT_EQ(k.hi, c.hi);
        // The length less the two count bytes and the one 'a' leaves the zero padding.
        EXPECT_EQ(k.lo, "a" + std::string(static_cast<size_t>(c.len - 3), '\0'));
        // The builder has to mark the key with collation 7, although the request came with -1.
        EXPECT_EQ(k.lo_coll, 7);
    }
    // A wildcard of any length fixes no position here.
    const Keys any = build(&s.scb, list_of({{"PAT_LIT 1 'a'", "PAT_ANY_1", "PAT_LIT 1 'b'", "PAT_FINAL"}},
                                           AD_PAT_UTF8_UCS_BASIC),
                           DB_CHA_TYPE, 3);
    // In UTF-8 the character under the wildcard may take one byte or several, so the place of the
    // 'b' is unknown and it must not appear in the key.
    EXPECT_EQ(any.lo, b("a\0\0", 3));
}

// The bytes of the UTF-16 units in the machine's own order, which is how the unit keys hold them.
std::string units(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }

TEST(PatKeys, UnitKeys) {
    adutest::CharsetSession s(adutest::Charset::single);
    // The zero unit is built with an explicit length, because a literal would end at it and give
    // an empty string.
    const std::string lo0 = units(std::u16string(1, u'\0')), hi0 = units(u"\uFFFF");
    const struct { const char* what; std::vector<Alternative> alts; u_i4 flags; i2 key_type; i4 key_len; i4 type;
                   // PAT_LIT counts bytes here and its text is hexadecimal: 4 '0061 0062' is the
                   // two units of "ab". The key lengths are bytes too: 6 for nchar(3), and 8 for
                   // nvarchar(3) with its count. A literal as long as the key still leaves the
                   // last unit open, so "abc" gives "ab" with the lowest and the highest unit
                   // after it.
                   std::string lo, hi; } cases[] = {
        {"'ab%' on nchar(3)", {{"PAT_LIT 4 '0061 0062'", "PAT_ANY_0_W", "PAT_FINAL"}}, 0, DB_NCHR_TYPE, 6,
         ADC_KRANGE, units(u"ab") + lo0, units(u"ab") + hi0},
        {"'a_%' on nvarchar(3)", {{"PAT_LIT 2 '20AC'", "PAT_ANY_1", "PAT_ANY_0_W", "PAT_FINAL"}}, 0, DB_NVCHR_TYPE,
         8, ADC_KRANGE, units(u"\u20AC") + lo0 + lo0, units(u"\u20AC") + hi0 + hi0},
        {"a literal filling the key leaves the last position open", {{"PAT_LIT 6 '0061 0062 0063'", "PAT_FINAL"}},
         0, DB_NCHR_TYPE, 6, ADC_KRANGE, units(u"ab") + lo0, units(u"ab") + hi0},
        {"without case", {{"PAT_LIT 2 '0061'", "PAT_FINAL"}}, AD_PAT_WO_CASE, DB_NCHR_TYPE, 6, ADC_KALLMATCH, "", ""},
        {"leading wildcard", {{"PAT_ANY_0_W", "PAT_LIT 2 '0061'", "PAT_FINAL"}}, 0, DB_NCHR_TYPE, 6, ADC_KALLMATCH,
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag marks the list as one of units. The rows add only what is special to them.
        const Keys k = build(&s.scb, list_of(c.alts, c.flags | AD_PAT_UCS_BASIC), c.key_type, c.key_len,
                             adu_patcomp_kbld_uni);
        ASSERT_EQ(k.status, E_DB_OK);
        EXPECT_EQ(k.type, c.type);
        if (c.type != ADC_KRANGE) continue;
        EXPECT_EQ(k.lo, c.lo);
        EXPECT_EQ(k.hi, c.hi);
    }
    // The byte builder hands a unit list on, and the nchar key builder
    // reaches it for a pattern value.
    const auto list = list_of({{"PAT_LIT 2 '0078'", "PAT_ANY_0_W", "PAT_FINAL"}}, AD_PAT_UCS_BASIC);
    // The two ways in are checked with one bound each, the low key through the byte builder and
    // the high key through the nchar builder.
    EXPECT_EQ(build(&s.scb, list, DB_NCHR_TYPE, 4, adu_patcomp_kbld).lo, units(u"x") + lo0);
    EXPECT_EQ(build(&s.scb, list, DB_NCHR_TYPE, 4, adu_nvchbld_key).hi, units(u"x") + hi0);
}

// A stored list carrying both unit and element form flags (found by the
// fuzzer: the unit and element builders handed it to each other without
// end) gets the whole-scan key from every builder.
TEST(PatKeys, BothFormFlagsScanEveryRow) {
    adutest::CharsetSession s(adutest::Charset::single);
    auto list = list_of({{"PAT_LIT 2 '0078'", "PAT_ANY_0_W", "PAT_FINAL"}}, AD_PAT_UCS_BASIC);
    // The loader made a proper unit list. The second form flag is written straight into the stored
    // flags to get the contradictory pair.
    adu_pat_set_flags(list.data(), adu_pat_flags(list.data()) | AD_PAT_UNICODE_CE);
    // Each builder is tried as the entry point, since a loop between two of them could be entered
    // from either side. That the calls return at all is half of the test.
    for (const auto fn : {adu_patcomp_kbld, adu_patcomp_kbld_uni, adu_patcomp_kbld_uniCE}) {
        const Keys k = build(&s.scb, list, DB_NCHR_TYPE, 4, fn);
        EXPECT_EQ(k.status, E_DB_OK);
        EXPECT_EQ(k.type, ADC_KALLMATCH);
    }
}

TEST(PatKeys, RequestErrors) {
    adutest::CharsetSession s(adutest::Charset::single);
    const auto list = list_of({{"PAT_LIT 1 'a'", "PAT_FINAL"}});
    // A row breaks the operator or the value's type and leaves the other right, so the text found
    // shows which check refused.
    const struct { const char* what; DB_STATUS (*fn)(ADF_SESSION_BLOCK*, ADF_KEY_REQUEST*); i2 op; i2 dt;
                   DB_STATUS want; const char* text; } cases[] = {
        {"byte, not like", adu_patcomp_kbld, ADC_OP_NOTLIKE, DB_PAT_TYPE, E_AD9998_INTERNAL_ERROR, "pat kbld op"},
        {"byte, not a pattern", adu_patcomp_kbld, ADC_OP_LIKE, DB_VCH_TYPE, E_AD9998_INTERNAL_ERROR, "pat kbld dt"},
        {"units, not like", adu_patcomp_kbld_uni, ADC_OP_EQ, DB_PAT_TYPE, E_AD9998_INTERNAL_ERROR, "patu kbld op"},
        {"elements, not a pattern", adu_patcomp_kbld_uniCE, ADC_OP_LIKE, DB_NVCHR_TYPE, E_AD9998_INTERNAL_ERROR,
         "patu kbld dt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The session is shared by the rows. Without the reset an error left by the row before
        // could satisfy the check.
        s.scb.scb_error.err_id = 0;
        build(&s.scb, list, DB_CHA_TYPE, 3, c.fn, c.op, c.dt);
        // The verdict is read from the session's error block. The status that build() returns is
        // not looked at.
        EXPECT_EQ(s.scb.scb_error.err_id, c.want);
        // The text is taken by its stated length, with no reliance on a terminator.
        EXPECT_NE(std::string(s.scb.scb_error.err_buffer, static_cast<size_t>(s.scb.scb_error.err_text_length))
                      .find(c.text), std::string::npos);
    }
}

// Every truncation and every single-byte change of a stored list is
// refused with 0x29999 or built from as the checker passed it; the
// sanitizer build watches the reads.
TEST(PatKeys, DamagedStoredValues) {
    adutest::CharsetSession s(adutest::Charset::single);
    // The two alternatives bring together a literal, a range set, a counted bitset, wildcards and
    // a loop with labels. Damage thus lands on lengths, operands and jump offsets as well as on
    // plain text.
    const auto good = list_of({{"PAT_LIT 2 'ab'", "PAT_SET_1 4 '-adz'", "PAT_BSET_N 2 96 1 '01110000'",
                                "PAT_ANY_0_W", "PAT_FINAL"},
                               {"PAT_LIT 1 'q'", "PAT_ANY_N_M 1 2", "PAT_FOR_N_M 1 0 @n", "x:", "PAT_LIT 1 'r'",
                                "n:", "PAT_NEXT @x", "PAT_FINAL"}});
    const std::vector<u_i1> bytes(reinterpret_cast<const u_i1*>(good.data()),
                                  reinterpret_cast<const u_i1*>(good.data()) + good.size() * 2);
    // The two counters show at the end that both outcomes were really reached.
    int refused = 0, built = 0;
    auto one = [&](const std::vector<u_i1>& v) {
        // An odd address too: the builder copies the list before it reads.
        std::vector<u_i1> store(v.size() + 1);
        if (!v.empty()) std::memcpy(store.data() + 1, v.data(), v.size());
        // The key buffers are new for each attempt and exactly as long as the request says, so a
        // sanitizer can see a write past them.
        std::vector<u_i1> lo(6), hi(6);
        ADF_KEY_REQUEST rq{};
        rq.kr_value = {store.data() + 1, static_cast<i4>(v.size()), DB_PAT_TYPE, 0, -1};
        rq.kr_opid = ADC_OP_LIKE;
        rq.kr_lokey = {lo.data(), 6, DB_CHA_TYPE, 0, -1};
        rq.kr_hikey = {hi.data(), 6, DB_CHA_TYPE, 0, -1};
        s.scb.scb_error.err_id = 0;
        const DB_STATUS st = adu_patcomp_kbld(&s.scb, &rq);
        // Success is accepted without looking at the keys: a changed letter may still give a
        // well-formed list. A refusal has to carry this one error.
        if (st == E_DB_OK) {
            ++built;
        } else {
            EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
            ++refused;
        }
    };
    // Prefixes from length zero up to one byte short of the whole.
    for (size_t n = 0; n < bytes.size(); ++n) one(std::vector<u_i1>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    // Each byte in turn becomes 00, FF, 7F and its own value plus one, which wraps from FF to 00.
    // Where the replacement equals the byte, the list simply stays as it was.
    for (size_t i = 0; i < bytes.size(); ++i)
        for (const u_i1 x : {u_i1{0x00}, u_i1{0xFF}, u_i1{0x7F}, static_cast<u_i1>(bytes[i] + 1)}) {
            std::vector<u_i1> v = bytes;
            v[i] = x;
            one(v);
        }
    // The untouched list comes last.
    one(bytes);
    // If either counter stayed at zero, the loop would have exercised one side of the checker
    // only.
    EXPECT_GT(refused, 0);
    EXPECT_GT(built, 0);
}

// Random patterns over a small alphabet and random values: whatever the
// engine matches lies between the low and high keys of a range.
TEST(PatKeys, MatchedValuesLieInsideTheRange) {
    adutest::CharsetSession s(adutest::Charset::single);
    std::mt19937 rng(20261214);   // fixed seed: a failure repeats
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* alphabet = "abcd";
    // The length of the char key in bytes. The values below have up to six characters, so some are
    // longer than the key.
    constexpr i4 kKey = 4;
    int ranges = 0, checked = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<Alternative> alts;
        const int nalt = 1 + pick(2);
        for (int a = 0; a < nalt; ++a) {
            Alternative alt;
            const int ops = 1 + pick(4);
            for (int o = 0; o < ops; ++o) {
                // Two of the six numbers lead to a literal, which makes range keys more frequent:
                // a pattern that starts with % gives none.
                switch (pick(6)) {
                case 0:
                case 1: {
                    std::string lit;
                    for (int i = 0, n = 1 + pick(3); i < n; ++i) lit += alphabet[pick(4)];
                    alt.push_back("PAT_LIT " + std::to_string(lit.size()) + " '" + lit + "'");
                    break;
                }
                case 2: alt.push_back("PAT_ANY_1"); break;
                case 3: alt.push_back("PAT_ANY_0_W"); break;
                case 4: {
                    // The first member is a or b and the second c or d, so the two always differ
                    // and stand in ascending order.
                    const char first = alphabet[pick(2)], second = alphabet[2 + pick(2)];
                    alt.push_back(std::string("PAT_SET_1 2 '").append(1, first).append(1, second).append("'"));
                    break;
                }
                // Gives '01110000' or '00110000'. Counted from 96, these are the sets a to c and b
                // to c.
                default: alt.push_back("PAT_BSET_1 96 1 '0" + std::string(pick(2) ? "11" : "01") + "10000'"); break;
                }
            }
            alt.push_back("PAT_FINAL");
            alts.push_back(alt);
        }
        const auto list = list_of(alts);
        const Keys k = build(&s.scb, list, DB_CHA_TYPE, kKey);
        ASSERT_EQ(k.status, E_DB_OK);
        // A whole scan cannot lose a row, so there is nothing to check.
        if (k.type != ADC_KRANGE) continue;
        ++ranges;
        for (int t = 0; t < 40; ++t) {
            std::string value;
            for (int i = 0, n = pick(7); i < n; ++i) value += alphabet[pick(4)];
            // The engine itself decides what matches, so the test needs no second matcher of its
            // own.
            if (run_on_varchar(&s.scb, list, value, -1, adu_pat_execute) != 0) continue;
            // The value as a char(4) key holds it: cut, padded with blanks.
            std::string image = value.substr(0, kKey);
            image.resize(kKey, ' ');
            ++checked;
            // std::string compares chars as unsigned bytes, so the 0xFF fill of a high key ranks
            // above the letters. Equality is allowed: "abcdab" is cut to "abcd", which may be the
            // bound itself.
            EXPECT_LE(k.lo, image) << pattest::assemble(alts) << "value '" << value << "'";
            EXPECT_GE(k.hi, image) << pattest::assemble(alts) << "value '" << value << "'";
        }
    }
    // Lower limits on the work done. Without them the test would also pass if every pattern ended
    // in a whole scan or nothing matched.
    EXPECT_GT(ranges, 50);
    EXPECT_GT(checked, 100);
}

}  // namespace

namespace {

// Under WO_CASE in a UTF-8 installation a key position holds every
// character that folds to the list's (lowered) character.
TEST(PatKeys, Utf8CaseFolding) {
    adutest::CharsetSession s(adutest::Charset::utf8);
    // Both flags are needed: the first selects the UTF-8 rules, the second the folding.
    const u_i4 f = AD_PAT_UTF8_UCS_BASIC | AD_PAT_WO_CASE;
    // The capital of e acute has the same length and a lower second byte, so it goes into the low
    // key and the small letter into the high one. Where a partner has another length, the offsets
    // behind it are no longer known, and both keys are open from that character on. In the last
    // row this happens at the first character. The answer is still a range, from all zeros to the
    // four-byte maximum, and not a whole scan.
    const struct {
        const char* what;
        std::vector<Alternative> alts;
        std::string lo, hi;
    } cases[] = {
        {"e acute and its capital", {{"PAT_LIT 2 '\xC3\xA9'", "PAT_ANY_0_W", "PAT_FINAL"}},
         b("\xC3\x89\0\0", 4), "\xC3\xA9\xDF\xBF"},
        {"a then e acute", {{"PAT_LIT 3 'a\xC3\xA9'", "PAT_ANY_0_W", "PAT_FINAL"}}, b("A\xC3\x89\0", 4),
         "a\xC3\xA9\x7F"},
        // The Kelvin sign (three bytes) folds to k: nothing is fixed from there.
        {"k has a three-byte capital", {{"PAT_LIT 2 'ak'", "PAT_ANY_0_W", "PAT_FINAL"}}, b("A\0\0\0", 4),
         "a\xEF\xBF\xBF"},
        // The Angstrom sign (three bytes) folds to a ring.
        {"a ring has a three-byte capital", {{"PAT_LIT 3 'b\xC3\xA5'", "PAT_ANY_0_W", "PAT_FINAL"}},
         b("B\0\0\0", 4), "b\xEF\xBF\xBF"},
        {"a set of one-byte members", {{"PAT_SET_1 2 'bd'", "PAT_ANY_0_W", "PAT_FINAL"}}, b("B\0\0\0", 4),
         "d\xEF\xBF\xBF"},
        {"a set reaching k", {{"PAT_SET_1 3 '-ak'", "PAT_ANY_0_W", "PAT_FINAL"}}, b("\0\0\0\0", 4),
         "\xF7\xBF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With four key bytes, 'a' and e acute leave one, which the high key fills with 7F.
        const Keys k = build(&s.scb, list_of(c.alts, f), DB_CHA_TYPE, 4);
        ASSERT_EQ(k.status, E_DB_OK);
        ASSERT_EQ(k.type, ADC_KRANGE);
        EXPECT_EQ(k.lo, c.lo);
        EXPECT_EQ(k.hi, c.hi);
    }
}

// LIKE and ILIKE patterns compiled from random text over letters whose
// case partners have other byte lengths, random values: whatever the UTF-8
// executor matches lies inside the byte key range.
TEST(PatKeys, Utf8MatchedValuesLieInsideTheRange) {
    adutest::CharsetSession s(adutest::Charset::utf8);
    std::mt19937 rng(1214);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // Includes the groups with partners of unequal length: k with the Kelvin sign, i with the
    // dotted capital I, a ring with the Angstrom sign. The euro sign, three bytes long, has no
    // case partner.
    const std::string letters[] = {"a",        "A",        "k",        "K",        "\xE2\x84\xAA", "\xC3\xA9",
                                   "\xC3\x89", "i",        "\xC4\xB0", "\xC3\xA5", "\xC3\x85",     "\xE2\x84\xAB",
                                   "\xE2\x82\xAC"};
    // Six bytes hold two three-byte characters, so values of up to four letters can run past the
    // key.
    constexpr i4 kKey = 6;
    int ranges = 0, checked = 0;
    for (int round = 0; round < 250; ++round) {
        std::string pattern;
        for (size_t i = 0, n = 1 + pick(4); i < n; ++i) {
            // One chance in ten each for % and _, otherwise a letter.
            const size_t r = pick(10);
            pattern += r == 0 ? "%" : r == 1 ? "_" : letters[pick(std::size(letters))];
        }
        // About two patterns in three ignore case, since folding is the harder part.
        const bool ilike = pick(3) != 0;
        std::vector<u_i2> list(1000, 0);
        // Before compiling, the first unit tells the compiler how much room the list has.
        // Afterwards it holds the length used, by which the vector is cut below.
        list[0] = 1000;
        std::vector<u_i1> pdata(2 + pattern.size());
        const u_i2 pcnt = static_cast<u_i2>(pattern.size());
        std::memcpy(pdata.data(), &pcnt, 2);
        std::memcpy(pdata.data() + 2, pattern.data(), pattern.size());
        // Pattern and values both carry collation 7, in line with the UTF-8 flag given to the
        // compiler.
        DB_VALUE_DESC pv{pdata.data(), static_cast<i4>(pdata.size()), DB_VCH_TYPE, 0, 7};
        ADU_PAT_MATCH_BLOCK cmb;
        adu_pat_mb_init(&cmb, list.data());
        ASSERT_EQ(adu_patcomp_like(&s.scb, &pv, nullptr, AD_PAT_UTF8_UCS_BASIC | (ilike ? AD_PAT_WO_CASE : 0), &cmb),
                  E_DB_OK)
            << pattern;
        adu_patcomp_free(&cmb);
        list.resize(list[0]);
        const Keys k = build(&s.scb, list, DB_CHA_TYPE, kKey);
        ASSERT_EQ(k.status, E_DB_OK);
        if (k.type != ADC_KRANGE) continue;
        ++ranges;
        for (int t = 0; t < 40; ++t) {
            std::string value;
            for (size_t i = 0, n = pick(5); i < n; ++i) value += letters[pick(std::size(letters))];
            // Run with the UTF-8 executor. The general one used in the byte test is not what these
            // flags are meant for.
            if (run_on_varchar(&s.scb, list, value, 7, adu_pat_execute_utf8) != 0) continue;
            // The cut goes by bytes and may split a character. The bounds have to hold for such an
            // image too, because the comparison is by bytes.
            std::string image = value.substr(0, kKey);
            image.resize(kKey, ' ');
            ++checked;
            EXPECT_LE(k.lo, image) << (ilike ? "ILIKE '" : "LIKE '") << pattern << "' value '" << value << "'";
            EXPECT_GE(k.hi, image) << (ilike ? "ILIKE '" : "LIKE '") << pattern << "' value '" << value << "'";
        }
    }
    // Keeps the test from passing when too few patterns gave a range or too few values matched.
    EXPECT_GT(ranges, 100);
    EXPECT_GT(checked, 200);
}

}  // namespace

namespace {

// A national pattern compiled by patcomp for collation 0 (collation
// elements); kind from `flags`.
std::vector<u_i2> ce_list(ADF_SESSION_BLOCK* scb, std::u16string_view pattern, u_i2 flags = 0) {
    std::vector<u_i1> pdata(2 + 2 * pattern.size());
    // The count is in units, while the buffer and the descriptor are sized in bytes.
    const u_i2 n = static_cast<u_i2>(pattern.size());
    std::memcpy(pdata.data(), &n, 2);
    std::memcpy(pdata.data() + 2, pattern.data(), 2 * pattern.size());
    DB_VALUE_DESC pv{pdata.data(), static_cast<i4>(pdata.size()), DB_NVCHR_TYPE, 0, 0};
    std::vector<u_i2> list(1000, 0);
    // 2000 bytes are the 1000 units allocated above.
    DB_VALUE_DESC res{list.data(), 2000, DB_PAT_TYPE, 0, -1};
    EXPECT_EQ(adu_like_comp_uni(scb, &pv, &res, nullptr, flags), E_DB_OK);
    // Makes sure that the list really is in element form. Otherwise the tests built on it would
    // exercise the plain unit builder.
    EXPECT_NE(adu_pat_flags(list.data()) & AD_PAT_UNICODE_CE, 0u);
    list.resize(list[0]);
    return list;
}

// The pattern kind sits in a bit field of the flags, so it is shifted into place before it is
// passed along with them.
constexpr u_i2 kSimilarKind = AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT;

TEST(PatKeys, CollationElementKeys) {
    ADU_UCOLL_TABLE* t = ucoltest::table();
    ASSERT_NE(t, nullptr);
    ucoltest::Session s(t);
    // The highest and the lowest unit fill the open positions. The zero is built by length, since
    // a literal would come out empty.
    const std::u16string top(1, u'\uFFFF');
    const std::u16string nul(1, u'\0');
    // The key has four units. As in the plain unit keys, "abcd" fixes three characters and leaves
    // the fourth open. With "abx%|acx%" the low bound is the first alternative's b, so "ab" stays.
    // The high bound belongs to c, which the first source does not contain, so the high key is
    // open after "a". The row with the alternatives swapped shows the same for the low key.
    const struct {
        const char* what;
        std::u16string pattern;
        u_i2 flags;
        i4 type;
        std::u16string lo, hi;
    } cases[] = {
        {"a literal prefix", u"ab%", 0, ADC_KRANGE, u"ab" + nul + nul, u"ab" + top + top},
        {"a leading wildcard", u"%ab", 0, ADC_KALLMATCH, u"", u""},
        {"a wildcard ends the characters", u"a_c%", 0, ADC_KRANGE, u"a" + nul + nul + nul, u"a" + top + top + top},
        {"a literal filling the key leaves its last position open", u"abcd", 0, ADC_KRANGE, u"abc" + nul,
         u"abc" + top},
        {"a set range", u"[a-c]x%", kSimilarKind, ADC_KRANGE, u"ax" + nul + nul, u"cx" + top + top},
        {"without case", u"ab%", AD_PAT_WO_CASE, ADC_KALLMATCH, u"", u""},
        // Alternatives: the characters come from the first one's source.
        {"the high character only in another alternative", u"abx%|acx%", kSimilarKind, ADC_KRANGE,
         u"ab" + nul + nul, u"a" + top + top + top},
        {"the low character only in another alternative", u"acx%|abx%", kSimilarKind, ADC_KRANGE,
         u"a" + nul + nul + nul, u"ac" + top + top},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The list of elements is handed to the unit builder, which must still arrive at the
        // element keys. The length is the count and four units.
        const Keys k = build(&s.scb, ce_list(&s.scb, c.pattern, c.flags), DB_NVCHR_TYPE, 2 + 8, adu_patcomp_kbld_uni);
        ASSERT_EQ(k.status, E_DB_OK);
        EXPECT_EQ(k.type, c.type);
        if (c.type != ADC_KRANGE) continue;
        EXPECT_EQ(k.lo, units(c.lo));
        EXPECT_EQ(k.hi, units(c.hi));
    }
}

// A character key of a UTF-8 installation is built in units and converted.
TEST(PatKeys, CollationElementKeysInUtf8) {
    adutest::CharsetSession s(adutest::Charset::utf8);
    // The charset session brings no collation table of its own for this, so it is put in by hand
    // before a pattern is compiled for collation 0.
    s.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(s.scb.scb_unicode_collation, nullptr);
    const auto list = ce_list(&s.scb, u"ab%");
    const Keys v = build(&s.scb, list, DB_VCH_TYPE, 2 + 6);
    ASSERT_EQ(v.status, E_DB_OK);
    EXPECT_EQ(v.type, ADC_KRANGE);
    // EF BF BF is U+FFFF in UTF-8, three bytes for the one open unit that fits behind "ab". The
    // key has room for six bytes, of which the first five are compared.
    EXPECT_EQ(v.hi.substr(0, 5), "ab\xEF\xBF\xBF");
    EXPECT_EQ(v.lo.substr(0, 5), b("ab\0\0\0", 5));
    const Keys c = build(&s.scb, list, DB_CHA_TYPE, 5);
    ASSERT_EQ(c.status, E_DB_OK);
    EXPECT_EQ(c.type, ADC_KRANGE);
    EXPECT_EQ(c.hi, "ab\xEF\xBF\xBF");
    // The low char key shows blanks where the varchar key above has zero bytes.
    EXPECT_EQ(c.lo, "ab   ");
    // Without a UTF-8 installation a character key cannot hold elements.
    adutest::CharsetSession single(adutest::Charset::single);
    // The table is supplied here as well, so the whole scan comes from the character set and not
    // from a missing collation.
    single.scb.scb_unicode_collation = ucoltest::table();
    EXPECT_EQ(build(&single.scb, list, DB_CHA_TYPE, 5).type, ADC_KALLMATCH);
}

// Random LIKE and SIMILAR TO patterns in collation-element mode and random
// nvarchar values: every value LIKE matches sorts between the low and the
// high key under the Unicode collation.
TEST(PatKeys, CollationElementMatchesLieInsideTheRange) {
    ADU_UCOLL_TABLE* t = ucoltest::table();
    ASSERT_NE(t, nullptr);
    ucoltest::Session s(t);
    std::mt19937 rng(44);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // The list mixes case, accents, an e acute both as one unit and as e with a combining accent,
    // the ae ligature and a blank. These are texts whose collation order differs from the order of
    // their units.
    const std::u16string letters[] = {u"a", u"b", u"c", u"A", u"B", u"\u00E9", u"e", u"e\u0301", u"\u00E6", u"z", u" "};
    const std::u16string sets[] = {u"[a-c]", u"[bz]", u"[A-Za-z]", u"[^a]"};
    // The key's length in units. The values are held to it as well, so no value has to be cut for
    // the comparison.
    constexpr i4 kUnits = 4;
    int ranges = 0, checked = 0;
    for (int round = 0; round < 300; ++round) {
        const bool similar = pick(2) == 0;
        // One to four pieces. Out of ten numbers, 0 gives %, 1 gives _, and for SIMILAR TO 2 to 4
        // give a set. The rest give letters.
        auto part = [&]() {
            std::u16string p;
            for (size_t i = 0, n = 1 + pick(4); i < n; ++i) {
                const size_t r = pick(10);
                p += r == 0 ? u"%" : r == 1 ? u"_" : (similar && r < 5) ? sets[pick(std::size(sets))]
                                                                         : letters[pick(std::size(letters))];
            }
            return p;
        };
        std::u16string pattern = part();
        if (similar && pick(3) == 0) {
            // A second alternative: another part, or the first with one
            // character changed (so that they share a prefix).
            std::u16string other = pattern;
            const size_t at = pick(other.size());
            // A position that holds set punctuation is not overwritten, since that would break the
            // brackets. Such patterns get a new second part instead.
            if (pick(2) == 0 || other[at] == u'[' || other[at] == u']' || other[at] == u'-' || other[at] == u'^')
                other = part();
            else
                other[at] = letters[pick(std::size(letters))][0];
            pattern += u"|" + other;
        }
        const auto list = ce_list(&s.scb, pattern, similar ? kSimilarKind : 0);
        const Keys k = build(&s.scb, list, DB_NVCHR_TYPE, 2 + 2 * kUnits, adu_patcomp_kbld_uni);
        ASSERT_EQ(k.status, E_DB_OK);
        if (k.type != ADC_KRANGE) continue;
        ++ranges;
        // The descriptor points into the caller's vector, so that vector has to outlive it and
        // must not be resized while it is in use.
        auto nvarchar = [](const std::string& unit_bytes, std::vector<u_i1>& store) {
            store.resize(2 + unit_bytes.size());
            const u_i2 n = static_cast<u_i2>(unit_bytes.size() / 2);
            std::memcpy(store.data(), &n, 2);
            std::memcpy(store.data() + 2, unit_bytes.data(), unit_bytes.size());
            return DB_VALUE_DESC{store.data(), static_cast<i4>(store.size()), DB_NVCHR_TYPE, 0, 0};
        };
        // The pattern goes into a buffer of exactly its stored length, so a read past the list can
        // be noticed.
        std::vector<u_i1> lo_store, hi_store, pat_store(2 * list.size());
        DB_VALUE_DESC lo = nvarchar(k.lo, lo_store), hi = nvarchar(k.hi, hi_store);
        std::memcpy(pat_store.data(), list.data(), pat_store.size());
        DB_VALUE_DESC pat{pat_store.data(), static_cast<i4>(pat_store.size()), DB_PAT_TYPE, 0, -1};
        for (int tries = 0; tries < 40; ++tries) {
            std::u16string value;
            // Half of the values are derived from the pattern and half are free. Purely random
            // ones would seldom match the longer literals.
            if (pick(2) == 0) {
                // An instance of one alternative: wildcards and sets
                // replaced by letters, so that many values match.
                std::vector<std::u16string> alts{u""};
                // Splits the pattern at the bars: "a_|[bz]%" becomes "a_" and "[bz]%". The cast to
                // void gives both arms of the conditional the same type.
                for (const char16_t ch : pattern) ch == u'|' ? alts.push_back(u"") : void(alts.back() += ch);
                const std::u16string& alt = alts[pick(alts.size())];
                for (size_t i = 0; i < alt.size(); ++i) {
                    // The whole set is skipped and replaced by some letter, which need not be a
                    // member. If it is not, the match below fails and the value is dropped.
                    if (alt[i] == u'[') {
                        while (i < alt.size() && alt[i] != u']') ++i;
                        value += letters[pick(std::size(letters))];
                    } else if (alt[i] == u'%') {
                        // A % stands for nothing or for one letter, with even chances.
                        if (pick(2)) value += letters[pick(std::size(letters))];
                    } else if (alt[i] == u'_') {
                        value += letters[pick(std::size(letters))];
                    } else {
                        value += alt[i];
                    }
                }
                // Cutting may destroy the match. That does no harm, because the engine is asked
                // again below.
                if (value.size() > static_cast<size_t>(kUnits)) value.resize(static_cast<size_t>(kUnits));
            } else {
                while (true) {
                    const std::u16string& l = letters[pick(std::size(letters))];
                    // Ends when the next letter would not fit, or by chance one time in five, so
                    // empty and short values occur too.
                    if (value.size() + l.size() > static_cast<size_t>(kUnits) || pick(5) == 0) break;
                    value += l;
                }
            }
            std::vector<u_i1> vstore;
            DB_VALUE_DESC v = nvarchar(units(value), vstore);
            i4 r = 1;
            // Zero means a match, as with the executors. The initial 1 keeps an unset result from
            // counting as one.
            ASSERT_EQ(adu_like_all(&s.scb, &v, &pat, nullptr, 0, &r), E_DB_OK);
            if (r != 0) continue;
            ++checked;
            i4 below = 0, above = 0;
            // Compared under the collation and not by units, because that is the order the keys
            // are for: the accented and two-unit letters sort differently there. At most zero
            // means low <= value here and value <= high on the next call.
            ASSERT_EQ(adu_nvchrcomp(&s.scb, &lo, &v, &below), E_DB_OK);
            ASSERT_EQ(adu_nvchrcomp(&s.scb, &v, &hi, &above), E_DB_OK);
            // Prints the units as decimal numbers, which stay readable in a message where the
            // accents and the combining mark would not.
            auto show = [&](const std::u16string& x) {
                std::string o;
                for (const char16_t ch : x) o += std::to_string(static_cast<int>(ch)) + " ";
                return o;
            };
            EXPECT_LE(below, 0) << "pattern " << show(pattern) << "value " << show(value);
            EXPECT_LE(above, 0) << "pattern " << show(pattern) << "value " << show(value);
        }
    }
    // As in the other random tests, too few ranges or too few matches count as a failure, since
    // the bounds would then hardly have been tried.
    EXPECT_GT(ranges, 60);
    EXPECT_GT(checked, 150);
}

}  // namespace
