// The text form of a value of any datatype (c(), ascii(), char(), text(),
// varchar() and the coercions of numbers, dates, booleans, logical keys and
// bit strings into the character types), its two-argument form, the COPY
// coercions of numbers into character columns; the check-digit functions,
// qzstructure and xyzzy.
//
// Every result is written through the movers (adu_movestring), so the
// session's truncation mode decides what a cut does.
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/st.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"
#include "common/hdr/adustr.h"

namespace {

constexpr const char* kFile = "aduascii";
constexpr f8 kFloat4Max = 3.4028234663852886e38;
constexpr f8 kFloat4MaxCopied = 3.4028232635611926e38;   // its COPY text

i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }
bool counted(i4 t) { return t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE; }

DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }
DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}

bool date_type(i4 t) {
    switch (t) {
        case DB_DTE_TYPE: case DB_ADTE_TYPE: case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
        case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: case DB_INYM_TYPE: case DB_INDS_TYPE:
            return true;
        default:
            return false;
    }
}

bool plain_string(i4 t) {
    return t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_BYTE_TYPE || t == DB_VBYTE_TYPE || t == DB_CHR_TYPE ||
           t == DB_TXT_TYPE || t == DB_LTXT_TYPE;
}

bool long_form(i4 t) {
    return t == DB_LVCH_TYPE || t == DB_LBYTE_TYPE || t == DB_LNVCHR_TYPE || t == DB_LNLOC_TYPE ||
           t == DB_LBLOC_TYPE || t == DB_LCLOC_TYPE || (t >= DB_GEOM_TYPE && t <= DB_GEOMC_TYPE);
}

f8 float_of(const DB_VALUE_DESC* v) {
    if (v->db_length == 4) {
        f4 f;
        std::memcpy(&f, v->db_data, 4);
        return f;
    }
    f8 x;
    std::memcpy(&x, v->db_data, 8);
    return x;
}

// Decimal text of an integer of 1, 2, 4 or 8 bytes.
bool integer_text(const DB_VALUE_DESC* v, std::string* out) {
    i8 x = 0;
    if (!adu_intarg(v, &x)) return false;
    char buf[32];
    if (v->db_length == 8)
        CVla8(x, buf);
    else
        CVla(static_cast<i4>(x), buf);
    *out = buf;
    return true;
}

// Text of a float with the session's settings for its size.
std::string float_text(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, f8 x) {
    ADF_FLOAT_FORMAT f{};
    adf_float_format(scb, v->db_length == 4 ? 4 : 8, &f);
    std::string buf(static_cast<size_t>(f.width > 0 ? f.width : 0) + 2, '\0');
    i2 len = 0;
    CVfa(f.width, f.prec, f.style, adu_decimal_char(scb), buf.data(), &len, x);
    buf.resize(static_cast<size_t>(len > 0 ? len : 0));
    return buf;
}

