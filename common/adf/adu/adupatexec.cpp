// The model pattern executor (single-byte and double-byte characters) and
// what every executor shares: the complexity count and its limit, the
// forks, the initial contexts, the release of a match block.
//
// Each alternative runs as a context; where the pattern leaves a choice
// the context forks, the copy takes the longer branch later and the
// running context goes on with the shortest. The value is read once,
// segment by segment through the data access; a context that needs a
// character past the segment parks until the next one. The first context
// that completes its alternative makes the match.
//
// States: 0 fresh, 1 read the next op, 2..54 (re)execute that op with its
// operands at pcx_pc, 55 literal char by char, 56 find-literal char by
// char, 57 end-literal waiting, 58 end-literal comparing, 59..93 the
// repetition states of the five character families (base b):
//   b    _N taking its remaining characters      b+1 _0_W continuation
//   b+2  _1_W continuation                       b+3 _N_W taking N
//   b+4  _N_W continuation                       b+5 _N_M taking N
//   b+6  _N_M continuation while pcx_m allows
//
// Bounded work. Contexts that reach the same state at the same place (a
// literal matched by two wildcards in turn, the branches of an alternation
// that meet again, passes of a counted group that end alike) have the same
// future. So the contexts move through the value together: while more
// than one is alive, all of them run at one place, the frontier, before
// any runs at the next; a context that takes a character waits for the
// others there. Every state met at the frontier (op, operands, loop and
// repetition counters) is remembered until the frontier moves on, and a
// context that meets a remembered one dies quietly. Each state thus runs
// once per place: a match costs at most the states of the pattern (its
// ops with their counts unrolled) times the value's characters. Where a
// loop may make a range of passes or a counted op take a range of
// characters, the contexts that come to a place together are first
// compared: one that another can do all of (the same state, its ranges
// inside the other's) dies quietly, so that nested counts cost the
// pattern as written, not unrolled, times the value. The
// states met at one place are the complexity count; past the limit the
// evaluation ends at once, too complex. A context alone runs on by
// itself, comparing whole literals in the segment that ends the value.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/hdr/aderr.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"

namespace {

constexpr const char* kFile = "adupatexec.cpp";
constexpr u_i1 kRangeMarker = '-';
// The pass start of a loop level before its first pass.
constexpr u_i8 kNoPassYet = ~u_i8{0};
// No place: before the first state of a segment is counted.
constexpr u_i8 kNoPlace = ~u_i8{0};

// Family bases: op code of the _1 row and repetition state base.
struct Family { u_i1 first; i4 state; };
constexpr Family kFamilies[] = {{PAT_ANY_1, ADU_PAT_ST_ANY},   {PAT_SET_1, ADU_PAT_ST_SET},
                                {PAT_BSET_1, ADU_PAT_ST_BSET}, {PAT_NSET_1, ADU_PAT_ST_NSET},
                                {PAT_NBSET_1, ADU_PAT_ST_NBSET}};

// How a context leaves run_ctx: dead, parked for the next segment, matched,
// failed, moved past the frontier (it waits for the others), or the
// evaluation is too complex.
enum class Outcome { die, park, match, error, advance, complex };

// A hash of a run of words, two at a time.
u_i8 words_hash(const u_i4* key, u_i4 n) {
    constexpr u_i8 kOdd = 0x9E3779B97F4A7C15ull;
    u_i8 h = n;
    u_i4 i = 0;
    for (; i + 1 < n; i += 2) {
        u_i8 v;
        std::memcpy(&v, key + i, sizeof v);
        h = (h + v) * kOdd;
    }
    if (i < n) h = (h + key[i]) * kOdd;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 29);
}

// The states met at the frontier. A key is a run of words (see
// Executor::state_key); it is kept whole, so two states are never taken
// for one. Beside its key a state has a rank: of two states with one key
// the one of the higher rank can do all the other can (it may take more
// characters), so only a higher rank makes a state new. Nothing is
// forgotten until the frontier moves on; a slot belongs to the current
// place when it carries the current generation, so moving on costs
// nothing, however many states the last place had.
class Tried {
  public:
    // Keys are read in runs of kChunk words: a key's array has room for its
    // last run.
    static constexpr u_i4 kChunk = 8;
    static constexpr u_i4 room(u_i4 words) { return (words + kChunk - 1) / kChunk * kChunk; }

    // True when the key is new, or met only at lower ranks (either way now
    // remembered at this rank).
    bool add(const u_i4* key, u_i4 n, u_i4 rank) {
        if (used_ >= limit_) grow();
        const u_i8 h = words_hash(key, n);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& sl = slots_[i];
            if (sl.gen != gen_) {
                if (words_.size() - end_ < size_t{room(n)} + 2) words_.resize(2 * words_.size() + room(n) + 2);
                u_i4* at = words_.data() + end_;
                at[0] = n;
                for (u_i4 j = 0; j < n; j += kChunk) std::memcpy(at + 1 + j, key + j, 4 * kChunk);
                at[n + 1] = rank;
                sl = {h, static_cast<u_i4>(end_ + 1), gen_};
                end_ += size_t{n} + 2;
                ++used_;
                return true;
            }
            if (sl.hash == h && words_[sl.at - 1] == n && same(&words_[sl.at], key, n)) {
                u_i4& best = words_[sl.at + n];
                if (rank <= best) return false;
                best = rank;
                return true;
            }
        }
    }
    void clear() {
        end_ = 0;
        used_ = 0;
        if (++gen_ == 0) {   // a generation number comes round again: no slot may carry it
            std::fill(slots_.begin(), slots_.end(), Slot{});
            gen_ = 1;
        }
    }

  private:
    struct Slot {
        u_i8 hash = 0;
        u_i4 at = 0;    // index of the key's first word plus 1 (its count is before it)
        u_i4 gen = 0;   // the generation that filled it
    };
    std::vector<u_i4> words_;   // the keys of the current place: words_[0, end_)
    size_t end_ = 0;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
    size_t limit_ = 0;   // the keys the slots take before they grow (half of them)
    u_i4 gen_ = 1;

    static bool same(const u_i4* a, const u_i4* b, u_i4 n) {
        for (u_i4 i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        limit_ = slots_.size() / 2;
        for (const Slot& sl : old) {
            if (sl.gen != gen_) continue;
            size_t i = sl.hash & mask_;
            while (slots_[i].gen == gen_) i = (i + 1) & mask_;
            slots_[i] = sl;
        }
    }
};

// Whether a loop's body [p, end) holds, outside its choices and inner
// loops, a run of any characters ('%', after '_'s or not): passes of such
// a body run together are one pass of it, the run taking all that lay
// between. False where the body's ops are not read whole.
bool swallows_passes(const u_i1* p, const u_i1* end) {
    auto operand = [&end](const u_i1** q, i4* v) {
        const i4 k = adu_pat_pkget_bounded(*q, end, v);
        *q += k;
        return k != 0;
    };
    while (p < end) {
        const u_i1 op = *p;
        if (op == PAT_ANY_0_W || op == PAT_ANY_1_W || op == PAT_ANY_N_W) return true;
        if (op == PAT_FOR_N_M) {
            // An inner loop: on after its PAT_NEXT, where its label leads.
            i4 n = 0, m = 0, label = 0;
            const u_i1* q = p + 1;
            if (!operand(&q, &n) || !operand(&q, &m) || !operand(&q, &label)) return false;
            if (label < 0 || label >= end - q || (q[label] != PAT_NEXT && q[label] != PAT_NEXT_W)) return false;
            p = adu_pat_next_checked(q + label, end, false);
        } else if (op == PAT_CASE) {
            // A choice: its chain of labels ends past its last alternative.
            i4 n = 0;
            const u_i1* q = p + 1;
            if (!operand(&q, &n) || n < 0) return false;
            for (i4 i = 0; i <= n; ++i) {
                i4 off = 0;
                if (q >= end || *q != PAT_LABEL) return false;
                ++q;
                if (!operand(&q, &off) || off < 0 || off > end - q) return false;
                q += off;
            }
            p = q;
        } else if (op == PAT_LABEL || op == PAT_JUMP || op == PAT_NEXT || op == PAT_NEXT_W) {
            return false;   // not where a body's own ops are
        } else {
            p = adu_pat_next_checked(p, end, false);
        }
        if (p == nullptr) return false;
    }
    return false;
}

bool is_lead(u_i1 b) { return CM_isDBL && (CM_AttrTab[b] & CM_A_DBL1) != 0; }

