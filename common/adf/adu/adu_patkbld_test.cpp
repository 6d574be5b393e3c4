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
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"

namespace {

using pattest::Alternative;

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
    std::vector<u_i1> lo(static_cast<size_t>(key_len), 0xAA), hi(static_cast<size_t>(key_len), 0xAA);
    ADF_KEY_REQUEST rq{};
    rq.kr_value = {const_cast<u_i2*>(list.data()), static_cast<i4>(list.size() * 2), value_type, 0, -1};
    rq.kr_opid = opid;
    rq.kr_lokey = {lo.data(), key_len, key_type, 0, -1};
    rq.kr_hikey = {hi.data(), key_len, key_type, 0, -1};
    Keys k;
    k.status = fn(scb, &rq);
    k.type = rq.kr_keytype;
    const size_t off = key_type == DB_VCH_TYPE || key_type == DB_TXT_TYPE || key_type == DB_NVCHR_TYPE ? 2 : 0;
    k.lo.assign(reinterpret_cast<char*>(lo.data()) + off, lo.size() - off);
    k.hi.assign(reinterpret_cast<char*>(hi.data()) + off, hi.size() - off);
    k.lo_coll = rq.kr_lokey.db_collation;
    return k;
}

std::vector<u_i2> list_of(const std::vector<Alternative>& alts, u_i4 flags = 0) {
    pattest::Loaded l = pattest::load(pattest::assemble(alts), flags);
    EXPECT_FALSE(l.overflow);
    EXPECT_EQ(l.flags() & AD_PAT_FORCE_FAIL, 0u);
    l.list.resize(l.list[0]);
    return l.list;
}

std::string b(const char* s, size_t n) { return std::string(s, n); }

struct Case {
    const char* what;
    std::vector<Alternative> alts;
    u_i4 flags;
    i2 key_type;
    i4 key_len;
    i4 type;
    std::string lo, hi;   // compared when type is 3
};

TEST(PatKeys, ByteKeyTable) {
    adutest::CharsetSession s(adutest::Charset::single);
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
        if (c.type != ADC_KRANGE) continue;
        EXPECT_EQ(k.lo, c.lo);
        EXPECT_EQ(k.hi, c.hi);
    }
}

TEST(PatKeys, Utf8InstallationHighTail) {
    adutest::CharsetSession s(adutest::Charset::utf8);
    const auto list = list_of({{"PAT_LIT 1 'a'", "PAT_ANY_0_W", "PAT_FINAL"}}, AD_PAT_UTF8_UCS_BASIC);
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
        EXPECT_EQ(k.lo, "a" + std::string(static_cast<size_t>(c.len - 3), '\0'));
        EXPECT_EQ(k.lo_coll, 7);
    }
    // A wildcard of any length fixes no position here.
    const Keys any = build(&s.scb, list_of({{"PAT_LIT 1 'a'", "PAT_ANY_1", "PAT_LIT 1 'b'", "PAT_FINAL"}},
                                           AD_PAT_UTF8_UCS_BASIC),
                           DB_CHA_TYPE, 3);
    EXPECT_EQ(any.lo, b("a\0\0", 3));
}

std::string units(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }

TEST(PatKeys, UnitKeys) {
    adutest::CharsetSession s(adutest::Charset::single);
    const std::string lo0 = units(std::u16string(1, u'\0')), hi0 = units(u"\uFFFF");
    const struct { const char* what; std::vector<Alternative> alts; u_i4 flags; i2 key_type; i4 key_len; i4 type;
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
    EXPECT_EQ(build(&s.scb, list, DB_NCHR_TYPE, 4, adu_patcomp_kbld).lo, units(u"x") + lo0);
    EXPECT_EQ(build(&s.scb, list, DB_NCHR_TYPE, 4, adu_nvchbld_key).hi, units(u"x") + hi0);
}

// A stored list carrying both unit and element form flags (found by the
// fuzzer: the unit and element builders handed it to each other without
// end) gets the whole-scan key from every builder.
TEST(PatKeys, BothFormFlagsScanEveryRow) {
    adutest::CharsetSession s(adutest::Charset::single);
    auto list = list_of({{"PAT_LIT 2 '0078'", "PAT_ANY_0_W", "PAT_FINAL"}}, AD_PAT_UCS_BASIC);
    adu_pat_set_flags(list.data(), adu_pat_flags(list.data()) | AD_PAT_UNICODE_CE);
    for (const auto fn : {adu_patcomp_kbld, adu_patcomp_kbld_uni, adu_patcomp_kbld_uniCE}) {
        const Keys k = build(&s.scb, list, DB_NCHR_TYPE, 4, fn);
        EXPECT_EQ(k.status, E_DB_OK);
        EXPECT_EQ(k.type, ADC_KALLMATCH);
    }
}

TEST(PatKeys, RequestErrors) {
    adutest::CharsetSession s(adutest::Charset::single);
    const auto list = list_of({{"PAT_LIT 1 'a'", "PAT_FINAL"}});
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
        s.scb.scb_error.err_id = 0;
        build(&s.scb, list, DB_CHA_TYPE, 3, c.fn, c.op, c.dt);
        EXPECT_EQ(s.scb.scb_error.err_id, c.want);
        EXPECT_NE(std::string(s.scb.scb_error.err_buffer, static_cast<size_t>(s.scb.scb_error.err_text_length))
                      .find(c.text), std::string::npos);
    }
}

