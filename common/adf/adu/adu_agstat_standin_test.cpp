// The twelve two-argument statistics against PostgreSQL on the stand-in
// cluster: groups of random float pairs with NULLs on either side (plus a
// single pair, constant x, constant y, one side always NULL, no rows) go
// into a temporary table, and every statistic computed there by group must
// agree with the routines here: NULL where PostgreSQL gives NULL, values
// within a relative 1e-9. The values are multiples of 1/8 below 1000, so
// every sum here is exact and the differences are PostgreSQL's own rounding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/adf/adu/adu_agg_test.h"
#include "common/hdr/adufi.h"
#include "tools/testsupport/standin_env.h"

namespace {

struct Row {
    int g;
    f8 y, x;
    bool y_null, x_null;
};

using adustat::kStats;
using adustat::Stat;
constexpr int kGroups = 8;

std::vector<Row> make_rows() {
    std::mt19937_64 rng(7113);
    auto val = [&] { return static_cast<f8>(static_cast<i8>(rng() % 16001) - 8000) / 8; };
    std::vector<Row> rows;
    for (int g = 0; g < 3; ++g)  // random groups, 15% NULL on each side
        for (int k = 0; k < 150; ++k) rows.push_back({g, val(), val(), rng() % 100 < 15, rng() % 100 < 15});
    rows.push_back({3, 2.5, -4, false, false});                               // a single pair
    for (int k = 0; k < 20; ++k) rows.push_back({4, val(), 3, false, false});  // constant x
    for (int k = 0; k < 20; ++k) rows.push_back({5, -7, val(), false, false}); // constant y
    for (int k = 0; k < 10; ++k) rows.push_back({6, val(), val(), k % 2 == 0, k % 2 == 1});
    rows.push_back({7, 1, 2, false, false});
    rows.push_back({7, 5, -1, false, false});
    return rows;
}

std::string psql_path() {
    for (const char* p : {"/usr/lib/postgresql/15/bin/psql", "/usr/bin/psql"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// PostgreSQL's answers: one line per group, the twelve cells ("" for NULL).
std::map<int, std::vector<std::string>> postgres(const std::vector<Row>& rows) {
    std::ostringstream sql;
    sql << "CREATE TEMP TABLE t (g int, y float8, x float8);\nINSERT INTO t VALUES\n";
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        char y[40], x[40];
        std::snprintf(y, sizeof y, "%.17g", r.y);
        std::snprintf(x, sizeof x, "%.17g", r.x);
        sql << (k ? ",\n" : "") << "(" << r.g << ", " << (r.y_null ? "NULL" : y) << ", " << (r.x_null ? "NULL" : x)
            << ")";
    }
    sql << ";\nINSERT INTO t SELECT g, NULL, NULL FROM generate_series(0, " << kGroups - 1 << ") g;\nSELECT g";
    for (const Stat& s : kStats) sql << ", " << s.name << "(y, x)";
    sql << " FROM t GROUP BY g ORDER BY g;\n";
    char path[] = "/tmp/adu_agstat_XXXXXX";
    const int fd = mkstemp(path);
    std::map<int, std::vector<std::string>> out;
    if (fd < 0) return out;
    const std::string text = sql.str();
    const bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (wrote) {
        const std::string cmd = psql_path() + " -X -q -A -t -F '|' -h '" + standin::g_env["QZ_STANDIN_PGHOST"] +
                                "' -U postgres -d postgres -f " + path + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
            std::string line(buf);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            std::vector<std::string> cells;
            size_t at = 0;
            for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
                cells.push_back(line.substr(at, bar - at));
            cells.push_back(line.substr(at));
            if (cells.size() == 13) out[std::stoi(cells[0])] = std::vector<std::string>(cells.begin() + 1, cells.end());
        }
        if (p != nullptr) pclose(p);
    }
    std::remove(path);
    return out;
}

// One statistic over a group here; "" for NULL, else the value's text.
std::string here(ADF_SESSION_BLOCK& scb, const Stat& s, const std::vector<Row>& rows, int g, f8* value) {
    using Next2 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*, ADF_AGG_WORKSPACE*);
    ADF_AGG_WORKSPACE ws{};
    for (const Row& r : rows) {
        if (r.g != g) continue;
        char yb[9], xb[9];
        std::memcpy(yb, &r.y, 8);
        std::memcpy(xb, &r.x, 8);
        yb[8] = r.y_null;
        xb[8] = r.x_null;
        DB_VALUE_DESC y{yb, 9, -DB_FLT_TYPE, 0, -1}, x{xb, 9, -DB_FLT_TYPE, 0, -1};
        EXPECT_EQ(adf_routine_as<Next2>(s.next)(&scb, &y, &x, &ws), E_DB_OK);
    }
    const bool count = std::strcmp(s.name, "regr_count") == 0;
    char rb[9] = {};
    DB_VALUE_DESC res{rb, count ? 5 : 9, static_cast<i2>(count ? -DB_INT_TYPE : -DB_FLT_TYPE), 0, -1};
    EXPECT_EQ(adf_routine_as<ADF_AGEND_FUNC>(s.end)(&scb, &ws, &res), E_DB_OK);
    if (rb[res.db_length - 1] != 0) return "";
    if (count) {
        i4 n;
        std::memcpy(&n, rb, 4);
        *value = n;
    } else {
        std::memcpy(value, rb, 8);
    }
    return "value";
}

TEST(AduStatistics, AgreeWithPostgres) {
    ASSERT_TRUE(standin::load_env()) << "stand-in servers not set up (CTest fixture standin)";
    ASSERT_FALSE(psql_path().empty()) << "psql not installed";
    ADF_SESSION_BLOCK scb{};
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    const std::vector<Row> rows = make_rows();
    const auto pg = postgres(rows);
    ASSERT_EQ(pg.size(), static_cast<size_t>(kGroups)) << "PostgreSQL gave no answer for every group";
    int nulls = 0, values = 0;
    for (int g = 0; g < kGroups; ++g) {
        for (size_t i = 0; i < std::size(kStats); ++i) {
            f8 got = 0;
            const std::string mine = here(scb, kStats[i], rows, g, &got);
            const std::string& want = pg.at(g)[i];
            ASSERT_EQ(mine.empty(), want.empty())
                << kStats[i].name << " group " << g << ": PostgreSQL '" << want << "', here " << got;
            if (want.empty()) {
                ++nulls;
                continue;
            }
            ++values;
            const f8 w = std::strtod(want.c_str(), nullptr);
            EXPECT_LE(std::fabs(got - w), 1e-9 * std::max(1.0, std::fabs(w)))
                << kStats[i].name << " group " << g << ": PostgreSQL " << want << ", here " << got;
        }
    }
    // Both kinds of answer were met.
    EXPECT_GT(nulls, 10);
    EXPECT_GT(values, 50);
}

}  // namespace
