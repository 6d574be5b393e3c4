// The SQLCA and the thread's SQLSTATE: the one setter of sqlcode, the save
// of an error into sqlcode/sqlerrd/sqlerrmc, the warning flags, and the
// SQLSTATE with its held exception state.
//
// The SQLCA layout is drawn in embed/hdr/sqlca.h. sqlerrmc holds the first
// 70 bytes of a text (whole characters), newlines blanked, blank-padded;
// sqlerrml the bytes copied.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/cm.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/lq.h"

SQLCA sqlca = {{'S', 'Q', 'L', 'C', 'A', ' ', ' ', ' '}, 136, 0, 0, {}, {}, {}, {}, {}};

LQ_GLOBAL_BLOCK lq_global_block;

LQ_GLOBAL_BLOCK* QZglbcb = &lq_global_block;

// Saves an error (is_error) or a DBMS message into the SQLCA. The first
// error of a statement stays: a later one outside a retrieve loop returns 0
// and changes nothing. Returns 1 when saved.
i4 QZsqSaveErr(LQ_SESSION_BLOCK* ses, i4 is_error, i4 first, i4 second, const char* text) {
    SQLCA* ca = ses->ses_sqlca;
    if (ca == nullptr) return 0;
    if (!is_error) {
        QZsqSetSqlCode(ses, 700);
    } else if (ca->sqlcode >= 0 || (ses->ses_flags & SF_RETRIEVE) != 0) {
        QZsqSetSqlCode(ses, -std::abs(first));
    } else {
        return 0;
    }
    ca->sqlerrd[0] = second;
    if (text != nullptr) {
        i4 len = static_cast<i4>(std::strlen(text));
        i4 used = 0;
        while (used < len) {
            i4 n = CMcharlen(text + used);
            if (n < 1) n = 1;
            if (used + n > SQLCA_ERRMC_LEN || used + n > len) break;
            used += n;
        }
        std::memcpy(ca->sqlerrmc, text, static_cast<size_t>(used));
        std::memset(ca->sqlerrmc + used, ' ', static_cast<size_t>(SQLCA_ERRMC_LEN - used));
        for (char& c : ca->sqlerrmc)
            if (c == '\n') c = ' ';
        ca->sqlerrml = static_cast<i2>(used);
    }
    return 1;
}

// Item 1 is the SQLSTATE. An exception state is held until "00000": later
// states are ignored meanwhile. A registered SQLSTATE variable receives
// every state stored.
void QZLQdaSIsetItem(LQ_THREAD_BLOCK* thr, i4 item, const char* sqlstate) {
    if (item != 1) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(item));
        QZlocerr(GE_SEQUENCE, E_LQ0045_BAD_DIAG_ITEM, 0, 1, hex);
        return;
    }
    if (sqlstate == nullptr) return;
    if (std::memcmp(sqlstate, "00000", 5) == 0) {
        thr->thr_ssflags &= ~SS_HELD;
    } else if ((thr->thr_ssflags & SS_HELD) != 0) {
        return;
    } else {
        thr->thr_ssflags |= SS_HELD;
    }
    std::memcpy(thr->thr_sqlstate, sqlstate, 5);
    thr->thr_ssflags |= SS_SET;
    if (thr->thr_ssvar == nullptr || thr->thr_sstype == 0) return;

    ADF_SESSION_BLOCK* cb = thr->thr_cursession->ses_adfcb;
    if (cb == nullptr) {
        QZLQasAdfcbSetup(thr);
        cb = thr->thr_cursession->ses_adfcb;
    }
    char state[5];
    std::memcpy(state, sqlstate, 5);
    DB_VALUE_DESC value{state, 5, 20, 0, -1};
    ADH_HOST_VALUE host{thr->thr_sstype, 0, thr->thr_ssvar, nullptr};
    if (cb == nullptr || adh_dbcvtev(cb, &value, &host) != 0)
        QZlocerr(GE_CONVERSION, E_LQ00A4_SQLSTATE_VAR, 0, 0);
}

// Registers the program's SQLSTATE variable and starts it at "00000".
void QZsqGdInit(i2 hosttype, void* address) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    thr->thr_sstype = hosttype;
    thr->thr_ssvar = address;
    thr->thr_ssflags = 0;
    QZLQdaSIsetItem(thr, 1, "00000");
}

// Warning `kind` (1..7) sets its flag and sqlwarn0 in an SQL statement's
// SQLCA and stores its SQLSTATE in any case; other kinds only sqlwarn0.
void QZsqWarn(LQ_THREAD_BLOCK* thr, i4 kind) {
    static constexpr const char* states[8] = {nullptr, "01004", "01003", "21000",
                                              "01501", "50005", "40000", "50000"};
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    SQLCA* ca = ses->ses_lang == LQ_SQL ? ses->ses_sqlca : nullptr;
    if (ca != nullptr) {
        ca->sqlwarn.sqlwarn0 = 'W';
        char* flags = reinterpret_cast<char*>(&ca->sqlwarn);
        if (kind >= 1 && kind <= 7) flags[kind] = 'W';
    }
    if (kind >= 1 && kind <= 7) QZLQdaSIsetItem(thr, 1, states[kind]);
}
