// Packed decimal conversions: to and from integers, doubles and text, and
// between precisions and scales. The byte layout is drawn in pkdigits.h.

#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>

#include "cl/clf/cv/pkdigits.h"
#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"

STATUS CV0decerr(STATUS status, void* out, i4 prec) {
    if ((status == CV_OVERFLOW || status == CV_SYNTAX) && pk::shape_ok(prec, 0)) pk::clear(out, prec);
    return status;
}

// ---- integers ------------------------------------------------------------------------

static STATUS cv_u8pk(u_i8 mag, bool minus, i4 p, i4 s, void* out) {
    u_i1 d[CV_PK_MAXPREC] = {};
    i4 pos = p - s - 1;  // the units digit
    while (mag != 0) {
        if (pos < 0) return CV0decerr(CV_OVERFLOW, out, p);
        d[pos--] = static_cast<u_i1>(mag % 10);
        mag /= 10;
    }
    pk::pack(d, p, minus, out);
    return OK;
}

STATUS CVlpk(i4 value, i4 prec, i4 scale, void* out) {
    return CVl8pk(value, prec, scale, out);
}

STATUS CVl8pk(i8 value, i4 prec, i4 scale, void* out) {
    bool minus = value < 0;
    u_i8 mag = minus ? 0 - static_cast<u_i8>(value) : static_cast<u_i8>(value);
    return cv_u8pk(mag, minus, prec, scale, out);
}

// Integer part of pk: CV_OVERFLOW when its magnitude exceeds limit,
// CV_SYNTAX when the bytes are no decimal.
static STATUS cv_pkmag(const void* pk, i4 p, i4 s, u_i8 limit_pos, u_i8 limit_neg, i8* out) {
    u_i1 d[CV_PK_MAXPREC];
    bool minus = false;
    if (!pk::unpack(pk, p, s, d, &minus)) return CV_SYNTAX;
    const u_i8 limit = minus ? limit_neg : limit_pos;
    u_i8 mag = 0;
    for (i4 k = 0; k < p - s; ++k) {
        if (mag > (limit - d[k]) / 10) return CV_OVERFLOW;
        mag = mag * 10 + d[k];
    }
    *out = minus ? static_cast<i8>(0 - mag) : static_cast<i8>(mag);
    return OK;
}

STATUS CVpkl(const void* pk, i4 prec, i4 scale, i4* out) {
    i8 v = 0;
    const STATUS st = cv_pkmag(pk, prec, scale, 2147483647ull, 2147483648ull, &v);
    if (st == OK) *out = static_cast<i4>(v);
    return st;
}

STATUS CVpkl8(const void* pk, i4 prec, i4 scale, i8* out) {
    return cv_pkmag(pk, prec, scale, 9223372036854775807ull, 9223372036854775808ull, out);
}

// ---- precision and scale -------------------------------------------------------------

STATUS CVpkpk(const void* pk, i4 prec, i4 scale, i4 prec2, i4 scale2, void* out) {
    u_i1 d[CV_PK_MAXPREC];
    bool minus = false;
    if (!pk::shape_ok(prec2, scale2)) return CV_SYNTAX;
    if (!pk::unpack(pk, prec, scale, d, &minus)) return CV0decerr(CV_SYNTAX, out, prec2);
    i4 first = 0;
    while (first < prec - scale && d[first] == 0) ++first;
    if (prec - scale - first > prec2 - scale2) return CV0decerr(CV_OVERFLOW, out, prec2);
    u_i1 r[CV_PK_MAXPREC] = {};
    // Align on the point: source digit k has weight prec - scale - 1 - k.
    for (i4 k = first; k < prec; ++k) {
        i4 pos = (prec2 - scale2) - (prec - scale) + k;
        if (pos >= 0 && pos < prec2) r[pos] = d[k];
    }
    pk::pack(r, prec2, minus, out);
    return OK;
}

