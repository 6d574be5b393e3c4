// Client message layer: building and sending messages.
//
// A message is built in place in the send area (the send buffer after the
// facility's header room). When a piece does not fit, the filled area goes
// out without end of data and building goes on in the emptied area; the
// last buffer goes out with end of data. Heads, counts and fixed-width
// values are atomic (never split across buffers); strings may be split.
//
// Query-text messages (QUERY, DEFINE, CREPROC, DRPPROC):
//
//   0 i32 language  4 i32 modifier  8 GCA_DATA_VALUEs:
//     { i32 51, i32 0, i32 n }  n <= 1023 bytes of text (no NUL)   ...
//     { i32 t, i32 prec, i32 len }  len value bytes                  ...
//     { i32 51, i32 0, i32 n+1 }  the last text and its NUL
//
// Text waits in the query-text buffer while values go to the send area at
// once, so a value travels ahead of the text piece holding its marker.
#include <cstring>
#include <initializer_list>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "embed/client/cgcint.h"
#include "embed/hdr/cgctrace.h"

namespace {

bool is_query_text_msg(i4 type) {
    return type == GCA_QUERY || type == GCA_DEFINE || type == GCA_CREPROC ||
           type == GCA_DRPPROC;
}

void qry_trace(CGC_ASSOC_BLOCK* cgc, i4 code, const char* text, i4 length) {
    DB_VALUE_DESC dv{};
    dv.db_data = const_cast<char*>(text);
    dv.db_length = length;
    dv.db_datatype = DB_QTXT_TYPE;
    dv.db_collation = -1;
    cgc->cgc_qry_trace(code, &dv);
}

// Trace texts of the messages the query trace is told about.
const char* trace_text(i4 type, bool sql, bool* pieces) {
    *pieces = false;
    switch (type) {
    case GCA_MD_ASSOC: return "modify association";
    case GCA_RELEASE: return "release session";
    case GCA_Q_BTRAN: return "begin transaction";
    case GCA_ABORT: return "abort";
    case GCA_SECURE: return "prepare to commit";
    case GCA_COMMIT: return "commit";
    case GCA_QUERY:
    case GCA_DEFINE:
    case GCA_CREPROC:
    case GCA_DRPPROC: *pieces = true; return "";
    case GCA_INVOKE: *pieces = true; return "execute query ";
    case GCA_FETCH:
    case GCA1_FETCH:
    case GCA2_FETCH: *pieces = true; return sql ? "fetch " : "retrieve cursor ";
    case GCA_DELETE:
    case GCA1_DELETE: *pieces = true; return sql ? "delete where current of " : "delete cursor ";
    case GCA_CLOSE: *pieces = true; return sql ? "close " : "close cursor ";
    case GCA_ATTENTION: return "interrupt query";
    case GCA_Q_ETRAN: return "end transaction";
    case GCA_ROLLBACK: return "rollback";
    case GCA_INVPROC:
    case GCA1_INVPROC:
    case GCA2_INVPROC: *pieces = true; return "execute procedure ";
    case GCA_XA_SECURE: return "xa - prepare to commit";
    case GCA_PRREPLY: return "reply to prompt";
    default: return nullptr;
    }
}

// Whether a message of `type` is a request of its own, with a reply of
// its own: not a step of a dialogue under way (a prompt's reply, the
// client's interrupt and its acknowledgement of the server's, a copy's
// messages, the release, the session's parameters).
bool opens_an_exchange(i4 type) {
    switch (type) {
    case GCA_PRREPLY:
    case GCA_ATTENTION:
    case GCA_IACK:
    case GCA_ACK:
    case GCA_RESPONSE:
    case GCA_CDATA:
    case GCA_RELEASE:
    case GCA_MD_ASSOC: return false;
    default: return true;
    }
}

void put_i4(CGC_ASSOC_BLOCK* cgc, i4 v) { QZcc3_put_bytes(cgc, true, 4, &v); }

void put_head(CGC_ASSOC_BLOCK* cgc, i4 type, i4 prec, i4 length) {
    GCA_DATA_VALUE h{type, prec, length};
    QZcc3_put_bytes(cgc, true, GCA_DV_HEAD, &h);
}

// Add query text to the query-text buffer (no marker handling here).
void add_text(CGC_ASSOC_BLOCK* cgc, const char* text, i4 length) {
    DB_VALUE_DESC dv{};
    dv.db_data = const_cast<char*>(text);
    dv.db_length = length;
    dv.db_datatype = DB_QTXT_TYPE;
    QZcc1_put_qry(cgc, &dv);
}

// Appends to the record of the statement being sent. A text that cannot be
// kept marks the record unusable (length -1): nothing then matches it.
void keep_statement(CGC_ASSOC_BLOCK* cgc, const char* src, i4 n) {
    if (n <= 0 || cgc->cgc_stmt_length < 0) return;
    const i8 need = static_cast<i8>(cgc->cgc_stmt_length) + n + 1;
    if (need > cgc->cgc_stmt_capacity) {
        i8 cap = cgc->cgc_stmt_capacity > 0 ? cgc->cgc_stmt_capacity : 1024;
        while (cap < need) cap *= 2;
        char* grown = cap > 0x40000000 ? nullptr : static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(cap), 0, nullptr));
        if (grown == nullptr) {
            cgc->cgc_stmt_length = -1;
            return;
        }
        if (cgc->cgc_stmt_text != nullptr) {
            std::memcpy(grown, cgc->cgc_stmt_text, static_cast<size_t>(cgc->cgc_stmt_length));
            MEfree(cgc->cgc_stmt_text);
        }
        cgc->cgc_stmt_text = grown;
        cgc->cgc_stmt_capacity = static_cast<i4>(cap);
    }
    std::memcpy(cgc->cgc_stmt_text + cgc->cgc_stmt_length, src, static_cast<size_t>(n));
    cgc->cgc_stmt_length += n;
    cgc->cgc_stmt_text[cgc->cgc_stmt_length] = '\0';
}

}  // namespace

