// SQL string functions, called through their catalog rows: one table of
// cases (function, arguments, character set, truncation mode, answer), then
// the failures that only a direct call can reach.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"
#include "tools/testsupport/fi_harness.h"

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

// Drives the SQL string functions from a table whose arguments are written as short strings. For
// each row, arg() turns those strings into typed values, a session is opened in the row's
// character set, the function is called by name through the catalog, and either the error number
// or the result is compared. Separate tests call the routines directly where the catalog gives no
// control: a result too small for the answer, integer widths and type mixes that are refused, and
// upper-casing in UTF-8, which needs a collation table in the session.
const std::string kE = "\xC3\xA9";   // e acute in UTF-8
// The same two bytes are one character in a double-byte session and two in a single-byte one. That
// is why substring from 2 for 1 on these bytes followed by ab gives a in the first and \xB1 in the
// second.
const std::string kD = "\xB0\xB1";   // one character of the double-byte set

// An argument written as <kind>[size]:<bytes>: c, ch (char), v (varchar),
// t (text), b (byte), vb (byte varying), nv (nvarchar, bytes are units);
// i, i1, i2, i8 integers of 4, 1, 2, 8 bytes.
Value arg(const std::string& text) {
    // Only the first colon separates kind from content, so the content may contain colons itself.
    const size_t colon = text.find(':');
    std::string kind = text.substr(0, colon);
    const std::string body = text.substr(colon + 1);
    if (kind[0] == 'i') {
        // The digit after i is the width in bytes, and a bare i means 4: i8:9999999999 becomes an
        // eight-byte integer, which such a value needs.
        const i4 width = kind.size() > 1 ? std::stoi(kind.substr(1)) : 4;
        return fiharness::integer(std::stoll(body), width);
    }
    // Stays -1 when the kind carries no size. With v10:abc the kind becomes v and the size 10,
    // which makes the declared size larger than the three bytes of content; the locate cases
    // depend on that difference.
    i4 size = -1;
    const size_t digits = kind.find_first_of("0123456789");
    if (digits != std::string::npos) {
        size = std::stoi(kind.substr(digits));
        kind = kind.substr(0, digits);
    }
    // The last branch takes every kind not named before it, so a misspelled kind silently becomes
    // nvarchar.
    const i2 type = kind == "c" ? DB_CHR_TYPE : kind == "ch" ? DB_CHA_TYPE : kind == "v" ? DB_VCH_TYPE
                  : kind == "t" ? DB_TXT_TYPE : kind == "b" ? DB_BYTE_TYPE : kind == "vb" ? DB_VBYTE_TYPE
                                                                                           : DB_NVCHR_TYPE;
    return fiharness::str(type, body, size);
}

// Copies the units in the machine's own byte order, two bytes each. The length is passed
// explicitly because ASCII letters have a zero byte in every unit.
std::string u16(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }

struct Case {
    Charset cs;
    const char* fn;
    std::vector<std::string> args;
    // An integer answer is written in decimal and compared as text. Blanks at the end count, so a
    // fixed result must be spelled out to its full size.
    std::string want;       // result bytes (a fixed result with its fill), or the integer
    // Zero means that the call must succeed; with any other number the wanted result is ignored.
    i4 err = 0;             // the error number instead
};

