// Long values end to end against the stand-in database server: PostgreSQL
// text and bytea columns arrive as long varchar and long byte in segments;
// they are read into host variables of several sizes and through a read
// handler, written as long parameters and through a write handler, and
// every copy is compared with PostgreSQL's own by md5 inside PostgreSQL.
//
// Runs only under the CTest fixture "standin" (QZ_STANDIN_ENV).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

// Rows of the test table: id and length of the text and bytea values.
struct Row {
    i4 id;
    i4 length;
};
constexpr Row kRows[] = {{1, 0}, {2, 1}, {3, 32000}, {4, 32001}, {5, 100000}};

i4 exec(const std::string& sql) {
    QZsqInit(&sqlca);
    QZwritio(0, nullptr, 1, 32, 0, sql.c_str());
    QZsyncup(nullptr, 0);
    return sqlca.sqlcode;
}

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Text pieces and C-string parameters of one statement, in order.
struct Part {
    bool param;
    std::string text;
};

// A one-row select of one integer, built from text pieces and C-string
// parameters; -1 when it failed.
i8 select_count(const std::vector<Part>& parts) {
    QZsqInit(&sqlca);
    QZsqMods(1);
    for (const Part& p : parts) {
        if (p.param)
            QZputdomio(nullptr, 1, 32, static_cast<i4>(p.text.size()), p.text.c_str());
        else
            QZwritio(0, nullptr, 1, 32, 0, p.text.c_str());
    }
    QZretinit(nullptr, 0);
    i8 n = -1;
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 30, 8, &n);
    QZsqFlush(nullptr, 0);
    return sqlca.sqlcode < 0 ? -1 : n;
}

// Whether `got` is the first got.size() bytes of row id's column in
// PostgreSQL (md5 compared there).
bool same_prefix(i4 id, bool bytes, const std::string& got) {
    const std::string n = std::to_string(got.size());
    const std::string id_text = std::to_string(id);
    if (bytes)
        return select_count({{false, "select count(*)::int8 from lob_t where id = " + id_text +
                                         " and md5(substring(b from 1 for " + n + ")) = md5(decode("},
                             {true, hex(got)},
                             {false, ", 'hex'))"}}) == 1;
    return select_count({{false, "select count(*)::int8 from lob_t where id = " + id_text + " and md5(substr(t, 1, " +
                                     n + ")) = md5("},
                         {true, got},
                         {false, ")"}}) == 1;
}

class LobStandin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
        alarm(240);
        QZsqInit(&sqlca);
        QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(sqlca.sqlcode, 0);
        ASSERT_EQ(exec("create temp table lob_t (id int, t text, b bytea)"), 0);
        // Text of varied letters and digits; bytes from hex digits, so
        // zero bytes occur.
        for (const Row& r : kRows) {
            const std::string n = std::to_string(r.length);
            const std::string id = std::to_string(r.id);
            ASSERT_EQ(exec("insert into lob_t select " + id + ", substr(string_agg(md5(g::text || 'x" + id +
                           "'), ''), 1, " + n + "), decode(substr(string_agg(md5(g::text), ''), 1, 2 * " + n +
                           "), 'hex') from generate_series(0, " + n + " / 16 + 1) g"),
                      0);
        }
        ASSERT_EQ(exec("insert into lob_t values (-1, null, null)"), 0);
    }
    void TearDown() override {
        QZsqInit(&sqlca);
        QZsqDisconnect();
        alarm(0);
    }
};

// One read of column `col` of row `id` into a host variable.
struct Read {
    std::string data;   // bytes stored
    i2 ind = 0;
    i4 sqlcode = 0;
    char warn1 = ' ';
    i4 local = 0;
};

Read read_into(i4 id, const char* col, i4 type, i4 length, bool with_ind, std::vector<char>& host) {
    Read r;
    QZsqInit(&sqlca);
    QZsqMods(1);
    const std::string sql = std::string("select ") + col + " from lob_t where id = " + std::to_string(id);
    QZwritio(0, nullptr, 1, 32, 0, sql.c_str());
    QZretinit(nullptr, 0);
    r.ind = 55;
    if (QZnextget() != 0) QZgetdomio(with_ind ? &r.ind : nullptr, 1, type, length, host.data());
    r.warn1 = sqlca.sqlwarn.sqlwarn1;
    QZsqFlush(nullptr, 0);
    r.sqlcode = sqlca.sqlcode;
    r.local = sqlca.sqlerrd[0];
    return r;
}

TEST_F(LobStandin, ValuesIntoHostVariablesOfSeveralSizes) {
    struct Host {
        i4 type;     // 32 C string, 20 char, 21 varchar, 23 byte
        i4 length;   // declared length (0: none)
    };
    const Host hosts[] = {{32, 0}, {32, 1}, {32, 1000}, {20, 1000}, {21, 1002}, {32, 32000}, {20, 100000}};
    for (const Row& row : kRows) {
        for (const Host& h : hosts) {
            SCOPED_TRACE("row " + std::to_string(row.id) + " host " + std::to_string(h.type) + "/" +
                         std::to_string(h.length));
            const size_t room = h.length == 0 ? 100001 : static_cast<size_t>(h.length) + 1;
            std::vector<char> host(room + 16, '\x7f');
            Read r = read_into(row.id, "t", h.type, h.length, true, host);
            const i4 cap = h.type == 21 ? h.length - 2 : (h.length == 0 ? 1 << 30 : h.length);
            const i4 want = row.length < cap ? row.length : cap;
            const bool cut = row.length > cap;
            ASSERT_EQ(r.sqlcode, 0) << r.local;
            EXPECT_EQ(r.ind, cut ? (row.length <= 32767 ? row.length : 0) : 0);
            EXPECT_EQ(r.warn1, cut ? 'W' : ' ');
            std::string got;
            if (h.type == 21) {
                u_i2 count;
                std::memcpy(&count, host.data(), 2);
                EXPECT_EQ(count, want > 32767 ? 0xFFFF : want);
                got.assign(host.data() + 2, static_cast<size_t>(want));
            } else if (h.type == 20) {
                got.assign(host.data(), static_cast<size_t>(want));
                EXPECT_EQ(std::string(host.data() + want, static_cast<size_t>(h.length - want)),
                          std::string(static_cast<size_t>(h.length - want), ' '));
            } else {
                got.assign(host.data());
                EXPECT_EQ(got.size(), static_cast<size_t>(want));
            }
            EXPECT_EQ(host[room + 1], '\x7f') << "written past the variable";
            EXPECT_TRUE(same_prefix(row.id, false, got));
        }
    }
}