// Text of a decimal: its own precision and scale, left-justified in the
// field the text form gives it. 0, or the error: a shape no decimal has, a
// digit that is none (0x21014), a value that does not fit (0x29999).
i4 decimal_text(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, std::string* out) {
    i4 p = 0, s = 0;
    if (const i4 bad = adu_dec_shape(v, &p, &s); bad != 0) return bad;
    const i4 width = p + (s > 0 ? 1 : 0) + (p == s ? 1 : 0) + 1;
    char buf[CV_PK_MAXPREC + 8];
    i4 len = 0;
    const STATUS st = CVpka(v->db_data, p, s, adu_decimal_char(scb), width, s, CV_PKLEFTJUST, buf, &len);
    if (st == CV_SYNTAX) return E_AD1014_BAD_VALUE;
    if (st == CV_OVERFLOW) return E_AD9999_INTERNAL_ERROR;
    while (len > 0 && buf[len - 1] == ' ') --len;
    out->assign(buf, static_cast<size_t>(len));
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text form of any value.

DB_STATUS adu_ascii(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 t = type_of(v);
    if (date_type(t)) return adu_6datetostr(scb, v, res);
    if (t == DB_MNY_TYPE) return adu_9mnytostr(scb, v, res);
    if (t == DB_LOGKEY_TYPE || t == DB_TABKEY_TYPE) return adu_3logkeytostr(scb, v, res);
    if (t == DB_BIT_TYPE || t == DB_VBIT_TYPE) return adu_bit2str(scb, v, res);
    if (plain_string(t)) {
        if (!adu_count_fits(v)) return report(scb, E_AD1014_COUNT_PAST_VALUE, __LINE__);
        char* p = nullptr;
        i4 n = 0;
        if (const DB_STATUS st = adu_3straddr(scb, v, &p); st != E_DB_OK) return st;
        if (const DB_STATUS st = adu_size(scb, v, &n); st != E_DB_OK) return st;
        return adu_movestring(scb, p, n, static_cast<i2>(t), res);
    }
    if (long_form(t)) return adu_lvch_move(scb, v, res);
    std::string text;
    switch (t) {
        case DB_INT_TYPE:
            if (!integer_text(v, &text)) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
            break;
        case DB_FLT_TYPE:
            text = float_text(scb, v, float_of(v));
            break;
        case DB_DEC_TYPE:
            if (const i4 bad = decimal_text(scb, v, &text); bad != 0) return report(scb, bad, __LINE__);
            break;
        case DB_BOO_TYPE:
            text = *static_cast<const u_i1*>(v->db_data) != 0 ? "TRUE" : "FALSE";
            break;
        default:
            return report(scb, E_AD2090_NO_TEXT_FORM, __LINE__);
    }
    return adu_movestring(scb, text.data(), static_cast<i4>(text.size()), static_cast<i2>(t), res);
}

DB_STATUS adu_ascii_2arg(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC*, DB_VALUE_DESC* res) {
    const i2 mode = scb->scb_truncation;
    scb->scb_truncation = 1;
    const i4 t = type_of(v);
    const DB_STATUS st = t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE ? adu_nvchr_coerce(scb, v, res) : adu_ascii(scb, v, res);
    scb->scb_truncation = mode;
    return st;
}

DB_STATUS adu_copascii(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 t = type_of(v), rt = type_of(res);
    const i4 room = res->db_length - (counted(rt) ? 2 : 0);
    std::string text;
    switch (t) {
        case DB_INT_TYPE:
            if (!integer_text(v, &text)) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
            break;
        case DB_FLT_TYPE: {
            f8 x = float_of(v);
            // The largest float4 is written as the nearest value whose text
            // reads back as a float4.
            if (v->db_length == 4 && (x == kFloat4Max || x == -kFloat4Max)) x = x > 0 ? kFloat4MaxCopied : -kFloat4MaxCopied;
            text = float_text(scb, v, x);
            break;
        }
        case DB_DEC_TYPE:
            if (const i4 bad = decimal_text(scb, v, &text); bad != 0) return report(scb, bad, __LINE__);
            break;
        default:
            return report(scb, E_AD5002_COPY_NOT_NUMBER, __LINE__);
    }
    const size_t lead = text.find_first_not_of(' ');
    text.erase(0, lead == std::string::npos ? text.size() : lead);
    const i4 n = static_cast<i4>(text.size());
    // A number is never cut, whatever its type: its first digits alone
    // would be another number.
    if (n > room) return report(scb, E_AD1030_NUMBER_TOO_LONG, __LINE__);
    if (counted(rt)) return adu_movestring(scb, text.data(), n, static_cast<i2>(t), res);
    if (rt != DB_CHA_TYPE && rt != DB_CHR_TYPE) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    // A fixed result: right-aligned, blanks in front.
    char* out = static_cast<char*>(res->db_data);
    std::memset(out, ' ', static_cast<size_t>(room - n));
    std::memcpy(out + (room - n), text.data(), static_cast<size_t>(n));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// qzstructure and xyzzy.

namespace {

struct Structure {
    i4 number;
    const char* name;
};
constexpr Structure kStructures[] = {
    {3, "HEAP"},          {5, "ISAM"},          {7, "HASH"},           {11, "BTREE"},
    {13, "RTREE"},        {17, "TPROC"},        {19, "HOLLOWMARK"},    {23, "HOLLOWMARK_CL"},
    {29, "HOLLOWMARK_IX"}, {31, "HOLLOWMARK_ROW"}, {0, "<bad relspec>"},
};

}  // namespace

DB_STATUS adu_17structure(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* n, DB_VALUE_DESC* res) {
    i8 x = 0;
    if (!adu_intarg(n, &x)) return internal(scb, __LINE__, "struct relspec length");
    const Structure* s = kStructures;
    if (x >= INT32_MIN && x <= INT32_MAX)
        while (s->number != 0 && s->number != x) ++s;
    else
        while (s->number != 0) ++s;
    return adu_movestring(scb, s->name, static_cast<i4>(std::strlen(s->name)), 0, res);
}

DB_STATUS adu_xyzzy(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* x, DB_VALUE_DESC* res) {
    static constexpr std::string_view kName = "Rulo";
    const i4 t = type_of(x), n = static_cast<i4>(kName.size());
    const char* p = static_cast<const char*>(x->db_data);
    bool rulo = false;
    if (t == DB_VCH_TYPE && x->db_length == n + 2) {
        u_i2 c = 0;
        std::memcpy(&c, p, 2);
        rulo = c == n && QZSTbcompare(p + 2, n, kName.data(), n, 1) == 0;
    } else if (t == DB_CHA_TYPE && x->db_length == n) {
        rulo = QZSTbcompare(p, n, kName.data(), n, 1) == 0;
    }
    const char* answer = rulo ? "Nothing happens to Rulo." : "Nothing happens.";
    return adu_movestring(scb, answer, static_cast<i4>(std::strlen(answer)), 0, res);
}

// ---------------------------------------------------------------------------
// Check digits.

namespace {

enum class Family { gs1, isxn, luhn, luhn_a, upc_e, verhoeff, verhoeff_nr };

struct Scheme {
    const char* name;
    Family family;
    i4 generate_length;   // digits given to generate_digit, 0 any
    i4 validate_length;   // characters given to validate_digit, 0 any
};

// Searched in order; the first match wins.
constexpr Scheme kSchemes[] = {
    {"ean_12", Family::gs1, 11, 12},     {"upc", Family::gs1, 11, 12},       {"upc_a", Family::gs1, 11, 12},
    {"ean", Family::gs1, 12, 13},        {"ean_13", Family::gs1, 12, 13},    {"gtin", Family::gs1, 12, 13},
    {"gtin_13", Family::gs1, 12, 13},    {"jan", Family::gs1, 12, 13},       {"isbn_13", Family::gs1, 12, 13},
    {"ean_8", Family::gs1, 7, 8},        {"rcn_8", Family::gs1, 7, 8},       {"gtin_8", Family::gs1, 7, 8},
    {"isbn", Family::isxn, 9, 10},       {"issn", Family::isxn, 7, 8},       {"luhn", Family::luhn, 0, 0},
    {"luhn_a", Family::luhn_a, 0, 0},    {"upc_e", Family::upc_e, 6, 6},     {"verhoeff", Family::verhoeff, 0, 0},
    {"verhoeffnr", Family::verhoeff_nr, 0, 0}, {nullptr, Family::gs1, 0, 0},
};
constexpr i4 kSchemeMax = 32;

// The published Verhoeff tables: d the multiplication table of D5, inv its
// inverses, p the position permutations (row 1 applied i times).
constexpr u_i1 kVd[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
constexpr u_i1 kVinv[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};
struct Permutations {
    u_i1 p[8][10];
    constexpr Permutations() : p{} {
        constexpr u_i1 row1[10] = {1, 5, 7, 6, 2, 8, 3, 0, 9, 4};
        for (i4 j = 0; j < 10; ++j) p[0][j] = static_cast<u_i1>(j);
        for (i4 i = 1; i < 8; ++i)
            for (i4 j = 0; j < 10; ++j) p[i][j] = p[i - 1][row1[j]];
    }
};
constexpr Permutations kVp;
static_assert(kVp.p[2][1] == 8 && kVp.p[3][0] == 8 && kVp.p[7][9] == 8);   // the published rows

bool is_digit(char c) { return (CM_AttrTab[static_cast<u_i1>(c)] & CM_A_DIGIT) != 0 && c >= '0' && c <= '9'; }

DB_STATUS bad_character(ADF_SESSION_BLOCK* scb, const char* p, const char* end, i4 line) {
    return aduErrorFcn(scb, E_AD2056_CHECK_CHARACTER, kFile, line, 2, adu_charstep(p, end), p);
}

// The value's digits (all characters must be digits).
DB_STATUS digits_of(ADF_SESSION_BLOCK* scb, std::string_view v, std::string* out, i4 line) {
    out->clear();
    for (size_t i = 0; i < v.size(); ++i) {
        if (!is_digit(v[i])) return bad_character(scb, v.data() + i, v.data() + v.size(), line);
        out->push_back(static_cast<char>(v[i] - '0'));
    }
    return E_DB_OK;
}

char gs1_check(std::string_view d) {
    i4 sum = 0, w = 3;
    for (size_t i = d.size(); i-- > 0; w = 4 - w) sum += w * d[i];
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

char isxn_check(std::string_view d) {
    i4 sum = 0, w = 2;
    for (size_t i = d.size(); i-- > 0; ++w) sum += w * d[i];
    const i4 c = (11 - sum % 11) % 11;
    return c == 10 ? 'X' : static_cast<char>('0' + c);
}

// Luhn over digits; `check_included` when the rightmost is the check digit.
i4 luhn_sum(std::string_view d, bool check_included) {
    i4 sum = 0;
    bool dbl = !check_included;
    for (size_t i = d.size(); i-- > 0; dbl = !dbl) {
        i4 x = d[i] * (dbl ? 2 : 1);
        sum += x > 9 ? x - 9 : x;
    }
    return sum;
}

char verhoeff_check(std::string_view d) {
    u_i1 c = 0;
    for (size_t k = 0; k < d.size(); ++k) {
        const size_t i = d.size() - k;   // 1 at the rightmost
        c = kVd[c][kVp.p[i % 8][static_cast<u_i1>(d[k])]];
    }
    return static_cast<char>('0' + kVinv[c]);
}

char verhoeff_nr_check(std::string_view d) {
    u_i1 c = 0;
    for (size_t i = 0; i < d.size(); ++i) c = kVd[c][kVp.p[i % 8][static_cast<u_i1>(d[i])]];
    const size_t n = d.size();
    for (u_i1 x = 0; x < 10; ++x)
        if (kVd[c][kVp.p[n % 8][x]] == 0) return static_cast<char>('0' + x);
    return '0';
}

// Luhn with letters: each letter stands for the two digits of 10 to 35.
DB_STATUS luhn_a_digits(ADF_SESSION_BLOCK* scb, std::string_view v, std::string* out, i4 line) {
    out->clear();
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        i4 x = -1;
        if (c >= 'A' && c <= 'Z') x = c - 55;
        if (c >= 'a' && c <= 'z') x = c - 87;
        if (x >= 0) {
            out->push_back(static_cast<char>(x / 10));
            out->push_back(static_cast<char>(x % 10));
        } else if (is_digit(c)) {
            out->push_back(static_cast<char>(c - '0'));
        } else {
            return bad_character(scb, v.data() + i, v.data() + v.size(), line);
        }
    }
    return E_DB_OK;
}

// UPC-E's six digits expanded to the eleven of UPC-A (number system 0).
std::string upc_e_expand(std::string_view d) {
    const char d1 = d[0], d2 = d[1], d3 = d[2], d4 = d[3], d5 = d[4], d6 = d[5];
    if (d6 <= 2) return {0, d1, d2, d6, 0, 0, 0, 0, d3, d4, d5};
    if (d6 == 3) return {0, d1, d2, d3, 0, 0, 0, 0, 0, d4, d5};
    if (d6 == 4) return {0, d1, d2, d3, d4, 0, 0, 0, 0, 0, d5};
    return {0, d1, d2, d3, d4, d5, 0, 0, 0, 0, d6};
}

// Common steps of both functions: argument and result checks, the scheme
// and the value. `validate` picks the result form and the length column.
DB_STATUS check_digit_open(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* scheme, DB_VALUE_DESC* value, DB_VALUE_DESC* res,
                           bool validate, const Scheme** found, std::string_view* text) {
    if (type_of(scheme) != DB_VCH_TYPE || type_of(value) != DB_VCH_TYPE)
        return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    if (validate ? type_of(res) != DB_INT_TYPE || res->db_length != 1
                 : type_of(res) != DB_VCH_TYPE || res->db_length != 4)
        return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    if (!adu_count_fits(scheme) || !adu_count_fits(value)) return report(scb, E_AD1014_COUNT_PAST_VALUE, __LINE__);
    i4 slen = 0, vlen = 0;
    char* sp = nullptr;
    char* vp = nullptr;
    if (const DB_STATUS st = adu_lenaddr(scb, scheme, &slen, &sp); st != E_DB_OK) return st;
    if (const DB_STATUS st = adu_lenaddr(scb, value, &vlen, &vp); st != E_DB_OK) return st;
    if (adu_charcount(sp, slen) > kSchemeMax) {
        i4 cut = 0;
        for (i4 k = 0; k < kSchemeMax; ++k) cut += adu_charstep(sp + cut, sp + slen);
        return aduErrorFcn(scb, E_AD2055_CHECK_SCHEME, kFile, __LINE__, 2, cut, sp);
    }
    if (vlen == 0)
        return aduErrorFcn(scb, E_AD2057_CHECK_EMPTY, kFile, __LINE__, 2, 0, validate ? "validate" : "generate");
    const Scheme* s = kSchemes;
    for (; s->name != nullptr; ++s) {
        const i4 n = static_cast<i4>(std::strlen(s->name));
        if (slen > 0 && n == slen && QZSTbcompare(sp, slen, s->name, n, 1) == 0) break;
    }
    if (s->name == nullptr)
        return aduErrorFcn(scb, E_AD2055_CHECK_SCHEME, kFile, __LINE__, 2, slen, slen > 0 ? sp : "");
    const i4 want = validate ? s->validate_length : s->generate_length;
    if (want != 0 && vlen != want) {
        const i2 got = static_cast<i2>(vlen), want2 = static_cast<i2>(want);
        if (!validate && s->family == Family::gs1)
            return aduErrorFcn(scb, E_AD2058_CHECK_LENGTH, kFile, __LINE__, 4, 2, &got, 4, &want);
        return aduErrorFcn(scb, E_AD2058_CHECK_LENGTH, kFile, __LINE__, 4, 2, &got, 2, &want2);
    }
    *found = s;
    *text = std::string_view(vp, static_cast<size_t>(vlen));
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_strgenerate_digit(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* scheme, DB_VALUE_DESC* value,
                                DB_VALUE_DESC* res) {
    const Scheme* s = nullptr;
    std::string_view v;
    if (const DB_STATUS st = check_digit_open(scb, scheme, value, res, false, &s, &v); st != E_DB_OK) return st;
    std::string d;
    DB_STATUS st = s->family == Family::luhn_a ? luhn_a_digits(scb, v, &d, __LINE__) : digits_of(scb, v, &d, __LINE__);
    if (st != E_DB_OK) return st;
    char c = '0';
    switch (s->family) {
        case Family::gs1: c = gs1_check(d); break;
        case Family::isxn: c = isxn_check(d); break;
        case Family::luhn:
        case Family::luhn_a: c = static_cast<char>('0' + (10 - luhn_sum(d, false) % 10) % 10); break;
        case Family::upc_e: c = gs1_check(upc_e_expand(d)); break;
        case Family::verhoeff: c = verhoeff_check(d); break;
        case Family::verhoeff_nr: c = verhoeff_nr_check(d); break;
    }
    return adu_movestring(scb, &c, 1, 0, res);
}

DB_STATUS adu_strvalidate_digit(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* scheme, DB_VALUE_DESC* value,
                                DB_VALUE_DESC* res) {
    const Scheme* s = nullptr;
    std::string_view v;
    if (const DB_STATUS st = check_digit_open(scb, scheme, value, res, true, &s, &v); st != E_DB_OK) return st;
    std::string d;
    bool valid = false;
    DB_STATUS st = E_DB_OK;
    switch (s->family) {
        case Family::gs1: {
            if ((st = digits_of(scb, v, &d, __LINE__)) != E_DB_OK) return st;
            i4 sum = 0, w = 1;
            for (size_t i = d.size(); i-- > 0; w = 4 - w) sum += w * d[i];
            valid = sum % 10 == 0;
            break;
        }
        case Family::isxn: {
            // An X stands for 10 in the rightmost place only.
            const bool x = v.back() == 'X' || v.back() == 'x';
            if ((st = digits_of(scb, x ? v.substr(0, v.size() - 1) : v, &d, __LINE__)) != E_DB_OK) return st;
            i4 sum = x ? 10 : 0, w = x ? 2 : 1;
            for (size_t i = d.size(); i-- > 0; ++w) sum += w * d[i];
            valid = sum % 11 == 0;
            break;
        }
        case Family::luhn:
        case Family::luhn_a:
            st = s->family == Family::luhn_a ? luhn_a_digits(scb, v, &d, __LINE__) : digits_of(scb, v, &d, __LINE__);
            if (st != E_DB_OK) return st;
            valid = luhn_sum(d, true) % 10 == 0;
            break;
        case Family::upc_e:
            if ((st = digits_of(scb, v, &d, __LINE__)) != E_DB_OK) return st;
            valid = true;
            break;
        case Family::verhoeff:
        case Family::verhoeff_nr: {
            if ((st = digits_of(scb, v, &d, __LINE__)) != E_DB_OK) return st;
            const std::string_view head(d.data(), d.size() - 1);
            const char c = s->family == Family::verhoeff ? verhoeff_check(head) : verhoeff_nr_check(head);
            valid = c == v.back();
            break;
        }
    }
    *static_cast<i1*>(res->db_data) = valid ? 1 : 0;
    return E_DB_OK;
}
