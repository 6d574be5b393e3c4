// Date formatting and conversions: the text of a value of any of the ten
// date and time types (adu_6datetostr), conversion between the date types
// (adu_2datetodate) and the `date_gmt` text (adu_dgmt).
//
// Only varneldate follows the session's date format; every other type is
// written in an ISO form. The text is built in a 58-byte work buffer with
// bounded formatting and then moved into the string result by the result
// type's own rules.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adustr.h"

// The first twelve rows must stay in calendar order, because month_abbrev indexes them with month
// - 1. The long names follow, with "may" listed once since both its forms are the same, and the
// null name ends the table.
const ADU_MONTH_NAME Adu_monthtab[] = {
    {"jan", 1},     {"feb", 2},      {"mar", 3},        {"apr", 4},     {"may", 5},      {"jun", 6},
    {"jul", 7},     {"aug", 8},      {"sep", 9},        {"oct", 10},    {"nov", 11},     {"dec", 12},
    {"january", 1}, {"february", 2}, {"march", 3},      {"april", 4},   {"june", 6},     {"july", 7},
    {"august", 8},  {"september", 9}, {"october", 10},  {"november", 11}, {"december", 12}, {nullptr, 0},
};

namespace {

constexpr const char* kFile = "adudtout";
constexpr i4 kWork = 58;          // the work buffer
constexpr i4 kDaysPartKeep = 26;  // a days part past the width stays below this length
constexpr i4 kDgmtLen = 25;

// A negative datatype id stands for the same type as its positive one, so types are compared by
// absolute value.
i4 abs_type(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }
bool is_time(i4 t) { return t == DB_TMWO_TYPE || t == DB_TMW_TYPE || t == DB_TME_TYPE; }
bool is_timestamp(i4 t) { return t == DB_TSWO_TYPE || t == DB_TSW_TYPE || t == DB_TSTMP_TYPE; }
bool is_interval(i4 t) { return t == DB_INYM_TYPE || t == DB_INDS_TYPE; }
bool is_varying(i4 t) { return t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE || t == DB_NVCHR_TYPE; }
// The raw datatype is compared here, not abs_type, so a result descriptor has to carry the
// positive id to be accepted.
bool is_string_result(const DB_VALUE_DESC* r) {
    const i2 t = r->db_datatype;
    return t == DB_CHR_TYPE || t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE ||
           t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE;
}

DB_STATUS internal9(ADF_SESSION_BLOCK* scb, i4 line) { return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0); }

// A month outside 1..12 gives a three-character filler instead of reading outside the table.
const char* month_abbrev(i4 month) { return month >= 1 && month <= 12 ? Adu_monthtab[month - 1].name : "???"; }

// A text grown part by part inside the work buffer.
struct Text {
    // One byte beyond kWork keeps room for the terminator, so n can reach 58 with the text still
    // ended by a null.
    char b[kWork + 1] = {};
    i4 n = 0;
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        if (n >= kWork) return;
        va_list a;
        va_start(a, fmt);
        const int w = std::vsnprintf(b + n, static_cast<size_t>(kWork + 1 - n), fmt, a);
        va_end(a);
        // vsnprintf returns the length it wanted, not what it stored, so n is clamped. With n = 50
        // and a part of 20 characters, 8 are stored and n becomes 58, after which further calls
        // add nothing.
        if (w > 0) n = n + w > kWork ? kWork : n + w;
    }
};

// The fraction digits of a precision p in 1..9: nanoseconds / 10^(9-p).
i4 fraction(i4 nanos, i4 p) {
    i4 f = nanos < 0 ? -nanos : nanos;
    // Digits are dropped, not rounded: 123456789 at p = 3 is divided by ten six times and gives
    // 123. The sign is dropped too, so a caller that needs it writes it itself.
    for (i4 k = p; k < 9; ++k) f /= 10;
    return f;
}

