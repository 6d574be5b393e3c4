// The COPY driver over a scripted server (the fake communication facility):
// rows that straddle messages, a reply that ends inside a row (the copy
// stops even with the continue bit), file names the statement did not
// give, the program's routine without a COPY handler, and a malformed map.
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

using cgcfake::Body;
using copytest::coercion;

namespace {

// A binary copy map (protocol 68) of one not-nullable integer column; an
// empty name is none.
std::string int_map(u_i4 status, i4 direction, const std::string& file, const std::string& log = "") {
    Body b;
    b.i4v(static_cast<i4>(status)).i4v(direction).i4v(0);
    for (const std::string& name : {file, log}) {
        if (name.empty()) {
            b.i4v(0);
        } else {
            b.i4v(static_cast<i4>(name.size()) + 1).raw(name).raw(std::string(1, '\0'));
        }
    }
    b.i4v(4).i4v(0).i4v(0).i4v(1);               // tuple descriptor: 4 bytes, 1 column
    b.i4v(0).i4v(4).i2v(30).i2v(0).i4v(0);
    b.i4v(1);                                    // one domain
    std::string name = "k";
    name.resize(64, '\0');
    b.raw(name).i4v(30).i4v(0).i4v(4).i4v(0).i4v(2).raw(std::string(2, '\0'));
    b.i4v(0).i4v(-1).i4v(0).i4v(0).i4v(0).i4v(0);
    return b.b;
}

std::string ints(std::initializer_list<i4> v) {
    Body b;
    for (i4 x : v) b.i4v(x);
    return b.b;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

i4 quiet(i4*) { return 0; }

class CopyDriver : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        QZglbcb->error_handler = quiet;
        ASSERT_EQ(QZLQasAdfcbSetup(QZLQthThread()), 0);
        char tmpl[] = "/tmp/qz-copydrv-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir + "'";
        (void)!std::system(cmd.c_str());
        QZglbcb->copy_handler = nullptr;
    }

    // Sends `statement`, queues the server's messages and reads the reply;
    // the errors the session recorded meanwhile, oldest first, are in
    // `errors`.
    std::vector<i4> errors;
    std::vector<std::string> texts;   // each error's text, as kept for the program
    static inline std::vector<i4>* sink = nullptr;
    static inline std::vector<std::string>* text_sink = nullptr;
    static i4 record(i4* n) {
        if (sink != nullptr) sink->push_back(*n);
        if (text_sink != nullptr) {
            const LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
            text_sink->emplace_back(ses != nullptr && ses->ses_errtext != nullptr ? ses->ses_errtext : "");
        }
        return 0;
    }
    void run(lqfuzz::Session& s, const std::string& statement, const std::vector<cgcfake::Piece>& server) {
        errors.clear();
        texts.clear();
        sink = &errors;
        text_sink = &texts;
        QZglbcb->error_handler = record;
        CGC_ASSOC_BLOCK* cgc = s.block.cgc;
        QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
        DB_VALUE_DESC text{const_cast<char*>(statement.data()), static_cast<i4>(statement.size()), 32, 0, -1};
        QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &text);
        QZcgc_end_msg(cgc);
        for (const auto& p : server) s.scope.f.in.push_back(p);
        while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
        }
        sink = nullptr;
        text_sink = nullptr;
        QZglbcb->error_handler = quiet;
    }
    // The statement run as a program runs it: its SQLCA's sqlcode, first
    // error (sqlerrd[0]) and row count (sqlerrd[2]) after the reply.
    struct Outcome {
        i4 sqlcode;
        i4 error;
        i4 rows;
    };
    // The server's messages come once the statement has gone out.
    static Outcome statement(lqfuzz::Session& s, const std::string& text, const std::vector<cgcfake::Piece>& server) {
        s.scope.f.on_message = [&s, server](const cgcfake::Sent& m) {
            if (m.type == GCA_QUERY)
                for (const auto& p : server) s.scope.f.in.push_back(p);
        };
        SQLCA ca{};
        QZsqInit(&ca);
        QZwritio(0, nullptr, 1, 32, 0, text.c_str());
        QZsyncup(nullptr, 0);
        s.scope.f.on_message = nullptr;
        s.ses->ses_sqlca = nullptr;
        return {ca.sqlcode, ca.sqlerrd[0], ca.sqlerrd[2]};
    }
    static cgcfake::Piece msg(i4 type, const std::string& bytes, bool eod = true) { return {type, bytes, eod}; }
    static std::string response(i4 rowcount = 0) { return lqfuzz::response(0, rowcount); }
    // The interrupt poll finds nothing.
    static cgcfake::Piece quiet_poll() { return {0, "", true, E_GC0020_TIME_OUT}; }

    // Aborted before anything was opened: a response with status 1 in
    // place of the acknowledgement.
    static void expect_aborted(const lqfuzz::Session& s) {
        ASSERT_EQ(sent_types(s), (std::vector<i4>{GCA_RESPONSE}));
        i4 rq = 0;
        std::memcpy(&rq, s.scope.f.sent[1].bytes.data() + 4, 4);
        EXPECT_EQ(rq, 1);
    }

    // Types of the messages the client sent after its query.
    static std::vector<i4> sent_types(const lqfuzz::Session& s) {
        std::vector<i4> t;
        for (size_t i = 1; i < s.scope.f.sent.size(); ++i) t.push_back(s.scope.f.sent[i].type);
        return t;
    }
};

// Rows cut across messages arrive whole in the file, in order.
TEST_F(CopyDriver, RowsStraddlingMessagesAreWrittenWhole) {
    lqfuzz::Session s;
    const std::string file = dir + "/rows.bin";
    const std::string rows = ints({1, 2, 3});
    run(s, "copy t () into '" + file + "'",
        {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, file)), msg(GCA_CDATA, rows.substr(0, 5), false),
         msg(GCA_CDATA, rows.substr(5, 5), false), msg(GCA_CDATA, rows.substr(10)), msg(GCA_RESPONSE, response())});
    EXPECT_EQ(slurp(file), rows);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(sent_types(s), (std::vector<i4>{GCA_ACK}));
}

// Compressed varchar columns arrive in their short form, cut across
// messages anywhere (inside the count too): each row is expanded to the
// full width and the next row starts right after the short form.
TEST_F(CopyDriver, CompressedRowsAreExpandedAcrossMessages) {
    Body map;
    const std::string file = dir + "/vc.bin";
    map.i4v(0x10).i4v(CPY_INTO).i4v(0);
    map.i4v(static_cast<i4>(file.size()) + 1).raw(file).raw(std::string(1, '\0')).i4v(0);
    map.i4v(16).i4v(0x10).i4v(0).i4v(2);                  // compressed layout, 16 bytes, 2 columns
    map.i4v(0).i4v(12).i2v(21).i2v(0).i4v(0);             // varchar(10)
    map.i4v(0).i4v(4).i2v(30).i2v(0).i4v(0);              // integer
    map.i4v(2);
    for (i4 col : {0, 1}) {
        std::string name = col == 0 ? "v" : "k";
        name.resize(64, '\0');
        map.raw(name).i4v(col == 0 ? 21 : 30).i4v(0).i4v(col == 0 ? 12 : 4).i4v(0).i4v(2).raw(std::string(2, '\0'));
        map.i4v(col).i4v(-1).i4v(0).i4v(0).i4v(0).i4v(0);
    }
    Body wire, want;
    for (const auto& [text, k] : {std::pair<std::string, i4>{"abc", 7}, {"", 8}, {"0123456789", 9}}) {
        wire.i2v(static_cast<i2>(text.size())).raw(text).i4v(k);
        std::string full = text;
        full.resize(10, '\0');
        want.i2v(static_cast<i2>(text.size())).raw(full).i4v(k);
    }
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, wire.b.size()}) {
        SCOPED_TRACE(piece);
        lqfuzz::Session s;
        std::vector<cgcfake::Piece> server{msg(GCA1_C_INTO, map.b)};
        for (size_t at = 0; at < wire.b.size(); at += piece) server.push_back(msg(GCA_CDATA, wire.b.substr(at, piece)));
        server.push_back(msg(GCA_RESPONSE, response()));
        run(s, "copy t () into '" + file + "'", server);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(slurp(file), want.b);
    }
}

// A text copy from a file of one long varchar column (`nullable` or not)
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

// What the client sent as GCA_CDATA, joined.
std::string sent_data(const lqfuzz::Session& s) {
    std::string all;
    for (size_t i = 1; i < s.scope.f.sent.size(); ++i)
        if (s.scope.f.sent[i].type == GCA_CDATA) all += s.scope.f.sent[i].bytes;
    return all;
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
struct FifoReader {
    std::string path, got;
    std::thread reader;
    explicit FifoReader(std::string p) : path(std::move(p)) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        reader = std::thread([this] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) return;
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
            ::close(fd);
        });
    }
    // What came through; a copy that never opened the FIFO lets the reader go.
    std::string take() {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        reader.join();
        return got;
    }
};

// The table of the copies below: k integer not null, t a nullable long
// varchar, v a nullable varchar(8). Its rows as the server sends them (a
// long value in segments of the sizes given, the last taking the rest).
struct LobRow {
    i4 k;
    std::optional<std::string> t;
    std::optional<std::string> v;
};
const std::vector<copytest::Col> kLobCols = {{4, 30}, {13, -22}, {11, -21}};

