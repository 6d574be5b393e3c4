// The interpreter's pseudo-operations that carry state across rows or calls:
// aggregate begin, next and end through the aggregate's workspace, the
// finish of the inline averages, singleton subqueries, key building, key
// and sort comparison, IN lists, placement of variable-length temporaries
// and the redeem of long values; and the two entry points that serve them,
// ade_vlt_space and ade_countstar_loc.
//
// Value outcome written into the run block:
//   -1 first value lower   0 equal or found   1 first value higher
//    3 first NULL (key compare) or NULL value (lists)
//    4 second NULL         5 both NULL        6 not found between the constants
//
// Like the rest of the run, nothing here holds an object with a destructor:
// an arithmetic exception may unwind through it. Only ade_vlt_space
// allocates, outside any run.
#include <cstring>

#include "cl/hdr/me.h"
#include "cl/hdr/mh.h"
#include "common/adf/ade/adeint.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"

using namespace ade;

namespace {

// Names this file in the error calls below, together with the line of the call.
constexpr const char* kFile = "adestate";
constexpr i2 kOpCount = 38, kOpCountStar = 39;
// Value outcomes of in_list only. kListMissing is stored before the search, so it remains whenever
// the search ends without a hit and without leaving the range of the constants.
constexpr i4 kListNull = 3, kListMissing = 6;
constexpr i4 kKeyFirstNull = 3, kKeySecondNull = 4, kKeyBothNull = 5;
// Instance ids, not opcodes from the pseudo-operation set: ade_countstar_loc compares them with
// ins_icode, because an instruction that calls a function carries the instance's id there.
constexpr i2 kFiCount = 90, kFiCountStar = 396;
constexpr u_i2 kVltTag = 0;
// ade_vlt_space starts with a table of 100 entries on the stack and moves once to a heap table of
// 32767, which is also the hard limit on temporaries.
constexpr i4 kLocalVlts = 100, kMaxVlts = 32767;
constexpr i4 kMaxVltArgs = 16;
constexpr i4 kRedeemMax = 32767;
constexpr i4 kBadCount = 0x21014;  // a varying count beyond its operand

DB_STATUS bad(ADF_SESSION_BLOCK* scb, const char* what, i4 line) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, static_cast<i4>(std::strlen(what)), what);
}

// A warning counts as success: callers go on to use the result, and several return the warning
// unchanged so that it reaches the interpreter.
bool failed(DB_STATUS s) { return s != E_DB_OK && s != E_DB_WARN; }
// A negative datatype marks a nullable operand whose last byte is the null byte. The length test
// makes sure that byte exists, so an operand with length 0 or a negative marker length is treated
// as not nullable.
bool nullable(const ADE_CX_OPERAND& o) { return o.opr_dt < 0 && o.opr_len > 0; }
// Only bit 0 of the null byte means NULL. The bit that singleton sets there for a second row
// (value 2) does not make the value NULL.
bool null_at(const ADE_CX_OPERAND& o, const char* d) {
    return nullable(o) && (static_cast<u_i1>(d[o.opr_len - 1]) & 1) != 0;
}
// Writes the whole null byte, so other bits in it are cleared as well. For an operand that is not
// nullable it does nothing; callers that must deliver a NULL test nullable first and raise an
// error.
void set_null(const ADE_CX_OPERAND& o, char* d, bool null) {
    if (nullable(o)) d[o.opr_len - 1] = null ? 1 : 0;
}
// The non-nullable form of an operand.
ADE_CX_OPERAND bare(ADE_CX_OPERAND o) {
    // The null byte leaves the length with the sign: type -t with length 5 becomes type t with
    // length 4. The data address stays the same because the null byte comes last.
    if (nullable(o)) {
        o.opr_dt = static_cast<i2>(-o.opr_dt);
        --o.opr_len;
    }
    return o;
}
// The types with a 2-byte count in front of their bytes. Nvarchar is counted too, but in 2-byte
// units, so callers test for it separately.
bool varying(i4 dt) {
    return dt == DB_VCH_TYPE || dt == DB_VBYTE_TYPE || dt == DB_TXT_TYPE || dt == DB_LTXT_TYPE;
}

// ---------------------------------------------------------------------------
// Aggregates.

ADF_AGG_WORKSPACE* ws_at(char* d) { return reinterpret_cast<ADF_AGG_WORKSPACE*>(d); }

DB_STATUS agg_begin(Run& run, const Instr& ins, Flow&) {
    if (ins.nops < 1) return bad(run.scb, "adex nops", __LINE__);
    // The workspace must hold its instance id in its first two bytes before this runs. The id is
    // read through ld because the workspace may lie at any alignment.
    const ADI_FI_LOOKUP_ROW* l = fil_of(ld<i2>(ins.data[0], 0));
    if (l == nullptr || l->fil_agbegin == nullptr)
        return aduErrorFcn(run.scb, E_AD2010_BAD_FIID, kFile, __LINE__, 0);
    return adf_routine_as<ADF_AGBEGIN_FUNC>(l->fil_agbegin)(run.scb, ws_at(ins.data[0]));
}

