// Catalog lookups: datatype attributes, names and coercion sets; the
// coercion function instance of two types (plain, for COPY, adapted to
// family members); function-instance rows and routines by id; operator
// instances and names; the segment type of long types.
//
// All lookups read Adf_globs and report failures through aduErrorFcn; the
// catalogs are never written.
#include <cstring>

#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adulo.h"

namespace {

// A negative id marks the nullable form of a type, so lookups drop the sign before they compare or
// index.
i2 absid(i2 t) { return static_cast<i2>(t < 0 ? -t : t); }

// dt_class, dt_storage_class and dt_precedence by absolute id 0..65.
struct ClassRow {
    i1 cls;
    i1 storage;
    // adi_resolve reads columns 0 and 1 for QUEL and 2 and 3 for SQL. A lower rank is better, and
    // 0 means the type has no rank here, which rank_of treats separately.
    i1 prec[4];
};

// The three switches are independent of each other. An id missing from one of them keeps 0 in that
// field, so a new type needs a look at all three.
constexpr ClassRow make_row(i4 id) {
    ClassRow r{0, 0, {0, 0, 0, 0}};
    switch (id) {
    case 39: case 44: r.cls = 1; break;
    case 5: case 10: case 30: case 31: case 53: r.cls = 2; break;
    case 38: r.cls = 3; break;
    case 14: case 15: case 16: r.cls = 4; break;
    case 11: case 12: case 17: case 23: case 24: case 25: case 35: case 45: case 46:
    case 56: case 57: case 58: case 59: case 61: case 62: case 63: case 64: case 65: r.cls = 5; break;
    case 20: case 21: case 22: case 36: case 37: case 40: case 41: case 42: case 51: case 52: r.cls = 6; break;
    case 26: case 27: case 28: case 29: case 47: case 54: r.cls = 7; break;
    case 32: r.cls = 8; break;
    case 3: r.cls = 9; break;
    default: break;
    }
    switch (id) {
    case 14: case 20: case 23: case 26: case 42: case 47: case 54: r.storage = 1; break;
    case 15: case 21: case 24: case 27: case 32: case 37: case 40: case 41: r.storage = 2; break;
    case 16: case 22: case 25: case 28: case 56: case 57: case 58: case 59: case 61: case 62:
    case 63: case 65: r.storage = 3; break;
    case 29: case 35: case 36: r.storage = 4; break;
    default: break;
    }
    auto p = [&r](i1 a, i1 b, i1 c, i1 d) { r.prec[0] = a; r.prec[1] = b; r.prec[2] = c; r.prec[3] = d; };
    switch (id) {
    case 3: p(6, 6, 10, 10); break;
    case 5: p(0, 0, 12, 12); break;
    case 10: p(4, 4, 8, 8); break;
    // Types 20 and 21 swap ranks between the columns of a pair: 20 wins in columns 0 and 2 (10
    // against 11, 5 against 6), 21 in columns 1 and 3. Types 26 and 27 do the same, which is how
    // the column choice turns a preference around.
    case 20: p(10, 11, 5, 6); break;
    case 21: p(11, 10, 6, 5); break;
    case 22: p(17, 17, 17, 17); break;
    case 23: p(13, 13, 14, 14); break;
    case 24: p(14, 14, 15, 15); break;
    case 25: p(18, 18, 18, 18); break;
    case 26: p(6, 7, 3, 4); break;
    case 27: p(7, 6, 4, 3); break;
    case 28: p(16, 16, 16, 16); break;
    case 30: p(5, 5, 9, 9); break;
    case 31: p(3, 3, 7, 7); break;
    case 32: p(8, 8, 10, 10); break;
    case 33: case 34: p(6, 6, 10, 10); break;
    case 37: p(9, 9, 11, 11); break;
    case 38: p(19, 19, 19, 19); break;
    case 39: p(99, 99, 99, 99); break;
    case 41: p(12, 12, 13, 13); break;
    case 56: case 57: case 58: case 59: case 61: case 62: case 63: case 65: p(18, 18, 18, 18); break;
    default: break;
    }
    return r;
}

struct ClassTable {
    ClassRow rows[66];
    // Built at compile time, so the table is ready before any code runs. The 66 rows must agree
    // with the limit of 65 tested in the accessors below.
    constexpr ClassTable() : rows{} {
        for (i4 i = 0; i < 66; ++i) rows[i] = make_row(i);
    }
};
constexpr ClassTable kClasses;

// The first row of the block's datatype table (from the second on) with
// the id, or NULL.
const ADI_DT_ROW* search_row(i2 type) {
    const ADI_DT_ROW* t = Adf_globs->srv_dt_table;
    for (i4 i = 1; i < ADI_DT_INDEX_SLOTS; ++i) {
        // An id of 0 ends the table early, so the filled rows must be contiguous.
        if (t[i].dt_id == 0) break;
        if (t[i].dt_id == type) return &t[i];
    }
    return nullptr;
}

// Row index in the lookup table of a fi id, or -1.
i4 fil_index(i2 fi) {
    const ADF_SERVER_BLOCK* g = Adf_globs;
    if (fi < 0 || fi > g->srv_fi_max) return -1;
    if (fi <= g->srv_fi_builtin_max) return fi;
    if (fi >= 8192 && fi <= 16382) return g->srv_fi_builtin_max + (fi - 8191);
    if (fi >= 16383) return g->srv_fi_ext_base + (fi - 16383);
    return -1;
}

// The lookup row of an instance row, or NULL.
const ADI_FI_LOOKUP_ROW* fil_of(const ADI_FI_ROW* row) {
    const i4 ix = (row != nullptr && Adf_globs) ? fil_index(row->fi_id) : -1;
    // An index in range can still point to an empty slot, so fil_fi is tested as well. The index
    // test must come first, since -1 would read before the table.
    if (ix < 0 || Adf_globs->srv_fil_table[ix].fil_fi == nullptr) return nullptr;
    return &Adf_globs->srv_fil_table[ix];
}

const ADI_OP_ROW* find_op(i2 op) {
    // The scan has no count and relies on the closing row with op_id -1.
    for (const ADI_OP_ROW* o = Adf_globs->srv_op_table; o->op_id != -1; ++o)
        if (o->op_id == op) return o;
    return nullptr;
}

// Copies a fixed 32 bytes whatever the name's length, so the target needs room for 33. Padding in
// the catalog name is kept.
void copy_name(char* out, const char* name) {
    std::memcpy(out, name, 32);
    out[32] = '\0';
}

}  // namespace

