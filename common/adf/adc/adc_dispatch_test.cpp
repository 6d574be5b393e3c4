// The datatype service dispatchers through the real catalogs: length
// checks, comparisons with NULL ordering, empty values, the null test,
// value checks, segment lengths, external types and value conversion.

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/ex.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adc.h"
#include "common/hdr/adi.h"

namespace {

// Calls the datatype service entry points with hand-made descriptors and checks status, error id
// and the bytes or lengths they produce. This helper ties a buffer to a type, length, precision
// and collation without copying it, so the buffer must outlive the descriptor. A nullable value
// carries the negated type and one extra byte at its end, whose low bit marks NULL; many tests
// turn a plain case into a nullable one that way. The fixture supplies a fresh session block,
// which carries settings into the calls and error ids out of them. Conversions also go through
// convert(), which lets a routine continue after an exception and records its number.
DB_VALUE_DESC desc(void* data, i4 len, i2 type, i2 prec = 0, i2 coll = -1) {
    DB_VALUE_DESC d{};
    d.db_data = data;
    d.db_length = len;
    d.db_datatype = type;
    d.db_prec = prec;
    d.db_collation = coll;
    return d;
}

// Takes ints so that hex constants and characters can be listed without casts; each is cut to its
// low eight bits.
std::vector<u_i1> bytes(std::initializer_list<int> b) {
    std::vector<u_i1> v;
    for (int x : b) v.push_back(static_cast<u_i1>(x));
    return v;
}

// Gives the value's bytes in the machine's own order. The type fixes the length: raw<i2>(-1) is
// two bytes and raw<i8>(-1) eight, which lets a table mix widths.
template <class T>
std::vector<u_i1> raw(T v) {
    std::vector<u_i1> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

using adftest::counted;

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // The session must be set up before a dispatcher is called. A fatal failure here keeps
        // GoogleTest from running the test body.
        ASSERT_EQ(adftest::init_session(scb_), E_DB_OK);
    }
    // Some tests change its settings, such as the UTF-8 flag or the peer capabilities. Each test
    // gets its own fixture, so no test has to restore them.
    ADF_SESSION_BLOCK scb_;
};

// ---------------------------------------------------------------------------
// Length check.

struct LenCase {
    i2 type;
    // Gives the direction. With true, n is the length a user declares and the result is the stored
    // size; with false, n is the stored size and the result the user's length. A varchar of 10
    // gives 12, and 12 gives 10 back.
    bool usr;
    i4 n;
    // For a decimal this is precision * 256 + scale. For an internal bit length it is the number
    // of bits used in the last byte.
    i2 prec;
    i4 error;     // 0: good
    // Not examined in rows that expect an error, where it is simply 0.
    i4 out_len;
    i2 out_prec;
};

