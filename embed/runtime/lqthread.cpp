// Thread block, global block and sessions: the once-per-process start-up of
// the runtime, the per-thread block, the session list with its ids, the
// session stack that guards retrieve loops, the end of sessions (QZexit,
// QZabort and the exit handler QZlqExit), the datatype session blocks and
// the dispatcher of the client message layer's events (QZhdl_gca).

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "common/hdr/adu.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/qzcopydrv.h"
#include "embed/hdr/ug.h"

namespace {

// Work done once per process: not begun, running, done.
enum : int { LQ_ONCE_NONE, LQ_ONCE_RUNNING, LQ_ONCE_DONE };

// Held while once-per-process work runs, so other threads wait for it. It is
// recursive: that work may reach QZLQthThread again on its own thread (an
// error report, the exit handlers of a failed start-up), and such a call
// goes on with what is there, as in a program of one thread.
pthread_mutex_t lq_once_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

std::atomic<int> lq_startup_state{LQ_ONCE_NONE};
std::atomic<int> lq_fe_state{LQ_ONCE_NONE};
pthread_t lq_start_thread;
ME_TLS_KEY lq_tls_key = nullptr;
// Its value is a thread's block from the thread's first call on; its
// destructor lets go of what the thread holds (lq_thread_ended).
pthread_key_t lq_end_key;
LQ_THREAD_BLOCK lq_fallback;
bool lq_fallback_ready = false;

ADF_SESSION_BLOCK* lq_fe_block = nullptr;

// Runs work() once per process; a thread that comes while it runs waits
// until it is done. No object with a destructor lives here: the work may
// leave by an exception's jump.
void lq_once(std::atomic<int>* state, void (*work)()) {
    if (state->load(std::memory_order_acquire) == LQ_ONCE_DONE) return;
    // Not cancelled half-way (it reads the message files): the others
    // would wait for the work for ever.
    PClock(&lq_once_lock);
    if (state->load(std::memory_order_relaxed) == LQ_ONCE_NONE) {
        state->store(LQ_ONCE_RUNNING, std::memory_order_relaxed);
        work();
        state->store(LQ_ONCE_DONE, std::memory_order_release);
    }
    PCunlock(&lq_once_lock);
}

ADH_SESSION_STATE* lq_adh_state() { return &QZLQthThread()->thr_cursession->ses_adh; }
void lq_adh_lock() { QZLQlock(&QZglbcb->exit_sem); }
void lq_adh_unlock() { QZLQunlock(&QZglbcb->exit_sem); }

// The start-up failed: from now on every call gets the fallback block. End
// the sessions and the process with -1.
[[noreturn]] void lq_startup_failed(STATUS local) {
    PClock(&lq_once_lock);
    // The block's pointers are set before the flag publishes it: a thread
    // that sees the flag takes the block without the lock. The set-up comes
    // after, as it may call back into the runtime, which must find the block.
    const bool fresh = !lq_fallback_ready;
    if (fresh) {
        lq_fallback_ready = true;
        lq_fallback.thr_sqlca = &lq_fallback.thr_ownsqlca;
        lq_fallback.thr_cursession = &lq_fallback.thr_default;
    }
    lq_failed.store(true, std::memory_order_release);
    if (fresh) QZLQasAdfcbSetup(&lq_fallback);
    PCunlock(&lq_once_lock);
    if (local != 0) QZlocerr(GE_NO_MEMORY, static_cast<i4>(local), 0, 0);
    QZabort();
    PCexit(-1);
}

void lq_thread_ended(void* block);

// The front end's hooks are routines of the program like the others. A
// thread without its block yet (the runtime's own start-up) runs no
// statement: the hook is called as it is.
void lq_hook_call(void (*call)(void*), void* closure) {
    LQ_THREAD_BLOCK* thr = lq_thread_at_hand();
    if (thr == nullptr) {
        call(closure);
        return;
    }
    QZLQroutine(thr, LQ_RC_APART, [&] { call(closure); });
}

void lq_process_startup() {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    lq_start_thread = pthread_self();
    if (QZMEtls_create(&lq_tls_key) != OK || pthread_key_create(&lq_end_key, lq_thread_ended) != 0)
        lq_startup_failed(E_LQ00C8_THREAD_MEMORY);
    PCatexit(QZlqExit);
    QZLQreReadEmbed();
    if (g->error_handler == nullptr) g->error_handler = QZret_err;
    QZug_hook_call = lq_hook_call;
    MUi_semaphore(&g->exit_sem);
    MUi_semaphore(&g->list_sem);
    MUi_semaphore(&g->gca_trace.sem);
    MUi_semaphore(&g->svr_trace.sem);
    MUi_semaphore(&g->qry_trace.sem);
    adh_session_state = lq_adh_state;
    adh_error_lock = lq_adh_lock;
    adh_error_unlock = lq_adh_unlock;
    if (QZUGinit() != OK) lq_startup_failed(0);
    char* vch = nullptr;
    NMgtAt("QZ_VCH_COMPRESS_ON", &vch);
    if (vch != nullptr && (vch[0] == 'n' || vch[0] == 'N')) g->switches_a |= SWA_NO_COMPRESS;
}


void lq_free(void* p) {
    if (p != nullptr) MEfree(p);
}

// Under the session-list semaphore.
void lq_hold(LQ_SESSION_BLOCK* s, LQ_THREAD_BLOCK* thr) {
    s->ses_holder = thr;
    s->ses_flags |= SF_CURRENT;
}
// The SQLCA and SQLCODE variable are the holder's statement's: a session
// no thread holds reports into none (the next statement on it, or the
// disconnect that takes it, gives it the caller's).
void lq_unbind(LQ_SESSION_BLOCK* s) {
    s->ses_sqlca = nullptr;
    s->ses_sqlcode_var = nullptr;
}
// Called by the holder.
void lq_release(LQ_SESSION_BLOCK* s) {
    lq_unbind(s);
    s->ses_holder = nullptr;
    s->ses_flags &= ~SF_CURRENT;
}

// Makes `ses` (held by thr) current in thr; the old current session is let
// go unless `keep`. Under the session-list semaphore.
// A session with a routine call under way stays held: its statement goes
// on with it when the routine returns.
void lq_make_current(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses, bool keep) {
    LQ_SESSION_BLOCK* cur = thr->thr_cursession;
    if (!keep && cur != &thr->thr_default && cur->ses_pins == 0) lq_release(cur);
    lq_hold(ses, thr);
    thr->thr_cursession = ses;
}

// The default session becomes current; the one that was is let go unless
// `keep`.
void lq_no_current(LQ_THREAD_BLOCK* thr, bool keep) {
    LQ_SESSION_BLOCK* cur = thr->thr_cursession;
    if (cur != &thr->thr_default && !keep && cur->ses_pins == 0) {
        LQ_GLOBAL_BLOCK* g = QZglbcb;
        const bool locked = QZLQlock(&g->list_sem) == OK;
        lq_release(cur);
        if (locked) QZLQunlock(&g->list_sem);
    }
    thr->thr_cursession = &thr->thr_default;
    thr->thr_default.ses_qflags = 0;
    thr->thr_default.ses_rowcount = -1;
    thr->thr_default.ses_flags = 0;
}

// The first listed session other than `except` named `name`. The caller
// holds the session-list semaphore.
LQ_SESSION_BLOCK* lq_named(const char* name, const LQ_SESSION_BLOCK* except) {
    LQ_SESSION_BLOCK* s = QZglbcb->sessions;
    while (s != nullptr &&
           (s == except || s->ses_conname == nullptr || std::strcmp(s->ses_conname, name) != 0))
        s = s->ses_next;
    return s;
}

// A copy of `from` in one allocation with room for its error texts behind
// it: the front end's block has one buffer for the process, which threads
// converting at once must not share. Freed as one block; null without
// memory.
ADF_SESSION_BLOCK* lq_adfcb_copy(const ADF_SESSION_BLOCK* from) {
    void* mem = QZMEreqmem(0, sizeof(ADF_SESSION_BLOCK) + UG_MSG_BUFSIZE, 0, nullptr);
    if (mem == nullptr) return nullptr;
    auto* copy = static_cast<ADF_SESSION_BLOCK*>(mem);
    std::memcpy(copy, from, sizeof(ADF_SESSION_BLOCK));
    copy->scb_error.err_buffer = reinterpret_cast<char*>(copy + 1);
    copy->scb_error.err_buffer_size = UG_MSG_BUFSIZE;
    return copy;
}

// The holder of the sessions a thread left in the middle of a call (it was
// cancelled, or left by pthread_exit from inside the runtime): a thread
// that no thread is, so every thread finds them busy and a stop passes
// them by; the end of the process closes their connections. Their
// association may still wait for a reply into the ended thread's stack.
LQ_THREAD_BLOCK lq_nobody;

// Nothing of a call on `ses` is left half done: no statement, retrieve
// loop, long value or COPY under way, no disconnect begun; its association
// gone, or connected and not waiting for the server to accept its connect.
// (A connect left open for the program's session parameters waits for
// nothing: it may be handed on, and ended.)
bool lq_settled(const LQ_SESSION_BLOCK* ses) {
    if (ses->ses_qflags != 0 || (ses->ses_flags & (SF_RETRIEVE | SF_DISCONNECTING | SF_LOB | SF_COPY_LOB)) != 0)
        return false;
    const CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr || (cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) != 0) return true;
    return (ses->ses_flags & SF_CONNECTED) != 0 &&
           (cgc->cgc_msg_flags & (CGC_M_CONNECTING | CGC_M_COMPLETE)) != CGC_M_CONNECTING;
}

