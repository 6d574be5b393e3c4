// Single function-instance calls: adf_func checks a call block, settles
// nulls, the result length and the work space, then calls the instance's
// routine directly or, for pattern work and instances without a routine,
// through a one-off expression; adf_exec_quick is the bare direct call.
//
// The common case keeps everything on the stack: the de-nullified value
// copies, a work space up to 4096 bytes and the 360-byte expression.
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/adf/ade/adeint.h"
#include "common/hdr/adc.h"
#include "common/hdr/ade.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"

namespace {

constexpr const char* kFile = "adffunc";
constexpr i4 kStackWork = 4096;
// Room for the whole one-off expression: an optional escape instruction, the function instruction
// and, for a comparison, the closing AND.
constexpr i4 kOneOffSize = 360;
// Four arguments and a work space make five, which is why call_direct goes up to Func5.
constexpr i4 kMaxDirect = 5;   // values a direct call passes besides the result
// The base numbers are indexes into the address table that run_one_off fills. Operands name a base
// while the expression is built, and the addresses are supplied only when it runs.
constexpr i2 kResultBase = 8;
constexpr i2 kFirstArgBase = 9;
constexpr i2 kEscapeBase = 13;
constexpr i2 kPatFlagsBase = 14;
constexpr i4 kBases = 15;

// The caller passes its own __LINE__, so the report names the place of the refusal and not this
// helper.
DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) {
    return aduErrorFcn(scb, number, kFile, line, 0);
}

using ade::absdt;
using ade::fil_of;

// Two datatypes of one family (a datatype without a row has none).
bool same_family(i4 a, i4 b) {
    const ADI_DT_ROW* ra = adi_dtrow(static_cast<i2>(a));
    const ADI_DT_ROW* rb = adi_dtrow(static_cast<i2>(b));
    const i2 fa = ra != nullptr ? ra->dt_family : 0;
    const i2 fb = rb != nullptr ? rb->dt_family : 0;
    // Family 0 means no family. Without the first test, two unrelated datatypes without a family
    // would match as 0 == 0.
    return fa != 0 && fa == fb;
}

// The index follows adf_func's checking loop: 0 is the result and 1 to 4 are the arguments.
i2 declared(const ADI_FI_ROW& r, i4 i) {
    switch (i) {
    case 0: return r.fi_dtresult;
    case 1: return r.fi_dtarg1;
    case 2: return r.fi_dtarg2;
    case 3: return r.fi_dtarg3;
    default: return r.fi_dtarg4;
    }
}

// The comparison result that the operator asks for, or -1 when it leaves
// the result alone.
i4 compare_outcome(i2 opid, i4 cmp) {
    // The routine gives a three-way result and the operator id turns it into 0 or 1. With cmp =
    // -1, ids 6, 7, 0, 46 and 81 give 1, while 8, 9 and 10 give 0.
    switch (opid) {
    case 9: return cmp > 0;
    case 6: return cmp < 0;
    case 7: return cmp <= 0;
    case 8: case 45: case 80: return cmp == 0;
    case 0: case 46: case 81: return cmp != 0;
    case 10: return cmp >= 0;
    default: return -1;
    }
}

// Only the value byte is written. The null byte of a nullable result is the caller's concern, and
// an operator without an outcome leaves the result as it was.
void set_compare_result(DB_VALUE_DESC* result, i2 opid, i4 cmp) {
    const i4 v = compare_outcome(opid, cmp);
    if (v >= 0 && result->db_data != nullptr) static_cast<u_i1*>(result->db_data)[0] = static_cast<u_i1>(v);
}

using Func5 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*,
                            DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*);

// Calls a non-comparison routine with `m` values and the result last.
DB_STATUS call_direct(ADF_SESSION_BLOCK* scb, ADF_ROUTINE r, i4 m, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // The count includes a work space, if there is one. It selects the function type for the call,
    // so it must agree with the routine's real parameter list; the cast cannot check that.
    switch (m) {
    case 0: return adf_routine_as<ADF_FI_FUNC0>(r)(scb, res);
    case 1: return adf_routine_as<ADF_FI_FUNC1>(r)(scb, &v[0], res);
    case 2: return adf_routine_as<ADF_FI_FUNC2>(r)(scb, &v[0], &v[1], res);
    case 3: return adf_routine_as<ADF_FI_FUNC3>(r)(scb, &v[0], &v[1], &v[2], res);
    case 4: return adf_routine_as<ADF_FI_FUNC4>(r)(scb, &v[0], &v[1], &v[2], &v[3], res);
    case 5: return adf_routine_as<Func5>(r)(scb, &v[0], &v[1], &v[2], &v[3], &v[4], res);
    default: return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    }
}

