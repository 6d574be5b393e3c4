// The small value families: bit strings, logical keys, boolean and UUIDs
// held in byte(16) values.
//
//   bit (14)          ceil(n/8) bytes; the first bit is the high-order bit
//                     of the first byte; db_prec = bits used in the last
//                     byte, so n = db_prec + 8 * db_length - 8
//   bit varying (15)  | i32 current count | ceil(n/8) bytes |, declared
//                     size db_prec + 8 * db_length - 40
//   object_key (11)   16 opaque bytes;  table_key (12) 8 opaque bytes
//   boolean (38)      1 byte, 0 false, 1 true; nullable: a null byte after
//                     it whose bit 0 means NULL
//   UUID              byte(16) as IDuuid_create fills it; shorter values
//                     are zero-filled and longer ones cut to 16 bytes
//
// Consistency faults are 0x29998 with a short text, internal ones 0x29999.
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/id.h"
#include "cl/hdr/st.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"
#include "common/hdr/adustr.h"

namespace {

// Converts, measures and compares values of four small type families, each entry point taking
// value descriptors and writing into a result descriptor the caller has already sized. The bit
// functions go through shared helpers that check a value's layout and give its bit count and first
// byte, or the bytes of a text, before anything is copied. Logical keys and UUIDs are handled as
// plain byte runs, with character results and sources passed through the string routines of the
// function library. Types are compared in their positive form, so nullable and plain values take
// the same branches. The functions here keep no state between calls.
constexpr const char* kFile = "adusmall";
constexpr i4 kVbitHead = 4;        // the bit count in front of a bit varying value
constexpr i4 kUuidBytes = 16;
constexpr i4 kUuidTextMax = 99;    // longest text uuid_from_char reads

// A nullable type is the negated type number, so both forms compare equal after this. The result
// is i4, wide enough for the negative of any i2.
i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }
// These types start with a two-byte count, so their text begins at offset 2 and their capacity is
// db_length - 2.
bool counted(i4 t) { return t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE; }

// The caller passes its own __LINE__, so the reported position is the check that failed and not
// this helper.
DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line) { return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0); }
DB_STATUS consistency(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}

// ---- bit strings ------------------------------------------------------------

// The bits of a bit string value: their count and first byte. A bit
// varying count that is negative or beyond the value's bytes (a damaged
// stored value) is refused.
struct Bits {
    i4 count = 0;
    const u_i1* data = nullptr;
};

// Twelve bits take 2 bytes with 4 used in the last, so db_prec is 4 and the result is 4 + 16 - 8 =
// 12.
i4 fixed_bits(const DB_VALUE_DESC* v) { return v->db_prec + 8 * v->db_length - 8; }
// The 40 is the 8 of the fixed form plus the 32 bits of the count in front. Twelve bits declared
// give db_length 6 and db_prec 4, so 4 + 48 - 40 = 12. This is the declared size; the current
// count is stored in the value itself.
i4 declared_varying_bits(const DB_VALUE_DESC* v) { return v->db_prec + 8 * v->db_length - 40; }

// Callers must not use *b when this returns false: it is filled only after the layout checks have
// passed. A fixed value takes its count from the descriptor, a varying one from its first four
// bytes.
bool bits_of(const DB_VALUE_DESC* v, Bits* b) {
    const u_i1* p = static_cast<const u_i1*>(v->db_data);
    if (type_of(v) == DB_BIT_TYPE) {
        // db_prec says how many bits of the last byte are used: 1 to 8.
        if (v->db_prec < 1 || v->db_prec > 8 || v->db_length < 1) return false;
        b->count = fixed_bits(v);
        b->data = p;
        return true;
    }
    if (type_of(v) != DB_VBIT_TYPE || v->db_length < kVbitHead) return false;
    i4 n = 0;
    // Copied with memcpy because the value's bytes need not be aligned for an i4.
    std::memcpy(&n, p, 4);
    // The product is formed in i8 so that a large db_length cannot overflow it. A value of 6 bytes
    // has 2 bytes behind the count, so 16 is the largest count accepted. The limit is the bytes
    // present, not the declared size.
    if (n < 0 || n > 8 * static_cast<i8>(v->db_length - kVbitHead)) return false;
    b->count = n;
    b->data = p + kVbitHead;
    return true;
}

