// mod(integer, integer): remainders by sign, the most negative value, and a
// zero divisor raising the integer divide exception instead of trapping.

#include <gtest/gtest.h>

#include <csetjmp>
#include <climits>
#include <cstring>

#include "cl/hdr/ex.h"
#include "common/hdr/adc.h"

namespace {

STATUS g_raised = 0;
STATUS record_and_continue(EX_SIGNAL_INFO* info) {
    g_raised = info->exarg_num;
    return EX_CONTINUE;
}

TEST(IntegerMod, RemainderHasTheDividendsSign) {
    const struct {
        i8 a, b, r;
    } cases[] = {
        {7, -3, 1}, {-7, 3, -1}, {7, 3, 1}, {-7, -3, -1}, {6, 3, 0},
        {LLONG_MIN, -1, 0}, {LLONG_MIN, 1, 0}, {LLONG_MAX, 2, 1}, {LLONG_MIN, LLONG_MAX, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ad0_i8mod(c.a, c.b), c.r) << c.a << " mod " << c.b;
}

TEST(IntegerMod, ZeroDivisorRaisesIntegerDivide) {
    g_raised = 0;
    EX_HANDLER_FRAME frame;
    EXsetup(record_and_continue, &frame);
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        FAIL() << "unwound";
    }
    const i8 r = ad0_i8mod(5, 0);
    EXdelete();
    EXPECT_EQ(g_raised, EX_INT_DIVIDE);
    EXPECT_EQ(r, 0);
}

TEST(IntegerMod, ZeroDivisorBecomesTheSessionsError) {
    // Under the facility's handler in the "fail" mode the exception is the
    // integer-divide error, and the frame abandons the computation.
    static ADF_SESSION_BLOCK scb;
    std::memset(&scb, 0, sizeof scb);
    scb.scb_math_mode = ADX_ERR_MATHEX;
    EX_HANDLER_FRAME frame;
    EXsetup([](EX_SIGNAL_INFO* info) -> STATUS {
        return adx_handler(&scb, info) == E_DB_ERROR ? EX_DECLARE : EX_CONTINUE;
    }, &frame);
    volatile bool unwound = false;
    if (setjmp(frame.ex_jmpbuf)) {
        unwound = true;
    } else {
        ad0_i8mod(-9, 0);
    }
    EXdelete();
    EXPECT_TRUE(unwound);
    EXPECT_EQ(scb.scb_error.err_id, E_AD1120_INTDIV_ERROR);
}

}  // namespace
