// Client message layer: pre-fetch streams.
//
// A cursor whose rows may be fetched in bulk asks the server for many rows
// at once. The first row is read straight from the association; at the end
// of that row the rest of the answer is loaded here:
//
//   stream -> [GCA_TUPLES bytes] -> [GCA_ERROR record] -> [GCA_TUPLES] -> .
//             (arrival order; tuples may straddle two messages)
//   cps_response = the answer's GCA_RE_DATA
//
// Later rows are read out of the saved messages in place (cgc_prefetch with
// CGC_PS_READING makes QZcgc_get_value come here), and a saved error is
// replayed to the handler when reading reaches it. Everything counted here
// comes from the server, so counts are checked before they are used.
#include <cstdio>
#include <cstring>

#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "cl/hdr/si.h"
#include "embed/client/cgcint.h"

namespace {

constexpr i4 SQLSTATE_ROOM = 6;

void trace_line(const CGC_PREFETCH_STREAM* ps, bool flush, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void trace_line(const CGC_PREFETCH_STREAM* ps, bool flush, const char* format, ...) {
    if (ps == nullptr || (ps->cps_flags & CGC_PS_TRACE) == 0) return;
    va_list ap;
    va_start(ap, format);
    QZcga_vtrace(flush, format, ap);
    va_end(ap);
}

// Frees every saved message; returns how many there were.
i4 free_messages(CGC_PREFETCH_STREAM* ps) {
    i4 n = 0;
    while (ps->cps_messages != nullptr) {
        CGC_STREAM_MESSAGE* m = ps->cps_messages;
        ps->cps_messages = m->csm_next;
        MEfree(m);
        ++n;
    }
    return n;
}

CGC_STREAM_MESSAGE* new_message(CGC_ASSOC_BLOCK* cgc, i4 type, i4 length) {
    const u_i8 size = offsetof(CGC_STREAM_MESSAGE, csm_data) + static_cast<u_i8>(length);
    auto* m = static_cast<CGC_STREAM_MESSAGE*>(QZMEreqmem(0, size, 0, nullptr));
    if (m == nullptr) {
        char scratch[32];
        char n[24];
        std::snprintf(n, sizeof n, "%llu", static_cast<unsigned long long>(size));
        QZcc1_util_error(cgc, false, E_LC0028_STREAM_MEMORY, 2, QZcc2_util_type_name(type, scratch), n);
        return nullptr;
    }
    m->csm_next = nullptr;
    m->csm_type = type;
    m->csm_offset = 0;
    m->csm_length = length;
    m->csm_room = length;
    return m;
}

// A message of tuples for `length` bytes: the stream's spare when it has
// room for them (a load usually brings messages of one size), else a new one.
CGC_STREAM_MESSAGE* tuple_message(CGC_ASSOC_BLOCK* cgc, CGC_PREFETCH_STREAM* ps, i4 length) {
    CGC_STREAM_MESSAGE* m = ps->cps_spare;
    if (m == nullptr) return new_message(cgc, GCA_TUPLES, length);
    ps->cps_spare = nullptr;
    if (m->csm_room < length) {
        MEfree(m);
        return new_message(cgc, GCA_TUPLES, length);
    }
    m->csm_next = nullptr;
    m->csm_type = GCA_TUPLES;
    m->csm_offset = 0;
    m->csm_length = length;
    return m;
}

// Takes the first saved message, read to its end, off the stream: a
// message of tuples becomes the spare when there is none, any other is freed.
void retire_head(CGC_PREFETCH_STREAM* ps) {
    CGC_STREAM_MESSAGE* head = ps->cps_messages;
    ps->cps_messages = head->csm_next;
    if (head->csm_type == GCA_TUPLES && ps->cps_spare == nullptr)
        ps->cps_spare = head;
    else
        MEfree(head);
}

void append(CGC_PREFETCH_STREAM* ps, CGC_STREAM_MESSAGE* m) {
    CGC_STREAM_MESSAGE** at = &ps->cps_messages;
    while (*at != nullptr) at = &(*at)->csm_next;
    *at = m;
}

i4 load_failed(CGC_ASSOC_BLOCK* cgc) {
    QZcga6_reset_stream(cgc);
    return 1;
}

// Marks `ps` in use while a handler may be called; true for its outermost
// user, who ends the use with done().
bool busy(CGC_PREFETCH_STREAM* ps) {
    const bool outer = (ps->cps_flags & CGC_PS_BUSY) == 0;
    ps->cps_flags |= CGC_PS_BUSY;
    return outer;
}

// Ends a use begun by busy(): false when the handler closed the stream
// meanwhile. Then it is reported, and freed by its outermost user.
bool done(CGC_ASSOC_BLOCK* cgc, CGC_PREFETCH_STREAM* ps, bool outer) {
    if ((ps->cps_flags & CGC_PS_CLOSED) == 0) {
        if (outer) ps->cps_flags &= ~CGC_PS_BUSY;
        return true;
    }
    char name[CGC_PS_NAME_SIZE];
    std::memcpy(name, ps->cps_name, sizeof name);
    name[CGC_PS_NAME_SIZE - 1] = '\0';
    if (outer) MEfree(ps);
    QZcc1_util_error(cgc, true, E_LC002C_STREAM_CLOSED, 1, name);
    return false;
}

// Hands a saved error record to the handler as if it had just arrived;
// false when the handler closed the stream (see done()).
bool replay_error(CGC_ASSOC_BLOCK* cgc, CGC_PREFETCH_STREAM* ps, CGC_STREAM_MESSAGE* m) {
    trace_line(ps, false, "PRTCSR* - Get: processing an error\n");
    CGC_EVENT_INFO info;
    std::memcpy(&info, m->csm_data, sizeof info);
    // The texts go from a copy: the message goes with a closed stream.
    char texts[SQLSTATE_ROOM + 32768];
    const i4 parm = info.cgc_length > 0 ? info.cgc_length : 0;
    std::memcpy(texts, m->csm_data + sizeof info, static_cast<size_t>(SQLSTATE_ROOM + parm + 1));
    info.cgc_sqlstate = texts;
    info.cgc_values[0] = parm > 0 ? texts + SQLSTATE_ROOM : "";
    for (i4 i = 1; i < 5; ++i) info.cgc_values[i] = nullptr;
    m->csm_offset = m->csm_length;
    const bool outer = busy(ps);
    cgc_raise(cgc, CGC_HDL_DBERR, &info);
    return done(cgc, ps, outer);
}

}  // namespace

void QZcga_vtrace(bool flush, const char* format, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    SIprintf("%s", text);
    if (flush) std::fflush(stdout);
}

i4 QZcga1_open_stream(CGC_ASSOC_BLOCK* cgc, bool trace, const char* name, i4 row_length,
                      i4 wanted, CGC_PREFETCH_STREAM** out) {
    *out = nullptr;
    if (cgc == nullptr || row_length <= 0 || cgc->cgc_send_size <= 0) return 1;
    const i8 d = cgc->cgc_send_size;
    const i8 r = row_length;
    i8 total;
    const char* label;
    if (wanted <= 0) {
        total = d * ((d + CGC_PS_DEFAULT_BYTES - 1) / d);
        label = "default";
    } else if (wanted > CGC_PS_MAX_BYTES / r) {
        total = d * ((d + CGC_PS_MAX_BYTES - 1) / d);
        label = "user count (clipped)";
    } else {
        total = r * wanted;
        label = "user count";
    }
    i8 rows = total / r;
    if (rows <= 0) rows = 1;
    if (rows > 0x7fffffff) rows = 0x7fffffff;
    auto* ps = static_cast<CGC_PREFETCH_STREAM*>(QZMEreqmem(0, sizeof(CGC_PREFETCH_STREAM), 1, nullptr));
    if (ps == nullptr) return 1;
    if (name != nullptr) {
        std::strncpy(ps->cps_name, name, CGC_PS_NAME_SIZE - 1);
        ps->cps_name[CGC_PS_NAME_SIZE - 1] = '\0';
    }
    ps->cps_row_length = row_length;
    ps->cps_rows = static_cast<i4>(rows);
    ps->cps_response.gca_rowcount = GCA_ROWCOUNT_NONE;
    if (trace) ps->cps_flags |= CGC_PS_TRACE;
    trace_line(ps, false, "PRTCSR* - Open %s: row-length = %d, #-rows = %d (%s)\n", ps->cps_name,
               row_length, ps->cps_rows, label);
    *out = ps;
    return 0;
}

i4 QZcga2_close_stream(CGC_ASSOC_BLOCK* cgc, CGC_PREFETCH_STREAM* ps) {
    if (ps == nullptr) return 1;
    i4 n = free_messages(ps);
    trace_line(ps, true, "PRTCSR* - Close %s: free %d message buffer(s)\n", ps->cps_name, n);
    if (cgc != nullptr && cgc->cgc_prefetch == ps) cgc->cgc_prefetch = nullptr;
    if (ps->cps_spare != nullptr) MEfree(ps->cps_spare);
    ps->cps_spare = nullptr;
    if (ps->cps_flags & CGC_PS_BUSY)
        ps->cps_flags |= CGC_PS_CLOSED;
    else
        MEfree(ps);
    return 0;
}

void QZcga6_reset_stream(CGC_ASSOC_BLOCK* cgc) {
    if (cgc == nullptr || cgc->cgc_prefetch == nullptr) return;
    CGC_PREFETCH_STREAM* ps = cgc->cgc_prefetch;
    i4 n = free_messages(ps);
    trace_line(ps, true, "PRTCSR* - Reset %s: free %d message buffer(s)\n", ps->cps_name, n);
    std::memset(&ps->cps_response, 0, sizeof ps->cps_response);
    ps->cps_flags &= CGC_PS_TRACE | CGC_PS_BUSY | CGC_PS_CLOSED;
    cgc->cgc_prefetch = nullptr;
}

namespace {

i4 load(CGC_ASSOC_BLOCK* cgc, CGC_PREFETCH_STREAM* ps) {
    char scratch[32];
    char n1[16];
    char n2[24];
    free_messages(ps);
    ps->cps_flags |= CGC_PS_LOADING;
    cgc->cgc_prefetch = ps;
    trace_line(ps, false, "PRTCSR* - Load %s: asked-rows = %d, row-length = %d\n", ps->cps_name,
               ps->cps_rows, ps->cps_row_length);
    i8 total = 0;
    i4 messages = 0;   // tuple messages
    i4 errors = 0;
    for (;;) {
        const i4 more = QZcgc_more_data(cgc, GCA_TUPLES);
        if (ps->cps_flags & CGC_PS_CLOSED) return 1;
        if (more < 0) {
            // An error element came between the tuple messages: it was saved
            // by the error reader; the tuples may go on.
            if ((cgc->cgc_msg_flags & CGC_M_COMPLETE) || (cgc->cgc_assoc_flags & CGC_A_FAILED)) break;
            continue;
        }
        if (more == 0) break;
        const i4 avail = cgc->cgc_data_length - cgc->cgc_data_offset;
        if (avail <= 0) {
            trace_line(ps, false, "PRTCSR* - Load: skip empty message\n");
            cgc->cgc_data_offset = cgc->cgc_data_length;
            continue;
        }
        total += avail;
        if (total / ps->cps_row_length > ps->cps_rows) {
            CVla(ps->cps_rows, n1);
            std::snprintf(n2, sizeof n2, "%lld", static_cast<long long>(total / ps->cps_row_length));
            QZcc1_util_error(cgc, false, E_LC0029_STREAM_ROWS, 3,
                             QZcc2_util_type_name(GCA_TUPLES, scratch), n1, n2);
            return load_failed(cgc);
        }
        CGC_STREAM_MESSAGE* m = tuple_message(cgc, ps, avail);
        if (m == nullptr) return load_failed(cgc);
        std::memcpy(m->csm_data, cgc->cgc_data_area + cgc->cgc_data_offset, static_cast<size_t>(avail));
        cgc->cgc_data_offset = cgc->cgc_data_length;
        // Errors saved meanwhile are already at the list's end, in order.
        ps->cps_flags &= ~CGC_PS_ERROR_SAVED;
        append(ps, m);
        ++messages;
        trace_line(ps, false, "PRTCSR* - Load: GCA_TUPLES, data-length = %d, message-# = %d\n", avail,
                   messages);
    }
    for (CGC_STREAM_MESSAGE* e = ps->cps_messages; e != nullptr; e = e->csm_next)
        if (e->csm_type == GCA_ERROR) ++errors;
    ps->cps_flags &= ~CGC_PS_ERROR_SAVED;
    // An answer the server interrupted (reported then) fails its fetch: the
    // stream keeps none of its rows.
    if (cgc->cgc_msg_flags & CGC_M_INTERRUPTED) return load_failed(cgc);
    if (cgc->cgc_recv_type != GCA_RESPONSE) {
        QZcc1_util_error(cgc, false, E_LC002A_STREAM_END, 2, "GCA_TUPLES, GCA_ERROR, GCA_RESPONSE",
                         QZcc2_util_type_name(cgc->cgc_recv_type, scratch));
        return load_failed(cgc);
    }
    ps->cps_response = cgc->cgc_response;
    if (ps->cps_response.gca_rowcount > ps->cps_rows) {
        CVla(ps->cps_rows, n1);
        CVla(ps->cps_response.gca_rowcount, n2);
        QZcc1_util_error(cgc, false, E_LC0029_STREAM_ROWS, 3, QZcc2_util_type_name(GCA_RESPONSE, scratch),
                         n1, n2);
        return load_failed(cgc);
    }
    trace_line(ps, false, "PRTCSR* - Load: total-data-length = %lld, #-messages = %d, #-errors = %d\n",
               static_cast<long long>(total), messages + errors, errors);
    // The count is the server's: any value, so reckoned in 64 bits.
    trace_line(ps, true, "PRTCSR* - Load: load-rows = %lld, resp-rows = %d, status = 0x%x, eoq = %c\n",
               static_cast<long long>(ps->cps_response.gca_rowcount) - 1, ps->cps_response.gca_rowcount,
               static_cast<unsigned>(ps->cps_response.gca_rqstatus),
               (ps->cps_response.gca_rqstatus & 0x10) ? 'Y' : 'N');
    ps->cps_flags &= ~CGC_PS_LOADING;
    cgc->cgc_prefetch = nullptr;
    return 0;
}

}  // namespace

i4 QZcga3_load_stream(CGC_ASSOC_BLOCK* cgc, CGC_PREFETCH_STREAM* ps) {
    if (cgc == nullptr || ps == nullptr) return 1;
    // Reading the answer may run the handler (a malformed or cut reply).
    const bool outer = busy(ps);
    const i4 loaded = load(cgc, ps);
    return done(cgc, ps, outer) ? loaded : 1;
}

i4 QZcga4_load_error(CGC_ASSOC_BLOCK* cgc, const CGC_EVENT_INFO* info) {
    if (cgc == nullptr || info == nullptr) return 1;
    CGC_PREFETCH_STREAM* ps = cgc->cgc_prefetch;
    if (ps == nullptr || (ps->cps_flags & CGC_PS_LOADING) == 0) return 1;
    const i4 parm = info->cgc_count > 0 && info->cgc_length > 0 && info->cgc_values[0] ? info->cgc_length : 0;
    const i4 length = static_cast<i4>(sizeof(CGC_EVENT_INFO)) + SQLSTATE_ROOM + parm + 1;
    CGC_STREAM_MESSAGE* m = new_message(cgc, GCA_ERROR, length);
    if (m == nullptr) return 1;
    CGC_EVENT_INFO saved = *info;
    saved.cgc_length = static_cast<i2>(parm);
    std::memcpy(m->csm_data, &saved, sizeof saved);
    char* sqlstate = m->csm_data + sizeof saved;
    std::memset(sqlstate, 0, SQLSTATE_ROOM);
    if (info->cgc_sqlstate != nullptr) std::strncpy(sqlstate, info->cgc_sqlstate, 5);
    char* text = sqlstate + SQLSTATE_ROOM;
    if (parm > 0) std::memcpy(text, info->cgc_values[0], static_cast<size_t>(parm));
    text[parm] = '\0';
    append(ps, m);
    ps->cps_flags |= CGC_PS_ERROR_SAVED;
    trace_line(ps, false, "PRTCSR* - Load: GCA_ERROR, data-length = %d, message-# = %d\n", length, 0);
    return 0;
}

i4 QZcga5_get_data(CGC_ASSOC_BLOCK* cgc, i4 type, i4 size, char* dest, i4 kind) {
    char scratch[32];
    char n1[16];
    char n2[16];
    CGC_PREFETCH_STREAM* ps = cgc ? cgc->cgc_prefetch : nullptr;
    if (ps == nullptr || ps->cps_messages == nullptr) {
        CVla(size, n1);
        QZcc1_util_error(cgc, false, E_LC002B_STREAM_EMPTY, 3, n1, "0", QZcc2_util_type_name(type, scratch));
        return 0;
    }
    trace_line(ps, false, "PRTCSR* - Get from %s: %s %d bytes\n", ps->cps_name,
               dest ? "requesting" : "skipping", size);
    if (size <= 0) return kind == 0 ? 0 : size;
    bool replayed = false;
    CGC_VALUE_READ v;
    cgc_value_begin(&v, size, kind, dest);
    while (v.want != 0) {
        CGC_STREAM_MESSAGE* head = ps->cps_messages;
        if (head != nullptr && head->csm_offset >= head->csm_length) {
            trace_line(ps, false, "PRTCSR* - Get: free %s message, %d bytes used\n",
                       head->csm_type == GCA_ERROR ? "GCA_ERROR" : "GCA_TUPLES", head->csm_offset);
            retire_head(ps);
            head = ps->cps_messages;
        }
        if (head == nullptr) {
            if (replayed) {
                cgc_raise(cgc, CGC_HDL_DBERR, nullptr);
                return -1;
            }
            CVla(size, n1);
            CVla(v.read, n2);
            QZcc1_util_error(cgc, false, E_LC002B_STREAM_EMPTY, 3, n1, n2, QZcc2_util_type_name(type, scratch));
            return v.read;
        }
        if (head->csm_offset >= head->csm_length) continue;
        if (head->csm_type == GCA_ERROR) {
            if (v.read == 0 && !v.have_first) ps->cps_flags |= CGC_PS_VALUE_UNTAKEN;
            const bool whole = replay_error(cgc, ps, head);
            if (whole) ps->cps_flags &= ~CGC_PS_VALUE_UNTAKEN;
            if (!whole) return -1;
            replayed = true;
            continue;
        }
        head->csm_offset += cgc_value_take(&v, head->csm_data + head->csm_offset, head->csm_length - head->csm_offset);
    }
    CGC_STREAM_MESSAGE* head = ps->cps_messages;
    if (head != nullptr && head->csm_offset >= head->csm_length) {
        trace_line(ps, false, "PRTCSR* - Get: free GCA_TUPLES message on exit, %d bytes used\n",
                   head->csm_offset);
        retire_head(ps);
    }
    if (replayed) cgc_raise(cgc, CGC_HDL_DBERR, nullptr);
    return cgc_value_end(&v);
}