TEST_F(LobStandin, BytesIntoAByteVariableAndADescriptor) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        std::vector<char> host(40000 + 16, '\x7f');
        Read r = read_into(row.id, "b", 23, 40000, true, host);
        ASSERT_EQ(r.sqlcode, 0) << r.local;
        const i4 want = row.length < 40000 ? row.length : 40000;
        EXPECT_TRUE(same_prefix(row.id, true, std::string(host.data(), static_cast<size_t>(want))));
        EXPECT_EQ(host[40000], '\x7f');

        // A long-byte descriptor gets the head, then the data.
        std::vector<char> store(12 + 50000 + 1, '\x7f');
        DB_VALUE_DESC dv{store.data(), 12 + 50000 + 1, -25, 0, -1};
        std::vector<char> unused(1);
        QZsqInit(&sqlca);
        QZsqMods(1);
        QZwritio(0, nullptr, 1, 32, 0, ("select b from lob_t where id = " + std::to_string(row.id)).c_str());
        QZretinit(nullptr, 0);
        if (QZnextget() != 0) QZgetdomio(nullptr, 1, DB_DBV_TYPE_HOST, 0, &dv);
        QZsqFlush(nullptr, 0);
        ASSERT_EQ(sqlca.sqlcode, 0);
        i4 words[3];
        std::memcpy(words, store.data(), 12);
        const i4 stored = row.length < 50000 ? row.length : 50000;
        EXPECT_EQ(words[0], 0);
        EXPECT_EQ(words[2], stored);
        EXPECT_EQ(store[12 + 50000] & 1, 0) << "not NULL";
        EXPECT_TRUE(same_prefix(row.id, true, std::string(store.data() + 12, static_cast<size_t>(stored))));
    }
}

TEST_F(LobStandin, NullWithAndWithoutAnIndicator) {
    std::vector<char> host(100, 'z');
    Read with = read_into(-1, "t", 32, 50, true, host);
    EXPECT_EQ(with.sqlcode, 0);
    EXPECT_EQ(with.ind, -1);
    Read without = read_into(-1, "b", 32, 50, false, host);
    EXPECT_EQ(without.sqlcode, -40202);
    EXPECT_EQ(without.local, static_cast<i4>(E_LQ000E_NULL_NO_INDICATOR));
}

// The read handler: GET DATA in pieces of `piece` bytes, or ENDDATA after
// the first piece.
struct Reader {
    i4 piece = 1000;
    bool stop_early = false;
    bool return_early = false;
    std::string data;
    i4 skipped = -1;
    i4 calls = 0;
};

i4 read_handler(void* arg) {
    auto* r = static_cast<Reader*>(arg);
    std::vector<char> buf(static_cast<size_t>(r->piece) + 1);
    for (;;) {
        i4 len = 0, end = 0;
        QZLQlgd_LoGetData(1, 23, r->piece, buf.data(), 0, &len, &end);
        ++r->calls;
        r->data.append(buf.data(), static_cast<size_t>(len));
        if (end != 0 || r->return_early) return 0;
        if (r->stop_early) {
            r->skipped = QZLQled_LoEndData();
            return 0;
        }
    }
}

void select_through_handler(i4 id, const char* col, i2* ind, LQ_DATA_HANDLER routine, void* arg) {
    QZsqInit(&sqlca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0, (std::string("select ") + col + " from lob_t where id = " + std::to_string(id)).c_str());
    QZretinit(nullptr, 0);
    if (QZnextget() != 0) QZLQldh_LoDataHandler(1, ind, routine, arg);
    QZsqFlush(nullptr, 0);
}

TEST_F(LobStandin, ReadHandlerWithGetDataAndEndData) {
    for (const Row& row : kRows) {
        for (const char* col : {"t", "b"}) {
            SCOPED_TRACE(std::to_string(row.id) + col);
            Reader whole;
            i2 ind = 5;
            select_through_handler(row.id, col, &ind, read_handler, &whole);
            ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
            EXPECT_EQ(ind, 0);
            EXPECT_EQ(whole.data.size(), static_cast<size_t>(row.length));
            EXPECT_TRUE(same_prefix(row.id, col[0] == 'b', whole.data));

            Reader part;
            part.piece = 700;
            part.stop_early = true;
            select_through_handler(row.id, col, &ind, read_handler, &part);
            ASSERT_EQ(sqlca.sqlcode, 0);
            const i4 first = row.length < 700 ? row.length : 700;
            EXPECT_EQ(part.data.size(), static_cast<size_t>(first));
            EXPECT_EQ(part.skipped, row.length > 700 ? row.length - 700 : -1);
        }
    }
    Reader none;
    i2 ind = 0;
    select_through_handler(-1, "t", &ind, read_handler, &none);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(none.calls, 0) << "no call for NULL";
}

// The write handler: the value in three PUT DATA calls, the end with the
// last unless `no_end`.
struct Writer {
    std::string value;
    bool no_end = false;
};

