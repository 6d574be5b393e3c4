// The pattern-matching engine: the compiled pattern list (datatype 13), its
// op table and decoder, the debug text, the match block and contexts of the
// executors, and the data access that hands the executors a value segment
// by segment. docs/pattern-list.md describes the list format.
//
// Pattern list: u16 words in native order, 2-byte aligned.
//
//   word 0   length of the whole list in words (on input to a compiler:
//            the buffer's capacity in words)
//   word 1   alternative count
//   word 2-3 flags, low half then high half (ADU_PAT_* below)
//   then per alternative:
//            u16 length of the alternative in words, this word included
//            op bytes, padded with one PAT_NOP to an even byte count
//
// An op is a code byte, then N and M (packed numbers, when the op has them),
// then its operand (number, label, string, set list, bitset). A packed
// number is signed: 0..252 one byte; 253 + i16; 254 + i32; 255 + i64 (read
// only, its low 32 bits kept); all little-endian.
//
// Threads: a match block, its contexts and a data access belong to one
// call in one thread. The tunables (common/hdr/adu.h) are process-wide and
// read and written without a lock.
#pragma once

#include <cstddef>

#include "common/hdr/aderr.h"
#include "common/hdr/adf.h"

// Statuses of the engine (texts in messages/ad_user.msg); 0x21026 is in aderr.h.
inline constexpr i4 E_AD1027_PAT_BUFFER_FULL = 0x21027;

// ---------------------------------------------------------------------------
// Pattern flags (32 bits, words 2 and 3 of the list).
inline constexpr u_i4 AD_PAT_ESCAPE_MASK = 0x3;
inline constexpr u_i4 AD_PAT_NO_ESCAPE = 0;
inline constexpr u_i4 AD_PAT_HAS_ESCAPE = 1;
inline constexpr u_i4 AD_PAT_DOESNT_APPLY = 2;
inline constexpr u_i4 AD_PAT_HAS_UESCAPE = 3;
inline constexpr u_i4 AD_PAT_WO_CASE = 0x4;
inline constexpr u_i4 AD_PAT_WITH_CASE = 0x8;
inline constexpr u_i4 AD_PAT_DIACRIT_OFF = 0x10;
inline constexpr u_i4 AD_PAT_BIGNORE = 0x20;
inline constexpr u_i4 AD_PAT_KIND_MASK = 0x7F00;   // kind in bits 8-14
inline constexpr i4 AD_PAT_KIND_SHIFT = 8;
inline constexpr u_i4 AD_PAT_ISNOT = 0x8000;
inline constexpr u_i4 AD_PAT_COLLATE = 0x10000;
inline constexpr u_i4 AD_PAT_UNICODE_CE = 0x20000;
inline constexpr u_i4 AD_PAT_UCS_BASIC = 0x40000;
inline constexpr u_i4 AD_PAT_UTF8_UCS_BASIC = 0x80000;
inline constexpr u_i4 AD_PAT_ENDLIT = 0x08000000;
inline constexpr u_i4 AD_PAT_MATCH = 0x10000000;
inline constexpr u_i4 AD_PAT_LITERAL = 0x20000000;
inline constexpr u_i4 AD_PAT_PURE_LITERAL = 0x40000000;
inline constexpr u_i4 AD_PAT_FORCE_FAIL = 0x80000000;
// Bits of the high half that have no meaning (printed as RSVD_UNUSED).
inline constexpr u_i2 AD_PAT_HIGH_UNUSED = 0x7fc;

// Pattern kinds (bits 8-14).
inline constexpr i4 AD_PAT_KIND_LIKE = 0;
inline constexpr i4 AD_PAT_KIND_BEGINNING = 1;
inline constexpr i4 AD_PAT_KIND_ENDING = 2;
inline constexpr i4 AD_PAT_KIND_CONTAINING = 3;
inline constexpr i4 AD_PAT_KIND_SIMILAR = 4;

// List header words.
inline constexpr i4 ADU_PAT_HDR_WORDS = 4;
inline constexpr i4 ADU_PAT_W_LENGTH = 0;
inline constexpr i4 ADU_PAT_W_COUNT = 1;
inline constexpr i4 ADU_PAT_W_FLAGS_LO = 2;
inline constexpr i4 ADU_PAT_W_FLAGS_HI = 3;

