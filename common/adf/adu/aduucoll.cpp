// Collation elements of UCS-2 strings through the Unicode collation table:
// element streams (three weights per element, 0xFFFF before each
// starter), the LIKE and QUEL pattern streams with their markers, sort keys
// (four levels, variable elements shifted to the fourth), raw units for
// ucs_basic; the comparison by sort keys, collation_weight and the
// pattern engine's element builders.
//
//   pattern stream markers:  0xFFFE '[' | 0xFFFE ']'      escaped set bracket
//                            0xFFFE 0xFFFF <elements>      escaped literal
//                            0xFFFD op                     operator
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "cl/hdr/me.h"
#include "common/hdr/aderr.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/adu.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr const char* kFile = "aduucoll";
constexpr i4 kRawCallerUnits = 2000;
constexpr u_i2 kFourthNonIgnorable = 0xFFFF;
constexpr i4 kMaxUnits = 0xFFFF;   // a result's u16 count

u_i2 get(const u_i2* p) {
    u_i2 v;
    std::memcpy(&v, p, 2);
    return v;
}

// The longest contraction of e's list that matches the `left` units
// unit(0), unit(1), ...; *dup when a matching one is empty or as long as
// an earlier match.
template <typename Unit>
const ADU_UCOLL_CONTRACTION* longest_of(const ADU_UCOLL_ENTRY& e, i4 left, Unit unit, bool* dup) {
    const ADU_UCOLL_CONTRACTION* best = nullptr;
    i4 best_len = 0;
    *dup = false;
    if (!(e.flags & ADU_UCE_CONTRACTS)) return nullptr;
    for (const ADU_UCOLL_CONTRACTION* c = e.contraction; c != nullptr; c = c->next) {
        if (c->n > left) continue;
        bool match = true;
        for (i4 k = 0; k < c->n && match; ++k) match = unit(k) == c->units[k];
        if (!match) continue;
        if (c->n == 0 || c->n == best_len) *dup = true;
        if (c->n > best_len) best = c, best_len = c->n;
    }
    return best;
}

// The same at p, before end.
const ADU_UCOLL_CONTRACTION* longest(const ADU_UCOLL_ENTRY& e, const u_i2* p, const u_i2* end, bool* dup) {
    return longest_of(e, static_cast<i4>(end - p), [p](i4 k) { return get(p + k); }, dup);
}

// Calls fn(primary, secondary, tertiary, variable) for each element of e's
// expansion.
template <typename Fn>
void each_expansion(const ADU_UCOLL_ENTRY& e, Fn fn) {
    if (!(e.flags & ADU_UCE_EXPANDS) || e.expansion == nullptr) return;
    const u_i1* x = e.expansion->elements;
    for (i4 k = 0; k < e.expansion->n; ++k, x += ADU_UEXP_ELEMENT) {
        u_i2 w[3];
        std::memcpy(w, x, sizeof w);
        fn(w[0], w[1], w[2], x[8] != 0);
    }
}

// A result block handed to the caller, or freed on every other way out.
struct Block {
    ADU_COLL_ELEMENTS* p = nullptr;
    bool owned = false;
    ~Block() {
        if (owned && p != nullptr) MEfree(p);
    }
    DB_STATUS take(ADF_SESSION_BLOCK* scb, ADU_COLL_ELEMENTS* caller, i4 units, i4 caller_units, i4 line) {
        if (caller != nullptr && units <= caller_units) {
            p = caller;
            return E_DB_OK;
        }
        STATUS st = OK;
        p = static_cast<ADU_COLL_ELEMENTS*>(QZMEreqmem(0, 2 + 2 * static_cast<u_i8>(units), 1, &st));
        if (p == nullptr) return aduErrorFcn(scb, E_AD2042_MEMALLOC, kFile, line, 2, 4, &st);
        owned = true;
        return E_DB_OK;
    }
    ADU_COLL_ELEMENTS* release() {
        owned = false;
        return p;
    }
};

struct Builder {
    ADF_SESSION_BLOCK* scb;
    const ADU_UCOLL_TABLE* tbl;
    u_i1 rq;
    i4 levels;
    std::vector<u_i2> out;             // stream units, or elements (4 weights each) in key mode

    bool key() const { return (rq & ADU_CE_KEY) != 0; }

    void emit(u_i2 p, u_i2 s, u_i2 t, bool variable, u_i2 variable_primary) {
        if (rq & ADU_CE_FOLD) t = MakeCEcaseFold(t);
        if (levels == 3) {
            out.insert(out.end(), {p, s, t});
            return;
        }
        u_i2 fourth;
        if (variable) {
            fourth = variable_primary;
            p = s = t = 0;
        } else {
            fourth = (p | s | t) != 0 ? kFourthNonIgnorable : 0;
        }
        // An element of four zero weights puts nothing into a key.
        if (key() && (p | s | t | fourth) == 0) return;
        out.insert(out.end(), {p, s, t, fourth});
    }

