// National-character comparison and keys, and the comparison, LIKE and
// keys of UTF-8 character values:
//
//   nchar/nvarchar   binary pre-check (collations 0/1, or both ucs_basic),
//                    else the Unicode collation's sort keys (aduucmp)
//   UTF-8 text       the type's rule for blanks and NULs decides which
//                    values are equal; the collation orders the others,
//                    the rule's byte order those it holds equal
//                    (adu_utf8_collcmp); the QUEL matcher when value 2
//                    holds pattern codes
//
// The collation reads a UTF-8 value as UCS-2 units, normalised (NFC), and
// each byte that is no character's as an element of its own that sorts
// after every character; values of ASCII characters that no normalisation
// changes are read as they stand, without a copy. LIKE converts its
// operands into nvarchar work values (always recomposed), on the stack up
// to 4,004 bytes and allocated beyond; the session's NFC flag, forced to 1
// for the conversions, is put back on every path.
#include <array>
#include <cstring>
#include <memory_resource>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/adc.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr const char* kFile = "adunvcmp";
constexpr i4 kWorkStack = 4004;
// A work value's units are counted in 16 bits; a character value (at most
// 32,000 bytes) never needs more.
constexpr i8 kWorkMax = 2 + 2 * static_cast<i8>(0xFFFF);

i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }

u_i2 get(const void* p) {
    u_i2 v;
    std::memcpy(&v, p, 2);
    return v;
}
void put(void* p, u_i2 v) { std::memcpy(p, &v, 2); }

// An nvarchar work value of `size` bytes: on the stack when small enough.
class Work {
  public:
    DB_VALUE_DESC desc{};

    DB_STATUS init(ADF_SESSION_BLOCK* scb, i8 wanted, i2 collation, i4 line) {
        const i4 size = static_cast<i4>(wanted > kWorkMax ? kWorkMax : wanted < 2 ? 2 : wanted);
        data_ = local_;
        if (size > kWorkStack) {
            STATUS st = OK;
            heap_ = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(size), 1, &st));
            if (heap_ == nullptr) return aduErrorFcn(scb, E_AD2042_MEMALLOC, kFile, line, 2, 4, &st);
            data_ = heap_;
        } else {
            std::memset(local_, 0, static_cast<size_t>(size));
        }
        desc = DB_VALUE_DESC{data_, size, DB_NVCHR_TYPE, 0, collation};
        return E_DB_OK;
    }
    ~Work() {
        if (heap_ != nullptr) MEfree(heap_);
    }
    i4 count() const { return get(data_); }
    u_i2* units() const { return reinterpret_cast<u_i2*>(data_ + 2); }
    u_i2 unit(i4 i) const { return get(data_ + 2 + 2 * i); }
    // Drops every unit for which drop(unit) holds.
    template <typename Drop>
    void remove_if(Drop drop) {
        i4 k = 0;
        const i4 n = count();
        for (i4 i = 0; i < n; ++i) {
            const u_i2 x = unit(i);
            if (!drop(x)) put(data_ + 2 + 2 * k++, x);
        }
        put(data_, static_cast<u_i2>(k));
    }

  private:
    char local_[kWorkStack];
    char* heap_ = nullptr;
    char* data_ = nullptr;
};

// Converts a UTF-8 character value into a work value of twice its bytes
// plus 2, with recomposition forced on.
DB_STATUS from_utf8(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, Work* w, i4 line) {
    i4 len = 0;
    const char* p = nullptr;
    DB_STATUS st = adu_cmp_bytes(scb, v, &len, &p);
    if (st != E_DB_OK) return st;
    if ((st = w->init(scb, 2 * static_cast<i8>(len) + 2, 0, line)) != E_DB_OK) return st;
    const i2 nfc = scb->scb_nfc;
    scb->scb_nfc = 1;
    st = adu_nvchr_fromutf8(scb, v, &w->desc);
    scb->scb_nfc = nfc;
    return st;
}

bool is_c(const DB_VALUE_DESC* v) { return type_of(v) == DB_CHR_TYPE; }

}  // namespace

// ---------------------------------------------------------------------------
// Comparison.

DB_STATUS adu_nvchrcomp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    const i4 t1 = type_of(a), t2 = type_of(b);
    if (t1 != t2 || (t1 != DB_NCHR_TYPE && t1 != DB_NVCHR_TYPE))
        return aduErrorFcn(scb, E_AD5081_UNICODE_OPERAND, kFile, __LINE__, 0);
    i4 l1 = 0, l2 = 0;
    const char *p1 = nullptr, *p2 = nullptr;
    DB_STATUS st;
    if ((st = adu_cmp_bytes(scb, a, &l1, &p1)) != E_DB_OK || (st = adu_cmp_bytes(scb, b, &l2, &p2)) != E_DB_OK)
        return st;
    const i4 n1 = l1 / 2, n2 = l2 / 2;
    const i4 c1 = a->db_collation, c2 = b->db_collation;
    const bool basic = c1 == ADU_COLL_UCS_BASIC && c2 == ADU_COLL_UCS_BASIC;
    if ((c1 <= 1 && c2 <= 1) || basic) {
        const i4 n = n1 < n2 ? n1 : n2;
        i4 r = 0;
        for (i4 i = 0; i < n && r == 0; ++i) {
            const u_i2 x = get(p1 + 2 * i), y = get(p2 + 2 * i);
            if (x != y) r = x < y ? -1 : 1;
        }
        if (r == 0 && t1 == DB_NCHR_TYPE) {
            r = n1 - n2;  // declared lengths in characters
        } else if (r == 0 && n1 != n2) {
            // The shorter value is read as padded with blanks: the longer
            // one's first unit that is not a blank orders them, a unit
            // below the blank (U+0000 and the controls) first, so that
            // the order stays transitive ('' = ' ' and U+0000 below both).
            const char* rest = n1 > n2 ? p1 : p2;
            const i4 sign = n1 > n2 ? 1 : -1;
            for (i4 i = n; i < (n1 > n2 ? n1 : n2) && r == 0; ++i)
                if (const u_i2 x = get(rest + 2 * i); x != u' ') r = x < u' ' ? -sign : sign;
        }
        if (r == 0 || basic) {
            *cmp = r;
            return E_DB_OK;
        }
    }
    return aduucmp(scb, 1, reinterpret_cast<const u_i2*>(p1), reinterpret_cast<const u_i2*>(p1 + 2 * n1),
                   reinterpret_cast<const u_i2*>(p2), reinterpret_cast<const u_i2*>(p2 + 2 * n2), cmp, c1);
}

