// Splay trees with parent links (Sleator and Tarjan's self-adjusting binary
// search trees). Lookups and SPnext splay the node they return to the root;
// insertion splits the tree top-down along the search path and puts the new
// node at the root; SPdeq takes the first node of a subtree with a
// semi-splay on the way down.
#include "cl/hdr/sp.h"

namespace {

// Rotate x above its parent, keeping in-order and fixing the grandparent's
// child link (or the tree's root).
void rotate(SP_TREE_NODE* x, SP_TREE_HEAD* tree) {
    SP_TREE_NODE* p = x->up;
    SP_TREE_NODE* g = p->up;
    if (p->left == x) {
        p->left = x->right;
        if (x->right) x->right->up = p;
        x->right = p;
    } else {
        p->right = x->left;
        if (x->left) x->left->up = p;
        x->left = p;
    }
    p->up = x;
    x->up = g;
    if (!g)
        tree->root = x;
    else if (g->left == p)
        g->left = x;
    else
        g->right = x;
}

SP_TREE_NODE* leftmost(SP_TREE_NODE* n) {
    while (n && n->left) n = n->left;
    return n;
}

SP_TREE_NODE* rightmost(SP_TREE_NODE* n) {
    while (n && n->right) n = n->right;
    return n;
}

}  // namespace

SP_TREE_HEAD* SPinit(SP_TREE_HEAD* head, SP_COMPARE compare) {
    head->root = nullptr;
    head->compare = compare;
    head->lookups = head->lkpcmps = head->enqs = head->enqcmps = 0;
    head->splays = head->splayloops = head->prevnexts = 0;
    head->name = nullptr;
    return head;
}

void SPsplay(SP_TREE_NODE* node, SP_TREE_HEAD* tree) {
    tree->splays++;
    while (SP_TREE_NODE* p = node->up) {
        tree->splayloops++;
        SP_TREE_NODE* g = p->up;
        if (!g) {
            rotate(node, tree);  // zig
        } else if ((p->left == node) == (g->left == p)) {
            rotate(p, tree);  // zig-zig
            rotate(node, tree);
        } else {
            rotate(node, tree);  // zig-zag
            rotate(node, tree);
        }
    }
    tree->root = node;
}

SP_TREE_NODE* SPlookup(SP_TREE_NODE* keynode, SP_TREE_HEAD* tree) {
    SP_TREE_NODE* n = tree->root;
    if (!n)
        return nullptr;
    tree->lookups++;
    while (n) {
        tree->lkpcmps++;
        int c = tree->compare(keynode->key, n->key);
        if (c == 0) {
            SPsplay(n, tree);
            return n;
        }
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

SP_TREE_NODE* SPenq(SP_TREE_NODE* node, SP_TREE_HEAD* tree) {
    tree->enqs++;
    SP_TREE_NODE* next = tree->root;
    node->up = nullptr;
    tree->root = node;
    // Split the old tree along the search path: nodes sorting after the new
    // key hang off node->right, all others (equal keys too) off node->left.
    SP_TREE_NODE** l = &node->left;
    SP_TREE_NODE* lparent = node;
    SP_TREE_NODE** r = &node->right;
    SP_TREE_NODE* rparent = node;
    while (next) {
        tree->enqcmps++;
        if (tree->compare(next->key, node->key) > 0) {
            *r = next;
            next->up = rparent;
            rparent = next;
            r = &next->left;
            next = next->left;
        } else {
            *l = next;
            next->up = lparent;
            lparent = next;
            l = &next->right;
            next = next->right;
        }
    }
    *l = nullptr;
    *r = nullptr;
    return node;
}

SP_TREE_NODE* SPdeq(SP_TREE_NODE** slot) {
    SP_TREE_NODE* n = *slot;
    if (!n)
        return nullptr;
    while (n->left) {
        SP_TREE_NODE* l = n->left;
        if (!l->left) {  // l is the first node
            n->left = l->right;
            if (l->right) l->right->up = n;
            return l;
        }
        // Rotate right at n, then go on two levels down.
        n->left = l->right;
        if (l->right) l->right->up = n;
        l->right = n;
        l->up = n->up;
        n->up = l;
        *slot = l;
        slot = &l->left;
        n = l->left;
    }
    *slot = n->right;
    if (n->right) n->right->up = n->up;
    return n;
}

SP_TREE_NODE* SPnext(SP_TREE_NODE* node, SP_TREE_HEAD* tree) {
    tree->prevnexts++;
    SPsplay(node, tree);
    SP_TREE_NODE* next = SPdeq(&node->right);
    if (next) {
        next->right = node->right;
        if (node->right) node->right->up = next;
        next->left = node;
        node->up = next;
        node->right = nullptr;
        next->up = nullptr;
        tree->root = next;
    }
    return next;
}

void SPdelete(SP_TREE_NODE* node, SP_TREE_HEAD* tree) {
    SPsplay(node, tree);
    SP_TREE_NODE* x = SPdeq(&node->right);
    if (!x) {
        tree->root = node->left;
        if (node->left) node->left->up = nullptr;
    } else {
        x->left = node->left;
        if (node->left) node->left->up = x;
        x->right = node->right;
        if (node->right) node->right->up = x;
        x->up = nullptr;
        tree->root = x;
    }
}

SP_TREE_NODE* SPfhead(SP_TREE_HEAD* tree) { return leftmost(tree->root); }

SP_TREE_NODE* SPfnext(SP_TREE_NODE* node) {
    if (node->right)
        return leftmost(node->right);
    SP_TREE_NODE* p = node->up;
    while (p && p->right == node) {
        node = p;
        p = p->up;
    }
    return p;
}

SP_TREE_NODE* SPfprev(SP_TREE_NODE* node) {
    if (node->left)
        return rightmost(node->left);
    SP_TREE_NODE* p = node->up;
    while (p && p->left == node) {
        node = p;
        p = p->up;
    }
    return p;
}
