// Date parts: date_part/extract and the single-part functions, interval(),
// date_trunc, dow, isdst, norm_date_hash, the histogram value of the date
// types (adu_3datehmap) and adu_hrtimetodate. All work on the unpacked
// record; unit words are read through the parser's date-word table.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "cl/hdr/st.h"
#include "cl/hdr/tm.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adudtparse.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"

namespace {

// Answers questions about one date, time or interval value: a part of it, its length in a unit,
// its truncated or hashed form, its weekday, its daylight-saving state or its histogram cell. The
// functions that take such a value unpack it with adu_6to_dtntrnl into a local ADU_DATE_INTERNAL,
// work on that copy, and then write a number or text or pack the record again with
// adu_7from_dtntrnl. Unit words pass through ad0_8getdateclass, whose class character drives the
// switches. A record status of 0 marks the empty value. adu_hrtimetodate goes the other way and
// writes the stored bytes directly.
constexpr const char* kFile = "adudtpart";

// Weekday names by the day number modulo 7 (day 1, 1 January of year 1,
// was a Saturday in the Julian calendar).
constexpr const char* Adu_weekdays[7] = {"Fri", "Sat", "Sun", "Mon", "Tue", "Wed", "Thu"};

// Hours before each month (index 1..12; February counted as 29 days); a
// histogram year counts 8784 hours.
constexpr i4 month_hours[13] = {0, 0, 744, 1440, 2184, 2904, 3648, 4368, 5112, 5856, 6576, 7320, 8040};
// 366 days of 24 hours. It matches month_hours: December starts at 8040 and its 744 hours end at
// 8784, so the months of one year never run into the next.
constexpr i4 kHistogramYearHours = 8784;
// Year given to an empty value in adu_3datehmap. In the varneldate branch it contributes -10000 *
// 8784 = -87840000, far below the cells of dates from year 1 on.
constexpr i4 kEmptyHistogramYear = -10000;

// Unit classes (the class characters of the date-word table).
constexpr char U_YEAR = 'Y', U_QUARTER = 'Q', U_MONTH = 'M', U_WEEK = 'W', U_ISOWEEK = 'w', U_DAY = 'D',
               U_HOUR = 'H', U_MINUTE = 'I', U_SECOND = 'S', U_MICRO = 'x', U_NANO = 'X', U_TZ_HOUR = 'R',
               U_TZ_MINUTE = 'T';

// Unit buffer (16 characters and a NUL) and error text buffer (79 and a NUL).
constexpr i4 kUnitBuffer = 17;
constexpr i4 kErrorBuffer = 80;
// What norm_date_hash answers for a missing value when there is no session
// to record an error in.
constexpr DB_STATUS kNoSessionStatus = 7;

bool is_interval_type(i2 t) { return t == DB_INYM_TYPE || t == DB_INDS_TYPE; }
bool is_time_type(i2 t) { return t == DB_TMWO_TYPE || t == DB_TMW_TYPE || t == DB_TME_TYPE; }

// seconds + offset, held in the i32 range (stored values from a peer may
// carry any seconds count).
i4 add_seconds(i4 seconds, i8 offset) {
    // The sum is formed in i8, so it cannot overflow before the clamp: 2147483647 + 3600 stays at
    // 2147483647 instead of wrapping to a negative time.
    return static_cast<i4>(std::clamp<i8>(i8{seconds} + offset, INT32_MIN, INT32_MAX));
}

// Turns an absolute record with a time into local time: its own zone when
// the record knows it (types 6 and 9 keep the offset the unpacking took
// away), else the session's zone at its instant. Normalises.
DB_STATUS to_local(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* d) {
    // zone_minutes is added, so a record at 82800 seconds (23:00) with a zone of 120 minutes
    // becomes 90000. That is past the end of the day, which is why the record is normalised before
    // a caller reads its date.
    if ((d->flags & ADU_DI_ZONE_SET) || d->datatype == DB_TMWO_TYPE || d->datatype == DB_TSWO_TYPE) {
        d->seconds = add_seconds(d->seconds, d->zone_minutes * 60);
    } else {
        i4 offset = 0;
        const DB_STATUS st = ad0_tz_offset(scb, d, 0, &offset);
        if (st != E_DB_OK) return st;
        d->seconds = add_seconds(d->seconds, offset);
    }
    // The seconds are local from here on, so the mark that the record still has a zone of its own
    // to apply must go.
    d->flags = static_cast<u_i1>(d->flags & ~ADU_DI_ZONE_SET);
    adu_1normldate(d);
    return E_DB_OK;
}

// Stores an integer result of 1, 2 or 4 bytes.
DB_STATUS put_int(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res, i4 v) {
    // The width of the result picks the integer type, and memcpy puts no alignment demand on
    // db_data. Any other width is an internal error and nothing is written.
    switch (res->db_length) {
        case 1: { const i1 x = static_cast<i1>(v); std::memcpy(res->db_data, &x, 1); return E_DB_OK; }
        case 2: { const i2 x = static_cast<i2>(v); std::memcpy(res->db_data, &x, 2); return E_DB_OK; }
        case 4: std::memcpy(res->db_data, &v, 4); return E_DB_OK;
        default: return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    }
}

// ISO 8601 week of a Gregorian date given its day of year and ISO weekday.
i4 iso_week(i4 year, i4 yday, i4 wday) {
    // p(y) is the weekday of 31 December, with 0 for Sunday. A year has 53 weeks when it ends on a
    // Thursday (4) or when the year before ended on a Wednesday (3), so that it starts on a
    // Thursday. For 2020 the sum is 2510, p is 4 and the year has 53 weeks.
    auto p = [](i4 y) { return (y + y / 4 - y / 100 + y / 400) % 7; };
    auto weeks = [&](i4 y) { return 52 + ((p(y) == 4 || p(y - 1) == 3) ? 1 : 0); };
    const i4 w = (yday - wday + 10) / 7;
    // The first days of January can belong to the last week of the year before: 1 January 2021 is
    // day 1 and a Friday (5), (1 - 5 + 10) / 7 is 0, and the answer is week 53 of 2020.
    if (w < 1) return weeks(year - 1);
    // The last days of December can belong to week 1 of the next year: 31 December 2024 is day 366
    // and a Tuesday (2), which gives 53, but 2024 has 52 weeks.
    if (w > weeks(year)) return 1;
    return w;
}

// A single-part function: date_part with a fixed unit text.
DB_STATUS single_part(ADF_SESSION_BLOCK* scb, const char* unit, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // The unit must fit in 16 characters; the longest one passed below is "microsecond" with 11.
    // No NUL is copied because the descriptor carries the length.
    char text[16];
    const i4 n = static_cast<i4>(std::strlen(unit));
    std::memcpy(text, unit, static_cast<size_t>(n));
    DB_VALUE_DESC u{text, n, DB_CHA_TYPE, 0, -1};
    return adu_dextract(scb, &u, v, res);
}

}  // namespace

