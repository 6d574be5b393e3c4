// COPY binary rows and the program's copy routine: rows and their ends
// at every read size, rows gathered from the routine, segment lengths and
// segments of long values, and compressed columns expanded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/adf/adu/adu_test_ucol.h"
#include "cl/hdr/cm.h"
#include "common/hdr/adi.h"
#include "embed/runtime/qzcopy_fuzz.h"
#include "embed/runtime/copyrow_test_rig.h"

namespace {

using namespace copyrowtest;

// Binary rows are the groups' tuple bytes, read through the same buffer
// at every read size, or gathered from the program's copy routine.
const std::vector<Col> kBinCols = {{4, 30}, {12, 21}, {5, -30}, {4, 32}};
std::vector<Dom> bin_doms() {
    return {{"n", 30, 4, 0, ""}, {"v", 21, 12, 1, ""}, {"m", -30, 5, 2, ""}, {"c", 32, 4, 3, ""}};
}
std::vector<std::string> bin_rows() {
    return {i4b(1) + vch("one", 10) + nint(7) + "abcd", i4b(2) + vch("", 10) + nint(std::nullopt) + "    ",
            i4b(-3) + vch("0123456789", 10) + nint(-1) + "wxyz"};
}

TEST(CopyBinary, RowsAndTheirEnds) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<i4> results;
        i4 error;
    };
    const std::string all = joined(bin_rows());
    const Case cases[] = {
        {"whole rows", all, {0, 0, 0}, 0},
        {"a row ending early", all.substr(0, all.size() - 1), {0, 0, 1}, static_cast<i4>(E_CO0024_READ)},
        {"no rows", "", {}, 0},
    };
    for (const Case& c : cases) {
        for (i4 readsize : {0, 1, 2, 5, 25}) {
            SCOPED_TRACE(std::string(c.name) + " read area " + std::to_string(readsize));
            Rig rig;
            Parsed p;
            parse_rows(rig, map_bytes(CPY_FROM, kBinCols, bin_doms(), true, CPY_NOCONVERT), c.file, &p, readsize);
            EXPECT_EQ(p.results, c.results);
            EXPECT_EQ(p.last_error, c.error);
            for (size_t i = 0; i < p.results.size(); ++i) {
                if (p.results[i] != 0) continue;
                EXPECT_EQ(p.tuples[i], bin_rows()[i]);
                EXPECT_EQ(p.logged[i], bin_rows()[i]) << "the row log holds the row's bytes";
            }
        }
    }
}

TEST(CopyBinary, ValuesAreCheckedAndAControlCharacterBlanked) {
    Rig rig;
    Parsed p;
    const std::string file = i4b(1) + vch("ok", 10) + nint(1) + "a\x01z\x7f" + i4b(2) + std::string("\x0b\0", 2) +
                             std::string(10, 'q') + nint(2) + "good";
    parse_rows(rig, map_bytes(CPY_FROM, kBinCols, bin_doms(), false, CPY_NOCONVERT), file, &p);
    ASSERT_EQ(p.results, (std::vector<i4>{0, 1}));
    EXPECT_EQ(p.tuples[0], i4b(1) + vch("ok", 10) + nint(1) + "a z ");
    EXPECT_EQ(p.blanked, 1);
    EXPECT_EQ(p.last_error, static_cast<i4>(E_CO0032_BAD_VALUE)) << "a varchar count beyond its width";
}

// The program's routine hands rows over in pieces of its own choosing.
struct ProgramRows {
    static inline std::string data;
    static inline size_t at = 0;
    static inline i4 piece = 3;
    static inline i4 fail_at = -1;   // the call that fails, -1 none
    static inline i4 calls = 0;
    // The next copy reads `rows` in pieces of `size`; call `fail` (-1 none) fails.
    static void start(std::string rows, i4 size, i4 fail) {
        data = std::move(rows);
        at = 0;
        piece = size;
        fail_at = fail;
        calls = 0;
    }
    // Hands the routine to a copy.
    static void use(QZ_CP_STRUCT& cb) { cb.cp_program_routine = reinterpret_cast<void*>(&routine); }
    static i4 routine(i4 requested, char* dst, i4* delivered) {
        if (calls++ == fail_at) return 17;
        if (at == data.size()) return 9900;
        const size_t n = std::min({static_cast<size_t>(requested), static_cast<size_t>(piece), data.size() - at});
        std::memcpy(dst, data.data() + at, n);
        at += n;
        *delivered = static_cast<i4>(n);
        return 0;
    }
};

