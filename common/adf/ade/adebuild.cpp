// The compiled-expression builder: begin, instructions with their null
// pre-instructions and copy merging, constants, labels, base renumbering,
// the end with its post-optimisation, the space estimate and enquiries.
//
// Everything is written into the caller's buffer; the builder keeps no state
// of its own and never allocates. Every check of an instruction runs before
// anything is written, so a refused instruction leaves the image unchanged.
#include <cstring>
#include <initializer_list>

#include "cl/hdr/nm.h"
#include "common/adf/ade/adeint.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"

using namespace ade;

namespace {

constexpr const char* kFile = "adecompile";
// Upper bound for the estimate that ade_cx_space hands back; a larger computed size is reported as
// exactly this many bytes.
constexpr i4 kSpaceCap = 16000;

DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) {
    return aduErrorFcn(scb, number, kFile, line, 0);
}

// The 2 after the line number counts variadic arguments, not parameters: the message has one
// parameter, given as its length followed by its text.
DB_STATUS not_compiling(ADF_SESSION_BLOCK* scb, i4 line) {
    return aduErrorFcn(scb, E_AD550C_COMP_NOT_IN_PROG, kFile, line, 2,
                       static_cast<i4>(std::strlen(SystemLocationSubdirectory)),
                       SystemLocationSubdirectory);
}

// Operand checks ---------------------------------------------------------

// Datatype known and length valid (-1 and -2 pass).
DB_STATUS checked(ADF_SESSION_BLOCK* scb, const ADE_CX_OPERAND& o) {
    // The sign of a datatype only marks it nullable, so every table lookup and type comparison
    // here works on the absolute value.
    const i4 a = absdt(o.opr_dt);
    // Three separate id ranges are folded into one index table. Type 30 uses row 30, 8192 becomes
    // 8192 - 8064 = 128, and 16384 becomes 16384 - 16128 = 256. An id in a gap, such as 200, gives
    // 200 - 8064 = -7864 and is refused by the lower bound.
    const i4 row = a <= 127 ? a : a <= 8319 ? a - 8064 : a - 16128;
    if (row < 1 || row >= ADI_DT_INDEX_SLOTS || Adf_globs == nullptr ||
        Adf_globs->srv_dt_index[row] == nullptr)
        return report(scb, E_AD2004_BAD_DTID, __LINE__);
    if (o.opr_len == ADE_LEN_UNKNOWN || o.opr_len == ADE_LEN_LONG) return E_DB_OK;
    // The descriptor has no data pointer because no value exists yet at this point; only type,
    // length, precision and collation are there to be judged.
    DB_VALUE_DESC dv{nullptr, o.opr_len, o.opr_dt, o.opr_prec, o.opr_collID};
    return adc_lenchk(scb, 0, &dv, nullptr);
}

// The offset suits the datatype's natural alignment.
bool aligned(const ADE_CX_OPERAND& o) {
    // The unsigned cast keeps the remainder non-negative, so the tests below need no case for
    // negative offsets.
    const u_i4 off = static_cast<u_i4>(o.opr_offset);
    switch (absdt(o.opr_dt)) {
    case 3: case 4: case 6: case 7: case 8: case 9: case 18: case 19: case 33: case 34:
        return off % 4 == 0;
    case 10: case 20: case 23: case 32:
        return true;
    case 21: case 24: case 26: case 27: case 37: case 41:
        return off % 2 == 0;
    // These types align to their own width, at most 8. A nullable value of length 9 loses its null
    // byte and needs a multiple of 8; length 5 gives 4. An unknown length comes out zero or
    // negative and accepts any offset, which also keeps zero out of the modulo.
    case 30: case 31: {
        i4 w = o.opr_dt < 0 ? o.opr_len - 1 : o.opr_len;
        if (w > 8) w = 8;
        return w <= 0 || off % static_cast<u_i4>(w) == 0;
    }
    // A type not listed above gets the strictest rule, so a new type with a looser need has to be
    // added to a case or its operands will be refused at offsets such as 4.
    default:
        return off % 8 == 0;
    }
}

bool aligned8(const ADE_CX_OPERAND& o) { return static_cast<u_i4>(o.opr_offset) % 8 == 0; }

// The only place that writes the caller's bad-operand cell. Other refusals leave it as it was, so
// the caller can rely on it only after E_AD5505_UNALIGNED.
DB_STATUS misaligned(ADF_SESSION_BLOCK* scb, i4 k, i4* bad_op, i4 line) {
    if (bad_op != nullptr) *bad_op = k;
    return report(scb, E_AD5505_UNALIGNED, line);
}

// Checked and aligned; `k` names the operand for the bad-operand cell.
DB_STATUS check_align(ADF_SESSION_BLOCK* scb, const ADE_CX_OPERAND& o, i4 k, i4* bad_op) {
    // The type is checked first so that an unknown datatype is reported as such, and not as a
    // misalignment under the default rule of aligned().
    if (DB_STATUS s = checked(scb, o); s != E_DB_OK) return s;
    return aligned(o) ? E_DB_OK : misaligned(scb, k, bad_op, __LINE__);
}

// Looks at the offset alone, whatever the datatype says. A case that also cares about the type has
// to call checked() itself, as ADE_TM_CONVERT does.
DB_STATUS check_align8(ADF_SESSION_BLOCK* scb, const ADE_CX_OPERAND& o, i4 k, i4* bad_op) {
    return aligned8(o) ? E_DB_OK : misaligned(scb, k, bad_op, __LINE__);
}

// Pseudo-operations ------------------------------------------------------

