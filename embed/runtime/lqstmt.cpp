// Statement core: the life of one statement on the current session's
// association (start, send, read the row descriptor and the rows, end at
// the server's response), breaking off a running query, and transactions.
//
// Row descriptor as it arrives in GCA_TDESCR (GCA_TD_DATA, read field by
// field in the client's byte order):
//
//   i32 gca_tsize            bytes of one row
//   i32 gca_result_modifier  0x1 names follow, 0x4, 0x10 compressed varying
//   i32 gca_id_tdscr         descriptor id
//   i32 gca_l_col_desc       column count (0..4096)
//   per column:
//     i32 db_data (ignored)  i32 db_length  i16 db_datatype  i16 db_prec
//     i32 gca_l_attname      then that many name bytes
//
// The layout built from it (LQ_ROW_LAYOUT) is drawn in embed/hdr/lq.h.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "common/hdr/adc.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"
#include "embed/runtime/lqend.h"
#include "embed/runtime/lqfetch.h"

namespace {

constexpr i4 LQ_WORK_BUFFER = 32008;

void lq_num(char* buf, size_t size, i4 n) { std::snprintf(buf, size, "%d", n); }

}  // namespace

bool lq_column_sound(ADF_SESSION_BLOCK* adf, const DB_VALUE_DESC& column) {
    if (column.db_length < (column.db_datatype < 0 ? 1 : 0)) return false;
    // Long values go to the large-object reader, which checks its own.
    if (QZLQisLongType(column.db_datatype)) return true;
    return adf != nullptr && adc_lenchk(adf, 0, &column, nullptr) == E_DB_OK;
}

// The program then stops as for any failed statement.
void lq_failed_unexplained(LQ_SESSION_BLOCK* ses) {
    const CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr || (cgc->cgc_response.gca_rqstatus & GCA_FAIL_MASK) == 0) return;
    if (ses->ses_err1 != 0 && (ses->ses_qflags & QF_WARNING) == 0) return;
    QZlocerr(GE_COMM, static_cast<i4>(E_LQ004B_STMT_FAILED), 0, 0);
}

namespace {

// Reads exactly `len` bytes of message `type` into `dst` (null: skip).
bool lq_read_field(CGC_ASSOC_BLOCK* cgc, i4 type, void* dst, i4 len, i2 datatype = 30) {
    DB_VALUE_DESC v{dst, len, datatype, 0, -1};
    return QZcgc_get_value(cgc, type, 3, &v) == len;
}

// QZqry_start refused the statement: not connected, or `in_retrieve`;
// reports it under the statement's name (`text`, at most 30 bytes) and
// returns 1.
[[gnu::cold, gnu::noinline]] i4 lq_start_refused(LQ_SESSION_BLOCK* ses, bool in_retrieve, i4 length,
                                                 const char* text) {
    char name[31];
    size_t n = 0;
    if (text != nullptr) {
        n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
        if (n > 30) n = 30;
        std::memcpy(name, text, n);
    }
    name[n] = '\0';
    if (!in_retrieve) {
        ses->ses_qflags = QF_ERROR;
        if (const LQ_SESSION_BLOCK* busy = QZLQthThread()->thr_refused) {
            char which[140];
            if (busy->ses_conname != nullptr && busy->ses_conname[0] != '\0')
                std::snprintf(which, sizeof which, "%.128s", busy->ses_conname);
            else
                lq_num(which, sizeof which, busy->ses_id);
            QZlocerr(GE_SEQUENCE, E_LQ00F0_SESSION_BUSY, 0, 1, which);
            return 1;
        }
        if ((QZglbcb->switches_a & SWA_PROGRAMQUIT) != 0) {
            QZlocerr(GE_COMM, E_LQ002A_NOT_CONNECTED_QUIT, 0, 1, name);
            QZabort();
            PCexit(-1);
        }
        QZlocerr(GE_COMM, E_LQ002E_NOT_CONNECTED, 0, 1, name);
        return 1;
    }
    if ((ses->ses_qflags & QF_ERROR) == 0) QZlocerr(GE_BAD_ARGUMENT, E_LQ002B_IN_RETRIEVE, 0, 1, name);
    ses->ses_retstate |= 0x1;
    ses->ses_qflags &= ~QF_OPEN;
    ses->ses_qflags |= QF_ERROR;
    QZqry_end();
    return 1;
}

}  // namespace

