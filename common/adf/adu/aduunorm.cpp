// Normalisation of UCS-2 values through the Unicode collation table:
// full decomposition, one canonical-reordering pass and, under the
// session's NFC flag, recomposition of each starter with the run of
// non-starters that follows it (only the leading composable units join).
//
// The whole value is decomposed, however much it grows on the way: only
// the normalised text is cut to the result, by the string mover, with its
// truncation check.
#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <vector>

#include "common/adf/adu/adustrint.h"
#include "common/hdr/adu.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr const char* kFile = "aduunorm";
// A table could make a decomposition name itself; real chains are a few
// levels deep, so a deeper one is cut off there.
constexpr i4 kMaxDepth = 16;
// The longest decomposition Unicode gives one code unit. A table whose
// chains grow a value beyond this many units per unit cannot fit any
// result: the decomposition stops there and the value counts as too long.
constexpr size_t kMaxGrowth = 18;

i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }

// Writes the full decomposition of `unit` at out[*n..]; false when the
// output ends first (what fits stays written).
bool expand(const ADU_UCOLL_TABLE* tbl, u_i2 unit, u_i2* out, i4 room, i4* n, i4 depth) {
    const ADU_UCOLL_DECOMP* d = tbl->ent[unit].decomposition;
    if (d == nullptr || depth > kMaxDepth) {
        if (*n >= room) return false;
        out[(*n)++] = unit;
        return true;
    }
    for (i4 i = 0; i < d->n; ++i)
        if (!expand(tbl, d->units[i], out, room, n, depth + 1)) return false;
    return true;
}

// Appends the full decomposition of `unit` to `out`, growing it up to
// `limit` units; false when the decomposition would pass the limit (then
// what fits is kept).
bool append_decomposition(const ADU_UCOLL_TABLE* tbl, u_i2 unit, std::pmr::vector<u_i2>& out, size_t limit) {
    const size_t at = out.size();
    if (at >= limit) return false;
    for (size_t room = 8;; room *= 2) {
        room = std::min(room, limit - at);
        out.resize(at + room);
        i4 k = 0;
        const bool whole = expand(tbl, unit, out.data() + at, static_cast<i4>(room), &k, 0);
        if (whole || at + room >= limit) {
            out.resize(at + static_cast<size_t>(k));
            return whole;
        }
    }
}

}  // namespace

bool adu_unorm_begins_starter(const ADU_UCOLL_TABLE* tbl, u_i2 unit) {
    // As expand() and adu_unorm_units() read the records.
    if (tbl->ent[unit].flags & ADU_UCE_DECOMP) {
        for (i4 depth = 0;; ++depth) {
            const ADU_UCOLL_DECOMP* d = tbl->ent[unit].decomposition;
            if (depth == 0 && d == nullptr) return false;  // refused by the normaliser
            if (d == nullptr || depth > kMaxDepth) break;
            if (d->n < 1) return false;
            unit = d->units[0];
        }
    }
    return tbl->ent[unit].combining == 0;
}

bool adu_unorm_alone(const ADU_UCOLL_TABLE* tbl, u_i2 unit, u_i2 out[2], i4* n) {
    const ADU_UCOLL_ENTRY& e = tbl->ent[unit];
    if (!(e.flags & ADU_UCE_DECOMP)) {
        if (e.combining != 0) return false;
        out[0] = unit;
        *n = 1;
        return true;
    }
    // As adu_unorm_units: decomposed by the records (expand), no reordering
    // after a starter, the starter composed with its one mark.
    const ADU_UCOLL_DECOMP* d = e.decomposition;
    if (d == nullptr || d->n != 2) return false;
    const u_i2 base = d->units[0], mark = d->units[1];
    const ADU_UCOLL_ENTRY &b = tbl->ent[base], &m = tbl->ent[mark];
    if (b.decomposition != nullptr || m.decomposition != nullptr || base == 0 || b.combining != 0 || mark == 0 ||
        m.combining == 0)
        return false;
    const u_i2 c = adu_recomb(tbl, base, mark);
    if (c != 1) {
        out[0] = c;
        *n = 1;
    } else {
        out[0] = base;
        out[1] = mark;
        *n = 2;
    }
    return true;
}

DB_STATUS decompose(ADF_SESSION_BLOCK* scb, u_i2 unit, u_i2* out, u_i2* outend, i4* count) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return aduErrorFcn(scb, E_AD5082_NO_UCOLL_TABLE, kFile, __LINE__, 0);
    *count = 0;
    const i4 room = static_cast<i4>(outend - out);
    if (expand(tbl, unit, out, room, count, 0)) return E_DB_OK;
    if (scb->scb_truncation == 3)
        return aduErrorFcn(scb, E_AD1082_STR_TRUNCATE, kFile, __LINE__, 2, 2 * *count, out);
    scb->scb_error.err_id = E_AD0103_UNICODE_DECOMP_TRUNC;
    return E_DB_INFO;
}

