// Start-up of the datatype facility: the server block around the static
// catalogs, the coercion table, the session-block check, shut-down.
//
// The server block the caller allocates (adg_srv_size() bytes):
//
//   fixed part         ADF_SERVER_BLOCK                 round8
//   fexi table         ADF_FEXI_TABLE (9 x 16 bytes)    round8
//   datatype catalog   copy of Adi_1RO_datatypes        round8(Adi_dts_size)
//   datatype index     384 pointers (slot 0 unused)
//   coercion region    Adi_coercion_room pairs of 6     round8
//
// Start-up runs once per process before any session exists; afterwards the
// block is only read. No locks.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tr.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adg.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/adf/adg/adgint.h"

// Sizes, fills and checks the server block that the rest of the facility reads through Adf_globs.
// A caller asks adg_srv_size for the length, allocates that much and hands it to adg_startup,
// which loads the character map, checks the dbmsinfo rows, places the regions by the cached sizes
// and fills them from the static catalogs. Each session block then passes adg_init, which needs a
// started server block. The instance counter ties the calls together: it decides which block is
// global, when the bound pointers are set, and, after adg_shutdown, whether the block still counts
// as started.
ADF_SERVER_BLOCK* Adf_globs = nullptr;
// Start-ups less shut-downs. The value 1 makes start-up set the bound pointers, and a value of at
// most 1 lets adg_init take the server block from the session.
i4 adg_startup_instances = 0;

// The bound pointers are null until the first start-up and again after a shut-down; they own
// nothing.
char* Chr_min = nullptr;
char* Chr_max = nullptr;
char* Cha_min = nullptr;
char* Cha_max = nullptr;
char* Txt_max = nullptr;
char* Vch_min = nullptr;
char* Vch_max = nullptr;
char* Lke_min = nullptr;
char* Lke_max = nullptr;
char* Bit_min = nullptr;
char* Bit_max = nullptr;

const char* const type_string =
    "none,COMPARISON,OPERATOR,AGGREGATE,NORMAL,PREDICATE,COERCION,COPY-COERCION";
const char* const use_string = "none,PREFIX,POSTFIX,INFIX";

