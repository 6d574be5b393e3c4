// Money: text input, arithmetic with its rounding and range, output against
// the C library's "%20.2f", the symbol's places, conversions, compare and
// the histogram cell. Calls go through the catalog rows where one exists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_num.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"

using adunumtest::continuing;
using adunumtest::f8_of;
using adunumtest::money;
using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

// gtest builds a new object of this fixture for each test, so a symbol, sign place or decimal
// character that one test sets does not reach the next. The tests put text in through from_text
// and read the printed form back through to_text, both on the one session held here, and change
// its settings directly through scb.
class Money : public ::testing::Test {
  protected:
    CharsetSession s{Charset::single};
    // A reference into s, so s has to stay declared above it: members are initialised in the order
    // of their declaration.
    ADF_SESSION_BLOCK& scb = s.scb;
    // The settings the expected texts rest on: the symbol "$" in front of the amount (sign place
    // 0; 1 puts it behind), two decimals, and no decimal character of the session's own, which
    // leaves '.' in force. A test that needs something else overwrites the field after this has
    // run.
    void SetUp() override {
        std::strcpy(scb.scb_currency, "$");
        scb.scb_money_sign = 0;
        scb.scb_money_prec = 2;
        scb.scb_decimal_set = 0;
    }
    // Goes through the catalog's "money" row, so a refused text comes back as a status and an
    // error id in the Result and does not stop the test. The type decides how the text's end is
    // known: a varchar carries a count, a char ends with its block.
    fiharness::Result from_text(const std::string& text, i2 type = DB_VCH_TYPE) {
        const Value v = fiharness::str(type, text);
        return fiharness::call(scb, "money", {&v});
    }
    // Money's text into a varchar(20) or char(20), as the catalog sizes them.
    std::string to_text(f8 cents, i2 type = DB_VCH_TYPE) {
        // The varchar gets 22 bytes, 2 for the count and 20 for the field, the char just the 20.
        // The check below is an EXPECT because gtest's ASSERT needs a function that returns void;
        // after a failed conversion the helper still returns the bytes, and the caller's
        // comparison then fails as well.
        Value m = money(cents);
        Value out(type, type == DB_VCH_TYPE ? 22 : 20);
        EXPECT_EQ(adu_9mnytostr(&scb, &m.desc, &out.desc), E_DB_OK) << s.text;
        return fiharness::bytes_of(out);
    }
};

// One input with either its amount or its error. A status of 0 means the text is accepted and
// cents is compared; any other status is the error id wanted, and cents is then not looked at.
struct TextCase {
    const char* text;
    f8 cents;     // when status is 0
    i4 status;
};

TEST_F(Money, TextInput) {
    // Amounts are held in cents and halves round away from zero: "$-12.345" is -1234.5 cents and
    // gives -1235, "0.005" is half a cent and gives 1, "0.0049" is 0.49 cents and gives 0. The
    // largest amount either way is 99999999999999 cents, so fourteen nines without a decimal
    // point, a hundred times too much, are out of range. The sign decides which of the two range
    // errors is reported.
    const TextCase cases[] = {
        {"", 0, 0},
        {"   ", 0, 0},
        {"$-12.345", -1235, 0},
        {"12.34 $", 1234, 0},
        {"-$12.34", -1234, 0},
        {" + 7", 700, 0},
        {"12", 1200, 0},
        {".5", 50, 0},
        {"0.005", 1, 0},
        {"0.0049", 0, 0},
        {"1.999", 200, 0},
        {"1.99999", 200, 0},
        {"999999999999.99", 99999999999999.0, 0},
        {"-999999999999.99", -99999999999999.0, 0},
        {"99999999999999", 0, E_AD5031_MONEY_TOO_BIG},
        {"-99999999999999", 0, E_AD5032_MONEY_TOO_SMALL},
        {"999999999999999", 0, E_AD5031_MONEY_TOO_BIG},   // refused while scanning
        {"-999999999999999", 0, E_AD5032_MONEY_TOO_SMALL},
        {"12 3", 0, E_AD5020_MONEY_SYNTAX},
        {"1.2.3", 0, E_AD5022_MONEY_DECIMAL},
        {"12-", 0, E_AD5021_MONEY_SIGN},
        {"--1", 0, E_AD5021_MONEY_SIGN},
        {".-1", 0, E_AD5021_MONEY_SIGN},
        {"$1$", 0, E_AD5020_MONEY_SYNTAX},
        {"12$3", 0, E_AD5020_MONEY_SYNTAX},
        {"1x", 0, E_AD5020_MONEY_SYNTAX},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        const fiharness::Result r = from_text(c.text);
        if (c.status == 0) {
            // ASSERT, not EXPECT, so that the value of a refused text is not read as an amount.
            ASSERT_EQ(r.status, E_DB_OK) << std::hex << r.err_id;
            EXPECT_EQ(f8_of(r.value), c.cents);
        } else {
            EXPECT_NE(r.status, E_DB_OK);
            EXPECT_EQ(r.err_id, c.status) << std::hex << r.err_id;
        }
    }
}

