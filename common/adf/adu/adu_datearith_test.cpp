// Date arithmetic: sums with the month-end clamp and the 1752 change, the
// starting offset kept across daylight saving, differences, unary
// operators, interval scaling and division, the refusals, and the current
// date fixed once per query.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "common/adf/adc/adf_test_session.h"
#include "common/adf/adu/adu_date_test.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adudtparse.h"
#include "common/hdr/adufi.h"

using datetest::Bytes;
using datetest::FixedClock;
using datetest::hex;

namespace {

// A value in its stored form, built from a record.
struct Val {
    // The bytes are owned here and `d.db_data` points into them, so whatever resizes or copies `b`
    // has to set the pointer again.
    Bytes b;
    DB_VALUE_DESC d{};
    Val() = default;
    // Sizes the buffer from the table, aims the descriptor at it, then lets adu_7from_dtntrnl
    // encode the record. A type absent from the table makes `len.at` throw std::out_of_range, so a
    // new type needs its stored length added there first.
    Val(i2 type, ADU_DATE_INTERNAL r, i2 prec = 0) {
        static const std::map<i2, i4> len = {{DB_DTE_TYPE, 12}, {DB_ADTE_TYPE, 4}, {DB_TMWO_TYPE, 10},
                                             {DB_TMW_TYPE, 10}, {DB_TME_TYPE, 10},  {DB_TSWO_TYPE, 14},
                                             {DB_TSW_TYPE, 14}, {DB_TSTMP_TYPE, 14}, {DB_INYM_TYPE, 3},
                                             {DB_INDS_TYPE, 12}};
        b.assign(static_cast<size_t>(len.at(type)), 0);
        // Must follow the assign: filling the empty vector allocates its storage, and a pointer
        // taken earlier would not lead to it.
        d = {b.data(), static_cast<i4>(b.size()), type, prec, -1};
        // The record is a by-value copy, so callers may leave its type unset and build several
        // values from one record.
        r.datatype = type;
        EXPECT_EQ(adu_7from_dtntrnl(nullptr, &d, &r), E_DB_OK);
    }
    // A memberwise copy would leave the new descriptor pointing at the other object's bytes, which
    // dangles once a temporary is gone. The case tables and the by-value operands of `run` rely on
    // this.
    Val(const Val& o) : b(o.b), d(o.d) { d.db_data = b.data(); }
};

// A zero interval with no part flagged. It gives an interval-typed result buffer valid contents
// before the operation overwrites them.
ADU_DATE_INTERNAL ivl_rec() {
    ADU_DATE_INTERNAL r{};
    r.status = ADU_DS_INTERVAL;
    return r;
}

// A negative `gmt_secs` means a date without a time. Zero is different: it is midnight GMT and
// does set ADU_DS_TIME.
ADU_DATE_INTERNAL date_rec(i2 y, i2 m, i4 d, i4 gmt_secs = -1) {
    ADU_DATE_INTERNAL r{};
    r.year = y;
    r.month = m;
    r.day = d;
    r.status = ADU_DS_ABSOLUTE | ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY;
    if (gmt_secs >= 0) {
        r.seconds = gmt_secs;
        r.status |= ADU_DS_TIME;
    }
    return r;
}
Val date(i2 y, i2 m, i4 d, i4 gmt_secs = -1) { return Val(DB_DTE_TYPE, date_rec(y, m, d, gmt_secs)); }

// Flags just the parts that are not zero, negative ones included. Thus ivl(0, 0, 0) still counts
// as an interval, though with no part present, and serves as the zero divisor in the refusals.
Val ivl(i2 y, i2 m, i4 d, i4 s = 0) {
    ADU_DATE_INTERNAL r{};
    r.year = y;
    r.month = m;
    r.day = d;
    r.seconds = s;
    r.status = ADU_DS_INTERVAL | (y ? ADU_DS_YEAR : 0) | (m ? ADU_DS_MONTH : 0) | (d ? ADU_DS_DAY : 0) |
               (s ? ADU_DS_TIME : 0);
    return Val(DB_DTE_TYPE, r);
}

// `len` is what the descriptor claims, while the buffer is 8 bytes whatever it says. A length of 4
// stores a real f4; another odd length, such as the 2 used in the refusals, stores the 8-byte form
// under a false length to provoke the length error.
Val flt(f8 x, i4 len = 8) {
    Val v;
    v.b.assign(8, 0);
    if (len == 4) {
        const f4 y = static_cast<f4>(x);
        std::memcpy(v.b.data(), &y, 4);
    } else {
        std::memcpy(v.b.data(), &x, 8);
    }
    v.d = {v.b.data(), len, DB_FLT_TYPE, 0, -1};
    return v;
}

struct Session {
    ADF_SESSION_BLOCK scb;
    // Without a zone name the session keeps the zone that init_session gave it. The EXPECT checks
    // record a failure but do not stop the test, so an unloadable zone leaves a null pointer in
    // the session.
    explicit Session(const char* zone = nullptr) {
        EXPECT_EQ(adftest::init_session(scb), E_DB_OK);
        scb.scb_date_format = 2;  // yyyy-mm-dd
        if (zone != nullptr) {
            scb.scb_time_zone = datetest::zone(zone);
            EXPECT_NE(scb.scb_time_zone, nullptr) << zone;
        }
    }
    // The text of a value (word form for intervals).
    std::string text(const Val& v) {
        char out[60];
        DB_VALUE_DESC r{out, 60, DB_CHA_TYPE, 0, -1};
        // The conversion takes a pointer to a non-const descriptor, so it works on a copy whose
        // pointer leads to its own bytes.
        Val copy = v;
        // The number is decimal here, whereas `run` writes hex after "0x"; a failure to format can
        // therefore be told from a failure of the operation.
        if (adu_6datetostr(&scb, &copy.d, &r) != E_DB_OK) return "error " + std::to_string(scb.scb_error.err_id);
        std::string s(out, 60);
        // Cuts the blank padding. If the text is all blanks, find_last_not_of returns npos, adding
        // 1 wraps to 0, and the result is "", which is how an empty date reads.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

using Fn2 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*);

// a op b into a varneldate (or the given result type); the text, or
// "error 0x…".
std::string run(Session& s, Fn2 fn, Val a, Val b, i2 into = DB_DTE_TYPE) {
    // The result starts as an empty date. The operands are by-value copies, so a function that
    // writes to them cannot disturb the case table.
    Val r(into, ADU_DATE_INTERNAL{});
    const DB_STATUS st = fn(&s.scb, &a.d, &b.d, &r.d);
    if (st != E_DB_OK) {
        char e[32];
        std::snprintf(e, sizeof e, "error 0x%x", s.scb.scb_error.err_id);
        return e;
    }
    return s.text(r);
}

}  // namespace

// Months go in first with the clamp, then days: 2020-01-31 plus 1 month 1 day is 02-29, then
// 03-01. Across the 1752 change, 09-20 less ten days counts 09-14 as the sixth day back and 09-02
// as the seventh, ending at 08-30. For two intervals, 1 yr 2 mos plus 11 mos 3 days carries 13
// months into 2 yrs 1 mos.
TEST(AduDateArith, SumsClampToTheMonthEndAndCrossThe1752Change) {
    Session s;
    struct Case {
        Val a, b;
        const char* want;
    } cases[] = {
        {date(2020, 1, 31), ivl(0, 1, 0), "2020-02-29"},
        {date(2021, 1, 31), ivl(0, 1, 0), "2021-02-28"},
        {date(2020, 2, 29), ivl(1, 0, 0), "2021-02-28"},
        {date(2020, 1, 31), ivl(0, 1, 1), "2020-03-01"},
        {ivl(0, 1, 0), date(2020, 1, 31), "2020-02-29"},  // the absolute operand is the date
        {date(2020, 3, 31), ivl(0, -1, 0), "2020-02-29"},
        {date(2020, 12, 31), ivl(0, 0, 1), "2021-01-01"},
        {date(1752, 9, 2), ivl(0, 0, 1), "1752-09-14"},
        {date(1752, 9, 1), ivl(0, 0, 2), "1752-09-14"},
        // The shift follows the day count: the clamp gives 30 September (Julian),
        // which lies past the change.
        {date(1752, 8, 31), ivl(0, 1, 0), "1752-10-11"},
        {date(1752, 9, 14), ivl(0, 0, -1), "1752-09-02"},
        {date(1752, 9, 20), ivl(0, 0, -10), "1752-08-30"},  // ten days that were
        {date(1700, 2, 28), ivl(0, 0, 1), "1700-02-29"},
        {date(2020, 1, 1, 3600), ivl(0, 0, 0, 7200), "2020-01-01 03:00:00"},
        {ivl(1, 2, 0), ivl(0, 11, 3), "2 yrs 1 mos 3 days"},
        {ivl(0, 0, 1, 3600), ivl(0, 0, 0, -7200), "23 hrs"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(s, adu_1date_addu, c.a, c.b), c.want) << c.want;
}

// 10:00 local on a winter day plus six months is 11:00 local in summer:
// the starting offset is kept.
TEST(AduDateArith, SumKeepsTheStartingOffsetAcrossDaylightSaving) {
    Session s("AMERICA-NEW_YORK");
    EXPECT_EQ(s.text(date(2020, 1, 15, 15 * 3600)), "2020-01-15 10:00:00");
    EXPECT_EQ(run(s, adu_1date_addu, date(2020, 1, 15, 15 * 3600), ivl(0, 6, 0)), "2020-07-15 11:00:00");
    // The reverse direction: 14:00 GMT is 10:00 in July at -4 hours, and the same GMT time in
    // January reads 09:00 at -5 hours.
    EXPECT_EQ(run(s, adu_1date_addu, date(2020, 7, 15, 14 * 3600), ivl(0, -6, 0)), "2020-01-15 09:00:00");
}

// Date minus date counts elapsed days and hours and never months, so 1 March less 1 February 2020
// is 29 days. An operand without a time counts from midnight, hence "1 days 1 hrs". Interval minus
// interval does keep months: 12 less 1 is 11 mos.
TEST(AduDateArith, Differences) {
    Session s;
    struct Case {
        Val a, b;
        const char* want;
    } cases[] = {
        {date(2020, 3, 1), date(2020, 2, 1), "29 days"},
        {date(2020, 2, 1), date(2020, 3, 1), "-29 days"},
        {date(1752, 9, 14), date(1752, 9, 2), "1 days"},
        {date(1752, 9, 14), ivl(0, 0, 1), "1752-09-02"},
        {date(2020, 3, 31), ivl(0, 1, 0), "2020-02-29"},
        {date(2020, 1, 2, 3600), date(2020, 1, 1, 7200), "23 hrs"},
        {date(2020, 1, 2, 3600), date(2020, 1, 1), "1 days 1 hrs"},
        {ivl(1, 0, 0), ivl(0, 1, 0), "11 mos"},
        {ivl(0, 0, 1), ivl(0, 0, 0, 3600), "23 hrs"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(s, adu_7date_subu, c.a, c.b), c.want) << c.want;
    // Two ansidates give an interval day to second.
    ADU_DATE_INTERNAL x = date_rec(2020, 3, 1), y = date_rec(2020, 2, 1);
    // Called directly rather than through `run`, because the stored bytes are checked and not the
    // text.
    Val a(DB_ADTE_TYPE, x), b(DB_ADTE_TYPE, y), r(DB_INDS_TYPE, ivl_rec());
    ASSERT_EQ(adu_7date_subu(&s.scb, &a.d, &b.d, &r.d), E_DB_OK);
    // The day count comes first, low byte first: 0x1d is 29, the length of February 2020. The
    // remaining bytes are zero because neither operand has a time.
    EXPECT_EQ(hex(r.b), "1d0000000000000000000000");
}

TEST(AduDateArith, UnaryScalingAndDivision) {
    Session s;
    Val r(DB_DTE_TYPE, ADU_DATE_INTERNAL{});
    Val v = ivl(1, 2, 0);
    ASSERT_EQ(adu_date_minus(&s.scb, &v.d, &r.d), E_DB_OK);
    EXPECT_EQ(s.text(r), "-1 yrs -2 mos");
    ASSERT_EQ(adu_date_plus(&s.scb, &v.d, &r.d), E_DB_OK);
    EXPECT_EQ(s.text(r), "1 yrs 2 mos");

    // 1 day 2 hrs doubled. The next line swaps the operands and uses a 4-byte float, so both
    // orders and both float lengths are covered.
    EXPECT_EQ(run(s, adu_date_mul, ivl(0, 0, 1, 7200), flt(2)), "2 days 4 hrs");
    EXPECT_EQ(run(s, adu_date_mul, flt(2, 4), ivl(0, 0, 1, 7200)), "2 days 4 hrs");
    // 3 days times -0.5 is -1.5 days; the half day moves down into hours and takes the same sign
    // as the days.
    EXPECT_EQ(run(s, adu_date_mul, ivl(0, 0, 3), flt(-0.5)), "-1 days -12 hrs");
    // Half a year moves down into months in the same way, and below a quarter of a day becomes 6
    // hours.
    EXPECT_EQ(run(s, adu_date_div, ivl(1, 0, 0), flt(2)), "6 mos");
    EXPECT_EQ(run(s, adu_date_div, ivl(0, 0, 1), flt(4)), "6 hrs");

    Val q(DB_DTE_TYPE, ADU_DATE_INTERNAL{});
    // Turns the date value into an 8-byte float result. The descriptor is rebuilt afterwards
    // because type, length and pointer must all match the new buffer.
    q.b.assign(8, 0);
    q.d = {q.b.data(), 8, DB_FLT_TYPE, 0, -1};
    Val a = ivl(1, 0, 0), b = ivl(0, 6, 0);
    ASSERT_EQ(adu_date_div(&s.scb, &a.d, &b.d, &q.d), E_DB_OK);
    f8 ratio;
    std::memcpy(&ratio, q.b.data(), 8);
    EXPECT_DOUBLE_EQ(ratio, 2.0);
    // The length of the result descriptor selects the float written: with 4 it is an f4, 6 months
    // over 12 giving 0.5. A length of 2 fits neither and is refused.
    q.d.db_length = 4;
    ASSERT_EQ(adu_date_div(&s.scb, &b.d, &a.d, &q.d), E_DB_OK);
    f4 half;
    std::memcpy(&half, q.b.data(), 4);
    EXPECT_FLOAT_EQ(half, 0.5f);
    q.d.db_length = 2;
    EXPECT_EQ(adu_date_div(&s.scb, &b.d, &a.d, &q.d), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD1098_FLOAT_LEN);
}

TEST(AduDateArith, Refusals) {
    Session s;
    // A time of day with no date parts flagged, which is what the time type needs.
    ADU_DATE_INTERNAL t{};
    t.seconds = 3600;
    t.status = ADU_DS_ABSOLUTE | ADU_DS_TIME;
    const Val time7(DB_TMW_TYPE, t), ansi(DB_ADTE_TYPE, date_rec(2020, 1, 1));
    // Separate records, since the year-month and day-second types are distinct and the refusals
    // turn on mixing them.
    ADU_DATE_INTERNAL ym{}, ds{};
    ym.year = 1;
    ym.status = ADU_DS_INTERVAL | ADU_DS_YEAR;
    ds.day = 2;
    ds.status = ADU_DS_INTERVAL | ADU_DS_DAY;
    const Val inym(DB_INYM_TYPE, ym), inds(DB_INDS_TYPE, ds);
    // An integer operand, neither date, interval nor float, for the type checks.
    Val i4v;
    i4v.b.assign(4, 0);
    i4v.d = {i4v.b.data(), 4, DB_INT_TYPE, 0, -1};
    // Several rows sit just past a limit: 9000 + 1000 years is 10000, one above 9999. 30000 +
    // 30000 is 60000, which would wrap to -5536 in 16 bits and look in range, so the sum has to be
    // checked before it is narrowed. Dividing 2 days by 1e-7 gives 20000000 days, above 3652047.
    struct Case {
        const char* what;
        Fn2 fn;
        Val a, b;
        // The code depends on the operand's type as well as the operation: a date divided by a
        // float gives E_AD5094_INTERVAL_NEEDED, an ansidate divided by a float E_AD5091_DATE_DIV.
        i4 err;
    } cases[] = {
        {"date + date", adu_1date_addu, date(2020, 1, 1), date(2020, 1, 2), E_AD5050_DATEADD},
        {"interval - date", adu_7date_subu, ivl(0, 0, 1), date(2020, 1, 2), E_AD5051_DATESUB},
        {"interval years above 9999", adu_1date_addu, ivl(9000, 0, 0), ivl(1000, 0, 0), E_AD505A_DATEYROVFLO},
        {"interval years below -9999", adu_7date_subu, ivl(-9000, 0, 0), ivl(1000, 0, 0), E_AD505A_DATEYROVFLO},
        {"interval years past 16 bits", adu_1date_addu, ivl(30000, 0, 0), ivl(30000, 0, 0), E_AD505A_DATEYROVFLO},
        {"interval days above 3652047", adu_1date_addu, ivl(0, 0, 3652047), ivl(0, 0, 3652047),
         E_AD5062_INTERVAL_RANGE},
        {"interval days below -3652047", adu_7date_subu, ivl(0, 0, -3652047), ivl(0, 0, 1), E_AD5062_INTERVAL_RANGE},
        {"1000 years * 40", adu_date_mul, ivl(1000, 0, 0), flt(40), E_AD505A_DATEYROVFLO},
        {"1 day * 1e300", adu_date_mul, ivl(0, 0, 1), flt(1e300), E_AD505A_DATEYROVFLO},
        {"2 days as day-second / 1e-7", adu_date_div, inds, flt(1e-7), E_AD5062_INTERVAL_RANGE},
        {"past 9999-12-31", adu_1date_addu, date(9999, 12, 31), ivl(0, 0, 1), E_AD505B_DATEYR},
        {"before year 1", adu_7date_subu, date(1, 1, 1), ivl(0, 0, 1), E_AD505B_DATEYR},
        {"year-month minus day-second", adu_7date_subu, inym, inds, E_AD5068_DATE_SUB_TYPES},
        {"ansidate + ansidate", adu_1date_addu, ansi, ansi, E_AD5069_DATE_ADD_TYPES},
        {"day-second + year-month", adu_1date_addu, inds, inym, E_AD5069_DATE_ADD_TYPES},
        {"time + year-month", adu_1date_addu, time7, inym, E_AD5078_ANSI_TIME_ADD},
        {"time + days", adu_1date_addu, time7, inds, E_AD5078_ANSI_TIME_ADD},
        {"interval * interval", adu_date_mul, ivl(0, 0, 1), ivl(0, 0, 1), E_AD5090_DATE_MUL},
        {"integer * float", adu_date_mul, i4v, flt(2), E_AD5090_DATE_MUL},
        {"a 2-byte float", adu_date_mul, ivl(0, 0, 1), flt(2, 2), E_AD1098_FLOAT_LEN},
        {"date * float", adu_date_mul, date(2020, 1, 1), flt(2), E_AD5094_INTERVAL_NEEDED},
        {"ansidate / float", adu_date_div, ansi, flt(2), E_AD5091_DATE_DIV},
        {"by zero", adu_date_div, ivl(0, 0, 1), flt(0), E_AD5092_DATE_DIV_BY_ZERO},
        {"by a zero interval", adu_date_div, ivl(0, 0, 1), ivl(0, 0, 0), E_AD5092_DATE_DIV_BY_ZERO},
        {"year-month / day-second", adu_date_div, inym, inds, E_AD5093_DATE_DIV_TYPES},
        {"date / interval", adu_date_div, date(2020, 1, 1), ivl(0, 0, 1), E_AD5091_DATE_DIV},
        {"date / float", adu_date_div, date(2020, 1, 1), flt(2), E_AD5094_INTERVAL_NEEDED},
    };
    // Builds the expected text in the form `run` uses for errors. If an operation wrongly
    // succeeds, the failure message shows the value it produced.
    for (const Case& c : cases) EXPECT_EQ(run(s, c.fn, c.a, c.b), "error 0x" + [&] {
        char h[16];
        std::snprintf(h, sizeof h, "%x", c.err);
        return std::string(h);
    }()) << c.what;
    Val r(DB_DTE_TYPE, ADU_DATE_INTERNAL{});
    // An absolute date, an empty date and an integer. The unary operators refuse the empty date,
    // unlike addition, which passes it on as an empty result.
    for (Val v : {date(2020, 1, 1), Val(DB_DTE_TYPE, ADU_DATE_INTERNAL{}), i4v}) {
        EXPECT_EQ(adu_date_minus(&s.scb, &v.d, &r.d), E_DB_ERROR);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD5094_INTERVAL_NEEDED);
        EXPECT_EQ(adu_date_plus(&s.scb, &v.d, &r.d), E_DB_ERROR);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD5094_INTERVAL_NEEDED);
    }
    // An empty operand gives the empty date.
    EXPECT_EQ(run(s, adu_1date_addu, Val(DB_DTE_TYPE, ADU_DATE_INTERNAL{}), ivl(0, 0, 1)), "");
}

// A varchar operand is parsed by the date parser in operand mode.
TEST(AduDateArith, VarcharOperandIsParsed) {
    Session s;
    Val a = date(2020, 1, 31);
    // A varchar starts with a two-byte count, low byte first: 9 covers "1 month" and its two
    // trailing blanks. The descriptor length of 11 includes the count.
    Bytes text = {9, 0, '1', ' ', 'm', 'o', 'n', 't', 'h', ' ', ' '};
    DB_VALUE_DESC b{text.data(), static_cast<i4>(text.size()), DB_VCH_TYPE, 0, -1};
    Val r(DB_DTE_TYPE, ADU_DATE_INTERNAL{});
    const DB_STATUS st = adu_1date_addu(&s.scb, &a.d, &b, &r.d);
    ASSERT_EQ(st, E_DB_OK);
    EXPECT_EQ(s.text(r), "2020-02-29");
}

// ---------------------------------------------------------------------------
// The current date: once per query.

TEST(AduDateNow, TwoUsesInOneQueryAgreeAcrossMidnight) {
    FixedClock clock(1579132799);  // 2020-01-15 23:59:59 GMT
    Session s;
    // A zeroed block means that no constant has been fixed yet; the first use of each one fills
    // it.
    ADF_QUERY_CONSTANTS q{};
    s.scb.scb_query_constants = &q;
    // The bit selects the constant: 6 is the current date, 8 the current timestamp with the
    // session's offset.
    ADF_QUERY_CONSTANT_SLOT current_date{nullptr, 1 << 6}, current_ts{nullptr, 1 << 8};
    char d1[4], d2[4], t1[14], t2[14];
    DB_VALUE_DESC r1{d1, 4, DB_ADTE_TYPE, 0, -1}, r2{d2, 4, DB_ADTE_TYPE, 0, -1};
    DB_VALUE_DESC s1{t1, 14, DB_TSW_TYPE, 0, -1}, s2{t2, 14, DB_TSW_TYPE, 0, -1};
    ASSERT_EQ(adu_dbconst(&s.scb, &current_date, &r1), E_DB_OK);
    ASSERT_EQ(adu_dbconst(&s.scb, &current_ts, &s1), E_DB_OK);
    clock.set(1579132801);  // 2020-01-16 00:00:01
    ASSERT_EQ(adu_dbconst(&s.scb, &current_date, &r2), E_DB_OK);
    ASSERT_EQ(adu_dbconst(&s.scb, &current_ts, &s2), E_DB_OK);
    // Year low byte first, then month and day: 0x07e4 is 2020, 0x0f is the 15th. The second read
    // must give the same although the clock has passed midnight.
    EXPECT_EQ(hex(Bytes(d1, d1 + 4)), "e407010f");
    EXPECT_EQ(hex(Bytes(d2, d2 + 4)), "e407010f");
    EXPECT_EQ(hex(Bytes(t1, t1 + 14)), hex(Bytes(t2, t2 + 14)));
    // A date-only value compared with the current date of a time value:
    // the time's pending date is the query's.
    ADU_DATE_INTERNAL pending{};
    pending.status = ADU_DS_ABSOLUTE | ADU_DS_TIME;
    pending.flags = ADU_DI_DATE_PENDING;
    // The clock now reads the 16th, so a day of 15 shows that the date was filled in from the
    // query's constants.
    ASSERT_EQ(adu_dtntrnl_pend_date(&s.scb, &pending), E_DB_OK);
    EXPECT_EQ(pending.day, 15);
    EXPECT_NE(s.scb.scb_curtime_flags & ADU_CT_CONSULTED, 0);
    // The next query sees the new day.
    q = ADF_QUERY_CONSTANTS{};
    ASSERT_EQ(adu_dbconst(&s.scb, &current_date, &r2), E_DB_OK);
    EXPECT_EQ(hex(Bytes(d2, d2 + 4)), "e4070110");
    // Without a constants block every use reads afresh.
    s.scb.scb_query_constants = nullptr;
    clock.set(1579132799);
    ASSERT_EQ(adu_dbconst(&s.scb, &current_date, &r2), E_DB_OK);
    EXPECT_EQ(hex(Bytes(d2, d2 + 4)), "e407010f");
}

TEST(AduDateNow, ConstantsInTheSessionsZoneAndTheirCopyOut) {
    FixedClock clock(1579132799, 123456789);  // 2020-01-15 23:59:59.123456789 GMT
    Session s("ASIA-TOKYO");                   // +09:00: already the 16th
    ADF_QUERY_CONSTANTS q{};
    s.scb.scb_query_constants = &q;
    // Fetches one constant by its bit number into a buffer of the given size and returns the
    // stored bytes as hex.
    const auto get = [&s](i4 slot, i2 type, i4 len) {
        ADF_QUERY_CONSTANT_SLOT e{nullptr, 1 << slot};
        Bytes out(static_cast<size_t>(len));
        DB_VALUE_DESC r{out.data(), len, type, 0, -1};
        EXPECT_EQ(adu_dbconst(&s.scb, &e, &r), E_DB_OK) << slot;
        return hex(out);
    };
    EXPECT_EQ(get(6, DB_ADTE_TYPE, 4), "e4070110");
    EXPECT_EQ(get(7, DB_TMW_TYPE, 10), "7f510100" "15cd5b07" "3e1c");      // 86399 s GMT, +540
    // The date part is the GMT date, the 15th, although the ansidate above is the local 16th. The
    // offset is carried in the last two bytes, so this is the same instant.
    EXPECT_EQ(get(8, DB_TSW_TYPE, 14), "e407010f" "7f510100" "15cd5b07" "3e1c");
    EXPECT_EQ(get(9, DB_TME_TYPE, 10), "7f510100" "15cd5b07" "3c00");
    EXPECT_EQ(get(10, DB_TSTMP_TYPE, 14), "e407010f" "7f510100" "15cd5b07" "3c00");
    // _bintim without the front end's row: the clock; into 8 bytes.
    EXPECT_EQ(get(0, DB_INT_TYPE, 8), "7fa71f5e00000000");
    // The seconds 1579132799 are 0x5e1fa77f, stored low byte first; the 4-byte form equals the low
    // half of the 8-byte one.
    EXPECT_EQ(get(0, DB_INT_TYPE, 4), "7fa71f5e");
    // Wrong sizes and unknown bits.
    ADF_QUERY_CONSTANT_SLOT bad{nullptr, 1 << 11}, bintim{nullptr, 1};
    char out[16];
    // The descriptor claims 3 bytes, which matches neither integer size accepted above. The buffer
    // itself is larger, so the test turns on the claimed length alone.
    DB_VALUE_DESC r{out, 3, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adu_dbconst(&s.scb, &bintim, &r), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9998_INTERNAL_ERROR);
    r = {out, 4, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adu_dbconst(&s.scb, &bad, &r), E_DB_SEVERE);
    ADF_QUERY_CONSTANT_SLOT date{nullptr, 1 << 6};
    r = {out, 5, DB_ADTE_TYPE, 0, -1};
    EXPECT_EQ(adu_dbconst(&s.scb, &date, &r), E_DB_SEVERE);
}

// The current date of the last seconds of the clock's range in a zone far
// east of GMT: local time passes the largest clock value and is taken as
// that value, not wrapped to a negative number.
TEST(AduDateNow, CurrentDateAtTheEndOfTheClocksRange) {
    // A zone built by hand with a single offset, so this test needs no configuration store. It is
    // declared outside the loop because each session keeps a pointer to it.
    TM_ZONE_TABLE far_east{};
    far_east.tzinfo[0].gmtoff = TM_TZ_MAX_OFFSET;
    // The largest clock value is 2038-01-19 03:14:07 GMT. The third row takes the offset off
    // beforehand, so local time lands exactly two days below that value, on the 17th (0x11),
    // showing that times within range are not clipped.
    const struct {
        i8 clock;
        const char* date;  // stored ansidate: u16 year, u8 month, u8 day
    } cases[] = {
        {2147483647 - 3600, "f6070113"},  // 2038-01-20 local, clipped to the 19th
        {2147483647, "f6070113"},
        {2147483647 - 2 * 86400 - TM_TZ_MAX_OFFSET, "f6070111"},  // within range: the 17th
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        FixedClock clock(c.clock);
        Session s;
        s.scb.scb_time_zone = &far_east;
        // A fresh block for each case; a shared one would keep the first case's date for the
        // others.
        ADF_QUERY_CONSTANTS q{};
        s.scb.scb_query_constants = &q;
        ADF_QUERY_CONSTANT_SLOT current_date{nullptr, 1 << 6};
        Bytes out(4);
        DB_VALUE_DESC r{out.data(), 4, DB_ADTE_TYPE, 0, -1};
        ASSERT_EQ(adu_dbconst(&s.scb, &current_date, &r), E_DB_OK);
        EXPECT_EQ(hex(out), c.date);
    }
}
