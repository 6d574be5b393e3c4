// Runtime switches: QZ_EMBED_SET, read once per process into the global
// block, and applied to each new session at connect.
//
// QZ_EMBED_SET is a list of words separated by ';', for example
// "printqry; sqlprint; prefetchrows 50; qryfile /tmp/q.log". A word is
// recognised by its first n characters (n per keyword), without regard to
// case; unknown words are ignored.

#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/st.h"
#include "embed/hdr/lq.h"

namespace {

constexpr i4 EMBED_COPY = 256;

enum EmbedWord : i4 {
    W_ERRORQRY,
    W_SQLPRINT,
    W_PRINTQRY,
    W_PRINTGCA,
    W_PRINTTRACE,
    W_DBMSERROR,
    W_EVENTDISPLAY,
    W_PREFETCHROWS,
    W_PRINTCSR,
    W_PROGRAMQUIT,
    W_NOTIMEZONE,
    W_SAVEQUERY,
    W_GCAFILE,
    W_QRYFILE,
    W_TRACEFILE,
};

struct EmbedKeyword {
    const char* word;
    i4 n;
    EmbedWord id;
};

// Tested in this order.
constexpr EmbedKeyword keywords[] = {
    {"errorqry", 8, W_ERRORQRY},        {"sqlprint", 8, W_SQLPRINT},
    {"printqry", 8, W_PRINTQRY},        {"printgca", 8, W_PRINTGCA},
    {"printtrace", 10, W_PRINTTRACE},   {"dbmserror", 7, W_DBMSERROR},
    {"dbeventdisplay", 12, W_EVENTDISPLAY}, {"prefetchrows", 12, W_PREFETCHROWS},
    {"printcsr", 8, W_PRINTCSR},        {"programquit", 11, W_PROGRAMQUIT},
    {"notimezone", 10, W_NOTIMEZONE},   {"savequery", 9, W_SAVEQUERY},
    {"gcafile", 7, W_GCAFILE},          {"qryfile", 7, W_QRYFILE},
    {"tracefile", 9, W_TRACEFILE},
};

bool lq_is_dbl_blank(const char* p) {
    return CMischarset_doublebyte() && static_cast<u_i1>(p[0]) == 0xA1 &&
           static_cast<u_i1>(p[1]) == 0xA1;
}

// Skips white space (and the double-byte blank); returns the first other
// character's address.
const char* lq_skip_white(const char* p) {
    for (;;) {
        if (*p != '\0' && (CM_AttrTab[static_cast<u_i1>(*p)] & CM_A_SPACE) != 0) {
            ++p;
        } else if (lq_is_dbl_blank(p)) {
            p += 2;
        } else {
            return p;
        }
    }
}

// The first n characters of `p` equal the keyword, without regard to case;
// a word cut off by the end of the value matches as far as it goes.
bool lq_word_matches(const char* p, const EmbedKeyword& k) {
    for (i4 i = 0; i < k.n; ++i) {
        if (p[i] == '\0') return i > 0;
        auto a = static_cast<u_i1>(p[i]);
        auto b = static_cast<u_i1>(k.word[i]);
        if (CM_CaseTab[a] != b && a != b) return false;
    }
    return true;
}

// An allocated copy of `text`; null when memory is short.
char* lq_strdup(const char* text) {
    size_t len = std::strlen(text);
    auto* copy = static_cast<char*>(QZMEreqmem(0, len + 1, 0, nullptr));
    if (copy != nullptr) std::memcpy(copy, text, len + 1);
    return copy;
}

void lq_set_file(char** slot, const char* after_word, i4 room) {
    char name[EMBED_COPY + 1];
    QZLQesaEmbSetArg(after_word, name, room);
    if (*slot != nullptr) MEfree(*slot);
    *slot = lq_strdup(name);
}

}  // namespace

