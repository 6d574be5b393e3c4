// The date parser's tables and its first stages: the date-word table and
// the month table with their look-ups, the templates, the reader that turns
// a text into a class string and tokens, and the converter that applies a
// template's field letters to the tokens (common/hdr/adudtparse.h draws the
// class string). adudtparse.cpp chooses the template and completes the value.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adudtparse.h"
#include "common/hdr/adustr.h"

namespace {

// Takes a date text apart in three steps: the reader cuts it into a class string and two parallel
// arrays, token values and their lengths; a template row found by that class string supplies field
// letters; the converter walks the letters and moves token values into an ADU_PARSED_DATE. The
// tables are constant, so the state passed between steps lives in the caller's structures and
// token cursors. The reader has to run first, because the converter trusts its lengths to tell
// 0045 from 45 and its kind to decide how far a minus sign reaches. Bits in the parsed date's
// given field record which parts are filled and stop a second value for the same part.
constexpr const char* kFile = "adudtlex";

}  // namespace

// ---------------------------------------------------------------------------
// Adu_datename: kept in byte order of the names, which the binary search of
// ad0_13tab_look needs (checked below at compile time).
constexpr ADU_DATE_NAME_ROW Adu_datename[] = {
    {"adt", 't', -180},       {"am", 'a', 0},           {"ast", 't', -240},      {"bst", 't', 60},
    {"cdt", 't', -300},       {"cst", 't', -360},       {"day", 'D', -1},        {"days", 'D', -1},
    {"edt", 't', -240},       {"est", 't', -300},       {"gmt", 't', 0},         {"gmt-1", 't', -60},
    {"gmt-10", 't', -600},    {"gmt-11", 't', -660},    {"gmt-12", 't', -720},   {"gmt-2", 't', -120},
    {"gmt-3", 't', -180},     {"gmt-35", 't', -210},    {"gmt-4", 't', -240},    {"gmt-5", 't', -300},
    {"gmt-6", 't', -360},     {"gmt-7", 't', -420},     {"gmt-8", 't', -480},    {"gmt-9", 't', -540},
    {"gmt1", 't', 60},        {"gmt10", 't', 600},      {"gmt105", 't', 630},    {"gmt11", 't', 660},
    {"gmt12", 't', 720},      {"gmt13", 't', 780},      {"gmt2", 't', 120},      {"gmt3", 't', 180},
    {"gmt35", 't', 210},      {"gmt4", 't', 240},       {"gmt5", 't', 300},      {"gmt55", 't', 330},
    {"gmt6", 't', 360},       {"gmt7", 't', 420},       {"gmt8", 't', 480},      {"gmt9", 't', 540},
    {"gmt95", 't', 570},      {"hour", 'H', -1},        {"hours", 'H', -1},      {"hr", 'H', -1},
    {"hrs", 'H', -1},         {"iso-week", 'w', -1},    {"iso-wk", 'w', -1},     {"iso-wks", 'w', -1},
    {"mdt", 't', -360},       {"microsecond", 'x', -1}, {"min", 'I', -1},        {"mins", 'I', -1},
    {"minute", 'I', -1},      {"minutes", 'I', -1},     {"mo", 'M', -1},         {"month", 'M', -1},
    {"months", 'M', -1},      {"mos", 'M', -1},         {"mst", 't', -420},      {"nanosecond", 'X', -1},
    {"ndt", 't', -150},       {"nst", 't', -210},       {"pdt", 't', -420},      {"pm", 'a', 12},
    {"pst", 't', -480},       {"qtr", 'Q', -1},         {"qtrs", 'Q', -1},       {"quarter", 'Q', -1},
    {"quarters", 'Q', -1},    {"sec", 'S', -1},         {"second", 'S', -1},     {"seconds", 'S', -1},
    {"secs", 'S', -1},        {"timezone_hour", 'R', -1}, {"timezone_minute", 'T', -1}, {"week", 'W', -1},
    {"weeks", 'W', -1},       {"wk", 'W', -1},          {"wks", 'W', -1},        {"ydt", 't', -420},
    {"year", 'Y', -1},        {"years", 'Y', -1},       {"yr", 'Y', -1},         {"yrs", 'Y', -1},
    {"yst", 't', -480},
};
constexpr i4 kDateNames = static_cast<i4>(std::size(Adu_datename));
// Adding or removing a name means changing this count too; Adu_dt_size follows the table by
// itself.
static_assert(kDateNames == 85);

