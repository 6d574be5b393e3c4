// Display forms: the column widths of a value in a result table and its
// blank-padded text, under the session's output settings.
//
//   numbers    right-justified in the session's width for their length
//   strings    characters copied; \b \t \n \f \r, \\ and \ooo for the rest
//              of the non-printing ones; blank-padded to the column width
//   byte       printable ASCII copied, the same escapes for the others
//   keys       every byte as \ooo
//   boolean    "TRUE " or "FALSE"
//   NULL       the session's NULL text, blank-padded
// No text is NUL-terminated and none goes past the output buffer: a text
// that does not fit is refused (0x21060; 0x29999 for byte values), only
// trailing blanks are cut.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "common/adf/adc/adcint.h"

using namespace adc;

namespace {

// The currency sign and the number share this one field, so a longer sign leaves fewer columns for
// the digits.
constexpr i4 MONEY_WIDTH = 20;
constexpr i4 BOOL_WIDTH = 5;
// An output capacity below this many bytes converts national text in a stack buffer; from this
// size up the temporary comes from the heap.
constexpr i4 NATIONAL_STACK = 4096;

// Width of the display text of a date, time, timestamp or interval type;
// 0 for another datatype.
i4 date_width(i2 type) {
    // Both callers test the result before their own switch, which is why those switches have no
    // date cases. The width is fixed for the type and serves as both the default and the worst
    // width.
    switch (type) {
    case DB_DTE_TYPE: return 25;
    case DB_ADTE_TYPE: return 10;
    case DB_TMWO_TYPE: return 21;
    case DB_TMW_TYPE: case DB_TME_TYPE: return 31;
    case DB_TSWO_TYPE: return 39;
    case DB_TSW_TYPE: case DB_TSTMP_TYPE: return 49;
    case DB_INYM_TYPE: return 15;
    case DB_INDS_TYPE: return 45;
    default: return 0;
    }
}

i4 decimal_width(const DB_VALUE_DESC* v) {
    // The precision sits in the high byte and the scale in the low one. Beyond the digits there is
    // a column for the sign, one for the decimal point when there is a scale, and one for a
    // leading zero when no digit stands before the point. Precision 5 with scale 2 gives 5 + 1 + 1
    // = 7, as in -123.45; precision 3 with scale 3 gives 6, as in -0.123.
    const i4 p = (v->db_prec >> 8) & 0xFF;
    const i4 s = v->db_prec & 0xFF;
    return p + 1 + (s > 0 ? 1 : 0) + (p == s ? 1 : 0);
}

// Declared bits of a bit or bit varying value (for the widths).
i4 declared_bits(const DB_VALUE_DESC* v) {
    // A varying value has 4 bytes ahead of its bits. A non-zero db_prec is the number of bits used
    // in the last byte, and zero means that byte is full: 2 bytes with db_prec 3 give 16 - 5 = 11
    // bits.
    const i4 bytes = v->db_datatype == DB_VBIT_TYPE ? v->db_length - 4 : v->db_length;
    return 8 * bytes - (v->db_prec != 0 ? 8 - v->db_prec : 0);
}

// The session's width of an integer of `len` bytes and the widest text one
// can have; false for another length.
bool int_widths(const ADF_SESSION_BLOCK* scb, i4 len, i4* def, i4* widest) {
    // The widest texts are those of the lowest values, sign included: -128 takes 4 columns, -32768
    // takes 6, -2147483648 takes 11 and the 8-byte minimum takes 20.
    if (!adf_int_width(scb, len, def)) return false;
    *widest = len == 1 ? 4 : len == 2 ? 6 : len == 4 ? 11 : 20;
    return true;
}

char decimal_char(const ADF_SESSION_BLOCK* scb) {
    return scb->scb_decimal_set ? static_cast<char>(scb->scb_decimal_char) : '.';
}

// Output under construction: never written past its capacity.
struct Out {
    char* base;
    i4 cap;
    i4 pos = 0;
    // Comparing with the space left, instead of adding n to pos, keeps the test from overflowing.
    bool room(i4 n) const { return n <= cap - pos; }
    // Does no check of its own: the caller must have established the space, through room() or an
    // earlier length test.
    void put(const void* p, i4 n) {
        std::memcpy(base + pos, p, static_cast<size_t>(n));
        pos += n;
    }
    // Blanks up to `width` (cut at the capacity).
    void pad(i4 width) {
        // A text already at or past the width gets no blanks, and missing space for blanks is not
        // an error.
        const i4 to = std::min(width, cap);
        if (to > pos) {
            std::memset(base + pos, ' ', static_cast<size_t>(to - pos));
            pos = to;
        }
    }
};

// Right-justifies n bytes in `width` columns; 0x21060 when the buffer is
// shorter than the field.
DB_STATUS justified(ADF_SESSION_BLOCK* scb, const char* text, i4 n, i4 width, DB_VALUE_DESC* out,
                    i4* written) {
    // The field grows to hold a longer text, so a number is never cut here: 11 characters in a
    // session width of 6 take 11 columns. The length test comes before the write because
    // ad0_printfatt knows nothing of the buffer's size.
    width = std::max(width, n);
    if (width > out->db_length) return err(scb, E_AD1060_DISPLAY_SHORT);
    ad0_printfatt(text, n, width, static_cast<char*>(out->db_data));
    *written = width;
    return E_DB_OK;
}

// Characters of a string (char, varchar, text, long text) with their
// escapes, blank-padded to `width`.
DB_STATUS string_text(ADF_SESSION_BLOCK* scb, const u_i1* s, i4 n, i4 width, Out& o) {
    char piece[8];
    for (i4 i = 0; i < n;) {
        i4 bytes;
        // char_form gets the bytes left, not the whole length, and reports how many the character
        // at i occupies. The loop advances by that count, so a multi-byte character is handled as
        // a unit.
        const CharForm f = char_form(s + i, n - i, &bytes);
        const i4 len = f == CharForm::Copy ? bytes : put_char(piece, s + i, bytes, f, true);
        // The test covers the whole character or escape, so neither is ever split at the end of
        // the buffer. Pieces written earlier stay there when the text is refused.
        if (!o.room(len)) return err(scb, E_AD1060_DISPLAY_SHORT);
        o.put(f == CharForm::Copy ? static_cast<const void*>(s + i) : piece, len);
        i += bytes;
    }
    o.pad(width);
    return E_DB_OK;
}

// The counted part of a varying value, kept inside the value.
void counted(const DB_VALUE_DESC* v, const u_i1** s, i4* n) {
    // The clamp guards against a stored count larger than the value: with db_length 12 and a count
    // of 50, n is 10. A db_length below 2 gives 0.
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    *s = d + 2;
    *n = std::clamp<i4>(load<u_i2>(d), 0, std::max(0, v->db_length - 2));
}

// Classifies each byte by itself instead of calling char_form, so byte values are never read as
// multi-byte characters.
DB_STATUS byte_text(ADF_SESSION_BLOCK* scb, const u_i1* s, i4 n, i4 width, Out& o) {
    char piece[8];
    for (i4 i = 0; i < n; ++i) {
        const u_i1 c = s[i];
        CharForm f = CharForm::Copy;
        // The backslash is escaped as well, which keeps a literal one distinct from the start of
        // an escape. The codes 8, 9, 10, 12 and 13 have letter escapes; another control byte such
        // as 11 falls through to octal and shows as \013.
        if (c == '\\') f = CharForm::Backslash;
        else if (c == 8 || c == 9 || c == 10 || c == 12 || c == 13) f = CharForm::Named;
        else if (c < 0x20 || c > 0x7F) f = CharForm::Octal;
        const i4 len = put_char(piece, s + i, 1, f, true);
        if (!o.room(len)) return err(scb, E_AD9999_INTERNAL_ERROR);
        o.put(piece, len);
    }
    o.pad(width);
    return E_DB_OK;
}

// nchar and nvarchar: shown as the varchar they convert to.
DB_STATUS national_text(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4 width, Out& o) {
    // The conversion goes into a temporary varchar first because escapes can lengthen the text;
    // string_text then writes the final form into the output.
    char stack[NATIONAL_STACK];
    char* buf = stack;
    STATUS mst = OK;
    if (o.cap >= NATIONAL_STACK) {
        buf = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(o.cap), 1, &mst));
        if (buf == nullptr) return err(scb, E_AD9999_INTERNAL_ERROR);
    }
    DB_VALUE_DESC src = *v;
    // The length is at least 2 so that the count always has a place, even when the output has no
    // capacity. The stack buffer is in use in that case.
    DB_VALUE_DESC vch{buf, std::max<i4>(o.cap, 2), DB_VCH_TYPE, 0, v->db_collation};
    // The temporary starts as a valid, empty varchar.
    store<u_i2>(buf, 0);
    DB_STATUS st = adu_nvchr_coerce(scb, &src, &vch);
    if (st == E_DB_OK) {
        const u_i1* s;
        i4 n;
        counted(&vch, &s, &n);
        st = string_text(scb, s, n, width, o);
    } else {
        // The conversion error is still returned; the caller gets blanks together with the failing
        // status.
        o.pad(width);  // an empty text
    }
    // Success and failure both come through here, since errors are kept in st instead of returned
    // at once. An early return added above would leak the heap buffer.
    if (buf != stack) MEfree(buf);
    return st;
}

}  // namespace

