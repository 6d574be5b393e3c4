// MH: arithmetic that reports its faults as exceptions, rounding of floats,
// pseudo-random numbers, and packed-decimal arithmetic.
//
// Faults are raised with EXsignal (ex.h) with no arguments:
// EX_INT_DIVIDE, EX_INT_OVERFLOW, EX_FLT_OVERFLOW (range errors and
// non-finite results), MH_DOMAIN_ERR, MH_OTHER_ERR; packed arithmetic raises
// EX_DEC_OVERFLOW and EX_DEC_DIVIDE after clearing its result. When a handler
// answers continue, the routine returns the value its comment gives.
// The random seeds are process-wide and unguarded.
#pragma once

#include "cl/hdr/compat.h"

// 10^0 .. 10^307 as nearest doubles.
extern const f8 MHpowerTenTab[308];

// Checked integer arithmetic. Overflow raises EX_INT_OVERFLOW and returns
// the wrapped result; division by 0 raises EX_INT_DIVIDE and returns 0;
// the most negative value divided by -1 raises EX_INT_OVERFLOW and returns
// the most negative value.
i4 MHi4add(i4 a, i4 b);
i4 MHi4sub(i4 a, i4 b);
i4 MHi4mul(i4 a, i4 b);
i4 MHi4div(i4 a, i4 b);
i8 MHi8add(i8 a, i8 b);
i8 MHi8sub(i8 a, i8 b);
i8 MHi8mul(i8 a, i8 b);
i8 MHi8div(i8 a, i8 b);

// x^n (1 / pow(x, -n) for negative n); checked like MHexp.
f8 MHipow(f8 x, i4 n);

// Plain library results.
f8 MHsin(f8 x);
f8 MHcos(f8 x);
f8 MHtan(f8 x);
f8 MHatan(f8 x);
// Checked: domain error MH_DOMAIN_ERR, range error EX_FLT_OVERFLOW, other
// errors MH_OTHER_ERR; each returns 0.0 after continue.
f8 MHasin(f8 x);
f8 MHacos(f8 x);
f8 MHatan2(f8 y, f8 x);
f8 MHpow(f8 x, f8 y);
f8 MHexp(f8 x);
f8 MHln(f8 x);
f8 MHsqrt(f8 x);

// x rounded half away from zero / truncated toward zero to `places`
// decimal places (negative: tens, hundreds ...). More than 307 places with
// digits left to act on raises EX_FLT_OVERFLOW and returns 0.0.
f8 MHround(f8 x, i4 places);
f8 MHtrunc(f8 x, i4 places);

// Random numbers.
void MHsrand(i4 seed);
f8 MHrand();                 // [0, 1) from the C library generator
void MHsrand2(i4 seed);
u_i4 MHrand2();              // 0 .. 2^24 - 1
void QZFPsrand(i4 seed);
f8 QZFPrand();               // [0, 1)

// A host program may install a routine giving the current session's i32
// random-seed field; the seed there (when non-zero) replaces the
// process-wide one. Nothing in this system installs it.
using FP_SCB_CALLBACK = i4* (*)();
void FP_set_callback(FP_SCB_CALLBACK routine);
void FP_get_scb(i4** seed_field);   // NULL without a callback

// Packed-decimal arithmetic. Operands (a, pa, sa) and (b, pb, sb) may differ
// in precision and scale; the result precision and scale are returned in
// *pr and *sr, and `out` must hold 20 bytes.
//   add, sub: sr = max(sa, sb), pr = min(sr + max(pa-sa, pb-sb) + 1, 39)
//   mul:      pr = min(pa + pb, 39), sr = min(sa + sb, 39)
//   div:      pr = 39, sr = max(39 - pa + sa - sb, min(sa, sb)), truncated
// Overflow raises EX_DEC_OVERFLOW, division by zero EX_DEC_DIVIDE; the
// result is cleared first. An operand that is no decimal (cv.h) is refused
// as an overflow, by every routine but MHpkcmp, which has no way to refuse
// and orders it by its nibbles as read.
void MHpkadd(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, void* out, i4* pr, i4* sr);
void MHpksub(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, void* out, i4* pr, i4* sr);
void MHpkmul(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, void* out, i4* pr, i4* sr);
void MHpkdiv(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, void* out, i4* pr, i4* sr);
// -1, 0 or 1; zeros of either sign are equal.
i4 MHpkcmp(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb);
// Same precision and scale as the operand.
void MHpkneg(const void* a, i4 p, i4 s, void* out);
void MHpkabs(const void* a, i4 p, i4 s, void* out);
void MHpkceil(const void* a, i4 p, i4 s, void* out);   // may raise EX_DEC_OVERFLOW
void MHpkint(const void* a, i4 p, i4 s, void* out);
// Clears out at precision p and raises `exception` with no arguments.
void MH0decexc(STATUS exception, void* out, i4 p);