DB_STATUS agg_next(Run& run, const Instr& ins, Flow&) {
    if (ins.nops < 2) return bad(run.scb, "adex nops", __LINE__);
    ADF_AGG_WORKSPACE* ws = ws_at(ins.data[0]);
    // The step routine comes from the workspace rather than from a lookup by instance id, which
    // spares the table for each row. The workspace must therefore hold it already; a null pointer
    // is reported instead of called.
    const ADF_ROUTINE next = ld<ADF_ROUTINE>(ins.data[0], offsetof(ADF_AGG_WORKSPACE, ag_next));
    if (next == nullptr) return bad(run.scb, "adex agg next", __LINE__);
    DB_VALUE_DESC v = desc_of(ins.ops[1], ins.data[1]);
    return adf_routine_as<ADF_AGNEXT_FUNC>(next)(run.scb, &v, ws);
}

// The end routine of `fi` into op 0; `empty_null` gives an empty group a
// NULL (or 0x21012) without calling it, unless the aggregate is a count.
DB_STATUS agg_finish(Run& run, const Instr& ins, i4 fi, bool plain, bool empty_null) {
    const ADI_FI_LOOKUP_ROW* l = fil_of(fi);
    if (l == nullptr || l->fil_fi == nullptr || l->fil_agend == nullptr)
        return aduErrorFcn(run.scb, E_AD2010_BAD_FIID, kFile, __LINE__, 0);
    const ADE_CX_OPERAND& r = ins.ops[0];
    char* res = ins.data[0];
    ADF_AGG_WORKSPACE* ws = ws_at(ins.data[1]);
    // An empty group is decided from the workspace count alone. The two count operators are exempt
    // because a count over no rows is 0, not NULL, so their end routine still has to run.
    if (empty_null && ld<i4>(ins.data[1], offsetof(ADF_AGG_WORKSPACE, ag_count)) == 0 &&
        l->fil_fi->fi_opid != kOpCount && l->fil_fi->fi_opid != kOpCountStar) {
        if (!nullable(r)) return aduErrorFcn(run.scb, E_AD1012_NULL_TO_NONNULL, kFile, __LINE__, 0);
        set_null(r, res, true);
        return E_DB_OK;
    }
    // Unless `plain`, the end routine sees the result as a non-nullable value and the null byte is
    // handled here. It is cleared before the call, so a normal return already leaves a valid
    // non-NULL value.
    DB_VALUE_DESC out = desc_of(plain ? r : bare(r), res);
    if (!plain) set_null(r, res, false);
    const DB_STATUS s = adf_routine_as<ADF_AGEND_FUNC>(l->fil_agend)(run.scb, ws, &out);
    // The end routine was given a non-nullable result, so its way to say NULL is the error
    // E_AD1012. With a nullable operand behind it, that is turned into a NULL and a success.
    if (!plain && failed(s) && run.scb->scb_error.err_id == E_AD1012_NULL_TO_NONNULL && nullable(r)) {
        set_null(r, res, true);
        return E_DB_OK;
    }
    return s;
}

DB_STATUS agg_end(Run& run, const Instr& ins, Flow&) {
    // The by-id form needs a third operand, which holds the instance id as a 4-byte integer; the
    // other two forms take the 2-byte id at the start of the workspace.
    if (ins.nops < (ins.icode == ADE_AGG_END_BY_ID ? 3 : 2)) return bad(run.scb, "adex nops", __LINE__);
    switch (ins.icode) {
    case ADE_AGG_END: return agg_finish(run, ins, ld<i2>(ins.data[1], 0), true, false);
    case ADE_AGG_END_NULL: return agg_finish(run, ins, ld<i2>(ins.data[1], 0), false, true);
    default: return agg_finish(run, ins, ld<i4>(ins.data[2], 0), false, false);
    }
}

constexpr i4 kAggClearBytes = 44;

DB_STATUS agg_clear(Run& run, const Instr& ins, Flow&) {
    if (ins.nops < 1) return bad(run.scb, "adex nops", __LINE__);
    // Clears a fixed 44 bytes whatever the operand's length says, so op 0 must address at least
    // that many.
    std::memset(ins.data[0], 0, kAggClearBytes);
    return E_DB_OK;
}

