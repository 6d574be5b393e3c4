// Date parsing: text into a value of any of the ten date and time types,
// read under the session's date format. adu_14strtodate serves date() and
// varneldate() and the coercions into varneldate, adu_21ansi_strtodt the
// constructors of the other types, and the date arithmetic parses varchar
// operands through adu_0parsedate in operand mode, where the text's
// fraction digits set the result's precision.
//
// The road: the reader (adudtlex.cpp) makes a class string and tokens; a
// template (or the interval-word and time-part rules) gives each token a
// field letter; the converter fills ADU_PARSED_DATE; the completion here
// adds the century, the current date where none was given, the zone, and
// checks the ranges; adu_7from_dtntrnl writes the result.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cl/hdr/tm.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adudtparse.h"
#include "common/hdr/adustr.h"

namespace {

constexpr const char* kFile = "adudtparse";
// Units of a national-character text read at most (the longest string).
constexpr i8 kMaxStringUnits = 32000;

// What a result type asks of the parse.
struct Target {
    bool interval;
    bool strict;
    bool time;
    i4 syntax;  // the status of a text that does not parse
};

bool target_of(i2 type, Target* t) {
    switch (type) {
        case DB_DTE_TYPE: *t = {false, false, false, E_AD5052_DATE_BAD}; return true;
        case DB_ADTE_TYPE: *t = {false, true, false, E_AD5070_ANSIDATE_BAD}; return true;
        case DB_TMWO_TYPE: *t = {false, true, true, E_AD5071_TIME_BAD}; return true;
        case DB_TMW_TYPE:
        case DB_TME_TYPE: *t = {false, true, true, E_AD5072_TIMEZONE_BAD}; return true;
        case DB_TSWO_TYPE: *t = {false, true, false, E_AD5073_TIMESTAMP_BAD}; return true;
        case DB_TSW_TYPE:
        case DB_TSTMP_TYPE: *t = {false, true, false, E_AD5074_TIMESTAMPZ_BAD}; return true;
        case DB_INYM_TYPE: *t = {true, true, false, E_AD5075_INTERVAL_YM_BAD}; return true;
        case DB_INDS_TYPE: *t = {true, true, false, E_AD5076_INTERVAL_DS_BAD}; return true;
        default: return false;
    }
}

bool is_date_type(i2 t) {
    switch (t < 0 ? static_cast<i2>(-t) : t) {
        case DB_DTE_TYPE: case DB_ADTE_TYPE: case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
        case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: case DB_INYM_TYPE: case DB_INDS_TYPE:
            return true;
        default:
            return false;
    }
}

// The shortest stored form of a result type (time and timestamp values
// may come without their zone field).
i4 min_length(i2 type) {
    switch (type) {
        case DB_ADTE_TYPE: return 4;
        case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE: return 8;
        case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: return 12;
        case DB_INYM_TYPE: return 3;
        default: return 12;
    }
}

// Outcome of the steps from the reader to the converter's record.
enum class Fields { ok, empty, syntax, bad_char };

// The converter over a class string from token `first` on, each run on
// its own record; true when every letter applied.
struct Run {
    ADU_PARSED_DATE pd{};
    const i4* token = nullptr;
    const i4* length = nullptr;
    i4 now_today = 0;
};

bool run(ADF_SESSION_BLOCK* scb, const ADU_DATE_LEX& lx, const char* letters, i2 kind, i4 precision, Run* r,
         const Run* from = nullptr) {
    if (from != nullptr) {
        *r = *from;
    } else {
        r->pd = {};
        r->pd.kind = kind;
        r->token = lx.value;
        r->length = lx.length;
        r->now_today = 0;
    }
    return ad0_dtcvrt(scb, letters, &r->token, &r->length, lx.value + lx.ntok, &r->pd, precision, &r->now_today) ==
           0;
}

bool sign(char c) { return c == '+' || c == '-'; }

// The interval-word rule: "3 days 4 hours", "1:30 hours 5 days". Rewrites
// the class string into converter letters; false when it does not fit.
bool interval_words(char* cls, const ADU_DATE_LEX& lx) {
    i4 i = sign(cls[0]) ? 1 : 0;
    if (lx.time_seen) {
        if (cls[i] != 'n' || cls[i + 1] != ':') return false;
        cls[i] = 'h';
        i += 2;
        if (sign(cls[i])) ++i;
        if (cls[i] != 'n') return false;
        cls[i++] = 'i';
        if (cls[i] == ':') {
            ++i;
            if (sign(cls[i])) ++i;
            if (cls[i] != 'n') return false;
            cls[i++] = 's';
        }
        if (cls[i] != 'h') return false;  // the hour word that names the time part
        cls[i++] = 'n';
    }
    while (cls[i] != '\0') {
        if (sign(cls[i])) ++i;
        if (cls[i] != 'n') return false;
        ++i;
        if (cls[i] == '\0' || std::strchr("ymdhisat", cls[i]) == nullptr) return false;
        ++i;
    }
    return true;
}

// The time part from `start`: "n:n[:n[.n]][a][t]" becomes the converter's
// "h:i[:s[.l]][a][t]"; false when the part has another shape.
bool time_part(char* cls, i4 start) {
    char* c = cls + start;
    if (c[0] != 'n' || c[1] != ':' || c[2] != 'n') return false;
    c[0] = 'h';
    c[2] = 'i';
    c += 3;
    if (c[0] == ':' && c[1] == 'n') {
        c[1] = 's';
        c += 2;
        if (c[0] == '.' && c[1] == 'n') {
            c[1] = 'l';
            c += 2;
        }
    }
    if (*c == 'a') ++c;
    if (*c == 't') ++c;
    return *c == '\0';
}

// Steps from the reader's output to the converter's record: the blank
// text, the interval words, the template choice and the time part.
Fields choose(ADF_SESSION_BLOCK* scb, const ADU_DATE_LEX& lx, i2 type, const Target& tgt, i4 precision, Run* out) {
    if (lx.blank) return type == DB_DTE_TYPE ? Fields::empty : Fields::syntax;
    char cls[ADU_DT_MAX_CLASS + 2];
    std::memcpy(cls, lx.cls + 1, static_cast<size_t>(lx.ncls) + 1);

    if (lx.kind == ADU_PK_INTERVAL) {
        if (tgt.strict && !tgt.interval) return Fields::syntax;
        if (!interval_words(cls, lx)) return Fields::syntax;
        return run(scb, lx, cls, ADU_PK_INTERVAL, precision, out) ? Fields::ok : Fields::syntax;
    }

    // Templates: q under the session's format for the date part, r under
    // any format for the whole text.
    const u_i4 fmt = scb->scb_date_format;
    const char prefix = fmt < sizeof Adu_dformat_prefix - 1 ? Adu_dformat_prefix[fmt] : '?';
    char key[ADU_DT_MAX_CLASS + 2];
    const ADU_DATE_TEMPLATE_ROW* q = nullptr;
    bool q_at_once = false;
    if (!tgt.interval && lx.time_start != 0) {
        const i4 date_len = lx.time_seen ? lx.time_start : lx.ncls;
        key[0] = prefix;
        std::memcpy(key + 1, cls, static_cast<size_t>(date_len));
        q = adu_dttemplate_lookup(key, date_len + 1);
        q_at_once = q != nullptr && ((q->flags & (ADU_TPL_TRY_A | ADU_TPL_TRY_A_STRICT)) == 0 ||
                                     ((q->flags & ADU_TPL_TRY_A_STRICT) && !tgt.strict));
    }
    const ADU_DATE_TEMPLATE_ROW* r = nullptr;
    if (!q_at_once) {
        key[0] = ADU_DT_ANY_PREFIX;
        std::memcpy(key + 1, cls, static_cast<size_t>(lx.ncls));
        r = adu_dttemplate_lookup(key, lx.ncls + 1);
        if (r != nullptr && tgt.strict && ((r->flags & ADU_TPL_INTERVAL) != 0) != tgt.interval) r = nullptr;
        if (r != nullptr && tgt.interval && r->kind != type) r = nullptr;
        if (r == nullptr && q != nullptr && lx.time_seen && !tgt.interval) {
            // No row covers date and time together ("2020-05-17 10:30"):
            // the date part alone meets the row for any format, and the
            // time part follows either way.
            std::memcpy(key + 1, cls, static_cast<size_t>(lx.time_start));
            r = adu_dttemplate_lookup(key, lx.time_start + 1);
            if (r != nullptr && ((r->flags & ADU_TPL_INTERVAL) || (r->flags & ADU_TPL_TIME))) r = nullptr;
        }
        if (r == nullptr) {
            const bool q_usable = q != nullptr && !tgt.interval && !(tgt.time && !lx.time_seen);
            if (!q_usable) {
                if (q == nullptr && !tgt.interval && lx.time_start == 0) {
                    // Only a time: no date template.
                    Run none;
                    run(scb, lx, "", ADU_PK_ABSOLUTE, precision, &none);
                    if (!time_part(cls, lx.time_start)) return Fields::syntax;
                    if (!run(scb, lx, cls + lx.time_start, ADU_PK_ABSOLUTE, precision, out, &none)) return Fields::syntax;
                    return Fields::ok;
                }
                return Fields::syntax;
            }
            q_at_once = true;
        }
    }

    Run rq, rr;
    bool q_ok = false, r_ok = false;
    // A row taken at once always runs ("now" into a time type); beside r,
    // a date row does not run for a time type given no time.
    if (q != nullptr && (q_at_once || !(tgt.time && !lx.time_seen)))
        q_ok = run(scb, lx, q->letters, ADU_PK_ABSOLUTE, precision, &rq);
    if (r != nullptr && !q_at_once)
        r_ok = run(scb, lx, r->letters, (r->flags & ADU_TPL_INTERVAL) ? ADU_PK_INTERVAL : ADU_PK_ABSOLUTE, precision,
                   &rr);
    bool take_q;
    if (q_ok && r_ok) {
        const bool strict_date = tgt.strict && !tgt.time;
        if (lx.ntok > 2 && lx.length[2] == 4 && q->letters[2] == 'y') {
            take_q = true;
        } else if (lx.length[0] != 4) {
            if (strict_date) return Fields::syntax;
            take_q = !tgt.time;
        } else {
            take_q = q->letters[0] == 'y' && type == DB_DTE_TYPE;
        }
    } else if (q_ok || r_ok) {
        take_q = q_ok;
    } else {
        return Fields::syntax;
    }
    *out = take_q ? rq : rr;
    const bool covers_time = !take_q && (r->flags & ADU_TPL_TIME) != 0;
    if (lx.time_seen && !covers_time) {
        if (out->pd.kind == ADU_PK_CURRENT) return Fields::syntax;  // no time after now or today
        if (!time_part(cls, lx.time_start)) return Fields::syntax;
        const Run date = *out;
        if (!run(scb, lx, cls + lx.time_start, date.pd.kind, precision, out, &date)) return Fields::syntax;
    }
    return Fields::ok;
}

// The text of a syntax error: at most 59 bytes of the source's text, or
// its text form when the text cannot be addressed.
DB_STATUS syntax_error(ADF_SESSION_BLOCK* scb, i4 status, const char* text, i4 len, DB_VALUE_DESC* source) {
    constexpr i4 kMaxShown = 59;
    char shown[kMaxShown + 1];
    char form[60];  // outlives the branch: `text` may point into it
    if (text == nullptr) {
        DB_VALUE_DESC c{form, sizeof form, DB_CHR_TYPE, 0, -1};
        const ADF_ERROR_INFO saved = scb->scb_error;
        len = 0;
        if (adu_ascii(scb, source, &c) == E_DB_OK) {
            len = static_cast<i4>(sizeof form);
            while (len > 0 && form[len - 1] == ' ') --len;
            text = form;
        }
        scb->scb_error = saved;
        text = text != nullptr ? text : "";
    }
    if (len > kMaxShown) len = kMaxShown;
    std::memcpy(shown, text, static_cast<size_t>(len));
    shown[len] = '\0';
    return aduErrorFcn(scb, status, kFile, __LINE__, 2, len, shown);
}

// Writes year, month, day straight into a varneldate or ansidate result.
void write_plain_date(DB_VALUE_DESC* res, i4 year, i4 month, i4 day) {
    char* out = static_cast<char*>(res->db_data);
    const i2 y = static_cast<i2>(year);
    if (std::abs(res->db_datatype) == DB_ADTE_TYPE) {
        std::memcpy(out, &y, 2);
        out[2] = static_cast<char>(month);
        out[3] = static_cast<char>(day);
        return;
    }
    const i2 m = static_cast<i2>(month);
    const u_i2 dlow = static_cast<u_i2>(day & 0xFFFF);
    const i4 ms = 0;
    out[0] = static_cast<char>(ADU_DS_ABSOLUTE | ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY);
    out[1] = static_cast<char>(day >> 16);
    std::memcpy(out + 2, &y, 2);
    std::memcpy(out + 4, &m, 2);
    std::memcpy(out + 6, &dlow, 2);
    std::memcpy(out + 8, &ms, 4);
}

// The two-digit year's century from the cutoff c and the current year.
i4 with_century(i4 y, i4 cutoff, i4 current) {
    const i4 base = current / 100 * 100;
    if (cutoff == -1) return base + y;
    if (current % 100 < cutoff) return y < cutoff ? base + y : base + y - 100;
    return y < cutoff ? base + y + 100 : base + y;
}

// Completion of a parsed record into the result (steps of the parse after
// the fields are known). `pd` and the reader's precision come in; the
// result is written unless an error says otherwise.
DB_STATUS complete(ADF_SESSION_BLOCK* scb, const Target& tgt, Run& run_out, const ADU_DATE_LEX& lx, i4 operand,
                   DB_VALUE_DESC* res, const char* text, i4 len, DB_VALUE_DESC* source) {
    ADU_PARSED_DATE& pd = run_out.pd;
    const i2 type = static_cast<i2>(std::abs(res->db_datatype));
    DB_STATUS st;
    constexpr u_i2 kTimeBits = ADU_PD_HOUR | ADU_PD_MINUTE | ADU_PD_SECOND | ADU_PD_FRACTION;
    constexpr u_i2 kDateBits = ADU_PD_YEAR | ADU_PD_MONTH | ADU_PD_DAY;

    // A plain year-month-day date is written directly.
    if ((pd.given == kDateBits) && pd.kind == ADU_PK_ABSOLUTE && (type == DB_DTE_TYPE || type == DB_ADTE_TYPE)) {
        if (pd.year < 1 || pd.year > 9999) return aduErrorFcn(scb, E_AD5053_DATEYEAR, kFile, __LINE__, 2, 4, &pd.year);
        if (pd.month < 1 || pd.month > 12)
            return aduErrorFcn(scb, E_AD5054_DATEMONTH, kFile, __LINE__, 2, 4, &pd.month);
        if (pd.day < 1 || pd.day > adu_2monthsize(pd.month, pd.year))
            return aduErrorFcn(scb, E_AD5055_DATEDAY, kFile, __LINE__, 2, 4, &pd.day);
        write_plain_date(res, pd.year, pd.month, pd.day);
        return E_DB_OK;
    }

    ADU_DATE_INTERNAL d{};
    d.datatype = type;
    const bool absolute = pd.kind != ADU_PK_INTERVAL;
    // The local date of the query's instant, read once when needed.
    ADU_TIME_FIELDS now{};
    bool have_now = false;
    auto current = [&]() -> DB_STATUS {
        if (have_now) return E_DB_OK;
        i4 offset = 0;
        const DB_STATUS s = ad0_1cur_init(scb, &now, 0, 0, &offset);
        have_now = s == E_DB_OK;
        return s;
    };

    if (pd.kind == ADU_PK_CURRENT) {
        i4 offset = 0;
        const i4 clock = run_out.now_today == ADU_DT_NOW ? 1 : 0;
        if ((st = ad0_1cur_init(scb, &now, clock, tgt.strict ? 1 : 0, &offset)) != E_DB_OK) return st;
        have_now = true;
        d.year = static_cast<i2>(now.tm_year + 1900);
        d.month = static_cast<i2>(now.tm_mon + 1);
        d.day = now.tm_mday;
        d.seconds = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec;
        d.nanoseconds = tgt.strict ? now.tm_extra : 0;
        if (type != DB_TMWO_TYPE && type != DB_TSWO_TYPE) {
            d.seconds -= offset;
            d.zone_minutes = static_cast<i2>(offset / 60);
            d.flags |= ADU_DI_ZONE_SET | ADU_DI_NORMALISE;
        }
        d.status = ADU_DS_ABSOLUTE;
    } else if (pd.kind == ADU_PK_ABSOLUTE) {
        d.status = ADU_DS_ABSOLUTE | ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY;
    } else {
        // Seconds, minutes and hours each spread over the larger units.
        const i4 s = pd.second, m = pd.minute, h = pd.hour;
        pd.second = s % 60;
        pd.minute = (s / 60) % 60 + m % 60;
        pd.hour = (s / 3600) % 24 + (m / 60) % 24 + h % 24;
        // In 64 bits: a day count past the i32 range fails the range check below.
        const i8 days = i8{pd.day} + s / 86400 + m / 1440 + h / 24;
        pd.day = static_cast<i4>(std::clamp<i8>(days, INT32_MIN, INT32_MAX));
        if (pd.second != 0) pd.given |= ADU_PD_SECOND;
        if (pd.minute != 0) pd.given |= ADU_PD_MINUTE;
        if (pd.hour != 0) pd.given |= ADU_PD_HOUR;
        if (pd.day != 0) pd.given |= ADU_PD_DAY;
        d.status = ADU_DS_INTERVAL;
        if (pd.given & ADU_PD_YEAR) d.status |= ADU_DS_YEAR;
        if (pd.given & ADU_PD_MONTH) d.status |= ADU_DS_MONTH;
        if (pd.given & ADU_PD_DAY) d.status |= ADU_DS_DAY;
    }

    // Year.
    if (pd.kind != ADU_PK_CURRENT) {
        if (pd.given & ADU_PD_YEAR) {
            i4 y = pd.year;
            if (absolute && !tgt.strict && y < 100 && !(pd.given & ADU_PD_YEAR4)) {
                if ((st = current()) != E_DB_OK) return st;
                y = with_century(y, scb->scb_year_cutoff, now.tm_year + 1900);
            }
            if (absolute && tgt.strict && (pd.given & ADU_PD_YEAR2))
                return aduErrorFcn(scb, E_AD5067_ANSI_TWO_DIGIT_YEAR, kFile, __LINE__, 0);
            if (absolute && !(pd.given & kTimeBits) && (y < 1 || y > 9999))
                return aduErrorFcn(scb, E_AD5053_DATEYEAR, kFile, __LINE__, 2, 4, &y);
            // With a time the year is checked after normalisation, which
            // moves it by one at most; a year the record cannot hold fails now.
            if (absolute && (y < 0 || y > 10000)) return aduErrorFcn(scb, E_AD5053_DATEYEAR, kFile, __LINE__, 2, 4, &y);
            if (!absolute && (y < -9999 || y > 9999))
                return aduErrorFcn(scb, E_AD505A_DATEYROVFLO, kFile, __LINE__, 2, 4, &y);
            pd.year = y;
        } else if (absolute) {
            if ((st = current()) != E_DB_OK) return st;
            pd.year = now.tm_year + 1900;
            d.flags |= ADU_DI_TODAY_FILLED;
        }
        // Month.
        if (pd.given & ADU_PD_MONTH) {
            if (absolute && (pd.month < 1 || pd.month > 12))
                return aduErrorFcn(scb, E_AD5054_DATEMONTH, kFile, __LINE__, 2, 4, &pd.month);
            if (!absolute && (pd.month < -32768 || pd.month > 32767)) {
                const i4 months = pd.month;
                pd.year += pd.month / 12;
                pd.month %= 12;
                if (pd.year < -9999 || pd.year > 9999)
                    return aduErrorFcn(scb, E_AD5062_INTERVAL_RANGE, kFile, __LINE__, 4, 4, &months, 0, "months");
                d.status |= ADU_DS_YEAR;
            }
        } else if (absolute) {
            if ((st = current()) != E_DB_OK) return st;
            pd.month = now.tm_mon + 1;
            d.flags |= ADU_DI_TODAY_FILLED;
        }
        // Day.
        if (pd.given & ADU_PD_DAY) {
            if (absolute && (pd.day < 1 || pd.day > adu_2monthsize(pd.month, pd.year)))
                return aduErrorFcn(scb, E_AD5055_DATEDAY, kFile, __LINE__, 2, 4, &pd.day);
            if (!absolute && (pd.day < -3652047 || pd.day > 3652047))
                return aduErrorFcn(scb, E_AD5062_INTERVAL_RANGE, kFile, __LINE__, 4, 4, &pd.day, 0, "days");
        } else if (absolute) {
            if ((st = current()) != E_DB_OK) return st;
            pd.day = now.tm_mday;
            d.flags |= ADU_DI_TODAY_FILLED;
        }
        d.year = static_cast<i2>(pd.year);
        d.month = static_cast<i2>(pd.month);
        d.day = pd.day;

        // Time.
        if (pd.given & kTimeBits) {
            if (absolute && (pd.hour < 0 || pd.hour > 23 || pd.minute < 0 || pd.minute > 59 || pd.second < 0 ||
                             pd.second > 59))
                return aduErrorFcn(scb, E_AD5056_DATETIME, kFile, __LINE__, 6, 4, &pd.hour, 4, &pd.minute, 4,
                                   &pd.second);
            i4 seconds = pd.hour * 3600 + pd.minute * 60 + pd.second;
            if (pd.given & ADU_PD_AMPM) {
                if (!absolute) return aduErrorFcn(scb, E_AD5059_INTERVAL_AMPM, kFile, __LINE__, 0);
                if (pd.hour == 12) seconds -= 12 * 3600;
                seconds += pd.ampm * 3600;
            }
            d.seconds = seconds;
            d.nanoseconds = pd.fraction;
            d.status |= ADU_DS_TIME;
            if (absolute) {
                if (type != DB_TMWO_TYPE && type != DB_TSWO_TYPE) {
                    i4 offset = pd.zone * 60;
                    if (!(pd.given & ADU_PD_ZONE) && (st = ad0_tz_offset(scb, &d, 1, &offset)) != E_DB_OK) return st;
                    d.seconds -= offset;
                    d.zone_minutes = static_cast<i2>(offset / 60);
                    d.flags |= ADU_DI_ZONE_SET;
                }
                adu_1normldate(&d);
                if (d.year < 1 || d.year > 9999) {
                    const i4 y = d.year;
                    return aduErrorFcn(scb, E_AD5053_DATEYEAR, kFile, __LINE__, 2, 4, &y);
                }
            }
        } else if (absolute) {
            d.seconds = 0;
        }
    }

    // Now and today.
    if (pd.kind == ADU_PK_CURRENT) {
        if (run_out.now_today == ADU_DT_NOW) {
            adu_1normldate(&d);
            d.status |= ADU_DS_UNITS;
        } else {
            d.status |= ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY;
        }
        scb->scb_curtime_flags = static_cast<u_i1>((scb->scb_curtime_flags & ~ADU_CT_CONSULTED) | ADU_CT_NOW_TODAY);
    }
    if (!absolute) {
        adu_2normldint(&d);
        if (d.year < -9999 || d.year > 9999) {
            const i4 y = d.year;
            return aduErrorFcn(scb, E_AD505A_DATEYROVFLO, kFile, __LINE__, 2, 4, &y);
        }
    }

    if (operand && lx.fraction_given) res->db_prec = static_cast<i2>(lx.precision);
    if (pd.kind == ADU_PK_CURRENT) {
        if (run_out.now_today == ADU_DT_NOW) {
            d.status |= ADU_DS_TIME;
        } else {
            d.seconds = 0;
            d.nanoseconds = 0;
        }
    }
    if ((st = adu_7from_dtntrnl(scb, res, &d)) != E_DB_OK) return st;
    if (tgt.strict && !tgt.time && (scb->scb_curtime_flags & ADU_CT_CONSULTED))
        return syntax_error(scb, tgt.syntax, text, len, source);
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_0parsedate(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* source, DB_VALUE_DESC* res, i4 operand) {
    if (scb == nullptr || source == nullptr || res == nullptr || source->db_data == nullptr || res->db_data == nullptr)
        return scb == nullptr ? E_AD9999_INTERNAL_ERROR : aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    if (is_date_type(source->db_datatype)) return adu_2datetodate(scb, source, res);
    const i2 type = static_cast<i2>(std::abs(res->db_datatype));
    Target tgt;
    if (!target_of(type, &tgt)) {
        i4 t = type;
        return aduErrorFcn(scb, E_AD1001_BAD_DATATYPE, kFile, __LINE__, 2, 4, &t);
    }
    // The result is written whole: a shorter descriptor is a caller's fault.
    if (res->db_length < min_length(type)) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);

    // National characters are read as local text, converted on a copy of
    // the source's descriptor (the caller's stays as it was).
    DB_VALUE_DESC src = *source;
    std::array<char, 4004> stack_buffer;
    std::vector<char> heap_buffer;
    const i2 st_type = static_cast<i2>(std::abs(source->db_datatype));
    if (st_type == DB_NCHR_TYPE || st_type == DB_NVCHR_TYPE) {
        // A UCS-2 unit becomes at most 3 bytes of local text.
        // No text longer than the session's longest string is read.
        i8 units = st_type == DB_NCHR_TYPE ? source->db_length / 2 : (source->db_length - 2) / 2;
        if (units < 0) units = 0;
        if (units > kMaxStringUnits) units = kMaxStringUnits;
        const i8 need = units * 3 + 2;
        char* buf = stack_buffer.data();
        if (need > static_cast<i8>(stack_buffer.size())) {
            heap_buffer.resize(static_cast<size_t>(need));
            buf = heap_buffer.data();
        }
        DB_VALUE_DESC text{buf, static_cast<i4>(need), DB_VCH_TYPE, 0, source->db_collation};
        DB_STATUS cst = adu_nvchr_coerce(scb, source, &text);
        if (cst != E_DB_OK) return cst;
        src = text;
    }

    i4 len = 0;
    char* text = nullptr;
    const ADF_ERROR_INFO before = scb->scb_error;
    if (adu_lenaddr(scb, &src, &len, &text) != E_DB_OK) {
        scb->scb_error = before;
        return syntax_error(scb, tgt.syntax, nullptr, 0, &src);
    }

    ADU_DATE_LEX lx;
    lx.precision = res->db_prec;
    const i4 lexed = ad0_dtlex(scb, text, len, operand != 0, &lx);
    if (lexed == ADU_LEX_BAD_CHAR) {
        const i4 shown = len > 59 ? 59 : len;
        return aduErrorFcn(scb, E_AD5058_DATE_BAD_CHAR, kFile, __LINE__, 2, shown, text);
    }
    if (lexed != ADU_LEX_OK) return syntax_error(scb, tgt.syntax, text, len, &src);

    const u_i1 saved_flags = scb->scb_curtime_flags;
    scb->scb_curtime_flags = 0;
    Run chosen;
    DB_STATUS st = E_DB_OK;
    switch (choose(scb, lx, type, tgt, lx.precision, &chosen)) {
        case Fields::empty:
            std::memset(res->db_data, 0, static_cast<size_t>(res->db_length < 12 ? res->db_length : 12));
            break;
        case Fields::syntax:
        case Fields::bad_char:
            st = syntax_error(scb, tgt.syntax, text, len, &src);
            break;
        case Fields::ok:
            st = complete(scb, tgt, chosen, lx, operand, res, text, len, &src);
            break;
    }
    scb->scb_curtime_flags |= saved_flags;
    return st;
}

DB_STATUS adu_14strtodate(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    return adu_0parsedate(scb, v, res, 0);
}

DB_STATUS adu_21ansi_strtodt(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    return adu_0parsedate(scb, v, res, 0);
}
