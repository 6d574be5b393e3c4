// String value forms: the accessors every string routine reads values
// through, the byte and UCS-2 movers every string routine writes results
// through, the plain string coercions, byte()/varbyte(), the length
// functions and concatenation. Layouts are pictured in common/hdr/adustr.h.
#include <algorithm>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"
#include "common/adf/adu/adustrint.h"

namespace {

// Holds the layout rules for string values in one place: the accessors turn a descriptor into a
// length and a data address, and the movers write a count or fill to match the destination.
// Coercions and concatenation read a value through an accessor and pass it to a mover; the length
// functions stop at the length and store it with adu_intres. Character steps come from
// adu_charstep, which reads the installation's global tables. The session's scb_truncation decides
// whether a mover cuts quietly or fails, and replaced characters are added to its warning
// counters.
constexpr const char* kFile = "adustrmove";
constexpr i4 kMaxUcs2Bytes = 32000;   // longest UCS-2 value or pattern
constexpr i4 kMaxByteLen = 32000;     // byte(value, n): n within 1..32000
constexpr u_i2 kAttrPrintable = CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA | CM_A_DIGIT | CM_A_PRINT;
// A wide blank must carry all three of these bits, so adu_isblank compares the masked value with
// the whole mask.
constexpr u_i2 kAttrDblSpace = CM_A_SPACE | CM_A_DBL1 | CM_A_DBL2;

DB_STATUS bad_type(ADF_SESSION_BLOCK* scb, i4 line) {
    return aduErrorFcn(scb, E_AD5001_BAD_STRING_TYPE, kFile, line, 0);
}

// Used where only the kind of type matters. The accessors test the raw code instead and so refuse
// a negative one.
i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }

// These forms begin with a 2-byte count of bytes. The national varying form also begins with a
// count, but of 2-byte units, so callers add it by hand where it applies.
bool is_counted(i4 t) { return t == DB_VCH_TYPE || t == DB_VBYTE_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE || t == DB_UTF8_TYPE; }
bool is_long(i4 t) {
    return t == DB_LVCH_TYPE || t == DB_LBYTE_TYPE || t == DB_LNVCHR_TYPE || (t >= DB_GEOM_TYPE && t <= DB_LINE_TYPE) ||
           t == DB_MLINE_TYPE || t == DB_POLY_TYPE || t == DB_MPOLY_TYPE || t == DB_GEOMC_TYPE;
}

// Goes through memcpy because a value may sit at any address in a row, and a direct u_i2 read
// needs alignment.
u_i2 get_u2(const void* p) {
    u_i2 v;
    std::memcpy(&v, p, 2);
    return v;
}
void put_u2(void* p, u_i2 v) { std::memcpy(p, &v, 2); }

// Low length word of a long value's in-row form.
i4 long_length(const DB_VALUE_DESC* v) {
    i4 n;
    std::memcpy(&n, static_cast<const char*>(v->db_data) + 8, 4);
    return n;
}

// Longest count a varchar or text value may have in this session.
i4 halved_limit(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v) {
    return (adu_utf8(scb) && v->db_collation != 7) ? scb->scb_max_string / 2 : scb->scb_max_string;
}

// Printing character of a c value: letters, digits and printing marks; in
// a multi-byte set a character with a well-formed second byte.
bool printing(const char* p, i4 step) {
    const u_i1 b = static_cast<u_i1>(*p);
    if (step > 1) {
        const u_i1 b2 = static_cast<u_i1>(p[1]);
        return CM_isUTF8 ? (b2 & 0xC0) == 0x80 : (CM_AttrTab[b2] & CM_A_DBL2) != 0;
    }
    return (CM_AttrTab[b] & kAttrPrintable) != 0;
}

// A character a c value keeps as it is: a printing one, the blank, 0xFF
// or a byte 1 to 4; any other becomes a blank.
bool c_keeps(const char* p, i4 step) {
    const u_i1 b = static_cast<u_i1>(*p);
    return printing(p, step) || b == 0x20 || b == 0xFF || (b >= 0x01 && b <= 0x04);
}

// First byte of a destination: units of a UCS-2 form, bytes otherwise.
DB_STATUS dest_addr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* dst, char** out) {
    if (dst->db_datatype != DB_NCHR_TYPE && dst->db_datatype != DB_NVCHR_TYPE) return adu_3straddr(scb, dst, out);
    u_i2* u = nullptr;
    const DB_STATUS st = adu_7straddr(scb, dst, &u);
    *out = reinterpret_cast<char*>(u);
    return st;
}

// Finishes a counted destination: the count and a zeroed tail.
void finish_counted(char* data, i4 capacity, i4 written) {
    put_u2(data, static_cast<u_i2>(written));
    std::memset(data + 2 + written, 0, static_cast<size_t>(capacity - written));
}

}  // namespace

