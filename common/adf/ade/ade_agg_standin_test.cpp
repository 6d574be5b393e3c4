// The inline aggregates against PostgreSQL: random integer, decimal and
// float columns (with NULLs) go into a temporary table on the stand-in
// cluster, and count, sum, min, max, avg, stddev and variance computed there
// must agree with the same aggregates run as compiled expressions over the
// same rows: integer results and decimal sums, minima and maxima exactly,
// decimal averages after truncation to the result scale (3 for a column of
// scale 2), floats within a relative 1e-9.
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "common/adf/ade/ade_test_support.h"
#include "tools/testsupport/standin_env.h"

using namespace adetest;

namespace {

constexpr i2 kInt = 30, kFlt = 31, kDec = 10;
constexpr i4 kRows = 300;
constexpr i2 kDecPrec = 12 * 256 + 2;  // the column: decimal(12,2)
constexpr i2 kSumPrec = 31 * 256 + 2;  // the sums and averages' accumulator
constexpr i2 kAvgPrec = 39 * 256 + 3;  // avg of scale 2: decimal(39,3)
constexpr f8 kRelative = 1e-9;

struct Row {
    bool i_null, d_null, f_null;
    i4 i;
    i8 d_cents;
    f8 f;
};

// The packed form of `cents` at scale 2 in `prec` digits.
void to_packed(i8 cents, i4 prec, char* out) {
    const i4 bytes = prec / 2 + 1;
    std::memset(out, 0, static_cast<size_t>(bytes));
    u_i8 m = cents < 0 ? static_cast<u_i8>(-cents) : static_cast<u_i8>(cents);
    out[bytes - 1] = static_cast<char>(cents < 0 ? 0xD : 0xC);
    for (i4 nib = 1; m != 0 && nib < 2 * bytes; ++nib, m /= 10) {
        const i4 at = bytes - 1 - nib / 2;
        out[at] = static_cast<char>(out[at] | ((m % 10) << (nib % 2 == 0 ? 0 : 4)));
    }
}

// A packed value as PostgreSQL prints a numeric of that scale.
std::string packed_text(const char* pk, i4 prec, i4 scale) {
    const i4 bytes = prec / 2 + 1;
    std::string digits;
    for (i4 i = 0; i < bytes; ++i) {
        const u_i1 b = static_cast<u_i1>(pk[i]);
        digits += static_cast<char>('0' + (b >> 4));
        if (i + 1 < bytes) digits += static_cast<char>('0' + (b & 0xF));
    }
    const u_i1 sign = static_cast<u_i1>(pk[bytes - 1]) & 0xF;
    std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(scale));
    const std::string frac = digits.substr(digits.size() - static_cast<size_t>(scale));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.empty()) whole = "0";
    const bool zero = whole == "0" && frac.find_first_not_of('0') == std::string::npos;
    return (sign == 0xD || sign == 0xB) && !zero ? "-" + whole + "." + frac : whole + "." + frac;
}