// A thread that ends lets go of every session it holds, the current one
// and those it keeps within a statement: one it left between calls is
// free for another thread to take (a stop ends it), one it left inside a
// call goes to lq_nobody. None keeps the thread's SQLCA. A later thread
// that gets the same thread id takes the block up: it finds no session
// current and none of this thread's statement state (connection name,
// session id, user flag, session stack, SQLSTATE and its variable, own
// SQLCA, read-only clause, COPY), so nothing that points into this
// thread's memory. All of it under the session-list semaphore, which that
// thread takes before it uses the block. Without the lock the holdings
// stay as they are.
void lq_let_go(LQ_THREAD_BLOCK* thr) {
    QZLQfdFreeDropped(thr);
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (QZLQlock(&g->list_sem) != OK) return;
    for (LQ_SESSION_BLOCK* s = g->sessions; s != nullptr; s = s->ses_next) {
        if (s->ses_holder != thr) continue;
        if (lq_settled(s)) {
            lq_release(s);
        } else {
            lq_unbind(s);
            s->ses_holder = &lq_nobody;
        }
    }
    lq_no_current(thr, true);
    std::memset(thr->thr_userflag, 0, sizeof thr->thr_userflag);
    std::memset(thr->thr_conname, 0, sizeof thr->thr_conname);
    thr->thr_sessid = 0;
    thr->thr_cflags = 0;
    while (thr->thr_stack.next != nullptr) QZLQspSessionPop(thr);
    thr->thr_stack.id = 0;
    std::memset(thr->thr_sqlstate, 0, sizeof thr->thr_sqlstate);
    thr->thr_ssvar = nullptr;
    thr->thr_sstype = 0;
    thr->thr_ssflags = 0;
    thr->thr_ownsqlca = SQLCA{};
    thr->thr_readonly = 0;
    thr->thr_copy = nullptr;
    thr->thr_back_to = nullptr;
    QZLQunlock(&g->list_sem);
}

// The rounds of key destructors this thread's end has gone through.
constinit thread_local int lq_end_rounds = 0;

// The destructor of lq_end_key. It runs when a thread that called the
// runtime ends (pthread_exit, a return from its start routine or a cancel),
// after the C++ destructors of the thread's thread_local objects; not when
// the process ends through exit, which leaves the sessions to whatever
// statics and exit handlers do with them. In its first rounds it only sets
// the value again, so that the destructors of the program's own keys,
// which may themselves wait a round, still find their sessions; it lets go
// in the round before the thread library's last, which belongs to the
// libraries that end the thread's own state there (a thread checker's),
// after which no statement may run on it. A call after that takes the
// block up again and sets the key.
void lq_thread_ended(void* block) {
    if (++lq_end_rounds < PTHREAD_DESTRUCTOR_ITERATIONS - 1 && pthread_setspecific(lq_end_key, block) == 0) return;
    lq_own_block = nullptr;
    lq_let_go(static_cast<LQ_THREAD_BLOCK*>(block));
}

// A fork child has the forking thread alone: a lock another thread held
// at the fork is never given back there. The start-up lock and the session
// list are taken around the fork, so the child gets them whole. Not the
// exit semaphore (a prompt holds it while it reads the terminal) nor the
// traces' (held while the program's trace handlers run and while trace
// files are written, which may wait on a pipe): what they guard are flags,
// each written whole, and a trace's open file, which the child goes on
// writing (a line a thread it does not have was writing may be cut). In
// the child all of them are made anew, free; one the forking thread held
// stays its own (see PC_FORK_RANK).
PC_FORK_LOCK lq_once_fork = {
    .name = "runtime start-up", .rank = PC_RANK_LQ_STARTUP, .kind = PC_FORK_RECURSIVE, .taken = true,
    .lock = &lq_once_lock,
};
PC_FORK_LOCK lq_list_fork = {
    .name = "session list", .rank = PC_RANK_LQ_SESSIONS, .kind = PC_FORK_SEMAPHORE, .taken = true,
    .lock = &lq_global_block.list_sem,
};
PC_FORK_LOCK lq_exit_fork = {
    .name = "runtime exit", .rank = PC_RANK_LQ_EXIT, .kind = PC_FORK_SEMAPHORE, .taken = false,
    .lock = &lq_global_block.exit_sem,
};
void lq_renew_traces(PC_FORK_LOCK*) {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    for (LQ_TRACE_SWITCH* t : {&g->gca_trace, &g->svr_trace, &g->qry_trace}) {
        MUfork_child(&t->sem, nullptr);
        // Written only under that semaphore from now on.
        PCfork_child_stream(t->fp);
    }
}
PC_FORK_LOCK lq_traces_fork = {
    .name = "runtime traces", .rank = PC_RANK_LQ_TRACES, .kind = PC_FORK_STEPS, .taken = false,
    .renew = lq_renew_traces,
};