// ---------------------------------------------------------------------------
// UTF-8 character values through the collation.

bool adu_utf8_read(const u_i1* p, i4 n, i4* len, u_i4* code) {
    static constexpr u_i4 kOffsets[4] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u};
    const u_i1 lead = p[0];
    const i4 more = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : -1;
    if (more < 0 || more > n - 1) {
        *len = 1;
        *code = lead;
        return false;
    }
    u_i4 v = 0;
    for (i4 i = 0; i <= more; ++i) v = (v << 6) + p[i];
    *len = more + 1;
    *code = v - kOffsets[more];
    return true;
}

namespace {

using Units = std::pmr::vector<u_i2>;
using Codes = std::pmr::vector<u_i4>;

// The UCS-2 unit the conversion makes of code point c (the first of a
// surrogate pair above 0xFFFF, U+FFFD for one of 0x80000000 and above).
u_i2 first_unit(u_i4 c) {
    if (c >= 0x80000000u) return 0xFFFD;
    if (c > 0xFFFF) return static_cast<u_i2>(0xD800 + ((c - 0x10000) >> 10));
    return static_cast<u_i2>(c);
}

// The codes the collation reads for UTF-8 bytes (adu_utf8_read): each run
// of characters as UCS-2 units as the conversion makes them (a code point
// above 0xFFFF a surrogate pair kept to 16 bits, one of 0x80000000 and
// above U+FFFD) normalised as adu_unorm does under NFC, each byte of no
// character as ADU_UCOLL_STRAY + the byte, which ends a run. While every
// unit of a run is one normalisation treats alone (adu_unorm_alone: no
// non-starter follows any), the run is normalised unit by unit straight
// into *out; from the first other unit on, it is decoded again into *run
// and normalised whole. Trailing NULs of a run are dropped. `run` and
// `norm` are work space.
DB_STATUS utf8_codes(ADF_SESSION_BLOCK* scb, const u_i1* p, i4 n, Codes* out, Units* run, Units* norm) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    i4 start = 0;       // the run's first byte
    size_t mark = 0;    // its first unit in *out
    bool alone = true;  // its units are in *out, normalised one by one
    const auto raw = [&](u_i4 c) {
        run->push_back(first_unit(c));
        if (c > 0xFFFF && c < 0x80000000u) run->push_back(static_cast<u_i2>(0xDC00 + (c & 0x3FF)));
    };
    // Normalised alone into *out; false (nothing written) when it cannot be.
    const auto put = [&](u_i2 u) {
        const ADU_UCOLL_ENTRY& e = tbl->ent[u];
        if (e.combining == 0 && !(e.flags & ADU_UCE_DECOMP)) {
            out->push_back(u);
            return true;
        }
        u_i2 made[2];
        i4 m = 0;
        if (!adu_unorm_alone(tbl, u, made, &m)) return false;
        out->push_back(made[0]);
        if (m > 1) out->push_back(made[1]);
        return true;
    };
    const auto flush = [&]() {
        if (alone) {
            while (out->size() > mark && out->back() == 0) out->pop_back();
            return E_DB_OK;
        }
        const i4 k = static_cast<i4>(run->size());
        if (const DB_STATUS st = adu_unorm_units(scb, run->data(), k, k, true, norm); st != E_DB_OK) return st;
        out->insert(out->end(), norm->begin(), norm->end());
        run->clear();
        alone = true;
        return E_DB_OK;
    };
    out->clear();
    run->clear();
    for (i4 i = 0; i < n;) {
        i4 len = 1;
        u_i4 c = p[i];
        if (c >= 0x80 && !adu_utf8_read(p + i, n - i, &len, &c)) {
            if (const DB_STATUS st = flush(); st != E_DB_OK) return st;
            out->push_back(ADU_UCOLL_STRAY + c);
            i += len;
            start = i;
            mark = out->size();
            continue;
        }
        if (!alone) {
            raw(c);
        } else if (!put(first_unit(c)) ||
                   (c > 0xFFFF && c < 0x80000000u && !put(static_cast<u_i2>(0xDC00 + (c & 0x3FF))))) {
            // The run so far again, as the conversion makes it.
            alone = false;
            out->resize(mark);
            for (i4 j = start; j < i;) {
                i4 l = 1;
                u_i4 x = 0;
                adu_utf8_read(p + j, n - j, &l, &x);
                raw(x);
                j += l;
            }
            raw(c);
        }
        i += len;
    }
    return flush();
}

// Whether the character at p (n bytes left) ends where `end` says and is
// one that normalisation treats alone (adu_unorm_alone) into units that
// begin no contraction, NUL and characters above U+FFFF aside; *first
// gets its first unit.
bool plain_char(const ADU_UCOLL_TABLE* tbl, const u_i1* p, i4 n, i4 end, u_i2* first) {
    i4 len = 1;
    u_i4 c = p[0];
    if (c >= 0x80 && !adu_utf8_read(p, n, &len, &c)) return false;
    if (len != end || c == 0 || c > 0xFFFF) return false;
    u_i2 made[2] = {static_cast<u_i2>(c), 0};
    i4 m = 1;
    const ADU_UCOLL_ENTRY& e = tbl->ent[c];
    if ((e.combining != 0 || (e.flags & ADU_UCE_DECOMP)) && !adu_unorm_alone(tbl, made[0], made, &m)) return false;
    if ((tbl->ent[made[0]].flags | (m > 1 ? tbl->ent[made[1]].flags : 0)) & ADU_UCE_CONTRACTS) return false;
    *first = made[0];
    return true;
}

// Whether the character at p (n bytes left) keeps apart from what comes
// before it in normalisation: a byte of no character, the end, or a
// character that begins with a starter.
bool apart(const ADU_UCOLL_TABLE* tbl, const u_i1* p, i4 n) {
    if (n <= 0) return true;
    i4 len = 0;
    u_i4 c = 0;
    return !adu_utf8_read(p, n, &len, &c) || adu_unorm_begins_starter(tbl, first_unit(c));
}

