// Process layer: the exit-handler table, fork/wait with child records,
// spawning programs and command lines, sleeping and naps.
#include "cl/hdr/pc.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QZ_ADDRESS_SANITIZER
#define QZ_ADDRESS_SANITIZER 0
#endif
#if QZ_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/qu.h"
#include "cl/hdr/si.h"
#include "cl/hdr/tr.h"

i4 PCstatus = 0;
pid_t (*pc_waitpid)(pid_t, int*, int) = waitpid;

namespace {

// ---- exit handlers ----
PC_EXIT_FUNC PCexitfuncs[PC_MAX_EXITFUNCS];
PC_EXIT_FUNC* PClastfunc = PCexitfuncs;
pthread_mutex_t exitlock = PTHREAD_MUTEX_INITIALIZER;
bool exitinit = false;

// ---- child records of PCfork ----
struct PC_CHILD {
    QU_LINK q;  // first: the record is its link
    i4 pid;
    i4 status;  // PC_RUNNING, or the final status not yet collected
};
QU_LINK Pidq;
bool pidq_init = false;

PC_CHILD* pc_find(PID pid) {
    if (!pidq_init) return nullptr;
    for (QU_LINK* l = Pidq.next; l != &Pidq; l = l->next) {
        auto* c = reinterpret_cast<PC_CHILD*>(l);
        if (c->pid == pid) return c;
    }
    return nullptr;
}

void pc_drop(PC_CHILD* c) {
    QUremove(&c->q);
    MEfree(c);
}

// The interactive interpreter, kept once found non-empty.
char pc_shell[LO_MAX_LOC];

// A child after fork: report on standard output and end without running
// anything of the parent (exit handlers, stdio buffers, static objects).
[[noreturn]] void pc_child_fail(const char* text, int code) {
    if (text) {
        ssize_t w = write(STDOUT_FILENO, text, std::strlen(text));
        (void)w;
    }
    _exit(code);
}

// A child after fork: `path` becomes descriptor `to`, opened to read
// (write_flags -1) or to write by the rules for a user's files (SIopen_read,
// SIopen_write; a FIFO or device such as /dev/null may be named).
bool pc_child_redirect(const char* path, i4 write_flags, int to) {
    const int fd = write_flags < 0 ? SIopen_read(AT_FDCWD, path, SI_W_SPECIAL)
                                   : SIopen_write(AT_FDCWD, path, write_flags | SI_W_SPECIAL, 0666);
    if (fd < 0) return false;
    if (fd == to) return fcntl(fd, F_SETFD, 0) == 0;   // kept across exec
    const bool ok = dup2(fd, to) == to;
    close(fd);
    return ok;
}

}  // namespace

// ---- fork and cancellation ----

