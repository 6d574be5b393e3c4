// The column read of a row in its usual case, in line in the entry points
// that read columns (QZgetdata, QZgetdomio, QZcsGetio).
#pragma once

#include <cstring>

#include "embed/hdr/adh.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"

// The usual column of a row read before: the host variable is the one its
// conversion was kept for, or that its values went straight into, and the
// value lies whole in the piece at hand. Stores it as lq_getdata would and
// returns true; false, with nothing read or stored, for any other case (a
// NULL, a value that needs more than the kept conversion's common case, or
// one not sound), which lq_getdata then takes.
[[gnu::always_inline]] inline bool lq_fetch_fast(LQ_SESSION_BLOCK* ses, const LQ_ROW_COLUMN* column,
                                                 const ADH_HOST_VALUE* host) {
    const i4 htype = host->adh_type;
    if (column->rc_host_type != htype || column->rc_host_len != host->adh_len) return false;
    const u_i1 plan = column->rc_plan;
    const bool direct = column->rc_direct != 0;
    if ((plan < ADH_PLAN_NUMBER && !direct) || host->adh_data == nullptr) return false;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    CGC_PIECE p;
    if (cgc == nullptr || !QZcgc_piece_at_hand(cgc, GCA_TUPLES, &p) || p.avail < 2) return false;
    const DB_VALUE_DESC& col = column->rc_value;
    const i4 kind = column->rc_kind;
    const i4 want = kind != CGC_CVAR_NONE ? QZcgc_find_cvar_len(p.at, kind) : col.db_length;
    if (want <= 0 || want > p.avail || want > col.db_length) return false;
    const DB_VALUE_DESC value{const_cast<char*>(p.at), want, col.db_datatype, col.db_prec, col.db_collation};
    if (!adh_value_sound(&value)) return false;
    if (direct) {
        char* dest = static_cast<char*>(host->adh_data);
        std::memcpy(dest, p.at, static_cast<size_t>(want));
        if (htype == DB_CHR_TYPE) {
            // As adh_charend ends it, by the session's padding switch.
            i4 end = want;
            const i4 size = host->adh_len != 0 ? host->adh_len : want;
            if (end < size && ses->ses_adh.pad_cstrings) {
                std::memset(dest + end, ' ', static_cast<size_t>(size - end));
                end = size;
            }
            dest[end] = '\0';
        }
        if (host->adh_ind != nullptr) *host->adh_ind = 0;
    } else if (!adh_fetch_kept(ses->ses_adfcb, plan, &value, host, &ses->ses_adh)) {
        return false;
    }
    *p.offset += want;
    return true;
}

