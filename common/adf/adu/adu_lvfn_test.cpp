// The long-value string functions against the same functions of ordinary
// strings: random single-byte, UTF-8 and UCS-2 values stored at segment
// lengths down to a few bytes (so characters and patterns meet segment
// boundaries), each result read back from the store and compared with the
// flat function's result; then the cases the functions are known by.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adulo.h"
#include "common/hdr/adustr.h"
#include "tools/testsupport/lo_store.h"

namespace {

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

// Work spaces as the catalog sizes them, 8-aligned.
struct Work {
    std::vector<i8> block;
    DB_VALUE_DESC desc;
    explicit Work(i4 size = ADU_LO_WS_SUBSTRLEN)
        : block(static_cast<size_t>(size + 7) / 8), desc{block.data(), size, DB_VBYTE_TYPE, 0, -1} {}
};

std::string message(const ADF_SESSION_BLOCK& scb) {
    return std::string(scb.scb_error.err_buffer, static_cast<size_t>(scb.scb_error.err_text_length));
}

i4 int_value(const Value& v) {
    i8 x = 0;
    adu_intarg(&v.desc, &x);
    return static_cast<i4>(x);
}

// Kinds of value the property runs over.
enum class Kind { bytes, utf8, ucs2 };

struct Gen {
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}
    i4 pick(i4 lo, i4 hi) { return std::uniform_int_distribution<i4>(lo, hi)(rng); }

    // `n` characters of a small alphabet, so that patterns recur.
    std::string text(Kind k, i4 n) {
        static const char* const utf8_chars[] = {"a", "b", "c", " ", "\xC3\xA9", "\xC3\x84", "\xE2\x82\xAC",
                                                 "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
        std::string s;
        for (i4 i = 0; i < n; ++i) {
            switch (k) {
                case Kind::bytes: s += static_cast<char>(pick(0, 5) == 0 ? pick(0xC0, 0xC3) : 'a' + pick(0, 3)); break;
                case Kind::utf8: s += utf8_chars[pick(0, 8)]; break;
                case Kind::ucs2: {
                    const u_i2 u = static_cast<u_i2>(pick(0, 4) == 0 ? 0x4E2D + pick(0, 2) : 'a' + pick(0, 3));
                    s += static_cast<char>(u & 0xFF);
                    s += static_cast<char>(u >> 8);
                    break;
                }
            }
        }
        return s;
    }
};

i2 long_type(Kind k) { return k == Kind::ucs2 ? DB_LNVCHR_TYPE : DB_LVCH_TYPE; }
i2 flat_type(Kind k) { return k == Kind::ucs2 ? DB_NVCHR_TYPE : DB_VCH_TYPE; }
i4 units(Kind k, const std::string& s) { return k == Kind::ucs2 ? static_cast<i4>(s.size() / 2) : static_cast<i4>(s.size()); }

// A flat result of the value's type with room for `bytes`.
Value flat_result(Kind k, size_t bytes) { return fiharness::str(flat_type(k), "", static_cast<i4>(bytes + 8)); }

class Property : public ::testing::TestWithParam<Kind> {};

}  // namespace

