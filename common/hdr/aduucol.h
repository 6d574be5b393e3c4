// The Unicode collation table: one entry per UCS-2 code unit, the records
// of the collation file "udefault" (contractions, expansions,
// decompositions, special casings) that the entries point into, and the
// recombination tables the loader builds from the decompositions. Loaded
// once per process by aduucolinit, read-only afterwards.
//
// File layout (little-endian; docs/unicode-collation.md):
//
//   0          ADU_UCOLL_ENTRY[65536], pointer fields 0
//   3,670,016  u64 F  record section length (0 = none)
//   3,670,024  u64 G  reserve for the recombination tables
//   3,670,032  F bytes of records; each starts {i32 type, 4 unused}
//              and an entry's pointer designates its byte 8
//
// Recombination: an entry's top table holds 256 pointers (by the high
// byte of the combining unit) to leaves of 256 composed units (by the low
// byte); 0 = no composition. Bases without a composition share one default
// top table whose pointers all lead to one default leaf of zeros.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/hdr/adf.h"

inline constexpr u_i4 ADU_UCE_VARIABLE = 0x01;
inline constexpr u_i4 ADU_UCE_CONTRACTS = 0x02;
inline constexpr u_i4 ADU_UCE_EXPANDS = 0x04;
inline constexpr u_i4 ADU_UCE_EXPLICIT = 0x10;
inline constexpr u_i4 ADU_UCE_DECOMP = 0x20;
inline constexpr u_i4 ADU_UCE_SPECIAL_CASE = 0x40;
inline constexpr u_i4 ADU_UCE_CASE_IGNORABLE = 0x80;
inline constexpr u_i4 ADU_UCE_BACKWARDS = 0x100;

inline constexpr i4 ADU_UREC_CONTRACTION = 2;
inline constexpr i4 ADU_UREC_EXPANSION = 3;
inline constexpr i4 ADU_UREC_DECOMPOSITION = 4;
inline constexpr i4 ADU_UREC_SPECIAL_CASE = 5;

// Record contents from byte 8 on.
struct ADU_UCOLL_CONTRACTION {
    i4 n;                         // code units of the contraction
    u_i1 flags;                   // bit 0: variable element
    u_i1 spare[3];
    ADU_UCOLL_CONTRACTION* next;  // next contraction of the same first unit
    u_i2 weights[4];              // primary, secondary, tertiary, fourth (unread)
    u_i2 units[1];                // [n]; units[0] is the owning unit
};
static_assert(offsetof(ADU_UCOLL_CONTRACTION, next) == 8);
static_assert(offsetof(ADU_UCOLL_CONTRACTION, units) == 24);

struct ADU_UCOLL_EXPANSION {
    i4 n;                         // elements
    u_i2 unit;
    // n elements of 10 bytes from here: u16 weights[4], u8 variable, u8 unused
    u_i1 elements[1];
};
static_assert(offsetof(ADU_UCOLL_EXPANSION, elements) == 6);
inline constexpr i4 ADU_UEXP_ELEMENT = 10;

struct ADU_UCOLL_DECOMP {
    i4 n;
    u_i2 unit;
    u_i2 units[1];                // [n], a 0 after a one-unit decomposition
};
static_assert(offsetof(ADU_UCOLL_DECOMP, units) == 6);

// Longest case mapping the loader accepts, in units (the Unicode data has
// at most 3): buffers that take one character's mapping hold this many.
inline constexpr i4 ADU_UCASE_MAP_MAX = 3;

struct ADU_UCOLL_SPECIAL_CASE {
    i2 lower, title, upper;       // lengths of the three mappings, 0..ADU_UCASE_MAP_MAX
    u_i2 unit;
    u_i2 units[1];                // lower, then title, then upper mapping
};
static_assert(offsetof(ADU_UCOLL_SPECIAL_CASE, units) == 8);

struct ADU_UCOLL_ENTRY {
    u_i2 weights[4];              // primary, secondary, tertiary, fourth (unread)
    i4 combining;                 // canonical combining class, 0 = starter
    u_i4 flags;                   // ADU_UCE_*
    ADU_UCOLL_CONTRACTION* contraction;
    ADU_UCOLL_EXPANSION* expansion;
    ADU_UCOLL_DECOMP* decomposition;
    ADU_UCOLL_SPECIAL_CASE* special_case;
    u_i2** recomb;                // top table: 256 pointers to leaves
};
static_assert(sizeof(ADU_UCOLL_ENTRY) == 56);
static_assert(offsetof(ADU_UCOLL_ENTRY, combining) == 8);
static_assert(offsetof(ADU_UCOLL_ENTRY, flags) == 12);
static_assert(offsetof(ADU_UCOLL_ENTRY, contraction) == 16);
static_assert(offsetof(ADU_UCOLL_ENTRY, recomb) == 48);

