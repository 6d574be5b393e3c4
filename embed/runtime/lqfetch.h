// The column read of a row in its usual case, in line in the entry points
// that read columns (QZgetdata, QZgetdomio, QZcsGetio): a column whose
// values took one road into a host variable keeps a route (LQ_ROUTE_*) for
// that variable, and a later value that lies whole in the piece at hand
// goes that way without the general road (lq_getdata_general in lqstmt.cpp).
#pragma once

#include <cstring>

#include "cl/hdr/cv.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"

// The route of a column whose value of compression kind `kind` just went
// straight into the host variable (`direct`), or was converted by `plan`:
// one that stores every later non-NULL value of the column exactly as that
// road stores it, or LQ_ROUTE_NONE. The host type fits in an i1.
inline u_i1 lq_route_of(const DB_VALUE_DESC& col, i4 kind, bool direct, u_i1 plan, const ADH_HOST_VALUE* host) {
    const i2 ht = host->adh_type;
    const i2 vt = col.db_datatype < 0 ? static_cast<i2>(-col.db_datatype) : col.db_datatype;
    const bool counted = vt == DB_VCH_TYPE || vt == DB_VBYTE_TYPE || vt == DB_TXT_TYPE || vt == DB_LTXT_TYPE;
    if (direct) {
        // Straight reads of a compressed value, into a descriptor or into
        // an nchar variable take the general road.
        if (kind != CGC_CVAR_NONE || ht == ADH_DBV || ht == 26) return LQ_ROUTE_NONE;
        if (ht == DB_CHR_TYPE) return LQ_ROUTE_COPY_CSTR;
        return adh_count_leads(vt) ? LQ_ROUTE_COPY_COUNTED : LQ_ROUTE_COPY;
    }
    const i4 vlen = col.db_length - (col.db_datatype < 0 ? 1 : 0);
    switch (plan) {
    case ADH_PLAN_DEC_FLT8:
        return kind == CGC_CVAR_NONE ? LQ_ROUTE_DEC_FLT8 : LQ_ROUTE_NONE;
    case ADH_PLAN_NUMBER:
        if (host->adh_len != 8 || kind != CGC_CVAR_NONE) return LQ_ROUTE_NONE;
        if (vt == DB_INT_TYPE && (vlen == 1 || vlen == 2 || vlen == 4 || vlen == 8))
            return ht == DB_FLT_TYPE ? LQ_ROUTE_NUM_FLT8 : LQ_ROUTE_INT_INT8;
        if (vt == DB_FLT_TYPE && ht == DB_FLT_TYPE && (vlen == 4 || vlen == 8)) return LQ_ROUTE_NUM_FLT8;
        return LQ_ROUTE_NONE;
    case ADH_PLAN_TEXT:
        if (ht != DB_CHR_TYPE) return LQ_ROUTE_NONE;
        if (counted) return LQ_ROUTE_VTEXT_CSTR;
        // Fixed text takes its whole width, which must fit.
        if (kind == CGC_CVAR_NONE && (vt == DB_CHA_TYPE || vt == DB_CHR_TYPE || vt == DB_BYTE_TYPE) &&
            (host->adh_len == 0 || host->adh_len >= vlen))
            return LQ_ROUTE_TEXT_CSTR;
        return LQ_ROUTE_NONE;
    default:
        return LQ_ROUTE_NONE;
    }
}

// Values taking more bytes of the row than this go the general road, which
// copies them with memcpy: the routes copy in line and call nothing.
inline constexpr i4 LQ_ROUTE_COPY_MAX = 256;

// memcpy of a value's `n` (at most LQ_ROUTE_COPY_MAX) bytes into its
// variable, in line: in words, the last one overlapping the one before.
[[gnu::always_inline]] inline void lq_copy(char* dest, const char* src, i4 n) {
    if (n >= 8) {
        u_i8 w;
        for (i4 i = 0; i < n - 8; i += 8) {
            std::memcpy(&w, src + i, 8);
            std::memcpy(dest + i, &w, 8);
        }
        std::memcpy(&w, src + n - 8, 8);
        std::memcpy(dest + n - 8, &w, 8);
    } else if (n >= 4) {
        u_i4 a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dest, &a, 4);
        std::memcpy(dest + n - 4, &b, 4);
    } else {
        for (i4 i = 0; i < n; ++i) dest[i] = src[i];
    }
}