TEST_F(Dispatch, LengthCheckPerDatatype) {
    // An nvarchar of 10 takes 2 * 10 + 2 = 22 bytes. 12 bits take 2 bytes with 4 bits used in the
    // last, and back again (2 - 1) * 8 + 4 = 12; bit varying adds a four-byte count. A float
    // declared with 23 is stored in 4 bytes, with 24 in 8. decimal(5,2) must come with 3 bytes,
    // and a scale of 6 over a precision of 5 is refused.
    const LenCase cases[] = {
        // char, c, byte
        {DB_CHA_TYPE, true, 10, 0, 0, 10, 0},
        {DB_CHA_TYPE, true, 0, 0, 0x22008, 0, 0},
        {DB_CHA_TYPE, true, 32001, 0, 0x22006, 0, 0},
        {DB_CHA_TYPE, false, 0, 0, 0x22005, 0, 0},
        {DB_CHR_TYPE, false, 32000, 0, 0, 32000, 0},
        {DB_BYTE_TYPE, true, 5, 0, 0, 5, 0},
        // varchar, text, byte varying, longtext
        {DB_VCH_TYPE, true, 10, 0, 0, 12, 0},
        {DB_VCH_TYPE, false, 12, 0, 0, 10, 0},
        {DB_VCH_TYPE, false, 2, 0, 0, 0, 0},
        {DB_VCH_TYPE, false, 1, 0, 0x22005, 0, 0},
        {DB_VCH_TYPE, false, 32003, 0, 0x22005, 0, 0},
        {DB_TXT_TYPE, true, 32000, 0, 0, 32002, 0},
        {DB_VBYTE_TYPE, true, 32001, 0, 0x22006, 0, 0},
        {DB_LTXT_TYPE, true, 40000, 0, 0, 40002, 0},
        // national
        {DB_NCHR_TYPE, true, 10, 0, 0, 20, 0},
        {DB_NCHR_TYPE, false, 20, 0, 0, 10, 0},
        {DB_NCHR_TYPE, false, 21, 0, 0x22005, 0, 0},
        {DB_NVCHR_TYPE, true, 10, 0, 0, 22, 0},
        {DB_NVCHR_TYPE, false, 22, 0, 0, 10, 0},
        {DB_NVCHR_TYPE, false, 21, 0, 0x22005, 0, 0},
        {DB_NVCHR_TYPE, true, 16001, 0, 0x22006, 0, 0},
        // numbers
        {DB_INT_TYPE, true, 8, 0, 0, 8, 0},
        {DB_INT_TYPE, true, 3, 0, 0x22006, 0, 0},
        {DB_INT_TYPE, false, 3, 0, 0x22005, 0, 0},
        {DB_FLT_TYPE, true, 23, 0, 0, 4, 0},
        {DB_FLT_TYPE, true, 24, 0, 0, 8, 0},
        {DB_FLT_TYPE, true, 54, 0, 0x22006, 0, 0},
        {DB_FLT_TYPE, false, 6, 0, 0x22005, 0, 0},
        {DB_DEC_TYPE, true, 3, 5 * 256 + 2, 0, 3, 5 * 256 + 2},
        {DB_DEC_TYPE, false, 20, 39 * 256 + 39, 0, 20, 39 * 256 + 39},
        {DB_DEC_TYPE, true, 4, 5 * 256 + 2, 0x2200B, 0, 0},
        {DB_DEC_TYPE, true, 3, 5 * 256 + 6, 0x2200C, 0, 0},
        {DB_DEC_TYPE, true, 21, 40 * 256, 0x2200B, 0, 0},
        // bits
        {DB_BIT_TYPE, true, 12, 0, 0, 2, 4},
        {DB_BIT_TYPE, true, 16, 0, 0, 2, 8},
        {DB_BIT_TYPE, true, 0, 0, 0x22005, 0, 0},
        {DB_BIT_TYPE, false, 2, 4, 0, 12, 1},
        {DB_VBIT_TYPE, true, 12, 0, 0, 6, 4},
        {DB_VBIT_TYPE, false, 6, 4, 0, 12, 1},
        {DB_VBIT_TYPE, true, 16033, 0, 0x22005, 0, 0},
        // types without a user length
        {DB_DTE_TYPE, true, 0, 0, 0, 12, 0},
        {DB_DTE_TYPE, true, 5, 0, 0x22007, 0, 0},
        {DB_DTE_TYPE, false, 12, 0, 0, 0, 0},
        {DB_DTE_TYPE, false, 11, 0, 0x22005, 0, 0},
        {DB_MNY_TYPE, true, 0, 0, 0, 8, 0},
        {DB_TMWO_TYPE, true, 0, 3, 0, 10, 3},
        {DB_TMWO_TYPE, false, 8, 3, 0, 0, 3},
        {DB_TSW_TYPE, false, 12, 9, 0, 0, 9},
        {DB_INDS_TYPE, true, 0, 6, 0, 12, 6},
        {DB_INYM_TYPE, true, 0, 0, 0, 3, 0},
        {DB_BOO_TYPE, false, 1, 0, 0, 0, 0},
        {DB_LOGKEY_TYPE, true, 0, 0, 0, 16, 0},
        {DB_TABKEY_TYPE, true, 0, 0, 0, 8, 0},
        {DB_LVCH_TYPE, true, 0, 0, 0, 32, 0},
        {DB_LNLOC_TYPE, false, 16, 0, 0, 0, 0},
        {DB_GEOM_TYPE, false, 31, 0, 0x22005, 0, 0},
    };
    for (const LenCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.usr ? " user " : " internal ") +
                     std::to_string(c.n));
        // No data is needed, since the check works from the type, length and precision alone.
        DB_VALUE_DESC in = desc(nullptr, c.n, c.type, c.prec, 3);
        DB_VALUE_DESC out{};
        const DB_STATUS st = adc_lenchk(&scb_, c.usr, &in, &out);
        if (c.error != 0) {
            // The error id tells the refusals apart: the same length of 3 for an integer gives one
            // id for a user length and another for an internal one.
            EXPECT_NE(st, E_DB_OK);
            EXPECT_EQ(scb_.scb_error.err_id, c.error);
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << std::hex << scb_.scb_error.err_id;
        EXPECT_EQ(out.db_datatype, c.type);
        EXPECT_EQ(out.db_length, c.out_len);
        EXPECT_EQ(out.db_prec, c.out_prec);
    }
}

TEST_F(Dispatch, LengthCheckOfNullableTypes) {
    DB_VALUE_DESC in = desc(nullptr, 10, -DB_VCH_TYPE);
    DB_VALUE_DESC out{};
    ASSERT_EQ(adc_lenchk(&scb_, 1, &in, &out), E_DB_OK);
    EXPECT_EQ(out.db_datatype, -DB_VCH_TYPE);
    // 10 characters, two bytes of count and one null byte make 13.
    EXPECT_EQ(out.db_length, 13);

    in = desc(nullptr, 13, -DB_VCH_TYPE);
    // The way back takes off both the null byte and the count: 13 - 1 - 2 = 10.
    ASSERT_EQ(adc_lenchk(&scb_, 0, &in, &out), E_DB_OK);
    EXPECT_EQ(out.db_datatype, -DB_VCH_TYPE);
    EXPECT_EQ(out.db_length, 10);

    // Without a result descriptor only the check is made.
    in = desc(nullptr, 5, -DB_INT_TYPE);
    // Five bytes are a four-byte integer and its null byte. Six would leave a five-byte integer, a
    // width that is refused.
    EXPECT_EQ(adc_lenchk(&scb_, 0, &in, nullptr), E_DB_OK);
    in.db_length = 6;
    EXPECT_EQ(adc_lenchk(&scb_, 0, &in, nullptr), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2005_BAD_DTLEN);
}

TEST_F(Dispatch, LengthCheckOfUtf8SessionsHalvesStrings) {
    scb_.scb_utf8 = 1;
    // 16001 is one more than half of 32000, the limit for a char in a session without the UTF-8
    // flag.
    DB_VALUE_DESC in = desc(nullptr, 16001, DB_CHA_TYPE, 0, 1);
    DB_VALUE_DESC out{};
    EXPECT_EQ(adc_lenchk(&scb_, 1, &in, &out), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2006_BAD_DTUSRLEN);
    // The collation decides whether the halved limit applies: with 7 the same length passes, and
    // the collation is handed on to the result.
    in.db_collation = 7;
    EXPECT_EQ(adc_lenchk(&scb_, 1, &in, &out), E_DB_OK);
    EXPECT_EQ(out.db_length, 16001);
    EXPECT_EQ(out.db_collation, 7);
}

