// Stand-alone scalar SQL functions: bitwise arithmetic on byte strings,
// intextract, the address parser qz_ipaddr, the compatibility string
// functions (chr, atrim, ltrim, trim/rtrim, squeeze, pad), least/greatest,
// hash, hex/unhex/qzhexint, the null-choice functions and the random
// functions.
//
// qz_ipaddr results, network byte order:
//
//   byte(4)          | a | b | c | d |
//   byte varying(18) | count (u16: 4 or 16) | 4 or 16 address bytes | 0 fill |
//
// No routine keeps state; temporary buffers are freed on every path.
#include <climits>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/id.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mh.h"
#include "common/adf/adu/aduscalarint.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduscalar.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"

namespace {

constexpr const char* kFile = "aduscalar";
constexpr i4 kIpv4Bytes = 4;
constexpr i4 kIpv6Bytes = 16;
constexpr i4 kIpVaryingLength = 2 + kIpv6Bytes;
constexpr i4 kSqueezeStack = 2003;   // squeeze works on the stack up to this

// Callers pass their own __LINE__, so the error names the place that refused the value and not
// this helper.
DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line) { return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0); }
DB_STATUS consistency(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}
DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }

i2 type_of(const DB_VALUE_DESC* v) { return adu_abs_type(v->db_datatype); }
// This and the next two tests compare the signed type code, so the negative code of a nullable
// type matches none of them; type_of or a value view removes the sign first. The types listed here
// start with a two-byte count, which adu_pad relies on when it reserves room for one.
bool counted(i2 t) { return t == DB_VCH_TYPE || t == DB_VBYTE_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE; }
bool fixed_char(i2 t) { return t == DB_CHA_TYPE || t == DB_CHR_TYPE; }
// The types hash, hex and unhex read through the string accessor.
bool string_bytes(i2 t) {
    return t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_BYTE_TYPE || t == DB_VBYTE_TYPE || t == DB_NCHR_TYPE ||
           t == DB_NVCHR_TYPE || t == DB_CHR_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE;
}

// Goes through memcpy because the target may be unaligned. Only the low 16 bits are kept, so v has
// to lie in 0..65535.
void put_u2(void* p, i4 v) {
    const u_i2 c = static_cast<u_i2>(v);
    std::memcpy(p, &c, 2);
}

// Returns -1 for a character that is no hex digit. Callers test the sign, both to refuse bad input
// and to find where the digits end.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes hash and hex work on: the string data without a count, or
// the value's whole stored length.
DB_STATUS value_bytes(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* len, char** addr) {
    // For a string type the length covers only the bytes in use: a varying value declared for 10
    // bytes and holding "ab" yields 2. Other types yield db_length bytes from the start of the
    // value.
    if (string_bytes(v->db_datatype)) return adu_bounded_lenaddr(scb, v, len, addr);
    *len = v->db_length;
    *addr = static_cast<char*>(v->db_data);
    return E_DB_OK;
}

// A NUL byte counts as white space here. The first byte is read before end is looked at, so
// callers must make sure that p < end.
bool is_space(const char* p, const char* end) {
    return *p == '\0' || (CM_AttrTab[static_cast<u_i1>(*p)] & CM_A_SPACE) != 0 || adu_isblank(p, end);
}

// Operands of the two-operand bitwise functions, after the shorter one
// has been written right-aligned into the result.
struct BitOperands {
    // Points into the data of one of the arguments; nothing here is owned or freed.
    const u_i1* longer = nullptr;
    u_i1* result = nullptr;
    i4 length = 0;
};

DB_STATUS bit_prepare(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res,
                      BitOperands* ops) {
    // The exact comparison also refuses nullable and varying byte types, so the loops that follow
    // can use db_length as the number of data bytes.
    if (a->db_datatype != DB_BYTE_TYPE || b->db_datatype != DB_BYTE_TYPE || res->db_datatype != DB_BYTE_TYPE)
        return internal(scb, __LINE__);
    const u_i1* longer = static_cast<const u_i1*>(adu_bit_prepop(a, b, res));
    if (longer == nullptr) return internal(scb, __LINE__);
    *ops = {longer, static_cast<u_i1*>(res->db_data), res->db_length};
    return E_DB_OK;
}

// Works in place: each result byte holds the zero-extended shorter operand until it is
// overwritten. For AND of 0F and F0FF the result starts as 00 0F, meets F0 FF and ends as 00 0F.
// The operation must be commutative, because which argument arrives as the first parameter depends
// on the lengths.
template <typename Op>
DB_STATUS bit_combine(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res, Op op) {
    BitOperands ops;
    if (const DB_STATUS st = bit_prepare(scb, a, b, res, &ops); st != E_DB_OK) return st;
    for (i4 i = 0; i < ops.length; ++i) ops.result[i] = static_cast<u_i1>(op(ops.result[i], ops.longer[i]));
    return E_DB_OK;
}

