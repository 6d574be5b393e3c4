// Key building through adc_keybld: for random values and operators, every
// column value that satisfies "column op value" must lie within the keys
// the key type allows (an index scan must not lose a matching row), plus
// the documented cases as one table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/cv.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/adf/adu/adu_test_num.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adunum.h"

namespace {

using i128 = __int128;

// A key column: its type and length, and how many units make 1 (a column
// value is an integer number of units).
struct Family {
    const char* name;
    i2 type;
    i4 length;
    // Zero except for decimal, where it is precision * 256 + scale: decimal(12,2) gives 12 * 256 +
    // 2, and its 12 digits plus a sign pack into the 7 bytes of length.
    i2 prec;
    i8 unit;   // column value = units / unit
    i8 lo, hi; // the units' range
};
// TableOfCases picks rows 0 and 6 by position, so inserting a row before them changes its columns.
// The i8 row stops at 1/128 of the type's range because make_value multiplies the edge by 100:
// 72057594037927935 * 100 is about 7.2e18 and still fits below the i8 limit of about 9.2e18.
const Family kFamilies[] = {
    {"i1", DB_INT_TYPE, 1, 0, 1, -128, 127},
    {"i2", DB_INT_TYPE, 2, 0, 1, -32768, 32767},
    {"i4", DB_INT_TYPE, 4, 0, 1, INT32_MIN, INT32_MAX},
    {"i8", DB_INT_TYPE, 8, 0, 1, INT64_MIN / 128, INT64_MAX / 128},
    {"f4", DB_FLT_TYPE, 4, 0, 4, -(1 << 22), 1 << 22},
    {"f8", DB_FLT_TYPE, 8, 0, 4, -(i8{1} << 50), i8{1} << 50},
    {"money", DB_MNY_TYPE, 8, 0, 100, -99999999999999, 99999999999999},
    {"decimal(12,2)", DB_DEC_TYPE, 7, 12 * 256 + 2, 100, -999999999999, 999999999999},
};

// A key's bytes as units (exact: floats are scaled by a power of two).
long double units_of(const Family& f, const char* k) {
    switch (f.type) {
    case DB_INT_TYPE: {
        DB_VALUE_DESC d{const_cast<char*>(k), f.length, DB_INT_TYPE, 0, -1};
        i8 x = 0;
        switch (f.length) {
        case 1: x = static_cast<i1>(k[0]); break;
        // Copied rather than cast, since a key in a char buffer has no promised alignment.
        case 2: { i2 y; std::memcpy(&y, k, 2); x = y; break; }
        case 4: { i4 y; std::memcpy(&y, k, 4); x = y; break; }
        default: std::memcpy(&x, k, 8);
        }
        (void)d;
        return static_cast<long double>(x);
    }
    case DB_FLT_TYPE: {
        if (f.length == 4) {
            f4 y;
            std::memcpy(&y, k, 4);
            // The 4 repeats the unit of the float rows in kFamilies, so both have to change
            // together.
            return static_cast<long double>(y) * 4;
        }
        f8 y;
        std::memcpy(&y, k, 8);
        return static_cast<long double>(y) * 4;
    }
    case DB_MNY_TYPE: {
        f8 y;
        std::memcpy(&y, k, 8);
        // Not scaled: the stored double already counts hundredths, which is the money row's unit.
        return y;
    }
    default: {
        f8 y = 0;
        // Precision and scale are fixed to the decimal(12,2) row. The decimal(5,2) cases in
        // TableOfCases expect key types without a compared key, so they do not get here.
        CVpkf(k, 12, 2, &y);
        // Rounding removes the binary error of the conversion: 0.29 as a double, times 100, is
        // slightly below 29 and would not equal the unit count.
        return std::round(static_cast<long double>(y) * 100);
    }
    }
}

// A value of the predicate: num / den, and its stored form.
struct Val {
    std::string kind;
    // The exact value that holds() compares with, independent of the stored form. The denominator
    // is 1, 4 or 100, thus positive: 3.5 as a float is 14 / 4, as a decimal 350 / 100.
    i8 num, den;
    fiharness::Value v;
};

Val make_value(std::mt19937_64& rng, const Family& f) {
    // Near an edge of the column's range, or near 0.
    const i8 centre_units = rng() % 3 == 0 ? f.lo : rng() % 2 ? f.hi : 0;
    // From -1000 to 1000. Each kind scales it differently: integers move by up to 10, floats by up
    // to 250 in quarters, decimals by up to 70.00, money and its text by up to 30.00.
    const i8 jitter = static_cast<i8>(rng() % 2001) - 1000;
    switch (rng() % 5) {
    case 0: {  // an integer of 1, 2, 4 or 8 bytes
        static const i4 widths[] = {1, 2, 4, 8};
        const i4 w = widths[rng() % 4];
        i8 x = centre_units / f.unit + jitter / 100;
        // Eight bytes are a case of their own because shifting a signed 1 by 63 bits would
        // overflow. For w = 1 this is (1 << 7) - 1 = 127.
        const i8 lim = w == 8 ? INT64_MAX : (i8{1} << (8 * w - 1)) - 1;
        // Clamps to what the integer's width can store, not to the column: the i4 column's upper
        // edge tried with a one-byte integer becomes 127.
        x = std::max(-lim - 1, std::min(lim, x));
        return {"int" + std::to_string(w), x, 1, fiharness::integer(x, w)};
    }
    case 1: {  // a float of quarters
        // Quarters below 2^52 are exact in a double.
        const i8 q = std::max(-(i8{1} << 52), std::min(i8{1} << 52, (centre_units / f.unit) * 4 + jitter));
        return {"float", q, 4, adunumtest::flt(static_cast<f8>(q) / 4)};
    }
    case 2: {  // decimal(15,2)
        i8 c = (centre_units / f.unit) * 100 + jitter * 7;
        // The largest magnitude of 15 digits with 2 decimals, so the text below always fits
        // decimal(15,2).
        c = std::max<i8>(-999999999999999, std::min<i8>(999999999999999, c));
        char t[40];
        // The sign is printed apart because the whole part loses it: -5 has a whole part of 0 and
        // must give -0.05.
        std::snprintf(t, sizeof t, "%s%lld.%02lld", c < 0 ? "-" : "", static_cast<long long>(std::llabs(c) / 100),
                      static_cast<long long>(std::llabs(c) % 100));
        return {"decimal", c, 100, adunumtest::dec(t, 15, 2)};
    }
    case 3: {  // money
        i8 c = (centre_units / f.unit) * 100 + jitter * 3;
        c = std::max<i8>(-99999999999999, std::min<i8>(99999999999999, c));
        return {"money", c, 100, adunumtest::money(static_cast<f8>(c))};
    }
    default: {  // money text
        i8 c = (centre_units / f.unit) * 100 + jitter * 3;
        c = std::max<i8>(-99999999999999, std::min<i8>(99999999999999, c));
        char t[40];
        std::snprintf(t, sizeof t, "%s%lld.%02lld", c < 0 ? "-" : "", static_cast<long long>(std::llabs(c) / 100),
                      static_cast<long long>(std::llabs(c) % 100));
        // The same values as the money case but as varchar text, so key building also has to
        // convert from characters.
        return {"text", c, 100, fiharness::str(DB_VCH_TYPE, t)};
    }
    }
}

// column (units / unit) op value (num / den), exactly.
bool holds(i2 op, i8 units, i8 unit, const Val& v) {
    // Cross-multiplying avoids division and rounding, and keeps the order because both
    // denominators are positive. Column 3 against 14 / 4 compares 3 * 4 = 12 with 14 * 1 = 14, so
    // 3 < 3.5 holds.
    const i128 a = static_cast<i128>(units) * v.den, b = static_cast<i128>(v.num) * unit;
    switch (op) {
    case ADC_OP_EQ: return a == b;
    case ADC_OP_NE: return a != b;
    case ADC_OP_LT: return a < b;
    case ADC_OP_LE: return a <= b;
    case ADC_OP_GT: return a > b;
    default: return a >= b;
    }
}

// Both the draw with rng() % 6 and the default branch of holds(), which means >=, rely on exactly
// these six operators.
const i2 kOps[] = {ADC_OP_NE, ADC_OP_LT, ADC_OP_LE, ADC_OP_EQ, ADC_OP_GT, ADC_OP_GE};

// Checks one direction only: a matching value outside the keys fails, while keys wider than
// necessary pass. The narrowed count and TableOfCases cover keys that are too wide.
TEST(AduKeys, EveryMatchingValueLiesWithinTheKeys) {
    ADF_SESSION_BLOCK scb{};
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    // A fixed seed repeats the same cases on each run. Adding a row or another draw shifts all
    // cases after it.
    std::mt19937_64 rng(7112);
    int checked = 0, narrowed = 0;
    for (const Family& f : kFamilies) {
        for (int trial = 0; trial < 600; ++trial) {
            Val v = make_value(rng, f);
            const i2 op = kOps[rng() % 6];
            char lo[16] = {}, hi[16] = {};
            ADF_KEY_REQUEST rq{};
            rq.kr_value = v.v.desc;
            rq.kr_opid = op;
            rq.kr_lokey = {lo, f.length, f.type, f.prec, -1};
            rq.kr_hikey = {hi, f.length, f.type, f.prec, -1};
            ASSERT_EQ(adc_keybld(&scb, &rq), E_DB_OK) << f.name << " " << v.kind << " " << std::hex << scb.scb_error.err_id;
            const long double klo = units_of(f, lo), khi = units_of(f, hi);
            // Column values around the value and at the range's ends.
            const i8 near = static_cast<i8>(static_cast<i128>(v.num) * f.unit / v.den);
            std::vector<i8> cands = {f.lo, f.lo + 1, f.hi - 1, f.hi, 0};
            // The division above truncates toward zero, so 3.5 gives 3 and -3.5 gives -3. Three
            // units to each side cover both neighbours of a fraction as well as the value itself.
            for (i8 d = -3; d <= 3; ++d) cands.push_back(near + d);
            for (i8 c : cands) {
                // The range test comes first in meaning too: near an edge the candidates may be
                // values the column cannot hold, and those say nothing about the keys.
                if (c < f.lo || c > f.hi || !holds(op, c, f.unit, v)) continue;
                ++checked;
                const long double x = static_cast<long double>(c);
                const std::string what = std::string(f.name) + " column " + std::to_string(c) + "/" +
                                         std::to_string(f.unit) + " op " + std::to_string(op) + " " + v.kind + " " +
                                         std::to_string(v.num) + "/" + std::to_string(v.den) + " key type " +
                                         std::to_string(rq.kr_keytype);
                switch (rq.kr_keytype) {
                // Only candidates that satisfy the predicate reach the switch, so claiming no
                // match is already wrong here.
                case ADC_KNOMATCH: ADD_FAILURE() << what << ": a matching value in an empty range"; break;
                case ADC_KEXACT: EXPECT_EQ(x, klo) << what; break;
                case ADC_KRANGE: EXPECT_TRUE(x >= klo && x <= khi) << what; break;
                case ADC_KHIGHKEY:
                    // Reads the operator back from the request, not the local op, since key
                    // building may change it. For i1 < 3.5 the key is 3 and column value 3
                    // matches, so the bound must have become inclusive; had it stayed "<", 3 < 3
                    // would fail.
                    EXPECT_TRUE(rq.kr_opid == ADC_OP_LT ? x < khi : x <= khi) << what << " high " << (double)khi;
                    break;
                case ADC_KLOWKEY:
                    EXPECT_TRUE(rq.kr_opid == ADC_OP_GT ? x > klo : x >= klo) << what << " low " << (double)klo;
                    break;
                // ADC_KALLMATCH and ADC_KNOTEQ set no bounds, so no row can fall outside them.
                default: break;
                }
            }
            if (rq.kr_keytype != ADC_KALLMATCH && rq.kr_keytype != ADC_KNOTEQ) ++narrowed;
        }
    }
    // Keeps the test from passing emptily. The 8 rows times 600 trials give 4800 requests with 12
    // candidates each, so at most 57600 checks and 4800 narrowed keys.
    EXPECT_GT(checked, 10000);
    EXPECT_GT(narrowed, 1000);
}

// The documented cases: key type and the key written.
TEST(AduKeys, TableOfCases) {
    ADF_SESSION_BLOCK scb{};
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    struct Case {
        const char* name;
        Family column;
        fiharness::Value value;
        i2 op;
        i4 keytype;
        long double key;  // units, when the key type writes one
    };
    // The zero range of the decimal(5,2) column is harmless because this test does not read lo and
    // hi.
    const Family i1 = kFamilies[0], mny = kFamilies[6], d52 = {"decimal(5,2)", DB_DEC_TYPE, 3, 5 * 256 + 2, 100, 0, 0};
    std::vector<Case> cases;
    cases.push_back({"i1 = 3.5", i1, adunumtest::flt(3.5), ADC_OP_EQ, ADC_KNOMATCH, 0});
    cases.push_back({"i1 <= 3", i1, fiharness::integer(3), ADC_OP_LE, ADC_KHIGHKEY, 3});
    cases.push_back({"i1 < 300", i1, fiharness::integer(300), ADC_OP_LT, ADC_KALLMATCH, 0});
    // 300 lies above 127, the largest i1, so no column value can be greater, and for the same
    // reason every one is less in the case before.
    cases.push_back({"i1 > 300", i1, fiharness::integer(300), ADC_OP_GT, ADC_KNOMATCH, 0});
    cases.push_back({"i1 > -300", i1, fiharness::integer(-300), ADC_OP_GT, ADC_KALLMATCH, 0});
    // A fraction: the nearest integer inside the predicate, after the move.
    cases.push_back({"i1 >= 3.5", i1, adunumtest::flt(3.5), ADC_OP_GE, ADC_KLOWKEY, 4});
    cases.push_back({"i1 > 3.5", i1, adunumtest::flt(3.5), ADC_OP_GT, ADC_KLOWKEY, 4});
    cases.push_back({"i1 <= 3.5", i1, adunumtest::flt(3.5), ADC_OP_LE, ADC_KHIGHKEY, 3});
    cases.push_back({"i1 < 3.5", i1, adunumtest::flt(3.5), ADC_OP_LT, ADC_KHIGHKEY, 3});
    cases.push_back({"i1 >= -3.5", i1, adunumtest::flt(-3.5), ADC_OP_GE, ADC_KLOWKEY, -3});
    cases.push_back({"i1 > -3.5", i1, adunumtest::flt(-3.5), ADC_OP_GT, ADC_KLOWKEY, -3});
    // Rounds down, not toward zero: -3 does not satisfy <= -3.5, so the highest matching integer
    // is -4.
    cases.push_back({"i1 <= -3.5", i1, adunumtest::flt(-3.5), ADC_OP_LE, ADC_KHIGHKEY, -4});
    cases.push_back({"i1 < -3.5", i1, adunumtest::flt(-3.5), ADC_OP_LT, ADC_KHIGHKEY, -4});
    // The next integer up would be 128, which an i1 cannot hold, so the range is empty instead of
    // ending in an overflowed key.
    cases.push_back({"i1 > 127.5", i1, adunumtest::flt(127.5), ADC_OP_GT, ADC_KNOMATCH, 0});
    cases.push_back({"i1 < 127.5", i1, adunumtest::flt(127.5), ADC_OP_LT, ADC_KALLMATCH, 0});
    // Money ends at 999999999999.99, below 2e12, so each column value matches; equality in the
    // next case can match none.
    cases.push_back({"money < 2e12 float", mny, adunumtest::flt(2e12), ADC_OP_LT, ADC_KALLMATCH, 0});
    cases.push_back({"money = 2e12 float", mny, adunumtest::flt(2e12), ADC_OP_EQ, ADC_KNOMATCH, 0});
    cases.push_back({"decimal(5,2) = 12345.678", d52, adunumtest::dec("12345.678", 8, 3), ADC_OP_EQ, ADC_KNOMATCH, 0});
    cases.push_back({"decimal(5,2) < 12345.678", d52, adunumtest::dec("12345.678", 8, 3), ADC_OP_LT, ADC_KALLMATCH, 0});
    for (Case& c : cases) {
        char lo[16] = {}, hi[16] = {};
        ADF_KEY_REQUEST rq{};
        rq.kr_value = c.value.desc;
        rq.kr_opid = c.op;
        rq.kr_lokey = {lo, c.column.length, c.column.type, c.column.prec, -1};
        rq.kr_hikey = {hi, c.column.length, c.column.type, c.column.prec, -1};
        ASSERT_EQ(adc_keybld(&scb, &rq), E_DB_OK) << c.name;
        EXPECT_EQ(rq.kr_keytype, c.keytype) << c.name;
        // Only one end is written for these key types, so the matching buffer is chosen; for other
        // types the key field of the case is ignored.
        if (c.keytype == ADC_KLOWKEY || c.keytype == ADC_KHIGHKEY) {
            EXPECT_EQ(units_of(c.column, c.keytype == ADC_KLOWKEY ? lo : hi), c.key) << c.name;
        }
    }

    // Logical keys: a table_key from a varchar of declared length 10 fits,
    // of 9 does not; a count other than the key's is a bad value, not a key
    // taken from behind the text.
    struct KeyCase {
        // len is the declared length including the 2-byte count, so 10 leaves 8 bytes of text,
        // just a table_key, and 9 leaves 7. count is what the prefix claims, which may disagree
        // with the text.
        i4 len, count;
        i4 keytype;
        i4 err;
    } key_cases[] = {
        {10, 8, ADC_KEXACT, 0},
        {9, 7, ADC_KNOMATCH, 0},
        {10, 3, 0, E_AD1014_BAD_VALUE},
        {10, 0, 0, E_AD1014_BAD_VALUE},
        {10, 9, 0, E_AD1014_BAD_VALUE},
    };
    for (const KeyCase& c : key_cases) {
        SCOPED_TRACE(std::to_string(c.len) + " bytes, count " + std::to_string(c.count));
        fiharness::Value v(DB_VCH_TYPE, c.len);
        const u_i2 n = static_cast<u_i2>(c.count);
        std::memcpy(v.data(), &n, 2);
        // Fills the whole text area whatever the count says. With a count of 3, eight k bytes are
        // still there, so a key built without looking at the count would show up as success.
        std::memset(v.data() + 2, 'k', static_cast<size_t>(c.len - 2));
        char lo[8] = {}, hi[8] = {};
        ADF_KEY_REQUEST rq{};
        rq.kr_value = v.desc;
        rq.kr_opid = ADC_OP_EQ;
        rq.kr_lokey = {lo, 8, DB_TABKEY_TYPE, 0, -1};
        rq.kr_hikey = {hi, 8, DB_TABKEY_TYPE, 0, -1};
        const DB_STATUS st = adc_keybld(&scb, &rq);
        if (c.err != 0) {
            EXPECT_NE(st, E_DB_OK);
            EXPECT_EQ(scb.scb_error.err_id, c.err);
            // After an error the key type is not compared; the 0 in those rows is only a filler.
            continue;
        }
        ASSERT_EQ(st, E_DB_OK);
        EXPECT_EQ(rq.kr_keytype, c.keytype);
        if (c.keytype == ADC_KEXACT) {
            // The length is given because the 8 key bytes fill the buffer and leave no terminator.
            EXPECT_EQ(std::string(lo, 8), "kkkkkkkk");
        }
    }
}

}  // namespace