// The finish of an inline average: sum at data 1, i32 count at data 2.
DB_STATUS avg_end(Run& run, const Instr& ins, Flow&) {
    if (ins.nops < 3) return bad(run.scb, "adex nops", __LINE__);
    ADF_SESSION_BLOCK* scb = run.scb;
    const ADE_CX_OPERAND& r = ins.ops[0];
    char* res = ins.data[0];
    const char* sum = ins.data[1];
    const i4 n = ld<i4>(ins.data[2], 0);
    // Must come before the divisions below. The KEEP form leaves the result exactly as it was,
    // null byte included; the other form makes it NULL or fails if it cannot be.
    if (n == 0) {
        if (ins.icode == ADE_AVG_END_KEEP) return E_DB_OK;
        if (!nullable(r)) return aduErrorFcn(scb, E_AD1012_NULL_TO_NONNULL, kFile, __LINE__, 0);
        set_null(r, res, true);
        return E_DB_OK;
    }
    // From here the null byte is done with, and the branches below work on the bare type and
    // length.
    set_null(r, res, false);
    const ADE_CX_OPERAND b = bare(r);
    switch (b.opr_dt) {
    case DB_INT_TYPE:
    case DB_FLT_TYPE: {
        const f8 q = ld<f8>(sum, 0) / n;
        // The test uses the length with the null byte: 4, or 5 when nullable, means a 4-byte
        // float; 8 or 9 means an 8-byte one.
        if (r.opr_len <= 5) st(res, 0, static_cast<f4>(q));
        else st(res, 0, q);
        return E_DB_OK;
    }
    case DB_MNY_TYPE: {
        f8 q = ld<f8>(sum, 0) / n;
        // The quotient is rounded as money before it is stored. A warning from the rounding is
        // returned, but the value is stored all the same.
        const DB_STATUS s = adu_11mny_round(scb, &q);
        if (failed(s)) return s;
        st(res, 0, q);
        return s;
    }
    case DB_DEC_TYPE: {
        char count[CV_PK_MAXBYTES] = {}, q[CV_PK_MAXBYTES] = {};
        // A 4-byte count has at most 10 digits (2147483647), so a precision of 11 with scale 0
        // holds it.
        if (CVlpk(n, 11, 0, count) != OK) return bad(scb, "ade decimal avg", __LINE__);
        const ADE_CX_OPERAND s = bare(ins.ops[1]);
        i4 p = 0, sc = 0;
        // The division chooses the precision and scale of the quotient itself; put_dec then fits
        // it to the result's own and signals a decimal overflow if the integer part is too long.
        MHpkdiv(sum, pk_prec(s), pk_scale(s), count, 11, 0, q, &p, &sc);
        put_dec(b, res, q, p, sc);
        return E_DB_OK;
    }
    case DB_DTE_TYPE:
    case DB_INYM_TYPE:
    case DB_INDS_TYPE: {
        ADU_DATE_INTERNAL d{};
        DB_VALUE_DESC v = desc_of(b, res);
        // The record is first filled from what the result holds now, since date_average sets only
        // the year, month, day, second and nanosecond fields. The result must therefore already
        // contain a readable date of its type.
        DB_STATUS s = adu_6to_dtntrnl(scb, &v, &d);
        if (failed(s)) return s;
        constexpr i4 kSeen = 20;
        // Byte 20 of the accumulator is read next, so the operand needs at least 21 bytes.
        if (ins.ops[1].opr_len <= kSeen) return bad(scb, "adex date avg", __LINE__);
        // A nonzero byte here skips the average, and the value read from the result goes back
        // through the same conversion.
        if (sum[kSeen] == 0) {
            if ((s = date_average(scb, sum, n, &d)) != E_DB_OK) return s;
            adu_2normldint(&d);
        }
        return adu_7from_dtntrnl(scb, &v, &d);
    }
    default:
        return E_DB_OK;
    }
}

