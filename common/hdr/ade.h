// Compiled expressions: the byte image, its builder and its interpreter, and
// the single function-instance calls that use them.
//
// An expression is a position-independent image in a buffer its caller owns;
// every link inside it is a byte offset from the start of the buffer, every
// integer little-endian:
//
//   0   ADE_CX header (144 bytes): version, sizes, four segment records,
//       counts
//   144 instructions and constants, in the order they were generated; only
//       the links give a segment's order
//
//   instruction  | i32 next | i16 opcode | i16 n | n x ADE_CX_OPERAND (24) |
//   constant     | i32 previous | i32 length | i16 type | i16 prec |
//                | i16 coll | 2 unused | value bytes ... | pad to 8 |
//
// An operand's value lies at (address held by its base) + offset. Base 0 is
// the expression itself (constants), base 4 marks a label (its offset is an
// instruction offset), bases 8 up are the caller's.
//
// The builder writes only into the caller's buffer and never allocates. The
// interpreter treats an image as outside input: links, operand records and
// label targets must lie inside the used part, or the run stops with
// 0x29998. Arithmetic faults are raised with EXsignal; nothing here installs
// a handler, so the caller keeps an exception frame in force.
#pragma once

#include <bit>

#include "common/hdr/adf.h"

static_assert(std::endian::native == std::endian::little, "the image is little-endian");

// ---------------------------------------------------------------------------
// The image.

struct ADE_CX_SEGMENT {
    char seg_unused[8];
    i4 seg_first;       // offset of the first instruction, -1 empty
    i4 seg_last;        // offset of the last instruction, -1 empty
    i4 seg_count;       // instructions in the chain
    u_i2 seg_flags;     // ADE_SEG_*
    char seg_unused2[2];
};
static_assert(sizeof(ADE_CX_SEGMENT) == 24);
static_assert(offsetof(ADE_CX_SEGMENT, seg_first) == 8);
static_assert(offsetof(ADE_CX_SEGMENT, seg_flags) == 20);

inline constexpr u_i2 ADE_SEG_PAD = 0x1;     // starts with pad mode on, markers kept
inline constexpr u_i2 ADE_SEG_BRANCH = 0x2;  // holds a branch
inline constexpr u_i2 ADE_SEG_VLT = 0x4;     // variable-length temporaries

inline constexpr i4 ADE_SEGMENTS = 4;
inline constexpr i4 ADE_SEG_AGG_INIT = 1;
inline constexpr i4 ADE_SEG_MAIN = 2;
inline constexpr i4 ADE_SEG_AGG_FINISH = 3;
inline constexpr i4 ADE_SEG_VLT_SETUP = 4;

struct ADE_CX {
    i2 cx_version_major;   // ADE_CX_COMPILING, then 1
    i2 cx_version_minor;   // 0
    i4 cx_size;            // buffer size the caller declared
    i4 cx_used;            // next placement
    i4 cx_last_const;      // newest constant record, -1 none
    char cx_unused[24];
    ADE_CX_SEGMENT cx_seg[ADE_SEGMENTS];
    i2 cx_const_count;
    i2 cx_vlt_count;       // -1008 instructions
    i2 cx_hi_base;         // largest base of a main instruction's operand
    i2 cx_first_free_base; // 8
};
static_assert(sizeof(ADE_CX) == 144);
static_assert(offsetof(ADE_CX, cx_size) == 4);
static_assert(offsetof(ADE_CX, cx_used) == 8);
static_assert(offsetof(ADE_CX, cx_last_const) == 12);
static_assert(offsetof(ADE_CX, cx_seg) == 40);
static_assert(offsetof(ADE_CX, cx_const_count) == 136);
static_assert(offsetof(ADE_CX, cx_vlt_count) == 138);
static_assert(offsetof(ADE_CX, cx_hi_base) == 140);
static_assert(offsetof(ADE_CX, cx_first_free_base) == 142);

