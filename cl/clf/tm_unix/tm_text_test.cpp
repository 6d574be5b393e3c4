// The text form of a stamp, reckoned without the C library's calendar
// routines: the same text as the C library's UTC fields give.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "cl/clf/tm_unix/tmtz.h"
#include "cl/hdr/tm.h"

namespace {

// The ascii time form of the C library's UTC fields, without its newline.
std::string c_library_text(long long secs) {
    const std::time_t t = static_cast<std::time_t>(secs);
    struct tm g;
    if (gmtime_r(&t, &g) == nullptr) return "?";
    char text[64];
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(text, sizeof text, "%s %s%3d %.2d:%.2d:%.2d %d", days[g.tm_wday], months[g.tm_mon], g.tm_mday,
                  g.tm_hour, g.tm_min, g.tm_sec, 1900 + g.tm_year);
    return std::string(text).substr(0, 24);
}

// Every instant of the stamp's range, its ends, the days around the
// epoch, leap days and year ends, and generated ones: the text is the C
// library's for the instant moved by the default zone's offset (none
// without a default zone).
TEST(TmText, TheTextOfAnyInstantIsTheCalendarsOwn) {
    std::vector<i4> instants = {
        0,          -1,         1,         86399,     86400,      -86400,    -86401,    INT32_MIN, INT32_MAX,
        951782400,  951868799,  951868800,  // 2000-02-29 begins and ends, 2000-03-01
        946684799,  946684800,              // the last second of 1999, 2000 begins
        68169600,   1709164800,             // 1972-02-29, 2024-02-29
        -631152000, -2145916800,            // 1950 and 1902 begin
    };
    std::mt19937 gen(20261217);
    std::uniform_int_distribution<i4> any(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 20000; ++i) instants.push_back(any(gen));
    TM_ZONE_TABLE* const zone = tm_tz_default();
    for (const i4 secs : instants) {
        const long long local = static_cast<long long>(secs) + (zone ? TMtz_search(zone, TM_TIMETYPE_GMT, secs) : 0);
        TM_INSTANT t{secs, 0};
        char text[32] = {};
        ASSERT_EQ(TMstr(&t, text), OK);
        ASSERT_EQ(std::string(text), c_library_text(local)) << secs;
    }
}

}  // namespace
