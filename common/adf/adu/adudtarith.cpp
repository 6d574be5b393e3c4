// Date arithmetic: addition and subtraction of dates and intervals (with
// the month-end clamp, the 1752 calendar change and the starting offset
// kept across daylight saving), unary plus and minus, and the scaling and
// division of intervals.
//
// Interval lengths: a year is 365.2425 days and a month 30.436875 days; in
// nanoseconds a year is 3.1556952e16, a month 2.629746e15, a day 8.64e13.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cl/hdr/tm.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adudtparse.h"
#include "common/hdr/adufi.h"

namespace {

// Adds, subtracts, negates, scales and divides dates and intervals. Operands are decoded by
// adu_6to_dtntrnl into ADU_DATE_INTERNAL records, changed in place and encoded into the result by
// adu_7from_dtntrnl. The status bits steer the work: absolute or interval, which units are
// present, and 0 for an empty value. Addition and subtraction check the type pairing first, then
// meet in add_date for dates and sum_intervals for intervals. Multiplication and division turn an
// interval into one floating count of nanoseconds; ad0_date_mul_intrv splits the scaled count back
// into units.
constexpr const char* kFile = "adudtarith";
constexpr f8 kYearNs = 3.1556952e16;
constexpr f8 kMonthNs = 2.629746e15;
constexpr f8 kDayNs = 8.64e13;
constexpr f8 kSecNs = 1e9;

// The type code may be stored negated, so type tests go through its magnitude.
i4 abs_type(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }
bool is_time(i4 t) { return t == DB_TMWO_TYPE || t == DB_TMW_TYPE || t == DB_TME_TYPE; }
bool is_interval_type(i4 t) { return t == DB_INYM_TYPE || t == DB_INDS_TYPE; }
bool date_or_interval(i4 t) { return t == DB_DTE_TYPE || is_interval_type(t); }
bool absolute(const ADU_DATE_INTERNAL& d) { return (d.status & ADU_DS_ABSOLUTE) != 0; }
bool interval(const ADU_DATE_INTERNAL& d) { return (d.status & ADU_DS_INTERVAL) != 0; }

DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }

i4 n32(i8 v) { return static_cast<i4>(v); }

// Converts toward zero and saturates, because casting an out-of-range float to an integer is
// undefined: 3e9 gives 2147483647, which a range check can then judge. NaN gives 0.
i4 trunc32(f8 x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return static_cast<i4>(-2147483647 - 1);
    return static_cast<i4>(x);
}

// A float operand of 4 or 8 bytes.
bool read_float(const DB_VALUE_DESC* v, f8* out) {
    if (v->db_length == 4) {
        f4 x;
        std::memcpy(&x, v->db_data, 4);
        *out = x;
        return true;
    }
    if (v->db_length == 8) {
        std::memcpy(out, v->db_data, 8);
        return true;
    }
    return false;
}

// (year, month, day) against a day of September 1752: negative, 0, positive.
i4 cmp_1752(const ADU_DATE_INTERNAL& d, i4 day) {
    // add_date asks about three days: 14, the first after the change, 2, the last before it, and
    // 3. For example, 5 September 1752 against 14 gives -1, and against 2 gives 1.
    if (d.year != 1752) return d.year < 1752 ? -1 : 1;
    if (d.month != 9) return d.month < 9 ? -1 : 1;
    return d.day < day ? -1 : d.day > day ? 1 : 0;
}

// The empty result.
DB_STATUS write_empty(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res) {
    // A record with status 0 is the same mark by which add_date and adu_7date_subu recognise an
    // empty operand.
    ADU_DATE_INTERNAL e{};
    return adu_7from_dtntrnl(scb, res, &e);
}

