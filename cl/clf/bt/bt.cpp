// Bit sets in byte arrays.
//
//   byte:    0                 1
//   bit:     7 6 5 4 3 2 1 0   15 14 ... 8      bit n = byte n>>3, 1<<(n&7)
//
// The logical operations work a word at a time where the arrays allow it:
// 8-byte words when there are at least 8 bytes and every array is 8-byte
// aligned, else 4-byte words likewise, else bytes; the tail after the last
// whole word goes byte by byte.
#include "cl/hdr/bt.h"

#include <cstdint>
#include <cstring>

namespace {

// Index of the lowest set bit of a byte; 127 for zero.
constexpr auto kLowBit = [] {
    struct T { i1 v[256]; } t{};
    t.v[0] = 127;
    for (int b = 1; b < 256; b++) {
        int i = 0;
        while (!(b & (1 << i))) i++;
        t.v[b] = static_cast<i1>(i);
    }
    return t;
}();

// Number of set bits of a byte.
constexpr auto kPop = [] {
    struct T { u_i1 v[256]; } t{};
    for (int b = 0; b < 256; b++) {
        int n = 0;
        for (int i = 0; i < 8; i++) n += (b >> i) & 1;
        t.v[b] = static_cast<u_i1>(n);
    }
    return t;
}();

inline i4 nbytes(i4 size) { return (size + 7) >> 3; }

inline bool aligned(const void* p, std::uintptr_t a) {
    return (reinterpret_cast<std::uintptr_t>(p) & (a - 1)) == 0;
}

struct And { template <class W> static W f(W a, W b) { return a & b; } };
struct Or  { template <class W> static W f(W a, W b) { return a | b; } };
struct Xor { template <class W> static W f(W a, W b) { return a ^ b; } };

// result[i] = Op(a[i], b[i]) over n bytes. Words are moved with memcpy so
// that aliasing stays defined; the alignment test only picks the word size.
template <class Op, class W>
i4 words(i4 n, const char* a, const char* b, char* r) {
    i4 i = 0;
    for (; i + static_cast<i4>(sizeof(W)) <= n; i += sizeof(W)) {
        W x, y;
        std::memcpy(&x, a + i, sizeof(W));
        std::memcpy(&y, b + i, sizeof(W));
        W z = Op::f(x, y);
        std::memcpy(r + i, &z, sizeof(W));
    }
    return i;
}

template <class Op>
void combine(i4 size, const char* a, const char* b, char* r) {
    i4 n = nbytes(size);
    i4 i = 0;
    if (n == 16 && aligned(a, 8) && aligned(b, 8) && aligned(r, 8)) {
        u_i8 x0, x1, y0, y1;
        std::memcpy(&x0, a, 8);
        std::memcpy(&x1, a + 8, 8);
        std::memcpy(&y0, b, 8);
        std::memcpy(&y1, b + 8, 8);
        x0 = Op::f(x0, y0);
        x1 = Op::f(x1, y1);
        std::memcpy(r, &x0, 8);
        std::memcpy(r + 8, &x1, 8);
        return;
    }
    if (n >= 8 && aligned(a, 8) && aligned(b, 8) && aligned(r, 8))
        i = words<Op, u_i8>(n, a, b, r);
    else if (n >= 4 && aligned(a, 4) && aligned(b, 4) && aligned(r, 4))
        i = words<Op, u_i4>(n, a, b, r);
    for (; i < n; i++)
        r[i] = static_cast<char>(Op::f(static_cast<u_i1>(a[i]), static_cast<u_i1>(b[i])));
}

}  // namespace

void qzBTset(i4 n, char* set) { set[n >> 3] |= static_cast<char>(1 << (n & 7)); }

void qzBTclear(i4 n, char* set) { set[n >> 3] &= static_cast<char>(~(1 << (n & 7))); }

i4 qzBTtest(i4 n, const char* set) { return (static_cast<u_i1>(set[n >> 3]) >> (n & 7)) & 1; }

i4 qzBTnext(i4 n, const char* set, i4 size) {
    i4 start = n + 1;
    if (start >= size)
        return -1;
    i4 byte = start >> 3;
    i4 last = (size - 1) >> 3;
    auto b = static_cast<u_i1>(static_cast<u_i1>(set[byte]) & (0xFF << (start & 7)));
    while (b == 0) {
        if (++byte > last)
            return -1;
        b = static_cast<u_i1>(set[byte]);
    }
    i4 found = (byte << 3) + kLowBit.v[b];
    return found < size ? found : -1;
}

i4 qzBTcount(const char* set, i4 size) {
    i4 count = 0;
    i4 whole = size >> 3;
    for (i4 i = 0; i < whole; i++)
        count += kPop.v[static_cast<u_i1>(set[i])];
    if (size & 7)
        count += kPop.v[static_cast<u_i1>(set[whole]) & ((1 << (size & 7)) - 1)];
    return count;
}

void qzBTnot2(i4 size, const char* source, char* target) {
    i4 n = nbytes(size);
    for (i4 i = 0; i < n; i++)
        target[i] = static_cast<char>(~source[i]);
    if (size & 7)
        target[n - 1] &= static_cast<char>((1 << (size & 7)) - 1);
}

void qzBTnot(i4 size, char* set) { qzBTnot2(size, set, set); }

void qzBTand(i4 size, const char* source, char* target) { combine<And>(size, target, source, target); }
void qzBTor(i4 size, const char* source, char* target) { combine<Or>(size, target, source, target); }
void qzBTxor(i4 size, const char* source, char* target) { combine<Xor>(size, target, source, target); }

void qzBTand3(i4 size, const char* a, const char* b, char* result) { combine<And>(size, a, b, result); }
void qzBTor3(i4 size, const char* a, const char* b, char* result) { combine<Or>(size, a, b, result); }
void qzBTxor3(i4 size, const char* a, const char* b, char* result) { combine<Xor>(size, a, b, result); }