// ---------------------------------------------------------------------------
// Units.

i4 ad0_6valcopy(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, char* buf, i4 size, i4* length) {
    // Copies the text of v without leading and trailing blanks into buf, which must hold size
    // bytes, and ends it with a NUL. Returns 0 when the whole text was copied and 1 when it was
    // unreadable or had to be cut. A value of blanks alone is accepted with length 0.
    char* p = nullptr;
    i4 n = 0;
    const ADF_ERROR_INFO saved = scb->scb_error;
    if (adu_3straddr(scb, v, &p) != E_DB_OK || adu_5strcount(scb, v, &n) != E_DB_OK || p == nullptr) {
        // Failing to read the text is an answer here, not an error of the session, so the error
        // block is put back as it was before the two calls.
        scb->scb_error = saved;
        buf[0] = '\0';
        *length = 0;
        return 1;
    }
    i4 at = 0;
    while (at < n && p[at] == ' ') ++at;
    while (n > at && p[n - 1] == ' ') --n;
    i4 len = n - at;
    i4 refused = 0;
    // One byte is kept for the NUL: with a size of 17, a text of 17 characters is cut to 16 and
    // reported as refused.
    if (len > size - 1) {
        len = size - 1;
        refused = 1;
    }
    std::memcpy(buf, p + at, static_cast<size_t>(len));
    buf[len] = '\0';
    *length = len;
    return refused;
}

