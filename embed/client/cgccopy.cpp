// COPY's messages in the client layer (see embed/hdr/cgccopy.h).
//
//   driver ── ack, response, data ──▶ send area ── QZcc1_send ──▶ server
//   driver ◀── CDATA / RESPONSE ──── QZcc3_read_buffer ◀────────── server
//   poll: receive without waiting; an interrupt is answered with GCA_IACK
//   and its response decides whether the copy goes on.
#include "embed/hdr/cgccopy.h"

#include <cstring>
#include <string>

#include "cl/hdr/cv.h"
#include "embed/hdr/gcamsg.h"

namespace {

void send_small(CGC_ASSOC_BLOCK* cgc, i4 type, const void* body, i4 length) {
    QZcgc_init_msg(cgc, type, cgc->cgc_query_language, 0);
    QZcc3_put_bytes(cgc, true, length, body);
    QZcgc_end_msg(cgc);
}

bool line_failed(const CGC_ASSOC_BLOCK* cgc) {
    return (cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) != 0;
}

}  // namespace

void QZcgcp1_write_ack(CGC_ASSOC_BLOCK* cgc, i4 value) {
    if (!cgc) return;
    GCA_AK_DATA ack{value};
    send_small(cgc, GCA_ACK, &ack, sizeof ack);
}

void QZcgcp2_write_response(CGC_ASSOC_BLOCK* cgc, const GCA_RE_DATA* response) {
    if (!cgc) return;
    send_small(cgc, GCA_RESPONSE, response, sizeof *response);
}

i4 QZcgcp3_write_data(CGC_ASSOC_BLOCK* cgc, bool eod, i4 length, CGC_COPY_BUFFER* buf) {
    if (!cgc) return 1;
    i4 status = 0;
    if (length > 0) {
        cgc->cgc_send_used = length < cgc->cgc_send_size ? length : cgc->cgc_send_size;
        status = QZcc1_send(cgc, eod ? 1 : 0);
    }
    buf->cb_data = cgc->cgc_send_area;
    buf->cb_length = cgc->cgc_send_size;
    return status;
}

i4 QZcgcp4_write_read_poll(CGC_ASSOC_BLOCK* cgc, i4 type) {
    if (!cgc) return 1;
    // The rows not yet sent stay in the send area across the interrupt's
    // own messages, which use that area too.
    const std::string pending(cgc->cgc_send_area, static_cast<size_t>(cgc->cgc_send_used));
    const i4 pending_type = cgc->cgc_message_type;
    QZcc3_read_buffer(cgc, 0, GCA_EXPEDITED);
    if (line_failed(cgc)) return 1;
    const i4 rt = cgc->cgc_recv_type;
    if (rt == 0) {
        cgc->cgc_message_type = pending_type;
        return CGCP_GO_ON;
    }
    if (rt != GCA_ATTENTION && rt != GCA_NP_INTERRUPT) {
        char s1[32];
        char n[16];
        CVla(cgc->cgc_data_length, n);
        QZcc1_util_error(cgc, false, E_LC0020_WRONG_REPLY, 3, "GCA_NP_INTERRUPT", QZcc2_util_type_name(rt, s1), n);
        return 1;
    }
    GCA_AK_DATA iack{0};
    send_small(cgc, GCA_IACK, &iack, sizeof iack);
    while (!(cgc->cgc_msg_flags & CGC_M_COMPLETE) && !line_failed(cgc)) QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
    if (line_failed(cgc)) return 1;
    const i4 status = cgc->cgc_response.gca_rqstatus;
    if (status == CGCP_GO_ON) {
        QZcgc_init_msg(cgc, type, cgc->cgc_query_language, 0);
        std::memcpy(cgc->cgc_send_area, pending.data(), pending.size());
        cgc->cgc_send_used = static_cast<i4>(pending.size());
    }
    return status;
}

i4 QZcgcp5_read_data(CGC_ASSOC_BLOCK* cgc, CGC_COPY_BUFFER* buf) {
    if (!cgc) return GCA_RESPONSE;
    while (!(cgc->cgc_msg_flags & CGC_M_COMPLETE) && !line_failed(cgc)) {
        QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
        if (cgc->cgc_recv_type == GCA_CDATA && !line_failed(cgc)) {
            buf->cb_data = cgc->cgc_data_area;
            buf->cb_length = cgc->cgc_data_length;
            return GCA_CDATA;
        }
        if (cgc->cgc_recv_type == GCA_RESPONSE) break;
    }
    return GCA_RESPONSE;
}

bool QZcgcp6_named_in_statement(const CGC_ASSOC_BLOCK* cgc, const char* name) {
    if (!cgc || !name || cgc->cgc_stmt_text == nullptr || cgc->cgc_stmt_length <= 0) return false;
    const char* s = cgc->cgc_stmt_text;
    const i4 n = cgc->cgc_stmt_length;
    std::string quoted;
    for (i4 i = 0; i < n; ++i) {
        if (s[i] != '\'') continue;
        quoted.clear();
        bool closed = false;
        for (++i; i < n; ++i) {
            if (s[i] != '\'') {
                quoted += s[i];
            } else if (i + 1 < n && s[i + 1] == '\'') {
                quoted += '\'';
                ++i;
            } else {
                closed = true;
                break;
            }
        }
        if (closed && quoted == name) return true;
    }
    return false;
}
