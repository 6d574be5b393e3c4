// Display forms: the widths per datatype and session setting, and the
// texts against references made apart from the code (the C library's
// printf for numbers, Python's Decimal formatting for decimals), with the
// escapes of strings and bytes, NULL texts and short buffers.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adc.h"
#include "common/hdr/adi.h"

namespace {

constexpr u_i1 GUARD = 0xEE;

class Display : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(adftest::init_session(scb_), E_DB_OK); }

    // The display text of v in a buffer of `cap` bytes; checks that nothing
    // was written past it and that *width is what was written.
    std::string show(DB_VALUE_DESC v, i4 cap = 200, DB_STATUS want = E_DB_OK) {
        std::vector<u_i1> buf(static_cast<size_t>(cap) + 8, GUARD);
        DB_VALUE_DESC out{buf.data(), cap, DB_CHA_TYPE, 0, -1};
        i4 width = -1;
        const DB_STATUS st = adc_tmcvt(&scb_, &v, &out, &width);
        EXPECT_EQ(st, want) << std::hex << scb_.scb_error.err_id;
        for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i) EXPECT_EQ(buf[i], GUARD) << "byte " << i;
        if (st != E_DB_OK) return {};
        EXPECT_GE(width, 0);
        EXPECT_LE(width, cap);
        return std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(width));
    }

    ADF_SESSION_BLOCK scb_;
};

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

using adftest::counted;

TEST_F(Display, WidthsPerDatatypeAndSetting) {
    scb_.scb_c_width = 8;
    scb_.scb_t_width = 9;
    scb_.scb_i1_width = 3;
    scb_.scb_i2_width = 7;
    scb_.scb_i4_width = 13;
    scb_.scb_i8_width = 25;
    scb_.scb_f4_width = 10;
    scb_.scb_f8_width = 12;
    const struct {
        i2 type;
        i4 length;
        i2 prec;
        i4 def, worst;
    } cases[] = {
        {DB_DTE_TYPE, 12, 0, 25, 25},     {DB_ADTE_TYPE, 4, 0, 10, 10},      {DB_MNY_TYPE, 8, 0, 20, 20},
        {DB_TMWO_TYPE, 10, 0, 21, 21},    {DB_TME_TYPE, 10, 0, 31, 31},      {DB_TSWO_TYPE, 14, 0, 39, 39},
        {DB_TSW_TYPE, 14, 0, 49, 49},     {DB_INYM_TYPE, 3, 0, 15, 15},      {DB_INDS_TYPE, 12, 0, 45, 45},
        {DB_DEC_TYPE, 3, 5 * 256 + 2, 7, 7}, {DB_DEC_TYPE, 3, 5 * 256, 6, 6}, {DB_DEC_TYPE, 2, 3 * 256 + 3, 6, 6},
        {DB_LOGKEY_TYPE, 16, 0, 64, 64},  {DB_TABKEY_TYPE, 1, 0, 8, 8},      {DB_BIT_TYPE, 2, 3, 11, 11},
        {DB_BIT_TYPE, 1, 0, 8, 8},        {DB_VBIT_TYPE, 6, 0, 16, 16},      {DB_CHA_TYPE, 5, 0, 8, 20},
        {DB_CHA_TYPE, 10, 0, 10, 40},     {DB_CHR_TYPE, 3, 0, 8, 12},        {DB_BYTE_TYPE, 20, 0, 20, 80},
        {DB_VCH_TYPE, 7, 0, 9, 20},       {DB_TXT_TYPE, 22, 0, 20, 80},      {DB_VBYTE_TYPE, 4, 0, 9, 9},
        {DB_NCHR_TYPE, 10, 0, 10, 60},    {DB_NVCHR_TYPE, 12, 0, 10, 60},    {DB_INT_TYPE, 1, 0, 3, 4},
        {DB_INT_TYPE, 2, 0, 7, 7},        {DB_INT_TYPE, 4, 0, 13, 13},       {DB_INT_TYPE, 8, 0, 25, 25},
        {DB_FLT_TYPE, 4, 0, 10, 10},      {DB_FLT_TYPE, 8, 0, 12, 12},       {DB_BOO_TYPE, 1, 0, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << "/" << c.length);
        DB_VALUE_DESC v{nullptr, c.length, c.type, c.prec, -1};
        i4 def = -1, worst = -1;
        ASSERT_EQ(adc_tmlen(&scb_, &v, &def, &worst), E_DB_OK);
        EXPECT_EQ(def, c.def);
        EXPECT_EQ(worst, c.worst);
        // A nullable type: the same widths, the worst one at least the
        // NULL text's.
        scb_.scb_null_len = 30;
        scb_.scb_null_string = "<null>";
        DB_VALUE_DESC n{nullptr, c.length + 1, static_cast<i2>(-c.type), c.prec, -1};
        ASSERT_EQ(adc_tmlen(&scb_, &n, &def, &worst), E_DB_OK);
        EXPECT_EQ(def, c.def);
        EXPECT_EQ(worst, std::max(c.worst, 30));
        scb_.scb_null_len = 0;
    }
    const struct {
        i2 type;
        i4 length;
        i4 error;
    } bad[] = {{DB_INT_TYPE, 3, E_AD2005_BAD_DTLEN}, {DB_FLT_TYPE, 2, E_AD2005_BAD_DTLEN},
               {127, 4, E_AD2004_BAD_DTID}, {DB_PAT_TYPE, 4, E_AD2004_BAD_DTID}};
    for (const auto& b : bad) {
        DB_VALUE_DESC v{nullptr, b.length, b.type, 0, -1};
        i4 def, worst;
        EXPECT_NE(adc_tmlen(&scb_, &v, &def, &worst), E_DB_OK) << b.type;
        EXPECT_EQ(scb_.scb_error.err_id, b.error) << b.type;
    }
}

