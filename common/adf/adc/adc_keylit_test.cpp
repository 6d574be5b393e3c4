// Key literals of values: quoted strings and their escapes in both styles,
// numbers, keys, NULL, and the refused types (decimal among them).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adc.h"
#include "common/hdr/adi.h"

namespace {

// Each test hands a typed value to adc_klen, which reserves a length, and adc_kcvt, which writes
// the value as query text, and compares both results with fixed or printf-made expectations. Most
// cases go through literal(), which calls the two in that order because the first sizes the buffer
// for the second. Cases where a call must fail, or where only the length matters, call the
// routines directly and read the error id from the session block. The last tests take hex digits
// straight from ad0_hexform and check numbers against snprintf.
constexpr i4 SQL = 1;
constexpr i4 QUEL = 2;

class KeyLiteral : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(adftest::init_session(scb_), E_DB_OK);
    }

    // The literal of `v` in `flags` style; checks that the length routine
    // reserves at least what the conversion writes.
    std::string literal(DB_VALUE_DESC v, i4 flags, i4* reserved = nullptr) {
        i4 need = 0;
        EXPECT_EQ(adc_klen(&scb_, flags, &v, &need), E_DB_OK) << std::hex << scb_.scb_error.err_id;
        // The 16 spare bytes let a small overrun land inside the vector, so it shows up as a
        // length above the reservation instead of damaging the heap.
        std::vector<char> text(static_cast<size_t>(need) + 16, '#');
        i4 len = 0;
        EXPECT_EQ(adc_kcvt(&scb_, flags, &v, text.data(), &len), E_DB_OK)
            << std::hex << scb_.scb_error.err_id;
        EXPECT_LE(len, need);
        // The written length counts the terminating zero, so the last counted byte must be that
        // zero: 'a'b' is five characters and gives 6.
        EXPECT_EQ(text[static_cast<size_t>(len) - 1], '\0');
        if (reserved) *reserved = need;
        return std::string(text.data());
    }

    // Builds a 2-byte count followed by the bytes, so "a'b" has a db_length of 5. The descriptor
    // points into buf_, and the next call overwrites it, so use one result before making another.
    DB_VALUE_DESC varchar(const std::string& s) {
        buf_.assign(s.size() + 2, 0);
        const u_i2 n = static_cast<u_i2>(s.size());
        std::memcpy(buf_.data(), &n, 2);
        std::memcpy(buf_.data() + 2, s.data(), s.size());
        DB_VALUE_DESC d{};
        d.db_data = buf_.data();
        d.db_length = static_cast<i4>(buf_.size());
        d.db_datatype = DB_VCH_TYPE;
        return d;
    }

    ADF_SESSION_BLOCK scb_;
    std::vector<char> buf_;
};

