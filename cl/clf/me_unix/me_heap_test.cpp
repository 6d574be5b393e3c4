// The heap in its system mode: block sizes and headers, clearing, the
// statuses of bad requests and releases, freeing by tag, the byte counters,
// and QZMEmove. Every test writes the whole usable area of its blocks, so a
// block shorter than its header claims is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/me.h"

namespace {

const ME_BLOCK_HEADER* header(void* p) {
    return reinterpret_cast<const ME_BLOCK_HEADER*>(static_cast<char*>(p) - ME_HEADER_SIZE);
}

struct Counters {
    u_i8 user, actual;
    static Counters now() {
        Counters c;
        MEactual(&c.user, &c.actual);
        return c;
    }
};

// Must run before anything of this process allocates (first in the file;
// CTest runs each test in a process of its own).
TEST(Heap, ReleaseBeforeSetupIsRefused) {
    char fake[128] = {};
    EXPECT_EQ(MEfree(fake + 64), ME_NOT_INITIALIZED);
    EXPECT_EQ(QZMEtfree(100), ME_NOT_INITIALIZED);
}

TEST(Heap, BlockSizeIsRequestPlusHeaderRoundedTo64) {
    struct Case { u_i8 size, total; };
    const Case cases[] = {{1, 128}, {63, 128}, {64, 128}, {65, 192}, {128, 192}, {129, 256}, {4000, 4096}};
    for (const Case& c : cases) {
        STATUS s = 99;
        char* p = static_cast<char*>(QZMEreqmem(0, c.size, 0, &s));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(s, OK);
        EXPECT_EQ(header(p)->total, c.total) << c.size;
        EXPECT_EQ(header(p)->requested, c.size);
        EXPECT_EQ(header(p)->tag, 0);
        std::memset(p, 0xA5, c.total - ME_HEADER_SIZE);  // all of it is the caller's
        EXPECT_EQ(MEfree(p), OK);
    }
}

TEST(Heap, ZeroClearsTheWholeUsableArea) {
    // Dirty some heap first so a fresh block is unlikely to be zero by luck.
    for (int i = 0; i < 8; i++) {
        char* d = static_cast<char*>(QZMEreqmem(0, 1, 0, nullptr));
        std::memset(d, 0xEE, 64);
        MEfree(d);
    }
    char* p = static_cast<char*>(QZMEreqmem(0, 1, 1, nullptr));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], 0) << i;
    MEfree(p);
}

TEST(Heap, BadRequestsYieldNullAndStatus) {
    Counters before = Counters::now();
    STATUS s = OK;
    EXPECT_EQ(QZMEreqmem(0, 0, 0, &s), nullptr);
    EXPECT_EQ(s, ME_ZERO_ALLOC);
    EXPECT_EQ(QZMEreqmem(0, 0, 0, nullptr), nullptr);
    // A length whose rounding would wrap around to a tiny block.
    EXPECT_EQ(QZMEreqmem(0, UINT64_MAX - 100, 0, &s), nullptr);
    EXPECT_EQ(s, ME_OUT_OF_MEMORY);
    EXPECT_EQ(QZMEreqmem(7, UINT64_MAX, 0, &s), nullptr);
    EXPECT_EQ(s, ME_OUT_OF_MEMORY);
    EXPECT_EQ(QZMEtfree(7), ME_NO_SUCH_TAG);  // the failed request left no record
    Counters after = Counters::now();
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(after.actual, before.actual);
}

TEST(Heap, FreeStatuses) {
    MEfree(QZMEreqmem(0, 1, 0, nullptr));  // set the allocator up
    EXPECT_EQ(MEfree(nullptr), ME_FREE_NULL);
    EXPECT_EQ(QZMEtfree(0), ME_BAD_TAG);
    EXPECT_EQ(QZMEtfree(4321), ME_NO_SUCH_TAG);
}

TEST(Heap, CountersFollowBlocks) {
    // A first tagged block fills the tag-record pool; keep that out of the
    // figures below.
    QZMEreqmem(300, 1, 0, nullptr);
    QZMEtfree(300);
    Counters c0 = Counters::now();
    void* a = QZMEreqmem(0, 10, 0, nullptr);
    void* b = QZMEreqmem(300, 100, 0, nullptr);
    Counters c1 = Counters::now();
    EXPECT_EQ(c1.user - c0.user, 110u);
    EXPECT_EQ(c1.actual - c0.actual, 128u + 192u);
    MEfree(a);
    Counters c2 = Counters::now();
    EXPECT_EQ(c2.user - c0.user, 100u);
    EXPECT_EQ(QZMEtfree(300), OK);
    Counters c3 = Counters::now();
    EXPECT_EQ(c3.user, c0.user);
    EXPECT_EQ(c3.actual, c0.actual);
    (void)b;
}

