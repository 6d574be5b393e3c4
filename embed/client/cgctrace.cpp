// Message tracer: every buffer a session sends or receives, as readable
// text. A buffer is printed as
//
//   GCA Service: GCA_SEND                     head (once per message for
//    gca_association_id: 1                    query and procedure calls
//    gca_message_type: GCA_QUERY              that span buffers)
//    gca_data_length: 94
//    gca_end_of_data: TRUE
//    gca_data_area: GCA_Q_DATA                body, field by field
//     gca_language_id: 3
//     ...
//   -------------- End of GCA Message ------------
//
// Every body comes from a peer or is about to go to one: each printer
// checks the bytes left before it reads, and a field that does not fit
// ends the body with a "not enough data" note. Messages other than query
// text, rows, COPY data, trace text and procedure calls are collected in
// the continuation buffer and printed once their last buffer arrived.

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/pc.h"
#include "embed/client/cgcint.h"
#include "embed/hdr/cgctrace.h"

namespace {

constexpr u_i4 T_OFF = 0x1;        // untraced until the message ends
constexpr u_i4 T_HEAD = 0x2;       // head of a multi-buffer message printed
constexpr u_i4 T_CONT = 0x4;       // a value continues from the last buffer
constexpr i4 CONT_LIMIT = 10000;   // largest continuation buffer
constexpr i4 MAX_WIDTH = 200;
constexpr i4 MAX_NAME = 199;
constexpr const char BLANKS[] = "                                      ";  // 38
constexpr i4 NBLANKS = sizeof BLANKS - 1;
constexpr const char NOT_ENOUGH[] = "not enough data";
constexpr const char END_LINE[] = "-------------- End of GCA Message ------------\n\n";
constexpr const char END_UNTRACED[] = "-------- End of GCA Message (Untraced) -------\n\n";
constexpr const char TURNED_OFF[] = "-- Tracing turned off till End of Message --\n";

// What is left of the body being printed.
struct Cursor {
    const char* p;
    i4 left;
    bool stop;   // a field did not fit: nothing more of this body
};

// The output routine may switch tracing off while a buffer is printed (a
// trace file that cannot be opened): later lines are then dropped.
void out(CGC_TRACE_STATE* st, i4 flush, const char* text) {
    if (st->cgt_output) st->cgt_output(flush, 0, text);
}

[[gnu::format(printf, 2, 3)]] void outf(CGC_TRACE_STATE* st, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out(st, 0, buf);
}

i4 ind(i4 indent) { return indent < NBLANKS ? indent : NBLANKS; }

// The body cannot hold the next field: say so and drop the rest.
void short_body(CGC_TRACE_STATE* st, i4 indent, Cursor& c) {
    outf(st, "%.*s-- %s --\n", ind(indent), BLANKS, NOT_ENOUGH);
    c.p += c.left;
    c.left = 0;
    c.stop = true;
}

bool take(Cursor& c, i4 n) {
    if (c.stop || n < 0 || c.left < n) return false;
    return true;
}

i4 read_i4(Cursor& c) {
    i4 v;
    std::memcpy(&v, c.p, 4);
    c.p += 4;
    c.left -= 4;
    return v;
}

bool gtr_nat(CGC_TRACE_STATE* st, i4 indent, const char* name, Cursor& c, bool hex, i4* value) {
    if (c.stop) return false;
    if (!take(c, 4)) {
        short_body(st, indent, c);
        return false;
    }
    i4 v = read_i4(c);
    if (hex)
        outf(st, "%.*s%s: 0x0%x\n", ind(indent), BLANKS, name, static_cast<unsigned>(v));
    else
        outf(st, "%.*s%s: %d\n", ind(indent), BLANKS, name, v);
    if (value) *value = v;
    return true;
}

bool gtr_i4(CGC_TRACE_STATE* st, i4 indent, const char* name, Cursor& c, bool hex = false,
            i4* value = nullptr) {
    return gtr_nat(st, indent, name, c, hex, value);
}

// Readable form of `n` bytes: a character that is not printable shows as
// '.', multi-byte characters are copied whole. Returns bytes written.
i4 shown_chars(const char* src, i4 n, char* dst, i4 room, bool stop_at_nul, i4* scanned) {
    i4 i = 0, o = 0;
    while (i < n && o < room) {
        if (src[i] == '\0' && stop_at_nul) break;
        i4 len = CMcharlen(src + i);
        if (len > n - i) len = 1;
        if (len > 1) {
            if (len > room - o) break;
            std::memcpy(dst + o, src + i, static_cast<size_t>(len));
            o += len;
            i += len;
            continue;
        }
        const auto b = static_cast<unsigned char>(src[i]);
        dst[o++] = (std::isalnum(b) || std::isprint(b)) && b < 0x7f ? static_cast<char>(b) : '.';
        ++i;
    }
    if (scanned) *scanned = i;
    return o;
}

void gtr_name(CGC_TRACE_STATE* st, i4 indent, const char* name, Cursor& c, i4 length) {
    if (c.stop) return;
    outf(st, "%.*s%s: ", ind(indent), BLANKS, name);
    if (length < 0 || length >= MAX_NAME) {
        outf(st, "invalid or large name length - %d\n", length);
        // The whole length is consumed; a name longer than the body ends it.
        if (length < 0 || length > c.left) {
            c.p += c.left;
            c.left = 0;
            c.stop = true;
        } else {
            c.p += length;
            c.left -= length;
        }
        return;
    }
    if (c.left < length) {
        outf(st, "%s - %d\n", NOT_ENOUGH, c.left);
        c.p += c.left;
        c.left = 0;
        c.stop = true;
        return;
    }
    char text[MAX_NAME * 4 + 1];
    i4 scanned = 0;
    i4 n = shown_chars(c.p, length, text, MAX_NAME * 4, true, &scanned);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    text[n] = '\0';
    outf(st, "(%d) %s\n", scanned, text);
    c.p += length;
    c.left -= length;
}

void name_line(CGC_TRACE_STATE* st, i4* indent, const char* name) {
    if (name == nullptr) return;
    outf(st, "%.*s%s:\n", ind(*indent), BLANKS, name);
    ++*indent;
}

void gtr_id(CGC_TRACE_STATE* st, i4 indent, const char* name, Cursor& c) {
    if (c.stop) return;
    name_line(st, &indent, name);
    if (c.left < 72) {
        short_body(st, indent, c);
        return;
    }
    gtr_i4(st, indent, "gca_index[0]", c);
    gtr_i4(st, indent, "gca_index[1]", c);
    gtr_name(st, indent, "gca_name", c, 64);
}

void gtr_gname(CGC_TRACE_STATE* st, i4 indent, const char* name, Cursor& c,
               const char* lname = "gca_l_name", const char* vname = "gca_name") {
    if (c.stop) return;
    name_line(st, &indent, name);
    i4 len = 0;
    if (!gtr_i4(st, indent, lname, c, false, &len)) return;
    gtr_name(st, indent, vname, c, len);
}

bool is_decimal(i4 type) { return type == DB_DEC_TYPE || type == -DB_DEC_TYPE; }

void precision_line(CGC_TRACE_STATE* st, i4 indent, const char* name, i4 type, i4 prec) {
    if (is_decimal(type))
        outf(st, "%.*s%s: %d,%d\n", ind(indent), BLANKS, name, (prec >> 8) & 0xff, prec & 0xff);
    else
        outf(st, "%.*s%s: %d\n", ind(indent), BLANKS, name, prec);
}

bool char_type(i4 t) {
    return (t >= 20 && t <= 25) || t == 32 || t == 37 || t == 41 || t == 51;
}
bool long_type(i4 t) {
    return t == DB_LVCH_TYPE || t == DB_LBYTE_TYPE || t == DB_GEOM_TYPE || t == DB_POINT_TYPE ||
           t == DB_MPOINT_TYPE || t == DB_LINE_TYPE || t == DB_MLINE_TYPE || t == DB_POLY_TYPE ||
           t == DB_MPOLY_TYPE || t == DB_GEOMC_TYPE;
}
bool counted_type(i4 t) { return t == 21 || t == 24 || t == 37 || t == 41; }
bool date_type(i4 t) {
    return t == 3 || t == 4 || (t >= 6 && t <= 9) || t == 18 || t == 19 || t == 33 || t == 34;
}

// A value cannot go on past this buffer: stop tracing the message.
void value_lost(CGC_TRACE_STATE* st, Cursor& c) {
    outf(st, "-- %s --\n", NOT_ENOUGH);
    c.p += c.left;
    c.left = 0;
    c.stop = true;
    st->cgt_flags &= ~T_CONT;
}

// Print `n` characters of a character value in lines of the width.
void print_chars(CGC_TRACE_STATE* st, i4 prefix, i4 first_room, const char* p, i4 n, bool continued) {
    i4 width = st->cgt_width > MAX_WIDTH ? MAX_WIDTH : st->cgt_width;
    i4 room = continued ? width - prefix - 2 : first_room;
    if (room < 1) room = 1;
    i4 done = 0;
    bool first = !continued;
    while (done < n) {
        if (!first) outf(st, "%.*s", ind(prefix), BLANKS);
        char text[MAX_WIDTH * 4 + 1];
        i4 scanned = 0;
        i4 o = shown_chars(p + done, n - done < room ? n - done : room, text, MAX_WIDTH * 4, false,
                           &scanned);
        if (scanned == 0) scanned = 1, o = 0;
        text[o] = '\0';
        outf(st, "%s\n", text);
        done += scanned;
        room = width - prefix - 2;
        if (room < 1) room = 1;
        first = false;
    }
    if (n == 0 && !continued) out(st, 0, "\n");
}

// Segments of a long value after its 12-byte head, all within this body.
void print_segments(CGC_TRACE_STATE* st, i4 indent, Cursor& c, bool nullable) {
    out(st, 0, "\n");
    if (c.left < 12) return value_lost(st, c);
    c.p += 12;
    c.left -= 12;
    for (i4 seg = 1;; ++seg) {
        if (c.left < 4) return value_lost(st, c);
        i4 more = read_i4(c);
        if (more == 0) break;
        if (c.left < 2) return value_lost(st, c);
        u_i2 len;
        std::memcpy(&len, c.p, 2);
        c.p += 2;
        c.left -= 2;
        outf(st, "%.*ssegment[%d]: %d\n", ind(indent + 1), BLANKS, seg, len);
        if (c.left < len) return value_lost(st, c);
        c.p += len;
        c.left -= len;
    }
    if (nullable) {
        if (c.left < 1) return value_lost(st, c);
        ++c.p;
        --c.left;
    }
}

// Value bytes of the value described by st->cgt_value (db_length bytes
// still to come). A character value may go on in the next buffer.
void gtr_value(CGC_TRACE_STATE* st, i4 indent, const char* name, Cursor& c) {
    DB_VALUE_DESC& v = st->cgt_value;
    const bool continued = (st->cgt_flags & T_CONT) != 0;
    st->cgt_flags &= ~T_CONT;
    i4 prefix = ind(indent) + static_cast<i4>(std::strlen(name)) + 2;
    if (!continued) outf(st, "%.*s%s: ", ind(indent), BLANKS, name);
    const i4 len = v.db_length;
    if (len < 0) {
        outf(st, "invalid length = %ld!\n", static_cast<long>(len));
        c.p += c.left;
        c.left = 0;
        c.stop = true;
        return;
    }
    const bool nullable = v.db_datatype < 0;
    const i4 type = nullable ? -v.db_datatype : v.db_datatype;
    if (long_type(type)) {
        if (continued) return value_lost(st, c);
        return print_segments(st, indent, c, nullable);
    }
    if (nullable && len > 0 && len <= c.left && (c.p[len - 1] & 0x1) != 0) {
        out(st, 0, "NULL value skipped\n");
        c.p += len;
        c.left -= len;
        return;
    }
    const i4 data_len = nullable && len > 0 ? len - 1 : len;
    if (char_type(type)) {
        if (continued) {
            // The rest of the characters, then the null byte if any.
            i4 chars = data_len - st->cgt_seg_count;
            if (chars < 0) chars = 0;
            i4 here = chars < c.left ? chars : c.left;
            print_chars(st, prefix, 0, c.p, here, true);
            c.p += here;
            c.left -= here;
            if (here < chars || (nullable && c.left < 1)) {
                v.db_length = len;
                st->cgt_seg_count += here;
                st->cgt_flags |= T_CONT;
                return;
            }
            if (nullable) ++c.p, --c.left;
            return;
        }
        i4 width = st->cgt_width > MAX_WIDTH ? MAX_WIDTH : st->cgt_width;
        const char* p = c.p;
        i4 chars = data_len;
        i4 room = width - prefix - 2;
        if (counted_type(type)) {
            if (c.left < 2 || data_len < 2) return value_lost(st, c);
            u_i2 count;
            std::memcpy(&count, c.p, 2);
            char head[16];
            std::snprintf(head, sizeof head, "(%u) ", static_cast<unsigned>(count));
            out(st, 0, head);
            room -= static_cast<i4>(std::strlen(head));
            p += 2;
            c.p += 2;
            c.left -= 2;
            chars = data_len - 2;
            if (count < chars) chars = count;
        }
        i4 here = chars < c.left ? chars : c.left;
        print_chars(st, prefix, room, p, here, false);
        // Bytes of the value beyond what was printed: padding of a counted
        // value, the null byte.
        i4 whole = counted_type(type) ? data_len - 2 : data_len;
        if (here < chars || whole + (nullable ? 1 : 0) > c.left) {
            i4 rest_in_buf = c.left;
            st->cgt_seg_count = (counted_type(type) ? 2 : 0) + rest_in_buf;
            // Continue: printed characters are consumed; padding continues
            // as characters (blank or NUL shown as '.').
            c.p += rest_in_buf;
            c.left = 0;
            v.db_length = len;
            st->cgt_flags |= T_CONT;
            return;
        }
        c.p += whole + (nullable ? 1 : 0);
        c.left -= whole + (nullable ? 1 : 0);
        return;
    }
    if (continued || len > c.left) return value_lost(st, c);
    const char* p = c.p;
    c.p += len;
    c.left -= len;
    if (type == DB_MNY_TYPE) {
        if (data_len != 8) return (void)outf(st, "fltlen = %d!\n", data_len);
        double d;
        std::memcpy(&d, p, 8);
        outf(st, "%g\n", d);
    } else if (type == DB_DEC_TYPE) {
        i4 prec = (v.db_prec >> 8) & 0xff, scale = v.db_prec & 0xff;
        char text[128];
        i4 shown = 0;
        if (prec < 1 || prec > 39 || scale > prec || data_len != prec / 2 + 1 ||
            CVpka(p, prec, scale, '.', 60, scale, 0, text, &shown) != OK) {
            out(st, 0, "DECIMAL not traceable\n");
        } else {
            const char* t = text;
            while (*t == ' ') ++t;
            outf(st, "%s\n", t);
        }
    } else if (type == DB_INT_TYPE) {
        switch (data_len) {
        case 1: outf(st, "%d\n", static_cast<i1>(*p)); break;
        case 2: { i2 x; std::memcpy(&x, p, 2); outf(st, "%d\n", x); break; }
        case 4: { i4 x; std::memcpy(&x, p, 4); outf(st, "%d\n", x); break; }
        case 8: { i8 x; std::memcpy(&x, p, 8); outf(st, "%lld\n", static_cast<long long>(x)); break; }
        default: outf(st, "intlen = %d!\n", data_len);
        }
    } else if (type == DB_FLT_TYPE) {
        if (data_len == 4) {
            float f;
            std::memcpy(&f, p, 4);
            outf(st, "%g\n", static_cast<double>(f));
        } else if (data_len == 8) {
            double d;
            std::memcpy(&d, p, 8);
            outf(st, "%g\n", d);
        } else {
            outf(st, "fltlen = %d!\n", data_len);
        }
    } else if (date_type(type)) {
        out(st, 0, "DATE type not yet traced\n");
    } else if (type == DB_NCHR_TYPE || type == DB_NVCHR_TYPE) {
        out(st, 0, "NCHAR/NVARCHAR not yet traced\n");
    } else {
        out(st, 0, "Unknown data not traced\n");
    }
}

// A GCA_DATA_VALUE: head, then the value (which may continue).
void gtr_gcv(CGC_TRACE_STATE* st, i4 indent, const char* name, Cursor& c) {
    if (c.stop) return;
    if ((st->cgt_flags & T_CONT) == 0) {
        name_line(st, &indent, name);
        if (c.left < GCA_DV_HEAD) {
            short_body(st, indent, c);
            return;
        }
        i4 type = read_i4(c), prec = read_i4(c), len = read_i4(c);
        outf(st, "%.*sgca_type: %s\n", ind(indent), BLANKS, gtr_type(type).text);
        precision_line(st, indent, "gca_precision", type, prec);
        outf(st, "%.*sgca_l_value: %d\n", ind(indent), BLANKS, len);
        // Types outside i2 cannot be a datatype: print them as unknown.
        st->cgt_value.db_datatype =
            static_cast<i2>(type > 32767 || type < -32767 ? 0x7fff : type);
        st->cgt_value.db_prec = static_cast<i2>(prec);
        st->cgt_value.db_length = len;
        st->cgt_seg_count = 0;
    } else if (name != nullptr) {
        ++indent;
    }
    gtr_value(st, indent, "gca_value", c);
}

// Values numbered from the value counter, to the end of the body.
void gtr_values(CGC_TRACE_STATE* st, i4 indent, const char* fmt, Cursor& c, i4 count = -1) {
    for (i4 i = 0; (count < 0 || i < count) && !c.stop && (c.left > 0 || (st->cgt_flags & T_CONT));
         ++i) {
        char name[48];
        std::snprintf(name, sizeof name, fmt, st->cgt_value_count);
        bool was_cont = (st->cgt_flags & T_CONT) != 0;
        gtr_gcv(st, indent, was_cont ? nullptr : name, c);
        if (!(st->cgt_flags & T_CONT)) ++st->cgt_value_count;
        if (st->cgt_flags & T_CONT) break;
    }
}

void gtr_tdesc(CGC_TRACE_STATE* st, i4 indent, const char* name, Cursor& c) {
    name_line(st, &indent, name);
    i4 cols = 0;
    gtr_i4(st, indent, "gca_tsize", c);
    gtr_i4(st, indent, "gca_result_modifier", c, true);
    gtr_i4(st, indent, "gca_id_tdscr", c);
    if (!gtr_i4(st, indent, "gca_l_col_desc", c, false, &cols)) return;
    for (i4 i = 0; i < cols && !c.stop && c.left > 0; ++i) {
        outf(st, "%.*sgca_col_desc[%d]:\n", ind(indent), BLANKS, i);
        i4 in = indent + 1;
        outf(st, "%.*s%s:\n", ind(in), BLANKS, "gca_attdbv");
        // On the wire: data (i4), length (i4), datatype (i2), precision (i2).
        if (c.left < 12) return short_body(st, in + 1, c);
        i4 data, length;
        i2 type, prec;
        std::memcpy(&data, c.p, 4);
        std::memcpy(&length, c.p + 4, 4);
        std::memcpy(&type, c.p + 8, 2);
        std::memcpy(&prec, c.p + 10, 2);
        c.p += 12;
        c.left -= 12;
        outf(st, "%.*sdb_data: 0x0%x\n%.*sdb_length: %d\n", ind(in + 1), BLANKS,
             static_cast<unsigned>(data), ind(in + 1), BLANKS, length);
        outf(st, "%.*sdb_datatype: %s\n", ind(in + 1), BLANKS, gtr_type(type).text);
        precision_line(st, in + 1, "db_prec", type, prec);
        gtr_gname(st, in, nullptr, c, "gca_l_attname", "gca_attname");
    }
}

struct ParmName {
    i4 index;
    const char* name;
};
constexpr ParmName parm_names[] = {
    {GCA_EXCLUSIVE, "GCA_EXCLUSIVE"},     {GCA_VERSION, "GCA_VERSION"},
    {GCA_APPLICATION, "GCA_APPLICATION"}, {GCA_QLANGUAGE, "GCA_QLANGUAGE"},
    {GCA_CWIDTH, "GCA_CWIDTH"},           {GCA_TWIDTH, "GCA_TWIDTH"},
    {GCA_I1WIDTH, "GCA_I1WIDTH"},         {GCA_I2WIDTH, "GCA_I2WIDTH"},
    {GCA_I4WIDTH, "GCA_I4WIDTH"},         {GCA_F4WIDTH, "GCA_F4WIDTH"},
    {GCA_F4PRECISION, "GCA_F4PRECISION"}, {GCA_F8WIDTH, "GCA_F8WIDTH"},
    {GCA_F8PRECISION, "GCA_F8PRECISION"}, {GCA_NLANGUAGE, "GCA_NLANGUAGE"},
    {GCA_MPREC, "GCA_MPREC"},             {GCA_MLORT, "GCA_MLORT"},
    {GCA_DATE_FORMAT, "GCA_DATE_FORMAT"}, {GCA_TIMEZONE, "GCA_TIMEZONE"},
    {GCA_TIMEZONE_NAME, "GCA_TIMEZONE_NAME"}, {GCA_YEAR_CUTOFF, "GCA_YEAR_CUTOFF"},
    {GCA_SL_TYPE, "GCA_SL_TYPE"},         {GCA_DBNAME, "GCA_DBNAME"},
    {GCA_IDX_STRUCT, "GCA_IDX_STRUCT"},   {GCA_RES_STRUCT, "GCA_RES_STRUCT"},
    {GCA_EUSER, "GCA_EUSER"},             {GCA_MATHEX, "GCA_MATHEX"},
    {GCA_F4STYLE, "GCA_F4STYLE"},         {GCA_F8STYLE, "GCA_F8STYLE"},
    {GCA_MSIGN, "GCA_MSIGN"},             {GCA_DECIMAL, "GCA_DECIMAL"},
    {GCA_APLID, "GCA_APLID"},             {GCA_GRPID, "GCA_GRPID"},
    {GCA_DECFLOAT, "GCA_DECFLOAT"},       {GCA_RUPASS, "GCA_RUPASS"},
    {GCA_MISC_PARM, "GCA_MISC_PARM"},     {GCA_STRTRUNC, "GCA_STRTRUNC"},
    {GCA_DATE_ALIAS, "GCA_DATE_ALIAS"},   {GCA_XUPSYS, "GCA_XUPSYS"},
    {GCA_SUPSYS, "GCA_SUPSYS"},           {GCA_WAIT_LOCK, "GCA_WAIT_LOCK"},
    {GCA_CAN_PROMPT, "GCA_CAN_PROMPT"},   {GCA_GW_PARM, "GCA_GW_PARM"},
};

// A value whose bytes must not be printed (a password): skip it whole.
void skip_gcv(Cursor& c) {
    if (c.left < GCA_DV_HEAD) {
        c.p += c.left;
        c.left = 0;
        c.stop = true;
        return;
    }
    i4 len;
    std::memcpy(&len, c.p + 8, 4);
    c.p += GCA_DV_HEAD;
    c.left -= GCA_DV_HEAD;
    if (len < 0 || len > c.left) len = c.left;
    c.p += len;
    c.left -= len;
}

void body_session_parms(CGC_TRACE_STATE* st, Cursor& c) {
    out(st, 0, "GCA_SESSION_PARMS\n");
    i4 n = 0;
    if (!gtr_i4(st, 2, "gca_l_user_data", c, false, &n)) return;
    for (i4 i = 0; i < n && !c.stop && c.left > 0; ++i) {
        outf(st, "  gca_user_data[%d]:\n", i);
        if (c.left < 4) return short_body(st, 3, c);
        i4 index;
        std::memcpy(&index, c.p, 4);
        const char* pname = nullptr;
        for (const ParmName& pn : parm_names)
            if (pn.index == index) pname = pn.name;
        if (pname) {
            c.p += 4;
            c.left -= 4;
            outf(st, "   gca_p_index: %s\n", pname);
        } else {
            gtr_i4(st, 3, "gca_p_index", c);
        }
        if (index == GCA_APLID || index == GCA_RUPASS) {
            out(st, 0, "   gca_p_value: GCA_USER_DATA not traced\n");
            skip_gcv(c);
        } else {
            gtr_gcv(st, 3, "gca_p_value", c);
        }
    }
}

void body_error(CGC_TRACE_STATE* st, Cursor& c) {
    if (c.left == 0) return out(st, 0, "no GCA_ER_DATA\n");
    out(st, 0, "GCA_ER_DATA\n");
    i4 n = 0;
    if (!gtr_i4(st, 2, "gca_l_e_element", c, false, &n)) return;
    for (i4 i = 0; i < n && !c.stop && c.left > 0; ++i) {
        outf(st, "  gca_e_element[%d]:\n", i);
        if (st->cgt_protocol < 60) {
            gtr_i4(st, 3, "gca_id_error", c);
        } else if (take(c, 4)) {
            i4 code = read_i4(c);
            char state[6];
            ss_decode(state, code);
            outf(st, "%.*s%s: %.*s\n", 3, BLANKS, "gca_sqlstate", 5, state);
        } else {
            short_body(st, 3, c);
        }
        i4 parms = 0;
        gtr_i4(st, 3, "gca_id_server", c);
        gtr_i4(st, 3, "gca_server_type", c);
        gtr_i4(st, 3, "gca_severity", c, true);
        gtr_i4(st, 3, "gca_local_error", c);
        if (!gtr_i4(st, 3, "gca_l_error_parm", c, false, &parms)) return;
        st->cgt_value_count = 0;
        gtr_values(st, 3, "gca_error_parm[%d]", c, parms);
        st->cgt_flags &= ~T_CONT;   // collected: nothing continues
    }
}

void body_response(CGC_TRACE_STATE* st, Cursor& c) {
    out(st, 0, "GCA_RE_DATA\n");
    i4 w[14] = {};
    i4 n = c.left < 56 ? c.left : 56;
    std::memcpy(w, c.p, static_cast<size_t>(n));
    c.p += n;
    c.left -= n;
    outf(st, "%.*sgca_rid: %d\n%.*sgca_rqstatus: 0x0%x\n", 2, BLANKS, w[0], 2, BLANKS,
         static_cast<unsigned>(w[1]));
    outf(st, "%.*sgca_rowcount: %d\n%.*sgca_r[hi,lo]stamp: [%d, %d]\n", 2, BLANKS, w[2], 2, BLANKS,
         w[3], w[4]);
    outf(st, "%.*sgca_cost: %d\n%.*sgca_errd[0,1,4,5]: [%d, %d, %d, %d]\n", 2, BLANKS, w[5], 2,
         BLANKS, w[6], w[7], w[8], w[9]);
    outf(st, "%.*sgca_logkey[16]: [0x", 2, BLANKS);
    const auto* key = reinterpret_cast<const u_i1*>(&w[10]);
    for (i4 i = 0; i < 16; ++i) outf(st, "%02x", key[i]);
    out(st, 0, "]\n");
}

void proc_params(CGC_TRACE_STATE* st, Cursor& c) {
    while (!c.stop && (c.left > 0 || (st->cgt_flags & T_CONT))) {
        if (st->cgt_flags & T_CONT) {
            gtr_gcv(st, 3, nullptr, c);
            if (st->cgt_flags & T_CONT) break;   // still waits for the next buffer
            ++st->cgt_value_count;
            continue;
        }
        outf(st, "  gca_param[%d]:\n", st->cgt_value_count);
        gtr_gname(st, 3, "gca_parname", c);
        gtr_i4(st, 3, "gca_parm_mask", c, true);
        gtr_gcv(st, 3, "gca_parvalue", c);
        if (!(st->cgt_flags & T_CONT)) ++st->cgt_value_count;
        // A value still continued waits for the next buffer: going round
        // again with nothing left would never end.
        if (st->cgt_flags & T_CONT) break;
    }
}

void body_xa(CGC_TRACE_STATE* st, Cursor& c) {
    out(st, 0, "GCA_XA_DIS_TRAN_ID\n");
    outf(st, "%.*s%s:\n", 2, BLANKS, "gca_xa_dis_tran_id");
    if (c.left < 160) return short_body(st, 3, c);
    c.p += 12;
    c.left -= 12;
    i4 gl = 0, bl = 0;
    gtr_i4(st, 3, "gca_xa_dis_tran_id.XA.formatID", c);
    gtr_i4(st, 3, "gca_xa_dis_tran_id.XA.gtrid_length", c, false, &gl);
    gtr_i4(st, 3, "gca_xa_dis_tran_id.XA.bqual_length", c, false, &bl);
    const i8 limit = static_cast<i8>(gl) + bl + 3;
    const char* data = c.p;
    for (i4 off = 0; off < 128 && off < limit; off += 4) {
        u_i4 word;
        std::memcpy(&word, data + off, 4);
        outf(st, "%.*s%s: 0x0%x\n", 3, BLANKS, "gca_xa_dis_tran_id.XA.data",
             static_cast<unsigned>(word));
    }
    c.p += 128;
    c.left -= 128;
    gtr_i4(st, 3, "gca_xa_dis_tran_id.XA.branch_seqnum", c);
    gtr_i4(st, 3, "gca_xa_dis_tran_id.XA.branch_flag", c);
}

void body_copy_map(CGC_TRACE_STATE* st, Cursor& c) {
    out(st, 0, "GCA_CP_MAP\n");
    gtr_i4(st, 2, "gca_status_cp", c);
    gtr_i4(st, 2, "gca_direction_cp", c);
    gtr_i4(st, 2, "gca_maxerrs_cp", c);
    gtr_gname(st, 2, nullptr, c, "gca_l_fname_cp", "gca_fname_cp");
    gtr_gname(st, 2, nullptr, c, "gca_l_logname_cp", "gca_logname_cp");
    gtr_tdesc(st, 2, "gca_tup_desc_cp", c);
    i4 rows = 0;
    if (!gtr_i4(st, 2, "gca_l_row_desc_cp", c, false, &rows)) return;
    const bool wide = st->cgt_protocol > 49;
    for (i4 i = 0; i < rows && !c.stop && c.left > 0; ++i) {
        outf(st, "%.*sgca_row_desc_cp[%d]:\n", 2, BLANKS, i);
        gtr_name(st, 3, "gca_domname_cp", c, 64);
        gtr_i4(st, 3, "gca_type_cp", c);
        if (wide) gtr_i4(st, 3, "gca_precision_cp", c);
        gtr_i4(st, 3, "gca_length_cp", c);
        gtr_i4(st, 3, "gca_user_delim_cp", c);
        gtr_gname(st, 3, nullptr, c, "gca_l_delim_cp", "gca_delim_cp");
        gtr_i4(st, 3, "gca_tupmap_cp", c);
        gtr_i4(st, 3, "gca_cvid_cp", c);
        if (wide) gtr_i4(st, 3, "gca_cvprec_cp", c);
        gtr_i4(st, 3, "gca_cvlen_cp", c);
        gtr_i4(st, 3, "gca_withnull_cp", c);
        i4 nl = 0;
        if (!wide) {
            if (!gtr_i4(st, 3, "gca_nullen_cp", c, false, &nl)) return;
            if (nl > 0) {
                if (nl > c.left) return short_body(st, 3, c);
                gtr_name(st, 3, "gca_nuldata_cp", c, nl);
            }
        } else {
            if (!gtr_i4(st, 3, "gca_l_nullvalue_cp", c, false, &nl)) return;
            if (nl != 0) {
                gtr_gcv(st, 3, "gca_nullvalue_cp", c);
                st->cgt_flags &= ~T_CONT;
            }
        }
    }
}

}  // namespace

