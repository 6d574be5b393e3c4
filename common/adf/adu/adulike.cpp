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
//
// A retry's answer depends only on where it starts in the two values, so
// each match remembers the retries that failed and the any-sequence
// searches that found nothing: no (subject, pattern) place is worked out
// twice, and a match costs retries in proportion to the product of the two
// lengths at worst, where trying every split of the subject among several
// any-sequences would cost exponentially many.
#include <cstring>
#include <utility>
#include <vector>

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

// A retry's starting place in both values, each as a count of what is
// left of its value (with whatever else tells two starts apart).
struct Place {
    u_i8 s;
    u_i8 p;
    bool operator==(const Place&) const = default;
};
// Places and a number for each, in one open-addressed table: a match may
// remember a million places, one allocation each would cost more than
// the retries they save.
class PlaceMap {
  public:
    const i4* find(const Place& k) const {
        if (used_ == 0) return nullptr;
        for (size_t i = slot(k);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& sl = slots_[i];
            if (!sl.used) return nullptr;
            if (sl.key == k) return &sl.value;
        }
    }
    bool contains(const Place& k) const { return find(k) != nullptr; }
    // Adds k with v; a place already there keeps its number.
    void put(const Place& k, i4 v) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        for (size_t i = slot(k);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& sl = slots_[i];
            if (sl.used && sl.key == k) return;
            if (!sl.used) {
                sl = {k, v, true};
                ++used_;
                return;
            }
        }
    }

  private:
    struct Slot {
        Place key{};
        i4 value = 0;
        bool used = false;
    };
    std::vector<Slot> slots_;
    size_t used_ = 0;

    size_t slot(const Place& k) const {
        u_i8 h = (k.s * 0x9E3779B97F4A7C15ull) ^ (k.p * 0xC2B2AE3D27D4EB4Full);
        h ^= h >> 31;
        return static_cast<size_t>(h) & (slots_.size() - 1);
    }
    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
        old.swap(slots_);
        used_ = 0;
        for (const Slot& sl : old)
            if (sl.used) put(sl.key, sl.value);
    }
};

// What one match remembers. The retries made by the outermost walk start
// at places no other retry reaches, so only deeper ones are remembered:
// an ordinary pattern with one any-sequence remembers nothing.
struct Memo {
    PlaceMap failed;     // a retry's non-zero answer
    PlaceMap searched;   // a search that found nothing went past here

    static bool worth(const ADU_MATCH_BUDGET* b) { return b->depth >= 2; }
    const i4* answer(const Place& k) const { return failed.find(k); }
};

// A cursor's place: what it will read next depends on the position up to
// which it accepted weights, or, when the second weight of an element is
// still to come, on that weight and the position behind the element.
u_i8 cursor_place(const ADU_COLL_CURSOR& c) {
    if (c.ccr_first == -1) return static_cast<u_i8>(c.ccr_end - c.ccr_commit) << 17;
    return (static_cast<u_i8>(c.ccr_end - c.ccr_peek) << 17) | static_cast<u_i2>(c.ccr_first + 1);
}

// The search after an any-sequence: the rest of the pattern tried at every
// subject place from `at` on, `next` stepping to the following place
// (false at the end). The first match, an error or a passed budget ends it
// with that answer; none matching gives -1. A search that found nothing
// marks every place it passed, so a later search stops where one already
// failed.
template <typename At, typename Key, typename Try, typename Next>
i4 search_from(Memo& memo, const ADU_MATCH_BUDGET* budget, At at, Key key, Try try_at, Next next) {
    const bool remember = Memo::worth(budget);
    const At first = at;
    for (;;) {
        if (remember && memo.searched.contains(key(at))) break;
        i4 r = 0;
        if (try_at(at, &r)) return r;
        if (!next(&at)) break;
    }
    if (remember) {
        const Place stop = key(at);
        for (At x = first;;) {
            const Place k = key(x);
            memo.searched.put(k, 0);
            if (k == stop || !next(&x)) break;
        }
    }
    return -1;
}

bool multibyte() { return Adf_globs != nullptr && (Adf_globs->srv_flags & ADF_SRV_FLAG_MULTIBYTE) != 0; }

// The set automaton every LIKE form shares, fed one element at a time:
// a literal member, a '-', or the closing bracket. `Elem` is the form's
// member (a character, a weight); `subject(e)` compares the subject's
// character with member e, `order(a, b)` two members.
enum class SetKind { kLit, kMinus, kClose };
enum class SetStep { kGoOn, kMatched, kNoMatch, kEmpty, kBad };

template <typename Elem>
struct SetAutomaton {
    enum { kFirst, kMember, kDash, kRange } state = kFirst;
    bool found = false;
    Elem prev{};

