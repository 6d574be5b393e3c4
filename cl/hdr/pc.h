// PC: processes (exit handlers, spawning, waiting, sleeping), PE file
// permissions, and thin wrappers over C-library calls.
//
// Exit handlers: PCatexit appends to a table of PC_MAX_EXITFUNCS routines
// (later ones are dropped silently); PCexit runs them newest first while
// holding the exit-table lock, then calls exit(). A normal return from main
// runs none of them. A handler must not call PCexit. One that leaves PCexit
// by a longjmp or an exception leaves the lock free (the process goes on).
//
// Threads: PCatexit is meant for start-up. The child queue of PCfork and
// PCwait is not locked: spawn and wait from one thread at a time. Waits and
// spawns change SIGINT, SIGQUIT and SIGCHLD for the whole process meanwhile.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>

#include "cl/hdr/compat.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/mu.h"

using PID = i4;
using PC_EXIT_FUNC = void (*)();

inline constexpr i4 PC_MAX_EXITFUNCS = 32;

// Statuses (facility 0x116) and of PE.
inline constexpr STATUS PC_CM_CALL = 0x11601;      // command line: no program
inline constexpr STATUS PC_CM_EXEC = 0x11602;      // command line: not executable in form
inline constexpr STATUS PC_CM_MEM = 0x11603;       // command line: fork out of memory
inline constexpr STATUS PC_CM_OWNER = 0x11604;     // command line: program not permitted
inline constexpr STATUS PC_CM_PATH = 0x11605;      // command line: path element not a directory
inline constexpr STATUS PC_CM_PRIV = 0x11606;      // command line: access denied
inline constexpr STATUS PC_CM_PROC = 0x11607;      // command line: process limit
inline constexpr STATUS PC_CM_REDIRECT = 0x11608;  // command line: redirection failed
inline constexpr STATUS PC_CM_SUCH = 0x11609;      // command line: program not found
inline constexpr STATUS PC_CM_BAD = 0x1160B;       // command line: died from a signal
inline constexpr STATUS PC_SP_CALL = 0x1160D;      // spawn without program
inline constexpr STATUS PC_SP_EXEC = 0x1160E;      // program not executable in form
inline constexpr STATUS PC_SP_MEM = 0x1160F;       // fork: out of memory
inline constexpr STATUS PC_SP_OWNER = 0x11610;     // program: not permitted
inline constexpr STATUS PC_SP_PATH = 0x11611;      // program: path element not a directory
inline constexpr STATUS PC_SP_PRIV = 0x11612;      // program: access denied
inline constexpr STATUS PC_SP_PROC = 0x11613;      // fork: process limit
inline constexpr STATUS PC_SP_SUCH = 0x11614;      // program: not found
inline constexpr STATUS PC_SP_REDIRECT = 0x11619;  // input or output redirection failed
inline constexpr STATUS PC_WT_BAD = 0x11620;       // wait failed on a bad address
inline constexpr STATUS PC_WT_NONE = 0x11621;      // no such child
inline constexpr STATUS PC_WT_INTR = 0x11622;      // child died from a signal, or wait failed
inline constexpr STATUS PC_RUNNING = 0x11628;      // child record: still running
inline constexpr STATUS PE_BAD_PERMISSION = 0xAF0; // bad permission text
inline constexpr STATUS PE_NO_FILE = 0xAF5;        // PEworld without a file name

// Consecutive failed waits after which PCwait gives up with the last status.
inline constexpr i4 PC_MAX_WAIT_ERRORS = 100;

// Status of the last spawn.
extern i4 PCstatus;

// ---- exit handlers ----------------------------------------------------------
void PCatexit(PC_EXIT_FUNC handler);
[[noreturn]] void PCexit(i4 status);

// ---- processes ---------------------------------------------------------------
// fork with a child record for PCwait. Parent: the child's id; child: 0;
// failure: -1 and *status PC_SP_PROC (EAGAIN), PC_SP_MEM (ENOMEM) or 1.
PID PCfork(STATUS* status);

// Waits for a child of PCfork: 0, its exit code, PC_WT_INTR (signal or
// repeated wait failures), PC_WT_BAD, or PC_WT_NONE for an unknown id.
STATUS PCwait(PID pid);

// Runs argv[0] (a path; not searched for) with argc arguments. wait 0 runs
// it detached. in/out (may be null) redirect standard input and output.
STATUS PCspawn(i4 argc, char** argv, i4 wait, const LO_PATH* in, const LO_PATH* out,
               PID* pid);
