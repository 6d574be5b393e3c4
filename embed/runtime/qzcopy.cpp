// COPY control block: reads the copy map of a COPY request and builds the
// block, its groups, conversion calls, file type and buffers; the debug dump.
//
// Map as read (every integer i32; [50] only at protocol 50 and above):
//   status, direction, maxerrs, l_fname + fname, l_logname + logname,
//   tuple descriptor, domain count, per domain:
//     name[64] type [50]prec length user_delim l_delim delim[2] tupmap
//     cvid [50]cvprec cvlen withnull, then the null value:
//       below 50: nullen + nullen bytes
//       50 up:    l_nullvalue, when non-zero {type, prec, length, bytes}
#include "embed/hdr/qzcopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "common/hdr/adc.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "embed/hdr/cgctrace.h"

namespace {

constexpr i4 RAW = 3;                 // QZcgc_get_value: bytes as they stand
constexpr i4 LO_HEAD = 12;
constexpr i4 LO_NULL_TEXT_MAX = 32000;  // first segment kept as null text
// Longest group row part (and so longest field) a map may give: row
// lengths are summed and doubled for buffers in 32 bits.
constexpr i4 MAX_ROW_PART = INT32_MAX / 4;
// The widest column of a COPY tuple: the widest value of a datatype (a
// string of 32000 bytes, its count and its null byte). A large object's
// in-row form is far shorter; only long text, an internal type, could
// claim more.
constexpr i4 MAX_COLUMN = 32000 + 3;
// The text of a number, date, time, interval, money or key is shorter.
constexpr i4 SHORT_TEXT = 64;
// A converted text's count and a nullable file type's null byte.
constexpr i4 TEXT_EXTRA = 3;

bool is_lob(i4 type) {
    switch (std::abs(type)) {
    case 16: case 22: case 25: case 28: case 56: case 57: case 58: case 59:
    case 61: case 62: case 63: case 65:
        return true;
    default:
        return false;
    }
}
// Grouping and null values also take types added at run time as large.
bool groups_as_lob(i4 type) { return is_lob(type) || std::abs(type) > 8191; }

bool in(i4 t, std::initializer_list<i4> set) {
    for (i4 s : set)
        if (s == t) return true;
    return false;
}

// One read of exactly `len` bytes: 0 read, 1 negative read, 0xb80022 short.
STATUS rd(CGC_ASSOC_BLOCK* cgc, i4 type, void* dst, i4 len) {
    if (len == 0) return 0;
    DB_VALUE_DESC v{dst, len, 30, 0, -1};
    const i4 got = QZcgc_get_value(cgc, type, RAW, &v);
    if (got < 0) return 1;
    return got == len ? 0 : E_CO0022_BAD_MAP;
}

#define CP_READ(dst, len)                                    \
    do {                                                     \
        const STATUS s_ = rd(cgc, type, (dst), (len));       \
        if (s_ != 0) return s_;                              \
    } while (0)

// Passes over `len` bytes a piece at a time (a read's trace calls a
// routine of the program, which no object with a destructor may be alive
// to meet: it may leave by a longjmp).
STATUS skip(CGC_ASSOC_BLOCK* cgc, i4 type, i4 len) {
    char piece[1024];
    while (len > 0) {
        const i4 n = len < static_cast<i4>(sizeof piece) ? len : static_cast<i4>(sizeof piece);
        if (const STATUS s = rd(cgc, type, piece, n); s != 0) return s;
        len -= n;
    }
    return 0;
}

#define CP_SKIP(len)                                         \
    do {                                                     \
        const STATUS s_ = skip(cgc, type, (len));            \
        if (s_ != 0) return s_;                              \
    } while (0)

// A file or log name: at most 256 bytes, its NUL inside the count.
STATUS read_name(CGC_ASSOC_BLOCK* cgc, i4 type, char** out) {
    i4 len = 0;
    CP_READ(&len, 4);
    if (len < 0 || len > CP_MAX_NAME) return E_CO0022_BAD_MAP;
    if (len == 0) return 0;
    if (loc_alloc(len, 1, reinterpret_cast<void**>(out)) != 0) return E_CO0037_NO_MEMORY;
    const STATUS s = rd(cgc, type, *out, len);
    if (s == 0 && std::memchr(*out, '\0', static_cast<size_t>(len)) != nullptr) return 0;
    // Never left as text without its end.
    MEfree(*out);
    *out = nullptr;
    return s != 0 ? s : E_CO0022_BAD_MAP;
}

// Null text of a large-object type: the 12-byte head, then segments
// {i32 indicator 1, u16 count, bytes} up to indicator 0; the first one is
// kept. Units of nchar-based types are 2 bytes.
STATUS read_lob_null(CGC_ASSOC_BLOCK* cgc, i4 type, QZ_CP_MAP* m, i4 declared) {
    if (declared < LO_HEAD) return E_CO0022_BAD_MAP;
    i4 head[3];
    CP_READ(head, LO_HEAD);
    i4 used = LO_HEAD;
    const i4 unit = std::abs(m->cp_nultype) == 28 ? 2 : 1;
    bool first = true;
    if (head[2] != 0) {
        for (;;) {
            i4 ind = 0;
            if (declared - used < 4) return E_CO0022_BAD_MAP;
            CP_READ(&ind, 4);
            used += 4;
            if (ind == 0) break;
            if (ind != 1 || declared - used < 2) return E_CO0022_BAD_MAP;
            u_i2 count = 0;
            CP_READ(&count, 2);
            used += 2;
            const i4 bytes = static_cast<i4>(count) * unit;
            if (bytes > declared - used) return E_CO0022_BAD_MAP;
            if (first && bytes > 0 && bytes <= LO_NULL_TEXT_MAX) {
                if (loc_alloc_i(bytes + 1, 1, reinterpret_cast<void**>(&m->cp_nuldata)) != 0)
                    return E_CO0037_NO_MEMORY;
                CP_READ(m->cp_nuldata, bytes);
                m->cp_nullen = bytes;
            } else {
                CP_SKIP(bytes);
            }
            if (first && bytes > LO_NULL_TEXT_MAX) return E_CO0022_BAD_MAP;
            used += bytes;
            first = false;
        }
    }
    if (first) m->cp_nullen = 0;
    // Whatever the declared length holds beyond the segments is not ours.
    if (used < declared) CP_SKIP(declared - used);
    return 0;
}

// The null value, in either protocol form.
STATUS read_null(CGC_ASSOC_BLOCK* cgc, i4 type, QZ_CP_MAP* m) {
    i4 len = 0;
    if (cgc->cgc_protocol < 50) {
        CP_READ(&len, 4);
        m->cp_nultype = m->cp_rowtype;
        m->cp_nulprec = 0;
    } else {
        i4 present = 0;
        CP_READ(&present, 4);
        if (present == 0) return 0;
        i4 head[3];
        CP_READ(head, 12);
        if (head[0] < -32768 || head[0] > 32767 || head[1] < -32768 || head[1] > 32767) return E_CO0022_BAD_MAP;
        m->cp_nultype = static_cast<i2>(head[0]);
        m->cp_nulprec = static_cast<i2>(head[1]);
        len = head[2];
    }
    if (len < 0 || len > LO_NULL_TEXT_MAX + 64) return E_CO0022_BAD_MAP;
    m->cp_nullen = len;
    if (len == 0) return 0;
    if (groups_as_lob(m->cp_nultype)) return read_lob_null(cgc, type, m, len);
    if (loc_alloc_i(len + 1, 1, reinterpret_cast<void**>(&m->cp_nuldata)) != 0) return E_CO0037_NO_MEMORY;
    CP_READ(m->cp_nuldata, len);
    if (in(std::abs(m->cp_nultype), {21, 37, 47, 41, 24})) {
        // The 2-byte count goes; the text stays.
        if (len < 2) return E_CO0022_BAD_MAP;
        u_i2 count = 0;
        std::memcpy(&count, m->cp_nuldata, 2);
        if (count > len - 2) return E_CO0022_BAD_MAP;
        std::memmove(m->cp_nuldata, m->cp_nuldata + 2, count);
        std::memset(m->cp_nuldata + count, 0, static_cast<size_t>(len - count));
        m->cp_nullen = count;
    }
    if (m->cp_nullen == 0) {
        MEfree(m->cp_nuldata);
        m->cp_nuldata = nullptr;
    }
    return 0;
}

// A long nvarchar column's null text arrives as 2-byte units; files hold
// such values in UTF-8, so the text is kept in UTF-8.
STATUS null_text_utf8(ADF_SESSION_BLOCK* scb, QZ_CP_MAP* m) {
    if (std::abs(m->cp_tuptype) != 28 || std::abs(m->cp_nultype) != 28 || m->cp_nuldata == nullptr ||
        m->cp_nullen <= 0)
        return 0;
    if (scb == nullptr) return E_CO0022_BAD_MAP;
    const i4 size = 3 * (m->cp_nullen / 2) + 2;
    char* out = nullptr;
    if (loc_alloc_i(size + 1, 1, reinterpret_cast<void**>(&out)) != 0) return E_CO0037_NO_MEMORY;
    DB_VALUE_DESC src{m->cp_nuldata, m->cp_nullen & ~1, DB_NCHR_TYPE, 0, -1};
    DB_VALUE_DESC res{out, size, DB_VCH_TYPE, 0, -1};
    if (adu_nvchr_toutf8(scb, &src, &res) != E_DB_OK) {
        MEfree(out);
        return E_CO0022_BAD_MAP;
    }
    u_i2 count = 0;
    std::memcpy(&count, out, 2);
    std::memmove(out, out + 2, count);
    out[count] = '\0';
    MEfree(m->cp_nuldata);
    m->cp_nuldata = out;
    m->cp_nullen = count;
    return 0;
}

// The longest text a value of the column takes in a file field: a
// number's, date's or key's is short (a float's at most the session's
// width), a string's at most its bytes (national characters one and a
// half times, in UTF-8), a bit string's a character a bit; a large
// object's text moves in segments.
i4 longest_text(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC& col) {
    const i4 type = std::abs(col.db_datatype);
    if (groups_as_lob(type)) return CP_SEG_MAX;
    const i4 bytes = std::max(col.db_length, 0);   // at most MAX_COLUMN
    i4 longest = std::max(SHORT_TEXT, bytes);
    if (type == DB_NCHR_TYPE || type == DB_NVCHR_TYPE) longest = std::max(longest, bytes / 2 * 3);
    if (type == DB_BIT_TYPE || type == DB_VBIT_TYPE) longest = std::max(longest, 8 * bytes);
    if (type == DB_FLT_TYPE && scb != nullptr) {
        const ADF_OUTARG f = adf_outarg(scb);
        longest = std::max({longest, f.f4_width, f.f8_width});
    }
    return longest;
}

// What a domain may ask of a copy into a file: room for its converted text
// (cp_cvlen) and its fixed field. A value's text takes at most its
// column's longest text and TEXT_EXTRA; a fixed field, and a dummy's
// text, may be as wide as the widest value (a field wider than the text
// pads it). What it asks past that, and the most it may ask; {0, 0} when
// it asks no more.
struct Ask {
    i8 asked;
    i8 most;
};
Ask asks_past(const ADF_SESSION_BLOCK* scb, const QZ_CP_MAP& m, const DB_VALUE_DESC* col) {
    i8 room = col != nullptr ? static_cast<i8>(longest_text(scb, *col)) + TEXT_EXTRA : MAX_COLUMN;
    if (m.cp_rowlen != -1) {
        const i8 n = col != nullptr ? 1 : static_cast<i8>(std::max<size_t>(std::strlen(m.cp_name), 1));
        const i8 field = static_cast<i8>(m.cp_rowlen) * n;
        const i8 widest = std::max<i8>(room, MAX_COLUMN);
        if (field > widest) return {field, widest};
        room = std::max(room, field);
    }
    return m.cp_cvlen > room ? Ask{m.cp_cvlen, room} : Ask{0, 0};
}

// Into a file a NULL is written as its field's null text, in the room the
// field has for a value: a fixed field's width (a counted one's after its
// 5-digit count), the longest count of a variable counted one. A longer
// text would be cut, and read back as a value, or run over the field, or
// get a count no reader takes: such a map is refused, and reported.
bool null_text_too_wide(const QZ_CP_STRUCT& b, const QZ_CP_MAP& m) {
    const bool variable = m.cp_rowlen == -1;
    if (!b.cp_convert || m.cp_rowtype == -1 || !m.cp_withnull || m.cp_rowtype < 0 || m.cp_tuplob ||
        (variable && (!m.cp_counted || m.cp_csv)))
        return false;
    const i4 room = variable ? CP_MAX_COUNT : m.cp_counted ? m.cp_fieldlen - CP_COUNT_DIGITS : m.cp_fieldlen;
    if (m.cp_nullen <= room) return false;
    char takes[16];
    char holds[16];
    CVla(m.cp_nullen, takes);
    CVla(room < 0 ? 0 : room, holds);
    QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0078_NULL_TEXT_WIDE), 0, 3, m.cp_name, takes, holds);
    return true;
}