// In a fork child only the forking thread's sessions are its own: every
// other listed session (another thread's, or one no thread held) shares
// its connection with the parent, which goes on using it. Held by
// lq_nobody, it is busy to every thread of the child, and a stop passes it
// by. (The other threads' blocks are gone from the thread slot, so a
// thread of the child never finds one of them.)
// Every session listed at the fork was opened by the parent: the child's
// end of process leaves it to the parent (its copy of the connection
// closes with the process); only a disconnect the child's program asks
// for ends it.
// Invariants: a fork child's threads never reach the parent's sessions; a
// fork child never ends a connection it did not open unless asked.
void lq_child_sessions(PC_FORK_LOCK*) {
    for (LQ_SESSION_BLOCK* s = QZglbcb->sessions; s != nullptr; s = s->ses_next) {
        s->ses_flags |= SF_INHERITED;
        if (lq_own_block != nullptr && s->ses_holder == lq_own_block) continue;
        lq_unbind(s);
        s->ses_holder = &lq_nobody;
    }
}
PC_FORK_LOCK lq_child_fork = {
    .name = "runtime sessions", .rank = PC_RANK_LQ_CHILD, .kind = PC_FORK_STEPS, .taken = false,
    .child = lq_child_sessions,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED lq_enlisted{
    &lq_once_fork, &lq_list_fork, &lq_exit_fork, &lq_traces_fork, &lq_child_fork};

// QZLQthThread's first call on a thread: its block from the slot, or a new
// one; either way the thread's end lets go of what it holds. A block from
// the slot may be one that an ended thread with the same thread id left:
// taking the session-list semaphore once orders this thread's use of it
// after that thread's last writes.
[[gnu::noinline]] LQ_THREAD_BLOCK* lq_thread_found() {
    lq_once(&lq_startup_state, lq_process_startup);
    void* found = nullptr;
    if (QZMEtls_get(&lq_tls_key, &found) == OK && found != nullptr) {
        LQ_GLOBAL_BLOCK* g = QZglbcb;
        if (QZLQlock(&g->list_sem) == OK) QZLQunlock(&g->list_sem);
        pthread_setspecific(lq_end_key, found);
        return lq_own_block = static_cast<LQ_THREAD_BLOCK*>(found);
    }

    STATUS st = OK;
    void* mem = QZMEreqmem(0, sizeof(LQ_THREAD_BLOCK), 1, &st);
    if (mem == nullptr) lq_startup_failed(E_LQ00C8_THREAD_MEMORY);
    auto* thr = new (mem) LQ_THREAD_BLOCK();
    if (QZMEtls_set(&lq_tls_key, thr) != OK || pthread_setspecific(lq_end_key, thr) != 0)
        lq_startup_failed(E_LQ00C8_THREAD_MEMORY);
    thr->thr_sqlca = pthread_equal(pthread_self(), lq_start_thread) ? &sqlca : &thr->thr_ownsqlca;
    thr->thr_cursession = &thr->thr_default;
    if (QZLQasAdfcbSetup(thr) != 0) lq_startup_failed(0);
    return lq_own_block = thr;
}

}  // namespace

// The block the slot gave this thread, kept at hand for QZLQthThread.
constinit thread_local LQ_THREAD_BLOCK* lq_own_block = nullptr;
std::atomic<bool> lq_failed{false};

STATUS QZLQlock(MU_LOCK* sem) { return PClock(sem); }

void QZLQunlock(MU_LOCK* sem) { PCunlock(sem); }

// The calling thread's block when QZLQthThread has none at hand. The first
// call of the process runs the start-up; a failed start-up ends the process
// with -1.
LQ_THREAD_BLOCK* lq_thread_first() {
    if (lq_failed.load(std::memory_order_acquire)) return &lq_fallback;
    if (lq_own_block != nullptr) return lq_own_block;
    return lq_thread_found();
}

SQLCA* QZ_sqlca() { return QZLQthThread()->thr_sqlca; }
SQLCA* QZsqlca() { return QZLQthThread()->thr_sqlca; }

// Standard output must be usable before the runtime writes anything.
void QZmain() {
    // Every thread's connect asks.
    static std::atomic<bool> checked{false};
    if (checked.load(std::memory_order_relaxed) && SIisopen(stdout)) return;
    STATUS st = SIisopen(stdout) ? OK : SIeqinit();
    if (st == OK) {
        checked.store(true, std::memory_order_relaxed);
        return;
    }
    char text[100 + 2 + ER_MAX_LEN + 1];
    const char* where = "QZmain";
    void* params[1] = {const_cast<char*>(where)};
    char state[5];
    QZUGvsber(state, text, 100, E_LQ0211_STDOUT, 1, params);
    size_t len = std::strlen(text);
    text[len++] = '\n';
    ERreport(st, text + len);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    PCexit(-1);
}

// ---- sessions -------------------------------------------------------------

// A new session with id *id (0 or -98: the smallest free id, written back),
// linked at the head of the list. The first session of the process starts
// the client message layer. Null after an error was reported.
LQ_SESSION_BLOCK* QZLQsnSessionNew(i4* id) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (QZLQlock(&g->list_sem) != OK) return nullptr;
    char text[16];
    if (*id != 0 && *id != LQ_SESSID_ALLOC) {
        for (LQ_SESSION_BLOCK* s = g->sessions; s != nullptr; s = s->ses_next) {
            if (s->ses_id == *id) {
                QZLQunlock(&g->list_sem);
                std::snprintf(text, sizeof text, "%d", *id);
                QZlocerr(GE_SEQUENCE, E_LQ00BA_SESSION_EXISTS, 0, 1, text);
                return nullptr;
            }
        }
    } else {
        i4 found = 0;
        for (i8 base = 0; base < LQ_MAX_SESSID; base += 64) {
            u_i8 map = base == 0 ? 1u : 0u;
            for (LQ_SESSION_BLOCK* s = g->sessions; s != nullptr; s = s->ses_next)
                if (s->ses_id >= base && s->ses_id < base + 64) map |= u_i8{1} << (s->ses_id - base);
            map = ~map;
            if (map != 0) {
                found = static_cast<i4>(base + __builtin_ctzll(map));
                break;
            }
        }
        if (found == 0) {
            QZLQunlock(&g->list_sem);
            QZlocerr(GE_SEQUENCE, E_LQ000F_NO_SESSION_ID, 0, 0);
            return nullptr;
        }
        *id = found;
    }
    void* mem = QZMEreqmem(0, sizeof(LQ_SESSION_BLOCK), 1, nullptr);
    if (mem == nullptr) {
        QZLQunlock(&g->list_sem);
        std::snprintf(text, sizeof text, "%d", *id);
        QZlocerr(GE_NO_MEMORY, E_LQ00BB_SESSION_MEMORY, 0, 1, text);
        return nullptr;
    }
    auto* ses = new (mem) LQ_SESSION_BLOCK();
    ses->ses_id = *id;
    lq_hold(ses, thr);
    // What it could not do is shown by the connect, outside this lock.
    if (g->session_count == 0) QZcgc_init(QZhdl_gca, &g->header_room);
    ses->ses_next = g->sessions;
    g->sessions = ses;
    ++g->session_count;
    QZLQunlock(&g->list_sem);
    return ses;
}