i4 adi_dt_class(i2 type) {
    const i2 a = absid(type);
    return a <= 65 ? kClasses.rows[a].cls : 0;
}

i4 adi_dt_storage_class(i2 type) {
    const i2 a = absid(type);
    return a <= 65 ? kClasses.rows[a].storage : 0;
}

i4 adi_dt_precedence(i2 type, i4 column) {
    const i2 a = absid(type);
    return (a <= 65 && column >= 0 && column < 4) ? kClasses.rows[a].prec[column] : 0;
}

ADI_DT_ROW* adi_dtrow(i2 type) {
    if (Adf_globs == nullptr || Adf_globs->srv_dt_index == nullptr) return nullptr;
    // Index 0 stands for an id the map does not know. The result can be NULL, and callers must
    // test it.
    const i4 ix = ADI_DT_MAP(type);
    return ix == 0 ? nullptr : Adf_globs->srv_dt_index[ix];
}

// Gives the id of the family head, or 0 for a type without a family. Ids outside 1..127 also give
// 0 and raise no error, so callers can pass a type unchecked.
i2 adi_dtfamily_retrieve(i2 type) {
    const i2 a = absid(type);
    if (a < 1 || a > 127) return 0;
    const ADI_DT_ROW* row = adi_dtrow(a);
    return row ? row->dt_family : 0;
}

DB_STATUS adi_dtinfo(ADF_SESSION_BLOCK* scb, i2 type, u_i4* stat) {
    const ADI_DT_ROW* row = adi_dtrow(type);
    // The return comes before the store, so on failure stat keeps the caller's value.
    if (row == nullptr) return aduErrorFcn(scb, E_AD2004_BAD_DTID, "adidtinfo", __LINE__, 0);
    *stat = row->dt_stat;
    return E_DB_OK;
}

DB_STATUS adi_tyname(ADF_SESSION_BLOCK* scb, i2 type, char* name) {
    const ADI_DT_ROW* row = Adf_globs ? search_row(absid(type)) : nullptr;
    if (row == nullptr) {
        name[0] = '\0';
        return aduErrorFcn(scb, E_AD2004_BAD_DTID, "adityname", __LINE__, 0);
    }
    copy_name(name, row->dt_name);
    return E_DB_OK;
}

