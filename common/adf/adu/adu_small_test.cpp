// Bit strings, logical keys, boolean and UUIDs: cases as tables, called
// through the catalog where a row exists; UUID texts checked both ways by
// Python's uuid module.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_num.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

// A bit(n) value from its digits ("101" -> 0xA0, db_prec 3).
Value bits(const std::string& digits) {
    const i4 n = static_cast<i4>(digits.size());
    // An empty digit string still gets one byte. With db_prec 8 it then reads as eight zero bits,
    // not as a value of no bits.
    Value v(DB_BIT_TYPE, n == 0 ? 1 : (n + 7) / 8);
    // db_prec counts the bits used in the last byte, from 1 to 8, so a multiple of eight gives 8
    // and not 0. Twelve digits give two bytes and db_prec 4.
    v.desc.db_prec = static_cast<i2>(n % 8 == 0 ? 8 : n % 8);
    // Bit 0 is the high-order bit of the first byte. Just the ones are stored, so the result
    // relies on the value starting out zeroed.
    for (i4 i = 0; i < n; ++i)
        if (digits[static_cast<size_t>(i)] == '1') v.data()[i / 8] = static_cast<char>(v.data()[i / 8] | (0x80 >> (i % 8)));
    return v;
}

// A bit varying value of declared size `size` holding `digits`.
Value varbits(const std::string& digits, i4 size) {
    // The declared size sets the storage and db_prec, while the digits set the stored count. Size
    // 10 takes two bytes of bits plus the 4-byte count, with db_prec 2. The digits must not
    // outnumber size, as nothing here checks that.
    const i4 bytes = (size + 7) / 8;
    Value v(DB_VBIT_TYPE, bytes + 4);
    v.desc.db_prec = static_cast<i2>(size % 8 == 0 ? 8 : size % 8);
    const i4 n = static_cast<i4>(digits.size());
    std::memcpy(v.data(), &n, 4);
    for (i4 i = 0; i < n; ++i)
        if (digits[static_cast<size_t>(i)] == '1')
            v.data()[4 + i / 8] = static_cast<char>(v.data()[4 + i / 8] | (0x80 >> (i % 8)));
    return v;
}

// The digits of a bit or bit varying value.
std::string digits_of(const Value& v) {
    const bool varying = v.desc.db_datatype == DB_VBIT_TYPE;
    // For a fixed bit value the count follows from the descriptor: all bytes but the last are
    // full, so length 2 with db_prec 4 gives 4 + 16 - 8 = 12. A varying value replaces this with
    // its stored count.
    i4 n = v.desc.db_prec + 8 * v.desc.db_length - 8;
    const char* p = v.data();
    if (varying) {
        // The count is copied out with memcpy, so the data need not be aligned for an integer. It
        // is used as it stands, so the value must hold at least that many bits.
        std::memcpy(&n, p, 4);
        p += 4;
    }
    std::string out;
    for (i4 i = 0; i < n; ++i) out += (p[i / 8] & (0x80 >> (i % 8))) != 0 ? '1' : '0';
    return out;
}

// GoogleTest builds a new fixture for each test, so session settings changed in one test, such as
// scb_utf8 or the collation, do not reach the next.
class Small : public ::testing::Test {
  protected:
    CharsetSession s{Charset::single};
    ADF_SESSION_BLOCK& scb = s.scb;
};

