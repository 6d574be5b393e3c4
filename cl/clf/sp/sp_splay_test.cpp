// Splay trees checked against a reference model: a vector kept in order by
// (key, insertion number), which is the order the tree must show, equal
// keys included. Random mixes of every operation run against both; after
// each step the tree's links and order are checked in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cl/hdr/sp.h"

namespace {

// Runs the SP splay tree and a plain sorted vector side by side on the same records and compares
// them after each change. A record embeds its tree node, so the test gets from a node back to its
// record with a cast. The fixture owns the records for the whole test, and both tree and model
// hold only raw pointers to them. Helpers change the tree first and the model second, and check()
// then walks the links both ways against the vector. Smaller tests cover draining, equal keys,
// counters and a fresh header.
struct Rec {
    SP_TREE_NODE node;  // first, as the tree requires
    int key;
    int seq;
};

int cmp(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// A null node gives a null record, so rec() of a missing node fails the comparison instead of
// crashing.
Rec* rec(SP_TREE_NODE* n) { return reinterpret_cast<Rec*>(n); }

class SplayTree : public ::testing::Test {
protected:
    SP_TREE_HEAD tree;
    // The unique_ptr keeps a record at a fixed address while the vector grows. Dequeued records
    // stay here too, so a removed node never dangles during a test.
    std::vector<std::unique_ptr<Rec>> pool;
    std::vector<Rec*> model;  // in tree order
    int seq = 0;

    void SetUp() override { SPinit(&tree, cmp); }

    Rec* make(int key) {
        pool.push_back(std::make_unique<Rec>());
        Rec* r = pool.back().get();
        r->key = key;
        r->seq = seq++;
        // The key pointer refers into the record itself, so a record must not be copied or moved
        // once made.
        r->node.key = &r->key;
        return r;
    }

    void enq(int key) {
        Rec* r = make(key);
        ASSERT_EQ(SPenq(&r->node, &tree), &r->node);
        ASSERT_EQ(tree.root, &r->node);
        // upper_bound places the new record behind its equals: with keys 5, 5, 7 in the model,
        // another 5 goes in at index 2.
        auto at = std::upper_bound(model.begin(), model.end(), key,
                                   [](int k, const Rec* x) { return k < x->key; });
        model.insert(at, r);
    }

    // Searches by pointer, since keys repeat. The record must be in the model, because erasing
    // end() is undefined.
    void drop(Rec* r) { model.erase(std::find(model.begin(), model.end(), r)); }

    // Links agree both ways, the root has no parent, and the in-order walk
    // (both directions) is exactly the model.
    void check() {
        if (tree.root) { ASSERT_EQ(tree.root->up, nullptr); }
        size_t count = 0;
        std::vector<SP_TREE_NODE*> stack{tree.root};
        while (!stack.empty()) {
            SP_TREE_NODE* n = stack.back();
            stack.pop_back();
            if (!n) continue;
            count++;
            if (n->left) { ASSERT_EQ(n->left->up, n); }
            if (n->right) { ASSERT_EQ(n->right->up, n); }
            stack.push_back(n->left);
            stack.push_back(n->right);
        }
        ASSERT_EQ(count, model.size());
        size_t i = 0;
        // at() throws if the tree yields more nodes than the model holds, and the check after the
        // loop catches too few.
        for (SP_TREE_NODE* n = SPfhead(&tree); n; n = SPfnext(n), i++)
            ASSERT_EQ(rec(n), model.at(i)) << "position " << i;
        ASSERT_EQ(i, model.size());
        if (model.empty()) return;
        SP_TREE_NODE* last = &model.back()->node;
        ASSERT_EQ(SPfnext(last), nullptr);
        i = model.size();
        for (SP_TREE_NODE* n = last; n; n = SPfprev(n))
            ASSERT_EQ(rec(n), model.at(--i));
        ASSERT_EQ(i, 0u);
    }
};

TEST_F(SplayTree, RandomOperationsAgreeWithModel) {
    std::mt19937 rng(7);
    for (int step = 0; step < 4000; step++) {
        int op = rng() % 10;
        int key = rng() % 60;  // small range: many equal keys
        // An empty model forces an insert, so the modulo by model.size() further down never
        // divides by zero. Four operations in ten insert and three remove, so the tree grows
        // slowly.
        if (op < 4 || model.empty()) {
            enq(key);
        } else if (op == 4) {
            Rec probe;
            probe.key = key;
            probe.node.key = &probe.key;
            SP_TREE_NODE* found = SPlookup(&probe.node, &tree);
            bool present = std::any_of(model.begin(), model.end(), [&](Rec* r) { return r->key == key; });
            if (present) {
                ASSERT_NE(found, nullptr);
                ASSERT_EQ(rec(found)->key, key);
                // With equal keys any match may be returned, so only its key is compared, but it
                // must have been brought to the root.
                ASSERT_EQ(tree.root, found);
            } else {
                ASSERT_EQ(found, nullptr);
            }
        } else if (op == 5 || op == 6) {
            Rec* victim = model[rng() % model.size()];
            SPdelete(&victim->node, &tree);
            drop(victim);
        } else if (op == 7) {
            size_t i = rng() % model.size();
            SP_TREE_NODE* next = SPnext(&model[i]->node, &tree);
            if (i + 1 < model.size()) {
                ASSERT_EQ(rec(next), model[i + 1]);
                ASSERT_EQ(tree.root, next);
                ASSERT_EQ(next->left, &model[i]->node);
            } else {
                ASSERT_EQ(next, nullptr);
            }
        } else if (op == 8) {
            // SPdeq takes the address of the root pointer, not the head, and removes the first
            // node in order, the oldest among equal smallest keys.
            SP_TREE_NODE* first = SPdeq(&tree.root);
            ASSERT_EQ(rec(first), model.front());
            model.erase(model.begin());
        } else {
            Rec* r = model[rng() % model.size()];
            SPsplay(&r->node, &tree);
            ASSERT_EQ(tree.root, &r->node);
        }
        check();
        // A fatal assertion in enq() or check() returns only from that helper, so the loop has to
        // test for it and stop.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "after step " << step << " op " << op;
            return;
        }
    }
}

TEST_F(SplayTree, AscendingInsertsThenDrainInOrder) {
    // A degenerate insertion order must still come out whole and sorted.
    for (int k = 0; k < 500; k++) enq(k);
    check();
    for (int k = 0; k < 500; k++) {
        SP_TREE_NODE* n = SPdeq(&tree.root);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(rec(n)->key, k);
    }
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(SPdeq(&tree.root), nullptr);
}

TEST_F(SplayTree, EqualKeysKeepEnqueueOrder) {
    enq(5);
    enq(5);
    enq(5);
    std::vector<int> seqs;
    for (SP_TREE_NODE* n = SPfhead(&tree); n; n = SPfnext(n)) seqs.push_back(rec(n)->seq);
    EXPECT_EQ(seqs, (std::vector<int>{0, 1, 2}));
}

TEST_F(SplayTree, LookupOnEmptyTreeCountsNothing) {
    Rec probe;
    probe.key = 1;
    probe.node.key = &probe.key;
    EXPECT_EQ(SPlookup(&probe.node, &tree), nullptr);
    EXPECT_EQ(tree.lookups, 0);
    EXPECT_EQ(tree.lkpcmps, 0);
}

TEST_F(SplayTree, CountersFollowTheOperations) {
    enq(10);
    enq(20);
    enq(30);
    EXPECT_EQ(tree.enqs, 3);
    // Each new root leaves the previous one as its only neighbour on the
    // next search path: 0, then 1, then 1 comparison.
    EXPECT_EQ(tree.enqcmps, 2);

    Rec probe;
    probe.key = 10;
    probe.node.key = &probe.key;
    int cmps = tree.lkpcmps;
    ASSERT_NE(SPlookup(&probe.node, &tree), nullptr);
    EXPECT_EQ(tree.lookups, 1);
    EXPECT_GT(tree.lkpcmps, cmps);
    EXPECT_GE(tree.splays, 1);

    // The lookup left key 10 at the root, so its successor is 20, which becomes the root in turn.
    SP_TREE_NODE* n = SPnext(tree.root, &tree);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(rec(n)->key, 20);
    EXPECT_EQ(tree.prevnexts, 1);

    int loops = tree.splayloops;
    SPsplay(&model.back()->node, &tree);  // key 30, not at the root
    EXPECT_GT(tree.splayloops, loops);
}

TEST(SplayTreeInit, StartsEmptyWithoutName) {
    SP_TREE_HEAD t;
    // Filling the header with non-zero bytes first exposes a field that SPinit fails to set.
    std::memset(&t, 0x7F, sizeof t);
    EXPECT_EQ(SPinit(&t, cmp), &t);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.compare, cmp);
    EXPECT_EQ(t.name, nullptr);
    EXPECT_EQ(t.lookups + t.lkpcmps + t.enqs + t.enqcmps + t.splays + t.splayloops + t.prevnexts, 0);
    EXPECT_EQ(SPfhead(&t), nullptr);
}

}  // namespace