// Reports `status` with the text of v as its parameter. The result of ad0_6valcopy is ignored on
// purpose of the message: a long text appears cut to 79 characters and an unreadable one as empty
// text.
DB_STATUS ad0_7errvaldsc(ADF_SESSION_BLOCK* scb, i4 status, DB_VALUE_DESC* v) {
    char text[kErrorBuffer];
    i4 len = 0;
    ad0_6valcopy(scb, v, text, kErrorBuffer, &len);
    return aduErrorFcn(scb, status, kFile, __LINE__, 2, len, text);
}

// Turns a unit word into its class character, ignoring ASCII case and surrounding blanks. *cls is
// set on success alone, so callers must test the status before using it.
DB_STATUS ad0_8getdateclass(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* unit, char* cls) {
    char word[kUnitBuffer];
    i4 len = 0;
    // A word over 16 characters is refused rather than looked up in its cut form, which could
    // otherwise match a shorter unit.
    if (ad0_6valcopy(scb, unit, word, kUnitBuffer, &len) != 0) return ad0_7errvaldsc(scb, E_AD505F_BAD_DATE_UNIT, unit);
    for (i4 i = 0; i < len; ++i)
        if (word[i] >= 'A' && word[i] <= 'Z') word[i] = static_cast<char>(word[i] - 'A' + 'a');
    const ADU_DATE_NAME_ROW* row = ad0_13tab_look(word);
    // The row is used without a null test: an unknown word must come back from ad0_13tab_look as a
    // row of class ADU_DC_UNKNOWN.
    if (row->cls == ADU_DC_UNKNOWN) return ad0_7errvaldsc(scb, E_AD505F_BAD_DATE_UNIT, unit);
    *cls = row->cls;
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Extraction.

DB_STATUS adu_dextract(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* unit, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, v, &d);
    if (st != E_DB_OK) return st;
    // The empty value answers 0 for every unit, and because this test comes before the unit is
    // read, even an unknown unit word gives 0 here.
    if (d.status == 0) return put_int(scb, res, 0);
    if ((st = adu_dtntrnl_pend_time(scb, &d)) != E_DB_OK) return st;
    const bool absolute = (d.status & ADU_DS_ABSOLUTE) != 0;
    // Parts of an absolute value are taken in the zone held in the record. With 60 minutes, 23:30
    // is 84600 + 3600 = 88200 seconds, and normalising moves it to 00:30 of the next day, so the
    // day part changes too.
    if (absolute) {
        d.seconds = add_seconds(d.seconds, d.zone_minutes * 60);
        adu_1normldate(&d);
    }
    char cls = 0;
    if ((st = ad0_8getdateclass(scb, unit, &cls)) != E_DB_OK) return st;
    // An interval is not tied to a calendar position or a zone, so quarter, week and zone parts
    // are refused for it.
    if (!absolute && (cls == U_QUARTER || cls == U_TZ_HOUR || cls == U_TZ_MINUTE || cls == U_WEEK || cls == U_ISOWEEK))
        return aduErrorFcn(scb, E_AD5079_INTERVAL_PART, kFile, __LINE__, 0);
    i4 out = 0;
    // Divisions truncate toward zero, so the parts of a negative interval are negative as well:
    // 5025 seconds give 1, 23 and 45 for hour, minute and second, and -5025 give -1, -23 and -45.
    // Microsecond and nanosecond each return the whole fraction, not the digits left over from a
    // larger unit.
    switch (cls) {
        case U_YEAR: out = d.year; break;
        case U_QUARTER: out = (d.month - 1) / 3 + 1; break;
        case U_MONTH: out = d.month; break;
        case U_DAY: out = d.day; break;
        case U_HOUR: out = d.seconds / 3600; break;
        case U_MINUTE: out = (d.seconds / 60) % 60; break;
        case U_SECOND: out = d.seconds % 60; break;
        case U_MICRO: out = d.nanoseconds / 1000; break;
        case U_NANO: out = d.nanoseconds; break;
        case U_TZ_HOUR: out = d.zone_minutes / 60; break;
        case U_TZ_MINUTE: out = d.zone_minutes % 60; break;
        case U_WEEK:
        case U_ISOWEEK: {
            i4 yday = 0, number = 0, wday = 0;
            ad0_9daysinyear(&d, &yday);
            ad0_10togregorian(&d, &number, &wday);
            // Plain weeks start on Monday, and the days before the first Monday are week 0: 1
            // January 2021, a Friday, gives (1 - 5 + 7) / 7 = 0, and Monday 4 January gives (4 - 1
            // + 7) / 7 = 1.
            out = cls == U_WEEK ? (yday - wday + 7) / 7 : iso_week(d.year, yday, wday);
            break;
        }
        default: return ad0_7errvaldsc(scb, E_AD505F_BAD_DATE_UNIT, unit);
    }
    return put_int(scb, res, out);
}

