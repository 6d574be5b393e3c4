// The pattern list's building blocks: packed numbers, the op table and its
// family index, the operand decoder, op selection, growing numbers inside
// written code, the character classes, and the checker every list from
// outside this process's compiler passes before it runs.
//
// Packed number (signed, little-endian):
//
//   first byte   size  value
//   0..252       1     the byte
//   253          3     i16 in the next 2 bytes
//   254          5     i32 in the next 4 bytes
//   255          9     i64 in the next 8 bytes (read only; low 32 bits kept)
//
// Op: code byte, [N], [M], operand by kind:
//   number  packed n            label   packed offset from after itself
//   string  packed L, L bytes   set     packed L, L member bytes
//   nset    packed T, packed P, P positive bytes, excluded bytes to T's end
//   bitset  packed bit offset B, packed count C, C bitmap bytes
#include <cstring>
#include <vector>

#include "common/hdr/aderr.h"
#include "common/hdr/adupat.h"

namespace {

constexpr const char* kFile = "adupatlist.cpp";

constexpr u_i1 Y = PAT_YES, N_ = PAT_NO;

#define OPROW(name, fam, n, m, kind, cnt, unb) {name, fam, n, m, kind, cnt, unb}
// The six rows of a character family after its first code.
#define FAMILY6(prefix, fam, kind)                                    \
    OPROW(prefix "_1", fam, N_, N_, kind, 1, N_),                     \
    OPROW(prefix "_N", fam, Y, N_, kind, 2, N_),                      \
    OPROW(prefix "_0_W", fam, N_, N_, kind, 0, Y),                    \
    OPROW(prefix "_1_W", fam, N_, N_, kind, 1, Y),                    \
    OPROW(prefix "_N_W", fam, Y, N_, kind, 2, Y),                     \
    OPROW(prefix "_N_M", fam, Y, Y, kind, 2, N_)

}  // namespace

