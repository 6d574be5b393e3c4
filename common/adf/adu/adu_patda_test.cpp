// Pattern data access over values read whole: in place when nothing
// changes, blanks dropped, case folded (bytes, double-byte, UTF-8, UCS-2
// with composition and the Greek sigma), the counts PAT_ENDLIT measures
// from, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/adf/adu/adu_pat_asm.h"
#include "common/adf/adu/adu_pat_test.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adi.h"
#include "common/hdr/adupat.h"
#include "tools/testsupport/lo_store.h"

namespace {

// A list of one alternative with the given flags (the code only matters
// where a test runs it).
std::vector<u_i2> list_with(u_i4 flags, const pattest::Alternative& alt = {"PAT_MATCH"}) {
    pattest::Loaded l = pattest::load(pattest::assemble({alt}), flags);
    EXPECT_FALSE(l.overflow);
    return l.list;
}

// A counted value of `type` holding `bytes` (count in units for nvarchar).
struct Value {
    std::vector<u_i1> data;
    DB_VALUE_DESC desc{};
    Value(i2 type, const std::string& bytes) {
        const u_i2 count = static_cast<u_i2>(type == DB_NVCHR_TYPE ? bytes.size() / 2 : bytes.size());
        data.resize(2 + bytes.size());
        std::memcpy(data.data(), &count, 2);
        std::memcpy(data.data() + 2, bytes.data(), bytes.size());
        desc = {data.data(), static_cast<i4>(data.size()), type, 0, -1};
    }
};

std::string units(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }

// The one segment the data access delivers for the value under `flags`.
struct Segment {
    DB_STATUS status;
    std::string bytes;
    u_i8 value_len;
    u_i1 flags;
    bool in_place;
};
Segment segment(ADF_SESSION_BLOCK* scb, Value& v, u_i4 flags) {
    std::vector<u_i2> list = list_with(flags);
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, list.data());
    ADU_PAT_DATA_ACCESS pda;
    Segment s{adu_patda_init(scb, &v.desc, &pmb, &pda), "", 0, 0, false};
    if (s.status == E_DB_OK) s.status = adu_patda_get(&pda);
    if (s.status == E_DB_OK) {
        s.bytes.assign(reinterpret_cast<const char*>(pmb.pmb_seg_start),
                       static_cast<size_t>(pmb.pmb_seg_end - pmb.pmb_seg_start));
        s.in_place = pmb.pmb_seg_start == v.data.data() + 2;
    }
    s.value_len = pda.pda_value_len;
    s.flags = pmb.pmb_flags;
    adu_patda_term(&pda);
    return s;
}

class PatData : public testing::Test {
  protected:
    void SetUp() override { ADU_pat_seg_sz = 0; }
};

TEST_F(PatData, ValueReadInPlaceWhenNothingChanges) {
    adutest::CharsetSession cs(adutest::Charset::single);
    Value v(DB_VCH_TYPE, "abc");
    std::vector<u_i2> list = list_with(0);
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, list.data());
    ADU_PAT_DATA_ACCESS pda;
    ASSERT_EQ(adu_patda_init(&cs.scb, &v.desc, &pmb, &pda), E_DB_OK);
    EXPECT_TRUE(pda.pda_direct);
    ASSERT_EQ(adu_patda_get(&pda), E_DB_OK);
    EXPECT_EQ(pmb.pmb_seg_start, v.data.data() + 2);
    EXPECT_EQ(pmb.pmb_seg_end, v.data.data() + 5);
    EXPECT_EQ(pmb.pmb_flags & (PMB_VALUE_START | PMB_VALUE_END), PMB_VALUE_START | PMB_VALUE_END);
    EXPECT_EQ(pda.pda_xform, nullptr);
    // Nothing follows the value's end.
    EXPECT_EQ(adu_patda_get(&pda), E_DB_SEVERE);
    EXPECT_EQ(cs.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    EXPECT_EQ(adu_patda_term(&pda), E_DB_OK);
}

