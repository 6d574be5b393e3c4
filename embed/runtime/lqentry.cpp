// The statement entry points an embedded-SQL program calls: start of an
// SQL statement, connect, modifiers, query text and parameter values, the
// end of a singleton select, and the stop after an error.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/pc.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"

namespace {

constexpr i4 LQ_WORK_BUFFER = 32008;

// A NULL value in a descriptor: the nullable form with bit 0 of its last
// byte set.
bool lq_dbv_is_null(const DB_VALUE_DESC* dbv) {
    if (dbv->db_datatype > 0 || dbv->db_data == nullptr || dbv->db_length <= 0) return false;
    return (static_cast<const u_i1*>(dbv->db_data)[dbv->db_length - 1] & 0x1) != 0;
}

void lq_sync_adh(LQ_SESSION_BLOCK* ses) {
    ses->ses_adh.pad_cstrings = (ses->ses_flags & SF_PAD_CSTRING) != 0;
    ses->ses_adh.check_cstring_end = (ses->ses_flags & SF_NUL_CHECK) != 0;
}

// Init_SQL on the current session `ses`.
[[gnu::always_inline]] inline void init_sql(LQ_SESSION_BLOCK* ses, SQLCA* ca) {
    if (ca != nullptr) {
        if (ca->sqlcode < 0) std::memset(ca->sqlerrmc, ' ', SQLCA_ERRMC_LEN);
        ca->sqlerrml = 0;
        for (i4& d : ca->sqlerrd) d = 0;
        ca->sqlwarn.sqlwarn0 = ca->sqlwarn.sqlwarn1 = ca->sqlwarn.sqlwarn2 = ' ';
        ca->sqlwarn.sqlwarn3 = ca->sqlwarn.sqlwarn4 = ca->sqlwarn.sqlwarn5 = ' ';
        ca->sqlwarn.sqlwarn7 = ' ';
        ca->sqlwarn.sqlwarn6 = (ses->ses_flags & SF_XACT) != 0 ? 'T' : ' ';
    }
    ses->ses_sqlca = ca;
    ses->ses_lang = LQ_SQL;
    QZsqSetSqlCode(ses, 0);
}

// A statement begins on thr's current session. Outside every routine call,
// the sessions disconnected under one are freed now; inside one, a
// statement on the session whose reply is being read is moved off it
// (QZLQrbRefuseBusy), unless a long value of it is under way, whose
// handler works on the statement with GET and PUT DATA.
LQ_SESSION_BLOCK* statement_begins(LQ_THREAD_BLOCK* thr) {
    QZLQfdFreeDropped(thr);
    QZLQrbBack(thr);
    if ((thr->thr_cursession->ses_flags & SF_LOB) == 0) QZLQrbRefuseBusy(thr);
    return thr->thr_cursession;
}

}  // namespace

// Resets the SQLCA for a new SQL statement and attaches it to the current
// session (null allowed).
void Init_SQL(SQLCA* ca) { init_sql(statement_begins(QZLQthThread()), ca); }

void QZsqInit(SQLCA* ca) {
    LQ_SESSION_BLOCK* ses = statement_begins(QZLQthThread());
    ses->ses_sqlcode_var = nullptr;
    // errorqry keeps each statement's text for its error report.
    if ((QZglbcb->switches_a & SWA_ERRORQRY) != 0) QZdbg_info(ses, "", 0);
    init_sql(ses, ca);
}

void QZsqlcdInit(SQLCA* ca, i4* sqlcode_var) {
    LQ_SESSION_BLOCK* ses = statement_begins(QZLQthThread());
    ses->ses_sqlcode_var = sqlcode_var;
    init_sql(ses, ca);
}

void QZsqUser(const char* name) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    std::snprintf(thr->thr_userflag, sizeof thr->thr_userflag, "-u%.32s", name != nullptr ? name : "");
}

