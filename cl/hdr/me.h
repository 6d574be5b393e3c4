// ME: the one allocator of the system, thread-local slots, and the page
// allocator with its shared-memory segments.
//
// Every block handed out by QZMEreqmem has a 64-byte header in front of the
// caller's area (ME_BLOCK_HEADER) and is released with MEfree. A tag (16-bit
// number from QZMEgettag) groups blocks so that QZMEtfree releases them all
// at once; tag 0 means untagged. The allocator is thread-safe once set up;
// its first use (which sets it up) happens while the process has one thread.
//
// A thread-local slot is a key (pointer to an ME_THREAD_SLOT) under which
// each thread stores one pointer. While only the creating thread has stored
// a value it reads and writes without locking; the first store by another
// thread switches the slot, under its "METLS" semaphore, to a hash of
// per-thread entries.
//
// Lock order: "METAG" or a key's "METLS", then the allocator's tag mutex,
// then its list and free-list mutexes.
#pragma once

#include "cl/hdr/compat.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/qu.h"

// ---- Statuses ----
inline constexpr STATUS ME_BAD_TAG = 0x11206;         // tag 0 to tfree; freetag out of range or already free
inline constexpr STATUS ME_NOT_INITIALIZED = 0x11208; // free before any allocation
inline constexpr STATUS ME_OUT_OF_MEMORY = 0x11209;
inline constexpr STATUS ME_ZERO_ALLOC = 0x1120A;      // request of length 0
inline constexpr STATUS ME_NOT_ALLOCATED = 0x1120B;   // MEfree of a block not allocated
inline constexpr STATUS ME_NO_SUCH_TAG = 0x1120C;     // QZMEtfree of a tag without record
inline constexpr STATUS ME_FREE_NULL = 0x11212;       // MEfree(null)
inline constexpr STATUS ME_FREE_LIST_BROKEN = 0x11213;   // page modes, MEfree
inline constexpr STATUS ME_TFREE_LIST_BROKEN = 0x11215;  // page modes, QZMEtfree
// Page allocator.
inline constexpr STATUS ME_PAGES_NO_MEMORY = 0x1121C;
inline constexpr STATUS ME_PAGES_BAD_PARAM = 0x1121D;   // no name, 0 pages, no address
inline constexpr STATUS ME_PAGES_NOT_AT_ADDR = 0x1121E; // private pages at a given address
inline constexpr STATUS ME_PAGES_NOT_AVAILABLE = 0x1121F; // mode 0
inline constexpr STATUS ME_SEG_EXISTS = 0x11220;
inline constexpr STATUS ME_NO_SUCH_SEGMENT = 0x11221;
inline constexpr STATUS ME_PAGES_NOT_IN_USE = 0x11223;
inline constexpr STATUS ME_NO_PROTECTION = 0x11224;
inline constexpr STATUS ME_SEG_NO_PERMISSION = 0x11225;
inline constexpr STATUS ME_SEG_BAD_SIZE = 0x11226;     // in the error record: EINVAL on create
inline constexpr STATUS ME_PRIV_SWITCH_FAILED = 0x11229; // setuid or mlock failed

// ---- Heap ----

inline constexpr u_i8 ME_HEADER_SIZE = 64;

// In front of every block; the caller's area starts 64 bytes past it.
//   0  QU_LINK link       untagged list, its tag's chain, or the free list
//  16  u64 total          whole block incl. header: (requested + 127) & ~63
//  24  u64 requested      caller's length; 0 = not allocated (free-list block)
//  32  u16 tag            0 = untagged
//  34  unused
struct ME_BLOCK_HEADER {
    QU_LINK link;
    u_i8 total;
    u_i8 requested;
    u_i2 tag;
    char spare[30];
};
static_assert(sizeof(ME_BLOCK_HEADER) == 64);
static_assert(offsetof(ME_BLOCK_HEADER, total) == 16);
static_assert(offsetof(ME_BLOCK_HEADER, requested) == 24);
static_assert(offsetof(ME_BLOCK_HEADER, tag) == 32);

// Allocation mode: 0 the C library (the mode this system runs in); 1, 2 or
// 4 carve blocks from 8 KB pages. Fixed before the first allocation.
extern i4 MEadvice;

// Allocate `size` bytes under `tag` (0 = untagged). With `zero` the whole
// usable area (total - 64 bytes) is cleared. Returns the caller's area, or
// null. *status (when given) gets 0, ME_ZERO_ALLOC for size 0,
// ME_OUT_OF_MEMORY, or in the page modes what the page allocator reports.
// A failure leaves no block and changes no counter.
void* QZMEreqmem(u_i2 tag, u_i8 size, u_i1 zero, STATUS* status);

// Release one block of QZMEreqmem. ME_FREE_NULL, ME_NOT_INITIALIZED,
// ME_NOT_ALLOCATED, ME_FREE_LIST_BROKEN; a failure changes nothing.
STATUS MEfree(void* block);

// Release every block allocated under `tag` and forget the tag (the number
// stays taken until QZMEfreetag). ME_BAD_TAG for 0, ME_NOT_INITIALIZED,
// ME_NO_SUCH_TAG, ME_TFREE_LIST_BROKEN.
STATUS QZMEtfree(u_i2 tag);

// A tag number (100 to 0x7FFE, the most recently freed first), or 0 when
// none is left or the "METAG" semaphore cannot be taken.
u_i2 QZMEgettag();
// Return a tag number to the dispenser. ME_BAD_TAG unless 100 <= tag <=
// 32767 and the tag is not free already; the semaphore's or the
// allocator's status on failure.
STATUS QZMEfreetag(u_i2 tag);

// Requested bytes and total bytes of all blocks now allocated.
void MEactual(u_i8* user, u_i8* actual);

