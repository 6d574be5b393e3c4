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
// ops with their counts unrolled) times the value's characters. The
// states met at one place are the complexity count; past the limit the
// evaluation ends at once, too complex. A context alone runs on by
// itself, comparing whole literals in the segment that ends the value.
#include <algorithm>
#include <cstring>
#include <initializer_list>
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
// failed, moved past the frontier (it waits for the others), the
// evaluation is too complex, or held before taking a character until
// every state at the frontier is known.
enum class Outcome { die, park, match, error, advance, complex, hold };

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
    // True when the key is new, or met only at lower ranks (either way now
    // remembered at this rank).
    bool add(const u_i4* key, u_i4 n, u_i4 rank) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        const u_i8 h = hash(key, n);
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& sl = slots_[i];
            if (sl.gen != gen_) {
                sl = {h, static_cast<u_i4>(words_.size() + 1), gen_};
                words_.push_back(n);
                words_.insert(words_.end(), key, key + n);
                words_.push_back(rank);
                ++used_;
                return true;
            }
            if (sl.hash == h && words_[sl.at - 1] == n && std::memcmp(&words_[sl.at], key, 4 * size_t{n}) == 0) {
                u_i4& best = words_[sl.at + n];
                if (rank <= best) return false;
                best = rank;
                return true;
            }
        }
    }
    void clear() {
        words_.clear();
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
    std::vector<u_i4> words_;
    std::vector<Slot> slots_;
    size_t used_ = 0;
    u_i4 gen_ = 1;

    static u_i8 hash(const u_i4* key, u_i4 n) {
        u_i8 h = 0xCBF29CE484222325ull ^ n;
        for (u_i4 i = 0; i < n; ++i) h = (h ^ key[i]) * 0x100000001B3ull;
        return h ^ (h >> 29);
    }
    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot& sl : old) {
            if (sl.gen != gen_) continue;
            size_t i = sl.hash & mask;
            while (slots_[i].gen == gen_) i = (i + 1) & mask;
            slots_[i] = sl;
        }
    }
};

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

    // What tells the future of a context at its place: exact words (the
    // state, the next op, what the state reads of the operands, each
    // loop's pass start only as here or not) and ranges [lo, hi] of what
    // is left to take: each loop's passes, then a counted class op's
    // characters. Of two contexts with the same words, the one whose
    // ranges all contain the other's can do all the other can.
    struct StateKey {
        static constexpr u_i4 kUnbounded = ~u_i4{0};
        u_i4 words[12 + ADU_PAT_MAX_LOOPS];
        u_i4 n = 0;
        u_i4 ranges[2 * (ADU_PAT_MAX_LOOPS + 1)];
        u_i4 loop_words = 0;   // the loops' ranges, before the class op's
        u_i4 range_words = 0;
        i4 form = -1;          // the class op's repetition form, -1 for none
        u_i4 count = 0;        // its characters still due
        u_i4 rank = 0;         // its optional repetitions left plus 1 (0: none)
    };
    void state_key(const ADU_PAT_CONTEXT* c, StateKey* k) const;
    // False when context c's state is one already met at its place, which
    // is the frontier: the words, the loops' ranges and the class op's
    // count alike, at a rank no lower.
    bool first_visit(const ADU_PAT_CONTEXT* c) {
        count_place(c->pcx_pos, c->pcx_sub);
        StateKey k;
        state_key(c, &k);
        u_i4 key[sizeof k.words / 4 + sizeof k.ranges / 4 + 1];
        std::memcpy(key, k.words, 4 * size_t{k.n});
        std::memcpy(key + k.n, k.ranges, 4 * size_t{k.loop_words});
        u_i4 n = k.n + k.loop_words;
        if (k.form == 0 || k.form == 3 || k.form == 5) key[n++] = k.count;
        if (!tried_.add(key, n, k.rank)) return false;
        count_state();
        return true;
    }
    // The contexts held at the frontier, in the order they came.
    Queue held_;
    // Working space of release_held.
    std::vector<StateKey> held_keys_;
    std::vector<ADU_PAT_CONTEXT*> held_ctx_;
    std::vector<u_i4> held_order_;
    void release_held();
    // Starts the count (and the memory) afresh where the place changes.
    void count_place(const u_i1* pos, u_i1 sub) {
        const u_i8 here = place(pos, sub);
        if (here == counted_at_) return;
        counted_at_ = here;
        states_here_ = 0;
        tried_.clear();
    }
    void count_state();

    bool lone() const {
        return mb_->pmb_run == nullptr && next_.head == nullptr && later_ == nullptr && held_.head == nullptr;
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
    void admit(ADU_PAT_CONTEXT* c);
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
void Executor<M>::state_key(const ADU_PAT_CONTEXT* c, StateKey* k) const {
    const auto* list = reinterpret_cast<const u_i1*>(mb_->pmb_pattern);
    auto at = [list](const u_i1* p) { return p == nullptr ? ~u_i4{0} : static_cast<u_i4>(p - list); };
    auto range = [k](i8 lo, i8 hi) {
        lo = std::clamp<i8>(lo, 0, StateKey::kUnbounded - 1);
        hi = std::clamp<i8>(hi, lo, StateKey::kUnbounded);
        k->ranges[k->range_words++] = static_cast<u_i4>(lo);
        k->ranges[k->range_words++] = static_cast<u_i4>(hi);
    };
    const i4 state = c->pcx_state;
    u_i4* key = k->words;
    u_i4& n = k->n;
    key[n++] = static_cast<u_i4>(state);
    key[n++] = at(c->pcx_pc);
    key[n++] = at(c->pcx_code_end);
    key[n++] = c->pcx_depth;
    const u_i8 here = place(c->pcx_pos, c->pcx_sub);
    for (u_i4 i = 0; i < c->pcx_depth && i < ADU_PAT_MAX_LOOPS; ++i) {
        const auto& lp = c->pcx_loop[i];
        key[n++] = lp.pass_start == here ? 1 : 0;   // "no pass yet" is read as "earlier"
        // Passes left: from `due` to `due` + `optional` (a loop that
        // repeats without end never spends its optional ones, so this
        // is what it must do and a part of what it may). A body that
        // begins with a run of any characters swallows what further
        // passes would take: once one pass or more may be left, any
        // number may.
        const i8 lo = std::max<i4>(0, lp.due), hi = lo + std::max<i4>(0, lp.optional);
        range(lo, lp.wild_body != 0 && hi >= 1 ? StateKey::kUnbounded : hi);
    }
    k->loop_words = k->range_words;
    // What each state reads besides the op (an op state reads its operands
    // again at pcx_pc).
    switch (state) {
    case ADU_PAT_ST_LIT:
    case ADU_PAT_ST_ENDLIT_CMP:
    case ADU_PAT_ST_FNDLIT:
    case ADU_PAT_ST_ENDLIT_WAIT:
        key[n++] = at(c->pcx_opnd);
        key[n++] = at(c->pcx_opnd_end);
        key[n++] = c->pcx_opnd_sub;
        key[n++] = c->pcx_len;
        return;
    default:
        break;
    }
    if (state < ADU_PAT_ST_ANY || state > ADU_PAT_ST_LAST) return;
    const i4 form = (state - ADU_PAT_ST_ANY) % 7;
    key[n++] = at(c->pcx_opnd);
    key[n++] = at(c->pcx_opnd_end);
    key[n++] = c->pcx_len;
    key[n++] = c->pcx_base;
    k->form = form;
    k->count = static_cast<u_i4>(c->pcx_n);
    // Characters left: _N exactly its count, _N_W its count or more, _N_M
    // up to its optional ones more (more of which can take all fewer can).
    if (form == 0) range(c->pcx_n, c->pcx_n);
    if (form == 3) range(c->pcx_n, StateKey::kUnbounded);
    if (form == 5 || form == 6) {
        range(c->pcx_n, static_cast<i8>(c->pcx_n) + std::max<i4>(0, c->pcx_m));
        k->rank = c->pcx_m > 0 ? static_cast<u_i4>(c->pcx_m) + 1 : 1;
    }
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

// A context taken to the frontier: one whose state was met there dies
// quietly (a context about to read an op is checked when it reads it).
template <class M>
void Executor<M>::admit(ADU_PAT_CONTEXT* c) {
    const i4 state = c->pcx_state;
    if (!shared_ || state == ADU_PAT_ST_NEXTOP || state == ADU_PAT_ST_FRESH || first_visit(c))
        push_run(mb_, c);
    else
        push_free(mb_, c);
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
    while (ADU_PAT_CONTEXT* c = group) {
        group = c->pcx_next;
        admit(c);
    }
    while (later_ != nullptr && at_front(later_)) {
        ADU_PAT_CONTEXT* c = later_;
        later_ = c->pcx_next;
        admit(c);
    }
    return true;
}

// The contexts past the frontier go back to the free list (the evaluation
// ends).
template <class M>
void Executor<M>::release_ahead() {
    for (ADU_PAT_CONTEXT* list : {next_.head, later_, held_.head}) {
        while (ADU_PAT_CONTEXT* c = list) {
            list = c->pcx_next;
            push_free(mb_, c);
        }
    }
    next_ = {};
    later_ = nullptr;
    held_ = {};
}

// Every state at the frontier is known: of the contexts held there before
// taking a character, one that another can do all of (the same words,
// each range inside the other's) dies quietly, and the rest take their
// characters. Held contexts with the same words are compared pairwise, as
// long as there are not so many that the comparing would outweigh them.
template <class M>
void Executor<M>::release_held() {
    held_ctx_.clear();
    held_order_.clear();
    for (ADU_PAT_CONTEXT* c = held_.head; c != nullptr; c = c->pcx_next) held_ctx_.push_back(c);
    held_ = {};
    const u_i4 h = static_cast<u_i4>(held_ctx_.size());
    if (held_keys_.size() < h) held_keys_.resize(h);
    for (u_i4 i = 0; i < h; ++i) {
        held_keys_[i] = StateKey{};
        state_key(held_ctx_[i], &held_keys_[i]);
        held_order_.push_back(i);
    }
    auto same_words = [this](u_i4 a, u_i4 b) {
        const StateKey &x = held_keys_[a], &y = held_keys_[b];
        return x.n == y.n && std::memcmp(x.words, y.words, 4 * size_t{x.n}) == 0;
    };
    std::sort(held_order_.begin(), held_order_.end(), [this](u_i4 a, u_i4 b) {
        const StateKey &x = held_keys_[a], &y = held_keys_[b];
        if (x.n != y.n) return x.n < y.n;
        if (const int r = std::memcmp(x.words, y.words, 4 * size_t{x.n}); r != 0) return r < 0;
        return a < b;
    });
    // Whether the ranges of a contain those of b (the same words give the
    // same number of ranges).
    auto contains = [this](u_i4 a, u_i4 b) {
        const StateKey &x = held_keys_[a], &y = held_keys_[b];
        if (x.range_words != y.range_words) return false;
        for (u_i4 r = 0; r < x.range_words; r += 2)
            if (x.ranges[r] > y.ranges[r] || x.ranges[r + 1] < y.ranges[r + 1]) return false;
        return true;
    };
    constexpr u_i4 kMostCompared = 256;
    for (u_i4 g = 0; g < h;) {
        u_i4 e = g + 1;
        while (e < h && same_words(held_order_[g], held_order_[e])) ++e;
        if (e - g <= kMostCompared) {
            for (u_i4 i = g; i < e; ++i) {
                const u_i4 a = held_order_[i];
                for (u_i4 j = g; j < e; ++j) {
                    const u_i4 b = held_order_[j];
                    if (b == a || held_ctx_[b] == nullptr || !contains(b, a)) continue;
                    if (contains(a, b) && a < b) continue;   // alike: the first stays
                    push_free(mb_, held_ctx_[a]);
                    held_ctx_[a] = nullptr;
                    break;
                }
            }
        }
        g = e;
    }
    // The first held runs first.
    for (u_i4 i = h; i-- > 0;) {
        if (ADU_PAT_CONTEXT* c = held_ctx_[i]) {
            c->pcx_cleared = 1;
            push_run(mb_, c);
        }
    }
}

// A fork at the frontier into a repetition's continuation whose state was
// met there is not made (nullptr, as when no context could be had); a fork
// to the next op is checked when it reads it, and a fork past the
// frontier when the frontier reaches it.
template <class M>
ADU_PAT_CONTEXT* Executor<M>::fork(const ADU_PAT_CONTEXT* c, i4 state) {
    ADU_PAT_CONTEXT* f = alloc_ctx(mb_);
    if (f == nullptr) return nullptr;
    *f = *c;
    f->pcx_state = state;
    f->pcx_cleared = 0;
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
        *f = *c;
        f->pcx_pc = after;
        f->pcx_state = ADU_PAT_ST_NEXTOP;
        f->pcx_cleared = 0;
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
    // With others alive, a character is taken only once every state at
    // the frontier is known, so that one another can do all of can be
    // left out first (release_held); then it is taken at once.
    // A context with no range to compare (outside every loop, not in a
    // counted op's repetition) is never held: contexts alike in all else
    // were met as one already.
    auto hold = [&]() {
        if (c->pcx_cleared != 0) {
            c->pcx_cleared = 0;
            return false;
        }
        const i4 st = c->pcx_state;
        const i4 form = st >= ADU_PAT_ST_ANY && st <= ADU_PAT_ST_LAST ? (st - ADU_PAT_ST_ANY) % 7 : -1;
        if (c->pcx_depth == 0 && form != 3 && form != 5 && form != 6) return false;
        return !lone();
    };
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
            if (shared_) {
                if (!first_visit(c)) return Outcome::die;
            } else {
                count_place(pos, sub);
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
            // die), -1 not a member, 2 held.
            auto take = [&]() -> i4 {
                if (hold()) return 2;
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
                    if (t == 2) return Outcome::hold;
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
                    if (t == 2) return Outcome::hold;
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
                if (t == 2) return Outcome::hold;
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
            const u_i1* body = c->pcx_pc;
            while (body < c->pcx_code_end && *body == PAT_NOP) ++body;
            lp.wild_body = body < c->pcx_code_end && *body == PAT_ANY_0_W ? 1 : 0;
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
                if (hold()) return Outcome::hold;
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
                if (hold()) return Outcome::hold;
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
        while (ADU_PAT_CONTEXT* c = group) {
            group = c->pcx_next;
            c->pcx_pos = mb_->pmb_seg_start;
            c->pcx_sub = 0;
            admit(c);
        }
        for (;;) {
            if (too_complex_) {
                // The evaluation ends here: its answer is the error.
                release_ahead();
                *result = 1;
                return E_DB_OK;
            }
            ADU_PAT_CONTEXT* c = mb_->pmb_run;
            if (c == nullptr) {
                if (held_.head != nullptr) {
                    release_held();
                    continue;
                }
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
            case Outcome::hold:
                c->pcx_next = nullptr;
                if (held_.tail != nullptr)
                    held_.tail->pcx_next = c;
                else
                    held_.head = c;
                held_.tail = c;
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