// The single-part functions: date_part with a fixed unit.
#define ADU_SINGLE_PART(fn, unit) \
    DB_STATUS fn(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) { return single_part(scb, unit, v, res); }
// These supply nothing but the unit text, so the answer of 0 for an empty value, the refusal of
// quarter and week for intervals and the accepted result widths are those of adu_dextract.
ADU_SINGLE_PART(adu_year_part, "year")
ADU_SINGLE_PART(adu_quarter_part, "quarter")
ADU_SINGLE_PART(adu_month_part, "month")
ADU_SINGLE_PART(adu_week_part, "week")
ADU_SINGLE_PART(adu_week_iso_part, "iso-week")
ADU_SINGLE_PART(adu_day_part, "day")
ADU_SINGLE_PART(adu_hour_part, "hour")
ADU_SINGLE_PART(adu_minute_part, "minute")
ADU_SINGLE_PART(adu_second_part, "second")
ADU_SINGLE_PART(adu_microsecond_part, "microsecond")
ADU_SINGLE_PART(adu_nanosecond_part, "nanosecond")
#undef ADU_SINGLE_PART

// ---------------------------------------------------------------------------
// interval(unit, value): the interval's length in the unit.

DB_STATUS adu_intrvl_in(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* unit, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // The unit is looked up before the value is unpacked, so an unknown word fails even for an
    // empty interval, which otherwise has length 0.
    char cls = 0;
    DB_STATUS st = ad0_8getdateclass(scb, unit, &cls);
    if (st != E_DB_OK) return st;
    ADU_DATE_INTERNAL d;
    if ((st = adu_6to_dtntrnl(scb, v, &d)) != E_DB_OK) return st;
    if (d.status & ADU_DS_ABSOLUTE) return aduErrorFcn(scb, E_AD505E_NOABSDATES, kFile, __LINE__, 0);
    f8 out = 0.0;
    if (d.status != 0) {
        // The whole interval is first expressed in seconds, with average lengths for months and
        // years; the nanoseconds take no part. One day and 12 hours make 129600 seconds, which is
        // 36 hours or 1.5 days.
        const f8 s = d.seconds + (d.month * ADU_DAYS_PER_MONTH + d.day + d.year * ADU_DAYS_PER_YEAR) * 86400.0;
        f8 per = 0;
        switch (cls) {
            case U_DAY: per = 86400; break;
            case U_HOUR: per = 3600; break;
            case U_MINUTE: per = 60; break;
            // The calendar units agree with each other: 3 * 2629746 = 7889238 for a quarter and 12
            // * 2629746 = 31556952 for a year, which is 365.2425 days.
            case U_MONTH: per = 2629746; break;
            case U_QUARTER: per = 7889238; break;
            case U_SECOND: per = 1; break;
            case U_WEEK: per = 604800; break;
            case U_YEAR: per = 31556952; break;
            default: return ad0_7errvaldsc(scb, E_AD505F_BAD_DATE_UNIT, unit);
        }
        out = s / per;
    }
    if (res->db_length == 4) {
        const f4 f = static_cast<f4>(out);
        std::memcpy(res->db_data, &f, 4);
    } else {
        std::memcpy(res->db_data, &out, 8);
    }
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// date_trunc(unit, value).

namespace {

// Proleptic Gregorian day number (1 January of year 1 = 1) back into a date.
void from_gregorian(i4 g, ADU_DATE_INTERNAL* d) {
    // Splits the day number into cycles of 400, 100, 4 and 1 years, of 146097, 36524, 1461 and 365
    // days. y is the number of full years passed, and o is the day within the year after them.
    const i4 r1 = g % 146097, r2 = r1 % 36524, r3 = r2 % 1461;
    const i4 y = g / 146097 * 400 + r1 / 36524 * 100 + r2 / 1461 * 4 + r3 / 365;
    i4 o = r3 % 365;
    // A remainder of 0 belongs to the end of year y, not to the start of the next one: day 365 is
    // 31 December of year 1. Day 1460 leaves four whole 365-day years in the cycle, one day short
    // of the end of leap year 4, hence the 30.
    if (o == 0) {
        d->year = static_cast<i2>(y);
        d->month = 12;
        d->day = r3 / 365 == 4 ? 30 : 31;
        return;
    }
    d->year = static_cast<i2>(y + 1);
    i4 m = 1;
    // Takes off whole months until the rest fits: day 60 of a leap year leaves 29 after January,
    // which does not exceed February's 29 days, so it is 29 February.
    for (i4 len; m < 12 && o > (len = adu_2monthsize(m, y + 1)); ++m) o -= len;
    d->month = static_cast<i2>(m);
    d->day = o;
}

}  // namespace

DB_STATUS adu_dtruncate(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* unit, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, v, &d);
    if (st != E_DB_OK) return st;
    char cls = 0;
    if ((st = ad0_8getdateclass(scb, unit, &cls)) != E_DB_OK) return st;
    // The unit has been checked by now, so a bad word is reported for an empty value too. The
    // empty result is stored as zero bytes.
    if (d.status == 0) {
        std::memset(res->db_data, 0, static_cast<size_t>(res->db_length > 0 ? res->db_length : 0));
        return E_DB_OK;
    }
    if ((d.status & ADU_DS_INTERVAL) || is_interval_type(d.datatype))
        return aduErrorFcn(scb, E_AD505D_TRUNC_OF_INTERVAL, kFile, __LINE__, 0);
    const bool timed = (d.status & ADU_DS_TIME) != 0;
    switch (cls) {
        case U_SECOND:
            d.nanoseconds = 0;
            break;
        case U_MINUTE:
        case U_HOUR:
            if (timed) {
                // The division below rounds down correctly only within one day, so the seconds are
                // normalised first. Then 5025 becomes 3600 for an hour and 4980 for a minute.
                adu_1normldate(&d);
                const i4 unit_seconds = cls == U_MINUTE ? 60 : 3600;
                d.seconds = d.seconds / unit_seconds * unit_seconds;
                d.nanoseconds = 0;
            }
            break;
        case U_DAY:
        case U_MONTH:
        case U_QUARTER:
        case U_YEAR:
        case U_WEEK:
            if (timed) {
                // Day and longer units are cut at local midnight. Dropping the time before this
                // shift could leave the date of a neighbouring day.
                if ((st = to_local(scb, &d)) != E_DB_OK) return st;
                d.seconds = 0;
                d.nanoseconds = 0;
                d.zone_minutes = 0;
                d.status = static_cast<u_i1>(d.status & ~ADU_DS_TIME);
            }
            // The record is a plain date from here on, so marks for outstanding time, zone or
            // normalising work must not reach the packing step.
            d.flags = static_cast<u_i1>(d.flags & ~(ADU_DI_TIME_PENDING | ADU_DI_ZONE_SET | ADU_DI_NORMALISE));
            if (cls == U_MONTH) d.day = 1;
            if (cls == U_QUARTER) {
                // Goes back to the first month of the quarter: August is 8 - 7 % 3 = 7, July.
                d.month = static_cast<i2>(d.month - (d.month - 1) % 3);
                d.day = 1;
            }
            if (cls == U_YEAR) {
                d.month = 1;
                d.day = 1;
            }
            if (cls == U_WEEK) {
                i4 g = 0, wday = 0;
                ad0_10togregorian(&d, &g, &wday);
                // Goes back to Monday through the day number, so the step may cross a month or
                // year: Friday 1 January 2021 goes back 4 days to 28 December 2020.
                from_gregorian(g - (wday - 1), &d);
            }
            d.status = ADU_DS_ABSOLUTE | ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY;
            break;
        default:
            return ad0_7errvaldsc(scb, E_AD505F_BAD_DATE_UNIT, unit);
    }
    return adu_7from_dtntrnl(scb, res, &d);
}