// Bytes adu_utf8_read takes for the character at p (n bytes left): what
// its first byte says, where that many are left, else 1.
i4 char_bytes(const u_i1* p, i4 n) {
    const i4 len = CMutf8_lead_bytes(p[0]);
    return len <= n ? len : 1;
}

// Whether a character begins at a[at] (0 < at): none of the three bytes
// in front of it is the first of a character that reaches it. A
// character holds at most four bytes, so the one holding a[at - 1]
// begins at one of them or at a[at - 4], and lengths are read from first
// bytes alone. Not every start is found (among first bytes that follow
// one another there may be none for a while), but in text of whole
// characters one within four bytes is.
bool begins_char(const u_i1* a, i4 at) {
    for (i4 k = 1; k <= 3 && k <= at; ++k)
        if (CMutf8_lead_bytes(a[at - k]) > k) return false;
    return true;
}

// Where two values may be cut so that their rests order as the whole
// values do: behind a common start whose elements are the same in both
// and depend on nothing behind it, in front of a character (or a byte of
// no character, or the end) in each value that normalisation keeps apart
// from it. Normalisation leaves what stands in front of such a character
// as it is; so the characters of the start that matter are the last ones,
// as many as the longest contraction of the table takes units (each must
// be one normalisation treats alone into units that begin no
// contraction: then no contraction reaches past the cut, and no NUL there
// is dropped as a run's last). Only the start's last characters are
// found, from a start of one found in front of them, and decoded; what
// lies further in front is not read. 0 when the first character
// is not such a one or its unit asks for a backwards second level.
i4 common_start(const ADU_UCOLL_TABLE* tbl, const u_i1* a, i4 na, const u_i1* b, i4 nb) {
    const i4 m = na < nb ? na : nb;
    i4 d = 0;
    while (d + 64 <= m && std::memcmp(a + d, b + d, 64) == 0) d += 64;
    while (d + 8 <= m && std::memcmp(a + d, b + d, 8) == 0) d += 8;
    while (d < m && a[d] == b[d]) ++d;
    if (d == 0) return 0;
    u_i2 first = 0;
    if (!plain_char(tbl, a, na, char_bytes(a, na), &first) || (tbl->ent[first].flags & ADU_UCE_BACKWARDS)) return 0;
    // The characters up to d (the end of a when d is there): those near d
    // found from a start of a character at least kNear bytes in front of
    // it, their starts kept, the last kKept in turn.
    constexpr i4 kKept = 16;
    constexpr i4 kNear = 4 * kKept;   // bytes that hold at least kKept characters
    constexpr u_i8 kHigh = 0x8080808080808080ULL;
    i4 i = d > kNear ? d - kNear : 0;
    while (i > 0 && !begins_char(a, i)) --i;
    const bool stepped = i > 0;   // characters in front of those kept went unread
    i4 starts[kKept];
    i4 total = 0;   // characters found near d
    const auto found = [&](i4 at) { starts[total++ % kKept] = at; };
    while (i <= d && i < na) {
        if (a[i] >= 0x80) {
            found(i);
            i += char_bytes(a + i, na - i);
            continue;
        }
        i4 k = i + 1;   // a run of one-byte characters
        u_i8 w = 0;
        while (k + 8 <= d && (std::memcpy(&w, a + k, 8), (w & kHigh) == 0)) k += 8;
        while (k <= d && k < na && a[k] < 0x80) ++k;
        total += (k - i > kKept ? k - kKept : i) - i;
        for (i4 j = k - i > kKept ? k - kKept : i; j < k; ++j) found(j);
        i = k;
    }
    if (i == d && d == na) found(d);
    // Candidates from the last start back; the characters in front of one
    // are the starts before it, each ending where the next begins.
    const i4 longest = adu_ucoll_longest_contraction(tbl);
    const i4 need = longest > 1 ? longest : 1;
    const i4 known = total < kKept ? total : kKept;
    const auto start_of = [&](i4 k) { return starts[(total - known + k) % kKept]; };
    for (i4 k = known - 1; k >= 1 && known - k <= kKept - need; --k) {
        const i4 at = start_of(k);
        if (!apart(tbl, a + at, na - at) || !apart(tbl, b + at, nb - at)) continue;
        // Every character in front of the cut read, or as many as a
        // contraction may take.
        if (k < need && (stepped || total > known)) continue;
        bool plain = true;
        for (i4 j = k - 1; plain && j >= 0 && j >= k - need; --j)
            plain = plain_char(tbl, a + start_of(j), na - start_of(j), start_of(j + 1) - start_of(j), &first);
        if (plain) return at;
    }
    return 0;
}

// The rule's byte order of two values' rule bytes: unsigned bytes, then
// the longer value's rest (against blanks when padded).
i4 rule_order(bool padded, const char* a, i4 na, const char* b, i4 nb) {
    const i4 n = na < nb ? na : nb;
    const int r = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
    if (r != 0) return r < 0 ? -1 : 1;
    if (na == nb) return 0;
    const i4 sign = na > nb ? 1 : -1;
    if (!padded) return sign;
    const char* rest = na > nb ? a : b;
    for (i4 i = n; i < (na > nb ? na : nb); ++i) {
        const u_i1 c = static_cast<u_i1>(rest[i]);
        if (c == ' ') continue;
        return c < 0x20 ? -sign : sign;
    }
    return 0;
}