// a := a + sign x b for two interval records. Months and days are summed
// wide and checked before they are narrowed into the record, whose years
// are 16 bits and whose days the varneldate form keeps in 24.
DB_STATUS sum_intervals(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* a, const ADU_DATE_INTERNAL& b, i4 sign, i4 line) {
    // Years and months are joined into one month count, so mixed signs settle themselves: 1 year 2
    // months less 5 months is 12 + 2 - 5 = 9 months. Division truncates toward zero, so -14 months
    // becomes -1 year and -2 months, both of one sign.
    const i8 months = (static_cast<i8>(a->year) + sign * static_cast<i8>(b.year)) * 12 + a->month + sign * b.month;
    const i8 years = months / 12, days = static_cast<i8>(a->day) + sign * static_cast<i8>(b.day);
    // Years and months of one sign: normalising leaves the years as they are.
    if (years < -ADU_MAX_INTERVAL_YEARS || years > ADU_MAX_INTERVAL_YEARS || days != static_cast<i4>(days))
        return adu_interval_range(scb, years, days, ADU_MAX_INTERVAL_YEARS, kFile, line);
    a->year = static_cast<i2>(years);
    a->month = static_cast<i2>(months % 12);
    a->day = static_cast<i4>(days);
    a->seconds = n32(static_cast<i8>(a->seconds) + sign * static_cast<i8>(b.seconds));
    a->nanoseconds = n32(static_cast<i8>(a->nanoseconds) + sign * static_cast<i8>(b.nanoseconds));
    adu_2normldint(a);
    // The range is checked again because normalising can carry seconds into days that passed the
    // first check.
    return adu_interval_range(scb, a->year, a->day, ADU_MAX_INTERVAL_YEARS, kFile, line);
}

// A varchar operand becomes a varneldate in `buf`; other operands stay.
DB_STATUS parse_operand(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC** v, DB_VALUE_DESC* parsed) {
    if (abs_type(*v) != DB_VCH_TYPE) return E_DB_OK;
    // Operand mode: the result's precision comes from the text.
    const DB_STATUS st = adu_0parsedate(scb, *v, parsed, 1);
    // Only the caller's pointer is redirected; its original descriptor stays as it was. The parsed
    // value lies in the caller's buffer, which must live until the operand has been decoded.
    if (st == E_DB_OK) *v = parsed;
    return st;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records.

DB_STATUS adu_interval_range(ADF_SESSION_BLOCK* scb, i8 years, i8 days, i4 year_limit, const char* file, i4 line) {
    // The parameters are 4 bytes, as the parser passes them.
    const auto narrow = [](i8 v) { return static_cast<i4>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); };
    // Years are tested before days, so when both are out of range the years are reported. A caller
    // that wants just one of them checked passes 0 for the other.
    if (years < -year_limit || years > year_limit) {
        // The clamped number serves the message alone; the test above used the full 64 bits. A
        // count of 5000000000 is reported as 2147483647.
        const i4 y = narrow(years);
        return aduErrorFcn(scb, E_AD505A_DATEYROVFLO, file, line, 2, 4, &y);
    }
    if (days < -ADU_MAX_INTERVAL_DAYS || days > ADU_MAX_INTERVAL_DAYS) {
        const i4 d = narrow(days);
        return aduErrorFcn(scb, E_AD5062_INTERVAL_RANGE, file, line, 4, 4, &d, 0, "days");
    }
    return E_DB_OK;
}

DB_STATUS ad0_dte_negdtntrnl(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* d) {
    if (!interval(*d)) return report(scb, E_AD5094_INTERVAL_NEEDED, __LINE__);
    d->year = static_cast<i2>(-d->year);
    d->month = static_cast<i2>(-d->month);
    // Widened first, since negating the smallest 32-bit value in 32 bits would overflow.
    d->day = n32(-static_cast<i8>(d->day));
    d->seconds = n32(-static_cast<i8>(d->seconds));
    d->nanoseconds = n32(-static_cast<i8>(d->nanoseconds));
    return E_DB_OK;
}

