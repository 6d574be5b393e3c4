// Normalisation through the installation's "udefault": every BMP
// character alone and random short sequences against Python's
// unicodedata (adu_unorm_reference.py holds the intended differences as a
// table), then the value forms, truncation and errors of adu_unorm and
// decompose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/me.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduucol.h"
#include "common/adf/adu/adu_test_ucol.h"

namespace {

using Units = std::vector<u_i2>;

using ucoltest::Session;
using ucoltest::table;

// A value of type `type` holding `u` (nvarchar: counted; nchar: exactly u).
struct Value {
    // desc.db_data points into this buffer, so a copied Value would still describe the original's
    // bytes. Values are therefore built in place and passed on through the address of desc.
    std::vector<char> bytes;
    DB_VALUE_DESC desc{};
    // `capacity_units` must be at least u.size(); the copy does not check it. An nvarchar {a, b}
    // with capacity 2 takes 6 bytes: the count 2, then the two units. Unused capacity stays zero.
    Value(i2 type, const Units& u, i4 capacity_units) {
        const bool counted = type == DB_NVCHR_TYPE;
        bytes.assign(static_cast<size_t>(2 * capacity_units + (counted ? 2 : 0)), 0);
        const u_i2 n = static_cast<u_i2>(u.size());
        if (counted) std::memcpy(bytes.data(), &n, 2);
        if (!u.empty()) std::memcpy(bytes.data() + (counted ? 2 : 0), u.data(), 2 * u.size());
        desc.db_data = bytes.data();
        desc.db_length = static_cast<i4>(bytes.size());
        desc.db_datatype = type;
    }
    Units units() const {
        const bool counted = desc.db_datatype == DB_NVCHR_TYPE;
        // An nchar has no count, so its length follows from the descriptor and includes any
        // padding; for nvarchar the stored count replaces it.
        u_i2 n = static_cast<u_i2>(desc.db_length / 2);
        if (counted) std::memcpy(&n, bytes.data(), 2);
        Units u(n);
        if (n > 0) std::memcpy(u.data(), bytes.data() + (counted ? 2 : 0), 2 * static_cast<size_t>(n));
        return u;
    }
};

struct Normalised {
    DB_STATUS status;
    i4 err;
    // Left empty when adu_unorm fails, so a partly written result is not taken for an answer.
    Units units;
};
Normalised unorm(Session& s, const Units& in, i2 in_type = DB_NVCHR_TYPE, i2 out_type = DB_NVCHR_TYPE,
                 i4 out_units = 64) {
    // The input value is exactly as large as its text; `out_units` sets the room in the result,
    // which the truncation cases make too small on purpose.
    Value v(in_type, in, static_cast<i4>(in.size()));
    Value r(out_type, {}, out_units);
    s.scb.scb_error.err_id = 0;
    const DB_STATUS st = adu_unorm(&s.scb, &v.desc, &r.desc);
    return {st, s.scb.scb_error.err_id, st == E_DB_OK ? r.units() : Units{}};
}

std::string hex(const Units& u) {
    std::string out;
    char b[8];
    for (u_i2 x : u) {
        std::snprintf(b, sizeof b, "%s%04X", out.empty() ? "" : " ", x);
        out += b;
    }
    return out;
}

}  // namespace

// Both forms of all inputs are written to a temporary file, one "input;decomposed;recomposed" line
// each, and the Python script judges the file as a whole. Its exit code decides the test and its
// output becomes the failure message.
TEST(AduUnorm, AgainstUnicodedata) {
    ASSERT_NE(table(), nullptr);
    // The second Session argument picks the form: 0 leaves text decomposed, 1 recomposes it.
    Session nfd(table(), 0), nfc(table(), 1);
    std::vector<Units> inputs;
    // Gives 63,488 one-unit inputs: the 65,536 values less the 2,048 surrogates, which are not
    // characters by themselves.
    for (u_i4 c = 0; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF) inputs.push_back({static_cast<u_i2>(c)});
    // Random short sequences, weighted towards what normalisation moves:
    // marks of many classes, decomposable letters, a few units kept whole.
    Units marks, letters;
    // The pools come from the loaded table and do not overlap: a decomposable unit with a
    // combining class counts as a mark, not as a letter.
    for (u_i4 c = 0; c < 0x10000; ++c) {
        const ADU_UCOLL_ENTRY& e = table()->ent[c];
        if (e.combining != 0) marks.push_back(static_cast<u_i2>(c));
        if ((e.flags & ADU_UCE_DECOMP) && e.combining == 0) letters.push_back(static_cast<u_i2>(c));
    }
    // Includes cases where recomposition has special rules: conjoining Hangul jamo and a syllable,
    // the pair U+0B92 U+0BD7 that composes, and U+0958 and U+FB2C, which Unicode excludes from
    // recomposition.
    const Units plain = {'a', 'e', 'o', 'A', 'E', 'S', 0x03B1, 0x0418, 0x0915, 0x0B92, 0x0BD7, 0x1100, 0x1161,
                         0x11A8, 0xAC00, 0x0958, 0xFB2C, 0x0000};
    std::mt19937 rng(20261214);
    for (int i = 0; i < 30000; ++i) {
        Units s(1 + rng() % 6);
        for (u_i2& u : s) {
            // Of the ten values, 0 to 4 take a mark, 5 to 7 a letter and 8 or 9 a plain unit. Half
            // the units being marks makes runs that need reordering common.
            const u_i4 pick = rng() % 10;
            const Units& pool = pick < 5 ? marks : pick < 8 ? letters : plain;
            u = pool[rng() % pool.size()];
        }
        inputs.push_back(s);
    }
    char path[] = "/tmp/qz-unorm-XXXXXX";
    // mkstemp creates the file under a unique name; the descriptor is closed at once because the
    // stream below opens it again by path.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The stream lives in a block of its own so that it is flushed and closed before the
        // script reads the file.
        std::ofstream out(path);
        for (const Units& s : inputs) {
            const Normalised d = unorm(nfd, s), c = unorm(nfc, s);
            ASSERT_EQ(d.status, E_DB_OK) << hex(s);
            ASSERT_EQ(c.status, E_DB_OK) << hex(s);
            out << hex(s) << ';' << hex(d.units) << ';' << hex(c.units) << '\n';
        }
    }
    // QZ_SYSTEM must be set in the environment, since std::string cannot be built from the null
    // that getenv returns otherwise.
    const std::string note = std::string(std::getenv("QZ_SYSTEM")) + "/varnel/files/collation/udefault.txt";
    const std::string cmd = std::string("/usr/bin/python3 ") + QZ_SOURCE_DIR +
                            "/common/adf/adu/adu_unorm_reference.py " + path + " " + note;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[1024];
    std::string report;
    while (std::fgets(buf, sizeof buf, p) != nullptr) report += buf;
    // Output is read to its end before pclose, so the script cannot block on a full pipe. The file
    // is then removed whatever the result.
    const int rc = pclose(p);
    std::remove(path);
    std::printf("%s", report.c_str());
    EXPECT_EQ(rc, 0) << report;
}

