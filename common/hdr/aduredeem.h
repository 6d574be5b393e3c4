// The work record of one long-value redeem: kept by the caller between the
// redeem's calls, and read and written by the datatype's transform service
// (adc_xform), which copies segment data into the caller's output pieces.
//
// Fields in order. The redeem's own part comes first; the transform's
// fields start at lo_datatype (the value tag and the output tag sit between
// its flags and its counters); the segment area follows the record.
#pragma once

#include "common/hdr/adf.h"

struct ADU_REDEEM_WORKSPACE {
    i4 rdm_phase;              // 0 new, 1 first piece did not fit, 2 data, 3 trailer left
    i4 rdm_nullable;           // the long value's type is nullable
    i4 rdm_length_high;        // copied from the value
    i4 rdm_length_low;
    i4 rdm_short_form;         // the diagnostic short form of the stream
    i4 rdm_short_budget;
    i4 rdm_short_written;
    i4 rdm_no_more_input;
    DB_VALUE_DESC rdm_segment;     // the segment the peripheral routine delivers
    DB_VALUE_DESC rdm_underlying;  // the segment datatype
    ADF_PERIPH_OP_BLOCK rdm_pop;

    // The transform's fields. lo_status is the exchange word: the caller
    // sets 1 start, 2 more input, 3 output emptied, 5 go on after a segment
    // end, 7 output emptied after a stop for want of room for a count; the
    // transform leaves 2 input exhausted, 3 output full, 5 segment ended,
    // 7 no room to begin a counted piece, 8 one byte left for a UCS-2 unit.
    i2 lo_datatype;            // 22, 25, 28 or another long type; negative: nullable
    i4 lo_in_counted;          // each input segment begins with a 2-byte length
    i4 lo_out_counted;         // each output piece begins with a 2-byte count
    i4 rdm_value_tag;
    i4 rdm_output_tag;         // 2
    i4 lo_aux_count;           // cleared when a transform starts
    i4 lo_done;                // units delivered: bytes, or UCS-2 units
    i4 lo_status;
    i4 lo_in_offset;           // bytes consumed of the current input chunk
    i4 lo_in_length;           // bytes in the chunk
    const char* lo_in_data;
    i4 lo_out_used;            // bytes used of the output buffer
    i4 lo_out_size;
    char* lo_out_data;
    i4 lo_step;                // 0 start .. 4 end of value; negated while suspended
    i4 lo_remaining;           // bytes still to take in the current step
    i4 lo_count_pos;           // output position of the current piece's count
    i4 lo_piece_bytes;         // bytes in the current output piece
    i4 lo_ucs2_bytes;          // UCS-2 bytes delivered (long nvarchar)
    i4 lo_seg_length;          // bytes of the current input segment
    u_i1 lo_held_count;        // 0 or 1 byte held back
    u_i1 lo_held;
    u_i1 lo_len_buf[2];        // a segment length split across input chunks
};
static_assert(offsetof(ADU_REDEEM_WORKSPACE, rdm_segment) == 32);
static_assert(offsetof(ADU_REDEEM_WORKSPACE, rdm_pop) == 80);
static_assert(offsetof(ADU_REDEEM_WORKSPACE, lo_datatype) == 216);
static_assert(offsetof(ADU_REDEEM_WORKSPACE, lo_in_counted) == 220);
static_assert(offsetof(ADU_REDEEM_WORKSPACE, lo_aux_count) == 236);
static_assert(offsetof(ADU_REDEEM_WORKSPACE, lo_in_data) == 256);
static_assert(offsetof(ADU_REDEEM_WORKSPACE, lo_out_data) == 272);
static_assert(offsetof(ADU_REDEEM_WORKSPACE, lo_held_count) == 304);
static_assert(sizeof(ADU_REDEEM_WORKSPACE) == 312);

// Steps of the transform.
inline constexpr i4 ADU_XF_START = 0;
inline constexpr i4 ADU_XF_SEGLEN = 1;
inline constexpr i4 ADU_XF_COPY = 2;
inline constexpr i4 ADU_XF_SEGEND = 3;
inline constexpr i4 ADU_XF_END = 4;

// lo_status values.
inline constexpr i4 ADU_XS_START = 1;
inline constexpr i4 ADU_XS_NEED_INPUT = 2;
inline constexpr i4 ADU_XS_OUTPUT_FULL = 3;
inline constexpr i4 ADU_XS_SEGMENT_END = 5;
inline constexpr i4 ADU_XS_NO_COUNT_ROOM = 7;
inline constexpr i4 ADU_XS_ONE_BYTE_LEFT = 8;

// The redeem's trailer: the end marker and a nullable type's null indicator
// (status 2 with 0x20002 when they do not fit); and the line routine of the
// coupon dump, which stores the formatted length as the result's count.
DB_STATUS adu_rdm2_finish(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* out, DB_VALUE_DESC* lv, ADU_REDEEM_WORKSPACE* ws,
                          i4 end_marker);
i4 adu_finish_format(void* argument, i4 length, char* text);
