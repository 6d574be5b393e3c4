// The managed-object view of the catalogs: every datatype, operator and
// function instance of the facility's block by row number, read-only, and
// the pattern engine's tuning values, read and write.
//
// The index methods read Adf_globs at the time of the query, so an
// augmented block is seen as soon as it is in place. Row 0 and the end rows
// are never shown, nor rows whose id is not positive.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "cl/hdr/cv.h"
#include "cl/hdr/tr.h"
#include "common/hdr/adg.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"


namespace {

constexpr i4 kCatalogPerms = 022222;  // read-only
constexpr i4 kTunePerms = 066662;     // read and write

// The rows one index method walks: `end` is the end row's number.
struct RowSet {
    // Stays null when the block or its table is absent, which catalog_index answers with
    // MO_NO_INSTANCE.
    const char* base = nullptr;
    size_t size = 0;
    i4 end = 0;
    // Reads the id out of an untyped row, so one walk serves three row layouts. The index methods
    // pass captureless lambdas, which convert to this plain pointer.
    i2 (*id)(const void* row) = nullptr;
};

// Resolves the row number written as text in `instance`. GET needs exactly that row to be shown;
// GETNEXT looks for the first shown row after it. With positive ids in rows 1 and 3 only and the
// end row at 4, GETNEXT goes from "" to 1, from 1 to 3, and from 3 to MO_NO_INSTANCE.
STATUS catalog_index(const RowSet& rows, i4 msg, i4 linstance, char* instance, void** instdata) {
    if (msg != MO_INDEX_GET && msg != MO_INDEX_GETNEXT) return MO_BAD_MSG;
    if (rows.base == nullptr) return MO_NO_INSTANCE;
    i4 n = 0;
    // An empty name is the start of a GETNEXT walk and leaves n at 0, so row 1 is tried first. A
    // GET with an empty name still goes through CVal.
    if (!(msg == MO_INDEX_GETNEXT && instance[0] == '\0') && CVal(instance, &n) != OK)
        return MO_NO_INSTANCE;
    // The range is tested before `id` is called, so no row outside 1 to end - 1 is read.
    auto shown = [&rows](i4 r) {
        return r >= 1 && r < rows.end && rows.id(rows.base + static_cast<size_t>(r) * rows.size) > 0;
    };
    if (msg == MO_INDEX_GET) {
        if (!shown(n)) return MO_NO_INSTANCE;
    } else {
        // A negative number starts the walk from the front, as an empty name does.
        if (n < 0) n = 0;
        // Without this test, the ++n below would overflow if the text held the largest i4.
        if (n >= rows.end) return MO_NO_INSTANCE;
        do {
            // Stepping before testing keeps the row the caller already has from being returned
            // again. Rows without a positive id are passed over.
            if (++n >= rows.end) return MO_NO_INSTANCE;
        } while (!shown(n));
    }
    *instdata = const_cast<char*>(rows.base + static_cast<size_t>(n) * rows.size);
    // Only GETNEXT rewrites the name, because the caller needs the number found for its next step.
    // The status of that write becomes the result, and *instdata is already set by then.
    return msg == MO_INDEX_GETNEXT ? MOlongout(MO_INSTANCE_TRUNCATED, n, linstance, instance) : OK;
}

// Prints word `index` of a comma-separated list.
STATUS word_get(const char* list, i4 index, i4 lsbuf, char* sbuf) {
    // The buffer is zero-filled and TRformat is told 29 of its 30 bytes, so the text still ends in
    // a zero byte when a long word fills the rest.
    char text[30] = {};
    TRformat(nullptr, nullptr, text, static_cast<i4>(sizeof text) - 1, "%w", list, index);
    return MOstrout(MO_VALUE_TRUNCATED, text, lsbuf, sbuf);
}

// Copies four bytes whatever the field's own width, so it suits i4 fields only. The memcpy makes
// no demand on the alignment of the address.
i4 field_i4(const void* object, i4 offset) {
    i4 v = 0;
    std::memcpy(&v, static_cast<const char*>(object) + offset, sizeof v);
    return v;
}

constexpr char kDtIx[] = "exp.adf.adg.dt_ix";
constexpr char kOpIx[] = "exp.adf.adg.op_ix";
constexpr char kFiIx[] = "exp.adf.adg.fi_ix";

// The getter adds the offset stored here to the row address that the index method put in
// *instdata, so the data pointer stays null. The initialisers are positional and must follow the
// member order of MO_CLASS_ROW.
#define ADG_FIELD(cls, ix, row, field, get, method)                                          \
    {0, cls, static_cast<i4>(sizeof(row::field)), kCatalogPerms, ix,                          \
     static_cast<i4>(offsetof(row, field)), get, MOnoset, nullptr, method}

// The first entry is the index class, which the columns below name through the same kDtIx.
// MOclassdef is given MO_ALL_ROWS rather than a count, so the empty last entry has to stay.
const MO_CLASS_ROW dt_classes[] = {
    {MO_INDEX_CLASSID, kDtIx, 0, kCatalogPerms, nullptr, 0, MOpvget, MOnoset, nullptr,
     ADFmo_dt_index},
    ADG_FIELD("exp.adf.adg.dt_name", kDtIx, ADI_DT_ROW, dt_name, MOstrget, ADFmo_dt_index),
    ADG_FIELD("exp.adf.adg.dt_id", kDtIx, ADI_DT_ROW, dt_id, MOintget, ADFmo_dt_index),
    ADG_FIELD("exp.adf.adg.dt_stat", kDtIx, ADI_DT_ROW, dt_stat, MOintget, ADFmo_dt_index),
    {},
};

const MO_CLASS_ROW op_classes[] = {
    {MO_INDEX_CLASSID, kOpIx, 0, kCatalogPerms, nullptr, 0, MOpvget, MOnoset, nullptr,
     ADFmo_op_index},
    ADG_FIELD("exp.adf.adg.op_name", kOpIx, ADI_OP_ROW, op_name, MOstrget, ADFmo_op_index),
    ADG_FIELD("exp.adf.adg.op_id", kOpIx, ADI_OP_ROW, op_id, MOintget, ADFmo_op_index),
    ADG_FIELD("exp.adf.adg.op_type", kOpIx, ADI_OP_ROW, op_type, ADFmo_adg_op_type_get,
              ADFmo_op_index),
    ADG_FIELD("exp.adf.adg.op_use", kOpIx, ADI_OP_ROW, op_use, ADFmo_adg_op_use_get,
              ADFmo_op_index),
    ADG_FIELD("exp.adf.adg.op_qlangs", kOpIx, ADI_OP_ROW, op_qlangs, MOintget, ADFmo_op_index),
    ADG_FIELD("exp.adf.adg.op_systems", kOpIx, ADI_OP_ROW, op_systems, MOintget, ADFmo_op_index),
    ADG_FIELD("exp.adf.adg.op_cntfi", kOpIx, ADI_OP_ROW, op_cntfi, MOintget, ADFmo_op_index),
    {},
};

const MO_CLASS_ROW fi_classes[] = {
    {MO_INDEX_CLASSID, kFiIx, 0, kCatalogPerms, nullptr, 0, MOpvget, MOnoset, nullptr,
     ADFmo_fi_index},
    ADG_FIELD("exp.adf.adg.fi_id", kFiIx, ADI_FI_ROW, fi_id, MOintget, ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_cmplmnt", kFiIx, ADI_FI_ROW, fi_cmplmnt, MOintget, ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_type", kFiIx, ADI_FI_ROW, fi_type, ADFmo_adg_fi_type_get,
              ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_flags", kFiIx, ADI_FI_ROW, fi_flags, MOintget, ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_opid", kFiIx, ADI_FI_ROW, fi_opid, MOintget, ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_numargs", kFiIx, ADI_FI_ROW, fi_numargs, MOintget, ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_dtresult", kFiIx, ADI_FI_ROW, fi_dtresult, MOintget,
              ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_dtarg1", kFiIx, ADI_FI_ROW, fi_dtarg1, MOintget, ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_dtarg2", kFiIx, ADI_FI_ROW, fi_dtarg2, MOintget, ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_dtarg3", kFiIx, ADI_FI_ROW, fi_dtarg3, MOintget, ADFmo_fi_index),
    ADG_FIELD("exp.adf.adg.fi_dtarg4", kFiIx, ADI_FI_ROW, fi_dtarg4, MOintget, ADFmo_fi_index),
    {},
};
#undef ADG_FIELD

// The data is the variable itself at offset 0, with no catalog row involved. The size is fixed at
// that of an i4, so `var` must be one.
#define ADU_TUNE(name, var) \
    {0, "exp.adf.adu." name, static_cast<i4>(sizeof(i4)), kTunePerms, nullptr, 0, MOintget, MOintset, &var, MOcdata_index}
const MO_CLASS_ROW pattern_classes[] = {
    ADU_TUNE("pat_debug", ADU_pat_debug),
    ADU_TUNE("pat_legacy", ADU_pat_legacy),
    ADU_TUNE("pat_cmplx_max", ADU_pat_cmplx_max),
    ADU_TUNE("pat_cmplx_lim", ADU_pat_cmplx_lim),
    ADU_TUNE("pat_seg_sz", ADU_pat_seg_sz),
    {},
};
#undef ADU_TUNE

}  // namespace

// Stops at the first table that is refused: those before it stay registered, those after it are
// not offered, and the caller gets no status.
void ADFmo_attach_adg() {
    for (const MO_CLASS_ROW* table : {dt_classes, op_classes, fi_classes, pattern_classes})
        if (MOclassdef(MO_ALL_ROWS, table) != OK) return;
}

// srv_dt_bytes covers the end row too, so the row count less one is the end row's number. A table
// of 5 rows gives 4, and rows 1 to 3 can be shown.
STATUS ADFmo_dt_index(i4 msg, void*, i4 linstance, char* instance, void** instdata) {
    RowSet rows;
    if (const ADF_SERVER_BLOCK* srv = Adf_globs; srv != nullptr && srv->srv_dt_table != nullptr) {
        rows = {reinterpret_cast<const char*>(srv->srv_dt_table), sizeof(ADI_DT_ROW),
                srv->srv_dt_bytes / static_cast<i4>(sizeof(ADI_DT_ROW)) - 1,
                [](const void* r) { return static_cast<const ADI_DT_ROW*>(r)->dt_id; }};
    }
    return catalog_index(rows, msg, linstance, instance, instdata);
}

STATUS ADFmo_op_index(i4 msg, void*, i4 linstance, char* instance, void** instdata) {
    RowSet rows;
    if (const ADF_SERVER_BLOCK* srv = Adf_globs; srv != nullptr && srv->srv_op_table != nullptr) {
        rows = {reinterpret_cast<const char*>(srv->srv_op_table), sizeof(ADI_OP_ROW),
                srv->srv_op_bytes / static_cast<i4>(sizeof(ADI_OP_ROW)) - 1,
                [](const void* r) { return static_cast<const ADI_OP_ROW*>(r)->op_id; }};
    }
    return catalog_index(rows, msg, linstance, instance, instdata);
}

// The fi count is used as the end row's number directly, with no division and nothing taken off,
// unlike the two byte sizes above.
STATUS ADFmo_fi_index(i4 msg, void*, i4 linstance, char* instance, void** instdata) {
    RowSet rows;
    if (const ADF_SERVER_BLOCK* srv = Adf_globs; srv != nullptr && srv->srv_fi_table != nullptr) {
        rows = {reinterpret_cast<const char*>(srv->srv_fi_table), sizeof(ADI_FI_ROW),
                srv->srv_fi_count,
                [](const void* r) { return static_cast<const ADI_FI_ROW*>(r)->fi_id; }};
    }
    return catalog_index(rows, msg, linstance, instance, instdata);
}

STATUS ADFmo_adg_op_type_get(i4 offset, i4, void* object, i4 lsbuf, char* sbuf) {
    return word_get(type_string, field_i4(object, offset), lsbuf, sbuf);
}

STATUS ADFmo_adg_op_use_get(i4 offset, i4, void* object, i4 lsbuf, char* sbuf) {
    return word_get(use_string, field_i4(object, offset), lsbuf, sbuf);
}

STATUS ADFmo_adg_fi_type_get(i4 offset, i4, void* object, i4 lsbuf, char* sbuf) {
    // Only the low byte picks the word, so a value of 0x0102 prints the same word as 2.
    return word_get(type_string, field_i4(object, offset) & 0xFF, lsbuf, sbuf);
}
