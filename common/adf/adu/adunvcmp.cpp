// National-character comparison and keys, and the comparison, LIKE and
// keys of UTF-8 character values, which are converted into UCS-2 work
// values (always normalised, recomposed) and go through the Unicode
// collation:
//
//   nchar/nvarchar   binary pre-check (collations 0/1, or both ucs_basic),
//                    else sort keys (aduucmp)
//   UTF-8 text       -> nvarchar work values -> aduucmp, or the QUEL
//                    matcher when value 2 holds pattern codes
//
// Work values up to 4,004 bytes live on the stack, larger ones (at most
// 32,000 bytes) are allocated and freed before returning. The session's NFC
// flag, forced to 1 for the conversions, is put back on every path.
#include <cstring>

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
constexpr i4 kUcsBasic = 7;
constexpr i4 kWorkStack = 4004;
constexpr i4 kWorkMax = 32000;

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

    DB_STATUS init(ADF_SESSION_BLOCK* scb, i4 size, i2 collation, i4 line) {
        if (size > kWorkMax) size = kWorkMax;
        if (size < 2) size = 2;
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
    if ((st = w->init(scb, 2 * len + 2, 0, line)) != E_DB_OK) return st;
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
    const bool basic = c1 == kUcsBasic && c2 == kUcsBasic;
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
            // The longer value equals the shorter only with blanks behind.
            const char* rest = n1 > n2 ? p1 : p2;
            for (i4 i = n; i < (n1 > n2 ? n1 : n2) && r == 0; ++i)
                if (get(rest + 2 * i) != u' ') r = n1 > n2 ? 1 : -1;
        }
        if (r == 0 || basic) {
            *cmp = r;
            return E_DB_OK;
        }
    }
    return aduucmp(scb, 1, reinterpret_cast<const u_i2*>(p1), reinterpret_cast<const u_i2*>(p1 + 2 * n1),
                   reinterpret_cast<const u_i2*>(p2), reinterpret_cast<const u_i2*>(p2 + 2 * n2), cmp, c1);
}

DB_STATUS adu_nvchr_utf8comp(ADF_SESSION_BLOCK* scb, i4 quel, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* cmp) {
    Work wa, wb;
    DB_STATUS st;
    if ((st = from_utf8(scb, a, &wa, __LINE__)) != E_DB_OK || (st = from_utf8(scb, b, &wb, __LINE__)) != E_DB_OK)
        return st;
    const bool cmode = is_c(a) || is_c(b);
    if (quel) {
        for (i4 i = 0; i < wb.count(); ++i)
            if (wb.unit(i) >= 1 && wb.unit(i) <= 4) return adu_ulexcomp(scb, &wa.desc, &wb.desc, cmp, cmode);
    }
    return aduucmp(scb, cmode ? 3 : 1, wa.units(), wa.units() + wa.count(), wb.units(), wb.units() + wb.count(), cmp,
                   0);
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
