// Value check: whether the bytes of a value are a valid value of its
// datatype.
//
// Layouts checked:
//   varchar, byte varying, text, longtext  | u16 count | bytes |
//   nvarchar                               | i16 count | count x u16 |
//   bit varying                            | i32 bit count | bytes |
//   decimal   BCD nibbles, the last the sign (0xA..0xF); an even precision
//             leaves the first nibble empty (0)
//   money     f8 hundredths
//   varneldate (12 bytes)
//     0 u8 status  1 u8 day bits 16-23  2 i16 year  4 i16 month  6 u16 day bits 0-15
//     status: 0x01 absolute, 0x02 interval, 0x04 year, 0x08 month, 0x10 day,
//             0x80 never set; 0 is the empty date

#include <bit>
#include <cmath>

#include "cl/hdr/cm.h"
#include "common/hdr/adudate.h"
#include "common/adf/adc/adcint.h"

using namespace adc;

namespace {

bool valid_c(const DB_VALUE_DESC* v) {
    const u_i1* s = static_cast<const u_i1*>(v->db_data);
    const i4 n = v->db_length;
    constexpr u_i2 wanted = CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA | CM_A_DIGIT | CM_A_PRINT;
    for (i4 i = 0; i < n; ++i) {
        const u_i1 c = s[i];
        const bool multi = CM_isUTF8 ? c >= 0xC0 : (CM_isDBL && (CM_AttrTab[c] & CM_A_DBL1));
        if (multi) {
            // Accepted on its lead byte when a proper second byte follows.
            if (i + 1 >= n) return false;
            const u_i1 t = s[i + 1];
            const bool trail = CM_isUTF8 ? (t >= 0x80 && t <= 0xBF) : (CM_AttrTab[t] & CM_A_DBL2);
            if (!trail) return false;
            ++i;
            continue;
        }
        if ((CM_AttrTab[c] & wanted) == 0) return false;
    }
    return true;
}

bool valid_decimal(const DB_VALUE_DESC* v) {
    const i4 p = (v->db_prec >> 8) & 0xFF;
    const i4 n = v->db_length;
    if (p < 1 || p > 39 || n < p / 2 + 1) return false;
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    const i4 bytes = p / 2 + 1;
    if ((d[bytes - 1] & 0x0F) < 0xA) return false;
    for (i4 i = 0; i < bytes; ++i) {
        const i4 hi = d[i] >> 4;
        const i4 lo = d[i] & 0x0F;
        if (hi > 9 || (i < bytes - 1 && lo > 9)) return false;
    }
    return p % 2 != 0 || (d[0] >> 4) == 0;
}

bool valid_varneldate(const DB_VALUE_DESC* v) {
    if (v->db_length < 12) return false;
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    const u_i1 status = d[0];
    if (status == 0) return true;
    if (status & 0x80) return false;
    const bool absolute = status & 0x01;
    const bool interval = status & 0x02;
    if (absolute == interval) return false;
    const i4 year = load<i2>(d + 2);
    if (interval) {
        if (std::popcount(static_cast<unsigned>(status)) < 2) return false;
        return !(status & 0x04) || (year >= -9999 && year <= 9999);
    }
    const i4 month = load<i2>(d + 4);
    const i4 day = (static_cast<i4>(d[1]) << 16) | load<u_i2>(d + 6);
    if ((status & 0x04) && (year < 1 || year > 9999)) return false;
    if ((status & 0x08) && (month < 1 || month > 12)) return false;
    if ((status & 0x10) && (day < 1 || day > 31)) return false;
    return true;
}

// The ANSI date, time, timestamp and interval types, checked on their
// unpacked record; an unpacking failure is returned as it is.
DB_STATUS valchk_datetime(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v) {
    ADU_DATE_INTERNAL d{};
    DB_VALUE_DESC src = *v;
    if (DB_STATUS st = adu_6to_dtntrnl(scb, &src, &d); st != E_DB_OK) return st;
    const bool date_ok = d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 &&
                         d.day >= 1 && d.day <= 31;
    const bool nanos_ok = d.nanoseconds >= 0 && d.nanoseconds <= 999999999;
    const bool time_ok = nanos_ok && d.zone_minutes >= -779 && d.zone_minutes <= 840;
    bool ok;
    switch (v->db_datatype) {
    case DB_ADTE_TYPE: ok = date_ok; break;
    case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE: ok = time_ok; break;
    case DB_INYM_TYPE: ok = d.year >= -9999 && d.year <= 9999; break;
    case DB_INDS_TYPE:
        ok = d.day >= -3652047 && d.day <= 3652047 && d.nanoseconds >= -999999999 &&
             d.nanoseconds <= 999999999;
        break;
    default: ok = date_ok && time_ok; break;  // the timestamps
    }
    return ok ? E_DB_OK : err(scb, E_AD1014_BAD_VALUE);
}

}  // namespace