// Starts a statement: clears the session's error state and opens a message
// of `type` (0: none). 1 when refused (not connected, or inside a retrieve
// loop; the error is reported). `text` names the statement in messages.
i4 QZqry_start(i4 type, i4 modifier, i4 length, const char* text) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    // A statement on the session whose reply is being read: refused below
    // on the default session, the reply untouched.
    QZLQrbRefuseBusy(thr);
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    lq_query_clear(ses);
    if ((ses->ses_flags & SF_CONNECTED) == 0) return lq_start_refused(ses, false, length, text);
    if (type == GCA_EVENT) return 0;
    if ((ses->ses_flags & SF_RETRIEVE) != 0) return lq_start_refused(ses, true, length, text);
    if (type == GCA_QUERY) {
        modifier |= 0x1;
        if ((QZglbcb->switches_a & SWA_NO_COMPRESS) == 0) modifier |= 0x10;
    }
    ses->ses_rqstatus = 0;
    if (type != 0) {
        ses->ses_qflags = QF_OPEN;
        QZcgc_init_msg(ses->ses_cgc, type, ses->ses_lang,
                       modifier | ((ses->ses_flags & SF_SINGLETON) != 0 ? 0x2 : 0));
    }
    return 0;
}

// Reads up to a message of `type`: 0 when one waits, 1 when the response
// came instead (taken into the session) or no query was open.
i4 QZqry_read(LQ_SESSION_BLOCK* ses, i4 type) {
    ses->ses_flags &= ~SF_FAILED;
    if ((ses->ses_qflags & QF_OPEN) == 0) {
        ses->ses_qflags = QF_ERROR;
        return 1;
    }
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    while (QZcgc_read_results(cgc, true, type) != 0) {
    }
    if (cgc->cgc_recv_type == type && (cgc->cgc_msg_flags & CGC_M_COMPLETE) == 0) return 0;
    lq_failed_unexplained(ses);
    ses->ses_qflags = 0;
    lq_take_response<false>(ses, false);
    return 1;
}

// Ends the current statement: reads to the response when a query is open,
// fills the SQLCA, and sets the statement language back to QUEL.
void QZqry_end() { lq_query_end<false>(QZLQthThread()); }

void QZsyncup(const char* /*file*/, i4 /*line*/) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if ((ses->ses_qflags & QF_OPEN) != 0) QZcgc_end_msg(ses->ses_cgc);
    QZqry_end();
}

// Sends the query and reads its row descriptor; then rows may be fetched.
void QZretinit(const char* /*file*/, i4 /*line*/) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    ses->ses_retlang = ses->ses_lang;
    const char* word = ses->ses_lang == LQ_QUEL ? "retrieve" : "select";
    if ((ses->ses_qflags & QF_OPEN) != 0) QZcgc_end_msg(ses->ses_cgc);
    if ((ses->ses_qflags & QF_OPEN) == 0 || (ses->ses_qflags & QF_ERROR) != 0) {
        QZqry_end();
        return;
    }
    ses->ses_retstate = 2;
    if (QZqry_read(ses, GCA_TDESCR) != 0) {
        if (ses->ses_err1 == 0) QZlocerr(GE_SEQUENCE, E_LQ003A_NO_DESCRIPTOR, 0, 1, word);
        QZqry_end();
        return;
    }
    if (ses->ses_err1 != 0) {
        QZqry_end();
        return;
    }
    if (QZrdDescribe(GCA_TDESCR, &ses->ses_rowdesc) != 0) {
        if (ses->ses_err1 == 0) QZlocerr(GE_SEQUENCE, E_LQ003B_BAD_DESCRIPTOR, 0, 1, word);
        QZqry_end();
        return;
    }
    ses->ses_flags |= SF_RETRIEVE;
    ses->ses_rowcount = 0;
    ses->ses_col = -1;
    ses->ses_retstate = 0;
    if ((ses->ses_flags & SF_SINGLETON) == 0) QZLQsepSessionPush(thr);
}

