// Block cipher and text coding: the tables against the standard's published
// answers and an independent implementation (the system's libcrypto, when
// present), the 8-round answers of the stand-in server's implementation,
// the text coding against a table, and the check sum.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/hdr/ci.h"
#include "comm/hdr/gcsconst.h"
#include "comm/security/ciint.h"

namespace {

std::vector<u_i1> hex(const char* h) {
    std::vector<u_i1> out;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(static_cast<u_i1>(std::stoi(std::string(h + i, 2), nullptr, 16)));
    return out;
}

std::vector<u_i1> crypt_rounds(const std::vector<u_i1>& key, const std::vector<u_i1>& block, i4 rounds, i4 dir) {
    u_i1 ks[CI_MAX_ROUNDS][48];
    ci_schedule(key.data(), rounds, ks);
    u_i1 bits[64];
    CIexpand(block.data(), bits);
    ci_crypt(ks, rounds, dir, bits);
    std::vector<u_i1> out(8);
    CIshrink(bits, out.data());
    return out;
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published answers of the full 16-round standard.
TEST(Cipher, SixteenRoundsGiveTheStandardsAnswers) {
    const Vector cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(crypt_rounds(hex(c.key), hex(c.plain), 16, CI_ENCRYPT), hex(c.cipher));
        EXPECT_EQ(crypt_rounds(hex(c.key), hex(c.cipher), 16, CI_DECRYPT), hex(c.plain));
    }
}

// The system's libcrypto as an independent reference, over many keys and
// blocks. Loaded at run time; skipped when the library is absent.
TEST(Cipher, SixteenRoundsAgreeWithLibcrypto) {
    void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) GTEST_SKIP() << "libcrypto.so.3 not found";
    using SetKey = void (*)(const unsigned char (*)[8], void*);
    using Ecb = void (*)(const unsigned char (*)[8], unsigned char (*)[8], void*, int);
    auto set_key = reinterpret_cast<SetKey>(dlsym(lib, "DES_set_key_unchecked"));
    auto ecb = reinterpret_cast<Ecb>(dlsym(lib, "DES_ecb_encrypt"));
    if (!set_key || !ecb) {
        dlclose(lib);
        GTEST_SKIP() << "libcrypto has no DES primitives";
    }
    alignas(16) unsigned char schedule[256];   // the library's schedule is 128 bytes
    u_i4 x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return static_cast<u_i1>(x >> 16);
    };
    for (int n = 0; n < 200; ++n) {
        std::vector<u_i1> key(8), block(8);
        for (auto& b : key) b = next();
        for (auto& b : block) b = next();
        unsigned char k[8], in[8], out[8];
        std::memcpy(k, key.data(), 8);
        std::memcpy(in, block.data(), 8);
        set_key(&k, schedule);
        ecb(&in, &out, schedule, 1);
        std::vector<u_i1> ref(out, out + 8);
        ASSERT_EQ(crypt_rounds(key, block, 16, CI_ENCRYPT), ref) << "case " << n;
        ASSERT_EQ(crypt_rounds(key, ref, 16, CI_DECRYPT), block) << "case " << n;
    }
    dlclose(lib);
}

