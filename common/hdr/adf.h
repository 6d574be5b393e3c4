// The datatype facility's shared types: value descriptors, the session and
// server blocks, the error record, the datatype ids and the catalog rows.
//
// Every routine of the facility (and every SQL function of the function
// library) takes the caller's ADF_SESSION_BLOCK first and answers a status
// class (DB_STATUS): 0 success, 2 more output pending (0x20002 only),
// 4 warning, 5 error, 9 severe. The error number, kind, SQLSTATE and text wait
// in the session block's ADF_ERROR_INFO.
//
// Threads: after adg_startup the catalogs and the server block are read-only
// and shared; a session block belongs to one thread at a time. No locks.
#pragma once

#include "cl/hdr/compat.h"

using DB_STATUS = i4;

// Status classes.
inline constexpr DB_STATUS E_DB_OK = 0;
inline constexpr DB_STATUS E_DB_INFO = 2;
inline constexpr DB_STATUS E_DB_WARN = 4;
inline constexpr DB_STATUS E_DB_ERROR = 5;
inline constexpr DB_STATUS E_DB_SEVERE = 9;

// ---------------------------------------------------------------------------
// Datatype ids. The negated id is the nullable form (one trailing null byte,
// bit 0 set for NULL).
inline constexpr i2 DB_NODT = 0;
inline constexpr i2 DB_DIF_TYPE = 2;      // "QZ_DIFFERENT"
inline constexpr i2 DB_DTE_TYPE = 3;      // varneldate, head of the date family
inline constexpr i2 DB_ADTE_TYPE = 4;     // ansidate
inline constexpr i2 DB_MNY_TYPE = 5;
inline constexpr i2 DB_TMWO_TYPE = 6;
inline constexpr i2 DB_TMW_TYPE = 7;
inline constexpr i2 DB_TME_TYPE = 8;
inline constexpr i2 DB_TSWO_TYPE = 9;
inline constexpr i2 DB_DEC_TYPE = 10;
inline constexpr i2 DB_LOGKEY_TYPE = 11;
inline constexpr i2 DB_TABKEY_TYPE = 12;
inline constexpr i2 DB_PAT_TYPE = 13;
inline constexpr i2 DB_BIT_TYPE = 14;
inline constexpr i2 DB_VBIT_TYPE = 15;
inline constexpr i2 DB_TSW_TYPE = 18;
inline constexpr i2 DB_TSTMP_TYPE = 19;
inline constexpr i2 DB_CHA_TYPE = 20;
inline constexpr i2 DB_VCH_TYPE = 21;
inline constexpr i2 DB_LVCH_TYPE = 22;
inline constexpr i2 DB_BYTE_TYPE = 23;
inline constexpr i2 DB_VBYTE_TYPE = 24;
inline constexpr i2 DB_LBYTE_TYPE = 25;
inline constexpr i2 DB_NCHR_TYPE = 26;
inline constexpr i2 DB_NVCHR_TYPE = 27;
inline constexpr i2 DB_LNVCHR_TYPE = 28;
inline constexpr i2 DB_LNLOC_TYPE = 29;
inline constexpr i2 DB_INT_TYPE = 30;
inline constexpr i2 DB_FLT_TYPE = 31;
inline constexpr i2 DB_CHR_TYPE = 32;
inline constexpr i2 DB_INYM_TYPE = 33;
inline constexpr i2 DB_INDS_TYPE = 34;
inline constexpr i2 DB_LBLOC_TYPE = 35;
inline constexpr i2 DB_LCLOC_TYPE = 36;
inline constexpr i2 DB_TXT_TYPE = 37;
inline constexpr i2 DB_BOO_TYPE = 38;
inline constexpr i2 DB_ALL_TYPE = 39;     // any type, in catalog rows only
inline constexpr i2 DB_LTXT_TYPE = 41;
inline constexpr i2 DB_QUE_TYPE = 42;     // "fe_query"
inline constexpr i2 DB_UTF8_TYPE = 47;
inline constexpr i2 DB_GEOM_TYPE = 56;    // head of the spatial family
inline constexpr i2 DB_POINT_TYPE = 57;
inline constexpr i2 DB_MPOINT_TYPE = 58;
inline constexpr i2 DB_LINE_TYPE = 59;
inline constexpr i2 DB_MLINE_TYPE = 61;
inline constexpr i2 DB_POLY_TYPE = 62;
inline constexpr i2 DB_MPOLY_TYPE = 63;
inline constexpr i2 DB_NBR_TYPE = 64;
inline constexpr i2 DB_GEOMC_TYPE = 65;

// Query languages.
inline constexpr i4 DB_QUEL = 1;
inline constexpr i4 DB_SQL = 2;