// 1 when another row arrived (counted), else 0.
i4 QZnextget() {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    ses->ses_lang = ses->ses_retlang;
    if (ses->ses_err1 != 0 && (ses->ses_qflags & QF_WARNING) == 0) return 0;
    if ((ses->ses_flags & SF_SINGLETON) == 0 && QZLQscSessionCompare(thr) == 0) return 0;
    if ((ses->ses_retstate & 0x1) != 0 || ses->ses_retstate == 2) return 0;
    const i4 count = ses->ses_rowdesc.rd_count;
    if (count == 0) return 0;
    if (ses->ses_col != -1 && ses->ses_col < count) {
        char a[16], b[16];
        lq_num(a, sizeof a, count);
        lq_num(b, sizeof b, ses->ses_col);
        QZlocerr(GE_CARDINALITY, E_LQ003C_COLUMN_COUNT, 0, 2, a, b);
        ses->ses_qflags |= QF_ERROR;
        if (ses->ses_sqlca != nullptr && ses->ses_lang == LQ_SQL) QZsqWarn(thr, 3);
        return 0;
    }
    ses->ses_col = 0;
    if (QZcgc_more_data(ses->ses_cgc, GCA_TUPLES) > 0) {
        ++ses->ses_rowcount;
        return 1;
    }
    return 0;
}

