// The front end's single function calls: afe_clinstd through the facility's
// adf_func, and afe_dpvalue, which formats a value for display with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/hdr/aderr.h"
#include "embed/hdr/afe.h"
#include "embed/hdr/fe.h"

namespace {

// The lambda runs once, on the first call, and sets the time zone before FEadfcb is called. Later
// calls reuse that block, but each caller gets its own copy, so a test can change fields or
// collect errors without altering the shared one.
ADF_SESSION_BLOCK session() {
    static ADF_SESSION_BLOCK* cb = [] {
        setenv("QZ_TIMEZONE_NAME", "GMT", 1);
        return FEadfcb();
    }();
    return *cb;
}

constexpr i2 kIntToFloat = 1148;

TEST(FrontEndCall, RunsOneInstance) {
    ADF_SESSION_BLOCK cb = session();
    i4 v = 42;
    f8 f = 0;
    // The nonzero collation 9 is a marker: the check after the call would notice if the descriptor
    // had been overwritten.
    DB_VALUE_DESC arg{&v, 4, DB_INT_TYPE, 0, 9};
    DB_VALUE_DESC res{&f, 8, DB_FLT_TYPE, 0, 0};
    DB_VALUE_DESC* args[1] = {&arg};
    AFE_OPERS ops{1, args};
    ASSERT_EQ(afe_clinstd(&cb, kIntToFloat, &ops, &res), E_DB_OK);
    EXPECT_EQ(f, 42.0);
    EXPECT_EQ(arg.db_collation, 9);  // the caller's descriptor is not changed

    DB_VALUE_DESC* five[5] = {&arg, &arg, &arg, &arg, &arg};
    AFE_OPERS too_many{5, five};
    EXPECT_EQ(afe_clinstd(&cb, kIntToFloat, &too_many, &res), E_DB_ERROR);
    EXPECT_EQ(cb.scb_error.err_id, E_AF6001_TOO_MANY_ARGS);

    AFE_OPERS none{0, nullptr};
    EXPECT_EQ(afe_clinstd(&cb, kIntToFloat, &none, &res), E_DB_ERROR);  // the coercion needs its argument
}

TEST(FrontEndCall, DisplaysAValueAsLongText) {
    ADF_SESSION_BLOCK cb = session();
    // Varchar layout: a 2-byte count, then the text. With count 5, bytes 2 to 6 hold "hello" and
    // the last 5 of the 12 are unused.
    char value[12] = {};
    const u_i2 n = 5;
    std::memcpy(value, &n, 2);
    std::memcpy(value + 2, "hello", 5);
    DB_VALUE_DESC v{value, 12, DB_VCH_TYPE, 0, 0};
    char out[40] = {};
    DB_VALUE_DESC display{out, 40, DB_LTXT_TYPE, 0, 0};
    ASSERT_EQ(afe_dpvalue(&cb, &v, &display), E_DB_OK);
    u_i2 count = 0;
    std::memcpy(&count, out, 2);
    EXPECT_EQ(std::string(out + 2, count), "hello");

    // A NULL shows the session's text for it.
    char nv[13] = {};
    // Length 13 is 2 count bytes, 10 of text and the null byte at index 12, whose bit 0 marks
    // NULL.
    nv[12] = 1;
    DB_VALUE_DESC null_value{nv, 13, -DB_VCH_TYPE, 0, 0};
    cb.scb_null_string = "<null>";
    cb.scb_null_len = 6;
    // Clears the earlier "hello" so that it cannot be mistaken for this call's output.
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(afe_dpvalue(&cb, &null_value, &display), E_DB_OK);
    std::memcpy(&count, out, 2);
    EXPECT_EQ(std::string(out + 2, count), "<null>");

    DB_VALUE_DESC not_text{out, 40, DB_CHA_TYPE, 0, 0};
    EXPECT_EQ(afe_dpvalue(&cb, &v, &not_text), E_DB_ERROR);
    EXPECT_EQ(cb.scb_error.err_id, E_AF6004_DISPLAY_NOT_LTXT);
}

}  // namespace
