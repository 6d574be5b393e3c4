// The descriptor compiler: object descriptors, datatypes and row
// descriptions into GCO_PROGRAMs (instruction set in comm/hdr/gco.h).
//
// A message program has the shape
//   OP_MARK, OP_MSG_BEGIN type size, <body object>, OP_JNINP 2, OP_ERROR 0, OP_DONE
// and a type program is <value object>, OP_RETURN. Jump operands count
// words from the word after the operand. Host sizes are tracked in 32 bits
// and refused beyond 32767, the largest an i16 operand can carry.
//
// Programs are compiled on first use under the "GCD" semaphore (tested
// before and again under it) and published only when complete.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cl/hdr/cv.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gca.h"
#include "comm/hdr/gco.h"
#include "comm/hdr/gcu.h"

// Stays null until message 22 or 25 is first compiled; gco_comp_msg then fills it once, under the
// semaphore, from the byte array descriptor those messages share.
GCO_PROGRAM gco_tuple_prog = nullptr;
// Set at most once here, by init_once. Above 0 it reports problems, and above 2 it also puts
// OP_DEBUG_TYPE, OP_DEBUG_BUFS, OP_DOWN and OP_UP into the programs, so it affects their length
// and has to be known before the first compilation.
i4 gco_trace_level = 0;

// Operand words that follow each opcode, indexed by opcode. gco_dumpprog steps by 1 plus this
// number, so an entry that disagrees with what the compiler emits would make it read operands as
// instructions. The order must match both the opcode values and the names below.
const u_i1 gco_op_operands[OP_COUNT] = {
    1, 0, 0, 0, 3, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0,
};
const char* const gcx_gco_ops[OP_COUNT] = {
    "OP_ERROR", "OP_DONE", "OP_DOWN", "OP_UP", "OP_DEBUG_TYPE", "OP_DEBUG_BUFS", "OP_JZ",
    "OP_DJNZ", "OP_JNINP", "OP_GOTO", "OP_CALL_DDT", "OP_CALL_DV", "OP_CALL_TUP", "OP_END_TUP",
    "OP_RETURN", "OP_PUSH_LIT", "OP_PUSH_I2", "OP_PUSH_I4", "OP_PUSH_REFI2", "OP_UPD_REFI2",
    "OP_PUSH_REFI4", "OP_UPD_REFI4", "OP_PUSH_VCH", "OP_CHAR_LIMIT", "OP_ADJUST_PAD", "OP_POP",
    "OP_CV_I1", "OP_CV_I2", "OP_CV_I4", "OP_CV_I8", "OP_CV_F4", "OP_CV_F8", "OP_CV_BYTE",
    "OP_CV_CHAR", "OP_CV_PAD", "OP_PAD", "OP_SKIP_INPUT", "OP_SAVE_CHAR", "OP_RSTR_CHAR",
    "OP_MSG_BEGIN", "OP_IMP_BEGIN", "OP_COPY_MSG", "OP_CHAR_MSG", "OP_SAVE_MSG", "OP_RSTR_MSG",
    "OP_VAR_BEGIN", "OP_VAR_END", "OP_DV_BEGIN", "OP_DV_END", "OP_DV_ADJUST", "OP_DV_REF",
    "OP_SEG_BEGIN", "OP_SEG_END", "OP_SEG_CHECK", "OP_MARK", "OP_REWIND", "OP_PAD_ALIGN",
    "OP_DIVIDE", "OP_BREAK",
};