u_i2 unit_at(const u_i1* p) {
    u_i2 u;
    std::memcpy(&u, p, 2);
    return u;
}

// The character models: how long a character is (never past `end`), how a
// value character compares with a pattern character, how many bytes a set
// list's range marker at s takes (0: none there), which number a bitmap
// op tests, and whether the literal ops compare whole runs in the segment
// that ends the value.

// Single-byte and double-byte characters.
struct ByteModel {
    static i4 size(const u_i1* p, const u_i1* end) { return (is_lead(*p) && end - p >= 2) ? 2 : 1; }
    static i4 cmp(const u_i1* v, i4 vsize, const u_i1* p, i4 psize) {
        if (vsize == 2 && psize == 2 && v[0] == p[0]) return v[1] - p[1];
        return v[0] - p[0];
    }
    static i4 marker(const u_i1* s, const u_i1* end) { return *s == kRangeMarker && end - s >= 3 ? 1 : 0; }
    static u_i4 number(const u_i1* v, i4) { return *v; }
};

// Byte runs compared to the first difference; a run that is a prefix of
// the other is the smaller.
i4 run_cmp(const u_i1* v, i4 vsize, const u_i1* p, i4 psize) {
    const i4 n = vsize < psize ? vsize : psize;
    for (i4 i = 0; i < n; ++i)
        if (v[i] != p[i]) return v[i] - p[i];
    return vsize - psize;
}

// UTF-8 characters: byte order is code-point order.
struct Utf8Model {
    static i4 size(const u_i1* p, const u_i1* end) {
        if (!CM_isDBL) return 1;
        const i4 n = CM_UTF8Bytes[*p] < 1 ? 1 : CM_UTF8Bytes[*p];
        return end - p < n ? static_cast<i4>(end - p) : n;
    }
    static i4 cmp(const u_i1* v, i4 vsize, const u_i1* p, i4 psize) { return run_cmp(v, vsize, p, psize); }
    static i4 marker(const u_i1* s, const u_i1* end) { return ByteModel::marker(s, end); }
    static u_i4 number(const u_i1* v, i4) { return *v; }
};

// Characters of `Units` u16 units in the machine's order, compared unit by
// unit, unsigned; a range marker is a character whose first unit is 0xFFFF.
template <i4 Units>
struct UnitModel {
    static constexpr i4 kBytes = 2 * Units;
    static i4 size(const u_i1* p, const u_i1* end) {
        return end - p < kBytes ? static_cast<i4>(end - p) : kBytes;
    }
    static i4 cmp(const u_i1* v, i4 vsize, const u_i1* p, i4 psize) {
        // A cut character (only in a malformed list) equals nothing.
        if (vsize < kBytes || psize < kBytes) {
            const i4 d = run_cmp(v, vsize, p, psize);
            return d != 0 ? d : 1;
        }
        for (i4 i = 0; i < kBytes; i += 2)
            if (const i4 d = static_cast<i4>(unit_at(v + i)) - static_cast<i4>(unit_at(p + i)); d != 0) return d;
        return 0;
    }
    static i4 marker(const u_i1* s, const u_i1* end) {
        return end - s >= 3 * kBytes && unit_at(s) == 0xFFFF ? kBytes : 0;
    }
    static u_i4 number(const u_i1* v, i4 vsize) { return vsize >= 2 ? unit_at(v) : *v; }
};
using UnitsModel = UnitModel<1>;
using ElementModel = UnitModel<3>;

template <class M>
bool in_set_list(const u_i1* v, i4 vsize, const u_i1* s, const u_i1* end) {
    while (s < end) {
        if (const i4 mk = M::marker(s, end); mk != 0) {
            const u_i1* low = s + mk;
            const i4 lsize = M::size(low, end);
            const u_i1* high = low + lsize;
            if (high >= end) return false;
            const i4 hsize = M::size(high, end);
            if (M::cmp(v, vsize, low, lsize) < 0) return false;
            if (M::cmp(v, vsize, high, hsize) <= 0) return true;
            s = high + hsize;
            continue;
        }
        const i4 msize = M::size(s, end);
        const i4 d = M::cmp(v, vsize, s, msize);
        if (d == 0) return true;
        if (d < 0) return false;
        s += msize;
    }
    return false;
}

bool in_bitset(u_i4 b, u_i4 base, u_i4 count, const u_i1* map) {
    if (b < base || static_cast<u_i8>(b) >= static_cast<u_i8>(base) + 8 * static_cast<u_i8>(count)) return false;
    const u_i4 bit = b - base;
    return (map[bit / 8] >> (bit % 8)) & 1;
}

// One character of the value or of a literal, as an executor's model reads
// it: where it starts and how many bytes it takes (byte models), its weight
// (collated), and where the next one starts.
struct Char {
    const u_i1* p;
    i4 size;
    i4 w;
    const u_i1* next;
    u_i1 next_sub;
};

// The models whose characters are byte runs, as the engine reads them.
template <class M>
struct RunModel {
    static constexpr bool kWholeRuns = true;   // literals compare as runs in the last segment
    static constexpr bool kEndLit = true;
    static bool read(const u_i1* p, u_i1, const u_i1* end, Char* c) {
        if (p >= end) return false;
        const i4 n = M::size(p, end);
        *c = {p, n, 0, p + n, 0};
        return true;
    }
    bool value(const u_i1* p, u_i1 sub, const u_i1* end, Char* c) const { return read(p, sub, end, c); }
    bool pattern(const u_i1* p, u_i1 sub, const u_i1* end, Char* c) const { return read(p, sub, end, c); }
    static i4 cmp(const Char& v, const Char& p) { return M::cmp(v.p, v.size, p.p, p.size); }
    static bool in_list(const Char& v, const u_i1* s, const u_i1* end) { return in_set_list<M>(v.p, v.size, s, end); }
    static u_i4 number(const Char& v) { return M::number(v.p, v.size); }
    static i4 size(const u_i1* p, const u_i1* end) { return M::size(p, end); }
    // After k matched characters of the literal s (ending at *opnd) met a
    // mismatch: the longest proper suffix of them that is also a prefix
    // of s, from which the same value character is compared again.
    static void restart(const u_i1* s, const u_i1*, const u_i1** opnd, u_i1*) {
        const u_i1* matched_end = *opnd;
        const u_i1* shift = s + M::size(s, matched_end);
        while (shift < matched_end && std::memcmp(shift, s, static_cast<size_t>(matched_end - shift)) != 0)
            shift += M::size(shift, matched_end);
        *opnd = s + (matched_end - shift);
    }
};

// Bytes read through the local collation table. A position is the byte
// where an element's walk starts (ignorable bytes before it included) and
// how many of its weights were consumed: a two-weight element is two
// characters, and a context forked between them resumes at the second.
class CollModel {
  public:
    static constexpr bool kWholeRuns = false;
    static constexpr bool kEndLit = false;
    explicit CollModel(const ADU_LOCAL_COLL_TABLE* t) : t_(t) {}