// Reduces an interval to nanoseconds, counting a month as 30.436875 days: 1 year 2 months is 14
// months, 426.11625 days, or 3.6816444e16. With whole 0 the datatype picks the fields: a
// year-month interval skips days and time, a day-time interval skips years and months, and a
// varneldate counts both. A non-zero whole counts both for every type.
DB_STATUS ad0_dte_dtntrnl2f(ADF_SESSION_BLOCK* scb, const ADU_DATE_INTERNAL* d, f8* nanos, i4 whole) {
    if (!interval(*d)) return report(scb, E_AD5094_INTERVAL_NEEDED, __LINE__);
    f8 x = 0;
    if (whole || d->datatype != DB_INDS_TYPE) {
        // A field whose status bit is off counts as 0, whatever the record holds there.
        const f8 years = (d->status & ADU_DS_YEAR) != 0 ? d->year : 0;
        const f8 months = (d->status & ADU_DS_MONTH) != 0 ? d->month : 0;
        x = (years * 12 + months) * ADU_DAYS_PER_MONTH;
        if (!whole && d->datatype == DB_INYM_TYPE) {
            *nanos = x * ADU_SECS_PER_DAY * kSecNs;
            return E_DB_OK;
        }
    }
    if ((d->status & ADU_DS_DAY) != 0) x += d->day;
    x *= ADU_SECS_PER_DAY;
    if ((d->status & ADU_DS_TIME) != 0)
        *nanos = (x + d->seconds) * kSecNs + d->nanoseconds;
    else
        *nanos = x * kSecNs;
    return E_DB_OK;
}

// Scales the interval, then takes out years, months, days and seconds in turn, leaving each
// remainder to the next unit. One month as a varneldate times 1.5 gives 1 month and half a month
// over, which is 15 days and about 18873 seconds. The record d is overwritten, even when a range
// check fails.
DB_STATUS ad0_date_mul_intrv(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* d, DB_VALUE_DESC* res, f8 factor) {
    if (!interval(*d)) return report(scb, E_AD5094_INTERVAL_NEEDED, __LINE__);
    f8 n = 0;
    DB_STATUS st = ad0_dte_dtntrnl2f(scb, d, &n, 0);
    if (st != E_DB_OK) return st;
    n *= factor;
    // Unit bits are rebuilt from the outcome: one day times 0.5 ends with the time bit set and the
    // day bit off.
    d->status &= static_cast<u_i1>(~ADU_DS_UNITS);
    d->year = d->month = 0;
    d->day = d->seconds = d->nanoseconds = 0;
    // A day-time interval has no years or months to fill, so its whole count goes on to the days.
    if (d->datatype != DB_INDS_TYPE) {
        // Truncating toward zero keeps the remainder on the sign of the total, so a negative
        // interval gets no positive parts. A huge quotient saturates in trunc32 and is then caught
        // by the range check.
        const i4 years = trunc32(std::trunc(n / kYearNs));
        st = adu_interval_range(scb, years, 0, ADU_MAX_INTERVAL_YEARS, kFile, __LINE__);
        if (st != E_DB_OK) return st;
        n -= years * kYearNs;
        // Less than a year remains here, and twelve times kMonthNs is exactly kYearNs, so the two
        // constants must be changed together.
        const i4 months = trunc32(std::trunc(n / kMonthNs));
        d->year = static_cast<i2>(years);
        d->month = static_cast<i2>(months);
        if (years != 0) d->status |= ADU_DS_YEAR;
        if (months != 0) d->status |= ADU_DS_MONTH;
        // A year-month interval ends at whole months; the fraction of a month left in n is
        // dropped.
        if (d->datatype == DB_INYM_TYPE) return adu_7from_dtntrnl(scb, res, d);
        n -= months * kMonthNs;
    }
    const i4 days = trunc32(std::trunc(n / kDayNs));
    if ((st = adu_interval_range(scb, 0, days, ADU_MAX_INTERVAL_YEARS, kFile, __LINE__)) != E_DB_OK) return st;
    n -= days * kDayNs;
    const i4 secs = trunc32(std::trunc(n / kSecNs));
    n -= secs * kSecNs;
    d->day = days;
    d->seconds = secs;
    d->nanoseconds = trunc32(std::trunc(n));
    if (days != 0) d->status |= ADU_DS_DAY;
    if (secs != 0 || d->nanoseconds != 0) d->status |= ADU_DS_TIME;
    return adu_7from_dtntrnl(scb, res, d);
}

