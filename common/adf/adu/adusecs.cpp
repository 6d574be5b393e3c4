// A count of seconds since 1970 as text: gmt_timestamp (through a varneldate
// value and the GMT date writer), _time (hh:mm), _date and _date4 (the
// short date forms of the session's date format).
//
// The count is an integer of 1, 2 or 4 bytes, or of 8 bytes within the
// 32-bit range; 0 gives an empty result for _time, _date and _date4.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cl/hdr/tm.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"
#include "common/hdr/adustr.h"

namespace {

constexpr const char* kFile = "adusecs";
constexpr u_i4 kLastShortFormat = 9;   // date formats above have no short form

DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}

// The count argument; the texts name the function's two faults.
DB_STATUS seconds_arg(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* n, const char* overflow, const char* length,
                      i4* out) {
    i8 x = 0;
    if (!adu_intarg(n, &x)) return internal(scb, __LINE__, length);
    if (x < INT32_MIN || x > INT32_MAX) return internal(scb, __LINE__, overflow);
    *out = static_cast<i4>(x);
    return E_DB_OK;
}

// Local calendar fields of GMT instant n in the session's zone. A local
// instant before 1970 is 31 December 1969 for the dates; for the time of
// day it is taken modulo a day.
void local_fields(const ADF_SESSION_BLOCK* scb, i4 n, bool clamp_date, ADU_TIME_FIELDS* f) {
    i8 t = static_cast<i8>(n) + TMtz_search(scb->scb_time_zone, TM_TIMETYPE_GMT, n);
    if (clamp_date && t > INT32_MAX) t = INT32_MAX;
    if (t >= 0 && t <= INT32_MAX) {
        adu_cvtime(static_cast<i4>(t), 0, f);
        return;
    }
    if (clamp_date && t < 0) {
        std::memset(f, 0, sizeof *f);
        f->tm_mday = 31;
        f->tm_mon = 11;
        f->tm_year = 69;
        return;
    }
    // Only the time of day is read: any day with the same seconds.
    adu_cvtime(static_cast<i4>(((t % ADU_SECS_PER_DAY) + ADU_SECS_PER_DAY) % ADU_SECS_PER_DAY), 0, f);
}

DB_STATUS put(ADF_SESSION_BLOCK* scb, const char* text, DB_VALUE_DESC* res) {
    return adu_movestring(scb, text, static_cast<i4>(std::strlen(text)), 0, res);
}

// Two digits, the tens digit a blank when `blank_tens` and it is 0.
void two(char* out, i4 v, bool blank_tens) {
    out[0] = v / 10 % 10 == 0 && blank_tens ? ' ' : static_cast<char>('0' + v / 10 % 10);
    out[1] = static_cast<char>('0' + v % 10);
    out[2] = '\0';
}

DB_STATUS short_date(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* n, DB_VALUE_DESC* res, bool four, const char* overflow,
                     const char* length) {
    i4 secs = 0;
    if (const DB_STATUS st = seconds_arg(scb, n, overflow, length, &secs); st != E_DB_OK) return st;
    const u_i4 format = scb->scb_date_format;
    if (format > kLastShortFormat) {
        const i4 f = static_cast<i4>(format);
        return aduErrorFcn(scb, E_AD5060_DATE_FMT_NO_OUTPUT, kFile, __LINE__, 2, 4, &f);
    }
    if (secs == 0) return put(scb, "", res);
    ADU_TIME_FIELDS f;
    local_fields(scb, secs, true, &f);
    const i4 day = f.tm_mday, month = f.tm_mon + 1, year = f.tm_year + 1900;
    // The first twelve rows of the date code's month table are the
    // abbreviations, January first.
    const char* mmm = Adu_monthtab[f.tm_mon % 12].name;
    // Room for three fields of any i4 value, not only a date's.
    char text[40];
    if (!four) {
        char dd[3], yy[3];
        switch (format) {
            case 5:   // ymd: yy-mmm-dd
                two(yy, year % 100, true);
                two(dd, day, false);
                std::snprintf(text, sizeof text, "%s-%s-%s", yy, mmm, dd);
                break;
            case 6:   // mdy: mmm-dd-yy
                two(dd, day, false);
                two(yy, year % 100, false);
                std::snprintf(text, sizeof text, "%s-%s-%s", mmm, dd, yy);
                break;
            default:  // dd-mmm-yy
                two(dd, day, true);
                two(yy, year % 100, false);
                std::snprintf(text, sizeof text, "%s-%s-%s", dd, mmm, yy);
                break;
        }
        return put(scb, text, res);
    }
    switch (format) {
        case 1: case 8: std::snprintf(text, sizeof text, "%02d/%02d/%04d", day, month, year); break;
        case 2: std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day); break;
        case 3: case 9: std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day); break;
        case 4: std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year); break;
        case 5: std::snprintf(text, sizeof text, "%04d-%s-%02d", year, mmm, day); break;
        case 6: std::snprintf(text, sizeof text, "%s-%02d-%04d", mmm, day, year); break;
        default: std::snprintf(text, sizeof text, "%02d-%s-%04d", day, mmm, year); break;
    }
    return put(scb, text, res);
}

}  // namespace

DB_STATUS adu_1cvrt_date(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* n, DB_VALUE_DESC* res) {
    return short_date(scb, n, res, false, "cvrt_date value overflow", "cvrt_date value length");
}

DB_STATUS adu_1cvrt_date4(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* n, DB_VALUE_DESC* res) {
    return short_date(scb, n, res, true, "cvdate4 value overflow", "cvdate4 value length");
}

DB_STATUS adu_2cvrt_time(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* n, DB_VALUE_DESC* res) {
    i4 secs = 0;
    if (const DB_STATUS st = seconds_arg(scb, n, "cvtime value overflow", "cvtime value length", &secs); st != E_DB_OK)
        return st;
    if (secs == 0) return put(scb, "", res);
    ADU_TIME_FIELDS f;
    local_fields(scb, secs, false, &f);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", f.tm_hour, f.tm_min);
    return put(scb, text, res);
}

DB_STATUS adu_18cvrt_gmt(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* n, DB_VALUE_DESC* res) {
    i4 secs = 0;
    if (const DB_STATUS st = seconds_arg(scb, n, "cvgmt value overflow", "cvgmt value length", &secs); st != E_DB_OK)
        return st;
    ADU_TIME_FIELDS f{};
    if (secs > 0) {
        adu_cvtime(secs, 0, &f);
    } else {
        f.tm_mday = 1;
        f.tm_year = 70;
    }
    // varneldate: | status | day 16..23 | i16 year | i16 month | u16 day | i32 ms |
    alignas(4) u_i1 date[ADU_DTE_LEN] = {};
    date[0] = ADU_DS_ABSOLUTE | ADU_DS_TIME;
    const i2 year = static_cast<i2>(f.tm_year + 1900), month = static_cast<i2>(f.tm_mon + 1);
    const u_i2 day = static_cast<u_i2>(f.tm_mday);
    const i4 ms = f.tm_hour * 3600000 + f.tm_min * 60000 + f.tm_sec * 1000;
    std::memcpy(date + 2, &year, 2);
    std::memcpy(date + 4, &month, 2);
    std::memcpy(date + 6, &day, 2);
    std::memcpy(date + 8, &ms, 4);
    DB_VALUE_DESC d{date, ADU_DTE_LEN, DB_DTE_TYPE, 0, -1};
    return adu_dgmt(scb, &d, res);
}
