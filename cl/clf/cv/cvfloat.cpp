// Text to double (CVaf) and double to text (CVfa).
//
// CVaf accepts the system's number grammar and range rules, and gives the
// nearest double of every text it accepts: the significant digits (all of
// them) and the decimal exponent are handed to a correctly rounding
// conversion, so no power of ten is ever formed on its own and values below
// the smallest normal double come out as the nearest subnormal.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <pthread.h>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mh.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"

// ---- CVexp10 ---------------------------------------------------------------

// *value times 10^n. Magnitudes above 307 are applied in steps of 10^307,
// the remainder first, so no intermediate power of ten overflows and a
// result in the subnormal range is not lost to a zero.
void CVexp10(i4 n, f8* value) {
    if (n == 0) return;
    if (n > 0) {
        if (n <= 307) {
            *value *= MHpowerTenTab[n];
            return;
        }
        *value *= MHpowerTenTab[n % 307];
        for (i4 k = n / 307; k > 0; --k) *value *= MHpowerTenTab[307];
        return;
    }
    i4 m = -n;
    if (m <= 307) {
        *value /= MHpowerTenTab[m];
        return;
    }
    *value /= MHpowerTenTab[m % 307];
    for (i4 k = m / 307; k > 0; --k) *value /= MHpowerTenTab[307];
}

// ---- the per-thread conversion status ------------------------------------------

static pthread_key_t cv_errno_key;
static pthread_once_t cv_errno_once = PTHREAD_ONCE_INIT;
static bool cv_key_ok = false;
static STATUS cv_errno = 0;

static void cv_free_slot(void* p) { MEfree(p); }
static void cv_make_key() { cv_key_ok = pthread_key_create(&cv_errno_key, cv_free_slot) == 0; }

static STATUS* cv_slot() {
    pthread_once(&cv_errno_once, cv_make_key);
    if (!cv_key_ok) return &cv_errno;
    auto* slot = static_cast<STATUS*>(pthread_getspecific(cv_errno_key));
    if (!slot) {
        STATUS st = OK;
        slot = static_cast<STATUS*>(QZMEreqmem(0, sizeof(STATUS), 1, &st));
        if (!slot) return &cv_errno;
        if (pthread_setspecific(cv_errno_key, slot) != 0) {
            MEfree(slot);
            return &cv_errno;
        }
    }
    return slot;
}

// Maps an exception raised while converting to a conversion status and
// unwinds to CVaf; anything else goes on to older frames.
static STATUS CVexhandler(EX_SIGNAL_INFO* info) {
    STATUS mapped;
    switch (info->exarg_num) {
    case EX_FLT_OVERFLOW: case EX_INT_OVERFLOW: case EX_FLT_EXCEPTION:
        mapped = CV_OVERFLOW;
        break;
    case EX_FLT_UNDERFLOW:
        mapped = CV_UNDERFLOW;
        break;
    case MH_DOMAIN_ERR: case MH_RANGE_ERR: case MH_OTHER_ERR: case MH_PRECISION_ERR:
        mapped = FAIL;
        break;
    default:
        *cv_slot() = FAIL;
        return EX_RESIGNAL;
    }
    *cv_slot() = mapped;
    return EX_DECLARE;
}

// ---- CVaf ------------------------------------------------------------------------

namespace {
constexpr i4 CV_MAXSIG = 780;  // enough digits to round any double correctly
}

static bool cv_digit(char c) { return c >= '0' && c <= '9'; }

