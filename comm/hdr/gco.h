// The message encoder: message bodies and database values described by
// object descriptors, compiled into small programs, and run to move a body
// between its host form (an aligned structure, arrays and values reached
// through pointers) and its wire form (the same elements back to back).
//
//   descriptor catalogue (gcocat.cpp)   constant GCA_OBJECT_DESC tables
//        | gco_comp_msg / gco_comp_ddt (gcocomp.cpp), lazily, under "GCD"
//        v
//   GCO_PROGRAM: i16 words, an opcode and 0-3 operands
//        | gco_encode / gco_decode (gcorun.cpp) on a GCO_DOC
//        v
//   host form  <-->  wire form, resumable across buffers
//
// Atoms keep the host's byte order; only the layout changes.
//
// Threads: programs are compiled once under the "GCD" semaphore and are
// read-only afterwards; a GCO_DOC belongs to one thread at a time.
#pragma once

#include <cstddef>

#include "cl/hdr/compat.h"

// ---- descriptors ----
struct GCA_OBJECT_DESC;

struct GCA_TPL {
    i2 type;        // atom code, 0 for a nested object, or a datatype id
    i2 precision;
    i4 length;      // atom length, or a value's length with the null byte
};
static_assert(sizeof(GCA_TPL) == 8);

struct GCA_ELEMENT {
    GCA_TPL tpl;
    const GCA_OBJECT_DESC* od_ptr;   // nested object, null for an atom
    i4 arr_stat;
};

struct GCA_OBJECT_DESC {
    char data_object_name[32];   // traces only
    i4 flags;
    i4 el_count;
    const GCA_ELEMENT* ddr_list;
};

// Atom codes.
inline constexpr i2 GCO_ATOM_CHAR = 160;
inline constexpr i2 GCO_ATOM_BYTE = 161;
inline constexpr i2 GCO_ATOM_INT = 162;
inline constexpr i2 GCO_ATOM_FLOAT = 163;

// Array statuses.
inline constexpr i4 GCA_NOTARRAY = 1;
inline constexpr i4 GCA_VARZERO = 0;
inline constexpr i4 GCA_VARIMPAR = -1;
inline constexpr i4 GCA_VAREXPAR = -2;
inline constexpr i4 GCA_VARLSTAR = -3;
inline constexpr i4 GCA_VARSEGAR = -4;
inline constexpr i4 GCA_VARTPLAR = -5;
inline constexpr i4 GCA_VARVCHAR = -6;
inline constexpr i4 GCA_VARPADAR = -7;   // varying string with its tail

// Descriptor flags.
inline constexpr i4 GCO_OD_CATALOGUED = 0x01;
inline constexpr i4 GCO_OD_FIXED_HOST = 0x02;
inline constexpr i4 GCO_OD_VARYING_WIRE = 0x04;
// Row flags / object-descriptor flags: compressed varying columns.
inline constexpr i4 GCO_COMPRESSED = 0x10;

// Wire form of an object descriptor (GCA_TO_DESCR body).
inline constexpr i4 GCO_TOD_HEAD = 40;
inline constexpr i4 GCO_TOD_ELEMENT = 16;

// ---- the catalogue ----
inline constexpr i4 gco_l_msg_ods = 103;
inline constexpr i4 gco_l_ddt_ods = 88;
inline constexpr i4 gco_l_catalogue = 145;
extern const GCA_OBJECT_DESC* const gco_msg_ods[gco_l_msg_ods];
extern const GCA_OBJECT_DESC* const gco_ddt_ods[gco_l_ddt_ods];
extern const GCA_OBJECT_DESC* const gco_od_data_value;
// Every descriptor once, in catalogue order (for checks and dumps).
extern const GCA_OBJECT_DESC* const gco_catalogue[gco_l_catalogue];
// Type-program names (trace table), by index.
extern const char* const gcx_gco_type[gco_l_ddt_ods];

// ---- programs ----
using GCO_PROGRAM = const i2*;

enum GCO_OP : i2 {
    OP_ERROR, OP_DONE, OP_DOWN, OP_UP, OP_DEBUG_TYPE, OP_DEBUG_BUFS, OP_JZ, OP_DJNZ,
    OP_JNINP, OP_GOTO, OP_CALL_DDT, OP_CALL_DV, OP_CALL_TUP, OP_END_TUP, OP_RETURN,
    OP_PUSH_LIT, OP_PUSH_I2, OP_PUSH_I4, OP_PUSH_REFI2, OP_UPD_REFI2, OP_PUSH_REFI4,
    OP_UPD_REFI4, OP_PUSH_VCH, OP_CHAR_LIMIT, OP_ADJUST_PAD, OP_POP, OP_CV_I1, OP_CV_I2,
    OP_CV_I4, OP_CV_I8, OP_CV_F4, OP_CV_F8, OP_CV_BYTE, OP_CV_CHAR, OP_CV_PAD, OP_PAD,
    OP_SKIP_INPUT, OP_SAVE_CHAR, OP_RSTR_CHAR, OP_MSG_BEGIN, OP_IMP_BEGIN, OP_COPY_MSG,
    OP_CHAR_MSG, OP_SAVE_MSG, OP_RSTR_MSG, OP_VAR_BEGIN, OP_VAR_END, OP_DV_BEGIN, OP_DV_END,
    OP_DV_ADJUST, OP_DV_REF, OP_SEG_BEGIN, OP_SEG_END, OP_SEG_CHECK, OP_MARK, OP_REWIND,
    OP_PAD_ALIGN, OP_DIVIDE, OP_BREAK,
    OP_COUNT
};
// Operand count of each opcode.
extern const u_i1 gco_op_operands[OP_COUNT];
extern const char* const gcx_gco_ops[OP_COUNT];