inline u_i4 adu_pat_flags(const u_i2* list) {
    return static_cast<u_i4>(list[ADU_PAT_W_FLAGS_LO]) | (static_cast<u_i4>(list[ADU_PAT_W_FLAGS_HI]) << 16);
}
inline void adu_pat_set_flags(u_i2* list, u_i4 flags) {
    list[ADU_PAT_W_FLAGS_LO] = static_cast<u_i2>(flags & 0xFFFF);
    list[ADU_PAT_W_FLAGS_HI] = static_cast<u_i2>(flags >> 16);
}

// ---------------------------------------------------------------------------
// Op codes. Codes from PAT_OP_COUNT up never stand in a list; the executors
// use them up to ADU_PAT_ST_LAST as resume states.
enum : u_i1 {
    PAT_NOP = 0, PAT_CASE, PAT_LABEL, PAT_JUMP, PAT_FOR_N_M, PAT_NEXT, PAT_NEXT_W, PAT_COMMENT,
    PAT_FINAL, PAT_BUGCHK, PAT_MATCH, PAT_NOMATCH, PAT_TRACE, PAT_NOTRACE, PAT_BOS, PAT_EOS,
    PAT_BOW, PAT_EOW, PAT_BOM, PAT_EOM, PAT_BEGIN, PAT_END, PAT_LIT,
    PAT_ANY_1, PAT_ANY_N, PAT_ANY_0_W, PAT_ANY_1_W, PAT_ANY_N_W, PAT_ANY_N_M,
    PAT_SET_1, PAT_SET_N, PAT_SET_0_W, PAT_SET_1_W, PAT_SET_N_W, PAT_SET_N_M,
    PAT_BSET_1, PAT_BSET_N, PAT_BSET_0_W, PAT_BSET_1_W, PAT_BSET_N_W, PAT_BSET_N_M,
    PAT_NSET_1, PAT_NSET_N, PAT_NSET_0_W, PAT_NSET_1_W, PAT_NSET_N_W, PAT_NSET_N_M,
    PAT_NBSET_1, PAT_NBSET_N, PAT_NBSET_0_W, PAT_NBSET_1_W, PAT_NBSET_N_W, PAT_NBSET_N_M,
    PAT_FNDLIT, PAT_ENDLIT,
    PAT_OP_COUNT   // 55: the sentinel row of the op table
};

// Operand kinds of the op table.
inline constexpr u_i1 PAT_K_NONE = 2;
inline constexpr u_i1 PAT_K_NUMBER = 3;
inline constexpr u_i1 PAT_K_LABEL = 4;
inline constexpr u_i1 PAT_K_STRING = 5;
inline constexpr u_i1 PAT_K_SET = 6;
inline constexpr u_i1 PAT_K_NSET = 7;
inline constexpr u_i1 PAT_K_BSET = 8;
inline constexpr u_i1 PAT_K_NBSET = 9;
// The yes/no columns.
inline constexpr u_i1 PAT_YES = 3;
inline constexpr u_i1 PAT_NO = 2;
// Families the compilers search with find_op.
inline constexpr u_i1 PAT_FAM_NSET = 3;
inline constexpr u_i1 PAT_FAM_SET = 4;
inline constexpr u_i1 PAT_FAM_NBSET = 6;
inline constexpr u_i1 PAT_FAM_BSET = 7;
inline constexpr u_i1 PAT_FAM_ANY = 23;
inline constexpr u_i1 PAT_FAMILIES = 29;

// One row of the op table: 38 bytes.
struct ADU_PAT_OPDESC {
    char name[32];
    u_i1 family;
    u_i1 has_n;       // PAT_YES / PAT_NO
    u_i1 has_m;
    u_i1 operand;     // PAT_K_*
    u_i1 count;       // 0, 1, or 2 meaning N
    u_i1 unbounded;   // PAT_YES / PAT_NO
};
static_assert(sizeof(ADU_PAT_OPDESC) == 38);

extern const ADU_PAT_OPDESC opcodes[PAT_OP_COUNT + 1];
extern const u_i1 optypesidx[PAT_FAMILIES];

// Character classes of SIMILAR TO sets: pairs of NUL-terminated name and
// definition (set syntax), ended by an empty name.
extern const char chclasses[];
extern const u_i2 chclasses_uni[];

// ---------------------------------------------------------------------------
// Packed numbers.
inline constexpr u_i1 PAT_PK_I16 = 253;
inline constexpr u_i1 PAT_PK_I32 = 254;
inline constexpr u_i1 PAT_PK_I64 = 255;
inline constexpr u_i1 PAT_PK_MAX1 = 252;
inline constexpr i4 PAT_PK_MAXLEN = 9;