GTR_TYPE_NAME gtr_type(i4 type) {
    struct Name {
        i4 id;
        const char* name;
    };
    static constexpr Name names[] = {
        {3, "DB_DTE_TYPE"},   {4, "DB_ADTE_TYPE"},  {5, "DB_MNY_TYPE"},   {6, "DB_TMWO_TYPE"},
        {7, "DB_TMW_TYPE"},   {8, "DB_TME_TYPE"},   {9, "DB_TSWO_TYPE"},  {10, "DB_DEC_TYPE"},
        {16, "DB_LBIT_TYPE"}, {18, "DB_TSW_TYPE"},  {19, "DB_TSTMP_TYPE"}, {20, "DB_CHA_TYPE"},
        {21, "DB_VCH_TYPE"},  {22, "DB_LVCH_TYPE"}, {23, "DB_BYTE_TYPE"}, {24, "DB_VBYTE_TYPE"},
        {25, "DB_LBYTE_TYPE"}, {26, "DB_NCHR_TYPE"}, {27, "DB_NVCHR_TYPE"}, {30, "DB_INT_TYPE"},
        {31, "DB_FLT_TYPE"},  {32, "DB_CHR_TYPE"},  {33, "DB_INYM_TYPE"}, {34, "DB_INDS_TYPE"},
        {37, "DB_TXT_TYPE"},  {38, "DB_BOO_TYPE"},  {41, "DB_LTXT_TYPE"}, {43, "DB_DMY_TYPE"},
        {44, "DB_DBV_TYPE"},  {51, "DB_QTXT_TYPE"}, {56, "DB_GEOM_TYPE"}, {57, "DB_POINT_TYPE"},
        {58, "DB_MPOINT_TYPE"}, {59, "DB_LINE_TYPE"}, {61, "DB_MLINE_TYPE"}, {62, "DB_POLY_TYPE"},
        {63, "DB_MPOLY_TYPE"}, {65, "DB_GEOMC_TYPE"},
    };
    GTR_TYPE_NAME r{};
    const i8 abs = type < 0 ? -static_cast<i8>(type) : type;
    const char* name = "DB_unknown_TYPE";
    for (const Name& n : names)
        if (n.id == abs) name = n.name;
    std::snprintf(r.text, sizeof r.text, "%d : %s%s", type, type < 0 ? "nullable " : "", name);
    return r;
}

