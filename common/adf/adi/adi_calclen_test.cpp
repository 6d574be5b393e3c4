// Result lengths and decimal precision and scale per rule code, against the
// rules' formulas, plus the instance-named codes 998, 999 and 1000.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adc.h"
#include "common/hdr/adi.h"

namespace {

// One argument as a table row states it. A negative type is the nullable form, and its length then
// includes the null byte.
struct Arg {
    i2 type;   // 0: no argument
    i4 len;
    i2 prec;
};

// Packs precision into the high byte and scale into the low one, as db_prec holds them: PS(10, 2)
// is 2562. The largest pair used here, PS(39, 39), is 10023 and fits an i2.
constexpr i2 PS(int p, int s) { return static_cast<i2>(p * 256 + s); }

// One call and its expected outcome. The last three fields default to 0, so a row that needs a
// rule length but expects success must write the 0 for `error` first. In rows with an error, `len`
// and `prec` are placeholders that check never compares.
struct Case {
    const char* what;
    i4 code;
    Arg a0, a1, a2;
    i2 result_type;
    i4 len;        // expected length (with the null byte of a nullable result)
    i2 prec;       // expected precision
    i4 error = 0;  // expected status number
    // Has three uses: the fixed length of rules such as code 7, the length already set in the
    // result for codes 18 and 25, and the function instance id for code 998.
    i4 rule_len = 0;
    i2 rule_prec = 0;
};

// Every test gets a fresh session block, so a test may change its flags without affecting the next
// one.
class CalcLen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(adftest::init_session(scb_), E_DB_OK);
        // The text widths of numbers are session settings. Fixing them here makes the expected
        // lengths exact: an int4 printed into a varchar takes 13 + 2 = 15.
        scb_.scb_i1_width = 6;
        scb_.scb_i2_width = 6;
        scb_.scb_i4_width = 13;
        scb_.scb_i8_width = 20;
        scb_.scb_f4_width = 10;
        scb_.scb_f8_width = 11;
    }

    // Runs one case; *len and *prec receive what the result holds.
    DB_STATUS calc(const Case& c, i4* len, i2* prec, void* a1_data = nullptr) {
        DB_VALUE_DESC d[3]{};
        DB_VALUE_DESC* args[3] = {};
        const Arg* in[3] = {&c.a0, &c.a1, &c.a2};
        i4 count = 0;
        for (i4 i = 0; i < 3; ++i) {
            // The first absent argument ends the list, so `count` never includes a gap and the
            // remaining pointers stay null.
            if (in[i]->type == 0) break;
            d[i].db_datatype = in[i]->type;
            d[i].db_length = in[i]->len;
            d[i].db_prec = in[i]->prec;
            d[i].db_collation = -1;
            args[i] = &d[i];
            count = i + 1;
        }
        // Only the second argument can carry a value. Codes 36 and 998 read it; for the other
        // cases it stays null and the rules work from the descriptors alone.
        d[1].db_data = a1_data;
        ADI_RESULT_LEN_RULE rule{c.code, c.rule_len, c.rule_prec};
        DB_VALUE_DESC res{};
        res.db_datatype = c.result_type;
        res.db_length = c.rule_len;  // the caller-set length of codes 18 and 25
        const DB_STATUS st = adi_0calclen(&scb_, &rule, count, args, &res);
        *len = res.db_length;
        *prec = res.db_prec;
        return st;
    }

    // Runs one row and compares either the error number or the length and precision. The ASSERT
    // leaves only this helper, so a loop over cases goes on to its next row after a failure.
    void check(const Case& c, void* a1_data = nullptr) {
        // Names the row in a failure message, which would otherwise show only the line in this
        // helper.
        SCOPED_TRACE(std::string(c.what) + " (code " + std::to_string(c.code) + ")");
        i4 len = 0;
        i2 prec = 0;
        const DB_STATUS st = calc(c, &len, &prec, a1_data);
        // The error number is compared as well as the status, so a case refused for another reason
        // still fails.
        if (c.error != 0) {
            EXPECT_NE(st, E_DB_OK);
            EXPECT_EQ(scb_.scb_error.err_id, c.error);
            return;
        }
        ASSERT_EQ(st, E_DB_OK) << std::hex << scb_.scb_error.err_id;
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(prec, c.prec);
    }

    ADF_SESSION_BLOCK scb_;
};

// Type 0 is what calc takes as the end of the arguments.
constexpr Arg NONE{0, 0, 0};