std::string psql_path() {
    for (const char* p : {"/usr/lib/postgresql/15/bin/psql", "/usr/bin/psql"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

class AggregatesAgainstPostgres : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin::load_env()) << "stand-in servers not set up (CTest fixture standin)";
        ASSERT_EQ(adftest::init_session(scb_), E_DB_OK);
        std::mt19937_64 rng(20261214);
        auto chance = [&](int pct) { return static_cast<int>(rng() % 100) < pct; };
        for (i4 k = 0; k < kRows; ++k) {
            Row r{};
            r.i_null = chance(10);
            r.d_null = chance(10);
            r.f_null = chance(10);
            r.i = static_cast<i4>(rng() % 4000001) - 2000000;
            if (k % 17 == 0) r.i = k % 2 ? INT32_MAX - static_cast<i4>(k) : INT32_MIN + static_cast<i4>(k);
            r.d_cents = static_cast<i8>(rng() % 200000000001ull) - 100000000000ll;
            r.f = std::ldexp(static_cast<f8>(static_cast<i8>(rng() % 2000001) - 1000000), static_cast<int>(rng() % 21) - 10);
            rows_.push_back(r);
        }
    }

    // One row of answers from PostgreSQL for the select list.
    std::vector<std::string> postgres(const std::string& select) {
        const std::string psql = psql_path();
        const std::string host = standin::g_env["QZ_STANDIN_PGHOST"];
        if (psql.empty() || host.empty()) return {};
        std::ostringstream sql;
        sql << "CREATE TEMP TABLE t (i int4, d numeric(12,2), f float8);\nINSERT INTO t VALUES\n";
        for (size_t k = 0; k < rows_.size(); ++k) {
            const Row& r = rows_[k];
            char f[64];
            std::snprintf(f, sizeof f, "%.17g", r.f);
            char d[40];
            const i8 c = r.d_cents;
            std::snprintf(d, sizeof d, "%s%lld.%02lld", c < 0 ? "-" : "", static_cast<long long>(std::llabs(c) / 100),
                          static_cast<long long>(std::llabs(c) % 100));
            sql << (k ? ",\n" : "") << "(" << (r.i_null ? "NULL" : std::to_string(r.i)) << ", "
                << (r.d_null ? "NULL" : d) << ", " << (r.f_null ? "NULL" : f) << ")";
        }
        sql << ";\nSELECT " << select << " FROM t;\n";
        char path[] = "/tmp/ade_agg_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return {};
        const std::string text = sql.str();
        const bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        std::vector<std::string> out;
        if (wrote) {
            const std::string cmd = psql + " -X -q -A -t -F '|' -h '" + host + "' -U postgres -d postgres -f " + path;
            FILE* p = popen(cmd.c_str(), "r");
            std::string all;
            char buf[4096];
            while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) all += buf;
            if (p != nullptr) pclose(p);
            std::istringstream in(all);
            std::string line;
            while (std::getline(in, line))
                if (line.find('|') != std::string::npos) {
                    std::istringstream cells(line);
                    for (std::string c; std::getline(cells, c, '|');) out.push_back(c);
                }
        }
        std::remove(path);
        return out;
    }

    // Runs segment `seg` of img with base 8 the accumulator area and base 9
    // the row's value.
    DB_STATUS run(RawImage& img, i4 seg, char* acc, char* value) {
        void* bases[16] = {};
        bases[ADE_CXBASE] = img.buf.data();
        bases[8] = acc;
        bases[9] = value;
        ADE_CX_RUN_BLOCK rb = run_block(img.buf.data(), seg, bases);
        return ade_execute_cx(&scb_, &rb);
    }

    // The row's value of a column as the nullable operand holds it.
    void value_of(const Row& r, char col, char* v) {
        std::memset(v, 0, 24);
        if (col == 'i') {
            std::memcpy(v, &r.i, 4);
            v[4] = r.i_null;
        } else if (col == 'd') {
            to_packed(r.d_cents, 12, v);
            v[7] = r.d_null;
        } else {
            std::memcpy(v, &r.f, 8);
            v[8] = r.f_null;
        }
    }
    static ADE_CX_OPERAND column(char col) {
        if (col == 'i') return opr(5, -kInt, 9, 0);
        if (col == 'd') return opr(8, -kDec, 9, 0, kDecPrec);
        return opr(9, -kFlt, 9, 0);
    }

    // Runs one aggregate instance over every row: ops as given (op 1 is the
    // column), each behind the null pre-instruction that skips a NULL.
    void over_rows(i2 fi, char col, const std::vector<ADE_CX_OPERAND>& ops, char* acc, bool skip_nulls = true) {
        RawImage img;
        if (skip_nulls) img.add(2, ADE_NULL_AGG_SKIP, ops);
        img.add(2, fi, ops);
        char v[24];
        for (const Row& r : rows_) {
            value_of(r, col, v);
            ASSERT_EQ(run(img, 2, acc, v), E_DB_OK) << fi;
        }
    }

    // avg over a column: the f64 sum at acc + 24 and the count at acc + 32,
    // finished by ADE_AVG_END into the float at acc + 40.
    void average(i2 fi, char col, char* acc) {
        over_rows(fi, col, {opr(8, kFlt, 8, 24), column(col), opr(4, kInt, 8, 32)}, acc);
        RawImage fin;
        fin.add(3, ADE_AVG_END, {opr(8, kFlt, 8, 40), opr(8, kFlt, 8, 24), opr(4, kInt, 8, 32)});
        ASSERT_EQ(run(fin, 3, acc, nullptr), E_DB_OK);
    }

    ADF_SESSION_BLOCK scb_{};
    std::vector<Row> rows_;
};

bool close_to(const std::string& pg, f8 got) {
    const f8 want = std::strtod(pg.c_str(), nullptr);
    return std::fabs(got - want) <= kRelative * std::max(1.0, std::fabs(want));
}

