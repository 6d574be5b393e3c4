// The older pattern matchers: LIKE and the QUEL comparison over byte
// values, over the local collation's weights and over Unicode element
// streams. Syntax and results are pictured in common/hdr/adulike.h.
//
// Each matcher walks the pattern once, stepping literals, '_' (code 2)
// and sets in a loop; only an any-sequence ('%', code 1) and a QUEL set with
// blank members retry the rest of the pattern, one recursion per try. Every
// recursion passes the match's budget: the depth and the number of tries
// are bounded, and once either is passed every step answers "no match" so
// the whole match unwinds at once and reports 0x21026.
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr const char* kFile = "adulike";
constexpr u_i1 kAny = 1, kOne = 2, kSetStart = 3, kSetEnd = 4;  // QUEL codes

// One try of the budget: false (and the budget exceeded) beyond a bound.
bool try_once(ADU_MATCH_BUDGET* b) {
    if (b->exceeded) return false;
    if (++b->tries > ADU_MATCH_MAX_TRIES || b->depth >= ADU_MATCH_MAX_DEPTH) {
        b->exceeded = true;
        return false;
    }
    return true;
}

struct Depth {
    ADU_MATCH_BUDGET* b;
    explicit Depth(ADU_MATCH_BUDGET* budget) : b(budget) { ++b->depth; }
    ~Depth() { --b->depth; }
};

bool multibyte() { return Adf_globs != nullptr && (Adf_globs->srv_flags & ADF_SRV_FLAG_MULTIBYTE) != 0; }

// Bytes of the character at p, never past end.
i4 step(bool mb, const u_i1* p, const u_i1* end) {
    if (!mb) return 1;
    i4 n = 1;
    if (CM_isUTF8)
        n = CM_UTF8Bytes[*p] < 1 ? 1 : CM_UTF8Bytes[*p];
    else if (CM_isDBL && (CM_AttrTab[*p] & CM_A_DBL1))
        n = 2;
    return n > end - p ? static_cast<i4>(end - p) : n;
}

const char* c(const u_i1* p) { return reinterpret_cast<const char*>(p); }

// The whole characters at p and q compared: the first differing byte.
i4 char_cmp(bool mb, const u_i1* p, const u_i1* pe, const u_i1* q, const u_i1* qe) {
    return mb ? cmicmpcaselen(c(p), c(pe), c(q), c(qe)) : static_cast<i4>(*p) - static_cast<i4>(*q);
}

// c-mode's skippable character: a NUL byte or a blank.
bool skippable(const u_i1* p, const u_i1* e) { return *p == 0 || adu_isblank(c(p), c(e)); }

// ===========================================================================
// Byte LIKE.

struct ByteLike {
    ADF_SESSION_BLOCK* scb;
    const u_i1* se;
    const u_i1* pe;
    const u_i1* esc;
    bool cmode;
    bool mb;
    ADU_MATCH_BUDGET* budget;
    DB_STATUS status = E_DB_OK;

    i4 fail(i4 number, i4 line) {
        status = aduErrorFcn(scb, number, kFile, line, 0);
        return 1;
    }
    void skip(const u_i1** s) const {
        while (cmode && *s < se && skippable(*s, se)) *s += step(mb, *s, se);
    }
    i4 cmp(const u_i1* s, const u_i1* lit) const { return char_cmp(mb, s, se, lit, pe); }

    i4 match(const u_i1* s, const u_i1* p);
    // A set after escape '['; *s and *p move past it. 0 goes on, anything
    // else is the result.
    i4 set(const u_i1** s, const u_i1** p);
};

