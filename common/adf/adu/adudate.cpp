// Date forms: unpacking a stored value of the ten date and time types into
// ADU_DATE_INTERNAL and packing it back, the normalisation of absolute
// records and of intervals, the calendar (month sizes, the 1752 change,
// three day counts, calendar fields of epoch seconds), zone offsets from the
// session's zone table, the clock hook and the compare service of all ten
// types. The stored forms are drawn in common/hdr/adudate.h.
//
// Stored values come from peers (tuples, parameters): every field may hold
// anything. Sums and carries are computed in 64 bits and narrowed, so a
// hostile value gives a wrong date but never undefined behaviour, and no
// table is indexed by an unchecked month.
#include <time.h>

#include <cmath>
#include <cstring>

#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"

// February holds 28 here; adu_2monthsize adds the leap day. The table is indexed by month - 1, so
// a caller must check the month first.
const i4 Adu_qz_dmsize[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

constexpr const char* kFile = "adudate";
// Trace point of the date normalisation.
constexpr i4 kTraceNormalise = 6;
// Days before each month (index 1..12) for the Julian-Gregorian day count.
constexpr i4 daysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Days from 1 January of year 1 (proleptic Gregorian) to 1 January 1970,
// as the epoch-seconds count reckons them.
constexpr i8 kEpochDays = 719528;
// Days from 1 January 1601 to 1 January 1970.
constexpr i8 kDays1601To1970 = 134774;
constexpr i4 kJulianLast = 639809;  // day numbers above this are past the change

void real_clock(i8* seconds, i4* nanoseconds) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = static_cast<i8>(ts.tv_sec);
    *nanoseconds = static_cast<i4>(ts.tv_nsec);
}

// Not null at any time: it starts at real_clock and adu_set_clock swaps a null for real_clock.
// That is why adu_clock calls it without a test.
ADU_CLOCK_FN clock_hook = real_clock;

// Both signs of a type code lead to the same form, so the converters switch on the positive code
// alone.
i4 abs_type(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }

// Narrowing of a 64-bit intermediate (modular, defined in C++20).
i4 n32(i8 v) { return static_cast<i4>(v); }

// Tests one bit of the server's trace vector, and answers false while there is no server block or
// bit array. Point 6 is bit 6 of byte 0, and it also needs tv_highest - tv_base to be at least 6.
bool trace_on(i4 point) {
    const ADF_SERVER_BLOCK* g = Adf_globs;
    if (g == nullptr) return false;
    const ADF_TRACE_VECTOR& tv = g->srv_trace;
    if (tv.tv_bits == nullptr || point < 0 || point >= ADF_TRACE_POINTS) return false;
    return (tv.tv_bits[point / 8] & (1u << (point % 8))) != 0 && tv.tv_highest - tv.tv_base > point - 1;
}

// Stored values may sit at any address, so the four helpers copy bytes instead of casting the
// pointer. The numbers are in the byte order of the host.
i2 rd16(const u_i1* p) {
    i2 v;
    std::memcpy(&v, p, 2);
    return v;
}
i4 rd32(const u_i1* p) {
    i4 v;
    std::memcpy(&v, p, 4);
    return v;
}
void wr16(u_i1* p, i2 v) { std::memcpy(p, &v, 2); }
void wr32(u_i1* p, i4 v) { std::memcpy(p, &v, 4); }

// The zone field: {offset minutes, older form}.
struct Zone {
    i4 minutes;
    bool older;
};
// Tells the two zone forms apart by the first byte. At or below ADU_TZ_OLD_MAX_HOUR it is a signed
// hour followed by signed minutes, so -5 and -30 give -300 - 30 = -330. Otherwise both bytes form
// one number, high byte first, biased by ADU_TZ_BASE.
Zone read_zone(const u_i1* p) {
    const i1 hours = static_cast<i1>(p[0]);
    if (hours <= ADU_TZ_OLD_MAX_HOUR) return {hours * 60 + static_cast<i1>(p[1]), true};
    return {static_cast<i4>((p[0] << 8) | p[1]) - ADU_TZ_BASE, false};
}
// Writes the biased form, high byte first on every host. read_zone recognises it as such as long
// as the high byte lies above ADU_TZ_OLD_MAX_HOUR, which bounds the minutes that survive a round
// trip.
void write_zone(u_i1* p, i4 minutes) {
    const u_i2 v = static_cast<u_i2>(ADU_TZ_BASE + minutes);
    p[0] = static_cast<u_i1>(v >> 8);
    p[1] = static_cast<u_i1>(v & 0xFF);
}

// Room a type's stored form needs (the shorter forms without the zone
// field are admitted for the types that never read it).
bool length_fits(i4 t, i4 len) {
    switch (t) {
        case DB_DTE_TYPE: return len >= ADU_DTE_LEN;
        case DB_ADTE_TYPE: return len >= ADU_ADTE_LEN;
        case DB_TMW_TYPE: return len >= ADU_TIME_LEN;
        case DB_TMWO_TYPE:
        case DB_TME_TYPE: return len >= ADU_TIME_SHORT_LEN;
        case DB_TSW_TYPE: return len >= ADU_TSTMP_LEN;
        case DB_TSWO_TYPE:
        case DB_TSTMP_TYPE: return len >= ADU_TSTMP_SHORT_LEN;
        case DB_INYM_TYPE: return len >= ADU_INYM_LEN;
        case DB_INDS_TYPE: return len >= ADU_INDS_LEN;
        // An unknown type passes here so that the switch in adu_6to_dtntrnl can deal with it as a
        // bad type rather than as a short value.
        default: return true;
    }
}