// Adds interval b to a, which may be a date, a time or another interval; the sum is built in a and
// takes its datatype. Callers must pass the absolute operand as a, since an absolute b is refused.
DB_STATUS add_date(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res, ADU_DATE_INTERNAL* a, ADU_DATE_INTERNAL* b) {
    DB_STATUS st;
    if ((a->flags & ADU_DI_TIME_PENDING) != 0 && (b->status & ADU_DS_TIME) != 0 &&
        (st = adu_dtntrnl_pend_time(scb, a)) != E_DB_OK)
        return st;
    if (absolute(*b)) return report(scb, E_AD5050_DATEADD, __LINE__);
    if (b->datatype == DB_INDS_TYPE && b->day != 0 && is_time(a->datatype))
        return report(scb, E_AD5078_ANSI_TIME_ADD, __LINE__);
    // Empty operands are tested after the type errors above, so an invalid pairing is reported
    // even when one side is empty.
    if (a->status == 0 || b->status == 0) return write_empty(scb, res);
    if (!absolute(*a)) {
        // The sum shows the units of both operands: 1 year plus 2 days keeps the year and day
        // bits.
        a->status |= b->status;
        if ((st = sum_intervals(scb, a, *b, 1, __LINE__)) != E_DB_OK) return st;
        return adu_7from_dtntrnl(scb, res, a);
    }

    // Work in local time, so that a sum across a change of daylight saving
    // keeps the starting offset.
    i4 offset = 0;
    bool shifted = false;
    if (absolute(*a) && (a->status & ADU_DS_TIME) != 0) {
        if (b->datatype == DB_DTE_TYPE &&
            (a->datatype != DB_DTE_TYPE || (b->status & (ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY)) != 0) &&
            (st = adu_dtntrnl_pend_date(scb, a)) != E_DB_OK)
            return st;
        // A value with its own zone uses that zone's minutes, so 60 gives an offset of 3600
        // seconds. Otherwise the session zone is asked for the offset at this very instant, and
        // the two types excluded below keep 0.
        if ((a->flags & ADU_DI_ZONE_SET) != 0) {
            a->flags &= static_cast<u_i1>(~ADU_DI_ZONE_SET);
            offset = a->zone_minutes * 60;
        } else if (a->datatype != DB_TMWO_TYPE && a->datatype != DB_TSWO_TYPE) {
            offset = TMtz_search(scb->scb_time_zone, TM_TIMETYPE_GMT, adu_5time_of_date(a));
        }
        a->seconds = n32(static_cast<i8>(a->seconds) + offset);
        // The month and day steps below need the local calendar day: 02:00 GMT on 1 March at
        // offset -18000 is 21:00 on the last day of February.
        adu_1normldate(a);
        shifted = true;
    }
    bool julian = false;
    if (absolute(*a)) {
        // Remembers on which side of the calendar change the sum starts; the correction after the
        // addition depends on it.
        if (cmp_1752(*a, 14) < 0) {
            julian = true;
            if (cmp_1752(*a, 2) > 0) a->day = 2;  // 3 to 13 September 1752 never were
        }
    }
    // Read after the 1752 adjustment above, which may have moved the day to 2.
    const i4 a_day = a->day;
    a->year = static_cast<i2>(a->year + b->year);
    a->month = static_cast<i2>(a->month + b->month);
    i4 kept = a_day;
    if (absolute(*a) && (b->year != 0 || b->month != 0)) {
        // Months are counted from 0 so that the division gives whole years. January less one month
        // gives m0 = -1, which becomes 11 with the year lowered by one: December of the year
        // before.
        i8 m0 = static_cast<i8>(a->month) - 1, y = a->year;
        y += m0 / 12;
        m0 %= 12;
        if (m0 < 0) {
            m0 += 12;
            --y;
        }
        a->year = static_cast<i2>(y);
        a->month = static_cast<i2>(m0 + 1);
        // The day is cut to the new month's length before b's days are added. 31 January 2023 plus
        // 1 month 1 day goes to 28 February, then 1 March.
        const i4 size = adu_2monthsize(a->month, a->year);
        if (kept > size) kept = size;
    }
    a->seconds = n32(static_cast<i8>(a->seconds) + b->seconds);
    a->nanoseconds = n32(static_cast<i8>(a->nanoseconds) + b->nanoseconds);
    a->day = n32(static_cast<i8>(kept) + b->day);
    // The starting offset is removed, not one looked up for the new date. Noon at offset -18000 is
    // 17:00 GMT; a day later it is still 17:00 GMT, which a clock put forward overnight shows as
    // 13:00.
    if (shifted) a->seconds = n32(static_cast<i8>(a->seconds) - offset);

    adu_1normldate(a);
    if (julian && cmp_1752(*a, 3) >= 0) {
        // The sum crossed the change going forward, so the missing days are skipped: 2 September
        // 1752 plus 1 day reaches 3 and becomes 14.
        a->day += 11;
        adu_1normldate(a);
    } else if (!julian && cmp_1752(*a, 14) < 0) {
        // The same going back: 14 September 1752 less 1 day reaches 13 and becomes 2.
        a->day -= 11;
        adu_1normldate(a);
    }
    // Times of day are exempt, as their year is not part of the value.
    if ((a->year < 1 || a->year > 9999) && !is_time(a->datatype)) return report(scb, E_AD505B_DATEYR, __LINE__);
    // Units brought by b become part of the result, so a date plus hours gains a time.
    a->status = static_cast<u_i1>(((b->status & ADU_DS_UNITS) | a->status | ADU_DS_ABSOLUTE) & ~ADU_DS_INTERVAL);
    return adu_7from_dtntrnl(scb, res, a);
}