std::string lob_row_wire(const LobRow& r, const std::vector<size_t>& cuts) {
    Body b;
    b.i4v(r.k).i4v(3).i4v(0).i4v(0);
    if (r.t) {
        size_t at = 0;
        std::vector<size_t> sizes = cuts;
        sizes.push_back(r.t->size());
        for (size_t n : sizes) {
            n = std::min(n, r.t->size() - at);
            if (n == 0) continue;
            b.i4v(1).i2v(static_cast<i2>(n)).raw(r.t->substr(at, n));
            at += n;
        }
    }
    b.i4v(0).raw(std::string(1, r.t ? '\0' : '\1'));
    std::string v = r.v.value_or("");
    const u_i2 count = static_cast<u_i2>(v.size());
    v.resize(8, '\0');
    b.i2v(static_cast<i2>(count)).raw(v).raw(std::string(1, r.v ? '\0' : '\1'));
    return b.b;
}

// The rows the client sent copying from a file, in the same form.
std::vector<LobRow> sent_lob_rows(const std::string& data) {
    std::vector<LobRow> rows;
    size_t at = 0;
    auto take = [&](size_t n) {
        const std::string s = at + n <= data.size() ? data.substr(at, n) : std::string(n, '\0');
        at += n;
        return s;
    };
    auto i4_at = [&] {
        i4 x = 0;
        std::memcpy(&x, take(4).data(), 4);
        return x;
    };
    while (at < data.size()) {
        LobRow r{};
        r.k = i4_at();
        take(12);
        std::string t;
        while (i4_at() != 0) {
            i2 n = 0;
            std::memcpy(&n, take(2).data(), 2);
            t += take(static_cast<size_t>(n));
        }
        if (take(1)[0] == '\0') r.t = t;
        u_i2 count = 0;
        std::memcpy(&count, take(2).data(), 2);
        const std::string v = take(8);
        if (take(1)[0] == '\0') r.v = v.substr(0, std::min<size_t>(count, 8));
        rows.push_back(r);
    }
    EXPECT_EQ(at, data.size());
    return rows;
}

// A field list over kLobCols, into a file or from one.
struct LobFields {
    std::string kdelim, tdelim, vdelim;   // the map's two bytes, or none
    i4 vtype = 37;                        // v's file type
    std::optional<std::string> tnull, vnull;
};

std::string lob_map(const LobFields& f, i4 direction, const std::string& file) {
    copytest::Map m;
    m.status = 0x800;   // on after a bad row
    m.direction = direction;
    m.fname = file + std::string(1, '\0');
    m.cols = kLobCols;
    const bool into = direction == CPY_INTO;
    auto cv = [&](i2 col, i2 ft) { return into ? coercion(col, ft) : coercion(ft, col); };
    auto two = [](const std::string& d) { return d.substr(0, 2); };
    copytest::Dom k{"k", 32, -1, 0, two(f.kdelim), cv(30, 32), 12};
    copytest::Dom t{"t", 22, -1, 1, two(f.tdelim), cv(22, 22), 0};
    copytest::Dom v{"v", f.vtype, -1, 2, two(f.vdelim), cv(21, static_cast<i2>(f.vtype)), 10};
    if (f.tnull) {
        t.withnull = true;
        t.nulltext = *f.tnull;
        t.nulltype = 32;
    }
    if (f.vnull) {
        v.withnull = true;
        v.nulltext = *f.vnull;
        v.nulltype = 32;
    }
    m.doms = {k, t, v};
    return copytest::bytes(m);
}

bool same_rows(const std::vector<LobRow>& a, const std::vector<LobRow>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].k != b[i].k || a[i].t != b[i].t || a[i].v != b[i].v) return false;
    return true;
}

std::string show(const std::vector<LobRow>& rows) {
    std::string s;
    for (const LobRow& r : rows)
        s += std::to_string(r.k) + ": " + (r.t ? std::to_string(r.t->size()) + " bytes" : "NULL") + ", " +
             (r.v ? testing::PrintToString(*r.v) : "NULL") + "\n";
    return s;
}

// Copies `rows` into `file` (a FIFO when `fifo`) with the field list, the
// server's data in pieces of `piece` bytes; what the file got, the
// refusals in the order they came.
struct IntoResult {
    std::string file;
    std::vector<i4> errors;
};

// In a UTF-8 installation: a delimiter takes its character's bytes.
class CopyLobRows : public CopyDriver {
protected:
    u_i1 was_utf8 = CM_isUTF8;
    bool stops = false;   // the copies below end by an error
    void SetUp() override {
        CopyDriver::SetUp();
        CM_isUTF8 = 1;
    }
    void TearDown() override {
        CM_isUTF8 = was_utf8;
        CopyDriver::TearDown();
    }
    IntoResult into(const LobFields& f, const std::vector<LobRow>& rows, bool fifo, size_t piece,
                    std::mt19937* rng = nullptr) {
        const std::string path = dir + (fifo ? "/rows.fifo" : "/rows.txt");
        ::unlink(path.c_str());
        std::optional<FifoReader> reader;
        if (fifo) reader.emplace(path);
        std::string wire;
        for (const LobRow& r : rows) {
            std::vector<size_t> cuts;
            if (rng != nullptr && r.t)
                for (size_t at = 0; at < r.t->size(); at += cuts.back()) cuts.push_back(1 + (*rng)() % 5000);
            wire += lob_row_wire(r, cuts);
        }
        std::vector<cgcfake::Piece> server = split(GCA1_C_INTO, lob_map(f, CPY_INTO, path));
        for (size_t at = 0; at < wire.size(); at += piece)
            server.push_back(msg(GCA_CDATA, wire.substr(at, piece), at + piece >= wire.size()));
        server.push_back(msg(GCA_RESPONSE, response()));
        // A copy that stops sends an attention, which the server acknowledges.
        if (stops) server.push_back(msg(GCA_IACK, ints({0})));
        lqfuzz::Session s;
        run(s, "copy t () into '" + path + "'", server);
        return {fifo ? reader->take() : slurp(path), refusals()};
    }
    // A message of the server in buffers of at most 1,000 bytes.
    static std::vector<cgcfake::Piece> split(i4 type, const std::string& bytes) {
        std::vector<cgcfake::Piece> pieces;
        for (size_t at = 0; at < bytes.size(); at += 1000)
            pieces.push_back(msg(type, bytes.substr(at, 1000), at + 1000 >= bytes.size()));
        return pieces;
    }
    // The errors of the last copy but its summary of bad rows and warnings.
    std::vector<i4> refusals() const {
        std::vector<i4> r;
        for (i4 e : errors)
            if (e != static_cast<i4>(E_CO002B_BAD_ROWS) && e != static_cast<i4>(E_CO0028_WARNINGS)) r.push_back(e);
        return r;
    }
    // Copies `bytes` (as a file) back with the field list: the rows sent.
    std::vector<LobRow> from(const LobFields& f, const std::string& bytes) {
        const std::string path = dir + "/back.txt";
        write_file(path, bytes);
        lqfuzz::Session s;
        std::vector<cgcfake::Piece> server = split(GCA1_C_FROM, lob_map(f, CPY_FROM, path));
        server.push_back(quiet_poll());
        server.push_back(msg(GCA_RESPONSE, response()));
        run(s, "copy t () from '" + path + "'", server);
        EXPECT_TRUE(errors.empty()) << std::hex << (errors.empty() ? 0 : errors.front()) << " " << (texts.empty() ? "" : texts.front()) << "\n" << bytes.substr(0, 300);
        return sent_lob_rows(sent_data(s));
    }
};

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
i4 copy_with_debug_files(const std::string& debug, const std::string& dump) {
    setenv("QZ_COPY_DEBUG", debug.c_str(), 1);
    setenv("QZ_COPY_DBG_DUMP", dump.c_str(), 1);
    const std::string bytes = slurp(QZ_SOURCE_DIR "/fuzz/corpus/copy_into/lob_rows");
    const i4 r = cpdfuzz::copy_rows(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    unsetenv("QZ_COPY_DEBUG");
    unsetenv("QZ_COPY_DBG_DUMP");
    return r;
}

// QZ_COPY_DEBUG gets the debug file's opening, one line per large-object
// segment and its closing; QZ_COPY_DBG_DUMP the control block's dump.
TEST_F(CopyDriver, DebugFileAndDump) {
    const std::string debug = dir + "/debug", dump = dir + "/dump";
    EXPECT_EQ(copy_with_debug_files(debug, dump), 0);
    EXPECT_EQ(slurp(debug), "Open copy debug file\nCOPYINTO: seg 1 len 3 bytes 3 data_end 1\nClosing copy debug file\n");
    const std::string d = slurp(dump);
    EXPECT_EQ(d.rfind("copy t () into '/dev/null'\n\nQZ_CP_STRUCT cblk\n", 0), 0u) << d.substr(0, 80);
    EXPECT_NE(d.find("  cp_filename: /dev/null\n"), std::string::npos);
    EXPECT_NE(d.find("    tuplob? Y\n"), std::string::npos);
}

// The debug files follow the user's own links (the planted-file table of
// the private files refuses another user's): both land in the file the
// links lead to, and the copy runs.
TEST_F(CopyDriver, DebugFileNamesThatAreTheUsersOwnLinksAreWrittenThrough) {
    const std::string target = dir + "/target";
    write_file(target, "keep me\n");
    const std::string debug = dir + "/debug", dump = dir + "/dump";
    ASSERT_EQ(symlink(target.c_str(), debug.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), dump.c_str()), 0);
    EXPECT_EQ(copy_with_debug_files(debug, dump), 0);
    const std::string got = slurp(target);
    EXPECT_EQ(got.rfind("keep me\nOpen copy debug file\n", 0), 0u) << got.substr(0, 80);
    EXPECT_NE(got.find("QZ_CP_STRUCT cblk\n"), std::string::npos);
    EXPECT_NE(got.find("Closing copy debug file\n"), std::string::npos);
}