inline constexpr i2 ADE_CX_COMPILING = static_cast<i2>(0xFBA6);  // -1114
inline constexpr i4 ADE_CX_HDR_SIZE = 144;
inline constexpr i2 ADE_FIRST_FREE_BASE = 8;

struct ADE_CX_OPERAND {
    i4 opr_len;          // ADE_LEN_UNKNOWN, ADE_LEN_LONG or the byte length
    i2 opr_dt;           // negative: nullable
    i2 opr_base;
    i8 opr_offset;
    i2 opr_prec;
    i2 opr_collID;
    char opr_unused[4];
};
static_assert(sizeof(ADE_CX_OPERAND) == 24);
static_assert(offsetof(ADE_CX_OPERAND, opr_dt) == 4);
static_assert(offsetof(ADE_CX_OPERAND, opr_base) == 6);
static_assert(offsetof(ADE_CX_OPERAND, opr_offset) == 8);
static_assert(offsetof(ADE_CX_OPERAND, opr_prec) == 16);
static_assert(offsetof(ADE_CX_OPERAND, opr_collID) == 18);

inline constexpr i4 ADE_LEN_UNKNOWN = -1;  // length read from the value
inline constexpr i4 ADE_LEN_LONG = -2;     // takes the rest of the space

struct ADE_CX_INSTR {
    i4 ins_next;       // -1 ends the chain
    i2 ins_icode;
    i2 ins_nops;
    // ins_nops ADE_CX_OPERANDs follow
};
static_assert(sizeof(ADE_CX_INSTR) == 8);
inline constexpr i4 ADE_INSTR_HDR = 8;

struct ADE_CX_CONSTANT {
    i4 cn_prev;        // previous constant, -1 for the first
    i4 cn_len;
    i2 cn_dt;
    i2 cn_prec;
    i2 cn_collID;
    char cn_unused[2];
    // value bytes follow
};
static_assert(sizeof(ADE_CX_CONSTANT) == 16);

// Fixed bases.
inline constexpr i2 ADE_CXBASE = 0;      // the expression
inline constexpr i2 ADE_VLTBASE = 1;     // where -1008 places temporaries
inline constexpr i2 ADE_LABBASE = 4;     // label operands
inline constexpr i2 ADE_ALT_BASES = 6;   // address of a substitute base array

// Pseudo-operations.
inline constexpr i2 ADE_AND = -1001;
inline constexpr i2 ADE_OR = -1002;
inline constexpr i2 ADE_NOT = -1003;
inline constexpr i2 ADE_COPY = -1004;
inline constexpr i2 ADE_AGG_BEGIN = -1005;
inline constexpr i2 ADE_AGG_END = -1006;
inline constexpr i2 ADE_KEY_BUILD = -1007;
inline constexpr i2 ADE_VLT_ALLOC = -1008;
inline constexpr i2 ADE_KEY_COMPARE = -1009;
inline constexpr i2 ADE_AGG_END_NULL = -1010;
inline constexpr i2 ADE_PAD_ON = -1011;
inline constexpr i2 ADE_PAD_OFF = -1012;
inline constexpr i2 ADE_PAD_TOGGLE = -1013;
inline constexpr i2 ADE_PM_ENCODE = -1014;
inline constexpr i2 ADE_SORT_COMPARE = -1015;
inline constexpr i2 ADE_SET_ESCAPE = -1016;
inline constexpr i2 ADE_MAKE_DATADESC = -1017;
inline constexpr i2 ADE_MAKE_VALDESC = -1018;
inline constexpr i2 ADE_TM_CONVERT = -1019;
inline constexpr i2 ADE_REDEEM = -1020;
inline constexpr i2 ADE_BRANCH_UNLESS_TRUE = -1021;
inline constexpr i2 ADE_BRANCH_IF_TRUE = -1022;
inline constexpr i2 ADE_BRANCH = -1023;
inline constexpr i2 ADE_BRANCH_RESET = -1024;
inline constexpr i2 ADE_COPY_NULLABLE = -1025;
inline constexpr i2 ADE_AVG_END = -1026;
inline constexpr i2 ADE_NULL_CHECK = -1027;
inline constexpr i2 ADE_COPY_SKIP_NULL = -1029;
inline constexpr i2 ADE_AVG_END_KEEP = -1030;
inline constexpr i2 ADE_UNORM = -1031;
inline constexpr i2 ADE_AGG_NEXT = -1032;
inline constexpr i2 ADE_AGG_CLEAR = -1033;
inline constexpr i2 ADE_AGG_END_BY_ID = -1034;
inline constexpr i2 ADE_UNLINKED = -1035;    // left behind by copy merging
inline constexpr i2 ADE_COPY_NOMERGE = -1038;  // generated as ADE_COPY, never merged
inline constexpr i2 ADE_IN_LIST = -1039;
inline constexpr i2 ADE_NOT_IN_LIST = -1040;
inline constexpr i2 ADE_SINGLETON = -1041;
inline constexpr i2 ADE_STORE_STATE = -1042;

