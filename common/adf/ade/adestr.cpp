// String comparisons the interpreter performs itself, the string rules of
// the key comparison, and LIKE and pattern compilation.
//
// Value forms (the operands arrive without their null bytes):
//
//   char (20), c (32)        n bytes, n = the operand's length
//   varchar (21), text (37)  u16 count | count bytes | unused room
//   nchar (26)               length / 2 UCS-2 units
//   nvarchar (27)            u16 count | count UCS-2 units
//
// A count is read from the caller's data, which may hold a peer's tuple: it
// must fit the operand and the session's longest string (0x21014).
//
// The general comparison `adu_lexcomp` takes the run's pattern flag as its
// second argument: in QUEL pattern mode '=' matches patterns, so such a run
// never takes the direct byte comparison. Padding follows the types.
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/st.h"
#include "common/adf/ade/adeint.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/aducmp.h"

using namespace ade;

namespace {

constexpr const char* kFile = "adestring";
constexpr i4 kBadCount = 0x21014;  // a varying count beyond the longest string or its operand

constexpr i4 kLess = 1, kEqual = 2, kGreater = 4;
constexpr i4 kEq = kEqual, kNe = kLess | kGreater, kLt = kLess, kLe = kLess | kEqual, kGt = kGreater,
             kGe = kGreater | kEqual;

bool counted(i4 dt) {
    return dt == DB_VCH_TYPE || dt == DB_TXT_TYPE || dt == DB_VBYTE_TYPE || dt == DB_LTXT_TYPE;
}

struct Bytes {
    const u_i1* p;
    i4 n;
};

// The bytes of a char, c, varchar or text operand (none when it fails).
DB_STATUS bytes_of(Run& run, const ADE_CX_OPERAND& o, const char* d, Bytes* b) {
    *b = Bytes{nullptr, 0};
    if (counted(absdt(o.opr_dt))) {
        const i4 n = o.opr_len >= 2 ? ld<u_i2>(d, 0) : 0;
        if (o.opr_len < 2 || n > run.scb->scb_max_string || n > o.opr_len - 2)
            return aduErrorFcn(run.scb, kBadCount, kFile, __LINE__, 0);
        *b = Bytes{reinterpret_cast<const u_i1*>(d) + 2, n};
    } else {
        *b = Bytes{reinterpret_cast<const u_i1*>(d), o.opr_len < 0 ? 0 : o.opr_len};
    }
    return E_DB_OK;
}

// The direct comparison: bytes unsigned over the common prefix; then the
// longer side's tail against blanks, where a control character (below
// 0x21, blank aside) makes the longer side lower and anything else higher.
i4 direct(const Bytes& a, const Bytes& b) {
    const i4 n = a.n < b.n ? a.n : b.n;
    if (n > 0) {
        const int c = std::memcmp(a.p, b.p, static_cast<size_t>(n));
        if (c != 0) return c < 0 ? -1 : 1;
    }
    const Bytes& longer = a.n > b.n ? a : b;
    const i4 sign = a.n > b.n ? 1 : -1;
    for (i4 i = n; i < longer.n; ++i) {
        if (longer.p[i] == ' ') continue;
        return longer.p[i] < 0x21 ? -sign : sign;
    }
    return 0;
}

// Whether both operands compare through the Unicode collation.
bool utf8_route(const Run& run, const ADE_CX_OPERAND& a, const ADE_CX_OPERAND& b) {
    const auto collated = [&run](const ADE_CX_OPERAND& o) {
        const DB_VALUE_DESC d = desc_of(o, nullptr);
        return adu_collated(run.scb, &d);
    };
    return collated(a) && collated(b);
}

// text, char and varchar need the general routine under a collation, the
// QUEL pattern mode, a multi-byte character set or a UTF-8 collation.
bool general(const Run& run, const ADE_CX_OPERAND& a, const ADE_CX_OPERAND& b) {
    return run.scb->scb_local_collation != nullptr || run.pad != 0 ||
           (Adf_globs->srv_flags & ADF_SRV_FLAG_MULTIBYTE) != 0 || utf8_route(run, a, b);
}

DB_STATUS lexcomp(Run& run, const Instr& ins, i4 flag, bool numeric, i4* r) {
    DB_VALUE_DESC a = desc_of(ins.ops[0], ins.data[0]), b = desc_of(ins.ops[1], ins.data[1]);
    return numeric ? adu_lexnumcomp(run.scb, flag, &a, &b, r) : adu_lexcomp(run.scb, flag, &a, &b, r);
}

i4 mask_of(i2 fi);

}  // namespace

