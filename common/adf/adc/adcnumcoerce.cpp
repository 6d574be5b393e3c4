// The coercions into integer, decimal and float: the catalog routines of
// every coercion into those types and of int4(), decimal(), float8() ...
//
// Source layouts read here:
//   integer  1, 2, 4 or 8 bytes, signed, native order
//   float    4 or 8 bytes IEEE; money an 8-byte float of hundredths
//   decimal  packed BCD, db_prec = precision * 256 + scale (cl/hdr/cv.h)
//   char, c  db_length bytes
//   varchar, text, longtext   | u16 count | count bytes |
//   nchar    db_length / 2 UCS-2 code units
//   nvarchar | u16 count | count UCS-2 code units |
//
// Text sources are copied into a NUL-ended stack buffer of at most 2008
// bytes; national text is first converted into the installation's character
// set inside a 2009-byte buffer. Overflow is raised with EXsignal and the
// routine has no handler of its own: the caller's decides, and when it lets
// execution continue the routine stores its fallback and returns 0.

#include <cmath>

#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "common/adf/adc/adcint.h"
#include "common/hdr/adunum.h"

using namespace adc;

namespace {

using TextBuf = char[ADC_NUMTEXT_MAX + 1];

char decimal_char(const ADF_SESSION_BLOCK* scb) {
    return scb->scb_decimal_set ? static_cast<char>(scb->scb_decimal_char) : '.';
}

bool is_string(i2 type) {
    switch (type) {
    case DB_CHA_TYPE: case DB_CHR_TYPE: case DB_VCH_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE:
    case DB_NCHR_TYPE: case DB_NVCHR_TYPE:
        return true;
    default:
        return false;
    }
}

// Copies the bytes of a single-byte-set text value into `text`, NUL-ended.
// 0x25004 above 2008 bytes; 0x21014 a count beyond the value.
DB_STATUS plain_text(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* from, TextBuf& text) {
    const char* data = static_cast<const char*>(from->db_data);
    i4 n;
    switch (from->db_datatype) {
    case DB_CHA_TYPE:
    case DB_CHR_TYPE:
        n = from->db_length;
        break;
    default:
        n = load<u_i2>(data);
        if (n > from->db_length - 2) return err(scb, E_AD1014_BAD_VALUE);
        data += 2;
        break;
    }
    if (n < 0 || n > ADC_NUMTEXT_MAX) return err(scb, E_AD5004_OVER_MAXTUP);
    std::memcpy(text, data, static_cast<size_t>(n));
    text[n] = '\0';
    return E_DB_OK;
}

// The text of any string source. National sources are converted first:
// nchar into a char temporary of db_length / 2 bytes, nvarchar into a
// varchar temporary of (db_length - 2) / 2 + 2 bytes, both inside a zeroed
// 2009-byte buffer the converter cannot write past. `int_bounds` applies the
// integer coercion's limits on the national source itself.
DB_STATUS source_text(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, bool int_bounds,
                      TextBuf& text) {
    if (from->db_datatype != DB_NCHR_TYPE && from->db_datatype != DB_NVCHR_TYPE)
        return plain_text(scb, from, text);

    alignas(2) char temp[ADC_NUMTEXT_MAX + 1] = {};
    DB_VALUE_DESC tmp{};
    tmp.db_data = temp;
    tmp.db_collation = from->db_collation;
    i4 textlen;
    if (from->db_datatype == DB_NCHR_TYPE) {
        if (int_bounds && from->db_length > ADC_NUMTEXT_MAX) return err(scb, E_AD5004_OVER_MAXTUP);
        tmp.db_datatype = DB_CHA_TYPE;
        tmp.db_length = from->db_length / 2;
        textlen = tmp.db_length;
    } else {
        if (int_bounds && 2 * static_cast<i4>(load<u_i2>(from->db_data)) + 2 > ADC_NUMTEXT_MAX)
            return err(scb, E_AD5004_OVER_MAXTUP);
        tmp.db_datatype = DB_VCH_TYPE;
        tmp.db_length = (from->db_length - 2) / 2 + 2;
        textlen = tmp.db_length - 2;
    }
    if (textlen > ADC_NUMTEXT_MAX || tmp.db_length > static_cast<i4>(sizeof temp))
        return err(scb, E_AD5004_OVER_MAXTUP);
    if (DB_STATUS st = adu_nvchr_coerce(scb, from, &tmp); st != E_DB_OK) return st;
    return plain_text(scb, &tmp, text);
}

constexpr f8 TWO63 = 9223372036854775808.0;

}  // namespace

