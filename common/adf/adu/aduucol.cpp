// Loading the Unicode collation file and the recombination lookups built
// from its decompositions (layout in common/hdr/aduucol.h).
//
// The file is written by an administrator's tools, so it is outside input:
// the loader walks only the F bytes it read, and a record whose type or
// counts would take it past them ends the load with 1.
#include <cctype>
#include <cstring>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr u_i8 kDefaultTables = ADU_RECOMB_TOP_BYTES + ADU_RECOMB_LEAF_BYTES;
constexpr u_i8 kAlign = 8;
constexpr size_t kNameMax = 256;

u_i8 round8(u_i8 n) { return (n + kAlign - 1) & ~(kAlign - 1); }

char* align8(char* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<char*>((a + kAlign - 1) & ~(kAlign - 1));
}

i4 read_i4(const char* p) {
    i4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

i2 read_i2(const char* p) {
    i2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The length of the record at p with `left` bytes of the section left, or 0
// when its head, counts or length do not fit (or a count is negative).
u_i8 record_length(const char* p, u_i8 left) {
    if (left < 16) return 0;
    u_i8 len = 0;
    switch (read_i4(p)) {
    case ADU_UREC_CONTRACTION:
    case ADU_UREC_DECOMPOSITION: {
        const i4 n = read_i4(p + 8);
        if (n < 0) return 0;
        len = round8(40 + 2 * static_cast<u_i8>(n));
        break;
    }
    case ADU_UREC_EXPANSION: {
        const i4 n = read_i4(p + 8);
        if (n < 0) return 0;
        len = 40 + 40 * static_cast<u_i8>(n);
        break;
    }
    case ADU_UREC_SPECIAL_CASE: {
        // Callers copy one mapping into buffers of ADU_UCASE_MAP_MAX units.
        const i2 a = read_i2(p + 8), b = read_i2(p + 10), c = read_i2(p + 12);
        const auto bad = [](i2 n) { return n < 0 || n > ADU_UCASE_MAP_MAX; };
        if (bad(a) || bad(b) || bad(c)) return 0;
        len = round8(38 + 2 * (static_cast<u_i8>(a) + static_cast<u_i8>(b) + static_cast<u_i8>(c)));
        break;
    }
    default:
        return 0;
    }
    return len <= left ? len : 0;
}

// Hooks the records into the entries; false on a malformed record or an
// exhausted recombination reserve.
bool link_records(ADU_UCOLL_TABLE* tbl, char* section, u_i8 f, u_i8 g) {
    // The defaults and every later table are carved behind the records.
    char* freep = section + f;
    if (g < kDefaultTables || g - kDefaultTables < static_cast<u_i8>(align8(freep) - freep)) return false;
    u_i2** top = nullptr;
    u_i2* leaf = nullptr;
    adu_init_defaults(&freep, tbl, &top, &leaf);
    u_i8 used = static_cast<u_i8>(freep - (section + f));
    u_i8 at = 0;
    while (at < f) {
        char* rec = section + at;
        const u_i8 len = record_length(rec, f - at);
        if (len == 0) return false;
        char* body = rec + 8;
        switch (read_i4(rec)) {
        case ADU_UREC_CONTRACTION: {
            auto* c = reinterpret_cast<ADU_UCOLL_CONTRACTION*>(body);
            ADU_UCOLL_ENTRY& e = tbl->ent[c->units[0]];
            e.flags |= ADU_UCE_CONTRACTS;
            c->next = nullptr;
            ADU_UCOLL_CONTRACTION** link = &e.contraction;
            while (*link != nullptr) link = &(*link)->next;
            *link = c;
            break;
        }
        case ADU_UREC_EXPANSION: {
            auto* x = reinterpret_cast<ADU_UCOLL_EXPANSION*>(body);
            tbl->ent[x->unit].flags |= ADU_UCE_EXPANDS;
            tbl->ent[x->unit].expansion = x;
            break;
        }
        case ADU_UREC_DECOMPOSITION: {
            auto* d = reinterpret_cast<ADU_UCOLL_DECOMP*>(body);
            // A decomposition of no units names no base: nothing to register.
            if (d->n < 1) return false;
            tbl->ent[d->unit].flags |= ADU_UCE_DECOMP;
            tbl->ent[d->unit].decomposition = d;
            // The tables this pair still needs must fit the reserve.
            const ADU_UCOLL_ENTRY& b = tbl->ent[d->units[0]];
            const u_i2 m = d->n > 1 ? d->units[1] : 0;
            // Both table sizes are multiples of 8: only the first carve pads.
            u_i8 need = 0;
            if (b.recomb == top) need = ADU_RECOMB_TOP_BYTES + ADU_RECOMB_LEAF_BYTES;
            else if (b.recomb[m >> 8] == leaf) need = ADU_RECOMB_LEAF_BYTES;
            if (need > 0) need += static_cast<u_i8>(align8(freep) - freep);
            if (need > g - used) return false;
            adu_set_recomb_tbl(tbl, d->unit, top, leaf, &used, &freep);
            break;
        }
        case ADU_UREC_SPECIAL_CASE: {
            auto* s = reinterpret_cast<ADU_UCOLL_SPECIAL_CASE*>(body);
            tbl->ent[s->unit].flags |= ADU_UCE_SPECIAL_CASE;
            tbl->ent[s->unit].special_case = s;
            break;
        }
        }
        at += len;
    }
    return true;
}

}  // namespace

STATUS adu_init_defaults(char** freep, ADU_UCOLL_TABLE* tbl, u_i2*** top, u_i2** leaf) {
    char* p = align8(*freep);
    *leaf = reinterpret_cast<u_i2*>(p);
    std::memset(p, 0, ADU_RECOMB_LEAF_BYTES);
    p = align8(p + ADU_RECOMB_LEAF_BYTES);
    *top = reinterpret_cast<u_i2**>(p);
    for (i4 i = 0; i < 256; ++i) (*top)[i] = *leaf;
    *freep = p + ADU_RECOMB_TOP_BYTES;
    for (ADU_UCOLL_ENTRY& e : tbl->ent) e.recomb = *top;
    return OK;
}

void adu_set_recomb_tbl(ADU_UCOLL_TABLE* tbl, u_i2 composed, u_i2** top, u_i2* leaf, u_i8* used, char** freep) {
    const ADU_UCOLL_DECOMP* d = tbl->ent[composed].decomposition;
    if (d == nullptr || d->n < 1 || *freep == nullptr) return;
    const u_i2 base = d->units[0];
    const u_i2 mark = d->n > 1 ? d->units[1] : 0;  // a singleton leads back through (base, 0)
    auto carve = [&](u_i8 bytes) {
        char* start = align8(*freep);
        *used += static_cast<u_i8>(start - *freep) + bytes;
        *freep = start + bytes;
        return start;
    };
    ADU_UCOLL_ENTRY& b = tbl->ent[base];
    if (b.recomb == top) {
        auto** own = reinterpret_cast<u_i2**>(carve(ADU_RECOMB_TOP_BYTES));
        for (i4 i = 0; i < 256; ++i) own[i] = leaf;
        b.recomb = own;
    }
    if (b.recomb[mark >> 8] == leaf) {
        auto* l = reinterpret_cast<u_i2*>(carve(ADU_RECOMB_LEAF_BYTES));
        std::memset(l, 0, ADU_RECOMB_LEAF_BYTES);
        b.recomb[mark >> 8] = l;
    }
    b.recomb[mark >> 8][mark & 0xFF] = composed;
}

STATUS aduucolinit(const char* name, ADU_UCOLL_ALLOC alloc, ADU_UCOLL_TABLE** table, void** variable,
                   CL_SYSCALL_ERROR* err) {
    char fname[kNameMax + 1] = {};
    if (name != nullptr) std::strncpy(fname, name, kNameMax);
    size_t len = std::strlen(fname);
    while (len > 0 && std::isspace(static_cast<unsigned char>(fname[len - 1]))) fname[--len] = '\0';
    *table = nullptr;
    *variable = nullptr;
    if (len == 0) return OK;

    if (CMopen_col(fname, err, CM_COLLATION_LOC) != OK) {
        // The collation directory's failure is the one to tell.
        CL_SYSCALL_ERROR first{};
        if (err != nullptr) first = *err;
        if (!CMischarset_utf8() || CMopen_col(fname, err, 2) != OK) {
            if (err != nullptr) *err = first;
            return 1;
        }
    }

    STATUS st = OK;
    auto* tbl = static_cast<ADU_UCOLL_TABLE*>(alloc(0, ADU_UCOLL_ENTRIES_BYTES, 1, &st));
    char* section = nullptr;
    char block[CM_COL_BLOCK];
    auto fail = [&] {
        CL_SYSCALL_ERROR ignored;
        CMclose_col(&ignored);
        if (section != nullptr) MEfree(section);
        if (tbl != nullptr) MEfree(tbl);
        return static_cast<STATUS>(1);
    };
    if (tbl == nullptr) return fail();

    char* dst = reinterpret_cast<char*>(tbl);
    for (u_i8 at = 0; at < ADU_UCOLL_ENTRIES_BYTES; at += CM_COL_BLOCK, dst += CM_COL_BLOCK)
        if (CMread_col(dst, err) != OK) return fail();
    // Pointers are the loader's to set, whatever the file holds.
    for (ADU_UCOLL_ENTRY& e : tbl->ent) {
        e.flags &= ~(ADU_UCE_CONTRACTS | ADU_UCE_EXPANDS | ADU_UCE_DECOMP | ADU_UCE_SPECIAL_CASE);
        e.contraction = nullptr;
        e.expansion = nullptr;
        e.decomposition = nullptr;
        e.special_case = nullptr;
        e.recomb = nullptr;
    }
    if (CMread_col(block, err) != OK) return fail();
    u_i8 f, g;
    std::memcpy(&f, block, sizeof f);
    std::memcpy(&g, block + 8, sizeof g);
    if (f == 0) {
        CMclose_col(err);
        *table = tbl;
        adu_ucoll_table_made();
        return OK;
    }
    // The section must lie within what is read; the reserve can be no more
    // than a section of nothing but decompositions could use.
    const u_i8 max_g = kDefaultTables + (f / 40) * (ADU_RECOMB_TOP_BYTES + ADU_RECOMB_LEAF_BYTES + 2 * kAlign) + kAlign;
    if (f > ADU_UCOLL_READ_LIMIT - ADU_UCOLL_SECTION || g > max_g) return fail();
    section = static_cast<char*>(alloc(0, f + g, 1, &st));
    if (section == nullptr) return fail();
    constexpr u_i8 first = CM_COL_BLOCK - 16;
    std::memcpy(section, block + 16, f < first ? f : first);
    for (u_i8 have = first; have < f; have += CM_COL_BLOCK) {
        if (CMread_col(block, err) != OK) return fail();
        const u_i8 take = f - have < CM_COL_BLOCK ? f - have : CM_COL_BLOCK;
        std::memcpy(section + have, block, take);
    }
    CMclose_col(err);
    if (!link_records(tbl, section, f, g)) return fail();
    *table = tbl;
    *variable = section;
    adu_ucoll_table_made();
    return OK;
}

u_i2 adu_get_recomb(ADF_SESSION_BLOCK* scb, u_i2 base, u_i2 combining) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) {
        aduErrorFcn(scb, E_AD5082_NO_UCOLL_TABLE, "aduucol.cpp", __LINE__, 0);
        return 1;
    }
    return adu_recomb(tbl, base, combining);
}