// Integer argument of 1, 2, 4 or 8 bytes with an 8-byte one clamped to i4.
bool int_arg_clamped(const DB_VALUE_DESC* v, i4* out) {
    // Clamping keeps a huge value huge. A plain cast would turn 4294967297 into 1, which
    // intextract would take for a valid position; clamped, it becomes 2147483647 and stays out of
    // range.
    i8 x;
    if (!adu_intarg(v, &x)) return false;
    *out = static_cast<i4>(x < INT_MIN ? INT_MIN : x > INT_MAX ? INT_MAX : x);
    return true;
}

// ---------------------------------------------------------------------------
// qz_ipaddr parser. Writes into a 16-byte scratch area; the caller copies
// the 4 or 16 bytes of a valid address into the result. Groups are decimal
// (IPv4) or hexadecimal (IPv6) without prefixes; a group without digits is
// only the empty side of a double colon; an IPv4 text of 1 to 3 numbers
// puts its last number in the last byte (10.1 is 10.0.0.1); an embedded
// IPv4 tail after at least two colons is exactly four numbers; "%" and
// digits after an IPv6 address (a zone) are skipped. False on any fault.
struct IpParse {
    // Starts as zeros. After a successful parse only the first `written` bytes are meaningful, and
    // they are already in network order.
    u_i1 out[kIpv6Bytes] = {};
    // Both the count of bytes stored and the index of the next one, so the gap and tail positions
    // in parse_ip are byte offsets into `out`.
    i4 written = 0;
    bool ipv6 = false;

    bool put(u_i1 b) {
        if (written >= kIpv6Bytes) return false;
        out[written++] = b;
        return true;
    }
};

