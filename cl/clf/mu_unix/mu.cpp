// Named semaphores over error-checking POSIX mutexes, driven through a
// replaceable table of six operations.
//
// The default table keeps the bookkeeping (state, held, name, owner table)
// and calls the operating-system table for the mutex itself. The
// operating-system table is fetched by the first init of the process; until
// then MUget_sid answers 1.
#include "cl/hdr/mu.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define MU_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define MU_TSAN 1
#endif
#endif

namespace {

std::atomic<const MU_LOCK_OPS*> MU_functions{nullptr};  // null: the default table
std::atomic<const MU_LOCK_OPS*> os_funcs{nullptr};      // set by the first init

const MU_LOCK_OPS cl_sem_funcs = {
    MUcl_isem, nullptr, MUcl_rsem, MUcl_psem, MUcl_vsem, MUcl_sid,
};

const MU_LOCK_OPS* table() {
    const MU_LOCK_OPS* t = MU_functions.load(std::memory_order_acquire);
    return t ? t : &MU_default_funcs;
}

bool ours(const MU_LOCK* sem) {
    return sem->state == MU_STATE_ACTIVE && sem->table == &MU_default_funcs;
}

}  // namespace

const MU_LOCK_OPS MU_default_funcs = {
    MU_d_isem, MU_d_nsem, MU_d_rsem, MU_d_psem, MU_d_vsem, MU_d_sid,
};

// ---- operating-system table: 0 when the mutex call succeeds, else 1 ----

STATUS MUcl_isem(MU_LOCK* sem) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return FAIL;
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    if (rc == 0)
        rc = pthread_mutex_init(&sem->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? OK : FAIL;
}

STATUS MUcl_rsem(MU_LOCK* sem) { return pthread_mutex_destroy(&sem->mutex) == 0 ? OK : FAIL; }
STATUS MUcl_psem(MU_LOCK* sem) { return pthread_mutex_lock(&sem->mutex) == 0 ? OK : FAIL; }
STATUS MUcl_vsem(MU_LOCK* sem) { return pthread_mutex_unlock(&sem->mutex) == 0 ? OK : FAIL; }
MU_SID MUcl_sid() { return static_cast<MU_SID>(pthread_self()); }

const MU_LOCK_OPS* MUcl_init() { return &cl_sem_funcs; }

// ---- default table ----

STATUS MU_d_isem(MU_LOCK* sem) {
    const MU_LOCK_OPS* os = os_funcs.load(std::memory_order_acquire);
    if (!os) {
        os = MUcl_init();
        os_funcs.store(os, std::memory_order_release);
    }
    if (sem->state == MU_STATE_ACTIVE)
        return MU_ALREADY_INITIALIZED;
    i4 before = sem->state;
    sem->state = MU_STATE_ACTIVE;
    sem->table = &MU_default_funcs;
    sem->name[0] = '\0';
    STATUS s = os->mu_isem(sem);
    if (s != OK) {
        // No mutex was made: the record must not look usable.
        sem->state = before;
        sem->table = nullptr;
    }
    return s;
}

void MU_d_nsem(MU_LOCK* sem, const char* name) {
    if (sem->state != MU_STATE_ACTIVE || name == nullptr)
        return;
    std::strncpy(sem->name, name, MU_NAME_LEN - 1);
    sem->name[MU_NAME_LEN - 1] = '\0';
}

STATUS MU_d_rsem(MU_LOCK* sem) {
    if (!ours(sem))
        return MU_BAD_REMOVE;
    sem->state = MU_STATE_REMOVED;
    sem->held = 0;
    sem->name[0] = '\0';
    sem->table = nullptr;
    return os_funcs.load(std::memory_order_acquire)->mu_rsem(sem);
}

STATUS MU_d_psem(MU_LOCK* sem) {
    if (!ours(sem))
        return MU_BAD_P;
    const MU_LOCK_OPS* os = os_funcs.load(std::memory_order_acquire);
    STATUS s = os->mu_psem(sem);
    if (s != OK)
        return s;  // includes a P by the thread that holds it
    if (sem->held) {
        // Only a failed release leaves held set without a holder. The caller
        // is told it did not get the semaphore, so it must not stay locked.
        os->mu_vsem(sem);
        return MU_P_ALREADY_HELD;
    }
    sem->held = 1;
    return OK;
}

