// Connect driver: a new session with its association, the connect
// arguments, the session parameters with the client-information item, the
// start-up statements; and the SQL disconnect.
//
// Session-parameter text (ses_parms, at most 1002 characters), sent as the
// last GCA_MD_ASSOC parameter:
//   kind 0 (index 1024): name='text',name=number,...   the client items
//   kind 1 (index 1280): high:low                       restart identifiers
//   kind 2 (index 1536): an XA transaction id

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/cv.h"
#include "cl/hdr/gc.h"
#include "cl/hdr/id.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/st.h"
#include "cl/hdr/te.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqtrace.h"

namespace {

constexpr i4 LQ_SLOT = 128;
constexpr i4 LQ_PARMS_MAX = LQ_PARMS_SIZE - 1;

char* lq_strdup(const char* text) {
    size_t len = std::strlen(text);
    auto* copy = static_cast<char*>(QZMEreqmem(0, len + 1, 0, nullptr));
    if (copy != nullptr) std::memcpy(copy, text, len + 1);
    return copy;
}

void lq_trim_right(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = '\0';
}

bool lq_starts_blank(const char* s) {
    return s[0] == ' ' || (static_cast<u_i1>(s[0]) == 0xA1 && static_cast<u_i1>(s[1]) == 0xA1);
}

// A decimal number that fills the whole text.
bool lq_number(const char* text, i4* out) {
    if (*text == '\0') return false;
    return CVal(text, out) == OK;
}

// -f4/-f8: style letter, width, optional '.precision'.
bool lq_float_format(const char* a, char* style, i4* width, i4* prec) {
    char s = static_cast<char>(std::tolower(static_cast<unsigned char>(a[3])));
    if (s != 'e' && s != 'f' && s != 'g' && s != 'n') return false;
    const char* p = a + 4;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    // A number beyond the i4 range is a bad form.
    auto number = [&p](i4* out) {
        i8 n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            n = n * 10 + (*p++ - '0');
            if (n > INT32_MAX) return false;
        }
        *out = static_cast<i4>(n);
        return true;
    };
    i4 w = 0, d = 0;
    if (!number(&w)) return false;
    if (*p == '.') {
        ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p)) || !number(&d)) return false;
    }
    if (*p != '\0') return false;
    *style = s;
    *width = w;
    *prec = d;
    return true;
}

// Appends to the parameter text, cut to the room that is left.
void lq_parms_append(char* parms, const char* text) {
    size_t used = std::strlen(parms);
    size_t room = used < static_cast<size_t>(LQ_PARMS_MAX) ? LQ_PARMS_MAX - used : 0;
    size_t n = std::strlen(text);
    if (n > room) n = room;
    std::memcpy(parms + used, text, n);
    parms[used + n] = '\0';
}

bool lq_name_is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Gives up a new session: its error goes to `old`, the new one is dropped
// and `old`, which the thread held meanwhile, becomes current again.
void lq_abandon(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses, LQ_SESSION_BLOCK* old) {
    QZLQcseCopySessionError(ses, old);
    i4 id = ses->ses_id;
    QZLQsaSessionAside(thr);
    QZLQsdSessionDrop(thr, id);
    QZLQssSwitchSession(thr, old);
    thr->thr_back_to = nullptr;
}

void lq_add_item(LQ_SESSION_BLOCK* ses, const char* name, i4 type, const char* text, i4 number) {
    char* parms = ses->ses_parms;
    char num[16];
    CVla(number, num);
    if (lq_name_is(name, "highdxid") || lq_name_is(name, "lowdxid") || lq_name_is(name, "xa_xid")) {
        if (lq_name_is(name, "highdxid") && type == 30 && parms[0] == '\0' && ses->ses_parmstate == 0) {
            lq_parms_append(parms, num);
            lq_parms_append(parms, ":");
            ses->ses_parmstate = 1;
        } else if (lq_name_is(name, "lowdxid") && type == 30 && ses->ses_parmstate == 1) {
            lq_parms_append(parms, num);
        } else if (lq_name_is(name, "xa_xid") && type == 32 && text != nullptr && parms[0] == '\0' &&
                   ses->ses_parmstate == 0) {
            lq_parms_append(parms, text);
            ses->ses_parmstate = 2;
        } else {
            QZlocerr(GE_BAD_ARGUMENT, E_LQ0008_BAD_SESSION_PARM, 0, 0);
        }
        return;
    }
    if (parms[0] != '\0') {
        if (ses->ses_parmstate != 0) {
            ses->ses_parmstate = 0;
            QZlocerr(GE_BAD_ARGUMENT, E_LQ0008_BAD_SESSION_PARM, 0, 0);
        }
        lq_parms_append(parms, ",");
    }
    char item[LQ_PARMS_SIZE];
    STlcopy(name, item, sizeof item - 1);
    lq_trim_right(item);
    lq_parms_append(parms, item);
    if (type == 32 && text != nullptr) {
        STlcopy(text, item, sizeof item - 1);
        lq_trim_right(item);
        lq_parms_append(parms, "='");
        lq_parms_append(parms, item);
        lq_parms_append(parms, "'");
    } else {
        lq_parms_append(parms, "=");
        lq_parms_append(parms, num);
    }
}

