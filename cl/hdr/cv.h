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
