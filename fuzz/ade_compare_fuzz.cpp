// Fuzz target: the interpreter's readers of stored string values (the
// direct string comparisons and the key and sort comparisons), whose counts
// come from the caller's tuples. Input:
//
//   0  u8 what     instruction: a string comparison fi or a key/sort compare
//   1  u8 type     datatype of both operands (index into kTypes)
//   2  u8 len0     operand lengths (each value gets a block of exactly that
//   3  u8 len1     size, so a read past it is caught)
//   4  u8 flags    bit 0 op 0 nullable, bit 1 op 1 nullable, bit 2 UTF-8
//                  session (with the Unicode collation), bit 3 QUEL pattern
//                  mode, bit 4 longest string 8, bit 5 the operands
//                  under ucs_basic (compared by their bytes)
//   5  ...         the values' bytes, op 0's then op 1's (zeros when short)
//
// Two string operands that the compare service finds equal must have
// equal hash images whatever their declared lengths: c, char, varchar,
// text, nchar and nvarchar, in either session and collation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "cl/hdr/ex.h"
#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/ade.h"
#include "common/hdr/adf.h"

namespace {

constexpr i2 kTypes[] = {20, 21, 37, 32, 26, 27, 30, 31, 10};
constexpr i2 kOps[] = {234, 235, 1, 0, 983, 985, 236, 245, 33, ADE_KEY_COMPARE, ADE_SORT_COMPARE, 1347};

ADF_SESSION_BLOCK* session() {
    static std::vector<char> block(static_cast<size_t>(adg_srv_size()));
    static ADF_SESSION_BLOCK scb{};
    static bool ready = false;
    if (!ready) {
        adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(block.data()), adg_srv_size(), nullptr, 0);
        scb.scb_server = reinterpret_cast<ADF_SERVER_BLOCK*>(block.data());
        scb.scb_c_width = scb.scb_t_width = scb.scb_i1_width = scb.scb_i2_width = -1;
        scb.scb_i4_width = scb.scb_i8_width = scb.scb_f4_width = scb.scb_f8_width = -1;
        scb.scb_f4_prec = scb.scb_f8_prec = -1;
        scb.scb_query_language = DB_SQL;
        scb.scb_math_mode = ADX_ERR_MATHEX;
        scb.scb_null_len = -1;
        scb.scb_max_string = 32000;
        scb.scb_message_language = 1;
        adg_init(&scb);
        ready = true;
    }
    return &scb;
}

STATUS keep_going(EX_SIGNAL_INFO*) { return EX_CONTINUE; }

// Equal operands (by adc_compare) of the types whose images follow their
// equality have equal images (unequal ones may share one: an image is no
// key); operands too short for their form are left to the interpreter's
// own checks.
void check_images(ADF_SESSION_BLOCK* scb, i2 dt, const i4 len[2], u_i1 flags, std::vector<std::vector<char>>& vals) {
    const bool counted = dt == 21 || dt == 37 || dt == 27;
    if (!(dt == 26 || dt == 27 || dt == 20 || dt == 21 || dt == 37 || dt == 32)) return;
    const i2 collation = (flags & 32) ? static_cast<i2>(ADU_COLL_UCS_BASIC) : 0;
    DB_VALUE_DESC v[2];
    for (int k = 0; k < 2; ++k) {
        const bool nullable = (flags >> k) & 1;
        if (len[k] < (counted ? 2 : 1) + (nullable ? 1 : 0)) return;
        v[k] = DB_VALUE_DESC{vals[k].data(), len[k], static_cast<i2>(nullable ? -dt : dt), 0, collation};
    }
    i4 c = 1;
    if (adc_compare(scb, &v[0], &v[1], &c) != E_DB_OK) return;
    std::vector<char> a, b;
    if (!adufuzz::image_of(scb, v[0], &a) || !adufuzz::image_of(scb, v[1], &b)) return;
    if (c == 0 && a != b) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    ADF_SESSION_BLOCK* scb = session();
    const i2 op = kOps[data[0] % (sizeof kOps / sizeof kOps[0])];
    const i2 dt = kTypes[data[1] % (sizeof kTypes / sizeof kTypes[0])];
    const i4 len[2] = {data[2], data[3]};
    const u_i1 flags = data[4];
    data += 5;
    size -= 5;
    std::vector<std::vector<char>> vals(2);
    for (int k = 0; k < 2; ++k) {
        vals[k].assign(static_cast<size_t>(len[k] > 0 ? len[k] : 1), 0);
        const size_t n = size < static_cast<size_t>(len[k]) ? size : static_cast<size_t>(len[k]);
        if (n > 0) std::memcpy(vals[k].data(), data, n);
        data += n;
        size -= n;
    }
    std::optional<adufuzz::Utf8Installation> utf8;
    if (flags & 4) utf8.emplace(scb);
    scb->scb_max_string = (flags & 16) ? 8 : 32000;

    // One instruction in segment 2 over bases 8 and 9.
    alignas(8) char cx[512] = {};
    ade_bgn_comp(scb, cx, sizeof cx);
    ADE_CX h;
    std::memcpy(&h, cx, sizeof h);
    h.cx_version_major = 1;
    const i4 at = h.cx_used;
    const ADE_CX_INSTR in{-1, op, 2};
    ADE_CX_OPERAND ops[2];
    for (int k = 0; k < 2; ++k) {
        const bool nullable = (flags >> k) & 1;
        ops[k] = ADE_CX_OPERAND{len[k], static_cast<i2>(nullable ? -dt : dt), static_cast<i2>(8 + k), 0,
                                static_cast<i2>(dt == 10 ? 5 * 256 + 2 : 0), 0, {}};
    }
    std::memcpy(cx + at, &in, sizeof in);
    std::memcpy(cx + at + 8, ops, sizeof ops);
    h.cx_seg[1].seg_first = h.cx_seg[1].seg_last = at;
    h.cx_seg[1].seg_count = 1;
    h.cx_seg[1].seg_flags = (flags & 8) ? ADE_SEG_PAD : 0;
    h.cx_used = at + 8 + static_cast<i4>(sizeof ops);
    std::memcpy(cx, &h, sizeof h);

    void* bases[16] = {};
    bases[ADE_CXBASE] = cx;
    bases[8] = vals[0].data();
    bases[9] = vals[1].data();
    ADE_CX_RUN_BLOCK rb{};
    rb.rb_cx = cx;
    rb.rb_seg = 2;
    rb.rb_nbases = 16;
    rb.rb_vlt_base = -1;
    rb.rb_bases = bases;
    EX_HANDLER_FRAME frame;
    EXsetup(keep_going, &frame);
    if (setjmp(frame.ex_jmpbuf) == 0) ade_execute_cx(scb, &rb);
    EXdelete();
    check_images(scb, dt, len, flags, vals);
    return 0;
}