// ---------------------------------------------------------------------------
// dow, isdst, norm_date_hash.

DB_STATUS adu_1dayofweek(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, v, &d);
    if (st != E_DB_OK) return st;
    // Intervals and time-only types have no calendar day. The test also looks at the type, so such
    // a value is refused even when it is empty.
    if ((d.status & ADU_DS_INTERVAL) || is_time_type(d.datatype) || is_interval_type(d.datatype))
        return aduErrorFcn(scb, E_AD505C_DOW_OF_INTERVAL, kFile, __LINE__, 0);
    const char* name = "   ";
    if (d.status != 0) {
        // The weekday is that of the local date, so a value with a time is shifted before its day
        // number is taken. An empty value keeps the blank name.
        if ((d.status & ADU_DS_TIME) && (st = to_local(scb, &d)) != E_DB_OK) return st;
        // Day numbers of years before 1 (from a peer's stored value) are negative.
        name = Adu_weekdays[(adu_3day_of_date(&d) % 7 + 7) % 7];
    }
    if (res->db_length > 0) QZSTmove(name, ' ', static_cast<u_i8>(res->db_length), static_cast<char*>(res->db_data));
    return E_DB_OK;
}

DB_STATUS adu_date_isdst(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, v, &d);
    if (st != E_DB_OK) return st;
    i4 out = 0;
    if ((d.status & ADU_DS_ABSOLUTE) && !is_interval_type(d.datatype)) {
        if ((st = adu_dtntrnl_pend_time(scb, &d)) != E_DB_OK) return st;
        const i4 s = adu_5time_of_date(&d);
        // The two ends of the i4 range are not looked up in the time zone table; the answer stays
        // 0 for them, as it does for intervals and empty values.
        if (s != 2147483647 && s != (-2147483647 - 1)) out = TMtz_isdst(scb->scb_time_zone, s);
    }
    return put_int(scb, res, out);
}