i4 write_handler(void* arg) {
    auto* w = static_cast<Writer*>(arg);
    const size_t third = w->value.size() / 3;
    const size_t cuts[4] = {0, third, 2 * third, w->value.size()};
    for (int i = 0; i < 3; ++i) {
        const bool last = i == 2 && !w->no_end;
        const i4 n = static_cast<i4>(cuts[i + 1] - cuts[i]);
        if (n == 0 && !last) continue;
        QZLQlpd_LoPutData(n > 0 ? 1 : 0, 20, n, w->value.data() + cuts[i], 0, last ? 1 : 0);
    }
    return 0;
}

TEST_F(LobStandin, LongParametersAndPutDataReachPostgreSQL) {
    const std::string log_path = g_env["QZ_STANDIN_DIR"] + "/dbserver.log";
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        std::vector<char> host(static_cast<size_t>(row.length) + 1);
        Read r = read_into(row.id, "t", 32, row.length, true, host);
        ASSERT_EQ(r.sqlcode, 0);
        const std::string value(host.data(), static_cast<size_t>(row.length));

        // As a parameter (long above 32000 bytes).
        const size_t mark = slurp(log_path).size();
        QZsqInit(&sqlca);
        QZwritio(0, nullptr, 1, 32, 0, ("insert into lob_t (id, t) values (" + std::to_string(100 + row.id) + ", ").c_str());
        QZputdomio(nullptr, 1, 20, row.length, value.data());
        QZwritio(0, nullptr, 1, 32, 0, ")");
        QZsyncup(nullptr, 0);
        ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
        if (row.length > 32000) {
            std::string log = slurp_until(log_path, "long " + std::to_string(row.length) + " bytes");
            EXPECT_NE(log.find("long " + std::to_string(row.length) + " bytes in segments", mark), std::string::npos);
        }
        // Through a write handler.
        Writer w{value};
        QZsqInit(&sqlca);
        QZwritio(0, nullptr, 1, 32, 0, ("insert into lob_t (id, t) values (" + std::to_string(200 + row.id) + ", ").c_str());
        QZLQldh_LoDataHandler(2, nullptr, write_handler, &w);
        QZwritio(0, nullptr, 1, 32, 0, ")");
        QZsyncup(nullptr, 0);
        ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
        const std::string id = std::to_string(row.id);
        EXPECT_EQ(select_count({{false, "select count(*)::int8 from lob_t a, lob_t p, lob_t h where a.id = " + id +
                                            " and p.id = 100 + a.id and h.id = 200 + a.id and md5(a.t) = md5(p.t)"
                                            " and md5(a.t) = md5(h.t)"}}),
                  1);
    }
    // A 70000-byte char parameter goes out as 32000, 32000 and 6000.
    const std::string big(70000, 'q');
    QZsqInit(&sqlca);
    QZwritio(0, nullptr, 1, 32, 0, "insert into lob_t (id, t) values (300, ");
    QZputdomio(nullptr, 1, 20, 70000, big.data());
    QZwritio(0, nullptr, 1, 32, 0, ")");
    QZsyncup(nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0);
    std::string log = slurp_until(log_path, "long 70000 bytes in segments [32000, 32000, 6000]");
    EXPECT_NE(log.find("long 70000 bytes in segments [32000, 32000, 6000]"), std::string::npos);
    EXPECT_EQ(select_count({{false, "select count(*)::int8 from lob_t where id = 300 and t = repeat('q', 70000)"}}), 1);

    // A NULL through the write handler.
    i2 null_ind = -1;
    Writer unused{"x"};
    QZsqInit(&sqlca);
    QZwritio(0, nullptr, 1, 32, 0, "insert into lob_t (id, t) values (301, ");
    QZLQldh_LoDataHandler(2, &null_ind, write_handler, &unused);
    QZwritio(0, nullptr, 1, 32, 0, ")");
    QZsyncup(nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
    EXPECT_EQ(select_count({{false, "select count(*)::int8 from lob_t where id = 301 and t is null"}}), 1);
}

i4 put_zero_length(void*) {
    QZLQlpd_LoPutData(1, 20, 0, "x", 0, 1);
    return 0;
}
i4 put_bad_segment(void*) {
    QZLQlpd_LoPutData(3, 20, 5, "abcde", -1, 1);
    return 0;
}
i4 get_zero_length(void*) {
    char buf[4];
    i4 len = 0, end = 0;
    QZLQlgd_LoGetData(1, 23, 0, buf, 0, &len, &end);
    QZLQled_LoEndData();
    return 0;
}
// Refused, and told that the value ended: the handler stops there.
i4 get_into_integer(void*) {
    i4 n = 0, len = 0, end = 0;
    QZLQlgd_LoGetData(1, DB_INT_TYPE, 4, &n, 0, &len, &end);
    return end == 1 ? 0 : 1;
}
i4 put_decimal(void*) {
    std::vector<char> dec{'\x12', '\x34', '\x5c'};   // decimal(5,2) 123.45
    QZLQlpd_LoPutData(1, DB_DEC_TYPE, 5 * 256 + 2, dec.data(), 0, 1);
    return 0;
}

