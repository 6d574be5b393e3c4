// Checked integer arithmetic, the elementary functions with their errors
// raised as exceptions, rounding of floats to decimal places, and the
// pseudo-random generators.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/ex.h"
#include "cl/hdr/mh.h"
#include "cl/hdr/pc.h"

// Decimal literals, so each entry is the nearest double of its power of ten.
const f8 MHpowerTenTab[308] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
    1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
    1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39,
    1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49,
    1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59,
    1e60, 1e61, 1e62, 1e63, 1e64, 1e65, 1e66, 1e67, 1e68, 1e69,
    1e70, 1e71, 1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79,
    1e80, 1e81, 1e82, 1e83, 1e84, 1e85, 1e86, 1e87, 1e88, 1e89,
    1e90, 1e91, 1e92, 1e93, 1e94, 1e95, 1e96, 1e97, 1e98, 1e99,
    1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109,
    1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139,
    1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
    1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169,
    1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189,
    1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
    1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
    1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219,
    1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229,
    1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249,
    1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
    1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
    1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287, 1e288, 1e289,
    1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307,
};

// ---- integers -------------------------------------------------------------------

i4 MHi4add(i4 a, i4 b) {
    i4 r;
    if (__builtin_add_overflow(a, b, &r)) EXsignal(EX_INT_OVERFLOW, 0);
    return r;
}

i4 MHi4sub(i4 a, i4 b) {
    i4 r;
    if (__builtin_sub_overflow(a, b, &r)) EXsignal(EX_INT_OVERFLOW, 0);
    return r;
}

i4 MHi4mul(i4 a, i4 b) {
    f8 exact = static_cast<f8>(a) * static_cast<f8>(b);
    if (exact > 2147483647.0 || exact < -2147483648.0) EXsignal(EX_INT_OVERFLOW, 0);
    return static_cast<i4>(static_cast<u_i4>(a) * static_cast<u_i4>(b));
}

i8 MHi8add(i8 a, i8 b) {
    i8 r;
    if (__builtin_add_overflow(a, b, &r)) EXsignal(EX_INT_OVERFLOW, 0);
    return r;
}

i8 MHi8sub(i8 a, i8 b) {
    i8 r;
    if (__builtin_sub_overflow(a, b, &r)) EXsignal(EX_INT_OVERFLOW, 0);
    return r;
}

i8 MHi8mul(i8 a, i8 b) {
    i8 r;
    if (__builtin_mul_overflow(a, b, &r)) EXsignal(EX_INT_OVERFLOW, 0);
    return r;
}

// The most negative value over -1 has no quotient in the type: it is an
// overflow, raised before the processor would trap on it.
i4 MHi4div(i4 a, i4 b) {
    if (b == 0) {
        EXsignal(EX_INT_DIVIDE, 0);
        return 0;
    }
    if (b == -1 && a == INT32_MIN) {
        EXsignal(EX_INT_OVERFLOW, 0);
        return INT32_MIN;
    }
    return a / b;
}

i8 MHi8div(i8 a, i8 b) {
    if (b == 0) {
        EXsignal(EX_INT_DIVIDE, 0);
        return 0;
    }
    if (b == -1 && a == INT64_MIN) {
        EXsignal(EX_INT_OVERFLOW, 0);
        return INT64_MIN;
    }
    return a / b;
}

// ---- elementary functions --------------------------------------------------------

// Raises the exception errno names; true when it did.
static bool mh_errno_raise() {
    int e = errno;
    if (e == 0) return false;
    if (e == EDOM) EXsignal(MH_DOMAIN_ERR, 0);
    else if (e == ERANGE) EXsignal(EX_FLT_OVERFLOW, 0);
    else EXsignal(MH_OTHER_ERR, 0);
    return true;
}

f8 MHsin(f8 x) { return std::sin(x); }
f8 MHcos(f8 x) { return std::cos(x); }
f8 MHtan(f8 x) { return std::tan(x); }
f8 MHatan(f8 x) { return std::atan(x); }

f8 MHasin(f8 x) {
    errno = 0;
    f8 r = std::asin(x);
    return mh_errno_raise() ? 0.0 : r;
}

