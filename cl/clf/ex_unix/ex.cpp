// Exception frames, the signal catcher and interrupt deferral.
//
// Frames live in their owners' stack frames and are chained newest first
// through ex_prev; the top of a thread's chain sits in an 8-byte cell under
// the key EXcontextkey. An unwind is a longjmp to the answering frame's
// recovery point, possibly out of a signal handler: the catcher unblocks
// its signal first, because the recovery point does not save the mask.
//
// Nothing in this file may hold a C++ object with a non-trivial destructor
// across a handler call or a longjmp: the longjmp would skip the destructor.

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"

// ---- process-wide signal state -----------------------------------------------

static i4 ex_client_type = 2;
// The catchers go in once, by whichever thread sets up the first frame; a
// second run would record the catcher itself as a signal's own handler.
// The client type is set and read under the lock; orig_handler is filled
// before the flag publishes it.
static std::atomic<bool> ex_initialised{false};
static pthread_mutex_t ex_init_lock = PTHREAD_MUTEX_INITIALIZER;
static struct sigaction orig_handler[65];
// Interrupt state: every thread's synchronous communication call defers
// interrupts, every unwind clears the counts of those being handled, and
// the catcher runs on any thread. Atomic, so that no deferral's end is lost
// (which would defer interrupts for good); lock-free, for the catcher.
static std::atomic<i4> Inint{0};
static std::atomic<i4> Inquit{0};
static std::atomic<i4> Inhup{0};
static std::atomic<i4> EXintr_count{0};
static std::atomic<i4> EXsigints{0};
static std::atomic<i4> EXsigquits{0};
static_assert(std::atomic<i4>::is_always_lock_free);

u_i1 IN_in_fsgw = 0;
void (*Ex_print_stack)(void* context, EX_PRINT_ROUTINE output) = nullptr;
i4 Ex_core_enabled = 0;

// ---- the top of the frame stack -------------------------------------------

static pthread_key_t EXcontextkey;
static pthread_once_t ex_key_once = PTHREAD_ONCE_INIT;
static bool ex_key_usable = false;
static EX_HANDLER_FRAME* ex_global_top = nullptr;

static void ex_free_cell(void* cell) { MEfree(cell); }

static void ex_make_key() {
    // A key of 0 is treated as unusable, as the process-wide top is then
    // used for every thread.
    if (pthread_key_create(&EXcontextkey, ex_free_cell) == 0 && EXcontextkey != 0)
        ex_key_usable = true;
}

static EX_HANDLER_FRAME* i_EX_getcontext() { return ex_global_top; }
static void i_EX_setcontext(EX_HANDLER_FRAME* top) { ex_global_top = top; }

static EX_HANDLER_FRAME* i_EX_t_getcontext() {
    pthread_once(&ex_key_once, ex_make_key);
    if (!ex_key_usable) return ex_global_top;
    auto* cell = static_cast<EX_HANDLER_FRAME**>(pthread_getspecific(EXcontextkey));
    return cell ? *cell : nullptr;
}

static void i_EX_t_setcontext(EX_HANDLER_FRAME* top) {
    pthread_once(&ex_key_once, ex_make_key);
    if (!ex_key_usable) {
        ex_global_top = top;
        return;
    }
    auto* cell = static_cast<EX_HANDLER_FRAME**>(pthread_getspecific(EXcontextkey));
    if (!cell) {
        STATUS st = OK;
        cell = static_cast<EX_HANDLER_FRAME**>(QZMEreqmem(0, sizeof(EX_HANDLER_FRAME*), 1, &st));
        if (!cell || pthread_setspecific(EXcontextkey, cell) != 0) {
            // No cell for this thread: fall back to the process-wide top.
            if (cell) MEfree(cell);
            ex_key_usable = false;
            ex_global_top = top;
            return;
        }
    }
    *cell = top;
}

static EX_GETCONTEXT i_EXgetcontext = i_EX_t_getcontext;
static EX_SETCONTEXT i_EXsetcontext = i_EX_t_setcontext;

void i_EX_initfunc(EX_SETCONTEXT set, EX_GETCONTEXT get) {
    i_EXsetcontext = set ? set : i_EX_setcontext;
    i_EXgetcontext = get ? get : i_EX_getcontext;
}

