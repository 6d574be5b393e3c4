// Date-format names and their numbers.
#include <gtest/gtest.h>

#include "common/hdr/adu.h"

// Lookup ignores case and needs the whole name: "German" gives 4, while "is", a mere prefix of
// "iso", gives -1 just as the empty name does.
TEST(AduDateFormat, NamesToNumbers) {
    const struct {
        const char* name;
        i4 number;
    } cases[] = {{"us", 0},   {"MULTINATIONAL", 1}, {"finland", 2}, {"sweden", 2},  {"iso", 3},
                 {"German", 4}, {"ymd", 5},        {"mdy", 6},     {"dmy", 7},     {"multinational4", 8},
                 {"ISO4", 9}, {"ansi", 10},         {"iso8601", -1}, {"", -1},      {"is", -1}};
    for (const auto& c : cases) EXPECT_EQ(adu_date_format(c.name), c.number) << c.name;
    EXPECT_EQ(adu_date_format(nullptr), -1);
}

// Names "finland" and "sweden" share number 2, so the way back yields only "finland". Numbers
// outside 0 to 10 give an empty string, not null.
TEST(AduDateFormat, NumbersToTheFirstName) {
    EXPECT_STREQ(adu_date_string(2), "finland");
    EXPECT_STREQ(adu_date_string(0), "us");
    EXPECT_STREQ(adu_date_string(10), "ansi");
    EXPECT_STREQ(adu_date_string(11), "");
    EXPECT_STREQ(adu_date_string(-1), "");
}

TEST(AduPatternTunables, Defaults) {
    EXPECT_EQ(ADU_pat_debug, 0);
    EXPECT_EQ(ADU_pat_legacy, 0);
    EXPECT_EQ(ADU_pat_cmplx_max, 0);
    EXPECT_EQ(ADU_pat_cmplx_lim, ADU_PAT_CMPLX_LIM_DEFAULT);
    EXPECT_EQ(ADU_pat_seg_sz, 0);
}