TEST_F(LobStandin, HandlerErrors) {
    struct Case {
        const char* name;
        int kind;   // 1 read handler on a column, 2 write handler, 3 a call outside any handler
        const char* col;
        LQ_DATA_HANDLER routine;
        void* arg;
        i4 generic;
        STATUS local;
    };
    static Reader early;
    early.return_early = true;
    early.piece = 10;
    static Writer unended{"abcdef", true};
    const Case cases[] = {
        {"no routine", 1, "t", nullptr, nullptr, 31000, E_LQ00E0_NO_HANDLER},
        {"not a long column", 1, "id", read_handler, &early, 31000, E_LQ00E1_NOT_LONG},
        {"read handler returns early", 1, "t", read_handler, &early, 31000, E_LQ00E4_READ_NOT_ENDED},
        {"GET DATA length 0", 1, "t", get_zero_length, nullptr, 31000, E_LQ00E3_GET_LENGTH},
        {"write handler without the end", 2, nullptr, write_handler, &unended, 31000, E_LQ00E7_WRITE_NOT_ENDED},
        {"PUT DATA length 0", 2, nullptr, put_zero_length, nullptr, 31000, E_LQ00E6_PUT_LENGTH},
        {"PUT DATA segment length -1", 2, nullptr, put_bad_segment, nullptr, 31000, E_LQ00E9_SEGMENT_LENGTH},
        {"GET DATA into an integer variable", 1, "t", get_into_integer, nullptr, 40204, E_LQ000A_CVT_COLUMN},
        {"PUT DATA from a decimal variable", 2, nullptr, put_decimal, nullptr, 40215, E_LQ0014_PARM_TYPE},
        {"PUT DATA outside a handler", 3, nullptr, nullptr, nullptr, 31000, E_LQ00E5_NOT_IN_WRITE},
        {"GET DATA outside a handler", 4, nullptr, nullptr, nullptr, 31000, E_LQ00E2_NOT_IN_READ},
        {"ENDDATA outside a handler", 5, nullptr, nullptr, nullptr, 31000, E_LQ00E2_NOT_IN_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        i2 ind = 0;
        if (c.kind == 1) {
            select_through_handler(5, c.col, &ind, c.routine, c.arg);
        } else if (c.kind == 2) {
            QZsqInit(&sqlca);
            QZwritio(0, nullptr, 1, 32, 0, "insert into lob_t (id, t) values (400, ");
            QZLQldh_LoDataHandler(2, nullptr, c.routine, c.arg);
            QZwritio(0, nullptr, 1, 32, 0, ")");
            QZsyncup(nullptr, 0);
        } else {
            QZsqInit(&sqlca);
            char buf[8];
            i4 len = 0, end = 0;
            if (c.kind == 3) QZLQlpd_LoPutData(1, 20, 3, "abc", 0, 1);
            if (c.kind == 4) QZLQlgd_LoGetData(1, 23, 8, buf, 0, &len, &end);
            if (c.kind == 5) QZLQled_LoEndData();
            QZsyncup(nullptr, 0);
        }
        EXPECT_EQ(sqlca.sqlcode, -c.generic);
        EXPECT_EQ(sqlca.sqlerrd[0], static_cast<i4>(c.local));
        // The session works on.
        EXPECT_EQ(select_count({{false, "select count(*)::int8 from lob_t where id = 5"}}), 1);
    }
    EXPECT_EQ(select_count({{false, "select count(*)::int8 from lob_t where id = 400"}}), 0);
}

// A read handler taking the long text through GET DATA into a wide nchar
// variable of `chars` characters at a time.
struct WideReader {
    i4 chars = 700;
    std::u32string data;
};

i4 wide_read_handler(void* arg) {
    auto* r = static_cast<WideReader*>(arg);
    std::vector<char32_t> buf(static_cast<size_t>(r->chars));
    for (i4 end = 0; end == 0;) {
        i4 len = 0;
        QZLQlgd_LoGetData(1, DB_NCHR_TYPE, 4 * r->chars, buf.data(), 0, &len, &end);
        if ((sqlca.sqlcode < 0) || len < 0 || len > r->chars) return 1;
        r->data.append(buf.data(), static_cast<size_t>(len));
    }
    return 0;
}

struct WideWriter {
    std::u32string value;
};

i4 wide_write_handler(void* arg) {
    const auto* w = static_cast<const WideWriter*>(arg);
    // The variable: a heap block of exactly its characters.
    std::vector<char32_t> var(w->value.begin(), w->value.end());
    QZLQlpd_LoPutData(1, DB_NCHR_TYPE, static_cast<i4>(4 * var.size()), var.data(), 0, 1);
    return 0;
}

// A text column arrives as long varchar; read through a read handler into
// a wide nchar variable it gives its characters (its local characters
// converted, not its bytes paired into units), piece by piece, the whole
// value. A wide nchar variable written with PUT DATA sends its characters,
// as many as its length in bytes holds.
TEST_F(LobStandin, NationalVariablesTakeAndGiveCharacters) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        WideReader r;
        i2 ind = 5;
        select_through_handler(row.id, "t", &ind, wide_read_handler, &r);
        ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
        EXPECT_EQ(ind, 0);
        ASSERT_EQ(r.data.size(), static_cast<size_t>(row.length));
        std::string text;
        for (char32_t c : r.data) {
            ASSERT_LT(c, 0x80u) << "the text is letters and digits";
            text += static_cast<char>(c);
        }
        EXPECT_TRUE(same_prefix(row.id, false, text));
    }
    const std::u32string values[] = {U"AB", U"A\u00e9B"};
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(i);
        WideWriter w{values[i]};
        const std::string id = std::to_string(500 + i);
        QZsqInit(&sqlca);
        QZwritio(0, nullptr, 1, 32, 0, ("insert into lob_t (id, t) values (" + id + ", ").c_str());
        QZLQldh_LoDataHandler(2, nullptr, wide_write_handler, &w);
        QZwritio(0, nullptr, 1, 32, 0, ")");
        QZsyncup(nullptr, 0);
        ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
    }
    EXPECT_EQ(select_count({{false, "select count(*)::int8 from lob_t where id = 500 and t = 'AB'"}}), 1);
    EXPECT_EQ(select_count({{false, "select count(*)::int8 from lob_t where id = 501 and t = 'A' || chr(233) || 'B'"}}),
              1);
}

// ---- long columns in a cursor ---------------------------------------------

// Every row of lob_t through a cursor: the id, the text, the first 279
// bytes of its bytea, and a column after the long ones.
const char* const kCursorSelect = "select id, t, substring(b from 1 for 279), id * 10 from lob_t order by id";
const std::vector<i4> kCursorIds = {-1, 1, 2, 3, 4, 5};

void open_cursor(const char* name) {
    QZsqInit(&sqlca);
    QZcsOpen(name, 0, 0);
    QZwritio(0, nullptr, 1, 32, 0, kCursorSelect);
    QZcsQuery(name, 0, 0);
}

