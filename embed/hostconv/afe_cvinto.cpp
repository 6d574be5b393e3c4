// The front end's value conversion: NULLs, equal types, integer and float
// widths, character padding and trimming, dates to and from text and host
// wide characters on its own; decimal and money through the catalogs under
// an exception handler, so that overflow comes back as a status.
//
// Value layouts met here (all native byte order):
//   nullable value   the value bytes, then one null byte (bit 0 = NULL)
//   varchar/text     u16 count, then the bytes
//   host nchar (26)  4-byte wide characters
//   host nvarchar    u16 count, 2 unused bytes, then 4-byte wide characters
//   database nchar   UCS-2 code units of 2 bytes (nvarchar: u16 count first)
#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/afe.h"


namespace {

// The session block the handler reports into and the status it leaves for
// the interrupted conversion. The handler runs on the converting thread;
// threads convert at once, each with its own.
thread_local ADF_SESSION_BLOCK* xhdlr_adfcb = nullptr;
thread_local DB_STATUS xhdlr_stat = 0;

inline u_i1* bytes(const DB_VALUE_DESC* v) { return static_cast<u_i1*>(v->db_data); }

bool is_date(i2 t) {
    switch (t) {
    case 3: case 4: case 6: case 7: case 8: case 9: case 18: case 19: case 33: case 34:
        return true;
    default:
        return false;
    }
}
bool is_char_src(i2 t) { return t == 20 || t == 32 || t == 21 || t == 37 || t == 41; }
bool is_counted(i2 t) { return t == 21 || t == 37 || t == 41 || t == 24; }

void set_null(DB_VALUE_DESC* v) { bytes(v)[v->db_length - 1] |= 1; }

DB_STATUS plain_error(ADF_SESSION_BLOCK* cb, i4 id, DB_STATUS status) {
    cb->scb_error.err_id = id;
    cb->scb_error.err_text_length = 0;
    return status;
}

// adc_cvinto under the front end's exception handler. No object with a
// destructor lives in this frame.
DB_STATUS protected_cvinto(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from, DB_VALUE_DESC* into) {
    EX_HANDLER_FRAME frame;
    xhdlr_adfcb = cb;
    xhdlr_stat = 0;
    EXsetup(QZAFadfxhdlr, &frame);
    if (setjmp(frame.ex_jmpbuf) != 0) {
        EXdelete();
        return xhdlr_stat;
    }
    const DB_STATUS st = adc_cvinto(cb, const_cast<DB_VALUE_DESC*>(from), into);
    EXdelete();
    return st;
}

// Under the frame too: text from a server can overflow a number target.
DB_STATUS cvinto_reported(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from, DB_VALUE_DESC* into) {
    const DB_STATUS st = protected_cvinto(cb, from, into);
    if (st != E_DB_OK && cb->scb_error.err_kind == ADF_ERR_INTERNAL) {
        convert_err(cb, from, into);
        return E_DB_ERROR;
    }
    return st;
}

// Bytes of the last whole character within n bytes of s (multi-byte aware).
i4 whole_chars(const char* s, i4 n, char* dst) {
    if (!CM_isUTF8 && !CM_isDBL) {
        std::memcpy(dst, s, static_cast<size_t>(n));
        return n;
    }
    return static_cast<i4>(cmicopy(s, static_cast<u_i4>(n), dst));
}

// Length of s without trailing single-byte blanks (and double-byte blanks in
// a double-byte installation), stepping whole characters.
i4 trimmed_length(const char* s, i4 n) {
    i4 end = 0;
    i4 i = 0;
    const bool dbl_blank_known = !CM_isUTF8 && CM_isDBL &&
                                 (CM_AttrTab[0xA1] & CM_A_DBL1) && (CM_AttrTab[0xA1] & CM_A_DBL2);
    while (i < n) {
        const u_i1 b = static_cast<u_i1>(s[i]);
        i4 cl = 1;
        if (CM_isUTF8)
            cl = CM_UTF8Bytes[b];
        else if (CM_isDBL && (CM_AttrTab[b] & CM_A_DBL1))
            cl = 2;
        if (i + cl > n) cl = n - i;
        const bool blank = (cl == 1 && b == ' ') ||
                           (cl == 2 && dbl_blank_known && b == 0xA1 &&
                            static_cast<u_i1>(s[i + 1]) == 0xA1);
        i += cl;
        if (!blank) end = i;
    }
    return end;
}

// UCS-2 units (2 bytes) widened into 4-byte wide characters.
void widen(const u_i1* src, i4 units, u_i1* dst) {
    for (i4 k = units - 1; k >= 0; --k) {  // backwards: may run in place
        u_i2 u;
        std::memcpy(&u, src + 2 * k, 2);
        const u_i4 w = u;
        std::memcpy(dst + 4 * k, &w, 4);
    }
}

void narrow(const u_i1* src, i4 chars, u_i1* dst) {
    for (i4 k = 0; k < chars; ++k) {
        u_i4 w;
        std::memcpy(&w, src + 4 * k, 4);
        const u_i2 u = static_cast<u_i2>(w);
        std::memcpy(dst + 2 * k, &u, 2);
    }
}

DB_STATUS char_source(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* f, DB_VALUE_DESC* t) {
    const char* src = static_cast<const char*>(f->db_data);
    i4 n = f->db_length;
    if (is_counted(f->db_datatype)) {
        u_i2 count = 0;
        if (f->db_length >= 2) std::memcpy(&count, src, 2);
        src += 2;
        n = count;
    }
    char* dst = static_cast<char*>(t->db_data);
    const i4 m = t->db_length;
    switch (t->db_datatype) {
    case DB_CHA_TYPE:
    case DB_CHR_TYPE: {
        i4 copied = n <= m ? n : whole_chars(src, m, dst);
        if (n <= m) std::memcpy(dst, src, static_cast<size_t>(n));
        if (copied < m) std::memset(dst + copied, ' ', static_cast<size_t>(m - copied));
        return E_DB_OK;
    }
    case DB_VCH_TYPE:
    case DB_TXT_TYPE:
    case DB_LTXT_TYPE: {
        if (f->db_datatype == DB_CHA_TYPE || f->db_datatype == DB_CHR_TYPE) n = trimmed_length(src, n);
        const i4 room = m - 2;
        const i4 copied = n <= room ? n : whole_chars(src, room < 0 ? 0 : room, dst + 2);
        if (n <= room) std::memmove(dst + 2, src, static_cast<size_t>(n));
        const u_i2 count = static_cast<u_i2>(copied);
        std::memcpy(dst, &count, 2);
        return E_DB_OK;
    }
    default:
        break;
    }
    DB_VALUE_DESC text{const_cast<char*>(src), n, DB_CHA_TYPE, 0, -1};
    if (t->db_datatype == DB_DTE_TYPE) return adu_14strtodate(cb, &text, t);
    if (is_date(t->db_datatype)) return adu_21ansi_strtodt(cb, &text, t);
    const DB_STATUS st = cvinto_reported(cb, f, t);
    if (t->db_datatype == DB_NCHR_TYPE || t->db_datatype == DB_NVCHR_TYPE) {
        // The facility wrote UCS-2; the host wants 4-byte characters. An
        // nvarchar's characters start at its fifth byte, as many as its
        // declared length m holds (its variable is 2 bytes longer than m),
        // and its count says how many it got; an nchar's stay within m.
        u_i1* d = bytes(t);
        if (t->db_datatype == DB_NVCHR_TYPE) {
            if (m < 2) return st;   // not even a count
            i4 chars = adh_nvchr_chars(m);
            u_i2 count = 0;
            std::memcpy(&count, d, 2);
            if (count < chars) chars = count;
            count = static_cast<u_i2>(chars);
            std::memcpy(d, &count, 2);
            widen(d + 2, chars, d + 4);
        } else {
            widen(d, m / 4, d);
        }
    }
    return st;
}

}  // namespace

