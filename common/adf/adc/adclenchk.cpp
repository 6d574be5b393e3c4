// Length check: converts a declared (user) length into the byte length of
// the stored value and back, validating both, for every built-in datatype.
//
// Stored lengths of the varying and counted types:
//   varchar, text, byte varying, longtext   | u16 count | n bytes |  n + 2
//   nvarchar, pattern                       | u16 count | n x u16 |  2n + 2
//   bit varying                             | i32 bits  | bytes   |  ceil(bits/8) + 4
//   bit                                     ceil(bits/8) bytes; db_prec = bits in the last byte
//   decimal                                 precision / 2 + 1 bytes of packed BCD

#include <algorithm>

#include "common/adf/adc/adcint.h"

using namespace adc;

namespace {

// Outcome of check(). `length` is in the opposite unit to the input: a stored byte length when a
// user length was checked, a user length when a stored one was. It counts only while `error` is 0.
struct LenResult {
    i4 error = 0;    // status number, 0 when the length is good
    i4 length = 0;
    i2 prec = 0;
    // When false, adc_1lenchk_pkx sets the collation of the answer to 0 instead of copying the
    // caller's.
    bool keep_collation = false;
};

// Types declared without a length: user length 0 only, one stored length
// (two for the time and timestamp types, whose older form is shorter).
bool fixed_length(i2 type, i4* len, i4* alt) {
    *alt = -1;
    switch (type) {
    case DB_DTE_TYPE: *len = 12; return true;
    case DB_ADTE_TYPE: *len = 4; return true;
    case DB_MNY_TYPE: *len = 8; return true;
    // A declaration yields the longer length; the shorter one is accepted only when a stored
    // length is checked.
    case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE: *len = 10; *alt = 8; return true;
    case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: *len = 14; *alt = 12; return true;
    case DB_INYM_TYPE: *len = 3; return true;
    case DB_INDS_TYPE: *len = 12; return true;
    case DB_BOO_TYPE: *len = 1; return true;
    case DB_LOGKEY_TYPE: *len = 16; return true;
    case DB_TABKEY_TYPE: *len = 8; return true;
    case DB_LVCH_TYPE: case DB_LBYTE_TYPE: case DB_LNVCHR_TYPE:
    case DB_GEOM_TYPE: case DB_POINT_TYPE: case DB_MPOINT_TYPE: case DB_LINE_TYPE:
    case DB_MLINE_TYPE: case DB_POLY_TYPE: case DB_MPOLY_TYPE: case DB_GEOMC_TYPE:
        *len = 32; return true;
    case DB_LNLOC_TYPE: case DB_LBLOC_TYPE: case DB_LCLOC_TYPE: *len = 16; return true;
    default: return false;
    }
}

// Checks n as a user length (usr) or stored length of a string-like type
// whose user lengths run lo..hi, whose stored length is scale * n + extra
// and whose stored values hold lo_int..hi units (a stored length less
// `extra` must be a multiple of `scale`).
LenResult counted(bool usr, i4 n, i4 lo, i4 hi, i4 scale, i4 extra, i4 lo_int) {
    // For nvarchar (scale 2, extra 2) user length 10 gives 2 * 10 + 2 = 22 bytes, and 22 comes
    // back as (22 - 2) / 2 = 10.
    LenResult r;
    r.keep_collation = true;
    if (usr) {
        // Zero has its own error, apart from the range error, because it means that no length was
        // given for a type that needs one.
        if (n == 0) r.error = E_AD2008_DT_IS_VARLEN;
        else if (n < lo || n > hi) r.error = E_AD2006_BAD_DTUSRLEN;
        else r.length = scale * n + extra;
    } else {
        // With scale 2 and extra 2, a stored length of 21 leaves 19 bytes, no whole number of
        // units, and is refused. Where lo_int is 0 a stored length equal to `extra` passes and
        // gives user length 0, which a declaration could not ask for.
        const i4 body = n - extra;
        if (body < scale * lo_int || body > scale * hi || body % scale != 0)
            r.error = E_AD2005_BAD_DTLEN;
        else r.length = body / scale;
    }
    return r;
}

LenResult check(const ADF_SESSION_BLOCK* scb, bool usr, const DB_VALUE_DESC* in) {
    const i4 n = in->db_length;
    const i4 M = scb->scb_max_string;
    // In a UTF-8 session the limit is halved for the types that use L, unless the collation is 7;
    // types bounded by M keep the full limit.
    const i4 L = (scb->scb_utf8 && in->db_collation != 7) ? M / 2 : M;
    const i2 type = in->db_datatype;
    LenResult r;

    switch (type) {
    case DB_CHA_TYPE:
    case DB_CHR_TYPE:
        return counted(usr, n, 1, std::min(L, 32000), 1, 0, 1);
    case DB_BYTE_TYPE:
    case DB_NBR_TYPE:
        return counted(usr, n, 1, std::min(M, 32000), 1, 0, 1);
    case DB_NCHR_TYPE:
        if (usr) return counted(true, n, 1, 32000, 2, 0, 1);
        r = counted(false, n, 1, 32000, 1, 0, 1);
        if (r.error == 0 && n % 2 != 0) r.error = E_AD2005_BAD_DTLEN;
        r.length = n / 2;
        return r;
    case DB_VCH_TYPE:
    case DB_TXT_TYPE:
        return counted(usr, n, 1, L, 1, 2, 0);
    case DB_VBYTE_TYPE:
    case DB_UTF8_TYPE:
        return counted(usr, n, 1, M, 1, 2, 0);
    case DB_LTXT_TYPE:
        // The upper limit leaves room for the 2 count bytes, so n + 2 reaches INT32_MAX at most
        // and cannot overflow.
        return counted(usr, n, 1, INT32_MAX - 2, 1, 2, 0);
    case DB_NVCHR_TYPE:
    case DB_PAT_TYPE:
        // The session limit bounds only declarations: a stored value of up to 16000 units passes
        // even where the session allows fewer.
        return counted(usr, n, 1, usr ? std::min(M, 16000) : 16000, 2, 2, 0);
    case DB_INT_TYPE:
        if (n == 1 || n == 2 || n == 4 || n == 8) r.length = n;
        else r.error = usr ? (n == 0 ? E_AD2008_DT_IS_VARLEN : E_AD2006_BAD_DTUSRLEN)
                           : E_AD2005_BAD_DTLEN;
        return r;
    case DB_FLT_TYPE:
        // Byte lengths are tested before precisions, so user length 8 gives 8 bytes although 7 and
        // 9, read as precisions, give 4. Precision 23 still gives 4 bytes, 24 gives 8.
        if (n == 4 || n == 8) r.length = n;
        else if (!usr) r.error = E_AD2005_BAD_DTLEN;
        else if (n >= 0 && n <= 53) r.length = n <= 23 ? 4 : 8;  // binary precision
        else r.error = E_AD2006_BAD_DTUSRLEN;
        return r;
    case DB_DEC_TYPE: {
        // db_prec packs the precision in its high byte and the scale in its low byte: 0x0A02 is
        // precision 10, scale 2, and needs db_length 10 / 2 + 1 = 6. The length is verified but
        // not converted, so the caller must supply the byte length in both directions.
        const i4 p = (in->db_prec >> 8) & 0xFF;
        const i4 s = in->db_prec & 0xFF;
        if (p < 1 || p > 39 || n != p / 2 + 1) r.error = E_AD200B_BAD_PREC;
        else if (s > p) r.error = E_AD200C_BAD_SCALE;
        r.length = n;
        r.prec = in->db_prec;
        return r;
    }
    case DB_BIT_TYPE:
    case DB_VBIT_TYPE: {
        const i4 extra = type == DB_VBIT_TYPE ? 4 : 0;
        if (usr) {
            // Both limits end at the same stored size, the 2008 tested below: 16032 / 8 + 4 and
            // 16064 / 8.
            const i4 max_bits = type == DB_VBIT_TYPE ? 16032 : 16064;
            if (n < 1 || n > max_bits) {
                r.error = E_AD2005_BAD_DTLEN;
                return r;
            }
            // 12 bits take (12 + 7) / 8 = 2 bytes with 4 bits used in the last; 16 bits also take
            // 2 bytes, with all 8 used.
            r.length = (n + 7) / 8 + extra;
            r.prec = static_cast<i2>(n % 8 == 0 ? 8 : n % 8);
        } else {
            if (n < extra || n > 2008) {
                r.error = E_AD2005_BAD_DTLEN;
                return r;
            }
            const i4 bytes = n - extra;
            // Undoes the rounding: 2 bytes with db_prec 4 give 16 + 4 - 8 = 12 bits. A db_prec of
            // 0 counts the last byte as full, giving 16.
            r.length = in->db_prec != 0 ? 8 * bytes + in->db_prec - 8 : 8 * bytes;
            r.prec = 1;
        }
        return r;
    }
    default:
        break;
    }

    // Only types without a declared length get this far; one that fixed_length() does not know
    // either is an internal error.
    i4 fixed, alt;
    if (!fixed_length(type, &fixed, &alt)) {
        r.error = E_AD9999_INTERNAL_ERROR;
        return r;
    }
    if (usr) {
        if (n != 0) r.error = E_AD2007_DT_IS_FIXLEN;
        r.length = fixed;
    } else {
        if (n != fixed && n != alt) r.error = E_AD2005_BAD_DTLEN;
        // 0 is the one user length the branch above accepts, so the answer can be passed back in
        // as a declaration.
        r.length = 0;
    }
    // These time and interval types keep the caller's db_prec; the other fixed types answer 0.
    switch (type) {
    case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
    case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: case DB_INDS_TYPE:
        r.prec = in->db_prec;
        break;
    case DB_LVCH_TYPE: case DB_LBYTE_TYPE: case DB_LNVCHR_TYPE:
    case DB_GEOM_TYPE: case DB_POINT_TYPE: case DB_MPOINT_TYPE: case DB_LINE_TYPE:
    case DB_MLINE_TYPE: case DB_POLY_TYPE: case DB_MPOLY_TYPE: case DB_GEOMC_TYPE:
    case DB_LNLOC_TYPE: case DB_LBLOC_TYPE: case DB_LCLOC_TYPE:
        r.keep_collation = true;
        break;
    default:
        break;
    }
    return r;
}

}  // namespace