// Every truncation and every single-byte change of a stored list is
// refused with 0x29999 or built from as the checker passed it; the
// sanitizer build watches the reads.
TEST(PatKeys, DamagedStoredValues) {
    adutest::CharsetSession s(adutest::Charset::single);
    const auto good = list_of({{"PAT_LIT 2 'ab'", "PAT_SET_1 4 '-adz'", "PAT_BSET_N 2 96 1 '01110000'",
                                "PAT_ANY_0_W", "PAT_FINAL"},
                               {"PAT_LIT 1 'q'", "PAT_ANY_N_M 1 2", "PAT_FOR_N_M 1 0 @n", "x:", "PAT_LIT 1 'r'",
                                "n:", "PAT_NEXT @x", "PAT_FINAL"}});
    const std::vector<u_i1> bytes(reinterpret_cast<const u_i1*>(good.data()),
                                  reinterpret_cast<const u_i1*>(good.data()) + good.size() * 2);
    int refused = 0, built = 0;
    auto one = [&](const std::vector<u_i1>& v) {
        // An odd address too: the builder copies the list before it reads.
        std::vector<u_i1> store(v.size() + 1);
        if (!v.empty()) std::memcpy(store.data() + 1, v.data(), v.size());
        std::vector<u_i1> lo(6), hi(6);
        ADF_KEY_REQUEST rq{};
        rq.kr_value = {store.data() + 1, static_cast<i4>(v.size()), DB_PAT_TYPE, 0, -1};
        rq.kr_opid = ADC_OP_LIKE;
        rq.kr_lokey = {lo.data(), 6, DB_CHA_TYPE, 0, -1};
        rq.kr_hikey = {hi.data(), 6, DB_CHA_TYPE, 0, -1};
        s.scb.scb_error.err_id = 0;
        const DB_STATUS st = adu_patcomp_kbld(&s.scb, &rq);
        if (st == E_DB_OK) {
            ++built;
        } else {
            EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
            ++refused;
        }
    };
    for (size_t n = 0; n < bytes.size(); ++n) one(std::vector<u_i1>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    for (size_t i = 0; i < bytes.size(); ++i)
        for (const u_i1 x : {u_i1{0x00}, u_i1{0xFF}, u_i1{0x7F}, static_cast<u_i1>(bytes[i] + 1)}) {
            std::vector<u_i1> v = bytes;
            v[i] = x;
            one(v);
        }
    one(bytes);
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
    constexpr i4 kKey = 4;
    int ranges = 0, checked = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<Alternative> alts;
        const int nalt = 1 + pick(2);
        for (int a = 0; a < nalt; ++a) {
            Alternative alt;
            const int ops = 1 + pick(4);
            for (int o = 0; o < ops; ++o) {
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
                case 4: alt.push_back(std::string("PAT_SET_1 2 '") + alphabet[pick(2)] + alphabet[2 + pick(2)] + "'"); break;
                default: alt.push_back("PAT_BSET_1 96 1 '0" + std::string(pick(2) ? "11" : "01") + "10000'"); break;
                }
            }
            alt.push_back("PAT_FINAL");
            alts.push_back(alt);
        }
        const auto list = list_of(alts);
        const Keys k = build(&s.scb, list, DB_CHA_TYPE, kKey);
        ASSERT_EQ(k.status, E_DB_OK);
        if (k.type != ADC_KRANGE) continue;
        ++ranges;
        for (int t = 0; t < 40; ++t) {
            std::string value;
            for (int i = 0, n = pick(7); i < n; ++i) value += alphabet[pick(4)];
            std::vector<u_i1> data(2 + value.size());
            const u_i2 cnt = static_cast<u_i2>(value.size());
            std::memcpy(data.data(), &cnt, 2);
            std::memcpy(data.data() + 2, value.data(), value.size());
            DB_VALUE_DESC v{data.data(), static_cast<i4>(data.size()), DB_VCH_TYPE, 0, -1};
            std::vector<u_i2> run_list = list;
            ADU_PAT_MATCH_BLOCK pmb;
            adu_pat_mb_init(&pmb, run_list.data());
            ASSERT_EQ(adu_patcomp_set_pats(&pmb), E_DB_OK);
            ADU_PAT_DATA_ACCESS pda;
            i4 result = 1;
            ASSERT_EQ(adu_patda_init(&s.scb, &v, &pmb, &pda), E_DB_OK);
            ASSERT_EQ(adu_pat_execute(&pmb, &pda, &result), E_DB_OK);
            adu_patda_term(&pda);
            adu_patcomp_free(&pmb);
            if (result != 0) continue;
            // The value as a char(4) key holds it: cut, padded with blanks.
            std::string image = value.substr(0, kKey);
            image.resize(kKey, ' ');
            ++checked;
            EXPECT_LE(k.lo, image) << pattest::assemble(alts) << "value '" << value << "'";
            EXPECT_GE(k.hi, image) << pattest::assemble(alts) << "value '" << value << "'";
        }
    }
    EXPECT_GT(ranges, 50);
    EXPECT_GT(checked, 100);
}

}  // namespace
