// Numeric tests (is integer, is decimal, is float) and numericnorm, which
// tells numbers from other values by a tag byte:
//
//   numericnorm result (byte, the whole length written):
//     0   tag  'd' not a number | 10 a negative number | 11 zero, positive, NaN
//     1.. not a number: the value's bytes, cut or filled with 0x00
//         a number: its double's 8 bytes, most significant first, then
//         0x00 (or only the first length - 1 of the 8 bytes)
//
// A string is read as a number on its first 63 bytes (adu_numtext) with
// the session's decimal character; a conversion that fails is an answer
// (false, or the tag 'd'), never an error.
#include <cmath>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"

namespace {

constexpr const char* kFile = "adunumtest";
constexpr f8 kDecimalLimit = 1e39;            // |x| below it fits a decimal
constexpr f8 kTwo63 = 9223372036854775808.0;  // 2^63
constexpr i4 kDecimalSpan = 39;               // digits without a decimal character
constexpr u_i1 kTagText = 'd', kTagNegative = 10, kTagOther = 11;

i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }

DB_STATUS bad_type(ADF_SESSION_BLOCK* scb, i4 line) { return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0); }

// The text of a string value; false with *st set (its coercion's status,
// or 0x29999 for a type that is no string) when there is none.
bool text_of(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, char* text, DB_STATUS* st) {
    bool is_text = false;
    if ((*st = adu_numtext(scb, v, text, &is_text)) != E_DB_OK) return false;
    if (!is_text) *st = bad_type(scb, __LINE__);
    return is_text;
}

bool digit(char c) { return (CM_AttrTab[static_cast<u_i1>(c)] & CM_A_DIGIT) != 0; }

// Steps over blank characters of the NUL-terminated text.
const char* skip_blanks(const char* p, const char* end) {
    while (p < end && adu_isblank(p, end)) p += adu_charstep(p, end);
    return p;
}

bool has_exponent(const char* p) { return std::strpbrk(p, "eE") != nullptr; }

// A whole number strictly inside the 64-bit range.
bool integral(f8 d) {
    return d > -kTwo63 && d < kTwo63 && static_cast<f8>(static_cast<i8>(d)) == d;
}

// The stored double of money and float values (a 4-byte float widened);
// false for any other width.
bool stored_double(const DB_VALUE_DESC* v, f8* d) {
    if (v->db_length == 8) {
        std::memcpy(d, v->db_data, 8);
        return true;
    }
    if (v->db_length == 4 && type_of(v) == DB_FLT_TYPE) {
        f4 f;
        std::memcpy(&f, v->db_data, 4);
        *d = f;
        return true;
    }
    return false;
}

bool packed_ok(const DB_VALUE_DESC* v, i4* prec, i4* scale) {
    *prec = v->db_prec / 256;
    *scale = v->db_prec % 256;
    return *prec >= 1 && *prec <= CV_PK_MAXPREC && *scale >= 0 && *scale <= *prec &&
           v->db_length >= CV_PK_BYTES(*prec);
}

// The text test of is integer.
bool integer_text(const ADF_SESSION_BLOCK* scb, char* text) {
    const char dec = adu_decimal_char(scb);
    if (has_exponent(text)) {
        f8 d = 0;
        return CVaf(text, dec, &d) == OK && integral(d);
    }
    if (char* point = std::strchr(text, dec)) {
        const char* end = point + std::strlen(point);
        const char* p = point + 1;
        while (*p == '0') ++p;
        if (adu_multibyte(scb))
            p = skip_blanks(p, end);
        else
            while (*p == ' ') ++p;
        if (*p != '\0') return false;
        *point = '\0';
    }
    i8 n = 0;
    return CVal8(text, &n) == OK;
}

// The text test of is decimal.
bool decimal_text(const ADF_SESSION_BLOCK* scb, const char* text) {
    const char dec = adu_decimal_char(scb);
    const char* end = text + std::strlen(text);
    const char* p = skip_blanks(text, end);
    if (*p == '-' || *p == '+') p = skip_blanks(p + 1, end);
    while (*p == '0') ++p;
    if (has_exponent(p)) {
        f8 d = 0;
        return CVaf(text, dec, &d) == OK && d > -kDecimalLimit && d < kDecimalLimit;
    }
    const char* start = p;
    while (digit(*p)) ++p;
    i4 limit = kDecimalSpan;
    if (*p == dec && dec != '\0') {
        ++p;
        while (digit(*p)) ++p;
        limit = kDecimalSpan + 1;
    }
    if (p - start > limit) return false;
    return skip_blanks(p, end) == end;
}

}  // namespace