// ---- double --------------------------------------------------------------------------

// The nearest double by a correctly rounding parse of the digits and the
// scale as text ("<digits>e-<scale>"), never through an inexact power of
// ten. CV_SYNTAX and 0 for bytes that are no decimal.
[[gnu::noinline]] static STATUS cv_pkf_text(const void* pk, i4 prec, i4 scale, f8* out) {
    u_i1 d[CV_PK_MAXPREC];
    bool minus = false;
    if (!pk::unpack(pk, prec, scale, d, &minus)) {
        *out = 0;
        return CV_SYNTAX;
    }
    char txt[CV_PK_MAXPREC + 8];
    i4 n = 0;
    for (i4 k = 0; k < prec; ++k) txt[n++] = static_cast<char>('0' + d[k]);
    txt[n++] = 'e';
    txt[n++] = '-';
    auto res = std::to_chars(txt + n, txt + sizeof txt, scale);
    f8 v = 0;
    std::from_chars(txt, res.ptr, v);
    *out = minus ? -v : v;
    return OK;
}

// The nearest double. Digits that make an integer of at most 2^53 with a
// scale of at most 22 take one division: the integer and the power of ten
// are both exact doubles, so the quotient is correctly rounded. Every other
// value (more digits, a larger scale, a nibble that is no digit) takes the
// text route. Both give the same double; bytes that are no decimal give
// CV_SYNTAX and 0 (the text route decides).
STATUS CVpkf(const void* pk, i4 prec, i4 scale, f8* out) {
    static constexpr f8 kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr u_i8 kExactInt = 1ull << 53;
    const auto* b = static_cast<const u_i1*>(pk);
    // At most 15 digits: below 2^53 whatever they are.
    if (CVpkf_small(pk, prec, scale, out)) return OK;
    const bool exact_scale = pk::shape_ok(prec, scale) && scale < static_cast<i4>(std::size(kExactPow10));
    if (exact_scale && prec > 15) {
        // Two digits a byte; the last byte holds the last digit and the
        // sign, and an even precision's first byte a pad nibble and a digit
        // (see pkdigits.h).
        const i4 last = prec / 2;
        i4 i = 0;
        u_i8 m = 0;
        u_i1 bad = 0;
        if (prec % 2 == 0) {
            m = b[0] & 0x0F;
            bad = m > 9;
            i = 1;
        }
        if (m == 0)
            while (i < last && b[i] == 0) ++i;
        // At most 1 + 16 + 1 digits from here: below 10^18, no overflow.
        if (last - i <= 8) {
            for (; i < last; ++i) {
                const u_i1 hi = b[i] >> 4;
                const u_i1 lo = b[i] & 0x0F;
                bad |= static_cast<u_i1>((hi > 9) | (lo > 9));
                m = m * 100 + hi * 10u + lo;
            }
            const u_i1 hi = b[last] >> 4;
            bad |= static_cast<u_i1>(hi > 9);
            m = m * 10 + hi;
            if (bad == 0 && m <= kExactInt) {
                const f8 v = static_cast<f8>(m) / kExactPow10[scale];
                *out = pk::is_minus(pk::sign_nibble(pk, prec)) ? -v : v;
                return OK;
            }
        }
    }
    return cv_pkf_text(pk, prec, scale, out);
}

STATUS CVfpk(f8 value, i4 prec, i4 scale, void* out) {
    char buf[64];
    i2 len = 0;
    if (CVfa(56, 15, 'f', '.', buf, &len, value) != OK) return CV_OVERFLOW;
    return CVapk(buf, '.', prec, scale, out);
}

// ---- text ------------------------------------------------------------------------------

