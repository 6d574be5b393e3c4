// Character comparison: the compare slots of c, char, varchar, pattern,
// text, longtext and the long types, the general string comparison of any
// two string values, the number-or-string comparison, the one-character
// comparison of multi-byte sets and collation_weight of byte-character
// values. The blank rules are pictured in common/hdr/aducmp.h.
//
// Values are read through adu_lenaddr; a counted value's count is never
// taken beyond its capacity, so a malformed value is compared as far as it
// goes and nothing past it is read.
//
// In a UTF-8 session without a local collation table, c, char, varchar and
// text values have one order in the compare slots as in the general
// comparison: each type's rule for blanks and NULs says which values are
// equal, the Unicode collation orders the rest and the rule's byte order
// breaks its ties (adu_utf8_collcmp, adunvcmp.cpp). A value under
// ucs_basic keeps the code order, and so do the other slots (pattern,
// longtext, the long types).
#include <cstring>
#include <memory_resource>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "cl/hdr/st.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr const char* kFile = "aducmp";
constexpr i4 kWeightStack = 4004;  // collation_weight's work value on the stack
constexpr i4 kWeightMax = 32000;

i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }
bool national(i4 t) { return t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE; }
bool fixed_form(i4 t) { return t == DB_CHA_TYPE || t == DB_CHR_TYPE || t == DB_BYTE_TYPE || t == DB_NCHR_TYPE; }
u_i1 ub(const char* p) { return static_cast<u_i1>(*p); }

// Bytes of the character whose first byte is at p; reads that byte only.
i4 lead_len(const char* p) {
    const u_i1 b = ub(p);
    if (CM_isUTF8) return CM_UTF8Bytes[b] < 1 ? 1 : CM_UTF8Bytes[b];
    if (CM_isDBL && (CM_AttrTab[b] & CM_A_DBL1)) return 2;
    return 1;
}

// Step over the character at p in this session's set, never past end.
i4 step(bool multibyte, const char* p, const char* end) {
    if (!multibyte) return 1;
    const i4 n = lead_len(p);
    return n > end - p ? static_cast<i4>(end - p) : n;
}