// Ends `n` bytes of text in a C string variable of `size` bytes (0: the
// text's own length) as adh_charend ends them, by the padding switch.
[[gnu::always_inline]] inline void lq_cstring_end(const LQ_SESSION_BLOCK* ses, char* dest, i4 n, i4 size) {
    if (n < size && ses->ses_adh.pad_cstrings) {
        std::memset(dest + n, ' ', static_cast<size_t>(size - n));
        n = size;
    }
    dest[n] = '\0';
}

// One value of a column by its route `Route` (the host variable is the one
// the route was chosen for: `dest`, `ind`, declared length `hlen`), when
// it lies whole in the piece at hand. Stores it as lq_getdata_general would and
// returns true; false, with nothing read or stored, for any other case (a
// NULL, a value the route does not take, or one not sound), which
// lq_getdata_general then takes. `Kind` is the column's compression kind (its
// rc_kind): only counted text is read compressed, every other route's
// values are read whole (lq_route_of); a compressed kind is negative for a
// nullable type and only then.
template <u_i1 Route, i4 Kind = CGC_CVAR_NONE>
[[gnu::always_inline]] inline bool lq_route_value(LQ_SESSION_BLOCK* ses, const LQ_ROW_COLUMN* column, char* dest,
                                                  i2* ind, u_i2 hlen) {
    static_assert(Kind == CGC_CVAR_NONE || Route == LQ_ROUTE_VTEXT_CSTR);
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    CGC_PIECE p;
    if (cgc == nullptr || !QZcgc_piece_at_hand(cgc, GCA_TUPLES, &p) || p.avail < 2) return false;
    const DB_VALUE_DESC& col = column->rc_value;
    const i4 want = Kind != CGC_CVAR_NONE ? QZcgc_find_cvar_len(p.at, Kind) : col.db_length;
    if (want <= 0 || want > p.avail || want > col.db_length || want > LQ_ROUTE_COPY_MAX) return false;
    const auto* src = reinterpret_cast<const u_i1*>(p.at);
    const bool nullable = Kind != CGC_CVAR_NONE ? Kind < 0 : col.db_datatype < 0;
    // The value's bytes without the null byte of a nullable type; a NULL
    // takes the general road, except on the routes that copy it as it is.
    const i4 vlen = want - (nullable ? 1 : 0);
    if constexpr (Route >= LQ_ROUTE_INT_INT8)
        if (nullable && (src[vlen] & 1) != 0) return false;
    if constexpr (Route == LQ_ROUTE_COPY_COUNTED) {
        const DB_VALUE_DESC value{const_cast<char*>(p.at), want, col.db_datatype, col.db_prec, col.db_collation};
        if (!adh_value_sound(&value)) return false;
        lq_copy(dest, p.at, want);
    } else if constexpr (Route == LQ_ROUTE_COPY) {
        lq_copy(dest, p.at, want);
    } else if constexpr (Route == LQ_ROUTE_COPY_CSTR) {
        lq_copy(dest, p.at, want);
        lq_cstring_end(ses, dest, want, hlen != 0 ? hlen : want);
    } else if constexpr (Route == LQ_ROUTE_INT_INT8 || Route == LQ_ROUTE_NUM_FLT8) {
        // The value's own integer or float, by its width (the route was
        // chosen for these widths only).
        // (An integer route's values are integers.)
        const bool flt =
            Route == LQ_ROUTE_NUM_FLT8 && (col.db_datatype == DB_FLT_TYPE || col.db_datatype == -DB_FLT_TYPE);
        i8 i = 0;
        f8 f = 0;
        if (!adh_number_of(src, vlen, flt, &i, &f)) return false;
        if constexpr (Route == LQ_ROUTE_INT_INT8) {
            std::memcpy(dest, &i, 8);
        } else {
            if (!flt) f = static_cast<f8>(i);
            std::memcpy(dest, &f, 8);
        }
        ses->ses_adfcb->scb_error.err_id = 0;
    } else if constexpr (Route == LQ_ROUTE_DEC_FLT8) {
        f8 d;
        if (!CVpkf_small(src, (col.db_prec >> 8) & 0xFF, col.db_prec & 0xFF, &d)) return false;
        std::memcpy(dest, &d, sizeof d);
        ses->ses_adfcb->scb_error.err_id = 0;
    } else {
        static_assert(Route == LQ_ROUTE_TEXT_CSTR || Route == LQ_ROUTE_VTEXT_CSTR);
        i4 n = vlen;
        if constexpr (Route == LQ_ROUTE_VTEXT_CSTR) {
            u_i2 count;
            std::memcpy(&count, src, 2);
            if (vlen < 2 || count > vlen - 2) return false;   // not sound
            n = count;
            src += 2;
        }
        const i4 room = hlen != 0 ? hlen : n;
        if (n > room) return false;
        lq_copy(dest, reinterpret_cast<const char*>(src), n);
        lq_cstring_end(ses, dest, n, room);
        ses->ses_adfcb->scb_error.err_id = 0;
    }
    if (ind != nullptr) *ind = 0;
    *p.offset += want;
    return true;
}