namespace {

// Host pointers are taken to be 8 bytes: explicit arrays and data values are aligned to this and
// add 8 to the size of the object that holds them.
constexpr i4 kPointerAlign = 8;

// An entry is null until it has been compiled. After that it holds either its own program or a
// shared error program, and it is not replaced again. Entries are stored with release and loaded
// with acquire, so a reader that sees the pointer also sees the words behind it.
std::atomic<GCO_PROGRAM> msg_map[gco_l_msg_ods];
std::atomic<GCO_PROGRAM> ddt_map[gco_l_ddt_ods];
// Plain integers, written before the matching ddt_map entry is published. They may be read only
// after that entry has been loaded and found set.
i4 ddt_len[gco_l_ddt_ods];   // host size of each type program's value
i4 ddt_min[gco_l_ddt_ods];   // bytes of a declared-length value before its counted part
// Scratch space shared by message and type compilation, usable only while the semaphore is held.
// Finished programs are copied out by store, so nothing keeps a pointer into it.
i2 prog_buffer[GCO_PROG_MAX];
MU_LOCK gco_semaphore;
std::once_flag gco_once;

// These stand in for entries that have no descriptor or whose program is too long. comp_tpl also
// compares against the address of prog_no_ddt to learn that a datatype cannot be used.
constexpr i2 prog_no_msg[] = {OP_ERROR, GCO_E_NO_MSG_OD};
constexpr i2 prog_no_ddt[] = {OP_ERROR, GCO_E_NO_TPL_OD};

// Appends words to a program without ever writing past its room; a program
// that does not fit is reported through `overflow`.
struct Emit {
    i2* base;
    i4 room;
    i4 n = 0;
    bool overflow = false;
    // The counter goes on past the end of the room, so a caller can report how long the program
    // would have been. It also means `n` may exceed the words really written, which is why callers
    // cap it before they advance their position.
    void w(i4 v) {
        if (v < -32768 || v > 32767) overflow = true;   // an operand that cannot be said
        if (n < room) base[n] = static_cast<i2>(v);
        else overflow = true;
        ++n;
    }
    void op(i4 o) { w(o); }
    void op(i4 o, i4 a) { w(o), w(a); }
    void op(i4 o, i4 a, i4 b) { w(o), w(a), w(b); }
    void op(i4 o, i4 a, i4 b, i4 c) { w(o), w(a), w(b), w(c); }
    // Fills in an operand that was emitted as 0 because its value was not known yet, such as a
    // forward jump or an object size. A position beyond the room is skipped; the word emitted
    // there has already set `overflow`.
    void patch(i4 at, i4 v) {
        if (v < -32768 || v > 32767) overflow = true;
        if (at < room) base[at] = static_cast<i2>(v);
    }
    // Jump operand at `at` (the word after it is at + 1) to `target`.
    void jump_to(i4 at, i4 target) { patch(at, target - (at + 1)); }
};

bool is_char(const GCA_TPL& t) { return t.type == GCO_ATOM_CHAR; }

// Integers and floats of 2, 4 or 8 bytes are aligned to their own length. Characters, bytes and
// other lengths can start anywhere.
i4 atom_align(const GCA_TPL& t) {
    switch (t.type) {
    case GCO_ATOM_INT:
    case GCO_ATOM_FLOAT:
        return t.length == 2 || t.length == 4 || t.length == 8 ? t.length : 1;
    default:
        return 1;
    }
}

// The padding that brings `offset` up to a multiple of `boundary`. Reducing modulo 8 first is
// sound because the boundaries in use are 1, 2, 4 and 8. With boundary 4 and offset 6, m is 6 and
// the result (4 - 2) % 4 = 2; the outer modulo turns a full boundary into 0 when the offset is
// already aligned.
i4 align_pad(i4 boundary, i4 offset) {
    i4 m = offset % 8;
    return (boundary - m % boundary) % boundary;
}

// Strictest alignment inside a nested object (explicit arrays and data
// values hold pointers).
i4 od_align(const GCA_OBJECT_DESC* od) {
    if (od == gco_od_data_value) return kPointerAlign;
    i4 al = 1;
    for (i4 i = 0; i < od->el_count; ++i) {
        const GCA_ELEMENT& e = od->ddr_list[i];
        i4 a = e.arr_stat == GCA_VAREXPAR ? kPointerAlign
               : e.od_ptr                 ? od_align(e.od_ptr)
                                          : atom_align(e.tpl);
        // An array of status zero takes no host space, so it must not raise the alignment of the
        // object around it.
        if (e.arr_stat == GCA_VARZERO) a = 1;
        if (a > al) al = a;
    }
    return al;
}

// A count has to be the element directly in front of the array, an atom, and an i2 or i4. The
// first element of an object has no predecessor and so can never find a count.
bool is_count(const GCA_ELEMENT* prev) {
    return prev && !prev->od_ptr && prev->tpl.type == GCO_ATOM_INT &&
           (prev->tpl.length == 2 || prev->tpl.length == 4);
}

// Count push of the previous element, or OP_ERROR `err` when it is no i2/i4.
void push_numeric(Emit& e, const GCA_ELEMENT* prev, bool by_ref, i2 err) {
    // A descriptor without a usable count still compiles; the error is raised when the program
    // runs into this instruction. The count is pushed by reference for characters, since
    // update_ref writes it again after the conversion.
    if (!is_count(prev)) return e.op(OP_ERROR, err);
    if (prev->tpl.length == 2) e.op(by_ref ? OP_PUSH_REFI2 : OP_PUSH_I2);
    else e.op(by_ref ? OP_PUSH_REFI4 : OP_PUSH_I4);
}
// The counterpart of a push by reference, with the width chosen from the same element. It has to
// follow the conversion, when the resulting length is known.
void update_ref(Emit& e, const GCA_ELEMENT* prev, i2 err) {
    if (!is_count(prev)) return e.op(OP_ERROR, err);
    e.op(prev->tpl.length == 2 ? OP_UPD_REFI2 : OP_UPD_REFI4);
}

// Conversion instruction and item length of an atom; OP_ERROR 7 for others.
bool atom_op(const GCA_TPL& t, i4* op, i4* len) {
    *len = 1;
    // Characters and bytes are counted singly, so their item length stays 1 whatever the
    // descriptor says. Integers and floats of a length not listed leave the switch and reach the
    // failure exit, which sets the item length back to 1.
    switch (t.type) {
    case GCO_ATOM_CHAR: *op = OP_CV_CHAR; return true;
    case GCO_ATOM_BYTE: *op = OP_CV_BYTE; return true;
    case GCO_ATOM_INT:
        *len = t.length;
        switch (t.length) {
        case 1: *op = OP_CV_I1; return true;
        case 2: *op = OP_CV_I2; return true;
        case 4: *op = OP_CV_I4; return true;
        case 8: *op = OP_CV_I8; return true;
        }
        break;
    case GCO_ATOM_FLOAT:
        *len = t.length;
        if (t.length == 4) { *op = OP_CV_F4; return true; }
        if (t.length == 8) { *op = OP_CV_F8; return true; }
        break;
    }
    *len = 1;
    return false;
}

// An unknown atom does not stop the compilation. OP_ERROR goes in where the conversion would be,
// so only a message that gets that far fails.
void comp_atomic(Emit& e, const GCA_TPL& t) {
    if (gco_trace_level > 2) e.op(OP_DEBUG_BUFS);
    i4 op, len;
    if (atom_op(t, &op, &len)) return e.op(op);
    if (gco_trace_level > 0) TRdisplay("gco_comp_atomic: unknown atomic type 0x%x\n", t.type);
    e.op(OP_ERROR, GCO_E_ATOM);
}

// Sizes: `size` is the running host size; `fixed` the part of it that is
// there whatever the declared length (only type programs use it).
struct Sizes {
    i4 size = 0;
    i4 fixed = 0;
    // `counted` is set for the part whose length comes from the declaration, which then goes into
    // `size` only. A nullable varchar adds 2 for its count, 1 counted for one character and 1 for
    // the null byte: size 4, fixed 3. The 3 becomes ddt_min, the shortest declared length
    // accepted.
    void add(i4 n, bool counted = false) {
        size += n;
        if (!counted) fixed += n;
    }
};

// comp_el and comp_od call each other, once per nesting level of the descriptor.
void comp_od(Emit& e, const GCA_OBJECT_DESC* od, Sizes& s, bool align, i4* al_out);

// Compiles one element. `stat` is passed apart from the element because comp_od replaces it with
// the length of a run of equal atoms. `prev` is the element that may hold the count. With `align`
// false nothing is padded, which is how type programs and the parts of a segment list are built.
// `al_out` returns the alignment so that the enclosing object can be padded at its end.
void comp_el(Emit& e, const GCA_ELEMENT& el, i4 stat, const GCA_ELEMENT* prev, Sizes& s,
             bool align, i4* al_out) {
    if (el.od_ptr) {
        const GCA_OBJECT_DESC* od = el.od_ptr;
        if (gco_trace_level > 2) e.op(OP_DOWN);
        bool pushed = false;
        i4 al = od_align(od);
        *al_out = stat == GCA_VAREXPAR ? kPointerAlign : al;
        if (align) {
            if (stat == GCA_VAREXPAR) {
                // The count is pushed ahead of the padding, while it is still the last thing
                // converted. `pushed` then keeps the array branch below from pushing it a second
                // time.
                push_numeric(e, prev, false, GCO_E_EXPAR_TPL);
                pushed = true;
                i4 pad = align_pad(kPointerAlign, s.size);
                e.op(OP_PAD_ALIGN, pad);
                s.add(pad);
            } else if (stat == GCA_NOTARRAY || stat == GCA_VARIMPAR || stat >= 2) {
                i4 pad = align_pad(al, s.size);
                e.op(OP_PAD_ALIGN, pad);
                s.add(pad);
            }
        }
        i4 inner_al;
        if (stat == GCA_VARZERO) {
        } else if (stat == GCA_NOTARRAY) {
            comp_od(e, od, s, align, &inner_al);
        } else if (stat >= 2) {
            // The body is emitted once and entered through the OP_DJNZ at its end, so the count is
            // tested before each round.
            e.op(OP_PUSH_LIT, stat);
            e.op(OP_GOTO, 0);
            i4 jmp = e.n - 1, body = e.n, before = s.size;
            comp_od(e, od, s, align, &inner_al);
            i4 one = s.size - before;
            // comp_od has already added one object, so only the others are missing. For three
            // objects of 12 bytes, 12 are counted by the body and 2 * 12 here, 36 in all.
            s.add((stat - 1) * one);
            e.jump_to(jmp, e.n);
            e.op(OP_DJNZ, 0);
            e.jump_to(e.n - 1, body);
        } else if (stat == GCA_VARIMPAR) {
            // Repeats the object while there is input. Each round starts with its own OP_MARK and
            // OP_IMP_BEGIN, and the enclosing size does not grow, since the number of rounds is
            // not known when compiling.
            i4 loop = e.n;
            e.op(OP_JNINP, 0);
            i4 exit_at = e.n - 1;
            e.op(OP_MARK);
            e.op(OP_IMP_BEGIN, 0);
            i4 size_at = e.n - 1;
            // The inner size starts at the current offset and not at 0, so that padding inside the
            // object comes out right; the difference is the size of one object. In od_td_data the
            // array starts at 16 and one column description ends at 40, so OP_IMP_BEGIN gets 24.
            Sizes inner{s.size, 0};
            comp_od(e, od, inner, align, &inner_al);
            e.patch(size_at, inner.size - s.size);
            e.op(OP_GOTO, 0);
            e.jump_to(e.n - 1, loop);
            e.jump_to(exit_at, e.n);
        } else if (stat == GCA_VAREXPAR) {
            if (!pushed) push_numeric(e, prev, false, GCO_E_EXPAR_TPL);
            // Operands are the item size, patched in once the body is compiled, then type and
            // alignment. The items are measured from offset 0, apart from the object that holds
            // the array, and that object counts only an 8-byte pointer for them.
            e.op(OP_VAR_BEGIN, 0, GCO_ATOM_INT, al);
            i4 size_at = e.n - 3;
            e.op(OP_GOTO, 0);
            i4 jmp = e.n - 1, body = e.n;
            Sizes inner;
            comp_od(e, od, inner, align, &inner_al);
            e.patch(size_at, inner.size);
            e.jump_to(jmp, e.n);
            e.op(OP_DJNZ, 0);
            e.jump_to(e.n - 1, body);
            e.op(OP_VAR_END);
            s.add(8);
        } else if (stat == GCA_VARLSTAR) {
            // A list object must be exactly an indicator and a segment; other shapes get an error
            // instruction.
            if (od->el_count != 2) {
                e.op(OP_ERROR, GCO_E_LIST);
            } else {
                const GCA_ELEMENT& ind = od->ddr_list[0];
                const GCA_ELEMENT& seg = od->ddr_list[1];
                // Each round converts the indicator and pushes it, and a zero leaves the loop
                // through OP_JZ. Otherwise a segment follows, then OP_BREAK and a new OP_MARK
                // before the next indicator. The sizes take in one indicator and one segment head,
                // however many segments arrive.
                e.op(OP_SEG_BEGIN);
                i4 loop = e.n;
                comp_el(e, ind, ind.arr_stat, prev, s, false, &inner_al);
                push_numeric(e, &ind, false, GCO_E_LIST);
                e.op(OP_JZ, 0);
                i4 exit_at = e.n - 1;
                comp_el(e, seg, seg.arr_stat, &ind, s, false, &inner_al);
                e.op(OP_BREAK);
                e.op(OP_MARK);
                e.op(OP_GOTO, 0);
                e.jump_to(e.n - 1, loop);
                e.jump_to(exit_at, e.n);
                e.op(OP_SEG_END);
            }
        } else {
            // Segment and varying statuses need an atom; statuses below -7
            // would count a loop down from a negative number.
            e.op(OP_ERROR, GCO_E_ARR_STAT);
        }
        if (gco_trace_level > 2) e.op(OP_UP);
        return;
    }

    const GCA_TPL& t = el.tpl;
    bool ch = is_char(t);
    i4 aop, L;
    // Only the item length is needed here. If the atom is unknown, comp_atomic asks again and
    // emits the error.
    atom_op(t, &aop, &L);
    i4 al = stat == GCA_VAREXPAR ? kPointerAlign : atom_align(t);
    *al_out = al;
    bool pushed = false;
    if (align && stat != GCA_VARZERO) {
        i4 pad = align_pad(al, s.size);
        if (pad) {
            if (stat == GCA_VAREXPAR) {
                // As for nested objects, the count goes on the stack before the padding. When no
                // padding is needed, the branch for explicit arrays pushes it instead.
                push_numeric(e, prev, ch, GCO_E_EXPAR_TPL);
                pushed = true;
            }
            e.op(OP_PAD_ALIGN, pad);
            s.add(pad);
        }
    }
    if (stat == GCA_VARZERO) {
    } else if (stat >= 1) {
        // Single atoms, fixed arrays and merged runs all end up here. in4(2) becomes OP_PUSH_LIT
        // 2, OP_CV_I4 and adds 8 bytes.
        e.op(OP_PUSH_LIT, stat);
        // Converted characters need not fill the field exactly, so the output is limited, leftover
        // input skipped and the rest padded. The field then takes its full `stat` bytes in any
        // case, which the size below counts on.
        if (ch) {
            e.op(OP_CHAR_LIMIT);
            comp_atomic(e, t);
            e.op(OP_SKIP_INPUT);
            e.op(OP_PAD);
        } else {
            comp_atomic(e, t);
        }
        s.add(stat * L);
    } else if (stat == GCA_VARIMPAR) {
        i4 loop = e.n;
        e.op(OP_JNINP, 0);
        i4 exit_at = e.n - 1;
        // The message state is restored at the start of each round, saved at its end and restored
        // once more after the loop. Characters and other items differ in how the output is
        // prepared: OP_CHAR_MSG with a closing OP_POP, or OP_COPY_MSG with the item length.
        e.op(OP_RSTR_MSG);
        e.op(OP_MARK);
        if (ch) {
            e.op(OP_CHAR_MSG);
            comp_atomic(e, t);
            e.op(OP_POP);
        } else {
            e.op(OP_COPY_MSG, L);
            comp_atomic(e, t);
        }
        e.op(OP_SAVE_MSG);
        e.op(OP_GOTO, 0);
        e.jump_to(e.n - 1, loop);
        e.jump_to(exit_at, e.n);
        e.op(OP_RSTR_MSG);
    } else if (stat == GCA_VAREXPAR) {
        if (!pushed) push_numeric(e, prev, ch, GCO_E_EXPAR_TPL);
        // Item size, type and length are all known for an atom, so nothing has to be patched
        // later. As with nested objects, the holder counts only the pointer.
        e.op(OP_VAR_BEGIN, L, t.type, t.length);
        comp_atomic(e, t);
        if (ch) {
            e.op(OP_SKIP_INPUT);
            update_ref(e, prev, GCO_E_EXPAR_TPL);
        }
        e.op(OP_VAR_END);
        s.add(8);
    } else if (stat == GCA_VARSEGAR) {
        // The segment data adds nothing to the size, since its length is only known from the count
        // in front of it. Characters are converted in a loop that OP_SEG_CHECK sends back, with
        // the state saved and restored around it, and the count is updated after the loop.
        push_numeric(e, prev, ch, GCO_E_EXPAR_TPL);
        e.op(OP_DV_ADJUST);
        if (ch) {
            i4 loop = e.n;
            e.op(OP_RSTR_CHAR);
            comp_atomic(e, t);
            e.op(OP_SAVE_CHAR);
            e.op(OP_SEG_CHECK, 0);
            e.jump_to(e.n - 1, loop);
            update_ref(e, prev, GCO_E_EXPAR_TPL);
        } else {
            comp_atomic(e, t);
        }
    } else if (stat == GCA_VARTPLAR) {
        // The declared length is already on the stack, pushed in bytes by comp_tpl. Dividing by
        // the item length turns it into a number of items; for characters and bytes the divisor is
        // 1.
        e.op(OP_DIVIDE, L);
        if (ch) {
            e.op(OP_CHAR_LIMIT);
            comp_atomic(e, t);
            e.op(OP_SKIP_INPUT);
            e.op(OP_PAD);
        } else {
            comp_atomic(e, t);
        }
        // One item is added as a counted part. comp_tpl uses the declared length for such a value,
        // so this one item never enters the fixed minimum.
        s.add(L, true);
    } else if (stat == GCA_VARVCHAR) {
        // The compressed form: only the data that is there is converted, nothing is filled up to
        // the declared length, and so no size is added beyond the count in front.
        push_numeric(e, prev, ch, GCO_E_EXPAR_TPL);
        e.op(OP_DV_ADJUST);
        e.op(OP_PUSH_VCH, L);
        comp_atomic(e, t);
        if (ch) {
            e.op(OP_SKIP_INPUT);
            update_ref(e, prev, GCO_E_EXPAR_TPL);
            e.op(OP_ADJUST_PAD);
        }
        e.op(OP_POP);
    } else if (stat == GCA_VARPADAR) {
        // The padded form differs from the compressed one in its last step, where OP_CV_PAD deals
        // with the space left up to the declared length. Hence an item is counted here.
        push_numeric(e, prev, ch, GCO_E_EXPAR_TPL);
        e.op(OP_PUSH_VCH, L);
        comp_atomic(e, t);
        if (ch) {
            e.op(OP_SKIP_INPUT);
            update_ref(e, prev, GCO_E_EXPAR_TPL);
        }
        e.op(OP_CV_PAD);
        s.add(L, true);
    } else {
        e.op(OP_ERROR, GCO_E_ARR_STAT);   // a list of atoms, or no such status
    }
}

void comp_od(Emit& e, const GCA_OBJECT_DESC* od, Sizes& s, bool align, i4* al_out) {
    i4 al = 1;
    // Data values are compiled by hand because the type of their contents is known only at run
    // time: the three integers are converted and pushed, and OP_CALL_DV takes over with them on
    // the stack.
    if (od == gco_od_data_value) {
        const GCA_ELEMENT* el = od->ddr_list;
        const GCA_ELEMENT* prev = nullptr;
        for (i4 i = 0; i < 3; ++i) {
            i4 a;
            comp_el(e, el[i], el[i].arr_stat, prev, s, align, &a);
            if (a > al) al = a;
            // The third integer is pushed by reference, unlike the first two, because the update
            // after OP_CALL_DV writes it again.
            if (is_count(&el[i]) && el[i].arr_stat == GCA_NOTARRAY) {
                if (i < 2) push_numeric(e, &el[i], false, GCO_E_DATA_VALUE);
                else push_numeric(e, &el[i], true, GCO_E_DATA_VALUE);
            } else {
                e.op(OP_ERROR, GCO_E_DATA_VALUE);
            }
            prev = &el[i];
        }
        if (align) {
            // The pointer must be aligned after the three integers. From offset 0 they end at 12,
            // 4 bytes of padding lead to 16, and the pointer brings the value to 24.
            i4 pad = align_pad(kPointerAlign, s.size);
            if (pad) e.op(OP_PAD_ALIGN, pad);
            s.add(pad);
        }
        s.add(8);
        e.op(OP_CALL_DV);
        if (is_count(&el[2])) update_ref(e, &el[2], GCO_E_DATA_VALUE);
        else e.op(OP_ERROR, GCO_E_DATA_VALUE);
        *al_out = kPointerAlign;
        return;
    }
    const GCA_ELEMENT* prev = nullptr;
    for (i4 i = 0; i < od->el_count;) {
        const GCA_ELEMENT& el = od->ddr_list[i];
        i4 run = 1;
        if (!el.od_ptr && el.arr_stat == GCA_NOTARRAY) {
            // Joins directly following atoms of the same type, precision and length into one
            // element with a count. The ten I4 of od_re_data become OP_PUSH_LIT 10 and a single
            // OP_CV_I4. Arrays and nested objects end a run and are compiled on their own.
            while (i + run < od->el_count) {
                const GCA_ELEMENT& n = od->ddr_list[i + run];
                if (n.od_ptr || n.arr_stat != GCA_NOTARRAY || n.tpl.type != el.tpl.type ||
                    n.tpl.precision != el.tpl.precision || n.tpl.length != el.tpl.length)
                    break;
                ++run;
            }
        }
        i4 a;
        comp_el(e, el, run > 1 ? run : el.arr_stat, prev, s, align, &a);
        if (a > al) al = a;
        // The next element may be an array that needs its count, and that count is the last
        // integer of the run, not the first.
        prev = &od->ddr_list[i + run - 1];
        i += run;
    }
    if (align) {
        // Like a C struct, the object is filled up to its strictest alignment, so that the next
        // one in an array starts aligned. A run of single objects relies on the same rule.
        i4 pad = align_pad(al, s.size);
        if (pad) {
            e.op(OP_PAD_ALIGN, pad);
            s.add(pad);
        }
    }
    *al_out = al;
}

// "GCD", made on first use (also by a fork, which must not start the rest);
// always true.
std::once_flag gco_sem_once;
// Has its own once flag, apart from gco_once, so that the semaphore can be made without reading
// the trace setting. The constant result lets it serve as the in_use callback of the fork entry
// below.
bool gco_sem_made() {
    std::call_once(gco_sem_once, [] { MUw_semaphore(&gco_semaphore, "GCD"); });
    return true;
}

void init_once() {
    gco_sem_made();
    char* v = nullptr;
    gcu_get_tracesym("QZ_GCO_TRACE", "!.gco_trace_level", &v);
    i4 level = 0;
    // An unset, empty or unreadable setting leaves the level at 0.
    if (v && *v && CVan(v, &level) == OK) gco_trace_level = level;
}

void ensure_init() { std::call_once(gco_once, init_once); }

// Copies a finished program into its own allocation; null for no memory.
GCO_PROGRAM store(const i2* words, i4 n, STATUS* st) {
    // The block is exactly as long as the program and belongs to the map entry it is published in.
    auto* p = static_cast<i2*>(gca_alloc(static_cast<u_i4>(n * sizeof(i2))));
    if (!p) {
        *st = E_GC0013_ASSFL_MEM;   // the map entry stays empty; the next use tries again
        return nullptr;
    }
    std::memcpy(p, words, n * sizeof(i2));
    return p;
}

// The buffer is static and overwritten by each call. gco_comp_msg calls this only while it holds
// the semaphore, which keeps two threads apart.
const char* msg_name(i4 t) {
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d", t);
    return buf;
}

}  // namespace