// Varying types carry a 2-byte count inside their length, and most formulas here turn on it. Code
// 9 adds it (10 to 12), code 10 removes it (12 to 10, but at least 1), and code 12 keeps one of
// two: 12 + 7 - 2 = 17. The caps follow suit: 32000 for a fixed string and 32002 for a varying
// one.
TEST_F(CalcLen, StringRules) {
    // The lengths near the i4 limit check that the cap holds although twice 0x7FFFFFF0 no longer
    // fits an i4. Code 63 rounds up to a multiple of 16 and adds 2: 20 and 32 both give 34, while
    // 33 gives 48 + 2 = 50. Code 60 triples char data and quadruples nchar data, so a varchar of
    // 12 gives 10 * 3 + 2 = 32. A varchar of length 1 cannot hold its own count and is refused.
    const Case cases[] = {
        {"max", 1, {20, 10, 0}, NONE, NONE, 20, 10, 0},
        {"second's length", 2, {31, 4, 0}, {31, 8, 3}, NONE, 31, 8, 3},
        {"longer, tie to second", 3, {20, 5, 1}, {20, 5, 2}, NONE, 20, 5, 2},
        {"longer", 3, {20, 9, 1}, {20, 5, 2}, NONE, 20, 9, 1},
        {"shorter", 4, {31, 4, 0}, {31, 8, 0}, NONE, 31, 4, 0},
        {"difference", 5, {20, 9, 0}, {20, 4, 0}, NONE, 20, 5, 0},
        {"char + char", 6, {20, 10, 0}, {20, 5, 0}, NONE, 20, 15, 0},
        {"empty char + char, floor 2 for nchar", 6, {20, 0, 0}, {20, 0, 0}, NONE, 26, 2, 0},
        {"char + char capped", 6, {20, 20000, 0}, {20, 20000, 0}, NONE, 20, 32000, 0},
        {"varying of fixed", 9, {20, 10, 0}, NONE, NONE, 21, 12, 0},
        {"fixed of varying", 10, {21, 12, 0}, NONE, NONE, 20, 10, 0},
        {"fixed of empty varying", 10, {21, 2, 0}, NONE, NONE, 20, 1, 0},
        {"varchar + varchar", 12, {21, 12, 0}, {21, 7, 0}, NONE, 21, 17, 0},
        {"varchar + varchar capped", 12, {21, 30000, 0}, {21, 30000, 0}, NONE, 21, 32002, 0},
        {"plus one", 13, {20, 10, 0}, NONE, NONE, 20, 11, 0},
        {"minus one", 14, {20, 10, 0}, NONE, NONE, 20, 9, 0},
        {"two counts", 19, {20, 4, 0}, {20, 6, 0}, NONE, 21, 12, 0},
        {"half", 20, {20, 10, 0}, NONE, NONE, 20, 6, 0},
        {"hex of fixed", 21, {20, 10, 0}, NONE, NONE, 21, 22, 0},
        {"hex of varying", 22, {21, 12, 0}, NONE, NONE, 21, 22, 0},
        {"fixed + varying", 23, {20, 10, 0}, {21, 7, 0}, NONE, 21, 15, 0},
        {"text + char", 24, {37, 12, 0}, {20, 5, 0}, NONE, 37, 17, 0},
        {"unhex of varchar", 41, {21, 12, 0}, NONE, NONE, 21, 7, 0},
        {"unhex of char", 41, {20, 10, 0}, NONE, NONE, 21, 7, 0},
        {"nchar of char", 42, {20, 10, 0}, NONE, NONE, 26, 80, 0},
        {"nchar of char capped", 42, {20, 5000, 0}, NONE, NONE, 26, 32000, 0},
        {"nchar of a length near the i4 limit", 42, {20, 0x7FFFFFF0, 0}, NONE, NONE, 26, 32000, 0},
        {"nvarchar of a length near the i4 limit", 44, {20, 0x7FFFFFF0, 0}, NONE, NONE, 27, 32000, 0},
        {"hex of a length near the i4 limit", 21, {20, 0x7FFFFFF0, 0}, NONE, NONE, 21, 32002, 0},
        {"char of nchar", 43, {26, 10, 0}, NONE, NONE, 20, 15, 0},
        {"nvarchar of char", 44, {20, 10, 0}, NONE, NONE, 27, 22, 0},
        {"nchar of varchar", 45, {21, 12, 0}, NONE, NONE, 26, 20, 0},
        {"nchar of empty varchar, at least 2", 45, {21, 2, 0}, NONE, NONE, 26, 2, 0},
        {"varchar of nchar", 46, {26, 10, 0}, NONE, NONE, 21, 17, 0},
        {"text of nvarchar", 47, {27, 22, 0}, NONE, NONE, 37, 32, 0},
        {"upper of nchar", 54, {26, 10, 3}, NONE, NONE, 26, 20, 3},
        {"numericnorm", 59, {20, 10, 0}, NONE, NONE, 20, 41, 0, 0, 40},
        {"patcomp of varchar", 61, {21, 12, 0}, NONE, NONE, 24, 86, 0},
        {"patcomp of nvarchar", 62, {27, 22, 0}, NONE, NONE, 24, 258, 0},
        {"aes of 20 bytes", 63, {24, 20, 0}, NONE, NONE, 24, 34, 0},
        {"aes of 32 bytes", 63, {24, 32, 0}, NONE, NONE, 24, 34, 0},
        {"aes of 33 bytes", 63, {24, 33, 0}, NONE, NONE, 24, 50, 0},
        {"unorm of char", 60, {20, 10, 0}, NONE, NONE, 20, 30, 0},
        {"unorm of varchar", 60, {21, 12, 0}, NONE, NONE, 21, 32, 0},
        {"unorm of nchar", 60, {26, 10, 0}, NONE, NONE, 26, 40, 0},
        {"unorm of nvarchar", 60, {27, 12, 0}, NONE, NONE, 27, 42, 0},
        {"unorm of short varchar", 60, {21, 1, 0}, NONE, NONE, 21, 0, 0, 0x29998},
        {"unorm of integer", 60, {30, 4, 0}, NONE, NONE, 21, 0, 0, 0x22020},
    };
    // Between character sets the unit changes too. Code 43 turns 10 bytes of nchar, five 2-byte
    // units, into 5 * 3 = 15 bytes; code 46 adds the count to that for 17. Code 47 first takes the
    // count off: (22 - 2) / 2 * 3 + 2 = 32.
    for (const Case& c : cases) check(c);
}

