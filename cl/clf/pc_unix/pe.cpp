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
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/pc.h"

int (*pc_getaddrinfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**) = getaddrinfo;

namespace {
mode_t prot = 022;

// Calls of the C library's that take locks of its own which its fork does
// not make anew (lookups of users and hosts, the zone and locale
// routines, error texts, loading a library, the system log): a child
// forked while another thread was inside one would wait for ever in its
// own first such call. A call counts itself in `calls` (once a thread,
// however deeply nested); a fork waits, holding nothing, for the calls
// under way (which the resolver's own time-outs and the like bound), and
// keeps new ones out until the child is made. A call that begins while a
// fork waits or holds waits for that fork alone: once it is done the call
// goes in, ahead of any fork that comes later, which waits for it in
// turn. So forks coming one after another never keep a call out longer
// than one fork's own wait. Should the waiting call's thread hold a lock
// the fork has yet to take, the fork finds that lock held, gives
// everything back, and the call goes on (see PC_FORK_RANK).
// Invariants: no such call runs in another thread while a fork makes its
// child; a call holds off its thread's cancellation, so a cancel never
// leaves it counted.
struct PE_CALLS {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    i4 calls = 0;         // threads inside a call
    i4 queued = 0;        // threads whose call waits for a fork
    bool waiting = false;  // a fork waits for the calls under way
    bool held = false;     // a fork keeps calls out
    u_i8 forks = 0;        // forks that began to wait or took the lock
    u_i8 done = 0;         // of those, the ones that gave it back
};
PE_CALLS pe_calls;
constinit thread_local i4 pe_depth = 0;  // this thread's nested calls
std::atomic<u_i4> pe_clib_waited{0};

void clib_begin() {
    PClock_begin(&pe_calls);
    if (pe_depth++ > 0) return;
    pthread_mutex_lock(&pe_calls.mutex);
    if (pe_calls.waiting || pe_calls.held) {
        // Let in (counted) by that fork as it gives the lock back.
        pe_clib_waited.fetch_add(1, std::memory_order_relaxed);
        ++pe_calls.queued;
        const u_i8 fork = pe_calls.forks;
        while (pe_calls.done < fork) pthread_cond_wait(&pe_calls.changed, &pe_calls.mutex);
    } else {
        ++pe_calls.calls;
    }
    pthread_mutex_unlock(&pe_calls.mutex);
}
void clib_end() {
    if (--pe_depth == 0) {
        pthread_mutex_lock(&pe_calls.mutex);
        if (--pe_calls.calls == 0 && pe_calls.waiting) pthread_cond_broadcast(&pe_calls.changed);
        pthread_mutex_unlock(&pe_calls.mutex);
    }
    PClock_end(&pe_calls);
}

// The forking thread's own call, should it fork inside one, is not waited
// for.
i4 others_calls() { return pe_calls.calls - (pe_depth > 0 ? 1 : 0); }

void pe_fork_take(PC_FORK_LOCK* self) {
    int cancel = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel);
    pthread_mutex_lock(&pe_calls.mutex);
    while (pe_calls.waiting || pe_calls.held) pthread_cond_wait(&pe_calls.changed, &pe_calls.mutex);
    ++pe_calls.forks;
    if (others_calls() > 0) {
        self->found_held.fetch_add(1, std::memory_order_relaxed);
        pe_calls.waiting = true;
        while (others_calls() > 0) pthread_cond_wait(&pe_calls.changed, &pe_calls.mutex);
        pe_calls.waiting = false;
    }
    pe_calls.held = true;
    pthread_mutex_unlock(&pe_calls.mutex);
    pthread_setcancelstate(cancel, nullptr);
}
bool pe_fork_try(PC_FORK_LOCK*) {
    pthread_mutex_lock(&pe_calls.mutex);
    const bool got = !pe_calls.waiting && !pe_calls.held && others_calls() == 0;
    if (got) {
        ++pe_calls.forks;
        pe_calls.held = true;
    }
    pthread_mutex_unlock(&pe_calls.mutex);
    return got;
}
void pe_fork_parent(PC_FORK_LOCK*) {
    pthread_mutex_lock(&pe_calls.mutex);
    pe_calls.held = false;
    pe_calls.done = pe_calls.forks;
    pe_calls.calls += pe_calls.queued;
    pe_calls.queued = 0;
    pthread_cond_broadcast(&pe_calls.changed);
    pthread_mutex_unlock(&pe_calls.mutex);
}
void pe_fork_renew(PC_FORK_LOCK*) {
    // Held only briefly, never across the fork by the forking thread: a
    // thread the child does not have may have held it.
    PCrenew_mutex(&pe_calls.mutex, PTHREAD_MUTEX_DEFAULT);
    pthread_cond_init(&pe_calls.changed, nullptr);
    pe_calls.calls = pe_depth > 0 ? 1 : 0;
    pe_calls.queued = 0;
    pe_calls.waiting = pe_calls.held = false;
    pe_calls.done = pe_calls.forks;
}