// The text of a c, char, varchar, text or longtext value: a fixed one
// over its length, a counted one over its count (never past its length).
bool text_of(const DB_VALUE_DESC* v, const char** p, i4* len) {
    const i4 t = type_of(v);
    *p = static_cast<const char*>(v->db_data);
    if (t == DB_CHA_TYPE || t == DB_CHR_TYPE) {
        *len = v->db_length;
        return true;
    }
    // A counted value needs at least its two count bytes before the count can be read. On false
    // *len is not set, so callers have to stop there.
    if (!counted(t) || v->db_length < 2) return false;
    u_i2 c = 0;
    std::memcpy(&c, *p, 2);
    *len = c <= v->db_length - 2 ? c : v->db_length - 2;
    *p += 2;
    return true;
}

// Tells whether the character at p is white space. A UTF-8 character of several bytes is looked up
// by its property; in the other cases the attribute table is indexed by the first byte, cast to
// unsigned so that bytes above 127 do not give a negative index.
bool white(const char* p, i4 step, const char* end) {
    if (CM_isUTF8 && step > 1) return (cmu_getutf8property(p, step) & CM_A_SPACE) != 0;
    (void)end;
    return (CM_AttrTab[static_cast<u_i1>(*p)] & CM_A_SPACE) != 0;
}

// ---- logical keys and UUIDs ----------------------------------------------

bool logical_key(i4 t) { return t == DB_LOGKEY_TYPE || t == DB_TABKEY_TYPE; }

// The 16 bytes of a UUID value, normalised into an aligned buffer.
void uuid_format(const DB_VALUE_DESC* v, ID_UUID* out) {
    // Clearing first is what pads a short value: 10 bytes of input leave the last 6 bytes zero. A
    // length of zero or less copies nothing and yields an all-zero UUID.
    std::memset(out, 0, sizeof *out);
    const i4 n = v->db_length < kUuidBytes ? (v->db_length > 0 ? v->db_length : 0) : kUuidBytes;
    std::memcpy(out, v->db_data, static_cast<size_t>(n));
}