// ---------------------------------------------------------------------------
// The SQL routines.

DB_STATUS adu_1date_addu(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    u_i1 buf[ADU_DTE_LEN];
    DB_VALUE_DESC parsed{buf, ADU_DTE_LEN, DB_DTE_TYPE, 0, -1};
    DB_STATUS st = parse_operand(scb, &b, &parsed);
    if (st != E_DB_OK) return st;
    ADU_DATE_INTERNAL x, y;
    if ((st = adu_6to_dtntrnl(scb, a, &x)) != E_DB_OK) return st;
    if ((st = adu_6to_dtntrnl(scb, b, &y)) != E_DB_OK) return st;
    ADU_DATE_INTERNAL *da = &x, *db = &y;
    // Puts the absolute operand first, as add_date requires. Two intervals of equal type are
    // swapped as well, which leaves their sum unchanged.
    if (!absolute(x) && (absolute(y) || y.datatype >= x.datatype)) da = &y, db = &x;
    if (!date_or_interval(db->datatype)) return report(scb, E_AD5069_DATE_ADD_TYPES, __LINE__);
    // The result takes the type of the first operand, and neither a time of day nor a day-time
    // interval can hold years and months.
    if (db->datatype == DB_INYM_TYPE) {
        if (is_time(da->datatype)) return report(scb, E_AD5078_ANSI_TIME_ADD, __LINE__);
        if (da->datatype == DB_INDS_TYPE) return report(scb, E_AD5069_DATE_ADD_TYPES, __LINE__);
    }
    return add_date(scb, res, da, db);
}