// A row's position is its op code, so the order is fixed: both decoders index this table with the
// code byte, and rows of one family must stay adjacent because find_op stops at the first row of
// another family. The count column is the repeat class find_op compares: 0, 1, or 2 for anything
// larger. The last row, with its empty name, stands past the valid codes.
const ADU_PAT_OPDESC opcodes[PAT_OP_COUNT + 1] = {
    OPROW("PAT_NOP", 9, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_CASE", 26, N_, N_, PAT_K_NUMBER, 2, N_),
    OPROW("PAT_LABEL", 18, N_, N_, PAT_K_LABEL, 2, N_),
    OPROW("PAT_JUMP", 13, N_, N_, PAT_K_LABEL, 2, N_),
    OPROW("PAT_FOR_N_M", 22, Y, Y, PAT_K_LABEL, 2, N_),
    OPROW("PAT_NEXT", 17, N_, N_, PAT_K_LABEL, 2, N_),
    OPROW("PAT_NEXT_W", 17, N_, N_, PAT_K_LABEL, 2, Y),
    OPROW("PAT_COMMENT", 21, N_, N_, PAT_K_STRING, 2, N_),
    OPROW("PAT_FINAL", 19, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_BUGCHK", 12, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_MATCH", 11, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_NOMATCH", 14, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_TRACE", 25, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_NOTRACE", 0, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_BOS", 16, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_EOS", 20, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_BOW", 24, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_EOW", 2, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_BOM", 1, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_EOM", 10, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_BEGIN", 8, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_END", 15, N_, N_, PAT_K_NONE, 2, N_),
    OPROW("PAT_LIT", 28, N_, N_, PAT_K_STRING, 2, N_),
    FAMILY6("PAT_ANY", PAT_FAM_ANY, PAT_K_NONE),
    FAMILY6("PAT_SET", PAT_FAM_SET, PAT_K_SET),
    FAMILY6("PAT_BSET", PAT_FAM_BSET, PAT_K_BSET),
    FAMILY6("PAT_NSET", PAT_FAM_NSET, PAT_K_NSET),
    FAMILY6("PAT_NBSET", PAT_FAM_NBSET, PAT_K_NBSET),
    OPROW("PAT_FNDLIT", 27, N_, N_, PAT_K_STRING, 2, N_),
    OPROW("PAT_ENDLIT", 5, N_, N_, PAT_K_STRING, 2, N_),
    OPROW("", 29, N_, N_, PAT_K_NONE, 2, N_),
};
// Pins the table to 56 rows of 38 bytes, so a change to PAT_OP_COUNT or to the row layout stops
// the build here. It does not check the order of the rows.
static_assert(sizeof(opcodes) == 56 * 38);

// Gives the first op code of each family, indexed by family number. Entry 17 is 5, the PAT_NEXT
// row, and PAT_NEXT_W follows it in the same family. Inserting or moving a row in opcodes shifts
// these values, so both tables must change together.
const u_i1 optypesidx[PAT_FAMILIES] = {13, 18, 17, 41, 29, 54, 47, 35, 20, 0,  19, 10, 9,  3, 11,
                                       21, 14, 5,  2,  8,  15, 7,  4,  23, 16, 12, 1,  53, 22};

// Each class is a name and its definition, both NUL-terminated; the literal's own final NUL then
// reads as an empty name and ends the list. The "\0" stays a separate literal so that a definition
// starting with a digit, such as "0-9", is not absorbed into an octal escape.
#define CLS(name, def) name "\0" def "\0"
const char chclasses[] = CLS("alnum", "0-9A-Za-z") CLS("alpha", "A-Za-z") CLS("digit", "0-9")
    CLS("lower", "a-z") CLS("space", " ") CLS("upper", "A-Z") CLS("whitespace", "\t\n\v\f\r");
#undef CLS

// Same layout in 16-bit units: name, 0, definition, 0, with one more 0 at the very end as the
// empty name that closes the list.
const u_i2 chclasses_uni[] = {
    u'a', u'l', u'n', u'u', u'm', 0, u'0', u'-', u'9', u'A', u'-', u'Z', u'a', u'-', u'z', 0,
    u'a', u'l', u'p', u'h', u'a', 0, u'A', u'-', u'Z', u'a', u'-', u'z', 0,
    u'd', u'i', u'g', u'i', u't', 0, u'0', u'-', u'9', 0,
    u'l', u'o', u'w', u'e', u'r', 0, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l',
    u'm', u'n', u'o', u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0,
    u's', u'p', u'a', u'c', u'e', 0, u' ', 0,
    u'u', u'p', u'p', u'e', u'r', 0, u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L',
    u'M', u'N', u'O', u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0,
    u'w', u'h', u'i', u't', u'e', u's', u'p', u'a', u'c', u'e', 0,
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0085, 0x2028, 0x2029, 0x0020, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
    0x202F, 0x3000, 0,
    0,
};

// ---------------------------------------------------------------------------
// Packed numbers.

i4 adu_pat_pksize(i4 v) {
    // The values 253 to 255 fit in a byte but are taken as size prefixes, so 252 packs in 1 byte
    // and 253 needs 3. Negative numbers also start at 3 bytes.
    if (v >= 0 && v <= PAT_PK_MAX1) return 1;
    if (v >= -32768 && v <= 32767) return 3;
    return 5;
}

// Writes the shortest form and returns its size; the caller provides up to 5 bytes of room. For
// example, 300 (0x012C) becomes 253, 0x2C, 0x01, and -2 becomes 253, 0xFE, 0xFF.
i4 adu_pat_pkput(u_i1* p, i4 v) {
    const i4 size = adu_pat_pksize(v);
    if (size == 1) {
        p[0] = static_cast<u_i1>(v);
    } else if (size == 3) {
        const u_i2 u = static_cast<u_i2>(static_cast<i2>(v));
        p[0] = PAT_PK_I16;
        p[1] = static_cast<u_i1>(u & 0xFF);
        p[2] = static_cast<u_i1>(u >> 8);
    } else {
        const u_i4 u = static_cast<u_i4>(v);
        p[0] = PAT_PK_I32;
        for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<u_i1>(u >> (8 * i));
    }
    return size;
}

namespace {
i4 pk_bytes(u_i1 first) {
    return first <= PAT_PK_MAX1 ? 1 : first == PAT_PK_I16 ? 3 : first == PAT_PK_I32 ? 5 : 9;
}
}  // namespace

// Reads without any bound, so the whole number must already be known to lie in the buffer. The
// 3-byte form goes through i2 to restore the sign. For the 9-byte form only the low four value
// bytes are used, but 9 is returned so that the caller still steps over all of it.
i4 adu_pat_pkget(const u_i1* p, i4* v) {
    const i4 size = pk_bytes(p[0]);
    if (size == 1) {
        *v = p[0];
    } else if (size == 3) {
        *v = static_cast<i2>(static_cast<u_i2>(p[1] | (p[2] << 8)));
    } else {
        u_i4 u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<u_i4>(p[1 + i]) << (8 * i);
        *v = static_cast<i4>(u);
    }
    return size;
}

// Returns 0, which is no valid size, when the number does not fit before end; *v is then left
// untouched. The prefix byte is read only after p is known to be below end.
i4 adu_pat_pkget_bounded(const u_i1* p, const u_i1* end, i4* v) {
    if (p >= end || pk_bytes(p[0]) > end - p) return 0;
    return adu_pat_pkget(p, v);
}

// ---------------------------------------------------------------------------
// Decoder and op selection.

i4 adu_pat_decode(const u_i1** pc, i4* n, i4* m, i4* number, const u_i1** string, const u_i1** label) {
    // Nothing here is checked against an end, so the code must come from the compiler or have
    // passed adu_pat_check. An unknown op returns 1 and leaves *pc where it was; otherwise *pc
    // ends on the next op. Output pointers may be null.
    const u_i1* p = *pc;
    const u_i1 op = *p;
    if (op >= PAT_OP_COUNT) return 1;
    const ADU_PAT_OPDESC& d = opcodes[op];
    ++p;
    i4 v = 0;
    if (d.has_n == PAT_YES) {
        p += adu_pat_pkget(p, &v);
        if (n) *n = v;
    } else if (n) {
        *n = 0;
    }
    // Without a stored M, -1 reports an unbounded repeat and 0 reports none. A missing N is
    // reported as 0 even for the "_1" rows, whose count is found only in the table.
    if (d.has_m == PAT_YES) {
        p += adu_pat_pkget(p, &v);
        if (m) *m = v;
    } else if (m) {
        *m = d.unbounded == PAT_YES ? -1 : 0;
    }
    switch (d.operand) {
    case PAT_K_NUMBER:
        p += adu_pat_pkget(p, &v);
        if (number) *number = v;
        break;
    case PAT_K_LABEL:
        p += adu_pat_pkget(p, &v);
        // The offset counts from the byte after itself, so p must already have moved past the
        // packed number.
        if (label) *label = p + v;
        break;
    case PAT_K_STRING:
    case PAT_K_SET:
        p += adu_pat_pkget(p, &v);
        if (number) *number = v;
        if (string) *string = p;
        p += v;
        break;
    // T covers the packed P as well as both byte groups. With T = 6 and P = 2, one byte holds P,
    // two are positive and three are excluded. The caller gets T as the number and a pointer to
    // the first positive byte, and the next op starts at after_t + 6.
    case PAT_K_NSET: {
        p += adu_pat_pkget(p, &v);
        if (number) *number = v;
        const u_i1* after_t = p;
        i4 pos = 0;
        const i4 pk = adu_pat_pkget(p, &pos);
        if (string) *string = p + pk;
        p = after_t + v;
        break;
    }
    case PAT_K_BSET:
    case PAT_K_NBSET: {
        // The first read is the bit offset, which is dropped; the second overwrites v with the
        // bitmap length, which is what must be skipped. Neither number nor string is set for
        // bitmaps.
        p += adu_pat_pkget(p, &v);
        p += adu_pat_pkget(p, &v);
        p += v;
        break;
    }
    default:
        break;
    }
    *pc = p;
    return 0;
}

// Chooses the row of a family that fits the repeat, preferring an exact count class and otherwise
// a row that stores N. For the PAT_ANY family, n = 5 unbounded gives PAT_ANY_N_W, and n = 1 with m
// = 0 gives PAT_ANY_1. PAT_BUGCHK is the answer when the family is out of range or no row fits.
u_i1 find_op(i4 family, i4 n, i4 m, i4 unbounded) {
    if (family < 0 || family >= PAT_FAMILIES) return PAT_BUGCHK;
    const i4 first = optypesidx[family];
    if (opcodes[first].family != family || opcodes[first].name[0] == '\0') return PAT_BUGCHK;
    const u_i1 cls = static_cast<u_i1>(n < 2 ? (n < 0 ? 0 : n) : 2);
    i4 fallback = -1;
    for (i4 c = first; c < PAT_OP_COUNT && opcodes[c].family == family; ++c) {
        const ADU_PAT_OPDESC& d = opcodes[c];
        const bool unb = d.unbounded == PAT_YES;
        if (unbounded) {
            if (unb && d.count == cls) return static_cast<u_i1>(c);
            if (n != 0 && unb && d.has_n == PAT_YES) fallback = c;
        } else if (m != 0) {
            if (d.has_m == PAT_YES) return static_cast<u_i1>(c);
        } else {
            if (!unb && d.count == cls) return static_cast<u_i1>(c);
            // A later row replaces an earlier fallback. With n = 0 and m = 0, no bounded row has
            // class 0, so PAT_ANY_N is noted first and PAT_ANY_N_M, further down, is returned.
            if (!unb && d.has_n == PAT_YES) fallback = c;
        }
    }
    return fallback < 0 ? static_cast<u_i1>(PAT_BUGCHK) : static_cast<u_i1>(fallback);
}

// Opens a gap at *pos by moving the tail up, then leaves *pos after the new number and *end at the
// new end. The buffer needs up to 5 free bytes past *end, and label offsets that span the gap are
// the caller's to adjust.
void pat_insert_num(u_i1** pos, i4 v, u_i1** end) {
    const i4 size = adu_pat_pksize(v);
    std::memmove(*pos + size, *pos, static_cast<size_t>(*end - *pos));
    adu_pat_pkput(*pos, v);
    *pos += size;
    *end += size;
}

// Adds delta to a packed number in place, moving the tail when its size changes. Adding 5 to 250
// gives 255, which grows from 1 byte to 3, so the tail moves up by 2 and *end with it. A smaller
// result can pull the tail down.
void pat_update_num(u_i1** pos, i4 delta, u_i1** end) {
    i4 v = 0;
    const i4 old_size = adu_pat_pkget(*pos, &v);
    // The sum is done unsigned because signed overflow would be undefined; it wraps instead.
    v = static_cast<i4>(static_cast<u_i4>(v) + static_cast<u_i4>(delta));
    const i4 new_size = adu_pat_pksize(v);
    if (new_size != old_size) {
        u_i1* rest = *pos + old_size;
        std::memmove(*pos + new_size, rest, static_cast<size_t>(*end - rest));
        *end += new_size - old_size;
    }
    adu_pat_pkput(*pos, v);
    *pos += new_size;
}

// ---------------------------------------------------------------------------
// The checker.

namespace {

// Decodes the op at p within [p, end) with every length checked. Fills the
// label target (or null) and the next op; false when anything runs past
// end or is negative where a length is meant.
bool decode_checked(const u_i1* p, const u_i1* end, bool units, const u_i1** next, const u_i1** label,
                    i4* number) {
    const u_i1 op = *p;
    if (op >= PAT_OP_COUNT) return false;
    const ADU_PAT_OPDESC& d = opcodes[op];
    ++p;
    *label = nullptr;
    i4 v = 0, k = 0;
    if (d.has_n == PAT_YES) {
        if (!(k = adu_pat_pkget_bounded(p, end, &v))) return false;
        p += k;
    }
    if (d.has_m == PAT_YES) {
        if (!(k = adu_pat_pkget_bounded(p, end, &v))) return false;
        p += k;
    }
    auto bytes = [&](i4 len) {   // len bytes follow within the alternative
        // Comparing the length with the bytes left avoids forming a pointer beyond the buffer from
        // an unchecked length.
        if (len < 0 || len > end - p) return false;
        p += len;
        return true;
    };
    switch (d.operand) {
    case PAT_K_NUMBER:
        if (!(k = adu_pat_pkget_bounded(p, end, number))) return false;
        p += k;
        break;
    // Base and offset are handed back separately, since adding an unchecked offset to the pointer
    // could leave the buffer.
    case PAT_K_LABEL: {
        if (!(k = adu_pat_pkget_bounded(p, end, &v))) return false;
        p += k;
        *label = p;   // the caller checks base + offset against the op starts
        *number = v;
        break;
    }
    case PAT_K_STRING:
    case PAT_K_SET:
        if (!(k = adu_pat_pkget_bounded(p, end, &v))) return false;
        p += k;
        // In lists of 16-bit units a literal must be a whole number of units, so an odd byte
        // length is refused. Sets are exempt from this test.
        if (units && (v & 1) && d.operand == PAT_K_STRING) return false;
        if (!bytes(v)) return false;
        break;
    case PAT_K_NSET: {
        if (!(k = adu_pat_pkget_bounded(p, end, &v))) return false;
        p += k;
        const u_i1* after_t = p;
        // T is held to the code's end first, then the packed P and its positive bytes are held to
        // T's end. With T = 3 and P = 5 the op is refused, even if five more bytes of code follow.
        if (v < 0 || v > end - p) return false;
        const u_i1* t_end = after_t + v;
        i4 pos = 0;
        if (!(k = adu_pat_pkget_bounded(p, t_end, &pos))) return false;
        if (pos < 0 || pos > t_end - (p + k)) return false;
        p = t_end;
        break;
    }
    case PAT_K_BSET:
    case PAT_K_NBSET: {
        i4 base = 0, count = 0;
        if (!(k = adu_pat_pkget_bounded(p, end, &base))) return false;
        p += k;
        if (!(k = adu_pat_pkget_bounded(p, end, &count))) return false;
        p += k;
        // The bit offset must be non-negative and fall on a byte boundary, so 16 passes and 12
        // does not.
        if (base < 0 || base % 8 != 0) return false;
        if (!bytes(count)) return false;
        break;
    }
    default:
        break;
    }
    *next = p;
    return true;
}

// The session block may be null; the refusal is then a plain error status with nothing recorded.
DB_STATUS refuse(ADF_SESSION_BLOCK* scb, i4 line) {
    return scb ? aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0) : E_DB_ERROR;
}

// One alternative's code [start, end): every op decodes inside it, every
// label leads to the start of an op or to the end, and every PAT_CASE n is
// followed by a chain of n + 1 labels.
bool check_alternative(const u_i1* start, const u_i1* end, bool units) {
    const size_t len = static_cast<size_t>(end - start);
    // One mark per byte plus one for the end position. Labels are collected and tested after the
    // pass, because a forward jump leads to an op not yet decoded.
    std::vector<u_i1> op_start(len + 1, 0);
    struct Jump { const u_i1* from; const u_i1* target_base; i4 offset; };
    std::vector<Jump> labels;
    std::vector<std::pair<const u_i1*, i4>> cases;
    for (const u_i1* p = start; p < end;) {
        op_start[static_cast<size_t>(p - start)] = 1;
        const u_i1* next = nullptr;
        const u_i1* label = nullptr;
        i4 number = 0;
        if (!decode_checked(p, end, units, &next, &label, &number)) return false;
        if (label) labels.push_back({p, label, number});
        if (*p == PAT_CASE) cases.emplace_back(next, number);
        p = next;
    }
    op_start[len] = 1;   // a jump to the end of the code ends the alternative
    auto target_ok = [&](const u_i1* base, i4 off) {
        // Computed in 64 bits as a distance from start, so an extreme offset cannot wrap into
        // range.
        const i8 t = static_cast<i8>(base - start) + off;
        return t >= 0 && t <= static_cast<i8>(len) && op_start[static_cast<size_t>(t)];
    };
    for (const Jump& j : labels)
        if (!target_ok(j.target_base, j.offset)) return false;
    for (auto [p, n] : cases) {
        // Label offsets may lead backwards and form a ring, so the chain alone would not limit the
        // walk; holding n below the code length does.
        if (n < 0 || static_cast<i8>(n) >= static_cast<i8>(len)) return false;
        for (i4 i = 0; i <= n; ++i) {
            // Each link must itself be a PAT_LABEL. For n = 2 three labels are visited, and the
            // last one's own target may be any op or the end.
            if (p >= end || *p != PAT_LABEL) return false;
            i4 off = 0;
            const i4 k = adu_pat_pkget_bounded(p + 1, end, &off);
            p = p + 1 + k + off;   // checked above as an op start or the end
        }
    }
    return true;
}

}  // namespace

// Steps over one op, giving null at the end or when the op does not fit. Only the op's own bytes
// are checked here, not where its label leads.
const u_i1* adu_pat_next_checked(const u_i1* p, const u_i1* end, bool units) {
    const u_i1* next = nullptr;
    const u_i1* label = nullptr;
    i4 number = 0;
    if (p >= end || !decode_checked(p, end, units, &next, &label, &number)) return nullptr;
    return next;
}

// Walks the header and then each alternative in turn, refusing at the first fault. The list must
// be aligned for u_i2, and bytes is the size of the buffer behind it, which may exceed the length
// the list states.
DB_STATUS adu_pat_check(ADF_SESSION_BLOCK* scb, const u_i2* list, i8 bytes) {
    if (list == nullptr || bytes < ADU_PAT_HDR_WORDS * 2) return refuse(scb, __LINE__);
    const i8 words = list[ADU_PAT_W_LENGTH];
    if (words < ADU_PAT_HDR_WORDS || words * 2 > bytes) return refuse(scb, __LINE__);
    // The flags decide whether literals are held to whole 16-bit units, matching the two kinds of
    // list run by the national executors.
    const bool units = (adu_pat_flags(list) & (AD_PAT_UCS_BASIC | AD_PAT_UNICODE_CE)) != 0;
    i8 at = ADU_PAT_HDR_WORDS;
    i4 count = 0;
    while (at < words) {
        const i8 alt = list[at];
        // An alternative's length counts its own length word, so 4 means three words, or 6 bytes,
        // of code. Requiring at least 1 also guarantees that the loop advances.
        if (alt < 1 || alt > words - at) return refuse(scb, __LINE__);
        const u_i1* code = reinterpret_cast<const u_i1*>(list + at + 1);
        if (!check_alternative(code, code + (alt - 1) * 2, units)) return refuse(scb, __LINE__);
        at += alt;
        ++count;
    }
    // The alternatives found must equal the number in the header, so code that relies on the
    // header count agrees with what was checked.
    if (count != list[ADU_PAT_W_COUNT]) return refuse(scb, __LINE__);
    return E_DB_OK;
}