// Dense datatype index 1..383 (0: none). Ids 1..127 map to themselves,
// 8192..8319 to 128..255, 16384..16511 to 256..383 (augmented types).
inline constexpr i4 ADI_DT_INDEX_SLOTS = 384;
constexpr i4 ADI_DT_MAP(i4 id) {
    const i4 a = id < 0 ? -id : id;
    if (a >= 1 && a <= 127) return a;
    if (a >= 8192 && a <= 8319) return a - 8064;
    if (a >= 16384 && a <= 16511) return a - 16128;
    return 0;
}

// ---------------------------------------------------------------------------
// One database value.
//
//   0  ptr db_data       value bytes
//   8  i32 db_length     whole value: counts of varying types and the null byte
//  12  i16 db_datatype   negative: nullable form
//  14  i16 db_prec       decimal: precision * 256 + scale; else fraction digits
//  16  i16 db_collation  -1 unset
struct DB_VALUE_DESC {
    void* db_data;
    i4 db_length;
    i2 db_datatype;
    i2 db_prec;
    i2 db_collation;
};
static_assert(sizeof(DB_VALUE_DESC) == 24);
static_assert(offsetof(DB_VALUE_DESC, db_length) == 8);
static_assert(offsetof(DB_VALUE_DESC, db_datatype) == 12);
static_assert(offsetof(DB_VALUE_DESC, db_prec) == 14);
static_assert(offsetof(DB_VALUE_DESC, db_collation) == 16);

// ---------------------------------------------------------------------------
// The error part of the session block, filled by aduErrorFcn.
//
//   0  i32 err_id           status reported (or its replacement)
//   4  i32 err_kind         1 internal, 2 user error
//   8  i32 err_user_number  user error number (kind 2)
//  12  char[5] err_sqlstate not terminated
//  20  i32 err_buffer_size  owner's buffer capacity
//  24  i32 err_text_length
//  32  ptr err_buffer       owner's text buffer (NULL: no text wanted)
//  40  i32 err_lookup_id    message number looked up
//  48  ptr err_file         reporting source name
//  56  i32 err_line
inline constexpr i4 ADF_ERR_INTERNAL = 1;
inline constexpr i4 ADF_ERR_USER = 2;

struct ADF_ERROR_INFO {
    i4 err_id;
    i4 err_kind;
    i4 err_user_number;
    char err_sqlstate[5];
    i4 err_buffer_size;
    i4 err_text_length;
    char* err_buffer;
    i4 err_lookup_id;
    const char* err_file;
    i4 err_line;
};
static_assert(sizeof(ADF_ERROR_INFO) == 64);
static_assert(offsetof(ADF_ERROR_INFO, err_sqlstate) == 12);
static_assert(offsetof(ADF_ERROR_INFO, err_buffer) == 32);
static_assert(offsetof(ADF_ERROR_INFO, err_file) == 48);

// Warning counters, in scb_warn_counts order.
enum ADF_WARN_COUNTER : i4 {
    ADF_WARN_INTDIV = 0,
    ADF_WARN_INTOVF = 1,
    ADF_WARN_FLTDIV = 2,
    ADF_WARN_FLTOVF = 3,
    ADF_WARN_FLTUND = 4,
    ADF_WARN_MNYDIV = 5,
    ADF_WARN_20100 = 6,    // replaced non-printing characters in c values
    ADF_WARN_20102 = 7,    // replaced NUL bytes in text values
    ADF_WARN_DATETOT = 8,  // absolute dates given to date totals (0x20500)
    ADF_WARN_DECDIV = 9,
    ADF_WARN_DECOVF = 10,
    ADF_WARN_COUNTERS = 11
};

// Math-exception modes (scb_math_mode).
inline constexpr u_i2 ADX_IGN_MATHEX = 1;
inline constexpr u_i2 ADX_WRN_MATHEX = 2;
inline constexpr u_i2 ADX_ERR_MATHEX = 3;
inline constexpr u_i2 ADX_IGN_ALL_MATHEX = 4;

struct ADF_SERVER_BLOCK;
struct ADF_QUERY_CONSTANTS;
struct ADU_LOCAL_COLL_TABLE;
struct ADU_UCOLL_TABLE;
struct TM_ZONE_TABLE;

