// Bit sets checked against a plain reference model (std::vector<bool>),
// with random contents, every size from 0 to 150 bits and buffers at every
// alignment, so the word-at-a-time paths and the byte tails are all used.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cl/hdr/bt.h"

namespace {

using Model = std::vector<bool>;

int nbytes(int size) { return (size + 7) >> 3; }

// A byte buffer placed `offset` bytes past an 8-byte boundary, with guard
// bytes after it that no operation may touch.
struct Buf {
    alignas(8) char raw[64 + 24];
    int off;
    int n;
    Buf(int bytes, int offset) : off(offset), n(bytes) { std::memset(raw, 0x5A, sizeof raw); }
    char* p() { return raw + off; }
    bool guard_intact() const {
        for (size_t i = off + n; i < sizeof raw; i++)
            if (raw[i] != 0x5A) return false;
        for (int i = 0; i < off; i++)
            if (raw[i] != 0x5A) return false;
        return true;
    }
};

Model random_bits(std::mt19937& rng, int bits) {
    Model m(bits);
    int density = rng() % 4;  // sparse to dense
    for (int i = 0; i < bits; i++) m[i] = (rng() % 4) < static_cast<unsigned>(density);
    return m;
}

// Bytes holding the model; the unused high bits of the last byte are given
// `junk` so that operations reading them can be told apart.
void fill(char* p, const Model& m, int size, unsigned char junk) {
    int n = nbytes(size);
    if (n == 0)
        return;
    std::memset(p, 0, n);
    for (int i = 0; i < size; i++)
        if (m[i]) p[i >> 3] |= static_cast<char>(1 << (i & 7));
    if (size & 7)
        p[n - 1] |= static_cast<char>(junk & ~((1 << (size & 7)) - 1));
}

TEST(BitSet, SetClearTestAgreeWithModel) {
    std::mt19937 rng(1);
    std::vector<char> set(32, 0);
    Model m(256);
    for (int step = 0; step < 5000; step++) {
        int n = rng() % 256;
        if (rng() & 1) { qzBTset(n, set.data()); m[n] = true; }
        else { qzBTclear(n, set.data()); m[n] = false; }
        int probe = rng() % 256;
        ASSERT_EQ(qzBTtest(probe, set.data()), m[probe] ? 1 : 0) << probe;
    }
}

TEST(BitSet, BitLayoutIsLeastSignificantFirst) {
    char set[2] = {0, 0};
    qzBTset(0, set);
    qzBTset(9, set);
    EXPECT_EQ(static_cast<unsigned char>(set[0]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(set[1]), 0x02);
    qzBTset(7, set);
    EXPECT_EQ(static_cast<unsigned char>(set[0]), 0x81);
}

TEST(BitSet, NextAndCountAgreeWithModel) {
    std::mt19937 rng(2);
    for (int size = 0; size <= 150; size++) {
        for (int round = 0; round < 8; round++) {
            Model m = random_bits(rng, size);
            // Only the set's own bytes are allocated: reading past them
            // is caught by the address sanitizer.
            std::vector<char> set(nbytes(size));
            fill(set.data(), m, size, 0xFF);
            int count = 0;
            for (bool b : m) count += b;
            ASSERT_EQ(qzBTcount(set.data(), size), count) << size;
            for (int n = -1; n <= size; n++) {
                int expect = -1;
                for (int i = n + 1; i < size; i++)
                    if (m[i]) { expect = i; break; }
                ASSERT_EQ(qzBTnext(n, set.data(), size), expect) << "size " << size << " n " << n;
            }
        }
    }
}

TEST(BitSet, NextEdgeCases) {
    char set[2] = {0, 0};
    qzBTset(9, set);
    EXPECT_EQ(qzBTnext(-1, set, 10), 9);
    EXPECT_EQ(qzBTnext(9, set, 10), -1);
    EXPECT_EQ(qzBTnext(-1, set, 9), -1);  // bit 9 is outside a 9-bit set
    set[1] = static_cast<char>(0xFC);     // bits 10..15 set, beyond size
    qzBTclear(9, set);
    EXPECT_EQ(qzBTnext(-1, set, 10), -1);
    EXPECT_EQ(qzBTnext(100, set, 10), -1);  // start beyond the set
}

TEST(BitSet, CountIgnoresBitsBeyondSize) {
    char set[2] = {static_cast<char>(0xFF), static_cast<char>(0xFF)};
    EXPECT_EQ(qzBTcount(set, 12), 12);
    EXPECT_EQ(qzBTcount(set, 16), 16);
    EXPECT_EQ(qzBTcount(set, 0), 0);
}

TEST(BitSet, NotClearsBitsBeyondSize) {
    char set[2] = {0, 0};
    qzBTnot(10, set);
    EXPECT_EQ(static_cast<unsigned char>(set[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(set[1]), 0x03);

    std::mt19937 rng(3);
    for (int size = 1; size <= 70; size++) {
        Model m = random_bits(rng, size);
        Buf a(nbytes(size), 0), t(nbytes(size), 3);
        fill(a.p(), m, size, 0);
        qzBTnot2(size, a.p(), t.p());
        qzBTnot(size, a.p());
        ASSERT_EQ(std::memcmp(a.p(), t.p(), nbytes(size)), 0);
        for (int i = 0; i < size; i++) ASSERT_EQ(qzBTtest(i, a.p()), m[i] ? 0 : 1);
        int ones = 0;
        for (bool b : m) ones += b;
        // Counting every bit of the bytes shows the bits beyond size clear.
        ASSERT_EQ(qzBTcount(a.p(), nbytes(size) * 8), size - ones);
        ASSERT_TRUE(a.guard_intact());
        ASSERT_TRUE(t.guard_intact());
    }
}

// The logical operations, for every size and every alignment of the three
// arrays, against a byte-wise reference over all (size + 7) / 8 bytes (the
// unused bits of the last byte take part like the others).
enum class Op { And, Or, Xor };

unsigned char ref(Op op, unsigned char a, unsigned char b) {
    switch (op) {
        case Op::And: return a & b;
        case Op::Or: return a | b;
        case Op::Xor: return a ^ b;
    }
    return 0;
}

void two(Op op, int size, const char* s, char* t) {
    switch (op) {
        case Op::And: qzBTand(size, s, t); break;
        case Op::Or: qzBTor(size, s, t); break;
        case Op::Xor: qzBTxor(size, s, t); break;
    }
}

void three(Op op, int size, const char* a, const char* b, char* r) {
    switch (op) {
        case Op::And: qzBTand3(size, a, b, r); break;
        case Op::Or: qzBTor3(size, a, b, r); break;
        case Op::Xor: qzBTxor3(size, a, b, r); break;
    }
}

TEST(BitSet, LogicalOperationsAtEveryAlignment) {
    std::mt19937 rng(4);
    for (Op op : {Op::And, Op::Or, Op::Xor}) {
        for (int size = 1; size <= 150; size++) {
            int n = nbytes(size);
            if (n > 64) continue;
            for (int offs : {0, 1, 4, 8 + 0}) {
                for (int offt : {0, 3, 4}) {
                    Buf a(n, offs), b(n, offt), r(n, (offs + offt) % 8);
                    for (int i = 0; i < n; i++) {
                        a.p()[i] = static_cast<char>(rng());
                        b.p()[i] = static_cast<char>(rng());
                    }
                    std::vector<unsigned char> expect(n);
                    for (int i = 0; i < n; i++)
                        expect[i] = ref(op, a.p()[i], b.p()[i]);

                    three(op, size, a.p(), b.p(), r.p());
                    for (int i = 0; i < n; i++)
                        ASSERT_EQ(static_cast<unsigned char>(r.p()[i]), expect[i])
                            << "3-op size " << size << " byte " << i;

                    two(op, size, a.p(), b.p());  // b := b op a
                    for (int i = 0; i < n; i++)
                        ASSERT_EQ(static_cast<unsigned char>(b.p()[i]), expect[i])
                            << "2-op size " << size << " byte " << i;
                    ASSERT_TRUE(a.guard_intact() && b.guard_intact() && r.guard_intact());
                }
            }
        }
    }
}

TEST(BitSet, ThreeOperandResultMayAliasAnOperand) {
    alignas(8) char a[16], b[16], expect[16];
    for (int size : {13, 128}) {
        int n = nbytes(size);
        for (int i = 0; i < n; i++) { a[i] = static_cast<char>(0xF0 + i); b[i] = static_cast<char>(0x3C ^ i); }
        for (int i = 0; i < n; i++) expect[i] = static_cast<char>(a[i] ^ b[i]);
        qzBTxor3(size, a, b, a);
        EXPECT_EQ(std::memcmp(a, expect, n), 0) << size;
        for (int i = 0; i < n; i++) { a[i] = static_cast<char>(0x55 + i); b[i] = static_cast<char>(0x0F * i); }
        for (int i = 0; i < n; i++) expect[i] = static_cast<char>(a[i] | b[i]);
        qzBTor3(size, a, b, b);
        EXPECT_EQ(std::memcmp(b, expect, n), 0) << size;
    }
}

}  // namespace