void QZcgct1_set_trace(CGC_ASSOC_BLOCK* cgc, i4 width, MU_LOCK* sem, CGC_TRACE_OUTPUT output) {
    CGC_TRACE_STATE* st = &cgc->cgc_trace;
    st->cgt_protocol = cgc->cgc_protocol;
    st->cgt_sem = sem;
    st->cgt_output = output;
    st->cgt_width = width < 80 ? 80 : width;
    st->cgt_flags = 0;
    st->cgt_cont_length = 0;
    st->cgt_value_count = 0;
}

void QZcgct3_trace_data(CGC_TRACE_STATE* st, CGC_TRACE_EVENT* ev, const char* data, i4 length) {
    Cursor c{data, length < 0 ? 0 : length, false};
    const i4 type = ev->cte_msg_type;
    const bool first = (st->cgt_flags & T_HEAD) == 0;
    if (first) out(st, 0, " gca_data_area: ");
    switch (type) {
    case 2: body_session_parms(st, c); break;
    case 4: case 5: case 28: body_error(st, c); break;
    case 6: case 7: case 9:
        if (type != 9 && c.left == 0) {
            out(st, 0, "no GCA_TX_DATA\n");
            break;
        }
        out(st, 0, "GCA_TX_DATA\n");
        gtr_id(st, 2, "gca_tx_id", c);
        gtr_i4(st, 2, "gca_tx_type", c);
        break;
    case 10: case 11: case 27: case 31: body_response(st, c); break;
    case 13: case 14: case 36: case 37:
        if (first) {
            out(st, 0, "GCA_Q_DATA\n");
            gtr_i4(st, 2, "gca_language_id", c);
            gtr_i4(st, 2, "gca_query_modifier", c, true);
        }
        gtr_values(st, 2, "gca_qdata[%d]", c);
        break;
    case 15:
        out(st, 0, "GCA_IV_DATA\n");
        gtr_id(st, 2, "gca_qid", c);
        gtr_values(st, 2, "gca_qparm[%d]", c);
        break;
    case 16: case 18: case 20:
        out(st, 0, "GCA_ID\n");
        gtr_id(st, 2, nullptr, c);
        break;
    case 17:
        out(st, 0, "GCA_DL_DATA\n");
        gtr_id(st, 2, "gca_cursor_id", c);
        gtr_gname(st, 2, "gca_table_name", c);
        break;
    case 19: case 33:
        out(st, 0, "GCA_AT_DATA\n");
        gtr_i4(st, 2, "gca_itype", c);
        break;
    case 21:
        out(st, 0, "GCA_TD_DATA\n");
        gtr_tdesc(st, 2, nullptr, c);
        break;
    case 22: case 25:
        out(st, 0, "GCA_TU_DATA not traced\n");
        c.p += c.left;
        c.left = 0;
        break;
    case 23: case 24: case 41: case 42: body_copy_map(st, c); break;
    case 26: case 32:
        out(st, 0, "GCA_AK_DATA\n");
        gtr_i4(st, 2, "gca_ak_data", c);
        break;
    case 29:
        out(st, 0, "GCA_TR_DATA not traced\n");
        c.p += c.left;
        c.left = 0;
        break;
    case 38: case 45: case 50:
        if (first) {
            out(st, 0, type == 38 ? "GCA_IP_DATA\n" : type == 45 ? "GCA1_IP_DATA\n" : "GCA2_IP_DATA\n");
            if (type == 50) {
                gtr_gname(st, 2, "gca_proc_name", c);
                gtr_gname(st, 2, "gca_owner_name", c);
            } else {
                gtr_id(st, 2, "gca_procid", c);
                if (type == 45) gtr_gname(st, 2, "gca_owner_name", c);
            }
            gtr_i4(st, 2, "gca_proc_mask", c, true);
        }
        proc_params(st, c);
        break;
    case 39:
        out(st, 0, "GCA_RP_DATA\n");
        gtr_id(st, 2, "gca_procid", c);
        gtr_i4(st, 2, "gca_retstat", c);
        break;
    case 40: {
        out(st, 0, "GCA_EV_DATA\n");
        gtr_gname(st, 2, "gca_evname", c);
        gtr_gname(st, 2, "gca_evowner", c);
        gtr_gname(st, 2, "gca_evdb", c);
        gtr_gcv(st, 2, "gca_evtime", c);
        st->cgt_flags &= ~T_CONT;
        i4 n = 0;
        if (gtr_i4(st, 2, "gca_l_evvalue", c, false, &n)) gtr_values(st, 2, "gca_evvalue[%d]", c, n);
        break;
    }
    case 43:
        out(st, 0, "GCA1_DL_DATA\n");
        gtr_id(st, 2, "gca_cursor_id", c);
        gtr_gname(st, 2, "gca_owner_name", c);
        gtr_gname(st, 2, "gca_table_name", c);
        break;
    case 44: body_xa(st, c); break;
    case 46: {
        out(st, 0, "GCA_PROMPT_DATA\n");
        i4 n = 0;
        gtr_i4(st, 2, "gca_prflags", c);
        gtr_i4(st, 2, "gca_prtimeout", c);
        gtr_i4(st, 2, "gca_prmaxlen", c);
        if (gtr_i4(st, 2, "gca_l_prmesg", c, false, &n)) gtr_values(st, 2, "gca_prmesg[%d]", c, n);
        break;
    }
    case 47: {
        out(st, 0, "GCA_PRREPLY_DATA\n");
        i4 flags = 0, n = 0;
        gtr_i4(st, 2, "gca_prflags", c, false, &flags);
        if (!gtr_i4(st, 2, "gca_l_prvalue", c, false, &n)) break;
        if (flags & 0x2) {
            // A reply typed without echo is a secret: none of it is shown.
            out(st, 0, "   NOECHO REPLY not traced.\n");
            c.p += c.left;
            c.left = 0;
        } else {
            gtr_values(st, 2, "gca_prvalue[%d]", c, n);
        }
        break;
    }
    case 48: case 49:
        out(st, 0, type == 48 ? "GCA1_FT_DATA\n" : "GCA2_FT_DATA\n");
        gtr_id(st, 2, "gca_cursor_id", c);
        gtr_i4(st, 2, "gca_rowcount", c);
        if (type == 49) {
            gtr_i4(st, 2, "gca_anchor", c);
            gtr_i4(st, 2, "gca_offset", c);
        }
        break;
    case 3: case 8: case 12: case 30: case 34: case 35: out(st, 0, "no data for message\n"); break;
    default: out(st, 0, "unknown message format\n"); break;
    }
    // A collected body ends here: a value cannot go on.
    const bool streamed = type == 13 || type == 14 || type == 36 || type == 37 || type == 15 ||
                          type == 38 || type == 45 || type == 50;
    if (!streamed) st->cgt_flags &= ~T_CONT;
    if (c.left > 0) outf(st, " -- %d data bytes left --\n", c.left);
}