// The caller must supply room for the larger of n and width. With n = 2 and width = 6, four blanks
// precede the text; when width is not above n, all n bytes are copied without blanks.
void ad0_printfatt(const char* text, i4 n, i4 width, char* out) {
    const i4 blanks = width - n;
    if (blanks > 0) {
        std::memset(out, ' ', static_cast<size_t>(blanks));
        out += blanks;
    }
    std::memcpy(out, text, static_cast<size_t>(n));
}

// Works from the type, length and precision alone and never reads the value's data. The default is
// the column width; the worst width also allows for text that grows through escapes.
DB_STATUS adc_1tmlen_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* def_width,
                         i4* worst_width) {
    const i4 len = v->db_length;
    const ADF_OUTARG fmt = adf_outarg(scb);
    i4 def = 0, worst = -1;  // worst -1: the same as the default
    if (const i4 w = date_width(v->db_datatype); w > 0) {
        def = w;
    } else {
        switch (v->db_datatype) {
        case DB_MNY_TYPE: def = MONEY_WIDTH; break;
        case DB_BOO_TYPE: def = BOOL_WIDTH; break;
        case DB_DEC_TYPE: def = decimal_width(v); break;
        // Every key byte is shown as four columns whatever its value, so no separate worst width
        // is needed.
        case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE: def = std::max(4 * len, fmt.c_width); break;
        case DB_BIT_TYPE: case DB_VBIT_TYPE: def = std::max(declared_bits(v), fmt.c_width); break;
        case DB_CHA_TYPE: case DB_BYTE_TYPE: case DB_CHR_TYPE: case DB_NBR_TYPE:
            def = std::max(len, fmt.c_width);
            // Each byte may become a four-column octal escape: a char of 10 bytes under a c_width
            // of 6 has default 10 and worst 40.
            worst = std::max(4 * len, def);
            break;
        case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE:
            def = std::max(len - 2, fmt.t_width);
            worst = std::max(4 * (len - 2), def);
            break;
        case DB_NCHR_TYPE:
            def = std::max(len, fmt.c_width);
            // Allows 12 columns for each two-byte code unit, enough for three converted bytes of
            // four columns each. A length of 10 is 5 units, hence 60.
            worst = std::max(12 * (len / 2), def);
            break;
        case DB_NVCHR_TYPE:
            def = std::max(len - 2, fmt.c_width);
            worst = std::max(12 * ((len - 2) / 2), def);
            break;
        case DB_INT_TYPE: {
            i4 widest;
            // With a session width of 6 for a 4-byte integer the default is 6 and the worst is 11,
            // which matches justified() widening its field for a long number.
            if (!int_widths(scb, len, &def, &widest)) return err(scb, E_AD2005_BAD_DTLEN);
            // The text is shown in the session's width when that is wider.
            worst = std::max(widest, def);
            break;
        }
        case DB_FLT_TYPE: {
            ADF_FLOAT_FORMAT f{};
            if (!adf_float_format(scb, len, &f)) return err(scb, E_AD2005_BAD_DTLEN);
            def = f.width;
            break;
        }
        default:
            return err(scb, E_AD2004_BAD_DTID);
        }
    }
    *def_width = def;
    *worst_width = worst < 0 ? def : worst;
    return E_DB_OK;
}