// The units of a value's characters read one character at a time, each
// normalised alone as utf8_codes does while a run allows it. With `stops`
// a character holding a blank or NUL byte ends what is read (a rule that
// drops them: what follows is not known to keep apart).
class AloneUnits {
  public:
    AloneUnits(const ADU_UCOLL_TABLE* tbl, const u_i1* p, i4 n, bool stops) : tbl_(tbl), p_(p), n_(n), stops_(stops) {}
    // 1 with the next unit in *u, 0 at the end, -1 at a character that is
    // not normalised alone (a stray byte, NUL, one above 0xFFFF included).
    int next(u_i2* u) {
        if (k_ < m_) {
            *u = held_[k_++];
            return 1;
        }
        if (i_ >= n_) return 0;
        i4 len = 1;
        u_i4 c = p_[i_];
        if (stops_ && (c == ' ' || c == 0)) return 0;
        if (c >= 0x80) {
            if (!adu_utf8_read(p_ + i_, n_ - i_, &len, &c)) return -1;
            if (stops_)
                for (i4 k = 1; k < len; ++k)
                    if (p_[i_ + k] == ' ' || p_[i_ + k] == 0) return 0;
        }
        if (c == 0 || c > 0xFFFF) return -1;
        const ADU_UCOLL_ENTRY& e = tbl_->ent[c];
        held_[0] = static_cast<u_i2>(c);
        m_ = 1;
        if ((e.combining != 0 || (e.flags & ADU_UCE_DECOMP)) && !adu_unorm_alone(tbl_, held_[0], held_, &m_))
            return -1;
        i_ += len;
        k_ = 1;
        *u = held_[0];
        return 1;
    }
    // Whether the units read so far are what the whole value's
    // normalisation makes of them: what follows keeps apart from them.
    i4 consumed() const { return i_; }
    // Whether a stop (not the end) follows what was read.
    bool stopped() const { return stop_at(i_); }
    bool settled() const {
        if (i_ >= n_) return true;
        i4 len = 0;
        u_i4 c = 0;
        return !adu_utf8_read(p_ + i_, n_ - i_, &len, &c) || adu_unorm_begins_starter(tbl_, first_unit(c));
    }

  private:
    // Whether the character at i holds a blank or NUL byte (one cut short
    // or malformed may take either into its sequence).
    bool stop_at(i4 i) const {
        if (!stops_ || i >= n_) return false;
        const u_i1 lead = p_[i];
        if (lead == ' ' || lead == 0) return true;
        // As adu_utf8_read takes a sequence (one cut by the end is a byte).
        i4 len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
        if (len > n_ - i) len = 1;
        for (i4 k = 1; k < len; ++k)
            if (p_[i + k] == ' ' || p_[i + k] == 0) return true;
        return false;
    }

    const ADU_UCOLL_TABLE* tbl_;
    const u_i1* p_;
    i4 n_;
    bool stops_;
    i4 i_ = 0;
    u_i2 held_[2] = {0, 0};
    i4 k_ = 0, m_ = 0;
};

// The bytes two values end with that may be left out of both (0 when
// none may): from a character that begins with a starter, behind at least
// one byte of each.
i4 common_end(const ADU_UCOLL_TABLE* tbl, const u_i1* a, i4 na, const u_i1* b, i4 nb) {
    const i4 m = na < nb ? na : nb;
    i4 t = 0;
    while (t + 64 <= m && std::memcmp(a + na - t - 64, b + nb - t - 64, 64) == 0) t += 64;
    while (t + 8 <= m && std::memcmp(a + na - t - 8, b + nb - t - 8, 8) == 0) t += 8;
    while (t < m && a[na - 1 - t] == b[nb - 1 - t]) ++t;
    while (t > 0 && a[na - t] >= 0x80 && a[na - t] < 0xC0) --t;  // into a character
    if (t == 0 || t == na || t == nb) return 0;
    i4 len = 0;
    u_i4 c = 0;
    if (!adu_utf8_read(a + na - t, t, &len, &c) || c == 0 || !adu_unorm_begins_starter(tbl, first_unit(c))) return 0;
    return t;
}

// A rest's elements read a character at a time (AloneUnits), weighed as
// its sort key's; for units that begin no contraction.
class AloneElements {
  public:
    AloneElements(const ADU_UCOLL_TABLE* tbl, const u_i1* p, i4 n, bool stops)
        : tbl_(tbl), units_(tbl, p, n, stops) {}
    // 1 with the next element in w, 0 at the end, -1 where this road
    // cannot go on.
    int next(u_i4 w[4]) {
        while (at_ >= made_) {
            u_i2 u = 0;
            const int h = units_.next(&u);
            if (h <= 0) return h;
            if (!read_) first_ = u, read_ = true;
            made_ = adu_ucoll_unit_elements(tbl_, u, false, elements_, kRoom);
            at_ = 0;
            if (made_ < 0) return -1;
        }
        std::memcpy(w, elements_[at_++], sizeof elements_[0]);
        return 1;
    }
    bool settled() const { return units_.settled(); }
    bool stopped() const { return units_.stopped(); }
    i4 consumed() const { return units_.consumed(); }
    // The request the whole value's key is built under (none read: no unit).
    u_i1 request() const {
        const u_i4 u = first_;
        return adu_ucoll_request(tbl_, ADU_UCOLL_SPAN{&u, read_ ? 1 : 0, 4}, 0);
    }

  private:
    static constexpr i4 kRoom = 18;  // the most a unit of the Unicode data makes
    const ADU_UCOLL_TABLE* tbl_;
    AloneUnits units_;
    u_i4 elements_[kRoom][4];
    i4 at_ = 0, made_ = 0;
    u_i2 first_ = 0;
    bool read_ = false;
};