TEST(Heap, FreeingATagReleasesItsBlocksOnly) {
    // Tags 301 and 557 share a hash chain (557 = 301 + 256).
    std::vector<char*> t1, t2, untagged;
    for (int i = 0; i < 20; i++) {
        t1.push_back(static_cast<char*>(QZMEreqmem(301, 50 + i, 0, nullptr)));
        t2.push_back(static_cast<char*>(QZMEreqmem(557, 50 + i, 0, nullptr)));
        untagged.push_back(static_cast<char*>(QZMEreqmem(0, 50 + i, 0, nullptr)));
    }
    for (char* p : t2) std::memset(p, 0x22, 50);
    // A block freed on its own is not touched again by the tag's release
    // (the sanitizer would report a double free).
    EXPECT_EQ(MEfree(t1[5]), OK);
    EXPECT_EQ(header(t1[6])->tag, 301);
    EXPECT_EQ(QZMEtfree(301), OK);
    EXPECT_EQ(QZMEtfree(301), ME_NO_SUCH_TAG);
    for (char* p : t2)
        for (int i = 0; i < 50; i++) ASSERT_EQ(p[i], 0x22);  // still ours
    EXPECT_EQ(QZMEtfree(557), OK);
    for (char* p : untagged) EXPECT_EQ(MEfree(p), OK);
    // The tag can be used again after its release.
    void* again = QZMEreqmem(301, 8, 0, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QZMEtfree(301), OK);
}

TEST(Heap, ManyTagsAtOnceRefillTheRecordPool) {
    Counters c0 = Counters::now();
    for (u_i2 t = 1000; t < 1200; t++)
        ASSERT_NE(QZMEreqmem(t, 16, 0, nullptr), nullptr);
    for (u_i2 t = 1000; t < 1200; t++)
        ASSERT_EQ(QZMEtfree(t), OK) << t;
    Counters c1 = Counters::now();
    // Only the record pool grows, by 4000-byte chunks of 50 records, and it
    // is never returned...
    EXPECT_EQ((c1.user - c0.user) % 4000, 0u);
    EXPECT_LE(c1.user - c0.user, 4 * 4000u);
    // ...but reused: the same tags again need no new records.
    for (u_i2 t = 1000; t < 1200; t++)
        ASSERT_NE(QZMEreqmem(t, 16, 0, nullptr), nullptr);
    for (u_i2 t = 1000; t < 1200; t++)
        ASSERT_EQ(QZMEtfree(t), OK) << t;
    Counters c2 = Counters::now();
    EXPECT_EQ(c2.user, c1.user);
    EXPECT_EQ(c2.actual, c1.actual);
}

TEST(Heap, ThreadsAllocateAndFreeConcurrently) {
    Counters c0 = Counters::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            u_i2 tag = static_cast<u_i2>(2000 + t);
            std::vector<char*> mine;
            for (int i = 0; i < 2000; i++) {
                char* p = static_cast<char*>(QZMEreqmem(i % 3 ? 0 : tag, 1 + i % 300, 0, nullptr));
                ASSERT_NE(p, nullptr);
                p[0] = static_cast<char>(t);
                if (i % 3) mine.push_back(p);
                if (mine.size() > 50) {
                    ASSERT_EQ(mine.front()[0], static_cast<char>(t));
                    ASSERT_EQ(MEfree(mine.front()), OK);
                    mine.erase(mine.begin());
                }
            }
            for (char* p : mine) ASSERT_EQ(MEfree(p), OK);
            ASSERT_EQ(QZMEtfree(tag), OK);
        });
    }
    for (auto& th : threads) th.join();
    Counters c1 = Counters::now();
    // Everything went back but, perhaps, one new chunk of the record pool.
    EXPECT_TRUE(c1.user - c0.user == 0 || c1.user - c0.user == 4000) << c1.user - c0.user;
    EXPECT_TRUE(c1.actual - c0.actual == 0 || c1.actual - c0.actual == 4096) << c1.actual - c0.actual;
}

TEST(Heap, MoveCopiesAndPads) {
    struct Case { u_i2 slen, tlen; const char* expect; };
    const Case cases[] = {
        {3, 5, "abc__"},
        {5, 3, "abc"},
        {4, 4, "abcd"},
        {0, 3, "___"},
        {3, 0, ""},
    };
    for (const Case& c : cases) {
        char target[8];
        std::memset(target, '#', sizeof target);
        QZMEmove(c.slen, "abcdefg", '_', c.tlen, target);
        EXPECT_EQ(std::string(target, c.tlen), c.expect);
        EXPECT_EQ(target[c.tlen], '#');  // nothing beyond the target length
    }
}

}  // namespace