f8 MHacos(f8 x) {
    errno = 0;
    f8 r = std::acos(x);
    return mh_errno_raise() ? 0.0 : r;
}

f8 MHatan2(f8 y, f8 x) {
    errno = 0;
    f8 r = std::atan2(y, x);
    return mh_errno_raise() ? 0.0 : r;
}

f8 MHpow(f8 x, f8 y) {
    errno = 0;
    f8 r = y < 0 ? 1.0 / std::pow(x, -y) : std::pow(x, y);
    return mh_errno_raise() ? 0.0 : r;
}

f8 MHexp(f8 x) {
    errno = 0;
    f8 r = std::exp(x);
    if (mh_errno_raise()) return 0.0;
    if (!std::isfinite(r)) EXsignal(EX_FLT_OVERFLOW, 0);
    return r;
}

f8 MHipow(f8 x, i4 n) {
    errno = 0;
    f8 r = n < 0 ? 1.0 / std::pow(x, -static_cast<f8>(n)) : std::pow(x, static_cast<f8>(n));
    if (mh_errno_raise()) return 0.0;
    if (!std::isfinite(r)) EXsignal(EX_FLT_OVERFLOW, 0);
    return r;
}

f8 MHln(f8 x) {
    errno = 0;
    f8 r = 0.0;
    if (x <= 0 || std::isnan(x)) errno = EDOM;
    else r = std::log(x);
    return mh_errno_raise() ? 0.0 : r;
}

f8 MHsqrt(f8 x) {
    errno = 0;
    f8 r = 0.0;
    if (x < 0 || std::isnan(x)) errno = EDOM;
    else r = std::sqrt(x);
    return mh_errno_raise() ? 0.0 : r;
}

// ---- rounding -----------------------------------------------------------------------

// The decimal exponent d(x) = floor(log10 |x|) + 1 by binary exponent: one
// row per biased exponent; when flag is set, a mantissa (as a double in
// [1, 2)) at or above threshold adds one.
struct MH_DEXP_ROW {
    i4 flag;
    i4 digits;
    u_i8 threshold;
};

static u_i8 mh_bits(f8 v) {
    u_i8 b;
    memcpy(&b, &v, sizeof b);
    return b;
}

static f8 mh_from_bits(u_i8 b) {
    f8 v;
    memcpy(&v, &b, sizeof v);
    return v;
}

static const MH_DEXP_ROW* mh_information() {
    static const MH_DEXP_ROW* table = [] {
        static MH_DEXP_ROW rows[2048];
        rows[0] = {1, -308, mh_bits(1.4494)};
        for (i4 e = 1; e <= 2046; ++e) {
            i4 n = e - 1023;  // the binade is [2^n, 2^(n+1))
            i4 k = static_cast<i4>(std::floor(n * 0.30102999566398119521L)) + 1;  // d(2^n)
            rows[e].digits = k;
            rows[e].flag = 0;
            if (e == 2046) continue;  // values above 10^308 keep 308
            // Does 10^k lie in the binade (its upper end included)?
            char txt[16];
            auto res = std::to_chars(txt, txt + sizeof txt - 4, k);
            *res.ptr = '\0';
            char lit[24] = "1e";
            strcat(lit, txt);
            f8 pk = 0;
            std::from_chars(lit, lit + strlen(lit), pk);
            f8 ratio = std::ldexp(pk, -n);
            if (ratio >= 1.0 && ratio <= 2.0) {
                rows[e].flag = 1;
                // A ratio of exactly 2 lies at the binade's top: everything
                // a hair under it counts.
                rows[e].threshold = mh_bits(ratio < 2.0 ? ratio : std::nextafter(2.0, 1.0));
            }
        }
        rows[2047] = {0, 0, 0};
        return rows;
    }();
    return table;
}