// Dispatches to the datatype's own routine, which sees only positive types. A negative type is
// nullable, and its stored length includes one indicator byte that user lengths never count. A
// nullable varchar of user length 10 is therefore 10 + 2 + 1 = 13 bytes. Callers that want
// validation alone pass a null `out`, as one_bound() does.
DB_STATUS adc_lenchk(ADF_SESSION_BLOCK* scb, i4 is_usr, const DB_VALUE_DESC* in,
                     DB_VALUE_DESC* out) {
    const ADI_DT_ROW* row = dtrow(in->db_datatype);
    if (row == nullptr) return err(scb, E_AD2004_BAD_DTID);
    const ADF_LENCHK_FUNC slot = row->dt_services.lenchk;
    if (slot == nullptr) return err(scb, E_AD9999_INTERNAL_ERROR);
    if (in->db_datatype > 0) return slot(scb, is_usr, in, out);

    DB_VALUE_DESC local = *in;
    local.db_datatype = static_cast<i2>(-in->db_datatype);
    // Only a stored length includes the indicator byte, so a user length goes through unchanged.
    if (!is_usr) local.db_length -= 1;
    const DB_STATUS st = slot(scb, is_usr, &local, out);
    // Info and warning statuses still come with a result, so it gets the nullable type and length
    // as well.
    if ((st == E_DB_OK || st == E_DB_INFO || st == E_DB_WARN) && out != nullptr) {
        if (out->db_datatype > 0) out->db_datatype = static_cast<i2>(-out->db_datatype);
        if (is_usr) out->db_length += 1;
    }
    return st;
}