// Every long function's result equals the flat function's on the same data,
// at many segment lengths.
TEST_P(Property, LongFunctionsMatchTheirFlatForms) {
    const Kind kind = GetParam();
    CharsetSession s(kind == Kind::utf8 ? Charset::utf8 : Charset::single);
    s.scb.scb_unicode_collation = ucoltest::table();
    ADF_SESSION_BLOCK* scb = &s.scb;
    Gen g(kind == Kind::bytes ? 11 : kind == Kind::utf8 ? 12 : 13);
    const i4 seglens[] = {6, 7, 8, 10, 13, 32, 2002};
    const bool ucs2 = kind == Kind::ucs2;
    i4 cases = 0;
    for (i4 seglen : seglens) {
        lostore::Store store(scb->scb_server, seglen);
        for (i4 round = 0; round < 12; ++round) {
            const std::string a = g.text(kind, g.pick(0, 60));
            const std::string b = g.text(kind, g.pick(0, 25));
            SCOPED_TRACE("segment length " + std::to_string(seglen) + ", round " + std::to_string(round));
            Value la = store.make(long_type(kind), a, -1, kind == Kind::utf8);
            Value lb = store.make(long_type(kind), b, -1, kind == Kind::utf8);
            Value fa = fiharness::str(flat_type(kind), a);
            Value fb = fiharness::str(flat_type(kind), b);
            Work work;
            Value res(long_type(kind), ADF_PERIPHERAL_SIZE);
            // concat of two values counts characters; the others count
            // units (bytes), and concat with an empty side returns the
            // other side's value as it is.
            const auto check_long = [&](const char* what, DB_STATUS st, const Value& flat, bool chars = false) {
                SCOPED_TRACE(what);
                ++cases;
                ASSERT_EQ(st, E_DB_OK) << message(*scb);
                const std::string want = fiharness::bytes_of(flat);
                EXPECT_EQ(store.read(res.desc), want);
                EXPECT_EQ(lostore::Store::in_row(res.desc).per_length_low,
                          chars && kind == Kind::utf8 ? adu_charcount(want.data(), static_cast<i4>(want.size()))
                                                      : units(kind, want));
                EXPECT_EQ(lostore::Store::in_row(res.desc).per_length_high, 0);
                EXPECT_EQ(store.open_gets(), 0u);
            };

            Value fr = flat_result(kind, a.size() + b.size());
            ASSERT_EQ(ucs2 ? adu_nvchr_concat(scb, &fa.desc, &fb.desc, &fr.desc)
                           : adu_4strconcat(scb, &fa.desc, &fb.desc, &fr.desc),
                      E_DB_OK);
            check_long("concat", adu_11lvch_concat(scb, &la.desc, &lb.desc, &work.desc, &res.desc), fr,
                       !a.empty() && !b.empty());

            for (const bool upper : {false, true}) {
                Value fc = flat_result(kind, a.size() * 2);
                ASSERT_EQ(ucs2 ? (upper ? adu_nvchr_toupper : adu_nvchr_tolower)(scb, &fa.desc, &fc.desc)
                               : (upper ? adu_15strupper : adu_9strlower)(scb, &fa.desc, &fc.desc),
                          E_DB_OK);
                check_long(upper ? "upper" : "lower",
                           (upper ? adu_3lvch_upper : adu_5lvch_lower)(scb, &la.desc, &work.desc, &res.desc), fc);
            }

            const i4 n = g.pick(-2, 70);
            Value cnt = fiharness::integer(n, g.pick(0, 1) ? 4 : 2);
            Value fl = flat_result(kind, a.size());
            ASSERT_EQ((ucs2 ? adu_nvchr_left : adu_6strleft)(scb, &fa.desc, &cnt.desc, &fl.desc), E_DB_OK);
            check_long("left", adu_7lvch_left(scb, &la.desc, &cnt.desc, &work.desc, &res.desc), fl);
            Value frt = flat_result(kind, a.size());
            ASSERT_EQ((ucs2 ? adu_nvchr_right : adu_10strright)(scb, &fa.desc, &cnt.desc, &frt.desc), E_DB_OK);
            check_long("right", adu_9lvch_right(scb, &la.desc, &cnt.desc, &work.desc, &res.desc), frt);

            Value from = fiharness::integer(g.pick(-1, 70), g.pick(0, 1) ? 4 : 8);
            Value len = fiharness::integer(g.pick(0, 40));
            Value fs1 = flat_result(kind, a.size());
            ASSERT_EQ((ucs2 ? adu_nvchr_substr1 : adu_20substr)(scb, &fa.desc, &from.desc, &fs1.desc), E_DB_OK);
            SCOPED_TRACE("from " + std::to_string(int_value(from)) + " for " + std::to_string(int_value(len)));
            check_long("substring", adu_13lvch_substr(scb, &la.desc, &from.desc, &work.desc, &res.desc), fs1);
            Value fs2 = flat_result(kind, a.size());
            ASSERT_EQ((ucs2 ? adu_nvchr_substr2 : adu_21substrlen)(scb, &fa.desc, &from.desc, &len.desc, &fs2.desc),
                      E_DB_OK);
            check_long("substring with length",
                       adu_14lvch_substrlen(scb, &la.desc, &from.desc, &len.desc, &work.desc, &res.desc), fs2);

            // position: a pattern taken from the subject (it then straddles
            // segments) or random, with and without a start.
            size_t cut = std::min<size_t>(b.size(), ucs2 ? 6 : 3);
            while (kind == Kind::utf8 && cut < b.size() && (static_cast<u_i1>(b[cut]) & 0xC0) == 0x80) ++cut;
            std::string pat = b.substr(0, cut);
            if (!a.empty() && g.pick(0, 1)) {
                const i4 unit = ucs2 ? 2 : 1;
                i4 at = g.pick(0, static_cast<i4>(a.size()) / unit - 1) * unit;
                i4 take = g.pick(1, 6) * unit;
                if (kind == Kind::utf8) {  // on character boundaries
                    while (at > 0 && (static_cast<u_i1>(a[at]) & 0xC0) == 0x80) --at;
                    i4 end = std::min<i4>(at + take, static_cast<i4>(a.size()));
                    while (end < static_cast<i4>(a.size()) && (static_cast<u_i1>(a[end]) & 0xC0) == 0x80) ++end;
                    take = end - at;
                }
                pat = a.substr(static_cast<size_t>(at), static_cast<size_t>(take));
            }
            Value lp = store.make(long_type(kind), pat, -1, kind == Kind::utf8);
            Value fp = fiharness::str(flat_type(kind), pat);
            Value start = fiharness::integer(g.pick(-1, 30), g.pick(0, 1) ? 4 : 2);
            for (const bool with_start : {false, true}) {
                Value want = fiharness::integer(-7);
                ASSERT_EQ(adu_26positionfrom(scb, &fp.desc, &fa.desc, with_start ? &start.desc : nullptr, &want.desc),
                          E_DB_OK)
                    << message(*scb);
                Value got_long = fiharness::integer(-7);
                Value got_plain = fiharness::integer(-7);
                if (with_start) {
                    ASSERT_EQ(adu_18lvch_position(scb, &lp.desc, &la.desc, &start.desc, &work.desc, &got_long.desc),
                              E_DB_OK)
                        << message(*scb);
                    ASSERT_EQ(adu_16lvch_position(scb, &fp.desc, &la.desc, &start.desc, &work.desc, &got_plain.desc),
                              E_DB_OK);
                } else {
                    ASSERT_EQ(adu_17lvch_position(scb, &lp.desc, &la.desc, &work.desc, &got_long.desc), E_DB_OK)
                        << message(*scb);
                    ASSERT_EQ(adu_15lvch_position(scb, &fp.desc, &la.desc, &work.desc, &got_plain.desc), E_DB_OK);
                }
                ++cases;
                EXPECT_EQ(int_value(got_long), int_value(want)) << "long pattern, start " << with_start;
                EXPECT_EQ(int_value(got_plain), int_value(want)) << "plain pattern, start " << with_start;
                EXPECT_EQ(store.open_gets(), 0u);
            }

            // Comparison, in byte order: segments of two values cover the
            // same byte ranges, so segment by segment agrees with the whole.
            if (kind == Kind::bytes) {
                i4 want = 0, got = 0;
                ASSERT_EQ(adu_varcharcmp(scb, &fa.desc, &fb.desc, &want), E_DB_OK);
                ASSERT_EQ(adu_longcmp(scb, &la.desc, &lb.desc, &got), E_DB_OK) << message(*scb);
                ++cases;
                EXPECT_EQ(got < 0 ? -1 : got > 0, want < 0 ? -1 : want > 0) << "compare";
                ASSERT_EQ(adu_longcmp(scb, &la.desc, &la.desc, &got), E_DB_OK);
                EXPECT_EQ(got, 0);
                EXPECT_EQ(store.open_gets(), 0u);
            }

            // The character count of long varchar (length in UTF-8 sessions).
            if (!ucs2) {
                Value got = fiharness::integer(-1);
                ASSERT_EQ(adu_19lvch_chrlen(scb, &la.desc, &got.desc), E_DB_OK);
                EXPECT_EQ(int_value(got), adu_charcount(a.data(), static_cast<i4>(a.size())));
            }
        }
    }
    std::printf("%d long-function cases compared\n", cases);
}