// This table must stay below kE and kD, since objects in one file are initialised in the order of
// their definition. Some rules worth knowing before adding rows: a substring start below 1 acts as
// 1 without shortening the length, so -4 for 3 gives abc; position counts from the start of the
// string even when the search begins later, so b in abcb from 3 gives 4; a locate miss answers the
// declared size plus one, 11 for v10; a pad length must lie within 1 to 3998; replace scans left
// to right without overlap, so aaa with aa to b gives ba.
const std::vector<Case> kCases = {
    // substring
    {Charset::single, "substring", {"v:abcdef", "i:3"}, "cdef"},
    {Charset::single, "substring", {"v:abcdef", "i:0", "i:3"}, "abc"},
    {Charset::single, "substring", {"v:abcdef", "i:-4", "i:3"}, "abc"},
    {Charset::single, "substring", {"v:abcdef", "i:2", "i:-1"}, "", 0x22093},
    {Charset::single, "substring", {"v:abcdef", "i8:9999999999"}, ""},
    {Charset::single, "substring", {"v:abcdef", "i8:-9999999999", "i8:2"}, "ab"},
    {Charset::single, "substring", {"v:abcdef", "i:5", "i8:9999999999"}, "ef"},
    {Charset::single, "substring", {"c:abcdef", "i:2", "i:2"}, "bc    "},
    {Charset::single, "substring", {"ch:ab  ", "i:2"}, "b  "},
    {Charset::utf8, "substring", {"v:a" + kE + "b", "i:2", "i:1"}, kE},
    {Charset::utf8, "substring", {"v:a" + kE + "b", "i:3"}, "b"},
    {Charset::dbl, "substring", {"v:" + kD + "ab", "i:2", "i:1"}, "a"},
    {Charset::single, "substring", {"v:" + kD + "ab", "i:2", "i:1"}, "\xB1"},
    // left, right
    {Charset::single, "left", {"v:abc", "i:5"}, "abc"},
    {Charset::single, "left", {"v:abc", "i:-1"}, ""},
    {Charset::single, "left", {"v:abc", "i2:2"}, "ab"},
    {Charset::single, "right", {"v:abc   ", "i:2"}, "  "},
    {Charset::single, "right", {"ch:abc   ", "i:2"}, "      "},
    {Charset::single, "right", {"v:abc", "i:-2"}, ""},
    {Charset::single, "right", {"v:abcdef", "i8:9999999999"}, "abcdef"},
    {Charset::utf8, "left", {"v:" + kE + "ab", "i:1"}, kE},
    {Charset::utf8, "right", {"v:ab" + kE, "i:2"}, "b" + kE},
    {Charset::single, "left", {"vb:a\xC3\xA9", "i:2"}, "a\xC3"},
    {Charset::utf8, "left", {"vb:a\xC3\xA9", "i:2"}, "a\xC3"},
    // charextract, byteextract
    {Charset::single, "charextract", {"v:abc", "i:2"}, "b"},
    {Charset::single, "charextract", {"v:abc", "i:0"}, ""},
    {Charset::single, "charextract", {"v:abc", "i:4"}, ""},
    {Charset::utf8, "charextract", {"v:a" + kE, "i:2"}, kE},
    {Charset::single, "byteextract", {"v:abc", "i:2"}, "b"},
    {Charset::single, "byteextract", {"v:abc", "i:4"}, std::string(1, '\0')},
    // shift
    {Charset::single, "shift", {"ch:abc", "i:2"}, "  a"},
    {Charset::single, "shift", {"ch:abc", "i:-1"}, "bc "},
    {Charset::single, "shift", {"ch:abc", "i8:-9999999999"}, "   "},
    {Charset::single, "shift", {"v:abc", "i:1"}, " abc"},
    {Charset::single, "shift", {"b:abc", "i:1"}, std::string("\0ab", 3)},
    {Charset::utf8, "shift", {"v:" + kE + "a", "i:-1"}, "a"},
    {Charset::dbl, "shift", {"ch:" + kD + "a", "i:1"}, " " + kD},
    // position
    {Charset::single, "position", {"v:b", "v:abc"}, "2"},
    {Charset::single, "position", {"v:", "v:abc", "i:5"}, "1"},
    {Charset::single, "position", {"v:z", "v:abc"}, "0"},
    {Charset::single, "position", {"v:b", "v:abcb", "i:3"}, "4"},
    {Charset::single, "position", {"v:b", "v:abc", "i:9"}, "0"},
    {Charset::single, "position", {"v:c", "v:abc", "i8:2"}, "", 0x29998},
    {Charset::utf8, "position", {"v:b", "v:" + kE + "b"}, "2"},
    {Charset::utf8, "position", {"v:b", "v:" + kE + "bb", "i:3"}, "3"},
    {Charset::single, "position", {"v:b", "v:" + kE + "b"}, "3"},
    {Charset::single, "position", {"vb:b", "vb:abc"}, "2"},
    {Charset::single, "position", {"nv:" + u16(u"b"), "nv:" + u16(u"abc")}, "2"},
    {Charset::single, "position", {"nv:" + u16(u"c"), "nv:" + u16(u"abc"), "i:3"}, "3"},
    // locate
    {Charset::single, "locate", {"v:abc", "v:b"}, "2"},
    {Charset::single, "locate", {"v10:abc", "v:z"}, "11"},
    {Charset::single, "locate", {"v10:abc", "v:"}, "11"},
    {Charset::single, "locate", {"ch:abc  ", "v:z"}, "6"},
    {Charset::utf8, "locate", {"v:" + kE + "ab", "v:b"}, "3"},
    // A miss answers the first argument's declared size whatever the second's type.
    {Charset::single, "locate", {"v10:abcd", "nv:" + u16(u"z")}, "11"},
    {Charset::single, "locate", {"v10:abcd", "nv:" + u16(u"c")}, "3"},
    {Charset::single, "locate", {"ch6:abcd", "nv:" + u16(u"z")}, "7"},
    // lpad, rpad
    {Charset::single, "lpad", {"v:ab", "i:5", "v:xy"}, "xyxab"},
    {Charset::single, "rpad", {"v:ab", "i:5", "v:xy"}, "abxyx"},
    {Charset::single, "rpad", {"v:abcdef", "i:3"}, "abc"},
    {Charset::single, "lpad", {"v:ab", "i:4"}, "  ab"},
    {Charset::single, "lpad", {"v:ab", "i:5", "v:"}, "ab"},
    {Charset::single, "rpad", {"ch:ab  ", "i:5", "v:x"}, "ab  x"},
    // In UTF-8 only whole characters, so a result may end short of n bytes.
    {Charset::utf8, "rpad", {"v:" + kE + "a", "i:6", "v:" + kE}, kE + "a" + kE},
    {Charset::utf8, "lpad", {"v:a", "i:4", "v:" + kE}, kE + "a"},
    {Charset::utf8, "rpad", {"v:" + kE + kE, "i:3"}, kE + " "},
    {Charset::utf8, "lpad", {"v:" + kE + "b", "i:1", "v:x"}, "x"},
    {Charset::single, "rpad", {"v:ab", "i:0"}, "", 0x220A0},
    {Charset::single, "lpad", {"v:ab", "i:3999"}, "", 0x220A0},
    {Charset::single, "lpad", {"v:ab", "i8:-1"}, "", 0x220A0},
    {Charset::single, "rpad", {"v:ab", "i:3998", "v:xy"}, "ab" + [] {
         // Builds the fill for the largest pad length accepted: 1998 rounds of two bytes make
         // 3996, and with the leading ab the result has 3998.
         std::string s;
         while (s.size() < 3996) s += "xy";
         return s;
     }()},
    // replace
    {Charset::single, "replace", {"v:abcabc", "v:b", "v:XX"}, "aXXcaXXc"},
    {Charset::single, "replace", {"v:abc", "v:", "v:X"}, "abc"},
    {Charset::single, "replace", {"v:aaa", "v:aa", "v:b"}, "ba"},
    {Charset::single, "replace", {"vb:a\x00" "b", "vb:\x00", "vb:-"}, "a\x00" "b"},
    {Charset::utf8, "replace", {"v:" + kE + "e", "v:e", "v:x"}, kE + "x"},
    {Charset::single, "replace", {"nv:" + u16(u"abab"), "nv:" + u16(u"b"), "nv:" + u16(u"c")}, u16(u"acac")},
    // upper, lower
    {Charset::single, "upper", {"v:aBc1"}, "ABC1"},
    {Charset::single, "lower", {"v:aBc1"}, "abc1"},
    {Charset::single, "upper", {"c:ab  "}, "AB  "},
    {Charset::single, "upper", {"v:\xE9"}, "\xC9"},
    {Charset::dbl, "upper", {"v:a" + kD}, "A" + kD},
};

}  // namespace