DB_STATUS adu_1int_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into) {
    const i4 len = into->db_length;
    if (len != 1 && len != 2 && len != 4 && len != 8) return err(scb, E_AD2005_BAD_DTLEN);

    i8 v = 0;
    bool ovf = false;
    const i2 type = from->db_datatype;
    if (type == DB_MNY_TYPE) {
        const f8 units = std::trunc(load<f8>(from->db_data) / 100.0);
        if (std::isnan(units)) v = 0;
        else if (units < -TWO63 || units >= TWO63) ovf = true;
        else v = static_cast<i8>(units);
    } else if (type == DB_DEC_TYPE) {
        i4 p, s;
        if (i4 bad = adu_dec_shape(from, &p, &s); bad != 0) return err(scb, bad);
        i4 v4 = 0;
        const STATUS cs = len == 8 ? CVpkl8(from->db_data, p, s, &v) : CVpkl(from->db_data, p, s, &v4);
        if (cs == CV_SYNTAX) return err(scb, E_AD1014_BAD_VALUE);   // a digit that is none
        if (len != 8) v = v4;
        ovf = cs == CV_OVERFLOW;
        if (ovf) v = 0;
    } else if (is_string(type)) {
        TextBuf text;
        if (DB_STATUS st = source_text(scb, from, true, text); st != E_DB_OK) return st;
        if (CV_fvp.cv_al8(text, &v) != OK) {
            f8 d;
            if (CVaf(text, decimal_char(scb), &d) != OK) return err(scb, E_AD5003_BAD_CVTONUM);
            if (std::isnan(d) || d < -TWO63 || d >= TWO63) {
                ovf = true;
                v = 0;
            } else {
                v = static_cast<i8>(d);
            }
        }
    } else if (type == DB_INT_TYPE) {
        bool ok;
        v = load_int(from->db_data, from->db_length, &ok);
        if (!ok) return err(scb, E_AD2005_BAD_DTLEN);
    } else if (type == DB_FLT_TYPE) {
        f8 d;
        if (from->db_length == 4) d = load<f4>(from->db_data);
        else if (from->db_length == 8) d = load<f8>(from->db_data);
        else return err(scb, E_AD2005_BAD_DTLEN);
        // A NaN has no integer value; it becomes 0.
        if (std::isnan(d)) v = 0;
        else if (d < -TWO63 || d >= TWO63) ovf = true;
        else v = static_cast<i8>(d);
    } else {
        return err(scb, E_AD9999_INTERNAL_ERROR);
    }

    // A value that already failed to reach 64 bits overflows every width.
    switch (len) {
    case 1:
        if (ovf || v < -128 || v > 127) EXsignal(EX_INT_OVERFLOW, 0);
        store<i1>(into->db_data, static_cast<i1>(v));
        break;
    case 2:
        if (ovf || v < -32768 || v > 32767) EXsignal(EX_INT_OVERFLOW, 0);
        store<i2>(into->db_data, static_cast<i2>(v));
        break;
    case 4:
        if (ovf || v < INT32_MIN || v > INT32_MAX) EXsignal(EX_INT_OVERFLOW, 0);
        store<i4>(into->db_data, static_cast<i4>(v));
        break;
    default:
        if (ovf) EXsignal(EX_INT_OVERFLOW, 0);
        store<i8>(into->db_data, v);
        break;
    }
    return E_DB_OK;
}

