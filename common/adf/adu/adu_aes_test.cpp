// The block cipher against the published example vectors and the openssl
// command, and aes_encrypt/aes_decrypt with their stored form: the folded
// key, CBC from a zero block over the whole zero-padded stored buffer, the
// count restored on decryption.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_cases.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/hdr/adufi.h"
#include "common/hdr/aduscalar.h"
#include "tools/testsupport/fi_harness.h"

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

using adutest::from_hex;
using adutest::to_hex;

// The cipher entry points take unsigned bytes while test data travels as std::string, so this
// views the string's own storage; the pointer lives only as long as that string does.
const u_i1* u(const std::string& s) { return reinterpret_cast<const u_i1*>(s.data()); }

// Both setup calls take the key size in bits, hence 8 * key.size(), and return the round count
// that the block call needs. Sixty words hold the largest schedule: a 32-byte key has 14 rounds,
// and 15 round keys of 4 words make 60. `block` must hold at least 16 bytes, as nothing here
// checks it.
std::string encrypt_block(const std::string& key, const std::string& block) {
    u_i4 rk[60];
    const i4 rounds = adu_rijndaelSetupEncrypt(rk, u(key), static_cast<i4>(8 * key.size()));
    u_i1 out[16];
    adu_rijndaelEncrypt(rk, rounds, u(block), out);
    return std::string(reinterpret_cast<char*>(out), 16);
}
// Decryption builds its key schedule with its own setup call; a schedule from
// adu_rijndaelSetupEncrypt can't be passed to adu_rijndaelDecrypt in its place.
std::string decrypt_block(const std::string& key, const std::string& block) {
    u_i4 rk[60];
    const i4 rounds = adu_rijndaelSetupDecrypt(rk, u(key), static_cast<i4>(8 * key.size()));
    u_i1 out[16];
    adu_rijndaelDecrypt(rk, rounds, u(block), out);
    return std::string(reinterpret_cast<char*>(out), 16);
}

