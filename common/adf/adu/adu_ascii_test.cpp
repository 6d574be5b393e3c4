// The text form of values (per datatype family), its two-argument and COPY
// forms, the check-digit functions, qzstructure and xyzzy. Floats are
// checked against printf with the session's widths and precisions, decimals
// against Python's decimal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_num.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"

using adunumtest::dec;
using adunumtest::flt;
using adunumtest::money;
using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

class Ascii : public ::testing::Test {
  protected:
    CharsetSession s{Charset::single};
    ADF_SESSION_BLOCK& scb = s.scb;

    // adu_ascii of v into a varchar of `room` bytes.
    std::string text(const Value& v, i4 room = 64, i2 type = DB_VCH_TYPE) {
        Value out(type, room + (type == DB_VCH_TYPE ? 2 : 0));
        const DB_STATUS st = adu_ascii(&scb, const_cast<DB_VALUE_DESC*>(&v.desc), &out.desc);
        EXPECT_EQ(st, E_DB_OK) << s.text;
        return fiharness::bytes_of(out);
    }
};

TEST_F(Ascii, Integers) {
    const std::pair<Value, std::string> cases[] = {
        {fiharness::integer(-128, 1), "-128"},
        {fiharness::integer(32767, 2), "32767"},
        {fiharness::integer(-2147483647 - 1, 4), "-2147483648"},
        {fiharness::integer(INT64_MIN, 8), "-9223372036854775808"},
        {fiharness::integer(0, 8), "0"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(text(v), want);
    // Through the catalog: varchar(integer) and upper(integer).
    const Value i = fiharness::integer(-42);
    for (const char* fn : {"varchar", "upper", "c"}) {
        const fiharness::Result r = fiharness::call(scb, fn, {&i});
        ASSERT_EQ(r.status, E_DB_OK) << fn << " " << r.where << " " << s.text;
        std::string got = fiharness::bytes_of(r.value);
        got.erase(got.find_last_not_of(' ') + 1);
        EXPECT_EQ(got, "-42") << fn;
    }
}

// Fixed style: the C library's "%.*f" at the session's precision for each
// float size, the session's width being the most it may take; a value too
// wide for it is all '*' (an intended difference: printf widens the field).
TEST_F(Ascii, FloatsAgainstPrintf) {
    std::mt19937_64 rng(5114);
    std::uniform_real_distribution<f8> mag(-8.0, 8.0);
    struct Setting {
        i4 width, prec;
    };
    for (const Setting st : {Setting{11, 3}, Setting{20, 6}, Setting{8, 0}}) {
        scb.scb_f8_width = scb.scb_f4_width = st.width;
        scb.scb_f8_prec = scb.scb_f4_prec = st.prec;
        scb.scb_f8_style = scb.scb_f4_style = 'f';
        for (int i = 0; i < 500; ++i) {
            const f8 x = (rng() % 2 ? -1 : 1) * std::pow(10.0, mag(rng));
            const i4 width = i % 2 ? 4 : 8;
            const f8 v = width == 4 ? static_cast<f8>(static_cast<f4>(x)) : x;
            char want[64];
            std::snprintf(want, sizeof want, "%.*f", st.prec, v);
            std::string expect = want;
            if (static_cast<i4>(expect.size()) > st.width) expect = std::string(static_cast<size_t>(st.width), '*');
            ASSERT_EQ(text(flt(x, width)), expect) << x << " width " << width;
        }
    }
    // The decimal character of the session.
    scb.scb_decimal_set = 1;
    scb.scb_decimal_char = ',';
    scb.scb_f8_width = 6;
    scb.scb_f8_prec = 2;
    EXPECT_EQ(text(flt(3.5)), "3,50");
}

// Decimal texts, each read back by Python's decimal and compared with the
// value written at its scale.
TEST_F(Ascii, DecimalsAgainstPython) {
    std::mt19937 rng(10);
    std::string script = "import decimal,sys\ndecimal.getcontext().prec=100\nbad=0\n";
    int n = 0;
    for (int i = 0; i < 300; ++i) {
        const i4 p = 1 + static_cast<i4>(rng() % 39);
        const i4 sc = static_cast<i4>(rng() % (p + 1));
        std::string digits;
        for (i4 k = 0; k < p; ++k) digits += static_cast<char>('0' + rng() % 10);
        if (rng() % 5 == 0) digits.assign(static_cast<size_t>(p), '0');
        std::string in = rng() % 2 ? "-" : "";
        in.append(digits, 0, static_cast<size_t>(p - sc)).append(".").append(digits, static_cast<size_t>(p - sc));
        const std::string got = text(dec(sc == 0 ? in.substr(0, in.size() - 1) : in, p, sc));
        script += "g='" + got + "'\nw=format(decimal.Decimal('" + in + "0').quantize(decimal.Decimal(1).scaleb(-" +
                  std::to_string(sc) + ")),'f')\n" +
                  "w=w[1:] if w.startswith('-') and decimal.Decimal(w)==0 else w\n"
                  "w=w.replace('0.','.',1) if False else w\n"
                  "bad+=g!=w and print('mismatch',g,w) is None\n";
        ++n;
    }
    script += "print(bad)\n";
    std::string out;
    EXPECT_EQ(adunumtest::python_script(script, &out), 0) << out;
    EXPECT_EQ(out, "0\n") << n << " cases\n" << out;
}

TEST_F(Ascii, OtherFamilies) {
    std::strcpy(scb.scb_currency, "$");
    scb.scb_money_prec = 2;
    Value t(DB_BOO_TYPE, 1), f(DB_BOO_TYPE, 1);
    t.data()[0] = 1;
    EXPECT_EQ(text(t), "TRUE");
    EXPECT_EQ(text(f), "FALSE");
    EXPECT_EQ(text(money(1234)), "              $12.34");
    Value b(DB_BIT_TYPE, 1);
    b.desc.db_prec = 3;
    b.data()[0] = static_cast<char>(0xA0);
    EXPECT_EQ(text(b), "101");
    Value k(DB_TABKEY_TYPE, 8);
    std::memcpy(k.data(), "ABCDEFGH", 8);
    EXPECT_EQ(text(k), "ABCDEFGH");
    // Strings: the significant bytes only.
    EXPECT_EQ(text(fiharness::str(DB_CHA_TYPE, "ab  ")), "ab");
    EXPECT_EQ(text(fiharness::str(DB_BYTE_TYPE, std::string("a\0b\0\0", 5))), std::string("a\0b", 3));
    EXPECT_EQ(text(fiharness::str(DB_VCH_TYPE, "x y ")), "x y ");
    // National values have no text form here.
    Value nc = fiharness::str(DB_NCHR_TYPE, std::string("a\0", 2));
    Value out(DB_VCH_TYPE, 10);
    EXPECT_NE(adu_ascii(&scb, &nc.desc, &out.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD2090_NO_TEXT_FORM);
    // A result too small: cut under mode 1, refused under mode 3.
    EXPECT_EQ(text(fiharness::integer(123456), 3), "123");
    scb.scb_truncation = 3;
    Value small(DB_VCH_TYPE, 5);
    const Value big = fiharness::integer(123456);
    EXPECT_NE(adu_ascii(&scb, const_cast<DB_VALUE_DESC*>(&big.desc), &small.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD1082_STR_TRUNCATE);
}

// The two-argument form cuts silently whatever the mode, and puts the
// mode back.
TEST_F(Ascii, TwoArgumentFormCuts) {
    scb.scb_truncation = 3;
    const Value v = fiharness::integer(123456), n = fiharness::integer(3);
    const fiharness::Result r = fiharness::call(scb, "varchar", {&v, &n});
    ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << s.text;
    EXPECT_EQ(fiharness::bytes_of(r.value), "123");
    EXPECT_EQ(scb.scb_truncation, 3);
}

TEST_F(Ascii, CopyForms) {
    struct Case {
        Value v;
        i2 type;
        i4 length;
        std::string bytes;   // empty: the status below
        i4 status;
    };
    scb.scb_f8_width = scb.scb_f4_width = 10;
    scb.scb_f8_prec = scb.scb_f4_prec = 2;
    scb.scb_f8_style = scb.scb_f4_style = 'n';
    scb.scb_f4_width = 25;
    scb.scb_f4_prec = 0;
    scb.scb_f4_style = 'e';
    Case cases[] = {
        {fiharness::integer(42), DB_CHA_TYPE, 5, "   42", 0},
        {fiharness::integer(-42), DB_VCH_TYPE, 6, std::string("\x03\x00", 2) + "-42\0", 0},
        {flt(3.25), DB_CHA_TYPE, 6, "  3.25", 0},
        {flt(3.25), DB_VCH_TYPE, 6, std::string("\x04\x00", 2) + "3.25", 0},
        {flt(3.25), DB_VCH_TYPE, 5, "", E_AD1030_NUMBER_TOO_LONG},   // 3 characters of room
        {flt(123456.0), DB_CHA_TYPE, 8, "", E_AD1030_NUMBER_TOO_LONG},
        {dec("-12.50", 4, 2), DB_CHR_TYPE, 8, "  -12.50", 0},
        {dec("12345.6", 6, 1), DB_CHA_TYPE, 6, "", E_AD1030_NUMBER_TOO_LONG},
        {money(100), DB_CHA_TYPE, 8, "", E_AD5002_COPY_NOT_NUMBER},
        // A number that does not fit is refused whatever its type.
        {fiharness::integer(1234567), DB_CHA_TYPE, 4, "", E_AD1030_NUMBER_TOO_LONG},
        {fiharness::integer(1234567), DB_CHR_TYPE, 7, "1234567", 0},
        {fiharness::integer(-1234567), DB_VCH_TYPE, 9, "", E_AD1030_NUMBER_TOO_LONG},   // 7 characters of room
        {fiharness::integer(INT64_MIN, 8), DB_CHR_TYPE, 2, "", E_AD1030_NUMBER_TOO_LONG},
        {flt(-9.5), DB_CHR_TYPE, 2, "", E_AD1030_NUMBER_TOO_LONG},
        {dec("-9.5", 2, 1), DB_CHR_TYPE, 2, "", E_AD1030_NUMBER_TOO_LONG},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Value out(c.type, c.length);
        const DB_STATUS st = adu_copascii(&scb, &c.v.desc, &out.desc);
        if (c.bytes.empty()) {
            EXPECT_NE(st, E_DB_OK);
            EXPECT_EQ(scb.scb_error.err_id, c.status);
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << s.text;
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(c.length)).substr(0, c.bytes.size()), c.bytes);
    }
    // The largest float4 is written as the nearest value that reads back as
    // a float4 (an intended difference from printf's text of FLT_MAX).
    Value fmax = flt(FLT_MAX, 4), out(DB_CHA_TYPE, 25);
    ASSERT_EQ(adu_copascii(&scb, &fmax.desc, &out.desc), E_DB_OK) << s.text;
    std::string got = fiharness::bytes_of(out);
    got.erase(0, got.find_first_not_of(' '));
    EXPECT_LT(std::stod(got), static_cast<f8>(FLT_MAX)) << got;
    EXPECT_GT(std::stod(got), 3.40282e38) << got;
}

// Output formats that ask for the default (-1, a style of 0), as the
// runtime's and callers' own blocks hold them: every text form of a float
// and its result length are those of the defaults (width 11, 3 places, 'n').
TEST_F(Ascii, FloatsWithTheDefaultFormats) {
    scb.scb_f4_width = scb.scb_f8_width = scb.scb_f4_prec = scb.scb_f8_prec = -1;
    scb.scb_f4_style = scb.scb_f8_style = 0;
    const f8 inf = HUGE_VAL;
    const std::pair<Value, std::string> cases[] = {
        {flt(1.5, 4), "1.500"},       {flt(2.25), "2.250"},     {flt(-3.75e10, 4), "-3.750e+010"},
        {flt(1e-5), "0.000"},         {flt(inf), "inf"},        {flt(-inf, 4), "-inf"},
        {flt(std::nan(""), 8), "nan"},
    };
    for (const auto& [v, want] : cases) {
        SCOPED_TRACE(want);
        EXPECT_EQ(text(v), want);
        // Through the catalog, each function sized by its result rule.
        for (const char* fn : {"ascii", "char", "varchar", "text", "c"}) {
            const fiharness::Result r = fiharness::call(scb, fn, {&v});
            ASSERT_EQ(r.status, E_DB_OK) << fn << " " << r.where << " " << s.text;
            std::string got = fiharness::bytes_of(r.value);
            got.erase(got.find_last_not_of(' ') + 1);
            EXPECT_EQ(got, want) << fn;
            const i4 type = r.value.desc.db_datatype;
            EXPECT_EQ(r.value.desc.db_length, type == DB_VCH_TYPE || type == DB_TXT_TYPE ? 13 : 11) << fn;
        }
        // COPY's text into a fixed field: right-aligned.
        Value out(DB_CHA_TYPE, 14);
        DB_VALUE_DESC in = v.desc;
        ASSERT_EQ(adu_copascii(&scb, &in, &out.desc), E_DB_OK) << s.text;
        EXPECT_EQ(fiharness::bytes_of(out), std::string(14 - want.size(), ' ') + want);
    }
}

TEST_F(Ascii, CheckDigits) {
    struct Case {
        const char* fn;   // "g" generate, "v" validate
        std::string scheme;
        std::string value;
        std::string answer;   // the digit, or "0"/"1"; empty: the status
        i4 status;
    };
    const Case cases[] = {
        {"g", "ean_13", "400638133393", "1", 0},
        {"v", "EAN", "4006381333931", "1", 0},
        {"v", "ean", "4006381333932", "0", 0},
        {"v", "ean_13", "400638133393", "", E_AD2058_CHECK_LENGTH},
        {"g", "upc", "03600029145", "2", 0},
        {"g", "ean_8", "9638507", "4", 0},
        {"g", "isbn", "030640615", "2", 0},
        {"g", "isbn", "000000000", "0", 0},
        {"g", "isbn", "000000006", "X", 0},   // weighted sum 12, remainder 1
        {"g", "isbn", "000000001", "9", 0},
        {"v", "isbn", "080442957X", "1", 0},
        {"v", "isbn", "08044295X7", "", E_AD2056_CHECK_CHARACTER},
        {"g", "issn", "0317847", "1", 0},
        {"v", "ISSN", "03178471", "1", 0},
        {"g", "luhn", "7992739871", "3", 0},
        {"v", "luhn", "79927398713", "1", 0},
        {"v", "luhn", "79927398710", "0", 0},
        {"g", "luhn", "79a", "", E_AD2056_CHECK_CHARACTER},
        {"g", "luhn_a", "A", "9", 0},
        {"g", "luhn_a", "10", "9", 0},          // the same as the letter's two digits
        {"g", "verhoeff", "236", "3", 0},
        {"v", "verhoeff", "2363", "1", 0},
        {"v", "verhoeff", "2364", "0", 0},
        {"g", "verhoeffnr", "236", "", 0},
        {"g", "upc_e", "123456", "", 0},
        {"v", "upc_e", "12345a", "", E_AD2056_CHECK_CHARACTER},
        {"v", "upc_e", "123456", "1", 0},
        {"v", "foo", "1", "", E_AD2055_CHECK_SCHEME},
        {"g", "luhn", "", "", E_AD2057_CHECK_EMPTY},
        {"g", std::string(33, 'x'), "1", "", E_AD2055_CHECK_SCHEME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + c.scheme + " " + c.value);
        Value sch = fiharness::str(DB_VCH_TYPE, c.scheme), val = fiharness::str(DB_VCH_TYPE, c.value);
        const bool gen = c.fn[0] == 'g';
        Value out(gen ? DB_VCH_TYPE : DB_INT_TYPE, gen ? 4 : 1);
        const DB_STATUS st = gen ? adu_strgenerate_digit(&scb, &sch.desc, &val.desc, &out.desc)
                                 : adu_strvalidate_digit(&scb, &sch.desc, &val.desc, &out.desc);
        if (c.status != 0) {
            EXPECT_NE(st, E_DB_OK);
            EXPECT_EQ(scb.scb_error.err_id, c.status) << s.text;
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << s.text;
        const std::string got = gen ? fiharness::bytes_of(out) : std::to_string(fiharness::int_of(out));
        if (!c.answer.empty()) {
            EXPECT_EQ(got, c.answer);
        }
        if (gen) {
            EXPECT_EQ(got.size(), 1u);
        }
        // What generate writes, validate accepts.
        if (gen) {
            Value whole = fiharness::str(DB_VCH_TYPE, c.value + got);
            Value ok(DB_INT_TYPE, 1);
            if (c.scheme != "upc_e") {
                ASSERT_EQ(adu_strvalidate_digit(&scb, &sch.desc, &whole.desc, &ok.desc), E_DB_OK) << s.text;
                EXPECT_EQ(fiharness::int_of(ok), 1) << c.value + got;
            }
        }
    }
}

TEST_F(Ascii, CheckDigitDetails) {
    // UPC-E: the check digit of its UPC-A expansion 01234500006.
    Value sch = fiharness::str(DB_VCH_TYPE, "upc_e"), val = fiharness::str(DB_VCH_TYPE, "123456"),
          upc = fiharness::str(DB_VCH_TYPE, "upc_a"), expanded = fiharness::str(DB_VCH_TYPE, "01234500006");
    Value a(DB_VCH_TYPE, 4), b(DB_VCH_TYPE, 4);
    ASSERT_EQ(adu_strgenerate_digit(&scb, &sch.desc, &val.desc, &a.desc), E_DB_OK);
    ASSERT_EQ(adu_strgenerate_digit(&scb, &upc.desc, &expanded.desc, &b.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(a), fiharness::bytes_of(b));
    EXPECT_EQ(fiharness::bytes_of(a), "5");
    // The length error names both lengths.
    Value v12 = fiharness::str(DB_VCH_TYPE, "400638133393"), e13 = fiharness::str(DB_VCH_TYPE, "ean_13");
    Value r(DB_INT_TYPE, 1);
    EXPECT_NE(adu_strvalidate_digit(&scb, &e13.desc, &v12.desc, &r.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD2058_CHECK_LENGTH);
    EXPECT_NE(std::string(s.text).find("12"), std::string::npos) << s.text;
    EXPECT_NE(std::string(s.text).find("13"), std::string::npos) << s.text;
    // Arguments that are not varchar; a result of the wrong form.
    Value c = fiharness::str(DB_CHA_TYPE, "luhn");
    EXPECT_NE(adu_strvalidate_digit(&scb, &c.desc, &v12.desc, &r.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD5001_BAD_STRING_TYPE);
    Value wide(DB_INT_TYPE, 4);
    EXPECT_NE(adu_strvalidate_digit(&scb, &e13.desc, &v12.desc, &wide.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    // Verhoeff from the left: validate accepts what generate writes, and
    // a changed digit is caught.
    Value nr = fiharness::str(DB_VCH_TYPE, "verhoeffnr");
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::string d;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 15); k < n; ++k) d += static_cast<char>('0' + rng() % 10);
        Value dv = fiharness::str(DB_VCH_TYPE, d), out(DB_VCH_TYPE, 4);
        ASSERT_EQ(adu_strgenerate_digit(&scb, &nr.desc, &dv.desc, &out.desc), E_DB_OK);
        std::string whole = d + fiharness::bytes_of(out);
        Value wv = fiharness::str(DB_VCH_TYPE, whole), ok(DB_INT_TYPE, 1);
        ASSERT_EQ(adu_strvalidate_digit(&scb, &nr.desc, &wv.desc, &ok.desc), E_DB_OK);
        EXPECT_EQ(fiharness::int_of(ok), 1) << whole;
        whole[0] = static_cast<char>('0' + (whole[0] - '0' + 1) % 10);
        Value bad = fiharness::str(DB_VCH_TYPE, whole);
        ASSERT_EQ(adu_strvalidate_digit(&scb, &nr.desc, &bad.desc, &ok.desc), E_DB_OK);
        EXPECT_EQ(fiharness::int_of(ok), 0) << whole;
    }
}

TEST_F(Ascii, StructureNamesAndXyzzy) {
    struct Case {
        Value n;
        std::string name;
    };
    Case cases[] = {{fiharness::integer(11), "BTREE"},   {fiharness::integer(4), "<bad relspec>"},
                    {fiharness::integer(31, 1), "HOLLOWMARK_ROW"}, {fiharness::integer(3, 2), "HEAP"},
                    {fiharness::integer(7, 8), "HASH"},   {fiharness::integer((1LL << 32) + 7, 8), "<bad relspec>"}};
    for (Case& c : cases) {
        Value out(DB_CHA_TYPE, 16);
        ASSERT_EQ(adu_17structure(&scb, &c.n.desc, &out.desc), E_DB_OK);
        EXPECT_EQ(fiharness::bytes_of(out), c.name + std::string(16 - c.name.size(), ' '));
    }
    Value odd = fiharness::integer(7, 3), out(DB_CHA_TYPE, 16);
    EXPECT_NE(adu_17structure(&scb, &odd.desc, &out.desc), E_DB_OK);
    EXPECT_NE(std::string(s.text).find("struct relspec length"), std::string::npos);
    struct X {
        Value v;
        const char* answer;
    };
    X xs[] = {{fiharness::str(DB_CHA_TYPE, "rulo"), "Nothing happens to Rulo."},
              {fiharness::str(DB_VCH_TYPE, "RULO"), "Nothing happens to Rulo."},
              {fiharness::str(DB_VCH_TYPE, "rulo", 10), "Nothing happens."},
              {fiharness::integer(1), "Nothing happens."}};
    for (X& x : xs) {
        Value r(DB_VCH_TYPE, 34);
        ASSERT_EQ(adu_xyzzy(&scb, &x.v.desc, &r.desc), E_DB_OK);
        EXPECT_EQ(fiharness::bytes_of(r), x.answer);
    }
}

}  // namespace

namespace {

// The national-character coercion takes the text form of numbers (its
// number sources answer now).
TEST_F(Ascii, NumbersIntoNationalCharacters) {
    scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(scb.scb_unicode_collation, nullptr);
    const std::pair<Value, std::string> cases[] = {
        {fiharness::integer(-42), "-42"},
        {dec("12.50", 4, 2), "12.50"},
    };
    for (const auto& [v, ascii] : cases) {
        Value out(DB_NVCHR_TYPE, 2 + 2 * 10);
        ASSERT_EQ(adu_nvchr_coerce(&scb, const_cast<DB_VALUE_DESC*>(&v.desc), &out.desc), E_DB_OK) << s.text;
        std::string units;
        for (char ch : ascii) units += std::string{ch, '\0'};
        EXPECT_EQ(fiharness::bytes_of(out), units);
    }
}

// Dates go to the date code's writer.
TEST_F(Ascii, DatesThroughTheDateWriter) {
    alignas(4) u_i1 date[12] = {ADU_DS_ABSOLUTE | 0x1C, 0, 0xB2, 0x07, 1, 0, 2, 0, 0, 0, 0, 0};   // 1970-01-02
    Value v(DB_DTE_TYPE, 12);
    std::memcpy(v.data(), date, 12);
    Value out(DB_VCH_TYPE, 40);
    const DB_STATUS st = adu_ascii(&scb, &v.desc, &out.desc);
    ASSERT_EQ(st, E_DB_OK) << s.text;
    EXPECT_NE(fiharness::bytes_of(out).find("1970"), std::string::npos) << fiharness::bytes_of(out);
}

}  // namespace

namespace {

// A counted value whose count runs past its own length (a damaged or
// hostile stored value) is refused before it is read, by every routine
// here that reads text.
TEST_F(Ascii, CountPastTheValueIsRefused) {
    Value v(DB_VCH_TYPE, 6);
    const u_i2 count = 40;
    std::memcpy(v.data(), &count, 2);
    std::memcpy(v.data() + 2, "1234", 4);
    Value out(DB_VCH_TYPE, 60), m(DB_MNY_TYPE, 8), key(DB_TABKEY_TYPE, 8), u(DB_BYTE_TYPE, 16), r(DB_INT_TYPE, 1);
    i2 prec = 0;
    Value luhn = fiharness::str(DB_VCH_TYPE, "luhn");
    const std::vector<std::pair<const char*, std::function<DB_STATUS()>>> readers = {
        {"text form", [&] { return adu_ascii(&scb, &v.desc, &out.desc); }},
        {"money", [&] { return adu_2strtomny(&scb, &v.desc, &m.desc); }},
        {"precision", [&] { return adu_decprec(&scb, &v.desc, &prec); }},
        {"logical key", [&] { return adu_4strtologkey(&scb, &v.desc, &key.desc); }},
        {"uuid", [&] { return adu_uuid_from_char(&scb, &v.desc, &u.desc); }},
        {"check digit", [&] { return adu_strvalidate_digit(&scb, &luhn.desc, &v.desc, &r.desc); }},
    };
    for (const auto& [name, read] : readers) {
        scb.scb_error.err_id = 0;
        EXPECT_NE(read(), E_DB_OK) << name;
        EXPECT_EQ(scb.scb_error.err_id, E_AD1014_COUNT_PAST_VALUE) << name;
    }
}

// A decimal whose descriptor no decimal can have (a precision outside
// 1..39, a scale above it, a length short of it), or whose bytes hold a
// digit that is none, is refused by every routine that reads one, the
// numeric coercions too; so is a money into such a decimal.
TEST_F(Ascii, DecimalsNoDecimalCanBeAreRefused) {
    struct Shape {
        i4 p, s, length;
        u_i1 fill;
        i4 error;
    } shapes[] = {
        {0, 0, 20, 0x00, E_AD200B_BAD_PREC},
        {40, 0, 21, 0x00, E_AD200B_BAD_PREC},
        {255, 0, 20, 0x00, E_AD200B_BAD_PREC},
        {5, 6, 3, 0x00, E_AD200C_BAD_SCALE},
        {5, 2, 2, 0x00, E_AD2005_BAD_DTLEN},
        {5, 2, 3, 0xFF, E_AD1014_BAD_VALUE},
    };
    for (const Shape& sh : shapes) {
        SCOPED_TRACE(sh.p * 1000 + sh.s);
        Value v(DB_DEC_TYPE, sh.length);
        v.desc.db_prec = static_cast<i2>(sh.p * 256 + sh.s);
        std::memset(v.data(), sh.fill, static_cast<size_t>(sh.length));
        if (sh.fill != 0) v.data()[sh.length - 1] = static_cast<char>(0xFC);
        Value out(DB_VCH_TYPE, 80), copy(DB_CHA_TYPE, 60), m(DB_MNY_TYPE, 8), i(DB_INT_TYPE, 8),
            f(DB_FLT_TYPE, 8), d(DB_DEC_TYPE, 6);
        d.desc.db_prec = DB_PS_ENCODE(10, 2);
        const Value cents = money(1250);
        const std::vector<std::pair<const char*, std::function<DB_STATUS()>>> readers = {
            {"text form", [&] { return adu_ascii(&scb, &v.desc, &out.desc); }},
            {"copy form", [&] { return adu_copascii(&scb, &v.desc, &copy.desc); }},
            {"money", [&] { return adu_numtomny(&scb, &v.desc, &m.desc); }},
            {"integer", [&] { return adu_1int_coerce(&scb, &v.desc, &i.desc); }},
            {"float", [&] { return adu_1flt_coerce(&scb, &v.desc, &f.desc); }},
            {"decimal", [&] { return adu_1dec_coerce(&scb, &v.desc, &d.desc); }},
            {"money into it", [&] { return adu_1mnytonum(&scb, const_cast<DB_VALUE_DESC*>(&cents.desc), &v.desc); }},
        };
        for (const auto& [name, read] : readers) {
            // Money into a decimal writes it: only its descriptor is checked.
            if (sh.fill != 0 && std::string(name) == "money into it") continue;
            scb.scb_error.err_id = 0;
            EXPECT_NE(read(), E_DB_OK) << name;
            EXPECT_EQ(scb.scb_error.err_id, sh.error) << name;
        }
    }
}

}  // namespace
