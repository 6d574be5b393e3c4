// Long values: the in-row form that travels through the datatype facility,
// the operation codes of the peripheral-operation routine (slot 1 of the
// fexi table), the work-space record of the long-value functions and the
// routines built on them.
//
// The bytes of a long value live outside the row; the peripheral-operation
// routine, which belongs to the host that embeds the facility, hands them
// out one segment at a time. This program installs no such routine, so
// every operation on a non-empty long value ends with an error here; the
// tests install an in-memory store (tools/testsupport/lo_store.h).
//
// In-row form (ADF_PERIPHERAL_VALUE, 32 bytes, the db_data of a long value):
//
//   0 i32 per_tag          1 for a value made by the long-value routines
//   4 i32 per_length_high  always 0 for the values made here
//   8 i32 per_length_low   characters, bytes or UCS-2 units
//  12 20 bytes coupon      opaque: only the peripheral routine reads it
//
// A value is empty when both length words are 0; an empty value is never
// handed to the routine and is copied as its 32 bytes.
//
// No locks; each routine works in its caller's work space and blocks.
#pragma once

#include <cstddef>

#include "common/hdr/adf.h"

struct ADF_COUPON {
    char cpn_bytes[20];
};
static_assert(sizeof(ADF_COUPON) == 20);

struct ADF_PERIPHERAL_VALUE {
    i4 per_tag;
    i4 per_length_high;
    i4 per_length_low;
    ADF_COUPON per_coupon;
};
static_assert(sizeof(ADF_PERIPHERAL_VALUE) == 32);
static_assert(offsetof(ADF_PERIPHERAL_VALUE, per_length_low) == 8);
static_assert(offsetof(ADF_PERIPHERAL_VALUE, per_coupon) == 12);

inline constexpr i4 ADF_PERIPHERAL_SIZE = 32;
inline constexpr i4 ADF_PER_TAG = 1;           // per_tag of values made here
inline constexpr i4 ADF_LOCATOR_SIZE = 16;     // 17 with the null byte

// Operation codes of the peripheral-operation routine.
enum ADF_PERIPH_OP : i4 {
    ADP_INFORMATION = 513,   // describe: the segment length
    ADP_GET = 514,           // next (or a positioned) segment
    ADP_PUT = 515,           // store a segment
    ADP_DELETE = 516,
    ADP_COPY = 517,          // copy a whole long value
    ADP_FREE_OBJECTS = 518,  // free temporary objects
    ADP_CPN_TO_LOCATOR = 519,
    ADP_LOCATOR_TO_CPN = 520,
    ADP_FREE_NONSESS = 521,  // end a get sequence
    ADP_FREE_LOCATOR = 522,
};

// pop_flags.
inline constexpr i4 ADP_C_BEGIN_MASK = 1;      // first call of a get or put sequence
inline constexpr i4 ADP_C_END_MASK = 2;        // last segment of a put; with 514: close
inline constexpr i4 ADP_C_RANDOM_MASK = 4;     // positioned fetch of pop_segno
// pop_error: no segment follows this one.
inline constexpr u_i4 E_AD7001_ADP_NONEXT = 0x27001;
// Statuses of the long-value routines (texts in messages/adulo.msg and,
// for 0x22094, ad_user.msg).
inline constexpr i4 E_AD2094_INVALID_LOCATOR = 0x22094;    // 520 failed
inline constexpr i4 E_AD7003_ADP_BAD_RECON = 0x27003;      // the redeem's transform failed
inline constexpr i4 E_AD7004_ADP_BAD_LENGTH = 0x27004;     // redeem progress beyond or short of the length
inline constexpr i4 E_AD7013_ADP_CPN_TO_LOCATOR = 0x27013; // 519 failed

// Filter states, written by a filter routine and read by the loop.
inline constexpr i4 ADU_LO_SEG_DONE = 0;       // segment used up, output ready
inline constexpr i4 ADU_LO_SEG_SKIP = 2;       // segment used up, nothing to store
inline constexpr i4 ADU_LO_MORE_OUT = 3;       // output ready, input not finished
inline constexpr i4 ADU_LO_FINISHED = 4;       // output ready, nothing more wanted
inline constexpr i4 ADU_LO_FINISHED_NONE = 6;  // nothing more wanted, nothing to store

