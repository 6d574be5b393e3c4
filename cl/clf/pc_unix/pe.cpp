// File-creation mask and permissions from short texts, and the thin
// wrappers over C-library calls.
#include <dirent.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/pc.h"

namespace {
mode_t prot = 022;
}

// "rwxrwx": each position its letter or '-'; positions 4-6 speak for group
// and others alike.
STATUS PEumask(const char* text) {
    static constexpr char letters[] = "rwxrwx";
    static constexpr mode_t bits[] = {0400, 0200, 0100, 0044, 0022, 0011};
    if (!text || std::strlen(text) != 6) return PE_BAD_PERMISSION;
    mode_t permitted = 0;
    for (int i = 0; i < 6; ++i) {
        if (text[i] == letters[i]) permitted |= bits[i];
        else if (text[i] != '-') return PE_BAD_PERMISSION;
    }
    umask(~permitted & 0777);
    return OK;
}

// '-' before a letter clears the others' bit; a letter alone or after '+'
// sets it for owner, group and others. The file is changed only when the
// whole text is good.
STATUS PEworld(const char* text, const LO_PATH* loc) {
    if (!loc || !loc->string || !*loc->string) return PE_NO_FILE;
    if (!text || !*text) return PE_BAD_PERMISSION;
    struct stat st;
    if (stat(loc->string, &st) != 0) return FAIL;
    mode_t mode = st.st_mode & 07777;
    char sign = 0;
    for (const char* p = text; *p; ++p) {
        mode_t others = 0, all = 0;
        switch (*p) {
            case '+':
            case '-':
                if (sign) return PE_BAD_PERMISSION;
                sign = *p;
                continue;
            case 'r': others = 0004; all = 0444; break;
            case 'w': others = 0002; all = 0222; break;
            case 'x': others = 0001; all = 0111; break;
            default: return PE_BAD_PERMISSION;
        }
        if (sign == '-') mode &= ~others;
        else mode |= all;
        sign = 0;
    }
    if (sign) return PE_BAD_PERMISSION;
    if (mode == (st.st_mode & 07777)) return OK;
    return chmod(loc->string, mode) == 0 ? OK : FAIL;
}

void PEsave() {
    prot = umask(0);
    umask(prot);
}

void PEreset() { umask(prot); }

// ---- wrappers ----

i4 qzCLttyname(i4 fd, char* buf, i4 len) {
    if (!buf || len <= 0) return 1;
    return ttyname_r(fd, buf, static_cast<size_t>(len)) == 0 ? 0 : 1;
}

// With a buffer the digits go there (the re-entrant form): the library's
// own static area would be shared by every thread formatting a float.
char* qzCLecvt(f8 value, i4 digits, i4* decpt, i4* sign, char* buf, i4 len) {
    if (!buf || len <= 0) return ecvt(value, digits, decpt, sign);
    if (ecvt_r(value, digits, decpt, sign, buf, static_cast<size_t>(len)) != 0) *buf = '\0';
    return buf;
}

char* qzCLfcvt(f8 value, i4 digits, i4* decpt, i4* sign, char* buf, i4 len) {
    if (!buf || len <= 0) return nullptr;
    if (fcvt_r(value, digits, decpt, sign, buf, static_cast<size_t>(len)) != 0) *buf = '\0';
    return buf;
}

struct hostent* qzCLgethostbyaddr(const char* addr, i4 len, i4 type, struct hostent* result,
                                  char* buf, i4 buflen, i4* errnum) {
    struct hostent* h = gethostbyaddr(addr, static_cast<socklen_t>(len), type);
    if (errnum) *errnum = errno;
    return h;
}

struct hostent* qzCLgethostbyname(const char* name, struct hostent* result, char* buf,
                                  i4 buflen, i4* errnum) {
    struct hostent* h = gethostbyname(name);
    if (errnum) *errnum = errno;
    return h;
}

struct passwd* qzCLgetpwuid(uid_t uid, struct passwd* result, char* buf, i4 buflen) {
    if (!result || !buf || buflen <= 0) return getpwuid(uid);
    struct passwd* out = nullptr;
    if (getpwuid_r(uid, result, buf, static_cast<size_t>(buflen), &out) != 0) return nullptr;
    return out;
}

struct passwd* qzCLgetpwnam(const char* name, struct passwd* result, char* buf, i4 buflen) {
    if (!result || !buf || buflen <= 0) return getpwnam(name);
    struct passwd* out = nullptr;
    if (getpwnam_r(name, result, buf, static_cast<size_t>(buflen), &out) != 0) return nullptr;
    return out;
}

struct dirent* qzCLreaddir(DIR* dir) { return readdir(dir); }