DB_STATUS singleton(Run& run, const Instr& ins, Flow&) {
    if (ins.nops < 3) return bad(run.scb, "adex nops", __LINE__);
    const ADE_CX_OPERAND &r = ins.ops[0], &v = ins.ops[1];
    char* res = ins.data[0];
    const i4 n = ld<i4>(ins.data[2], 0);
    // No row gives NULL, which a non-nullable result cannot hold, so that case is an internal
    // error rather than a user error.
    if (n == 0) {
        if (!nullable(r)) return bad(run.scb, "ADE_SINGLETON not nullable", __LINE__);
        set_null(r, res, true);
        return E_DB_OK;
    }
    const i4 len = r.opr_len < v.opr_len ? r.opr_len : v.opr_len;
    // Copies the shorter of the two lengths, null byte included when the lengths agree. memmove
    // allows the result and the value to overlap.
    if (len > 0) std::memmove(res, ins.data[1], static_cast<size_t>(len));
    // More than one row is only marked, with bit value 2 in the result's last byte, and no error
    // is raised here. This has to follow the copy, which would otherwise overwrite the mark.
    if (n > 1 && r.opr_len > 0) res[r.opr_len - 1] = static_cast<char>(res[r.opr_len - 1] | 2);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Keys, comparisons and lists.

DB_STATUS key_build(Run& run, const Instr& ins, Flow&) {
    if (ins.nops < 5) return bad(run.scb, "adex nops", __LINE__);
    // Op 4 carries no data for this step: its length field holds the mode (1 to 3) and its
    // datatype field the operator id.
    const ADE_CX_OPERAND& carrier = ins.ops[4];
    const i4 mode = carrier.opr_len;
    if (mode < 1 || mode > 3) return bad(run.scb, "adex keybld", __LINE__);
    ADF_KEY_REQUEST rq{};
    rq.kr_value = desc_of(ins.ops[3], ins.data[3]);
    rq.kr_opid = carrier.opr_dt;
    rq.kr_lokey = desc_of(ins.ops[1], ins.data[1]);
    rq.kr_hikey = desc_of(ins.ops[2], ins.data[2]);
    rq.kr_pat_flags = run.esc_flags;
    if (run.esc != nullptr && run.esc->db_data != nullptr && run.esc->db_length > 0) {
        const char* e = static_cast<const char*>(run.esc->db_data);
        // An escape value of two or more bytes is read as one 2-byte unit, a shorter one as a
        // single unsigned byte.
        rq.kr_escape = run.esc->db_length >= 2 ? ld<u_i2>(e, 0) : static_cast<u_i1>(e[0]);
    }
    // The escape state serves one key build only. It is cleared before the call, so it is used up
    // even when adc_keybld fails.
    run.esc = nullptr;
    run.esc_flags = 0;
    const DB_STATUS s = adc_keybld(run.scb, &rq);
    if (failed(s)) return s;
    const i4 t = rq.kr_keytype;
    // Mode 1 accepts each key type. Mode 2 refuses an exact key, and mode 3 refuses ranges,
    // half-open ranges and match-all. No-match passes in all modes.
    const bool refused = t != ADC_KNOMATCH && ((mode == 2 && t == ADC_KEXACT) ||
                                               (mode == 3 && (t == ADC_KRANGE || t == ADC_KHIGHKEY ||
                                                              t == ADC_KLOWKEY || t == ADC_KALLMATCH)));
    if (refused) return aduErrorFcn(run.scb, E_AD550A_RANGE_FAILURE, kFile, __LINE__, 0);
    st(ins.data[0], 0, static_cast<i2>(t));
    return s;
}

bool string_type(i4 dt) {
    return dt == DB_CHR_TYPE || dt == DB_CHA_TYPE || dt == DB_VCH_TYPE || dt == DB_TXT_TYPE ||
           dt == DB_NCHR_TYPE || dt == DB_NVCHR_TYPE;
}

// ADE_KEY_COMPARE and ADE_SORT_COMPARE: a difference ends the run FALSE
// with the outcome; equal values go on.
DB_STATUS key_compare(Run& run, const Instr& ins, Flow& flow) {
    if (ins.nops < 2) return bad(run.scb, "adex nops", __LINE__);
    // This check has to precede null_at, which reads the operand's last byte, and count_fits,
    // which reads its count.
    if (short_operand(ins.ops[0]) || short_operand(ins.ops[1])) return bad(run.scb, "adex operand len", __LINE__);
    const bool key = ins.icode == ADE_KEY_COMPARE;
    i4& outcome = run.rb->rb_value;
    const bool n0 = null_at(ins.ops[0], ins.data[0]), n1 = null_at(ins.ops[1], ins.data[1]);
    // A sort compare starts as equal, so two NULLs fall through below with outcome 0 and the chain
    // goes on.
    if (!key) outcome = 0;
    if (n0 || n1) {
        // A key compare ends the run on a NULL on either side, even when both are NULL. A sort
        // compare orders NULL above other values: NULL against 7 gives 1, 7 against NULL gives -1.
        if (key) {
            outcome = n0 && n1 ? kKeyBothNull : n0 ? kKeyFirstNull : kKeySecondNull;
            flow = Flow::end_false;
        } else if (n0 != n1) {
            outcome = n0 ? 1 : -1;
            flow = Flow::end_false;
        }
        return E_DB_OK;
    }
    const ADE_CX_OPERAND ops[2] = {bare(ins.ops[0]), bare(ins.ops[1])};
    // A value's own count must stay inside its operand before a comparison routine relies on it,
    // or the routine would read past the value.
    if (!count_fits(ops[0], ins.data[0]) || !count_fits(ops[1], ins.data[1]))
        return aduErrorFcn(run.scb, kBadCount, kFile, __LINE__, 0);
    // The string comparison gets an instruction with the bare operands but the original addresses,
    // so it need not deal with null bytes.
    const Instr b{ins.off, ins.icode, 2, ops, ins.data};
    const char* d0 = ins.data[0];
    const char* d1 = ins.data[1];
    i4 c = 0;
    DB_STATUS s = E_DB_OK;
    const i4 t = ops[0].opr_dt;
    // The type of op 0 alone picks the branch; op 1 is read by its own length but as that same
    // type. Integers of different widths therefore compare correctly after widening to 8 bytes.
    if (t == DB_INT_TYPE) {
        const i8 x = get_int(ops[0], d0), y = get_int(ops[1], d1);
        c = x < y ? -1 : x > y;
    } else if (t == DB_FLT_TYPE || t == DB_MNY_TYPE) {
        for (const ADE_CX_OPERAND& o : ops)
            if (o.opr_len != 4 && o.opr_len != 8) return bad(run.scb, "adex operand len", __LINE__);
        const f8 x = get_flt(ops[0], d0), y = get_flt(ops[1], d1);
        c = x < y ? -1 : x > y;
    } else if (string_type(t)) {
        if (failed(s = key_string_compare(run, b, &c))) return s;
    } else {
        DB_VALUE_DESC x = desc_of(ops[0], ins.data[0]), y = desc_of(ops[1], ins.data[1]);
        // Both descriptors are given op 0's type before the generic comparison.
        y.db_datatype = x.db_datatype;
        if (failed(s = adc_compare(run.scb, &x, &y, &c))) return s;
        c = c < 0 ? -1 : c > 0;
    }
    // The outcome is stored for equal values too, so after a chain of compares that all matched it
    // reads 0.
    outcome = c;
    if (c != 0) flow = Flow::end_false;
    return s;
}

// One operand of an instruction whose operands the run did not set up.
DB_STATUS operand(Run& run, i4 off, i4 k, ADE_CX_OPERAND* o, char** d) {
    *d = nullptr;
    *o = load_opr(run.cx, off, k);
    // The upper bound is tested only when the run block states its number of bases; with rb_nbases
    // 0 or less the base index is taken as given.
    if (o->opr_base < 0 || o->opr_base == ADE_LABBASE ||
        (run.rb->rb_nbases > 0 && o->opr_base >= run.rb->rb_nbases))
        return bad(run.scb, "adex base", __LINE__);
    // A constant must lie behind the header and within the used part of the image. The length is
    // compared with the space left instead of being added to the offset, which avoids overflow;
    // lengths that are not positive are not checked here.
    if (o->opr_base == ADE_CXBASE && (o->opr_offset < ADE_CX_HDR_SIZE || o->opr_offset > run.used ||
                                      (o->opr_len > 0 && o->opr_len > run.used - o->opr_offset)))
        return bad(run.scb, "adex constant", __LINE__);
    *d = static_cast<char*>(run.bases[o->opr_base]) + o->opr_offset;
    return E_DB_OK;
}

// IN and NOT IN over constants in ascending order: a binary search.
DB_STATUS in_list(Run& run, const Instr& ins, Flow&) {
    // Op 0 is the value and ops 1 to n-1 are the constants. Only the constants the search probes
    // are resolved, one at a time.
    const i4 n = ins.nops;
    if (n < 1) return bad(run.scb, "adex nops", __LINE__);
    i4& outcome = run.rb->rb_value;
    outcome = kListMissing;
    ADE_CX_OPERAND vo, co;
    char *vd, *cd;
    DB_STATUS s = operand(run, ins.off, 0, &vo, &vd);
    if (s != E_DB_OK) return s;
    if (short_operand(vo)) return bad(run.scb, "adex operand len", __LINE__);
    // A NULL value makes both IN and NOT IN unknown, without looking at the list.
    if (null_at(vo, vd)) {
        outcome = kListNull;
        run.state = ADE_UNKNOWN;
        return E_DB_OK;
    }
    DB_VALUE_DESC v = desc_of(vo, vd);
    // lo and hi are bounds outside the open range, and neither needs to be a constant. With 10,
    // 20, 30, 40 as ops 1 to 4 (n = 5) and the value 25: m = 2 gives lo = 2, m = 3 gives hi = 3,
    // the gap is 1 and the loop ends with outcome 6. The value 30 is found at m = 3.
    i4 lo = 0, hi = n;
    while ((hi - lo) / 2 != 0) {
        const i4 m = lo + (hi - lo) / 2;
        if ((s = operand(run, ins.off, m, &co, &cd)) != E_DB_OK) return s;
        if (short_operand(co)) return bad(run.scb, "adex operand len", __LINE__);
        DB_VALUE_DESC c = desc_of(co, cd);
        i4 r = 0;
        const DB_STATUS cs = adc_compare(run.scb, &v, &c, &r);
        if (failed(cs)) return cs;
        if (r < 0) {
            // Below the first constant the outcome is -1, and above the last it is 1. Both leave
            // the search early and still count as not found.
            if (m == 1) {
                outcome = -1;
                break;
            }
            hi = m;
        } else if (r > 0) {
            if (m == n - 1) {
                outcome = 1;
                break;
            }
            lo = m;
        } else {
            outcome = 0;
            break;
        }
    }
    const bool found = outcome == 0;
    // True when "found" agrees with the opcode: found for IN, not found for NOT IN.
    run.state = found == (ins.icode == ADE_IN_LIST) ? ADE_TRUE : ADE_FALSE;
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Variable-length temporaries.

// Length of one -1008 result for the current data: op 0 the rule, op 1
// the result, ops 2.. the arguments with lengths from `arg_len`.
template <class ArgLen>
DB_STATUS vlt_length(ADF_SESSION_BLOCK* scb, const ADE_CX_OPERAND& rule_op, const ADE_CX_OPERAND& res_op,
                     i4 nargs, ArgLen arg_len, i4* len) {
    // The descriptor arrays below are fixed at this size, so the limit must be tested before they
    // are filled.
    if (nargs > kMaxVltArgs) return bad(scb, "adex nops", __LINE__);
    // The three fields of op 0 that normally describe a value hold the parts of the length rule
    // here.
    const ADI_RESULT_LEN_RULE rule{rule_op.opr_dt, rule_op.opr_len, rule_op.opr_prec};
    DB_VALUE_DESC args[kMaxVltArgs];
    DB_VALUE_DESC* ptrs[kMaxVltArgs];
    for (i4 i = 0; i < nargs; ++i) {
        ADE_CX_OPERAND a;
        i4 l = 0;
        const DB_STATUS s = arg_len(i, &a, &l);
        if (s != E_DB_OK) return s;
        // Arguments go to the length calculation without data, so only their type, length,
        // precision and collation can affect the result.
        args[i] = DB_VALUE_DESC{nullptr, l, a.opr_dt, a.opr_prec, a.opr_collID};
        ptrs[i] = &args[i];
    }
    DB_VALUE_DESC res{nullptr, res_op.opr_len, res_op.opr_dt, res_op.opr_prec, res_op.opr_collID};
    const DB_STATUS s = adi_0calclen(scb, &rule, nargs, ptrs, &res);
    if (failed(s)) return s;
    *len = res.db_length;
    return s;
}

DB_STATUS vlt_alloc(Run& run, const Instr& ins, Flow&) {
    if (ins.nops < 2) return bad(run.scb, "adex nops", __LINE__);
    // op 0 and op 1 describe (the rule, the result's type); their data is
    // not read.
    const ADE_CX_OPERAND rule_op = load_opr(run.cx, ins.off, 0), res_op = load_opr(run.cx, ins.off, 1);
    DB_STATUS s;
    if (rule_op.opr_base < 0 || rule_op.opr_base == ADE_LABBASE ||
        (run.rb->rb_nbases > 0 && rule_op.opr_base >= run.rb->rb_nbases))
        return bad(run.scb, "adex base", __LINE__);
    // This instruction decides where a base lies, so it writes to the base array that the run
    // otherwise only reads. Later operands with the same base then resolve to the new temporary.
    void** bases = const_cast<void**>(run.bases);
    if (run.C == nullptr) run.C = static_cast<char*>(bases[ADE_VLTBASE]);
    const i4 t = absdt(res_op.opr_dt);
    const bool counted = varying(t) || t == DB_NVCHR_TYPE;
    // A type without a count of its own gets a 2-byte length just in front of its data, where
    // actual_length looks for it. The cursor moves past those bytes first, and the base points at
    // the data.
    if (!counted) run.C += 2;
    bases[rule_op.opr_base] = run.C;
    i4 len = 0;
    s = vlt_length(run.scb, rule_op, res_op, ins.nops - 2,
                   [&](i4 i, ADE_CX_OPERAND* a, i4* l) {
                       char* d;
                       const DB_STATUS st = operand(run, ins.off, i + 2, a, &d);
                       if (st != E_DB_OK) return st;
                       *l = a->opr_len == ADE_LEN_UNKNOWN ? actual_length(*a, d) : a->opr_len;
                       return E_DB_OK;
                   },
                   &len);
    if (failed(s)) return s;
    // The count leaves out the null byte and, for counted types, the count itself. A nullable
    // varchar result of length 13 gives lp = 12 and a count of 10, from which actual_length gets
    // 10 + 2 + 1 = 13 again.
    const i4 lp = res_op.opr_dt < 0 ? len - 1 : len;
    char* c = run.C;
    if (varying(t)) st(c, 0, static_cast<u_i2>(lp - 2));
    else if (t == DB_NVCHR_TYPE) st(c, 0, static_cast<u_i2>((lp - 2) / 2));
    else if (t == DB_NCHR_TYPE) st(c, -2, static_cast<u_i2>(lp / 2));
    else st(c, -2, static_cast<u_i2>(lp));
    // Keeps the cursor at a multiple of 8 from the start of the space. A 5-byte char result moves
    // it by 2 above and by round8(7) - 2 = 6 here, 8 in all. ade_vlt_space must add up the same
    // sizes, or the space it reports would not match what is used.
    run.C += counted ? round8(len) : round8(len + 2) - 2;
    return s;
}

// The next piece of a long value into the rest of the VLT space.
DB_STATUS redeem(Run& run, const Instr& ins, Flow&) {
    if (ins.nops < 3) return bad(run.scb, "adex nops", __LINE__);
    const i4 B = run.rb->rb_vlt_base;
    // Room the later instructions of the chain still need in base B.
    i8 later = 0;
    i4 at = load_ins(run.cx, ins.off).ins_next;
    i4 prev = ins.off;
    // Offsets must rise from one instruction to the next, so a damaged chain that points backwards
    // cannot loop for ever, and each header is read only if it lies within the used bytes.
    while (at > prev && at >= ADE_CX_HDR_SIZE && at + ADE_INSTR_HDR <= run.used) {
        const ADE_CX_INSTR in = load_ins(run.cx, at);
        if (in.ins_nops > 0 && at + static_cast<i8>(instr_size(in.ins_nops)) <= run.used) {
            const ADE_CX_OPERAND o = load_opr(run.cx, at, 0);
            // Only a positive length in op 0, the result position, counts; long values and unknown
            // lengths reserve nothing.
            if (o.opr_base == B && o.opr_len != ADE_LEN_LONG && o.opr_len > 0) later += o.opr_len;
        }
        prev = at;
        at = in.ins_next;
    }
    // With 40000 bytes in op 0 and 3000 needed later, 37000 remain and are cut to 32767. With 2000
    // bytes and the same need the room becomes 0, not negative.
    i8 room = static_cast<i8>(ins.ops[0].opr_len) - later;
    if (room > kRedeemMax) room = kRedeemMax;
    if (room < 0) room = 0;
    ADE_CX_OPERAND r = ins.ops[0];
    r.opr_len = static_cast<i4>(room);
    DB_VALUE_DESC res = desc_of(r, ins.data[0]);
    DB_VALUE_DESC coupon = desc_of(ins.ops[1], ins.data[1]), work = desc_of(ins.ops[2], ins.data[2]);
    const DB_STATUS s = adu_redeem(run.scb, &res, &coupon, &work, run.rb->rb_resume);
    // An odd status returns before the VLT fields change. Even ones, among them the resumable
    // stop, have delivered a piece whose length must be recorded.
    if (s & 1) return s;
    run.R = run.S - res.db_length;
    run.l0 = res.db_length;
    // Only a complete success clears the resume state; with another status it stays for the next
    // call on the same value.
    if (s == E_DB_OK) run.rb->rb_resume = 0;
    return s;
}

}  // namespace

namespace ade {
// Related opcodes share one hook, which tells them apart by ins.icode. Adding an opcode to a group
// means checking each test of icode inside that hook.
Hook ade_state_op_hook(i2 icode) {
    switch (icode) {
    case ADE_AGG_BEGIN: return agg_begin;
    case ADE_AGG_NEXT: return agg_next;
    case ADE_AGG_END: case ADE_AGG_END_NULL: case ADE_AGG_END_BY_ID: return agg_end;
    case ADE_AGG_CLEAR: return agg_clear;
    case ADE_AVG_END: case ADE_AVG_END_KEEP: return avg_end;
    case ADE_SINGLETON: return singleton;
    case ADE_KEY_BUILD: return key_build;
    case ADE_KEY_COMPARE: case ADE_SORT_COMPARE: return key_compare;
    case ADE_IN_LIST: case ADE_NOT_IN_LIST: return in_list;
    case ADE_VLT_ALLOC: return vlt_alloc;
    case ADE_REDEEM: return redeem;
    default: return nullptr;
    }
}
}  // namespace ade

// ---------------------------------------------------------------------------
// Entry points.

DB_STATUS ade_vlt_space(ADF_SESSION_BLOCK* scb, void* cx, i4, void* const* bases, i4* space) {
    *space = 0;
    const char* img = static_cast<const char*>(cx);
    const ADE_CX h = load_hdr(img);
    const ADE_CX_SEGMENT& sg = h.cx_seg[ADE_SEG_VLT_SETUP - 1];
    // Segment numbers start at 1, hence the index less one above. An image without temporaries or
    // without a set-up segment needs no space and succeeds with 0.
    if (h.cx_vlt_count == 0 || sg.seg_first < 0) return E_DB_OK;
    if (h.cx_used < ADE_CX_HDR_SIZE || h.cx_used > h.cx_size) return bad(scb, "adex header", __LINE__);

    struct Entry {
        i4 base;
        i4 length;
    };
    // Records each temporary's base and length as the walk simulates vlt_alloc without placing
    // anything, so that a later temporary can be sized from an earlier one.
    Entry local[kLocalVlts];
    Entry* table = local;
    i4 count = 0;
    DB_STATUS s = E_DB_OK;
    i8 total = 0;
    // Finds an argument's length: the fixed one if given, else that of an earlier temporary in the
    // same base, else the count in the caller's data. The table must come before the data, because
    // an earlier temporary has not been built at this point. It stores lengths with the 2-byte
    // prefix of uncounted types, which is taken off again.
    auto read_arg = [&](i4 at, i4 i, ADE_CX_OPERAND* a, i4* l) {
        *a = load_opr(img, at, i + 2);
        if (a->opr_len != ADE_LEN_UNKNOWN) {
            *l = a->opr_len;
            return E_DB_OK;
        }
        for (i4 e = 0; e < count; ++e) {
            if (table[e].base != a->opr_base) continue;
            if (table[e].length == ADE_LEN_UNKNOWN) break;
            const i4 t = absdt(a->opr_dt);
            *l = varying(t) || t == DB_NVCHR_TYPE ? table[e].length : table[e].length - 2;
            return E_DB_OK;
        }
        if (a->opr_base < 0 || a->opr_base == ADE_LABBASE || bases[a->opr_base] == nullptr)
            return bad(scb, "adex base", __LINE__);
        *l = actual_length(*a, static_cast<const char*>(bases[a->opr_base]) + a->opr_offset);
        return E_DB_OK;
    };
    i4 at = sg.seg_first, prev = 0;
    while (at > prev && at >= ADE_CX_HDR_SIZE && at + ADE_INSTR_HDR <= h.cx_used) {
        const ADE_CX_INSTR in = load_ins(img, at);
        // The operands must lie within the used bytes before load_opr reads them; the sum is
        // formed in 8 bytes so that a huge count cannot wrap.
        if (in.ins_nops < 0 || at + static_cast<i8>(instr_size(in.ins_nops)) > h.cx_used) {
            s = bad(scb, "adex instruction", __LINE__);
            break;
        }
        if (in.ins_icode == ADE_VLT_ALLOC && in.ins_nops >= 2) {
            if (count == kMaxVlts) {
                s = aduErrorFcn(scb, E_AD550E_TOO_MANY_VLTS, kFile, __LINE__, 0);
                break;
            }
            // Happens at most once, when the stack table is full. The heap table has room for the
            // maximum, so it never grows again, and `table` differing from `local` later tells
            // that it must be freed.
            if (count == kLocalVlts) {
                STATUS ms = OK;
                void* big = QZMEreqmem(kVltTag, sizeof(Entry) * static_cast<u_i8>(kMaxVlts), 0, &ms);
                if (big == nullptr) {
                    s = aduErrorFcn(scb, E_AD550E_TOO_MANY_VLTS, kFile, __LINE__, 0);
                    break;
                }
                std::memcpy(big, local, sizeof local);
                table = static_cast<Entry*>(big);
            }
            const ADE_CX_OPERAND rule_op = load_opr(img, at, 0), res_op = load_opr(img, at, 1);
            i4 len = 0;
            s = vlt_length(scb, rule_op, res_op, in.ins_nops - 2,
                           [&](i4 i, ADE_CX_OPERAND* a, i4* l) { return read_arg(at, i, a, l); }, &len);
            if (failed(s)) {
                // Reports the same error id again, now with this file as its place, and leaves
                // through the common exit that frees the table.
                s = aduErrorFcn(scb, scb->scb_error.err_id, kFile, __LINE__, 0);
                break;
            }
            const i4 t = absdt(res_op.opr_dt);
            // Adds the prefix that vlt_alloc puts before uncounted types, then rounds the running
            // total up to 8: a total of 8 and a length of 13 give 24.
            if (!varying(t) && t != DB_NVCHR_TYPE) len += 2;
            table[count++] = Entry{rule_op.opr_base, len};
            total = (total + len + 7) & ~i8{7};
        }
        if (at == sg.seg_last) break;
        prev = at;
        at = in.ins_next;
    }
    // Both the normal end and the errors inside the loop come here by break, so the heap table is
    // released on each path.
    if (table != local) MEfree(table);
    if (failed(s)) return s;
    *space = total > INT32_MAX ? INT32_MAX : static_cast<i4>(total);
    return E_DB_OK;
}

// Walks the main segment to the first instruction of either count instance and returns the address
// of its result and the segment's instruction count. If there is none, both outputs keep the
// caller's values and the status is still E_DB_OK, so the caller should preset them.
DB_STATUS ade_countstar_loc(ADF_SESSION_BLOCK*, ADE_CX_RUN_BLOCK* rb, void** count, i4* ninstrs) {
    const char* img = static_cast<const char*>(rb->rb_cx);
    const ADE_CX h = load_hdr(img);
    void* const* bases = rb->rb_bases;
    // A run can supply a second base array through one slot of the first. Without it both names
    // mean the same array.
    void* const* alt = bases[ADE_ALT_BASES] != nullptr ? static_cast<void* const*>(bases[ADE_ALT_BASES]) : bases;
    const ADE_CX_SEGMENT& sg = h.cx_seg[ADE_SEG_MAIN - 1];
    i4 at = sg.seg_first, prev = 0;
    // The walk is limited three ways: by the segment's instruction count, by offsets that must
    // rise, and by the used bytes of the image.
    for (i4 k = 0; k < sg.seg_count && at > prev && at >= ADE_CX_HDR_SIZE && at + ADE_INSTR_HDR <= h.cx_used;
         ++k) {
        const ADE_CX_INSTR in = load_ins(img, at);
        if ((in.ins_icode == kFiCountStar || in.ins_icode == kFiCount) && in.ins_nops > 0 &&
            at + static_cast<i8>(instr_size(1)) <= h.cx_used) {
            const ADE_CX_OPERAND o = load_opr(img, at, 0);
            if (o.opr_base < 0) break;
            // Constants, the VLT space and labels are taken from the primary array even when an
            // alternative one is set; other bases follow the alternative.
            const bool fixed = o.opr_base == ADE_CXBASE || o.opr_base == ADE_VLTBASE || o.opr_base == ADE_LABBASE;
            *count = static_cast<char*>((fixed ? bases : alt)[o.opr_base]) + o.opr_offset;
            *ninstrs = sg.seg_count;
            break;
        }
        prev = at;
        at = in.ins_next;
    }
    return E_DB_OK;
}