// Length of the white character at s, 0 when it is not white.
static i4 cv_white(const unsigned char* s) {
    if (*s == 0) return 0;
    if (CM_isUTF8 && *s >= 0x80) {
        i4 len = CM_UTF8Bytes[*s];
        for (i4 i = 1; i < len; ++i)
            if (s[i] == 0) return 0;
        return (cmu_getutf8property(s, len) & CM_A_SPACE) ? len : 0;
    }
    return (CM_AttrTab[*s] & CM_A_SPACE) ? 1 : 0;
}

static bool cv_isdigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Past the white characters at c (cv_white's, one after another): a byte
// that is a character of its own is looked up in the table read once.
static const unsigned char* cv_skip_white(const unsigned char* c) {
    const u_i2* attr = CM_AttrTab;
    const bool utf8 = CM_isUTF8 != 0;
    for (;;) {
        if (*c == 0) return c;
        if (utf8 && *c >= 0x80) {
            const i4 n = cv_white(c);
            if (n == 0) return c;
            c += n;
        } else if ((attr[*c] & CM_A_SPACE) != 0) {
            ++c;
        } else {
            return c;
        }
    }
}

STATUS CVapk(const char* text, char decimal, i4 p, i4 s, void* out) {
    const auto* c = cv_skip_white(reinterpret_cast<const unsigned char*>(text));
    if (*c == 0) {
        pk::clear(out, p);
        return OK;
    }
    const unsigned char dec = decimal ? static_cast<unsigned char>(decimal) : '.';
    bool minus = false;
    if (*c == '-' || *c == '+') {
        minus = *c == '-';
        ++c;
    } else if (!cv_isdigit(*c) && *c != dec) {
        return CV0decerr(CV_SYNTAX, out, p);
    }

    STATUS st = OK;
    bool had_zero = false;
    while (*c == '0') {
        had_zero = true;
        ++c;
    }
    const unsigned char* idig = c;
    i4 ni = 0;
    while (cv_isdigit(*c)) {
        ++ni;
        ++c;
    }
    if (ni > p - s) st = CV_OVERFLOW;
    if (*c != dec && *c != 0 && cv_white(c) == 0) return CV0decerr(CV_SYNTAX, out, p);
    if (!had_zero && ni == 0 && !(*c == dec && cv_isdigit(c[1])))
        return CV0decerr(CV_SYNTAX, out, p);

    u_i1 d[CV_PK_MAXPREC] = {};
    if (st == OK)
        for (i4 k = 0; k < ni; ++k) d[p - s - ni + k] = static_cast<u_i1>(idig[k] - '0');
    if (*c == dec) {
        ++c;
        i4 nf = 0;
        while (cv_isdigit(*c)) {
            if (nf < s) d[p - s + nf] = static_cast<u_i1>(*c - '0');
            else if (st == OK) st = CV_TRUNCATE;
            ++nf;
            ++c;
        }
    }
    c = cv_skip_white(c);
    if (*c != 0) return CV0decerr(CV_SYNTAX, out, p);
    if (st == CV_OVERFLOW) return CV0decerr(st, out, p);
    pk::pack(d, p, minus, out);
    return st;
}

// The eight nibbles of `v` as eight bytes in memory order, the highest
// nibble first.
static u_i8 spread_nibbles(u_i4 v) {
    u_i8 t = v;
    t = (t | t << 16) & 0x0000FFFF0000FFFFull;
    t = (t | t << 8) & 0x00FF00FF00FF00FFull;
    t = (t | t << 4) & 0x0F0F0F0F0F0F0F0Full;   // byte j holds nibble j, the lowest first
    if constexpr (std::endian::native == std::endian::little) t = __builtin_bswap64(t);
    return t;
}

STATUS CVpka(const void* pkv, i4 p, i4 s, char decimal, i4 w, i4 f, i4 flags, char* buf, i4* length) {
    // One byte a digit from d on; a value of at most 15 digits spreads its
    // 16 nibbles over the first 16 bytes, its digits the last p of them.
    u_i1 work[CV_PK_MAXPREC + 16];
    const u_i1* d = work;
    const char dec = decimal ? decimal : '.';
    bool minus = false;
    auto stars = [&]() {
        i4 m = w > 0 ? w : 0;
        memset(buf, '*', static_cast<size_t>(m));
        buf[m] = '\0';
        *length = m;
        return CV_OVERFLOW;
    };
    i4 lead = 0;   // leading zero digits
    if (u_i8 x = 0; s >= 0 && s <= p && CVpk_nibbles(pkv, p, &x)) {
        const u_i8 high = spread_nibbles(static_cast<u_i4>(x >> 32));
        const u_i8 low = spread_nibbles(static_cast<u_i4>(x));
        std::memcpy(work, &high, 8);
        std::memcpy(work + 8, &low, 8);
        d = work + 16 - p;
        minus = pk::is_minus(pk::sign_nibble(pkv, p));
        lead = x == 0 ? p : __builtin_clzll(x) / 4 - (16 - p);
    } else if (!pk::unpack(pkv, p, s, work, &minus)) {
        // No number to show: the field is starred as when it does not fit.
        stars();
        return CV_SYNTAX;
    } else {
        while (lead < p && d[lead] == 0) ++lead;
    }
    const i4 n = p - lead;
    if (n == 0) minus = false;
    const i4 j = n > s ? n : s;
    const i4 intdigits = j - s;
    const bool want0 = intdigits == 0 && f > 0;
    // No integer digit and no fraction shown: a '0' stands for the value
    // (for a non-zero value too, which would otherwise show as nothing).
    const bool bare0 = intdigits == 0 && f == 0;

    i4 freepos = w - (minus ? 1 : 0) - (f > 0 ? 1 : 0) - f - (bare0 ? 1 : 0) - intdigits;
    if (freepos < 0) return stars();

    char* o = buf;
    if (flags & CV_PKLEFTJUST) {
        if (minus) *o++ = '-';
        if (want0 && freepos > 0) *o++ = '0';
    } else if (flags & CV_PKZEROFILL) {
        if (minus) *o++ = '-';
        for (i4 k = 0; k < freepos; ++k) *o++ = '0';
    } else {
        i4 blanks = freepos - (want0 ? 1 : 0);
        for (i4 k = 0; k < blanks; ++k) *o++ = ' ';
        if (minus) *o++ = '-';
        if (want0 && freepos > 0) *o++ = '0';
    }
    if (bare0) *o++ = '0';

    // The digits from the first available one to the f-th fraction digit.
    for (i4 k = p - j; k < p - s; ++k) *o++ = static_cast<char>('0' + d[k]);
    if (f > 0) {
        *o++ = dec;
        for (i4 k = 1; k <= f; ++k) *o++ = k <= s ? static_cast<char>('0' + d[p - s + k - 1]) : '0';
    }

    bool cut_nonzero = false;
    for (i4 k = f + 1; k <= s; ++k)
        if (d[p - s + k - 1] != 0) cut_nonzero = true;

    if ((flags & CV_PKROUND) && f < s && d[p - s + f] >= 5) {
        // Add one from the right; the decimal character is stepped over.
        char* q = o - 1;
        bool carry = true;
        while (carry && q >= buf) {
            if (*q == dec && q != buf && (q[-1] >= '0' && q[-1] <= '9')) {
                --q;
                continue;
            }
            if (*q < '0' || *q > '9') break;
            if (*q == '9') {
                *q = '0';
                --q;
            } else {
                ++*q;
                carry = false;
            }
        }
        if (carry) {
            // q is the character in front of the first digit, or before buf.
            if (q >= buf && *q == ' ') {
                *q = '1';
            } else if (q >= buf && *q == '-' && q > buf && q[-1] == ' ') {
                q[-1] = '-';
                *q = '1';
            } else {
                return stars();
            }
        }
    }
    *o = '\0';
    *length = static_cast<i4>(o - buf);
    return cut_nonzero ? CV_TRUNCATE : OK;
}