// Copies the argument that follows a keyword: white space skipped, then
// characters up to the end, a ';' or white space, at most `count` bytes of
// whole characters, NUL-ended into `target` (count + 1 bytes). Returns the
// character that ended the argument.
char QZLQesaEmbSetArg(const char* source, char* target, i4 count) {
    const char* p = lq_skip_white(source);
    i4 used = 0;
    while (*p != '\0' && *p != ';' && (CM_AttrTab[static_cast<u_i1>(*p)] & CM_A_SPACE) == 0 &&
           !lq_is_dbl_blank(p)) {
        i4 n = CMcharlen(p);
        if (n < 1) n = 1;
        if (used + n > count) break;
        i4 k = 0;
        while (k < n && p[k] != '\0') ++k;
        if (k < n) break;
        std::memcpy(target + used, p, static_cast<size_t>(n));
        used += n;
        p += n;
    }
    target[used] = '\0';
    return *p;
}

void QZLQreReadEmbed() {
    char* value = nullptr;
    NMgtAt("QZ_EMBED_SET", &value);
    if (value == nullptr || *value == '\0') return;
    char copy[EMBED_COPY + 1];
    std::strncpy(copy, value, EMBED_COPY);
    copy[EMBED_COPY] = '\0';

    LQ_GLOBAL_BLOCK* g = QZglbcb;
    const char* p = copy;
    for (;;) {
        p = lq_skip_white(p);
        if (*p == '\0') break;
        for (const EmbedKeyword& k : keywords) {
            if (!lq_word_matches(p, k)) continue;
            size_t wlen = std::strlen(p);
            const char* after = p + (wlen < static_cast<size_t>(k.n) ? wlen : k.n);
            i4 room = EMBED_COPY - static_cast<i4>(after - copy);
            switch (k.id) {
            case W_ERRORQRY:
                if ((g->qry_trace.flags & LQ_TRACE_ON) == 0) g->switches_a |= SWA_ERRORQRY;
                break;
            case W_SQLPRINT: g->switches_b |= SWB_SQLPRINT; break;
            case W_PRINTQRY:
                g->qry_trace.flags |= LQ_TRACE_ON;
                g->switches_a &= ~SWA_ERRORQRY;
                break;
            case W_PRINTGCA: g->gca_trace.flags |= LQ_TRACE_ON; break;
            case W_PRINTTRACE: g->svr_trace.flags |= LQ_TRACE_ON; break;
            case W_DBMSERROR: g->switches_b |= SWB_DBMSERROR; break;
            case W_EVENTDISPLAY: g->switches_b |= SWB_EVENTDISPLAY; break;
            case W_PREFETCHROWS: {
                const char* d = after;
                while (*d != '\0' && *d != ';' && !(*d >= '0' && *d <= '9')) ++d;
                i8 rows = 0;
                for (i4 n = 0; n < 20 && *d >= '0' && *d <= '9'; ++n, ++d) {
                    rows = rows * 10 + (*d - '0');
                    if (rows > 0x7fffffff) rows = 0x7fffffff;
                }
                g->prefetch_rows = static_cast<i4>(rows);
                g->switches_b |= SWB_PREFETCHROWS;
                break;
            }
            case W_PRINTCSR: g->switches_a |= SWA_PRINTCSR; break;
            case W_PROGRAMQUIT: g->switches_a |= SWA_PROGRAMQUIT; break;
            case W_NOTIMEZONE: g->switches_b |= SWB_NOTIMEZONE; break;
            case W_SAVEQUERY:
                g->switches_a |= SWA_SAVEQUERY;
                g->switches_a &= ~SWA_ERRORQRY;
                break;
            case W_GCAFILE: lq_set_file(&g->gca_trace.file, after, room); break;
            case W_QRYFILE: lq_set_file(&g->qry_trace.file, after, room); break;
            case W_TRACEFILE: lq_set_file(&g->svr_trace.file, after, room); break;
            }
            break;
        }
        p = std::strchr(p, ';');
        if (p == nullptr) break;
        ++p;
    }
}

void QZLQpeProcEmbed(LQ_SESSION_BLOCK* ses) {
    const LQ_GLOBAL_BLOCK* g = QZglbcb;
    if ((g->switches_b & SWB_DBMSERROR) != 0) ses->ses_errflags |= EF_DBMSERROR;
    if ((g->switches_b & SWB_SQLPRINT) != 0) ses->ses_errflags |= EF_SQLPRINT;
    if ((g->switches_b & SWB_EVENTDISPLAY) != 0) ses->ses_evflags |= 0x2;
    if ((g->switches_b & SWB_PREFETCHROWS) != 0) ses->ses_prefetch = g->prefetch_rows;
}