// The symbol is matched without case, over its inner blanks, and a text
// that ends inside it is refused without reading past its end (each value
// lives in a block of exactly its size).
TEST_F(Money, TextCurrencySymbol) {
    // The blanks stand in the symbol, not in the texts: "us12" and "12 US" match because the
    // symbol's own blanks are passed over, while "12U S" is refused since a blank inside the
    // text's symbol is not. The blank in "12 US" merely separates number and symbol.
    std::strcpy(scb.scb_currency, " U S");
    const TextCase cases[] = {
        {"us12", 1200, 0}, {"12 US", 1200, 0}, {"12US", 1200, 0}, {"12U S", 0, E_AD5020_MONEY_SYNTAX}, {"12 u", 0, E_AD5020_MONEY_SYNTAX},
        {"u", 0, E_AD5020_MONEY_SYNTAX}, {"12 UX", 0, E_AD5020_MONEY_SYNTAX}, {"US 1 US", 0, E_AD5020_MONEY_SYNTAX},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A char value has no count, so its text ends where its block ends. For "12 u" the
        // character after the 'u' would already lie outside the block, which is what makes a read
        // past the end noticeable.
        const fiharness::Result r = from_text(c.text, DB_CHA_TYPE);
        if (c.status == 0) {
            ASSERT_EQ(r.status, E_DB_OK) << std::hex << r.err_id;
            EXPECT_EQ(f8_of(r.value), c.cents);
        } else {
            EXPECT_EQ(r.err_id, c.status) << std::hex << r.err_id;
        }
    }
    // An empty symbol matches nothing.
    scb.scb_currency[0] = '\0';
    EXPECT_EQ(from_text("x").err_id, E_AD5020_MONEY_SYNTAX);
}

TEST_F(Money, StrictInputNeedsTheSymbol) {
    Value t = fiharness::str(DB_VCH_TYPE, "12.50");
    Value out(DB_MNY_TYPE, 8);
    // With 1 as the last argument a text without the symbol is refused, although the ordinary
    // conversion takes a bare number such as "12". The same amount written "$12.50" passes and
    // gives 1250 cents.
    EXPECT_NE(adu_2strtomny_strict(&scb, &t.desc, &out.desc, 1), E_DB_OK);
    EXPECT_EQ(scb.scb_error.err_id, E_AD5020_MONEY_SYNTAX);
    Value t2 = fiharness::str(DB_VCH_TYPE, "$12.50");
    ASSERT_EQ(adu_2strtomny_strict(&scb, &t2.desc, &out.desc, 1), E_DB_OK);
    EXPECT_EQ(f8_of(out), 1250);
}