STATUS PCdospawn(i4 argc, char** argv, i4 wait, const LO_PATH* in, const LO_PATH* out,
                 i4 append, i4 errtoout, PID* pid);
// PCdospawn with the child started in directory `dir` (null: the caller's);
// relative redirections are relative to it. The caller's own working
// directory never changes. A child that cannot enter `dir` ends with 1.
STATUS PCdospawn_in(const char* dir, i4 argc, char** argv, i4 wait, const LO_PATH* in, const LO_PATH* out,
                    i4 append, i4 errtoout, PID* pid);

// Runs a command through an interpreter (default /bin/bash; with no command
// the interactive SHELL). Statuses are the PC_CM_* forms.
STATUS PCcmdline(const LO_PATH* interp, const char* cmd, i4 wait, const LO_PATH* out,
                 CL_SYSCALL_ERROR* err);
STATUS PCdocmdline(const LO_PATH* interp, const char* cmd, i4 wait, i4 append,
                   const LO_PATH* out, CL_SYSCALL_ERROR* err);

// ---- locks across fork ------------------------------------------------------
// Every process-wide lock that a fork must care for, in the compatibility
// library, the communication facility and the runtime, is listed once in
// one registry, each with its rank; one set of fork handlers walks it. It
// is registered before anything else of the process runs (by a
// pre-initialiser of the program, which the loader runs before the
// constructors of every shared library), so every other pthread_atfork
// handler, a shared library's as much as the program's, runs outside the
// library's (the thread library runs prepare handlers newest first, parent
// and child handlers oldest first): a library or a program may hold a lock
// of its own around its calls of this one, and fork-safe it, without
// waiting on this one. The library is for programs: the GNU linker
// refuses a pre-initialiser in a shared object (another linker that drops
// it leaves the handlers to a constructor of the library's, and the
// promise then holds for handlers registered after it only).
//
// Before a fork the locks marked taken are taken in rising rank, so that
// what they guard is whole in both processes; the parent gives them back
// in falling rank; the child makes every listed lock anew, free, whichever
// thread held it (one the forking thread held stays its own), and only
// then runs the entries' further child steps, in rising rank.
//
// Forks of two threads take turns: a fork's turn begins once it has the
// lock it waited for and ends once it gave back the last (in the child,
// once every lock is made anew). What a fork took is recorded by the
// forking thread (PCfork_hold), never in the shared entries.
//
// A fork waits for a lock only while it holds none of the registry's: the
// first it takes (the C library's calls') it may wait for; every other one
// it only tries, and finding one held by another thread it gives back all
// it took, its turn too, waits until that one is free, keeps it and tries
// the others again. So a fork never holds a lock while its holder waits
// for anything (a lookup, a terminal, output, another lock, a turn to
// fork), and nobody waits for a fork while the fork waits.
// Invariant: a fork waits only for locks whose holders give them back in
// bounded time, and holds no other lock while it waits for one; locks held
// across a wait for output or a terminal are not taken at all. The order,
// with its exceptions:
enum PC_FORK_RANK : i4 {
    // The C library's calls that take a lock of its own which its fork does
    // not make anew (host and user lookups, the zone and locale routines,
    // error texts, loading a library, the system log, the random numbers:
    // PCclib_begin): a child must not inherit the C library inside one. A
    // fork waits for the calls under way holding no lock; the hold passes
    // to it as the last of them ends, and no call goes in until the child
    // is made. A fork that begins to wait keeps new calls out a short while
    // (short calls under way drain meanwhile), never longer: a call never
    // waits for another thread's call through a fork. None of a thread that
    // holds a lock taken through PClock is kept out, nor any while a load
    // is under way. A fork inside a load (a module's constructor or
    // destructor forks) waits for no other fork and no other load, which
    // wait for that load. One begun by a thread that holds a lock the fork
    // has yet to take goes on when the fork, finding that lock held, gives
    // everything back.
    PC_RANK_CLIB_CALLS = 10,
    // The runtime's start-up lock, then its session list (the first
    // session's start of the communication facility and the last one's end
    // run under it).
    PC_RANK_LQ_STARTUP = 20,
    PC_RANK_LQ_SESSIONS = 21,
    // The communication facility: "GCA ACB", "GCD", the IPv6 driver's
    // settings.
    PC_RANK_GCA_ACB = 30,
    PC_RANK_GCD = 31,
    PC_RANK_TCP_SETTINGS = 32,
    // The compatibility library: the managed objects' set-up and "MO"
    // (before the allocator); the user name's decision (which loads the
    // configuration store) before the store's two locks; the message files'
    // (which look up their directory) before "NM local sem" and the
    // environment's; the trace files' (a trace line's time is stamped
    // outside it) before the time stamps'; the tag dispenser's and the
    // thread slots' before the allocator's lists.
    PC_RANK_MO_ONCE = 40,
    PC_RANK_MO = 41,
    PC_RANK_USER_NAME = 42,
    PC_RANK_PM_CONTEXT0 = 43,
    PC_RANK_PM_SCRATCH = 44,
    PC_RANK_ER_SEM = 45,
    PC_RANK_ER_STATE = 46,
    PC_RANK_NM = 48,
    PC_RANK_NM_ENV = 49,
    PC_RANK_TRACE = 50,
    PC_RANK_TM = 51,
    PC_RANK_ME_TAG = 52,
    PC_RANK_ME_SLOTS = 53,
    PC_RANK_ME_TAGLIST = 54,
    PC_RANK_ME_LIST = 55,
    PC_RANK_ME_FREELIST = 56,
    // Only made anew in the child, never taken: held until the process
    // ends (the exit table's, which PCexit keeps), across a wait a fork must
    // not share (the runtime's exit lock during a prompt's terminal read,
    // its three trace locks while trace handlers run and trace files are
    // written, the peer block's while the user's name is looked up, which
    // waits for a fork rather than the other way round, the trace
    // facility's requests' while a request reads its input and its output
    // lock while a line is written), or taken under "MO" ("GCM"). What they
    // guard is a flag or a block built again when found unfinished; a trace
    // line a thread the child does not have was writing may be cut.
    PC_RANK_EXIT_TABLE = 60,
    PC_RANK_GC_PEER = 61,
    PC_RANK_GCM = 62,
    PC_RANK_LQ_EXIT = 63,
    PC_RANK_LQ_TRACES = 64,
    PC_RANK_TRACE_INPUT = 65,
    PC_RANK_TRACE_OUTPUT = 66,
    // The refused connect log's hand-over, a state that no lock guards: one
    // a thread the child does not have was changing is dropped.
    PC_RANK_CONNECT_LOG = 68,
    // The runtime's step in the child: only the forking thread's sessions
    // are the child's.
    PC_RANK_LQ_CHILD = 70,
};