i4 sign(i4 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// One character of each value: cmicmpcaselen in a multi-byte set, the
// unsigned byte difference otherwise.
i4 char_cmp(bool multibyte, const char* p1, const char* e1, const char* p2, const char* e2) {
    return multibyte ? cmicmpcaselen(p1, e1, p2, e2) : static_cast<i4>(ub(p1)) - static_cast<i4>(ub(p2));
}

const u_i1* u(const char* p) { return reinterpret_cast<const u_i1*>(p); }

bool both_collated(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b) {
    return adu_collated(scb, a) && adu_collated(scb, b);
}

// A compare slot's collated comparison, under the slot's own rule.
DB_STATUS slot_collated(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    return adu_utf8_collcmp(scb, adu_slot_rule(type_of(a)), a, b, cmp);
}

bool is_blank_or_nul(char c) { return c == ' ' || c == '\0'; }

// Both values' bytes; with a local collation table and a mode (0 or more)
// the collated comparison answers at once. read() is true when the caller
// is done: st holds the status, *cmp the answer when st is OK.
struct Pair {
    const char *p1 = nullptr, *e1 = nullptr, *p2 = nullptr, *e2 = nullptr;
    DB_STATUS st = E_DB_OK;

    bool read(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4 collated_mode, i4* cmp) {
        i4 l1 = 0, l2 = 0;
        if ((st = adu_cmp_bytes(scb, a, &l1, &p1)) != E_DB_OK || (st = adu_cmp_bytes(scb, b, &l2, &p2)) != E_DB_OK)
            return true;
        e1 = p1 + l1;
        e2 = p2 + l2;
        if (collated_mode < 0 || scb->scb_local_collation == nullptr) return false;
        *cmp = adugcmp(scb->scb_local_collation, collated_mode, u(p1), u(e1), u(p2), u(e2));
        return true;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Value access.

DB_STATUS adu_cmp_bytes(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* len, const char** addr) {
    i4 n = 0;
    char* p = nullptr;
    const DB_STATUS st = adu_lenaddr(scb, v, &n, &p);
    if (st != E_DB_OK) return st;
    i4 cap = fixed_form(v->db_datatype) ? v->db_length : v->db_length - 2;
    if (cap < 0) cap = 0;
    *len = n > cap ? cap : n;
    *addr = p;
    return E_DB_OK;
}

bool adu_collated(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v) {
    const i4 t = type_of(v);
    return adu_utf8(scb) && scb->scb_local_collation == nullptr && v->db_collation != ADU_COLL_UCS_BASIC &&
           (t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_CHR_TYPE);
}

// ---------------------------------------------------------------------------
// Blank and NUL rules.

ADU_CHAR_RULE adu_slot_rule(i4 t) {
    if (t == DB_CHR_TYPE) return ADU_CHAR_RULE{ADU_DROP_BLANKS_TO_NUL, false};
    return ADU_CHAR_RULE{ADU_DROP_NONE, t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_PAT_TYPE};
}

ADU_CHAR_RULE adu_pair_rule(i4 t1, i4 t2) {
    const auto pads = [](i4 t) { return t == DB_CHA_TYPE || t == DB_VCH_TYPE || national(t); };
    const bool cmode = t1 == DB_CHR_TYPE || t2 == DB_CHR_TYPE;
    return ADU_CHAR_RULE{cmode ? ADU_DROP_BLANKS_NULS : ADU_DROP_NONE, pads(t1) || pads(t2)};
}

namespace {

template <typename Bytes>
void rule_bytes(ADU_CHAR_RULE rule, const char* p, i4 n, Bytes* out) {
    out->clear();
    out->reserve(n > 0 ? static_cast<size_t>(n) : 0);
    if (rule.drop == ADU_DROP_BLANKS_TO_NUL) {
        const void* nul = n > 0 ? std::memchr(p, 0, static_cast<size_t>(n)) : nullptr;
        if (nul != nullptr) n = static_cast<i4>(static_cast<const char*>(nul) - p);
    }
    for (i4 i = 0; i < n; ++i)
        if (rule.drop == ADU_DROP_NONE || !is_blank_or_nul(p[i])) out->push_back(p[i]);
    if (rule.padded)
        while (!out->empty() && out->back() == ' ') out->pop_back();
}

}  // namespace

void adu_rule_bytes(ADU_CHAR_RULE rule, const char* p, i4 n, std::vector<char>* out) { rule_bytes(rule, p, n, out); }

void adu_rule_span(ADU_CHAR_RULE rule, const char* p, i4 n, std::pmr::vector<char>* own, const char** at, i4* len) {
    bool dropped = false;
    if (rule.drop != ADU_DROP_NONE) {
        if (rule.drop == ADU_DROP_BLANKS_TO_NUL && n > 0)
            if (const void* nul = std::memchr(p, 0, static_cast<size_t>(n)); nul != nullptr)
                n = static_cast<i4>(static_cast<const char*>(nul) - p);
        // A c value's padding is dropped where it stands: only blanks
        // between its characters make a copy (a heap block) necessary.
        while (n > 0 && is_blank_or_nul(p[n - 1])) --n;
        dropped = n > 0 && (std::memchr(p, ' ', static_cast<size_t>(n)) != nullptr ||
                            std::memchr(p, 0, static_cast<size_t>(n)) != nullptr);
    }
    if (dropped) {
        rule_bytes(rule, p, n, own);
        *at = own->data();
        *len = static_cast<i4>(own->size());
        return;
    }
    if (rule.padded)
        while (n > 0 && p[n - 1] == ' ') --n;
    *at = p;
    *len = n;
}

i4 cmicmpcaselen(const char* s1, const char* e1, const char* s2, const char* e2) {
    const i4 l1 = lead_len(s1), l2 = lead_len(s2);
    const bool whole1 = l1 <= e1 - s1, whole2 = l2 <= e2 - s2;
    if (whole1 && whole2) {
        const i4 n = l1 < l2 ? l1 : l2;
        for (i4 i = 0; i < n; ++i)
            if (s1[i] != s2[i]) return static_cast<i4>(ub(s1 + i)) - static_cast<i4>(ub(s2 + i));
        return l1 - l2;
    }
    if (*s1 != *s2) return static_cast<i4>(ub(s1)) - static_cast<i4>(ub(s2));
    if (!whole1 && !whole2) return 0;
    return whole1 ? 1 : -1;
}

// ---------------------------------------------------------------------------
// Compare slots.

DB_STATUS adu_ccmp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    if (both_collated(scb, a, b)) return slot_collated(scb, a, b, cmp);
    const char* p1 = static_cast<const char*>(a->db_data);
    const char* p2 = static_cast<const char*>(b->db_data);
    const i4 l1 = a->db_length > 0 ? a->db_length : 0, l2 = b->db_length > 0 ? b->db_length : 0;
    if (scb->scb_local_collation != nullptr) {
        *cmp = adugcmp(scb->scb_local_collation, ADU_GCMP_NOBLANKS, u(p1), u(p1 + l1), u(p2), u(p2 + l2));
        return E_DB_OK;
    }
    // A limit of 0 means "up to the NUL" to the skip-blank comparison: an
    // empty value is handed over as an empty NUL-terminated text.
    static const char kEmpty[] = "";
    *cmp = QZSTscompare(l1 > 0 ? p1 : kEmpty, static_cast<u_i8>(l1), l2 > 0 ? p2 : kEmpty, static_cast<u_i8>(l2));
    return E_DB_OK;
}

DB_STATUS adu_varcharcmp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    if (both_collated(scb, a, b)) return slot_collated(scb, a, b, cmp);
    Pair v;
    if (v.read(scb, a, b, ADU_GCMP_PADDED, cmp)) return v.st;
    const char *p1 = v.p1, *e1 = v.e1, *p2 = v.p2, *e2 = v.e2;
    const i4 l1 = static_cast<i4>(e1 - p1), l2 = static_cast<i4>(e2 - p2);
    if (adu_multibyte(scb)) {
        // A used-up value reads as a blank that repeats.
        static const char kBlank[] = " ";
        for (;;) {
            const bool d1 = p1 >= e1, d2 = p2 >= e2;
            if (d1 && d2) {
                *cmp = 0;
                return E_DB_OK;
            }
            const i4 r = cmicmpcaselen(d1 ? kBlank : p1, d1 ? kBlank + 1 : e1, d2 ? kBlank : p2, d2 ? kBlank + 1 : e2);
            if (r != 0) {
                *cmp = r;
                return E_DB_OK;
            }
            if (!d1) p1 += step(true, p1, e1);
            if (!d2) p2 += step(true, p2, e2);
        }
    }
    const i4 n = l1 < l2 ? l1 : l2;
    const i4 r = n > 0 ? std::memcmp(p1, p2, static_cast<size_t>(n)) : 0;
    if (r != 0 || l1 == l2) {
        *cmp = sign(r);
        return E_DB_OK;
    }
    // The longer value's rest against blanks: a byte below 0x21 sorts
    // below the blank padding, any other above it.
    const bool first_longer = l1 > l2;
    const char* rest = first_longer ? p1 + n : p2 + n;
    const char* end = first_longer ? e1 : e2;
    *cmp = 0;
    for (; rest < end; ++rest) {
        if (*rest == ' ') continue;
        const i4 longer = ub(rest) < 0x21 ? -1 : 1;
        *cmp = first_longer ? longer : -longer;
        break;
    }
    return E_DB_OK;
}

DB_STATUS adu_textcmp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    if (both_collated(scb, a, b)) return slot_collated(scb, a, b, cmp);
    Pair v;
    if (v.read(scb, a, b, 0, cmp)) return v.st;
    const char *p1 = v.p1, *e1 = v.e1, *p2 = v.p2, *e2 = v.e2;
    const i4 l1 = static_cast<i4>(e1 - p1), l2 = static_cast<i4>(e2 - p2);
    const bool mb = adu_multibyte(scb);
    for (const char *q1 = p1, *q2 = p2; q1 < e1 && q2 < e2;) {
        const i4 r = char_cmp(mb, q1, e1, q2, e2);
        if (r != 0) {
            *cmp = r;
            return E_DB_OK;
        }
        q1 += step(mb, q1, e1);
        q2 += step(mb, q2, e2);
    }
    *cmp = l1 - l2;
    return E_DB_OK;
}

