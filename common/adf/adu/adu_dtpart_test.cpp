// Date parts: date_part and the single-part functions, interval(),
// date_trunc, dow, isdst, norm_date_hash, the histogram value and
// adu_hrtimetodate, each as a table of values (written as texts the parser
// reads) and answers, errors and their texts among them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cl/hdr/tm.h"
#include "common/adf/adu/adu_dtparse_test.h"
#include "common/hdr/adufi.h"

namespace {

using fiharness::Value;

// Stands in the want column of rows that must fail. The loop tests err first and leaves such a row
// before want is compared, so the number itself is never checked.
constexpr i4 kNoAnswer = -999999;

// One call of adu_dextract. An err of 0 means the call must succeed and give want. Any other err
// means it must fail with that id and with in_text somewhere in its message. An in_text left empty
// is found in every message, so such a row checks the id alone.
struct PartCase {
    std::string unit;
    std::string value;   // varneldate text ("" the empty date)
    i4 want;             // the integer, or kNoAnswer with an error
    i4 err = 0;
    std::string in_text = {};
};

TEST(AduDatePart, DatePartTable) {
    // 2021-01-01 is a Friday: "week" counts from the year's first Monday and gives 0, while
    // "iso-week" still counts it in week 53 of 2020. On Monday 2021-01-04 both give 1. 2020 has
    // its first Monday on 6 January, so 31 December, day 366, falls in week 52. Unit names are
    // taken without regard to case or outer blanks. The empty date answers 0 even for "fortnight",
    // so it is settled before the unit is looked up. An interval has no quarter, week or zone part
    // and fails with an error of its own.
    const std::vector<PartCase> cases = {
        {"week", "2021-01-01", 0},
        {"iso-week", "2021-01-01", 53},
        {"iso-week", "2020-12-31", 53},
        {"iso-week", "2019-12-30", 1},
        {"iso-wk", "2021-01-04", 1},
        {"week", "2021-01-04", 1},
        {"wk", "2020-12-31", 52},
        {"year", "2020-05-17", 2020},
        {"qtr", "2020-05-17", 2},
        {"quarter", "2020-12-31", 4},
        {" Month ", "2020-05-17", 5},
        {"DAYS", "2020-05-17", 17},
        {"hour", "2020-05-17 10:30:15.25", 10},
        {"minutes", "2020-05-17 10:30:15.25", 30},
        {"secs", "2020-05-17 10:30:15.25", 15},
        {"microsecond", "2020-05-17 10:30:15.25", 250000},
        {"nanosecond", "2020-05-17 10:30:15.25", 250000000},
        {"hour", "2020-05-17", 0},
        {"timezone_hour", "2020-05-17 10:30", 0},
        {"timezone_minute", "2020-05-17 10:30", 0},
        {"day", "3 days 4 hours", 3},
        {"hour", "3 days 4 hours", 4},
        {"year", "-1 year -6 months", -1},
        {"fortnight", "", 0},
        {"quarter", "3 days", kNoAnswer, E_AD5079_INTERVAL_PART},
        {"week", "3 days", kNoAnswer, E_AD5079_INTERVAL_PART},
        {"iso-week", "3 days", kNoAnswer, E_AD5079_INTERVAL_PART},
        {"timezone_hour", "3 days", kNoAnswer, E_AD5079_INTERVAL_PART},
        {"fortnight", "2020-05-17", kNoAnswer, E_AD505F_BAD_DATE_UNIT, "fortnight"},
        {"  abcdefghijklmnop  ", "2020-05-17", kNoAnswer, E_AD505F_BAD_DATE_UNIT, "abcdefghijklmnop"},
        {"abcdefghijklmnopq", "2020-05-17", kNoAnswer, E_AD505F_BAD_DATE_UNIT, "abcdefghijklmnopq"},
        {"am", "2020-05-17", kNoAnswer, E_AD505F_BAD_DATE_UNIT, "am"},
        {"est", "2020-05-17", kNoAnswer, E_AD505F_BAD_DATE_UNIT},
    };
    dttest::Session s;
    for (const auto& c : cases) {
        // The empty date is not parsed but made as a fresh 12-byte varneldate. The other texts are
        // parsed at precision 9, so a fraction such as .25 is there for the microsecond and
        // nanosecond rows.
        Value date = c.value.empty() ? Value(DB_DTE_TYPE, 12) : dttest::value_of(s.scb, c.value, DB_DTE_TYPE, 9);
        Value unit = fiharness::str(DB_VCH_TYPE, c.unit);
        Value res(DB_INT_TYPE, 4);
        // Cleared for each row, so that an id left by the row before cannot pass for this row's
        // error.
        s.scb.scb_error.err_id = 0;
        const DB_STATUS st = adu_dextract(&s.scb, &unit.desc, &date.desc, &res.desc);
        const std::string what = c.unit + " of '" + c.value + "'";
        if (c.err != 0) {
            EXPECT_NE(st, E_DB_OK) << what;
            EXPECT_EQ(s.scb.scb_error.err_id, c.err) << what;
            // The message is taken by its stored length and not as a terminated string.
            const std::string text(s.scb.scb_error.err_buffer, static_cast<size_t>(s.scb.scb_error.err_text_length));
            EXPECT_NE(text.find(c.in_text), std::string::npos) << what << ": " << text;
            continue;
        }
        // On a failed status the result holds no answer, so the test stops here instead of
        // comparing it.
        ASSERT_EQ(st, E_DB_OK) << what << std::hex << " " << s.scb.scb_error.err_id;
        EXPECT_EQ(fiharness::int_of(res), c.want) << what;
    }
}

TEST(AduDatePart, SinglePartFunctionsAndResultWidths) {
    using Fn = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*);
    // The width is the length in bytes of the integer result. Microseconds and nanoseconds need 4
    // bytes, since 125000 is beyond the 32767 a 2-byte integer holds. The day is asked for twice,
    // in 4 bytes and in 1, to show that the function follows the result's length and not a fixed
    // one.
    const struct {
        Fn fn;
        const char* name;
        i4 width;
        i4 want;
    } cases[] = {
        {adu_year_part, "year", 2, 2021},       {adu_quarter_part, "quarter", 2, 1},
        {adu_month_part, "month", 2, 1},        {adu_week_part, "week", 2, 0},
        {adu_week_iso_part, "iso-week", 2, 53}, {adu_day_part, "day", 4, 1},
        {adu_hour_part, "hour", 2, 23},         {adu_minute_part, "minute", 2, 59},
        {adu_second_part, "second", 2, 58},     {adu_microsecond_part, "microsecond", 4, 125000},
        {adu_nanosecond_part, "nanosecond", 4, 125000000}, {adu_day_part, "day in 1 byte", 1, 1},
    };
    dttest::Session s;
    Value date = dttest::value_of(s.scb, "2021-01-01 23:59:58.125", DB_DTE_TYPE, 9);
    for (const auto& c : cases) {
        Value res(DB_INT_TYPE, c.width);
        ASSERT_EQ(c.fn(&s.scb, &date.desc, &res.desc), E_DB_OK) << c.name;
        EXPECT_EQ(fiharness::int_of(res), c.want) << c.name;
    }
    // Widths 1, 2 and 4 work in the table above; an 8-byte result is refused as an internal error
    // even though the value would fit.
    Value wide(DB_INT_TYPE, 8);
    EXPECT_NE(adu_year_part(&s.scb, &date.desc, &wide.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

// interval() turns the whole interval into one unit as a float, where date_part picks out a single
// field: "1 day 12 hours" is 36 / 24 = 1.5 days here, but its day part would be 1.
TEST(AduDatePart, IntervalLengthInUnits) {
    // The wanted numbers are plain ratios: 90 minutes / 60 = 1.5 hours, 6 months / 3 = 2 quarters,
    // 6 / 12 = 0.5 years. The unit is checked before the value: an empty date gives 0 days, but
    // with "fortnights" it fails, the reverse of adu_dextract. "iso-week" names a part of a date
    // and not a length, so it is refused too. An absolute date has no length and gets its own
    // error.
    const struct {
        const char* unit;
        const char* value;
        f8 want;
        i4 err;
    } cases[] = {
        {"days", "1 day 12 hours", 1.5, 0},      {"months", "1 year", 12.0, 0},
        {"hours", "90 mins", 1.5, 0},            {"weeks", "14 days", 2.0, 0},
        {"quarters", "6 months", 2.0, 0},        {"years", "6 months", 0.5, 0},
        {"seconds", "1 day", 86400.0, 0},        {"minutes", "1:30 hours", 90.0, 0},
        {"days", "", 0.0, 0},                    {"days", "2020-01-02", 0, E_AD505E_NOABSDATES},
        {"fortnights", "1 day", 0, E_AD505F_BAD_DATE_UNIT}, {"iso-week", "1 day", 0, E_AD505F_BAD_DATE_UNIT},
        {"fortnights", "", 0, E_AD505F_BAD_DATE_UNIT},
    };
    dttest::Session s;
    for (const auto& c : cases) {
        Value date = *c.value == '\0' ? Value(DB_DTE_TYPE, 12) : dttest::value_of(s.scb, c.value);
        Value unit = fiharness::str(DB_CHA_TYPE, c.unit);
        Value res(DB_FLT_TYPE, 8);
        const DB_STATUS st = adu_intrvl_in(&s.scb, &unit.desc, &date.desc, &res.desc);
        if (c.err != 0) {
            // The id is not cleared between rows, so the status has to be checked as well: an id
            // from the row before could match on its own.
            EXPECT_EQ(s.scb.scb_error.err_id, c.err) << c.unit << " " << c.value;
            EXPECT_NE(st, E_DB_OK);
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << c.unit << " " << c.value;
        // The value's storage is plain bytes, so the float is copied out rather than read through
        // a cast pointer.
        f8 got;
        std::memcpy(&got, res.data(), 8);
        EXPECT_DOUBLE_EQ(got, c.want) << c.unit << " " << c.value;
    }
}

TEST(AduDatePart, TruncationTable) {
    // Weeks start on Monday, so Sunday 2021-01-03 goes back to 28 December of the year before, and
    // Sunday 2024-03-03 goes back across the leap day to 26 February. Units of a day or more drop
    // the time and leave status 1d. Hour, minute and second keep 3d with milliseconds: 10:30:45.5
    // cut to the minute is (10 * 60 + 30) * 60000 = 37800000. A date without a time stays 1d even
    // when cut to the hour.
    const struct {
        const char* unit;
        const char* value;
        const char* want;  // show() of the varneldate, or nullptr with an error
        i4 err;
    } cases[] = {
        {"week", "2021-01-03", "st=1d y=2020 m=12 d=28 ms=0", 0},
        {"week", "2021-01-04 10:00", "st=1d y=2021 m=1 d=4 ms=0", 0},
        {"week", "1800-01-01", "st=1d y=1799 m=12 d=30 ms=0", 0},
        {"week", "2000-03-01", "st=1d y=2000 m=2 d=28 ms=0", 0},
        {"week", "2024-03-03", "st=1d y=2024 m=2 d=26 ms=0", 0},
        {"quarter", "2021-05-17", "st=1d y=2021 m=4 d=1 ms=0", 0},
        {"qtr", "2021-12-31 23:00", "st=1d y=2021 m=10 d=1 ms=0", 0},
        {"month", "2021-05-17 10:30", "st=1d y=2021 m=5 d=1 ms=0", 0},
        {"year", "2021-05-17", "st=1d y=2021 m=1 d=1 ms=0", 0},
        {"day", "2021-05-17 10:30:45", "st=1d y=2021 m=5 d=17 ms=0", 0},
        {"hour", "2021-05-17 10:30:45.5", "st=3d y=2021 m=5 d=17 ms=36000000", 0},
        {"minute", "2021-05-17 10:30:45.5", "st=3d y=2021 m=5 d=17 ms=37800000", 0},
        {"second", "2021-05-17 10:30:45.5", "st=3d y=2021 m=5 d=17 ms=37845000", 0},
        {"hour", "2021-05-17", "st=1d y=2021 m=5 d=17 ms=0", 0},
        {"day", "", "empty", 0},
        {"day", "3 days", nullptr, E_AD505D_TRUNC_OF_INTERVAL},
        {"fortnight", "2021-05-17", nullptr, E_AD505F_BAD_DATE_UNIT},
        {"nanosecond", "2021-05-17", nullptr, E_AD505F_BAD_DATE_UNIT},
    };
    dttest::Session s;
    for (const auto& c : cases) {
        // Precision 3 keeps the .5 of the seconds, so that the "second" row has a fraction to cut
        // off.
        Value date = *c.value == '\0' ? Value(DB_DTE_TYPE, 12) : dttest::value_of(s.scb, c.value, DB_DTE_TYPE, 3);
        Value unit = fiharness::str(DB_VCH_TYPE, c.unit);
        Value res(DB_DTE_TYPE, 12);
        res.desc.db_prec = 3;
        // Filled with a pattern so that a field the function leaves unwritten shows up: untouched
        // milliseconds would print as 1515870810, which is 0x5A5A5A5A.
        std::memset(res.data(), 0x5A, 12);
        const DB_STATUS st = adu_dtruncate(&s.scb, &unit.desc, &date.desc, &res.desc);
        if (c.want == nullptr) {
            EXPECT_NE(st, E_DB_OK) << c.unit << " " << c.value;
            EXPECT_EQ(s.scb.scb_error.err_id, c.err) << c.unit << " " << c.value;
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << c.unit << " " << c.value << std::hex << " " << s.scb.scb_error.err_id;
        EXPECT_EQ(dttest::show(DB_DTE_TYPE, res.data()), c.want) << c.unit << " " << c.value;
    }
}

// Gives back the three characters of the name and passes the status out through st. After a failed
// call the text means nothing, so the error cases below drop it and look at the status or the
// error id.
std::string dow(ADF_SESSION_BLOCK& scb, const Value& v, DB_STATUS* st) {
    Value res(DB_CHR_TYPE, 3);
    *st = adu_1dayofweek(&scb, const_cast<DB_VALUE_DESC*>(&v.desc), &res.desc);
    return std::string(res.data(), 3);
}

TEST(AduDatePart, DayOfWeekAcrossTheCalendarChange) {
    dttest::Session s;
    DB_STATUS st;
    EXPECT_EQ(dow(s.scb, dttest::value_of(s.scb, "1752-09-02"), &st), "Wed");
    EXPECT_EQ(dow(s.scb, dttest::value_of(s.scb, "1752-09-14"), &st), "Thu");
    EXPECT_EQ(dow(s.scb, dttest::value_of(s.scb, "2026-06-15"), &st), "Mon");
    EXPECT_EQ(dow(s.scb, dttest::value_of(s.scb, "0001-01-01"), &st), "Sat");
    // The empty date is not an error here: its name is three blanks.
    EXPECT_EQ(dow(s.scb, Value(DB_DTE_TYPE, 12), &st), "   ");
    // A stored date before year 1 (as a peer may send) still gets a name:
    // 29 December of year 0 (a leap year) has the day number -1, two days
    // before Saturday 1 January 1.
    Value year0(DB_DTE_TYPE, 12);
    // The stored layout, low byte first: status 1d (a date without a time), the high part of the
    // day, then year 0, month 12, the low part of the day 29, and 0 milliseconds. The bytes are
    // copied in directly, without going through the parser.
    const u_i1 raw[12] = {0x1D, 0, 0, 0, 12, 0, 29, 0, 0, 0, 0, 0};
    std::memcpy(year0.data(), raw, 12);
    // A day number below zero is the hard case: in C++ the remainder of a negative number is
    // negative or zero, so using it unadjusted as an index would reach in front of a table of
    // names.
    EXPECT_EQ(dow(s.scb, year0, &st), "Thu");
    EXPECT_EQ(st, E_DB_OK);
    // The weekdays run on without a break from August to October 1752.
    const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // An index into names, moved on by one for each day that is really checked.
    int expect = 6;  // 1752-08-22 was a Saturday
    for (int month = 8; month <= 10; ++month) {
        for (int day = 1; day <= 31; ++day) {
            // Leaves out the days before 22 August, 31 September, and 3 to 13 September, the
            // eleven days dropped in the calendar change. The skip must come before expect is
            // advanced: 2 September is Wednesday (3), and the next day checked, the 14th, must be
            // Thursday (4).
            if ((month == 9 && day > 30) || (month == 9 && day >= 3 && day <= 13) || (month == 8 && day < 22))
                continue;
            char text[32];
            std::snprintf(text, sizeof text, "1752-%02d-%02d", month, day);
            EXPECT_EQ(dow(s.scb, dttest::value_of(s.scb, text), &st), names[expect]) << text;
            expect = (expect + 1) % 7;
        }
    }
    // Here the type could hold a date and only the value is an interval; the loop after this one
    // covers types that never hold a date.
    for (const char* bad : {"3 days"}) {
        dow(s.scb, dttest::value_of(s.scb, bad), &st);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD505C_DOW_OF_INTERVAL) << bad;
    }
    // A time of day and the two interval types have no weekday whatever their value. The text is
    // chosen by type because each type reads its own form. The status is checked as well as the
    // id, since the id from the "3 days" case is still in the session.
    for (i2 t : {DB_TMWO_TYPE, DB_INDS_TYPE, DB_INYM_TYPE}) {
        const char* text = t == DB_TMWO_TYPE ? "10:30" : t == DB_INDS_TYPE ? "3 10:00:00" : "1-2";
        dow(s.scb, dttest::value_of(s.scb, text, t), &st);
        EXPECT_NE(st, E_DB_OK);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD505C_DOW_OF_INTERVAL) << t;
    }
}

// In a zone west of Greenwich a timestamp late in the evening is still on
// its local day.
TEST(AduDatePart, ZoneDecidesTheLocalDay) {
    dttest::Session s;
    // The zone chain starts from the configured default zone.
    setenv("QZ_TIMEZONE_NAME", "qzgmt", 1);
    TM_ZONE_TABLE* first = nullptr;
    ASSERT_EQ(TMtz_init(&first), OK);
    TM_ZONE_TABLE* ny = nullptr;
    ASSERT_EQ(TMtz_load("America-New_York", &ny), OK);
    // The zone must be in place before the text is parsed, because the text is read as local time.
    // New York is four hours behind GMT in May, so 22:30 on the 17th is stored as 02:30 GMT on the
    // 18th.
    s.scb.scb_time_zone = ny;
    DB_STATUS st;
    Value late = dttest::value_of(s.scb, "2021-05-17 22:30");   // Monday, 02:30 GMT on Tuesday
    // Working from the stored GMT day would give "Tue" here and 18 for the day part below, so both
    // answers show that the value is first moved back to local time.
    EXPECT_EQ(dow(s.scb, late, &st), "Mon");
    Value day = fiharness::str(DB_VCH_TYPE, "day");
    Value res(DB_INT_TYPE, 4);
    ASSERT_EQ(adu_dextract(&s.scb, &day.desc, &late.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(res), 17);
    Value trunc(DB_DTE_TYPE, 12);
    ASSERT_EQ(adu_dtruncate(&s.scb, &day.desc, &late.desc, &trunc.desc), E_DB_OK);
    EXPECT_EQ(dttest::show(DB_DTE_TYPE, trunc.data()), "st=1d y=2021 m=5 d=17 ms=0");

    // A date without a time is judged as well: 1 July is in summer time and 15 January is not. An
    // interval and the empty date answer 0 instead of failing.
    const struct {
        const char* value;
        i4 want;
    } dst[] = {{"2020-07-01", 1}, {"2020-01-15", 0}, {"2020-07-01 12:00", 1}, {"3 days", 0}, {"", 0}};
    for (const auto& c : dst) {
        Value v = *c.value == '\0' ? Value(DB_DTE_TYPE, 12) : dttest::value_of(s.scb, c.value);
        Value out(DB_INT_TYPE, 4);
        ASSERT_EQ(adu_date_isdst(&s.scb, &v.desc, &out.desc), E_DB_OK) << c.value;
        EXPECT_EQ(fiharness::int_of(out), c.want) << c.value;
    }
}

TEST(AduDatePart, NormDateHash) {
    dttest::Session s;
    // Returns the hash input as shown text, so that two values are compared field by field. The
    // check inside is an EXPECT because gtest's ASSERT macros work only in functions that return
    // void.
    auto hash = [&](const Value& v) {
        Value out(DB_DTE_TYPE, 12);
        EXPECT_EQ(adu_norm_date_hash(&s.scb, const_cast<DB_VALUE_DESC*>(&v.desc), &out.desc), E_DB_OK);
        return dttest::show(DB_DTE_TYPE, out.data());
    };
    // A date and the timestamp of its midnight hash alike.
    EXPECT_EQ(hash(dttest::value_of(s.scb, "2020-01-02")), hash(dttest::value_of(s.scb, "2020-01-02 00:00:00")));
    // The date without a time comes back with status 3d and 0 milliseconds, just what its midnight
    // timestamp has, and that makes the two alike.
    EXPECT_EQ(hash(dttest::value_of(s.scb, "2020-01-02")), "st=3d y=2020 m=1 d=2 ms=0");
    // Years are turned into days at 365 each and the year and month fields are left 0, so that 1
    // year 2 days becomes 367 days. A time part stays in milliseconds: 4 hours are 14400000.
    EXPECT_EQ(hash(dttest::value_of(s.scb, "1 year")), "st=12 y=0 m=0 d=365 ms=0");
    EXPECT_EQ(hash(dttest::value_of(s.scb, "1 year 2 days")), "st=12 y=0 m=0 d=367 ms=0");
    EXPECT_EQ(hash(dttest::value_of(s.scb, "3 days 4 hours")), "st=32 y=0 m=0 d=3 ms=14400000");
    EXPECT_EQ(hash(Value(DB_DTE_TYPE, 12)), "empty");
    Value out(DB_DTE_TYPE, 12);
    // A null input descriptor is reported as an internal error and not followed.
    EXPECT_NE(adu_norm_date_hash(&s.scb, nullptr, &out.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

TEST(AduDatePart, HistogramValues) {
    dttest::Session s;
    constexpr i8 k31 = i8{1} << 31;
    // Keeps the low 32 bits by going through unsigned types. Most sums fit anyway, but -8784 -
    // 4368 - 2^31 lies below the i4 range and comes round to 2147470496.
    auto wrap = [](i8 x) { return static_cast<i4>(static_cast<u_i4>(static_cast<u_i8>(x))); };
    // A date's cell is year * 8784 (366 days of hours), plus the hours before its month in a leap
    // year, plus day * 24, plus the hour. 2020-03-01 10:30 adds 60 * 24 = 1440, then 24, then 10;
    // the minutes are dropped. Intervals are moved down by 2^31: 1-6 counts as 18 months, 3
    // 10:30:00 as 297000000 milliseconds, and 3 days as 72 hours. A time of day is its
    // milliseconds, 37800250 for 10:30:00.25. The empty date counts as year -10000, below the
    // dates of the table.
    const struct {
        const char* value;  // "" the empty varneldate
        i2 type;
        i4 want;
    } cases[] = {
        {"2020-03-01 10:30", DB_DTE_TYPE, 2020 * 8784 + 1440 + 24 + 10},
        {"2020-01-01", DB_DTE_TYPE, 2020 * 8784 + 0 + 24},
        {"2020-12-31", DB_ADTE_TYPE, 2020 * 8784 + 8040 + 31 * 24},
        {"2020-03-01 10:30:00", DB_TSWO_TYPE, 2020 * 8784 + 1440 + 24 + 10},
        {"", DB_DTE_TYPE, -10000 * 8784},
        {"10:30:00.25", DB_TMWO_TYPE, 37800250},
        {"1-6", DB_INYM_TYPE, wrap(18 - k31)},
        {"3 10:30:00", DB_INDS_TYPE, wrap(297000000 - k31)},
        // Intervals whose months are negative or past a year index the
        // hours table by their size within the year.
        {"-1 year -6 months", DB_DTE_TYPE, wrap(-8784 - 4368 - k31)},
        {"-14 months", DB_DTE_TYPE, wrap(-8784 - 1440 - k31)},
        {"11 months", DB_DTE_TYPE, wrap(8040 - k31)},
        {"3 days", DB_DTE_TYPE, wrap(72 - k31)},
    };
    for (const auto& c : cases) {
        // Precision 3 keeps the .25 of the time of day, which its cell counts as 250 milliseconds.
        Value v = *c.value == '\0' ? Value(c.type, 12) : dttest::value_of(s.scb, c.value, c.type, 3);
        i4 cell = 0;
        ASSERT_EQ(adu_3datehmap(&s.scb, &v.desc, &cell), E_DB_OK) << c.value;
        EXPECT_EQ(cell, c.want) << c.value;
    }
}

TEST(AduDatePart, SecondsSince1970IntoADate) {
    // Nanoseconds are cut and not rounded to milliseconds: 123456789 gives 123, and 999999999
    // gives 999 at 03:14:07 in 2038. One billion is the first nanosecond count refused. That row
    // also shows the order of the work: the date is already written, while the milliseconds still
    // hold the 0x5A fill.
    const struct {
        i4 seconds, nanos;
        DB_STATUS answer;
        i4 number;
        const char* want;
    } cases[] = {
        {0, 0, E_DB_OK, 0, "st=3d y=1970 m=1 d=1 ms=0"},
        {1781524800, 123456789, E_DB_OK, 0, "st=3d y=2026 m=6 d=15 ms=43200123"},
        {951782400, 0, E_DB_OK, 0, "st=3d y=2000 m=2 d=29 ms=0"},
        {2147483647, 999999999, E_DB_OK, 0, "st=3d y=2038 m=1 d=19 ms=11647999"},
        {86399, 1000000000, E_DB_ERROR, E_AD5063_HRTIME_FIELD, "st=1d y=1970 m=1 d=1 ms=1515870810"},
        {-1, 0, E_DB_ERROR, E_AD5063_HRTIME_FIELD, nullptr},
    };
    for (const auto& c : cases) {
        u_i1 date[12];
        std::memset(date, 0x5A, sizeof date);
        // Starts at -1 so that the 0 of a successful call is seen to be written.
        i4 number = -1;
        EXPECT_EQ(adu_hrtimetodate(c.seconds, c.nanos, date, &number), c.answer) << c.seconds;
        EXPECT_EQ(number, c.number) << c.seconds;
        if (c.want != nullptr) {
            EXPECT_EQ(dttest::show(DB_DTE_TYPE, reinterpret_cast<const char*>(date)), c.want) << c.seconds;
        } else {
            // For seconds before 1970 the table promises no full value; only the status byte is
            // checked, which must still say absolute.
            EXPECT_EQ(date[0], ADU_DS_ABSOLUTE);
        }
    }
}

}  // namespace