TEST_F(Money, DecimalCharacterOfTheSession) {
    // The character is used while this flag is set; SetUp leaves it at 0. Once ',' is in force '.'
    // is no longer part of a number, so "12.34" below fails as a syntax error and not as a second
    // decimal point. Output follows the same setting: -123456 cents are printed as -1234,56.
    scb.scb_decimal_set = 1;
    scb.scb_decimal_char = ',';
    const fiharness::Result r = from_text("12,34");
    ASSERT_EQ(r.status, E_DB_OK);
    EXPECT_EQ(f8_of(r.value), 1234);
    EXPECT_EQ(from_text("12.34").err_id, E_AD5020_MONEY_SYNTAX);
    EXPECT_EQ(to_text(-123456), "           $-1234,56");
}

// A national text is converted into a 512-byte area: a text of 513 bytes is
// refused, never written past the area; one of 512 is read.
TEST_F(Money, NationalText) {
    scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(scb.scb_unicode_collation, nullptr);
    // Builds national text from ASCII by putting a 0 byte after each character, which is the
    // 16-bit unit with its low byte first. It works for characters below 0x80 only.
    const auto national = [](const std::string& ascii) {
        std::string units;
        for (char ch : ascii) units += std::string{ch, '\0'};
        return fiharness::str(DB_NVCHR_TYPE, units);
    };
    const Value ok = national("  $1.25");
    fiharness::Result r = fiharness::call(scb, "money", {&ok});
    ASSERT_EQ(r.status, E_DB_OK) << std::hex << r.err_id;
    EXPECT_EQ(f8_of(r.value), 125);
    // 511 blanks and the digit make 512 bytes after conversion, which just fills the area. The
    // digit comes last on purpose: the result 700 shows that the final byte was read, where a text
    // cut one byte early would be blank and give 0.
    const Value fits = national(std::string(511, ' ') + "7");
    r = fiharness::call(scb, "money", {&fits});
    ASSERT_EQ(r.status, E_DB_OK) << std::hex << r.err_id;
    EXPECT_EQ(f8_of(r.value), 700);
    const Value too_long = national(std::string(512, ' ') + "7");
    r = fiharness::call(scb, "money", {&too_long});
    EXPECT_EQ(r.err_id, E_AD5020_MONEY_SYNTAX) << std::hex << r.err_id;
}