PC_FORK_LOCK pe_clib_fork = {
    .name = "the C library's calls",
    .rank = PC_RANK_CLIB_CALLS,
    .kind = PC_FORK_STEPS,
    .taken = true,
    .try_prepare = pe_fork_try,
    .prepare = pe_fork_take,
    .parent = pe_fork_parent,
    .renew = pe_fork_renew,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED pe_clib_enlisted{&pe_clib_fork};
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
    clib_begin();
    struct hostent* h = gethostbyaddr(addr, static_cast<socklen_t>(len), type);
    clib_end();
    if (errnum) *errnum = errno;
    return h;
}

struct hostent* qzCLgethostbyname(const char* name, struct hostent* result, char* buf,
                                  i4 buflen, i4* errnum) {
    clib_begin();
    struct hostent* h = gethostbyname(name);
    clib_end();
    if (errnum) *errnum = errno;
    return h;
}

struct passwd* qzCLgetpwuid(uid_t uid, struct passwd* result, char* buf, i4 buflen) {
    struct passwd* out = nullptr;
    clib_begin();
    if (!result || !buf || buflen <= 0) out = getpwuid(uid);
    else if (getpwuid_r(uid, result, buf, static_cast<size_t>(buflen), &out) != 0) out = nullptr;
    clib_end();
    return out;
}

struct passwd* qzCLgetpwnam(const char* name, struct passwd* result, char* buf, i4 buflen) {
    struct passwd* out = nullptr;
    clib_begin();
    if (!result || !buf || buflen <= 0) out = getpwnam(name);
    else if (getpwnam_r(name, result, buf, static_cast<size_t>(buflen), &out) != 0) out = nullptr;
    clib_end();
    return out;
}

int qzCLgetaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                    struct addrinfo** result) {
    clib_begin();
    const int rc = pc_getaddrinfo(node, service, hints, result);
    clib_end();
    return rc;
}

int qzCLgetnameinfo(const struct sockaddr* addr, socklen_t len, char* host, socklen_t hostlen, char* serv,
                    socklen_t servlen, int flags) {
    clib_begin();
    const int rc = getnameinfo(addr, len, host, hostlen, serv, servlen, flags);
    clib_end();
    return rc;
}

struct dirent* qzCLreaddir(DIR* dir) { return readdir(dir); }

u_i4 PCclib_calls_waited() { return pe_clib_waited.load(std::memory_order_relaxed); }

void PCclib_begin() { clib_begin(); }
void PCclib_end() { clib_end(); }

const char* qzCLstrerror(int errnum) {
    static constinit thread_local char text[160];
    clib_begin();
    const char* t = strerror_r(errnum, text, sizeof text);
    if (t != text) std::snprintf(text, sizeof text, "%s", t != nullptr ? t : "");
    clib_end();
    return text;
}