// Validates a pseudo-operation by its table row; sets its null code. A
// wrong count is 0x25502, a wrong segment 0x25501.
DB_STATUS check_pseudo(ADF_SESSION_BLOCK* scb, i2 icode, i4 seg, i4 n, ADE_CX_OPERAND* ops,
                       i4* bad_op, i2* null_code, bool* known) {
    *known = true;
    *null_code = ADE_NULL_NONE;
    // The conditional evaluates report() only on failure, so a passing test raises nothing. Each
    // case below tests the count before it indexes ops, which keeps a short operand array from
    // being read past its end.
    auto count = [&](bool ok) { return ok ? E_DB_OK : report(scb, E_AD5502_WRONG_NUM_OPRS, __LINE__); };
    auto in_seg = [&](i4 want) { return seg == want ? E_DB_OK : report(scb, E_AD5501_SEG_DOES_NOT_MATCH, __LINE__); };
    DB_STATUS s = E_DB_OK;
    switch (icode) {
    case ADE_AND: case ADE_OR: case ADE_NOT: case ADE_PAD_ON: case ADE_PAD_OFF: case ADE_PAD_TOGGLE:
        return count(n == 0);
    case ADE_COPY: case ADE_NULL_CHECK: case ADE_MAKE_DATADESC: case ADE_MAKE_VALDESC:
        return count(n == 2);
    // The null code set here is only a request. plan_null_pre later drops it when nothing is
    // nullable, or turns it into ADE_NULL_REJECT or ADE_NULL_CLEAR to suit the result.
    case ADE_COPY_NULLABLE:
        *null_code = ADE_NULL_RESULT;
        return count(n == 2);
    case ADE_COPY_SKIP_NULL:
        *null_code = ADE_NULL_SKIP;
        return count(n == 2);
    case ADE_UNORM:
        *null_code = ADE_NULL_RESULT;
        if ((s = count(n == 2)) != E_DB_OK) return s;
        if (!aligned(ops[0])) return misaligned(scb, 0, bad_op, __LINE__);
        if (!aligned(ops[1])) return misaligned(scb, 1, bad_op, __LINE__);
        return E_DB_OK;
    case ADE_AGG_BEGIN: case ADE_AGG_CLEAR:
        if ((s = count(n == 1)) != E_DB_OK || (s = in_seg(ADE_SEG_AGG_INIT)) != E_DB_OK) return s;
        if ((s = check_align8(scb, ops[0], 0, bad_op)) != E_DB_OK) return s;
        // This changes the caller's own operand, not a copy. ade_instr_gen stores from the same
        // array, so the zero length reaches the image as well and stays visible to the caller
        // afterwards.
        ops[0].opr_len = 0;
        return E_DB_OK;
    case ADE_AGG_NEXT:
        *null_code = ADE_NULL_SKIP;
        if ((s = count(n == 2)) != E_DB_OK || (s = in_seg(ADE_SEG_MAIN)) != E_DB_OK) return s;
        if ((s = check_align(scb, ops[1], 1, bad_op)) != E_DB_OK) return s;
        if ((s = check_align8(scb, ops[0], 0, bad_op)) != E_DB_OK) return s;
        ops[0].opr_len = 0;
        return E_DB_OK;
    case ADE_AGG_END: case ADE_AGG_END_NULL: case ADE_AGG_END_BY_ID:
        if ((s = count(n == (icode == ADE_AGG_END_BY_ID ? 3 : 2))) != E_DB_OK ||
            (s = in_seg(ADE_SEG_AGG_FINISH)) != E_DB_OK)
            return s;
        if ((s = check_align(scb, ops[0], 0, bad_op)) != E_DB_OK) return s;
        if ((s = check_align8(scb, ops[1], 1, bad_op)) != E_DB_OK) return s;
        ops[1].opr_len = 0;
        return E_DB_OK;
    case ADE_VLT_ALLOC:
        if ((s = count(n >= 2)) != E_DB_OK || (s = in_seg(ADE_SEG_VLT_SETUP)) != E_DB_OK) return s;
        // Starts at 1: operand 0 is left unexamined here. The limit on how many of these an image
        // may hold is kept in ade_instr_gen, which has the header at hand.
        for (i4 k = 1; k < n; ++k)
            if ((s = check_align(scb, ops[k], k, bad_op)) != E_DB_OK) return s;
        return E_DB_OK;
    case ADE_KEY_BUILD: {
        if ((s = count(n == 5)) != E_DB_OK) return s;
        if (absdt(ops[0].opr_dt) != DB_INT_TYPE) return report(scb, E_AD5507_BAD_DTID_FOR_KEYBLD, __LINE__);
        if (ops[0].opr_len != 2) return report(scb, E_AD5508_BAD_DTLEN_FOR_KEYBLD, __LINE__);
        if (!aligned(ops[0])) return misaligned(scb, 0, bad_op, __LINE__);
        for (i4 k = 1; k <= 2; ++k)
            if ((s = check_align(scb, ops[k], k, bad_op)) != E_DB_OK) return s;
        // Operand 4 is not a value. Its datatype field carries the operator id and its length
        // field a flag from 1 to 3, so it must never go through checked() or aligned().
        const i2 opid = ops[4].opr_dt;
        static constexpr i2 keyops[] = {0, 6, 7, 8, 9, 10, 45, 46, 80, 81, 117};
        bool ok = false;
        for (i2 k : keyops) ok = ok || k == opid;
        if (!ok) return report(scb, E_AD3002_BAD_KEYOP, __LINE__);
        // With operators 45 and 46 operand 3 is not examined, so the caller may leave it unset for
        // them.
        if (opid != 45 && opid != 46 && (s = check_align(scb, ops[3], 3, bad_op)) != E_DB_OK) return s;
        if (ops[4].opr_len < 1 || ops[4].opr_len > 3)
            return report(scb, E_AD5509_BAD_RANGEKEY_FLAG, __LINE__);
        return E_DB_OK;
    }
    case ADE_KEY_COMPARE: case ADE_SORT_COMPARE:
        if ((s = count(n == 2)) != E_DB_OK) return s;
        for (i4 k = 0; k < 2; ++k)
            if ((s = check_align(scb, ops[k], k, bad_op)) != E_DB_OK) return s;
        return E_DB_OK;
    case ADE_PM_ENCODE:
        if ((s = count(n == 1)) != E_DB_OK) return s;
        return check_align(scb, ops[0], 0, bad_op);
    case ADE_SET_ESCAPE: {
        if ((s = count(n == 1 || n == 2)) != E_DB_OK) return s;
        const i4 t = absdt(ops[0].opr_dt);
        if (t != DB_CHA_TYPE && t != DB_NCHR_TYPE) return report(scb, E_AD5510_BAD_DTID_FOR_ESCAPE, __LINE__);
        if (ops[0].opr_len > 2) return report(scb, E_AD5511_BAD_DTLEN_FOR_ESCAPE, __LINE__);
        if (n == 2) {
            if (absdt(ops[1].opr_dt) != DB_INT_TYPE) return report(scb, E_AD5512_BAD_DTID_FOR_PATFLAGS, __LINE__);
            if (ops[1].opr_len != 2) return report(scb, E_AD5513_BAD_DTLEN_FOR_PATFLAGS, __LINE__);
        }
        return E_DB_OK;
    }
    case ADE_TM_CONVERT:
        if ((s = count(n == 2)) != E_DB_OK) return s;
        if ((s = checked(scb, ops[1])) != E_DB_OK) return s;
        return check_align8(scb, ops[1], 1, bad_op);
    case ADE_REDEEM:
        if ((s = count(n == 3)) != E_DB_OK) return s;
        if (ops[0].opr_len != ADE_LEN_LONG) return report(scb, E_AD5504_BAD_RESULT_LEN, __LINE__);
        return check_align8(scb, ops[1], 1, bad_op);
    case ADE_BRANCH_UNLESS_TRUE: case ADE_BRANCH_IF_TRUE: case ADE_BRANCH: case ADE_BRANCH_RESET:
        return count(n == 1);
    case ADE_AVG_END: case ADE_AVG_END_KEEP: case ADE_SINGLETON:
        if ((s = count(n == 3)) != E_DB_OK) return s;
        return check_align8(scb, ops[0], 0, bad_op);
    case ADE_IN_LIST: case ADE_NOT_IN_LIST: {
        if ((s = count(n >= 2)) != E_DB_OK) return s;
        // Misalignment is remembered and reported after the loop, so a bad type or length in any
        // operand takes precedence. When several are misaligned the last one is named: with
        // operands 1 and 3 off, the cell receives 3.
        i4 bad = -1;
        for (i4 k = 0; k < n; ++k) {
            if ((s = checked(scb, ops[k])) != E_DB_OK) return s;
            if (!aligned(ops[k])) bad = k;
        }
        return bad < 0 ? E_DB_OK : misaligned(scb, bad, bad_op, __LINE__);
    }
    case ADE_STORE_STATE: {
        if ((s = count(n == 1)) != E_DB_OK) return s;
        if (absdt(ops[0].opr_dt) != DB_BOO_TYPE) return report(scb, E_AD5514_BAD_DTID_FOR_STATE, __LINE__);
        // One byte for the value, and one more for the null byte when the type is nullable.
        if (ops[0].opr_len != (ops[0].opr_dt < 0 ? 2 : 1))
            return report(scb, E_AD5515_BAD_DTLEN_FOR_STATE, __LINE__);
        return E_DB_OK;
    }
    default:
        *known = false;
        return E_DB_OK;
    }
}