// The cap drops to 16000, or 16002 with a count, for the character types, while the byte types 23
// and 24 keep the full one. The nchar result is halved as well.
TEST_F(CalcLen, Utf8SessionsHalveTheCaps) {
    scb_.scb_utf8 = 1;
    // Each row's plain formula lies above the cap, so the cap decides the result: hex of 10000
    // bytes would be 10000 * 2 + 2 = 20002 and comes out as 16002.
    const Case cases[] = {
        {"char + char", 6, {20, 20000, 0}, {20, 20000, 0}, NONE, 20, 16000, 0},
        {"byte + byte", 6, {23, 20000, 0}, {23, 20000, 0}, NONE, 23, 32000, 0},
        {"varchar + varchar", 12, {21, 30000, 0}, {21, 30000, 0}, NONE, 21, 16002, 0},
        {"varbyte + varbyte", 12, {24, 30000, 0}, {24, 30000, 0}, NONE, 24, 32002, 0},
        {"hex of fixed", 21, {20, 10000, 0}, NONE, NONE, 21, 16002, 0},
        {"nchar of char", 42, {20, 5000, 0}, NONE, NONE, 26, 16000, 0},
        {"long argument under 998's code 40", 40, {22, 32, 0}, NONE, NONE, 21, 16000, 0},
    };
    for (const Case& c : cases) check(c);
}

