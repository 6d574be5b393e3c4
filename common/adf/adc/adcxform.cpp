// The long-value transform: copies the segments of a long value, which the
// caller fetches chunk by chunk, into the caller's output buffer, optionally
// as pieces that each begin with a 2-byte count.
//
// It is a resumable machine over the caller's work record: every call runs
// steps until it needs the caller (more input, an emptied output buffer, a
// segment's end), then suspends with the step negated and lo_status telling
// why. A split segment length, a character split by the output room, the
// input chunk or the segment's end, and the odd byte of a UCS-2 unit are
// all kept in the record, so it stops and resumes at any byte.
//
//   step 0 start -> 1 segment length -> 2 copy -> 3 segment end -> 1 ...
//   step 4 end of value (set by the caller)
//
// Nothing is allocated; each byte is copied once.
#include <cstring>

#include "cl/hdr/cm.h"
#include "common/adf/adc/adcint.h"
#include "common/hdr/aduredeem.h"

namespace {

constexpr const char* kSource = "adcpart";

DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) {
    return aduErrorFcn(scb, number, kSource, line, 0);
}

void put_u16(char* at, i4 value) {
    const u_i2 v = static_cast<u_i2>(value);
    std::memcpy(at, &v, sizeof v);
}

// With counted output the piece's count always holds what the piece holds.
void set_count(ADU_REDEEM_WORKSPACE* ws, bool ucs2) {
    if (ws->lo_out_counted)
        put_u16(ws->lo_out_data + ws->lo_count_pos, ucs2 ? ws->lo_piece_bytes / 2 : ws->lo_piece_bytes);
}

// One pass of the copy step (a..g); sets lo_status when it must stop.
void copy_pass(ADF_SESSION_BLOCK* scb, ADU_REDEEM_WORKSPACE* ws) {
    const bool ucs2 = ws->lo_datatype == DB_LNVCHR_TYPE;
    auto room = [ws] { return ws->lo_out_size - ws->lo_out_used; };

    if (ws->lo_out_used == ws->lo_count_pos) {  // a piece begins
        ws->lo_piece_bytes = 0;
        if (ws->lo_out_counted) {
            if (room() <= (ucs2 ? 4 : 2)) {
                ws->lo_status = ADU_XS_NO_COUNT_ROOM;
                return;
            }
            put_u16(ws->lo_out_data + ws->lo_count_pos, 0);
            ws->lo_out_used += 2;
        }
    }
    if (ws->lo_in_offset >= ws->lo_in_length) {
        ws->lo_status = ADU_XS_NEED_INPUT;
        return;
    }
    if (ws->lo_held_count != 0) {  // complete the held character
        if (room() <= 1) {
            ws->lo_status = ADU_XS_OUTPUT_FULL;
            return;
        }
        char* out = ws->lo_out_data + ws->lo_out_used;
        out[0] = static_cast<char>(ws->lo_held);
        out[1] = ws->lo_in_data[ws->lo_in_offset];
        ws->lo_held_count = 0;
        ws->lo_held = 0;
        ws->lo_piece_bytes += 2;
        ws->lo_out_used += 2;
        ws->lo_in_offset += 1;
        ws->lo_remaining -= 1;
        if (ucs2) {
            ws->lo_ucs2_bytes += 2;
            ws->lo_done += 1;
        } else {
            ws->lo_done += 2;
        }
        set_count(ws, ucs2);
        if (ws->lo_in_offset >= ws->lo_in_length) {
            ws->lo_status = ADU_XS_NEED_INPUT;
            return;
        }
    }
    i4 space = room();
    if (ucs2) {
        if (space == 1) {
            ws->lo_status = ADU_XS_ONE_BYTE_LEFT;
            return;
        }
        space &= ~1;
    }
    if (space < 1) {
        ws->lo_status = ADU_XS_OUTPUT_FULL;
        return;
    }
    i4 n = ws->lo_remaining;
    if (space < n) n = space;
    if (ws->lo_in_length - ws->lo_in_offset < n) n = ws->lo_in_length - ws->lo_in_offset;
    if (n < 0) n = 0;  // a negative segment length copies nothing
    const char* in = ws->lo_in_data + ws->lo_in_offset;
    char* out = ws->lo_out_data + ws->lo_out_used;
    i4 h = n;
    if (ucs2) {
        h = n & ~1;
        std::memcpy(out, in, static_cast<size_t>(h));
    } else if (ws->lo_datatype == DB_LVCH_TYPE && !scb->scb_utf8 && CM_isDBL) {
        h = static_cast<i4>(cmicopy(in, static_cast<u_i4>(n), out));
    } else {
        std::memcpy(out, in, static_cast<size_t>(h));
    }
    ws->lo_remaining -= h;
    ws->lo_in_offset += h;
    ws->lo_out_used += h;
    ws->lo_piece_bytes += h;
    if (ucs2) {
        ws->lo_ucs2_bytes += h;
        ws->lo_done = ws->lo_ucs2_bytes / 2;
    } else {
        ws->lo_done += h;
    }
    if (n > h) {  // the first byte of a split character, or an odd UCS-2 byte
        ws->lo_held = static_cast<u_i1>(ws->lo_in_data[ws->lo_in_offset]);
        ws->lo_held_count = static_cast<u_i1>(n - h);
        ws->lo_remaining -= n - h;
        ws->lo_in_offset += n - h;
    }
    set_count(ws, ucs2);
}

}  // namespace