// The conversion proper. Holds only plain data: it runs inside CVaf's frame.
static STATUS cv_af_body(const char* text, char decimal, f8* out) {
    char copy[256];
    if (decimal != 0 && decimal != '.') {
        size_t len = strlen(text);
        if (len > 255) return CV_SYNTAX;
        memcpy(copy, text, len + 1);
        char* d = strchr(copy, decimal);
        if (d) *d = '.';
        else if (strchr(copy, '.')) return CV_SYNTAX;
        text = copy;
    }

    const char* s = text;
    while (*s == ' ') ++s;
    bool neg = false;
    if (*s == '-' || *s == '+') {
        neg = *s == '-';
        ++s;
        while (*s == ' ') ++s;
    }
    while (*s == '0') ++s;

    // The range counters (at most 15 digits taken into M) ...
    f8 M = 0;
    i4 I = 0, F = 0, P = 0, Z = 0, B = 0;
    bool point = false;
    // ... and every significant digit with the exponent of the first.
    char sig[CV_MAXSIG + 2];
    i4 nsig = 0;
    bool sticky = false;
    i4 int_digits = 0;       // digits before the point (leading zeros skipped)
    i4 zeros_after_pt = 0;   // zeros after the point before the first significant digit
    bool ended_at_point = false;

    for (;; ++s) {
        char c = *s;
        if (cv_digit(c)) {
            if (!point) ++int_digits;
            if (nsig == 0 && c == '0') {
                if (point) ++zeros_after_pt;
            } else if (nsig < CV_MAXSIG) {
                sig[nsig++] = c;
            } else if (c != '0') {
                sticky = true;
            }
            if (c == '0' || I + F >= 15) {
                ++P;
                if (!point) ++Z;
            } else {
                bool m_was_zero = M == 0;
                if (P > 0 && (M != 0 || !point))
                    for (i4 k = 0; k < P; ++k) M *= 10;
                if (!point) {
                    I += P + 1;
                } else if (m_was_zero) {
                    B = -P;
                    F += 1;
                } else {
                    F += P - Z + 1;
                }
                M = 10 * M + (c - '0');
                P = 0;
                Z = 0;
            }
        } else if (c == '.' && !point) {
            point = true;
            I += P;
        } else {
            ended_at_point = c == '.';
            break;
        }
    }
    if (!point) I += P;
    if (!ended_at_point)
        while (*s == ' ' || *s == '\t') ++s;

    i4 X = 0;
    if (*s == 'e' || *s == 'E') {
        ++s;
        while (*s == ' ' || *s == '\t') ++s;
        bool xneg = false;
        if (*s == '-' || *s == '+') {
            xneg = *s == '-';
            ++s;
        }
        for (i4 k = 0; k < 3 && cv_digit(*s); ++k, ++s) X = X * 10 + (*s - '0');
        if (xneg) X = -X;
    }
    if (*s != '\0') return CV_SYNTAX;

    if (nsig == 0) {
        // Zero, whatever its exponent.
        *out = neg ? -0.0 : 0.0;
        return OK;
    }

    // The range rule.
    i4 E;
    i4 Xr = X;
    i4 E0 = B + I - Z - 1;
    if (E0 < 0) {
        Xr = Xr + B + I - 1;
        F = F - 1;
        E = Xr;
    } else {
        Xr = Xr + Z;
        E = E0 + Xr;
    }
    // Above 1e308 is too large; below 1e-308 too small. The value decides,
    // not how many digits carry it, so 1.5e-308 and 15e-309 agree.
    if (E > 308 || (E == 308 && M > 1)) return CV_OVERFLOW;
    if (E < -308) return CV_UNDERFLOW;

    // The value: 0.<sig> times 10^(exponent of the first digit + 1).
    i4 first = int_digits > 0 ? int_digits - 1 : -(zeros_after_pt + 1);
    while (nsig > 1 && sig[nsig - 1] == '0') --nsig;
    if (sticky) sig[nsig++] = '1';
    char buf[CV_MAXSIG + 32];
    i4 len = snprintf(buf, sizeof buf, "0.%.*se%d", nsig, sig, first + X + 1);
    f8 v = 0;
    auto res = std::from_chars(buf, buf + len, v, std::chars_format::general);
    if (res.ec != std::errc()) return CV_OVERFLOW;
    *out = neg ? -v : v;
    return OK;
}

STATUS CVaf(const char* text, char decimal, f8* out) {
    *cv_slot() = OK;
    // The frame's rules: nothing with a destructor lives here across the
    // setjmp, and nothing changed after it is read after an unwind except
    // through the thread's status slot.
    EX_HANDLER_FRAME ex;
    EXsetup(CVexhandler, &ex);
    if (setjmp(ex.ex_jmpbuf)) {
        EXdelete();
        return *cv_slot();
    }
    STATUS st = cv_af_body(text, decimal, out);
    EXdelete();
    return st;
}