namespace {

// Reports that column `colnum` could not be stored and sets the error bit;
// 0 for QZgetdata to return. `length`, when given, is the column's too
// great length.
[[gnu::cold, gnu::noinline]] i4 lq_column_failed(LQ_SESSION_BLOCK* ses, i4 generic, STATUS id, i4 colnum,
                                                 i4 length = -1) {
    char num[16];
    lq_num(num, sizeof num, colnum);
    if (length >= 0) {
        char len[16];
        lq_num(len, sizeof len, length);
        QZlocerr(generic, static_cast<i4>(id), 0, 2, len, num);
    } else {
        QZlocerr(generic, static_cast<i4>(id), 0, 1, num);
    }
    ses->ses_qflags |= QF_ERROR;
    return 0;
}

// Reports the host conversion's error `err` for column `colnum`. An
// overflow is a warning: the row goes on (1); anything else fails it (0).
[[gnu::cold, gnu::noinline]] i4 lq_conversion_failed(LQ_SESSION_BLOCK* ses, i4 err, i4 colnum) {
    switch (err) {
    case 0x21012: return lq_column_failed(ses, GE_NULL_NO_IND, E_LQ000E_NULL_NO_INDICATOR, colnum);
    case 0x21013: {
        char num[16];
        lq_num(num, sizeof num, colnum);
        QZlocerr(GE_OVERFLOW, E_LQ000B_CVT_OVERFLOW_COLUMN, 0, 1, num);
        ses->ses_qflags |= QF_WARNING;
        return 1;
    }
    case 0x22004: return lq_column_failed(ses, GE_TYPE, E_LQ000D_CVT_TYPE_COLUMN, colnum);
    case 0x22009: return lq_column_failed(ses, GE_CONVERSION, E_LQ000C_CVT_BAD_COLUMN, colnum);
    default: return lq_column_failed(ses, GE_CONVERSION, E_LQ000A_CVT_COLUMN, colnum);
    }
}

// Where the column's bytes go straight into the host variable, when their
// forms agree; else null.
inline void* lq_direct(const DB_VALUE_DESC& col, const ADH_HOST_VALUE* host) {
    const i4 htype = host->adh_type;
    const i4 hlen = host->adh_len;
    if (htype == ADH_DBV) {
        auto* dbv = static_cast<DB_VALUE_DESC*>(host->adh_data);
        if (dbv->db_datatype == col.db_datatype && std::abs(col.db_datatype) != 10 &&
            dbv->db_length == col.db_length)
            return dbv->db_data;
        return nullptr;
    }
    if ((htype == col.db_datatype && std::abs(htype) != 10 && hlen == col.db_length) ||
        ((col.db_datatype == 32 || col.db_datatype == 20) && htype == 32 &&
         (hlen == 0 || hlen >= col.db_length)) ||
        ((col.db_datatype == 37 || col.db_datatype == 21) && htype == 21 && hlen >= col.db_length))
        return host->adh_data;
    return nullptr;
}

// The general road of QZgetdata, for every value the column's route (if
// any) declines; out of line so that the fast road keeps few registers.
[[gnu::noinline]] i4 lq_getdata_general(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses, LQ_ROW_COLUMN* column,
                                        const ADH_HOST_VALUE* host, i4 colnum, i4 mode) {
    if (host->adh_ind != nullptr) *host->adh_ind = 0;
    if (host->adh_data == nullptr)
        return lq_column_failed(ses, GE_CONVERSION, E_LQ0011_NULL_HOST_ADDRESS, colnum);
    const DB_VALUE_DESC& col = column->rc_value;
    const i4 htype = host->adh_type;
    const i4 hlen = host->adh_len;
    // The conversion kept with the column, when it was chosen for this host
    // variable's type and length; otherwise chosen after this value.
    const u_i1 plan = column->rc_host_type == htype && column->rc_host_len == hlen ? column->rc_plan
                                                                                  : ADH_PLAN_NONE;
    // A column with a conversion of its own kept is never read directly.
    void* direct = plan < ADH_PLAN_NUMBER ? lq_direct(col, host) : nullptr;
    char work[LQ_WORK_BUFFER];
    if (direct == nullptr && col.db_length > LQ_WORK_BUFFER)
        return lq_column_failed(ses, GE_CONVERSION, E_LQ0012_COLUMN_TOO_LONG, colnum, col.db_length);
    DB_VALUE_DESC value = col;
    value.db_data = direct != nullptr ? direct : work;
    const i4 kind = plan != ADH_PLAN_NONE ? column->rc_kind
                    : mode == CGC_GET_COLUMN ? QZcgc_cvar_kind(col.db_datatype)
                                             : CGC_CVAR_NONE;
    // A kept conversion only reads the value: it is read where it lies.
    const i4 got = QZcgc_read_column(ses->ses_cgc, mode, kind, plan >= ADH_PLAN_NUMBER, &value);
    if (got == -1) {
        ses->ses_qflags |= QF_ERROR;
        return 0;
    }
    if (got == 0 || !adh_value_sound(&value)) {
        QZlocerr(GE_COMM, E_LQ0040_SHORT_READ, 0, 0);
        ses->ses_qflags |= QF_ERROR;
        return 0;
    }
    if (direct != nullptr) {
        if (htype == 32 || htype == 26)
            adh_charend(static_cast<i2>(htype), static_cast<char*>(direct), col.db_length,
                        hlen != 0 ? hlen : col.db_length);
        // The next value goes the same way (lq_fetch_fast), when it can.
        if (const u_i1 route = lq_route_of(col, kind, true, ADH_PLAN_NONE, host);
            route != LQ_ROUTE_NONE && htype >= -128 && htype <= 127) {
            column->rc_plan = ADH_PLAN_NONE;
            column->rc_route = route;
            column->rc_host_type = static_cast<i1>(htype);
            column->rc_host_len = host->adh_len;
            column->rc_kind = CGC_CVAR_NONE;
        }
        return 1;
    }
    ADF_SESSION_BLOCK* cb = ses->ses_adfcb;
    if (adh_fetch_kept(cb, plan, &value, host, &ses->ses_adh)) return 1;
    if (adh_fetch_value(cb, plan, &value, host, &ses->ses_adh) != 0)
        return lq_conversion_failed(ses, cb->scb_error.err_id, colnum);
    if (cb->scb_error.err_id == 0x20101 && ses->ses_sqlca != nullptr && ses->ses_lang == LQ_SQL)
        QZsqWarn(thr, 1);
    if (plan == ADH_PLAN_NONE && cb->scb_error.err_id == 0 && htype >= -128 && htype <= 127) {
        column->rc_plan = adh_fetch_plan(cb, &value, host);
        column->rc_route = lq_route_of(col, kind, false, column->rc_plan, host);
        column->rc_host_type = static_cast<i1>(htype);
        column->rc_host_len = host->adh_len;
        column->rc_kind = static_cast<i1>(kind);
    }
    return 1;
}

}  // namespace

