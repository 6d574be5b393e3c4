// CM: character classification and character sets.
//
// Holds the attribute and case tables that every subsystem reads inline to
// classify a byte, the flags that say whether the installation's character
// set is double-byte (CM_isDBL) or UTF-8 (CM_isUTF8), and for UTF-8 a
// Unicode attribute and case table for U+0000..U+FFFE. CMset_charset picks
// the installation's set by name, loads its tables from "desc.chx" and
// switches the string and conversion function tables to their single-byte
// forms for a single-byte set. Also: UTF-8 helpers, whole-character copy,
// the platform's character-set name, and per-thread reading of collation and
// character-map files.
//
// Threads: the tables and flags are read without locks. Selections
// (CMset_charset, CMset_attr, CMread_attr) take turns and write only what
// changes, so choosing the set in force again is safe while other threads
// read; a change to another set belongs to single-threaded start-up. The
// collation file is per thread.
#pragma once

#include "cl/hdr/compat.h"

// ---- attribute bits (CM_AttrTab per byte, CM_attrtab_UTF8 per character) ---
inline constexpr u_i2 CM_A_UPPER = 0x0001;    // upper-case letter
inline constexpr u_i2 CM_A_LOWER = 0x0002;    // lower-case letter
inline constexpr u_i2 CM_A_NCALPHA = 0x0004;  // letter without case partner
inline constexpr u_i2 CM_A_DIGIT = 0x0008;    // decimal digit
inline constexpr u_i2 CM_A_SPACE = 0x0010;    // white space
inline constexpr u_i2 CM_A_PRINT = 0x0020;    // printing, not letter or digit (UTF-8: any graphic)
inline constexpr u_i2 CM_A_CONTROL = 0x0040;  // control character
inline constexpr u_i2 CM_A_DBL1 = 0x0080;     // lead byte of a double-byte character
inline constexpr u_i2 CM_A_DBL2 = 0x0100;     // trail byte of a double-byte character
inline constexpr u_i2 CM_A_NMSTART = 0x0200;  // may start a name
inline constexpr u_i2 CM_A_NMCHAR = 0x0400;   // may continue a name
inline constexpr u_i2 CM_A_HEX = 0x0800;      // hexadecimal digit
inline constexpr u_i2 CM_A_PUNCT = 0x1000;    // punctuation

// ---- statuses -----------------------------------------------------------
inline constexpr STATUS CM_NOCHARSET = 0x12A01;  // no such character set

// ---- the built-in (Latin-1) tables and the tables in force ----------------
extern const u_i2 CM_DefAttrTab[256];
extern const u_i1 CM_DefCaseTab[256];
extern const i4 CM_BytesForUTF8[256];  // 1 for 00-BF, 2 C0-DF, 3 E0-EF, 4 F0-F7, 1 F8-FF

extern const u_i2* CM_AttrTab;    // 256 attributes of the set in force
extern const u_i1* CM_CaseTab;    // 256 case partners of the set in force
extern const i4* CM_UTF8Bytes;    // UTF-8 length by first byte
extern u_i1 CM_isDBL;             // 1 at start; from the chosen set's row
extern u_i1 CM_isUTF8;            // 0 at start; set once "utf8" is chosen

// Bytes of the UTF-8 character whose first byte is b: 1 for a byte that
// begins none (a continuation byte, or F8-FF).
constexpr i4 CMutf8_lead_bytes(u_i1 b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1; }

// Bytes of the character that starts at p in the set in force (at least 1).
// A sequence cut short by the terminating NUL ends before it, so a caller
// stepping through a text never steps over its end.
inline i4 CMcharlen(const char* p) {
    const u_i1 b = static_cast<u_i1>(*p);
    i4 n = 1;
    if (CM_isUTF8)
        n = CM_UTF8Bytes[b] < 1 ? 1 : CM_UTF8Bytes[b];
    else if (CM_isDBL && (CM_AttrTab[b] & CM_A_DBL1))
        n = 2;
    for (i4 i = 1; i < n; ++i)
        if (p[i] == '\0') return i;
    return n;
}

// Size of a character-set description file: 256 little-endian u16
// attributes then 256 case bytes.
inline constexpr i4 CM_DESC_SIZE = 768;

// ---- the UTF-8 tables (generated) ------------------------------------------
// Entry per code point U+0000..U+FFFE: attributes and an index into the case
// table (0: no case partner).
struct CM_UTF8ATTR {
    u_i2 attr;
    u_i2 caseidx;
};
static_assert(sizeof(CM_UTF8ATTR) == 4);

// The case partner of a character: its code point, then the partner's UTF-8
// form in the first bytecnt (1..3) bytes of bytes, zero-filled.
struct CM_UTF8CASE {
    u_i2 code;
    u_i2 bytecnt;
    u_i1 bytes[8];
};
static_assert(sizeof(CM_UTF8CASE) == 12);
static_assert(offsetof(CM_UTF8CASE, bytes) == 4);

