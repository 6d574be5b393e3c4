// Character comparison: the compare slots of the byte-character types, the
// general string comparison, the number-or-string comparison, the
// one-character comparison of multi-byte sets, and the optional local
// collation (a byte-to-weight table with multi-character rules, its file
// and loader, and the cursor that walks weights).
//
// Three blank rules:
//   c                       blanks are insignificant everywhere
//   char, varchar, pattern  the shorter value is padded with blanks
//   text, longtext          none: on an equal common part the shorter is less
// In a UTF-8 session without a local collation table, c, char, varchar and
// text values (neither under ucs_basic) keep these rules and the Unicode
// collation (its first three levels) orders what the rules leave; values
// it holds equal are ordered by those bytes, so only values the rules hold
// equal are equal (adu_utf8_collcmp). Bytes that belong to no UTF-8
// character sort after every character there.
//
// Local collation table (file and memory image are the same bytes,
// 16-bit fields little-endian; the file is whole 1024-byte blocks):
//
//   0    i16 lct_weights[256]   0..0x7FFE weight; 0x7FFF ignorable;
//                               negative: 0x8000 + first rule of an element
//   512  i16 lct_count          number of rules
//   514  i16 lct_magic          17870 (0x45CE)
//   516  ADU_COLL_CHAIN lct_chains[lct_count], 6 bytes each:
//          u8 chn_char   the next byte this rule tests
//          u8 chn_flags  1 two weights (no test), 2 a match does not consume
//          i16 chn_match, chn_nomatch  weight, ignorable or further rule
//
// Comparison results are signed; only the sign carries meaning. No locks;
// a loaded table is read-only and cursors live on the caller's stack.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

#include "cl/hdr/compat.h"
#include "common/hdr/adf.h"

inline constexpr i2 ADU_COLL_IGNORE = 0x7FFF;
inline constexpr i2 ADU_LCT_MAGIC = 17870;
inline constexpr u_i1 ADU_CHN_TWO_WEIGHTS = 1;
inline constexpr u_i1 ADU_CHN_NO_CONSUME = 2;
inline constexpr i4 ADU_LCT_HEAD = 516;      // bytes before the first rule
inline constexpr i4 ADU_LCT_NAME_MAX = 256;  // longest collation name

struct ADU_COLL_CHAIN {
    u_i1 chn_char;
    u_i1 chn_flags;
    i2 chn_match;
    i2 chn_nomatch;
};
static_assert(sizeof(ADU_COLL_CHAIN) == 6);

struct ADU_LOCAL_COLL_TABLE {
    i2 lct_weights[256];
    i2 lct_count;
    i2 lct_magic;
    ADU_COLL_CHAIN lct_chains[1];  // [lct_count]
};
static_assert(offsetof(ADU_LOCAL_COLL_TABLE, lct_count) == 512);
static_assert(offsetof(ADU_LOCAL_COLL_TABLE, lct_magic) == 514);
static_assert(offsetof(ADU_LOCAL_COLL_TABLE, lct_chains) == ADU_LCT_HEAD);

// Bytes a table of `count` rules occupies, and the whole blocks holding it.
constexpr i4 adu_lct_bytes(i4 count) { return ADU_LCT_HEAD + 6 + 6 * count; }
constexpr i4 adu_lct_blocks(i4 count) { return (adu_lct_bytes(count) + 1023) / 1024; }

// A weight walker over one value. A fresh cursor (adu_coll_cursor) has
// both weights -1 and both positions at the start. With ccr_end null the
// value ends at its first NUL byte; either way no byte at or past the end
// is read, and a rule that would test one does not match.
struct ADU_COLL_CURSOR {
    const ADU_LOCAL_COLL_TABLE* ccr_table;
    i2 ccr_pending;         // second weight of a two-weight element, -1 none
    i2 ccr_first;           // weight to deliver before reading on, -1 none
    const u_i1* ccr_peek;   // position the last look-ahead reached
    const u_i1* ccr_commit; // position up to which weights were accepted
    const u_i1* ccr_end;    // end of the value, or null
    u_i1 ccr_ended;         // the last look-ahead found only the end
};

ADU_COLL_CURSOR adu_coll_cursor(const ADU_LOCAL_COLL_TABLE* table, const void* start, const void* end);

// Loads the local collation table `name` from the collation directory
// through the caller's allocator (QZMEreqmem's signature). 0 with *table
// null for an empty name; 1 when the file cannot be opened, its first block
// cannot be read, its magic is wrong or its rules are malformed (a negative
// count, a rule index outside the rules, a two-weight rule whose second
// weight names a rule); the allocator's or the block
// reader's status otherwise. *table stays null unless the whole table was
// read. A refused table's block is given back with MEfree.
STATUS aducolinit(const char* name, void* (*alloc)(u_i2 tag, u_i8 size, u_i1 zero, STATUS* status),
                  ADU_LOCAL_COLL_TABLE** table, CL_SYSCALL_ERROR* err);

// Whether the `bytes` at image hold a table the walk can trust: the magic,
// a count that is not negative and whose rules lie inside, every rule
// reference below the count, and no two-weight rule whose second weight
// names a rule.
bool adu_lct_check(const void* image, u_i8 bytes);