DB_STATUS adu_unorm_units(ADF_SESSION_BLOCK* scb, const u_i2* in, i4 n, i4 room, bool nfc,
                          std::pmr::vector<u_i2>* out) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return aduErrorFcn(scb, E_AD5082_NO_UCOLL_TABLE, kFile, __LINE__, 0);
    if (n < 0) n = 0;
    // Decomposition of the whole value, in a work area that grows with it.
    const size_t limit = kMaxGrowth * (static_cast<size_t>(std::max(n, room)) + 1);
    std::pmr::vector<u_i2>& work = *out;
    work.clear();
    work.reserve(static_cast<size_t>(n) * 2);
    for (i4 i = 0; i < n; ++i) {
        const u_i2 u = in[i];
        const ADU_UCOLL_ENTRY& e = tbl->ent[u];
        if (!(e.flags & ADU_UCE_DECOMP)) {
            work.push_back(u);
            continue;
        }
        if (e.decomposition == nullptr) return aduErrorFcn(scb, E_AD5019_UDECOMP_MISSING, kFile, __LINE__, 0);
        if (!append_decomposition(tbl, u, work, limit)) {
            if (scb->scb_truncation == 3)
                return aduErrorFcn(scb, E_AD1082_STR_TRUNCATE, kFile, __LINE__, 2, static_cast<i4>(2 * work.size()),
                                   work.data());
            break;  // far longer than any result: the mover cuts what is kept
        }
    }
    i4 w = static_cast<i4>(work.size());

    // One reordering pass.
    for (i4 i = 1; i < w; ++i) {
        const i4 c = tbl->ent[work[static_cast<size_t>(i)]].combining;
        if (c != 0 && c < tbl->ent[work[static_cast<size_t>(i - 1)]].combining)
            std::swap(work[static_cast<size_t>(i)], work[static_cast<size_t>(i - 1)]);
    }

    if (nfc) {
        while (w > 0 && work[static_cast<size_t>(w - 1)] == 0) --w;
        i4 kept = 0;
        for (i4 i = 0; i < w;) {
            const u_i2 u = work[static_cast<size_t>(i)];
            i4 j = i + 1;
            if (u != 0 && tbl->ent[u].combining == 0)
                while (j < w && tbl->ent[work[static_cast<size_t>(j)]].combining != 0) ++j;
            if (j - i > 1) {
                i4 k = 0;
                // The composed text is never longer than its source: write in place.
                adu_map_conv_normc(scb, scb->scb_unicode_collation, u, work.data() + i + 1, j - i - 1,
                                   work.data() + kept, &k);
                kept += k;
            } else {
                work[static_cast<size_t>(kept++)] = u;
            }
            i = j;
        }
        w = kept;
    }
    work.resize(static_cast<size_t>(w));
    return E_DB_OK;
}

DB_STATUS adu_unorm(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return aduErrorFcn(scb, E_AD5082_NO_UCOLL_TABLE, kFile, __LINE__, 0);
    const i4 vt = type_of(v), rt = type_of(res);
    if (vt == DB_LNVCHR_TYPE) return adu_long_unorm(scb, v, res);
    if ((vt != DB_NCHR_TYPE && vt != DB_NVCHR_TYPE) || (rt != DB_NCHR_TYPE && rt != DB_NVCHR_TYPE))
        return aduErrorFcn(scb, E_AD5001_BAD_STRING_TYPE, kFile, __LINE__, 0);

    u_i2* src = nullptr;
    i4 n = 0;
    DB_STATUS st;
    if ((st = adu_7straddr(scb, v, &src)) != E_DB_OK || (st = adu_5strcount(scb, v, &n)) != E_DB_OK) return st;
    if (n < 0) n = 0;
    const i4 cap = rt == DB_NCHR_TYPE ? res->db_length / 2 : (res->db_length - 2) / 2;
    std::vector<u_i2> in(static_cast<size_t>(n));
    if (n > 0) std::memcpy(in.data(), src, static_cast<size_t>(n) * 2);
    std::pmr::vector<u_i2> work;
    if ((st = adu_unorm_units(scb, in.data(), n, cap, scb->scb_nfc == 1, &work)) != E_DB_OK) return st;
    return adu_moveunistring(scb, work.data(), static_cast<i4>(work.size()), res);
}