DB_STATUS adu_norm_date_hash(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (v == nullptr || res == nullptr || v->db_data == nullptr || res->db_data == nullptr)
        return scb == nullptr ? kNoSessionStatus : aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, v, &d);
    if (st != E_DB_OK) return st;
    const bool absolute = (d.status & ADU_DS_ABSOLUTE) != 0;
    const bool calendar_interval = (d.status & ADU_DS_INTERVAL) && (d.status & (ADU_DS_YEAR | ADU_DS_MONTH));
    if (absolute && !(d.status & ADU_DS_TIME)) {
        // Equal instants hash alike: a date becomes its local midnight.
        if ((st = adu_dtntrnl_pend_time(scb, &d)) != E_DB_OK || (st = adu_dtntrnl_pend_date(scb, &d)) != E_DB_OK)
            return st;
        adu_1normldate(&d);
        return adu_7from_dtntrnl(scb, res, &d);
    }
    // Years and months are folded into a count of days, so that intervals written in different
    // units can hash alike. The count must be taken before year and month are cleared, because
    // adu_2normldint works from the record.
    if (calendar_interval) {
        d.day = adu_2normldint(&d);
        d.year = 0;
        d.month = 0;
        d.status = static_cast<u_i1>((d.status & ~(ADU_DS_YEAR | ADU_DS_MONTH)) | ADU_DS_DAY);
        return adu_7from_dtntrnl(scb, res, &d);
    }
    // Other values, the empty one included, hash by their stored bytes. memmove allows v and res
    // to share storage, and the shorter of the two lengths limits the copy.
    const i4 n = res->db_length < v->db_length ? res->db_length : v->db_length;
    std::memmove(res->db_data, v->db_data, static_cast<size_t>(n > 0 ? n : 0));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// The histogram value.