TEST(AduStringFunctions, TableOfCasesThroughTheCatalog) {
    for (const Case& c : kCases) {
        // The trace message spells out the whole call, because rows differ only in their data and
        // a failure would otherwise not tell which one it was.
        std::string desc = std::string(c.fn) + "(";
        for (const std::string& a : c.args) desc += a + ", ";
        SCOPED_TRACE(desc + ") [" + adutest::name(c.cs) + "]");
        CharsetSession s(c.cs);
        std::vector<Value> values;
        for (const std::string& a : c.args) values.push_back(arg(a));
        // Pointers are taken in a second pass, once the vector of values no longer grows; a
        // reallocation during the first pass would invalidate them.
        std::vector<const Value*> ptrs;
        for (const Value& v : values) ptrs.push_back(&v);
        const auto r = fiharness::call(s.scb, c.fn, ptrs);
        if (c.err != 0) {
            EXPECT_NE(r.status, E_DB_OK);
            EXPECT_EQ(r.err_id, c.err);
            EXPECT_TRUE(r.where.empty()) << r.where;
            // A failed call has no result to compare, so the row ends here.
            continue;
        }
        ASSERT_EQ(r.status, E_DB_OK) << r.where << " error " << std::hex << r.err_id << " " << s.text;
        // The catalog decides the result type, so the value itself tells whether to compare a
        // number or bytes.
        if (r.value.desc.db_datatype == DB_INT_TYPE)
            EXPECT_EQ(std::to_string(fiharness::int_of(r.value)), c.want);
        else
            EXPECT_EQ(fiharness::bytes_of(r.value), c.want);
    }
}