    template <typename Subject, typename Order>
    SetStep feed(SetKind kind, const Elem& e, bool have, Subject subject, Order order) {
        const auto eq = [&](const Elem& m) { return have && subject(m) == 0; };
        switch (state) {
            case kFirst:
                if (kind == SetKind::kClose) return SetStep::kEmpty;  // matches nothing, consumes nothing
                prev = e;
                state = kMember;
                return SetStep::kGoOn;
            case kMember:
                if (kind == SetKind::kMinus) {
                    state = kDash;
                    return SetStep::kGoOn;
                }
                found = found || eq(prev);
                prev = e;
                if (kind == SetKind::kLit) return SetStep::kGoOn;
                return have && found ? SetStep::kMatched : SetStep::kNoMatch;
            case kDash:
                if (kind != SetKind::kLit || order(prev, e) > 0) return SetStep::kBad;
                found = found || (have && subject(prev) >= 0 && subject(e) <= 0);
                state = kRange;
                return SetStep::kGoOn;
            default:
                if (kind == SetKind::kMinus) return SetStep::kBad;
                if (kind == SetKind::kClose) return have && found ? SetStep::kMatched : SetStep::kNoMatch;
                prev = e;
                state = kMember;
                return SetStep::kGoOn;
        }
    }
};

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

// What every LIKE matcher carries: the session, the match's budget, and
// the status of a pattern error, which ends the match (fail answers 1).
struct Matcher {
    ADF_SESSION_BLOCK* scb;
    ADU_MATCH_BUDGET* budget;
    DB_STATUS status = E_DB_OK;
    Memo memo{};

    // A finished retry's answer, remembered when it failed cleanly.
    i4 remember(bool worth, const Place& at, i4 r) {
        if (worth && r != 0 && status == E_DB_OK && !budget->exceeded) memo.failed.put(at, r);
        return r;
    }

    i4 fail(i4 number, i4 line) {
        status = aduErrorFcn(scb, number, kFile, line, 0);
        return 1;
    }
};

struct ByteLike : Matcher {
    const u_i1* se;
    const u_i1* pe;
    const u_i1* esc;
    bool cmode;
    bool mb;

    void skip(const u_i1** s) const {
        while (cmode && *s < se && skippable(*s, se)) *s += step(mb, *s, se);
    }
    i4 cmp(const u_i1* s, const u_i1* lit) const { return char_cmp(mb, s, se, lit, pe); }

    Place place(const u_i1* s, const u_i1* p) const {
        return {static_cast<u_i8>(se - s), static_cast<u_i8>(pe - p)};
    }
    i4 match(const u_i1* s, const u_i1* p);
    i4 walk(const u_i1* s, const u_i1* p);
    // A set after escape '['; *s and *p move past it. 0 goes on, anything
    // else is the result.
    i4 set(const u_i1** s, const u_i1** p);
};

i4 ByteLike::set(const u_i1** sp, const u_i1** pp) {
    const u_i1* s = *sp;
    const u_i1* p = *pp;
    skip(&s);
    const bool have = s < se;
    SetAutomaton<const u_i1*> set;
    for (;;) {
        if (p >= pe) return fail(E_AD1015_BAD_PATTERN, __LINE__);
        SetKind kind = SetKind::kLit;
        const u_i1* lit = p;
        if (esc != nullptr && *p == *esc) {
            if (++p >= pe) return fail(E_AD1015_BAD_PATTERN, __LINE__);
            lit = p;
            if (*p == ']') kind = SetKind::kClose;
            else if (*p == '[') return fail(E_AD1016_PAT_SET_SPECIAL, __LINE__);
            else if (*p != '-' && *p != '%' && *p != '_' && *p != *esc) return fail(E_AD1018_BAD_ESC_SEQ, __LINE__);
        } else if (*p == '_' || *p == '%') {
            return fail(E_AD1016_PAT_SET_SPECIAL, __LINE__);
        } else if (*p == '-') {
            kind = SetKind::kMinus;
        } else if (cmode && skippable(p, pe)) {
            p += step(mb, p, pe);
            continue;
        }
        p += kind == SetKind::kClose ? 1 : step(mb, p, pe);
        const SetStep st = set.feed(
            kind, lit, have, [&](const u_i1* m) { return cmp(s, m); },
            [&](const u_i1* a, const u_i1* b) { return char_cmp(mb, a, pe, b, pe); });
        if (st == SetStep::kGoOn) continue;
        if (st == SetStep::kBad) return fail(E_AD1015_BAD_PATTERN, __LINE__);
        if (st == SetStep::kNoMatch) return -1;
        *sp = st == SetStep::kMatched ? s + step(mb, s, se) : s;
        *pp = p;
        return 0;
    }
}

i4 ByteLike::match(const u_i1* s, const u_i1* p) {
    const bool worth = Memo::worth(budget);
    if (worth)
        if (const i4* r = memo.answer(place(s, p))) return *r;
    if (!try_once(budget)) return 1;
    Depth depth(budget);
    return remember(worth, place(s, p), walk(s, p));
}

