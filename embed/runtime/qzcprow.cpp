// COPY row formats of a converting copy: a group of a tuple formatted into
// a file row, a file row parsed back into the tuple, the file reader with
// its refill rule and row states, the null-text test and the row log.
//
// Row buffer of a copy from a file (built by QZcpinit):
//   [8 spare][work area: worksize][read area: readsize][8 spare]
//             ^ cp_rowptr          ^ cp_readbuf
// A refill moves the field being scanned to the end of the work area, so a
// field is always contiguous; a value's u16 count is written over the two
// bytes before it.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cl/hdr/cm.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "common/hdr/adc.h"
#include "common/hdr/adu.h"
#include "embed/hdr/qzcopydrv.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/qzcopy.h"

namespace {

using Coerce = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*);

bool counted_type(i4 t) { return t == 21 || t == 47 || t == 24; }

QZ_CP_ROWNUM num(i4 n) { return QZcp_rownum(n); }

// A value's count as "%5d" writes it into `out` (room for it and the NUL).
void count_text(char* out, size_t room, i4 n) {
    if (n < 0 || n > 99999) {
        std::snprintf(out, room, "%5d", n);
        return;
    }
    for (i4 k = CP_COUNT_DIGITS - 1; k >= 0; --k) {
        out[k] = n == 0 && k < CP_COUNT_DIGITS - 1 ? ' ' : static_cast<char>('0' + n % 10);
        n /= 10;
    }
    out[CP_COUNT_DIGITS] = '\0';
}

// One conversion through the map's call block.
bool convert(ADF_SESSION_BLOCK* scb, const QZ_CP_MAP& m, DB_VALUE_DESC arg, DB_VALUE_DESC res) {
    if (scb == nullptr) return false;
    scb->scb_error.err_id = 0;
    if (m.cp_cvfunc != nullptr)
        return reinterpret_cast<Coerce>(m.cp_cvfunc)(scb, &arg, &res) == 0;
    ADF_CALL_BLOCK cb = m.cp_adf_fnblk;
    cb.cb_args[0].db_data = arg.db_data;
    cb.cb_args[0].db_length = arg.db_length;
    cb.cb_result.db_data = res.db_data;
    cb.cb_result.db_length = res.db_length;
    return adf_func(scb, &cb) == 0;
}

// True for the conversions into a character value that write its whole
// width, whatever the value (or fail).
bool full_width(ADF_ROUTINE cvfunc) {
    return cvfunc == reinterpret_cast<ADF_ROUTINE>(&adu_copascii) ||
           cvfunc == reinterpret_cast<ADF_ROUTINE>(&adu_1strtostr);
}

// Appends to the row at `at`, within the buffer's end.
struct RowOut {
    char* at;
    char* end;
    bool ok = true;
    void put(const void* p, size_t n) {
        if (!ok || n > static_cast<size_t>(end - at)) {
            ok = false;
            return;
        }
        std::memcpy(at, p, n);
        at += n;
    }
    void fill(char c, i8 n) {
        if (n <= 0) return;
        if (!ok || n > end - at) {
            ok = false;
            return;
        }
        std::memset(at, c, static_cast<size_t>(n));
        at += n;
    }
};

// File types read as text or bytes; the null test of any other (a binary
// number or date) takes only the bytes a NULL is written as.
bool text_type(i4 t) {
    switch (t) {
    case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28:
    case 32: case 37: case 41: case 47:
        return true;
    default:
        return false;
    }
}

// Column types of strings: every byte of a value is part of it.
bool string_type(i4 t) {
    switch (t) {
    case 20: case 21: case 23: case 24: case 26: case 27: case 32: case 37: case 47:
        return true;
    default:
        return false;
    }
}

// Bytes of a string value that hold it: a counted one's count, a padded
// one's without its padding.
i4 value_bytes(i4 type, const char* v, i4 len) {
    u_i2 count = 0;
    switch (type) {
    case 21: case 24: case 37: case 47: case 27:
        if (len < 2) return 0;
        std::memcpy(&count, v, 2);
        return std::min<i4>(type == 27 ? 2 * count : count, len - 2);
    case 26: {
        i4 n = len / 2;
        for (u_i2 u = 0; n > 0 && (std::memcpy(&u, v + 2 * (n - 1), 2), u == u' '); --n) {}
        return 2 * n;
    }
    case 20: case 32:
        while (len > 0 && v[len - 1] == ' ') --len;
        return len;
    case 23:
        while (len > 0 && v[len - 1] == '\0') --len;
        return len;
    default:
        return len;
    }
}

// How the reader takes a field's value (`quoted`: a csv field in quotes).
enum class Taken { value, null, empty_row };

// A zero-length field of a type that is not counted leaves the empty row's
// value (NULL in a nullable column); one that is the null text, unless
// quoted, is NULL.
Taken taken_as(const QZ_CP_MAP& m, const char* v, i8 n, bool quoted) {
    if (n == 0 && !counted_type(std::abs(m.cp_rowtype))) return Taken::empty_row;
    if (!quoted && m.cp_withnull && QZcp_isnull(&m, v, static_cast<i4>(n)) != 0) return Taken::null;
    return Taken::value;
}

// The first byte of a variable value (neither counted nor csv) the reader
// would take for the field's end or an escape; n when none. What ends it:
// its delimiter (a multi-byte one by its first two bytes, a newline also
// by a CR before it), or, without one, a comma, tab or newline; in c and
// dummy fields a backslash escapes the next byte. The value is compared
// sixteen bytes at a time with each of those bytes, read up to `limit`: a
// last piece past the value's end is read whole when the buffer holds it
// (its bytes past the end are not looked at), else copied out.
[[gnu::always_inline]] inline size_t first_end(const QZ_CP_WRITE& w, const char* v, size_t n, const char* limit) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.cw_rep[0]));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.cw_rep[1]));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.cw_rep[2]));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.cw_rep[3]));
#endif
    while (i < n) {
        size_t at = n;
#if defined(__SSE2__)
        for (; i < n; i += 16) {
            const size_t left = n - i;
            __m128i x;
            if (left >= 16 || limit - (v + i) >= 16) {
                x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
            } else {
                char tail[16] = {};
                std::memcpy(tail, v + i, left);
                x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
            }
            const __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, r0), _mm_cmpeq_epi8(x, r1)),
                                            _mm_or_si128(_mm_cmpeq_epi8(x, r2), _mm_cmpeq_epi8(x, r3)));
            u_i4 hit = static_cast<u_i4>(_mm_movemask_epi8(eq));
            if (left < 16) hit &= (u_i4{1} << left) - 1;
            if (hit != 0) {
                at = i + static_cast<size_t>(__builtin_ctz(hit));
                break;
            }
        }
#else
        for (at = i; at < n && std::memchr(w.cw_ends, v[at], w.cw_nends) == nullptr; ++at) {}
#endif
        if (at >= n) break;
        if (!w.cw_two || v[at] != w.cw_ends[0] || (at + 1 < n ? v[at + 1] : w.cw_after) == w.cw_second) return at;
        i = at + 1;
    }
    if (w.cw_cr_nl && n > 0 && v[n - 1] == '\r') return n - 1;
    return n;
}

// A variable field's value as the reader reads it back: c and dummy fields
// escape what would end them; others cannot carry it (false, nothing
// written).
bool put_ended(RowOut& out, const QZ_CP_WRITE& w, const char* v, size_t n, bool escapes) {
    size_t from = 0;
    for (size_t i = first_end(w, v, n, v + n); i < n; i = from + first_end(w, v + from, n - from, v + n)) {
        if (!escapes) return false;
        out.put(v + from, i - from);
        out.put("\\", 1);
        out.put(v + i, 1);
        from = i + 1;
    }
    out.put(v + from, n - from);
    return true;
}

// The terminator written after a variable field that has no delimiter
// and is neither counted nor csv: the reader ends such a field at a comma,
// tab or newline. The row's last field ends its line; others a tab.
char terminator(const QZ_CP_STRUCT& b, const QZ_CP_MAP& m) {
    if (m.cp_rowlen != -1 || m.cp_delim_len > 0 || m.cp_csv || counted_type(std::abs(m.cp_rowtype))) return '\0';
    return &m == b.cp_copy_map + b.cp_num_domains - 1 ? '\n' : '\t';
}