void QZsqConnect(i4 hostlang, const char* database, const char* o1, const char* o2, const char* o3,
                 const char* o4, const char* o5, const char* o6, const char* o7, const char* o8,
                 const char* o9, const char* o10, const char* o11, const char* o12,
                 const char* o13) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* prev = thr->thr_cursession;
    char user[sizeof thr->thr_userflag];
    std::memcpy(user, thr->thr_userflag, sizeof user);
    thr->thr_userflag[0] = '\0';

    const char* opts[13] = {o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11, o12, o13};
    const char* args[LQ_MAX_CONNECT_ARGS] = {};
    i4 n = 0;
    args[n++] = database;
    args[n++] = "-$";
    if (user[0] != '\0') args[n++] = user;
    for (const char* o : opts) {
        if (n >= LQ_MAX_CONNECT_ARGS) break;
        args[n++] = o;
    }
    QZdbconnect(LQ_SQL, hostlang, args);

    // A connect that was made lets go of the session that was current
    // before it, which another thread may then end at once: it is this
    // thread's still only when it is the default session or current again
    // (the connect failed). Otherwise the connect's outcome went straight
    // into the SQLCA through the new session.
    if (prev != &thr->thr_default && prev != thr->thr_cursession) return;
    SQLCA* ca = prev->ses_sqlca;
    if (ca != nullptr && prev->ses_lang == LQ_SQL && prev->ses_err1 != 0 && ca->sqlcode == 0) {
        QZLQdaSIsetItem(thr, 1, "08001");
        QZsqSetSqlCode(prev, -std::abs(prev->ses_err1));
        ca->sqlerrd[0] = prev->ses_err2;
    }
    if ((thr->thr_cflags & TCF_PARMS_FOLLOW) == 0) prev->ses_lang = LQ_QUEL;
}

void QZsqMods(i4 kind) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    switch (kind) {
    case 1: ses->ses_flags |= SF_SINGLETON; break;
    case 2: thr->thr_cflags |= TCF_PARMS_FOLLOW; break;
    case 3: ses->ses_flags |= SF_HANDLER_COLS; break;
    case 5: ses->ses_flags |= SF_PAD_CSTRING; break;
    case 6: ses->ses_flags &= ~SF_PAD_CSTRING; break;
    case 7: ses->ses_flags |= SF_NUL_CHECK; break;
    case 8: ses->ses_flags &= ~SF_NUL_CHECK; break;
    default: break;
    }
    lq_sync_adh(ses);
}

// Adds a piece of query text; opens the statement's query message first
// when none is open.
void QZwritio(i4 trim, i2* /*indicator*/, i4 /*isvar*/, i4 type, i4 length, const void* data) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    // Query text for a session whose reply is being read goes nowhere.
    QZLQrbRefuseBusy(thr);
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if ((ses->ses_qflags & QF_ERROR) != 0) return;
    const char* text = " ";
    i4 len = 1;
    if (data != nullptr) {
        const auto* bytes = static_cast<const char*>(data);
        switch (type) {
        case 21: {
            i2 count;
            std::memcpy(&count, bytes, sizeof count);
            text = bytes + 2;
            len = count > 0 ? count : 0;
            break;
        }
        case 20:
            text = bytes;
            len = length > 0 ? length : static_cast<i4>(std::strlen(bytes));
            break;
        case 32:
            text = bytes;
            if ((ses->ses_flags & SF_NUL_CHECK) != 0 && length >= 0) {
                const void* end = std::memchr(bytes, '\0', static_cast<size_t>(length));
                if (end == nullptr) {
                    QZlocerr(GE_NO_NUL, E_LQ00EC_VALUE_FORM, 0, 0);
                    ses->ses_qflags |= QF_ERROR;
                    return;
                }
                len = static_cast<i4>(static_cast<const char*>(end) - bytes);
            } else {
                len = length > 0 ? length : static_cast<i4>(std::strlen(bytes));
            }
            break;
        case DB_DBV_TYPE_HOST: {
            const auto* dbv = static_cast<const DB_VALUE_DESC*>(data);
            if (lq_dbv_is_null(dbv)) {
                QZlocerr(GE_BAD_ARGUMENT, E_LQ0018_NULL_QUERY_TEXT, 0, 0);
                ses->ses_qflags |= QF_ERROR;
                return;
            }
            const auto* v = static_cast<const char*>(dbv->db_data);
            switch (std::abs(dbv->db_datatype)) {
            case 21: case 37: case 41: {
                i2 count;
                std::memcpy(&count, v, sizeof count);
                text = v + 2;
                len = count > 0 ? count : 0;
                break;
            }
            case 20: case 32:
                text = v;
                len = dbv->db_length - (dbv->db_datatype < 0 ? 1 : 0);
                break;
            default: break;
            }
            break;
        }
        default: break;
        }
    }
    if (trim != 0 && len > 2) {
        i4 blanks = 0;
        while (blanks < len && text[len - 1 - blanks] == ' ') ++blanks;
        if (blanks > 2) len -= blanks - 2;
    }
    if (ses->ses_qflags == 0 || (ses->ses_flags & SF_RETRIEVE) != 0) {
        if (QZqry_start(GCA_QUERY, 0, len, text) != 0) return;
    }
    DB_VALUE_DESC piece{const_cast<char*>(text), len, DB_QTXT_TYPE, 0, -1};
    QZcgc_put_msg(ses->ses_cgc, false, CGC_PUT_QTEXT, &piece);
}

