// Per-datatype services of the datatype facility: value conversion and the
// numeric coercions, the service dispatchers (length check, compare, empty
// value, null test, value check, segment length, external type) with the
// built-in routines the datatype catalog's slots name, and the result-length
// rules of the function instances.
//
// Every routine takes the caller's session block first and answers a status
// class (0, 4, 5, 9); on failure the error waits in scb->scb_error, reported
// through aduErrorFcn. The routines are re-entrant: they touch only the
// caller's session block and descriptors, stack buffers and the read-only
// catalogs; nothing here allocates. The numeric coercions raise overflow
// with EXsignal (0x10A64, 0x10A41, 0x10A61), so their callers keep an
// exception frame in force.
#pragma once

#include "common/hdr/adf.h"
#include "common/hdr/aderr.h"

// Status numbers of these services (texts in messages/adc.msg).
inline constexpr i4 E_AD1014_BAD_VALUE = 0x21014;
inline constexpr i4 E_AD2006_BAD_DTUSRLEN = 0x22006;
inline constexpr i4 E_AD2007_DT_IS_FIXLEN = 0x22007;
inline constexpr i4 E_AD2008_DT_IS_VARLEN = 0x22008;
inline constexpr i4 E_AD200B_BAD_PREC = 0x2200B;
inline constexpr i4 E_AD200C_BAD_SCALE = 0x2200C;
inline constexpr i4 E_AD2020_BAD_LENSPEC = 0x22020;
inline constexpr i4 E_AD2021_BAD_DT_FOR_PRINT = 0x22021;
inline constexpr i4 E_AD2022_UNKNOWN_LEN = 0x22022;
inline constexpr i4 E_AD3001_DTS_NOT_SAME = 0x23001;

// Longest text the numeric coercions accept, and the coercion work space.
inline constexpr i4 ADC_NUMTEXT_MAX = 2008;
inline constexpr i4 ADC_WORKSPACE_MAX = 4096;

// ---------------------------------------------------------------------------
// Value conversion.

// Converts `from` into `into` through the coercion instance the catalogs
// name for the pair. The caller fills `into` completely (data, datatype,
// length, precision); only the value bytes are written, and `from` is not
// changed. NULL into a nullable target only sets its null bit; into a
// non-nullable one it is 0x21012. Other errors: 0x22004 unknown datatype,
// the lookup's error when the pair has no coercion, 0x27012 a work space
// above 4096 bytes, and whatever the coercion routine reports.
DB_STATUS adc_cvinto(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into);

// The coercion routine adc_cvinto calls for a non-NULL value of datatype
// `from` into `into`, found by the same lookups, and whether it takes a work
// space; for a caller that converts many values of one pair. Errors as
// adc_cvinto reports them.
DB_STATUS adc_cvroutine(ADF_SESSION_BLOCK* scb, i2 from, i2 into, ADF_ROUTINE* routine, bool* workspace);

// The coercion routines into integer (length 1, 2, 4, 8), decimal (the
// into descriptor's precision and scale) and float (length 4 or 8): the
// catalog routines of the coercions into those types. Both descriptors
// non-nullable. Overflow raises EX_INT_OVERFLOW, EX_DEC_OVERFLOW or
// EX_FLT_OVERFLOW; when the handler continues, a fallback value is stored
// and 0 returned. 0x25003 text that is no number, 0x25004 text above 2008
// bytes, 0x22005 a bad integer or float length, 0x2200B / 0x2200C a bad
// decimal precision or scale, 0x29999 a source type the routine does not
// take.
DB_STATUS adu_1int_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into);
DB_STATUS adu_1dec_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into);
DB_STATUS adu_1flt_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into);

// The datatype a front end receives for a database value: fills ev's
// datatype, length, precision and collation (not its data). 4 with no
// error when the type goes out unchanged; 0x2101a a decimal for a front
// end without decimal support.
DB_STATUS adc_dbtoev(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* db, DB_VALUE_DESC* ev);
// External-type slot routine (22) of the built-in types; non-nullable input.
DB_STATUS adc_1dbtoev_varnel(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* db,
                             DB_VALUE_DESC* ev);

