// The compiled-expression interpreter: runs one segment of an expression
// against the caller's bases. Null pre-instructions, the pseudo-operations
// that steer a run, and the generic call of a function instance's routine
// live here; inline instances and the state-carrying pseudo-operations join
// through the hooks of adeint.h.
//
// Arithmetic faults are raised with EXsignal and may unwind through this
// file to the caller's frame: nothing here holds an object with a
// destructor, and no memory is allocated during a run.
//
// The image is outside input: every instruction, operand record and label
// target must lie inside the used part and links must lead forward, so a
// damaged image ends with 0x29998 rather than a wild read or an endless run.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "cl/hdr/ex.h"
#include "common/adf/ade/adeint.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"

using namespace ade;

namespace {

constexpr const char* kFile = "adeexecute";
// Operands resolved per instruction; more only in list tests, which read
// their own operands.
constexpr i4 kMaxOps = 64;
// The largest fixed-arity call below takes a result and four arguments; longer operand lists go
// through the varargs branch, which builds its own arrays.
constexpr i4 kMaxCallOps = 5;
constexpr u_i4 kTwoArgAgg = 0x10;

// The message text travels as a length and pointer pair, hence the parameter count of 2.
DB_STATUS inconsistent(ADF_SESSION_BLOCK* scb, const char* what, i4 line) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, static_cast<i4>(std::strlen(what)), what);
}

// The sum is formed on unsigned integers, so a null base or a negative offset does not run into
// the rules of pointer arithmetic.
char* addr_of(void* base, i8 offset) {
    return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(base) + static_cast<std::uintptr_t>(offset));
}

// A negative type marks a nullable operand, whose last byte holds the null indicator in bit 0.
// With type -30 and length 5, the value takes bytes 0 to 3 and byte 4 is tested. A length of zero
// or less reads nothing and counts as not null.
bool is_null(const ADE_CX_OPERAND& o, const char* data) {
    return o.opr_dt < 0 && o.opr_len > 0 && (static_cast<u_i1>(data[o.opr_len - 1]) & 1) != 0;
}

// Replaces the whole indicator byte, not just bit 0; a non-nullable operand is left untouched.
void set_indicator(const ADE_CX_OPERAND& o, char* data, u_i1 v) {
    if (o.opr_dt < 0 && o.opr_len > 0) data[o.opr_len - 1] = static_cast<char>(v);
}

// An instruction header at `off` whose operands lie inside the used part.
bool valid_instr(const Run& run, i8 off, ADE_CX_INSTR* in) {
    // The sum is done in 64 bits, and the header is checked before it is loaded because the
    // operand count needed for the second check comes from it.
    if (off < ADE_CX_HDR_SIZE || off + ADE_INSTR_HDR > run.used) return false;
    *in = load_ins(run.cx, static_cast<i4>(off));
    return in->ins_nops >= 0 && off + static_cast<i8>(instr_size(in->ins_nops)) <= run.used;
}

// The pre-instruction codes form one contiguous range with ADE_NULL_RESULT at the top, so a code
// added inside that range would be handled by null_pre and not by pseudo.
bool is_null_pre(i2 icode) { return icode <= ADE_NULL_RESULT && icode >= ADE_NULL_REJECT; }