// Mode 1 cuts an answer that is too long, while mode 3 refuses the cut with 0x21082 unless only
// blanks are lost. With room for 2, replacing a by b turns "a   " into "b   " and drops two
// blanks, which passes; "a  b" becomes "b  b" and would lose a letter, which fails. In the last
// row the answer is shorter than its source, so the room must be judged by what is produced, not
// by what is read.
TEST(AduStringFunctions, ReplaceCutsOrFailsByTruncationMode) {
    struct Case {
        i2 mode;
        const char* s;
        const char* a;
        const char* b;
        i4 room;
        DB_STATUS status;
        const char* want;
    };
    const std::vector<Case> cases = {
        {1, "abcabc", "b", "XX", 5, E_DB_OK, "aXXca"},
        {3, "abcabc", "b", "XX", 5, E_DB_ERROR, ""},
        {3, "a   ", "a", "b", 2, E_DB_OK, "b "},
        {3, "a  b", "a", "b", 2, E_DB_ERROR, ""},
        {3, "xab  ", "b", "", 2, E_DB_OK, "xa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " mode " << c.mode);
        CharsetSession s(Charset::single, c.mode);
        Value sv = fiharness::str(DB_VCH_TYPE, c.s), av = fiharness::str(DB_VCH_TYPE, c.a),
              bv = fiharness::str(DB_VCH_TYPE, c.b);
        // The two extra bytes are the varchar's count, which leaves exactly the row's room for
        // characters.
        Value res(DB_VCH_TYPE, c.room + 2);
        EXPECT_EQ(adu_29replace(&s.scb, &sv.desc, &av.desc, &bv.desc, &res.desc), c.status);
        if (c.status == E_DB_OK)
            EXPECT_EQ(fiharness::bytes_of(res), c.want);
        else
            EXPECT_EQ(s.scb.scb_error.err_id, 0x21082);
    }
    // A nullable result keeps its null byte out of the room.
    CharsetSession s(Charset::single);
    Value sv = fiharness::str(DB_VCH_TYPE, "abc"), av = fiharness::str(DB_VCH_TYPE, "b"),
          bv = fiharness::str(DB_VCH_TYPE, "XY");
    // Six bytes are two of count, three of text and one null byte. The full answer aXYc has four
    // characters, so it is cut to aXY; if the null byte were counted as room, the c would land on
    // it.
    Value res(-DB_VCH_TYPE, 6);
    // A marker on the null byte shows whether the call writes there.
    res.data()[5] = 0x7F;
    ASSERT_EQ(adu_29replace(&s.scb, &sv.desc, &av.desc, &bv.desc, &res.desc), E_DB_OK);
    // The literal is split because the a after \x00 would be read as another hex digit, and the
    // explicit length 5 keeps the zero byte of the count from ending the string.
    EXPECT_EQ(std::string(res.data(), 5), std::string("\x03\x00" "aXY", 5));
    EXPECT_EQ(res.data()[5], 0x7F);
}

TEST(AduStringFunctions, FailuresOfDirectCalls) {
    CharsetSession s(Charset::single);
    Value v = fiharness::str(DB_VCH_TYPE, "abc");
    Value bytes = fiharness::str(DB_VBYTE_TYPE, "abc");
    Value i3 = fiharness::integer(1, 3);  // a width no integer has
    Value one = fiharness::integer(1);
    Value res(DB_VCH_TYPE, 10), ires = fiharness::integer(0);
    const std::string text_of_error = "";
    // The routines take different numbers of arguments, so each call is wrapped in a function
    // without parameters that returns only the status.
    struct Call {
        const char* what;
        std::function<DB_STATUS()> run;
        i4 err;
        const char* text;   // part of the error text, or ""
    };
    // The lambdas refer to the values above instead of copying them, so they may run only while
    // this test's locals exist. The width cases share the number 0x29998 and are told apart by the
    // text alone. Where a case needs a descriptor of its own, it is created inside the lambda and
    // lives just for that call.
    const std::vector<Call> calls = {
        {"substring start width", [&] { return adu_20substr(&s.scb, &v.desc, &i3.desc, &res.desc); }, 0x29998, "substr start length"},
        {"substring for width", [&] { return adu_21substrlen(&s.scb, &v.desc, &one.desc, &i3.desc, &res.desc); }, 0x29998, "asubstr for length"},
        {"left width", [&] { return adu_6strleft(&s.scb, &v.desc, &i3.desc, &res.desc); }, 0x29998, "strleft len length"},
        {"right width", [&] { return adu_10strright(&s.scb, &v.desc, &i3.desc, &res.desc); }, 0x29998, "strright len length"},
        {"charextract width", [&] { return adu_16strindex(&s.scb, &v.desc, &i3.desc, &res.desc); }, 0x29998, "strindex start length"},
        {"shift width", [&] { return adu_11strshift(&s.scb, &v.desc, &i3.desc, &res.desc); }, 0x29998, "strshift shift length"},
        {"pad of bytes", [&] { return adu_27lpad(&s.scb, &bytes.desc, &one.desc, &res.desc); }, 0x29998, "pad bad types"},
        {"replace across families", [&] { return adu_29replace(&s.scb, &v.desc, &bytes.desc, &v.desc, &res.desc); }, 0x220B0, ""},
        {"locate of bytes", [&] { return adu_8strlocate(&s.scb, &v.desc, &bytes.desc, &ires.desc); }, 0x22085, ""},
        {"extraction into UTF8", [&] {
             Value u8(DB_UTF8_TYPE, 10);
             return adu_strextract(&s.scb, &v.desc, 1, 1, &u8.desc);
         }, 0x25001, ""},
        {"upper into byte", [&] {
             Value b(DB_BYTE_TYPE, 3);
             return adu_15strupper(&s.scb, &v.desc, &b.desc);
         }, 0x25001, ""},
        {"position, national collation", [&] {
             Value n = fiharness::str(DB_NVCHR_TYPE, u16(u"a"), -1, 5);
             return adu_25strposition(&s.scb, &n.desc, &n.desc, &ires.desc);
         }, 0x22085, ""},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        // Wiped before each call so that text left by the previous failure cannot match.
        std::memset(s.text, 0, sizeof s.text);
        EXPECT_NE(c.run(), E_DB_OK);
        EXPECT_EQ(s.scb.scb_error.err_id, c.err);
        // An empty expected text is found in any string, so those cases rest on the status and the
        // number.
        EXPECT_NE(std::string(s.text).find(c.text), std::string::npos) << s.text;
    }
}

TEST(AduStringFunctions, Utf8CaseThroughNationalCharacters) {
    CharsetSession s(Charset::utf8);
    // The case table has no UTF-8 rows for upper or lower; this test covers them after giving the
    // session a collation table and calling adg_setnfc, both before the function runs.
    s.scb.scb_unicode_collation = ucoltest::table();
    adg_setnfc(&s.scb);  // as a UTF-8 installation's sessions are set up
    Value v = fiharness::str(DB_VCH_TYPE, "a" + kE);
    const auto r = fiharness::call(s.scb, "upper", {&v});
    ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << s.text;
    // The accented letter must change as a whole character: C3 A9 becomes C3 89, so only its
    // second byte differs and the length stays at three bytes.
    EXPECT_EQ(fiharness::bytes_of(r.value), "A\xC3\x89");
}
