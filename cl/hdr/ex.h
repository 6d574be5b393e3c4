// EX: exceptions and signals, and the diagnostic dump behind them.
//
// A routine that wants to intercept exceptions puts an EX_HANDLER_FRAME in
// its own stack frame, calls EXsetup, and right after that marks its
// recovery point with setjmp on the frame. EXsignal offers an exception to
// the thread's frames, newest first; each handler answers EX_CONTINUE
// (EXsignal returns to the raiser), EX_RESIGNAL (try the next older frame)
// or EX_DECLARE (unwind: setjmp of that frame returns EX_DECLARE). Every
// EXsetup is paired with exactly one EXdelete, on every way out.
//
//     EX_HANDLER_FRAME ex;
//     EXsetup(my_handler, &ex);
//     if (setjmp(ex.ex_jmpbuf)) { EXdelete(); return failure; }
//     ... work ...
//     EXdelete();
//
// The unwind is a longjmp. Between setjmp and the end of the frame:
//   - no C++ object with a non-trivial destructor may live in a scope the
//     longjmp leaves (std::string, vectors, locks, unique_ptr ...); keep
//     such objects outside the frame's function or in a callee that
//     returns before anything can be raised;
//   - a local changed after setjmp and read after the unwind must be
//     declared volatile.
//
// Signals (SIGBUS, SIGFPE, SIGPIPE, SIGSEGV with the initial client type 2)
// are caught once the first frame of the process is set up and arrive as
// exceptions on the thread that took the signal. Frame stacks are per
// thread; the signal state is process-wide: the interrupt deferral count
// and the pending interrupts are atomic, the other flags unguarded.
#pragma once

#include <csetjmp>

#include "cl/hdr/compat.h"

// The block given to a handler for each offer.
//
//   0  i32 exarg_count   argument count given to EXsignal
//   4  u32 exarg_num     exception number
//   8  ptr exarg_array   the (up to two) 8-byte arguments
//  16  i64 ex_signo      signal number        } filled from the first three
//  24  ptr ex_siginfo    signal information   } arguments when the count
//  32  ptr ex_context    machine context      } is 3 or more (the catcher)
struct EX_SIGNAL_INFO {
    i4 exarg_count;
    u_i4 exarg_num;
    i8* exarg_array;
    i8 ex_signo;
    void* ex_siginfo;
    void* ex_context;
};
static_assert(sizeof(EX_SIGNAL_INFO) == 40);
static_assert(offsetof(EX_SIGNAL_INFO, exarg_num) == 4);
static_assert(offsetof(EX_SIGNAL_INFO, exarg_array) == 8);
static_assert(offsetof(EX_SIGNAL_INFO, ex_signo) == 16);

using EX_HANDLER = STATUS (*)(EX_SIGNAL_INFO*);

// Caller-allocated frame; valid from EXsetup to its EXdelete.
struct EX_HANDLER_FRAME {
    EX_HANDLER_FRAME* ex_self;
    EX_HANDLER_FRAME* ex_prev;   // next older frame, NULL for the oldest
    EX_HANDLER ex_handler;
    jmp_buf ex_jmpbuf;           // the recovery point
};
static_assert(offsetof(EX_HANDLER_FRAME, ex_prev) == 8);
static_assert(offsetof(EX_HANDLER_FRAME, ex_handler) == 16);
static_assert(offsetof(EX_HANDLER_FRAME, ex_jmpbuf) == 24);

// Handler answers, and the notice given to frames removed by an unwind.
inline constexpr STATUS EX_UNWIND = 0x10AFC;
inline constexpr STATUS EX_RESIGNAL = 0x10AFD;
inline constexpr STATUS EX_CONTINUE = 0x10AFE;
inline constexpr STATUS EX_DECLARE = 0x10AFF;

