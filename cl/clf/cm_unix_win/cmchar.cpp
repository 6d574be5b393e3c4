// Character helpers for every character set, the character-set flags and the
// platform's character-set name.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <pthread.h>
#include <string>

#include "cl/clf/cm_unix_win/cmlocal.h"
#include "cl/hdr/cm.h"
#include "cl/hdr/pc.h"

namespace {

// Byte length of the character at p by the current set (NULs not special).
i4 char_len(const u_i1* p) {
    if (!CM_isDBL) return 1;
    if (CM_isUTF8) return CM_UTF8Bytes[*p];
    return (CM_AttrTab[*p] & CM_A_DBL1) ? 2 : 1;
}

bool lead_byte(u_i1 b) { return CM_isUTF8 ? b >= 0xC0 : (CM_AttrTab[b] & CM_A_DBL1) != 0; }
bool trail_byte(u_i1 b) { return CM_isUTF8 ? (b >= 0x80 && b <= 0xBF) : (CM_AttrTab[b] & CM_A_DBL2) != 0; }

}  // namespace

u_i4 cmwhole(const char* src, u_i4 maxlen) {
    const u_i1* s = reinterpret_cast<const u_i1*>(src);
    u_i4 n = 0;
    while (n < maxlen) {
        const u_i4 l = static_cast<u_i4>(char_len(s + n));
        if (l > maxlen - n) break;
        n += l;
    }
    return n;
}

u_i4 cmicopy(const char* src, u_i4 maxlen, char* dst) {
    const u_i4 n = cmwhole(src, maxlen);
    if (n > 0) std::memmove(dst, src, n);
    return n;
}

i4 cmkcheck(const char* pos, const char* start) {
    if (!pos || !start) return CM_K_ERROR;
    if (pos < start) return CM_K_SINGLE;
    const u_i1* p = reinterpret_cast<const u_i1*>(start);
    const u_i1* at = reinterpret_cast<const u_i1*>(pos);
    while (p < at) {
        if (lead_byte(*p)) {
            if (!trail_byte(p[1])) return CM_K_ERROR;
            if (p + 1 == at) return CM_K_TRAIL;
            p += 2;
        } else {
            ++p;
        }
    }
    return lead_byte(*at) ? CM_K_LEAD : CM_K_SINGLE;
}

i4 cmupct(const char* pos, const char* start) {
    if (!pos || !start) return 1;
    if (pos < start) return 0;
    if (pos == start) return 1;
    const u_i1* p = reinterpret_cast<const u_i1*>(pos) - 1;
    if ((*p & 0xC0) != 0x80) return 1;
    const u_i1* first = reinterpret_cast<const u_i1*>(start);
    while (p > first && (*p & 0xC0) == 0x80) --p;
    return static_cast<i4>(reinterpret_cast<const u_i1*>(pos) - p);
}

i4 CMischarset_doublebyte() { return CM_isDBL; }
i4 CMischarset_utf8() { return CM_isUTF8; }
STATUS CMset_locale() { return OK; }

namespace {

bool same_name_nocase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return *a == *b;
}

void copy50(char* out, const char* s, std::size_t n) {
    if (n > 50) n = 50;
    std::memcpy(out, s, n);
    out[n] = 0;
}

}  // namespace

// The character-set name of a locale name by the locale map, else from the
// text after its '.'; 0 when found, 1 when the codeset must be asked for.
STATUS cm_charset_of_locale(const char* locale, char* out) {
    std::string key;
    for (const char* p = locale; *p; ++p)
        if (*p != '-') key += *p;
    for (i4 i = 0; i < Localemap_count; ++i) {
        if (same_name_nocase(key.c_str(), Localemap[i].locale)) {
            copy50(out, Localemap[i].charset, std::strlen(Localemap[i].charset));
            return OK;
        }
    }
    if (const char* dot = std::strchr(locale, '.')) {
        const char* at = std::strchr(dot + 1, '@');
        const std::size_t n = at ? static_cast<std::size_t>(at - dot - 1) : std::strlen(dot + 1);
        if (n > 0) {
            copy50(out, dot + 1, n);
            return OK;
        }
    }
    return FAIL;
}

namespace {
// One asker at a time: each sets the process's locale and reads its name,
// which another's setlocale frees. Taken only inside PCclib_begin, so no
// fork ever finds it held.
pthread_mutex_t cm_locale_mutex = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

STATUS CM_getcharset(char* out) {
    // Ask for the environment's locale, and put the process's own back: the
    // C library's locale routines, under its locale lock, kept from a fork
    // in another thread.
    PCclib_begin();
    pthread_mutex_lock(&cm_locale_mutex);
    const char* cur = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = cur ? cur : "C";
    const char* name = std::setlocale(LC_CTYPE, "");
    if (!name) {
        pthread_mutex_unlock(&cm_locale_mutex);
        PCclib_end();
        return FAIL;
    }
    const std::string locale = name;
    STATUS st = cm_charset_of_locale(locale.c_str(), out);
    if (st != OK) {
        const char* cs = nl_langinfo(CODESET);
        if (cs && *cs) {
            copy50(out, cs, std::strlen(cs));
            st = OK;
        }
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    pthread_mutex_unlock(&cm_locale_mutex);
    PCclib_end();
    return st;
}

STATUS CM_charset_of_locale_name(char* out) {
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') {
            name = v;
            break;
        }
    }
    // The C library names the built-in locale "C" however it was asked for.
    if (name == nullptr || std::strcmp(name, "POSIX") == 0) name = "C";
    return cm_charset_of_locale(name, out);
}
