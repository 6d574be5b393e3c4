// Rounding of decimals and floats (round, trunc, floor, ceil), decimal(x, p)
// and the power of a float to an integer exponent; and adu_decprec, the
// precision and scale of a number written as text.
//
// A packed decimal of precision p is p / 2 + 1 bytes: digits as nibbles,
// most significant first, the low nibble of the last byte the sign
// (0xC plus; 0xD or 0xB minus); an even p leaves the first nibble 0:
//
//   p = 5, 123.45:   | 1 2 | 3 4 | 5 C |
//   p = 4, -1.5:     | 0 0 | 0 1 | 5 D |   (scale 1)
//
// Decimal faults raise 0x10A41 and float faults 0x10A61 through EXsignal;
// the routines store 0 and return 0 when the session lets them go on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/mh.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"
#include "common/hdr/adustr.h"

namespace {

constexpr const char* kFile = "adudec";
constexpr f8 kFloat4Limit = 3.4028234663852886e38;
constexpr i4 kDecprecText = 63;      // bytes of a text adu_decprec reads
constexpr i4 kDecprecExponent = 78;  // largest exponent adu_decprec takes

i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }

DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}
DB_STATUS internal0(ADF_SESSION_BLOCK* scb, i4 line) { return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0); }

i4 prec_of(const DB_VALUE_DESC* v) { return DB_P_DECODE(v->db_prec); }
i4 scale_of(const DB_VALUE_DESC* v) { return DB_S_DECODE(v->db_prec); }

// The integer argument as a 32-bit value (of an 8-byte one, its low half).
bool int32_arg(const DB_VALUE_DESC* v, i4* out) {
    i8 x = 0;
    if (type_of(v) != DB_INT_TYPE || !adu_intarg(v, &x)) return false;
    *out = static_cast<i4>(static_cast<u_i4>(static_cast<u_i8>(x)));
    return true;
}

bool negative(const void* pk, i4 p) {
    const u_i1 sign = static_cast<const u_i1*>(pk)[CV_PK_BYTES(p) - 1] & 0x0F;
    return sign == CV_PK_MINUS || sign == CV_PK_ALTMINUS;
}

// The digit `i` places from the right (0 the last) of a packed value of
// precision p: byte and nibble.
u_i1* digit_byte(void* pk, i4 p, i4 i, bool* high) {
    const i4 nibble = 2 * CV_PK_BYTES(p) - 2 - i;  // the sign is the last nibble
    *high = nibble % 2 == 0;
    return static_cast<u_i1*>(pk) + nibble / 2;
}

// Sets the last k digits (at most p) to 0.
void clear_low_digits(void* pk, i4 p, i4 k) {
    for (i4 i = 0; i < k && i < p; ++i) {
        bool high = false;
        u_i1* b = digit_byte(pk, p, i, &high);
        *b = static_cast<u_i1>(high ? *b & 0x0F : *b & 0xF0);
    }
}

bool low_digits_zero(const void* pk, i4 p, i4 k) {
    for (i4 i = 0; i < k && i < p; ++i) {
        bool high = false;
        const u_i1 b = *digit_byte(const_cast<void*>(pk), p, i, &high);
        if ((high ? b >> 4 : b & 0x0F) != 0) return false;
    }
    return true;
}

// Converts into the result; an integer part that does not fit raises
// 0x10A41 and leaves the cleared result.
void to_result(const void* pk, i4 p, i4 s, DB_VALUE_DESC* res) {
    if (CVpkpk(pk, p, s, prec_of(res), scale_of(res), res->db_data) == CV_OVERFLOW) EXsignal(EX_DEC_OVERFLOW, 0);
}

// A one-digit packed constant (precision 1, scale 0) of digit d and sign.
void one_digit(u_i1* out, u_i1 d, bool minus) { out[0] = static_cast<u_i1>(d << 4 | (minus ? CV_PK_MINUS : CV_PK_PLUS)); }