TEST_F(PatData, BytesFoldedAndBlanksDropped) {
    const struct { const char* what; adutest::Charset cs; u_i4 flags; std::string in, out; } cases[] = {
        {"blanks dropped", adutest::Charset::single, AD_PAT_BIGNORE, "a b", "ab"},
        {"NULs and blanks dropped", adutest::Charset::single, AD_PAT_BIGNORE, std::string("a\0b c ", 6), "abc"},
        {"lowered", adutest::Charset::single, AD_PAT_WO_CASE, "AbC1", "abc1"},
        {"lowered without blanks", adutest::Charset::single, AD_PAT_WO_CASE | AD_PAT_BIGNORE, " A B", "ab"},
        {"double-byte second byte kept", adutest::Charset::dbl, AD_PAT_WO_CASE, "\xB0" "AB", "\xB0" "Ab"},
        {"double-byte blank dropped", adutest::Charset::dbl, AD_PAT_BIGNORE, "a\xA1\xA1 b\xB0\xA1", "ab\xB0\xA1"},
        {"UTF-8 multi-byte lowered", adutest::Charset::utf8, AD_PAT_WO_CASE | AD_PAT_UTF8_UCS_BASIC,
         "\xC3\x89" "COLE", "\xC3\xA9" "cole"},
        {"UTF-8 lowered to a longer form", adutest::Charset::utf8, AD_PAT_WO_CASE | AD_PAT_UTF8_UCS_BASIC,
         "x\xC8\xBA", "x\xE2\xB1\xA5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        adutest::CharsetSession cs(c.cs);
        Value v(DB_VCH_TYPE, c.in);
        const Segment s = segment(&cs.scb, v, c.flags);
        ASSERT_EQ(s.status, E_DB_OK);
        EXPECT_EQ(s.bytes, c.out);
        EXPECT_FALSE(s.in_place);
        // The length PAT_ENDLIT measures from is the folded value's.
        EXPECT_EQ(s.value_len, c.out.size());
    }
}

// Under WO_CASE the value's multi-byte characters are lowered as the
// pattern's are, so ILIKE matches them (a UTF-8 list matched by
// characters), and PAT_ENDLIT finds a literal behind a character whose
// lower case is longer.
TEST_F(PatData, CaselessMatchOfUtf8Characters) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    const struct { pattest::Alternative alt; std::string value; bool match; } cases[] = {
        {{"PAT_LIT 6 '\\xC3\\xA9cole'", "PAT_FINAL"}, "\xC3\x89" "COLE", true},
        {{"PAT_ENDLIT 1 'z'", "PAT_FINAL"}, "\xC8\xBA" "Z", true},
        {{"PAT_ENDLIT 3 '\\xE2\\xB1\\xA5'", "PAT_FINAL"}, "x\xC8\xBA", true},
        {{"PAT_ENDLIT 3 '\\xE2\\xB1\\xA5'", "PAT_FINAL"}, "x\xC8\xBAy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<u_i2> list = list_with(AD_PAT_WO_CASE | AD_PAT_UTF8_UCS_BASIC, c.alt);
        ADU_PAT_MATCH_BLOCK pmb;
        adu_pat_mb_init(&pmb, list.data());
        ASSERT_EQ(adu_patcomp_set_pats(&pmb), E_DB_OK);
        Value v(DB_VCH_TYPE, c.value);
        ADU_PAT_DATA_ACCESS pda;
        ASSERT_EQ(adu_patda_init(&cs.scb, &v.desc, &pmb, &pda), E_DB_OK);
        i4 result = 1;
        EXPECT_EQ(adu_pat_execute(&pmb, &pda, &result), E_DB_OK);
        EXPECT_EQ(result == 0, c.match);
        adu_patda_term(&pda);
        adu_patcomp_free(&pmb);
    }
}

TEST_F(PatData, UnitsFoldedWithComposition) {
    ADU_UCOLL_TABLE* t = ucoltest::table();
    ASSERT_NE(t, nullptr);
    ucoltest::Session ses(t);
    const struct { const char* what; u_i4 flags; std::u16string in, out; } cases[] = {
        {"capital sigma", AD_PAT_UCS_BASIC | AD_PAT_WO_CASE, u"\u03A3\u0391", u"\u03C3\u03B1"},
        {"composed, then lowered", AD_PAT_UCS_BASIC | AD_PAT_WO_CASE, u"E\u0301x", u"\u00E9x"},
        {"blanks and NULs dropped", AD_PAT_UCS_BASIC | AD_PAT_BIGNORE, std::u16string(u"a b\0c", 5), u"abc"},
        {"unchanged units in place", AD_PAT_UCS_BASIC, u"Ab", u"Ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Value v(DB_NVCHR_TYPE, units(c.in));
        const Segment s = segment(&ses.scb, v, c.flags);
        ASSERT_EQ(s.status, E_DB_OK);
        EXPECT_EQ(s.bytes, units(c.out));
        EXPECT_EQ(s.value_len, 2 * c.out.size());
    }
}

// Patterns compiled to collation elements see the value as elements: an
// nvarchar value and the same text in a UTF-8 session's varchar give the
// elements the pattern helper makes of the text (normalised first).
TEST_F(PatData, ElementsFromUnitsAndFromUtf8) {
    ADU_UCOLL_TABLE* t = ucoltest::table();
    ASSERT_NE(t, nullptr);
    const std::u16string text = u"Ab\u00E9 z";
    for (const u_i4 flags : {0u, AD_PAT_WO_CASE | AD_PAT_BIGNORE}) {
        SCOPED_TRACE(flags);
        ucoltest::Session ses(t);
        std::vector<u_i2> want(64);
        const u_i2* pos = reinterpret_cast<const u_i2*>(text.data());
        u_i2* out = want.data();
        while (pos < reinterpret_cast<const u_i2*>(text.data()) + text.size())
            ASSERT_EQ(adu_pat_MakeCEchar(&ses.scb, &pos, reinterpret_cast<const u_i2*>(text.data()) + text.size(),
                                         &out, static_cast<i4>(flags)),
                      E_DB_OK);
        const std::string elements(reinterpret_cast<const char*>(want.data()),
                                   static_cast<size_t>(out - want.data()) * 2);
        ASSERT_FALSE(elements.empty());

        Value nv(DB_NVCHR_TYPE, units(text));
        const Segment a = segment(&ses.scb, nv, flags);
        ASSERT_EQ(a.status, E_DB_OK);
        EXPECT_EQ(a.bytes, elements);

        adutest::CharsetSession utf8(adutest::Charset::utf8);
        utf8.scb.scb_unicode_collation = t;
        Value v(DB_VCH_TYPE, "Ab\xC3\xA9 z");
        const Segment b = segment(&utf8.scb, v, flags);
        ASSERT_EQ(b.status, E_DB_OK);
        EXPECT_EQ(b.bytes, elements);
        EXPECT_EQ(b.value_len, elements.size());
    }
}

TEST_F(PatData, CaseFoldersOfOneCharacter) {
    ADU_UCOLL_TABLE* t = ucoltest::table();
    ASSERT_NE(t, nullptr);
    const std::u16string in = u"\u03A3E\u0301\u00DF";
    const u_i2* src = reinterpret_cast<const u_i2*>(in.data());
    const u_i2* end = src + in.size();
    u_i2 lower[8] = {}, upper[8] = {};
    u_i2* lo = lower;
    u_i2* up = upper;
    const u_i2* s = src;
    adu_patda_ucs2_lower_1(t, &s, end, &lo);
    adu_patda_ucs2_lower_1(t, &s, end, &lo);
    EXPECT_EQ(s, src + 3);   // the sigma, then E with its accent composed
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(lower), static_cast<size_t>(lo - lower)), u"\u03C3\u00E9");
    s = src;
    adu_patda_ucs2_upper_1(t, &s, end, &up);
    EXPECT_EQ(upper[0], 0x03A3);
    // Sharp s: the smallest and largest of its case forms ("ss" upper).
    s = src + 3;
    u_i2 low[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, high[4] = {0, 0, 0, 0};
    u_i2* l = low;
    u_i2* h = high;
    adu_patda_ucs2_minmax_1(t, &s, end, &l, &h);
    EXPECT_EQ(s, end);
    EXPECT_EQ(low[0], u'S');
    EXPECT_EQ(high[0], 0x00DF);
}

TEST_F(PatData, Refusals) {
    adutest::CharsetSession cs(adutest::Charset::single);
    std::vector<u_i2> list = list_with(0);
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, list.data());
    ADU_PAT_DATA_ACCESS pda;

    i4 n = 7;
    DB_VALUE_DESC integer{&n, 4, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adu_patda_init(&cs.scb, &integer, &pmb, &pda), E_DB_SEVERE);
    EXPECT_EQ(cs.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);

    // A count past the value's own length is never read.
    Value v(DB_VCH_TYPE, "abc");
    const u_i2 big = 500;
    std::memcpy(v.data.data(), &big, 2);
    EXPECT_EQ(adu_patda_init(&cs.scb, &v.desc, &pmb, &pda), E_DB_SEVERE);
    EXPECT_EQ(cs.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);

    // Without a peripheral routine no long value is read.
    u_i1 coupon[32] = {};
    coupon[8] = 10;
    DB_VALUE_DESC lv{coupon, 32, DB_LVCH_TYPE, 0, -1};
    ASSERT_EQ(cs.scb.scb_server->srv_fexi == nullptr ||
                  cs.scb.scb_server->srv_fexi->fexi_slot[ADF_FEXI_PERIPH].fexi_routine == nullptr,
              true);
    EXPECT_EQ(adu_patda_init(&cs.scb, &lv, &pmb, &pda), E_DB_SEVERE);
    EXPECT_EQ(cs.scb.scb_error.err_id, E_AD9998_INTERNAL_ERROR);
    EXPECT_NE(std::string(cs.scb.scb_error.err_buffer, static_cast<size_t>(cs.scb.scb_error.err_text_length))
                  .find("No fexi rtn"),
              std::string::npos);
    adu_patda_term(&pda);
}