i4 ByteLike::walk(const u_i1* s, const u_i1* p) {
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
            return search_from(
                memo, budget, s, [&](const u_i1* x) { return place(x, p); },
                [&](const u_i1* x, i4* r) {
                    *r = match(x, p);
                    return *r == 0 || status != E_DB_OK || budget->exceeded;
                },
                [&](const u_i1** x) {
                    if (*x >= se) return false;
                    *x += step(mb, *x, se);
                    return true;
                });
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
// Collated LIKE: the byte automaton over weights. Operators outside a set
// are told by the byte at the pattern's accepted position, set elements by
// weight / 16, the escape by its first weight; literals compare by weight.

struct CollLike : Matcher {
    i4 esc;    // the escape's first weight, -1 none
    i4 blank;  // the blank's weight (c-mode's skippable character)
    bool cmode;
    // The byte an operator is told by: none inside a two-weight element.
    static i4 op_byte(const ADU_COLL_CURSOR& p) { return p.ccr_first == -1 ? *p.ccr_commit : -1; }
    // The subject's next weight after its skippable ones; -1 at its end.
    i4 subject(ADU_COLL_CURSOR* s) const {
        for (;;) {
            const i4 w = adultrans(s);
            if (s->ccr_ended) return -1;
            if (!(cmode && w == blank)) return w;
            adu_coll_accept(s);
        }
    }
    static Place place(const ADU_COLL_CURSOR& s, const ADU_COLL_CURSOR& p) { return {cursor_place(s), cursor_place(p)}; }
    i4 match(ADU_COLL_CURSOR s, ADU_COLL_CURSOR p);
    i4 walk(ADU_COLL_CURSOR s, ADU_COLL_CURSOR p);
    i4 set(ADU_COLL_CURSOR* s, ADU_COLL_CURSOR* p);
};

i4 CollLike::set(ADU_COLL_CURSOR* s, ADU_COLL_CURSOR* p) {
    const i4 sw = subject(s);
    const bool have = sw >= 0;
    SetAutomaton<i4> set;
    for (;;) {
        i4 w = adultrans(p);
        if (p->ccr_ended) return fail(E_AD1015_BAD_PATTERN, __LINE__);
        SetKind kind = SetKind::kLit;
        if (esc >= 0 && w == esc) {
            adu_coll_accept(p);
            w = adultrans(p);
            if (p->ccr_ended) return fail(E_AD1015_BAD_PATTERN, __LINE__);
            const i4 k = w / 16;
            if (k == '[') return fail(E_AD1016_PAT_SET_SPECIAL, __LINE__);
            if (k == ']') kind = SetKind::kClose;
            else if (k != '%' && k != '-' && k != '_' && w != esc) return fail(E_AD1018_BAD_ESC_SEQ, __LINE__);
        } else if (w / 16 == '_' || w / 16 == '%') {
            return fail(E_AD1016_PAT_SET_SPECIAL, __LINE__);
        } else if (w / 16 == '-') {
            kind = SetKind::kMinus;
        } else if (cmode && w == blank) {
            adu_coll_accept(p);
            continue;
        }
        adu_coll_accept(p);
        const SetStep st = set.feed(
            kind, w, have, [&](i4 m) { return sw - m; }, [](i4 a, i4 b) { return a - b; });
        if (st == SetStep::kGoOn) continue;
        if (st == SetStep::kBad) return fail(E_AD1015_BAD_PATTERN, __LINE__);
        if (st == SetStep::kNoMatch) return -1;
        if (st == SetStep::kMatched) adu_coll_accept(s);
        return 0;
    }
}

i4 CollLike::match(ADU_COLL_CURSOR s, ADU_COLL_CURSOR p) {
    const bool worth = Memo::worth(budget);
    if (worth)
        if (const i4* r = memo.answer(place(s, p))) return *r;
    if (!try_once(budget)) return 1;
    Depth depth(budget);
    return remember(worth, place(s, p), walk(s, p));
}

i4 CollLike::walk(ADU_COLL_CURSOR s, ADU_COLL_CURSOR p) {
    for (;;) {
        i4 w = adultrans(&p);
        if (p.ccr_ended) return subject(&s) < 0 ? 0 : 1;
        const i4 op = op_byte(p);
        if (esc >= 0 && w == esc) {
            adu_coll_accept(&p);
            w = adultrans(&p);
            if (p.ccr_ended) return fail(E_AD1017_ESC_AT_ENDSTR, __LINE__);
            const i4 b = op_byte(p);
            if (b == '[') {
                adu_coll_accept(&p);
                const i4 r = set(&s, &p);
                if (r != 0) return r;
                continue;
            }
            if (b == ']') return fail(E_AD1015_BAD_PATTERN, __LINE__);
            if (b != '%' && b != '_' && b != '-' && w != esc) return fail(E_AD1018_BAD_ESC_SEQ, __LINE__);
        } else if (op == '_' || op == '%') {
            bool any = op == '%';
            i4 count = any ? 0 : 1;
            adu_coll_accept(&p);
            for (;;) {
                const i4 x = adultrans(&p);
                if (p.ccr_ended || (esc >= 0 && x == esc)) break;
                const i4 b = op_byte(p);
                if (b == '_') ++count;
                else if (b == '%') any = true;
                else if (!(cmode && x == blank)) break;
                adu_coll_accept(&p);
            }
            for (i4 k = 0; k < count; ++k) {
                if (subject(&s) < 0) return -1;
                adu_coll_accept(&s);
            }
            if (!any) continue;
            adultrans(&p);
            if (p.ccr_ended) return 0;
            return search_from(
                memo, budget, s, [&](const ADU_COLL_CURSOR& x) { return place(x, p); },
                [&](const ADU_COLL_CURSOR& x, i4* r) {
                    *r = match(x, p);
                    return *r == 0 || status != E_DB_OK || budget->exceeded;
                },
                [](ADU_COLL_CURSOR* x) {
                    adultrans(x);
                    if (x->ccr_ended) return false;
                    adu_coll_accept(x);
                    return true;
                });
        } else if (cmode && w == blank) {
            adu_coll_accept(&p);
            continue;
        }
        // A literal.
        const i4 sw = subject(&s);
        if (sw < 0) return -1;
        if (sw != w) return sw - w;
        adu_coll_accept(&s);
        adu_coll_accept(&p);
    }
}

// ===========================================================================
// QUEL comparison, one walk over two kinds of sequence: the characters of a
// byte value, or the weights of a value under the local collation. A
// sequence is a position that can be copied; it tells what stands there.

struct ByteSeq {
    const u_i1* p;
    const u_i1* e;
    bool mb;

    u_i8 place() const { return static_cast<u_i8>(e - p); }
    const void* value_end() const { return e; }

    bool end() const { return p >= e; }
    u_i1 code() const { return *p >= kAny && *p <= kSetEnd ? *p : 0; }
    bool nul() const { return *p == 0; }
    bool blank() const { return adu_isblank(c(p), c(e)); }
    bool dash() const { return *p == '-'; }
    bool below_blank() const { return *p < 0x20; }
    i4 cmp(const ByteSeq& o) const { return char_cmp(mb, p, e, o.p, o.e); }
    void next() { p += step(mb, p, e); }
};

struct CollSeq {
    ADU_COLL_CURSOR cur;
    i4 blank_w;
    i4 w = 0;
    bool ended = false;

    CollSeq(const ADU_COLL_CURSOR& c, i4 blank) : cur(c), blank_w(blank) { look(); }
    u_i8 place() const { return cursor_place(cur); }
    const void* value_end() const { return cur.ccr_end; }
    void look() {
        w = adultrans(&cur);
        ended = cur.ccr_ended != 0;
    }
    bool end() const { return ended; }
    u_i1 code() const { return w / 16 >= kAny && w / 16 <= kSetEnd ? static_cast<u_i1>(w / 16) : 0; }
    bool nul() const { return w < 16; }
    bool blank() const { return w == blank_w; }
    bool dash() const { return w / 16 == '-'; }
    bool below_blank() const { return w < blank_w; }
    i4 cmp(const CollSeq& o) const { return w - o.w; }
    void next() {
        adu_coll_accept(&cur);
        look();
    }
};

template <typename Seq>
struct Quel {
    bool cmode;
    ADU_MATCH_BUDGET* budget;
    const void* end1;   // the end of value 1, which tells the two values apart
    Memo memo{};

    // Either value may be the pattern side, so a place also says which
    // value each side is.
    Place place(const Seq& a, const Seq& b, bool padded) const {
        const u_i8 flags = (a.value_end() == end1 ? u_i8{1} << 63 : 0) | (padded ? u_i8{1} << 62 : 0);
        return {a.place() | flags, b.place()};
    }

    bool skip_ok(const Seq& x) const { return cmode && (x.nul() || x.blank()); }
    static bool opens(u_i1 code) { return code == kAny || code == kOne || code == kSetStart; }
    static bool holds_code(Seq x) {
        for (; !x.end(); x.next())
            if (opens(x.code())) return true;
        return false;
    }

    i4 lexc(Seq a, Seq b, bool padded);
    i4 walk(Seq a, Seq b, bool padded);
    i4 pattern(u_i1 which, const Seq& p, const Seq& s) {
        return which == kAny ? pmatch(p, s) : which == kOne ? qmatch(p, s) : lmatch(p, s);
    }
    i4 pmatch(Seq p, Seq s);
    i4 qmatch(const Seq& p, Seq s);
    i4 lmatch(Seq p, Seq s);
    static Seq after(Seq x) {
        x.next();
        return x;
    }
    static Seq empty_of(Seq x) {
        while (!x.end()) x.next();
        return x;
    }
};

template <typename Seq>
i4 Quel<Seq>::lexc(Seq a, Seq b, bool padded) {
    const bool worth = Memo::worth(budget);
    if (worth)
        if (const i4* r = memo.answer(place(a, b, padded))) return *r;
    if (!try_once(budget)) return 1;
    Depth depth(budget);
    const i4 r = walk(a, b, padded);
    if (worth && r != 0 && !budget->exceeded) memo.failed.put(place(a, b, padded), r);
    return r;
}

template <typename Seq>
i4 Quel<Seq>::walk(Seq a, Seq b, bool padded) {
    while (!a.end()) {
        if (opens(a.code())) return pattern(a.code(), after(a), b);
        if (skip_ok(a)) {
            a.next();
            continue;
        }
        while (!b.end() && !opens(b.code()) && skip_ok(b)) b.next();
        if (b.end()) break;
        if (opens(b.code())) return -pattern(b.code(), after(b), a);
        const i4 r = a.cmp(b);
        if (r != 0) return r;
        a.next();
        b.next();
    }
    if (a.end() && b.end()) return 0;
    // The tail of one value: s = +1 when it is value 1 (value 2 used up).
    const bool first = !a.end();
    Seq x = first ? a : b;
    const i4 s = first ? 1 : -1;
    bool blank_seen = false;
    while (!x.end()) {
        if (x.blank()) {
            x.next();
            if (cmode) continue;
            if (!padded) return s;
            blank_seen = true;
            continue;
        }
        if (x.nul()) {
            x.next();
            if (cmode) continue;
            if (!padded) return s;
            return holds_code(x) ? s : -s;
        }
        switch (x.code()) {
            case kAny:
                if (blank_seen) return s;
                x.next();
                if (!first) padded = false;  // value 2's any-sequence lifts the padding
                continue;
            case kOne:
                return s;
            case kSetStart:
                if (blank_seen) return s;
                return s * lmatch(after(x), empty_of(x));
            default:
                if (!padded || !x.below_blank()) return s;
                return holds_code(after(x)) ? s : -s;
        }
    }
    return 0;
}

template <typename Seq>
i4 Quel<Seq>::pmatch(Seq p, Seq s) {
    while (!p.end() && (p.code() == kAny || skip_ok(p))) p.next();
    if (p.end()) return 0;
    const bool wild = p.code() == kOne || p.code() == kSetStart;
    if (s.end()) return -1;
    return search_from(
        memo, budget, s, [&](const Seq& x) { return place(p, x, false); },
        [&](const Seq& x, i4* r) {
            if (!wild && x.cmp(p) != 0 && !opens(x.code())) return false;
            if (lexc(p, x, false) == 0) return *r = 0, true;
            return budget->exceeded ? (*r = 1, true) : false;
        },
        [](Seq* x) {
            x->next();
            return !x->end();
        });
}

template <typename Seq>
i4 Quel<Seq>::qmatch(const Seq& p, Seq s) {
    while (!s.end() && skip_ok(s)) s.next();
    if (s.end()) return 1;
    return lexc(p, after(s), false);
}

template <typename Seq>
i4 Quel<Seq>::lmatch(Seq p, Seq s) {
    while (!p.end() && skip_ok(p)) p.next();
    if (!p.end() && p.code() == kSetEnd) return lexc(after(p), s, false);
    while (!s.end() && skip_ok(s)) s.next();
    if (s.end()) return 1;
    i4 hits = 0, blanks = 0;
    bool have_prev = false;
    Seq prev = p;
    while (!p.end() && p.code() != kSetEnd) {
        if (p.dash()) {
            Seq hi = after(p);
            if (!have_prev || hi.end() || hi.code() == kSetEnd) return -1;
            if (s.cmp(prev) >= 0 && s.cmp(hi) <= 0) ++hits;
            prev = hi;
            p = after(hi);
            continue;
        }
        if (skip_ok(p)) ++blanks;
        if (s.cmp(p) == 0) ++hits;
        prev = p;
        have_prev = true;
        p.next();
    }
    if (p.end()) return -1;
    p.next();
    i4 first_try = -1;
    if (blanks > 0) {
        first_try = lexc(p, s, false);
        if (first_try == 0 || budget->exceeded) return first_try;
    }
    if (hits > 0) return lexc(p, after(s), false);
    return first_try;
}

// ===========================================================================
// Unicode LIKE and QUEL over collation-element streams: a character runs
// from its marker (0xFFFF starter, 0xFFFD operator, 0xFFFE escape) up to
// the next marker or the stream's end.

using UPos = const u_i2*;

// The end of the character at p: the next marker behind p.
UPos char_end(UPos p, UPos e, bool quel) {
    for (++p; p < e; ++p)
        if (quel ? (*p == ADU_CE_STARTER || *p == ADU_CE_OPERATOR) : *p >= ADU_CE_OPERATOR) break;
    return p;
}

// Two characters unit by unit: the first difference, else the shorter first.
i4 unit_cmp(UPos a, UPos ae, UPos b, UPos be) {
    for (; a < ae && b < be; ++a, ++b)
        if (*a != *b) return static_cast<i4>(*a) - static_cast<i4>(*b);
    return a < ae ? 1 : b < be ? -1 : 0;
}

struct ULike : Matcher {
    UPos se;
    UPos pe;
    UPos dash;  // a literal '-' as a character of the subject stream
    UPos dash_end;
    bool quel;
    bool cmode;
    // A blank character: all its weights zero, or exactly the blank's.
    static bool isblank(UPos p, UPos e) {
        if (e - p == 4 && p[1] == 0x0209 && p[2] == 0x0020 && p[3] == 0x0002) return true;
        for (++p; p < e; ++p)
            if (*p != 0) return false;
        return true;
    }
    void skip_blanks(UPos* s) const {
        while (cmode && *s < se && **s == ADU_CE_STARTER && isblank(*s, char_end(*s, se, quel)))
            *s = char_end(*s, se, quel);
    }
    Place place(UPos s, UPos p) const { return {static_cast<u_i8>(se - s), static_cast<u_i8>(pe - p)}; }
    i4 match(UPos s, UPos p);
    i4 walk(UPos s, UPos p);
    i4 set(UPos* s, UPos* p);
};

i4 ULike::set(UPos* sp, UPos* pp) {
    using Char = std::pair<UPos, UPos>;  // a character: its units
    const u_i2 close_marker = quel ? ADU_CE_OPERATOR : ADU_CE_ESCAPE;
    const u_i2 close_unit = quel ? kSetEnd : u']';
    UPos s = *sp, p = *pp;
    skip_blanks(&s);
    const bool have = s < se;
    const UPos s_end = have ? char_end(s, se, quel) : s;
    bool blank_later = false;
    i4 place = 0;
    SetAutomaton<Char> set;
    for (;;) {
        if (p >= pe) return quel ? -1 : fail(E_AD1015_BAD_PATTERN, __LINE__);
        SetKind kind = SetKind::kLit;
        UPos lit = p, lit_end;
        if (*p == close_marker && p + 1 < pe && p[1] == close_unit) {
            kind = SetKind::kClose;
            lit_end = p + 2;
        } else if (*p == ADU_CE_OPERATOR && p + 1 < pe && p[1] == u'-') {
            kind = SetKind::kMinus;
            lit_end = p + 2;
        } else if (*p == ADU_CE_OPERATOR) {
            if (quel) return -1;
            return fail(E_AD1016_PAT_SET_SPECIAL, __LINE__);
        } else if (*p == ADU_CE_ESCAPE && p + 1 < pe && p[1] == ADU_CE_STARTER) {
            lit = p + 1;
            lit_end = char_end(lit, pe, quel);
        } else if (*p == ADU_CE_ESCAPE) {
            return fail(p + 1 < pe && p[1] == u'[' ? E_AD1016_PAT_SET_SPECIAL : E_AD1018_BAD_ESC_SEQ, __LINE__);
        } else if (*p == ADU_CE_STARTER) {
            lit_end = char_end(p, pe, quel);
        } else {
            return fail(E_AD9999_INTERNAL_ERROR, __LINE__);
        }
        p = lit_end;
        // QUEL in c-mode: a blank member after the first is not compared,
        // and after a compared member it lets the rest try the subject as is.
        if (kind == SetKind::kLit && quel && cmode && ++place > 1 && isblank(lit, lit_end)) {
            blank_later = true;
            continue;
        }
        if (kind == SetKind::kLit && !(quel && cmode)) ++place;
        if (kind == SetKind::kClose && blank_later) {
            const i4 r = match(s, p);
            if (r == 0 || status != E_DB_OK || budget->exceeded) return r;
        }
        const SetStep st = set.feed(
            kind, Char{lit, lit_end}, have, [&](const Char& m) { return unit_cmp(s, s_end, m.first, m.second); },
            [](const Char& a, const Char& b) { return unit_cmp(a.first, a.second, b.first, b.second); });
        if (st == SetStep::kGoOn) continue;
        if (st == SetStep::kBad) return quel ? -1 : fail(E_AD1015_BAD_PATTERN, __LINE__);
        if (st == SetStep::kNoMatch) return -1;
        *sp = st == SetStep::kMatched ? s_end : s;
        *pp = p;
        return 0;
    }
}

i4 ULike::match(UPos s, UPos p) {
    const bool worth = Memo::worth(budget);
    if (worth)
        if (const i4* r = memo.answer(place(s, p))) return *r;
    if (!try_once(budget)) return 1;
    Depth depth(budget);
    return remember(worth, place(s, p), walk(s, p));
}

i4 ULike::walk(UPos s, UPos p) {
    for (;;) {
        skip_blanks(&s);
        if (p >= pe) return s >= se ? 0 : 1;
        const u_i2 m = *p;
        const u_i2 op = p + 1 < pe ? p[1] : 0;
        if (m == ADU_CE_OPERATOR) {
            const bool any = quel ? op == kAny : (op == u'%' || op == kAny);
            const bool one = quel ? op == kOne : (op == u'_' || op == kOne);
            p += 2;
            if (one) {
                if (s >= se) return -1;
                s = char_end(s, se, quel);
                continue;
            }
            if (any) {
                if (p >= pe) return 0;
                return search_from(
                    memo, budget, s, [&](UPos x) { return place(x, p); },
                    [&](UPos x, i4* r) {
                        *r = match(x, p);
                        return *r == 0 || status != E_DB_OK || budget->exceeded;
                    },
                    [&](UPos* x) {
                        if (*x >= se) return false;
                        *x = char_end(*x, se, quel);
                        return true;
                    });
            }
            if (quel && op == kSetStart) {
                const i4 r = set(&s, &p);
                if (r != 0) return r;
                continue;
            }
            if (quel && op == kSetEnd) return fail(E_AD1015_BAD_PATTERN, __LINE__);
            if (op == u'-' && dash != nullptr) {  // a '-' between raw brackets: the literal
                if (s >= se) return -1;
                const UPos e = char_end(s, se, quel);
                const i4 r = unit_cmp(s, e, dash, dash_end);
                if (r != 0) return r;
                s = e;
                continue;
            }
            return fail(E_AD9999_INTERNAL_ERROR, __LINE__);
        }
        UPos lit = p;
        if (m == ADU_CE_ESCAPE) {
            if (op == u'[') {
                p += 2;
                const i4 r = set(&s, &p);
                if (r != 0) return r;
                continue;
            }
            if (op == u']') return fail(E_AD1015_BAD_PATTERN, __LINE__);
            if (op != ADU_CE_STARTER) return fail(E_AD1018_BAD_ESC_SEQ, __LINE__);
            lit = p + 1;
        } else if (m != ADU_CE_STARTER) {
            return fail(E_AD9999_INTERNAL_ERROR, __LINE__);
        }
        const UPos lit_end = char_end(lit, pe, quel);
        if (cmode && isblank(lit, lit_end)) {
            p = lit_end;
            continue;
        }
        if (s >= se) return -1;
        const UPos e = char_end(s, se, quel);
        const i4 r = unit_cmp(s, e, lit, lit_end);
        if (r != 0) return r;
        s = e;
        p = lit_end;
    }
}

// A stream block of MakeCE, given back on every way out.
struct Stream {
    ADU_COLL_ELEMENTS* p = nullptr;
    ~Stream() {
        if (p != nullptr) MEfree(p);
    }
    UPos begin() const { return p->units; }
    UPos end() const { return p->units + p->count; }
};

// The units of a national value, its count never taken beyond its
// capacity; nchar drops its trailing blanks when `trim` is set.
DB_STATUS units_of(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, bool trim, const u_i2** start, i4* n) {
    const i4 t = v->db_datatype < 0 ? -v->db_datatype : v->db_datatype;
    if (t != DB_NCHR_TYPE && t != DB_NVCHR_TYPE) return aduErrorFcn(scb, E_AD5081_UNICODE_OPERAND, kFile, __LINE__, 0);
    i4 len = 0;
    const char* p = nullptr;
    const DB_STATUS st = adu_cmp_bytes(scb, v, &len, &p);
    if (st != E_DB_OK) return st;
    *start = reinterpret_cast<const u_i2*>(p);
    *n = len / 2;
    if (trim && t == DB_NCHR_TYPE)
        while (*n > 0) {
            u_i2 last;
            std::memcpy(&last, p + 2 * (*n - 1), 2);
            if (last != u' ') break;
            --*n;
        }
    return E_DB_OK;
}

// Aligned copy of n units that may lie unaligned.
std::vector<u_i2> aligned(const u_i2* p, i4 n) {
    std::vector<u_i2> v(static_cast<size_t>(n));
    if (n > 0) std::memcpy(v.data(), p, 2 * static_cast<size_t>(n));
    return v;
}

// The first weight of the one-blank string.
i4 blank_weight(const ADU_LOCAL_COLL_TABLE* t) {
    static const char kBlank[] = " ";
    ADU_COLL_CURSOR b = adu_coll_cursor(t, kBlank, kBlank + 1);
    return adultrans(&b);
}

}  // namespace

