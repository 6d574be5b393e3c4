// Decimal and float rounding, decimal(x, p), the integer power and the
// precision of a numeric text. Decimal rounding runs on random values of up
// to 38 digits and is checked by Python's decimal (adu_dec_reference.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_num.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"

using adunumtest::continuing;
using adunumtest::dec;
using adunumtest::dec_text;
using adunumtest::f8_of;
using adunumtest::flt;
using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

// gtest builds a new fixture for each test, so what one test changes in scb, such as the decimal
// character, does not reach the next.
class Rounding : public ::testing::Test {
  protected:
    CharsetSession s{Charset::single};
    // Another name for the block inside s, so an error set through scb can be explained with
    // s.text.
    ADF_SESSION_BLOCK& scb = s.scb;

    // Calls `fn` through the catalog: its argument and result sizes by the
    // catalog's rules. The exception raised, if any, in *raised.
    fiharness::Result call(const char* fn, const std::vector<const Value*>& args, STATUS* raised = nullptr) {
        // Declared outside the lambda because execution goes on after a raised exception, and
        // tests then read the value it left, such as the 0 after an overflow.
        fiharness::Result r;
        const STATUS x = continuing([&] { r = fiharness::call(scb, fn, args); });
        // Written even when nothing was raised, so a caller can reuse one variable without an
        // earlier exception showing through.
        if (raised != nullptr) *raised = x;
        return r;
    }
};

// One rounding call: arg is packed with precision p and scale s, and n is passed on just for round
// and trunc. The fields rp and rs pin the precision and scale the catalog's rules must give the
// result.
struct DecCase {
    const char* fn;
    const char* arg;
    i4 p, s, n;
    const char* result;  // as text at the result's scale
    i4 rp, rs;
};

// Round and trunc keep the scale and add one digit of precision, up to 39: (5,2) gives (6,2),
// while (39,1) stays. Floor and ceil keep the precision and set the scale to 0. Halves go away
// from zero: 2.5 gives 3.0 and -2.5 gives -3.0. A negative n counts places left of the point, so
// 125.00 at -1 gives 130.00.
TEST_F(Rounding, DecimalCases) {
    const DecCase cases[] = {
        {"round", "2.5", 2, 1, 0, "3.0", 3, 1},
        {"round", "-2.5", 2, 1, 0, "-3.0", 3, 1},
        {"round", "123.45", 5, 2, -1, "120.00", 6, 2},
        {"round", "125.00", 5, 2, -1, "130.00", 6, 2},
        {"round", "123.45", 5, 2, -4, "0.00", 6, 2},
        {"round", "123.45", 5, 2, 5, "123.45", 6, 2},
        {"round", "123.45", 5, 2, 1, "123.50", 6, 2},
        {"round", "-0.05", 3, 2, 1, "-0.10", 4, 2},
        {"round", "999.99", 5, 2, 0, "1000.00", 6, 2},   // the extra digit of precision
        {"round", "9.5", 39, 1, 0, "10.0", 39, 1},
        // Left of every integer digit: 0, where adding the half unit would
        // overflow the sum's 39 digits.
        {"round", "7833361044748228.0372147605241338911928", 38, 22, -34, "0.0000000000000000000000", 39, 22},
        {"trunc", "123.45", 5, 2, 1, "123.40", 6, 2},
        {"trunc", "123.45", 5, 2, -1, "120.00", 6, 2},
        {"trunc", "123.45", 5, 2, -9, "0.00", 6, 2},
        {"trunc", "-123.45", 5, 2, 0, "-123.00", 6, 2},
        {"trunc", "123.45", 5, 2, 7, "123.45", 6, 2},
        {"floor", "-2.5", 2, 1, 0, "-3", 2, 0},
        {"floor", "-2.0", 2, 1, 0, "-2", 2, 0},
        {"floor", "2.7", 2, 1, 0, "2", 2, 0},
        {"floor", "-0.01", 3, 2, 0, "-1", 3, 0},
        {"ceil", "2.1", 2, 1, 0, "3", 2, 0},
        {"ceil", "-2.5", 2, 1, 0, "-2", 2, 0},
        {"ceil", "7", 1, 0, 0, "7", 1, 0},
        {"ceil", "9.1", 2, 1, 0, "10", 2, 0},
        // The widest decimals: the unit is added to the integer part, which
        // leaves room for it (added to the whole value it needed 40 digits).
        {"floor", "-0.5", 39, 39, 0, "-1", 39, 0},
        {"ceil", "0.000000000000000000000000000000000000001", 39, 39, 0, "1", 39, 0},
        {"floor", "-99999999999999999999999999999999999999.9", 39, 1, 0, "-100000000000000000000000000000000000000", 39, 0},
        {"ceil", "-0.5", 39, 39, 0, "0", 39, 0},
    };
    for (const DecCase& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + c.arg + ", " + std::to_string(c.n) + ")");
        const Value a = dec(c.arg, c.p, c.s), n = fiharness::integer(c.n);
        std::vector<const Value*> args{&a};
        // The first letter picks the two functions that take a second argument; floor and ceil get
        // one argument and their n is ignored.
        if (c.fn[0] == 'r' || c.fn[0] == 't') args.push_back(&n);
        STATUS raised = 0;
        const fiharness::Result r = call(c.fn, args, &raised);
        ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << s.text;
        EXPECT_EQ(raised, 0u);
        EXPECT_EQ(DB_P_DECODE(r.value.desc.db_prec), c.rp);
        EXPECT_EQ(DB_S_DECODE(r.value.desc.db_prec), c.rs);
        EXPECT_EQ(dec_text(r.value), c.result);
    }
}

