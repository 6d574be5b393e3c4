// The redeem of long values into their export stream, piece by piece into
// buffers of many sizes: the pieces joined are the header, the value's data
// in counted segments and the trailer. And the two coupon diagnostics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adulo.h"
#include "common/hdr/aduredeem.h"
#include "tools/testsupport/lo_store.h"

namespace {

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

std::string message(const ADF_SESSION_BLOCK& scb) {
    return std::string(scb.scb_error.err_buffer, static_cast<size_t>(scb.scb_error.err_text_length));
}

// The caller's work block: the record and a segment area behind it.
struct RedeemWork {
    std::vector<i8> block;
    DB_VALUE_DESC desc;
    explicit RedeemWork(i4 area = 33000)
        : block((sizeof(ADU_REDEEM_WORKSPACE) + static_cast<size_t>(area)) / 8 + 1),
          desc{block.data(), static_cast<i4>(sizeof(ADU_REDEEM_WORKSPACE)) + area, DB_VBYTE_TYPE, 0, -1} {}
};

// A nullable copy of a long value: 33 bytes, the null byte last.
Value nullable(const Value& v, bool null) {
    Value n(static_cast<i2>(-v.desc.db_datatype), ADF_PERIPHERAL_SIZE + 1);
    std::memcpy(n.data(), v.data(), ADF_PERIPHERAL_SIZE);
    n.data()[ADF_PERIPHERAL_SIZE] = null ? 1 : 0;
    return n;
}

struct Redeemed {
    std::vector<DB_STATUS> statuses;
    std::vector<i4> err_ids;
    std::string stream;  // the pieces joined
    i4 calls = 0;
};

// Redeems `v` into buffers of `size` bytes until it ends (status 0) or fails.
Redeemed redeem_all(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4 size, i4 max_calls = 100000) {
    Redeemed r;
    RedeemWork work;
    std::vector<char> buf(static_cast<size_t>(size));
    i4 cont = 0;
    for (; r.calls < max_calls; ++r.calls) {
        DB_VALUE_DESC out{buf.data(), size, v->db_datatype, 0, v->db_collation};
        const DB_STATUS st = adu_redeem(scb, &out, v, &work.desc, cont);
        r.statuses.push_back(st);
        r.err_ids.push_back(scb->scb_error.err_id);
        if (st != E_DB_OK && st != E_DB_INFO) break;
        EXPECT_LE(out.db_length, size);
        r.stream.append(buf.data(), static_cast<size_t>(out.db_length));
        if (st == E_DB_OK) break;
        EXPECT_EQ(scb->scb_error.err_id, E_AD0002_INCOMPLETE);
        cont = 1;
    }
    return r;
}

struct Parsed {
    bool ok = false;
    i4 tag = 0, high = 0, low = 0;
    std::string data;
    i4 segments = 0;
    i4 null_indicator = -1;
};

// Reads a stream by its grammar; `unit` bytes per count unit.
Parsed parse(const std::string& s, i4 unit, bool nullable) {
    Parsed p;
    size_t at = 0;
    auto i4_at = [&](i4* out) {
        if (s.size() - at < 4) return false;
        std::memcpy(out, s.data() + at, 4);
        at += 4;
        return true;
    };
    if (!i4_at(&p.tag) || !i4_at(&p.high) || !i4_at(&p.low)) return p;
    for (;;) {
        i4 ind = 0;
        if (!i4_at(&ind)) return p;
        if (ind == 0) break;
        if (ind != 1 || s.size() - at < 2) return p;
        u_i2 n;
        std::memcpy(&n, s.data() + at, 2);
        at += 2;
        const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(unit);
        if (s.size() - at < bytes) return p;
        p.data.append(s, at, bytes);
        at += bytes;
        ++p.segments;
    }
    if (nullable) {
        if (at >= s.size()) return p;
        p.null_indicator = static_cast<u_i1>(s[at++]);
    }
    p.ok = at == s.size();
    return p;
}

std::string text_of(size_t n, i4 unit) {
    std::string t;
    for (size_t i = 0; i < n; ++i) {
        t += static_cast<char>('A' + i % 23);
        if (unit == 2) t += static_cast<char>(i % 3);
    }
    return t;
}

}  // namespace