// Text and bytes as one road stored them: C string (with its indicator)
// and the 300-byte byte variable.
struct LongPair {
    i2 tind = 5, bind = 5;
    std::string text;
    std::string bytes;
    bool operator==(const LongPair&) const = default;
};

constexpr i4 kTextRoom = 100001;
constexpr i4 kByteRoom = 300;

// Reads the text and the bytes with `getio` into fresh variables.
LongPair read_pair(const std::function<void(i2*, i4, i4, void*)>& getio) {
    LongPair p;
    std::vector<char> text(kTextRoom + 1, '\x7f');
    std::vector<char> bytes(kByteRoom, '\x7f');
    getio(&p.tind, 32, kTextRoom, text.data());
    getio(&p.bind, 23, kByteRoom, bytes.data());
    if (p.tind != -1) p.text.assign(text.data(), strnlen(text.data(), text.size()));
    if (p.bind != -1) p.bytes.assign(bytes.data(), bytes.size());
    return p;
}

// A cursor over a long text of several segments (100,000 characters) and
// a bytea of 279 bytes stores what a select stores, NULLs included, and
// reads the column after them; with any "prefetchrows" a cursor with long
// columns gets no stream and fetches one row at a time.
TEST_F(LobStandin, CursorFetchesLongValuesAsTheSelectDoes) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    std::vector<LongPair> selected;
    for (const i4 id : kCursorIds) {
        QZsqInit(&sqlca);
        QZsqMods(1);
        QZwritio(0, nullptr, 1, 32, 0,
                 ("select t, substring(b from 1 for 279) from lob_t where id = " + std::to_string(id)).c_str());
        QZretinit(nullptr, 0);
        LongPair p;
        if (QZnextget() != 0)
            p = read_pair([](i2* ind, i4 type, i4 length, void* a) { QZgetdomio(ind, 1, type, length, a); });
        QZsqFlush(nullptr, 0);
        ASSERT_EQ(sqlca.sqlcode, 0) << id;
        selected.push_back(p);
    }
    EXPECT_EQ(selected[0].tind, -1);
    EXPECT_EQ(selected[0].bind, -1);
    EXPECT_EQ(selected.back().text.size(), 100000u);
    EXPECT_TRUE(same_prefix(5, false, selected.back().text));
    EXPECT_TRUE(same_prefix(5, true, selected.back().bytes.substr(0, 279)));
    for (const i4 prefetch : {0, 5, 1}) {
        SCOPED_TRACE("prefetchrows " + std::to_string(prefetch));
        ses->ses_prefetch = prefetch;
        open_cursor("lc");
        ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
        ASSERT_NE(QZcs_GetState(ses, "lc", 0, 0), nullptr);
        EXPECT_EQ(QZcs_GetState(ses, "lc", 0, 0)->stream, nullptr);
        EXPECT_EQ(ses->ses_fetchrows, 1);
        for (size_t i = 0;; ++i) {
            QZsqInit(&sqlca);
            if (QZcsRetrieve("lc", 0, 0) == 0) break;
            ASSERT_LT(i, kCursorIds.size());
            i4 id = 0, tens = 0;
            QZcsGetio(nullptr, 1, 30, 4, &id);
            const LongPair got =
                read_pair([](i2* ind, i4 type, i4 length, void* a) { QZcsGetio(ind, 1, type, length, a); });
            QZcsGetio(nullptr, 1, 30, 4, &tens);
            QZcsERetrieve();
            SCOPED_TRACE(id);
            EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
            EXPECT_EQ(sqlca.sqlerrd[2], 1);
            EXPECT_EQ(id, kCursorIds[i]);
            EXPECT_TRUE(got == selected[i]);
            EXPECT_EQ(tens, 10 * id);
        }
        EXPECT_EQ(sqlca.sqlcode, 100);
        QZsqInit(&sqlca);
        QZcsClose("lc", 0, 0);
        EXPECT_EQ(sqlca.sqlcode, 0);
    }
    ses->ses_prefetch = 0;
}

// Long columns of a cursor's row skipped, left for the end of the row, or
// read through a read handler (whole, or ENDDATA after a piece): the
// column after them, and the next row, are read right. A read handler past
// the last column is refused as a variable too many.
TEST_F(LobStandin, CursorSkipsLongColumnsAndReadsThemThroughAHandler) {
    enum Road { SKIP, ROW_END, HANDLER, HANDLER_ENDDATA };
    for (const Road road : {SKIP, ROW_END, HANDLER, HANDLER_ENDDATA}) {
        SCOPED_TRACE(road);
        open_cursor("ls");
        ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
        std::vector<i4> ids;
        for (size_t i = 0; i < kCursorIds.size(); ++i) {
            QZsqInit(&sqlca);
            ASSERT_EQ(QZcsRetrieve("ls", 0, 0), 1);
            i4 id = 0, tens = 0;
            QZcsGetio(nullptr, 1, 30, 4, &id);
            ids.push_back(id);
            SCOPED_TRACE(id);
            const i4 length = id > 0 ? kRows[id - 1].length : 0;
            Reader r;
            r.stop_early = road == HANDLER_ENDDATA;
            r.piece = road == HANDLER_ENDDATA ? 700 : 1000;
            i2 ind = 5;
            if (road == SKIP) {
                QZLQcsgCursorSkipGet();
            } else if (road != ROW_END) {
                QZLQldh_LoDataHandler(1, &ind, read_handler, &r);
                EXPECT_EQ(ind, id > 0 ? 0 : -1);
                const size_t want = road == HANDLER_ENDDATA && length > 700 ? 700 : static_cast<size_t>(length);
                EXPECT_EQ(r.data.size(), want);
                if (id > 0) {
                    EXPECT_EQ(r.skipped, road == HANDLER_ENDDATA && length > 700 ? length - 700 : -1);
                }
            }
            if (road != ROW_END) {
                QZLQcsgCursorSkipGet();
                QZcsGetio(nullptr, 1, 30, 4, &tens);
                EXPECT_EQ(tens, 10 * id);
                EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
                if (road != SKIP) {
                    // No column left for a handler.
                    Reader more;
                    QZLQldh_LoDataHandler(1, &ind, read_handler, &more);
                    EXPECT_EQ(sqlca.sqlcode, -GE_CARDINALITY);
                    EXPECT_EQ(sqlca.sqlerrd[0], static_cast<i4>(E_LQ005B_FETCH_COLUMNS));
                    EXPECT_EQ(more.calls, 0);
                }
            }
            QZcsERetrieve();
            if (road == ROW_END) {
                EXPECT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrd[0];
                EXPECT_EQ(sqlca.sqlwarn.sqlwarn3, 'W');
            }
            // (Compared in PostgreSQL once the row has ended.)
            if (id > 0 && road != SKIP && road != ROW_END) {
                EXPECT_TRUE(same_prefix(id, false, r.data));
            }
        }
        EXPECT_EQ(ids, kCursorIds);
        QZsqInit(&sqlca);
        EXPECT_EQ(QZcsRetrieve("ls", 0, 0), 0);
        EXPECT_EQ(sqlca.sqlcode, 100);
        QZsqInit(&sqlca);
        QZcsClose("ls", 0, 0);
    }
}