// Fills the set of types this type can be coerced into under the session's query language. Bits
// are numbered by ADI_DT_MAP and not by type id. On failure the set is cleared, so it reads as no
// coercion at all.
DB_STATUS adi_tycoerce(ADF_SESSION_BLOCK* scb, i2 type, u_i1 set[ADI_DT_SET_BYTES]) {
    const ADI_DT_ROW* row = Adf_globs ? search_row(absid(type)) : nullptr;
    if (row == nullptr) {
        std::memset(set, 0, ADI_DT_SET_BYTES);
        return aduErrorFcn(scb, E_AD2004_BAD_DTID, "aditycoerce", __LINE__, 0);
    }
    std::memcpy(set, scb->scb_query_language == DB_SQL ? row->dt_sql_into : row->dt_quel_into,
                ADI_DT_SET_BYTES);
    return E_DB_OK;
}

DB_STATUS adi_ficoerce(ADF_SESSION_BLOCK* scb, i2 from, i2 into, i2* fi) {
    const i2 f = absid(from);
    const i2 t = absid(into);
    const ADI_DT_ROW* frow = adi_dtrow(f);
    if (frow == nullptr || adi_dtrow(t) == nullptr)
        return aduErrorFcn(scb, E_AD2004_BAD_DTID, "adificoerce", __LINE__, 0);
    const u_i1* set = scb->scb_query_language == DB_SQL ? frow->dt_sql_into : frow->dt_quel_into;
    const i4 bit = ADI_DT_MAP(t);
    // The bit set is a quick refusal before the pair list is walked. Map index 13, for example, is
    // tested in byte 1 with mask 0x20.
    if ((set[bit >> 3] & (1u << (bit & 7))) == 0)
        return aduErrorFcn(scb, E_AD2009_NOCOERCION, "adificoerce", __LINE__, 0);
    // dt_coercions points to this type's first pair and the walk stops at the first pair with
    // another source, so pairs must stay grouped by cp_from. A set bit without a matching pair
    // ends in the same error as a clear bit.
    for (const ADI_COERCION_PAIR* p = frow->dt_coercions; p != nullptr && p->cp_from == f; ++p) {
        if (p->cp_into == t) {
            *fi = p->cp_fi;
            return E_DB_OK;
        }
    }
    return aduErrorFcn(scb, E_AD2009_NOCOERCION, "adificoerce", __LINE__, 0);
}

// Sets row in both cases, to NULL on failure. The row belongs to the shared catalog, so
// adaptations are made in a separate copy.
DB_STATUS adi_fidesc(ADF_SESSION_BLOCK* scb, i2 fi, const ADI_FI_ROW** row) {
    const i4 ix = Adf_globs ? fil_index(fi) : -1;
    const ADI_FI_ROW* r = ix >= 0 ? Adf_globs->srv_fil_table[ix].fil_fi : nullptr;
    *row = r;
    if (r == nullptr) return aduErrorFcn(scb, E_AD2010_BAD_FIID, "adifidesc", __LINE__, 0);
    return E_DB_OK;
}

DB_STATUS adi_ficoerce_full(ADF_SESSION_BLOCK* scb, i2 from, i2 into, i2* fi, ADI_FI_ROW* copy) {
    i2 id = -1;
    if (DB_STATUS st = adi_ficoerce(scb, from, into, &id); st != E_DB_OK) return st;
    // The caller may pass NULL for fi. Otherwise the id is stored before the row is fetched and
    // adapted, so it can be set even when a later step fails.
    if (fi != nullptr) *fi = id;
    const ADI_FI_ROW* row = nullptr;
    if (DB_STATUS st = adi_fidesc(scb, id, &row); st != E_DB_OK) return st;
    return adi_coerce_dtfamily_resolve(scb, row, from, into, copy);
}

DB_STATUS adi_cpficoerce(ADF_SESSION_BLOCK* scb, i2 from, i2 into, i2* fi) {
    const i2 f = absid(from);
    const i2 t = absid(into);
    if (adi_dtrow(f) == nullptr || adi_dtrow(t) == nullptr)
        return aduErrorFcn(scb, E_AD2004_BAD_DTID, "adificoerce", __LINE__, 0);
    // The group array starts at group 1, hence the minus one, and a negative start means there are
    // no COPY instances. The rows of a group are contiguous, so the loop ends when fi_type changes
    // or at the end id.
    const i4 start = Adf_globs->srv_group_start[ADI_COPY_COERCION - 1];
    if (start >= 0) {
        for (const ADI_FI_ROW* r = &Adf_globs->srv_fi_table[start];
             r->fi_type == ADI_COPY_COERCION && r->fi_id != ADI_FI_END_ID; ++r) {
            // Rows with id -1 are passed over without ending the group.
            if (r->fi_id == -1) continue;
            if (r->fi_dtresult == t && r->fi_dtarg1 == f) {
                *fi = r->fi_id;
                return E_DB_OK;
            }
        }
    }
    // Without a COPY instance the plain coercion serves. Only its no-coercion error is replaced by
    // the COPY one; other failures keep their own code.
    const DB_STATUS st = adi_ficoerce(scb, from, into, fi);
    if (st != E_DB_OK && scb->scb_error.err_id == E_AD2009_NOCOERCION)
        return aduErrorFcn(scb, E_AD200A_NOCOPYCOERCION, "adificoerce", __LINE__, 0);
    return st;
}

