// File-creation mask and permissions from short texts, and the thin
// wrappers over C-library calls.
#include <dirent.h>
#include <netdb.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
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
// under way, then holds: no call goes in until its child is made. The
// hold passes to a waiting fork the moment the last call it waits for
// ends, so no call begun after that instant comes between.
//
// What a fork waits for never waits for the fork, and a call never waits
// for another thread's call (a slow host lookup, say) through a fork:
// - A fork keeps new calls out for a short while once it begins to wait
//   (PE_KEEP_OUT_MS), so that short calls under way drain and it gets
//   in; a call kept out goes in once that while is over. A call of a
//   thread that holds a lock taken through PClock (one the fork may find
//   held) is never kept out, nor is any call while a load is under way (a
//   module's constructor may wait for a thread of its own that makes one).
// - A fork of a thread inside a load (a module's constructor or
//   destructor forks) waits for no other fork and for no other thread's
//   load: those wait for the loader's lock, which its load holds. Its
//   own call is never waited for.
// - A fork that gives everything back, to wait for another lock alone,
//   lets in the kept-out calls of threads that hold a lock (the one it
//   waits for may be theirs) and keeps the others out a while longer
//   (PE_KEEP_OUT_AGAIN_MS), so that a slow lookup begun meanwhile is not
//   one more to wait for when it tries again.
// Calls kept out by a hold go in, counted by the fork, as it gives the
// hold back for good: a fork that follows waits for them.
// Invariants: no such call runs in another thread while a fork makes its
// child, but a load's that waits for the forking thread's load; a call
// holds off its thread's cancellation, so a cancel never leaves it
// counted.
constexpr long PE_KEEP_OUT_MS = 100;
constexpr long PE_KEEP_OUT_AGAIN_MS = 500;

// A call kept out, on the waiters' list while it waits.
struct PE_WAITER {
    PE_WAITER* next;
    bool holds_lock;  // its thread holds a lock taken through PClock
    bool load;
    bool let_in;  // counted in by a fork
};

// A fork that waits for calls, or has given everything back to try again:
// the forking thread's own, on the forks' list until it holds.
struct PE_FORK {
    PE_FORK* next;
    bool own_call;  // the forking thread is inside a call
    bool in_load;   // ... inside a load
    timespec keep_out_until;
    bool waiting;  // its thread waits for the hold (not for another lock)
    bool granted;  // the hold passed to it
};

struct PE_CALLS {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    i4 calls = 0;  // threads inside a call
    i4 loads = 0;  // of those, the ones inside a load
    bool held = false;  // a fork holds: no call goes in
    PE_WAITER* waiters = nullptr;
    PE_FORK* forks = nullptr;  // in the order they came
};
PE_CALLS pe_calls;
constinit thread_local i4 pe_depth = 0;       // this thread's nested calls
constinit thread_local i4 pe_load_depth = 0;  // of those, loads
constinit thread_local PE_FORK pe_fork_self = {};
constinit thread_local bool pe_fork_listed = false;  // pe_fork_self is on the forks' list
std::atomic<u_i4> pe_clib_waited{0};
constinit thread_local u_i8 pe_waited_us = 0;  // this thread's calls' time kept out

timespec pe_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}
timespec pe_after(long ms) {
    timespec t = pe_now();
    t.tv_nsec += ms * 1000000L;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}
bool pe_before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The calls fork f waits for: not its own thread's, should it fork inside
// one, and inside a load (a module's constructor or destructor forks) no
// other thread's load, which waits for the loader's lock that this
// thread's load holds.
i4 pe_others_calls(const PE_FORK& f) {
    if (f.in_load) return pe_calls.calls - pe_calls.loads;
    return pe_calls.calls - (f.own_call ? 1 : 0);
}

// Passes the hold to the first fork waiting for it that waits for no
// call, if none holds.
void pe_grant() {
    if (pe_calls.held) return;
    for (PE_FORK** f = &pe_calls.forks; *f != nullptr; f = &(*f)->next)
        if ((*f)->waiting && pe_others_calls(**f) == 0) {
            PE_FORK* const fork = *f;
            *f = fork->next;
            fork->granted = true;
            pe_calls.held = true;
            pthread_cond_broadcast(&pe_calls.changed);
            return;
        }
}

// Until when a call that begins now is kept out (a time already past when
// none keeps it out).
timespec pe_kept_out_until() {
    timespec until{};
    for (const PE_FORK* f = pe_calls.forks; f != nullptr; f = f->next)
        if (pe_before(until, f->keep_out_until)) until = f->keep_out_until;
    return until;
}