namespace {

// The registry, in rising rank. Filled while the program starts (one
// thread); walked by the handlers below, never changed once a fork began.
constexpr int PC_FORK_MAX = 64;
PC_FORK_LOCK* pc_fork_table[PC_FORK_MAX];
int pc_fork_count = 0;
std::atomic<bool> pc_fork_walked{false};
std::atomic<bool> pc_fork_closed{false};

PC_FORK_LOCK* pc_fork_find(i4 rank) {
    for (int i = 0; i < pc_fork_count; ++i)
        if (pc_fork_table[i]->rank == rank) return pc_fork_table[i];
    return nullptr;
}

// A fork's records of the entries (by their `at`), the forking thread's
// own: what it took of each, and whether it used it. Two threads' forks at
// once never see each other's; the child's one thread is the forking one.
struct PC_FORK_RECORD {
    MU_FORK_HOLD hold;
    bool used;
};
constinit thread_local PC_FORK_RECORD pc_fork_records[PC_FORK_MAX] = {};
PC_FORK_RECORD& pc_record(const PC_FORK_LOCK* f) { return pc_fork_records[f->at]; }

// Forks take turns: a fork holds this from once it has the lock it waited
// for until it gave back the last, or the child made them anew. It is
// given back with everything else when the fork finds a lock held, so a
// thread that holds that lock may fork meanwhile.
pthread_mutex_t pc_fork_turn = PTHREAD_MUTEX_INITIALIZER;
std::atomic<i4> pc_forks_under_way{0};
std::atomic<u_i4> pc_fork_turns_waited{0};

// Set while this thread's fork gives back what it took, to wait for a lock
// it found held and try again.
constinit thread_local bool pc_fork_giving_back = false;

// Takes f, waiting when another thread holds it (nothing else held).
void pc_fork_take(PC_FORK_LOCK* f) {
    MU_FORK_HOLD& hold = pc_record(f).hold;
    switch (f->kind) {
        case PC_FORK_MUTEX:
        case PC_FORK_RECURSIVE:
            PCfork_take_mutex(f, static_cast<pthread_mutex_t*>(f->lock));
            break;
        case PC_FORK_SEMAPHORE:
            MUfork_prepare(static_cast<MU_LOCK*>(f->lock), &hold);
            if (hold.other) f->found_held.fetch_add(1, std::memory_order_relaxed);
            break;
        case PC_FORK_STEPS:
            f->prepare(f);
            break;
    }
}

// Takes f without waiting; false (nothing taken) when another thread holds
// it.
bool pc_fork_try(PC_FORK_LOCK* f) {
    bool got = true;
    switch (f->kind) {
        case PC_FORK_MUTEX:
        case PC_FORK_RECURSIVE:
            got = PCfork_try_mutex(f, static_cast<pthread_mutex_t*>(f->lock));
            break;
        case PC_FORK_SEMAPHORE:
            got = MUfork_try(static_cast<MU_LOCK*>(f->lock), &pc_record(f).hold);
            break;
        case PC_FORK_STEPS:
            if (f->try_prepare == nullptr) f->prepare(f);
            else got = f->try_prepare(f);
            break;
    }
    if (!got) f->found_held.fetch_add(1, std::memory_order_relaxed);
    return got;
}

void pc_fork_give_back(PC_FORK_LOCK* f) {
    switch (f->kind) {
        case PC_FORK_MUTEX:
        case PC_FORK_RECURSIVE:
            if (pc_record(f).hold.taken) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(f->lock));
            break;
        case PC_FORK_SEMAPHORE:
            MUfork_parent(static_cast<MU_LOCK*>(f->lock), &pc_record(f).hold);
            break;
        case PC_FORK_STEPS:
            if (f->parent != nullptr) f->parent(f);
            break;
    }
}

// Gives back, in falling rank, what this fork took of the first `count`
// entries.
void pc_fork_give_back_first(int count) {
    for (int i = count; i-- > 0;) {
        PC_FORK_LOCK* f = pc_fork_table[i];
        if (pc_record(f).used && f->taken) pc_fork_give_back(f);
    }
}

// One lock is waited for, holding nothing (at first the lowest in rank);
// then, in its turn, the fork tries every other in rising rank. One held
// by another thread sends everything back, the turn too; the fork waits
// for that one alone, keeps it, and tries the others again. (Its holder
// may be waiting for a C library call the fork keeps out, for a turn to
// fork, or for anything else; waiting for it alone, and keeping it once
// it is free, the fork does not find it held again by a thread that was
// waiting for it meanwhile.)
void pc_fork_prepare() {
    if (pc_fork_closed.load(std::memory_order_relaxed)) pc_fork_walked.store(true, std::memory_order_relaxed);
    if (pc_forks_under_way.fetch_add(1) > 0) pc_fork_turns_waited.fetch_add(1, std::memory_order_relaxed);
    int waited = -1;
    for (int i = 0; i < pc_fork_count && waited < 0; ++i) {
        const PC_FORK_LOCK* f = pc_fork_table[i];
        if (f->taken && (f->in_use == nullptr || f->in_use())) waited = i;
    }
    for (;;) {
        for (int i = 0; i < pc_fork_count; ++i) pc_record(pc_fork_table[i]) = {};
        if (waited >= 0) {
            PC_FORK_LOCK* f = pc_fork_table[waited];
            if (f->in_use == nullptr || f->in_use()) {
                pc_fork_take(f);
                pc_record(f).used = true;
            }
        }
        pthread_mutex_lock(&pc_fork_turn);
        int busy = -1;
        for (int i = 0; i < pc_fork_count && busy < 0; ++i) {
            PC_FORK_LOCK* f = pc_fork_table[i];
            if (i == waited || !f->taken || (f->in_use != nullptr && !f->in_use())) continue;
            if (pc_fork_try(f)) pc_record(f).used = true;
            else busy = i;
        }
        if (busy < 0) return;
        pc_fork_giving_back = true;
        pc_fork_give_back_first(pc_fork_count);
        pc_fork_giving_back = false;
        pthread_mutex_unlock(&pc_fork_turn);
        waited = busy;
    }
}

void pc_fork_parent() {
    pc_fork_give_back_first(pc_fork_count);
    pthread_mutex_unlock(&pc_fork_turn);
    pc_forks_under_way.fetch_sub(1);
}

