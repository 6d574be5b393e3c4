// The redeem of a long value into its export stream, one output buffer per
// call, and the two diagnostics that look at long values without fetching
// them (qz_lolk, qz_cpn_dump).
//
// Export stream (little-endian; the caller sends each filled buffer and the
// pieces joined give the stream):
//
//   header   i32 2 | i32 length high | i32 length low          (first piece)
//   segment  i32 1 | u16 count | count units of data          (one per piece
//                                                               that carries data)
//   trailer  i32 0 | u8 null indicator (nullable types only)   (last piece)
//
// An empty or NULL value is the header and the trailer: 16 bytes, 17 for a
// nullable type. The data comes from the peripheral-operation routine
// (operation 514) through the datatype's transform (adc_xform), which writes
// the counts.
//
// The redeem keeps its state in the caller's ADU_REDEEM_WORKSPACE between
// calls: 0 new, 1 the header did not fit, 2 data in progress, 3 only the
// trailer is left. Status 2 with error id 0x20002 asks for the next call
// (with the continuation flag); 0 ends the stream.
#include <cstring>

#include "cl/hdr/tr.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adulo.h"
#include "common/hdr/aduredeem.h"

namespace {

constexpr const char* kFile = "aduredeem";
constexpr i4 kHeaderTag = 2;
constexpr i4 kSegmentIndicator = 1;
constexpr i4 kEndMarker = 0;
constexpr i4 kHeaderBytes = 12;
constexpr i4 kEmptyStream = 16;       // header and end marker
constexpr i4 kFirstPieceMin = 19;     // header, indicator, count and one byte
constexpr i4 kMaxOutput = 32767;
constexpr i4 kNewPhase = 0, kHeaderWaits = 1, kData = 2, kTrailerWaits = 3;

i2 abs_type(i2 t) { return t < 0 ? static_cast<i2>(-t) : t; }
DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line) { return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0); }
DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }

void put_i4(char* at, i4 v) { std::memcpy(at, &v, sizeof v); }

DB_STATUS incomplete(ADF_SESSION_BLOCK* scb) {
    scb->scb_error.err_id = E_AD0002_INCOMPLETE;
    return E_DB_INFO;
}

bool is_null(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v) {
    i4 null = 0;
    return v->db_datatype < 0 && adc_isnull(scb, v, &null) == E_DB_OK && null != 0;
}

// The new output buffer becomes the current one.
void take_output(ADU_REDEEM_WORKSPACE* ws, DB_VALUE_DESC* out, i4 used) {
    ws->lo_out_data = static_cast<char*>(out->db_data);
    ws->lo_out_size = out->db_length;
    ws->lo_out_used = used;
}

}  // namespace

// Writes the end marker and, for a nullable type, the null indicator; with
// too little room the piece ends here and the next call writes only this.
DB_STATUS adu_rdm2_finish(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* out, DB_VALUE_DESC* lv, ADU_REDEEM_WORKSPACE* ws,
                          i4 /*end_marker*/) {
    if (ws->lo_done != ws->rdm_length_low) return report(scb, E_AD7004_ADP_BAD_LENGTH, __LINE__);
    const i4 null_byte = ws->rdm_nullable ? 1 : 0;
    if (ws->lo_out_size - ws->lo_out_used < 4 + null_byte) {
        out->db_length = ws->lo_out_used;
        ws->rdm_phase = kTrailerWaits;
        return incomplete(scb);
    }
    put_i4(ws->lo_out_data + ws->lo_out_used, kEndMarker);
    ws->lo_out_used += 4;
    if (null_byte) ws->lo_out_data[ws->lo_out_used] = is_null(scb, lv) ? 1 : 0;
    out->db_length = ws->lo_out_used + null_byte;
    scb->scb_error.err_id = 0;
    return E_DB_OK;
}

