// UUIDs, CRC-32 and the string hash. Expected values were taken from
// Python 3.11's zlib.crc32 and uuid.UUID.

#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/id.h"

namespace {

// HSH_CRC32 works on the bare register, so the caller sets it to all ones and inverts the result.
// An empty string leaves the register alone and gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
u_i4 crc_of(const std::string& s) {
    u_i4 crc = 0xFFFFFFFFu;
    HSH_CRC32(s.data(), static_cast<i4>(s.size()), &crc);
    return crc ^ 0xFFFFFFFFu;
}

// Half-open range: `to` itself is left out, so bytes(0, 128) is the whole of ASCII. It begins with
// a zero byte, which is why crc_of passes data with its size and not as a C string.
std::string bytes(int from, int to) {
    std::string s;
    for (int b = from; b < to; b++) s.push_back(static_cast<char>(b));
    return s;
}

TEST(IdCrc32, AsciiDataMatchesTheStandardCrc) {
    const struct {
        std::string data;
        u_i4 zlib;
    } cases[] = {
        {"abc", 0x352441C2},
        {"", 0x00000000},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {bytes(0, 128), 0x24650D57},
    };
    for (auto& c : cases) EXPECT_EQ(crc_of(c.data), c.zlib) << c.data;
}

// A sign-extended byte is XORed into the whole register, not just its low 8 bits. For one byte
// this flips the lower 24 bits of the result: 0x3FBA6CAD ^ 0x3F459352 = 0x00FFFFFF.
TEST(IdCrc32, HighBytesAreSignExtended) {
    // Bytes from 0x80 up differ from the standard CRC on purpose.
    const struct {
        std::string data;
        u_i4 zlib, ours;
    } cases[] = {
        {"\x80", 0x3FBA6CAD, 0x3F459352},
        {"\xff", 0xFF000000, 0xFFFFFFFF},
        {"caf\xc3\xa9", 0x98AD42B5, 0xB550AD38},
        {bytes(128, 256), 0x4649F09D, 0xEB04905F},
    };
    for (auto& c : cases) {
        EXPECT_EQ(crc_of(c.data), c.ours);
        // Keeps the two columns apart: a change to unsigned bytes would fail here as well as in
        // the line above.
        EXPECT_NE(crc_of(c.data), c.zlib);
    }
}

TEST(IdCrc32, UpdatesInPiecesAndReturnsTheRegister) {
    u_i4 crc = 0xFFFFFFFFu;
    // EXPECT_EQ takes its operands by reference, so crc is read after the call has updated it.
    EXPECT_EQ(HSH_CRC32("ab", 2, &crc), crc);
    HSH_CRC32("c", 1, &crc);
    // The inversion comes once, after the last piece; the result equals that of "abc" in one call.
    EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0x352441C2u);
}

// The non-empty samples stay within 24 bits, while the empty string gives 0xFFFFFFFF, a value no
// 24-bit hash can take.
TEST(IdStringHash, TwentyFourBits) {
    const struct {
        std::string data;
        u_i4 hash;
    } cases[] = {{"", 0xFFFFFFFF}, {"a", 0x40},  {"abc", 0x11D45},
                 {"\xe9", 0xFFFFC8}, {"hello world", 0xF4A37B}};
    for (auto& c : cases)
        EXPECT_EQ(HSH_char(c.data.data(), static_cast<i4>(c.data.size())), c.hash) << c.data;
}

TEST(IdUuidText, MatchesPythonsForm) {
    const struct {
        u_i1 b[16];
        const char* text;
    } cases[] = {
        {{0x1b, 0x4e, 0x28, 0xba, 0x2f, 0xa1, 0x11, 0xd2, 0x93, 0x3c, 0x00, 0xc0, 0x4f, 0xd4, 0x30,
          0xc8},
         "1b4e28ba-2fa1-11d2-933c-00c04fd430c8"},
        {{0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x13, 0x21, 0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56,
          0x78},
         "fedcba98-7654-1321-9abc-def012345678"},
    };
    for (auto& c : cases) {
        ID_UUID u;
        // Filling the struct from raw bytes ties its memory layout to the order of the text.
        std::memcpy(&u, c.b, 16);
        char text[ID_UUID_TEXT_LEN + 1];
        EXPECT_EQ(IDuuid_to_string(&u, text), OK);
        EXPECT_STREQ(text, c.text);
        ID_UUID back;
        // ASSERT rather than EXPECT, because `back` holds nothing usable after a failed parse.
        ASSERT_EQ(IDuuid_from_string(c.text, &back), OK);
        EXPECT_EQ(std::memcmp(&back, c.b, 16), 0);
    }
    // Upper-case digits read as well.
    ID_UUID up;
    ASSERT_EQ(IDuuid_from_string("FEDCBA98-7654-1321-9ABC-DEF012345678", &up), OK);
    EXPECT_EQ(up.node[5], 0x78);
}