void pc_fork_child() {
    // First every lock is made anew, free (none of these steps uses another
    // facility)...
    MUfork_forget(&pc_fork_turn);
    PCrenew_mutex(&pc_fork_turn, PTHREAD_MUTEX_DEFAULT);
    pc_forks_under_way.store(0);
    for (int i = pc_fork_count; i-- > 0;) {
        PC_FORK_LOCK* f = pc_fork_table[i];
        PC_FORK_RECORD& r = pc_record(f);
        // One that is only made anew is asked here, with one thread left.
        if (!f->taken) r.used = f->in_use == nullptr || f->in_use();
        if (!r.used) continue;
        switch (f->kind) {
            case PC_FORK_MUTEX:
            case PC_FORK_RECURSIVE: {
                auto* m = static_cast<pthread_mutex_t*>(f->lock);
                if (r.hold.taken) MUfork_forget(m);
                PCrenew_mutex(m, f->kind == PC_FORK_MUTEX ? PTHREAD_MUTEX_DEFAULT : PTHREAD_MUTEX_RECURSIVE);
                break;
            }
            case PC_FORK_SEMAPHORE:
                MUfork_child(static_cast<MU_LOCK*>(f->lock), f->taken ? &r.hold : nullptr);
                break;
            case PC_FORK_STEPS:
                if (f->renew != nullptr) f->renew(f);
                break;
        }
    }
    // ...then the steps that do more, each free to use any facility.
    for (int i = 0; i < pc_fork_count; ++i) {
        PC_FORK_LOCK* f = pc_fork_table[i];
        if (pc_record(f).used && f->child != nullptr) f->child(f);
    }
}

// The thread library runs prepare handlers newest first, parent and child
// handlers oldest first. Registered before anything else of the process
// runs (the executable's pre-initialisers come before every shared
// library's constructors), these run after every other prepare handler,
// and before every other parent and child handler: a library or program
// that holds a lock of its own around its calls of this one, and fork-safes
// it, has it taken before any lock of ours is.
std::atomic<bool> pc_fork_registered{false};
void pc_fork_register(int, char**, char**) {
    if (!pc_fork_registered.exchange(true)) pthread_atfork(pc_fork_prepare, pc_fork_parent, pc_fork_child);
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const pc_fork_first)(int, char**, char**) = pc_fork_register;

// Forks before the program's constructors (in a shared library's) walk the
// entries enlisted so far and refuse none later. Where no pre-initialiser
// ran, the handlers are registered here.
[[gnu::constructor(PC_FORK_PRIORITY + 1)]] void pc_fork_close() {
    pc_fork_register(0, nullptr, nullptr);
    pc_fork_closed.store(true, std::memory_order_relaxed);
}

// The exit-handler table's lock: PCexit holds it until the process ends, so
// a fork must not wait for it.
PC_FORK_LOCK pc_exit_fork = {
    .name = "exit handlers", .rank = PC_RANK_EXIT_TABLE, .kind = PC_FORK_MUTEX, .taken = false, .lock = &exitlock,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED pc_exit_enlisted{&pc_exit_fork};

// How many process-wide locks this thread holds through PClock, and its
// cancellation state from before the first.
struct PC_HELD {
    i4 depth;
    int cancel;
};
constinit thread_local PC_HELD pc_held = {};

}  // namespace

bool PCfork_enlist(PC_FORK_LOCK* lock) {
    if (pc_fork_walked.load(std::memory_order_relaxed) || pc_fork_count == PC_FORK_MAX) return false;
    if (pc_fork_find(lock->rank) != nullptr) return false;
    int at = pc_fork_count;
    while (at > 0 && pc_fork_table[at - 1]->rank > lock->rank) {
        pc_fork_table[at] = pc_fork_table[at - 1];
        --at;
    }
    pc_fork_table[at] = lock;
    lock->at = pc_fork_count++;
    return true;
}

MU_FORK_HOLD* PCfork_hold(PC_FORK_LOCK* self) { return &pc_record(self).hold; }

bool pc_fork_again() { return pc_fork_giving_back; }

i4 pc_locks_held() { return pc_held.depth; }

u_i4 PCfork_turns_waited() { return pc_fork_turns_waited.load(std::memory_order_relaxed); }

bool pc_fork_listed(i4 rank) {
    const PC_FORK_LOCK* f = pc_fork_find(rank);
    return f != nullptr && (f->kind == PC_FORK_STEPS || f->lock != nullptr);
}