// The word form of a varneldate interval, cut to `width`.
void interval_words(const ADU_DATE_INTERNAL& d, i4 width, Text* t) {
    // Adds one part with its separating blank and returns false once the text has passed `width`,
    // which makes the caller stop. A part that passes the width may still stay: years do in any
    // case, days while the whole text is below kDaysPartKeep.
    const auto append = [t, width](bool keep_whole, bool days, const char* fmt, i4 v) {
        const i4 before = t->n;
        if (t->n > 0) t->add(" ");
        t->add(fmt, v);
        if (t->n <= width) return true;
        if (keep_whole) return false;
        // Rolls back to the text before this part, blank included. At width 10, "5 yrs 3 mos" is
        // 11 long and falls back to "5 yrs", while "5 yrs 12 days" is 13 long, below 26, and stays
        // whole.
        if (!days || t->n >= kDaysPartKeep) {
            t->n = before;
            t->b[before] = '\0';
        }
        return false;
    };
    if ((d.status & ADU_DS_YEAR) != 0 && !append(true, false, "%d yrs", d.year)) return;
    if ((d.status & ADU_DS_MONTH) != 0 && !append(false, false, "%d mos", d.month)) return;
    if ((d.status & ADU_DS_DAY) != 0 && !append(false, true, "%d days", d.day)) return;
    if ((d.status & ADU_DS_TIME) == 0) return;
    const i4 sign = d.seconds < 0 ? -1 : 1;
    const i4 s = d.seconds < 0 ? -d.seconds : d.seconds;
    const i4 h = s / 3600, m = s / 60 % 60, sec = s % 60;
    // A time of zero still prints "0 hrs", so an interval with only a zero time is not blank.
    // Otherwise zero parts are left out and the sign is repeated on each part: -5400 seconds gives
    // "-1 hrs -30 mins".
    if ((h != 0 || s == 0) && !append(false, false, "%d hrs", sign * h)) return;
    if (m != 0 && !append(false, false, "%d mins", sign * m)) return;
    if (sec != 0) append(false, false, "%d secs", sign * sec);
}

// Texts of intervals (and of the empty varneldate); the record normalised.
void interval_text(const ADU_DATE_INTERNAL& d, i4 type, i4 prec, i4 width, Text* t) {
    // An empty varneldate has no status bits and becomes an empty text.
    if (d.status == 0) return;
    if (type == DB_INYM_TYPE) {
        // Either field may carry the sign, which is then written once in front of the absolute
        // values.
        const bool neg = d.year < 0 || d.month < 0;
        const i4 y = std::abs(static_cast<i4>(d.year)), m = std::abs(static_cast<i4>(d.month));
        if (prec <= 0) {
            t->add(neg ? "-%d-%02d" : "%d-%02d", y, m);
        } else {
            // The zero-fill width comes from the value's precision, which a
            // peer may send: it is cut to what the work buffer holds.
            char months[8];
            std::snprintf(months, sizeof months, "%d", m);
            // Room left for the year after the sign, the hyphen and the month digits. A precision
            // of 100 with month 3 and no sign is cut to 56, so that 56 + 1 + 1 fills the 58 bytes
            // exactly and the month is not lost.
            const i4 room = kWork - (neg ? 1 : 0) - 1 - static_cast<i4>(std::strlen(months));
            const i4 w = prec < room ? prec : room;
            t->add(neg ? "-%0*d-%s" : "%0*d-%s", w, y, months);
        }
        return;
    }
    if (type == DB_INDS_TYPE) {
        const bool neg = d.seconds < 0 || d.nanoseconds < 0 || d.day < 0;
        const i4 s = d.seconds < 0 ? -d.seconds : d.seconds;
        // Widened before the negation, because the smallest i4 has no positive counterpart in 32
        // bits.
        const long long days = d.day < 0 ? -static_cast<long long>(d.day) : d.day;
        t->add(neg ? "-%lld %02d:%02d:%02d" : "%lld %02d:%02d:%02d", days, s / 3600, s / 60 % 60, s % 60);
        if (prec >= 1 && prec <= 9) t->add(".%0*d", prec, fraction(d.nanoseconds, prec));
        return;
    }
    interval_words(d, width, t);
}

// An absolute varneldate under date format `fmt`; false for a format
// without an output form.
bool varneldate_text(const ADU_DATE_INTERNAL& d, u_i4 fmt, Text* t) {
    const i4 y = d.year, m = d.month, day = d.day;
    switch (fmt) {
        case 0:
        case 7: t->add("%02d-%3s-%04d", day, month_abbrev(m), y); break;
        case 1: t->add("%02d/%02d/%02d", day, m, y % 100); break;
        case 2: t->add("%04d-%02d-%02d", y, m, day); break;
        case 3: t->add("%02d%02d%02d", y % 100, m, day); break;
        case 4: t->add("%02d.%02d.%04d", day, m, y); break;
        case 5: t->add("%04d-%3s-%02d", y, month_abbrev(m), day); break;
        case 6: t->add("%3s-%02d-%04d", month_abbrev(m), day, y); break;
        case 8: t->add("%02d/%02d/%04d", day, m, y); break;
        case 9: t->add("%04d%02d%02d", y, m, day); break;
        default: return false;
    }
    // The time follows the date in the same layout under each format, without a fraction, and only
    // when the value has a time part.
    if ((d.status & ADU_DS_TIME) != 0)
        t->add(" %02d:%02d:%02d", d.seconds / 3600, d.seconds / 60 % 60, d.seconds % 60);
    return true;
}