// The "conn" item: a target "@host[user,password]" shows "****" for the
// password.
void lq_masked_target(const char* target, char* out, size_t size) {
    std::snprintf(out, size, "%s", target);
    if (target[0] != '@') return;
    char* open = std::strchr(out, '[');
    char* comma = open != nullptr ? std::strchr(open, ',') : nullptr;
    char* close = comma != nullptr ? std::strchr(comma, ']') : nullptr;
    if (close == nullptr) return;
    char tail[512];
    std::snprintf(tail, sizeof tail, "%s", close);
    std::snprintf(comma + 1, size - static_cast<size_t>(comma + 1 - out), "****%s", tail);
}

// The disconnect statement reports into the SQLCA and SQLCODE variable it
// was started with (those of the session current then), whichever session
// it ends and whichever is current when it reports: a session it takes
// from the list carries none (no thread held it).
struct LQ_STMT_REPORT {
    SQLCA* ca;
    i4* code_var;
    i4 lang;
};

void lq_report_into(LQ_SESSION_BLOCK* ses, const LQ_STMT_REPORT& to) {
    ses->ses_sqlca = to.ca;
    ses->ses_sqlcode_var = to.code_var;
    ses->ses_lang = to.lang;
}

}  // namespace

// Connect arguments: the database name (or NULL) first, then flags; at
// most 16, ended by NULL. The outcome is the error state of the session
// that was current before (and, in SQL, its SQLCA). Without "-$" or "-E" a
// failed connect ends the process with -1.
void QZdbconnect(i4 language, i4 hostlang, const char* const args[LQ_MAX_CONNECT_ARGS]) {
    QZmain();
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    const bool parms_follow = (thr->thr_cflags & TCF_PARMS_FOLLOW) != 0;
    thr->thr_cflags &= ~TCF_PARMS_FOLLOW;
    i4 id = thr->thr_sessid;
    thr->thr_sessid = 0;
    bool conname_given = (thr->thr_cflags & TCF_CONNAME) != 0;
    thr->thr_cflags &= ~TCF_CONNAME;
    const bool naming = id == LQ_SESSID_ALLOC || (id != 0 && !conname_given);
    if ((thr->thr_cflags & TCF_ZERO_ID) != 0) {
        thr->thr_cflags &= ~TCF_ZERO_ID;
        QZlocerr(GE_SEQUENCE, E_LQ00BC_SESSION_ZERO, 0, 0);
        return;
    }
    LQ_SESSION_BLOCK* old = thr->thr_cursession;
    QZLQcseCopySessionError(old, &thr->thr_default);
    old->ses_err1 = 0;
    // The old session stays this thread's until the connect is made, so
    // that no other thread ends it before a failure goes back to it.
    QZLQsaSessionAside(thr);
    // A routine of the program that leaves its call before the new session
    // exists (the error handler at its error) makes `old` current again.
    thr->thr_back_to = old;

    LQ_SESSION_BLOCK* ses = QZLQsnSessionNew(&id);
    if (ses == nullptr) {
        thr->thr_back_to = nullptr;
        QZLQssSwitchSession(thr, old);
        QZLQcseCopySessionError(&thr->thr_default, old);
        return;
    }
    // Until the connect is finished, a routine of the program that leaves
    // its call gives it up (LQ_ROUTINE_CALL).
    ses->ses_flags |= SF_CONNECTING;
    if (QZLQssSwitchSession(thr, ses) != 0) {
        lq_abandon(thr, ses, old);
        return;
    }
    QZcgc_init_told();
    ses->ses_lang = language;
    QZlang(hostlang);
    ses->ses_sqlca = old->ses_sqlca;
    ses->ses_errflags = old->ses_errflags;
    ses->ses_sqlcode_var = old->ses_sqlcode_var;
    if (naming) {
        std::snprintf(thr->thr_conname, sizeof thr->thr_conname, "qz%d", id);
        conname_given = true;
    }
    if (QZLQasAdfcbSetup(thr) != 0 || QZcgc_alloc_cgc(&ses->ses_cgc, QZhdl_gca) != 0) {
        lq_abandon(thr, ses, old);
        return;
    }
    QZLQpeProcEmbed(ses);
    QZLQtrSessionTraces(ses, LQ_TRC_CURRENT);

    const char* creds[4] = {};  // local user, local password, remote user, remote password
    static constexpr const char* cred_names[4] = {"-local_system_user", "-local_system_password",
                                                  "-remote_system_user", "-remote_system_password"};
    char slots[LQ_MAX_CONNECT_ARGS][LQ_SLOT];
    char* passed[LQ_MAX_CONNECT_ARGS + 1] = {};
    i4 npassed = 0;
    char dbname[256] = {};
    bool db_given = false, exit_on_fail = true, restore = false, fmt_given = false;
    ADF_SESSION_BLOCK* blocks[2] = {ses->ses_adfcb, thr->thr_default.ses_adfcb};
    auto set_both = [&](auto ADF_SESSION_BLOCK::*field, auto value) {
        for (ADF_SESSION_BLOCK* b : blocks)
            if (b != nullptr) b->*field = value;
        fmt_given = true;
    };

    // A NULL database name takes no slot; reading starts with the flags.
    for (i4 i = args[0] == nullptr ? 1 : 0; i < LQ_MAX_CONNECT_ARGS && npassed < LQ_MAX_CONNECT_ARGS;
         ++i) {
        const char* a = args[i];
        if (a == nullptr) break;
        const char* value = i + 1 < LQ_MAX_CONNECT_ARGS ? args[i + 1] : nullptr;
        bool is_cred = false;
        for (i4 k = 0; k < 4; ++k) {
            if (std::strcmp(a, cred_names[k]) == 0) {
                creds[k] = value;
                is_cred = true;
            }
        }
        // A flag whose value is the list's terminator ends the list.
        if (is_cred) {
            if (value == nullptr) break;
            ++i;
            continue;
        }
        char* slot = slots[npassed];
        if (std::strcmp(a, "-dbms_password") == 0) {
            std::snprintf(slot, LQ_SLOT, "-P%s", value != nullptr ? value : "");
            passed[npassed++] = slot;
            if (value == nullptr) break;
            ++i;
            continue;
        }
        std::snprintf(slot, LQ_SLOT, "%s", a);
        lq_trim_right(slot);
        if (slot[0] == '\0') continue;
        bool pass = false;
        i4 n = 0;
        if (slot[0] == '-' || slot[0] == '+') {
            char f = slot[0] == '-' ? slot[1] : '\0';
            if (f == '$' || f == 'E') {
                exit_on_fail = false;
            } else if (f == 'L') {
            } else if (f == 'X') {
                restore = true;
                pass = true;
            } else if (f == 'Z') {
                ses->ses_flags |= SF_NO_VRN_SET;
            } else if (f == 'c' || f == 't') {
                if (lq_number(slot + 2, &n))
                    set_both(f == 'c' ? &ADF_SESSION_BLOCK::scb_c_width : &ADF_SESSION_BLOCK::scb_t_width, n);
                else
                    pass = true;
            } else if (f == 'i') {
                if ((slot[2] == '1' || slot[2] == '2' || slot[2] == '4') && lq_number(slot + 3, &n)) {
                    auto field = slot[2] == '1'   ? &ADF_SESSION_BLOCK::scb_i1_width
                                 : slot[2] == '2' ? &ADF_SESSION_BLOCK::scb_i2_width
                                                  : &ADF_SESSION_BLOCK::scb_i4_width;
                    set_both(field, n);
                } else {
                    pass = true;
                }
            } else if (f == 'f') {
                char style = 0;
                i4 width = 0, prec = 0;
                if ((slot[2] == '4' || slot[2] == '8') && lq_float_format(slot, &style, &width, &prec)) {
                    bool f4 = slot[2] == '4';
                    set_both(f4 ? &ADF_SESSION_BLOCK::scb_f4_style : &ADF_SESSION_BLOCK::scb_f8_style, style);
                    set_both(f4 ? &ADF_SESSION_BLOCK::scb_f4_width : &ADF_SESSION_BLOCK::scb_f8_width, width);
                    set_both(f4 ? &ADF_SESSION_BLOCK::scb_f4_prec : &ADF_SESSION_BLOCK::scb_f8_prec, prec);
                } else {
                    pass = true;
                }
            } else if (f == 'e' || f == 'Q') {
                QZlocerr(GE_BAD_ARGUMENT, E_LQ0005_BAD_CONNECT_FLAG, 0, 1, slot);
            } else {
                pass = true;
            }
        } else {
            if (!lq_starts_blank(slot)) {
                std::snprintf(dbname, sizeof dbname, "%s", slot);
                db_given = true;
            }
            pass = true;
        }
        if (pass) passed[npassed++] = slot;
    }
    if (!fmt_given) {
        for (ADF_SESSION_BLOCK* b : blocks)
            if (b != nullptr) adf_set_outarg(b, Adf_outarg_default);
    }
    for (i4 pair = 0; pair < 4; pair += 2) {
        if (creds[pair] == nullptr || creds[pair][0] == '\0' || creds[pair + 1] == nullptr ||
            creds[pair + 1][0] == '\0')
            creds[pair] = creds[pair + 1] = nullptr;
    }

    bool ok = false;
    if (db_given || restore) {
        ses->ses_dbname = lq_strdup(dbname);
        char* conname = lq_strdup(conname_given ? thr->thr_conname : dbname);
        if (QZLQsnmSessionName(ses, conname, !restore) != nullptr) {
            QZlocerr(GE_BAD_ARGUMENT, E_LQ0041_DUP_CONNAME, 0, 1, conname);
            MEfree(conname);
            lq_abandon(thr, ses, old);
            return;
        }
        passed[npassed] = nullptr;
        bool send_tz = (QZglbcb->switches_b & SWB_NOTIMEZONE) == 0;
        ok = QZcgc_connect(npassed, passed, language, QZglbcb->header_room, !restore, send_tz, dbname,
                           ses->ses_adfcb, QZhdl_gca, ses->ses_cgc, creds[0], creds[1], creds[2],
                           creds[3]) == 0;
    }
    if (ok) {
        ses->ses_flags |= SF_CONNECTED;
        if (parms_follow && !restore) {
            thr->thr_cflags |= TCF_PARMS_FOLLOW;
        } else if (!restore) {
            thr->thr_cflags |= TCF_PARMS_FOLLOW;
            QZsqParms(2, nullptr, 0, ses->ses_dbname, 0);
            thr->thr_cflags &= ~TCF_PARMS_FOLLOW;
        } else {
            ses->ses_flags &= ~SF_CONNECTING;
        }
        // Let go once the connect is as far as this call takes it: a
        // routine that leaves it before makes the old one current again.
        QZLQrsReleaseSession(thr, old);
        thr->thr_back_to = nullptr;
        // The finish may have dropped the session.
        if (thr->thr_cursession == ses) ses->ses_rowcount = -1;
        return;
    }
    if (!db_given && !restore)
        QZlocerr(GE_BAD_ARGUMENT, E_LQ0006_NO_DATABASE, 0, 1, "");
    else if (ses->ses_err1 == 0)
        QZlocerr(GE_CONNECT, E_LQ0001_CONNECT_FAILED, 0, 0);
    lq_abandon(thr, ses, old);
    if (exit_on_fail) PCexit(-1);
}