i4 ByteLike::set(const u_i1** sp, const u_i1** pp) {
    enum { kFirst = 1, kMember, kDash, kRange };
    enum Kind { kLit, kMinus, kClose };
    const u_i1* s = *sp;
    const u_i1* p = *pp;
    skip(&s);
    const bool have = s < se;
    bool found = false;
    const u_i1* prev = nullptr;
    i4 state = kFirst;
    for (;;) {
        if (p >= pe) return fail(E_AD1015_BAD_PATTERN, __LINE__);
        Kind kind = kLit;
        const u_i1* lit = p;
        if (esc != nullptr && *p == *esc) {
            if (++p >= pe) return fail(E_AD1015_BAD_PATTERN, __LINE__);
            lit = p;
            if (*p == ']') kind = kClose;
            else if (*p == '[') return fail(E_AD1016_PAT_SET_SPECIAL, __LINE__);
            else if (*p != '-' && *p != '%' && *p != '_' && *p != *esc) return fail(E_AD1018_BAD_ESC_SEQ, __LINE__);
        } else if (*p == '_' || *p == '%') {
            return fail(E_AD1016_PAT_SET_SPECIAL, __LINE__);
        } else if (*p == '-') {
            kind = kMinus;
        } else if (cmode && skippable(p, pe)) {
            p += step(mb, p, pe);
            continue;
        }
        p += kind == kClose ? 1 : step(mb, p, pe);
        switch (state) {
            case kFirst:
                if (kind == kClose) {  // the empty set matches no character and consumes none
                    *sp = s;
                    *pp = p;
                    return 0;
                }
                prev = lit;
                state = kMember;
                break;
            case kMember:
                if (kind == kMinus) {
                    state = kDash;
                } else if (kind == kLit) {
                    found = found || (have && cmp(s, prev) == 0);
                    prev = lit;
                } else {
                    if (!have || !(found || cmp(s, prev) == 0)) return -1;
                    *sp = s + step(mb, s, se);
                    *pp = p;
                    return 0;
                }
                break;
            case kDash:
                if (kind != kLit) return fail(E_AD1015_BAD_PATTERN, __LINE__);
                if (char_cmp(mb, prev, pe, lit, pe) > 0) return fail(E_AD1015_BAD_PATTERN, __LINE__);
                found = found || (have && cmp(s, prev) >= 0 && cmp(s, lit) <= 0);
                state = kRange;
                break;
            default:
                if (kind == kMinus) return fail(E_AD1015_BAD_PATTERN, __LINE__);
                if (kind == kClose) {
                    if (!have || !found) return -1;
                    *sp = s + step(mb, s, se);
                    *pp = p;
                    return 0;
                }
                prev = lit;
                state = kMember;
                break;
        }
    }
}

i4 ByteLike::match(const u_i1* s, const u_i1* p) {
    if (!try_once(budget)) return 1;
    Depth depth(budget);
    for (;;) {
        if (p >= pe) {
            skip(&s);
            return s >= se ? 0 : 1;
        }
        const u_i1* lit = p;
        if (esc != nullptr && *p == *esc) {
            if (++p >= pe) return fail(E_AD1017_ESC_AT_ENDSTR, __LINE__);
            if (*p == '[') {
                ++p;
                const i4 r = set(&s, &p);
                if (r != 0) return r;
                continue;
            }
            if (*p == ']') return fail(E_AD1015_BAD_PATTERN, __LINE__);
            if (*p != '%' && *p != '_' && *p != '-' && *p != *esc) return fail(E_AD1018_BAD_ESC_SEQ, __LINE__);
            lit = p;
        } else if (*p == '_' || *p == '%') {
            bool any = *p == '%';
            i4 count = any ? 0 : 1;
            for (++p; p < pe; ++p) {
                if (esc != nullptr && *p == *esc) break;
                if (*p == '_') ++count;
                else if (*p == '%') any = true;
                else if (cmode && skippable(p, pe)) p += step(mb, p, pe) - 1;
                else break;
            }
            for (i4 k = 0; k < count; ++k) {
                skip(&s);
                if (s >= se) return -1;
                s += step(mb, s, se);
            }
            if (!any) continue;
            if (p >= pe) return 0;
            for (;;) {
                const i4 r = match(s, p);
                if (r == 0 || status != E_DB_OK || budget->exceeded) return r;
                if (s >= se) return -1;
                s += step(mb, s, se);
            }
        } else if (cmode && skippable(p, pe)) {
            p += step(mb, p, pe);
            continue;
        }
        // A literal.
        if (s >= se) return -1;
        skip(&s);
        if (s >= se) return -1;
        const i4 r = cmp(s, lit);
        if (r != 0) return r;
        s += step(mb, s, se);
        p = lit + step(mb, lit, pe);
    }
}

// ===========================================================================
// QUEL comparison of byte values.

struct ByteQuel {
    bool cmode;
    bool mb;
    ADU_MATCH_BUDGET* budget;