DB_STATUS adu_lvarcharcmp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    return adu_longcmp(scb, a, b, cmp);
}

// ---------------------------------------------------------------------------
// The general string comparison.

namespace {

// The merged walk of two byte-character values under the c-mode and padded
// switches (see the file top).
i4 merged_walk(bool mb, bool cmode, bool padded, const char* p1, const char* e1, const char* p2, const char* e2) {
    const auto skippable = [&](const char* p, const char* e) { return *p == '\0' || adu_isblank(p, e); };
    while (p1 < e1) {
        if (cmode && skippable(p1, e1)) {
            p1 += step(mb, p1, e1);
            continue;
        }
        while (cmode && p2 < e2 && skippable(p2, e2)) p2 += step(mb, p2, e2);
        if (p2 >= e2) break;
        const i4 r = char_cmp(mb, p1, e1, p2, e2);
        if (r != 0) return r;
        p1 += step(mb, p1, e1);
        p2 += step(mb, p2, e2);
    }
    // The tail of the value that is left: s = +1 when it is value 1.
    const bool first = p1 < e1;
    const char* p = first ? p1 : p2;
    const char* e = first ? e1 : e2;
    const i4 s = first ? 1 : -1;
    for (; p < e; p += step(mb, p, e)) {
        if (*p == '\0') {
            if (cmode) continue;
            return padded ? -s : s;
        }
        if (adu_isblank(p, e)) {
            if (cmode || padded) continue;
            return s;
        }
        if (!padded) return s;
        return ub(p) < 0x20 ? -s : s;
    }
    return 0;
}

}  // namespace