DB_STATUS adc_1lenchk_pkx(ADF_SESSION_BLOCK* scb, i4 is_usr, const DB_VALUE_DESC* in,
                          DB_VALUE_DESC* out) {
    // Filled in before the check, so after a failure `out` holds the input type and length, while
    // its precision and collation are untouched.
    if (out != nullptr) {
        out->db_datatype = in->db_datatype;
        out->db_length = in->db_length;
    }
    const LenResult r = check(scb, is_usr != 0, in);
    if (r.error != 0) return err(scb, r.error);
    if (out != nullptr) {
        out->db_length = r.length;
        out->db_prec = r.prec;
        out->db_collation = r.keep_collation ? in->db_collation : 0;
    }
    return E_DB_OK;
}

DB_STATUS adc_2lenchk_bool(ADF_SESSION_BLOCK* scb, i4 is_usr, const DB_VALUE_DESC* in,
                           DB_VALUE_DESC* out) {
    if (in->db_datatype != DB_BOO_TYPE) return err(scb, E_AD9999_INTERNAL_ERROR);
    // Written before the stored length is tested, so `out` is already filled when
    // E_AD2005_BAD_DTLEN is returned.
    if (out != nullptr) {
        out->db_datatype = DB_BOO_TYPE;
        out->db_length = is_usr ? 1 : 0;
        out->db_prec = 0;
        out->db_collation = 0;
    }
    if (!is_usr && in->db_length != 1) return err(scb, E_AD2005_BAD_DTLEN);
    return E_DB_OK;
}
