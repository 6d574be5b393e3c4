// The block cipher in its 32-bit table form (key set-up for 128-, 192- and
// 256-bit keys, one-block encryption and equivalent inverse decryption) and
// the SQL functions aes_encrypt and aes_decrypt on byte varying values.
//
// The SQL functions' stored form (stored ciphertexts depend on it):
//
//   key:        16 bytes, zero at first; key byte i is added mod 256 to
//               byte i mod 16 (a short key leaves zeros, a long one wraps)
//   plaintext:  the data argument's whole stored buffer, L = db_length:
//               | count (u16) | data bytes | room behind the count (as 0) |
//               zero-padded to a multiple of 16
//   ciphertext: CBC over those blocks with an all-zero initial block;
//               16 * ceil(L / 16) bytes in a byte varying whose count is
//               its room
//
// Decryption writes the plaintext blocks from the start of the result's
// buffer, so its first two bytes become the result's count again; a count
// beyond the result's room (a wrong key) leaves an empty result. A wrong
// key is never reported. Keys and round keys live on the caller's stack.
// The format, with an example, is in docs/encrypted-values.md.
#include <cstring>

#include "common/adf/adu/aduaes_tables.h"
#include "common/adf/adu/aduscalarint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduscalar.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"

using namespace aduaes;

namespace {

constexpr const char* kFile = "aduaes";
constexpr i4 kBlock = 16;
constexpr i4 kSqlKeyBits = 128;

u_i4 load_be(const u_i1* p) {
    return static_cast<u_i4>(p[0]) << 24 | static_cast<u_i4>(p[1]) << 16 | static_cast<u_i4>(p[2]) << 8 | p[3];
}
void store_be(u_i1* p, u_i4 w) {
    p[0] = static_cast<u_i1>(w >> 24);
    p[1] = static_cast<u_i1>(w >> 16);
    p[2] = static_cast<u_i1>(w >> 8);
    p[3] = static_cast<u_i1>(w);
}
constexpr u_i4 b0(u_i4 w) { return w >> 24; }
constexpr u_i4 b1(u_i4 w) { return (w >> 16) & 0xFF; }
constexpr u_i4 b2(u_i4 w) { return (w >> 8) & 0xFF; }
constexpr u_i4 b3(u_i4 w) { return w & 0xFF; }

// S-box applied to each byte of a word.
u_i4 sub_word(u_i4 w) {
    return (Te4[b0(w)] & 0xFF000000) ^ (Te4[b1(w)] & 0x00FF0000) ^ (Te4[b2(w)] & 0x0000FF00) ^
           (Te4[b3(w)] & 0x000000FF);
}

void fold_key(const char* key, i4 len, u_i1 folded[kBlock]) {
    std::memset(folded, 0, kBlock);
    for (i4 i = 0; i < len; ++i) folded[i % kBlock] = static_cast<u_i1>(folded[i % kBlock] + static_cast<u_i1>(key[i]));
}

// The three values every SQL call reads: key bytes, the result's data area.
DB_STATUS open_args(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* key, DB_VALUE_DESC* res, u_i1 folded[kBlock],
                    char** out) {
    i4 klen = 0;
    char* kp = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, key, &klen, &kp); st != E_DB_OK) return st;
    fold_key(kp, klen, folded);
    if (const DB_STATUS st = adu_3straddr(scb, res, out); st != E_DB_OK) return st;
    if (res->db_datatype != DB_VBYTE_TYPE || res->db_length < 2)
        return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 2, 0, "aes result length");
    return E_DB_OK;
}

}  // namespace

i4 adu_rijndaelSetupEncrypt(u_i4* rk, const u_i1* key, i4 keybits) {
    const i4 nk = keybits == 128 ? 4 : keybits == 192 ? 6 : keybits == 256 ? 8 : 0;
    if (nk == 0) return 0;
    const i4 rounds = nk + 6;
    for (i4 i = 0; i < nk; ++i) rk[i] = load_be(key + 4 * i);
    for (i4 i = nk; i < 4 * (rounds + 1); ++i) {
        u_i4 t = rk[i - 1];
        if (i % nk == 0)
            t = sub_word(t << 8 | t >> 24) ^ rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            t = sub_word(t);
        rk[i] = rk[i - nk] ^ t;
    }
    return rounds;
}

