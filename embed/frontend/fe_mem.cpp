// The front end's tagged memory pools: small requests carved, unaligned,
// from larger blocks kept per 16-bit memory tag, and freed only per tag.
//
//   hashtable[tag % 182] -> FE_TAG_ENTRY -> FE_TAG_ENTRY ...
//                             first -> FE_POOL_BLOCK -> FE_POOL_BLOCK ...
//   FE_POOL_BLOCK: {i64 left, ptr next free, ptr next block} then the space
#include <cstdlib>
#include <cstring>

#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/ug.h"

// Hands out front-end memory that callers release a whole tag at a time. A request finds or makes
// its tag's hash entry, takes space from the first block with enough left, and adds a block when
// none has. FEbegintag and FEendtag nest a current tag, which stands in for a tag of 0 in FEreqmem
// and FEreqlng. Freeing a tag releases its blocks and returns its entry to a free list.
u_i2 qzUGcurTag = 0;
u_i2 qzUGfirstTag = 0;

namespace {

FE_TAG_ENTRY* hashtable[FE_HASH_BUCKETS];
FE_TAG_ENTRY* freeentries = nullptr;
i8 FE_allocsize = 0;
bool tag_locked = false;

FE_TAG_STACK_NODE _tagStack{-1, nullptr};
FE_TAG_STACK_NODE* _topStack = &_tagStack;
FE_TAG_STACK_NODE* _NodeFree = nullptr;

constexpr i4 kEntryRefill = 50;
constexpr i4 kNodeRefill = 32;

void settle_allocsize() {
    // Once a size above the block header is stored, later calls return here. A FEALLSIZE that does
    // not convert to a number leaves the default in place.
    if (FE_allocsize > static_cast<i8>(sizeof(FE_POOL_BLOCK))) return;
    FE_allocsize = FE_DEFAULT_ALLOCSIZE;
    char* v = nullptr;
    NMgtAt("FEALLSIZE", &v);
    i4 n = 0;
    if (v != nullptr && *v != '\0' && CVal(v, &n) == OK) FE_allocsize = n;
}

FE_TAG_ENTRY* find_hash_entry(i4 tag) {
    for (FE_TAG_ENTRY* e = hashtable[tag % FE_HASH_BUCKETS]; e != nullptr; e = e->next)
        if (e->tag == tag) return e;
    return nullptr;
}

bool refill_entries() {
    STATUS st = OK;
    // Entries are taken under tag 0, which QZUGfreetagblock refuses, so freeing a tag cannot take
    // the table's own entries with it.
    auto* block = static_cast<FE_TAG_ENTRY*>(
        QZMEreqmem(0, sizeof(FE_TAG_ENTRY) * kEntryRefill, 0, &st));
    if (block == nullptr) return false;
    // Chained from the last to the first.
    for (i4 i = kEntryRefill - 1; i >= 0; --i) {
        block[i].next = freeentries;
        block[i].first = nullptr;
        block[i].tag = 0;
        freeentries = &block[i];
    }
    return true;
}

FE_POOL_BLOCK* new_block(u_i2 tag, i8 m) {
    i8 size = m + static_cast<i8>(sizeof(FE_POOL_BLOCK));
    if (FE_allocsize > size) size = FE_allocsize;
    STATUS st = OK;
    auto* b = static_cast<FE_POOL_BLOCK*>(QZMEreqmem(tag, static_cast<u_i8>(size), 0, &st));
    if (b == nullptr) return nullptr;
    b->left = size - static_cast<i8>(sizeof(FE_POOL_BLOCK));
    b->next_free = reinterpret_cast<char*>(b + 1);
    b->next = nullptr;
    return b;
}

}  // namespace

void* qzugReqMem(u_i4 tag_in, u_i4 n, bool zero, STATUS* status) {
    settle_allocsize();
    STATUS dummy;
    if (status == nullptr) status = &dummy;
    *status = 1;
    // Only the low 16 bits count: 65536 becomes 0 and is refused with status 1.
    const u_i2 tag = static_cast<u_i2>(tag_in);
    if (tag == 0 || n == 0) return nullptr;
    FE_TAG_ENTRY* e = find_hash_entry(tag);
    if (e == nullptr) {
        if (freeentries == nullptr && !refill_entries()) return nullptr;
        e = freeentries;
        freeentries = e->next;
        e->next = nullptr;
        e->first = nullptr;
        e->tag = tag;
        FE_TAG_ENTRY** link = &hashtable[tag % FE_HASH_BUCKETS];
        while (*link != nullptr) link = &(*link)->next;
        *link = e;
    }
    FE_POOL_BLOCK* b;
    if (e->first == nullptr) {
        // If this fails, the new entry stays in its chain without blocks, and the next request for
        // the tag comes back here.
        b = new_block(tag, n);
        if (b == nullptr) return nullptr;
        e->first = b;
    } else {
        FE_POOL_BLOCK* last = nullptr;
        for (b = e->first; b != nullptr; b = b->next) {
            if (b->left >= static_cast<i8>(n)) break;
            last = b;
        }
        if (b == nullptr) {
            // Room for eight such requests, unless that reaches 32767: 100 bytes ask for 800,
            // while 4096 would make 32768 and so ask for 4096 only.
            const i8 grown = 8 * static_cast<i8>(n);
            b = new_block(tag, grown < 32767 ? grown : static_cast<i8>(n));
            if (b == nullptr) return nullptr;
            last->next = b;
        }
    }
    char* p = b->next_free;
    b->next_free += n;
    b->left -= n;
    if (zero) {
        for (u_i4 done = 0; done < n;) {
            const u_i4 piece = n - done > 65534 ? 65534 : n - done;
            std::memset(p + done, 0, piece);
            done += piece;
        }
    }
    *status = OK;
    return p;
}