// The usual column of a row read before: the host variable is the one the
// column's route was chosen for, and the value lies whole in the piece at
// hand. Stores it as lq_getdata_general would and returns true; false, with
// nothing read or stored, for any other case, which lq_getdata_general then takes.
[[gnu::always_inline]] inline bool lq_fetch_fast(LQ_SESSION_BLOCK* ses, const LQ_ROW_COLUMN* column,
                                                 const ADH_HOST_VALUE* host) {
    if (column->rc_host_type != host->adh_type || column->rc_host_len != host->adh_len || host->adh_data == nullptr)
        return false;
    char* dest = static_cast<char*>(host->adh_data);
    i2* ind = host->adh_ind;
    const u_i2 hlen = host->adh_len;
    switch (column->rc_route) {
    case LQ_ROUTE_COPY: return lq_route_value<LQ_ROUTE_COPY>(ses, column, dest, ind, hlen);
    case LQ_ROUTE_COPY_COUNTED: return lq_route_value<LQ_ROUTE_COPY_COUNTED>(ses, column, dest, ind, hlen);
    case LQ_ROUTE_COPY_CSTR: return lq_route_value<LQ_ROUTE_COPY_CSTR>(ses, column, dest, ind, hlen);
    case LQ_ROUTE_INT_INT8: return lq_route_value<LQ_ROUTE_INT_INT8>(ses, column, dest, ind, hlen);
    case LQ_ROUTE_NUM_FLT8: return lq_route_value<LQ_ROUTE_NUM_FLT8>(ses, column, dest, ind, hlen);
    case LQ_ROUTE_DEC_FLT8: return lq_route_value<LQ_ROUTE_DEC_FLT8>(ses, column, dest, ind, hlen);
    case LQ_ROUTE_TEXT_CSTR: return lq_route_value<LQ_ROUTE_TEXT_CSTR>(ses, column, dest, ind, hlen);
    case LQ_ROUTE_VTEXT_CSTR:
        switch (column->rc_kind) {
        case CGC_CVAR_NONE: return lq_route_value<LQ_ROUTE_VTEXT_CSTR>(ses, column, dest, ind, hlen);
        case CGC_CVAR_CHAR: return lq_route_value<LQ_ROUTE_VTEXT_CSTR, CGC_CVAR_CHAR>(ses, column, dest, ind, hlen);
        case -CGC_CVAR_CHAR:
            return lq_route_value<LQ_ROUTE_VTEXT_CSTR, -CGC_CVAR_CHAR>(ses, column, dest, ind, hlen);
        default: return false;
        }
    default: return false;
    }
}