static EX_HANDLER_FRAME* i_EXtop() { return i_EXgetcontext(); }
static EX_HANDLER_FRAME* i_EXnext(EX_HANDLER_FRAME* f) { return f ? f->ex_prev : nullptr; }

static void i_EXpush(EX_HANDLER_FRAME* f) {
    EX_HANDLER_FRAME* top = i_EXtop();
    if (top == f) return;
    f->ex_prev = top;
    i_EXsetcontext(f);
}

static void i_EXpop() {
    EX_HANDLER_FRAME* top = i_EXtop();
    if (top) i_EXsetcontext(top->ex_prev);
}

// ---- signal installation ----------------------------------------------------

static void i_EXcatch(int signo, siginfo_t* info, void* context);

EX_SIGHANDLER EXsetsig(i4 signo, EX_SIGHANDLER handler) {
    struct sigaction sa{}, old{};
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler);
    sa.sa_flags = SA_SIGINFO;
    if (signo == SIGSEGV || signo == SIGBUS || signo == SIGILL)
        sa.sa_flags |= SA_NODEFER | SA_RESTART | SA_ONSTACK;
    if (sigaction(signo, &sa, &old) != 0) return nullptr;
    return reinterpret_cast<EX_SIGHANDLER>(old.sa_sigaction);
}

i4 EXaltstack(void* stack, i4 size) {
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = static_cast<size_t>(size);
    ss.ss_flags = 0;
    return sigaltstack(&ss, nullptr) == 0 ? 0 : 1;
}

void i_EXrestoreorigsig(i4 signo) {
    if (signo > 0 && signo < 65) sigaction(signo, &orig_handler[signo], nullptr);
}

static void ex_install(i4 signo, void (*h)(int, siginfo_t*, void*)) {
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = h;
    sa.sa_flags = SA_SIGINFO;
    if (signo == SIGSEGV || signo == SIGBUS || signo == SIGILL)
        sa.sa_flags |= SA_NODEFER | SA_RESTART | SA_ONSTACK;
    sigaction(signo, &sa, &orig_handler[signo]);
}

void i_EXsetothersig(i4 signo, EX_SIGHANDLER handler) {
    if (signo <= 0 || signo >= 65) return;
    ex_install(signo, reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler));
}

static void i_EXestablish() {
    static bool sigint_done = false;
    if (ex_client_type == 0 && !sigint_done) {
        sigint_done = true;
        signal(SIGINT, SIG_IGN);
    }
    const bool leave_segv = getenv("QZ_SEGV_COREDUMP") != nullptr;
    static const int order[] = {SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGALRM, SIGBUS,    SIGFPE,
                                SIGPIPE, SIGPROF, SIGPWR, SIGSEGV, SIGSYS,  SIGTERM,   SIGTRAP,
                                SIGUSR1, SIGUSR2, SIGVTALRM, SIGXCPU, SIGXFSZ};
    for (int sig : order) {
        if (leave_segv && (sig == SIGBUS || sig == SIGSEGV)) continue;
        if (ex_client_type >= 1) {
            switch (sig) {
            case SIGILL: case SIGTRAP: case SIGUSR1: case SIGUSR2: case SIGALRM: case SIGXCPU:
            case SIGXFSZ: case SIGVTALRM: case SIGPROF: case SIGPWR: case SIGSYS:
                continue;
            default:
                break;
            }
        }
        if (ex_client_type == 2 &&
            (sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM))
            continue;
        ex_install(sig, i_EXcatch);
        if ((sig == SIGHUP || sig == SIGINT || sig == SIGQUIT) &&
            !(orig_handler[sig].sa_flags & SA_SIGINFO) && orig_handler[sig].sa_handler == SIG_IGN)
            signal(sig, SIG_IGN);
    }
}

STATUS QZEXsetclient(u_i4 type) {
    pthread_mutex_lock(&ex_init_lock);
    STATUS st = OK;
    if (ex_initialised.load(std::memory_order_relaxed)) st = EX_CLIENT_LATE;
    else if (type > 2) st = EX_CLIENT_BAD;
    else ex_client_type = static_cast<i4>(type);
    pthread_mutex_unlock(&ex_init_lock);
    return st;
}

// ---- frames -------------------------------------------------------------------