void QZcgc_init_msg(CGC_ASSOC_BLOCK* cgc, i4 type, i4 language, i4 modifier) {
    if (!cgc || (cgc->cgc_assoc_flags & CGC_A_CLOSED)) return;
    if (opens_an_exchange(type)) {
        // No wait is under way when a request begins (one a handler's jump
        // left leaves nothing behind).
        cgc->cgc_wait_end = 0;
        // After a whole reply, nothing that came since may become its
        // answer.
        if ((cgc->cgc_msg_flags & CGC_M_COMPLETE) && !(cgc->cgc_assoc_flags & CGC_A_COPY)) QZcc3_between_replies(cgc);
    }
    cgc->cgc_query_language = language;
    cgc->cgc_msg_flags = CGC_M_BUILDING;
    cgc->cgc_send_used = 0;
    cgc->cgc_message_type = type;
    // The statement text on record belongs to the query message that sent
    // it, until another message starts; a prompt's reply is part of the
    // dialogue of the statement that got the prompt.
    if (type != GCA_PRREPLY) cgc->cgc_stmt_length = 0;
    if (is_query_text_msg(type)) {
        cgc->cgc_msg_flags |= CGC_M_QUERY;
        cgc->cgc_qtext_length = 0;
        GCA_Q_DATA q{language, modifier};
        if (cgc->cgc_send_area && cgc->cgc_send_size >= static_cast<i4>(sizeof q)) {
            std::memcpy(cgc->cgc_send_area, &q, sizeof q);
            cgc->cgc_send_used = sizeof q;
        }
    }
    cgc->cgc_data_length = 0;
    cgc->cgc_data_offset = 0;
    cgc->cgc_recv_type = 0;
    cgc->cgc_data_area = nullptr;
    cgc->cgc_response.gca_rid = 0;
    cgc->cgc_response.gca_rqstatus = 0;
    cgc->cgc_response.gca_rowcount = GCA_ROWCOUNT_NONE;
    cgc->cgc_response.gca_rhistamp = 0;
    cgc->cgc_response.gca_rlostamp = 0;
    if (cgc->cgc_qry_trace) {
        bool pieces = false;
        const char* text = trace_text(type, language == DB_SQL, &pieces);
        if (text) {
            qry_trace(cgc, 1, text, static_cast<i4>(std::strlen(text)));
            if (pieces) cgc->cgc_msg_flags |= CGC_M_TRACED;
        } else {
            cgc->cgc_qry_trace(1, nullptr);
        }
    }
}