TEST_F(Dispatch, LengthCheckRefusesUnknownDatatypes) {
    // The negative id checks that the nullable form of an unknown type is refused like the plain
    // ids.
    for (i2 bad : {i2(0), i2(128), i2(8191), i2(-300)}) {
        DB_VALUE_DESC in = desc(nullptr, 4, bad);
        EXPECT_EQ(adc_lenchk(&scb_, 1, &in, nullptr), E_DB_ERROR) << bad;
        EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
    }
}

TEST_F(Dispatch, BooleanLengthCheck) {
    // This calls the boolean's own routine without the dispatcher. An internal boolean must have
    // length 1, and its user length comes out as 0.
    DB_VALUE_DESC in = desc(nullptr, 1, DB_BOO_TYPE);
    DB_VALUE_DESC out{};
    EXPECT_EQ(adc_2lenchk_bool(&scb_, 0, &in, &out), E_DB_OK);
    EXPECT_EQ(out.db_length, 0);
    in.db_length = 2;
    EXPECT_EQ(adc_2lenchk_bool(&scb_, 0, &in, &out), E_DB_ERROR);
    // As a user length the same 2 is accepted and the stored size is 1 regardless.
    EXPECT_EQ(adc_2lenchk_bool(&scb_, 1, &in, &out), E_DB_OK);
    EXPECT_EQ(out.db_length, 1);
    // A descriptor of another type is a wrong call and not bad user input, so the status is
    // severe.
    in.db_datatype = DB_INT_TYPE;
    EXPECT_EQ(adc_2lenchk_bool(&scb_, 1, &in, &out), E_DB_SEVERE);
}

// ---------------------------------------------------------------------------
// Comparison.

struct CmpCase {
    // Shown when a row fails, and also used in the loop to pick out the NaN row, so renaming that
    // row changes the test.
    const char* what;
    i2 type;
    // The operand's length is the size of this vector, which is how rows compare values of
    // different widths.
    std::vector<u_i1> a;
    i2 prec_a;
    std::vector<u_i1> b;
    i2 prec_b;
    // Expected sign for a against b; the loop also expects the opposite sign with the operands
    // swapped.
    int sign;  // -1, 0, 1
};

