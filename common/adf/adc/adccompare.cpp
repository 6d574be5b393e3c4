// Value comparison: the dispatcher with its NULL ordering, and the compare
// slot routines of the numeric, boolean, bit and byte types.
//
// Layouts compared here:
//   bit            ceil(bits/8) bytes, most significant bit first;
//                  db_prec = bits used in the last byte (1..8)
//   bit varying    | i32 bit count | bytes ... |
//   byte           db_length bytes
//   byte varying   | u16 count | bytes ... |
//   decimal        packed BCD, db_prec = precision * 256 + scale

#include <algorithm>
#include <cmath>
#include <limits>

#include "cl/hdr/cv.h"
#include "cl/hdr/mh.h"
#include "common/adf/adc/adcint.h"

using namespace adc;

namespace {

bool char_family(i2 type) { return type == DB_CHA_TYPE || type == DB_VCH_TYPE; }

// A double rounded to single precision; beyond the single range it becomes
// an infinity of its sign rather than an undefined conversion.
f4 to_f4(f8 d) {
    constexpr f8 max = std::numeric_limits<f4>::max();
    if (d > max) return std::numeric_limits<f4>::infinity();
    if (d < -max) return -std::numeric_limits<f4>::infinity();
    return static_cast<f4>(d);
}

f8 load_float(const DB_VALUE_DESC* v) {
    return v->db_length == 4 ? load<f4>(v->db_data) : load<f8>(v->db_data);
}

template <class T>
i4 order(T a, T b) {
    if (std::isnan(static_cast<f8>(a)) || std::isnan(static_cast<f8>(b))) return 1;
    return a > b ? 1 : a < b ? -1 : 0;
}

}  // namespace

DB_STATUS adc_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                      i4* cmp) {
    const i2 ta = absid(a->db_datatype);
    const i2 tb = absid(b->db_datatype);
    if (ta != tb && !(char_family(ta) && char_family(tb))) return err(scb, E_AD3001_DTS_NOT_SAME);
    const ADI_DT_ROW* row = dtrow(a->db_datatype);
    if (row == nullptr) return err(scb, E_AD2004_BAD_DTID);
    const ADF_COMPARE_FUNC slot = row->dt_services.compare;
    if (slot == nullptr) return err(scb, E_AD9999_INTERNAL_ERROR);

    if (a->db_datatype > 0 && b->db_datatype > 0) return slot(scb, a, b, cmp);

    // A nullable value has at least its null byte.
    if ((a->db_datatype < 0 && a->db_length < 1) || (b->db_datatype < 0 && b->db_length < 1))
        return err(scb, E_AD1014_BAD_VALUE);
    const bool na = is_null(a);
    const bool nb = is_null(b);
    if (na || nb) {
        // NULL sorts after every value and equals NULL.
        *cmp = na && nb ? 0 : na ? 1 : -1;
        return E_DB_OK;
    }
    const DB_VALUE_DESC ca = unnull(a);
    const DB_VALUE_DESC cb = unnull(b);
    return slot(scb, &ca, &cb, cmp);
}

DB_STATUS adc_float_compare(ADF_SESSION_BLOCK*, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                            i4* cmp) {
    const f8 x = load_float(a);
    const f8 y = load_float(b);
    if (a->db_length == 4 || b->db_length == 4) *cmp = order(to_f4(x), to_f4(y));
    else *cmp = order(x, y);
    return E_DB_OK;
}

DB_STATUS adc_int_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                          i4* cmp) {
    bool oka, okb;
    const i8 x = load_int(a->db_data, a->db_length, &oka);
    const i8 y = load_int(b->db_data, b->db_length, &okb);
    if (!oka || !okb) return err(scb, E_AD2005_BAD_DTLEN);
    *cmp = x > y ? 1 : x < y ? -1 : 0;
    return E_DB_OK;
}

