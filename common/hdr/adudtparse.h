// The date parser's tables and its pieces: the date-word table (zones,
// am/pm, unit words), the month table, the templates that map a class
// string to field letters, and the converter that applies field letters to
// the tokens. adu_14strtodate and adu_21ansi_strtodt (common/hdr/adu.h)
// drive them; the date-part functions read unit words through
// ad0_13tab_look. The tables are constant; nothing here takes a lock.
//
// A text is read into a class string (one character per element: 'n' a
// digit run, '+' '-' '_' '.' '/' ':' themselves, a word its class letter)
// and up to 15 tokens {value, length in characters}. Example: under us,
// "15-jan-2020 10:30" gives the class string "n-m-nn:n" and the tokens
// {15,2} {1,3} {2020,4} {10,2} {30,2}.
#pragma once

#include "common/hdr/adf.h"

// Statuses of the parser and of the date-part functions (facility 2; the
// reporter gives them user numbers whose texts are in us_datatype.msg).
inline constexpr i4 E_AD5052_DATE_BAD = 0x25052;             // parameter: the text
inline constexpr i4 E_AD5053_DATEYEAR = 0x25053;             // the year
inline constexpr i4 E_AD5054_DATEMONTH = 0x25054;            // the month
inline constexpr i4 E_AD5055_DATEDAY = 0x25055;              // the day
inline constexpr i4 E_AD5056_DATETIME = 0x25056;             // hour, minute, second
inline constexpr i4 E_AD5058_DATE_BAD_CHAR = 0x25058;        // the text
inline constexpr i4 E_AD5059_INTERVAL_AMPM = 0x25059;
inline constexpr i4 E_AD505C_DOW_OF_INTERVAL = 0x2505C;
inline constexpr i4 E_AD505D_TRUNC_OF_INTERVAL = 0x2505D;
inline constexpr i4 E_AD505F_BAD_DATE_UNIT = 0x2505F;        // the unit text
inline constexpr i4 E_AD5062_INTERVAL_RANGE = 0x25062;       // the value, "months" or "days"
inline constexpr i4 E_AD5063_HRTIME_FIELD = 0x25063;         // handed out, not reported
inline constexpr i4 E_AD5067_ANSI_TWO_DIGIT_YEAR = 0x25067;
inline constexpr i4 E_AD5070_ANSIDATE_BAD = 0x25070;         // the text, by target type:
inline constexpr i4 E_AD5071_TIME_BAD = 0x25071;
inline constexpr i4 E_AD5072_TIMEZONE_BAD = 0x25072;
inline constexpr i4 E_AD5073_TIMESTAMP_BAD = 0x25073;
inline constexpr i4 E_AD5074_TIMESTAMPZ_BAD = 0x25074;
inline constexpr i4 E_AD5075_INTERVAL_YM_BAD = 0x25075;
inline constexpr i4 E_AD5076_INTERVAL_DS_BAD = 0x25076;
inline constexpr i4 E_AD5077_BAD_ZONE = 0x25077;
inline constexpr i4 E_AD5079_INTERVAL_PART = 0x25079;

// Parses `source` into the result's type. With `operand` 1 the result's
// precision becomes the number of fraction digits the text gives.
DB_STATUS adu_0parsedate(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* source, DB_VALUE_DESC* res, i4 operand);

// Limits of the reader: class characters, tokens, letters of a word.
inline constexpr i4 ADU_DT_MAX_CLASS = 61;
inline constexpr i4 ADU_DT_MAX_TOKENS = 15;
inline constexpr i4 ADU_DT_MAX_WORD = 16;
// Digits of a run accumulate while the value is at most this.
inline constexpr i4 ADU_DT_MAX_ACCUM = 214748363;

// One row of the date-word and month tables.
struct ADU_DATE_NAME_ROW {
    char name[16];  // up to 15 characters and a NUL
    char cls;       // class character
    i2 value;       // zone minutes, am/pm hours, month number, or -1 for units
};

// Classes of the date-word table.
inline constexpr char ADU_DC_ZONE = 't';
inline constexpr char ADU_DC_AMPM = 'a';
inline constexpr char ADU_DC_MONTH = 'm';
inline constexpr char ADU_DC_UNKNOWN = 'u';
inline constexpr char ADU_DC_NOW = 'R';     // month table: "now"
inline constexpr char ADU_DC_TODAY = 'Z';   // month table: "today"

extern const ADU_DATE_NAME_ROW Adu_datename[];
extern const i4 Adu_dt_size;

// Binary search of Adu_datename comparing signed bytes; the "not found" row
// (class 'u', value 0) when absent. `word` is NUL-terminated.
const ADU_DATE_NAME_ROW* ad0_13tab_look(const char* word);
// Exact lower-case month name (or "now", "today") of 3..9 characters; null
// when absent.
const ADU_DATE_NAME_ROW* adu_monthname_lookup(const char* text, i4 length);
// False when `text` names a month (number in *month); see the routine.
bool adu_1monthcheck(char* text, i4* month);

