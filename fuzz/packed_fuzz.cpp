// Fuzz target: number text, integers and raw packed decimal bytes through
// the conversions and the packed arithmetic. Packed operands sit in buffers
// of exactly their size (one byte for a shape no decimal has), so any read
// past them is caught; every result a routine reports as a success must
// be a decimal of its result shape, and values are checked as well as
// shapes: the text of a decimal reads back as the same value, an integer
// written as a decimal reads back as the same integer (and as the decimal
// its text gives), the integer part of a decimal is what its digits say,
// and a sum less the addend (when its shape holds the operand), a product
// divided by the multiplier (when the quotient keeps every digit) and a
// double negation give the operand back.
//
// Input: | op u8 | p1 u8 | s1 u8 | p2 u8 | s2 u8 | width u8 | shown u8 |
//        | flags u8 | operand 1 (p1 / 2 + 1 bytes) | operand 2 (p2 / 2 + 1) |
//        | number text (the rest) |
// The integers written as decimals: operand bytes read as one (8 bytes,
// least significant first), and the number text read as one.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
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

// A decimal's digits, most significant first, as the layout says (the pad
// nibble of an even precision is not a digit); false when a digit nibble is
// above 9 or the shape is none.
bool digits_of(const u_i1* pk, i4 p, i4 s, u_i1* d, bool* minus) {
    if (!sound_shape(p, s)) return false;
    const i4 n = CV_PK_BYTES(p);
    for (i4 k = 0; k < p; ++k) {
        const i4 nibble = 2 * n - 1 - p + k;   // the sign is nibble 2n - 1
        d[k] = nibble % 2 == 0 ? pk[nibble / 2] >> 4 : pk[nibble / 2] & 0x0F;
        if (d[k] > 9) return false;
    }
    const u_i1 sign = pk[n - 1] & 0x0F;
    *minus = sign == CV_PK_MINUS || sign == CV_PK_ALTMINUS;
    return true;
}

// The canonical zero a failed conversion leaves.
bool cleared(const u_i1* pk, i4 p) {
    const i4 n = CV_PK_BYTES(p);
    for (i4 i = 0; i + 1 < n; ++i)
        if (pk[i] != 0) return false;
    return pk[n - 1] == CV_PK_PLUS;
}

// Zero and one at precision 1, scale 0.
const u_i1 kZero[1] = {CV_PK_PLUS};
const u_i1 kOne[1] = {0x10 | CV_PK_PLUS};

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

using Binary = void (*)(const void*, i4, i4, const void*, i4, i4, void*, i4*, i4*);

// Runs one binary routine under a frame that continues; the exception it
// raised, 0 when none.
STATUS undo(Binary f, const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, u_i1* out, i4* pr, i4* sr) {
    raised = 0;
    EX_HANDLER_FRAME ex;
    EXsetup(continue_handler, &ex);
    if (setjmp(ex.ex_jmpbuf)) {
        EXdelete();
        std::abort();
    }
    f(a, pa, sa, b, pb, sb, out, pr, sr);
    EXdelete();
    return raised;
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
    u_i1 d[CV_PK_MAXPREC];
    bool minus = false;
    const bool binary = op % 9 <= 3;
    if (!digits_of(a.data(), pa, sa, d, &minus) || (binary && !digits_of(b.data(), pb, sb, d, &minus))) return;
    // The operation undone gives the operand back.
    u_i1 back[CV_PK_MAXBYTES];
    i4 pq = 0, sq = 0;
    // A sum or difference undone has a's value when its shape holds every
    // digit of a: a result capped at 39 digits may not.
    const bool holds_a = std::max(sa, sb) + (pa - sa) <= CV_PK_MAXPREC;
    switch (op % 9) {
    case 0:   // (a + b) - b
        if (!holds_a) break;
        if (undo(MHpksub, out, pr, sr, b.data(), pb, sb, back, &pq, &sq) != 0 ||
            MHpkcmp(back, pq, sq, a.data(), pa, sa) != 0)
            std::abort();
        break;
    case 1:   // (a - b) + b
        if (!holds_a) break;
        if (undo(MHpkadd, out, pr, sr, b.data(), pb, sb, back, &pq, &sq) != 0 ||
            MHpkcmp(back, pq, sq, a.data(), pa, sa) != 0)
            std::abort();
        break;
    case 2:   // (a * b) / b, when no digit of the product was dropped and
              // the quotient keeps as many fraction digits as a has
        if (sa + sb > CV_PK_MAXPREC) break;
        if (undo(MHpkdiv, out, pr, sr, b.data(), pb, sb, back, &pq, &sq) == 0 && sq >= sa &&
            MHpkcmp(back, pq, sq, a.data(), pa, sa) != 0)
            std::abort();
        break;
    case 3:   // the quotient is checked as the undoing of a product
        break;
    case 5: {   // -(-a) is a; -a is a only for a zero
        u_i1 twice[CV_PK_MAXBYTES];
        MHpkneg(out, pa, sa, twice);
        const i4 c = MHpkcmp(out, pa, sa, a.data(), pa, sa);
        if (MHpkcmp(twice, pa, sa, a.data(), pa, sa) != 0 ||
            (c == 0) != (MHpkcmp(a.data(), pa, sa, kZero, 1, 0) == 0))
            std::abort();
        break;
    }
    case 6:   // |a| is a or -a, never below zero
        if (MHpkcmp(out, pa, sa, kZero, 1, 0) < 0) std::abort();
        break;
    case 7:   // the ceiling is no less than a, and less than a + 1
        if (MHpkcmp(out, pa, sa, a.data(), pa, sa) < 0 ||
            undo(MHpksub, out, pa, sa, a.data(), pa, sa, back, &pq, &sq) != 0 ||
            MHpkcmp(back, pq, sq, kOne, 1, 0) >= 0)
            std::abort();
        break;
    default: {   // truncation moves toward zero, by less than 1
        u_i1 whole[CV_PK_MAXBYTES], all[CV_PK_MAXBYTES];
        MHpkabs(out, pa, sa, whole);
        MHpkabs(a.data(), pa, sa, all);
        if (MHpkcmp(whole, pa, sa, all, pa, sa) > 0 ||
            undo(MHpksub, all, pa, sa, whole, pa, sa, back, &pq, &sq) != 0 ||
            MHpkcmp(back, pq, sq, kOne, 1, 0) >= 0)
            std::abort();
        break;
    }
    }
}