// Exception numbers (facility 1, sub-facility 0x0A) and the math errors.
inline constexpr STATUS EX_EXIT = 0x10A01;           // nobody handled an exception
inline constexpr STATUS EX_TERMINATE = 0x10A02;      // SIGTERM (alternate meaning)
inline constexpr STATUS EX_HANGUP = 0x10A03;         // SIGHUP, SIGTERM
inline constexpr STATUS EX_QUIT = 0x10A04;           // SIGQUIT
inline constexpr STATUS EX_FATAL_STARTUP = 0x10A10;  // one text argument
inline constexpr STATUS EX_NO_DUMP = 0x10A17;        // unwound without a dump
inline constexpr STATUS EX_MNY_DIVIDE = 0x10A30;
inline constexpr STATUS EX_DEC_DIVIDE = 0x10A40;
inline constexpr STATUS EX_DEC_OVERFLOW = 0x10A41;
inline constexpr STATUS EX_FLT_DIVIDE = 0x10A60;
inline constexpr STATUS EX_FLT_OVERFLOW = 0x10A61;
inline constexpr STATUS EX_FLT_UNDERFLOW = 0x10A62;
inline constexpr STATUS EX_INT_DIVIDE = 0x10A63;
inline constexpr STATUS EX_INT_OVERFLOW = 0x10A64;
inline constexpr STATUS EX_SEGVIO = 0x10A65;         // memory fault, other fatal signal
inline constexpr STATUS EX_BUSERR = 0x10A66;
inline constexpr STATUS EX_INTERRUPT = 0x10A67;      // SIGINT
inline constexpr STATUS EX_FLT_EXCEPTION = 0x10A68;
inline constexpr STATUS EX_RESVOP = 0x10A69;
inline constexpr STATUS EX_TRACE_TRAP = 0x10A6A;     // SIGTRAP
inline constexpr STATUS EX_ALARM = 0x10A6B;          // SIGALRM
inline constexpr STATUS EX_BROKEN_PIPE = 0x10A6F;    // SIGPIPE
inline constexpr STATUS EX_CHILD_DIED = 0x10A70;     // SIGCHLD
inline constexpr STATUS EX_SIG_OTHER = 0x10A71;
inline constexpr STATUS EX_HW_FLT_DIVIDE = 0x10A72;
inline constexpr STATUS EX_HW_FLT_OVERFLOW = 0x10A73;
inline constexpr STATUS EX_HW_FLT_UNDERFLOW = 0x10A74;
inline constexpr STATUS EX_HW_INT_DIVIDE = 0x10A75;
inline constexpr STATUS EX_HW_INT_OVERFLOW = 0x10A76;
inline constexpr STATUS MH_DOMAIN_ERR = 0x11301;
inline constexpr STATUS MH_RANGE_ERR = 0x11302;
inline constexpr STATUS MH_OTHER_ERR = 0x11303;
inline constexpr STATUS MH_PRECISION_ERR = 0x11304;

// Statuses of QZEXsetclient.
inline constexpr STATUS EX_CLIENT_LATE = 0x10AA0;    // after the first EXsetup
inline constexpr STATUS EX_CLIENT_BAD = 0x10AA1;     // type above 2

// EXinterrupt modes.
inline constexpr i4 EX_OFF = 0;      // defer interrupts (count + 1)
inline constexpr i4 EX_ON = 1;       // end one deferral
inline constexpr i4 EX_RESET = 2;    // end all deferrals
inline constexpr i4 EX_DELIVER = 3;  // delivery point

// Pushes `frame` on the calling thread's stack with `handler`. The first
// call of the process installs the signal catchers. The caller must then
// setjmp(frame->ex_jmpbuf) before anything can raise.
void EXsetup(EX_HANDLER handler, EX_HANDLER_FRAME* frame);

// Removes the thread's newest frame, if any.
void EXdelete();

// Removes `frame` and every newer frame from the calling thread's stack,
// when `frame` is on it: the undo step (PCundo_push) of an owner that a
// jump or an exception leaves without its EXdelete.
void EXremove(EX_HANDLER_FRAME* frame);

// Offers `exception` to the thread's frames. The variadic arguments are
// 8-byte values (pass i8 or pointers); the first two are copied into the
// info block, and with a count of 3 or more the first three are also the
// signal number, signal information and machine context. Returns only on a
// continue answer, for a repeated interrupt, quit or hang-up, or after a
// signal nobody took was re-raised. An exception that nobody takes ends
// the process with status 1.
void EXsignal(STATUS exception, i4 argcount, ...);

// Interrupt deferral; see the EX_OFF .. EX_DELIVER modes.
void EXinterrupt(i4 mode);
// Ends one deferral (never below none) without a delivery point: for a
// deferring call that is cut off, its thread cancelled or a jump taken
// across it, where a handler must not run. Interrupts that came meanwhile
// wait for the next delivery point.
void EXend_deferral();

// Installs a three-argument signal handler with an empty mask and returns
// the previous one (SIGSEGV, SIGBUS, SIGILL also run on the alternate stack
// with no deferral and restart).
using EX_SIGHANDLER = void (*)(int, void*, void*);
EX_SIGHANDLER EXsetsig(i4 signo, EX_SIGHANDLER handler);

// Sets the alternate signal stack: 0, or 1 when it cannot be set.
i4 EXaltstack(void* stack, i4 size);

// Sets the client type (0, 1 or 2) before the first EXsetup.
STATUS QZEXsetclient(u_i4 type);

// Describes an exception raised by a signal in the error log (and appends
// the text to `buffer` when given). 1 when it was reported, else 0.
i4 EXsys_report(EX_SIGNAL_INFO* info, char* buffer);

// Puts the saved disposition of `signo` back / installs `handler` and saves
// the displaced disposition.
void i_EXrestoreorigsig(i4 signo);
void i_EXsetothersig(i4 signo, EX_SIGHANDLER handler);