// Set-up (run by the first allocation): empty lists, create the mutexes.
STATUS MEinitLists();

// Copy min(slen, tlen) bytes of `source` to `target` and fill the rest of
// the target's tlen bytes with `pad`.
void QZMEmove(u_i2 slen, const void* source, char pad, u_i2 tlen, void* target);

// ---- Thread-local slots ----

inline constexpr i4 ME_TLS_SINGLE = 1;  // only the creator has stored
inline constexpr i4 ME_TLS_MULTI = 2;   // another thread has stored
inline constexpr int ME_TLS_BUCKETS = 32;
inline constexpr i4 ME_TLS_CHUNK_OWNER = 0x1;  // first entry of a chunk owns it

// A thread is known by its whole id: two threads whose ids agree in some
// bits never share an entry.
struct ME_TLS_ENTRY {
    QU_LINK link;
    i4 flags;
    u_i8 tidx;  // PCtidx()
    void* value;
};
static_assert(sizeof(ME_TLS_ENTRY) == 40);

struct ME_THREAD_SLOT {
    MU_LOCK sem;  // "METLS"; the record's address is the semaphore's
    i4 mode;      // ME_TLS_SINGLE or ME_TLS_MULTI
    ME_TLS_ENTRY creator;
    QU_LINK buckets[ME_TLS_BUCKETS];  // bucket of a thread: tidx & 31
    QU_LINK spare;
    ME_THREAD_SLOT* next_slot;  // the process's slots, for the fork handlers
    MU_FORK_HOLD fork_hold;
};
static_assert(offsetof(ME_THREAD_SLOT, sem) == 0);

using ME_TLS_KEY = ME_THREAD_SLOT*;

// Statuses 1 below: the key pointer or the key is null, or the record's mode
// is neither 1 nor 2.
// Create a slot: *key gets the record (null on failure). 1 for a null key
// pointer, else the allocator's status.
STATUS QZMEtls_create(ME_TLS_KEY* key);
// Store the calling thread's value; 1, the semaphore's or allocator's status.
STATUS QZMEtls_set(ME_TLS_KEY* key, void* value);
// Fetch the calling thread's value into *value (null when it has none).
STATUS QZMEtls_get(ME_TLS_KEY* key, void** value);
// Call `destructor` (when given) on every stored non-null value, release the
// record and clear *key. The first non-zero destructor result, else the
// release's status. 0 for a null key.
STATUS QZMEtls_destroy(ME_TLS_KEY* key, STATUS (*destructor)(void* value));

// ---- Pages and shared memory ----
// While MEadvice is 0 the page operations refuse with
// ME_PAGES_NOT_AVAILABLE.

inline constexpr u_i8 ME_MPAGESIZE = 8192;

// Flags of QZMEget_pages.
inline constexpr i4 ME_MZERO_MASK = 0x01;
inline constexpr i4 ME_ZERO_MASK = 0x02;
inline constexpr i4 ME_USER_ALLOC = 0x08;    // passed by the heap; no effect
inline constexpr i4 ME_LOCKED_MASK = 0x10;
inline constexpr i4 ME_SSHARED_MASK = 0x20;
inline constexpr i4 ME_MSHARED_MASK = 0x40;
inline constexpr i4 ME_CREATE_MASK = 0x80;
inline constexpr i4 ME_ADDR_SPEC = 0x100;
inline constexpr i4 ME_LOCAL_RAD = 0x1000;
inline constexpr i4 ME_NOTPERM_MASK = 0x2000;  // report creation failures on stdout

// One attached segment.
struct ME_SEGMENT {
    QU_LINK link;
    i4 shmid;
    char* start;
    char* end;  // start + pages * 8192
    i8 npages;
    char name[256];
    i4 flags;
    u_i1 bits[1];  // one bit per page, set = in use; sized at allocation
};
// One allocation of pages / 8 + 309 bytes holds the record and its bit map.
static_assert(offsetof(ME_SEGMENT, bits) + 1 == 309);

inline constexpr int ME_MAX_SHM_IDS = 128;

// One entry of the attached-segment table.
struct ME_SHM_ID {
    i4 shmid;  // 0 = free entry
    char name[256];
    char* base;
    i8 npages;
};

// Shared pages without ME_CREATE_MASK attach an existing segment only when
// the process's user made and owns it, others have no rights to it and it
// holds at least `pages` pages; any other is refused as missing
// (ME_NO_SUCH_SEGMENT).
STATUS QZMEget_pages(i4 flags, u_i8 pages, const char* name, void** address,
                     u_i8* got, CL_SYSCALL_ERROR* err);
STATUS QZMEfree_pages(void* address, u_i8 pages, CL_SYSCALL_ERROR* err);
STATUS MEdetach(const char* unused, void* address, CL_SYSCALL_ERROR* err);
STATUS QZMEsmdestroy(const char* name, CL_SYSCALL_ERROR* err);
STATUS ME_lock_sysv_mem(const char* name, CL_SYSCALL_ERROR* err);
// Calls routine(arg1, "<keyfile>.<ext>", arg2) for each key file of the
// memory directory until it returns non-zero (returned) or the end (0).
STATUS QZMEshow_pages(STATUS (*routine)(void* arg1, const char* name, void* arg2),
                      void* arg1, void* arg2);
STATUS QZMEprot_pages();
// 0 with the address of `offset` in the named attached segment; 1 when no
// segment has the name.
STATUS ME_offset_to_addr(const char* name, u_i8 offset, void** address);
// *size = the page size, 8192.
void ME_align(u_i8* size);
STATUS ME_mo_reg();
// Base address of the attached segment that holds `address`, or null.
char* MEget_seg(const void* address);
