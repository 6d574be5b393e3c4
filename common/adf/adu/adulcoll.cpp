// The local collation table: its loader, the weight walker and the collated
// comparison. Layout pictured in common/hdr/aducmp.h; the file format in
// docs/local-collation.md.
//
// A weight walk reads one byte, looks its weight up and, while the weight
// names a rule, follows the rules (each may test the next byte). Every walk
// is bounded: no byte at or past a value's end is read (a rule that would
// test one does not match), and a chain of rules ends after as many steps as
// the table has rules (a table loaded here has no chain that could loop,
// but the walk does not rely on it). The second weight of a two-weight
// element is a plain weight: the loader refuses a rule there.
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "cl/hdr/st.h"
#include "common/hdr/aducmp.h"

namespace {

bool at_end(const ADU_COLL_CURSOR* c, const u_i1* pos) {
    return c->ccr_end != nullptr ? pos >= c->ccr_end : *pos == 0;
}

bool bad_ref(i2 w, i2 count) { return w < 0 && (w & 0x7FFF) >= count; }

}  // namespace

ADU_COLL_CURSOR adu_coll_cursor(const ADU_LOCAL_COLL_TABLE* table, const void* start, const void* end) {
    const u_i1* s = static_cast<const u_i1*>(start);
    return ADU_COLL_CURSOR{table, -1, -1, s, s, static_cast<const u_i1*>(end), 0};
}

bool adu_lct_check(const void* image, u_i8 bytes) {
    if (bytes < static_cast<u_i8>(adu_lct_bytes(0))) return false;
    const auto* t = static_cast<const ADU_LOCAL_COLL_TABLE*>(image);
    const i2 count = t->lct_count;
    if (t->lct_magic != ADU_LCT_MAGIC || count < 0 || bytes < static_cast<u_i8>(adu_lct_bytes(count))) return false;
    // Every rule a weight or a rule names must exist.
    for (i4 c = 0; c < 256; ++c)
        if (bad_ref(t->lct_weights[c], count)) return false;
    for (i4 r = 0; r < count; ++r) {
        const ADU_COLL_CHAIN& rule = t->lct_chains[r];
        if (bad_ref(rule.chn_match, count) || bad_ref(rule.chn_nomatch, count)) return false;
        // The second weight of a two-weight element is delivered on its own,
        // after the first was accepted: a rule there could yield a pending
        // weight again on every accept and never let the walk move on.
        if ((rule.chn_flags & ADU_CHN_TWO_WEIGHTS) && rule.chn_nomatch < 0) return false;
    }
    return true;
}

STATUS aducolinit(const char* name, void* (*alloc)(u_i2 tag, u_i8 size, u_i1 zero, STATUS* status),
                  ADU_LOCAL_COLL_TABLE** table, CL_SYSCALL_ERROR* err) {
    *table = nullptr;
    char nm[ADU_LCT_NAME_MAX + 1] = {};
    if (name != nullptr) std::strncpy(nm, name, ADU_LCT_NAME_MAX);
    QZSTtrmwhite(nm);
    if (nm[0] == '\0') return OK;
    if (CMopen_col(nm, err, CM_COLLATION_LOC) != OK) return 1;
    char first[CM_COL_BLOCK];
    i2 count = 0, magic = 0;
    if (CMread_col(first, err) != OK) {
        CMclose_col(err);
        return 1;
    }
    std::memcpy(&count, first + 512, 2);
    std::memcpy(&magic, first + 514, 2);
    if (magic != ADU_LCT_MAGIC || count < 0) {
        CMclose_col(err);
        return 1;
    }
    const i4 blocks = adu_lct_blocks(count);
    STATUS st = OK;
    char* blk = static_cast<char*>(alloc(0, static_cast<u_i8>(blocks) * CM_COL_BLOCK, 0, &st));
    if (blk == nullptr) {
        CMclose_col(err);
        return st != OK ? st : 1;
    }
    std::memcpy(blk, first, CM_COL_BLOCK);
    for (i4 b = 1; b < blocks && st == OK; ++b) st = CMread_col(blk + b * CM_COL_BLOCK, err);
    CMclose_col(err);
    auto* t = reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(blk);
    if (st == OK && !adu_lct_check(blk, static_cast<u_i8>(blocks) * CM_COL_BLOCK)) st = 1;
    if (st != OK) {
        MEfree(blk);
        return st;
    }
    *table = t;
    return OK;
}

