// Catalog lookups and operator resolution of the datatype facility.
//
// The three catalogs are static data generated from the table sources under
// common/adf/adg/tables; start-up copies only the datatype catalog (it
// writes the coercion sets into it) and the generated coercion table. Every
// lookup reads Adf_globs and reports a failure through aduErrorFcn; outputs
// are cleared on failure. No locks: the catalogs are read-only after
// start-up.
#pragma once

#include "common/hdr/adf.h"

// The compiled-in catalogs (end rows included in the sizes).
extern const ADI_DT_ROW Adi_1RO_datatypes[];
extern const i4 Adi_dts_size;             // bytes, end row included
extern const i4 Adi_dt_rows;              // rows without the end row (85)
extern const ADI_OP_ROW Adi_3RO_operations[];
extern const i4 Adi_ops_size;
extern const i4 Adi_op_rows;              // 412
extern const ADI_FI_ROW Adi_fis[];
extern const i4 Adi_fis_size;
extern const i4 Adi_fi_rows;              // 1377 when complete
extern const ADI_FI_LOOKUP_ROW Adi_fi_lkup[];
extern const i4 Adi_fil_size;
extern const i4 Adi_fil_rows;             // 1702: ids 0..1700 and the end row

// Pairs the server block's coercion region has room for.
extern const i4 Adi_coercion_room;

// The coercion table, made by the generator with start-up's own builder and
// sort (ad0_dtbuild) and copied by start-up into the server block: the
// sorted pairs with their end entry {0, 0, -1}, and for each datatype row
// (end row excluded, synonyms after the first all clear) its coercion sets
// and the index of its first pair in Adi_coercions (-1: none).
struct ADI_DT_COERCION_SETS {
    u_i1 quel_into[ADI_DT_SET_BYTES];
    u_i1 sql_into[ADI_DT_SET_BYTES];
    i4 first_pair;
};
extern const ADI_COERCION_PAIR Adi_coercions[];
extern const i4 Adi_coercion_count;             // pairs before the end entry (574)
extern const ADI_DT_COERCION_SETS Adi_dt_coercion_sets[];

// Builds the block's datatype copy, its index and its coercion table from
// the catalog rows at run time: the COERCION rows expanded to family
// members, then the exchange sort whose order among equal keys is binding.
// The block's region pointers and group starts must be set (adg_startup
// does that). 0, or 9 for a coercion from or into type 39 or a type without
// a row, or more pairs than the coercion region holds. Start-up takes the
// generated result instead; this is the reference the generator follows.
DB_STATUS ad0_dtbuild(ADF_SERVER_BLOCK* srv);

// Group starts by fi_type - 1 (COMPARISON .. COPY-COERCION); -1: none.
extern const i4 Adi_group_start[7];

// Word lists of op_type and op_use.
extern const char* const type_string;
extern const char* const use_string;

// Instances of one operator.
struct ADI_FI_TAB {
    i4 tab_nfis;
    const ADI_FI_ROW* tab_first;
};

// Input and output of adi_resolve.
inline constexpr i2 ADI_RSLV_COERCE = -2;      // coercion request
inline constexpr i2 ADI_RSLV_COERCE_ANY = -3;  // coercion request, any coercion allowed
inline constexpr i4 ADI_MAX_RSLV_ARGS = 5;
struct ADI_RSLV_REQUEST {
    i2 rq_op;
    const ADI_FI_ROW* rq_best;
    i2 rq_count;
    i2 rq_types[ADI_MAX_RSLV_ARGS];
};

// Class tables by absolute id 0..65 (0 beyond).
i4 adi_dt_class(i2 type);
i4 adi_dt_storage_class(i2 type);
i4 adi_dt_precedence(i2 type, i4 column);

// The datatype row of a (possibly nullable) id, or NULL.
ADI_DT_ROW* adi_dtrow(i2 type);

DB_STATUS adi_dtinfo(ADF_SESSION_BLOCK* scb, i2 type, u_i4* stat);
DB_STATUS adi_tyname(ADF_SESSION_BLOCK* scb, i2 type, char* name);
DB_STATUS adi_tycoerce(ADF_SESSION_BLOCK* scb, i2 type, u_i1 set[ADI_DT_SET_BYTES]);
DB_STATUS adi_ficoerce(ADF_SESSION_BLOCK* scb, i2 from, i2 into, i2* fi);
DB_STATUS adi_ficoerce_full(ADF_SESSION_BLOCK* scb, i2 from, i2 into, i2* fi, ADI_FI_ROW* copy);
DB_STATUS adi_cpficoerce(ADF_SESSION_BLOCK* scb, i2 from, i2 into, i2* fi);
DB_STATUS adi_fidesc(ADF_SESSION_BLOCK* scb, i2 fi, const ADI_FI_ROW** row);
DB_STATUS adi_function(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* row, ADF_ROUTINE* out);
// The next and end routines of an aggregate instance (0x22010 unknown row).
DB_STATUS adi_agfunctions(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* row, ADF_ROUTINE* next,
                          ADF_ROUTINE* end);
// The length routine of an instance whose rule code is 999 or 1000, or NULL.
ADF_ROUTINE adi_lenfunction(const ADI_FI_ROW* row);
DB_STATUS adi_fitab(ADF_SESSION_BLOCK* scb, i2 op, ADI_FI_TAB* tab);
DB_STATUS adi_opname(ADF_SESSION_BLOCK* scb, i2 op, char* name);
DB_STATUS adi_per_under(ADF_SESSION_BLOCK* scb, i2 type, DB_VALUE_DESC* under);
DB_STATUS adi_resolve(ADF_SESSION_BLOCK* scb, ADI_RSLV_REQUEST* rq, bool prefer);
DB_STATUS adi_need_dtfamily_resolve(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* fi,
                                    const ADI_RSLV_REQUEST* rq, i2* need);
DB_STATUS adi_dtfamily_resolve(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* fi, ADI_FI_ROW* copy,
                               const ADI_RSLV_REQUEST* rq);
DB_STATUS adi_coerce_dtfamily_resolve(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* fi, i2 from,
                                      i2 into, ADI_FI_ROW* copy);
DB_STATUS adi_dtfamily_resolve_union(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* fi,
                                     ADI_FI_ROW* copy, const ADI_RSLV_REQUEST* rq);
i2 adi_dtfamily_retrieve(i2 type);
DB_STATUS adi_pm_encode(ADF_SESSION_BLOCK* scb, i4 flags, DB_VALUE_DESC* value, i4* lines,
                        bool* is_pattern);

// adi_pm_encode flags.
inline constexpr i4 ADI_PM_PATTERN = 0x1;
inline constexpr i4 ADI_PM_ESCAPE = 0x2;
inline constexpr i4 ADI_PM_SHORTEN = 0x4;

// Routines of the facility that the catalogs name and that are not built
// yet (common/adf/adg/adg_pending.cpp): each reports 0x29998 with its name.
extern const char* const adf_pending_routines[];
extern const i4 adf_pending_count;