// ---- handlers that disconnect ----------------------------------------------

// What a program's routine does inside a long value's read: `steps` GET DATA
// calls of 10 bytes (into an integer variable when `into_integer`, which is
// refused), the disconnect after `disconnect_after` of them (-1: from the
// error handler instead, at its first call), then GET DATA again.
struct Leaver {
    int disconnect_after;
    bool into_integer;
    // What happened.
    int handler_calls = 0;
    std::vector<i4> handler_errors{};
    i4 last_len = -1, last_end = -1;
};
Leaver* g_leaver = nullptr;

void disconnect_now() {
    QZsqInit(&sqlca);
    QZsqDisconnect();
}

i4 leaving_error_handler(i4* number) {
    g_leaver->handler_errors.push_back(*number);
    if (g_leaver->handler_calls++ == 0 && g_leaver->disconnect_after < 0) disconnect_now();
    return 0;
}

i4 leaving_read_handler(void* arg) {
    auto* l = static_cast<Leaver*>(arg);
    for (int i = 0; i < 3; ++i) {
        if (i == l->disconnect_after) disconnect_now();
        char buf[10];
        i4 n = 0;
        l->last_len = l->last_end = -1;
        if (l->into_integer)
            QZLQlgd_LoGetData(1, DB_INT_TYPE, 4, &n, 0, &l->last_len, &l->last_end);
        else
            QZLQlgd_LoGetData(1, DB_BYTE_TYPE, 10, buf, 0, &l->last_len, &l->last_end);
    }
    return 0;
}

// A handler that disconnects while a long value is read (a read handler's
// routine, or the error handler called for an error of the read, in a
// select, a singleton select and a cursor): the session is ended, nothing
// touches it after it is freed (the sanitizer build checks), the read ends
// with the error that says why, GET DATA after it is refused as outside a
// read, and the program goes on without a session.
TEST_F(LobStandin, HandlersThatDisconnectEndTheReadWithAClearError) {
    enum Road { SELECT, CURSOR, VALUE };
    struct Case {
        const char* name;
        Road road;
        Leaver leaver;
    };
    const Case cases[] = {
        {"read handler before its first GET DATA", SELECT, Leaver{0, false}},
        {"read handler after a GET DATA", SELECT, Leaver{1, false}},
        {"error handler of a refused GET DATA", SELECT, Leaver{-1, true}},
        {"read handler of a cursor's column", CURSOR, Leaver{1, false}},
        {"error handler of a NULL read without an indicator", VALUE, Leaver{-1, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QZLQthThread()->thr_cursession == &QZLQthThread()->thr_default) {
            QZsqInit(&sqlca);
            QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr);
            ASSERT_EQ(sqlca.sqlcode, 0);
            ASSERT_EQ(exec("create temp table lob_t (id int, t text, b bytea)"), 0);
            ASSERT_EQ(exec("insert into lob_t values (5, repeat('x', 100), null), (-1, null, null)"), 0);
        }
        Leaver l = c.leaver;
        g_leaver = &l;
        QZglbcb->error_handler = leaving_error_handler;
        LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
        i2 ind = 5;
        // QUEL statements: no SQLCA, so the error handler runs.
        auto quel = [ses] {
            ses->ses_lang = LQ_QUEL;
            ses->ses_sqlca = nullptr;
        };
        if (c.road == SELECT) {
            QZsqInit(&sqlca);
            QZsqMods(1);
            quel();
            QZwritio(0, nullptr, 1, 32, 0, "select t from lob_t where id = 5");
            QZretinit(nullptr, 0);
            if (QZnextget() != 0) QZLQldh_LoDataHandler(1, &ind, leaving_read_handler, &l);
            QZsqFlush(nullptr, 0);
        } else if (c.road == VALUE) {
            QZsqInit(&sqlca);
            QZsqMods(1);
            quel();
            QZwritio(0, nullptr, 1, 32, 0, "select t from lob_t where id = -1");
            QZretinit(nullptr, 0);
            char host[20];
            if (QZnextget() != 0) QZgetdomio(nullptr, 1, DB_CHR_TYPE, 19, host);
            QZsqFlush(nullptr, 0);
        } else {
            QZsqInit(&sqlca);
            QZcsOpen("lv", 0, 0);
            QZwritio(0, nullptr, 1, 32, 0, "select t from lob_t where id = 5");
            QZcsQuery("lv", 0, 0);
            ASSERT_EQ(sqlca.sqlcode, 0);
            QZsqInit(&sqlca);
            quel();
            if (QZcsRetrieve("lv", 0, 0) != 0) {
                QZLQldh_LoDataHandler(1, &ind, leaving_read_handler, &l);
                QZcsERetrieve();
            }
        }
        QZglbcb->error_handler = nullptr;
        g_leaver = nullptr;
        LQ_THREAD_BLOCK* thr = QZLQthThread();
        EXPECT_EQ(thr->thr_cursession, &thr->thr_default) << "the session ended";
        EXPECT_NE(std::find(l.handler_errors.begin(), l.handler_errors.end(),
                            static_cast<i4>(E_LQ00EF_SESSION_ENDED_IN_ROUTINE)),
                  l.handler_errors.end())
            << "the read ended with its reason";
        if (c.road != VALUE) {
            EXPECT_EQ(l.last_end, 1) << "GET DATA after the disconnect finds no read";
            EXPECT_EQ(l.last_len, 0);
        }
    }
    // TearDown's disconnect finds no session.
    QZsqInit(&sqlca);
    QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlca.sqlcode, 0);
}