// Null pre-instructions.
inline constexpr i2 ADE_NULL_NONE = -2000;
inline constexpr i2 ADE_NULL_RESULT = -2001;
inline constexpr i2 ADE_NULL_SKIP = -2002;
inline constexpr i2 ADE_NULL_UNKNOWN = -2003;
inline constexpr i2 ADE_NULL_RESULT_UNKNOWN = -2004;
inline constexpr i2 ADE_NULL_AGG_SKIP = -2005;
inline constexpr i2 ADE_NULL_CLEAR = -2006;
inline constexpr i2 ADE_NULL_REJECT = -2007;

// Comparison state.
inline constexpr i4 ADE_TRUE = 1;
inline constexpr i4 ADE_FALSE = 0;
inline constexpr i4 ADE_UNKNOWN = -1;

// Status numbers of the builder and the interpreter (texts in
// messages/ade.msg; 0x25502 is shared with the string functions' text in
// messages/adu.msg).
inline constexpr i4 E_AD5500_BAD_SEG = 0x25500;
inline constexpr i4 E_AD5501_SEG_DOES_NOT_MATCH = 0x25501;
inline constexpr i4 E_AD5502_WRONG_NUM_OPRS = 0x25502;
inline constexpr i4 E_AD5503_BAD_DTID_FOR_FIID = 0x25503;
inline constexpr i4 E_AD5504_BAD_RESULT_LEN = 0x25504;
inline constexpr i4 E_AD5505_UNALIGNED = 0x25505;
inline constexpr i4 E_AD5506_NO_SPACE = 0x25506;
inline constexpr i4 E_AD5507_BAD_DTID_FOR_KEYBLD = 0x25507;
inline constexpr i4 E_AD5508_BAD_DTLEN_FOR_KEYBLD = 0x25508;
inline constexpr i4 E_AD5509_BAD_RANGEKEY_FLAG = 0x25509;
inline constexpr i4 E_AD550A_RANGE_FAILURE = 0x2550A;
inline constexpr i4 E_AD550C_COMP_NOT_IN_PROG = 0x2550C;
inline constexpr i4 E_AD550E_TOO_MANY_VLTS = 0x2550E;
inline constexpr i4 E_AD550F_BAD_CXREQUEST = 0x2550F;
inline constexpr i4 E_AD5510_BAD_DTID_FOR_ESCAPE = 0x25510;
inline constexpr i4 E_AD5511_BAD_DTLEN_FOR_ESCAPE = 0x25511;
inline constexpr i4 E_AD5512_BAD_DTID_FOR_PATFLAGS = 0x25512;
inline constexpr i4 E_AD5513_BAD_DTLEN_FOR_PATFLAGS = 0x25513;
inline constexpr i4 E_AD5514_BAD_DTID_FOR_STATE = 0x25514;
inline constexpr i4 E_AD5515_BAD_DTLEN_FOR_STATE = 0x25515;
inline constexpr i4 E_AD4001_FI_IS_AGGREGATE = 0x24001;
inline constexpr i4 E_AD8999_FUNC_NOT_IMPLEMENTED = 0x28999;