DB_STATUS adc_lvch_xform(ADF_SESSION_BLOCK* scb, ADU_REDEEM_WORKSPACE* ws) {
    if (ws->lo_status == ADU_XS_START)
        ws->lo_step = ADU_XF_START;
    else if (ws->lo_step < 0)
        ws->lo_step = -ws->lo_step;
    if (ws->lo_status == ADU_XS_OUTPUT_FULL || ws->lo_status == ADU_XS_NO_COUNT_ROOM)
        ws->lo_count_pos = ws->lo_out_used;  // the caller emptied the output
    ws->lo_status = 0;

    bool fresh = false;  // the step the call begins in is a resumed one
    while (ws->lo_status == 0) {
        switch (ws->lo_step) {
        case ADU_XF_START:
            ws->lo_remaining = 0;
            ws->lo_aux_count = 0;
            ws->lo_done = 0;
            ws->lo_ucs2_bytes = 0;
            ws->lo_piece_bytes = 0;
            ws->lo_held_count = 0;
            ws->lo_held = 0;
            ws->lo_count_pos = ws->lo_out_used;
            ws->lo_step = ADU_XF_SEGLEN;
            fresh = true;
            break;
        case ADU_XF_SEGLEN:
            if (!ws->lo_in_counted) {
                ws->lo_seg_length = ws->lo_in_length;  // each chunk is one segment
            } else {
                if (fresh) ws->lo_remaining = 2;
                while (ws->lo_remaining > 0 && ws->lo_in_offset < ws->lo_in_length) {
                    ws->lo_len_buf[2 - ws->lo_remaining] =
                        static_cast<u_i1>(ws->lo_in_data[ws->lo_in_offset++]);
                    --ws->lo_remaining;
                }
                if (ws->lo_remaining > 0) {
                    ws->lo_status = ADU_XS_NEED_INPUT;
                    break;
                }
                i2 len = 0;
                std::memcpy(&len, ws->lo_len_buf, sizeof len);
                ws->lo_seg_length = ws->lo_datatype == DB_LNVCHR_TYPE ? len * 2 : len;
            }
            ws->lo_step = ADU_XF_COPY;
            fresh = true;
            break;
        case ADU_XF_COPY:
            if (fresh) ws->lo_remaining = ws->lo_seg_length;
            fresh = false;
            copy_pass(scb, ws);
            if (ws->lo_status == 0 && ws->lo_remaining <= 0) {
                ws->lo_step = ADU_XF_SEGEND;
                fresh = true;
            }
            break;
        case ADU_XF_SEGEND:
            if (fresh) {
                ws->lo_status = ADU_XS_SEGMENT_END;
            } else {
                ws->lo_step = ADU_XF_SEGLEN;
                fresh = true;
            }
            break;
        case ADU_XF_END:
            if (ws->lo_held_count != 0) return report(scb, E_AD7004_LONG_INCOMPLETE_CHAR, __LINE__);
            if (ws->lo_out_used != 0) {
                ws->lo_status = ADU_XS_OUTPUT_FULL;
                break;
            }
            return E_DB_OK;
        default:
            return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
        }
    }
    ws->lo_step = -ws->lo_step;
    scb->scb_error.err_id = E_AD0002_INCOMPLETE;
    return E_DB_INFO;
}

DB_STATUS adc_xform(ADF_SESSION_BLOCK* scb, ADU_REDEEM_WORKSPACE* ws) {
    const i2 type = ws->lo_datatype;
    const ADI_DT_ROW* row = adc::dtrow(type);
    if (row == nullptr || row->dt_services.xform == nullptr)
        return report(scb, E_AD2004_BAD_DTID, __LINE__);
    ws->lo_datatype = adc::absid(type);
    const DB_STATUS st = row->dt_services.xform(scb, ws);
    if (type < 0) ws->lo_datatype = static_cast<i2>(-ws->lo_datatype);
    return st;
}
