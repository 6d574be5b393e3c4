// National characters: the UTF-8 codecs, local text to UCS-2 and back,
// the coercion dispatcher of nchar and nvarchar and the routines that are
// called by name rather than through the catalogs. The catalog routines
// themselves are declared in common/hdr/adu.h and common/hdr/adufi.h.
//
// A local character is one byte, or two when the set is double-byte and
// the first byte is a lead byte; its map code is the byte or
// (first x 256) + second. A UTF-8 installation converts by algorithm and
// never consults the character-set map.
#pragma once

#include "common/hdr/adf.h"

inline constexpr i4 E_AD2051_BAD_TRIM_ARG = 0x22051;
inline constexpr i4 E_AD5009_NOT_NVARCHAR = 0x25009;
inline constexpr i4 E_AD5010_UTF8_CUT = 0x25010;
inline constexpr i4 E_AD5011_NO_UNICODE_MAPPING = 0x25011;
inline constexpr i4 E_AD5015_BAD_LOCAL_CHARACTER = 0x25015;
inline constexpr i4 E_AD5016_NO_LOCAL_MAPPING = 0x25016;
inline constexpr i4 E_AD5017_NO_CHARSET_MAP = 0x25017;
inline constexpr i4 E_AD5081_UNICODE_OPERAND = 0x25081;

// Session status-flag bit: a Unicode character had no local form.
inline constexpr u_i1 ADU_SCB_SUBSTITUTED = 0x02;

// Whether the installation is UTF-8: the server block's answer, or the
// installation character-set name when there is no server block yet.
bool adu_check_utf8(const ADF_SESSION_BLOCK* scb);
// Bytes of the local character whose first byte is `lead`, as the
// conversions into UCS-2 read it: the decoder's sequence length in a UTF-8
// installation (1 to 6), 2 for a lead byte of a double-byte set, else 1.
i4 adu_local_charlen(const ADF_SESSION_BLOCK* scb, u_i1 lead);
// Bytes of the whole local characters (by adu_local_charlen) the `len`
// bytes at p begin with; *chars (when given) gets how many there are.
i4 adu_local_whole(const ADF_SESSION_BLOCK* scb, const u_i1* p, i4 len, i4* chars);
// UCS-2 units the `len` local bytes at p convert into (a character beyond
// the BMP two), as far as the decoding goes: a character without a
// mapping still counts one, and so does one the end cuts. What a national
// variable needs to hold the text whole. Reports nothing.
i4 adu_local_units(ADF_SESSION_BLOCK* scb, const u_i1* p, i4 len);

// UTF-8 bytes [*src, end) into UCS-2 units [*dst, dstend): the reference
// decoding without legality checks (overlong, five- and six-byte forms
// accepted; a stray continuation byte is a character of its own value).
// Stops when the destination is full (what follows is not looked at); both
// positions advance past what was converted and *count gets the units
// written. A sequence cut by `end` is 0x25010 after the units before it
// were counted.
DB_STATUS adu_utf8_to_ucs2(ADF_SESSION_BLOCK* scb, const u_i1** src, const u_i1* end, u_i2** dst,
                           u_i2* dstend, i4* count);
// UCS-2 units into UTF-8: a high surrogate followed by a low one is one
// code point, every other unit stands for itself. Stops (status 0) at the
// first character that does not fit; *count gets the bytes written.
DB_STATUS adu_ucs2_to_utf8(ADF_SESSION_BLOCK* scb, const u_i2** src, const u_i2* end, u_i1** dst,
                           u_i1* dstend, i4* count);

// Local (or UTF-8) text into nchar/nvarchar and back.
DB_STATUS adu_nvchr_chartouni(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res);
DB_STATUS adu_nvchr_unitochar(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res);
// The dispatcher under its second name, and the export form of nvarchar.
DB_STATUS adu_nvchr_convert(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res);
DB_STATUS adu_nvchr_dbtoev(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* ev);

// trim(both|leading|trailing unit from value): how holds three u16 (mode
// 1 leading, 2 trailing, 3 both; the unit; 0).
DB_STATUS adu_nvchr_atrim(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* how, DB_VALUE_DESC* res);

// Comparison, LIKE and keys of UTF-8 character values through UCS-2 (the
// national compare and key slots are adu_nvchrcomp and adu_nvchbld_key in
// common/hdr/adu.h). The QUEL flag lets value 2's codes 1 to 4 act as a
// pattern; escape is a text whose first byte is the escape, or null/empty;
// fill 1, 2 or 3 chooses the units a short key prefix is filled with.
struct ADF_KEY_REQUEST;
// adu_nvchr_utf8comp orders as the general comparison's rule for the two
// types says (adu_utf8_collcmp, common/hdr/aducmp.h).
DB_STATUS adu_nvchr_utf8comp(ADF_SESSION_BLOCK* scb, i4 quel, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* cmp);
DB_STATUS adu_nvchr_utf8like(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* pattern, const char* escape,
                             i4* result);
DB_STATUS adu_nvchr_utf8_bldkey(ADF_SESSION_BLOCK* scb, i4 fill, ADF_KEY_REQUEST* rq);