// Reads one column of the current row into the host variable, directly
// when the forms agree, else through a work buffer and the host
// conversion. 1 stored, 0 after an error (reported, error bit set).
i4 QZgetdata(LQ_THREAD_BLOCK* thr, LQ_ROW_COLUMN* column, const ADH_HOST_VALUE* host, i4 colnum,
             i4 mode) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if (lq_fetch_fast(ses, column, host)) return 1;
    return lq_getdata_general(thr, ses, column, host, colnum, mode);
}

// Stores the row's next column in the host variable. 1 when stored.
i4 QZgetdomio(i2* indicator, i4 isvar, i4 type, i4 length, void* address) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if (isvar == 0 || (ses->ses_qflags & QF_ERROR) != 0) return 0;
    LQ_ROW_LAYOUT& rd = ses->ses_rowdesc;
    if (ses->ses_col < 0 || ses->ses_col >= rd.rd_count) {
        char a[16], b[16];
        lq_num(a, sizeof a, rd.rd_count);
        lq_num(b, sizeof b, ses->ses_col + 1);
        QZlocerr(GE_CARDINALITY, E_LQ003C_COLUMN_COUNT, 0, 2, a, b);
        ses->ses_qflags |= QF_ERROR;
        if (ses->ses_sqlca != nullptr && ses->ses_lang == LQ_SQL) QZsqWarn(thr, 3);
        return 0;
    }
    auto* column = reinterpret_cast<LQ_ROW_COLUMN*>(rd.rd_cols + sizeof(LQ_ROW_HEADER)) + ses->ses_col;
    i4 colnum = ses->ses_col + 1;
    ++ses->ses_col;
    if ((rd.rd_flags & RD_LONG) != 0 && QZLQisLongType(column->rc_value.db_datatype))
        return QZLQlvg_LoValueGet(thr, indicator, isvar, type, length, address, column, colnum);
    ADH_HOST_VALUE host{static_cast<i2>(type), static_cast<u_i2>(length), address, indicator};
    if (lq_fetch_fast(ses, column, &host)) return 1;
    const i4 mode = (rd.rd_flags & RD_COMPRESSED) != 0 ? CGC_GET_COLUMN : 0;
    return lq_getdata_general(thr, ses, column, &host, colnum, mode);
}

// Ends a retrieve: reads the response and leaves the loop.
void QZflush(const char* /*file*/, i4 /*line*/) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if ((ses->ses_retstate & 0x1) != 0) ses->ses_qflags |= QF_OPEN;
    i4 kept = ses->ses_rowcount;
    QZqry_end();
    if (ses->ses_rowcount == 0) ses->ses_rowcount = kept;
    ses->ses_flags &= ~SF_RETRIEVE;
    ses->ses_col = 0;
    ses->ses_retstate = 0;
    if ((ses->ses_flags & SF_SINGLETON) != 0)
        ses->ses_flags &= ~SF_SINGLETON;
    else
        QZLQspSessionPop(thr);
}