// Function instances ----------------------------------------------------

// The operand matches the declared type of the instance: the same type,
// any type, a member of the declared family, or a type added at run time
// (beyond 8191), whose instances the caller vouches for.
bool type_matches(i2 dt, i2 declared) {
    const i4 a = absdt(dt);
    if (a == declared || declared == DB_ALL_TYPE || a > 8191) return true;
    // Reached only for ids up to 8191. A family of 0 means the type belongs to none; without the
    // test for it, such a type would match a declared type of 0.
    const ADI_DT_ROW* row = adi_dtrow(static_cast<i2>(a));
    return row != nullptr && row->dt_family != 0 && row->dt_family == declared;
}

// Numbered like the operands of a function, where 0 is the result and arguments start at 1.
// Anything above 4 falls into the last case, so the caller has to stop at 4.
i2 declared_arg(const ADI_FI_ROW& r, i4 k) {
    switch (k) {
    case 1: return r.fi_dtarg1;
    case 2: return r.fi_dtarg2;
    case 3: return r.fi_dtarg3;
    default: return r.fi_dtarg4;
    }
}

DB_STATUS check_instance(ADF_SESSION_BLOCK* scb, i2 icode, i4 n, const ADE_CX_OPERAND* ops,
                         i4* bad_op, ADI_FI_ROW* fi) {
    const ADI_FI_ROW* row = nullptr;
    if (DB_STATUS s = adi_fidesc(scb, icode, &row); s != E_DB_OK) return s;
    const bool cmp = row->fi_type == ADI_COMPARISON;
    const bool agg = row->fi_type == ADI_AGG_FUNC;
    const bool ws = (row->fi_flags & ADI_F4_WORKSPACE) != 0;
    // A function needs its arguments, a result and perhaps a workspace: two arguments with a
    // workspace make 2 + 1 + 1 = 4 operands. A comparison has no result operand, so two arguments
    // make 2.
    const i4 want = row->fi_numargs + (cmp ? 0 : 1) + (ws ? 1 : 0);
    // Variable-argument instances take the wanted count as a minimum. Other aggregates pass with
    // any count, because their accumulators and counters come as extra operands; the rest must
    // match exactly.
    const bool count_ok = (row->fi_flags & ADI_F80_VARFI) ? n >= want : (agg || n == want);
    if (!count_ok || n < 0) return report(scb, E_AD5502_WRONG_NUM_OPRS, __LINE__);

    *fi = *row;
    // From here on the resolved types are written to the caller's copy in fi. The catalog row is
    // shared and const, and must keep its family types for the next instruction that uses it.
    if (row->fi_type == ADI_COERCION) {
        if (n < 2) return report(scb, E_AD5502_WRONG_NUM_OPRS, __LINE__);
        if (DB_STATUS s = adi_coerce_dtfamily_resolve(scb, row, ops[1].opr_dt, ops[0].opr_dt, fi);
            s != E_DB_OK)
            return s;
    } else {
        ADI_RSLV_REQUEST rq{};
        // Operand 0 of anything but a comparison is the result and takes no part in the
        // resolution, so the argument types begin at 1.
        const i4 first = cmp ? 0 : 1;
        for (i4 k = first; k < n && rq.rq_count < ADI_MAX_RSLV_ARGS; ++k)
            rq.rq_types[rq.rq_count++] = ops[k].opr_dt;
        i2 need = 0;
        if (DB_STATUS s = adi_need_dtfamily_resolve(scb, row, &rq, &need); s != E_DB_OK) return s;
        if (need != 0)
            if (DB_STATUS s = adi_dtfamily_resolve(scb, row, fi, &rq); s != E_DB_OK) return s;
    }
    for (i4 k = 0; k < n; ++k) {
        // The workspace is the last operand and has no datatype of the instance, so it is neither
        // type-checked nor aligned here.
        if (ws && k == n - 1) break;
        if (DB_STATUS s = check_align(scb, ops[k], k, bad_op); s != E_DB_OK) return s;
    }
    auto bad_type = [&] { return report(scb, E_AD5503_BAD_DTID_FOR_FIID, __LINE__); };
    if (cmp) {
        // A comparison's operands are its arguments, as many as the
        // instance takes (IS NULL one, qz_true none).
        if (fi->fi_numargs > 0 && !type_matches(ops[0].opr_dt, fi->fi_dtarg1)) return bad_type();
        if (fi->fi_numargs > 1 && !type_matches(ops[1].opr_dt, fi->fi_dtarg2)) return bad_type();
    } else if (agg) {
        // Types are compared only in the compact form of accumulator plus arguments. A
        // one-argument aggregate with 2 operands has operand 1 checked; with 3 or more, where
        // counts or further sums follow, nothing is compared.
        if (n <= fi->fi_numargs + 1) {
            if (n > 1 && !type_matches(ops[1].opr_dt, fi->fi_dtarg1)) return bad_type();
            if (n > 2 && !type_matches(ops[2].opr_dt, fi->fi_dtarg2)) return bad_type();
        }
    } else {
        if (n > 0 && !type_matches(ops[0].opr_dt, fi->fi_dtresult)) return bad_type();
        // The row declares at most four argument types. The k < n bound guards the array, and the
        // extra operands of a variable-argument instance are not compared with anything.
        for (i4 k = 1; k <= fi->fi_numargs && k <= 4 && k < n; ++k)
            if (!type_matches(ops[k].opr_dt, declared_arg(*fi, k))) return bad_type();
    }
    return E_DB_OK;
}

// Instances whose value depends on the moment or the session.
bool varying_fi(i2 fi) {
    switch (fi) {
    case 125: case 126: case 194: case 442: case 215: case 216: case 280: case 281:
    case 336: case 348: case 363: case 397:
        return true;
    default:
        return (fi >= 197 && fi <= 201) || (fi >= 1233 && fi <= 1237);
    }
}

// Null pre-instruction --------------------------------------------------

enum class ResultMode { none, nullable, not_nullable };