void QZwritedb(const char* text) { QZwritio(1, nullptr, 1, 32, 0, text); }

void QZputctrl(i4 index) {
    static constexpr const char* control[4] = {"\n", nullptr, nullptr, nullptr};
    QZwritio(0, nullptr, 1, 32, 0, index >= 0 && index < 4 ? control[index] : nullptr);
}

// Adds a parameter value to the query message; its marker stands in the
// text. Conversion failures are reported and nothing is sent.
void QZputdomio(i2* indicator, i4 isvar, i4 type, i4 length, const void* address) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if ((ses->ses_qflags & QF_ERROR) != 0) return;
    bool is_null;
    if (type == DB_DBV_TYPE_HOST)
        is_null = address != nullptr && lq_dbv_is_null(static_cast<const DB_VALUE_DESC*>(address));
    else
        is_null = indicator != nullptr && *indicator == -1;
    if (isvar != 0 && address == nullptr) {
        if (!is_null) {
            QZlocerr(GE_BAD_ARGUMENT, E_LQ0010_NULL_PARM_ADDRESS, 0, 0);
            ses->ses_qflags |= QF_ERROR;
            return;
        }
        address = " ";
    }
    i8 by_value = static_cast<i8>(reinterpret_cast<std::intptr_t>(address));
    ADH_HOST_VALUE host{static_cast<i2>(type), static_cast<u_i2>(length > 32767 ? 0 : length),
                        isvar != 0 ? const_cast<void*>(address) : &by_value,
                        is_null ? indicator : nullptr};
    i2 widened = 0;
    if (type == 30 && length == 1) {
        widened = isvar != 0 ? *static_cast<const i1*>(address) : static_cast<i1>(by_value & 0xff);
        host.adh_len = 2;
        host.adh_data = &widened;
    }
    char work[LQ_WORK_BUFFER];
    DB_VALUE_DESC buffer{work, LQ_WORK_BUFFER, 0, 0, -1};
    DB_VALUE_DESC value{};
    if (length > 32767) value.db_length = length;
    ADF_SESSION_BLOCK* cb = ses->ses_adfcb;
    cb->scb_error.err_id = 0;
    DB_STATUS st = adh_evtodb(cb, &host, &value, &buffer, true);
    if (st == 0 && !is_null) {
        i4 limit = CM_isUTF8 ? 16000 : 32000;
        if (value.db_datatype < 0) limit += 1;
        switch (std::abs(value.db_datatype)) {
        case 21: case 24: case 27: case 41: limit += 2; break;
        default: break;
        }
        if (value.db_length > limit && type != 10 && ses->ses_cgc != nullptr &&
            ses->ses_cgc->cgc_protocol > 59) {
            // A long-value stream, written from the host variable itself.
            // The value was described non-nullable (a value that is not
            // NULL has no indicator here). Wide characters are counted:
            // the value has 2 bytes for each, the variable 4.
            // A varying variable's length covers its count and bytes.
            i4 count = value.db_length;
            i4 bytes = count;
            if (type == DB_NCHR_TYPE) {
                count = value.db_length / 2;
                bytes = 4 * count;
            } else if (type == DB_NVCHR_TYPE) {
                count = (value.db_length - 2) / 2;
                bytes = 4 * count + 2;
            }
            const bool counted = type == DB_CHR_TYPE_HOST || type == 23 || type == DB_CHA_TYPE_HOST ||
                                 type == DB_NCHR_TYPE;
            ses->ses_loflags = LO_HEAD | LO_PUT;
            ses->ses_lotype = 0;
            ses->ses_flags |= SF_LOB;
            QZLQlpd_LoPutData(counted ? 3 : 1, type, bytes, address, count, 1);
            QZLQlcc_LoCbClear(ses);
            return;
        }
    }
    if (st == 0) st = adh_evcvtdb(cb, &host, &value);
    if (st != 0) {
        switch (cb->scb_error.err_id) {
        case 0x21010:
        case 0x21011: QZlocerr(GE_TYPE, E_LQ0014_PARM_TYPE, 0, 0); break;
        case 0x21012: QZlocerr(GE_NULL_NO_IND, E_LQ0016_PARM_NULL, 0, 0); break;
        case 0x21013: QZlocerr(GE_OVERFLOW, E_LQ0015_PARM_OVERFLOW, 0, 0); break;
        case 0x29999: QZlocerr(GE_CONVERSION, E_LQ00EC_VALUE_FORM, 0, 0); break;
        default: QZlocerr(GE_CONVERSION, E_LQ0017_PARM_CVT, 0, 0); break;
        }
        ses->ses_qflags |= QF_ERROR;
        return;
    }
    QZcgc_put_msg(ses->ses_cgc, true, CGC_PUT_VALUE, &value);
}