// Each separator writes the group before it, and the last group is written after the loop because
// no separator follows it. Then a short IPv4 form or a double colon is expanded to full length. An
// empty text fails, as it has neither digits nor a closing double colon.
bool parse_ip(const char* text, i4 len, IpParse* p) {
    const char* end = text + len;
    // One colon anywhere decides for IPv6. adu_ipaddr makes the same test to choose the count it
    // stores, so the two must stay alike.
    p->ipv6 = std::memchr(text, ':', static_cast<size_t>(len)) != nullptr;
    bool v4_mode = !p->ipv6;
    char sep = p->ipv6 ? ':' : '.';
    u_i4 max = p->ipv6 ? 0xFFFF : 255;
    u_i4 base = p->ipv6 ? 16 : 10;
    u_i4 group = 0;
    bool digits = false;  // the current group has a digit
    bool prev_colon = false;
    // Byte offset at which the double colon's zeros begin, or -1 while none has been seen.
    i4 gap = -1;
    i4 colons = 0;
    i4 last_colon = -1;
    // Offset of the first IPv4 byte. It stays 0 for a plain IPv4 text and moves when an embedded
    // tail begins, so `written - v4_start` counts the IPv4 numbers in both cases.
    i4 v4_start = 0;
    i4 at = 0;
    // Also stops once 16 bytes are stored. Text that is left over then keeps `at` below `len`, and
    // the final test refuses it: a ninth IPv6 group ends this way.
    while (at < len && p->written < kIpv6Bytes) {
        const char c = text[at];
        const i4 step = adu_charstep(text + at, end);
        const int digit = hex_value(c);
        if (digit >= 0) {
            if (digit > 9 && v4_mode) return false;
            group = group == 0 ? static_cast<u_i4>(digit) : group * base + static_cast<u_i4>(digit);
            // Checked after each digit, so group never exceeds 0xFFFF before the next
            // multiplication and cannot overflow. Leading zeros are accepted in any number because
            // they leave group at 0.
            if (group > max) return false;
            digits = true;
            prev_colon = false;
        } else if ((CM_AttrTab[static_cast<u_i1>(c)] & CM_A_PUNCT) == 0) {
            return false;
        } else if (c == sep) {
            // A group without digits is only the empty side of a double colon.
            const bool in_double = c == ':' && (prev_colon || (at + 1 < len && text[at + 1] == ':'));
            if (!digits && !in_double) return false;
            if (c == ':' && at == 0) {
                // A leading double colon: no group stands before it, so the
                // gap's zero group is written by its second colon alone.
                ++colons;
                last_colon = at;
                prev_colon = true;
                at += step;
                continue;
            }
            if (c == ':') {
                // The second colon of a pair records the gap and then writes a zero group of its
                // own. For "1::2" the first colon stores 00 01, the second sets gap to 2 and
                // stores 00 00. A further pair, or a third colon in a row, finds gap already set
                // and is refused.
                if (prev_colon) {
                    if (gap >= 0) return false;
                    gap = p->written;
                }
                if (p->written >= kIpv6Bytes - 1) return false;  // the high byte would be the 16th
                p->put(static_cast<u_i1>(group >> 8));
                ++colons;
                last_colon = at;
            }
            p->put(static_cast<u_i1>(group & 0xFF));
            group = 0;
            digits = false;
            prev_colon = c == ':';
        } else {
            // Other punctuation is valid only in an IPv6 text with at least two colons behind it:
            // a dot that starts an embedded IPv4 tail, or a percent sign that starts a zone.
            if (!p->ipv6 || colons < 2) return false;
            if (c == '.') {
                at = last_colon + 1;
                sep = '.';
                max = 255;
                base = 10;
                v4_mode = true;
                v4_start = p->written;
                group = 0;
                digits = false;
                prev_colon = false;
                continue;
            }
            if (c != '%') return false;
            if (!digits) return false;
            // Moves `at` to the end of the text, which the final test needs in order to accept the
            // address. The zone's digits are checked but not stored.
            for (++at; at < len; ++at)
                if (text[at] < '0' || text[at] > '9') return false;
            break;
        }
        at += step;
    }
    // An empty last group: only after a double colon that ends the text.
    const bool ends_double = at >= 2 && text[at - 1] == ':' && text[at - 2] == ':';
    if (!digits && !ends_double && p->written < kIpv6Bytes) return false;
    // Writes the last group: two bytes in IPv6 notation, one in IPv4 notation. When 16 bytes are
    // already stored there is nothing left to add.
    if (p->written < kIpv6Bytes) {
        if (!v4_mode) {
            if (p->written >= kIpv6Bytes - 1) return false;
            p->put(static_cast<u_i1>(group >> 8));
        }
        p->put(static_cast<u_i1>(group & 0xFF));
    }
    // An embedded IPv4 tail is exactly four groups, as a whole IPv4 text is.
    if (v4_mode && p->ipv6 && p->written - v4_start > kIpv4Bytes) return false;
    // Fewer than four numbers are allowed only for a plain IPv4 text. For 10.1 the bytes are 0A
    // 01: the 1 is saved, bytes 1 to 3 are cleared, and the 1 goes into byte 3, giving 0A 00 00
    // 01.
    if (v4_mode && p->written - v4_start < kIpv4Bytes) {
        if (p->ipv6 || p->written == 0) return false;
        const u_i1 last = p->out[p->written - 1];
        std::memset(p->out + p->written - 1, 0, static_cast<size_t>(kIpv4Bytes - (p->written - 1)));
        p->out[kIpv4Bytes - 1] = last;
        p->written = kIpv4Bytes;
    } else if (p->ipv6 && gap >= 0 && p->written < kIpv6Bytes) {
        // The tail is what follows the zero group written by the double colon, hence gap + 2. For
        // "1::2" written is 6 and gap 2, so the tail is the two bytes 00 02; they move to offsets
        // 14 and 15 and zeros fill offsets 2 to 13. The copy in `moved` is needed because the fill
        // overwrites the tail's old place.
        const i4 tail = p->written - (gap + 2);
        u_i1 moved[kIpv6Bytes];
        std::memcpy(moved, p->out + gap + 2, static_cast<size_t>(tail));
        std::memset(p->out + gap, 0, static_cast<size_t>(kIpv6Bytes - gap));
        std::memcpy(p->out + kIpv6Bytes - tail, moved, static_cast<size_t>(tail));
        p->written = kIpv6Bytes;
    }
    // An IPv4 text of five numbers and an IPv6 text without a double colon and with too few groups
    // both fail on the byte count here.
    return p->written == (p->ipv6 ? kIpv6Bytes : kIpv4Bytes) && at >= len;
}

// ---------------------------------------------------------------------------
// Random functions.

// Both bounds as 4-byte integers, hi raised to lo; 0x21121 when hi - lo
// does not fit in 32 bits.
DB_STATUS random_bounds(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* lo, DB_VALUE_DESC* hi, i4* l, i4* h) {
    // The descriptors point at the caller's integers, so each coercion writes straight into *l and
    // *h.
    DB_VALUE_DESC dl{l, 4, DB_INT_TYPE, 0, -1}, dh{h, 4, DB_INT_TYPE, 0, -1};
    DB_STATUS st = adu_1int_coerce(scb, lo, &dl);
    if (st == E_DB_OK) st = adu_1int_coerce(scb, hi, &dh);
    if (st != E_DB_OK) return st;
    // Reversed bounds are no error: the range shrinks to lo, and the result is then lo.
    if (*h < *l) *h = *l;
    // Subtracts in 8 bytes, since the difference itself may overflow 4. Bounds of -2000000000 and
    // 2000000000 differ by 4000000000 and are refused.
    if (static_cast<i8>(*h) - *l > INT_MAX) return report(scb, E_AD1121_INTOVF_ERROR, __LINE__);
    return E_DB_OK;
}

