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
// passes the list checker before it is read. Collation-element lists
// answer the every-row key type (see adu_patcomp_kbld_uniCE).
#include <cstring>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"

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

// The walk over the alternatives. Positions are cells: bytes of byte keys,
// units of UCS-2 keys.
class Walker {
  public:
    Walker(i4 length, bool units, u_i2 pad, bool wo_case, bool utf8)
        : len_(length < 0 ? 0 : length), det_(len_), units_(units), wo_case_(wo_case), utf8_(utf8),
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
    bool units_, wo_case_, utf8_;
    u_i2 top_, pad_;
    std::vector<u_i2> lo_, hi_;
    std::vector<u_i1> start_;   // cells of the character that starts at a position
    bool first_ = true;
    bool literal_filled_ = true;

    i4 char_cells(const u_i1* p, const u_i1* end) const {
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

    // The character at p as cells, with its upper-case partner under
    // WO_CASE (byte keys): lo and hi the smaller and larger. False when
    // the partner cannot be had (a multi-byte UTF-8 character).
    bool char_bounds(const u_i1* p, i4 n, u_i2* lo, u_i2* hi) const {
        for (i4 i = 0; i < n; ++i) lo[i] = hi[i] = cell(p + i * cell_bytes());
        if (!wo_case_ || units_) return true;
        if (n == 1) {
            const u_i2 up = CM_CaseTab[*p];
            if (up < lo[0]) lo[0] = up;
            if (up > hi[0]) hi[0] = up;
            return true;
        }
        return !CM_isUTF8;   // double-byte characters have no case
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
                    ok = char_bounds(s, cells, lo, hi) && put(pos, lo, hi, cells);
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
            const i4 family = (op - PAT_ANY_1) / 6;
            if (family == 1) {   // set list
                if (!set_bounds(string, string + number, lo, hi, &cells)) break;
            } else if (family == 2) {   // bitset: base, byte count
                const u_i1* p = operand + 1;
                i4 v = 0, base = 0, bytes = 0;
                if (d.has_n == PAT_YES) p += adu_pat_pkget(p, &v);
                if (d.has_m == PAT_YES) p += adu_pat_pkget(p, &v);
                p += adu_pat_pkget(p, &base);
                adu_pat_pkget(p, &bytes);
                const i8 high = static_cast<i8>(base) + 8 * static_cast<i8>(bytes);
                lo[0] = static_cast<u_i2>(base < 0 ? 0 : base > top_ ? top_ : base);
                hi[0] = static_cast<u_i2>(high > top_ ? top_ : high);
                if (wo_case_ && !units_) widen_case(lo, hi);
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

    void widen_case(u_i2* lo, u_i2* hi) const {
        const u_i2 lu = CM_CaseTab[lo[0] & 0xFF], hu = CM_CaseTab[hi[0] & 0xFF];
        if (lu < lo[0]) lo[0] = lu;
        if (hu > hi[0]) hi[0] = hu;
    }

    // The lowest and highest members of a set list; false when either is
    // a multi-byte character or the list is empty.
    bool set_bounds(const u_i1* s, const u_i1* end, u_i2* lo, u_i2* hi, i4* cells) const {
        const i4 cb = cell_bytes();
        const u_i1* first = nullptr;
        const u_i1* last = nullptr;
        while (s < end && end - s >= cb) {
            const bool range = units_ ? cell(s) == 0xFFFF && end - s >= 3 * cb : *s == '-' && end - s >= 3;
            const u_i1* member = range ? s + cb : s;
            const i4 n = char_cells(member, end);
            if (!first) first = member;
            if (n != 1) return false;
            const u_i1* next = member + n * cb;
            if (range && next < end) {
                const i4 hn = char_cells(next, end);
                if (hn != 1) return false;
                last = next;
                next += hn * cb;
            } else {
                last = member;
            }
            s = next;
        }
        if (!first || !last) return false;
        lo[0] = cell(first);
        hi[0] = cell(last);
        *cells = 1;
        if (wo_case_ && !units_) widen_case(lo, hi);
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

// Collation-element lists: the key must hold characters, and which
// characters bound a range of elements depends on the collation; until
// that mapping is built every row is scanned, which is always correct.
DB_STATUS adu_patcomp_kbld_uniCE(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    ListCopy l;
    if (const DB_STATUS st = take_list(scb, rq, "patu kbld op", "patu kbld dt", &l); st != E_DB_OK) return st;
    if (l.list != nullptr) {
        const u_i4 flags = adu_pat_flags(l.list);
        // A list with both form flags stays here: the unit builder hands
        // element lists back to this one.
        if (!(flags & AD_PAT_UNICODE_CE))
            return (flags & AD_PAT_UCS_BASIC) ? adu_patcomp_kbld_uni(scb, rq) : adu_patcomp_kbld(scb, rq);
    }
    rq->kr_keytype = ADC_KALLMATCH;
    return E_DB_OK;
}