    // The elements of the unit at s[pos]; *used gets the units consumed.
    DB_STATUS elements(const u_i2* s, i4 n, i4 pos, i4* used) {
        const u_i2 u = get(s + pos);
        const ADU_UCOLL_ENTRY& e = tbl->ent[u];
        *used = 1;
        bool dup = false;
        const ADU_UCOLL_CONTRACTION* best = longest(e, s + pos, s + n, &dup);
        if (dup) return aduErrorFcn(scb, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
        if (best != nullptr) {
            emit(best->weights[0], best->weights[1], best->weights[2], best->flags & 1, best->weights[0]);
            *used = best->n;
            return E_DB_OK;
        }
        if (e.flags & ADU_UCE_EXPLICIT) {
            emit(e.weights[0], e.weights[1], e.weights[2], e.flags & ADU_UCE_VARIABLE, e.weights[0]);
            each_expansion(e, [&](u_i2 p, u_i2 sw, u_i2 t, bool v) { emit(p, sw, t, v, e.weights[0]); });
            return E_DB_OK;
        }
        emit(u, 1, 1, false, 0);
        return E_DB_OK;
    }

    bool last_two(u_i2 a, u_i2 b, size_t at_least) const {
        const size_t k = out.size();
        return k >= at_least && out[k - 2] == a && out[k - 1] == b;
    }

    DB_STATUS literal(const u_i2* s, i4 n, i4 pos, i4* used) {
        out.push_back(ADU_CE_STARTER);
        return elements(s, n, pos, used);
    }

    // Pattern handling of the starter at s[pos]; *used units consumed.
    DB_STATUS pattern(const u_i2* s, i4 n, i4 pos, const u_i2* escape, bool* set_open, i4* used) {
        const u_i2 u = get(s + pos);
        const bool quel = (rq & ADU_CE_QUEL) != 0;
        const u_i2 esc = escape != nullptr ? get(escape) : 0;
        *used = 1;
        if (esc != 0 && u == esc) {
            if (pos + 1 >= n) return aduErrorFcn(scb, E_AD1017_ESC_AT_ENDSTR, kFile, __LINE__, 0);
            const u_i2 c = get(s + pos + 1);
            if (c == u'[') {
                out.insert(out.end(), {ADU_CE_ESCAPE, u'['});
                *set_open = true;
                *used = 2;
                return E_DB_OK;
            }
            if (c == u']') {
                *used = 2;
                *set_open = false;
                // An escaped empty set: its bracket pair goes, ']' is a literal.
                if (last_two(ADU_CE_ESCAPE, u'[', 3)) {
                    out.resize(out.size() - 2);
                    i4 k = 0;
                    return literal(s, n, pos + 1, &k);
                }
                out.insert(out.end(), {ADU_CE_ESCAPE, u']'});
                return E_DB_OK;
            }
            if (c == u'%' || c == u'-' || c == u'_' || c == esc) {
                out.push_back(ADU_CE_ESCAPE);
                i4 k = 0;
                const DB_STATUS st = literal(s, n, pos + 1, &k);
                *used = 1 + k;
                return st;
            }
            return aduErrorFcn(scb, E_AD1018_BAD_ESC_SEQ, kFile, __LINE__, 0);
        }
        const u_i2 any = quel ? 1 : u'%';
        const u_i2 one = quel ? 2 : u'_';
        if (u == any) {
            if (!last_two(ADU_CE_OPERATOR, any, 3)) out.insert(out.end(), {ADU_CE_OPERATOR, any});
            return E_DB_OK;
        }
        if (u == one) {
            if (last_two(ADU_CE_OPERATOR, any, 3)) {
                out.back() = one;
                out.insert(out.end(), {ADU_CE_OPERATOR, any});
            } else {
                out.insert(out.end(), {ADU_CE_OPERATOR, one});
            }
            return E_DB_OK;
        }
        if (quel) {
            if (u == 3) {
                out.insert(out.end(), {ADU_CE_OPERATOR, 3});
                if (escape == nullptr) *set_open = true;
                return E_DB_OK;
            }
            if (u == 4) {
                if (escape == nullptr) *set_open = false;
                if (out.size() >= 2 && out.back() == 3) out.resize(out.size() - 2);
                else out.insert(out.end(), {ADU_CE_OPERATOR, 4});
                return E_DB_OK;
            }
            if (u == u'-' && *set_open && !(out.size() >= 2 && out.back() == u'[')) {
                out.insert(out.end(), {ADU_CE_OPERATOR, u'-'});
                return E_DB_OK;
            }
            return literal(s, n, pos, used);
        }
        if (u == u'-' && *set_open && !last_two(ADU_CE_ESCAPE, u'[', 3)) {
            out.insert(out.end(), {ADU_CE_OPERATOR, u'-'});
            return E_DB_OK;
        }
        if (escape == nullptr && u == u'[') *set_open = true;
        if (escape == nullptr && u == u']') *set_open = false;
        return literal(s, n, pos, used);
    }
};

DB_STATUS no_table(ADF_SESSION_BLOCK* scb, i4 status, i4 line) { return aduErrorFcn(scb, status, kFile, line, 0); }

// The request byte of an entry point: base | the collation's bits. The
// first unit (0x10000 and above: none) may ask for a backwards second level.
u_i1 request_of(const ADU_UCOLL_TABLE* tbl, i4 count, u_i4 first, i4 collation, u_i1 base) {
    if (collation == ADU_COLL_UCS_BASIC) return static_cast<u_i1>(ADU_CE_RAW | base);
    if (collation == ADU_COLL_CASE_INSENSITIVE) return static_cast<u_i1>(ADU_CE_FOLD | base);
    if (collation == ADU_COLL_FRENCH || (count > 0 && first <= 0xFFFF && (tbl->ent[first].flags & ADU_UCE_BACKWARDS)))
        return static_cast<u_i1>(ADU_CE_BACKWARDS | base);
    return base;
}

u_i1 request(const ADU_UCOLL_TABLE* tbl, const u_i2* start, const u_i2* end, i4 collation, u_i1 base) {
    return request_of(tbl, static_cast<i4>(end - start), start < end ? get(start) : 0, collation, base);
}

}  // namespace

u_i2 MakeCEcaseFold(u_i2 t) {
    switch (t) {
    case 8: return 2;
    case 9: return 3;
    case 10: return 4;
    case 11: return 5;
    case 12: return 6;
    case 20:
    case 21:
    case 28: return 29;
    default: return t;
    }
}