// Whether a field can be read back at all: a c or dummy field whose reader
// takes its delimiter for an escape never ends, and a fixed dummy's text
// must take as many bytes as the reader skips, one a repetition (a CR LF
// counting one, a CR at its end taking a newline that follows).
bool readable(const QZ_CP_MAP& m) {
    const bool dummy = m.cp_rowtype == -1;
    if (m.cp_rowlen == -1)
        return !(m.cp_delim_len > 0 && m.cp_delim[0] == '\\' && (dummy || std::abs(m.cp_rowtype) == DB_CHR_TYPE));
    const size_t len = dummy ? std::strlen(m.cp_name) : 0;
    if (len == 0) return true;
    i8 units = 0;
    for (size_t i = 0; i < len; ++i, ++units)
        if (m.cp_name[i] == '\r' && i + 1 < len && m.cp_name[i + 1] == '\n') ++i;
    return units == 1 && m.cp_name[len - 1] != '\r';
}

// The most bytes a value of the column takes as text: its bytes (a
// national one's one and a half times, in UTF-8); -1 for a column that is
// not a string.
i4 column_text_bytes(const QZ_CP_MAP& m) {
    const i4 ct = std::abs(m.cp_tuptype);
    const i4 len = m.cp_tuptype < 0 ? m.cp_tuplen - 1 : m.cp_tuplen;
    switch (ct) {
    case 20: case 23: case 32: return len;
    case 21: case 24: case 37: case 47: return len - 2;
    case 26: return len / 2 * 3;
    case 27: return (len - 2) / 2 * 3;
    default: return -1;
    }
}

// True when the field's room cut the column's string value (a field the
// plan found may be too short for it): converted again with room for any
// value of the column, it comes out longer (a blank-padded column's
// trailing blanks apart).
bool cut_by_field(ADF_SESSION_BLOCK* scb, const QZ_CP_MAP& m, const DB_VALUE_DESC& arg, i4 rt, const char* got,
                  i4 cvlen) {
    const i4 ct = std::abs(m.cp_tuptype);
    const i4 head = counted_type(rt) || rt == 37 ? 2 : 0;
    const i4 room = cvlen - head;
    const bool padded = ct == DB_CHA_TYPE || ct == DB_CHR_TYPE || ct == 26;
    auto kept = [&](const char* v, i4 len) {
        i4 n = value_bytes(rt, v, len);
        while (padded && n > 0 && v[head + n - 1] == ' ') --n;
        return n;
    };
    const i4 have = kept(got, cvlen);
    // A counted value with room for a character more (at most four bytes)
    // was not cut; a c or char result fills its field whatever it holds.
    // The room its blanks take counts: a cut inside a character after a
    // blank leaves a short value that ends in blanks.
    if (head > 0 && value_bytes(rt, got, cvlen) <= room - 4) return false;
    const i4 roomy = std::min(4 * arg.db_length + 8, ADF_BOUND_LEN);
    if (roomy <= room) return false;
    static thread_local std::vector<char> wide;
    wide.assign(static_cast<size_t>(roomy + head), '\0');
    const DB_VALUE_DESC res{wide.data(), roomy + head, static_cast<i2>(rt), m.cp_cvprev, -1};
    if (!convert(scb, m, arg, res)) return false;
    return kept(wide.data(), roomy + head) > have;
}

// Works out how the field is written, once (QZ_CP_WRITE): what ends it,
// whether its value is converted in the row, whether it may be too short
// for the column's value, whether it can be read back at all.
void plan_write(const QZ_CP_STRUCT& b, QZ_CP_MAP& m) {
    QZ_CP_WRITE w{};
    const bool dummy = m.cp_rowtype == -1;
    const i4 rt = std::abs(m.cp_rowtype);
    w.cw_term = terminator(b, m);
    if (m.cp_delim_len > 0) {
        w.cw_ends[w.cw_nends++] = m.cp_delim[0];
        w.cw_two = m.cp_delim_len > 1 ? 1 : 0;
        w.cw_second = m.cp_delim[1];
        w.cw_cr_nl = m.cp_delim[0] == '\n' && m.cp_delim_len == 1 ? 1 : 0;
        w.cw_after = m.cp_delim[0];
    } else {
        for (char c : {',', '\t', '\n'}) w.cw_ends[w.cw_nends++] = c;
        w.cw_after = w.cw_term;
    }
    if (dummy || rt == DB_CHR_TYPE) w.cw_ends[w.cw_nends++] = '\\';
    for (int j = 0; j < 4; ++j) std::memset(w.cw_rep[j], w.cw_ends[j < w.cw_nends ? j : 0], sizeof w.cw_rep[j]);
    w.cw_readable = readable(m) ? 1 : 0;
    if (!dummy) {
        if (m.cp_rowtype > 0 && !m.cp_csv) {
            if ((rt == DB_CHR_TYPE || rt == DB_CHA_TYPE) && full_width(m.cp_cvfunc))
                w.cw_in_place = 1;
            else if (counted_type(rt) && m.cp_cvlen >= 2)
                w.cw_in_place = 2;
        }
        const i4 head = counted_type(rt) || rt == 37 ? 2 : 0;
        const i4 room = m.cp_cvlen - (m.cp_rowtype < 0 ? 1 : 0) - head;
        w.cw_cut = string_type(std::abs(m.cp_tuptype)) && text_type(rt) && rt != 26 && rt != 27 &&
                   room < column_text_bytes(m);
        // A nullable file type's null byte is no part of the converted value.
        w.cw_arg = DB_VALUE_DESC{nullptr, m.cp_tuptype < 0 ? m.cp_tuplen - 1 : m.cp_tuplen,
                                 static_cast<i2>(std::abs(m.cp_tuptype)), m.cp_tupprec, -1};
        w.cw_res = DB_VALUE_DESC{nullptr, m.cp_cvlen - (m.cp_rowtype < 0 ? 1 : 0), static_cast<i2>(rt),
                                 m.cp_cvprev, -1};
    }
    // A copy from the file refuses a string that is not UTF-8 where it
    // normalises the column's values (a UTF-8 installation) or reads the
    // field as UTF-8.
    const i4 tt = std::abs(m.cp_tuptype);
    w.cw_utf8 = !dummy && (rt == 47 || (CM_isUTF8 && (tt == DB_CHR_TYPE || tt == DB_CHA_TYPE || tt == DB_VCH_TYPE ||
                                                      tt == 37 || tt == 22)));
    // A variable field takes the room its conversion asks.
    if (m.cp_rowlen == -1) m.cp_fieldlen = m.cp_cvlen;
    w.cw_ready = 1;
    m.cp_write = w;
}

// What follows a field written on a short road: its delimiter, or the
// terminator the reader ends it at, for which the row has room.
[[gnu::always_inline]] inline void put_end_fast(RowOut& out, const QZ_CP_MAP& m, const QZ_CP_WRITE& w) {
    if (m.cp_delim_len == 1) {
        *out.at++ = m.cp_delim[0];
    } else {
        std::memcpy(out.at, m.cp_delim, static_cast<size_t>(m.cp_delim_len));
        out.at += m.cp_delim_len;
        if (w.cw_term != '\0') *out.at++ = w.cw_term;
    }
}

// Whether a csv value is written bare: it holds nothing that ends or
// quotes a field (a CR, a line end to csv readers, is quoted too), and the
// reader takes it back as it stands. The reader skips leading blanks and
// tabs, which only a string column's value keeps (a number's right-aligned
// text reads back the same, and the blanks of a c or char field that holds
// nothing else are its padding, read back as the column's empty value).
template <typename ReadAs>
bool csv_bare(const QZ_CP_MAP& m, const std::string& v, const ReadAs& read_as) {
    const char must[] = {m.cp_ssv ? ';' : ',', '\n', '"', '\r'};
    if (v.find_first_of(must, 0, sizeof must) != std::string::npos) return false;
    size_t lead = 0;
    while (lead < v.size() && (v[lead] == ' ' || v[lead] == '\t')) ++lead;
    if (lead > 0 && string_type(std::abs(m.cp_tuptype))) {
        const i4 rt = std::abs(m.cp_rowtype);
        const bool padding = lead == v.size() && (rt == DB_CHR_TYPE || rt == DB_CHA_TYPE) && m.cp_tuptype > 0 &&
                             v.find('\t') == std::string::npos;
        if (!padding) return false;
    }
    return read_as(v.data() + lead, v.size() - lead, false) == Taken::value;
}

}  // namespace

bool QZcputf8_wellformed(const char* p, i8 n, bool cut_ok, i8* complete) {
    const auto* s = reinterpret_cast<const u_i1*>(p);
    *complete = 0;
    for (i8 i = 0; i < n;) {
        const u_i1 c = s[i];
        const i4 len = CMutf8_lead_bytes(c);
        if (len <= n - i) {
            if (!CM_isLegalUTF8Sequence(s + i, s + i + len)) return false;
            i += len;
            *complete = i;
            continue;
        }
        if (!cut_ok) return false;
        // Cut short: legal when some ending completes it. Any continuation
        // byte fits from the third byte on; a lead alone has a second byte
        // that fits exactly when it leads at all.
        if (n - i == 1) return c >= 0xC2 && c <= 0xF4;
        u_i1 whole[4] = {0x80, 0x80, 0x80, 0x80};
        std::memcpy(whole, s + i, static_cast<size_t>(n - i));
        return CM_isLegalUTF8Sequence(whole, whole + len) != 0;
    }
    return true;
}