// Resolves one pending field, as adu_7from_dtntrnl and the compare need.
DB_STATUS pend_both_time(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* a, ADU_DATE_INTERNAL* b) {
    // The first failure stops the pair, leaving b unresolved; the compare then returns the status
    // without looking at either record.
    DB_STATUS st = adu_dtntrnl_pend_time(scb, a);
    if (st == E_DB_OK) st = adu_dtntrnl_pend_time(scb, b);
    return st;
}
DB_STATUS pend_both_date(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* a, ADU_DATE_INTERNAL* b) {
    DB_STATUS st = adu_dtntrnl_pend_date(scb, a);
    if (st == E_DB_OK) st = adu_dtntrnl_pend_date(scb, b);
    return st;
}

i4 sign_of(i8 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Rounds 2.5 to 3 and -2.5 to -3, so an interval and its negation round to opposite values.
f8 round_half_away(f8 x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// A double into i32, clamped.
i4 clamp32(f8 x) {
    // NaN is the one value unequal to itself. It has to go before the final cast, since converting
    // it to an integer is undefined, and the range tests below would let it through.
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return static_cast<i4>(-2147483647 - 1);
    return static_cast<i4>(x);
}

}  // namespace

// ---------------------------------------------------------------------------
// The clock.

ADU_CLOCK_FN adu_set_clock(ADU_CLOCK_FN fn) {
    // The previous hook is returned so that a caller can put it back later; passing null
    // reinstates the system clock.
    ADU_CLOCK_FN old = clock_hook;
    clock_hook = fn != nullptr ? fn : real_clock;
    return old;
}

void adu_clock(i8* seconds, i4* nanoseconds) { clock_hook(seconds, nanoseconds); }

// ---------------------------------------------------------------------------
// Calendar.

i4 adu_2monthsize(i4 month, i4 year) {
    // Zero for an impossible month means a loop that subtracts month lengths would not advance on
    // it, so adu_1normldate checks the month itself before each step.
    if (month < 1 || month > 12) return 0;
    i4 days = Adu_qz_dmsize[month - 1];
    if (month == 2) {
        // Preset to a common year, so a year for which TMyrsize delivers no length gets a 28-day
        // February.
        i4 size = 365;
        TMyrsize(year, &size);
        if (size == 366) ++days;
    }
    return days;
}

void ad0_9daysinyear(const ADU_DATE_INTERNAL* d, i4* day) {
    // Adds the full months before d->month, then the day, so 1 January is day 1 and 1 March 2000
    // is 31 + 29 + 1 = 61. A month of 0 or below adds nothing, and one above 12 adds all twelve.
    i4 n = 0;
    for (i4 m = 1; m < d->month && m <= 12; ++m) n += adu_2monthsize(m, d->year);
    *day = n + d->day;
}

void ad0_10togregorian(const ADU_DATE_INTERNAL* d, i4* number, i4* weekday) {
    i4 yday = 0;
    ad0_9daysinyear(d, &yday);
    const i8 y = static_cast<i8>(d->year) - 1;
    // Leap days are counted over the years already complete; the current year's own is inside
    // yday. For 1 January 2000 this is 729635 + 499 - 19 + 4 + 1 = 730120.
    const i8 n = y * 365 + y / 4 - y / 100 + y / 400 + yday;
    *number = n32(n);
    // Weekdays run from 1 for Monday to 7 for Sunday: day 730120 leaves remainder 5 and so gives
    // 6, a Saturday. The remainder takes the sign of n, which is negative for early years, hence
    // the correction that follows.
    i8 w = (n + 6) % 7;
    if (w < 0) w += 7;
    *weekday = n32(w + 1);
}

i4 adu_3day_of_date(const ADU_DATE_INTERNAL* d) {
    const i8 year = d->year;
    const i8 c = year - 1;
    // Counts the century years whose leap day may have to come out again. Up to 1800 it is 1,
    // which cancels the + 1 below and leaves a plain Julian count. For 1901 it is 3, a correction
    // of -2 for 1800 and 1900; for 2001 it is 4, still -2, because 2000 kept its leap day.
    const i8 a = year <= 1800 ? 1 : (year - 1601) / 100;
    // An impossible month becomes 0, whose table entry is 0 and which also skips the leap day
    // test.
    const i4 month = d->month >= 1 && d->month <= 12 ? d->month : 0;
    i8 n = c * 365 + daysBefore[month] + c / 4 + 1 + a / 4 - a;
    if (month > 2 && year % 4 == 0) {
        const i8 r = year % 400;
        // Adds the current year's own leap day once February is over. 1800, 1900 and 2100 leave
        // remainders 200, 300 and 100 and get none, while 1700 does, as its day number is not past
        // kJulianLast.
        if (!(n > kJulianLast && (r == 100 || r == 200 || r == 300))) ++n;
    }
    n += d->day;
    // Takes out the eleven days dropped in September 1752: the 14th counts to 639810 and becomes
    // 639799, directly after the 2nd at 639798.
    if (n > kJulianLast)
        n -= 11;
    else if (n >= 639800)
        n = ADU_DAY_1752_09_02;
    return n32(n);
}

i4 adu_5time_of_date(const ADU_DATE_INTERNAL* d) {
    const i8 year = d->year;
    const i8 y = year - 1;
    // The year enters in full while the leap days stop at the year before. For 1970 this gives
    // 719050 + 492 + 4 - 19 - 719528 = -1, and adding day 1 makes 1 January 1970 day 0.
    i8 days = year * 365 + y / 4 + y / 400 - y / 100 - kEpochDays;
    for (i4 m = 1; m < d->month && m <= 12; ++m) days += adu_2monthsize(m, d->year);
    days += d->day;
    constexpr i8 kMax = 2147483647, kMin = -kMax - 1;
    // The result saturates instead of wrapping. The largest i4 is 24855 days and 11647 seconds,
    // since 24855 * 86400 + 11647 = 2147483647, which is where the limits in these tests come
    // from.
    if (days >= 24856) return static_cast<i4>(kMax);
    if (days <= -24856) return static_cast<i4>(kMin);
    if (days == 24855 && d->seconds > 11647) return static_cast<i4>(kMax);
    if (days == -24855 && d->seconds < -11647) return static_cast<i4>(kMin);
    // The day count is small by now, but d->seconds may not be normalised and can hold any i4, so
    // the sum is clamped once more.
    const i8 t = days * ADU_SECS_PER_DAY + d->seconds;
    return static_cast<i4>(t > kMax ? kMax : t < kMin ? kMin : t);
}

void adu_cvtime(i4 seconds, i4 extra, ADU_TIME_FIELDS* out) {
    // Moments before 1970 are reported as the start of 1970, so the divisions below work on
    // non-negative numbers.
    i8 s = seconds < 0 ? 0 : seconds;
    out->tm_extra = extra;
    out->tm_sec = n32(s % 60);
    s /= 60;
    out->tm_min = n32(s % 60);
    s /= 60;
    out->tm_hour = n32(s % 24);
    const i8 d = s / 24;
    // 1 January 1970 was a Thursday, which is 4 when Sunday is 0.
    out->tm_wday = n32((d + 4) % 7);
    // Counting from 1601 puts the start of a 400-year leap cycle at day 0, so the leap days can be
    // estimated by plain division.
    const i8 g = d + kDays1601To1970;
    // Removes the leap days so that dividing by 365 yields whole years since 1601. For 1 January
    // 1970 g is 134774, l is 134774 + 3 - 92 - 0 = 134685, and y is exactly 369.
    const i8 l = g + g / 36500 - g / 1460 - g / 146000;
    const i8 y = l / 365;
    // Years are counted from 1900 and y from 1601, so 369 becomes 70.
    out->tm_year = n32(y - 299);
    // Takes off the days of the y complete years, leap days included; the example leaves 134774 -
    // 134685 - 92 + 3 - 0 = 0, the first day of the year.
    i8 yday = g - 365 * y - y / 4 + y / 100 - y / 400;
    out->tm_yday = n32(yday);
    const i4 year = n32(y + 1601);
    i4 m = 0;
    // Stops at 11 at the latest, so December takes whatever remains and tm_mon stays within 0..11.
    for (; m < 11; ++m) {
        const i4 len = adu_2monthsize(m + 1, year);
        if (yday < len) break;
        yday -= len;
    }
    out->tm_mon = m;
    out->tm_mday = n32(yday + 1);
}

bool adu_dlenchk(const i4* length, i4 mode) { return mode == 0 && length != nullptr && *length == ADU_DTE_LEN; }

// ---------------------------------------------------------------------------
// Normalisation.

namespace {

// Days in the 4800 months from (year, month) on (`ahead`), or in the 4800
// before it: the same in every such run of years after the calendar
// change of 1752, in every run of Julian years from 0 to 1752, and in
// every run of years below 0, whose February has 28 days (TMyrsize gives
// them no length). 0 for a run that crosses one of those borders.
i8 cycle_days(i8 year, i8 month, bool ahead) {
    // The Februaries counted are of the years first .. first + 399.
    const i8 first = ahead ? (month <= 2 ? year : year + 1) : (month <= 2 ? year - 400 : year - 399);
    // From March on, the next February belongs to the following year, which decides the case near
    // a border. Going ahead from March 1752 the run starts at 1753 and has 146097 days; from
    // February 1752 it spans 1752 to 2151, crosses the change and yields 0, so the caller goes
    // month by month.
    const i8 last = first + 399;
    if (first > 1752) return 146097;
    if (first >= 0 && last <= 1752) return 146100;
    if (last < 0) return 146000;
    return 0;
}

}  // namespace

void adu_1normldate(ADU_DATE_INTERNAL* d) {
    const bool trace = trace_on(kTraceNormalise);
    if (trace) {
        TRdisplay("normldate:abs.date input:year=%d, month=%d, day=%d\n", d->year, d->month, d->day);
        TRdisplay("normldate:and time=%d.%09d, status=%d\n", d->seconds, d->nanoseconds, d->status);
    }
    // Cleared even when nothing has to move, so that a second call made on the strength of the
    // flag does not happen.
    d->flags &= static_cast<u_i1>(~ADU_DI_NORMALISE);
    i8 ns = d->nanoseconds, secs = d->seconds, day = d->day;
    // Carries run from the smallest unit up, because each may push the next one out of range.
    // Division truncates toward zero, so a negative remainder borrows one unit: -1 ns at second 0
    // becomes 999999999 ns and second -1, which then turns into second 86399 of the previous day.
    if (ns < 0 || ns >= ADU_NSECS_PER_SEC) {
        secs += ns / ADU_NSECS_PER_SEC;
        ns %= ADU_NSECS_PER_SEC;
        if (ns < 0) {
            ns += ADU_NSECS_PER_SEC;
            --secs;
        }
    }
    if (secs < 0 || secs >= ADU_SECS_PER_DAY) {
        day += secs / ADU_SECS_PER_DAY;
        secs %= ADU_SECS_PER_DAY;
        if (secs < 0) {
            secs += ADU_SECS_PER_DAY;
            --day;
        }
    }
    d->nanoseconds = n32(ns);
    d->seconds = n32(secs);
    i8 year = d->year, month = d->month;
    // Months are folded from base 0, so month 13 becomes January of the next year and month 0
    // December of the year before. This comes ahead of the day loops, which need a real month to
    // know its length.
    if ((month < 1 || month > 12) && year > 0) {
        month -= 1;
        year += month / 12;
        month %= 12;
        if (month < 0) {
            month += 12;
            --year;
        }
        month += 1;
    }
    // A month outside 1..12 (possible only with a year of 0 or below) has no
    // length: the day is left as it is.
    // Whole runs of 400 years go at once where their length is known: a
    // day count from a stored value or a sum with an interval can run to
    // millions of months.
    if (day > 28) {
        while (month >= 1 && month <= 12) {
            // Strictly greater, because a day equal to the span is still the last day of the run,
            // and taking the span off would leave day 0. January 2000 with day 146102 becomes day
            // 5 of January 2400 in one step.
            if (const i8 span = cycle_days(year, month, true); span > 0 && day > span) {
                day -= span;
                year += 400;
                continue;
            }
            const i4 len = adu_2monthsize(static_cast<i4>(month), static_cast<i4>(year));
            // The test is made before moving on, so a day equal to the month's length stays in
            // that month.
            if (day <= len) break;
            day -= len;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    // Day 0 is the last day of the month before: day 0 of March 2000 steps back to February and
    // becomes 0 + 29 = 29.
    while (day <= 0 && month >= 1 && month <= 12) {
        // A jump leaves the day at 0 or below, so the loop goes round again and the final placing
        // is done month by month.
        if (const i8 span = cycle_days(year, month, false); span > 0 && day <= -span) {
            day += span;
            year -= 400;
            continue;
        }
        if (--month < 1) {
            month = 12;
            --year;
        }
        day += adu_2monthsize(static_cast<i4>(month), static_cast<i4>(year));
    }
    d->year = static_cast<i2>(year);
    d->month = static_cast<i2>(month);
    d->day = n32(day);
    if (trace) {
        TRdisplay("normldate:abs.date output:year=%d, month=%d, day=%d\n", d->year, d->month, d->day);
        TRdisplay("normldate:and time=%d, status=%d\n", d->seconds, d->status);
    }
}

// Brings days, seconds and nanoseconds to one common sign, folds months into years, adjusts the
// unit bits, and returns the length in whole days. adu_4date_cmp orders intervals by that length
// first, then by the seconds and nanoseconds left here.
i4 adu_2normldint(ADU_DATE_INTERNAL* d) {
    d->flags &= static_cast<u_i1>(~ADU_DI_NORMALISE);
    i8 ns = d->nanoseconds, secs = d->seconds, days = d->day;
    // The remainders keep their sign at this stage; there is no borrowing until the sign of the
    // days is known.
    if (ns < 0 || ns >= ADU_NSECS_PER_SEC) {
        secs += ns / ADU_NSECS_PER_SEC;
        ns %= ADU_NSECS_PER_SEC;
    }
    if (secs < 0 || secs >= ADU_SECS_PER_DAY) {
        days += secs / ADU_SECS_PER_DAY;
        secs %= ADU_SECS_PER_DAY;
    }
    // Positive days pull the smaller units up to non-negative: 1 day and -3600 seconds become 0
    // days and 82800 seconds. Nanoseconds go first, as their borrow may turn the seconds negative.
    if (days > 0) {
        if (ns < 0) {
            ns += ADU_NSECS_PER_SEC;
            --secs;
        }
        if (secs < 0) {
            secs += ADU_SECS_PER_DAY;
            --days;
        }
    } else if (days < 0) {
        // The mirror case for negative days: -1 day and 3600 seconds become 0 days and -82800
        // seconds.
        if (ns > 0) {
            ns -= ADU_NSECS_PER_SEC;
            ++secs;
        }
        if (secs > 0) {
            secs -= ADU_SECS_PER_DAY;
            ++days;
        }
    } else if (secs > 0 && ns < 0) {
        // Without days the seconds set the sign: 5 seconds and -1 ns become 4 seconds and
        // 999999999 ns.
        ns += ADU_NSECS_PER_SEC;
        --secs;
    } else if (secs < 0 && ns > 0) {
        ns -= ADU_NSECS_PER_SEC;
        ++secs;
    }
    // Years and months are joined as one fraction of years, so mixed signs settle too: 1 year and
    // -1 month is 0.9167, giving 0 years and 11 months. The months are rounded because the
    // fraction is rarely exact in binary.
    const f8 x = d->year + d->month / 12.0;
    const f8 years = std::trunc(x);
    const f8 months = round_half_away((x - years) * 12);
    d->year = static_cast<i2>(clamp32(years));
    d->month = static_cast<i2>(clamp32(months));
    d->day = n32(days);
    d->seconds = n32(secs);
    d->nanoseconds = n32(ns);
    // Truncated toward zero, so less than a day counts as 0. Years and months enter at the average
    // year length; the nanoseconds are not part of the sum.
    const i4 length = clamp32(std::trunc(x * ADU_DAYS_PER_YEAR + static_cast<f8>(days) + secs / 86400.0));

    u_i1 st = d->status;
    // Brings a pair of unit bits in line with its values. A non-zero unit marks itself, and a zero
    // one loses its bit beside a non-zero partner. When both are zero and the larger is marked,
    // that mark alone stays, so a zero interval does not lose its unit.
    const auto unit_bits = [&st](i8 big, i8 small, u_i1 big_bit, u_i1 small_bit, bool keep_small) {
        if (big != 0) {
            st |= big_bit;
            if (small != 0) {
                if (!keep_small) st |= small_bit;
            } else {
                st &= static_cast<u_i1>(~small_bit);
            }
        } else if (small != 0) {
            st |= small_bit;
            st &= static_cast<u_i1>(~big_bit);
        } else if ((st & big_bit) != 0) {
            st &= static_cast<u_i1>(~small_bit);
        }
    };
    unit_bits(d->year, d->month, ADU_DS_YEAR, ADU_DS_MONTH, false);
    // With keep_small, seconds beside a non-zero day leave the time bit as it was instead of
    // setting it.
    unit_bits(d->day, d->seconds, ADU_DS_DAY, ADU_DS_TIME, true);
    d->status = st;
    if (trace_on(kTraceNormalise)) TRdisplay("normldint: interval converted to days = %d\n", length);
    return length;
}

// ---------------------------------------------------------------------------
// Zones and pending fields.

DB_STATUS ad0_tz_offset(ADF_SESSION_BLOCK* scb, const ADU_DATE_INTERNAL* d, i4 local, i4* offset) {
    *offset = 0;
    // Without a known date there is nothing to look up, so the offset of the present moment is
    // used, or 0 when there is no session either.
    if (d == nullptr || (d->flags & ADU_DI_DATE_PENDING) != 0) {
        if (scb == nullptr) return E_DB_OK;
        return ad0_1cur_init(scb, nullptr, 1, 0, offset);
    }
    // Month 0 is let through, as a record may carry no month; anything else outside 1..12 is
    // refused before the lookup.
    if (d->month < 0 || d->month > 12) return aduErrorFcn(scb, E_AD1014_BAD_MONTH, kFile, __LINE__, 0);
    // Without a zone table the offset stays 0, so local time equals GMT. The lookup below uses
    // saturated epoch seconds, so dates before December 1901 or after January 2038 take the offset
    // found at the nearest end of that range.
    if (scb == nullptr || scb->scb_time_zone == nullptr) return E_DB_OK;
    *offset = TMtz_search(scb->scb_time_zone, local ? TM_TIMETYPE_LOCAL : TM_TIMETYPE_GMT, adu_5time_of_date(d));
    return E_DB_OK;
}

DB_STATUS adu_dtntrnl_pend_date(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* d) {
    if ((d->flags & ADU_DI_DATE_PENDING) == 0) return E_DB_OK;
    ADU_TIME_FIELDS f{};
    i4 offset = 0;
    // With a session the current date comes from ad0_1cur_init; without one it is the GMT date of
    // the clock hook.
    if (scb != nullptr) {
        const DB_STATUS st = ad0_1cur_init(scb, &f, 0, 0, &offset);
        if (st != E_DB_OK) return st;
    } else {
        i8 now = 0;
        i4 ns = 0;
        adu_clock(&now, &ns);
        adu_cvtime(static_cast<i4>(now), 0, &f);
    }
    // The fields count years from 1900 and months from 0, the record from 0 and from 1.
    d->year = static_cast<i2>(f.tm_year + 1900);
    d->month = static_cast<i2>(f.tm_mon + 1);
    d->day = f.tm_mday;
    d->status |= ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY;
    d->flags &= static_cast<u_i1>(~ADU_DI_DATE_PENDING);
    return E_DB_OK;
}

DB_STATUS adu_dtntrnl_pend_time(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* d) {
    if ((d->flags & ADU_DI_TIME_PENDING) == 0) return E_DB_OK;
    i4 offset = 0;
    if (scb != nullptr) {
        // The 1 asks for a lookup by local time, because the missing time stands for local
        // midnight of the record's date.
        const DB_STATUS st = ad0_tz_offset(scb, d, 1, &offset);
        if (st != E_DB_OK) return st;
    }
    d->zone_minutes = static_cast<i2>(offset / 60);
    // Records keep time in GMT, so local midnight lies offset seconds before 0: an offset of 3600
    // gives -3600, which is 23:00 GMT of the day before once normalised.
    d->seconds = -offset;
    d->status |= ADU_DS_TIME;
    d->flags &= static_cast<u_i1>(~ADU_DI_TIME_PENDING);
    // The seconds are negative for a positive offset, so the record must go through adu_1normldate
    // before its fields are compared or stored.
    d->flags |= ADU_DI_ZONE_SET | ADU_DI_NORMALISE;
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// The converters.

DB_STATUS adu_6to_dtntrnl(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADU_DATE_INTERNAL* d) {
    if (v == nullptr || d == nullptr || v->db_data == nullptr)
        return scb != nullptr ? aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0) : E_AD9999_INTERNAL_ERROR;
    const i4 t = abs_type(v);
    // A value shorter than its form is a malformed peer value, reported as
    // the missing data it amounts to.
    if (!length_fits(t, v->db_length))
        return scb != nullptr ? aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0) : E_AD9999_INTERNAL_ERROR;
    const u_i1* p = static_cast<const u_i1*>(v->db_data);
    *d = ADU_DATE_INTERNAL{};
    d->datatype = static_cast<i2>(t);
    i4 offset = 0;
    DB_STATUS st = E_DB_OK;
    // In the older zone form the stored time is local and is moved to GMT here: 36000 seconds at
    // 330 minutes become 36000 - 19800 = 16200. In the newer form it is taken as GMT already.
    const auto older_zone = [d](Zone z) {
        d->zone_minutes = static_cast<i2>(z.minutes);
        if (z.older) {
            d->seconds = n32(static_cast<i8>(d->seconds) - static_cast<i8>(z.minutes) * 60);
            d->flags |= ADU_DI_NORMALISE;
        }
        d->flags |= ADU_DI_ZONE_SET;
    };
    switch (t) {
        case DB_DTE_TYPE: {
            d->status = p[0];
            d->year = rd16(p + 2);
            d->month = rd16(p + 4);
            u_i2 low;
            std::memcpy(&low, p + 6, 2);
            // The day is split into a signed high byte and an unsigned low half: 70000 is 1 and
            // 4464, and -1 is a high byte of -1 with a low half of 65535.
            d->day = static_cast<i4>(static_cast<i1>(p[1])) * 65536 + low;
            const i4 ms = rd32(p + 8);
            // Division truncates, so a negative count gives both parts the same sign: -1500 ms is
            // -1 second and -500000000 ns.
            d->seconds = ms / 1000;
            d->nanoseconds = (ms % 1000) * 1000000;
            // Intervals have no zone and nothing pending. An absolute value with a time is GMT and
            // gets its zone now; one without a time waits for local midnight, set by
            // adu_dtntrnl_pend_time when needed.
            if ((d->status & ADU_DS_ABSOLUTE) != 0) {
                if ((d->status & ADU_DS_TIME) != 0) {
                    if (d->seconds < 0 || d->seconds >= ADU_SECS_PER_DAY) d->flags |= ADU_DI_NORMALISE;
                    st = ad0_tz_offset(scb, d, 0, &offset);
                    d->zone_minutes = static_cast<i2>(offset / 60);
                    d->flags |= ADU_DI_ZONE_SET;
                } else {
                    d->flags |= ADU_DI_TIME_PENDING;
                }
            }
            break;
        }
        case DB_ADTE_TYPE:
            d->year = rd16(p);
            d->month = static_cast<i1>(p[2]);
            d->day = static_cast<i1>(p[3]);
            d->status = ADU_DS_ABSOLUTE | ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY;
            // A plain date names a local day, so the time is left pending instead of being set to
            // 0 GMT.
            d->flags = ADU_DI_TIME_PENDING;
            break;
        case DB_TMWO_TYPE:
        case DB_TMW_TYPE:
        case DB_TME_TYPE:
            d->seconds = rd32(p);
            d->nanoseconds = rd32(p + 4);
            d->status = ADU_DS_ABSOLUTE | ADU_DS_TIME;
            // A time has no date of its own; the current one is filled in later, and just where
            // the target or the compare needs it.
            d->flags = ADU_DI_DATE_PENDING;
            if (t == DB_TMW_TYPE) {
                older_zone(read_zone(p + 8));
            } else {
                st = ad0_tz_offset(scb, nullptr, 0, &offset);
                d->zone_minutes = static_cast<i2>(offset / 60);
                // This type stores local time and has to be moved to GMT; the other one reaching
                // this branch is stored in GMT and merely notes its zone.
                if (t == DB_TMWO_TYPE) {
                    d->seconds = n32(static_cast<i8>(d->seconds) - static_cast<i8>(d->zone_minutes) * 60);
                    d->flags |= ADU_DI_NORMALISE;
                } else {
                    d->flags |= ADU_DI_ZONE_SET;
                }
            }
            break;
        case DB_TSWO_TYPE:
        case DB_TSW_TYPE:
        case DB_TSTMP_TYPE:
            d->year = rd16(p);
            d->month = static_cast<i1>(p[2]);
            d->day = static_cast<i1>(p[3]);
            d->seconds = rd32(p + 4);
            d->nanoseconds = rd32(p + 8);
            d->status = ADU_DS_ABSOLUTE | ADU_DS_UNITS;
            if (t == DB_TSW_TYPE) {
                older_zone(read_zone(p + 12));
            } else if (t == DB_TSWO_TYPE) {
                // The stored moment is local, so the offset is looked up by local time. The case
                // below holds GMT and searches by GMT; swapping the two would pick the wrong
                // offset near a zone change.
                st = ad0_tz_offset(scb, d, 1, &offset);
                d->zone_minutes = static_cast<i2>(offset / 60);
                d->seconds = n32(static_cast<i8>(d->seconds) - static_cast<i8>(d->zone_minutes) * 60);
                d->flags |= ADU_DI_NORMALISE;
            } else {
                st = ad0_tz_offset(scb, d, 0, &offset);
                d->zone_minutes = static_cast<i2>(offset / 60);
                d->flags |= ADU_DI_ZONE_SET;
            }
            break;
        case DB_INYM_TYPE:
            d->year = rd16(p);
            d->month = static_cast<i1>(p[2]);
            d->status = ADU_DS_INTERVAL | ADU_DS_YEAR | ADU_DS_MONTH;
            break;
        case DB_INDS_TYPE:
            d->day = rd32(p);
            d->seconds = rd32(p + 4);
            d->nanoseconds = rd32(p + 8);
            d->status = ADU_DS_INTERVAL | ADU_DS_DAY | ADU_DS_TIME;
            break;
        default:
            // Without a session there is no place to report to, so the caller gets E_DB_OK and a
            // record that holds nothing but the type.
            if (scb == nullptr) return E_DB_OK;
            return aduErrorFcn(scb, E_AD1001_BAD_DATATYPE, kFile, __LINE__, 2, 4, &t);
    }
    // A failed zone lookup surfaces here, after the record has been filled, so the status must be
    // checked before the record is used.
    return st;
}

DB_STATUS adu_7from_dtntrnl(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res, ADU_DATE_INTERNAL* d) {
    if (res == nullptr || d == nullptr || res->db_data == nullptr)
        return scb != nullptr ? aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0) : E_AD9999_INTERNAL_ERROR;
    // The record is worked on in place: pending fields are resolved, seconds may be shifted and
    // status bits added. A caller that still needs the original has to keep a copy.
    const i4 t = abs_type(res);
    DB_STATUS st = E_DB_OK;
    if (t == DB_TSW_TYPE || t == DB_TSTMP_TYPE) {
        // One call is enough for a record from adu_6to_dtntrnl, which marks at most one of the two
        // fields as pending.
        st = (d->flags & ADU_DI_TIME_PENDING) != 0 ? adu_dtntrnl_pend_time(scb, d) : adu_dtntrnl_pend_date(scb, d);
    } else if (t == DB_TMW_TYPE || t == DB_TME_TYPE) {
        st = adu_dtntrnl_pend_time(scb, d);
    } else if (t != DB_TMWO_TYPE && t != DB_INYM_TYPE && t != DB_INDS_TYPE) {
        // These targets take a pending time as it stands: 0 seconds with zone 0 already reads as
        // local midnight.
        st = adu_dtntrnl_pend_date(scb, d);
    }
    if (st != E_DB_OK) return st;

    const auto normalise_marked = [d] {
        if ((d->flags & ADU_DI_NORMALISE) == 0) return;
        if ((d->status & ADU_DS_ABSOLUTE) != 0)
            adu_1normldate(d);
        else
            adu_2normldint(d);
    };
    // Normalises without asking for the flag, since the offset can cross midnight: 82800 seconds
    // at 120 minutes become 90000, which is second 3600 of the next day.
    const auto to_local = [d] {
        d->seconds = n32(static_cast<i8>(d->seconds) + static_cast<i8>(d->zone_minutes) * 60);
        adu_1normldate(d);
    };
    // Assembled aligned, copied into the (possibly unaligned) result.
    u_i1 out[ADU_TSTMP_LEN] = {};
    i4 len = 0;
    switch (t) {
        case DB_DTE_TYPE: {
            normalise_marked();
            if ((d->status & ADU_DS_ABSOLUTE) != 0) {
                // Cuts the fraction to db_prec digits without rounding: precision 3 gives a unit
                // of 1000000 and turns 123456789 into 123000000. Any precision outside 1..9 drops
                // the fraction.
                const i4 p = res->db_prec;
                if (p >= 1 && p <= 9) {
                    i4 unit = 1;
                    for (i4 k = p; k < 9; ++k) unit *= 10;
                    d->nanoseconds -= d->nanoseconds % unit;
                } else {
                    d->nanoseconds = 0;
                }
            }
            const i4 ms = n32(static_cast<i8>(d->nanoseconds / 1000000) + static_cast<i8>(d->seconds) * 1000);
            u_i1 status = d->status;
            // A time other than zero marks itself, while a zero time keeps whatever mark the
            // record had.
            if (ms != 0) status |= ADU_DS_TIME;
            // An absolute record flagged this way and without date bits keeps them off, although
            // its year, month and day are filled in.
            const bool today_only = (d->flags & ADU_DI_TODAY_FILLED) != 0 && (status & ADU_DS_ABSOLUTE) != 0 &&
                                    (status & (ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY)) == 0;
            if (!today_only) {
                if (d->year != 0) status |= ADU_DS_YEAR;
                if (d->month != 0) status |= ADU_DS_MONTH;
                if ((d->day & 0xFFFF) != 0) status |= ADU_DS_DAY;
            }
            out[0] = status;
            // Together with the low half this keeps 24 bits of the day, enough for -8388608 to
            // 8388607; higher bits are lost.
            out[1] = static_cast<u_i1>((static_cast<u_i4>(d->day) >> 16) & 0xFF);
            wr16(out + 2, d->year);
            wr16(out + 4, d->month);
            const u_i2 low = static_cast<u_i2>(static_cast<u_i4>(d->day) & 0xFFFF);
            std::memcpy(out + 6, &low, 2);
            wr32(out + 8, ms);
            d->status = status;
            len = ADU_DTE_LEN;
            break;
        }
        case DB_ADTE_TYPE:
            // A date is the local day of the moment, so a record with a time is shifted to local
            // before its day is taken. One without a time already names the local day and must not
            // be shifted.
            if ((d->status & ADU_DS_TIME) != 0) {
                if ((d->flags & ADU_DI_ZONE_SET) != 0) {
                    d->seconds = n32(static_cast<i8>(d->seconds) + static_cast<i8>(d->zone_minutes) * 60);
                    // The zone mark goes with the shift, so the record no longer claims to be GMT
                    // with a zone to add.
                    d->flags = static_cast<u_i1>((d->flags & ~ADU_DI_ZONE_SET) | ADU_DI_NORMALISE);
                } else {
                    i4 offset = 0;
                    if (scb != nullptr) {
                        st = ad0_tz_offset(scb, d, 0, &offset);
                        if (st != E_DB_OK) return st;
                    }
                    d->seconds = n32(static_cast<i8>(d->seconds) + offset);
                    d->flags |= ADU_DI_NORMALISE;
                }
            }
            if ((d->flags & ADU_DI_NORMALISE) != 0) adu_1normldate(d);
            wr16(out, d->year);
            out[2] = static_cast<u_i1>(d->month);
            out[3] = static_cast<u_i1>(d->day);
            len = ADU_ADTE_LEN;
            break;
        case DB_TMWO_TYPE:
        case DB_TMW_TYPE:
        case DB_TME_TYPE:
            if (t == DB_TMWO_TYPE) {
                to_local();
                // Zone 0 is stored as ADU_TZ_BASE, not as two zero bytes, which read_zone could
                // take for the older form.
                write_zone(out + 8, 0);
            } else {
                // The time is stored in GMT and the zone written beside it; only the type with a
                // zone keeps its own, the other gets 0.
                write_zone(out + 8, t == DB_TMW_TYPE ? d->zone_minutes : 0);
                normalise_marked();
            }
            wr32(out, d->seconds);
            wr32(out + 4, d->nanoseconds);
            len = ADU_TIME_LEN;
            break;
        case DB_TSWO_TYPE:
        case DB_TSW_TYPE:
        case DB_TSTMP_TYPE:
            if (t == DB_TSWO_TYPE) {
                to_local();
                write_zone(out + 12, 0);
            } else {
                write_zone(out + 12, t == DB_TSW_TYPE ? d->zone_minutes : 0);
                normalise_marked();
            }
            wr16(out, d->year);
            out[2] = static_cast<u_i1>(d->month);
            out[3] = static_cast<u_i1>(d->day);
            wr32(out + 4, d->seconds);
            wr32(out + 8, d->nanoseconds);
            len = ADU_TSTMP_LEN;
            break;
        case DB_INYM_TYPE:
        case DB_INDS_TYPE:
            // A point in time has no length, so it cannot become an interval. Without a session
            // the result is left unwritten and E_DB_OK returned.
            if ((d->status & ADU_DS_ABSOLUTE) != 0)
                return scb != nullptr ? aduErrorFcn(scb, E_AD505E_NOABSDATES, kFile, __LINE__, 0) : E_DB_OK;
            adu_2normldint(d);
            if (t == DB_INYM_TYPE) {
                // Days and time of the interval have no place in this form and are dropped.
                wr16(out, d->year);
                out[2] = static_cast<u_i1>(d->month);
                len = ADU_INYM_LEN;
            } else {
                // Years and months become days at average lengths, rounded once as a sum, so that
                // two separate roundings do not add up.
                const f8 days = static_cast<f8>(d->day) +
                                round_half_away(d->year * ADU_DAYS_PER_YEAR + d->month * ADU_DAYS_PER_MONTH);
                wr32(out, clamp32(days));
                wr32(out + 4, d->seconds);
                wr32(out + 8, d->nanoseconds);
                len = ADU_INDS_LEN;
            }
            break;
        default:
            if (scb == nullptr) return E_DB_OK;
            return aduErrorFcn(scb, E_AD1001_BAD_DATATYPE, kFile, __LINE__, 2, 4, &t);
    }
    // The shorter time and timestamp forms take the value without its zone.
    if (res->db_length < len) len = res->db_length < 0 ? 0 : res->db_length;
    // Copies the smaller of the form and the room given, with a negative length counting as 0.
    // Bytes beyond the form in a longer result stay as they were.
    std::memcpy(res->db_data, out, static_cast<size_t>(len));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Comparison: the compare service of the ten types.

DB_STATUS adu_4date_cmp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    ADU_DATE_INTERNAL x, y;
    // The const_cast is harmless here, as the unpacking reads the value and writes to the record
    // alone.
    DB_STATUS st = adu_6to_dtntrnl(scb, const_cast<DB_VALUE_DESC*>(a), &x);
    if (st != E_DB_OK) return st;
    st = adu_6to_dtntrnl(scb, const_cast<DB_VALUE_DESC*>(b), &y);
    if (st != E_DB_OK) return st;
    // A status of 0 marks an empty date. Empty dates sort below everything else and among
    // themselves by their nanoseconds; without this exit they would be taken for intervals.
    const bool ex = x.status == 0, ey = y.status == 0;
    if (ex || ey) {
        *cmp = ex && ey ? sign_of(static_cast<i8>(x.nanoseconds) - y.nanoseconds) : ex ? -1 : 1;
        return E_DB_OK;
    }
    const bool ax = (x.status & ADU_DS_ABSOLUTE) != 0, ay = (y.status & ADU_DS_ABSOLUTE) != 0;
    // Intervals and absolute dates share no scale, so every interval sorts below every absolute
    // date.
    if (ax != ay) {
        *cmp = ax ? 1 : -1;
        return E_DB_OK;
    }
    i8 diff[5];
    if (!ax) {
        const i4 lx = adu_2normldint(&x), ly = adu_2normldint(&y);
        diff[0] = static_cast<i8>(lx) - ly;
        diff[1] = static_cast<i8>(x.seconds) - y.seconds;
        diff[2] = static_cast<i8>(x.nanoseconds) - y.nanoseconds;
        diff[3] = diff[4] = 0;
    } else {
        // Resolved only where one side is pending and the other is not. Two plain dates compare by
        // their fields without a zone lookup, and two times without filling in today's date.
        if (((x.flags ^ y.flags) & ADU_DI_TIME_PENDING) != 0 && (st = pend_both_time(scb, &x, &y)) != E_DB_OK)
            return st;
        if (((x.flags ^ y.flags) & ADU_DI_DATE_PENDING) != 0 && (st = pend_both_date(scb, &x, &y)) != E_DB_OK)
            return st;
        // This follows the pending step, which may itself ask for normalising; comparing unfolded
        // seconds would put equal moments on different days.
        if ((x.flags & ADU_DI_NORMALISE) != 0) adu_1normldate(&x);
        if ((y.flags & ADU_DI_NORMALISE) != 0) adu_1normldate(&y);
        diff[0] = static_cast<i8>(x.year) - y.year;
        diff[1] = static_cast<i8>(x.month) - y.month;
        diff[2] = static_cast<i8>(x.day) - y.day;
        diff[3] = static_cast<i8>(x.seconds) - y.seconds;
        diff[4] = static_cast<i8>(x.nanoseconds) - y.nanoseconds;
    }
    *cmp = 0;
    // The differences stand from the largest unit down, so the first one that is not zero decides.
    // Intervals use three of them, and the two zeros after them change nothing.
    for (i8 v : diff)
        if (v != 0) {
            *cmp = sign_of(v);
            break;
        }
    return E_DB_OK;
}