// For these codes ade_instr_gen stores operand 0 ahead of the nullable inputs. The layout has to
// agree with the size worked out in plan_null_pre, which adds 24 bytes for that operand unless the
// mode is none or the code is ADE_NULL_REJECT.
bool is_result_first(i2 code) {
    return code == ADE_NULL_RESULT || code == ADE_NULL_RESULT_UNKNOWN || code == ADE_NULL_AGG_SKIP ||
           code == ADE_NULL_CLEAR;
}

// Works out the pre-instruction: its code (ADE_NULL_NONE: none), size, the
// count k of nullable inputs from the first input s, and the result mode.
void plan_null_pre(i2 code, i2 icode, i4 seg, i4 fi_type, i4 n, const ADE_CX_OPERAND* ops,
                   i4* size, i2* out_code, i4* k_out, i4* s_out, ResultMode* r_out) {
    *out_code = ADE_NULL_NONE;
    *size = 0;
    if (code == ADE_NULL_NONE) return;
    ResultMode r = ResultMode::not_nullable;
    i4 s = 1;
    const bool pseudo = icode < 0;
    // A comparison has no result operand, so counting of nullable inputs starts at 0 and there is
    // no null byte to set.
    if (!pseudo && fi_type == ADI_COMPARISON) {
        s = 0;
        r = ResultMode::none;
    } else if (!pseudo && fi_type == ADI_AGG_FUNC) {
        r = code == ADE_NULL_AGG_SKIP ? (n > 0 && ops[0].opr_dt < 0 ? ResultMode::nullable : ResultMode::not_nullable)
                                      : ResultMode::none;
    } else {
        r = n > 0 && ops[0].opr_dt < 0 ? ResultMode::nullable : ResultMode::not_nullable;
    }
    i4 k = 0;
    for (i4 i = s; i < n; ++i)
        if (ops[i].opr_dt < 0) ++k;
    // Nothing can be null and there is no null byte to clear, so the instruction goes out alone. A
    // nullable result with only non-null inputs does continue, since its null byte still has to be
    // cleared.
    if (k == 0 && r != ResultMode::nullable) return;
    // In the finishing segment these instances set the result's null byte themselves. Without a
    // pre-instruction operand 0 keeps its negative type and full length, which is what agg_stat
    // looks at to find that byte.
    if (seg == ADE_SEG_AGG_FINISH && icode >= 844 && icode <= 847) return;
    // Nullable inputs with a result that cannot hold null must be rejected when a null arrives; a
    // nullable result whose inputs are never null needs only its null byte cleared. With two
    // nullable inputs and a nullable result the code stays, and the size is the header plus 24 * 2
    // + 24 = 72 bytes of operands.
    if (code == ADE_NULL_RESULT || code == ADE_NULL_RESULT_UNKNOWN || code == ADE_NULL_AGG_SKIP) {
        if (r == ResultMode::not_nullable) code = ADE_NULL_REJECT;
        else if (r == ResultMode::nullable && k == 0) code = ADE_NULL_CLEAR;
    }
    *out_code = code;
    *k_out = k;
    *s_out = s;
    *r_out = r;
    *size = round8(ADE_INSTR_HDR + 24 * k + (r != ResultMode::none && code != ADE_NULL_REJECT ? 24 : 0));
}

// Copy merging ------------------------------------------------------------

bool is_branch(i2 icode) { return icode <= ADE_BRANCH_UNLESS_TRUE && icode >= ADE_BRANCH_RESET; }

// The instruction before `target` in a chain starting at `from`, or -1.
i4 predecessor(const void* cx, i4 from, i4 target) {
    // Links are expected to lead forward only, so a link at or below the current offset, including
    // the closing -1, ends the search and no loop can form. A target that is itself the start has
    // no predecessor and also gives -1.
    for (i4 at = from; at >= 0;) {
        const i4 nx = load_ins(cx, at).ins_next;
        if (nx == target) return at;
        if (nx <= at) return -1;
        at = nx;
    }
    return -1;
}

// Folds a new copy (`nc`, two operands) into the segment's trailing run of
// copies. True when it was absorbed.
bool merge_copy(void* cx, ADE_CX& h, i4 seg, ADE_CX_OPERAND nc[2]) {
    ADE_CX_SEGMENT& sg = h.cx_seg[seg - 1];
    i4 hi_target = -1;
    i4 anchor = sg.seg_first;
    // First pass: finds the highest branch target and the last instruction that is not a copy.
    // That anchor bounds the trailing run, so the backward pass below never moves a copy across
    // other work.
    for (i4 at = sg.seg_first, steps = 0; at >= 0 && steps < sg.seg_count; ++steps) {
        const ADE_CX_INSTR in = load_ins(cx, at);
        if (is_branch(in.ins_icode)) {
            for (i4 k = 0; k < in.ins_nops && k < 2; ++k) {
                const i4 t = static_cast<i4>(load_opr(cx, at, k).opr_offset);
                if (t > hi_target) hi_target = t;
            }
        }
        if (in.ins_icode != ADE_COPY && in.ins_icode != ADE_UNLINKED) anchor = at;
        if (at == sg.seg_last) break;
        if (in.ins_next <= at) break;
        at = in.ins_next;
    }
    ADE_CX_OPERAND cur[2] = {nc[0], nc[1]};
    i4 absorber = -1;
    i4 visited = 0;
    for (i4 cand = sg.seg_last; cand >= 0 && visited < sg.seg_count; ++visited) {
        const ADE_CX_INSTR in = load_ins(cx, cand);
        if (in.ins_icode != ADE_COPY && in.ins_icode != ADE_UNLINKED) break;
        // An older copy below the highest branch target can be jumped over, while the copies at or
        // after the target still run. Joining across that line would lose bytes whenever the
        // branch is taken.
        if (visited > 0 && cand < hi_target) break;
        // The chain has no back links, so the previous instruction is found by a scan from the
        // anchor. At the anchor there is nothing further to visit.
        const i4 prev = cand == anchor ? -1 : predecessor(cx, anchor, cand);
        if (in.ins_icode == ADE_COPY && in.ins_nops == 2) {
            ADE_CX_OPERAND c0 = load_opr(cx, cand, 0);
            ADE_CX_OPERAND c1 = load_opr(cx, cand, 1);
            bool join = false;
            // Both source and destination must continue each other on the same bases. A copy of 8
            // bytes from offset 16 to 0 absorbs one of 4 bytes from 24 to 8, as 16 + 8 = 24 and 0
            // + 8 = 8, giving 12 bytes. The second test covers the new copy lying just below,
            // where both offsets move down to it.
            if (c0.opr_base == cur[0].opr_base && c1.opr_base == cur[1].opr_base) {
                if (c1.opr_offset + c0.opr_len == cur[1].opr_offset &&
                    c0.opr_offset + c0.opr_len == cur[0].opr_offset) {
                    join = true;
                } else if (cur[1].opr_offset + cur[0].opr_len == c1.opr_offset &&
                           cur[0].opr_offset + cur[0].opr_len == c0.opr_offset) {
                    c0.opr_offset = cur[0].opr_offset;
                    c1.opr_offset = cur[1].opr_offset;
                    join = true;
                }
            }
            if (join) {
                const i4 sum = c0.opr_len + cur[0].opr_len;
                c0.opr_len = sum;
                c1.opr_len = sum;
                store_opr(cx, cand, 0, c0);
                store_opr(cx, cand, 1, c1);
                if (absorber >= 0) {
                    // The earlier absorber is folded into this one: unlink it.
                    const ADE_CX_INSTR ab = load_ins(cx, absorber);
                    const i4 before = predecessor(cx, sg.seg_first, absorber);
                    if (before >= 0) st(cx, before + offsetof(ADE_CX_INSTR, ins_next), ab.ins_next);
                    // The instruction is marked as well as bypassed, because its bytes stay in the
                    // buffer unless they are the very last ones.
                    st(cx, absorber + offsetof(ADE_CX_INSTR, ins_icode), ADE_UNLINKED);
                    --sg.seg_count;
                    if (sg.seg_last == absorber) {
                        sg.seg_last = before;
                        // The space is given back only when the copy ends exactly at the used
                        // mark. Segments share one buffer, so an instruction of another segment
                        // may lie behind it.
                        if (absorber + instr_size(2) == h.cx_used) h.cx_used = absorber;
                    }
                } else {
                    st(cx, sg.seg_last + offsetof(ADE_CX_INSTR, ins_next), i4{-1});
                }
                // The grown copy now plays the part of the new one, so it can close a gap. With
                // copies at offsets 0 and 8 of 4 bytes each, a new one at 4 first joins the latter
                // to cover 4 to 11, then the former to cover 0 to 11, and the latter is unlinked.
                absorber = cand;
                cur[0] = c0;
                cur[1] = c1;
            }
        }
        if (cand == anchor) break;
        cand = prev;
    }
    return absorber >= 0;
}

}  // namespace

