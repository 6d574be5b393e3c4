// Block cipher and text coding of the security mechanisms.
//
// Cipher block and key: 8 bytes, bit 1 of the standard's numbering is the
// most significant bit of byte 0. Inside, a block is 64 bytes of one bit.
//
// Text coding, n bytes -> ceil(8n/5) characters:
//
//   bytes   |b0 7..0|b1 7..0| ...
//   groups  |c0 4..0|c1 4..0|c2 ...    last group padded with zero bits
//
// each group indexes CI_TEXT_ALPHABET.

#include "comm/hdr/ci.h"

#include <cassert>
#include <cstring>

#include "comm/hdr/gcsconst.h"
#include "comm/security/ciint.h"

namespace {

// Tables of the data encryption standard, 1-based bit numbers.
constexpr u_i1 IP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr u_i1 FP[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr u_i1 E[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr u_i1 P[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr u_i1 PC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr u_i1 PC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr u_i1 SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr u_i1 S[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Decoding table of the text alphabet: a character outside it reads as its
// own code masked to 5 bits.
struct TextMap {
    u_i1 value[256];
    constexpr TextMap() : value{} {
        for (int c = 0; c < 256; ++c) value[c] = static_cast<u_i1>(c & 31);
        for (int v = 0; v < 32; ++v) value[static_cast<u_i1>(CI_TEXT_ALPHABET[v])] = static_cast<u_i1>(v);
    }
};
constexpr TextMap text_map;

// The key schedule as taps: round r's key bit i is bit taps[r][i] (0-based)
// of the key, which PC1, the cumulative left shifts and PC2 make; folded at
// build time so a schedule is 48 loads a round instead of two rotations.
struct KeyTaps {
    u_i1 taps[CI_MAX_ROUNDS][48];
    constexpr KeyTaps() : taps{} {
        int shift = 0;
        for (int r = 0; r < CI_MAX_ROUNDS; ++r) {
            shift += SHIFTS[r];
            for (int i = 0; i < 48; ++i) {
                const int at = PC2[i] - 1;  // position in C (0..27) or D (28..55)
                const int half = at < 28 ? 0 : 28;
                const int from = half + (at - half + shift) % 28;
                taps[r][i] = static_cast<u_i1>(PC1[from] - 1);
            }
        }
    }
};
constexpr KeyTaps key_taps;

// The S-boxes with P folded in: sp[box][six input bits] is the box's output
// already permuted into the 32-bit word (bit 1 of the numbering is the most
// significant). Made at build time; a round is then eight lookups.
struct SpTable {
    u_i4 sp[8][64];
    constexpr SpTable() : sp{} {
        for (int box = 0; box < 8; ++box) {
            for (int v = 0; v < 64; ++v) {
                const int row = ((v >> 4) & 2) | (v & 1);
                const int col = (v >> 1) & 0xF;
                const int out4 = S[box][row * 16 + col];
                u_i4 word = 0;
                for (int i = 0; i < 32; ++i) {
                    const int from = P[i] - 1;  // bit of the boxes' 32-bit output
                    if (from / 4 == box && ((out4 >> (3 - from % 4)) & 1))
                        word |= u_i4{1} << (31 - i);
                }
                sp[box][v] = word;
            }
        }
    }
};
constexpr SpTable sp_table;

// feistel() cuts the expansion from R instead of reading E bit by bit.
constexpr bool expansion_is_cyclic() {
    for (int i = 0; i < 48; ++i)
        if (E[i] != (4 * (i / 6) + i % 6 + 31) % 32 + 1) return false;
    return true;
}
static_assert(expansion_is_cyclic());

// f(R, K): expansion, key mixing, S-boxes, permutation P. The expansion's
// group b is bits 4b..4b+5 of R read cyclically (bit 0 being bit 32), so it
// is cut from R with its neighbours on both ends.
u_i4 feistel(u_i4 right, const u_i1* key48) {
    const u_i8 x = (u_i8{right & 1} << 33) | (u_i8{right} << 1) | (right >> 31);
    u_i8 key = 0;
    for (int i = 0; i < 48; ++i) key = (key << 1) | (key48[i] & 1);
    u_i4 f = 0;
    for (int box = 0; box < 8; ++box) {
        const u_i4 six = static_cast<u_i4>(((x >> (28 - 4 * box)) ^ (key >> (42 - 6 * box))) & 0x3F);
        f |= sp_table.sp[box][six];
    }
    return f;
}

void ecb(const void* data, i4 length, const CI_KS* ks, void* out, i4 direction) {
    const u_i1* in = static_cast<const u_i1*>(data);
    u_i1* dst = static_cast<u_i1*>(out);
    for (i4 off = 0; off < length; off += CI_BLOCK_SIZE) {
        u_i1 block[8] = {};
        i4 n = length - off < CI_BLOCK_SIZE ? length - off : CI_BLOCK_SIZE;
        std::memcpy(block, in + off, static_cast<size_t>(n));
        u_i1 bits[64];
        CIexpand(block, bits);
        CIencrypt(ks, direction, bits);
        CIshrink(bits, block);
        // A partial last block is enciphered zero-padded, but only its own
        // bytes are stored: the output holds `length` bytes. Callers pass
        // whole blocks, since a cut block cannot be deciphered.
        std::memcpy(dst + off, block, static_cast<size_t>(n));
    }
}

}  // namespace

void ci_schedule(const void* key, i4 rounds, u_i1 (*ks)[48]) {
    assert(rounds > 0 && rounds <= CI_MAX_ROUNDS);
    u_i1 bits[64];
    CIexpand(key, bits);
    for (i4 r = 0; r < rounds; ++r)
        for (int i = 0; i < 48; ++i) ks[r][i] = bits[key_taps.taps[r][i]];
}

void ci_crypt(const u_i1 (*ks)[48], i4 rounds, i4 direction, u_i1* block64) {
    // Halves as words, bit 1 of the numbering the most significant.
    u_i4 left = 0;
    u_i4 right = 0;
    for (int i = 0; i < 32; ++i) left = (left << 1) | (block64[IP[i] - 1] & 1);
    for (int i = 32; i < 64; ++i) right = (right << 1) | (block64[IP[i] - 1] & 1);
    for (i4 r = 0; r < rounds; ++r) {
        const u_i1* key = ks[direction == CI_DECRYPT ? rounds - 1 - r : r];
        const u_i4 t = left ^ feistel(right, key);
        left = right;
        right = t;
    }
    // Undo the last swap: the preoutput is R then L.
    const u_i8 pre = (u_i8{right} << 32) | left;
    for (int i = 0; i < 64; ++i) block64[i] = static_cast<u_i1>((pre >> (63 - (FP[i] - 1))) & 1);
}

void CIsetkey(const void* key, CI_KS* ks) { ci_schedule(key, CI_ROUNDS, ks->round); }

void CIencrypt(const CI_KS* ks, i4 direction, u_i1* block64) {
    ci_crypt(ks->round, CI_ROUNDS, direction, block64);
}

void CIencode(const void* data, i4 length, const CI_KS* ks, void* out) {
    ecb(data, length, ks, out, CI_ENCRYPT);
}

void CIdecode(const void* data, i4 length, const CI_KS* ks, void* out) {
    ecb(data, length, ks, out, CI_DECRYPT);
}

void CIexpand(const void* bytes8, u_i1* bits64) {
    const u_i1* b = static_cast<const u_i1*>(bytes8);
    for (int i = 0; i < 64; ++i) bits64[i] = static_cast<u_i1>((b[i >> 3] >> (7 - (i & 7))) & 1);
}

void CIshrink(const u_i1* bits64, void* bytes8) {
    u_i1* b = static_cast<u_i1*>(bytes8);
    for (int i = 0; i < 8; ++i) {
        u_i1 v = 0;
        for (int j = 0; j < 8; ++j) v = static_cast<u_i1>((v << 1) | (bits64[8 * i + j] & 1));
        b[i] = v;
    }
}

void CItotext(const void* data, i4 length, char* text) {
    const u_i1* in = static_cast<const u_i1*>(data);
    u_i4 acc = 0;   // pending bits, right-aligned
    int have = 0;   // how many
    char* out = text;
    for (i4 i = 0; i < length; ++i) {
        acc = (acc << 8) | in[i];
        have += 8;
        while (have >= 5) {
            have -= 5;
            *out++ = CI_TEXT_ALPHABET[(acc >> have) & 31];
        }
        acc &= (1u << have) - 1;
    }
    if (have > 0) *out++ = CI_TEXT_ALPHABET[(acc << (5 - have)) & 31];
    *out = '\0';
}

void CItobin(const char* text, i4* length, void* data) {
    u_i1* out = static_cast<u_i1*>(data);
    u_i4 acc = 0;
    int have = 0;
    i4 n = 0;
    for (const char* p = text; *p; ++p) {
        acc = (acc << 5) | text_map.value[static_cast<u_i1>(*p)];
        have += 5;
        if (have >= 8) {
            have -= 8;
            out[n++] = static_cast<u_i1>(acc >> have);
        }
        acc &= (1u << have) - 1;
    }
    *length = n;   // fewer than 8 bits left over are dropped
}

u_i2 CIchksum(const void* data, i4 length, u_i2 initial) {
    const u_i1* in = static_cast<const u_i1*>(data);
    u_i2 crc = initial;
    for (i4 i = 0; i < length; ++i) {
        crc ^= in[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<u_i2>((crc >> 1) ^ 0x8408) : static_cast<u_i2>(crc >> 1);
    }
    return crc;
}