// Covers rules whose length comes from the rule, the caller or the session's settings, and the
// codes that have no rule. A nullable result adds one byte to a computed length (10 to 11), but a
// length the caller set for code 18 is final: 17 stays 17 although the type is -20.
TEST_F(CalcLen, FixedLengthsAndTimePrecision) {
    // Bit strings keep the number of bits used in their last byte as the precision. Length 2 with
    // precision 4 is 8 + 4 = 12 bits; the varying form has 4 more bytes in front, hence 6. For
    // code 25, a caller length of 30 is kept, 0 means the argument's 5 plus 2, and -1 is refused.
    const Case cases[] = {
        {"comparison", 7, {30, 4, 0}, NONE, NONE, 38, 1, 0, 0, 1},
        {"nullable char result", 7, {20, 5, 0}, NONE, NONE, -20, 11, 0, 0, 10},
        {"time with no precision", 7, NONE, NONE, NONE, 6, 10, 6, 0, 10},
        {"timestamp with precision 3", 7, NONE, NONE, NONE, 9, 14, 3, 0, 14, 3},
        {"int results without 8-byte peers", 16, {30, 8, 0}, NONE, NONE, 30, 4, 0},
        {"max of lengths", 16, {20, 2, 0}, {20, 9, 0}, NONE, 20, 9, 0},
        {"date of varneldate", 51, {3, 12, 0}, NONE, NONE, 3, 12, 0},
        {"date of timestamp", 51, {9, 14, 0}, NONE, NONE, 9, 14, 6},
        {"date of interval", 51, {33, 3, 0}, NONE, NONE, 33, 3, 0},
        {"date of char", 51, {20, 3, 0}, NONE, NONE, 20, 0, 0, 0x22022},
        {"int8 without peer support", 55, NONE, NONE, NONE, 30, 4, 0},
        {"same type, caller's length kept", 18, {20, 5, 0}, NONE, NONE, -20, 17, 0, 0, 17},
        {"same type, unknown length", 18, {20, 5, 0}, NONE, NONE, 20, 0, 0, 0x22022, -1},
        {"notrim, caller's length kept", 25, {21, 5, 0}, NONE, NONE, 21, 30, 0, 0, 30},
        {"notrim, from the argument", 25, {21, 5, 0}, NONE, NONE, 21, 7, 0, 0, 0},
        {"notrim, unknown length", 25, {21, 5, 0}, NONE, NONE, 21, 0, 0, 0x22022, -1},
        {"bits of bit(12)", 38, {14, 2, 4}, NONE, NONE, 20, 12, 0},
        {"bits of bit varying(12) into varchar", 38, {15, 6, 4}, NONE, NONE, 21, 14, 0},
        {"bit of text", 39, {20, 12, 0}, NONE, NONE, 14, 2, 4},
        {"varbit of varchar", 39, {21, 14, 0}, NONE, NONE, 15, 6, 4},
        {"collation weight", 50, {21, 12, 0}, NONE, NONE, 21, 12, 0},
        {"unknown length needed", 9, {20, -1, 0}, NONE, NONE, 20, 0, 0, 0x22022},
        {"code 0", 0, NONE, NONE, NONE, 20, 0, 0, 0x22020},
        {"code 11", 11, NONE, NONE, NONE, 20, 0, 0, 0x22020},
        {"code 17", 17, NONE, NONE, NONE, 20, 0, 0, 0x22020},
        {"code 65", 65, NONE, NONE, NONE, 20, 0, 0, 0x22020},
    };
    // These rows rely on the session having no 8-byte peer support, so they must run before the
    // capability is set below.
    for (const Case& c : cases) check(c);

    // The same integer rules now give 8 bytes instead of 4.
    scb_.scb_peer_caps = ADF_CAP_INT8;
    check({"int8 with peer support", 55, NONE, NONE, NONE, 30, 8, 0});
    check({"int results with 8-byte peers", 16, {30, 8, 0}, NONE, NONE, 30, 8, 0});
    scb_.scb_wide_dates = 1;  // not read outside code 998
    // The null byte is taken off the argument before the rule and put back for the nullable
    // result: 11 to 10 to 11.
    check({"nullable unknown-length argument", 1, {-20, 11, 0}, NONE, NONE, -20, 11, 0});
}

// Numbers take their session width, doubled for the nchar types and with 2 added for a varying
// result: a float4 into nvarchar is 10 * 2 + 2 = 22.
TEST_F(CalcLen, TextFormsOfNumbers) {
    // Decimals need their precision plus 1, one more when there is a scale, and another when the
    // scale equals the precision: 11 for (10,0), 12 for (10,2) and 8 for (5,5). An impossible
    // integer or float size and an unsupported type get different error numbers.
    const Case cases[] = {
        {"int8 width", 8, {30, 8, 0}, NONE, NONE, 20, 20, 0},
        {"int4 width + 2", 15, {30, 4, 0}, NONE, NONE, 21, 15, 0},
        {"float8 doubled", 48, {31, 8, 0}, NONE, NONE, 26, 22, 0},
        {"float4 doubled + 2", 49, {31, 4, 0}, NONE, NONE, 27, 22, 0},
        {"decimal(5,5)", 8, {10, 3, PS(5, 5)}, NONE, NONE, 20, 8, 0},
        {"decimal(10,2)", 8, {10, 6, PS(10, 2)}, NONE, NONE, 20, 12, 0},
        {"decimal(10,0)", 8, {10, 6, PS(10, 0)}, NONE, NONE, 20, 11, 0},
        {"int of 3 bytes", 8, {30, 3, 0}, NONE, NONE, 20, 0, 0, 0x22005},
        {"float of 6 bytes", 8, {31, 6, 0}, NONE, NONE, 20, 0, 0, 0x22005},
        {"money", 8, {5, 8, 0}, NONE, NONE, 20, 0, 0, 0x22021},
    };
    for (const Case& c : cases) check(c);
}