i2 narrow(i4 v, bool* ok) {
    if (v < -32768 || v > 32767) *ok = false;
    return static_cast<i2>(v);
}

// One domain, fields 8a to 8m.
STATUS read_domain(CGC_ASSOC_BLOCK* cgc, i4 type, QZ_CP_MAP* m) {
    i4 v[4] = {};
    bool ok = true;
    CP_READ(m->cp_name, CP_DOMNAME);
    m->cp_name[CP_DOMNAME] = '\0';
    CP_READ(&v[0], 4);
    m->cp_rowtype = narrow(v[0], &ok);
    i4 prec = 0;
    if (cgc->cgc_protocol >= 50) CP_READ(&prec, 4);
    m->cp_rowprec = narrow(prec, &ok);
    CP_READ(&m->cp_rowlen, 4);
    CP_READ(&v[1], 4);   // user delimiter
    m->cp_isdelim = v[1] != 0 ? 1 : 0;
    CP_READ(&v[2], 4);   // delimiter length: read and not used
    CP_READ(m->cp_delim, 2);
    CP_READ(&m->cp_attrmap, 4);
    CP_READ(&v[3], 4);
    m->cp_cvid = narrow(v[3], &ok);
    i4 cvprec = 0;
    if (cgc->cgc_protocol >= 50) CP_READ(&cvprec, 4);
    m->cp_cvprev = narrow(cvprec, &ok);
    CP_READ(&m->cp_cvlen, 4);
    i4 withnull = 0;
    CP_READ(&withnull, 4);
    m->cp_withnull = withnull != 0;
    if (!ok || m->cp_rowlen < -1 || m->cp_rowlen > MAX_ROW_PART || m->cp_cvlen < 0 || m->cp_cvlen > MAX_ROW_PART)
        return E_CO0022_BAD_MAP;
    return read_null(cgc, type, m);
}