// Builds the row layout from the waiting GCA_TDESCR. 0 built, 1 failed
// (reported, error bit set).
i4 QZrdDescribe(i4 type, LQ_ROW_LAYOUT* layout) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    const bool loop = (ses->ses_flags & SF_RETRIEVE) != 0;
    auto fail = [&](i4 generic, STATUS in_loop, STATUS other, const char* value) {
        if (value != nullptr)
            QZlocerr(generic, static_cast<i4>(loop ? in_loop : other), 0, 1, value);
        else
            QZlocerr(generic, static_cast<i4>(loop ? in_loop : other), 0, 0);
        ses->ses_qflags |= QF_ERROR;
        return 1;
    };
    if (layout == nullptr) return fail(GE_SEQUENCE, E_LQ008A_RDL_NULL, E_LQ00B3_RD_NULL, nullptr);
    layout->rd_flags = RD_BUILDING;
    layout->rd_count = 0;
    i4 tsize = 0, modifier = 0, id = 0, count = 0;
    if (!lq_read_field(cgc, type, &tsize, 4)) return fail(GE_COMM, E_LQ008B_RDL_TSIZE, E_LQ00B4_RD_TSIZE, nullptr);
    if (!lq_read_field(cgc, type, &modifier, 4))
        return fail(GE_COMM, E_LQ0091_RDL_MODIFIER, E_LQ00B5_RD_MODIFIER, nullptr);
    if ((modifier & 0x1) != 0) layout->rd_flags |= RD_NAMES;
    if ((modifier & 0x4) != 0) layout->rd_flags |= RD_MOD4;
    if ((modifier & 0x10) != 0) layout->rd_flags |= RD_COMPRESSED;
    if (!lq_read_field(cgc, type, &id, 4)) return fail(GE_COMM, E_LQ0093_RDL_ID, E_LQ00B6_RD_ID, nullptr);
    if (!lq_read_field(cgc, type, &count, 4)) return fail(GE_COMM, E_LQ008C_RDL_COUNT, E_LQ00B7_RD_COUNT, nullptr);
    if (count == 0) {
        layout->rd_flags = 0;
        return 0;
    }
    char num[16];
    if (count < 0 || count > LQ_MAX_COLUMNS) {
        lq_num(num, sizeof num, count);
        return fail(GE_CARDINALITY, E_LQ0092_RDL_TOO_MANY, E_LQ00B8_RD_TOO_MANY, num);
    }
    if (layout->rd_cap < count) {
        if (layout->rd_cols != nullptr) MEfree(layout->rd_cols);
        layout->rd_cap = 0;
        layout->rd_cols = static_cast<char*>(QZMEreqmem(
            0, static_cast<u_i8>(count) * sizeof(LQ_ROW_COLUMN) + sizeof(LQ_ROW_HEADER), 1, nullptr));
        if (layout->rd_cols == nullptr) return fail(GE_NO_MEMORY, E_LQ008D_RDL_MEMORY, E_LQ00B9_RD_MEMORY, nullptr);
        layout->rd_cap = count;
    }
    const bool names = (layout->rd_flags & RD_NAMES) != 0;
    if (names && layout->rd_namecap < count) {
        if (layout->rd_names != nullptr) MEfree(layout->rd_names);
        layout->rd_namecap = 0;
        layout->rd_names = static_cast<char*>(
            QZMEreqmem(0, static_cast<u_i8>(count) * LQ_NAME_SLOT, 1, nullptr));
        if (layout->rd_names == nullptr) return fail(GE_NO_MEMORY, E_LQ008D_RDL_MEMORY, E_LQ00B9_RD_MEMORY, nullptr);
        layout->rd_namecap = count;
    }
    auto* header = reinterpret_cast<LQ_ROW_HEADER*>(layout->rd_cols);
    header->rh_tsize = tsize;
    header->rh_zero = 0;
    header->rh_id = id;
    auto* cols = reinterpret_cast<LQ_ROW_COLUMN*>(layout->rd_cols + sizeof(LQ_ROW_HEADER));
    for (i4 i = 0; i < count; ++i) {
        lq_num(num, sizeof num, i + 1);
        i4 data = 0, length = 0, namelen = 0;
        i2 datatype = 0, prec = 0;
        if (!lq_read_field(cgc, type, &data, 4) || !lq_read_field(cgc, type, &length, 4) ||
            !lq_read_field(cgc, type, &datatype, 2, 21) || !lq_read_field(cgc, type, &prec, 2, 21))
            return fail(GE_COMM, E_LQ008E_RDL_COLUMN, E_LQ00AD_RD_COLUMN, num);
        cols[i].rc_value = DB_VALUE_DESC{nullptr, length, datatype, prec, -1};
        // The server's length must be one its datatype has: values are read
        // and converted at that width.
        if (!lq_column_sound(ses->ses_adfcb, cols[i].rc_value))
            return fail(GE_COMM, E_LQ008E_RDL_COLUMN, E_LQ00AD_RD_COLUMN, num);
        cols[i].rc_plan = ADH_PLAN_NONE;
        cols[i].rc_host_type = 0;
        cols[i].rc_host_len = 0;
        cols[i].rc_kind = CGC_CVAR_NONE;
        cols[i].rc_route = LQ_ROUTE_NONE;
        if (QZLQisLongType(datatype)) layout->rd_flags |= RD_LONG;
        if (!lq_read_field(cgc, type, &namelen, 4) || namelen < 0)
            return fail(GE_COMM, E_LQ008F_RDL_NAMELEN, E_LQ00AE_RD_NAMELEN, num);
        i4 kept = 0;
        if (names) {
            char* slot = layout->rd_names + static_cast<size_t>(i) * LQ_NAME_SLOT;
            kept = namelen < 256 ? namelen : 256;
            i2 k = static_cast<i2>(kept);
            std::memcpy(slot, &k, sizeof k);
            if (kept > 0 && !lq_read_field(cgc, type, slot + 2, kept, 20))
                return fail(GE_COMM, E_LQ0090_RDL_NAME, E_LQ00AF_RD_NAME, num);
        }
        if (namelen - kept > 0 && !lq_read_field(cgc, type, nullptr, namelen - kept, 20))
            return fail(GE_COMM, E_LQ0090_RDL_NAME, E_LQ00AF_RD_NAME, num);
    }
    layout->rd_flags &= ~RD_BUILDING;
    header->rh_count = count;
    layout->rd_count = count;
    return 0;
}

