// Scalar functions: the cases adu_scalar_ref.py computes with Python (hash
// against zlib, hex/unhex against bytes, qz_ipaddr against inet_pton and
// inet_aton, the bitwise functions against integers), then tables of the
// functions' own rules and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_cases.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adufi.h"
#include "common/hdr/aduscalar.h"
#include "common/hdr/adustr.h"
#include "tools/testsupport/fi_harness.h"

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

// A field of "-" stands for an empty string. The lines are split on blanks, so a field that was
// really empty would vanish and move the later ones up a place.
std::string unhex_field(const std::string& f) { return f == "-" ? std::string() : adutest::from_hex(f); }
std::string hex_of(const std::string& b) { return adutest::to_hex(b); }

// Runs the Python script that lies beside this source file and gives back its output, one entry a
// line. If the pipe can't be opened or the script prints nothing the list is empty, so the caller
// has to check its size.
std::vector<std::string> reference_cases() {
    const std::string f = QZ_TEST_FILE;
    // Cutting the source path at its last '/' finds the script by its place next to the test,
    // whatever directory the test is started from.
    const std::string cmd = "/usr/bin/python3 " + f.substr(0, f.rfind('/')) + "/adu_scalar_ref.py";
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    // A reference line has to fit in 4095 characters with its newline. fgets would hand over a
    // longer one in two parts, and each part would be taken for a case of its own. The newline
    // kept at the end does no harm, as the later split skips white space.
    char line[4096];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) lines.emplace_back(line);
    if (p != nullptr) pclose(p);
    return lines;
}

// A fixed-length byte value has no count in front, so the descriptor's length is the number of
// bytes itself. The variable types need two bytes more for the count.
Value bytes(const std::string& b) {
    Value v(DB_BYTE_TYPE, static_cast<i4>(b.size()));
    std::memcpy(v.data(), b.data(), b.size());
    return v;
}

using Bitop = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*);
// A name that is not "and", "or" or "xor" ends up as the addition. "not" takes one operand and so
// has another signature; the caller must sort it out before it comes here.
Bitop bitop(const std::string& name) {
    return name == "and" ? adu_bit_and : name == "or" ? adu_bit_or : name == "xor" ? adu_bit_xor : adu_bit_add;
}

}  // namespace

// A line holds the kind, the input in hex and the expected answer. A "bit" line holds the
// operation, two operands and the result instead, so its a is a word and its answer is in d.
TEST(AduScalar, AgreesWithPythonReferences) {
    const std::vector<std::string> cases = reference_cases();
    // Without this check an empty list would let the loop below run zero times and the test would
    // pass with nothing compared.
    ASSERT_GT(cases.size(), 400u) << "the reference script did not run";
    CharsetSession s(Charset::single);
    for (const std::string& line : cases) {
        SCOPED_TRACE(line);
        std::istringstream in(line);
        std::string kind, a, b, c, d;
        in >> kind >> a >> b;
        // For "bit" lines the second field is the operation's name, which must not go through the
        // hex decoder.
        const std::string input = kind == "bit" ? std::string() : unhex_field(a);
        if (kind == "hash") {
            Value v = fiharness::str(DB_VCH_TYPE, input);
            const auto r = fiharness::call(s.scb, "hash", {&v});
            ASSERT_EQ(r.status, E_DB_OK) << r.where << std::hex << r.err_id;
            EXPECT_EQ(fiharness::int_of(r.value), std::stoll(b));
        } else if (kind == "hex") {
            Value v = fiharness::str(DB_VBYTE_TYPE, input);
            const auto r = fiharness::call(s.scb, "hex", {&v});
            ASSERT_EQ(r.status, E_DB_OK) << r.where << std::hex << r.err_id;
            // The expected digits are compared as text, not decoded, so the letter case of the
            // digits counts as well. Just the "-" of an empty answer has to be turned back.
            EXPECT_EQ(fiharness::bytes_of(r.value), b == "-" ? "" : b);
        } else if (kind == "unhex") {
            Value v = fiharness::str(DB_VCH_TYPE, input);
            const auto r = fiharness::call(s.scb, "unhex", {&v});
            if (b == "err") {
                EXPECT_EQ(r.err_id, 0x25007);
                EXPECT_TRUE(r.where.empty()) << r.where;
            } else {
                ASSERT_EQ(r.status, E_DB_OK) << r.where << std::hex << r.err_id;
                EXPECT_EQ(fiharness::bytes_of(r.value), unhex_field(b));
            }
        } else if (kind == "ip") {
            Value v = fiharness::str(DB_VCH_TYPE, input);
            const auto r = fiharness::call(s.scb, "qz_ipaddr", {&v});
            if (b == "err") {
                EXPECT_EQ(r.err_id, 0x25008);
                EXPECT_TRUE(r.where.empty()) << r.where;
            } else {
                ASSERT_EQ(r.status, E_DB_OK) << r.where << std::hex << r.err_id;
                EXPECT_EQ(hex_of(fiharness::bytes_of(r.value)), b);
            }
        } else if (kind == "bit") {
            in >> c >> d;
            // A "not" line needs a second operand field too, or its result would be read into c
            // and d would stay empty. That operand must not be longer than the first, because
            // adu_bit_not wants a result exactly as long as its one operand and the result is
            // sized by the longer of the two.
            const std::string x = unhex_field(b), y = unhex_field(c);
            Value vx = bytes(x), vy = bytes(y);
            Value res(DB_BYTE_TYPE, static_cast<i4>(std::max(x.size(), y.size())));
            if (a == "not")
                ASSERT_EQ(adu_bit_not(&s.scb, &vx.desc, &res.desc), E_DB_OK);
            else
                ASSERT_EQ(bitop(a)(&s.scb, &vx.desc, &vy.desc, &res.desc), E_DB_OK);
            EXPECT_EQ(hex_of(fiharness::bytes_of(res)), d);
        } else {
            // A kind the chain doesn't know is a failure, so a new kind in the script can't go by
            // untested. A blank line lands here as well.
            ADD_FAILURE() << "unknown reference line";
        }
    }
}