void QZvrnopen(i4 hostlang, const char* database, const char* const args[14]) {
    const char* all[LQ_MAX_CONNECT_ARGS] = {};
    all[0] = database;
    for (i4 i = 0; i < 14; ++i) all[i + 1] = args[i];
    QZdbconnect(LQ_QUEL, hostlang, all);
}

// Session parameters of a connect in progress (connect flag 0x1): kind 0
// starts the text, 1 adds an item, 2 sends it and finishes the connect.
void QZsqParms(i4 kind, const char* name, i4 type, const char* text, i4 number) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    if ((thr->thr_cflags & TCF_PARMS_FOLLOW) == 0) return;
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if (kind == 0 || kind == 1) {
        if (kind == 0) {
            if (name == nullptr || name[0] == '\0') return;
            if (ses->ses_parms != nullptr) MEfree(ses->ses_parms);
            ses->ses_parms = static_cast<char*>(QZMEreqmem(0, LQ_PARMS_SIZE, 1, nullptr));
            ses->ses_parmstate = 0;
        }
        if (ses->ses_parms == nullptr || name == nullptr) return;
        lq_add_item(ses, name, type, text, number);
        return;
    }
    if (kind != 2) return;

    const bool restored = number != 0;
    if (ses->ses_parmstate == 0 && !restored) {
        if (ses->ses_parms == nullptr)
            ses->ses_parms = static_cast<char*>(QZMEreqmem(0, LQ_PARMS_SIZE, 1, nullptr));
        if (ses->ses_parms != nullptr) {
            char user[ID_NAME_MAX] = {};
            char* up = user;
            IDname(&up);
            char nospace[ID_NAME_MAX] = {};
            for (i4 i = 0, j = 0; user[i] != '\0'; ++i)
                if (user[i] != ' ') nospace[j++] = user[i];
            lq_add_item(ses, "user", 32, nospace, 0);
            char host[257] = {};
            GChostname(host, sizeof host);
            lq_add_item(ses, "host", 32, host, 0);
            char tty[TE_NAME_AREA + 1] = {};
            TEname(tty);
            lq_add_item(ses, "tty", 32, tty, 0);
            lq_add_item(ses, "pid", 30, nullptr, static_cast<i4>(getpgrp()));
            char conn[512];
            lq_masked_target(ses->ses_dbname != nullptr ? ses->ses_dbname : "", conn, sizeof conn);
            lq_add_item(ses, "conn", 32, conn, 0);
        }
    }
    i4 index = ses->ses_parmstate == 1 ? 1280 : ses->ses_parmstate == 2 ? 1536 : GCA_GW_PARM;
    DB_VALUE_DESC iv{&index, 4, 30, 0, -1};
    QZcgc_put_msg(ses->ses_cgc, false, CGC_PUT_RAW, &iv);
    char empty[1] = {};
    char* ptext = ses->ses_parms != nullptr ? ses->ses_parms : empty;
    DB_VALUE_DESC tv{ptext, static_cast<i4>(std::strlen(ptext)), 20, 0, -1};
    QZcgc_put_msg(ses->ses_cgc, false, CGC_PUT_VALUE, &tv);
    if (ses->ses_parms != nullptr) {
        MEfree(ses->ses_parms);
        ses->ses_parms = nullptr;
    }
    if (index == 1280) ses->ses_lang = LQ_SQL;

    if (QZcgc_tail_connect(ses->ses_cgc) != 0) {
        if (ses->ses_err1 == 0) QZlocerr(GE_CONNECT, E_LQ0001_CONNECT_FAILED, 0, 0);
        QZLQcseCopySessionError(ses, &thr->thr_default);
        i4 id = ses->ses_id;
        QZLQsaSessionAside(thr);
        QZLQsdSessionDrop(thr, id);
        return;
    }
    QZsendlog(text, number);
    if (ses->ses_err1 == static_cast<i4>(E_LQ00ED_STARTUP_REFUSED)) {
        QZlocerr(GE_WARNING, E_LQ00ED_STARTUP_REFUSED, 0, 0);
        ses->ses_err1 = 0;
        ses->ses_err2 = 0;
    }
    thr->thr_cflags &= ~TCF_PARMS_FOLLOW;
    ses->ses_flags &= ~SF_CONNECTING;
    ses->ses_lang = LQ_QUEL;
}