i4 delim_length(const QZ_CP_MAP& m) {
    if (m.cp_isdelim == 0) return 0;
    const u_i1 b = static_cast<u_i1>(m.cp_delim[0]);
    if (CM_isUTF8) return CM_UTF8Bytes[b] < 1 ? 1 : CM_UTF8Bytes[b];
    if (CM_isDBL && (CM_AttrTab[b] & CM_A_DBL1)) return 2;
    return 1;
}

const LQ_ROW_COLUMN* columns(const LQ_ROW_LAYOUT& l) {
    return reinterpret_cast<const LQ_ROW_COLUMN*>(l.rd_cols + sizeof(LQ_ROW_HEADER));
}

const char* yn(u_i1 f) { return f ? "Y" : "N"; }

// A delimiter or a one-character name that is a tab or newline shows as \t or \n.
const char* shown(const char* s, char* buf) {
    if (s[0] == '\t' && s[1] == '\0') return "\\t";
    if (s[0] == '\n' && s[1] == '\0') return "\\n";
    std::strcpy(buf, s);
    return buf;
}

}  // namespace

i4 loc_alloc(i4 count, i4 size, void** out) {
    *out = nullptr;
    if (count < 0 || size < 0) return 1;
    const u_i8 bytes = static_cast<u_i8>(count) * static_cast<u_i8>(size);
    *out = QZMEreqmem(0, bytes == 0 ? 1 : bytes, 0, nullptr);
    return *out == nullptr ? 1 : 0;
}

i4 loc_alloc_i(i4 count, i4 size, void** out) {
    *out = nullptr;
    if (count < 0 || size < 0) return 1;
    const u_i8 bytes = static_cast<u_i8>(count) * static_cast<u_i8>(size);
    *out = QZMEreqmem(0, bytes == 0 ? 1 : bytes, 1, nullptr);
    return *out == nullptr ? 1 : 0;
}

void gtr_type(i4 datatype, char* buf) {
    const char* name = "unknown";
    GTR_TYPE_NAME t{};
    const i8 abs = datatype < 0 ? -static_cast<i8>(datatype) : datatype;
    if (datatype == -1) {
        name = "Dummy";
    } else if (abs <= 47) {
        t = gtr_type(static_cast<i4>(abs));
        const char* at = std::strstr(t.text, " : ");
        name = at != nullptr ? at + 3 : t.text;
    }
    std::snprintf(buf, 64, "%d : %s%s", datatype, datatype < -1 ? "nullable " : "", name);
}