void pe_count_in(bool load) {
    ++pe_calls.calls;
    if (load) ++pe_calls.loads;
}

// Lets in (counts) the waiters that hold a lock, or every waiter.
void pe_let_in(bool holders_only) {
    for (PE_WAITER** w = &pe_calls.waiters; *w != nullptr;) {
        PE_WAITER* const waiter = *w;
        if (holders_only && !waiter->holds_lock) {
            w = &waiter->next;
            continue;
        }
        *w = waiter->next;
        waiter->let_in = true;
        pe_count_in(waiter->load);
    }
}

void pe_leave_waiters(const PE_WAITER* me) {
    for (PE_WAITER** w = &pe_calls.waiters; *w != nullptr; w = &(*w)->next)
        if (*w == me) {
            *w = me->next;
            return;
        }
}

void clib_begin(bool load) {
    const bool holds_lock = pc_locks_held() > 0;
    PClock_begin(&pe_calls);
    if (pe_depth++ > 0) {
        // A load inside another call: the thread counts as inside a load.
        if (load && pe_load_depth++ == 0) {
            pthread_mutex_lock(&pe_calls.mutex);
            ++pe_calls.loads;
            pe_grant();
            pthread_mutex_unlock(&pe_calls.mutex);
        }
        return;
    }
    if (load) pe_load_depth = 1;
    pthread_mutex_lock(&pe_calls.mutex);
    const bool exempt = holds_lock;
    if (pe_calls.held || (!exempt && pe_calls.loads == 0 && pe_before(pe_now(), pe_kept_out_until()))) {
        pe_clib_waited.fetch_add(1, std::memory_order_relaxed);
        const timespec began = pe_now();
        PE_WAITER me{pe_calls.waiters, holds_lock, load, false};
        pe_calls.waiters = &me;
        for (;;) {
            if (me.let_in) break;  // counted by the fork
            if (pe_calls.held) {
                pthread_cond_wait(&pe_calls.changed, &pe_calls.mutex);
                continue;
            }
            const timespec until = pe_kept_out_until();
            if (exempt || pe_calls.loads > 0 || !pe_before(pe_now(), until)) {
                pe_leave_waiters(&me);
                pe_count_in(load);
                break;
            }
            pthread_cond_clockwait(&pe_calls.changed, &pe_calls.mutex, CLOCK_MONOTONIC, &until);
        }
        const timespec ended = pe_now();
        pe_waited_us +=
            static_cast<u_i8>((ended.tv_sec - began.tv_sec) * 1000000L + (ended.tv_nsec - began.tv_nsec) / 1000);
    } else {
        pe_count_in(load);
    }
    pthread_mutex_unlock(&pe_calls.mutex);
}
void clib_end(bool load) {
    const bool last = --pe_depth == 0;
    const bool load_ends = load && --pe_load_depth == 0;
    if (last || load_ends) {
        pthread_mutex_lock(&pe_calls.mutex);
        if (last) --pe_calls.calls;
        if (load_ends) --pe_calls.loads;
        pe_grant();
        pthread_mutex_unlock(&pe_calls.mutex);
    }
    PClock_end(&pe_calls);
}

// Puts this thread's fork on the forks' list (keeping calls out for `ms`)
// unless it is there.
void pe_fork_list(long ms) {
    PE_FORK& f = pe_fork_self;
    f.keep_out_until = pe_after(ms);
    if (pe_fork_listed) return;
    f.own_call = pe_depth > 0;
    f.in_load = pe_load_depth > 0;
    f.waiting = f.granted = false;
    f.next = nullptr;
    PE_FORK** end = &pe_calls.forks;
    while (*end != nullptr) end = &(*end)->next;
    *end = &f;
    pe_fork_listed = true;
}
void pe_fork_unlist() {
    for (PE_FORK** f = &pe_calls.forks; *f != nullptr; f = &(*f)->next)
        if (*f == &pe_fork_self) {
            *f = pe_fork_self.next;
            break;
        }
    pe_fork_listed = false;
}