namespace {

// The trim specification of atrim has three bytes: the side (1 leading, 2 trailing, 3 both), the
// character to trim and a zero. The length is given because a string built from the literal alone
// would stop at the zero byte and come out one byte short.
const std::string kSpec3 = std::string("\x03x\x00", 3);
// The third byte is 'y' where the good specification has zero, and atrim answers 0x22051.
const std::string kSpecBad = "\x03xy";

// A row is the function, its arguments as "type:value", the expected result and, for a refusal,
// the error number. Some values guard against cut integers: 4294967297 is 2^32 + 1, which cut to
// 32 bits would be position 1 and give 5 instead of 0. chr keeps the low byte, so 321 = 256 + 65
// gives "A". The random rows can be foretold because the upper bound is not above the lower one,
// which is then the answer; a span too wide for 4 bytes is refused.
const std::vector<adutest::CatalogCase> kCases = {
    {"intextract", {"vb:\x05\x80\xff", "i:1"}, "5"},
    {"intextract", {"vb:\x05\x80\xff", "i:3"}, "255"},
    {"intextract", {"vb:\x05\x80\xff", "i:2"}, "128"},
    {"intextract", {"vb:\x05\x80\xff", "i:0"}, "0"},
    {"intextract", {"vb:\x05\x80\xff", "i:4"}, "0"},
    {"intextract", {"vb:\x05\x80\xff", "i:-1"}, "0"},
    {"intextract", {"vb:\x05\x80\xff", "i8:4294967297"}, "0"},
    {"chr", {"i:65"}, "A"},
    {"chr", {"i:321"}, "A"},
    {"chr", {"i:-1"}, "\xff"},
    {"chr", {"i8:65"}, "A"},
    {"ltrim", {"v:   "}, ""},
    {"ltrim", {"v:  a b "}, "a b "},
    {"atrim", {"v:xxaxx", "ch:" + kSpec3}, "a"},
    {"atrim", {"v:xxaxx", "ch:" + std::string("\x01x\x00", 3)}, "axx"},
    {"atrim", {"v:xxaxx", "ch:" + std::string("\x02x\x00", 3)}, "xxa"},
    {"atrim", {"v:xxxx", "ch:" + kSpec3}, ""},
    {"atrim", {"v:xxaxx", "ch:" + kSpecBad}, "", 0x22051},
    {"trim", {"v:ab  "}, "ab"},
    {"rtrim", {"t: a b  "}, " a b"},
    {"squeeze", {"v: \t a \t\n b" + std::string("\0\0", 2) + "c  "}, "a b c"},
    {"squeeze", {"v:\t \t"}, ""},
    {"hex", {"i:1"}, "00000001"},
    {"hex", {"i:-2"}, "FFFFFFFE"},
    {"hex", {"v:AB"}, "4142"},
    {"unhex", {"v:4142"}, "AB"},
    {"unhex", {"v:  4142"}, "AB"},
    {"unhex", {"v:414"}, "", 0x25007},
    {"unhex", {"v:4142  "}, "", 0x25007},
    {"unhex", {"v:41G2"}, "", 0x25007},
    {"qzhexint", {"v:ff"}, "255"},
    {"qzhexint", {"v:  7FfF  "}, "32767"},
    {"qzhexint", {"v:1FFFFFFFF"}, "-1"},
    {"qzhexint", {"v:12 34"}, "", 0x25003},
    {"qzhexint", {"v:0x1"}, "", 0x25003},
    {"hash", {"v:"}, "-1"},
    {"hash", {"v:abc"}, std::to_string(static_cast<i4>(0xCADBBE3Du))},
    {"random", {"i:5", "i:1"}, "5"},
    {"random", {"i:-3", "i:-3"}, "-3"},
    {"random", {"i:-2147483648", "i:2147483647"}, "", 0x21121},
    {"randomf", {"i:9", "i:2"}, "9"},
    {"randomf", {"i:-2147483648", "i:1"}, "", 0x21121},
};

}  // namespace

