// Index key ranges of compiled patterns: the low and high keys that every
// value a stored pattern list can match lies between.
//
//   alternative 1:  L I T a b  ANY_1  ANY_0_W ...     positions 0 1 2 | end
//   alternative 2:  L I T a d  ANY_0_W ...             positions 0 1   | end
//   low  key:  a  b  pad 00 00 ...   (per position the smallest character)
//   high key:  a  d  FF  FF FF ...   (per position the largest)
//
// Each alternative is walked from its start while its ops fix the key
// position they stand at; the shortest walk decides how many leading
// positions the range determines. Past that every position is open (0x00
// and 0xFF, or 0x0000 and 0xFFFF). A stored list comes from outside and
// passes the list checker before it is read. Collation-element lists walk
// elements and take the key's characters from the pattern's source text
// (see adu_patcomp_kbld_uniCE).
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adupat.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr const char* kFile = "adupatkbld.cpp";

// A stored list, aligned for word access: in place when it already is.
struct ListCopy {
    std::vector<u_i2> copy;
    const u_i2* list = nullptr;
    i8 bytes = 0;
};

bool has_data(const DB_VALUE_DESC& v) { return v.db_data != nullptr && v.db_length > 0; }

// Checks the request and the stored list; 0 and `*out` set, or an error
// status reported.
DB_STATUS take_list(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq, const char* op_text, const char* dt_text,
                    ListCopy* out) {
    if (rq->kr_opid != ADC_OP_LIKE)
        return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 2, static_cast<i4>(std::strlen(op_text)),
                           op_text);
    if (rq->kr_value.db_datatype != DB_PAT_TYPE)
        return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 2, static_cast<i4>(std::strlen(dt_text)),
                           dt_text);
    if (!has_data(rq->kr_value)) return E_DB_OK;
    out->bytes = rq->kr_value.db_length;
    const auto* data = static_cast<const u_i1*>(rq->kr_value.db_data);
    if (reinterpret_cast<uintptr_t>(data) % alignof(u_i2) == 0) {
        out->list = reinterpret_cast<const u_i2*>(data);
    } else {
        out->copy.resize(static_cast<size_t>(out->bytes / 2) + 1);
        std::memcpy(out->copy.data(), data, static_cast<size_t>(out->bytes));
        out->list = out->copy.data();
    }
    // A stored value may come from a peer or a file: nothing is read
    // before the checker has passed it.
    return adu_pat_check(scb, out->list, out->bytes);
}

bool counted(i2 type) { return type == DB_VCH_TYPE || type == DB_TXT_TYPE || type == DB_LTXT_TYPE; }

// Under WO_CASE the executors compare values folded as the data access
// folds them: single bytes through the case table, UTF-8 characters of
// more than one byte through the UTF-8 case table. A key position must
// then hold every character that folds to the list's character, not only
// its upper-case partner: in UTF-8 the Kelvin sign folds to 'k', and some
// capitals fold to a character of another length.
std::string fold_byte(u_i1 b) {
    return std::string(1, static_cast<char>((CM_AttrTab[b] & CM_A_UPPER) ? CM_CaseTab[b] : b));
}