DB_STATUS adu_7date_subu(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    u_i1 buf[ADU_DTE_LEN];
    DB_VALUE_DESC parsed{buf, ADU_DTE_LEN, DB_DTE_TYPE, 0, -1};
    DB_STATUS st = parse_operand(scb, &b, &parsed);
    if (st != E_DB_OK) return st;
    ADU_DATE_INTERNAL f, s;
    if ((st = adu_6to_dtntrnl(scb, a, &f)) != E_DB_OK) return st;
    if ((st = adu_6to_dtntrnl(scb, b, &s)) != E_DB_OK) return st;
    // Differing types pass when either is a varneldate, or when an interval is taken from
    // something that is not one.
    if (f.datatype != s.datatype && f.datatype != DB_DTE_TYPE && s.datatype != DB_DTE_TYPE &&
        !(!is_interval_type(f.datatype) && is_interval_type(s.datatype)))
        return report(scb, E_AD5068_DATE_SUB_TYPES, __LINE__);
    if (interval(f) && absolute(s)) return report(scb, E_AD5051_DATESUB, __LINE__);
    if (f.status == 0 || s.status == 0) return write_empty(scb, res);
    if (interval(f)) {
        f.status = static_cast<u_i1>(f.status | (s.status & ADU_DS_UNITS) | ADU_DS_INTERVAL);
        if ((st = sum_intervals(scb, &f, s, -1, __LINE__)) != E_DB_OK) return st;
        return adu_7from_dtntrnl(scb, res, &f);
    }
    if (interval(s)) {
        // Subtracting an interval is adding its negative, so the month-end, 1752 and offset rules
        // of add_date hold here too: 31 March less 1 month is the last day of February.
        if ((st = ad0_dte_negdtntrnl(scb, &s)) != E_DB_OK) return st;
        return add_date(scb, res, &f, &s);
    }
    // Two absolute values: their distance in days and time.
    if (((f.flags ^ s.flags) & ADU_DI_DATE_PENDING) != 0) {
        // Exactly one operand has its date pending, so dates are completed before days are
        // compared. When both are pending, no date is filled in.
        if ((st = adu_dtntrnl_pend_date(scb, &f)) != E_DB_OK) return st;
        if ((st = adu_dtntrnl_pend_date(scb, &s)) != E_DB_OK) return st;
    } else {
        f.flags &= static_cast<u_i1>(~ADU_DI_DATE_PENDING);
    }
    const bool ft = (f.status & ADU_DS_TIME) != 0, stime = (s.status & ADU_DS_TIME) != 0;
    if (ft != stime) {
        // The operand without a time gets one, so that the seconds of both can be subtracted.
        if ((st = adu_dtntrnl_pend_time(scb, ft ? &s : &f)) != E_DB_OK) return st;
    }
    if ((f.flags & ADU_DI_NORMALISE) != 0) adu_1normldate(&f);
    if ((s.flags & ADU_DI_NORMALISE) != 0) adu_1normldate(&s);
    ADU_DATE_INTERNAL r{};
    // Each field is subtracted by itself and may differ in sign: 1 March 06:00 less 28 February
    // 18:00 in 2024 is 2 days and -43200 seconds, left for adu_2normldint to settle. The distance
    // is given in days and time, without months or years.
    r.day = n32(static_cast<i8>(adu_3day_of_date(&f)) - adu_3day_of_date(&s));
    r.seconds = n32(static_cast<i8>(f.seconds) - s.seconds);
    r.nanoseconds = n32(static_cast<i8>(f.nanoseconds) - s.nanoseconds);
    r.status = ADU_DS_INTERVAL | ADU_DS_DAY | ((ft || stime) ? ADU_DS_TIME : 0);
    r.datatype = DB_DTE_TYPE;
    adu_2normldint(&r);
    return adu_7from_dtntrnl(scb, res, &r);
}

namespace {

// The operand of unary plus and minus: a varneldate or interval value that
// holds an interval (0x25094 otherwise).
DB_STATUS unary_operand(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADU_DATE_INTERNAL* d) {
    if (!date_or_interval(abs_type(v))) return report(scb, E_AD5094_INTERVAL_NEEDED, __LINE__);
    const DB_STATUS st = adu_6to_dtntrnl(scb, v, d);
    if (st != E_DB_OK) return st;
    // The type alone does not settle it, since a varneldate can also hold a date or be empty; both
    // are refused here.
    return interval(*d) ? E_DB_OK : report(scb, E_AD5094_INTERVAL_NEEDED, __LINE__);
}

}  // namespace

DB_STATUS adu_date_minus(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    ADU_DATE_INTERNAL d;
    DB_STATUS st = unary_operand(scb, v, &d);
    if (st != E_DB_OK || (st = ad0_dte_negdtntrnl(scb, &d)) != E_DB_OK) return st;
    // ad0_dte_negdtntrnl flips each field by itself, so the record is normalised before it is
    // written.
    adu_2normldint(&d);
    return adu_7from_dtntrnl(scb, res, &d);
}

