// Default-zone set-up with the built-in zone, failed loads, the stamp text
// forms in GMT, leap years and the century boundary. The tests run in
// order: the first one sees no QZ_TIMEZONE_NAME.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "cl/clf/tm_unix/tm_fixture.h"
#include "cl/hdr/tm.h"
#include "tools/testsupport/irregular.h"

namespace {

// Checks how the default zone is set up without a configuration entry, how failed loads answer,
// and then stamp texts, year lengths and the century boundary. The zone chain and the environment
// variables are process-wide state: once a chain exists, TMtz_init returns its head and no longer
// reads QZ_TIMEZONE_NAME. The environment object therefore clears the name before the first test,
// and the chain tests go through gmt_default, which works whether or not an earlier test built the
// zone. A failed load must add nothing, or the later chaining test would find another table behind
// the default.
class InitEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        // No entry for the built-in zone; one broken file, one missing.
        dir_ = tmtest::make_config_dir("qzgmt",
                                       "qz.*.tz.broken: Broken\n"
                                       "qz.*.tz.missing: Nowhere/None\n"
                                       "qz.*.tz.odd: Odd\n");
        // The count field reads as 0, so the file would have to be exactly 208 + 5*0 = 208 bytes;
        // the one extra byte makes tm_tz_build answer TM_TZFILE_BAD.
        tmtest::write_file(dir_ + "/zoneinfo/Broken", std::string(209, '\0'));
        // A name inherited from the calling shell would give the first test a zone to load.
        unsetenv("QZ_TIMEZONE_NAME");
        setenv("QZ_DATE_CENTURY_BOUNDARY", "101", 1);
    }
    void TearDown() override { tmtest::remove_dir(dir_); }

  private:
    std::string dir_;
};
// GoogleTest owns and deletes the registered object, so it must not be freed here.
const auto* env = ::testing::AddGlobalTestEnvironment(new InitEnv);

// The built-in zone as the default (each test may run in a process of its
// own).
TM_ZONE_TABLE* gmt_default() {
    setenv("QZ_TIMEZONE_NAME", "qzgmt", 1);
    TM_ZONE_TABLE* z = nullptr;
    // EXPECT is used because ASSERT cannot return from a function with a result; callers assert
    // that the table is not null.
    EXPECT_EQ(TMtz_init(&z), OK);
    return z;
}

TEST(TmTzInit, UnsetNameGivesNoZone) {
    // The value 1 is only a marker, never dereferenced: it shows that TMtz_init itself stores the
    // null.
    TM_ZONE_TABLE* z = reinterpret_cast<TM_ZONE_TABLE*>(1);
    EXPECT_EQ(TMtz_init(&z), TM_NO_TZNAME);
    EXPECT_EQ(z, nullptr);
}

TEST(TmTzInit, BuiltInZoneWithoutConfigurationEntry) {
    setenv("QZ_TIMEZONE_NAME", "qzgmt", 1);
    TM_ZONE_TABLE* z = nullptr;
    // TMtz_load fails here with TM_NO_TZ_ENTRY, but the chain is still empty and the name matches
    // QZGMT without regard to case, so the built-in table replaces that status with OK.
    ASSERT_EQ(TMtz_init(&z), OK);
    ASSERT_NE(z, nullptr);
    // The built-in table carries its own upper-case name, not the spelling in the variable.
    EXPECT_STREQ(z->tzname, "QZGMT");
    EXPECT_EQ(z->timecnt, 0);
    EXPECT_EQ(TMtz_search(z, TM_TIMETYPE_LOCAL, 1000000), 0);
    TM_ZONE_TABLE* again = nullptr;
    EXPECT_EQ(TMtz_init(&again), OK);
    EXPECT_EQ(again, z);
}

// A FIFO that no one writes, or a directory, in place of the zone file:
// no zone file, at once.
TEST(TmTzInit, ZoneFileThatIsNotRegularIsRefusedAtOnce) {
    const std::string path = std::string(std::getenv("QZ_CONFIG")) + "/zoneinfo/Odd";
    for (irregular::Kind k : irregular::kBoth) {
        SCOPED_TRACE(irregular::name(k));
        ASSERT_TRUE(irregular::place(path, k));
        const irregular::Answer a = irregular::in_child([] {
            // The default zone's set-up loads the configuration.
            setenv("QZ_TIMEZONE_NAME", "qzgmt", 1);
            TM_ZONE_TABLE* z = nullptr;
            const STATUS init = TMtz_init(&z);
            // The load is tried only after a good set-up; -1 stands for a set-up that failed.
            return init == OK ? long{TMtz_load("odd", &z)} : -1L;
        });
        // Opening a FIFO for reading normally waits for a writer, so getting an answer is checked
        // apart from the status.
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, TM_NO_TZFILE);
    }
}