inline constexpr i4 CM_UTF8ATTR_COUNT = 65535;
extern const CM_UTF8ATTR CM_attrtab_UTF8[CM_UTF8ATTR_COUNT];
extern const CM_UTF8CASE CM_casetab_UTF8[];
extern const i4 CM_casetab_UTF8_count;  // entries including the unused entry 0
extern const char CM_UTF8_unicode_version[];  // Unicode version the tables come from
extern const CM_UTF8ATTR* CM_UTF8AttrTab;
extern const CM_UTF8CASE* CM_UTF8CaseTab;

// ---- character-set selection ------------------------------------------------

// Name of the installation's character set: "QZ_CHARSET" + the installation
// code when QZ_INSTALLATION is set and not empty, else QZ_CHARSET; at most 8
// characters; empty when unset. name holds 9 bytes.
void CMget_charset_name(char* name);
// CMset_attr of CMget_charset_name's result.
STATUS CMset_charset(CL_SYSCALL_ERROR* err);
// Selects the character set name: resets the tables, sets CM_isUTF8 for
// "utf8", CM_isDBL from the set's row (switching ST_fvp and CV_fvp), and loads
// charsets/<name>/desc.chx of the files directory. Empty name: 0, defaults.
// Bad name or no file: 1 or CM_NOCHARSET; open or short read: 1 with the
// default tables in force. err names the failed call.
STATUS CMset_attr(const char* name, CL_SYSCALL_ERROR* err);
// Builds in buf (LO_MAX_LOC + 1 bytes) the path of the description file of
// the character set name: charsets/<name in lower case>/desc.chx below the
// files directory. A name of more than 8 characters or with a character that
// is not a letter or digit, or a failed location: 1, with err filled.
STATUS cm_desc_path(const char* name, char* buf, CL_SYSCALL_ERROR* err);
// Resets the tables and loads the description file of name (from path, a
// full file path, when given) without touching the flags or function tables.
// Empty name: 0. Missing file: CM_NOCHARSET; open or read failure: 1.
STATUS CMread_attr(const char* name, const char* path, CL_SYSCALL_ERROR* err);
// Writes the 768 bytes at data as the description file of name (mode 0660).
// Failure: 1 with the call "open" or "write" in err.
STATUS CMwrite_attr(const char* name, const void* data, CL_SYSCALL_ERROR* err);
i4 CMischarset_doublebyte();
i4 CMischarset_utf8();
STATUS CMset_locale();  // does nothing
// The platform's character-set name for LC_CTYPE into out (51 bytes): 0, or 1
// when the locale or the codeset cannot be had. Sets the environment's
// LC_CTYPE for the moment of the call and puts the previous one back, so
// call it while only one thread runs.
STATUS CM_getcharset(char* out);
// The character-set name that the name of the environment's LC_CTYPE locale
// tells by itself (the first of LC_ALL, LC_CTYPE and LANG that is set and
// not empty, else "C", as setlocale(LC_CTYPE, "") takes it), into out (51
// bytes) as CM_getcharset finds it for that name: 0, or 1 when only the
// locale's codeset could tell. Nothing is loaded, so whether the C library
// knows the locale is not asked.
STATUS CM_charset_of_locale_name(char* out);

// ---- UTF-8 helpers ----------------------------------------------------------

// Results of CM_ConvertUTF8toUTF32.
inline constexpr i4 CM_CONV_OK = 0;
inline constexpr i4 CM_CONV_SOURCE_EXHAUSTED = 1;  // incomplete sequence at the end
inline constexpr i4 CM_CONV_TARGET_EXHAUSTED = 2;  // no room in the target
inline constexpr i4 CM_CONV_ILLEGAL = 3;           // ill-formed sequence

extern const u_i1 trailingBytesForUTF8[256];
extern const u_i4 offsetsFromUTF8[6];
extern const u_i1 firstByteMark[7];

// 1 when the len bytes form one well-formed UTF-8 sequence, else 0.
i4 isLegalUTF8(const u_i1* s, i4 len);
// 1 when a complete well-formed sequence starts at s and ends at or before end.
i4 CM_isLegalUTF8Sequence(const u_i1* s, const u_i1* end);
// Decodes sequences from *source into *target, advancing both. strict 1 makes
// a surrogate code point ill-formed; otherwise it is stored as U+FFFD.
i4 CM_ConvertUTF8toUTF32(const u_i1** source, const u_i1* source_end, u_i4** target, u_i4* target_end,
                         i4 strict);