void EXsetup(EX_HANDLER handler, EX_HANDLER_FRAME* frame) {
    frame->ex_prev = nullptr;
    frame->ex_handler = handler;
    frame->ex_self = frame;
    if (!ex_initialised.load(std::memory_order_acquire)) {
        pthread_mutex_lock(&ex_init_lock);
        if (!ex_initialised.load(std::memory_order_relaxed)) {
            i_EXestablish();
            ex_initialised.store(true, std::memory_order_release);
        }
        pthread_mutex_unlock(&ex_init_lock);
    }
    i_EXpush(frame);
}

void EXdelete() { i_EXpop(); }

void EXremove(EX_HANDLER_FRAME* frame) {
    for (EX_HANDLER_FRAME* f = i_EXtop(); f != nullptr; f = f->ex_prev) {
        if (f == frame) {
            i_EXsetcontext(frame->ex_prev);
            return;
        }
    }
}

// ---- raising ------------------------------------------------------------------

// Exceptions that, raised by the catcher and taken by nobody, go back to the
// signal's own disposition. Integer overflow and float underflow come from
// SIGFPE too (see the catcher).
static bool ex_reraised_kind(STATUS e) {
    switch (e) {
    case EX_TERMINATE: case EX_HANGUP: case EX_QUIT: case EX_FLT_DIVIDE: case EX_FLT_OVERFLOW:
    case EX_FLT_UNDERFLOW: case EX_INT_DIVIDE: case EX_INT_OVERFLOW: case EX_SEGVIO:
    case EX_BUSERR: case EX_INTERRUPT: case EX_RESVOP: case EX_ALARM: case EX_BROKEN_PIPE:
    case EX_CHILD_DIED: case EX_SIG_OTHER:
        return true;
    default:
        return false;
    }
}

void EXsignal(STATUS exception, i4 argcount, ...) {
    std::atomic<i4>* counter = nullptr;
    if (exception == EX_INTERRUPT) counter = &Inint;
    else if (exception == EX_QUIT) counter = &Inquit;
    else if (exception == EX_HANGUP) counter = &Inhup;
    if (counter) {
        // One of these is being handled already.
        if ((*counter)++ > 0) return;
    }

    i8 args[3] = {0, 0, 0};
    va_list ap;
    va_start(ap, argcount);
    for (i4 i = 0; i < argcount && i < 3; ++i) args[i] = va_arg(ap, i8);
    va_end(ap);

    EX_SIGNAL_INFO info{};
    info.exarg_count = argcount;
    info.exarg_num = exception;
    info.exarg_array = args;
    if (argcount >= 3) {
        info.ex_signo = args[0];
        info.ex_siginfo = reinterpret_cast<void*>(args[1]);
        info.ex_context = reinterpret_cast<void*>(args[2]);
    }

    for (EX_HANDLER_FRAME* f = i_EXtop(); f; f = i_EXnext(f)) {
        if (!f->ex_handler) continue;
        STATUS answer = f->ex_handler(&info);
        if (answer == EX_CONTINUE) {
            Inint = Inquit = Inhup = 0;
            return;
        }
        if (answer == EX_RESIGNAL) continue;
        if (answer == EX_DECLARE) {
            if (exception != EX_NO_DUMP) EXdump(EX_DUMP_FATAL, nullptr);
            // Tell every frame above the answering one, and remove it.
            EX_SIGNAL_INFO unwind{};
            unwind.exarg_count = 0;
            unwind.exarg_num = EX_UNWIND;
            unwind.exarg_array = args;
            for (EX_HANDLER_FRAME* g = i_EXtop(); g && g != f; g = i_EXtop()) {
                if (g->ex_handler) g->ex_handler(&unwind);
                i_EXpop();
            }
            Inquit = Inint = 0;
            longjmp(f->ex_jmpbuf, static_cast<int>(EX_DECLARE));
        }
        fprintf(stderr, "invalid handler return--%x\n", answer);
        PCexit(-1);
    }

    // No frame continued or unwound.
    if (exception == EX_EXIT) {
        // A failure nobody handled must not look like success to the shell.
        fflush(nullptr);
        exit(1);
    }
    if (argcount >= 3 && ex_reraised_kind(exception)) {
        int signo = static_cast<int>(info.ex_signo);
        if (signo > 0 && signo < 65) {
            struct sigaction mine{};
            sigaction(signo, &orig_handler[signo], &mine);
            kill(getpid(), signo);
            sigaction(signo, &mine, nullptr);
        }
        Inint = Inquit = Inhup = 0;
        return;
    }
    EXsignal(EX_EXIT, 0);
    abort();
}

