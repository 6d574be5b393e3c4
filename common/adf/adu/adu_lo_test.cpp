// Long values over the in-memory segment store: the work space, the filter
// loop, moves into and out of long values, coercions, locators and the
// comparison; and without any store, each operation's error.
#include <gtest/gtest.h>

#include <functional>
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

std::string message(const ADF_SESSION_BLOCK& scb) {
    return std::string(scb.scb_error.err_buffer, static_cast<size_t>(scb.scb_error.err_text_length));
}

ADF_PERIPHERAL_VALUE per_of(const Value& v) { return lostore::Store::in_row(v.desc); }

// A work space of `size` bytes, 8-aligned.
struct Work {
    std::vector<i8> block;
    DB_VALUE_DESC desc;
    explicit Work(i4 size) : block(static_cast<size_t>(size + 7) / 8), desc{block.data(), size, DB_VBYTE_TYPE, 0, -1} {}
    ADU_LO_WORKSPACE* ws() { return static_cast<ADU_LO_WORKSPACE*>(desc.db_data); }
};

std::string repeat_pattern(size_t n, const std::string& alphabet = "abcdefghijklmnopqrstuvwxyz") {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = alphabet[i % alphabet.size()];
    return s;
}

}  // namespace

// Without a peripheral-operation routine every operation on a non-empty
// long value ends with the error its routine names.
TEST(AduLongValues, WithoutAStoreEachOperationReportsItsError) {
    CharsetSession s(Charset::single);
    ADF_SESSION_BLOCK* scb = &s.scb;
    ASSERT_EQ(adu_lo_routine(scb), nullptr);
    // A non-empty in-row value the store would never have seen.
    Value lv(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ADF_PERIPHERAL_VALUE per{ADF_PER_TAG, 0, 10, {}};
    std::memcpy(lv.data(), &per, sizeof per);
    Value lb(DB_LBYTE_TYPE, ADF_PERIPHERAL_SIZE);
    std::memcpy(lb.data(), &per, sizeof per);
    Value res(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    Value str = fiharness::str(DB_VCH_TYPE, "abc", 10);
    Value loc(DB_LCLOC_TYPE, ADF_LOCATOR_SIZE);
    std::memset(loc.data(), 1, ADF_LOCATOR_SIZE);
    Work work(ADU_LO_WS_FUNC);
    DB_VALUE_DESC under{};
    i4 cmp = 0;
    struct Case {
        const char* what;
        std::function<DB_STATUS()> call;
        i4 status;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"set-up", [&] { return adu_lo_setup_workspace(scb, &lv.desc, &res.desc, &work.desc, 2); },
         E_AD9999_INTERNAL_ERROR, nullptr},
        {"segment type", [&] { return adi_per_under(scb, DB_LVCH_TYPE, &under); }, E_AD9999_INTERNAL_ERROR, nullptr},
        {"string into long", [&] { return adu_lvch_move(scb, &str.desc, &res.desc); }, E_AD9998_INTERNAL_ERROR,
         "lvch fexi null"},
        {"long into string", [&] { return adu_lvch_move(scb, &lv.desc, &str.desc); }, E_AD9998_INTERNAL_ERROR,
         "lvch fexi null"},
        {"coercion", [&] { return adu_long_coerce(scb, &lb.desc, &work.desc, &res.desc); }, E_AD9998_INTERNAL_ERROR,
         "lvch fexi null"},
        {"normal form", [&] { return adu_long_unorm(scb, &lv.desc, &res.desc); }, E_AD9998_INTERNAL_ERROR,
         "lvch fexi null"},
        {"to locator", [&] { return adu_cpn_to_locator(scb, &lv.desc, &loc.desc); }, E_AD9999_INTERNAL_ERROR, nullptr},
        {"from locator", [&] { return adu_locator_to_cpn(scb, &loc.desc, &res.desc); }, E_AD9999_INTERNAL_ERROR,
         nullptr},
        {"delete", [&] { return adu_lo_delete(scb, &lv.desc); }, E_AD9999_INTERNAL_ERROR, nullptr},
        {"compare", [&] { return adu_longcmp(scb, &lv.desc, &lv.desc, &cmp); }, E_AD9999_INTERNAL_ERROR, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scb->scb_error.err_id = 0;
        EXPECT_NE(c.call(), E_DB_OK);
        EXPECT_EQ(scb->scb_error.err_id, c.status) << std::hex << scb->scb_error.err_id;
        if (c.text != nullptr) {
            EXPECT_NE(message(*scb).find(c.text), std::string::npos) << message(*scb);
        }
    }
    // The release operations have no session to report through.
    EXPECT_EQ(adu_free_objects(1, 1), E_DB_SEVERE);
    EXPECT_EQ(adu_free_locator(1, &loc.desc), E_DB_SEVERE);
}

// A store's segment length reaches the segment description; the work space
// must hold a whole segment in and out, or nothing is read.
TEST(AduLongValues, WorkSpaceTakesTheStoresSegmentLength) {
    CharsetSession s(Charset::single);
    lostore::Store store(s.scb.scb_server, 2002);
    DB_VALUE_DESC under{};
    ASSERT_EQ(adi_per_under(&s.scb, DB_LNVCHR_TYPE, &under), E_DB_OK);
    EXPECT_EQ(under.db_length, 2002);
    EXPECT_EQ(under.db_datatype, DB_NVCHR_TYPE);

    Value lv = store.make(DB_LVCH_TYPE, repeat_pattern(5000));
    Value res(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    Work fits(ADU_LO_WS_FUNC);
    ASSERT_EQ(adu_lo_setup_workspace(&s.scb, &lv.desc, &res.desc, &fits.desc, 2), E_DB_OK);
    EXPECT_EQ(fits.ws()->adw_fragment.db_length, 2002);
    EXPECT_EQ(fits.ws()->adw_in_size, 2002);
    EXPECT_EQ(fits.ws()->adw_out_size, ADU_LO_WS_FUNC - static_cast<i4>(sizeof(ADU_LO_WORKSPACE)) - 2002);

    store.set_seglen(4000);  // the areas would be smaller than a segment
    const i4 before = store.total_calls();
    EXPECT_EQ(adu_lo_setup_workspace(&s.scb, &lv.desc, &res.desc, &fits.desc, 2), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    EXPECT_EQ(store.delivered(), 0);
    EXPECT_EQ(store.total_calls(), before + 1);  // 513 only
}

// A string of 5000 characters at segment length 2002 is stored as pieces of
// 2000, 2000 and 1000, the last flagged; reading it back gives it whole, or
// cut and blank-filled into char(10).
TEST(AduLongValues, StringIntoLongAndBack) {
    CharsetSession s(Charset::single);
    lostore::Store store(s.scb.scb_server, 2002);
    const std::string text = repeat_pattern(5000);
    Value src = fiharness::str(DB_VCH_TYPE, text);
    Value lv(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_lvch_move(&s.scb, &src.desc, &lv.desc), E_DB_OK) << message(s.scb);
    const std::vector<std::string> segs = store.segments(lv.desc);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].size(), 2000u);
    EXPECT_EQ(segs[1].size(), 2000u);
    EXPECT_EQ(segs[2].size(), 1000u);
    EXPECT_EQ(store.read(lv.desc), text);
    EXPECT_EQ(per_of(lv).per_length_low, 5000);
    EXPECT_EQ(per_of(lv).per_tag, ADF_PER_TAG);
    EXPECT_EQ(store.calls(ADP_PUT), 3);

    Value back = fiharness::str(DB_VCH_TYPE, "", 6000);
    ASSERT_EQ(adu_lvch_move(&s.scb, &lv.desc, &back.desc), E_DB_OK) << message(s.scb);
    EXPECT_EQ(fiharness::bytes_of(back), text);
    Value ten = fiharness::str(DB_CHA_TYPE, "", 10);
    ASSERT_EQ(adu_lvch_move(&s.scb, &lv.desc, &ten.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(ten), text.substr(0, 10));
    Value shorter = store.make(DB_LVCH_TYPE, "xyz");
    ASSERT_EQ(adu_lvch_move(&s.scb, &shorter.desc, &ten.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(ten), "xyz       ");
    EXPECT_EQ(store.open_gets(), 0u);

    // The empty string is the empty value and never reaches the store.
    const i4 calls = store.calls(ADP_GET) + store.calls(ADP_PUT);
    Value empty = fiharness::str(DB_VCH_TYPE, "", 10);
    ASSERT_EQ(adu_lvch_move(&s.scb, &empty.desc, &lv.desc), E_DB_OK);
    EXPECT_TRUE(adu_lo_empty(&lv.desc));
    ASSERT_EQ(adu_lvch_move(&s.scb, &lv.desc, &ten.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(ten), std::string(10, ' '));
    EXPECT_EQ(store.calls(ADP_GET) + store.calls(ADP_PUT), calls);
}

// In a UTF-8 session no stored piece ends inside a character.
TEST(AduLongValues, Utf8PiecesEndOnWholeCharacters) {
    CharsetSession s(Charset::utf8);
    lostore::Store store(s.scb.scb_server, 7);  // 5 bytes a segment
    const std::string text = "a\xC3\xA9\xE2\x82\xAC" "b\xF0\x9F\x98\x80\xC3\xA9z";
    Value src = fiharness::str(DB_VCH_TYPE, text);
    Value lv(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_lvch_move(&s.scb, &src.desc, &lv.desc), E_DB_OK) << message(s.scb);
    EXPECT_EQ(store.read(lv.desc), text);
    for (const std::string& seg : store.segments(lv.desc)) {
        ASSERT_FALSE(seg.empty());
        EXPECT_NE(static_cast<u_i1>(seg[0]) & 0xC0, 0x80) << "a segment starts inside a character";
    }
}

// Long into long: the allowed pairs are copied by the store (517), the
// others refused; an empty source is copied as its 32 bytes.
TEST(AduLongValues, LongIntoLongCopiesAllowedPairs) {
    CharsetSession s(Charset::single);
    lostore::Store store(s.scb.scb_server, 100);
    Value lb = store.make(DB_LBYTE_TYPE, std::string("\x00\x01\x02xyz", 6));
    Value lv(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_lvch_move(&s.scb, &lb.desc, &lv.desc), E_DB_OK) << message(s.scb);
    EXPECT_EQ(store.calls(ADP_COPY), 1);
    EXPECT_EQ(store.read(lv.desc), std::string("\x00\x01\x02xyz", 6));
    EXPECT_EQ(per_of(lv).per_length_low, 6);

    Value ln = store.make(DB_LNVCHR_TYPE, std::string("a\0b\0", 4));
    Value lb2(DB_LBYTE_TYPE, ADF_PERIPHERAL_SIZE);
    EXPECT_EQ(adu_lvch_move(&s.scb, &ln.desc, &lb2.desc), E_DB_SEVERE);
    EXPECT_NE(message(s.scb).find("lvch dt diff"), std::string::npos) << message(s.scb);
    Value g = store.make(DB_GEOM_TYPE, "shape");
    EXPECT_EQ(adu_lvch_move(&s.scb, &g.desc, &lb2.desc), E_DB_OK) << message(s.scb);
    EXPECT_EQ(store.read(lb2.desc), "shape");
}

// Empty sources come back unchanged from every coercion, without the store.
TEST(AduLongValues, EmptySourceNeverReachesTheStore) {
    CharsetSession s(Charset::single);
    lostore::Store store(s.scb.scb_server, 64);
    Work work(ADU_LO_WS_COERCE);
    const i2 types[] = {DB_LVCH_TYPE, DB_LBYTE_TYPE, DB_LNVCHR_TYPE};
    for (i2 from : types)
        for (i2 to : types) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            Value e = store.make(from, "");
            std::memset(e.data() + 12, 0x5A, 20);  // a coupon the store would refuse
            Value r(to, ADF_PERIPHERAL_SIZE);
            EXPECT_EQ(adu_long_coerce(&s.scb, &e.desc, &work.desc, &r.desc), E_DB_OK) << message(s.scb);
            EXPECT_EQ(std::memcmp(r.data(), e.data(), ADF_PERIPHERAL_SIZE), 0);
        }
    EXPECT_EQ(store.total_calls(), 0);
}

// Coercions between long types convert segment by segment; a converted
// segment longer than an output segment is stored in two, the first ending
// on a character boundary.
TEST(AduLongValues, CoercionSplitsAConvertedSegment) {
    CharsetSession s(Charset::single);
    s.scb.scb_unicode_collation = ucoltest::table();
    lostore::Store store(s.scb.scb_server, 22);  // 20 bytes: 20 characters or 10 UCS-2 units
    const std::string text = repeat_pattern(45);
    Value lv = store.make(DB_LVCH_TYPE, text);
    Work work(ADU_LO_WS_COERCE);
    Value ln(DB_LNVCHR_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_long_coerce(&s.scb, &lv.desc, &work.desc, &ln.desc), E_DB_OK) << message(s.scb);
    std::string ucs2;
    for (char c : text) ucs2 += std::string{c, '\0'};
    EXPECT_EQ(store.read(ln.desc), ucs2);
    EXPECT_EQ(per_of(ln).per_length_low, 45);
    const auto segs = store.segments(ln.desc);
    ASSERT_EQ(segs.size(), 5u);  // 20 + 20 + 5 characters become 10 + 10, 10 + 10, 5 units
    EXPECT_EQ(segs[0].size(), 20u);
    EXPECT_EQ(segs[4].size(), 10u);

    Value back(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_long_coerce(&s.scb, &ln.desc, &work.desc, &back.desc), E_DB_OK) << message(s.scb);
    EXPECT_EQ(store.read(back.desc), text);
    EXPECT_EQ(per_of(back).per_length_low, 45);
    Value lb(DB_LBYTE_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_long_coerce(&s.scb, &lv.desc, &work.desc, &lb.desc), E_DB_OK) << message(s.scb);
    EXPECT_EQ(store.read(lb.desc), text);
    EXPECT_EQ(store.open_gets(), 0u);
}

// Locators: a value to its locator and back, through the store; the bad
// result types and the store's refusals give the statuses of their routine.
TEST(AduLongValues, LocatorsRoundTrip) {
    CharsetSession s(Charset::single);
    lostore::Store store(s.scb.scb_server, 64);
    Value lv = store.make(DB_LVCH_TYPE, "located value");
    Value loc(DB_LCLOC_TYPE, ADF_LOCATOR_SIZE);
    ASSERT_EQ(adu_cpn_to_locator(&s.scb, &lv.desc, &loc.desc), E_DB_OK) << message(s.scb);
    Value back(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ASSERT_EQ(adu_locator_to_cpn(&s.scb, &loc.desc, &back.desc), E_DB_OK);
    EXPECT_EQ(std::memcmp(back.data(), lv.data(), ADF_PERIPHERAL_SIZE), 0);
    // A locator source of a coercion and of a move.
    Value str = fiharness::str(DB_VCH_TYPE, "", 40);
    ASSERT_EQ(adu_lvch_move(&s.scb, &loc.desc, &str.desc), E_DB_OK) << message(s.scb);
    EXPECT_EQ(fiharness::bytes_of(str), "located value");
    EXPECT_EQ(adu_free_locator(0, &loc.desc), E_DB_OK);
    EXPECT_EQ(store.locators(), 0u);

    Value wrong(DB_INT_TYPE, 4);
    EXPECT_EQ(adu_cpn_to_locator(&s.scb, &lv.desc, &wrong.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD2004_BAD_DTID);
    Value long_loc(DB_LCLOC_TYPE, 20);
    EXPECT_EQ(adu_cpn_to_locator(&s.scb, &lv.desc, &long_loc.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD2004_BAD_DTID);
    store.fail(ADP_CPN_TO_LOCATOR, 0x27100);
    EXPECT_NE(adu_cpn_to_locator(&s.scb, &lv.desc, &loc.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD7013_ADP_CPN_TO_LOCATOR);
    store.fail(ADP_LOCATOR_TO_CPN, 0x27100);
    EXPECT_NE(adu_locator_to_cpn(&s.scb, &loc.desc, &back.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD2094_INVALID_LOCATOR);

    EXPECT_EQ(adu_lo_delete(&s.scb, &lv.desc), E_DB_OK);
    EXPECT_EQ(store.objects(), 0u);
    EXPECT_EQ(adu_free_objects(7, 1), E_DB_OK);
}

// Comparing long byte values: the longer of two equal prefixes sorts
// later; segment areas follow the store's segment length, also beyond
// 4096 bytes.
TEST(AduLongValues, LongByteComparison) {
    CharsetSession s(Charset::single);
    struct Case {
        i4 seglen;
        std::string a, b;
        i4 sign;
    };
    const std::string big = repeat_pattern(9000);
    const std::vector<Case> cases = {
        {64, "abc", "abcd", -1},
        {64, "abcd", "abc", 1},
        {64, "abc", "abc", 0},
        {5, "abcdefgh", "abcdefgi", -1},
        {5, "abcdefgh", "abcdefgh", 0},
        {5, std::string("ab\x90", 3), "abc", 1},
        {6002, big, big, 0},
        {6002, big, big.substr(0, 8999) + "~", -1},
        {64, "", "a", -1},
        {64, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.substr(0, 20) + " / " + c.b.substr(0, 20) + " at " + std::to_string(c.seglen));
        lostore::Store store(s.scb.scb_server, c.seglen);
        Value a = store.make(DB_LBYTE_TYPE, c.a);
        Value b = store.make(DB_LBYTE_TYPE, c.b);
        i4 cmp = 99;
        ASSERT_EQ(adu_longcmp(&s.scb, &a.desc, &b.desc, &cmp), E_DB_OK) << message(s.scb);
        EXPECT_EQ(cmp < 0 ? -1 : cmp > 0 ? 1 : 0, c.sign);
        EXPECT_EQ(store.open_gets(), 0u);
    }
    lostore::Store store(s.scb.scb_server, 64);
    Value a = store.make(DB_LBYTE_TYPE, "x");
    Value v = store.make(DB_LVCH_TYPE, "x");
    i4 cmp = 0;
    EXPECT_EQ(adu_longcmp(&s.scb, &a.desc, &v.desc, &cmp), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    store.fail(ADP_GET, 0x27100);
    s.scb.scb_error.err_id = 0;
    EXPECT_EQ(adu_longcmp(&s.scb, &a.desc, &a.desc, &cmp), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x27100);
}

// Character long values compare blank-padded: trailing blanks make no
// difference. Needs the character comparison of the segments.
TEST(AduLongValues, LongVarcharComparisonIgnoresTrailingBlanks) {
    CharsetSession s(Charset::single);
    lostore::Store store(s.scb.scb_server, 6);
    Value a = store.make(DB_LVCH_TYPE, "abcdefg");
    Value b = store.make(DB_LVCH_TYPE, "abcdefg      ");
    Value c = store.make(DB_LVCH_TYPE, "abcdefh");
    i4 cmp = 99;
    ASSERT_EQ(adu_longcmp(&s.scb, &a.desc, &b.desc, &cmp), E_DB_OK) << message(s.scb);
    EXPECT_EQ(cmp, 0);
    ASSERT_EQ(adu_longcmp(&s.scb, &a.desc, &c.desc, &cmp), E_DB_OK);
    EXPECT_LT(cmp, 0);
    EXPECT_EQ(store.open_gets(), 0u);

    // long nvarchar compares its segments as national text.
    s.scb.scb_unicode_collation = ucoltest::table();
    const auto wide = [](const std::string& t) {
        std::string w;
        for (char ch : t) w += std::string{ch, '\0'};
        return w;
    };
    Value na = store.make(DB_LNVCHR_TYPE, wide("abcdefg"));
    Value nb = store.make(DB_LNVCHR_TYPE, wide("abcdefg   "));
    Value nc = store.make(DB_LNVCHR_TYPE, wide("abcdefh"));
    ASSERT_EQ(adu_longcmp(&s.scb, &na.desc, &nb.desc, &cmp), E_DB_OK) << message(s.scb);
    EXPECT_EQ(cmp, 0);
    ASSERT_EQ(adu_longcmp(&s.scb, &nc.desc, &na.desc, &cmp), E_DB_OK);
    EXPECT_GT(cmp, 0);
    EXPECT_EQ(store.open_gets(), 0u);
}

// A segment whose count claims more than the segment holds is refused by
// every reader of segments before a byte past it is read.
TEST(AduLongValues, SegmentCountBeyondItsSegmentIsRefused) {
    CharsetSession s(Charset::single);
    lostore::Store store(s.scb.scb_server, 8);
    Value v = store.make(DB_LVCH_TYPE, repeat_pattern(20));
    Value res(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    Work work(ADU_LO_WS_FUNC);
    Value str = fiharness::str(DB_VCH_TYPE, "", 100);
    Value n = fiharness::integer(15);
    Value count = fiharness::integer(0);
    i4 cmp = 0;
    struct Case {
        const char* what;
        std::function<DB_STATUS()> call;
    };
    const std::vector<Case> cases = {
        {"filter loop", [&] { return adu_7lvch_left(&s.scb, &v.desc, &n.desc, &work.desc, &res.desc); }},
        {"segment fetch", [&] { return adu_19lvch_chrlen(&s.scb, &v.desc, &count.desc); }},
        {"comparison", [&] { return adu_longcmp(&s.scb, &v.desc, &v.desc, &cmp); }},
        {"into a string", [&] { return adu_lvch_move(&s.scb, &v.desc, &str.desc); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.overlong_count();
        EXPECT_EQ(c.call(), E_DB_SEVERE);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    }
}
