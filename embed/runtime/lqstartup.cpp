// Start-up statements: after a connect that sent its session parameters,
// the texts of VRN_SYSTEM_SET, VRN_SET_<DATABASE> and VRN_SET are sent as
// statements of their own, directly ("set a; set b") or from a file
// ("include /path/file", one statement ending in ';' per run of lines).
// Only settings may run here: a text that begins with a statement that
// reads or changes data is refused and sends nothing.

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cl/hdr/lo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/si.h"
#include "embed/hdr/lq.h"

namespace {

constexpr i4 LQ_SET_COPY = 256;

bool lq_begins(const char* text, const char* word) {
    return strncasecmp(text, word, std::strlen(word)) == 0;
}

// Sends the start-up text of variable `name`, when set and not empty.
void lq_send_var(LQ_SESSION_BLOCK* ses, const char* name) {
    char* value = nullptr;
    NMgtAt(name, &value);
    if (value == nullptr || value[0] == '\0') return;
    char copy[LQ_SET_COPY + 1];
    std::snprintf(copy, sizeof copy, "%s", value);
    sndLog(ses, copy);
}

}  // namespace

// The start-up statements of the current session (nothing for a restored
// association, an unconnected session or restart parameters).
void QZsendlog(const char* database, i4 restored) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if (restored != 0 || (ses->ses_flags & SF_CONNECTED) == 0 || ses->ses_parmstate != 0) return;
    lq_send_var(ses, "VRN_SYSTEM_SET");
    if (database != nullptr) {
        const char* colon = std::strrchr(database, ':');
        const char* name = colon != nullptr ? colon + 1 : database;
        if (name[0] != '\0') {
            char var[LQ_SET_COPY + 16];
            std::snprintf(var, sizeof var, "VRN_SET_%s", name);
            for (char* p = var + 8; *p != '\0'; ++p)
                *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
            lq_send_var(ses, var);
        }
    }
    if ((ses->ses_flags & SF_NO_VRN_SET) == 0) lq_send_var(ses, "VRN_SET");
}

void sndLog(LQ_SESSION_BLOCK* ses, char* text) {
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t len = std::strlen(text);
    while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1]))) text[--len] = '\0';
    if (len >= 2 && text[0] == '"' && text[len - 1] == '"') {
        text[len - 1] = '\0';
        ++text;
    }
    if (lq_begins(text, "include")) {
        sndFile(ses, text + 7);
        return;
    }
    static constexpr const char* refused[] = {"select", "delete", "create", "update",
                                              "modify", "drop",   "alter"};
    for (const char* word : refused) {
        if (lq_begins(text, word)) {
            ses->ses_err1 = static_cast<i4>(E_LQ00ED_STARTUP_REFUSED);
            return;
        }
    }
    char* piece = text;
    for (;;) {
        char* semi = std::strchr(piece, ';');
        if (semi == nullptr) {
            if (*piece != '\0') sndQryLog(ses, piece, 1, 1);
            break;
        }
        *semi = '\0';
        sndQryLog(ses, piece, 1, 1);
        piece = semi + 1;
    }
}

// Sends the statements of an include file; a file that does not open sends
// nothing.
void sndFile(LQ_SESSION_BLOCK* ses, char* path) {
    while (*path != '\0' && std::isspace(static_cast<unsigned char>(*path))) ++path;
    char name[LQ_SET_COPY + 1];
    std::snprintf(name, sizeof name, "%s", path);
    LO_PATH loc{};
    FILE* file = nullptr;
    if (LOfroms(LO_KIND_PATH_FILE, name, &loc) != OK || SIopen(&loc, "r", &file) != OK ||
        file == nullptr)
        return;
    char line[LQ_SET_COPY + 1];
    bool pending = false;
    while (SIgetrec(line, sizeof line, file) == OK) {
        size_t len = std::strlen(line);
        if (len >= 2 && line[len - 2] == ';') {
            line[len - 2] = '\0';
            sndQryLog(ses, line, 1, 1);
            pending = false;
        } else {
            sndQryLog(ses, line, 1, 0);
            pending = true;
        }
    }
    std::fclose(file);
    if (pending) sndQryLog(ses, nullptr, 1, 1);
}

void sndQryLog(LQ_SESSION_BLOCK* ses, char* text, i4 check, i4 end) {
    if (text != nullptr) {
        const char* p = text;
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
        // A line naming the source of the statements is for the query
        // trace only.
        if (check != 0 && lq_begins(p, "zembo-d")) return;
        QZwritio(0, nullptr, 1, 32, 0, text);
    }
    if (end != 0 && (ses->ses_qflags & QF_OPEN) != 0) {
        i4 lang = ses->ses_lang;
        QZsyncup(nullptr, 0);
        ses->ses_lang = lang;
    }
}