TEST(AduUnorm, ValueFormsAndErrors) {
    ASSERT_NE(table(), nullptr);
    // nchar(3): a decomposable letter and a mark out of order.
    {
        Session s(table(), 0);
        // U+1EA0 decomposes to A and U+0323, which with U+0301 makes three units; the nchar(5)
        // result is filled up with two blanks.
        const Normalised r = unorm(s, {0x1EA0, 0x0301}, DB_NCHR_TYPE, DB_NCHR_TYPE, 5);
        ASSERT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.units, (Units{'A', 0x0323, 0x0301, ' ', ' '})) << "decomposed, padded";
        Session c(table(), 1);
        // U+0323 has the lower combining class and moves before U+0301. A and U+0323 then compose
        // to U+1EA0, leaving two units and one blank of padding.
        const Normalised n = unorm(c, {'A', 0x0301, 0x0323}, DB_NCHR_TYPE, DB_NCHR_TYPE, 3);
        ASSERT_EQ(n.status, E_DB_OK);
        EXPECT_EQ(n.units, (Units{0x1EA0, 0x0301, ' '})) << "reordered, then the leading run recomposed";
    }
    // Truncation: mode 1 cuts, mode 3 fails unless only blanks are cut.
    {
        Session cut(table(), 0, 1), strict(table(), 0, 3);
        // U+00C5 becomes two units and takes all the room, so b is dropped without an error.
        const Normalised r = unorm(cut, {0x00C5, 'b'}, DB_NVCHR_TYPE, DB_NVCHR_TYPE, 2);
        ASSERT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.units, (Units{'A', 0x030A})) << "the decomposition fills the result";
        EXPECT_EQ(cut.scb.scb_error.err_id, 0) << "the cut decomposition is not reported";
        const Normalised blanks = unorm(strict, {'a', ' ', ' '}, DB_NVCHR_TYPE, DB_NVCHR_TYPE, 1);
        EXPECT_EQ(blanks.status, E_DB_OK);
        const Normalised f = unorm(strict, {'a', 'b'}, DB_NVCHR_TYPE, DB_NVCHR_TYPE, 1);
        EXPECT_NE(f.status, E_DB_OK);
        EXPECT_EQ(f.err, 0x21082);
        // The input is a single unit that would fit; it is the decomposition to two that
        // overflows, and strict mode reports it with the same id as cut text.
        const Normalised g = unorm(strict, {0x00C5}, DB_NVCHR_TYPE, DB_NVCHR_TYPE, 1);
        EXPECT_NE(g.status, E_DB_OK) << "a decomposition that does not fit";
        EXPECT_EQ(g.err, 0x21082);
    }
    // decompose on its own: status 2 and 0x20103 when it does not fit.
    {
        Session s(table(), 0);
        u_i2 out[4];
        i4 n = 0;
        // U+1E69 decomposes to U+1E63 and U+0307, and U+1E63 in turn to s and U+0323, so three
        // units are needed and room for two must give the information status.
        ASSERT_EQ(decompose(&s.scb, 0x1E69, out, out + 4, &n), E_DB_OK);
        EXPECT_EQ(Units(out, out + n), (Units{'s', 0x0323, 0x0307})) << "decomposed again";
        EXPECT_EQ(decompose(&s.scb, 0x1E69, out, out + 2, &n), E_DB_INFO);
        EXPECT_EQ(s.scb.scb_error.err_id, 0x20103);
    }
    // Wrong types and no table.
    {
        Session s(table(), 0);
        // A varchar result is refused: the types accepted in these cases are nchar and nvarchar.
        const Normalised r = unorm(s, {'a'}, DB_NVCHR_TYPE, DB_VCH_TYPE);
        EXPECT_EQ(r.err, 0x25001);
        Session none(nullptr, 0);
        EXPECT_EQ(unorm(none, {'a'}).err, 0x25082);
    }
}