// Bytes the shortest packed form of v takes (1, 3 or 5).
i4 adu_pat_pksize(i4 v);
// Writes v in its shortest form at p; returns the bytes written.
i4 adu_pat_pkput(u_i1* p, i4 v);
// Reads a packed number at p (trusted code); returns the bytes it took.
i4 adu_pat_pkget(const u_i1* p, i4* v);
// The same within [p, end): 0 when the number runs past end.
i4 adu_pat_pkget_bounded(const u_i1* p, const u_i1* end, i4* v);

// Steps *pc over one op (Interfaces of the list format). Each output may be
// null. Answers 0, or 1 for a code byte of PAT_OP_COUNT or more, leaving
// *pc unchanged. The code is trusted: lists from outside pass
// adu_pat_check first.
i4 adu_pat_decode(const u_i1** pc, i4* n, i4* m, i4* number, const u_i1** string, const u_i1** label);

// The first op of `family` that fits the counts (PAT_BUGCHK when none).
u_i1 find_op(i4 family, i4 n, i4 m, i4 unbounded);

// Inserts v in its shortest form at *pos, moving [*pos, *end) up; both
// advance by its size. The caller has checked room.
void pat_insert_num(u_i1** pos, i4 v, u_i1** end);
// Adds delta to the packed number at *pos, rewriting it in its shortest
// form and moving [after it, *end) when its size changes; *pos ends after
// the number, *end moves with the code.
void pat_update_num(u_i1** pos, i4 delta, u_i1** end);

// Checks that a list from outside this process's compiler is well formed:
// word 0 at least the header and within `bytes`, alternative lengths that
// add up to it and match the count, op codes below PAT_OP_COUNT, every
// operand and label inside its alternative, every PAT_CASE followed by its
// chain of labels. 0, or 0x29999 reported when not (a null session: 5
// without a report).
DB_STATUS adu_pat_check(ADF_SESSION_BLOCK* scb, const u_i2* list, i8 bytes);
// The op after the one at p when it decodes whole inside [p, end); null
// when it does not (a bad code, an operand running past end).
const u_i1* adu_pat_next_checked(const u_i1* p, const u_i1* end, bool units);

// ---------------------------------------------------------------------------
// Debug text.

// Disassembles one op at *cursor into [out + *outpos, out + size): 0 when
// done, 1 when the buffer filled (call again with the same arguments after
// taking the text; *pending then is non-zero). `base` is the list start,
// from which printed addresses count; units: a UCS-2 list.
i4 adu_pat_disass(char* out, i4 size, const u_i1** cursor, i4* outpos, i4* pending, bool units,
                  const void* base);
// Writes one op to the trace in lines of at most 80 bytes; returns the
// address after it.
const u_i1* trace_op(const u_i1* op, bool units, const void* base);
// Writes the debug text of `list` to the trace (target null or "TRACE") or
// to the file `target`.
void pat_dump(const u_i2* list, const char* target);

struct ADU_PAT_MATCH_BLOCK;
// pat_dump of a datatype-13 value (value non-null) or of the list of a
// match block.
void adu_patcomp_dump(const DB_VALUE_DESC* value, const ADU_PAT_MATCH_BLOCK* pmb, const char* target);

// ---------------------------------------------------------------------------
// The compile state. The emitters of the compilers write through it;
// pat_load rebuilds a list in it from debug text.
inline constexpr i4 ADU_PAT_MAX_GROUPS = 11;
struct ADU_PAT_BUILDER {
    ADF_SESSION_BLOCK* scb;
    u_i2* list;
    u_i1* cursor;                  // next byte to write
    u_i1* limit;                   // end of the caller's buffer
    const u_i1* current_op;        // last op written (a static PAT_NOP at the start)
    u_i1* pending_wild;
    i4 groups[ADU_PAT_MAX_GROUPS][3];
    u_i4 depth;
    i4 capacity;                   // bytes
    u_i1 overflow;
    u_i4 op_count;
    const char* source_start;
    u_i2* alt;                     // length word of the open alternative (null: none)
};