    bool skip_ok(const u_i1* p, const u_i1* e) const { return cmode && skippable(p, e); }
    static bool code(u_i1 x) { return x == kAny || x == kOne || x == kSetStart; }
    static bool holds_code(const u_i1* p, const u_i1* e) {
        for (; p < e; ++p)
            if (code(*p)) return true;
        return false;
    }

    i4 lexc(const u_i1* a, const u_i1* ae, const u_i1* b, const u_i1* be, bool padded);
    i4 pattern(u_i1 which, const u_i1* p, const u_i1* pe, const u_i1* s, const u_i1* se) {
        return which == kAny ? pmatch(p, pe, s, se) : which == kOne ? qmatch(p, pe, s, se) : lmatch(p, pe, s, se);
    }
    i4 pmatch(const u_i1* p, const u_i1* pe, const u_i1* s, const u_i1* se);
    i4 qmatch(const u_i1* p, const u_i1* pe, const u_i1* s, const u_i1* se);
    i4 lmatch(const u_i1* p, const u_i1* pe, const u_i1* s, const u_i1* se);
};

i4 ByteQuel::lexc(const u_i1* a, const u_i1* ae, const u_i1* b, const u_i1* be, bool padded) {
    if (!try_once(budget)) return 1;
    Depth depth(budget);
    while (a < ae) {
        if (code(*a)) return pattern(*a, a + 1, ae, b, be);
        if (skip_ok(a, ae)) {
            a += step(mb, a, ae);
            continue;
        }
        while (b < be && !code(*b) && skip_ok(b, be)) b += step(mb, b, be);
        if (b >= be) break;
        if (code(*b)) return -pattern(*b, b + 1, be, a, ae);
        const i4 r = char_cmp(mb, a, ae, b, be);
        if (r != 0) return r;
        a += step(mb, a, ae);
        b += step(mb, b, be);
    }
    if (a >= ae && b >= be) return 0;
    // The tail of one value: s = +1 when it is value 1 (value 2 used up).
    const bool first = a < ae;
    const u_i1* p = first ? a : b;
    const u_i1* e = first ? ae : be;
    const i4 s = first ? 1 : -1;
    bool blank_seen = false;
    while (p < e) {
        if (adu_isblank(c(p), c(e))) {
            p += step(mb, p, e);
            if (cmode) continue;
            if (!padded) return s;
            blank_seen = true;
            continue;
        }
        switch (*p) {
            case 0:
                ++p;
                if (cmode) continue;
                if (!padded) return s;
                return holds_code(p, e) ? s : -s;
            case kAny:
                if (blank_seen) return s;
                ++p;
                if (!first) padded = false;  // value 2's any-sequence lifts the padding
                continue;
            case kOne:
                return s;
            case kSetStart:
                if (blank_seen) return s;
                return s * lmatch(p + 1, e, e, e);
            default:
                if (!padded || *p >= 0x20) return s;
                return holds_code(p + 1, e) ? s : -s;
        }
    }
    return 0;
}

i4 ByteQuel::pmatch(const u_i1* p, const u_i1* pe, const u_i1* s, const u_i1* se) {
    while (p < pe && (*p == kAny || skip_ok(p, pe))) p += step(mb, p, pe);
    if (p >= pe) return 0;
    const bool wild = *p == kOne || *p == kSetStart;
    for (; s < se; s += step(mb, s, se)) {
        if (!wild && char_cmp(mb, s, se, p, pe) != 0 && !code(*s)) continue;
        if (lexc(p, pe, s, se, false) == 0) return 0;
        if (budget->exceeded) return 1;
    }
    return -1;
}

i4 ByteQuel::qmatch(const u_i1* p, const u_i1* pe, const u_i1* s, const u_i1* se) {
    if (s >= se) return 1;
    while (s < se && skip_ok(s, se)) s += step(mb, s, se);
    if (s >= se) return 1;
    return lexc(p, pe, s + step(mb, s, se), se, false);
}