DB_STATUS adi_function(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* row, ADF_ROUTINE* out) {
    const ADI_FI_LOOKUP_ROW* l = fil_of(row);
    if (l == nullptr) return aduErrorFcn(scb, E_AD2010_BAD_FIID, "adifidesc", __LINE__, 0);
    *out = l->fil_routine;
    return E_DB_OK;
}

DB_STATUS adi_agfunctions(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* row, ADF_ROUTINE* next,
                          ADF_ROUTINE* end) {
    const ADI_FI_LOOKUP_ROW* l = fil_of(row);
    if (l == nullptr) return aduErrorFcn(scb, E_AD2010_BAD_FIID, "adifidesc", __LINE__, 0);
    *next = l->fil_routine;
    *end = l->fil_agend;
    return E_DB_OK;
}

// The length routine is taken from fil_agbegin. NULL comes back both for an unknown instance and
// for one without a routine, and no error is reported.
ADF_ROUTINE adi_lenfunction(const ADI_FI_ROW* row) {
    const ADI_FI_LOOKUP_ROW* l = fil_of(row);
    return l != nullptr ? l->fil_agbegin : nullptr;
}

DB_STATUS adi_fitab(ADF_SESSION_BLOCK* scb, i2 op, ADI_FI_TAB* tab) {
    const ADI_OP_ROW* o = Adf_globs ? find_op(op) : nullptr;
    if (o == nullptr) {
        *tab = {0, nullptr};
        return aduErrorFcn(scb, E_AD2002_BAD_OPID, "adifitab", __LINE__, 0);
    }
    tab->tab_nfis = o->op_cntfi;
    // An operator's instances are contiguous from op_first_fi. A negative start gives a NULL
    // pointer, so callers check the count before they index.
    tab->tab_first = o->op_first_fi >= 0 ? &Adf_globs->srv_fi_table[o->op_first_fi] : nullptr;
    return E_DB_OK;
}

DB_STATUS adi_opname(ADF_SESSION_BLOCK* scb, i2 op, char* name) {
    const ADI_OP_ROW* o = Adf_globs ? find_op(op) : nullptr;
    if (o == nullptr) {
        name[0] = '\0';
        return aduErrorFcn(scb, E_AD2002_BAD_OPID, "adiopname", __LINE__, 0);
    }
    copy_name(name, o->op_name);
    return E_DB_OK;
}

DB_STATUS adi_per_under(ADF_SESSION_BLOCK* scb, i2 type, DB_VALUE_DESC* under) {
    const ADI_DT_ROW* row = adi_dtrow(type);
    // All three refusals share one error: unknown type, a type that is not peripheral, and one
    // without an underlying type.
    if (row == nullptr || !(row->dt_stat & AD_DT_PERIPHERAL) || row->dt_underlying == 0)
        return aduErrorFcn(scb, E_AD2004_BAD_DTID, "adidtinfo", __LINE__, 0);
    under->db_length = 0;
    under->db_prec = 0;
    under->db_datatype = row->dt_underlying;
    // The segment length comes from the host's peripheral-operation routine
    // (fexi slot 1), which this program never installs.
    const ADF_SERVER_BLOCK* srv = scb->scb_server != nullptr ? scb->scb_server : Adf_globs;
    const ADF_FEXI_ROUTINE routine =
        srv != nullptr && srv->srv_fexi != nullptr ? srv->srv_fexi->fexi_slot[ADF_FEXI_PERIPH].fexi_routine : nullptr;
    if (routine == nullptr) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, "adidtinfo", __LINE__, 0);
    ADF_PERIPH_OP_BLOCK pop;
    adu_lo_init_pop(&pop);
    pop.pop_flags = ADP_C_BEGIN_MASK;
    // Both fields point to the caller's descriptor, which already holds the underlying type with
    // length and precision 0.
    pop.pop_value = under;
    pop.pop_underlying = under;
    if (routine(ADP_INFORMATION, &pop) != E_DB_OK)
        return aduErrorFcn(scb, E_AD7000_ADP_BAD_INFO, "adidtinfo", __LINE__, 0);
    // Runs last, since it receives the descriptor as prepared by the steps above.
    return adc_seglen(scb, type, under);
}