// ---- the three roads of reading a column ----------------------------------

// One row of a column read into a host variable on one road.
struct Got {
    i4 sqlcode = 0;
    i4 local = 0;
    std::string state;   // the program's SQLSTATE variable
    bool warned = false; // sqlwarn1
    i2 ind = 0;
    std::string bytes;   // the host variable afterwards
};

struct HostVar {
    i4 type;
    i4 length;
    bool ind;
};

constexpr size_t kHostRoom = 64;
char g_state[6];

// A statement's start as a program with an SQLSTATE variable makes it.
void start() {
    QZsqInit(&sqlca);
    QZsqGdInit(32, g_state);
}

void take_outcome(Got* g) {
    g->sqlcode = sqlca.sqlcode;
    g->local = sqlca.sqlerrd[0];
    g->warned = sqlca.sqlwarn.sqlwarn1 == 'W';
    g->state.assign(g_state, 5);
}

// Reads the current row's column with `getio` into a fresh host variable.
Got read_row(const HostVar& h, const std::function<void(i2*, void*)>& getio) {
    std::vector<char> host(kHostRoom, '\x5a');
    Got g;
    g.ind = 9;
    getio(h.ind ? &g.ind : nullptr, host.data());
    g.bytes.assign(host.data(), host.size());
    return g;
}

// The select loop over every row: the rows it handed out, and the
// statement's outcome in `end`.
std::vector<Got> loop_road(const std::string& col, const HostVar& h, Got* end) {
    std::vector<Got> rows;
    start();
    QZwritio(0, nullptr, 1, 32, 0, ("select " + col + " from roads_t order by id").c_str());
    QZretinit(nullptr, 0);
    while (QZnextget() != 0)
        rows.push_back(read_row(h, [&](i2* ind, void* a) { QZgetdomio(ind, 1, h.type, h.length, a); }));
    QZsqFlush(nullptr, 0);
    take_outcome(end);
    return rows;
}

// One singleton select per row.
std::vector<Got> row_road(const std::string& col, const HostVar& h, i4 count,
                          const std::string& table = "roads_t") {
    std::vector<Got> rows;
    for (i4 id = 1; id <= count; ++id) {
        start();
        QZsqMods(1);
        QZwritio(0, nullptr, 1, 32, 0, ("select " + col + " from " + table + " where id = " + std::to_string(id)).c_str());
        QZretinit(nullptr, 0);
        Got g;
        if (QZnextget() != 0)
            g = read_row(h, [&](i2* ind, void* a) { QZgetdomio(ind, 1, h.type, h.length, a); });
        QZsqFlush(nullptr, 0);
        take_outcome(&g);
        rows.push_back(g);
    }
    return rows;
}