// Expects a value that is not nullable; adc_tmcvt strips that first. Right-justified types return
// through justified(), which sets the width itself, while the others build their text in o or
// record its length there and take the width from o.pos at the end.
DB_STATUS adc_2tmcvt_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* out,
                         i4* width) {
    const i2 type = v->db_datatype;
    const i4 len = v->db_length;
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    Out o{static_cast<char*>(out->db_data), std::max(0, out->db_length)};
    const ADF_OUTARG fmt = adf_outarg(scb);

    if (const i4 w = date_width(type); w > 0) {
        // The full fixed width must be available, since the converter writes straight into the
        // caller's buffer.
        if (w > o.cap) return err(scb, E_AD1060_DISPLAY_SHORT);
        std::memset(o.base, 0, static_cast<size_t>(w));
        DB_VALUE_DESC src = *v;
        DB_VALUE_DESC res{o.base, w, DB_CHA_TYPE, 0, -1};
        if (DB_STATUS st = adu_6datetostr(scb, &src, &res); st != E_DB_OK) return st;
        *width = w;
        return E_DB_OK;
    }

    DB_STATUS st = E_DB_OK;
    switch (type) {
    case DB_MNY_TYPE: {
        const char* cur = scb->scb_currency;
        // The length is bounded by the field's size, so a currency sign that fills the field needs
        // no terminating NUL.
        const i4 curlen = static_cast<i4>(strnlen(cur, sizeof scb->scb_currency));
        char num[MONEY_WIDTH + 2];
        i2 n = 0;
        // The stored amount is in hundredths, so 123456 is shown as 1234.56. The number's field is
        // narrowed by the sign's length: a one-character sign leaves 19 of the 20 columns.
        CVfa(MONEY_WIDTH - curlen, static_cast<i4>(scb->scb_money_prec), 'f', decimal_char(scb), num, &n,
             load<f8>(d) / 100.0);
        char text[2 * MONEY_WIDTH];
        i4 tl = 0;
        if (scb->scb_money_sign == 0) {
            std::memcpy(text, cur, static_cast<size_t>(curlen));
            tl = curlen;
        }
        std::memcpy(text + tl, num, static_cast<size_t>(n));
        tl += n;
        // A trailing sign is added only when it fits whole, so it is never shown in part. A
        // setting other than 0 or 1 shows no sign.
        if (scb->scb_money_sign == 1 && curlen + n <= MONEY_WIDTH) {
            std::memcpy(text + tl, cur, static_cast<size_t>(curlen));
            tl += curlen;
        }
        return justified(scb, text, std::min(tl, MONEY_WIDTH), MONEY_WIDTH, out, width);
    }
    case DB_DEC_TYPE: {
        const i4 p = (v->db_prec >> 8) & 0xFF;
        const i4 s = v->db_prec & 0xFF;
        // The byte length must agree with the precision before CVpka reads the digits, because
        // that routine is given only the precision and scale.
        if (p < 1 || p > CV_PK_MAXPREC || len != CV_PK_BYTES(p)) return err(scb, E_AD200B_BAD_PREC);
        if (s > p) return err(scb, E_AD200C_BAD_SCALE);
        const i4 w = decimal_width(v);
        // decimal_width is at most the precision plus 3, which leaves one byte to spare.
        char text[CV_PK_MAXPREC + 4];
        i4 n = 0;
        if (CVpka(d, p, s, decimal_char(scb), w, s, 0, text, &n) == CV_OVERFLOW)
            return err(scb, E_AD9999_INTERNAL_ERROR);
        return justified(scb, text, n, w, out, width);
    }
    case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE:
        // put_char writes directly into the output here, so the space for all bytes is tested once
        // beforehand: an 8-byte key needs 32 columns.
        if (4 * len > o.cap) return err(scb, E_AD1060_DISPLAY_SHORT);
        for (i4 i = 0; i < len; ++i) o.pos += put_char(o.base + o.pos, d + i, 1, CharForm::Octal, true);
        break;
    case DB_BIT_TYPE: case DB_VBIT_TYPE: {
        const i4 bits = declared_bits(v);
        // A varying value shorter than its 4-byte prefix yields a negative count and is refused as
        // well.
        if (bits < 0 || bits > o.cap) return err(scb, E_AD1060_DISPLAY_SHORT);
        DB_VALUE_DESC src = *v;
        // The bits themselves are known to fit; only the blanks up to c_width are cut at the
        // capacity.
        DB_VALUE_DESC res{o.base, std::min(std::max(bits, fmt.c_width), o.cap), DB_CHA_TYPE, 0, -1};
        if ((st = adu_bit2str(scb, &src, &res)) != E_DB_OK) return st;
        o.pos = res.db_length;
        break;
    }
    case DB_CHA_TYPE:
        st = string_text(scb, d, len, std::max(len, fmt.c_width), o);
        break;
    case DB_VCH_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE: {
        const u_i1* s;
        i4 n;
        counted(v, &s, &n);
        st = string_text(scb, s, n, std::max(len - 2, fmt.t_width), o);
        break;
    }
    case DB_NCHR_TYPE:
        st = national_text(scb, v, std::max(len, fmt.t_width), o);
        break;
    case DB_NVCHR_TYPE:
        st = national_text(scb, v, std::max(len - 2, fmt.t_width), o);
        break;
    case DB_BYTE_TYPE: case DB_NBR_TYPE:
        st = byte_text(scb, d, len, std::max(len, fmt.c_width), o);
        break;
    case DB_VBYTE_TYPE: {
        const u_i1* s;
        i4 n;
        counted(v, &s, &n);
        st = byte_text(scb, s, n, std::max(len - 2, fmt.t_width), o);
        break;
    }
    case DB_CHR_TYPE: {
        if (len > o.cap) return err(scb, E_AD1060_DISPLAY_SHORT);
        // The text ends at the first NUL, and blanks replace what follows. Its bytes are copied as
        // they are, without escapes, so the test against len is enough for put().
        const u_i1* nul = static_cast<const u_i1*>(std::memchr(d, 0, static_cast<size_t>(len)));
        o.put(d, nul != nullptr ? static_cast<i4>(nul - d) : len);
        o.pad(std::max(len, fmt.c_width));
        break;
    }
    case DB_INT_TYPE: {
        i4 def, widest;
        if (!int_widths(scb, len, &def, &widest)) return err(scb, E_AD2005_BAD_DTLEN);
        bool ok;
        const i8 x = load_int(d, len, &ok);
        // Holds the 20 characters of the lowest 8-byte integer and its NUL.
        char text[24];
        if (len == 8) CVla8(x, text);
        else CVla(static_cast<i4>(x), text);
        return justified(scb, text, static_cast<i4>(std::strlen(text)), def, out, width);
    }
    case DB_FLT_TYPE: {
        ADF_FLOAT_FORMAT f{};
        if (!adf_float_format(scb, len, &f)) return err(scb, E_AD2005_BAD_DTLEN);
        f8 x;
        if (len == 4) {
            x = load<f4>(d);
            // The largest float is shown as the next smaller one.
            if (std::fabs(x) == static_cast<f8>(FLT_MAX)) x = std::copysign(3.4028232635611926e38, x);
        } else {
            x = load<f8>(d);
        }
        // The clamp keeps the field inside the 260-byte text buffer whatever width the session's
        // format gives.
        const i4 w = std::clamp(f.width, 1, 255);
        char text[260];
        i2 n = 0;
        CVfa(w, f.prec, f.style, decimal_char(scb), text, &n, x);
        return justified(scb, text, std::min<i4>(n, w), w, out, width);
    }
    case DB_BOO_TYPE:
        return justified(scb, d[0] ? "TRUE " : "FALSE", BOOL_WIDTH, BOOL_WIDTH, out, width);
    default:
        return err(scb, E_AD2004_BAD_DTID);
    }
    *width = o.pos;
    // The width is set even when st is an error; after a refused text it counts only the columns
    // written before the stop, so callers must look at the status first.
    return st;
}