STATUS MU_d_vsem(MU_LOCK* sem) {
    if (!ours(sem))
        return MU_BAD_V;
    if (sem->held != 1)
        return MU_V_NOT_HELD;
    sem->held = 0;
    STATUS s = os_funcs.load(std::memory_order_acquire)->mu_vsem(sem);
    if (s != OK)
        sem->held = 1;
    return s;
}

MU_SID MU_d_sid() {
    const MU_LOCK_OPS* os = os_funcs.load(std::memory_order_acquire);
    return os ? os->mu_sid() : 1;
}

// ---- entry points ----

STATUS MUi_semaphore(MU_LOCK* sem) { return table()->mu_isem(sem); }

void MUn_semaphore(MU_LOCK* sem, const char* name) {
    const MU_LOCK_OPS* t = table();
    if (t->mu_nsem)
        t->mu_nsem(sem, name);
}

STATUS MUw_semaphore(MU_LOCK* sem, const char* name) {
    STATUS s = MUi_semaphore(sem);
    if (s == OK)
        MUn_semaphore(sem, name);
    return s;
}

STATUS MUp_semaphore(MU_LOCK* sem) { return table()->mu_psem(sem); }
STATUS MUv_semaphore(MU_LOCK* sem) { return table()->mu_vsem(sem); }
STATUS MUr_semaphore(MU_LOCK* sem) { return table()->mu_rsem(sem); }

STATUS MUrenew_semaphore(MU_LOCK* sem) {
    if (!ours(sem))
        return MU_BAD_REMOVE;
    sem->held = 0;
    return os_funcs.load(std::memory_order_acquire)->mu_isem(sem);
}

void MUfork_prepare(MU_LOCK* sem, MU_FORK_HOLD* hold) {
    *hold = {};
    if (!ours(sem))
        return;
    // Held as prepare comes: by this thread or another (counted by tests).
    const bool busy = pthread_mutex_trylock(&sem->mutex) != 0;
    if (!busy)
        pthread_mutex_unlock(&sem->mutex);
    // An error-checking mutex refuses its holder: then it is this thread's.
    hold->taken = MUp_semaphore(sem) == OK;
    hold->own = !hold->taken && sem->held == 1;
    hold->other = busy && hold->taken;
}

// As MUfork_prepare, without the wait: a time already past makes the
// take fail at once where it would wait, and the error-checking mutex
// still tells its holder apart (EDEADLK).
bool MUfork_try(MU_LOCK* sem, MU_FORK_HOLD* hold) {
    *hold = {};
    if (!ours(sem))
        return true;
    static constexpr timespec gone{};
    const int rc = pthread_mutex_timedlock(&sem->mutex, &gone);
    if (rc == EDEADLK) {
        hold->own = sem->held == 1;
        return true;
    }
    if (rc != 0)
        return false;
    if (sem->held) {
        // As MUp_semaphore: held without a holder after a failed release.
        pthread_mutex_unlock(&sem->mutex);
        hold->own = true;
        return true;
    }
    sem->held = 1;
    hold->taken = true;
    return true;
}

void MUfork_parent(MU_LOCK* sem, const MU_FORK_HOLD* hold) {
    if (hold->taken)
        MUv_semaphore(sem);
}

void MUfork_child(MU_LOCK* sem, const MU_FORK_HOLD* hold) {
    if (hold != nullptr && (hold->taken || hold->own))
        MUfork_forget(&sem->mutex);
    if (MUrenew_semaphore(sem) == OK && hold != nullptr && hold->own)
        MUp_semaphore(sem);
}

void MUfork_forget(void* lock) {
#if defined(MU_TSAN)
    __tsan_mutex_pre_unlock(lock, 0);
    __tsan_mutex_post_unlock(lock, 0);
#else
    (void)lock;
#endif
}

MU_SID MUget_sid() { return table()->mu_sid(); }

const MU_LOCK_OPS* MUset_funcs(const MU_LOCK_OPS* t) {
    return MU_functions.exchange(t, std::memory_order_acq_rel);
}

const MU_LOCK_OPS* MUdefault_sems() { return &MU_default_funcs; }