// OP_ERROR codes.
inline constexpr i2 GCO_E_MORE_MSG = 0;      // more message and no more descriptor
inline constexpr i2 GCO_E_NO_MSG_OD = 1;
inline constexpr i2 GCO_E_NO_TPL_OD = 2;
inline constexpr i2 GCO_E_DATA_VALUE = 3;
inline constexpr i2 GCO_E_LIST = 4;
inline constexpr i2 GCO_E_ARR_STAT = 5;
inline constexpr i2 GCO_E_EXPAR_TPL = 6;
inline constexpr i2 GCO_E_ATOM = 7;

inline constexpr i4 GCO_PROG_MAX = 215;       // words in the compilation buffer
inline constexpr i4 GCO_DV_PROG_MAX = 13;
inline constexpr i4 GCO_HOST_MAX = 32767;     // largest value or body an operand can say

inline constexpr STATUS E_GC2414_PROG_TOO_LONG = 0x40C2414;
inline constexpr STATUS E_GC0050_DECODE_ERR = 0xC0050;
inline constexpr STATUS E_GC0051_DECODE_NO_ROOM = 0xC0051;
inline constexpr STATUS E_GC0055_ENCODE_ERR = 0xC0055;
inline constexpr STATUS E_GC0056_ENCODE_SHORT = 0xC0056;

// Compiled stores (filled lazily; never freed).
extern GCO_PROGRAM gco_tuple_prog;
extern i4 gco_trace_level;

STATUS gco_init(bool precompile);
STATUS gco_comp_msg(i4 message_type, i4 dump_level);
STATUS gco_comp_ddt(i4 index, i4 dump_level);
// The program of a message type or type-program index; null when not
// compiled (or outside the tables).
GCO_PROGRAM gco_msg_prog(i4 message_type);
GCO_PROGRAM gco_ddt_prog(i4 index);
i4 gco_ddt_size(i4 index);
// Appends the program for one value of `tpl` at *pos (advanced) and adds
// its host size to *size; flags GCO_COMPRESSED picks compressed varying
// forms. Writes at most 9 words.
void gco_comp_tpl(const GCA_TPL* tpl, i2** pos, i4* size, i4 flags);
// The data-value program (at most GCO_DV_PROG_MAX words) into `buf`.
void gco_comp_dv(const GCA_TPL* tpl, i2* buf);
// Row program for the column descriptions of a GCA_TD_DATA body (wire
// entries of 16 bytes plus the name); `pos` needs 11 words per column + 1.
bool gco_comp_tdescr(i4 row_flags, i4 columns, const char* col_desc, bool ret, i2** pos);
// Row program for a wire object descriptor; `pos` needs 8 words per element + 1.
void gco_comp_tod(const char* tod, i2** pos);
// Compiles `od` into `out` (room `room` words) as a message program would
// be and reports the words used and the host size; for tests and traces.
i4 gco_comp_object(const GCA_OBJECT_DESC* od, bool align, i2* out, i4 room, i4* host_size);
void gco_dumpprog(const char* name, GCO_PROGRAM prog, i4 words, i4 val_depth);
void gco_dumpobjdesc(const GCA_OBJECT_DESC* od, i4 level, i4 arr_stat);

// ---- the conversion record ----
inline constexpr u_i1 GCO_DONE_STATE = 0;
inline constexpr u_i1 GCO_IN_STATE = 1;    // encode: wants input; decode: input ran out
inline constexpr u_i1 GCO_OUT_STATE = 2;   // encode: output full; decode: wants output
inline constexpr u_i1 GCO_BEGIN_STATE = 0xFF;
inline constexpr i4 GCO_FRAG_MAX = 10;

// Between calls a record keeps positions in the buffers its owner gave;
// an owner that gives up a message resets the record before it runs again
// (the service engine's rule is stated at GCA_CHANNEL, gcaint.h).
struct GCO_DOC {
    void* owner[2];          // not used by the interpreter
    char* src1;              // input position and end
    char* src2;
    char* dst1;              // output position and end
    char* dst2;
    GCO_PROGRAM tod_prog;    // row program; null: the default row program
    i4 message_type;
    u_i1 eod;                // the input holds the message's last bytes
    u_i1 state;
    GCO_PROGRAM pc;
    i4 depth;
    char* fixed_end;         // decode: host fixed part lies below
    GCO_PROGRAM call_stack[2];
    i4 csp;
    i4 val_stack[8];
    i4 vsp;
    char* ptr_stack[2];
    i4 psp;
    i2 dv_prog[GCO_DV_PROG_MAX];
    u_i2 frag_len;
    char frag[GCO_FRAG_MAX];
    char* out_lo;            // the output buffer of the message under way: set
    char* out_hi;            // when it begins or a new output buffer is given
    struct {
        GCO_PROGRAM pc;      // null: no mark
        char* src;
        char* dst;
        i4 csp, vsp, psp, depth;
    } mark;
};

void gco_init_doc(GCO_DOC* doc, i4 message_type);
STATUS gco_encode(GCO_DOC* doc);
STATUS gco_decode(GCO_DOC* doc);

// Fuzz entry: decodes `data` (a wire body of the type in its first byte
// modulo 103) into a bounded host buffer, split at points taken from the
// data itself. Always returns 0; any out-of-bounds access is a finding.
int gco_fuzz_decode(const u_i1* data, size_t size);
