// The lowest and highest value of every built-in datatype: written by
// adc_minmaxdv (the key builder takes its open bounds from it) and
// recognised by adc_isminmax.
//
// Value forms written here (byte offsets; integers in machine order):
//   varneldate  | status | 0 | i16 year | i16 month | i16 day | i32 ms |
//   ansidate    | i16 year | u8 month | u8 day |
//   time        | i32 seconds | i32 nanoseconds | 2 zone bytes |
//   timestamp   | i16 year | u8 month | u8 day | i32 s | i32 ns | zone |
//   interval ym | i16 years | i8 months |
//   interval ds | i32 days | i32 seconds | i32 nanoseconds |
//   varying     | u16 count | bytes | (bit varying: i32 count)
// The highest string is 0xFF bytes in a UTF-8 session too: there a byte
// that belongs to no character sorts after every character, in the
// collation as in code order, so no value of the length lies above it.

#include <algorithm>
#include <cmath>
#include <limits>

#include "cl/hdr/cv.h"
#include "common/adf/adc/adcint.h"
#include "common/hdr/aduucol.h"

using namespace adc;

namespace {

constexpr i2 MAX_YEAR = 9999;
constexpr i4 MAX_DAY_MS = 86399999;
constexpr i4 MAX_DAY_SECONDS = 86399;
constexpr i4 MAX_NANOSECONDS = 999999999;
constexpr i4 MAX_INTERVAL_DAYS = 3652047;
constexpr f8 MONEY_BOUND = 99999999999999.0;
constexpr f8 FLOAT_BOUND = 1e37;
constexpr u_i1 DATE_FULL_STATUS = 0x3D;  // absolute, year, month, day, time
constexpr i4 NATIONAL_MAX = 32000;
constexpr i4 LONGTEXT_MAX = 32769;

// A string column of a UTF-8 session that collates by weights keeps its
// highest value at half the longest string.
bool halved(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v) {
    return scb->scb_utf8 && v->db_collation != ADU_COLL_UCS_BASIC;
}

// Length of the lowest (high = false) or highest value of v's datatype; 0
// for a datatype without bounds.
i4 bound_length(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, bool high) {
    const i4 maxs = scb->scb_max_string;
    switch (v->db_datatype) {
    case DB_DTE_TYPE: case DB_INDS_TYPE: return 12;
    case DB_ADTE_TYPE: return 4;
    case DB_MNY_TYPE: return 8;
    case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE: return 10;
    case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: return 14;
    case DB_INYM_TYPE: return 3;
    case DB_LOGKEY_TYPE: return 16;
    case DB_TABKEY_TYPE: return 8;
    case DB_BOO_TYPE: return 1;
    case DB_DEC_TYPE: return high ? CV_PK_MAXBYTES : 1;
    case DB_INT_TYPE: return high ? 8 : 1;
    case DB_FLT_TYPE: return high ? 8 : 4;
    case DB_BIT_TYPE: case DB_BYTE_TYPE: case DB_NBR_TYPE: return high ? maxs : 1;
    case DB_VBIT_TYPE: return high ? maxs + 4 : 4;
    case DB_VBYTE_TYPE: return high ? maxs + 2 : 2;
    case DB_CHA_TYPE: case DB_CHR_TYPE: return high ? (halved(scb, v) ? maxs / 2 : maxs) : 1;
    case DB_VCH_TYPE: case DB_TXT_TYPE:
        return high ? (halved(scb, v) ? maxs / 2 : maxs) + 2 : 2;
    case DB_NCHR_TYPE: case DB_NVCHR_TYPE: return high ? NATIONAL_MAX : 2;
    case DB_LTXT_TYPE: return high ? LONGTEXT_MAX : 2;
    default: return 0;
    }
}

// Writes the lowest (high = false) or highest value into v (non-nullable,
// length checked). False for a datatype without bounds.
bool write_bound(DB_VALUE_DESC* v, bool high) {
    u_i1* d = static_cast<u_i1*>(v->db_data);
    const i4 len = v->db_length;
    const u_i1 fill = high ? 0xFF : 0x00;
    switch (v->db_datatype) {
    case DB_DTE_TYPE:
        std::memset(d, 0, 12);
        if (high) {
            d[0] = DATE_FULL_STATUS;
            store<i2>(d + 2, MAX_YEAR);
            store<i2>(d + 4, 12);
            store<i2>(d + 6, 31);
            store<i4>(d + 8, MAX_DAY_MS);
        }
        return true;
    case DB_ADTE_TYPE:
        store<i2>(d, high ? MAX_YEAR : 0);
        d[2] = high ? 12 : 0;
        d[3] = high ? 31 : 0;
        return true;
    case DB_MNY_TYPE:
        store<f8>(d, high ? MONEY_BOUND : -MONEY_BOUND);
        return true;
    case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
        // The zone bytes stay as they are.
        store<i4>(d, high ? MAX_DAY_SECONDS : 0);
        store<i4>(d + 4, high ? MAX_NANOSECONDS : 0);
        return true;
    case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE:
        store<i2>(d, high ? MAX_YEAR : 0);
        d[2] = high ? 12 : 0;
        d[3] = high ? 31 : 0;
        store<i4>(d + 4, high ? MAX_DAY_SECONDS : 0);
        store<i4>(d + 8, high ? MAX_NANOSECONDS : 0);
        return true;
    case DB_INYM_TYPE:
        store<i2>(d, high ? MAX_YEAR : 0);
        d[2] = high ? 12 : 0;
        return true;
    case DB_INDS_TYPE:
        store<i4>(d, high ? MAX_INTERVAL_DAYS : 0);
        store<i4>(d + 4, high ? MAX_DAY_SECONDS : 0);
        store<i4>(d + 8, high ? MAX_NANOSECONDS : 0);
        return true;
    case DB_DEC_TYPE: {
        // All nines; an even precision leaves the first nibble 0.
        const i4 prec = (v->db_prec >> 8) & 0xFF;
        std::memset(d, 0x99, static_cast<size_t>(len));
        d[0] = prec % 2 ? 0x99 : 0x09;
        d[len - 1] = high ? 0x9C : 0x9D;
        return true;
    }
    case DB_INT_TYPE:
        store_int(d, len, high ? int_highest(len) : int_lowest(len));
        return true;
    case DB_FLT_TYPE:
        if (len == 4) store<f4>(d, static_cast<f4>(high ? FLOAT_BOUND : -FLOAT_BOUND));
        else store<f8>(d, high ? FLOAT_BOUND : -FLOAT_BOUND);
        return true;
    case DB_BOO_TYPE:
        d[0] = high ? 1 : 0;
        return true;
    case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE: case DB_BIT_TYPE: case DB_BYTE_TYPE:
    case DB_NBR_TYPE: case DB_NCHR_TYPE:
        std::memset(d, fill, static_cast<size_t>(len));
        return true;
    case DB_CHA_TYPE: case DB_CHR_TYPE:
        std::memset(d, high ? 0xFF : v->db_datatype == DB_CHR_TYPE ? ' ' : 0x00, static_cast<size_t>(len));
        return true;
    case DB_VBIT_TYPE:
        store<i4>(d, len - 4);
        std::memset(d + 4, fill, static_cast<size_t>(len - 4));
        return true;
    case DB_TXT_TYPE:
        if (!high) {
            // Only the count: the empty text is the lowest.
            store<u_i2>(d, 0);
            return true;
        }
        [[fallthrough]];
    case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_LTXT_TYPE:
        store<u_i2>(d, static_cast<u_i2>(len - 2));
        std::memset(d + 2, fill, static_cast<size_t>(len - 2));
        return true;
    case DB_NVCHR_TYPE:
        store<u_i2>(d, static_cast<u_i2>((len - 2) / 2));
        std::memset(d + 2, fill, static_cast<size_t>(len - 2));
        return true;
    default:
        return false;
    }
}

// Treats one bound descriptor of adc_1minmaxdv_pkx.
DB_STATUS one_bound(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, bool high) {
    if (v->db_length == -1) {
        const i4 len = bound_length(scb, v, high);
        if (len == 0) return err(scb, E_AD9999_INTERNAL_ERROR);
        v->db_length = len;
        return E_DB_OK;
    }
    if (v->db_data == nullptr) return E_DB_OK;
    if (DB_STATUS st = adc_lenchk(scb, 0, v, nullptr); st != E_DB_OK) return st;
    if (!write_bound(v, high)) return err(scb, E_AD9999_INTERNAL_ERROR);
    return E_DB_OK;
}

bool bytes_are(const void* p, i4 n, const char* pattern) {
    return n >= 0 && n <= ADF_BOUND_LEN && std::memcmp(p, pattern, static_cast<size_t>(n)) == 0;
}

// -1 lowest, 1 highest, 0 neither; 2 for a datatype without bounds.
// Anything but 2 may also come with a failed comparison in *st.
i4 which_bound(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_STATUS* st) {
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    const i4 len = v->db_length;
    *st = E_DB_OK;
    auto pick = [](bool lo, bool hi) { return lo ? -1 : hi ? 1 : 0; };
    switch (v->db_datatype) {
    case DB_DTE_TYPE: {
        static constexpr u_i1 zeros[12] = {};
        return pick(std::memcmp(d, zeros, 12) == 0,
                    (d[0] & DATE_FULL_STATUS) == DATE_FULL_STATUS && load<i2>(d + 2) == MAX_YEAR &&
                        load<i2>(d + 4) == 12 && load<i2>(d + 6) == 31 && load<i4>(d + 8) == MAX_DAY_MS);
    }
    case DB_ADTE_TYPE:
        return pick(load<i2>(d) == 0 && d[2] == 0 && d[3] == 0,
                    load<i2>(d) == MAX_YEAR && d[2] == 12 && d[3] == 31);
    case DB_MNY_TYPE:
        return pick(load<f8>(d) == -MONEY_BOUND, load<f8>(d) == MONEY_BOUND);
    case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
        return pick(load<i4>(d) == 0 && load<i4>(d + 4) == 0,
                    load<i4>(d) == MAX_DAY_SECONDS && load<i4>(d + 4) == MAX_NANOSECONDS);
    case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE:
        return pick(load<i2>(d) == 0 && d[2] == 0 && d[3] == 0 && load<i4>(d + 4) == 0 && load<i4>(d + 8) == 0,
                    load<i2>(d) == MAX_YEAR && d[2] == 12 && d[3] == 31 &&
                        load<i4>(d + 4) == MAX_DAY_SECONDS && load<i4>(d + 8) == MAX_NANOSECONDS);
    case DB_INYM_TYPE:
        return pick(load<i2>(d) == 0 && d[2] == 0, load<i2>(d) == MAX_YEAR && d[2] == 12);
    case DB_INDS_TYPE:
        return pick(load<i4>(d) == 0 && load<i4>(d + 4) == 0 && load<i4>(d + 8) == 0,
                    load<i4>(d) == MAX_INTERVAL_DAYS && load<i4>(d + 4) == MAX_DAY_SECONDS &&
                        load<i4>(d + 8) == MAX_NANOSECONDS);
    case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE:
        return pick(bytes_are(d, len, Lke_min), bytes_are(d, len, Lke_max));
    case DB_BIT_TYPE: case DB_VBIT_TYPE: {
        DB_VALUE_DESC lo = *v, hi = *v;
        lo.db_data = Bit_min;
        hi.db_data = Bit_max;
        i4 c = 1;
        if ((*st = adc_compare(scb, v, &lo, &c)) != E_DB_OK) return 0;
        if (c == 0) return -1;
        if ((*st = adc_compare(scb, v, &hi, &c)) != E_DB_OK) return 0;
        return c == 0 ? 1 : 0;
    }
    case DB_CHA_TYPE: case DB_BYTE_TYPE: case DB_NCHR_TYPE: case DB_NBR_TYPE:
        return pick(bytes_are(d, len, Cha_min), bytes_are(d, len, Cha_max));
    case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_NVCHR_TYPE: case DB_LTXT_TYPE:
        return pick(bytes_are(d + 2, len - 2, Vch_min), bytes_are(d + 2, len - 2, Vch_max));
    case DB_INT_TYPE: {
        bool ok;
        const i8 x = load_int(d, len, &ok);
        return ok ? pick(x == int_lowest(len), x == int_highest(len)) : 0;
    }
    case DB_FLT_TYPE:
        if (len == 4) {
            const f4 x = load<f4>(d);
            return pick(x == static_cast<f4>(-FLOAT_BOUND), x == static_cast<f4>(FLOAT_BOUND));
        }
        return pick(load<f8>(d) == -FLOAT_BOUND, load<f8>(d) == FLOAT_BOUND);
    case DB_CHR_TYPE:
        return pick(bytes_are(d, len, Chr_min), bytes_are(d, len, Chr_max));
    case DB_TXT_TYPE:
        return pick(load<u_i2>(d) == 0, bytes_are(d + 2, len - 2, Txt_max));
    case DB_BOO_TYPE:
        return pick(d[0] == 0, d[0] == 1);
    default:
        return 2;
    }
}

// Status 4 with err_id set directly (no report): the answer, not an error.
DB_STATUS answer(ADF_SESSION_BLOCK* scb, i4 id) {
    scb->scb_error.err_id = id;
    return E_DB_WARN;
}

}  // namespace