DB_STATUS MakeCE(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, const u_i2* escape,
                 ADU_COLL_ELEMENTS** result, u_i1 rq) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return no_table(scb, E_AD5082_NO_UCOLL_TABLE, __LINE__);
    const i4 n = static_cast<i4>(end - start);
    Block block;
    DB_STATUS st;
    if (rq & ADU_CE_RAW) {
        if ((st = block.take(scb, *result, n, kRawCallerUnits, __LINE__)) != E_DB_OK) return st;
        block.p->count = static_cast<u_i2>(n);
        if (n > 0) std::memcpy(block.p->units, start, 2 * static_cast<size_t>(n));
        *result = block.release();
        return E_DB_OK;
    }
    Builder b{scb, tbl, rq, (rq & ADU_CE_THREE) ? 3 : 4, {}};
    // Elements of the units and their expansions (64 bits: a table's
    // expansions may be long); the buffer holds no more than a result can.
    i8 e = n;
    for (i4 i = 0; i < n; ++i) {
        const ADU_UCOLL_ENTRY& en = tbl->ent[get(start + i)];
        if ((en.flags & ADU_UCE_EXPANDS) && en.expansion != nullptr) e += en.expansion->n;
    }
    const i8 held = b.key() ? 4 * static_cast<i8>(kMaxUnits) : static_cast<i8>(kMaxUnits);
    b.out.reserve(static_cast<size_t>(std::min<i8>(n + 1 + 4 * e, held + 1)));
    bool set_open = false;
    for (i4 pos = 0; pos < n;) {
        i4 used = 1;
        const bool starter = tbl->ent[get(start + pos)].combining == 0;
        if (b.levels == 3 && starter && (rq & ADU_CE_PATTERN))
            st = b.pattern(start, n, pos, escape, &set_open, &used);
        else if (b.levels == 3 && starter)
            st = b.literal(start, n, pos, &used);
        else
            st = b.elements(start, n, pos, &used);
        if (st != E_DB_OK) return st;
        pos += used;
        // A stream longer than its count can say would be matched cut
        // short: refused. A key is made of at most 65,535 elements (each
        // held one gives it a unit at least) and cut to 65,535 units, so two
        // longer values are ordered by their first 65,535 elements.
        if (static_cast<i8>(b.out.size()) > held) {
            if (!b.key()) return aduErrorFcn(scb, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
            b.out.resize(static_cast<size_t>(held));
            break;
        }
    }

    if (!b.key()) {
        const i4 units = static_cast<i4>(b.out.size());
        if ((st = block.take(scb, nullptr, units, 0, __LINE__)) != E_DB_OK) return st;
        block.p->count = static_cast<u_i2>(units);
        if (units > 0) std::memcpy(block.p->units, b.out.data(), 2 * static_cast<size_t>(units));
        *result = block.release();
        return E_DB_OK;
    }
    const i4 elements = static_cast<i4>(b.out.size()) / 4;
    const i4 units = std::min(b.levels * elements + b.levels, kMaxUnits);
    if ((st = block.take(scb, *result, units, ADU_CE_CALLER_UNITS, __LINE__)) != E_DB_OK) return st;
    // A key is cut at the 65,535 units its count holds.
    i4 k = 0;
    for (i4 level = 0; level < b.levels && k < units; ++level) {
        if (level > 0) block.p->units[k++] = 0;
        const bool backwards = level == 1 && (rq & ADU_CE_BACKWARDS);
        for (i4 j = 0; j < elements && k < units; ++j) {
            const i4 el = backwards ? elements - 1 - j : j;
            const u_i2 w = b.out[static_cast<size_t>(4 * el + level)];
            if (w != 0) block.p->units[k++] = w;
        }
    }
    block.p->count = static_cast<u_i2>(k);
    *result = block.release();
    return E_DB_OK;
}

#define ADU_UMAKE(name, status, base)                                                                  \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, ADU_COLL_ELEMENTS** result, \
                   i4 collation) {                                                                     \
        if (scb->scb_unicode_collation == nullptr) return no_table(scb, status, __LINE__);             \
        return MakeCE(scb, start, end, nullptr, result,                                                \
                      request(scb->scb_unicode_collation, start, end, collation, base));               \
    }
ADU_UMAKE(adu_umakeskey, E_AD5012_UCODE_NO_TABLE, ADU_CE_KEY)
ADU_UMAKE(adu_umakelces, E_AD5012_UCODE_NO_TABLE, ADU_CE_THREE)
#undef ADU_UMAKE

DB_STATUS adu_umakelpat(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, const u_i2* escape,
                        ADU_COLL_ELEMENTS** result, i4 collation) {
    if (scb->scb_unicode_collation == nullptr) return no_table(scb, E_AD5012_UCODE_NO_TABLE, __LINE__);
    return MakeCE(scb, start, end, escape, result,
                  request(scb->scb_unicode_collation, start, end, collation, ADU_CE_THREE | ADU_CE_PATTERN));
}

DB_STATUS adu_umakeqpat(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, const u_i2* escape,
                        ADU_COLL_ELEMENTS** result, i4 collation) {
    if (scb->scb_unicode_collation == nullptr) return no_table(scb, E_AD5012_UCODE_NO_TABLE, __LINE__);
    return MakeCE(scb, start, end, escape, result,
                  request(scb->scb_unicode_collation, start, end, collation,
                          ADU_CE_THREE | ADU_CE_PATTERN | ADU_CE_QUEL));
}

void aduucmp_units(i4 flags, const u_i2* s, const u_i2* e, std::vector<u_i2>* out) {
    out->clear();
    for (const char* p = reinterpret_cast<const char*>(s); p < reinterpret_cast<const char*>(e); p += 2) {
        u_i2 u;
        std::memcpy(&u, p, 2);
        if (!((flags & 2) && u == u' ')) out->push_back(u);
    }
    if (flags & 1)
        while (!out->empty() && (out->back() == u' ' || out->back() == 0)) out->pop_back();
}