// One template: a prefix letter and a class string, the converter's
// letters (one per token), the datatype it describes and its flags.
struct ADU_DATE_TEMPLATE_ROW {
    char pattern[21];
    char letters[11];
    i4 kind;
    i4 flags;
};
inline constexpr i4 ADU_TPL_INTERVAL = 1;   // an interval template
inline constexpr i4 ADU_TPL_TRY_A = 2;      // try the 'A' row as well
inline constexpr i4 ADU_TPL_TRY_A_STRICT = 4;  // likewise, for strict results
inline constexpr i4 ADU_TPL_TIME = 8;       // the template covers the time
inline constexpr i4 ADU_DT_TEMPLATE_ROWS = 113;

// Exact match of a key (prefix letter and class string) of 2..17
// characters; null when absent.
const ADU_DATE_TEMPLATE_ROW* adu_dttemplate_lookup(const char* key, i4 length);
// Format prefix letters by date format 0..10; 'A' rows hold under any.
inline constexpr char Adu_dformat_prefix[] = "UNFIGYMDNIX";
inline constexpr char ADU_DT_ANY_PREFIX = 'A';

// The converter's record.
struct ADU_PARSED_DATE {
    i4 year, month, day, hour, minute, second;
    i4 fraction;     // nanoseconds
    i2 ampm;         // hours to add
    i2 zone;         // minutes
    u_i2 given;      // ADU_PD_* bits
    i2 kind;         // ADU_PK_*
};
inline constexpr u_i2 ADU_PD_YEAR = 0x1;
inline constexpr u_i2 ADU_PD_MONTH = 0x2;
inline constexpr u_i2 ADU_PD_DAY = 0x4;
inline constexpr u_i2 ADU_PD_HOUR = 0x40;
inline constexpr u_i2 ADU_PD_MINUTE = 0x100;
inline constexpr u_i2 ADU_PD_SECOND = 0x200;
inline constexpr u_i2 ADU_PD_FRACTION = 0x400;
inline constexpr u_i2 ADU_PD_AMPM = 0x1000;
inline constexpr u_i2 ADU_PD_ZONE = 0x2000;
inline constexpr u_i2 ADU_PD_YEAR4 = 0x4000;   // no century is added
inline constexpr u_i2 ADU_PD_YEAR2 = 0x8000;   // written with two digits
inline constexpr i2 ADU_PK_ABSOLUTE = 1;
inline constexpr i2 ADU_PK_INTERVAL = 2;
inline constexpr i2 ADU_PK_CURRENT = 3;

// What the words now and today ask for (ad0_dtcvrt's out value).
inline constexpr i4 ADU_DT_NOW = 1;
inline constexpr i4 ADU_DT_TODAY = 2;

// Applies `letters` to the tokens from *token / *length on (`end` tokens
// past the last), into `pd`. 0 when every letter applied (the cursors then
// stand past the consumed tokens), 1 on a mismatch, or the status class of
// 0x25077 after recording it (a zone out of range). `precision` cuts the
// fraction (1..9 digits kept, otherwise none).
i4 ad0_dtcvrt(ADF_SESSION_BLOCK* scb, const char* letters, const i4** token, const i4** length,
              const i4* end, ADU_PARSED_DATE* pd, i4 precision, i4* now_today);

// The reader's output (steps before templates).
struct ADU_DATE_LEX {
    char cls[1 + ADU_DT_MAX_CLASS + 1];  // cls[0]: the slot of a prefix letter
    i4 ncls;                             // class characters from cls[1]
    i4 value[ADU_DT_MAX_TOKENS];
    i4 length[ADU_DT_MAX_TOKENS];
    i4 ntok;
    i4 time_start;   // index (from 0 in the class string) of the class before the first ':', or -1
    bool blank;      // nothing but blanks and '/'
    bool time_seen;
    i2 kind;         // ADU_PK_ABSOLUTE, or ADU_PK_INTERVAL after a unit word
    i4 precision;    // fraction digits, in operand mode
    bool fraction_given;
};
// Reader outcomes.
inline constexpr i4 ADU_LEX_OK = 0;
inline constexpr i4 ADU_LEX_SYNTAX = 1;     // the target type's syntax error
inline constexpr i4 ADU_LEX_BAD_CHAR = 2;   // 0x25058
// Reads `n` bytes of text into `lx` (step 2 of the parse). Nothing is
// reported; the caller maps the outcome to its status.
i4 ad0_dtlex(ADF_SESSION_BLOCK* scb, const char* text, i4 n, bool operand, ADU_DATE_LEX* lx);

// ---------------------------------------------------------------------------
// The date-part functions' helpers (adudtpart.cpp).

// Copies a string value's text, blanks trimmed at both ends, into buf with
// a NUL; 1 when the value cannot be read or the text needs more than size-1
// characters (it is then cut to size-1), else 0.
i4 ad0_6valcopy(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, char* buf, i4 size, i4* length);
// Reports `status` with the value's trimmed text (at most 79 characters).
DB_STATUS ad0_7errvaldsc(ADF_SESSION_BLOCK* scb, i4 status, DB_VALUE_DESC* v);
// The class character of a unit word (0x2505F for an unknown or over-long
// word).
DB_STATUS ad0_8getdateclass(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* unit, char* cls);
// A 12-byte varneldate from seconds since 1970 (GMT) and nanoseconds.
// E_DB_ERROR with *status_number 0x25063 at the first field out of range;
// the fields before it stay written.
DB_STATUS adu_hrtimetodate(i4 seconds, i4 nanoseconds, u_i1* date, i4* status_number);