TEST(AduScalar, TableOfCasesThroughTheCatalog) {
    for (const adutest::CatalogCase& c : kCases) adutest::run_catalog_case(c);
}

// The shorter operand is right-aligned and zero-extended; the carry out of
// the first byte is dropped; a result of another length is refused.
TEST(AduScalar, BitwiseAlignmentCarryAndLengths) {
    CharsetSession s(Charset::single);
    struct C {
        Bitop op;
        std::string a, b, want;
    };
    // ff0f and 3c: the short operand becomes 003c, so 0f & 3c = 0c and ff & 00 = 00. ff + 0001
    // carries into the second byte and gives 0100, while ff + 01 has just one byte to fill and
    // leaves 00. Strings that contain a zero byte need their length spelled out.
    const std::vector<C> cases = {
        {adu_bit_and, "\xff\x0f", "\x3c", std::string("\x00\x0c", 2)},
        {adu_bit_add, "\xff", std::string("\x00\x01", 2), std::string("\x01\x00", 2)},
        {adu_bit_add, "\xff", "\x01", std::string("\x00", 1)},
        {adu_bit_or, "\x01", std::string("\xf0\x00\x02", 3), std::string("\xf0\x00\x03", 3)},
    };
    for (const C& c : cases) {
        Value a = bytes(c.a), b = bytes(c.b);
        // The result must have exactly the length of the longer operand; the refused calls below
        // show what a byte more or less does.
        Value res(DB_BYTE_TYPE, static_cast<i4>(std::max(c.a.size(), c.b.size())));
        ASSERT_EQ(c.op(&s.scb, &a.desc, &b.desc, &res.desc), E_DB_OK);
        EXPECT_EQ(fiharness::bytes_of(res), c.want);
    }
    Value a = bytes("\x01\x02"), b = bytes("\x03");
    Value wrong(DB_BYTE_TYPE, 3), same(DB_BYTE_TYPE, 1);
    Value text = fiharness::str(DB_VCH_TYPE, "ab");
    Value two(DB_BYTE_TYPE, 2);
    // In turn: a 3-byte result for operands of 2 and 1 bytes, a 1-byte result for the complement
    // of 2 bytes, and a text operand where bytes are wanted.
    const std::vector<std::function<DB_STATUS()>> refused = {
        [&] { return adu_bit_xor(&s.scb, &a.desc, &b.desc, &wrong.desc); },
        [&] { return adu_bit_not(&s.scb, &a.desc, &same.desc); },
        [&] { return adu_bit_and(&s.scb, &text.desc, &a.desc, &two.desc); },
    };
    for (const auto& call : refused) {
        // The number is cleared first, since all three calls report the same one and a value left
        // by the call before would hide a call that reported nothing.
        s.scb.scb_error.err_id = 0;
        EXPECT_NE(call(), E_DB_OK);
        EXPECT_EQ(s.scb.scb_error.err_id, 0x29999);
    }
}