TEST(MoneyRound, NudgeAndHalves) {
    CharsetSession s{Charset::single};
    // The out column is also checked for the refused rows: the value passed in by address must
    // then be left as it was.
    struct Case {
        f8 in, out;
        i4 status;
    };
    // A value a hair below a half is nudged up before rounding, so 0.4999999 gives 1 while 0.49
    // still gives 0. At the edge 99999999999999.4 rounds down into the range, but 99999999999999.5
    // would become 100000000000000, one cent too many, and is refused.
    const Case cases[] = {
        {-0.3, 0, 0},  {0.5, 1, 0},    {-0.5, -1, 0},  {0.4999999, 1, 0},
        {0.49, 0, 0},  {12.5, 13, 0},  {-12.49, -12, 0}, {99999999999999.4, 99999999999999.0, 0},
        {99999999999999.5, 99999999999999.5, E_AD5031_MONEY_TOO_BIG},
        {-99999999999999.5, -99999999999999.5, E_AD5032_MONEY_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        f8 x = c.in;
        const DB_STATUS st = adu_11mny_round(&s.scb, &x);
        EXPECT_EQ(x, c.out);
        if (c.status == 0) {
            EXPECT_EQ(st, E_DB_OK);
            // The comparison above cannot see a negative zero, because -0.0 == 0.0 holds. The sign
            // bit is therefore asked for separately; -0.3 is the row that could leave one.
            EXPECT_FALSE(std::signbit(x) && x == 0.0) << "-0 left";
        } else {
            EXPECT_EQ(s.scb.scb_error.err_id, c.status);
        }
    }
}

struct ArithCase {
    const char* op;
    Value a, b;
    f8 cents;
    i4 status;
};

TEST_F(Money, Arithmetic) {
    using adunumtest::flt;
    // Both operands of money times money are in cents, so the product is divided by 100: 250 * 300
    // = 75000 gives 750. A quotient of two amounts is scaled the other way: 600 / 200 = 3 gives
    // 300. Products and quotients are rounded to whole cents, 1000 / -6 = -166.67 giving -167,
    // while a sum keeps its fractions. A text operand is read as money first: "10" is 1000 cents,
    // and 1000 / 400 = 2.5 gives 250.
    const ArithCase cases[] = {
        {"+", money(150), money(250), 400, 0},
        {"+", money(99999999999999.0), money(1), 0, E_AD5031_MONEY_TOO_BIG},
        {"-", money(-99999999999999.0), money(1), 0, E_AD5032_MONEY_TOO_SMALL},
        {"+", money(0.3), money(0.3), 0.6, 0},   // no rounding
        {"*", money(250), money(300), 750, 0},   // 2.50 * 3.00
        {"*", money(1234), flt(0.5), 617, 0},
        {"*", money(1), flt(0.5), 1, 0},         // half a cent rounds away
        {"*", money(-1), flt(0.5), -1, 0},
        {"*", money(-1), flt(0.3), 0, 0},
        {"*", fiharness::integer(3), money(105), 315, 0},
        {"*", money(99999999999999.0), fiharness::integer(2), 0, E_AD5031_MONEY_TOO_BIG},
        {"*", money(100), fiharness::str(DB_VCH_TYPE, "$2.50"), 250, 0},
        {"/", money(600), money(200), 300, 0},
        {"/", money(1000), fiharness::integer(3), 333, 0},
        {"/", money(1000), flt(-6), -167, 0},
        {"/", fiharness::str(DB_VCH_TYPE, "10"), money(400), 250, 0},
    };
    for (const ArithCase& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.cents));
        const fiharness::Result r = fiharness::call(scb, c.op, {&c.a, &c.b});
        // Checked for the refused rows too: it shows that the catalog settled on a row with a
        // money result, whatever the operands' types and their order.
        ASSERT_EQ(r.value.desc.db_datatype, DB_MNY_TYPE) << r.where;
        if (c.status == 0) {
            ASSERT_EQ(r.status, E_DB_OK) << std::hex << r.err_id;
            EXPECT_DOUBLE_EQ(f8_of(r.value), c.cents);
        } else {
            EXPECT_EQ(r.err_id, c.status) << std::hex << r.err_id;
        }
    }
    const Value neg = money(-250), pos = money(250);
    EXPECT_EQ(f8_of(fiharness::call(scb, "abs", {&neg}).value), 250);
    Value out(DB_MNY_TYPE, 8);
    // Called directly, not through the catalog. The functions take a descriptor that is not const,
    // hence the casts. Note that adu_posmny is the unary plus and not an absolute value: -250
    // stays -250, where "abs" above turns it into 250.
    adu_negmny(&scb, const_cast<DB_VALUE_DESC*>(&pos.desc), &out.desc);
    EXPECT_EQ(f8_of(out), -250);
    adu_posmny(&scb, const_cast<DB_VALUE_DESC*>(&neg.desc), &out.desc);
    EXPECT_EQ(f8_of(out), -250);
}