DB_STATUS adc_valchk(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v) {
    const ADI_DT_ROW* row = dtrow(v->db_datatype);
    if (row == nullptr) return err(scb, E_AD2004_BAD_DTID);
    const ADF_VALCHK_FUNC slot = row->dt_services.valchk;
    if (slot == nullptr) return err(scb, E_AD9999_INTERNAL_ERROR);
    if (v->db_datatype > 0) return slot(scb, v);
    if (is_null(v)) return E_DB_OK;
    const DB_VALUE_DESC c = unnull(v);
    return slot(scb, &c);
}

DB_STATUS adc_1valchk_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v) {
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    const i4 n = v->db_length;
    bool ok = true;
    switch (v->db_datatype) {
    case DB_BOO_TYPE:
        ok = d[0] == 0 || d[0] == 1;
        break;
    case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_LTXT_TYPE:
        ok = n >= 2 && load<u_i2>(d) <= n - 2;
        break;
    case DB_NVCHR_TYPE: {
        const i4 count = n >= 2 ? load<i2>(d) : -1;
        ok = count >= 0 && 2 * count <= n - 2;
        break;
    }
    case DB_TXT_TYPE: {
        const i4 count = n >= 2 ? load<u_i2>(d) : n;
        ok = n >= 2 && count <= n - 2 && std::memchr(d + 2, 0, static_cast<size_t>(count)) == nullptr;
        break;
    }
    case DB_CHR_TYPE:
        ok = valid_c(v);
        break;
    case DB_VBIT_TYPE: {
        const i4 bits = n >= 4 ? load<i4>(d) : -1;
        ok = bits >= 0 && bits <= 8 * n - 32;
        break;
    }
    case DB_DEC_TYPE:
        ok = valid_decimal(v);
        break;
    case DB_MNY_TYPE: {
        const f8 m = load<f8>(d);
        ok = std::isnan(m) || (m >= -99999999999999.0 && m <= 99999999999999.0);
        break;
    }
    case DB_DTE_TYPE:
        ok = valid_varneldate(v);
        break;
    case DB_ADTE_TYPE: case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
    case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: case DB_INYM_TYPE: case DB_INDS_TYPE:
        return valchk_datetime(scb, v);
    case DB_CHA_TYPE: case DB_BYTE_TYPE: case DB_NCHR_TYPE: case DB_INT_TYPE: case DB_FLT_TYPE:
    case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE: case DB_LVCH_TYPE: case DB_LBYTE_TYPE:
    case DB_LNVCHR_TYPE: case DB_LNLOC_TYPE: case DB_LBLOC_TYPE: case DB_LCLOC_TYPE:
    case DB_GEOM_TYPE: case DB_POINT_TYPE: case DB_MPOINT_TYPE: case DB_LINE_TYPE:
    case DB_MLINE_TYPE: case DB_POLY_TYPE: case DB_MPOLY_TYPE: case DB_GEOMC_TYPE:
    case DB_BIT_TYPE: case DB_NBR_TYPE: case 16:
        break;
    default:
        return err(scb, E_AD9999_INTERNAL_ERROR);
    }
    return ok ? E_DB_OK : err(scb, E_AD1014_BAD_VALUE);
}