namespace {

// Frees a session that is no longer listed, with all that hangs on it.
void lq_session_free(LQ_SESSION_BLOCK* ses) {
    QZLQtrSessionTraces(ses, LQ_TRC_END);
    QZdbg_free(ses);
    QZcsAllFree(ses);
    if (ses->ses_cgc != nullptr) QZcgc_free_cgc(ses->ses_cgc);
    lq_free(ses->ses_qrytrace);
    lq_free(ses->ses_rowdesc.rd_cols);
    lq_free(ses->ses_rowdesc.rd_names);
    lq_free(ses->ses_parms);
    lq_free(ses->ses_data);
    lq_free(ses->ses_dbmsg);
    lq_free(ses->ses_clerrtext);
    lq_free(ses->ses_errtext);
    lq_free(ses->ses_adfcb);
    lq_free(ses->ses_dbname);
    lq_free(ses->ses_conname);
    ses->~LQ_SESSION_BLOCK();
    MEfree(ses);
}

}  // namespace

// Unlinks and frees session `id`; the last session ends the client layer.
// A session another thread holds is that thread's to end: it stays. One
// with a routine call under way is only unlisted: its statement ends on it
// (QZLQrcEnd), and the thread frees it with the client layer's count
// (QZLQfdFreeDropped).
void QZLQsdSessionDrop(LQ_THREAD_BLOCK* thr, i4 id) {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (QZLQlock(&g->list_sem) != OK) return;
    LQ_SESSION_BLOCK* ses = nullptr;
    for (LQ_SESSION_BLOCK** link = &g->sessions; *link != nullptr; link = &(*link)->ses_next) {
        if ((*link)->ses_id == id) {
            if (QZLQhoHeldByOther(*link, thr)) break;
            ses = *link;
            *link = ses->ses_next;
            break;
        }
    }
    if (ses == nullptr) {
        QZLQunlock(&g->list_sem);
        return;
    }
    if (ses->ses_pins > 0) {
        ses->ses_flags |= SF_DROPPED;
        ses->ses_next = thr->thr_dropped;
        thr->thr_dropped = ses;
        QZLQunlock(&g->list_sem);
        return;
    }
    if (--g->session_count == 0) QZcgc_term();
    QZLQunlock(&g->list_sem);
    lq_session_free(ses);
}

void QZLQfdFreeDropped(LQ_THREAD_BLOCK* thr) {
    if (thr->thr_dropped == nullptr || thr->thr_routines > 0) return;
    for (LQ_SESSION_BLOCK* s = thr->thr_dropped; s != nullptr; s = s->ses_next)
        if (thr->thr_cursession == s) lq_no_current(thr, false);
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    while (LQ_SESSION_BLOCK* ses = thr->thr_dropped) {
        thr->thr_dropped = ses->ses_next;
        const bool locked = QZLQlock(&g->list_sem) == OK;
        if (--g->session_count == 0) QZcgc_term();
        if (locked) QZLQunlock(&g->list_sem);
        lq_session_free(ses);
    }
}

// ---- calls of the program's routines ----------------------------------------

void QZLQrcBegin(LQ_ROUTINE_CALL* call, LQ_THREAD_BLOCK* thr, bool keep_sqlca) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    call->thr = thr;
    call->ses = ses;
    call->keep_sqlca = keep_sqlca;
    call->left = false;
    call->refused = false;
    call->was_refused = thr->thr_refused;
    thr->thr_refused = nullptr;
    call->back_to = thr->thr_back_to;
    ++thr->thr_routines;
    call->outer = thr->thr_call;
    thr->thr_call = call;
    if (ses != &thr->thr_default) ++ses->ses_pins;
    call->errflags = ses->ses_errflags;
    call->flags = ses->ses_flags;
    call->err1 = ses->ses_err1;
    call->err2 = ses->ses_err2;
    call->err_given = ses->ses_errflags_given;
    call->err_qflags = ses->ses_qflags & (QF_ERROR | QF_WARNING);
    call->ca = ses->ses_sqlca;
    if (call->ca != nullptr) call->ca_saved = *call->ca;
    call->code_var = ses->ses_sqlcode_var;
    call->code_saved = call->code_var != nullptr ? *call->code_var : 0;
    call->lang = ses->ses_lang;
    std::memcpy(call->sqlstate, thr->thr_sqlstate, sizeof call->sqlstate);
    call->ssvar = thr->thr_ssvar;
    call->sstype = thr->thr_sstype;
    call->ssflags = thr->thr_ssflags;
    call->copy = thr->thr_copy;
    call->tracing = thr->thr_tracing;
}

namespace {

// The calling statement's session is current again in `thr`; what the
// routine made current is let go.
void lq_current_again(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses) {
    if (thr->thr_cursession == ses) return;
    if (ses == &thr->thr_default) {
        lq_no_current(thr, false);
        return;
    }
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    const bool locked = QZLQlock(&g->list_sem) == OK;
    lq_make_current(thr, ses, false);
    if (locked) QZLQunlock(&g->list_sem);
    if ((ses->ses_flags & SF_DROPPED) == 0) QZLQtrSessionTraces(ses, LQ_TRC_CURRENT);
}

// The routine disconnected the statement's session: nothing more is read
// from or sent on its association, and the statement fails with the
// reason, in its own SQLCA; unreported when the statement was left.
void lq_ended_under(LQ_SESSION_BLOCK* ses, bool report) {
    if (CGC_ASSOC_BLOCK* cgc = ses->ses_cgc) {
        QZcgc_disconnect(cgc, true);
        cgc->cgc_assoc_flags |= CGC_A_FAILED;
        cgc->cgc_msg_flags |= CGC_M_COMPLETE;
    }
    ses->ses_flags = (ses->ses_flags & ~SF_CONNECTED) | SF_ENDED;
    ses->ses_qflags = (ses->ses_qflags & ~QF_OPEN) | QF_ERROR;
    if (report) QZlocerr(GE_SEQUENCE, E_LQ00EF_SESSION_ENDED_IN_ROUTINE, 0, 0);
}

// A cursor's fetch is under way on `ses`: its row is read from the
// cursor's stream, or the stream loaded, or the fetch's own reply read.
// (The cursor is current in an update or delete where current of it too.)
bool lq_fetching(LQ_SESSION_BLOCK* ses) {
    const LQ_CURSOR_STATE* cs = ses->ses_curcsr;
    const CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cs == nullptr || cgc == nullptr) return false;
    if (cs->stream != nullptr && cgc->cgc_prefetch == cs->stream) return true;
    const i4 sent = cgc->cgc_message_type;
    return sent == GCA_FETCH || sent == GCA1_FETCH || sent == GCA2_FETCH;
}