DB_STATUS adu_match_budget_status(ADF_SESSION_BLOCK* scb, const ADU_MATCH_BUDGET& budget, const char* file,
                                  i4 line) {
    return budget.exceeded ? aduErrorFcn(scb, E_AD1026_PAT_TOO_COMPLEX, file, line, 0) : E_DB_OK;
}

DB_STATUS ad0_like(ADF_SESSION_BLOCK* scb, const u_i1* s, const u_i1* se, const u_i1* p, const u_i1* pe,
                   const u_i1* escape, i4 cmode, i4* result) {
    ADU_MATCH_BUDGET budget;
    ByteLike m{{scb, &budget}, se, pe, escape, cmode != 0, adu_multibyte(scb)};
    const i4 r = m.match(s, p);
    if (m.status != E_DB_OK) return m.status;
    if (budget.exceeded) return adu_match_budget_status(scb, budget, kFile, __LINE__);
    *result = r;
    return E_DB_OK;
}

i4 ad0_1lexc_pm1(const u_i1* a, const u_i1* ae, const u_i1* b, const u_i1* be, i4 padded, i4 cmode,
                 ADU_MATCH_BUDGET* budget) {
    const bool mb = multibyte();
    Quel<ByteSeq> q{cmode != 0, budget, ae};
    return q.lexc(ByteSeq{a, ae, mb}, ByteSeq{b, be, mb}, padded != 0);
}

