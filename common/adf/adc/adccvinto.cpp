// Value conversion through the catalogs' coercion instances, and the
// datatype a front end receives for a database value.
//
// A nullable value carries one trailing null byte after the value bytes:
//
//     | value bytes ... (db_length - 1) | null byte: bit 0 = NULL |
//
// adc_cvinto strips it before the coercion routine sees the value.

#include "common/adf/adc/adcint.h"
#include "cl/hdr/nm.h"

using namespace adc;

namespace {

// The coercion instance of the pair, as adc_cvinto asks for it.
DB_STATUS coercion_fi(ADF_SESSION_BLOCK* scb, i2 from, i2 into, i2* fi) {
    // Both datatypes are checked before the lookup, so an unknown one is reported as a bad
    // datatype, not as a failed coercion.
    if (dtrow(from) == nullptr || dtrow(into) == nullptr) return err(scb, E_AD2004_BAD_DTID);
    return adi_ficoerce(scb, from, into, fi);
}

// The routine of instance `fi` and whether it takes a work space.
DB_STATUS coercion_routine(ADF_SESSION_BLOCK* scb, i2 fi, ADF_ROUTINE* routine, bool* workspace) {
    const ADI_FI_ROW* row = nullptr;
    if (DB_STATUS st = adi_fidesc(scb, fi, &row); st != E_DB_OK) return st;
    if (DB_STATUS st = adi_function(scb, row, routine); st != E_DB_OK) return st;
    if (*routine == nullptr) return err(scb, E_AD9999_INTERNAL_ERROR);
    *workspace = (row->fi_flags & ADI_F4_WORKSPACE) != 0;
    // adc_cvinto lends the routine a stack buffer of exactly ADC_WORKSPACE_MAX bytes, so an
    // instance that declares a larger need is refused here, before it can be called.
    if (*workspace && row->fi_work_size > ADC_WORKSPACE_MAX) return err(scb, E_AD7012_ADP_WORKSPACE);
    return E_DB_OK;
}

}  // namespace

// The coercion is looked up before the NULL test, so a pair the lookup refuses is an error even
// when the value is NULL. A NULL never reaches the coercion routine.
DB_STATUS adc_cvinto(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into) {
    i2 fi = -1;
    if (DB_STATUS st = coercion_fi(scb, from->db_datatype, into->db_datatype, &fi); st != E_DB_OK)
        return st;

    if (is_null(from)) {
        if (into->db_datatype > 0) return err(scb, E_AD1012_NULL_TO_NONNULL);
        // Only bit 0 of the null byte is set; the value bytes in front of it keep their old
        // content and mean nothing.
        static_cast<u_i1*>(into->db_data)[into->db_length - 1] |= 1;
        return E_DB_OK;
    }

    DB_VALUE_DESC src = unnull(from);
    // The null byte must be cleared here through `into`, because `dst` ends before it and the
    // routine cannot reach it. With db_length 11 the null byte is byte 10 and the routine sees 10
    // value bytes.
    if (into->db_datatype < 0) static_cast<u_i1*>(into->db_data)[into->db_length - 1] = 0;
    DB_VALUE_DESC dst = unnull(into);

    ADF_ROUTINE routine = nullptr;
    bool workspace = false;
    if (DB_STATUS st = coercion_routine(scb, fi, &routine, &workspace); st != E_DB_OK) return st;
    if (workspace) {
        alignas(16) char space[ADC_WORKSPACE_MAX];
        DB_VALUE_DESC work{};
        work.db_data = space;
        return routine_as<ADF_FI_FUNC2>(routine)(scb, &src, &work, &dst);
    }
    return routine_as<ADF_FI_FUNC1>(routine)(scb, &src, &dst);
}

// Gives the caller the routine to call itself. `workspace` tells which signature it has:
// ADF_FI_FUNC2 with a work value when true, ADF_FI_FUNC1 when false. Null bytes are not handled
// here as adc_cvinto does.
DB_STATUS adc_cvroutine(ADF_SESSION_BLOCK* scb, i2 from, i2 into, ADF_ROUTINE* routine, bool* workspace) {
    i2 fi = -1;
    if (DB_STATUS st = coercion_fi(scb, from, into, &fi); st != E_DB_OK) return st;
    return coercion_routine(scb, fi, routine, workspace);
}