// Every buffer size from the least that takes the header upwards, several
// segment lengths, all long types, nullable or not: the stream reads back as
// header, the whole value and the trailer.
TEST(AduRedeem, ReassembledStreamIsHeaderSegmentsAndTrailer) {
    CharsetSession s(Charset::single);
    struct Kind {
        i2 type;
        i4 unit;
    };
    const Kind kinds[] = {{DB_LVCH_TYPE, 1}, {DB_LBYTE_TYPE, 1}, {DB_LNVCHR_TYPE, 2}};
    i4 runs = 0;
    for (const Kind& k : kinds)
        for (i4 seglen : {6, 13, 2002})
            for (size_t length : {size_t{1}, size_t{7}, size_t{300}, size_t{5000}}) {
                lostore::Store store(s.scb.scb_server, seglen);
                const std::string data = text_of(length, k.unit);
                Value v = store.make(k.type, data);
                for (bool null_type : {false, true}) {
                    Value nv = nullable(v, false);
                    DB_VALUE_DESC* value = null_type ? &nv.desc : &v.desc;
                    for (i4 size : {19, 20, 21, 23, 24, 31, 64, 100, 4096}) {
                        if (length == 5000 && size < 24) continue;  // thousands of calls; covered by shorter values
                        SCOPED_TRACE("type " + std::to_string(k.type) + " seglen " + std::to_string(seglen) + " length " +
                                     std::to_string(length) + " nullable " + std::to_string(null_type) + " buffer " +
                                     std::to_string(size));
                        const Redeemed r = redeem_all(&s.scb, value, size);
                        ++runs;
                        ASSERT_EQ(r.statuses.back(), E_DB_OK) << message(s.scb);
                        EXPECT_EQ(s.scb.scb_error.err_id, 0);
                        const Parsed p = parse(r.stream, k.unit, null_type);
                        ASSERT_TRUE(p.ok) << "stream of " << r.stream.size() << " bytes does not parse";
                        EXPECT_EQ(p.tag, 2);
                        EXPECT_EQ(p.high, 0);
                        EXPECT_EQ(p.low, static_cast<i4>(length));
                        EXPECT_EQ(p.data, data);
                        if (null_type) {
                            EXPECT_EQ(p.null_indicator, 0);
                        }
                        EXPECT_EQ(r.calls + 1, static_cast<i4>(r.statuses.size()));
                    }
                }
            }
    std::printf("%d redeems reassembled\n", runs);
}

// Empty and NULL values: header and trailer only, also without any store.
TEST(AduRedeem, EmptyAndNullValues) {
    CharsetSession s(Charset::single);
    ASSERT_EQ(adu_lo_routine(&s.scb), nullptr);
    Value empty(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ADF_PERIPHERAL_VALUE per{ADF_PER_TAG, 0, 0, {}};
    std::memcpy(empty.data(), &per, sizeof per);

    Redeemed r = redeem_all(&s.scb, &empty.desc, 16);
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0], E_DB_OK);
    const i4 want[4] = {2, 0, 0, 0};
    ASSERT_EQ(r.stream.size(), 16u);
    EXPECT_EQ(std::memcmp(r.stream.data(), want, 16), 0);

    // An 8-byte buffer cannot take it: incomplete with nothing written, and
    // a second one is an internal error.
    r = redeem_all(&s.scb, &empty.desc, 8);
    ASSERT_EQ(r.statuses.size(), 2u);
    EXPECT_EQ(r.statuses[0], E_DB_INFO);
    EXPECT_EQ(r.err_ids[0], E_AD0002_INCOMPLETE);
    EXPECT_TRUE(r.stream.empty());
    EXPECT_EQ(r.err_ids[1], E_AD9999_INTERNAL_ERROR);

    // Nullable, not NULL: 17 bytes, indicator 0; NULL: the stored length
    // words and indicator 1.
    Value ne = nullable(empty, false);
    r = redeem_all(&s.scb, &ne.desc, 17);
    ASSERT_EQ(r.statuses.back(), E_DB_OK);
    ASSERT_EQ(r.stream.size(), 17u);
    EXPECT_EQ(r.stream[16], 0);
    r = redeem_all(&s.scb, &ne.desc, 16);  // one byte short, twice
    ASSERT_EQ(r.statuses.size(), 2u);
    EXPECT_EQ(r.statuses[0], E_DB_INFO);
    EXPECT_EQ(r.err_ids[1], E_AD9999_INTERNAL_ERROR);

    Value nul(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ADF_PERIPHERAL_VALUE stale{ADF_PER_TAG, 0, 1234, {}};
    std::memcpy(nul.data(), &stale, sizeof stale);
    Value nn = nullable(nul, true);
    r = redeem_all(&s.scb, &nn.desc, 40);
    ASSERT_EQ(r.statuses.back(), E_DB_OK) << message(s.scb);
    const Parsed p = parse(r.stream, 1, true);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.low, 1234);
    EXPECT_EQ(p.null_indicator, 1);
    EXPECT_TRUE(p.data.empty());
}

