// CV: conversion between text and numbers, and packed decimal.
//
// Text to integers (decimal and hexadecimal), text to double with a chosen
// decimal character, double to text in four styles in a fixed field, integers
// to text, and in-place case conversion. Four operations come in a
// single-byte (_SB) and a multi-byte (_DB) form and are called through the
// table CV_fvp, which starts on the multi-byte forms; CVinit switches it to
// the single-byte forms for a single-byte character set, once, at start-up.
// Everything else has no shared state and may be called from any thread.
//
// Packed decimal (CV_PACKED_DECIMAL) of precision p (1..39) and scale s
// (0..p) is p/2+1 bytes of big-endian BCD; the last byte holds the least
// significant digit in its high nibble and the sign in its low nibble:
//
//     123.45 as (5,2):   | 1 2 | 3 4 | 5 C |
//     -7     as (2,0):   | 0 0 | 7 D |        (even p: leading pad nibble 0)
//
// Sign written 0xC (plus) or 0xD (minus); on reading 0xD and 0xB are minus,
// every other nibble plus. The packed arithmetic (MHpk...) is in mh.h.
#pragma once

#include "cl/hdr/compat.h"

// Statuses.
inline constexpr STATUS CV_SYNTAX = 0x10501;     // text is not a number
inline constexpr STATUS CV_UNDERFLOW = 0x10502;  // below the type's range
inline constexpr STATUS CV_OVERFLOW = 0x10503;   // above the type's range
inline constexpr STATUS CV_TRUNCATE = 0x10504;   // does not fit the field / digits dropped

// The conversion function table.
struct CV_FUNCTIONS {
    STATUS (*cv_al)(const char* text, i4* out);    // slot 0
    STATUS (*cv_al8)(const char* text, i8* out);   // slot 1
    void (*cv_lower)(char* s);                     // slot 2
    void (*cv_upper)(char* s);                     // slot 3
};
extern CV_FUNCTIONS CV_fvp;

// Decimal text to integer: blanks, an optional sign (blanks may follow), digits,
// blanks. CV_SYNTAX for anything else; no digit at all gives 0. Above the
// range CV_OVERFLOW, below it CV_UNDERFLOW. out is written only on success.
STATUS CVal(const char* text, i4* out);
STATUS CVal8(const char* text, i8* out);
STATUS CVan(const char* text, i4* out);
STATUS CVal_SB(const char* text, i4* out);
STATUS CVal_DB(const char* text, i4* out);
STATUS CVal8_SB(const char* text, i8* out);
STATUS CVal8_DB(const char* text, i8* out);

// Case conversion in place; NULL is ignored.
void CVlower(char* s);
void CVupper(char* s);
void CVlower_SB(char* s);
void CVlower_DB(char* s);
void CVupper_SB(char* s);
void CVupper_DB(char* s);

// Decimal text to double. `decimal` is the decimal character (0 means '.').
// CV_SYNTAX, CV_UNDERFLOW (below the smallest double), CV_OVERFLOW; *out
// written only on success. Runs inside an exception frame of its own.
STATUS CVaf(const char* text, char decimal, f8* out);

// Double to text in a field of `width` characters with `prec` fraction
// digits; format 'e' exponential, 'f' fixed, 'g' fixed padded for alignment
// else exponential, 'n' fixed else exponential (upper case writes 'E').
// `buf` needs width + 2 bytes. A value that does not fit: width '*' and
// CV_TRUNCATE.
STATUS CVfa(i4 width, i4 prec, char format, char decimal, char* buf, i2* length, f8 value);

// Integers to text. Buffers hold the longest result and its NUL.
void CVla(i4 value, char* buf);
void CVna(i4 value, char* buf);
void CVla8(i8 value, char* buf);
void CVula(u_i4 value, char* buf);
void CVula8(u_i8 value, char* buf);
void CVlx(u_i4 value, char* buf);        // 8 upper-case hex digits
void CVlx8(u_i8 value, char* buf);       // 16 hex digits
void CVptrax(const void* ptr, char* buf);  // 16 hex digits
void CVptra(u_i8 value, char* buf);      // 22 decimal digits, leading zeros

// Hexadecimal text to integers (no "0x" prefix). Leading blanks, digits,
// then only blanks. CV_SYNTAX for any other character, CV_OVERFLOW when the
// value does not fit (and CV_UNDERFLOW below the signed range).
STATUS CVuahxl(const char* text, u_i4* out);
STATUS CVuahxi64(const char* text, u_i8* out);
STATUS CVahxl(const char* text, i4* out);
STATUS CVahxi64(const char* text, i8* out);
// The same scan as the C library's base-16 conversion (blanks, a sign, an
// optional "0x"); CV_SYNTAX when no digit was read or text is left over,
// CV_OVERFLOW / CV_UNDERFLOW out of range. *out written only on success.
STATUS CVuahxl8(const char* text, u_i8* out);
STATUS CVahxl8(const char* text, i8* out);

// Switches CV_fvp to the single-byte forms when the character set is
// single-byte.
void CVinit();

// *value times 10^n, with the powers of ten built so no factor overflows
// before it must.
void CVexp10(i4 n, f8* value);

// Packed decimal ------------------------------------------------------------
//
// The digits are unpacked into fixed work areas of CV_PK_MAXPREC. A routine
// that reads a packed value refuses bytes that are no decimal (a precision
// outside 1..CV_PK_MAXPREC, a scale outside 0..prec, a digit nibble above
// 9) with CV_SYNTAX, as text that is no number: out cleared where the
// routine clears it on failure (when its precision is sound), CVpkf's 0,
// CVpka's field starred. The routines that write one take the target's
// precision and scale as given.