TEST_F(AggregatesAgainstPostgres, CountSumMinMaxAvgAndTheStatistics) {
    const std::vector<std::string> pg = postgres(
        "count(i), count(*), sum(i), min(i), max(i), avg(i), "
        "sum(d), min(d), max(d), trunc(avg(d), 3), "
        "sum(f), min(f), max(f), avg(f), stddev_pop(f), stddev_samp(f), var_pop(f), var_samp(f)");
    ASSERT_EQ(pg.size(), 18u) << "PostgreSQL gave no answer row";
    alignas(8) char acc[128];
    std::memset(acc, 0, sizeof acc);

    // Integers: counts, the sum in 8 bytes, min and max from the extremes.
    over_rows(90, 'i', {opr(4, kInt, 8, 0), column('i')}, acc);
    over_rows(396, 'i', {opr(4, kInt, 8, 4)}, acc, false);
    over_rows(109, 'i', {opr(8, kInt, 8, 8), column('i')}, acc);
    const i4 lo = INT32_MAX, hi = INT32_MIN;
    std::memcpy(acc + 16, &lo, 4);
    std::memcpy(acc + 20, &hi, 4);
    over_rows(105, 'i', {opr(4, kInt, 8, 16), column('i')}, acc);
    over_rows(99, 'i', {opr(4, kInt, 8, 20), column('i')}, acc);
    average(88, 'i', acc);
    EXPECT_EQ(std::to_string(ade::ld<i4>(acc, 0)), pg[0]);
    EXPECT_EQ(std::to_string(ade::ld<i4>(acc, 4)), pg[1]);
    EXPECT_EQ(std::to_string(ade::ld<i8>(acc, 8)), pg[2]);
    EXPECT_EQ(std::to_string(ade::ld<i4>(acc, 16)), pg[3]);
    EXPECT_EQ(std::to_string(ade::ld<i4>(acc, 20)), pg[4]);
    EXPECT_TRUE(close_to(pg[5], ade::ld<f8>(acc, 40))) << pg[5] << " " << ade::ld<f8>(acc, 40);

    // Decimals: the sum and the average's sum in decimal(31,2), min and max
    // in the column's own type from its extremes.
    std::memset(acc, 0, sizeof acc);
    char zero[16];
    to_packed(0, 31, zero);
    std::memcpy(acc, zero, 16);
    std::memcpy(acc + 16, zero, 16);
    to_packed(9999999999ll * 100 + 99, 12, acc + 32);
    to_packed(-(9999999999ll * 100 + 99), 12, acc + 40);
    over_rows(537, 'd', {opr(16, kDec, 8, 0, kSumPrec), column('d')}, acc);
    over_rows(536, 'd', {opr(7, kDec, 8, 32, kDecPrec), column('d')}, acc);
    over_rows(535, 'd', {opr(7, kDec, 8, 40, kDecPrec), column('d')}, acc);
    over_rows(533, 'd', {opr(16, kDec, 8, 16, kSumPrec), column('d'), opr(4, kInt, 8, 48)}, acc);
    RawImage dfin;
    dfin.add(3, ADE_AVG_END, {opr(20, kDec, 8, 56, kAvgPrec), opr(16, kDec, 8, 16, kSumPrec), opr(4, kInt, 8, 48)});
    ASSERT_EQ(run(dfin, 3, acc, nullptr), E_DB_OK);
    EXPECT_EQ(packed_text(acc, 31, 2), pg[6]);
    EXPECT_EQ(packed_text(acc + 32, 12, 2), pg[7]);
    EXPECT_EQ(packed_text(acc + 40, 12, 2), pg[8]);
    EXPECT_EQ(packed_text(acc + 56, 39, 3), pg[9]);

    // Floats: sum, min, max, avg and the four statistics.
    std::memset(acc, 0, sizeof acc);
    const f8 inf = HUGE_VAL;
    std::memcpy(acc + 8, &inf, 8);
    const f8 ninf = -HUGE_VAL;
    std::memcpy(acc + 16, &ninf, 8);
    over_rows(108, 'f', {opr(8, kFlt, 8, 0), column('f')}, acc);
    over_rows(104, 'f', {opr(8, kFlt, 8, 8), column('f')}, acc);
    over_rows(98, 'f', {opr(8, kFlt, 8, 16), column('f')}, acc);
    average(87, 'f', acc);
    EXPECT_TRUE(close_to(pg[10], ade::ld<f8>(acc, 0))) << pg[10];
    EXPECT_TRUE(close_to(pg[11], ade::ld<f8>(acc, 8))) << pg[11];
    EXPECT_TRUE(close_to(pg[12], ade::ld<f8>(acc, 16))) << pg[12];
    EXPECT_TRUE(close_to(pg[13], ade::ld<f8>(acc, 40))) << pg[13];
    for (i2 fi : {844, 845, 846, 847}) {
        SCOPED_TRACE(fi);
        alignas(8) char st[48] = {};
        // Per row: op 0 sum, op 2 squared deviations, op 3 count; finishing:
        // op 0 the result, ops 1 to 3 the same sums.
        over_rows(fi, 'f', {opr(8, kFlt, 8, 0), column('f'), opr(8, kFlt, 8, 8), opr(4, kInt, 8, 16)}, st);
        RawImage sfin;
        sfin.add(3, fi, {opr(9, -kFlt, 8, 24), opr(8, kFlt, 8, 0), opr(8, kFlt, 8, 8), opr(4, kInt, 8, 16)});
        ASSERT_EQ(run(sfin, 3, st, nullptr), E_DB_OK);
        EXPECT_EQ(st[32], 0);
        EXPECT_TRUE(close_to(pg[14 + (fi - 844)], ade::ld<f8>(st, 24))) << pg[14 + (fi - 844)] << " "
                                                                         << ade::ld<f8>(st, 24);
    }
}

}  // namespace