// The length must be at least 2, one value byte plus the null byte, so that the value byte itself
// is not taken for the null byte.
bool bool_null(const DB_VALUE_DESC* v) {
    return v->db_datatype < 0 && v->db_length >= 2 &&
           (static_cast<const u_i1*>(v->db_data)[v->db_length - 1] & 0x1) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bit strings.

namespace {

// Stores a count in an integer result of 2 or 4 bytes; other widths are refused. The line argument
// is the caller's, so a fault points at the function that asked.
DB_STATUS put_count(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res, i8 n, i4 line) {
    if (type_of(res) != DB_INT_TYPE) return internal(scb, line);
    if (res->db_length == 2) {
        // A 2-byte result cannot hold a count above 32767, so that is an error and not a silently
        // wrapped number.
        if (n < -32768 || n > 32767) return internal(scb, line);
        const i2 x = static_cast<i2>(n);
        std::memcpy(res->db_data, &x, 2);
        return E_DB_OK;
    }
    if (res->db_length != 4) return internal(scb, line);
    // The counts passed by the functions below are i4 values, so this cast loses nothing.
    const i4 x = static_cast<i4>(n);
    std::memcpy(res->db_data, &x, 4);
    return E_DB_OK;
}

}  // namespace

// Works from the descriptor alone and does not read the data, so a bit varying value gives its
// declared size however few bits it holds now. adu_bitlength gives the current count.
DB_STATUS adu_bitsize(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 t = type_of(v);
    if (t == DB_BIT_TYPE) return put_count(scb, res, fixed_bits(v), __LINE__);
    if (t == DB_VBIT_TYPE) return put_count(scb, res, declared_varying_bits(v), __LINE__);
    return internal(scb, __LINE__);
}

// For a fixed bit string this equals adu_bitsize; for a varying one it is the stored count, which
// bits_of has checked against the value's bytes.
DB_STATUS adu_bitlength(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    Bits b;
    if (!bits_of(v, &b)) return internal(scb, __LINE__);
    return put_count(scb, res, b.count, __LINE__);
}

// Writes one character, '0' or '1', per bit, first bit first. A result too short for all the bits
// is an error; nothing is cut.
DB_STATUS adu_bit2str(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 rt = type_of(res);
    const bool varying = counted(rt);
    if (!varying && rt != DB_CHA_TYPE && rt != DB_CHR_TYPE) return internal(scb, __LINE__);
    Bits b;
    if (!bits_of(v, &b)) return internal(scb, __LINE__);
    const i4 room = res->db_length - (varying ? 2 : 0);
    if (room < b.count) return aduErrorFcn(scb, E_AD1070_BITS_TOO_SMALL, kFile, __LINE__, 0);
    char* out = static_cast<char*>(res->db_data) + (varying ? 2 : 0);
    // Bit i lies in byte i / 8, counted from the high-order end. Bit 9 is in byte 1 under the mask
    // 0x80 >> 1 = 0x40.
    for (i4 i = 0; i < b.count; ++i) out[i] = (b.data[i / 8] & (0x80 >> (i % 8))) != 0 ? '1' : '0';
    if (varying) {
        const u_i2 c = static_cast<u_i2>(b.count);
        std::memcpy(res->db_data, &c, 2);
    } else {
        // A fixed-length result is filled with blanks behind the digits; a varying one carries its
        // count instead and needs no fill.
        std::memset(out + b.count, ' ', static_cast<size_t>(room - b.count));
    }
    return E_DB_OK;
}

// Copies a bit string into another of either kind. Bits that do not fit are dropped from the end
// without an error, unlike adu_bit2str, which refuses them.
DB_STATUS adu_mb_move_bits(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    Bits src;
    if (!bits_of(v, &src)) return internal(scb, __LINE__);
    const i4 rt = type_of(res);
    u_i1* out = static_cast<u_i1*>(res->db_data);
    i4 room = 0, bytes = 0;
    if (rt == DB_BIT_TYPE) {
        room = fixed_bits(res);
        bytes = res->db_length;
    } else if (rt == DB_VBIT_TYPE && res->db_length >= kVbitHead) {
        room = declared_varying_bits(res);
        bytes = res->db_length - kVbitHead;
        out += kVbitHead;
    } else {
        return internal(scb, __LINE__);
    }
    // The declared size is limited to the bytes really there, so a db_prec above 8 in the result
    // cannot carry the copy past its end.
    if (room > 8 * bytes) room = 8 * bytes;
    const i4 n = room < src.count ? room : src.count;
    std::memcpy(out, src.data, static_cast<size_t>(n / 8));
    // The unused low bits of the last byte are cleared. With n = 12 one whole byte is copied, then
    // the mask 0xFF << 4 keeps the upper 4 bits of the second.
    if (n % 8 != 0) out[n / 8] = static_cast<u_i1>(src.data[n / 8] & (0xFF << (8 - n % 8)));
    if (rt == DB_BIT_TYPE) {
        // Rounds up to whole bytes, so 12 bits use 2 and the fill starts at the third. A fixed
        // result has no count to mark where the copied bits end, so the rest must be zero.
        const i4 used = (n + 7) / 8;
        std::memset(out + used, 0, static_cast<size_t>(bytes - used));
    } else {
        // A varying result records how many bits were copied, which may be fewer than the source
        // had.
        std::memcpy(res->db_data, &n, 4);
    }
    return E_DB_OK;
}

// Reads '0' and '1' characters into bits, the first digit becoming the high-order bit. White space
// is skipped wherever the scan meets it. An error can come after part of the result has been
// written, so the result counts only when E_DB_OK is returned.
DB_STATUS adu_str2bit(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 rt = type_of(res);
    const char* p = nullptr;
    i4 len = 0;
    if (!text_of(v, &p, &len)) return internal(scb, __LINE__);
    u_i1* out = static_cast<u_i1*>(res->db_data);
    i4 bytes = 0;
    if (rt == DB_BIT_TYPE) {
        bytes = res->db_length;
    } else if (rt == DB_VBIT_TYPE && res->db_length >= kVbitHead) {
        bytes = res->db_length - kVbitHead;
        out += kVbitHead;
    } else {
        return internal(scb, __LINE__);
    }
    const char* s = p;
    const char* end = p + len;
    i4 digits = 0, byte = 0;
    for (; byte < bytes && s < end; ++byte) {
        u_i1 value = 0, mask = 0x80;
        // The mask moves only on a digit, so white space inside a group of eight takes up no bit.
        // The text "1 01" gives 0x80 + 0x20 = 0xA0 with three digits. The inner loop also ends
        // with the text, leaving the unread bits 0.
        while (mask != 0 && s < end) {
            const i4 step = adu_charstep(s, end);
            if (!white(s, step, end)) {
                // A character of several bytes can be neither digit, so its width is tested before
                // its first byte is looked at. The error carries the whole source text.
                if (step != 1 || (*s != '0' && *s != '1'))
                    return aduErrorFcn(scb, E_AD1071_BITS_BAD_TEXT, kFile, __LINE__, 2, len, p);
                if (*s == '1') value = static_cast<u_i1>(value | mask);
                mask = static_cast<u_i1>(mask >> 1);
                ++digits;
            }
            s += step;
        }
        out[byte] = value;
    }
    // Since bytes leaves out the count head, one formula serves both kinds. For 12 bits in 2 bytes
    // it gives 4 + 16 - 8 = 12. The digit test is needed as well as the leftover text test: 13
    // digits still fit into 2 bytes and use up the text, yet exceed the size.
    const i4 size = res->db_prec + 8 * bytes - 8;
    if (s < end || digits > size) return aduErrorFcn(scb, E_AD1072_BITS_TOO_MANY, kFile, __LINE__, 0);
    // A last byte begun but cut short still holds its bits.
    std::memset(out + byte, 0, static_cast<size_t>(bytes - byte));
    // The count is the number of digits read, so a short text gives a shorter bit varying value
    // and not one padded to its declared size.
    if (rt == DB_VBIT_TYPE) std::memcpy(res->db_data, &digits, 4);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Logical keys.

DB_STATUS adu_5logkey_exp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* db, DB_VALUE_DESC* ev) {
    // Only the descriptor of the exported value is filled in; no key bytes are moved. The length
    // stays that of the key.
    if (!logical_key(type_of(db))) return consistency(scb, __LINE__, "export nonlogkey");
    ev->db_length = db->db_length;
    ev->db_prec = 0;
    ev->db_datatype = adu_utf8(scb) ? DB_BYTE_TYPE : DB_CHA_TYPE;
    return E_DB_OK;
}

DB_STATUS adu_2logkeytologkey(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // The two key types differ in length, 16 against 8 bytes, so this test keeps one kind from
    // being copied into the other. It also makes the copy below fit the result exactly.
    if (v->db_length != res->db_length) return consistency(scb, __LINE__, "logkey-logkey length");
    std::memcpy(res->db_data, v->db_data, static_cast<size_t>(v->db_length));
    return E_DB_OK;
}

// Gives the raw key bytes as a string, not a printable form. A result shorter than the key gets
// its leading bytes only, without an error.
DB_STATUS adu_3logkeytostr(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 rt = type_of(res);
    const i4 key = v->db_length;
    char* out = static_cast<char*>(res->db_data);
    if (rt == DB_CHA_TYPE || rt == DB_CHR_TYPE || rt == DB_BYTE_TYPE) {
        const i4 n = res->db_length < key ? res->db_length : key;
        std::memcpy(out, v->db_data, static_cast<size_t>(n));
        // Byte results are filled with zeros and character results with blanks. A 16-byte key in
        // char(20) is followed by 4 blanks.
        std::memset(out + n, rt == DB_BYTE_TYPE ? 0 : ' ', static_cast<size_t>(res->db_length - n));
        return E_DB_OK;
    }
    if (counted(rt) || rt == DB_VBYTE_TYPE) {
        // The count goes in front: the bytes get the capacity behind it.
        const i4 cap = res->db_length - 2;
        // A result shorter than its count gives a negative capacity, which becomes 0 here; the
        // next test then refuses it before anything is written.
        const i4 n = cap < key ? (cap > 0 ? cap : 0) : key;
        if (res->db_length < 2) return internal(scb, __LINE__);
        const u_i2 c = static_cast<u_i2>(n);
        std::memcpy(out, &c, 2);
        std::memcpy(out + 2, v->db_data, static_cast<size_t>(n));
        return E_DB_OK;
    }
    if (rt == DB_NCHR_TYPE || rt == DB_NVCHR_TYPE) {
        const i4 n = res->db_length < key ? res->db_length : key;
        // A Unicode result is made in two steps: the key is laid out as a char or varchar value
        // here, then adu_nvchr_coerce converts it. The 2 extra bytes are for the varchar count.
        std::vector<char> tmp(static_cast<size_t>(n) + 2);
        DB_VALUE_DESC t{tmp.data(), n, DB_CHA_TYPE, 0, res->db_collation};
        if (rt == DB_NCHR_TYPE) {
            std::memcpy(tmp.data(), v->db_data, static_cast<size_t>(n));
        } else {
            t.db_datatype = DB_VCH_TYPE;
            t.db_length = n + 2;
            const u_i2 c = static_cast<u_i2>(n);
            std::memcpy(tmp.data(), &c, 2);
            std::memcpy(tmp.data() + 2, v->db_data, static_cast<size_t>(n));
        }
        return adu_nvchr_coerce(scb, &t, res);
    }
    return E_AD5001_BAD_STRING_TYPE;
}

// Takes the leading bytes of a string as the key. Text beyond the key's length is ignored, while a
// shorter text is an error, so a key is never padded.
DB_STATUS adu_4strtologkey(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 vt = type_of(v);
    // Has to come before the string is read or converted, because the later steps rely on the
    // stored count.
    if (!adu_count_fits(v)) return aduErrorFcn(scb, E_AD1014_COUNT_PAST_VALUE, kFile, __LINE__, 0);
    std::vector<char> work;
    DB_VALUE_DESC converted{};
    DB_VALUE_DESC* src = v;
    if (vt == DB_NCHR_TYPE || vt == DB_NVCHR_TYPE) {
        // Sized for one byte per two-byte unit plus a count: an nvarchar value of 34 bytes gives
        // (34 - 2) / 2 + 2 = 18. The lower limit of 2 on the next line keeps room for the count
        // when the value is empty.
        const i4 size = (v->db_length - 2) / 2 + 2;
        work.assign(static_cast<size_t>(size > 2 ? size : 2), '\0');
        converted = {work.data(), static_cast<i4>(work.size()), vt == DB_NCHR_TYPE ? DB_CHA_TYPE : DB_VCH_TYPE,
                     v->db_prec, v->db_collation};
        if (const DB_STATUS st = adu_nvchr_coerce(scb, v, &converted); st != E_DB_OK) return st;
        // src now points at a descriptor over work, so both must live until the key has been
        // copied out.
        src = &converted;
    }
    char* p = nullptr;
    i4 count = 0;
    if (const DB_STATUS st = adu_3straddr(scb, src, &p); st != E_DB_OK) return st;
    if (const DB_STATUS st = adu_5strcount(scb, src, &count); st != E_DB_OK) return st;
    const i4 key = res->db_length;
    // The error names the needed and the found length, for example 16 and 15 for an object_key.
    if (count < key) return aduErrorFcn(scb, E_AD5080_KEY_STRING_SHORT, kFile, __LINE__, 4, 4, &key, 4, &count);
    std::memcpy(res->db_data, p, static_cast<size_t>(key));
    return E_DB_OK;
}

DB_STATUS adu_1logkey_cmp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    if (a->db_length != b->db_length) return consistency(scb, __LINE__, "cmp-logkey length");
    // memcmp compares unsigned bytes and promises only the sign of its result, so the value is
    // reduced to -1, 0 or 1 for callers.
    const int c = std::memcmp(a->db_data, b->db_data, static_cast<size_t>(a->db_length));
    *cmp = c < 0 ? -1 : c > 0 ? 1 : 0;
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Boolean.

DB_STATUS adu_bool_istrue(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag) {
    // NULL sets the flag to 0 here and in adu_bool_isfalse too, so neither function is the
    // negation of the other.
    if (type_of(v) != DB_BOO_TYPE) return internal(scb, __LINE__);
    *flag = !bool_null(v) && *static_cast<const u_i1*>(v->db_data) == 1 ? 1 : 0;
    return E_DB_OK;
}

DB_STATUS adu_bool_isfalse(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4* flag) {
    if (type_of(v) != DB_BOO_TYPE) return internal(scb, __LINE__);
    *flag = !bool_null(v) && *static_cast<const u_i1*>(v->db_data) == 0 ? 1 : 0;
    return E_DB_OK;
}

// Accepts a boolean, an integer of exactly 0 or 1, or the words TRUE and FALSE. Only the value
// byte of the result is written; a null byte behind it is not touched.
DB_STATUS adu_bool_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (type_of(res) != DB_BOO_TYPE) return internal(scb, __LINE__);
    u_i1* out = static_cast<u_i1*>(res->db_data);
    const i4 vt = type_of(v);
    if (vt == DB_BOO_TYPE) {
        *out = *static_cast<const u_i1*>(v->db_data);
        return E_DB_OK;
    }
    if (vt == DB_INT_TYPE) {
        i8 x = 0;
        if (!adu_intarg(v, &x)) return internal(scb, __LINE__);
        // Other integers are refused rather than taken as true, so 2 is an error.
        if (x != 0 && x != 1)
            return aduErrorFcn(scb, E_AD106B_BOOL_FROM_INT, kFile, __LINE__, 2, v->db_length, v->db_data);
        *out = static_cast<u_i1>(x);
        return E_DB_OK;
    }
    const char* p = nullptr;
    i4 len = 0;
    if (!text_of(v, &p, &len)) return internal(scb, __LINE__);
    // Trailing blanks are left out of the comparison, so a char(6) value "TRUE  " is compared over
    // 4 characters. Leading blanks are not removed here, and the error below still reports the
    // full text.
    i4 trimmed = len;
    if (adu_multibyte(scb)) {
        trimmed = adu_nonblank_len(p, len);
    } else {
        while (trimmed > 0 && p[trimmed - 1] == ' ') --trimmed;
    }
    // The comparison reads a length of 0 as "up to a NUL": an empty text
    // is refused before it.
    const u_i1 skip = vt == DB_CHR_TYPE ? 1 : 0;
    if (trimmed > 0) {
        if (QZSTxcompare(p, static_cast<u_i8>(trimmed), "FALSE", 5, 1, skip) == 0) {
            *out = 0;
            return E_DB_OK;
        }
        if (QZSTxcompare(p, static_cast<u_i8>(trimmed), "TRUE", 4, 1, skip) == 0) {
            *out = 1;
            return E_DB_OK;
        }
    }
    // A parameter of length 0 is read up to a NUL: an empty text goes as "".
    return aduErrorFcn(scb, E_AD106A_BOOL_FROM_TEXT, kFile, __LINE__, 2, len, len > 0 ? p : "");
}