i4 ByteQuel::lmatch(const u_i1* p, const u_i1* pe, const u_i1* s, const u_i1* se) {
    while (p < pe && skip_ok(p, pe)) p += step(mb, p, pe);
    if (p < pe && *p == kSetEnd) return lexc(p + 1, pe, s, se, false);
    if (s >= se) return 1;
    while (s < se && skip_ok(s, se)) s += step(mb, s, se);
    if (s >= se) return 1;
    i4 hits = 0, blanks = 0;
    const u_i1* prev = nullptr;
    while (p < pe && *p != kSetEnd) {
        if (*p == '-' && prev != nullptr) {
            const u_i1* hi = p + 1;
            if (hi >= pe || *hi == kSetEnd) return -1;
            if (char_cmp(mb, s, se, prev, pe) >= 0 && char_cmp(mb, s, se, hi, pe) <= 0) ++hits;
            prev = hi;
            p = hi + step(mb, hi, pe);
            continue;
        }
        if (*p == '-') return -1;
        if (skip_ok(p, pe)) ++blanks;
        if (char_cmp(mb, s, se, p, pe) == 0) ++hits;
        prev = p;
        p += step(mb, p, pe);
    }
    if (p >= pe) return -1;
    ++p;
    i4 first_try = -1;
    if (blanks > 0) {
        first_try = lexc(p, pe, s, se, false);
        if (first_try == 0 || budget->exceeded) return first_try;
    }
    if (hits > 0) return lexc(p, pe, s + step(mb, s, se), se, false);
    return first_try;
}

}  // namespace

DB_STATUS adu_match_budget_status(ADF_SESSION_BLOCK* scb, const ADU_MATCH_BUDGET& budget, const char* file,
                                  i4 line) {
    return budget.exceeded ? aduErrorFcn(scb, E_AD1026_PAT_TOO_COMPLEX, file, line, 0) : E_DB_OK;
}

DB_STATUS ad0_like(ADF_SESSION_BLOCK* scb, const u_i1* s, const u_i1* se, const u_i1* p, const u_i1* pe,
                   const u_i1* escape, i4 cmode, i4* result) {
    ADU_MATCH_BUDGET budget;
    ByteLike m{scb, se, pe, escape, cmode != 0, adu_multibyte(scb), &budget};
    const i4 r = m.match(s, p);
    if (m.status != E_DB_OK) return m.status;
    if (budget.exceeded) return adu_match_budget_status(scb, budget, kFile, __LINE__);
    *result = r;
    return E_DB_OK;
}

i4 ad0_1lexc_pm1(const u_i1* a, const u_i1* ae, const u_i1* b, const u_i1* be, i4 padded, i4 cmode,
                 ADU_MATCH_BUDGET* budget) {
    ByteQuel q{cmode != 0, multibyte(), budget};
    return q.lexc(a, ae, b, be, padded != 0);
}

i4 ad0_3clexc_pm(ADU_COLL_CURSOR*, const u_i1*, ADU_COLL_CURSOR*, const u_i1*, i4, i4, ADU_MATCH_BUDGET* budget) {
    budget->exceeded = true;  // not built yet
    return 1;
}

DB_STATUS adu_ulexcomp(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*, i4*, i4) {
    return adu_not_built(scb, "adu_ulexcomp", kFile);
}

DB_STATUS adu_ulike(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*, const u_i2*, i4*) {
    return adu_not_built(scb, "adu_ulike", kFile);
}

DB_STATUS adu_like(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* subject, DB_VALUE_DESC* pattern, const char* escape,
                   i4* result) {
    if (adu_utf8(scb)) return adu_nvchr_utf8like(scb, subject, pattern, escape, result);
    i4 ls = 0, lp = 0;
    const char *s = nullptr, *p = nullptr;
    DB_STATUS st;
    if ((st = adu_cmp_bytes(scb, subject, &ls, &s)) != E_DB_OK ||
        (st = adu_cmp_bytes(scb, pattern, &lp, &p)) != E_DB_OK)
        return st;
    const bool cmode = subject->db_datatype == DB_CHR_TYPE || subject->db_datatype == -DB_CHR_TYPE ||
                       pattern->db_datatype == DB_CHR_TYPE || pattern->db_datatype == -DB_CHR_TYPE;
    const u_i1* us = reinterpret_cast<const u_i1*>(s);
    const u_i1* up = reinterpret_cast<const u_i1*>(p);
    const u_i1* ue = reinterpret_cast<const u_i1*>(escape);
    return ad0_like(scb, us, us + ls, up, up + lp, ue, cmode, result);
}