// ---------------------------------------------------------------------------
// Service dispatchers. Each maps the datatype to its catalog index (0x22004
// when there is no row), handles the null byte itself and gives the slot
// routine a non-nullable copy. An empty slot is 0x29999.

// Checks a user length (is_usr set: the n of char(n), 0 for types without
// one) or an internal length (is_usr clear: db_length without the null
// byte) and, with `out`, writes the datatype, the converted length, the
// precision and the collation into it. Slot 0.
DB_STATUS adc_lenchk(ADF_SESSION_BLOCK* scb, i4 is_usr, const DB_VALUE_DESC* in,
                     DB_VALUE_DESC* out);
DB_STATUS adc_1lenchk_pkx(ADF_SESSION_BLOCK* scb, i4 is_usr, const DB_VALUE_DESC* in,
                          DB_VALUE_DESC* out);
// A boolean-only length check that no catalog row names.
DB_STATUS adc_2lenchk_bool(ADF_SESSION_BLOCK* scb, i4 is_usr, const DB_VALUE_DESC* in,
                           DB_VALUE_DESC* out);

// Writes the datatype's empty value (NULL for a nullable datatype) into
// v's data; v's datatype and length are the caller's. Slot 3.
DB_STATUS adc_getempty(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v);
DB_STATUS adc_1getempty_pkx(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v);

// *isnull = 1 for a NULL value, else 0.
DB_STATUS adc_isnull(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* isnull);

// *cmp < 0, 0, > 0 as a sorts before, with or after b. NULL sorts after
// every value and equals NULL. 0x23001 for values of different datatypes
// (char and varchar mix). Slot 1.
DB_STATUS adc_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                      i4* cmp);
// Compare slot routines of the numeric, boolean, bit and byte types; both
// values non-nullable and of the routine's own types.
DB_STATUS adc_int_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a,
                          const DB_VALUE_DESC* b, i4* cmp);
DB_STATUS adc_float_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a,
                            const DB_VALUE_DESC* b, i4* cmp);
DB_STATUS adc_dec_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a,
                          const DB_VALUE_DESC* b, i4* cmp);
DB_STATUS adc_bool_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a,
                           const DB_VALUE_DESC* b, i4* cmp);
DB_STATUS adc_bit_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a,
                          const DB_VALUE_DESC* b, i4* cmp);
DB_STATUS adc_byte_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a,
                           const DB_VALUE_DESC* b, i4* cmp);

// 0 when the value is valid for its datatype (a NULL always is); 0x21014
// otherwise. Slot 6.
DB_STATUS adc_valchk(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v);
DB_STATUS adc_1valchk_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v);

// Segment descriptor of a peripheral (long) datatype; 0x22004 for another.
DB_STATUS adc_seglen(ADF_SESSION_BLOCK* scb, i2 type, DB_VALUE_DESC* out);

// ---------------------------------------------------------------------------
// Key literals: the value as a literal of the query language (flags bit 0
// SQL style, else bit 1 QUEL style, else the session's language) and the
// buffer length it needs; both lengths count the closing NUL. A NULL is
// "null". Slots 4 and 5; an empty slot or a refused datatype (the ANSI
// date, time and interval types, decimal) is 0x22004.
DB_STATUS adc_klen(ADF_SESSION_BLOCK* scb, i4 flags, const DB_VALUE_DESC* v, i4* len);
DB_STATUS adc_kcvt(ADF_SESSION_BLOCK* scb, i4 flags, const DB_VALUE_DESC* v, char* text,
                   i4* len);
// X'..' form of `count` bytes: 2 * count + 4 bytes with the NUL.
DB_STATUS ad0_hexform(ADF_SESSION_BLOCK* scb, i4 flags, const u_i1* bytes, i4 count, char* text,
                      i4* len);