// The datatype session block: one per session, first argument of every
// routine. Fields marked with their default are checked and defaulted by
// adg_init. Offsets are pinned: the runtime copies and stores whole blocks.
struct ADF_SESSION_BLOCK {
    ADF_SERVER_BLOCK* scb_server;
    u_i4 scb_date_format;          // 0..9 (10 "ansi" set by the front end)
    char scb_currency[5];
    u_i4 scb_money_sign;           // 0 leading, 1 trailing, 2 none
    u_i4 scb_money_prec;           // 0..2
    i4 scb_decimal_set;            // 0: not given
    i4 scb_decimal_char;           // '.' or ','
    // Output formats: -1 (0 for a style) asks for the default.
    i4 scb_c_width;
    i4 scb_t_width;
    i4 scb_i1_width;
    i4 scb_i2_width;
    i4 scb_i4_width;
    i4 scb_f4_width;
    i4 scb_f8_width;
    i4 scb_f4_prec;
    i4 scb_f8_prec;
    i4 scb_i8_width;
    i4 scb_outarg_spare;           // read by nothing
    char scb_f4_style;
    char scb_f8_style;
    ADF_ERROR_INFO scb_error;
    i4 scb_warn_counts[ADF_WARN_COUNTERS];
    i4 scb_warn_total;
    u_i2 scb_math_mode;            // ADX_*_MATHEX
    u_i4 scb_query_language;       // DB_QUEL or DB_SQL
    i4 scb_null_len;
    const char* scb_null_string;
    ADF_QUERY_CONSTANTS* scb_query_constants;
    i4 scb_message_language;
    i4 scb_max_string;             // 1..32000
    ADU_LOCAL_COLL_TABLE* scb_local_collation;
    TM_ZONE_TABLE* scb_time_zone;
    u_i4 scb_peer_caps;            // ADF_CAP_*
    i4 scb_max_decimal_prec;
    i4 scb_max_name;
    i2 scb_truncation;             // 1 ignore, 3 fail
    i4 scb_year_cutoff;            // -1 none
    ADU_UCOLL_TABLE* scb_unicode_collation;
    i2 scb_unicode_subs_set;
    char scb_unicode_subs_char;
    i2 scb_nfc;
    i2 scb_date_alias;             // 1 varneldate, 2 ansidate
    u_i1 scb_utf8;
    u_i1 scb_flags;
    i4 scb_wide_dates;
    u_i1 scb_curtime_flags;        // ADU_CT_* (common/hdr/adudate.h)
    char scb_spare[15];            // pads the block to its fixed 320 bytes
};
static_assert(sizeof(ADF_SESSION_BLOCK) == 320);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_currency) == 12);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_c_width) == 36);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_f4_style) == 80);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_error) == 88);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_warn_counts) == 152);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_math_mode) == 200);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_null_string) == 216);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_peer_caps) == 256);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_unicode_collation) == 280);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_utf8) == 296);
static_assert(offsetof(ADF_SESSION_BLOCK, scb_wide_dates) == 300);

// The output formats a session works with: each setting that asks for the
// default (-1, 0 for a style) is the default. Every text form, result length
// and display width reads them through adf_outarg, since a block need not
// have passed adg_init (the runtime's copies, a caller's own); the block
// itself keeps what was asked, which is what the server is told.
struct ADF_OUTARG {
    i4 c_width, t_width, i1_width, i2_width, i4_width, f4_width, f8_width, f4_prec, f8_prec, i8_width;
    char f4_style, f8_style;
};
inline constexpr ADF_OUTARG Adf_outarg_default{6, 6, 6, 6, 13, 11, 11, 3, 3, 22, 'n', 'n'};

inline ADF_OUTARG adf_outarg(const ADF_SESSION_BLOCK* scb) {
    const ADF_OUTARG& d = Adf_outarg_default;
    auto num = [](i4 v, i4 def) { return v == -1 ? def : v; };
    auto style = [](char v, char def) { return v == 0 ? def : v; };
    return ADF_OUTARG{num(scb->scb_c_width, d.c_width),   num(scb->scb_t_width, d.t_width),
                      num(scb->scb_i1_width, d.i1_width), num(scb->scb_i2_width, d.i2_width),
                      num(scb->scb_i4_width, d.i4_width), num(scb->scb_f4_width, d.f4_width),
                      num(scb->scb_f8_width, d.f8_width), num(scb->scb_f4_prec, d.f4_prec),
                      num(scb->scb_f8_prec, d.f8_prec),   num(scb->scb_i8_width, d.i8_width),
                      style(scb->scb_f4_style, d.f4_style), style(scb->scb_f8_style, d.f8_style)};
}

// Stores the formats in the block.
inline void adf_set_outarg(ADF_SESSION_BLOCK* scb, const ADF_OUTARG& f) {
    scb->scb_c_width = f.c_width;
    scb->scb_t_width = f.t_width;
    scb->scb_i1_width = f.i1_width;
    scb->scb_i2_width = f.i2_width;
    scb->scb_i4_width = f.i4_width;
    scb->scb_f4_width = f.f4_width;
    scb->scb_f8_width = f.f8_width;
    scb->scb_f4_prec = f.f4_prec;
    scb->scb_f8_prec = f.f8_prec;
    scb->scb_i8_width = f.i8_width;
    scb->scb_f4_style = f.f4_style;
    scb->scb_f8_style = f.f8_style;
}