void QZcgc_put_msg(CGC_ASSOC_BLOCK* cgc, bool marker, i4 kind, DB_VALUE_DESC* value) {
    if (!cgc || (cgc->cgc_assoc_flags & CGC_A_CLOSED) || !value) return;
    const bool query = cgc->cgc_msg_flags & CGC_M_QUERY;
    const i4 mt = cgc->cgc_message_type;
    switch (kind) {
    case CGC_PUT_QTEXT: QZcc1_put_qry(cgc, value); break;
    case CGC_PUT_ID: {
        GCA_ID id;
        std::memcpy(&id, value->db_data, sizeof id);
        if (query) {
            if (marker) add_text(cgc, " ~Q ", 4);
            DB_VALUE_DESC dv{};
            dv.db_datatype = DB_INT_TYPE;
            dv.db_length = 4;
            dv.db_data = &id.gca_index[0];
            QZcc2_put_gcv(cgc, false, &dv);
            dv.db_data = &id.gca_index[1];
            QZcc2_put_gcv(cgc, false, &dv);
            dv.db_datatype = DB_CHA_TYPE;
            dv.db_length = 64;
            dv.db_data = id.gca_name;
            QZcc2_put_gcv(cgc, false, &dv);
        } else {
            QZcc3_put_bytes(cgc, true, sizeof id, &id);
        }
        break;
    }
    case CGC_PUT_VALUE: {
        if (query && marker) add_text(cgc, " ~V ", 4);
        bool widen = query || mt == GCA_INVOKE || mt == GCA_INVPROC || mt == GCA1_INVPROC ||
                     mt == GCA2_INVPROC;
        QZcc2_put_gcv(cgc, widen, value);
        break;
    }
    case CGC_PUT_RAW: {
        i2 t = value->db_datatype;
        QZcc3_put_bytes(cgc, t == DB_INT_TYPE || t == DB_FLT_TYPE, value->db_length, value->db_data);
        break;
    }
    case CGC_PUT_COUNTED:
        put_i4(cgc, value->db_length);
        QZcc3_put_bytes(cgc, false, value->db_length, value->db_data);
        break;
    default: return;
    }
    if (cgc->cgc_qry_trace && (cgc->cgc_msg_flags & CGC_M_TRACED)) {
        if (kind == CGC_PUT_QTEXT || kind == CGC_PUT_VALUE) {
            cgc->cgc_qry_trace(2, value);
        } else if (kind == CGC_PUT_ID) {
            const char* name = static_cast<const char*>(value->db_data) + 8;
            i4 n = 0;
            while (n < 64 && name[n]) ++n;
            while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\n'))
                --n;
            char text[68];
            text[0] = '(';
            std::memcpy(text + 1, name, static_cast<size_t>(n));
            std::memcpy(text + 1 + n, ") ", 2);
            qry_trace(cgc, 2, text, n + 3);
        } else if (kind == CGC_PUT_COUNTED) {
            i4 n = value->db_length < 64 ? value->db_length : 64;
            if (n < 0) n = 0;
            char text[68];
            text[0] = ' ';
            std::memcpy(text + 1, value->db_data, static_cast<size_t>(n));
            std::memcpy(text + 1 + n, "= ", 2);
            qry_trace(cgc, 2, text, n + 3);
        }
    }
}

