// The encoder and decoder: run a message's GCO_PROGRAM on a GCO_DOC to move
// its body from host form to wire form (gco_encode) or back (gco_decode),
// a buffer at a time. The record keeps the program counter, three small
// stacks and, when decoding, up to 10 bytes of an item cut by the end of an
// input buffer, so the owner can hand over input and output piecewise.
//
// Decoding reads peer bytes. Every count that arrives is checked before it
// moves a position: the decoder reads only [input, input end) and the
// fragment, and writes only inside the output range the owner gave for
// this call; a body that breaks its descriptor ends with E_GC0050.
#include <cstring>

#include "cl/hdr/tr.h"
#include "comm/hdr/gco.h"

namespace {

// A two-word program of its own: rewind() points pc here, so the rewinding happens when go()
// fetches its next instruction.
constexpr i2 op_rewind[] = {OP_REWIND, OP_DONE};
// go() refuses to start an instruction with more than 6 values stacked, while push() accepts up to
// 8. An instruction may therefore overshoot the limit, and the check before the next one catches
// it.
constexpr i4 kValMax = 6;
constexpr i4 kVals = 8;
constexpr i4 kCalls = 2;
constexpr i4 kPtrs = 2;
// copy(): the call is suspended; the owner gets 0 and the run state.
constexpr STATUS kSuspend = 0xFFFFFFFF;

// Indexed by the operand of OP_ERROR. The seven entries match the e < 7 test in go(), so a new
// text needs that bound raised with it.
const char* const eop_text[] = {
    "more message and no more descriptor", "no object descriptor for message",
    "no object descriptor for TPL",        "GCA_DATA_VALUE elements incorrect",
    "List elements incorrect",             "invalid array status for a type",
    "invalid TPL for explicit array length",
};

// Bytes per item for a copy instruction; opcodes not listed count as single bytes. OP_DV_ADJUST
// also uses this on the instruction it finds by looking ahead.
i4 item_size(i4 op) {
    switch (op) {
    case OP_CV_I2: return 2;
    case OP_CV_I4:
    case OP_CV_F4: return 4;
    case OP_CV_I8:
    case OP_CV_F8: return 8;
    default: return 1;
    }
}

// Alignment for an array placed in the output: integers and floats of 2, 4 or 8 bytes align to
// their own length. The rest get 1, which makes the padding in OP_VAR_BEGIN zero.
i4 atom_boundary(i4 type, i4 length) {
    if ((type == GCO_ATOM_INT || type == GCO_ATOM_FLOAT) && (length == 2 || length == 4 || length == 8))
        return length;
    return 1;
}

// Working state of one call; what must survive until the next call is kept in the GCO_DOC. o_lo
// and o_hi stay fixed while decoding lowers d->dst2 to carve arrays and values off the end of the
// buffer.
struct Run {
    GCO_DOC* d;
    bool enc;
    STATUS err;
    const char* who;
    char* o_lo;      // the output buffer's range
    char* o_hi;
    char* o_entry;   // output position when this call began

    // Output bytes [p, p + n) lie in this call's output range.
    bool fits(const char* p, i8 n) const {
        // Compares n with the space left instead of forming p + n, which could point beyond the
        // buffer. A zero length at o_hi is accepted.
        return p >= o_lo && p <= o_hi && n >= 0 && n <= o_hi - p;
    }
    // The position on the host side: the source when encoding, the destination when decoding. It
    // is a reference, so the pointer and padding instructions can move it with the same code in
    // both directions.
    char*& H() { return enc ? d->src1 : d->dst1; }

    STATUS fail(const char* what) {
        if (gco_trace_level > 0) TRdisplay("%s internal error: %s\n", who, what);
        return err;
    }
    bool push(i4 v) {
        if (d->vsp >= kVals) return false;
        d->val_stack[d->vsp++] = v;
        return true;
    }
    // Needs at least one stacked value; callers check vsp or have just pushed.
    i4& top() { return d->val_stack[d->vsp - 1]; }

    // Merely redirects pc. Positions and stack heights are restored once the loop in go() runs
    // OP_REWIND, so a caller must go back to that loop without advancing pc.
    void rewind() { d->pc = op_rewind; }

