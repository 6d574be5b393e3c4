// Page allocator: 8 KB pages for the heap's page modes, and the table of
// attached shared-memory segments that address lookups (relative queues)
// go through.
//
// Every page operation refuses with ME_PAGES_NOT_AVAILABLE while MEadvice
// is 0, the mode this system runs in. In a page mode private pages come
// from posix_memalign (alignment 8192) and go back with free.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cl/clf/me_unix/meint.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"

i4 ME_getcount;
i4 ME_freecount;

namespace {

const char kSource[] = "cl/clf/me_unix/mepages";

std::atomic<bool> MEbase{false};  // set by the first call in a page mode

ME_SHM_ID shm_ids[ME_MAX_SHM_IDS];
pthread_mutex_t shm_ids_mutex = PTHREAD_MUTEX_INITIALIZER;

void syserr(CL_SYSCALL_ERROR* err, u_i2 callid, int errnum, i4 line) {
    if (!err)
        return;
    err->callid = callid;
    err->errnum = errnum;
    err->source = kSource;
    err->line = line;
}

// Private pages (the break-area allocator's replacement).
STATUS alloc_private(i4 flags, u_i8 pages, void** address, u_i8* got, CL_SYSCALL_ERROR* err) {
    ME_getcount++;
    if (flags & ME_ADDR_SPEC)
        return ME_PAGES_NOT_AT_ADDR;
    if (pages == 0)
        return ME_PAGES_BAD_PARAM;
    void* p = nullptr;
    int rc = pages > UINT64_MAX / ME_MPAGESIZE
                 ? ENOMEM
                 : posix_memalign(&p, ME_MPAGESIZE, pages * ME_MPAGESIZE);
    if (rc != 0) {
        syserr(err, ER_memalign, rc, 1541);
        if (got) *got = 0;
        return ME_PAGES_NO_MEMORY;
    }
    *address = p;
    if (got) *got = pages;
    return OK;
}

}  // namespace

STATUS QZMEget_pages(i4 flags, u_i8 pages, const char* name, void** address,
                     u_i8* got, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    if (MEadvice == 0)
        return ME_PAGES_NOT_AVAILABLE;
    MEbase.store(true);
    if (flags & (ME_SSHARED_MASK | ME_MSHARED_MASK))
        return ME_PAGES_NOT_AVAILABLE;  // shared segments: not built yet

    STATUS s = alloc_private(flags, pages, address, got, err);
    if (s != OK)
        return s;
    if (flags & (ME_MZERO_MASK | ME_ZERO_MASK))
        std::memset(*address, 0, pages * ME_MPAGESIZE);
    if (flags & ME_LOCKED_MASK) {
        uid_t saved = geteuid();
        if (seteuid(0) != 0) {
            syserr(err, ER_setuid, errno, __LINE__);
            return ME_PRIV_SWITCH_FAILED;
        }
        int rc = mlock(*address, pages * ME_MPAGESIZE);
        int e = errno;
        if (seteuid(saved) != 0) {
            syserr(err, ER_setuid, errno, __LINE__);
            return ME_PRIV_SWITCH_FAILED;
        }
        if (rc != 0) {
            syserr(err, ER_mlock, e, __LINE__);
            return ME_PRIV_SWITCH_FAILED;
        }
    }
    return OK;
}

STATUS QZMEfree_pages(void* address, u_i8 pages, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    ME_freecount++;
    if (MEadvice == 0)
        return ME_PAGES_NOT_AVAILABLE;
    std::free(address);
    return OK;
}

STATUS QZMEprot_pages() {
    return MEadvice == 0 ? ME_PAGES_NOT_AVAILABLE : ME_NO_PROTECTION;
}

void ME_align(u_i8* size) { *size = ME_MPAGESIZE; }

char* MEget_seg(const void* address) {
    auto* a = static_cast<const char*>(address);
    pthread_mutex_lock(&shm_ids_mutex);
    char* base = nullptr;
    for (const ME_SHM_ID& e : shm_ids) {
        if (e.shmid != 0 && a >= e.base && a < e.base + e.npages * static_cast<i8>(ME_MPAGESIZE)) {
            base = e.base;
            break;
        }
    }
    pthread_mutex_unlock(&shm_ids_mutex);
    return base;
}

int ME_shm_enter(i4 shmid, const char* name, char* base, i8 npages) {
    pthread_mutex_lock(&shm_ids_mutex);
    int at = -1;
    for (int i = 0; i < ME_MAX_SHM_IDS; i++) {
        if (shm_ids[i].shmid == 0) {
            at = i;
            shm_ids[i].shmid = shmid;
            std::strncpy(shm_ids[i].name, name ? name : "", sizeof shm_ids[i].name - 1);
            shm_ids[i].name[sizeof shm_ids[i].name - 1] = '\0';
            shm_ids[i].base = base;
            shm_ids[i].npages = npages;
            break;
        }
    }
    pthread_mutex_unlock(&shm_ids_mutex);
    return at;
}

void ME_shm_forget(i4 shmid) {
    pthread_mutex_lock(&shm_ids_mutex);
    for (ME_SHM_ID& e : shm_ids)
        if (e.shmid == shmid)
            e = ME_SHM_ID{};
    pthread_mutex_unlock(&shm_ids_mutex);
}