// The result type must be the plain, not nullable, integer type. The coercion then fits the 4-byte
// value to the result's own length.
DB_STATUS int_into(ADF_SESSION_BLOCK* scb, i4 value, DB_VALUE_DESC* res) {
    if (res->db_datatype != DB_INT_TYPE) return internal(scb, __LINE__);
    DB_VALUE_DESC from{&value, 4, DB_INT_TYPE, 0, -1};
    return adu_1int_coerce(scb, &from, res);
}

DB_STATUS float_into(ADF_SESSION_BLOCK* scb, f8 value, DB_VALUE_DESC* res) {
    if (res->db_datatype != DB_FLT_TYPE) return internal(scb, __LINE__);
    DB_VALUE_DESC from{&value, 8, DB_FLT_TYPE, 0, -1};
    return adu_1flt_coerce(scb, &from, res);
}

// fraction in [0, 1] scaled over lo..hi, rounded half away from zero.
i4 scale_round(f8 fraction, i4 lo, i4 hi) {
    // The cast cuts toward zero, so the half is added with the sign of x. Over 1..6 a fraction of
    // 0.5 gives 3.5 and then 4; over -3..-2 a fraction of 0.25 gives -2.75, then -3.25, then -3.
    const f8 x = fraction * (static_cast<f8>(hi) - lo) + lo;
    return static_cast<i4>(x >= 0 ? x + 0.5 : x - 0.5);
}

DB_STATUS random_int_range(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* lo, DB_VALUE_DESC* hi, DB_VALUE_DESC* res,
                           bool from_float_generator) {
    if (res->db_datatype != DB_INT_TYPE) return internal(scb, __LINE__);
    i4 l = 0, h = 0;
    if (const DB_STATUS st = random_bounds(scb, lo, hi, &l, &h); st != E_DB_OK) return st;
    // The flag only selects the generator. Both sources end as a fraction for scale_round, so the
    // result is a whole number in either case.
    const f8 fraction = from_float_generator ? QZFPrand() : MHrand2() / 16777215.0;
    return int_into(scb, scale_round(fraction, l, h), res);
}

// least and greatest: `take_first` says, from the comparison, whether the
// first argument wins.
DB_STATUS choose(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res,
                 bool (*take_first)(i4)) {
    const bool a_null = adu_is_null(a), b_null = adu_is_null(b);
    DB_VALUE_DESC va = adu_value_view(a), vb = adu_value_view(b);
    // A null never wins against a value: the other argument is taken without a comparison. Only
    // two nulls give a null, which a result that is not nullable cannot hold.
    if (a_null && b_null) {
        if (res->db_datatype >= 0) return consistency(scb, __LINE__, "ret dt not nullable");
        adu_set_null(res, true);
        return E_DB_OK;
    }
    DB_VALUE_DESC* win = &va;
    if (a_null) {
        win = &vb;
    } else if (!b_null) {
        i4 cmp = 0;
        if (const DB_STATUS st = adc_compare(scb, &va, &vb, &cmp); st != E_DB_OK) return st;
        win = take_first(cmp) ? &va : &vb;
    }
    if (res->db_datatype < 0) adu_set_null(res, false);
    DB_VALUE_DESC r = adu_value_view(res);
    const i2 t = r.db_datatype;
    // Equal lengths allow a plain copy, with type not compared, so arguments of that length must
    // already be in the result's format. Decimals are excluded because two of the same length can
    // differ in precision and scale, and the bytes would then mean another number.
    if (win->db_length == r.db_length && t != DB_DEC_TYPE) {
        std::memcpy(r.db_data, win->db_data, static_cast<size_t>(r.db_length));
        return E_DB_OK;
    }
    switch (t) {
        case DB_DEC_TYPE: return adu_1dec_coerce(scb, win, &r);
        case DB_INT_TYPE: return adu_1int_coerce(scb, win, &r);
        case DB_FLT_TYPE: return adu_1flt_coerce(scb, win, &r);
        case DB_CHA_TYPE: case DB_VCH_TYPE: case DB_BYTE_TYPE: case DB_VBYTE_TYPE: case DB_CHR_TYPE:
        case DB_TXT_TYPE: case DB_LTXT_TYPE:
            return adu_1strtostr(scb, win, &r);
        case DB_NCHR_TYPE: case DB_NVCHR_TYPE: return adu_nvchr_coerce(scb, win, &r);
        default: return consistency(scb, __LINE__, "dt unsupported");
    }
}

