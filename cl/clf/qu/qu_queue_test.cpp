// Queues: the absolute form against a std::deque model, and the relative
// form inside a region entered in the attached-segment table, checked by
// walking the offsets both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "cl/clf/me_unix/meint.h"
#include "cl/clf/qu/quint.h"
#include "cl/hdr/me.h"
#include "cl/hdr/qu.h"

namespace {

// The link has to stay the first member: the walks cast a QU_LINK pointer straight back to the
// Item that holds it.
struct Item {
    QU_LINK q;
    int id;
};

std::vector<int> forward(QU_LINK* head) {
    std::vector<int> ids;
    for (QU_LINK* p = head->next; p != head; p = p->next) ids.push_back(reinterpret_cast<Item*>(p)->id);
    return ids;
}

// Follows prev from the tail but inserts each id at the front, so the result is in head-to-tail
// order and compares directly with forward().
std::vector<int> backward(QU_LINK* head) {
    std::vector<int> ids;
    for (QU_LINK* p = head->prev; p != head; p = p->prev) ids.insert(ids.begin(), reinterpret_cast<Item*>(p)->id);
    return ids;
}

TEST(Queue, EmptyQueueYieldsNull) {
    QU_LINK head;
    QUinit(&head);
    // With nothing queued head.next is the head itself, and its next pointing to itself is what
    // makes QUremove return null.
    EXPECT_EQ(QUremove(head.next), nullptr);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
}

TEST(Queue, InsertAndRemoveAgreeWithModel) {
    std::mt19937 rng(11);
    QU_LINK head;
    QUinit(&head);
    std::vector<Item> items(64);
    std::deque<int> model;
    // QUremove leaves the record's own links as they were, so membership is tracked here;
    // inserting a record twice would corrupt the ring.
    std::vector<bool> queued(items.size());
    for (int step = 0; step < 3000; step++) {
        int i = rng() % items.size();
        items[i].id = i;
        if (!queued[i]) {
            // Inserting after the head makes the record first; inserting after head.prev, the
            // current tail, makes it last.
            if (rng() & 1) { QUinsert(&items[i].q, &head); model.push_front(i); }
            else { QUinsert(&items[i].q, head.prev); model.push_back(i); }
            queued[i] = true;
        } else if (rng() & 1) {
            ASSERT_EQ(QUremove(&items[i].q), &items[i].q);
            model.erase(std::find(model.begin(), model.end(), i));
            queued[i] = false;
        } else {
            // Item i is still queued on this path, so head.next is a real record and the result
            // can't be null.
            QU_LINK* first = QUremove(head.next);
            ASSERT_EQ(reinterpret_cast<Item*>(first)->id, model.front());
            queued[model.front()] = false;
            model.pop_front();
        }
        std::vector<int> expect(model.begin(), model.end());
        ASSERT_EQ(forward(&head), expect);
        // The backward walk is needed too, since a wrong prev link wouldn't show in the forward
        // one.
        ASSERT_EQ(backward(&head), expect);
    }
}

TEST(Queue, InsertAfterRecordPlacesBetween) {
    QU_LINK head;
    QUinit(&head);
    Item a{{}, 1}, b{{}, 2}, c{{}, 3};
    QUinsert(&a.q, &head);
    // The order goes from a to a, c, and then b after a gives a, b, c.
    QUinsert(&c.q, &a.q);
    EXPECT_EQ(QUinsert(&b.q, &a.q), &b.q);
    EXPECT_EQ(forward(&head), (std::vector<int>{1, 2, 3}));
}

// Relative queue: records live in a page-aligned region that is entered in
// the attached-segment table, as an attached segment would be.
struct RItem {
    QUR_LINK q;
    int id;
};

class RelativeQueue : public ::testing::Test {
protected:
    alignas(8192) static inline char region[2 * 8192];
    static constexpr i4 kShmid = 4711;
    // The head occupies offset 0 and the records start at 64, so no record can have offset 0,
    // which marks an empty queue.
    QUR_HEAD* head = reinterpret_cast<QUR_HEAD*>(region);
    RItem* items = reinterpret_cast<RItem*>(region + 64);