namespace {

bool traced_alone(i4 type) {
    return type == GCA_QUERY || type == GCA_TUPLES || type == GCA_CDATA || type == GCA_TRACE ||
           type == 38 || type == 45 || type == 50;
}
bool multi_head(i4 type) { return type == GCA_QUERY || type == 38 || type == 45 || type == 50; }

void drop_collection(CGC_TRACE_STATE* st) { st->cgt_cont_length = 0; }

}  // namespace

void QZcgct2_gen_trace(CGC_TRACE_STATE* st, CGC_TRACE_EVENT* ev) {
    if (st->cgt_output == nullptr) return;
    MU_LOCK* const sem = st->cgt_sem;
    // Held across the writes: not left held by a cancel.
    if (sem && PClock(sem) != OK) return;
    const i4 type = ev->cte_msg_type;
    const bool eod = ev->cte_end_of_data != 0;
    i4 length = ev->cte_length < 0 ? 0 : ev->cte_length;
    if (ev->cte_data == nullptr) length = 0;
    char scratch[32], scratch2[32];
    auto finish = [&] {
        if (sem) PCunlock(sem);
    };
    if (type == GCA_ATTENTION) st->cgt_flags &= ~(T_HEAD | T_CONT);
    if ((st->cgt_flags & T_HEAD) == 0) {
        outf(st, "GCA Service: %s\n", ev->cte_kind == 8 ? "GCA_SEND" : "GCA_RECEIVE");
        outf(st, " gca_association_id: %d\n", ev->cte_assoc_id);
        outf(st, " gca_message_type: %s\n", QZcc2_util_type_name(type, scratch));
        outf(st, " gca_data_length: %d\n", ev->cte_length);
        outf(st, " gca_end_of_data: %s\n", eod ? "TRUE" : "FALSE");
    }
    if (st->cgt_flags & T_OFF) {
        if (eod) {
            drop_collection(st);
            out(st, 1, END_UNTRACED);
            st->cgt_flags &= ~(T_OFF | T_HEAD | T_CONT);
        } else {
            out(st, 1, TURNED_OFF);
        }
        return finish();
    }
    if (st->cgt_cont_length > 0 && st->cgt_msg_type != type) {
        outf(st, "-- Message %s interrupted with %s; not traced --\n",
             QZcc2_util_type_name(st->cgt_msg_type, scratch2), QZcc2_util_type_name(type, scratch));
        drop_collection(st);
    }
    st->cgt_msg_type = type;

    const char* data = ev->cte_data;
    if (length == 1 && data[0] == '\0') length = 0;
    if ((eod && st->cgt_cont_length == 0) || traced_alone(type)) {
        if ((st->cgt_flags & T_HEAD) == 0) st->cgt_value_count = 0;
    } else {
        const i8 need = static_cast<i8>(st->cgt_cont_length) + length;
        if (need > st->cgt_cont_size) {
            const i8 size = static_cast<i8>(st->cgt_cont_size) + 2 * static_cast<i8>(length);
            char* grown = nullptr;
            if (size > CONT_LIMIT) {
                out(st, 0, "-- Continuation buffer is too large --\n");
            } else {
                grown = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(size), 0, nullptr));
                if (grown == nullptr) out(st, 0, "-- Error allocating continuation buffer --\n");
            }
            if (grown == nullptr) {
                drop_collection(st);
                if (eod) {
                    out(st, 1, END_UNTRACED);
                } else {
                    out(st, 1, TURNED_OFF);
                    st->cgt_flags |= T_OFF;
                }
                return finish();
            }
            if (st->cgt_cont_length > 0)
                std::memcpy(grown, st->cgt_cont_buf, static_cast<size_t>(st->cgt_cont_length));
            if (st->cgt_cont_buf) MEfree(st->cgt_cont_buf);
            st->cgt_cont_buf = grown;
            st->cgt_cont_size = static_cast<i4>(size);
        }
        if (length > 0) std::memcpy(st->cgt_cont_buf + st->cgt_cont_length, data, static_cast<size_t>(length));
        st->cgt_cont_length += length;
        if (!eod) {
            out(st, 1, "-- Tracing delayed until End of Message --\n");
            return finish();
        }
        st->cgt_value_count = 0;
        data = st->cgt_cont_buf;
        length = st->cgt_cont_length;
    }
    QZcgct3_trace_data(st, ev, data, length);
    if (!eod && multi_head(type)) {
        st->cgt_flags |= T_HEAD;
        return finish();
    }
    st->cgt_flags &= ~(T_HEAD | T_CONT);
    drop_collection(st);
    out(st, 1, END_LINE);
    finish();
}