// Clears the match block (all but pmb_pattern), chains its inline contexts
// on pmb_free, sets PMB_NO_RUN; sets up the builder and writes the header
// (count 0, the flags, length 4).
void pat_bld_init(ADF_SESSION_BLOCK* scb, ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_BUILDER* b, u_i4 flags);
// Starts an alternative (one more in the count, a reserved length word).
void pat_bld_newpat(ADU_PAT_BUILDER* b, const char* source_start);
// Finishes the open alternative: its comment when wanted, padding, lengths.
void pat_bld_finpat(ADU_PAT_BUILDER* b, const char* source_end);
// Room for n more bytes (and 8 of slack): 0, else 0x21027 with overflow set.
DB_STATUS chk_space(ADU_PAT_BUILDER* b, i4 n);
// Rebuilds the builder's list from a debug text file: the open status (0
// when the file was read); every error in the text is written to the trace,
// sets the overflow flag and marks the list FORCE_FAIL, as does a list that
// adu_pat_check refuses.
STATUS pat_load(ADU_PAT_BUILDER* b, const char* name);

// ---------------------------------------------------------------------------
// The executors.

inline constexpr i4 ADU_PAT_INLINE_CTX = 8;
inline constexpr i4 ADU_PAT_MAX_LOOPS = 11;

// Match-block flags.
inline constexpr u_i1 PMB_VALUE_START = 0x1;
inline constexpr u_i1 PMB_VALUE_END = 0x2;
inline constexpr u_i1 PMB_TRACE = 0x4;
inline constexpr u_i1 PMB_NO_RUN = 0x8;
inline constexpr u_i1 PMB_TOO_COMPLEX = 0x10;

// Context states beyond the op codes.
inline constexpr i4 ADU_PAT_ST_FRESH = 0;
inline constexpr i4 ADU_PAT_ST_NEXTOP = 1;
inline constexpr i4 ADU_PAT_ST_LIT = 55;
inline constexpr i4 ADU_PAT_ST_FNDLIT = 56;
inline constexpr i4 ADU_PAT_ST_ENDLIT_WAIT = 57;
inline constexpr i4 ADU_PAT_ST_ENDLIT_CMP = 58;
inline constexpr i4 ADU_PAT_ST_ANY = 59;     // repetition bases per family
inline constexpr i4 ADU_PAT_ST_SET = 66;
inline constexpr i4 ADU_PAT_ST_BSET = 73;
inline constexpr i4 ADU_PAT_ST_NSET = 80;
inline constexpr i4 ADU_PAT_ST_NBSET = 87;
inline constexpr i4 ADU_PAT_ST_LAST = 93;

struct ADU_PAT_CONTEXT {
    ADU_PAT_CONTEXT* pcx_next;
    ADU_PAT_MATCH_BLOCK* pcx_owner;
    const u_i1* pcx_pc;
    const u_i1* pcx_code_end;
    const u_i1* pcx_pos;
    const u_i1* pcx_opnd;
    const u_i1* pcx_opnd_end;
    u_i4 pcx_len;
    u_i4 pcx_base;
    i4 pcx_state;
    u_i4 pcx_depth;
    i4 pcx_n;
    i4 pcx_m;
    // Collated executor: weights of the element at pcx_pos (and of the
    // literal's element at pcx_opnd) already consumed; 0 elsewhere.
    u_i1 pcx_sub;
    u_i1 pcx_opnd_sub;
    // Set when the context's state at its place is already remembered, so
    // that it is not looked up again (the executors' own use).
    u_i1 pcx_met;
    // Per loop depth: passes still due, optional passes left, where
    // (counted from the value's start) the running pass began, whether
    // the loop's body holds a run of any characters outside its choices
    // and inner loops, and whether the passes left may be more than one
    // number (it had optional passes or such a body).
    struct { i4 due; i4 optional; u_i8 pass_start; u_i4 wild_body; u_i4 ranged; } pcx_loop[ADU_PAT_MAX_LOOPS];
};

struct ADU_PAT_MATCH_BLOCK {
    u_i2* pmb_pattern;
    const u_i1* pmb_seg_start;
    const u_i1* pmb_seg_end;
    const u_i1* pmb_data_end;
    u_i1 pmb_flags;
    ADU_PAT_CONTEXT* pmb_waiting;
    ADU_PAT_CONTEXT* pmb_run;
    ADU_PAT_CONTEXT* pmb_free;
    void* pmb_set_buffer;
    char* pmb_debug_in;
    char* pmb_debug_out;
    u_i4 pmb_ctx_count;                  // the complexity count: the most states one place held
    u_i4 pmb_inline_count;
    ADU_PAT_CONTEXT pmb_inline[ADU_PAT_INLINE_CTX];
    ADU_PAT_CONTEXT* pmb_waiting_tail;   // tail of pmb_waiting, for appending
    STATUS pmb_alloc_status;             // a failed context allocation (0: none)
    u_i8 pmb_seg_base;                   // delivered bytes before pmb_seg_start
    u_i8 pmb_steps;                      // states the executor ran: the evaluation's work
};