std::string utf8_of(u_i4 cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The characters of more than one byte that the UTF-8 case table folds to
// another character, by what they fold to. Built once: the table is fixed.
const std::map<std::string, std::vector<std::string>>& utf8_folded_from() {
    static const std::map<std::string, std::vector<std::string>> table = [] {
        std::map<std::string, std::vector<std::string>> t;
        for (u_i4 cp = 0x80; cp < 0x20000; ++cp) {
            if (cp >= 0xD800 && cp < 0xE000) continue;
            const std::string src = utf8_of(cp);
            u_i1 low[8] = {0};
            if (cmu_getutf8_tolower(reinterpret_cast<const u_i1*>(src.data()), static_cast<i4>(src.size()), low, 4) != 0 ||
                low[0] == 0)
                continue;
            const i4 n = CM_BytesForUTF8[low[0]] < 1 ? 1 : CM_BytesForUTF8[low[0]];
            const std::string to(reinterpret_cast<const char*>(low), static_cast<size_t>(n));
            if (to != src) t[to].push_back(src);
        }
        return t;
    }();
    return table;
}

// The smallest and largest character folding to one in [lo, hi] (bytes of
// equal length, compared bytewise), lo and hi included. False when one of
// them has another length than lo: no position can be fixed then.
bool fold_bounds(const std::string& lo, const std::string& hi, std::string* min, std::string* max) {
    *min = lo;
    *max = hi;
    auto take = [&](const std::string& x) {
        if (x.size() != lo.size()) return false;
        if (x < *min) *min = x;
        if (x > *max) *max = x;
        return true;
    };
    auto inside = [&](const std::string& f) { return f.size() == lo.size() && f >= lo && f <= hi; };
    if (lo.size() == 1 || !CM_isUTF8) {
        for (i4 b = 0; b < 256; ++b) {
            if (CM_isUTF8 && b >= 0x80) break;
            if (inside(fold_byte(static_cast<u_i1>(b))) && !take(std::string(1, static_cast<char>(b)))) return false;
        }
        // The case table's partners of the bounds themselves.
        if (lo.size() == 1 && (!take(std::string(1, static_cast<char>(CM_CaseTab[static_cast<u_i1>(lo[0])]))) ||
                               !take(std::string(1, static_cast<char>(CM_CaseTab[static_cast<u_i1>(hi[0])]))))) {
            return false;
        }
    }
    if (!CM_isUTF8) return true;
    const auto& t = utf8_folded_from();
    for (auto it = t.lower_bound(lo); it != t.end() && it->first <= hi; ++it)
        if (inside(it->first))
            for (const std::string& x : it->second)
                if (!take(x)) return false;
    return true;
}

// The walk over the alternatives. Positions are cells: bytes of byte keys,
// units of UCS-2 keys; a collation element takes three unit cells.
class Walker {
  public:
    Walker(i4 length, bool units, u_i2 pad, bool wo_case, bool utf8, bool elements = false)
        : len_(length < 0 ? 0 : length), det_(len_), units_(units || elements), elements_(elements),
          wo_case_(wo_case), utf8_(utf8),
          top_(units ? 0xFFFF : 0xFF), pad_(pad), lo_(static_cast<size_t>(len_), 0),
          hi_(static_cast<size_t>(len_), top_), start_(static_cast<size_t>(len_), 0) {}

    // Walks every alternative; false when one means no key can be built.
    bool walk(const u_i2* list) {
        const i4 words = list[ADU_PAT_W_LENGTH];
        const i4 count = list[ADU_PAT_W_COUNT];
        i4 at = ADU_PAT_HDR_WORDS;
        for (i4 i = 0; i < count && at < words; ++i) {
            const i4 alen = list[at];
            const auto* pc = reinterpret_cast<const u_i1*>(list + at + 1);
            const auto* end = reinterpret_cast<const u_i1*>(list + at + alen);
            if (!alternative(pc, end)) return false;
            first_ = false;
            at += alen > 0 ? alen : 1;
        }
        return true;
    }
    i4 determined() const { return det_; }
    bool filled_by_literal() const { return literal_filled_; }
    const std::vector<u_i2>& lo() const { return lo_; }
    const std::vector<u_i2>& hi() const { return hi_; }

  private:
    i4 len_, det_;
    bool units_, elements_, wo_case_, utf8_;
    u_i2 top_, pad_;
    std::vector<u_i2> lo_, hi_;
    std::vector<u_i1> start_;   // cells of the character that starts at a position
    bool first_ = true;
    bool literal_filled_ = true;

    i4 char_cells(const u_i1* p, const u_i1* end) const {
        if (elements_) return end - p >= 6 ? 3 : 0;
        if (units_) return 1;
        i4 n = 1;
        if (CM_isUTF8)
            n = CM_UTF8Bytes[*p] < 1 ? 1 : CM_UTF8Bytes[*p];
        else if (CM_isDBL && (CM_AttrTab[*p] & CM_A_DBL1))
            n = 2;
        return end - p < n ? static_cast<i4>(end - p) : n;
    }
    u_i2 cell(const u_i1* p) const {
        if (!units_) return *p;
        u_i2 u;
        std::memcpy(&u, p, 2);
        return u;
    }
    i4 cell_bytes() const { return units_ ? 2 : 1; }

    // Puts one character (cells `lo` and `hi`, n of them) at `pos`; false
    // when it ends the walk.
    bool put(i4 pos, const u_i2* lo, const u_i2* hi, i4 n) {
        if (n > det_ - pos) return false;
        if (first_) {
            start_[static_cast<size_t>(pos)] = static_cast<u_i1>(n);
            std::memcpy(&lo_[static_cast<size_t>(pos)], lo, static_cast<size_t>(n) * 2);
            std::memcpy(&hi_[static_cast<size_t>(pos)], hi, static_cast<size_t>(n) * 2);
            return true;
        }
        if (start_[static_cast<size_t>(pos)] != n) return false;
        auto less = [n](const u_i2* a, const u_i2* b) {
            for (i4 i = 0; i < n; ++i)
                if (a[i] != b[i]) return a[i] < b[i];
            return false;
        };
        if (less(lo, &lo_[static_cast<size_t>(pos)])) std::memcpy(&lo_[static_cast<size_t>(pos)], lo, n * 2u);
        if (less(&hi_[static_cast<size_t>(pos)], hi)) std::memcpy(&hi_[static_cast<size_t>(pos)], hi, n * 2u);
        return true;
    }

    // The character at p as cells; under WO_CASE (byte keys) lo and hi
    // span every character that folds to it. False when one of those has
    // another length (the walk ends there).
    bool char_bounds(const u_i1* p, i4 n, u_i2* lo, u_i2* hi) const {
        for (i4 i = 0; i < n; ++i) lo[i] = hi[i] = cell(p + i * cell_bytes());
        if (!wo_case_ || units_) return true;
        if (n > 1 && !CM_isUTF8) return true;   // double-byte characters have no case
        const std::string c(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        std::string min, max;
        if (!fold_bounds(c, c, &min, &max)) return false;
        for (i4 i = 0; i < n; ++i) {
            lo[i] = static_cast<u_i1>(min[static_cast<size_t>(i)]);
            hi[i] = static_cast<u_i1>(max[static_cast<size_t>(i)]);
        }
        return true;
    }

    bool alternative(const u_i1* pc, const u_i1* end) {
        i4 pos = 0;
        for (;;) {
            if (pc >= end) break;
            const u_i1 op = *pc;
            const u_i1* operand = pc;
            i4 n = 0, m = 0, number = 0;
            const u_i1* string = nullptr;
            if (adu_pat_decode(&pc, &n, &m, &number, &string, nullptr) != 0) break;
            const ADU_PAT_OPDESC& d = opcodes[op];
            if (op == PAT_NOP || op == PAT_TRACE || op == PAT_NOTRACE || op == PAT_BOS || op == PAT_EOS ||
                op == PAT_BOM || op == PAT_EOM || op == PAT_COMMENT)
                continue;
            if (op == PAT_LIT) {
                const u_i1* s = string;
                const u_i1* s_end = string + number;
                bool ok = true;
                while (ok && s < s_end) {
                    const i4 cells = char_cells(s, s_end);
                    u_i2 lo[4], hi[4];
                    ok = cells > 0 && char_bounds(s, cells, lo, hi) && put(pos, lo, hi, cells);
                    if (ok) {
                        pos += cells;
                        s += cells * cell_bytes();
                    }
                }
                if (!ok) break;
                continue;
            }
            if (op == PAT_FNDLIT || op == PAT_ENDLIT) {
                if (pos == 0) return false;
                break;
            }
            if (op < PAT_ANY_1 || op > PAT_NBSET_N_M) {
                if (op != PAT_FINAL && op != PAT_MATCH) literal_filled_ = false;
                break;
            }
            // A character op: its count, then the bounds of one position.
            const i4 count = d.has_n == PAT_YES ? n : d.count;
            const bool open = d.unbounded == PAT_YES || d.has_m == PAT_YES;
            literal_filled_ = false;
            if (count == 0 && open && pos == 0) return false;
            u_i2 lo[4] = {pad_}, hi[4] = {top_};
            i4 cells = 1;
            if (elements_) {   // any element: three 0 and three 0xFFFF weights
                cells = 3;
                for (i4 i = 0; i < 3; ++i) lo[i] = 0, hi[i] = 0xFFFF;
            }
            const i4 family = (op - PAT_ANY_1) / 6;
            if (family == 1) {   // set list
                if (!set_bounds(string, string + number, lo, hi, &cells)) break;
            } else if (family == 2 && !elements_) {   // bitset: base, byte count
                const u_i1* p = operand + 1;
                i4 v = 0, base = 0, bytes = 0;
                if (d.has_n == PAT_YES) p += adu_pat_pkget(p, &v);
                if (d.has_m == PAT_YES) p += adu_pat_pkget(p, &v);
                p += adu_pat_pkget(p, &base);
                adu_pat_pkget(p, &bytes);
                const i8 high = static_cast<i8>(base) + 8 * static_cast<i8>(bytes);
                lo[0] = static_cast<u_i2>(base < 0 ? 0 : base > top_ ? top_ : base);
                hi[0] = static_cast<u_i2>(high > top_ ? top_ : high);
                // In UTF-8 a bitmap that reaches a lead byte takes characters
                // of more than one position.
                if (!units_ && utf8_ && hi[0] > 0x80) break;
                if (wo_case_ && !units_ && !widen_case(lo, hi)) break;
            } else if (!units_ && utf8_) {
                break;   // any character of any length: no position is fixed
            }
            bool ok = true;
            for (i4 k = 0; ok && k < count; ++k) {
                ok = put(pos, lo, hi, cells);
                if (ok) pos += cells;
            }
            if (!ok || open) break;
        }
        if (pos < det_) det_ = pos;
        return true;
    }

    // Widens one-byte bounds to every character folding into them; false
    // when one of those is longer than a byte.
    bool widen_case(u_i2* lo, u_i2* hi) const {
        std::string min, max;
        if (!fold_bounds(std::string(1, static_cast<char>(lo[0])), std::string(1, static_cast<char>(hi[0])), &min, &max))
            return false;
        lo[0] = static_cast<u_i1>(min[0]);
        hi[0] = static_cast<u_i1>(max[0]);
        return true;
    }

    // The lowest and highest members of a set list; false when either is
    // a multi-byte character or the list is empty.
    bool set_bounds(const u_i1* s, const u_i1* end, u_i2* lo, u_i2* hi, i4* cells) const {
        const i4 cb = cell_bytes();
        const i4 w = elements_ ? 3 : 1;   // cells of one member
        const u_i1* first = nullptr;
        const u_i1* last = nullptr;
        while (s < end && end - s >= w * cb) {
            const bool range = units_ ? cell(s) == 0xFFFF && end - s >= 3 * w * cb : *s == '-' && end - s >= 3;
            const u_i1* member = range ? s + w * cb : s;
            const i4 n = char_cells(member, end);
            if (!first) first = member;
            if (n != w) return false;
            const u_i1* next = member + n * cb;
            if (range && next < end) {
                const i4 hn = char_cells(next, end);
                if (hn != w) return false;
                last = next;
                next += hn * cb;
            } else {
                last = member;
            }
            s = next;
        }
        if (!first || !last) return false;
        for (i4 i = 0; i < w; ++i) {
            lo[i] = cell(first + i * cb);
            hi[i] = cell(last + i * cb);
        }
        *cells = w;
        if (wo_case_ && !units_) return widen_case(lo, hi);
        return true;
    }
};

// Writes a byte key: cells, then the tail from `det` on.
void put_byte_key(DB_VALUE_DESC& key, const std::vector<u_i2>& cells, i4 len, i4 det, bool high, bool utf8) {
    auto* out = static_cast<u_i1*>(key.db_data);
    const bool cnt = counted(key.db_datatype);
    const i4 room = key.db_length - (cnt ? 2 : 0);
    const i4 n = room < len ? room : len;
    if (n < 0) return;
    u_i1* d = out + (cnt ? 2 : 0);
    for (i4 i = 0; i < n; ++i) d[i] = static_cast<u_i1>(i < det ? cells[static_cast<size_t>(i)] : high ? 0xFF : 0x00);
    if (high && utf8) {
        // The largest UTF-8 sequences, whole groups of four first.
        static constexpr u_i1 kTail[4][4] = {{0}, {0x7F}, {0xDF, 0xBF}, {0xEF, 0xBF, 0xBF}};
        i4 i = det;
        for (; n - i >= 4; i += 4) std::memcpy(d + i, "\xF7\xBF\xBF\xBF", 4);
        if (n > i) std::memcpy(d + i, kTail[n - i], static_cast<size_t>(n - i));
    }
    if (cnt) {
        const u_i2 c = static_cast<u_i2>(n);
        std::memcpy(out, &c, 2);
    }
}

void put_unit_key(DB_VALUE_DESC& key, const std::vector<u_i2>& cells, i4 len, i4 det, bool high) {
    auto* out = static_cast<u_i1*>(key.db_data);
    const bool cnt = key.db_datatype == DB_NVCHR_TYPE;
    const i4 room = (key.db_length - (cnt ? 2 : 0)) / 2;
    const i4 n = room < len ? room : len;
    if (n < 0) return;
    u_i1* d = out + (cnt ? 2 : 0);
    for (i4 i = 0; i < n; ++i) {
        const u_i2 u = i < det ? cells[static_cast<size_t>(i)] : high ? 0xFFFF : 0x0000;
        std::memcpy(d + 2 * i, &u, 2);
    }
    if (cnt) {
        const u_i2 c = static_cast<u_i2>(n);
        std::memcpy(out, &c, 2);
    }
}

bool utf8_installation() { return (Adf_globs->srv_flags & ADF_SRV_FLAG_UTF8) != 0; }

}  // namespace

DB_STATUS adu_patcomp_kbld(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    ListCopy l;
    if (const DB_STATUS st = take_list(scb, rq, "pat kbld op", "pat kbld dt", &l); st != E_DB_OK) return st;
    if (l.list == nullptr) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    const u_i4 flags = adu_pat_flags(l.list);
    if (flags & AD_PAT_UCS_BASIC) return adu_patcomp_kbld_uni(scb, rq);
    if (flags & AD_PAT_UNICODE_CE) return adu_patcomp_kbld_uniCE(scb, rq);
    if (flags & (AD_PAT_COLLATE | AD_PAT_BIGNORE)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    rq->kr_keytype = ADC_KRANGE;
    if (!has_data(rq->kr_lokey) || !has_data(rq->kr_hikey)) return E_DB_OK;
    const i2 type = rq->kr_lokey.db_datatype;
    const i4 len = rq->kr_lokey.db_length - (counted(type) ? 2 : 0);
    const u_i2 pad = type == DB_CHR_TYPE ? 0x20 : type == DB_TXT_TYPE ? 0x01 : 0x00;
    const bool utf8 = utf8_installation();
    Walker w(len, false, pad, (flags & AD_PAT_WO_CASE) != 0, utf8);
    if (!w.walk(l.list)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    const i4 n = len < 0 ? 0 : len;
    put_byte_key(rq->kr_lokey, w.lo(), n, w.determined(), false, utf8);
    put_byte_key(rq->kr_hikey, w.hi(), n, w.determined(), true, utf8);
    if (utf8) rq->kr_lokey.db_collation = rq->kr_hikey.db_collation = 7;
    const i4 off = counted(type) ? 2 : 0;
    const i4 cmp_len = rq->kr_hikey.db_length - (counted(rq->kr_hikey.db_datatype) ? 2 : 0);
    const i4 c = n < cmp_len ? n : cmp_len;
    if (c > 0 && std::memcmp(static_cast<u_i1*>(rq->kr_hikey.db_data) + off,
                             static_cast<u_i1*>(rq->kr_lokey.db_data) + off, static_cast<size_t>(c)) < 0)
        rq->kr_keytype = ADC_KALLMATCH;
    return E_DB_OK;
}

DB_STATUS adu_patcomp_kbld_uni(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    ListCopy l;
    if (const DB_STATUS st = take_list(scb, rq, "patu kbld op", "patu kbld dt", &l); st != E_DB_OK) return st;
    if (l.list == nullptr) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    const u_i4 flags = adu_pat_flags(l.list);
    if (flags & AD_PAT_UNICODE_CE) return adu_patcomp_kbld_uniCE(scb, rq);
    if (!(flags & AD_PAT_UCS_BASIC)) return adu_patcomp_kbld(scb, rq);
    if (flags & (AD_PAT_WO_CASE | AD_PAT_BIGNORE)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    rq->kr_keytype = ADC_KRANGE;
    if (!has_data(rq->kr_lokey) || !has_data(rq->kr_hikey)) return E_DB_OK;
    const bool cnt = rq->kr_lokey.db_datatype == DB_NVCHR_TYPE;
    i4 len = (rq->kr_lokey.db_length - (cnt ? 2 : 0)) / 2;
    if (len < 0) len = 0;
    Walker w(len, true, 0x0000, false, false);
    if (!w.walk(l.list)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    // A literal that fills the whole key leaves its last position open, so
    // that longer values stay inside the range.
    i4 det = w.determined();
    if (det == len && w.filled_by_literal() && det > 0) --det;
    put_unit_key(rq->kr_lokey, w.lo(), len, det, false);
    put_unit_key(rq->kr_hikey, w.hi(), len, det, true);
    return E_DB_OK;
}

namespace {

// The source text of the first alternative: its PAT_COMMENT, in units.
std::vector<u_i2> first_source(const u_i2* list) {
    std::vector<u_i2> src;
    if (list[ADU_PAT_W_COUNT] == 0 || list[ADU_PAT_W_LENGTH] <= ADU_PAT_HDR_WORDS) return src;
    const i4 alen = list[ADU_PAT_HDR_WORDS];
    const auto* pc = reinterpret_cast<const u_i1*>(list + ADU_PAT_HDR_WORDS + 1);
    const auto* end = reinterpret_cast<const u_i1*>(list + ADU_PAT_HDR_WORDS + alen);
    while (pc < end) {
        const u_i1 op = *pc;
        i4 n = 0, m = 0, number = 0;
        const u_i1* string = nullptr;
        if (adu_pat_decode(&pc, &n, &m, &number, &string, nullptr) != 0) break;
        if (op == PAT_COMMENT && string != nullptr && number >= 0) {
            src.resize(static_cast<size_t>(number / 2));
            std::memcpy(src.data(), string, src.size() * 2);   // the comment need not be aligned
            break;
        }
    }
    return src;
}

// Each source character's element when it makes exactly one (an
// expansion or a blank under BIGNORE makes none that a position can take).
DB_STATUS source_elements(ADF_SESSION_BLOCK* scb, const std::vector<u_i2>& src, i4 flags,
                          std::vector<std::array<u_i2, 3>>* out, std::vector<bool>* single) {
    out->assign(src.size(), {0, 0, 0});
    single->assign(src.size(), false);
    for (size_t j = 0; j < src.size(); ++j) {
        const u_i2* p = &src[j];
        i4 bytes = 0;
        if (const DB_STATUS st = adu_pat_MakeCElen(scb, p, p + 1, &bytes); st != E_DB_OK) return st;
        std::vector<u_i2> e(static_cast<size_t>(bytes / 2) + 3);
        u_i2* o = e.data();
        if (const DB_STATUS st = adu_pat_MakeCEchar(scb, &p, &src[j] + 1, &o, flags); st != E_DB_OK) return st;
        if (o - e.data() == 3) {
            (*out)[j] = {e[0], e[1], e[2]};
            (*single)[j] = true;
        }
    }
    return E_DB_OK;
}

}  // namespace

// Collation-element lists: positions hold elements, compared unit by unit;
// the key holds characters, taken from the pattern's source text (the
// first alternative's comment) where one has the position's element.
DB_STATUS adu_patcomp_kbld_uniCE(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    ListCopy l;
    if (const DB_STATUS st = take_list(scb, rq, "patu kbld op", "patu kbld dt", &l); st != E_DB_OK) return st;
    if (l.list == nullptr) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    const u_i4 flags = adu_pat_flags(l.list);
    // A list with both form flags stays here: the unit builder hands
    // element lists back to this one.
    if (!(flags & AD_PAT_UNICODE_CE))
        return (flags & AD_PAT_UCS_BASIC) ? adu_patcomp_kbld_uni(scb, rq) : adu_patcomp_kbld(scb, rq);
    // A list that claims both forms says nothing about either.
    if (flags & (AD_PAT_WO_CASE | AD_PAT_BIGNORE | AD_PAT_UCS_BASIC)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    rq->kr_keytype = ADC_KRANGE;
    if (!has_data(rq->kr_lokey) || !has_data(rq->kr_hikey)) return E_DB_OK;

    // The key in units: national keys directly; a character key of a UTF-8
    // installation as a unit key of twice its length, converted at the end.
    const i2 type = rq->kr_lokey.db_datatype;
    const bool national = type == DB_NCHR_TYPE || type == DB_NVCHR_TYPE;
    const bool character = type == DB_CHA_TYPE || type == DB_VCH_TYPE || type == DB_TXT_TYPE || type == DB_LTXT_TYPE;
    if (!national && !(character && utf8_installation())) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    i4 len = national ? (rq->kr_lokey.db_length - (type == DB_NVCHR_TYPE ? 2 : 0)) / 2
                      : 2 * (rq->kr_lokey.db_length - (counted(type) ? 2 : 0));
    if (len < 0) len = 0;

    Walker w(3 * len, true, 0x0000, false, false, true);
    if (!w.walk(l.list)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    const i4 positions = w.determined() / 3;
    const std::vector<u_i2> src = first_source(l.list);
    std::vector<std::array<u_i2, 3>> elems;
    std::vector<bool> single;
    if (const DB_STATUS st =
            source_elements(scb, src, static_cast<i4>(flags & AD_PAT_DIACRIT_OFF), &elems, &single);
        st != E_DB_OK)
        return st;
    // Per position the first source character at or after it whose element
    // is the position's low (high) element. Where only one is found the
    // other key takes its extreme there and nothing after it is fixed: a
    // U+0000 inside the low key is ignorable in the collation, so the
    // positions behind it would move up and could exclude matching values
    // ('abx' from the low key 'a', U+0000, 'x' of 'acx%|abx%'). Where
    // neither is found, nothing more is fixed.
    std::vector<u_i2> lo(static_cast<size_t>(len), 0x0000), hi(static_cast<size_t>(len), 0xFFFF);
    auto find = [&](i4 pos, const std::vector<u_i2>& cells) -> i4 {
        for (size_t j = static_cast<size_t>(pos); j < src.size(); ++j)
            if (single[j] && std::memcmp(elems[j].data(), &cells[static_cast<size_t>(3 * pos)], 6) == 0)
                return static_cast<i4>(j);
        return -1;
    };
    i4 det = 0;
    for (; det < positions; ++det) {
        const i4 jl = find(det, w.lo()), jh = find(det, w.hi());
        if (jl < 0 && jh < 0) break;
        lo[static_cast<size_t>(det)] = jl >= 0 ? src[static_cast<size_t>(jl)] : 0x0000;
        hi[static_cast<size_t>(det)] = jh >= 0 ? src[static_cast<size_t>(jh)] : 0xFFFF;
        if (jl < 0 || jh < 0) {
            ++det;
            break;
        }
    }
    if (det == len && w.filled_by_literal() && det > 0) --det;
    for (i4 i = det; i < len; ++i) lo[static_cast<size_t>(i)] = 0x0000, hi[static_cast<size_t>(i)] = 0xFFFF;

    if (national) {
        put_unit_key(rq->kr_lokey, lo, len, len, false);
        put_unit_key(rq->kr_hikey, hi, len, len, true);
        return E_DB_OK;
    }
    // A character key: converted to UTF-8, the low key without its
    // trailing 0 units; a range only when the high key sorts above the low.
    rq->kr_keytype = ADC_KALLMATCH;
    size_t lo_units = lo.size();
    while (lo_units > 1 && lo[lo_units - 1] == 0) --lo_units;
    auto convert = [&](const u_i2* units, size_t n, DB_VALUE_DESC* key) -> DB_STATUS {
        std::vector<u_i1> work(2 + 2 * n);
        const u_i2 count = static_cast<u_i2>(n);
        std::memcpy(work.data(), &count, 2);
        if (n > 0) std::memcpy(work.data() + 2, units, 2 * n);
        DB_VALUE_DESC v{work.data(), static_cast<i4>(work.size()), DB_NVCHR_TYPE, 0, -1};
        const i2 trunc = scb->scb_truncation;
        scb->scb_truncation = 1;   // the key's length cuts the text
        const DB_STATUS st = adu_nvchr_toutf8(scb, &v, key);
        scb->scb_truncation = trunc;
        return st;
    };
    if (const DB_STATUS st = convert(hi.data(), hi.size(), &rq->kr_hikey); st != E_DB_OK) return st;
    if (const DB_STATUS st = convert(lo.data(), lo_units, &rq->kr_lokey); st != E_DB_OK) return st;
    if (counted(type)) {
        // The low key padded with 0 bytes to the high key's length.
        u_i2 hn = 0, ln = 0;
        std::memcpy(&hn, rq->kr_hikey.db_data, 2);
        std::memcpy(&ln, rq->kr_lokey.db_data, 2);
        const i4 room = rq->kr_lokey.db_length - 2;
        if (hn > room) hn = static_cast<u_i2>(room);
        if (ln < hn) std::memset(static_cast<u_i1*>(rq->kr_lokey.db_data) + 2 + ln, 0, static_cast<size_t>(hn - ln));
        std::memcpy(rq->kr_lokey.db_data, &hn, 2);
    }
    i4 cmp = 0;
    if (const DB_STATUS st = adu_nvchr_utf8comp(scb, 0, &rq->kr_hikey, &rq->kr_lokey, &cmp); st != E_DB_OK) return st;
    if (cmp > 0) rq->kr_keytype = ADC_KRANGE;
    return E_DB_OK;
}
