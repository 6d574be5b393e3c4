// The steady clock and the one clamp of a wait's rest that every timed
// wait takes its time-out from.

#include <gtest/gtest.h>

#include <cstdint>

#include "cl/hdr/tm.h"

namespace {

// What is left of a wait: nothing once its deadline has passed, the
// milliseconds to it, at most what a 32-bit time-out holds, for any pair
// of clock values (far apart ones too, whose difference overflows 64 bits
// when taken signed).
TEST(TmClock, AWaitsRestIsClampedToItsTimeOut) {
    constexpr i8 kMax = INT64_MAX;
    constexpr i8 kMin = INT64_MIN;
    struct Case {
        i8 deadline;
        i8 now;
        i4 left;
    };
    const Case cases[] = {
        {1000, 1000, 0},
        {999, 1000, 0},
        {kMin, kMax, 0},
        {1001, 1000, 1},
        {1000 + 3000, 1000, 3000},
        {i8{INT32_MAX} + 5, 5, INT32_MAX},
        {i8{INT32_MAX} + 6, 5, INT32_MAX},
        {i8{INT32_MAX} + 4, 5, INT32_MAX - 1},
        {kMax, 0, INT32_MAX},
        {kMax, -1, INT32_MAX},
        {kMax, kMin, INT32_MAX},
        {-5, -3005, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deadline) + " at " + std::to_string(c.now));
        EXPECT_EQ(TMms_left(c.deadline, c.now), c.left);
    }
    // Generated pairs: the rest is the difference wherever it fits.
    u_i8 x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 10000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const i8 now = static_cast<i8>(x >> 2);
        const i8 span = static_cast<i8>(x % (i8{INT32_MAX} * 2)) - INT32_MAX;
        const i4 want = span <= 0 ? 0 : span > INT32_MAX ? INT32_MAX : static_cast<i4>(span);
        ASSERT_EQ(TMms_left(now + span, now), want) << now << " + " << span;
    }
}

// The clock never goes back, and a deadline set from it is met by the
// rest it gives.
TEST(TmClock, SteadyClockNeverGoesBack) {
    i8 last = TMsteady_ms();
    for (int i = 0; i < 100000; ++i) {
        const i8 now = TMsteady_ms();
        ASSERT_GE(now, last);
        last = now;
    }
    const i8 deadline = TMsteady_ms() + 60000;
    const i4 left = TMms_until(deadline);
    EXPECT_LE(left, 60000);
    EXPECT_GT(left, 0);
    EXPECT_EQ(TMms_until(TMsteady_ms() - 1), 0);
}

}  // namespace