// 8-round answers computed by the stand-in name server's own cipher.
TEST(Cipher, EightRoundsMatchThePeersImplementation) {
    const Vector cases[] = {
        {"0000000000000000", "0000000000000000", "AC3C22BAF7113361"},
        {"133457799BBCDFF1", "0123456789ABCDEF", "54ACC03C4B187449"},
        {"0123456789ABCDEF", "4E6F772069732074", "F8A8C9549A2FC753"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "53C3DD4508EECC9E"},
        {"6D796B6579303132", "6162636465666768", "BF9F7B77620C2352"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        CI_KS ks;
        CIsetkey(hex(c.key).data(), &ks);
        auto plain = hex(c.plain);
        std::vector<u_i1> out(8);
        CIencode(plain.data(), 8, &ks, out.data());
        EXPECT_EQ(out, hex(c.cipher));
        CIdecode(out.data(), 8, &ks, out.data());   // in place
        EXPECT_EQ(out, plain);
    }
}

TEST(Cipher, EcbRoundTripAndEqualBlocks) {
    CI_KS ks;
    CIsetkey("varnelky", &ks);
    std::vector<u_i1> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u_i1>(i * 37 + 1);
    std::memcpy(data.data() + 8, data.data(), 8);   // blocks 0 and 1 equal
    std::vector<u_i1> enc(64), dec(64);
    CIencode(data.data(), 64, &ks, enc.data());
    EXPECT_NE(enc, data);
    EXPECT_EQ(0, std::memcmp(enc.data(), enc.data() + 8, 8));   // no chaining
    CIdecode(enc.data(), 64, &ks, dec.data());
    EXPECT_EQ(dec, data);
}

TEST(Cipher, PartialBlockWritesOnlyItsBytes) {
    CI_KS ks;
    CIsetkey("abcdefgh", &ks);
    u_i1 in[5] = {1, 2, 3, 4, 5};
    u_i1 out[8];
    std::memset(out, 0xEE, sizeof out);
    CIencode(in, 5, &ks, out);
    for (int i = 5; i < 8; ++i) EXPECT_EQ(out[i], 0xEE);
}

TEST(TextCoding, Table) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"00", "00"},
        {"FF", "VS"},
        {"00010203040506070809", "000G40O40K30E209"},
        {"4743534F020300000009", "8T1L6JO20C000009"},
        {"000102030405060708090A0B0C0D0E0F101112", "000G40O40K30E209185GO38E1S8124G"},
        {"4558505400000001", "8LC50L0000002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto bytes = hex(c.bytes);
        std::vector<char> text(bytes.size() * 8 / 5 + 2, 'x');
        CItotext(bytes.data(), static_cast<i4>(bytes.size()), text.data());
        EXPECT_STREQ(text.data(), c.text);
        EXPECT_EQ(std::strlen(text.data()), (bytes.size() * 8 + 4) / 5);
        std::vector<u_i1> back(bytes.size() + 8);
        i4 n = -1;
        CItobin(text.data(), &n, back.data());
        ASSERT_EQ(n, static_cast<i4>(bytes.size()));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
    }
}

TEST(TextCoding, EveryAlphabetCharacterAndForeignCharacters) {
    for (int v = 0; v < 32; ++v) {
        // Eight characters are 40 bits: five whole bytes.
        char text[9];
        for (int i = 0; i < 8; ++i) text[i] = CI_TEXT_ALPHABET[v];
        text[8] = '\0';
        u_i1 out[8];
        i4 n = 0;
        CItobin(text, &n, out);
        ASSERT_EQ(n, 5);
        char again[16];
        CItotext(out, 5, again);
        EXPECT_STREQ(again, text);
    }
    // Outside the alphabet a character reads as its code masked to 5 bits:
    // 'a' (0x61) reads as 1, like '1'.
    u_i1 a[8], b[8];
    i4 na = 0, nb = 0;
    CItobin("aaaaaaaa", &na, a);
    CItobin("11111111", &nb, b);
    ASSERT_EQ(na, nb);
    EXPECT_EQ(0, std::memcmp(a, b, static_cast<size_t>(na)));
}

TEST(TextCoding, LeftoverBitsAreDropped) {
    u_i1 out[8];
    i4 n = -1;
    CItobin("V", &n, out);   // 5 bits: no whole byte
    EXPECT_EQ(n, 0);
    CItobin("VV", &n, out);  // 10 bits: one byte
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out[0], 0xFF);
}

TEST(CheckSum, ReflectedCcittCrc) {
    const char* digits = "123456789";
    EXPECT_EQ(CIchksum(digits, 9, 0x0000), 0x2189);   // published check value, initial 0
    EXPECT_EQ(CIchksum(digits, 9, 0xFFFF), 0x6F91);   // and with initial 0xFFFF
    EXPECT_EQ(CIchksum(digits, 0, 0x1234), 0x1234);
}

}  // namespace