// floor (toward minus infinity) or ceil (toward plus infinity): a value with
// a non-zero fraction on the side that moves first gets one added away
// from zero, then the fraction is cleared.
DB_STATUS floor_or_ceil(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res, bool ceil) {
    if (type_of(v) != DB_DEC_TYPE) return internal0(scb, __LINE__);
    const i4 p = prec_of(v), s = scale_of(v);
    if (s == 0 || low_digits_zero(v->db_data, p, s)) {
        to_result(v->db_data, p, s, res);
        return E_DB_OK;
    }
    const bool minus = negative(v->db_data, p);
    // The integer part first, then one unit away from it when the fraction
    // points that way. Adding the unit to the whole value would need p + 1
    // digits: beyond 39, floor(-0.5) of a decimal(39,39) overflowed.
    const i4 ip = std::max(p - s, 1);
    u_i1 whole[CV_PK_MAXBYTES] = {};
    CVpkpk(v->db_data, p, s, ip, 0, whole);  // fits: ip holds every integer digit
    u_i1 work[CV_PK_MAXBYTES] = {};
    i4 wp = ip, ws = 0;
    if (minus != ceil) {
        u_i1 one[1];
        one_digit(one, 1, minus);
        MHpkadd(whole, ip, 0, one, 1, 0, work, &wp, &ws);
    } else {
        std::memcpy(work, whole, static_cast<size_t>(CV_PK_BYTES(ip)));
    }
    to_result(work, wp, ws, res);
    return E_DB_OK;
}

// The float result of a rounding: 8 bytes unchanged; 4 bytes narrowed, or
// 0 with 0x10A61 beyond the float4 limit.
void store_float(DB_VALUE_DESC* res, f8 x) {
    if (res->db_length == 8) {
        std::memcpy(res->db_data, &x, 8);
        return;
    }
    if (std::fabs(x) > kFloat4Limit) {
        const f4 zero = 0.0f;
        std::memcpy(res->db_data, &zero, 4);
        EXsignal(EX_FLT_OVERFLOW, 0);
        return;
    }
    const f4 f = static_cast<f4>(x);
    std::memcpy(res->db_data, &f, 4);
}

f8 float_arg(const DB_VALUE_DESC* v) {
    if (v->db_length == 4) {
        f4 f;
        std::memcpy(&f, v->db_data, 4);
        return f;
    }
    f8 x;
    std::memcpy(&x, v->db_data, 8);
    return x;
}

bool float_len(i4 n) { return n == 4 || n == 8; }

