// Date forms: the stored forms of the ten types byte for byte, the two
// normalisations, the calendar against Python (adu_date_reference.py), zone
// offsets against Python's zoneinfo, the compare service and the clock hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/adf/adu/adu_date_test.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"

using datetest::Bytes;
using datetest::FixedClock;
using datetest::hex;
using datetest::unhex;

namespace {

// Runs the reference script in `mode`; its lines, or skips the test.
std::vector<std::string> reference(const std::string& args) {
    // The command goes through a shell, which splits `args` at blanks; the zone test passes its
    // list of zones that way.
    const std::string cmd =
        std::string("/usr/bin/python3 ") + QZ_SOURCE_DIR + "/common/adf/adu/adu_date_reference.py " + args;
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::string> lines;
    // An empty list is the one sign of failure, here and below, and the callers skip their test on
    // it.
    if (p == nullptr) return lines;
    // Lines keep their newline. One longer than 255 characters would arrive as two entries.
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) lines.emplace_back(buf);
    // A script that fails part of the way may have printed good lines already. Dropping them makes
    // the test skip instead of passing on a part of the data.
    if (pclose(p) != 0) lines.clear();
    return lines;
}

// The defaults fit a record without flags, zone or type, so the normalisation tables can leave
// them out.
ADU_DATE_INTERNAL rec(i2 y, i2 m, i4 d, i4 s, i4 ns, u_i1 status, u_i1 flags = 0, i2 zone = 0, i2 type = 0) {
    ADU_DATE_INTERNAL r{};
    r.year = y;
    r.month = m;
    r.day = d;
    r.seconds = s;
    r.nanoseconds = ns;
    r.status = status;
    r.flags = flags;
    r.zone_minutes = zone;
    r.datatype = type;
    return r;
}

// Records are compared as text, so that a mismatch prints every field of both sides and padding
// bytes inside the structure play no part.
std::string show(const ADU_DATE_INTERNAL& r) {
    char b[160];
    std::snprintf(b, sizeof b, "y=%d m=%d d=%d s=%d ns=%d zone=%d status=0x%02x flags=0x%02x type=%d", r.year, r.month,
                  r.day, r.seconds, r.nanoseconds, r.zone_minutes, r.status, r.flags, r.datatype);
    return b;
}

// Short names for the status bits, to keep the tables readable. A varneldate stores this status as
// its first byte: an absolute date has 1d, a time part adds 20 to give 3d, and an interval of days
// has 12.
constexpr u_i1 ABS = ADU_DS_ABSOLUTE, INT = ADU_DS_INTERVAL, YR = ADU_DS_YEAR, MO = ADU_DS_MONTH,
               DY = ADU_DS_DAY, TM = ADU_DS_TIME;

}  // namespace

// ---------------------------------------------------------------------------
// Stored forms.