// Describes a value to the builder by length, type, precision and collation. Its address is left
// out and goes into the bases table under the same base number.
ADE_CX_OPERAND operand_of(const DB_VALUE_DESC& v, i2 base) {
    return ADE_CX_OPERAND{v.db_length, v.db_datatype, base, 0, v.db_prec, v.db_collation, {}};
}

// Builds and runs the one-off expression of one instance in segment 2.
DB_STATUS run_one_off(ADF_SESSION_BLOCK* scb, ADF_CALL_BLOCK* cb, const ADI_FI_ROW& fi, i4 m,
                      DB_VALUE_DESC* vals, DB_VALUE_DESC* res) {
    alignas(8) char cx[kOneOffSize];
    const bool cmp = fi.fi_type == ADI_COMPARISON;
    DB_STATUS s = ade_bgn_comp(scb, cx, kOneOffSize);
    if (s != E_DB_OK) return s;
    const u_i2 flags = cb->cb_pat_flags;
    // The escape has to be set before the function's own instruction, since like and patcomp take
    // it from the run state and clear it afterwards. Flags of zero also pass here and set a
    // one-byte char escape.
    if (flags != ADF_PAT_NCHAR_ESCAPE) {
        ADE_CX_OPERAND esc[2];
        i4 len = 1;
        i2 type = DB_CHA_TYPE;
        const u_i1 first = cb->cb_escape[0];
        // Both low bits together mean a single two-byte nchar unit, whatever the character set.
        // The later branches size a char escape by its first byte.
        if ((flags & 3) == 3) {
            len = 2;
            type = DB_NCHR_TYPE;
        } else if ((flags & ADF_PAT_ESCAPE) && CM_isUTF8) {
            // In UTF-8 the first byte gives the length: 0xE2 gives 3, which the builder refuses
            // with E_AD5511_BAD_DTLEN_FOR_ESCAPE.
            len = CM_UTF8Bytes[first];
        } else if ((flags & ADF_PAT_ESCAPE) && CM_isDBL) {
            len = (CM_AttrTab[first] & CM_A_DBL1) ? 2 : 1;
        }
        esc[0] = ADE_CX_OPERAND{len, type, kEscapeBase, 0, 0, 0, {}};
        esc[1] = ADE_CX_OPERAND{2, DB_INT_TYPE, kPatFlagsBase, 0, 0, 0, {}};
        // The flags go along as a second operand only when a bit other than ADF_PAT_ESCAPE is set.
        const i4 n = (flags & ~ADF_PAT_ESCAPE) != 0 ? 2 : 1;
        if ((s = ade_instr_gen(scb, cx, ADE_SET_ESCAPE, ADE_SEG_MAIN, n, esc, nullptr, nullptr)) != E_DB_OK)
            return s;
    }
    ADE_CX_OPERAND ops[1 + ADF_MAX_ARGS + 1];
    i4 n = 0;
    // A comparison has no result operand. Its answer comes back in rb_state and is stored after
    // the run.
    if (!cmp) ops[n++] = operand_of(*res, kResultBase);
    for (i4 i = 0; i < m; ++i) ops[n++] = operand_of(vals[i], static_cast<i2>(kFirstArgBase + i));
    i4 bad = -1;
    if ((s = ade_instr_gen(scb, cx, fi.fi_id, ADE_SEG_MAIN, n, ops, nullptr, &bad)) != E_DB_OK) return s;
    if (cmp && (s = ade_instr_gen(scb, cx, ADE_AND, ADE_SEG_MAIN, 0, nullptr, nullptr, nullptr)) != E_DB_OK)
        return s;
    i4 used = 0;
    if ((s = ade_end_comp(scb, cx, &used)) != E_DB_OK) return s;

    void* bases[kBases] = {};
    bases[ADE_CXBASE] = cx;
    bases[kResultBase] = res->db_data;
    for (i4 i = 0; i < m && kFirstArgBase + i < kBases; ++i) bases[kFirstArgBase + i] = vals[i].db_data;
    bases[kEscapeBase] = cb->cb_escape;
    bases[kPatFlagsBase] = &cb->cb_pat_flags;
    ADE_CX_RUN_BLOCK rb{};
    rb.rb_cx = cx;
    rb.rb_seg = ADE_SEG_MAIN;
    rb.rb_nbases = kBases;
    rb.rb_vlt_base = -1;
    rb.rb_bases = bases;
    s = ade_execute_cx(scb, &rb);
    // The run state becomes the result byte only after success or a warning; after an error the
    // caller's byte stays as it was. For 1 = 2 the byte becomes 0.
    if (cmp && (s == E_DB_OK || s == E_DB_WARN) && res->db_data != nullptr)
        static_cast<u_i1*>(res->db_data)[0] = static_cast<u_i1>(rb.rb_state);
    return s;
}

}  // namespace