// The integer part of a decimal into both integer types: what its digits
// say, or CV_OVERFLOW outside the type (its most negative value accepted),
// or CV_SYNTAX for bytes that are no decimal; the integer is written only
// on success.
void integer_part(const std::vector<u_i1>& a, i4 p, i4 s) {
    constexpr i4 kUntouched4 = 0x5A5A5A5A;
    constexpr i8 kUntouched8 = 0x5A5A5A5A5A5A5A5A;
    i4 iv = kUntouched4;
    i8 lv = kUntouched8;
    const STATUS st4 = CVpkl(a.data(), p, s, &iv);
    const STATUS st8 = CVpkl8(a.data(), p, s, &lv);
    u_i1 d[CV_PK_MAXPREC];
    bool minus = false;
    if (!digits_of(a.data(), p, s, d, &minus)) {
        if (st4 != CV_SYNTAX || st8 != CV_SYNTAX || iv != kUntouched4 || lv != kUntouched8) std::abort();
        return;
    }
    unsigned __int128 mag = 0;
    for (i4 k = 0; k < p - s; ++k) mag = mag * 10 + d[k];
    const auto check = [&](STATUS st, i8 got, i8 untouched, unsigned __int128 max_plus) {
        if (mag > (minus ? max_plus + 1 : max_plus)) {
            if (st != CV_OVERFLOW || got != untouched) std::abort();
        } else if (st != OK || got != (minus ? -static_cast<__int128>(mag) : static_cast<__int128>(mag))) {
            std::abort();
        }
    };
    check(st4, iv, kUntouched4, 2147483647u);
    check(st8, lv, kUntouched8, 9223372036854775807u);
}

// An integer written as a decimal at (p, s): the canonical zero and
// CV_OVERFLOW when it has more than p - s digits; otherwise the decimal its
// text gives, which reads back as the integer. An integer of 32 bits
// gives the same through either routine.
void integer_in(i8 v, i4 p, i4 s) {
    if (!sound_shape(p, s)) return;   // the writers take the shape as given
    u_i8 mag = v < 0 ? 0 - static_cast<u_i8>(v) : static_cast<u_i8>(v);
    i4 digits = 0;
    for (; mag != 0; mag /= 10) ++digits;
    u_i1 out[CV_PK_MAXBYTES];
    std::memset(out, 0xEE, sizeof out);
    const STATUS st = CVl8pk(v, p, s, out);
    if (v >= INT32_MIN && v <= INT32_MAX) {
        u_i1 out4[CV_PK_MAXBYTES];
        std::memset(out4, 0xEE, sizeof out4);
        if (CVlpk(static_cast<i4>(v), p, s, out4) != st || std::memcmp(out, out4, sizeof out) != 0) std::abort();
    }
    if (digits > p - s) {
        if (st != CV_OVERFLOW || !cleared(out, p)) std::abort();
        return;
    }
    if (st != OK || !written(out, p)) std::abort();
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    u_i1 parsed[CV_PK_MAXBYTES];
    if (CVapk(text, '.', p, s, parsed) != OK || std::memcmp(parsed, out, CV_PK_BYTES(p)) != 0) std::abort();
    i8 back = ~v;
    if (CVpkl8(out, p, s, &back) != OK || back != v) std::abort();
}

void conversions(const std::vector<u_i1>& a, i4 p, i4 s, i4 p2, i4 s2, i4 width, i4 shown, i4 flags) {
    f8 fv = 0;
    integer_part(a, p, s);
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
    u_i8 raw = 0;
    for (size_t i = 0; i < 8 && 8 + i < size; ++i) raw |= static_cast<u_i8>(data[8 + i]) << (8 * i);
    integer_in(static_cast<i8>(raw), p1, s1);
    i8 lv = 0;
    if (CVal8(t.c_str(), &lv) == OK) integer_in(lv, p2, s2);
    return 0;
}
