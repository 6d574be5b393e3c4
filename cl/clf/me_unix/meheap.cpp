// The heap: tagged blocks with a 64-byte header, and the tag dispenser.
//
// Block layout (every block handed out):
//
//   +0   next, prev   QU_LINK: untagged list, tag chain, or free list
//   +16  total        u64: (requested + 127) & ~63, header included
//   +24  requested    u64: caller's length; 0 = free (page modes)
//   +32  tag          u16
//   +34  unused
//   +64  caller's area (total - 64 bytes usable)
//
// Lists: MElist holds all untagged blocks; tag t has a record on hash chain
// htab[t % 256] heading the chain of its blocks. In the page modes free
// blocks sit on MEfreelist in ascending address order, never adjacent.
//
// Locks: MEtaglist_mutex (tag hash, records, record pool) is taken before
// MElist_mutex or MEfreelist_mutex. The system mode calls malloc and free
// with none of them held, except when the tag-record pool is refilled
// (an untagged allocation made under MEtaglist_mutex).
#include <bitset>
#include <pthread.h>

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cl/clf/me_unix/meint.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"

i4 MEadvice = 0;

pthread_mutex_t MEpage_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t MEalloctab_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t MEbrk_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

struct ME_TAG_RECORD {
    QU_LINK blocks;  // this tag's blocks, newest at the tail
    i2 tag;
    ME_TAG_RECORD* next;  // next record of the same hash chain / pool
};
constexpr u_i8 kTagPoolBytes = 4000;
constexpr int kTagPoolCount = 50;
constexpr u_i8 kTagRecStride = kTagPoolBytes / kTagPoolCount;
static_assert(sizeof(ME_TAG_RECORD) <= kTagRecStride);

struct ME_FREE_TAG {
    u_i2 tag;
    ME_FREE_TAG* next;
};
constexpr u_i8 kTagNodeBytes = 800;
constexpr int kTagNodeCount = 50;
static_assert(sizeof(ME_FREE_TAG) * kTagNodeCount == kTagNodeBytes);

QU_LINK MElist = {&MElist, &MElist};
QU_LINK MEfreelist = {&MEfreelist, &MEfreelist};
ME_TAG_RECORD* htab[256];
ME_TAG_RECORD* tagpool;  // spare records, linked through next

std::atomic<u_i8> i_meuser{0};
std::atomic<u_i8> i_meactual{0};
std::atomic<bool> MEsetup{false};

pthread_mutex_t MEfreelist_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t MElist_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t MEtaglist_mutex = PTHREAD_MUTEX_INITIALIZER;
// Where the C library's allocator is the address checker's, which does not
// keep itself whole across a fork, this allocator's calls of it each hold
// this lock shared and a fork takes it alone (with the allocated list's
// lock): another thread inside that allocator at the fork would leave the
// child waiting for ever in its first allocation. The C library's own
// allocator takes its locks around a fork itself, so elsewhere the calls
// pay nothing. Writers first: a fork is not held off by a stream of calls.
pthread_rwlock_t MEsystem_calls = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

// Tag dispenser.
u_i2 nexttag = 100;
ME_FREE_TAG* freetags;   // stack, most recently freed on top
ME_FREE_TAG* tagnodes;   // pool of spare nodes
// Numbers now on the free stack: a second free of one would hand it to two
// owners, and one owner's QZMEtfree would release the other's blocks.
std::bitset<32768> tag_on_stack;
MU_LOCK MEtag_sem;
std::once_flag tag_sem_once;
STATUS tag_sem_status = OK;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kForkUnsafeAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kForkUnsafeAllocator = true;
#else
constexpr bool kForkUnsafeAllocator = false;
#endif
#else
constexpr bool kForkUnsafeAllocator = false;
#endif

// One call of the C library's allocator, kept out of the instant of a fork.
class SystemCall {
public:
    SystemCall() {
        if constexpr (kForkUnsafeAllocator) pthread_rwlock_rdlock(&MEsystem_calls);
    }
    ~SystemCall() {
        if constexpr (kForkUnsafeAllocator) pthread_rwlock_unlock(&MEsystem_calls);
    }
    SystemCall(const SystemCall&) = delete;
    SystemCall& operator=(const SystemCall&) = delete;
};

