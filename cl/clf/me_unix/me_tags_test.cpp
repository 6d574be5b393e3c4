// The tag dispenser. Its numbers are process-wide, so one test walks the
// whole life of the dispenser in order: fresh numbers from 100, freed
// numbers first (most recent first), the range check, and exhaustion.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "cl/hdr/me.h"

namespace {

TEST(TagDispenser, WholeLife) {
    EXPECT_EQ(QZMEgettag(), 100);
    EXPECT_EQ(QZMEgettag(), 101);
    EXPECT_EQ(QZMEfreetag(100), OK);
    EXPECT_EQ(QZMEgettag(), 100);

    // Freed numbers come back most recent first.
    EXPECT_EQ(QZMEgettag(), 102);
    EXPECT_EQ(QZMEfreetag(101), OK);
    EXPECT_EQ(QZMEfreetag(102), OK);
    EXPECT_EQ(QZMEgettag(), 102);
    EXPECT_EQ(QZMEgettag(), 101);
    EXPECT_EQ(QZMEgettag(), 103);

    // Range of what may be returned.
    EXPECT_EQ(QZMEfreetag(99), ME_BAD_TAG);
    EXPECT_EQ(QZMEfreetag(0), ME_BAD_TAG);
    EXPECT_EQ(QZMEfreetag(32768), ME_BAD_TAG);
    EXPECT_EQ(QZMEfreetag(32767), OK);
    EXPECT_EQ(QZMEgettag(), 32767);

    // A tag already free is refused: two owners would share it.
    EXPECT_EQ(QZMEfreetag(103), OK);
    EXPECT_EQ(QZMEfreetag(103), ME_BAD_TAG);
    EXPECT_EQ(QZMEgettag(), 103);
    EXPECT_NE(QZMEgettag(), 103);
    EXPECT_EQ(QZMEfreetag(103), OK);  // taken again, so it may be freed again
    EXPECT_EQ(QZMEgettag(), 103);

    // More than one node pool's worth of freed numbers (50 per pool).
    std::vector<u_i2> taken;
    for (int i = 0; i < 120; i++) taken.push_back(QZMEgettag());
    for (u_i2 t : taken) ASSERT_EQ(QZMEfreetag(t), OK);
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) ASSERT_EQ(QZMEgettag(), *it);

    // Exhaustion: fresh numbers end at 0x7FFE; then 0 until one is freed.
    u_i2 last = 0, t;
    std::set<u_i2> seen;
    while ((t = QZMEgettag()) != 0) {
        ASSERT_TRUE(seen.insert(t).second) << "tag handed out twice: " << t;
        ASSERT_GE(t, 100);
        last = t;
    }
    EXPECT_EQ(last, 0x7FFE);
    EXPECT_EQ(QZMEgettag(), 0);
    EXPECT_EQ(QZMEfreetag(5000), OK);
    EXPECT_EQ(QZMEgettag(), 5000);
    EXPECT_EQ(QZMEgettag(), 0);
}

TEST(TagDispenser, ThreadsNeverShareATag) {
    // Runs after WholeLife in the same process, or alone: free a batch of
    // numbers first so that some are available either way.
    for (u_i2 t = 20000; t < 20400; t++) ASSERT_EQ(QZMEfreetag(t), OK);
    std::vector<std::vector<u_i2>> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 100; k++) got[i].push_back(QZMEgettag());
        });
    for (auto& th : threads) th.join();
    std::set<u_i2> all;
    for (auto& v : got)
        for (u_i2 t : v) {
            ASSERT_NE(t, 0);
            ASSERT_TRUE(all.insert(t).second) << t;
        }
}

}  // namespace
