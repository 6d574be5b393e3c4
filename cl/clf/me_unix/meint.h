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