// ifnull and nvl2: `pick` into the result.
DB_STATUS pick_into(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* pick, DB_VALUE_DESC* res) {
    // Clears the indicator first, for the conversion path. If both sides are of the same nullable
    // type, the copy below includes the indicator byte and so carries over the state of `pick`,
    // null or not.
    if (res->db_datatype < 0) adu_set_null(res, false);
    const bool same = pick->db_length == res->db_length && pick->db_datatype == res->db_datatype &&
                      pick->db_prec == res->db_prec;
    // A nullable source is one byte longer than its plain form, with the indicator behind the
    // data. Copying only the result's length leaves that byte out.
    const bool nullable_of = res->db_datatype > 0 && pick->db_datatype == -res->db_datatype &&
                             pick->db_prec == res->db_prec && pick->db_length == res->db_length + 1;
    if (same || nullable_of) {
        std::memcpy(res->db_data, pick->db_data, static_cast<size_t>(res->db_length));
        return E_DB_OK;
    }
    return adc_cvinto(scb, pick, res);
}

}  // namespace

// The length reported by adu_lenaddr may come from a count stored inside the value, so it is
// checked against the space the descriptor gives. With db_length 12 and data starting at offset 2,
// a count of 11 is refused because only 10 bytes remain.
DB_STATUS adu_bounded_lenaddr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* len, char** addr) {
    if (const DB_STATUS st = adu_lenaddr(scb, v, len, addr); st != E_DB_OK) return st;
    const i8 room = static_cast<i8>(v->db_length) - (*addr - static_cast<char*>(v->db_data));
    if (*len < 0 || *len > room) return aduErrorFcn(scb, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Bitwise functions.

const void* adu_bit_prepop(const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    // With equal lengths b counts as the longer one and a is copied. Operands of 4 bytes and 1
    // byte give three zero bytes and then the short operand, so the last bytes line up. A result
    // of any other length than the longer operand's returns null, which bit_prepare reports as an
    // internal error.
    const DB_VALUE_DESC* longer = b->db_length >= a->db_length ? b : a;
    const DB_VALUE_DESC* shorter = longer == b ? a : b;
    if (res->db_length != longer->db_length) return nullptr;
    char* out = static_cast<char*>(res->db_data);
    const i4 lead = longer->db_length - shorter->db_length;
    std::memset(out, 0, static_cast<size_t>(lead));
    std::memcpy(out + lead, shorter->db_data, static_cast<size_t>(shorter->db_length));
    return longer->db_data;
}

DB_STATUS adu_bit_and(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    return bit_combine(scb, a, b, res, [](u_i1 x, u_i1 y) { return x & y; });
}
DB_STATUS adu_bit_or(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    return bit_combine(scb, a, b, res, [](u_i1 x, u_i1 y) { return x | y; });
}
DB_STATUS adu_bit_xor(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    return bit_combine(scb, a, b, res, [](u_i1 x, u_i1 y) { return x ^ y; });
}

DB_STATUS adu_bit_add(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    BitOperands ops;
    if (const DB_STATUS st = bit_prepare(scb, a, b, res, &ops); st != E_DB_OK) return st;
    u_i4 carry = 0;
    // Adds as one big-endian number, from the last byte to the first. A byte sum is at most 255 +
    // 255 + 1 = 511, so the carry is 0 or 1. A carry out of the first byte is dropped: FF plus 01
    // in one byte gives 00.
    for (i4 i = ops.length - 1; i >= 0; --i) {
        const u_i4 sum = ops.longer[i] + ops.result[i] + carry;
        ops.result[i] = static_cast<u_i1>(sum & 0xFF);
        carry = sum > 0xFF ? 1 : 0;
    }
    return E_DB_OK;
}

DB_STATUS adu_bit_not(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* res) {
    if (a->db_datatype != DB_BYTE_TYPE || res->db_datatype != DB_BYTE_TYPE || a->db_length != res->db_length)
        return internal(scb, __LINE__);
    const u_i1* in = static_cast<const u_i1*>(a->db_data);
    u_i1* out = static_cast<u_i1*>(res->db_data);
    for (i4 i = 0; i < res->db_length; ++i) out[i] = static_cast<u_i1>(~in[i]);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// intextract and qz_ipaddr.

DB_STATUS adu_intextract(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* n, DB_VALUE_DESC* res) {
    char* p = nullptr;
    i4 count = 0;
    DB_STATUS st = adu_3straddr(scb, s, &p);
    if (st == E_DB_OK) st = adu_5strcount(scb, s, &count);
    if (st != E_DB_OK) return st;
    // This function takes address and count from two separate helpers, so it does for itself the
    // check that adu_bounded_lenaddr does elsewhere.
    const i4 room = s->db_length - static_cast<i4>(p - static_cast<char*>(s->db_data));
    if (count > room) return aduErrorFcn(scb, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
    i4 at = 0;
    if (!int_arg_clamped(n, &at)) return consistency(scb, __LINE__, "intextract count length");
    // Positions start at 1, and one outside the string gives 0, the same result as a stored zero
    // byte. The unsigned cast keeps high bytes positive: E9 gives 233.
    const i2 value = at >= 1 && at <= count ? static_cast<u_i1>(p[at - 1]) : 0;
    std::memcpy(res->db_data, &value, 2);
    return E_DB_OK;
}

DB_STATUS adu_ipaddr(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* text, DB_VALUE_DESC* res) {
    const i2 tt = text->db_datatype;
    const bool fixed = res->db_datatype == DB_BYTE_TYPE && res->db_length == kIpv4Bytes;
    const bool varying = res->db_datatype == DB_VBYTE_TYPE && res->db_length == kIpVaryingLength;
    // Uses the signed type codes, so nullable arguments and results are refused as well as other
    // types and lengths.
    if ((!fixed && !varying) || !(tt == DB_CHR_TYPE || tt == DB_CHA_TYPE || tt == DB_TXT_TYPE || tt == DB_VCH_TYPE))
        return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    i4 len = 0;
    char* addr = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, text, &len, &addr); st != E_DB_OK) return st;
    const bool ipv6 = std::memchr(addr, ':', static_cast<size_t>(len)) != nullptr;
    if (ipv6 && fixed) return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    char* out = static_cast<char*>(res->db_data);
    std::memset(out, 0, static_cast<size_t>(res->db_length));
    // Count and zero fill are written before the parse. A bad address therefore returns its error
    // with a result of zero address bytes, never with part of an address.
    if (varying) put_u2(out, ipv6 ? kIpv6Bytes : kIpv4Bytes);
    IpParse p;
    if (!parse_ip(addr, len, &p)) return report(scb, E_AD5008_BAD_IPADDR, __LINE__);
    std::memcpy(out + (varying ? 2 : 0), p.out, static_cast<size_t>(p.written));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Compatibility string functions.

DB_STATUS adu_chr(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* n, DB_VALUE_DESC* res) {
    // Only the low byte counts, so 321 gives the same character as 65. An integer length that
    // adu_intarg does not take yields a zero byte, not an error.
    i8 x = 0;
    if (!adu_intarg(n, &x)) x = 0;
    *static_cast<char*>(res->db_data) = static_cast<char>(x & 0xFF);
    return E_DB_OK;
}

namespace {

constexpr u_i1 kTrimLeading = 1;
constexpr u_i1 kTrimTrailing = 2;

// The mode bits can be combined, and 3 trims both ends. Bytes are compared one at a time, and both
// loops stop at length 0, so a string made only of the trim character becomes empty.
DB_STATUS trim_bytes(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, u_i1 mode, char what, DB_VALUE_DESC* res) {
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, s, &len, &p); st != E_DB_OK) return st;
    if (mode & kTrimTrailing)
        while (len > 0 && p[len - 1] == what) --len;
    if (mode & kTrimLeading)
        while (len > 0 && *p == what) ++p, --len;
    return adu_movestring(scb, p, len, s->db_datatype, res);
}

}  // namespace

DB_STATUS adu_atrim(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* how, DB_VALUE_DESC* res) {
    // The specification is read as raw bytes: mode bits, the character to trim, then a byte that
    // must be zero. The length test comes first so that the third byte is not read from a shorter
    // value.
    const u_i1* sp = static_cast<const u_i1*>(how->db_data);
    if (how->db_length < 3 || sp[2] != 0) return report(scb, E_AD2051_BAD_TRIM_SPEC, __LINE__);
    return trim_bytes(scb, s, sp[0], static_cast<char>(sp[1]), res);
}

DB_STATUS adu_ltrim(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* res) {
    return trim_bytes(scb, s, kTrimLeading, ' ', res);
}

DB_STATUS adu_trim(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* res) {
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, s, &len, &p); st != E_DB_OK) return st;
    // The byte loop is used only when the session's character set is single-byte; otherwise the
    // helper finds the end of the last nonblank character.
    if (adu_multibyte(scb))
        len = adu_nonblank_len(p, len);
    else
        while (len > 0 && p[len - 1] == ' ') --len;
    return adu_movestring(scb, p, len, s->db_datatype, res);
}