void QZcc1_put_qry(CGC_ASSOC_BLOCK* cgc, DB_VALUE_DESC* value) {
    const char* src = static_cast<const char*>(value->db_data);
    i4 left = value->db_length;
    if (cgc->cgc_msg_flags & CGC_M_QUERY) keep_statement(cgc, src, left);
    while (left > 0) {
        i4 room = cgc->cgc_qtext_capacity - cgc->cgc_qtext_length;
        char* dst = cgc->cgc_qtext + cgc->cgc_qtext_length;
        i4 n;
        if (left <= room) {
            n = left;
            std::memcpy(dst, src, static_cast<size_t>(n));
        } else if (CM_isDBL && room > 0) {
            // Whole characters only; a piece may then be shorter.
            n = static_cast<i4>(cmicopy(src, static_cast<u_i4>(room), dst));
        } else {
            n = room;
            std::memcpy(dst, src, static_cast<size_t>(n));
        }
        cgc->cgc_qtext_length += n;
        src += n;
        left -= n;
        if (left > 0) {
            put_head(cgc, DB_QTXT_TYPE, 0, cgc->cgc_qtext_length);
            QZcc3_put_bytes(cgc, false, cgc->cgc_qtext_length, cgc->cgc_qtext);
            cgc->cgc_qtext_length = 0;
        }
    }
}

void QZcgc_end_msg(CGC_ASSOC_BLOCK* cgc) {
    if (!cgc || (cgc->cgc_assoc_flags & CGC_A_CLOSED)) return;
    if (cgc->cgc_msg_flags & CGC_M_QUERY) {
        // The buffer has one byte beyond its capacity for the NUL.
        cgc->cgc_qtext[cgc->cgc_qtext_length++] = '\0';
        put_head(cgc, DB_QTXT_TYPE, 0, cgc->cgc_qtext_length);
        QZcc3_put_bytes(cgc, false, cgc->cgc_qtext_length, cgc->cgc_qtext);
        cgc->cgc_qtext_length = 0;
    }
    if (cgc->cgc_qry_trace) cgc->cgc_qry_trace(3, nullptr);
    QZcc1_send(cgc, 1);
}

void QZcc3_put_bytes(CGC_ASSOC_BLOCK* cgc, bool atomic, i4 length, const void* bytes) {
    const char* src = static_cast<const char*>(bytes);
    while (length > 0) {
        i4 room = cgc->cgc_send_size - cgc->cgc_send_used;
        i4 n = 0;
        if (atomic) {
            // An atomic piece always fits an empty area (at most 72 bytes
            // against at least 1024).
            n = length <= room ? length : 0;
        } else {
            n = length < room ? length : room;
        }
        if (n > 0) {
            std::memcpy(cgc->cgc_send_area + cgc->cgc_send_used, src, static_cast<size_t>(n));
            cgc->cgc_send_used += n;
            src += n;
            length -= n;
        }
        if (length > 0) {
            if (atomic && cgc->cgc_send_used == 0) return;  // could never fit
            if (QZcc1_send(cgc, 0) != 0) return;
        }
    }
}