i4 adu_rijndaelSetupDecrypt(u_i4* rk, const u_i1* key, i4 keybits) {
    const i4 rounds = adu_rijndaelSetupEncrypt(rk, key, keybits);
    if (rounds == 0) return 0;
    for (i4 i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
        for (i4 k = 0; k < 4; ++k) {
            const u_i4 t = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = t;
        }
    for (i4 i = 4; i < 4 * rounds; ++i) {
        const u_i4 w = rk[i];
        rk[i] = Td0[Te4[b0(w)] & 0xFF] ^ Td1[Te4[b1(w)] & 0xFF] ^ Td2[Te4[b2(w)] & 0xFF] ^ Td3[Te4[b3(w)] & 0xFF];
    }
    return rounds;
}

void adu_rijndaelEncrypt(const u_i4* rk, i4 rounds, const u_i1 in[16], u_i1 out[16]) {
    u_i4 s0 = load_be(in) ^ rk[0], s1 = load_be(in + 4) ^ rk[1], s2 = load_be(in + 8) ^ rk[2],
         s3 = load_be(in + 12) ^ rk[3];
    for (i4 r = 1; r < rounds; ++r) {
        const u_i4* k = rk + 4 * r;
        const u_i4 t0 = Te0[b0(s0)] ^ Te1[b1(s1)] ^ Te2[b2(s2)] ^ Te3[b3(s3)] ^ k[0];
        const u_i4 t1 = Te0[b0(s1)] ^ Te1[b1(s2)] ^ Te2[b2(s3)] ^ Te3[b3(s0)] ^ k[1];
        const u_i4 t2 = Te0[b0(s2)] ^ Te1[b1(s3)] ^ Te2[b2(s0)] ^ Te3[b3(s1)] ^ k[2];
        const u_i4 t3 = Te0[b0(s3)] ^ Te1[b1(s0)] ^ Te2[b2(s1)] ^ Te3[b3(s2)] ^ k[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    const u_i4* k = rk + 4 * rounds;
    const auto last = [](u_i4 a, u_i4 b, u_i4 c, u_i4 d, u_i4 key) {
        return (Te4[b0(a)] & 0xFF000000) ^ (Te4[b1(b)] & 0x00FF0000) ^ (Te4[b2(c)] & 0x0000FF00) ^
               (Te4[b3(d)] & 0x000000FF) ^ key;
    };
    store_be(out, last(s0, s1, s2, s3, k[0]));
    store_be(out + 4, last(s1, s2, s3, s0, k[1]));
    store_be(out + 8, last(s2, s3, s0, s1, k[2]));
    store_be(out + 12, last(s3, s0, s1, s2, k[3]));
}

void adu_rijndaelDecrypt(const u_i4* rk, i4 rounds, const u_i1 in[16], u_i1 out[16]) {
    u_i4 s0 = load_be(in) ^ rk[0], s1 = load_be(in + 4) ^ rk[1], s2 = load_be(in + 8) ^ rk[2],
         s3 = load_be(in + 12) ^ rk[3];
    for (i4 r = 1; r < rounds; ++r) {
        const u_i4* k = rk + 4 * r;
        const u_i4 t0 = Td0[b0(s0)] ^ Td1[b1(s3)] ^ Td2[b2(s2)] ^ Td3[b3(s1)] ^ k[0];
        const u_i4 t1 = Td0[b0(s1)] ^ Td1[b1(s0)] ^ Td2[b2(s3)] ^ Td3[b3(s2)] ^ k[1];
        const u_i4 t2 = Td0[b0(s2)] ^ Td1[b1(s1)] ^ Td2[b2(s0)] ^ Td3[b3(s3)] ^ k[2];
        const u_i4 t3 = Td0[b0(s3)] ^ Td1[b1(s2)] ^ Td2[b2(s1)] ^ Td3[b3(s0)] ^ k[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    const u_i4* k = rk + 4 * rounds;
    const auto last = [](u_i4 a, u_i4 b, u_i4 c, u_i4 d, u_i4 key) {
        return (Td4[b0(a)] & 0xFF000000) ^ (Td4[b1(b)] & 0x00FF0000) ^ (Td4[b2(c)] & 0x0000FF00) ^
               (Td4[b3(d)] & 0x000000FF) ^ key;
    };
    store_be(out, last(s0, s3, s2, s1, k[0]));
    store_be(out + 4, last(s1, s0, s3, s2, k[1]));
    store_be(out + 8, last(s2, s1, s0, s3, k[2]));
    store_be(out + 12, last(s3, s2, s1, s0, k[3]));
}

DB_STATUS adu_aesencrypt(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* data, DB_VALUE_DESC* key, DB_VALUE_DESC* res) {
    i4 count = 0;
    char* dp = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, data, &count, &dp); st != E_DB_OK) return st;
    u_i1 folded[kBlock];
    char* out = nullptr;
    if (const DB_STATUS st = open_args(scb, key, res, folded, &out); st != E_DB_OK) return st;
    const i4 plain = data->db_length;
    const i8 cipher = (static_cast<i8>(plain) + kBlock - 1) / kBlock * kBlock;
    if (res->db_length - 2 < cipher)
        return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 2, 0, "aes result length");
    u_i4 rk[60];
    const i4 rounds = adu_rijndaelSetupEncrypt(rk, folded, kSqlKeyBits);
    // Only the count and the counted bytes are plaintext as stored; the
    // room behind them is encrypted as zeros, whatever the buffer held.
    const i4 used = static_cast<i4>(dp - static_cast<char*>(data->db_data)) + count;
    const char* src = static_cast<const char*>(data->db_data);
    u_i1 chain[kBlock] = {};
    for (i4 at = 0; at < plain; at += kBlock) {
        u_i1 block[kBlock] = {};
        const i4 take = used - at < kBlock ? used - at : kBlock;
        if (take > 0) std::memcpy(block, src + at, static_cast<size_t>(take));
        for (i4 i = 0; i < kBlock; ++i) block[i] ^= chain[i];
        adu_rijndaelEncrypt(rk, rounds, block, chain);
        std::memcpy(out + at, chain, kBlock);
    }
    const u_i2 c = static_cast<u_i2>(res->db_length - 2);
    std::memcpy(res->db_data, &c, 2);
    return E_DB_OK;
}

DB_STATUS adu_aesdecrypt(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* data, DB_VALUE_DESC* key, DB_VALUE_DESC* res) {
    i4 count = 0;
    char* cp = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, data, &count, &cp); st != E_DB_OK) return st;
    u_i1 folded[kBlock];
    char* area = nullptr;
    if (const DB_STATUS st = open_args(scb, key, res, folded, &area); st != E_DB_OK) return st;
    (void)area;  // checked only: the plaintext starts at the count
    u_i4 rk[60];
    const i4 rounds = adu_rijndaelSetupDecrypt(rk, folded, kSqlKeyBits);
    char* out = static_cast<char*>(res->db_data);
    const i4 room = res->db_length - 2;
    u_i2 result_count = 0;
    // Only the part of a block that lies inside the result's buffer is
    // written: a result sized by its rule holds every block.
    const i4 blocks = count / kBlock;
    u_i1 chain[kBlock] = {};
    for (i4 b = 0; b < blocks && b * kBlock < res->db_length; ++b) {
        u_i1 in[kBlock], plain[kBlock];
        std::memcpy(in, cp + b * kBlock, kBlock);
        adu_rijndaelDecrypt(rk, rounds, in, plain);
        for (i4 i = 0; i < kBlock; ++i) plain[i] ^= chain[i];
        std::memcpy(chain, in, kBlock);
        const i4 fits = res->db_length - b * kBlock < kBlock ? res->db_length - b * kBlock : kBlock;
        std::memcpy(out + b * kBlock, plain, static_cast<size_t>(fits));
    }
    if (count >= kBlock) {
        std::memcpy(&result_count, out, 2);
        if (result_count > room) result_count = 0;
    }
    std::memcpy(out, &result_count, 2);
    return E_DB_OK;
}