// The order of two rests whose characters each normalise alone into units
// that begin no contraction, read a character at a time, so that the work
// stops where the first level differs, as the single-byte compare's does
// (the deciding characters need the ones behind them to keep apart). The
// first level's elements are kept, up to kKept a rest, for the levels
// below; longer rests are read again. The rests' common end is left out
// where a character that begins with a starter begins it (the same
// elements close both keys): a level one of whose rests ends first is
// then not answered. False (nothing answered) for other rests and under a
// backwards second level; the requests are taken from the first units
// when `asked`.
// alone_order with the rests' last `end` bytes left out; with a budget,
// a first level still equal after that many bytes of either rest is
// given up (over_budget). With `heads` the rests are only the first
// whole characters of longer values: only a difference with a character
// of each behind it answers. With `stops` the rests are read up to their
// first blank or NUL, which nothing answers at.
enum class Alone { answered, not_answered, over_budget };
Alone alone_order_at(const ADU_UCOLL_TABLE* tbl, const u_i1* pa, i4 na, u_i1 qa, const u_i1* pb, i4 nb, u_i1 qb,
                     bool asked, i4 levels, i4 end, i4 budget, i4* cmp, bool heads = false, bool stops = false) {
    na -= end, nb -= end;
    constexpr i4 kKept = 64;
    u_i4 kept_a[kKept][4], kept_b[kKept][4];
    i4 ka = 0, kb = 0;
    bool whole = true;  // every element is kept
    {
        AloneElements ea(tbl, pa, na, stops), eb(tbl, pb, nb, stops);
        u_i4 x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0};
        bool first = true;
        for (;;) {
            int hx = 1, hy = 1;
            for (x[0] = 0; x[0] == 0 && (hx = ea.next(x)) > 0;) {
                if (ka < kKept) std::memcpy(kept_a[ka++], x, sizeof x);
                else whole = false;
            }
            for (y[0] = 0; y[0] == 0 && (hy = eb.next(y)) > 0;) {
                if (kb < kKept) std::memcpy(kept_b[kb++], y, sizeof y);
                else whole = false;
            }
            if (hx < 0 || hy < 0) return Alone::not_answered;
            if (first && asked) qa = ea.request(), qb = eb.request();
            if (first && ((qa | qb) & (ADU_CE_RAW | ADU_CE_BACKWARDS | ADU_CE_FOLD))) return Alone::not_answered;
            first = false;
            if (hx == 0) x[0] = 0;
            if (hy == 0) y[0] = 0;
            if (x[0] != y[0]) {
                if ((end > 0 && (hx == 0 || hy == 0)) || !ea.settled() || !eb.settled()) return Alone::not_answered;
                if (heads && (ea.consumed() >= na || eb.consumed() >= nb)) return Alone::not_answered;
                if (ea.stopped() || eb.stopped()) return Alone::not_answered;
                *cmp = x[0] < y[0] ? -1 : 1;
                return Alone::answered;
            }
            if (hx == 0) {   // both ended
                if (heads || ea.stopped() || eb.stopped()) return Alone::not_answered;
                break;
            }
            if (budget > 0 && (ea.consumed() > budget || eb.consumed() > budget)) return Alone::over_budget;
        }
    }
    *cmp = 0;
    for (i4 level = 1; level < levels && level < 4; ++level) {
        AloneElements ea(tbl, pa, na, stops), eb(tbl, pb, nb, stops);
        i4 i = 0, j = 0;
        for (;;) {
            u_i4 x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0};
            bool hx = false, hy = false;
            while (!hx && (whole ? i < ka : ea.next(x) > 0)) {
                if (whole) std::memcpy(x, kept_a[i++], sizeof x);
                hx = x[level] != 0;
            }
            while (!hy && (whole ? j < kb : eb.next(y) > 0)) {
                if (whole) std::memcpy(y, kept_b[j++], sizeof y);
                hy = y[level] != 0;
            }
            const u_i4 wx = hx ? x[level] : 0, wy = hy ? y[level] : 0;
            if (wx != wy) {
                if (end > 0 && (!hx || !hy)) return Alone::not_answered;
                *cmp = wx < wy ? -1 : 1;
                return Alone::answered;
            }
            if (!hx) break;  // both ended
        }
    }
    return Alone::answered;
}

// The first level usually differs within the first characters: the rests
// are read from their start up to a few dozen bytes first, and only
// where that does not answer is their common end found (which reads it
// whole) and left out.
bool alone_order(const ADU_UCOLL_TABLE* tbl, const u_i1* pa, i4 na, u_i1 qa, const u_i1* pb, i4 nb, u_i1 qb,
                 bool asked, i4 levels, i4* cmp) {
    constexpr i4 kEarlyBytes = 64;
    const Alone early = alone_order_at(tbl, pa, na, qa, pb, nb, qb, asked, levels, 0, kEarlyBytes, cmp);
    if (early == Alone::answered) return true;
    const i4 end = common_end(tbl, pa, na, pb, nb);
    return alone_order_at(tbl, pa, na, qa, pb, nb, qb, asked, levels, end, 0, cmp) == Alone::answered;
}

}  // namespace

namespace {

// Work space of one compare: operands of up to about 2,000 bytes are
// decoded and normalised here, longer ones on the heap.
constexpr size_t kCollateStack = 32768;
constexpr size_t kRuleStack = 8192;

}  // namespace

DB_STATUS adu_utf8_collate(ADF_SESSION_BLOCK* scb, const char* a, i4 na, const char* b, i4 nb, i4 levels, i4* cmp) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return aduErrorFcn(scb, E_AD5012_UCODE_NO_TABLE, kFile, __LINE__, 0);
    const u_i1* pa = reinterpret_cast<const u_i1*>(a);
    const u_i1* pb = reinterpret_cast<const u_i1*>(b);
    // The common start is left out; the rests keep the whole values'
    // requests (a plain first character asks for nothing but a key).
    const i4 cut = common_start(tbl, pa, na, pb, nb);
    pa += cut, na -= cut;
    pb += cut, nb -= cut;
    // ASCII characters that normalisation leaves as they stand are read as
    // they are; it drops trailing NULs (which a lead byte before them
    // would take as its sequence's: then the ASCII road is not taken).
    i4 ta = na, tb = nb;
    while (ta > 0 && pa[ta - 1] == 0) --ta;
    while (tb > 0 && pb[tb - 1] == 0) --tb;
    const ADU_UCOLL_SPAN ba{pa, ta, 1}, bb{pb, tb, 1};
    u_i1 qa = ADU_CE_KEY, qb = ADU_CE_KEY;
    if (cut == 0) qa = adu_ucoll_request(tbl, ba, 0), qb = adu_ucoll_request(tbl, bb, 0);
    if (adu_ucoll_simple_order_as(tbl, ba, qa, bb, qb, true, levels, cmp)) return E_DB_OK;
    if (alone_order(tbl, pa, na, qa, pb, nb, qb, cut == 0, levels, cmp)) return E_DB_OK;
    alignas(16) char stack[kCollateStack];
    std::pmr::monotonic_buffer_resource arena(stack, sizeof stack, std::pmr::new_delete_resource());
    Units run(&arena), norm(&arena);
    Codes ca(&arena), cb(&arena);
    const i4 most = na > nb ? na : nb;
    run.reserve(static_cast<size_t>(most));
    norm.reserve(2 * static_cast<size_t>(most));
    ca.reserve(static_cast<size_t>(na));
    cb.reserve(static_cast<size_t>(nb));
    DB_STATUS st;
    if ((st = utf8_codes(scb, pa, na, &ca, &run, &norm)) != E_DB_OK ||
        (st = utf8_codes(scb, pb, nb, &cb, &run, &norm)) != E_DB_OK)
        return st;
    const ADU_UCOLL_SPAN sa{ca.data(), static_cast<i4>(ca.size()), 4}, sb{cb.data(), static_cast<i4>(cb.size()), 4};
    if (cut == 0) qa = adu_ucoll_request(tbl, sa, 0), qb = adu_ucoll_request(tbl, sb, 0);
    return adu_ucoll_order_as(scb, sa, qa, sb, qb, levels, cmp);
}