DB_STATUS adu_date_plus(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    ADU_DATE_INTERNAL d;
    const DB_STATUS st = unary_operand(scb, v, &d);
    return st != E_DB_OK ? st : adu_7from_dtntrnl(scb, res, &d);
}

DB_STATUS adu_date_mul(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    DB_VALUE_DESC *num = nullptr, *dv = nullptr;
    // The number may stand on either side. If both operands are floats, a is taken as the number
    // and b then fails the interval type check.
    if (abs_type(a) == DB_FLT_TYPE)
        num = a, dv = b;
    else if (abs_type(b) == DB_FLT_TYPE)
        num = b, dv = a;
    if (num == nullptr) return report(scb, E_AD5090_DATE_MUL, __LINE__);
    f8 factor = 0;
    if (!read_float(num, &factor)) return report(scb, E_AD1098_FLOAT_LEN, __LINE__);
    if (!date_or_interval(abs_type(dv))) return report(scb, E_AD5090_DATE_MUL, __LINE__);
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, dv, &d);
    if (st != E_DB_OK) return st;
    // An absolute date passes the checks above, as its type is allowed, and is refused inside this
    // call.
    return ad0_date_mul_intrv(scb, &d, res, factor);
}

DB_STATUS adu_date_div(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    DB_STATUS st;
    // A float divisor yields an interval; an interval divisor yields a plain number, the ratio of
    // the two lengths.
    if (abs_type(b) == DB_FLT_TYPE) {
        f8 divisor = 0;
        if (!read_float(b, &divisor)) return report(scb, E_AD1098_FLOAT_LEN, __LINE__);
        if (divisor == 0) return report(scb, E_AD5092_DATE_DIV_BY_ZERO, __LINE__);
        if (!date_or_interval(abs_type(a))) return report(scb, E_AD5091_DATE_DIV, __LINE__);
        ADU_DATE_INTERNAL d;
        if ((st = adu_6to_dtntrnl(scb, a, &d)) != E_DB_OK) return st;
        // Division is scaling by the reciprocal: 1 day divided by 4 is 1 day times 0.25, or 21600
        // seconds.
        return ad0_date_mul_intrv(scb, &d, res, 1 / divisor);
    }
    const i4 ta = abs_type(a), tb = abs_type(b);
    if (!date_or_interval(ta) || !date_or_interval(tb)) return report(scb, E_AD5091_DATE_DIV, __LINE__);
    // Year-month and day-time intervals do not divide each other, but a varneldate interval may be
    // paired with either.
    if (is_interval_type(ta) && is_interval_type(tb) && ta != tb) return report(scb, E_AD5093_DATE_DIV_TYPES, __LINE__);
    ADU_DATE_INTERNAL x, y;
    if ((st = adu_6to_dtntrnl(scb, a, &x)) != E_DB_OK) return st;
    if ((st = adu_6to_dtntrnl(scb, b, &y)) != E_DB_OK) return st;
    if (!interval(x) || !interval(y)) return report(scb, E_AD5091_DATE_DIV, __LINE__);
    f8 nx = 0, ny = 0;
    if ((st = ad0_dte_dtntrnl2f(scb, &x, &nx, 0)) != E_DB_OK) return st;
    if ((st = ad0_dte_dtntrnl2f(scb, &y, &ny, 0)) != E_DB_OK) return st;
    // Tested on the converted length, so a divisor whose units cancel out or are all 0 is caught
    // too.
    if (ny == 0) return report(scb, E_AD5092_DATE_DIV_BY_ZERO, __LINE__);
    // Both lengths are in nanoseconds, so the unit drops out: 36 hours over 1 day gives 1.5.
    const f8 q = nx / ny;
    if (res->db_length == 4) {
        const f4 r = static_cast<f4>(q);
        std::memcpy(res->db_data, &r, 4);
    } else if (res->db_length == 8) {
        std::memcpy(res->db_data, &q, 8);
    } else {
        return report(scb, E_AD1098_FLOAT_LEN, __LINE__);
    }
    return E_DB_OK;
}