// A result whose integer part does not fit raises 0x10A41 and is 0.
TEST_F(Rounding, DecimalOverflowRaises) {
    // 39 nines fill the widest precision, so the result gets no extra digit. Rounding at -1
    // carries to 10^39, which needs 40 digits.
    const std::string nines(39, '9');
    const Value a = dec(nines, 39, 0), n = fiharness::integer(-1);
    STATUS raised = 0;
    const fiharness::Result r = call("round", {&a, &n}, &raised);
    EXPECT_EQ(raised, EX_DEC_OVERFLOW);
    EXPECT_EQ(dec_text(r.value), "0");
    // floor and ceil never overflow: the integer part and its unit fit the
    // argument's precision whenever there is a fraction to drop.
    const Value f = dec("-" + std::string(38, '9') + ".5", 39, 1);
    // The argument lies half a unit above -10^38, so floor gives -10^38, whose 39 digits just fit.
    // The call also sets raised back to 0, so the overflow above does not count here.
    const fiharness::Result r2 = call("floor", {&f}, &raised);
    EXPECT_EQ(raised, 0u);
    EXPECT_EQ(dec_text(r2.value), "-1" + std::string(38, '0'));
}

TEST_F(Rounding, SecondArgumentMustBeInteger) {
    Value a = dec("1.5", 2, 1), f = flt(1.0);
    // The result is typed (3,1), as the catalog's rule gives for a (2,1) argument, so the float
    // second argument is the one thing wrong.
    Value out(DB_DEC_TYPE, CV_PK_BYTES(3));
    out.desc.db_prec = DB_PS_ENCODE(3, 1);
    // Called directly, past the catalog, so that the routine's own check of the argument type is
    // what answers.
    EXPECT_NE(adu_decround(&scb, &a.desc, &f.desc, &out.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    EXPECT_NE(adu_dectrunc(&scb, &a.desc, &f.desc, &out.desc), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

// Random values of 1 to 38 digits at every scale, all four operations,
// checked by Python's decimal.
TEST_F(Rounding, DecimalAgainstPython) {
    // The fixed seed makes every run use the same values. The standard prescribes the output of
    // mt19937, and plain remainders avoid the library distributions, whose results may differ
    // between implementations.
    std::mt19937 rng(114);
    std::vector<std::string> lines;
    const char* fns[] = {"round", "trunc", "floor", "ceil"};
    for (int i = 0; i < 4000; ++i) {
        // Stopping at 38 leaves room for the extra digit within 39, which is why no case may raise
        // an overflow further down.
        const i4 p = 1 + static_cast<i4>(rng() % 38);
        // Hides the fixture's session s inside the loop, so the assertions here report r.where and
        // not s.text.
        const i4 s = static_cast<i4>(rng() % (p + 1));
        std::string digits;
        for (i4 k = 0; k < p; ++k) digits += static_cast<char>('0' + rng() % 10);
        // About a quarter of the values are made to end in 5. That is an exact half when round
        // drops just the last digit, that is when n is s - 1.
        if (rng() % 4 == 0) digits.replace(digits.size() - 1, 1, "5");   // halves
        // The point goes in before the last s digits: 12345 with p 5 and s 2 becomes 123.45. With
        // s 0 the text ends in the point.
        std::string text = (rng() % 2 ? "-" : "") + digits.substr(0, static_cast<size_t>(p - s)) + "." +
                           digits.substr(static_cast<size_t>(p - s));
        // Without integer digits the text would begin with the point, so a zero is put in after
        // any sign: -.45 becomes -0.45.
        if (p == s) text.insert(text[0] == '-' ? 1 : 0, "0");
        // The lowest n lies beyond the leftmost digit, and 3 can exceed the scale, so results that
        // are wholly 0 and values left unchanged both occur.
        const i4 n = static_cast<i4>(rng() % (p + 6)) - p - 2;   // -p-2 .. 3
        // Taking the functions in turn gives each of them 1000 of the 4000 cases.
        const char* fn = fns[i % 4];
        const Value a = dec(text, p, s), nv = fiharness::integer(n);
        std::vector<const Value*> args{&a};
        if (fn[0] == 'r' || fn[0] == 't') args.push_back(&nv);
        STATUS raised = 0;
        const fiharness::Result r = call(fn, args, &raised);
        ASSERT_EQ(r.status, E_DB_OK) << r.where;
        ASSERT_EQ(raised, 0u) << fn << " " << text << " " << p << " " << s << " " << n;
        // Eight fields separated by single blanks: function, argument, p, s, n, result, and the
        // result's precision and scale. The n is written for floor and ceil too, so the count
        // stays the same. The script is given these lines, so a change of order here has to be
        // made there as well.
        lines.push_back(std::string(fn) + " " + text + " " + std::to_string(p) + " " + std::to_string(s) + " " +
                        std::to_string(n) + " " + dec_text(r.value) + " " +
                        std::to_string(DB_P_DECODE(r.value.desc.db_prec)) + " " +
                        std::to_string(DB_S_DECODE(r.value.desc.db_prec)));
    }
    std::string text;
    for (const std::string& l : lines) text += l + '\n';
    // All cases go into one file, so Python is started once and not 4000 times.
    const std::string path = adunumtest::temp_file(text);
    ASSERT_FALSE(path.empty());
    std::string report;
    // Needs Python at run time, and takes the script from the source tree, whose path is compiled
    // in.
    const int rc = adunumtest::python(std::string(QZ_SOURCE_DIR) + "/common/adf/adu/adu_dec_reference.py " + path,
                                      &report);
    // Removed before the verdict, so a failed comparison leaves no file behind; the report is
    // printed in either case.
    std::remove(path.c_str());
    std::printf("%s", report.c_str());
    EXPECT_EQ(rc, 0) << report;
}

// Each row runs twice: by a direct call whose result is as wide as the argument, then through the
// catalog, which sizes the result itself. Both must agree with the same expected value.
TEST_F(Rounding, FloatCases) {
    struct Case {
        const char* fn;
        f8 x;
        // Sets the width of the argument and of the direct result. The 4-byte rows use -1.5 and
        // 0.5, which a float4 holds exactly; a value like 0.1 would already change when narrowed.
        i4 width;
        i4 n;
        f8 result;
    };
    const Case cases[] = {
        {"floor", -1.5, 4, 0, -2.0}, {"floor", 0.5, 4, 0, 0.0},    {"ceil", -1.5, 8, 0, -1.0},
        {"ceil", 1.25, 8, 0, 2.0},   {"round", 2.5, 8, 0, 3.0},    {"round", -2.5, 8, 0, -3.0},
        {"round", 123.456, 8, 2, 123.46}, {"round", 1250.0, 8, -2, 1300.0}, {"trunc", -123.456, 8, 1, -123.4},
        {"trunc", 129.0, 8, -1, 120.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.x));
        Value a = flt(c.x, c.width), n = fiharness::integer(c.n);
        Value out(DB_FLT_TYPE, c.width);
        const std::string fn = c.fn;
        DB_STATUS st = E_DB_OK;
        if (fn == "floor") st = adu_fltfloor(&scb, &a.desc, &out.desc);
        if (fn == "ceil") st = adu_fltceil(&scb, &a.desc, &out.desc);
        if (fn == "round") st = adu_fltround(&scb, &a.desc, &n.desc, &out.desc);
        if (fn == "trunc") st = adu_flttrunc(&scb, &a.desc, &n.desc, &out.desc);
        ASSERT_EQ(st, E_DB_OK) << s.text;
        // This comparison allows a few units in the last place, which is needed because values
        // such as 123.46 have no exact binary form.
        EXPECT_DOUBLE_EQ(f8_of(out), c.result);
        // Through the catalog the result is sized by its rule.
        std::vector<const Value*> args{&a};
        if (fn == "round" || fn == "trunc") args.push_back(&n);
        const fiharness::Result r = call(c.fn, args);
        ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << s.text;
        EXPECT_DOUBLE_EQ(f8_of(r.value), c.result);
    }
}

// A 4-byte result beyond the float4 limit is 0 with 0x10A61.
TEST_F(Rounding, Float4ResultBeyondItsLimit) {
    // An 8-byte float holds 3.5e38 with ease, but the 4-byte result ends at FLT_MAX, about 3.4e38.
    Value a = flt(3.5e38, 8), n = fiharness::integer(-38);
    Value out(DB_FLT_TYPE, 4);
    // The routine still returns E_DB_OK, so the raised exception and the zero result are the signs
    // of the overflow.
    const STATUS raised =
        continuing([&] { EXPECT_EQ(adu_fltround(&scb, &a.desc, &n.desc, &out.desc), E_DB_OK); });
    EXPECT_EQ(raised, EX_FLT_OVERFLOW);
    EXPECT_EQ(f8_of(out), 0.0);
    Value big = flt(1e39, 8);
    EXPECT_EQ(continuing([&] { adu_fltceil(&scb, &big.desc, &out.desc); }), EX_FLT_OVERFLOW);
    // FLT_MAX itself is within the limit, so the check must let equality pass. It is already an
    // integer, and floor returns it unchanged.
    Value ok = flt(FLT_MAX, 8);
    EXPECT_EQ(continuing([&] { adu_fltfloor(&scb, &ok.desc, &out.desc); }), 0u);
    EXPECT_EQ(f8_of(out), static_cast<f8>(FLT_MAX));
}

// Each row has a wrong type or length in the value, the second argument or the result. Floor, ceil
// and trunc answer E_AD9998 with a text naming the failed check, while round answers E_AD9999 in
// both of its rows.
TEST_F(Rounding, FloatTypeAndLengthFaults) {
    struct Case {
        const char* routine;
        Value v, n;
        i2 rtype;
        i4 rlen;
        i4 status;
        const char* text;
    };
    Case cases[] = {
        {"floor", fiharness::integer(1), {}, DB_FLT_TYPE, 8, E_AD9998_INTERNAL_ERROR, "fltfloor type"},
        {"floor", Value(DB_FLT_TYPE, 6), {}, DB_FLT_TYPE, 8, E_AD9998_INTERNAL_ERROR, "fltfloor len"},
        {"floor", flt(1), {}, DB_FLT_TYPE, 2, E_AD9998_INTERNAL_ERROR, "fltfloor result len"},
        {"ceil", flt(1), {}, DB_INT_TYPE, 8, E_AD9998_INTERNAL_ERROR, "fltceil type"},
        {"trunc", flt(1), flt(1), DB_FLT_TYPE, 8, E_AD9998_INTERNAL_ERROR, "flttrunc types"},
        {"trunc", flt(1), fiharness::integer(1, 3), DB_FLT_TYPE, 8, E_AD9998_INTERNAL_ERROR, "flttrunc int len"},
        {"trunc", Value(DB_FLT_TYPE, 2), fiharness::integer(1), DB_FLT_TYPE, 8, E_AD9998_INTERNAL_ERROR,
         "flttrunc flt len"},
        {"trunc", flt(1), fiharness::integer(1), DB_FLT_TYPE, 5, E_AD9998_INTERNAL_ERROR, "flttrunc result len"},
        {"round", flt(1), flt(1), DB_FLT_TYPE, 8, E_AD9999_INTERNAL_ERROR, ""},
        {"round", flt(1), fiharness::integer(1), DB_FLT_TYPE, 3, E_AD9999_INTERNAL_ERROR, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(std::string(c.routine) + " " + c.text);
        Value out(c.rtype, c.rlen);
        DB_STATUS st = E_DB_OK;
        const std::string r = c.routine;
        if (r == "floor") st = adu_fltfloor(&scb, &c.v.desc, &out.desc);
        if (r == "ceil") st = adu_fltceil(&scb, &c.v.desc, &out.desc);
        if (r == "trunc") st = adu_flttrunc(&scb, &c.v.desc, &c.n.desc, &out.desc);
        if (r == "round") st = adu_fltround(&scb, &c.v.desc, &c.n.desc, &out.desc);
        EXPECT_NE(st, E_DB_OK);
        EXPECT_EQ(scb.scb_error.err_id, c.status);
        // An empty text in the row means that the error code alone is compared.
        if (*c.text != '\0') {
            EXPECT_NE(std::string(s.text).find(c.text), std::string::npos) << s.text;
        }
    }
}

TEST_F(Rounding, DecimalWithPrecisionAndScale) {
    // Precision and scale travel in one integer as p * 256 + s, so (7,2) is passed as 1794.
    const Value x = fiharness::str(DB_VCH_TYPE, "123.456"), ps = fiharness::integer(7 * 256 + 2);
    const fiharness::Result r = call("decimal", {&x, &ps});
    ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << s.text;
    EXPECT_EQ(DB_P_DECODE(r.value.desc.db_prec), 7);
    // Digits beyond the scale are cut, not rounded: 123.456 would round to 123.46.
    EXPECT_EQ(dec_text(r.value), "123.45");
    // The amount is in hundredths, so -12345 stands for -123.45. At scale 1 the cut goes toward
    // zero and leaves -123.4.
    const Value m = adunumtest::money(-12345), ps2 = fiharness::integer(5 * 256 + 1);
    const fiharness::Result r2 = call("decimal", {&m, &ps2});
    ASSERT_EQ(r2.status, E_DB_OK) << r2.where << " " << s.text;
    EXPECT_EQ(dec_text(r2.value), "-123.4");
}

// A negative exponent gives the reciprocal, so 2 to the -2 is 0.25, and exponent 0 gives 1. Zero
// to the -1 has no finite result and is raised as a float overflow.
TEST_F(Rounding, IntegerPower) {
    struct Case {
        f8 base;
        i4 exponent;
        f8 result;
        STATUS raised;
    };
    const Case cases[] = {{2.0, -2, 0.25, 0}, {-3.0, 3, -27.0, 0}, {10.0, 0, 1.0, 0}, {0.0, -1, 0.0, EX_FLT_OVERFLOW}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        const Value b = flt(c.base), e = fiharness::integer(c.exponent, 2);
        STATUS raised = 0;
        const fiharness::Result r = call("power", {&b, &e}, &raised);
        EXPECT_EQ(raised, c.raised);
        // After an exception the result is not examined; for that row just the code raised
        // matters.
        if (c.raised == 0) {
            ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << s.text;
            EXPECT_EQ(r.value.desc.db_length, 8);
            EXPECT_DOUBLE_EQ(f8_of(r.value), c.result);
        }
    }
}

// Digits are counted with the exponent worked in: 1.5e2 is 150, so (3,0), and 12e-4 is 0.0012, so
// (5,4) with the zero before the point included. Leading zeros drop out but trailing ones after
// the point count, so -007.50 is (3,2). The limit is 39 digits: 1e38 passes and 1e39 is refused.
TEST_F(Rounding, PrecisionOfNumericText) {
    struct Case {
        std::string text;
        i4 p, s;   // -1: refused
    };
    const Case cases[] = {
        {"123.45", 5, 2}, {"0", 1, 0},      {".001", 4, 3},   {"1.5e2", 3, 0},  {"12e-4", 5, 4},
        {" -007.50 ", 3, 2}, {"+1E+2", 3, 0}, {"1e79", -1, -1}, {"1e38", 39, 0}, {"1e39", -1, -1},
        {std::string(40, '9'), -1, -1}, {std::string(39, '9'), 39, 0}, {"0." + std::string(38, '1'), 39, 38},
        {"", -1, -1},     {"abc", -1, -1},  {"1.2.3", -1, -1}, {"1e", -1, -1},  {"- 5", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Value t = fiharness::str(DB_VCH_TYPE, c.text);
        // Starts at 77 so that the 0 expected after a refusal must have been written by the
        // routine.
        i2 out = 77;
        const DB_STATUS st = adu_decprec(&scb, &t.desc, &out);
        if (c.p < 0) {
            // A malformed text is reported by the return value itself, so scb_error is not looked
            // at here.
            EXPECT_EQ(st, E_AD1080_BAD_DECIMAL_TEXT);
            EXPECT_EQ(out, 0);
        } else {
            ASSERT_EQ(st, E_DB_OK);
            // Same packing as the second argument of decimal: 123.45 gives 5 * 256 + 2, or 1282.
            EXPECT_EQ(out, c.p * 256 + c.s);
        }
    }
    // The session's decimal character, a char value, a non-character type.
    scb.scb_decimal_set = 1;
    scb.scb_decimal_char = ',';
    // With the comma as decimal character this has three digits, one of them after the comma. The
    // padding blanks are not counted, so the result is 769.
    Value t = fiharness::str(DB_CHA_TYPE, "12,5  ");
    i2 out = 0;
    ASSERT_EQ(adu_decprec(&scb, &t.desc, &out), E_DB_OK);
    EXPECT_EQ(out, 3 * 256 + 1);
    Value i = fiharness::integer(5);
    // Unlike a malformed text, a value that is no character string is an internal fault and is
    // reported through scb_error.
    EXPECT_NE(adu_decprec(&scb, &i.desc, &out), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

}  // namespace