// ---------------------------------------------------------------------------
// Sort keys compared and digested without building them.
//
// A key holds the nonzero weights of the elements level by level (the
// second backwards under a French request), a 0 between levels. Compared
// unit by unit, the shorter first, two keys order as their levels do one
// after the other, since a 0 sorts below every weight; so a comparison
// walks the elements of both values a level at a time and stops at the
// first difference, and holds no key of any length.

namespace {

// Elements one value may make: 18 a unit (the most a character of the
// Unicode data has, U+FDFA) for the most units a value holds. This bounds
// the time and the memory (a backwards level kept whole) of a walk.
constexpr i4 kMaxElements = 18 * kMaxUnits;
constexpr u_i8 kFnvOffset = 14695981039346656037ULL;
constexpr u_i8 kFnvPrime = 1099511628211ULL;

// The weights MakeCE puts into a sort key for one element (four levels,
// a variable element's shifted to the fourth); false for one without any.
bool weigh(u_i2 p, u_i2 s, u_i2 t, bool variable, u_i2 variable_primary, bool fold, u_i4 w[4]) {
    if (fold) t = MakeCEcaseFold(t);
    if (variable) {
        w[0] = w[1] = w[2] = 0;
        w[3] = variable_primary;
    } else {
        w[0] = p;
        w[1] = s;
        w[2] = t;
        w[3] = (p | s | t) != 0 ? kFourthNonIgnorable : 0;
    }
    return (w[0] | w[1] | w[2] | w[3]) != 0;
}

// The elements of a unit string that carry a weight, one at a time, as
// MakeCE puts them into a sort key (four levels, variable elements shifted
// to the fourth).
class ElementWalk {
public:
    ElementWalk(ADF_SESSION_BLOCK* scb, const ADU_UCOLL_TABLE* tbl, const ADU_UCOLL_SPAN& s, u_i1 rq)
        : scb_(scb), tbl_(tbl), s_(s), fold_((rq & ADU_CE_FOLD) != 0) {}