DB_STATUS adc_dec_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                          i4* cmp) {
    // The packed digits of the precision must lie within the value.
    for (const DB_VALUE_DESC* v : {a, b})
        if (v->db_length < CV_PK_BYTES((v->db_prec >> 8) & 0xFF)) return err(scb, E_AD1014_BAD_VALUE);
    const i4 c = MHpkcmp(a->db_data, (a->db_prec >> 8) & 0xFF, a->db_prec & 0xFF, b->db_data,
                         (b->db_prec >> 8) & 0xFF, b->db_prec & 0xFF);
    *cmp = c > 0 ? 1 : c < 0 ? -1 : 0;
    return E_DB_OK;
}

DB_STATUS adc_bool_compare(ADF_SESSION_BLOCK*, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                           i4* cmp) {
    *cmp = static_cast<i4>(*static_cast<const u_i1*>(a->db_data)) -
           static_cast<i4>(*static_cast<const u_i1*>(b->db_data));
    return E_DB_OK;
}

namespace {

// Bit count and first byte of a bit or bit varying value. A bit varying
// count is kept within the bytes the value has.
i4 bit_layout(const DB_VALUE_DESC* v, const u_i1** bits) {
    const u_i1* data = static_cast<const u_i1*>(v->db_data);
    if (absid(v->db_datatype) == DB_VBIT_TYPE) {
        *bits = data + 4;
        const i4 room = 8 * std::max(0, v->db_length - 4);
        return std::clamp(load<i4>(data), 0, room);
    }
    *bits = data;
    // Precision 0 is a value whose last byte is full.
    const i4 last = v->db_prec == 0 ? 8 : v->db_prec;
    return std::max(0, last + 8 * v->db_length - 8);
}

}  // namespace

DB_STATUS adc_bit_compare(ADF_SESSION_BLOCK*, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                          i4* cmp) {
    const u_i1* x;
    const u_i1* y;
    const i4 cx = bit_layout(a, &x);
    const i4 cy = bit_layout(b, &y);
    const i4 m = std::min(cx, cy);
    for (i4 i = 0; i < m / 8; ++i) {
        if (x[i] != y[i]) {
            *cmp = static_cast<i4>(x[i]) - static_cast<i4>(y[i]);
            return E_DB_OK;
        }
    }
    if (m % 8 != 0) {
        const u_i1 mask = static_cast<u_i1>(0xFF << (8 - m % 8));
        const i4 d = static_cast<i4>(x[m / 8] & mask) - static_cast<i4>(y[m / 8] & mask);
        if (d != 0) {
            *cmp = d;
            return E_DB_OK;
        }
    }
    *cmp = cx - cy;
    return E_DB_OK;
}

namespace {

i4 byte_layout(const DB_VALUE_DESC* v, const u_i1** bytes) {
    const u_i1* data = static_cast<const u_i1*>(v->db_data);
    if (absid(v->db_datatype) == DB_VBYTE_TYPE) {
        *bytes = data + 2;
        return std::min<i4>(load<u_i2>(data), std::max(0, v->db_length - 2));
    }
    *bytes = data;
    return v->db_length;
}

}  // namespace

DB_STATUS adc_byte_compare(ADF_SESSION_BLOCK*, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b,
                           i4* cmp) {
    const u_i1* x;
    const u_i1* y;
    const i4 lx = byte_layout(a, &x);
    const i4 ly = byte_layout(b, &y);
    const i4 common = std::min(lx, ly);
    const int c = common > 0 ? std::memcmp(x, y, static_cast<size_t>(common)) : 0;
    if (c != 0) {
        *cmp = c < 0 ? -1 : 1;
        return E_DB_OK;
    }
    // The shorter value counts as padded with zero bytes.
    const u_i1* rest = lx > ly ? x : y;
    const i4 longer = std::max(lx, ly);
    *cmp = 0;
    for (i4 i = common; i < longer; ++i) {
        if (rest[i] != 0) {
            *cmp = lx > ly ? 1 : -1;
            break;
        }
    }
    return E_DB_OK;
}