namespace {

// Set-up of a new stream (and again after the header did not fit), then
// the header; an empty or NULL value is written whole.
DB_STATUS start(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* out, DB_VALUE_DESC* lv, DB_VALUE_DESC* work,
                ADU_REDEEM_WORKSPACE* ws, bool* more) {
    *more = false;
    ADF_PERIPHERAL_VALUE per{};
    std::memcpy(&per, lv->db_data, sizeof per);
    const bool null = is_null(scb, lv);
    const bool empty = null || (per.per_length_high == 0 && per.per_length_low == 0);
    ws->rdm_nullable = lv->db_datatype < 0 ? 1 : 0;
    ws->rdm_length_high = per.per_length_high;
    ws->rdm_length_low = per.per_length_low;
    ws->rdm_short_form = ws->rdm_short_budget = ws->rdm_short_written = 0;
    ws->rdm_no_more_input = 0;
    ws->lo_status = ADU_XS_START;
    ws->lo_in_offset = ws->lo_in_length = 0;
    ws->lo_in_data = nullptr;
    ws->lo_done = 0;
    take_output(ws, out, kHeaderBytes);
    if (ws->lo_out_size > kMaxOutput) {
        TRdisplay("adu_rdm1_setup shd_o_length %d MAX %d\n", ws->lo_out_size, kMaxOutput);
        return internal(scb, __LINE__);
    }
    adu_lo_init_pop(&ws->rdm_pop);
    ws->rdm_pop.pop_flags = ADP_C_BEGIN_MASK;
    ws->rdm_pop.pop_value = lv;
    ws->rdm_pop.pop_segment = &ws->rdm_segment;
    ws->rdm_pop.pop_underlying = &ws->rdm_underlying;
    // An empty or NULL value needs no segments, nor the routine.
    if (!empty) {
        if (adi_per_under(scb, abs_type(lv->db_datatype), &ws->rdm_underlying) != E_DB_OK)
            return report(scb, E_AD7000_ADP_BAD_INFO, __LINE__);
        const i4 area = work->db_length - static_cast<i4>(sizeof *ws);
        if (ws->rdm_underlying.db_length <= 2 || ws->rdm_underlying.db_length > area) return internal(scb, __LINE__);
        ws->rdm_segment = {reinterpret_cast<char*>(ws + 1), ws->rdm_underlying.db_length,
                           ws->rdm_underlying.db_datatype, ws->rdm_underlying.db_prec, lv->db_collation};
    }
    ws->lo_datatype = lv->db_datatype;
    ws->rdm_value_tag = per.per_tag;
    ws->lo_in_counted = per.per_tag != 0 ? 1 : 0;
    ws->lo_out_counted = 1;
    ws->rdm_output_tag = kHeaderTag;
    ws->lo_aux_count = 0;

    const i4 need = empty ? kEmptyStream + ws->rdm_nullable : kFirstPieceMin;
    if (ws->lo_out_size < need) {
        if (ws->rdm_phase == kHeaderWaits) return internal(scb, __LINE__);
        ws->rdm_phase = kHeaderWaits;
        out->db_length = 0;
        return incomplete(scb);
    }
    char* o = ws->lo_out_data;
    put_i4(o, kHeaderTag);
    put_i4(o + 4, per.per_length_high);
    put_i4(o + 8, per.per_length_low);
    ws->rdm_phase = kData;
    if (!empty) {
        *more = true;
        return E_DB_OK;
    }
    put_i4(o + kHeaderBytes, kEndMarker);
    out->db_length = kEmptyStream;
    if (ws->rdm_nullable) {
        o[kEmptyStream] = null ? 1 : 0;
        out->db_length = kEmptyStream + 1;
    }
    ws->rdm_no_more_input = 1;
    scb->scb_error.err_id = 0;
    return E_DB_OK;
}

// Moves segments into the current output buffer until it is full or the
// value is used up.
DB_STATUS transfer(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* out, DB_VALUE_DESC* lv, ADU_REDEEM_WORKSPACE* ws) {
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    if (routine == nullptr) return internal(scb, __LINE__);
    bool starved = false;
    while (ws->lo_done < ws->rdm_length_low) {
        switch (ws->lo_status) {
            case ADU_XS_START:
            case ADU_XS_OUTPUT_FULL:
                if (ws->lo_out_size - ws->lo_out_used < 4) return internal(scb, __LINE__);
                put_i4(ws->lo_out_data + ws->lo_out_used, kSegmentIndicator);
                ws->lo_out_used += 4;
                break;
            case ADU_XS_SEGMENT_END:
                if (ws->rdm_value_tag == ADF_PER_TAG) ws->lo_in_offset = ws->lo_in_length;
                break;
            case ADU_XS_NEED_INPUT:
            case ADU_XS_NO_COUNT_ROOM:
                break;
            default:
                return internal(scb, __LINE__);
        }
        if (ws->lo_in_offset >= ws->lo_in_length) {
            if (ws->rdm_no_more_input) {
                starved = true;
                break;
            }
            const DB_STATUS st = routine(ADP_GET, &ws->rdm_pop);
            if (st != E_DB_OK) {
                if (ws->rdm_pop.pop_error != E_AD7001_ADP_NONEXT)
                    return report(scb, static_cast<i4>(ws->rdm_pop.pop_error), __LINE__);
                ws->rdm_no_more_input = 1;
            }
            if (st == E_DB_OK || st == E_DB_WARN) {
                ws->lo_in_data = static_cast<const char*>(ws->rdm_segment.db_data);
                ws->lo_in_offset = 0;
                ws->lo_in_length = ws->rdm_segment.db_length;
            }
        }
        if ((adc_xform(scb, ws) & 1) != 0) return report(scb, E_AD7003_ADP_BAD_RECON, __LINE__);
        if (ws->lo_status == ADU_XS_OUTPUT_FULL) {
            ws->rdm_pop.pop_flags = 0;
            break;
        }
        if (ws->lo_status == ADU_XS_NO_COUNT_ROOM) break;
        if (ws->lo_status == ADU_XS_ONE_BYTE_LEFT) {
            ws->lo_status = ADU_XS_OUTPUT_FULL;
            break;
        }
        ws->rdm_pop.pop_flags = 0;
    }
    const bool finished = starved || ws->lo_done == ws->rdm_length_low;
    if (ws->lo_done > ws->rdm_length_low) return report(scb, E_AD7004_ADP_BAD_LENGTH, __LINE__);
    // A value that ended short of its length is refused at the trailer.
    if (finished && (ws->lo_status == ADU_XS_SEGMENT_END || ws->lo_status == ADU_XS_OUTPUT_FULL ||
                     ws->lo_status == ADU_XS_NEED_INPUT))
        return adu_rdm2_finish(scb, out, lv, ws, 1);
    out->db_length = ws->lo_out_used;
    return incomplete(scb);
}

}  // namespace

