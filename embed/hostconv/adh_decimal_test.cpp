// Decimal columns read into double host variables, checked against
// Python's exact decimal arithmetic (float(Decimal(text)) is the correctly
// rounded double) for every precision and scale.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cv.h"
#include "common/hdr/aderr.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/fe.h"

namespace {

// The static initializer runs on the first call only, so FEadfcb is called once however many tests
// ask for a session. The time zone variable is set before that call, so it is already in the
// environment when FEadfcb runs.
ADF_SESSION_BLOCK session() {
    static ADF_SESSION_BLOCK* cb = [] {
        setenv("QZ_TIMEZONE_NAME", "GMT", 1);
        return FEadfcb();
    }();
    ADF_SESSION_BLOCK s = *cb;  // each session works on its own copy
    // Assigned, not or-ed in: whatever capabilities the shared block carried are replaced by these
    // four.
    s.scb_peer_caps = ADF_CAP_DECIMAL | ADF_CAP_BYTES | ADF_CAP_LONG | ADF_CAP_INT8;
    return s;
}

// Decimal texts of every precision 1..39 and scale 0..precision: all nines,
// the smallest unit, and digits from a fixed pseudo-random sequence, each
// also negated.
std::vector<std::string> cases() {
    // Each precision and scale pair gives five digit strings, each with both signs. There are 819
    // pairs, so 8190 texts.
    std::vector<std::string> out;
    // Unsigned arithmetic wraps without undefined behaviour, and the fixed seed gives the same
    // texts on each run, so a failing one can be reproduced.
    u_i4 seed = 12345;
    auto digit = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The digit comes from the upper half of the seed because the low bits of such a generator
        // repeat after short cycles.
        return static_cast<char>('0' + (seed >> 16) % 10);
    };
    for (int p = 1; p <= 39; ++p) {
        for (int s = 0; s <= p; ++s) {
            std::vector<std::string> digits = {std::string(p, '9'), std::string(p - 1, '0') + "1"};
            for (int k = 0; k < 3; ++k) {
                std::string d;
                for (int i = 0; i < p; ++i) d += digit();
                digits.push_back(d);
            }
            for (const std::string& d : digits) {
                // With p = 3, "999" becomes "999" at scale 0, "9.99" at scale 2 and "0.999" at
                // scale 3, where the integer part is empty and a zero is put in front.
                std::string t = d.substr(0, p - s);
                if (s > 0) t.append(".").append(d, p - s);
                if (t[0] == '.') t = "0" + t;
                out.push_back(t);
                out.push_back("-" + t);
            }
        }
    }
    return out;
}

// The exactly rounded doubles of the texts, from Python.
std::vector<double> python_values(const std::vector<std::string>& texts) {
    // A writable array, since mkstemp replaces the X characters in place.
    char path[] = "/tmp/adh_decimalXXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    for (const std::string& t : texts) std::fprintf(f, "%s\n", t.c_str());
    // Closing flushes the buffered lines, so Python finds the whole file, and closes fd as well.
    std::fclose(f);
    // Hexadecimal output carries the exact bits of the double, and strtod reads it back without a
    // second rounding.
    const std::string cmd =
        std::string("/usr/bin/python3 -c \"import sys\nfrom decimal import Decimal\n"
                    "for l in open(sys.argv[1]): print(float(Decimal(l)).hex())\" ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<double> vals;
    char line[128];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) vals.push_back(std::strtod(line, nullptr));
    if (p != nullptr) pclose(p);
    std::remove(path);
    return vals;
}

