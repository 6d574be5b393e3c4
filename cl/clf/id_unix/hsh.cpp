// Checksums: the CRC-32 register update and a 24-bit string hash.
//
// CRC-32 uses the reflected table of polynomial 0xEDB88320. Each input byte
// is sign-extended to 32 bits before it is XORed into the register, so
// bytes 0x80..0xFF also flip bits 8-31; stored hash values depend on it.

#include <array>

#include "cl/hdr/id.h"

namespace {

constexpr std::array<u_i4, 256> make_table() {
    std::array<u_i4, 256> t{};
    for (u_i4 i = 0; i < 256; i++) {
        u_i4 c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<u_i4, 256> kCrcTable = make_table();
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[2] == 0xEE0E612Cu);

}  // namespace

u_i4 HSH_CRC32(const char* data, i4 length, u_i4* crc) {
    u_i4 reg = *crc;
    for (i4 i = 0; i < length; i++) {
        reg ^= static_cast<u_i4>(static_cast<i4>(static_cast<i1>(data[i])));
        reg = (reg >> 8) ^ kCrcTable[reg & 0xFF];
    }
    *crc = reg;
    return reg;
}

u_i4 HSH_char(const char* data, i4 length) {
    u_i4 h = 0xFFFFFFFFu;
    for (i4 i = 0; i < length; i++)
        h = (h * 33 + static_cast<u_i4>(static_cast<i4>(static_cast<i1>(data[i])))) & 0xFFFFFF;
    return h;
}