// The next weight at the cursor, accepting nothing; 0 at the end.
i4 adultrans(ADU_COLL_CURSOR* c);
// Accepts the weight adultrans just returned.
void adu_coll_accept(ADU_COLL_CURSOR* c);
// Whether every weight of the value has been accepted.
bool adu_coll_done(const ADU_COLL_CURSOR* c);
// The cursor's next weight minus the first weight of the NUL-terminated
// string s; nothing is accepted on either.
i4 adulccmp(ADU_COLL_CURSOR* c, const char* s);
// Collated comparison of [s1, e1) and [s2, e2); mode 1 blank-padded, 2
// blanks ignored, 0 plain. Reads only the two values; allocates nothing.
inline constexpr i4 ADU_GCMP_PADDED = 1;
inline constexpr i4 ADU_GCMP_NOBLANKS = 2;
i4 adugcmp(const ADU_LOCAL_COLL_TABLE* table, i4 mode, const u_i1* s1, const u_i1* e1, const u_i1* s2,
           const u_i1* e2);

// The one character at each start in the set in force, each bounded by its
// own end: byte by byte, unsigned; a character cut by its end sorts before
// a whole one with the same first byte.
i4 cmicmpcaselen(const char* s1, const char* e1, const char* s2, const char* e2);

// collation_weight of c, char, varchar and text (byte varying result).
DB_STATUS adu_collweight(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res);

// Bytes and address of a byte-character value for comparing: the count of
// a counted form is never taken beyond the value's capacity.
DB_STATUS adu_cmp_bytes(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* len, const char** addr);

// Whether v compares through the Unicode collation: a c, char, varchar or
// text value of a UTF-8 session, not under ucs_basic, while no local
// collation table is loaded (with one, its weights order byte values).
// The compare slots, the general comparison, hash images, histograms and
// keys all ask this.
bool adu_collated(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v);

// The blank and NUL rule of a comparison of byte-character values: which
// bytes it leaves out, and whether the shorter value compares as if
// padded with blanks (a byte of the longer one's rest below 0x20 then
// sorts lower, any other but a blank higher; unpadded, the longer is
// greater).
inline constexpr u_i1 ADU_DROP_NONE = 0;
inline constexpr u_i1 ADU_DROP_BLANKS_NULS = 1;   // c in the general comparison
inline constexpr u_i1 ADU_DROP_BLANKS_TO_NUL = 2; // c's compare slot: a NUL ends the value
struct ADU_CHAR_RULE {
    u_i1 drop;
    bool padded;
};
// The rule of the compare slot of type t (c, char, varchar, pattern,
// text, longtext), and of the general comparison of types t1 and t2.
ADU_CHAR_RULE adu_slot_rule(i4 t);
ADU_CHAR_RULE adu_pair_rule(i4 t1, i4 t2);
// The bytes of [p, p + n) that `rule` compares, into *out: the blanks and
// NULs it drops left out, and under padding the trailing blanks too. Two
// values the rule holds equal give the same bytes.
void adu_rule_bytes(ADU_CHAR_RULE rule, const char* p, i4 n, std::vector<char>* out);
// The same bytes as a run of the value itself where they are one, else
// copied into *own: *at and *len say where they are.
void adu_rule_span(ADU_CHAR_RULE rule, const char* p, i4 n, std::pmr::vector<char>* own, const char** at, i4* len);
// The order of two values that compare through the Unicode collation
// (adu_collated) under `rule`: the collation's first ADU_COLLATED_LEVELS
// levels, then the rule's bytes where it holds them equal (see the file
// top). *cmp < 0, 0, > 0. Fails only as adu_utf8_collate does.
inline constexpr i4 ADU_COLLATED_LEVELS = 3;
DB_STATUS adu_utf8_collcmp(ADF_SESSION_BLOCK* scb, ADU_CHAR_RULE rule, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                           i4* cmp);
// The Unicode collation's order of two UTF-8 byte strings (0 when it holds
// them equal): the characters adu_utf8_read reads, normalised as adu_unorm
// does under NFC, and each byte of no character an element that sorts
// after every character. Only the first `levels` levels (1 to 4) count.
// Fails only without a collation table (0x25012) or for a malformed one.
DB_STATUS adu_utf8_collate(ADF_SESSION_BLOCK* scb, const char* a, i4 na, const char* b, i4 nb, i4 levels, i4* cmp);
// The same answer by the general road alone: both values decoded and
// normalised whole, their elements walked level by level (what the fast
// roads of adu_utf8_collate are checked against).
DB_STATUS adu_utf8_collate_whole(ADF_SESSION_BLOCK* scb, const char* a, i4 na, const char* b, i4 nb, i4 levels,
                                 i4* cmp);
// The character at p (n > 0 bytes there) as the collation reads it: as the
// conversion into UCS-2 reads it (the reference decoding, no legality
// check: a lead byte says how many bytes follow, a stray continuation byte
// stands for itself), *len bytes giving code point *code. False for a byte
// of no character (*len 1, *code the byte): a lead whose sequence the end
// cuts, where the conversion fails, and the leads 0xF8-0xFF of forms
// beyond Unicode, so that 0xFF bytes sort after every value of their
// length.
bool adu_utf8_read(const u_i1* p, i4 n, i4* len, u_i4* code);

// Text of a value read as a number (shared with the numeric tests): at
// most the first 63 bytes of a string, NUL-terminated in buf; national
// values coerced into a 63-byte char first. *is_text is false for a type
// that is no string (buf untouched).
inline constexpr i4 ADU_NUMTEXT_MAX = 63;
DB_STATUS adu_numtext(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, char buf[ADU_NUMTEXT_MAX + 1], bool* is_text);
// The session's decimal character ('.' unless the decimal setting is on).
char adu_decimal_char(const ADF_SESSION_BLOCK* scb);