// Runs `alt` (list flags `flags`) over the long value `v`.
struct LongRun {
    DB_STATUS status;
    i4 result;
};
LongRun run_long(ADF_SESSION_BLOCK* scb, const pattest::Alternative& alt, u_i4 flags, DB_VALUE_DESC v) {
    std::vector<u_i2> list = list_with(flags, alt);
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, list.data());
    EXPECT_EQ(adu_patcomp_set_pats(&pmb), E_DB_OK);
    ADU_PAT_DATA_ACCESS pda;
    LongRun r{adu_patda_init(scb, &v, &pmb, &pda), 1};
    if (r.status == E_DB_OK) r.status = adu_pat_execute(&pmb, &pda, &r.result);
    adu_patda_term(&pda);
    adu_patcomp_free(&pmb);
    return r;
}

// '%xyz' over ten segments fetches only the segments that can hold the
// literal: one when it lies in the last, two when it straddles the last
// boundary; without the list's ENDLIT mark every segment is read.
TEST_F(PatData, EndLiteralFetchesOnlyTheLastSegments) {
    adutest::CharsetSession cs(adutest::Charset::single);
    lostore::Store store(cs.scb.scb_server, 12);   // ten bytes a segment
    const pattest::Alternative endlit{"PAT_ENDLIT 3 'xyz'", "PAT_FINAL"};
    const struct { const char* what; std::string value; u_i4 flags; bool match; i4 fetched; } cases[] = {
        {"in the last segment", std::string(97, 'q') + "xyz", AD_PAT_ENDLIT, true, 1},
        {"across the last boundary", std::string(98, 'q') + "xyz", AD_PAT_ENDLIT, true, 2},
        {"not there", std::string(97, 'q') + "xyy", AD_PAT_ENDLIT, false, 1},
        {"without the mark", std::string(97, 'q') + "xyz", 0, true, 10},
        {"shorter than three segments", std::string(17, 'q') + "xyz", AD_PAT_ENDLIT, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fiharness::Value v = store.make(DB_LVCH_TYPE, c.value);
        const i4 before = store.delivered();
        const LongRun r = run_long(&cs.scb, endlit, c.flags, v.desc);
        EXPECT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.result == 0, c.match);
        EXPECT_EQ(store.delivered() - before, c.fetched);
        EXPECT_EQ(store.open_gets(), 0u);
    }
}

