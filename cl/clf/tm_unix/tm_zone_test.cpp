// Zone tables: the offset search and daylight test on hand-made tables, the
// validation of zone files, and the converted zones against Python's
// zoneinfo (testdata/zone_golden.txt). The process's default zone is
// EUROPE-BERLIN, loaded through the configuration store.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cl/clf/tm_unix/tm_fixture.h"
#include "cl/clf/tm_unix/tmtz.h"
#include "cl/hdr/me.h"
#include "cl/hdr/tm.h"

namespace {

// A zone file image: types {offset, dst}, then (time, type) transitions.
std::string zone_image(const std::vector<std::pair<int, int>>& types,
                       const std::vector<std::pair<int, int>>& trans, int count_override = -999) {
    std::string b(TM_TZ_HDRSIZE, '\0');
    const int n = count_override == -999 ? static_cast<int>(trans.size()) : count_override;
    std::memcpy(&b[56], &n, 4);
    for (size_t k = 0; k < types.size(); k++) {
        std::memcpy(&b[60 + 8 * k], &types[k].first, 4);
        b[64 + 8 * k] = static_cast<char>(types[k].second);
    }
    for (auto& t : trans) b.push_back(static_cast<char>(t.second));
    for (auto& t : trans) b.append(reinterpret_cast<const char*>(&t.first), 4);
    return b;
}

TM_ZONE_TABLE* build(const std::string& img, STATUS* st = nullptr) {
    TM_ZONE_TABLE* z = nullptr;
    STATUS s = tm_tz_build(reinterpret_cast<const unsigned char*>(img.data()), img.size(),
                           "TEST", &z);
    if (st) *st = s;
    return z;
}

class ZoneEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = tmtest::make_config_dir("", "");
        setenv("QZ_TIMEZONE_NAME", "Europe-Berlin", 1);
    }
    void TearDown() override { tmtest::remove_dir(dir_); }

  private:
    std::string dir_;
};
const auto* env = ::testing::AddGlobalTestEnvironment(new ZoneEnv);

// A zone whose type 0 is a daylight type, so that "first standard type"
// and "type 0" differ:  type 0: +2h dst, type 1: +1h std.
//   GMT 100000 -> dst, 200000 -> std, 300000 -> dst, 400000 -> std,
//   500000 -> dst
const std::string kTwoType = zone_image(
    {{7200, 1}, {3600, 0}},
    {{100000, 0}, {200000, 1}, {300000, 0}, {400000, 1}, {500000, 0}});

TEST(TmZoneSearch, GmtInstants) {
    TM_ZONE_TABLE* z = build(kTwoType);
    ASSERT_NE(z, nullptr);
    const struct {
        int t, off;
    } cases[] = {
        {99999, 3600},   // before the first: first standard type, not type 0
        {100000, 7200},  // exactly at a change: the new type
        {199999, 7200}, {200000, 3600}, {299999, 3600}, {300000, 7200},
        {450000, 3600},
        {500000, 7200},  // the last change itself
        {500001, 3600},  // after the last: first standard type
    };
    for (auto& c : cases) EXPECT_EQ(TMtz_search(z, TM_TIMETYPE_GMT, c.t), c.off) << c.t;
    MEfree(z);
}

TEST(TmZoneSearch, LocalTimesAroundChanges) {
    TM_ZONE_TABLE* z = build(kTwoType);
    ASSERT_NE(z, nullptr);
    // Forward at GMT 300000 (+1h -> +2h): local 303600..307199 are skipped.
    // Back at GMT 400000 (+2h -> +1h): local 403600..407199 occur twice and
    // read as daylight time.
    const struct {
        int t, off, dst;
    } cases[] = {
        {107199, 3600, 0},  // before the first change in local terms
        {250000, 3600, 0},
        {303599, 3600, 0},  // last second before the gap
        {303600, 3600, 0},  // first skipped second, at the change itself
        {303601, 3600, 0},  // inside the gap: the type after the next change
        {307200, 7200, 1},  // first second after the gap
        {403600, 7200, 1},  // first twice-occurring second: daylight
        {407199, 7200, 1},
        {407200, 3600, 0},  // end of the overlap
        {407201, 3600, 0},
        {507201, 3600, 0},  // after the last change
    };
    for (auto& c : cases) {
        EXPECT_EQ(TMtz_search(z, TM_TIMETYPE_LOCAL, c.t), c.off) << c.t;
        EXPECT_EQ(TMtz_isdst(z, c.t), c.dst) << c.t;
    }
    MEfree(z);
}