TEST(TmTzInit, FailedLoadsLeaveTheChainAlone) {
    // Without a chain TMtz_lookup would answer TM_NO_TZNAME below instead of TM_TZ_NOTFOUND.
    ASSERT_NE(gmt_default(), nullptr);
    // The names stop at different stages: "not-configured" at the configuration lookup, "missing"
    // when its file is opened, "broken" when the image is checked.
    const struct {
        const char* name;
        STATUS st;
    } cases[] = {{"broken", TM_TZFILE_BAD}, {"missing", TM_NO_TZFILE},
                 {"not-configured", TM_NO_TZ_ENTRY}, {"", TM_NO_TZNAME}};
    for (auto& c : cases) {
        TM_ZONE_TABLE* z = nullptr;
        EXPECT_EQ(TMtz_load(c.name, &z), c.st) << c.name;
        // TMtz_load writes the caller's pointer only on success, so it keeps its null.
        EXPECT_EQ(z, nullptr) << c.name;
    }
    TM_ZONE_TABLE* last = nullptr;
    // On a miss the lookup hands back the tail of the chain, which is where TMtz_load would link a
    // new table.
    EXPECT_EQ(TMtz_lookup("broken", &last), TM_TZ_NOTFOUND);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->next_tz, nullptr);
    for (auto& c : cases) EXPECT_NE(TMtz_lookup(c.name, &last), OK) << c.name;
}

TEST(TmTzInit, SecondZoneIsChainedBehindTheDefault) {
    TM_ZONE_TABLE* def = gmt_default();
    ASSERT_NE(def, nullptr);
    TM_ZONE_TABLE* ny = nullptr;
    ASSERT_EQ(TMtz_load("America-New_York", &ny), OK);
    // This holds only while the default is the sole table, since new zones are appended at the
    // tail.
    EXPECT_EQ(def->next_tz, ny);
    EXPECT_STREQ(ny->tzname, "America-New_York");
    // 2021-01-15 12:00 GMT: EST; 2021-07-01 12:00 GMT: EDT.
    EXPECT_EQ(TMtz_search(ny, TM_TIMETYPE_GMT, 1610712000), -18000);
    // Five hours behind GMT is -18000 seconds in winter, four hours is -14400 in summer.
    EXPECT_EQ(TMtz_search(ny, TM_TIMETYPE_GMT, 1625140800), -14400);
}

TEST(TmGmtStamps, EpochInGmt) {
    TM_INSTANT t = {0, 0};
    char buf[32];
    TMstr(&t, buf);
    EXPECT_STREQ(buf, "Thu Jan  1 00:00:00 1970");
    TMstamp_str(&t, buf);
    EXPECT_STREQ(buf, "01-Jan-1970 00:00:00.00");
    TM_INSTANT back = {7, 7};
    ASSERT_EQ(TMstr_stamp(buf, &back), OK);
    EXPECT_EQ(back.TM_secs, 0);
    EXPECT_EQ(back.TM_usecs, 0);
}

TEST(TmGmtStamps, HundredthsField) {
    // 1000255 microseconds are 100 hundredths, one digit too many for the field: the text keeps
    // ".10" and the seconds stay at 03, with no carry.
    const struct {
        i4 usecs;
        const char* tail;
    } cases[] = {{0, ".00"}, {90000, ".09"}, {990000, ".99"}, {1000255, ".10"}};
    for (auto& c : cases) {
        // Day 40 after 1 January is 10 February, and 3723 = 3600 + 2*60 + 3 gives 01:02:03.
        TM_INSTANT t = {86400 * 40 + 3723, c.usecs};
        char buf[32];
        TMstamp_str(&t, buf);
        EXPECT_EQ(std::string(buf), std::string("10-Feb-1970 01:02:03") + c.tail);
    }
}