DB_STATUS adu_utf8_collate_whole(ADF_SESSION_BLOCK* scb, const char* a, i4 na, const char* b, i4 nb, i4 levels,
                                 i4* cmp) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return aduErrorFcn(scb, E_AD5012_UCODE_NO_TABLE, kFile, __LINE__, 0);
    Units run, norm;
    Codes ca, cb;
    DB_STATUS st;
    if ((st = utf8_codes(scb, reinterpret_cast<const u_i1*>(a), na, &ca, &run, &norm)) != E_DB_OK ||
        (st = utf8_codes(scb, reinterpret_cast<const u_i1*>(b), nb, &cb, &run, &norm)) != E_DB_OK)
        return st;
    const ADU_UCOLL_SPAN sa{ca.data(), static_cast<i4>(ca.size()), 4}, sb{cb.data(), static_cast<i4>(cb.size()), 4};
    return adu_ucoll_order_as(scb, sa, adu_ucoll_request(tbl, sa, 0), sb, adu_ucoll_request(tbl, sb, 0), levels, cmp,
                              false);
}

namespace {

// The rule's bytes of a value whose rule drops blanks (and NULs), one at a
// time: -1 at the end (at a NUL, where one ends the value).
struct DroppingReader {
    const u_i1* p;
    const u_i1* end;
    bool nul_ends;
    i4 next() {
        while (p < end) {
            const u_i1 b = *p++;
            if (b == ' ') continue;
            if (b != 0) return b;
            if (nul_ends) p = end;
        }
        return -1;
    }
};

// The collation's first level of two such values read as their rule's
// bytes come, as its ASCII road reads them: the first difference decides,
// and nothing behind the unit after it is read. False, with nothing
// answered, at a unit the road does not read (*off_road set) or where the
// first level is equal (the whole comparison decides then).
bool dropping_first_level(const ADU_UCOLL_TABLE* tbl, ADU_CHAR_RULE rule, const char* a, i4 na, const char* b, i4 nb,
                          i4* cmp, bool* off_road) {
    *off_road = true;
    const bool nul_ends = rule.drop == ADU_DROP_BLANKS_TO_NUL;
    DroppingReader ra{reinterpret_cast<const u_i1*>(a), reinterpret_cast<const u_i1*>(a) + na, nul_ends};
    DroppingReader rb{reinterpret_cast<const u_i1*>(b), reinterpret_cast<const u_i1*>(b) + nb, nul_ends};
    for (;;) {
        u_i4 x = 0, y = 0;
        i4 u = 0;
        while (x == 0 && (u = ra.next()) >= 0)
            if (!adu_ucoll_ascii_primary(tbl, static_cast<u_i4>(u), &x)) return false;
        while (y == 0 && (u = rb.next()) >= 0)
            if (!adu_ucoll_ascii_primary(tbl, static_cast<u_i4>(u), &y)) return false;
        if (x != y) {
            u_i4 behind = 0;
            if ((u = ra.next()) >= 0 && !adu_ucoll_ascii_primary(tbl, static_cast<u_i4>(u), &behind)) return false;
            if ((u = rb.next()) >= 0 && !adu_ucoll_ascii_primary(tbl, static_cast<u_i4>(u), &behind)) return false;
            *cmp = x < y ? -1 : 1;
            return true;
        }
        if (x == 0) {
            *off_road = false;
            return false;
        }
    }
}

// Two values whose rule drops blanks (c) where their first level differs
// within their first characters, before any blank or NUL: the collation's
// answer (non-zero), without reading further (the rule bytes of the whole
// values are found only where this does not answer).
bool dropping_heads(const ADU_UCOLL_TABLE* tbl, const char* a, i4 na, const char* b, i4 nb, i4* cmp) {
    constexpr i4 kHead = 128, kBudget = 64;
    const auto head = [](const char* p, i4 n) -> i4 {
        const u_i1* q = reinterpret_cast<const u_i1*>(p);
        i4 k = n;
        if (k > kHead) {
            k = kHead;
            while (k > 0 && !begins_char(q, k)) --k;
        }
        return k;
    };
    const i4 ka = head(a, na), kb = head(b, nb);
    if (ka == 0 || kb == 0) return false;
    i4 c = 0;
    const Alone r = alone_order_at(tbl, reinterpret_cast<const u_i1*>(a), ka, ADU_CE_KEY, reinterpret_cast<const u_i1*>(b),
                                   kb, ADU_CE_KEY, true, ADU_COLLATED_LEVELS, 0, kBudget, &c, ka < na || kb < nb, true);
    if (r != Alone::answered || c == 0) return false;
    *cmp = c;
    return true;
}

}  // namespace

// The order of two values is (collation, rule bytes): the rule bytes say
// which values are equal, and the collation reads nothing but them, so
// values the rule holds equal are equal in the collation too. That makes
// a total order (antisymmetric, transitive) whose equality is the rule's,
// and lets hash images be the rule bytes themselves. The collation's
// first three levels count; its fourth, which only orders the variable
// characters (blanks, punctuation, controls such as a tab), is left to
// the rule's bytes, so that blank padding orders them ('ab' above 'ab'
// and a tab in char and varchar) and the lowest value of a type (0x00
// bytes) lies below every other.
DB_STATUS adu_utf8_collcmp(ADF_SESSION_BLOCK* scb, ADU_CHAR_RULE rule, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                           i4* cmp) {
    i4 la = 0, lb = 0;
    const char *pa = nullptr, *pb = nullptr;
    DB_STATUS st;
    if ((st = adu_cmp_bytes(scb, a, &la, &pa)) != E_DB_OK || (st = adu_cmp_bytes(scb, b, &lb, &pb)) != E_DB_OK)
        return st;
    // A c value's blanks go wherever they stand: where its first level
    // decides, the values are read no further than that.
    // Where that road ends at a character it does not read, their first
    // characters may still decide.
    bool off_road = false;
    if (rule.drop != ADU_DROP_NONE && scb->scb_unicode_collation != nullptr &&
        (dropping_first_level(scb->scb_unicode_collation, rule, pa, la, pb, lb, cmp, &off_road) ||
         (off_road && dropping_heads(scb->scb_unicode_collation, pa, la, pb, lb, cmp))))
        return E_DB_OK;
    // Only a c value with blanks between its characters is copied.
    alignas(16) char stack[kRuleStack];
    std::pmr::monotonic_buffer_resource arena(stack, sizeof stack, std::pmr::new_delete_resource());
    std::pmr::vector<char> own_a(&arena), own_b(&arena);
    const char *ra = nullptr, *rb = nullptr;
    i4 na = 0, nb = 0;
    adu_rule_span(rule, pa, la, &own_a, &ra, &na);
    adu_rule_span(rule, pb, lb, &own_b, &rb, &nb);
    const i4 bytes = rule_order(rule.padded, ra, na, rb, nb);
    if (bytes == 0) {
        *cmp = 0;
        return E_DB_OK;
    }
    i4 c = 0;
    if ((st = adu_utf8_collate(scb, ra, na, rb, nb, ADU_COLLATED_LEVELS, &c)) != E_DB_OK) return st;
    *cmp = c != 0 ? c : bytes;
    return E_DB_OK;
}