using CV_PACKED_DECIMAL = u_i1;
inline constexpr i4 CV_PK_MAXPREC = 39;
inline constexpr i4 CV_PK_MAXBYTES = CV_PK_MAXPREC / 2 + 1;  // 20
constexpr i4 CV_PK_BYTES(i4 prec) { return prec / 2 + 1; }
inline constexpr u_i1 CV_PK_PLUS = 0xC;
inline constexpr u_i1 CV_PK_MINUS = 0xD;
inline constexpr u_i1 CV_PK_ALTMINUS = 0xB;

// Flags of CVpka.
inline constexpr i4 CV_PKLEFTJUST = 1;
inline constexpr i4 CV_PKZEROFILL = 2;
inline constexpr i4 CV_PKROUND = 4;

// Integer to packed at (p, s). CV_OVERFLOW (out cleared) when it has more
// than p - s digits.
STATUS CVlpk(i4 value, i4 prec, i4 scale, void* out);
STATUS CVl8pk(i8 value, i4 prec, i4 scale, void* out);
// Packed to integer, fraction dropped. CV_OVERFLOW out of range (either
// sign); out written only on success.
STATUS CVpkl(const void* pk, i4 prec, i4 scale, i4* out);
STATUS CVpkl8(const void* pk, i4 prec, i4 scale, i8* out);
// Rescale: extra fraction digits truncated, missing ones 0; CV_OVERFLOW
// (out cleared) when the integer digits do not fit p2 - s2.
STATUS CVpkpk(const void* pk, i4 prec, i4 scale, i4 prec2, i4 scale2, void* out);
// Packed to the nearest double. OK, or CV_SYNTAX (and 0) for no decimal.
STATUS CVpkf(const void* pk, i4 prec, i4 scale, f8* out);
// The digits of a value of at most 15 (8 bytes), all at once: one nibble
// each in *digits, the first the highest, the sign and an even precision's
// pad left out. False, *digits untouched, for a precision outside 1..15 or
// a nibble that is no digit.
[[gnu::always_inline]] inline bool CVpk_nibbles(const void* pk, i4 prec, u_i8* digits) {
    if (prec < 1 || prec > 15) return false;
    const auto* b = static_cast<const u_i1*>(pk);
    const i4 n = CV_PK_BYTES(prec);   // 1..8, the last holding the sign
    // The bytes as one big-endian word: two loads of four that overlap
    // where n is below 8 (an overlapped byte lands where it belongs in both).
    auto be32 = [](const u_i1* p) {
        return static_cast<u_i4>(p[0]) << 24 | static_cast<u_i4>(p[1]) << 16 | static_cast<u_i4>(p[2]) << 8 | p[3];
    };
    u_i8 x = 0;
    if (n >= 4) {
        x = static_cast<u_i8>(be32(b)) << (8 * (n - 4)) | be32(b + n - 4);
    } else {
        for (i4 k = 0; k < n; ++k) x = x << 8 | b[k];
    }
    x >>= 4;                                // the sign
    x &= ~0ull >> (64 - 4 * prec);          // an even precision's pad
    // Adding 6 to every nibble carries out of exactly those above 9.
    constexpr u_i8 six = 0x0666666666666666ull;
    if ((((x + six) ^ x ^ six) & 0x1111111111111110ull) != 0) return false;
    *digits = x;
    return true;
}
// CVpkf's first step, in line for the readers of rows: a value of at most
// 15 digits, all of them digits, is one integer below 2^53, and divided by
// the exact power of ten of its scale it is the nearest double (one
// correctly rounded division). True with *out set; false, *out untouched,
// for any other value, which CVpkf then takes.
[[gnu::always_inline]] inline bool CVpkf_small(const void* pk, i4 prec, i4 scale, f8* out) {
    static constexpr f8 kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    u_i8 x = 0;
    if (scale < 0 || scale > prec || !CVpk_nibbles(pk, prec, &x)) return false;
    // Folded pairwise: nibbles to bytes of 0..99, bytes to 0..9999, and on.
    x = (x & 0x0F0F0F0F0F0F0F0Full) + ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) * 10;
    x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull) * 100;
    x = (x & 0x0000FFFF0000FFFFull) + ((x >> 16) & 0x0000FFFF0000FFFFull) * 10000;
    const f8 v = static_cast<f8>((x & 0xFFFFFFFFull) + (x >> 32) * 100000000) / kPow10[scale];
    const u_i1 sign = static_cast<const u_i1*>(pk)[prec / 2] & 0x0F;
    *out = sign == CV_PK_MINUS || sign == CV_PK_ALTMINUS ? -v : v;
    return true;
}
// Double to packed through its fixed text with 15 fraction digits.
STATUS CVfpk(f8 value, i4 prec, i4 scale, void* out);
// Text to packed (grammar in docs/packed-decimal.md). CV_SYNTAX and
// CV_OVERFLOW clear out; CV_TRUNCATE keeps the truncated value.
STATUS CVapk(const char* text, char decimal, i4 prec, i4 scale, void* out);
// Packed to text in a field of `width` with `shown` fraction digits.
// CV_OVERFLOW ('*' filled) when it does not fit; CV_TRUNCATE when a non-zero
// digit was cut.
STATUS CVpka(const void* pk, i4 prec, i4 scale, char decimal, i4 width, i4 shown,
             i4 flags, char* buf, i4* length);
// Clears out at precision p when status is CV_OVERFLOW or CV_SYNTAX;
// returns status.
STATUS CV0decerr(STATUS status, void* out, i4 prec);