TEST(TmZoneSearch, NullAndEmptyTables) {
    EXPECT_EQ(TMtz_search(nullptr, TM_TIMETYPE_GMT, 12345), 0);
    EXPECT_EQ(TMtz_isdst(nullptr, 12345), 0);
    TM_ZONE_TABLE* z = build(zone_image({{-18000, 1}}, {}));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->tm_type, nullptr);
    EXPECT_EQ(z->tm_times, nullptr);
    EXPECT_EQ(TMtz_search(z, TM_TIMETYPE_LOCAL, 0), -18000);
    EXPECT_EQ(TMtz_isdst(z, 0), 0);
    MEfree(z);
}

TEST(TmZoneFile, MalformedImagesAreRefused) {
    const std::string ok = zone_image({{0, 0}, {3600, 1}}, {{100, 1}, {200, 0}});
    std::string short_one(207, '\0');
    std::string long_one = zone_image({{0, 0}}, {}) + "x";
    std::string over = zone_image({{0, 0}}, {}, 371);
    over.resize(TM_TZ_MAXFILE, '\0');
    std::string negative = zone_image({{0, 0}}, {}, -1);
    std::string mismatch = zone_image({{0, 0}, {3600, 1}}, {{100, 1}, {200, 0}}, 3);
    std::string bad_index = zone_image({{0, 0}}, {{100, 10}});
    std::string unordered = zone_image({{0, 0}, {3600, 1}}, {{200, 1}, {100, 0}});
    // Offsets a clock value cannot take on: beyond 26 hours either way, in
    // a used type or in one no transition names.
    std::string far_east = zone_image({{2000000000, 0}}, {});
    std::string far_west = zone_image({{0, 0}, {-93601, 1}}, {{100, 0}});
    std::string unused_type = zone_image({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                                          {93601, 0}},
                                         {});
    const struct {
        const char* what;
        const std::string& img;
    } bad[] = {{"207 bytes", short_one}, {"209 bytes", long_one},  {"count 371", over},
               {"count -1", negative},   {"count vs length", mismatch},
               {"type index 10", bad_index}, {"times out of order", unordered},
               {"offset 2e9", far_east}, {"offset -26h-1s", far_west}, {"unused type at 26h+1s", unused_type}};
    for (auto& b : bad) {
        STATUS st = OK;
        EXPECT_EQ(build(b.img, &st), nullptr) << b.what;
        EXPECT_EQ(st, TM_TZFILE_BAD) << b.what;
    }
    STATUS st = 1;
    TM_ZONE_TABLE* z = build(ok, &st);
    EXPECT_EQ(st, OK);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->tm_times[1], 200);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(z->tm_times) % 8, 0u);
    MEfree(z);
}

TEST(TmZoneFile, OffsetsOfTwentySixHoursLoad) {
    const std::string img = zone_image({{TM_TZ_MAX_OFFSET, 0}, {-TM_TZ_MAX_OFFSET, 1}}, {{100, 1}});
    TM_ZONE_TABLE* z = build(img);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(TMtz_search(z, TM_TIMETYPE_GMT, 100), -93600);
    EXPECT_EQ(TMtz_search(z, TM_TIMETYPE_GMT, 99), 93600);
    MEfree(z);
}

TEST(TmZoneFile, ExactlyTheLargestFileLoads) {
    std::vector<std::pair<int, int>> trans;
    for (int i = 0; i < TM_MAX_TZCNT; i++) trans.push_back({i * 100, i % 2});
    const std::string img = zone_image({{0, 0}, {3600, 1}}, trans);
    ASSERT_EQ(img.size(), static_cast<size_t>(TM_TZ_MAXFILE));
    TM_ZONE_TABLE* z = build(img);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(TMtz_search(z, TM_TIMETYPE_GMT, 150), 3600);
    MEfree(z);
}

