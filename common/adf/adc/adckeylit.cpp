// Key literals: a value written as a literal of the query language, and the
// buffer length that text needs (both lengths count the closing NUL).
//
// Forms written:
//   strings   'text' (SQL) or "text" (QUEL), with escapes below, or X'4142'
//   numbers   -123   1.500000e+000
//   money     money(   1234.56)
//   date      date('<25 characters of the session's date format>')
//   bits      '1011'
//   boolean   t  f
//   NULL      null
// In QUEL style the bytes 8, 9, 10, 12, 13 become \b \t \n \f \r, a
// backslash is doubled and other non-printing characters become \ and three
// octal digits; in SQL style any of those (but the backslash, which stays
// single) turns the whole value into the X'..' form.

#include <algorithm>
#include <cstdio>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "common/adf/adc/adcint.h"

using namespace adc;

namespace {

constexpr char NULL_TEXT[] = "null";

// Style 2 (SQL) or 1 (QUEL) from the flags, else from the session.
bool sql_style(const ADF_SESSION_BLOCK* scb, i4 flags) {
    if (flags & 1) return true;
    if (flags & 2) return false;
    return scb->scb_query_language == DB_SQL;
}

char decimal_char(const ADF_SESSION_BLOCK* scb) {
    return scb->scb_decimal_set ? static_cast<char>(scb->scb_decimal_char) : '.';
}

// The characters of a string value.
void string_body(const DB_VALUE_DESC* v, const u_i1** s, i4* n) {
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    switch (v->db_datatype) {
    case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE:
        *s = d + 2;
        *n = std::min<i4>(load<i2>(d), v->db_length - 2);
        if (*n < 0) *n = 0;
        break;
    default:
        *s = d;
        *n = v->db_length;
        break;
    }
}

bool is_string(i2 type) {
    switch (type) {
    case DB_CHA_TYPE: case DB_BYTE_TYPE: case DB_CHR_TYPE: case DB_NBR_TYPE:
    case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE:
        return true;
    default:
        return false;
    }
}

// Length of a quoted string literal; in SQL style the X'..' length as soon
// as a character forces that form.
i4 quoted_length(const u_i1* s, i4 n, bool sql) {
    i4 len = 3;
    for (i4 i = 0; i < n;) {
        i4 bytes;
        const CharForm f = char_form(s + i, n - i, &bytes);
        if (sql && (f == CharForm::Named || f == CharForm::Octal)) return 2 * n + 4;
        len += form_length(f, bytes, !sql);
        i += bytes;
    }
    return len;
}

// Writes the quoted literal (or, in SQL style, the X'..' form when a
// character needs it) and its length with the NUL.
void quoted(ADF_SESSION_BLOCK* scb, const u_i1* s, i4 n, bool sql, char* text, i4* len) {
    const char quote = sql ? '\'' : '"';
    char* out = text;
    *out++ = quote;
    for (i4 i = 0; i < n;) {
        i4 bytes;
        const CharForm f = char_form(s + i, n - i, &bytes);
        if (sql && (f == CharForm::Named || f == CharForm::Octal)) {
            ad0_hexform(scb, sql ? 1 : 2, s, n, text, len);
            return;
        }
        out += put_char(out, s + i, bytes, f, !sql);
        i += bytes;
    }
    *out++ = quote;
    *out++ = '\0';
    *len = static_cast<i4>(out - text);
}

// Number of declared bits of a bit or bit varying value.
i4 bit_count(const DB_VALUE_DESC* v) {
    if (v->db_datatype == DB_VBIT_TYPE) return load<i4>(v->db_data);
    const i4 bits = 8 * v->db_length;
    return v->db_prec != 0 ? bits - (8 - v->db_prec) : bits;
}

// The float text of a key literal (width 13 / 6 digits for 4 bytes, 22 / 15
// for 8), without the NUL; false for another length.
bool float_text(const DB_VALUE_DESC* v, char dec, char* buf, i4* n) {
    f8 d;
    i4 width, prec;
    if (v->db_length == 4) {
        d = load<f4>(v->db_data);
        width = 13;
        prec = 6;
    } else if (v->db_length == 8) {
        d = load<f8>(v->db_data);
        width = 22;
        prec = 15;
    } else {
        return false;
    }
    i2 written = 0;
    CVfa(width, prec, 'e', dec, buf, &written, d);
    *n = written;
    return true;
}

// The integer text; false for another length.
bool int_text(const DB_VALUE_DESC* v, char* buf) {
    bool ok;
    const i8 x = load_int(v->db_data, v->db_length, &ok);
    if (!ok) return false;
    if (v->db_length == 8) CVla8(x, buf);
    else CVla(static_cast<i4>(x), buf);
    return true;
}

}  // namespace

