// ST operations that have one form only: bounded copies, concatenation,
// allocating copies, blank skipping and formatting into a buffer.
#include <cstdarg>
#include <cstring>

#include "cl/hdr/me.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"

u_i8 STlcopy(const char* src, char* dst, u_i8 n) {
    u_i8 i = 0;
    while (i < n && src[i]) {
        dst[i] = src[i];
        ++i;
    }
    dst[i] = 0;
    return i;
}

void QZSTmove(const char* src, i4 pad, u_i8 len, char* dst) {
    u_i8 i = 0;
    while (i < len && src[i]) {
        dst[i] = src[i];
        ++i;
    }
    if (i < len) std::memset(dst + i, static_cast<unsigned char>(pad), len - i);
}

u_i8 QZSTnlength(u_i8 n, const char* s) { return n == 0 ? 0 : strnlen(s, n); }

char* QZSTskipblank(const char* s, u_i8 len) {
    for (u_i8 i = 0; i < len; ++i)
        if (s[i] != ' ') return const_cast<char*>(s + i);
    return nullptr;
}

namespace {

// Appends the n strings of ap to dst, at most max bytes in all; returns dst.
// memmove lets dst be the first source (it is then copied onto itself).
char* polycat(i4 n, u_i8 max, va_list ap) {
    va_list srcs;
    va_copy(srcs, ap);
    for (i4 i = 0; i < n; ++i) (void)va_arg(ap, const char*);
    char* dst = va_arg(ap, char*);
    u_i8 used = 0;
    for (i4 i = 0; i < n && used < max; ++i) {
        const char* s = va_arg(srcs, const char*);
        u_i8 l = strnlen(s, max - used);
        std::memmove(dst + used, s, l);
        used += l;
    }
    va_end(srcs);
    dst[used] = 0;
    return dst;
}

}  // namespace

char* QZSTpolycat(i4 n, ...) {
    va_list ap;
    va_start(ap, n);
    char* r;
    if (n <= 0)
        r = va_arg(ap, char*);
    else
        r = polycat(n, static_cast<u_i8>(-1), ap);
    va_end(ap);
    return r;
}

char* QZSTlpolycat(i4 n, i4 max, ...) {
    va_list ap;
    va_start(ap, max);
    char* r;
    if (n <= 0)
        r = va_arg(ap, char*);
    else
        r = polycat(n, max < 0 ? 0 : static_cast<u_i8>(max), ap);
    va_end(ap);
    return r;
}

char* QZSTtalloc(u_i2 tag, const char* s) {
    if (!s) return nullptr;
    u_i8 l = std::strlen(s);
    STATUS st;
    char* p = static_cast<char*>(QZMEreqmem(tag, l + 1, 0, &st));
    if (!p) return nullptr;
    std::memcpy(p, s, l + 1);
    return p;
}

char* QZSTalloc(const char* s) { return QZSTtalloc(0, s); }

char* QZSTprintf(char* buf, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    SIdofrmt(1, buf, format, ap);
    va_end(ap);
    return buf;
}