// ---- the catcher --------------------------------------------------------------

static STATUS ex_map_fpe(const siginfo_t* info) {
    // The processor tells what the fault was; an integer fault reported as a
    // float overflow would send callers down the wrong error.
    if (info) {
        switch (info->si_code) {
        case FPE_INTDIV: return EX_INT_DIVIDE;
        case FPE_INTOVF: return EX_INT_OVERFLOW;
        case FPE_FLTDIV: return EX_FLT_DIVIDE;
        case FPE_FLTUND: return EX_FLT_UNDERFLOW;
        default: break;
        }
    }
    return EX_FLT_OVERFLOW;
}

static void i_EXcatch(int signo, siginfo_t* info, void* context) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);

    STATUS e = 0;
    switch (signo) {
    case SIGHUP:
        if (Inhup) return;
        e = EX_HANGUP;
        break;
    case SIGINT:
        if (EXintr_count > 0) { ++EXsigints; return; }
        if (Inint) return;
        e = EX_INTERRUPT;
        break;
    case SIGQUIT:
        if (EXintr_count > 0) { ++EXsigquits; return; }
        if (Inquit) return;
        e = EX_QUIT;
        break;
    case SIGILL: case SIGBUS: case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGXCPU:
    case SIGXFSZ: case SIGVTALRM: case SIGPROF: case SIGPWR: case SIGSYS:
        e = EX_SEGVIO;
        break;
    case SIGTRAP: e = EX_TRACE_TRAP; break;
    case SIGFPE: e = ex_map_fpe(info); break;
    case SIGPIPE:
        if (IN_in_fsgw) exit(0);
        e = EX_BROKEN_PIPE;
        break;
    case SIGALRM: e = EX_ALARM; break;
    case SIGTERM: e = IN_in_fsgw ? EX_TERMINATE : EX_HANGUP; break;
    default: return;
    }
    EXsignal(e, 3, static_cast<i8>(signo), info, context);
}

// ---- interrupt deferral -------------------------------------------------------

static void ex_deliver() {
    if (EXsigints.exchange(0) != 0) EXsignal(EX_INTERRUPT, 1, static_cast<i8>(2));
    if (EXsigquits.exchange(0) != 0) EXsignal(EX_QUIT, 1, static_cast<i8>(3));
}

// One deferral less, never below none; the count before.
static i4 ex_end_one() {
    i4 count = EXintr_count.load();
    while (!EXintr_count.compare_exchange_weak(count, count > 1 ? count - 1 : 0)) {
    }
    return count;
}

void EXend_deferral() { ex_end_one(); }

void EXinterrupt(i4 mode) {
    switch (mode) {
    case EX_OFF:
        ++EXintr_count;
        break;
    case EX_ON:
        // Delivery when none is left.
        if (ex_end_one() <= 1) ex_deliver();
        break;
    case EX_RESET:
        EXintr_count = 0;
        ex_deliver();
        break;
    case EX_DELIVER:
        if (EXintr_count <= 1) ex_deliver();
        break;
    default:
        break;
    }
}

// ---- reporting ----------------------------------------------------------------

i4 ex_print_error(void* ignored, i4 length, char* text) {
    CL_SYSCALL_ERROR err;
    ERsend(0, text, length, &err);
    return 0;
}