DB_STATUS adu_nvchr_utf8comp(ADF_SESSION_BLOCK* scb, i4 quel, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* cmp) {
    const bool cmode = is_c(a) || is_c(b);
    if (quel) {
        i4 lb = 0;
        const char* pb = nullptr;
        if (const DB_STATUS st = adu_cmp_bytes(scb, b, &lb, &pb); st != E_DB_OK) return st;
        bool pattern = false;
        for (i4 i = 0; i < lb && !pattern; ++i) pattern = pb[i] >= 1 && pb[i] <= 4;
        if (pattern) {
            Work wa, wb;
            DB_STATUS st;
            if ((st = from_utf8(scb, a, &wa, __LINE__)) != E_DB_OK || (st = from_utf8(scb, b, &wb, __LINE__)) != E_DB_OK)
                return st;
            return adu_ulexcomp(scb, &wa.desc, &wb.desc, cmp, cmode);
        }
    }
    return adu_utf8_collcmp(scb, adu_pair_rule(type_of(a), type_of(b)), a, b, cmp);
}

// ---------------------------------------------------------------------------
// LIKE.

DB_STATUS adu_nvchr_utf8like(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* pattern, const char* escape,
                             i4* result) {
    Work wv, wp;
    DB_STATUS st;
    if ((st = from_utf8(scb, v, &wv, __LINE__)) != E_DB_OK || (st = from_utf8(scb, pattern, &wp, __LINE__)) != E_DB_OK)
        return st;
    if (is_c(v) || is_c(pattern)) {
        const auto blank_or_nul = [](u_i2 x) { return x == u' ' || x == 0; };
        wv.remove_if(blank_or_nul);
        wp.remove_if(blank_or_nul);
    }
    u_i2 esc = 0;
    if (escape != nullptr && *escape != '\0') {
        char one[4] = {};
        DB_VALUE_DESC ev{const_cast<char*>(escape), 1, DB_CHR_TYPE, 0, -1};
        DB_VALUE_DESC eu{one, 4, DB_NVCHR_TYPE, 0, -1};
        if ((st = adu_nvchr_fromutf8(scb, &ev, &eu)) != E_DB_OK) return st;
        esc = get(one) > 0 ? get(one + 2) : 0;
    }
    return adu_ulike(scb, &wv.desc, &wp.desc, esc != 0 ? &esc : nullptr, result);
}

// ---------------------------------------------------------------------------
// Keys.
//
//   comparison operators   the value as a key: < <= high, = both, > >= low
//   like                   the pattern's literal prefix; the rest of a key
//                          filled so the range holds every match

