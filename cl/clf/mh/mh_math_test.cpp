// Math facility: checked integers, checked library calls, rounding and
// truncation to decimal places, and the random generators.

#include <csetjmp>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "cl/hdr/ex.h"
#include "cl/hdr/mh.h"

namespace {

// Exceptions reach the tests through these two variables: run clears them, continue_handler fills
// them while the call under test is still executing, and run then hands the code back. Because the
// handler answers continue, a checked function carries on after EXsignal and still returns a
// value, so a test can check both the exception and the fallback result.
STATUS raised = 0;
int raise_count = 0;
STATUS continue_handler(EX_SIGNAL_INFO* info) {
    // Left unrecorded, so that an unwind pass cannot overwrite the code of the exception that
    // caused it.
    if (info->exarg_num == EX_UNWIND) return EX_RESIGNAL;
    raised = info->exarg_num;
    ++raise_count;
    EXPECT_EQ(info->exarg_count, 0);
    return EX_CONTINUE;
}

// Runs f under a frame that answers continue; the exception raised (0 when
// none) goes to *ex.
template <typename F>
auto run(F f, STATUS* ex) {
    // Cleared before each call; otherwise a call that raises nothing would report the code of the
    // previous one.
    raised = 0;
    raise_count = 0;
    EX_HANDLER_FRAME frame;
    EXsetup(continue_handler, &frame);
    if (setjmp(frame.ex_jmpbuf)) {
        ADD_FAILURE() << "unexpected unwind";
    }
    auto r = f();
    // The frame is a local of this function, so it has to come off the handler stack before the
    // return.
    EXdelete();
    *ex = raised;
    return r;
}

// Tells 0.0 from -0.0, which == treats as equal.
bool same_bits(f8 a, f8 b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(MhInteger, OverflowRaisesAndWraps) {
    STATUS ex;
    EXPECT_EQ(run([] { return MHi4add(2147483647, 1); }, &ex), INT32_MIN);
    EXPECT_EQ(ex, EX_INT_OVERFLOW);
    run([] { return MHi4sub(0, INT32_MIN); }, &ex);
    EXPECT_EQ(ex, EX_INT_OVERFLOW);
    // The product is 2^31, one above the largest i4. Its negative, tried next, is exactly
    // INT32_MIN and must pass without an exception.
    run([] { return MHi4mul(65536, 32768); }, &ex);
    EXPECT_EQ(ex, EX_INT_OVERFLOW);
    EXPECT_EQ(run([] { return MHi4mul(-65536, 32768); }, &ex), INT32_MIN);
    EXPECT_EQ(ex, 0u);
    run([] { return MHi8mul(i8{1} << 62, 2); }, &ex);
    EXPECT_EQ(ex, EX_INT_OVERFLOW);
    run([] { return MHi8add(INT64_MAX, 1); }, &ex);
    EXPECT_EQ(ex, EX_INT_OVERFLOW);
    EXPECT_EQ(run([] { return MHi8sub(-5, 7); }, &ex), -12);
    EXPECT_EQ(ex, 0u);
}

TEST(MhInteger, Division) {
    STATUS ex;
    EXPECT_EQ(run([] { return MHi8div(7, 0); }, &ex), 0);
    EXPECT_EQ(ex, EX_INT_DIVIDE);
    // Division truncates toward zero: -3.5 gives -3, not -4.
    EXPECT_EQ(run([] { return MHi4div(-7, 2); }, &ex), -3);
    EXPECT_EQ(ex, 0u);
    // The most negative value over -1 is an overflow, not a process-ending trap.
    EXPECT_EQ(run([] { return MHi4div(INT32_MIN, -1); }, &ex), INT32_MIN);
    EXPECT_EQ(ex, EX_INT_OVERFLOW);
    EXPECT_EQ(run([] { return MHi8div(INT64_MIN, -1); }, &ex), INT64_MIN);
    EXPECT_EQ(ex, EX_INT_OVERFLOW);
}

// mh_errno_raise maps ERANGE to EX_FLT_OVERFLOW whatever its direction, so the underflow of
// MHexp(-1000) is expected as an overflow too. After an errno error the functions return 0.0.
TEST(MhFunctions, ErrorsBecomeExceptions) {
    struct Case {
        f8 (*f)();
        STATUS ex;
        f8 result;
    } cases[] = {
        {[] { return MHexp(1000); }, EX_FLT_OVERFLOW, 0.0},
        {[] { return MHexp(-1000); }, EX_FLT_OVERFLOW, 0.0},
        {[] { return MHln(0); }, MH_DOMAIN_ERR, 0.0},
        {[] { return MHln(-1); }, MH_DOMAIN_ERR, 0.0},
        {[] { return MHsqrt(-1); }, MH_DOMAIN_ERR, 0.0},
        {[] { return MHasin(2); }, MH_DOMAIN_ERR, 0.0},
        {[] { return MHacos(-2); }, MH_DOMAIN_ERR, 0.0},
        {[] { return MHpow(-8, 0.5); }, MH_DOMAIN_ERR, 0.0},
        {[] { return MHpow(10, 400); }, EX_FLT_OVERFLOW, 0.0},
        {[] { return MHipow(10, 400); }, EX_FLT_OVERFLOW, 0.0},
        {[] { return MHsqrt(16); }, 0, 4.0},
        {[] { return MHln(1); }, 0, 0.0},
        {[] { return MHipow(2, -2); }, 0, 0.25},
        {[] { return MHpow(2, -3); }, 0, 0.125},
        {[] { return MHatan2(1, 1); }, 0, std::atan2(1.0, 1.0)},
    };
    for (const auto& c : cases) {
        STATUS ex;
        f8 r = run(c.f, &ex);
        EXPECT_EQ(ex, c.ex) << c.result;
        EXPECT_TRUE(same_bits(r, c.result)) << r;
    }
}

// Take 0.125 at 2 places: it scales to 12.5, rounding adds half a unit to reach 13 and gives 0.13,
// while truncation keeps 12 and gives 0.12. For 0.006 the decimal exponent is -2, equal to
// -places: truncation stops there with 0.0, but rounding goes on, scales to 0.6 and returns 0.01.
// The 400-place row raises nothing because 1.5 is returned unchanged before the limit of 307 is
// tested.
TEST(MhRound, Cases) {
    struct Case {
        f8 x;
        int places;
        f8 rounded, truncated;
    } cases[] = {
        {2.5, 0, 3.0, 2.0},
        {-2.5, 0, -3.0, -2.0},
        {1234.5678, -2, 1200.0, 1200.0},
        {1250.0, -2, 1300.0, 1200.0},
        {0.125, 2, 0.13, 0.12},
        {0.0006, 2, 0.0, 0.0},
        {0.006, 2, 0.01, 0.0},
        {0.05, 2, 0.05, 0.05},
        {-1.99, 0, -2.0, -1.0},
        {0.5, 2, 0.5, 0.5},
        {0.25, 2, 0.25, 0.25},
        {1.5, 400, 1.5, 1.5},
        {0.4, 0, 0.0, 0.0},
        {-0.7, 0, -1.0, -0.0},
        // Negative places on ordinary values do not raise overflow.
        {1e15, -2, 1e15, 1e15},
        {123456789012.0, -3, 123456789000.0, 123456789000.0},
        {-3e12 - 51, -2, -3e12 - 100, -3e12},
    };
    for (const auto& c : cases) {
        STATUS ex;
        f8 r = run([&] { return MHround(c.x, c.places); }, &ex);
        EXPECT_EQ(ex, 0u) << c.x << " " << c.places;
        EXPECT_EQ(r, c.rounded) << c.x << " " << c.places;
        f8 t = run([&] { return MHtrunc(c.x, c.places); }, &ex);
        EXPECT_EQ(ex, 0u) << c.x << " " << c.places;
        // Compared by value: MHtrunc returns +0.0 for -0.7, which equals the -0.0 in its row.
        EXPECT_EQ(t, c.truncated) << c.x << " " << c.places;
    }
    // A value that already has the places kept comes back as itself.
    STATUS ex;
    // 0.5 scales to 50, which has no fraction bits, so MHround returns x itself instead of
    // dividing back.
    EXPECT_TRUE(same_bits(run([] { return MHround(0.5, 2); }, &ex), 0.5));
}

TEST(MhRound, MoreThan307PlacesRaises) {
    STATUS ex;
    // The decimal exponent of 1e-290 is -289, and -289 - 23 = -312 is not above -310, so neither
    // early return applies and the 307 limit is reached.
    EXPECT_EQ(run([] { return MHround(1e-290, 310); }, &ex), 0.0);
    EXPECT_EQ(ex, EX_FLT_OVERFLOW);
    EXPECT_EQ(run([] { return MHtrunc(1e-290, 310); }, &ex), 0.0);
    EXPECT_EQ(ex, EX_FLT_OVERFLOW);
    EXPECT_EQ(run([] { return MHround(1.7e308, -1); }, &ex), 1.7e308);
    EXPECT_EQ(ex, 0u);
}

TEST(MhRound, PowersOfTenTableIsExact) {
    for (int i = 0; i < 308; ++i) {
        char lit[16];
        snprintf(lit, sizeof lit, "1e%d", i);
        ASSERT_EQ(MHpowerTenTab[i], strtod(lit, nullptr)) << i;
    }
}

TEST(MhRandom, Generators) {
    MHsrand2(1);
    // The state becomes 1 * 1103515245 + 12345 = 1103527590, and shifting it right by 7 gives
    // 8621309.
    EXPECT_EQ(MHrand2(), 8621309u);
    for (int i = 0; i < 1000; ++i) EXPECT_LT(MHrand2(), 1u << 24);
    QZFPsrand(12345);
    f8 first = QZFPrand();
    QZFPsrand(12345);
    EXPECT_EQ(QZFPrand(), first);
    for (int i = 0; i < 1000; ++i) {
        f8 r = QZFPrand();
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
    }
    MHsrand(3);
    for (int i = 0; i < 1000; ++i) {
        f8 r = MHrand();
        EXPECT_GE(r, 0.0);
        // The largest result is 32766 / 32767, so 1.0 is not reached.
        EXPECT_LT(r, 1.0);
    }
}

TEST(MhRandom, SessionSeedReplacesTheProcessSeed) {
    static i4 session_seed = 0;
    // The seed is static so that the lambda needs no capture and converts to a plain function
    // pointer.
    FP_set_callback([] { return &session_seed; });
    // The seed must not be zero here: mh_seed falls back to the process seed when the session's
    // field holds 0.
    MHsrand2(1);
    EXPECT_EQ(session_seed, 1);
    EXPECT_EQ(MHrand2(), 8621309u);
    // The whole new state is stored in the session's field, not the shifted 24-bit result.
    EXPECT_EQ(session_seed, static_cast<i4>(1103527590u));
    // The callback is process-wide, so leaving it set would redirect the seeds of later tests.
    FP_set_callback(nullptr);
    // Starts non-null to prove that FP_get_scb writes null when there is no callback.
    i4* field = reinterpret_cast<i4*>(1);
    FP_get_scb(&field);
    EXPECT_EQ(field, nullptr);
}