STATUS QZAFadfxhdlr(EX_SIGNAL_INFO* info) {
    switch (info->exarg_num) {
    case EX_DEC_OVERFLOW:
    case EX_FLT_OVERFLOW:
    case EX_FLT_UNDERFLOW:
    case EX_INT_OVERFLOW:
        xhdlr_stat = adx_handler(xhdlr_adfcb, info);
        return EX_DECLARE;
    default:
        xhdlr_stat = 0;
        return EX_RESIGNAL;
    }
}

DB_STATUS afe_cvinto(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from, DB_VALUE_DESC* into) {
    if (!adh_value_sound(from)) return plain_error(cb, E_AD1014_BAD_VALUE, E_DB_ERROR);
    const bool from_nullable = from->db_datatype < 0;
    if (from_nullable && (bytes(from)[from->db_length - 1] & 1)) {
        if (into->db_datatype > 0) return plain_error(cb, E_AD1012_NULL_TO_NONNULL, E_DB_ERROR);
        if (afe_tycoerce(cb, from->db_datatype, into->db_datatype)) {
            set_null(into);
            return E_DB_OK;
        }
        if (cb->scb_error.err_kind == ADF_ERR_INTERNAL) convert_err(cb, from, into);
        return E_DB_ERROR;
    }
    DB_VALUE_DESC f = *from;
    if (from_nullable) {
        f.db_datatype = static_cast<i2>(-f.db_datatype);
        f.db_length -= 1;
    }
    DB_VALUE_DESC t = *into;
    bool null_was_set = false;
    if (into->db_datatype < 0) {
        u_i1& nb = bytes(into)[into->db_length - 1];
        null_was_set = (nb & 1) != 0;
        nb = static_cast<u_i1>(nb & ~1);
        t.db_datatype = static_cast<i2>(-t.db_datatype);
        t.db_length -= 1;
    }
    auto restore = [&](DB_STATUS st) {
        if (st != E_DB_OK && null_was_set) set_null(into);
        return st;
    };
    if (f.db_datatype == DB_NODT) {
        if (into->db_datatype < 0) set_null(into);
        return E_DB_OK;
    }
    const i2 ft = f.db_datatype;
    const i2 tt = t.db_datatype;
    if (ft == tt) {
        // Host wide characters into UCS-2; never more than the target holds.
        if (ft == DB_NCHR_TYPE) {
            const i4 chars = std::min(f.db_length / 4, t.db_length / 2);
            narrow(bytes(&f), chars, bytes(&t));
            return E_DB_OK;
        }
        if (ft == DB_NVCHR_TYPE) {
            // The host's characters start at its fifth byte; its count is
            // held to what its declared length and the target hold, and the
            // target's unused units are U+0000.
            const i4 room = (t.db_length - 2) / 2;
            const i4 chars = std::max(0, std::min(adh_nvchr_chars(f.db_length), room));
            u_i2 count;
            std::memcpy(&count, bytes(&f), 2);
            if (count > chars) count = static_cast<u_i2>(chars);
            std::memcpy(bytes(&t), &count, 2);
            narrow(bytes(&f) + 4, count, bytes(&t) + 2);
            if (room > count) std::memset(bytes(&t) + 2 + 2 * count, 0, 2 * static_cast<size_t>(room - count));
            return E_DB_OK;
        }
        if (f.db_length == t.db_length && (ft != DB_DEC_TYPE || f.db_prec == t.db_prec)) {
            std::memmove(t.db_data, f.db_data, static_cast<size_t>(f.db_length));
            return E_DB_OK;
        }
    }
    if (ft == DB_INT_TYPE || ft == DB_FLT_TYPE) {
        if (tt == DB_INT_TYPE || tt == DB_FLT_TYPE)
            return restore(qzafCvtNum(cb, ft, f.db_length, f.db_data, tt, t.db_length, t.db_data));
        if (tt == DB_DEC_TYPE) return restore(protected_cvinto(cb, &f, &t));
        return cvinto_reported(cb, &f, &t);
    }
    if (ft == DB_MNY_TYPE && tt == DB_INT_TYPE) {
        f8 cents = 0;
        std::memcpy(&cents, f.db_data, sizeof cents);
        const f8 units = cents / 100.0;
        return restore(qzafCvtNum(cb, DB_FLT_TYPE, 8, &units, tt, t.db_length, t.db_data));
    }
    if (ft == DB_MNY_TYPE || ft == DB_DEC_TYPE) return restore(protected_cvinto(cb, &f, &t));
    if (ft == DB_BOO_TYPE) {
        const i4 w = t.db_length;
        if ((tt == DB_INT_TYPE || tt == DB_BOO_TYPE) && (w == 1 || w == 2 || w == 4 || w == 8)) {
            const i8 v = static_cast<i1>(bytes(&f)[0]);
            switch (w) {
            case 1: { const i1 x = static_cast<i1>(v); std::memcpy(t.db_data, &x, 1); break; }
            case 2: { const i2 x = static_cast<i2>(v); std::memcpy(t.db_data, &x, 2); break; }
            case 4: { const i4 x = static_cast<i4>(v); std::memcpy(t.db_data, &x, 4); break; }
            default: std::memcpy(t.db_data, &v, 8); break;
            }
            return E_DB_OK;
        }
        return E_DB_ERROR;
    }
    if (is_date(ft)) {
        if (tt == 20 || tt == 21 || tt == 32 || tt == 37 || tt == 41)
            return restore(adu_6datetostr(cb, &f, &t));
        if (is_date(tt)) {
            if (ft == tt) {
                std::memmove(t.db_data, f.db_data,
                             static_cast<size_t>(f.db_length < t.db_length ? f.db_length : t.db_length));
                return E_DB_OK;
            }
            return restore(adu_2datetodate(cb, &f, &t));
        }
        return cvinto_reported(cb, &f, &t);
    }
    if (is_char_src(ft)) {
        const DB_STATUS st = char_source(cb, &f, &t);
        return is_date(tt) ? restore(st) : st;
    }
    return cvinto_reported(cb, &f, &t);
}

