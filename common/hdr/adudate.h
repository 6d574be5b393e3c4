// The ten date and time datatypes: their stored forms (which are also the
// forms that travel in tuples and parameters), the unpacked record every
// date routine works on, the calendar, zone offsets, the current instant
// and the query constants.
//
// No routine computes on a stored form: adu_6to_dtntrnl unpacks a value
// into ADU_DATE_INTERNAL, the routine works there, and adu_7from_dtntrnl
// packs the record into the result's form (both declared in adu.h).
//
// Stored forms (integers little-endian, except the zone field):
//
//   varneldate (3), 12 bytes
//     0 u8 status (ADU_DS_*; 0 = empty)   1 i8 day bits 16..23
//     2 i16 year   4 i16 month   6 u16 day bits 0..15   8 i32 milliseconds
//   ansidate (4), 4 bytes:  0 i16 year  2 i8 month  3 i8 day
//   time types (6, 7, 8), 10 bytes: 0 i32 seconds  4 i32 nanoseconds  8 zone
//   timestamp types (9, 18, 19), 14 bytes:
//     0 i16 year  2 i8 month  3 i8 day  4 i32 seconds  8 i32 nanoseconds  12 zone
//   interval year to month (33), 3 bytes: 0 i16 years  2 i8 months
//   interval day to second (34), 12 bytes: 0 i32 days 4 i32 seconds 8 i32 nanoseconds
//
//   zone field, 2 bytes: written as big-endian 0x3C00 + offset minutes
//   (local = GMT + offset); read also in the older form, first byte (signed)
//   at most 23: hours, second byte minutes, with local-time seconds.
//
// The unpacked record:
//    0 i16 year          calendar year, or interval years
//    2 i16 month         1..12, or interval months
//    4 i32 day           day of month, or interval days
//    8 i32 seconds       time of day (GMT when the zone is known), or interval seconds
//   12 i32 nanoseconds   0..999999999 after normalisation
//   16 i16 zone_minutes  offset of the value's zone (local = GMT + offset)
//   18 u8  status        ADU_DS_* bits
//   19 u8  flags         ADU_DI_* bits
//   20 i16 datatype      positive id of the value it came from or will become
//
// The calendar is Julian up to 2 September 1752 and Gregorian from 14
// September 1752. The routines take no locks; the clock is read through
// one hook (adu_set_clock) that tests may replace.
#pragma once

#include <cmath>
#include <cstddef>

#include "cl/hdr/compat.h"
#include "common/hdr/adf.h"

struct ADU_DATE_INTERNAL {
    i2 year;
    i2 month;
    i4 day;
    i4 seconds;
    i4 nanoseconds;
    i2 zone_minutes;
    u_i1 status;
    u_i1 flags;
    i2 datatype;
};
static_assert(sizeof(ADU_DATE_INTERNAL) == 24);
static_assert(offsetof(ADU_DATE_INTERNAL, day) == 4);
static_assert(offsetof(ADU_DATE_INTERNAL, zone_minutes) == 16);
static_assert(offsetof(ADU_DATE_INTERNAL, status) == 18);
static_assert(offsetof(ADU_DATE_INTERNAL, datatype) == 20);

// Status bits (also the varneldate status byte).
inline constexpr u_i1 ADU_DS_ABSOLUTE = 0x01;
inline constexpr u_i1 ADU_DS_INTERVAL = 0x02;
inline constexpr u_i1 ADU_DS_YEAR = 0x04;
inline constexpr u_i1 ADU_DS_MONTH = 0x08;
inline constexpr u_i1 ADU_DS_DAY = 0x10;
inline constexpr u_i1 ADU_DS_TIME = 0x20;
inline constexpr u_i1 ADU_DS_UNITS = ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY | ADU_DS_TIME;  // 0x3C

// Internal flags.
inline constexpr u_i1 ADU_DI_ZONE_SET = 0x01;
inline constexpr u_i1 ADU_DI_NORMALISE = 0x02;
inline constexpr u_i1 ADU_DI_TIME_PENDING = 0x04;
inline constexpr u_i1 ADU_DI_DATE_PENDING = 0x08;
inline constexpr u_i1 ADU_DI_TODAY_FILLED = 0x20;

// Stored lengths; the length check also admits the time and timestamp
// forms without the zone field.
inline constexpr i4 ADU_DTE_LEN = 12;
inline constexpr i4 ADU_ADTE_LEN = 4;
inline constexpr i4 ADU_TIME_LEN = 10;
inline constexpr i4 ADU_TSTMP_LEN = 14;
inline constexpr i4 ADU_INYM_LEN = 3;
inline constexpr i4 ADU_INDS_LEN = 12;
inline constexpr i4 ADU_TIME_SHORT_LEN = 8;
inline constexpr i4 ADU_TSTMP_SHORT_LEN = 12;

// The zone field of the current form: 0x3C00 + offset minutes, big-endian.
inline constexpr u_i2 ADU_TZ_BASE = 0x3C00;
// Highest first byte (read signed) of the older zone form.
inline constexpr i4 ADU_TZ_OLD_MAX_HOUR = 23;

