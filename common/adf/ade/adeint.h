// Inside the compiled-expression builder and interpreter: byte access to an
// image in a buffer of any alignment, the operand checks both share, and the
// hooks through which the inline instances and the state-carrying
// pseudo-operations join the interpreter.
#pragma once

#include <cstring>

#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "common/hdr/ade.h"
#include "common/hdr/adi.h"
#include "common/hdr/adudate.h"

namespace ade {

// Loads and stores at a byte offset; the caller's buffer need not be aligned.
template <class T>
inline T ld(const void* b, i8 off) {
    T v;
    std::memcpy(&v, static_cast<const char*>(b) + off, sizeof v);
    return v;
}
template <class T>
inline void st(void* b, i8 off, const T& v) {
    std::memcpy(static_cast<char*>(b) + off, &v, sizeof v);
}

inline ADE_CX load_hdr(const void* cx) { return ld<ADE_CX>(cx, 0); }
inline void store_hdr(void* cx, const ADE_CX& h) { st(cx, 0, h); }
inline ADE_CX_INSTR load_ins(const void* cx, i4 off) { return ld<ADE_CX_INSTR>(cx, off); }
inline ADE_CX_OPERAND load_opr(const void* cx, i4 ins, i4 k) {
    return ld<ADE_CX_OPERAND>(cx, ins + ADE_INSTR_HDR + 24 * static_cast<i8>(k));
}
inline void store_opr(void* cx, i4 ins, i4 k, const ADE_CX_OPERAND& o) {
    st(cx, ins + ADE_INSTR_HDR + 24 * static_cast<i8>(k), o);
}
inline i4 instr_size(i4 nops) { return ADE_INSTR_HDR + 24 * nops; }
inline i4 round8(i4 n) { return (n + 7) & ~7; }

inline i4 absdt(i4 t) { return t < 0 ? -t : t; }

// Row of the lookup table for a fi id, or -1 (ids the server block knows).
inline i4 fil_row(i4 fi) {
    const ADF_SERVER_BLOCK* g = Adf_globs;
    if (g == nullptr || fi < 0 || fi > g->srv_fi_max) return -1;
    if (fi <= g->srv_fi_builtin_max) return fi;
    if (fi < 8192) return -1;  // no instance has an id between the two ranges
    if (fi <= 16382) return g->srv_fi_builtin_max - 8191 + fi;
    return g->srv_fi_ext_base - 16383 + fi;
}
inline const ADI_FI_LOOKUP_ROW* fil_of(i4 fi) {
    const i4 r = fil_row(fi);
    if (r < 0 || r >= Adf_globs->srv_fil_bytes / static_cast<i4>(sizeof(ADI_FI_LOOKUP_ROW)))
        return nullptr;
    return &Adf_globs->srv_fil_table[r];
}

// The actual length of a value given with length -1 (VLT segments).
inline i4 actual_length(const ADE_CX_OPERAND& o, const char* data) {
    const i4 t = absdt(o.opr_dt);
    i4 len;
    switch (t) {
    case 21: case 24: case 37: case 41: len = ld<u_i2>(data, 0) + 2; break;
    case 27: len = 2 * ld<u_i2>(data, 0) + 2; break;
    case 26: len = 2 * ld<u_i2>(data, -2); break;
    default: len = ld<u_i2>(data, -2); break;
    }
    return o.opr_dt < 0 ? len + 1 : len;
}

// ---------------------------------------------------------------------------
// The run state of one ade_execute_cx call, handed to the hooks.

enum class Flow {
    next,     // continue with the chain
    jump,     // continue at Run::jump_to
    stop,     // normal stop
    end_false // end at once with result state FALSE, no VLT accounting
};

struct Run {
    ADF_SESSION_BLOCK* scb;
    ADE_CX_RUN_BLOCK* rb;
    const char* cx;         // the image
    void* const* bases;     // chosen base array
    i4 used;                // bytes used of the image
    i4 last;                // segment's last instruction (L)
    i4 state;               // comparison state
    i4 pad;                 // pad mode
    DB_VALUE_DESC esc_desc; // escape state
    DB_VALUE_DESC* esc;
    u_i2 esc_flags;
    bool vlt;               // segment is a VLT segment
    i4 R, O, P, S;          // VLT state
    char* C;                // -1008 cursor, NULL until the first
    i4 l0;                  // operand 0's resolved length in the VLT base
    DB_STATUS status;
    i4 jump_to;
};

// One instruction after operand set-up.
struct Instr {
    i4 off;
    i2 icode;
    i4 nops;
    const ADE_CX_OPERAND* ops;  // resolved operands (local copies)
    char* const* data;          // their addresses
};

// An inline function instance or a state-carrying pseudo-operation. It
// updates the run (state, escape, VLT fields, the run block's outcome) and
// sets `flow` when the run does not simply go on; it returns 0, 4 (kept,
// the run goes on), 2 with 0x20002 (resumable stop) or an error, which ends
// the run. For -1039 and -1040 the operands are not set up: the hook reads
// them from run.cx at ins.off itself. A hook allocates nothing and holds no
// object with a destructor: an arithmetic exception may unwind through it.
using Hook = DB_STATUS (*)(Run& run, const Instr& ins, Flow& flow);

// Inline instances by fi id: NULL means the generic call.
Hook ade_inline_hook(i4 fi);
extern Hook (*const ade_inline_lookup)(i4 fi);
// Pseudo-operations of aggregates, keys, lists, singletons, VLT placement
// and redeem by opcode; NULL: not available (0x29998).
Hook ade_state_op_hook(i2 icode);
extern Hook (*const ade_state_op_lookup)(i2 icode);

// Unicode normalisation of op 1 into op 0 (the pseudo-operation and the
// two instances).
DB_STATUS unorm(ADF_SESSION_BLOCK* scb, const Instr& ins);

// Inline instances that live outside adeinline.cpp: the string
// comparisons, LIKE and pattern compilation (adestr.cpp) and the inline
// aggregates (adeagg.cpp).
DB_STATUS str_compare(Run& run, const Instr& ins, Flow& flow);
DB_STATUS str_like(Run& run, const Instr& ins, Flow& flow);
DB_STATUS str_patcomp(Run& run, const Instr& ins, Flow& flow);
DB_STATUS agg_count(Run& run, const Instr& ins, Flow& flow);
DB_STATUS agg_any(Run& run, const Instr& ins, Flow& flow);
DB_STATUS agg_avg(Run& run, const Instr& ins, Flow& flow);
DB_STATUS agg_sum(Run& run, const Instr& ins, Flow& flow);
DB_STATUS agg_date(Run& run, const Instr& ins, Flow& flow);
DB_STATUS agg_minmax(Run& run, const Instr& ins, Flow& flow);
// stddev, variance and singleton read their operands with null bytes.
DB_STATUS agg_stat(Run& run, const Instr& ins, Flow& flow);
DB_STATUS agg_singleton(Run& run, const Instr& ins, Flow& flow);

// The date average's finish (ADE_AVG_END): the accumulator at `acc` over
// `n` values into `d`'s year, month, day, second and nanosecond fields;
// 0x2505A or 0x25062 when the average lies beyond what the record holds.
DB_STATUS date_average(ADF_SESSION_BLOCK* scb, const char* acc, i4 n, ADU_DATE_INTERNAL* d);

// The key order of two string values of op 0's datatype (-1, 0, 1).
DB_STATUS key_string_compare(Run& run, const Instr& ins, i4* r);

// ---------------------------------------------------------------------------
// Values of the inline code, read and written by their operands' lengths.

// An integer: 8, 4 or 2 bytes, any other length one byte; signed.
inline i8 get_int(const ADE_CX_OPERAND& o, const char* d) {
    switch (o.opr_len) {
    case 8: return ld<i8>(d, 0);
    case 4: return ld<i4>(d, 0);
    case 2: return ld<i2>(d, 0);
    default: return static_cast<i1>(d[0]);
    }
}

// The low-order bytes of v in o's width.
inline void put_int(const ADE_CX_OPERAND& o, char* d, i8 v) {
    switch (o.opr_len) {
    case 8: st(d, 0, v); break;
    case 4: st(d, 0, static_cast<i4>(v)); break;
    case 2: st(d, 0, static_cast<i2>(v)); break;
    default: d[0] = static_cast<char>(v); break;
    }
}

inline f8 get_flt(const ADE_CX_OPERAND& o, const char* d) {
    return o.opr_len == 4 ? static_cast<f8>(ld<f4>(d, 0)) : ld<f8>(d, 0);
}

inline void put_flt(const ADE_CX_OPERAND& o, char* d, f8 v) {
    if (o.opr_len == 4)
        st(d, 0, static_cast<f4>(v));
    else
        st(d, 0, v);
}

inline i4 pk_prec(const ADE_CX_OPERAND& o) { return o.opr_prec / 256; }
inline i4 pk_scale(const ADE_CX_OPERAND& o) { return o.opr_prec % 256; }

// A packed temporary into op 0's precision and scale; an integer part that
// does not fit is a decimal overflow.
inline void put_dec(const ADE_CX_OPERAND& o, char* d, const char* tmp, i4 p, i4 s) {
    char out[CV_PK_MAXBYTES] = {};
    if (CVpkpk(tmp, p, s, pk_prec(o), pk_scale(o), out) == CV_OVERFLOW) {
        EXsignal(EX_DEC_OVERFLOW, 0);
        return;
    }
    std::memcpy(d, out, static_cast<size_t>(CV_PK_BYTES(pk_prec(o))));
}

// An operand shorter than its null byte and its count need, or a decimal
// shorter than its precision's bytes: such an image is damaged, and a
// routine handed it would read outside the value.
inline bool short_operand(const ADE_CX_OPERAND& o) {
    const i4 t = absdt(o.opr_dt);
    const bool counted = t == 21 || t == 24 || t == 27 || t == 37 || t == 41;
    const i4 null_byte = o.opr_dt < 0 ? 1 : 0;
    if (t == DB_DEC_TYPE) {
        const i4 p = o.opr_prec / 256;
        return p < 1 || p > CV_PK_MAXPREC || o.opr_prec % 256 > p || o.opr_len - null_byte < CV_PK_BYTES(p);
    }
    return o.opr_len < null_byte + (counted ? 2 : 0);
}

// A varying value's count fits the operand it sits in (bytes for the
// counted byte types, 2-byte units for nvarchar); other types always fit.
// The count comes from the caller's data, which may hold a peer's tuple.
inline bool count_fits(const ADE_CX_OPERAND& o, const char* d) {
    const i4 t = absdt(o.opr_dt);
    const i4 room = o.opr_len - (o.opr_dt < 0 ? 1 : 0) - 2;
    if (t == 21 || t == 24 || t == 37 || t == 41) return room >= 0 && ld<u_i2>(d, 0) <= room;
    if (t == 27) return room >= 0 && 2 * ld<u_i2>(d, 0) <= room;
    return true;
}

// Value descriptor of a resolved operand at `data`.
inline DB_VALUE_DESC desc_of(const ADE_CX_OPERAND& o, char* data) {
    return DB_VALUE_DESC{data, o.opr_len, o.opr_dt, o.opr_prec, o.opr_collID};
}

}  // namespace ade