TEST_F(Display, IntegersAgainstPrintf) {
    scb_.scb_i1_width = 2;
    scb_.scb_i2_width = 6;
    scb_.scb_i4_width = 13;
    scb_.scb_i8_width = 22;
    const struct {
        i8 value;
        i4 len;
        const char* format;
    } cases[] = {
        {7, 4, "%13lld"},         {-5, 2, "%6lld"},    {INT32_MIN, 4, "%13lld"}, {INT64_MIN, 8, "%22lld"},
        {INT64_MAX, 8, "%22lld"}, {-100, 1, "%2lld"},  {127, 1, "%2lld"},        {0, 2, "%6lld"},
    };
    for (const auto& c : cases) {
        u_i1 bytes[8];
        std::memcpy(bytes, &c.value, 8);
        EXPECT_EQ(show({bytes, c.len, DB_INT_TYPE, 0, -1}), printf_text(c.format, static_cast<long long>(c.value)))
            << c.value;
    }
    // The Part's example: 7 in a width of 13 is twelve blanks and 7.
    i4 seven = 7;
    EXPECT_EQ(show({&seven, 4, DB_INT_TYPE, 0, -1}), std::string(12, ' ') + "7");
    // Too short a buffer for the field.
    EXPECT_EQ(show({&seven, 4, DB_INT_TYPE, 0, -1}, 12, E_DB_ERROR), "");
    EXPECT_EQ(scb_.scb_error.err_id, E_AD1060_DISPLAY_SHORT);
}