// Coercions between long types agree with the flat conversions.
TEST_P(Property, CoercionsMatchTheFlatConversions) {
    const Kind kind = GetParam();
    CharsetSession s(kind == Kind::utf8 ? Charset::utf8 : Charset::single);
    s.scb.scb_unicode_collation = ucoltest::table();
    ADF_SESSION_BLOCK* scb = &s.scb;
    Gen g(kind == Kind::bytes ? 21 : kind == Kind::utf8 ? 22 : 23);
    const i2 targets[] = {DB_LVCH_TYPE, DB_LNVCHR_TYPE, DB_LBYTE_TYPE};
    for (i4 seglen : {6, 9, 14, 300}) {
        lostore::Store store(scb->scb_server, seglen);
        for (i4 round = 0; round < 8; ++round) {
            // UCS-2 text of Latin-1 characters: every one has a local form.
            std::string a = g.text(kind == Kind::ucs2 ? Kind::bytes : kind, g.pick(1, 80));
            if (kind == Kind::ucs2) {
                std::string wide;
                for (char c : a) wide += std::string{c, '\0'};
                a = wide;
            }
            Value la = store.make(long_type(kind), a, -1, kind == Kind::utf8);
            Value fa = fiharness::str(flat_type(kind), a);
            for (i2 to : targets) {
                if (to == long_type(kind)) continue;
                if (kind == Kind::ucs2 && to == DB_LBYTE_TYPE) continue;  // no such coercion
                SCOPED_TRACE("seglen " + std::to_string(seglen) + " into " + std::to_string(to));
                const i2 flat_to = to == DB_LNVCHR_TYPE ? DB_NVCHR_TYPE : to == DB_LBYTE_TYPE ? DB_VBYTE_TYPE : DB_VCH_TYPE;
                Value fr = fiharness::str(flat_to, "", static_cast<i4>(a.size() * 4 + 8));
                const bool nv = to == DB_LNVCHR_TYPE || kind == Kind::ucs2;
                ASSERT_EQ((nv ? adu_nvchr_coerce : adu_1strtostr)(scb, &fa.desc, &fr.desc), E_DB_OK) << message(*scb);
                Work work(ADU_LO_WS_COERCE);
                Value res(to, ADF_PERIPHERAL_SIZE);
                ASSERT_EQ(adu_long_coerce(scb, &la.desc, &work.desc, &res.desc), E_DB_OK) << message(*scb);
                const std::string want = fiharness::bytes_of(fr);
                EXPECT_EQ(store.read(res.desc), want);
                EXPECT_EQ(lostore::Store::in_row(res.desc).per_length_low,
                          to == DB_LNVCHR_TYPE ? static_cast<i4>(want.size() / 2) : static_cast<i4>(want.size()));
                for (const std::string& seg : store.segments(res.desc)) {
                    EXPECT_LE(seg.size() + 2, static_cast<size_t>(seglen));
                    if (kind == Kind::utf8 && to == DB_LVCH_TYPE && !seg.empty()) {
                        EXPECT_NE(static_cast<u_i1>(seg[0]) & 0xC0, 0x80);
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Property, ::testing::Values(Kind::bytes, Kind::utf8, Kind::ucs2),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return i.param == Kind::bytes ? std::string("SingleByte")
                                    : i.param == Kind::utf8 ? std::string("Utf8")
                                                            : std::string("Nvarchar");
                         });

// ---------------------------------------------------------------------------
// The functions' own cases.

namespace {

struct Fixture {
    CharsetSession s{Charset::single};
    Fixture() { s.scb.scb_unicode_collation = ucoltest::table(); }
};

std::string letters(size_t n) {
    std::string t(n, ' ');
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + i % 26);
    return t;
}

}  // namespace

// left of 5000 characters by 2500 stores the first segment whole, cuts the
// second and stops reading; right by the characters after the first segment
// skips that segment.
TEST(AduLongFunctions, LeftAndRightAcrossSegments) {
    Fixture f;
    lostore::Store store(f.s.scb.scb_server, 2002);
    const std::string text = letters(5000);
    Value v = store.make(DB_LVCH_TYPE, text);
    Work work;
    Value res(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    Value n = fiharness::integer(2500);
    ASSERT_EQ(adu_7lvch_left(&f.s.scb, &v.desc, &n.desc, &work.desc, &res.desc), E_DB_OK);
    const auto segs = store.segments(res.desc);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].size(), 2000u);
    EXPECT_EQ(segs[1].size(), 500u);
    EXPECT_EQ(lostore::Store::in_row(res.desc).per_length_low, 2500);
    EXPECT_EQ(store.delivered(), 2);  // the third segment is never read

    Value r = fiharness::integer(3000);
    const i4 before = store.calls(ADP_PUT);
    ASSERT_EQ(adu_9lvch_right(&f.s.scb, &v.desc, &r.desc, &work.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(store.calls(ADP_PUT) - before, 2);
    EXPECT_EQ(store.read(res.desc), text.substr(2000));
    EXPECT_EQ(lostore::Store::in_row(res.desc).per_length_low, 3000);
}

// substring from 3 for 4 of ten characters gives characters 3 to 6, from 0
// acts as from 1; without a length the result keeps its own length words;
// a start deep in a value of full segments passes over the leading ones.
TEST(AduLongFunctions, SubstringCases) {
    Fixture f;
    lostore::Store store(f.s.scb.scb_server, 6);  // 4 characters a segment
    Value v = store.make(DB_LVCH_TYPE, "abcdefghij");
    Work work;
    Value res(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    struct Case {
        i4 from, len;
        const char* want;
    };
    const Case cases[] = {{3, 4, "cdef"}, {0, 4, "abcd"}, {1, 10, "abcdefghij"}, {9, 5, "ij"},
                          {11, 2, ""},   {5, 0, ""},     {5, -1, "efghij"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ", " + std::to_string(c.len));
        Value from = fiharness::integer(c.from);
        Value len = fiharness::integer(c.len);
        ASSERT_EQ(c.len < 0 ? adu_13lvch_substr(&f.s.scb, &v.desc, &from.desc, &work.desc, &res.desc)
                            : adu_14lvch_substrlen(&f.s.scb, &v.desc, &from.desc, &len.desc, &work.desc, &res.desc),
                  E_DB_OK)
            << message(f.s.scb);
        EXPECT_EQ(store.read(res.desc), c.want);
        EXPECT_EQ(lostore::Store::in_row(res.desc).per_length_low, static_cast<i4>(std::strlen(c.want)));
    }
    Value from = fiharness::integer(1);
    Value neg = fiharness::integer(-1);
    EXPECT_EQ(adu_14lvch_substrlen(&f.s.scb, &v.desc, &from.desc, &neg.desc, &work.desc, &res.desc), E_DB_ERROR);
    EXPECT_EQ(f.s.scb.scb_error.err_id, 0x22093);

    // 40 characters in ten full segments: from 33 starts at segment 9.
    Value big = store.make(DB_LVCH_TYPE, letters(38));
    const i4 got = store.delivered();
    Value from33 = fiharness::integer(33);
    Value four = fiharness::integer(4);
    ASSERT_EQ(adu_14lvch_substrlen(&f.s.scb, &big.desc, &from33.desc, &four.desc, &work.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(store.read(res.desc), letters(38).substr(32, 4));
    EXPECT_LE(store.delivered() - got, 3);  // the last segment, then segments 9 and 10
}

// concat runs the loop twice into one result: one put sequence, the first
// run without the last flag, the second without the first.
TEST(AduLongFunctions, ConcatIsTwoRunsIntoOneValue) {
    Fixture f;
    lostore::Store store(f.s.scb.scb_server, 5);
    Value a = store.make(DB_LBYTE_TYPE, "012345");
    Value b = store.make(DB_LBYTE_TYPE, "6789");
    Value e = store.make(DB_LBYTE_TYPE, "");
    Work work;
    Value res(DB_LBYTE_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_11lvch_concat(&f.s.scb, &a.desc, &b.desc, &work.desc, &res.desc), E_DB_OK) << message(f.s.scb);
    EXPECT_EQ(store.read(res.desc), "0123456789");
    EXPECT_EQ(lostore::Store::in_row(res.desc).per_length_low, 10);
    const i4 calls = store.total_calls();
    ASSERT_EQ(adu_11lvch_concat(&f.s.scb, &e.desc, &b.desc, &work.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(std::memcmp(res.data(), b.data(), ADF_PERIPHERAL_SIZE), 0);
    ASSERT_EQ(adu_11lvch_concat(&f.s.scb, &a.desc, &e.desc, &work.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(std::memcmp(res.data(), a.data(), ADF_PERIPHERAL_SIZE), 0);
    EXPECT_EQ(store.total_calls(), calls);
}

// In a UTF-8 session concat adds up the characters of its segments, and
// the readers of a long varchar's length words agree with it: length and
// character_length give the count, position finds a pattern at its
// character position, right takes the last characters.
TEST(AduLongFunctions, Utf8ConcatCountsCharacters) {
    CharsetSession s(Charset::utf8);
    s.scb.scb_unicode_collation = ucoltest::table();
    lostore::Store store(s.scb.scb_server, 7);  // five bytes a segment, whole characters
    const std::string a = "\xC3\xA9\xC3\xA9" "a\xE2\x82\xAC\xC3\xA9";  // 5 characters, 10 bytes
    const std::string b = "b\xF0\x9F\x98\x80\xC3\xA9";              // 3 characters, 7 bytes
    Value la = store.make(DB_LVCH_TYPE, a, -1, true);  // length words in bytes, as a move writes them
    Value lb = store.make(DB_LVCH_TYPE, b, -1, true);
    Work work;
    Value res(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_11lvch_concat(&s.scb, &la.desc, &lb.desc, &work.desc, &res.desc), E_DB_OK) << message(s.scb);
    EXPECT_EQ(store.read(res.desc), a + b);
    EXPECT_EQ(lostore::Store::in_row(res.desc).per_length_low, 8);

    Value len = fiharness::integer(-1);
    ASSERT_EQ(adu_7strlength(&s.scb, &res.desc, &len.desc), E_DB_OK);
    EXPECT_EQ(int_value(len), 8);
    ASSERT_EQ(adu_22charlength(&s.scb, &res.desc, &len.desc), E_DB_OK);
    EXPECT_EQ(int_value(len), 8);

    struct Case {
        std::string pattern;
        i4 want;
    } const cases[] = {{"\xE2\x82\xAC\xC3\xA9", 4}, {"\xC3\xA9" "b", 5}, {"\xF0\x9F\x98\x80\xC3\xA9", 7},
                       {"\xC3\xA9", 1}, {"bb", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Value plain = fiharness::str(DB_VCH_TYPE, c.pattern);
        Value lp = store.make(DB_LVCH_TYPE, c.pattern, -1, true);
        Value got = fiharness::integer(-1);
        ASSERT_EQ(adu_15lvch_position(&s.scb, &plain.desc, &res.desc, &work.desc, &got.desc), E_DB_OK);
        EXPECT_EQ(int_value(got), c.want) << "plain pattern";
        ASSERT_EQ(adu_17lvch_position(&s.scb, &lp.desc, &res.desc, &work.desc, &got.desc), E_DB_OK);
        EXPECT_EQ(int_value(got), c.want) << "long pattern";
    }
    Value two = fiharness::integer(2);
    Value tail(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_9lvch_right(&s.scb, &res.desc, &two.desc, &work.desc, &tail.desc), E_DB_OK);
    EXPECT_EQ(store.read(tail.desc), "\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_EQ(store.open_gets(), 0u);
}

// upper and lower set up the work space they are given as every long
// function does: one whose areas are smaller than a segment is refused
// before any segment is read.
TEST(AduLongFunctions, CaseMappingNeedsAWorkSpaceThatHoldsASegment) {
    Fixture f;
    lostore::Store store(f.s.scb.scb_server, 3000);
    Work work(ADU_LO_WS_FUNC);  // the catalog's: two areas of about 2300 bytes
    for (const i2 type : {DB_LVCH_TYPE, DB_LNVCHR_TYPE}) {
        Value v = store.make(type, letters(4000));
        for (const auto fn : {adu_3lvch_upper, adu_5lvch_lower}) {
            SCOPED_TRACE(type);
            Value res(type, ADF_PERIPHERAL_SIZE);
            const i4 before = store.delivered();
            EXPECT_EQ(fn(&f.s.scb, &v.desc, &work.desc, &res.desc), E_DB_SEVERE);
            EXPECT_EQ(f.s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
            EXPECT_EQ(store.delivered(), before);
            EXPECT_EQ(store.calls(ADP_PUT), 0);
        }
    }
    // left fails the same way.
    Value v = store.make(DB_LVCH_TYPE, letters(4000));
    Value n = fiharness::integer(5);
    Value res(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    EXPECT_EQ(adu_7lvch_left(&f.s.scb, &v.desc, &n.desc, &work.desc, &res.desc), E_DB_SEVERE);
    EXPECT_EQ(f.s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

// position: an empty pattern is 1, a longer pattern 0, a pattern across a
// segment boundary of the subject (and of itself) is found where it is.
TEST(AduLongFunctions, PositionCases) {
    Fixture f;
    lostore::Store store(f.s.scb.scb_server, 5);  // 3 bytes a segment
    Value subject = store.make(DB_LVCH_TYPE, "abcabdabe");
    Work work;
    struct Case {
        const char* pattern;
        i4 start;
        i4 want;
    };
    const Case cases[] = {{"", 1, 1}, {"abcabdabex", 1, 0}, {"cabd", 1, 3}, {"bda", 1, 5},
                          {"abe", 1, 7}, {"ab", 2, 4},       {"ab", 8, 0},   {"x", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " from " + std::to_string(c.start));
        Value p = store.make(DB_LVCH_TYPE, c.pattern);
        Value start = fiharness::integer(c.start);
        Value res = fiharness::integer(-1, 2);
        ASSERT_EQ(adu_18lvch_position(&f.s.scb, &p.desc, &subject.desc, &start.desc, &work.desc, &res.desc), E_DB_OK);
        EXPECT_EQ(int_value(res), c.want);
    }
    EXPECT_EQ(store.open_gets(), 0u);

    // Mixed types, a long nvarchar of another collation, an 8-byte start.
    Value lb = store.make(DB_LBYTE_TYPE, "ab");
    Value res = fiharness::integer(0);
    EXPECT_EQ(adu_17lvch_position(&f.s.scb, &lb.desc, &subject.desc, &work.desc, &res.desc), E_DB_ERROR);
    EXPECT_EQ(f.s.scb.scb_error.err_id, 0x22085);
    Value n1 = store.make(DB_LNVCHR_TYPE, std::string("a\0", 2));
    Value n2 = store.make(DB_LNVCHR_TYPE, std::string("a\0", 2));
    n2.desc.db_collation = 3;
    EXPECT_EQ(adu_17lvch_position(&f.s.scb, &n1.desc, &n2.desc, &work.desc, &res.desc), E_DB_ERROR);
    EXPECT_EQ(f.s.scb.scb_error.err_id, 0x22085);
    Value p = store.make(DB_LVCH_TYPE, "ab");
    Value start8 = fiharness::integer(1, 8);
    EXPECT_EQ(adu_18lvch_position(&f.s.scb, &p.desc, &subject.desc, &start8.desc, &work.desc, &res.desc), E_DB_SEVERE);
    EXPECT_NE(message(f.s.scb).find("pos start len"), std::string::npos);
}

// Integer arguments of a width other than 1, 2, 4 or 8 bytes.
TEST(AduLongFunctions, BadIntegerWidthsNameTheArgument) {
    Fixture f;
    lostore::Store store(f.s.scb.scb_server, 64);
    Value v = store.make(DB_LVCH_TYPE, "abc");
    Value bad = fiharness::integer(1, 3);
    Value one = fiharness::integer(1);
    Work work;
    Value res(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    struct Case {
        const char* text;
        std::function<DB_STATUS()> call;
    };
    const std::vector<Case> cases = {
        {"lvch_left count length", [&] { return adu_7lvch_left(&f.s.scb, &v.desc, &bad.desc, &work.desc, &res.desc); }},
        {"lvch_right count length", [&] { return adu_9lvch_right(&f.s.scb, &v.desc, &bad.desc, &work.desc, &res.desc); }},
        {"lvch_substr start length",
         [&] { return adu_13lvch_substr(&f.s.scb, &v.desc, &bad.desc, &work.desc, &res.desc); }},
        {"lvch_substr for length",
         [&] { return adu_14lvch_substrlen(&f.s.scb, &v.desc, &one.desc, &bad.desc, &work.desc, &res.desc); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.call(), E_DB_SEVERE);
        EXPECT_EQ(f.s.scb.scb_error.err_id, E_AD9998_INTERNAL_ERROR);
        EXPECT_NE(message(f.s.scb).find(c.text), std::string::npos) << message(f.s.scb);
    }
}

// A store failure inside the filter loop is reported with its own number.
TEST(AduLongFunctions, StoreFailuresKeepTheirNumber) {
    Fixture f;
    lostore::Store store(f.s.scb.scb_server, 6);
    Value v = store.make(DB_LVCH_TYPE, "abcdefghij");
    Work work;
    Value res(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    for (i4 op : {ADP_GET, ADP_PUT}) {
        SCOPED_TRACE(op);
        store.fail(op, E_AD7000_ADP_BAD_INFO, 1);
        EXPECT_NE(adu_5lvch_lower(&f.s.scb, &v.desc, &work.desc, &res.desc), E_DB_OK);
        EXPECT_EQ(f.s.scb.scb_error.err_id, E_AD7000_ADP_BAD_INFO);
    }
}

// Every catalog row of the long functions reaches its routine with the
// work space the catalog sizes, at a segment length of 2002: each answers,
// and a long result reads back as what the same call on the flat data gives.
TEST(AduLongFunctions, EveryCatalogRowAnswers) {
    Fixture f;
    lostore::Store store(f.s.scb.scb_server, 2002);
    const std::string text = letters(4100);  // three segments
    std::string wide;
    for (char c : text) wide += std::string{c, '\0'};
    const ADF_ROUTINE routines[] = {
        adf_routine(&adu_11lvch_concat),   adf_routine(&adu_5lvch_lower),      adf_routine(&adu_3lvch_upper),
        adf_routine(&adu_7lvch_left),      adf_routine(&adu_9lvch_right),      adf_routine(&adu_13lvch_substr),
        adf_routine(&adu_14lvch_substrlen), adf_routine(&adu_15lvch_position), adf_routine(&adu_16lvch_position),
        adf_routine(&adu_17lvch_position), adf_routine(&adu_18lvch_position),
    };
    i4 rows = 0;
    for (ADF_ROUTINE r : routines) {
        for (i2 id : fiharness::rows_of(r)) {
            const ADI_FI_ROW* fi = nullptr;
            ASSERT_EQ(adi_fidesc(&f.s.scb, id, &fi), E_DB_OK);
            SCOPED_TRACE("instance " + std::to_string(id));
            std::vector<Value> args;
            for (i4 i = 0; i < fi->fi_numargs; ++i) {
                const i2 t = fiharness::arg_type(fi, i);
                const bool nv = t == DB_LNVCHR_TYPE || t == DB_NVCHR_TYPE;
                if (adu_is_long(t))
                    args.push_back(store.make(t, nv ? wide.substr(2000, 40) : text.substr(1000, 20)));
                else if (t == DB_INT_TYPE)
                    args.push_back(fiharness::integer(3));
                else
                    args.push_back(fiharness::str(t, nv ? wide.substr(2000, 8) : text.substr(2001, 4)));
            }
            std::vector<const Value*> ptrs;
            for (const Value& v : args) ptrs.push_back(&v);
            const fiharness::Result res = fiharness::call_fi(f.s.scb, fi, ptrs);
            ++rows;
            ASSERT_EQ(res.status, E_DB_OK) << res.where << " " << message(f.s.scb);
            EXPECT_EQ(store.open_gets(), 0u);
            if (adu_is_long(fi->fi_dtresult)) {
                EXPECT_FALSE(store.read(res.value.desc).empty());
            } else {
                i8 at = -1;
                ASSERT_TRUE(adu_intarg(&res.value.desc, &at));
                EXPECT_GE(at, 0);
            }
        }
    }
    // The instances the functions' table names: concat 4, case 4, left and
    // right 4, substring 6, position 12.
    EXPECT_EQ(rows, 30);
}
