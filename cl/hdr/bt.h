// BT: bit sets held in byte arrays owned by the caller.
//
// Bit n lives in byte n >> 3 with weight 1 << (n & 7), least significant
// bit first; a set of s bits occupies (s + 7) >> 3 bytes. Sizes and indexes
// are bit counts. Nothing is checked: callers pass valid indexes. No locks.
#pragma once

#include "cl/hdr/compat.h"

void qzBTset(i4 n, char* set);
void qzBTclear(i4 n, char* set);
// 1 when bit n is set, else 0.
i4 qzBTtest(i4 n, const char* set);

// Index of the first set bit after bit n (n = -1 starts at bit 0), or -1
// when none lies below `size`. Never reads past byte (size - 1) >> 3.
i4 qzBTnext(i4 n, const char* set, i4 size);
// Number of set bits among the first `size` bits.
i4 qzBTcount(const char* set, i4 size);

// Complement in place; bits of the last byte at and above size % 8 end
// clear. qzBTnot2 writes the complement of `source` into `target`.
void qzBTnot(i4 size, char* set);
void qzBTnot2(i4 size, const char* source, char* target);

// target = target op source, over all (size + 7) >> 3 bytes (the unused
// bits of the last byte are combined like the others).
void qzBTand(i4 size, const char* source, char* target);
void qzBTor(i4 size, const char* source, char* target);
void qzBTxor(i4 size, const char* source, char* target);

// result = a op b; result may be the same array as a or b.
void qzBTand3(i4 size, const char* a, const char* b, char* result);
void qzBTor3(i4 size, const char* a, const char* b, char* result);
void qzBTxor3(i4 size, const char* a, const char* b, char* result);