DB_STATUS adu_squeezewhite(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* res) {
    const i2 st_ = s->db_datatype, rt = res->db_datatype;
    if (!(counted(st_) && st_ != DB_VBYTE_TYPE) && !fixed_char(st_)) return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    if (!(fixed_char(rt) || rt == DB_VCH_TYPE || rt == DB_TXT_TYPE || rt == DB_LTXT_TYPE))
        return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, s, &len, &p); st != E_DB_OK) return st;
    const char* end = p + len;
    while (p < end && is_space(p, end)) p += adu_charstep(p, end);
    const i4 rest = static_cast<i4>(end - p);
    AduWorkBuffer<kSqueezeStack> buffer;
    // `rest` bytes are enough: each blank written stands for at least one white-space byte that
    // was skipped, and other characters are copied at their own size.
    char* work = buffer.get(rest);
    if (work == nullptr) return report(scb, E_AD2042_MEMALLOC, __LINE__);
    i4 w = 0;
    // A run of white space is only remembered, and its single blank is written when another
    // character follows. Trailing white space therefore disappears: "a", tab, blank, "b", blank
    // becomes "a b".
    bool pending_blank = false;
    while (p < end) {
        const i4 step = adu_charstep(p, end);
        if (is_space(p, end)) {
            pending_blank = true;
        } else {
            if (pending_blank) work[w++] = ' ';
            pending_blank = false;
            std::memcpy(work + w, p, static_cast<size_t>(step));
            w += step;
        }
        p += step;
    }
    return adu_movestring(scb, work, w, st_, res);
}