i4 ad0_3clexc_pm(ADU_COLL_CURSOR* a, const u_i1* ae, ADU_COLL_CURSOR* b, const u_i1* be, i4 padded, i4 cmode,
                 ADU_MATCH_BUDGET* budget) {
    a->ccr_end = ae;
    b->ccr_end = be;
    const i4 blank = blank_weight(a->ccr_table);
    Quel<CollSeq> q{cmode != 0, budget, ae};
    return q.lexc(CollSeq(*a, blank), CollSeq(*b, blank), padded != 0);
}

DB_STATUS ad0_ulike(ADF_SESSION_BLOCK* scb, const u_i2* s, const u_i2* se, const u_i2* p, const u_i2* pe,
                    i4* result) {
    // The elements of '-', for a '-' that the pattern stream marks as an
    // operator outside any escaped set.
    static const u_i2 kDash = u'-';
    Stream dash;
    const DB_STATUS st = adu_umakelces(scb, &kDash, &kDash + 1, &dash.p, 0);
    if (st != E_DB_OK) return st;
    ADU_MATCH_BUDGET budget;
    ULike m{{scb, &budget}, se, pe, dash.begin(), dash.end(), false, false};
    const i4 r = m.match(s, p);
    if (m.status != E_DB_OK) return m.status;
    if (budget.exceeded) return adu_match_budget_status(scb, budget, kFile, __LINE__);
    *result = r;
    return E_DB_OK;
}