// The statement names its files, so writing them is the copy's job; but a
// data file of a copy into is never written through another user's link,
// into another user's file or FIFO, as root and as another user alike; the
// safe cases are written.
TEST_F(CopyDriver, DataFilesRefuseWhatAnotherUserPlanted) {
    testsupport::PlantedWriter into;
    into.write = [&](const std::string& path) {
        lqfuzz::Session s;
        run(s, "copy t () into '" + path + "'",
            {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, path)), msg(GCA_CDATA, ints({5, 6})),
             msg(GCA_RESPONSE, response())});
        return errors.empty();
    };
    into.special_ok = true;
    testsupport::expect_planted_files_refused(into);
}

// The row log of a copy from, likewise; a log the copy made goes when no
// row went into it.
TEST_F(CopyDriver, RowLogsRefuseWhatAnotherUserPlanted) {
    auto open_failed = [this](STATUS e) {
        return std::find(errors.begin(), errors.end(), static_cast<i4>(e)) != errors.end();
    };
    testsupport::PlantedWriter log;
    log.write = [&](const std::string& path) {
        const std::string data = "/tmp/qz-copy-data-" + std::to_string(getpid());
        write_file(data, ints({5, 6}));
        lqfuzz::Session s;
        run(s, "copy t () from '" + data + "' with log = '" + path + "'",
            {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, data, path)), quiet_poll(), msg(GCA_RESPONSE, response(2))});
        std::remove(data.c_str());
        return !open_failed(E_CO0036_LOG_OPEN) && !open_failed(E_CO0022_BAD_MAP);
    };
    log.special_ok = true;
    log.leaves_file = false;   // no row was bad: the log goes
    testsupport::expect_planted_files_refused(log);
}

// A refused data file or row log says why, in the system's own words,
// beside the name; a file that cannot be made says the system's reason.
TEST_F(CopyDriver, ARefusedFileSaysWhy) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to plant another user's link";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    write_file(dir + "/mine", "keep\n");
    testsupport::planted_link(dir + "/mine", dir + "/theirs", pw->pw_uid);
    testsupport::planted_file(dir + "/their-file", "theirs\n", pw->pw_uid, 0666);
    const std::string data = dir + "/data";
    write_file(data, ints({5, 6}));
    struct Case {
        std::string into, log;
        STATUS error;
        const char* why;
    };
    const Case cases[] = {
        {dir + "/theirs", "", E_CO0006_OPEN_INTO, "another user's link"},
        {dir + "/their-file", "", E_CO0006_OPEN_INTO, "another user's file"},
        {dir + "/no/such", "", E_CO0006_OPEN_INTO, "No such file or directory"},
        {"", dir + "/theirs", E_CO0036_LOG_OPEN, "another user's link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.into + c.log);
        lqfuzz::Session s;
        if (c.log.empty()) {
            run(s, "copy t () into '" + c.into + "'",
                {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, c.into)), msg(GCA_RESPONSE, response())});
        } else {
            run(s, "copy t () from '" + data + "' with log = '" + c.log + "'",
                {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, data, c.log)), quiet_poll(), msg(GCA_RESPONSE, response())});
        }
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), static_cast<i4>(c.error));
        // The refusal is the user's file's, and said as such alone.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), static_cast<i4>(E_CO0022_BAD_MAP)), 0);
        ASSERT_EQ(texts.size(), errors.size());
        const std::string named = c.log.empty() ? c.into : c.log;
        // The kept text is wrapped in lines: read as one.
        std::string text;
        for (char ch : texts.front()) {
            const bool blank = ch == ' ' || ch == '\n';
            if (!blank || (!text.empty() && text.back() != ' ')) text += blank ? ' ' : ch;
        }
        EXPECT_NE(text.find("'" + named + "' could not be opened for writing: " + c.why + "."), std::string::npos)
            << text;
    }
    EXPECT_EQ(slurp(dir + "/mine"), "keep\n");
    EXPECT_EQ(slurp(dir + "/their-file"), "theirs\n");
}

// A row log the copy did not make stays when no row went into it: the
// user's own file (emptied), a FIFO of the user's own and a device are
// never removed; one the copy made goes.
TEST_F(CopyDriver, OnlyARowLogTheCopyMadeIsRemoved) {
    const std::string data = dir + "/data";
    write_file(data, ints({5, 6}));
    auto copy_with_log = [&](const std::string& log) {
        lqfuzz::Session s;
        run(s, "copy t () from '" + data + "' with log = '" + log + "'",
            {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, data, log)), quiet_poll(), msg(GCA_RESPONSE, response(2))});
    };
    struct stat st;
    const std::string made = dir + "/made.log";
    copy_with_log(made);
    EXPECT_TRUE(errors.empty());
    EXPECT_NE(lstat(made.c_str(), &st), 0) << "the log the copy made goes";
    const std::string own = dir + "/own.log";
    write_file(own, "old\n");
    copy_with_log(own);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    const std::string fifo = dir + "/fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    copy_with_log(fifo);
    close(reader);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (geteuid() == 0) {
        const std::string device = dir + "/null.log";
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        copy_with_log(device);
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// A reply that ends inside a row stops the copy as the error limit does,
// even with the continue bit: the whole rows are kept, the attention goes
// out and the copy is reported as ended by an error.
TEST_F(CopyDriver, ReplyEndingInsideARowStopsEvenWithContinue) {
    for (u_i4 status : {0x10u, 0x810u}) {
        SCOPED_TRACE(status);
        lqfuzz::Session s;
        const std::string file = dir + "/cut.bin";
        run(s, "copy t () into '" + file + "'",
            {msg(GCA1_C_INTO, int_map(status, CPY_INTO, file)), msg(GCA_CDATA, ints({7}) + "\1\2"),
             msg(GCA_RESPONSE, response()), msg(GCA_IACK, ints({0}))});
        EXPECT_EQ(slurp(file), ints({7}));
        EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0071_DATA_ENDS), static_cast<i4>(E_CO002B_BAD_ROWS),
                                           static_cast<i4>(E_CO0029_ENDED)}));
        EXPECT_EQ(sent_types(s), (std::vector<i4>{GCA_ACK, GCA_ATTENTION}));
    }
}

// A map whose field asks more room than its column's values can need (a
// c0 field of a varchar(20) column converted into half a gigabyte) is
// refused at the start, naming the field: no file is opened, the copy is
// aborted.
TEST_F(CopyDriver, MapAskingMoreThanItsColumnNeedsWritesNothing) {
    lqfuzz::Session s;
    const std::string file = dir + "/out.txt";
    copytest::Map m;
    m.direction = CPY_INTO;
    m.fname = file + std::string(1, '\0');
    m.cols = {{22, 21}};
    m.doms = {{"v", 32, -1, 0, std::string("\n\0", 2), coercion(21, 32), 0x1ffffffe}};
    Body row;
    row.i2v(3).raw("abc").raw(std::string(17, '\0'));
    run(s, "copy t (v = c0nl) into '" + file + "'",
        {msg(GCA1_C_INTO, copytest::bytes(m)), msg(GCA_CDATA, row.b), msg(GCA_RESPONSE, response(1))});
    EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0077_FIELD_TOO_WIDE)}));
    EXPECT_FALSE(exists(file));
    expect_aborted(s);
}