// Width, precision and style of a float of `len` bytes; false for a length
// other than 4 or 8.
struct ADF_FLOAT_FORMAT {
    i4 width, prec;
    char style;
};
inline bool adf_float_format(const ADF_SESSION_BLOCK* scb, i4 len, ADF_FLOAT_FORMAT* out) {
    if (len != 4 && len != 8) return false;
    const ADF_OUTARG f = adf_outarg(scb);
    *out = len == 4 ? ADF_FLOAT_FORMAT{f.f4_width, f.f4_prec, f.f4_style}
                    : ADF_FLOAT_FORMAT{f.f8_width, f.f8_prec, f.f8_style};
    return true;
}

// Width of an integer of `len` bytes; false for a length other than 1, 2, 4
// or 8.
inline bool adf_int_width(const ADF_SESSION_BLOCK* scb, i4 len, i4* width) {
    const ADF_OUTARG f = adf_outarg(scb);
    switch (len) {
    case 1: *width = f.i1_width; return true;
    case 2: *width = f.i2_width; return true;
    case 4: *width = f.i4_width; return true;
    case 8: *width = f.i8_width; return true;
    default: return false;
    }
}

// scb_peer_caps bits.
inline constexpr u_i4 ADF_CAP_DECIMAL = 0x1;
inline constexpr u_i4 ADF_CAP_BITS = 0x2;
inline constexpr u_i4 ADF_CAP_BYTES = 0x4;
inline constexpr u_i4 ADF_CAP_LONG = 0x8;
inline constexpr u_i4 ADF_CAP_INT8 = 0x10;
inline constexpr u_i4 ADF_CAP_LEVEL68 = 0x40;

// ---------------------------------------------------------------------------
// Head of the facility's control blocks.
//
//   0  ptr hdr_next, 8 ptr hdr_prev, 16 i64 hdr_size, 24 i16 hdr_type,
//  26  i16 hdr_reserved, 32 i64 hdr_owner[2], 48 u32 hdr_id
struct ADF_BLOCK_HEADER {
    void* hdr_next;
    void* hdr_prev;
    i8 hdr_size;
    i2 hdr_type;
    i2 hdr_reserved;
    i8 hdr_owner[2];
    u_i4 hdr_id;
};
static_assert(sizeof(ADF_BLOCK_HEADER) == 56);
static_assert(offsetof(ADF_BLOCK_HEADER, hdr_type) == 24);
static_assert(offsetof(ADF_BLOCK_HEADER, hdr_id) == 48);

inline constexpr i2 ADF_SRV_TYPE = 0xCAD;
inline constexpr u_i4 ADF_SRV_ID = 0xADFADF;
inline constexpr i2 ADF_STARTUP_INFO_TYPE = 0x2775;
inline constexpr u_i4 ADF_STARTUP_INFO_ID = 0xADFDB1;
inline constexpr i2 ADF_POP_TYPE = 0x2001;

// One information request of the front end, answered by adu_dbmsinfo.
using ADF_DBMSINFO_ROUTINE = DB_STATUS (*)(void* row, DB_VALUE_DESC* in, DB_VALUE_DESC* out,
                                           ADF_ERROR_INFO* err);
struct ADF_DBMSINFO_ROW {
    ADF_DBMSINFO_ROUTINE dbi_routine;  // must not be NULL
    char dbi_name[32];                 // lower-cased in place by adg_startup
    i4 dbi_flags;
    i4 dbi_in_length;                  // must be 0
    i2 dbi_in_type;                    // must be 7
    i4 dbi_length;
    i2 dbi_type;                       // 20, 21, 30, 31, 32 or 37
};

struct ADF_STARTUP_INFO {
    ADF_BLOCK_HEADER si_header;        // type 0x2775, id 0xADFDB1
    i4 si_count;
    ADF_DBMSINFO_ROW* si_rows;
};

struct ADF_QUERY_CONSTANT_SLOT {
    ADF_DBMSINFO_ROW* qc_row;  // row answering the constant, or NULL
    i4 qc_bit;                 // 1 << slot
};
inline constexpr i4 ADF_QUERY_CONSTANT_COUNT = 11;

// The operation block handed to the peripheral-operation routine (slot 1 of
// the fexi table) with an operation code: 513 describe, 514 get segment,
// 515 put segment, 516 delete, 517 copy, 518 free temporaries, 519 coupon to
// locator, 520 locator to coupon, 521 end a get sequence, 522 free a locator.
//
//   0  header (size 136, type 0x2001, id "#POP")   56 u32 pop_error
//  60  20 bytes unused   80 i32 pop_flags   84 i32 pop_option
//  88  i32 pop_segno_high   92 i32 pop_segno   96 ptr pop_value
// 104  ptr pop_segment   112 ptr pop_underlying   120 i64 pop_continuation
// 128  i64 0
struct ADF_PERIPH_OP_BLOCK {
    ADF_BLOCK_HEADER pop_header;
    u_i4 pop_error;            // 0x27001: no segment follows
    char pop_unused[20];
    i4 pop_flags;              // 1 first call, 2 last segment, 4 positioned fetch
    i4 pop_option;
    i4 pop_segno_high;
    i4 pop_segno;
    DB_VALUE_DESC* pop_value;
    DB_VALUE_DESC* pop_segment;
    DB_VALUE_DESC* pop_underlying;
    i8 pop_continuation;
    i8 pop_spare;
};
static_assert(sizeof(ADF_PERIPH_OP_BLOCK) == 136);
static_assert(offsetof(ADF_PERIPH_OP_BLOCK, pop_error) == 56);
static_assert(offsetof(ADF_PERIPH_OP_BLOCK, pop_flags) == 80);
static_assert(offsetof(ADF_PERIPH_OP_BLOCK, pop_value) == 96);
static_assert(offsetof(ADF_PERIPH_OP_BLOCK, pop_continuation) == 120);