namespace {

// Adding 7 and clearing the low three bits rounds up: 13 gives 16, and 16 stays 16.
constexpr i4 round8(i4 n) { return (n + 7) & ~7; }

// Cached region sizes (computed by the first adg_srv_size).
i4 sz_srvcb = 0;    // whole block
i4 sz_srvhd = 0;    // fixed part
i4 sz_fxtab = 0;    // fexi table
i4 sz_dttab = 0;    // datatype catalog copy
i4 sz_dtptab = 0;   // datatype index
i4 sz_coerctab = 0; // coercion region
// Not part of the block total: start-up points srv_op_table at the static catalog, so this size is
// only reported by adg_region_sizes.
i4 sz_optab = 0;    // operator catalog, for augmentation

// The position is the meaning: entry k gets mask 1 << k in start-up, so _cpu_ms has 2 and
// local_timestamp has 1024. Reordering the names changes the masks.
const char* const query_constant_names[ADF_QUERY_CONSTANT_COUNT] = {
    "_bintim", "_cpu_ms", "_et_sec", "_dio_cnt", "_bio_cnt", "_pfault_cnt",
    "current_date", "current_time", "current_timestamp", "local_time", "local_timestamp"};

// The bound buffers never change, so their bytes are laid out at build time
// (the all-zero ones cost nothing until read) and start-up only points at
// them: filling 352,011 bytes took a sixth of a whole check.
template <char Fill>
struct BoundPattern {
    // The fill loop stops one short, so the last byte stays zero and ends the pattern as a string.
    char bytes[ADF_BOUND_LEN + 1];
    constexpr BoundPattern() : bytes{} {
        for (i4 i = 0; i < ADF_BOUND_LEN; ++i) bytes[i] = Fill;
    }
};
// constinit without const: the bytes are ready before any code runs, yet the array can be handed
// out through a plain char pointer.
constinit BoundPattern<' '> chr_min_bytes;
constinit BoundPattern<'\xFF'> chr_max_bytes;
constinit BoundPattern<'\xFF'> cha_max_bytes;
constinit BoundPattern<'\xFF'> txt_max_bytes;
constinit BoundPattern<'\xFF'> vch_max_bytes;
constinit BoundPattern<'\xFF'> lke_max_bytes;
constinit BoundPattern<'\xFF'> bit_max_bytes;
constinit BoundPattern<'\0'> cha_min_bytes;
constinit BoundPattern<'\0'> vch_min_bytes;
constinit BoundPattern<'\0'> lke_min_bytes;
constinit BoundPattern<'\0'> bit_min_bytes;

// Ties a public pointer to its bytes, so that start-up and shut-down walk one table and cannot
// cover different sets of bounds.
struct BoundBuffer {
    char** ptr;
    char* bytes;
};
const BoundBuffer bound_buffers[] = {
    {&Chr_min, chr_min_bytes.bytes}, {&Chr_max, chr_max_bytes.bytes}, {&Cha_max, cha_max_bytes.bytes},
    {&Txt_max, txt_max_bytes.bytes}, {&Vch_max, vch_max_bytes.bytes}, {&Lke_max, lke_max_bytes.bytes},
    {&Bit_max, bit_max_bytes.bytes}, {&Cha_min, cha_min_bytes.bytes}, {&Vch_min, vch_min_bytes.bytes},
    {&Lke_min, lke_min_bytes.bytes}, {&Bit_min, bit_min_bytes.bytes},
};

// Lower-cases a dbmsinfo name in place, at most its first 32 bytes, by the
// character set's case rules.
void lower_name(char* name) {
    i4 i = 0;
    // The length is tested before the byte is read, because a name may fill all 32 bytes and have
    // no terminator.
    while (i < 32 && name[i] != '\0') {
        const u_i1 c = static_cast<u_i1>(name[i]);
        if (CM_isUTF8 && c >= 0x80) {
            i4 n = CM_UTF8Bytes[c];
            // A length below 1 from the table would keep the loop in place, so it counts as one
            // byte.
            if (n < 1) n = 1;
            // A character that would cross the end of the field is left as it is: at i = 31 a
            // two-byte character would reach 33.
            if (i + n > 32) break;
            cmu_getutf8_tolower(name + i, n, name + i, n);
            i += n;
        } else if (!CM_isUTF8 && CM_isDBL && (CM_AttrTab[c] & CM_A_DBL1)) {
            i += 2;  // lead byte of a double-byte character stays
        } else {
            if (CM_AttrTab[c] & CM_A_UPPER) name[i] = static_cast<char>(CM_CaseTab[c]);
            ++i;
        }
    }
}

// Stops at a terminator or after 32 bytes, so an unterminated full field is compared correctly.
// The comparison is exact in case, which is why lower_name has to run first.
bool name_is(const char* field, const char* name) {
    return std::strncmp(field, name, 32) == 0;
}

// Bit 10 lands in byte 1 (10 >> 3) with mask 4 (1 << 2).
void set_bit(u_i1* set, i4 bit) { set[bit >> 3] = static_cast<u_i1>(set[bit >> 3] | (1u << (bit & 7))); }

// The coercion-table builder's state.
struct PairBuilder {
    ADF_SERVER_BLOCK* srv;
    ADI_COERCION_PAIR* pairs;
    // Pairs stored so far, and so also the position of the next one.
    i4 count;
    i4 capacity;

    // Records (from, into) with the row's language bits; false when full.
    bool record(i2 from, i2 into, i2 fi, u_i4 flags) {
        // Tested before any bit is set, so a refused pair leaves the row's sets untouched.
        if (count >= capacity) return false;
        // The from type must have an index entry; ad0_coercions checks this for the instance's own
        // type and takes family members from the index itself.
        ADI_DT_ROW* row = srv->srv_dt_index[ADI_DT_MAP(from)];
        const i4 bit = ADI_DT_MAP(into);
        // A language flag only keeps the bit out of the other language's set. The pair below is
        // stored whatever the flags say.
        if (!(flags & ADI_F1000_QUELONLY)) set_bit(row->dt_sql_into, bit);
        if (!(flags & ADI_F2000_SQLONLY)) set_bit(row->dt_quel_into, bit);
        pairs[count++] = {from, into, fi};
        return true;
    }
};

// Pairs the block's coercion region holds, less the end entry.
i4 coercion_capacity() {
    // Rounding the region can add a pair: room for 11 is 66 bytes, rounded to 72, which holds 12,
    // less the end entry 11. Before adg_srv_size has run the result is -1, so nothing fits.
    return sz_coerctab / static_cast<i4>(sizeof(ADI_COERCION_PAIR)) - 1;
}

// Copies the datatype catalog into the block and points the index at each
// type's first row (so the first of several synonyms wins).
void dt_copy(ADF_SERVER_BLOCK* srv) {
    // The rows are copied, not pointed at, because the coercion sets and dt_coercions are later
    // written into them.
    std::memcpy(srv->srv_dt_table, Adi_1RO_datatypes, static_cast<size_t>(Adi_dts_size));
    srv->srv_dt_bytes = Adi_dts_size;
    ad0_dtindex(srv);
}

}  // namespace