// Every converted zone of the golden file, loaded by name through the
// configuration store, against Python's zoneinfo over 1970-2037.
TEST(TmZoneGolden, ConvertedZonesMatchZoneinfo) {
    TM_ZONE_TABLE* def = nullptr;
    ASSERT_EQ(TMtz_init(&def), OK);  // loads the configuration store
    std::ifstream in(QZ_TZ_GOLDEN);
    ASSERT_TRUE(in) << QZ_TZ_GOLDEN;
    std::map<std::string, TM_ZONE_TABLE*> zones;
    std::map<std::string, int> failures;
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string kind, name;
        long t, off;
        int dst;
        ls >> kind >> name >> t >> off >> dst;
        TM_ZONE_TABLE*& z = zones[name];
        if (z == nullptr) {
            ASSERT_EQ(TMtz_load(name.c_str(), &z), OK) << name;
        }
        const bool local = kind == "L";
        const i4 got = TMtz_search(z, local ? TM_TIMETYPE_LOCAL : TM_TIMETYPE_GMT,
                                   static_cast<i4>(t));
        bool bad = got != off;
        if (local) bad = bad || TMtz_isdst(z, static_cast<i4>(t)) != dst;
        if (bad && failures[name]++ < 3)
            ADD_FAILURE() << line << " -> offset " << got << " dst "
                          << (local ? TMtz_isdst(z, static_cast<i4>(t)) : -1);
        checked++;
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GE(zones.size(), 5u);
}

TEST(TmZoneChain, DefaultZoneAndLookup) {
    TM_ZONE_TABLE* def = nullptr;
    ASSERT_EQ(TMtz_init(&def), OK);
    ASSERT_NE(def, nullptr);
    TM_ZONE_TABLE* again = nullptr;
    EXPECT_EQ(TMtz_load("EUROPE-BERLIN", &again), OK);
    EXPECT_EQ(again, def);
    EXPECT_EQ(TMtz_lookup("europe-berlin", &again), OK);
    EXPECT_EQ(again, def);

    TM_ZONE_TABLE* last = nullptr;
    EXPECT_EQ(TMtz_lookup("NO-SUCH-ZONE", &last), TM_TZ_NOTFOUND);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->next_tz, nullptr);
    TM_ZONE_TABLE* none = nullptr;
    EXPECT_EQ(TMtz_load("NO-SUCH-ZONE", &none), TM_NO_TZ_ENTRY);
    EXPECT_EQ(none, nullptr);
}

TEST(TmLocalStamps, TextFormsInTheDefaultZone) {
    TM_ZONE_TABLE* def = nullptr;
    ASSERT_EQ(TMtz_init(&def), OK);
    // 2021-07-01 12:00:00 GMT is 14:00 summer time in Berlin.
    TM_INSTANT t = {1625140800, 5 * 10000};
    char buf[32];
    TMstr(&t, buf);
    EXPECT_STREQ(buf, "Thu Jul  1 14:00:00 2021");
    TM_TIME_PARTS p;
    EXPECT_EQ(TMbreak(&t, &p), OK);
    EXPECT_STREQ(p.wday, "Thu");
    EXPECT_STREQ(p.day, " 1");
    EXPECT_STREQ(p.sec, "00");
    TMstamp_str(&t, buf);
    EXPECT_STREQ(buf, "01-Jul-2021 14:00:00.05");
    TM_INSTANT back;
    ASSERT_EQ(TMstr_stamp(buf, &back), OK);
    EXPECT_EQ(back.TM_secs, t.TM_secs);
    EXPECT_EQ(back.TM_usecs, 50000);
    // Winter: +1h.
    ASSERT_EQ(TMstr_stamp("15-jan-2021 10:00", &back), OK);
    EXPECT_EQ(back.TM_secs, 1610668800 + 9 * 3600);  // 09:00 GMT
}

}  // namespace