// ---------------------------------------------------------------------------
// The builder. Every routine takes the session first and reports failures
// through aduErrorFcn. `cx` is the caller's buffer (any alignment).

// Buffer size for an expression of this shape, capped at 16000. Always 0.
DB_STATUS ade_cx_space(ADF_SESSION_BLOCK* scb, i4 ninstrs, i4 nops, i4 nconsts, i4 const_bytes,
                       i4* space);
// Starts an expression in `size` bytes (at least 144, else 0x25506).
DB_STATUS ade_bgn_comp(ADF_SESSION_BLOCK* scb, void* cx, i4 size);
// Appends one instruction and its null pre-instruction to `seg`. The
// builder may write into `ops` (zeroed lengths, label chains). `varying`
// (may be NULL) is set to 1 for instances whose value depends on the moment
// or the session; `bad_op` receives the index of a misaligned operand.
DB_STATUS ade_instr_gen(ADF_SESSION_BLOCK* scb, void* cx, i2 icode, i4 seg, i4 nops,
                        ADE_CX_OPERAND* ops, i4* varying, i4* bad_op);
// Copies a constant into the expression; `op` addresses it (base 0).
DB_STATUS ade_const_gen(ADF_SESSION_BLOCK* scb, void* cx, const DB_VALUE_DESC* value,
                        ADE_CX_OPERAND* op);
// Points every branch referring to `label` at the next placement.
DB_STATUS ade_lab_resolve(ADF_SESSION_BLOCK* scb, void* cx, ADE_CX_OPERAND* label);
// Moves every branch target onto an instruction boundary.
DB_STATUS ade_verify_labs(ADF_SESSION_BLOCK* scb, void* cx);
// Renumbers bases 8 up: base b takes map[b - 8] when that is not negative.
DB_STATUS ade_global_bases(ADF_SESSION_BLOCK* scb, void* cx, const i4* map);
// Ends compilation (post-optimises the segments); `used` gets the bytes used.
DB_STATUS ade_end_comp(ADF_SESSION_BLOCK* scb, void* cx, i4* used);
// The buffer's new size: any while compiling, only the used size after.
DB_STATUS ade_inform_space(ADF_SESSION_BLOCK* scb, void* cx, i4 size);

// Requests of ade_cxinfo and the size of their answers.
enum ADE_CXINFO_REQUEST : i4 {
    ADE_01REQ_BYTES_ALLOCATED = 1,   // i32
    ADE_02REQ_BYTES_USED = 2,        // i32
    ADE_03REQ_NUM_INSTRS = 3,        // 3 x i32 (segments 1..3)
    ADE_04REQ_NUM_CONSTANTS = 4,     // i32
    ADE_05REQ_NUM_VLTS = 5,          // i32
    ADE_06REQ_HIGHEST_BASE = 6,      // i32
    ADE_07REQ_FIRST_FREE_BASE = 7,   // i32
    ADE_08REQ_VERSION = 8,           // 2 x i16
    ADE_09REQ_HEADER_SIZE = 9,       // i32
    ADE_10REQ_FIRST_OFFSETS = 10,    // 3 x i32
    ADE_11REQ_FIRST_POINTERS = 11,   // 3 x pointer
    ADE_12REQ_HALF_SIZES = 12,       // 3 x i32
    ADE_13REQ_BUILDER_VERSION = 13,  // 2 x i16
    ADE_14REQ_LAST_OFFSETS = 14,     // 3 x i32
    ADE_15REQ_LAST_POINTERS = 15     // 3 x pointer
};
// Answers one enquiry into `result`; an unknown request is 0x2550F.
DB_STATUS ade_cxinfo(ADF_SESSION_BLOCK* scb, void* cx, i4 request, void* result);