TEST(DecimalToDouble, EveryPrecisionAndScaleMatchesExactRounding) {
    ADF_SESSION_BLOCK cb = session();
    const std::vector<std::string> texts = cases();
    const std::vector<double> expected = python_values(texts);
    // Stops here if Python did not run or gave too few lines; the loop below indexes both vectors
    // with the same i.
    ASSERT_EQ(expected.size(), texts.size());
    int failures = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        const size_t dot = t.find('.');
        int digits = 0;
        for (char c : t) digits += (c >= '0' && c <= '9');
        const int scale = dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
        // A single zero before the point is not counted: "-0.999" has four digits but is packed as
        // precision 3, scale 3. In "00.01" the match is at position 1, not 0, so all four digits
        // count.
        const int prec = digits - (t.rfind("0.", 1) == 0 || t.rfind("-0.", 1) == 0 ? 1 : 0);
        // Nullable column: the packed digits, then the null byte.
        u_i1 value[CV_PK_BYTES(39) + 1] = {};
        ASSERT_EQ(CVapk(t.c_str(), '.', prec, scale, value), OK) << t;
        const i4 len = CV_PK_BYTES(prec);
        for (const bool nullable : {false, true}) {
            // A nullable column has the negated type and a length one byte longer. The array was
            // zeroed for this text, so that extra byte says not NULL.
            DB_VALUE_DESC col{value, len + (nullable ? 1 : 0),
                              static_cast<i2>(nullable ? -DB_DEC_TYPE : DB_DEC_TYPE),
                              static_cast<i2>(prec * 256 + scale), -1};
            f8 host = -1;
            i2 ind = 5;
            ADH_HOST_VALUE hv{DB_FLT_TYPE, 8, &host, &ind};
            ASSERT_EQ(adh_dbcvtev(&cb, &col, &hv), E_DB_OK) << t;
            EXPECT_EQ(ind, 0);
            // Comparing bits also tells -0.0 from 0.0. Every mismatch is counted, but only the
            // first 20 are printed.
            if (std::memcmp(&host, &expected[i], 8) != 0 && ++failures <= 20)
                ADD_FAILURE() << t << " (" << prec << "," << scale << "): got " << host << " want "
                              << expected[i];
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(DecimalToDouble, NullTotalNeedsAnIndicator) {
    ADF_SESSION_BLOCK cb = session();
    u_i1 value[3] = {0x12, 0x3C, 0x01};  // 123, then the null byte set
    DB_VALUE_DESC col{value, 3, static_cast<i2>(-DB_DEC_TYPE), 3 * 256, -1};
    // Must still be 7.0 after the NULL: only the indicator reports it, and the host variable is
    // left alone.
    f8 host = 7.0;
    i2 ind = 0;
    ADH_HOST_VALUE with{DB_FLT_TYPE, 8, &host, &ind};
    EXPECT_EQ(adh_dbcvtev(&cb, &col, &with), E_DB_OK);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(host, 7.0);
    ADH_HOST_VALUE without{DB_FLT_TYPE, 8, &host, nullptr};
    EXPECT_NE(adh_dbcvtev(&cb, &col, &without), E_DB_OK);
    EXPECT_EQ(cb.scb_error.err_id, E_AD1012_NULL_TO_NONNULL);
    // Not NULL any more: converted.
    value[2] = 0;
    // The descriptor still points at the same array, so clearing the last byte is enough to change
    // what is converted.
    EXPECT_EQ(adh_dbcvtev(&cb, &col, &with), E_DB_OK);
    EXPECT_EQ(host, 123.0);
}

TEST(DecimalToDouble, NullableFloatLosesItsNullByte) {
    ADF_SESSION_BLOCK cb = session();
    u_i1 value[9] = {};
    // A sum of powers of two, so it is held exactly and can be compared with ==.
    const f8 v = 1234.5625;
    std::memcpy(value, &v, 8);
    DB_VALUE_DESC col{value, 9, static_cast<i2>(-DB_FLT_TYPE), 0, -1};
    f8 host = 0;
    ADH_HOST_VALUE hv{DB_FLT_TYPE, 8, &host, nullptr};
    EXPECT_EQ(adh_dbcvtev(&cb, &col, &hv), E_DB_OK);
    EXPECT_EQ(host, v);
}

}  // namespace