STATUS QZcpinit(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* cblk, i4 type) {
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    cblk->cp_rowcount = 0;
    i4 word = 0;
    CP_READ(&word, 4);
    cblk->cp_status = static_cast<u_i4>(word);
    cblk->cp_convert = (cblk->cp_status & CPY_NOCONVERT) == 0;
    CP_READ(&cblk->cp_direction, 4);
    CP_READ(&cblk->cp_maxerrs, 4);
    if (cblk->cp_direction != CPY_INTO && cblk->cp_direction != CPY_FROM) return E_CO0022_BAD_MAP;
    const bool from = cblk->cp_direction == CPY_FROM;
    if (STATUS s = read_name(cgc, type, &cblk->cp_filename); s != 0) return s;
    if (STATUS s = read_name(cgc, type, &cblk->cp_logname); s != 0) return s;

    LQ_ROW_LAYOUT& layout = ses->ses_rowdesc;
    if (QZrdDescribe(type, &layout) != 0) return (cgc->cgc_msg_flags & CGC_M_READ_ERROR) ? 1 : E_CO0022_BAD_MAP;
    const i4 ncols = layout.rd_count;
    auto* header = layout.rd_cols != nullptr ? reinterpret_cast<LQ_ROW_HEADER*>(layout.rd_cols) : nullptr;
    const i4 tsize = header != nullptr && ncols > 0 ? header->rh_tsize : 0;
    auto* cols = ncols > 0 ? const_cast<LQ_ROW_COLUMN*>(columns(layout)) : nullptr;
    // The tuple size must cover the packed columns and never exceed what
    // all of them declare: it sizes the tuple buffers.
    i8 sum = 0, all = 0;
    for (i4 c = 0; c < ncols; ++c) {
        if (cols[c].rc_value.db_length > MAX_COLUMN) return E_CO0022_BAD_MAP;
        sum += is_lob(cols[c].rc_value.db_datatype) ? 0 : cols[c].rc_value.db_length;
        all += std::max(cols[c].rc_value.db_length, 0);
    }
    if (tsize < 0 || sum > tsize || tsize > all) return E_CO0022_BAD_MAP;

    if (from) {
        void* d = nullptr;
        if (loc_alloc_i(ncols + 1, 16, &d) != 0) return E_CO0022_BAD_MAP;
        auto* w = static_cast<i4*>(d);
        w[0] = tsize;
        w[1] = 0;
        w[2] = header != nullptr ? header->rh_id : 0;
        w[3] = ncols;
        for (i4 c = 0; c < ncols; ++c) {
            i4* e = w + 4 + 4 * c;
            e[1] = cols[c].rc_value.db_length;
            i2 tp[2] = {cols[c].rc_value.db_datatype, cols[c].rc_value.db_prec};
            std::memcpy(&e[2], tp, 4);
        }
        cgc->cgc_copy_tdescr = d;
    } else if ((layout.rd_flags & RD_COMPRESSED) != 0 && header != nullptr) {
        header->rh_zero |= 0x10;
    }
    cblk->cp_tup_length = tsize;

    i4 nd = 0;
    CP_READ(&nd, 4);
    if (nd < 0 || nd > CP_MAX_DOMAINS) return E_CO0022_BAD_MAP;
    cblk->cp_num_domains = nd;
    if (loc_alloc_i(nd, sizeof(QZ_CP_MAP), reinterpret_cast<void**>(&cblk->cp_copy_map)) != 0)
        return E_CO0037_NO_MEMORY;
    QZ_CP_MAP* maps = cblk->cp_copy_map;
    i4 last_real = -1;
    for (i4 i = 0; i < nd; ++i) {
        if (STATUS s = read_domain(cgc, type, &maps[i]); s != 0) return s;
        const bool csv = maps[i].cp_isdelim > 0 && (maps[i].cp_delim[0] == 1 || maps[i].cp_delim[0] == 2);
        if (maps[i].cp_rowtype != -1 || csv) last_real = i;
    }

    // Per domain.
    for (i4 i = 0; i < nd; ++i) {
        QZ_CP_MAP& m = maps[i];
        const bool dummy = m.cp_rowtype == -1;
        if (dummy) {
            m.cp_tuptype = 0;
            m.cp_cvid = -1;
        } else {
            if (m.cp_attrmap < 0 || m.cp_attrmap >= ncols) return E_CO0022_BAD_MAP;
            const DB_VALUE_DESC& col = cols[m.cp_attrmap].rc_value;
            m.cp_tuptype = col.db_datatype;
            m.cp_tuplen = col.db_length;
            m.cp_tupprec = col.db_prec;
            m.cp_counted = in(std::abs(m.cp_rowtype), {21, 47, 24});
            if (STATUS st = null_text_utf8(ses->ses_adfcb, &m); st != 0) return st;
        }
        if (!from) {
            // The map sizes the row buffer and each field's conversion.
            const DB_VALUE_DESC* col = dummy ? nullptr : &cols[m.cp_attrmap].rc_value;
            if (const Ask a = asks_past(ses->ses_adfcb, m, col); a.asked != 0) {
                char asked[24];
                char most[24];
                std::snprintf(asked, sizeof asked, "%lld", static_cast<long long>(a.asked));
                std::snprintf(most, sizeof most, "%lld", static_cast<long long>(a.most));
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0077_FIELD_TOO_WIDE), 0, 3, asked, m.cp_name, most);
                return 1;
            }
        }
        m.cp_delim_len = static_cast<i2>(delim_length(m));
        m.cp_tuplob = !dummy && is_lob(m.cp_tuptype);
        if (from && !dummy) {
            const i4 at = std::abs(m.cp_tuptype);
            i4 t = in(at, {21, 24, 37}) ? m.cp_tuplen - 2 : in(at, {20, 23, 32}) ? m.cp_tuplen : 0;
            if (t > 0 && m.cp_tuptype < 0) --t;
            m.cp_trunc_len = t < 0 ? 0 : t;
        }
        if (m.cp_rowlen == -1) {
            if (from && m.cp_isdelim == 0 && !m.cp_counted) {
                m.cp_isdelim = -1;
                std::memset(m.cp_delim, 0, sizeof m.cp_delim);
                m.cp_delim_len = 1;
            }
            cblk->cp_status |= CPY_VARROWS;
            if (m.cp_isdelim > 0 && (m.cp_delim[0] == 1 || m.cp_delim[0] == 2)) {
                m.cp_csv = 1;
                m.cp_ssv = m.cp_delim[0] == 2;
                std::memset(m.cp_delim, 0, sizeof m.cp_delim);
                m.cp_delim[0] = i == last_real ? '\n' : m.cp_ssv ? ';' : ',';
                m.cp_delim_len = 1;
            }
        }
        if (!dummy || m.cp_cvid != -1) {
            if ((cblk->cp_convert && !dummy && m.cp_cvid == -1) || (!cblk->cp_convert && m.cp_cvid != -1))
                return E_CO0022_BAD_MAP;
        }
        if (m.cp_cvid != -1) {
            ADF_CALL_BLOCK& cb = m.cp_adf_fnblk;
            cb.cb_fi_id = m.cp_cvid;
            cb.cb_nargs = 1;
            auto side = [](i2 t, i4 len, i2 prec) {
                return DB_VALUE_DESC{nullptr, t < 0 ? len - 1 : len, static_cast<i2>(std::abs(t)), prec, -1};
            };
            if (from) {
                cb.cb_args[0] = side(m.cp_rowtype, m.cp_rowlen, m.cp_rowprec);
                cb.cb_result = side(m.cp_tuptype, m.cp_tuplen, m.cp_tupprec);
            } else {
                cb.cb_args[0] = side(m.cp_tuptype, m.cp_tuplen, m.cp_tupprec);
                cb.cb_result = side(m.cp_rowtype, m.cp_cvlen, m.cp_cvprev);
            }
            const ADI_FI_ROW* row = nullptr;
            ADF_ROUTINE fn = nullptr;
            if (adi_fidesc(ses->ses_adfcb, m.cp_cvid, &row) == 0 && row != nullptr &&
                adi_function(ses->ses_adfcb, row, &fn) == 0) {
                cb.cb_fi_row = row;
                m.cp_cvfunc = fn;
            } else {
                cb.cb_fi_row = row;
                m.cp_cvfunc = nullptr;
            }
        }
        m.cp_fieldlen = m.cp_rowlen;
        if (m.cp_rowlen != -1 && cblk->cp_convert) {
            if (m.cp_counted) m.cp_fieldlen += 3;
            if (std::abs(m.cp_rowtype) == 37) m.cp_fieldlen -= 2;
        }
        if (!from && null_text_too_wide(*cblk, m)) return 1;
    }

    // Column offsets in the packed tuple (large objects take no room).
    if (loc_alloc_i(ncols + 1, 4, reinterpret_cast<void**>(&cblk->cp_attroffsets)) != 0) return E_CO0037_NO_MEMORY;
    {
        i4 off = 0;
        for (i4 c = 0; c < ncols; ++c) {
            cblk->cp_attroffsets[c] = off;
            if (!is_lob(cols[c].rc_value.db_datatype)) off += cols[c].rc_value.db_length;
        }
    }
    auto col_is_lob = [&](i4 c) { return groups_as_lob(cols[c].rc_value.db_datatype); };
    i4 nlob = 0;
    for (i4 c = 0; c < ncols; ++c) nlob += col_is_lob(c) ? 1 : 0;

    // Large-object domains out of order (converting copies with groups).
    if (cblk->cp_convert && nlob > 0 && ncols > 1) {
        i4 prev_lob = -1;
        for (i4 i = 0; i < nd; ++i) {
            const QZ_CP_MAP& m = maps[i];
            if (m.cp_rowtype == -1 || !col_is_lob(m.cp_attrmap)) continue;
            auto conflict = [&](i4 j) {
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0044_LOB_ORDER), 0, 2, maps[i].cp_name, maps[j].cp_name);
                return static_cast<STATUS>(1);
            };
            for (i4 j = i + 1; j < nd; ++j)
                if (maps[j].cp_rowtype != -1 && maps[j].cp_attrmap < m.cp_attrmap) return conflict(j);
            for (i4 j = prev_lob + 1; j < i; ++j)
                if (maps[j].cp_rowtype != -1 && maps[j].cp_attrmap > m.cp_attrmap) return conflict(j);
            prev_lob = i;
        }
    }

    // Groups: runs of ordinary columns and one per large object; domains
    // attach in file order.
    std::vector<QZ_CP_GROUP> groups;
    std::vector<std::pair<i4, i4>> spans;   // maps [first, last] per group, -1 none
    bool in_run = false;
    i4 di = 0;
    auto open_group = [&](i4 c) {
        QZ_CP_GROUP g{};
        g.cpg_first_attno = static_cast<i2>(c);
        g.cpg_last_attno = static_cast<i2>(c - 1);
        g.cpg_tup_offset = c < ncols ? cblk->cp_attroffsets[c] : tsize;
        groups.push_back(g);
        spans.emplace_back(-1, -1);
    };
    auto attach = [&](i4 i) {
        auto& s = spans.back();
        if (s.first < 0) s.first = i;
        s.second = i;
    };
    for (i4 c = 0; c < ncols; ++c) {
        if (!col_is_lob(c)) {
            if (!in_run) open_group(c);
            in_run = true;
            QZ_CP_GROUP& g = groups.back();
            g.cpg_last_attno = static_cast<i2>(c);
            g.cpg_tup_length += cols[c].rc_value.db_length;
            if (!from && (layout.rd_flags & RD_COMPRESSED) != 0 &&
                in(std::abs(cols[c].rc_value.db_datatype), {21, 24, 27, 37, 41, 47}))
                g.cpg_compressed = 1;
            continue;
        }
        bool pending = false;
        for (; di < nd && (maps[di].cp_rowtype == -1 || maps[di].cp_attrmap < c); ++di) {
            if (!pending && !in_run) open_group(c);
            pending = in_run = true;
            attach(di);
        }
        in_run = false;
        open_group(c);
        QZ_CP_GROUP& g = groups.back();
        g.cpg_last_attno = static_cast<i2>(c);
        g.cpg_tup_lob = 1;
        cblk->cp_has_blobs = 1;
        if (di < nd && maps[di].cp_attrmap == c) {
            g.cpg_row_lob = groups_as_lob(maps[di].cp_rowtype) ? 1 : 0;
            attach(di++);
        }
    }
    if (di < nd) {
        if (!in_run) open_group(ncols);
        for (; di < nd; ++di) attach(di);
    }
    if (groups.empty()) open_group(0);
    // Every domain must sit in the group that holds its column.
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        QZ_CP_GROUP& g = groups[gi];
        if (spans[gi].first < 0) continue;
        for (i4 i = spans[gi].first; i <= spans[gi].second; ++i) {
            QZ_CP_MAP& m = maps[i];
            if (m.cp_rowtype == -1) continue;
            if (m.cp_attrmap < g.cpg_first_attno || m.cp_attrmap > g.cpg_last_attno) return E_CO0022_BAD_MAP;
            m.cp_groupoffset = g.cpg_tup_lob ? 0 : cblk->cp_attroffsets[m.cp_attrmap] - g.cpg_tup_offset;
        }
    }
    for (i4 i = 0; i < nd; ++i)
        if (maps[i].cp_rowtype != -1 && col_is_lob(maps[i].cp_attrmap)) {
            bool placed = false;
            for (size_t gi = 0; gi < groups.size(); ++gi)
                placed |= groups[gi].cpg_tup_lob && spans[gi].first == i;
            if (!placed) return E_CO0022_BAD_MAP;
        }

    const bool utf8 = ses->ses_adfcb != nullptr && ses->ses_adfcb->scb_utf8 != 0;
    i4 maxrow = 0;
    bool any_domains = false;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        QZ_CP_GROUP& g = groups[gi];
        if (from) g.cpg_earlier_domains = any_domains;
        if (g.cpg_tup_lob) g.cpg_tup_length = 0;
        if (spans[gi].first < 0) continue;
        any_domains = true;
        g.cpg_first_map = maps + spans[gi].first;
        g.cpg_last_map = maps + spans[gi].second;
        i8 row = 0;
        for (QZ_CP_MAP* m = g.cpg_first_map; m <= g.cpg_last_map; ++m) {
            const bool dummy = m->cp_rowtype == -1;
            if (m->cp_rowlen == -1) {
                g.cpg_varrows = 1;
                if (!from) row += static_cast<i8>(std::max(m->cp_nullen, m->cp_cvlen)) + (m->cp_counted ? 5 : 0);
            } else if (dummy) {
                const i4 n = static_cast<i4>(std::strlen(m->cp_name));
                row += from ? m->cp_rowlen : static_cast<i8>(m->cp_rowlen) * (n < 1 ? 1 : n);
            } else {
                row += m->cp_fieldlen;
            }
            row += m->cp_delim_len;
            // Into a file a variable field without a delimiter (neither
            // counted nor csv) ends with a byte the reader ends it at.
            if (!from && m->cp_rowlen == -1 && m->cp_delim_len == 0 && !m->cp_counted && !m->cp_csv && !m->cp_tuplob)
                ++row;
            if (from && !dummy && !m->cp_tuplob) {
                const i4 tt = std::abs(m->cp_tuptype);
                if (m->cp_cvid == -1)
                    m->cp_valchk = !in(tt, {30, 31, 20, 26, 23, 11, 12});
                else
                    m->cp_valchk = std::abs(m->cp_rowtype) == tt && in(tt, {3, 4, 6, 7, 8, 9, 18, 19, 33, 34});
            }
            if (from && !dummy) {
                const i4 tt = std::abs(m->cp_tuptype);
                m->cp_normalize = (utf8 && in(tt, {32, 20, 21, 37, 22})) || (m->cp_cvid == -1 && in(tt, {26, 27, 28}));
            }
            if (m->cp_valchk || m->cp_normalize) g.cpg_validate = 1;
        }
        if (row > MAX_ROW_PART) return E_CO0022_BAD_MAP;
        g.cpg_row_length = static_cast<i4>(row);
        // A binary row part is the group's tuple bytes: a longer one would
        // be read into, or written from, past the tuple.
        if (!cblk->cp_convert && !g.cpg_tup_lob && g.cpg_row_length > g.cpg_tup_length) return E_CO0022_BAD_MAP;
        if (g.cpg_row_length > maxrow) maxrow = g.cpg_row_length;
        if (g.cpg_row_length > 0) {
            if (g.cpg_row_length > MAX_ROW_PART - cblk->cp_row_length) return E_CO0022_BAD_MAP;
            cblk->cp_row_length += g.cpg_row_length;
        }
    }
    cblk->cp_num_groups = static_cast<i4>(groups.size());
    if (loc_alloc_i(cblk->cp_num_groups, sizeof(QZ_CP_GROUP), reinterpret_cast<void**>(&cblk->cp_copy_group)) != 0)
        return E_CO0037_NO_MEMORY;
    std::memcpy(cblk->cp_copy_group, groups.data(), groups.size() * sizeof(QZ_CP_GROUP));

    if ((cblk->cp_status & CPY_PROGRAM) == 0) {
        bool text = nd > 0;
        for (i4 i = 0; i < nd && text; ++i)
            text = maps[i].cp_rowtype == -1 || in(std::abs(maps[i].cp_rowtype), {32, 20, 21, 37, 47, 24});
        if (text) {
            const QZ_CP_MAP& l = maps[nd - 1];
            text = (l.cp_isdelim > 0 && l.cp_delim[0] == '\n') || (l.cp_rowtype == -1 && std::strcmp(l.cp_name, "\n") == 0) ||
                   l.cp_isdelim == -1;
        }
        cblk->cp_filetype = text ? CP_SI_TXT : (cblk->cp_status & CPY_VARROWS) ? CP_SI_VAR : CP_SI_BIN;
    }
    cblk->cp_continue = (cblk->cp_status & CPY_CONTINUE) != 0;
    cblk->cp_program = (cblk->cp_status & CPY_PROGRAM) != 0;
    cblk->cp_rowlog = cblk->cp_logname != nullptr;
    if (cblk->cp_has_blobs) {
        cblk->cp_rowlog = 0;
    } else if (from && cblk->cp_rowlog) {
        cblk->cp_log_size = CP_LOG_SIZE;
        if (loc_alloc(CP_LOG_SIZE, 1, reinterpret_cast<void**>(&cblk->cp_logbuf)) != 0) return E_CO0037_NO_MEMORY;
        cblk->cp_logpos = cblk->cp_logbuf;
    }

    if (loc_alloc_i(tsize, 1, reinterpret_cast<void**>(&cblk->cp_tupbuf)) != 0) return E_CO0037_NO_MEMORY;
    if (from && cblk->cp_convert) {
        if (loc_alloc_i(tsize, 1, reinterpret_cast<void**>(&cblk->cp_zerotup)) != 0) return E_CO0022_BAD_MAP;
        for (i4 c = 0; c < ncols; ++c) {
            if (is_lob(cols[c].rc_value.db_datatype)) continue;
            cols[c].rc_value.db_data = cblk->cp_zerotup + cblk->cp_attroffsets[c];
            if (adc_getempty(ses->ses_adfcb, &cols[c].rc_value) != 0) return E_CO0022_BAD_MAP;
        }
    }
    MEfree(cblk->cp_attroffsets);
    cblk->cp_attroffsets = nullptr;
    if (ses->ses_adfcb != nullptr) ses->ses_adfcb->scb_warn_counts[ADF_WARN_20100] = 0;
    cblk->cp_msgbuf = CGC_COPY_BUFFER{};
    cblk->cp_msg = &cblk->cp_msgbuf;

    const bool varrows = (cblk->cp_status & CPY_VARROWS) != 0;
    if (!from) {
        if (cblk->cp_convert || cblk->cp_has_blobs) {
            i4 size = 2 * maxrow + (varrows ? 210 : 10);
            if (cblk->cp_has_blobs && maxrow < CP_LOB_MIN_RBUF && size < CP_LOB_MIN_RBUF) size = CP_LOB_MIN_RBUF;
            cblk->cp_rbuf_size = size;
            if (loc_alloc(size, 1, reinterpret_cast<void**>(&cblk->cp_rowbuf)) != 0) return E_CO0037_NO_MEMORY;
            cblk->cp_rowptr = cblk->cp_rowbuf;
        }
    } else if (!(cblk->cp_program && !varrows && !cblk->cp_convert && !cblk->cp_has_blobs)) {
        const i4 n = cblk->cp_convert ? CP_CONVERT_ROW : maxrow;
        if (cblk->cp_has_blobs && n <= CP_LOB_ROW_LIMIT) {
            cblk->cp_worksize = CP_LOB_WORK;
            cblk->cp_readsize = CP_READ_SIZE;
        } else {
            cblk->cp_worksize = (n + 7) / 8 * 8;
            cblk->cp_readsize = std::max(CP_READ_SIZE, cblk->cp_worksize);
        }
        cblk->cp_rbuf_size = cblk->cp_worksize + cblk->cp_readsize;
        if (loc_alloc(cblk->cp_rbuf_size + 16, 1, reinterpret_cast<void**>(&cblk->cp_rowbuf)) != 0)
            return E_CO0037_NO_MEMORY;
        cblk->cp_rowptr = cblk->cp_rowbuf + 8;
        cblk->cp_readbuf = cblk->cp_rowptr + cblk->cp_worksize;
        cblk->cp_readpos = cblk->cp_readend = cblk->cp_readbuf;
        cblk->cp_fieldstart = cblk->cp_readbuf;
        cblk->cp_at_eof = 0;
        cblk->cp_rowstate = 0;
    }
    return 0;
}