    STATUS go();
    STATUS copy(i4 op);
};

// Moves as many whole items as the buffers allow, with the count taken from the top of the value
// stack. The remainder is written back there and pc stays put on a suspension, so the next call
// resumes the same instruction where it stopped.
STATUS Run::copy(i4 op) {
    GCO_DOC* x = d;
    if (x->vsp < 1) return fail("value stack under/over flow");
    i4 count = top();
    i4 sz = item_size(op);
    if (count < 0) return fail("negative item count");
    if (enc) {
        // With 10 bytes of room and five 4-byte items, two are moved, 3 stays on the stack and the
        // owner is asked for output space.
        i8 room = (x->dst2 - x->dst1) / sz;
        i8 n = count < room ? count : room;
        std::memcpy(x->dst1, x->src1, n * sz);
        x->src1 += n * sz;
        x->dst1 += n * sz;
        top() = count - static_cast<i4>(n);
        if (top() != 0) {
            x->state = GCO_OUT_STATE;
            return kSuspend;
        }
    } else {
        // Saved fragment bytes count as input standing before src1. With 3 saved, 9 new and two
        // 4-byte items wanted, avail is 12 and bytes is 8: 3 come from the fragment and 5 from the
        // buffer.
        i8 avail = (x->src2 - x->src1) + x->frag_len;
        i8 n = count < avail / sz ? count : avail / sz;
        i8 bytes = n * sz;
        // The fragment is consumed whole or not at all. Without this, bytes - from_frag below
        // could become negative.
        if (bytes < x->frag_len) bytes = n = 0;
        if (n > 0) {
            // Outside an array or value, output must also stay below dst2, where data already
            // placed at the end begins. Inside one, dst1 starts at dst2 and grows above it, so
            // just the whole output range applies.
            if (!fits(x->dst1, bytes) || (x->psp == 0 && bytes > x->dst2 - x->dst1))
                return fail("output outside its buffer");
            i8 from_frag = x->frag_len;
            if (from_frag) {
                if (gco_trace_level > 2) TRdisplay("++ consuming %d fragment bytes\n", x->frag_len);
                std::memcpy(x->dst1, x->frag, from_frag);
                x->frag_len = 0;
            }
            std::memcpy(x->dst1 + from_frag, x->src1, bytes - from_frag);
            x->src1 += bytes - from_frag;
            x->dst1 += bytes;
        }
        top() = count - static_cast<i4>(n);
        if (top() != 0) {
            // Input ran out. If there is no mark, or nothing was finished in this call before the
            // mark, the partial output is kept and more input is requested. Otherwise the code
            // goes back to the mark, so the owner receives the finished part first.
            if (!x->mark.pc || x->mark.dst == o_entry) {
                i8 tail = x->src2 - x->src1;
                // Keeps the start of a cut item: 11 input bytes for five 4-byte items move two
                // items and save 3 bytes. A tail that would not fit in the fragment stays in the
                // input, with src1 still pointing at it.
                if (tail > 0 && tail + x->frag_len <= GCO_FRAG_MAX) {
                    if (gco_trace_level > 2) TRdisplay("++ saving %d fragment bytes\n", (i4)tail);
                    std::memcpy(x->frag + x->frag_len, x->src1, tail);
                    x->frag_len = static_cast<u_i2>(x->frag_len + tail);
                    x->src1 = x->src2;
                }
                x->state = GCO_IN_STATE;
                return kSuspend;
            }
            rewind();
            return 0;
        }
    }
    // OP_CV_CHAR leaves its count, now 0, on the stack, and the program has to take it off with a
    // later instruction. The other copies drop theirs here.
    if (op != OP_CV_CHAR) --x->vsp;
    x->pc += 1;
    return 0;
}

// Runs instructions until the message ends, a buffer is needed or an error occurs. Each case moves
// pc itself, and jump offsets count from the instruction after the jump. OK covers both completion
// and suspension; the state tells them apart.
STATUS Run::go() {
    GCO_DOC* x = d;
    for (;;) {
        if (x->vsp > kValMax || x->vsp < 0) return fail("value stack under/over flow");
        const i2* pc = x->pc;
        i4 op = pc[0];
        switch (op) {
        case OP_ERROR: {
            i4 e = pc[1];
            if (gco_trace_level > 0)
                TRdisplay("%s error: %s\n", who, e >= 0 && e < 7 ? eop_text[e] : "unknown atom type");
            x->state = GCO_DONE_STATE;
            return err;
        }
        case OP_DONE:
            x->state = GCO_DONE_STATE;
            return OK;
        case OP_DOWN: ++x->depth; x->pc += 1; break;
        case OP_UP: --x->depth; x->pc += 1; break;
        case OP_DEBUG_TYPE: x->pc += 4; break;
        // These have no effect here beyond stepping over the opcode. The step must equal one plus
        // the number of operands, or the next fetch would read an operand as an instruction.
        case OP_DEBUG_BUFS:
        case OP_END_TUP:
        case OP_UPD_REFI2:
        case OP_UPD_REFI4:
        case OP_ADJUST_PAD:
        case OP_RSTR_CHAR:
        case OP_SAVE_MSG:
        case OP_RSTR_MSG:
        case OP_DV_REF:
        case OP_SEG_BEGIN:
        case OP_SEG_END: x->pc += 1; break;
        case OP_SEG_CHECK: x->pc += 2; break;
        // Pops the value and jumps if it was zero. With an operand of 4, zero moves pc on by 6 and
        // anything else by 2.
        case OP_JZ: {
            if (x->vsp < 1) return fail("value stack under/over flow");
            i4 v = x->val_stack[--x->vsp];
            x->pc += 2 + (v == 0 ? pc[1] : 0);
            break;
        }
        // Loop counter kept on the stack: a count of 3 jumps three times, going to 2, 1 and 0, and
        // the next pass pops it and falls through.
        case OP_DJNZ:
            if (x->vsp < 1) return fail("value stack under/over flow");
            if (top() == 0) {
                --x->vsp;
                x->pc += 2;
            } else {
                --top();
                x->pc += 2 + pc[1];
            }
            break;
        case OP_JNINP:
            // Jumps when the message is truly used up: last buffer, no bytes left and no saved
            // fragment. An empty buffer that is not the last falls through.
            x->pc += 2 + (x->eod && x->src1 >= x->src2 && x->frag_len == 0 ? pc[1] : 0);
            break;
        case OP_GOTO: x->pc += 2 + pc[1]; break;
        case OP_CALL_DDT: {
            if (x->csp >= kCalls) return fail("DDT call stack overflow");
            i4 n = pc[1];
            // The type's program is compiled on demand, so it has to exist before its address is
            // taken. The call stack holds two return addresses, shared by the DDT, DV and TUP
            // calls.
            if (gco_comp_ddt(n, 3) != OK || !gco_ddt_prog(n)) return fail("no type program");
            x->call_stack[x->csp++] = pc + 2;
            x->pc = gco_ddt_prog(n);
            ++x->depth;
            break;
        }
        case OP_CALL_DV: {
            if (x->vsp < 3) return fail("value stack under/over flow");
            // Popped in reverse order: the program pushes type, then precision, then length. The
            // generated program is kept in the record, so it is still there when a later call
            // resumes inside the value.
            i4 len = x->val_stack[--x->vsp];
            i4 prec = x->val_stack[--x->vsp];
            i4 type = x->val_stack[--x->vsp];
            if (x->csp >= kCalls) return fail("DV call stack overflow");
            // Checked before narrowing to i2: a type of 65539 would otherwise turn into 3 and
            // select a different type. A small error program is run in its place.
            if (type < -32768 || type > 32767 || prec < -32768 || prec > 32767) {
                x->dv_prog[0] = OP_ERROR;   // no datatype has such an id
                x->dv_prog[1] = GCO_E_NO_TPL_OD;
            } else {
                GCA_TPL tpl{static_cast<i2>(type), static_cast<i2>(prec), len};
                gco_comp_dv(&tpl, x->dv_prog);
            }
            x->call_stack[x->csp++] = pc + 1;
            x->pc = x->dv_prog;
            ++x->depth;
            break;
        }
        case OP_CALL_TUP: {
            if (x->csp >= kCalls) return fail("TUP call stack overflow");
            // A row program set in the record takes precedence over the shared one.
            GCO_PROGRAM row = x->tod_prog ? x->tod_prog : gco_tuple_prog;
            if (!row) return fail("no row program");
            x->call_stack[x->csp++] = pc + 1;
            x->pc = row;
            ++x->depth;
            break;
        }
        case OP_RETURN:
            if (x->csp <= 0) return fail("RETURN call stack underflow");
            x->pc = x->call_stack[--x->csp];
            --x->depth;
            break;
        case OP_PUSH_LIT:
            if (!push(pc[1])) return fail("value stack under/over flow");
            x->pc += 2;
            break;
        case OP_PUSH_I2:
        case OP_PUSH_REFI2:
        case OP_PUSH_I4:
        case OP_PUSH_REFI4: {
            i4 k = (op == OP_PUSH_I2 || op == OP_PUSH_REFI2) ? 2 : 4;
            // The count has just passed the host position, so it is read from the bytes directly
            // behind it; memcpy avoids any alignment demand. A 2-byte count is read unsigned, so
            // 0xFFFF becomes 65535. A 4-byte count can be negative, which the instructions that
            // use it as a count must reject.
            const char* h = H();
            if (!enc && !(h - o_lo >= k && h <= o_hi)) return fail("count outside the output");
            i4 v;
            if (k == 2) {
                u_i2 u;
                std::memcpy(&u, h - 2, 2);
                v = u;
            } else {
                std::memcpy(&v, h - 4, 4);
            }
            if (!push(v)) return fail("value stack under/over flow");
            x->pc += 1;
            break;
        }
        // Splits a varying-length field into data and padding. With a declared length of 12, a
        // count of 4 and 1-byte characters, room is 10, so 6 is pushed for the tail and then 4 for
        // the data on top.
        case OP_PUSH_VCH: {
            if (x->vsp < 2) return fail("value stack under/over flow");
            i8 c = x->val_stack[--x->vsp];
            i8 dl = x->val_stack[--x->vsp];
            i8 room = dl - 2;
            // A count too large for the field is treated as zero, and the count already written to
            // the output is cleared to agree with it. In the example above, a count of 20 gives no
            // data and a tail of 10.
            if (room < c * pc[1]) {
                c = 0;
                if (!(x->dst1 - o_lo >= 2 && x->dst1 <= o_hi)) return fail("count outside the output");
                std::memset(x->dst1 - 2, 0, 2);
            }
            i8 tail = room - c * pc[1];
            // A declared length below 2 leaves no space even for the count, which makes tail
            // negative.
            if (tail < 0 || tail > 0x7fffffff) return fail("varying length below its count");
            push(static_cast<i4>(tail));
            push(static_cast<i4>(c));
            x->pc += 2;
            break;
        }
        // Slips a 0 in beneath the top value, so that a stack ending in t ends in 0, t.
        case OP_CHAR_LIMIT: {
            if (x->vsp < 1) return fail("value stack under/over flow");
            i4 t = top();
            top() = 0;
            if (!push(t)) return fail("value stack under/over flow");
            x->pc += 1;
            break;
        }
        case OP_POP:
        case OP_PAD:
        case OP_SKIP_INPUT:
        case OP_SAVE_CHAR:
            if (x->vsp < 1) return fail("value stack under/over flow");
            --x->vsp;
            x->pc += 1;
            break;
        case OP_CV_I1: case OP_CV_I2: case OP_CV_I4: case OP_CV_I8: case OP_CV_F4: case OP_CV_F8:
        case OP_CV_BYTE: case OP_CV_CHAR: case OP_CV_PAD: {
            // copy() has already moved pc, or redirected it to the rewind program. A suspension is
            // reported as OK, with the state naming the buffer that is needed.
            STATUS st = copy(op);
            if (st == kSuspend) return OK;
            if (st != OK) return st;
            break;
        }
        // Makes sure the fixed part of s bytes is complete on the host side before any of it is
        // touched, and rewinds if not. For OP_IMP_BEGIN, encoding with no input left also rewinds,
        // even when s is 0.
        case OP_MSG_BEGIN:
        case OP_IMP_BEGIN: {
            i4 s = pc[op == OP_MSG_BEGIN ? 2 : 1];
            bool short_in = op == OP_IMP_BEGIN && x->src1 >= x->src2;
            if (enc) {
                if (short_in || s > x->src2 - x->src1) { rewind(); break; }
            } else {
                if (s > x->dst2 - x->dst1) { rewind(); break; }
                // Fixed parts grow up from the start of the buffer and arrays grow down from its
                // end; fixed_end is the line that arrays may not cross.
                x->fixed_end = x->dst1 + s;
            }
            x->pc += op == OP_MSG_BEGIN ? 3 : 2;
            break;
        }
        // Pushes how many n-byte items the buffers can take, capped at the largest i4 because the
        // stack holds i4 values.
        case OP_COPY_MSG: {
            i4 n = pc[1];
            if (n <= 0) return fail("bad item length");
            if (enc) {
                if (n > x->src2 - x->src1) { rewind(); break; }
                i8 c = (x->src2 - x->src1) / n;
                if (!push(static_cast<i4>(c > 0x7fffffff ? 0x7fffffff : c))) return fail("value stack under/over flow");
            } else {
                if (n > x->dst2 - x->dst1) { rewind(); break; }
                i8 in = (x->src2 - x->src1) + x->frag_len, out = x->dst2 - x->dst1;
                i8 c = (in < out ? in : out) / n;
                // With 3 input bytes and 4-byte items the division gives 0. Asking for one item
                // makes copy() run short, save the 3 bytes and wait, where a count of 0 would move
                // nothing and leave them unread.
                if (c < 1) c = 1;
                if (!push(static_cast<i4>(c > 0x7fffffff ? 0x7fffffff : c))) return fail("value stack under/over flow");
            }
            x->pc += 2;
            break;
        }
        case OP_CHAR_MSG: {
            if (enc) {
                if (x->src1 >= x->src2) { rewind(); break; }
                i8 c = x->src2 - x->src1;
                if (!push(static_cast<i4>(c > 0x7fffffff ? 0x7fffffff : c))) return fail("value stack under/over flow");
            } else {
                if (x->dst1 >= x->dst2) { rewind(); break; }
                i8 in = (x->src2 - x->src1) + x->frag_len, out = x->dst2 - x->dst1;
                // No input yet: wait for it rather than loop over empty items.
                if (in == 0) {
                    // pc is not advanced and nothing was pushed, so the next call repeats this
                    // instruction.
                    x->state = GCO_IN_STATE;
                    return OK;
                }
                i8 c = in < out ? in : out;
                if (!push(static_cast<i4>(c > 0x7fffffff ? 0x7fffffff : c))) return fail("value stack under/over flow");
            }
            x->pc += 1;
            break;
        }
        // Enters data held behind a pointer. Encoding remembers where the pointer stands and
        // follows it; decoding reserves space at the end of the output, stores its address in the
        // pointer and writes there. OP_VAR_END or OP_DV_END returns to the place after the
        // pointer.
        case OP_VAR_BEGIN:
        case OP_DV_BEGIN: {
            bool var = op == OP_VAR_BEGIN;
            if (x->psp >= kPtrs) return fail(var ? "VAR psp stack overflow" : "DV psp stack overflow");
            if (enc) {
                char* p;
                std::memcpy(&p, x->src1, sizeof p);
                x->ptr_stack[x->psp++] = x->src1;
                x->src1 = p;
                x->pc += var ? 4 : 2;
                break;
            }
            i8 total;
            i4 boundary = 1;
            if (var) {
                if (x->vsp < 1) return fail("value stack under/over flow");
                if (top() < 0) return fail("negative array count");
                // Widened to i8 before multiplying, since size times count can exceed an i4.
                total = static_cast<i8>(pc[1]) * top();
                boundary = atom_boundary(pc[2], pc[3]);
            } else {
                total = pc[1];
            }
            i8 avail = x->dst2 - x->fixed_end;
            if (total < 0 || total > avail) { rewind(); break; }
            char* start = x->dst2 - total;
            // Rounds the start down to the alignment. Five 4-byte elements below an end at address
            // 1047 would start at 1027; the remainder of 3 moves them to 1024. The padding must
            // also fit above fixed_end.
            i8 pad = static_cast<i8>(reinterpret_cast<uintptr_t>(start) % boundary);
            if (pad > start - x->fixed_end) { rewind(); break; }
            start -= pad;
            if (!fits(x->dst1, sizeof(char*)) || !fits(start, 0)) return fail("pointer outside the output");
            std::memcpy(x->dst1, &start, sizeof start);
            x->ptr_stack[x->psp++] = x->dst1;
            // Lowering dst2 as well makes the next array end where this one starts.
            x->dst1 = x->dst2 = start;
            x->pc += var ? 4 : 2;
            break;
        }
        case OP_VAR_END:
        case OP_DV_END:
            // An OP_DV_END with no open pointer hands the data over to the owner. pc is advanced
            // first, so the next call continues after it.
            if (x->psp <= 0) {
                if (op == OP_VAR_END) return fail("VAR psp stack underflow");
                x->state = enc ? GCO_IN_STATE : GCO_OUT_STATE;
                x->pc += 1;
                return OK;
            }
            H() = x->ptr_stack[--x->psp] + sizeof(char*);
            x->pc += 1;
            break;
        // Makes room for the next segment of a value. The item size comes from the copy
        // instruction that follows, found by stepping over the helper instructions in between.
        case OP_DV_ADJUST: {
            if (x->vsp < 1) return fail("value stack under/over flow");
            const i2* next = pc + 1;
            while (*next == OP_PUSH_VCH || *next == OP_RSTR_CHAR || *next == OP_DEBUG_BUFS)
                next += 1 + gco_op_operands[*next];
            if (top() < 0) return fail("negative segment count");
            i8 k = static_cast<i8>(top()) * item_size(*next);
            if (enc) {
                if (x->psp == 0 && k > x->src2 - x->src1) { rewind(); break; }
            } else if (x->psp > 0) {
                if (k > x->dst2 - x->fixed_end) { rewind(); break; }
                char* slot = x->ptr_stack[x->psp - 1];
                // A value grows downward as segments arrive: the part already written moves down
                // by k and its pointer is updated. With dst2 at 900, dst1 at 910 and k of 20, the
                // 10 bytes move to 880 and dst1 becomes 890, leaving 20 bytes free up to 910.
                char* start = x->dst2 - k;
                if (!fits(slot, sizeof(char*)) || !fits(start, x->dst1 - start))
                    return fail("value outside the output");
                std::memcpy(slot, &start, sizeof start);
                // The old and new places overlap when k is smaller than the part already written,
                // so this has to be memmove.
                std::memmove(start, x->dst2, x->dst1 - x->dst2);
                x->dst1 -= k;
                x->dst2 -= k;
            } else if (k > x->dst2 - x->dst1) {
                rewind();
                break;
            }
            x->pc += 1;
            break;
        }
        // Records a point to fall back to when a buffer turns out too small. pc is that of the
        // mark itself, so it is set again after a rewind. Stack heights are saved but not
        // contents, so a value changed since then is not restored.
        case OP_MARK:
            x->mark.pc = pc;
            x->mark.src = x->src1;
            x->mark.dst = x->dst1;
            x->mark.csp = x->csp;
            x->mark.vsp = x->vsp;
            x->mark.psp = x->psp;
            x->mark.depth = x->depth;
            x->pc += 1;
            break;
        case OP_REWIND: {
            if (!x->mark.pc) {
                x->state = GCO_DONE_STATE;
                return fail("rewind without a mark");
            }
            x->pc = x->mark.pc;
            x->src1 = x->mark.src;
            x->dst1 = x->mark.dst;
            x->csp = x->mark.csp;
            x->vsp = x->mark.vsp;
            x->psp = x->mark.psp;
            x->depth = x->mark.depth;
            if (enc) {
                x->state = GCO_IN_STATE;
                // Source bytes left after the mark are an incomplete item, reported as an error;
                // with none left, the encoder simply waits for more input.
                return x->mark.src < x->src2 ? E_GC0056_ENCODE_SHORT : OK;
            }
            x->state = GCO_OUT_STATE;
            // If the mark is where this call's output began, nothing was completed and there is
            // nothing to deliver, so this is an error. Otherwise the owner gets the output up to
            // the mark and supplies another buffer.
            return x->mark.dst == o_entry ? E_GC0051_DECODE_NO_ROOM : OK;
        }
        // Skips n bytes on the host side without writing to them.
        case OP_PAD_ALIGN: {
            i4 n = pc[1];
            if (!enc && !fits(x->dst1, n)) return fail("padding outside the output");
            H() += n;
            x->pc += 2;
            break;
        }
        case OP_DIVIDE:
            if (x->vsp < 1) return fail("value stack under/over flow");
            // A divisor of 0 or 1 leaves the value unchanged.
            if (pc[1] > 1) top() /= pc[1];
            x->pc += 2;
            break;
        case OP_BREAK:
            x->state = enc ? GCO_IN_STATE : GCO_OUT_STATE;
            x->pc += 1;
            return OK;
        default:
            return fail("unknown instruction");
        }
    }
}

// Checks the positions, adjusts the record to the reason the previous call stopped, and then
// starts or resumes the program.
STATUS run(GCO_DOC* d, bool enc) {
    Run r{d, enc, enc ? E_GC0055_ENCODE_ERR : E_GC0050_DECODE_ERR, enc ? "pde" : "pdd",
          d->dst1, d->dst2, d->dst1};
    // Encoding, the input position may be inside a value the host body
    // points to, away from the body itself; decoding, inside an array or
    // value the output position lies above the output end.
    bool resume_in = !enc && d->state == GCO_IN_STATE;
    if (!d->src1 || !d->dst1 || (!enc && d->src1 > d->src2) || (!resume_in && d->dst1 > d->dst2))
        return r.err;
    if (d->state == GCO_DONE_STATE || d->state == GCO_BEGIN_STATE) {
        gco_init_doc(d, d->message_type);
    } else if (enc && d->state == GCO_IN_STATE) {
        // The stacked pointer positions lie in the previous input buffer and mean nothing in the
        // new one.
        d->psp = 0;
    } else if (!enc && d->state == GCO_OUT_STATE) {
        // A new output buffer has no fixed part or arrays yet, so the limits start afresh. pc and
        // the other two stacks are kept.
        d->fixed_end = d->dst1;
        d->psp = 0;
    } else if (resume_in) {
        // More input for the same output buffer: arrays and values placed
        // from its end downward stay where they are.
        if (d->dst1 < d->out_lo || d->dst1 > d->out_hi || d->dst2 < d->out_lo ||
            d->dst2 > d->out_hi)
            return r.err;
        // dst1 and dst2 may have moved since the buffer was handed over, so its full range is
        // taken from the record.
        r.o_lo = d->out_lo;
        r.o_hi = d->out_hi;
    }
    d->out_lo = r.o_lo;
    d->out_hi = r.o_hi;
    // A message type outside the catalogue, or a program that could not be
    // stored, never runs.
    if (!d->pc) {
        d->state = GCO_DONE_STATE;
        return r.err;
    }
    // A mark from an earlier call holds positions in that call's buffers. Clearing it keeps a
    // rewind from returning to them; the next OP_MARK sets a new one.
    d->mark.pc = nullptr;
    return r.go();
}

}  // namespace

// Leaves the state at GCO_BEGIN_STATE, so the first run() calls this again and fixed_end follows
// the dst1 given by then. A type whose program cannot be compiled gets a null pc, which run()
// turns into an error.
void gco_init_doc(GCO_DOC* d, i4 message_type) {
    d->message_type = message_type;
    d->state = GCO_BEGIN_STATE;
    d->depth = 0;
    d->frag_len = 0;
    d->csp = d->vsp = d->psp = 0;
    d->mark.pc = nullptr;
    d->fixed_end = d->dst1;
    d->pc = gco_comp_msg(message_type, 3) == OK ? gco_msg_prog(message_type) : nullptr;
}

// For both directions OK does not mean finished: call again with more input on GCO_IN_STATE or
// more room on GCO_OUT_STATE, until GCO_DONE_STATE. A call made in that last state starts a new
// message.
STATUS gco_encode(GCO_DOC* d) { return run(d, true); }
STATUS gco_decode(GCO_DOC* d) { return run(d, false); }