    // The weight at (p, sub) before end; false when only the end or
    // ignorable bytes are left. No byte at or past end is read: a rule
    // that would test one does not match.
    bool value(const u_i1* p, u_i1 sub, const u_i1* end, Char* c) const {
        if (p >= end) return false;
        ADU_COLL_CURSOR cur = adu_coll_cursor(t_, p, end);
        i4 w = adultrans(&cur);
        if (cur.ccr_ended) return false;
        adu_coll_accept(&cur);
        const bool two = cur.ccr_first != -1;
        const u_i1* lead = p;
        while (lead + 1 < end && t_->lct_weights[*lead] == ADU_COLL_IGNORE) ++lead;
        if (two && sub == 0) {
            *c = {lead, 0, w, p, 1};
            return true;
        }
        if (two) {
            w = adultrans(&cur);
            adu_coll_accept(&cur);
        }
        *c = {lead, 0, w, cur.ccr_commit, 0};
        return true;
    }
    bool pattern(const u_i1* p, u_i1 sub, const u_i1* end, Char* c) const { return value(p, sub, end, c); }
    static i4 cmp(const Char& v, const Char& p) { return v.w - p.w; }
    // The members are the compiler's single characters, each read on its
    // own (so that members such as c and h, written side by side, are not
    // read as the element ch); each weight a member yields is a member. A
    // member weighing 720..735 followed by two more is a range from the
    // first weight of the one to that of the other. Every member is looked
    // at, whatever their order.
    bool in_list(const Char& v, const u_i1* s, const u_i1* end) const {
        auto first = [&](const u_i1* p) {
            ADU_COLL_CURSOR c = adu_coll_cursor(t_, p, p + 1);
            const i4 w = adultrans(&c);
            return c.ccr_ended ? -1 : w;
        };
        while (s < end) {
            const i4 w = first(s);
            if (w / 16 == 45 && end - s >= 3) {
                const i4 lo = first(s + 1), hi = first(s + 2);
                if (lo >= 0 && hi >= 0 && v.w >= lo && v.w <= hi) return true;
                s += 3;
                continue;
            }
            ADU_COLL_CURSOR c = adu_coll_cursor(t_, s, s + 1);
            for (i4 m = adultrans(&c); !c.ccr_ended; m = adultrans(&c)) {
                if (m == v.w) return true;
                adu_coll_accept(&c);
                if (adu_coll_done(&c)) break;
            }
            ++s;
        }
        return false;
    }
    static u_i4 number(const Char& v) { return *v.p; }
    // The overlap rule over the literal's weights (the literal ends at
    // end; *opnd and *opnd_sub are where the matched weights end).
    void restart(const u_i1* s, const u_i1* end, const u_i1** opnd, u_i1* opnd_sub) const {
        struct At { const u_i1* p; u_i1 sub; i4 w; };
        std::vector<At> got;
        const u_i1* p = s;
        u_i1 sub = 0;
        Char c{};
        while ((p < *opnd || (p == *opnd && sub < *opnd_sub)) && value(p, sub, end, &c)) {
            got.push_back({p, sub, c.w});
            p = c.next;
            sub = c.next_sub;
        }
        const size_t k = got.size();
        size_t j = k > 0 ? k - 1 : 0;
        for (; j > 0; --j) {
            bool same = true;
            for (size_t i = 0; same && i < j; ++i) same = got[k - j + i].w == got[i].w;
            if (same) break;
        }
        *opnd = j > 0 ? got[j].p : s;
        *opnd_sub = j > 0 ? got[j].sub : 0;
    }
    static i4 size(const u_i1*, const u_i1*) { return 1; }

  private:
    const ADU_LOCAL_COLL_TABLE* t_;
};

template <class M>
class Executor {
  public:
    Executor(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, M model) : mb_(pmb), pda_(pda), m_(model) {}
    DB_STATUS run(i4* result);

  private:
    // Contexts in place order: a list with its tail.
    struct Queue {
        ADU_PAT_CONTEXT* head = nullptr;
        ADU_PAT_CONTEXT* tail = nullptr;
    };

    ADU_PAT_MATCH_BLOCK* mb_;
    ADU_PAT_DATA_ACCESS* pda_;
    M m_;
    i4 died_ = 1;           // the value the last dying context left
    DB_STATUS error_ = E_DB_OK;
    bool shared_ = false;   // more than one context has been alive: states are remembered
    bool too_complex_ = false;
    Tried tried_;
    // The frontier: the place of the contexts on pmb_run. While a context
    // runs alone it moves with it.
    const u_i1* front_ = nullptr;
    u_i1 front_sub_ = 0;
    // The place the states counted (and remembered) belong to, and their
    // number.
    u_i8 counted_at_ = kNoPlace;
    u_i4 states_here_ = 0;
    bool yield_ = false;    // the running context moved past the frontier and others are alive
    // The value's character last read (the contexts at one place all read
    // the same one): where, and whether there was one.
    const u_i1* read_pos_ = nullptr;
    u_i1 read_sub_ = 0;
    Char read_{};
    bool read_ok_ = false;
    // Contexts past the frontier: next_ all at the nearest place, later_
    // further on (only after a jump), each in place order.
    Queue next_;
    ADU_PAT_CONTEXT* later_ = nullptr;

    // What tells the future of a context at its place, in one run of
    // words: first the exact ones (the state, the next op, what the state
    // reads of the operands, each loop's pass start only as here or not,
    // what is left to take where it is one number), then ranges [lo, hi]
    // of what is left to take where it may be more: a loop's passes, then
    // a counted class op's characters. Of two contexts with the same
    // words, the one whose ranges all contain the other's can do all the
    // other can. The states remembered at a place key on the exact words,
    // the loops' ranges and the class op's count still due (the low end
    // of its range, but for a _N_M continuation, which has its rank
    // instead).
    struct StateKey {
        static constexpr u_i4 kUnbounded = ~u_i4{0};
        u_i4 w[Tried::room(9 + 2 * (ADU_PAT_MAX_LOOPS + 1))];
        u_i4 words = 0;    // the exact words
        u_i4 n = 0;        // all of them, ranges included
        u_i4 tried = 0;    // those the memory of states keys on
        u_i4 rank = 0;     // the class op's optional repetitions left plus 1 (0: none)
        u_i8 hash = 0;     // of the exact words (arrivals only)
    };
    static_assert(ADU_PAT_MAX_LOOPS < 16 && ADU_PAT_ST_LAST <= 0xFF,
                  "the state, the depth and a bit for each loop's pass start share a word");
    void state_key(const ADU_PAT_CONTEXT* c, u_i8 here, StateKey* k) const;
    // False when context c's state is one already met at its place, which
    // is the frontier: the words, the loops' ranges and the class op's
    // count alike, at a rank no lower.
    bool first_visit(const ADU_PAT_CONTEXT* c) {
        const u_i8 here = place(c->pcx_pos, c->pcx_sub);
        count_place(here);
        StateKey k;
        state_key(c, here, &k);
        return remember(k);
    }
    bool remember(const StateKey& k) {
        if (!tried_.add(k.w, k.tried, k.rank)) return false;
        count_state();
        return true;
    }
    // The contexts that came to the frontier together, their keys, and
    // working space of admit_all.
    std::vector<ADU_PAT_CONTEXT*> came_;
    std::vector<StateKey> came_keys_;
    std::vector<u_i4> came_group_, came_next_, came_wide_;
    std::vector<std::pair<u_i8, u_i4>> came_members_;   // width, index
    void admit_all();
    void drop_contained(u_i4 h);
    // Starts the count (and the memory) afresh where the place changes.
    void count_place(u_i8 here) {
        if (here == counted_at_) return;
        counted_at_ = here;
        states_here_ = 0;
        tried_.clear();
    }
    void count_state();

    bool lone() const {
        return mb_->pmb_run == nullptr && next_.head == nullptr && later_ == nullptr;
    }
    bool at_front(const ADU_PAT_CONTEXT* c) const { return c->pcx_pos == front_ && c->pcx_sub == front_sub_; }
    // After the running context's place changed: alone, it carries the
    // frontier along; else it waits for the others.
    void moved(const ADU_PAT_CONTEXT* c) {
        if (at_front(c)) return;
        if (lone()) {
            front_ = c->pcx_pos;
            front_sub_ = c->pcx_sub;
        } else {
            yield_ = true;
        }
    }
    void enqueue(ADU_PAT_CONTEXT* c);
    bool next_front();
    void release_ahead();