u_i4 PCfork_found_held(i4 rank) {
    const PC_FORK_LOCK* f = pc_fork_find(rank);
    return f == nullptr ? 0 : f->found_held.load(std::memory_order_relaxed);
}

PC_FORK_LOCK* PCfork_entry(i4 rank) { return pc_fork_find(rank); }

void PCfork_take_mutex(PC_FORK_LOCK* self, pthread_mutex_t* mutex) {
    if (pthread_mutex_trylock(mutex) != 0) {
        self->found_held.fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_lock(mutex);
    }
    pc_record(self).hold.taken = true;
}

bool PCfork_try_mutex(PC_FORK_LOCK* self, pthread_mutex_t* mutex) {
    MU_FORK_HOLD& hold = pc_record(self).hold;
    hold.taken = pthread_mutex_trylock(mutex) == 0;
    return hold.taken;
}

// Invariant: a thread's cancellation is held off while it holds a lock
// taken through PClock, so a cancel never leaves one held.
void PClock_begin(const void*) {
    PC_HELD& h = pc_held;
    if (h.depth++ == 0) pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &h.cancel);
}

void PClock_end(const void*) {
    PC_HELD& h = pc_held;
    if (h.depth <= 0) return;
    if (--h.depth == 0) pthread_setcancelstate(h.cancel, nullptr);
}

void PClock(pthread_mutex_t* mutex) {
    PClock_begin(mutex);
    pthread_mutex_lock(mutex);
}

void PCunlock(pthread_mutex_t* mutex) {
    pthread_mutex_unlock(mutex);
    PClock_end(mutex);
}

STATUS PClock(MU_LOCK* sem) {
    PClock_begin(sem);
    const STATUS st = MUp_semaphore(sem);
    if (st != OK) PClock_end(sem);
    return st;
}

void PCunlock(MU_LOCK* sem) {
    MUv_semaphore(sem);
    PClock_end(sem);
}

void PCrenew_mutex(pthread_mutex_t* mutex, int kind) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, kind);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void PCrenew_rwlock(pthread_rwlock_t* lock) {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(lock, &attr);
    pthread_rwlockattr_destroy(&attr);
}

void PCfork_child_stream(FILE* stream) {
    if (stream == nullptr || stream == stdout || stream == stderr || stream == stdin) return;
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
}

// The thread library's cleanup records of C, which both the unwinding of a
// cancelled thread and longjmp run (its C++ form is an object with a
// destructor, which a longjmp would skip).
extern "C" void _pthread_cleanup_push(_pthread_cleanup_buffer* buffer, void (*routine)(void*), void* arg);
extern "C" void _pthread_cleanup_pop(_pthread_cleanup_buffer* buffer, int execute);

void PCundo_push(PC_UNDO* undo, void (*routine)(void*), void* arg) {
    _pthread_cleanup_push(&undo->buffer, routine, arg);
}

void PCundo_pop(PC_UNDO* undo, bool run) { _pthread_cleanup_pop(&undo->buffer, run ? 1 : 0); }

[[gnu::noinline]] void PCunwound_clear() {
#if QZ_ADDRESS_SANITIZER
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    char* const here = static_cast<char*>(__builtin_frame_address(0));
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && here > static_cast<char*>(low))
        __asan_unpoison_memory_region(low, static_cast<size_t>(here - static_cast<char*>(low)));
    pthread_attr_destroy(&attr);
#endif
}

// ---- exit handlers ----

void PCatexit(PC_EXIT_FUNC handler) {
    exitinit = true;
    if (!handler || PClastfunc >= PCexitfuncs + PC_MAX_EXITFUNCS) return;
    *PClastfunc++ = handler;
}

// The lock stays held into exit(): a second caller waits until the process
// has ended instead of running the handlers a second time. A handler that
// itself ends the process (an error path calling PCexit) would wait on its
// own lock for ever, so a nested call from that thread exits at once. A
// handler that leaves PCexit instead (a longjmp, an exception, its
// thread's cancel) ended nothing: the lock is given back, and a later
// PCexit runs the handlers again.
namespace {
constinit thread_local bool pc_exit_running = false;
void pc_exit_left(void*) {
    if (!pc_exit_running) return;  // already given back on the way out
    pc_exit_running = false;
    pthread_mutex_unlock(&exitlock);
}
}  // namespace

