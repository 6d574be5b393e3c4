// Thread-local slots: one pointer per thread under a key.
//
// A slot starts in mode 1: only the creating thread has a value, kept in
// the embedded creator entry and read or written without locking. The first
// non-null store by another thread switches the slot, under its "METLS"
// semaphore, to mode 2: every thread's entry (the creator's embedded one
// included) lives in bucket tidx & 31, and every access takes the
// semaphore. The switch happens at most once.
//
// Entries beyond the creator's come in zeroed chunks of 16 (640 bytes);
// the first entry of a chunk carries ME_TLS_CHUNK_OWNER and is the address
// the chunk is freed by.
#include <pthread.h>

#include <atomic>

#include "cl/clf/me_unix/meint.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"

namespace {

constexpr int kChunkEntries = 16;
static_assert(sizeof(ME_TLS_ENTRY) * kChunkEntries == 640);

static_assert(sizeof(pthread_t) <= sizeof(u_i8));
u_i8 my_tidx() { return static_cast<u_i8>(PCtidx()); }

// The mode is read without the semaphore by the fast paths of mode 1.
i4 load_mode(ME_THREAD_SLOT* s) { return std::atomic_ref<i4>(s->mode).load(std::memory_order_acquire); }
void store_mode(ME_THREAD_SLOT* s, i4 m) { std::atomic_ref<i4>(s->mode).store(m, std::memory_order_release); }

bool bad(ME_TLS_KEY* key) {
    if (!key || !*key)
        return true;
    i4 m = load_mode(*key);
    return m != ME_TLS_SINGLE && m != ME_TLS_MULTI;
}

inline ME_TLS_ENTRY* entry(QU_LINK* q) { return reinterpret_cast<ME_TLS_ENTRY*>(q); }

// The caller's entry in mode 2, or null. Caller holds the semaphore.
ME_TLS_ENTRY* find(ME_THREAD_SLOT* s, u_i8 tidx) {
    QU_LINK* head = &s->buckets[tidx & (ME_TLS_BUCKETS - 1)];
    for (QU_LINK* q = head->next; q != head; q = q->next)
        if (entry(q)->tidx == tidx)
            return entry(q);
    return nullptr;
}

// Add an entry for tidx at the front of its bucket. Caller holds the
// semaphore. The allocator's status when no spare entry can be had.
STATUS append(ME_THREAD_SLOT* s, u_i8 tidx, void* value) {
    if (s->spare.next == &s->spare) {
        STATUS st;
        auto* chunk = static_cast<ME_TLS_ENTRY*>(
            QZMEreqmem(0, sizeof(ME_TLS_ENTRY) * kChunkEntries, 1, &st));
        if (!chunk)
            return st;
        chunk[0].flags = ME_TLS_CHUNK_OWNER;
        for (int i = 0; i < kChunkEntries; i++)
            QUinsert(&chunk[i].link, s->spare.prev);
    }
    ME_TLS_ENTRY* e = entry(QUremove(s->spare.next));
    e->tidx = tidx;
    e->value = value;
    QUinsert(&e->link, &s->buckets[tidx & (ME_TLS_BUCKETS - 1)]);
    return OK;
}

// Every slot of the process, so that a fork can take their semaphores.
pthread_mutex_t slots_lock = PTHREAD_MUTEX_INITIALIZER;
ME_THREAD_SLOT* slots = nullptr;

void list_slot(ME_THREAD_SLOT* s) {
    pthread_mutex_lock(&slots_lock);
    s->next_slot = slots;
    slots = s;
    pthread_mutex_unlock(&slots_lock);
}

void unlist_slot(ME_THREAD_SLOT* s) {
    pthread_mutex_lock(&slots_lock);
    ME_THREAD_SLOT** at = &slots;
    while (*at != nullptr && *at != s) at = &(*at)->next_slot;
    if (*at != nullptr) *at = s->next_slot;
    pthread_mutex_unlock(&slots_lock);
}

// In a fork child the other threads are gone, and their values with them:
// a thread made there may get the id of one of them, and must not find its
// value. Invariant: after a fork a slot holds the forking thread's value
// alone.
void drop_others(ME_THREAD_SLOT* s, u_i8 mine) {
    if (load_mode(s) == ME_TLS_SINGLE) {
        if (s->creator.tidx != mine) s->creator.value = nullptr;
        return;
    }
    for (QU_LINK& b : s->buckets) {
        for (QU_LINK* q = b.next; q != &b;) {
            QU_LINK* next = q->next;
            ME_TLS_ENTRY* e = entry(q);
            if (e->tidx != mine) {
                QUremove(q);
                e->value = nullptr;
                if (e != &s->creator) QUinsert(q, s->spare.prev);
            }
            q = next;
        }
    }
}

// Across fork: the list of slots, then every slot's "METLS".
void tls_fork_prepare(PC_FORK_LOCK* self) {
    PCfork_take_mutex(self, &slots_lock);
    for (ME_THREAD_SLOT* s = slots; s != nullptr; s = s->next_slot) {
        MUfork_prepare(&s->sem, &s->fork_hold);
        if (s->fork_hold.other) self->found_held.fetch_add(1, std::memory_order_relaxed);
    }
}

bool tls_fork_try(PC_FORK_LOCK* self) {
    if (!PCfork_try_mutex(self, &slots_lock)) return false;
    for (ME_THREAD_SLOT* s = slots; s != nullptr; s = s->next_slot) {
        if (MUfork_try(&s->sem, &s->fork_hold)) continue;
        for (ME_THREAD_SLOT* t = slots; t != s; t = t->next_slot) MUfork_parent(&t->sem, &t->fork_hold);
        pthread_mutex_unlock(&slots_lock);
        return false;
    }
    return true;
}

void tls_fork_parent(PC_FORK_LOCK*) {
    for (ME_THREAD_SLOT* s = slots; s != nullptr; s = s->next_slot) MUfork_parent(&s->sem, &s->fork_hold);
    pthread_mutex_unlock(&slots_lock);
}

void tls_fork_child(PC_FORK_LOCK*) {
    MUfork_forget(&slots_lock);
    PCrenew_mutex(&slots_lock, PTHREAD_MUTEX_DEFAULT);
    const u_i8 mine = my_tidx();
    for (ME_THREAD_SLOT* s = slots; s != nullptr; s = s->next_slot) {
        MUfork_child(&s->sem, &s->fork_hold);
        drop_others(s, mine);
    }
}

PC_FORK_LOCK tls_fork = {
    .name = "METLS",
    .rank = PC_RANK_ME_SLOTS,
    .kind = PC_FORK_STEPS,
    .taken = true,
    .try_prepare = tls_fork_try,
    .prepare = tls_fork_prepare,
    .parent = tls_fork_parent,
    .renew = tls_fork_child,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED tls_enlisted{&tls_fork};

}  // namespace

STATUS QZMEtls_create(ME_TLS_KEY* key) {
    if (!key)
        return FAIL;
    STATUS st;
    auto* s = static_cast<ME_THREAD_SLOT*>(QZMEreqmem(0, sizeof(ME_THREAD_SLOT), 1, &st));
    *key = s;
    if (!s)
        return st;
    if ((st = MUw_semaphore(&s->sem, "METLS")) != OK) {
        MEfree(s);
        *key = nullptr;
        return st;
    }
    s->creator.tidx = my_tidx();
    store_mode(s, ME_TLS_SINGLE);
    list_slot(s);
    return OK;
}

STATUS QZMEtls_set(ME_TLS_KEY* key, void* value) {
    if (bad(key))
        return FAIL;
    ME_THREAD_SLOT* s = *key;
    const u_i8 tidx = my_tidx();
    if (load_mode(s) == ME_TLS_SINGLE) {
        if (tidx == s->creator.tidx) {
            // Mode 1 belongs to the creator alone; should another thread
            // switch the slot meanwhile, this entry is the one it hashes.
            std::atomic_ref<void*>(s->creator.value).store(value, std::memory_order_release);
            return OK;
        }
        if (!value)
            return OK;
    }
    if (STATUS st = MUp_semaphore(&s->sem); st != OK)
        return st;
    if (load_mode(s) == ME_TLS_SINGLE) {
        for (QU_LINK& b : s->buckets) QUinit(&b);
        QUinit(&s->spare);
        QUinsert(&s->creator.link, &s->buckets[s->creator.tidx & (ME_TLS_BUCKETS - 1)]);
        store_mode(s, ME_TLS_MULTI);
    }
    STATUS st = OK;
    if (ME_TLS_ENTRY* e = find(s, tidx))
        std::atomic_ref<void*>(e->value).store(value, std::memory_order_release);
    else
        st = append(s, tidx, value);
    MUv_semaphore(&s->sem);
    return st;
}

STATUS QZMEtls_get(ME_TLS_KEY* key, void** value) {
    if (bad(key) || !value)
        return FAIL;
    ME_THREAD_SLOT* s = *key;
    *value = nullptr;
    const u_i8 tidx = my_tidx();
    if (load_mode(s) == ME_TLS_SINGLE) {
        if (tidx == s->creator.tidx)
            *value = std::atomic_ref<void*>(s->creator.value).load(std::memory_order_acquire);
        return OK;
    }
    if (STATUS st = MUp_semaphore(&s->sem); st != OK)
        return st;
    if (ME_TLS_ENTRY* e = find(s, tidx))
        *value = std::atomic_ref<void*>(e->value).load(std::memory_order_acquire);
    MUv_semaphore(&s->sem);
    return OK;
}

STATUS QZMEtls_destroy(ME_TLS_KEY* key, STATUS (*destructor)(void* value)) {
    if (!key)
        return FAIL;
    if (!*key)
        return OK;
    if (bad(key))
        return FAIL;
    ME_THREAD_SLOT* s = *key;
    STATUS kept = OK;
    if (load_mode(s) == ME_TLS_SINGLE) {
        if (destructor && s->creator.value)
            kept = destructor(s->creator.value);
    } else {
        // Spare entries that do not own a chunk are simply dropped.
        for (QU_LINK* q = s->spare.next; q != &s->spare;) {
            QU_LINK* next = q->next;
            if (!(entry(q)->flags & ME_TLS_CHUNK_OWNER))
                QUremove(q);
            q = next;
        }
        for (QU_LINK& b : s->buckets) {
            QU_LINK* q;
            while ((q = QUremove(b.next)) != nullptr) {
                ME_TLS_ENTRY* e = entry(q);
                if (destructor && e->value) {
                    STATUS st = destructor(e->value);
                    if (kept == OK)
                        kept = st;
                }
                if (e->flags & ME_TLS_CHUNK_OWNER)
                    QUinsert(q, s->spare.prev);
            }
        }
        QU_LINK* q;
        while ((q = QUremove(s->spare.next)) != nullptr) {
            STATUS st = MEfree(q);
            if (kept == OK)
                kept = st;
        }
    }
    unlist_slot(s);
    MUr_semaphore(&s->sem);
    STATUS st = MEfree(s);
    if (kept == OK)
        kept = st;
    *key = nullptr;
    return kept;
}
