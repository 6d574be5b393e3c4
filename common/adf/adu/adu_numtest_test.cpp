// The numeric tests and numericnorm: the rules as tables, then random texts
// against Python's float and decimal (adu_numtest_reference.py holds the
// intended differences).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_reference.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "tools/testsupport/fi_harness.h"

namespace {

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::str;
using fiharness::Value;

using Test_ = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, i4*);

// For width 4 the value is narrowed first and the float's own four bytes are copied; copying four
// bytes of the double would store another number.
Value flt(f8 d, i4 width = 8) {
    Value v(DB_FLT_TYPE, width);
    if (width == 4) {
        const f4 f = static_cast<f4>(d);
        std::memcpy(v.data(), &f, 4);
    } else {
        std::memcpy(v.data(), &d, 8);
    }
    return v;
}

Value dec(const std::string& packed_hex, i2 prec, i2 scale) {
    Value v(DB_DEC_TYPE, static_cast<i4>(packed_hex.size() / 2));
    for (size_t i = 0; i < packed_hex.size() / 2; ++i)
        v.data()[i] = static_cast<char>(std::stoi(packed_hex.substr(2 * i, 2), nullptr, 16));
    // Precision goes into the high byte and scale into the low one: precision 4 and scale 2 give 4
    // * 256 + 2 = 1026.
    v.desc.db_prec = static_cast<i2>(prec * 256 + scale);
    return v;
}

struct FlagCase {
    Test_ test;
    const char* name;
    Value value;
    i4 want;
};