// Splits a count of seconds within the day: 37230 with 123456789 nanoseconds at precision 3 gives
// "10:20:30.123". A precision outside 1..9 leaves out both the point and the digits.
void clock_text(i4 seconds, i4 nanos, i4 prec, Text* t) {
    t->add("%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    if (prec >= 1 && prec <= 9) t->add(".%0*d", prec, fraction(nanos, prec));
}

// The sign is taken off before dividing, since both quotient and remainder of a negative number
// would carry it: -330 gives "-05:30". Zero is written "+00:00".
void zone_text(i4 minutes, Text* t) {
    const i4 a = minutes < 0 ? -minutes : minutes;
    t->add(minutes < 0 ? "-%02d:%02d" : "+%02d:%02d", a / 60, a % 60);
}

// Moves the text into a string result by the result type's rules.
DB_STATUS move_text(ADF_SESSION_BLOCK* scb, const Text& t, DB_VALUE_DESC* res) {
    if (res->db_datatype == DB_NCHR_TYPE || res->db_datatype == DB_NVCHR_TYPE) {
        // The descriptor needs a writable data pointer and `t` is const, so the text is copied. No
        // terminator is needed, as the length t.n goes with it.
        char view[kWork];
        std::memcpy(view, t.b, static_cast<size_t>(t.n));
        DB_VALUE_DESC src{view, t.n, DB_CHA_TYPE, 0, -1};
        return adu_nvchr_coerce(scb, &src, res);
    }
    return adu_movestring(scb, t.b, t.n, DB_CHA_TYPE, res);
}

}  // namespace

DB_STATUS adu_6datetostr(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (!is_string_result(res)) return internal9(scb, __LINE__);
    // Varying types spend two bytes of db_length on their length count, which are not available
    // for text.
    const i4 capacity = res->db_length - (is_varying(res->db_datatype) ? 2 : 0);
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, v, &d);
    if (st != E_DB_OK) return st;
    const i4 type = abs_type(v);
    // A value without a date of its own gets one before the zone shift below, because that shift
    // can carry over midnight and needs a day to move. tm_year counts from 1900 and tm_mon from 0.
    if ((d.flags & ADU_DI_DATE_PENDING) != 0) {
        // The current local date by the clock itself.
        ADU_TIME_FIELDS f{};
        i4 offset = 0;
        st = ad0_1cur_init(scb, &f, 1, 0, &offset);
        if (st != E_DB_OK) return st;
        d.year = static_cast<i2>(f.tm_year + 1900);
        d.month = static_cast<i2>(f.tm_mon + 1);
        d.day = f.tm_mday;
        d.status |= ADU_DS_ABSOLUTE | ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY;
        d.flags &= static_cast<u_i1>(~ADU_DI_DATE_PENDING);
    }
    if (type == DB_DTE_TYPE) d.nanoseconds = 0;

    Text t;
    // Intervals and the empty varneldate leave here, before the zone shift, which has a meaning
    // only for absolute values.
    if ((d.status & ADU_DS_ABSOLUTE) == 0) {
        adu_2normldint(&d);
        interval_text(d, type, v->db_prec, capacity < kWork ? capacity : kWork, &t);
        return move_text(scb, t, res);
    }
    // Into local time: the value's own zone, or the session's for the types
    // that hold GMT with the zone beside it.
    if ((d.status & ADU_DS_TIME) != 0) {
        // With 84600 seconds (23:30) and a zone of +60 minutes the sum is 88200, past the end of
        // the day, so the normalisation has to follow before any field is printed. A date without
        // a time is not shifted and keeps its day.
        d.seconds = static_cast<i4>(static_cast<i8>(d.seconds) + static_cast<i8>(d.zone_minutes) * 60);
        adu_1normldate(&d);
    }
    const i4 p = v->db_prec;
    switch (type) {
        case DB_DTE_TYPE:
            if (!varneldate_text(d, scb->scb_date_format, &t)) {
                const i4 fmt = static_cast<i4>(scb->scb_date_format);
                return aduErrorFcn(scb, E_AD5060_DATE_FMT_NO_OUTPUT, kFile, __LINE__, 2, 4, &fmt);
            }
            break;
        case DB_ADTE_TYPE: t.add("%04d-%02d-%02d", d.year, d.month, d.day); break;
        case DB_TMWO_TYPE:
        case DB_TME_TYPE: clock_text(d.seconds, d.nanoseconds, p, &t); break;
        case DB_TMW_TYPE:
            clock_text(d.seconds, d.nanoseconds, p, &t);
            zone_text(d.zone_minutes, &t);
            break;
        // The timestamp types share this layout. Only DB_TSW_TYPE shows its zone; the others print
        // the shifted time alone.
        default:
            t.add("%04d-%02d-%02d ", d.year, d.month, d.day);
            clock_text(d.seconds, d.nanoseconds, p, &t);
            if (type == DB_TSW_TYPE) zone_text(d.zone_minutes, &t);
            break;
    }
    return move_text(scb, t, res);
}

