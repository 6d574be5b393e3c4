// The SQL function library (string, Unicode and long-value functions; the
// pattern-matching engine; date, numeric, key, aggregate and information
// functions): the routines the datatype facility calls by name or reaches
// through its catalogs.
//
// Every routine takes the session block first (unless stated otherwise),
// works on DB_VALUE_DESC descriptors and answers a status class; errors go
// through aduErrorFcn. Routines not yet built are placeholders that report
// 0x29998 with their name (common/adf/adu/adu_placeholders.cpp keeps the one
// list). The library takes no locks; the character-set map is loaded during
// the single-threaded start-up and only read afterwards.
#pragma once

#include "common/hdr/adf.h"

struct ADU_DATE_INTERNAL;

// ---------------------------------------------------------------------------
// Compare-slot routines: the out value is negative, 0 or positive.
#define ADU_SLOT_CMP(name)                                                                    \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, \
                   i4* cmp)
ADU_SLOT_CMP(adu_ccmp);
ADU_SLOT_CMP(adu_varcharcmp);
ADU_SLOT_CMP(adu_textcmp);
ADU_SLOT_CMP(adu_lvarcharcmp);
ADU_SLOT_CMP(adu_longcmp);
ADU_SLOT_CMP(adu_nvchrcomp);
ADU_SLOT_CMP(adu_rtree_cmp);
ADU_SLOT_CMP(adu_6mny_cmp);
ADU_SLOT_CMP(adu_1logkey_cmp);
ADU_SLOT_CMP(adu_4date_cmp);
#undef ADU_SLOT_CMP