inline constexpr i4 ADU_SECS_PER_DAY = 86400;
inline constexpr i4 ADU_NSECS_PER_SEC = 1000000000;
inline constexpr f8 ADU_DAYS_PER_YEAR = 365.2425;
inline constexpr f8 ADU_DAYS_PER_MONTH = 30.436875;
// Julian-Gregorian day numbers (1 January of year 1 = 1) around the
// calendar change: 2 September 1752 and 14 September 1752.
inline constexpr i4 ADU_DAY_1752_09_02 = 639798;
inline constexpr i4 ADU_DAY_1752_09_14 = 639799;

// Current-time flags of the session block (scb_curtime_flags).
inline constexpr u_i1 ADU_CT_CONSULTED = 0x01;  // the current date or time was read
inline constexpr u_i1 ADU_CT_NOW_TODAY = 0x04;  // the parser met "now" or "today"

// Calendar fields of adu_cvtime, all i32.
struct ADU_TIME_FIELDS {
    i4 tm_sec;    // 0..59
    i4 tm_extra;  // the caller's value (the current-time code passes nanoseconds)
    i4 tm_min;
    i4 tm_hour;
    i4 tm_mday;   // 1..31
    i4 tm_mon;    // 0..11
    i4 tm_year;   // years since 1900
    i4 tm_wday;   // 0 = Sunday
    i4 tm_yday;   // 0..365
};
static_assert(sizeof(ADU_TIME_FIELDS) == 36);

// A query's cache of its constants: each is computed once per query; the
// bit of srv_query_constants[k] (1 << k) marks it in qc_computed. The date
// constants are held in their stored forms.
struct ADF_QUERY_CONSTANTS {
    i4 qc_computed;
    i4 qc_bintim;          // seconds since 1970
    i4 qc_cpu_ms;
    i4 qc_et_sec;
    i4 qc_dio_cnt;
    i4 qc_bio_cnt;
    i4 qc_pfault_cnt;
    char qc_current_date[ADU_ADTE_LEN];          // ansidate
    char qc_current_time[ADU_TIME_LEN];          // time with time zone
    char qc_current_timestamp[ADU_TSTMP_LEN];    // timestamp with time zone
    char qc_local_time[ADU_TIME_LEN];            // time with local time zone
    char qc_local_timestamp[ADU_TSTMP_LEN];      // timestamp with local time zone
};
static_assert(offsetof(ADF_QUERY_CONSTANTS, qc_current_date) == 28);
static_assert(offsetof(ADF_QUERY_CONSTANTS, qc_local_timestamp) == 66);

// Statuses of the date routines (facility 2).
inline constexpr i4 E_AD1001_BAD_DATATYPE = 0x21001;       // parameter: the datatype
inline constexpr i4 E_AD1014_BAD_MONTH = 0x21014;          // zone offset of a bad month
inline constexpr i4 E_AD1098_FLOAT_LEN = 0x21098;
inline constexpr i4 E_AD5050_DATEADD = 0x25050;            // two absolute values added
inline constexpr i4 E_AD5051_DATESUB = 0x25051;            // interval minus absolute
inline constexpr i4 E_AD505A_DATEYROVFLO = 0x2505A;        // parameter: the years
inline constexpr i4 E_AD505B_DATEYR = 0x2505B;             // absolute year outside 1..9999
inline constexpr i4 E_AD505E_NOABSDATES = 0x2505E;         // absolute into an interval type
inline constexpr i4 E_AD5060_DATE_FMT_NO_OUTPUT = 0x25060; // parameter: the date format
inline constexpr i4 E_AD5061_DGMT_ON_INTERVAL = 0x25061;
inline constexpr i4 E_AD5066_DATE_COERCION = 0x25066;      // parameters: two texts
inline constexpr i4 E_AD5068_DATE_SUB_TYPES = 0x25068;
inline constexpr i4 E_AD5069_DATE_ADD_TYPES = 0x25069;
inline constexpr i4 E_AD5078_ANSI_TIME_ADD = 0x25078;
inline constexpr i4 E_AD5090_DATE_MUL = 0x25090;
inline constexpr i4 E_AD5091_DATE_DIV = 0x25091;
inline constexpr i4 E_AD5092_DATE_DIV_BY_ZERO = 0x25092;
inline constexpr i4 E_AD5093_DATE_DIV_TYPES = 0x25093;
inline constexpr i4 E_AD5094_INTERVAL_NEEDED = 0x25094;

// ---------------------------------------------------------------------------
// The clock. Every reading of the system clock by the date routines goes
// through this hook: seconds since 1970 (GMT) and nanoseconds. The product
// reads the real clock (clock_gettime, real time); a test installs its own.
using ADU_CLOCK_FN = void (*)(i8* seconds, i4* nanoseconds);
// Installs `fn` (null: the real clock) and answers the hook it replaces.
ADU_CLOCK_FN adu_set_clock(ADU_CLOCK_FN fn);
// Reads the clock through the hook.
void adu_clock(i8* seconds, i4* nanoseconds);