// Operand set-up: local copies and addresses of an instruction's operands,
// with the VLT placement of a VLT segment. A null pre-instruction addresses
// a placement without making it: the instruction it guards does that.
DB_STATUS setup(Run& run, i4 off, const ADE_CX_INSTR& in, ADE_CX_OPERAND* ops, char** data) {
    // Both are cleared for each instruction so that generic_call and the placement step of the
    // main loop do not act on a length left by an earlier result.
    run.S = 0;
    run.l0 = 0;
    const i4 B = run.rb->rb_vlt_base;
    const bool pre = is_null_pre(in.ins_icode);
    for (i4 i = 0; i < in.ins_nops; ++i) {
        // This is a local copy: the lengths settled below change neither the image nor what a
        // later run reads from it.
        ADE_CX_OPERAND o = load_opr(run.cx, off, i);
        if (o.opr_base < 0 || (run.rb->rb_nbases > 0 && o.opr_base >= run.rb->rb_nbases))
            return inconsistent(run.scb, "adex base", __LINE__);
        // A label has no storage. Its offset is a branch target that branch_to reads from the
        // operand copy, so the data address stays null.
        if (o.opr_base == ADE_LABBASE) {
            ops[i] = o;
            data[i] = nullptr;
            continue;
        }
        // Constants live in the image: they must lie inside its used part.
        if (o.opr_base == ADE_CXBASE &&
            (o.opr_offset < ADE_CX_HDR_SIZE || o.opr_offset > run.used ||
             (o.opr_len > 0 && o.opr_len > run.used - o.opr_offset)))
            return inconsistent(run.scb, "adex constant", __LINE__);
        void* base = run.bases[o.opr_base];
        const bool bare = run.vlt && run.rb->rb_resume != 0 && i == 0;
        char* a = addr_of(base, bare ? 0 : o.opr_offset);
        // The length is read from the value itself, so is_null, desc_of and the copies that follow
        // see a real size in place of the marker.
        if (run.vlt && o.opr_len == ADE_LEN_UNKNOWN && in.ins_icode != ADE_VLT_ALLOC) {
            o.opr_len = actual_length(o, a);
            o.opr_prec = 0;
        }
        if (run.vlt && o.opr_base == B) {
            if (pre) {
                a = o.opr_offset == -1 ? addr_of(base, static_cast<i8>(run.O) + run.P)
                                       : addr_of(base, o.opr_offset + run.O);
            } else if (o.opr_offset == -1) {
                // Offset -1 means "right after the previous result". With run.O at 0 and run.P at
                // 12, the result lands at 12 and run.P returns to 0; if it is 20 long, the main
                // loop sets run.P to 20 and the next such result lands at 32. Operand 0 is
                // resolved first, so another -1 operand of the same instruction gets the same
                // address.
                run.O += run.P;
                run.P = 0;
                a = addr_of(base, run.O);
            } else {
                // A resumed redeem writes its next piece at the bare base.
                a = addr_of(base, (bare ? 0 : o.opr_offset) + run.O);
            }
            // Space is charged for the result operand alone, and not by a pre-instruction, since
            // the guarded instruction would then be charged a second time.
            if (i == 0 && !pre) {
                run.l0 = o.opr_len;
                // A result of open length is offered all the remaining space, and run.S remembers
                // that amount so generic_call can return the unused part. If run.R is already
                // negative, the length of 1 keeps it negative and the check below raises the
                // error.
                if (o.opr_len == ADE_LEN_LONG) {
                    o.opr_len = run.R < 0 ? 1 : run.R;
                    run.S = run.R;
                }
                // A boolean result is not charged against the space. For other types, 100 left and
                // a result of 12 leaves 88; a negative remainder ends the run before the routine
                // can write.
                if (absdt(o.opr_dt) != DB_BOO_TYPE) {
                    run.R -= o.opr_len;
                    if (run.R < 0) return aduErrorFcn(run.scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
                }
            }
        }
        ops[i] = o;
        data[i] = a;
    }
    return E_DB_OK;
}

// Null pre-instructions: true when the guarded instruction is skipped.
DB_STATUS null_pre(Run& run, const Instr& ins, bool* skip) {
    *skip = false;
    const i4 n = ins.nops;
    // Scans from the given operand on; callers pass 1 to leave out the result in operand 0, or 0
    // to test them all.
    auto any_null = [&](i4 from) {
        for (i4 i = from; i < n; ++i)
            if (is_null(ins.ops[i], ins.data[i])) return true;
        return false;
    };
    auto indicator = [&](u_i1 v) {
        if (n > 0) set_indicator(ins.ops[0], ins.data[0], v);
    };
    switch (ins.icode) {
    case ADE_NULL_RESULT:
    case ADE_NULL_RESULT_UNKNOWN:
        // When an argument is null the result is marked null here and the guarded instruction does
        // not run. Otherwise the indicator is cleared beforehand, because the instruction that
        // follows may write just the value bytes.
        if (n > 1 && any_null(1)) {
            indicator(1);
            if (ins.icode == ADE_NULL_RESULT_UNKNOWN) run.state = ADE_UNKNOWN;
            *skip = true;
        } else {
            indicator(0);
        }
        break;
    case ADE_NULL_AGG_SKIP:
        // A null input leaves the indicator of operand 0 as it was, so an aggregate that has met
        // nothing but nulls keeps its earlier indicator, and the first non-null input clears it.
        if (n > 1 && any_null(1)) {
            run.rb->rb_null_skipped = 1;
            *skip = true;
        } else {
            indicator(0);
        }
        break;
    case ADE_NULL_SKIP:
        if (any_null(0)) {
            run.rb->rb_null_skipped = 1;
            *skip = true;
        }
        break;
    case ADE_NULL_UNKNOWN:
        if (any_null(0)) {
            run.state = ADE_UNKNOWN;
            *skip = true;
        }
        break;
    case ADE_NULL_CLEAR:
        indicator(0);
        break;
    case ADE_NULL_REJECT:
        if (any_null(0)) return aduErrorFcn(run.scb, E_AD1012_NULL_TO_NONNULL, kFile, __LINE__, 0);
        break;
    default:
        break;
    }
    return E_DB_OK;
}

// A branch target: past the segment's end (`beyond`), or an instruction
// after the branch.
DB_STATUS branch_to(Run& run, const Instr& ins, Flow& flow, bool end_false_beyond) {
    if (ins.nops < 1) return inconsistent(run.scb, "adex label", __LINE__);
    // The target is checked here for direction alone; the main loop runs valid_instr on it before
    // executing anything there.
    const i4 target = static_cast<i4>(static_cast<u_i4>(ins.ops[0].opr_offset));
    // A target beyond the segment is a normal way to finish. Flow::stop keeps the current state
    // for the caller, while Flow::end_false reports ADE_FALSE whatever the state was.
    if (target > run.last) {
        flow = end_false_beyond ? Flow::end_false : Flow::stop;
        return E_DB_OK;
    }
    // Targets lead forward; one at or behind the branch would loop.
    if (target <= ins.off) return inconsistent(run.scb, "adex label", __LINE__);
    run.jump_to = target;
    flow = Flow::jump;
    return E_DB_OK;
}

// Turns the three-way result of a comparison routine into a truth value: operator 7 with cmp -1
// gives true, operator 9 with the same cmp gives false. An operator not listed clears known, and
// the caller then leaves the run state alone.
bool decide(i4 opid, i4 cmp, bool* known) {
    *known = true;
    switch (opid) {
    case 8: case 80: case 45: return cmp == 0;
    case 0: case 81: case 46: return cmp != 0;
    case 6: return cmp < 0;
    case 7: return cmp <= 0;
    case 9: return cmp > 0;
    case 10: return cmp >= 0;
    default: *known = false; return false;
    }
}

}  // namespace