namespace {

// Well-formed UTF-8: no stray continuation bytes, overlong forms,
// surrogates or code points above U+10FFFF.
bool legal_utf8(const char* p, i8 n) {
    i8 complete = 0;
    return QZcputf8_wellformed(p, n, false, &complete);
}

// The same, plain ASCII passed over first (the usual value, on the way out).
bool text_utf8(const char* p, size_t n) {
    size_t i = 0;
    while (i < n && static_cast<u_i1>(p[i]) < 0x80) ++i;
    return i == n || legal_utf8(p + i, static_cast<i8>(n - i));
}

// The reader's next byte without taking it: the byte, -1 end of file, -2 error.
i4 peek(QZ_CP_STRUCT* b) {
    if (b->cp_readpos < b->cp_readend) return static_cast<u_i1>(*b->cp_readpos);
    return cp_refill(b->cp_readend, b->cp_readpos, b);
}

}  // namespace

namespace {

// Room for n more bytes in `to`'s memory, grown as needed; false without
// memory (reported).
bool bytes_room(QZ_CP_BYTES& to, i8 n) {
    if (n <= to.size - to.len) return true;
    i8 size = to.size > 0 ? 2 * to.size : 65536;
    while (size - to.len < n) size *= 2;
    char* grown = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(size), 0, nullptr));
    if (grown == nullptr) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0037_NO_MEMORY), 0, 0);
        return false;
    }
    if (to.len > 0) std::memcpy(grown, to.data, static_cast<size_t>(to.len));
    if (to.data != nullptr) MEfree(to.data);
    to.data = grown;
    to.size = size;
    return true;
}

// Appends n bytes to `to`'s memory; false without memory (reported).
bool bytes_add(QZ_CP_BYTES& to, const char* p, i8 n) {
    if (n <= 0) return true;
    if (!bytes_room(to, n)) return false;
    std::memcpy(to.data + to.len, p, static_cast<size_t>(n));
    to.len += n;
    return true;
}

// Holds bytes as they come into the read area: the row reader writes a
// value's count over bytes it has read. Past CP_FROM_HOLD a row of a
// regular file is no more held, to be read again from its place; any
// other goes to the spill file, once what is read again from it has all
// been taken. A row that cannot be held stops the copy.
bool hold(QZ_CP_STRUCT* b, const char* p, i8 n) {
    if (b->cp_holding != 1) return true;
    QZ_CP_BYTES& h = b->cp_hold;
    const QZ_CP_BYTES& r = b->cp_replay;
    if (h.len + n > CP_FROM_HOLD && b->cp_hold_at >= 0) {
        b->cp_holding = 2;
        return true;
    }
    if (h.spilled > 0 || (h.len + n > CP_FROM_HOLD && r.pos >= r.len + r.spilled)) {
        if (QZcpspill_put(b, h.spilled, p, n)) {
            h.spilled += n;
            return true;
        }
    } else if (bytes_add(h, p, n)) {
        return true;
    }
    b->cp_holding = 0;
    b->cp_continue = 0;
    b->cp_error = 1;
    return false;
}

// Moves the field read so far (the read position within it) in front of
// the read area, where the next bytes read follow it; false when it is
// longer than the work area, which holds the longest field. A field of
// text that is longer lets its bytes read go (cp_overflow), and is read on.
bool keep_field(QZ_CP_STRUCT* b) {
    i8 keep = b->cp_readend - b->cp_fieldstart;
    if (keep > b->cp_worksize && b->cp_overflow != 0) {
        b->cp_overflow = 2;
        b->cp_fieldstart = b->cp_readpos;
        keep = b->cp_readend - b->cp_fieldstart;
    }
    if (keep > b->cp_worksize) {
        b->cp_continue = 0;
        return false;
    }
    const i8 pos = b->cp_readpos - b->cp_fieldstart;
    std::memmove(b->cp_readbuf - keep, b->cp_fieldstart, static_cast<size_t>(keep));
    b->cp_fieldstart = b->cp_readbuf - keep;
    b->cp_readpos = b->cp_fieldstart + pos;
    return true;
}

}  // namespace

void QZcphold_start(QZ_CP_STRUCT* b) {
    b->cp_hold.len = 0;
    b->cp_hold.spilled = 0;
    b->cp_holding = 1;
    // The row's place in a regular file: behind what is still to be taken
    // of what was read (once the file's end was met, a newline may have
    // been supplied; the rest is short then).
    b->cp_hold_at = -1;
    const QZ_CP_BYTES& r = b->cp_replay;
    if (b->cp_reread && !b->cp_at_eof && b->cp_file != nullptr) {
        const off_t at = ftello(b->cp_file);
        if (at >= 0) b->cp_hold_at = at - (r.len + r.spilled - r.pos) - (b->cp_readend - b->cp_readpos);
    }
    hold(b, b->cp_readpos, b->cp_readend - b->cp_readpos);
}

void QZcphold_drop(QZ_CP_STRUCT* b) {
    b->cp_holding = 0;
    b->cp_hold.len = 0;
    b->cp_hold.spilled = 0;
}

bool QZcphold_replay(QZ_CP_STRUCT* b) {
    // Held: the row, then what the read area had beyond it; then what the
    // earlier replay had left (nothing once the row went into the spill
    // file; else less than a read, taken into memory). All of it is read
    // again before the file.
    const bool held = b->cp_holding != 0, again = b->cp_holding == 2;
    b->cp_holding = 0;
    QZ_CP_BYTES& h = b->cp_hold;
    QZ_CP_BYTES& r = b->cp_replay;
    if (again) {
        // Read again from the row's place in the file.
        h.len = h.spilled = 0;
        r.pos = r.len = r.spilled = 0;
        b->cp_at_eof = 0;
        std::clearerr(b->cp_file);
        b->cp_readpos = b->cp_readend = b->cp_fieldstart = b->cp_readbuf;
        if (fseeko(b->cp_file, static_cast<off_t>(b->cp_hold_at), SEEK_SET) == 0) return true;
        const QZ_CP_ROWNUM row = num(b->cp_rowcount + 1);
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0024_READ), 0, 1, row.c_str());
        return false;
    }
    const i8 from = std::max(r.pos, r.len);
    const i8 rest = r.len + r.spilled - from;
    bool ok = held && bytes_add(h, r.data + std::min(r.pos, r.len), r.len - std::min(r.pos, r.len));
    if (ok && rest > 0) {
        ok = bytes_room(h, rest) && QZcpspill_get(b, from - r.len, h.data + h.len, rest);
        if (ok) h.len += rest;
    }
    if (!ok) {
        QZcphold_drop(b);
        return false;
    }
    std::swap(h, r);
    r.pos = 0;
    h.len = 0;
    h.spilled = 0;
    b->cp_readpos = b->cp_readend = b->cp_fieldstart = b->cp_readbuf;
    return true;
}