// ---------------------------------------------------------------------------
// Character terms.

bool adu_multibyte(const ADF_SESSION_BLOCK* scb) {
    // A session with no server block falls back to the global one; if that is null too, the answer
    // is single-byte.
    const ADF_SERVER_BLOCK* srv = scb->scb_server != nullptr ? scb->scb_server : Adf_globs;
    return srv != nullptr && (srv->srv_flags & ADF_SRV_FLAG_MULTIBYTE) != 0;
}

// `p` must be below `end`, since the first byte is read before any check. The result is then at
// least 1, even for a byte to which the UTF-8 table gives no length, so loops that add it always
// move on. It is cut at `end`, so a character broken off at the end of the data counts as the
// bytes that are there.
i4 adu_charstep(const char* p, const char* end) {
    const u_i1 b = static_cast<u_i1>(*p);
    i4 step = 1;
    if (CM_isUTF8)
        step = CM_UTF8Bytes[b] < 1 ? 1 : CM_UTF8Bytes[b];
    else if (CM_isDBL && (CM_AttrTab[b] & CM_A_DBL1))
        step = 2;
    return step > end - p ? static_cast<i4>(end - p) : step;
}

// Needs p below end. Besides the plain blank it knows the wide blank of a double-byte or UTF-8
// set, which the byte-by-byte trimming loops elsewhere do not.
bool adu_isblank(const char* p, const char* end) {
    if (*p == ' ') return true;
    const i4 step = adu_charstep(p, end);
    if (step < 2) return false;
    const u_i2 attr = CM_isUTF8 ? cmu_getutf8property(p, step) : CM_AttrTab[static_cast<u_i1>(*p)];
    return (attr & kAttrDblSpace) == kAttrDblSpace;
}

namespace {

// Tells a byte that is a character of one byte on its own (adu_charstep
// gives 1), so that the loops below take such bytes without the call; the
// character set's tables as they stand when a loop begins.
struct Single {
    bool utf8 = CM_isUTF8 != 0;
    bool dbl = CM_isDBL != 0;
    const i4* bytes = CM_UTF8Bytes;
    const u_i2* attr = CM_AttrTab;
    bool operator()(u_i1 b) const { return utf8 ? bytes[b] <= 1 : !dbl || (attr[b] & CM_A_DBL1) == 0; }
    // The length of the run of such bytes that `p` begins with, at most n.
    i4 run(const char* p, i4 n) const {
        const auto* u = reinterpret_cast<const u_i1*>(p);
        i4 at = 0;
        if (utf8) {
            // UTF-8's own lengths make every byte below 0x80 stand alone:
            // those go eight a step.
            if (bytes == CM_BytesForUTF8) {
                for (; at + 8 <= n; at += 8) {
                    u_i8 w;
                    std::memcpy(&w, u + at, 8);
                    // The mask tests the top bit of eight bytes at once. A block with any high bit
                    // is left to the byte loop below, which takes the single bytes before it. In
                    // ten ASCII letters followed by "é", one block takes 8 and the byte loop 2,
                    // giving 10.
                    if ((w & 0x8080808080808080ull) != 0) break;
                }
            }
            while (at < n && bytes[u[at]] <= 1) ++at;
        } else if (dbl) {
            while (at < n && (attr[u[at]] & CM_A_DBL1) == 0) ++at;
        } else {
            at = n;
        }
        return at;
    }
};

}  // namespace

// Length without trailing blanks, found by a forward scan, because in a multi-byte set a
// character's start cannot be told reliably from the end. `keep` is the end of the last character
// that is not blank. For "ab" and two blanks the result is 2; an all-blank value gives 0.
i4 adu_nonblank_len(const char* p, i4 len) {
    const char* end = p + len;
    i4 keep = 0;
    const Single single;
    // A run of one-byte characters: the last that is no blank ends it.
    i4 at = single.run(p, len);
    // Trimming back inside the opening run is sound because all its bytes are whole characters. If
    // more text follows, `keep` is moved on again: in "a", two blanks and "é" it goes from 1 to 5.
    keep = at;
    while (keep > 0 && p[keep - 1] == ' ') --keep;
    while (at < len) {
        // A character of one byte is blank when it is the blank.
        if (const u_i1 b = static_cast<u_i1>(p[at]); single(b)) {
            if (b != ' ') keep = at + 1;
            ++at;
            continue;
        }
        const i4 step = adu_charstep(p + at, end);
        if (!adu_isblank(p + at, end)) keep = at + step;
        at += step;
    }
    return keep;
}