// The SQL disconnect statement.
void QZsqDisconnect() {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    const LQ_STMT_REPORT report{thr->thr_cursession->ses_sqlca, thr->thr_cursession->ses_sqlcode_var,
                                thr->thr_cursession->ses_lang};
    if ((thr->thr_cflags & TCF_ZERO_ID) != 0) {
        thr->thr_cflags &= ~TCF_ZERO_ID;
        QZlocerr(GE_SEQUENCE, E_LQ00BC_SESSION_ZERO, 0, 0);
        return;
    }
    if (thr->thr_sessid == LQ_SESSID_ALL) {
        thr->thr_sessid = 0;
        LQ_GLOBAL_BLOCK* g = QZglbcb;
        QZLQlock(&g->list_sem);
        bool busy = false;
        for (LQ_SESSION_BLOCK* s = g->sessions; s != nullptr; s = s->ses_next)
            if (s->ses_id > 0 && QZLQhoHeldByOther(s, thr)) busy = true;
        QZLQunlock(&g->list_sem);
        if (busy) {
            QZlocerr(GE_SEQUENCE, E_LQ00CA_DISCONNECT_BUSY, 0, 0);
            return;
        }
        // Each is found and made current in one step: another thread may
        // end or take any session this one does not hold.
        i4 taken;
        while ((taken = QZLQstSessionTake(thr, nullptr, LQ_SESSID_ALL, false)) == LQ_TAKEN) {
            lq_report_into(thr->thr_cursession, report);
            QZsqSessionDis(thr);
        }
        lq_report_into(thr->thr_cursession, report);
        if (taken == LQ_TAKE_BUSY) QZlocerr(GE_SEQUENCE, E_LQ00CB_DISCONNECT_SKIPPED, 0, 0);
        return;
    }
    const char* name = nullptr;
    i4 id = 0;
    if ((thr->thr_cflags & TCF_CONNAME) != 0) {
        thr->thr_cflags &= ~TCF_CONNAME;
        name = thr->thr_conname;
        if (*name == '\0') {
            QZlocerr(GE_SEQUENCE, E_LQ00BF_NO_SUCH_SESSION, 0, 0);
            return;
        }
    } else if (thr->thr_sessid != 0) {
        id = thr->thr_sessid;
        thr->thr_sessid = 0;
    }
    if (name == nullptr && id == 0) {
        // Inside a routine, the statement was moved off the busy current
        // session (QZLQrbRefuseBusy): that is the one to end.
        if (thr->thr_refused != nullptr && thr->thr_cursession == &thr->thr_default &&
            QZLQssSwitchSession(thr, thr->thr_refused) == 0)
            lq_report_into(thr->thr_cursession, report);
        QZsqSessionDis(thr);
        return;
    }
    // Found and made current in one step, the previous session held
    // meanwhile: neither can be ended by another thread before this one is
    // done with them.
    LQ_SESSION_BLOCK* previous = thr->thr_cursession;
    const i4 taken = QZLQstSessionTake(thr, name, id, true);
    if (taken != LQ_TAKEN) {
        QZlocerr(GE_SEQUENCE, taken == LQ_TAKE_BUSY ? E_LQ00CA_DISCONNECT_BUSY : E_LQ00BF_NO_SUCH_SESSION, 0, 0);
        return;
    }
    const bool other = thr->thr_cursession != previous;
    if (other) {
        lq_report_into(thr->thr_cursession, report);
        // Made current again even when a routine of the program leaves
        // the disconnect (LQ_ROUTINE_CALL).
        thr->thr_back_to = previous;
    }
    QZsqSessionDis(thr);
    if (other) {
        thr->thr_back_to = nullptr;
        QZLQssSwitchSession(thr, previous);
    }
}