// Rows of a varchar(20) and an integer column copied into a file, through
// a program's statement: a value whose count its column cannot hold stops
// the copy as a fetch of it fails (the rows before it are in the file,
// none after), in a converting and in a binary copy; a NULL's bytes are
// never read. sqlerrd[2] is the rows written, whatever the server's
// response counts.
TEST_F(CopyDriver, ValuesAreCheckedAsFetchedOnesAndTheRowsWrittenCounted) {
    const std::string nl("\n\0", 2), tab("\t\0", 2);
    auto map = [&](const std::string& file, bool binary, bool nullable) {
        copytest::Map m;
        m.direction = CPY_INTO;
        m.status = binary ? CPY_NOCONVERT : 0;
        m.fname = file + std::string(1, '\0');
        const i2 vt = nullable ? -21 : 21;
        const i4 vl = nullable ? 23 : 22;
        m.cols = {{vl, vt}, {4, 30}};
        if (binary)
            m.doms = {{"v", vt, vl, 0, ""}, {"k", 30, 4, 1, ""}};
        else
            m.doms = {{"v", 32, -1, 0, tab, coercion(21, 32), 22}, {"k", 32, -1, 1, nl, coercion(30, 32), 11}};
        return copytest::bytes(m);
    };
    // Ten rows; `odd` (1 to 10) carries the count 60000, or is NULL with it.
    auto rows = [](bool nullable, i4 odd, bool null) {
        Body b;
        for (i4 k = 1; k <= 10; ++k) {
            const std::string text = "row " + std::to_string(k);
            b.i2v(static_cast<i2>(k == odd ? 60000 : text.size())).raw(text).raw(std::string(20 - text.size(), '\0'));
            if (nullable) b.raw(std::string(1, k == odd && null ? '\1' : '\0'));
            b.i4v(k);
        }
        return b.b;
    };
    struct Case {
        const char* name;
        bool binary;
        bool nullable;
        i4 odd;
        bool null;
        i4 server_count;
        i4 written;     // rows in the file
        bool failed;
    };
    const Case cases[] = {
        {"ten good rows", false, false, 0, false, 10, 10, false},
        {"the server counts twelve", false, false, 0, false, 12, 10, false},
        {"row 5's count past its column", false, false, 5, false, 10, 4, true},
        {"ten good rows, binary", true, false, 0, false, 10, 10, false},
        {"row 5's count past its column, binary", true, false, 5, false, 10, 4, true},
        {"a NULL's bytes are not read", true, true, 5, true, 10, 10, false},
        {"a nullable value's count past its column", true, true, 5, false, 10, 4, true},
    };
    std::string whole[2];   // the ten good rows' file, converting and binary
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/out";
        std::remove(file.c_str());
        lqfuzz::Session s;
        const Outcome o = statement(s, "copy t (v = c0tab, k = c0nl) into '" + file + "'",
                                    {msg(GCA1_C_INTO, map(file, c.binary, c.nullable)),
                                     msg(GCA_CDATA, rows(c.nullable, c.odd, c.null)),
                                     msg(GCA_RESPONSE, response(c.server_count)), msg(GCA_IACK, ints({0}))});
        const std::string got = slurp(file);
        EXPECT_EQ(o.rows, c.written);
        EXPECT_EQ(o.sqlcode < 0, c.failed) << o.sqlcode;
        EXPECT_EQ(o.error, c.failed ? static_cast<i4>(E_CO0071_DATA_ENDS) : 0) << std::hex << o.error;
        EXPECT_EQ(sent_types(s), c.failed ? (std::vector<i4>{GCA_ACK, GCA_ATTENTION}) : std::vector<i4>{GCA_ACK});
        std::string& all = whole[c.binary ? 1 : 0];
        if (c.odd == 0 && all.empty()) all = got;
        if (c.nullable) {
            EXPECT_EQ(got, rows(true, c.odd, c.null).substr(0, static_cast<size_t>(c.written) * 27));
        } else {
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(got, all.substr(0, all.size() / 10 * static_cast<size_t>(c.written)));
        }
    }
    EXPECT_EQ(whole[1], rows(false, 0, false));
}

// A number converted into a c field too short for its text is refused the
// same way whatever its type (a bad row, 0xb8003a), never cut to its first
// characters; with the continue bit the rows that fit are written.
TEST_F(CopyDriver, NumbersThatDoNotFitTheirFieldAreRefusedWhateverTheirType) {
    struct Case {
        const char* name;
        copytest::Col col;
        i4 cvlen;
        std::string good;   // a value that fits, and its text
        std::string text;
        std::string bad;
    };
    auto i8v = [](i8 v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    auto i4v = [](i4 v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto f8v = [](f8 v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    const Case cases[] = {
        {"int8", {8, 30}, 2, i8v(42), "42", i8v(INT64_MIN)},
        {"int4", {4, 30}, 2, i4v(42), "42", i4v(12345)},
        {"float8", {8, 31}, 2, "", "", f8v(1.5)},
        {"decimal(3,1)", {2, 10, 3 * 256 + 1}, 3, std::string("\x04\x5c", 2), "4.5", std::string("\x12\x5d", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/n.txt";
        std::remove(file.c_str());
        copytest::Map m;
        m.direction = CPY_INTO;
        m.status = CPY_CONTINUE;
        m.fname = file + std::string(1, '\0');
        m.cols = {c.col};
        m.doms = {{"n", 32, -1, 0, std::string("\n\0", 2), coercion(std::abs(c.col.type), 32), c.cvlen}};
        lqfuzz::Session s;
        run(s, "copy t (n = c0nl) into '" + file + "'",
            {msg(GCA1_C_INTO, copytest::bytes(m)), msg(GCA_CDATA, c.good + c.bad), msg(GCA_RESPONSE, response(2))});
        EXPECT_EQ(slurp(file), c.good.empty() ? "" : c.text + "\n");
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), static_cast<i4>(E_CO003A_CONVERT));
        EXPECT_EQ(std::count(errors.begin(), errors.end(), static_cast<i4>(E_CO003A_CONVERT)), 1);
    }
}

// The program's copy routine asked for while no COPY handler is set: the
// copy fails at its start, as with a missing data file.
TEST_F(CopyDriver, ProgramRoutineWithoutHandlerFailsAtTheStart) {
    lqfuzz::Session s;
    run(s, "copy t () from program",
        {msg(GCA1_C_FROM, int_map(0x90, CPY_FROM, "")), quiet_poll(), msg(GCA_RESPONSE, response())});
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), static_cast<i4>(E_CO0070_NO_PROGRAM));
    EXPECT_EQ(sent_types(s), (std::vector<i4>{GCA_RESPONSE}));
}

// A missing data file of a copy from a file: reported, the response still
// sent (status 0), the reply read, and the copy reported as ended.
TEST_F(CopyDriver, MissingDataFileStillSendsTheResponse) {
    lqfuzz::Session s;
    const std::string file = dir + "/absent";
    run(s, "copy t () from '" + file + "'",
        {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, file)), quiet_poll(), msg(GCA_RESPONSE, response())});
    EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0005_OPEN_FROM), static_cast<i4>(E_CO0029_ENDED)}));
    ASSERT_EQ(sent_types(s), (std::vector<i4>{GCA_RESPONSE}));
    i4 rq = -1;
    std::memcpy(&rq, s.scope.f.sent[1].bytes.data() + 4, 4);
    EXPECT_EQ(rq, 0);
    EXPECT_FALSE(exists(file));
}

// What a server sends on the expedited channel during a copy: an
// interrupt is acknowledged and the response that follows decides; a
// response or an acknowledgement there is no part of the reply and did not
// end the copy. Into a file every row still reaches it and the statement
// fails (E_LC0027); from a file the poll that meets it fails the statement
// (E_LC0020) and breaks the copy off, the server's acknowledgement ending
// the reply. Either way the next statement reads its own reply.
TEST_F(CopyDriver, ExpeditedMessagesNeverEndACopy) {
    const std::string out = dir + "/out", in = dir + "/in";
    write_file(in, ints({1, 2, 3}));
    auto exp = [](i4 type, const std::string& body) { return cgcfake::Piece{type, body, true, 0, true}; };
    const cgcfake::Piece iack = msg(GCA_IACK, ints({0}));
    struct Case {
        const char* what;
        bool into;
        std::vector<cgcfake::Piece> server;
        i4 error;                 // the copy statement's sqlerrd[0]
        std::vector<i4> sent;     // what the client sent after its statement
    };
    const std::vector<Case> cases = {
        {"into, a response between the messages", true,
         {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)), msg(GCA_CDATA, ints({1, 2})),
          exp(GCA_RESPONSE, response(5)), msg(GCA_CDATA, ints({3, 4})), msg(GCA_RESPONSE, response(4))},
         static_cast<i4>(E_LC0027_INTERRUPTED), {GCA_ACK}},
        {"into, an acknowledgement between the messages", true,
         {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)), msg(GCA_CDATA, ints({1, 2})), exp(GCA_IACK, ints({0})),
          msg(GCA_CDATA, ints({3, 4})), msg(GCA_RESPONSE, response(4))},
         static_cast<i4>(E_LC0027_INTERRUPTED), {GCA_ACK}},
        {"into, an interrupt between the messages", true,
         {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)), msg(GCA_CDATA, ints({1, 2})),
          exp(GCA_NP_INTERRUPT, ints({0})), msg(GCA_CDATA, ints({3, 4})), msg(GCA_RESPONSE, response(4))},
         0, {GCA_ACK, GCA_IACK}},
        {"from, a response at the poll", false,
         {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, in)), exp(GCA_RESPONSE, response(5)), iack},
         static_cast<i4>(E_LC0020_WRONG_REPLY), {GCA_ACK, GCA_CDATA, GCA_ATTENTION}},
        {"from, an acknowledgement at the poll", false,
         {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, in)), exp(GCA_IACK, ints({0})), iack},
         static_cast<i4>(E_LC0020_WRONG_REPLY), {GCA_ACK, GCA_CDATA, GCA_ATTENTION}},
        {"from, an interrupt at the poll, the copy goes on", false,
         {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, in)), exp(GCA_NP_INTERRUPT, ints({0})),
          msg(GCA_RESPONSE, lqfuzz::response(32, 0)), msg(GCA_RESPONSE, response(3))},
         0, {GCA_ACK, GCA_CDATA, GCA_IACK, GCA_RESPONSE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(out.c_str());
        lqfuzz::Session s;
        s.scope.f.channels = true;
        s.scope.f.receive_limit = 200;   // a reader that spins ends, and shows it
        const Outcome copy =
            statement(s, c.into ? "copy t () into '" + out + "'" : "copy t () from '" + in + "'", c.server);
        EXPECT_EQ(copy.error, c.error) << std::hex << copy.error;
        EXPECT_EQ(copy.sqlcode < 0, c.error != 0);
        if (c.into) {
            EXPECT_EQ(slurp(out), ints({1, 2, 3, 4}));
        }
        EXPECT_EQ(sent_types(s), c.sent);
        EXPECT_TRUE(s.scope.f.in.empty()) << "the copy's reply was left unread";
        const Outcome next = statement(s, "update t set k = 1", {msg(GCA_RESPONSE, response(777))});
        EXPECT_EQ(next.sqlcode, 0) << std::hex << next.error;
        EXPECT_EQ(next.rows, 777);
        EXPECT_LT(s.scope.f.receives, 50);
    }
}