// Needs srv_dt_table and srv_dt_index set, and a table closed by a row whose id maps to 0; that
// row is the only thing that ends the walk.
void ad0_dtindex(ADF_SERVER_BLOCK* srv) {
    // Start-up clears only the fixed part of the block, so the slots may hold anything, and the
    // test for a free slot below relies on null.
    for (i4 i = 0; i < ADI_DT_INDEX_SLOTS; ++i) srv->srv_dt_index[i] = nullptr;
    for (ADI_DT_ROW* row = srv->srv_dt_table;; ++row) {
        const i4 ix = ADI_DT_MAP(row->dt_id);
        if (ix == 0) break;  // the end row
        if (srv->srv_dt_index[ix] == nullptr) srv->srv_dt_index[ix] = row;
    }
}

namespace {

// Start-up: the datatype table and its index, and the coercion table the
// generator built from these catalogs with ad0_dtbuild's own algorithm. The
// result is the same block ad0_dtbuild makes, without sorting 574 pairs in
// every process.
DB_STATUS ad0_dtinit(ADF_SERVER_BLOCK* srv) {
    // The capacity already leaves out the end entry, so a count equal to it still fits with the
    // extra entry copied below.
    if (Adi_coercion_count > coercion_capacity()) return E_DB_SEVERE;
    dt_copy(srv);
    std::memcpy(srv->srv_coercions, Adi_coercions,
                static_cast<size_t>(Adi_coercion_count + 1) * sizeof(ADI_COERCION_PAIR));
    srv->srv_coercion_count = Adi_coercion_count;
    // Adi_dt_coercion_sets runs parallel to the catalog, synonyms included: entry pos belongs to
    // row pos, so the two must keep the same order.
    i4 pos = 0;
    for (ADI_DT_ROW* row = srv->srv_dt_table; ADI_DT_MAP(row->dt_id) != 0; ++row, ++pos) {
        const ADI_DT_COERCION_SETS& sets = Adi_dt_coercion_sets[pos];
        std::memcpy(row->dt_quel_into, sets.quel_into, sizeof row->dt_quel_into);
        std::memcpy(row->dt_sql_into, sets.sql_into, sizeof row->dt_sql_into);
        // The generated table stores a position, since the region's address is known only at run
        // time. A negative position marks a type with no coercions from it.
        row->dt_coercions = sets.first_pair >= 0 ? srv->srv_coercions + sets.first_pair : nullptr;
    }
    return E_DB_OK;
}

}  // namespace

// Works the table out from the function instances instead of copying the generated one. The region
// pointers, srv_group_start and srv_fi_table must be set beforehand; whatever code ad0_coercions
// gives, a failure comes back as E_DB_SEVERE.
DB_STATUS ad0_dtbuild(ADF_SERVER_BLOCK* srv) {
    dt_copy(srv);
    return ad0_coercions(srv, coercion_capacity(), false) == 0 ? E_DB_OK : E_DB_SEVERE;
}