// The checks of the float rounding routines; the text of the first that
// fails, or null. `n` is the integer argument, null for floor and ceil.
const char* float_fault(const DB_VALUE_DESC* v, const DB_VALUE_DESC* n, const DB_VALUE_DESC* res, const char* type,
                        const char* len, const char* int_len, const char* res_len) {
    if (type_of(v) != DB_FLT_TYPE || type_of(res) != DB_FLT_TYPE || (n != nullptr && type_of(n) != DB_INT_TYPE))
        return type;
    if (!float_len(v->db_length)) return len;
    if (n != nullptr && n->db_length != 1 && n->db_length != 2 && n->db_length != 4 && n->db_length != 8)
        return int_len;
    if (!float_len(res->db_length)) return res_len;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decimal rounding.

DB_STATUS adu_decround(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* places, DB_VALUE_DESC* res) {
    i4 n = 0;
    if (!int32_arg(places, &n) || type_of(v) != DB_DEC_TYPE) return internal0(scb, __LINE__);
    const i4 p = prec_of(v), s = scale_of(v);
    const i4 rp = prec_of(res), rs = scale_of(res);
    if (n >= s) {
        to_result(v->db_data, p, s, res);
        return E_DB_OK;
    }
    // Rounding left of every integer digit gives 0: adding the half unit
    // there could only overflow the sum's 39 digits.
    if (n < 0 && -static_cast<i8>(n) > p - s) {
        u_i1 zero[1];
        one_digit(zero, 0, false);
        to_result(zero, 1, 0, res);
        return E_DB_OK;
    }
    // Half a unit of the last place kept, with the argument's sign.
    const bool minus = negative(v->db_data, p);
    u_i1 half[CV_PK_MAXBYTES] = {};
    i4 kp = 0, ks = 0;
    if (n >= 0) {
        kp = ks = n + 1;
    } else {
        kp = -n;
        ks = 0;
    }
    half[CV_PK_BYTES(kp) - 1] = minus ? CV_PK_MINUS : CV_PK_PLUS;
    // The 5 is the last digit for a fraction place, the first for tens.
    bool high = false;
    u_i1* b = digit_byte(half, kp, n >= 0 ? 0 : kp - 1, &high);
    *b = static_cast<u_i1>(*b | (high ? 0x50 : 0x05));
    u_i1 sum[CV_PK_MAXBYTES] = {};
    i4 sp = 0, ss = 0;
    MHpkadd(v->db_data, p, s, half, kp, ks, sum, &sp, &ss);
    clear_low_digits(sum, sp, ss - n);
    if (sp == rp && ss == rs)
        std::memcpy(res->db_data, sum, static_cast<size_t>(CV_PK_BYTES(rp)));
    else
        to_result(sum, sp, ss, res);
    return E_DB_OK;
}

DB_STATUS adu_dectrunc(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* places, DB_VALUE_DESC* res) {
    i4 n = 0;
    if (!int32_arg(places, &n) || type_of(v) != DB_DEC_TYPE) return internal0(scb, __LINE__);
    to_result(v->db_data, prec_of(v), scale_of(v), res);
    const i4 rp = prec_of(res), rs = scale_of(res);
    if (n <= rs) {
        const i8 k = static_cast<i8>(rs) - n;
        clear_low_digits(res->db_data, rp, static_cast<i4>(k < rp ? k : rp));
    }
    return E_DB_OK;
}

DB_STATUS adu_decfloor(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    return floor_or_ceil(scb, v, res, false);
}

DB_STATUS adu_decceil(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    return floor_or_ceil(scb, v, res, true);
}

// ---------------------------------------------------------------------------
// Float rounding.

DB_STATUS adu_fltfloor(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (const char* f = float_fault(v, nullptr, res, "fltfloor type", "fltfloor len", "", "fltfloor result len"))
        return internal(scb, __LINE__, f);
    store_float(res, std::floor(float_arg(v)));
    return E_DB_OK;
}

DB_STATUS adu_fltceil(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (const char* f = float_fault(v, nullptr, res, "fltceil type", "fltceil len", "", "fltceil result len"))
        return internal(scb, __LINE__, f);
    store_float(res, std::ceil(float_arg(v)));
    return E_DB_OK;
}

DB_STATUS adu_flttrunc(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* places, DB_VALUE_DESC* res) {
    if (const char* f = float_fault(v, places, res, "flttrunc types", "flttrunc flt len", "flttrunc int len",
                                    "flttrunc result len"))
        return internal(scb, __LINE__, f);
    i4 n = 0;
    int32_arg(places, &n);
    store_float(res, MHtrunc(float_arg(v), n));
    return E_DB_OK;
}

DB_STATUS adu_fltround(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* places, DB_VALUE_DESC* res) {
    if (float_fault(v, places, res, "t", "l", "i", "r") != nullptr) return internal0(scb, __LINE__);
    i4 n = 0;
    int32_arg(places, &n);
    store_float(res, MHround(float_arg(v), n));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// decimal(x, p) and the integer power.

DB_STATUS adu_2dec_convert(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC*, DB_VALUE_DESC* res) {
    return adu_1dec_coerce(scb, v, res);
}

DB_STATUS adu_2int_pow(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* base, DB_VALUE_DESC* exponent, DB_VALUE_DESC* res) {
    i4 n = 0;
    f8 x = 0.0;
    DB_VALUE_DESC nd{&n, 4, DB_INT_TYPE, 0, -1};
    DB_VALUE_DESC xd{&x, 8, DB_FLT_TYPE, 0, -1};
    if (const DB_STATUS st = adu_1int_coerce(scb, exponent, &nd); st != E_DB_OK) return st;
    if (const DB_STATUS st = adu_1flt_coerce(scb, base, &xd); st != E_DB_OK) return st;
    f8 y = MHipow(x, n);
    DB_VALUE_DESC yd{&y, 8, DB_FLT_TYPE, 0, -1};
    return adu_1flt_coerce(scb, &yd, res);
}

// ---------------------------------------------------------------------------
// Precision of a numeric text.

DB_STATUS adu_decprec(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* text, i2* out) {
    *out = 0;
    const i4 t = type_of(text);
    char national_area[2 + kDecprecText + 1];
    DB_VALUE_DESC work{national_area, static_cast<i4>(sizeof national_area), DB_VCH_TYPE, 0, text->db_collation};
    const DB_VALUE_DESC* src = text;
    if (!adu_count_fits(text)) return aduErrorFcn(scb, E_AD1014_COUNT_PAST_VALUE, kFile, __LINE__, 0);
    if (t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE) {
        if (const DB_STATUS st = adu_nvchr_coerce(scb, text, &work); st != E_DB_OK) return st;
        src = &work;
    } else if (t != DB_CHA_TYPE && t != DB_CHR_TYPE && t != DB_VCH_TYPE && t != DB_TXT_TYPE && t != DB_LTXT_TYPE) {
        return internal0(scb, __LINE__);
    }
    i4 len = 0;
    char* p0 = nullptr;
    if (const DB_STATUS st = adu_lenaddr(scb, src, &len, &p0); st != E_DB_OK) return st;
    if (len > kDecprecText) len = kDecprecText;
    const char* p = p0;
    const char* end = p0 + len;
    const char dec = adu_decimal_char(scb);
    const auto blanks = [&] {
        while (p < end && (*p == ' ' || (CM_isDBL && end - p >= 2 && static_cast<u_i1>(p[0]) == 0xA1 &&
                                         static_cast<u_i1>(p[1]) == 0xA1)))
            p += *p == ' ' ? 1 : 2;
    };
    const auto digit = [&] { return p < end && *p >= '0' && *p <= '9'; };
    blanks();
    if (p < end && (*p == '+' || *p == '-')) ++p;
    blanks();
    bool any = false;
    while (p < end && *p == '0') ++p, any = true;
    i4 whole = 0, fraction = 0;
    for (; digit(); ++p) ++whole, any = true;
    if (p < end && *p == dec)
        for (++p; digit(); ++p) ++fraction, any = true;
    if (!any) return E_AD1080_BAD_DECIMAL_TEXT;
    i4 exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool minus = false;
        if (p < end && (*p == '+' || *p == '-')) minus = *p++ == '-';
        if (!digit()) return E_AD1080_BAD_DECIMAL_TEXT;
        for (; digit(); ++p) {
            exponent = exponent * 10 + (*p - '0');
            if (exponent > kDecprecExponent) return E_AD1080_BAD_DECIMAL_TEXT;
        }
        if (minus) exponent = -exponent;
    }
    blanks();
    if (p != end) return E_AD1080_BAD_DECIMAL_TEXT;
    const i4 places = whole + exponent > 0 ? whole + exponent : 0;
    const i4 scale = fraction - exponent > 0 ? fraction - exponent : 0;
    const i4 prec = places + scale + (places == 0 ? 1 : 0);
    if (prec > CV_PK_MAXPREC) return E_AD1080_BAD_DECIMAL_TEXT;
    *out = DB_PS_ENCODE(prec, scale);
    return E_DB_OK;
}