TEST_F(KeyLiteral, QuotedStringsInBothStyles) {
    // The reservation is the text plus its terminator. In QUEL an escape adds to the plain length:
    // a\b takes 3 + 1 characters, 2 quotes and 1 zero, which makes 7. In SQL a control character
    // turns the whole string into hex, so three bytes need 2 * 3 + 4 = 10.
    const struct {
        std::string value;
        i4 flags;
        std::string text;
        i4 reserved;
    } cases[] = {
        {"a'b", QUEL, "\"a'b\"", 6},
        {"a'b", SQL, "'a'b'", 6},
        {"a\\b", QUEL, "\"a\\\\b\"", 7},
        {"a\\b", SQL, "'a\\b'", 6},
        {"a\tb", QUEL, "\"a\\tb\"", 7},
        {"a\tb", SQL, "X'610962'", 10},
        {std::string("a\x01", 2), QUEL, "\"a\\001\"", 8},
        {std::string("a\x01", 2), SQL, "X'6101'", 8},
        {"", SQL, "''", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        i4 reserved = 0;
        EXPECT_EQ(literal(varchar(c.value), c.flags, &reserved), c.text);
        EXPECT_EQ(reserved, c.reserved);
    }
    // Without flags the session's query language decides.
    scb_.scb_query_language = DB_QUEL;
    EXPECT_EQ(literal(varchar("x"), 0), "\"x\"");
}

TEST_F(KeyLiteral, NumbersKeysAndBooleans) {
    i4 minus = -123;
    DB_VALUE_DESC v{&minus, 4, DB_INT_TYPE, 0, -1};
    i4 reserved = 0;
    EXPECT_EQ(literal(v, SQL, &reserved), "-123");
    // An integer's reservation follows its digits, not its storage size: "-123" needs 4 + 1, while
    // the lowest 4-byte integer needs 11 + 1.
    EXPECT_EQ(reserved, 5);
    i4 lowest = INT32_MIN;
    v.db_data = &lowest;
    EXPECT_EQ(literal(v, SQL, &reserved), "-2147483648");
    EXPECT_EQ(reserved, 12);
    i8 big = 9000000000LL;
    v = {&big, 8, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(literal(v, SQL), "9000000000");

    u_i1 key[8] = {0x00, 0x01, 0xAB, 0xFF, 0, 0, 0, 0x10};
    v = {key, 8, DB_TABKEY_TYPE, 0, -1};
    EXPECT_EQ(literal(v, SQL), "X'0001ABFF00000010'");

    u_i1 yes = 1;
    v = {&yes, 1, DB_BOO_TYPE, 0, -1};
    EXPECT_EQ(literal(v, SQL), "t");

    f8 f = 1.5;
    v = {&f, 8, DB_FLT_TYPE, 0, -1};
    const std::string text = literal(v, SQL);
    // Only fragments are checked here; NumbersAgainstPrintf compares the full float text.
    EXPECT_NE(text.find("1.5"), std::string::npos) << text;
    EXPECT_NE(text.find('e'), std::string::npos) << text;
}

TEST_F(KeyLiteral, MoneyAndReservedLengths) {
    // Money is held as a floating-point count of cents, so 123456.0 must read 1234.56.
    f8 cents = 123456.0;
    DB_VALUE_DESC v{&cents, 8, DB_MNY_TYPE, 0, -1};
    const std::string text = literal(v, SQL);
    EXPECT_EQ(text.rfind("money(", 0), 0u) << text;
    EXPECT_NE(text.find("1234.56)"), std::string::npos) << text;

    // Lengths reserved for forms whose text another facility writes.
    const struct {
        i2 type;
        i4 length;
        i2 prec;
        i4 reserved;
    } cases[] = {
        {DB_DTE_TYPE, 12, 0, 34}, {DB_TMW_TYPE, 10, 0, 40}, {DB_TSWO_TYPE, 14, 0, 48},
        {DB_INDS_TYPE, 12, 0, 54}, {DB_BIT_TYPE, 2, 4, 15}, {DB_BIT_TYPE, 2, 0, 19},
        {DB_LOGKEY_TYPE, 16, 0, 64},
    };
    u_i1 zeros[16] = {};
    for (const auto& c : cases) {
        DB_VALUE_DESC d{zeros, c.length, c.type, c.prec, -1};
        i4 len = 0;
        ASSERT_EQ(adc_klen(&scb_, SQL, &d, &len), E_DB_OK) << c.type;
        EXPECT_EQ(len, c.reserved) << c.type;
    }
    // A varying bit value begins with a 4-byte bit count, and the reservation follows that count:
    // 9 bits give 12, although the 2 data bytes could hold 16.
    i4 vbits[2] = {9, 0};
    DB_VALUE_DESC d{vbits, 6, DB_VBIT_TYPE, 0, -1};
    i4 len = 0;
    ASSERT_EQ(adc_klen(&scb_, SQL, &d, &len), E_DB_OK);
    EXPECT_EQ(len, 12);
}

TEST_F(KeyLiteral, NullIsTheWordNull) {
    // A negative type id marks a nullable value, whose last byte is the null indicator. The length
    // of 5 is therefore a 4-byte integer plus that byte.
    u_i1 value[5] = {0, 0, 0, 0, 1};
    DB_VALUE_DESC v{value, 5, -DB_INT_TYPE, 0, -1};
    i4 reserved = 0;
    EXPECT_EQ(literal(v, SQL, &reserved), "null");
    EXPECT_EQ(reserved, 5);
    // A nullable value that is not NULL is written as its value.
    value[0] = 7;
    // The descriptor still points at this array, so clearing the indicator is enough to make the
    // next call see the integer 7.
    value[4] = 0;
    EXPECT_EQ(literal(v, SQL), "7");
}

TEST_F(KeyLiteral, DecimalConversionReportsFailure) {
    // The literal text of a decimal is not written: the conversion says so
    // rather than returning success with nothing in the buffer.
    u_i1 pk[3] = {0x12, 0x34, 0x5C};
    // Precision and scale share one field as precision * 256 + scale, here 5 and 2. Five digits
    // and a sign nibble fill the 3 bytes.
    DB_VALUE_DESC v{pk, 3, DB_DEC_TYPE, 5 * 256 + 2, -1};
    i4 len = -7;
    // The length routine accepts a decimal, so its success does not tell a caller that the
    // conversion will succeed.
    ASSERT_EQ(adc_klen(&scb_, SQL, &v, &len), E_DB_OK);
    EXPECT_EQ(len, 41);
    char text[64];
    len = -7;
    EXPECT_EQ(adc_kcvt(&scb_, SQL, &v, text, &len), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

TEST_F(KeyLiteral, AnsiDateTypesHaveALengthButNoText) {
    u_i1 date[4] = {};
    DB_VALUE_DESC v{date, 4, DB_ADTE_TYPE, 0, -1};
    i4 len = 0;
    ASSERT_EQ(adc_klen(&scb_, SQL, &v, &len), E_DB_OK);
    EXPECT_EQ(len, 19);
    char text[64];
    EXPECT_EQ(adc_kcvt(&scb_, SQL, &v, text, &len), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

TEST_F(KeyLiteral, BadLengths) {
    char three[3] = {};
    // Three bytes is a length of neither an integer nor a float. adc_klen is called directly
    // because literal() expects success.
    DB_VALUE_DESC v{three, 3, DB_INT_TYPE, 0, -1};
    i4 len = 0;
    EXPECT_EQ(adc_klen(&scb_, SQL, &v, &len), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2005_BAD_DTLEN);
    v.db_datatype = DB_FLT_TYPE;
    EXPECT_EQ(adc_klen(&scb_, SQL, &v, &len), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2005_BAD_DTLEN);
}

TEST_F(KeyLiteral, HexFormAgainstPython) {
    // Expected digits: bytes.hex().upper() in Python.
    const struct {
        std::vector<u_i1> bytes;
        const char* hex;
    } cases[] = {
        {{}, ""},
        {{0x00, 0xFF}, "00FF"},
        {{0x12, 0xAB, 0xCD, 0xEF}, "12ABCDEF"},
        {{0, 15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 165, 180, 195, 210, 225, 240, 255},
         "000F1E2D3C4B5A69788796A5B4C3D2E1F0FF"},
    };
    for (const auto& c : cases) {
        // The text needs two digits a byte plus X, two quotes and the zero; the 8 further '#'
        // bytes reveal a write past the end. With no bytes the result is X'' and a length of 4.
        std::vector<char> text(2 * c.bytes.size() + 4 + 8, '#');
        i4 len = 0;
        ASSERT_EQ(ad0_hexform(&scb_, SQL, c.bytes.data(), static_cast<i4>(c.bytes.size()), text.data(), &len),
                  E_DB_OK);
        EXPECT_EQ(std::string(text.data()), std::string("X'") + c.hex + "'");
        EXPECT_EQ(len, static_cast<i4>(2 * c.bytes.size() + 4));
        EXPECT_EQ(text[static_cast<size_t>(len)], '#');  // nothing past the length
    }
}

TEST_F(KeyLiteral, NumbersAgainstPrintf) {
    char ref[64];
    for (const i8 x : {i8{0}, i8{-1}, i8{42}, i8{INT32_MAX}, i8{INT32_MIN}, i8{-32768}}) {
        i4 v4 = static_cast<i4>(x);
        std::snprintf(ref, sizeof ref, "%d", v4);
        EXPECT_EQ(literal({&v4, 4, DB_INT_TYPE, 0, -1}, SQL), ref);
    }
    for (const i8 x : {i8{INT64_MIN}, i8{INT64_MAX}, i8{-9000000000}}) {
        i8 v8 = x;
        std::snprintf(ref, sizeof ref, "%lld", static_cast<long long>(x));
        EXPECT_EQ(literal({&v8, 8, DB_INT_TYPE, 0, -1}, SQL), ref);
    }
    i2 v2 = -300;
    EXPECT_EQ(literal({&v2, 2, DB_INT_TYPE, 0, -1}, SQL), "-300");
    i1 v1 = -128;
    EXPECT_EQ(literal({&v1, 1, DB_INT_TYPE, 0, -1}, SQL), "-128");

    // Floats: printf's exponential form with the float writer's three
    // exponent digits (its documented difference); positive values fill
    // the field with one integer digit.
    const auto exponential = [](f8 x, int prec) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", prec, x);
        std::string t = buf;
        // An exponent part of four characters has two digits, so a zero goes in before them: e+00
        // becomes e+000, while e-300 already has three and stays.
        if (t.size() - t.find('e') == 4) t.insert(t.size() - 2, "0");  // e+NN
        return t;
    };
    for (const f8 x : {1.5, 123456.789, 1e-300, 6.02214076e23}) {
        f8 v8 = x;
        EXPECT_EQ(literal({&v8, 8, DB_FLT_TYPE, 0, -1}, SQL), exponential(x, 15)) << x;
        // 1e-300 would become zero in single precision, so it is raised to 1e-30. The reference is
        // formatted from the rounded v4, not from x, to compare the same number.
        f4 v4 = static_cast<f4>(x < 1e-30 ? 1e-30 : x);
        EXPECT_EQ(literal({&v4, 4, DB_FLT_TYPE, 0, -1}, SQL), exponential(v4, 6)) << x;
    }
    // Money: the amount in units with two fraction digits, printf's "%.2f".
    for (const f8 cents : {123456.0, -5.0, 0.0, 99999999999999.0}) {
        f8 m = cents;
        // Dividing by 100 turns cents into units, so -5 must give money(-0.05) with its leading
        // zero.
        std::snprintf(ref, sizeof ref, "money(%.2f)", cents / 100.0);
        EXPECT_EQ(literal({&m, 8, DB_MNY_TYPE, 0, -1}, SQL), ref) << cents;
    }
}

}  // namespace