DB_STATUS adc_tmlen(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* def_width, i4* worst_width) {
    const ADI_DT_ROW* row = dtrow(v->db_datatype);
    if (row == nullptr || row->dt_services.tmlen == nullptr) return err(scb, E_AD2004_BAD_DTID);
    // A positive datatype is not nullable and goes straight to the type's own routine. Otherwise
    // that routine gets a descriptor made by unnull.
    if (v->db_datatype > 0) return row->dt_services.tmlen(scb, v, def_width, worst_width);
    const DB_VALUE_DESC c = unnull(v);
    const DB_STATUS st = row->dt_services.tmlen(scb, &c, def_width, worst_width);
    // Only the worst width makes room for the NULL text. For a nullable boolean and a NULL text of
    // 6 columns the default stays 5 and the worst becomes 6.
    if (st == E_DB_OK) *worst_width = std::max(*worst_width, scb->scb_null_len);
    return st;
}

DB_STATUS adc_tmcvt(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* out, i4* width) {
    const ADI_DT_ROW* row = dtrow(v->db_datatype);
    if (row == nullptr || row->dt_services.tmcvt == nullptr) return err(scb, E_AD2004_BAD_DTID);
    if (v->db_datatype > 0) return row->dt_services.tmcvt(scb, v, out, width);
    // The null test comes first, so the type's own routine is never handed a NULL.
    if (!is_null(v)) {
        const DB_VALUE_DESC c = unnull(v);
        return row->dt_services.tmcvt(scb, &c, out, width);
    }
    i4 def = 0, worst = 0;
    // A NULL is padded to its column's default width, so that width has to be computed even though
    // there is no value to show.
    if (DB_STATUS st = adc_tmlen(scb, v, &def, &worst); st != E_DB_OK) return st;
    const i4 null_len = scb->scb_null_len;
    // Only the NULL text has to fit; the blanks after it may be cut.
    if (out->db_length < null_len) return err(scb, E_AD1060_DISPLAY_SHORT);
    Out o{static_cast<char*>(out->db_data), out->db_length};
    const char* text = scb->scb_null_string != nullptr ? scb->scb_null_string : "";
    // Taking at most null_len bytes keeps the copy within the capacity just tested, even if the
    // session's string is longer. Without a string the result is all blanks.
    o.put(text, static_cast<i4>(strnlen(text, static_cast<size_t>(null_len))));
    o.pad(std::max(def, null_len));
    *width = o.pos;
    return E_DB_OK;
}
