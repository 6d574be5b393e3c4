// String values of the SQL function library: how a routine finds the length
// and first character of any string value, and how it writes a string into
// a result of any string datatype (padding, counts, cutting at the result's
// capacity, the truncation check, whole characters in multi-byte sets).
//
// Stored forms, by datatype id:
//
//   fixed    c 32, char 20, byte 23     db_length bytes, filled with blanks
//                                       (0x00 for byte)
//   fixed    nchar 26                   db_length/2 UCS-2 units, filled
//                                       with U+0020
//   counted  varchar 21, text 37,       u16 count, then the bytes;
//            longtext 41, UTF8 47,      capacity db_length - 2; unused tail
//            byte varying 24            0x00
//   counted  nvarchar 27, pattern 13    u16 count of units, then the units
//   long     22, 25, 28, spatial        32-byte in-row form; the length is
//                                       its low length word (offset 8)
//
// Every routine takes the session block first, returns a status class and
// reports failures through aduErrorFcn; an inner failure passes up
// unchanged. A move that fails writes nothing. No locks, no state.
#pragma once

#include "common/hdr/adf.h"

// Capacity of the 2048-byte stack buffer the concatenation joins in, and the
// block it takes beyond it.
inline constexpr i4 ADU_CONCAT_STACK = 2003;
inline constexpr i4 ADU_CONCAT_BLOCK = 32002;

// Character terms of the set in force. `end` bounds every step: a
// character cut short by the end of its value counts as the bytes left.
i4 adu_charstep(const char* p, const char* end);
// The blank: 0x20, or in a multi-byte set the double-byte space.
bool adu_isblank(const char* p, const char* end);
// Bytes of the value up to and including its last non-blank character
// (0 when all are blanks), walking by characters.
i4 adu_nonblank_len(const char* p, i4 len);
// Bytes of the whole characters of the n bytes at src that fit into room.
i4 adu_whole_chars(const char* src, i4 n, i4 room);
// Characters in the len bytes at p.
i4 adu_charcount(const char* p, i4 len);
// Server multi-byte flag and session UTF-8 flag.
bool adu_multibyte(const ADF_SESSION_BLOCK* scb);
inline bool adu_utf8(const ADF_SESSION_BLOCK* scb) { return (scb->scb_utf8 & 1) != 0; }

// Length in bytes and address of the first character, with the session's
// maximum-length check (0x21014); 0x25001 for a type without such a form.
DB_STATUS adu_lenaddr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* len, char** addr);
// Length in the value's own unit (units for nchar and nvarchar); long
// forms give their low length word.
DB_STATUS adu_5strcount(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* count);
// First byte of a byte form (decimal included) / first unit of a UCS-2
// form or pattern. UCS-2 units may lie unaligned: read them with memcpy.
DB_STATUS adu_3straddr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, char** addr);
DB_STATUS adu_7straddr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, u_i2** addr);
// Significant length: trailing fill not counted (units for UCS-2 forms).
DB_STATUS adu_size(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* size);

// Writes n bytes of source datatype `srctype` (sign ignored, 0 unknown)
// into `dst`. Under truncation mode 3 a source that still exceeds the
// capacity after its trailing fill is dropped fails with 0x21082.
DB_STATUS adu_movestring(ADF_SESSION_BLOCK* scb, const char* src, i4 n, i2 srctype, DB_VALUE_DESC* dst);
// Writes k UCS-2 units into an nchar, nvarchar, byte, byte varying, text or
// longtext destination.
DB_STATUS adu_moveunistring(ADF_SESSION_BLOCK* scb, const u_i2* src, i4 k, DB_VALUE_DESC* dst);

// NUL-terminated copy of a c, char, varchar, text or longtext value into
// buf (room for its length plus 1); other types leave buf untouched.
DB_STATUS adu_13strtocstr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, char* buf);
// byte(value, n): n an integer of 1, 2, 4 or 8 bytes in 1..32000, else
// 0x22005; the result's db_length becomes n.
DB_STATUS adu_3alltobyte(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* n, DB_VALUE_DESC* res);

// Extraction core of substring, left, right, charextract and byteextract:
// start n (> 0 1-based, 0 the start, < 0 from the end), m characters.
DB_STATUS adu_strextract(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* s, i4 n, i4 m, DB_VALUE_DESC* r);

// Reads a signed integer argument of 1, 2, 4 or 8 bytes into *out; false
// for any other width.
bool adu_intarg(const DB_VALUE_DESC* v, i8* out);
// Writes an integer result of 1, 2, 4 or 8 bytes (by db_length).
void adu_intres(DB_VALUE_DESC* res, i8 value);

// Routines of other families these call (national characters, long values).
DB_STATUS adu_nvchr_concat(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res);
DB_STATUS adu_19lvch_chrlen(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res);

// Daitch-Mokotoff soundex: whether the letter `distance` places after `at`
// is a vowel of the chart (A E I O U J Y); false past the last letter.
bool soundex_dm_vowelage(const char* letters, i4 count, i4 at, i4 distance);

// Spatial types: 1 when the datatype (or its nullable form) is one of the
// geometry kinds; no kind is known in this system, so always 0.
i4 db_datatype_is_geom(i4 datatype);
// Message callbacks of the geometry library interface: one trace line each.
void geos_Error(const char* fmt, ...);
void geos_Notice(const char* fmt, ...);
