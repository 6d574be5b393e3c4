// ST: the string library of the whole system.
//
// Bounded copies and concatenations, comparisons with blank and case rules of
// their own, forward and backward searches, word splitting, trimming, copies
// into allocator memory and formatting into a buffer. Strings are NUL-ended
// byte strings; where a routine takes a byte limit, a limit of 0 has the
// meaning stated at the routine.
//
// Ten operations exist in a single-byte form (_SB, every byte is a character)
// and a multi-byte form (_DB, steps through double-byte and UTF-8 characters
// using the CM flags and tables). Callers never name either form: they call
// the operation name below, which goes through the table ST_fvp. The table
// starts on the _DB forms and is switched once, to the _SB forms, by QZSTinit
// when a single-byte character set is chosen (CMset_attr calls it).
//
// Threads: ST_fvp is written during single-threaded start-up only and read
// without locks afterwards; no routine keeps state between calls.
#pragma once

#include "cl/hdr/compat.h"

// The function table, slots in the fixed order 0..9.
struct ST_FUNCTIONS {
    i4 (*bcompare)(const char* a, i4 alen, const char* b, i4 blen, i4 nocase);  // 0
    void (*getwords)(char* s, i4* count, char** words);                          // 1
    char* (*index)(const char* s, const char* mask, u_i8 len);                   // 2
    char* (*rindex)(const char* s, const char* mask, u_i8 len);                  // 3
    char* (*rstrindex)(const char* s, const char* key, u_i8 len, i4 nocase);     // 4
    i4 (*scompare)(const char* a, u_i8 alen, const char* b, u_i8 blen);          // 5
    char* (*strindex)(const char* s, const char* key, u_i8 len, i4 nocase);      // 6
    u_i8 (*trmnwhite)(char* s, u_i8 len);                                        // 7
    u_i8 (*trmwhite)(char* s);                                                   // 8
    i4 (*zapblank)(const char* src, char* dst);                                  // 9
};
static_assert(sizeof(ST_FUNCTIONS) == 10 * sizeof(void*));
static_assert(offsetof(ST_FUNCTIONS, scompare) == 5 * sizeof(void*));
static_assert(offsetof(ST_FUNCTIONS, zapblank) == 9 * sizeof(void*));

extern ST_FUNCTIONS ST_fvp;

// ---- the two forms of the ten table operations --------------------------

i4 QZSTbcompare_SB(const char* a, i4 alen, const char* b, i4 blen, i4 nocase);
i4 QZSTbcompare_DB(const char* a, i4 alen, const char* b, i4 blen, i4 nocase);
void QZSTgetwords_SB(char* s, i4* count, char** words);
void QZSTgetwords_DB(char* s, i4* count, char** words);
char* QZSTindex_SB(const char* s, const char* mask, u_i8 len);
char* QZSTindex_DB(const char* s, const char* mask, u_i8 len);
char* QZSTrindex_SB(const char* s, const char* mask, u_i8 len);
char* QZSTrindex_DB(const char* s, const char* mask, u_i8 len);
char* QZSTrstrindex_SB(const char* s, const char* key, u_i8 len, i4 nocase);
char* QZSTrstrindex_DB(const char* s, const char* key, u_i8 len, i4 nocase);
i4 QZSTscompare_SB(const char* a, u_i8 alen, const char* b, u_i8 blen);
i4 QZSTscompare_DB(const char* a, u_i8 alen, const char* b, u_i8 blen);
char* QZSTstrindex_SB(const char* s, const char* key, u_i8 len, i4 nocase);
char* QZSTstrindex_DB(const char* s, const char* key, u_i8 len, i4 nocase);
u_i8 QZSTtrmnwhite_SB(char* s, u_i8 len);
u_i8 QZSTtrmnwhite_DB(char* s, u_i8 len);
u_i8 QZSTtrmwhite_SB(char* s);
u_i8 QZSTtrmwhite_DB(char* s);
i4 QZSTzapblank_SB(const char* src, char* dst);
i4 QZSTzapblank_DB(const char* src, char* dst);

// ---- comparisons -----------------------------------------------------------

// Compares at most n bytes: the smaller of alen and blen when both are
// positive, the positive one when one is, 32767 when neither is. Folds case
// when nocase is set. Returns the unsigned byte difference (a minus b) at the
// first difference; a difference met at a NUL on either side gives 0 unless
// both lengths are 0 (so "errorqry" with length 0 equals "error" of length 8:
// callers accept abbreviations this way). With both lengths 0 it is exact.
inline i4 QZSTbcompare(const char* a, i4 alen, const char* b, i4 blen, i4 nocase) {
    return ST_fvp.bcompare(a, alen, b, blen, nocase);
}