// Clears the block, sets the list and chains the inline contexts on
// pmb_free: the set-up every evaluation starts from.
void adu_pat_mb_init(ADU_PAT_MATCH_BLOCK* pmb, u_i2* list);
// One fresh context per alternative at the tail of pmb_waiting. 0, or the
// allocator's status.
DB_STATUS adu_patcomp_set_pats(ADU_PAT_MATCH_BLOCK* pmb);
// Frees the heap contexts and the compiler's buffers; a null block is
// ignored.
void adu_patcomp_free(ADU_PAT_MATCH_BLOCK* pmb);

struct ADU_PAT_DATA_ACCESS;
// The model executor (single-byte and double-byte characters). *result: 0
// for a match, else non-zero. Status: 0, the data access's failure, the
// allocator's status when a context could not be allocated, or 0x29998 for
// a list the checker would refuse.
DB_STATUS adu_pat_execute(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result);
// The same engine over other characters: UTF-8 sequences (whole characters
// where the installation is multi-byte), UCS-2 code units, and collation
// elements of three units compared unit by unit. Range markers: '-', the
// unit 0xFFFF, an element whose first unit is 0xFFFF. Bitmap ops test the
// first byte, the unit, the element's first unit.
DB_STATUS adu_pat_execute_utf8(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result);
DB_STATUS adu_pat_execute_uni(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result);
DB_STATUS adu_pat_execute_uniCE(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result);
// Bytes read as the weights of the session's local collation table: one
// weight is one character (a two-weight element is two, an ignorable byte
// none). Range marker: a weight of 720..735; bitmap ops test the byte that
// starts the element; literals compare weight by weight, never as whole
// runs; PAT_ENDLIT ends its context (result -1). 0x29999 when the session
// has no local collation table.
DB_STATUS adu_pat_execute_col(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result);

// Test routines the executors share.
bool tstPAT_BOS(const ADU_PAT_CONTEXT* c, const u_i1* pos);
bool tstPAT_EOS(const ADU_PAT_CONTEXT* c, const u_i1* pos);
bool tstPAT_BOW(const ADU_PAT_CONTEXT* c, const u_i1* pos);
bool tstPAT_EOW(const ADU_PAT_CONTEXT* c, const u_i1* pos);
bool tstPAT_BEGIN(const ADU_PAT_CONTEXT* c, const u_i1* pos);
bool tstPAT_END(const ADU_PAT_CONTEXT* c, const u_i1* pos);
void actPAT_BUGCHK(ADU_PAT_CONTEXT* c);
void actPAT_BOM(ADU_PAT_CONTEXT* c);
void actPAT_EOM(ADU_PAT_CONTEXT* c);

// ---------------------------------------------------------------------------
// Data access: one per evaluation, owned by the caller.
struct ADU_PAT_DATA_ACCESS {
    ADF_SESSION_BLOCK* pda_session;
    ADU_PAT_MATCH_BLOCK* pda_match;
    DB_VALUE_DESC* pda_source;
    ADF_PERIPH_OP_BLOCK pda_pop;
    DB_VALUE_DESC pda_under;
    DB_VALUE_DESC pda_coupon;
    DB_VALUE_DESC pda_conv;
    DB_VALUE_DESC pda_seg_value;
    i4 pda_seg_size;
    u_i1* pda_xform;
    u_i1 pda_units;
    u_i1 pda_elements;
    u_i1 pda_from_utf8;
    u_i1 pda_long;
    u_i1 pda_direct;
    i4 pda_seg_count;
    u_i8 pda_offset;
    u_i8 pda_value_len;
    // Our own: the value, the buffers and the character carried over a
    // segment end.
    DB_VALUE_DESC pda_value;
    u_i1* pda_seg_buf;             // segment buffer of a long value
    u_i1* pda_carry_buf;           // carried bytes + the next segment (no transformation)
    i8 pda_xform_size;
    u_i1 pda_carry[8];
    i4 pda_carry_len;
    u_i1 pda_delivered;            // a segment has been delivered
    u_i1 pda_coupon_data[32];
    u_i1 pda_wo_case;
    u_i1 pda_bignore;
    u_i1 pda_len_chars;            // the length words may count characters, not bytes
};