enum PC_FORK_KIND : u_i1 {
    PC_FORK_MUTEX,      // `lock` is a pthread_mutex_t of the default kind
    PC_FORK_RECURSIVE,  // a recursive pthread_mutex_t
    PC_FORK_SEMAPHORE,  // an MU_LOCK (one not in use is passed by)
    PC_FORK_STEPS,      // the facility's own prepare, parent and child
};

// One entry of the registry, defined beside its lock. A facility enlists
// it as the library is loaded; later entries are refused.
struct PC_FORK_LOCK {
    const char* name;
    i4 rank;  // PC_FORK_RANK, one entry each
    PC_FORK_KIND kind;
    bool taken = true;  // before a fork; false: only made anew in the child
    void* lock = nullptr;  // the mutex or semaphore; null for PC_FORK_STEPS
    // Optional: makes a lock made on first use, and tells whether the lock
    // is in use (false: nothing to take or make anew at this fork).
    bool (*in_use)() = nullptr;
    // PC_FORK_STEPS: take, give back, make anew (in rank order each). The
    // renewal makes its own locks anew and uses no other facility: other
    // locks may still be held by then. try_prepare takes without waiting,
    // or takes nothing and answers false when another thread holds a lock
    // of it; without it prepare is used, which may wait (only for locks
    // whose holders wait for nothing meanwhile). A fork may run prepare or
    // try_prepare, with parent after, more than once. What the steps took
    // is kept in PCfork_hold(self): a fork waiting for the lock alone runs
    // prepare and parent outside its turn, beside another thread's fork,
    // so any other record the steps keep is written only under their own
    // lock.
    bool (*try_prepare)(PC_FORK_LOCK* self) = nullptr;
    void (*prepare)(PC_FORK_LOCK* self) = nullptr;
    void (*parent)(PC_FORK_LOCK* self) = nullptr;
    void (*renew)(PC_FORK_LOCK* self) = nullptr;
    // Any kind: run in the child once every lock of the registry is made
    // anew, free, so it may use any facility.
    void (*child)(PC_FORK_LOCK* self) = nullptr;
    // Set as the entry is enlisted: where the forking thread keeps its
    // record of it (PCfork_hold).
    i4 at = -1;
    // Times a fork found the lock held by another thread (for tests, which
    // count that their race happened).
    std::atomic<u_i4> found_held = 0;
};
// Enlists `lock` (static set-up: before main, in one thread); false when it
// comes too late (after a fork once the program's constructors began) or
// its rank is taken.
bool PCfork_enlist(PC_FORK_LOCK* lock);
// A facility's entries (each constant-initialised) are enlisted by one of
// these of this priority beside them, so that every entry is listed before
// any constructor of the program's own runs (one of the default priority,
// which may fork), whatever order the libraries were linked in:
//     [[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED e{&a, &b};
constexpr int PC_FORK_PRIORITY = 101;
struct PC_FORK_ENLISTED {
    PC_FORK_ENLISTED(std::initializer_list<PC_FORK_LOCK*> locks) {
        for (PC_FORK_LOCK* lock : locks) all = PCfork_enlist(lock) && all;
    }
    bool all = true;  // every one enlisted
};
// A fork's record of what it took of `self`, for the entry's steps: it is
// the forking thread's own, so that forks of two threads at once never
// mix their records.
MU_FORK_HOLD* PCfork_hold(PC_FORK_LOCK* self);
// Times a fork found the lock of that rank held by another thread so far;
// 0 for a rank nobody enlisted.
u_i4 PCfork_found_held(i4 rank);
// The registry's entry of that rank, or null (for tests that hold its lock
// themselves).
PC_FORK_LOCK* PCfork_entry(i4 rank);
// Calls of the C library's so far (PCclib_begin) that began while a fork
// was under way and were kept out a while (for tests).
u_i4 PCclib_calls_waited();
// The time the calling thread's calls were kept out so far, in ms (for
// tests).
u_i8 PCclib_waited_ms();
// Forks so far that began while another thread's fork was under way, and
// took turns with it (for tests).
u_i4 PCfork_turns_waited();
// For a fork child: a plain mutex of the given kind (PTHREAD_MUTEX_*) made
// anew, unlocked, over one that a thread the child does not have may hold.
void PCrenew_mutex(pthread_mutex_t* mutex, int kind);
// Its form for a readers-writer lock that lets a waiting writer in first
// (the fork's locks kept out of a stream of readers).
void PCrenew_rwlock(pthread_rwlock_t* lock);
// For a fork child: a stream it goes on writing only under a lock of the
// system's own (made anew by PCrenew_mutex or MUfork_child). The stream's
// internal lock, which a thread the child does not have may have held in a
// write at the fork, is no longer taken. Not for a standard stream, which
// the program writes without the system's locks.
void PCfork_child_stream(FILE* stream);
// The registry's step for a mutex a facility takes in its own steps:
// taken, counted in `self` when another thread held it.
void PCfork_take_mutex(PC_FORK_LOCK* self, pthread_mutex_t* mutex);
// Its form for try_prepare: taken when free (true), else nothing (false).
bool PCfork_try_mutex(PC_FORK_LOCK* self, pthread_mutex_t* mutex);