i4 adultrans(ADU_COLL_CURSOR* c) {
    const ADU_LOCAL_COLL_TABLE* t = c->ccr_table;
    c->ccr_ended = 0;
    const u_i1* pos;
    i4 w;
    bool have = false;
    if (c->ccr_first != -1) {
        w = c->ccr_first;
        pos = c->ccr_peek;
        have = true;
    } else {
        w = 0;
        pos = c->ccr_commit;
    }
    for (;;) {
        if (!have) {
            if (at_end(c, pos)) {
                c->ccr_peek = pos;
                c->ccr_ended = 1;
                return 0;
            }
            w = t->lct_weights[*pos];
            c->ccr_peek = ++pos;
        }
        have = false;
        for (i4 steps = 0; w < 0; ++steps) {
            const i4 rule = w & 0x7FFF;
            if (rule >= t->lct_count || steps > t->lct_count) {
                w = 0;  // a malformed chain sorts lowest
                break;
            }
            const ADU_COLL_CHAIN& r = t->lct_chains[rule];
            if (r.chn_flags & ADU_CHN_TWO_WEIGHTS) {
                w = r.chn_match;
                c->ccr_pending = r.chn_nomatch;
            } else if (!at_end(c, pos) && *pos == r.chn_char) {
                w = r.chn_match;
                ++pos;
                if (!(r.chn_flags & ADU_CHN_NO_CONSUME)) c->ccr_peek = pos;
            } else {
                w = r.chn_nomatch;
            }
        }
        if (w != ADU_COLL_IGNORE) return w;
    }
}

void adu_coll_accept(ADU_COLL_CURSOR* c) {
    const i2 pending = c->ccr_pending;
    c->ccr_first = pending;
    if (pending == -1)
        c->ccr_commit = c->ccr_peek;
    else
        c->ccr_pending = -1;
}

bool adu_coll_done(const ADU_COLL_CURSOR* c) { return c->ccr_first == -1 && at_end(c, c->ccr_commit); }

i4 adulccmp(ADU_COLL_CURSOR* c, const char* s) {
    ADU_COLL_CURSOR f = adu_coll_cursor(c->ccr_table, s, s + std::strlen(s));
    const i4 mine = adultrans(c);
    return mine - adultrans(&f);
}

namespace {

// The rest of one value after the other is used up: 0 when only the end
// or (padded or blanks ignored) blanks are left; otherwise the sign of the
// longer value, reversed for a weight below the blank's when padded.
i4 gcmp_tail(ADU_COLL_CURSOR* x, i4 mode, i4 blank, i4 sign) {
    while (!adu_coll_done(x)) {
        const i4 w = adultrans(x);
        if (x->ccr_ended) return 0;
        if ((mode & (ADU_GCMP_PADDED | ADU_GCMP_NOBLANKS)) && w == blank) {
            adu_coll_accept(x);
            continue;
        }
        return ((mode & ADU_GCMP_PADDED) && w < blank) ? -sign : sign;
    }
    return 0;
}

}  // namespace

i4 adugcmp(const ADU_LOCAL_COLL_TABLE* table, i4 mode, const u_i1* s1, const u_i1* e1, const u_i1* s2,
           const u_i1* e2) {
    if (s1 == s2 && e1 == e2) return 0;
    static const char kBlank[] = " ";
    ADU_COLL_CURSOR bc = adu_coll_cursor(table, kBlank, kBlank + 1);
    const i4 blank = adultrans(&bc);
    ADU_COLL_CURSOR a = adu_coll_cursor(table, s1, e1);
    ADU_COLL_CURSOR b = adu_coll_cursor(table, s2, e2);
    while (!adu_coll_done(&a) && !adu_coll_done(&b)) {
        i4 wa, wb;
        if (mode & ADU_GCMP_NOBLANKS) {
            wa = adultrans(&a);
            if (!a.ccr_ended && wa == blank) {
                adu_coll_accept(&a);
                continue;
            }
            wb = adultrans(&b);
            if (!b.ccr_ended && wb == blank) {
                adu_coll_accept(&b);
                continue;
            }
        } else {
            wa = adultrans(&a);
            wb = adultrans(&b);
        }
        if (a.ccr_ended) {
            adu_coll_accept(&a);
            if (b.ccr_ended) adu_coll_accept(&b);
            continue;
        }
        if (b.ccr_ended) {
            adu_coll_accept(&b);
            continue;
        }
        if (wa != wb) return wa - wb;
        adu_coll_accept(&a);
        adu_coll_accept(&b);
    }
    const bool a_done = adu_coll_done(&a), b_done = adu_coll_done(&b);
    if (a_done && b_done) return 0;
    return b_done ? gcmp_tail(&a, mode, blank, 1) : gcmp_tail(&b, mode, blank, -1);
}