// -1, 0 or 1. Blanks (0x20) are skipped everywhere in both strings; limits of
// 0 mean 32767; a string whose limit is used up reads as empty. No folding.
inline i4 QZSTscompare(const char* a, u_i8 alen, const char* b, u_i8 blen) {
    return ST_fvp.scompare(a, alen, b, blen);
}

// -1, 0 or 1. Like QZSTscompare, but blanks are skipped only with skipblanks
// and case is folded with nocase. Chooses byte or multi-byte rules by CM_isDBL
// on every call (not in the table).
i4 QZSTxcompare(const char* a, u_i8 alen, const char* b, u_i8 blen, u_i1 nocase, u_i1 skipblanks);

// ---- searches (pointer into s, or null) -----------------------------------

// First character of s equal to the character at mask, within len bytes
// (0: 32767) and before the NUL. Null for a null s or mask or an empty s.
inline char* QZSTindex(const char* s, const char* mask, u_i8 len) {
    return ST_fvp.index(s, mask, len);
}
// Last such character within len bytes (0: 32767). s and mask not null.
inline char* QZSTrindex(const char* s, const char* mask, u_i8 len) {
    return ST_fvp.rindex(s, mask, len);
}
// First position at which key lies wholly within the first len bytes of s
// (0: the length of s; then an empty s gives null). An empty key matches at s.
// Null s or key: s itself.
inline char* QZSTstrindex(const char* s, const char* key, u_i8 len, i4 nocase) {
    return ST_fvp.strindex(s, key, len, nocase);
}
// Last such position; an empty key matches at s + len; a key longer than len
// gives null. Null arguments as QZSTstrindex.
inline char* QZSTrstrindex(const char* s, const char* key, u_i8 len, i4 nocase) {
    return ST_fvp.rstrindex(s, key, len, nocase);
}
// First byte within len bytes that is not 0x20; null when all are blanks.
char* QZSTskipblank(const char* s, u_i8 len);

// ---- words, trimming -------------------------------------------------------

// Splits s in place into at most *count words (quoted words keep their inner
// white space and lose their quotes); *count becomes the number stored; when
// fewer than *count were found, the slot after the last word is null.
inline void QZSTgetwords(char* s, i4* count, char** words) {
    ST_fvp.getwords(s, count, words);
}
// Length of s without trailing white characters; ends s there when any.
inline u_i8 QZSTtrmwhite(char* s) { return ST_fvp.trmwhite(s); }
// The same within the first len bytes; writes the NUL only when the result
// is below len.
inline u_i8 QZSTtrmnwhite(char* s, u_i8 len) { return ST_fvp.trmnwhite(s, len); }
// Copies src to dst without any white character; dst may be src. Returns the
// number of bytes copied (without the NUL).
inline i4 QZSTzapblank(const char* src, char* dst) { return ST_fvp.zapblank(src, dst); }

// ---- copies and concatenation ---------------------------------------------

// Copies up to the NUL or n bytes into dst (which holds n + 1 bytes) and
// terminates it; returns the bytes copied without the NUL.
u_i8 STlcopy(const char* src, char* dst, u_i8 n);
// Fills exactly len bytes of dst: src up to its NUL or len, then pad. No NUL.
void QZSTmove(const char* src, i4 pad, u_i8 len, char* dst);
// Length of s, at most n.
u_i8 QZSTnlength(u_i8 n, const char* s);
// QZSTpolycat(n, s1, ..., sn, dst) -> dst: the n strings one after the other
// into dst, terminated. n 0 does nothing and returns the first variable
// argument. dst must not overlap a source.
char* QZSTpolycat(i4 n, ...);
// QZSTlpolycat(n, max, s1, ..., sn, dst) -> dst: the same, at most max bytes
// in all (dst holds max + 1).
char* QZSTlpolycat(i4 n, i4 max, ...);
// A copy of s in untagged allocator memory (free with MEfree); null for a
// null s or when no memory is had.
char* QZSTalloc(const char* s);
// The same under the allocator tag.
char* QZSTtalloc(u_i2 tag, const char* s);
// Formats into buf with the system formatter (SIdofrmt, buffer mode) and
// terminates it; returns buf. buf must be large enough.
char* QZSTprintf(char* buf, const char* format, ...);

// ---- set-up -----------------------------------------------------------------

// When CM_isDBL is 0, stores the ten _SB forms into ST_fvp; otherwise leaves
// the table alone. Called by CMset_attr only.
void QZSTinit();
