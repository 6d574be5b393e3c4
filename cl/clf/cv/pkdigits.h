// Packed decimal internals shared by the conversions and the arithmetic.
//
// Byte layout of a value of precision p (p/2+1 bytes), digits d1..dp most
// significant first, S the sign nibble:
//
//     p odd  (5):  | d1 d2 | d3 d4 | d5 S |
//     p even (4):  | 0  d1 | d2 d3 | d4 S |
//
// Digit k sits in byte (k - 1 + (p even)) / 2, in the high nibble when p - k
// is even. Internally a value is unpacked into one byte per digit, most
// significant first.
#pragma once

#include <cassert>
#include <cstring>

#include "cl/hdr/cv.h"

namespace pk {

inline bool is_minus(u_i1 sign) { return sign == CV_PK_MINUS || sign == CV_PK_ALTMINUS; }

inline u_i1 sign_nibble(const void* pk, i4 p) {
    return static_cast<const u_i1*>(pk)[p / 2] & 0x0F;
}

// A precision and scale the work areas hold.
inline bool shape_ok(i4 p, i4 s) { return p >= 1 && p <= CV_PK_MAXPREC && s >= 0 && s <= p; }

// Digits of pk into d[0..p-1] and its sign into *minus. False for bytes
// that are no decimal of this shape: a precision or scale outside the
// work areas (d and *minus untouched), or a digit nibble above 9 (d then
// holds the nibbles as read). Every routine decides here, so bytes from a
// peer or a program are refused before any arithmetic sees them; the sign
// nibble is read as written (0xD and 0xB minus, any other plus).
inline bool unpack(const void* pk, i4 p, i4 s, u_i1* d, bool* minus) {
    if (!shape_ok(p, s)) return false;
    const auto* b = static_cast<const u_i1*>(pk);
    u_i1 bad = 0;
    i4 k = 0;   // the next digit
    i4 i = 0;   // the byte it is in
    if (p % 2 == 0) {
        // The pad nibble, then d1.
        d[k] = b[i++] & 0x0F;
        bad |= static_cast<u_i1>(d[k++] > 9);
    }
    // Two digits a byte up to the last one, which shares its byte with the sign.
    for (; k < p - 1; ++i, k += 2) {
        const u_i1 hi = b[i] >> 4, lo = b[i] & 0x0F;
        d[k] = hi;
        d[k + 1] = lo;
        bad |= static_cast<u_i1>((hi > 9) | (lo > 9));
    }
    d[k] = b[i] >> 4;
    bad |= static_cast<u_i1>(d[k] > 9);
    *minus = is_minus(b[p / 2] & 0x0F);
    return bad == 0;
}

// Writes d[0..p-1] with sign 0xC or 0xD.
inline void pack(const u_i1* d, i4 p, bool minus, void* out) {
    assert(p >= 1 && p <= CV_PK_MAXPREC);
    auto* b = static_cast<u_i1*>(out);
    i4 k = 0;   // the next digit
    i4 i = 0;   // the byte it goes to
    if (p % 2 == 0) b[i++] = d[k++];   // a zero pad nibble, then d1
    for (; k < p - 1; ++i, k += 2) b[i] = static_cast<u_i1>(d[k] << 4 | d[k + 1]);
    b[i] = static_cast<u_i1>(d[k] << 4 | (minus ? CV_PK_MINUS : CV_PK_PLUS));
}

// The canonical zero: digits 0, sign 0xC.
inline void clear(void* out, i4 p) {
    auto* b = static_cast<u_i1*>(out);
    memset(b, 0, static_cast<size_t>(p / 2 + 1));
    b[p / 2] = CV_PK_PLUS;
}

}  // namespace pk