DB_STATUS adf_func(ADF_SESSION_BLOCK* scb, ADF_CALL_BLOCK* cb) {
    const ADI_FI_LOOKUP_ROW* fil = fil_of(cb->cb_fi_id);
    // A row in the call block takes precedence over the table's, but the routine is always looked
    // up by id. With a row and an unknown id the call goes through the one-off expression.
    const ADI_FI_ROW* row = cb->cb_fi_row;
    if (row == nullptr) {
        if (fil == nullptr || fil->fil_fi == nullptr) return report(scb, E_AD2010_BAD_FIID, __LINE__);
        row = fil->fil_fi;
    }
    if (row->fi_type == ADI_AGG_FUNC) return report(scb, E_AD4001_FI_IS_AGGREGATE, __LINE__);
    const i4 nargs = row->fi_numargs;
    // This must come before the loops below, which index cb_args and the local arrays by the
    // argument count.
    if (nargs < 0 || nargs > ADF_MAX_ARGS) return report(scb, E_AD2010_BAD_FIID, __LINE__);

    bool any_nullable = false;
    for (i4 i = 0; i <= nargs; ++i) {
        DB_VALUE_DESC& v = i == 0 ? cb->cb_result : cb->cb_args[i - 1];
        const i4 a = absdt(v.db_datatype);
        const i2 want = declared(*row, i);
        any_nullable = any_nullable || v.db_datatype < 0;
        // A type passes if it is the declared one, if the instance takes all types, or if both
        // belong to one family. The sign is dropped first, so nullable forms are judged like plain
        // ones.
        if (a != want && want != DB_ALL_TYPE && !same_family(a, want))
            return report(scb, E_AD5503_BAD_DTID_FOR_FIID, __LINE__);
        // This writes to the caller's block through the reference, so the corrected collation
        // remains there after the call.
        if (v.db_collation < 1 || v.db_collation > 7) v.db_collation = -1;
        if (DB_STATUS s = adc_lenchk(scb, 0, &v, nullptr); s != E_DB_OK) return s;
    }

    // For conversions the length of the result is the caller's choice, so it is not compared with
    // a computed one.
    if (row->fi_type != ADI_COERCION && row->fi_type != ADI_COPY_COERCION) {
        DB_VALUE_DESC* args[ADF_MAX_ARGS];
        for (i4 i = 0; i < nargs; ++i) args[i] = &cb->cb_args[i];
        // The length rule writes into this copy, which keeps the caller's length for the
        // comparison. A result of 10 bytes where the rule gives 66 is refused; a longer one than
        // needed is accepted.
        DB_VALUE_DESC worked = cb->cb_result;
        if (adi_0calclen(scb, &row->fi_lenrule, nargs, args, &worked) != E_DB_OK)
            return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
        if (cb->cb_result.db_length < worked.db_length) return report(scb, E_AD5504_BAD_RESULT_LEN, __LINE__);
    }

    // The values as the routine sees them: nullable forms for an instance
    // that handles NULL itself, non-nullable copies otherwise.
    DB_VALUE_DESC res = cb->cb_result;
    // One slot more than the arguments, for the work space that may be added below.
    DB_VALUE_DESC vals[ADF_MAX_ARGS + 1];
    for (i4 i = 0; i < nargs; ++i) vals[i] = cb->cb_args[i];
    if (any_nullable) {
        auto clear_result_null = [&] {
            if (res.db_datatype < 0 && res.db_length > 0)
                static_cast<u_i1*>(res.db_data)[res.db_length - 1] = 0;
        };
        if (row->fi_null_pre == ADE_NULL_NONE) {
            clear_result_null();
        } else if (row->fi_null_pre == ADE_NULL_RESULT || row->fi_null_pre == ADE_NULL_UNKNOWN) {
            // The first NULL argument decides the call, and the routine is not run. Only bit 0 of
            // the null byte counts, both when read here and when set in the result, where the
            // other bits and the value stay as they were.
            for (i4 i = 0; i < nargs; ++i) {
                const DB_VALUE_DESC& v = vals[i];
                if (v.db_datatype < 0 && v.db_length > 0 &&
                    (static_cast<const u_i1*>(v.db_data)[v.db_length - 1] & 1)) {
                    if (res.db_datatype > 0) return report(scb, E_AD1012_NULL_TO_NONNULL, __LINE__);
                    static_cast<u_i1*>(res.db_data)[res.db_length - 1] |= 1;
                    return E_DB_OK;
                }
            }
            // This has to happen before the result is made non-nullable below, because it finds
            // the null byte through the length that still includes it.
            clear_result_null();
            // No NULL is left, so the copies lose their null byte: -30 with 5 bytes becomes 30
            // with 4. The data is not moved and the caller's descriptors keep their nullable form.
            for (DB_VALUE_DESC* v = vals; v != vals + nargs; ++v) {
                if (v->db_datatype < 0) {
                    v->db_datatype = static_cast<i2>(-v->db_datatype);
                    --v->db_length;
                }
            }
            if (res.db_datatype < 0) {
                res.db_datatype = static_cast<i2>(-res.db_datatype);
                --res.db_length;
            }
        } else {
            return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
        }
    }

    // Work space: on the stack when it fits, else allocated for this call.
    alignas(16) char stack_work[kStackWork];
    void* heap_work = nullptr;
    i4 m = nargs;
    if (row->fi_flags & ADI_F4_WORKSPACE) {
        void* work = stack_work;
        // Exactly 4096 bytes still fit the stack buffer; 4097 are allocated. From the allocation
        // on, the code below sets s instead of returning, so that the space is freed at the end.
        if (row->fi_work_size > kStackWork) {
            STATUS ms = 0;
            heap_work = QZMEreqmem(0, static_cast<u_i8>(row->fi_work_size), 0, &ms);
            if (heap_work == nullptr) return report(scb, E_AD7012_ADP_WORKSPACE, __LINE__);
            work = heap_work;
        }
        // The work space follows the last argument as one more value, so a routine with one
        // argument is called as if it had two.
        vals[m++] = DB_VALUE_DESC{work, row->fi_work_size, 0, 0, 0};
    }

    DB_STATUS s;
    const u_i2 flags = cb->cb_pat_flags;
    // The direct call needs a routine and no pattern work. A flag value of only
    // ADF_PAT_NCHAR_ESCAPE counts as no pattern work.
    if ((flags == 0 || flags == ADF_PAT_NCHAR_ESCAPE) && fil != nullptr && fil->fil_routine != nullptr) {
        if (row->fi_type == ADI_COMPARISON) {
            i4 cmp = 0;
            s = adf_routine_as<ADF_FI_CMPFUNC>(fil->fil_routine)(scb, &vals[0], &vals[1], &cmp);
            // res is a copy, but its data pointer is the caller's, so the answer lands in the
            // caller's buffer. A warning still counts as an answer.
            if (s == E_DB_OK || s == E_DB_WARN) set_compare_result(&res, row->fi_opid, cmp);
        } else if (m > kMaxDirect) {
            s = report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
        } else {
            s = call_direct(scb, fil->fil_routine, m, vals, &res);
        }
    } else {
        s = run_one_off(scb, cb, *row, m, vals, &res);
    }
    if (heap_work != nullptr) MEfree(heap_work);
    return s;
}