// ---------------------------------------------------------------------------
// Key building: a predicate "column operator value" turned into a key type
// and a low and a high key in the column's datatype.
//
//   0  DB_VALUE_DESC kr_value    comparand; data NULL: not known yet
//  24  i16 kr_opid               operator (ADC_OP_*)
//  28  i32 kr_keytype            out: ADC_K*
//  32  DB_VALUE_DESC kr_lokey    data NULL: not wanted
//  56  DB_VALUE_DESC kr_hikey    data NULL: not wanted
//  80  u16 kr_escape, 82 u16 kr_pat_flags: for the LIKE key routines
struct ADF_KEY_REQUEST {
    DB_VALUE_DESC kr_value;
    i2 kr_opid;
    i4 kr_keytype;
    DB_VALUE_DESC kr_lokey;
    DB_VALUE_DESC kr_hikey;
    u_i2 kr_escape;
    u_i2 kr_pat_flags;
};
static_assert(sizeof(ADF_KEY_REQUEST) == 88);
static_assert(offsetof(ADF_KEY_REQUEST, kr_opid) == 24);
static_assert(offsetof(ADF_KEY_REQUEST, kr_keytype) == 28);
static_assert(offsetof(ADF_KEY_REQUEST, kr_lokey) == 32);
static_assert(offsetof(ADF_KEY_REQUEST, kr_hikey) == 56);
static_assert(offsetof(ADF_KEY_REQUEST, kr_escape) == 80);
static_assert(offsetof(ADF_KEY_REQUEST, kr_pat_flags) == 82);

// Operators a key request can carry.
inline constexpr i2 ADC_OP_NE = 0;
inline constexpr i2 ADC_OP_LT = 6;
inline constexpr i2 ADC_OP_LE = 7;
inline constexpr i2 ADC_OP_EQ = 8;
inline constexpr i2 ADC_OP_GT = 9;
inline constexpr i2 ADC_OP_GE = 10;
inline constexpr i2 ADC_OP_ISNULL = 45;
inline constexpr i2 ADC_OP_NOTNULL = 46;
inline constexpr i2 ADC_OP_LIKE = 80;
inline constexpr i2 ADC_OP_NOTLIKE = 81;
inline constexpr i2 ADC_OP_NULLEQ = 117;  // "=" under which NULL equals NULL
inline constexpr i2 ADC_OP_ISFALSE = 222;
inline constexpr i2 ADC_OP_NOTFALSE = 223;
inline constexpr i2 ADC_OP_ISTRUE = 224;
inline constexpr i2 ADC_OP_NOTTRUE = 225;

// Key types.
inline constexpr i4 ADC_KNOMATCH = 1;   // low = highest, high = lowest value
inline constexpr i4 ADC_KEXACT = 2;     // low and high hold the key
inline constexpr i4 ADC_KRANGE = 3;     // the pattern's range
inline constexpr i4 ADC_KHIGHKEY = 4;   // high key only (low = lowest)
inline constexpr i4 ADC_KLOWKEY = 5;    // low key only (high = highest)
inline constexpr i4 ADC_KNOTEQ = 6;     // keys hold the excluded value
inline constexpr i4 ADC_KALLMATCH = 7;  // lowest to highest

inline constexpr i4 E_AD3002_BAD_KEYOP = 0x23002;

// Fills the key type and the wanted keys of `rq`; on success the session's
// error id is cleared. Key values of the column's own type and length
// (integer, float, decimal, money, varneldate, logical keys) are copied;
// others go to the datatype's key-build slot. 0x22004 unknown datatype or a
// non-boolean key for the truth operators, 0x23002 an operator that gives
// no key; a key-build routine's error is returned as it is.
DB_STATUS adc_keybld(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq);
// Turns "> key" into ">= key + step" (low key) and "< key" into "<= key -
// step" (high key) for money, char, varchar, text and integers; the operator
// stays strict when the key is already the type's extreme (or a varying
// value shorter than its key). Other datatypes keep the key and become
// inclusive.
DB_STATUS adc_ixopt(ADF_KEY_REQUEST* rq, i2 type, i4 keylen);