i4 cp_refill(char* /*end*/, char* /*position*/, QZ_CP_STRUCT* b) {
    QZ_CP_BYTES& replay = b->cp_replay;
    if (replay.pos < replay.len + replay.spilled) {
        // Bytes read already come first, whatever the file did meanwhile:
        // those in memory, then those in the spill file.
        if (!keep_field(b)) return -2;
        const bool memory = replay.pos < replay.len;
        const i8 n = std::min<i8>(b->cp_readsize, (memory ? replay.len : replay.len + replay.spilled) - replay.pos);
        if (memory) {
            std::memcpy(b->cp_readbuf, replay.data + replay.pos, static_cast<size_t>(n));
        } else if (!QZcpspill_get(b, replay.pos - replay.len, b->cp_readbuf, n)) {
            b->cp_continue = 0;
            return -2;
        }
        replay.pos += n;
        b->cp_readend = b->cp_readbuf + n;
        if (!hold(b, b->cp_readbuf, n)) return -2;
        return static_cast<u_i1>(*b->cp_readpos);
    }
    auto newline = [b] {
        // The spare bytes after the read area hold the supplied newline.
        *b->cp_readend++ = '\n';
        if (!hold(b, b->cp_readend - 1, 1)) return -2;
        return static_cast<i4>('\n');
    };
    if (b->cp_at_eof) {
        if (b->cp_rowstate == 2) return newline();
        b->cp_continue = 0;
        return b->cp_rowstate == 1 ? -2 : -1;
    }
    if (!keep_field(b)) return -2;
    b->cp_readend = b->cp_readbuf;
    size_t got = 0;
    bool failed = false;
    if (b->cp_program && b->cp_program_routine != nullptr) {
        // The program's routine stands in for the file: 9900 is its end.
        i4 delivered = 0;
        const i4 r = QZcp_call(reinterpret_cast<QZ_CP_ROUTINE>(b->cp_program_routine), b->cp_readsize, b->cp_readbuf, &delivered);
        if (r != 0 && r != 9900) failed = true;
        else if (r == 0 && (delivered < 0 || delivered > b->cp_readsize)) failed = true;
        else if (r == 0) got = static_cast<size_t>(delivered);
    } else if (b->cp_file != nullptr) {
        got = std::fread(b->cp_readbuf, 1, static_cast<size_t>(b->cp_readsize), b->cp_file);
        failed = got == 0 && std::ferror(b->cp_file);
    } else {
        b->cp_continue = 0;
        return -2;
    }
    if (got == 0) {
        if (failed) {
            const QZ_CP_ROWNUM row = num(b->cp_rowcount + 1);
            QZlocerr(GE_SEQUENCE, static_cast<i4>(b->cp_program ? E_CO003C_PROGRAM : E_CO0024_READ), 0, 1,
                     row.c_str());
            b->cp_continue = 0;
            return -2;
        }
        b->cp_at_eof = 1;
        if (b->cp_rowstate == 1) {
            b->cp_continue = 0;
            return -2;
        }
        if (b->cp_rowstate == 2) return newline();
        b->cp_continue = 0;
        return -1;
    }
    b->cp_readend = b->cp_readbuf + got;
    if (!hold(b, b->cp_readbuf, static_cast<i8>(got))) return -2;
    return static_cast<u_i1>(*b->cp_readpos);
}

void QZcplgcopyn(char* end, QZ_CP_STRUCT* b) {
    if (b->cp_logbuf == nullptr || b->cp_log_left <= 0 || end <= b->cp_fieldstart) return;
    const i8 n = std::min<i8>(end - b->cp_fieldstart, b->cp_log_left);
    std::memcpy(b->cp_logpos, b->cp_fieldstart, static_cast<size_t>(n));
    b->cp_logpos += n;
    b->cp_log_left -= static_cast<i4>(n);
}

void QZcplgstart(QZ_CP_STRUCT* b) {
    b->cp_logpos = b->cp_logbuf;
    b->cp_log_left = b->cp_logbuf != nullptr ? b->cp_log_size : 0;
}

i4 QZcp_isnull(const QZ_CP_MAP* m, const char* data, i4 length) {
    if (!m->cp_withnull || m->cp_rowtype < 0) return 0;
    if (length < m->cp_nullen) return 0;
    if (m->cp_nullen > 0 && std::memcmp(data, m->cp_nuldata, static_cast<size_t>(m->cp_nullen)) != 0) return 0;
    // A binary number or date is NULL only in the bytes a NULL is written
    // as: the null text and blanks, never a value's zero bytes.
    const bool text = text_type(std::abs(m->cp_rowtype));
    for (i4 i = m->cp_nullen; i < length; ++i)
        if (data[i] != ' ' && (data[i] != '\0' || !text)) return 0;
    return 1;
}

i4 QZcprowformat(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* b, QZ_CP_GROUP* g, char* tuple, char* row) {
    b->cp_status &= ~CPY_ARITH_CAUGHT;
    if (g->cpg_first_map == nullptr) return 0;
    RowOut out{row, b->cp_rowbuf + b->cp_rbuf_size};
    // The row's number, for the reports only.
    auto rownum = [b] { return num(b->cp_rowcount + 1); };
    // Kept from field to field and row to row: no allocation per field.
    static thread_local std::vector<char> val;
    static thread_local std::string text;   // a value or null text written from a copy
    for (QZ_CP_MAP* m = g->cpg_first_map; m <= g->cpg_last_map; ++m) {
        QZ_CP_WRITE& w = m->cp_write;
        if (!w.cw_ready) plan_write(*b, *m);
        const bool variable = m->cp_rowlen == -1;
        char* col = tuple + m->cp_groupoffset;
        // The usual field: a c or char value that is not NULL, converted
        // into the row at its whole width. What the general road below does
        // for it, in short: when the value holds what must be escaped or
        // refused, that road takes it again from the start, and says which.
        const bool null = m->cp_tuptype < 0 && col[m->cp_tuplen - 1] != 0;
        if (w.cw_in_place == 1 && !null && w.cw_res.db_length + m->cp_delim_len + 1 <= out.end - out.at) {
            DB_VALUE_DESC arg = w.cw_arg, res = w.cw_res;
            arg.db_data = col;
            res.db_data = out.at;
            const size_t n = static_cast<size_t>(res.db_length);
            if (convert(ses->ses_adfcb, *m, arg, res) && (b->cp_status & CPY_ARITH_CAUGHT) == 0 &&
                !(w.cw_cut && cut_by_field(ses->ses_adfcb, *m, arg, std::abs(m->cp_rowtype), out.at, res.db_length)) &&
                w.cw_readable && (!w.cw_utf8 || text_utf8(out.at, n)) &&
                (!variable || first_end(w, out.at, n, out.end) == n) &&
                (!(m->cp_withnull || n == 0) || taken_as(*m, out.at, static_cast<i8>(n), false) == Taken::value)) {
                // Room for the value and what ends it was made sure of.
                out.at += n;
                put_end_fast(out, *m, w);
                continue;
            }
        }
        const i4 rt = std::abs(m->cp_rowtype);
        auto convert_failed = [&] {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003A_CONVERT), 0, 2, rownum().c_str(), m->cp_name);
            ++b->cp_warnings;
            return 1;
        };
        // A field that a copy from the file would not read back as written.
        auto refuse = [&](STATUS why) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(why), 0, 2, rownum().c_str(), m->cp_name);
            ++b->cp_warnings;
            return 1;
        };
        // What follows the field: its delimiter, or the terminator the
        // reader ends it at.
        auto put_end = [&] {
            if (m->cp_delim_len == 1 && out.at < out.end)
                *out.at++ = m->cp_delim[0];
            else if (m->cp_delim_len > 0)
                out.put(m->cp_delim, static_cast<size_t>(m->cp_delim_len));
            else if (w.cw_term != '\0')
                out.put(&w.cw_term, 1);
        };
        if (!w.cw_readable) return refuse(E_CO0082_ENDS_FIELD);
        if (m->cp_rowtype == -1) {
            if (!variable) {
                const size_t n = std::strlen(m->cp_name);
                for (i4 r = 0; r < m->cp_rowlen; ++r) n == 0 ? out.fill('\0', 1) : out.put(m->cp_name, n);
            }
            put_end();
            if (!out.ok) return convert_failed();
            continue;
        }
        // A nullable file type closes the field with a null byte, so its
        // value is a byte shorter and NULL needs no null text.
        const i4 fnull = m->cp_rowtype < 0 ? 1 : 0;
        const i4 cvlen = m->cp_cvlen - fnull;
        const bool counted = counted_type(rt);
        // What the reader takes a value for, from its bytes as read back.
        auto read_as = [&](const char* v, size_t n, bool quoted) {
            if (fnull) return Taken::value;   // its null byte decides
            const Taken t = taken_as(*m, v, static_cast<i8>(n), quoted);
            // The empty row holds NULL in a nullable column, else the
            // empty value.
            if (t == Taken::empty_row) return m->cp_tuptype < 0 ? Taken::null : Taken::value;
            return t;
        };
        if (!null) {
            if (val.size() < static_cast<size_t>(std::max(cvlen, 0)) + 8) val.resize(static_cast<size_t>(cvlen) + 8);
            DB_VALUE_DESC arg = w.cw_arg, res = w.cw_res;
            arg.db_data = col;
            res.db_data = val.data();
            if (!convert(ses->ses_adfcb, *m, arg, res) || (b->cp_status & CPY_ARITH_CAUGHT) != 0)
                return convert_failed();
            if (w.cw_cut && cut_by_field(ses->ses_adfcb, *m, arg, rt, val.data(), cvlen))
                return refuse(E_CO0081_VALUE_CUT);
            const char* v = val.data();
            size_t n = static_cast<size_t>(std::max(cvlen, 0));
            if (counted || rt == 37) {
                u_i2 count = 0;
                std::memcpy(&count, val.data(), 2);
                n = std::min<size_t>(count, static_cast<size_t>(std::max(cvlen - 2, 0)));
                v = val.data() + 2;
            }
            if (rt == 37 && !variable && std::memchr(v, '\0', n) != nullptr) return refuse(E_CO0082_ENDS_FIELD);
            text.assign(v, n);
            if (w.cw_utf8 && !text_utf8(v, n)) {
                QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0032_BAD_VALUE), 0, 2, m->cp_name, rownum().c_str());
                ++b->cp_warnings;
                return 1;
            }
            if (!m->cp_csv && read_as(text.data(), text.size(), false) != Taken::value)
                return refuse(E_CO0083_READS_AS_NULL);
        } else if (fnull) {
            // Only the null byte says NULL; a fixed field keeps its width.
            if (!variable && !counted && rt != 37)
                text.assign(static_cast<size_t>(std::max(m->cp_fieldlen - 1, 0)), rt == 23 ? '\0' : ' ');
            else
                text.clear();
        } else if (!m->cp_withnull) {
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0004_NULL), 0, 2, rownum().c_str(), m->cp_name);
            ++b->cp_warnings;
            return 1;
        } else {
            text.assign(m->cp_nuldata != nullptr ? m->cp_nuldata : "", static_cast<size_t>(m->cp_nullen));
            const char pad = rt == 23 ? '\0' : ' ';
            // Other forms pad the null text to the field's width; a
            // delimited one not with its own delimiter.
            if (!counted && rt != 37 && !m->cp_csv && !(variable && m->cp_isdelim > 0 && m->cp_delim[0] == pad)) {
                const i4 width = variable ? std::max(m->cp_fieldlen, m->cp_nullen) : m->cp_fieldlen;
                text.resize(static_cast<size_t>(std::max<i4>(width, 0)), pad);
            }
            if (m->cp_csv) {
                // Written bare: the reader skips leading blanks and tabs.
                const size_t lead = std::min(text.find_first_not_of(" \t"), text.size());
                const char sep[] = {m->cp_ssv ? ';' : ',', '\n', '"', '\r', '\0'};
                if (text.find_first_of(sep) != std::string::npos || (lead > 0 && lead < text.size()) ||
                    read_as(text.data() + lead, text.size() - lead, false) != Taken::null)
                    return refuse(E_CO0082_ENDS_FIELD);
            } else {
                const size_t seen = rt == 37 && !variable ? std::min(text.find('\0'), text.size()) : text.size();
                if (read_as(text.data(), seen, false) != Taken::null) return refuse(E_CO0082_ENDS_FIELD);
            }
        }
        const char flag = null ? '\1' : '\0';
        // A variable field's null byte is the last byte of its value (a
        // counted one counts it); a fixed one's the last of its width.
        if (fnull && variable) text.push_back(flag);
        char count5[12];
        if (m->cp_csv) {
            if (null) {
                out.put(text.data(), text.size());
            } else if (!csv_bare(*m, text, read_as)) {
                // Inside quotes CR LF is read as LF.
                if (text.find("\r\n") != std::string::npos) return refuse(E_CO0082_ENDS_FIELD);
                if (read_as(text.data(), text.size(), true) != Taken::value) return refuse(E_CO0083_READS_AS_NULL);
                out.put("\"", 1);
                for (size_t from = 0; from <= text.size();) {
                    const size_t q = std::min(text.find('"', from), text.size());
                    out.put(text.data() + from, q - from);
                    if (q == text.size()) break;
                    out.put("\"\"", 2);
                    from = q + 1;
                }
                out.put("\"", 1);
            } else {
                out.put(text.data(), text.size());
            }
        } else if (counted) {
            // What is written here is read back: a longer value is refused
            // rather than given a count no reader takes.
            if (variable && text.size() > static_cast<size_t>(CP_MAX_COUNT + fnull)) return convert_failed();
            if (fnull && !variable && null)
                std::memcpy(count5, "     ", CP_COUNT_DIGITS);
            else
                count_text(count5, sizeof count5, static_cast<i4>(text.size()));
            out.put(count5, CP_COUNT_DIGITS);
            out.put(text.data(), text.size());
            if (!variable) out.fill('\0', m->cp_rowlen - 2 - fnull - static_cast<i4>(text.size()));
        } else if (rt == 37 && !variable) {
            out.put(text.data(), text.size());
            out.fill('\0', m->cp_fieldlen - fnull - static_cast<i4>(text.size()));
        } else if (fnull && !variable) {
            text.resize(static_cast<size_t>(std::max(m->cp_fieldlen - 1, 0)), rt == 23 ? '\0' : ' ');
            out.put(text.data(), text.size());
        } else if (variable) {
            // Up to what ends it: c fields escape what would end them.
            if (!put_ended(out, w, text.data(), text.size(), rt == DB_CHR_TYPE))
                return refuse(E_CO0082_ENDS_FIELD);
        } else {
            out.put(text.data(), text.size());
        }
        if (fnull && !variable) out.put(&flag, 1);
        put_end();
        if (!out.ok) return convert_failed();
    }
    if (g->cpg_varrows) g->cpg_row_length = static_cast<i4>(out.at - row);
    return 0;
}

