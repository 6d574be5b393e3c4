// The instances the interpreter performs itself, found by their fi ids in a
// table built at compile time: comparisons of numbers and booleans (the
// string comparisons, LIKE and the inline aggregates join from adestr.cpp
// and adeagg.cpp), the IS predicates, integer, float and decimal arithmetic, sign,
// abs, the unary operators, the mathematical functions, the checks, Unicode
// normalisation, and the session information and query constants.
//
// Arithmetic faults are raised with EXsignal and may unwind through here:
// no object with a destructor, no allocation. When the caller's handler
// continues, the instruction stores what it computed so far.
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>

#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/mh.h"
#include "common/adf/ade/adeint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"

using namespace ade;

namespace {

// A wider float is checked against this limit before it is cast, because converting an f8 outside
// the f4 range to f4 has no defined result in C++.
constexpr f8 kF4Max = 3.4028234663852886e38;

// The most negative value of an integer operand's width.
i8 int_min(const ADE_CX_OPERAND& o) {
    switch (o.opr_len) {
    case 8: return INT64_MIN;
    case 4: return INT32_MIN;
    case 2: return INT16_MIN;
    default: return INT8_MIN;
    }
}

f8 get_dec(const ADE_CX_OPERAND& o, const char* d) {
    f8 v = 0;
    CVpkf(d, pk_prec(o), pk_scale(o), &v);
    return v;
}

// An operand's value as f64 by its datatype (float, integer or decimal).
f8 as_f8(const ADE_CX_OPERAND& o, const char* d) {
    switch (absdt(o.opr_dt)) {
    case DB_INT_TYPE: return static_cast<f8>(get_int(o, d));
    case DB_DEC_TYPE: return get_dec(o, d);
    default: return get_flt(o, d);
    }
}

// An integer argument of a decimal operation as a packed value of scale 0.
struct Packed {
    char b[CV_PK_MAXBYTES];
    i4 p, s;
};
Packed as_packed(const ADE_CX_OPERAND& o, const char* d) {
    Packed k{{}, 0, 0};
    // A decimal keeps its own precision and scale and is copied as it stands; only integers are
    // converted.
    if (absdt(o.opr_dt) == DB_DEC_TYPE) {
        k.p = pk_prec(o);
        k.s = pk_scale(o);
        std::memcpy(k.b, d, static_cast<size_t>(CV_PK_BYTES(k.p)));
    } else if (o.opr_len == 8) {
        // The largest i8, 9223372036854775807, has 19 digits, so precision 19 holds the whole i8
        // range.
        k.p = 19;
        CVl8pk(get_int(o, d), k.p, 0, k.b);
    } else {
        // Ten digits are enough for an i4 and five for an i2 or i1 (-32768 needs five). The value
        // therefore fits the chosen precision, and the cast to i4 loses nothing because the 8-byte
        // case was taken above.
        k.p = o.opr_len == 4 ? 11 : 5;
        CVlpk(static_cast<i4>(get_int(o, d)), k.p, 0, k.b);
    }
    return k;
}

// ---------------------------------------------------------------------------
// Per-instance data: an operator's outcome mask (less 1, equal 2, greater 4)
// or the routine of a mathematical function.

constexpr i4 kLess = 1, kEqual = 2, kGreater = 4;

// Turns a three-way result into a single bit that can be tested against an operator's mask. For 5
// <= 5 the outcome is 2 and the mask is 1|2 = 3, so 2 & 3 is non-zero and the comparison holds;
// for 7 <= 5 the outcome is 4, and 4 & 3 is 0.
i4 outcome(i4 cmp) { return cmp < 0 ? kLess : cmp == 0 ? kEqual : kGreater; }

void set_state(Run& run, bool t) { run.state = t ? ADE_TRUE : ADE_FALSE; }

// Declared ahead because both lookups read the index built from the table at the end, and that
// table in turn needs the addresses of the routines below.
i4 mask_of(i4 fi);
f8 (*math_of(i4 fi))(f8);

// ---------------------------------------------------------------------------
// Comparisons.

DB_STATUS cmp_int(Run& run, const Instr& ins, Flow&) {
    const i8 a = get_int(ins.ops[0], ins.data[0]), b = get_int(ins.ops[1], ins.data[1]);
    // The three-way value comes from two comparisons rather than from a - b, which could overflow
    // for operands at opposite ends of the i8 range.
    set_state(run, (outcome(a < b ? -1 : a > b) & mask_of(ins.icode)) != 0);
    return E_DB_OK;
}

DB_STATUS cmp_dec(Run& run, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND* o = ins.ops;
    // Precision and scale are passed for each side, so operands of different scale need no
    // conversion beforehand.
    const i4 c = MHpkcmp(ins.data[0], pk_prec(o[0]), pk_scale(o[0]), ins.data[1], pk_prec(o[1]), pk_scale(o[1]));
    set_state(run, (outcome(c) & mask_of(ins.icode)) != 0);
    return E_DB_OK;
}

// Floats, and floats against integers: IEEE rules, so a NaN is unordered
// and only <> holds. Two floats of which one is 4 bytes compare as f32.
f8 narrowed(const ADE_CX_OPERAND& o, const char* d) {
    const f8 v = get_flt(o, d);
    // A 4-byte operand needs no range test, because its value came from an f4. For a NaN both
    // comparisons are false, so it passes through the cast and stays a NaN.
    if (o.opr_len != 4 && (v > kF4Max || v < -kF4Max)) {
        // If the overflow is raised and the handler continues, the unnarrowed value goes into the
        // comparison, and the out-of-range cast is never made.
        fltovf();
        return v;
    }
    return static_cast<f8>(static_cast<f4>(v));
}

DB_STATUS cmp_flt(Run& run, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND* o = ins.ops;
    f8 a, b;
    // Without narrowing, an f4 holding 0.1 would differ from an f8 holding 0.1, because the f4
    // widens to about 0.10000000149. Narrowing both gives the same f4, so = holds. With an integer
    // on one side, or with two 8-byte floats, the comparison is made in f8.
    if (absdt(o[0].opr_dt) == DB_FLT_TYPE && absdt(o[1].opr_dt) == DB_FLT_TYPE &&
        (o[0].opr_len == 4 || o[1].opr_len == 4)) {
        a = narrowed(o[0], ins.data[0]);
        b = narrowed(o[1], ins.data[1]);
    } else {
        a = as_f8(o[0], ins.data[0]);
        b = as_f8(o[1], ins.data[1]);
    }
    const i4 m = mask_of(ins.icode);
    // The unordered case must be tested first. With a NaN both a < b and a > b are false, so the
    // three-way value would be 0 and the pair would look equal. Only the mask 1|4 = 5, which is
    // <>, yields true for it.
    const bool t = std::isunordered(a, b) ? m == (kLess | kGreater) : (outcome(a < b ? -1 : a > b) & m) != 0;
    set_state(run, t);
    return E_DB_OK;
}

DB_STATUS cmp_bool(Run& run, const Instr& ins, Flow&) {
    // The bytes are widened to i4 before the subtraction, so the difference cannot overflow and
    // its sign gives the order.
    const i4 a = static_cast<i1>(ins.data[0][0]), b = static_cast<i1>(ins.data[1][0]);
    set_state(run, (outcome(a - b) & mask_of(ins.icode)) != 0);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Predicates.

bool op0_null(const Instr& ins) {
    const ADE_CX_OPERAND& o = ins.ops[0];
    // A negative datatype marks a nullable operand, whose last byte is the null indicator; bit 1
    // of it means NULL. An operand with a positive datatype has no such byte and is never NULL
    // here, so its last data byte must not be tested.
    return o.opr_dt < 0 && o.opr_len > 0 && (static_cast<u_i1>(ins.data[0][o.opr_len - 1]) & 1) != 0;
}

DB_STATUS is_null(Run& run, const Instr& ins, Flow&) {
    set_state(run, op0_null(ins));
    return E_DB_OK;
}

DB_STATUS is_not_null(Run& run, const Instr& ins, Flow&) {
    set_state(run, !op0_null(ins));
    return E_DB_OK;
}

// Each pair of ids shares one test routine, and the second id of the pair is the negated form. The
// operand is handed on with its null byte, so the routine called decides what NULL gives.
DB_STATUS is_routine(Run& run, const Instr& ins, Flow&) {
    using Test = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, i4*);
    Test t = nullptr;
    bool positive = true;
    switch (ins.icode) {
    case 1357: case 1358: t = adu_isinteger; positive = ins.icode == 1357; break;
    case 1359: case 1360: t = adu_isdecimal; positive = ins.icode == 1359; break;
    case 1361: case 1362: t = adu_isfloat; positive = ins.icode == 1361; break;
    case 1418: case 1419: t = adu_bool_isfalse; positive = ins.icode == 1418; break;
    default: t = adu_bool_istrue; positive = ins.icode == 1420; break;
    }
    DB_VALUE_DESC v = desc_of(ins.ops[0], ins.data[0]);
    i4 flag = 0;
    const DB_STATUS s = t(run.scb, &v, &flag);
    // On an error the state is left as it was; a warning still carries a usable flag and is
    // returned after the state is set.
    if (s != E_DB_OK && s != E_DB_WARN) return s;
    // Comparing the flag with the wanted sense covers both forms. For 1358 positive is false, so a
    // flag of 0 gives true and a flag of 1 gives false.
    set_state(run, (flag != 0) == positive);
    return s;
}

DB_STATUS qz_true(Run& run, const Instr&, Flow&) {
    run.state = ADE_TRUE;
    // Unlike the comparisons, this instance and its counterpart also write rb_value: 0 for true,
    // -1 for false.
    run.rb->rb_value = 0;
    return E_DB_OK;
}

DB_STATUS qz_false(Run& run, const Instr&, Flow&) {
    run.state = ADE_FALSE;
    run.rb->rb_value = -1;
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Integer arithmetic: the checked 64-bit routines, result in op 0's width.

DB_STATUS int_arith(Run&, const Instr& ins, Flow&) {
    // Operands of any integer width are widened to i8 first, so one set of routines serves every
    // mix of widths.
    const i8 a = get_int(ins.ops[1], ins.data[1]), b = get_int(ins.ops[2], ins.data[2]);
    i8 r = 0;
    switch (ins.icode) {
    case 50: r = MHi8add(a, b); break;
    case 57: r = MHi8sub(a, b); break;
    case 60: r = MHi8mul(a, b); break;
    case 67: r = MHi8div(a, b); break;
    default:
        // mod: truncating, the sign of the dividend. A zero divisor is the
        // integer-divide fault; the most negative value mod -1 is 0.
        if (b == 0) {
            // The 0 is stored before the signal because EXsignal may unwind and not come back; if
            // it does return, the result already has a defined value.
            put_int(ins.ops[0], ins.data[0], 0);
            EXsignal(EX_INT_DIVIDE, 0);
            return E_DB_OK;
        }
        // The lowest i8 % -1 is undefined in C++ and traps on some processors, although the
        // mathematical answer is 0. The divisor -1 is therefore answered without dividing;
        // otherwise -7 % 3 gives -1.
        r = b == -1 ? 0 : a % b;
        break;
    }
    put_int(ins.ops[0], ins.data[0], r);
    return E_DB_OK;
}

// abs and unary minus of an integer: the most negative value of the
// argument's width has no negation there; it is stored unchanged and the
// overflow raised.
DB_STATUS int_unary(Run&, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND& a = ins.ops[1];
    const i8 v = get_int(a, ins.data[1]);
    // 79 negates every value and 112 only negative ones, while 76 passes its argument through.
    const bool negate = ins.icode == 79 || (ins.icode == 112 && v < 0);
    if (ins.icode == 76 || !negate) {
        put_int(ins.ops[0], ins.data[0], v);
        return E_DB_OK;
    }
    // The test uses the argument's width, not the result's: an i2 of -32768 raises the overflow
    // even when op 0 is an i4. It also keeps the negation below from overflowing, since the lowest
    // i8 never reaches it.
    if (v == int_min(a)) {
        put_int(ins.ops[0], ins.data[0], v);
        EXsignal(EX_INT_OVERFLOW, 0);
        return E_DB_OK;
    }
    put_int(ins.ops[0], ins.data[0], -v);
    return E_DB_OK;
}

DB_STATUS sign_of(Run&, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND& a = ins.ops[1];
    const char* d = ins.data[1];
    i8 s;
    if (ins.icode == 1312) {
        const i8 v = get_int(a, d);
        // The comparison v > 0 converts to 1 or 0, so the three outcomes are -1, 0 and 1.
        s = v < 0 ? -1 : v > 0;
    } else if (ins.icode == 1313) {
        const f8 v = get_flt(a, d);
        // Negative zero equals 0 and gives 0. A NaN fails both tests and gives 1.
        s = v < 0 ? -1 : v == 0 ? 0 : 1;
    } else {
        // A packed zero of precision 1 and scale 0 takes one byte: the digit 0 in the high half
        // and the plus sign in the low half. Comparing with it gives the sign without converting
        // the decimal.
        const char zero[1] = {static_cast<char>(CV_PK_PLUS)};
        s = MHpkcmp(d, pk_prec(a), pk_scale(a), zero, 1, 0);
    }
    put_int(ins.ops[0], ins.data[0], s);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Float results.

DB_STATUS flt_arith(Run&, const Instr& ins, Flow&) {
    // Both arguments go through as_f8, so the mixed instances with an integer or decimal argument
    // share this code with the pure float ones.
    const f8 a = as_f8(ins.ops[1], ins.data[1]), b = as_f8(ins.ops[2], ins.data[2]);
    f8 r = 0;
    switch (ins.icode) {
    case 49: r = a + b; break;
    case 56: r = a - b; break;
    case 73:
        // The power returns here and so skips the range check that the other results pass through
        // below.
        put_flt(ins.ops[0], ins.data[0], MHpow(a, b));
        return E_DB_OK;
    case 66: case 526: case 412: case 527: case 413:
        // Negative zero also compares equal to 0.0, so it takes this path as well. As in the
        // integer case, the result is stored before the signal.
        if (b == 0.0) {
            put_flt(ins.ops[0], ins.data[0], 0.0);
            EXsignal(EX_FLT_DIVIDE, 0);
            return E_DB_OK;
        }
        r = a / b;
        break;
    default: r = a * b; break;
    }
    // The check comes before the store because it looks at the f8 result against op 0, whose width
    // may be smaller than the one the result was computed in.
    ad0_fltchk(&ins.ops[0], r);
    put_flt(ins.ops[0], ins.data[0], r);
    return E_DB_OK;
}

DB_STATUS flt_unary(Run&, const Instr& ins, Flow&) {
    f8 v = get_flt(ins.ops[1], ins.data[1]);
    if (ins.icode == 78)
        v = -v;
    else if (ins.icode == 111)
        v = v < 0 ? -v : v == 0 ? 0.0 : v;
    put_flt(ins.ops[0], ins.data[0], v);
    return E_DB_OK;
}

DB_STATUS math(Run&, const Instr& ins, Flow&) {
    f8 r;
    // The constant takes no argument, so only op 0 may be touched here. This instance and the
    // two-argument one below have aux 0, which selects the null entry of kMath; both must be
    // handled before the table call.
    if (ins.icode == 1311)
        r = 3.141592653589793;
    else if (ins.icode == 1315)
        r = MHatan2(get_flt(ins.ops[1], ins.data[1]), get_flt(ins.ops[2], ins.data[2]));
    else
        r = math_of(ins.icode)(get_flt(ins.ops[1], ins.data[1]));
    put_flt(ins.ops[0], ins.data[0], r);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Decimal results. The routines compute into a temporary that op 0 takes at
// its own precision and scale, so a short result operand is never overrun.

DB_STATUS dec_arith(Run&, const Instr& ins, Flow&) {
    // Either argument may be an integer. An i2 of 7 becomes a packed 7 with precision 5 and scale
    // 0, and the packed routines then work as for two decimals.
    const Packed a = as_packed(ins.ops[1], ins.data[1]), b = as_packed(ins.ops[2], ins.data[2]);
    char tmp[CV_PK_MAXBYTES] = {};
    i4 p = 0, s = 0;
    switch (ins.icode) {
    case 518: MHpkadd(a.b, a.p, a.s, b.b, b.p, b.s, tmp, &p, &s); break;
    case 519: MHpksub(a.b, a.p, a.s, b.b, b.p, b.s, tmp, &p, &s); break;
    case 525: case 529: case 528: MHpkdiv(a.b, a.p, a.s, b.b, b.p, b.s, tmp, &p, &s); break;
    default: MHpkmul(a.b, a.p, a.s, b.b, b.p, b.s, tmp, &p, &s); break;
    }
    // The routines report the precision and scale they chose in p and s, and put_dec needs these
    // to read tmp and fit it to op 0.
    put_dec(ins.ops[0], ins.data[0], tmp, p, s);
    return E_DB_OK;
}

DB_STATUS dec_unary(Run&, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND& a = ins.ops[1];
    char tmp[CV_PK_MAXBYTES] = {};
    if (ins.icode == 530)
        std::memcpy(tmp, ins.data[1], static_cast<size_t>(CV_PK_BYTES(pk_prec(a))));
    else if (ins.icode == 531)
        MHpkneg(ins.data[1], pk_prec(a), pk_scale(a), tmp);
    else
        MHpkabs(ins.data[1], pk_prec(a), pk_scale(a), tmp);
    // None of the three operations changes the number of digits, so the temporary is described by
    // the argument's own precision and scale.
    put_dec(ins.ops[0], ins.data[0], tmp, pk_prec(a), pk_scale(a));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Checks. Their operands keep their null bytes: no null pre-instruction
// stands in front of them.

constexpr i4 kSinglechkMany = 0x21028;  // singleton subquery gave more than one value
constexpr i4 kAssertText = 0x2106C;     // assert failed, with its message

DB_STATUS bad(Run& run, const char* what, i4 line) {
    // The 2 counts the parameters that follow: the length of the text and its address.
    return aduErrorFcn(run.scb, E_AD9998_INTERNAL_ERROR, "adeinline", line, 2, static_cast<i4>(std::strlen(what)),
                       what);
}

bool nullable(const ADE_CX_OPERAND& o) { return o.opr_dt < 0 && o.opr_len > 0; }
bool null_at(const ADE_CX_OPERAND& o, const char* d) {
    return nullable(o) && (static_cast<u_i1>(d[o.opr_len - 1]) & 1) != 0;
}
void copy_value(const Instr& ins) {
    // The length is that of op 0. When the result is not nullable and the argument is, op 0 is one
    // byte shorter and the null byte stays behind. memmove allows both operands to share the same
    // storage.
    if (ins.ops[0].opr_len > 0) std::memmove(ins.data[0], ins.data[1], static_cast<size_t>(ins.ops[0].opr_len));
}

DB_STATUS singlechk(Run& run, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND& v = ins.ops[1];
    // The argument must be nullable because its indicator byte is the only place where the "more
    // than one value" mark can arrive.
    if (!nullable(v)) return bad(run, "singlechk p1 not nullable", __LINE__);
    const u_i1 ind = static_cast<u_i1>(ins.data[1][v.opr_len - 1]);
    // Bit 2 is tested before bit 1, so an indicator of 3 reports too many values and not a NULL.
    if (ind & 2) return aduErrorFcn(run.scb, kSinglechkMany, "adeinline", __LINE__, 0);
    // A NULL can only be passed on when op 0 has a null byte of its own to receive it.
    if ((ind & 1) && ins.ops[0].opr_dt > 0)
        return aduErrorFcn(run.scb, E_AD1012_NULL_TO_NONNULL, "adeinline", __LINE__, 0);
    copy_value(ins);
    return E_DB_OK;
}

// assert(false, n) always fails the run: a number the reporter would pass,
// take for a warning or for the resumable stop is reported as the unknown
// error with n as its parameter.
DB_STATUS assert_fn(Run& run, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND& m = ins.ops[2];
    const i4 mdt = absdt(m.opr_dt);
    // The type of the second argument is checked before the condition, so a wrong type is reported
    // even when the assertion holds.
    if (mdt != DB_VCH_TYPE && mdt != DB_INT_TYPE) return bad(run, "ASSERT p2 dt", __LINE__);
    // A NULL condition counts as failed, just like false. When the condition holds, it is itself
    // copied to the result, and the second argument is not looked at, so a NULL there does no
    // harm.
    if (!null_at(ins.ops[1], ins.data[1]) && ins.data[1][0] != 0) {
        copy_value(ins);
        return E_DB_OK;
    }
    const char* d = ins.data[2];
    if (null_at(m, d)) return bad(run, "ASSERT p2 NULL", __LINE__);
    if (mdt == DB_VCH_TYPE) {
        // The room for text is the operand's length less the null byte and the two-byte count. A
        // nullable operand of length 12 has room for 9 characters, so a stored count of 20 is cut
        // to 9 and the message is never read past its operand.
        const i4 room = m.opr_len - (nullable(m) ? 1 : 0) - 2;
        i4 n = ld<u_i2>(d, 0);
        if (n > room) n = room < 0 ? 0 : room;
        return aduErrorFcn(run.scb, kAssertText, "adeinline", __LINE__, 2, n, d + 2);
    }
    i4 n = 0;
    // This hook receives its operands with null bytes, so the width is worked out here. A length
    // that is no integer width leaves n at 0, which still goes through the class test below.
    switch (m.opr_len - (nullable(m) ? 1 : 0)) {
    case 8: n = static_cast<i4>(ld<i8>(d, 0)); break;
    case 4: n = ld<i4>(d, 0); break;
    case 2: n = ld<i2>(d, 0); break;
    case 1: n = static_cast<i1>(d[0]); break;
    default: break;
    }
    // Only numbers of class error or severe are reported under their own number. For the others n
    // is sent as a parameter, with 4 as its length in bytes.
    if (adu_status_class(n) != E_DB_ERROR && adu_status_class(n) != E_DB_SEVERE)
        return aduErrorFcn(run.scb, E_AD1025_UNKNOWN_ERROR, "adeinline", __LINE__, 2, 4, &n);
    return aduErrorFcn(run.scb, n, "adeinline", __LINE__, 0);
}

// qz_row_count(a, b): 0 when b is 1, else a + 1, into op 0 and back into
// op 1 so that op 1 counts rows across calls.
bool get_count(const ADE_CX_OPERAND& o, const char* d, i4* v, bool* overflow) {
    *overflow = false;
    // Lengths here are those of the bare value, as checked() has removed the null byte. Only the
    // 8-byte form can exceed an i4, and then v holds a truncated number, so callers must look at
    // overflow before using it.
    switch (o.opr_len) {
    case 1: *v = static_cast<i1>(d[0]); return true;
    case 2: *v = ld<i2>(d, 0); return true;
    case 4: *v = ld<i4>(d, 0); return true;
    case 8: {
        const i8 w = ld<i8>(d, 0);
        *overflow = w < INT32_MIN || w > INT32_MAX;
        *v = static_cast<i4>(w);
        return true;
    }
    default: return false;
    }
}

DB_STATUS row_count(Run& run, const Instr& ins, Flow&) {
    i4 a = 0, b = 0;
    bool ovf = false;
    if (!get_count(ins.ops[1], ins.data[1], &a, &ovf)) return bad(run, "rowcount p1 length", __LINE__);
    if (ovf) return bad(run, "rowcount p1 overflow", __LINE__);
    if (!get_count(ins.ops[2], ins.data[2], &b, &ovf)) return bad(run, "rowcount p2 length", __LINE__);
    if (ovf) return bad(run, "rowcount p2 overflow", __LINE__);
    // The sum is made in i8, so a count of 2147483647 goes to 2147483648 without overflowing. With
    // a = 4, b = 1 starts again at 0 and any other b gives 5.
    const i8 v = b == 1 ? 0 : static_cast<i8>(a) + 1;
    auto fits = [](i4 len) { return len == 1 || len == 2 || len == 4 || len == 8; };
    // Both output lengths are checked before the first store, so a rejected instruction leaves the
    // counter in op 1 unchanged.
    if (!fits(ins.ops[0].opr_len)) return bad(run, "rowcount output0 length", __LINE__);
    if (!fits(ins.ops[1].opr_len)) return bad(run, "rowcount output1 length", __LINE__);
    put_int(ins.ops[0], ins.data[0], v);
    put_int(ins.ops[1], ins.data[1], v);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Session information and query constants.

DB_STATUS zero_stat(Run&, const Instr& ins, Flow&) {
    // Stores a four-byte integer 0, so op 0 has to be an i4.
    st(ins.data[0], 0, i4{0});
    return E_DB_OK;
}

DB_STATUS query_constant(Run& run, const Instr& ins, Flow&) {
    i4 slot;
    switch (ins.icode) {
    case 194: case 442: slot = 0; break;
    case 197: slot = 1; break;
    case 198: slot = 2; break;
    case 199: slot = 3; break;
    case 200: slot = 4; break;
    case 201: slot = 5; break;
    // The ids 1233 to 1237 follow one another and map to slots 6 to 10; for example 1235 - 1233 +
    // 6 = 8. An id added to the table without its own case would also land here and index
    // srv_query_constants by this formula.
    default: slot = ins.icode - 1233 + 6; break;  // current_date .. local_timestamp
    }
    DB_VALUE_DESC res = desc_of(ins.ops[0], ins.data[0]);
    return adu_dbconst(run.scb, &Adf_globs->srv_query_constants[slot], &res);
}

DB_STATUS session_info(Run& run, const Instr& ins, Flow&) {
    const char* name;
    switch (ins.icode) {
    case 210: name = "_version"; break;
    case 211: name = "dba"; break;
    case 212: name = "username"; break;
    case 596: name = "system_user"; break;
    case 618: name = "session_user"; break;
    default: name = "initial_user"; break;
    }
    // The answer is a varchar of 40 bytes: a two-byte count and up to 38 characters.
    constexpr i4 kAnswer = 40;
    // The request buffer has room for a two-byte count and 16 characters. The longest names above
    // have 12, and a longer one than 16 would overrun it.
    char req[2 + 16] = {}, answer[kAnswer] = {};
    const u_i2 n = static_cast<u_i2>(std::strlen(name));
    st(req, 0, n);
    std::memcpy(req + 2, name, n);
    // The descriptor's length covers the count and the name only, so "dba" gives 2 + 3 = 5 and not
    // the size of the buffer.
    DB_VALUE_DESC rq{req, 2 + n, DB_VCH_TYPE, 0, -1};
    DB_VALUE_DESC tmp{answer, kAnswer, DB_VCH_TYPE, 0, -1};
    DB_STATUS s = adu_dbmsinfo(run.scb, &rq, &tmp);
    if (s != E_DB_OK && s != E_DB_WARN) return s;
    DB_VALUE_DESC res = desc_of(ins.ops[0], ins.data[0]);
    // The answer is a varchar, while op 0 has its own type and length, so the value is converted
    // into it rather than copied.
    return adu_ascii(run.scb, &tmp, &res);
}

DB_STATUS unorm_fn(Run& run, const Instr& ins, Flow&) { return unorm(run.scb, ins); }

// ---------------------------------------------------------------------------
// The table: fi id, code, and the operator mask of a comparison.

struct Entry {
    i2 fi;
    Hook hook;
    i4 aux;
};

constexpr i4 kEq = kEqual, kNe = kLess | kGreater, kLt = kLess, kLe = kLess | kEqual, kGt = kGreater,
             kGe = kGreater | kEqual;

// The ids must be given in the order =, <>, <, <=, >, >=, which is not their numerical order. In
// the cmp_int row the third id, 46, is therefore <, and the fourth, 22, is <=.
#define QZ_CMP6(h, eq, ne, lt, le, gt, ge) \
    {eq, h, kEq}, {ne, h, kNe}, {lt, h, kLt}, {le, h, kLe}, {gt, h, kGt}, {ge, h, kGe}

// The order of the rows does not matter, since make_index() places each one by its id. If an id
// were listed twice, the later row would win.
constexpr Entry kEntries[] = {
    QZ_CMP6(cmp_int, 6, 14, 46, 22, 30, 38),
    QZ_CMP6(cmp_dec, 510, 511, 515, 512, 513, 514),
    QZ_CMP6(cmp_flt, 3, 11, 43, 19, 27, 35),
    QZ_CMP6(cmp_flt, 4, 12, 44, 20, 28, 36),
    QZ_CMP6(cmp_flt, 5, 13, 45, 21, 29, 37),
    QZ_CMP6(cmp_bool, 1425, 1426, 1430, 1427, 1428, 1429),
    {516, is_null, 0}, {1431, is_null, 0}, {517, is_not_null, 0}, {1432, is_not_null, 0},
    {1357, is_routine, 0}, {1358, is_routine, 0}, {1359, is_routine, 0}, {1360, is_routine, 0},
    {1361, is_routine, 0}, {1362, is_routine, 0}, {1418, is_routine, 0}, {1419, is_routine, 0},
    {1420, is_routine, 0}, {1421, is_routine, 0},
    {895, qz_true, 0}, {894, qz_false, 0},
    {50, int_arith, 0}, {57, int_arith, 0}, {60, int_arith, 0}, {67, int_arith, 0}, {169, int_arith, 0},
    {76, int_unary, 0}, {79, int_unary, 0}, {112, int_unary, 0},
    {1312, sign_of, 0}, {1313, sign_of, 0}, {1314, sign_of, 0},
    {49, flt_arith, 0}, {56, flt_arith, 0}, {59, flt_arith, 0}, {66, flt_arith, 0}, {521, flt_arith, 0},
    {410, flt_arith, 0}, {526, flt_arith, 0}, {412, flt_arith, 0}, {522, flt_arith, 0}, {527, flt_arith, 0},
    {411, flt_arith, 0}, {413, flt_arith, 0}, {73, flt_arith, 0},
    {75, flt_unary, 0}, {78, flt_unary, 0}, {111, flt_unary, 0},
    {518, dec_arith, 0}, {519, dec_arith, 0}, {520, dec_arith, 0}, {525, dec_arith, 0}, {524, dec_arith, 0},
    {529, dec_arith, 0}, {523, dec_arith, 0}, {528, dec_arith, 0},
    {530, dec_unary, 0}, {531, dec_unary, 0}, {538, dec_unary, 0},
    {1474, singlechk, 0}, {1476, assert_fn, 0}, {1477, assert_fn, 0}, {595, row_count, 0},
    {202, zero_stat, 0}, {203, zero_stat, 0}, {204, zero_stat, 0}, {205, zero_stat, 0}, {206, zero_stat, 0},
    {207, zero_stat, 0}, {208, zero_stat, 0}, {209, zero_stat, 0},
    {194, query_constant, 0}, {442, query_constant, 0}, {197, query_constant, 0}, {198, query_constant, 0},
    {199, query_constant, 0}, {200, query_constant, 0}, {201, query_constant, 0}, {1233, query_constant, 0},
    {1234, query_constant, 0}, {1235, query_constant, 0}, {1236, query_constant, 0}, {1237, query_constant, 0},
    {210, session_info, 0}, {211, session_info, 0}, {212, session_info, 0}, {596, session_info, 0},
    {618, session_info, 0}, {651, session_info, 0},
    {1388, unorm_fn, 0}, {1389, unorm_fn, 0},
    // Strings: adestr.cpp.
    {1, str_compare, 0}, {9, str_compare, 0}, {41, str_compare, 0}, {17, str_compare, 0}, {25, str_compare, 0},
    {33, str_compare, 0}, {234, str_compare, 0}, {236, str_compare, 0}, {244, str_compare, 0},
    {238, str_compare, 0}, {240, str_compare, 0}, {242, str_compare, 0}, {235, str_compare, 0},
    {237, str_compare, 0}, {245, str_compare, 0}, {239, str_compare, 0}, {241, str_compare, 0},
    {243, str_compare, 0}, {0, str_compare, 0}, {8, str_compare, 0}, {40, str_compare, 0}, {16, str_compare, 0},
    {24, str_compare, 0}, {32, str_compare, 0}, {983, str_compare, 0}, {982, str_compare, 0},
    {986, str_compare, 0}, {990, str_compare, 0}, {991, str_compare, 0}, {987, str_compare, 0},
    {985, str_compare, 0}, {984, str_compare, 0}, {988, str_compare, 0}, {992, str_compare, 0},
    {993, str_compare, 0}, {989, str_compare, 0}, {1347, str_compare, 0}, {1348, str_compare, 0},
    {1349, str_compare, 0}, {1352, str_compare, 0}, {1351, str_compare, 0}, {1350, str_compare, 0},
    {246, str_like, 0}, {247, str_like, 0}, {248, str_like, 0}, {249, str_like, 0}, {1000, str_like, 0},
    {1376, str_like, 0}, {1378, str_like, 0}, {250, str_like, 0}, {251, str_like, 0}, {252, str_like, 0},
    {253, str_like, 0}, {1001, str_like, 0}, {1377, str_like, 0}, {1379, str_like, 0},
    {1392, str_patcomp, 0}, {1393, str_patcomp, 0}, {1394, str_patcomp, 0},
    // Aggregates: adeagg.cpp.
    {90, agg_count, 0}, {396, agg_count, 0}, {81, agg_any, 0},
    {87, agg_avg, 0}, {88, agg_avg, 0}, {89, agg_avg, 0}, {533, agg_avg, 0},
    {108, agg_sum, 0}, {109, agg_sum, 0}, {110, agg_sum, 0}, {537, agg_sum, 0},
    {464, agg_date, 0}, {465, agg_date, 0},
    {97, agg_minmax, 0}, {98, agg_minmax, 0}, {99, agg_minmax, 0}, {100, agg_minmax, 0},
    {103, agg_minmax, 0}, {104, agg_minmax, 0}, {105, agg_minmax, 0}, {106, agg_minmax, 0},
    {96, agg_minmax, 0}, {101, agg_minmax, 0}, {262, agg_minmax, 0}, {263, agg_minmax, 0},
    {1032, agg_minmax, 0}, {1033, agg_minmax, 0}, {102, agg_minmax, 0}, {107, agg_minmax, 0},
    {264, agg_minmax, 0}, {265, agg_minmax, 0}, {1034, agg_minmax, 0}, {1035, agg_minmax, 0},
    {481, agg_minmax, 0}, {500, agg_minmax, 0}, {482, agg_minmax, 0}, {501, agg_minmax, 0},
    {535, agg_minmax, 0}, {536, agg_minmax, 0},
    {844, agg_stat, 0}, {845, agg_stat, 0}, {846, agg_stat, 0}, {847, agg_stat, 0},
    {1463, agg_singleton, 0},
    {124, math, 1}, {1308, math, 2}, {1310, math, 3}, {120, math, 4}, {166, math, 5}, {179, math, 6},
    {1309, math, 7}, {182, math, 8}, {134, math, 9}, {1311, math, 0}, {1315, math, 0},
};

#undef QZ_CMP6

// The position is the aux value of the math rows, so the two lists must be changed together: id
// 120 has aux 4 and calls MHatan. Entry 0 is null because aux 0 means no routine.
constexpr f8 (*kMath[])(f8) = {nullptr, MHcos, MHacos, MHtan, MHatan, MHln, MHsin, MHasin, MHsqrt, MHexp};

// One more than the highest id the index can hold. A table row with a larger id would index past
// the arrays during constant evaluation, which the compiler rejects.
constexpr i4 kMaxInline = 1500;

// Indexed directly by fi id. A null hook marks an id that is not performed inline; 0 cannot serve
// as that mark, because it is a valid id.
struct Index {
    std::array<Hook, kMaxInline> hook{};
    std::array<i1, kMaxInline> aux{};
};

// Operands an instance reads: its arguments, and its result unless it is a
// comparison or predicate that only sets the state.
constexpr i4 operands_of(Hook h) {
    if (h == qz_true || h == qz_false) return 0;
    if (h == zero_stat || h == query_constant || h == session_info) return 1;
    if (h == is_null || h == is_not_null || h == is_routine) return 1;
    if (h == singlechk || h == unorm_fn) return 2;
    if (h == cmp_int || h == cmp_dec || h == cmp_flt || h == cmp_bool) return 2;
    if (h == str_compare || h == str_like || h == str_patcomp) return 2;
    if (h == agg_count || h == agg_any) return 1;
    if (h == agg_sum || h == agg_minmax) return 2;
    if (h == agg_stat) return 4;
    if (h == int_unary || h == sign_of || h == flt_unary || h == dec_unary) return 2;
    // The fallback covers the binary arithmetic and the other three-operand instances. A new hook
    // that reads a different number needs its own line above, or checked() will demand or copy the
    // wrong number of operands.
    return 3;
}

// Runs at compile time, so the index needs no start-up code and is constant data afterwards.
constexpr Index make_index() {
    Index x;
    for (const Entry& e : kEntries) {
        x.hook[static_cast<size_t>(e.fi)] = e.hook;
        x.aux[static_cast<size_t>(e.fi)] = static_cast<i1>(e.aux);
    }
    return x;
}

constexpr Index kIndex = make_index();

// The image is outside input: an instruction with fewer operands than its
// instance reads ends the run (math functions other than atan2 read two).
DB_STATUS checked(Run& run, const Instr& ins, Flow& flow) {
    // The id is used without a range test, which relies on this function being reached through
    // ade_inline_hook() for the same id.
    const Hook h = kIndex.hook[static_cast<size_t>(ins.icode)];
    i4 need = operands_of(h);
    // The count given by operands_of() is per hook, but some hooks serve ids with different needs.
    // For math it is 1 for the constant, 2 for one argument and 3 only for 1315; id 465 reads one
    // operand fewer than its hook's default of 3.
    if (h == math && ins.icode != 1315) need = ins.icode == 1311 ? 1 : 2;
    if (ins.icode == 465) need = 2;
    if (ins.nops < need)
        return aduErrorFcn(run.scb, E_AD9998_INTERNAL_ERROR, "adeinline", __LINE__, 2, 9, "adex nops");
    // These hooks get the instruction untouched because they look at the null byte themselves or
    // pass the operand on with it. A new hook that does so must be added here; otherwise it sees
    // only positive datatypes and takes every value as not nullable.
    if (h == is_null || h == is_not_null || h == is_routine || h == singlechk || h == assert_fn || h == unorm_fn ||
        h == agg_stat || h == agg_singleton)
        return h(run, ins, flow);
    // The null pre-instruction has dealt with NULLs: the values are read
    // without their null bytes.
    ADE_CX_OPERAND ops[4];
    // The descriptors are changed in a local copy, so the instruction's own operands keep their
    // nullable form. A nullable i4 arrives with a negative datatype and length 5 and leaves with
    // the positive one and length 4, which is what the switches on opr_len expect.
    for (i4 i = 0; i < need; ++i) {
        ops[i] = ins.ops[i];
        if (ops[i].opr_dt < 0) {
            ops[i].opr_dt = static_cast<i2>(-ops[i].opr_dt);
            --ops[i].opr_len;
        }
    }
    // The data pointers are shared, since the value starts at the same address with or without a
    // trailing null byte. The operand count becomes need, as only that many descriptors were
    // filled in.
    const Instr bare{ins.off, ins.icode, need, ops, ins.data};
    return h(run, bare, flow);
}

// Valid only for ids whose row carries a mask; other rows give 0 or an unrelated index.
i4 mask_of(i4 fi) { return kIndex.aux[static_cast<size_t>(fi)]; }
f8 (*math_of(i4 fi))(f8) { return kMath[kIndex.aux[static_cast<size_t>(fi)]]; }

}  // namespace

namespace ade {
Hook ade_inline_hook(i4 fi) {
    // Every inline id gets the same entry point, checked(), which finds the actual routine again
    // from the instruction's id. A null return tells the caller that the id is not performed here.
    return fi >= 0 && fi < kMaxInline && kIndex.hook[static_cast<size_t>(fi)] != nullptr ? checked : nullptr;
}
}  // namespace ade