class Lock {
public:
    explicit Lock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~Lock() { pthread_mutex_unlock(&m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
private:
    pthread_mutex_t& m_;
};

inline ME_BLOCK_HEADER* header_of(void* area) {
    return reinterpret_cast<ME_BLOCK_HEADER*>(static_cast<char*>(area) - ME_HEADER_SIZE);
}
inline ME_BLOCK_HEADER* as_block(QU_LINK* q) { return reinterpret_cast<ME_BLOCK_HEADER*>(q); }
inline char* end_of(ME_BLOCK_HEADER* b) { return reinterpret_cast<char*>(b) + b->total; }

bool page_mode() { return MEadvice != 0; }

// Record of `tag` on its hash chain, or null. Caller holds MEtaglist_mutex.
ME_TAG_RECORD* find_tag(u_i2 tag) {
    for (ME_TAG_RECORD* r = htab[tag % 256]; r; r = r->next)
        if (static_cast<u_i2>(r->tag) == tag)
            return r;
    return nullptr;
}

// Record for `tag`, made (from the pool) when missing; null when the pool
// cannot be refilled, with the allocator's status. Caller holds
// MEtaglist_mutex.
ME_TAG_RECORD* tag_record(u_i2 tag, STATUS* status) {
    if (ME_TAG_RECORD* r = find_tag(tag))
        return r;
    if (!tagpool) {
        // Every field of a record is set when it is handed out: no clearing.
        char* chunk = static_cast<char*>(QZMEreqmem(0, kTagPoolBytes, 0, status));
        if (!chunk)
            return nullptr;
        for (int i = kTagPoolCount - 1; i >= 0; i--) {
            auto* r = reinterpret_cast<ME_TAG_RECORD*>(chunk + i * kTagRecStride);
            r->next = tagpool;
            tagpool = r;
        }
    }
    ME_TAG_RECORD* r = tagpool;
    tagpool = r->next;
    r->tag = static_cast<i2>(tag);
    r->next = nullptr;
    QUinit(&r->blocks);
    ME_TAG_RECORD** at = &htab[tag % 256];
    while (*at) at = &(*at)->next;
    *at = r;
    return r;
}

// Page modes: find or make a free block of at least `total` bytes, take it
// off the free list (splitting off the rest) and return it; null with the
// status on failure.
ME_BLOCK_HEADER* page_block(u_i8 total, STATUS* status) {
    pthread_mutex_lock(&MEfreelist_mutex);
    for (;;) {
        ME_BLOCK_HEADER* chosen = nullptr;
        for (QU_LINK* q = MEfreelist.next; q != &MEfreelist; q = q->next) {
            if (!q) {
                pthread_mutex_unlock(&MEfreelist_mutex);
                *status = ME_LIST_BROKEN;
                return nullptr;
            }
            if (as_block(q)->total >= total) {
                chosen = as_block(q);
                break;
            }
        }
        if (!chosen) {
            u_i8 before = i_meactual.load();
            u_i8 pages = (total + ME_MPAGESIZE - 1) >> 13;
            if (before == 0)
                pages += 4;
            pthread_mutex_unlock(&MEfreelist_mutex);
            void* region = nullptr;
            u_i8 got = 0;
            CL_SYSCALL_ERROR err;
            STATUS s = QZMEget_pages(ME_USER_ALLOC, pages, nullptr, &region, &got, &err);
            if (s != OK) {
                *status = s == ME_PAGES_NO_MEMORY ? ME_OUT_OF_MEMORY : s;
                return nullptr;
            }
            pthread_mutex_lock(&MEfreelist_mutex);
            auto* b = static_cast<ME_BLOCK_HEADER*>(region);
            b->total = pages * ME_MPAGESIZE;
            b->tag = 0;
            ME_BLOCK_HEADER* merged = nullptr;
            s = MEfadd(b, &merged);
            if (s != OK) {
                pthread_mutex_unlock(&MEfreelist_mutex);
                *status = s;
                return nullptr;
            }
            // Other threads may have carved from the list meanwhile: walk
            // again (getting more pages should the new ones be gone).
            if (i_meactual.load() != before)
                continue;
            chosen = merged;
        }
        assert(chosen->total >= total && chosen->requested == 0);
        if (chosen->total - total > ME_HEADER_SIZE) {
            auto* rest = reinterpret_cast<ME_BLOCK_HEADER*>(reinterpret_cast<char*>(chosen) + total);
            rest->total = chosen->total - total;
            rest->requested = 0;
            rest->tag = 0;
            QUinsert(&rest->link, &chosen->link);  // takes chosen's place in order
            chosen->total = total;
        }
        QUremove(&chosen->link);
        pthread_mutex_unlock(&MEfreelist_mutex);
        return chosen;
    }
}

// Page modes: give a released block back to the free list.
STATUS page_release(ME_BLOCK_HEADER* b) {
    Lock l(MEfreelist_mutex);
    return MEfadd(b, nullptr);
}

}  // namespace

STATUS MEfadd(ME_BLOCK_HEADER* block, ME_BLOCK_HEADER** merged) {
    block->requested = 0;
    char* bend = end_of(block);
    QU_LINK* q = MEfreelist.next;
    for (; q != &MEfreelist; q = q->next) {
        if (!q)
            return ME_LIST_BROKEN;
        if (reinterpret_cast<char*>(q) >= bend)
            break;
    }
    // Insert before q (q may be the head: then at the end).
    if (!q->prev)
        return ME_LIST_BROKEN;
    QUinsert(&block->link, q->prev);
    // Merge with free blocks that end where this one begins...
    while (block->link.prev != &MEfreelist) {
        ME_BLOCK_HEADER* prev = as_block(block->link.prev);
        if (end_of(prev) != reinterpret_cast<char*>(block))
            break;
        prev->total += block->total;
        QUremove(&block->link);
        block = prev;
    }
    // ...and with free blocks that begin where it ends.
    while (block->link.next != &MEfreelist) {
        if (!block->link.next)
            return ME_LIST_BROKEN;
        ME_BLOCK_HEADER* next = as_block(block->link.next);
        if (end_of(block) != reinterpret_cast<char*>(next))
            break;
        block->total += next->total;
        QUremove(&next->link);
    }
    if (merged)
        *merged = block;
    return OK;
}

// Once, whichever thread allocates first: a second run would empty lists
// that already hold another thread's blocks.
STATUS MEinitLists() {
    static pthread_mutex_t init_mutex = PTHREAD_MUTEX_INITIALIZER;
    Lock l(init_mutex);
    if (!MEsetup.load()) {
        QUinit(&MElist);
        QUinit(&MEfreelist);
        MEsetup.store(true);
    }
    return OK;
}

void* QZMEreqmem(u_i2 tag, u_i8 size, u_i1 zero, STATUS* status) {
    STATUS dummy;
    if (!status)
        status = &dummy;
    if (!MEsetup.load())
        MEinitLists();
    if (size == 0) {
        *status = ME_ZERO_ALLOC;
        return nullptr;
    }
    // A length near 2^64 would wrap the rounding below into a tiny block.
    if (size > UINT64_MAX - 127) {
        *status = ME_OUT_OF_MEMORY;
        return nullptr;
    }
    u_i8 total = (size + 127) & ~static_cast<u_i8>(63);

    ME_BLOCK_HEADER* b;
    if (!page_mode()) {
        {
            SystemCall call;
            b = static_cast<ME_BLOCK_HEADER*>(std::malloc(total));
        }
        if (!b) {
            *status = ME_OUT_OF_MEMORY;
            return nullptr;
        }
    } else {
        b = page_block(total, status);
        if (!b)
            return nullptr;
        total = b->total;  // a block too small to split is taken whole
    }

    b->total = total;
    b->requested = size;
    b->tag = tag;
    if (tag == 0) {
        Lock l(MElist_mutex);
        QUinsert(&b->link, MElist.prev);
    } else {
        Lock l(MEtaglist_mutex);
        ME_TAG_RECORD* r = tag_record(tag, status);
        if (!r) {
            // No record, no block: give the memory back.
            if (!page_mode()) {
                SystemCall call;
                std::free(b);
            } else {
                STATUS s = page_release(b);
                (void)s;  // the pool failure is what the caller hears
            }
            return nullptr;
        }
        QUinsert(&b->link, r->blocks.prev);
    }
    i_meuser += size;
    i_meactual += total;

    void* area = reinterpret_cast<char*>(b) + ME_HEADER_SIZE;
    if (zero)
        std::memset(area, 0, total - ME_HEADER_SIZE);
    *status = OK;
    return area;
}

STATUS MEfree(void* block) {
    if (!block)
        return ME_FREE_NULL;
    if (!MEsetup.load())
        return ME_NOT_INITIALIZED;
    ME_BLOCK_HEADER* b = header_of(block);
    {
        Lock l(b->tag == 0 ? MElist_mutex : MEtaglist_mutex);
        if (b->requested == 0)
            return ME_NOT_ALLOCATED;
        i_meuser -= b->requested;
        i_meactual -= b->total;
        QUremove(&b->link);
    }
    if (!page_mode()) {
        SystemCall call;
        std::free(b);
        return OK;
    }
    return page_release(b) == OK ? OK : ME_FREE_LIST_BROKEN;
}

STATUS QZMEtfree(u_i2 tag) {
    if (tag == 0)
        return ME_BAD_TAG;
    if (!MEsetup.load())
        return ME_NOT_INITIALIZED;
    // System mode: the blocks are unlinked under the tag mutex and handed
    // to free() after it is released.
    QU_LINK doomed;
    QUinit(&doomed);
    {
        Lock l(MEtaglist_mutex);
        ME_TAG_RECORD* r = find_tag(tag);
        if (!r)
            return ME_NO_SUCH_TAG;
        QU_LINK* q;
        while ((q = QUremove(r->blocks.next)) != nullptr) {
            ME_BLOCK_HEADER* b = as_block(q);
            i_meuser -= b->requested;
            i_meactual -= b->total;
            if (!page_mode()) {
                b->requested = 0;
                QUinsert(q, doomed.prev);
            } else if (page_release(b) != OK) {
                return ME_TFREE_LIST_BROKEN;
            }
        }
        ME_TAG_RECORD** at = &htab[tag % 256];
        while (*at != r) at = &(*at)->next;
        *at = r->next;
        r->next = tagpool;
        tagpool = r;
    }
    QU_LINK* q;
    SystemCall call;
    while ((q = QUremove(doomed.next)) != nullptr)
        std::free(q);
    return OK;
}

void MEactual(u_i8* user, u_i8* actual) {
    if (user) *user = i_meuser.load();
    if (actual) *actual = i_meactual.load();
}

void QZMEmove(u_i2 slen, const void* source, char pad, u_i2 tlen, void* target) {
    auto* s = static_cast<const char*>(source);
    auto* t = static_cast<char*>(target);
    u_i2 n = slen < tlen ? slen : tlen;
    for (u_i2 i = 0; i < n; i++)
        t[i] = s[i];
    for (u_i2 i = n; i < tlen; i++)
        t[i] = pad;
}

// ---- tag dispenser ----

namespace {
bool tag_sem_ready() {
    std::call_once(tag_sem_once, [] { tag_sem_status = MUw_semaphore(&MEtag_sem, "METAG"); });
    return tag_sem_status == OK;
}

// Across fork: the tag dispenser and the thread slots (metls.cpp), then
// the lists in their order. The page allocator's mutexes are not taken:
// only the page modes use them, and those define managed-object classes
// under them.
PC_FORK_LOCK tag_fork = {
    .name = "METAG", .rank = PC_RANK_ME_TAG, .kind = PC_FORK_SEMAPHORE, .taken = true, .lock = &MEtag_sem,
    .in_use = tag_sem_ready,
};
PC_FORK_LOCK taglist_fork = {
    .name = "tagged lists", .rank = PC_RANK_ME_TAGLIST, .kind = PC_FORK_MUTEX, .taken = true,
    .lock = &MEtaglist_mutex,
};
// The allocated list's lock, then the calls of the C library's allocator
// under way (whose holders hold the list's lock, or wait for it, never).
void list_prepare(PC_FORK_LOCK* self) {
    PCfork_take_mutex(self, &MElist_mutex);
    pthread_rwlock_wrlock(&MEsystem_calls);
}
bool list_try(PC_FORK_LOCK* self) {
    if (!PCfork_try_mutex(self, &MElist_mutex)) return false;
    if (pthread_rwlock_trywrlock(&MEsystem_calls) == 0) return true;
    pthread_mutex_unlock(&MElist_mutex);
    PCfork_hold(self)->taken = false;
    return false;
}
void list_parent(PC_FORK_LOCK* self) {
    pthread_rwlock_unlock(&MEsystem_calls);
    if (PCfork_hold(self)->taken) pthread_mutex_unlock(&MElist_mutex);
}
void list_renew(PC_FORK_LOCK* self) {
    if (PCfork_hold(self)->taken) MUfork_forget(&MElist_mutex);
    PCrenew_mutex(&MElist_mutex, PTHREAD_MUTEX_DEFAULT);
    // Taken by this fork alone; made anew, as the thread library knows the
    // writer by a thread id the child's thread no longer has.
    MUfork_forget(&MEsystem_calls);
    PCrenew_rwlock(&MEsystem_calls);
}
PC_FORK_LOCK list_fork = {
    .name = "allocated list", .rank = PC_RANK_ME_LIST, .kind = PC_FORK_STEPS, .taken = true,
    .try_prepare = list_try, .prepare = list_prepare, .parent = list_parent, .renew = list_renew,
};
PC_FORK_LOCK freelist_fork = {
    .name = "free list", .rank = PC_RANK_ME_FREELIST, .kind = PC_FORK_MUTEX, .taken = true,
    .lock = &MEfreelist_mutex,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED me_enlisted{
    &tag_fork, &taglist_fork, &list_fork, &freelist_fork};
}  // namespace

u_i2 QZMEgettag() {
    if (!tag_sem_ready() || MUp_semaphore(&MEtag_sem) != OK)
        return 0;
    u_i2 tag = 0;
    if (ME_FREE_TAG* n = freetags) {
        freetags = n->next;
        tag = n->tag;
        tag_on_stack.reset(tag);
        n->next = tagnodes;
        tagnodes = n;
    } else if (nexttag <= 0x7FFE) {
        tag = nexttag++;
    }
    MUv_semaphore(&MEtag_sem);
    return tag;
}

STATUS QZMEfreetag(u_i2 tag) {
    if (tag < 100 || tag > 32767)
        return ME_BAD_TAG;
    if (!tag_sem_ready())
        return tag_sem_status;
    if (STATUS s = MUp_semaphore(&MEtag_sem); s != OK)
        return s;
    if (tag_on_stack.test(tag)) {
        MUv_semaphore(&MEtag_sem);
        return ME_BAD_TAG;
    }
    if (!tagnodes) {
        STATUS s;
        auto* chunk = static_cast<ME_FREE_TAG*>(QZMEreqmem(0, kTagNodeBytes, 0, &s));
        if (!chunk) {
            MUv_semaphore(&MEtag_sem);
            return s;
        }
        for (int i = kTagNodeCount - 1; i >= 0; i--) {
            chunk[i].next = tagnodes;
            tagnodes = &chunk[i];
        }
    }
    ME_FREE_TAG* n = tagnodes;
    tagnodes = n->next;
    n->tag = tag;
    n->next = freetags;
    freetags = n;
    tag_on_stack.set(tag);
    MUv_semaphore(&MEtag_sem);
    return OK;
}