TEST(CopyBinary, RowsFromTheProgram) {
    struct Case {
        const char* name;
        i4 piece, fail_at;
        std::vector<i4> results;
        i4 error;
    };
    const Case cases[] = {
        {"pieces of 3", 3, -1, {0, 0, 0}, 0},
        {"whole rows", 100, -1, {0, 0, 0}, 0},
        {"the routine fails", 5, 7, {0, 1}, static_cast<i4>(E_CO003C_PROGRAM)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRows::start(joined(bin_rows()), c.piece, c.fail_at);
        Rig rig;
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, kBinCols, bin_doms(), false, CPY_NOCONVERT | CPY_PROGRAM), "", &p, 0,
                   ProgramRows::use);
        EXPECT_EQ(p.results, c.results);
        EXPECT_EQ(p.last_error, c.error);
        for (size_t i = 0; i < p.results.size(); ++i)
            if (p.results[i] == 0) {
                EXPECT_EQ(p.tuples[i], bin_rows()[i]);
            }
    }
}

// A large-object column filled from an ordinary field has no tuple bytes:
// the field is read (the file stays in step) and its length becomes the
// group's row length; nothing is written into a tuple.
TEST(CopyRows, AnOrdinaryFieldOfALargeObjectColumnIsNotConverted) {
    const std::vector<Col> cols = {{4, 30}, {32, 22}};
    Rig rig;
    QZ_CP_STRUCT cb{};
    const STATUS st = rig.init(&cb, map_bytes(CPY_FROM, cols, {{"n", 32, -1, 0, "\t"}, {"l", 21, -1, 1, "\n"}}), GCA_C_FROM);
    if (st != 0) QZcpcleanup(rig.s.ses, &cb);
    ASSERT_EQ(st, 0u) << "the map of a c field into a long varchar is refused: " << std::hex << st;
    ASSERT_EQ(cb.cp_num_groups, 2);
    ASSERT_TRUE(cb.cp_copy_group[1].cpg_tup_lob);
    ASSERT_FALSE(cb.cp_copy_group[1].cpg_row_lob);
    std::string file = "7\t    5hello\n8\t    2hi\n";
    cb.cp_file = fmemopen(file.data(), file.size(), "r");
    std::string t(static_cast<size_t>(cb.cp_tup_length), '\0');
    for (const auto& [n, len] : {std::pair{7, 5}, std::pair{8, 2}}) {
        cb.cp_rowstate = 0;
        ASSERT_EQ(QZcpfrom_formatted(QZLQthThread(), &cb, &cb.cp_copy_group[0], t.data()), 0);
        EXPECT_EQ(t, i4b(n) + std::string(32, '\0')) << "the large object's place is not written";
        cb.cp_rowstate = 1;
        ASSERT_EQ(QZcpfrom_formatted(QZLQthThread(), &cb, &cb.cp_copy_group[1], nullptr), 0);
        EXPECT_EQ(cb.cp_copy_group[1].cpg_row_length, len);
    }
    std::fclose(cb.cp_file);
    cb.cp_file = nullptr;
    QZcpcleanup(rig.s.ses, &cb);
}

// Every local error number reported, in order.
struct ErrorLog {
    static inline std::vector<i4> seen;
    static i4 record(i4*) {
        seen.push_back(QZLQthThread()->thr_cursession->ses_err1);
        return 0;
    }
};