// Externally implemented functions: nine slots, none filled in this program.
using ADF_FEXI_ROUTINE = DB_STATUS (*)(i4 op, ADF_PERIPH_OP_BLOCK* pop);
struct ADF_FEXI_SLOT {
    i4 fexi_index;
    ADF_FEXI_ROUTINE fexi_routine;
};
static_assert(sizeof(ADF_FEXI_SLOT) == 16);
inline constexpr i4 ADF_FEXI_SLOTS = 9;
inline constexpr i4 ADF_FEXI_PERIPH = 1;   // slot of the peripheral-operation routine
struct ADF_FEXI_TABLE {
    ADF_FEXI_SLOT fexi_slot[ADF_FEXI_SLOTS];
};

// Trace vector: 128 trace points and 8 value slots.
inline constexpr i4 ADF_TRACE_POINTS = 128;
inline constexpr i4 ADF_TRACE_VALUES = 8;
struct ADF_TRACE_VECTOR {
    i4 tv_highest;     // 127
    i4 tv_base;        // 0
    i4 tv_values;      // 8
    u_i1* tv_bits;     // -> tv_bit_array
    i4* tv_value;      // -> tv_value_array
    u_i1 tv_bit_array[ADF_TRACE_POINTS / 8];
    i4 tv_value_array[ADF_TRACE_VALUES];
};

struct ADI_DT_ROW;
struct ADI_OP_ROW;
struct ADI_FI_ROW;
struct ADI_FI_LOOKUP_ROW;
struct ADI_COERCION_PAIR;
struct ADU_CHARSET_MAP;

// fi_type codes, and the seven group-start slots by fi_type - 1.
inline constexpr i4 ADI_COMPARISON = 1;
inline constexpr i4 ADI_OPERATOR = 2;
inline constexpr i4 ADI_AGG_FUNC = 3;
inline constexpr i4 ADI_NORM_FUNC = 4;
inline constexpr i4 ADI_PRED_FUNC = 5;
inline constexpr i4 ADI_COERCION = 6;
inline constexpr i4 ADI_COPY_COERCION = 7;

// Server-block flags.
inline constexpr u_i4 ADF_SRV_FLAG_CALLER = 0x2;
inline constexpr u_i4 ADF_SRV_FLAG_UTF8 = 0x4;
inline constexpr u_i4 ADF_SRV_FLAG_MULTIBYTE = 0x8;

// The process-wide server block (Adf_globs). The caller allocates
// adg_srv_size() bytes; the fixed part below is followed by the fexi table,
// the datatype-catalog copy, the datatype index and the coercion region,
// each on an 8-byte boundary.
struct ADF_SERVER_BLOCK {
    ADF_BLOCK_HEADER srv_header;
    i4 srv_instance;
    i4 srv_dt_bytes;
    ADI_DT_ROW* srv_dt_table;
    ADI_DT_ROW** srv_dt_index;             // ADI_DT_INDEX_SLOTS slots
    i4 srv_op_bytes;
    const ADI_OP_ROW* srv_op_table;
    ADI_COERCION_PAIR* srv_coercions;
    i4 srv_coercion_count;
    i4 srv_fi_bytes;
    const ADI_FI_ROW* srv_fi_table;
    i4 srv_fil_bytes;
    const ADI_FI_LOOKUP_ROW* srv_fil_table;
    i4 srv_group_start[7];                 // by fi_type - 1; -1: none
    i4 srv_fi_count;
    i2 srv_fi_max;
    i2 srv_fi_builtin_max;
    i4 srv_dbmsinfo_count;
    ADF_DBMSINFO_ROW* srv_dbmsinfo;
    ADF_QUERY_CONSTANT_SLOT srv_query_constants[ADF_QUERY_CONSTANT_COUNT];
    ADF_FEXI_TABLE* srv_fexi;
    ADF_TRACE_VECTOR srv_trace;
    f4 srv_f4_one_plus;
    f4 srv_f4_eps;
    f4 srv_f4_one_minus;
    f8 srv_f8_one_plus;
    f8 srv_f8_eps;
    f8 srv_f8_one_minus;
    i4 srv_fi_ext_base;
    u_i4 srv_flags;
    ADU_CHARSET_MAP* srv_unicode_map;
};