TEST_F(Money, DivisionByZeroRaisesAndGivesZero) {
    const Value a = money(600), zero = money(0), izero = fiharness::integer(0);
    // A money zero and an integer zero are both tried, since the divisor's type differs. The
    // helper hands back the condition raised inside the lambda and lets the division go on after
    // it, so r is filled in and can be checked for status 0 and an amount of 0.
    for (const Value* divisor : {&zero, &izero}) {
        fiharness::Result r;
        EXPECT_EQ(continuing([&] { r = fiharness::call(scb, "/", {&a, divisor}); }), EX_MNY_DIVIDE);
        EXPECT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(f8_of(r.value), 0.0);
    }
    // A number divided by money: the amount in currency units.
    const Value num = adunumtest::flt(3.0), m = money(150);
    fiharness::Result r = fiharness::call(scb, "/", {&num, &m});
    ASSERT_EQ(r.status, E_DB_OK) << r.where;
    EXPECT_EQ(r.value.desc.db_datatype, DB_FLT_TYPE);
    EXPECT_DOUBLE_EQ(f8_of(r.value), 2.0);
    EXPECT_EQ(continuing([&] { r = fiharness::call(scb, "/", {&num, &zero}); }), EX_MNY_DIVIDE);
    EXPECT_EQ(f8_of(r.value), 0.0);
}

TEST_F(Money, NumbersToMoney) {
    struct Case {
        Value v;
        f8 cents;
        i4 status;
    };
    // Numbers are taken as currency units and multiplied by 100: 12.345 becomes 1234.5 and rounds
    // to 1235, the decimal 123.456 becomes 12345.6 and rounds to 12346. 1000000000000.0 is exactly
    // 100000000000000 cents, one above the largest amount, so it is the tightest refused row.
    const Case cases[] = {
        {adunumtest::flt(12.345), 1235, 0},
        {adunumtest::flt(-0.004), 0, 0},
        {fiharness::integer(42, 8), 4200, 0},
        {fiharness::integer(-7, 1), -700, 0},
        {adunumtest::dec("123.456", 6, 3), 12346, 0},
        {adunumtest::flt(999999999999.99), 99999999999999.0, 0},
        {adunumtest::flt(1000000000000.49), 0, E_AD5031_MONEY_TOO_BIG},
        {adunumtest::flt(-1000000000000.49), 0, E_AD5032_MONEY_TOO_SMALL},
        {adunumtest::flt(1000000000000.0), 0, E_AD5031_MONEY_TOO_BIG},   // the rounding refuses it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cents);
        const fiharness::Result r = fiharness::call(scb, "money", {&c.v});
        if (c.status == 0) {
            ASSERT_EQ(r.status, E_DB_OK) << r.where << std::hex << r.err_id;
            EXPECT_EQ(f8_of(r.value), c.cents);
        } else {
            EXPECT_EQ(r.err_id, c.status) << std::hex << r.err_id;
        }
    }
}

TEST_F(Money, MoneyToNumbers) {
    const Value m = money(-123456);
    fiharness::Result r = fiharness::call(scb, "float8", {&m});
    ASSERT_EQ(r.status, E_DB_OK);
    EXPECT_EQ(f8_of(r.value), -1234.56);
    r = fiharness::call(scb, "float4", {&m});
    ASSERT_EQ(r.status, E_DB_OK);
    EXPECT_EQ(r.value.desc.db_length, 4);
    // The expected value goes through a 4-byte float as well. The float nearest to -1234.56 is a
    // different number from the double nearest to it, so a comparison with the plain literal would
    // fail.
    EXPECT_EQ(f8_of(r.value), static_cast<f8>(-1234.56f));
    // Into decimal: the result's precision and scale; too small raises.
    Value d(DB_DEC_TYPE, CV_PK_BYTES(8));
    // The buffer's size alone does not tell where the decimal point goes, so precision and scale
    // have to be set by hand before the call. Eight digits with two decimals hold -1234.56; the
    // precision of 3 with scale 1 further down leaves two places before the point, too few for
    // 1234, so the overflow is raised and the result is zero.
    d.desc.db_prec = DB_PS_ENCODE(8, 2);
    EXPECT_EQ(continuing([&] { adu_1mnytonum(&scb, const_cast<DB_VALUE_DESC*>(&m.desc), &d.desc); }), 0u);
    EXPECT_EQ(adunumtest::dec_text(d), "-1234.56");
    Value small(DB_DEC_TYPE, CV_PK_BYTES(3));
    small.desc.db_prec = DB_PS_ENCODE(3, 1);
    EXPECT_EQ(continuing([&] { adu_1mnytonum(&scb, const_cast<DB_VALUE_DESC*>(&m.desc), &small.desc); }),
              EX_DEC_OVERFLOW);
    EXPECT_EQ(adunumtest::dec_text(small), "0.0");
}