u_i2 FEgettag() {
    const u_i2 t = QZMEgettag();
    if (t == 0) QZUGerr(E_UG002F_NO_TAG, UG_ERR_ERROR, 0);
    return t;
}

void* FEreqmem(u_i4 tag, u_i4 size, bool zero, STATUS* status) {
    if (qzUGcurTag == 0) {
        qzUGcurTag = FEgettag();
        qzUGfirstTag = qzUGcurTag;
    }
    if (tag == 0) tag = qzUGcurTag;
    return qzugReqMem(tag, size, zero, status);
}

// Unlike FEreqmem, this obtains no tag itself: before a current tag exists, a tag of 0 gives NULL.
void* FEreqlng(u_i4 tag, u_i4 size, bool zero, STATUS* status) {
    if (tag == 0) tag = qzUGcurTag;
    return qzugReqMem(tag, size, zero, status);
}

void FEbegintag() {
    if (qzUGcurTag == 0) {
        qzUGcurTag = FEgettag();
        qzUGfirstTag = qzUGcurTag;
    }
    if (_NodeFree == nullptr) {
        STATUS st = OK;
        // The 512 bytes must hold kNodeRefill nodes, so a node may take at most 16 bytes; change
        // both together.
        auto* nodes = static_cast<FE_TAG_STACK_NODE*>(QZMEreqmem(0, 512, 1, &st));
        if (nodes == nullptr) {
            QZUGbmaBadMemoryAllocation("fetag:  tag stack");
            return;
        }
        for (i4 i = 0; i < kNodeRefill; ++i) {
            nodes[i].next = _NodeFree;
            _NodeFree = &nodes[i];
        }
    }
    FE_TAG_STACK_NODE* node = _NodeFree;
    _NodeFree = node->next;
    // A tag above 32767 is stored as a negative number and FEendtag's cast brings it back: 40000,
    // -25536, 40000.
    node->tag = static_cast<i2>(qzUGcurTag);
    node->next = _topStack;
    _topStack = node;
    qzUGcurTag = FEgettag();
}

void FEendtag() {
    // The static bottom node is never popped, so a surplus call changes nothing. The ended tag's
    // memory stays until that tag is freed.
    if (_topStack == &_tagStack) return;
    FE_TAG_STACK_NODE* node = _topStack;
    qzUGcurTag = static_cast<u_i2>(node->tag);
    _topStack = node->next;
    node->tag = 0;
    node->next = _NodeFree;
    _NodeFree = node;
}

void FElocktag(bool flag) { tag_locked = flag; }
bool FEtaglocked() { return tag_locked; }

STATUS QZUGfreetagblock(u_i2 tag) {
    if (tag == 0) return 1;
    const STATUS st = QZMEtfree(tag);
    // A tag without memory counts as freed. On any other failure the entry must stay, as its
    // blocks may still be there.
    if (st != OK && st != ME_NO_SUCH_TAG) return st;
    FE_TAG_ENTRY** link = &hashtable[tag % FE_HASH_BUCKETS];
    while (*link != nullptr && (*link)->tag != tag) link = &(*link)->next;
    // Left in the table, the entry would offer freed blocks to the next request for this tag.
    if (*link != nullptr) {
        FE_TAG_ENTRY* e = *link;
        *link = e->next;
        e->first = nullptr;
        e->tag = 0;
        e->next = freeentries;
        freeentries = e;
    }
    return OK;
}

STATUS FEfree(u_i4 tag) { return QZUGfreetagblock(static_cast<u_i2>(tag)); }

// FEfree leaves the tag number taken; here it is given back too, but only once its memory has been
// released.
void QZUGtagFree(u_i2 tag) {
    if (QZUGfreetagblock(tag) == OK) QZMEfreetag(tag);
}