TEST_F(Display, FloatsAgainstPrintf) {
    const struct {
        f8 value;
        char style;
        i4 width, prec;
        const char* format;
    } cases[] = {
        {3.14159, 'f', 10, 3, "%10.3f"}, {-2.5, 'f', 8, 2, "%8.2f"}, {1234.5678, 'n', 11, 3, "%11.3f"},
        {0.0, 'f', 6, 1, "%6.1f"},       {-0.125, 'g', 11, 3, "%11.3f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        scb_.scb_f8_style = c.style;
        scb_.scb_f8_width = c.width;
        scb_.scb_f8_prec = c.prec;
        f8 v = c.value;
        std::string want = printf_text(c.format, c.value);
        // The 'g' style pads the fixed form for alignment with exponents.
        if (c.style == 'g') want = printf_text("%*s", c.width, (printf_text("%.3f", c.value) + "     ").c_str());
        EXPECT_EQ(show({&v, 8, DB_FLT_TYPE, 0, -1}), want);
    }
    // The exponential style writes three exponent digits where printf
    // writes two, and a blank before a positive mantissa when there is
    // room (the float writer's documented differences); the widths below
    // leave room for one integer digit.
    const auto exponential = [](f8 x, int prec) {
        std::string t = printf_text("%.*e", prec, x);
        t.insert(t.size() - 2, "0");
        return x >= 0 ? " " + t : t;
    };
    scb_.scb_f8_style = 'e';
    scb_.scb_f8_width = 12;
    scb_.scb_f8_prec = 4;
    for (const f8 x : {12345.678, -12345.678, 0.000123456}) {
        f8 v = x;
        EXPECT_EQ(show({&v, 8, DB_FLT_TYPE, 0, -1}), exponential(x, 4)) << x;
    }

    // The largest 4-byte float is shown as the next smaller one.
    scb_.scb_f4_style = 'e';
    scb_.scb_f4_width = 18;
    scb_.scb_f4_prec = 10;
    for (const f4 big : {FLT_MAX, -FLT_MAX}) {
        f4 f = big;
        const f4 below = std::nextafter(big, 0.0f);
        EXPECT_EQ(show({&f, 4, DB_FLT_TYPE, 0, -1}), exponential(below, 10)) << big;
    }
    f8 v = 0;
    // The decimal character of the session.
    scb_.scb_decimal_set = 1;
    scb_.scb_decimal_char = ',';
    scb_.scb_f8_style = 'f';
    scb_.scb_f8_width = 6;
    scb_.scb_f8_prec = 2;
    v = 1.5;
    EXPECT_EQ(show({&v, 8, DB_FLT_TYPE, 0, -1}), "  1,50");
}

// A block whose output formats ask for the default (as a caller's own
// block, or the runtime's, may hold them): the widths and texts are those
// of the defaults, not of -1 and a style of 0.
TEST_F(Display, FormatsAskingForTheDefault) {
    scb_.scb_c_width = scb_.scb_t_width = scb_.scb_i1_width = scb_.scb_i2_width = -1;
    scb_.scb_i4_width = scb_.scb_i8_width = scb_.scb_f4_width = scb_.scb_f8_width = -1;
    scb_.scb_f4_prec = scb_.scb_f8_prec = -1;
    scb_.scb_f4_style = scb_.scb_f8_style = 0;
    const struct {
        i2 type;
        i4 length;
        i4 def, worst;
    } widths[] = {
        {DB_CHA_TYPE, 2, 6, 8},   {DB_VCH_TYPE, 4, 6, 8},   {DB_BIT_TYPE, 1, 8, 8},  {DB_INT_TYPE, 1, 6, 6},
        {DB_INT_TYPE, 2, 6, 6},   {DB_INT_TYPE, 4, 13, 13}, {DB_INT_TYPE, 8, 22, 22}, {DB_FLT_TYPE, 4, 11, 11},
        {DB_FLT_TYPE, 8, 11, 11},
    };
    for (const auto& w : widths) {
        SCOPED_TRACE(::testing::Message() << w.type << "/" << w.length);
        DB_VALUE_DESC v{nullptr, w.length, w.type, 0, -1};
        i4 def = -1, worst = -1;
        ASSERT_EQ(adc_tmlen(&scb_, &v, &def, &worst), E_DB_OK);
        EXPECT_EQ(def, w.def);
        EXPECT_EQ(worst, w.worst);
    }
    f4 f = 1.5f;
    f8 d = -2.25, inf = HUGE_VAL;
    i4 seven = 7;
    EXPECT_EQ(show({&f, 4, DB_FLT_TYPE, 0, -1}), "      1.500");
    EXPECT_EQ(show({&d, 8, DB_FLT_TYPE, 0, -1}), "     -2.250");
    EXPECT_EQ(show({&inf, 8, DB_FLT_TYPE, 0, -1}), "        inf");
    EXPECT_EQ(show({&seven, 4, DB_INT_TYPE, 0, -1}), std::string(12, ' ') + "7");
    EXPECT_EQ(show({const_cast<char*>("ab"), 2, DB_CHA_TYPE, 0, -1}), "ab    ");
}

TEST_F(Display, DecimalsAgainstPythonDecimal) {
    // Expected texts: format(Decimal(text), '>' + str(width)) in Python,
    // width = p + 1 + (s > 0) + (p == s).
    const struct {
        std::vector<u_i1> packed;
        i4 p, s;
        const char* text;
    } cases[] = {
        {{0x12, 0x34, 0x5C}, 5, 2, " 123.45"}, {{0x00, 0x00, 0x5D}, 5, 2, "  -0.05"},
        {{0x12, 0x3C}, 3, 3, " 0.123"},        {{0x09, 0x99, 0x9D}, 4, 0, "-9999"},
        {{0x00, 0x00, 0x0C}, 5, 2, "   0.00"}, {{0x00, 0x1D}, 3, 3, "-0.001"},
    };
    for (const auto& c : cases) {
        std::vector<u_i1> pk = c.packed;
        DB_VALUE_DESC v{pk.data(), static_cast<i4>(pk.size()), DB_DEC_TYPE, static_cast<i2>(c.p * 256 + c.s), -1};
        EXPECT_EQ(show(v), c.text);
    }
    scb_.scb_decimal_set = 1;
    scb_.scb_decimal_char = ',';
    u_i1 pk[3] = {0x12, 0x34, 0x5C};
    EXPECT_EQ(show({pk, 3, DB_DEC_TYPE, 5 * 256 + 2, -1}), " 123,45");
    // A precision that does not match the length is refused.
    EXPECT_EQ(show({pk, 3, DB_DEC_TYPE, 9 * 256, -1}, 200, E_DB_ERROR), "");
}

TEST_F(Display, MoneyAndBoolean) {
    std::strcpy(scb_.scb_currency, "$");
    scb_.scb_money_prec = 2;
    f8 cents = 123456.0;
    const struct {
        u_i4 sign;
        const char* body;
    } cases[] = {{0, "$1234.56"}, {1, "1234.56$"}, {2, "1234.56"}};
    for (const auto& c : cases) {
        scb_.scb_money_sign = c.sign;
        EXPECT_EQ(show({&cents, 8, DB_MNY_TYPE, 0, -1}), printf_text("%20s", c.body)) << c.sign;
    }
    scb_.scb_money_sign = 0;
    cents = -5.0;
    EXPECT_EQ(show({&cents, 8, DB_MNY_TYPE, 0, -1}), printf_text("%20s", "$-0.05"));

    u_i1 yes = 2, no = 0;
    EXPECT_EQ(show({&yes, 1, DB_BOO_TYPE, 0, -1}), "TRUE ");
    EXPECT_EQ(show({&no, 1, DB_BOO_TYPE, 0, -1}), "FALSE");
}

TEST_F(Display, StringsBytesAndKeys) {
    scb_.scb_c_width = 6;
    scb_.scb_t_width = 6;
    const struct {
        const char* what;
        i2 type;
        std::string value;  // for the varying types, the counted part
        std::string text;
    } cases[] = {
        {"char escapes", DB_CHA_TYPE, "ab\tc\\", "ab\\tc\\\\"},
        {"char padded", DB_CHA_TYPE, "ab", "ab    "},
        {"char octal", DB_CHA_TYPE, std::string("a\x01\x7f", 3), "a\\001\\177"},
        {"varchar", DB_VCH_TYPE, "a\nb", "a\\nb  "},
        {"text", DB_TXT_TYPE, "x\r\f\b", "x\\r\\f\\b"},
        {"c up to NUL", DB_CHR_TYPE, std::string("ab\0zz", 5), "ab    "},
        {"c longer than the width", DB_CHR_TYPE, "abcdefgh", "abcdefgh"},
        {"byte", DB_BYTE_TYPE, std::string("A\\\x0b\x7f\x80\t", 6), "A\\\\\\013\x7f\\200\\t"},
        {"varbyte", DB_VBYTE_TYPE, std::string("\0z", 2), "\\000z "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u_i1> data;
        const bool varying = c.type == DB_VCH_TYPE || c.type == DB_TXT_TYPE || c.type == DB_VBYTE_TYPE;
        if (varying) data = counted(c.value);
        else data.assign(c.value.begin(), c.value.end());
        DB_VALUE_DESC v{data.data(), static_cast<i4>(data.size()), c.type, 0, -1};
        EXPECT_EQ(show(v), c.text);
        // A buffer one byte shorter than the text without its padding.
        std::string bare = c.text;
        while (!bare.empty() && bare.back() == ' ' && bare.size() > c.value.size()) bare.pop_back();
        if (c.type != DB_CHR_TYPE) {
            const i4 cap = static_cast<i4>(bare.size()) - 1;
            const bool bytes = c.type == DB_BYTE_TYPE || c.type == DB_VBYTE_TYPE;
            show(v, cap, bytes ? E_DB_SEVERE : E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, bytes ? E_AD9999_INTERNAL_ERROR : E_AD1060_DISPLAY_SHORT);
        }
        // The padding alone is cut at the buffer.
        EXPECT_EQ(show(v, static_cast<i4>(bare.size())), bare);
    }
    u_i1 key[8] = {0, 1, 0x7F, 0x80, 0xFF, 'A', 8, 0x5C};
    EXPECT_EQ(show({key, 8, DB_TABKEY_TYPE, 0, -1}), "\\000\\001\\177\\200\\377\\101\\010\\134");
    show({key, 8, DB_TABKEY_TYPE, 0, -1}, 31, E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD1060_DISPLAY_SHORT);
}

TEST_F(Display, NullTexts) {
    scb_.scb_c_width = 6;
    scb_.scb_null_string = "NULL";
    scb_.scb_null_len = 4;
    u_i1 v[3] = {'a', 'b', 1};
    EXPECT_EQ(show({v, 3, -DB_CHA_TYPE, 0, -1}), "NULL  ");
    // Cut at the buffer, but never shorter than the NULL text.
    EXPECT_EQ(show({v, 3, -DB_CHA_TYPE, 0, -1}, 5), "NULL ");
    show({v, 3, -DB_CHA_TYPE, 0, -1}, 3, E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD1060_DISPLAY_SHORT);
    // A nullable value that is not NULL is shown as its value.
    v[2] = 0;
    EXPECT_EQ(show({v, 3, -DB_CHA_TYPE, 0, -1}), "ab    ");
    // An integer NULL is padded to the integer width.
    u_i1 n[5] = {0, 0, 0, 0, 1};
    scb_.scb_i4_width = 13;
    EXPECT_EQ(show({n, 5, -DB_INT_TYPE, 0, -1}), "NULL         ");
}

TEST_F(Display, DatesNeedTheirWholeWidth) {
    u_i1 date[12] = {};
    show({date, 12, DB_DTE_TYPE, 0, -1}, 24, E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD1060_DISPLAY_SHORT);
    u_i1 ts[14] = {};
    show({ts, 14, DB_TSW_TYPE, 0, -1}, 48, E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD1060_DISPLAY_SHORT);
    u_i1 bits[2] = {0xA5, 0x80};
    show({bits, 2, DB_BIT_TYPE, 1, -1}, 8, E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD1060_DISPLAY_SHORT);
}

TEST(DisplayPad, RightJustifies) {
    char out[8];
    std::memset(out, '#', sizeof out);
    ad0_printfatt("ab", 2, 5, out);
    EXPECT_EQ(std::string(out, 6), "   ab#");
    std::memset(out, '#', sizeof out);
    ad0_printfatt("abcd", 4, 2, out);
    EXPECT_EQ(std::string(out, 5), "abcd#");
}

}  // namespace