TEST_F(Money, CompareAndHistogram) {
    const f8 nan = std::nan("");
    struct Case {
        f8 a, b;
        i4 cmp;
    };
    // A NaN is neither below nor above the other amount and comes out as equal, on whichever side
    // it stands. The start value 99 shows a comparison that sets nothing.
    for (const Case& c : {Case{1, 2, -1}, Case{2, 1, 1}, Case{-5, -5, 0}, Case{nan, 1, 0}, Case{1, nan, 0}}) {
        const Value a = money(c.a), b = money(c.b);
        i4 cmp = 99;
        ASSERT_EQ(adu_6mny_cmp(&scb, &a.desc, &b.desc, &cmp), E_DB_OK);
        EXPECT_EQ(cmp, c.cmp) << c.a << " " << c.b;
    }
    const Value a = money(100), b = money(200);
    const fiharness::Result r = fiharness::call(scb, "<", {&a, &b});
    ASSERT_EQ(r.status, E_DB_OK) << r.where;
    struct Cell {
        f8 cents;
        i4 cell;
    };
    // The cell is the amount in whole currency units, cut toward zero: 12399 cents give 123 and
    // -12399 give -123. Amounts beyond a 4-byte integer are held at its ends. 214748364700 cents
    // are exactly 2147483647 units, the last amount that needs no such limit. The smallest integer
    // is written as a difference because 2147483648 does not fit an int.
    for (const Cell& c : {Cell{12399, 123}, Cell{-12399, -123}, Cell{1e13, 2147483647},
                          Cell{-1e13, -2147483647 - 1}, Cell{214748364700.0, 2147483647}}) {
        Value v = money(c.cents);
        i4 cell = 0;
        ASSERT_EQ(adu_5mnyhmap(&scb, &v.desc, &cell), E_DB_OK);
        EXPECT_EQ(cell, c.cell) << c.cents;
    }
}

// The digits of the field are those of "%20.2f" of the same amount, on
// random amounts across the range; the symbol then takes blanks' places.
TEST_F(Money, OutputAgainstPrintf) {
    scb.scb_currency[0] = '\0';
    std::mt19937_64 rng(45);
    std::uniform_int_distribution<i8> cents(-99999999999999LL, 99999999999999LL);
    for (int i = 0; i < 3000; ++i) {
        // Drawn evenly over the whole range, nearly all amounts would have thirteen or fourteen
        // digits. One in three is therefore reduced to less than 1000.00 either way, the remainder
        // keeping its sign, so that short amounts and ones below a unit turn up too.
        const i8 c = i % 3 == 0 ? cents(rng) % 100000 : cents(rng);
        char want[64];
        std::snprintf(want, sizeof want, "%20.2f", static_cast<f8>(c) / 100.0);
        ASSERT_EQ(to_text(static_cast<f8>(c)), want) << c;
    }
    // Here the output departs from printf, which would write -0.00 for a negative zero.
    EXPECT_EQ(to_text(-0.0), "                0.00");
}