DB_STATUS adu_redeem(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* out, DB_VALUE_DESC* lv, DB_VALUE_DESC* work,
                     i4 continuation) {
    if (abs_type(out->db_datatype) != abs_type(lv->db_datatype)) return internal(scb, __LINE__);
    const ADI_DT_ROW* row = adi_dtrow(abs_type(lv->db_datatype));
    if (row == nullptr || row->dt_underlying == 0) return report(scb, E_AD2004_BAD_DTID, __LINE__);
    if (work == nullptr || work->db_data == nullptr || work->db_length < static_cast<i4>(sizeof(ADU_REDEEM_WORKSPACE)) ||
        reinterpret_cast<uintptr_t>(work->db_data) % alignof(ADU_REDEEM_WORKSPACE) != 0 ||
        lv->db_length < ADF_PERIPHERAL_SIZE || out->db_data == nullptr)
        return internal(scb, __LINE__);
    auto* ws = static_cast<ADU_REDEEM_WORKSPACE*>(work->db_data);
    if (!continuation) ws->rdm_phase = kNewPhase;
    switch (ws->rdm_phase) {
        case kNewPhase:
        case kHeaderWaits: {
            bool more = false;
            if (const DB_STATUS st = start(scb, out, lv, work, ws, &more); st != E_DB_OK || !more) return st;
            return transfer(scb, out, lv, ws);
        }
        case kTrailerWaits:
            take_output(ws, out, 0);
            return adu_rdm2_finish(scb, out, lv, ws, 1);
        case kData:
            if (adu_lo_routine(scb) == nullptr) return internal(scb, __LINE__);
            take_output(ws, out, 0);
            ws->rdm_pop.pop_flags = 0;
            ws->rdm_pop.pop_value = lv;
            return transfer(scb, out, lv, ws);
        default:
            return internal(scb, __LINE__);
    }
}

// ---------------------------------------------------------------------------
// Diagnostics.

DB_STATUS adu_qz_lolk(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (res->db_length != 8) return internal(scb, __LINE__);
    std::memset(res->db_data, adu_is_long(v->db_datatype) ? 0x00 : 0xFF, 8);
    return E_DB_OK;
}

// Line routine of the coupon dump: the formatted length becomes the count.
i4 adu_finish_format(void* argument, i4 length, char*) {
    auto* res = static_cast<DB_VALUE_DESC*>(argument);
    const u_i2 n = static_cast<u_i2>(length);
    std::memcpy(res->db_data, &n, sizeof n);
    return 0;
}

DB_STATUS adu_cpn_dump(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    static constexpr i4 kDumpLength = 100;
    const char* text = nullptr;
    if (!adu_is_long(v->db_datatype))
        text = "<Not a peripheral>";
    else if (v->db_length < ADF_PERIPHERAL_SIZE)
        text = "<Too short to be a coupon>";
    else if (res->db_length < kDumpLength)
        text = "<Result too short>";
    char* out = static_cast<char*>(res->db_data);
    if (text != nullptr) {
        const i4 room = res->db_length - 2;
        i4 n = static_cast<i4>(std::strlen(text));
        if (n > room) n = room < 0 ? 0 : room;
        if (res->db_length >= 2) {
            std::memcpy(out + 2, text, static_cast<size_t>(n));
            adu_finish_format(res, n, out + 2);
        }
        return E_DB_OK;
    }
    ADF_PERIPHERAL_VALUE per{};
    std::memcpy(&per, v->db_data, sizeof per);
    adu_finish_format(res, 0, out + 2);
    TRformat(adu_finish_format, res, out + 2, res->db_length - 2, "Tag: %d., Length: %8x%8x, Cpn: <%#.#{%8x %}>",
             per.per_tag, per.per_length_high, per.per_length_low, 5, 4, per.per_coupon.cpn_bytes, 0);
    return E_DB_OK;
}