void QZcpcleanup(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* cblk) {
    auto release = [](auto*& p) {
        if (p != nullptr) MEfree(p);
        p = nullptr;
    };
    if (ses != nullptr && ses->ses_cgc != nullptr && ses->ses_cgc->cgc_copy_tdescr != nullptr) {
        MEfree(ses->ses_cgc->cgc_copy_tdescr);
        ses->ses_cgc->cgc_copy_tdescr = nullptr;
    }
    for (i4 i = 0; cblk->cp_copy_map != nullptr && i < cblk->cp_num_domains; ++i) {
        release(cblk->cp_copy_map[i].cp_normout);
        release(cblk->cp_copy_map[i].cp_normin);
        release(cblk->cp_copy_map[i].cp_nuldata);
    }
    for (i4 i = 0; cblk->cp_copy_group != nullptr && i < cblk->cp_num_groups; ++i)
        release(cblk->cp_copy_group[i].cpg_cvbuf);
    release(cblk->cp_copy_map);
    release(cblk->cp_copy_group);
    release(cblk->cp_rowbuf);
    release(cblk->cp_tupbuf);
    release(cblk->cp_zerotup);
    release(cblk->cp_attroffsets);
    release(cblk->cp_expandbuf);
    release(cblk->cp_logbuf);
    release(cblk->cp_filename);
    release(cblk->cp_logname);
    release(cblk->cp_hold.data);
    release(cblk->cp_replay.data);
    if (cblk->cp_spill_fd >= 0) ::close(cblk->cp_spill_fd);
    // The empty-row tuple is gone: the layout no longer points into it.
    if (ses != nullptr && ses->ses_rowdesc.rd_cols != nullptr) {
        auto* cols = reinterpret_cast<LQ_ROW_COLUMN*>(ses->ses_rowdesc.rd_cols + sizeof(LQ_ROW_HEADER));
        for (i4 c = 0; c < ses->ses_rowdesc.rd_count; ++c) cols[c].rc_value.db_data = nullptr;
    }
    *cblk = QZ_CP_STRUCT{};
}