// The decimal rules: expected precision and scale from the formulas.
TEST_F(CalcLen, DecimalPrecisionAndScale) {
    // A decimal of precision p takes p / 2 + 1 bytes, so 13 gives 7 and 39, the maximum, gives 20.
    // Addition keeps the larger integer part and the larger scale plus a carry digit: 8 + 4 + 1 =
    // 13 for (10,2) + (5,4). Integers count as scale 0 with precision 5, 11 or 19 for 2, 4 and 8
    // bytes, so (5,2) * int4 has precision 5 + 11 = 16.
    const Case cases[] = {
        {"nvl decimal", 3, {10, 6, PS(10, 2)}, {10, 3, PS(5, 4)}, NONE, 10, 7, PS(12, 4)},
        {"d(10,2) + d(5,4)", 26, {10, 6, PS(10, 2)}, {10, 3, PS(5, 4)}, NONE, 10, 7, PS(13, 4)},
        {"d(39,0) + d(39,39) capped", 26, {10, 20, PS(39, 0)}, {10, 20, PS(39, 39)}, NONE, 10, 20,
         PS(39, 39)},
        {"d(20,2) * d(25,3)", 27, {10, 11, PS(20, 2)}, {10, 13, PS(25, 3)}, NONE, 10, 20, PS(39, 5)},
        {"d(5,2) * d(4,1)", 27, {10, 3, PS(5, 2)}, {10, 3, PS(4, 1)}, NONE, 10, 5, PS(9, 3)},
        {"d(5,2) * int4", 28, {10, 3, PS(5, 2)}, {30, 4, 0}, NONE, 10, 9, PS(16, 2)},
        {"d(5,2) * int2", 28, {10, 3, PS(5, 2)}, {30, 2, 0}, NONE, 10, 6, PS(10, 2)},
        {"int8 * d(5,2)", 29, {30, 8, 0}, {10, 3, PS(5, 2)}, NONE, 10, 13, PS(24, 2)},
        {"d(10,2) / d(5,1)", 30, {10, 6, PS(10, 2)}, {10, 3, PS(5, 1)}, NONE, 10, 20, PS(39, 30)},
        {"d(39,0) / d(5,5)", 30, {10, 20, PS(39, 0)}, {10, 3, PS(5, 5)}, NONE, 10, 20, PS(39, 0)},
        {"d(10,2) / int4", 31, {10, 6, PS(10, 2)}, {30, 4, 0}, NONE, 10, 20, PS(39, 31)},
        {"int4 / d(5,2)", 32, {30, 4, 0}, {10, 3, PS(5, 2)}, NONE, 10, 20, PS(39, 26)},
        {"int8 / d(39,30)", 32, {30, 8, 0}, {10, 20, PS(39, 30)}, NONE, 10, 20, PS(39, 0)},
        {"avg d(15,2)", 33, {10, 8, PS(15, 2)}, NONE, NONE, 10, 20, PS(39, 3)},
        {"avg d(39,39)", 33, {10, 20, PS(39, 39)}, NONE, NONE, 10, 20, PS(39, 39)},
        {"sum d(15,2)", 34, {10, 8, PS(15, 2)}, NONE, NONE, 10, 20, PS(39, 2)},
        {"numeric(int1)", 35, {30, 1, 0}, NONE, NONE, 10, 3, PS(5, 0)},
        {"numeric(int8)", 35, {30, 8, 0}, NONE, NONE, 10, 10, PS(19, 0)},
        {"no-row rule 37", 37, {10, 6, PS(10, 2)}, {10, 3, PS(5, 4)}, NONE, 10, 7, PS(12, 4)},
        {"round d(10,2)", 52, {10, 6, PS(10, 2)}, NONE, NONE, 10, 6, PS(11, 2)},
        {"round d(39,2)", 52, {10, 20, PS(39, 2)}, NONE, NONE, 10, 20, PS(39, 2)},
        {"ceiling d(10,2)", 53, {10, 6, PS(10, 2)}, NONE, NONE, 10, 6, PS(10, 0)},
        {"nullable result", 26, {10, 6, PS(10, 2)}, {10, 3, PS(5, 4)}, NONE, -10, 8, PS(13, 4)},
    };
    // Division has precision 39 and scale 39 - p1 + s1 - s2, never below 0. (10,2) / (5,1) gives
    // 39 - 10 + 2 - 1 = 30, while (39,0) / (5,5) would give -5 and becomes 0. An average adds one
    // to the scale unless it is already 39; a sum leaves it alone.
    for (const Case& c : cases) check(c);

    // numeric(value, precision-and-scale): the value of the second argument.
    i2 prec_scale = PS(12, 3);
    // The descriptor's length has to match the variable behind the pointer, here 2 bytes for an
    // i2. The result's precision and scale are the value itself.
    check({"numeric(x, 12*256+3)", 36, {20, 8, 0}, {30, 2, 0}, NONE, 10, 7, PS(12, 3)}, &prec_scale);
    i8 wide = PS(12, 3);
    // An 8-byte second argument is refused although its value would be valid.
    check({"numeric(x, int8)", 36, {20, 8, 0}, {30, 8, 0}, NONE, 10, 0, 0, 0x22005}, &wide);
}