DB_STATUS adu_ulike(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* subject, DB_VALUE_DESC* pattern, const u_i2* escape,
                    i4* result) {
    const u_i2 *s = nullptr, *p = nullptr;
    i4 ns = 0, np = 0;
    DB_STATUS st;
    if ((st = units_of(scb, subject, false, &s, &ns)) != E_DB_OK ||
        (st = units_of(scb, pattern, false, &p, &np)) != E_DB_OK)
        return st;
    const std::vector<u_i2> su = aligned(s, ns), pu = aligned(p, np);
    u_i2 esc = 0;
    if (escape != nullptr) std::memcpy(&esc, escape, 2);
    Stream ss, ps;
    const i4 coll = subject->db_collation;
    if ((st = adu_umakelces(scb, su.data(), su.data() + ns, &ss.p, coll)) != E_DB_OK ||
        (st = adu_umakelpat(scb, pu.data(), pu.data() + np, escape != nullptr ? &esc : nullptr, &ps.p, coll)) !=
            E_DB_OK)
        return st;
    return ad0_ulike(scb, ss.begin(), ss.end(), ps.begin(), ps.end(), result);
}

DB_STATUS adu_ulexcomp(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* result, i4 cmode) {
    const u_i2 *s = nullptr, *p = nullptr;
    i4 ns = 0, np = 0;
    DB_STATUS st;
    if ((st = units_of(scb, a, true, &s, &ns)) != E_DB_OK || (st = units_of(scb, b, true, &p, &np)) != E_DB_OK)
        return st;
    const std::vector<u_i2> su = aligned(s, ns), pu = aligned(p, np);
    Stream ss, ps;
    const i4 coll = a->db_collation;
    if ((st = adu_umakeqpat(scb, su.data(), su.data() + ns, nullptr, &ss.p, coll)) != E_DB_OK ||
        (st = adu_umakeqpat(scb, pu.data(), pu.data() + np, nullptr, &ps.p, coll)) != E_DB_OK)
        return st;
    ADU_MATCH_BUDGET budget;
    ULike m{{scb, &budget}, ss.end(), ps.end(), nullptr, nullptr, true, cmode != 0};
    const i4 r = m.match(ss.begin(), ps.begin());
    if (m.status != E_DB_OK) return m.status;
    if (budget.exceeded) return adu_match_budget_status(scb, budget, kFile, __LINE__);
    *result = r;
    return E_DB_OK;
}