// Replaces the per-thread top-of-stack access (NULL restores the
// process-wide versions). Nothing in this system calls it.
using EX_GETCONTEXT = EX_HANDLER_FRAME* (*)();
using EX_SETCONTEXT = void (*)(EX_HANDLER_FRAME*);
void i_EX_initfunc(EX_SETCONTEXT set, EX_GETCONTEXT get);

// Hooks a host program may set; NULL and 0 in this system.
using EX_PRINT_ROUTINE = i4 (*)(void* ignored, i4 length, char* text);
extern void (*Ex_print_stack)(void* context, EX_PRINT_ROUTINE output);
extern i4 Ex_core_enabled;
extern u_i1 IN_in_fsgw;   // changes the meaning of SIGTERM and SIGPIPE

// Writes `text` to the error log; the stack printer's output routine.
i4 ex_print_error(void* ignored, i4 length, char* text);

// ---------------------------------------------------------------------------
// Diagnostic dump and evidence sets.
//
// EXdump is told the status of every message looked up and a fatal-error
// marker on every unwind. It acts only after EXdumpInit has read the dump
// options file; nothing in this system calls EXdumpInit, so EXdump only
// records the last status.
//
// Evidence sets live in $QZ_EXCEPTION/varnel/except/EVSETnnn (000-999),
// each a CONTENTS file (header, then entries; entry 0 the variable
// VERSION) and evidence files FILE<entry>. EVSetList walks the sets with a
// cursor: start at -1, each call leaves -(set) - 2 for the next.

inline constexpr u_i4 EX_DUMP_FATAL = 0xFFFFFFFEu;
inline constexpr u_i4 EX_DUMP_ACCVIO = 0xFFFFFFFFu;

// CONTENTS file of an evidence set, native byte order.
struct EV_SET_HEADER {
    i4 set_number;
    i8 created;            // seconds since the epoch
    char description[80];  // NUL-terminated
};
static_assert(sizeof(EV_SET_HEADER) == 96);
static_assert(offsetof(EV_SET_HEADER, created) == 8);
static_assert(offsetof(EV_SET_HEADER, description) == 16);

inline constexpr i2 EV_FLAG_VARIABLE = 1;
inline constexpr i2 EV_TYPE_FREE = 0;
inline constexpr i2 EV_TYPE_VARIABLE = 4;
inline constexpr i2 EV_TYPE_FILE = 5;
inline constexpr i2 EV_TYPE_FILE_NODESC = 6;

struct EV_SET_ENTRY {
    i2 flags;
    i2 type;
    char description[80];  // or the variable's name
    char value[1024];      // the variable's value or the file's full path
};
static_assert(sizeof(EV_SET_ENTRY) == 1108);
static_assert(offsetof(EV_SET_ENTRY, description) == 4);
static_assert(offsetof(EV_SET_ENTRY, value) == 84);

// Evidence-set statuses (facility DG).
inline constexpr STATUS EV_BAD_SET = 0xE50002;
inline constexpr STATUS EV_IMPORT_OPEN = 0xE50011;
inline constexpr STATUS EV_EXCEPTION = 0xE50015;
inline constexpr STATUS EV_NO_EXCEPTION_DIR = 0xE50016;
inline constexpr STATUS EV_DIR_FULL = 0xE50017;
inline constexpr STATUS EV_RMDIR_FAIL = 0xE50018;
inline constexpr STATUS EV_CREATE_FAIL = 0xE50019;
inline constexpr STATUS EV_ARCHIVER_FAIL = 0xE50020;
inline constexpr STATUS EV_WRITE_FAIL = 0xE50021;
inline constexpr STATUS EV_READ_FAIL = 0xE50022;
inline constexpr STATUS EV_END = 0xE50023;
inline constexpr STATUS EV_BUFFER_SMALL = 0xE50024;
inline constexpr STATUS EV_UNLINK_FAIL = 0xE50025;

// Records `status` as the last one; after EXdumpInit a status the options
// file does not ignore makes an evidence set. `data` is handed to the
// diagnostic link.
void EXdump(u_i4 status, void* data);

// Reads the dump options file and prepares dumping (nothing in this system
// calls it). Evidence sets: see cl/clf/ex_unix/evset.cpp.
STATUS EXdumpInit();
STATUS EVSetCreate(i4* set, const char* description, const char* version);
STATUS EVSetCreateFile(i4 set, i2 type, const char* description, char* path, i4 path_size);
STATUS EVSetList(i4* cursor, EV_SET_HEADER* header);
STATUS EVSetFileList(i4 set, i4* index, EV_SET_ENTRY* entry);
STATUS EVSetLookupVar(i4 set, const char* name, char* value, i4 size);
STATUS EVSetDeleteFile(i4 set, i4 index);
STATUS EVSetDelete(i4 set);
STATUS EVSetExport(i4 set, const char* file);
STATUS EVSetImport(const char* file, i4* set);

// Diagnostic link a host program may set (NULL here).
using EX_DIAG_LINK = i4 (*)(i4 code, void* data, void* output);
extern EX_DIAG_LINK Ex_diag_link;
