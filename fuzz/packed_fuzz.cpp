// Fuzz target: number text and raw packed decimal bytes through the
// conversions and the packed arithmetic. Packed operands sit in buffers of
// exactly their size (one byte for a shape no decimal has), so any read
// past them is caught; every result a routine reports as a success must
// be a decimal of its result shape, and the text of a decimal must read
// back as the same value.
//
// Input: | op u8 | p1 u8 | s1 u8 | p2 u8 | s2 u8 | width u8 | shown u8 |
//        | flags u8 | operand 1 (p1 / 2 + 1 bytes) | operand 2 (p2 / 2 + 1) |
//        | number text (the rest) |
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/mh.h"

namespace {

bool sound_shape(i4 p, i4 s) { return p >= 1 && p <= CV_PK_MAXPREC && s >= 0 && s <= p; }

// Digits 0..9 and a written sign: what every routine writes.
bool written(const u_i1* pk, i4 p) {
    const i4 n = CV_PK_BYTES(p);
    for (i4 i = 0; i < n; ++i) {
        const u_i1 hi = pk[i] >> 4, lo = pk[i] & 0x0F;
        if (hi > 9) return false;
        if (i + 1 < n ? lo > 9 : lo != CV_PK_PLUS && lo != CV_PK_MINUS) return false;
    }
    return p % 2 == 1 || (pk[0] >> 4) == 0;
}

STATUS raised = 0;
STATUS continue_handler(EX_SIGNAL_INFO* info) {
    if (info->exarg_num == EX_UNWIND) return EX_RESIGNAL;
    if (info->exarg_num != EX_DEC_OVERFLOW && info->exarg_num != EX_DEC_DIVIDE) std::abort();
    raised = info->exarg_num;
    return EX_CONTINUE;
}

// An operand of the input: exactly its bytes.
std::vector<u_i1> operand(const uint8_t*& at, const uint8_t* end, i4 p) {
    const size_t n = p >= 1 && p <= CV_PK_MAXPREC ? static_cast<size_t>(CV_PK_BYTES(p)) : 1;
    std::vector<u_i1> v(n, 0);
    for (size_t i = 0; i < n && at < end; ++i) v[i] = *at++;
    return v;
}

void arithmetic(u_i1 op, const std::vector<u_i1>& a, i4 pa, i4 sa, const std::vector<u_i1>& b, i4 pb,
                i4 sb) {
    u_i1 out[CV_PK_MAXBYTES];
    i4 pr = 0, sr = 0;
    raised = 0;
    EX_HANDLER_FRAME ex;
    EXsetup(continue_handler, &ex);
    if (setjmp(ex.ex_jmpbuf)) {
        EXdelete();
        std::abort();   // the handler continues: no unwind comes here
    }
    bool one = false;
    switch (op % 9) {
    case 0: MHpkadd(a.data(), pa, sa, b.data(), pb, sb, out, &pr, &sr); break;
    case 1: MHpksub(a.data(), pa, sa, b.data(), pb, sb, out, &pr, &sr); break;
    case 2: MHpkmul(a.data(), pa, sa, b.data(), pb, sb, out, &pr, &sr); break;
    case 3: MHpkdiv(a.data(), pa, sa, b.data(), pb, sb, out, &pr, &sr); break;
    case 4: (void)MHpkcmp(a.data(), pa, sa, b.data(), pb, sb); break;
    case 5: MHpkneg(a.data(), pa, sa, out); one = true; break;
    case 6: MHpkabs(a.data(), pa, sa, out); one = true; break;
    case 7: MHpkceil(a.data(), pa, sa, out); one = true; break;
    default: MHpkint(a.data(), pa, sa, out); one = true; break;
    }
    EXdelete();
    if (op % 9 == 4 || raised != 0) return;
    if (one) {
        pr = pa;
        sr = sa;
    }
    if (!sound_shape(pr, sr) || !written(out, pr)) std::abort();
}

void conversions(const std::vector<u_i1>& a, i4 p, i4 s, i4 p2, i4 s2, i4 width, i4 shown, i4 flags) {
    i4 iv = 0;
    i8 lv = 0;
    f8 fv = 0;
    (void)CVpkl(a.data(), p, s, &iv);
    (void)CVpkl8(a.data(), p, s, &lv);
    (void)CVpkf(a.data(), p, s, &fv);
    if (sound_shape(p2, s2)) {
        u_i1 out[CV_PK_MAXBYTES];
        const STATUS st = CVpkpk(a.data(), p, s, p2, s2, out);
        if ((st == OK || st == CV_OVERFLOW || st == CV_SYNTAX) && !written(out, p2)) std::abort();
    }
    std::vector<char> buf(static_cast<size_t>(width) + 1);
    i4 len = -1;
    const STATUS st = CVpka(a.data(), p, s, '.', width, shown, flags, buf.data(), &len);
    if (len < 0 || len > width || std::strlen(buf.data()) != static_cast<size_t>(len)) std::abort();
    // The whole value shown, unrounded, reads back as itself.
    if (st == OK && shown == s && sound_shape(p, s)) {
        u_i1 back[CV_PK_MAXBYTES];
        if (CVapk(buf.data(), '.', p, s, back) != OK) std::abort();
        if (MHpkcmp(back, p, s, a.data(), p, s) != 0) std::abort();
    }
}

void text(const std::string& t, i4 p, i4 s) {
    i4 iv = 0;
    i8 lv = 0;
    u_i4 uv = 0;
    u_i8 ulv = 0;
    f8 fv = 0;
    (void)CVal(t.c_str(), &iv);
    (void)CVal8(t.c_str(), &lv);
    (void)CVahxl(t.c_str(), &iv);
    (void)CVuahxl(t.c_str(), &uv);
    (void)CVahxl8(t.c_str(), &lv);
    (void)CVuahxl8(t.c_str(), &ulv);
    (void)CVahxi64(t.c_str(), &lv);
    (void)CVuahxi64(t.c_str(), &ulv);
    if (CVaf(t.c_str(), '.', &fv) == OK) {
        char out[64];
        i2 len = 0;
        (void)CVfa(40, 10, 'g', '.', out, &len, fv);
    }
    if (!sound_shape(p, s)) return;
    u_i1 pk[CV_PK_MAXBYTES];
    const STATUS st = CVapk(t.c_str(), '.', p, s, pk);
    if ((st == OK || st == CV_TRUNCATE || st == CV_OVERFLOW || st == CV_SYNTAX) && !written(pk, p)) std::abort();
    if (CVfpk(fv, p, s, pk) == OK && !written(pk, p)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const u_i1 op = data[0];
    // Shapes mostly sound, some past 39 or with a scale above the precision.
    const i4 p1 = data[1] % 44, s1 = data[2] % 44, p2 = data[3] % 44, s2 = data[4] % 44;
    const i4 width = data[5] % 64, shown = data[6] % 44, flags = data[7] & 7;
    const uint8_t* at = data + 8;
    const uint8_t* end = data + size;
    const std::vector<u_i1> a = operand(at, end, p1);
    const std::vector<u_i1> b = operand(at, end, p2);
    const std::string t(reinterpret_cast<const char*>(at), static_cast<size_t>(end - at));
    arithmetic(op, a, p1, s1, b, p2, s2);
    conversions(a, p1, s1, p2, s2, width, shown, flags);
    text(t.c_str(), p2, s2);
    return 0;
}