// Decodes one character of len bytes into out: 0, or 1 with out 0 when it
// does not decode or lies above U+FFFE.
i4 CM_UTF8toUTF32(const u_i1* s, i4 len, u_i2* out);
// Attributes of the UTF-8 character; 0 when it does not decode or lies above
// U+FFFE.
u_i2 cmu_getutf8property(const u_i1* s, i4 len);
// Case partner of the character into dst (may be src): 0; 1 when the partner
// is longer than max (max 0: no limit) or, in place, of another byte length
// (then nothing is written). Characters without a partner are copied.
i4 cmu_getutf8_toupper(const u_i1* src, i4 len, u_i1* dst, i4 max);
i4 cmu_getutf8_tolower(const u_i1* src, i4 len, u_i1* dst, i4 max);
// UTF-8 form of a code point into dst; returns its length 1..4. A code point
// of U+110000 or above ends the process (status 1) with a message on stderr.
i4 CM_UTF32toUTF8(u_i4 cp, u_i1* dst);
// UTF-16 form of a code point: 0 with *count 1 or 2; 1 for a surrogate or a
// code point above U+10FFFF; 2 when out has too little room.
i4 CM_UTF32toUTF16(u_i4 cp, u_i2* out, u_i2* out_end, i4* count);
// Display width 0, 1 or 2 of the UTF-8 character at s; -1 when it does not
// end at or before end or does not decode.
i4 CM_UTF8_twidth(const u_i1* s, const u_i1* end);

// The same helpers on plain char text.
inline i4 isLegalUTF8(const char* s, i4 len) { return isLegalUTF8(reinterpret_cast<const u_i1*>(s), len); }
inline i4 CM_isLegalUTF8Sequence(const char* s, const char* end) {
    return CM_isLegalUTF8Sequence(reinterpret_cast<const u_i1*>(s), reinterpret_cast<const u_i1*>(end));
}
inline u_i2 cmu_getutf8property(const char* s, i4 len) {
    return cmu_getutf8property(reinterpret_cast<const u_i1*>(s), len);
}
inline i4 cmu_getutf8_toupper(const char* src, i4 len, char* dst, i4 max) {
    return cmu_getutf8_toupper(reinterpret_cast<const u_i1*>(src), len, reinterpret_cast<u_i1*>(dst), max);
}
inline i4 cmu_getutf8_tolower(const char* src, i4 len, char* dst, i4 max) {
    return cmu_getutf8_tolower(reinterpret_cast<const u_i1*>(src), len, reinterpret_cast<u_i1*>(dst), max);
}
inline i4 CM_UTF8_twidth(const char* s, const char* end) {
    return CM_UTF8_twidth(reinterpret_cast<const u_i1*>(s), reinterpret_cast<const u_i1*>(end));
}

// ---- character helpers for every set --------------------------------------

// Copies whole characters from src while the total stays within maxlen;
// NULs are copied like any byte; nothing is terminated. Returns bytes copied.
u_i4 cmicopy(const char* src, u_i4 maxlen, char* dst);

// Bytes of the whole characters among the first maxlen bytes of src, by
// the rule cmicopy copies by (reads only those bytes).
u_i4 cmwhole(const char* src, u_i4 maxlen);

// States of cmkcheck.
inline constexpr i4 CM_K_ERROR = 1;
inline constexpr i4 CM_K_SINGLE = 7;
inline constexpr i4 CM_K_LEAD = 128;
inline constexpr i4 CM_K_TRAIL = 256;
// State of the byte at pos, found by scanning from start: CM_K_SINGLE,
// CM_K_LEAD, CM_K_TRAIL; CM_K_ERROR for null arguments or a lead byte not
// followed by a trail byte. pos before start: CM_K_SINGLE.
i4 cmkcheck(const char* pos, const char* start);
// Byte length of the UTF-8 character that ends just before pos (never
// stepping before start); 0 when pos is before start; 1 for null arguments.
i4 cmupct(const char* pos, const char* start);

// ---- collation and character-map files (one per thread) -------------------

inline constexpr i4 CM_COLLATION_LOC = 0;  // "collation" below the admin directory
inline constexpr i4 CM_UCHARMAP_LOC = 1;   // "ucharmaps" below the admin directory
inline constexpr i4 CM_COL_BLOCK = 1024;   // collation files are read in these blocks

// Opens name (a plain file name) of the directory kind says, for reading as
// this thread's collation file. Location failure 1; open failure the stream status.
STATUS CMopen_col(const char* name, CL_SYSCALL_ERROR* err, i4 kind);
// Reads the next CM_COL_BLOCK bytes into buffer; anything less (end of file
// included) gives 1 with the call "read" in err.
STATUS CMread_col(char* buffer, CL_SYSCALL_ERROR* err);
// Closes this thread's collation file.
STATUS CMclose_col(CL_SYSCALL_ERROR* err);
// Creates (mode 0660) the file named as for CMopen_col and writes len bytes.
STATUS CMdump_col(const char* name, const void* data, u_i4 len, CL_SYSCALL_ERROR* err, i4 kind);