inline constexpr i4 ADU_UCOLL_UNITS = 65536;
struct ADU_UCOLL_TABLE {
    ADU_UCOLL_ENTRY ent[ADU_UCOLL_UNITS];
};

inline constexpr u_i8 ADU_UCOLL_ENTRIES_BYTES = sizeof(ADU_UCOLL_TABLE);  // 3,670,016
inline constexpr u_i8 ADU_UCOLL_SECTION = ADU_UCOLL_ENTRIES_BYTES + 16;
inline constexpr u_i8 ADU_UCOLL_READ_LIMIT = 6 * 1024 * 1024;
inline constexpr i4 ADU_RECOMB_TOP_BYTES = 256 * 8;
inline constexpr i4 ADU_RECOMB_LEAF_BYTES = 256 * 2;
static_assert(ADU_UCOLL_ENTRIES_BYTES == 3670016);

// Status numbers of the Unicode routines (texts in messages/aduucol.msg).
inline constexpr i4 E_AD0103_UNICODE_DECOMP_TRUNC = 0x20103;
inline constexpr i4 E_AD1017_ESC_AT_ENDSTR = 0x21017;
inline constexpr i4 E_AD1018_BAD_ESC_SEQ = 0x21018;
inline constexpr i4 E_AD5012_UCODE_NO_TABLE = 0x25012;
inline constexpr i4 E_AD5019_UDECOMP_MISSING = 0x25019;
inline constexpr i4 E_AD5082_NO_UCOLL_TABLE = 0x25082;

// The allocator aduucolinit takes: QZMEreqmem's signature. Blocks it hands
// out are given back with MEfree when a load fails.
using ADU_UCOLL_ALLOC = void* (*)(u_i2 tag, u_i8 size, u_i1 zero, STATUS* status);

// Recombination helpers of the loader, exposed for the loader's tests.
STATUS adu_init_defaults(char** freep, ADU_UCOLL_TABLE* tbl, u_i2*** top, u_i2** leaf);
void adu_set_recomb_tbl(ADU_UCOLL_TABLE* tbl, u_i2 composed, u_i2** top, u_i2* leaf, u_i8* used, char** freep);
// The composed unit of (base, combining), 1 when the pair does not compose;
// 0x25082 without a table in the session (the answer is then 1).
u_i2 adu_get_recomb(ADF_SESSION_BLOCK* scb, u_i2 base, u_i2 combining);
// The same from the table itself.
u_i2 adu_recomb(const ADU_UCOLL_TABLE* tbl, u_i2 base, u_i2 combining);
// Recomposes base src[0] with the combining units src[1..count-1]: writes
// the composed base and the units that did not compose into out (which may
// be src) and their number into *outcount.
DB_STATUS adu_map_conv_normc(ADF_SESSION_BLOCK* scb, ADU_UCOLL_TABLE* tbl, u_i2 base, const u_i2* combining,
                             i4 count, u_i2* out, i4* outcount);

// Collation elements, sort keys and normalisation.
struct ADU_COLL_ELEMENTS {
    u_i2 count;
    u_i2 units[1];
};
inline constexpr u_i1 ADU_CE_THREE = 0x01;
inline constexpr u_i1 ADU_CE_KEY = 0x02;
inline constexpr u_i1 ADU_CE_FOLD = 0x08;
inline constexpr u_i1 ADU_CE_PATTERN = 0x10;
inline constexpr u_i1 ADU_CE_BACKWARDS = 0x20;
inline constexpr u_i1 ADU_CE_QUEL = 0x40;
inline constexpr u_i1 ADU_CE_RAW = 0x80;
inline constexpr i4 ADU_CE_CALLER_UNITS = 2002;   // a caller's key buffer: count + 2,002 units
inline constexpr u_i2 ADU_CE_STARTER = 0xFFFF;
inline constexpr u_i2 ADU_CE_ESCAPE = 0xFFFE;
inline constexpr u_i2 ADU_CE_OPERATOR = 0xFFFD;

// Collation ids the entry points tell apart.
inline constexpr i4 ADU_COLL_CASE_INSENSITIVE = 2;
inline constexpr i4 ADU_COLL_FRENCH = 6;
inline constexpr i4 ADU_COLL_UCS_BASIC = 7;