// A null text wider than its fixed field (c(3), "<nil>"): the copy into a
// file is refused before the file is opened (0xb80078), the server is
// told so (an abort response) and its reply read to its end; the next
// statement reads its own reply.
TEST_F(CopyDriver, NullTextWiderThanItsFixedFieldIsRefused) {
    const std::string out = dir + "/out";
    copytest::Map m;
    m.direction = CPY_INTO;
    m.fname = out + std::string(1, '\0');
    m.cols = {{22, -21}};
    m.doms = {{"v", 32, 3, 0, "", coercion(21, 32), 3, true, "<nil>", 32}};
    lqfuzz::Session s;
    s.scope.f.channels = true;
    const Outcome copy = statement(s, "copy t () into '" + out + "'",
                                   {msg(GCA1_C_INTO, copytest::bytes(m)), msg(GCA_CDATA, Body().i2v(0).raw(std::string(21, '\0')).b),
                                    msg(GCA_RESPONSE, response())});
    EXPECT_EQ(copy.error, static_cast<i4>(E_CO0078_NULL_TEXT_WIDE)) << std::hex << copy.error;
    EXPECT_FALSE(exists(out));
    expect_aborted(s);
    EXPECT_TRUE(s.scope.f.in.empty()) << "the copy's reply was left unread";
    const Outcome next = statement(s, "update t set k = 1", {msg(GCA_RESPONSE, response(777))});
    EXPECT_EQ(next.rows, 777);
}

// The rows reader's fuzz entry over its seeds (whole rows, a row cut by
// the response, a large object and NULL, a negative segment length, long
// nvarchar values in text and binary form, statement texts the map matches
// or not), then
// over random bytes: each copy ends with its result, never a crash.
TEST_F(CopyDriver, ServerRowsFromTheFuzzSeedsAndRandomBytes) {
    struct Case {
        const char* seed;
        i4 result;
    };
    for (const Case& c : {Case{"ints", 0}, Case{"cut_row", 1}, Case{"lob_rows", 0}, Case{"lob_bad_segment", 1},
                          Case{"nchar_rows", 0}, Case{"nchar_binary_rows", 0}, Case{"compressed_rows", 0},
                          Case{"compressed_bad_count", 1}, Case{"stmt_comments", 0},
                          Case{"stmt_identifier_options", 0}, Case{"stmt_doubled_quote", 1},
                          Case{"stmt_other_direction", 1}, Case{"stmt_log_not_in_map", 0}, Case{"stmt_program", 1},
                          Case{"stmt_open_literal", 1}, Case{"stmt_select", 1}, Case{"event_wait_map", 1}}) {
        SCOPED_TRACE(c.seed);
        const std::string bytes = slurp(std::string(QZ_SOURCE_DIR) + "/fuzz/corpus/copy_into/" + c.seed);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(cpdfuzz::copy_rows(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), c.result);
    }
    std::mt19937 rng(4711);
    for (int i = 0; i < 200; ++i) {
        std::string bytes(1 + rng() % 80, '\0');
        for (char& ch : bytes) ch = static_cast<char>(rng());
        const i4 r = cpdfuzz::copy_rows(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EXPECT_TRUE(r == 0 || r == 1) << i;
    }
}

// The rows the program's copy routine was handed.
std::string program_rows;
i4 program_routine(i4 length, char* data, i4* written) {
    program_rows.append(data, static_cast<size_t>(length));
    *written = length;
    return 0;
}

// DIR in a case's text stands for the test's directory.
std::string in_dir(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir);
    return text;
}

// The map must be the statement's own: its direction, its data file (a
// name the statement quoted, in a COPY statement), a log only when the
// statement asked for that log, the program's routine only when the
// statement asked for it, and never a log that is the data file. Anything
// else is refused before a file is opened: a file to be read is never
// truncated, one to be written is never sent, the data file and the
// planted file keep their bytes, the program's routine gets nothing.
TEST_F(CopyDriver, RequestThatIsNotTheStatementsOwnIsRefused) {
    struct Case {
        const char* why;
        const char* statement;
        i4 type;
        u_i4 status;
        const char* file;   // the map's names ("" none)
        const char* log;
        std::vector<STATUS> errors;
    };
    const Case cases[] = {
        {"the server makes the data file the log", "copy t () from 'DIR/data'", GCA1_C_FROM, 0x10, "DIR/data",
         "DIR/data", {E_CO0072_NOT_NAMED}},
        {"the statement makes the data file the log", "copy t () from 'DIR/data' with log = 'DIR/data'",
         GCA1_C_FROM, 0x10, "DIR/data", "DIR/data", {E_CO0076_LOG_IS_DATA}},
        {"a log that is the data file under another name", "copy t () from 'DIR/data' with log = 'DIR/link'",
         GCA1_C_FROM, 0x10, "DIR/data", "DIR/link", {E_CO0076_LOG_IS_DATA}},
        {"a null text is no file name", "copy t (k = c0 with null('DIR/planted')) into 'DIR/out'", GCA1_C_INTO,
         0x10, "DIR/planted", "", {E_CO0072_NOT_NAMED}},
        {"a log the statement did not ask for", "copy t () into 'DIR/out'", GCA1_C_INTO, 0x10, "DIR/out",
         "DIR/planted", {E_CO0072_NOT_NAMED}},
        {"a log other than the statement's", "copy t () into 'DIR/out' with log = 'DIR/out.log'", GCA1_C_INTO,
         0x10, "DIR/out", "DIR/planted", {E_CO0072_NOT_NAMED}},
        {"an INTO in a block comment", "copy t () /* into */ from 'DIR/data'", GCA1_C_INTO, 0x10, "DIR/data", "",
         {E_CO0073_NOT_ASKED}},
        {"an INTO in a line comment", "copy t () -- into 'DIR/data'\n from 'DIR/data'", GCA1_C_INTO, 0x10,
         "DIR/data", "", {E_CO0073_NOT_ASKED}},
        {"text inside a quoted identifier", "copy \"x'DIR/planted'y\" () into 'DIR/out'", GCA1_C_INTO, 0x10,
         "DIR/planted", "", {E_CO0072_NOT_NAMED}},
        {"the program's routine for a statement that named a file", "copy t () into 'DIR/planted'", GCA1_C_INTO,
         0x90, "DIR/planted", "", {E_CO0075_PROGRAM_NOT_ASKED}},
        {"a file for a statement that asked for the program", "copy t () into program", GCA1_C_INTO, 0x10,
         "DIR/planted", "", {E_CO0075_PROGRAM_NOT_ASKED}},
        {"no data file for a statement that named one", "copy t () into 'DIR/out'", GCA1_C_INTO, 0x10, "", "", {}},
        {"a literal left open", "copy t () into 'DIR/planted", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0074_NO_STATEMENT}},
        {"a comment left open", "copy t () into 'DIR/planted' /* note", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0074_NO_STATEMENT}},
        {"a file the statement did not name", "copy t () into 'elsewhere'", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0072_NOT_NAMED}},
        {"the file's name unquoted", "copy t () into DIR/planted", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0072_NOT_NAMED}},
        {"a longer name that starts with the file's", "copy t () into 'DIR/plantedx'", GCA1_C_INTO, 0x10,
         "DIR/planted", "", {E_CO0072_NOT_NAMED}},
        {"the file's name inside another literal", "copy t () into 'x' with note = '/DIR/planted'", GCA1_C_INTO,
         0x10, "DIR/planted", "", {E_CO0072_NOT_NAMED}},
        {"no COPY statement", "select 'DIR/planted' from t", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0074_NO_STATEMENT}},
        {"a copy from answered as a copy into", "copy t () from 'DIR/planted'", GCA1_C_INTO, 0x10, "DIR/planted",
         "", {E_CO0073_NOT_ASKED}},
        {"INTO as a delimiter of a copy from", "COPY t (a = c(0) delim 'into') FROM 'DIR/planted'", GCA1_C_INTO,
         0x10, "DIR/planted", "", {E_CO0073_NOT_ASKED}},
        {"a copy into answered as a copy from", "copy t () into 'DIR/planted'", GCA1_C_FROM, 0x10, "DIR/planted",
         "", {E_CO0073_NOT_ASKED}},
    };
    QZglbcb->copy_handler = reinterpret_cast<void*>(program_routine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(dir + "/data", "keep me\n");
        write_file(dir + "/planted", "keep me\n");
        std::remove((dir + "/link").c_str());
        ASSERT_EQ(link((dir + "/data").c_str(), (dir + "/link").c_str()), 0);
        program_rows.clear();
        lqfuzz::Session s;
        const i4 direction = c.type == GCA1_C_INTO ? CPY_INTO : CPY_FROM;
        // Rows come only from a copy into a file (in one from a file they
        // would stand where no data may).
        std::vector<cgcfake::Piece> server = {msg(c.type, int_map(c.status, direction, in_dir(c.file, dir), in_dir(c.log, dir)))};
        if (direction == CPY_INTO) server.push_back(msg(GCA_CDATA, ints({5, 6})));
        server.push_back(msg(GCA_RESPONSE, response()));
        run(s, in_dir(c.statement, dir), server);
        std::vector<i4> want;
        for (STATUS e : c.errors) want.push_back(static_cast<i4>(e));
        // The map is blamed for what the server asked, not for the
        // statement's own names.
        if (c.errors.empty() || c.errors.front() != E_CO0076_LOG_IS_DATA) want.push_back(static_cast<i4>(E_CO0022_BAD_MAP));
        EXPECT_EQ(errors, want);
        EXPECT_EQ(slurp(dir + "/data"), "keep me\n");
        EXPECT_EQ(slurp(dir + "/planted"), "keep me\n");
        EXPECT_FALSE(exists(dir + "/out"));
        EXPECT_EQ(program_rows, "");
        expect_aborted(s);
    }
}

