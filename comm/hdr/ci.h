// CI: the block cipher and the 5-bit text coding of the security
// mechanisms. The cipher is the data encryption standard's algorithm with
// its published tables, cut to 8 rounds, in electronic-codebook mode; the
// text coding turns bytes into characters of CI_TEXT_ALPHABET
// (comm/hdr/gcsconst.h), 5 bits per character, most significant bit first.
//
// No state: every routine works on caller buffers. Safe from any thread.
#pragma once

#include "cl/hdr/compat.h"

inline constexpr i4 CI_ROUNDS = 8;
inline constexpr i4 CI_BLOCK_SIZE = 8;   // bytes of a block and of a key
inline constexpr i4 CI_ENCRYPT = 0;
inline constexpr i4 CI_DECRYPT = 1;

// Key schedule: one 48-bit round key per round, one bit per byte.
struct CI_KS {
    u_i1 round[CI_ROUNDS][48];
};
static_assert(sizeof(CI_KS) == 384);

// Builds the schedule of an 8-byte key.
void CIsetkey(const void* key, CI_KS* ks);
// Encrypts (CIencode) or decrypts (CIdecode) `length` bytes block by block
// into out (which may be data). Callers pass a multiple of 8: a final
// partial block is enciphered zero-padded but only `length` bytes are
// written, so it cannot be deciphered.
void CIencode(const void* data, i4 length, const CI_KS* ks, void* out);
void CIdecode(const void* data, i4 length, const CI_KS* ks, void* out);
// One expanded block (64 one-bit bytes) in place.
void CIencrypt(const CI_KS* ks, i4 direction, u_i1* block64);
// 8 bytes <-> 64 one-bit bytes, most significant bit first.
void CIexpand(const void* bytes8, u_i1* bits64);
void CIshrink(const u_i1* bits64, void* bytes8);
// Text of ceil(8 * length / 5) characters and a NUL.
void CItotext(const void* data, i4 length, char* text);
// Bytes of a text: floor(5 * strlen / 8) of them, count in *length. A
// character outside the alphabet is not refused; it reads as its own code
// masked to 5 bits.
void CItobin(const char* text, i4* length, void* data);
// Reflected CRC-16 (polynomial 0x8408) from `initial`, no final XOR.
u_i2 CIchksum(const void* data, i4 length, u_i2 initial);