// A first buffer too small for the header (8, 16 or 18 bytes) is sent
// empty and the header goes into the next one; two in a row are an error.
TEST(AduRedeem, SmallFirstBuffers) {
    CharsetSession s(Charset::single);
    lostore::Store store(s.scb.scb_server, 10);
    Value v = store.make(DB_LBYTE_TYPE, "0123456789abcdefghij");
    for (i4 first : {8, 16, 18}) {
        SCOPED_TRACE(first);
        RedeemWork work;
        std::vector<char> buf(64);
        DB_VALUE_DESC out{buf.data(), first, DB_LBYTE_TYPE, 0, -1};
        ASSERT_EQ(adu_redeem(&s.scb, &out, &v.desc, &work.desc, 0), E_DB_INFO);
        EXPECT_EQ(out.db_length, 0);
        std::string stream;
        DB_VALUE_DESC again{buf.data(), 64, DB_LBYTE_TYPE, 0, -1};
        DB_STATUS st = adu_redeem(&s.scb, &again, &v.desc, &work.desc, 1);
        ASSERT_EQ(st, E_DB_OK) << message(s.scb);
        stream.append(buf.data(), static_cast<size_t>(again.db_length));
        EXPECT_EQ(parse(stream, 1, false).data, "0123456789abcdefghij");

        DB_VALUE_DESC small{buf.data(), first, DB_LBYTE_TYPE, 0, -1};
        ASSERT_EQ(adu_redeem(&s.scb, &small, &v.desc, &work.desc, 0), E_DB_INFO);
        EXPECT_EQ(adu_redeem(&s.scb, &small, &v.desc, &work.desc, 1), E_DB_SEVERE);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    }
}