// Describes in `ev` what the front end receives; the data pointer of `ev` survives on every path.
DB_STATUS adc_dbtoev(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* db, DB_VALUE_DESC* ev) {
    const ADI_DT_ROW* row = dtrow(db->db_datatype);
    if (row == nullptr) return err(scb, E_AD2004_BAD_DTID);

    if ((row->dt_stat & (AD_DT_EXTERN8 | AD_DT_EXTERN10)) == 0) {
        void* keep = ev->db_data;
        *ev = *db;
        ev->db_data = keep;
        // The warning tells the caller that the type goes out as it is, so a status other than
        // E_DB_OK is not always a failure.
        return E_DB_WARN;
    }
    if (absid(db->db_datatype) == DB_DEC_TYPE) {
        // Decimal has no converted form here: a peer without the capability gets an error, any
        // other gets the same description, nullability included.
        if ((scb->scb_peer_caps & ADF_CAP_DECIMAL) == 0)
            return err_text(scb, E_AD101A_DT_NOT_SUPPORTED, SystemLocationSubdirectory);
        ev->db_datatype = db->db_datatype;
        ev->db_length = db->db_length;
        ev->db_prec = db->db_prec;
        ev->db_collation = db->db_collation;
        return E_DB_OK;
    }

    const ADF_DBTOEV_FUNC slot = row->dt_services.dbtoev;
    if (slot == nullptr) return err(scb, E_AD9999_INTERNAL_ERROR);
    if (db->db_datatype > 0) return slot(scb, db, ev);

    // The slot sees the type without its null byte, which is added back afterwards: a nullable
    // length of 11 goes in as 10, and if the slot leaves it at 10, `ev` ends at 11 with a negative
    // datatype.
    const DB_VALUE_DESC in = unnull(db);
    DB_VALUE_DESC out = *ev;
    const DB_STATUS st = slot(scb, &in, &out);
    void* keep = ev->db_data;
    *ev = out;
    ev->db_data = keep;
    ev->db_datatype = static_cast<i2>(-absid(out.db_datatype));
    ev->db_length = out.db_length + 1;
    return st;
}

// Starts from a plain copy of the description, then overrides type and length only if a conversion
// is needed.
DB_STATUS adc_1dbtoev_varnel(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* db, DB_VALUE_DESC* ev) {
    ev->db_length = db->db_length;
    ev->db_datatype = db->db_datatype;
    ev->db_prec = db->db_prec;
    ev->db_collation = db->db_collation;

    const ADI_DT_ROW* row = dtrow(db->db_datatype);
    if (row == nullptr) return err(scb, E_AD2004_BAD_DTID);

    u_i4 cap;
    switch (absid(db->db_datatype)) {
    case DB_BIT_TYPE:
    case DB_VBIT_TYPE:
        cap = ADF_CAP_BITS;
        break;
    case DB_BYTE_TYPE: case DB_NBR_TYPE: case DB_VBYTE_TYPE: case DB_LBYTE_TYPE:
    case DB_GEOM_TYPE: case DB_POINT_TYPE: case DB_MPOINT_TYPE: case DB_LINE_TYPE:
    case DB_MLINE_TYPE: case DB_POLY_TYPE: case DB_MPOLY_TYPE: case DB_GEOMC_TYPE:
        cap = ADF_CAP_BYTES;
        break;
    default:
        return err(scb, E_AD9999_INTERNAL_ERROR);
    }
    // EXTERN8 types are converted for every peer, EXTERN10 types only for a peer that lacks the
    // capability chosen above.
    const bool convert = (row->dt_stat & AD_DT_EXTERN8) != 0 ||
                         ((scb->scb_peer_caps & cap) == 0 && (row->dt_stat & AD_DT_EXTERN10) != 0);
    if (!convert) return E_DB_OK;

    switch (absid(db->db_datatype)) {
    case DB_BIT_TYPE:
    case DB_VBIT_TYPE: {
        // One character per declared bit, plus the count.
        i4 bits = 0;
        DB_VALUE_DESC src = *db;
        DB_VALUE_DESC count{};
        count.db_data = &bits;
        count.db_length = 4;
        count.db_datatype = DB_INT_TYPE;
        if (DB_STATUS st = adu_bitsize(scb, &src, &count); st != E_DB_OK) return st;
        ev->db_datatype = DB_VCH_TYPE;
        // For 20 bits the varchar length is 22: a two-byte count and 20 characters.
        ev->db_length = bits + 2;
        break;
    }
    case DB_BYTE_TYPE:
    case DB_NBR_TYPE:
        // The copied length stays, so byte(10) becomes char(10).
        ev->db_datatype = DB_CHA_TYPE;
        break;
    case DB_VBYTE_TYPE:
        ev->db_datatype = DB_VCH_TYPE;
        break;
    default:
        // Only long byte and the spatial types get here, since the first switch has already
        // refused everything else.
        ev->db_datatype = DB_LVCH_TYPE;
        break;
    }
    return E_DB_OK;
}