// A converting copy takes the program's bytes through the read buffer: rows
// straddle its pieces, and a failing routine ends the copy.
TEST(CopyRows, TextRowsFromTheProgram) {
    struct Case {
        const char* name;
        i4 piece, fail_at;
        std::vector<i4> results;
    };
    const Case cases[] = {
        {"pieces of 1", 1, -1, {0, 0, 0}},
        {"pieces of 5", 5, -1, {0, 0, 0}},
        {"the second call fails", 5, 1, {0, 1}},
    };
    const std::vector<std::string> want = {i4b(1) + vch("a", 10), i4b(22) + vch("bb", 10), i4b(3) + vch("c", 10)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRows::start("1\ta\n22\tbb\r\n3\tc\n", c.piece, c.fail_at);
        Rig rig;
        ErrorLog::seen.clear();
        QZglbcb->error_handler = ErrorLog::record;
        Parsed p;
        parse_rows(rig, map_bytes(CPY_FROM, kTwo, kTab, false, CPY_PROGRAM), "", &p, 0, ProgramRows::use);
        EXPECT_EQ(p.results, c.results);
        for (size_t i = 0; i < p.results.size(); ++i) {
            if (p.results[i] == 0) {
                EXPECT_EQ(p.tuples[i], want[i]);
            }
        }
        if (c.fail_at >= 0) {
            // The routine's failure is reported, then the reader's.
            EXPECT_EQ(ErrorLog::seen, (std::vector<i4>{static_cast<i4>(E_CO003C_PROGRAM), static_cast<i4>(E_CO0040_READER)}));
        }
        QZglbcb->error_handler = quiet;
    }
}

// A read buffer laid out as a copy from a file has it, over a file text.
struct Reader {
    QZ_CP_STRUCT cb{};
    std::vector<char> buf;
    std::string text;
    QZ_CP_MAP map{};
    Reader(const std::string& file, bool convert, i4 readsize, i2 tuptype = 22) : text(file) {
        cb.cp_convert = convert ? 1 : 0;
        cb.cp_worksize = 32792;
        cb.cp_readsize = readsize;
        buf.assign(static_cast<size_t>(cb.cp_worksize + readsize + 16), '\0');
        cb.cp_rowbuf = buf.data() + 8;
        cb.cp_readbuf = cb.cp_readpos = cb.cp_readend = cb.cp_fieldstart = cb.cp_rowbuf + cb.cp_worksize;
        cb.cp_file = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
        cb.cp_continue = 1;
        map.cp_tuptype = tuptype;
        std::strcpy(map.cp_name, "lob");
    }
    ~Reader() { std::fclose(cb.cp_file); }
};