DB_STATUS ad0_hexform(ADF_SESSION_BLOCK*, i4, const u_i1* bytes, i4 count, char* text, i4* len) {
    static constexpr char hex[] = "0123456789ABCDEF";
    char* out = text;
    *out++ = 'X';
    *out++ = '\'';
    for (i4 i = 0; i < count; ++i) {
        *out++ = hex[bytes[i] >> 4];
        *out++ = hex[bytes[i] & 0xF];
    }
    *out++ = '\'';
    *out++ = '\0';
    *len = 2 * count + 4;
    return E_DB_OK;
}

DB_STATUS adc_1klen_pkx(ADF_SESSION_BLOCK* scb, i4 flags, const DB_VALUE_DESC* v, i4* len) {
    const i2 type = v->db_datatype;
    if (is_string(type)) {
        const u_i1* s;
        i4 n;
        string_body(v, &s, &n);
        *len = quoted_length(s, n, sql_style(scb, flags));
        return E_DB_OK;
    }
    switch (type) {
    case DB_DTE_TYPE: *len = 34; return E_DB_OK;
    case DB_ADTE_TYPE: *len = 19; return E_DB_OK;
    case DB_TMWO_TYPE: *len = 30; return E_DB_OK;
    case DB_TMW_TYPE: case DB_TME_TYPE: *len = 40; return E_DB_OK;
    case DB_TSWO_TYPE: *len = 48; return E_DB_OK;
    case DB_TSW_TYPE: case DB_TSTMP_TYPE: *len = 58; return E_DB_OK;
    case DB_INYM_TYPE: *len = 24; return E_DB_OK;
    case DB_INDS_TYPE: *len = 54; return E_DB_OK;
    case DB_DEC_TYPE: *len = 41; return E_DB_OK;
    case DB_BOO_TYPE: *len = 2; return E_DB_OK;
    case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE: *len = 4 * v->db_length; return E_DB_OK;
    case DB_BIT_TYPE: case DB_VBIT_TYPE: *len = bit_count(v) + 3; return E_DB_OK;
    case DB_MNY_TYPE: {
        char buf[40];
        i2 n = 0;
        CVfa(18, 2, 'f', '.', buf, &n, load<f8>(v->db_data) / 100.0);
        *len = n + 8;
        return E_DB_OK;
    }
    case DB_INT_TYPE: {
        char buf[24];
        if (!int_text(v, buf)) return err(scb, E_AD2005_BAD_DTLEN);
        *len = static_cast<i4>(std::strlen(buf)) + 1;
        return E_DB_OK;
    }
    case DB_FLT_TYPE: {
        char buf[32];
        i4 n;
        if (!float_text(v, '.', buf, &n)) return err(scb, E_AD2005_BAD_DTLEN);
        *len = n + 1;
        return E_DB_OK;
    }
    default:
        return err(scb, E_AD2004_BAD_DTID);
    }
}