// With `precompile`, entry 0 of each map tells whether the table was done before. Message 0 has no
// descriptor, but its entry then holds the error program and so also counts as done. The loops
// stop at the first failure, and entries not reached are compiled on first use.
STATUS gco_init(bool precompile) {
    ensure_init();
    if (!precompile) return OK;
    STATUS st = OK;
    if (!msg_map[0].load())
        for (i4 t = 0; t < gco_l_msg_ods && st == OK; ++t) st = gco_comp_msg(t, 4);
    if (!ddt_map[0].load())
        for (i4 d = 0; d < gco_l_ddt_ods && st == OK; ++d) st = gco_comp_ddt(d, 4);
    return st;
}

// Null means that the type is out of range or not compiled yet; this never starts a compilation.
GCO_PROGRAM gco_msg_prog(i4 t) {
    return t >= 0 && t < gco_l_msg_ods ? msg_map[t].load(std::memory_order_acquire) : nullptr;
}
GCO_PROGRAM gco_ddt_prog(i4 d) {
    return d >= 0 && d < gco_l_ddt_ods ? ddt_map[d].load(std::memory_order_acquire) : nullptr;
}
// The program pointer is tested first because its acquire load is what makes the length written by
// gco_comp_ddt visible. The result is 0 while there is no program.
i4 gco_ddt_size(i4 d) { return d >= 0 && d < gco_l_ddt_ods && gco_ddt_prog(d) ? ddt_len[d] : 0; }