u_i2 MakeCEcaseFold(u_i2 tertiary);
// A result's count is 16 bits: a sort key is made of at most 65,535
// elements and cut to 65,535 units (comparisons do not build keys: see
// adu_ucoll_order); an element or pattern stream longer than 65,535 units
// is refused with 0x21014.
DB_STATUS MakeCE(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, const u_i2* escape,
                 ADU_COLL_ELEMENTS** result, u_i1 request);
DB_STATUS adu_umakeskey(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, ADU_COLL_ELEMENTS** result,
                        i4 collation);
DB_STATUS adu_umakelces(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, ADU_COLL_ELEMENTS** result,
                        i4 collation);
DB_STATUS adu_umakelpat(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, const u_i2* escape,
                        ADU_COLL_ELEMENTS** result, i4 collation);
DB_STATUS adu_umakeqpat(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, const u_i2* escape,
                        ADU_COLL_ELEMENTS** result, i4 collation);
// The units of [s, e) that aduucmp orders by under its flags (1: without
// trailing blanks and NULs, 2: without any blank), aligned, into *out.
void aduucmp_units(i4 flags, const u_i2* s, const u_i2* e, std::vector<u_i2>* out);

// Code units the collation reads: UCS-2 units (2 bytes each, any
// alignment), bytes (1) that stand for themselves, or 32-bit codes (4) in
// which 0x10000 + b stands for a byte b that belongs to no UTF-8 character.
// Such a stray byte is an element of its own that sorts after every
// character: primary 0x10000 + b, secondary and tertiary 1.
inline constexpr u_i4 ADU_UCOLL_STRAY = 0x10000;
struct ADU_UCOLL_SPAN {
    const void* at;
    i4 count;
    u_i1 width;
    u_i4 operator[](i4 i) const {
        if (width == 1) return static_cast<const u_i1*>(at)[i];
        if (width == 4) return static_cast<const u_i4*>(at)[i];
        u_i2 u;
        std::memcpy(&u, static_cast<const u_i1*>(at) + 2 * static_cast<size_t>(i), 2);
        return u;
    }
};
// The order of the sort keys adu_umakeskey would build for a and b under
// `collation`, compared level by level as the elements come: no key is
// built, so no value is too long and nothing is cut. Only the first
// `levels` levels (1 to 4) are looked at. *cmp < 0, 0, > 0. Status: 0x25012
// without a table, 0x21014 for a table with two matching contractions of
// one length or one that makes a value more than 18 x 65,535 elements. Allocates only for the backwards (French) second level of a
// value of more than 64 elements.
DB_STATUS adu_ucoll_order(ADF_SESSION_BLOCK* scb, const ADU_UCOLL_SPAN& a, const ADU_UCOLL_SPAN& b, i4 collation,
                          i4 levels, i4* cmp);
// adu_ucoll_order's answer for two strings whose units are each one
// element of their own (no contraction, expansion or stray byte), as most
// values are: their levels are walked side by side, nothing is kept, and
// the first level stops where it differs (units behind are not read).
// False, with nothing answered, for any other pair (and under ucs_basic);
// with `ascii` also for a unit of 0x80 or above, one that decomposes or
// one with a combining class, so that bytes read as units need no
// normalisation (a unit behind a first-level difference included).
bool adu_ucoll_simple_order(const ADU_UCOLL_TABLE* tbl, const ADU_UCOLL_SPAN& a, const ADU_UCOLL_SPAN& b,
                            i4 collation, bool ascii, i4 levels, i4* cmp);
// Unit u as the collation's ASCII road reads it: below 0x80, one element
// of its own (no contraction or expansion begins at it), with neither a
// decomposition nor a combining class. *primary gets its first-level
// weight (0 for a variable or ignorable one). False for any other unit.
inline bool adu_ucoll_ascii_primary(const ADU_UCOLL_TABLE* tbl, u_i4 u, u_i4* primary) {
    if (u >= 0x80) return false;
    const ADU_UCOLL_ENTRY& e = tbl->ent[u];
    if ((e.flags & (ADU_UCE_CONTRACTS | ADU_UCE_EXPANDS | ADU_UCE_DECOMP)) != 0 || e.combining != 0) return false;
    *primary = !(e.flags & ADU_UCE_EXPLICIT) ? u : (e.flags & ADU_UCE_VARIABLE) ? 0 : e.weights[0];
    return true;
}
// The units the longest contraction of the table takes (0: none). Found
// once per thread and table, again after any table is loaded.
i4 adu_ucoll_longest_contraction(const ADU_UCOLL_TABLE* tbl);
// Called by the loader for every table it makes.
void adu_ucoll_table_made();
// The elements of unit u where no contraction begins at it, weighed as a
// sort key's (four weights each; those without any left out), into w: how
// many, or -1 where a contraction may begin or more than `room` are made.
i4 adu_ucoll_unit_elements(const ADU_UCOLL_TABLE* tbl, u_i2 u, bool fold, u_i4 (*w)[4], i4 room);
// The request (ADU_CE_* bits) under which a's sort key is built: what
// decides a backwards second level, folding or raw units.
u_i1 adu_ucoll_request(const ADU_UCOLL_TABLE* tbl, const ADU_UCOLL_SPAN& a, i4 collation);
// adu_ucoll_order and adu_ucoll_simple_order under given requests, for
// the rests of two strings whose common start has been left out (a rest's
// first unit is not what chose its string's request).
// Without `simple` the elements are walked whatever the units are.
DB_STATUS adu_ucoll_order_as(ADF_SESSION_BLOCK* scb, const ADU_UCOLL_SPAN& a, u_i1 qa, const ADU_UCOLL_SPAN& b,
                             u_i1 qb, i4 levels, i4* cmp, bool simple = true);