// The result depends on the second and third arguments; the first is only the condition. Integers
// take the larger size, so 8 comes out even without the peer support that code 16 asks for.
TEST_F(CalcLen, Nvl2) {
    // Decimals combine as under code 3: 8 integer digits and scale 4 make (12,4). When the result
    // is text, the other types count by their text form, so a date of 10 characters outweighs a
    // char of 5.
    const Case cases[] = {
        {"two ints", 64, {38, 1, 0}, {30, 4, 0}, {30, 8, 0}, 30, 8, 0},
        {"decimals", 64, {38, 1, 0}, {10, 6, PS(10, 2)}, {10, 3, PS(5, 4)}, 10, 7, PS(12, 4)},
        {"timestamp result", 64, {38, 1, 0}, {9, 14, 3}, {9, 14, 6}, 9, 14, 6},
        {"varneldate result", 64, {38, 1, 0}, {3, 12, 0}, {3, 12, 0}, 3, 12, 0},
        {"char of date and char", 64, {38, 1, 0}, {4, 4, 0}, {20, 5, 0}, 20, 10, 0},
        {"char of varchar and int", 64, {38, 1, 0}, {21, 12, 0}, {30, 4, 0}, 20, 21, 0},
        {"varchar of varchar and char", 64, {38, 1, 0}, {21, 12, 0}, {20, 5, 0}, 21, 12, 0},
        {"nvarchar of nvarchar and char", 64, {38, 1, 0}, {27, 12, 0}, {20, 5, 0}, 27, 22, 0},
        {"nchar of nchar and float", 64, {38, 1, 0}, {26, 8, 0}, {31, 8, 0}, 26, 25, 0},
        {"other", 64, {38, 1, 0}, {23, 12, 0}, {38, 1, 0}, 38, 12, 0},
        {"missing third", 64, {38, 1, 0}, {30, 4, 0}, NONE, 30, 0, 0, 0x22022},
    };
    for (const Case& c : cases) check(c);
}

// This form takes no result descriptor and hands back a length alone. Nullability therefore comes
// from the arguments, and rules that must set a precision cannot be served.
TEST_F(CalcLen, OlderLengthOnlyForm) {
    ADI_RESULT_LEN_RULE rule{6, 0, 0};
    DB_VALUE_DESC a{}, b{};
    a.db_datatype = -DB_CHA_TYPE;
    a.db_length = 11;
    b.db_datatype = DB_CHA_TYPE;
    b.db_length = 5;
    i4 len = 0;
    ASSERT_EQ(adi_calclen(&scb_, &rule, &a, &b, &len), E_DB_OK);
    EXPECT_EQ(len, 16);  // 10 + 5, plus the null byte
    // With the full form, code 3 on two decimals can need more bytes than either argument has.
    // Here it stays a plain comparison of lengths.
    rule.lr_code = 3;
    a.db_datatype = DB_DEC_TYPE;
    a.db_length = 6;
    b.db_datatype = DB_DEC_TYPE;
    b.db_length = 3;
    ASSERT_EQ(adi_calclen(&scb_, &rule, &a, &b, &len), E_DB_OK);
    EXPECT_EQ(len, 6);  // the longer length, no decimal rule
    // A purely decimal rule is refused instead of returning a length without its precision.
    rule.lr_code = 26;
    EXPECT_EQ(adi_calclen(&scb_, &rule, &a, &b, &len), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2020_BAD_LENSPEC);
}

// ---------------------------------------------------------------------------
// Codes that name a function instance, against a small catalog of our own.

i4 g_len_calls = 0;
// Stands in for an instance's own length routine. The sum contains the operator id and both
// lengths, so the result shows which row was found and what was passed. The second argument may be
// null.
DB_STATUS length_of_two(ADF_SESSION_BLOCK*, i4 opid, DB_VALUE_DESC* a1, DB_VALUE_DESC* a2,
                        DB_VALUE_DESC* res) {
    ++g_len_calls;
    res->db_length = opid + a1->db_length + (a2 ? a2->db_length : 0);
    return E_DB_OK;
}
// The list form: d[0] is the result and the arguments follow, so `count` is one more than the
// number of arguments.
DB_STATUS length_of_all(ADF_SESSION_BLOCK*, i4 opid, i4 count, DB_VALUE_DESC** d) {
    ++g_len_calls;
    d[0]->db_length = opid * 100 + count;
    return E_DB_OK;
}