void QZsetdom(i4 isvar, i4 type, i4 length, const void* address) {
    QZputdomio(nullptr, isvar, type, length, address);
}

void QZLQdtDbvTrim(DB_VALUE_DESC* dbv) {
    const i4 t = dbv->db_datatype;
    if (t == 20 || t == 32) {
        QZputdomio(nullptr, 1, 20, dbv->db_length, dbv->db_data);
    } else if ((t == -20 || t == -32) && !lq_dbv_is_null(dbv)) {
        i2 ind = 0;
        QZputdomio(&ind, 1, 20, dbv->db_length - 1, dbv->db_data);
    } else {
        QZputdomio(nullptr, 1, DB_DBV_TYPE_HOST, 0, dbv);
    }
}

i4 QZretdom(i4 isvar, i4 type, i4 length, void* address) {
    return QZgetdomio(nullptr, isvar, type, length, address);
}

// Ends a singleton select: a second row is an error (the query is broken
// off); otherwise the response is read into the SQLCA.
void QZsqFlush(const char* file, i4 line) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if ((ses->ses_flags & SF_RETRIEVE) != 0 && ses->ses_col > 0 && QZnextget() != 0) {
        QZlocerr(GE_CARDINALITY, E_LQ006A_SELECT_MANY, 0, 0);
        ses->ses_rowcount = 1;
        QZbreak();
        return;
    }
    QZflush(file, line);
}

void QZsqStop(SQLCA* ca) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    ses->ses_sqlca = ca;
    ses->ses_lang = LQ_SQL;
    if (ca != nullptr && ca->sqlcode == 710 && ses->ses_evqueue != nullptr) {
        QZLQedEvDisplay(ses, static_cast<const LQ_EVENT_NODE*>(ses->ses_evqueue));
        ses->ses_evflags |= EVF_LOOKING;
        QZLQefEvFree(ses);
    }
    QZsqAbort(ses);
    ses->ses_sqlca = nullptr;
    QZmsgutil("SQL STOP.\n");
    QZabort();
    PCexit(1);
}

i4 QZerrtest() {
    const LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    return (ses->ses_qflags & QF_WARNING) != 0 ? 0 : ses->ses_err1;
}
