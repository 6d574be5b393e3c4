// The heap in a page mode: blocks carved first-fit from 8 KB pages, freed
// blocks merged with free neighbours, the double-free check that only this
// mode can make, and a random mix of requests checked against a model for
// overlaps and for the byte counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "cl/hdr/me.h"

namespace {

// The mode is fixed before the first allocation of the process.
const bool page_mode_set = (MEadvice = 1, true);

char* alloc(u_i8 size, u_i2 tag = 0) {
    STATUS s = 99;
    char* p = static_cast<char*>(QZMEreqmem(tag, size, 0, &s));
    EXPECT_EQ(s, OK);
    return p;
}

u_i8 total_of(char* p) {
    return reinterpret_cast<ME_BLOCK_HEADER*>(p - ME_HEADER_SIZE)->total;
}

TEST(PageMode, ConsecutiveRequestsAreCarvedSideBySide) {
    ASSERT_TRUE(page_mode_set);
    char* a = alloc(1);
    char* b = alloc(1);
    char* c = alloc(100);
    EXPECT_EQ(b - a, 128);
    EXPECT_EQ(c - b, 128);
    EXPECT_EQ(total_of(c), 192u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a - ME_HEADER_SIZE) % 64, 0u);
    MEfree(a);
    MEfree(b);
    MEfree(c);
}

TEST(PageMode, FreedNeighboursMergeAndAreReusedFirstFit) {
    char* a = alloc(64);   // 128 bytes
    char* b = alloc(64);
    char* c = alloc(64);
    char* guard = alloc(64);  // keeps c from merging with the space after it
    ASSERT_EQ(b - a, 128);
    ASSERT_EQ(c - b, 128);
    ASSERT_EQ(MEfree(a), OK);
    ASSERT_EQ(MEfree(c), OK);
    // A lone freed block is the first fit for a request of its size.
    char* again = alloc(64);
    EXPECT_EQ(again, a);
    ASSERT_EQ(MEfree(again), OK);
    ASSERT_EQ(MEfree(b), OK);
    // a, b and c are now one free block of 384 bytes, the lowest that fits.
    char* big = alloc(384 - 127);
    EXPECT_EQ(big, a);
    EXPECT_EQ(total_of(big), 384u);
    MEfree(big);
    MEfree(guard);
}

TEST(PageMode, AFreeBlockTooSmallToSplitIsTakenWhole) {
    char* a = alloc(64);                 // 128
    char* b = alloc(64);                 // 128
    char* guard = alloc(64);
    MEfree(a);
    MEfree(b);                           // a+b: 256 free
    char* p = alloc(100);                // needs 192; the rest, 64, is too small
    EXPECT_EQ(p, a);
    EXPECT_EQ(total_of(p), 256u);
    std::memset(p, 1, 256 - 64);
    u_i8 user, actual;
    MEactual(&user, &actual);
    MEfree(p);
    u_i8 user2, actual2;
    MEactual(&user2, &actual2);
    EXPECT_EQ(actual - actual2, 256u);
    EXPECT_EQ(user - user2, 100u);
    MEfree(guard);
}

TEST(PageMode, DoubleFreeIsRefused) {
    char* a = alloc(10);
    char* guard = alloc(10);
    ASSERT_EQ(MEfree(a), OK);
    EXPECT_EQ(MEfree(a), ME_NOT_ALLOCATED);
    u_i2 tag = 900;
    char* t = alloc(10, tag);
    ASSERT_EQ(MEfree(t), OK);
    EXPECT_EQ(MEfree(t), ME_NOT_ALLOCATED);
    EXPECT_EQ(QZMEtfree(tag), OK);  // the record stays until the tag is freed
    MEfree(guard);
}

TEST(PageMode, LargeRequestGetsPagesOfItsOwn) {
    char* big = alloc(100000);
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x33, total_of(big) - ME_HEADER_SIZE);
    char* zeroed = static_cast<char*>(QZMEreqmem(0, 30000, 1, nullptr));
    ASSERT_NE(zeroed, nullptr);
    for (u_i8 i = 0; i < total_of(zeroed) - ME_HEADER_SIZE; i++) ASSERT_EQ(zeroed[i], 0);
    MEfree(big);
    MEfree(zeroed);
}

TEST(PageMode, RandomRequestsNeverOverlapAndCountersAgree) {
    std::mt19937 rng(21);
    struct Live { u_i8 size; u_i2 tag; char fill; };
    std::map<char*, Live> live;
    // Fill the tag-record pool first, so the counters below hold only the
    // blocks of this test.
    QZMEreqmem(700, 1, 0, nullptr);
    QZMEreqmem(701, 1, 0, nullptr);
    QZMEtfree(700);
    QZMEtfree(701);
    u_i8 base_user, base_actual;
    MEactual(&base_user, &base_actual);
    u_i8 model_user = 0;
    const u_i2 tags[] = {0, 0, 0, 700, 701};
    for (int step = 0; step < 5000; step++) {
        int op = rng() % 10;
        if (op < 6 || live.empty()) {
            u_i8 size = 1 + rng() % (rng() % 8 ? 400 : 20000);
            u_i2 tag = tags[rng() % 5];
            char* p = alloc(size, tag);
            ASSERT_NE(p, nullptr);
            char fill = static_cast<char>(rng());
            std::memset(p, fill, size);
            // No live block may overlap the new one.
            auto next = live.lower_bound(p);
            if (next != live.end()) { ASSERT_LE(p + size, next->first - ME_HEADER_SIZE); }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second.size, p - ME_HEADER_SIZE);
            }
            live[p] = {size, tag, fill};
            model_user += size;
        } else if (op < 9) {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            for (u_i8 i = 0; i < it->second.size; i++)
                ASSERT_EQ(it->first[i], it->second.fill) << "block overwritten";
            ASSERT_EQ(MEfree(it->first), OK);
            model_user -= it->second.size;
            live.erase(it);
        } else {
            u_i2 tag = tags[3 + rng() % 2];
            QZMEtfree(tag);  // ME_NO_SUCH_TAG when nothing is under it yet
            for (auto it = live.begin(); it != live.end();) {
                if (it->second.tag == tag) {
                    model_user -= it->second.size;
                    it = live.erase(it);
                } else {
                    ++it;
                }
            }
        }
        u_i8 user, actual;
        MEactual(&user, &actual);
        ASSERT_EQ(user - base_user, model_user) << "step " << step;
    }
    for (auto& [p, l] : live)
        for (u_i8 i = 0; i < l.size; i++) ASSERT_EQ(p[i], l.fill);
}

}  // namespace
