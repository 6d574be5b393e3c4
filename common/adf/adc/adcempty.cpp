// Empty values, the null test and the segment length of long types.
//
// Empty values written (byte strings in value order):
//   char, c          blanks            nchar        U+0020 per code unit
//   varchar, text... | u16 0 | 00 |    nvarchar     | u16 0 |
//   bit varying      | i32 0 |         decimal      00 ... 0C (zero, plus)
//   time 6-8         8 x 00, 3C 00     timestamp    12 x 00, 3C 00
//   long, spatial    | i32 0 | i32 0 | i32 0 |
//   locators         | i32 5 | i32 0 | i32 0 | i32 0 |
// A nullable datatype's empty value is NULL; a long one also gets the
// long-value header | i32 1 | i32 0 | i32 0 | in its first 12 bytes.

#include <algorithm>

#include "common/adf/adc/adcint.h"

using namespace adc;

namespace {

// Writes `n` bytes of `fill` when the value has room for them.
bool fill(DB_VALUE_DESC* v, i4 n, u_i1 byte) {
    if (v->db_length < n) return false;
    std::memset(v->db_data, byte, static_cast<size_t>(n));
    return true;
}

bool words(DB_VALUE_DESC* v, i4 a, i4 b, i4 c, i4 d, i4 count) {
    if (v->db_length < 4 * count) return false;
    const i4 w[4] = {a, b, c, d};
    std::memcpy(v->db_data, w, static_cast<size_t>(4 * count));
    return true;
}

}  // namespace

DB_STATUS adc_getempty(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v) {
    const ADI_DT_ROW* row = dtrow(v->db_datatype);
    if (row == nullptr) return err(scb, E_AD2004_BAD_DTID);
    if (v->db_datatype > 0) {
        const ADF_GETEMPTY_FUNC slot = row->dt_services.getempty;
        if (slot == nullptr) return err(scb, E_AD9999_INTERNAL_ERROR);
        return slot(scb, v);
    }
    if ((row->dt_stat & AD_DT_PERIPHERAL) != 0 && v->db_length >= 13) words(v, 1, 0, 0, 0, 3);
    static_cast<u_i1*>(v->db_data)[v->db_length - 1] |= 1;
    return E_DB_OK;
}

DB_STATUS adc_1getempty_pkx(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v) {
    u_i1* d = static_cast<u_i1*>(v->db_data);
    const i4 n = v->db_length;
    bool ok = true;
    switch (v->db_datatype) {
    case DB_CHA_TYPE:
    case DB_CHR_TYPE:
        ok = fill(v, n, ' ');
        break;
    case DB_NCHR_TYPE:
        for (i4 i = 0; i + 1 < n; i += 2) store<u_i2>(d + i, 0x0020);
        break;
    case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE:
        ok = n >= 2 && fill(v, std::min(n, 3), 0);
        break;
    case DB_NVCHR_TYPE:
        ok = fill(v, 2, 0);
        break;
    case DB_BYTE_TYPE: case DB_BIT_TYPE: case DB_NBR_TYPE: case DB_LOGKEY_TYPE:
    case DB_TABKEY_TYPE: case DB_MNY_TYPE: case DB_FLT_TYPE: case DB_BOO_TYPE:
        // Zero bytes are 0.0 for a float and false for a boolean.
        ok = fill(v, n, 0);
        break;
    case DB_VBIT_TYPE:
        ok = fill(v, 4, 0);
        break;
    case DB_INT_TYPE:
        if (n == 1 || n == 2 || n == 4 || n == 8) fill(v, n, 0);
        break;
    case DB_DEC_TYPE:
        ok = n >= 1 && fill(v, n, 0);
        if (ok) d[n - 1] = 0x0C;
        break;
    case DB_DTE_TYPE:
        ok = fill(v, 12, 0);
        break;
    case DB_ADTE_TYPE:
        ok = fill(v, 4, 0);
        break;
    case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
        ok = fill(v, 10, 0);
        if (ok) d[8] = 0x3C;
        break;
    case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE:
        ok = fill(v, 14, 0);
        if (ok) d[12] = 0x3C;
        break;
    case DB_INYM_TYPE:
        ok = fill(v, 3, 0);
        break;
    case DB_INDS_TYPE:
        ok = fill(v, 12, 0);
        break;
    case DB_LVCH_TYPE: case DB_LBYTE_TYPE: case DB_LNVCHR_TYPE: case 16:
    case DB_GEOM_TYPE: case DB_POINT_TYPE: case DB_MPOINT_TYPE: case DB_LINE_TYPE:
    case DB_MLINE_TYPE: case DB_POLY_TYPE: case DB_MPOLY_TYPE: case DB_GEOMC_TYPE:
        ok = words(v, 0, 0, 0, 0, 3);
        break;
    case DB_LNLOC_TYPE: case DB_LBLOC_TYPE: case DB_LCLOC_TYPE:
        ok = words(v, 5, 0, 0, 0, 4);
        break;
    default:
        return err(scb, E_AD9999_INTERNAL_ERROR);
    }
    // A value too short for its own empty form is refused unwritten.
    return ok ? E_DB_OK : err(scb, E_AD2005_BAD_DTLEN);
}

DB_STATUS adc_isnull(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* isnull) {
    if (dtrow(v->db_datatype) == nullptr) return err(scb, E_AD2004_BAD_DTID);
    *isnull = is_null(v) ? 1 : 0;
    return E_DB_OK;
}

DB_STATUS adc_seglen(ADF_SESSION_BLOCK* scb, i2 type, DB_VALUE_DESC* out) {
    const ADI_DT_ROW* row = dtrow(type);
    if (row == nullptr || (row->dt_stat & AD_DT_PERIPHERAL) == 0)
        return err(scb, E_AD2004_BAD_DTID);
    const ADF_SEGLEN_FUNC slot = row->dt_services.seglen;
    if (slot == nullptr) return E_DB_OK;
    return slot(scb, absid(type), out);
}
