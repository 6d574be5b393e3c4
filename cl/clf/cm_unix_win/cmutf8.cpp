// UTF-8 helpers: legality, decoding, encoding, attributes, case mapping and
// display width.
//
// A UTF-8 sequence (well-formed forms, Unicode Standard table 3-7):
//
//   code points          byte 1   byte 2   byte 3   byte 4
//   U+0000..U+007F       00..7F
//   U+0080..U+07FF       C2..DF   80..BF
//   U+0800..U+0FFF       E0       A0..BF   80..BF
//   U+1000..U+CFFF       E1..EC   80..BF   80..BF
//   U+D000..U+D7FF       ED       80..9F   80..BF
//   U+E000..U+FFFF       EE..EF   80..BF   80..BF
//   U+10000..U+3FFFF     F0       90..BF   80..BF   80..BF
//   U+40000..U+FFFFF     F1..F3   80..BF   80..BF   80..BF
//   U+100000..U+10FFFF   F4       80..8F   80..BF   80..BF
//
// Bytes are checked from the first on and the check stops at the first bad
// byte, so a sequence cut short by a NUL is never read past the NUL.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/clf/cm_unix_win/cmlocal.h"
#include "cl/hdr/cm.h"

// Checks, decodes, encodes and measures single UTF-8 characters; only CM_ConvertUTF8toUTF32 loops
// over a run of them. When decoding, the lead byte's entry in trailingBytesForUTF8 gives the
// length, isLegalUTF8 must accept the bytes, and only then is a code point computed. Attribute
// lookup and the case mapping of multi-byte characters go through CM_UTF8toUTF32, which narrows to
// 16 bits to index the attribute table, while the display width uses the full code point. Failures
// come back as return values, except in CM_UTF32toUTF8, which ends the process.
i4 isLegalUTF8(const u_i1* s, i4 len) {
    if (len < 1 || len > 4) return 0;
    const u_i1 b0 = s[0];
    if (len == 1) return b0 <= 0x7F;
    i4 want;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        want = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        want = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        want = 4;
    else
        return 0;
    if (want != len) return 0;
    u_i1 lo = 0x80, hi = 0xBF;
    // E0 and F0 narrow the second byte to shut out values that fit a shorter sequence, ED to shut
    // out surrogates, and F4 to stay within U+10FFFF. ED A0 80, for instance, would decode to
    // U+D800 and fails here.
    switch (b0) {
        case 0xE0: lo = 0xA0; break;
        case 0xED: hi = 0x9F; break;
        case 0xF0: lo = 0x90; break;
        case 0xF4: hi = 0x8F; break;
        default: break;
    }
    if (s[1] < lo || s[1] > hi) return 0;
    for (i4 i = 2; i < len; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return 1;
}

i4 CM_isLegalUTF8Sequence(const u_i1* s, const u_i1* end) {
    // The lead byte is read before end is looked at, so s must be below end on entry.
    i4 len = trailingBytesForUTF8[*s] + 1;
    if (end - s < len) return 0;
    return isLegalUTF8(s, len);
}

i4 CM_ConvertUTF8toUTF32(const u_i1** source, const u_i1* source_end, u_i4** target, u_i4* target_end,
                         i4 strict) {
    i4 result = CM_CONV_OK;
    const u_i1* s = *source;
    u_i4* t = *target;
    while (s < source_end) {
        const i4 extra = trailingBytesForUTF8[*s];
        // The character takes extra + 1 bytes: with extra 2 and 2 bytes left, the third is
        // missing. *source is left on this character, so a caller can go on from there once it has
        // the rest.
        if (extra >= source_end - s) {
            result = CM_CONV_SOURCE_EXHAUSTED;
            break;
        }
        if (!isLegalUTF8(s, extra + 1)) {
            result = CM_CONV_ILLEGAL;
            break;
        }
        u_i4 ch = 0;
        // The bytes are summed with their marker bits still in, and one subtraction then removes
        // all the markers. For C3 A9 the sum is (0xC3 << 6) + 0xA9 = 0x3169, the markers make up
        // 0x3080, and 0xE9 remains.
        for (i4 i = 0; i <= extra; ++i) {
            ch += s[i];
            if (i < extra) ch <<= 6;
        }
        ch -= offsetsFromUTF8[extra];
        if (t >= target_end) {
            result = CM_CONV_TARGET_EXHAUSTED;
            break;
        }
        if (ch >= 0xD800 && ch <= 0xDFFF) {
            if (strict) {
                result = CM_CONV_ILLEGAL;
                break;
            }
            ch = 0xFFFD;
        }
        *t++ = ch;
        s += extra + 1;
    }
    *source = s;
    *target = t;
    return result;
}

i4 CM_UTF8toUTF32(const u_i1* s, i4 len, u_i2* out) {
    *out = 0;
    if (len < 1) return 1;
    const i4 n = trailingBytesForUTF8[*s] + 1;
    if (n > len) return 1;
    u_i4 cp;
    u_i4* t = &cp;
    const u_i1* src = s;
    // One target slot and a source ending after n bytes limit this to one character. cp is set
    // only on success, and the || keeps it from being read otherwise. U+1F600 is above 0xFFFE, so
    // it returns 1 with *out still 0.
    if (CM_ConvertUTF8toUTF32(&src, s + n, &t, &cp + 1, 0) != CM_CONV_OK || cp > 0xFFFE) return 1;
    *out = static_cast<u_i2>(cp);
    return 0;
}

u_i2 cmu_getutf8property(const u_i1* s, i4 len) {
    u_i2 cp;
    if (CM_UTF8toUTF32(s, len, &cp)) return 0;
    return CM_UTF8AttrTab[cp].attr;
}

namespace {

// Writes the case partner of the character when its attributes have `bit`;
// see cmu_getutf8_toupper.
i4 casemap(const u_i1* src, i4 len, u_i1* dst, i4 max, u_i2 bit) {
    u_i2 cp;
    if (len == 1)
        cp = src[0];
    else if (CM_UTF8toUTF32(src, len, &cp)) {
        if (src != dst) std::memmove(dst, src, len);
        return 0;
    }
    const CM_UTF8ATTR& e = CM_UTF8AttrTab[cp];
    if (e.caseidx == 0 || !(e.attr & bit)) {
        if (src != dst) std::memmove(dst, src, len);
        return 0;
    }
    const CM_UTF8CASE& c = CM_UTF8CaseTab[e.caseidx];
    // A max of 0 means no limit, as in the calls from cv_case_db; the in-place test below then
    // still protects the bytes that follow.
    if (max != 0 && c.bytecnt > max) return 1;
    // In place, a character never grows or shrinks.
    if (src == dst && c.bytecnt != len) return 1;
    std::memcpy(dst, c.bytes, c.bytecnt);
    return 0;
}

}  // namespace

// The bit names the case to convert from. The result is 0 for a character copied unchanged as well
// as for a mapped one.
i4 cmu_getutf8_toupper(const u_i1* src, i4 len, u_i1* dst, i4 max) { return casemap(src, len, dst, max, CM_A_LOWER); }

i4 cmu_getutf8_tolower(const u_i1* src, i4 len, u_i1* dst, i4 max) { return casemap(src, len, dst, max, CM_A_UPPER); }

i4 CM_UTF32toUTF8(u_i4 cp, u_i1* dst) {
    i4 n;
    if (cp < 0x80)
        n = 1;
    else if (cp < 0x800)
        n = 2;
    else if (cp < 0x10000)
        n = 3;
    else if (cp < 0x110000)
        n = 4;
    else {
        std::fprintf(stderr, "CM_ConvertUTF32toUTF8 : fatal error: result %d for input %08x\n", 3, cp);
        std::exit(1);
    }
    // Fills from the last byte back, six bits each, leaving the top bits for the lead byte. U+20AC
    // gives AC, then 82, then 2 merged with the three-byte mark: E2 82 AC.
    for (i4 i = n - 1; i > 0; --i) {
        dst[i] = static_cast<u_i1>((cp | 0x80) & 0xBF);
        cp >>= 6;
    }
    dst[0] = static_cast<u_i1>(cp | firstByteMark[n]);
    return n;
}

// Returns 1 for a value that is no character, 2 for too little room; both leave out and count
// untouched.
i4 CM_UTF32toUTF16(u_i4 cp, u_i2* out, u_i2* out_end, i4* count) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 1;
    const i4 need = cp > 0xFFFF ? 2 : 1;
    if (out_end - out < need) return 2;
    if (need == 1) {
        out[0] = static_cast<u_i2>(cp);
    } else {
        // U+1F600 becomes 0xF600 here, which splits into 0x3D and 0x200 and gives D83D DE00.
        cp -= 0x10000;
        out[0] = static_cast<u_i2>(0xD800 + (cp >> 10));
        out[1] = static_cast<u_i2>(0xDC00 + (cp & 0x3FF));
    }
    *count = need;
    return 0;
}