// ---- CVfa ----------------------------------------------------------------------------

// 1 when QZ_FLOAT_UNDERFLOW is "EXPONENTIAL", read once by the first CVfa
// of whichever thread.
static i4 small_exponential = 0;
static pthread_once_t small_exponential_once = PTHREAD_ONCE_INIT;

static void cv_read_underflow() {
    char* val = nullptr;
    NMgtAt("QZ_FLOAT_UNDERFLOW", &val);
    small_exponential = (val && strcmp(val, "EXPONENTIAL") == 0) ? 1 : 0;
}

namespace {
// Digits of the largest double (309) plus up to CV_MAXFRAC fraction digits.
constexpr i4 CV_MAXFRAC = 340;
constexpr i4 CV_CVTBUF = 309 + CV_MAXFRAC + 8;
}

// The wrappers hand back the digits either in buf or in the library's own
// static area; either way they end up in digits.
static void cv_fcvt(f8 value, i4 ndig, i4* dec, i4* sign, char* digits) {
    const char* r = qzCLfcvt(value, ndig, dec, sign, digits, CV_CVTBUF);
    if (!r) r = "";
    if (r != digits) snprintf(digits, CV_CVTBUF, "%s", r);
}

static void cv_ecvt(f8 value, i4 ndig, i4* dec, i4* sign, char* digits) {
    const char* r = qzCLecvt(value, ndig, dec, sign, digits, CV_CVTBUF);
    if (!r) r = "";
    if (r != digits) snprintf(digits, CV_CVTBUF, "%s", r);
}

// Digits of value for p fraction digits, at most 15 significant: buffer
// gets the sign character ('-' or ' ') then the digits; *count the digit
// count (1 for a negative value whose digits were empty); *point the
// position of the decimal point.
static void CVfcvt(f8 value, char* buffer, i4* count, i4* point, i4 p) {
    char digits[CV_CVTBUF];
    i4 sign = 0, dec = 0;
    // Every non-zero double has a digit within CV_MAXFRAC places, so asking
    // for more would only make the digits longer than the 15 kept.
    cv_fcvt(value, p < CV_MAXFRAC ? p : CV_MAXFRAC, &dec, &sign, digits);
    i4 n = static_cast<i4>(strlen(digits));
    if (n > 15) {
        i4 p2 = p + 15 - n;
        if (p2 < 0) {
            cv_ecvt(value, 15, &dec, &sign, digits);
        } else {
            cv_fcvt(value, p2, &dec, &sign, digits);
            if (strlen(digits) > 15) cv_ecvt(value, 15, &dec, &sign, digits);
        }
        n = static_cast<i4>(strlen(digits));
    }
    buffer[0] = sign ? '-' : ' ';
    if (n == 0) {
        dec = 0;
        i4 z = p < 15 ? p : 15;
        memset(buffer + 1, '0', static_cast<size_t>(z));
        buffer[1 + z] = '\0';
        *count = sign ? 1 : 0;
    } else {
        memcpy(buffer + 1, digits, static_cast<size_t>(n) + 1);
        *count = n;
    }
    *point = dec;
}

// count (at most 15) significant digits of value; buffer as for CVfcvt.
static void CVecvt(f8 value, char* buffer, i4* count, i4* point) {
    if (*count > 15) *count = 15;
    char digits[CV_CVTBUF];
    i4 sign = 0;
    cv_ecvt(value, *count, point, &sign, digits);
    buffer[0] = sign ? '-' : ' ';
    i4 n = static_cast<i4>(strlen(digits));
    memcpy(buffer + 1, digits, static_cast<size_t>(n) + 1);
    *count = n;
}

static STATUS cv_fa_fail(i4 w, char* buf, i2* length) {
    i4 n = w > 0 ? w : 0;
    memset(buf, '*', static_cast<size_t>(n));
    buf[n] = '\0';
    *length = static_cast<i2>(n);
    return CV_TRUNCATE;
}

// Digit i of a digit string of length n, '0' past its end.
static char cv_dig(const char* d, i4 n, i4 i) { return i >= 0 && i < n ? d[i] : '0'; }