DB_STATUS adc_1minmaxdv_pkx(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* min, DB_VALUE_DESC* max) {
    if (min != nullptr)
        if (DB_STATUS st = one_bound(scb, min, false); st != E_DB_OK) return st;
    if (max != nullptr) return one_bound(scb, max, true);
    return E_DB_OK;
}

DB_STATUS adc_minmaxdv(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* min, DB_VALUE_DESC* max) {
    if (min == nullptr && max == nullptr) return E_DB_OK;
    if (min != nullptr && max != nullptr && min->db_datatype != max->db_datatype)
        return err(scb, E_AD3001_DTS_NOT_SAME);
    const DB_VALUE_DESC* first = min != nullptr ? min : max;
    const ADI_DT_ROW* row = dtrow(first->db_datatype);
    if (row == nullptr || row->dt_services.minmaxdv == nullptr) return err(scb, E_AD2004_BAD_DTID);
    const ADF_MINMAXDV_FUNC slot = row->dt_services.minmaxdv;
    if (first->db_datatype > 0) return slot(scb, min, max);

    // Nullable: the bounds are written as values (indicator 0) through
    // non-nullable copies; a length query keeps its -1 on the copy and is
    // answered with the indicator byte counted.
    DB_VALUE_DESC copies[2];
    DB_VALUE_DESC* given[2] = {min, max};
    DB_VALUE_DESC* pass[2] = {nullptr, nullptr};
    for (i4 i = 0; i < 2; ++i) {
        if (given[i] == nullptr) continue;
        const bool query = given[i]->db_length == -1;
        if (!query && given[i]->db_data != nullptr && given[i]->db_length > 0)
            static_cast<u_i1*>(given[i]->db_data)[given[i]->db_length - 1] = 0;
        copies[i] = unnull(given[i]);
        if (query) copies[i].db_length = -1;
        pass[i] = &copies[i];
    }
    const DB_STATUS st = slot(scb, pass[0], pass[1]);
    for (i4 i = 0; i < 2; ++i)
        if (given[i] != nullptr && given[i]->db_length == -1 && copies[i].db_length != -1)
            given[i]->db_length = copies[i].db_length + 1;
    return st;
}