// Statements the server may answer as they stand: the rows reach the file
// (or the program's routine) the statement named.
TEST_F(CopyDriver, RequestThatIsTheStatementsOwnCopies) {
    struct Case {
        const char* why;
        const char* statement;
        u_i4 status;
        const char* file;
        const char* log;
        bool program;   // the rows go to the program's routine
    };
    const Case cases[] = {
        {"an identifier with an apostrophe", "copy \"o'neil\" () into 'DIR/out'", 0x10, "DIR/out", "", false},
        {"comments around the direction", "copy t () /* from */ into 'DIR/out' -- from 'DIR/x'", 0x10, "DIR/out",
         "", false},
        {"owner, table keyword, upper case and a log", "COPY TABLE o.\"t\" (k = c0) INTO 'DIR/out' WITH LOG = "
         "'DIR/out.log', error_count = 3", 0x10, "DIR/out", "DIR/out.log", false},
        {"the program's routine in place of the file", "copy t () into program", 0x90, "", "", true},
        {"the program's routine as an option", "copy t () into 'DIR/out' with program", 0x90, "DIR/out", "", true},
        {"a name quoted with a doubled quote inside", "copy t () into 'DIR/it''s'", 0x10, "DIR/it's", "", false},
    };
    QZglbcb->copy_handler = reinterpret_cast<void*>(program_routine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The file the rows reach, or the one the program's routine leaves alone.
        const std::string out = in_dir(*c.file != '\0' ? c.file : "DIR/out", dir);
        std::remove(out.c_str());
        program_rows.clear();
        lqfuzz::Session s;
        run(s, in_dir(c.statement, dir),
            {msg(GCA1_C_INTO, int_map(c.status, CPY_INTO, in_dir(c.file, dir), in_dir(c.log, dir))),
             msg(GCA_CDATA, ints({5, 6})), msg(GCA_RESPONSE, response())});
        EXPECT_TRUE(errors.empty()) << std::hex << (errors.empty() ? 0 : errors.front());
        EXPECT_EQ(c.program ? program_rows : slurp(out), ints({5, 6}));
        EXPECT_EQ(exists(out), !c.program);
        EXPECT_FALSE(exists(dir + "/out.log")) << "an unused log is deleted";
    }
}

// The statement on record is the one being answered: a copy map that comes
// as the answer to any later message (a fetch, a close, a procedure call)
// finds no COPY statement, and the earlier statement's file is left alone.
// A prompt's reply within the COPY statement's own answer keeps it.
TEST_F(CopyDriver, StatementOnRecordIsTheOneBeingAnswered) {
    const std::string out = dir + "/out";
    const std::string stmt = "copy t () into '" + out + "'";
    for (i4 later : {GCA1_FETCH, GCA_CLOSE, GCA2_INVPROC, GCA_QUERY}) {
        SCOPED_TRACE(later);
        lqfuzz::Session s;
        run(s, stmt, {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)), msg(GCA_CDATA, ints({5})),
                      msg(GCA_RESPONSE, response())});
        ASSERT_TRUE(errors.empty());
        ASSERT_EQ(slurp(out), ints({5}));
        errors.clear();
        texts.clear();
        sink = &errors;
        text_sink = &texts;
        QZglbcb->error_handler = record;
        CGC_ASSOC_BLOCK* cgc = s.block.cgc;
        QZcgc_init_msg(cgc, later, DB_SQL, 0);
        if (later == GCA_QUERY) {
            const std::string text = "select '" + out + "'";
            DB_VALUE_DESC v{const_cast<char*>(text.data()), static_cast<i4>(text.size()), 32, 0, -1};
            QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &v);
        } else {
            const std::string id(72, '\0');
            DB_VALUE_DESC v{const_cast<char*>(id.data()), static_cast<i4>(id.size()), 32, 0, -1};
            QZcgc_put_msg(cgc, false, CGC_PUT_RAW, &v);
        }
        QZcgc_end_msg(cgc);
        s.scope.f.in.push_back(msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)));
        s.scope.f.in.push_back(msg(GCA_CDATA, ints({9, 9})));
        s.scope.f.in.push_back(msg(GCA_RESPONSE, response()));
        while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
        }
        sink = nullptr;
        QZglbcb->error_handler = quiet;
        EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0074_NO_STATEMENT), static_cast<i4>(E_CO0022_BAD_MAP)}));
        EXPECT_EQ(slurp(out), ints({5}));
    }
    // A prompt before the map: its reply is part of the same statement's answer.
    const std::string in = dir + "/stdin";
    write_file(in, "typed\n");
    ASSERT_NE(std::freopen(in.c_str(), "r", stdin), nullptr);
    lqfuzz::Session s;
    Body prompt;
    prompt.i4v(0).i4v(0).i4v(10).i4v(0);
    run(s, stmt, {msg(GCA_PROMPT, prompt.b), msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)),
                  msg(GCA_CDATA, ints({7})), msg(GCA_RESPONSE, response())});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(slurp(out), ints({7}));
    EXPECT_EQ(sent_types(s), (std::vector<i4>{GCA_PRREPLY, GCA_ACK}));
}