// ---------------------------------------------------------------------------
// Calendar and record routines.

// Month lengths of a common year, January first.
extern const i4 Adu_qz_dmsize[12];

// Normalises an absolute record in place.
void adu_1normldate(ADU_DATE_INTERNAL* d);
// Normalises an interval record in place; answers its length in whole days
// (truncated toward zero).
i4 adu_2normldint(ADU_DATE_INTERNAL* d);
// Fill a pending date (the query's current date in the session's zone) or
// a pending time (local midnight as GMT); nothing when none is pending.
DB_STATUS adu_dtntrnl_pend_date(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* d);
DB_STATUS adu_dtntrnl_pend_time(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* d);
// The zone offset in seconds at the record's instant (local = 1: the record
// holds local time); with no record, or a pending date, at the current
// instant of the clock. 0x21014 for a month outside 0..12.
DB_STATUS ad0_tz_offset(ADF_SESSION_BLOCK* scb, const ADU_DATE_INTERNAL* d, i4 local, i4* offset);
// Seconds since 1970 of the record's date and seconds, saturating at the
// i32 limits.
i4 adu_5time_of_date(const ADU_DATE_INTERNAL* d);
// Julian-Gregorian day number (1 January of year 1 = 1; 2 and 14 September
// 1752 are consecutive).
i4 adu_3day_of_date(const ADU_DATE_INTERNAL* d);
// Day of the year, 1-based.
void ad0_9daysinyear(const ADU_DATE_INTERNAL* d, i4* day);
// Proleptic Gregorian day number (1 January of year 1 = 1) and ISO weekday
// (1 Monday .. 7 Sunday).
void ad0_10togregorian(const ADU_DATE_INTERNAL* d, i4* number, i4* weekday);
// Days in a month (1..12) of a year; 0 for a month outside 1..12.
i4 adu_2monthsize(i4 month, i4 year);
// Calendar fields of a non-negative count of seconds since 1970.
void adu_cvtime(i4 seconds, i4 extra, ADU_TIME_FIELDS* out);
// True when mode is 0 and the length 12.
bool adu_dlenchk(const i4* length, i4 mode);

// ---------------------------------------------------------------------------
// Arithmetic and the current instant.

// The current instant and the session's zone offset (seconds) at it: the
// query's `_bintim`, or with `clock` the clock itself. With `fields`, the
// local calendar fields (nanoseconds in tm_extra with `nsec`).
DB_STATUS ad0_1cur_init(ADF_SESSION_BLOCK* scb, ADU_TIME_FIELDS* fields, i4 clock, i4 nsec, i4* offset);
// Adds interval record `b` to date or interval record `a` and writes the
// sum into `res`. `a` and `b` are changed.
DB_STATUS add_date(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res, ADU_DATE_INTERNAL* a, ADU_DATE_INTERNAL* b);
// Negates an interval record; 0x25094 for one that is not an interval.
DB_STATUS ad0_dte_negdtntrnl(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* d);
// The length of an interval record in nanoseconds.
DB_STATUS ad0_dte_dtntrnl2f(ADF_SESSION_BLOCK* scb, const ADU_DATE_INTERNAL* d, f8* nanos, i4 whole);
// Scales an interval record by `factor` and writes it into `res`.
DB_STATUS ad0_date_mul_intrv(ADF_SESSION_BLOCK* scb, ADU_DATE_INTERNAL* d, DB_VALUE_DESC* res, f8 factor);

// The parser's interval limits: the years of an interval and its days.
inline constexpr i4 ADU_MAX_INTERVAL_YEARS = 9999;
inline constexpr i4 ADU_MAX_INTERVAL_DAYS = 3652047;
// Checks an interval result before it is narrowed into a record: years
// beyond +-`year_limit` are 0x2505A (the years), days beyond
// +-ADU_MAX_INTERVAL_DAYS are 0x25062 (the days and "days"); reported with
// the caller's file and line. 0 when both are within.
DB_STATUS adu_interval_range(ADF_SESSION_BLOCK* scb, i8 years, i8 days, i4 year_limit, const char* file, i4 line);
// Whole days of a count of seconds, truncated toward zero, held to
// +-9e15 (a NaN gives 0), so that converting it is defined.
inline i8 adu_whole_days(f8 seconds) {
    const f8 d = std::trunc(seconds / ADU_SECS_PER_DAY);
    constexpr f8 kFar = 9.0e15;
    if (!(d == d)) return 0;
    return d > kFar ? static_cast<i8>(kFar) : d < -kFar ? -static_cast<i8>(kFar) : static_cast<i8>(d);
}

// The SQL routines of the date operators and adu_dgmt are declared in
// common/hdr/adufi.h; adu_6datetostr and adu_2datetodate in adu.h.

// ---------------------------------------------------------------------------
// Formatting and conversions.

// Month names: the twelve abbreviations first (index month - 1), then the
// full names but "may"; ends with a row without a name.
struct ADU_MONTH_NAME {
    const char* name;
    i8 month;
};
extern const ADU_MONTH_NAME Adu_monthtab[];