// dv[0] is the result and the arguments follow. Types, lengths and NULLs are not examined, so the
// caller must pass values in exactly the form the routine expects.
DB_STATUS adf_exec_quick(ADF_SESSION_BLOCK* scb, i2 fi, DB_VALUE_DESC dv[5]) {
    // The one check of the bare call: an id outside the table is refused
    // rather than read past.
    const ADI_FI_LOOKUP_ROW* fil = fil_of(fi);
    if (fil == nullptr || fil->fil_fi == nullptr || fil->fil_routine == nullptr)
        return report(scb, E_AD2010_BAD_FIID, __LINE__);
    const ADI_FI_ROW* row = fil->fil_fi;
    if (row->fi_type == ADI_COMPARISON) {
        i4 cmp = 0;
        DB_STATUS s = adf_routine_as<ADF_FI_CMPFUNC>(fil->fil_routine)(scb, &dv[1], &dv[2], &cmp);
        if (s == E_DB_OK || s == E_DB_WARN) set_compare_result(&dv[0], row->fi_opid, cmp);
        return s;
    }
    if (row->fi_numargs < 0 || row->fi_numargs > ADF_MAX_ARGS) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    // Only the declared arguments are passed; no work space is added here, unlike in adf_func.
    return call_direct(scb, fil->fil_routine, row->fi_numargs, &dv[1], &dv[0]);
}