i4 QZcgct_trace_fuzz(const u_i1* data, size_t size, CGC_TRACE_OUTPUT output) {
    // Input: a little script of buffers. Each buffer: kind byte (even send,
    // odd receive), type byte, end-of-data byte, u16 length, then bytes.
    CGC_ASSOC_BLOCK block{};
    block.cgc_protocol = size > 0 ? 40 + data[0] % 40 : 68;
    QZcgct1_set_trace(&block, 80, nullptr, output);
    size_t at = size > 0 ? 1 : 0;
    i4 buffers = 0;
    while (size - at >= 5) {
        const u_i1* h = data + at;
        u_i4 len = static_cast<u_i4>(h[3]) | static_cast<u_i4>(h[4]) << 8;
        at += 5;
        if (len > size - at) len = static_cast<u_i4>(size - at);
        // The buffer is copied so reading past it is a finding.
        char* copy = static_cast<char*>(QZMEreqmem(0, len ? len : 1, 0, nullptr));
        if (copy == nullptr) break;
        if (len) std::memcpy(copy, data + at, len);
        CGC_TRACE_EVENT ev{(h[0] & 1) ? 9 : 8, 1, h[1] % 56, static_cast<i4>(len), copy, nullptr,
                           h[2] & 1};
        QZcgct2_gen_trace(&block.cgc_trace, &ev);
        MEfree(copy);
        at += len;
        ++buffers;
    }
    if (block.cgc_trace.cgt_cont_buf) MEfree(block.cgc_trace.cgt_cont_buf);
    return buffers;
}
