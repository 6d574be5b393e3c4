/*
 * Checks how a status code splits and which error fields a clear resets.
 */
#include "cl/hdr/compat.h"

#include <gtest/gtest.h>

TEST(Compat, StatusFieldsSplit) {
    EXPECT_EQ(QZ_STATUS_FACILITY(0x10903u), 1u);
    EXPECT_EQ(QZ_STATUS_NUMBER(0x10903u), 0x0903u);
    // The facility lies above the low 16 bits.
    EXPECT_EQ(QZ_STATUS_FACILITY(0x9700A5u), 0x97u);
}

TEST(Compat, ClearErrResetsHeadButKeepsArguments) {
    CL_SYSCALL_ERROR e{};
    e.status = 7;
    e.errnum = 2;
    e.line = 10;
    e.moreinfo[0].size = 3;
    CL_CLEAR_ERR(&e);
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(e.errnum, 0);
    EXPECT_EQ(e.line, 0);
    // Argument sizes set before a clear outlive it.
    EXPECT_EQ(e.moreinfo[0].size, 3);
}
