// MU: named semaphores (mutual-exclusion locks).
//
// Every operation goes through a table of six routines (MU_LOCK_OPS), which
// may be replaced as a whole with MUset_funcs; null installed means the
// default table. The default table keeps the state and held flags and drives
// an error-checking POSIX mutex inside the MU_LOCK, so a P by the thread that
// already holds the semaphore fails at once with status 1 instead of
// blocking.
//
// A record starts zeroed (static storage or a zeroing allocation): state 0.
// MUi/MUw initialise it, MUr removes it; P/V may be called from any thread
// once it is initialised. The held flag is only touched with the mutex held.
#pragma once

#include <pthread.h>

#include "cl/hdr/compat.h"

// Semaphore statuses.
inline constexpr STATUS MU_ALREADY_INITIALIZED = 0xD55002;  // init while state is 2
inline constexpr STATUS MU_BAD_REMOVE = 0xD55003;  // remove: not ours/not initialised
inline constexpr STATUS MU_BAD_P = 0xD55004;       // P: not ours/not initialised
inline constexpr STATUS MU_P_ALREADY_HELD = 0xD55005;  // P found held already set
inline constexpr STATUS MU_BAD_V = 0xD55006;       // V: not ours/not initialised
inline constexpr STATUS MU_V_NOT_HELD = 0xD55007;  // V of a semaphore not held

// States of MU_LOCK::state.
inline constexpr i4 MU_STATE_NEVER = 0;
inline constexpr i4 MU_STATE_REMOVED = 1;
inline constexpr i4 MU_STATE_ACTIVE = 2;

inline constexpr int MU_NAME_LEN = 32;  // 31 significant characters + NUL

// Identity of a thread as the semaphore tables report it.
using MU_SID = u_i8;

struct MU_LOCK;

struct MU_LOCK_OPS {
    STATUS (*mu_isem)(MU_LOCK* sem);
    void (*mu_nsem)(MU_LOCK* sem, const char* name);  // null in the OS table
    STATUS (*mu_rsem)(MU_LOCK* sem);
    STATUS (*mu_psem)(MU_LOCK* sem);
    STATUS (*mu_vsem)(MU_LOCK* sem);
    MU_SID (*mu_sid)();
};

struct MU_LOCK {
    i4 state;  // MU_STATE_*
    i4 held;   // 1 while some thread holds it
    char name[MU_NAME_LEN];
    const MU_LOCK_OPS* table;  // the table that initialised it
    pthread_mutex_t mutex;     // error-checking kind
};
static_assert(offsetof(MU_LOCK, held) == 4);
static_assert(offsetof(MU_LOCK, name) == 8);
static_assert(offsetof(MU_LOCK, table) == 40);
static_assert(offsetof(MU_LOCK, mutex) == 48);

// The operations, through the installed table.
STATUS MUi_semaphore(MU_LOCK* sem);
void MUn_semaphore(MU_LOCK* sem, const char* name);
// Init, then (only when init returned 0) name. Returns init's status.
STATUS MUw_semaphore(MU_LOCK* sem, const char* name);
STATUS MUp_semaphore(MU_LOCK* sem);
STATUS MUv_semaphore(MU_LOCK* sem);
STATUS MUr_semaphore(MU_LOCK* sem);
// For a fork child: makes a semaphore of the default table free again,
// whoever held it at the fork (no other thread is in the child, and the
// forking thread has another identity there, so neither can give it back).
// The mutex is made anew over the old one. MU_BAD_REMOVE for a semaphore
// that is not the default table's or not initialised, else init's status.
STATUS MUrenew_semaphore(MU_LOCK* sem);
// A semaphore across fork, for the fork handlers (see PC_FORK_LOCK). Before
// the fork MUfork_prepare takes it, so that what it guards is whole in both
// processes (not one that is not in use, nor one the forking thread holds
// already: hold says which); after it MUfork_parent gives back what
// prepare took, and MUfork_child makes it anew, free, in the child (held
// again when the forking thread held it), whoever held it at the fork. A
// null hold renews it only.
struct MU_FORK_HOLD {
    bool taken;  // by MUfork_prepare
    bool own;    // the forking thread held it before
    bool other;  // another thread held it as prepare came, which waited
};
void MUfork_prepare(MU_LOCK* sem, MU_FORK_HOLD* hold);
// MUfork_prepare that never waits: false, with nothing taken, when another
// thread holds the semaphore.
bool MUfork_try(MU_LOCK* sem, MU_FORK_HOLD* hold);
void MUfork_parent(MU_LOCK* sem, const MU_FORK_HOLD* hold);
void MUfork_child(MU_LOCK* sem, const MU_FORK_HOLD* hold);
// For a fork child, before it makes anew a lock (a mutex or read-write
// lock) that its thread holds, the forking thread having taken it before
// the fork or held it: a thread checker is told that the thread gave it
// back, or it would take the new lock for held still. Nothing otherwise.
void MUfork_forget(void* lock);
// The calling thread's identity (pthread_self; 1 before the operating-system
// table has been fetched by a first init).
MU_SID MUget_sid();

// Install a replacement table (null: back to the default); returns the
// previously installed one (null when the default was in force).
const MU_LOCK_OPS* MUset_funcs(const MU_LOCK_OPS* table);
// The default table, and the operating-system table behind it.
const MU_LOCK_OPS* MUdefault_sems();
const MU_LOCK_OPS* MUcl_init();

// The tables' routines, for callers that build a table of their own.
extern const MU_LOCK_OPS MU_default_funcs;
STATUS MU_d_isem(MU_LOCK* sem);
void MU_d_nsem(MU_LOCK* sem, const char* name);
STATUS MU_d_rsem(MU_LOCK* sem);
STATUS MU_d_psem(MU_LOCK* sem);
STATUS MU_d_vsem(MU_LOCK* sem);
MU_SID MU_d_sid();
// Operating-system table: 0 when the mutex call succeeds, 1 when it fails.
STATUS MUcl_isem(MU_LOCK* sem);
STATUS MUcl_rsem(MU_LOCK* sem);
STATUS MUcl_psem(MU_LOCK* sem);
STATUS MUcl_vsem(MU_LOCK* sem);
MU_SID MUcl_sid();