DB_STATUS adu_lexcomp(ADF_SESSION_BLOCK* scb, i4 quel, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* cmp) {
    const i4 t1 = type_of(a), t2 = type_of(b);
    if (both_collated(scb, a, b)) return adu_nvchr_utf8comp(scb, quel, a, b, cmp);
    Pair v;
    if (v.read(scb, a, b, -1, cmp)) return v.st;
    const char *p1 = v.p1, *e1 = v.e1, *p2 = v.p2, *e2 = v.e2;
    const bool cmode = t1 == DB_CHR_TYPE || t2 == DB_CHR_TYPE;
    const auto pads = [](i4 t) { return t == DB_CHA_TYPE || t == DB_VCH_TYPE || national(t); };
    const bool padded = pads(t1) || pads(t2);
    const i4 mode = cmode ? ADU_GCMP_NOBLANKS : padded ? ADU_GCMP_PADDED : 0;
    if (national(t1) || national(t2))
        return aduucmp(scb, mode, reinterpret_cast<const u_i2*>(p1), reinterpret_cast<const u_i2*>(e1),
                       reinterpret_cast<const u_i2*>(p2), reinterpret_cast<const u_i2*>(e2), cmp, a->db_collation);
    ADU_MATCH_BUDGET budget;
    if (scb->scb_local_collation != nullptr) {
        if (quel) {
            ADU_COLL_CURSOR c1 = adu_coll_cursor(scb->scb_local_collation, p1, e1);
            ADU_COLL_CURSOR c2 = adu_coll_cursor(scb->scb_local_collation, p2, e2);
            *cmp = ad0_3clexc_pm(&c1, u(e1), &c2, u(e2), padded, cmode, &budget);
            return adu_match_budget_status(scb, budget, kFile, __LINE__);
        }
        *cmp = adugcmp(scb->scb_local_collation, mode, u(p1), u(e1), u(p2), u(e2));
        return E_DB_OK;
    }
    if (quel) {
        *cmp = ad0_1lexc_pm1(u(p1), u(e1), u(p2), u(e2), padded, cmode, &budget);
        return adu_match_budget_status(scb, budget, kFile, __LINE__);
    }
    *cmp = merged_walk(adu_multibyte(scb), cmode, padded, p1, e1, p2, e2);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Numbers read from values.

char adu_decimal_char(const ADF_SESSION_BLOCK* scb) {
    return scb->scb_decimal_set != 0 ? static_cast<char>(scb->scb_decimal_char) : '.';
}

DB_STATUS adu_numtext(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, char buf[ADU_NUMTEXT_MAX + 1], bool* is_text) {
    constexpr i4 kAbrtsstr = 40, kFeQuery = 42, kVarying51 = 51, kVarying52 = 52, kNational54 = 54;
    const i4 t = type_of(v);
    const char* data = static_cast<const char*>(v->db_data);
    *is_text = true;
    i4 n = 0;
    if (t == DB_CHA_TYPE || t == DB_CHR_TYPE) {
        n = v->db_length;
    } else if (t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE || t == DB_UTF8_TYPE || t == kAbrtsstr ||
               t == kFeQuery || t == kVarying51 || t == kVarying52) {
        u_i2 count = 0;
        if (v->db_length >= 2) std::memcpy(&count, data, 2);
        n = count > v->db_length - 2 ? v->db_length - 2 : count;
        data += 2;
    } else if (t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE || t == kNational54) {
        DB_VALUE_DESC into{buf, ADU_NUMTEXT_MAX, DB_CHA_TYPE, 0, -1};
        DB_VALUE_DESC from = *v;
        from.db_datatype = static_cast<i2>(t);
        const DB_STATUS st = adu_nvchr_coerce(scb, &from, &into);
        buf[ADU_NUMTEXT_MAX] = '\0';
        return st;
    } else {
        *is_text = false;
        return E_DB_OK;
    }
    if (n < 0) n = 0;
    if (n > ADU_NUMTEXT_MAX) n = ADU_NUMTEXT_MAX;
    if (n > 0) std::memcpy(buf, data, static_cast<size_t>(n));
    buf[n] = '\0';
    return E_DB_OK;
}

namespace {

// The value as a double: *ok false when a string does not read as one.
DB_STATUS as_double(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, f8* d, bool* ok) {
    const i4 t = type_of(v);
    const char* data = static_cast<const char*>(v->db_data);
    *ok = true;
    switch (t) {
        case DB_MNY_TYPE:
        case DB_FLT_TYPE:
            if (v->db_length == 8) {
                std::memcpy(d, data, 8);
                return E_DB_OK;
            }
            if (v->db_length == 4 && t == DB_FLT_TYPE) {
                f4 f;
                std::memcpy(&f, data, 4);
                *d = f;
                return E_DB_OK;
            }
            return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
        case DB_INT_TYPE: {
            i8 x = 0;
            if (!adu_intarg(v, &x)) return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
            *d = static_cast<f8>(x);
            return E_DB_OK;
        }
        case DB_DEC_TYPE: {
            const i4 prec = v->db_prec / 256, scale = v->db_prec % 256;
            if (prec < 1 || prec > CV_PK_MAXPREC || scale < 0 || scale > prec || v->db_length < CV_PK_BYTES(prec))
                return aduErrorFcn(scb, E_AD2005_BAD_DTLEN, kFile, __LINE__, 0);
            CVpkf(data, prec, scale, d);
            return E_DB_OK;
        }
        default:
            break;
    }
    char buf[ADU_NUMTEXT_MAX + 1];
    bool is_text = false;
    const DB_STATUS st = adu_numtext(scb, v, buf, &is_text);
    if (st != E_DB_OK) return st;
    if (!is_text) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    *ok = CVaf(buf, adu_decimal_char(scb), d) == OK;
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_lexnumcomp(ADF_SESSION_BLOCK* scb, i4 quel, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* cmp) {
    f8 d1 = 0, d2 = 0;
    bool ok1 = false, ok2 = false;
    DB_STATUS st;
    if ((st = as_double(scb, a, &d1, &ok1)) != E_DB_OK || (st = as_double(scb, b, &d2, &ok2)) != E_DB_OK) return st;
    if (ok1 && ok2)
        *cmp = d1 < d2 ? -1 : d1 > d2 ? 1 : 0;
    else if (ok1 || ok2)
        *cmp = ok1 ? -1 : 1;  // a non-number sorts after every number
    else
        return adu_lexcomp(scb, quel, a, b, cmp);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// collation_weight of byte-character values.

DB_STATUS adu_collweight(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 t = type_of(v);
    if (t != DB_CHA_TYPE && t != DB_VCH_TYPE && t != DB_TXT_TYPE && t != DB_CHR_TYPE)
        return aduErrorFcn(scb, E_AD5001_BAD_STRING_TYPE, kFile, __LINE__, 0);
    i4 len = 0;
    const char* p = nullptr;
    DB_STATUS st = adu_cmp_bytes(scb, v, &len, &p);
    if (st != E_DB_OK) return st;
    char* out = static_cast<char*>(res->db_data);
    const i4 cap = res->db_length - 2 > 0 ? res->db_length - 2 : 0;
    if (adu_utf8(scb) && v->db_collation != ADU_COLL_UCS_BASIC) {
        const i4 size = 2 * len + 2 > kWeightMax ? kWeightMax : 2 * len + 2;
        char local[kWeightStack];
        char* work = local;
        if (size > kWeightStack) {
            STATUS ms = OK;
            work = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(size), 1, &ms));
            if (work == nullptr) return aduErrorFcn(scb, E_AD2042_MEMALLOC, kFile, __LINE__, 2, 4, &ms);
        }
        DB_VALUE_DESC nv{work, size, DB_NVCHR_TYPE, 0, v->db_collation};
        const i2 nfc = scb->scb_nfc;
        scb->scb_nfc = 1;
        st = adu_nvchr_fromutf8(scb, v, &nv);
        scb->scb_nfc = nfc;
        if (st == E_DB_OK) st = adu_ucollweight(scb, &nv, res);
        if (work != local) MEfree(work);
        return st;
    }
    i4 n = 0;
    if (scb->scb_local_collation == nullptr) {
        n = len < cap ? len : cap;
        if (n > 0) std::memmove(out + 2, p, static_cast<size_t>(n));
    } else {
        // The collated weights, two bytes each, most significant first.
        ADU_COLL_CURSOR c = adu_coll_cursor(scb->scb_local_collation, p, p + len);
        while (n + 2 <= cap) {
            const i4 w = adultrans(&c);
            if (c.ccr_ended) break;
            adu_coll_accept(&c);
            out[2 + n] = static_cast<char>((w >> 8) & 0xFF);
            out[3 + n] = static_cast<char>(w & 0xFF);
            n += 2;
        }
    }
    const u_i2 count = static_cast<u_i2>(n);
    std::memcpy(out, &count, 2);
    return E_DB_OK;
}