// A comparison may answer with any positive or negative number, so only its sign is compared.
int sign_of(i4 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST_F(Dispatch, ComparePerBuiltinFamily) {
    // A four-byte 0.1 equals an eight-byte 0.1, although widened it is slightly larger, so mixed
    // widths are compared in the shorter precision; two eight-byte values are not. Decimals
    // compare by value: 15 0C with scale 2 and 01 5C with scale 1 are both 1.5. Bits 101 and 1010
    // have the same byte A0 and differ in the number of bits, the shorter sorting first. Byte
    // strings act as if filled up with zero bytes.
    const CmpCase cases[] = {
        {"int 5 < 7", DB_INT_TYPE, raw<i4>(5), 0, raw<i4>(7), 0, -1},
        {"int2 -1 = int8 -1", DB_INT_TYPE, raw<i2>(-1), 0, raw<i8>(-1), 0, 0},
        {"int1 100 > int4 -100", DB_INT_TYPE, raw<i1>(100), 0, raw<i4>(-100), 0, 1},
        {"float 0.1f = 0.1", DB_FLT_TYPE, raw<f4>(0.1f), 0, raw<f8>(0.1), 0, 0},
        {"float8 0.1 < 0.1000000001", DB_FLT_TYPE, raw<f8>(0.1), 0, raw<f8>(0.1000000001), 0, -1},
        {"float NaN", DB_FLT_TYPE, raw<f8>(std::nan("")), 0, raw<f8>(1.0), 0, 1},
        {"decimal 1.50 = 1.5", DB_DEC_TYPE, bytes({0x15, 0x0C}), 3 * 256 + 2, bytes({0x01, 0x5C}),
         2 * 256 + 1, 0},
        {"decimal -1 < 0.01", DB_DEC_TYPE, bytes({0x01, 0xD}), 1 * 256, bytes({0x00, 0x1C}),
         3 * 256 + 2, -1},
        {"boolean false < true", DB_BOO_TYPE, bytes({0}), 0, bytes({1}), 0, -1},
        {"bit 101 < 1010", DB_BIT_TYPE, bytes({0xA0}), 3, bytes({0xA0}), 4, -1},
        {"bit 110 > 101", DB_BIT_TYPE, bytes({0xC0}), 3, bytes({0xA0}), 3, 1},
        {"byte 41 = 41 00", DB_BYTE_TYPE, bytes({0x41}), 0, bytes({0x41, 0x00}), 0, 0},
        {"byte 41 < 41 01", DB_BYTE_TYPE, bytes({0x41}), 0, bytes({0x41, 0x01}), 0, -1},
        {"byte 42 > 41 ff", DB_BYTE_TYPE, bytes({0x42}), 0, bytes({0x41, 0xFF}), 0, 1},
    };
    for (const CmpCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is const while a descriptor takes a writable pointer, so each row is copied
        // first.
        std::vector<u_i1> a = c.a, b = c.b;
        DB_VALUE_DESC da = desc(a.data(), static_cast<i4>(a.size()), c.type, c.prec_a);
        DB_VALUE_DESC db = desc(b.data(), static_cast<i4>(b.size()), c.type, c.prec_b);
        i4 cmp = 99;
        ASSERT_EQ(adc_compare(&scb_, &da, &db, &cmp), E_DB_OK);
        EXPECT_EQ(sign_of(cmp), c.sign);
        ASSERT_EQ(adc_compare(&scb_, &db, &da, &cmp), E_DB_OK);
        // The NaN row is fixed in one direction only; swapped, it must succeed but no sign is
        // asked for.
        if (std::string(c.what) != "float NaN") {
            EXPECT_EQ(sign_of(cmp), -c.sign);
        }
    }

    // Varying bit and byte values.
    std::vector<u_i1> vb1 = raw<i4>(3), vb2 = raw<i4>(4);
    vb1.push_back(0xA0);
    vb2.push_back(0xA0);
    DB_VALUE_DESC a = desc(vb1.data(), 5, DB_VBIT_TYPE), b = desc(vb2.data(), 5, DB_VBIT_TYPE);
    i4 cmp = 0;
    ASSERT_EQ(adc_compare(&scb_, &a, &b, &cmp), E_DB_OK);
    EXPECT_LT(cmp, 0);
    // The second string is given its length of 4 because a literal would end at the first zero
    // byte. "AB" with count 2 and "AB" with two zero bytes counted must be equal.
    std::vector<u_i1> y1 = counted("AB", 4), y2 = counted(std::string("AB\0\0", 4));
    a = desc(y1.data(), 6, DB_VBYTE_TYPE);
    b = desc(y2.data(), 6, DB_VBYTE_TYPE);
    ASSERT_EQ(adc_compare(&scb_, &a, &b, &cmp), E_DB_OK);
    EXPECT_EQ(cmp, 0);
}

// One non-NULL value and its nullable NULL of a datatype.
struct NullCase {
    i2 type;
    // Length of the plain value; the test adds the null byte itself.
    i4 len;
};

TEST_F(Dispatch, NullSortsAfterEveryValueOfEveryFamily) {
    const NullCase types[] = {
        {DB_INT_TYPE, 4}, {DB_FLT_TYPE, 8}, {DB_DEC_TYPE, 3}, {DB_MNY_TYPE, 8},
        {DB_BOO_TYPE, 1}, {DB_BIT_TYPE, 1}, {DB_VBIT_TYPE, 5}, {DB_BYTE_TYPE, 4},
        {DB_VBYTE_TYPE, 6}, {DB_CHA_TYPE, 4}, {DB_VCH_TYPE, 6}, {DB_CHR_TYPE, 4},
        {DB_TXT_TYPE, 6}, {DB_NCHR_TYPE, 4}, {DB_NVCHR_TYPE, 6}, {DB_DTE_TYPE, 12},
        {DB_ADTE_TYPE, 4}, {DB_TSWO_TYPE, 14}, {DB_INDS_TYPE, 12}, {DB_LOGKEY_TYPE, 16},
        {DB_TABKEY_TYPE, 8}, {DB_LVCH_TYPE, 32}, {DB_GEOM_TYPE, 32},
    };
    for (const NullCase& t : types) {
        SCOPED_TRACE("type " + std::to_string(t.type));
        std::vector<u_i1> value(static_cast<size_t>(t.len) + 1, 0);
        std::vector<u_i1> null(static_cast<size_t>(t.len) + 1, 0);
        // The value bytes are zero in both buffers, so the difference in order can only come from
        // this last byte.
        null.back() = 1;
        DB_VALUE_DESC v = desc(value.data(), t.len + 1, static_cast<i2>(-t.type), 3 * 256);
        DB_VALUE_DESC n = desc(null.data(), t.len + 1, static_cast<i2>(-t.type), 3 * 256);
        // The same buffer described without its last byte, so a plain value is compared with a
        // nullable NULL of its type.
        DB_VALUE_DESC plain = desc(value.data(), t.len, t.type, 3 * 256);
        i4 cmp = 0;
        ASSERT_EQ(adc_compare(&scb_, &n, &v, &cmp), E_DB_OK);
        EXPECT_GT(cmp, 0);
        ASSERT_EQ(adc_compare(&scb_, &v, &n, &cmp), E_DB_OK);
        EXPECT_LT(cmp, 0);
        ASSERT_EQ(adc_compare(&scb_, &plain, &n, &cmp), E_DB_OK);
        EXPECT_LT(cmp, 0);
        // Preset to a nonzero number, so the 0 for two NULLs must have been written by the call.
        cmp = 5;
        ASSERT_EQ(adc_compare(&scb_, &n, &n, &cmp), E_DB_OK);
        EXPECT_EQ(cmp, 0);
    }
}

TEST_F(Dispatch, CompareOfNullableValuesStripsTheNullByte) {
    // With a length of 5 the first byte of the second integer serves as the null byte; 0 there
    // means the value is not NULL.
    i4 five[2] = {5, 0}, seven[2] = {7, 0};
    DB_VALUE_DESC a = desc(five, 5, -DB_INT_TYPE), b = desc(seven, 5, -DB_INT_TYPE);
    i4 cmp = 0;
    ASSERT_EQ(adc_compare(&scb_, &a, &b, &cmp), E_DB_OK);
    EXPECT_LT(cmp, 0);
    // A nullable value against a plain one of the same type.
    DB_VALUE_DESC c = desc(seven, 4, DB_INT_TYPE);
    ASSERT_EQ(adc_compare(&scb_, &c, &a, &cmp), E_DB_OK);
    EXPECT_GT(cmp, 0);
}

// Operands whose bytes cannot hold their value are refused before a byte
// outside them is read (the vectors are exactly the values' size).
TEST_F(Dispatch, CompareRefusesOperandsShorterThanTheirForm) {
    struct Case {
        const char* what;
        // The two sides of a row share type and precision, so a refusal must come from the length
        // of a. decimal(5) needs 3 bytes, and 4 with the null byte, where a has 2 and 3.
        i2 type;
        i2 prec;
        std::vector<u_i1> a, b;  // a is short, b sound
    } cases[] = {
        {"a nullable integer of no bytes", static_cast<i2>(-DB_INT_TYPE), 0, {}, bytes({5, 0, 0, 0, 0})},
        {"decimal(5) in 2 bytes", DB_DEC_TYPE, 5 * 256, bytes({0x12, 0x34}), bytes({0, 0, 0x0C})},
        {"nullable decimal(5) in 2 bytes and the null byte", static_cast<i2>(-DB_DEC_TYPE), 5 * 256,
         bytes({0x12, 0x34, 0}), bytes({0, 0, 0x0C, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u_i1> a = c.a, b = c.b;
        a.reserve(1);  // a block of its own even when empty
        DB_VALUE_DESC da = desc(a.data(), static_cast<i4>(a.size()), c.type, c.prec);
        DB_VALUE_DESC db = desc(b.data(), static_cast<i4>(b.size()), c.type, c.prec);
        // The short operand is tried on either side, since checking the first one alone would pass
        // half of this.
        for (const bool first : {true, false}) {
            i4 cmp = 99;
            // Cleared before each call, otherwise the id left by the previous pass would satisfy
            // the check below.
            scb_.scb_error.err_id = 0;
            EXPECT_EQ(first ? adc_compare(&scb_, &da, &db, &cmp) : adc_compare(&scb_, &db, &da, &cmp), E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, E_AD1014_BAD_VALUE);
        }
    }
}

TEST_F(Dispatch, CompareNeedsTheSameDatatype) {
    i4 i = 5;
    f8 f = 5.0;
    DB_VALUE_DESC a = desc(&i, 4, DB_INT_TYPE), b = desc(&f, 8, DB_FLT_TYPE);
    i4 cmp = 0;
    // 5 and 5.0 are equal as numbers, but the comparison converts nothing and refuses the pair by
    // its types.
    EXPECT_EQ(adc_compare(&scb_, &a, &b, &cmp), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD3001_DTS_NOT_SAME);
    // char with varchar is allowed (here against a NULL, which needs no string rules).
    char c[3] = {'a', 'b', 'c'};
    // Two bytes of count, two of text and the null byte, which is set.
    u_i1 vnull[5] = {0, 0, 0, 0, 1};
    a = desc(c, 3, DB_CHA_TYPE);
    b = desc(vnull, 5, -DB_VCH_TYPE);
    ASSERT_EQ(adc_compare(&scb_, &a, &b, &cmp), E_DB_OK);
    EXPECT_LT(cmp, 0);
}

// ---------------------------------------------------------------------------
// Empty values and the null test.

struct EmptyCase {
    i2 type;
    i4 len;
    std::vector<u_i1> want;  // the leading bytes written
};

TEST_F(Dispatch, EmptyValuePerDatatype) {
    // Fixed-length text becomes blanks, two bytes each for nchar, while varying text becomes a
    // zero count. An empty decimal(5) is 00 00 0C, five zero digits and a plus sign. Rows whose
    // list is shorter than their length, such as the long varchar with 12 of 32 bytes, leave the
    // rest unchecked.
    const EmptyCase cases[] = {
        {DB_CHA_TYPE, 3, bytes({' ', ' ', ' '})},
        {DB_CHR_TYPE, 2, bytes({' ', ' '})},
        {DB_NCHR_TYPE, 4, bytes({0x20, 0, 0x20, 0})},
        {DB_VCH_TYPE, 6, bytes({0, 0, 0})},
        {DB_TXT_TYPE, 4, bytes({0, 0, 0})},
        {DB_NVCHR_TYPE, 6, bytes({0, 0})},
        {DB_BYTE_TYPE, 3, bytes({0, 0, 0})},
        {DB_VBIT_TYPE, 6, bytes({0, 0, 0, 0})},
        {DB_INT_TYPE, 2, bytes({0, 0})},
        {DB_FLT_TYPE, 4, raw<f4>(0.0f)},
        {DB_FLT_TYPE, 8, raw<f8>(0.0)},
        {DB_MNY_TYPE, 8, raw<f8>(0.0)},
        {DB_DEC_TYPE, 3, bytes({0, 0, 0x0C})},
        {DB_BOO_TYPE, 1, bytes({0})},
        {DB_DTE_TYPE, 12, std::vector<u_i1>(12, 0)},
        {DB_TMW_TYPE, 10, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0})},
        {DB_TSTMP_TYPE, 14, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0})},
        {DB_INYM_TYPE, 3, bytes({0, 0, 0})},
        {DB_LVCH_TYPE, 32, std::vector<u_i1>(12, 0)},
        {DB_LCLOC_TYPE, 16, bytes({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        // One byte more than the value is allocated and filled with AA, so that a write past the
        // end can be seen in it.
        std::vector<u_i1> v(static_cast<size_t>(c.len) + 1, 0xAA);
        // The precision is given for each type but matters to the decimal row, where 5 goes with
        // the length of 3.
        DB_VALUE_DESC d = desc(v.data(), c.len, c.type, 5 * 256);
        ASSERT_EQ(adc_getempty(&scb_, &d), E_DB_OK);
        EXPECT_EQ(std::vector<u_i1>(v.begin(), v.begin() + static_cast<long>(c.want.size())), c.want);
        EXPECT_EQ(v[static_cast<size_t>(c.len)], 0xAA) << "wrote past the value";
    }
}

TEST_F(Dispatch, EmptyValueOfANullableTypeIsNull) {
    std::vector<u_i1> v(5, 0xAA);
    // The null byte starts as not NULL, so the bit found afterwards was set by the call.
    v[4] = 0;
    DB_VALUE_DESC d = desc(v.data(), 5, -DB_INT_TYPE);
    ASSERT_EQ(adc_getempty(&scb_, &d), E_DB_OK);
    EXPECT_EQ(v[4] & 1, 1);
    EXPECT_EQ(v[0], 0xAA);  // the value bytes stay
    i4 isnull = 0;
    ASSERT_EQ(adc_isnull(&scb_, &d, &isnull), E_DB_OK);
    EXPECT_EQ(isnull, 1);

    // A long varchar also gets the long-value header 1, 0, 0.
    std::vector<u_i1> lv(33, 0xAA);
    d = desc(lv.data(), 33, -DB_LVCH_TYPE);
    ASSERT_EQ(adc_getempty(&scb_, &d), E_DB_OK);
    i4 head[3];
    // The header is three four-byte integers at the start of the value, copied out to be read as
    // numbers.
    std::memcpy(head, lv.data(), 12);
    EXPECT_EQ(head[0], 1);
    EXPECT_EQ(head[1], 0);
    EXPECT_EQ(head[2], 0);
    EXPECT_EQ(lv[32] & 1, 1);
}

TEST_F(Dispatch, NullTest) {
    i4 v[2] = {0, 0};
    DB_VALUE_DESC plain = desc(v, 4, DB_INT_TYPE), nullable = desc(v, 5, -DB_INT_TYPE);
    // Preset to neither 0 nor 1, so the first check proves that an answer was written for a plain
    // type too.
    i4 isnull = 7;
    ASSERT_EQ(adc_isnull(&scb_, &plain, &isnull), E_DB_OK);
    EXPECT_EQ(isnull, 0);
    ASSERT_EQ(adc_isnull(&scb_, &nullable, &isnull), E_DB_OK);
    EXPECT_EQ(isnull, 0);
    // Byte 4 lies behind the four value bytes. Setting it makes the nullable view NULL without
    // touching the value.
    reinterpret_cast<u_i1*>(v)[4] = 1;
    ASSERT_EQ(adc_isnull(&scb_, &nullable, &isnull), E_DB_OK);
    EXPECT_EQ(isnull, 1);
    DB_VALUE_DESC bad = desc(v, 4, 200);
    EXPECT_EQ(adc_isnull(&scb_, &bad, &isnull), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

// ---------------------------------------------------------------------------
// Value check.

struct ValCase {
    const char* what;
    i2 type;
    std::vector<u_i1> v;
    i2 prec;
    // The verdict on the plain value; its nullable form must get the same one while the null bit
    // is clear.
    bool valid;
};

// Builds a 12-byte date: status in byte 0, bits 16 to 23 of the day in byte 1, then year, month
// and the low 16 bits of the day as two-byte integers, and four zero bytes. Day 70000 is split
// into 1 and 4464.
std::vector<u_i1> varneldate(int status, int year, int month, int day) {
    std::vector<u_i1> d(12, 0);
    d[0] = static_cast<u_i1>(status);
    d[1] = static_cast<u_i1>(day >> 16);
    const i2 y = static_cast<i2>(year), m = static_cast<i2>(month);
    const u_i2 dl = static_cast<u_i2>(day & 0xFFFF);
    std::memcpy(&d[2], &y, 2);
    std::memcpy(&d[4], &m, 2);
    std::memcpy(&d[6], &dl, 2);
    return d;
}

TEST_F(Dispatch, ValueCheckPerDatatype) {
    std::vector<u_i1> nul_text = counted(std::string("a\0b", 3));
    std::vector<u_i1> long_count = counted("abc");
    // The low byte of the count is raised to 4 while three characters follow, so the count reaches
    // past the value.
    long_count[0] = 4;
    // 9 bits fit in the two bytes that follow the count. The variant below claims 17, one more
    // than two bytes hold.
    std::vector<u_i1> vbit = raw<i4>(9);
    vbit.push_back(0);
    vbit.push_back(0);
    std::vector<u_i1> vbit_over = raw<i4>(17);
    vbit_over.push_back(0);
    vbit_over.push_back(0);
    // A count of 2 followed by four bytes, room for exactly two units.
    std::vector<u_i1> nv = raw<i2>(2);
    for (int i = 0; i < 4; ++i) nv.push_back(0);
    std::vector<u_i1> nv_neg = raw<i2>(-1);
    // Several rows lie right at a limit, as with money, where 99999999999999 passes and one more
    // does not. decimal(2) fills two bytes with one half byte to spare at the front, which must be
    // 0, so 12 3C is refused for its leading 1.
    const ValCase cases[] = {
        {"boolean 1", DB_BOO_TYPE, bytes({1}), 0, true},
        {"boolean 2", DB_BOO_TYPE, bytes({2}), 0, false},
        {"varchar", DB_VCH_TYPE, counted("abc", 5), 0, true},
        {"varchar count too long", DB_VCH_TYPE, long_count, 0, false},
        {"text", DB_TXT_TYPE, counted("abc"), 0, true},
        {"text with NUL", DB_TXT_TYPE, nul_text, 0, false},
        {"nvarchar", DB_NVCHR_TYPE, nv, 0, true},
        {"nvarchar negative count", DB_NVCHR_TYPE, nv_neg, 0, false},
        {"c printable", DB_CHR_TYPE, bytes({'a', 'B', '1', '-'}), 0, true},
        {"c with control", DB_CHR_TYPE, bytes({'a', 0x01}), 0, false},
        {"bit varying", DB_VBIT_TYPE, vbit, 0, true},
        {"bit varying over", DB_VBIT_TYPE, vbit_over, 0, false},
        {"decimal 123.45", DB_DEC_TYPE, bytes({0x12, 0x34, 0x5C}), 5 * 256 + 2, true},
        {"decimal bad digit", DB_DEC_TYPE, bytes({0x1A, 0x34, 0x5C}), 5 * 256 + 2, false},
        {"decimal bad sign", DB_DEC_TYPE, bytes({0x12, 0x34, 0x55}), 5 * 256 + 2, false},
        {"decimal even pad", DB_DEC_TYPE, bytes({0x12, 0x3C}), 2 * 256, false},
        {"money", DB_MNY_TYPE, raw<f8>(99999999999999.0), 0, true},
        {"money over", DB_MNY_TYPE, raw<f8>(100000000000000.0), 0, false},
        {"money NaN", DB_MNY_TYPE, raw<f8>(std::nan("")), 0, true},
        {"empty date", DB_DTE_TYPE, varneldate(0, 0, 0, 0), 0, true},
        {"absolute date", DB_DTE_TYPE, varneldate(0x1D, 2024, 2, 29), 0, true},
        {"absolute date month 13", DB_DTE_TYPE, varneldate(0x1D, 2024, 13, 1), 0, false},
        {"absolute date year 0", DB_DTE_TYPE, varneldate(0x05, 0, 0, 0), 0, false},
        {"both absolute and interval", DB_DTE_TYPE, varneldate(0x07, 1, 0, 0), 0, false},
        {"interval with one bit", DB_DTE_TYPE, varneldate(0x02, 0, 0, 0), 0, false},
        {"interval years", DB_DTE_TYPE, varneldate(0x06, -9999, 0, 0), 0, true},
        {"status bit 7", DB_DTE_TYPE, varneldate(0x81, 0, 0, 0), 0, false},
        {"integer", DB_INT_TYPE, raw<i4>(-1), 0, true},
        {"char", DB_CHA_TYPE, bytes({0}), 0, true},
    };
    for (const ValCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u_i1> v = c.v;
        DB_VALUE_DESC d = desc(v.data(), static_cast<i4>(v.size()), c.type, c.prec);
        const DB_STATUS st = adc_valchk(&scb_, &d);
        if (c.valid) {
            EXPECT_EQ(st, E_DB_OK) << std::hex << scb_.scb_error.err_id;
        } else {
            EXPECT_EQ(st, E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, E_AD1014_BAD_VALUE);
        }
        // The nullable form: the same answer, and a NULL is always valid.
        v.push_back(0);
        // Appending the null byte may move the vector's storage, so a new descriptor is made and
        // the earlier one must not be used again.
        DB_VALUE_DESC n = desc(v.data(), static_cast<i4>(v.size()), static_cast<i2>(-c.type), c.prec);
        EXPECT_EQ(adc_valchk(&scb_, &n) == E_DB_OK, c.valid);
        // This changes the last byte in place, so the descriptor stays good. The value bytes may
        // still be wrong, as in boolean 2, but they no longer count.
        v.back() = 1;
        EXPECT_EQ(adc_valchk(&scb_, &n), E_DB_OK);
    }
}

// ---------------------------------------------------------------------------
// Segment length and external types.

TEST_F(Dispatch, SegmentLengthOnlyForLongTypes) {
    DB_VALUE_DESC out = desc(nullptr, 77, 0);
    EXPECT_EQ(adc_seglen(&scb_, DB_LVCH_TYPE, &out), E_DB_OK);
    EXPECT_EQ(out.db_length, 77);  // no built-in type fills the slot
    // The integer is a known datatype, yet here it gets the same error as an unknown one, because
    // it is not a long type.
    EXPECT_EQ(adc_seglen(&scb_, DB_INT_TYPE, &out), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

TEST_F(Dispatch, ExternalTypes) {
    DB_VALUE_DESC ev{};
    // Decimal goes out only to a front end that takes it.
    DB_VALUE_DESC db = desc(nullptr, 9, -DB_DEC_TYPE, 15 * 256 + 2, -1);
    // The capabilities describe what the front end can take. They steer the answers below, so the
    // order of the steps in this test matters.
    scb_.scb_peer_caps = ADF_CAP_DECIMAL;
    ASSERT_EQ(adc_dbtoev(&scb_, &db, &ev), E_DB_OK);
    EXPECT_EQ(ev.db_datatype, -DB_DEC_TYPE);
    EXPECT_EQ(ev.db_length, 9);
    EXPECT_EQ(ev.db_prec, 15 * 256 + 2);
    // Stays 0 for the steps that follow, until the byte capability is set near the end.
    scb_.scb_peer_caps = 0;
    EXPECT_EQ(adc_dbtoev(&scb_, &db, &ev), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD101A_DT_NOT_SUPPORTED);

    // Integer and float come back unchanged with a warning status.
    db = desc(nullptr, 8, DB_FLT_TYPE);
    // The warning is the expected answer here and not a failure; the descriptor is still filled
    // in.
    EXPECT_EQ(adc_dbtoev(&scb_, &db, &ev), E_DB_WARN);
    EXPECT_EQ(ev.db_datatype, DB_FLT_TYPE);
    EXPECT_EQ(ev.db_length, 8);

    // Byte types go to a front end without byte support as text.
    db = desc(nullptr, 11, -DB_BYTE_TYPE);
    // Just the type changes and the null sign is kept: nullable byte becomes nullable char, with
    // the same length of 11.
    ASSERT_EQ(adc_dbtoev(&scb_, &db, &ev), E_DB_OK);
    EXPECT_EQ(ev.db_datatype, -DB_CHA_TYPE);
    EXPECT_EQ(ev.db_length, 11);
    db = desc(nullptr, 12, DB_VBYTE_TYPE);
    ASSERT_EQ(adc_dbtoev(&scb_, &db, &ev), E_DB_OK);
    EXPECT_EQ(ev.db_datatype, DB_VCH_TYPE);
    EXPECT_EQ(ev.db_length, 12);
    // The same descriptor as before is asked about again, and with this capability byte varying
    // keeps its type.
    scb_.scb_peer_caps = ADF_CAP_BYTES;
    ASSERT_EQ(adc_dbtoev(&scb_, &db, &ev), E_DB_OK);
    EXPECT_EQ(ev.db_datatype, DB_VBYTE_TYPE);
}

// ---------------------------------------------------------------------------
// Value conversion through the catalogs.

STATUS g_raised = 0;
// Keeps the exception number for the test and lets the conversion go on, so an overflow ends with
// a status and not with a jump.
STATUS continue_after(EX_SIGNAL_INFO* info) {
    g_raised = info->exarg_num;
    return EX_CONTINUE;
}

// Converts through the catalogs under a handler frame. The number is reset on entry, so g_raised
// afterwards belongs to this call; -1 as status means the frame was unwound.
DB_STATUS convert(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into) {
    g_raised = 0;
    EX_HANDLER_FRAME frame;
    EXsetup(continue_after, &frame);
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        return -1;
    }
    const DB_STATUS st = adc_cvinto(scb, from, into);
    // Takes the local frame off the handler stack before it goes out of scope.
    EXdelete();
    return st;
}

TEST_F(Dispatch, DecimalTotalBecomesTheNearestDouble) {
    // 1234567890123.45 as a nullable decimal(15,2) column value.
    u_i1 nullable[9] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x5C, 0x00};
    // 15 digits and the sign fill 8 bytes, and the ninth is the null byte, 0 here.
    DB_VALUE_DESC from = desc(nullable, 9, -DB_DEC_TYPE, 15 * 256 + 2);
    f8 d = 0;
    DB_VALUE_DESC into = desc(&d, 8, DB_FLT_TYPE);
    ASSERT_EQ(convert(&scb_, &from, &into), E_DB_OK) << std::hex << scb_.scb_error.err_id;
    // Exact equality is wanted: the result must be the same double the compiler makes of this
    // literal.
    EXPECT_EQ(d, 1234567890123.45);

    // Into a nullable double the null byte is cleared first.
    u_i1 target[9];
    // The FF fill makes the target look NULL beforehand, so a null byte left alone would be
    // noticed.
    std::memset(target, 0xFF, sizeof target);
    into = desc(target, 9, -DB_FLT_TYPE);
    ASSERT_EQ(convert(&scb_, &from, &into), E_DB_OK);
    EXPECT_EQ(target[8], 0);
    std::memcpy(&d, target, 8);
    EXPECT_EQ(d, 1234567890123.45);
}

TEST_F(Dispatch, NullSourceConversion) {
    u_i1 null_float[9] = {};
    null_float[8] = 1;
    DB_VALUE_DESC from = desc(null_float, 9, -DB_FLT_TYPE);
    f8 d = 3.0;
    DB_VALUE_DESC into = desc(&d, 8, DB_FLT_TYPE);
    EXPECT_EQ(convert(&scb_, &from, &into), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD1012_NULL_TO_NONNULL);
    // The refused conversion leaves the target as it was.
    EXPECT_EQ(d, 3.0);

    u_i1 target[9];
    // 0x22 has its low bit clear. Setting just that bit gives 0x23, while writing a plain 1 would
    // lose the others.
    std::memset(target, 0x22, sizeof target);
    into = desc(target, 9, -DB_FLT_TYPE);
    ASSERT_EQ(convert(&scb_, &from, &into), E_DB_OK);
    EXPECT_EQ(target[8], 0x23);  // only the null bit is set
    EXPECT_EQ(target[0], 0x22);

    // A pair without a coercion fails even for a NULL source.
    u_i1 null_date[13] = {};
    null_date[12] = 1;
    // The target is nullable, so a NULL could be stored in it. The error therefore comes from the
    // missing coercion and not from the NULL.
    from = desc(null_date, 13, -DB_DTE_TYPE);
    std::memset(target, 0, sizeof target);
    into = desc(target, 9, -DB_FLT_TYPE);
    EXPECT_EQ(convert(&scb_, &from, &into), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2009_NOCOERCION);
}

TEST_F(Dispatch, ConversionReachesEachNumericCoercion) {
    // Text to int2 overflows through the catalog's integer coercion.
    std::vector<u_i1> text = counted("40000");
    DB_VALUE_DESC from = desc(text.data(), static_cast<i4>(text.size()), DB_VCH_TYPE);
    i2 small = 0;
    DB_VALUE_DESC into = desc(&small, 2, DB_INT_TYPE);
    // The overflow does not appear in the status, since the handler lets the coercion finish; the
    // recorded number shows it.
    ASSERT_EQ(convert(&scb_, &from, &into), E_DB_OK);
    EXPECT_EQ(g_raised, EX_INT_OVERFLOW);

    // Integer to decimal(5,2).
    i4 v = 123;
    from = desc(&v, 4, DB_INT_TYPE);
    u_i1 pk[3] = {};
    into = desc(pk, 3, DB_DEC_TYPE, 5 * 256 + 2);
    // 123 with two fraction digits is 12300, packed as 12 30 0C.
    ASSERT_EQ(convert(&scb_, &from, &into), E_DB_OK);
    EXPECT_EQ(g_raised, 0u);
    EXPECT_EQ(pk[0], 0x12);
    EXPECT_EQ(pk[1], 0x30);
    EXPECT_EQ(pk[2], 0x0C);

    // The long-value coercions ask for more work space than a conversion has.
    u_i1 lv[32] = {}, lv_out[32] = {};
    from = desc(lv, 32, DB_LVCH_TYPE);
    into = desc(lv_out, 32, DB_LVCH_TYPE);
    // The types themselves are known and a coercion is found, but the request for work space ends
    // it with an error.
    EXPECT_EQ(convert(&scb_, &from, &into), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD7012_ADP_WORKSPACE);

    // Unknown datatypes.
    from = desc(&v, 4, 120);
    EXPECT_EQ(convert(&scb_, &from, &into), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

}  // namespace