TEST(TmGmtStamps, ParsingAcceptsShortForms) {
    // Time parts left out count as zero, the month may be in any case, and "0102" reads like
    // "01:02", 3720 seconds. The last row is the final second of the last accepted year.
    const struct {
        const char* text;
        i4 secs, usecs;
    } cases[] = {
        {"02-jan-1970", 86400, 0},
        {"02-JAN-1970 01", 86400 + 3600, 0},
        {"02-Jan-1970 01:02", 86400 + 3720, 0},
        {"02-Jan-1970 0102", 86400 + 3720, 0},
        {"02-Jan-1970 01:02:03.45", 86400 + 3723, 450000},
        {"29-feb-2000", 951782400, 0},
        {"31-dec-2035 23:59:59", 2082758399, 0},
    };
    for (auto& c : cases) {
        TM_INSTANT t;
        ASSERT_EQ(TMstr_stamp(c.text, &t), OK) << c.text;
        EXPECT_EQ(t.TM_secs, c.secs) << c.text;
        EXPECT_EQ(t.TM_usecs, c.usecs) << c.text;
    }
}

TEST(TmGmtStamps, ParsingRefusesBadText) {
    // Day, hour and hundredths need two digits, years run from 1970 to 2035, and each field is
    // held to its range, with February checked against the leap year.
    const char* bad[] = {
        "01-Jan-1970 00:00:00.00 x",  // longer than 24
        "1-Jan-1970",        "01/Jan/1970", "01-Jnu-1970",  "01-Janu-1970",
        "01-Jan-1969",       "01-Jan-2036", "29-feb-2001",  "32-jan-1970",
        "00-jan-1970",       "01-jan-1970 24", "01-jan-1970 23:60",
        "01-jan-1970 23:59:60", "01-jan-1970 23:59:59.5", "01-jan-1970 23:59:59.123",
        "01-jan-1970 1",
    };
    for (const char* text : bad) {
        // The nonzero start shows that a refused text clears both fields.
        TM_INSTANT t = {5, 5};
        EXPECT_EQ(TMstr_stamp(text, &t), TM_BAD_STAMP) << text;
        EXPECT_EQ(t.TM_secs, 0) << text;
        EXPECT_EQ(t.TM_usecs, 0) << text;
    }
}

TEST(TmYears, LeapYears) {
    // 1700 counts as a leap year but 1900 does not, so the century exception does not reach back
    // to 1700. A negative year fails and sets the days to 0.
    const struct {
        i4 year, days;
        STATUS st;
    } cases[] = {{1700, 366, OK}, {1900, 365, OK}, {2000, 366, OK}, {2023, 365, OK},
                 {2024, 366, OK}, {1600, 366, OK}, {-1, 0, FAIL}};
    for (auto& c : cases) {
        i4 days = -5;
        EXPECT_EQ(TMyrsize(c.year, &days), c.st) << c.year;
        EXPECT_EQ(days, c.days) << c.year;
    }
}

TEST(TmYears, CenturyBoundaryOutOfRangeIsKept) {
    i4 year = 0;
    // The bad value is reported by the first call only; the second returns OK with the same 101,
    // so no earlier call may have used up the report.
    EXPECT_EQ(TMtz_year_cutoff(&year), TM_BAD_CENTURY);
    EXPECT_EQ(year, 101);
    EXPECT_EQ(TMtz_year_cutoff(&year), OK);
    EXPECT_EQ(year, 101);
}

TEST(TmGmtStamps, UniqueAndMarked) {
    TM_INSTANT a, b;
    TMget_stamp(&a);
    // The low six bits of the process id land in bits 2 to 7: for id 1000, 4000 & 255 = 160.
    const i4 mark = (static_cast<i4>(getpid()) << 2) & 0xFF;
    for (int i = 0; i < 1000; i++) {
        TMget_stamp(&b);
        EXPECT_EQ(b.TM_usecs & mark, mark);
        // The recorded (unmarked) stamps strictly increase.
        const bool later = b.TM_secs > a.TM_secs ||
                           (b.TM_secs == a.TM_secs && (b.TM_usecs | 0xFF) >= (a.TM_usecs | 0xFF));
        // Setting the low eight bits on both sides takes the mark out of the comparison.
        EXPECT_TRUE(later);
        a = b;
    }
    // Seconds decide before microseconds: x is later than z although 1 is less than 9.
    TM_INSTANT x = {5, 1}, y = {5, 2}, z = {4, 9};
    EXPECT_EQ(TMcmp_stamp(&x, &y), -1);
    EXPECT_EQ(TMcmp_stamp(&x, &z), 1);
    EXPECT_EQ(TMcmp_stamp(&x, &x), 0);
}

}  // namespace