DB_STATUS adc_2kcvt_pkx(ADF_SESSION_BLOCK* scb, i4 flags, const DB_VALUE_DESC* v, char* text,
                        i4* len) {
    const i2 type = v->db_datatype;
    const bool sql = sql_style(scb, flags);
    const char quote = sql ? '\'' : '"';
    if (is_string(type)) {
        const u_i1* s;
        i4 n;
        string_body(v, &s, &n);
        quoted(scb, s, n, sql, text, len);
        return E_DB_OK;
    }
    switch (type) {
    case DB_DTE_TYPE: {
        char date[25];
        DB_VALUE_DESC src = *v;
        DB_VALUE_DESC res{};
        res.db_data = date;
        res.db_length = sizeof date;
        res.db_datatype = DB_CHA_TYPE;
        if (DB_STATUS st = adu_6datetostr(scb, &src, &res); st != E_DB_OK) return st;
        const i4 n = std::snprintf(text, 34, "date(%c%.25s%c)", quote, date, quote);
        *len = n + 1;
        return E_DB_OK;
    }
    case DB_MNY_TYPE: {
        char buf[40];
        i2 n = 0;
        CVfa(18, 2, 'f', decimal_char(scb), buf, &n, load<f8>(v->db_data) / 100.0);
        *len = std::snprintf(text, static_cast<size_t>(n) + 8, "money(%.*s)", n, buf) + 1;
        return E_DB_OK;
    }
    case DB_DEC_TYPE:
        // No literal form is written for a decimal: refused, not an empty success.
        return err(scb, E_AD2004_BAD_DTID);
    case DB_LOGKEY_TYPE:
    case DB_TABKEY_TYPE:
        return ad0_hexform(scb, flags, static_cast<const u_i1*>(v->db_data), v->db_length, text, len);
    case DB_BIT_TYPE:
    case DB_VBIT_TYPE: {
        const i4 bits = bit_count(v);
        if (bits < 0 || bits > 16064) return err(scb, E_AD1014_BAD_VALUE);
        DB_VALUE_DESC src = *v;
        DB_VALUE_DESC res{};
        res.db_data = text + 1;
        res.db_length = bits;
        res.db_datatype = DB_CHA_TYPE;
        if (DB_STATUS st = adu_bit2str(scb, &src, &res); st != E_DB_OK) return st;
        text[0] = quote;
        text[bits + 1] = quote;
        text[bits + 2] = '\0';
        *len = bits + 3;
        return E_DB_OK;
    }
    case DB_INT_TYPE: {
        if (!int_text(v, text)) return err(scb, E_AD2005_BAD_DTLEN);
        *len = static_cast<i4>(std::strlen(text)) + 1;
        return E_DB_OK;
    }
    case DB_FLT_TYPE: {
        char buf[32];
        i4 n;
        if (!float_text(v, decimal_char(scb), buf, &n)) return err(scb, E_AD2005_BAD_DTLEN);
        std::memcpy(text, buf, static_cast<size_t>(n));
        text[n] = '\0';
        *len = n + 1;
        return E_DB_OK;
    }
    case DB_BOO_TYPE:
        text[0] = *static_cast<const u_i1*>(v->db_data) ? 't' : 'f';
        text[1] = '\0';
        *len = 2;
        return E_DB_OK;
    default:
        // The ANSI date, time and interval types among them.
        return err(scb, E_AD2004_BAD_DTID);
    }
}

DB_STATUS adc_klen(ADF_SESSION_BLOCK* scb, i4 flags, const DB_VALUE_DESC* v, i4* len) {
    const ADI_DT_ROW* row = dtrow(v->db_datatype);
    if (row == nullptr || row->dt_services.klen == nullptr) return err(scb, E_AD2004_BAD_DTID);
    if (v->db_datatype > 0) return row->dt_services.klen(scb, flags, v, len);
    if (is_null(v)) {
        *len = static_cast<i4>(sizeof NULL_TEXT);
        return E_DB_OK;
    }
    const DB_VALUE_DESC c = unnull(v);
    return row->dt_services.klen(scb, flags, &c, len);
}

DB_STATUS adc_kcvt(ADF_SESSION_BLOCK* scb, i4 flags, const DB_VALUE_DESC* v, char* text, i4* len) {
    const ADI_DT_ROW* row = dtrow(v->db_datatype);
    if (row == nullptr || row->dt_services.kcvt == nullptr) return err(scb, E_AD2004_BAD_DTID);
    if (v->db_datatype > 0) return row->dt_services.kcvt(scb, flags, v, text, len);
    if (is_null(v)) {
        std::memcpy(text, NULL_TEXT, sizeof NULL_TEXT);
        *len = static_cast<i4>(sizeof NULL_TEXT);
        return E_DB_OK;
    }
    const DB_VALUE_DESC c = unnull(v);
    return row->dt_services.kcvt(scb, flags, &c, text, len);
}