namespace {

// Reading one field: takes bytes through the reader, keeping the field's
// start for refills. Value bounds are offsets from the field's start.
struct FieldReader {
    QZ_CP_STRUCT* b;
    i4 error = 0;   // the reader's -1 or -2 once it failed

    // Next byte taken, or a negative reader result.
    i4 take() {
        const i4 c = peek(b);
        if (c < 0) {
            error = c;
            return c;
        }
        ++b->cp_readpos;
        // The row log holds the file's bytes as read, before any compaction.
        if (b->cp_rowlog && b->cp_logbuf != nullptr && b->cp_log_left > 0) {
            *b->cp_logpos++ = static_cast<char>(c);
            --b->cp_log_left;
        }
        return c;
    }
    // Takes at once the bytes of the read area before `end` (at most up
    // to the area's end), as take() takes them one by one; how many.
    i8 take_run(const char* end) {
        if (end > b->cp_readend) end = b->cp_readend;
        const i8 n = end - b->cp_readpos;
        if (n <= 0) return 0;
        if (b->cp_rowlog && b->cp_logbuf != nullptr && b->cp_log_left > 0) {
            const i8 k = n < b->cp_log_left ? n : b->cp_log_left;
            std::memcpy(b->cp_logpos, b->cp_readpos, static_cast<size_t>(k));
            b->cp_logpos += k;
            b->cp_log_left -= static_cast<i4>(k);
        }
        b->cp_readpos += n;
        return n;
    }
    i8 at() const { return b->cp_readpos - b->cp_fieldstart; }
    char* base() const { return b->cp_fieldstart; }
};

// The end of the run of a field's plain bytes from `p`, before `end`: the
// bytes that neither end the field (is_delim), nor escape the next one, nor
// are a CR that may begin a CR LF.
const char* plain_run(const QZ_CP_MAP& m, const char* p, const char* end, bool escapes) {
    const char escape = escapes ? '\\' : '\r';
    if (m.cp_isdelim == -1) {
        while (p < end && *p != escape && *p != '\r' && *p != ',' && *p != '\t' && *p != '\n') ++p;
    } else {
        const char delim = m.cp_delim[0];
        // Eight bytes a step: a byte equal to one of the three makes a
        // zero byte in its word of differences, the first of which
        // (lowest address) the zero test flags exactly.
        constexpr u_i8 ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        const u_i8 e = ones * static_cast<u_i1>(escape), r = ones * u_i1{'\r'}, d = ones * static_cast<u_i1>(delim);
        auto zero = [](u_i8 v) { return (v - ones) & ~v & highs; };
        while (end - p >= 8) {
            u_i8 w;
            std::memcpy(&w, p, 8);
            const u_i8 hit = zero(w ^ e) | zero(w ^ r) | zero(w ^ d);
            if (hit != 0) {
                if constexpr (std::endian::native == std::endian::little) return p + __builtin_ctzll(hit) / 8;
                break;
            }
            p += 8;
        }
        while (p < end && *p != escape && *p != '\r' && *p != delim) ++p;
    }
    return p;
}

[[gnu::always_inline]] inline bool is_delim(const QZ_CP_MAP& m, FieldReader& r, i4 c) {
    if (m.cp_isdelim == -1) return c == ',' || c == '\t' || c == '\n';
    if (c != static_cast<u_i1>(m.cp_delim[0])) {
        // CR LF ends a field whose delimiter is a newline.
        if (c == '\r' && m.cp_delim[0] == '\n' && peek(r.b) == '\n') {
            r.take();
            return true;
        }
        return false;
    }
    if (m.cp_delim_len > 1) {
        if (peek(r.b) != static_cast<u_i1>(m.cp_delim[1])) return false;
        for (i4 k = 1; k < m.cp_delim_len; ++k) r.take();
    }
    return true;
}

}  // namespace