// Segment lengths of large-object fields, then the segments themselves.
TEST(CopySegments, LengthsAndSegments) {
    constexpr i4 kShort = -3;
    auto i2b = [](i2 v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    struct Case {
        const char* name;
        bool convert;
        i2 tuptype;
        std::string file;
        std::vector<i4> lengths;   // each length read, then its segment taken; kShort: that segment is cut off
        std::vector<std::string> segments;
        i4 error;                  // reported for the last length
    };
    const Case cases[] = {
        {"one segment of five", true, 22, "5 hello0 ", {5, 0}, {"hello"}, 0},
        {"NULL with an empty null text", true, 22, "0 ", {0}, {}, 0},
        {"two segments", true, 22, "3 abc2 de0 ", {3, 2, 0}, {"abc", "de"}, 0},
        {"the largest segment length", true, 22, "032768 ", {32768}, {}, 0},
        {"past the largest", true, 22, "32769 ", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"a seventh digit", true, 22, "1234567 ", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"no blank after the digits", true, 22, "5xhello", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"no digits", true, 22, " 5 hello", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"end of file at the first byte", true, 22, "", {-1}, {}, 0},
        {"end of file inside the length", true, 22, "12", {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"end of file inside a segment", true, 22, "5 hel", {5, kShort}, {}, 0},
        {"no closing length after a segment", true, 22, "3 abc", {3, -2}, {"abc"},
         static_cast<i4>(E_CO0047_LOB_FORM)},
        {"binary", false, 22, i2b(4) + "data" + i2b(0), {4, 0}, {"data"}, 0},
        {"binary negative", false, 22, i2b(-1), {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"binary nvarchar at its limit", false, 28, i2b(16384), {16384}, {}, 0},
        {"binary nvarchar past it", false, 28, i2b(16385), {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"binary half a length", false, 22, std::string(1, '\4'), {-2}, {}, static_cast<i4>(E_CO0047_LOB_FORM)},
        {"binary, no closing length", false, 22, i2b(2) + "ab", {2, -2}, {"ab"}, static_cast<i4>(E_CO0047_LOB_FORM)},
    };
    for (const Case& c : cases) {
        for (i4 readsize : {65536, 1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " read area " + std::to_string(readsize));
            Rig rig;
            rig.s.ses->ses_err1 = 0;
            Reader r(c.file, c.convert, readsize, c.tuptype);
            size_t seg = 0;
            for (size_t k = 0; k < c.lengths.size(); ++k) {
                if (c.lengths[k] == kShort) {
                    char* data = nullptr;
                    EXPECT_EQ(QZcpfrom_take(&r.cb, c.lengths[k - 1], &data), -2);
                    break;
                }
                const i4 len = QZcpfrom_seglen(&r.cb, &r.map, 0);
                EXPECT_EQ(len, c.lengths[k]) << k;
                if (len <= 0 || seg >= c.segments.size()) continue;
                if (k + 1 < c.lengths.size() && c.lengths[k + 1] == kShort) continue;
                char* data = nullptr;
                ASSERT_EQ(QZcpfrom_take(&r.cb, len, &data), 0);
                EXPECT_EQ(std::string(data, static_cast<size_t>(len)), c.segments[seg++]);
            }
            EXPECT_EQ(rig.s.ses->ses_err1, c.error) << std::hex << rig.s.ses->ses_err1;
        }
    }
}

// Compressed varying columns widen to their full width, the null byte of a
// nullable one moving to the end; a column arrives only when whole.
TEST(CopyBinary, DecompressColumns) {
    // int4, varchar(5), nullable nvarchar(3), nullable int4
    struct Lay {
        std::vector<char> cols;
        LQ_ROW_LAYOUT l{};
        explicit Lay(const std::vector<Col>& c) : cols(sizeof(LQ_ROW_HEADER) + c.size() * sizeof(LQ_ROW_COLUMN)) {
            auto* rc = reinterpret_cast<LQ_ROW_COLUMN*>(cols.data() + sizeof(LQ_ROW_HEADER));
            for (size_t i = 0; i < c.size(); ++i) {
                rc[i].rc_value.db_length = c[i].length;
                rc[i].rc_value.db_datatype = c[i].type;
            }
            l.rd_count = l.rd_cap = static_cast<i4>(c.size());
            l.rd_cols = cols.data();
        }
    } lay({{4, 30}, {7, 21}, {9, -27}, {5, -30}});
    const std::string wire = i4b(9) + std::string("\2\0hi", 4) + std::string("\1\0x\0\0", 5) + nint(4);
    const std::string full = i4b(9) + std::string("\2\0hi\0\0\0", 7) + std::string("\1\0x\0\0\0\0\0\0", 9) + nint(4);
    // Where each whole column ends in the short and the full form, and the
    // bytes added so far.
    struct End {
        size_t wire, full;
        i4 expansion;
    };
    const End ends[] = {{0, 0, 0}, {4, 4, 0}, {8, 11, 3}, {13, 20, 7}, {18, 25, 7}};
    for (size_t n = 0; n <= wire.size(); ++n) {
        SCOPED_TRACE(n);
        std::string dst(full.size(), '\x55');
        i4 expansion = 0, done = -1;
        const i4 used = QZCPdecompress(&lay.l, 0, 3, wire.data(), static_cast<i4>(n), &expansion, dst.data(), &done);
        const End& whole = *std::find_if(std::rbegin(ends), std::rend(ends), [n](const End& e) { return e.wire <= n; });
        EXPECT_EQ(used, static_cast<i4>(whole.wire));
        EXPECT_EQ(done, n == wire.size() ? 1 : 0);
        EXPECT_EQ(dst.substr(0, whole.full), full.substr(0, whole.full));
        EXPECT_EQ(expansion, whole.expansion);
    }
    // A count beyond its column is refused, whatever follows.
    std::string hostile = wire;
    hostile[4] = '\x06';
    std::string dst(full.size(), '\0');
    i4 expansion = 0, done = 0;
    EXPECT_EQ(QZCPdecompress(&lay.l, 0, 3, hostile.data(), static_cast<i4>(hostile.size()), &expansion, dst.data(), &done), -1);
    EXPECT_EQ(done, 0);
}

}  // namespace