// In a UTF-8 session a long varchar's segments end on whole characters, so
// some are short, and its length words may count characters (concat
// writes them so) or bytes: an end literal of a list matched by UTF-8
// characters still finds its place.
TEST_F(PatData, EndLiteralOfALongValueInCharacterMode) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    lostore::Store store(cs.scb.scb_server, 13);  // eleven bytes a segment: five characters of two
    std::string value;
    for (i4 i = 0; i < 30; ++i) value += "\xC3\xA9";
    value += "xyz";
    const i4 chars = 33, bytes = static_cast<i4>(value.size());
    const struct {
        const char* what;
        pattest::Alternative alt;
        u_i4 flags;
        bool match;
    } cases[] = {
        {"the last three", {"PAT_ENDLIT 3 'xyz'", "PAT_FINAL"}, AD_PAT_ENDLIT, true},
        {"across a segment end", {"PAT_ENDLIT 5 '\\xC3\\xA9xyz'", "PAT_FINAL"}, AD_PAT_ENDLIT, true},
        {"not at the end", {"PAT_ENDLIT 3 'xyy'", "PAT_FINAL"}, AD_PAT_ENDLIT, false},
        {"behind a literal", {"PAT_LIT 2 '\\xC3\\xA9'", "PAT_ENDLIT 2 'yz'", "PAT_FINAL"}, 0, true},
    };
    for (const i4 length_low : {chars, bytes}) {
        fiharness::Value v = store.make(DB_LVCH_TYPE, value, length_low, true);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", length words " + std::to_string(length_low));
            const LongRun r = run_long(&cs.scb, c.alt, c.flags | AD_PAT_UTF8_UCS_BASIC, v.desc);
            EXPECT_EQ(r.status, E_DB_OK) << std::hex << cs.scb.scb_error.err_id;
            EXPECT_EQ(r.result == 0, c.match);
            EXPECT_EQ(store.open_gets(), 0u);
        }
    }
}