DB_STATUS qzafCvtNum(ADF_SESSION_BLOCK* cb, i2 from_type, i4 from_len, const void* from_data,
                     i2 into_type, i4 into_len, void* into_data) {
    if (from_type == into_type && from_len == into_len) {
        if (from_len == 8) {
            u_i8 v;   // the usual width, without a call
            std::memcpy(&v, from_data, 8);
            std::memcpy(into_data, &v, 8);
        } else {
            std::memmove(into_data, from_data, static_cast<size_t>(from_len));
        }
        return E_DB_OK;
    }
    if (from_len > 8 || into_len > 8) return plain_error(cb, E_AD2005_BAD_DTLEN, E_DB_ERROR);
    // Read the source into a double or a 64-bit integer.
    bool is_float = from_type == DB_FLT_TYPE;
    f8 fv = 0;
    i8 iv = 0;
    if (is_float) {
        if (from_len == 4) {
            f4 x;
            std::memcpy(&x, from_data, 4);
            fv = x;
        } else if (from_len == 8) {
            std::memcpy(&fv, from_data, 8);
        } else {
            return plain_error(cb, E_AD2005_BAD_DTLEN, E_DB_ERROR);
        }
    } else {
        switch (from_len) {
        case 1: { i1 x; std::memcpy(&x, from_data, 1); iv = x; break; }
        case 2: { i2 x; std::memcpy(&x, from_data, 2); iv = x; break; }
        case 4: { i4 x; std::memcpy(&x, from_data, 4); iv = x; break; }
        case 8: std::memcpy(&iv, from_data, 8); break;
        default: return plain_error(cb, E_AD2005_BAD_DTLEN, E_DB_ERROR);
        }
    }
    if (into_type == DB_FLT_TYPE) {
        if (!is_float) fv = static_cast<f8>(iv);
        if (into_len == 8) {
            std::memcpy(into_data, &fv, 8);
        } else if (into_len == 4) {
            const f4 x = static_cast<f4>(fv);
            std::memcpy(into_data, &x, 4);
        } else {
            return plain_error(cb, E_AD2005_BAD_DTLEN, E_DB_ERROR);
        }
        return E_DB_OK;
    }
    if (is_float) {
        // 2^63 itself does not fit either.
        if (!(fv < 9223372036854775808.0 && fv >= -9223372036854775808.0))
            return plain_error(cb, E_AD0121_INTOVF_WARN, E_DB_WARN);
        iv = static_cast<i8>(fv);
    }
    switch (into_len) {
    case 1:
        if (iv < -128 || iv > 127) return plain_error(cb, E_AD0121_INTOVF_WARN, E_DB_WARN);
        { const i1 x = static_cast<i1>(iv); std::memcpy(into_data, &x, 1); }
        break;
    case 2:
        if (iv < -32768 || iv > 32767) return plain_error(cb, E_AD0121_INTOVF_WARN, E_DB_WARN);
        { const i2 x = static_cast<i2>(iv); std::memcpy(into_data, &x, 2); }
        break;
    case 4:
        if (iv < INT32_MIN || iv > INT32_MAX) return plain_error(cb, E_AD0121_INTOVF_WARN, E_DB_WARN);
        { const i4 x = static_cast<i4>(iv); std::memcpy(into_data, &x, 4); }
        break;
    case 8:
        std::memcpy(into_data, &iv, 8);
        break;
    default:
        return plain_error(cb, E_AD2005_BAD_DTLEN, E_DB_ERROR);
    }
    return E_DB_OK;
}