u_i2 adu_recomb(const ADU_UCOLL_TABLE* tbl, u_i2 base, u_i2 combining) {
    u_i2** top = tbl->ent[base].recomb;
    if (top == nullptr) return 1;
    const u_i2 c = top[combining >> 8][combining & 0xFF];
    return c == 0 ? 1 : c;
}

DB_STATUS adu_map_conv_normc(ADF_SESSION_BLOCK* scb, ADU_UCOLL_TABLE*, u_i2 base, const u_i2* combining, i4 count,
                             u_i2* out, i4* outcount) {
    // The output may overlap the input: work on a copy.
    constexpr i4 kStack = 1024;
    u_i2 stack[kStack];
    std::vector<u_i2> heap;
    u_i2* copy = stack;
    if (count > kStack) {
        heap.resize(static_cast<size_t>(count));
        copy = heap.data();
    }
    if (count > 0) std::memcpy(copy, combining, static_cast<size_t>(count) * sizeof(u_i2));
    i4 k = 0;
    for (; k < count; ++k) {
        const u_i2 c = adu_get_recomb(scb, base, copy[k]);
        if (c == 1) break;
        base = c;
    }
    out[0] = base;
    i4 n = 1;
    for (; k < count; ++k) out[n++] = copy[k];
    *outcount = n;
    return E_DB_OK;
}