// ---------------------------------------------------------------------------

DB_STATUS ade_cx_space(ADF_SESSION_BLOCK* scb, i4 ninstrs, i4 nops, i4 nconsts, i4 const_bytes,
                       i4* space) {
    // A linear guess, not a bound. For SQL with 10 instructions, 20 operands and 2 constants of 16
    // bytes in all: 144 + 150 + 480 + 46 + 16 = 836, plus 10 * 0.5 * 80 = 400 and 20 * 0.25 * 56 =
    // 280, makes 1516 before round8.
    const f4 base = 144.0f + 15.0f * static_cast<f4>(ninstrs) + 24.0f * static_cast<f4>(nops) +
                    23.0f * static_cast<f4>(nconsts) + static_cast<f4>(const_bytes);
    const f4 f = scb->scb_query_language == static_cast<u_i4>(DB_SQL) ? 0.5f : 0.2f;
    const f4 est = base + static_cast<f4>(ninstrs) * f * 80.0f + static_cast<f4>(nops) * 0.25f * 56.0f;
    // The limit is applied while the estimate is still a float, so huge counts never reach the
    // conversion to i4, where they would not fit.
    if (!(est <= static_cast<f4>(kSpaceCap))) {
        *space = kSpaceCap;
    } else {
        const i4 whole = est < 0.0f ? 0 : static_cast<i4>(est);
        *space = round8(whole);
    }
    return E_DB_OK;
}

DB_STATUS ade_bgn_comp(ADF_SESSION_BLOCK* scb, void* cx, i4 size) {
    // The size has to cover the header before the header is even read, since load_hdr takes it
    // from the caller's buffer.
    if (size < ADE_CX_HDR_SIZE) return report(scb, E_AD5506_NO_SPACE, __LINE__);
    ADE_CX h = load_hdr(cx);  // keeps the bytes the builder does not write
    // The major version doubles as the state of the image. Generating instructions and constants
    // is refused unless it holds this value, and ade_end_comp replaces it.
    h.cx_version_major = ADE_CX_COMPILING;
    h.cx_version_minor = 0;
    h.cx_size = size;
    h.cx_used = ADE_CX_HDR_SIZE;
    h.cx_last_const = -1;
    for (ADE_CX_SEGMENT& s : h.cx_seg) {
        // An offset of -1 marks an empty segment; the linking code, the walks and the pointer
        // enquiries all test for a negative offset.
        s.seg_first = s.seg_last = -1;
        s.seg_count = 0;
        s.seg_flags = 0;
    }
    h.cx_const_count = 0;
    h.cx_vlt_count = 0;
    h.cx_hi_base = 0;
    h.cx_first_free_base = ADE_FIRST_FREE_BASE;
    store_hdr(cx, h);
    return E_DB_OK;
}

