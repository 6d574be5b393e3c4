// SP: splay trees (self-adjusting binary search trees).
//
// A record in a tree starts with an SP_TREE_NODE; its key is an opaque
// pointer handed to the tree's comparison routine. In-order is ascending by
// `compare`; nodes with equal keys keep the order they were enqueued in.
// Lookups and SPnext restructure the tree; SPfhead/SPfnext/SPfprev walk it
// without changing it. No locks: the tree's owner guards it.
#pragma once

#include "cl/hdr/compat.h"

// Negative when a sorts before b, 0 when equal, positive after.
using SP_COMPARE = int (*)(const void* a, const void* b);

struct SP_TREE_NODE {
    SP_TREE_NODE* left;
    SP_TREE_NODE* right;
    SP_TREE_NODE* up;  // parent; null at the root
    const void* key;
};
static_assert(sizeof(SP_TREE_NODE) == 32);

struct SP_TREE_HEAD {
    SP_TREE_NODE* root;  // null when empty
    SP_COMPARE compare;
    i4 lookups;     // SPlookup calls on a non-empty tree
    i4 lkpcmps;     // comparisons made by SPlookup
    i4 enqs;        // SPenq calls
    i4 enqcmps;     // comparisons made by SPenq
    i4 splays;      // SPsplay calls
    i4 splayloops;  // rotation steps made by SPsplay
    i4 prevnexts;   // SPnext calls
    const char* name;  // set by the owner; null at first
};
static_assert(offsetof(SP_TREE_HEAD, lookups) == 16);
static_assert(offsetof(SP_TREE_HEAD, name) == 48);

// Empty tree with counters 0 and no name; returns `head`.
SP_TREE_HEAD* SPinit(SP_TREE_HEAD* head, SP_COMPARE compare);
// The node whose key equals keynode->key (splayed to the root), or null.
SP_TREE_NODE* SPlookup(SP_TREE_NODE* keynode, SP_TREE_HEAD* tree);
// Insert `node`, which becomes the root; returns it. An equal key goes
// after all nodes already holding that key.
SP_TREE_NODE* SPenq(SP_TREE_NODE* node, SP_TREE_HEAD* tree);
// Remove `node`, which must be in the tree.
void SPdelete(SP_TREE_NODE* node, SP_TREE_HEAD* tree);
// The next node in order after `node` (splayed to the root), or null.
SP_TREE_NODE* SPnext(SP_TREE_NODE* node, SP_TREE_HEAD* tree);
// Remove and return the smallest node of the subtree whose root pointer is
// in *slot (null for an empty subtree). The removed node's up link is stale.
SP_TREE_NODE* SPdeq(SP_TREE_NODE** slot);
// Move `node`, which must be in the tree, to the root.
void SPsplay(SP_TREE_NODE* node, SP_TREE_HEAD* tree);

// Read-only walks: first node, in-order successor and predecessor.
SP_TREE_NODE* SPfhead(SP_TREE_HEAD* tree);
SP_TREE_NODE* SPfnext(SP_TREE_NODE* node);
SP_TREE_NODE* SPfprev(SP_TREE_NODE* node);