DB_STATUS adu_pad(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* res) {
    const i2 st_ = s->db_datatype, rt = res->db_datatype;
    const auto padded_form = [](i2 t) {
        return fixed_char(t) || t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE;
    };
    if (!padded_form(st_) || !padded_form(rt)) return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, s, &len, &p); st != E_DB_OK) return st;
    char* out = static_cast<char*>(res->db_data);
    i4 room = res->db_length;
    if (counted(rt)) {
        room -= 2;
        // The count is set to the whole capacity, not to the source length, because the blanks are
        // part of the value. "abc" into a counted result of 12 bytes gives count 10, the three
        // letters and seven blanks. A longer source is cut to the capacity.
        put_u2(out, room);
        out += 2;
    }
    const i4 n = len < room ? len : room;
    std::memcpy(out, p, static_cast<size_t>(n));
    std::memset(out + n, ' ', static_cast<size_t>(room - n));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// least/greatest, hash, hex, unhex, qzhexint.

DB_STATUS adu_least(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    // On a tie the first argument wins, here and in adu_greatest. This shows when two values
    // compare equal but are stored differently.
    return choose(scb, a, b, res, [](i4 cmp) { return cmp <= 0; });
}
DB_STATUS adu_greatest(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    return choose(scb, a, b, res, [](i4 cmp) { return cmp >= 0; });
}

DB_STATUS adu_hash(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    u_i4 stat = 0;
    if (const DB_STATUS st = adi_dtinfo(scb, v->db_datatype, &stat); st != E_DB_OK) return st;
    // A long value holds a descriptor with its length and a coupon, not the data, so hashing its
    // bytes would not hash the contents.
    if (stat & AD_DT_PERIPHERAL) return report(scb, E_AD2090_HASH_PERIPHERAL, __LINE__);
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = value_bytes(scb, v, &len, &p); st != E_DB_OK) return st;
    u_i4 crc = 0xFFFFFFFFu;
    HSH_CRC32(p, len, &crc);
    const i4 h = static_cast<i4>(crc);
    std::memcpy(res->db_data, &h, 4);
    return E_DB_OK;
}

DB_STATUS adu_hex(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = value_bytes(scb, v, &len, &p); st != E_DB_OK) return st;
    // Rounded down to an even number so that a byte is never half written: a result of 7 bytes has
    // room for 5 digits and takes 4, the digits of two bytes.
    const i4 room = (res->db_length - 2) & ~1;
    const i4 digits = 2 * len < room ? 2 * len : room;
    const i2 t = type_of(v);
    // Numeric values are stored low byte first, so they are read backwards to print the highest
    // digit first: a 4-byte integer 1 gives 00000001. If the result is too short, the low-order
    // digits are the ones lost.
    const bool reversed = t == DB_MNY_TYPE || t == DB_INT_TYPE || t == DB_FLT_TYPE;
    char* out = static_cast<char*>(res->db_data);
    put_u2(out, digits);
    for (i4 i = 0; i < digits / 2; ++i) {
        const u_i1 b = static_cast<u_i1>(p[reversed ? len - 1 - i : i]);
        out[2 + 2 * i] = kDigits[b >> 4];
        out[3 + 2 * i] = kDigits[b & 0xF];
    }
    return E_DB_OK;
}

DB_STATUS adu_unhex(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    char* out = static_cast<char*>(res->db_data);
    // The count is zeroed before any check, so an error leaves an empty result and not an old
    // count.
    put_u2(out, 0);
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = value_bytes(scb, v, &len, &p); st != E_DB_OK) return st;
    // The parity test includes leading blanks, which are skipped only afterwards. Two blanks
    // before "41" pass and give one byte; one blank before "414" passes here but fails in the
    // loop, where the last digit has no partner. Trailing blanks are refused as bad digits.
    if (len % 2 != 0) return report(scb, E_AD5007_BAD_HEX, __LINE__);
    const char* end = p + len;
    while (p < end && adu_isblank(p, end)) p += adu_charstep(p, end);
    const i4 room = res->db_length - 2;
    i4 w = 0;
    for (; p < end; p += 2) {
        const int hi = hex_value(*p);
        const int lo = p + 1 < end ? hex_value(p[1]) : -1;
        if (hi < 0 || lo < 0) return report(scb, E_AD5007_BAD_HEX, __LINE__);
        // A result sized by its rule always has room; a smaller one is cut.
        if (w < room) out[2 + w++] = static_cast<char>(hi << 4 | lo);
    }
    put_u2(out, w);
    return E_DB_OK;
}