// Expands each coercion instance over the type families, sorts the pairs and points the datatype
// rows at their runs. Returns 0, -1 when the pairs do not fit, or an error code for a bad type.
// The region needs room for capacity + 1 entries, because the end entry is written after the last
// pair. The trace argument governs only the messages about unknown types.
i4 ad0_coercions(ADF_SERVER_BLOCK* srv, i4 capacity, bool trace) {
    // record only adds bits, so sets left from an earlier build must be cleared first.
    for (ADI_DT_ROW* row = srv->srv_dt_table; ADI_DT_MAP(row->dt_id) != 0; ++row) {
        std::memset(row->dt_quel_into, 0, sizeof row->dt_quel_into);
        std::memset(row->dt_sql_into, 0, sizeof row->dt_sql_into);
        row->dt_coercions = nullptr;
    }

    ADI_DT_ROW** index = srv->srv_dt_index;
    PairBuilder b{srv, srv->srv_coercions, 0, capacity};
    const i4 start = srv->srv_group_start[ADI_COERCION - 1];
    // A negative group start means there are no coercion instances, and the loop does not run; the
    // table is then just the end entry.
    for (i4 r = start; r >= 0; ++r) {
        const ADI_FI_ROW& fi = srv->srv_fi_table[r];
        if (fi.fi_type != ADI_COERCION || fi.fi_id == ADI_FI_END_ID) break;
        // Rows with id -1 are passed over without ending the group.
        if (fi.fi_id == -1) continue;
        const i2 from = fi.fi_dtarg1;
        const i2 into = fi.fi_dtresult;
        if (from == DB_ALL_TYPE || into == DB_ALL_TYPE) return E_AD9999_INTERNAL_ERROR;
        // Slot 0 is no real type, so it is refused before the index is consulted. This check and
        // the next one let record use the index without testing for null.
        if (ADI_DT_MAP(into) == 0 || index[ADI_DT_MAP(into)] == nullptr) {
            if (trace)
                TRdisplay("Ad0_dtinit:  Function instance id %d./%<%x specifies an unknown\n result "
                          "type %d.(%<%x).\n",
                          fi.fi_id, into);
            return E_AD8017_NO_INTO_TYPE;
        }
        if (ADI_DT_MAP(from) == 0 || index[ADI_DT_MAP(from)] == nullptr) {
            if (trace)
                TRdisplay("Ad0_dtinit:  Function instance id %d./%<%x specifies an unknown\n "
                          "parameter type id %d.(%<%x).\n",
                          fi.fi_id, from);
            return E_AD8018_NO_FROM_TYPE;
        }
        if (!b.record(from, into, fi.fi_id, fi.fi_flags)) return -1;
        // Family members of the from-type and of the into-type (slots 0..98).
        bool from_members = false;
        bool into_members = false;
        // A member is a type whose dt_family names the from type; the type itself is skipped, as
        // its pair is already recorded. The index holds one row per slot, so synonyms do not add
        // duplicates.
        for (i4 s = 0; s < 99; ++s) {
            const ADI_DT_ROW* m = index[s];
            if (m == nullptr || m->dt_id == from || m->dt_family != from) continue;
            from_members = true;
            if (!b.record(m->dt_id, into, fi.fi_id, fi.fi_flags)) {
                TRdisplay("Ad0_dtinit:  Ran out of coerc ents %d type %d\n", b.count, m->dt_id);
                return -1;
            }
        }
        for (i4 s = 0; s < 99; ++s) {
            const ADI_DT_ROW* m = index[s];
            if (m == nullptr || m->dt_id == into || m->dt_family != into) continue;
            into_members = true;
            if (!b.record(from, m->dt_id, fi.fi_id, fi.fi_flags)) {
                TRdisplay("Ad0_dtinit:  Ran out of coerc ents %d type %d\n", b.count, m->dt_id);
                return -1;
            }
        }
        // Completes the cross product. With one member on the from side and two on the into side
        // the pairs are 1 direct + 1 + 2 + 1 x 2 = 6, which is 2 x 3 types.
        if (from_members && into_members) {
            for (i4 j = 0; j < 99; ++j) {
                const ADI_DT_ROW* jm = index[j];
                if (jm == nullptr || jm->dt_id == from || jm->dt_family != from) continue;
                for (i4 k = 0; k < 99; ++k) {
                    const ADI_DT_ROW* km = index[k];
                    if (km == nullptr || km->dt_id == into || km->dt_family != into) continue;
                    if (!b.record(jm->dt_id, km->dt_id, fi.fi_id, fi.fi_flags)) {
                        TRdisplay("Ad0_dtinit:  Ran out of coerc ents %d types %d %d\n", b.count,
                                  jm->dt_id, km->dt_id);
                        return -1;
                    }
                }
            }
        }
    }
    ADI_COERCION_PAIR* p = b.pairs;
    const i4 n = b.count;
    srv->srv_coercion_count = n;
    p[n] = {0, 0, -1};

    // Exchange sort: its order among equal keys is part of the catalog's
    // meaning (lookups take the first match), so it is kept as it is.
    for (i4 j = 0; j < n - 1; ++j) {
        for (i4 k = j + 1; k < n; ++k) {
            if (p[k].cp_from < p[j].cp_from ||
                (p[k].cp_from == p[j].cp_from && p[k].cp_into < p[j].cp_into)) {
                const ADI_COERCION_PAIR t = p[j];
                p[j] = p[k];
                p[k] = t;
            }
        }
    }
    i2 prev = 0;
    for (i4 i = 0; i < n; ++i) {
        // Sorted order puts equal from types side by side, so only the first pair of a run is
        // pointed at. This must follow the sort, which moves the entries.
        if (p[i].cp_from != prev) {
            index[ADI_DT_MAP(p[i].cp_from)]->dt_coercions = &p[i];
            prev = p[i].cp_from;
        }
    }
    return 0;
}