// ---------------------------------------------------------------------------
// Routine types of the catalogs.

struct ADF_KEY_REQUEST;
struct ADF_AGG_WORKSPACE;
struct ADU_REDEEM_WORKSPACE;

// Service slots of a datatype row (the per-datatype routines behind the
// adc_* dispatchers). Each slot has its own signature.
using ADF_LENCHK_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, i4 is_usr, const DB_VALUE_DESC* in,
                                      DB_VALUE_DESC* out);
using ADF_COMPARE_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*,
                                       const DB_VALUE_DESC*, i4* cmp);
using ADF_KEYBLD_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, ADF_KEY_REQUEST*);
using ADF_GETEMPTY_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*);
using ADF_KLEN_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, i4 flags, const DB_VALUE_DESC*, i4* len);
using ADF_KCVT_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, i4 flags, const DB_VALUE_DESC*, char* text,
                                    i4* len);
using ADF_VALCHK_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*);
using ADF_HASHPREP_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC* value,
                                        DB_VALUE_DESC* image);
using ADF_HG_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC* column,
                                  DB_VALUE_DESC* histogram);
using ADF_ISMINMAX_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*);
using ADF_XFORM_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, ADU_REDEEM_WORKSPACE*);
using ADF_SEGLEN_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, i2 type, DB_VALUE_DESC* out);
using ADF_MINMAXDV_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC* min, DB_VALUE_DESC* max);
using ADF_TMLEN_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*, i4* def_width,
                                     i4* worst_width);
using ADF_TMCVT_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*, DB_VALUE_DESC* out,
                                     i4* width);
using ADF_DBTOEV_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC* db,
                                      DB_VALUE_DESC* ev);
using ADF_SPARE_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*);

// The 25 slots, in slot order 0..24 (slot numbers in the comments).
struct ADI_DT_SERVICES {
    ADF_LENCHK_FUNC lenchk;        // 0
    ADF_COMPARE_FUNC compare;      // 1
    ADF_KEYBLD_FUNC keybld;        // 2
    ADF_GETEMPTY_FUNC getempty;    // 3
    ADF_KLEN_FUNC klen;            // 4
    ADF_KCVT_FUNC kcvt;            // 5
    ADF_VALCHK_FUNC valchk;        // 6
    ADF_HASHPREP_FUNC hashprep;    // 7
    ADF_HG_FUNC helem;             // 8
    ADF_HG_FUNC hmin;              // 9
    ADF_HG_FUNC hmax;              // 10
    ADF_HG_FUNC dhmin;             // 11
    ADF_HG_FUNC dhmax;             // 12
    ADF_ISMINMAX_FUNC isminmax;    // 13
    ADF_XFORM_FUNC xform;          // 14
    ADF_HG_FUNC hg_dtln;           // 15
    ADF_SEGLEN_FUNC seglen;        // 16
    ADF_MINMAXDV_FUNC minmaxdv;    // 17
    ADF_SPARE_FUNC spare18;        // 18
    ADF_SPARE_FUNC spare19;        // 19
    ADF_TMLEN_FUNC tmlen;          // 20
    ADF_TMCVT_FUNC tmcvt;          // 21
    ADF_DBTOEV_FUNC dbtoev;        // 22
    ADF_SPARE_FUNC spare23;        // 23
    ADF_SPARE_FUNC spare24;        // 24
};
static_assert(sizeof(ADI_DT_SERVICES) == 25 * sizeof(void*));

// A function-instance routine. The lookup table keeps it as a generic
// pointer; a caller converts it back to the form the instance is called in
// (ADF_FI_FUNC0..4 by argument count, with a work-space descriptor before
// the result when fi_flags has 0x4; ADF_FI_FUNCV for fi_flags 0x2;
// ADF_FI_CMPFUNC for a COMPARISON routine; the aggregate forms).
using ADF_ROUTINE = void (*)();  // generic: matches every routine type
using ADF_FI_FUNC0 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC* res);
using ADF_FI_FUNC1 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC* res);
using ADF_FI_FUNC2 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*,
                                   DB_VALUE_DESC* res);
using ADF_FI_FUNC3 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*,
                                   DB_VALUE_DESC*, DB_VALUE_DESC* res);
using ADF_FI_FUNC4 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*,
                                   DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC* res);
using ADF_FI_FUNCV = DB_STATUS (*)(ADF_SESSION_BLOCK*, i4 count, DB_VALUE_DESC** args);
using ADF_FI_CMPFUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*, i4* cmp);
using ADF_AGBEGIN_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE*);
using ADF_AGNEXT_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, ADF_AGG_WORKSPACE*);
using ADF_AGEND_FUNC = DB_STATUS (*)(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE*, DB_VALUE_DESC* res);