void pe_fork_take(PC_FORK_LOCK* self) {
    int cancel = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel);
    pthread_mutex_lock(&pe_calls.mutex);
    if (!pe_fork_listed) pe_fork_list(PE_KEEP_OUT_MS);
    pe_fork_self.waiting = true;
    pe_grant();
    // Counted once it finds calls under way with no other fork holding.
    for (bool counted = false; !pe_fork_self.granted;) {
        if (!counted && !pe_calls.held && pe_others_calls(pe_fork_self) > 0) {
            self->found_held.fetch_add(1, std::memory_order_relaxed);
            counted = true;
        }
        pthread_cond_wait(&pe_calls.changed, &pe_calls.mutex);
    }
    pe_fork_self.waiting = false;
    pe_fork_listed = false;
    pthread_mutex_unlock(&pe_calls.mutex);
    pthread_setcancelstate(cancel, nullptr);
}
bool pe_fork_try(PC_FORK_LOCK*) {
    pthread_mutex_lock(&pe_calls.mutex);
    PE_FORK probe = pe_fork_self;
    if (!pe_fork_listed) {
        probe.own_call = pe_depth > 0;
        probe.in_load = pe_load_depth > 0;
    }
    const bool got = !pe_calls.held && pe_others_calls(probe) == 0;
    if (got) {
        if (pe_fork_listed) pe_fork_unlist();
        pe_calls.held = true;
    }
    pthread_mutex_unlock(&pe_calls.mutex);
    return got;
}
void pe_fork_parent(PC_FORK_LOCK*) {
    pthread_mutex_lock(&pe_calls.mutex);
    pe_calls.held = false;
    const bool again = pc_fork_again();
    if (again) pe_fork_list(PE_KEEP_OUT_AGAIN_MS);
    pe_let_in(again);
    pe_grant();
    pthread_cond_broadcast(&pe_calls.changed);
    pthread_mutex_unlock(&pe_calls.mutex);
}
void pe_fork_renew(PC_FORK_LOCK*) {
    // Held only briefly, never across the fork by the forking thread: a
    // thread the child does not have may have held it. The waiters and the
    // other forks were other threads'.
    PCrenew_mutex(&pe_calls.mutex, PTHREAD_MUTEX_DEFAULT);
    pthread_cond_init(&pe_calls.changed, nullptr);
    pe_calls.calls = pe_depth > 0 ? 1 : 0;
    pe_calls.loads = pe_load_depth > 0 ? 1 : 0;
    pe_calls.held = false;
    pe_calls.waiters = nullptr;
    pe_calls.forks = nullptr;
    pe_fork_listed = false;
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
    clib_begin(false);
    struct hostent* h = gethostbyaddr(addr, static_cast<socklen_t>(len), type);
    clib_end(false);
    if (errnum) *errnum = errno;
    return h;
}

struct hostent* qzCLgethostbyname(const char* name, struct hostent* result, char* buf,
                                  i4 buflen, i4* errnum) {
    clib_begin(false);
    struct hostent* h = gethostbyname(name);
    clib_end(false);
    if (errnum) *errnum = errno;
    return h;
}

struct passwd* qzCLgetpwuid(uid_t uid, struct passwd* result, char* buf, i4 buflen) {
    struct passwd* out = nullptr;
    clib_begin(false);
    if (!result || !buf || buflen <= 0) out = getpwuid(uid);
    else if (getpwuid_r(uid, result, buf, static_cast<size_t>(buflen), &out) != 0) out = nullptr;
    clib_end(false);
    return out;
}

struct passwd* qzCLgetpwnam(const char* name, struct passwd* result, char* buf, i4 buflen) {
    struct passwd* out = nullptr;
    clib_begin(false);
    if (!result || !buf || buflen <= 0) out = getpwnam(name);
    else if (getpwnam_r(name, result, buf, static_cast<size_t>(buflen), &out) != 0) out = nullptr;
    clib_end(false);
    return out;
}

int qzCLgetaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                    struct addrinfo** result) {
    clib_begin(false);
    const int rc = pc_getaddrinfo(node, service, hints, result);
    clib_end(false);
    return rc;
}

int qzCLgetnameinfo(const struct sockaddr* addr, socklen_t len, char* host, socklen_t hostlen, char* serv,
                    socklen_t servlen, int flags) {
    clib_begin(false);
    const int rc = getnameinfo(addr, len, host, hostlen, serv, servlen, flags);
    clib_end(false);
    return rc;
}

struct dirent* qzCLreaddir(DIR* dir) { return readdir(dir); }

u_i4 PCclib_calls_waited() { return pe_clib_waited.load(std::memory_order_relaxed); }
u_i8 PCclib_waited_ms() { return pe_waited_us / 1000; }

void PCclib_begin() { clib_begin(false); }
void PCclib_end() { clib_end(false); }
void PCclib_load_begin() { clib_begin(true); }
void PCclib_load_end() { clib_end(true); }

const char* qzCLstrerror(int errnum) {
    static constinit thread_local char text[160];
    clib_begin(false);
    const char* t = strerror_r(errnum, text, sizeof text);
    if (t != text) std::snprintf(text, sizeof text, "%s", t != nullptr ? t : "");
    clib_end(false);
    return text;
}