// Unicode normalisation of op 1 into op 0, both taken without null bytes.
DB_STATUS ade::unorm(ADF_SESSION_BLOCK* scb, const Instr& ins) {
    const ADE_CX_OPERAND* o = ins.ops;
    char* const* d = ins.data;
    set_indicator(o[0], d[0], 0);
    DB_VALUE_DESC to = desc_of(o[0], d[0]);
    DB_VALUE_DESC from = desc_of(o[1], d[1]);
    for (DB_VALUE_DESC* v : {&to, &from}) {
        // A nullable descriptor becomes its non-nullable twin without the indicator byte: type -20
        // with length 12 becomes type 20 with length 11. The indicator of the result was already
        // cleared above, so the routine need not know about it.
        if (v->db_datatype < 0) {
            v->db_datatype = static_cast<i2>(-v->db_datatype);
            --v->db_length;
        }
    }
    // The type of the result operand picks the routine, not the type of the source.
    const i4 t = absdt(o[0].opr_dt);
    return t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE ? adu_unorm(scb, &from, &to) : adu_utf8_unorm(scb, &from, &to);
}

namespace {

// The pseudo-operations of the run itself.
DB_STATUS pseudo(Run& run, const Instr& ins, Flow& flow) {
    ADF_SESSION_BLOCK* scb = run.scb;
    const ADE_CX_OPERAND* o = ins.ops;
    char* const* d = ins.data;
    // A case with too few operands breaks out of the switch to the error at the end, before it
    // touches a missing entry of o or d.
    auto need = [&](i4 n) { return ins.nops >= n; };
    switch (ins.icode) {
    case ADE_AND:
        // UNKNOWN ends the run as well as FALSE, since neither can make the whole conjunction
        // true.
        if (run.state != ADE_TRUE) flow = Flow::end_false;
        return E_DB_OK;
    case ADE_OR: {
        // For (a OR b) AND c: if a is not true, the run goes on to evaluate b. If a is true, the
        // scan passes over b, finds the AND and jumps to the first instruction of c, with the
        // state still ADE_TRUE.
        if (run.state != ADE_TRUE) return E_DB_OK;
        // Skip to just past the next AND; none ends the run.
        i4 at = load_ins(run.cx, ins.off).ins_next;
        ADE_CX_INSTR in;
        // The scan has its own forward-only check because it follows links without the main loop.
        // A link that is -1 or does not advance ends it, and the run stops with the state true.
        while (at > ins.off && valid_instr(run, at, &in)) {
            if (in.ins_icode == ADE_AND) {
                if (in.ins_next < 0) break;
                if (in.ins_next <= at) return inconsistent(scb, "adex chain", __LINE__);
                run.jump_to = in.ins_next;
                flow = Flow::jump;
                return E_DB_OK;
            }
            if (in.ins_next <= at) break;
            at = in.ins_next;
        }
        flow = Flow::stop;
        return E_DB_OK;
    }
    case ADE_NOT:
        // Three-valued logic: the negation of UNKNOWN is UNKNOWN, so it stays as it is.
        if (run.state != ADE_UNKNOWN) run.state = run.state == ADE_TRUE ? ADE_FALSE : ADE_TRUE;
        return E_DB_OK;
    case ADE_COPY: case ADE_COPY_NULLABLE: case ADE_COPY_SKIP_NULL:
        if (!need(2)) break;
        // The count comes from the destination, so the source must have at least that many
        // readable bytes. The two may overlap, which memmove allows.
        if (o[0].opr_len > 0) std::memmove(d[0], d[1], static_cast<size_t>(o[0].opr_len));
        return E_DB_OK;
    case ADE_NULL_CHECK:
        if (!need(2)) break;
        // A null is refused when the target type cannot hold one; a nullable target accepts it.
        if (o[0].opr_dt > 0 && is_null(o[1], d[1]))
            return aduErrorFcn(scb, E_AD1012_NULL_TO_NONNULL, kFile, __LINE__, 0);
        return E_DB_OK;
    case ADE_PAD_ON: run.pad = 1; return E_DB_OK;
    case ADE_PAD_OFF: run.pad = 0; return E_DB_OK;
    case ADE_PAD_TOGGLE: run.pad = run.pad == 0 ? 1 : 0; return E_DB_OK;
    case ADE_PM_ENCODE: {
        if (!need(1)) break;
        DB_VALUE_DESC v = desc_of(o[0], d[0]);
        i4 lines = 0;
        bool is_pattern = false;
        return adi_pm_encode(scb, ADI_PM_PATTERN, &v, &lines, &is_pattern);
    }
    case ADE_SET_ESCAPE: {
        if (!need(1)) break;
        // The descriptor is kept in the run and not in a local, because run.esc may point to it
        // while later instructions execute. It refers to the operand's own bytes, which are not
        // copied.
        run.esc_desc = desc_of(o[0], d[0]);
        const bool is_char = absdt(o[0].opr_dt) == DB_CHA_TYPE;
        const u_i1* e = reinterpret_cast<const u_i1*>(d[0]);
        // The CHA type looks at one byte and yields 1 if it is nonzero. Other types look at up to
        // two bytes and yield 3 if either is nonzero, so an escape whose first byte is zero still
        // counts.
        if (is_char)
            run.esc_flags = o[0].opr_len > 0 && e[0] != 0 ? 1 : 0;
        else
            run.esc_flags = (o[0].opr_len > 0 && e[0] != 0) || (o[0].opr_len > 1 && e[1] != 0) ? 3 : 0;
        // With one operand run.esc is set even when the flags are 0. With a second operand its
        // flags replace those just derived, and if both low bits are clear, as in the value 4,
        // run.esc becomes null.
        if (ins.nops == 1) {
            run.esc = &run.esc_desc;
        } else {
            run.esc_flags = ld<u_i2>(d[1], 0);
            run.esc = (run.esc_flags & 3) != 0 ? &run.esc_desc : nullptr;
        }
        return E_DB_OK;
    }
    case ADE_MAKE_DATADESC: {
        if (!need(2)) break;
        // Just the address and length are filled in, leaving the other fields of the descriptor as
        // they were; ADE_MAKE_VALDESC stores a complete one. The stored address points at operand
        // 1, so it is good for as long as that storage is.
        st(d[0], offsetof(DB_VALUE_DESC, db_data), static_cast<void*>(d[1]));
        st(d[0], offsetof(DB_VALUE_DESC, db_length), o[1].opr_len);
        return E_DB_OK;
    }
    case ADE_MAKE_VALDESC:
        if (!need(2)) break;
        st(d[0], 0, desc_of(o[1], d[1]));
        return E_DB_OK;
    case ADE_TM_CONVERT: {
        if (!need(2)) break;
        DB_VALUE_DESC from = desc_of(o[1], d[1]);
        DB_VALUE_DESC to = desc_of(o[0], d[0]);
        i4 width = 0;
        return adc_tmcvt(scb, &from, &to, &width);
    }
    // This is the branch that turns a target past the end into a false result, so UNKNOWN reaches
    // the caller as ADE_FALSE. The other branches keep the state when they leave the segment.
    case ADE_BRANCH_UNLESS_TRUE:
        if (run.state == ADE_TRUE) return E_DB_OK;
        return branch_to(run, ins, flow, true);
    case ADE_BRANCH_IF_TRUE:
        if (run.state != ADE_TRUE) return E_DB_OK;
        return branch_to(run, ins, flow, false);
    case ADE_BRANCH:
        return branch_to(run, ins, flow, false);
    case ADE_BRANCH_RESET: {
        // The state must be sampled before it is reset. Both paths then continue with ADE_TRUE, so
        // the old outcome does not affect the next condition.
        const bool go = run.state != ADE_TRUE;
        run.state = ADE_TRUE;
        return go ? branch_to(run, ins, flow, false) : E_DB_OK;
    }
    case ADE_UNORM:
        if (!need(2)) break;
        return unorm(scb, ins);
    case ADE_STORE_STATE:
        if (!need(1)) break;
        // UNKNOWN is stored as 0, the same as FALSE.
        d[0][0] = run.state == ADE_TRUE ? 1 : 0;
        return E_DB_OK;
    default: {
        Hook h = ade_state_op_lookup(ins.icode);
        if (h == nullptr) return inconsistent(scb, "adex opcode", __LINE__);
        return h(run, ins, flow);
    }
    }
    return inconsistent(scb, "adex nops", __LINE__);
}

// The generic call of an instance through its routine.
DB_STATUS generic_call(Run& run, const Instr& ins) {
    ADF_SESSION_BLOCK* scb = run.scb;
    const ADI_FI_LOOKUP_ROW* l = fil_of(ins.icode);
    if (l == nullptr || l->fil_fi == nullptr) return aduErrorFcn(scb, E_AD2010_BAD_FIID, kFile, __LINE__, 0);
    const ADI_FI_ROW* fi = l->fil_fi;
    if (l->fil_routine == nullptr) {
        char name[64] = "";
        if (adi_opname(scb, fi->fi_opid, name) != E_DB_OK) name[0] = '\0';
        return aduErrorFcn(scb, E_AD8999_FUNC_NOT_IMPLEMENTED, kFile, __LINE__, 2,
                           static_cast<i4>(std::strlen(name)), name);
    }
    const i4 n = ins.nops;
    DB_VALUE_DESC dv[kMaxCallOps];
    // Just the first five descriptors are built here. The fixed-arity switch rejects a larger
    // count, and the other branches use the leading entries or their own array.
    for (i4 i = 0; i < n && i < kMaxCallOps; ++i) dv[i] = desc_of(ins.ops[i], ins.data[i]);
    const ADF_ROUTINE r = l->fil_routine;
    DB_STATUS s = E_DB_OK;
    if (fi->fi_type == ADI_COMPARISON) {
        if (n < 2) return inconsistent(scb, "adex nops", __LINE__);
        i4 cmp = 0;
        s = adf_routine_as<ADF_FI_CMPFUNC>(r)(scb, &dv[0], &dv[1], &cmp);
        // A warning still leaves a usable comparison result, so the state is set for it too.
        if (s == E_DB_OK || s == E_DB_WARN) {
            bool known = false;
            const bool t = decide(fi->fi_opid, cmp, &known);
            // Operators 45 and 46 are decided but not stored, so the run state stays what it was
            // before the comparison.
            if (known && fi->fi_opid != 45 && fi->fi_opid != 46) run.state = t ? ADE_TRUE : ADE_FALSE;
        }
    } else if (fi->fi_type == ADI_AGG_FUNC) {
        // Two-argument aggregates (fi_flags 0x10) take both values and the
        // work space; added aggregates take their descriptors only.
        using Agg2 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*, void*);
        using Agg1 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, void*);
        if (n < 2 || ((fi->fi_flags & kTwoArgAgg) && n < 3)) return inconsistent(scb, "adex nops", __LINE__);
        if (fi->fi_flags & kTwoArgAgg)
            s = adf_routine_as<Agg2>(r)(scb, &dv[1], &dv[2], ins.data[0]);
        else if (absdt(ins.ops[0].opr_dt) > 16383 || ins.icode > 16383)
            s = adf_routine_as<ADF_FI_FUNC1>(r)(scb, &dv[0], &dv[1]);
        else
            s = adf_routine_as<Agg1>(r)(scb, &dv[1], ins.data[0]);
    } else if (fi->fi_flags & ADI_F2_VARARGS_CALL) {
        // The main loop refuses more than kMaxOps operands before it calls setup, which keeps
        // these arrays within bounds.
        DB_VALUE_DESC all[kMaxOps];
        DB_VALUE_DESC* ptrs[kMaxOps];
        for (i4 i = 0; i < n; ++i) {
            all[i] = desc_of(ins.ops[i], ins.data[i]);
            ptrs[i] = &all[i];
        }
        s = adf_routine_as<ADF_FI_FUNCV>(r)(scb, n, ptrs);
        // The routine worked on all[0], so its result descriptor is copied back for the length
        // settlement below, which reads dv[0].
        if (n > 0) dv[0] = all[0];
    } else {
        // Operand 0 is the result in the instruction but the last argument of the routine:
        // operands r, a, b become a call with a, b, r.
        switch (n) {
        case 1: s = adf_routine_as<ADF_FI_FUNC0>(r)(scb, &dv[0]); break;
        case 2: s = adf_routine_as<ADF_FI_FUNC1>(r)(scb, &dv[1], &dv[0]); break;
        case 3: s = adf_routine_as<ADF_FI_FUNC2>(r)(scb, &dv[1], &dv[2], &dv[0]); break;
        case 4: s = adf_routine_as<ADF_FI_FUNC3>(r)(scb, &dv[1], &dv[2], &dv[3], &dv[0]); break;
        case 5: s = adf_routine_as<ADF_FI_FUNC4>(r)(scb, &dv[1], &dv[2], &dv[3], &dv[4], &dv[0]); break;
        default: return inconsistent(scb, "adex nops", __LINE__);
        }
        // The step is left out when the routine has already marked a nullable result as null.
        if (n == 3 && (s == E_DB_OK || s == E_DB_WARN) &&
            (ins.ops[0].opr_dt > 0 || !is_null(ins.ops[0], ins.data[0])))
            adg_vlup_setnull(&dv[0]);
    }
    // An incomplete piece also leaves here, before any space is given back, so the full space
    // offered to it counts as used.
    if (s != E_DB_OK && s != E_DB_WARN) return s;
    if (run.l0 == ADE_LEN_LONG && n > 0 && fi->fi_type != ADI_COMPARISON) {
        // The length the routine wrote settles the pending placement.
        run.l0 = dv[0].db_length;
        if (run.S != 0) {
            // With 100 offered and 30 written, run.R becomes 70 and run.l0 becomes 30, which the
            // main loop adds to run.P. Once a resumed value completes with E_DB_OK, clearing
            // rb_resume makes later results use their normal offsets and not the bare base.
            run.R = run.S - dv[0].db_length;
            if (s == E_DB_OK) run.rb->rb_resume = 0;
        }
    }
    return s;
}

}  // namespace