// The parser writes into its own 16 bytes: too many groups never reach
// past a 4-byte result, and a failed parse leaves only zeros behind.
TEST(AduScalar, IpaddrIntoFixedResults) {
    CharsetSession s(Charset::single);
    struct C {
        std::string text;
        std::string want;
        i4 err;
    };
    // An err of 0 means the parse succeeds. "::1" is a sound address but needs 16 bytes, so in a
    // 4-byte result it fails with the number for a wrong form, 0x25001, not the one for bad text,
    // 0x25008.
    const std::vector<C> cases = {
        {"10.1.2.3", "\x0a\x01\x02\x03", 0},
        {"1.2.3.4.5.6", std::string(4, '\0'), 0x25008},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17", std::string(4, '\0'), 0x25008},
        {"::1", std::string(4, '\0'), 0x25001},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.text);
        Value t = fiharness::str(DB_CHA_TYPE, c.text);
        Value res(DB_BYTE_TYPE, 4);
        // The result starts as 0x55 bytes, so zeros after a failed parse must have been written by
        // the routine.
        std::memset(res.data(), 0x55, 4);
        const DB_STATUS st = adu_ipaddr(&s.scb, &t.desc, &res.desc);
        if (c.err == 0) {
            ASSERT_EQ(st, E_DB_OK);
        } else {
            EXPECT_EQ(st, E_DB_ERROR);
            EXPECT_EQ(s.scb.scb_error.err_id, c.err);
        }
        // With 0x25001 the content of the result is left unchecked; the zeros are expected after a
        // failed parse, not after a refused form.
        if (c.err != 0x25001) {
            EXPECT_EQ(fiharness::bytes_of(res), c.want);
        }
    }
    // Neither a result of another form nor a non-text argument.
    Value t = fiharness::str(DB_VCH_TYPE, "1.2.3.4");
    // The text here is a good address, so it is the 8-byte result that is refused.
    Value b8(DB_BYTE_TYPE, 8), i4v = fiharness::integer(1);
    EXPECT_EQ(adu_ipaddr(&s.scb, &t.desc, &b8.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25001);
    // 18 bytes hold a two-byte count and a full 16-byte address, so room is not the reason for
    // this refusal; the integer argument is.
    Value vb(DB_VBYTE_TYPE, 18);
    EXPECT_EQ(adu_ipaddr(&s.scb, &i4v.desc, &vb.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25001);
}

TEST(AduScalar, PadFillsTheWholeRoom) {
    CharsetSession s(Charset::single);
    Value v = fiharness::str(DB_VCH_TYPE, "ab");
    Value res(DB_VCH_TYPE, 7);
    ASSERT_EQ(adu_pad(&s.scb, &v.desc, &res.desc), E_DB_OK);
    // The raw bytes are compared to see the count as well: 7 bytes less the count leave 5, and the
    // count says 5, not the 2 of the input. The literal is split after \x00 because 'a' and 'b'
    // are hex digits and would be read as part of the escape.
    EXPECT_EQ(std::string(res.data(), 7), std::string("\x05\x00" "ab   ", 7));
    // With room for one byte the text is cut to "a" and the call still succeeds.
    Value cut(DB_CHA_TYPE, 1);
    ASSERT_EQ(adu_pad(&s.scb, &v.desc, &cut.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(cut), "a");
    Value b = fiharness::str(DB_VBYTE_TYPE, "ab");
    EXPECT_EQ(adu_pad(&s.scb, &b.desc, &res.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25001);
}

// Texts beyond the squeeze's stack buffer go through an allocated one.
TEST(AduScalar, SqueezeOfALongText) {
    CharsetSession s(Charset::single);
    // The text starts with two blanks and gains 5 bytes a round, 3502 in all. Its expected form is
    // "ab" followed by 699 times " ab", 2099 bytes: the blanks at both ends vanish and a run
    // inside becomes a single blank.
    std::string text = "  ", want;
    for (int i = 0; i < 700; ++i) {
        text += "ab \t ";
        want += i == 0 ? "ab" : " ab";
    }
    Value v = fiharness::str(DB_VCH_TYPE, text);
    Value res(DB_VCH_TYPE, 2 + static_cast<i4>(text.size()));
    ASSERT_EQ(adu_squeezewhite(&s.scb, &v.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(res), want);
    // In the double-byte session the four 0xa1 bytes are two wide blanks, and together they shrink
    // to one ordinary blank. The literal is split before "b", which would otherwise be taken as a
    // hex digit of the escape.
    Value dbl_space_text = fiharness::str(DB_VCH_TYPE, "a\xa1\xa1\xa1\xa1" "b");
    CharsetSession d(Charset::dbl);
    Value r2(DB_VCH_TYPE, 12);
    ASSERT_EQ(adu_squeezewhite(&d.scb, &dbl_space_text.desc, &r2.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(r2), "a b");
}

namespace {

// A nullable integer (4 bytes and the null byte).
Value nullable_int(i4 x, bool null) {
    // A nullable type is the negative of the plain type's number and its length is one more, for
    // the null byte that follows the value.
    Value v(-DB_INT_TYPE, 5);
    std::memcpy(v.data(), &x, 4);
    v.data()[4] = null ? 1 : 0;
    return v;
}
// Reads the fifth byte, so it must be given a nullable 4-byte integer; a plain one has no such
// byte. Bit 0 of that byte marks NULL, and the number is then not looked at.
std::string show(const Value& v) {
    if (v.data()[4] & 1) return "NULL";
    i4 x;
    std::memcpy(&x, v.data(), 4);
    return std::to_string(x);
}

}  // namespace

TEST(AduScalar, NullRulesOfTheChoiceFunctions) {
    CharsetSession s(Charset::single);
    using Fn2 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*);
    struct C {
        const char* what;
        Fn2 fn;
        std::string a, b, want;   // an integer, or "NULL"
    };
    // least and greatest pass over a NULL when the other value is present and give NULL when both
    // are. qz_iftrue gives NULL for a false condition. The tie row can't show which 4 was taken;
    // the test with -0.0 and 0.0 does that.
    const std::vector<C> cases = {
        {"least of NULL and 3", adu_least, "NULL", "3", "3"},
        {"greatest of 3 and NULL", adu_greatest, "3", "NULL", "3"},
        {"least of two NULLs", adu_least, "NULL", "NULL", "NULL"},
        {"greatest, ties take the first", adu_greatest, "4", "4", "4"},
        {"ifnull of NULL", adu_ifnull, "NULL", "9", "9"},
        {"ifnull of a value", adu_ifnull, "1", "9", "1"},
        {"ifnull of two NULLs", adu_ifnull, "NULL", "NULL", "NULL"},
        {"qz_iftrue(0, v)", adu_iftrue, "0", "8", "NULL"},
        {"qz_iftrue(5, v)", adu_iftrue, "5", "8", "8"},
        {"qz_iftrue(1, NULL)", adu_iftrue, "1", "NULL", "NULL"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        Value a = nullable_int(c.a == "NULL" ? 0 : std::stoi(c.a), c.a == "NULL");
        Value b = nullable_int(c.b == "NULL" ? 0 : std::stoi(c.b), c.b == "NULL");
        // -7 is in none of the rows, so a routine that leaves the result untouched fails every one
        // of them.
        Value res = nullable_int(-7, false);
        ASSERT_EQ(c.fn(&s.scb, &a.desc, &b.desc, &res.desc), E_DB_OK) << s.text;
        EXPECT_EQ(show(res), c.want);
    }
    // nvl2 picks its third argument for a NULL first, else its second.
    Value null = nullable_int(0, true), one = nullable_int(1, false), x = nullable_int(10, false),
          y = nullable_int(20, false), res = nullable_int(0, true);
    // The result starts out NULL, so reading 20 shows that the null byte was cleared along with
    // the value being stored.
    ASSERT_EQ(adu_nvl2(&s.scb, &null.desc, &x.desc, &y.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(show(res), "20");
    ASSERT_EQ(adu_nvl2(&s.scb, &one.desc, &x.desc, &y.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(show(res), "10");
    // A picked value of another width is converted into the result.
    Value wide(DB_INT_TYPE, 8);
    Value two = fiharness::integer(2, 2);
    // The first argument is NULL and the result can't hold one. The call succeeds because the
    // value picked is the 2-byte 2, which is widened to 8 bytes.
    ASSERT_EQ(adu_ifnull(&s.scb, &null.desc, &two.desc, &wide.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(wide), 2);
}

// The winner of a comparison is copied, or converted into a result of
// another width; of two equal values the first wins (-0.0 and 0.0 compare
// equal and differ in their bytes).
TEST(AduScalar, LeastAndGreatestCompareAndConvert) {
    CharsetSession s(Charset::single);
    const auto flt = [](f8 x) {
        Value v(DB_FLT_TYPE, 8);
        std::memcpy(v.data(), &x, 8);
        return v;
    };
    // -0.0 == 0.0 is true, so comparing the numbers could not tell which argument was copied; the
    // sign bit can.
    const auto sign_of = [](const Value& v) {
        f8 x;
        std::memcpy(&x, v.data(), 8);
        return std::signbit(x);
    };
    Value neg = flt(-0.0), pos = flt(0.0), r1(DB_FLT_TYPE, 8), r2(DB_FLT_TYPE, 8);
    // The order of the arguments matters here. A comparison that ranked -0.0 below 0.0 would pick
    // the second value in both calls, so a first value coming back proves that the two tied.
    ASSERT_EQ(adu_greatest(&s.scb, &neg.desc, &pos.desc, &r1.desc), E_DB_OK);
    EXPECT_TRUE(sign_of(r1));
    ASSERT_EQ(adu_least(&s.scb, &pos.desc, &neg.desc, &r2.desc), E_DB_OK);
    EXPECT_FALSE(sign_of(r2));
    // The operands have 2 and 4 bytes and the result 8, so the comparison works across widths and
    // both winners have to be widened.
    Value three = fiharness::integer(3, 2), seven = fiharness::integer(7, 4);
    Value wide(DB_INT_TYPE, 8);
    ASSERT_EQ(adu_least(&s.scb, &seven.desc, &three.desc, &wide.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(wide), 3);
    ASSERT_EQ(adu_greatest(&s.scb, &three.desc, &seven.desc, &wide.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(wide), 7);
}

// In a UTF-8 session character values compare by the collation ('az'
// before 'aZ', unlike their codes); under ucs_basic by code.
TEST(AduScalar, LeastAndGreatestOfUtf8TextFollowTheCollation) {
    CharsetSession s(Charset::utf8);
    // The collation table belongs to the session and is set before the first comparison.
    s.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(s.scb.scb_unicode_collation, nullptr);
    // By code 'Z' (0x5A) comes before 'z' (0x7A), so under collation 7 "az" is the greatest. Under
    // -1 the order is the other way round. With the arguments placed as below, the winner is the
    // second argument for -1 and the first for 7, so a routine that always took the same side
    // would fail.
    for (const i2 collation : {static_cast<i2>(-1), static_cast<i2>(7)}) {
        SCOPED_TRACE(collation);
        Value lower = fiharness::str(DB_VCH_TYPE, "az", -1, collation);
        Value upper = fiharness::str(DB_VCH_TYPE, "aZ", -1, collation);
        Value hi(DB_VCH_TYPE, 4, collation), lo(DB_VCH_TYPE, 4, collation);
        ASSERT_EQ(adu_greatest(&s.scb, &lower.desc, &upper.desc, &hi.desc), E_DB_OK) << s.text;
        ASSERT_EQ(adu_least(&s.scb, &upper.desc, &lower.desc, &lo.desc), E_DB_OK) << s.text;
        EXPECT_EQ(fiharness::bytes_of(hi), collation == 7 ? "az" : "aZ");
        EXPECT_EQ(fiharness::bytes_of(lo), collation == 7 ? "aZ" : "az");
    }
}

// Dates and money compare through their own compare services.
TEST(AduScalar, LeastAndGreatestOverDatesAndMoney) {
    CharsetSession s(Charset::single);
    const auto value = [](i2 type, const std::string& b) {
        Value v(type, static_cast<i4>(b.size()));
        std::memcpy(v.data(), b.data(), b.size());
        return v;
    };
    // An ansidate is 4 bytes: the year with its low byte first, then month and day. d0 07 is
    // 0x07D0 = 2000, and 02 1d is the 29th of February.
    const std::string leap = std::string("\xd0\x07\x02\x1d", 4), march = std::string("\xd0\x07\x03\x01", 4);
    // Money is held as an f8 that counts cents, so 2.25 is stored as 225.0.
    const auto cents = [](f8 x) { return std::string(reinterpret_cast<const char*>(&x), 8); };
    struct C {
        const char* what;
        i2 type;
        std::string a, b, least, greatest;
    };
    // The dates come in both orders, so the winner is once the first and once the second argument.
    const std::vector<C> cases = {
        {"ansidate 2000-02-29 and 2000-03-01", DB_ADTE_TYPE, leap, march, leap, march},
        {"ansidate 2000-03-01 and 2000-02-29", DB_ADTE_TYPE, march, leap, leap, march},
        {"money 2.25 and -1.50", DB_MNY_TYPE, cents(225), cents(-150), cents(-150), cents(225)},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        Value a = value(c.type, c.a), b = value(c.type, c.b);
        Value lo(c.type, static_cast<i4>(c.a.size())), hi(c.type, static_cast<i4>(c.a.size()));
        ASSERT_EQ(adu_least(&s.scb, &a.desc, &b.desc, &lo.desc), E_DB_OK) << s.text;
        ASSERT_EQ(adu_greatest(&s.scb, &a.desc, &b.desc, &hi.desc), E_DB_OK) << s.text;
        EXPECT_EQ(fiharness::bytes_of(lo), c.least);
        EXPECT_EQ(fiharness::bytes_of(hi), c.greatest);
    }
    // A type the routine cannot convert into a result of another length.
    Value a = value(DB_ADTE_TYPE, leap), b = value(DB_ADTE_TYPE, march), wider(DB_ADTE_TYPE, 6);
    // Both dates compare well; it is the 6-byte result that makes a conversion necessary, and
    // there is none for this type.
    EXPECT_NE(adu_least(&s.scb, &a.desc, &b.desc, &wider.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x29998);
    EXPECT_NE(std::string(s.text).find("dt unsupported"), std::string::npos) << s.text;
}

// Numbers show their most significant byte first; other values their
// bytes in storage order; digits that do not fit in pairs are cut.
TEST(AduScalar, HexDigitOrderAndRoom) {
    CharsetSession s(Charset::single);
    const f8 one = 1.0;
    // The result has room for the count and 16 digits, two for each of the 8 bytes. The float and
    // the money value get the same bytes and must show the same digits, starting with the sign and
    // exponent.
    Value flt(DB_FLT_TYPE, 8), mny(DB_MNY_TYPE, 8), res(DB_VCH_TYPE, 18);
    std::memcpy(flt.data(), &one, 8);
    std::memcpy(mny.data(), &one, 8);
    for (Value* v : {&flt, &mny}) {
        ASSERT_EQ(adu_hex(&s.scb, &v->desc, &res.desc), E_DB_OK);
        EXPECT_EQ(fiharness::bytes_of(res), "3FF0000000000000");
    }
    Value bytes = fiharness::str(DB_BYTE_TYPE, std::string("\x01\x02", 2));
    ASSERT_EQ(adu_hex(&s.scb, &bytes.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(res), "0102");
    // "ABC" needs 6 digits and the room is 7 - 2 = 5. The fifth digit would be half of a pair, so
    // the result ends after 4142.
    Value abc = fiharness::str(DB_VCH_TYPE, "ABC"), five(DB_VCH_TYPE, 7);
    ASSERT_EQ(adu_hex(&s.scb, &abc.desc, &five.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(five), "4142");
}

// trim drops trailing blanks by whole characters in a multi-byte set (the
// double-byte space included), by bytes elsewhere.
TEST(AduScalar, TrimByCharacterSet) {
    struct C {
        Charset cs;
        std::string in, want;
    };
    // In the single-byte set 0xa1 is an ordinary character that stops the trimming, so the blank
    // before it stays. In the double-byte set a1 a1 is a blank, and trimming goes on through it to
    // "ab". b0 a1 is one character there, so its second byte must not be judged alone.
    const std::vector<C> cases = {
        {Charset::single, "ab \xa1\xa1  ", "ab \xa1\xa1"},
        {Charset::dbl, "ab \xa1\xa1  ", "ab"},
        {Charset::dbl, "a\xb0\xa1 ", "a\xb0\xa1"},   // 0xa1 as a trail byte is no blank
        {Charset::utf8, "\xc3\xa9  ", "\xc3\xa9"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(adutest::name(c.cs) + (" " + c.in));
        CharsetSession s(c.cs);
        Value v = fiharness::str(DB_VCH_TYPE, c.in), res(DB_VCH_TYPE, 12);
        ASSERT_EQ(adu_trim(&s.scb, &v.desc, &res.desc), E_DB_OK);
        EXPECT_EQ(fiharness::bytes_of(res), c.want);
    }
}

TEST(AduScalar, FailuresOfDirectCalls) {
    CharsetSession s(Charset::single);
    // The values are shared by the calls below. The 3-byte integer has a width that intextract and
    // qz_iftrue refuse, and the plain integer serves as a result that can't take a NULL.
    Value null = nullable_int(0, true), three = nullable_int(3, false);
    Value plain(DB_INT_TYPE, 4), i3 = fiharness::integer(1, 3), one = fiharness::integer(1);
    Value text = fiharness::str(DB_VCH_TYPE, "ab"), res5 = nullable_int(0, false), f8v(DB_FLT_TYPE, 8);
    Value long_value(DB_LVCH_TYPE, 32);
    // A row is a name, the call, the error number and a part of the message, left empty where the
    // number is enough. The calls go straight to the routines, with descriptors chosen to be wrong
    // in one respect.
    adutest::expect_failures(s.scb, s.text, sizeof s.text, {
        {"least of two NULLs, non-nullable result", [&] { return adu_least(&s.scb, &null.desc, &null.desc, &plain.desc); }, 0x29998, "ret dt not nullable"},
        {"intextract of a 3-byte count", [&] { return adu_intextract(&s.scb, &text.desc, &i3.desc, &plain.desc); }, 0x29998, "intextract count length"},
        {"qz_iftrue of text", [&] { return adu_iftrue(&s.scb, &text.desc, &three.desc, &res5.desc); }, 0x22080, ""},
        {"qz_iftrue into a non-nullable result", [&] { return adu_iftrue(&s.scb, &one.desc, &one.desc, &plain.desc); }, 0x29998, "adu_iftrue type"},
        {"qz_iftrue into a short result", [&] {
             // The type is nullable as it should be, so the refusal comes from the length: 3 bytes
             // instead of the 5 of a nullable 4-byte integer.
             Value shortr(-DB_INT_TYPE, 3);
             return adu_iftrue(&s.scb, &one.desc, &one.desc, &shortr.desc);
         }, 0x29998, "adu_iftrue len"},
        {"qz_iftrue of a 3-byte integer", [&] { return adu_iftrue(&s.scb, &i3.desc, &one.desc, &res5.desc); }, 0x29998, "adu_iftrue val length"},
        {"hash of a long value", [&] { return adu_hash(&s.scb, &long_value.desc, &plain.desc); }, 0x22090, ""},
        {"qzhexint into 8 bytes", [&] {
             // "ab" is good hex text; the 8-byte integer result is what gets refused.
             Value r8(DB_INT_TYPE, 8);
             return adu_hxnum(&s.scb, &text.desc, &r8.desc);
         }, 0x29999, ""},
        {"random into a float", [&] { return adu_random(&s.scb, &f8v.desc); }, 0x29999, ""},
        {"randomf into an integer", [&] { return adu_randomf(&s.scb, &plain.desc); }, 0x29999, ""},
        {"squeeze of bytes", [&] {
             Value b = fiharness::str(DB_VBYTE_TYPE, "a");
             Value r(DB_VCH_TYPE, 4);
             return adu_squeezewhite(&s.scb, &b.desc, &r.desc);
         }, 0x25001, ""},
        {"a count beyond its value", [&] {
             // The value has room for two characters, but its count is overwritten with 3000. A
             // routine that believed the count would read far past the end of the value.
             Value bad = fiharness::str(DB_VCH_TYPE, "ab");
             const u_i2 big = 3000;
             std::memcpy(bad.data(), &big, 2);
             Value r(DB_VCH_TYPE, 10);
             return adu_hex(&s.scb, &bad.desc, &r.desc);
         }, 0x21014, ""},
    });
}

TEST(AduScalar, RandomValuesStayInTheirRanges) {
    CharsetSession s(Charset::single);
    // Both bounds belong to the range, so there are 8 possible values from -3 to 4. The chance
    // that 400 draws miss one given end is (7/8)^400, below 10^-23, so the check after the loop
    // doesn't fail by bad luck.
    Value lo = fiharness::integer(-3), hi = fiharness::integer(4);
    Value flo(DB_FLT_TYPE, 8), fhi(DB_FLT_TYPE, 8);
    const f8 l = 2.5, h = 3.0;
    std::memcpy(flo.data(), &l, 8);
    std::memcpy(fhi.data(), &h, 8);
    bool seen_lo = false, seen_hi = false;
    for (int i = 0; i < 400; ++i) {
        Value r = fiharness::integer(0), f(DB_FLT_TYPE, 8), g(DB_FLT_TYPE, 8), u = fiharness::integer(0);
        ASSERT_EQ(adu_random_range(&s.scb, &lo.desc, &hi.desc, &r.desc), E_DB_OK);
        const i8 x = fiharness::int_of(r);
        EXPECT_TRUE(x >= -3 && x <= 4) << x;
        seen_lo |= x == -3;
        seen_hi |= x == 4;
        ASSERT_EQ(adu_randomf(&s.scb, &f.desc), E_DB_OK);
        f8 y;
        std::memcpy(&y, f.data(), 8);
        // The plain float excludes its upper end, while the ranged one below may reach it.
        EXPECT_TRUE(y >= 0.0 && y < 1.0) << y;
        ASSERT_EQ(adu_randomf_rangef(&s.scb, &flo.desc, &fhi.desc, &g.desc), E_DB_OK);
        std::memcpy(&y, g.data(), 8);
        EXPECT_TRUE(y >= 2.5 && y <= 3.0) << y;
        ASSERT_EQ(adu_random(&s.scb, &u.desc), E_DB_OK);
        // 16777215 is 2^24 - 1, the largest value the plain integer form may give.
        EXPECT_TRUE(fiharness::int_of(u) >= 0 && fiharness::int_of(u) <= 16777215);
    }
    EXPECT_TRUE(seen_lo && seen_hi) << "both ends are reachable";
    // hi below lo is raised to lo.
    Value f(DB_FLT_TYPE, 8);
    // The bounds are passed in swapped order, 3.0 as the lower and 2.5 as the upper. Once the
    // upper is raised to 3.0 a single value is left, so one call and an exact comparison are
    // enough.
    ASSERT_EQ(adu_randomf_rangef(&s.scb, &fhi.desc, &flo.desc, &f.desc), E_DB_OK);
    f8 y;
    std::memcpy(&y, f.data(), 8);
    EXPECT_EQ(y, 3.0);
}