namespace {

// Rank of a fi_type in the catalog order.
i4 fi_rank(i4 type) {
    // Copy coercions come just before coercions in the catalog, so these two are ranked by hand;
    // other types rank by their own code.
    switch (type) {
    case ADI_COPY_COERCION: return 6;
    case ADI_COERCION: return 7;
    default: return type;
    }
}

// The fi catalog must be grouped in rank order with non-decreasing op ids
// inside every group but COERCION.
bool fi_order_ok() {
    // Stops as soon as either neighbour is the end row, so an empty or one-row catalog passes.
    for (i4 r = 1; Adi_fis[r - 1].fi_id != ADI_FI_END_ID && Adi_fis[r].fi_id != ADI_FI_END_ID; ++r) {
        const ADI_FI_ROW& prev = Adi_fis[r - 1];
        const ADI_FI_ROW& row = Adi_fis[r];
        if (prev.fi_type < 1 || prev.fi_type > 7) return false;
        if (fi_rank(row.fi_type) < fi_rank(prev.fi_type)) return false;
        if (row.fi_type == prev.fi_type && row.fi_type != ADI_COERCION && row.fi_opid < prev.fi_opid)
            return false;
    }
    return true;
}

bool utf8_name(const char* v) {
    if (v == nullptr) return false;
    const i4 len = static_cast<i4>(std::strlen(v));
    if (len < 4) return false;
    // Only the first four bytes are compared, so a longer value that begins with UTF8 passes as
    // well.
    return QZSTbcompare(v, 4, "UTF8", 4, 1) == 0;
}

}  // namespace

// Computes the sizes once; zero in sz_srvcb means not done yet. The sum must list the same regions
// that adg_startup places, or the last ones would run past the caller's memory.
i4 adg_srv_size() {
    if (sz_srvcb == 0) {
        sz_srvhd = round8(static_cast<i4>(sizeof(ADF_SERVER_BLOCK)));
        sz_fxtab = round8(static_cast<i4>(sizeof(ADF_FEXI_TABLE)));
        sz_dttab = round8(Adi_dts_size);
        // Needs no rounding: 384 pointers of 8 bytes make 3072, already a multiple of 8.
        sz_dtptab = ADI_DT_INDEX_SLOTS * static_cast<i4>(sizeof(ADI_DT_ROW*));
        sz_coerctab = round8(Adi_coercion_room * static_cast<i4>(sizeof(ADI_COERCION_PAIR)));
        sz_optab = round8(Adi_ops_size);
        sz_srvcb = sz_srvhd + sz_fxtab + sz_dttab + sz_dtptab + sz_coerctab;
    }
    return sz_srvcb;
}

// All zero until adg_srv_size has run once.
ADG_REGION_SIZES adg_region_sizes() {
    return {sz_srvhd, sz_fxtab, sz_dttab, sz_dtptab, sz_coerctab, sz_optab};
}