void PCexit(i4 status) {
    if (pc_exit_running) exit(status);
    if (!exitinit) exit(status);
    pthread_mutex_lock(&exitlock);
    pc_exit_running = true;
    PC_UNDO undo;
    PCundo_push(&undo, pc_exit_left, nullptr);
    try {
        for (PC_EXIT_FUNC* f = PClastfunc; f > PCexitfuncs;) (*--f)();
    } catch (...) {
        PCundo_pop(&undo, true);
        throw;
    }
    PCundo_pop(&undo, false);
    exit(status);
}

// ---- processes ----

PID PCfork(STATUS* status) {
    STATUS ms = OK;
    auto* rec = static_cast<PC_CHILD*>(QZMEreqmem(0, sizeof(PC_CHILD), 1, &ms));
    if (status) *status = ms;
    if (!rec) return -1;
    if (!pidq_init) {
        QUinit(&Pidq);
        pidq_init = true;
    }
    PID pid = fork();
    if (pid < 0) {
        STATUS s = errno == EAGAIN ? PC_SP_PROC : errno == ENOMEM ? PC_SP_MEM : FAIL;
        if (status) *status = s;
        PCstatus = static_cast<i4>(s);
        MEfree(rec);
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls in a child of a threaded parent: the
        // record stays behind unfreed (another thread may have held the
        // allocator's lock at the fork).
        return 0;
    }
    rec->pid = pid;
    rec->status = static_cast<i4>(PC_RUNNING);
    QUinsert(&rec->q, &Pidq);
    return pid;
}

STATUS PCwait(PID pid) {
    PC_CHILD* c = pc_find(pid);
    if (!c) return PC_WT_NONE;
    if (c->status != static_cast<i4>(PC_RUNNING)) {
        STATUS s = static_cast<STATUS>(c->status);
        pc_drop(c);
        return s;
    }
    struct sigaction ign{}, oldint{}, oldquit{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &oldint);
    sigaction(SIGQUIT, &ign, &oldquit);

    STATUS s = OK;
    i4 errors = 0;  // consecutive failed waits (interruptions not counted)
    bool done = false;
    while (!done) {
        int wstat = 0;
        PID r = pc_waitpid(pid, &wstat, 0);
        if (r == pid) {
            s = wstat == 0 ? OK : WIFSIGNALED(wstat) ? PC_WT_INTR : static_cast<STATUS>(wstat >> 8);
            done = true;
        } else if (errno == ECHILD) {
            s = PC_WT_NONE;
            done = true;
        } else if (errno == EFAULT) {
            s = PC_WT_BAD;
            done = true;
        } else if (errno != EINTR) {
            s = PC_WT_INTR;
            if (++errors >= PC_MAX_WAIT_ERRORS) {
                sigaction(SIGINT, &oldint, nullptr);
                sigaction(SIGQUIT, &oldquit, nullptr);
                return s;  // the record stays: the child is not collected
            }
        }
    }
    sigaction(SIGINT, &oldint, nullptr);
    sigaction(SIGQUIT, &oldquit, nullptr);
    pc_drop(c);
    return s;
}

STATUS PCspawn(i4 argc, char** argv, i4 wait, const LO_PATH* in, const LO_PATH* out,
               PID* pid) {
    return PCdospawn(argc, argv, wait, in, out, 0, 0, pid);
}

STATUS PCdospawn(i4 argc, char** argv, i4 wait, const LO_PATH* in, const LO_PATH* out,
                 i4 append, i4 errtoout, PID* pid) {
    return PCdospawn_in(nullptr, argc, argv, wait, in, out, append, errtoout, pid);
}