void QZcc2_put_gcv(CGC_ASSOC_BLOCK* cgc, bool widen, DB_VALUE_DESC* value) {
    const i4 dt = value->db_datatype;
    const bool nullable = dt < 0;
    const i4 t = nullable ? -dt : dt;
    const i4 len = value->db_length;
    const char* data = static_cast<const char*>(value->db_data);
    if (widen && (t == DB_CHA_TYPE || t == DB_CHR_TYPE || t == DB_NCHR_TYPE || t == DB_BYTE_TYPE)) {
        i4 vt = t == DB_NCHR_TYPE ? DB_NVCHR_TYPE : t == DB_BYTE_TYPE ? DB_VBYTE_TYPE : DB_VCH_TYPE;
        put_head(cgc, nullable ? -vt : vt, value->db_prec, len + 2);
        i4 count = len - (nullable ? 1 : 0);
        if (t == DB_NCHR_TYPE) count /= 2;
        u_i2 c = static_cast<u_i2>(count);
        QZcc3_put_bytes(cgc, true, 2, &c);
        QZcc3_put_bytes(cgc, false, len, data);
        return;
    }
    i4 st = t;
    if (t == DB_CHR_TYPE) st = DB_CHA_TYPE;
    else if (t == DB_TXT_TYPE) st = DB_VCH_TYPE;
    put_head(cgc, nullable ? -st : st, value->db_prec, len);
    switch (t) {
    case DB_VCH_TYPE:
    case DB_TXT_TYPE:
    case DB_VBYTE_TYPE:
    case DB_NVCHR_TYPE:
    case DB_LTXT_TYPE:
        if (len >= 2) {
            QZcc3_put_bytes(cgc, true, 2, data);
            QZcc3_put_bytes(cgc, false, len - 2, data + 2);
        } else {
            QZcc3_put_bytes(cgc, false, len, data);
        }
        return;
    case DB_CHA_TYPE:
    case DB_CHR_TYPE:
    case DB_LVCH_TYPE:
    case DB_BYTE_TYPE:
    case DB_LBYTE_TYPE:
    case 16:   // long bit
    case DB_QTXT_TYPE:
    case DB_GEOM_TYPE:
    case DB_POINT_TYPE:
    case DB_MPOINT_TYPE:
    case DB_LINE_TYPE:
    case DB_MLINE_TYPE:
    case DB_POLY_TYPE:
    case DB_MPOLY_TYPE:
    case DB_GEOMC_TYPE: QZcc3_put_bytes(cgc, false, len, data); return;
    default: QZcc3_put_bytes(cgc, true, len, data); return;
    }
}

i4 QZcc1_send(CGC_ASSOC_BLOCK* cgc, i4 end_of_data) {
    // Closed under the sender (a routine of the program disconnected it),
    // or given up (reported then, perhaps by the look as the message
    // began): nothing goes out, so no reply is due and nothing is read.
    auto refused = [cgc] {
        cgc->cgc_send_used = 0;
        cgc->cgc_msg_flags |= CGC_M_COMPLETE;
        return 1;
    };
    if (cgc->cgc_assoc_flags & (CGC_A_CLOSED | CGC_A_FAILED)) return refused();
    GCA_SERVICE_PARMS* p =
        cgc->cgc_message_type == GCA_ATTENTION ? &cgc->cgc_attn_send_parms : &cgc->cgc_send_parms;
    GCA_SD_PARMS& sd = p->gca_sd;
    sd.gca_association_id = cgc->cgc_assoc_id;
    sd.gca_message_type = cgc->cgc_message_type;
    sd.gca_buffer = cgc->cgc_buffers;
    sd.gca_data_length = cgc->cgc_send_used;
    sd.gca_end_of_data = static_cast<u_i1>(end_of_data ? 1 : 0);
    sd.gca_descriptor = cgc->cgc_copy_tdescr;
    if (cgc->cgc_trace.cgt_output) {
        if (cgc->cgc_assoc_flags & CGC_A_INHERITED) cgc->cgc_trace.cgt_protocol = cgc->cgc_protocol;
        CGC_TRACE_EVENT ev{8, cgc->cgc_assoc_id, cgc->cgc_message_type, cgc->cgc_send_used,
                           cgc->cgc_send_area, cgc->cgc_copy_tdescr, end_of_data ? 1 : 0};
        QZcgct2_gen_trace(&cgc->cgc_trace, &ev);
    }
    // The trace's routine may have closed it.
    if (cgc->cgc_assoc_flags & CGC_A_CLOSED) return refused();
    STATUS st = cgc_call(GCA_SEND, p, -1);
    cgc->cgc_send_used = 0;
    if (st == OK) {
        if (end_of_data)
            cgc->cgc_msg_flags &= ~(CGC_M_BUILDING | CGC_M_PART_SENT);
        else
            cgc->cgc_msg_flags |= CGC_M_PART_SENT;
        return 0;
    }
    char text[256];
    QZcc3_util_status(st, &sd.gca_sys_error, text);
    if (QZcgc_assoc_lost_status(st)) {
        QZcc1_util_error(cgc, false, E_LC0031_SEND_ASSOC_FAIL, 1, text);
    } else {
        char scratch[32];
        QZcc1_util_error(cgc, false, E_LC0030_SEND_FAILED, 3, "GCA_SEND",
                         QZcc2_util_type_name(cgc->cgc_message_type, scratch), text);
    }
    cgc_assoc_failed(cgc);
    return 1;
}

