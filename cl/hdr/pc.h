// PC: processes (exit handlers, spawning, waiting, sleeping), PE file
// permissions, and thin wrappers over C-library calls.
//
// Exit handlers: PCatexit appends to a table of PC_MAX_EXITFUNCS routines
// (later ones are dropped silently); PCexit runs them newest first while
// holding the exit-table lock, then calls exit(). A normal return from main
// runs none of them. A handler must not call PCexit.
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

#include "cl/hdr/compat.h"
#include "cl/hdr/lo.h"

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

// ---- fork and cancellation ---------------------------------------------------
// Makes the library's locks safe across fork, once per process (as the
// program starts; each facility above asks again before it registers the
// handlers of its own locks, which come before these in lock order and so
// must be registered after them). Before a fork the locks are taken in
// lock order, so that what they guard is whole in both processes; the
// parent gives them back, the child makes them anew, free, whichever
// thread held them: "MO", the user name's decision, the configuration
// store's, the message files', "NM local sem" and the environment's, the
// trace output's, "TM stamp sem", "METAG", every thread slot's "METLS",
// the allocator's list mutexes, and the C library's name lookups (see
// qzCLgetaddrinfo).
// The exit-handler table's lock is only made anew in the child: PCexit
// holds it until the process ends, so a fork must not wait for it.
void PCfork_safe();
// For a fork child: a plain mutex of the given kind (PTHREAD_MUTEX_*) made
// anew, unlocked, over one that a thread the child does not have may hold.
void PCrenew_mutex(pthread_mutex_t* mutex, int kind);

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
// above are safe against a fork in another thread (see PCfork_safe).
int qzCLgetaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                    struct addrinfo** result);
int qzCLgetnameinfo(const struct sockaddr* addr, socklen_t len, char* host, socklen_t hostlen, char* serv,
                    socklen_t servlen, int flags);
struct dirent* qzCLreaddir(DIR* dir);