namespace {

// Signed-byte comparison of two NUL-terminated names: the search's order.
constexpr int signed_cmp(const char* a, const char* b) {
    // A name that is a prefix of another sorts first, since its NUL is below the other's next
    // byte, and '-' is below the digits: hence gmt, gmt-1, gmt-10, gmt-2, then gmt1.
    for (;; ++a, ++b) {
        const signed char x = static_cast<signed char>(*a), y = static_cast<signed char>(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

constexpr bool sorted_by_bytes() {
    // The test is >= 0, so a duplicate name fails the build just as a misplaced one does.
    for (i4 i = 1; i < kDateNames; ++i)
        if (signed_cmp(Adu_datename[i - 1].name, Adu_datename[i].name) >= 0) return false;
    return true;
}
static_assert(sorted_by_bytes(), "Adu_datename must stay in byte order of its names");

// A real row stands for a miss, so the reader can look at cls and value without a null test. Its
// value 0, not -1, keeps an unknown word from turning the text into an interval.
constexpr ADU_DATE_NAME_ROW kNotFound = {"not found", ADU_DC_UNKNOWN, 0};

// Searched from front to back, so the order is free. May has one row because its short and full
// names are the same; now and today sit here because they are looked up where a month name may
// stand.
constexpr ADU_DATE_NAME_ROW kMonthRows[] = {
    {"jan", 'm', 1},      {"feb", 'm', 2},       {"mar", 'm', 3},         {"apr", 'm', 4},
    {"may", 'm', 5},      {"jun", 'm', 6},       {"jul", 'm', 7},         {"aug", 'm', 8},
    {"sep", 'm', 9},      {"oct", 'm', 10},      {"nov", 'm', 11},        {"dec", 'm', 12},
    {"january", 'm', 1},  {"february", 'm', 2},  {"march", 'm', 3},       {"april", 'm', 4},
    {"june", 'm', 6},     {"july", 'm', 7},      {"august", 'm', 8},      {"september", 'm', 9},
    {"october", 'm', 10}, {"november", 'm', 11}, {"december", 'm', 12},   {"now", ADU_DC_NOW, 0},
    {"today", ADU_DC_TODAY, 0},
};

}  // namespace

const i4 Adu_dt_size = kDateNames;

// Binary search; word must be NUL-terminated and already in lower case. For "pm" the first probe
// is row 42, "hours", which is lower, so the range becomes 43..84 and the next probe, row 63, is
// the match. A miss returns the kNotFound row, not null.
const ADU_DATE_NAME_ROW* ad0_13tab_look(const char* word) {
    i4 lo = 0, hi = kDateNames - 1;
    while (lo <= hi) {
        const i4 mid = lo + (hi - lo) / 2;
        const int c = signed_cmp(word, Adu_datename[mid].name);
        if (c == 0) return &Adu_datename[mid];
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return &kNotFound;
}

// The bounds 3 and 9 are the shortest and longest names in the table. The match is exact, so the
// caller lower-cases first; text needs no NUL because the length is given. Unlike ad0_13tab_look,
// a miss returns null.
const ADU_DATE_NAME_ROW* adu_monthname_lookup(const char* text, i4 length) {
    if (text == nullptr || length < 3 || length > 9) return nullptr;
    const std::string_view w(text, static_cast<size_t>(length));
    for (const ADU_DATE_NAME_ROW& r : kMonthRows)
        if (w == r.name) return &r;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Templates: a prefix letter (the date format's, or 'A' for any format) and
// a class string; the converter's letters, one per token; the datatype the
// template describes; ADU_TPL_* flags.
namespace {

// The class string has no mark for a blank, so a day count and an hour parted by a space appear as
// "nn". For example "12:30:45-08:00" reads as "n:n:n-n:n", and the key with 'A' in front gives
// "hiscv": hour, minute, second, negative zone hours, zone minutes. Rows whose only letter is a
// capital hold the whole date in one number, which compact splits.
constexpr ADU_DATE_TEMPLATE_ROW kTemplates[] = {
    {"Un", "K", 3, 4},
    {"Nn", "K", 3, 4},
    {"Fn", "K", 3, 4},
    {"In", "J", 3, 4},
    {"Gn", "G", 3, 4},
    {"Yn", "Y", 3, 4},
    {"Mn", "M", 3, 4},
    {"Dn", "D", 3, 4},
    {"Ur", "r", 3, 0},
    {"Nr", "r", 3, 0},
    {"Fr", "r", 3, 0},
    {"Ir", "r", 3, 0},
    {"Gr", "r", 3, 0},
    {"Yr", "r", 3, 0},
    {"Mr", "r", 3, 0},
    {"Dr", "r", 3, 0},
    {"Uz", "f", 3, 0},
    {"Nz", "f", 3, 0},
    {"Fz", "f", 3, 0},
    {"Iz", "f", 3, 0},
    {"Gz", "f", 3, 0},
    {"Yz", "f", 3, 0},
    {"Mz", "f", 3, 0},
    {"Dz", "f", 3, 0},
    {"Un-n", "md", 3, 4},
    {"Nn-n", "md", 3, 4},
    {"Fn-n", "md", 3, 4},
    {"In-n", "md", 3, 4},
    {"Gn-n", "md", 3, 4},
    {"Yn-n", "md", 3, 4},
    {"Mn-n", "md", 3, 4},
    {"Dn-n", "dm", 3, 4},
    {"Un/n", "md", 3, 0},
    {"Nn/n", "md", 3, 0},
    {"Fn/n", "md", 3, 0},
    {"In/n", "md", 3, 0},
    {"Gn/n", "md", 3, 0},
    {"Yn/n", "md", 3, 0},
    {"Mn/n", "md", 3, 0},
    {"Dn/n", "dm", 3, 0},
    {"Un-m-n", "dmy", 3, 0},
    {"Nn-m-n", "dmy", 3, 0},
    {"Fn-m-n", "dmy", 3, 0},
    {"In-m-n", "dmy", 3, 0},
    {"Gn-m-n", "dmy", 3, 0},
    {"Yn-m-n", "ymd", 3, 0},
    {"Dn-m-n", "dmy", 3, 0},
    {"Mm-n-n", "mdy", 3, 0},
    {"Un-n-n", "mdy", 3, 2},
    {"Nn-n-n", "mdy", 3, 2},
    {"Fn-n-n", "ymd", 3, 2},
    {"In-n-n", "mdy", 3, 2},
    {"Gn-n-n", "mdy", 3, 2},
    {"Yn-n-n", "ymd", 3, 2},
    {"Mn-n-n", "mdy", 3, 2},
    {"Dn-n-n", "dmy", 3, 2},
    {"Un.n.n", "ymd", 3, 0},
    {"Nn.n.n", "ymd", 3, 0},
    {"Fn.n.n", "ymd", 3, 0},
    {"In.n.n", "ymd", 3, 0},
    {"Gn.n.n", "dmy", 3, 0},
    {"Yn.n.n", "ymd", 3, 0},
    {"Mn.n.n", "mdy", 3, 0},
    {"Dn.n.n", "dmy", 3, 0},
    {"Un/n/n", "mdy", 3, 0},
    {"Nn/n/n", "dmy", 3, 0},
    {"Fn/n/n", "mdy", 3, 0},
    {"In/n/n", "mdy", 3, 0},
    {"Gn/n/n", "mdy", 3, 0},
    {"Yn/n/n", "ymd", 3, 0},
    {"Mn/n/n", "mdy", 3, 0},
    {"Dn/n/n", "dmy", 3, 0},
    {"Un_n_n", "ymd", 3, 0},
    {"Nn_n_n", "ymd", 3, 0},
    {"Fn_n_n", "ymd", 3, 0},
    {"In_n_n", "ymd", 3, 0},
    {"Gn_n_n", "ymd", 3, 0},
    {"Yn_n_n", "ymd", 3, 0},
    {"Mn_n_n", "ymd", 3, 0},
    {"Dn_n_n", "ymd", 3, 0},
    {"Xn-n-n", "ymd", 3, 0},
    {"Xn_n_n", "ymd", 3, 0},
    {"An", "y", 33, 1},
    {"A+n", "y", 33, 1},
    {"A-n", "x", 33, 1},
    {"An-n", "yq", 33, 1},
    {"A+n-n", "yq", 33, 1},
    {"A-n-n", "xq", 33, 1},
    {"Ann", "dh", 34, 9},
    {"A+nn", "dh", 34, 9},
    {"A-nn", "eh", 34, 9},
    {"Ann:n", "dhi", 34, 9},
    {"A+nn:n", "dhi", 34, 9},
    {"A-nn:n", "ehi", 34, 9},
    {"Ann:n:n", "dhis", 34, 9},
    {"A+nn:n:n", "dhis", 34, 9},
    {"A-nn:n:n", "ehis", 34, 9},
    {"Ann:n:n.n", "dhisl", 34, 9},
    {"A+nn:n:n.n", "dhisl", 34, 9},
    {"A-nn:n:n.n", "ehisl", 34, 9},
    {"An-n-n", "ymd", 4, 0},
    {"An:n:n", "his", 6, 8},
    {"An:n:n.n", "hisl", 6, 8},
    {"An:n:n+n:n", "hisbv", 7, 8},
    {"An:n:n-n:n", "hiscv", 7, 8},
    {"An:n:n.n+n:n", "hislbv", 7, 8},
    {"An:n:n.n-n:n", "hislcv", 7, 8},
    {"An-n-nn:n:n", "ymdhis", 9, 8},
    {"An-n-nn:n:n.n", "ymdhisl", 9, 8},
    {"An-n-nn:n:n+n:n", "ymdhisbv", 18, 8},
    {"An-n-nn:n:n-n:n", "ymdhiscv", 18, 8},
    {"An-n-nn:n:n.n+n:n", "ymdhislbv", 18, 8},
    {"An-n-nn:n:n.n-n:n", "ymdhislcv", 18, 8},
};
static_assert(std::size(kTemplates) == ADU_DT_TEMPLATE_ROWS);

}  // namespace

// A key is a prefix letter plus at least one class, hence 2; the longest pattern,
// "An-n-nn:n:n.n+n:n", has 17 characters. The prefix is compared like any other character, so an
// 'A' row is found only by a key that itself begins with 'A'.
const ADU_DATE_TEMPLATE_ROW* adu_dttemplate_lookup(const char* key, i4 length) {
    if (key == nullptr || length < 2 || length > 17) return nullptr;
    const std::string_view k(key, static_cast<size_t>(length));
    for (const ADU_DATE_TEMPLATE_ROW& t : kTemplates)
        if (k == t.pattern) return &t;
    return nullptr;
}

// Returns true when the text is not a month. A number is stored in *month even when out of range,
// so "13" gives 13 and true, while an unknown word gives 0 and true. A name is lower-cased in the
// caller's buffer, which must therefore be writable.
bool adu_1monthcheck(char* text, i4* month) {
    i4 n = 0;
    if (CVal(text, &n) == OK) {
        *month = n;
        return !(n >= 1 && n <= 12);
    }
    const i4 len = static_cast<i4>(std::strlen(text));
    for (i4 i = 0; i < len; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    const ADU_DATE_NAME_ROW* row = adu_monthname_lookup(text, len);
    // The class test is needed because the lookup also finds "now" and "today", which are not
    // months.
    if (row != nullptr && row->cls == ADU_DC_MONTH) {
        *month = row->value;
        return false;
    }
    *month = 0;
    return true;
}

// ---------------------------------------------------------------------------
// The reader.

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes of the blank at p, or 0 when p holds no blank.
i4 blank_at(const char* p, const char* end) {
    // The result is the full width of the blank, so the reader steps over a multibyte blank whole
    // and never resumes inside it.
    const i4 step = adu_charstep(p, end);
    if (step <= 0) return 0;
    if (step == 1) return (CM_AttrTab[static_cast<u_i1>(*p)] & CM_A_SPACE) ? 1 : 0;
    if (CM_isDBL && static_cast<u_i1>(p[0]) == 0xA1 && static_cast<u_i1>(p[1]) == 0xA1) return 2;
    return adu_isblank(p, end) ? step : 0;
}

}  // namespace

// Example: "12-Mar-2024" gives the class string "n-m-n" with values 12, 3, 2024 and lengths 2, 3,
// 4. An empty or all-blank text returns ADU_LEX_OK with no classes and blank still true. On an
// error return, lx holds whatever was read up to that point.
i4 ad0_dtlex(ADF_SESSION_BLOCK*, const char* text, i4 n, bool operand, ADU_DATE_LEX* lx) {
    lx->ncls = 0;
    lx->ntok = 0;
    lx->time_start = -1;
    lx->blank = true;
    lx->time_seen = false;
    lx->kind = ADU_PK_ABSOLUTE;
    lx->fraction_given = false;
    // The first byte is kept free in front of the class string, which starts at cls[1]; ncls and
    // time_start count from there, not from this byte.
    lx->cls[0] = ' ';
    bool month_position = true;
    bool fraction = false;
    char* const cls = lx->cls + 1;
    // The terminator is rewritten after each class, so the string is valid at every step. A full
    // array makes the caller report a syntax error rather than drop a class.
    auto add_class = [&](char c) {
        if (lx->ncls >= ADU_DT_MAX_CLASS) return false;
        cls[lx->ncls++] = c;
        cls[lx->ncls] = '\0';
        return true;
    };
    auto add_token = [&](i4 value, i4 length) {
        if (lx->ntok >= ADU_DT_MAX_TOKENS) return false;
        lx->value[lx->ntok] = value;
        lx->length[lx->ntok++] = length;
        return true;
    };
    cls[0] = '\0';
    const char* p = text;
    // A negative length is treated as empty, and a NUL ends the text early even when n reaches
    // further.
    const char* const end = text + (n > 0 ? n : 0);
    while (p < end && *p != '\0') {
        const char c = *p;
        if (ascii_digit(c)) {
            i4 value = 0, digits = 0;
            if (fraction) {
                // Digit i of the fraction is worth 10^(9-i) ns; past the ninth, nothing.
                i4 weight = 100000000;
                // For ".123" the sum is 100000000 + 20000000 + 3000000 = 123000000. From the tenth
                // digit the weight is 0, so extra digits are consumed and counted but add nothing.
                for (; p < end && ascii_digit(*p); ++p, ++digits) {
                    value += (*p - '0') * weight;
                    weight /= 10;
                }
                lx->fraction_given = true;
                if (operand) lx->precision = digits < 9 ? digits : 9;
            } else {
                for (; p < end && ascii_digit(*p); ++p, ++digits) {
                    // The limit is tested before the multiplication, so it bounds the previous
                    // value. To keep value * 10 + 9 within an i4 it may be at most 214748363.
                    if (value > ADU_DT_MAX_ACCUM) return ADU_LEX_SYNTAX;
                    value = value * 10 + (*p - '0');
                }
            }
            if (!add_token(value, digits) || !add_class('n')) return ADU_LEX_SYNTAX;
            // Clearing fraction here limits a '.' to the number that follows it.
            lx->blank = month_position = fraction = false;
            continue;
        }
        if (c == '+' || c == '-' || c == '_' || c == '.' || c == '/') {
            if (!add_class(c)) return ADU_LEX_SYNTAX;
            // Only after a ':' does a '.' open a fraction; in "12.03.2024" the parts stay ordinary
            // numbers, which the dotted date templates need.
            if (c == '.' && lx->time_seen) fraction = true;
            if (c != '/') lx->blank = false;
            // Once a time has begun, a '-' is no longer followed by a month name but by a zone or
            // a number.
            month_position = c == '-' && !lx->time_seen;
            ++p;
            continue;
        }
        if (c == ':') {
            if (lx->ncls == 0) return ADU_LEX_SYNTAX;
            // Remembers the class just before the first ':', where the hour stands. In "2024-3-5
            // 12:30:45" the string so far is "n-n-nn", so time_start is 5. The empty-string test
            // above keeps this index from being -1.
            if (!lx->time_seen) lx->time_start = lx->ncls - 1;
            if (!add_class(':')) return ADU_LEX_SYNTAX;
            lx->time_seen = true;
            lx->blank = month_position = false;
            ++p;
            continue;
        }
        // Skipping a blank leaves month_position alone, so leading spaces do not stop a month name
        // from being recognised.
        if (const i4 b = blank_at(p, end); b > 0) {
            p += b;
            continue;
        }
        // A word: ASCII letters, and after a ':' also '-' and digits (zone words).
        char word[ADU_DT_MAX_WORD + 1];
        i4 wlen = 0;
        bool letters = false;
        // After a ':' the word "gmt-5" is read whole and found as one zone of -300 minutes; before
        // any ':' it would break at the '-'.
        for (; p < end && (ascii_letter(*p) || (lx->time_seen && (*p == '-' || ascii_digit(*p)))); ++p) {
            if (wlen == ADU_DT_MAX_WORD) return ADU_LEX_SYNTAX;
            char w = *p;
            if (w >= 'A' && w <= 'Z') w = static_cast<char>(w - 'A' + 'a');
            letters = letters || ascii_letter(w);
            word[wlen++] = w;
        }
        // Digits and '-' were handled above, so a word can only begin with a letter. No letters
        // means the loop consumed nothing, and returning here also prevents an endless loop.
        if (!letters) return ADU_LEX_BAD_CHAR;
        word[wlen] = '\0';
        // The month table answers only at the start or after a '-'.
        const ADU_DATE_NAME_ROW* row = month_position ? adu_monthname_lookup(word, wlen) : ad0_13tab_look(word);
        if (row == nullptr) row = &kNotFound;
        // A lower-case class carries a value and takes a token: "pm" adds 'a' and 12. An
        // upper-case class is a unit; it is folded to lower case and takes no token, so "5 days"
        // becomes "nd" with the single token 5 and kind interval.
        if (row->cls >= 'a' && row->cls <= 'z') {
            if (!add_class(row->cls) || !add_token(row->value, wlen)) return ADU_LEX_SYNTAX;
        } else {
            if (!add_class(static_cast<char>(row->cls - 'A' + 'a'))) return ADU_LEX_SYNTAX;
            if (row->value == -1) lx->kind = ADU_PK_INTERVAL;
        }
        lx->blank = month_position = false;
    }
    return ADU_LEX_OK;
}

// ---------------------------------------------------------------------------
// The converter.

namespace {

// Field bits of a compact digit form by the digits its year has.
enum class YearDigits { none, two, four };

// All or nothing: if any of the fields is already given, pd is left untouched. Month and day are
// stored without a range check.
bool put_compact(ADU_PARSED_DATE* pd, i4 y, i4 m, i4 d, YearDigits yd) {
    const u_i2 bits = yd == YearDigits::none ? (ADU_PD_MONTH | ADU_PD_DAY) : (ADU_PD_YEAR | ADU_PD_MONTH | ADU_PD_DAY);
    if (pd->given & bits) return false;
    pd->month = m;
    pd->day = d;
    pd->given |= bits;
    if (yd != YearDigits::none) {
        pd->year = y;
        // A four-digit year below 100, such as 0045, is marked so that it can be told from a
        // two-digit 45.
        if (yd == YearDigits::two)
            pd->given |= ADU_PD_YEAR2;
        else if (y < 100)
            pd->given |= ADU_PD_YEAR4;
    }
    return true;
}

// The compact all-digit date forms of the single-number row, by letter.
bool compact(char letter, i4 v, i4 len, ADU_PARSED_DATE* pd) {
    using enum YearDigits;
    // The length decides the layout because v has lost its leading zeros: "03152024" under 'K' is
    // v = 3152024, giving month 3, day 15, year 2024.
    switch (letter) {
        case 'K':
            if (len == 8) return put_compact(pd, v % 10000, v / 1000000, v / 10000 % 100, four);
            if (len == 6) return put_compact(pd, v % 100, v / 10000, v / 100 % 100, two);
            return false;
        case 'J':
            if (len == 3 || len == 4) return put_compact(pd, 0, v / 100, v % 100, none);
            if (len == 5 || len == 6) return put_compact(pd, v / 10000, v / 100 % 100, v % 100, two);
            if (len == 8) return put_compact(pd, v / 10000, v / 100 % 100, v % 100, four);
            return false;
        case 'G':
            // This letter goes by size, not length: 150324 is day 15, month 3, year 24, and
            // 15032024, being above 999999, has a four-digit year.
            if (v > 99999999 || v < 10000) return false;
            if (v > 999999) return put_compact(pd, v % 10000, v / 10000 % 100, v / 1000000, four);
            return put_compact(pd, v % 100, v / 100 % 100, v / 10000, two);
        case 'Y':
            switch (len) {
                case 4: return put_compact(pd, 0, v / 100, v % 100, none);
                // With an odd digit count the month is the single digit: "24315" is year 24, month
                // 3, day 15.
                case 5: return put_compact(pd, v / 1000, v / 100 % 10, v % 100, two);
                case 6: return put_compact(pd, v / 10000, v / 100 % 100, v % 100, two);
                case 7: return put_compact(pd, v / 1000, v / 100 % 10, v % 100, four);
                case 8: return put_compact(pd, v / 10000, v / 100 % 100, v % 100, four);
                default: return false;
            }
        case 'M':
            switch (len) {
                case 4: return put_compact(pd, 0, v / 100, v % 100, none);
                // Five and six digits share one formula, since a missing leading zero of the month
                // does not change v: "31524" is month 3, day 15, year 24.
                case 5: return put_compact(pd, v % 100, v / 10000, v / 100 % 100, two);
                case 6: return put_compact(pd, v % 100, v / 10000, v / 100 % 100, two);
                case 7: return put_compact(pd, v % 10000, v / 1000000, v / 10000 % 100, four);
                case 8: return put_compact(pd, v % 10000, v / 1000000, v / 10000 % 100, four);
                default: return false;
            }
        case 'D':
            switch (len) {
                case 4: return put_compact(pd, 0, v % 100, v / 100, none);
                // Here the day keeps two digits and the month has one: "15324" is day 15, month 3,
                // year 24.
                case 5: return put_compact(pd, v % 100, v / 100 % 10, v / 1000, two);
                case 6: return put_compact(pd, v % 100, v / 100 % 100, v / 10000, two);
                case 7: return put_compact(pd, v % 10000, v / 10000 % 10, v / 100000, four);
                case 8: return put_compact(pd, v % 10000, v / 10000 % 100, v / 1000000, four);
                default: return false;
            }
        default: return false;
    }
}

// Keeps the first p digits of a fraction in nanoseconds (none unless p is 1..9).
i4 cut_fraction(i4 ns, i4 p) {
    if (p < 1 || p > 9) return 0;
    i4 unit = 1;
    for (i4 i = p; i < 9; ++i) unit *= 10;
    // Cuts without rounding: 123456789 with p = 3 has unit 1000000 and gives 123000000.
    return ns / unit * unit;
}

}  // namespace

// Returns 0 when all letters were applied, 1 when letters and tokens do not fit, or the status of
// a reported zone error. The cursors and pd are changed as it goes and are not put back on
// failure, so trying another template needs a fresh start. Tokens left over are not noticed here;
// the caller can see them from the cursor.
i4 ad0_dtcvrt(ADF_SESSION_BLOCK* scb, const char* letters, const i4** token, const i4** length, const i4* end,
              ADU_PARSED_DATE* pd, i4 precision, i4* now_today) {
    constexpr i4 kMismatch = 1;
    bool later_negative = false;
    bool negate_next = false;   // a '-' letter negates the token it stands before
    bool zone_negative = false; // the zone's sign, so that "-00:30" stays west
    // Read once before the loop, because an 'f' or 'r' letter overwrites kind.
    const bool interval = pd->kind == ADU_PK_INTERVAL;
    for (const char* l = letters; *l != '\0'; ++l) {
        const char c = *l;
        if (c == 'n' || c == '+' || c == '.' || c == ':') continue;
        if (c == '-') {
            negate_next = !negate_next;
            continue;
        }
        // These two letters take no token, so the cursors stay where they are.
        if (c == 'f' || c == 'r') {
            pd->kind = ADU_PK_CURRENT;
            *now_today = c == 'r' ? ADU_DT_NOW : ADU_DT_TODAY;
            continue;
        }
        if (*token >= end) return kMismatch;
        i4 v = **token;
        const i4 len = **length;
        ++*token;
        ++*length;
        if (negate_next) {
            v = -v;
            negate_next = false;
        }
        auto claim = [&](u_i2 bit) {
            // The zone bit may be claimed twice because hours and minutes arrive as separate
            // letters for one field. Other repeats are a mismatch, including 'm' with 'q', which
            // share the month.
            if ((pd->given & bit) && bit != ADU_PD_ZONE) return false;
            pd->given |= bit;
            return true;
        };
        // In an interval a leading minus covers the smaller units too: "-5 12:30" with "ehi" gives
        // day -5, hour -12, minute -30. For other kinds only the first field is negated.
        const i4 sv = later_negative ? -v : v;
        switch (c) {
            case 'y':
            case 'x':
                if (!claim(ADU_PD_YEAR)) return kMismatch;
                pd->year = c == 'x' ? -v : v;
                if (c == 'x' && interval) later_negative = true;
                if (v < 1000 && len <= 3) pd->given |= ADU_PD_YEAR2;
                if (v < 100 && len >= 3) pd->given |= ADU_PD_YEAR4;
                break;
            case 'm':
                if (!claim(ADU_PD_MONTH)) return kMismatch;
                pd->month = v;
                break;
            case 'q':
                if (!claim(ADU_PD_MONTH)) return kMismatch;
                pd->month = sv;
                break;
            case 'd':
            case 'e':
                if (!claim(ADU_PD_DAY)) return kMismatch;
                pd->day = c == 'e' ? -v : v;
                if (c == 'e' && interval) later_negative = true;
                break;
            case 'h':
            case 'j':
                if (!claim(ADU_PD_HOUR)) return kMismatch;
                pd->hour = c == 'j' ? -v : sv;
                break;
            case 'i':
            case 'k':
                if (!claim(ADU_PD_MINUTE)) return kMismatch;
                pd->minute = c == 'k' ? -v : sv;
                break;
            case 's':
            case 'p':
                if (!claim(ADU_PD_SECOND)) return kMismatch;
                pd->second = c == 'p' ? -v : sv;
                break;
            case 'l':
            case 'g': {
                if (!claim(ADU_PD_FRACTION)) return kMismatch;
                // The cut works on the magnitude and the sign is put back afterwards.
                const i4 f = cut_fraction(v < 0 ? -v : v, precision);
                pd->fraction = (c == 'g' || later_negative || v < 0) ? -f : f;
                break;
            }
            case 'a':
                if (!claim(ADU_PD_AMPM)) return kMismatch;
                // Holds 0 for am or 12 for pm, straight from the date-word table; the hour is not
                // adjusted here.
                pd->ampm = static_cast<i2>(v);
                break;
            case 'b':
            case 'c': {
                const i4 hours = c == 'c' ? -v : v;
                if (hours < -12 || hours > 14) return aduErrorFcn(scb, E_AD5077_BAD_ZONE, kFile, __LINE__, 0);
                claim(ADU_PD_ZONE);
                zone_negative = c == 'c';
                pd->zone = static_cast<i2>(hours * 60);
                break;
            }
            case 'v': {
                if (v > 59 || v < 0) return aduErrorFcn(scb, E_AD5077_BAD_ZONE, kFile, __LINE__, 0);
                const i4 zone = (zone_negative || pd->zone < 0) ? pd->zone - v : pd->zone + v;
                // The limits are -12:59 (-779) and +14:00 (840), so +14:01 is refused although its
                // hours passed the earlier test. For "-08:30" the hours left -480, and subtracting
                // 30 gives -510.
                if (zone < -779 || zone > 840) return aduErrorFcn(scb, E_AD5077_BAD_ZONE, kFile, __LINE__, 0);
                claim(ADU_PD_ZONE);
                pd->zone = static_cast<i2>(zone);
                break;
            }
            case 't':
                claim(ADU_PD_ZONE);
                // A zone word's value is already in minutes, as pst is -480, and it replaces any
                // zone set before.
                pd->zone = static_cast<i2>(v);
                break;
            default:
                // The capital letters land here, and compact also turns down a letter it does not
                // know.
                if (!compact(c, v, len, pd)) return kMismatch;
                break;
        }
    }
    return 0;
}