namespace {

constexpr u_i2 kPatEscape = 0x01;   // pattern flags of the key request
constexpr u_i2 kPatNoCase = 0x04;
constexpr u_i2 kPatNoDiacritics = 0x10;
constexpr u_i2 kPatNoBlanks = 0x20;
constexpr u_i2 kUtf8HighMark = 0x06D5;  // the high key's mark when a third is left over

bool wanted(const DB_VALUE_DESC& k) { return k.db_data != nullptr; }

// Key length in units of a national key descriptor.
i4 key_units(const DB_VALUE_DESC& k) {
    const i4 n = type_of(&k) == DB_NCHR_TYPE ? k.db_length / 2 : (k.db_length - 2) / 2;
    return n > 0 ? n : 0;
}

// Writes n units into a national key: a count in front for nvarchar.
void put_key(DB_VALUE_DESC& k, const std::vector<u_i2>& units) {
    char* d = static_cast<char*>(k.db_data);
    const i4 room = key_units(k);
    const i4 n = static_cast<i4>(units.size()) < room ? static_cast<i4>(units.size()) : room;
    if (type_of(&k) != DB_NCHR_TYPE) {
        put(d, static_cast<u_i2>(n));
        d += 2;
    }
    if (n > 0) std::memcpy(d, units.data(), 2 * static_cast<size_t>(n));
}

// The value coerced into nvarchar and normalised: *out holds its units.
DB_STATUS normalised(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, i4 size, std::vector<u_i2>* out) {
    Work coerced, norm;
    DB_STATUS st;
    if ((st = coerced.init(scb, size, 0, __LINE__)) != E_DB_OK || (st = norm.init(scb, size, 0, __LINE__)) != E_DB_OK)
        return st;
    if ((st = adu_nvchr_coerce(scb, v, &coerced.desc)) != E_DB_OK ||
        (st = adu_unorm(scb, &coerced.desc, &norm.desc)) != E_DB_OK)
        return st;
    out->assign(static_cast<size_t>(norm.count()), 0);
    for (i4 i = 0; i < norm.count(); ++i) (*out)[static_cast<size_t>(i)] = norm.unit(i);
    return E_DB_OK;
}

// Pattern flags under which a match may differ from the literal part in
// case, diacritics or blanks: no key bounds such matches.
bool loose_pattern(const ADF_KEY_REQUEST* rq) {
    return (rq->kr_pat_flags & (kPatNoCase | kPatNoDiacritics | kPatNoBlanks)) != 0;
}

bool is_null(const DB_VALUE_DESC& v) {
    return v.db_datatype < 0 && v.db_length > 0 && (static_cast<const u_i1*>(v.db_data)[v.db_length - 1] & 1);
}

// The comparison operators' keys; false for an operator that is none.
bool comparison(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq, DB_STATUS* st) {
    const i2 op = rq->kr_opid;
    if (op != ADC_OP_NE && op != ADC_OP_LT && op != ADC_OP_LE && op != ADC_OP_EQ && op != ADC_OP_GT && op != ADC_OP_GE)
        return false;
    *st = E_DB_OK;
    if (op == ADC_OP_NE) return true;
    const DB_VALUE_DESC& sizer = wanted(rq->kr_lokey) ? rq->kr_lokey : rq->kr_hikey;
    std::vector<u_i2> units;
    if ((*st = normalised(scb, &rq->kr_value, sizer.db_length + 2, &units)) != E_DB_OK) return true;
    const bool low = op == ADC_OP_EQ || op == ADC_OP_GT || op == ADC_OP_GE;
    const bool high = op == ADC_OP_EQ || op == ADC_OP_LT || op == ADC_OP_LE;
    if (low && wanted(rq->kr_lokey)) put_key(rq->kr_lokey, units);
    if (high && wanted(rq->kr_hikey)) put_key(rq->kr_hikey, units);
    return true;
}

// The literal prefix of a LIKE pattern, at most n units; *rest is where
// the walk stopped. *all_match when an escaped '|' asks for no limit.
DB_STATUS like_prefix(ADF_SESSION_BLOCK* scb, const std::vector<u_i2>& pat, const u_i2* esc, bool bar_ends, i4 n,
                      std::vector<u_i2>* prefix, size_t* rest, bool* all_match) {
    *all_match = false;
    size_t i = 0;
    while (i < pat.size() && static_cast<i4>(prefix->size()) < n) {
        const u_i2 x = pat[i];
        if (esc != nullptr && x == *esc) {
            if (i + 1 >= pat.size()) return aduErrorFcn(scb, E_AD1017_ESC_AT_ENDSTR, kFile, __LINE__, 0);
            const u_i2 y = pat[i + 1];
            if (y == u'%' || y == u'-' || y == u'_' || y == *esc) {
                prefix->push_back(y);
                i += 2;
                continue;
            }
            if (y == u'[' || y == u']') break;
            if (bar_ends && y == u'|') {
                *all_match = true;
                break;
            }
            return aduErrorFcn(scb, E_AD1018_BAD_ESC_SEQ, kFile, __LINE__, 0);
        }
        if (x == u'%' || x == u'_') break;
        prefix->push_back(x);
        ++i;
    }
    *rest = i;
    return E_DB_OK;
}

// Builds the LIKE keys of national keys from the value's pattern; `fill`
// writes the tails of a short prefix into the low and the high key.
template <typename Fill>
DB_STATUS like_keys(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq, bool bar_ends, Fill fill) {
    const u_i2 esc = rq->kr_escape;
    const DB_VALUE_DESC& sizer = wanted(rq->kr_lokey) ? rq->kr_lokey : rq->kr_hikey;
    const i4 n = key_units(sizer);
    std::vector<u_i2> pat, prefix;
    DB_STATUS st = normalised(scb, &rq->kr_value, 2 * rq->kr_value.db_length + 2, &pat);
    if (st != E_DB_OK) return st;
    size_t rest = 0;
    bool all = false;
    st = like_prefix(scb, pat, (rq->kr_pat_flags & kPatEscape) ? &esc : nullptr, bar_ends, n, &prefix, &rest, &all);
    if (st != E_DB_OK) return st;
    if (all) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    std::vector<u_i2> lo = prefix, hi = prefix;
    if (static_cast<i4>(prefix.size()) < n) {
        fill(n, &lo, &hi);
    } else {
        bool only_any = true;
        for (size_t i = rest; i < pat.size(); ++i) only_any = only_any && pat[i] == u'%';
        rq->kr_keytype = only_any ? ADC_KEXACT : ADC_KNOMATCH;
    }
    if (wanted(rq->kr_lokey)) put_key(rq->kr_lokey, lo);
    if (wanted(rq->kr_hikey)) put_key(rq->kr_hikey, hi);
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_nvchbld_key(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    if (is_null(rq->kr_value)) return E_DB_OK;
    DB_STATUS st = E_DB_OK;
    if (comparison(scb, rq, &st)) return st;
    if (type_of(&rq->kr_value) == DB_PAT_TYPE) return adu_patcomp_kbld_uni(scb, rq);
    if (loose_pattern(rq)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    if (!wanted(rq->kr_lokey) && !wanted(rq->kr_hikey)) return E_DB_OK;
    return like_keys(scb, rq, true, [](i4 n, std::vector<u_i2>* lo, std::vector<u_i2>* hi) {
        lo->resize(static_cast<size_t>(n), 0x0000);
        hi->resize(static_cast<size_t>(n), 0xFFFF);
    });
}

DB_STATUS adu_nvchr_utf8_bldkey(ADF_SESSION_BLOCK* scb, i4 fill, ADF_KEY_REQUEST* rq) {
    static constexpr u_i2 kFills[3][2] = {{0x0020, 0xFFFF}, {0x0001, 0x00FF}, {0x0000, 0xFFFF}};
    if (fill < 1 || fill > 3) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    if (is_null(rq->kr_value)) return E_DB_OK;
    DB_STATUS st = E_DB_OK;
    if (comparison(scb, rq, &st)) return st;
    if (loose_pattern(rq)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    if (!wanted(rq->kr_lokey) && !wanted(rq->kr_hikey)) return E_DB_OK;
    const u_i2 low = kFills[fill - 1][0], high = kFills[fill - 1][1];
    return like_keys(scb, rq, false, [low, high](i4 n, std::vector<u_i2>* lo, std::vector<u_i2>* hi) {
        const i4 r = n - static_cast<i4>(hi->size());
        lo->resize(static_cast<size_t>(n), low);
        hi->insert(hi->end(), static_cast<size_t>(r / 3), high);
        if (r % 3 == 2) hi->push_back(kUtf8HighMark);
        hi->resize(static_cast<size_t>(n), u'z');
    });
}