// The state of one aggregate between its begin, next and end routines, in
// the caller's data. The interpreter reads the fi id, the next routine and
// the count; the rest belongs to the aggregate routines.
//
//    0 i16 fi id (stored by the caller before the begin)
//    8 next routine, 16 end routine (filled by the begin routine)
//   24 i32 count of values taken
//   32 DB_VALUE_DESC work value (data: room the interpreter provides)
//   56 i32 status union of the dates seen
//   60 i32 empty-seen flag
//   64 i32 month total
//   72 i64 integer total   | f64 sum of x      (the statistics block
//   80 f64 float total     | f64 sum of y       begins at 72)
//   88 f64 sum of x squared, 96 f64 sum of y squared, 104 f64 sum of x times y
//  112 i32 pair count
struct ADF_AGG_WORKSPACE {
    i2 ag_fi;
    ADF_ROUTINE ag_next;
    ADF_ROUTINE ag_end;
    i4 ag_count;
    DB_VALUE_DESC ag_work;
    i4 ag_status;
    i4 ag_empty_seen;
    i4 ag_months;
    union {
        i8 ag_itotal;
        f8 ag_sx;
    };
    union {
        f8 ag_ftotal;
        f8 ag_sy;
    };
    f8 ag_sxx;
    f8 ag_syy;
    f8 ag_sxy;
    i4 ag_pairs;
};
static_assert(offsetof(ADF_AGG_WORKSPACE, ag_next) == 8);
static_assert(offsetof(ADF_AGG_WORKSPACE, ag_count) == 24);
static_assert(offsetof(ADF_AGG_WORKSPACE, ag_work) == 32);
static_assert(offsetof(ADF_AGG_WORKSPACE, ag_status) == 56);
static_assert(offsetof(ADF_AGG_WORKSPACE, ag_itotal) == 72);
static_assert(offsetof(ADF_AGG_WORKSPACE, ag_ftotal) == 80);
static_assert(offsetof(ADF_AGG_WORKSPACE, ag_pairs) == 112);
static_assert(sizeof(ADF_AGG_WORKSPACE) == 120);

template <class F>
inline ADF_ROUTINE adf_routine(F f) {
    return reinterpret_cast<ADF_ROUTINE>(f);
}
template <class F>
inline F adf_routine_as(ADF_ROUTINE r) {
    return reinterpret_cast<F>(r);
}

// ---------------------------------------------------------------------------
// Catalog rows.

// Datatype row. dt_quel_into / dt_sql_into: bit i = dense index i.
inline constexpr i4 ADI_DT_SET_BYTES = ADI_DT_INDEX_SLOTS / 8;
struct ADI_DT_ROW {
    char dt_name[32];               // NUL-padded, not terminated at 32
    i2 dt_id;
    i2 dt_family;                   // 0 none; 3 dates; 56 spatial
    u_i4 dt_stat;                   // AD_DT_*
    u_i1 dt_quel_into[ADI_DT_SET_BYTES];
    u_i1 dt_sql_into[ADI_DT_SET_BYTES];
    ADI_COERCION_PAIR* dt_coercions;
    i4 dt_length_syntax;
    i4 dt_default_length;
    i4 dt_default_prec;
    i4 dt_default_scale;
    i2 dt_underlying;
    ADI_DT_SERVICES dt_services;
};

// dt_stat bits.
inline constexpr u_i4 AD_DT_IMPLICIT = 0x1;      // coercible during resolution
inline constexpr u_i4 AD_DT_HIST = 0x2;
inline constexpr u_i4 AD_DT_RANKUP = 0x4;
inline constexpr u_i4 AD_DT_EXTERN8 = 0x8;
inline constexpr u_i4 AD_DT_EXTERN10 = 0x10;
inline constexpr u_i4 AD_DT_PERIPHERAL = 0x100;
inline constexpr u_i4 AD_DT_LOCATOR = 0x400;

// Operator row; the instances are op_cntfi consecutive fi rows from
// op_first_fi. End row: op_id -1, empty name.
inline constexpr i4 ADI_PREFIX = 1;
inline constexpr i4 ADI_POSTFIX = 2;
inline constexpr i4 ADI_INFIX = 3;
struct ADI_OP_ROW {
    char op_name[32];
    i2 op_id;
    i4 op_type;
    i4 op_use;
    i4 op_qlangs;       // bit 1 QUEL, bit 2 SQL
    i4 op_systems;
    i4 op_cntfi;
    i4 op_first_fi;     // -1 with no instance
};

// Result-length rule of a function instance (codes in the result-length part).
struct ADI_RESULT_LEN_RULE {
    i4 lr_code;
    i4 lr_length;
    i2 lr_prec;
};