DB_STATUS ad0_llike(ADF_SESSION_BLOCK* scb, ADU_COLL_CURSOR* s, const u_i1* se, ADU_COLL_CURSOR* p, const u_i1* pe,
                    ADU_COLL_CURSOR* escape, i4 cmode, i4* result) {
    s->ccr_end = se;
    p->ccr_end = pe;
    i4 esc = -1;
    if (escape != nullptr) {
        ADU_COLL_CURSOR e = *escape;
        esc = adultrans(&e);
        if (e.ccr_ended) esc = -1;
    }
    ADU_MATCH_BUDGET budget;
    CollLike m{{scb, &budget}, esc, blank_weight(s->ccr_table), cmode != 0};
    const i4 r = m.match(*s, *p);
    if (m.status != E_DB_OK) return m.status;
    if (budget.exceeded) return adu_match_budget_status(scb, budget, kFile, __LINE__);
    *result = r;
    return E_DB_OK;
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
    const auto is_c = [](const DB_VALUE_DESC* v) { return v->db_datatype == DB_CHR_TYPE || v->db_datatype == -DB_CHR_TYPE; };
    const i4 cmode = is_c(subject) || is_c(pattern);
    const u_i1* us = reinterpret_cast<const u_i1*>(s);
    const u_i1* up = reinterpret_cast<const u_i1*>(p);
    const u_i1* ue = reinterpret_cast<const u_i1*>(escape);
    const ADU_LOCAL_COLL_TABLE* t = scb->scb_local_collation;
    if (t == nullptr) return ad0_like(scb, us, us + ls, up, up + lp, ue, cmode, result);
    // Bounded cursors read the subject in place: no copy is needed.
    ADU_COLL_CURSOR cs = adu_coll_cursor(t, us, us + ls);
    ADU_COLL_CURSOR cp = adu_coll_cursor(t, up, up + lp);
    ADU_COLL_CURSOR ce = adu_coll_cursor(t, ue, ue != nullptr ? ue + 1 : nullptr);
    return ad0_llike(scb, &cs, us + ls, &cp, up + lp, ue != nullptr ? &ce : nullptr, cmode, result);
}