TEST(AduNumericTests, Rules) {
    const std::string digits39(39, '7'), digits40(40, '7');
    // A decimal may have 39 digits, counted on both sides of the point and without leading zeros:
    // 20 + 19 pass and 20 + 20 do not, and 1e38 is the largest power of ten that fits. An integer
    // is judged by value and not by spelling: "1.5e1" is 15 and passes, "1.55e1" is 15.5 and does
    // not. It must also fit 64 bits, so 2^63 is refused as text and as a float. Empty and blank
    // texts count as numbers.
    FlagCase cases[] = {
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, " -  00012.50 "), 1},
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, "1e5"), 1},
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, "1e40"), 0},
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, digits39), 1},
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, digits40), 0},
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, "000" + digits39), 1},     // leading zeros do not count
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, std::string(20, '1') + "." + std::string(19, '2')), 1},
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, std::string(20, '1') + "." + std::string(20, '2')), 0},
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, ""), 1},
        {adu_isdecimal, "decimal", str(DB_CHA_TYPE, "    "), 1},
        {adu_isdecimal, "decimal", str(DB_VCH_TYPE, "12a"), 0},
        {adu_isdecimal, "decimal", flt(1e38), 1},
        {adu_isdecimal, "decimal", flt(1e39), 0},
        {adu_isdecimal, "decimal", flt(std::nan("")), 0},
        {adu_isdecimal, "decimal", fiharness::integer(5), 1},
        {adu_isinteger, "integer", str(DB_VCH_TYPE, "12.000 "), 1},
        {adu_isinteger, "integer", str(DB_VCH_TYPE, "12.5"), 0},
        {adu_isinteger, "integer", str(DB_VCH_TYPE, "1.5e1"), 1},
        {adu_isinteger, "integer", str(DB_VCH_TYPE, "1.55e1"), 0},
        {adu_isinteger, "integer", str(DB_VCH_TYPE, " -42 "), 1},
        {adu_isinteger, "integer", str(DB_VCH_TYPE, "9223372036854775808"), 0},
        {adu_isinteger, "integer", dec("01200c", 4, 2), 1},                    // 12.00
        {adu_isinteger, "integer", dec("01250c", 4, 2), 0},                    // 12.50
        {adu_isinteger, "integer", dec("01200d", 4, 2), 1},                    // -12.00
        {adu_isinteger, "integer", dec("09999d", 4, 0), 1},                    // -9999
        {adu_isinteger, "integer", flt(3.0), 1},
        {adu_isinteger, "integer", flt(3.5), 0},
        {adu_isinteger, "integer", flt(9223372036854775808.0), 0},             // 2^63
        {adu_isinteger, "integer", flt(16777216.0, 4), 1},
        {adu_isinteger, "integer", flt(2.5, 4), 0},
        {adu_isfloat, "float", str(DB_VCH_TYPE, "abc"), 0},
        {adu_isfloat, "float", str(DB_VCH_TYPE, "1,5"), 0},
        {adu_isfloat, "float", str(DB_TXT_TYPE, " 1.5e3"), 1},
        {adu_isfloat, "float", str(DB_TXT_TYPE, " 1.5e3 "), 0},             // no blank after the exponent
        {adu_isfloat, "float", dec("01250c", 4, 2), 1},
    };
    for (FlagCase& c : cases) {
        CharsetSession s(Charset::single);
        // The tests answer 0 or 1, so -1 shows a call that succeeded without setting the flag.
        i4 flag = -1;
        ASSERT_EQ(c.test(&s.scb, &c.value.desc, &flag), E_DB_OK) << s.text;
        EXPECT_EQ(flag, c.want) << "is " << c.name << " of '"
                                << (c.value.desc.db_datatype == DB_FLT_TYPE ? std::string("float")
                                                                            : fiharness::bytes_of(c.value))
                                << "'";
    }
    CharsetSession s(Charset::single);
    s.scb.scb_decimal_set = 1;
    s.scb.scb_decimal_char = ',';
    Value comma = str(DB_VCH_TYPE, "1,5");
    i4 flag = 0;
    ASSERT_EQ(adu_isfloat(&s.scb, &comma.desc, &flag), E_DB_OK);
    EXPECT_EQ(flag, 1) << "',' is the session's decimal character";
    // A value is judged on its first 63 bytes only.
    Value longer = str(DB_VCH_TYPE, std::string(63, '1') + "x");
    ASSERT_EQ(adu_isinteger(&s.scb, &longer.desc, &flag), E_DB_OK);
    EXPECT_EQ(flag, 0) << "63 digits overflow 64 bits";
    // 62 blanks and the 7 fill the 63 bytes exactly. The x is byte 64 and is not seen, otherwise
    // the answer would be 0.
    Value cut = str(DB_VCH_TYPE, std::string(62, ' ') + "7" + "x");
    ASSERT_EQ(adu_isinteger(&s.scb, &cut.desc, &flag), E_DB_OK);
    EXPECT_EQ(flag, 1) << "the x lies past the 63 bytes";
    // A type that holds no number is an error.
    Value date(DB_DTE_TYPE, 12);
    EXPECT_EQ(adu_isfloat(&s.scb, &date.desc, &flag), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

std::string hex(const std::string& b) {
    std::string out;
    char h[4];
    // The loop variable is unsigned, since a negative char would be widened to an int and printed
    // as eight digits instead of two.
    for (unsigned char c : b) {
        std::snprintf(h, sizeof h, "%02x", c);
        out += h;
    }
    return out;
}

// Returns the whole result area as hex, filler included, so the expected strings also fix what
// stands behind the value. The status goes out through st, and the caller decides whether it
// matters.
std::string norm(ADF_SESSION_BLOCK* scb, Value& v, i4 len, DB_STATUS* st) {
    Value r(DB_BYTE_TYPE, len);
    *st = adu_numericnorm(scb, &v.desc, &r.desc);
    return hex(std::string(r.data(), static_cast<size_t>(len)));
}

TEST(AduNumericNorm, TagsAndBytes) {
    CharsetSession s(Charset::single);
    DB_STATUS st;
    Value minus1 = fiharness::integer(-1), plus1 = fiharness::integer(1), abc = str(DB_VCH_TYPE, "abc");
    // A number becomes a tag byte, 0a if negative and 0b otherwise, followed by its double with
    // the high byte first: -1 is bff0000000000000. In 12 bytes that leaves three zero bytes. A
    // text that is no number gets the tag 64 and then its own characters. A result that is too
    // short loses the end, so "abc" in 3 bytes keeps the tag, 61 and 62.
    EXPECT_EQ(norm(&s.scb, minus1, 12, &st), "0abff0000000000000000000");
    EXPECT_EQ(norm(&s.scb, plus1, 12, &st), "0b3ff0000000000000000000");
    EXPECT_EQ(norm(&s.scb, abc, 6, &st), "646162630000");
    EXPECT_EQ(norm(&s.scb, abc, 3, &st), "646162");
    Value text = str(DB_CHA_TYPE, " 2.5");
    EXPECT_EQ(norm(&s.scb, text, 5, &st), "0b40040000") << "a short result keeps the leading bytes";
    Value zero = flt(-0.0);
    EXPECT_EQ(norm(&s.scb, zero, 9, &st), "0b8000000000000000") << "minus zero is not negative";
    // An integer of 3 bytes is not a length an integer can have, so it is refused for its length
    // and not for its value.
    Value odd = fiharness::integer(1, 3);
    norm(&s.scb, odd, 9, &st);
    EXPECT_EQ(st, E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD2005_BAD_DTLEN);
}

// Random texts over an alphabet of number characters, judged here and by
// Python; the reference prints its report and fails on a difference no
// row of its table explains.
TEST(AduNumericTests, RandomTextsAgainstPython) {
    const char* alphabet[] = {"0", "1", "5", "9", ".", ",", "e", "E", "+", "-", " ", "x"};
    // The seed is fixed and the numbers are used through % alone, not through a library
    // distribution, so the same 4000 texts are drawn on each run and a difference can be repeated.
    std::mt19937 rng(4711);
    std::vector<std::string> lines;
    for (int i = 0; i < 4000; ++i) {
        std::string t;
        const int len = static_cast<int>(rng() % 12);
        // The order of the alphabet matters here: the blank and the x come last, so two texts out
        // of three are drawn from the ten number characters alone and have a better chance of
        // being valid.
        for (int k = 0; k < len; ++k) t += alphabet[rng() % (i % 3 == 0 ? 12 : 10)];
        if (i % 97 == 0) t = std::string(60 + rng() % 10, '1') + t;  // across the 63-byte cut
        const bool comma = i % 5 == 0;
        CharsetSession s(Charset::single);
        if (comma) {
            s.scb.scb_decimal_set = 1;
            s.scb.scb_decimal_char = ',';
        }
        Value v = str(DB_VCH_TYPE, t);
        i4 fi = -1, fd = -1, ff = -1;
        ASSERT_EQ(adu_isinteger(&s.scb, &v.desc, &fi), E_DB_OK);
        ASSERT_EQ(adu_isdecimal(&s.scb, &v.desc, &fd), E_DB_OK);
        ASSERT_EQ(adu_isfloat(&s.scb, &v.desc, &ff), E_DB_OK);
        DB_STATUS st;
        const std::string n = norm(&s.scb, v, 10, &st);
        ASSERT_EQ(st, E_DB_OK);
        // One line holds the decimal character, the text in hex, the three answers and the normal
        // form, separated by ';'. Hex keeps blanks and commas of the text from being mistaken for
        // part of the line's layout. The reference script depends on this order of the fields.
        lines.push_back(std::string(comma ? "," : ".") + ";" + hex(t) + ";" + std::to_string(fi) + ";" +
                        std::to_string(fd) + ";" + std::to_string(ff) + ";" + n);
    }
    adutest::run_reference("common/adf/adu/adu_numtest_reference.py", lines);
}

}  // namespace