static const char* ex_describe(u_i4 e, i8 signo, char* scratch, size_t n) {
    switch (e) {
    case EX_TERMINATE: return "Software termination signal (SIGTERM)";
    case EX_HANGUP: return "Hangup (SIGHUP)";
    case EX_QUIT: return "Quit signal (SIGQUIT)";
    case EX_DEC_OVERFLOW: return "Floating Point Exception (SIGFPE):  Decimal overflow";
    case EX_FLT_DIVIDE: case EX_HW_FLT_DIVIDE:
        return "Floating Point Exception (SIGFPE):  Floating divide by zero";
    case EX_FLT_OVERFLOW: case EX_HW_FLT_OVERFLOW:
        return "Floating Point Exception (SIGFPE):  Floating overflow";
    case EX_FLT_UNDERFLOW: case EX_HW_FLT_UNDERFLOW:
        return "Floating Point Exception (SIGFPE):  Floating underflow";
    case EX_INT_DIVIDE: case EX_HW_INT_DIVIDE:
        return "Floating Point Exception (SIGFPE):  Integer divide by zero";
    case EX_INT_OVERFLOW: case EX_HW_INT_OVERFLOW:
        return "Floating Point Exception (SIGFPE):  Integer overflow";
    case EX_SEGVIO:
        switch (signo) {
        case 4: return "Illegal instruction (SIGILL)";
        case 7: return "Bus Error (SIGBUS)";
        case 10: return "User signal 1 (SIGUSR1)";
        case 11: return "Segmentation Violation (SIGSEGV)";
        case 12: return "User signal 2 (SIGUSR2)";
        case 24: return "CPU time limit exceeded (SIGXCPU), see setrlimit(2)";
        case 25: return "File size limit exceeded (SIGXFSZ), see setrlimit(2)";
        case 26: return "Virtual timer (SIGVTALRM)";
        case 27: return "Profile timer (SIGPROF)";
        case 29: return "(SIGPOLL)";
        case 30: return "Power failure indication (SIGPWR)";
        case 31: return "Bad system call arguments (SIGSYS)";
        default:
            snprintf(scratch, n, "EXSEGVIO driven by signal %d\n", static_cast<int>(signo));
            return scratch;
        }
    case EX_BUSERR:
        snprintf(scratch, n, "EXBUSERR driven by signal %d\n", static_cast<int>(signo));
        return scratch;
    case EX_INTERRUPT: return "Interrupt signal (SIGINT)";
    case EX_FLT_EXCEPTION: return "Floating Point Exception (SIGFPE)";
    case EX_RESVOP:
        snprintf(scratch, n, "EXRESVOP driven by signal %d\n", static_cast<int>(signo));
        return scratch;
    case EX_TRACE_TRAP: return "Trace trap (SIGTRAP)";
    case EX_ALARM: return "Alarm clock (SIGALRM)";
    case EX_BROKEN_PIPE: return "Pipe signal (SIGPIPE)";
    case EX_CHILD_DIED: return "Child died (SIGCHLD)";
    default: return nullptr;
    }
}

// Appends the description and registers to `buffer` (which the caller
// sizes for its text plus about 400 bytes) and sends it to the error log.
i4 EXsys_report(EX_SIGNAL_INFO* info, char* buffer) {
    size_t start = buffer ? strlen(buffer) : 0;
    if (buffer)
        sprintf(buffer + start, "Unknown exception %d (0x%x)", static_cast<int>(info->exarg_num),
                info->exarg_num);
    if (info->exarg_count != 3) return 0;
    char scratch[64];
    const char* desc = ex_describe(info->exarg_num, info->ex_signo, scratch, sizeof scratch);
    if (!desc) return 0;
    if (buffer) {
        unsigned long r[9] = {};
        if (info->ex_context) {
            const auto* uc = static_cast<const ucontext_t*>(info->ex_context);
            const greg_t* g = uc->uc_mcontext.gregs;
            r[0] = g[REG_RIP]; r[1] = g[REG_RSP]; r[2] = g[REG_RBP];
            r[3] = g[REG_RSI]; r[4] = g[REG_RDI]; r[5] = g[REG_RAX];
            r[6] = g[REG_RBX]; r[7] = g[REG_RCX]; r[8] = g[REG_RDX];
        }
        sprintf(buffer + start,
                "%s @PC %016lx\nRSP %016lx  RBP %016lx  RSI %016lx\nRDI %016lx  RAX %016lx  RBX "
                "%016lx\nRCX %016lx  RDX %016lx\n",
                desc, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
        CL_SYSCALL_ERROR err;
        ERsend(0, buffer, static_cast<i4>(strlen(buffer)), &err);
    }
    i8 signo = info->ex_signo;
    if ((signo == SIGSEGV || signo == SIGBUS) && Ex_print_stack) {
        EXdump(EX_DUMP_ACCVIO, nullptr);
        Ex_print_stack(info->ex_context, ex_print_error);
    }
    if (Ex_core_enabled) {
        Ex_core_enabled = 0;
        // Without the fork handlers: this thread may be inside a section
        // that holds one of the locks they take.
        pid_t pid = _Fork();
        if (pid == 0) {
            signal(SIGABRT, SIG_DFL);
            abort();
        }
        if (pid < 0) PCexit(-1);
    }
    return 1;
}