TEST_F(PatData, LongValuesFoldedSegmentBySegment) {
    adutest::CharsetSession cs(adutest::Charset::single);
    lostore::Store store(cs.scb.scb_server, 5);
    // An empty value ends at the first call with an empty segment: no
    // segment is fetched.
    fiharness::Value empty = store.make(DB_LVCH_TYPE, "");
    EXPECT_EQ(run_long(&cs.scb, {"PAT_FINAL"}, 0, empty.desc).result, 0);
    EXPECT_EQ(run_long(&cs.scb, {"PAT_ANY_1"}, 0, empty.desc).result, -1);
    EXPECT_EQ(store.calls(ADP_GET), 0);
    EXPECT_EQ(store.calls(ADP_FREE_NONSESS), 0);
    // Case and blanks across segments.
    fiharness::Value v = store.make(DB_LVCH_TYPE, "A b C d E");
    EXPECT_EQ(run_long(&cs.scb, {"PAT_LIT 5 'abcde'", "PAT_FINAL"}, AD_PAT_WO_CASE | AD_PAT_BIGNORE, v.desc).result,
              0);
    EXPECT_NE(run_long(&cs.scb, {"PAT_LIT 5 'abcde'", "PAT_FINAL"}, AD_PAT_BIGNORE, v.desc).result, 0);
}

TEST_F(PatData, LongValueFailures) {
    adutest::CharsetSession cs(adutest::Charset::single);
    lostore::Store store(cs.scb.scb_server, 5);
    fiharness::Value v = store.make(DB_LVCH_TYPE, "abcdefghij");
    // A failing fetch ends the evaluation with its status; the block's
    // error number goes to the session.
    store.fail(ADP_GET, 0x27005, 1);
    LongRun r = run_long(&cs.scb, {"PAT_ANY_0_W", "PAT_LIT 1 'z'", "PAT_FINAL"}, 0, v.desc);
    EXPECT_EQ(r.status, E_DB_ERROR);
    EXPECT_EQ(cs.scb.scb_error.err_id, 0x27005);
    EXPECT_EQ(store.open_gets(), 0u);
    // A failing description is reported with the block's error number.
    store.fail(ADP_INFORMATION, E_AD7000_ADP_BAD_INFO, 1);
    r = run_long(&cs.scb, {"PAT_MATCH"}, 0, v.desc);
    EXPECT_NE(r.status, E_DB_OK);
    EXPECT_EQ(cs.scb.scb_error.err_id, E_AD7000_ADP_BAD_INFO);
}

}  // namespace