namespace {

// The spill file failed (why: a status's text, else errno's).
bool spill_failed(QZ_CP_STRUCT* b, STATUS why, int err) {
    const QZ_CP_ROWNUM row = QZcp_rownum(static_cast<i8>(b->cp_rowcount) + 1);
    QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0087_NO_SPILL), 0, 2, row.c_str(),
             why != 0 ? ERget(why) : qzCLstrerror(err));
    b->cp_error = 1;
    return false;
}

// The spill file, made on first use: never named (no one else can open
// it, and nothing is left behind whatever ends the copy), readable and
// writable by the user alone, in a directory reached by the rule for names.
bool spill_open(QZ_CP_STRUCT* b) {
    if (b->cp_spill_fd >= 0) return true;
    char* dir = nullptr;
    NMgtAt("QZ_TEMPORARY", &dir);
    STATUS why = 0;
    const int d = SIopen_dir(dir != nullptr && dir[0] != '\0' ? dir : "/tmp", &why);
    if (d < 0) return spill_failed(b, why, errno);
    b->cp_spill_fd = ::openat(d, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const int err = errno;
    ::close(d);
    return b->cp_spill_fd >= 0 || spill_failed(b, 0, err);
}

// Moves n bytes between p and the spill file at `at`, as `io` (pread or
// pwrite) moves a part.
template <typename Io>
bool spill_move(QZ_CP_STRUCT* b, i8 at, i8 n, Io&& io) {
    for (i8 done = 0; done < n;) {
        const ssize_t k = io(done, static_cast<size_t>(n - done), static_cast<off_t>(at + done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return spill_failed(b, 0, k < 0 ? errno : EIO);
        done += k;
    }
    return true;
}

}  // namespace

bool QZcpspill_put(QZ_CP_STRUCT* b, i8 at, const char* p, i8 n) {
    return spill_open(b) && spill_move(b, at, n, [&](i8 done, size_t k, off_t off) {
               return ::pwrite(b->cp_spill_fd, p + done, k, off);
           });
}

bool QZcpspill_get(QZ_CP_STRUCT* b, i8 at, char* p, i8 n) {
    if (b->cp_spill_fd < 0) return spill_failed(b, 0, EBADF);
    return spill_move(b, at, n, [&](i8 done, size_t k, off_t off) { return ::pread(b->cp_spill_fd, p + done, k, off); });
}

void QZcpdump(const CGC_ASSOC_BLOCK* cgc, const QZ_CP_STRUCT* b, FILE* out) {
    auto txt = [](const char* s) { return s != nullptr ? s : "<NULL>"; };
    std::fprintf(out, "%s\n\n", cgc != nullptr && cgc->cgc_qtext != nullptr ? cgc->cgc_qtext : "<NULL>");
    std::fprintf(out, "QZ_CP_STRUCT cblk\n");
    std::fprintf(out, "  cp_status (octal): %o\n", b->cp_status);
    std::fprintf(out, "  cp_direction: %s\n",
                 b->cp_direction == CPY_INTO ? "CPY_INTO" : b->cp_direction == CPY_FROM ? "CPY_FROM" : "UNKNOWN");
    std::fprintf(out, "  cp_row_length: %d;   cp_tup_length: %d\n", b->cp_row_length, b->cp_tup_length);
    std::fprintf(out, "  cp_num_domains: %d;   cp_num_groups: %d\n", b->cp_num_domains, b->cp_num_groups);
    std::fprintf(out, "  cp_rbuf_size: %d;   worksize: %d;   readsize: %d\n", b->cp_rbuf_size, b->cp_worksize,
                 b->cp_readsize);
    std::fprintf(out, "  cp_log_size: %d;   cp_logname: %s\n", b->cp_log_size, txt(b->cp_logname));
    std::fprintf(out, "  cp_rowcount: %d\n", b->cp_rowcount);
    std::fprintf(out, "  cp_truncated: %d\n", b->cp_truncated);
    std::fprintf(out, "  cp_blanked: %d\n", b->cp_blanked);
    std::fprintf(out, "  cp_warnings: %d\n", b->cp_warnings);
    std::fprintf(out, "  cp_badrows: %d\n", b->cp_badrows);
    std::fprintf(out, "  cp_logged: %d\n", b->cp_logged);
    std::fprintf(out, "  cp_maxerrs: %d\n", b->cp_maxerrs);
    std::fprintf(out, "  cp_filename: %s\n", txt(b->cp_filename));
    const char* ft = b->cp_filetype == CP_SI_BIN   ? "SI_BIN"
                     : b->cp_filetype == CP_SI_TXT ? "SI_TXT"
                     : b->cp_filetype == CP_SI_VAR ? "SI_VAR"
                                                   : "UNKNOWN";
    std::fprintf(out, "  cp_filetype: %s\n", ft);
    std::fprintf(out, "  rowlog? %s;   at-eof? %s\n", yn(b->cp_rowlog), yn(b->cp_at_eof));
    std::fprintf(out, "  convert? %s;   continue? %s;   program? %s\n", yn(b->cp_convert), yn(b->cp_continue),
                 yn(b->cp_program));
    std::fprintf(out, "  dbmserr? %s;   error? %s;  has-blobs? %s\n", yn(b->cp_dbmserr), yn(b->cp_error),
                 yn(b->cp_has_blobs));
    for (i4 i = 0; b->cp_copy_group != nullptr && i < b->cp_num_groups; ++i) {
        const QZ_CP_GROUP& g = b->cp_copy_group[i];
        std::fprintf(out, "  QZ_CP_GROUP cblk->cp_copy_group[%d]\n", i);
        if (g.cpg_first_map != nullptr)
            std::fprintf(out, "    First map: %d;  last map: %d\n", static_cast<i4>(g.cpg_first_map - b->cp_copy_map),
                         static_cast<i4>(g.cpg_last_map - b->cp_copy_map));
        else
            std::fprintf(out, "    First map: NONE (\"toss\" group)\n");
        std::fprintf(out, "    First attno: %d;   last attno: %d\n", g.cpg_first_attno, g.cpg_last_attno);
        std::fprintf(out, "    Tup offset: %d;  tup length: %d;   row length: %d\n", g.cpg_tup_offset,
                     g.cpg_tup_length, g.cpg_row_length);
        std::fprintf(out, "    unicode cv buffer is %sallocated, len %d\n", g.cpg_cvbuf != nullptr ? "" : "not ",
                     g.cpg_cvlen);
        std::fprintf(out, "    row-lob? %s;   tup-lob? %s;   validate? %s\n", yn(g.cpg_row_lob), yn(g.cpg_tup_lob),
                     yn(g.cpg_validate));
        std::fprintf(out, "    varrows? %s;   compressed? %s\n", yn(g.cpg_varrows), yn(g.cpg_compressed));
    }
    for (i4 i = 0; b->cp_copy_map != nullptr && i < b->cp_num_domains; ++i) {
        const QZ_CP_MAP& m = b->cp_copy_map[i];
        char t1[64], t2[64], s1[16], s2[CP_DOMNAME + 1];
        std::fprintf(out, "  QZ_CP_MAP cblk->cp_copy_map[%d]\n", i);
        std::fprintf(out, "    cp_rowlen: %d;   cp_fieldlen: %d;   cp_trunc_len: %d\n", m.cp_rowlen, m.cp_fieldlen,
                     m.cp_trunc_len);
        std::fprintf(out, "    cp_tuplen: %d\n", m.cp_tuplen);
        std::fprintf(out, "    cp_attrmap: %d;   cp_groupoffset: %d\n", m.cp_attrmap, m.cp_groupoffset);
        gtr_type(m.cp_rowtype, t1);
        gtr_type(m.cp_tuptype, t2);
        std::fprintf(out, "    cp_rowtype: %s\n", t1);
        std::fprintf(out, "    cp_rowprec: %d\n", m.cp_rowprec);
        std::fprintf(out, "    cp_tuptype: %s\n", t2);
        std::fprintf(out, "    cp_tupprec: %d\n", m.cp_tupprec);
        std::fprintf(out, "    cp_cvid: %d;   cp_cvlen: %d;   cp_cvprev: %d\n", m.cp_cvid, m.cp_cvlen, m.cp_cvprev);
        std::fprintf(out, "    cp_cvfunc: %s\n", m.cp_cvfunc != nullptr ? "set" : "NULL");
        std::fprintf(out, "    cp_withnull: %d\n", m.cp_withnull);
        std::fprintf(out, "    cp_nultype: %d;   cp_nullen: %d;   cp_nulprec: %d\n", m.cp_nultype, m.cp_nullen,
                     m.cp_nulprec);
        if (m.cp_nuldata != nullptr) {
            const i4 n = m.cp_nullen < 255 ? m.cp_nullen : 255;
            std::fprintf(out, "    cp_nuldata: %.*s\n", n, m.cp_nuldata);
        }
        std::fprintf(out, "    cp_isdelim: %d;   cp_delim: %s\n", m.cp_isdelim, shown(m.cp_delim, s1));
        std::fprintf(out, "    cp_name: %s\n", shown(m.cp_name, s2));
        std::fprintf(out, "    with-null? %s;   valchk? %s;   csv? %s;   counted? %s\n", yn(m.cp_withnull),
                     yn(m.cp_valchk), yn(m.cp_csv), yn(m.cp_counted));
        std::fprintf(out, "    tuplob? %s\n", yn(m.cp_tuplob));
    }
    std::fprintf(out, "-------------------------------------------------\n\n");
}