// Replaces the facility's block with a copy whose function instance table has eight rows, so codes
// 998 to 1000 can be tested without the real catalog.
class CalcLenInstances : public CalcLen {
protected:
    // Far larger than the table on purpose: used directly as an index it would run off the eight
    // rows, so it works only when mapped through srv_fi_ext_base.
    static constexpr i2 kAdded = 16383;
    void SetUp() override {
        CalcLen::SetUp();
        saved_ = Adf_globs;
        // Copying the live block first keeps all its other fields usable; only the function
        // instance fields are replaced below.
        own_ = *saved_;
        // The row number is also the instance id, so these operator ids decide what ids 0 to 6
        // mean. The first four are those code 998 has rules for, the fifth has none, and the last
        // two get length routines.
        const i2 ops[] = {79, 30, 171, 170, 5, 999, 1000};
        for (i4 i = 0; i < 7; ++i) {
            rows_[i] = ADI_FI_ROW{};
            rows_[i].fi_id = static_cast<i2>(i);
            rows_[i].fi_opid = ops[i];
            lookup_[i].fil_fi = &rows_[i];
        }
        // ADF_ROUTINE is a generic function type, so the pointer must be cast back to its real
        // signature before the call. The two signatures differ, and rows 5 and 6 must not be
        // swapped.
        lookup_[5].fil_agbegin = reinterpret_cast<ADF_ROUTINE>(reinterpret_cast<void (*)()>(&length_of_two));
        lookup_[6].fil_agbegin = reinterpret_cast<ADF_ROUTINE>(reinterpret_cast<void (*)()>(&length_of_all));
        // An added instance: its id maps to the first row after the built-ins.
        rows_[7] = ADI_FI_ROW{};
        rows_[7].fi_id = kAdded;
        rows_[7].fi_opid = 7;
        lookup_[7].fil_fi = &rows_[7];
        lookup_[7].fil_agbegin = lookup_[5].fil_agbegin;
        own_.srv_fil_table = lookup_;
        // Ids up to 6 index the table directly; higher ones count from row 7.
        own_.srv_fi_builtin_max = 6;
        own_.srv_fi_ext_base = 7;
        own_.srv_fi_max = kAdded;
        Adf_globs = &own_;
    }
    // Has to run before the fixture goes away, because own_ and its tables are members and
    // Adf_globs would be left pointing into a dead object.
    void TearDown() override { Adf_globs = saved_; }

    ADF_SERVER_BLOCK* saved_ = nullptr;
    ADF_SERVER_BLOCK own_{};
    ADI_FI_ROW rows_[8]{};
    ADI_FI_LOOKUP_ROW lookup_[8]{};
};

// Code 998 finds the instance by id, then picks the length from its operator and the first
// argument's type.
TEST_F(CalcLenInstances, Code998ByOperatorAndFirstArgument) {
    // These are row numbers in the fixture's table, passed as `rule_len`; they are neither types
    // nor lengths.
    const i4 VCH = 0, CHAR = 1, NVCH = 2, NCHR = 3, OTHER = 4;
    // Each text form has a character count that the target type then adjusts. An int4 is 13 wide,
    // so varchar gives 15; boolean has 5 characters, so nchar gives 5 * 2 = 10; a timestamp has
    // 39, so nvarchar gives 39 * 2 + 2 = 80. The nullable money case is 20 + 2 + 1 = 23. An id
    // that matches no instance gets the same error as an operator without a rule.
    const Case cases[] = {
        {"varchar(date)", 998, {3, 12, 0}, NONE, NONE, 21, 27, 0, 0, VCH},
        {"char(ansidate)", 998, {4, 4, 0}, NONE, NONE, 20, 10, 0, 0, CHAR},
        {"nvarchar(timestamp)", 998, {9, 14, 0}, NONE, NONE, 27, 80, 0, 0, NVCH},
        {"nchar(boolean)", 998, {38, 1, 0}, NONE, NONE, 26, 10, 0, 0, NCHR},
        {"varchar(int4)", 998, {30, 4, 0}, NONE, NONE, 21, 15, 0, 0, VCH},
        {"char(decimal(5,5))", 998, {10, 3, PS(5, 5)}, NONE, NONE, 20, 8, 0, 0, CHAR},
        {"varchar(char(10))", 998, {20, 10, 0}, NONE, NONE, 21, 12, 0, 0, VCH},
        {"char(varchar(10))", 998, {21, 12, 0}, NONE, NONE, 20, 10, 0, 0, CHAR},
        {"nvarchar(char(10))", 998, {20, 10, 0}, NONE, NONE, 27, 22, 0, 0, NVCH},
        {"varchar(long varchar)", 998, {22, 32, 0}, NONE, NONE, 21, 32002, 0, 0, VCH},
        {"char(long varchar)", 998, {22, 32, 0}, NONE, NONE, 20, 32000, 0, 0, CHAR},
        {"varchar(bit(12))", 998, {14, 2, 4}, NONE, NONE, 21, 14, 0, 0, VCH},
        {"nchar(nvarchar(10))", 998, {27, 22, 0}, NONE, NONE, 26, 20, 0, 0, NCHR},
        {"varchar(money) nullable", 998, {5, 8, 0}, NONE, NONE, -21, 23, 0, 0, VCH},
        {"varchar(anything else)", 998, {16, 7, 0}, NONE, NONE, 21, 9, 0, 0, VCH},
        {"operator without a rule", 998, {20, 10, 0}, NONE, NONE, 21, 0, 0, 0x22020, OTHER},
        {"unknown instance", 998, {20, 10, 0}, NONE, NONE, 21, 0, 0, 0x22020, 77},
    };
    for (const Case& c : cases) check(c);

    // Set after the loop, because the first row expects the narrow date: 25 + 2 = 27 there against
    // 57 + 2 = 59 here.
    scb_.scb_wide_dates = 1;
    check({"varchar(date), wide", 998, {3, 12, 0}, NONE, NONE, 21, 59, 0, 0, VCH});
}