    Outcome run_ctx(ADU_PAT_CONTEXT* c);
    Outcome die(i4 v) {
        died_ = v;
        return Outcome::die;
    }
    Outcome fail(i4 line, const char* text) {
        error_ = aduErrorFcn(pda_->pda_session, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
        return Outcome::error;
    }
    bool value_end() const { return (mb_->pmb_flags & PMB_VALUE_END) != 0; }
    // A place in the value for the loop ops: the byte offset and the
    // weights of the element there already consumed.
    u_i8 place(const u_i1* pos, u_i1 sub) const {
        return ((mb_->pmb_seg_base + static_cast<u_i8>(pos - mb_->pmb_seg_start)) << 1) | sub;
    }
    ADU_PAT_CONTEXT* fork(const ADU_PAT_CONTEXT* c, i4 state);
    bool fork_alternatives(ADU_PAT_CONTEXT* c);
    bool member(const ADU_PAT_CONTEXT* c, i4 family, const Char& v) const;
    void load_class(ADU_PAT_CONTEXT* c, i4 family, const u_i1* operand) const;
};

// Operand of a character op at `operand` (after N and M): the class data
// goes into the context (pcx_opnd, pcx_len, pcx_base) and pcx_opnd_end is
// the next op.
template <class M>
void Executor<M>::load_class(ADU_PAT_CONTEXT* c, i4 family, const u_i1* p) const {
    i4 a = 0, b = 0;
    switch (family) {
    case 0:   // any character
        c->pcx_opnd = p;
        c->pcx_len = 0;
        c->pcx_base = 0;
        break;
    case 1:   // set list
        p += adu_pat_pkget(p, &a);
        c->pcx_opnd = p;
        c->pcx_len = static_cast<u_i4>(a);
        c->pcx_base = 0;
        p += a;
        break;
    case 2:   // bitsets
    case 4:
        p += adu_pat_pkget(p, &a);
        p += adu_pat_pkget(p, &b);
        c->pcx_base = static_cast<u_i4>(a);
        c->pcx_len = static_cast<u_i4>(b);
        c->pcx_opnd = p;
        p += b;
        break;
    case 3: {   // negated set list
        p += adu_pat_pkget(p, &a);
        const u_i1* t_end = p + a;
        p += adu_pat_pkget(p, &b);
        c->pcx_base = static_cast<u_i4>(b);
        c->pcx_opnd = p;
        c->pcx_len = static_cast<u_i4>(t_end - p);
        p = t_end;
        break;
    }
    default:
        break;
    }
    c->pcx_opnd_end = p;
}

template <class M>
void Executor<M>::state_key(const ADU_PAT_CONTEXT* c, u_i8 here, StateKey* k) const {
    const auto* list = reinterpret_cast<const u_i1*>(mb_->pmb_pattern);
    auto at = [list](const u_i1* p) { return p == nullptr ? ~u_i4{0} : static_cast<u_i4>(p - list); };
    auto left = [](i4 v) { return static_cast<u_i4>(std::max<i4>(0, v)); };
    const i4 state = c->pcx_state;
    const u_i4 depth = c->pcx_depth < ADU_PAT_MAX_LOOPS ? c->pcx_depth : ADU_PAT_MAX_LOOPS;
    u_i4* w = k->w;
    u_i4 n = depth > 0 ? 4 : 3;
    // Each loop: the passes left. A loop without optional passes has one
    // number of them (it must make its due ones), a word; another has a
    // range, from `due` to `due` + `optional` (a loop that repeats without
    // end never spends its optional ones, so this is what it must do and a
    // part of what it may). A body that holds a run of any characters
    // (swallows_passes) takes in one pass what further passes would take:
    // once one pass or more may be left, any number may. The ranges (lo
    // below 2^31, hi from lo to 2^32 - 2 or unbounded) follow the words.
    u_i4 ranges[2 * ADU_PAT_MAX_LOOPS];
    u_i4 r = 0, started = 0, ranged = 0;
    for (u_i4 i = 0; i < depth; ++i) {
        const auto& lp = c->pcx_loop[i];
        if (lp.pass_start == here) started |= u_i4{1} << i;
        if (lp.ranged == 0) {
            w[n++] = left(lp.due);
            continue;
        }
        ranged |= u_i4{1} << i;
        const u_i4 lo = left(lp.due), hi = lo + left(lp.optional);
        ranges[r++] = lo;
        ranges[r++] = lp.wild_body != 0 && hi >= 1 ? StateKey::kUnbounded : hi;
    }
    // The state (an op code or an executor state), the loop depth and
    // which loops began their running pass here ("no pass yet" is read as
    // "earlier") in one word; the next op; which loops have ranges.
    w[0] = (static_cast<u_i4>(state) & 0xFF) | depth << 8 | started << 12;
    w[1] = static_cast<u_i4>(c->pcx_pc - list);
    w[2] = static_cast<u_i4>(c->pcx_code_end - list);
    if (depth > 0) w[3] = ranged;
    // What each state reads besides the op (an op state reads its operands
    // again at pcx_pc).
    i4 form = -1;
    switch (state) {
    case ADU_PAT_ST_LIT:
    case ADU_PAT_ST_ENDLIT_CMP:
    case ADU_PAT_ST_FNDLIT:
    case ADU_PAT_ST_ENDLIT_WAIT:
        w[n++] = at(c->pcx_opnd);
        w[n++] = at(c->pcx_opnd_end);
        w[n++] = c->pcx_opnd_sub;
        w[n++] = c->pcx_len;
        break;
    default:
        if (state < ADU_PAT_ST_ANY || state > ADU_PAT_ST_LAST) break;
        form = (state - ADU_PAT_ST_ANY) % 7;
        w[n++] = at(c->pcx_opnd);
        w[n++] = at(c->pcx_opnd_end);
        w[n++] = c->pcx_len;
        w[n++] = c->pcx_base;
        // _N: exactly its count of characters left.
        if (form == 0) w[n++] = left(c->pcx_n);
        break;
    }
    k->words = n;
    for (u_i4 i = 0; i < r; ++i) w[n++] = ranges[i];
    k->tried = n;
    k->rank = 0;
    // Characters left: _N_W its count or more, _N_M up to its optional ones
    // more (more of which can take all fewer can).
    if (form == 3 || form == 5 || form == 6) {
        w[n++] = left(c->pcx_n);
        w[n++] = form == 3 ? StateKey::kUnbounded : left(c->pcx_n) + left(c->pcx_m);
        if (form != 6) ++k->tried;
        if (form != 3) k->rank = c->pcx_m > 0 ? static_cast<u_i4>(c->pcx_m) + 1 : 1;
    }
    k->n = n;
}

template <class M>
bool Executor<M>::member(const ADU_PAT_CONTEXT* c, i4 family, const Char& v) const {
    switch (family) {
    case 0:
        return true;
    case 1:
        return m_.in_list(v, c->pcx_opnd, c->pcx_opnd + c->pcx_len);
    case 2:
        return in_bitset(m_.number(v), c->pcx_base, c->pcx_len, c->pcx_opnd);
    case 3: {
        const u_i1* pos_end = c->pcx_opnd + c->pcx_base;
        const bool positive = c->pcx_base == 0 || m_.in_list(v, c->pcx_opnd, pos_end);
        return positive && !m_.in_list(v, pos_end, c->pcx_opnd + c->pcx_len);
    }
    case 4:
        return !in_bitset(m_.number(v), c->pcx_base, c->pcx_len, c->pcx_opnd);
    default:
        return false;
    }
}

// alloc_ctx: a free context, or a new one. A failed allocation is kept in
// the block and ends the evaluation.
ADU_PAT_CONTEXT* alloc_ctx(ADU_PAT_MATCH_BLOCK* mb) {
    if (ADU_PAT_CONTEXT* c = mb->pmb_free) {
        mb->pmb_free = c->pcx_next;
        return c;
    }
    STATUS st = OK;
    auto* c = static_cast<ADU_PAT_CONTEXT*>(QZMEreqmem(0, sizeof(ADU_PAT_CONTEXT), 0, &st));
    if (c == nullptr) {
        if (mb->pmb_alloc_status == OK) mb->pmb_alloc_status = st != OK ? st : E_AD9998_INTERNAL_ERROR;
        return nullptr;
    }
    return c;
}

// A fork's copy of a context: the loop levels it has entered, not those
// past them (each is set afresh when a loop is entered).
void copy_ctx(ADU_PAT_CONTEXT* to, const ADU_PAT_CONTEXT* from) {
    std::memcpy(static_cast<void*>(to), from, offsetof(ADU_PAT_CONTEXT, pcx_loop));
    for (u_i4 i = 0; i < from->pcx_depth && i < ADU_PAT_MAX_LOOPS; ++i) to->pcx_loop[i] = from->pcx_loop[i];
}

void push_run(ADU_PAT_MATCH_BLOCK* mb, ADU_PAT_CONTEXT* c) {
    c->pcx_next = mb->pmb_run;
    mb->pmb_run = c;
}

void push_free(ADU_PAT_MATCH_BLOCK* mb, ADU_PAT_CONTEXT* c) {
    c->pcx_next = mb->pmb_free;
    mb->pmb_free = c;
}

void append_waiting(ADU_PAT_MATCH_BLOCK* mb, ADU_PAT_CONTEXT* c) {
    c->pcx_next = nullptr;
    if (mb->pmb_waiting == nullptr)
        mb->pmb_waiting = c;
    else
        mb->pmb_waiting_tail->pcx_next = c;
    mb->pmb_waiting_tail = c;
}

// One more state at this place. The count of the evaluation is the most
// states one place held; it is tested against the limit when it reaches
// the process-wide high-water mark, and past the limit the evaluation is
// too complex.
template <class M>
void Executor<M>::count_state() {
    if (++states_here_ <= mb_->pmb_ctx_count) return;
    mb_->pmb_ctx_count = states_here_;
    if (states_here_ < static_cast<u_i4>(ADU_pat_cmplx_max)) return;
    ADU_pat_cmplx_max = static_cast<i4>(states_here_);
    if (states_here_ > static_cast<u_i4>(ADU_pat_cmplx_lim)) {
        mb_->pmb_flags |= PMB_TOO_COMPLEX;
        too_complex_ = true;
    }
}

// Files a context that waits past the frontier by its place.
template <class M>
void Executor<M>::enqueue(ADU_PAT_CONTEXT* c) {
    auto before = [](const ADU_PAT_CONTEXT* a, const ADU_PAT_CONTEXT* b) {
        return a->pcx_pos < b->pcx_pos || (a->pcx_pos == b->pcx_pos && a->pcx_sub < b->pcx_sub);
    };
    c->pcx_next = nullptr;
    if (at_front(c)) {
        push_run(mb_, c);
        return;
    }
    if (next_.head != nullptr && !before(c, next_.head) && !before(next_.head, c)) {
        next_.tail->pcx_next = c;
        next_.tail = c;
        return;
    }
    if (next_.head != nullptr ? before(c, next_.head) : later_ == nullptr || before(c, later_)) {
        if (next_.head != nullptr) {
            next_.tail->pcx_next = later_;
            later_ = next_.head;
        }
        next_ = {c, c};
        return;
    }
    ADU_PAT_CONTEXT** p = &later_;
    while (*p != nullptr && !before(c, *p)) p = &(*p)->pcx_next;
    c->pcx_next = *p;
    *p = c;
}

// The frontier moves to the nearest place a context waits at; false when
// none waits in this segment.
template <class M>
bool Executor<M>::next_front() {
    ADU_PAT_CONTEXT* group = next_.head;
    const ADU_PAT_CONTEXT* lead = group != nullptr ? group : later_;
    if (lead == nullptr) return false;
    front_ = lead->pcx_pos;
    front_sub_ = lead->pcx_sub;
    next_ = {};
    came_.clear();
    for (; group != nullptr; group = group->pcx_next) came_.push_back(group);
    for (; later_ != nullptr && at_front(later_); later_ = later_->pcx_next) came_.push_back(later_);
    admit_all();
    return true;
}

// The contexts that came to the frontier (came_, in their order) are taken
// there. One another of them can do all of (the same words, each range
// inside the other's) dies quietly first; then one whose state was met
// there dies quietly. A context about to read an op is remembered now and
// not again when it reads it.
template <class M>
void Executor<M>::admit_all() {
    const u_i4 h = static_cast<u_i4>(came_.size());
    if (!shared_ || h == 0) {
        for (ADU_PAT_CONTEXT* c : came_) push_run(mb_, c);
        return;
    }
    const u_i8 here = place(front_, front_sub_);
    count_place(here);
    if (came_keys_.size() < h) came_keys_.resize(h);
    for (u_i4 i = 0; i < h; ++i) {
        const ADU_PAT_CONTEXT* c = came_[i];
        if (c->pcx_state != ADU_PAT_ST_FRESH) state_key(c, here, &came_keys_[i]);
    }
    if (h > 1) drop_contained(h);
    for (u_i4 i = 0; i < h; ++i) {
        ADU_PAT_CONTEXT* c = came_[i];
        if (c == nullptr) continue;
        if (c->pcx_state != ADU_PAT_ST_FRESH && !remember(came_keys_[i])) {
            push_free(mb_, c);
            continue;
        }
        c->pcx_met = c->pcx_state == ADU_PAT_ST_NEXTOP ? 1 : 0;
        push_run(mb_, c);
    }
}

// Of the h contexts in came_ with their keys, those another contains go
// back to the free list (their entries become null); of contexts alike,
// the first stays. Each is compared with a bounded number of others, so
// that the comparing never outweighs the contexts compared.
template <class M>
void Executor<M>::drop_contained(u_i4 h) {
    constexpr u_i4 kNone = ~u_i4{0};
    // Groups of the same words, each a chain in the order they came: a
    // table of group heads by hash, open addressing; a group's head keeps
    // its tail and size. A context without ranges has only its equal to
    // meet, which the memory of states finds.
    u_i4 slots = 16;
    while (slots < 2 * h) slots *= 2;
    came_group_.assign(slots, kNone);
    came_next_.assign(3 * size_t{h}, kNone);   // next in chain, tail, size
    u_i4* const next = came_next_.data();
    u_i4* const tail = next + h;
    u_i4* const size = tail + h;
    auto same_words = [this](u_i4 a, u_i4 b) {
        const StateKey &x = came_keys_[a], &y = came_keys_[b];
        if (x.hash != y.hash || x.words != y.words) return false;
        for (u_i4 i = 0; i < x.words; ++i)
            if (x.w[i] != y.w[i]) return false;
        return true;
    };
    bool shared_words = false;
    for (u_i4 i = 0; i < h; ++i) {
        StateKey& k = came_keys_[i];
        if (came_[i]->pcx_state == ADU_PAT_ST_FRESH || k.n == k.words) continue;
        k.hash = words_hash(k.w, k.words);
        for (u_i4 s = static_cast<u_i4>(k.hash) & (slots - 1);; s = (s + 1) & (slots - 1)) {
            const u_i4 g = came_group_[s];
            if (g == kNone) {
                came_group_[s] = i;
                tail[i] = i;
                size[i] = 1;
                break;
            }
            if (!same_words(g, i)) continue;
            next[tail[g]] = i;
            tail[g] = i;
            ++size[g];
            shared_words = true;
            break;
        }
    }
    if (!shared_words) return;
    // The widest first (the ranges' lengths added up), then the ranges
    // in order, each low end up and each high end down; the first come
    // first among equals. A context another contains comes after it.
    auto width = [this](u_i4 a) {
        const StateKey& x = came_keys_[a];
        u_i8 sum = 0;
        for (u_i4 r = x.words; r < x.n; r += 2) sum += x.w[r + 1] - x.w[r];
        return sum;
    };
    auto ranges_before = [this](const std::pair<u_i8, u_i4>& pa, const std::pair<u_i8, u_i4>& pb) {
        if (pa.first != pb.first) return pa.first > pb.first;
        const StateKey &x = came_keys_[pa.second], &y = came_keys_[pb.second];
        for (u_i4 r = x.words; r < x.n; r += 2) {
            if (x.w[r] != y.w[r]) return x.w[r] < y.w[r];
            if (x.w[r + 1] != y.w[r + 1]) return x.w[r + 1] > y.w[r + 1];
        }
        return pa.second < pb.second;
    };
    auto contains = [this](u_i4 a, u_i4 b) {
        const StateKey &x = came_keys_[a], &y = came_keys_[b];
        for (u_i4 r = x.words; r < x.n; r += 2)
            if (x.w[r] > y.w[r] || x.w[r + 1] < y.w[r + 1]) return false;
        return true;
    };
    constexpr size_t kMostCompared = 256;
    for (u_i4 g = 0; g < h; ++g) {
        if (tail[g] == kNone || size[g] < 2) continue;   // not a group's head, or alone
        came_members_.clear();
        for (u_i4 i = g; i != kNone; i = next[i]) came_members_.emplace_back(width(i), i);
        std::sort(came_members_.begin(), came_members_.end(), ranges_before);
        // Each in turn against the wide ones kept before it (a point can
        // contain only its equal, the one just before it), at most
        // kMostCompared of them, the widest.
        came_wide_.clear();
        for (size_t m = 0; m < came_members_.size(); ++m) {
            const u_i4 a = came_members_[m].second;
            bool inside = m > 0 && contains(came_members_[m - 1].second, a) && contains(a, came_members_[m - 1].second);
            for (size_t i = 0; !inside && i < came_wide_.size(); ++i) inside = contains(came_wide_[i], a);
            if (inside) {
                push_free(mb_, came_[a]);
                came_[a] = nullptr;
            } else if (came_wide_.size() < kMostCompared && came_members_[m].first > 0) {
                came_wide_.push_back(a);
            }
        }
    }
}

// The contexts past the frontier go back to the free list (the evaluation
// ends).
template <class M>
void Executor<M>::release_ahead() {
    for (ADU_PAT_CONTEXT* list : {next_.head, later_}) {
        while (ADU_PAT_CONTEXT* c = list) {
            list = c->pcx_next;
            push_free(mb_, c);
        }
    }
    next_ = {};
    later_ = nullptr;
}

// A fork at the frontier into a repetition's continuation whose state was
// met there is not made (nullptr, as when no context could be had); a fork
// to the next op is checked when it reads it, and a fork past the
// frontier when the frontier reaches it.
template <class M>
ADU_PAT_CONTEXT* Executor<M>::fork(const ADU_PAT_CONTEXT* c, i4 state) {
    ADU_PAT_CONTEXT* f = alloc_ctx(mb_);
    if (f == nullptr) return nullptr;
    copy_ctx(f, c);
    f->pcx_state = state;
    f->pcx_met = 0;
    shared_ = true;
    if (!at_front(f)) {
        enqueue(f);
    } else if (state != ADU_PAT_ST_NEXTOP && !first_visit(f)) {
        push_free(mb_, f);
        return nullptr;
    } else {
        push_run(mb_, f);
    }
    return f;
}

// PAT_CASE n (FORKN): one context per alternative but the last, which the
// running context takes. False when an allocation failed.
template <class M>
bool Executor<M>::fork_alternatives(ADU_PAT_CONTEXT* c) {
    i4 n = 0;
    c->pcx_pc += adu_pat_pkget(c->pcx_pc, &n);
    for (i4 i = 0; i < n; ++i) {
        ADU_PAT_CONTEXT* f = alloc_ctx(mb_);
        if (f == nullptr) return false;
        i4 label = 0;
        const u_i1* after = c->pcx_pc + 1;
        after += adu_pat_pkget(after, &label);
        copy_ctx(f, c);
        f->pcx_pc = after;
        f->pcx_state = ADU_PAT_ST_NEXTOP;
        f->pcx_met = 0;
        push_run(mb_, f);
        shared_ = true;
        c->pcx_pc = after + label;
    }
    return true;
}

template <class M>
Outcome Executor<M>::run_ctx(ADU_PAT_CONTEXT* c) {
    const u_i1* const seg_start = mb_->pmb_seg_start;
    const u_i1* const seg_end = mb_->pmb_seg_end;
    if (c->pcx_state == ADU_PAT_ST_FRESH) {
        c->pcx_pos = seg_start;
        c->pcx_sub = 0;
        c->pcx_state = ADU_PAT_ST_NEXTOP;
    }
    const u_i1*& pos = c->pcx_pos;
    u_i1& sub = c->pcx_sub;
    yield_ = false;

    // Needing a character at the segment's end: park, or at the value's
    // end die.
    Char ch{};
    auto need_char = [&]() -> bool {
        if (pos != read_pos_ || sub != read_sub_) {
            read_ok_ = m_.value(pos, sub, seg_end, &read_);
            read_pos_ = pos;
            read_sub_ = sub;
        }
        ch = read_;
        return read_ok_;
    };
    auto step = [&]() {
        pos = ch.next;
        sub = ch.next_sub;
        moved(c);
    };
    auto park = [&]() { return Outcome::park; };   // resumes at the next segment's start
    auto starved = [&]() { return value_end() ? die(-1) : park(); };

    for (;;) {
        // Past the frontier the context waits for the others; nothing it
        // does there is remembered before the frontier reaches it.
        if (yield_) return Outcome::advance;
        if (too_complex_) return Outcome::complex;
        ++mb_->pmb_steps;
        const i4 state = c->pcx_state;
        if (state == ADU_PAT_ST_NEXTOP) {
            // Met before: that context runs the rest (quietly, so the
            // result value stays the one a real death left). A context
            // that was always alone meets nobody; its op reads are
            // counted all the same, so that a list looping in place ends.
            if (c->pcx_met != 0) {
                c->pcx_met = 0;   // remembered when it came here
            } else if (shared_) {
                if (!first_visit(c)) return Outcome::die;
            } else {
                count_place(place(pos, sub));
                count_state();
            }
            if (too_complex_) return Outcome::complex;
            if (c->pcx_pc >= c->pcx_code_end) {
                c->pcx_state = PAT_FINAL;
                continue;
            }
            // Codes 0 and 1 are also the fresh and next-op states: PAT_NOP
            // and PAT_CASE run as they are read.
            const u_i1 op = *c->pcx_pc++;
            if (op == PAT_CASE && !fork_alternatives(c)) return Outcome::error;
            if (op != PAT_NOP && op != PAT_CASE) c->pcx_state = op;
            continue;
        }
        if (state > ADU_PAT_ST_LAST || state < 0) return Outcome::match;

        // Character families: ops 23..52 and repetition states 59..93.
        if ((state >= PAT_ANY_1 && state <= PAT_NBSET_N_M) || state >= ADU_PAT_ST_ANY) {
            const bool rep = state >= ADU_PAT_ST_ANY;
            const i4 family = rep ? (state - ADU_PAT_ST_ANY) / 7 : (state - PAT_ANY_1) / 6;
            const i4 form = rep ? (state - ADU_PAT_ST_ANY) % 7 : (state - PAT_ANY_1) % 6;
            const i4 b = kFamilies[family].state;
            // Takes one member character: 1 taken, 0 none here (park or
            // die), -1 not a member.
            auto take = [&]() -> i4 {
                if (!need_char()) return 0;
                if (!member(c, family, ch)) return -1;
                step();
                return 1;
            };
            if (!rep) {
                // First execution (or resumption of a _1 form): read N, M
                // and the class operand at pcx_pc.
                const u_i1* p = c->pcx_pc;
                i4 n = 0, m = 0;
                const ADU_PAT_OPDESC& d = opcodes[state];
                if (d.has_n == PAT_YES) p += adu_pat_pkget(p, &n);
                if (d.has_m == PAT_YES) p += adu_pat_pkget(p, &m);
                load_class(c, family, p);
                switch (form) {
                case 0:   // _1
                case 3: {  // _1_W
                    const i4 t = take();
                    if (t == 0) return starved();
                    if (t < 0) return die(-1);
                    c->pcx_pc = c->pcx_opnd_end;
                    if (form == 3 && fork(c, b + 2) == nullptr && mb_->pmb_alloc_status) return Outcome::error;
                    c->pcx_state = ADU_PAT_ST_NEXTOP;
                    continue;
                }
                case 1:   // _N
                    c->pcx_n = n;
                    c->pcx_state = b;
                    continue;
                case 2:   // _0_W
                    c->pcx_pc = c->pcx_opnd_end;
                    if (fork(c, b + 1) == nullptr && mb_->pmb_alloc_status) return Outcome::error;
                    c->pcx_state = ADU_PAT_ST_NEXTOP;
                    continue;
                case 4:   // _N_W
                    c->pcx_n = n;
                    c->pcx_state = b + 3;
                    continue;
                default:  // _N_M
                    c->pcx_n = n;
                    c->pcx_m = m;
                    c->pcx_state = b + 5;
                    continue;
                }
            }
            switch (state - b) {
            case 0:   // _N, _N_W, _N_M taking their N characters
            case 3:
            case 5:
                while (c->pcx_n > 0) {
                    const i4 t = take();
                    if (t == 0) return starved();
                    if (t < 0) return die(-1);
                    --c->pcx_n;
                    if (yield_) return Outcome::advance;
                }
                c->pcx_pc = c->pcx_opnd_end;
                if (state - b == 3) {
                    if (fork(c, b + 4) == nullptr && mb_->pmb_alloc_status) return Outcome::error;
                } else if (state - b == 5 && c->pcx_m > 0) {
                    --c->pcx_m;
                    const bool forked = fork(c, b + 6) != nullptr;
                    ++c->pcx_m;
                    if (!forked && mb_->pmb_alloc_status) return Outcome::error;
                }
                c->pcx_state = ADU_PAT_ST_NEXTOP;
                continue;
            default: {  // continuations b+1, b+2, b+4, b+6
                const i4 t = take();
                if (t == 0) {
                    if (!value_end()) return park();
                    if (state - b == 2 || state - b == 4) {
                        c->pcx_pc = c->pcx_opnd_end;
                        c->pcx_state = ADU_PAT_ST_NEXTOP;
                        continue;
                    }
                    return die(-1);
                }
                if (t < 0) return die(-1);
                c->pcx_pc = c->pcx_opnd_end;
                if (state - b != 6) {
                    if (fork(c, state) == nullptr && mb_->pmb_alloc_status) return Outcome::error;
                } else if (c->pcx_m > 0) {
                    --c->pcx_m;
                    if (fork(c, state) == nullptr && mb_->pmb_alloc_status) return Outcome::error;
                }
                c->pcx_state = ADU_PAT_ST_NEXTOP;
                continue;
            }
            }
        }

        switch (state) {
        case PAT_BUGCHK:
        case PAT_BOM:
        case PAT_EOM:
        case PAT_BOW:
        case PAT_EOW:
        case PAT_BEGIN:
        case PAT_END:
            c->pcx_state = ADU_PAT_ST_NEXTOP;
            continue;
        case PAT_TRACE:
            if (ADU_pat_debug & 1)
                mb_->pmb_flags |= PMB_TRACE;
            else
                mb_->pmb_flags &= static_cast<u_i1>(~PMB_TRACE);
            c->pcx_state = ADU_PAT_ST_NEXTOP;
            continue;
        case PAT_NOTRACE:
            mb_->pmb_flags &= static_cast<u_i1>(~PMB_TRACE);
            c->pcx_state = ADU_PAT_ST_NEXTOP;
            continue;
        case PAT_LABEL:
        case PAT_JUMP: {
            i4 label = 0;
            c->pcx_pc += adu_pat_pkget(c->pcx_pc, &label);
            if (state == PAT_JUMP) c->pcx_pc += label;
            c->pcx_state = ADU_PAT_ST_NEXTOP;
            continue;
        }
        case PAT_FOR_N_M: {
            i4 n = 0, m = 0, label = 0;
            c->pcx_pc += adu_pat_pkget(c->pcx_pc, &n);
            c->pcx_pc += adu_pat_pkget(c->pcx_pc, &m);
            c->pcx_pc += adu_pat_pkget(c->pcx_pc, &label);
            if (c->pcx_depth >= ADU_PAT_MAX_LOOPS) return fail(__LINE__, "pat loop depth");
            auto& lp = c->pcx_loop[c->pcx_depth++];
            lp.due = n;
            lp.optional = m;
            lp.pass_start = kNoPassYet;
            lp.wild_body = label >= 0 && label <= c->pcx_code_end - c->pcx_pc &&
                                   swallows_passes(c->pcx_pc, c->pcx_pc + label)
                               ? 1
                               : 0;
            lp.ranged = m > 0 || lp.wild_body != 0 ? 1 : 0;
            c->pcx_pc += label;
            c->pcx_state = ADU_PAT_ST_NEXTOP;
            continue;
        }
        case PAT_NEXT:
        case PAT_NEXT_W: {
            i4 label = 0;
            c->pcx_pc += adu_pat_pkget(c->pcx_pc, &label);
            if (c->pcx_depth == 0) return fail(__LINE__, "pat loop depth");
            auto& lp = c->pcx_loop[c->pcx_depth - 1];
            const u_i8 here = place(pos, sub);
            if (lp.due > 0) {
                --lp.due;
                lp.pass_start = here;
                c->pcx_pc += label;
                c->pcx_state = ADU_PAT_ST_NEXTOP;
                continue;
            }
            // A pass that consumed nothing forks no further pass: it would
            // only repeat itself at the same place.
            const bool more = state == PAT_NEXT_W || lp.optional > 0;
            if (more && (lp.pass_start == kNoPassYet || here != lp.pass_start)) {
                if (state == PAT_NEXT) --lp.optional;
                const u_i8 saved = lp.pass_start;
                lp.pass_start = here;
                ADU_PAT_CONTEXT* f = fork(c, ADU_PAT_ST_NEXTOP);
                lp.pass_start = saved;
                if (f != nullptr) f->pcx_pc += label;
                else if (mb_->pmb_alloc_status) return Outcome::error;
            }
            --c->pcx_depth;
            c->pcx_state = ADU_PAT_ST_NEXTOP;
            continue;
        }
        case PAT_COMMENT: {
            i4 len = 0;
            c->pcx_pc += adu_pat_pkget(c->pcx_pc, &len);
            c->pcx_pc += len;
            c->pcx_state = ADU_PAT_ST_NEXTOP;
            continue;
        }
        case PAT_FINAL:
            if (!need_char()) {
                if (value_end()) return Outcome::match;
                return park();
            }
            return die(1);
        case PAT_MATCH:
            return Outcome::match;
        case PAT_NOMATCH:
            return die(1);
        case PAT_BOS:
            if (tstPAT_BOS(c, pos) && sub == 0) {
                c->pcx_state = ADU_PAT_ST_NEXTOP;
                continue;
            }
            return die(-1);
        case PAT_EOS:
            // No character left in this segment: the end only where the
            // value ends; before that the next segment decides (it may be
            // empty, or hold only ignorable bytes).
            if (!need_char()) {
                if (!value_end()) return park();
                c->pcx_state = ADU_PAT_ST_NEXTOP;
                continue;
            }
            return die(-1);
        case PAT_LIT:
        case PAT_FNDLIT:
        case PAT_ENDLIT: {
            i4 len = 0;
            const u_i1* s = c->pcx_pc + adu_pat_pkget(c->pcx_pc, &len);
            c->pcx_opnd = s;
            c->pcx_opnd_end = s + len;
            c->pcx_len = static_cast<u_i4>(len);
            c->pcx_opnd_sub = 0;
            c->pcx_pc = c->pcx_opnd_end;
            const i8 n = len;
            // The collated executor has no end literal (its compiler never
            // writes one).
            if (state == PAT_ENDLIT && !M::kEndLit) return die(-1);
            if (state == PAT_ENDLIT) {
                c->pcx_state = ADU_PAT_ST_ENDLIT_WAIT;
                continue;
            }
            // Whole runs compare at once in the segment that ends the value,
            // by a context alone (with others it steps with them).
            if (!value_end() || !M::kWholeRuns || !lone()) {
                c->pcx_state = state == PAT_LIT ? ADU_PAT_ST_LIT : ADU_PAT_ST_FNDLIT;
                continue;
            }
            if (state == PAT_LIT) {
                if (seg_end - pos < n) return die(-1);
                if (std::memcmp(pos, s, static_cast<size_t>(n)) != 0) return die(1);
                pos += n;
                moved(c);
                c->pcx_state = ADU_PAT_ST_NEXTOP;
                continue;
            }
            for (const u_i1* q = pos; seg_end - q >= n; q += m_.size(q, seg_end)) {
                if (std::memcmp(q, s, static_cast<size_t>(n)) == 0) {
                    pos = q + n;
                    moved(c);
                    c->pcx_state = ADU_PAT_ST_NEXTOP;
                    break;
                }
            }
            if (c->pcx_state == ADU_PAT_ST_NEXTOP) continue;
            return die(-1);
        }
        case ADU_PAT_ST_LIT:
        case ADU_PAT_ST_ENDLIT_CMP:
            for (Char p{}; m_.pattern(c->pcx_opnd, c->pcx_opnd_sub, c->pcx_opnd_end, &p);) {
                if (!need_char()) return starved();
                if (const i4 d = m_.cmp(ch, p); d != 0) return die(d);
                step();
                c->pcx_opnd = p.next;
                c->pcx_opnd_sub = p.next_sub;
                if (yield_) return Outcome::advance;
            }
            c->pcx_state = ADU_PAT_ST_NEXTOP;
            continue;
        case ADU_PAT_ST_FNDLIT: {
            const u_i1* const s = c->pcx_opnd_end - c->pcx_len;
            for (Char p{}; m_.pattern(c->pcx_opnd, c->pcx_opnd_sub, c->pcx_opnd_end, &p);) {
                if (!need_char()) return starved();
                if (m_.cmp(ch, p) == 0) {
                    step();
                    c->pcx_opnd = p.next;
                    c->pcx_opnd_sub = p.next_sub;
                    if (yield_) return Outcome::advance;
                    continue;
                }
                if (c->pcx_opnd == s && c->pcx_opnd_sub == 0) {
                    step();
                    if (yield_) return Outcome::advance;
                    continue;
                }
                // k characters matched: restart at the longest proper
                // suffix of them that is also a prefix of s, comparing the
                // same value character again.
                m_.restart(s, c->pcx_opnd_end, &c->pcx_opnd, &c->pcx_opnd_sub);
            }
            c->pcx_state = ADU_PAT_ST_NEXTOP;
            continue;
        }
        case ADU_PAT_ST_ENDLIT_WAIT: {
            if (!M::kEndLit) return die(-1);
            const i8 n = c->pcx_len;
            // Bytes from the segment's start to the value's end: exact in
            // the last segment, from the data access's counts before it.
            const i8 r = value_end() ? seg_end - seg_start
                                     : static_cast<i8>(pda_->pda_value_len) - static_cast<i8>(pda_->pda_offset);
            if (r < (pos - seg_start) + n) return die(-1);
            if (!value_end() && r > n + (pda_->pda_under.db_length - 2)) return park();
            const u_i1* q = seg_start + (r - n);
            if (value_end()) {
                if (std::memcmp(q, c->pcx_opnd, static_cast<size_t>(n)) == 0) return Outcome::match;
                return die(1);
            }
            if (q > seg_end) return park();
            pos = q;
            moved(c);
            c->pcx_state = ADU_PAT_ST_ENDLIT_CMP;
            continue;
        }
        default:
            return fail(__LINE__, "pat state");
        }
    }
}

template <class M>
DB_STATUS Executor<M>::run(i4* result) {
    for (;;) {
        mb_->pmb_run = mb_->pmb_waiting;
        mb_->pmb_waiting = mb_->pmb_waiting_tail = nullptr;
        if (mb_->pmb_run == nullptr) break;
        if (const DB_STATUS st = adu_patda_get(pda_); st != E_DB_OK) return st;
        // Parked contexts resume at the new segment's first character, the
        // frontier; places are counted afresh (a segment may lie where the
        // last one lay).
        ADU_PAT_CONTEXT* group = mb_->pmb_run;
        mb_->pmb_run = nullptr;
        if (group->pcx_next != nullptr) shared_ = true;
        front_ = mb_->pmb_seg_start;
        front_sub_ = 0;
        counted_at_ = kNoPlace;
        read_pos_ = nullptr;
        came_.clear();
        for (; group != nullptr; group = group->pcx_next) {
            group->pcx_pos = mb_->pmb_seg_start;
            group->pcx_sub = 0;
            came_.push_back(group);
        }
        admit_all();
        for (;;) {
            if (too_complex_) {
                // The evaluation ends here: its answer is the error.
                release_ahead();
                *result = 1;
                return E_DB_OK;
            }
            ADU_PAT_CONTEXT* c = mb_->pmb_run;
            if (c == nullptr) {
                if (!next_front()) break;
                continue;
            }
            mb_->pmb_run = c->pcx_next;
            switch (run_ctx(c)) {
            case Outcome::match:
                push_free(mb_, c);   // back on a list, so that it is freed
                release_ahead();
                *result = 0;
                return E_DB_OK;
            case Outcome::die:
            case Outcome::complex:
                push_free(mb_, c);
                break;
            case Outcome::park:
                append_waiting(mb_, c);
                break;
            case Outcome::advance:
                enqueue(c);
                break;
            case Outcome::error:
                push_free(mb_, c);
                release_ahead();
                if (error_ != E_DB_OK) return error_;
                return aduErrorFcn(pda_->pda_session, static_cast<i4>(mb_->pmb_alloc_status), kFile, __LINE__, 0);
            }
        }
    }
    *result = died_;
    return E_DB_OK;
}

}  // namespace