namespace ade {
Hook (*const ade_inline_lookup)(i4 fi) = ade_inline_hook;
Hook (*const ade_state_op_lookup)(i2 icode) = ade_state_op_hook;
}  // namespace ade

// Uses the operand as it stands: the base index is not checked, and the markers for unknown length
// or offset -1 are not resolved, so the caller must pass an operand that needs neither.
void ad0_opr2dv(void* const* bases, const ADE_CX_OPERAND* op, DB_VALUE_DESC* dv) {
    *dv = desc_of(*op, addr_of(bases[op->opr_base], op->opr_offset));
}

void fltovf() { EXsignal(EX_FLT_OVERFLOW, 0); }

void ad0_fltchk(const ADE_CX_OPERAND* result, f8 value) {
    constexpr f8 kF4Max = 3.4028234663852886e38;
    // Written as a negated comparison so that NaN, which compares false with everything, is caught
    // together with the infinities.
    if (!(std::fabs(value) <= DBL_MAX)) {
        fltovf();
        return;
    }
    // A value can fit f8 and still be too large for a four-byte result: 1e39 signals with length 4
    // and passes with length 8.
    if (result->opr_len == 4 && (value > kF4Max || value < -kF4Max)) fltovf();
}

DB_STATUS ade_execute_cx(ADF_SESSION_BLOCK* scb, ADE_CX_RUN_BLOCK* rb) {
    // Set first so that an error return from any point below leaves ADE_FALSE in the block; the
    // real outcome is stored at the end.
    rb->rb_state = ADE_FALSE;
    rb->rb_null_skipped = 0;
    Run run{};
    run.scb = scb;
    run.rb = rb;
    run.cx = static_cast<const char*>(rb->rb_cx);
    const ADE_CX h = load_hdr(run.cx);
    // run.used bounds all later reads of the image, so it is taken from the header after this
    // check has passed.
    if (h.cx_used < ADE_CX_HDR_SIZE || h.cx_used > h.cx_size) return inconsistent(scb, "adex header", __LINE__);
    if (rb->rb_seg < 1 || rb->rb_seg > ADE_SEGMENTS) return aduErrorFcn(scb, E_AD5500_BAD_SEG, kFile, __LINE__, 0);
    run.used = h.cx_used;

    void** bases = rb->rb_bases;
    // The alternative table replaces the block's own for the whole run, so the shared entries are
    // written into it first. The caller's table is modified by this.
    if (bases[ADE_ALT_BASES] != nullptr) {
        void** alt = static_cast<void**>(bases[ADE_ALT_BASES]);
        alt[ADE_CXBASE] = bases[ADE_CXBASE];
        alt[ADE_VLTBASE] = bases[ADE_VLTBASE];
        alt[ADE_LABBASE] = bases[ADE_LABBASE];
        alt[3] = nullptr;
        bases = alt;
    }
    run.bases = bases;

    const ADE_CX_SEGMENT& sg = h.cx_seg[rb->rb_seg - 1];
    i4 off;
    if (rb->rb_seg == ADE_SEG_MAIN) {
        // A resumed main segment restarts at the very instruction that reported itself incomplete;
        // the ones before it are not run again. Other segments drop any resume point and placement
        // left in the block.
        off = rb->rb_resume != 0 ? rb->rb_resume : sg.seg_first;
    } else {
        rb->rb_resume = 0;
        rb->rb_vlt_base = -1;
        rb->rb_vlt_space = 0;
        off = sg.seg_first;
    }
    run.last = sg.seg_last;
    run.pad = (sg.seg_flags & ADE_SEG_PAD) ? 1 : 0;
    run.vlt = (sg.seg_flags & ADE_SEG_VLT) != 0;
    run.R = rb->rb_vlt_space;
    run.state = ADE_TRUE;

    // The arrays are reused by each instruction, so addresses in an Instr hold until the next
    // setup call.
    ADE_CX_OPERAND ops[kMaxOps];
    char* data[kMaxOps];
    bool skip_next = false;
    while (off != -1) {
        ADE_CX_INSTR in;
        if (!valid_instr(run, off, &in)) return inconsistent(scb, "adex instruction", __LINE__);
        Flow flow = Flow::next;
        DB_STATUS s = E_DB_OK;
        Instr ins{off, in.ins_icode, in.ins_nops, ops, data};
        // A guarded instruction is skipped after its validity check and before setup, so it takes
        // no space and runs no routine, yet its link still leads the run on.
        if (skip_next) {
            skip_next = false;
        } else {
            // List tests and VLT placement read their own operands.
            const bool lists = in.ins_icode == ADE_IN_LIST || in.ins_icode == ADE_NOT_IN_LIST ||
                               in.ins_icode == ADE_VLT_ALLOC;
            if (!lists) {
                if (in.ins_nops > kMaxOps) return inconsistent(scb, "adex nops", __LINE__);
                if ((s = setup(run, off, in, ops, data)) != E_DB_OK) return s;
            }
            if (is_null_pre(in.ins_icode)) {
                s = null_pre(run, ins, &skip_next);
            } else if (in.ins_icode < 0) {
                s = pseudo(run, ins, flow);
            } else if (Hook hk = ade_inline_lookup(in.ins_icode); hk != nullptr) {
                s = hk(run, ins, flow);
            } else {
                s = generic_call(run, ins);
            }
            // Leaving the loop here keeps off at the unfinished instruction, which becomes the
            // resume point below. Any other E_DB_INFO is returned at once like an error.
            if (s == E_DB_INFO && scb->scb_error.err_id == E_AD0002_INCOMPLETE) {
                run.status = s;
                break;
            }
            if (s != E_DB_OK && s != E_DB_WARN) return s;
            // A warning sticks: later instructions that succeed do not reset the status.
            if (s == E_DB_WARN) run.status = E_DB_WARN;
            if (flow == Flow::end_false) {
                rb->rb_state = ADE_FALSE;
                return run.status;
            }
            // The length becomes pending after the instruction has run, when generic_call may have
            // replaced the open length by the written one. Pre-instructions and list operations
            // are left out because they placed no result through setup.
            if (run.vlt && !lists && !is_null_pre(in.ins_icode) && in.ins_nops > 0 &&
                ops[0].opr_base == rb->rb_vlt_base && ops[0].opr_base != ADE_LABBASE)
                run.P += run.l0 > 0 ? run.l0 : 0;
            if (flow == Flow::stop) break;
        }
        i4 next = in.ins_next;
        if (flow == Flow::jump) next = run.jump_to;
        if (next == -1) break;  // a pre-instruction ending the chain guards nothing
        // Each step must move to a higher offset, and valid_instr bounds offsets by the used part,
        // so the loop ends for any image.
        if (next <= off) return inconsistent(scb, "adex chain", __LINE__);
        off = next;
    }

    rb->rb_state = run.state;
    rb->rb_resume = 0;
    if (run.vlt) {
        // The resume point was cleared just above, so it is nonzero on return only when a VLT run
        // stopped on an incomplete piece.
        if (run.status == E_DB_INFO && scb->scb_error.err_id == E_AD0002_INCOMPLETE) rb->rb_resume = off;
        // The field goes in as available space and comes back as space used: 100 given with 68
        // left returns 32. With nothing left it stays at 100, which is then the amount used.
        if (rb->rb_vlt_base != -1 && run.R > 0) rb->rb_vlt_space -= run.R;
    }
    return run.status;
}