// Checks the instruction, plans its null pre-instruction, tries to merge a plain copy, then links
// and stores. The header is worked on as a local copy and stored at the end. The caller's ops may
// change: some lengths become 0, and a label's offset moves to head its chain.
DB_STATUS ade_instr_gen(ADF_SESSION_BLOCK* scb, void* cx, i2 icode, i4 seg, i4 nops,
                        ADE_CX_OPERAND* ops, i4* varying, i4* bad_op) {
    const bool nomerge = icode == ADE_COPY_NOMERGE;
    // The image holds an ordinary ADE_COPY either way; the separate code only stops this copy from
    // being folded into the ones before it.
    if (nomerge) icode = ADE_COPY;
    ADE_CX h = load_hdr(cx);
    if (h.cx_version_major != ADE_CX_COMPILING) return not_compiling(scb, __LINE__);
    if (seg < 1 || seg > ADE_SEGMENTS) return report(scb, E_AD5500_BAD_SEG, __LINE__);
    // The instruction record keeps the count in 16 bits, so a larger one would be cut when stored.
    if (nops < 0 || nops > 0x7FFF) return report(scb, E_AD5502_WRONG_NUM_OPRS, __LINE__);

    i2 code = ADE_NULL_NONE;
    bool pseudo = false;
    ADI_FI_ROW fi{};
    if (DB_STATUS s = check_pseudo(scb, icode, seg, nops, ops, bad_op, &code, &pseudo); s != E_DB_OK)
        return s;
    if (!pseudo) {
        if (DB_STATUS s = check_instance(scb, icode, nops, ops, bad_op, &fi); s != E_DB_OK) return s;
        code = fi.fi_null_pre;
    }
    if (icode == ADE_VLT_ALLOC && h.cx_vlt_count >= 0x7FFF) return report(scb, E_AD550E_TOO_MANY_VLTS, __LINE__);

    i4 pre_size = 0;
    i2 pre_code = ADE_NULL_NONE;
    i4 k = 0;
    i4 s_first = 1;
    ResultMode r = ResultMode::none;
    plan_null_pre(code, icode, seg, pseudo ? 0 : fi.fi_type, nops, ops, &pre_size, &pre_code, &k,
                  &s_first, &r);
    // The pre-instruction and the instruction are reserved together, so there is never room for
    // one without the other. The amount is demanded even of a copy that would then merge and need
    // none.
    const i4 total = round8(pre_size + instr_size(nops));
    if (static_cast<i8>(h.cx_size) - h.cx_used < total) return report(scb, E_AD5506_NO_SPACE, __LINE__);

    // The flag is only ever raised, so a caller can pass the same variable for a whole expression,
    // having cleared it once beforehand.
    if (varying != nullptr && !pseudo && varying_fi(icode)) *varying = 1;

    ADE_CX_SEGMENT& sg = h.cx_seg[seg - 1];
    // A copy that needs a null pre-instruction cannot merge, since the test for null belongs to
    // that one value. Nor is merging tried unless the segment currently ends in a copy.
    if (icode == ADE_COPY && !nomerge && pre_code == ADE_NULL_NONE && sg.seg_last >= 0 &&
        load_ins(cx, sg.seg_last).ins_icode == ADE_COPY) {
        if (merge_copy(cx, h, seg, ops)) {
            store_hdr(cx, h);
            return E_DB_OK;
        }
    }

    // Appends to the segment's chain. sg refers to the local header, so the new ends and count
    // take effect only with the store_hdr that follows.
    auto link = [&](i4 at) {
        if (sg.seg_first < 0)
            sg.seg_first = at;
        else
            st(cx, sg.seg_last + offsetof(ADE_CX_INSTR, ins_next), at);
        sg.seg_last = at;
        ++sg.seg_count;
    };

    i4 at = h.cx_used;
    if (pre_code != ADE_NULL_NONE) {
        const i4 main_at = at + pre_size;
        link(at);
        i4 m = 0;
        if (is_result_first(pre_code)) store_opr(cx, at, m++, ops[0]);
        // When operand 0 was already stored as the result, it must not be stored a second time for
        // an instance whose inputs start at 0.
        for (i4 i = s_first; i < nops; ++i)
            if (ops[i].opr_dt < 0 && !(is_result_first(pre_code) && i == 0)) store_opr(cx, at, m++, ops[i]);
        // The link to the main instruction is written here because link() ran before this record
        // existed. The second link() call then stores the same offset again.
        st(cx, at, ADE_CX_INSTR{main_at, pre_code, static_cast<i2>(m)});
        at = main_at;
    }
    link(at);
    st(cx, at, ADE_CX_INSTR{-1, icode, static_cast<i2>(nops)});
    const bool agg_fi = !pseudo && fi.fi_type == ADI_AGG_FUNC;
    for (i4 i = 0; i < nops; ++i) {
        ADE_CX_OPERAND o = ops[i];
        if (o.opr_base > h.cx_hi_base) h.cx_hi_base = o.opr_base;
        // Nulls are dealt with by the pre-instruction, so the main one sees plain values: type -30
        // with length 5 becomes 30 with length 4. Unknown lengths are negative and stay as they
        // are. An aggregate's accumulator keeps its nullable form.
        if (pre_code != ADE_NULL_NONE && o.opr_dt < 0 && !(agg_fi && i == 0)) {
            o.opr_dt = static_cast<i2>(-o.opr_dt);
            if (o.opr_len >= 0) --o.opr_len;
        }
        // Unresolved references form a chain through the operands' own offsets. A label that
        // starts at 0 leaves 0 in its first reference, and the second reference holds the position
        // of the first; ade_lab_resolve follows this back to the 0.
        if (o.opr_base == ADE_LABBASE) {
            // The record keeps the chain link; the caller's label now heads it.
            ops[i].opr_offset = at + ADE_INSTR_HDR + 24 * static_cast<i8>(i);
        }
        store_opr(cx, at, i, o);
        // The datatype field of that operand is an operator id and must not be taken for a type.
        if (!(icode == ADE_KEY_BUILD && i == 4)) {
            switch (absdt(o.opr_dt)) {
            case 22: case 25: case 28: case 56: case 57: case 58: case 59: case 61: case 62:
            case 63: case 65:
                sg.seg_flags |= ADE_SEG_VLT;
                break;
            default:
                if (o.opr_len == ADE_LEN_UNKNOWN) sg.seg_flags |= ADE_SEG_VLT;
            }
        }
    }
    if (is_branch(icode)) sg.seg_flags |= ADE_SEG_BRANCH;
    if (icode == ADE_VLT_ALLOC) {
        sg.seg_flags |= ADE_SEG_VLT;
        ++h.cx_vlt_count;
    }
    // Moved only after both records are complete, and by the rounded total, so the next
    // instruction or constant starts on a multiple of 8 as long as this one did.
    h.cx_used += total;
    store_hdr(cx, h);
    return E_DB_OK;
}

DB_STATUS ade_const_gen(ADF_SESSION_BLOCK* scb, void* cx, const DB_VALUE_DESC* value,
                        ADE_CX_OPERAND* op) {
    ADE_CX h = load_hdr(cx);
    if (h.cx_version_major != ADE_CX_COMPILING) return not_compiling(scb, __LINE__);
    if (DB_STATUS s = adc_lenchk(scb, 0, value, nullptr); s != E_DB_OK) return s;
    // Unknown lengths are allowed for operands but not here: the bytes are copied into the image,
    // so their number has to be known.
    if (value->db_length < 0) return report(scb, E_AD2005_BAD_DTLEN, __LINE__);
    // Computed in 64 bits so that a length near the i4 limit cannot wrap and slip through the
    // space test. Adding 7 and clearing the low three bits rounds up to 8: 29 becomes 32, and 32
    // stays.
    const i8 rec = (static_cast<i8>(sizeof(ADE_CX_CONSTANT)) + value->db_length + 7) & ~i8{7};
    if (rec > static_cast<i8>(h.cx_size) - h.cx_used) return report(scb, E_AD5506_NO_SPACE, __LINE__);
    const i4 at = h.cx_used;
    ADE_CX_CONSTANT c = ld<ADE_CX_CONSTANT>(cx, at);  // keeps the unwritten bytes
    // Constants are linked backwards from cx_last_const, newest first, and the first one holds -1.
    c.cn_prev = h.cx_last_const;
    c.cn_len = value->db_length;
    c.cn_dt = value->db_datatype;
    c.cn_prec = value->db_prec;
    c.cn_collID = value->db_collation;
    st(cx, at, c);
    // An empty value may come without a data pointer, so nothing is copied for it.
    if (value->db_length > 0)
        std::memcpy(static_cast<char*>(cx) + at + sizeof c, value->db_data, static_cast<size_t>(value->db_length));
    h.cx_last_const = at;
    h.cx_used = at + static_cast<i4>(rec);
    ++h.cx_const_count;
    store_hdr(cx, h);
    *op = ADE_CX_OPERAND{value->db_length, value->db_datatype, ADE_CXBASE,
                         at + static_cast<i8>(sizeof c), value->db_prec, value->db_collation, {}};
    return E_DB_OK;
}

// Points every reference of the label at the current end of the used part, which is where the next
// instruction will begin, its null pre-instruction included. It has to be called just before the
// target instruction is generated.
DB_STATUS ade_lab_resolve(ADF_SESSION_BLOCK* scb, void* cx, ADE_CX_OPERAND* label) {
    const ADE_CX h = load_hdr(cx);
    // The chain runs from the newest referring operand to the oldest, so
    // each link is below the last; anything else ends the walk.
    i8 at = static_cast<u_i4>(label->opr_offset);
    i8 above = h.cx_used;
    while (at != 0 && at >= ADE_CX_HDR_SIZE && at + 24 <= h.cx_used && at < above) {
        ADE_CX_OPERAND o = ld<ADE_CX_OPERAND>(cx, at);
        // The link has to be read before the target overwrites it, as both use the same field.
        const i8 next = static_cast<u_i4>(o.opr_offset);
        o.opr_offset = h.cx_used;
        st(cx, at, o);
        above = at;
        at = next;
    }
    return E_DB_OK;
}