bool adu_ucoll_simple_order_as(const ADU_UCOLL_TABLE* tbl, const ADU_UCOLL_SPAN& a, u_i1 qa, const ADU_UCOLL_SPAN& b,
                               u_i1 qb, bool ascii, i4 levels, i4* cmp);
// FNV-1a over the same sort key (its levels with a 0 between them), so
// that units adu_ucoll_order finds equal hash alike. Same statuses.
DB_STATUS adu_ucoll_digest(ADF_SESSION_BLOCK* scb, const ADU_UCOLL_SPAN& s, i4 collation, u_i8* digest);
// Whether `digest` (adu_ucoll_digest's under `collation`) is also that of
// a single unit: what a value equal to one unit may be imaged by must fit
// the room of nchar(1). Builds the digests of every unit once per thread,
// table and collation (tens of milliseconds); false without a table.
bool adu_ucoll_one_unit(ADF_SESSION_BLOCK* scb, i4 collation, u_i8 digest);
// Normalises n units as adu_unorm does (full decomposition, one
// reordering pass, recomposition when nfc) into *out; room is the units a
// result may hold. Status: 0x25082 without a table, 0x25019 for a unit
// marked decomposable without its record; a decomposition that grows
// beyond 18 times the larger of n and room (only a table's loop does) is
// cut there, or refused with 0x21082 under truncation mode 3.
DB_STATUS adu_unorm_units(ADF_SESSION_BLOCK* scb, const u_i2* in, i4 n, i4 room, bool nfc,
                          std::pmr::vector<u_i2>* out);
DB_STATUS adu_ucollweightn(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* coll, DB_VALUE_DESC* res);
// Pattern elements: three units per element from *pos up to end, written
// at *out (both advanced); flags 0x04 no case, 0x10 no diacritics, 0x20
// ignore blanks.
DB_STATUS adu_pat_MakeCEchar(ADF_SESSION_BLOCK* scb, const u_i2** pos, const u_i2* end, u_i2** out, i4 flags);
// Bytes adu_pat_MakeCEchar may write for [start, end) under any flags: 6
// per unit and 6 per element of its expansion (a contraction counted unit
// by unit, since a blank skipped under 0x20 can move where contractions
// start). 0x21014 for two matching contractions of one length, or for
// more than ADU_PAT_CE_MAX_BYTES.
inline constexpr i4 ADU_PAT_CE_MAX_BYTES = 1 << 30;
DB_STATUS adu_pat_MakeCElen(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, i4* bytes);
// Whether the full decomposition of `unit` (the unit itself when it has
// none) begins with a starter: normalisation then never joins it to the
// units before it. False also for a unit the normaliser refuses.
bool adu_unorm_begins_starter(const ADU_UCOLL_TABLE* tbl, u_i2 unit);
// The units normalisation (NFC) makes of `unit` standing between two
// starters (out, *n of them), where that is quick to tell: the unit for a
// starter without decomposition; for one whose full decomposition is a
// starter other than NUL and one non-starter, their composition, or the
// two. False, with nothing written, for any other unit.
bool adu_unorm_alone(const ADU_UCOLL_TABLE* tbl, u_i2 unit, u_i2 out[2], i4* n);
// Normalisation of long national-character values (long-value family).
DB_STATUS adu_long_unorm(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res);
// Full decomposition of one unit into [out, outend); 2 with the session's
// error id 0x20103 when it does not fit (0x21082 under truncation mode 3).
DB_STATUS decompose(ADF_SESSION_BLOCK* scb, u_i2 unit, u_i2* out, u_i2* outend, i4* count);
