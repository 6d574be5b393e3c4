// File-creation mask and permissions from short texts, and the thin
// wrappers over C-library calls.
#include <dirent.h>
#include <netdb.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/pc.h"

int (*pc_getaddrinfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**) = getaddrinfo;

namespace {
mode_t prot = 022;

// The C library's lookups of users and hosts take locks of its own that
// its fork does not make anew: a child forked while another thread was
// inside one would wait for ever in its own first lookup. A lookup holds
// this lock shared; a fork takes it alone first of all, holding nothing
// (it waits for the lookups under way, which the resolver's own time-outs
// bound), and keeps it until the child is made: a lookup that begins
// meanwhile waits for the fork. Should its thread hold a lock the fork has
// yet to take, the fork finds that lock held, gives everything back, and
// the lookup goes on (see PC_FORK_RANK). A waiting fork goes before new
// lookups.
// Invariants: no lookup runs in another thread while a fork makes its
// child; a lookup holds off its thread's cancellation, so a cancel never
// leaves the lock held.
pthread_rwlock_t pe_lookup_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
std::atomic<u_i4> pe_lookups_waited{0};

void lookup_begin() {
    PClock_begin(&pe_lookup_lock);
    if (pthread_rwlock_tryrdlock(&pe_lookup_lock) == 0) return;
    pe_lookups_waited.fetch_add(1, std::memory_order_relaxed);
    pthread_rwlock_rdlock(&pe_lookup_lock);
}
void lookup_end() {
    pthread_rwlock_unlock(&pe_lookup_lock);
    PClock_end(&pe_lookup_lock);
}

void pe_fork_take(PC_FORK_LOCK* self) {
    if (pthread_rwlock_trywrlock(&pe_lookup_lock) != 0) {
        self->found_held.fetch_add(1, std::memory_order_relaxed);
        pthread_rwlock_wrlock(&pe_lookup_lock);
    }
}
bool pe_fork_try(PC_FORK_LOCK*) { return pthread_rwlock_trywrlock(&pe_lookup_lock) == 0; }
void pe_fork_parent(PC_FORK_LOCK*) { pthread_rwlock_unlock(&pe_lookup_lock); }
void pe_fork_renew(PC_FORK_LOCK*) {
    MUfork_forget(&pe_lookup_lock);
    PCrenew_rwlock(&pe_lookup_lock);
}

PC_FORK_LOCK pe_lookup_fork = {
    .name = "host and user lookups",
    .rank = PC_RANK_LOOKUPS,
    .kind = PC_FORK_STEPS,
    .taken = true,
    .try_prepare = pe_fork_try,
    .prepare = pe_fork_take,
    .parent = pe_fork_parent,
    .renew = pe_fork_renew,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED pe_lookup_enlisted{&pe_lookup_fork};
}  // namespace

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
    lookup_begin();
    struct hostent* h = gethostbyaddr(addr, static_cast<socklen_t>(len), type);
    lookup_end();
    if (errnum) *errnum = errno;
    return h;
}

struct hostent* qzCLgethostbyname(const char* name, struct hostent* result, char* buf,
                                  i4 buflen, i4* errnum) {
    lookup_begin();
    struct hostent* h = gethostbyname(name);
    lookup_end();
    if (errnum) *errnum = errno;
    return h;
}

struct passwd* qzCLgetpwuid(uid_t uid, struct passwd* result, char* buf, i4 buflen) {
    struct passwd* out = nullptr;
    lookup_begin();
    if (!result || !buf || buflen <= 0) out = getpwuid(uid);
    else if (getpwuid_r(uid, result, buf, static_cast<size_t>(buflen), &out) != 0) out = nullptr;
    lookup_end();
    return out;
}

struct passwd* qzCLgetpwnam(const char* name, struct passwd* result, char* buf, i4 buflen) {
    struct passwd* out = nullptr;
    lookup_begin();
    if (!result || !buf || buflen <= 0) out = getpwnam(name);
    else if (getpwnam_r(name, result, buf, static_cast<size_t>(buflen), &out) != 0) out = nullptr;
    lookup_end();
    return out;
}

int qzCLgetaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                    struct addrinfo** result) {
    lookup_begin();
    const int rc = pc_getaddrinfo(node, service, hints, result);
    lookup_end();
    return rc;
}

int qzCLgetnameinfo(const struct sockaddr* addr, socklen_t len, char* host, socklen_t hostlen, char* serv,
                    socklen_t servlen, int flags) {
    lookup_begin();
    const int rc = getnameinfo(addr, len, host, hostlen, serv, servlen, flags);
    lookup_end();
    return rc;
}

struct dirent* qzCLreaddir(DIR* dir) { return readdir(dir); }

u_i4 PClookups_waited() { return pe_lookups_waited.load(std::memory_order_relaxed); }