    // The next element into w; false at the end, or on a fault of the
    // table (status()).
    bool next(u_i4 w[4]) {
        for (;;) {
            if (left_ == 0 && pos_ >= s_.count) return false;
            // The table is the administrator's file: its expansions may be
            // of any length, and no key caps the walk any more.
            if (++made_ > kMaxElements) {
                status_ = aduErrorFcn(scb_, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
                return false;
            }
            if (left_ > 0) {
                u_i2 x[3];
                std::memcpy(x, exp_, sizeof x);
                const bool variable = exp_[8] != 0;
                exp_ += ADU_UEXP_ELEMENT;
                --left_;
                if (emit(x[0], x[1], x[2], variable, primary_, w)) return true;
                continue;
            }
            const u_i4 u = s_[pos_];
            if (u >= ADU_UCOLL_STRAY) {
                ++pos_;
                w[0] = u;
                w[1] = w[2] = 1;
                w[3] = kFourthNonIgnorable;
                return true;
            }
            const ADU_UCOLL_ENTRY& e = tbl_->ent[u];
            bool dup = false;
            const i4 at = pos_;
            const ADU_UCOLL_CONTRACTION* c =
                longest_of(e, s_.count - at, [this, at](i4 k) { return s_[at + k]; }, &dup);
            if (dup) {
                status_ = aduErrorFcn(scb_, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
                return false;
            }
            if (c != nullptr) {
                pos_ += c->n;
                if (emit(c->weights[0], c->weights[1], c->weights[2], (c->flags & 1) != 0, c->weights[0], w))
                    return true;
                continue;
            }
            ++pos_;
            if (e.flags & ADU_UCE_EXPLICIT) {
                if ((e.flags & ADU_UCE_EXPANDS) && e.expansion != nullptr) {
                    exp_ = e.expansion->elements;
                    left_ = e.expansion->n;
                    primary_ = e.weights[0];
                }
                if (emit(e.weights[0], e.weights[1], e.weights[2], (e.flags & ADU_UCE_VARIABLE) != 0, e.weights[0], w))
                    return true;
                continue;
            }
            emit(static_cast<u_i2>(u), 1, 1, false, 0, w);
            return true;
        }
    }

    DB_STATUS status() const { return status_; }

private:
    // Builder::emit's weights; false for an element without any.
    bool emit(u_i2 p, u_i2 s, u_i2 t, bool variable, u_i2 variable_primary, u_i4 w[4]) const {
        return weigh(p, s, t, variable, variable_primary, fold_, w);
    }

    ADF_SESSION_BLOCK* scb_;
    const ADU_UCOLL_TABLE* tbl_;
    ADU_UCOLL_SPAN s_;
    bool fold_;
    i4 pos_ = 0;
    i4 made_ = 0;                // elements walked
    const u_i1* exp_ = nullptr;  // the rest of an expansion
    i4 left_ = 0;
    u_i2 primary_ = 0;
    DB_STATUS status_ = E_DB_OK;
};

// One value's sort key read a level at a time. The elements met while the
// first level is read are kept (up to kKept), so that a short value, as
// most are, is walked once whatever level decides.
class KeyLevels {
public:
    KeyLevels(ADF_SESSION_BLOCK* scb, const ADU_UCOLL_TABLE* tbl, const ADU_UCOLL_SPAN& s, u_i1 rq)
        : scb_(scb), tbl_(tbl), s_(s), rq_(rq), walk_(scb, tbl, s, rq) {}

    // Starts reading level 0 to 3; the first start must be level 0.
    void start(i4 level) {
        level_ = level;
        at_ = 0;
        const bool backwards = level == 1 && (rq_ & ADU_CE_BACKWARDS) != 0;
        if (level == 0) {
            from_ = Walk;
        } else if (all_kept_) {
            from_ = backwards ? KeptBackwards : Kept;
            at_ = backwards ? kept_ : 0;
        } else {
            walk_ = ElementWalk(scb_, tbl_, s_, rq_);
            from_ = Walk;
            if (backwards) {
                gathered_.clear();
                u_i4 w[4];
                while (walk_.next(w))
                    if (w[1] != 0) gathered_.push_back(w[1]);
                from_ = Gathered;
                at_ = static_cast<i4>(gathered_.size());
            }
        }
    }

    // The next weight of the level; false at its end or on a fault.
    bool next(u_i4* weight) {
        for (;;) {
            switch (from_) {
            case Kept:
                if (at_ >= kept_) return false;
                *weight = held_[at_++][level_];
                break;
            case KeptBackwards:
                if (at_ <= 0) return false;
                *weight = held_[--at_][level_];
                break;
            case Gathered:
                if (at_ <= 0) return false;
                *weight = gathered_[static_cast<size_t>(--at_)];
                break;
            case Walk: {
                u_i4 w[4];
                if (!walk_.next(w)) {
                    if (level_ == 0 && walk_.status() == E_DB_OK) all_kept_ = !overflow_;
                    return false;
                }
                if (level_ == 0) {
                    if (kept_ < kKept) std::memcpy(held_[kept_++], w, sizeof w);
                    else overflow_ = true;
                }
                *weight = w[level_];
                break;
            }
            }
            if (*weight != 0) return true;
        }
    }

    DB_STATUS status() const { return walk_.status(); }

private:
    static constexpr i4 kKept = 64;
    enum From { Walk, Kept, KeptBackwards, Gathered };
    ADF_SESSION_BLOCK* scb_;
    const ADU_UCOLL_TABLE* tbl_;
    ADU_UCOLL_SPAN s_;
    u_i1 rq_;
    ElementWalk walk_;
    u_i4 held_[kKept][4];
    i4 kept_ = 0;
    bool overflow_ = false, all_kept_ = false;
    std::vector<u_i4> gathered_;  // a backwards level of a long value
    From from_ = Walk;
    i4 level_ = 0, at_ = 0;
};

u_i1 key_request(const ADU_UCOLL_TABLE* tbl, const ADU_UCOLL_SPAN& s, i4 collation) {
    return request_of(tbl, s.count, s.count > 0 ? s[0] : 0, collation, ADU_CE_KEY);
}

}  // namespace

namespace {

// The weight at a level of a unit that is one element of its own.
inline u_i4 simple_weight(const ADU_UCOLL_ENTRY& e, u_i4 u, i4 level, bool fold) {
    if (!(e.flags & ADU_UCE_EXPLICIT)) return level == 0 ? u : level < 3 ? 1 : kFourthNonIgnorable;
    if (e.flags & ADU_UCE_VARIABLE) return level == 3 ? e.weights[0] : 0;
    if (level < 2) return e.weights[level];
    if (level == 2) return fold ? MakeCEcaseFold(e.weights[2]) : e.weights[2];
    return (e.weights[0] | e.weights[1] | e.weights[2]) != 0 ? kFourthNonIgnorable : 0;
}

// Whether unit u is one element of its own (with `ascii` also below 0x80,
// without decomposition or combining class).
inline bool simple_unit(const ADU_UCOLL_TABLE* tbl, u_i4 u, bool ascii) {
    if (u >= (ascii ? 0x80u : ADU_UCOLL_STRAY)) return false;
    const ADU_UCOLL_ENTRY& e = tbl->ent[u];
    const u_i4 refused = ADU_UCE_CONTRACTS | ADU_UCE_EXPANDS | (ascii ? ADU_UCE_DECOMP : 0);
    return (e.flags & refused) == 0 && !(ascii && e.combining != 0);
}

// The levels of two strings of such units, walked side by side (the
// second level from the end for a backwards request): one element a unit,
// so nothing is kept. Units are checked as they are read, so the first
// level stops where it differs, as a byte compare does; false (nothing
// answered) on meeting a unit that is not simple first. Bytes read as
// units (`ascii`) are what normalisation would make of them only up to
// the unit before the next one's: a first level decided there also needs
// the unit behind each deciding one to be simple (or the end). Once the
// first level is equal, the units both begin with, and those both end
// with, put the same weights into every level (an element depends on its
// unit alone): a walk in one direction starts behind the common leading
// part and stops where both reach the common trailing part together.
template <typename ReadA, typename ReadB>
bool simple_order(const ADU_UCOLL_TABLE* tbl, i4 na, ReadA ra, u_i1 qa, i4 nb, ReadB rb, u_i1 qb, bool ascii,
                  i4 levels, i4* cmp) {
    const bool fold_a = (qa & ADU_CE_FOLD) != 0, fold_b = (qb & ADU_CE_FOLD) != 0;
    {
        i4 i = 0, j = 0;
        for (;;) {
            u_i4 x = 0, y = 0;
            for (; i < na && x == 0; ++i) {
                const u_i4 u = ra(i);
                if (!simple_unit(tbl, u, ascii)) return false;
                x = simple_weight(tbl->ent[u], u, 0, fold_a);
            }
            for (; j < nb && y == 0; ++j) {
                const u_i4 u = rb(j);
                if (!simple_unit(tbl, u, ascii)) return false;
                y = simple_weight(tbl->ent[u], u, 0, fold_b);
            }
            if (x != y) {
                if (ascii && ((i < na && !simple_unit(tbl, ra(i), true)) || (j < nb && !simple_unit(tbl, rb(j), true))))
                    return false;
                *cmp = x < y ? -1 : 1;
                return true;
            }
            if (x == 0) break;  // both ended: every unit is simple
        }
    }
    i4 head = 0, tail = 0;
    while (head < na && head < nb && ra(head) == rb(head)) ++head;
    while (tail < na - head && tail < nb - head && ra(na - 1 - tail) == rb(nb - 1 - tail)) ++tail;
    *cmp = 0;
    for (i4 level = 1; level < levels && level < 4; ++level) {
        const bool back_a = level == 1 && (qa & ADU_CE_BACKWARDS), back_b = level == 1 && (qb & ADU_CE_BACKWARDS);
        const bool together = back_a == back_b;
        const i4 lead = together ? (back_a ? tail : head) : 0, trail = together ? (back_a ? head : tail) : 0;
        i4 i = lead, j = lead;  // units walked, in the walk's direction
        for (;;) {
            if (na - i == nb - j && na - i <= trail) break;  // the same units are left
            u_i4 x = 0, y = 0;
            for (; i < na && x == 0; ++i) {
                const u_i4 u = ra(back_a ? na - 1 - i : i);
                x = simple_weight(tbl->ent[u], u, level, fold_a);
            }
            for (; j < nb && y == 0; ++j) {
                const u_i4 u = rb(back_b ? nb - 1 - j : j);
                y = simple_weight(tbl->ent[u], u, level, fold_b);
            }
            if (x != y) {
                *cmp = x < y ? -1 : 1;
                return true;
            }
            if (x == 0) break;  // both ended
        }
    }
    return true;
}

}  // namespace

namespace {
std::atomic<u_i4> tables_made{0};
}  // namespace

void adu_ucoll_table_made() { tables_made.fetch_add(1, std::memory_order_relaxed); }

i4 adu_ucoll_longest_contraction(const ADU_UCOLL_TABLE* tbl) {
    // A table at the address of one freed is another table: a load since
    // the last look makes the look again.
    thread_local const ADU_UCOLL_TABLE* seen = nullptr;
    thread_local u_i4 seen_made = 0;
    thread_local i4 longest = 0;
    const u_i4 made = tables_made.load(std::memory_order_relaxed);
    if (tbl == seen && made == seen_made) return longest;
    i4 most = 0;
    for (const ADU_UCOLL_ENTRY& e : tbl->ent)
        if (e.flags & ADU_UCE_CONTRACTS)
            for (const ADU_UCOLL_CONTRACTION* c = e.contraction; c != nullptr; c = c->next) most = std::max(most, c->n);
    seen = tbl;
    seen_made = made;
    longest = most;
    return most;
}

i4 adu_ucoll_unit_elements(const ADU_UCOLL_TABLE* tbl, u_i2 u, bool fold, u_i4 (*w)[4], i4 room) {
    const ADU_UCOLL_ENTRY& e = tbl->ent[u];
    if (e.flags & ADU_UCE_CONTRACTS) return -1;
    if (!(e.flags & ADU_UCE_EXPLICIT)) {
        if (room < 1) return -1;
        weigh(u, 1, 1, false, 0, fold, w[0]);
        return 1;
    }
    const bool expands = (e.flags & ADU_UCE_EXPANDS) && e.expansion != nullptr;
    if ((expands ? e.expansion->n : 0) >= room) return -1;
    i4 k = 0;
    if (weigh(e.weights[0], e.weights[1], e.weights[2], e.flags & ADU_UCE_VARIABLE, e.weights[0], fold, w[k])) ++k;
    each_expansion(e, [&](u_i2 p, u_i2 sw, u_i2 t, bool v) {
        if (weigh(p, sw, t, v, e.weights[0], fold, w[k])) ++k;
    });
    return k;
}

u_i1 adu_ucoll_request(const ADU_UCOLL_TABLE* tbl, const ADU_UCOLL_SPAN& s, i4 collation) {
    return key_request(tbl, s, collation);
}

bool adu_ucoll_simple_order_as(const ADU_UCOLL_TABLE* tbl, const ADU_UCOLL_SPAN& a, u_i1 qa, const ADU_UCOLL_SPAN& b,
                               u_i1 qb, bool ascii, i4 levels, i4* cmp) {
    if ((qa | qb) & ADU_CE_RAW) return false;
    if (a.width == 1 && b.width == 1) {
        const u_i1* pa = static_cast<const u_i1*>(a.at);
        const u_i1* pb = static_cast<const u_i1*>(b.at);
        const auto ra = [pa](i4 i) { return static_cast<u_i4>(pa[i]); };
        const auto rb = [pb](i4 i) { return static_cast<u_i4>(pb[i]); };
        return simple_order(tbl, a.count, ra, qa, b.count, rb, qb, ascii, levels, cmp);
    }
    const auto ra = [&a](i4 i) { return a[i]; };
    const auto rb = [&b](i4 i) { return b[i]; };
    return simple_order(tbl, a.count, ra, qa, b.count, rb, qb, ascii, levels, cmp);
}

bool adu_ucoll_simple_order(const ADU_UCOLL_TABLE* tbl, const ADU_UCOLL_SPAN& a, const ADU_UCOLL_SPAN& b,
                            i4 collation, bool ascii, i4 levels, i4* cmp) {
    return adu_ucoll_simple_order_as(tbl, a, key_request(tbl, a, collation), b, key_request(tbl, b, collation), ascii,
                                     levels, cmp);
}

DB_STATUS adu_ucoll_order(ADF_SESSION_BLOCK* scb, const ADU_UCOLL_SPAN& a, const ADU_UCOLL_SPAN& b, i4 collation,
                          i4 levels, i4* cmp) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return no_table(scb, E_AD5012_UCODE_NO_TABLE, __LINE__);
    return adu_ucoll_order_as(scb, a, key_request(tbl, a, collation), b, key_request(tbl, b, collation), levels, cmp);
}

DB_STATUS adu_ucoll_order_as(ADF_SESSION_BLOCK* scb, const ADU_UCOLL_SPAN& a, u_i1 ra, const ADU_UCOLL_SPAN& b,
                             u_i1 rb, i4 levels, i4* cmp, bool simple) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return no_table(scb, E_AD5012_UCODE_NO_TABLE, __LINE__);
    *cmp = 0;
    if (ra & ADU_CE_RAW) {
        // ucs_basic: the units themselves are the key.
        const i4 n = a.count < b.count ? a.count : b.count;
        for (i4 i = 0; i < n; ++i)
            if (a[i] != b[i]) {
                *cmp = a[i] < b[i] ? -1 : 1;
                return E_DB_OK;
            }
        *cmp = a.count < b.count ? -1 : a.count > b.count ? 1 : 0;
        return E_DB_OK;
    }
    if (simple && adu_ucoll_simple_order_as(tbl, a, ra, b, rb, false, levels, cmp)) return E_DB_OK;
    KeyLevels ka(scb, tbl, a, ra), kb(scb, tbl, b, rb);
    for (i4 level = 0; level < levels && level < 4; ++level) {
        ka.start(level);
        kb.start(level);
        for (;;) {
            u_i4 x = 0, y = 0;
            const bool hx = ka.next(&x), hy = kb.next(&y);
            if (ka.status() != E_DB_OK) return ka.status();
            if (kb.status() != E_DB_OK) return kb.status();
            if (!hx || !hy) {
                if (hx != hy) {
                    *cmp = hx ? 1 : -1;
                    return E_DB_OK;
                }
                break;
            }
            if (x != y) {
                *cmp = x < y ? -1 : 1;
                return E_DB_OK;
            }
        }
    }
    return E_DB_OK;
}