// ---- process-wide locks held across cancellation points ----------------------
// A thread that keeps a process-wide lock across a cancellation point (a
// file read or write, a lookup, a wait on the network) takes it through
// PClock and gives it back through PCunlock: its cancellation is held off
// from the first such lock it takes until it gives back the last, so a
// cancel never leaves one held; it acts at the thread's first cancellation
// point after (or later, when the thread had it held off itself). Locks
// are given back by the thread that took them, in any order; one taken
// again (recursively) is given back as often. PClock_begin and PClock_end
// are the same around a lock taken some other way (begin before the
// take, end after the give-back or a failed take).
void PClock_begin(const void* lock);
void PClock_end(const void* lock);
void PClock(pthread_mutex_t* mutex);
void PCunlock(pthread_mutex_t* mutex);
// MUp_semaphore's status; on failure nothing is held.
STATUS PClock(MU_LOCK* sem);
void PCunlock(MU_LOCK* sem);

// PClock and PCunlock over a scope, for code that no exception's jump
// leaves.
class PC_LOCKED {
public:
    explicit PC_LOCKED(pthread_mutex_t* mutex) : mutex_(mutex) { PClock(mutex_); }
    ~PC_LOCKED() { PCunlock(mutex_); }
    PC_LOCKED(const PC_LOCKED&) = delete;
    PC_LOCKED& operator=(const PC_LOCKED&) = delete;

private:
    pthread_mutex_t* mutex_;
};