DB_STATUS adu_3datehmap(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* cell) {
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, v, &d);
    if (st != E_DB_OK) return st;
    if (d.status == 0) d.year = kEmptyHistogramYear;
    if ((st = adu_dtntrnl_pend_time(scb, &d)) != E_DB_OK) return st;
    const bool interval = (d.status & ADU_DS_INTERVAL) != 0;
    i8 x = 0;
    switch (d.datatype) {
        case DB_TMWO_TYPE:
        case DB_TMW_TYPE:
        case DB_TME_TYPE:
        case DB_INDS_TYPE:
            // Milliseconds: an interval of 1 day, 2 seconds and half a second gives (86400 + 2) *
            // 1000 + 500 = 86402500.
            x = (static_cast<i8>(d.day) * 86400 + d.seconds) * 1000 + d.nanoseconds / 1000000;
            break;
        case DB_INYM_TYPE:
            x = static_cast<i8>(d.year) * 12 + d.month;
            break;
        default: {
            // A varneldate interval's months (any sign, any size) count as
            // whole years and the hours of the first |m| months, signed.
            i8 years = d.year;
            i4 month = d.month;
            i8 month_part;
            // -14 months become -1 year and -2 months, and month_part is then -month_hours[3] =
            // -1440. The index is one higher than the month count because the table is indexed by
            // calendar month, with January at 1.
            if (interval) {
                years += month / 12;
                month %= 12;
                month_part = month >= 0 ? month_hours[month + 1] : -static_cast<i8>(month_hours[-month + 1]);
            } else {
                month_part = month >= 0 && month <= 12 ? month_hours[month] : 0;
            }
            // Rounds down for negative seconds as well: -1 second gives -((1 + 3599) / 3600) = -1,
            // where plain division would give 0.
            const i8 hours = d.seconds >= 0 ? d.seconds / 3600 : -((-static_cast<i8>(d.seconds) + 3599) / 3600);
            // 15 March 2024 with a stored time of 06:00 gives 2024 * 8784 + 1440 + 15 * 24 + 6 =
            // 17780622.
            x = years * kHistogramYearHours + month_part + static_cast<i8>(d.day) * 24 + hours;
            break;
        }
    }
    // Interval cells are counted from the bottom of the i4 range: a varneldate interval of one day
    // gives 24 - 2147483648 = -2147483624. The casts below keep the low 32 bits of the result.
    if (interval) x -= static_cast<i8>(1) << 31;
    *cell = static_cast<i4>(static_cast<u_i4>(static_cast<u_i8>(x)));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Seconds since 1970 and nanoseconds into a varneldate.

DB_STATUS adu_hrtimetodate(i4 seconds, i4 nanoseconds, u_i1* date, i4* status_number) {
    // Fills 12 bytes: status bits at 0, zero at 1, year at 2, month at 4, day at 6 and
    // milliseconds of the day at 8. Each status bit is set after its field has been written, so
    // after a failure date[0] tells which fields are valid.
    ADU_TIME_FIELDS f{};
    *status_number = 0;
    date[0] = ADU_DS_ABSOLUTE;
    auto stop = [&]() {
        *status_number = E_AD5063_HRTIME_FIELD;
        return E_DB_ERROR;
    };
    if (seconds < 0) return stop();
    adu_cvtime(seconds, nanoseconds, &f);
    // The fields follow the C library's tm convention, with years counted from 1900 and months
    // from 0, hence the corrections by 1900 here and by 1 for the month.
    const i4 year = f.tm_year + 1900;
    if (year < 1 || year > 9999) return stop();
    const i2 y = static_cast<i2>(year);
    std::memcpy(date + 2, &y, 2);
    date[0] |= ADU_DS_YEAR;
    if (f.tm_mon < 0 || f.tm_mon > 11) return stop();
    const i2 m = static_cast<i2>(f.tm_mon + 1);
    std::memcpy(date + 4, &m, 2);
    date[0] |= ADU_DS_MONTH;
    if (f.tm_mday < 1 || f.tm_mday > 31) return stop();
    const u_i2 day = static_cast<u_i2>(f.tm_mday);
    date[1] = 0;
    std::memcpy(date + 6, &day, 2);
    date[0] |= ADU_DS_DAY;
    if (f.tm_hour < 0 || f.tm_hour > 23 || f.tm_min < 0 || f.tm_min > 59 || f.tm_sec < 0 || f.tm_sec > 59 ||
        nanoseconds < 0 || nanoseconds > 999999999)
        return stop();
    // 01:02:03 with 500000000 nanoseconds is 120000 + 3600000 + 3000 + 500 = 3723500. The checks
    // above hold the sum to 86399999 at most, well within i4.
    const i4 ms = f.tm_min * 60000 + f.tm_hour * 3600000 + f.tm_sec * 1000 + nanoseconds / 1000000;
    std::memcpy(date + 8, &ms, 4);
    date[0] |= ADU_DS_TIME;
    return E_DB_OK;
}