namespace {

// Calls f(offset, instruction) for each instruction of a segment's chain,
// stopping at its last, at a link that does not lead forward inside the used
// part, or when f returns false.
template <class F>
void walk(const void* cx, const ADE_CX& h, const ADE_CX_SEGMENT& sg, F f) {
    i4 at = sg.seg_first;
    while (at >= ADE_CX_HDR_SIZE && at + ADE_INSTR_HDR <= h.cx_used) {
        // This is a copy taken before f runs, so f may rewrite links in the image, as unlink_if
        // does, without disturbing the walk.
        const ADE_CX_INSTR in = load_ins(cx, at);
        if (in.ins_nops < 0 || at + static_cast<i8>(instr_size(in.ins_nops)) > h.cx_used) return;
        if (!f(at, in)) return;
        if (at == sg.seg_last || in.ins_next <= at) return;
        at = in.ins_next;
    }
}

// Removes every instruction of the chain that `drop` selects.
template <class P>
void unlink_if(void* cx, ADE_CX& h, ADE_CX_SEGMENT& sg, P drop) {
    // Holds the last instruction kept, whose link is redirected past each dropped one. The dropped
    // bytes stay in the buffer and the used size does not shrink.
    i4 prev = -1;
    walk(cx, h, sg, [&](i4 at, const ADE_CX_INSTR& in) {
        if (drop(in)) {
            if (prev < 0)
                sg.seg_first = in.ins_next;
            else
                st(cx, prev + offsetof(ADE_CX_INSTR, ins_next), in.ins_next);
            // When the tail goes, the last kept instruction becomes the end and gets the closing
            // -1.
            if (sg.seg_last == at) {
                sg.seg_last = prev;
                if (prev >= 0) st(cx, prev + offsetof(ADE_CX_INSTR, ins_next), i4{-1});
            }
            --sg.seg_count;
        } else {
            prev = at;
        }
        return true;
    });
    // With nothing left the segment returns to the same empty state that ade_bgn_comp sets.
    if (sg.seg_last < 0 || sg.seg_count <= 0) {
        sg.seg_first = sg.seg_last = -1;
        sg.seg_count = 0;
    }
}

bool is_pad_marker(i2 icode) { return icode == ADE_PAD_ON || icode == ADE_PAD_OFF || icode == ADE_PAD_TOGGLE; }

// A character comparison that needs blank padding when pad mode is on.
bool padded_compare(const void* cx, i4 at, const ADE_CX_INSTR& in) {
    // Pseudo-operations have negative codes and no catalog row, and operand 0 is read further
    // down, so at least one must exist.
    if (in.ins_icode < 0 || in.ins_nops < 1) return false;
    const ADI_FI_LOOKUP_ROW* l = fil_of(in.ins_icode);
    const ADI_FI_ROW* r = l != nullptr ? l->fil_fi : nullptr;
    if (r == nullptr || r->fi_type != ADI_COMPARISON) return false;
    switch (r->fi_opid) {
    case 8: case 0: case 6: case 7: case 9: case 10: break;
    default: return false;
    }
    // The first operand alone decides whether the comparison counts as a character one.
    switch (absdt(load_opr(cx, at, 0).opr_dt)) {
    case 32: case 37: case 20: case 21: case 22: case 26: case 27: case 28: return true;
    default: return false;
    }
}

// Keeps the pad-mode markers only where a character comparison meets pad
// mode on; drops the copies merging left behind.
void post_optim(void* cx, ADE_CX& h, ADE_CX_SEGMENT& sg) {
    // Merged copies go first, since a segment may hold nothing else that matters and the following
    // test for an empty one has to see the final chain.
    unlink_if(cx, h, sg, [](const ADE_CX_INSTR& in) { return in.ins_icode == ADE_UNLINKED; });
    sg.seg_flags |= ADE_SEG_PAD;
    if (sg.seg_first < 0) {
        sg.seg_flags &= static_cast<u_i2>(~ADE_SEG_PAD);
        return;
    }
    // Pad mode starts on, so a comparison ahead of any marker already counts.
    bool pad = true;
    bool needed = false;
    bool markers = false;
    walk(cx, h, sg, [&](i4 at, const ADE_CX_INSTR& in) {
        if (in.ins_icode == ADE_PAD_ON) pad = true;
        else if (in.ins_icode == ADE_PAD_OFF) pad = false;
        else if (in.ins_icode == ADE_PAD_TOGGLE) pad = !pad;
        markers = markers || is_pad_marker(in.ins_icode);
        if (pad && padded_compare(cx, at, in)) needed = true;
        return !needed;
    });
    // All markers stay if one comparison needs padding, because each marker sets the mode for what
    // follows it and a toggle depends on those before it.
    if (needed) return;
    sg.seg_flags &= static_cast<u_i2>(~ADE_SEG_PAD);
    if (markers) unlink_if(cx, h, sg, [](const ADE_CX_INSTR& in) { return is_pad_marker(in.ins_icode); });
}

}  // namespace

// Moves branch targets that no longer name an instruction of their chain. That happens when the
// target was dropped from the chain, or when the next thing written after ade_lab_resolve went to
// another segment or was a constant.
DB_STATUS ade_verify_labs(ADF_SESSION_BLOCK* scb, void* cx) {
    const ADE_CX h = load_hdr(cx);
    for (const ADE_CX_SEGMENT& sg : h.cx_seg) {
        if (sg.seg_first < 0 || !(sg.seg_flags & ADE_SEG_BRANCH)) continue;
        walk(cx, h, sg, [&](i4 at, const ADE_CX_INSTR& in) {
            if (!is_branch(in.ins_icode) || at == sg.seg_last) return true;
            const i4 nlab = (in.ins_icode == ADE_BRANCH_UNLESS_TRUE || in.ins_icode == ADE_BRANCH_IF_TRUE) &&
                                    in.ins_nops >= 2 ? 2 : 1;
            for (i4 k = 0; k < nlab && k < in.ins_nops; ++k) {
                ADE_CX_OPERAND o = load_opr(cx, at, k);
                const i8 target = o.opr_offset;
                i4 cur = at;
                ADE_CX_INSTR ci = in;
                // Follows the chain forward from the branch to the first instruction at or past
                // the target. With instructions at 200 and 280, a target of 240 becomes 280.
                while (cur < target && ci.ins_next > cur && ci.ins_next + ADE_INSTR_HDR <= h.cx_used) {
                    cur = ci.ins_next;
                    ci = load_ins(cx, cur);
                }
                if (cur == target) continue;
                // The chain ended before the target, so the branch is sent to the offset just
                // behind the last instruction, meaning the end of the segment.
                if (cur <= target) {
                    const ADE_CX_INSTR li = load_ins(cx, sg.seg_last);
                    o.opr_offset = sg.seg_last + instr_size(li.ins_nops);
                } else {
                    o.opr_offset = cur;
                }
                store_opr(cx, at, k, o);
            }
            return true;
        });
    }
    return E_DB_OK;
}