void QZcgc_prompt_reply(CGC_ASSOC_BLOCK* cgc, i4 language, i4 reply_flags, const char* reply, i4 length) {
    if (!cgc) return;
    if (cgc->cgc_assoc_flags & CGC_A_CLOSED) {
        cgc->cgc_msg_flags &= ~CGC_M_PROMPTED;
        return;
    }
    const u_i4 flags = cgc->cgc_msg_flags & ~CGC_M_PROMPTED;
    const i4 sending = cgc->cgc_message_type;
    const i4 query_language = cgc->cgc_query_language;
    const i4 type = cgc->cgc_recv_type;
    char* const area = cgc->cgc_data_area;
    const i4 data_length = cgc->cgc_data_length;
    const i4 offset = cgc->cgc_data_offset;
    const GCA_RE_DATA response = cgc->cgc_response;
    QZcgc_init_msg(cgc, GCA_PRREPLY, language, 0);
    // Due until it has gone: a routine the send's trace calls may leave.
    cgc->cgc_msg_flags |= (flags & CGC_M_CONNECTING) | CGC_M_PROMPTED;
    for (i4 word : {reply_flags, i4{1}}) {
        DB_VALUE_DESC d{&word, 4, DB_INT_TYPE, 0, -1};
        QZcgc_put_msg(cgc, false, CGC_PUT_RAW, &d);
    }
    DB_VALUE_DESC v{const_cast<char*>(reply != nullptr ? reply : ""), length, DB_CHR_TYPE, 0, -1};
    QZcgc_put_msg(cgc, false, CGC_PUT_VALUE, &v);
    QZcgc_end_msg(cgc);
    // A send that failed ended the reply too.
    cgc->cgc_msg_flags = flags | (cgc->cgc_msg_flags & CGC_M_COMPLETE);
    cgc->cgc_message_type = sending;
    cgc->cgc_query_language = query_language;
    cgc->cgc_recv_type = type;
    cgc->cgc_data_area = area;
    cgc->cgc_data_length = data_length;
    cgc->cgc_data_offset = offset;
    cgc->cgc_response = response;
    cgc->cgc_send_used = 0;
}

bool cgc_break_until(CGC_ASSOC_BLOCK* cgc, i4 kind, i8 deadline, bool sent) {
    if (!sent) {
        QZcga6_reset_stream(cgc);
        QZcgc_init_msg(cgc, GCA_ATTENTION, cgc->cgc_query_language, 0);
        GCA_AT_DATA at{kind};
        QZcc3_put_bytes(cgc, true, sizeof at, &at);
        QZcgc_end_msg(cgc);
    }
    bool acknowledged = false;
    while (!(cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED))) {
        i4 seconds = -1;
        if (deadline >= 0) {
            const i8 left = deadline - cgc_clock();
            if (left <= 0) break;
            seconds = static_cast<i4>((left + 999) / 1000);
        }
        QZcc3_read_buffer(cgc, seconds, GCA_NORMAL);
        if (cgc->cgc_recv_type == GCA_IACK && !(cgc->cgc_assoc_flags & CGC_A_FAILED)) {
            acknowledged = true;
            break;
        }
    }
    cgc->cgc_assoc_flags &= ~CGC_A_COPY;
    return acknowledged;
}

void QZcgc_break(CGC_ASSOC_BLOCK* cgc, i4 kind) {
    if (!cgc || (cgc->cgc_assoc_flags & CGC_A_CLOSED)) return;
    cgc_break_until(cgc, kind, -1, false);
}