// ---------------------------------------------------------------------------
// The interpreter.

// One run of one segment, filled by the caller.
struct ADE_CX_RUN_BLOCK {
    void* rb_cx;            // the expression
    i4 rb_seg;              // 1..4
    i4 rb_nbases;           // bases the caller supplies (not read)
    i4 rb_value;            // value outcome of the sort, key and list tests
    i4 rb_null_skipped;     // set when -2002 or -2005 skipped for a NULL
    i4 rb_state;            // out: ADE_TRUE, ADE_FALSE, ADE_UNKNOWN
    i4 rb_vlt_base;         // in: base whose values live in the VLT space, -1
    i4 rb_resume;           // in/out, segment 2 only: 0 or the instruction to resume
    i4 rb_vlt_space;        // in: bytes available; out: bytes consumed
    void** rb_bases;        // base addresses by base number
};

// Runs rb->rb_seg of rb->rb_cx: 0, 4 (a warning), 2 with the session's error
// id 0x20002 (resumable stop), or the status of the reporter or a routine.
DB_STATUS ade_execute_cx(ADF_SESSION_BLOCK* scb, ADE_CX_RUN_BLOCK* rb);
// Bytes of VLT space that segment 4's -1008 instructions need for the
// current data (the caller's bases[]), into *space; the third argument is
// not read. 0x2550E beyond 32767 temporaries or when the entry table cannot
// be allocated; a length calculation's error again under its own id.
DB_STATUS ade_vlt_space(ADF_SESSION_BLOCK* scb, void* cx, i4 unused, void* const* bases, i4* space);
// The address of the count of segment 2's first count aggregate and the
// segment's instruction count; without one the outputs are not written.
// Always 0.
DB_STATUS ade_countstar_loc(ADF_SESSION_BLOCK* scb, ADE_CX_RUN_BLOCK* rb, void** count, i4* ninstrs);
// The value descriptor of an operand.
void ad0_opr2dv(void* const* bases, const ADE_CX_OPERAND* op, DB_VALUE_DESC* dv);
// Raises 0x10A61 when `value` is not finite, or lies outside the 4-byte
// range for a 4-byte result operand.
void ad0_fltchk(const ADE_CX_OPERAND* result, f8 value);
void fltovf();

// ---------------------------------------------------------------------------
// Single function-instance calls.

// The call block of adf_func.
struct ADF_CALL_BLOCK {
    const ADI_FI_ROW* cb_fi_row;  // NULL: looked up by cb_fi_id
    i2 cb_fi_id;
    u_i1 cb_escape[2];            // escape character
    u_i2 cb_pat_flags;            // ADF_PAT_*
    i4 cb_nargs;                  // filled by callers; the row's count is used
    DB_VALUE_DESC cb_result;
    DB_VALUE_DESC cb_args[4];
};
inline constexpr u_i2 ADF_PAT_ESCAPE = 0x1;        // cb_escape holds an escape
inline constexpr u_i2 ADF_PAT_NCHAR_ESCAPE = 0x2;  // with 0x1: a 2-byte nchar escape;
                                                   // alone: no escape, direct call
inline constexpr i4 ADF_MAX_ARGS = 4;

// Runs one function instance on the call block's values: checks, nulls,
// result length, work space, then the routine or a one-off expression.
DB_STATUS adf_func(ADF_SESSION_BLOCK* scb, ADF_CALL_BLOCK* cb);
// Calls an instance's routine directly on `dv` (result, then arguments 1
// to 4), without checks. 0x22010 for an id outside the lookup table or
// without routine.
DB_STATUS adf_exec_quick(ADF_SESSION_BLOCK* scb, i2 fi, DB_VALUE_DESC dv[5]);