// Fills one block, in an order that matters: the header and map first, then flags and dbmsinfo,
// then the region pointers, which ad0_dtinit needs. A failing step returns at once.
DB_STATUS adg_startup(ADF_SERVER_BLOCK* block, i4 size, ADF_STARTUP_INFO* info, i4 flag) {
    // The size call does more than compare: it also fills the cached region sizes from which the
    // pointers below are worked out.
    if (block == nullptr || size < adg_srv_size()) return E_DB_SEVERE;
    // The old count is tested, so only a start-up that finds 0 makes its block the global one.
    if (adg_startup_instances++ == 0) Adf_globs = block;

    std::memset(block, 0, sizeof(ADF_SERVER_BLOCK));
    block->srv_header.hdr_next = nullptr;
    block->srv_header.hdr_prev = nullptr;
    block->srv_header.hdr_size = size;
    block->srv_header.hdr_type = ADF_SRV_TYPE;
    block->srv_header.hdr_id = ADF_SRV_ID;
    block->srv_unicode_map = nullptr;

    // The character-set map: the installation's converter, else "default".
    // The map reader installs into Adf_globs, so while this block is not the
    // first one it is pointed there for the duration of the read.
    {
        ADF_SERVER_BLOCK* const first = Adf_globs;
        Adf_globs = block;
        char converter[256] = {};
        // Starts as failed, so a missing or empty converter name falls through to the default map.
        DB_STATUS st = 1;
        if (adu_getconverter(converter) == 0 && converter[0] != '\0') st = adu_readmap(converter);
        // A failed "default" has been read and reported once already.
        if (st != 0 && strcasecmp(converter, "default") != 0) st = adu_readmap("default");
        // Restored before the status is tested, so that a failed read also leaves the global
        // pointer where it was.
        Adf_globs = first;
        if (st != 0) return st;
    }

    block->srv_instance = adg_startup_instances;
    block->srv_flags = flag ? ADF_SRV_FLAG_CALLER : 0;

    // Character set.
    {
        char* inst = nullptr;
        NMgtAt("QZ_INSTALLATION", &inst);
        char var[64];
        // The installation code becomes a suffix: AB makes the variable QZ_CHARSETAB, and with no
        // code the plain name is read.
        if (inst != nullptr && inst[0] != '\0')
            std::snprintf(var, sizeof var, "QZ_CHARSET%s", inst);
        else
            std::snprintf(var, sizeof var, "QZ_CHARSET");
        char* cs = nullptr;
        NMgtAt(var, &cs);
        // The environment and the character-set library are asked separately; either one is enough
        // to set the UTF8 flag.
        if (cs != nullptr && cs[0] != '\0' && utf8_name(cs)) block->srv_flags |= ADF_SRV_FLAG_UTF8;
        char name[16] = {};
        CMget_charset_name(name);
        if (std::strlen(name) == 4 && QZSTbcompare(name, 4, "UTF8", 4, 1) == 0)
            block->srv_flags |= ADF_SRV_FLAG_UTF8;
        if (CMischarset_doublebyte()) {
            block->srv_flags |= ADF_SRV_FLAG_MULTIBYTE;
            if (CMischarset_utf8()) block->srv_flags |= ADF_SRV_FLAG_UTF8 | ADF_SRV_FLAG_MULTIBYTE;
        }
    }

    // Information requests of the caller.
    if (info != nullptr && info->si_header.hdr_type == ADF_STARTUP_INFO_TYPE &&
        info->si_header.hdr_id == ADF_STARTUP_INFO_ID) {
        block->srv_dbmsinfo_count = info->si_count;
        // The block keeps the caller's array itself, and lower_name rewrites the names in it, so
        // the rows must be writable and outlive the block.
        block->srv_dbmsinfo = info->si_rows;
        for (i4 k = 0; k < ADF_QUERY_CONSTANT_COUNT; ++k)
            block->srv_query_constants[k] = {nullptr, 1 << k};
        for (i4 i = 0; i < info->si_count; ++i) {
            ADF_DBMSINFO_ROW* row = &info->si_rows[i];
            const i2 t = row->dbi_type;
            // Only rows with a routine, no input and one of the listed result types are accepted;
            // one bad row fails the whole start-up.
            if (row->dbi_routine == nullptr || row->dbi_in_length != 0 || row->dbi_in_type != 7 ||
                !(t == 30 || t == 31 || t == 32 || t == 20 || t == 37 || t == 21))
                return E_DB_SEVERE;
            lower_name(row->dbi_name);
            // If two rows carry the same name, the later one replaces the earlier.
            for (i4 k = 0; k < ADF_QUERY_CONSTANT_COUNT; ++k)
                if (name_is(row->dbi_name, query_constant_names[k]))
                    block->srv_query_constants[k].qc_row = row;
        }
    } else {
        block->srv_dbmsinfo_count = 0;
        block->srv_dbmsinfo = nullptr;
    }

    // Fixed part: the trace vector, the regions, the catalogs themselves.
    ADF_TRACE_VECTOR& tv = block->srv_trace;
    std::memset(&tv, 0, sizeof tv);
    tv.tv_highest = ADF_TRACE_POINTS - 1;
    tv.tv_base = 0;
    tv.tv_values = ADF_TRACE_VALUES;
    // These pointers lead into the block itself, so a byte copy of the block would still refer to
    // the original's arrays.
    tv.tv_bits = tv.tv_bit_array;
    tv.tv_value = tv.tv_value_array;

    char* base = reinterpret_cast<char*>(block);
    // The offsets repeat the order of the sum in adg_srv_size. Each region size is a multiple of
    // 8, so the regions are as well aligned as the block the caller passes.
    block->srv_fexi = reinterpret_cast<ADF_FEXI_TABLE*>(base + sz_srvhd);
    block->srv_dt_table = reinterpret_cast<ADI_DT_ROW*>(base + sz_srvhd + sz_fxtab);
    block->srv_dt_index = reinterpret_cast<ADI_DT_ROW**>(base + sz_srvhd + sz_fxtab + sz_dttab);
    block->srv_coercions =
        reinterpret_cast<ADI_COERCION_PAIR*>(base + sz_srvhd + sz_fxtab + sz_dttab + sz_dtptab);
    block->srv_fi_count = Adi_fi_rows;
    block->srv_fi_max = static_cast<i2>(Adi_fil_rows - 2);
    block->srv_fi_builtin_max = block->srv_fi_max;
    block->srv_fi_ext_base = block->srv_fi_max;
    // Indexed by instance type less one, the way ad0_coercions looks up its starting row.
    for (i4 t = 0; t < 7; ++t) block->srv_group_start[t] = Adi_group_start[t];
    block->srv_op_table = Adi_3RO_operations;
    block->srv_op_bytes = Adi_ops_size;
    block->srv_fi_table = Adi_fis;
    block->srv_fi_bytes = Adi_fis_size;
    block->srv_fil_table = Adi_fi_lkup;
    block->srv_fil_bytes = Adi_fil_size;
    for (i4 s = 0; s < ADF_FEXI_SLOTS; ++s) block->srv_fexi->fexi_slot[s] = {0, nullptr};

    if (DB_STATUS st = ad0_dtinit(block); st != E_DB_OK) return st;
    if (!fi_order_ok()) return E_DB_ERROR;

    ADFmo_attach_adg();  // the catalogs by name for a monitor

    // Later start-ups skip this, as the bounds are shared by the whole process.
    if (adg_startup_instances == 1) {
        for (const BoundBuffer& bb : bound_buffers)
            if (*bb.ptr == nullptr) *bb.ptr = bb.bytes;
    }

    // Float tolerances. The first number conversion of the process also sets
    // up the exception handling of the compatibility library.
    f8 e4 = 0;
    f8 e13 = 0;
    CVaf("0.00001", '.', &e4);
    CVaf("0.00000000000001", '.', &e13);
    // The sums are made in f8 and narrowed afterwards, so they do not build on an epsilon already
    // rounded to f4.
    block->srv_f4_eps = static_cast<f4>(e4);
    block->srv_f4_one_plus = static_cast<f4>(1.0 + e4);
    block->srv_f4_one_minus = static_cast<f4>(1.0 - e4);
    block->srv_f8_eps = e13;
    block->srv_f8_one_plus = 1.0 + e13;
    block->srv_f8_one_minus = 1.0 - e13;
    return E_DB_OK;
}