// Function-instance row. End row: fi_id -99.
struct ADI_FI_ROW {
    i2 fi_id;
    i2 fi_cmplmnt;      // complementary comparison, -1 none
    i4 fi_type;         // ADI_COMPARISON .. ADI_COPY_COERCION
    u_i4 fi_flags;      // ADI_F*
    i2 fi_opid;         // -1 for most coercions
    ADI_RESULT_LEN_RULE fi_lenrule;
    i4 fi_work_size;    // bytes of work space with ADI_F4_WORKSPACE
    i2 fi_null_pre;     // -2000..-2005
    i2 fi_numargs;
    i2 fi_dtresult;
    i2 fi_dtarg1;
    i2 fi_dtarg2;
    i2 fi_dtarg3;
    i2 fi_dtarg4;
};
inline constexpr i2 ADI_FI_END_ID = -99;

// fi_flags bits read by this system.
inline constexpr u_i4 ADI_F2_VARARGS_CALL = 0x2;     // called as (count, array)
inline constexpr u_i4 ADI_F4_WORKSPACE = 0x4;
inline constexpr u_i4 ADI_F64_ALLNOTNAT = 0x40;
inline constexpr u_i4 ADI_F80_VARFI = 0x80;
inline constexpr u_i4 ADI_F200_RES1STARG = 0x200;
inline constexpr u_i4 ADI_F400_RES2NDARG = 0x400;
inline constexpr u_i4 ADI_F800_STRCOMPAT = 0x800;
inline constexpr u_i4 ADI_F1000_QUELONLY = 0x1000;   // not available under SQL
inline constexpr u_i4 ADI_F2000_SQLONLY = 0x2000;    // not available under QUEL
inline constexpr u_i4 ADI_F10000_EXACT1 = 0x10000;
inline constexpr u_i4 ADI_F20000_EXACT2 = 0x20000;

// Lookup row n describes fi id n.
struct ADI_FI_LOOKUP_ROW {
    const ADI_FI_ROW* fil_fi;       // NULL: no instance has this id
    ADF_ROUTINE fil_routine;        // NULL: performed inline
    ADF_ROUTINE fil_agbegin;
    ADF_ROUTINE fil_agend;
};

// One coercion pair; the table is sorted by (from, into), ends {0, 0, -1}.
struct ADI_COERCION_PAIR {
    i2 cp_from;
    i2 cp_into;
    i2 cp_fi;
};
static_assert(sizeof(ADI_COERCION_PAIR) == 6);

// ---------------------------------------------------------------------------
// Process state and start-up (adg).

extern ADF_SERVER_BLOCK* Adf_globs;
extern i4 adg_startup_instances;

// Bytes the caller must allocate for the server block.
i4 adg_srv_size();
// Builds `block` (at least adg_srv_size() bytes); info may be NULL; flag 0
// from the front end. 0, or 9 (short block, bad dbmsinfo row, catalog
// inconsistency), 5 (function-instance catalog out of order), or the
// status of the "default" map load.
DB_STATUS adg_startup(ADF_SERVER_BLOCK* block, i4 size, ADF_STARTUP_INFO* info, i4 flag);
// Validates and defaults a session block; errors through aduErrorFcn.
DB_STATUS adg_init(ADF_SESSION_BLOCK* scb);
DB_STATUS adg_shutdown();
DB_STATUS adg_setnfc(ADF_SESSION_BLOCK* scb);
DB_STATUS adg_init_unimap();
DB_STATUS adg_clean_unimap();
void adg_vlup_setnull(DB_VALUE_DESC* v);

// Bound buffers (32,001 bytes each, made by the first start-up).
inline constexpr i4 ADF_BOUND_LEN = 32000;
extern char* Chr_min;
extern char* Chr_max;
extern char* Cha_min;
extern char* Cha_max;
extern char* Txt_max;
extern char* Vch_min;
extern char* Vch_max;
extern char* Lke_min;
extern char* Lke_max;
extern char* Bit_min;
extern char* Bit_max;

// ---------------------------------------------------------------------------
// Error reporter and arithmetic-exception mapping (adu / adx).

struct EX_SIGNAL_INFO;

// Reports status `number` into scb->scb_error: kind, user number, SQLSTATE
// and text from the message files. `count` values follow as (i32 length,
// pointer) pairs: 0, 2, 4 or 6. Returns the status class of `number`.
DB_STATUS aduErrorFcn(ADF_SESSION_BLOCK* scb, i4 number, const char* file, i4 line, i4 count,
                      ...);
DB_STATUS adu_errorNV(ADF_SESSION_BLOCK* scb, i4 number, i4 count, ...);
DB_STATUS adu_ome_error(ADF_SESSION_BLOCK* scb, i4 number, const char* text);
// Status class of a status number (0, 2 for 0x20002, 4, 5, 9).
DB_STATUS adu_status_class(i4 number);

DB_STATUS adx_handler(ADF_SESSION_BLOCK* scb, EX_SIGNAL_INFO* info);
DB_STATUS adx_chkwarn(ADF_SESSION_BLOCK* scb);