// Each stored value unpacks into the record shown (no zone table: offsets
// 0), and the record packs back into the same bytes unless `packed` says
// otherwise.
TEST(AduDateForms, StoredFormsRoundTrip) {
    ADF_SESSION_BLOCK scb;
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    // Numbers are stored low byte first: e407 is 2020. The newer zone form is the exception, high
    // byte first and counted from 3c00: 3d4a is 330 minutes, 3a20 is -480. A varneldate keeps bits
    // 16 to 23 of its day count in the second byte, so fe with 6079 is 0xfe7960, or -100000.
    struct Case {
        const char* what;
        i2 type;
        // Precision acts on writing. The varneldate eab6de02 is 48150250 ms and unpacks with its
        // 250 ms at either precision, but precision 0 writes back f0b5de02, which is 48150000.
        i2 prec;
        const char* bytes;
        // Seconds in a record are GMT. The older zone form holds hours and minutes with local
        // seconds, so unpacking takes the zone off: 36000 at +01:30 becomes 30600, and 57360 at
        // -05:00 becomes 75360. Packing then writes the newer form, so those cases give `packed`
        // bytes.
        ADU_DATE_INTERNAL r;
        const char* packed;  // nullptr: the same bytes
    } cases[] = {
        {"varneldate date", DB_DTE_TYPE, 0, "1d00e4070100020000000000",
         rec(2020, 1, 2, 0, 0, ABS | YR | MO | DY, ADU_DI_TIME_PENDING, 0, 3), nullptr},
        {"varneldate with time and ms", DB_DTE_TYPE, 3, "3d00e40701000200eab6de02",
         rec(2020, 1, 2, 48150, 250000000, ABS | YR | MO | DY | TM, ADU_DI_ZONE_SET, 0, 3), nullptr},
        {"varneldate precision 0 drops the ms", DB_DTE_TYPE, 0, "3d00e40701000200eab6de02",
         rec(2020, 1, 2, 48150, 250000000, ABS | YR | MO | DY | TM, ADU_DI_ZONE_SET, 0, 3),
         "3d00e40701000200f0b5de02"},
        {"varneldate interval of -100000 days", DB_DTE_TYPE, 0, "12fe000000006079" "00000000",
         rec(0, 0, -100000, 0, 0, INT | DY, 0, 0, 3), nullptr},
        {"varneldate interval 1 yr 2 mos 5 secs", DB_DTE_TYPE, 0, "2e0001000200000088130000",
         rec(1, 2, 0, 5, 0, INT | YR | MO | TM, 0, 0, 3), nullptr},
        {"empty varneldate", DB_DTE_TYPE, 0, "000000000000000000000000", rec(0, 0, 0, 0, 0, 0, 0, 0, 3), nullptr},
        {"ansidate", DB_ADTE_TYPE, 0, "e407021d", rec(2020, 2, 29, 0, 0, ABS | YR | MO | DY, ADU_DI_TIME_PENDING, 0, 4),
         nullptr},
        {"time with time zone +05:30", DB_TMW_TYPE, 0, "5046000000000000" "3d4a",
         rec(0, 0, 0, 18000, 0, ABS | TM, ADU_DI_DATE_PENDING | ADU_DI_ZONE_SET, 330, 7), nullptr},
        {"time with time zone -08:00", DB_TMW_TYPE, 9, "10e00000" "15cd5b07" "3a20",
         rec(0, 0, 0, 57360, 123456789, ABS | TM, ADU_DI_DATE_PENDING | ADU_DI_ZONE_SET, -480, 7), nullptr},
        {"older zone form: +01:30 with local seconds", DB_TMW_TYPE, 0, "a08c0000" "00000000" "011e",
         rec(0, 0, 0, 30600, 0, ABS | TM, ADU_DI_DATE_PENDING | ADU_DI_ZONE_SET | ADU_DI_NORMALISE, 90, 7),
         "88770000" "00000000" "3c5a"},
        {"time without time zone", DB_TMWO_TYPE, 0, "10e00000000000003c00",
         rec(0, 0, 0, 57360, 0, ABS | TM, ADU_DI_DATE_PENDING | ADU_DI_NORMALISE, 0, 6), nullptr},
        {"time with local time zone", DB_TME_TYPE, 0, "10e00000000000003c00",
         rec(0, 0, 0, 57360, 0, ABS | TM, ADU_DI_DATE_PENDING | ADU_DI_ZONE_SET, 0, 8), nullptr},
        {"timestamp with time zone", DB_TSW_TYPE, 0, "d007020f" "10e00000" "00000000" "3cb4",
         rec(2000, 2, 15, 57360, 0, ABS | YR | MO | DY | TM, ADU_DI_ZONE_SET, 180, 18), nullptr},
        {"timestamp older zone -05:00 local", DB_TSW_TYPE, 0, "d007020f" "10e00000" "00000000" "fb00",
         rec(2000, 2, 15, 75360, 0, ABS | YR | MO | DY | TM, ADU_DI_ZONE_SET | ADU_DI_NORMALISE, -300, 18),
         "d007020f" "60260100" "00000000" "3ad4"},
        {"timestamp without time zone", DB_TSWO_TYPE, 0, "d007020f" "10e00000" "00000000" "3c00",
         rec(2000, 2, 15, 57360, 0, ABS | YR | MO | DY | TM, ADU_DI_NORMALISE, 0, 9), nullptr},
        {"timestamp with local time zone", DB_TSTMP_TYPE, 0, "d007020f" "10e00000" "00000000" "3c00",
         rec(2000, 2, 15, 57360, 0, ABS | YR | MO | DY | TM, ADU_DI_ZONE_SET, 0, 19), nullptr},
        {"interval year to month", DB_INYM_TYPE, 0, "fdff" "f9", rec(-3, -7, 0, 0, 0, INT | YR | MO, 0, 0, 33), nullptr},
        {"interval day to second", DB_INDS_TYPE, 0, "fdffffff" "e0e3ffff" "00000000",
         rec(0, 0, -3, -7200, 0, INT | DY | TM, 0, 0, 34), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes in = unhex(c.bytes);
        DB_VALUE_DESC v{in.data(), static_cast<i4>(in.size()), c.type, c.prec, -1};
        ADU_DATE_INTERNAL r;
        ASSERT_EQ(adu_6to_dtntrnl(&scb, &v, &r), E_DB_OK);
        EXPECT_EQ(show(r), show(c.r));
        // Filled with a value the expected forms do not hold, so that a byte the packing leaves
        // unwritten shows up in the comparison.
        Bytes out(in.size(), 0xEE);
        DB_VALUE_DESC o{out.data(), static_cast<i4>(out.size()), c.type, c.prec, -1};
        // Packs the record that was just unpacked, not the expected one, so the flags set by
        // unpacking are what packing has to work with.
        ASSERT_EQ(adu_7from_dtntrnl(&scb, &o, &r), E_DB_OK);
        EXPECT_EQ(hex(out), c.packed != nullptr ? std::string(c.packed) : std::string(c.bytes));
    }
}

// Records written into the interval forms and the absolute-into-interval
// refusal.
TEST(AduDateForms, IntervalFormsNormaliseWhenWritten) {
    ADF_SESSION_BLOCK scb;
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    // Carries keep one sign across the parts: -14 months is -1 year and -2 months, and -90000
    // seconds is -1 day and -3600 seconds. One day, 90000 seconds and 1500000000 ns become 2 days,
    // 3601 seconds (110e0000) and 500000000 ns.
    struct Case {
        ADU_DATE_INTERNAL r;
        i2 type;
        const char* bytes;
    } cases[] = {
        {rec(0, 14, 0, 0, 0, INT | MO), DB_INYM_TYPE, "010002"},
        {rec(0, -14, 0, 0, 0, INT | MO), DB_INYM_TYPE, "fffffe"},
        // 3 + round(365.2425 + 6 * 30.436875) = 551 days.
        {rec(1, 6, 3, 0, 0, INT | YR | MO | DY), DB_INDS_TYPE, "27020000" "00000000" "00000000"},
        {rec(0, 0, 1, 90000, 1500000000, INT | DY | TM), DB_INDS_TYPE, "02000000" "110e0000" "0065cd1d"},
        {rec(0, 0, 0, -90000, 0, INT | TM), DB_INDS_TYPE, "ffffffff" "f0f1ffff" "00000000"},
    };
    for (const Case& c : cases) {
        // Packing works on a copy, so the failure text can still show the record as it was given.
        ADU_DATE_INTERNAL r = c.r;
        Bytes out(c.type == DB_INYM_TYPE ? 3 : 12);
        DB_VALUE_DESC o{out.data(), static_cast<i4>(out.size()), c.type, 0, -1};
        ASSERT_EQ(adu_7from_dtntrnl(&scb, &o, &r), E_DB_OK) << show(c.r);
        EXPECT_EQ(hex(out), c.bytes) << show(c.r);
    }
    for (i2 t : {DB_INYM_TYPE, DB_INDS_TYPE}) {
        ADU_DATE_INTERNAL r = rec(2020, 1, 1, 0, 0, ABS | YR | MO | DY);
        // Twelve bytes serve both types; the descriptor gives the length that belongs to each, 3
        // or 12.
        Bytes out(12);
        DB_VALUE_DESC o{out.data(), t == DB_INYM_TYPE ? 3 : 12, t, 0, -1};
        EXPECT_EQ(adu_7from_dtntrnl(&scb, &o, &r), E_DB_ERROR);
        EXPECT_EQ(scb.scb_error.err_id, E_AD505E_NOABSDATES);
    }
}

TEST(AduDateForms, UnknownTypesAndMissingData) {
    ADF_SESSION_BLOCK scb;
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    i4 x = 0;
    ADU_DATE_INTERNAL r;
    // An integer is not one of the date types, so both directions must refuse it and leave the
    // error in the session.
    DB_VALUE_DESC v{&x, 4, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adu_6to_dtntrnl(&scb, &v, &r), E_DB_ERROR);
    EXPECT_EQ(scb.scb_error.err_id, E_AD1001_BAD_DATATYPE);
    EXPECT_EQ(adu_7from_dtntrnl(&scb, &v, &r), E_DB_ERROR);
    EXPECT_EQ(scb.scb_error.err_id, E_AD1001_BAD_DATATYPE);
    // Without a session an unknown type is not reported.
    EXPECT_EQ(adu_6to_dtntrnl(nullptr, &v, &r), E_DB_OK);
    DB_VALUE_DESC none{nullptr, 12, DB_DTE_TYPE, 0, -1};
    // A null data pointer counts as an internal error, not as a bad value. With a session the code
    // is stored there and the status is severe; without one, as below, the code itself comes back
    // as the status.
    EXPECT_EQ(adu_6to_dtntrnl(&scb, &none, &r), E_DB_SEVERE);
    EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    EXPECT_EQ(adu_6to_dtntrnl(nullptr, &none, &r), static_cast<DB_STATUS>(E_AD9999_INTERNAL_ERROR));
    // A value shorter than its form (a malformed peer value) is not read.
    char two[2] = {};
    // The form of this type takes 14 bytes, so a length of 2 has to stop the unpacking before it
    // reads past the buffer.
    DB_VALUE_DESC short_ts{two, 2, DB_TSW_TYPE, 0, -1};
    EXPECT_EQ(adu_6to_dtntrnl(&scb, &short_ts, &r), E_DB_SEVERE);
}

// ---------------------------------------------------------------------------
// Normalisation.

TEST(AduDateNormalise, AbsoluteRecords) {
    // Carries run from nanoseconds to seconds, days, months and years, so -1 ns on 1 January 2020
    // reaches back to 31 December 2019. Months count down through zero: month 0 of 2020 is
    // December 2019 and month -13 is November 2018.
    struct Case {
        ADU_DATE_INTERNAL in, out;
    } cases[] = {
        {rec(2020, 1, 31, 86400 + 5, 0, ABS), rec(2020, 2, 1, 5, 0, ABS)},
        {rec(2020, 3, 1, -1, 0, ABS), rec(2020, 2, 29, 86399, 0, ABS)},
        {rec(2021, 3, 1, -1, 0, ABS), rec(2021, 2, 28, 86399, 0, ABS)},
        {rec(2020, 1, 1, 0, -1, ABS), rec(2019, 12, 31, 86399, 999999999, ABS)},
        {rec(2020, 1, 1, 10, 1500000000, ABS), rec(2020, 1, 1, 11, 500000000, ABS)},
        {rec(2020, 14, 1, 0, 0, ABS), rec(2021, 2, 1, 0, 0, ABS)},
        {rec(2020, 0, 1, 0, 0, ABS), rec(2019, 12, 1, 0, 0, ABS)},
        {rec(2020, -13, 1, 0, 0, ABS), rec(2018, 11, 1, 0, 0, ABS)},
        {rec(2020, 12, 62, 0, 0, ABS), rec(2021, 1, 31, 0, 0, ABS)},
        {rec(1900, 2, 29, 0, 0, ABS), rec(1900, 3, 1, 0, 0, ABS)},
        {rec(1700, 2, 29, 0, 0, ABS), rec(1700, 2, 29, 0, 0, ABS)},  // Julian leap year
        {rec(2000, 2, 29, 0, 0, ABS), rec(2000, 2, 29, 0, 0, ABS)},
        {rec(2020, 5, 0, 0, 0, ABS), rec(2020, 4, 30, 0, 0, ABS)},
        {rec(0, 14, 40, 0, 0, ABS), rec(0, 14, 40, 0, 0, ABS)},     // no year: month left alone
    };
    for (const Case& c : cases) {
        ADU_DATE_INTERNAL r = c.in;
        // The expected records have no flags, so each case also checks that normalising clears
        // this one.
        r.flags = ADU_DI_NORMALISE;
        adu_1normldate(&r);
        EXPECT_EQ(show(r), show(c.out)) << show(c.in);
    }
}

// Day counts far outside a month (a stored value can hold any i32) end
// where walking month by month ends, also across the calendar change and
// year 0, and without walking tens of millions of months.
TEST(AduDateNormalise, HugeDayCountsSkipWholeCenturies) {
    // The plain month-by-month method, kept simple to serve as the yardstick. It relies on
    // adu_2monthsize for the lengths, which YearAndMonthSizes checks on its own.
    auto walk = [](ADU_DATE_INTERNAL r) {
        // Wider working values than the record's: the year can pass the range of an i2 during the
        // walk.
        i8 year = r.year, month = r.month, day = r.day;
        // Up to 28 days fit any month, so no length is needed for them. Above that the month's own
        // length decides, and a day equal to it stays where it is.
        while (day > 28) {
            const i4 len = adu_2monthsize(static_cast<i4>(month), static_cast<i4>(year));
            if (day <= len) break;
            day -= len;
            if (++month > 12) month = 1, ++year;
        }
        // Going back, the month is stepped first and then its length is added: day 0 of May
        // becomes 0 + 30, the 30th of April.
        while (day <= 0) {
            if (--month < 1) month = 12, --year;
            day += adu_2monthsize(static_cast<i4>(month), static_cast<i4>(year));
        }
        // 60000000 days are about 164000 years, more than an i2 holds. The year is cut to 16 bits
        // only here, so those two cases also require adu_1normldate to cut it the same way.
        r.year = static_cast<i2>(year), r.month = static_cast<i2>(month), r.day = static_cast<i4>(day);
        return r;
    };
    const ADU_DATE_INTERNAL cases[] = {
        rec(2020, 1, 3000000, 0, 0, ABS),   rec(1500, 3, 200000, 0, 0, ABS),  rec(1300, 2, 400000, 0, 0, ABS),
        rec(1, 1, -500000, 0, 0, ABS),      rec(1900, 7, -800000, 0, 0, ABS), rec(-5, 11, 146000 * 3, 0, 0, ABS),
        rec(3, 1, -146100 * 2 - 7, 0, 0, ABS), rec(1, 1, 60000000, 0, 0, ABS), rec(9999, 12, -60000000, 0, 0, ABS),
    };
    for (const ADU_DATE_INTERNAL& c : cases) {
        ADU_DATE_INTERNAL r = c;
        r.flags = ADU_DI_NORMALISE;
        adu_1normldate(&r);
        EXPECT_EQ(show(r), show(walk(c))) << show(c);
    }
    // A thousand of the largest each way: months one at a time would take
    // minutes.
    const auto t0 = std::chrono::steady_clock::now();
    // Only the time is measured here; the results are checked by the smaller cases above. The
    // limit is generous enough for a slow machine, yet far below what a monthly walk would need.
    for (int i = 0; i < 1000; ++i) {
        ADU_DATE_INTERNAL r = rec(1, 1, 2147483647, 0, 0, ABS);
        adu_1normldate(&r);
        r = rec(9999, 12, -2147483647, 0, 0, ABS);
        adu_1normldate(&r);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

TEST(AduDateNormalise, Intervals) {
    struct Case {
        ADU_DATE_INTERNAL in, out;
        // The length in whole days, with the fraction cut off. 14 months are 365.2425 + 2 *
        // 30.436875 = 426.1, so 426, and -14 months give -426. One year, 6 months and 3 days are
        // 550.86 and return 550, while writing the day-to-second form rounds the same interval to
        // 551.
        i4 days;
    } cases[] = {
        {rec(0, 14, 0, 0, 0, INT | MO), rec(1, 2, 0, 0, 0, INT | YR | MO), 426},
        {rec(0, -14, 0, 0, 0, INT | MO), rec(-1, -2, 0, 0, 0, INT | YR | MO), -426},
        {rec(0, 1, 0, 0, 0, INT | MO), rec(0, 1, 0, 0, 0, INT | MO), 30},
        {rec(0, 0, 1, -3600, 0, INT | DY | TM), rec(0, 0, 0, 82800, 0, INT | TM), 0},
        {rec(0, 0, -1, 3600, 0, INT | DY | TM), rec(0, 0, 0, -82800, 0, INT | TM), 0},
        {rec(0, 0, 0, 90000, 0, INT | TM), rec(0, 0, 1, 3600, 0, INT | DY | TM), 1},
        {rec(0, 0, 0, 5, -1, INT | TM), rec(0, 0, 0, 4, 999999999, INT | TM), 0},
        {rec(0, 0, 0, -5, 1, INT | TM), rec(0, 0, 0, -4, -999999999, INT | TM), 0},
        {rec(0, 0, 2, 0, 0, INT | DY | TM), rec(0, 0, 2, 0, 0, INT | DY), 2},
        // A zero interval keeps one unit bit.
        {rec(0, 0, 0, 0, 0, INT | DY), rec(0, 0, 0, 0, 0, INT | DY), 0},
        {rec(0, 0, 0, 0, 0, INT | DY | TM), rec(0, 0, 0, 0, 0, INT | DY), 0},
        {rec(0, 0, 0, 0, 0, INT | TM), rec(0, 0, 0, 0, 0, INT | TM), 0},
        {rec(1, 6, 3, 0, 0, INT | YR | MO | DY), rec(1, 6, 3, 0, 0, INT | YR | MO | DY), 550},
    };
    for (const Case& c : cases) {
        ADU_DATE_INTERNAL r = c.in;
        // This call also normalises `r` in place, so it has to come before the comparison of the
        // record. Parts of opposite sign are merged: 1 day less 3600 seconds is 82800 seconds, and
        // the day bit goes away with the day.
        EXPECT_EQ(adu_2normldint(&r), c.days) << show(c.in);
        EXPECT_EQ(show(r), show(c.out)) << show(c.in);
    }
}

// ---------------------------------------------------------------------------
// Calendar.

TEST(AduDateCalendar, YearAndMonthSizes) {
    // Century years show which calendar applies. Before the change of 1752 each fourth year is a
    // leap year, so 1700 has a 29 February; after it 1900 and 2100 have none and 2000 has one.
    EXPECT_EQ(adu_2monthsize(2, 1900), 28);
    EXPECT_EQ(adu_2monthsize(2, 1700), 29);
    EXPECT_EQ(adu_2monthsize(2, 2000), 29);
    EXPECT_EQ(adu_2monthsize(2, 2100), 28);
    EXPECT_EQ(adu_2monthsize(12, 2021), 31);
    // A month outside 1 to 12 has size 0, which a caller can use as a test for a bad month.
    EXPECT_EQ(adu_2monthsize(13, 2021), 0);
    EXPECT_EQ(adu_2monthsize(0, 2021), 0);
    i4 n = 0, wd = 0;
    ADU_DATE_INTERNAL r = rec(2020, 3, 1, 0, 0, ABS);
    // The day itself is counted: 31 + 29 + 1 = 61 for 1 March of a leap year.
    ad0_9daysinyear(&r, &n);
    EXPECT_EQ(n, 61);
    // Weekdays run from 1 for Monday to 7 for Sunday. They follow the day number modulo 7, with 7
    // in place of 0: 737485 is 7 * 105355.
    ad0_10togregorian(&r, &n, &wd);
    EXPECT_EQ(n, 737485);  // date(2020, 3, 1).toordinal()
    EXPECT_EQ(wd, 7);      // a Sunday
    r = rec(1, 1, 1, 0, 0, ABS);
    ad0_10togregorian(&r, &n, &wd);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(wd, 1);
}

// The day count around the change of 1752 and before it.
TEST(AduDateCalendar, DayCountAcrossTheCalendarChange) {
    struct Case {
        // 2 September 1752 has 639798 and 14 September 639799, next to each other, because the
        // calendar left out the dates between them. 29 February and 1 March 1700 are neighbours
        // too, which holds only with the Julian leap day.
        i2 y, m;
        i4 d, n;
    } cases[] = {
        {1, 1, 1, 1},         {1, 12, 31, 365},     {4, 3, 1, 1156},  // after the Julian leap day of year 4
        {1752, 9, 2, 639798}, {1752, 9, 3, 639799}, {1752, 9, 4, 639798}, {1752, 9, 13, 639798},
        {1752, 9, 14, 639799}, {1752, 9, 15, 639800}, {1700, 3, 1, 620620}, {1700, 2, 29, 620619},
    };
    for (const Case& c : cases) {
        ADU_DATE_INTERNAL r = rec(c.y, c.m, c.d, 0, 0, ABS);
        EXPECT_EQ(adu_3day_of_date(&r), c.n) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(AduDateCalendar, DayCountMatchesPythonFrom1752) {
    const auto lines = reference("daycount");
    if (lines.empty()) GTEST_SKIP() << "the Python reference could not run";
    i4 bad = 0;
    for (const std::string& l : lines) {
        std::istringstream in(l);
        i4 y, m, d, want;
        in >> y >> m >> d >> want;
        ADU_DATE_INTERNAL r = rec(static_cast<i2>(y), static_cast<i2>(m), d, 0, 0, ABS);
        const i4 got = adu_3day_of_date(&r);
        // The order of the test counts every mismatch but prints only the first ten, so a general
        // error does not flood the log.
        if (got != want && ++bad <= 10) ADD_FAILURE() << l << " got " << got;
    }
    EXPECT_EQ(bad, 0);
    // Guards against a script that ends well but prints too little: without it a short list would
    // pass.
    EXPECT_GT(lines.size(), 40000u);
}

TEST(AduDateCalendar, CvtimeMatchesGmtime) {
    const auto lines = reference("cvtime");
    if (lines.empty()) GTEST_SKIP() << "the Python reference could not run";
    i4 bad = 0;
    for (const std::string& l : lines) {
        std::istringstream in(l);
        // The eight values follow the order of `got` below, from seconds up to the day of the
        // year, so the two arrays can be compared as memory.
        i4 s, f[8];
        in >> s;
        for (i4& x : f) in >> x;
        ADU_TIME_FIELDS t{};
        // 77 is an arbitrary mark. adu_cvtime has to pass it through to tm_extra unchanged, which
        // the condition below checks along with the eight fields.
        adu_cvtime(s, 77, &t);
        const i4 got[8] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday};
        if ((std::memcmp(got, f, sizeof f) != 0 || t.tm_extra != 77) && ++bad <= 10) {
            std::ostringstream g;
            for (i4 x : got) g << ' ' << x;
            ADD_FAILURE() << "want " << l << " got" << g.str();
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(lines.size(), 44000u);
}

TEST(AduDateCalendar, EpochSecondsMatchTimegmAndSaturate) {
    const auto lines = reference("timegm");
    if (lines.empty()) GTEST_SKIP() << "the Python reference could not run";
    i4 bad = 0;
    for (const std::string& l : lines) {
        std::istringstream in(l);
        i4 y, m, d, s;
        // Wider than the result, so a reference value outside 32 bits would be seen as a mismatch
        // and not be cut to fit.
        i8 want;
        in >> y >> m >> d >> s >> want;
        ADU_DATE_INTERNAL r = rec(static_cast<i2>(y), static_cast<i2>(m), d, s, 0, ABS);
        const i4 got = adu_5time_of_date(&r);
        if (got != want && ++bad <= 10) ADD_FAILURE() << l << " got " << got;
    }
    EXPECT_EQ(bad, 0);
    // 03:14:08 on this day is one second past the largest i4, so the result is held at the limit.
    // One second less gives the same number, but as the exact value. Dates far outside end at the
    // upper or the lower limit.
    ADU_DATE_INTERNAL r = rec(2038, 1, 19, 3 * 3600 + 14 * 60 + 8, 0, ABS);
    EXPECT_EQ(adu_5time_of_date(&r), 2147483647);
    r.seconds -= 1;
    EXPECT_EQ(adu_5time_of_date(&r), 2147483647);
    r = rec(9999, 12, 31, 0, 0, ABS);
    EXPECT_EQ(adu_5time_of_date(&r), 2147483647);
    r = rec(1, 1, 1, 0, 0, ABS);
    // Written as a subtraction because 2147483648 does not fit an int, so its negative cannot be
    // written directly.
    EXPECT_EQ(adu_5time_of_date(&r), -2147483647 - 1);
}

// ---------------------------------------------------------------------------
// Zones.

TEST(AduDateZones, OffsetsMatchZoneinfo) {
    // Python's name on the left goes to the script and comes back at the start of each output
    // line; the name on the right is that of the zone table.
    const std::map<std::string, std::string> zones = {
        {"America/New_York", "AMERICA-NEW_YORK"},   {"America/Chicago", "AMERICA-CHICAGO"},
        {"America/Los_Angeles", "AMERICA-LOS_ANGELES"}, {"America/Sao_Paulo", "AMERICA-SAO_PAULO"},
        {"Europe/Berlin", "EUROPE-BERLIN"},          {"Europe/London", "EUROPE-LONDON"},
        {"Europe/Moscow", "EUROPE-MOSCOW"},          {"Australia/Sydney", "AUSTRALIA-SYDNEY"},
        {"Pacific/Auckland", "PACIFIC-AUCKLAND"},    {"Asia/Kolkata", "ASIA-KOLKATA"},
        {"Asia/Tokyo", "ASIA-TOKYO"}};
    std::string args = "zones";
    for (const auto& z : zones) args += " " + z.first;
    const auto lines = reference(args);
    if (lines.empty()) GTEST_SKIP() << "the Python reference could not run";
    ADF_SESSION_BLOCK scb;
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    std::map<std::string, TM_ZONE_TABLE*> tables;
    for (const auto& z : zones) {
        // The assignment inside the macro stores the table under Python's name, and the assertion
        // makes sure that no null table reaches the loop.
        ASSERT_NE(tables[z.first] = datetest::zone(z.second.c_str()), nullptr) << z.second;
    }
    i4 bad = 0;
    for (const std::string& l : lines) {
        std::istringstream in(l);
        std::string path;
        i4 t, off, dst;
        in >> path >> t >> off >> dst;
        // The session's zone decides the offset, so it is switched for each line to the zone the
        // line names.
        scb.scb_time_zone = tables.at(path);
        ADU_TIME_FIELDS f{};
        // The fields count years from 1900 and months from 0, while a record holds the full year
        // and months from 1; hence the additions below.
        adu_cvtime(t, 0, &f);
        // The GMT instant as a record, and the same instant as local time.
        ADU_DATE_INTERNAL r = rec(static_cast<i2>(f.tm_year + 1900), static_cast<i2>(f.tm_mon + 1), f.tm_mday,
                                  f.tm_hour * 3600 + f.tm_min * 60 + f.tm_sec, 0, ABS | YR | MO | DY | TM);
        i4 got = 0;
        // The offset is in seconds here, as Python gives it, while a record keeps its zone in
        // minutes.
        ASSERT_EQ(ad0_tz_offset(&scb, &r, 0, &got), E_DB_OK);
        // The daylight test reads local time, which is ambiguous in the hour
        // after the clocks go back: it is checked away from changes.
        const bool near_change = TMtz_search(scb.scb_time_zone, TM_TIMETYPE_GMT, t - 7200) != got;
        const i4 isdst = near_change ? dst : TMtz_isdst(scb.scb_time_zone, t + off);
        if ((got != off || isdst != dst) && ++bad <= 10) ADD_FAILURE() << l << " got " << got << " dst " << isdst;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(lines.size(), 30000u);
}

// A time of 23:30 local in a zone at -05:00 is held as 04:30 GMT of the next
// day; as a timestamp without time zone it is 23:30 of the first day.
TEST(AduDateZones, LocalTimeCrossesMidnightBack) {
    ADF_SESSION_BLOCK scb;
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    ASSERT_NE(scb.scb_time_zone = datetest::zone("AMERICA-NEW_YORK"), nullptr);
    Bytes in = unhex("3d00e40701001000" "4031f700");  // 2020-01-16, 16200000 ms (04:30 GMT)
    DB_VALUE_DESC v{in.data(), 12, DB_DTE_TYPE, 0, -1};
    ADU_DATE_INTERNAL r;
    ASSERT_EQ(adu_6to_dtntrnl(&scb, &v, &r), E_DB_OK);
    // The stored varneldate has no zone of its own; the offset comes from the session's zone table
    // for that day, -300 minutes in winter.
    EXPECT_EQ(r.zone_minutes, -300);
    Bytes out(14);
    DB_VALUE_DESC o{out.data(), 14, DB_TSWO_TYPE, 0, -1};
    ASSERT_EQ(adu_7from_dtntrnl(&scb, &o, &r), E_DB_OK);
    // 16200 - 18000 is -1800 seconds, so the local time borrows a day: 86400 - 1800 = 84600, which
    // is 23:30, on the 15th instead of the 16th.
    EXPECT_EQ(hex(out), "e407010f" "784a0100" "00000000" "3c00");  // 2020-01-15 84600 s
    // A date-only value becomes local midnight as GMT: 05:00 in winter.
    Bytes d = unhex("e407010f");
    DB_VALUE_DESC dv{d.data(), 4, DB_ADTE_TYPE, 0, -1};
    ASSERT_EQ(adu_6to_dtntrnl(&scb, &dv, &r), E_DB_OK);
    // Unpacking leaves a date-only value marked as waiting for its time. This call fills it in:
    // midnight at -300 minutes is 18000 seconds GMT, and the time bit and the zone flag replace
    // the pending mark.
    ASSERT_EQ(adu_dtntrnl_pend_time(&scb, &r), E_DB_OK);
    EXPECT_EQ(show(r), show(rec(2020, 1, 15, 18000, 0, ABS | YR | MO | DY | TM, ADU_DI_ZONE_SET | ADU_DI_NORMALISE,
                                -300, 4)));
    // The month is spoilt by hand to show that the offset lookup checks it and reports an error
    // instead of searching the table with it.
    r.month = 13;
    i4 off = 0;
    EXPECT_EQ(ad0_tz_offset(&scb, &r, 0, &off), E_DB_ERROR);
    EXPECT_EQ(scb.scb_error.err_id, E_AD1014_BAD_MONTH);
}

// ---------------------------------------------------------------------------
// Comparison.

TEST(AduDateCompare, Table) {
    // A time without a date is given the current date, so the clock must stand still for the two
    // cases that use it. Noon GMT is 07:00 in New York, so the date is 15 January in both.
    FixedClock clock(1579089600);  // 2020-01-15 12:00:00 GMT
    ADF_SESSION_BLOCK scb;
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    ASSERT_NE(scb.scb_time_zone = datetest::zone("AMERICA-NEW_YORK"), nullptr);
    // Zone bytes do not move an instant: the stored seconds are GMT already, so equal seconds with
    // zones 3cb4 and 3c00 are equal. Two plain times with the same seconds differ by the 1 ns of
    // the second. An interval of a month compares as 30 days, below 30 days and 43200000 ms.
    struct Case {
        const char* what;
        i2 ta;
        const char* a;
        i2 tb;
        const char* b;
        i4 want;
    } cases[] = {
        {"1 month = 30 days", DB_DTE_TYPE, "0a0000000100000000000000", DB_DTE_TYPE, "1200000000001e0000000000", 0},
        {"1 month < 30 days 12 hours", DB_DTE_TYPE, "0a0000000100000000000000", DB_DTE_TYPE,
         "3200000000001e0000729402", -1},
        {"empty = empty", DB_DTE_TYPE, "000000000000000000000000", DB_DTE_TYPE, "000000000000000000000000", 0},
        {"empty < an interval", DB_DTE_TYPE, "000000000000000000000000", DB_DTE_TYPE, "1200000000000100" "00000000",
         -1},
        {"absolute > interval", DB_DTE_TYPE, "1d00e4070100020000000000", DB_DTE_TYPE, "1200000000000100" "00000000",
         1},
        {"date = timestamp at 00:00 local", DB_ADTE_TYPE, "e407010f", DB_TSWO_TYPE, "e407010f" "00000000" "00000000"
         "3c00", 0},
        {"date < timestamp at 00:00:01 local", DB_ADTE_TYPE, "e407010f", DB_TSWO_TYPE,
         "e407010f" "01000000" "00000000" "3c00", -1},
        {"time takes the query's date", DB_TMWO_TYPE, "e0a80000" "00000000" "3c00", DB_TSWO_TYPE,
         "e407010f" "e0a80000" "00000000" "3c00", 0},
        {"time before the same time tomorrow", DB_TMWO_TYPE, "e0a80000" "00000000" "3c00", DB_TSWO_TYPE,
         "e4070110" "e0a80000" "00000000" "3c00", -1},
        {"two times by time alone", DB_TMW_TYPE, "10e00000" "00000000" "3d4a", DB_TMW_TYPE,
         "10e00000" "01000000" "3c00", -1},
        {"same instant, different zones", DB_TSW_TYPE, "d007020f" "10e00000" "00000000" "3cb4", DB_TSW_TYPE,
         "d007020f" "10e00000" "00000000" "3c00", 0},
        {"ansidate 2000-03-01 > 2000-02-29", DB_ADTE_TYPE, "d0070301", DB_ADTE_TYPE, "d007021d", 1},
    };
    for (const Case& c : cases) {
        Bytes a = unhex(c.a), b = unhex(c.b);
        DB_VALUE_DESC va{a.data(), static_cast<i4>(a.size()), c.ta, 0, -1};
        DB_VALUE_DESC vb{b.data(), static_cast<i4>(b.size()), c.tb, 0, -1};
        // Neither value is a possible result, so a compare that returned without setting its
        // answer would fail.
        i4 cmp = 99, back = 99;
        ASSERT_EQ(adu_4date_cmp(&scb, &va, &vb, &cmp), E_DB_OK) << c.what;
        ASSERT_EQ(adu_4date_cmp(&scb, &vb, &va, &back), E_DB_OK) << c.what;
        EXPECT_EQ(cmp, c.want) << c.what;
        // Swapping the operands must turn the sign and keep 0, which also runs the mixed types in
        // both orders.
        EXPECT_EQ(back, -c.want) << c.what << " (reversed)";
    }
}

// ---------------------------------------------------------------------------
// The clock hook and the current instant.

TEST(AduDateClock, TheHookReplacesTheRealClock) {
    i8 s = 0;
    i4 ns = 0;
    adu_clock(&s, &ns);
    EXPECT_GT(s, 1600000000);  // the real clock
    {
        // The replacement lasts as long as this object. The inner scope ends it, and the reading
        // after it shows that the real clock is back.
        FixedClock clock(1000, 5);
        adu_clock(&s, &ns);
        EXPECT_EQ(s, 1000);
        EXPECT_EQ(ns, 5);
    }
    adu_clock(&s, &ns);
    EXPECT_GT(s, 1600000000);
}

// Trace point 6 of the facility's trace vector shows each normalisation.
TEST(AduDateNormalise, TracePointSixShowsTheRecords) {
    ADF_SESSION_BLOCK scb;
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    char path[] = "/tmp/qzdatetraceXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; the trace facility opens the file by itself.
    close(fd);
    CL_SYSCALL_ERROR err;
    ASSERT_EQ(TRset_file(TR_F_OPEN, path, static_cast<i4>(std::strlen(path)), &err), OK);
    ADF_TRACE_VECTOR& tv = Adf_globs->srv_trace;
    ASSERT_NE(tv.tv_bits, nullptr);
    // The trace vector belongs to the whole process. The byte is kept so that the other tests get
    // back the points they had.
    const u_i1 saved = tv.tv_bits[0];
    ADU_DATE_INTERNAL a = rec(2020, 1, 32, 5, 0, ABS), i = rec(0, 0, 1, 90000, 0, INT | DY | TM);
    adu_1normldate(&a);  // point off: nothing written
    // Point 6 is bit 6 of the first byte. Setting it with OR leaves the other points in that byte
    // as they are.
    tv.tv_bits[0] |= 1u << 6;
    // Built again because the first call has already turned it into 1 February, which would leave
    // nothing to normalise.
    a = rec(2020, 1, 32, 5, 0, ABS);
    adu_1normldate(&a);
    adu_2normldint(&i);
    tv.tv_bits[0] = saved;
    // Closing comes before reading, so that the trace text is complete in the file. The checks
    // come after the bit is restored, so that a failing one leaves no tracing on.
    TRset_file(TR_F_CLOSE, nullptr, 0, &err);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    // Lines of the trace file's output 0 begin with '!'.
    const std::string t = text.str();
    for (const char* line : {"!normldate:abs.date input:year=2020, month=1, day=32\n",
                             "!normldate:and time=5.", "!normldate:abs.date output:year=2020, month=2, day=1\n",
                             "!normldate:and time=5, status=1\n", "!normldint: interval converted to days = 2\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line << " in\n" << t;
    // Only the records normalised while the point was on.
    EXPECT_EQ(t.find("input"), t.rfind("input")) << t;
}

TEST(AduDateCalendar, LengthCheck) {
    const i4 twelve = 12, ten = 10;
    // 12 is the stored length of a varneldate. It passes with 0 as the second argument but not
    // with 1, and a length of 10 is refused even with 0.
    EXPECT_TRUE(adu_dlenchk(&twelve, 0));
    EXPECT_FALSE(adu_dlenchk(&twelve, 1));
    EXPECT_FALSE(adu_dlenchk(&ten, 0));
}