// The 42 string comparisons.
DB_STATUS ade::str_compare(Run& run, const Instr& ins, Flow&) {
    if (short_operand(ins.ops[0]) || short_operand(ins.ops[1]))
        return aduErrorFcn(run.scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 2, 16, "adex operand len");
    if (!count_fits(ins.ops[0], ins.data[0]) || !count_fits(ins.ops[1], ins.data[1]))
        return aduErrorFcn(run.scb, kBadCount, kFile, __LINE__, 0);
    const i4 t = absdt(ins.ops[0].opr_dt);
    const bool any = ins.icode >= 1347 && ins.icode <= 1352;
    i4 r = 0;
    DB_STATUS s = E_DB_OK;
    if (any || t == DB_CHR_TYPE || t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE ||
        general(run, ins.ops[0], ins.ops[1])) {
        s = lexcomp(run, ins, run.pad, any, &r);
        if (s != E_DB_OK && s != E_DB_WARN) return s;
    } else {
        Bytes a, b;
        if ((s = bytes_of(run, ins.ops[0], ins.data[0], &a)) != E_DB_OK) return s;
        if ((s = bytes_of(run, ins.ops[1], ins.data[1], &b)) != E_DB_OK) return s;
        r = direct(a, b);
    }
    const i4 outcome = r < 0 ? kLess : r == 0 ? kEqual : kGreater;
    run.state = (outcome & mask_of(ins.icode)) != 0 ? ADE_TRUE : ADE_FALSE;
    return s;
}

namespace {

struct Cmp {
    i2 fi;
    i4 mask;
};
#define QZ_CMP6(eq, ne, lt, le, gt, ge) {eq, kEq}, {ne, kNe}, {lt, kLt}, {le, kLe}, {gt, kGt}, {ge, kGe}
constexpr Cmp kMasks[] = {
    QZ_CMP6(1, 9, 41, 17, 25, 33),             // text
    QZ_CMP6(234, 236, 244, 238, 240, 242),     // char
    QZ_CMP6(235, 237, 245, 239, 241, 243),     // varchar
    QZ_CMP6(0, 8, 40, 16, 24, 32),             // c
    QZ_CMP6(983, 982, 986, 990, 991, 987),     // nchar
    QZ_CMP6(985, 984, 988, 992, 993, 989),     // nvarchar
    QZ_CMP6(1347, 1348, 1349, 1352, 1351, 1350),  // any type, as numbers where they are
};
#undef QZ_CMP6

i4 mask_of(i2 fi) {
    for (const Cmp& c : kMasks)
        if (c.fi == fi) return c.mask;
    return 0;
}

// text's byte-wise key order: a double-byte character compares as a unit
// and trailing blanks count.
i4 text_key(const Bytes& a, const Bytes& b) {
    const bool mb = CM_isUTF8 || (Adf_globs->srv_flags & ADF_SRV_FLAG_MULTIBYTE) != 0;
    auto lead = [&](u_i1 c) { return CM_isUTF8 ? c >= 0xC0 : CM_isDBL && (CM_AttrTab[c] & CM_A_DBL1) != 0; };
    auto step = [&](const Bytes& x, i4 i) {
        i4 n = 1;
        if (mb && CM_isUTF8) n = CM_UTF8Bytes[x.p[i]] < 1 ? 1 : CM_UTF8Bytes[x.p[i]];
        else if (mb && lead(x.p[i])) n = 2;
        return n < x.n - i ? n : x.n - i;
    };
    i4 i = 0, j = 0;
    while (i < a.n && j < b.n) {
        if (a.p[i] != b.p[j]) return a.p[i] < b.p[j] ? -1 : 1;
        if (mb && lead(a.p[i])) {
            const i4 a2 = i + 1 < a.n ? a.p[i + 1] : -1, b2 = j + 1 < b.n ? b.p[j + 1] : -1;
            if (a2 != b2) return a2 < b2 ? -1 : 1;
        }
        i += step(a, i);
        j += step(b, j);
    }
    const i4 d = (a.n - i) - (b.n - j);
    return d < 0 ? -1 : d > 0;
}

// UCS-2 units of an nchar or nvarchar operand (none when it fails).
DB_STATUS units_of(Run& run, const ADE_CX_OPERAND& o, const char* d, const u_i2** s, const u_i2** e) {
    *s = *e = nullptr;
    i4 n;
    const char* at = d;
    if (absdt(o.opr_dt) == DB_NVCHR_TYPE) {
        n = o.opr_len >= 2 ? ld<u_i2>(d, 0) : 0;
        if (o.opr_len < 2 || n > (o.opr_len - 2) / 2) return aduErrorFcn(run.scb, kBadCount, kFile, __LINE__, 0);
        at += 2;
    } else {
        n = o.opr_len / 2;
    }
    *s = reinterpret_cast<const u_i2*>(at);
    *e = *s + n;
    return E_DB_OK;
}

}  // namespace