DB_STATUS adu_2datetodate(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, v, &d);
    if (st != E_DB_OK) return st;
    const i4 from = abs_type(v), into = abs_type(res);
    const char* refused[2] = {nullptr, nullptr};
    // A varneldate may be empty, absolute or an interval, so what it can convert to depends on its
    // status bits and not on its type alone. An empty one converts only to another varneldate.
    if (from == DB_DTE_TYPE) {
        if (d.status == 0) {
            if (into != DB_DTE_TYPE) refused[0] = "varneldate null", refused[1] = "non-varneldate";
        } else if ((d.status & ADU_DS_ABSOLUTE) != 0) {
            if (is_interval(into)) refused[0] = "absolute, date", refused[1] = "interval";
        } else if (!is_interval(into) && into != DB_DTE_TYPE) {
            refused[0] = "interval", refused[1] = "absolute, date";
        }
    } else if (from == DB_ADTE_TYPE) {
        if (!(into == DB_DTE_TYPE || into == DB_ADTE_TYPE || is_timestamp(into)))
            refused[0] = "ansidate", refused[1] = "target";
    } else if (is_time(from)) {
        if (into == DB_ADTE_TYPE) refused[0] = "time", refused[1] = "ansidate";
    } else if (is_interval(from)) {
        if (into != from && into != DB_DTE_TYPE) refused[0] = "interval", refused[1] = "any other";
    }
    if (refused[0] != nullptr)
        return aduErrorFcn(scb, E_AD5066_DATE_COERCION, kFile, __LINE__, 4, 0, refused[0], 0, refused[1]);
    // The stored bytes are copied as they are, without rebuilding them from the record, so both
    // descriptors must hold a full ansidate.
    if (from == DB_ADTE_TYPE && into == DB_ADTE_TYPE) {
        if (res->db_length < ADU_ADTE_LEN || v->db_length < ADU_ADTE_LEN) return internal9(scb, __LINE__);
        std::memcpy(res->db_data, v->db_data, ADU_ADTE_LEN);
        return E_DB_OK;
    }
    if (into != DB_ADTE_TYPE && into != DB_INYM_TYPE && d.nanoseconds != 0) {
        const i4 p = res->db_prec;
        if (p >= 1 && p <= 9) {
            i4 unit = 1;
            // `unit` is the weight of the last digit kept. At p = 3 it is 1000000, so 123456789
            // becomes 123000000. The remainder has the sign of the value, so negative fractions
            // are cut towards zero as well.
            for (i4 k = p; k < 9; ++k) unit *= 10;
            d.nanoseconds -= d.nanoseconds % unit;
        } else {
            d.nanoseconds = 0;
        }
    }
    return adu_7from_dtntrnl(scb, res, &d);
}

DB_STATUS adu_dgmt(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    ADU_DATE_INTERNAL d;
    DB_STATUS st = adu_6to_dtntrnl(scb, v, &d);
    if (st != E_DB_OK) return st;
    Text t;
    if (d.status == 0) {
        // Blanks of the same 25 characters as the dated form below, so both texts have one length.
        t.add("%*s", kDgmtLen, "");
        return adu_movestring(scb, t.b, t.n, DB_CHA_TYPE, res);
    }
    if ((d.status & ADU_DS_ABSOLUTE) == 0 || is_interval(abs_type(v)))
        return aduErrorFcn(scb, E_AD5061_DGMT_ON_INTERVAL, kFile, __LINE__, 0);
    // A time alone is shown on the query's date.
    if ((st = adu_dtntrnl_pend_date(scb, &d)) != E_DB_OK) return st;
    // Unlike adu_6datetostr, this adds no zone, since the record already holds GMT. The date must
    // be filled in first, so that seconds outside the day have a date to carry into.
    adu_1normldate(&d);
    // A date without a time is shown at 00:00:00.
    const i4 s = (d.status & ADU_DS_TIME) != 0 ? d.seconds : 0;
    t.add("%04d_%02d_%02d %02d:%02d:%02d GMT  ", d.year, d.month, d.day, s / 3600, s / 60 % 60, s % 60);
    return adu_movestring(scb, t.b, t.n, DB_CHA_TYPE, res);
}