STATUS PCdospawn_in(const char* dir, i4 argc, char** argv, i4 wait, const LO_PATH* in, const LO_PATH* out,
                    i4 append, i4 errtoout, PID* pid) {
    fflush(stdout);
    fflush(stderr);
    TRflush();
    struct sigaction dfl{}, oldchld{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, &oldchld);
    auto done = [&](STATUS s) {
        sigaction(SIGCHLD, &oldchld, nullptr);
        return s;
    };

    if (argc <= 0 || !argv || !argv[0] || !*argv[0]) return done(PC_SP_CALL);
    if (access(argv[0], X_OK) != 0) {
        switch (errno) {
            case EPERM: return done(PC_SP_OWNER);
            case ENOENT: return done(PC_SP_SUCH);
            case EACCES: return done(PC_SP_PRIV);
            case ENOTDIR: return done(PC_SP_PATH);
            default: return done(FAIL);
        }
    }
    // The argument list for exec, ended by a null entry (the caller's array
    // is not written on).
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);

    STATUS fs = OK;
    PID child = PCfork(&fs);
    PCstatus = static_cast<i4>(fs);
    if (child < 0) return done(fs);

    // The child makes only async-signal-safe calls (the parent may have
    // other threads holding locks of the allocator or of stdio): chdir,
    // open, dup2 and execv, with everything they need made here.
    const char* in_path = in && in->string && *in->string ? in->string : nullptr;
    const char* out_path = out && out->string && *out->string ? out->string : nullptr;
    const i4 out_flags = append ? SI_W_APPEND : 0;
    if (child == 0) {
        if (!wait) {
            if (setpgid(0, 0) != 0)
                pc_child_fail("Can't change process group for spawned process\n", errno);
            PID again = fork();
            if (again < 0) pc_child_fail("Can't fork again for spawned process\n", errno);
            if (again > 0) _exit(0);  // the parent's wait returns at once
        }
        if (dir != nullptr && chdir(dir) != 0) pc_child_fail(nullptr, 1);
        if (in_path != nullptr && !pc_child_redirect(in_path, -1, STDIN_FILENO)) pc_child_fail(nullptr, 1);
        if (out_path != nullptr && !pc_child_redirect(out_path, out_flags, STDOUT_FILENO))
            pc_child_fail(nullptr, 1);
        if (errtoout) dup2(STDOUT_FILENO, STDERR_FILENO);
        execv(args[0], args.data());
        pc_child_fail(nullptr, 1);
    }

    if (pid) *pid = child;
    return done(PCwait(child));
}

STATUS PCcmdline(const LO_PATH* interp, const char* cmd, i4 wait, const LO_PATH* out,
                 CL_SYSCALL_ERROR* err) {
    return PCdocmdline(interp, cmd, wait, 0, out, err);
}

STATUS PCdocmdline(const LO_PATH* interp, const char* cmd, i4 wait, i4 append,
                   const LO_PATH* out, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    static constexpr char bash[] = "/bin/bash";
    const char* prog = nullptr;
    if (interp && interp->string && *interp->string) {
        prog = interp->string;
    } else if (cmd) {
        prog = bash;
    } else {
        if (!pc_shell[0]) {
            char* sh = nullptr;
            NMgtAt("SHELL", &sh);
            if (sh && *sh) std::snprintf(pc_shell, sizeof pc_shell, "%s", sh);
        }
        prog = pc_shell[0] ? pc_shell : bash;
    }
    char path[LO_MAX_LOC];
    std::snprintf(path, sizeof path, "%s", prog);

    char opt_p[] = "-p", opt_c[] = "-c";
    std::vector<char*> args{path};
    if (cmd) {
        if (!std::strcmp(path, bash)) args.push_back(opt_p);
        args.push_back(opt_c);
        args.push_back(const_cast<char*>(cmd));
    }
    PID pid = 0;
    STATUS s = PCdospawn(static_cast<i4>(args.size()), args.data(), wait, nullptr, out, append,
                         1, &pid);
    if (s != OK && err) {
        err->errnum = errno;
        err->source = "cl/clf/pc_unix/pccmdline";
        err->line = 278;
    }
    switch (s) {
        case PC_SP_CALL: return PC_CM_CALL;
        case PC_SP_EXEC: return PC_CM_EXEC;
        case PC_SP_MEM: return PC_CM_MEM;
        case PC_SP_OWNER: return PC_CM_OWNER;
        case PC_SP_PATH: return PC_CM_PATH;
        case PC_SP_PRIV: return PC_CM_PRIV;
        case PC_SP_PROC: return PC_CM_PROC;
        case PC_SP_SUCH: return PC_CM_SUCH;
        case PC_SP_REDIRECT: return PC_CM_REDIRECT;
        case PC_WT_INTR: return PC_CM_BAD;
        case PC_WT_BAD: return cmd ? s : OK;
        default: return s;
    }
}

void PCsleep(u_i4 msecs) {
    if (msecs < 1000) usleep(msecs * 1000);
    else sleep((msecs + 999) / 1000);
}

i4 PCis_alive(PID pid) {
    if (kill(pid, 0) == 0) return 1;
    return errno == ESRCH ? 0 : 1;
}

pthread_t PCtidx() { return pthread_self(); }

i4 QZ_nap(i4 usecs) {
    int ms = usecs <= 0 ? 0 : static_cast<int>((static_cast<i8>(usecs) + 999) / 1000);
    return poll(nullptr, 0, ms) < 0 ? -1 : 0;
}

i4 QZ_yield_cpu_time_slice(i4 unused, i4 usecs) { return QZ_nap(usecs); }