// The statement on `ses` (current in thr, no routine call left for it) was
// left by a routine: its exchange is wherever the routine was called, and
// the frames that sent or read it are gone. The association is brought
// back to a reply's end (QZcgc_leave: read on, or broken off by an
// interrupt, or closed when that is not acknowledged in time; `mid_value`:
// a long value was under way, which is broken off), and the statement
// ends as its own end would end it: a retrieve loop is left, the response
// taken. A cursor's fetch reads its row to its end (the cursor's later
// rows are kept); one that never reached the server leaves the cursor as
// it was; one whose answer was broken off lost rows of the cursor, which
// is forgotten: its next statement is told it is not open. None of it is
// reported (SF_LEFT): no error goes to the program's SQLCA, output or
// error handler, no trace routine and no COPY is run, and the statement's
// SQLCA is no longer bound to it.
void lq_left_mid_statement(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses, bool mid_value) {
    const i4 tracing = thr->thr_tracing;
    thr->thr_tracing = 1;
    ses->ses_flags |= SF_LEFT;
    ses->ses_sqlca = nullptr;
    ses->ses_sqlcode_var = nullptr;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    const bool fetching = lq_fetching(ses);
    i4 left = CGC_LEFT_CLOSED;
    if ((ses->ses_flags & SF_CONNECTED) != 0 && cgc != nullptr) left = QZcgc_leave(cgc, mid_value, LQ_LEFT_ACK_SECONDS);
    if (left == CGC_LEFT_CLOSED) {
        // The next statement is told it has no connection.
        ses->ses_flags &= ~SF_CONNECTED;
        ses->ses_qflags &= ~QF_OPEN;
    } else if (left == CGC_LEFT_OPEN) {
        ses->ses_qflags |= QF_OPEN;
    }
    QZLQlcc_LoCbClear(ses);
    ses->ses_flags &= ~SF_COPY_LOB;
    LQ_CURSOR_STATE* cs = ses->ses_curcsr;
    if (fetching && (left == CGC_LEFT_OPEN || left == CGC_LEFT_ENDED)) {
        // A value whose read was left before it took a byte (a saved
        // error was replayed first) is read with the rest of the row.
        if (cs->stream != nullptr && (cs->stream->cps_flags & CGC_PS_VALUE_UNTAKEN) != 0) {
            cs->stream->cps_flags &= ~CGC_PS_VALUE_UNTAKEN;
            if (cs->column > 0) --cs->column;
        }
        QZcsERetrieve();
    } else {
        if (fetching && (left == CGC_LEFT_BROKEN || left == CGC_LEFT_CLOSED)) QZcs_FreeState(ses, cs);
        ses->ses_curcsr = nullptr;
        if ((ses->ses_flags & SF_RETRIEVE) != 0)
            QZflush(nullptr, 0);
        else
            QZqry_end();
    }
    ses->ses_flags &= ~(SF_LEFT | SF_RETRIEVE | SF_SINGLETON | SF_HANDLER_COLS);
    ses->ses_qflags = 0;
    ses->ses_retstate = 0;
    ses->ses_lang = LQ_QUEL;
    thr->thr_tracing = tracing;
}

// The statement the routine left was a connect or a disconnect of `ses`,
// halfway (its session is marked SF_CONNECTING or SF_DISCONNECTING). It
// ends as a failed connect or the disconnect ends it, unreported: the
// association closed without a word more to the server, the session
// unlisted and freed, the parameters' mark off the thread, and the
// session that was current before the statement current again.
void lq_session_step_left(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses) {
    LQ_SESSION_BLOCK* back = thr->thr_back_to;
    thr->thr_back_to = nullptr;
    if ((ses->ses_flags & SF_CONNECTING) != 0) thr->thr_cflags &= ~TCF_PARMS_FOLLOW;
    ses->ses_flags |= SF_LEFT;
    if (ses->ses_cgc != nullptr) QZcgc_disconnect(ses->ses_cgc, true);
    ses->ses_flags &= ~(SF_CONNECTED | SF_CONNECTING | SF_DISCONNECTING | SF_RETRIEVE);
    ses->ses_qflags = 0;
    ses->ses_curcsr = nullptr;
    QZLQevFreeAll(ses);
    QZLQsaSessionAside(thr);
    QZLQsdSessionDrop(thr, ses->ses_id);
    if (back != nullptr && back != ses) QZLQssSwitchSession(thr, back);
}

}  // namespace

void QZLQrcEnd(void* arg) {
    auto* call = static_cast<LQ_ROUTINE_CALL*>(arg);
    LQ_THREAD_BLOCK* thr = call->thr;
    if (thr == nullptr) return;
    call->thr = nullptr;
    LQ_SESSION_BLOCK* ses = call->ses;
    --thr->thr_routines;
    thr->thr_call = call->outer;
    thr->thr_refused = call->was_refused;
    // A connect or disconnect the routine's own statements made is over;
    // the one the routine was called in goes on, or is ended below.
    thr->thr_back_to = call->back_to;
    if (ses != &thr->thr_default) --ses->ses_pins;
    lq_current_again(thr, ses);
    // A long value under way when the routine left (its handler, or a
    // read into a variable), seen before the transfer's mark is put back.
    const bool mid_value = (ses->ses_flags & (SF_LOB | SF_COPY_LOB)) != 0 || ses->ses_lotype != 0;
    // What the runtime set around the call itself (the handler's running
    // mark, a long value's transfer) is as it was before.
    ses->ses_errflags = (ses->ses_errflags & ~EF_HANDLER_RUNNING) | (call->errflags & EF_HANDLER_RUNNING);
    ses->ses_flags = (ses->ses_flags & ~SF_LOB) | (call->flags & SF_LOB);
    ses->ses_sqlca = call->ca;
    ses->ses_sqlcode_var = call->code_var;
    ses->ses_lang = call->lang;
    // A statement refused inside reported into the SQLCA: that is not the
    // calling statement's outcome.
    if (!call->keep_sqlca || call->refused) {
        if (call->ca != nullptr) *call->ca = call->ca_saved;
        if (call->code_var != nullptr) *call->code_var = call->code_saved;
    }
    if (!call->keep_sqlca) {
        ses->ses_err1 = call->err1;
        ses->ses_err2 = call->err2;
        ses->ses_errflags_given = call->err_given;
        ses->ses_qflags = (ses->ses_qflags & ~(QF_ERROR | QF_WARNING)) | call->err_qflags;
    }
    // The outermost call for the session ends what the routine left.
    const bool outermost = ses != &thr->thr_default && ses->ses_pins == 0;
    if ((ses->ses_flags & SF_DROPPED) != 0) {
        // Told once, unless the program left the statement.
        if (outermost && (ses->ses_flags & SF_ENDED) == 0) lq_ended_under(ses, !call->left);
    } else if (call->left && ses == &thr->thr_default && thr->thr_back_to != nullptr) {
        // A connect left before its session was made (the routine ran at
        // its error): the session set aside for it is current again.
        LQ_SESSION_BLOCK* back = thr->thr_back_to;
        thr->thr_back_to = nullptr;
        QZLQssSwitchSession(thr, back);
    } else if (call->left && outermost) {
        // The program's SQLSTATE variable keeps the statement's state too.
        thr->thr_ssvar = nullptr;
        if ((ses->ses_flags & (SF_CONNECTING | SF_DISCONNECTING)) != 0) {
            lq_session_step_left(thr, ses);
        } else {
            lq_left_mid_statement(thr, ses, mid_value);
            // A disconnect of another session, left before it began to end
            // it: the session current before it is current again.
            if (LQ_SESSION_BLOCK* back = thr->thr_back_to) {
                thr->thr_back_to = nullptr;
                QZLQssSwitchSession(thr, back);
            }
        }
    }
    std::memcpy(thr->thr_sqlstate, call->sqlstate, sizeof call->sqlstate);
    thr->thr_ssvar = call->ssvar;
    thr->thr_sstype = call->sstype;
    thr->thr_ssflags = call->ssflags;
    thr->thr_copy = call->copy;
    thr->thr_tracing = call->tracing;
}