// The key order of two string values of op 0's datatype; *r is -1, 0 or 1.
DB_STATUS ade::key_string_compare(Run& run, const Instr& ins, i4* r) {
    const ADE_CX_OPERAND *o = ins.ops;
    char* const* d = ins.data;
    const i4 t = absdt(o[0].opr_dt);
    ADF_SESSION_BLOCK* scb = run.scb;
    DB_STATUS s = E_DB_OK;
    i4 c = 0;
    if (t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE) {
        const i4 t1 = absdt(o[1].opr_dt);
        if (t1 != DB_NCHR_TYPE && t1 != DB_NVCHR_TYPE)
            return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 2, 11, "adex nvtype");
        const u_i2 *s0, *e0, *s1, *e1;
        if ((s = units_of(run, o[0], d[0], &s0, &e0)) != E_DB_OK) return s;
        if ((s = units_of(run, o[1], d[1], &s1, &e1)) != E_DB_OK) return s;
        s = aduucmp(scb, 1, s0, e0, s1, e1, &c, o[1].opr_collID);
    } else if (utf8_route(run, o[0], o[1])) {
        s = lexcomp(run, ins, run.pad, false, &c);
    } else if ((t == DB_CHA_TYPE || t == DB_VCH_TYPE) &&
               (scb->scb_local_collation != nullptr || (Adf_globs->srv_flags & ADF_SRV_FLAG_MULTIBYTE) != 0)) {
        DB_VALUE_DESC a = desc_of(o[0], d[0]), b = desc_of(o[1], d[1]);
        s = adc_compare(scb, &a, &b, &c);
    } else {
        Bytes a, b;
        if ((s = bytes_of(run, o[0], d[0], &a)) != E_DB_OK) return s;
        if ((s = bytes_of(run, o[1], d[1], &b)) != E_DB_OK) return s;
        // The string table's comparison reads a length of 0 as "up to a
        // NUL"; c ignores blanks, so an empty value is given as one blank.
        static constexpr u_i1 kBlank[1] = {' '};
        if (t == DB_CHR_TYPE && a.n == 0) a = Bytes{kBlank, 1};
        if (t == DB_CHR_TYPE && b.n == 0) b = Bytes{kBlank, 1};
        const char* pa = reinterpret_cast<const char*>(a.p);
        const char* pb = reinterpret_cast<const char*>(b.p);
        if (scb->scb_local_collation != nullptr && (t == DB_CHR_TYPE || t == DB_TXT_TYPE))
            c = adugcmp(scb->scb_local_collation, t == DB_CHR_TYPE ? ADU_GCMP_NOBLANKS : 0, a.p, a.p + a.n, b.p,
                        b.p + b.n);
        else if (t == DB_CHR_TYPE)
            c = ST_fvp.scompare(pa, static_cast<u_i8>(a.n), pb, static_cast<u_i8>(b.n));
        else if (t == DB_TXT_TYPE)
            c = text_key(a, b);
        else
            c = direct(a, b);
    }
    if (s != E_DB_OK && s != E_DB_WARN) return s;
    *r = c < 0 ? -1 : c > 0;
    return s;
}

// like / not like: the pattern engine answers 0 for a match.
DB_STATUS ade::str_like(Run& run, const Instr& ins, Flow&) {
    const bool positive = (ins.icode >= 246 && ins.icode <= 249) || ins.icode == 1000 || ins.icode == 1376 ||
                          ins.icode == 1378;
    DB_VALUE_DESC v = desc_of(ins.ops[0], ins.data[0]), p = desc_of(ins.ops[1], ins.data[1]);
    i4 r = 0;
    const DB_STATUS s = adu_like_all(run.scb, &v, &p, run.esc, run.esc_flags, &r);
    run.esc = nullptr;
    run.esc_flags = 0;
    if (s != E_DB_OK && s != E_DB_WARN) return s;
    run.state = (r == 0) == positive ? ADE_TRUE : ADE_FALSE;
    return s;
}

// patcomp: op 1's pattern text compiled into op 0.
DB_STATUS ade::str_patcomp(Run& run, const Instr& ins, Flow&) {
    DB_VALUE_DESC text = desc_of(ins.ops[1], ins.data[1]), out = desc_of(ins.ops[0], ins.data[0]);
    const DB_STATUS s = ins.icode == 1394 ? adu_like_comp_uni(run.scb, &text, &out, run.esc, run.esc_flags)
                                          : adu_like_comp(run.scb, &text, &out, run.esc, run.esc_flags);
    run.esc = nullptr;
    run.esc_flags = 0;
    return s;
}