DB_STATUS adu_isfloat(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag) {
    const i4 t = type_of(v);
    *flag = 0;
    if (t == DB_MNY_TYPE || t == DB_DEC_TYPE || t == DB_INT_TYPE || t == DB_FLT_TYPE) {
        *flag = 1;
        return E_DB_OK;
    }
    char text[ADU_NUMTEXT_MAX + 1];
    DB_STATUS st = E_DB_OK;
    if (!text_of(scb, v, text, &st)) return st;
    f8 d = 0;
    *flag = CVaf(text, adu_decimal_char(scb), &d) == OK;
    return E_DB_OK;
}

DB_STATUS adu_isdecimal(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag) {
    const i4 t = type_of(v);
    *flag = 0;
    if (t == DB_DEC_TYPE || t == DB_INT_TYPE) {
        *flag = 1;
        return E_DB_OK;
    }
    if (t == DB_FLT_TYPE || t == DB_MNY_TYPE) {
        f8 d = 0;
        if (!stored_double(v, &d)) return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
        *flag = d > -kDecimalLimit && d < kDecimalLimit;
        return E_DB_OK;
    }
    char text[ADU_NUMTEXT_MAX + 1];
    DB_STATUS st = E_DB_OK;
    if (!text_of(scb, v, text, &st)) return st;
    *flag = decimal_text(scb, text);
    return E_DB_OK;
}

DB_STATUS adu_isinteger(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag) {
    const i4 t = type_of(v);
    *flag = 0;
    if (t == DB_INT_TYPE) {
        *flag = 1;
        return E_DB_OK;
    }
    if (t == DB_FLT_TYPE || t == DB_MNY_TYPE) {
        f8 d = 0;
        if (!stored_double(v, &d)) return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
        if (v->db_length == 4)  // the truncation goes back through single precision
            *flag = d > -kTwo63 && d < kTwo63 &&
                    static_cast<f4>(static_cast<i8>(d)) == static_cast<f4>(d);
        else
            *flag = integral(d);
        return E_DB_OK;
    }
    char text[ADU_NUMTEXT_MAX + 1];
    if (t == DB_DEC_TYPE) {
        i4 prec = 0, scale = 0, len = 0;
        if (!packed_ok(v, &prec, &scale)) return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
        // Width for the digits, the decimal character and the sign.
        if (CVpka(v->db_data, prec, scale, adu_decimal_char(scb), prec + 2, scale, CV_PKZEROFILL, text, &len) != OK)
            return E_DB_OK;
        text[len] = '\0';
        *flag = integer_text(scb, text);
        return E_DB_OK;
    }
    DB_STATUS st = E_DB_OK;
    if (!text_of(scb, v, text, &st)) return st;
    *flag = integer_text(scb, text);
    return E_DB_OK;
}

DB_STATUS adu_numericnorm(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    u_i1* out = static_cast<u_i1*>(res->db_data);
    const i4 len = res->db_length;
    if (len < 1) return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
    out[0] = kTagText;
    const i4 t = type_of(v);
    f8 d = 0;
    bool number = true;
    if (t == DB_MNY_TYPE || t == DB_FLT_TYPE) {
        if (!stored_double(v, &d)) return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
    } else if (t == DB_INT_TYPE) {
        i8 x = 0;
        if (!adu_intarg(v, &x)) return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
        d = static_cast<f8>(x);
    } else if (t == DB_DEC_TYPE) {
        i4 prec = 0, scale = 0;
        if (!packed_ok(v, &prec, &scale)) return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
        CVpkf(v->db_data, prec, scale, &d);
    } else {
        char text[ADU_NUMTEXT_MAX + 1];
        DB_STATUS st = E_DB_OK;
        if (!text_of(scb, v, text, &st)) return st;
        number = CVaf(text, adu_decimal_char(scb), &d) == OK;
    }
    if (!number) {
        if (t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE) {
            DB_VALUE_DESC into{out + 1, len - 1, DB_CHA_TYPE, 0, -1};
            return adu_nvchr_coerce(scb, v, &into);
        }
        i4 n = 0;
        const char* p = nullptr;
        const DB_STATUS st = adu_cmp_bytes(scb, v, &n, &p);
        if (st != E_DB_OK) return st;
        if (n > len - 1) n = len - 1;
        std::memmove(out + 1, p, static_cast<size_t>(n));
        std::memset(out + 1 + n, 0, static_cast<size_t>(len - 1 - n));
        return E_DB_OK;
    }
    out[0] = d < 0 ? kTagNegative : kTagOther;
    u_i8 bits = 0;
    std::memcpy(&bits, &d, 8);
    for (i4 i = 1; i < len; ++i) out[i] = i <= 8 ? static_cast<u_i1>(bits >> (8 * (8 - i))) : 0;
    return E_DB_OK;
}