// ---------------------------------------------------------------------------
// Display forms: a value as it is shown in a result table.

inline constexpr i4 E_AD1060_DISPLAY_SHORT = 0x21060;

// Default (column) width and worst-case width of the display text of `v`.
// A nullable type gets its non-nullable widths, the worst one raised to the
// session's NULL text. 0x22004 no display form, 0x22005 a bad length.
DB_STATUS adc_tmlen(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* def_width,
                    i4* worst_width);
// Writes the blank-padded display text of `v` into out's buffer (out's
// length is its capacity; no NUL); *width is the bytes written, never more
// than the capacity. 0x21060 a buffer too short for the text, 0x29999 a
// byte text that does not fit or a decimal that overflows its field.
DB_STATUS adc_tmcvt(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* out, i4* width);
// Right-justifies: width - n blanks (when positive), then the n bytes.
void ad0_printfatt(const char* text, i4 n, i4 width, char* out);

// ---------------------------------------------------------------------------
// Hash images, histograms and the lowest and highest values of a type.

inline constexpr i4 E_AD0117_IS_MINIMUM = 0x20117;
inline constexpr i4 E_AD0118_IS_MAXIMUM = 0x20118;
inline constexpr i4 E_AD0119_IS_NULL = 0x20119;
inline constexpr i4 E_AD1050_NULL_HISTOGRAM = 0x21050;
inline constexpr i4 E_AD3010_BAD_HP_DTLEN = 0x23010;
inline constexpr i4 E_AD3011_BAD_HG_DTID = 0x23011;
inline constexpr i4 E_AD9000_BAD_PARAM = 0x29000;

// The hash image of every NULL: 0xFF 0xFF 0xFF.
extern const u_i1 null_hash[3];

// Writes the bytes a hash is computed over: image's data and length give a
// buffer of at least the value's whole length; on return they describe the
// image, which may point into the value itself. Values equal under
// adc_compare give equal images. 0x23010 a buffer below the value's length.
DB_STATUS adc_hashprep(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* image);
// Sets the histogram datatype, length and precision of a column; hist's
// length on entry is the wanted cell length (0 or less: none). 0x23011 a
// datatype without histograms.
DB_STATUS adc_hg_dtln(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist);
// Writes the histogram cell of a column value (hist as adc_hg_dtln gave);
// 0x21050 for a NULL.
DB_STATUS adc_helem(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist);
// The lowest, highest, default lowest and default highest cell values.
DB_STATUS adc_hmin(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist);
DB_STATUS adc_hmax(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist);
DB_STATUS adc_dhmin(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist);
DB_STATUS adc_dhmax(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist);
// Status 4 with err_id 0x20117 (lowest value), 0x20118 (highest) or 0x20119
// (NULL); otherwise 0 with err_id 0. No descriptor: err_id 0x29000, status 9.
DB_STATUS adc_isminmax(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v);
// Writes the type's lowest value into `min` and its highest into `max`
// (either may be NULL; both of one datatype, else 0x23001). A length of -1
// asks for the length of that value instead; a nullable one is answered
// with the null byte counted. A nullable bound is written as not NULL.
DB_STATUS adc_minmaxdv(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* min, DB_VALUE_DESC* max);

// ---------------------------------------------------------------------------
// Integer arithmetic of mod(integer, integer).

// The remainder of the 64-bit truncating division (its sign is the
// dividend's: 7 mod -3 is 1, -7 mod 3 is -1). A zero divisor raises
// EX_INT_DIVIDE (0x10A63) and gives 0 when the handler continues; the most
// negative value modulo -1 is 0.
i8 ad0_i8mod(i8 dividend, i8 divisor);

// ---------------------------------------------------------------------------
// Result lengths.