DB_STATUS adc_1isminmax_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v) {
    scb->scb_error.err_id = 0;
    if (DB_STATUS st = adc_lenchk(scb, 0, v, nullptr); st != E_DB_OK) return st;
    if (is_null(v)) return answer(scb, E_AD0119_IS_NULL);
    const DB_VALUE_DESC c = unnull(v);
    DB_STATUS st;
    switch (which_bound(scb, &c, &st)) {
    case -1: return answer(scb, E_AD0117_IS_MINIMUM);
    case 1: return answer(scb, E_AD0118_IS_MAXIMUM);
    case 2: return err(scb, E_AD9999_INTERNAL_ERROR);
    default: return st;
    }
}

DB_STATUS adc_isminmax(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v) {
    if (v == nullptr) {
        scb->scb_error.err_id = E_AD9000_BAD_PARAM;
        return E_DB_SEVERE;
    }
    const ADI_DT_ROW* row = dtrow(v->db_datatype);
    if (row == nullptr || row->dt_services.isminmax == nullptr) return err(scb, E_AD2004_BAD_DTID);
    if (v->db_datatype > 0) return row->dt_services.isminmax(scb, v);
    // A NULL is answered here: the routine only ever sees the value part.
    if (is_null(v)) return answer(scb, E_AD0119_IS_NULL);
    const DB_VALUE_DESC c = unnull(v);
    return row->dt_services.isminmax(scb, &c);
}