DB_STATUS adu_patda_init(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* value, ADU_PAT_MATCH_BLOCK* pmb,
                         ADU_PAT_DATA_ACCESS* pda);
DB_STATUS adu_patda_get(ADU_PAT_DATA_ACCESS* pda);
DB_STATUS adu_patda_term(ADU_PAT_DATA_ACCESS* pda);

struct ADU_UCOLL_TABLE;
// Case folders of one UCS-2 character (a base unit composed with the
// combining units after it).
void adu_patda_ucs2_lower_1(const ADU_UCOLL_TABLE* tbl, const u_i2** src, const u_i2* end, u_i2** out);
void adu_patda_ucs2_upper_1(const ADU_UCOLL_TABLE* tbl, const u_i2** src, const u_i2* end, u_i2** out);
void adu_patda_ucs2_minmax_1(const ADU_UCOLL_TABLE* tbl, const u_i2** src, const u_i2* end, u_i2** low,
                             u_i2** high);

// ---------------------------------------------------------------------------
// The byte compiler (single-byte, double-byte and UTF-8 patterns).

inline constexpr i4 E_AD101C_PAT_BAD_ESCAPE_PART = 0x2101C;
inline constexpr i4 E_AD101D_PAT_BAD_ESCAPE_SIMILAR = 0x2101D;
inline constexpr i4 E_AD101E_PAT_CLASS_ESCAPE = 0x2101E;
inline constexpr i4 E_AD101F_PAT_SYNTAX = 0x2101F;

// Emitters over the builder (each checks room; 0x21027 when it ran out).
DB_STATUS pat_op_1(ADU_PAT_BUILDER* b, u_i1 op, i4 value);
DB_STATUS pat_op_simple(ADU_PAT_BUILDER* b, u_i1 op);
DB_STATUS pat_op_any_one(ADU_PAT_BUILDER* b);
DB_STATUS pat_op_wild(ADU_PAT_BUILDER* b);
// Writes the literal run [*run_start, run_end) (folded under WO_CASE) and
// clears *run_start; nothing when it is null.
DB_STATUS pat_op_lit(ADU_PAT_BUILDER* b, const char** run_start, const char* run_end);

// Reads decimal digits at *p (before end), stopping before one that would
// take the value past 2147483639; *p moves past the digits read.
void prs_num(const char** p, const char* end, i4* value);

// Compiles a LIKE, BEGINNING, ENDING, CONTAINING or SIMILAR TO pattern held in any
// string value into pmb->pmb_pattern, whose word 0 holds the buffer's
// capacity in words. flags: the pattern flags (escape kind, case, blanks,
// kind, NOT, COLLATE); the list gets them plus LITERAL, PURE_LITERAL, MATCH
// or ENDLIT for a one-alternative list. Statuses: 0x21017 an escape at the
// end, 0x21018 / 0x2101C / 0x2101D an escape before a character that cannot
// be escaped, 0x21015 / 0x21016 / 0x2101E a bad set, 0x2101F a bad class,
// group, alternative or quantifier (a group left open included), 0x21027
// buffer full, or the status of the value access, the
// escape conversion or an allocation. On failure PMB_NO_RUN stays set and
// the list is as far as it was written.
DB_STATUS adu_patcomp_like(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* pattern, const DB_VALUE_DESC* escape,
                           u_i4 flags, ADU_PAT_MATCH_BLOCK* pmb);
// The same over a UCS-2 pattern (nchar, nvarchar): code-unit lists.
DB_STATUS adu_patcomp_like_uni(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* pattern, const DB_VALUE_DESC* escape,
                               u_i4 flags, ADU_PAT_MATCH_BLOCK* pmb);
DB_STATUS pat_op_ulit(ADU_PAT_BUILDER* b, const u_i2** run_start, const u_i2* run_end);

// The optimiser's verdict on a compiled pattern value (datatype 13): 0
// nothing known, 1 MATCH, 2 PURE_LITERAL, 5 FORCE_FAIL; 3 when the list is
// a LITERAL and its text was copied into *out (a varying type behind its
// count, in units for nvarchar; a fixed type with its length set to the
// text's). 0 when out cannot hold it.
i4 adu_patcomp_summary(const DB_VALUE_DESC* pattern, DB_VALUE_DESC* out);