// Runs `openssl enc` over `input`; false when openssl is not there.
bool openssl(const std::string& cipher, const std::string& key, const std::string& iv, const std::string& input,
             std::string* output) {
    if (access("/usr/bin/openssl", X_OK) != 0) return false;
    // mkstemp writes the chosen name over the X's, so this has to be a writable array. The output
    // name is derived from it and is therefore distinct for each call too.
    char in_name[] = "/tmp/qz-aes-in-XXXXXX";
    const int fd = mkstemp(in_name);
    if (fd < 0) return false;
    close(fd);
    // The stream is a temporary, destroyed at the end of the statement, which flushes and closes
    // the file before the command reads it.
    std::ofstream(in_name, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
    const std::string out_name = std::string(in_name) + ".out";
    // With -nopad the output is exactly as long as the input, so callers must pass whole 16-byte
    // blocks. An empty `iv` leaves the option out, as ECB takes none.
    std::string cmd = "/usr/bin/openssl enc -" + cipher + " -nopad -K " + to_hex(key) +
                      (iv.empty() ? "" : " -iv " + to_hex(iv)) + " -in " + in_name + " -out " + out_name;
    const int rc = std::system(cmd.c_str());
    std::ifstream f(out_name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    *output = ss.str();
    std::remove(in_name);
    std::remove(out_name.c_str());
    return rc == 0;
}

// The folded key as the stored form defines it.
std::string folded(const std::string& key) {
    std::string f(16, '\0');
    // Byte i is added to position i % 16 and the carry is dropped. In a 17-byte key the last byte
    // lands on position 0: 0xff + 0x01 gives 0x00 there and leaves position 1 alone. Keys shorter
    // than 16 bytes keep zeros at the end.
    for (size_t i = 0; i < key.size(); ++i) f[i % 16] = static_cast<char>(f[i % 16] + key[i]);
    return f;
}

// Pairs one session with the two calls under test. Both helpers expect E_DB_OK, so tests of
// failing calls go to the adu functions directly and read the error from s.scb.
struct Sql {
    CharsetSession s{Charset::single};

    // aes_encrypt of a byte varying of declared `room` holding `data`; the
    // result sized as the catalog's rule sizes it.
    Value encrypt(const Value& data, const std::string& key) {
        Value k = fiharness::str(DB_VBYTE_TYPE, key);
        // db_length includes the 2-byte count, and the sum is rounded up to whole blocks. Room 100
        // gives 102 stored bytes, then 112 of ciphertext, and the result needs 2 more for its own
        // count.
        const i4 cipher = (data.desc.db_length + 15) / 16 * 16;
        Value res(DB_VBYTE_TYPE, cipher + 2);
        EXPECT_EQ(adu_aesencrypt(&s.scb, const_cast<DB_VALUE_DESC*>(&data.desc), &k.desc, &res.desc), E_DB_OK);
        return res;
    }
    // `room` is the declared size of the result, which the caller chooses; it bounds the count
    // that decryption may restore.
    Value decrypt(const Value& cipher, const std::string& key, i4 room) {
        Value k = fiharness::str(DB_VBYTE_TYPE, key);
        Value res(DB_VBYTE_TYPE, room + 2);
        EXPECT_EQ(adu_aesdecrypt(&s.scb, const_cast<DB_VALUE_DESC*>(&cipher.desc), &k.desc, &res.desc), E_DB_OK);
        return res;
    }
};

}  // namespace

// The example vectors of the standard's appendix, both directions.
TEST(AduAes, StandardExampleVectors) {
    const std::string plain = from_hex("00112233445566778899aabbccddeeff");
    const std::string key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    struct V {
        size_t key_bytes;
        const char* cipher;
    };
    for (const V& v : {V{16, "69c4e0d86a7b0430d8cdb78070b4c55a"}, V{24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                       V{32, "8ea2b7ca516745bfeafc49904b496089"}}) {
        SCOPED_TRACE(v.key_bytes);
        const std::string k = key.substr(0, v.key_bytes);
        EXPECT_EQ(to_hex(encrypt_block(k, plain)), v.cipher);
        EXPECT_EQ(decrypt_block(k, from_hex(v.cipher)), plain);
    }
    u_i4 rk[60] = {};
    // Key sizes other than 128, 192 and 256 bits are refused with a round count of 0, here 64 and
    // 129.
    EXPECT_EQ(adu_rijndaelSetupEncrypt(rk, u(key), 64), 0);
    EXPECT_EQ(adu_rijndaelSetupDecrypt(rk, u(key), 129), 0);
}

// Random blocks and keys of all three sizes against openssl's ECB.
TEST(AduAes, BlocksAgreeWithOpenssl) {
    // A fixed seed makes the same keys and blocks come up on each run, so a failure can be
    // repeated.
    std::mt19937 rng(48);
    std::string out;
    for (const char* cipher : {"aes-128-ecb", "aes-192-ecb", "aes-256-ecb"}) {
        // Index 5 is the middle digit of the key size: '2' in 128, '9' in 192, '5' in 256.
        const size_t key_bytes = cipher[5] == '2' ? 16 : cipher[5] == '9' ? 24 : 32;
        for (int round = 0; round < 4; ++round) {
            std::string key(key_bytes, '\0'), blocks(64, '\0');
            for (char& c : key) c = static_cast<char>(rng());
            for (char& c : blocks) c = static_cast<char>(rng());
            if (!openssl(cipher, key, "", blocks, &out)) GTEST_SKIP() << "/usr/bin/openssl is not installed";
            ASSERT_EQ(out.size(), blocks.size()) << cipher;
            // ECB enciphers each block independently, so the four blocks of one openssl run can be
            // compared one at a time.
            for (size_t b = 0; b < blocks.size(); b += 16) {
                EXPECT_EQ(to_hex(encrypt_block(key, blocks.substr(b, 16))), to_hex(out.substr(b, 16))) << cipher;
                EXPECT_EQ(decrypt_block(key, out.substr(b, 16)), blocks.substr(b, 16)) << cipher;
            }
        }
    }
}

// aes_encrypt's ciphertext is openssl's AES-128-CBC (zero IV, no padding)
// of the stored buffer with its room zero-filled, under the folded key.
TEST(AduAes, EncryptAgreesWithOpensslOverTheStoredBuffer) {
    struct C {
        std::string data;
        i4 room;
        std::string key;
    };
    const std::vector<C> cases = {
        {"abc", 100, "0123456789abcdef"},
        {"", 0, ""},
        {"exactly 14 byte", 14, "short"},
        {std::string(30, 'x'), 30, "a key longer than sixteen bytes, folded"},
        {"\x00\x01\x02", 3, std::string(16, '\xff') + "\x01"},
    };
    Sql sql;
    for (const C& c : cases) {
        SCOPED_TRACE(c.data + " / " + c.key);
        Value data = fiharness::str(DB_VBYTE_TYPE, c.data, c.room);
        // Copied before the call, and over the full db_length rather than the count, since the
        // count and the unused room are encrypted too. The copy also serves to show that the
        // argument was not modified.
        const std::string stored(data.data(), static_cast<size_t>(data.desc.db_length));
        const Value res = sql.encrypt(data, c.key);
        std::string padded = stored;
        padded.resize((padded.size() + 15) / 16 * 16, '\0');
        std::string want;
        if (!openssl("aes-128-cbc", folded(c.key), std::string(16, '\0'), padded, &want))
            GTEST_SKIP() << "/usr/bin/openssl is not installed";
        EXPECT_EQ(to_hex(fiharness::bytes_of(res)), to_hex(want));
        EXPECT_EQ(std::string(data.data(), stored.size()), stored) << "the argument is left unchanged";
    }
}

TEST(AduAes, RoundTripsRestoreTheCount) {
    Sql sql;
    struct C {
        std::string data;
        i4 room;
    };
    for (const C& c : {C{"", 0}, C{"", 40}, C{"abc", 100}, C{std::string(14, 'q'), 14}, C{"0123456789", 17}}) {
        SCOPED_TRACE(std::to_string(c.data.size()) + " in " + std::to_string(c.room));
        Value data = fiharness::str(DB_VBYTE_TYPE, c.data, c.room);
        const Value cipher = sql.encrypt(data, "k");
        // The ciphertext size follows the declared room, not the data: 10 bytes in room 17 are
        // stored in 19 bytes and encrypt to 32.
        EXPECT_EQ(fiharness::bytes_of(cipher).size(), static_cast<size_t>((c.room + 2 + 15) / 16 * 16));
        const Value back = sql.decrypt(cipher, "k", c.room);
        EXPECT_EQ(fiharness::bytes_of(back), c.data);
    }
    // A byte varying(100) holding 3 bytes encrypts to 112 bytes.
    Value hundred = fiharness::str(DB_VBYTE_TYPE, "abc", 100);
    EXPECT_EQ(fiharness::bytes_of(sql.encrypt(hundred, "k")).size(), 112u);
}

TEST(AduAes, KeysFoldToSixteenBytes) {
    Sql sql;
    Value data = fiharness::str(DB_VBYTE_TYPE, "some secret", 30);
    const std::string k16 = "0123456789abcdef";
    std::string k16_plus = k16;
    // Folding adds the seventeenth byte 0x01 to position 0, turning '0' into '1', so this 16-byte
    // key must act the same as the longer one.
    k16_plus[0] = static_cast<char>(k16_plus[0] + 1);
    EXPECT_EQ(fiharness::bytes_of(sql.encrypt(data, k16 + "\x01")), fiharness::bytes_of(sql.encrypt(data, k16_plus)));
    EXPECT_EQ(fiharness::bytes_of(sql.encrypt(data, "")), fiharness::bytes_of(sql.encrypt(data, std::string(16, '\0'))));
    EXPECT_NE(fiharness::bytes_of(sql.encrypt(data, k16)), fiharness::bytes_of(sql.encrypt(data, k16_plus)));
    // The first ciphertext block is the plain encryption of the first block.
    const std::string stored(data.data(), 16);
    // CBC XORs the first block with the zero starting block, which changes nothing. That block
    // holds the 2-byte count and the first 14 bytes of room.
    EXPECT_EQ(fiharness::bytes_of(sql.encrypt(data, k16)).substr(0, 16), encrypt_block(k16, stored));
}

// Whatever the buffer held behind the count is encrypted as zeros.
TEST(AduAes, RoomBehindTheCountEncryptsAsZeros) {
    Sql sql;
    Value clean = fiharness::str(DB_VBYTE_TYPE, "abc", 40);
    Value dirty = fiharness::str(DB_VBYTE_TYPE, "abc", 40);
    // Offset 5 skips the 2-byte count and the 3 data bytes; the remaining 37 bytes fill the room
    // of 40 to its end.
    std::memset(dirty.data() + 5, 0x5A, 37);
    EXPECT_EQ(fiharness::bytes_of(sql.encrypt(dirty, "key")), fiharness::bytes_of(sql.encrypt(clean, "key")));
}

// A wrong key isn't reported: the call still returns E_DB_OK, with a meaningless count and data.
// What must hold is that the result stays within its room.
TEST(AduAes, DecryptionNeverFails) {
    Sql sql;
    Value data = fiharness::str(DB_VBYTE_TYPE, "payload", 60);
    const Value cipher = sql.encrypt(data, "right");
    for (const char* wrong : {"wrong", "right!", ""}) {
        const Value back = sql.decrypt(cipher, wrong, 60);
        const std::string got = fiharness::bytes_of(back);
        EXPECT_NE(got, "payload") << wrong;
        EXPECT_LE(got.size(), 60u);
    }
    // Fewer than 16 bytes, or a trailing partial block, decrypt to nothing
    // or to the complete blocks alone.
    Value tiny = fiharness::str(DB_VBYTE_TYPE, "0123456789", 10);
    EXPECT_EQ(fiharness::bytes_of(sql.decrypt(tiny, "right", 60)), "");
    // The 7 bytes in room 60 are stored in 62 and encrypt to 64, so the three extra bytes start a
    // fifth block that is ignored.
    std::string trailing = fiharness::bytes_of(cipher) + "xyz";
    Value longer = fiharness::str(DB_VBYTE_TYPE, trailing);
    EXPECT_EQ(fiharness::bytes_of(sql.decrypt(longer, "right", 60)), "payload");
    // A result too small for the ciphertext: nothing is written past it.
    EXPECT_EQ(fiharness::bytes_of(sql.decrypt(cipher, "right", 3)), "");
    // The restored count of 7 decides, not the 64 bytes of ciphertext: room 7 is just enough,
    // while room 3 gives an empty value instead of a shortened one.
    EXPECT_EQ(fiharness::bytes_of(sql.decrypt(cipher, "right", 7)), "payload");
}

// The round tables are what their generator derives from the S-box.
TEST(AduAes, TablesMatchTheirGenerator) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    const std::string root = QZ_SOURCE_DIR;
    const std::string cmd = "/usr/bin/python3 " + root + "/tools/aes/gen_aes_tables.py --check " + root +
                            "/common/adf/adu/aduaes_tables.h";
    // The generator runs in its checking mode, and an exit status of 0 means that the table header
    // matches.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(AduAes, ArgumentsThatAreNotStrings) {
    Sql sql;
    Value n = fiharness::integer(5), k = fiharness::str(DB_VBYTE_TYPE, "k"), res(DB_VBYTE_TYPE, 18);
    EXPECT_NE(adu_aesencrypt(&sql.s.scb, &n.desc, &k.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(sql.s.scb.scb_error.err_id, 0x25001);
    // Room 40 is stored in 42 bytes and encrypts to 48, so the result would need 50 bytes; 18
    // leave space for one block only.
    Value data = fiharness::str(DB_VBYTE_TYPE, "abc", 40), small(DB_VBYTE_TYPE, 18);
    EXPECT_NE(adu_aesencrypt(&sql.s.scb, &data.desc, &k.desc, &small.desc), E_DB_OK);
    EXPECT_EQ(sql.s.scb.scb_error.err_id, 0x29998);
}