// A step to undo should the calling thread be cancelled, or a longjmp
// leave the frame, between PCundo_push and PCundo_pop: the thread library
// runs it as it unwinds a cancelled thread's stack, and a longjmp over the
// frame runs it too. The record has no destructor, so it may live in a
// frame that an exception's longjmp crosses. Push and pop in one frame, in
// pairs; pop with run true also takes the step.
struct PC_UNDO {
    _pthread_cleanup_buffer buffer;
};
void PCundo_push(PC_UNDO* undo, void (*routine)(void*), void* arg);
void PCundo_pop(PC_UNDO* undo, bool run);
// A thread's forced unwind (its cancel, pthread_exit) passes frames
// unseen by the address sanitizer, whose marks of them stay on the stack
// below: a catch that works before the unwind goes on clears them, below
// the caller's frame, all of it gone. Nothing in other builds.
void PCunwound_clear();

void PCsleep(u_i4 msecs);
// 1 when the process exists (also when it may not be signalled), else 0.
i4 PCis_alive(PID pid);
pthread_t PCtidx();
// Sleeps through poll; microseconds rounded up to milliseconds. 0 or -1.
i4 QZ_nap(i4 usecs);
i4 QZ_yield_cpu_time_slice(i4 unused, i4 usecs);

// ---- permissions ---------------------------------------------------------------
// Six characters "rwxrwx", each its letter or '-' (4-6 group and others).
STATUS PEumask(const char* text);
// Signs and letters: "-r" clears others' read, "r"/"+r" sets it for all.
STATUS PEworld(const char* text, const LO_PATH* loc);
void PEsave();
void PEreset();

// ---- wrappers --------------------------------------------------------------------
i4 qzCLttyname(i4 fd, char* buf, i4 len);
char* qzCLecvt(f8 value, i4 digits, i4* decpt, i4* sign, char* buf, i4 len);
char* qzCLfcvt(f8 value, i4 digits, i4* decpt, i4* sign, char* buf, i4 len);
struct hostent* qzCLgethostbyaddr(const char* addr, i4 len, i4 type, struct hostent* result,
                                  char* buf, i4 buflen, i4* errnum);
struct hostent* qzCLgethostbyname(const char* name, struct hostent* result, char* buf,
                                  i4 buflen, i4* errnum);
// With result and buf given the re-entrant lookup is used.
struct passwd* qzCLgetpwuid(uid_t uid, struct passwd* result, char* buf, i4 buflen);
struct passwd* qzCLgetpwnam(const char* name, struct passwd* result, char* buf, i4 buflen);
// The C library's getaddrinfo and getnameinfo. These lookups and the four
// above are safe against a fork in another thread (see PC_RANK_CLIB_CALLS):
// one that begins while a fork is under way may wait for it. They hold off
// their thread's cancellation while they run.
int qzCLgetaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                    struct addrinfo** result);
int qzCLgetnameinfo(const struct sockaddr* addr, socklen_t len, char* host, socklen_t hostlen, char* serv,
                    socklen_t servlen, int flags);
struct dirent* qzCLreaddir(DIR* dir);
// A call of the C library's that takes a lock of its own which the C
// library's fork does not make anew (a zone or locale routine, an error
// text, the system log, the random numbers) is made between PCclib_begin
// and PCclib_end: a fork in another thread never comes while one is under
// way (see PC_RANK_CLIB_CALLS). Pairs may nest; the thread's cancellation
// is held off in between. Never around a fork.
void PCclib_begin();
void PCclib_end();
// The same around the loader's calls (loading, binding and unloading a
// code module), which run the module's constructors and destructors: they
// may fork, start threads that make such calls, and wait for them.
void PCclib_load_begin();
void PCclib_load_end();
// The C library's text of an errno value, copied into a buffer of the
// calling thread's (good until its next call).
const char* qzCLstrerror(int errnum);