DB_STATUS adu_ucoll_digest(ADF_SESSION_BLOCK* scb, const ADU_UCOLL_SPAN& s, i4 collation, u_i8* digest) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return no_table(scb, E_AD5012_UCODE_NO_TABLE, __LINE__);
    u_i8 h = kFnvOffset;
    const auto mix = [&h](u_i4 x) {
        for (i4 i = 0; i < 4; ++i, x >>= 8) {
            h ^= x & 0xFF;
            h *= kFnvPrime;
        }
    };
    const u_i1 rq = key_request(tbl, s, collation);
    if (rq & ADU_CE_RAW) {
        for (i4 i = 0; i < s.count; ++i) mix(s[i]);
    } else {
        KeyLevels k(scb, tbl, s, rq);
        for (i4 level = 0; level < 4; ++level) {
            if (level > 0) mix(0);
            k.start(level);
            for (u_i4 w = 0; k.next(&w);) mix(w);
            if (k.status() != E_DB_OK) return k.status();
        }
    }
    *digest = h;
    return E_DB_OK;
}

bool adu_ucoll_one_unit(ADF_SESSION_BLOCK* scb, i4 collation, u_i8 digest) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return false;
    // The digests of every unit alone, per thread, table and request (a
    // single unit's own entry may still ask for a backwards second level);
    // a load since they were made makes them again.
    struct Units {
        u_i1 rq;
        std::vector<u_i8> digests;  // sorted
    };
    thread_local const ADU_UCOLL_TABLE* seen = nullptr;
    thread_local u_i4 seen_made = 0;
    thread_local std::vector<Units> made_for;
    const u_i4 made = tables_made.load(std::memory_order_relaxed);
    if (tbl != seen || made != seen_made) {
        made_for.clear();
        seen = tbl;
        seen_made = made;
    }
    const u_i1 rq = request_of(tbl, 0, 0, collation, ADU_CE_KEY);
    auto it = std::find_if(made_for.begin(), made_for.end(), [rq](const Units& u) { return u.rq == rq; });
    if (it == made_for.end()) {
        // A unit whose key the table cannot make has no image of its own:
        // left out, and its faults stay out of the caller's error text.
        ADF_SESSION_BLOCK quiet = *scb;
        quiet.scb_error.err_buffer = nullptr;
        quiet.scb_error.err_buffer_size = 0;
        Units u{rq, {}};
        u.digests.reserve(ADU_UCOLL_UNITS);
        for (i4 c = 0; c < ADU_UCOLL_UNITS; ++c) {
            const u_i2 unit = static_cast<u_i2>(c);
            u_i8 d = 0;
            if (adu_ucoll_digest(&quiet, ADU_UCOLL_SPAN{&unit, 1, 2}, collation, &d) == E_DB_OK) u.digests.push_back(d);
        }
        std::sort(u.digests.begin(), u.digests.end());
        made_for.push_back(std::move(u));
        it = made_for.end() - 1;
    }
    return std::binary_search(it->digests.begin(), it->digests.end(), digest);
}