DB_STATUS adu_1dec_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into) {
    i4 p, s;
    if (i4 bad = adu_dec_shape(into, &p, &s); bad != 0) return err(scb, bad);
    void* out = into->db_data;
    STATUS st;
    const i2 type = from->db_datatype;
    if (type == DB_INT_TYPE) {
        bool ok;
        const i8 v = load_int(from->db_data, from->db_length, &ok);
        if (!ok) return err(scb, E_AD2005_BAD_DTLEN);
        st = from->db_length == 8 ? CVl8pk(v, p, s, out) : CVlpk(static_cast<i4>(v), p, s, out);
    } else if (type == DB_DEC_TYPE) {
        i4 fp, fs;
        if (i4 bad = adu_dec_shape(from, &fp, &fs); bad != 0) return err(scb, bad);
        st = CVpkpk(from->db_data, fp, fs, p, s, out);
        if (st == CV_SYNTAX) return err(scb, E_AD1014_BAD_VALUE);
    } else if (type == DB_FLT_TYPE) {
        f8 d;
        if (from->db_length == 4) d = load<f4>(from->db_data);
        else if (from->db_length == 8) d = load<f8>(from->db_data);
        else return err(scb, E_AD2005_BAD_DTLEN);
        st = CVfpk(d, p, s, out);
    } else if (type == DB_MNY_TYPE) {
        st = CVfpk(load<f8>(from->db_data) / 100.0, p, s, out);
    } else if (is_string(type)) {
        TextBuf text;
        if (DB_STATUS e = source_text(scb, from, false, text); e != E_DB_OK) return e;
        const char dc = decimal_char(scb);
        st = CVapk(text, dc, p, s, out);
        if (st == CV_SYNTAX) {
            // Not a decimal literal (exponent notation, say): through a float.
            f8 d;
            if (CVaf(text, dc, &d) != OK) return err(scb, E_AD5003_BAD_CVTONUM);
            st = CVfpk(d, p, s, out);
        }
    } else {
        return err(scb, E_AD9999_INTERNAL_ERROR);
    }
    if (st == CV_OVERFLOW) EXsignal(EX_DEC_OVERFLOW, 0);
    return E_DB_OK;
}

DB_STATUS adu_1flt_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into) {
    if (into->db_length != 4 && into->db_length != 8) return err(scb, E_AD2005_BAD_DTLEN);

    f8 d;
    const i2 type = from->db_datatype;
    if (is_string(type)) {
        TextBuf text;
        if (DB_STATUS st = source_text(scb, from, false, text); st != E_DB_OK) return st;
        if (CVaf(text, decimal_char(scb), &d) != OK) return err(scb, E_AD5003_BAD_CVTONUM);
    } else if (type == DB_FLT_TYPE) {
        if (from->db_length == 4) d = load<f4>(from->db_data);
        else if (from->db_length == 8) d = load<f8>(from->db_data);
        else return err(scb, E_AD2005_BAD_DTLEN);
    } else if (type == DB_DEC_TYPE) {
        i4 p, s;
        if (i4 bad = adu_dec_shape(from, &p, &s); bad != 0) return err(scb, bad);
        if (CVpkf(from->db_data, p, s, &d) != OK) return err(scb, E_AD1014_BAD_VALUE);
    } else if (type == DB_INT_TYPE) {
        bool ok;
        const i8 v = load_int(from->db_data, from->db_length, &ok);
        if (!ok) return err(scb, E_AD2005_BAD_DTLEN);
        d = static_cast<f8>(v);
    } else {
        return err(scb, E_AD9999_INTERNAL_ERROR);
    }

    if (into->db_length == 4) {
        constexpr f8 F4_MAX = 3.4028234663852886e+38;
        f4 f;
        if (d > F4_MAX || d < -F4_MAX) {
            EXsignal(EX_FLT_OVERFLOW, 0);
            f = 0.0f;
        } else {
            f = static_cast<f4>(d);
        }
        store<f4>(into->db_data, f);
    } else {
        store<f8>(into->db_data, d);
    }
    return E_DB_OK;
}