static i4 mh_dexp(f8 x) {
    u_i8 b = mh_bits(x);
    i4 e = static_cast<i4>((b >> 52) & 0x7FF);
    const MH_DEXP_ROW& row = mh_information()[e];
    i4 d = row.digits;
    if (row.flag) {
        u_i8 mant = (b & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
        if (mant >= row.threshold) ++d;
    }
    return d;
}

// Steps 1 to 4 shared by rounding and truncation. Returns true when *result
// is final; otherwise *y is the scaled value and *p the power of ten.
static bool mh_scale(f8 x, i4 places, bool round, f8* result, f8* y, f8* p) {
    i4 d = mh_dexp(x);
    if (round ? d < -places : d <= -places) {
        *result = 0.0;
        return true;
    }
    if (d - 23 > -places) {
        *result = x;
        return true;
    }
    i4 ap = places < 0 ? -places : places;
    if (ap > 307) {
        EXsignal(EX_FLT_OVERFLOW, 0);
        *result = 0.0;
        return true;
    }
    *p = MHpowerTenTab[ap];
    *y = places >= 0 ? x * *p : x / *p;
    return false;
}

// Scales back; a result beyond the double range is an overflow.
static f8 mh_unscale(f8 y, f8 p, i4 places) {
    f8 r = places >= 0 ? y / p : y * p;
    if (!std::isfinite(r)) {
        EXsignal(EX_FLT_OVERFLOW, 0);
        return 0.0;
    }
    return r;
}

f8 MHtrunc(f8 x, i4 places) {
    f8 r, y, p;
    if (mh_scale(x, places, false, &r, &y, &p)) return r;
    const f8 two63 = 9223372036854775808.0;
    if (y >= -two63 && y < two63) y = static_cast<f8>(static_cast<i8>(y));
    return mh_unscale(y, p, places);
}

f8 MHround(f8 x, i4 places) {
    f8 r, y, p;
    if (mh_scale(x, places, true, &r, &y, &p)) return r;
    u_i8 b = mh_bits(y);
    i4 u = static_cast<i4>((b >> 52) & 0x7FF) - 1023;
    if (u == 1024) {
        EXsignal(EX_FLT_OVERFLOW, 0);
        return 0.0;
    }
    if (u < 0) {
        const u_i8 sign = b & 0x8000000000000000ull;
        y = mh_from_bits(sign | (u == -1 ? mh_bits(1.0) : 0));
    } else if (u <= 51) {
        const u_i8 frac = (1ull << (52 - u)) - 1;
        if ((b & frac) == 0) return x;
        b += 1ull << (51 - u);  // half a unit; a carry may raise the exponent
        b &= ~frac;
        y = mh_from_bits(b);
    } else {
        return x;
    }
    return mh_unscale(y, p, places);
}

// ---- random numbers ------------------------------------------------------------

static u_i4 jseed = 734221605;
static u_i4 gseed = 734221605;
static FP_SCB_CALLBACK fp_callback = nullptr;

void FP_set_callback(FP_SCB_CALLBACK routine) { fp_callback = routine; }

void FP_get_scb(i4** seed_field) { *seed_field = fp_callback ? fp_callback() : nullptr; }

// The C library's random numbers are under a lock of its own, kept from a
// fork in another thread.
void MHsrand(i4 seed) {
    PCclib_begin();
    srand(static_cast<unsigned>(seed));
    PCclib_end();
}

f8 MHrand() {
    PCclib_begin();
    const int r = rand();
    PCclib_end();
    return (r % 32767) / 32767.0;
}

// The seed to use: the session's when it has a non-zero one.
static u_i4* mh_seed(u_i4* global) {
    i4* field = nullptr;
    FP_get_scb(&field);
    if (field && *field != 0) return reinterpret_cast<u_i4*>(field);
    return global;
}

static void mh_store_seed(u_i4* global, i4 seed) {
    i4* field = nullptr;
    FP_get_scb(&field);
    if (field) *field = seed;
    else *global = static_cast<u_i4>(seed);
}

void MHsrand2(i4 seed) { mh_store_seed(&jseed, seed); }

u_i4 MHrand2() {
    u_i4* s = mh_seed(&jseed);
    *s = *s * 1103515245u + 12345u;
    return (*s >> 7) & 0xFFFFFF;
}

void QZFPsrand(i4 seed) { mh_store_seed(&gseed, seed); }

f8 QZFPrand() {
    u_i4* s = mh_seed(&gseed);
    const f8 two31 = 2147483648.0;
    f8 a = (static_cast<f8>(*s) * 21474837.0 + 1.0) / two31;
    f8 f = a - std::floor(a);
    *s = static_cast<u_i4>(f * two31);
    return *s / two31;
}