TEST_F(Money, OutputForms) {
    struct Case {
        const char* symbol;
        u_i4 sign_pos, prec;
        f8 cents;
        const char* text;
    };
    // The field stays 20 characters wide and the symbol takes over blanks in front of the number.
    // -999999999999.99 has 16 characters and leaves four blanks, so "ABCD" just fits. 1e17 cents
    // print as 19 characters and leave one blank, which "$$" cannot use. With the symbol behind,
    // the number moves left by the symbol's length.
    const Case cases[] = {
        {"$", 0, 2, 1234, "              $12.34"},
        {"$", 1, 2, 1234, "              12.34$"},
        {"$", 0, 2, -5, "              $-0.05"},
        {"$", 0, 0, 1234, "                 $12"},
        {"$", 0, 1, 1234, "               $12.3"},
        {"$", 0, 2, 0, "               $0.00"},
        {"EUR", 1, 2, -99999999999999.0, " -999999999999.99EUR"},
        {"DM", 0, 2, -99999999999999.0, "  DM-999999999999.99"},
        {"ABCD", 0, 2, -99999999999999.0, "ABCD-999999999999.99"},
        {"$$", 0, 2, 1e17, " 1000000000000000.00"},   // longer than the blanks: left out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::strcpy(scb.scb_currency, c.symbol);
        scb.scb_money_sign = c.sign_pos;
        scb.scb_money_prec = c.prec;
        EXPECT_EQ(to_text(c.cents), c.text);
        EXPECT_EQ(to_text(c.cents, DB_CHA_TYPE), c.text);
    }
}

}  // namespace

namespace {

// A national result has room for 10 of the field's 20 characters: leading
// blanks are dropped to fit, and an amount still too long is cut (mode 1)
// or refused (mode 3).
TEST_F(Money, NationalOutputDropsLeadingBlanks) {
    scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(scb.scb_unicode_collation, nullptr);
    const auto units = [](const std::string& ascii) {
        std::string u;
        for (char ch : ascii) u += std::string{ch, '\0'};
        return u;
    };
    struct Case {
        i2 type;
        f8 cents;
        i2 mode;
        std::string text;   // empty: refused with 0x21082
    };
    // "$12.34" stands behind 14 blanks in the field, and dropping ten of them makes it fit. The
    // largest negative amount with its symbol has 17 characters, so no dropping of blanks is
    // enough: mode 1 keeps the first ten, "$-99999999", and mode 3 refuses it.
    const Case cases[] = {
        {DB_NCHR_TYPE, 1234, 1, "    $12.34"},
        {DB_NVCHR_TYPE, 1234, 1, "    $12.34"},
        {DB_NVCHR_TYPE, -99999999999999.0, 1, "$-99999999"},
        {DB_NCHR_TYPE, -99999999999999.0, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        scb.scb_truncation = c.mode;
        Value m = money(c.cents);
        Value out(c.type, c.type == DB_NCHR_TYPE ? 20 : 22);
        const DB_STATUS st = adu_9mnytostr(&scb, &m.desc, &out.desc);
        if (c.text.empty()) {
            EXPECT_EQ(scb.scb_error.err_id, E_AD1082_STR_TRUNCATE) << s.text;
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << s.text;
        EXPECT_EQ(fiharness::bytes_of(out), units(c.text));
    }
}

// The copy form: right-aligned in the whole capacity, a counted result's
// count set to it, and a field longer than the capacity keeps its end.
TEST_F(Money, CopyFormIsRightAligned) {
    struct Case {
        i2 type;
        i4 length;
        f8 cents;
        std::string bytes;
    };
    // The varchar of 10 bytes has room for 8 characters, so its count is 8, low byte first, even
    // though "$-0.05" has six. For the 4-byte result "$1234.56" is cut from the left and "4.56"
    // remains. The string with the count is built with its length, because it contains a 0 byte.
    const Case cases[] = {
        {DB_CHA_TYPE, 8, 1234, "  $12.34"},
        {DB_VCH_TYPE, 10, -5, std::string("\x08\x00", 2) + "  $-0.05"},
        {DB_CHR_TYPE, 4, 123456, "4.56"},
        {DB_CHA_TYPE, 20, 0, "               $0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Value m = money(c.cents);
        Value out(c.type, c.length);
        ASSERT_EQ(adu_cpmnytostr(&scb, &m.desc, &out.desc), E_DB_OK);
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(c.length)), c.bytes);
    }
}

}  // namespace