i4 QZcpfrom_formatted(LQ_THREAD_BLOCK* thr, QZ_CP_STRUCT* b, QZ_CP_GROUP* g, char* tuple) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    b->cp_status &= ~CPY_ARITH_CAUGHT;
    if (b->cp_zerotup != nullptr && g->cpg_tup_length > 0)
        std::memcpy(tuple, b->cp_zerotup + g->cpg_tup_offset, static_cast<size_t>(g->cpg_tup_length));
    if (g->cpg_first_map == nullptr) return 0;
    // The row's number, for the reports only.
    auto rownum = [b] { return num(b->cp_rowcount + 1); };
    b->cp_fieldstart = b->cp_readpos;
    const i4 first = peek(b);
    if (first == -1) return 9900;
    if (first == -2) {
        if (!b->cp_error)
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0040_READER), 0, 2, b->cp_copy_map[0].cp_name, rownum().c_str());
        return 1;
    }
    bool bad = false;
    for (QZ_CP_MAP* m = g->cpg_first_map; m <= g->cpg_last_map; ++m) {
        b->cp_rowstate = 1;
        b->cp_fieldstart = b->cp_readpos;
        FieldReader r{b};
        const i4 rt = std::abs(m->cp_rowtype);
        const bool dummy = m->cp_rowtype == -1;
        const bool variable = m->cp_rowlen == -1;
        b->cp_overflow = variable ? 1 : 0;
        i8 vstart = 0, vlen = 0;   // the value, from the field's start
        const i4 fnull = !dummy && m->cp_rowtype < 0 ? 1 : 0;
        i4 flag = 0;               // the null byte of a nullable file type
        bool flagged = false;      // the field had one
        bool quoted = false;       // a csv field in quotes: never the null text
        // A row that could not be held has said why.
        auto fail_reader = [&] {
            b->cp_overflow = 0;
            if (!b->cp_error) QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0040_READER), 0, 2, m->cp_name, rownum().c_str());
            return 1;
        };
        // Bytes of the value go where the compacted value goes on, unless
        // the field passed the work area.
        auto keeps = [b] { return b->cp_overflow != 2; };
        // A count of five blanks (*count -1) stands for NULL in a fixed
        // field of a nullable file type; its null byte decides.
        auto read_count = [&](i4 limit, i4* count, bool blanks = false) {
            char digits[CP_COUNT_DIGITS + 1] = {};
            for (i4 k = 0; k < CP_COUNT_DIGITS; ++k) {
                const i4 c = r.take();
                if (c < 0) return false;
                digits[k] = static_cast<char>(c);
            }
            if (blanks && std::strcmp(digits, "     ") == 0) {
                *count = -1;
                return true;
            }
            char* endp = nullptr;
            const long v = std::strtol(digits, &endp, 10);
            bool good = endp != digits && v >= 0 && v <= limit;
            for (char* p = endp; good && *p != '\0'; ++p) good = *p == ' ';
            if (!good) {
                if (!bad)
                    QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO000B_BAD_LENGTH), 0, 2, m->cp_name, rownum().c_str());
                ++b->cp_warnings;
                bad = true;
                *count = 0;
            } else {
                *count = static_cast<i4>(v);
            }
            return true;
        };
        auto skip_fixed_delim = [&] {
            if (m->cp_isdelim <= 0) return true;
            i4 c = r.take();
            if (c < 0) return false;
            if (c == '\r' && m->cp_delim[0] == '\n' && peek(b) == '\n') c = r.take();
            // The rest of a multi-byte delimiter, as many bytes as are written.
            for (i4 k = 1; k < m->cp_delim_len && c >= 0; ++k) c = r.take();
            return c >= 0;
        };
        if (!variable) {
            i4 width = dummy ? m->cp_rowlen : m->cp_fieldlen;
            i4 count = -2;
            if (!dummy && counted_type(rt)) {
                if (!read_count(m->cp_fieldlen - CP_COUNT_DIGITS - fnull, &count, fnull != 0)) return fail_reader();
                width -= CP_COUNT_DIGITS;
            }
            vstart = r.at();
            for (i4 k = 0; k < width; ++k) {
                const i4 c = r.take();
                if (c < 0) return fail_reader();
                if (dummy && c == '\r' && peek(b) == '\n') r.take();
            }
            vlen = r.at() - vstart;
            if (fnull && vlen > 0) {
                flag = r.base()[vstart + vlen - 1];
                flagged = true;
                --vlen;
            }
            if (count == -1 && flag == 0 && !bad) {
                // Blanks in place of the count of a value that is not NULL.
                QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO000B_BAD_LENGTH), 0, 2, m->cp_name, rownum().c_str());
                ++b->cp_warnings;
                bad = true;
            }
            if (count >= 0) vlen = count;
            if (!dummy && rt == 37) {
                const void* nul = std::memchr(r.base() + vstart, '\0', static_cast<size_t>(vlen));
                if (nul != nullptr) vlen = static_cast<const char*>(nul) - (r.base() + vstart);
            }
            if (!skip_fixed_delim()) return fail_reader();
        } else if (m->cp_csv) {
            const bool last = m->cp_delim[0] == '\n';
            if (last) b->cp_rowstate = 2;
            i4 c = peek(b);
            while (c == ' ' || c == '\t') {
                r.take();
                c = peek(b);
            }
            if (c < 0) return fail_reader();
            vstart = r.at();
            if (c == '"') {
                r.take();
                quoted = true;
                b->cp_rowstate = 1;
                // The value is compacted behind the scan.
                for (;;) {
                    c = r.take();
                    if (c < 0) return fail_reader();
                    if (c == '"') {
                        if (peek(b) != '"') break;
                        c = r.take();
                    }
                    if (c == '\r' && peek(b) == '\n') c = r.take();
                    if (keeps()) r.base()[vstart + vlen++] = static_cast<char>(c);
                }
                if (last) b->cp_rowstate = 2;
                c = r.take();
                while (c == ' ' || c == '\t' || c == '\r') {
                    if (c == '\r' && peek(b) == '\n') {
                        c = r.take();
                        break;
                    }
                    c = r.take();
                }
                if (c < 0) return fail_reader();
                if (c != static_cast<u_i1>(m->cp_delim[0])) {
                    const char found[2] = {static_cast<char>(c), '\0'};
                    if (!bad)
                        QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO004B_CSV_QUOTE), 0, 3, rownum().c_str(), found,
                                 m->cp_name);
                    ++b->cp_warnings;
                    bad = true;
                    // The rest of the field up to its delimiter is consumed.
                    while (c >= 0 && c != static_cast<u_i1>(m->cp_delim[0])) c = r.take();
                    if (c < 0) return fail_reader();
                }
            } else {
                for (;;) {
                    c = r.take();
                    if (c < 0) return fail_reader();
                    if (is_delim(*m, r, c)) break;
                    ++vlen;
                }
                if (vlen > 0 && keeps() && m->cp_delim[0] == '\n' && r.base()[vstart + vlen - 1] == '\r') --vlen;
            }
        } else if (!dummy && counted_type(rt)) {
            i4 count = 0;
            // The count takes in a nullable file type's null byte.
            if (!read_count(CP_MAX_COUNT + fnull, &count)) return fail_reader();
            vstart = r.at();
            for (i4 k = 0; k < count; ++k) {
                const i8 run = r.take_run(b->cp_readpos + (count - k));
                if (run > 0) {
                    k += static_cast<i4>(run) - 1;
                    continue;
                }
                if (r.take() < 0) return fail_reader();
            }
            vlen = count;
            if (m->cp_isdelim != 0) {
                for (;;) {
                    const i4 c = r.take();
                    if (c < 0) return fail_reader();
                    if (is_delim(*m, r, c)) break;
                }
            }
        } else {
            // Up to the delimiter; a backslash escapes the next character
            // in c and dummy fields, the value compacted in place.
            const bool escapes = dummy || rt == 32;
            vstart = r.at();
            for (;;) {
                // The plain bytes before the next one that matters, moved
                // once to where the compacted value goes on.
                char* from = b->cp_readpos;
                if (const i8 run = r.take_run(plain_run(*m, from, b->cp_readend, escapes)); run > 0 && keeps()) {
                    char* to = r.base() + vstart + vlen;
                    if (to != from) std::memmove(to, from, static_cast<size_t>(run));
                    vlen += run;
                }
                i4 c = r.take();
                if (c < 0) return fail_reader();
                if (escapes && c == '\\') {
                    c = r.take();
                    if (c < 0) return fail_reader();
                } else if (is_delim(*m, r, c)) {
                    break;
                }
                if (keeps()) r.base()[vstart + vlen++] = static_cast<char>(c);
            }
        }
        // A field longer than the work area holds no value: a bad row,
        // read on from the field's end.
        const bool too_long = !keeps();
        b->cp_overflow = 0;
        if (too_long && !bad) {
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0040_READER), 0, 2, m->cp_name, rownum().c_str());
            bad = true;
        }
        // A variable field's null byte is its value's last byte.
        if (fnull && variable && vlen > 0 && !too_long) {
            flag = r.base()[vstart + vlen - 1];
            flagged = true;
            --vlen;
        }
        if (dummy || bad) continue;
        if (g->cpg_tup_lob) {
            // A large-object column has no tuple bytes: its value stays in
            // the read buffer, a field of the group's row length, and goes
            // out through the large-object sender at once.
            g->cpg_row_length = static_cast<i4>(vlen);
            b->cp_lobfield = r.base() + vstart;
            b->cp_lobnull = flag != 0 || (!quoted && QZcp_isnull(m, b->cp_lobfield, static_cast<i4>(vlen))) ? 1 : 0;
            const i4 sent = QZcpfrom_lob(thr, b, g);
            b->cp_lobfield = nullptr;
            if (sent != 0) return 1;
            continue;
        }
        char* value = r.base() + vstart;
        char* col = tuple + m->cp_groupoffset;
        const bool nullable = m->cp_tuptype < 0;
        // An empty field leaves the empty row's value; one whose null byte
        // says "not NULL" is an empty value.
        const Taken taken = flag != 0 ? Taken::null
                            : flagged ? Taken::value
                                      : taken_as(*m, value, vlen, quoted);
        if (taken == Taken::empty_row) continue;
        if (taken == Taken::null) {
            if (!nullable) {
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003E_NOT_NULLABLE), 0, 1, m->cp_name);
                ++b->cp_warnings;
                bad = true;
            }
            continue;
        }
        if (nullable) col[m->cp_tuplen - 1] = 0;
        // A char or c field's trailing blanks, and a byte field's trailing
        // zero bytes, are its padding, not a cut.
        if (m->cp_trunc_len > 0 && vlen > m->cp_trunc_len &&
            ((rt != DB_CHA_TYPE && rt != DB_CHR_TYPE && rt != DB_BYTE_TYPE) ||
             value_bytes(rt, value, static_cast<i4>(vlen)) > m->cp_trunc_len))
            ++b->cp_truncated;
        if ((rt == 47 || m->cp_normalize) && !legal_utf8(value, vlen)) {
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0032_BAD_VALUE), 0, 2, m->cp_name, rownum().c_str());
            ++b->cp_warnings;
            bad = true;
            continue;
        }
        DB_VALUE_DESC arg{value, static_cast<i4>(vlen), static_cast<i2>(rt), m->cp_rowprec, -1};
        if (counted_type(rt) || rt == 37) {
            const u_i2 count = static_cast<u_i2>(vlen);
            std::memcpy(value - 2, &count, 2);
            arg.db_data = value - 2;
            arg.db_length = static_cast<i4>(vlen) + 2;
        }
        DB_VALUE_DESC res{col, nullable ? m->cp_tuplen - 1 : m->cp_tuplen, static_cast<i2>(std::abs(m->cp_tuptype)),
                          m->cp_tupprec, -1};
        if (!convert(ses->ses_adfcb, *m, arg, res) || (b->cp_status & CPY_ARITH_CAUGHT) != 0) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0039_CONVERT), 0, 2, rownum().c_str(), m->cp_name);
            ++b->cp_warnings;
            bad = true;
            continue;
        }
        ADF_SESSION_BLOCK* scb = ses->ses_adfcb;
        if (scb != nullptr && scb->scb_warn_counts[ADF_WARN_20100] != 0) {
            ++b->cp_blanked;
            scb->scb_warn_counts[ADF_WARN_20100] = 0;
        }
        if (m->cp_valchk && QZCPvcValCheck(ses, col, m, b) != 0) bad = true;
        else if (m->cp_normalize && QZcp_unorm(scb, m, col, b) != 0) bad = true;
    }
    return bad ? 1 : 0;
}