namespace {
void lq_end_deferral(void*) { EXend_deferral(); }
}  // namespace

// Breaks off the running query (interrupt and wait for the server's
// acknowledgement) and ends the statement. Interrupts are deferred for the
// whole process meanwhile; a thread cancelled in the wait (or a jump out of
// it) ends its deferral as it goes, so that they do not stay deferred.
void QZbreak() {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    EXinterrupt(EX_OFF);
    PC_UNDO undo;
    PCundo_push(&undo, lq_end_deferral, nullptr);
    if ((ses->ses_flags & SF_RETRIEVE) != 0) {
        i4 rows = ses->ses_rowcount;
        i4 lang = ses->ses_lang;
        QZcgc_break(ses->ses_cgc, 1);
        ses->ses_qflags = 0;
        QZqry_end();
        ses->ses_rowcount = rows;
        if ((ses->ses_flags & SF_SINGLETON) == 0) QZLQspSessionPop(thr);
        if (lang == LQ_SQL) ses->ses_flags |= SF_XACT;
    } else {
        if ((ses->ses_flags & SF_CONNECTED) != 0) QZcgc_break(ses->ses_cgc, 0);
        ses->ses_qflags = 0;
        QZqry_end();
        ses->ses_rowcount = -1;
    }
    ses->ses_flags &= ~(SF_RETRIEVE | SF_FAILED | SF_SINGLETON);
    PCundo_pop(&undo, false);
    EXinterrupt(EX_RESET);
}

void QZresync() { QZbreak(); }

// Transaction statements: 0 begin, 1 end, 2 abort (rollback in SQL),
// 3 commit.
void QZxact(i4 index) {
    struct XactRow {
        i4 type;
        const char* text;
    };
    static constexpr XactRow rows[4] = {{GCA_Q_BTRAN, "begin transaction"},
                                        {GCA_Q_ETRAN, "end transaction"},
                                        {GCA_ABORT, "abort"},
                                        {GCA_COMMIT, "commit"}};
    if (index < 0 || index > 3) return;
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    XactRow row = rows[index];
    if (index == 2 && ses->ses_lang == LQ_SQL) row = {GCA_ROLLBACK, "rollback"};
    if (QZqry_start(row.type, 0, 0, row.text) == 0 && index == 0) {
        GCA_ID id{};
        id.gca_index[0] = 11;
        id.gca_index[1] = 22;
        id.gca_name[0] = '?';
        DB_VALUE_DESC idv{&id, sizeof id, 0, 0, -1};
        QZcgc_put_msg(ses->ses_cgc, true, CGC_PUT_ID, &idv);
        i4 kind = 33;
        DB_VALUE_DESC kv{&kind, 4, 30, 0, -1};
        QZcgc_put_msg(ses->ses_cgc, false, CGC_PUT_RAW, &kv);
    }
    QZsyncup(nullptr, 0);
    if (ses->ses_err1 == 0) {
        if (index == 0) {
            ses->ses_flags |= SF_XACT;
        } else {
            ses->ses_flags &= ~SF_XACT;
            QZcsAllFree(ses);
        }
    }
}