// An infinity or a NaN has no digits: its name, when the field holds it.
static STATUS cv_fa_nonfinite(i4 w, char* buf, i2* length, f8 v) {
    const char* name = std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf";
    const i4 n = static_cast<i4>(strlen(name));
    if (n > w) return cv_fa_fail(w, buf, length);
    memcpy(buf, name, static_cast<size_t>(n) + 1);
    *length = static_cast<i2>(n);
    return OK;
}

STATUS CVfa(i4 w, i4 p, char f, char d, char* buf, i2* length, f8 v) {
    pthread_once(&small_exponential_once, cv_read_underflow);
    const auto fc = static_cast<unsigned char>(f);
    i4 style;
    switch (fc & 0x0F) {
    case 5: style = 5; break;
    case 6: style = 6; break;
    case 7: style = 7; break;
    default: style = 14; break;
    }
    const char eletter = (CM_AttrTab[fc] & CM_A_UPPER) ? 'E' : 'e';
    if (!std::isfinite(v)) return cv_fa_nonfinite(w, buf, length, v);

    i4 avail = w - (p > 0 ? 1 : 0) - (v < 0 ? 1 : 0);
    bool exponential = style == 5;
    char cvt[CV_CVTBUF + 2];
    char* o = buf;

    if (!exponential) {
        i4 room = style == 7 ? avail - 5 : avail;
        f8 t = 1.0;
        CVexp10(-p, &t);
        const f8 av = v < 0 ? -v : v;
        if (room == 0 || room < p) {
            if (style == 6) return cv_fa_fail(w, buf, length);
            exponential = true;
        } else if (av > 0 && av < t && (style == 7 || (small_exponential == 1 && style != 6))) {
            exponential = true;
        } else {
            i4 n = 0, e = 0;
            CVfcvt(v, cvt, &n, &e, p);
            if (room - p - (e > 0 ? e : 0) < 0) {
                if (style == 6) return cv_fa_fail(w, buf, length);
                exponential = true;
            } else {
                const char* dg = cvt + 1;
                i4 nd = static_cast<i4>(strlen(dg));
                if (cvt[0] == '-' && n > 0) *o++ = '-';
                i4 next = 0;  // index of the next digit to write
                if (v == 0 || e <= 0) {
                    *o++ = '0';
                } else {
                    for (i4 i = 0; i < e; ++i) *o++ = cv_dig(dg, nd, i);
                    next = e;
                }
                if (p > 0) {
                    *o++ = '.';
                    i4 k = 0;
                    if (e < 0 && v != 0)
                        for (; k < p && k < -e; ++k) *o++ = '0';
                    for (; k < p; ++k) *o++ = cv_dig(dg, nd, next++);
                }
                if (style == 7)
                    for (i4 k = 0; k < 5; ++k) *o++ = ' ';
            }
        }
    }

    if (exponential) {
        i4 room = avail - 5;
        i4 q = p >= 17 ? p - 1 : p;
        i4 want = (room - q > 1 && v >= 0) ? room - 1 : room;
        if (want < 1 || room <= q) return cv_fa_fail(w, buf, length);
        i4 n = want, e = 0;
        CVecvt(v, cvt, &n, &e);
        const char* dg = cvt + 1;
        if (v < 0) *o++ = '-';
        else if (room - q > 1) {
            *o++ = ' ';
            room -= 1;
        }
        i4 next = 0;
        if (v == 0) {
            *o++ = '0';
            next = 1;
        } else {
            for (i4 i = 0; i < room - q; ++i) *o++ = cv_dig(dg, n, i);
            next = room - q;
            e -= room - q;
        }
        if (q > 0) {
            *o++ = '.';
            for (i4 k = 0; k < q; ++k) *o++ = cv_dig(dg, n, next++);
        }
        *o++ = eletter;
        *o++ = e < 0 ? '-' : '+';
        i4 ae = e < 0 ? -e : e;
        *o++ = static_cast<char>('0' + ae / 100 % 10);
        *o++ = static_cast<char>('0' + ae / 10 % 10);
        *o++ = static_cast<char>('0' + ae % 10);
    }

    *o = '\0';
    *length = static_cast<i2>(o - buf);
    if (d != 0) {
        char* dot = strchr(buf, '.');
        if (dot) *dot = d;
    }
    return OK;
}