// A second argument holding a value sets the number of characters and overrides the first
// argument's type: 20 gives 20 + 2 = 22 for varchar and 20 * 2 + 2 = 42 for nvarchar.
TEST_F(CalcLenInstances, Code998WithAnExplicitLength) {
    const i4 VCH = 0, NVCH = 2;
    i4 twenty = 20, zero = 0;
    check({"varchar(x, 20)", 998, {30, 4, 0}, {30, 4, 0}, NONE, 21, 22, 0, 0, VCH}, &twenty);
    check({"nvarchar(x, 20)", 998, {30, 4, 0}, {30, 4, 0}, NONE, 27, 42, 0, 0, NVCH}, &twenty);
    // Zero is raised to one character, which with the count makes 3.
    check({"varchar(x, 0)", 998, {30, 4, 0}, {30, 4, 0}, NONE, 21, 3, 0, 0, VCH}, &zero);
    i8 big = 20;
    // An 8-byte length is refused by its size, although 20 itself would be in range.
    check({"varchar(x, int8)", 998, {30, 4, 0}, {30, 8, 0}, NONE, 21, 0, 0, 0x22005, VCH}, &big);
    // Beyond the longest string the type can hold: refused, never wrapped.
    i4 longest = 32000, too_long = 32001, half = 16000, wraps = 0x40000001, negative = -5;
    check({"varchar(x, 32000)", 998, {30, 4, 0}, {30, 4, 0}, NONE, 21, 32002, 0, 0, VCH}, &longest);
    check({"varchar(x, 32001)", 998, {30, 4, 0}, {30, 4, 0}, NONE, 21, 0, 0, 0x22005, VCH}, &too_long);
    check({"nvarchar(x, 16000)", 998, {30, 4, 0}, {30, 4, 0}, NONE, 27, 32002, 0, 0, NVCH}, &half);
    check({"nvarchar(x, 16001)", 998, {30, 4, 0}, {30, 4, 0}, NONE, 27, 0, 0, 0x22005, NVCH}, &longest);
    // Twice this value is 2^31 + 2, which an i4 cannot hold, so the range has to be tested before
    // the multiplication.
    check({"nvarchar(x, 2^30 + 1)", 998, {30, 4, 0}, {30, 4, 0}, NONE, 27, 0, 0, 0x22005, NVCH}, &wraps);
    // Negative lengths are treated like zero and do not raise an error.
    check({"varchar(x, -5)", 998, {30, 4, 0}, {30, 4, 0}, NONE, 21, 3, 0, 0, VCH}, &negative);
}

TEST_F(CalcLenInstances, Codes999And1000CallTheInstancesLengthRoutine) {
    // The counter is global and outlives the fixture, so it is reset before the calls are counted.
    g_len_calls = 0;
    DB_VALUE_DESC a{}, b{}, res{};
    a.db_datatype = DB_CHA_TYPE;
    a.db_length = 10;
    b.db_datatype = DB_CHA_TYPE;
    b.db_length = 3;
    // The nullable type shows that these two codes take the routine's length as it is.
    res.db_datatype = -DB_CHA_TYPE;
    DB_VALUE_DESC* args[2] = {&a, &b};
    // The second field is again the instance id; row 5 holds the two-argument routine and operator
    // 999.
    ADI_RESULT_LEN_RULE rule{999, 5, 0};
    ASSERT_EQ(adi_0calclen(&scb_, &rule, 2, args, &res), E_DB_OK);
    EXPECT_EQ(res.db_length, 999 + 10 + 3);  // no null byte added
    rule = {1000, 6, 0};
    ASSERT_EQ(adi_0calclen(&scb_, &rule, 2, args, &res), E_DB_OK);
    // The 3 is the result descriptor plus two arguments, as passed in the list form.
    EXPECT_EQ(res.db_length, 1000 * 100 + 3);
    // Id 16383 must reach row 7, whose operator id 7 then shows up in the sum.
    rule = {999, kAdded, 0};
    ASSERT_EQ(adi_0calclen(&scb_, &rule, 2, args, &res), E_DB_OK);
    EXPECT_EQ(res.db_length, 7 + 10 + 3);
    // One call for each of the three lookups, so none was skipped or run twice.
    EXPECT_EQ(g_len_calls, 3);
}

}  // namespace