i4 QZCPvcValCheck(LQ_SESSION_BLOCK* ses, char* value, QZ_CP_MAP* m, QZ_CP_STRUCT* b) {
    ADF_SESSION_BLOCK* scb = ses->ses_adfcb;
    if (scb == nullptr) return static_cast<i4>(E_CO0023_VALUE_CHECK);
    const DB_VALUE_DESC v{value, m->cp_tuplen, m->cp_tuptype, m->cp_tupprec, -1};
    scb->scb_error.err_id = 0;
    if (adc_valchk(scb, &v) == 0) return 0;
    const i4 err = scb->scb_error.err_id;
    if (err == E_AD1014_BAD_VALUE && std::abs(m->cp_tuptype) == 32) {
        // A c value may hold only printing characters: the others become
        // blanks and the value is taken.
        const i4 n = m->cp_tuptype < 0 ? m->cp_tuplen - 1 : m->cp_tuplen;
        for (i4 i = 0; i < n && value[i] != '\0'; ++i) {
            const u_i1 c = static_cast<u_i1>(value[i]);
            if (c >= 0x80 || std::isprint(c) == 0) value[i] = ' ';
        }
        ++b->cp_blanked;
        return 0;
    }
    const QZ_CP_ROWNUM row = num(b->cp_rowcount + 1);
    if (err == E_AD1014_BAD_VALUE)
        QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0032_BAD_VALUE), 0, 2, m->cp_name, row.c_str());
    else
        QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0023_VALUE_CHECK), 0, 1, row.c_str());
    ++b->cp_warnings;
    return err != 0 ? err : static_cast<i4>(E_CO0023_VALUE_CHECK);
}

namespace {

// Bytes of a normalised value that matter: a varying value's count and
// units, a fixed value without its trailing blanks.
i4 used_length(i4 type, const char* v, i4 len) {
    u_i2 count = 0;
    switch (type) {
    case 21: case 24: case 37: case 47:
        std::memcpy(&count, v, 2);
        return 2 + count;
    case 27:
        std::memcpy(&count, v, 2);
        return 2 + 2 * count;
    case 26: {
        i4 n = len / 2;
        for (u_i2 u = 0; n > 0 && (std::memcpy(&u, v + 2 * (n - 1), 2), u == u' '); --n) {}
        return 2 * n;
    }
    default:
        while (len > 0 && v[len - 1] == ' ') --len;
        return len;
    }
}

void pad_fixed(i4 type, char* v, i4 from, i4 len) {
    if (type == 26) {
        const u_i2 blank = u' ';
        for (i4 i = from; i + 1 < len; i += 2) std::memcpy(v + i, &blank, 2);
        if (len % 2 != 0) v[len - 1] = '\0';
        return;
    }
    std::memset(v + from, type == 21 || type == 24 || type == 27 || type == 37 || type == 47 ? '\0' : ' ',
                static_cast<size_t>(len - from));
}

}  // namespace

i4 QZcp_unorm(ADF_SESSION_BLOCK* scb, QZ_CP_MAP* m, char* value, QZ_CP_STRUCT* b) {
    const i4 type = std::abs(m->cp_tuptype);
    const i4 n = m->cp_tuptype < 0 ? m->cp_tuplen - 1 : m->cp_tuplen;
    auto fail = [&] {
        const QZ_CP_ROWNUM row = num(b->cp_rowcount + 1);
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003A_CONVERT), 0, 2, row.c_str(), m->cp_name);
        ++b->cp_warnings;
        return 1;
    };
    if (n <= 0 || scb == nullptr) return fail();
    if (m->cp_normout == nullptr) {
        // Made once and kept for the copy; freed by the clean-up.
        m->cp_normout = static_cast<char*>(QZMEreqmem(0, 4 * static_cast<u_i8>(n), 0, nullptr));
        m->cp_normin = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(n), 0, nullptr));
        if (m->cp_normout == nullptr || m->cp_normin == nullptr) {
            for (char** p : {&m->cp_normout, &m->cp_normin}) {
                if (*p != nullptr) MEfree(*p);
                *p = nullptr;
            }
            return fail();
        }
    }
    std::memcpy(m->cp_normin, value, static_cast<size_t>(n));
    DB_VALUE_DESC in{m->cp_normin, n, static_cast<i2>(type), m->cp_cvprev, -1};
    DB_VALUE_DESC out{m->cp_normout, 4 * n, static_cast<i2>(type), m->cp_cvprev, -1};
    scb->scb_error.err_id = 0;
    const DB_STATUS st = type == 26 || type == 27 ? adu_unorm(scb, &in, &out) : adu_utf8_unorm(scb, &in, &out);
    if (st != 0) return fail();
    // The value keeps its real length: one that outgrew the column fails
    // the row, and what is left of the column is cleared.
    const i4 used = used_length(type, m->cp_normout, 4 * n);
    if (used > n) return fail();
    std::memcpy(value, m->cp_normout, static_cast<size_t>(used));
    pad_fixed(type, value, used, n);
    return 0;
}