// Failures: no store, a store error, length words that do not match the
// data, mismatched types, an output beyond 32767 bytes.
TEST(AduRedeem, Failures) {
    CharsetSession s(Charset::single);
    Value lv(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ADF_PERIPHERAL_VALUE per{ADF_PER_TAG, 0, 5, {}};
    std::memcpy(lv.data(), &per, sizeof per);
    Redeemed r = redeem_all(&s.scb, &lv.desc, 64);
    EXPECT_EQ(r.err_ids.back(), E_AD7000_ADP_BAD_INFO) << "no store";

    lostore::Store store(s.scb.scb_server, 8);
    Value v = store.make(DB_LVCH_TYPE, "abcdefghijkl");
    // A store error is reported under its own number (one with a text, so
    // the reporter keeps it).
    store.fail(ADP_GET, E_AD7012_ADP_WORKSPACE, 1);
    r = redeem_all(&s.scb, &v.desc, 64);
    EXPECT_EQ(r.err_ids.back(), E_AD7012_ADP_WORKSPACE);

    for (i4 claimed : {11, 13}) {
        SCOPED_TRACE(claimed);
        Value wrong = store.make(DB_LVCH_TYPE, "abcdefghijkl", claimed);
        for (i4 size : {20, 64}) {
            r = redeem_all(&s.scb, &wrong.desc, size, 100);
            EXPECT_LT(r.calls, 100) << "never ends";
            EXPECT_EQ(r.err_ids.back(), E_AD7004_ADP_BAD_LENGTH);
        }
    }

    RedeemWork work;
    std::vector<char> buf(40000);
    DB_VALUE_DESC other{buf.data(), 64, DB_LBYTE_TYPE, 0, -1};
    EXPECT_EQ(adu_redeem(&s.scb, &other, &v.desc, &work.desc, 0), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    Value i(DB_INT_TYPE, 4);
    DB_VALUE_DESC iout{buf.data(), 64, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adu_redeem(&s.scb, &iout, &i.desc, &work.desc, 0), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD2004_BAD_DTID);
    DB_VALUE_DESC huge{buf.data(), 32768, DB_LVCH_TYPE, 0, -1};
    EXPECT_EQ(adu_redeem(&s.scb, &huge, &v.desc, &work.desc, 0), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

// qz_lolk: eight 0x00 bytes for a long type, eight 0xFF bytes otherwise.
TEST(AduLongDiagnostics, LolkTellsLongTypes) {
    CharsetSession s(Charset::single);
    const struct {
        i2 type;
        u_i1 fill;
    } cases[] = {{DB_LBYTE_TYPE, 0x00}, {DB_LVCH_TYPE, 0x00}, {-DB_LNVCHR_TYPE, 0x00}, {DB_INT_TYPE, 0xFF},
                 {DB_VCH_TYPE, 0xFF}};
    for (const auto& c : cases) {
        Value arg(c.type, 32);
        Value res(DB_TABKEY_TYPE, 8);
        std::memset(res.data(), 0x5A, 8);
        ASSERT_EQ(adu_qz_lolk(&s.scb, &arg.desc, &res.desc), E_DB_OK);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<u_i1>(res.data()[i]), c.fill) << c.type;
    }
}

// qz_cpn_dump: the tag, the length words and the five coupon words, or the
// text that says why not.
TEST(AduLongDiagnostics, CouponDump) {
    CharsetSession s(Charset::single);
    Value lv(DB_LVCH_TYPE, ADF_PERIPHERAL_SIZE);
    ADF_PERIPHERAL_VALUE per{ADF_PER_TAG, 0, 0x1234, {}};
    const u_i4 words[5] = {0xDEADBEEF, 1, 0, 0xFFFFFFFF, 0x00ABCDEF};
    std::memcpy(per.per_coupon.cpn_bytes, words, sizeof words);
    std::memcpy(lv.data(), &per, sizeof per);
    struct Case {
        DB_VALUE_DESC arg;
        i4 result_length;
        std::string want;
    };
    Value i(DB_INT_TYPE, 4);
    DB_VALUE_DESC short_lv = lv.desc;
    short_lv.db_length = 20;
    const Case cases[] = {
        {lv.desc, 100, "Tag: 1., Length: 0000000000001234, Cpn: <DEADBEEF 00000001 00000000 FFFFFFFF 00ABCDEF >"},
        {lv.desc, 50, "<Result too short>"},
        {short_lv, 100, "<Too short to be a coupon>"},
        {i.desc, 100, "<Not a peripheral>"},
    };
    for (const Case& c : cases) {
        Value res = fiharness::str(DB_VCH_TYPE, "", c.result_length - 2);
        DB_VALUE_DESC arg = c.arg;
        ASSERT_EQ(adu_cpn_dump(&s.scb, &arg, &res.desc), E_DB_OK);
        EXPECT_EQ(fiharness::bytes_of(res), c.want);
    }
}

// The worked example of docs/long-values.md, byte for byte.
TEST(AduRedeem, WorkedExampleBytes) {
    CharsetSession s(Charset::single);
    lostore::Store store(s.scb.scb_server, 64);
    Value v = store.make(DB_LVCH_TYPE, "abcdefg");
    RedeemWork work;
    char buf[20];
    DB_VALUE_DESC out{buf, 20, DB_LVCH_TYPE, 0, -1};
    ASSERT_EQ(adu_redeem(&s.scb, &out, &v.desc, &work.desc, 0), E_DB_INFO);
    const char first[] = "\x02\0\0\0\0\0\0\0\x07\0\0\0\x01\0\0\0\x02\0ab";
    ASSERT_EQ(out.db_length, 20);
    EXPECT_EQ(std::string(buf, 20), std::string(first, 20));
    out = {buf, 20, DB_LVCH_TYPE, 0, -1};
    ASSERT_EQ(adu_redeem(&s.scb, &out, &v.desc, &work.desc, 1), E_DB_OK);
    const char second[] = "\x01\0\0\0\x05\0cdefg\0\0\0\0";
    ASSERT_EQ(out.db_length, 15);
    EXPECT_EQ(std::string(buf, 15), std::string(second, 15));
}