// Compiles into the caller's buffer without touching the maps or the semaphore. No closing
// OP_RETURN or OP_DONE is added, so the caller must supply the end. A program that does not fit
// yields -1, with `host_size` set all the same.
i4 gco_comp_object(const GCA_OBJECT_DESC* od, bool align, i2* out, i4 room, i4* host_size) {
    Emit e{out, room};
    Sizes s;
    i4 al;
    comp_od(e, od, s, align, &al);
    *host_size = s.size;
    return e.overflow ? -1 : e.n;
}

namespace {

// The lock-free part of compiling one map entry: true when `slot` still
// needs a program from `od` (the caller then takes the semaphore and
// tests again); a missing descriptor gets the error program for good.
bool needs_program(std::atomic<GCO_PROGRAM>& slot, const GCA_OBJECT_DESC* od,
                   GCO_PROGRAM error_prog) {
    if (slot.load(std::memory_order_acquire)) return false;
    // The trace level is settled here before any code is generated, and the semaphore exists
    // before the caller tries to take it.
    ensure_init();
    if (!od) {
        // No lock is needed: every thread that gets here would store the same static program.
        slot.store(error_prog, std::memory_order_release);
        return false;
    }
    return true;
}

// Stores a finished program: copied into its own block, then published.
// Too long: the error program stands in and 0x40C2414 is returned. No
// memory: the slot stays empty so that the next use tries again.
STATUS publish(std::atomic<GCO_PROGRAM>& slot, const Emit& e, GCO_PROGRAM error_prog,
               GCO_PROGRAM* stored) {
    *stored = nullptr;
    if (e.overflow) {
        slot.store(error_prog, std::memory_order_release);
        return E_GC2414_PROG_TOO_LONG;
    }
    STATUS st = OK;
    *stored = store(e.base, e.n, &st);
    if (*stored) slot.store(*stored, std::memory_order_release);
    return st;
}

}  // namespace