DB_STATUS adu_hxnum(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* res) {
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, s, &len, &p); st != E_DB_OK) return st;
    const char* end = p + len;
    while (p < end && adu_isblank(p, end)) p += adu_charstep(p, end);
    u_i4 value = 0;
    // Unsigned arithmetic keeps the low 32 bits when there are more than eight digits: 1FFFFFFFF
    // ends as FFFFFFFF, which a 4-byte result shows as -1. A text without digits gives 0.
    for (int d; p < end && (d = hex_value(*p)) >= 0; ++p) value = value * 16 + static_cast<u_i4>(d);
    while (p < end && adu_isblank(p, end)) p += adu_charstep(p, end);
    if (p < end) return report(scb, E_AD5003_BAD_CVTONUM, __LINE__);
    switch (res->db_length) {
        case 1: case 2: case 4: adu_intres(res, static_cast<i4>(value)); return E_DB_OK;
        default: return internal(scb, __LINE__);
    }
}

// ---------------------------------------------------------------------------
// Null-choice functions.

DB_STATUS adu_ifnull(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    return pick_into(scb, adu_is_null(a) ? b : a, res);
}

DB_STATUS adu_nvl2(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* c,
                   DB_VALUE_DESC* res) {
    // The first argument is only tested for null; its value and type have no influence on the
    // result.
    return pick_into(scb, adu_is_null(a) ? c : b, res);
}

DB_STATUS adu_iftrue(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* n, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (type_of(n) != DB_INT_TYPE) return report(scb, E_AD2080_IFTRUE_NOT_INTEGER, __LINE__);
    if (res->db_datatype >= 0 || -res->db_datatype != type_of(v))
        return consistency(scb, __LINE__, "adu_iftrue type");
    // The lengths are equal when v is nullable itself; the result is one byte longer when v has no
    // indicator.
    if (res->db_length != v->db_length && res->db_length != v->db_length + 1)
        return consistency(scb, __LINE__, "adu_iftrue len");
    if (adu_is_null(n)) {
        adu_set_null(res, true);
        return E_DB_OK;
    }
    // The view leaves out the indicator byte, so adu_intarg sees the integer's own length of 1, 2,
    // 4 or 8.
    const DB_VALUE_DESC nv = adu_value_view(n);
    i8 x = 0;
    if (!adu_intarg(&nv, &x)) return consistency(scb, __LINE__, "adu_iftrue val length");
    if (x != 0) {
        // The indicator must be cleared before the copy. A nullable v brings its own indicator in
        // the copied bytes, so a null v gives a null result; clearing afterwards would lose that.
        adu_set_null(res, false);
        std::memcpy(res->db_data, v->db_data, static_cast<size_t>(v->db_length));
    } else {
        adu_set_null(res, true);
    }
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Random functions.

DB_STATUS adu_random(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res) {
    return int_into(scb, static_cast<i4>(MHrand2()), res);
}

DB_STATUS adu_random_range(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* lo, DB_VALUE_DESC* hi, DB_VALUE_DESC* res) {
    return random_int_range(scb, lo, hi, res, false);
}

DB_STATUS adu_randomf(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res) { return float_into(scb, QZFPrand(), res); }

DB_STATUS adu_randomf_range(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* lo, DB_VALUE_DESC* hi, DB_VALUE_DESC* res) {
    return random_int_range(scb, lo, hi, res, true);
}

DB_STATUS adu_randomf_rangef(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* lo, DB_VALUE_DESC* hi, DB_VALUE_DESC* res) {
    if (res->db_datatype != DB_FLT_TYPE) return internal(scb, __LINE__);
    f8 l = 0, h = 0;
    DB_VALUE_DESC dl{&l, 8, DB_FLT_TYPE, 0, -1}, dh{&h, 8, DB_FLT_TYPE, 0, -1};
    DB_STATUS st = adu_1flt_coerce(scb, lo, &dl);
    if (st == E_DB_OK) st = adu_1flt_coerce(scb, hi, &dh);
    if (st != E_DB_OK) return st;
    // Reversed bounds collapse to lo, as in random_bounds, but nothing is rounded and the width
    // has no 4-byte limit. Bounds 2 and 6 with a fraction of 0.25 give 3.0.
    if (h < l) h = l;
    return float_into(scb, QZFPrand() * (h - l) + l, res);
}