DB_STATUS aduucmp(ADF_SESSION_BLOCK* scb, i4 flags, const u_i2* s1, const u_i2* e1, const u_i2* s2, const u_i2* e2,
                  i4* cmp, i4 collation) {
    const auto bytes = [](const u_i2* s, const u_i2* e) {
        return reinterpret_cast<const char*>(e) - reinterpret_cast<const char*>(s);
    };
    if ((s1 == s2 && e1 == e2) || (bytes(s1, e1) == bytes(s2, e2) && std::memcmp(s1, s2, bytes(s1, e1)) == 0)) {
        *cmp = 0;
        return E_DB_OK;
    }
    if (bytes(s1, e1) % 2 != 0 || bytes(s2, e2) % 2 != 0)
        return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 2, 10, "bad length");
    std::vector<u_i2> a, b;
    aduucmp_units(flags, s1, e1, &a);
    aduucmp_units(flags, s2, e2, &b);
    if (a.empty() || b.empty()) {
        *cmp = static_cast<i4>(a.size()) - static_cast<i4>(b.size());
        return E_DB_OK;
    }
    return adu_ucoll_order(scb, ADU_UCOLL_SPAN{a.data(), static_cast<i4>(a.size()), 2},
                           ADU_UCOLL_SPAN{b.data(), static_cast<i4>(b.size()), 2}, collation, 4, cmp);
}