// "GCD" across fork: taken, given back, made anew.
namespace {
// Asking whether the entry is in use also makes the semaphore, so there is something to lock at a
// fork even if no program has been compiled yet.
PC_FORK_LOCK gco_fork = {
    .name = "GCD",
    .rank = PC_RANK_GCD,
    .kind = PC_FORK_SEMAPHORE,
    .taken = true,
    .lock = &gco_semaphore,
    .in_use = gco_sem_made,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED gco_enlisted{&gco_fork};
}  // namespace

// Finds the program already present in the common case and otherwise compiles it under the
// semaphore. A program that is too long returns an error this first time only; later calls find
// the error program in the slot and return OK.
STATUS gco_comp_msg(i4 t, i4 dump_level) {
    if (t < 0 || t >= gco_l_msg_ods) return E_GC0055_ENCODE_ERR;
    if (!needs_program(msg_map[t], gco_msg_ods[t], prog_no_msg)) return OK;
    STATUS st = OK;
    MUp_semaphore(&gco_semaphore);
    // Another thread may have published this entry while we waited for the semaphore. Without the
    // second test it would be compiled again and the first block lost from the map.
    if (!msg_map[t].load(std::memory_order_acquire)) {
        const GCA_OBJECT_DESC* od = gco_msg_ods[t];
        if (dump_level <= gco_trace_level) gco_dumpobjdesc(od, 0, GCA_NOTARRAY);
        Emit e{prog_buffer, GCO_PROG_MAX};
        e.op(OP_MARK);
        e.op(OP_MSG_BEGIN, t, 0);
        i4 size_at = e.n - 1;
        Sizes s;
        if (od == gco_msg_ods[22] || od == gco_msg_ods[25]) {   // rows: the row loop
            // The row loop with its jumps written out. With OP_JNINP at word 4, its operand 4
            // counts from word 6 and leads to word 10, just past the loop; the OP_GOTO at word 8
            // counts -6 from word 10 and returns to word 4. Adding an instruction in between means
            // changing both numbers.
            e.op(OP_JNINP, 4);
            e.op(OP_CALL_TUP);
            e.op(OP_END_TUP);
            e.op(OP_GOTO, -6);
            if (!gco_tuple_prog) {
                i2 words[16];
                // The shared byte array compiles to 12 words including OP_RETURN, or 13 with
                // OP_DEBUG_BUFS, which fits in 15. If store finds no memory, `st` keeps the
                // message itself from being published, and the next use tries both again.
                Emit r{words, 15};
                Sizes rs;
                i4 al;
                comp_od(r, od, rs, true, &al);
                r.op(OP_RETURN);
                if (!r.overflow) gco_tuple_prog = store(words, r.n, &st);
            }
        } else {
            i4 al;
            comp_od(e, od, s, true, &al);
            e.patch(size_at, s.size);
            if (s.size > GCO_HOST_MAX) e.overflow = true;
        }
        e.op(OP_JNINP, 2);
        e.op(OP_ERROR, GCO_E_MORE_MSG);
        e.op(OP_DONE);
        GCO_PROGRAM p = nullptr;
        if (st == OK) st = publish(msg_map[t], e, prog_no_msg, &p);
        if (st == E_GC2414_PROG_TOO_LONG && gco_trace_level > 0)
            TRdisplay("gco_comp_msg: message %s, length %d too long!\n", msg_name(t), e.n);
        if (p && gco_trace_level > 2)
            TRdisplay("gco_comp_msg: message %s, compiled length %d\n", msg_name(t), e.n);
        if (p && dump_level <= gco_trace_level) gco_dumpprog("MSG", p, e.n, 0);
    }
    MUv_semaphore(&gco_semaphore);
    return st;
}

// Values are laid out without padding, and the program ends in OP_RETURN because it is called from
// others. comp_od never comes back to this function, so the semaphore is not taken twice by one
// thread.
STATUS gco_comp_ddt(i4 d, i4 dump_level) {
    if (d < 0 || d >= gco_l_ddt_ods) return E_GC0055_ENCODE_ERR;
    if (!needs_program(ddt_map[d], gco_ddt_ods[d], prog_no_ddt)) return OK;
    STATUS st = OK;
    MUp_semaphore(&gco_semaphore);
    if (!ddt_map[d].load(std::memory_order_acquire)) {
        const GCA_OBJECT_DESC* od = gco_ddt_ods[d];
        if (dump_level <= gco_trace_level) gco_dumpobjdesc(od, 0, GCA_NOTARRAY);
        Emit e{prog_buffer, GCO_PROG_MAX};
        Sizes s;
        i4 al;
        comp_od(e, od, s, false, &al);
        e.op(OP_RETURN);
        // A type program carries no size operand, so Emit would not notice a value that is too
        // large; it has to be tested here.
        if (s.size > GCO_HOST_MAX) e.overflow = true;
        // Sizes go in before the program is published.
        ddt_len[d] = s.size;
        ddt_min[d] = s.fixed;
        GCO_PROGRAM p = nullptr;
        st = publish(ddt_map[d], e, prog_no_ddt, &p);
        if (st == E_GC2414_PROG_TOO_LONG && gco_trace_level > 0)
            TRdisplay("gco_comp_ddt: type %s, length %d too long!\n", gcx_gco_type[d], e.n);
        if (p && gco_trace_level > 2)
            TRdisplay("gco_comp_ddt: type %s, size %d, compiled length %d\n", gcx_gco_type[d],
                      s.size, e.n);
        if (p && dump_level <= gco_trace_level)
            gco_dumpprog("DDT", p, e.n, (od->flags & GCO_OD_FIXED_HOST) ? 0 : 1);
    }
    MUv_semaphore(&gco_semaphore);
    return st;
}

namespace {

// Base type-program index of a datatype and value length (without the null
// byte); -1 when the datatype has no type program.
i4 ddt_base(i4 type, i4 len, bool compressed) {
    // The result is always the even index of a pair in gco_ddt_ods, and the caller adds 1 for the
    // nullable form. Only types 30 and 31 look at the length: 30 with length 4 gives 4, od_int4,
    // while length 3 gives -1. For a type with two layouts, `compressed` selects the pair after
    // the plain one, as with 22 instead of 20.
    switch (type) {
    case 30:
        switch (len) {
        case 1: return 0;
        case 2: return 2;
        case 4: return 4;
        case 8: return 6;
        }
        return -1;
    case 31: return len == 4 ? 8 : len == 8 ? 10 : -1;
    case 10: return 12;
    case 5: return 14;
    case 32: return 16;
    case 20: return 18;
    case 21: return compressed ? 22 : 20;
    case 22: return 24;
    case 36: return 26;
    case 23:
    case 64: return 28;
    case 24: return compressed ? 32 : 30;
    case 25: case 56: case 57: case 58: case 59: case 61: case 62: case 63: case 65: return 34;
    case 35: return 36;
    case 37: return compressed ? 40 : 38;
    case 41: return compressed ? 44 : 42;
    case 51: return 46;
    case 26: return 48;
    case 27: return compressed ? 52 : 50;
    case 28: return 54;
    case 29: return 56;
    case 54: return 58;
    case 3: return 60;
    case 4: return 62;
    case 8: return 64;
    case 6: return 66;
    case 7: return 68;
    case 19: return 70;
    case 9: return 72;
    case 18: return 74;
    case 33: return 76;
    case 34: return 78;
    case 38: return 80;
    case 11: return 82;
    case 12: return 84;
    default: return -1;
    }
}

// Emits the call for one value and adds its host size to `*size`. The usual result is OP_PUSH_LIT
// with OP_CALL_DDT, 4 words, or 8 with OP_DEBUG_TYPE; callers size their room by this. Whatever
// cannot be converted becomes an OP_ERROR and adds no size.
void comp_tpl(Emit& e, const GCA_TPL& tpl, i4* size, i4 flags) {
    if (gco_trace_level > 2) {
        e.op(OP_DEBUG_TYPE, tpl.type, tpl.precision, tpl.length);
        TRdisplay("gco_comp_tpl: (%d, %d, %d)\n", tpl.type, tpl.precision, tpl.length);
    }
    // A negative type means nullable, and its declared length includes the null byte. A nullable
    // char of length 11 has type -20: the value length is 10, the base 18 and the index 19.
    bool nullable = tpl.type < 0;
    i4 type = nullable ? -static_cast<i4>(tpl.type) : tpl.type;
    // Widened: the declared length is the peer's and may be the smallest i4.
    const i8 wide = static_cast<i8>(tpl.length) - (nullable ? 1 : 0);
    i4 len = wide < 0 ? -1 : static_cast<i4>(wide);
    i4 base = ddt_base(type, len, flags & 0x02);
    i4 d = base < 0 ? -1 : base + (nullable ? 1 : 0);
    // A declared length that is negative, beyond an operand, or shorter
    // than the value's own fixed bytes cannot be converted.
    if (d < 0 || !gco_ddt_ods[d] || len < 0 || tpl.length > GCO_HOST_MAX ||
        gco_comp_ddt(d, 3) != OK || gco_ddt_prog(d) == prog_no_ddt) {
        e.op(OP_ERROR, GCO_E_NO_TPL_OD);
        return;
    }
    i4 oflags = gco_ddt_ods[d]->flags;
    bool declared = !(oflags & GCO_OD_FIXED_HOST);
    // Both sides include the null byte. A nullable varchar has a minimum of 3, its count and the
    // null byte, so a declared length of 2 is refused.
    if (declared && !(oflags & GCO_OD_VARYING_WIRE) && tpl.length < ddt_min[d]) {
        e.op(OP_ERROR, GCO_E_NO_TPL_OD);
        return;
    }
    *size += (oflags & (GCO_OD_FIXED_HOST | GCO_OD_VARYING_WIRE)) ? ddt_len[d] : tpl.length;
    // The length is pushed without the null byte, which the type program converts as an element of
    // its own, while the size above takes the declared length with it. For the nullable char of
    // length 11 that is 10 pushed and 11 added.
    if (declared) e.op(OP_PUSH_LIT, len);
    e.op(OP_CALL_DDT, d);
}

}  // namespace

// Writes at most 9 words and moves `*pos` past them. There is no OP_RETURN, so several values can
// be put one after another, and `*size` is added to, not set; the caller must start it at 0.
void gco_comp_tpl(const GCA_TPL* tpl, i2** pos, i4* size, i4 flags) {
    Emit e{*pos, 9};
    comp_tpl(e, *tpl, size, flags);
    if (gco_trace_level > 0 && e.n > 9)
        TRdisplay("gco_comp_tpl: %d, length %d too long!\n", tpl->type, e.n);
    *pos += e.n < 9 ? e.n : 9;
}

// Builds the program for the contents of one data value. `buf` must have room for GCO_DV_PROG_MAX
// words. Compression flags are passed as 0, so the padded layouts are used even when rows are
// compressed.
void gco_comp_dv(const GCA_TPL* tpl, i2* buf) {
    Emit e{buf, GCO_DV_PROG_MAX};
    i4 type = tpl->type < 0 ? -static_cast<i4>(tpl->type) : tpl->type;
    // These are the types whose descriptors hold characters directly, which makes their length
    // subject to change in the conversion. The sign is dropped first, so nullable values are
    // included.
    if (type == 20 || type == 21 || type == 32 || type == 37 || type == 41 || type == 51)
        e.op(OP_DV_REF);
    e.op(OP_DV_BEGIN, 0);
    i4 size_at = e.n - 1;
    i4 size = 0;
    comp_tpl(e, *tpl, &size, 0);
    e.patch(size_at, size);
    e.op(OP_DV_END);
    e.op(OP_RETURN);
    if (e.overflow) {   // cannot happen for a 9-word value call; never run a cut program
        buf[0] = OP_ERROR;
        buf[1] = GCO_E_NO_TPL_OD;
        if (gco_trace_level > 0) TRdisplay("gco_comp_dv: length %d too long!\n", e.n);
    } else if (gco_trace_level > 2) {
        TRdisplay("gco_comp_dv: %d instructions %d bytes\n", e.n, size);
    }
}

// Compiles a packed column list into one program for a whole row. A column needs at most 11 words:
// OP_MARK, two for OP_IMP_BEGIN and up to 8 for the value, with one more word for OP_RETURN.
// `*pos` must offer that much room, and `col` must cover the records of all columns.
bool gco_comp_tdescr(i4 row_flags, i4 columns, const char* col, bool ret, i2** pos) {
    Emit e{*pos, 11 * (columns > 0 ? columns : 0) + 1};
    i4 total = 0;
    for (i4 i = 0; i < columns; ++i) {
        i4 length, name_len;
        i2 type, prec;
        // Fields are copied out with memcpy because a name of any length comes before the next
        // record, so its integers may be unaligned.
        std::memcpy(&length, col + 4, 4);
        std::memcpy(&type, col + 8, 2);
        std::memcpy(&prec, col + 10, 2);
        std::memcpy(&name_len, col + 12, 4);
        GCA_TPL tpl{type, prec, length};
        e.op(OP_MARK);
        e.op(OP_IMP_BEGIN, 0);
        i4 size_at = e.n - 1;
        i4 size = 0;
        comp_tpl(e, tpl, &size, (row_flags & GCO_COMPRESSED) ? 0x02 : 0);
        e.patch(size_at, size);
        total += size;
        // A record is 16 fixed bytes and the name; a name of 5 characters puts the next record 21
        // bytes on. A negative length counts as no name.
        col += 16 + (name_len > 0 ? name_len : 0);
    }
    if (ret) e.op(OP_RETURN);
    if (gco_trace_level > 2)
        TRdisplay("gco_comp_tdescr: %d columns %d bytes, %d instructions\n", columns, total, e.n);
    *pos += e.n < e.room ? e.n : e.room;
    return true;
}

void gco_comp_tod(const char* tod, i2** pos) {
    i4 flags, count;
    std::memcpy(&flags, tod + 32, 4);
    std::memcpy(&count, tod + 36, 4);
    // A negative count is treated as an empty row, which leaves a program of just OP_RETURN. The
    // room of 8 words for each element matches the longest output of comp_tpl.
    if (count < 0) count = 0;
    Emit e{*pos, 8 * count + 1};
    i4 size = 0;
    for (i4 i = 0; i < count; ++i) {
        const char* el = tod + GCO_TOD_HEAD + GCO_TOD_ELEMENT * i;
        GCA_TPL tpl;
        std::memcpy(&tpl.type, el, 2);
        std::memcpy(&tpl.precision, el + 2, 2);
        std::memcpy(&tpl.length, el + 4, 4);
        // Elements follow each other without OP_MARK or OP_IMP_BEGIN, unlike the columns above,
        // and `size` runs on over the whole row and is used only in the trace.
        comp_tpl(e, tpl, &size, (flags & GCO_COMPRESSED) ? 0x02 : 0);
    }
    e.op(OP_RETURN);
    if (gco_trace_level > 2) TRdisplay("gco_comp_tod: %d instructions %d bytes\n", e.n, size);
    *pos += e.n < e.room ? e.n : e.room;
}

// ---- dumps ----
namespace {
const char* stat_name(i4 s) {
    switch (s) {
    case GCA_NOTARRAY: return "GCA_NOTARRAY";
    case GCA_VARZERO: return "GCA_VARZERO";
    case GCA_VARIMPAR: return "GCA_VARIMPAR";
    case GCA_VAREXPAR: return "GCA_VAREXPAR";
    case GCA_VARLSTAR: return "GCA_VARLSTAR";
    case GCA_VARSEGAR: return "GCA_VARSEGAR";
    case GCA_VARTPLAR: return "GCA_VARTPLAR";
    case GCA_VARVCHAR: return "GCA_VARVCHAR";
    default: return s > 1 ? "count" : "?";
    }
}
const char* atom_name(i2 t) {
    switch (t) {
    case GCO_ATOM_CHAR: return "GCO_ATOM_CHAR";
    case GCO_ATOM_BYTE: return "GCO_ATOM_BYTE";
    case GCO_ATOM_INT: return "GCO_ATOM_INT";
    case GCO_ATOM_FLOAT: return "GCO_ATOM_FLOAT";
    default: return "?";
    }
}
const char* tabs(i4 level) {
    static const char t[] = "\t\t\t\t\t\t\t\t";
    if (level < 0) level = 0;
    if (level > 8) level = 8;
    // Points into the tail of the string of eight tabs: level 3 starts at offset 5 and leaves
    // three. Limiting the level to 0..8 keeps the pointer inside it.
    return t + 8 - level;
}
}  // namespace

// Follows nested descriptors recursively, one tab deeper each time. Flags are shown only when they
// differ from 3, the value most descriptors have.
void gco_dumpobjdesc(const GCA_OBJECT_DESC* od, i4 level, i4 arr_stat) {
    if (arr_stat == GCA_NOTARRAY) TRdisplay("%sobject %s\n", tabs(level), od->data_object_name);
    else TRdisplay("%sobject %s array %s\n", tabs(level), od->data_object_name, stat_name(arr_stat));
    if (od->flags != 3) TRdisplay("%s    flags %x\n", tabs(level), od->flags);
    for (i4 i = 0; i < od->el_count; ++i) {
        const GCA_ELEMENT& e = od->ddr_list[i];
        if (e.od_ptr) gco_dumpobjdesc(e.od_ptr, level + 1, e.arr_stat);
        else
            TRdisplay("%s    -- (%s, %d, %d) array %s\n", tabs(level), atom_name(e.tpl.type),
                      e.tpl.precision, e.tpl.length, stat_name(e.arr_stat));
    }
}

// Prints a program in word order and adds up what each instruction does to the pointer and value
// stacks. Jumps are not followed, so a loop body counts once. `val_depth` is the number of values
// on the stack at entry: 1 for a type program that expects a declared length, otherwise 0.
void gco_dumpprog(const char* name, GCO_PROGRAM prog, i4 words, i4 val_depth) {
    i4 level = 0, ptr = 0, max_ptr = 0, val = val_depth, max_val = val_depth;
    for (i4 i = 0; i < words;) {
        i4 op = prog[i];
        // An unknown opcode has no operand count, so there is no way to find the next instruction
        // and the walk ends.
        if (op < 0 || op >= OP_COUNT) break;
        i4 n = gco_op_operands[op];
        // OP_UP lowers the level before it is printed and OP_DOWN raises it afterwards, so both
        // lines stand at the outer level with the nested code between them.
        if (op == OP_UP) --level;
        const char* t = tabs(level);
        if (n == 0) TRdisplay("%s    %s\n", t, gcx_gco_ops[op]);
        else if (n == 1 && i + 1 < words) TRdisplay("%s    %s %d\n", t, gcx_gco_ops[op], prog[i + 1]);
        else if (n == 2 && i + 2 < words)
            TRdisplay("%s    %s %d %d\n", t, gcx_gco_ops[op], prog[i + 1], prog[i + 2]);
        else if (n == 3 && i + 3 < words)
            TRdisplay("%s    %s %d %d %d\n", t, gcx_gco_ops[op], prog[i + 1], prog[i + 2], prog[i + 3]);
        if (op == OP_DOWN) ++level;
        switch (op) {
        case OP_PUSH_LIT: case OP_PUSH_I2: case OP_PUSH_I4: case OP_PUSH_REFI2: case OP_PUSH_REFI4:
        case OP_COPY_MSG: case OP_CHAR_MSG: case OP_CHAR_LIMIT: ++val; break;
        case OP_JZ: case OP_POP: case OP_PAD: case OP_SKIP_INPUT: case OP_SAVE_CHAR:
        case OP_CV_I1: case OP_CV_I2: case OP_CV_I4: case OP_CV_I8: case OP_CV_F4: case OP_CV_F8:
        case OP_CV_BYTE: case OP_CV_PAD: --val; break;
        // Takes off the three integers that comp_od pushed for the data value.
        case OP_CALL_DV: val -= 3; break;
        case OP_VAR_BEGIN: case OP_DV_BEGIN: ++ptr; break;
        case OP_VAR_END: case OP_DV_END: --ptr; break;
        }
        if (val > max_val) max_val = val;
        if (ptr > max_ptr) max_ptr = ptr;
        i += 1 + n;
    }
    if (max_ptr) TRdisplay("%s: PTR depth %d\n", name, max_ptr);
    if (max_val) TRdisplay("%s: VAL depth %d\n", name, max_val);
    if (ptr) TRdisplay("WARNING: PTR stack not empty: depth %d\n", ptr);
    if (val) TRdisplay("WARNING: VAL stack not empty: depth %d\n", val);
}