// A COPY statement the server answers without a copy: its exchange is over,
// and with it the statement's claim. A map that comes later, while the
// program waits for an event (a wait sends nothing of its own), is refused
// before anything is opened: the file the statement named keeps its bytes
// (into it) or none of them goes to the server (from it); the refusal is
// an abort response and the server's reply is read to its end.
TEST_F(CopyDriver, MapAfterTheStatementsReplyEndedIsRefused) {
    struct Case {
        const char* why;
        i4 type;
        bool error;   // the statement's reply carries an error before its response
    };
    Body failed;
    failed.i4v(1).i4v(0).i4v(0).i4v(0).i4v(2).i4v(1234).i4v(1);
    failed.i4v(DB_CHA_TYPE).i4v(0).i4v(9).raw("no copy\n\n");
    const Case cases[] = {
        {"into, after an error and a response", GCA1_C_INTO, true},
        {"into, after a response alone", GCA1_C_INTO, false},
        {"from, after an error and a response", GCA1_C_FROM, true},
        {"from, after a response alone", GCA1_C_FROM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = dir + "/data";
        write_file(file, "keep me\n");
        const i4 direction = c.type == GCA1_C_INTO ? CPY_INTO : CPY_FROM;
        const std::string stmt = std::string("copy t () ") + (direction == CPY_INTO ? "into" : "from") + " '" + file + "'";
        lqfuzz::Session s;
        std::vector<cgcfake::Piece> reply;
        if (c.error) reply.push_back(msg(GCA_ERROR, failed.b));
        reply.push_back(msg(GCA_RESPONSE, response()));
        run(s, stmt, reply);
        ASSERT_EQ(s.scope.f.sent.size(), 1u);
        errors.clear();
        texts.clear();
        sink = &errors;
        text_sink = &texts;
        QZglbcb->error_handler = record;
        s.scope.f.in.push_back(msg(c.type, int_map(0x10, direction, file)));
        s.scope.f.in.push_back(msg(GCA_CDATA, ints({9, 9})));
        s.scope.f.in.push_back(msg(GCA_RESPONSE, response()));
        QZLQesEvStat(0, 5);
        sink = nullptr;
        QZglbcb->error_handler = quiet;
        ASSERT_GE(errors.size(), 2u);
        EXPECT_EQ(errors[0], static_cast<i4>(E_CO0074_NO_STATEMENT));
        EXPECT_EQ(errors[1], static_cast<i4>(E_CO0022_BAD_MAP));
        EXPECT_EQ(slurp(file), "keep me\n");
        expect_aborted(s);
        EXPECT_TRUE(s.scope.f.in.empty()) << "the reply was read to its end";
        EXPECT_NE(s.block.cgc->cgc_msg_flags & CGC_M_COMPLETE, 0u);
    }
}

// ---- bad rows of tables with long columns, long values in bounded memory ----

// A table of integers around two long varchar columns: a int, t a nullable
// long varchar, b int, u a long varchar that is not nullable, c int; text
// fields with tabs between them and null text "N" for both long fields.
const std::vector<copytest::Col> kTwoLobCols = {{4, 30}, {13, -22}, {4, 30}, {12, 22}, {4, 30}};

std::string two_lob_map(i4 direction, const std::string& file, u_i4 status, i4 maxerrs) {
    copytest::Map m;
    m.status = status;
    m.maxerrs = maxerrs;
    m.direction = direction;
    m.fname = file + std::string(1, '\0');
    m.cols = kTwoLobCols;
    const bool into = direction == CPY_INTO;
    auto cv = [&](i2 col, i2 ft) { return into ? coercion(col, ft) : coercion(ft, col); };
    auto lob = [&](const char* name, i4 col) {
        copytest::Dom d{name, 22, -1, col, "\t", cv(22, 22), 0};
        d.withnull = true;
        d.nulltext = "N";
        d.nulltype = 32;
        return d;
    };
    m.doms = {copytest::Dom{"a", 32, -1, 0, "\t", cv(30, 32), 12}, lob("t", 1),
              copytest::Dom{"b", 32, -1, 2, "\t", cv(30, 32), 12}, lob("u", 3),
              copytest::Dom{"c", 32, -1, 4, "\n", cv(30, 32), 12}};
    return copytest::bytes(m);
}

// A long value in the file's segment form: at most 32,768 bytes a segment.
std::string segments(const std::string& v) {
    std::string out;
    for (size_t at = 0; at < v.size(); at += 32768) {
        const std::string part = v.substr(at, 32768);
        out += std::to_string(part.size()) + " " + part;
    }
    return out + "0 ";
}

// Where a row of the two-long-column table goes wrong: nowhere, an integer
// field that holds 'x' (before, between or after the long fields), or a
// NULL for the long column that cannot hold it.
enum class BadAt { none, a, b, c, u_null };

std::string two_lob_row(i4 n, size_t tlen, size_t ulen, BadAt bad) {
    auto num = [&](BadAt here) { return bad == here ? std::string("x") : std::to_string(n); };
    const std::string t(tlen, static_cast<char>('a' + n % 26)), u(ulen, static_cast<char>('A' + n % 26));
    return num(BadAt::a) + "\t" + segments(t) + "\t" + num(BadAt::b) + "\t" +
           (bad == BadAt::u_null ? std::string("1 N0 ") : segments(u)) + "\t" + num(BadAt::c) + "\n";
}

// Writes `bytes` into a FIFO on a thread of its own while the copy reads it.
struct FifoWriter {
    std::string path;
    std::thread writer;
    FifoWriter(std::string p, std::string bytes) : path(std::move(p)) {
        // A copy that stops early closes the FIFO on the writer.
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer = std::thread([this, b = std::move(bytes)] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (size_t at = 0; at < b.size();) {
                const ssize_t n = ::write(fd, b.data() + at, b.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    // A copy that never opened the FIFO lets the writer go.
    void finish() {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        writer.join();
    }
};

struct FromResult {
    std::string sent;   // the GCA_CDATA bytes the client sent
    std::vector<i4> errors;
};

class CopyLongRows : public CopyLobRows {
protected:
    // Copies `bytes` from a file (or a FIFO) of the two-long-column table.
    FromResult from_two(const std::string& bytes, bool fifo, u_i4 status, i4 maxerrs) {
        const std::string path = dir + (fifo ? "/two.fifo" : "/two.txt");
        ::unlink(path.c_str());
        std::optional<FifoWriter> writer;
        if (fifo)
            writer.emplace(path, bytes);
        else
            write_file(path, bytes);
        lqfuzz::Session s;
        std::vector<cgcfake::Piece> server = split(GCA1_C_FROM, two_lob_map(CPY_FROM, path, status, maxerrs));
        server.push_back(quiet_poll());
        server.push_back(msg(GCA_RESPONSE, response()));
        server.push_back(msg(GCA_IACK, ints({0})));
        run(s, "copy t () from '" + path + "'", server);
        if (writer) writer->finish();
        return {sent_data(s), refusals()};
    }
};

// Bad rows at every position of a table with long columns, among good
// rows with long values short and across segments, from a file and from a
// FIFO: with the continue bit, and with an error count above the bad rows,
// each bad row is skipped whole and the good rows go out exactly as a file
// of them alone sends them; without either the copy stops at the first
// bad row, having sent the rows before it.
TEST_F(CopyLongRows, BadRowsAreSkippedWholeUnderContinueAndErrorCount) {
    struct Setting {
        const char* name;
        u_i4 status;
        i4 maxerrs;
        bool skips;
    };
    const Setting settings[] = {{"continue", 0x800, 0, true}, {"error_count = 5", 0, 5, true},
                                {"neither", 0, 0, false}};
    const BadAt places[] = {BadAt::a, BadAt::b, BadAt::c, BadAt::u_null};
    const i4 why[] = {static_cast<i4>(E_CO0039_CONVERT), static_cast<i4>(E_CO0039_CONVERT),
                      static_cast<i4>(E_CO0039_CONVERT), static_cast<i4>(E_CO003E_NOT_NULLABLE)};
    std::mt19937 rng(38);
    const size_t lengths[] = {0, 1, 300, 32768, 40000, 70000};
    for (size_t p = 0; p < std::size(places); ++p) {
        for (const bool fifo : {false, true}) {
            // Rows 1-4 with long values of generated lengths; row 2 is bad.
            std::string all, good, before;
            for (i4 n = 1; n <= 4; ++n) {
                const size_t tl = lengths[rng() % std::size(lengths)], ul = lengths[rng() % std::size(lengths)];
                all += two_lob_row(n, tl, ul, n == 2 ? places[p] : BadAt::none);
                if (n != 2) good += two_lob_row(n, tl, ul, BadAt::none);
                if (n == 1) before = good;
            }
            const FromResult want = from_two(good, false, 0, 0);
            const FromResult first = from_two(before, false, 0, 0);
            ASSERT_TRUE(want.errors.empty()) << std::hex << want.errors.front() << " " << texts.front();
            for (const Setting& st : settings) {
                SCOPED_TRACE(std::string(st.name) + (fifo ? ", FIFO" : ", file") + ", bad field " +
                             std::to_string(p));
                const FromResult got = from_two(all, fifo, st.status, st.maxerrs);
                ASSERT_FALSE(got.errors.empty());
                EXPECT_EQ(got.errors.front(), why[p]) << std::hex << got.errors.front();
                if (st.skips) {
                    EXPECT_EQ(got.errors.size(), 1u) << std::hex << got.errors.back();
                    EXPECT_TRUE(got.sent == want.sent) << got.sent.size() << " bytes sent, " << want.sent.size()
                                                       << " wanted";
                } else {
                    EXPECT_EQ(got.errors.back(), static_cast<i4>(E_CO002A_FROM_STOPPED));
                    // What went out is of row 1 alone.
                    EXPECT_TRUE(first.sent.compare(0, got.sent.size(), got.sent) == 0);
                }
            }
        }
    }
}

// A row longer than what is held back while it is checked goes out as far
// as it was checked; a bad field behind that ends the copy and says that
// part of the row went out. The same row without the bad field, and the
// row after, go out whole.
TEST_F(CopyLongRows, ARowLongerThanIsHeldBackSaysPartOfItWentOut) {
    const std::string rows = two_lob_row(1, 10, 10, BadAt::none) + two_lob_row(2, 600000, 5, BadAt::c) +
                             two_lob_row(3, 10, 10, BadAt::none);
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "file");
        const FromResult got = from_two(rows, fifo, 0x800, 0);
        EXPECT_EQ(got.errors, (std::vector<i4>{static_cast<i4>(E_CO0039_CONVERT), static_cast<i4>(E_CO0085_PART_SENT),
                                               static_cast<i4>(E_CO002A_FROM_STOPPED)}));
    }
    const std::string good = two_lob_row(1, 10, 10, BadAt::none) + two_lob_row(2, 600000, 5, BadAt::none) +
                             two_lob_row(3, 10, 10, BadAt::none);
    const FromResult whole = from_two(good, true, 0x800, 0);
    EXPECT_TRUE(whole.errors.empty()) << std::hex << (whole.errors.empty() ? 0 : whole.errors.front());
    const FromResult one = from_two(two_lob_row(1, 10, 10, BadAt::none), false, 0, 0);
    EXPECT_GT(whole.sent.size(), 600000u);
    EXPECT_EQ(whole.sent.substr(0, one.sent.size()), one.sent);
}

// Into a file, a long value goes out behind its row in pieces: a row
// refused behind a long value of 200,000 bytes is cut off a regular file
// again, and the rows around it arrive whole; into a FIFO the part that
// went out stays there, and the copy ends saying so.
TEST_F(CopyLongRows, ARowRefusedBehindALongValueIsTakenBackOrEndsTheCopy) {
    const LobFields f{"\t", "\t", "\n", 37, std::string("N"), std::nullopt};
    const std::string big(200000, 'b');
    const std::vector<LobRow> rows = {{6, "x", "ok"}, {7, big, "a\nb"}, {8, big, "ok"}};
    std::mt19937 rng(5);
    const IntoResult file = into(f, rows, false, 1000, &rng);
    EXPECT_EQ(file.errors, (std::vector<i4>{static_cast<i4>(E_CO0082_ENDS_FIELD)}));
    const std::vector<LobRow> back = from(f, file.file);
    EXPECT_TRUE(same_rows(back, {rows[0], rows[2]})) << show(back);
    stops = true;
    const IntoResult fifo = into(f, rows, true, 1000, &rng);
    EXPECT_EQ(fifo.errors, (std::vector<i4>{static_cast<i4>(E_CO0082_ENDS_FIELD), static_cast<i4>(E_CO0084_PART_WRITTEN),
                                            static_cast<i4>(E_CO0029_ENDED)}));
    // Row 6 whole, then part of row 7 and nothing of row 8.
    EXPECT_EQ(fifo.file.substr(0, file.file.find("8\t")), file.file.substr(0, file.file.find("8\t")));
    EXPECT_EQ(fifo.file.find("8\t"), std::string::npos);
    EXPECT_GT(fifo.file.size(), 65536u);
}

// How a row buffer grows: twice its size, or what is asked, never past
// the most a row may take, whatever the sizes; asked past that, -1.
TEST(CopyRowBuffer, GrowsToTheMostARowMayTakeAndNoFurther) {
    const i8 most = CP_ROW_MOST;
    struct Case {
        i8 size, used, more, want;
    };
    const Case cases[] = {
        {8192, 0, 100, 8192},
        {8192, 8000, 192, 8192},
        {8192, 8000, 193, 16384},
        {8192, 100, 100000, 100100},
        {most / 2 + 4096, most / 2, 8192, most},   // doubling would pass the most: the most
        {1160000000, 1159990000, 12298, most},      // a row of more than 1.08 GB grows on
        {most, most - 10, 10, most},
        {most, most - 10, 11, -1},
        {4096, 0, most + 1, -1},
        {4096, most, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.used) + " " + std::to_string(c.more));
        EXPECT_EQ(QZcp_row_grow(c.size, c.used, c.more), c.want);
    }
    // Generated: the result holds what was asked, and stays within the most.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const i8 size = 1 + static_cast<i8>(rng() % static_cast<u_i8>(most));
        const i8 used = static_cast<i8>(rng() % static_cast<u_i8>(size + 1));
        const i8 more = static_cast<i8>(rng() % static_cast<u_i8>(most));
        const i8 got = QZcp_row_grow(size, used, more);
        if (more > most - used) {
            EXPECT_EQ(got, -1);
        } else {
            EXPECT_GE(got, used + more);
            EXPECT_LE(got, std::max(most, size));
        }
    }
}

// Into a file a long column goes only as a long field: a text field for
// it (v = text(0) over a long varchar column) is refused at the start,
// naming the field and why, not as a map the server sent wrong; nothing
// is written. The same field list from a file is taken (an ordinary
// field fills a large-object column).
TEST_F(CopyLongRows, AnOrdinaryFieldForALongColumnIntoAFileNamesItself) {
    const std::string path = dir + "/text0.txt";
    copytest::Map m;
    m.status = 0;
    m.direction = CPY_INTO;
    m.fname = path + std::string(1, '\0');
    m.cols = kLobCols;
    m.doms = {copytest::Dom{"k", 32, -1, 0, "\t", coercion(30, 32), 12},
              copytest::Dom{"t", 37, -1, 1, "\t", coercion(22, 37), 0},
              copytest::Dom{"v", 37, -1, 2, "\n", coercion(21, 37), 10}};
    lqfuzz::Session s;
    run(s, "copy t () into '" + path + "'",
        {msg(GCA1_C_INTO, copytest::bytes(m)), msg(GCA_CDATA, lob_row_wire({1, "abc", "x"}, {})),
         msg(GCA_RESPONSE, response())});
    EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0086_LOB_FIELD_INTO)}));
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.front().find("'t'"), std::string::npos) << texts.front();
    EXPECT_FALSE(exists(path));
    expect_aborted(s);
}