TEST_F(Small, BitSizeAndLength) {
    // The varying value has declared size 10 but holds three digits, which separates the two
    // functions: bitsize reports the declared size and bitlength the bits present. For the fixed
    // value bitlength gives its five bits.
    Value v = varbits("101", 10), f = bits("10110");
    Value r4(DB_INT_TYPE, 4), r2(DB_INT_TYPE, 2);
    ASSERT_EQ(adu_bitsize(&scb, &v.desc, &r4.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(r4), 10);
    ASSERT_EQ(adu_bitlength(&scb, &v.desc, &r2.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(r2), 3);
    ASSERT_EQ(adu_bitlength(&scb, &f.desc, &r4.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(r4), 5);
    // A count above 32767 into a 2-byte result, a result that is no
    // integer, an argument that is no bit string: internal errors.
    Value big = varbits("", 40000);
    EXPECT_NE(adu_bitsize(&scb, &big.desc, &r2.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    Value fr(DB_FLT_TYPE, 8), i = fiharness::integer(1);
    EXPECT_NE(adu_bitsize(&scb, &v.desc, &fr.desc), E_DB_OK);
    EXPECT_NE(adu_bitlength(&scb, &i.desc, &r4.desc), E_DB_OK);
    // A stored count beyond the value's bytes is refused, not read.
    i4 damaged = 17;
    std::memcpy(v.data(), &damaged, 4);
    EXPECT_NE(adu_bitlength(&scb, &v.desc, &r4.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

TEST_F(Small, TextToBits) {
    struct Case {
        std::string text;
        i2 type;      // DB_BIT_TYPE or DB_VBIT_TYPE
        i4 size;
        std::string digits;   // of the result
        i4 status;
    };
    // Blanks and tabs between digits are skipped, but once a fixed result is full even a trailing
    // blank counts as one character too many, as the "10110011 " row shows. A short text fills a
    // fixed result with zeros on the right, while a varying result just records how many digits it
    // got.
    const Case cases[] = {
        {"1 0 1", DB_BIT_TYPE, 3, "101", 0},
        {"102", DB_BIT_TYPE, 3, "", E_AD1071_BITS_BAD_TEXT},
        {"1011", DB_BIT_TYPE, 3, "", E_AD1072_BITS_TOO_MANY},
        {"10110011 ", DB_BIT_TYPE, 8, "", E_AD1072_BITS_TOO_MANY},
        {"1", DB_BIT_TYPE, 8, "10000000", 0},
        {"1111000011", DB_BIT_TYPE, 12, "111100001100", 0},
        {"  1\t1", DB_VBIT_TYPE, 20, "11", 0},
        {"", DB_VBIT_TYPE, 20, "", 0},
        {"110011001", DB_VBIT_TYPE, 9, "110011001", 0},
        {"1100110011", DB_VBIT_TYPE, 9, "", E_AD1072_BITS_TOO_MANY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Value t = fiharness::str(DB_VCH_TYPE, c.text);
        // A fixed result starts with all its bits set, so the conversion must clear the padding
        // itself. For "1" into bit(8), bits left untouched would read 11111111 instead of
        // 10000000.
        Value out = c.type == DB_BIT_TYPE ? bits(std::string(static_cast<size_t>(c.size), '1'))
                                          : varbits("", c.size);
        const DB_STATUS st = adu_str2bit(&scb, const_cast<DB_VALUE_DESC*>(&t.desc), &out.desc);
        // Rows with an error compare the code alone; their digits column is not used.
        if (c.status != 0) {
            EXPECT_EQ(scb.scb_error.err_id, c.status);
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << s.text;
        EXPECT_EQ(digits_of(out), c.digits);
    }
    // The bad-text error names the whole source.
    const Value t = fiharness::str(DB_CHA_TYPE, "10x1");
    Value out = bits("000");
    adu_str2bit(&scb, const_cast<DB_VALUE_DESC*>(&t.desc), &out.desc);
    EXPECT_NE(std::string(s.text).find("10x1"), std::string::npos) << s.text;
    // Through the catalog: bit(varchar).
    const Value v = fiharness::str(DB_VCH_TYPE, "0110");
    const fiharness::Result r = fiharness::call(scb, "varbit", {&v});
    ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << s.text;
    // Comparing the first four digits leaves open how long the result of the catalog call is.
    EXPECT_EQ(digits_of(r.value).substr(0, 4), "0110");
}

TEST_F(Small, BitsToBits) {
    struct Case {
        Value src;
        Value dst;
        std::string digits;
    };
    // A fixed target is filled with zeros or cut on the right to its own size. A varying target
    // takes the source's count up to its declared size, so 11 bits into size 5 leave 10110.
    // Targets that begin as ones show whether the padding is really cleared.
    Case cases[] = {
        {bits("101"), bits("11111111"), "10100000"},
        {bits("110011001010"), bits("0000"), "1100"},
        {bits("110011001010"), varbits("", 20), "110011001010"},
        {varbits("1011", 20), bits("111111"), "101100"},
        {varbits("10110011101", 20), varbits("", 5), "10110"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.digits);
        ASSERT_EQ(adu_mb_move_bits(&scb, &c.src.desc, &c.dst.desc), E_DB_OK);
        EXPECT_EQ(digits_of(c.dst), c.digits);
        if (c.dst.desc.db_datatype == DB_BIT_TYPE) {   // bits beyond the count are clear
            const i4 used = c.dst.desc.db_prec;
            // The mask covers the unused low bits of the last byte: with db_prec 6 it is 0xFF >> 6
            // = 0x03, and with db_prec 8 it is 0, which leaves nothing to check. digits_of stops
            // at the count and would not see such bits.
            EXPECT_EQ(static_cast<u_i1>(c.dst.data()[c.dst.desc.db_length - 1]) & (0xFF >> used), 0);
        }
    }
}

TEST_F(Small, BitsToText) {
    Value b = bits("10110");
    // The five digits fit into c8 with three blanks of padding but not into c4. The varchar has
    // room for ten characters after its 2-byte count.
    Value c8(DB_CHA_TYPE, 8), c4(DB_CHA_TYPE, 4), v(DB_VCH_TYPE, 12);
    ASSERT_EQ(adu_bit2str(&scb, &b.desc, &c8.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(c8), "10110   ");
    EXPECT_NE(adu_bit2str(&scb, &b.desc, &c4.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD1070_BITS_TOO_SMALL);
    // The four bits present decide whether the text fits, not the declared size of 30, which would
    // be too long for the ten characters of v.
    Value vb = varbits("0111", 30);
    ASSERT_EQ(adu_bit2str(&scb, &vb.desc, &v.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(v), "0111");
    Value i(DB_INT_TYPE, 4);
    EXPECT_NE(adu_bit2str(&scb, &b.desc, &i.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    // A bit value claiming more bits in its last byte than a byte has is
    // refused, not read past (found by the fuzzer).
    b.desc.db_prec = 9;
    // Forty characters are enough for the nine digits claimed, so the refusal comes from db_prec
    // and not from a result that is too small.
    Value wide(DB_CHA_TYPE, 40);
    EXPECT_NE(adu_bit2str(&scb, &b.desc, &wide.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

// Builds a key from raw bytes. The value is exactly as long as the string, with no padding or
// length check, so the caller must pass 16 bytes for a logical key and 8 for a table key. Zero
// bytes are kept because the copy goes by size.
Value key(i2 type, const std::string& bytes) {
    Value v(type, static_cast<i4>(bytes.size()));
    std::memcpy(v.data(), bytes.data(), bytes.size());
    return v;
}

TEST_F(Small, LogicalKeys) {
    // The two leading bytes stand in a literal of their own because a hex escape takes in as many
    // hex digits as follow, and the letters a to f would be read as part of it. The explicit
    // length fixes the prefix at two bytes, giving 16 with the 14 letters.
    const std::string k16 = std::string("\x80\x01", 2) + "abcdefghijklmn";
    // From strings: too short, long enough (the rest ignored), national.
    const Value s10 = fiharness::str(DB_VCH_TYPE, "0123456789"), s20 = fiharness::str(DB_CHA_TYPE, "0123456789abcdefghij");
    Value out(DB_LOGKEY_TYPE, 16);
    EXPECT_NE(adu_4strtologkey(&scb, const_cast<DB_VALUE_DESC*>(&s10.desc), &out.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD5080_KEY_STRING_SHORT);
    // The message carries the length of the refused string, 10.
    EXPECT_NE(std::string(s.text).find("10"), std::string::npos) << s.text;
    ASSERT_EQ(adu_4strtologkey(&scb, const_cast<DB_VALUE_DESC*>(&s20.desc), &out.desc), E_DB_OK);
    EXPECT_EQ(std::string(out.data(), 16), "0123456789abcdef");
    // A table key needs eight bytes, so a source of eight is just long enough; the length required
    // follows the result type.
    Value tk(DB_TABKEY_TYPE, 8);
    const Value vb = fiharness::str(DB_VBYTE_TYPE, "ABCDEFGH");
    ASSERT_EQ(adu_4strtologkey(&scb, const_cast<DB_VALUE_DESC*>(&vb.desc), &tk.desc), E_DB_OK);
    EXPECT_EQ(std::string(tk.data(), 8), "ABCDEFGH");

    // Compare: unsigned bytes; different lengths are a consistency error.
    const Value a = key(DB_LOGKEY_TYPE, k16), b = key(DB_LOGKEY_TYPE, std::string(16, '\x01')),
                t8 = key(DB_TABKEY_TYPE, "12345678");
    i4 cmp = 0;
    ASSERT_EQ(adu_1logkey_cmp(&scb, &a.desc, &b.desc, &cmp), E_DB_OK);
    EXPECT_EQ(cmp, 1);
    ASSERT_EQ(adu_1logkey_cmp(&scb, &b.desc, &a.desc, &cmp), E_DB_OK);
    EXPECT_EQ(cmp, -1);
    ASSERT_EQ(adu_1logkey_cmp(&scb, &a.desc, &a.desc, &cmp), E_DB_OK);
    EXPECT_EQ(cmp, 0);
    EXPECT_NE(adu_1logkey_cmp(&scb, &a.desc, &t8.desc, &cmp), E_DB_OK);
    EXPECT_NE(std::string(s.text).find("cmp-logkey length"), std::string::npos) << s.text;

    // To strings of each form.
    struct Form {
        i2 type;
        i4 length;
        std::string bytes;
    };
    // The varying forms begin with a 2-byte count, low byte first, so 18 bytes hold a count of 16
    // and the whole key. With 10 bytes there is room for eight, and the count has to say 8 as
    // well, not 16. The literals give their length because they contain a zero byte.
    const Form forms[] = {
        {DB_CHA_TYPE, 16, k16},
        {DB_BYTE_TYPE, 16, k16},
        {DB_VCH_TYPE, 18, std::string("\x10\x00", 2) + k16},
        {DB_VBYTE_TYPE, 18, std::string("\x10\x00", 2) + k16},
        {DB_VCH_TYPE, 10, std::string("\x08\x00", 2) + k16.substr(0, 8)},   // never past the result
    };
    for (const Form& f : forms) {
        Value r(f.type, f.length);
        ASSERT_EQ(adu_3logkeytostr(&scb, const_cast<DB_VALUE_DESC*>(&a.desc), &r.desc), E_DB_OK);
        // The raw bytes are compared over the declared length, so the count is checked along with
        // the key.
        EXPECT_EQ(std::string(r.data(), static_cast<size_t>(f.length)), f.bytes) << f.type;
    }
    Value fl(DB_FLT_TYPE, 8);
    // Here the error code is compared with the return value itself, not with scb_error.
    EXPECT_EQ(adu_3logkeytostr(&scb, const_cast<DB_VALUE_DESC*>(&a.desc), &fl.desc), E_AD5001_BAD_STRING_TYPE);

    // Key to key, and the export form.
    Value copy(DB_LOGKEY_TYPE, 16), wrong(DB_LOGKEY_TYPE, 8);
    ASSERT_EQ(adu_2logkeytologkey(&scb, const_cast<DB_VALUE_DESC*>(&a.desc), &copy.desc), E_DB_OK);
    EXPECT_EQ(std::string(copy.data(), 16), k16);
    EXPECT_NE(adu_2logkeytologkey(&scb, const_cast<DB_VALUE_DESC*>(&a.desc), &wrong.desc), E_DB_OK);
    EXPECT_NE(std::string(s.text).find("logkey-logkey length"), std::string::npos);
    // The export call describes the form a key is to be exported in: it sets type and length in
    // ev, which has no data buffer.
    DB_VALUE_DESC ev{};
    ASSERT_EQ(adu_5logkey_exp(&scb, &t8.desc, &ev), E_DB_OK);
    EXPECT_EQ(ev.db_datatype, DB_CHA_TYPE);
    EXPECT_EQ(ev.db_length, 8);
    // With the UTF-8 flag on, the export type changes from character to byte. This key begins with
    // 0x80, which cannot start a character in UTF-8. The flag is cleared again before the next
    // check.
    scb.scb_utf8 = 1;
    ASSERT_EQ(adu_5logkey_exp(&scb, &a.desc, &ev), E_DB_OK);
    EXPECT_EQ(ev.db_datatype, DB_BYTE_TYPE);
    scb.scb_utf8 = 0;
    EXPECT_NE(adu_5logkey_exp(&scb, &fl.desc, &ev), E_DB_OK);
    EXPECT_NE(std::string(s.text).find("export nonlogkey"), std::string::npos);
}

TEST_F(Small, LogicalKeyThroughNationalCharacters) {
    // The collation table is put into the session before the first conversion to national
    // characters, and the test stops here if there is none.
    scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(scb.scb_unicode_collation, nullptr);
    const Value a = key(DB_TABKEY_TYPE, "keyABCDE");
    // 18 bytes are the 2-byte count plus eight 2-byte units, one for each byte of the table key.
    Value nv(DB_NVCHR_TYPE, 18);
    ASSERT_EQ(adu_3logkeytostr(&scb, const_cast<DB_VALUE_DESC*>(&a.desc), &nv.desc), E_DB_OK) << s.text;
    std::string units;
    // The expected units have the low byte first. The braces build a string of two characters;
    // with parentheses the same arguments would mean a repeat count and a character.
    for (char ch : std::string("keyABCDE")) units += std::string{ch, '\0'};
    EXPECT_EQ(fiharness::bytes_of(nv), units);
    // The way back narrows the eight units to the eight key bytes, so the round trip must return
    // the original key.
    Value back(DB_TABKEY_TYPE, 8);
    ASSERT_EQ(adu_4strtologkey(&scb, &nv.desc, &back.desc), E_DB_OK) << s.text;
    EXPECT_EQ(std::string(back.data(), 8), "keyABCDE");
}

TEST_F(Small, BooleanFromValues) {
    struct Case {
        Value v;
        i4 result;   // -1: the error below
        i4 status;
    };
    // Letter case and trailing blanks do not matter. A leading blank is refused for char but
    // accepted for the DB_CHR_TYPE rows, where blanks inside the word are skipped too. Empty or
    // blank text, a part of a word and a word with more behind it are errors. Of the integers, 0
    // and 1 are accepted whatever their width, while 2 and -1 are refused.
    Case cases[] = {
        {fiharness::str(DB_VCH_TYPE, "true   "), 1, 0},
        {fiharness::str(DB_VCH_TYPE, "FaLsE"), 0, 0},
        {fiharness::str(DB_CHA_TYPE, " true"), -1, E_AD106A_BOOL_FROM_TEXT},
        {fiharness::str(DB_CHR_TYPE, " true"), 1, 0},
        {fiharness::str(DB_CHR_TYPE, "f a l s e  "), 0, 0},
        {fiharness::str(DB_VCH_TYPE, ""), -1, E_AD106A_BOOL_FROM_TEXT},
        {fiharness::str(DB_CHA_TYPE, "    "), -1, E_AD106A_BOOL_FROM_TEXT},
        {fiharness::str(DB_TXT_TYPE, "tru"), -1, E_AD106A_BOOL_FROM_TEXT},
        {fiharness::str(DB_VCH_TYPE, "truex"), -1, E_AD106A_BOOL_FROM_TEXT},
        {fiharness::integer(1, 8), 1, 0},
        {fiharness::integer(0, 1), 0, 0},
        {fiharness::integer(2), -1, E_AD106B_BOOL_FROM_INT},
        {fiharness::integer(-1, 2), -1, E_AD106B_BOOL_FROM_INT},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(fiharness::bytes_of(c.v));
        Value out(DB_BOO_TYPE, 1);
        const DB_STATUS st = adu_bool_coerce(&scb, &c.v.desc, &out.desc);
        if (c.result < 0) {
            EXPECT_NE(st, E_DB_OK);
            EXPECT_EQ(scb.scb_error.err_id, c.status);
        } else {
            ASSERT_EQ(st, E_DB_OK) << s.text;
            EXPECT_EQ(*out.data(), c.result);
        }
    }
    // Through the catalog: boolean(varchar); a result that is no boolean.
    const Value t = fiharness::str(DB_VCH_TYPE, "TRUE");
    const fiharness::Result r = fiharness::call(scb, "boolean", {&t});
    ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << s.text;
    EXPECT_EQ(*r.value.data(), 1);
    // The text is a valid boolean, so it is the integer result type that causes the internal
    // error.
    Value i(DB_INT_TYPE, 4);
    EXPECT_NE(adu_bool_coerce(&scb, const_cast<DB_VALUE_DESC*>(&t.desc), &i.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

// In a UTF-8 installation a text that ends inside a character is compared
// up to its own end: neither word, and no byte behind the value is read.
TEST(SmallUtf8, BooleanOfTextEndingInACutCharacter) {
    CharsetSession s(Charset::utf8);
    // Each text stops before its last character is complete: 0xC3 opens a two-byte sequence, 0xE2
    // 0x82 are two bytes of three, and 0xF0 opens a sequence of four. Two of them begin like the
    // word true, so a comparison is under way when the cut is met.
    const std::pair<i2, const char*> values[] = {
        {DB_VCH_TYPE, "T\xC3"}, {DB_CHA_TYPE, "\xC3"}, {DB_CHR_TYPE, "tru\xE2\x82"}, {DB_TXT_TYPE, "\xF0"}};
    for (const auto& [type, text] : values) {
        // PrintToString escapes the bytes, which are not valid UTF-8 and could garble the trace.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        Value v = fiharness::str(type, text);
        Value out(DB_BOO_TYPE, 1);
        // The code is reset in each round because all the rows expect the same error; one left
        // from the row before would otherwise satisfy the check.
        s.scb.scb_error.err_id = 0;
        EXPECT_NE(adu_bool_coerce(&s.scb, &v.desc, &out.desc), E_DB_OK);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD106A_BOOL_FROM_TEXT);
    }
}

TEST_F(Small, IsTrueIsFalse) {
    struct Case {
        u_i1 byte;
        bool null;
        i4 is_true, is_false;
    };
    // Null is neither true nor false, whatever the data byte holds, and so is a byte other than 0
    // or 1. Both functions can therefore answer 0 for the same value, so one is not the negation
    // of the other.
    for (const Case& c : {Case{1, false, 1, 0}, Case{0, false, 0, 1}, Case{2, false, 0, 0}, Case{1, true, 0, 0},
                          Case{0, true, 0, 0}}) {
        // A nullable value has the negated type and one extra byte at its end, which is set to 1
        // below to mark the null.
        Value v(c.null ? -DB_BOO_TYPE : DB_BOO_TYPE, c.null ? 2 : 1);
        v.data()[0] = static_cast<char>(c.byte);
        if (c.null) v.data()[1] = 1;
        // Starting at -1, which is no valid answer, exposes a call that leaves its result unset.
        i4 t = -1, f = -1;
        ASSERT_EQ(adu_bool_istrue(&scb, &v.desc, &t), E_DB_OK);
        ASSERT_EQ(adu_bool_isfalse(&scb, &v.desc, &f), E_DB_OK);
        EXPECT_EQ(t, c.is_true) << int(c.byte) << c.null;
        EXPECT_EQ(f, c.is_false) << int(c.byte) << c.null;
    }
    Value i = fiharness::integer(1);
    i4 t = 0;
    EXPECT_NE(adu_bool_istrue(&scb, &i.desc, &t), E_DB_OK);
}

// Formats a UUID value as text: 32 hex digits and 4 hyphens make the 36 characters. The status is
// checked with EXPECT because GoogleTest's ASSERT macros return without a value and cannot be used
// in a function that returns a string.
std::string uuid_text(ADF_SESSION_BLOCK& scb, const Value& u) {
    Value out(DB_CHA_TYPE, 36);
    EXPECT_EQ(adu_uuid_to_char(&scb, const_cast<DB_VALUE_DESC*>(&u.desc), &out.desc), E_DB_OK);
    return fiharness::bytes_of(out);
}

TEST_F(Small, UuidText) {
    const std::string text = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    std::string upper = text;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        Value v;
        bool ok;
    };
    // Digits of either case are accepted. The varchar with room for 40 passes because its own
    // length is 36, while the char value of 40 counts its padding and is too long. The other
    // refused texts are one character short, far too long, or have a letter in the place of a
    // hyphen.
    Case cases[] = {
        {fiharness::str(DB_VCH_TYPE, upper, 40), true},
        {fiharness::str(DB_CHA_TYPE, text, 40), false},    // trailing blanks count
        {fiharness::str(DB_CHA_TYPE, text), true},
        {fiharness::str(DB_VCH_TYPE, text.substr(0, 35)), false},
        {fiharness::str(DB_VCH_TYPE, std::string(100, 'a')), false},
        {fiharness::str(DB_VCH_TYPE, "6ba7b810x9dad-11d1-80b4-00c04fd430c8"), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(fiharness::bytes_of(c.v));
        Value out(DB_BYTE_TYPE, 16);
        const DB_STATUS st = adu_uuid_from_char(&scb, &c.v.desc, &out.desc);
        if (!c.ok) {
            EXPECT_EQ(scb.scb_error.err_id, E_AD50A0_BAD_UUID);
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << s.text;
        // The text written back is lower case, even for the row that was read in upper case.
        EXPECT_EQ(uuid_text(scb, out), text);
    }
    // A short byte value is zero-filled, a long one cut.
    EXPECT_EQ(uuid_text(scb, fiharness::str(DB_BYTE_TYPE, "\x01\x02")), "01020000-0000-0000-0000-000000000000");
    // Of the 20 bytes the first 16 are used.
    EXPECT_EQ(uuid_text(scb, fiharness::str(DB_BYTE_TYPE, std::string(20, '\xff'))),
              "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST_F(Small, UuidCreateAndCompare) {
    Value a(DB_BYTE_TYPE, 16), b(DB_BYTE_TYPE, 16), bad(DB_BYTE_TYPE, 8);
    ASSERT_EQ(adu_uuid_create(&scb, &a.desc), E_DB_OK);
    ASSERT_EQ(adu_uuid_create(&scb, &b.desc), E_DB_OK);
    // The version is the high half of byte 6; version 1 is the time-based kind. The cast to
    // unsigned keeps the shift from spreading a sign bit.
    EXPECT_EQ((static_cast<u_i1>(a.data()[6]) >> 4), 1) << "version 1";
    EXPECT_NE(std::string(a.data(), 16), std::string(b.data(), 16));
    EXPECT_NE(adu_uuid_create(&scb, &bad.desc), E_DB_OK);
    EXPECT_NE(std::string(s.text).find("uuid_create wrong type/len"), std::string::npos);
    // The two values differ in the last byte alone, so all 16 bytes must be compared, and 0x80
    // against 0x01 comes out right just with unsigned bytes.
    const Value lo = fiharness::str(DB_BYTE_TYPE, std::string(16, '\x01')),
                hi = fiharness::str(DB_BYTE_TYPE, std::string(15, '\x01') + "\x80");
    struct Case {
        const Value* x;
        const Value* y;
        i4 width;
        i4 cmp;
    };
    // The result is an integer of 1, 2, 4 or 8 bytes, and -1 must survive in its width.
    for (const Case& c : {Case{&lo, &hi, 4, -1}, Case{&hi, &lo, 2, 1}, Case{&lo, &lo, 8, 0}, Case{&hi, &lo, 1, 1}}) {
        Value r(DB_INT_TYPE, c.width);
        ASSERT_EQ(adu_uuid_compare(&scb, const_cast<DB_VALUE_DESC*>(&c.x->desc), const_cast<DB_VALUE_DESC*>(&c.y->desc),
                                   &r.desc),
                  E_DB_OK)
            << s.text;
        EXPECT_EQ(fiharness::int_of(r), c.cmp) << c.width;
    }
    Value f(DB_FLT_TYPE, 8);
    EXPECT_NE(adu_uuid_compare(&scb, const_cast<DB_VALUE_DESC*>(&lo.desc), const_cast<DB_VALUE_DESC*>(&hi.desc),
                               &f.desc),
              E_DB_OK);
    EXPECT_NE(std::string(s.text).find("uuid_compare type"), std::string::npos);
}

// Texts of created UUIDs read by Python's uuid give the same 16 bytes, and
// Python's texts of random bytes read back here give the same bytes.
TEST_F(Small, UuidAgainstPython) {
    std::string script = "import uuid,sys\nbad=0\n";
    for (int i = 0; i < 50; ++i) {
        Value u(DB_BYTE_TYPE, 16);
        ASSERT_EQ(adu_uuid_create(&scb, &u.desc), E_DB_OK);
        // 32 digits and the terminator. Each snprintf writes two digits and a zero byte that the
        // next one overwrites; the last zero lands in hex[32].
        char hex[33];
        // Without the unsigned cast a byte such as 0xC8 could be sign-extended and print as
        // ffffffc8, cut by the size limit to ff.
        for (int k = 0; k < 16; ++k) std::snprintf(hex + 2 * k, 3, "%02x", static_cast<u_i1>(u.data()[k]));
        // Python's hex is 32 lower-case digits without hyphens, the same form as the buffer. The
        // comparison yields True or False, which adds 1 or 0 to bad.
        script += "bad+=uuid.UUID('" + uuid_text(scb, u) + "').hex!='" + hex + "'\n";
    }
    // The second half prints 50 pairs of upper-case text and hex digits, then the count from the
    // first half. The seed fixes the bytes within a given Python. They are random throughout,
    // version bits included, so reading a text must not depend on a valid version.
    script += "import random\nrandom.seed(121)\nfor _ in range(50):\n"
              "  u=uuid.UUID(bytes=bytes(random.getrandbits(8) for _ in range(16)))\n"
              "  print(str(u).upper(), u.hex)\n"
              "print('bad', bad)\n";
    std::string report;
    EXPECT_EQ(adunumtest::python_script(script, &report), 0) << report;
    int checked = 0;
    std::string tail;
    size_t at = 0;
    // Walks the report line by line. The second condition admits a last line without a newline,
    // for which nl is set to the end of the report; the step then puts at beyond the end and the
    // loop stops. The step also runs after continue.
    for (size_t nl; (nl = report.find('\n', at)) != std::string::npos || at < report.size(); at = nl + 1) {
        if (nl == std::string::npos) nl = report.size();
        const std::string line = report.substr(at, nl - at);
        if (line.rfind("bad ", 0) == 0) {
            tail = line.substr(4);
            continue;
        }
        char text[64], hex[64];
        // The field widths leave room for the terminator in the 64-byte buffers. A line that is
        // not a pair, such as a Python warning, ends the test here with its text shown.
        ASSERT_EQ(std::sscanf(line.c_str(), "%63s %63s", text, hex), 2) << line;
        Value t = fiharness::str(DB_VCH_TYPE, text), out(DB_BYTE_TYPE, 16);
        ASSERT_EQ(adu_uuid_from_char(&scb, &t.desc, &out.desc), E_DB_OK) << text;
        char mine[33];
        for (int k = 0; k < 16; ++k) std::snprintf(mine + 2 * k, 3, "%02x", static_cast<u_i1>(out.data()[k]));
        EXPECT_STREQ(mine, hex) << text;
        ++checked;
    }
    // A report that is empty or cut short would pass the loop without complaint, so the number of
    // pairs is checked.
    EXPECT_EQ(checked, 50);
    // tail stays empty if the closing line is missing, so this also shows that the script ran to
    // its end.
    EXPECT_EQ(tail, "0") << "created UUIDs whose text Python reads differently";
}

}  // namespace