// Disconnects the current session: an open transaction is committed first.
void QZsqSessionDis(LQ_THREAD_BLOCK* thr) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if (ses == &thr->thr_default) {
        QZLQdaSIsetItem(thr, 1, "08003");
    } else {
        // A session whose reply is being read for the statement that
        // called this routine: nothing is sent; the server rolls back
        // what the ended association leaves.
        const bool busy = ses->ses_pins > 0;
        if (!busy) ses->ses_qflags |= QF_ENDING;
        if ((ses->ses_flags & SF_CONNECTED) != 0) {
            if (!busy && ((ses->ses_flags & SF_RETRIEVE) != 0 || (ses->ses_qflags & QF_OPEN) != 0)) QZbreak();
            if (!busy && (ses->ses_flags & SF_XACT) != 0) QZxact(3);
            ses->ses_lang = LQ_SQL;
        } else {
            QZLQdaSIsetItem(thr, 1, "08006");
        }
    }
    QZexit();
}

i4 QZlang(i4 code) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    i4 previous = ses->ses_hostlang;
    if (code >= 0 && code <= 6) ses->ses_hostlang = code;
    return previous;
}

i4 QZx_flag(const char* database, char* out) {
    out[0] = '\0';
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if (ses->ses_cgc == nullptr || (ses->ses_flags & SF_CONNECTED) == 0) return 1;
    return QZcgc_save(ses->ses_cgc, database, out);
}

i4 QZLQaiAssocID() {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if (ses->ses_cgc == nullptr || (ses->ses_flags & SF_CONNECTED) == 0) return -1;
    return ses->ses_cgc->cgc_assoc_id;
}