namespace {
template <class M>
DB_STATUS execute(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result, M model = M{}) {
    *result = 1;
    return Executor<M>(pmb, pda, model).run(result);
}
}  // namespace

DB_STATUS adu_pat_execute(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result) {
    return execute<RunModel<ByteModel>>(pmb, pda, result);
}
DB_STATUS adu_pat_execute_utf8(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result) {
    return execute<RunModel<Utf8Model>>(pmb, pda, result);
}
DB_STATUS adu_pat_execute_uni(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result) {
    return execute<RunModel<UnitsModel>>(pmb, pda, result);
}
DB_STATUS adu_pat_execute_uniCE(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result) {
    return execute<RunModel<ElementModel>>(pmb, pda, result);
}
DB_STATUS adu_pat_execute_col(ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_DATA_ACCESS* pda, i4* result) {
    *result = 1;
    const ADU_LOCAL_COLL_TABLE* t = pda->pda_session != nullptr ? pda->pda_session->scb_local_collation : nullptr;
    // A stored collated list in a session without a table has no weights
    // to be read by.
    if (t == nullptr) return aduErrorFcn(pda->pda_session, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    return execute<CollModel>(pmb, pda, result, CollModel(t));
}

DB_STATUS adu_patcomp_set_pats(ADU_PAT_MATCH_BLOCK* pmb) {
    u_i2* list = pmb->pmb_pattern;
    const i4 words = list[ADU_PAT_W_LENGTH];
    const i4 count = list[ADU_PAT_W_COUNT];
    if (count == 0 || words <= ADU_PAT_HDR_WORDS) return E_DB_OK;
    // The tail of pmb_waiting, which the executors append to.
    ADU_PAT_CONTEXT* tail = pmb->pmb_waiting;
    while (tail && tail->pcx_next) tail = tail->pcx_next;
    i4 at = ADU_PAT_HDR_WORDS;
    for (i4 i = 0; i < count && at < words; ++i) {
        const i4 len = list[at];
        ADU_PAT_CONTEXT* c = pmb->pmb_free;
        if (c != nullptr) {
            pmb->pmb_free = c->pcx_next;
        } else {
            STATUS st = OK;
            c = static_cast<ADU_PAT_CONTEXT*>(QZMEreqmem(0, sizeof(ADU_PAT_CONTEXT), 0, &st));
            if (c == nullptr) return static_cast<DB_STATUS>(st != OK ? st : E_AD9998_INTERNAL_ERROR);
        }
        std::memset(static_cast<void*>(c), 0, sizeof *c);
        c->pcx_owner = pmb;
        c->pcx_pc = reinterpret_cast<const u_i1*>(list + at + 1);
        c->pcx_code_end = reinterpret_cast<const u_i1*>(list + at + len);
        c->pcx_state = ADU_PAT_ST_FRESH;
        if (tail)
            tail->pcx_next = c;
        else
            pmb->pmb_waiting = c;
        tail = c;
        pmb->pmb_waiting_tail = c;
        at += len > 0 ? len : 1;
    }
    return E_DB_OK;
}

void adu_patcomp_free(ADU_PAT_MATCH_BLOCK* pmb) {
    if (pmb == nullptr) return;
    auto inline_ctx = [&](const ADU_PAT_CONTEXT* c) {
        return c >= pmb->pmb_inline && c < pmb->pmb_inline + pmb->pmb_inline_count;
    };
    for (ADU_PAT_CONTEXT** head : {&pmb->pmb_run, &pmb->pmb_waiting, &pmb->pmb_free}) {
        while (ADU_PAT_CONTEXT* c = *head) {
            *head = c->pcx_next;
            if (!inline_ctx(c)) MEfree(c);
        }
    }
    pmb->pmb_waiting_tail = nullptr;
    for (void** p : {&pmb->pmb_set_buffer, reinterpret_cast<void**>(&pmb->pmb_debug_in),
                     reinterpret_cast<void**>(&pmb->pmb_debug_out)}) {
        if (*p) MEfree(*p);
        *p = nullptr;
    }
}

bool tstPAT_BOS(const ADU_PAT_CONTEXT* c, const u_i1* pos) {
    const ADU_PAT_MATCH_BLOCK* mb = c->pcx_owner;
    return (mb->pmb_flags & PMB_VALUE_START) && pos == mb->pmb_seg_start;
}
bool tstPAT_EOS(const ADU_PAT_CONTEXT* c, const u_i1* pos) {
    const ADU_PAT_MATCH_BLOCK* mb = c->pcx_owner;
    return (mb->pmb_flags & PMB_VALUE_END) && pos == mb->pmb_seg_end;
}
bool tstPAT_BOW(const ADU_PAT_CONTEXT*, const u_i1*) { return true; }
bool tstPAT_EOW(const ADU_PAT_CONTEXT*, const u_i1*) { return true; }
bool tstPAT_BEGIN(const ADU_PAT_CONTEXT*, const u_i1*) { return true; }
bool tstPAT_END(const ADU_PAT_CONTEXT*, const u_i1*) { return true; }
void actPAT_BUGCHK(ADU_PAT_CONTEXT*) {}
void actPAT_BOM(ADU_PAT_CONTEXT*) {}
void actPAT_EOM(ADU_PAT_CONTEXT*) {}