// Gives the number of bytes, at most `room`, that can be taken without splitting a character. Zero
// or negative room gives 0. With "aé" in UTF-8 and room 2 the answer is 1, as the second character
// would need bytes 2 and 3.
i4 adu_whole_chars(const char* src, i4 n, i4 room) {
    const char* end = src + n;
    i4 used = 0;
    const Single single;
    // A run of one-byte characters fits as far as the room goes.
    if (room > 0) used = single.run(src, n < room ? n : room);
    while (used < n) {
        const i4 step = single(static_cast<u_i1>(src[used])) ? 1 : adu_charstep(src + used, end);
        if (step > room - used) break;
        used += step;
    }
    return used;
}

i4 adu_charcount(const char* p, i4 len) {
    const char* end = p + len;
    i4 count = 0;
    for (i4 at = 0; at < len; ++count) at += adu_charstep(p + at, end);
    return count;
}

// The width comes from db_length alone; the type is not looked at. The value is sign-extended to
// i8. Any other width returns false and leaves *out as it was, so callers must test the result.
bool adu_intarg(const DB_VALUE_DESC* v, i8* out) {
    const char* p = static_cast<const char*>(v->db_data);
    switch (v->db_length) {
        case 1: *out = static_cast<i1>(*p); return true;
        case 2: { i2 x; std::memcpy(&x, p, 2); *out = x; return true; }
        case 4: { i4 x; std::memcpy(&x, p, 4); *out = x; return true; }
        case 8: { i8 x; std::memcpy(&x, p, 8); *out = x; return true; }
        default: return false;
    }
}

// Stores in the width of the result; a value too large for 1, 2 or 4 bytes loses its high bits. A
// length other than 1, 2 or 8 is written as 4 bytes, so the buffer must have them.
void adu_intres(DB_VALUE_DESC* res, i8 value) {
    char* p = static_cast<char*>(res->db_data);
    switch (res->db_length) {
        case 1: { const i1 x = static_cast<i1>(value); std::memcpy(p, &x, 1); break; }
        case 2: { const i2 x = static_cast<i2>(value); std::memcpy(p, &x, 2); break; }
        case 8: std::memcpy(p, &value, 8); break;
        default: { const i4 x = static_cast<i4>(value); std::memcpy(p, &x, 4); break; }
    }
}

// ---------------------------------------------------------------------------
// Accessors.

