// The process's datatype session block: start of the datatype facility and
// the installation's and the user's date, money, decimal, Unicode and
// null-string settings; the character-set start.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tm.h"
#include "common/hdr/adu.h"
#include "embed/frontend/fe_internal.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/ug.h"

namespace {

// Builds the session block of the datatype facility once per process and hands the same static
// block to each caller of FEadfcb. The build lays down defaults, starts the server part, attaches
// it to the session, and only then applies the settings found in the environment. A setting that
// cannot be used is reported and leaves the default in force, while a failed start or allocation
// ends the process. The character set is selected separately, through QZUGinit, behind a once-only
// flag of its own.
ADF_SESSION_BLOCK cb;
char ebuffer[UG_MSG_BUFSIZE];
// Goes up before the build begins, so a call to FEadfcb made during the build gets the block as
// far as it is filled instead of starting a second build.
bool done = false;
bool charset_loaded = false;
// Static because the start-up information holds a pointer to it, which has to stay valid after
// FEadfcb returns.
ADF_DBMSINFO_ROW dbinfo_row;

void init_block(ADF_SESSION_BLOCK* b) {
    // Must come first: fields not named below start at zero, and the zero bytes after '$' end the
    // currency text.
    std::memset(b, 0, sizeof *b);
    b->scb_currency[0] = '$';
    b->scb_money_sign = 0;
    b->scb_money_prec = 2;
    b->scb_decimal_set = 1;
    b->scb_decimal_char = '.';
    b->scb_c_width = b->scb_t_width = b->scb_i1_width = b->scb_i2_width = -1;
    b->scb_i4_width = b->scb_f4_width = b->scb_f8_width = -1;
    b->scb_f4_prec = b->scb_f8_prec = b->scb_i8_width = -1;
    b->scb_f4_style = b->scb_f8_style = 0;
    b->scb_math_mode = ADX_ERR_MATHEX;
    b->scb_query_language = DB_SQL;
    b->scb_null_len = 0;
    // Pointer and length belong together; FEapply_null replaces both.
    b->scb_null_string = "";
    b->scb_max_string = 32000;
    b->scb_max_decimal_prec = 39;
    b->scb_max_name = 256;
    b->scb_truncation = 1;
    b->scb_year_cutoff = -1;
    b->scb_unicode_subs_set = 0;
    b->scb_unicode_subs_char = 0x24;
}

// Value of an installation variable that is set and not empty, else NULL.
char* setting(const char* name) {
    char* v = nullptr;
    NMgtAt(name, &v);
    // An empty variable counts as unset, so the default stays. The result is the text NMgtAt
    // supplied, not a copy, and the functions that lower-case a setting write into it.
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

[[noreturn]] void startup_exception(const char* where) {
    // Static so that the argument outlives this frame while handlers look at it.
    static char arg[32];
    std::snprintf(arg, sizeof arg, "%s", where);
    EXsignal(EX_FATAL_STARTUP, 1, static_cast<void*>(arg));
    // A frame that continues gets no usable block: the process cannot go on.
    PCexit(1);
}

}  // namespace

// Gives the text for the first check that fails, or null when all pass. The texts are literals, so
// the caller frees nothing.
const char* fe_system_diagnosis() {
    char* sys = nullptr;
    NMgtAt(SystemLocationVariable, &sys);
    if (sys == nullptr || *sys == '\0') return "FEadfcb: QZ_SYSTEM IS NOT SET\n";
    char buf[LO_MAX_LOC + 1];
    std::snprintf(buf, sizeof buf, "%s", sys);
    LO_PATH loc{};
    if (LOfroms(LO_KIND_PATH_FILE, buf, &loc) != OK || LOexist(&loc) != OK)
        return "FEadfcb: QZ_SYSTEM DOES NOT EXIST\n";
    LO_PATH admin{};
    // An existing directory need not be an installation; finding config.dat in its admin location
    // is what decides.
    if (NMloc(NM_ADMIN, LO_KIND_FILE, "config.dat", &admin) != OK || LOexist(&admin) != OK)
        return "FEadfcb: QZ_SYSTEM IS NOT SET CORRECTLY\n";
    return nullptr;
}

// Does not return, which FEadfcb relies on after a failed adg_startup. A null diagnosis means the
// installation looks sound and the cause lies elsewhere; the exception is raised all the same.
void fe_startup_failed() {
    const char* text = fe_system_diagnosis();
    if (text != nullptr) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
    startup_exception("FEadfcb(start)");
}

ADF_SESSION_BLOCK* FEadfcb() {
    if (done) return &cb;
    done = true;
    init_block(&cb);

    const i4 srv_size = adg_srv_size();
    STATUS st = OK;
    // The facility states the size it needs. cb.scb_server keeps this memory in use after the
    // function returns, so it must not be freed here.
    auto* server = static_cast<ADF_SERVER_BLOCK*>(QZMEreqmem(0, static_cast<u_i8>(srv_size), 0, &st));
    if (server == nullptr) startup_exception("FEadfcb(alloc)");
    auto* dbinfo = static_cast<ADF_STARTUP_INFO*>(QZMEreqmem(0, 120, 1, &st));
    if (dbinfo == nullptr) {
        // A fatal error: it runs the exit handlers and ends the process, so the return below is
        // not reached in the normal course.
        QZUGbmaBadMemoryAllocation("FEadfcb");
        return &cb;
    }
    dbinfo->si_header.hdr_next = nullptr;
    dbinfo->si_header.hdr_prev = nullptr;
    // Has to equal the number of bytes requested above; change both together.
    dbinfo->si_header.hdr_size = 120;
    dbinfo->si_header.hdr_type = ADF_STARTUP_INFO_TYPE;
    dbinfo->si_header.hdr_reserved = -1;
    dbinfo->si_header.hdr_owner[0] = -1;
    dbinfo->si_header.hdr_owner[1] = -1;
    dbinfo->si_header.hdr_id = ADF_STARTUP_INFO_ID;
    dbinfo->si_count = 1;
    dbinfo_row = ADF_DBMSINFO_ROW{};
    // Registers QZUGnfNowFunc under the name _BINTIM. The declared result length of 4 matches that
    // routine's four-byte branch.
    dbinfo_row.dbi_routine = QZUGnfNowFunc;
    std::snprintf(dbinfo_row.dbi_name, sizeof dbinfo_row.dbi_name, "_BINTIM");
    dbinfo_row.dbi_flags = 1;
    dbinfo_row.dbi_in_length = 0;
    dbinfo_row.dbi_in_type = 7;
    dbinfo_row.dbi_length = 4;
    dbinfo_row.dbi_type = DB_INT_TYPE;
    dbinfo->si_rows = &dbinfo_row;

    // Time zone first: it is the first reader of the configuration store.
    STATUS z = TMtz_init(&cb.scb_time_zone);
    // The cutoff is read only once the zone has loaded; otherwise it stays -1. z keeps the first
    // failure, which is dealt with after the settings.
    if (z == OK) z = TMtz_year_cutoff(&cb.scb_year_cutoff);

    // Stands when the key is missing or empty. A word that is present but unknown gives 0 instead,
    // so "julian" yields 0 and "ANSIDATE", compared without regard to case, yields 2.
    cb.scb_date_alias = 1;
    char key[128];
    std::snprintf(key, sizeof key, "%s.%s.config.date_alias", SystemCfgPrefix, PMhost());
    const char* alias = nullptr;
    if (PMget(key, &alias) == OK && alias != nullptr && *alias != '\0') {
        if (strcasecmp(alias, "ansidate") == 0)
            cb.scb_date_alias = 2;
        else if (strcasecmp(alias, "varneldate") == 0)
            cb.scb_date_alias = 1;
        else
            cb.scb_date_alias = 0;
    }

    // The low bit of the status marks failure here and for adg_init.
    if (adg_startup(server, srv_size, dbinfo, 0) & 1) fe_startup_failed();

    // The server and the error buffer must be in place before adg_init, which is given nothing but
    // the block.
    cb.scb_server = server;
    cb.scb_error.err_buffer_size = sizeof ebuffer;
    cb.scb_error.err_buffer = ebuffer;
    if (adg_init(&cb) & 1) startup_exception("FEadfcb(init)");

    cb.scb_message_language = qzuglcd_langcode();
    // adg_init has run with the DB_SQL set by init_block; callers see DB_QUEL from here on.
    cb.scb_query_language = DB_QUEL;

    if (char* v = setting("QZ_DATE_FORMAT")) FEapply_date_format(&cb, v);
    if (char* v = setting("QZ_MONEY_FORMAT")) FEapply_money_format(&cb, v);
    if (char* v = setting("QZ_MONEY_PREC")) FEapply_money_prec(&cb, v);
    if (char* v = setting("QZ_DECIMAL")) FEapply_decimal(&cb, v);
    char* subs = nullptr;
    // Read without setting(), because an empty value counts here: it sets the flag and stores
    // character 0. Only an unset variable clears the flag.
    NMgtAt("QZ_UNICODE_SUBS", &subs);
    if (subs != nullptr) {
        cb.scb_unicode_subs_set = 1;
        cb.scb_unicode_subs_char = subs[0];
    } else {
        cb.scb_unicode_subs_set = 0;
    }
    if (char* v = setting("QZ_NULL_STRING")) FEapply_null(&cb, v);

    // A zone failure does not stop the set-up. It is reported only when the zoneinfo directory
    // exists, and TM_PMLOAD_FAIL is passed over in silence.
    if (z != OK && z != TM_PMLOAD_FAIL) {
        LO_PATH zl{};
        if (NMloc(NM_FILES, LO_KIND_DIR, "zoneinfo", &zl) == OK && LOexist(&zl) == OK) {
            QZUGerr(z, UG_ERR_ERROR, 0);
            if (QZugefa_err_function == nullptr) PCsleep(5000);
        }
    }

    if (CMischarset_utf8()) {
        ADU_UCOLL_TABLE* table = nullptr;
        void* var = nullptr;
        CL_SYSCALL_ERROR err{};
        if (aduucolinit("udefault", QZMEreqmem, &table, &var, &err) != OK) {
            char path[LO_MAX_LOC + 64];
            char why[160];
            adu_admin_path("collation", "udefault", path, sizeof path);
            adu_file_failure(err, why, sizeof why);
            // The exception's argument names only the place, so the file and the reason are
            // written out before it is raised.
            std::fprintf(stderr, "FEadfcb: the Unicode collation %s cannot be loaded: %s\n", path, why);
            std::fflush(stderr);
            startup_exception("FEadfcb(alloc)");
        }
        // Stored before adg_setnfc, which receives only the block.
        cb.scb_unicode_collation = table;
        if (adg_setnfc(&cb) != E_DB_OK) startup_exception("FEadfcb(alloc)");
    }
    return &cb;
}

// ---------------------------------------------------------------------------
// Settings.

void FEapply_date_format(ADF_SESSION_BLOCK* b, char* text) {
    // Changes the caller's text, so a bad word appears in lower case in the error message.
    CVlower(text);
    const i4 n = adu_date_format(text);
    if (n == -1) {
        QZUGerr(E_UG0020_BAD_DATE_FORMAT, UG_ERR_ERROR, 1, text);
        return;
    }
    b->scb_date_format = static_cast<u_i4>(n);
}

void FEapply_money_format(ADF_SESSION_BLOCK* b, char* text) {
    // Lower-case the first character unless it is a double-byte lead byte.
    const u_i1 c0 = static_cast<u_i1>(text[0]);
    if (c0 < 0x80) {
        if (c0 >= 'A' && c0 <= 'Z') text[0] = static_cast<char>(c0 - 'A' + 'a');
    } else if (CM_isUTF8) {
        char low[8];
        const i4 n = CM_UTF8Bytes[c0];
        // Copied back only when the lower-case form has the same number of bytes, so the rest of
        // the text keeps its place.
        if (cmu_getutf8_tolower(text, n, low, n) == n) std::memcpy(text, low, static_cast<size_t>(n));
    } else if (!(CM_isDBL && (CM_AttrTab[c0] & CM_A_DBL1))) {
        text[0] = static_cast<char>(CM_CaseTab[c0] && (CM_AttrTab[c0] & CM_A_UPPER) ? CM_CaseTab[c0] : c0);
    }
    const size_t len = std::strlen(text);
    if (len == 4 && text[0] == 'n') {
        if (strcasecmp(text, "none") == 0) {
            b->scb_money_sign = 2;
            return;
        }
    } else if (len >= 3 && len <= 6 && text[1] == ':' &&
               (text[0] == 'l' || text[0] == 't' || text[0] == 'n')) {
        if (text[0] == 'l') b->scb_money_sign = 0;
        if (text[0] == 't') b->scb_money_sign = 1;
        // Clears the whole field so that a shorter symbol leaves nothing of the old one. For
        // "t:EUR" the length is 5, the sign becomes 1 and three bytes are copied; with "n:" the
        // sign keeps its earlier value.
        std::memset(b->scb_currency, 0, sizeof b->scb_currency);
        std::memcpy(b->scb_currency, text + 2, len - 2);
        return;
    }
    QZUGerr(E_UG0021_BAD_MONEY_FORMAT, UG_ERR_ERROR, 1, text);
}

void FEapply_money_prec(ADF_SESSION_BLOCK* b, char* text) {
    // Only the first character counts, so "1abc" gives 1. A '2' stores nothing and relies on the
    // default of 2 from init_block.
    switch (text[0]) {
    case '0': b->scb_money_prec = 0; return;
    case '1': b->scb_money_prec = 1; return;
    case '2': return;
    default: QZUGerr(E_UG0022_BAD_MONEY_PREC, UG_ERR_ERROR, 1, text);
    }
}

void FEapply_decimal(ADF_SESSION_BLOCK* b, char* text) {
    // Exactly one character is accepted; ".." fails on its second and leaves the block unchanged.
    if ((text[0] == '.' || text[0] == ',') && text[1] == '\0') {
        b->scb_decimal_char = text[0];
        return;
    }
    QZUGerr(E_UG0023_BAD_DECIMAL, UG_ERR_ERROR, 1, text);
}

void FEapply_null(ADF_SESSION_BLOCK* b, char* text) {
    // The block keeps its own copy, so the caller may reuse its text afterwards.
    char* copy = QZSTalloc(text);
    if (copy == nullptr) startup_exception("FEadfcb(alloc2)");
    b->scb_null_string = copy;
    b->scb_null_len = static_cast<i4>(std::strlen(copy));
}

// Lets QZ_APP_DECIMAL override the decimal character. Nothing is reported here: on failure the
// block is unchanged and the first character of the value goes back through bad, which is written
// in that case only.
DB_STATUS QZUGlocal_decimal(ADF_SESSION_BLOCK* b, char* bad) {
    char* v = setting("QZ_APP_DECIMAL");
    if (v == nullptr) return E_DB_OK;
    if ((v[0] == '.' || v[0] == ',') && v[1] == '\0') {
        b->scb_decimal_char = v[0];
        return E_DB_OK;
    }
    *bad = v[0];
    return E_DB_ERROR;
}

DB_STATUS QZUGnfNowFunc(void* row, DB_VALUE_DESC* in, DB_VALUE_DESC* out, ADF_ERROR_INFO* err) {
    TM_INSTANT now{};
    TMnow(&now);
    // The result descriptor chooses the width. Any length but 4 or 8 is an error and leaves the
    // data untouched; memcpy asks no alignment of it.
    if (out->db_length == 4) {
        const i4 v = now.TM_secs;
        std::memcpy(out->db_data, &v, 4);
    } else if (out->db_length == 8) {
        const i8 v = now.TM_secs;
        std::memcpy(out->db_data, &v, 8);
    } else {
        return E_DB_ERROR;
    }
    return E_DB_OK;
}

STATUS QZUGinit() { return QZUGcmInit(); }

STATUS QZUGcmInit() {
    if (charset_loaded) return OK;
    // Set before the attempt, so only the first call tries and can return a failure; later calls
    // return OK.
    charset_loaded = true;
    CL_SYSCALL_ERROR err{};
    const STATUS st = CMset_charset(&err);
    if (st != OK) {
        // One byte longer than ERlookup may fill, which leaves room for the terminator at
        // text[length].
        char text[UG_MSG_BUFSIZE + 1];
        i4 length = 0;
        i4 generic = 0;
        CL_SYSCALL_ERROR e2{};
        if (ERlookup(st, &err, ER_TIMESTAMP, &generic, text, UG_MSG_BUFSIZE, qzuglcd_langcode(),
                     &length, &e2, 0, nullptr) != OK)
            length = 0;
        text[length] = '\0';
        // A description file that does not load has no text of its own:
        // name the file and why.
        char name[9];
        char path[LO_MAX_LOC + 1];
        CL_SYSCALL_ERROR ignored{};
        CMget_charset_name(name);
        if (length == 0 && st == FAIL && cm_desc_path(name, path, &ignored) == OK) {
            char why[160];
            adu_file_failure(err, why, sizeof why);
            std::snprintf(text, sizeof text, "%s: %s", path, why);
        }
        QZUGerr(E_UG0024_CHARSET, UG_ERR_ERROR, 1, text);
    }
    // The failure has been reported but does not end the process; the caller decides whether to go
    // on.
    return st;
}