// The four rows between the 37-character one and the empty one are 36 characters long, so they
// pass the length test and reach the checks of groups and digits.
TEST(IdUuidText, MalformedTextIsRefused) {
    const char* bad[] = {
        "1b4e28ba-2fa1-11d2-933c-00c04fd430c",    // 35
        "1b4e28ba-2fa1-11d2-933c-00c04fd430c88",  // 37
        "1b4e28ba2-fa1-11d2-933c-00c04fd430c8",   // group of 9
        "1b4e28ba-2fa1-11d2-933c000c04fd430c8",   // missing '-'
        "1b4e28ba-2fa1-11d2-933c-00c04fd430cg",   // not hexadecimal
        "1b4e28ba-2fa1-11d2-93 c-00c04fd430c8",
        "",
    };
    for (const char* text : bad) {
        ID_UUID u;
        EXPECT_EQ(IDuuid_from_string(text, &u), FAIL) << text;
    }
}

// The texts are in ascending order, so the indices give the expected sign. The step from 7fffffff
// to 80000000 would come out reversed if bytes were compared as signed.
TEST(IdUuidCompare, OrdersAsTheTexts) {
    std::vector<std::string> texts = {
        "00000000-0000-1000-8000-000000000000", "7fffffff-0000-1000-8000-000000000000",
        "80000000-0000-1000-8000-000000000000", "80000000-0000-1000-8000-000000000001",
        "ffffffff-ffff-1fff-bfff-ffffffffffff"};
    for (size_t i = 0; i < texts.size(); i++)
        for (size_t j = 0; j < texts.size(); j++) {
            ID_UUID a, b;
            ASSERT_EQ(IDuuid_from_string(texts[i].c_str(), &a), OK);
            ASSERT_EQ(IDuuid_from_string(texts[j].c_str(), &b), OK);
            const int want = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(IDuuid_compare(&a, &b), want) << i << " " << j;
        }
}

u_i8 timestamp_of(const ID_UUID& u) {
    u_i8 t = 0;
    for (int i = 0; i < 2; i++) t = (t << 8) | u.time_hi_and_version[i];
    // The version nibble must go before the shifts below, while it is still in bits 12-15: 0x1FFF
    // becomes 0x0FFF. The result has 12 + 16 + 32 = 60 bits.
    t &= 0x0FFF;
    for (int i = 0; i < 2; i++) t = (t << 8) | u.time_mid[i];
    for (int i = 0; i < 4; i++) t = (t << 8) | u.time_low[i];
    return t;
}

int sequence_of(const ID_UUID& u) {
    // Only the low nibble belongs to the sequence; 0x9F and 0xFF give 4095.
    return ((u.clock_seq_hi_and_reserved & 0x0F) << 8) | u.clock_seq_low;
}

TEST(IdUuidCreate, FieldsOfNewUuids) {
    struct timeval before;
    gettimeofday(&before, nullptr);
    // More than 4096, so that the sequence is seen to wrap.
    std::vector<ID_UUID> made(5000);
    STATUS first = 99;
    for (size_t i = 0; i < made.size(); i++) {
        const STATUS st = IDuuid_create(&made[i]);
        if (i == 0) first = st;
        // Without a node address every call says so; the UUID is still made.
        EXPECT_EQ(st, first);
    }
    EXPECT_TRUE(first == OK || first == ID_UUID_NO_NODE);

    // Whole seconds in 100-ns units; dropping the microseconds only lowers the bound.
    const u_i8 unix_start = static_cast<u_i8>(before.tv_sec) * 10000000u + 0x01B21DD213814000ull;
    for (size_t i = 0; i < made.size(); i++) {
        const ID_UUID& u = made[i];
        EXPECT_EQ(u.time_hi_and_version[0] >> 4, 1);           // version 1
        EXPECT_EQ(u.clock_seq_hi_and_reserved & 0xF0, 0x90);   // variant + front end
        // The first UUID of the process has sequence 1; it wraps after 4095.
        EXPECT_EQ(sequence_of(u), static_cast<int>((i + 1) % 4096));
        if (i > 0) {
            // IDuuid_create moves on by at least 100 ns, one unit, even if the clock stands still.
            EXPECT_GE(timestamp_of(u), timestamp_of(made[i - 1]) + 1);
        } else {
            EXPECT_GE(timestamp_of(u), unix_start);
            EXPECT_LT(timestamp_of(u), unix_start + 600ull * 10000000u);
        }
    }
    char text[ID_UUID_TEXT_LEN + 1];
    IDuuid_to_string(&made[0], text);
    ID_UUID back;
    ASSERT_EQ(IDuuid_from_string(text, &back), OK);
    EXPECT_EQ(IDuuid_compare(&back, &made[0]), 0);
}

}  // namespace