void QZLQrcLeft(void* arg) {
    auto* call = static_cast<LQ_ROUTINE_CALL*>(arg);
    if (call->thr == nullptr) return;
    PCunwound_clear();
    call->left = true;
    QZLQrcEnd(call);
}

void QZLQrbBack(LQ_THREAD_BLOCK* thr) {
    LQ_SESSION_BLOCK* busy = thr->thr_refused;
    if (busy == nullptr || thr->thr_cursession != &thr->thr_default) return;
    thr->thr_refused = nullptr;
    if ((busy->ses_flags & SF_DROPPED) != 0) return;
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    const bool locked = QZLQlock(&g->list_sem) == OK;
    lq_make_current(thr, busy, false);
    if (locked) QZLQunlock(&g->list_sem);
}

void QZLQdeDroppedEnded(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses) {
    if (thr->thr_routines == 0 && thr->thr_cursession == ses) lq_no_current(thr, false);
}

bool QZLQrbRefuseBusy(LQ_THREAD_BLOCK* thr) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if (ses == &thr->thr_default || ses->ses_pins == 0) return false;
    LQ_SESSION_BLOCK* def = &thr->thr_default;
    lq_no_current(thr, true);
    thr->thr_refused = ses;
    if (thr->thr_call != nullptr) thr->thr_call->refused = true;
    def->ses_sqlca = ses->ses_sqlca;
    def->ses_sqlcode_var = ses->ses_sqlcode_var;
    def->ses_lang = ses->ses_lang;
    return true;
}

namespace {

// A session switch refused. Inside a routine of the program, while the
// calling statement's session is current, the error is the routine's: it
// is reported where a statement refused there is (QZLQrbRefuseBusy), and
// goes to the error handler unless it is that handler's own, as it would
// on the busy session.
void lq_error_apart(LQ_THREAD_BLOCK* thr, STATUS number) {
    LQ_SESSION_BLOCK* busy = thr->thr_cursession;
    if (busy->ses_pins == 0 || !QZLQrbRefuseBusy(thr)) {
        QZlocerr(GE_SEQUENCE, number, 0, 0);
        return;
    }
    LQ_SESSION_BLOCK* def = &thr->thr_default;
    const i4 running = def->ses_errflags & EF_HANDLER_RUNNING;
    def->ses_errflags |= busy->ses_errflags & EF_HANDLER_RUNNING;
    QZlocerr(GE_SEQUENCE, number, 0, 0);
    def->ses_errflags = (def->ses_errflags & ~EF_HANDLER_RUNNING) | running;
}

}  // namespace

LQ_SESSION_BLOCK* QZLQfsSessionHandle(i4 id) {
    if (id == 0) {
        lq_error_apart(QZLQthThread(), E_LQ00BC_SESSION_ZERO);
        return nullptr;
    }
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (QZLQlock(&g->list_sem) != OK) return nullptr;
    LQ_SESSION_BLOCK* s = g->sessions;
    while (s != nullptr && s->ses_id != id) s = s->ses_next;
    QZLQunlock(&g->list_sem);
    return s;
}

LQ_SESSION_BLOCK* QZLQsbnSessionByName(const char* name, LQ_SESSION_BLOCK* except) {
    if (name == nullptr || *name == '\0') return nullptr;
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (QZLQlock(&g->list_sem) != OK) return nullptr;
    LQ_SESSION_BLOCK* s = lq_named(name, except);
    QZLQunlock(&g->list_sem);
    return s;
}

LQ_SESSION_BLOCK* QZLQscConnNameHandle(const char* name) {
    return QZLQsbnSessionByName(name, nullptr);
}

// Other threads read the names of listed sessions; the look for the same
// name and the naming are one step, so two threads cannot both take it.
LQ_SESSION_BLOCK* QZLQsnmSessionName(LQ_SESSION_BLOCK* ses, char* name, bool unique) {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    const bool locked = QZLQlock(&g->list_sem) == OK;
    LQ_SESSION_BLOCK* other = unique && name != nullptr && *name != '\0' ? lq_named(name, ses) : nullptr;
    if (other == nullptr) ses->ses_conname = name;
    if (locked) QZLQunlock(&g->list_sem);
    return other;
}

// A holder's own flags are not read: only it writes them, without the lock.
bool QZLQhoHeldByOther(const LQ_SESSION_BLOCK* ses, const LQ_THREAD_BLOCK* thr) {
    if (ses->ses_holder != nullptr) return ses->ses_holder != thr;
    return (ses->ses_flags & SF_CURRENT) != 0;
}

// 0 switched (or already current), 1 refused: the session is current in
// another thread. `ses` is one the caller knows to be there: its own (held
// or current), or one no other thread can end.
i4 QZLQssSwitchSession(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses) {
    if (ses == nullptr || ses == &thr->thr_default) {
        QZLQncsNoCurSession();
        return 0;
    }
    if (ses == thr->thr_cursession) return 0;
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (QZLQlock(&g->list_sem) != OK) {
        lq_error_apart(thr, E_LQ00C9_SESSION_BUSY);
        return 1;
    }
    if (QZLQhoHeldByOther(ses, thr)) {
        QZLQunlock(&g->list_sem);
        lq_error_apart(thr, E_LQ00C9_SESSION_BUSY);
        return 1;
    }
    lq_make_current(thr, ses, false);
    QZLQunlock(&g->list_sem);
    QZLQtrSessionTraces(ses, LQ_TRC_CURRENT);
    return 0;
}

i4 QZLQstSessionTake(LQ_THREAD_BLOCK* thr, const char* name, i4 id, bool keep) {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    if (QZLQlock(&g->list_sem) != OK) return LQ_TAKE_BUSY;
    LQ_SESSION_BLOCK* ses = nullptr;
    i4 result = LQ_TAKE_NONE;
    if (name != nullptr && *name != '\0') {
        ses = lq_named(name, nullptr);
    } else if (id > 0) {
        ses = g->sessions;
        while (ses != nullptr && ses->ses_id != id) ses = ses->ses_next;
    } else {
        for (ses = g->sessions; ses != nullptr; ses = ses->ses_next) {
            if (ses->ses_id <= 0) continue;
            if (!QZLQhoHeldByOther(ses, thr)) break;
            result = LQ_TAKE_BUSY;
        }
    }
    if (ses != nullptr) result = QZLQhoHeldByOther(ses, thr) ? LQ_TAKE_BUSY : LQ_TAKEN;
    const bool switched = result == LQ_TAKEN && ses != thr->thr_cursession;
    if (switched) lq_make_current(thr, ses, keep);
    QZLQunlock(&g->list_sem);
    if (switched) QZLQtrSessionTraces(ses, LQ_TRC_CURRENT);
    return result;
}

