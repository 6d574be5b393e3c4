// The shared library of fork_pool.h.
#include "tools/testsupport/fork_pool.h"

#include <pthread.h>

#include <atomic>

namespace {

pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> found_held{0};

void prepare() {
    // Success here already holds the lock across the fork; only a failed try is counted, then
    // waits.
    if (pthread_mutex_trylock(&pool_lock) == 0) return;
    ++found_held;
    pthread_mutex_lock(&pool_lock);
}
// After the fork, parent and child each unlock their own copy, which the forking thread locked in
// prepare.
void release() { pthread_mutex_unlock(&pool_lock); }

[[gnu::constructor]] void register_handlers() { pthread_atfork(prepare, release, release); }

}  // namespace

void fork_pool_lock() { pthread_mutex_lock(&pool_lock); }
void fork_pool_unlock() { pthread_mutex_unlock(&pool_lock); }
int fork_pool_found_held() { return found_held.load(); }