// Key-build slot routines.
DB_STATUS adu_cbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_bitbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_nvchbld_key(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_mbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_bbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_dbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_fbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_ibldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_decbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
// The key range of a compiled pattern value (operator like): byte keys,
// UCS-2 unit keys, collation-element lists. Each passes a list of another
// kind to the right one; a malformed stored list is 0x29999.
DB_STATUS adu_patcomp_kbld(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_patcomp_kbld_uni(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
DB_STATUS adu_patcomp_kbld_uniCE(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);

// External-type slot routine of the logical keys.
DB_STATUS adu_5logkey_exp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* db, DB_VALUE_DESC* ev);

// ---------------------------------------------------------------------------
// Function-instance routines of one argument: (session, value, result).
#define ADU_FI1(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res)
ADU_FI1(adu_ascii);
ADU_FI1(adu_copascii);
ADU_FI1(adu_1strtostr);
ADU_FI1(adu_nvchr_coerce);
ADU_FI1(adu_nvchr_strutf8conv);
ADU_FI1(adu_nvchr_fromutf8);
ADU_FI1(adu_nvchr_toutf8);
ADU_FI1(adu_nvchr_embchartouni);
ADU_FI1(adu_nvchr_embunitochar);
ADU_FI1(adu_unorm);
ADU_FI1(adu_utf8_unorm);
ADU_FI1(adu_ucollweight);
ADU_FI1(adu_lvch_move);
ADU_FI1(adu_cpn_to_locator);
ADU_FI1(adu_locator_to_cpn);
ADU_FI1(adu_9mnytostr);
ADU_FI1(adu_cpmnytostr);
ADU_FI1(adu_1mnytonum);
ADU_FI1(adu_2mnytomny);
ADU_FI1(adu_numtomny);
ADU_FI1(adu_2strtomny);
ADU_FI1(adu_bool_coerce);
ADU_FI1(adu_2logkeytologkey);
ADU_FI1(adu_3logkeytostr);
ADU_FI1(adu_4strtologkey);
ADU_FI1(adu_mb_move_bits);
ADU_FI1(adu_bit2str);
ADU_FI1(adu_str2bit);
ADU_FI1(adu_bitsize);
ADU_FI1(adu_6datetostr);
ADU_FI1(adu_14strtodate);
ADU_FI1(adu_21ansi_strtodt);
ADU_FI1(adu_2datetodate);
#undef ADU_FI1

// (session, value, work space, result): the long-value coercions.
DB_STATUS adu_long_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* work,
                          DB_VALUE_DESC* res);

// ---------------------------------------------------------------------------
// Further services called by name (string, Unicode, pattern, date, money,
// boolean, information and long-value functions).

struct ADU_LOCAL_COLL_TABLE;
struct ADU_UCOLL_TABLE;
struct ADF_QUERY_CONSTANT_SLOT;

// (session, QUEL pattern flag, value 1, value 2, i32 out): string
// comparison of any two string values by their types' blank rules and the
// session's collation; with the flag set, pattern codes 1 to 4 in a value
// make it a QUEL pattern (0: it matches). The numeric form compares values
// that read as numbers as numbers (common/hdr/aducmp.h).
DB_STATUS adu_lexcomp(ADF_SESSION_BLOCK* scb, i4 quel, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* cmp);
DB_STATUS adu_lexnumcomp(ADF_SESSION_BLOCK* scb, i4 quel, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* cmp);
// (session, value, i32 out flag).
DB_STATUS adu_isinteger(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag);
DB_STATUS adu_isdecimal(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag);
DB_STATUS adu_isfloat(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag);
DB_STATUS adu_bool_istrue(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag);
DB_STATUS adu_bool_isfalse(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag);
DB_STATUS adu_3datehmap(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* cell);
DB_STATUS adu_5mnyhmap(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* cell);
// Unicode sort-key comparison of two UCS-2 strings (flags 1: blank-padded).
DB_STATUS aduucmp(ADF_SESSION_BLOCK* scb, i4 flags, const u_i2* s1, const u_i2* e1, const u_i2* s2,
                  const u_i2* e2, i4* cmp, i4 collation);
// The text path of a file of the admin directory, subdir (may be null)
// between them, for messages; cut to size.
void adu_admin_path(const char* subdir, const char* name, char* out, size_t size);
// Why an installation file failed to load, from the failed call err: the
// system's text, or a text for a file that is not a regular one (EINVAL
// from SIopen_regular_fd) or is short or malformed (errnum 0). Cut to size.
void adu_file_failure(const CL_SYSCALL_ERROR& err, char* out, size_t size);
// Loads a Unicode collation file (common/hdr/aduucol.h); 0, or 1 when it
// cannot be read, is malformed or memory is short; err then holds the
// failed call, the one in the collation directory when both places fail.
// The allocator has QZMEreqmem's signature.
STATUS aduucolinit(const char* name, void* (*alloc)(u_i2 tag, u_i8 size, u_i1 zero, STATUS* status),
                   ADU_UCOLL_TABLE** table, void** variable, CL_SYSCALL_ERROR* err);
// Pattern engine: compile (session, pattern text, compiled result, escape or
// NULL, escape flags) and match (session, value, pattern, escape or NULL,
// escape flags, i32 out: 0 = match).
DB_STATUS adu_like_comp(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* pattern, DB_VALUE_DESC* result,
                        DB_VALUE_DESC* escape, u_i2 flags);
DB_STATUS adu_like_comp_uni(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* pattern, DB_VALUE_DESC* result,
                            DB_VALUE_DESC* escape, u_i2 flags);
DB_STATUS adu_like_all(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* value, DB_VALUE_DESC* pattern,
                       DB_VALUE_DESC* escape, u_i2 flags, i4* result);
// Dates: unpack, pack, normalise an interval.
DB_STATUS adu_6to_dtntrnl(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADU_DATE_INTERNAL* d);
DB_STATUS adu_7from_dtntrnl(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res, ADU_DATE_INTERNAL* d);
// Money: round a value in cents in place.
DB_STATUS adu_11mny_round(ADF_SESSION_BLOCK* scb, f8* cents);
// Information requests and query constants.
DB_STATUS adu_dbmsinfo(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* request, DB_VALUE_DESC* res);
DB_STATUS adu_dbconst(ADF_SESSION_BLOCK* scb, ADF_QUERY_CONSTANT_SLOT* slot, DB_VALUE_DESC* res);
// Long values: the next part of a long value (status 2 with 0x20002 while
// more remains).
DB_STATUS adu_redeem(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res, DB_VALUE_DESC* coupon,
                     DB_VALUE_DESC* work, i4 continuation);

// ---------------------------------------------------------------------------
// Services called by name.

// Converter choice and character-set maps (aducsmap.cpp; ADU_CHARSET_MAP in
// common/hdr/aducsmap.h).
DB_STATUS adu_getconverter(char* name /* 256 bytes */);
DB_STATUS adu_readmap(const char* name);
DB_STATUS adu_deletemap();

// Date-format names: the number of `name` (case ignored), -1 when unknown;
// the first name of a number, "" when none.
i4 adu_date_format(const char* name);
const char* adu_date_string(i4 number);

// Pattern-engine tunables: process-wide, read and written without a lock.
extern i4 ADU_pat_debug;
extern i4 ADU_pat_legacy;
extern i4 ADU_pat_cmplx_max;
extern i4 ADU_pat_cmplx_lim;
// The complexity limit's default: the states one place of the value may
// hold in an evaluation. Counted groups nested two deep, of 60 passes
// each, hold about 21,000.
inline constexpr i4 ADU_PAT_CMPLX_LIM_DEFAULT = 65536;
extern i4 ADU_pat_seg_sz;

// Placeholders still in the library: names and count.
extern const char* const adu_placeholder_routines[];
extern const i4 adu_placeholder_count;
// The same placeholders' addresses, in the order of their names.
extern const ADF_ROUTINE adu_placeholder_fns[];
// What every placeholder (and every pending facility routine) does when
// called: reports 0x29998 with "<name> not built" as `source`. With
// QZ_PLACEHOLDER_FATAL set and not empty it instead writes that text on
// standard error and aborts, so a test run finds any placeholder on a road
// that must be whole.
DB_STATUS adu_not_built(ADF_SESSION_BLOCK* scb, const char* name, const char* source);