// Checks a session block field by field and fills in defaults on the way. Apart from the output
// formats, the first bad field ends the check with the reporter's status, so later fields are then
// neither checked nor reset.
DB_STATUS adg_init(ADF_SESSION_BLOCK* scb) {
    if (scb == nullptr) return E_DB_ERROR;
    // With at most one start-up active the session's own server block becomes the global one; with
    // more, the global block stays and is the one checked.
    if (adg_startup_instances <= 1) Adf_globs = scb->scb_server;
    const ADF_SERVER_BLOCK* g = Adf_globs;
    if (g == nullptr || g->srv_header.hdr_type != ADF_SRV_TYPE || g->srv_header.hdr_id != ADF_SRV_ID ||
        g->srv_instance == 0 || g->srv_dt_table == nullptr || g->srv_dt_index == nullptr ||
        g->srv_op_table == nullptr)
        return aduErrorFcn(scb, E_AD1009_BAD_SRVCB, "adginit", __LINE__, 0);

    scb->scb_warn_total = 0;
    for (i4& c : scb->scb_warn_counts) c = 0;
    scb->scb_local_collation = nullptr;
    scb->scb_utf8 = CMischarset_utf8() ? 1 : 0;

    if (scb->scb_date_format > 9)
        return aduErrorFcn(scb, E_AD1001_BAD_DATE_FMT, "adginit", __LINE__, 2, 4, &scb->scb_date_format);
    // A terminator must lie in bytes 1 to 4, so a sign has at most four characters. An empty sign
    // is accepted.
    if (scb->scb_currency[0] != '\0' && std::memchr(scb->scb_currency + 1, '\0', 4) == nullptr)
        return aduErrorFcn(scb, E_AD1002_BAD_MONY_SIGN, "adginit", __LINE__, 2, 5, scb->scb_currency);
    if (scb->scb_money_sign > 2)
        return aduErrorFcn(scb, E_AD1003_BAD_MONY_LORT, "adginit", __LINE__, 2, 4, &scb->scb_money_sign);
    if (scb->scb_money_prec > 2)
        return aduErrorFcn(scb, E_AD1004_BAD_MONY_PREC, "adginit", __LINE__, 2, 4, &scb->scb_money_prec);
    if (scb->scb_decimal_set == 0) {
        scb->scb_decimal_set = 1;
        scb->scb_decimal_char = '.';
    } else if (scb->scb_decimal_char != '.' && scb->scb_decimal_char != ',') {
        return aduErrorFcn(scb, E_AD1005_BAD_DECIMAL, "adginit", __LINE__, 2, 4, &scb->scb_decimal_char);
    }

    // Output formats: one report for any of them; checking goes on only
    // when the reporter answers 0.
    {
        const ADF_OUTARG f = adf_outarg(scb);
        adf_set_outarg(scb, f);
        bool bad = false;
        for (const i4 w : {f.c_width, f.t_width, f.i1_width, f.i2_width, f.i4_width, f.i8_width, f.f4_width,
                           f.f8_width})
            if (w < 1 || w > 255) bad = true;
        // The precision must stay below the width: a width of 10 allows 0 to 9.
        if (f.f4_prec < 0 || f.f4_prec > f.f4_width - 1 || f.f8_prec < 0 || f.f8_prec > f.f8_width - 1)
            bad = true;
        for (const char style : {f.f4_style, f.f8_style})
            if (style != 'e' && style != 'f' && style != 'g' && style != 'n') bad = true;
        if (bad) {
            const DB_STATUS st = aduErrorFcn(scb, E_AD1006_BAD_OUTARG_VAL, "adginit", __LINE__, 0);
            if (st != E_DB_OK) return st;
        }
    }

    if (scb->scb_query_language != DB_QUEL && scb->scb_query_language != DB_SQL)
        return aduErrorFcn(scb, E_AD1007_BAD_QLANG, "adginit", __LINE__, 2, 4, &scb->scb_query_language);
    if (scb->scb_math_mode < ADX_IGN_MATHEX || scb->scb_math_mode > ADX_ERR_MATHEX)
        return aduErrorFcn(scb, E_AD1008_BAD_MTHX_TYPE, "adginit", __LINE__, 2, 2, &scb->scb_math_mode);
    // -1 asks for the default, an empty null string. A positive length needs a string pointer;
    // length 0 does not.
    if (scb->scb_null_len == -1)
        scb->scb_null_len = 0;
    else if (scb->scb_null_len < 0 || (scb->scb_null_len > 0 && scb->scb_null_string == nullptr))
        return aduErrorFcn(scb, E_AD100A_BAD_NULLSTR, "adginit", __LINE__, 0);
    scb->scb_message_language = 1;
    {
        // Static because its address goes to the error reporter as a parameter.
        static const i4 max_string = 32000;
        const i4 low = scb->scb_utf8 ? 3 : 1;
        if (scb->scb_max_string < low || scb->scb_max_string > max_string)
            return aduErrorFcn(scb, E_AD100B_BAD_MAXSTRING, "adginit", __LINE__, 4, 4,
                               &scb->scb_max_string, 4, &max_string);
    }
    scb->scb_wide_dates = 0;
    return E_DB_OK;
}