// ---- binary rows, large-object segments, compressed tuples ----

i4 QZcpfrom_take(QZ_CP_STRUCT* b, i4 length, char** data) {
    b->cp_fieldstart = b->cp_readpos;
    *data = b->cp_readpos;
    if (length <= 0) return 0;
    if (length > b->cp_worksize + b->cp_readsize) {
        b->cp_continue = 0;
        return -2;
    }
    while (b->cp_readend - b->cp_readpos < length) {
        const bool started = b->cp_readend > b->cp_readpos;
        // Refill for the byte after those there: the run so far moves
        // before the read area and stays whole.
        const i8 pos = b->cp_readpos - b->cp_fieldstart;
        b->cp_readpos = b->cp_readend;
        const i4 c = cp_refill(b->cp_readend, b->cp_readpos, b);
        b->cp_readpos = b->cp_fieldstart + pos;
        if (c < 0) return started || c == -2 ? -2 : -1;
    }
    *data = b->cp_fieldstart;
    b->cp_readpos += length;
    return 0;
}

namespace {

// A row error of the large-object form: the row, the domain and a text.
void lob_form_error(QZ_CP_STRUCT* b, const QZ_CP_MAP* m, STATUS text_id) {
    const QZ_CP_ROWNUM row = num(b->cp_rowcount + 1);
    char text[81];
    std::snprintf(text, sizeof text, "%s", ERget(text_id));
    QZlocerr(GE_SEQUENCE, static_cast<i4>(b->cp_program ? E_CO004A_LOB_FORM_PROGRAM : E_CO0047_LOB_FORM), 0, 3,
             row.c_str(), m->cp_name, text);
    ++b->cp_warnings;
}

// A segment length the file ends in front of: -1 at a field's first byte;
// anywhere else the length is missing its end, a form error. A failed read
// has reported itself.
i4 seglen_ended(QZ_CP_STRUCT* b, const QZ_CP_MAP* m, i4 r) {
    if (r == -1) return -1;
    if (b->cp_at_eof) lob_form_error(b, m, E_CO005F_SEGMENT_LENGTH);
    return -2;
}

}  // namespace

i4 QZcpfrom_seglen(QZ_CP_STRUCT* b, QZ_CP_MAP* m, i4 continuing) {
    if (!continuing) b->cp_fieldstart = b->cp_readpos;
    i4 length = -1;
    if (b->cp_convert) {
        char digits[CP_SEG_DIGITS + 1] = {};
        i4 n = 0;
        i4 c = 0;
        // A byte that ends no length is left to be read on from.
        for (;;) {
            c = peek(b);
            if (c < 0) return seglen_ended(b, m, n == 0 ? c : -2);
            b->cp_rowstate = 1;
            if (n == CP_SEG_DIGITS || c < '0' || c > '9') break;
            ++b->cp_readpos;
            digits[n++] = static_cast<char>(c);
        }
        if (c == ' ' && n > 0) {
            ++b->cp_readpos;
            length = std::atoi(digits);
        }
    } else {
        char* p = nullptr;
        const i4 r = QZcpfrom_take(b, 2, &p);
        if (r < 0) return seglen_ended(b, m, r);
        b->cp_rowstate = 1;
        i2 v = 0;
        std::memcpy(&v, p, 2);
        length = v;
        if (std::abs(m->cp_tuptype) == 28 && length > CP_SEG_NCHAR_MAX) length = -1;
    }
    if (length < 0 || length > CP_SEG_MAX) {
        lob_form_error(b, m, E_CO005F_SEGMENT_LENGTH);
        return -2;
    }
    return length;
}

bool QZcpfrom_row_end(QZ_CP_STRUCT* b) {
    // Nothing of the rest is kept; the file's end ends the row as its
    // newline would.
    b->cp_rowstate = 2;
    for (;;) {
        if (void* nl = std::memchr(b->cp_readpos, '\n', static_cast<size_t>(b->cp_readend - b->cp_readpos))) {
            b->cp_readpos = b->cp_fieldstart = static_cast<char*>(nl) + 1;
            b->cp_rowstate = 0;
            return true;
        }
        b->cp_readpos = b->cp_fieldstart = b->cp_readend;
        if (peek(b) < 0) return false;
    }
}

i4 QZcpfrom_binary(LQ_THREAD_BLOCK* thr, QZ_CP_STRUCT* b, QZ_CP_GROUP* g, char* tuple) {
    const i4 len = g->cpg_row_length;
    if (len <= 0 || g->cpg_tup_lob) return 0;
    const QZ_CP_ROWNUM rownum = num(b->cp_rowcount + 1);
    if (b->cp_program && !b->cp_has_blobs) {
        auto routine = reinterpret_cast<QZ_CP_ROUTINE>(b->cp_program_routine);
        for (i4 have = 0; have < len;) {
            i4 got = 0;
            const i4 r = routine != nullptr ? QZcp_call(routine, len - have, tuple + have, &got) : -1;
            if (r == 9900 && have == 0) return 9900;
            // A routine that delivers nothing, or more than asked, fails too.
            if (r != 0 || got <= 0 || got > len - have) {
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003C_PROGRAM), 0, 1, rownum.c_str());
                b->cp_continue = 0;   // the rows that follow are out of step
                return 1;
            }
            have += got;
        }
    } else {
        char* p = nullptr;
        const i4 r = QZcpfrom_take(b, len, &p);
        if (r == -1) return 9900;
        if (r < 0) {
            if (!b->cp_error) QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0024_READ), 0, 1, rownum.c_str());
            b->cp_continue = 0;
            return 1;
        }
        std::memcpy(tuple, p, static_cast<size_t>(len));
        QZcplgcopyn(b->cp_readpos, b);
    }
    if (!g->cpg_validate || g->cpg_first_map == nullptr) return 0;
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    for (QZ_CP_MAP* m = g->cpg_first_map; m <= g->cpg_last_map; ++m) {
        if (!m->cp_valchk && !m->cp_normalize) continue;
        char* col = tuple + m->cp_groupoffset;
        if (m->cp_tuptype < 0 && col[m->cp_tuplen - 1] != 0) continue;
        if (m->cp_valchk && QZCPvcValCheck(ses, col, m, b) != 0) return 1;
        if (m->cp_normalize && QZcp_unorm(ses->ses_adfcb, m, col, b) != 0) return 1;
    }
    return 0;
}

i4 QZCPdecompress(const LQ_ROW_LAYOUT* layout, i4 first, i4 last, const char* src, i4 srclen, i4* expansion,
                  char* dst, i4* done) {
    *done = 0;
    if (first < 0 || last >= layout->rd_count || first > last) return -1;
    const auto* cols = reinterpret_cast<const LQ_ROW_COLUMN*>(layout->rd_cols + sizeof(LQ_ROW_HEADER));
    i4 used = 0;
    i4 out = 0;
    for (i4 c = first; c <= last; ++c) {
        const DB_VALUE_DESC& v = cols[c].rc_value;
        const i4 width = v.db_length;
        const i4 left = srclen - used;
        const i4 t = std::abs(v.db_datatype);
        if (t == 21 || t == 24 || t == 27 || t == 37 || t == 41 || t == 47) {
            if (left < 2) return used;
            const i4 kind = (t == 27 ? 2 : 1) * (v.db_datatype < 0 ? -1 : 1);
            const i4 wire = QZcgc_find_cvar_len(src + used, kind);
            if (wire > width) return -1;
            if (wire > left) return used;
            if (v.db_datatype < 0) {
                // The null byte closes the compressed form and the full width.
                std::memcpy(dst + out, src + used, static_cast<size_t>(wire - 1));
                std::memset(dst + out + wire - 1, 0, static_cast<size_t>(width - wire));
                dst[out + width - 1] = src[used + wire - 1];
            } else {
                std::memcpy(dst + out, src + used, static_cast<size_t>(wire));
                std::memset(dst + out + wire, 0, static_cast<size_t>(width - wire));
            }
            *expansion += width - wire;
            used += wire;
        } else {
            if (width > left) return used;
            std::memcpy(dst + out, src + used, static_cast<size_t>(width));
            used += width;
        }
        out += width;
    }
    *done = 1;
    return used;
}
