// Internals shared by the heap (meheap.cpp) and the page allocator
// (mepages.cpp); not for use outside cl/clf/me_unix.
#pragma once

#include <pthread.h>

#include "cl/hdr/me.h"

// Internal status of MEfadd: a null link met in the free list.
inline constexpr STATUS ME_LIST_BROKEN = 4;

// Put a block into the page-mode free list (address order, merged with
// free neighbours); its requested size becomes 0. Caller holds
// MEfreelist_mutex. *merged (when given) gets the free block that now
// holds the block. ME_LIST_BROKEN on a broken list.
STATUS MEfadd(ME_BLOCK_HEADER* block, ME_BLOCK_HEADER** merged);

// Mutexes the page allocator uses (set up with the heap's).
extern pthread_mutex_t MEpage_mutex;
extern pthread_mutex_t MEalloctab_mutex;
extern pthread_mutex_t MEbrk_mutex;

// Attached-segment table (shm_ids): entering and forgetting a segment, as
// attaching and detaching do. Enter returns the entry index, or -1 when all
// entries are in use.
int ME_shm_enter(i4 shmid, const char* name, char* base, i8 npages);
void ME_shm_forget(i4 shmid);

// Records a failed system call of the page allocator in err (when given).
inline void ME_syserr(CL_SYSCALL_ERROR* err, const char* source, u_i2 callid, int errnum,
                      i4 line) {
    if (!err) return;
    err->callid = callid;
    err->errnum = errnum;
    err->source = source;
    err->line = line;
}

// Page hold: MEpage_mutex taken re-entrantly by the page operations.
void ME_page_hold();
void ME_page_release();

// Shared segments (meshared.cpp). Keys: -1 when the key file is missing.
STATUS ME_alloc_shared(i4 flags, u_i8 pages, const char* name, void** address, u_i8* got,
                       CL_SYSCALL_ERROR* err);
// Frees the part of [address, address + pages pages) that lies in attached
// segments, detaching those left without a page in use. *found: some part
// did. ME_PAGES_NOT_IN_USE when some of them were free already; 1 when a
// detach failed.
STATUS MEseg_free(void* address, u_i8 pages, bool* found, CL_SYSCALL_ERROR* err);
int ME_getkey(const char* name);
STATUS ME_makekey(const char* name);
STATUS ME_destroykey(const char* name);
// Entries of shm_ids in use.
int ME_shm_entries();

// Counters of the page operations.
extern i4 ME_getcount;
extern i4 ME_freecount;
extern i4 ME_testcount;
extern i4 ME_testerrs;
extern i4 ME_testmod;
extern i4 MEgotadvice;

// Break-area tables: a bit per page for 0x40000 pages each (set = in use),
// chained; a table with its bits takes 32784 bytes.
struct MEALLOCTAB {
    MEALLOCTAB* next;
    u_i1* bits;
};
static_assert(sizeof(MEALLOCTAB) == 16);
inline constexpr u_i8 ME_ALLOCTAB_PAGES = 0x40000;

extern MEALLOCTAB* MEalloctab;
extern char* MEbrkstart;
extern char* MElimit;
extern char* MEendtab;
// One entry per value of a byte of page bits (see mepages.cpp).
extern const u_i2* MEconttab;

void MEsetpg(u_i1* bits, i4 first, i4 count);
void MEclearpg(u_i1* bits, i4 first, i4 count);
// 0 when every bit of the range equals expect (0 or not), else 1.
i4 MEalloctst(const u_i1* bits, i4 first, i4 count, i4 expect);
void MEsetalloc(u_i8 page, u_i8 count);
void MEclearalloc(u_i8 page, u_i8 count);
i4 MEisalloc(u_i8 page, u_i8 count, i4 expect);
// 1 with the first page of the first run of count free pages, 0 when none;
// adds one table past the last when the chain has no such run.
i4 MEfindpages(u_i8 count, u_i8* page);
// Links a new cleared table after last (the chain's head when null).
STATUS MEnewalloctab(MEALLOCTAB* last, MEALLOCTAB** made);