// ---------------------------------------------------------------------------
// UUIDs.

DB_STATUS adu_uuid_create(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res) {
    // The length must match exactly, since 16 bytes are copied below whatever the descriptor says.
    if (type_of(res) != DB_BYTE_TYPE || res->db_length != kUuidBytes)
        return consistency(scb, __LINE__, "uuid_create wrong type/len");
    ID_UUID u;
    IDuuid_create(&u);
    std::memcpy(res->db_data, &u, kUuidBytes);
    return E_DB_OK;
}

// A byte value of any length is accepted, as uuid_format first brings it to 16 bytes.
DB_STATUS adu_uuid_to_char(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (type_of(v) != DB_BYTE_TYPE) return consistency(scb, __LINE__, "uuid_to_char type");
    ID_UUID u;
    uuid_format(v, &u);
    // One byte more than the text length, for the closing NUL; the move below passes the length
    // without it.
    char text[ID_UUID_TEXT_LEN + 1];
    IDuuid_to_string(&u, text);
    return adu_movestring(scb, text, ID_UUID_TEXT_LEN, DB_BYTE_TYPE, res);
}

DB_STATUS adu_uuid_from_char(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (type_of(res) != DB_BYTE_TYPE || res->db_length != kUuidBytes)
        return consistency(scb, __LINE__, "uuid_from_char wrong type/len");
    if (!adu_count_fits(v)) return aduErrorFcn(scb, E_AD1014_COUNT_PAST_VALUE, kFile, __LINE__, 0);
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = adu_lenaddr(scb, v, &len, &p); st != E_DB_OK) return st;
    // This limit must stay ahead of the copy: 99 characters plus the NUL exactly fill the buffer
    // of 100 bytes.
    if (len > kUuidTextMax) return aduErrorFcn(scb, E_AD50A0_BAD_UUID, kFile, __LINE__, 0);
    char text[kUuidTextMax + 1];
    std::memcpy(text, p, static_cast<size_t>(len));
    text[len] = '\0';
    ID_UUID u;
    // The parser fills a local UUID, so a text it rejects leaves the result unchanged.
    if (IDuuid_from_string(text, &u) != OK) return aduErrorFcn(scb, E_AD50A0_BAD_UUID, kFile, __LINE__, 0);
    std::memcpy(res->db_data, &u, kUuidBytes);
    return E_DB_OK;
}

// Both sides are normalised first, so a short value compares equal to the same bytes followed by
// zeros, and bytes after the sixteenth have no influence.
DB_STATUS adu_uuid_compare(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    if (type_of(a) != DB_BYTE_TYPE || type_of(b) != DB_BYTE_TYPE || type_of(res) != DB_INT_TYPE)
        return consistency(scb, __LINE__, "uuid_compare type");
    ID_UUID x, y;
    uuid_format(a, &x);
    uuid_format(b, &y);
    i4 c = IDuuid_compare(&x, &y);
    if (res->db_length == 4) {
        std::memcpy(res->db_data, &c, 4);
        return E_DB_OK;
    }
    if (res->db_length == 2) {
        const i2 s = static_cast<i2>(c);
        std::memcpy(res->db_data, &s, 2);
        return E_DB_OK;
    }
    // Results that are neither 4 nor 2 bytes wide go through the general integer coercion, with c
    // described as a 4-byte integer source.
    DB_VALUE_DESC cd{&c, 4, DB_INT_TYPE, 0, -1};
    return adu_1int_coerce(scb, &cd, res);
}