// A string the server sends that is not UTF-8 is refused on the way into
// a file, as a copy from the file refuses it in a UTF-8 installation
// (whatever the field's type); well-formed values around it are written
// and read back. Outside UTF-8 the reader takes any byte, and so does the
// writer.
TEST_F(CopyLongRows, StringsThatAreNotUtf8AreRefusedOnTheWayOut) {
    struct Case {
        std::string v;
        bool utf8;
    };
    // (A c field blanks C1 controls, and an empty text field of a
    // nullable column would read as NULL: neither is about UTF-8.)
    const Case cases[] = {{"\xff", false},    {"a\xbf", false},       {"\xc3", false},
                          {"\xed\xa0\x80", false}, {"\xc0\xaf", false}, {"\xf8\x88\x80\x80", false},
                          {"\xc3\xa9", true}, {"\xe2\x82\xac", true}, {"plain", true}};
    for (const i4 vtype : {32, 37, 21}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.v) + " as type " + std::to_string(vtype));
            const LobFields f{"\t", "\t", "\n", vtype, std::string("N"), std::nullopt};
            const std::vector<LobRow> rows = {{1, "a", "ok"}, {2, "b", c.v}, {3, "c", "ok"}};
            const IntoResult got = into(f, rows, false, 1000);
            if (c.utf8) {
                EXPECT_TRUE(got.errors.empty()) << std::hex << got.errors.front();
                EXPECT_TRUE(same_rows(from(f, got.file), rows));
            } else {
                EXPECT_EQ(got.errors, (std::vector<i4>{static_cast<i4>(E_CO0032_BAD_VALUE)}));
                EXPECT_TRUE(same_rows(from(f, got.file), {rows[0], rows[2]}));
            }
        }
    }
    CM_isUTF8 = 0;
    const LobFields f{"\t", "\t", "\n", 32, std::string("N"), std::nullopt};
    const IntoResult latin = into(f, {{1, "a", "\xff"}}, false, 1000);
    EXPECT_TRUE(latin.errors.empty());
    EXPECT_NE(latin.file.find("\xff"), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The heap a long value's copy takes beyond what was allocated before it,
// at its most, as the program's routine sees it row piece by row piece.
struct HeapWatch {
    static inline size_t base = 0, peak = 0, written = 0;
    static i4 routine(i4 length, char*, i4* done) {
#if defined(__SANITIZE_ADDRESS__)
        peak = std::max(peak, __sanitizer_get_current_allocated_bytes());
#endif
        written += static_cast<size_t>(length);
        *done = length;
        return 0;
    }
};

// A long value of 1 MB and one of 8 MB go into the program's routine with
// the heap of the copy bounded by the same figure: it does not grow with
// the value (the server's messages are allocated before the copy starts).
TEST_F(CopyLongRows, ALongValueIntoTheProgramTakesMemoryIndependentOfItsLength) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the heap is measured through the address sanitizer";
#else
    QZglbcb->copy_handler = reinterpret_cast<void*>(HeapWatch::routine);
    copytest::Map m;
    m.status = 0x80;
    m.direction = CPY_INTO;
    m.fname.clear();
    m.cols = kLobCols;
    m.doms = {copytest::Dom{"k", 32, -1, 0, "\t", coercion(30, 32), 12},
              copytest::Dom{"t", 22, -1, 1, "\t", coercion(22, 22), 0},
              copytest::Dom{"v", 37, -1, 2, "\n", coercion(21, 37), 10}};
    for (const size_t length : {size_t{1} << 20, size_t{8} << 20}) {
        SCOPED_TRACE(length);
        std::vector<size_t> cuts(length / 30000, 30000);
        const std::string wire = lob_row_wire({1, std::string(length, 'q'), "x"}, cuts);
        std::vector<cgcfake::Piece> server = {msg(GCA1_C_INTO, copytest::bytes(m))};
        // A message holds at most 1,024 bytes.
        for (size_t at = 0; at < wire.size(); at += 1000)
            server.push_back(msg(GCA_CDATA, wire.substr(at, 1000), at + 1000 >= wire.size()));
        server.push_back(msg(GCA_RESPONSE, response()));
        lqfuzz::Session s;
        // The server's messages are queued before the heap is taken.
        for (cgcfake::Piece& p : server) s.scope.f.in.push_back(std::move(p));
        HeapWatch::base = HeapWatch::peak = __sanitizer_get_current_allocated_bytes();
        HeapWatch::written = 0;
        run(s, "copy t () into program", {});
        EXPECT_TRUE(errors.empty()) << std::hex << (errors.empty() ? 0 : errors.front());
        EXPECT_GT(HeapWatch::written, length);
        EXPECT_LT(HeapWatch::peak - HeapWatch::base, size_t{512} << 10) << "bytes over the heap before the copy";
    }
#endif
}

}  // namespace