DB_STATUS adg_shutdown() {
    --adg_startup_instances;
    if (Adf_globs != nullptr) {
        // The remaining count is written into the block, so the last shut-down leaves 0 there and
        // adg_init then refuses the block.
        if (Adf_globs->srv_instance != 0) Adf_globs->srv_instance = adg_startup_instances;
        if (Adf_globs->srv_unicode_map != nullptr) {
            ADU_CHARSET_MAP* map = Adf_globs->srv_unicode_map;
            adu_deletemap();
            // If adu_deletemap left the pointer unchanged, the map is freed here; if it changed
            // the pointer, the map must not be freed again.
            if (Adf_globs->srv_unicode_map == map) {
                MEfree(map);
                Adf_globs->srv_unicode_map = nullptr;
            }
        }
    }
    // The bytes are static, so nothing is freed; a later start-up that brings the count to 1 sets
    // the pointers again.
    for (const BoundBuffer& bb : bound_buffers) *bb.ptr = nullptr;
    return E_DB_OK;
}

DB_STATUS adg_setnfc(ADF_SESSION_BLOCK* scb) {
    if (scb == nullptr) return E_DB_ERROR;
    // adg_init does not touch this field, so the setting survives a later check of the same block.
    scb->scb_nfc = 1;
    return E_DB_OK;
}

// Loads the map only when a server block exists and has none, so repeated calls do nothing. Unlike
// start-up, it returns a named converter's failure without trying the default map.
DB_STATUS adg_init_unimap() {
    if (Adf_globs == nullptr || Adf_globs->srv_unicode_map != nullptr) return E_DB_OK;
    char converter[256] = {};
    if (adu_getconverter(converter) == 0 && converter[0] != '\0') return adu_readmap(converter);
    return adu_readmap("default");
}

DB_STATUS adg_clean_unimap() {
    if (Adf_globs != nullptr && Adf_globs->srv_unicode_map != nullptr) adu_deletemap();
    return E_DB_OK;
}

// Copies the null byte from the end of the full-length value to just behind the actual data. For
// type -21 with db_length 13 and a count of 3, byte 12 is copied to byte 5; with a count of 10
// source and target are both byte 12.
void adg_vlup_setnull(DB_VALUE_DESC* v) {
    if (v == nullptr || v->db_data == nullptr) return;
    u_i1* d = static_cast<u_i1*>(v->db_data);
    i4 n;
    switch (v->db_datatype) {
    case -21:
    case -37:
    case -24:
    case -41: {
        i2 count;
        // Copied out bytewise because the data need not be aligned for an i2.
        std::memcpy(&count, d, sizeof count);
        n = count;
        break;
    }
    case -27: {
        i2 count;
        std::memcpy(&count, d, sizeof count);
        // This type counts two-byte units, so 3 gives 6 bytes. The result is cut to i2: a count of
        // 20000 gives 40000, which becomes -25536 and fails the test for n >= 0 below.
        n = static_cast<i2>(count * 2);
        break;
    }
    default: return;
    }
    // A negative count, or one that reaches past the value's length, leaves the data unchanged.
    if (n >= 0 && 2 + n < v->db_length) d[2 + n] = d[v->db_length - 1];
}