// A cursor fetching one row at a time.
std::vector<Got> cursor_road(const std::string& col, const HostVar& h, i4 count,
                             const std::string& table = "roads_t") {
    std::vector<Got> rows;
    start();
    QZcsOpen("roads", 0, 0);
    QZwritio(0, nullptr, 1, 32, 0, ("select " + col + " from " + table + " order by id").c_str());
    QZcsQuery("roads", 0, 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    for (i4 i = 0; i < count; ++i) {
        start();
        Got g;
        if (QZcsRetrieve("roads", 0, 0) != 0) {
            g = read_row(h, [&](i2* ind, void* a) { QZcsGetio(ind, 1, h.type, h.length, a); });
            QZcsERetrieve();
        }
        take_outcome(&g);
        rows.push_back(g);
    }
    start();
    QZcsClose("roads", 0, 0);
    return rows;
}

// A row's outcome; the bytes only when the read succeeded (a failed
// conversion may leave a variable partly written).
std::string show(const Got& g) {
    std::string s = std::to_string(g.sqlcode) + " " + std::to_string(g.local) + " " + g.state + " ind " +
                    std::to_string(g.ind) + (g.warned ? " W" : "");
    return g.sqlcode < 0 ? s : s + " [" + g.bytes + "]";
}

// A long column read on three roads: one select loop over all rows, one
// singleton select per row, and a cursor. Row by row they store the same
// bytes and report the same errors; the select loop stops at the first
// row whose read fails (an overflow warning goes on), with that row's
// error as the statement's. A long value into a number or date variable
// is refused on every road as a pair that cannot be converted, nothing
// stored; a national variable (with room for the text) takes its
// characters on every road.
TEST_F(LobStandin, ThreeRoadsAgreeOnLongColumnsIntoEveryKindOfVariable) {
    ASSERT_EQ(exec("create temp table roads_t (id int, t text, b bytea, s smallint)"), 0);
    ASSERT_EQ(exec("insert into roads_t values (1, 'hello', '\\x68656c6c6f', 300), (2, null, null, null), "
                   "(3, 'hello, world', '\\x00ff00ff00ff00ff00ff', 5)"),
              0);
    constexpr i4 kCount = 3;
    struct Case {
        std::string col;
        HostVar host;
        bool refused;   // every value is refused
    };
    const Case cases[] = {
        {"t", {32, 20, true}, false},
        {"t", {20, 8, true}, false},
        {"t", {21, 12, true}, false},
        {"t", {31, 8, true}, true},
        {"t", {30, 4, true}, true},
        {"t", {10, 5 * 256 + 2, true}, true},
        {"t", {3, 12, true}, true},
        {"t", {26, 48, true}, false},
        {"t", {27, 2 + 4 * 12, true}, false},
        {"b", {23, 8, true}, false},
        {"b", {32, 20, true}, false},
        {"b", {31, 8, true}, true},
        {"b", {10, 5 * 256 + 2, true}, true},
        {"s", {30, 1, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.col + " into " + std::to_string(c.host.type) + "/" + std::to_string(c.host.length));
        const std::vector<Got> rows = row_road(c.col, c.host, kCount);
        ASSERT_EQ(rows.size(), static_cast<size_t>(kCount));
        const std::vector<Got> fetched = cursor_road(c.col, c.host, kCount);
        ASSERT_EQ(fetched.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(show(fetched[i]), show(rows[i])) << "row " << i + 1;
        if (c.refused) {
            for (const Got& g : rows) {
                EXPECT_EQ(g.sqlcode, -GE_CONVERSION);
                EXPECT_EQ(g.local, static_cast<i4>(E_LQ000A_CVT_COLUMN));
                EXPECT_EQ(g.state, "22005");
                EXPECT_EQ(g.bytes, std::string(kHostRoom, '\x5a')) << "nothing stored";
            }
        }
        Got end;
        const std::vector<Got> looped = loop_road(c.col, c.host, &end);
        size_t stop = 0;
        while (stop < rows.size() && (rows[stop].sqlcode >= 0 || rows[stop].sqlcode == -GE_OVERFLOW)) ++stop;
        const size_t handed = stop < rows.size() ? stop + 1 : rows.size();
        ASSERT_EQ(looped.size(), handed);
        for (size_t i = 0; i < handed; ++i) {
            EXPECT_EQ(looped[i].bytes, rows[i].bytes) << "row " << i + 1;
            EXPECT_EQ(looped[i].ind, rows[i].ind) << "row " << i + 1;
        }
        // (Its SQLSTATE is the statement's first exception state, which
        // may be an earlier row's overflow.)
        if (stop < rows.size()) {
            EXPECT_EQ(end.sqlcode, rows[stop].sqlcode);
            EXPECT_EQ(end.local, rows[stop].local);
        }
    }
    QZsqGdInit(0, nullptr);
}

// ---- a UTF-8 installation ---------------------------------------------------

// The same statements in a UTF-8 installation: the character set is
// chosen by the runtime's first call in the process, so the test skips when
// an earlier test of this process started it in another one.
class LobStandinUtf8 : public LobStandin {
protected:
    void SetUp() override {
        ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
        setenv("QZ_CHARSET", "UTF8", 1);
        QZLQthThread();
        if (CM_isUTF8 == 0) GTEST_SKIP() << "the runtime was started in another character set";
        LobStandin::SetUp();
    }
    void TearDown() override {
        if (CM_isUTF8 != 0) LobStandin::TearDown();
        unsetenv("QZ_CHARSET");
    }
};

// A text column (which arrives as long varchar) and the same text cast to
// varchar (which the row reader converts) store the same whole characters
// in character and national variables of every kind, through a singleton
// select and a cursor, and report a cut the same way: PostgreSQL's text
// 'a', U+1F600, 'b' into an nchar of 8 bytes gives 'a' with the warning,
// not half of the pair, and the indicator the 16 bytes the whole text's
// wide characters take.
TEST_F(LobStandinUtf8, LongTextAndVarcharAreCutAlikeAtWholeCharacters) {
    ASSERT_EQ(exec("create temp table utf_t (id int, t text)"), 0);
    ASSERT_EQ(exec("insert into utf_t values (1, 'a' || chr(128512) || 'b'), (2, 'a' || chr(233) || 'b'), "
                   "(3, 'aa' || chr(128512) || 'c'), (4, chr(8364) || chr(8364))"),
              0);
    constexpr i4 kCount = 4;
    const HostVar vars[] = {{26, 8, true}, {27, 10, true}, {20, 2, true}, {32, 2, true}, {21, 4, true},
                            {26, 16, true}, {27, 2 + 4 * 8, true}, {20, 5, true}, {32, 6, true}};
    bool cut = false;
    for (const HostVar& h : vars) {
        SCOPED_TRACE(std::to_string(h.type) + "/" + std::to_string(h.length));
        const std::vector<Got> text = row_road("t", h, kCount, "utf_t");
        const std::vector<Got> varchar = row_road("cast(t as varchar(20))", h, kCount, "utf_t");
        const std::vector<Got> fetched = cursor_road("t", h, kCount, "utf_t");
        ASSERT_EQ(text.size(), static_cast<size_t>(kCount));
        for (size_t i = 0; i < text.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i + 1));
            EXPECT_EQ(text[i].sqlcode, 0);
            EXPECT_EQ(show(text[i]), show(varchar[i]));
            EXPECT_EQ(show(fetched[i]), show(text[i]));
            EXPECT_EQ(text[i].warned, varchar[i].warned);
            cut = cut || text[i].warned;
        }
    }
    EXPECT_TRUE(cut) << "some values were cut";
    // The case first reported: 'a' alone, as a wide character, and a NUL.
    const std::vector<Got> grin = row_road("t", {26, 8, true}, 1, "utf_t");
    ASSERT_EQ(grin.size(), 1u);
    EXPECT_TRUE(grin[0].warned);
    EXPECT_EQ(grin[0].ind, 16);   // four units in 4-byte wide characters
    EXPECT_EQ(grin[0].bytes.substr(0, 8), std::string("a\0\0\0\0\0\0\0", 8));
}

}  // namespace