// Length routines of instances whose rule code is 999 and 1000 (kept in
// fil_agbegin of their lookup rows).
using ADF_LEN2_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, i4 opid, DB_VALUE_DESC* a1,
                                    DB_VALUE_DESC* a2, DB_VALUE_DESC* result);
using ADF_LENV_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, i4 opid, i4 count, DB_VALUE_DESC** descs);

// Writes result->db_length and db_prec by `rule` from the `count` argument
// descriptors (NULL entries allowed). result->db_datatype is the caller's;
// a nullable one gets the null byte added. 0x22020 unknown rule or
// instance, 0x22021 / 0x22005 a bad argument for a text-form rule, 0x22022
// an unknown needed length (the result then holds -1), 0x29998.
DB_STATUS adi_0calclen(ADF_SESSION_BLOCK* scb, const ADI_RESULT_LEN_RULE* rule, i4 count,
                       DB_VALUE_DESC** args, DB_VALUE_DESC* result);
// The older length-only form for one or two arguments; *length is read as
// the caller-set length by the rules that keep one.
DB_STATUS adi_calclen(ADF_SESSION_BLOCK* scb, const ADI_RESULT_LEN_RULE* rule,
                      const DB_VALUE_DESC* a1, const DB_VALUE_DESC* a2, i4* length);

// ---------------------------------------------------------------------------
// Slot routines of key building, value text forms, hashing, histograms and
// long-value transforms (slot numbers as in ADI_DT_SERVICES).
DB_STATUS adc_1klen_pkx(ADF_SESSION_BLOCK* scb, i4 flags, const DB_VALUE_DESC* v,
                        i4* len);                                                    // 4
DB_STATUS adc_2kcvt_pkx(ADF_SESSION_BLOCK* scb, i4 flags, const DB_VALUE_DESC* v,
                        char* text, i4* len);                                        // 5

DB_STATUS adc_1hashprep_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v,
                            DB_VALUE_DESC* image);                                   // 7
DB_STATUS adc_inplace_hashprep(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v,
                               DB_VALUE_DESC* image);
DB_STATUS adc_vch_hashprep(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v,
                           DB_VALUE_DESC* image);
DB_STATUS adc_1helem_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col,
                         DB_VALUE_DESC* hist);                                       // 8
DB_STATUS adc_1hmin_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col,
                        DB_VALUE_DESC* hist);                                        // 9
DB_STATUS adc_1hmax_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col,
                        DB_VALUE_DESC* hist);                                        // 10
DB_STATUS adc_2dhmin_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col,
                         DB_VALUE_DESC* hist);                                       // 11
DB_STATUS adc_1dhmax_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col,
                         DB_VALUE_DESC* hist);                                       // 12
DB_STATUS adc_1isminmax_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v);        // 13
// The long-value transform: one call moves segment data from the work
// record's input chunk into its output buffer and stops (status 2, err_id
// 0x20002, lo_status telling why) whenever it needs its caller. 0 when the
// value is complete; 0x22004 a type without a transform, 0x27004 a value
// ending inside a character, 0x29999 a bad step. Allocates nothing.
DB_STATUS adc_xform(ADF_SESSION_BLOCK* scb, ADU_REDEEM_WORKSPACE* ws);
DB_STATUS adc_lvch_xform(ADF_SESSION_BLOCK* scb, ADU_REDEEM_WORKSPACE* ws);          // 14
DB_STATUS adc_1hg_dtln_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col,
                           DB_VALUE_DESC* hist);                                     // 15
DB_STATUS adc_1minmaxdv_pkx(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* min,
                            DB_VALUE_DESC* max);                                     // 17
DB_STATUS adc_1tmlen_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* def_width,
                         i4* worst_width);                                           // 20
DB_STATUS adc_2tmcvt_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* out,
                         i4* width);                                                 // 21

// Subsystem-3 routines the catalogs name that are not built yet: each body
// reports 0x29998 with its name. See common/adf/adc/adc_pending.cpp.
extern const char* const adc_pending_routines[];
extern const i4 adc_pending_count;