DB_STATUS adu_lenaddr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* len, char** addr) {
    char* data = static_cast<char*>(v->db_data);
    switch (v->db_datatype) {
        case DB_CHA_TYPE:
        case DB_BYTE_TYPE:
        case DB_NCHR_TYPE:
        case DB_CHR_TYPE:
            *len = v->db_length;
            *addr = data;
            return E_DB_OK;
        case DB_VCH_TYPE:
        case DB_TXT_TYPE:
        case DB_VBYTE_TYPE:
        case DB_LTXT_TYPE:
        case DB_UTF8_TYPE: {
            const i4 count = get_u2(data);
            const bool halved = v->db_datatype == DB_VCH_TYPE || v->db_datatype == DB_TXT_TYPE;
            // The stored count is checked before it is handed out, as callers use it as a copy
            // length.
            if (count > (halved ? halved_limit(scb, v) : scb->scb_max_string))
                return aduErrorFcn(scb, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
            *len = count;
            *addr = data + 2;
            return E_DB_OK;
        }
        case DB_PAT_TYPE:
        case DB_NVCHR_TYPE: {
            // The count is in units, so a count of 3 gives 6 bytes.
            const i4 bytes = 2 * static_cast<i4>(get_u2(data));
            if (bytes > kMaxUcs2Bytes) return aduErrorFcn(scb, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
            *len = bytes;
            *addr = data + 2;
            return E_DB_OK;
        }
        default:
            return bad_type(scb, __LINE__);
    }
}

// Like adu_lenaddr it does not trim, but it answers units for national types and also takes long
// values. A char(5) holding "ab" gives 5, and an nchar of 10 bytes gives 5.
DB_STATUS adu_5strcount(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* count) {
    const char* data = static_cast<const char*>(v->db_data);
    const i4 t = v->db_datatype;
    i4 n = 0;
    i4 limit = scb->scb_max_string;
    switch (t) {
        case DB_CHA_TYPE:
        case DB_BYTE_TYPE:
        case DB_CHR_TYPE:
            *count = v->db_length;
            return E_DB_OK;
        case DB_NCHR_TYPE:
            *count = v->db_length / 2;
            return E_DB_OK;
        case DB_VCH_TYPE:
        case DB_TXT_TYPE:
            limit = halved_limit(scb, v);
            n = get_u2(data);
            break;
        case DB_VBYTE_TYPE:
        case DB_LTXT_TYPE:
        case DB_UTF8_TYPE:
        case DB_NVCHR_TYPE:
            n = get_u2(data);
            break;
        default:
            if (t > 0 && is_long(t)) {
                *count = long_length(v);
                return E_DB_OK;
            }
            return bad_type(scb, __LINE__);
    }
    if (n > limit) return aduErrorFcn(scb, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
    *count = n;
    return E_DB_OK;
}

// Gives the first data byte and skips the count where there is one. It does not read the count, so
// a routine that needs it checked must also call adu_lenaddr or adu_5strcount. National types are
// refused; they belong to adu_7straddr.
DB_STATUS adu_3straddr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, char** addr) {
    char* data = static_cast<char*>(v->db_data);
    switch (v->db_datatype) {
        case DB_VCH_TYPE:
        case DB_VBYTE_TYPE:
        case DB_TXT_TYPE:
        case DB_LTXT_TYPE:
        case DB_UTF8_TYPE:
            *addr = data + 2;
            return E_DB_OK;
        case DB_DEC_TYPE:
        case DB_CHA_TYPE:
        case DB_BYTE_TYPE:
        case DB_CHR_TYPE:
            *addr = data;
            return E_DB_OK;
        default:
            return bad_type(scb, __LINE__);
    }
}

DB_STATUS adu_7straddr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, u_i2** addr) {
    char* data = static_cast<char*>(v->db_data);
    switch (v->db_datatype) {
        case DB_PAT_TYPE:
        case DB_NVCHR_TYPE:
            *addr = reinterpret_cast<u_i2*>(data + 2);
            return E_DB_OK;
        case DB_NCHR_TYPE:
            *addr = reinterpret_cast<u_i2*>(data);
            return E_DB_OK;
        default:
            return bad_type(scb, __LINE__);
    }
}

// Length without the fill of a fixed form: zeros for byte, blanks for the character types. Varying
// values keep their trailing blanks, since there the count says what belongs to the value.
// National answers are in units. The count is returned without a limit check.
DB_STATUS adu_size(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* size) {
    const char* data = static_cast<const char*>(v->db_data);
    const i4 t = v->db_datatype;
    i4 n = v->db_length;
    switch (t) {
        case DB_BYTE_TYPE:
            while (n > 0 && data[n - 1] == '\0') --n;
            break;
        case DB_CHA_TYPE:
        case DB_CHR_TYPE:
            // Only the multi-byte branch also trims wide blanks.
            if (adu_multibyte(scb))
                n = adu_nonblank_len(data, n);
            else
                while (n > 0 && data[n - 1] == ' ') --n;
            break;
        case DB_NCHR_TYPE:
            n /= 2;
            while (n > 0 && get_u2(data + 2 * (n - 1)) == u' ') --n;
            break;
        case DB_VCH_TYPE:
        case DB_VBYTE_TYPE:
        case DB_TXT_TYPE:
        case DB_LTXT_TYPE:
        case DB_PAT_TYPE:
        case DB_NVCHR_TYPE:
            n = get_u2(data);
            break;
        default:
            if (t > 0 && is_long(t)) {
                n = long_length(v);
                break;
            }
            return bad_type(scb, __LINE__);
    }
    *size = n;
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Movers.

DB_STATUS adu_movestring(ADF_SESSION_BLOCK* scb, const char* src, i4 n, i2 srctype, DB_VALUE_DESC* dst) {
    const i4 t = dst->db_datatype;
    char* out = nullptr;
    if (const DB_STATUS st = dest_addr(scb, dst, &out); st != E_DB_OK) return st;
    const bool counted = is_counted(t) || t == DB_NVCHR_TYPE;
    const i4 cap = counted ? dst->db_length - 2 : dst->db_length;
    if (cap < 0) return bad_type(scb, __LINE__);  // no room even for the count
    if (n < 0) n = 0;

    // In mode 3 an oversized source is accepted only if what remains after trimming its trailing
    // fill fits. "abc" and 7 blanks into 5 bytes reduces to 3 and passes with n = 5; ten letters
    // into 5 bytes fail.
    if (n > cap && scb->scb_truncation == 3) {
        i4 reduced = n;
        if (t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE) {
            while (reduced > 0 && src[reduced - 1] == ' ') --reduced;
        } else if (t == DB_BYTE_TYPE || t == DB_VBYTE_TYPE) {
            while (reduced > 0 && src[reduced - 1] == '\0') --reduced;
        } else if (adu_multibyte(scb)) {
            reduced = adu_nonblank_len(src, n);
        } else {
            while (reduced > 0 && src[reduced - 1] == ' ') --reduced;
        }
        if (reduced > cap)
            return aduErrorFcn(scb, E_AD1082_STR_TRUNCATE, kFile, __LINE__, 2, reduced, src);
        n = cap;
    }

    const i4 stype = srctype < 0 ? -srctype : srctype;
    const char* end = src + n;
    bool replaced = false;
    switch (t) {
        case DB_CHR_TYPE: {
            i4 at = 0, w = 0;
            const Single single;
            while (at < n) {
                // A run of characters of one byte: each kept when printing,
                // else a blank.
                const i4 run = std::min(single.run(src + at, n - at), cap - w);
                for (const i4 stop = at + run; at < stop; ++at) {
                    const bool keep = c_keeps(src + at, 1);
                    out[w++] = keep ? src[at] : ' ';
                    replaced |= !keep;
                }
                if (at >= n || w >= cap) break;
                if (single(static_cast<u_i1>(src[at]))) continue;
                const i4 step = adu_charstep(src + at, end);
                if (step > cap - w) break;
                if (c_keeps(src + at, step)) {
                    std::memcpy(out + w, src + at, static_cast<size_t>(step));
                    w += step;
                } else {
                    // A longer character that is not kept becomes a single blank, so from here on
                    // `w` may lag behind `at`; the two must stay separate.
                    out[w++] = ' ';
                    replaced = true;
                }
                at += step;
            }
            std::memset(out + w, ' ', static_cast<size_t>(cap - w));
            break;
        }
        case DB_TXT_TYPE: {
            i4 at = 0, w = 0;
            while (at < n) {
                const i4 step = adu_charstep(src + at, end);
                if (step > cap - w) break;
                // A zero byte is not kept in a text value: it is stored as a blank and the length
                // stays the same.
                if (step == 1 && src[at] == '\0') {
                    out[w] = ' ';
                    replaced = true;
                } else {
                    std::memcpy(out + w, src + at, static_cast<size_t>(step));
                }
                w += step;
                at += step;
            }
            finish_counted(out - 2, cap, w);
            break;
        }
        case DB_CHA_TYPE:
        case DB_VCH_TYPE:
        case DB_LTXT_TYPE:
        case DB_UTF8_TYPE: {
            // Byte sources are cut bytewise; text keeps whole characters
            // in a UTF-8 or double-byte installation.
            const bool bytewise = (!adu_utf8(scb) && !adu_multibyte(scb)) || stype == DB_BYTE_TYPE ||
                                  stype == DB_VBYTE_TYPE;
            // Whole characters may leave unused bytes at the end; the fill or the zeroed tail
            // covers them.
            const i4 w = bytewise ? (n < cap ? n : cap) : adu_whole_chars(src, n, cap);
            if (w > 0) std::memcpy(out, src, static_cast<size_t>(w));   // an empty source may have no bytes
            if (t == DB_CHA_TYPE)
                std::memset(out + w, ' ', static_cast<size_t>(cap - w));
            else
                finish_counted(out - 2, cap, w);
            break;
        }
        case DB_NCHR_TYPE:
        case DB_NVCHR_TYPE: {
            // Clearing the low bit keeps half a unit out of the result when the length or the
            // capacity is odd.
            const i4 w = (n < cap ? n : cap) & ~1;
            if (w > 0) std::memcpy(out, src, static_cast<size_t>(w));   // an empty source may have no bytes
            if (t == DB_NVCHR_TYPE) {
                finish_counted(out - 2, cap, w);
                // Must come after finish_counted, which has just stored the number of bytes there;
                // this form needs units.
                put_u2(out - 2, static_cast<u_i2>(w / 2));
            } else {
                for (i4 i = w; i + 1 < cap; i += 2) put_u2(out + i, u' ');
            }
            break;
        }
        default: {  // byte, byte varying, decimal
            const i4 w = n < cap ? n : cap;
            if (w > 0) std::memcpy(out, src, static_cast<size_t>(w));   // an empty source may have no bytes
            if (t == DB_BYTE_TYPE)
                std::memset(out + w, 0, static_cast<size_t>(cap - w));
            else if (t == DB_VBYTE_TYPE)
                finish_counted(out - 2, cap, w);
            break;
        }
    }
    // One warning is counted per call, however many characters were replaced, and the counter
    // depends on whether the destination is c.
    if (replaced) {
        ++scb->scb_warn_counts[t == DB_CHR_TYPE ? ADF_WARN_20100 : ADF_WARN_20102];
        ++scb->scb_warn_total;
    }
    return E_DB_OK;
}

// Works in units: both k and cap are numbers of 2-byte units, while the address arithmetic is in
// bytes. The byte and text destinations receive the units' raw bytes without conversion to the
// session's character set.
DB_STATUS adu_moveunistring(ADF_SESSION_BLOCK* scb, const u_i2* src, i4 k, DB_VALUE_DESC* dst) {
    const i4 t = dst->db_datatype;
    i4 cap;
    switch (t) {
        case DB_VBYTE_TYPE:
        case DB_NVCHR_TYPE:
        case DB_TXT_TYPE:
        case DB_LTXT_TYPE:
            cap = (dst->db_length - 2) / 2;
            break;
        case DB_BYTE_TYPE:
        case DB_NCHR_TYPE:
            cap = dst->db_length / 2;
            break;
        default:
            return bad_type(scb, __LINE__);
    }
    char* out = nullptr;
    if (const DB_STATUS st = dest_addr(scb, dst, &out); st != E_DB_OK) return st;
    const char* s = reinterpret_cast<const char*>(src);
    if (k < 0) k = 0;
    if (k > cap && scb->scb_truncation == 3) {
        // Byte destinations regard zero units as droppable, the others blanks, matching the fill
        // each form gets.
        const u_i2 fill = (t == DB_BYTE_TYPE || t == DB_VBYTE_TYPE) ? 0 : u' ';
        i4 reduced = k;
        while (reduced > 0 && get_u2(s + 2 * (reduced - 1)) == fill) --reduced;
        if (reduced > cap)
            return aduErrorFcn(scb, E_AD1082_STR_TRUNCATE, kFile, __LINE__, 2, 2 * reduced, s);
        k = cap;
    }
    const i4 units = k < cap ? k : cap;
    // No units may come as a null source (an empty vector's data).
    if (units > 0) std::memcpy(out, s, static_cast<size_t>(2 * units));
    switch (t) {
        case DB_NCHR_TYPE:
            for (i4 i = units; i < cap; ++i) put_u2(out + 2 * i, u' ');
            break;
        case DB_NVCHR_TYPE:
            finish_counted(out - 2, 2 * cap, 2 * units);
            // Replaces the byte count that finish_counted stored by the number of units.
            put_u2(out - 2, static_cast<u_i2>(units));
            break;
        case DB_BYTE_TYPE:
            std::memset(out + 2 * units, 0, static_cast<size_t>(dst->db_length - 2 * units));
            break;
        default:
            // Takes the capacity from db_length and not from 2 * cap, so that an odd last byte is
            // cleared too: with db_length 9, cap is 3 units or 6 bytes, but 7 bytes follow the
            // count.
            finish_counted(out - 2, dst->db_length - 2, 2 * units);
            break;
    }
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Coercions, byte() and varbyte().

DB_STATUS adu_1strtostr(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    i4 size = 0;
    DB_STATUS st;
    if (v->db_datatype == DB_NCHR_TYPE || v->db_datatype == DB_NVCHR_TYPE) {
        u_i2* u = nullptr;
        if ((st = adu_7straddr(scb, v, &u)) != E_DB_OK || (st = adu_size(scb, v, &size)) != E_DB_OK) return st;
        return adu_moveunistring(scb, u, size, res);
    }
    char* p = nullptr;
    if ((st = adu_3straddr(scb, v, &p)) != E_DB_OK || (st = adu_size(scb, v, &size)) != E_DB_OK) return st;
    return adu_movestring(scb, p, size, v->db_datatype, res);
}

// The counterpart of adu_1strtostr that keeps trailing blanks: a char(10) holding "abc" moves as
// 10 bytes. National sources fail, as adu_3straddr does not take them.
DB_STATUS adu_notrm(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    i4 count = 0;
    char* p = nullptr;
    DB_STATUS st;
    if ((st = adu_5strcount(scb, v, &count)) != E_DB_OK || (st = adu_3straddr(scb, v, &p)) != E_DB_OK) return st;
    return adu_movestring(scb, p, count, v->db_datatype, res);
}

// `buf` must have room for the value's length plus one. Trailing blanks are copied as well. For
// any other type it returns E_DB_OK and leaves buf untouched.
DB_STATUS adu_13strtocstr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, char* buf) {
    switch (v->db_datatype) {
        case DB_CHR_TYPE:
        case DB_CHA_TYPE:
        case DB_VCH_TYPE:
        case DB_TXT_TYPE:
        case DB_LTXT_TYPE: {
            i4 len = 0;
            char* p = nullptr;
            const DB_STATUS st = adu_lenaddr(scb, v, &len, &p);
            if (st != E_DB_OK) return st;
            std::memcpy(buf, p, static_cast<size_t>(len));
            buf[len] = '\0';
            return E_DB_OK;
        }
        default:
            return E_DB_OK;
    }
}

// Selects by source type: long values and locators go to adu_lvch_move, strings move as their
// trimmed characters, and numbers, dates and the like move as the bytes they are stored in.
DB_STATUS adu_2alltobyte(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 t = v->db_datatype;
    switch (t) {
        case DB_LNLOC_TYPE:
        case DB_LBLOC_TYPE:
        case DB_LCLOC_TYPE:
            return adu_lvch_move(scb, v, res);
        case DB_TXT_TYPE:  // the whole stored form, its count included
            // The text value "abc" therefore gives 5 bytes, the two of the count and then the
            // letters.
            return adu_movestring(scb, static_cast<const char*>(v->db_data), get_u2(v->db_data) + 2, DB_TXT_TYPE, res);
        case DB_CHA_TYPE:
        case DB_VCH_TYPE:
        case DB_BYTE_TYPE:
        case DB_VBYTE_TYPE:
        case DB_CHR_TYPE:
        case DB_LTXT_TYPE:
            return adu_1strtostr(scb, v, res);
        default:
            if (t > 0 && is_long(t)) return adu_lvch_move(scb, v, res);
            if ((t >= DB_DTE_TYPE && t <= DB_TABKEY_TYPE) || t == DB_TSW_TYPE || t == DB_TSTMP_TYPE ||
                t == DB_INT_TYPE || t == DB_FLT_TYPE || t == DB_INYM_TYPE || t == DB_INDS_TYPE)
                return adu_movestring(scb, static_cast<const char*>(v->db_data), v->db_length, static_cast<i2>(t), res);
            return bad_type(scb, __LINE__);
    }
}

DB_STATUS adu_varbyte_2arg(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC*, DB_VALUE_DESC* res) {
    const i2 saved = scb->scb_truncation;
    // Mode 1 lets a value longer than the result be cut without an error. The old mode is put back
    // on failure too, because the setting belongs to the whole session. The length argument is not
    // read here; the result's own length applies.
    scb->scb_truncation = 1;
    const DB_STATUS st = (v->db_datatype == DB_NCHR_TYPE || v->db_datatype == DB_NVCHR_TYPE)
                             ? adu_nvchr_coerce(scb, v, res)
                             : adu_2alltobyte(scb, v, res);
    scb->scb_truncation = saved;
    return st;
}

DB_STATUS adu_3alltobyte(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* n, DB_VALUE_DESC* res) {
    i8 len = 0;
    if (!adu_intarg(n, &len) || len < 1 || len > kMaxByteLen)
        return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
    // Set before the move, which takes its capacity from here. The buffer behind `res` must
    // already hold the n bytes asked for.
    res->db_length = static_cast<i4>(len);
    return adu_2alltobyte(scb, v, res);
}

// ---------------------------------------------------------------------------
// Length functions.

DB_STATUS adu_12strsize(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 t = type_of(v);
    i4 size = v->db_length;
    if (is_long(t))
        size = 0;
    else if (t == DB_VCH_TYPE || t == DB_VBYTE_TYPE || t == DB_NVCHR_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE)
        size -= 2;
    if (t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE) size /= 2;
    adu_intres(res, size);
    return E_DB_OK;
}

DB_STATUS adu_7strlength(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 t = v->db_datatype;
    i4 n = 0;
    DB_STATUS st = E_DB_OK;
    if (adu_multibyte(scb) || adu_utf8(scb)) {
        char* p = nullptr;
        switch (t) {
            case DB_CHR_TYPE:
            case DB_CHA_TYPE:
                // Trims first and counts after, so trailing blanks do not count: the UTF-8 bytes
                // of "é a" and two blanks are 6, of which 4 remain, making 3 characters.
                n = adu_charcount(static_cast<const char*>(v->db_data),
                                  adu_nonblank_len(static_cast<const char*>(v->db_data), v->db_length));
                break;
            case DB_VCH_TYPE:
            case DB_TXT_TYPE:
            case DB_LTXT_TYPE:
                if ((st = adu_lenaddr(scb, v, &n, &p)) != E_DB_OK) return st;
                // Varying values are counted as they stand, trailing blanks included.
                n = adu_charcount(p, n);
                break;
            case DB_BYTE_TYPE:
            case DB_VBYTE_TYPE:
                if ((st = adu_size(scb, v, &n)) != E_DB_OK) return st;
                break;
            default:
                // The length word of a long value is no character count in a UTF-8 session, so a
                // long varchar goes to its own routine; the other long types answer the word
                // itself.
                if (t == DB_LVCH_TYPE && adu_utf8(scb)) return adu_19lvch_chrlen(scb, v, res);
                if (!is_long(t)) return bad_type(scb, __LINE__);
                n = long_length(v);
                break;
        }
    } else if ((st = adu_size(scb, v, &n)) != E_DB_OK) {
        return st;
    }
    adu_intres(res, n);
    return E_DB_OK;
}

// Differs from adu_7strlength in keeping the blanks of fixed character values: a char(5) holding
// "ab" gives 5 here and 2 there. The long national type is left out of long_len and ends in the
// type error.
DB_STATUS adu_22charlength(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 t = v->db_datatype;
    const bool long_len = t == DB_LVCH_TYPE || t == DB_LBYTE_TYPE || (t != DB_LNVCHR_TYPE && is_long(t));
    i4 n = 0;
    char* p = nullptr;
    DB_STATUS st;
    if (long_len) {
        n = long_length(v);
    } else if (adu_multibyte(scb) || adu_utf8(scb)) {
        switch (t) {
            case DB_CHA_TYPE:
            case DB_VCH_TYPE:
            case DB_CHR_TYPE:
            case DB_TXT_TYPE:
            case DB_LTXT_TYPE:
                if ((st = adu_lenaddr(scb, v, &n, &p)) != E_DB_OK) return st;
                n = adu_charcount(p, n);
                break;
            case DB_BYTE_TYPE:
            case DB_VBYTE_TYPE:
                if ((st = adu_size(scb, v, &n)) != E_DB_OK) return st;
                break;
            default:
                return bad_type(scb, __LINE__);
        }
    } else if ((st = adu_lenaddr(scb, v, &n, &p)) != E_DB_OK) {
        return st;
    }
    adu_intres(res, n);
    return E_DB_OK;
}

// Bytes in the value without its count; an nvarchar of 3 units gives 6, and a char value its full
// declared length.
DB_STATUS adu_23octetlength(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    i4 n = 0;
    char* p = nullptr;
    const DB_STATUS st = adu_lenaddr(scb, v, &n, &p);
    if (st != E_DB_OK) return st;
    adu_intres(res, n);
    return E_DB_OK;
}

DB_STATUS adu_24bitlength(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    i4 n = v->db_length;
    switch (v->db_datatype) {
        case DB_CHA_TYPE:
        case DB_VCH_TYPE:
        case DB_BYTE_TYPE:
        case DB_VBYTE_TYPE:
        case DB_NCHR_TYPE:
        case DB_NVCHR_TYPE:
        case DB_CHR_TYPE:
        case DB_TXT_TYPE:
        case DB_LTXT_TYPE: {
            char* p = nullptr;
            const DB_STATUS st = adu_lenaddr(scb, v, &n, &p);
            if (st != E_DB_OK) return st;
            break;
        }
        // Types without a string form answer 8 times their stored length.
        default:
            break;
    }
    // Multiplied in i8, because eight times a large i4 length would overflow.
    adu_intres(res, 8 * static_cast<i8>(n));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Concatenation.

DB_STATUS adu_4strconcat(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    const i4 rt = res->db_datatype;
    if (rt == DB_NCHR_TYPE || rt == DB_NVCHR_TYPE) return adu_nvchr_concat(scb, a, b, res);
    const i4 room = res->db_length - (rt == DB_VCH_TYPE || rt == DB_VBYTE_TYPE || rt == DB_TXT_TYPE || rt == DB_LTXT_TYPE ? 2 : 0);

    char* pa = nullptr;
    char* pb = nullptr;
    i4 na = 0, nb = 0;
    DB_STATUS st;
    if ((st = adu_3straddr(scb, a, &pa)) != E_DB_OK || (st = adu_3straddr(scb, b, &pb)) != E_DB_OK) return st;
    if (a->db_datatype == DB_CHR_TYPE) {
        if ((st = adu_size(scb, a, &na)) != E_DB_OK) return st;
        if (na == 0 && a->db_length != 0) {  // an all-blank c value still gives one blank
            static const char blank = ' ';
            pa = const_cast<char*>(&blank);
            na = 1;
        }
    } else if ((st = adu_5strcount(scb, a, &na)) != E_DB_OK) {
        return st;
    }
    if ((st = adu_size(scb, b, &nb)) != E_DB_OK) return st;
    // The first operand has priority for the space: with room 5, na = 4 and nb = 3, nb is cut to
    // 1. The cut is made quietly here, by bytes, before the mover sees the text.
    if (na > room) na = room;
    if (room < 0) na = 0;
    if (nb > room - na) nb = room - na > 0 ? room - na : 0;

    char local[2048];
    char* joined = local;
    // `local` must be no smaller than ADU_CONCAT_STACK and the allocated block must hold na + nb
    // bytes, as neither copy below checks again.
    if (na + nb > ADU_CONCAT_STACK) {
        STATUS mst = OK;
        joined = static_cast<char*>(QZMEreqmem(0, ADU_CONCAT_BLOCK, 0, &mst));
        if (joined == nullptr) {
            // The allocator's status goes up as the failure's parameter.
            return aduErrorFcn(scb, E_AD2042_MEMALLOC, kFile, __LINE__, 2, 4, &mst);
        }
    }
    std::memcpy(joined, pa, static_cast<size_t>(na));
    std::memcpy(joined + na, pb, static_cast<size_t>(nb));
    // Going through the mover gives the result its count or fill and applies the character rules
    // of c and text to the joined string. The type of a decides whether it counts as a byte
    // source.
    st = adu_movestring(scb, joined, na + nb, a->db_datatype, res);
    // Only an allocated block is freed, after the move has read it and whether or not the move
    // succeeded.
    if (joined != local) MEfree(joined);
    return st;
}