namespace {

DB_STATUS collweight(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4 collation, DB_VALUE_DESC* res) {
    if (scb->scb_unicode_collation == nullptr) return no_table(scb, E_AD5012_UCODE_NO_TABLE, __LINE__);
    const i4 t = v->db_datatype < 0 ? -v->db_datatype : v->db_datatype;
    if (t != DB_NCHR_TYPE && t != DB_NVCHR_TYPE) return aduErrorFcn(scb, E_AD5001_BAD_STRING_TYPE, kFile, __LINE__, 0);
    u_i2* src = nullptr;
    i4 n = 0;
    DB_STATUS st;
    if ((st = adu_7straddr(scb, v, &src)) != E_DB_OK || (st = adu_5strcount(scb, v, &n)) != E_DB_OK) return st;
    std::vector<u_i2> units(static_cast<size_t>(n));
    if (n > 0) std::memcpy(units.data(), src, 2 * static_cast<size_t>(n));
    ADU_COLL_ELEMENTS* key = nullptr;
    if ((st = adu_umakeskey(scb, units.data(), units.data() + n, &key, collation)) != E_DB_OK) return st;
    char* out = static_cast<char*>(res->db_data);
    const i4 cap = res->db_length - 2;
    i4 len = 2 * key->count;
    if (len > cap) len = cap;
    for (i4 i = 0; i < len; ++i) {
        const u_i2 u = key->units[i / 2];
        out[2 + i] = static_cast<char>(i % 2 == 0 ? u >> 8 : u & 0xFF);
    }
    const u_i2 count = static_cast<u_i2>(len);
    std::memcpy(out, &count, 2);
    MEfree(key);
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_ucollweight(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // The catalog names this routine for the byte-character rows too.
    const i4 t = v->db_datatype < 0 ? -v->db_datatype : v->db_datatype;
    if (t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_CHR_TYPE) return adu_collweight(scb, v, res);
    return collweight(scb, v, v->db_collation, res);
}

DB_STATUS adu_ucollweightn(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* coll, DB_VALUE_DESC* res) {
    i8 c = 0;
    if (!adu_intarg(coll, &c))
        return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 2, 20, "collation_weight arg");
    return collweight(scb, v, static_cast<i4>(static_cast<i2>(c & 0xFFFF)), res);
}

// ---------------------------------------------------------------------------
// The pattern engine's elements: three units per element, no markers.

namespace {

constexpr i4 kPatNoCase = 0x04;
constexpr i4 kPatNoDiacritics = 0x10;
constexpr i4 kPatNoBlanks = 0x20;

}  // namespace

DB_STATUS adu_pat_MakeCEchar(ADF_SESSION_BLOCK* scb, const u_i2** pos, const u_i2* end, u_i2** out, i4 flags) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return no_table(scb, E_AD5082_NO_UCOLL_TABLE, __LINE__);
    const u_i2* p = *pos;
    u_i2* o = *out;
    const auto put = [&](u_i2 a, u_i2 s, u_i2 t) {
        o[0] = a;
        o[1] = (flags & kPatNoDiacritics) ? 0 : s;
        o[2] = (flags & kPatNoCase) ? MakeCEcaseFold(t) : t;
        o += 3;
    };
    while (p < end) {
        const u_i2 u = get(p);
        if ((flags & kPatNoBlanks) && (u == u' ' || u == 0)) {
            ++p;
            continue;
        }
        const ADU_UCOLL_ENTRY& e = tbl->ent[u];
        bool dup = false;
        if (const ADU_UCOLL_CONTRACTION* c = longest(e, p, end, &dup)) {
            put(c->weights[0], c->weights[1], c->weights[2]);
            p += c->n;
            continue;
        }
        if (e.flags & ADU_UCE_EXPLICIT) {
            put(e.weights[0], e.weights[1], e.weights[2]);
            each_expansion(e, [&](u_i2 p, u_i2 sw, u_i2 t, bool) { put(p, sw, t); });
        } else {
            put(u, 1, 1);
        }
        ++p;
    }
    *pos = p;
    *out = o;
    return E_DB_OK;
}

DB_STATUS adu_pat_MakeCElen(ADF_SESSION_BLOCK* scb, const u_i2* start, const u_i2* end, i4* bytes) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return no_table(scb, E_AD5082_NO_UCOLL_TABLE, __LINE__);
    // Every step of the builder writes no more than the units it consumes
    // are counted for here, whichever of them a skipped blank lets start a
    // contraction; contractions are matched where the builder without
    // skipped blanks would, for their duplicates.
    i8 units = 0;
    const u_i2* next = start;
    for (const u_i2* p = start; p < end; ++p) {
        const ADU_UCOLL_ENTRY& e = tbl->ent[get(p)];
        if (p == next) {
            bool dup = false;
            const ADU_UCOLL_CONTRACTION* c = longest(e, p, end, &dup);
            if (dup) return aduErrorFcn(scb, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
            next = p + (c != nullptr ? c->n : 1);
        }
        units += 3;
        // Expansions count with both flags, as the builder writes them.
        if ((e.flags & ADU_UCE_EXPLICIT) && (e.flags & ADU_UCE_EXPANDS) && e.expansion != nullptr)
            units += 3 * static_cast<i8>(e.expansion->n);
        if (2 * units > ADU_PAT_CE_MAX_BYTES) return aduErrorFcn(scb, E_AD1014_STR_TOO_LONG, kFile, __LINE__, 0);
    }
    *bytes = static_cast<i4>(2 * units);
    return E_DB_OK;
}