void QZLQncsNoCurSession() { lq_no_current(QZLQthThread(), false); }

void QZLQsaSessionAside(LQ_THREAD_BLOCK* thr) { lq_no_current(thr, true); }

void QZLQrsReleaseSession(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses) {
    if (ses == nullptr || ses == &thr->thr_default || ses == thr->thr_cursession) return;
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    const bool locked = QZLQlock(&g->list_sem) == OK;
    if (ses->ses_holder == thr) lq_release(ses);
    if (locked) QZLQunlock(&g->list_sem);
}

// ---- the session stack of retrieve loops ------------------------------------

void QZLQsepSessionPush(LQ_THREAD_BLOCK* thr) {
    i4 id = thr->thr_cursession->ses_id;
    if (thr->thr_stack.id == 0 && thr->thr_stack.next == nullptr) {
        thr->thr_stack.id = id;
        return;
    }
    auto* elem = static_cast<LQ_STACK_ELEM*>(QZMEreqmem(0, sizeof(LQ_STACK_ELEM), 1, nullptr));
    if (elem == nullptr) {
        QZlocerr(GE_NO_MEMORY, E_LQ00C1_STACK_MEMORY, 0, 0);
        thr->thr_cursession->ses_qflags |= QF_ERROR;
        QZqry_end();
        return;
    }
    elem->id = id;
    LQ_STACK_ELEM* last = &thr->thr_stack;
    while (last->next != nullptr) last = last->next;
    last->next = elem;
}

void QZLQspSessionPop(LQ_THREAD_BLOCK* thr) {
    if (thr->thr_stack.next == nullptr) {
        thr->thr_stack.id = 0;
        return;
    }
    LQ_STACK_ELEM* prev = &thr->thr_stack;
    while (prev->next->next != nullptr) prev = prev->next;
    MEfree(prev->next);
    prev->next = nullptr;
}

// 1 when the current session began the innermost retrieve loop.
i4 QZLQscSessionCompare(LQ_THREAD_BLOCK* thr) {
    const LQ_STACK_ELEM* last = &thr->thr_stack;
    while (last->next != nullptr) last = last->next;
    if (last->id == thr->thr_cursession->ses_id) return 1;
    char a[16], b[16];
    std::snprintf(a, sizeof a, "%d", thr->thr_cursession->ses_id);
    std::snprintf(b, sizeof b, "%d", last->id);
    QZlocerr(GE_SEQUENCE, E_LQ00C2_STACK_SESSION, 0, 2, a, b);
    return 0;
}

void QZLQcseCopySessionError(LQ_SESSION_BLOCK* from, LQ_SESSION_BLOCK* to) {
    if (from == nullptr || to == nullptr || from == to) return;
    to->ses_err1 = from->ses_err1;
    to->ses_err2 = from->ses_err2;
    to->ses_errflags_given = from->ses_errflags_given;
    if (from->ses_errtext != nullptr && from->ses_errtext[0] != '\0') {
        i4 len = static_cast<i4>(std::strlen(from->ses_errtext));
        if (to->ses_errtext_size < len + 1) {
            lq_free(to->ses_errtext);
            to->ses_errtext = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(len) + 1, 0, nullptr));
            to->ses_errtext_size = to->ses_errtext != nullptr ? len + 1 : 0;
        }
        if (to->ses_errtext != nullptr) std::memcpy(to->ses_errtext, from->ses_errtext, len + 1);
        to->ses_errtext_num = from->ses_errtext_num;
    }
}

void QZLQcnConName(const char* name) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    std::strncpy(thr->thr_conname, name != nullptr ? name : "", 128);
    thr->thr_conname[128] = '\0';
    thr->thr_cflags |= TCF_CONNAME;
}

void QZLQsidSessID(i4 id) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    if (id != 0)
        thr->thr_sessid = id;
    else
        thr->thr_cflags |= TCF_ZERO_ID;
}

void* QZLQgsdGetSessionData(i4 key) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if ((ses->ses_flags & SF_CONNECTED) != 0 && ses->ses_datakey == key) return ses->ses_data;
    return nullptr;
}

i4 QZLQpsdPutSessionData(i4 key, void* data) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    if ((ses->ses_flags & SF_CONNECTED) == 0) return 1;
    if (ses->ses_data != nullptr && ses->ses_datakey != key) return 1;
    if (ses->ses_data != nullptr && ses->ses_data != data) MEfree(ses->ses_data);
    ses->ses_data = data;
    ses->ses_datakey = key;
    return 0;
}

// ---- datatype session blocks ----------------------------------------------

// Every thread's default session has a copy of the front end's block of its
// own, so what one thread's connect flags set stays with that thread (the
// fallback block shares the front end's); every other session gets a copy
// of its thread's. A copy carries its own error-text buffer behind it. 0, or
// 1 after an error was reported.
i4 QZLQasAdfcbSetup(LQ_THREAD_BLOCK* thr) {
    lq_once(&lq_fe_state, [] { lq_fe_block = FEadfcb(); });
    if (lq_fe_block == nullptr) {
        QZlocerr(GE_NO_MEMORY, E_LQ0003_NO_FE_ADFCB, 0, 0);
        return 1;
    }
    if (thr == &lq_fallback) thr->thr_default.ses_adfcb = lq_fe_block;
    for (LQ_SESSION_BLOCK* ses : {&thr->thr_default, thr->thr_cursession}) {
        if (ses->ses_adfcb != nullptr) continue;
        ses->ses_adfcb = lq_adfcb_copy(ses == &thr->thr_default ? lq_fe_block : thr->thr_default.ses_adfcb);
        if (ses->ses_adfcb == nullptr) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", ses->ses_id);
            QZlocerr(GE_NO_MEMORY, E_LQ00E8_SESSION_ADFCB, 0, 1, text);
            return 1;
        }
    }
    return 0;
}

ADF_SESSION_BLOCK* QZLQasGetThrAdfcb() { return QZLQthThread()->thr_cursession->ses_adfcb; }