// Context of the coercion filter: what converts a segment, into what, and
// converted bytes that did not fit the last output segment.
using ADU_LO_CONVERT = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*);
struct ADU_LO_COERCE_CTX {
    ADU_LO_CONVERT cvt_routine;
    DB_VALUE_DESC cvt_target;   // the whole output area
    char* cvt_pending;          // converted bytes not yet stored
    i4 cvt_pending_bytes;
    i4 cvt_unit;                // 1, or 2 for nvarchar segments
};

// The record at the start of a long-value function's work space; the input
// and output segment areas follow it.
struct ADU_LO_WORKSPACE {
    ADU_LO_COERCE_CTX* adw_coerce;     // used by the coercion filter
    DB_VALUE_DESC adw_fragment;        // input segment: input area, segment length and type
    DB_VALUE_DESC adw_under_dv;        // segment datatype (pop_underlying of adw_adc)
    DB_VALUE_DESC adw_out_fragment;    // output segment: output area, its room, result's segment type
    ADF_PERIPH_OP_BLOCK adw_adc;       // prepared by the set-up
    i4 adw_reslen_high;                // result length, kept by the filters
    i4 adw_reslen_low;
    i4 adw_state;                      // filter state
    i4 adw_in_size;
    char* adw_in_area;
    i4 adw_out_size;
    char* adw_out_area;
    i4 adw_skip;                       // characters still to skip or to take
    i4 adw_limit;                      // characters to deliver; 0: to the end
    i4 adw_octets;                     // bytes delivered (UTF-8 sessions)
    i8 adw_continuation;               // pop_continuation between two filter runs
};
static_assert(sizeof(ADU_LO_WORKSPACE) % 8 == 0);

// Work-space sizes the catalog gives the long-value functions.
inline constexpr i4 ADU_LO_WS_FUNC = 4648;
inline constexpr i4 ADU_LO_WS_SUBSTRLEN = 5280;
inline constexpr i4 ADU_LO_WS_COERCE = 6656;

// A filter routine: reads the input segment, writes the output segment (its
// db_length the room on entry, the bytes written on return), sets adw_state.
using ADU_LO_FILTER = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC* in, DB_VALUE_DESC* out,
                                    ADU_LO_WORKSPACE* ws);

// True for a long type (peripheral attribute); the id's sign is ignored.
bool adu_is_long(i2 type);
// True for a value whose length words are both 0.
bool adu_lo_empty(const DB_VALUE_DESC* v);
// The peripheral-operation routine of the session's server, or null.
ADF_FEXI_ROUTINE adu_lo_routine(const ADF_SESSION_BLOCK* scb);
// Clears `pop` and gives it its header (size 136, type 0x2001, "#POP").
void adu_lo_init_pop(ADF_PERIPH_OP_BLOCK* pop);

DB_STATUS adu_lo_setup_workspace(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* res,
                                 DB_VALUE_DESC* work, i4 divisor);
DB_STATUS adu_0lo_setup_workspace(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* work);
DB_STATUS adu_lo_filter(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* res, ADU_LO_FILTER filter,
                        ADU_LO_WORKSPACE* ws, i4 flags, ADF_PERIPH_OP_BLOCK* in_pop);
DB_STATUS adu_getseg(ADF_SESSION_BLOCK* scb, ADF_PERIPH_OP_BLOCK* pop, char** start, char** end, i4* last,
                     i4 segno);
DB_STATUS adu_opz_skip(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADU_LO_WORKSPACE* ws, i4 offset, i4* skipped,
                       i4* segno);
DB_STATUS adu_lo_delete(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v);
// The release operations answer the routine's status as it comes (0x29999
// through no session when none is installed: they report nothing).
DB_STATUS adu_free_objects(i8 handle, i4 number);
DB_STATUS adu_free_locator(i8 handle, DB_VALUE_DESC* locator);
DB_STATUS adu_long_unorm(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res);
DB_STATUS adu_long_coerce_slave(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* out,
                                ADU_LO_WORKSPACE* ws);