    void SetUp() override {
        // The region is static and keeps its bytes between tests, so the head is reset each time
        // once the region is entered.
        ASSERT_GE(ME_shm_enter(kShmid, "QZB.test", region, 2), 0);
        QUr_init(head);
    }
    void TearDown() override { ME_shm_forget(kShmid); }

    std::vector<int> walk_forward() {
        std::vector<int> ids;
        if (head->first == 0) return ids;
        auto* r = reinterpret_cast<RItem*>(region + head->first);
        for (;;) {
            ids.push_back(r->id);
            if (r->q.next == 0) break;
            r = reinterpret_cast<RItem*>(reinterpret_cast<char*>(r) + r->q.next);
        }
        // The forward walk must end on the record that head->last names. An empty queue returns
        // earlier and skips this check.
        EXPECT_EQ(reinterpret_cast<char*>(r) - region, head->last);
        return ids;
    }
    std::vector<int> walk_backward() {
        std::vector<int> ids;
        if (head->last == 0) return ids;
        auto* r = reinterpret_cast<RItem*>(region + head->last);
        for (;;) {
            ids.insert(ids.begin(), r->id);
            if (r->q.prev == 0) break;
            r = reinterpret_cast<RItem*>(reinterpret_cast<char*>(r) + r->q.prev);
        }
        return ids;
    }
};

TEST_F(RelativeQueue, SegmentBaseIsFoundByAddress) {
    EXPECT_EQ(MEget_seg(&items[3]), region);
    EXPECT_EQ(MEget_seg(region + 2 * 8192), nullptr);  // just past the end
}

TEST_F(RelativeQueue, InsertAndRemoveAgreeWithModel) {
    std::mt19937 rng(12);
    std::deque<int> model;
    std::vector<bool> queued(32);
    for (int step = 0; step < 2000; step++) {
        int i = rng() % queued.size();
        items[i].id = i;
        if (!queued[i]) {
            ASSERT_EQ(QUr_insert(&items[i].q, head), &items[i].q);
            model.push_front(i);
            queued[i] = true;
        } else {
            // Null here means the queue has just become empty, not that removal failed; the
            // absolute form returns the record even then.
            QUR_LINK* r = QUr_remove(&items[i].q, head);
            model.erase(std::find(model.begin(), model.end(), i));
            queued[i] = false;
            if (model.empty()) {
                ASSERT_EQ(r, nullptr);
                ASSERT_EQ(head->first, 0);
                ASSERT_EQ(head->last, 0);
            } else {
                ASSERT_EQ(r, &items[i].q);
            }
        }
        std::vector<int> expect(model.begin(), model.end());
        ASSERT_EQ(walk_forward(), expect);
        ASSERT_EQ(walk_backward(), expect);
    }
}

TEST_F(RelativeQueue, LinksAreDistancesNotAddresses) {
    // Each link is the signed distance to the neighbour, 0 at either end.
    QUr_insert(&items[0].q, head);
    // Insertion is always at the front, so items[1] now precedes items[0] although it lies higher
    // in memory. Its next is therefore negative: with a 24-byte RItem it is -24, and
    // items[0].q.prev is 24.
    QUr_insert(&items[1].q, head);
    items[0].id = 0;
    items[1].id = 1;
    EXPECT_EQ(items[1].q.next, reinterpret_cast<char*>(&items[0]) - reinterpret_cast<char*>(&items[1]));
    EXPECT_EQ(items[0].q.prev, -items[1].q.next);
    EXPECT_EQ(items[1].q.prev, 0);
    EXPECT_EQ(items[0].q.next, 0);
    EXPECT_EQ(walk_forward(), (std::vector<int>{1, 0}));
}

}  // namespace