i4 QZLQasAdfcbChange(char* name) {
    for (char* p = name; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    i4 format = adu_date_format(name);
    if (format == -1) return 5;
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    if (thr->thr_cursession->ses_adfcb != nullptr)
        thr->thr_cursession->ses_adfcb->scb_date_format = static_cast<u_i4>(format);
    if (thr->thr_default.ses_adfcb != nullptr)
        thr->thr_default.ses_adfcb->scb_date_format = static_cast<u_i4>(format);
    return 0;
}

// ---- ending sessions --------------------------------------------------------

// Ends the current session: break off what runs, disconnect, drop it.
void QZexit() {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    i4 id = ses->ses_id;
    thr->thr_sessid = 0;
    ses->ses_err1 = 0;
    ses->ses_err2 = 0;
    if (ses->ses_errtext != nullptr) ses->ses_errtext[0] = '\0';
    // A routine called for the session's own statement disconnects it:
    // the reply being read is that statement's, which ends on it
    // (QZLQrcEnd); the association is only closed.
    const bool busy = ses->ses_pins > 0;
    if (!busy) ses->ses_qflags |= QF_ENDING;
    if ((ses->ses_flags & SF_CONNECTED) != 0 && (ses->ses_flags & SF_DISCONNECTING) == 0) {
        ses->ses_flags |= SF_DISCONNECTING;
        if (!busy && ((ses->ses_flags & SF_RETRIEVE) != 0 || (ses->ses_qflags & QF_OPEN) != 0)) QZbreak();
        QZcgc_disconnect(ses->ses_cgc, busy);
        ses->ses_flags &= ~SF_CONNECTED;
    }
    if (!busy) QZqry_end();
    QZLQevFreeAll(ses);
    // Held until it is unlinked: no other thread takes it in between.
    QZLQsaSessionAside(thr);
    QZLQsdSessionDrop(thr, id);
    thr->thr_default.ses_err1 = 0;
    thr->thr_default.ses_err2 = 0;
    if (thr->thr_default.ses_errtext != nullptr) thr->thr_default.ses_errtext[0] = '\0';
}

// Ends the sessions of the process that no other thread holds: the calling
// thread's, and those that threads left when they ended (a thread's end
// lets go of its sessions). A session another thread holds is in its use,
// perhaps inside a statement at this moment: it is neither made current
// here, nor broken off, nor freed; the end of the process closes its
// connection. Nor is a session a fork child has from its parent. With no
// other thread holding one, every session ends, and the last one ends the
// client message layer.
void QZabort() {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* cur = thr->thr_cursession;
    if (cur->ses_sqlca != nullptr && cur->ses_lang == LQ_SQL) QZsqAbort(cur);
    QZLQncsNoCurSession();
    QZLQfdFreeDropped(thr);
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    for (;;) {
        if (QZLQlock(&g->list_sem) != OK) break;
        LQ_SESSION_BLOCK* ses = g->sessions;
        while (ses != nullptr && (QZLQhoHeldByOther(ses, thr) || (ses->ses_flags & SF_INHERITED) != 0))
            ses = ses->ses_next;
        if (ses == nullptr) {
            QZLQunlock(&g->list_sem);
            break;
        }
        lq_make_current(thr, ses, false);
        QZLQunlock(&g->list_sem);
        QZexit();
    }
    thr->thr_cursession = &thr->thr_default;
}

// The exit handler: once per process, end the sessions. Whether it has run
// is a flag of its own under the exit semaphore, not a bit of switches A:
// other threads read those switches at every statement, without a lock,
// while the process ends.
void QZlqExit() {
    static bool exit_done = false;
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    QZLQlock(&g->exit_sem);
    const bool done = exit_done;
    exit_done = true;
    QZLQunlock(&g->exit_sem);
    if (!done) QZabort();
}

// ---- events of the client message layer ------------------------------------

i4 QZhdl_gca(i4 event, CGC_EVENT_INFO* info) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    switch (event) {
    case CGC_HDL_DBERR:
        if (info == nullptr) {
            QZdberr(thr, 0, 0, 0, 0, nullptr, 0);
        } else if ((info->cgc_severity & 0x1) != 0) {
            QZdbermsg(thr, info->cgc_generic, info->cgc_length,
                      info->cgc_count > 0 ? info->cgc_values[0] : nullptr);
            if (ses->ses_lang == LQ_SQL) QZLQdaSIsetItem(thr, 1, info->cgc_sqlstate);
        } else if (info->cgc_count == 1) {
            QZsdberr(thr, info->cgc_sqlstate, info->cgc_generic, info->cgc_local,
                     info->cgc_severity, info->cgc_length, info->cgc_values[0], 0);
        } else {
            char a[16], b[16], c[16];
            std::snprintf(a, sizeof a, "%d", info->cgc_generic);
            std::snprintf(b, sizeof b, "%d", info->cgc_local);
            std::snprintf(c, sizeof c, "%d", info->cgc_count);
            QZlocerr(GE_COMM, E_LQ0009_BAD_ERROR_ELEMENT, 0, 3, a, b, c);
        }
        break;
    case CGC_HDL_CGCERR: {
        if (info == nullptr) break;
        if (ses->ses_clerrtext == nullptr)
            ses->ses_clerrtext = static_cast<char*>(QZMEreqmem(0, LQ_CLERR_SIZE, 1, nullptr));
        if (ses->ses_clerrtext == nullptr) break;
        void* params[5] = {};
        i4 n = info->cgc_count < 5 ? info->cgc_count : 5;
        for (i4 i = 0; i < n; ++i) params[i] = const_cast<char*>(info->cgc_values[i]);
        char state[6] = {};
        QZUGvsber(state, ses->ses_clerrtext, LQ_CLERR_SIZE, static_cast<STATUS>(info->cgc_local), n,
                  params);
        QZLQdaSIsetItem(thr, 1, state);
        break;
    }
    case CGC_HDL_LOCERR: {
        if (info == nullptr) break;
        const char* v[5] = {};
        for (i4 i = 0; i < info->cgc_count && i < 5; ++i) v[i] = info->cgc_values[i];
        QZlocerr(info->cgc_generic, info->cgc_local, 0, info->cgc_count < 5 ? info->cgc_count : 5,
                 v[0], v[1], v[2], v[3], v[4]);
        break;
    }
    case CGC_HDL_ASSOC_LOST:
        ses->ses_flags &= ~SF_CONNECTED;
        if ((QZglbcb->switches_a & SWA_PROGRAMQUIT) != 0) {
            if (ses->ses_clerrtext != nullptr && ses->ses_clerrtext[0] != '\0')
                QZmsgutil(ses->ses_clerrtext);
            char text[UG_MSG_BUFSIZE + 2];
            QZUGber(text, UG_MSG_BUFSIZE, E_LQ0210_QUIT_LOST, 0, 0);
            std::strcat(text, "\n");
            QZmsgutil(text);
            QZabort();
            PCexit(-1);
        }
        QZlocerr(GE_COMM, E_LQ002D_ASSOC_LOST, 0, 0);
        break;
    case CGC_HDL_TRACE: {
        if (info == nullptr) break;
        LQ_TRACE_SWITCH* t = &QZglbcb->svr_trace;
        if (QZLQlock(&t->sem) != OK) break;
        if (info->cgc_generic < 0) {
            QZLQstpSvrTracePrint(true, nullptr);
        } else {
            DB_VALUE_DESC text{const_cast<char*>(info->cgc_values[0]), info->cgc_length, DB_CHA_TYPE, 0, -1};
            QZLQstpSvrTracePrint(false, &text);
        }
        QZLQunlock(&t->sem);
        break;
    }
    case CGC_HDL_EVENT: QZLQeaEvAdd(thr); break;
    case CGC_HDL_PROMPT: QZLQdbprompt(thr); break;
    case CGC_HDL_COPY:
        if (info == nullptr) break;
        if ((ses->ses_flags & SF_LEFT) == 0) {
            QZcopy(info->cgc_generic, QZglbcb->copy_handler);
        } else if (QZcgc_leave(ses->ses_cgc, true, LQ_LEFT_ACK_SECONDS) == CGC_LEFT_CLOSED) {
            // A statement left by a routine runs no copy: it is broken off.
            ses->ses_flags &= ~SF_CONNECTED;
        }
        break;
    default:
        break;
    }
    return 0;
}
