// The COPY driver over a scripted server, long values: an ordinary field
// for a large-object column, long nvarchar into and from a file, binary
// large objects, and generated rows with long values read back through
// files and FIFOs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/hdr/adi.h"
#include "embed/hdr/qzcopydrv.h"
#include "embed/hdr/sqlca.h"
#include "embed/runtime/copy_test_map.h"
#include "embed/runtime/lq_fuzz.h"
#include "embed/runtime/qzcopydrv_fuzz.h"
#include "tools/testsupport/planted_files.h"
#include "tools/testsupport/slurp.h"
#include "embed/runtime/copydrv_lob_rig.h"

namespace {

using namespace copydrvtest;

// read from an ordinary c field ended by a newline, with null text "NULL".
std::string text_lob_map(const std::string& file, bool nullable) {
    Body b;
    b.i4v(0).i4v(CPY_FROM).i4v(0);
    b.i4v(static_cast<i4>(file.size()) + 1).raw(file).raw(std::string(1, '\0')).i4v(0);
    b.i4v(0).i4v(0).i4v(0).i4v(1);
    b.i4v(0).i4v(nullable ? 13 : 12).i2v(static_cast<i2>(nullable ? -22 : 22)).i2v(0).i4v(0);
    b.i4v(1);
    std::string name = "t";
    name.resize(64, '\0');
    b.raw(name).i4v(32).i4v(0).i4v(-1).i4v(1).i4v(1).raw(std::string("\n\0", 2));
    i2 fi = -1;
    EXPECT_EQ(adi_cpficoerce(QZLQthThread()->thr_cursession->ses_adfcb, 32, 22, &fi), 0);
    b.i4v(0).i4v(fi).i4v(0).i4v(0).i4v(1);
    b.i4v(1).i4v(32).i4v(0).i4v(4).raw("NULL");
    return b.b;
}

// A large-object value as the client sends it: the value's header, its
// segments and their end, and a nullable column's null byte.
std::string lob_wire(const std::optional<std::string>& v, bool nullable) {
    Body b;
    b.i4v(3).i4v(0).i4v(0);
    if (v && !v->empty()) b.i4v(1).i2v(static_cast<i2>(v->size())).raw(*v);
    b.i4v(0);
    if (nullable) b.raw(std::string(1, v ? '\0' : '\1'));
    return b.b;
}

// An ordinary text field for a large-object column goes to the server as a
// large object of one segment: empty, short, longer than a message (so cut
// across several), and NULL by the null text. NULL into a column that cannot
// hold it is a bad row, which here ends the copy.
TEST_F(CopyDriver, OrdinaryFieldFillsALargeObjectColumn) {
    std::string big;
    for (i4 i = 0; i < 9000; ++i) big += static_cast<char>('a' + i % 26);
    using V = std::optional<std::string>;
    struct Case {
        const char* name;
        bool nullable;
        std::string file;
        std::vector<V> values;   // the rows sent, in order
        i4 first_error;          // 0: none
    };
    const Case cases[] = {
        {"short and empty values", true, "abc\n\nx\n", {V("abc"), V(""), V("x")}, 0},
        {"a value longer than a message", true, big + "\nz\n", {V(big), V("z")}, 0},
        {"NULL by the null text", true, "NULL\nNULLx\n", {std::nullopt, V("NULLx")}, 0},
        {"NULL into a column that cannot hold it", false, "a\nNULL\nb\n", {V("a")},
         static_cast<i4>(E_CO003E_NOT_NULLABLE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lqfuzz::Session s;
        const std::string file = dir + "/lob.txt";
        write_file(file, c.file);
        run(s, "copy t () from '" + file + "'",
            {msg(GCA1_C_FROM, text_lob_map(file, c.nullable)), quiet_poll(), msg(GCA_RESPONSE, response())});
        std::string want;
        for (const V& v : c.values) want += lob_wire(v, c.nullable);
        EXPECT_EQ(sent_data(s), want);
        EXPECT_EQ(errors.empty() ? 0 : errors.front(), c.first_error);
    }
}

// ---- long nvarchar ---------------------------------------------------------

using cpdfuzz::utf16;

enum NcharForm { SEGMENTS, BINARY, ORDINARY };
std::string nchar_lob_map(i4 direction, const std::string& file, NcharForm form) {
    return cpdfuzz::nchar_map(direction, file, form == BINARY, false, form == ORDINARY);
}

// A nullable long nvarchar value in the tuple form: the head, segments of
// the given numbers of units (the rest in the last), the end, the null byte.
std::string nchar_wire(const std::optional<std::u16string>& v, std::vector<size_t> cuts = {}) {
    Body b;
    b.i4v(3).i4v(0).i4v(0);
    if (v) {
        size_t at = 0;
        cuts.push_back(v->size());
        for (size_t n : cuts) {
            n = std::min(n, v->size() - at);
            if (n == 0) continue;
            b.i4v(1).i2v(static_cast<i2>(n)).raw(utf16(v->substr(at, n)));
            at += n;
        }
    }
    b.i4v(0).raw(std::string(1, v ? '\0' : '\1'));
    return b.b;
}

// The value of a long nvarchar column that the client sent, decoded; each
// wire segment's units are checked against the largest allowed.
struct SentValue {
    std::u16string units;
    bool null = false;
    size_t segments = 0;
};
std::vector<SentValue> sent_nchar_values(const std::string& data) {
    std::vector<SentValue> out;
    size_t at = 0;
    auto take = [&](size_t n) {
        const std::string s = data.substr(at, n);
        at += n;
        return s;
    };
    while (at + 12 <= data.size()) {
        SentValue v;
        take(12);
        for (;;) {
            i4 ind = 0;
            std::memcpy(&ind, take(4).data(), 4);
            if (ind == 0) break;
            i2 n = 0;
            std::memcpy(&n, take(2).data(), 2);
            EXPECT_LE(n, 16000);
            const std::string bytes = take(2 * static_cast<size_t>(n));
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                v.units += static_cast<char16_t>(static_cast<u_i1>(bytes[i]) | static_cast<u_i1>(bytes[i + 1]) << 8);
            ++v.segments;
        }
        v.null = take(1) == std::string(1, '\1');
        out.push_back(v);
    }
    EXPECT_EQ(at, data.size());
    return out;
}

// Into a text file a long nvarchar value is written in UTF-8, converted
// from at most 4,096 units a segment; a surrogate pair that the 4,096th
// unit would cut waits for the next segment. Empty and NULL values take
// their short forms; binary files keep the units, segment lengths in units.
TEST_F(CopyDriver, LongNvarcharIntoAFile) {
    using V = std::optional<std::u16string>;
    const std::u16string wide = u"h\u00e9llo\U0001F600";   // 10 bytes of UTF-8
    const std::u16string many(5000, u'\u00e9');
    std::u16string pair_cut(4095, u'a');
    pair_cut += u"\U0001F600b";
    struct Case {
        const char* name;
        bool binary;
        std::vector<std::string> rows;   // the server's tuples
        std::string file;
    };
    const Case cases[] = {
        {"characters outside the BMP, empty and NULL values", false,
         {nchar_wire(wide, {3}), nchar_wire(u""), nchar_wire(V())},
         "10 h\xc3\xa9llo\xf0\x9f\x98\x80" "0 \n" "0 \n" "5 N\xc3\x9cLL0 \n"},
        {"a value of several segments", false, {nchar_wire(many, {3000})},
         "8192 " + [] { std::string e; for (int i = 0; i < 4096; ++i) e += "\xc3\xa9"; return e; }() + "1808 " +
             [] { std::string e; for (int i = 0; i < 904; ++i) e += "\xc3\xa9"; return e; }() + "0 \n"},
        {"a surrogate pair at the segment's end", false, {nchar_wire(pair_cut, {4095})},
         "4095 " + std::string(4095, 'a') + "5 \xf0\x9f\x98\x80" "b0 \n"},
        {"binary: units, lengths in units", true, {nchar_wire(wide), nchar_wire(V())},
         [&] {
             Body b;
             b.i2v(7).raw(utf16(wide)).i2v(0).raw(std::string(1, '\0')).i2v(0).raw(std::string(1, '\1'));
             return b.b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lqfuzz::Session s;
        const std::string file = dir + "/nv.out";
        std::vector<cgcfake::Piece> server{msg(GCA1_C_INTO, nchar_lob_map(CPY_INTO, file, c.binary ? BINARY : SEGMENTS))};
        std::string rows;
        for (const std::string& r : c.rows) rows += r;
        // Messages of 1,000 bytes: values are cut across them.
        for (size_t at = 0; at < rows.size(); at += 1000)
            server.push_back(msg(GCA_CDATA, rows.substr(at, 1000), at + 1000 >= rows.size()));
        server.push_back(msg(GCA_RESPONSE, response()));
        run(s, "copy t () into '" + file + "'", server);
        EXPECT_TRUE(errors.empty()) << std::hex << (errors.empty() ? 0 : errors.front());
        const std::string got = slurp(file);
        if (c.file.size() < 200)
            EXPECT_EQ(got, c.file);
        else
            EXPECT_TRUE(got == c.file) << "the file's " << got.size() << " bytes differ";
    }
}

// From a text file a long nvarchar value is read in UTF-8 and sent as
// units: a character that a segment's end cuts (even a segment holding
// only part of one) is carried into the next, the text is normalised, and
// empty and NULL values take their forms. Bad UTF-8, or a value that ends
// inside a character, is a bad row; part of it went out, so the copy stops.
// A binary file's segments go out as they are, counted in units.
TEST_F(CopyDriver, LongNvarcharFromAFile) {
    using V = std::optional<std::u16string>;
    std::string big;   // 40,000 characters in segments of at most 32,768 bytes
    for (int i = 0; i < 40000; ++i) big += "\xc3\xa9";
    const std::string big_file = "32768 " + big.substr(0, 32768) + "32768 " + big.substr(32768, 32768) + "14464 " +
                                 big.substr(65536) + "0 \n";
    struct Case {
        const char* name;
        NcharForm form;
        std::string file;
        std::vector<V> values;
        std::string exact;   // the bytes sent, when the case pins them
        i4 first_error;
    };
    const Case cases[] = {
        {"characters outside the BMP, empty and NULL values", SEGMENTS,
         "10 h\xc3\xa9llo\xf0\x9f\x98\x80" "0 \n" "0 \n" "5 N\xc3\x9cLL0 \n",
         {V(u"h\u00e9llo\U0001F600"), V(u""), V()},
         nchar_wire(u"h\u00e9llo\U0001F600") + nchar_wire(u"") + nchar_wire(V()), 0},
        {"a segment's end inside a 2-byte character", SEGMENTS, "2 h\xc3" "3 \xa9lo0 \n", {V(u"h\u00e9lo")},
         nchar_wire(u"h\u00e9lo", {1}), 0},
        {"segments holding only parts of a 4-byte character", SEGMENTS, "1 \xf0" "2 \x9f\x98" "2 \x80z0 \n",
         {V(u"\U0001F600z")}, nchar_wire(u"\U0001F600z"), 0},
        {"composed on the way in", SEGMENTS, "3 e\xcc\x81" "0 \n", {V(u"\u00e9")}, "", 0},
        {"40,000 characters", SEGMENTS, big_file, {V(std::u16string(40000, u'\u00e9'))}, "", 0},
        {"bad UTF-8", SEGMENTS, "3 a\xc3(0 \n" "1 x0 \n", {}, "", static_cast<i4>(E_CO0039_CONVERT)},
        {"a value ending inside a character", SEGMENTS, "2 a\xe2" "0 \n", {}, "",
         static_cast<i4>(E_CO0039_CONVERT)},
        {"ordinary fields: UTF-8 values, empty, NULL by the null text", ORDINARY,
         "x\xf0\x9f\x98\x80y\n\nN\xc3\x9cLL\n" + big.substr(0, 20000) + "\n",
         {V(u"x\U0001F600y"), V(u""), V(), V(std::u16string(10000, u'\u00e9'))}, "", 0},
        {"an ordinary field of bad UTF-8", ORDINARY, "\xc3(\n", {}, "", static_cast<i4>(E_CO0039_CONVERT)},
        {"binary", BINARY,
         [] {
             Body b;
             b.i2v(3).raw(utf16(u"x\U0001F600")).i2v(0).raw(std::string(1, '\0')).i2v(0).raw(std::string(1, '\1'));
             return b.b;
         }(),
         {V(u"x\U0001F600"), V()}, nchar_wire(u"x\U0001F600") + nchar_wire(V()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lqfuzz::Session s;
        const std::string file = dir + "/nv.in";
        write_file(file, c.file);
        run(s, "copy t () from '" + file + "'",
            {msg(GCA1_C_FROM, nchar_lob_map(CPY_FROM, file, c.form)), quiet_poll(), msg(GCA_RESPONSE, response())});
        const std::string data = sent_data(s);
        if (!c.exact.empty()) {
            EXPECT_EQ(data, c.exact);
        }
        const std::vector<SentValue> got = sent_nchar_values(data);
        ASSERT_EQ(got.size(), c.values.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].null, !c.values[i].has_value()) << i;
            if (c.values[i]) {
                EXPECT_TRUE(got[i].units == *c.values[i]) << i;
            }
        }
        EXPECT_EQ(errors.empty() ? 0 : errors.front(), c.first_error);
        if (c.first_error != 0) {
            const std::vector<i4> types = sent_types(s);
            EXPECT_NE(std::find(types.begin(), types.end(), GCA_ATTENTION), types.end())
                << "the server is told to drop the copy";
        }
    }
}

// A binary file's long varchar segments go out byte for byte, NUL bytes
// and all, each counted in bytes.
TEST_F(CopyDriver, BinaryLargeObjectFromAFileKeepsEveryByte) {
    lqfuzz::Session s;
    const std::string file = dir + "/lob.bin";
    Body map;
    map.i4v(0x10).i4v(CPY_FROM).i4v(0);
    map.i4v(static_cast<i4>(file.size()) + 1).raw(file).raw(std::string(1, '\0')).i4v(0);
    map.i4v(0).i4v(0).i4v(0).i4v(1);
    map.i4v(0).i4v(13).i2v(-22).i2v(0).i4v(0);
    map.i4v(1);
    std::string name = "t";
    name.resize(64, '\0');
    map.raw(name).i4v(-22).i4v(0).i4v(-1).i4v(0).i4v(2).raw(std::string(2, '\0'));
    map.i4v(0).i4v(-1).i4v(0).i4v(0).i4v(0).i4v(0);
    const std::string value("ab\0cd\0", 6), more("\0\0x", 3);
    Body rows;
    rows.i2v(6).raw(value).i2v(3).raw(more).i2v(0).raw(std::string(1, '\0'));
    write_file(file, rows.b);
    run(s, "copy t () from '" + file + "'", {msg(GCA1_C_FROM, map.b), quiet_poll(), msg(GCA_RESPONSE, response())});
    Body want;
    want.i4v(3).i4v(0).i4v(0).i4v(1).i2v(6).raw(value).i4v(1).i2v(3).raw(more).i4v(0).raw(std::string(1, '\0'));
    EXPECT_EQ(sent_data(s), want.b);
    EXPECT_TRUE(errors.empty());
}

// ---- rows whole, long values and their forms ----------------------------

// Reads a FIFO to its end on a thread of its own, from before the copy
// opens it to after the copy closed it.

// Generated field lists and rows with a long value between two ordinary
// fields, copied into a file and into a FIFO and back: both get the same
// bytes, the rows read back are the rows written, and the rows missing are
// as many as were refused (each with an error naming why). Delimiters of
// one to four bytes or none, null texts up to a segment's length, long
// values across the 4,096-byte segments the file is written in, and the
// server's segments cut anywhere.
TEST_F(CopyLobRows, GeneratedRowsReadBackThroughFilesAndFifos) {
    std::mt19937 rng(34);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const std::string sect = "\xc2\xa7", euro = "\xe2\x82\xac", face = "\xf0\x9f\x98\x80";
    const std::vector<std::string> kdelims = {"\t", "|", ",", euro};
    const std::vector<std::string> tdelims = {"\t", "\n", "|", sect, euro, face, ""};
    const std::vector<std::string> vdelims = {"\n", "\t", euro, face, ""};
    const std::vector<std::optional<std::string>> tnulls = {std::nullopt, "", "N", "NULL", euro,
                                                            std::string(4096, 'a')};
    const std::vector<std::optional<std::string>> vnulls = {std::nullopt, "", "NULL"};
    const std::vector<std::string> pieces = {"a", "|", ",", "\t", "\n", euro, sect, face, "NULL", "\\", " x"};
    const i4 allowed[] = {static_cast<i4>(E_CO0004_NULL), static_cast<i4>(E_CO0081_VALUE_CUT),
                          static_cast<i4>(E_CO0082_ENDS_FIELD), static_cast<i4>(E_CO0083_READS_AS_NULL)};
    size_t written = 0, refused = 0;
    for (int round = 0; round < 24; ++round) {
        LobFields f;
        f.kdelim = kdelims[pick(kdelims.size())];
        f.tdelim = tdelims[pick(tdelims.size())];
        f.vdelim = vdelims[pick(vdelims.size())];
        const i4 vtypes[] = {37, 32, 21};
        f.vtype = vtypes[pick(3)];
        f.tnull = tnulls[pick(tnulls.size())];
        f.vnull = vnulls[pick(vnulls.size())];
        SCOPED_TRACE("round " + std::to_string(round) + " delimiters " + testing::PrintToString(f.kdelim) + " " +
                     testing::PrintToString(f.tdelim) + " " + testing::PrintToString(f.vdelim) + " v type " +
                     std::to_string(f.vtype) + " t null " + (f.tnull ? std::to_string(f.tnull->size()) : "none"));
        std::vector<LobRow> rows;
        for (i4 k = 0; k < 9; ++k) {
            LobRow r{k, std::string(), std::string()};
            const size_t tk = pick(8);
            if (tk == 0) r.t.reset();
            else if (tk == 1 && f.tnull) r.t = *f.tnull;
            else if (tk == 2 && f.tnull) r.t = *f.tnull + "a";
            else if (tk == 3) r.t = std::string(4095 + pick(3), 'a');
            else if (tk == 4) r.t = "";
            else
                for (size_t n = pick(2) == 0 ? pick(6) : 1500 + pick(800); n > 0; --n) *r.t += pieces[pick(pieces.size())];
            const size_t vk = pick(5);
            if (vk == 0) r.v.reset();
            else if (vk == 1) r.v = f.vnull.value_or("");
            else
                for (size_t n = pick(4); n > 0; --n) {
                    const std::string& p = pieces[pick(pieces.size())];
                    // A c field blanks control characters; a varchar holds 8 bytes.
                    if ((f.vtype == 32 && static_cast<u_i1>(p[0]) < 0x20) || r.v->size() + p.size() > 8) continue;
                    *r.v += p;
                }
            // A c field keeps no trailing blanks.
            if (f.vtype == 32 && r.v)
                while (!r.v->empty() && r.v->back() == ' ') r.v->pop_back();
            rows.push_back(r);
        }
        const size_t piece = 100 + pick(900);   // a message holds at most 1,024 bytes
        const IntoResult file = into(f, rows, false, piece, &rng);
        const IntoResult fifo = into(f, rows, true, piece, &rng);
        EXPECT_TRUE(fifo.file == file.file) << "a FIFO gets what a file gets";
        EXPECT_EQ(fifo.errors, file.errors);
        for (i4 e : file.errors)
            EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), e), std::end(allowed)) << std::hex << e;
        const std::vector<LobRow> back = from(f, file.file);
        // The rows read back are rows written, in their order, whole.
        std::vector<LobRow> kept;
        size_t next = 0;
        for (const LobRow& r : back) {
            while (next < rows.size() && rows[next].k != r.k) ++next;
            ASSERT_LT(next, rows.size()) << "row " << r.k << " read back out of order\n" << show(back);
            kept.push_back(rows[next++]);
        }
        EXPECT_TRUE(same_rows(back, kept)) << "read back:\n" << show(back) << "written:\n" << show(kept);
        EXPECT_EQ(rows.size() - back.size(), file.errors.size());
        written += back.size();
        refused += rows.size() - back.size();
    }
    // The cases this is about were reached.
    EXPECT_GT(written, 80u);
    EXPECT_GT(refused, 20u);
}

// The listed forms of a long field, one case a row: a delimiter of three
// or four bytes after a long value (the field behind it a NULL read as
// NULL); a value that begins with its null text, or is its null text but
// not NULL, across segments; a value that is its one-character null text,
// refused; and into a FIFO, a row refused behind its long value and a row
// whose long value is refused: nothing of either reaches the FIFO, and the
// rows around them arrive whole.
TEST_F(CopyLobRows, ListedLongFieldForms) {
    const std::string euro = "\xe2\x82\xac", face = "\xf0\x9f\x98\x80", a4096(4096, 'a');
    struct Case {
        const char* name;
        LobFields fields;
        std::vector<LobRow> rows;
        std::vector<i4> written;   // the k of the rows that reach the file
        std::vector<i4> errors;
        bool fifo;
    };
    const Case cases[] = {
        {"three-byte delimiter after a long value", {"\t", euro, "\n", 37, std::string("N"), std::string("N")},
         {{1, "abc", std::nullopt}, {2, a4096 + "b", "x"}}, {1, 2}, {}, false},
        {"four-byte delimiter after a long value", {"\t", face, "\n", 37, std::string("N"), std::string("N")},
         {{1, std::string(9000, 'q'), std::nullopt}, {2, "", "y"}}, {1, 2}, {}, false},
        {"a value longer than its null text of 4,096 bytes", {"\t", "\t", "\n", 37, a4096, std::nullopt},
         {{1, a4096 + "a", "x"}, {2, std::nullopt, "y"}, {3, a4096, "z"}, {4, a4096 + a4096, "w"}}, {1, 2, 3, 4},
         {}, false},
        {"a value that is its one-character null text", {"\t", "\t", "\n", 37, std::string("N"), std::nullopt},
         {{1, "N", "x"}, {2, "NN", "y"}, {3, std::nullopt, "z"}}, {2, 3},
         {static_cast<i4>(E_CO0083_READS_AS_NULL)}, false},
        {"an empty value under an empty null text", {"\t", "\t", "\n", 37, std::string(), std::nullopt},
         {{1, "", "x"}, {2, std::nullopt, "y"}}, {2}, {static_cast<i4>(E_CO0083_READS_AS_NULL)}, false},
        {"into a FIFO, a row refused behind its long value", {"\t", "\t", "\n", 37, std::string("N"), std::nullopt},
         {{6, std::string(5000, 'b'), "ok"}, {7, std::string(6000, 'c'), "a\nb"}, {8, "d", "ok"}}, {6, 8},
         {static_cast<i4>(E_CO0082_ENDS_FIELD)}, true},
        {"into a FIFO, a row whose long value is refused", {"\t", "\t", "\n", 37, std::string("N"), std::nullopt},
         {{6, "e", "ok"}, {7, "N", "v"}, {8, "f", "ok"}}, {6, 8}, {static_cast<i4>(E_CO0083_READS_AS_NULL)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IntoResult got = into(c.fields, c.rows, c.fifo, 1000);
        EXPECT_EQ(got.errors, c.errors) << std::hex << (got.errors.empty() ? 0 : got.errors.front());
        std::vector<LobRow> want;
        for (const LobRow& r : c.rows)
            if (std::find(c.written.begin(), c.written.end(), r.k) != c.written.end()) want.push_back(r);
        const std::vector<LobRow> back = from(c.fields, got.file);
        EXPECT_TRUE(same_rows(back, want)) << "read back:\n" << show(back) << "written:\n" << show(want);
    }
}

// The large-object rows of the driver's fuzz seed copied with
// QZ_COPY_DEBUG and QZ_COPY_DBG_DUMP naming `debug` and `dump`; QZcopy's
// result.

}  // namespace