namespace {

// Binary search over inclusive ranges; the table must be sorted, free of overlaps and not empty.
bool is_combining(u_i4 cp) {
    if (cp < CM_combining[0].first || cp > CM_combining[CM_combining_count - 1].last) return false;
    i4 lo = 0, hi = CM_combining_count - 1;
    while (lo <= hi) {
        const i4 mid = (lo + hi) / 2;
        if (cp > CM_combining[mid].last)
            lo = mid + 1;
        else if (cp < CM_combining[mid].first)
            hi = mid - 1;
        else
            return true;
    }
    return false;
}

bool is_wide(u_i4 cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || cp == 0x2329 || cp == 0x232A ||
           (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE10 && cp <= 0xFE19) || (cp >= 0xFE30 && cp <= 0xFE6F) ||
           (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x2FFFD) ||
           (cp >= 0x30000 && cp <= 0x3FFFD);
}

}  // namespace

i4 CM_UTF8_twidth(const u_i1* s, const u_i1* end) {
    if (!s || s >= end || !CM_isLegalUTF8Sequence(s, end)) return -1;
    const u_i1* src = s;
    u_i4 cp;
    u_i4* t = &cp;
    if (CM_ConvertUTF8toUTF32(&src, s + trailingBytesForUTF8[*s] + 1, &t, &cp + 1, 0) != CM_CONV_OK) return -1;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return 1;
    // Tested before is_wide, so a combining mark inside a wide range takes no column.
    if (is_combining(cp)) return 0;
    if (is_wide(cp)) return 2;
    return 1;
}