DB_STATUS ade_global_bases(ADF_SESSION_BLOCK* scb, void* cx, const i4* map) {
    const ADE_CX h = load_hdr(cx);
    for (const ADE_CX_SEGMENT& sg : h.cx_seg) {
        if (sg.seg_first < 0) continue;
        walk(cx, h, sg, [&](i4 at, const ADE_CX_INSTR& in) {
            for (i4 k = 0; k < in.ins_nops; ++k) {
                ADE_CX_OPERAND o = load_opr(cx, at, k);
                // The map is indexed from the first free base, and a negative entry leaves the
                // base alone. It needs an entry for every free base the operands use. Since
                // results are written in place, a second call would translate numbers that were
                // already translated.
                if (o.opr_base < ADE_FIRST_FREE_BASE || map[o.opr_base - ADE_FIRST_FREE_BASE] < 0) continue;
                o.opr_base = static_cast<i2>(map[o.opr_base - ADE_FIRST_FREE_BASE]);
                store_opr(cx, at, k, o);
            }
            return true;
        });
    }
    return E_DB_OK;
}

DB_STATUS ade_end_comp(ADF_SESSION_BLOCK* scb, void* cx, i4* used) {
    ADE_CX h = load_hdr(cx);
    h.cx_version_major = 1;
    h.cx_version_minor = 0;
    // A trailing AND of the main segment decides nothing: the run ends
    // with the state it has.
    ADE_CX_SEGMENT& main = h.cx_seg[ADE_SEG_MAIN - 1];
    // The AND is kept when it is the segment's only instruction, so the chain never becomes empty
    // here.
    if (main.seg_last >= 0 && main.seg_last != main.seg_first &&
        load_ins(cx, main.seg_last).ins_icode == ADE_AND) {
        const i4 gone = main.seg_last;
        const i4 before = predecessor(cx, main.seg_first, gone);
        if (before >= 0) {
            // An AND has no operands, so its record is just the header; the space returns only if
            // nothing was written after it.
            if (gone + ADE_INSTR_HDR == h.cx_used) h.cx_used = gone;
            st(cx, before + offsetof(ADE_CX_INSTR, ins_next), i4{-1});
            main.seg_last = before;
            --main.seg_count;
        }
    }
    for (i4 seg : {4, 1, 2, 3})
        if (h.cx_seg[seg - 1].seg_first >= 0) post_optim(cx, h, h.cx_seg[seg - 1]);
    store_hdr(cx, h);
    if (used != nullptr) *used = h.cx_used;
    return E_DB_OK;
}

DB_STATUS ade_inform_space(ADF_SESSION_BLOCK* scb, void* cx, i4 size) {
    ADE_CX h = load_hdr(cx);
    // A finished image accepts only its exact used size, which lets the caller trim it. During
    // compilation any size is taken, and one below the used part simply makes the next instruction
    // or constant fail for lack of space.
    if (h.cx_version_major != ADE_CX_COMPILING && size != h.cx_used) return not_compiling(scb, __LINE__);
    h.cx_size = size;
    store_hdr(cx, h);
    return E_DB_OK;
}

DB_STATUS ade_cxinfo(ADF_SESSION_BLOCK* scb, void* cx, i4 request, void* result) {
    const ADE_CX h = load_hdr(cx);
    // Fills three consecutive i4 cells, for segments 1 to 3, so the caller's result needs 12
    // bytes.
    auto put3 = [&](auto pick) {
        for (i4 s = 0; s < 3; ++s) st(result, 4 * s, static_cast<i4>(pick(h.cx_seg[s])));
    };
    // Fills three pointers into the caller's buffer, null for an empty segment. They hold only as
    // long as the image stays where it is, unlike the offsets.
    auto ptr3 = [&](auto pick) {
        for (i4 s = 0; s < 3; ++s) {
            const i4 off = pick(h.cx_seg[s]);
            void* p = off < 0 ? nullptr : static_cast<char*>(cx) + off;
            st(result, static_cast<i8>(sizeof(void*)) * s, p);
        }
    };
    switch (request) {
    case ADE_01REQ_BYTES_ALLOCATED: st(result, 0, h.cx_size); break;
    case ADE_02REQ_BYTES_USED: st(result, 0, h.cx_used); break;
    case ADE_03REQ_NUM_INSTRS: put3([](const ADE_CX_SEGMENT& s) { return s.seg_count; }); break;
    case ADE_04REQ_NUM_CONSTANTS: st(result, 0, static_cast<i4>(h.cx_const_count)); break;
    case ADE_05REQ_NUM_VLTS: st(result, 0, static_cast<i4>(h.cx_vlt_count)); break;
    case ADE_06REQ_HIGHEST_BASE: st(result, 0, static_cast<i4>(h.cx_hi_base)); break;
    case ADE_07REQ_FIRST_FREE_BASE: st(result, 0, static_cast<i4>(h.cx_first_free_base)); break;
    case ADE_08REQ_VERSION:
        st(result, 0, h.cx_version_major);
        st(result, 2, h.cx_version_minor);
        break;
    case ADE_09REQ_HEADER_SIZE: st(result, 0, ADE_CX_HDR_SIZE); break;
    case ADE_10REQ_FIRST_OFFSETS: put3([](const ADE_CX_SEGMENT& s) { return s.seg_first; }); break;
    case ADE_11REQ_FIRST_POINTERS: ptr3([](const ADE_CX_SEGMENT& s) { return s.seg_first; }); break;
    case ADE_12REQ_HALF_SIZES:
        put3([&](const ADE_CX_SEGMENT& s) {
            i8 bytes = 0;
            i8 at = s.seg_first;
            for (i4 n = 0; n < s.seg_count && at >= ADE_CX_HDR_SIZE && at + ADE_INSTR_HDR <= h.cx_used; ++n) {
                const i8 size = instr_size(load_ins(cx, static_cast<i4>(at)).ins_nops);
                bytes += size;
                at += size;
            }
            // The size is given in units of two bytes: 48 bytes of instructions are reported as
            // 24.
            return bytes / 2;
        });
        break;
    case ADE_13REQ_BUILDER_VERSION:
        st(result, 0, i2{1});
        st(result, 2, i2{0});
        break;
    case ADE_14REQ_LAST_OFFSETS: put3([](const ADE_CX_SEGMENT& s) { return s.seg_last; }); break;
    case ADE_15REQ_LAST_POINTERS: ptr3([](const ADE_CX_SEGMENT& s) { return s.seg_last; }); break;
    default:
        return aduErrorFcn(scb, E_AD550F_BAD_CXREQUEST, kFile, __LINE__, 2, 4, &request);
    }
    return E_DB_OK;
}
