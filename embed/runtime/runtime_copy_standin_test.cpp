// COPY end to end against the stand-in database server: ORDERS and LINEITEM
// copied into files in binary and text forms (the files read back outside
// the client, by testdata/copy_check.py, hold PostgreSQL's rows), the same
// files copied into empty tables that equal the originals both ways, and
// the driver's scenarios: an empty table, the error limit, the continue bit
// with a row log, a copy into a file broken off by the client, a missing
// data file, a server interrupt, fewer rows added and a server that names a
// file the statement did not.
//
// Every table this test makes lives inside the session's transaction, which
// is rolled back at the end. Runs only under the CTest fixture "standin".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/qzcopydrv.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/sql_statements.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

const std::string kOrdersText =
    "o_orderkey = c(0) delim tab, o_custkey = c(0) delim tab, o_orderstatus = c(0) delim tab,"
    " o_totalprice = c(0) delim tab, o_orderdate = c(0) delim tab, o_orderpriority = c(0) delim tab,"
    " o_clerk = c(0) delim tab, o_shippriority = c(0) delim tab, o_comment = varchar(0) delim nl";
const std::string kLineitemText =
    "l_orderkey = c(0) delim tab, l_partkey = c(0) delim tab, l_suppkey = c(0) delim tab,"
    " l_linenumber = c(0) delim tab, l_quantity = c(0) delim tab, l_extendedprice = c(0) delim tab,"
    " l_discount = c(0) delim tab, l_tax = c(0) delim tab, l_returnflag = c(0) delim tab,"
    " l_linestatus = c(0) delim tab, l_shipdate = c(0) delim tab, l_commitdate = c(0) delim tab,"
    " l_receiptdate = c(0) delim tab, l_shipinstruct = c(0) delim tab, l_shipmode = c(0) delim tab,"
    " l_comment = varchar(0) delim nl";

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The rows a server had sent of the copy whose statement holds `text` when
// the client's attention ended it, from the server's log: its line for the
// statement names the connection, whose later line says so. -1: no such
// lines.
long long rows_before_attention(const std::string& log, const std::string& text) {
    const size_t at = log.rfind(text);
    if (at == std::string::npos) return -1;
    const size_t line = log.rfind('\n', at) + 1;
    const size_t hash = log.find(" #", line);
    if (hash == std::string::npos || hash > at) return -1;
    const std::string said = log.substr(hash, log.find(' ', hash + 2) - hash + 1) +
                             "copy into a file ended by the client after ";
    const size_t ended = log.find(said, at);
    return ended == std::string::npos ? -1 : std::atoll(log.c_str() + ended + said.size());
}

class CopyStandin : public ::testing::Test {
protected:
    std::unique_ptr<Instance> db, ns;
    std::string dir;
    std::string tag;   // table names of this process

    void SetUp() override {
        if (!load_env()) GTEST_SKIP() << "stand-in servers not set up (CTest fixture standin)";
        char tmpl[] = "/tmp/qz-copy-XXXXXX";
        dir = mkdtemp(tmpl);
        tag = "qzcp" + std::to_string(getpid()) + "_";
    }
    void TearDown() override {
        disconnect();
        alarm(0);
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            (void)!std::system(cmd.c_str());
        }
        setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
    }

    bool connected = false;

    // Connects to the shared servers, or to a database server of the test's
    // own with fault switches.
    void connect(const std::vector<std::string>& faults = {}) {
        alarm(240);
        if (!faults.empty()) {
            db = std::make_unique<Instance>("db", faults);
            ASSERT_FALSE(db->port.empty());
            ns = std::make_unique<Instance>("ns", std::vector<std::string>{}, db->port);
            ASSERT_FALSE(ns->port.empty());
            setenv("QZ_GCN_PORT", ns->port.c_str(), 1);
        }
        QZsqInit(&sqlca);
        QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(sqlca.sqlcode, 0) << sqlerr();
        connected = true;
    }

    // Rolls back what the test made and leaves the server.
    void disconnect() {
        if (!connected) return;
        exec("rollback");
        QZsqInit(&sqlca);
        QZsqDisconnect();
        connected = false;
    }

    i4 exec(const std::string& sql) { return sqltest::exec(sql); }

    // The server's message for the last statement.
    static std::string sqlerr() { return sqltest::sqlerr(); }

    // The local error number the statement ended with (0 none).
    static i4 local() { return sqlca.sqlcode < 0 ? sqlca.sqlerrd[0] : 0; }

    i8 count(const std::string& sql) { return sqltest::count(sql); }

    std::string table(const std::string& name) { return tag + name; }

    // An empty table shaped as `like`, inside the transaction.
    void make_table(const std::string& name, const std::string& like) {
        ASSERT_EQ(exec("create table " + table(name) + " (like " + like + ")"), 0);
    }

    // Rows of a that b lacks, and the other way round (0 and 0: equal).
    std::pair<i8, i8> except(const std::string& a, const std::string& b) {
        const std::string q = "select count(*)::int8 from (select * from %1 except all select * from %2) d";
        auto run = [&](const std::string& x, const std::string& y) {
            std::string s = q;
            s.replace(s.find("%1"), 2, x);
            s.replace(s.find("%2"), 2, y);
            return count(s);
        };
        return {run(a, b), run(b, a)};
    }

    int check_file(const std::string& tbl, const std::string& path, const char* form) {
        const std::string cmd = "/usr/bin/python3 '" + source_dir() + "/embed/runtime/testdata/copy_check.py' '" +
                                std::getenv("QZ_STANDIN_ENV") + "' " + tbl + " '" + path + "' " + form;
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    std::string path(const std::string& name) { return dir + "/" + name; }
};

struct Form {
    const char* name;
    const char* table;
    const std::string* fields;   // null: binary
    const char* check;           // the file's form for copy_check.py
};

// ORDERS and LINEITEM into files and back, binary and text.
TEST_F(CopyStandin, TablesIntoFilesAndBackEqualPostgresql) {
    connect();
    const Form forms[] = {{"binary", "orders", nullptr, "binary"},
                          {"text", "orders", &kOrdersText, "text:ccccccccv"},
                          {"binary", "lineitem", nullptr, "binary"},
                          {"text", "lineitem", &kLineitemText, "text:cccccccccccccccv"}};
    for (const Form& f : forms) {
        SCOPED_TRACE(std::string(f.table) + " " + f.name);
        const std::string file = path(std::string(f.table) + "." + f.name);
        const std::string fields = f.fields != nullptr ? *f.fields : "";
        const i8 rows = count(std::string("select count(*)::int8 from ") + f.table);
        ASSERT_GT(rows, 0);
        ASSERT_EQ(exec(std::string("copy ") + f.table + " (" + fields + ") into '" + file + "'"), 0) << sqlerr();
        EXPECT_EQ(sqlca.sqlerrd[2], rows);
        EXPECT_EQ(check_file(f.table, file, f.check), 0);

        const std::string copy = std::string(f.table) + "_" + f.name;
        make_table(copy, f.table);
        ASSERT_EQ(exec("copy " + table(copy) + " (" + fields + ") from '" + file + "'"), 0) << sqlerr();
        EXPECT_EQ(sqlca.sqlerrd[2], rows);
        EXPECT_EQ(except(f.table, table(copy)), (std::pair<i8, i8>{0, 0}));
    }
}

// Text and bytea columns (long varchar and long byte) into files and back,
// binary and text, compared by md5 inside PostgreSQL: empty, one byte,
// values of many segments, and NULL.
TEST_F(CopyStandin, LargeObjectsBothWaysEqualByMd5) {
    connect();
    ASSERT_EQ(exec("create table " + table("lob") + " (k integer not null, t text, b bytea)"), 0);
    ASSERT_EQ(exec("insert into " + table("lob") +
                   " values (1, '', '\\x'), (2, 'a', '\\x00'), (3, repeat('xyz', 7001),"
                   " decode(repeat('00ff', 9000), 'hex')), (4, null, null)"),
              0);
    const std::string text_fields =
        "k = c(0) delim tab, t = long varchar(0) delim tab null 'NULL', b = long byte(0) delim nl null 'NULL'";
    for (const char* form : {"binary", "text"}) {
        SCOPED_TRACE(form);
        const bool binary = std::strcmp(form, "binary") == 0;
        const std::string fields = binary ? "" : text_fields;
        const std::string file = path(std::string("lob.") + form), copy = table(std::string("lob_") + form);
        ASSERT_EQ(exec("copy " + table("lob") + " (" + fields + ") into '" + file + "'"), 0) << sqlerr();
        EXPECT_EQ(sqlca.sqlerrd[2], 4);
        ASSERT_EQ(exec("create table " + copy + " (like " + table("lob") + ")"), 0);
        ASSERT_EQ(exec("copy " + copy + " (" + fields + ") from '" + file + "'"), 0) << sqlerr();
        EXPECT_EQ(sqlca.sqlerrd[2], 4);
        EXPECT_EQ(count("select count(*)::int8 from " + table("lob") + " x join " + copy +
                        " y on x.k = y.k where md5(x.t) is not distinct from md5(y.t)"
                        " and md5(x.b) is not distinct from md5(y.b)"
                        " and (x.t is null) = (y.t is null) and (x.b is null) = (y.b is null)"),
                  4);
    }
}

// A long nvarchar column (text of the domain the stand-in carries as long
// nvarchar): characters beyond the BMP, a value of several segments, one
// whose surrogate pair falls on a segment's end, empty and NULL values. A
// text file holds them in UTF-8, a binary one in units; both copied back
// into empty tables give the original.
TEST_F(CopyStandin, LongNvarcharBothWays) {
    connect();
    ASSERT_EQ(exec("create domain long_nvarchar as text"), 0) << sqlerr();
    ASSERT_EQ(exec("create table " + table("nv") + " (k integer not null, t long_nvarchar)"), 0);
    ASSERT_EQ(exec("insert into " + table("nv") +
                   " values (1, 'h' || chr(233) || 'llo' || chr(128512)), (2, ''), (3, null),"
                   " (4, repeat(chr(233), 5000) || chr(128512)), (5, repeat('a', 4095) || chr(128512) || 'b')"),
              0);
    std::string e4096, e904;
    for (int i = 0; i < 4096; ++i) e4096 += "\xc3\xa9";
    for (int i = 0; i < 904; ++i) e904 += "\xc3\xa9";
    auto key = [](int k) { return std::string(10, ' ') + std::to_string(k) + "\t"; };   // an integer as c
    const std::string want_text = key(1) + "10 h\xc3\xa9llo\xf0\x9f\x98\x80" "0 \n" + key(2) + "0 \n" + key(3) +
                                  "4 NULL0 \n" + key(4) + "8192 " + e4096 + "1812 " + e904 +
                                  "\xf0\x9f\x98\x80" "0 \n" + key(5) + "4095 " + std::string(4095, 'a') +
                                  "5 \xf0\x9f\x98\x80" "b0 \n";
    const std::string text_fields = "k = c(0) delim tab, t = long nvarchar(0) delim nl null 'NULL'";
    for (const char* form : {"binary", "text"}) {
        SCOPED_TRACE(form);
        const bool binary = std::strcmp(form, "binary") == 0;
        const std::string fields = binary ? "" : text_fields;
        const std::string file = path(std::string("nv.") + form), copy = table(std::string("nv_") + form);
        ASSERT_EQ(exec("copy " + table("nv") + " (" + fields + ") into '" + file + "'"), 0) << sqlerr();
        EXPECT_EQ(sqlca.sqlerrd[2], 5);
        if (!binary) {
            std::ifstream in(file, std::ios::binary);
            const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            size_t at = 0;
            while (at < got.size() && at < want_text.size() && got[at] == want_text[at]) ++at;
            EXPECT_TRUE(got == want_text) << "the text file (" << got.size() << " bytes, " << want_text.size()
                                          << " expected) differs from byte " << at << ": "
                                          << testing::PrintToString(got.substr(at > 8 ? at - 8 : 0, 24));
        }
        ASSERT_EQ(exec("create table " + copy + " (like " + table("nv") + ")"), 0);
        ASSERT_EQ(exec("copy " + copy + " (" + fields + ") from '" + file + "'"), 0) << sqlerr();
        EXPECT_EQ(sqlca.sqlerrd[2], 5);
        EXPECT_EQ(except(table("nv"), copy), (std::pair<i8, i8>{0, 0}));
        EXPECT_EQ(count("select count(*)::int8 from " + copy + " where t is null"), 1);
    }
}

// The same, in a UTF-8 installation.
class CopyStandinUtf8 : public CopyStandin {
protected:
    void SetUp() override {
        if (!load_env()) GTEST_SKIP() << "stand-in servers not set up (CTest fixture standin)";
        setenv("QZ_CHARSET", "UTF8", 1);
        QZLQthThread();
        if (CM_isUTF8 == 0) GTEST_SKIP() << "the runtime was started in another character set";
        CopyStandin::SetUp();
    }
    void TearDown() override {
        CopyStandin::TearDown();
        unsetenv("QZ_CHARSET");
    }
};

// Generated tables of every column type the stand-in carries, copied into
// a file with a generated field list (every field form, delimiter and null
// text; csv and semicolon csv) and from the file with the same list into a
// table of the same shape: compared in PostgreSQL, the rows read back are
// rows of the original, and those missing are exactly the rows the copy
// into the file refused (a value cut by its field, one holding what its
// field cannot carry, one that would read back as the null text). Values
// hold delimiters, CR, LF, backslashes, blanks, quotes, the null text,
// multibyte text and the longest lengths.
TEST_F(CopyStandinUtf8, GeneratedTablesReadBackWhatIsWritten) {
    connect();
    std::mt19937 rng(115);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const std::string src = table("gen"), dst = table("gen_back");
    ASSERT_EQ(exec("create table " + src + " (k integer not null, v varchar(12), ch char(10),"
                   " w varchar(12) not null, s smallint, l bigint, f float8, n numeric(10,2), d date, t text,"
                   " b bytea)"),
              0)
        << sqlerr();
    // Pieces of values as SQL text, with their bytes.
    struct Piece {
        const char* sql;
        size_t bytes;
        bool control;
    };
    const Piece pieces[] = {{"'a'", 1, false},      {"'b'", 1, false},        {"chr(9)", 1, true},
                            {"chr(10)", 1, true},   {"chr(13)", 1, true},     {"'\\'", 1, false},
                            {"','", 1, false},      {"' '", 1, false},        {"'|'", 1, false},
                            {"'\"'", 1, false},     {"';'", 1, false},        {"chr(8364)", 3, false},
                            {"'NULL'", 4, false},   {"'\\N'", 2, false},      {"chr(13)||chr(10)", 2, true}};
    const char* nulls[] = {"", "NULL", "\\N", " ", "|", ","};
    // Delimiters of one to four bytes, or none (the field then ends at a
    // comma, tab or newline).
    const char* delims[] = {"tab", "nl", "comma", "'|'", "'\xc2\xa7'", "'\xe2\x82\xac'", "'\xf0\x9f\x98\x80'", ""};
    i8 total = 0, copied = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_GE(exec("delete from " + src), 0);
        exec("drop table if exists " + dst);
        const int mode = static_cast<int>(pick(4));   // 0, 1 mixed; 2 csv; 3 semicolon csv
        const std::string sep = mode == 2 ? "csv" : mode == 3 ? "ssv" : "";
        std::vector<std::string> fields;
        std::vector<std::string> compare = {"k"};
        std::string nullof[11];
        bool bare_c[11] = {};   // a c or char field: no control characters or trailing blanks
        auto null_clause = [&](int col, size_t room) {
            if (pick(3) == 0) return std::string();
            std::string nt = nulls[pick(std::size(nulls))];
            if (nt.size() > room) nt.clear();
            nullof[col] = nt;
            std::string quoted;
            for (char ch : nt) quoted += ch == '\'' ? "''" : std::string(1, ch);
            return " null '" + quoted + "'";
        };
        auto delim = [&](bool last) {
            if (!sep.empty()) return " delim " + sep;
            const std::string d = last ? "nl" : delims[pick(std::size(delims))];
            return d.empty() ? d : " delim " + d;
        };
        fields.push_back(pick(2) == 0 && sep.empty() ? "k = integer(4)" : "k = c(0)" + delim(false));
        const char* strcols[] = {"v", "ch", "w"};
        for (int i = 0; i < 3; ++i) {
            const char* types[] = {"c", "char", "varchar", "text", "varbyte"};
            const std::string type = types[pick(sep.empty() ? 5 : 4)];
            const size_t width = i == 1 ? 10 : 12;
            const size_t len = sep.empty() && pick(3) == 0 ? (pick(2) == 0 ? 5 : width) : 0;
            const bool fixed = len > 0;
            std::string f = std::string(strcols[i]) + " = " + type + "(" + std::to_string(len) + ")";
            if (!fixed || pick(2) == 0) f += delim(false);
            if (i != 2) f += null_clause(1 + i, fixed ? len : 1000);
            fields.push_back(f);
            bare_c[1 + i] = type == "c" || type == "char";
            compare.push_back(bare_c[1 + i] ? std::string("rtrim(") + strcols[i] + ")" : strcols[i]);
        }
        const bool binary = sep.empty() && pick(2) == 0;
        fields.push_back(std::string(binary ? "s = integer(2)" : "s = c(0)" + delim(false)) + null_clause(4, binary ? 2 : 100));
        fields.push_back(std::string(binary ? "l = integer(8)" : "l = char(0)" + delim(false)) + null_clause(5, binary ? 8 : 100));
        fields.push_back(std::string(binary ? "f = float(8)" : "f = c(0)" + delim(false)) + null_clause(6, binary ? 8 : 100));
        fields.push_back(std::string(binary ? "n = decimal(10,2)" : "n = varchar(0)" + delim(false)) + null_clause(7, binary ? 6 : 100));
        fields.push_back("d = varchar(0)" + delim(false) + null_clause(8, 100));
        // The large objects in their columns' order, last.
        fields.push_back("t = long varchar(0)" + delim(false) + null_clause(9, 1000));
        fields.push_back("b = long byte(0) delim nl" + null_clause(10, 1000));
        for (const char* c : {"s", "l", "f", "n", "d", "t", "b"}) compare.push_back(c);
        std::string list;
        for (const std::string& f : fields) list += (list.empty() ? "" : ", ") + f;
        SCOPED_TRACE(list);
        // Rows.
        auto text = [&](int col, size_t room, bool may_be_null) {
            if (may_be_null && pick(6) == 0) return std::string("null");
            const size_t k = pick(5);
            if (k == 0 && nullof[col].size() <= room) {
                std::string q;
                for (char ch : nullof[col]) q += ch == '\'' ? "''" : std::string(1, ch);
                return "'" + q + "'";
            }
            std::string sql = "''";
            size_t bytes = 0;
            const size_t n = k == 1 ? 0 : k == 2 ? 40 : pick(6);
            for (size_t i = 0; i < n; ++i) {
                // Plain letters half the time.
                const Piece& p = pieces[pick(2) == 0 ? pick(2) : pick(std::size(pieces))];
                if (bytes + p.bytes > room || (bare_c[col] && p.control)) continue;
                sql += "||" + std::string(p.sql);
                bytes += p.bytes;
            }
            if (bare_c[col]) sql = "rtrim(" + sql + ")";
            return sql;
        };
        std::string values;
        const int rows = 12;
        for (int r = 0; r < rows; ++r) {
            const char* shorts[] = {"0", "32", "8224", "-1", "null"};
            const char* longs[] = {"0", "538976288", "1280070990", "2314885530818453536", "-5", "null"};
            const char* floats[] = {"0", "1.5", "-2.25", "null"};
            const char* nums[] = {"0", "12.50", "-0.01", "99999999.99", "null"};
            const char* dates[] = {"'2024-02-29'", "'1999-12-31'", "null"};
            values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(static_cast<i4>(rng() % 100000)) +
                      ", " + text(1, 12, true) + ", " + text(2, 10, true) + ", " + text(3, 12, false) + ", " +
                      shorts[pick(std::size(shorts))] + ", " + longs[pick(std::size(longs))] + ", " +
                      floats[pick(std::size(floats))] + ", " + nums[pick(std::size(nums))] + ", " +
                      dates[pick(std::size(dates))] + ", " + text(9, 12, true) + ", convert_to(" +
                      text(10, 12, false) + ", 'UTF8'))";
        }
        ASSERT_EQ(exec("insert into " + src + " values " + values), 0) << sqlerr();
        total += rows;
        const std::string file = path("gen" + std::to_string(round));
        const i4 into = exec("copy " + src + " (" + list + ") into '" + file + "' with continue");
        const i8 written = into == 100 ? 0 : sqlca.sqlerrd[2];
        if (into != 0 && into != 100) {
            const i4 e = local();
            EXPECT_TRUE(e == static_cast<i4>(E_CO0004_NULL) || e == static_cast<i4>(E_CO0081_VALUE_CUT) ||
                        e == static_cast<i4>(E_CO0082_ENDS_FIELD) || e == static_cast<i4>(E_CO0083_READS_AS_NULL))
                << std::hex << e << " " << sqlerr();
        }
        copied += written;
        make_table("gen_back", src);
        const i4 from = exec("copy " + dst + " (" + list + ") from '" + file + "'");
        EXPECT_TRUE(from == 0 || (from == 100 && written == 0)) << sqlerr() << "\n" << slurp(file);
        EXPECT_EQ(count("select count(*)::int8 from " + dst), written);
        std::string cols;
        for (const std::string& c : compare) cols += (cols.empty() ? "" : ", ") + c;
        const std::string a = "(select " + cols + " from " + src + ") x", b = "(select " + cols + " from " + dst + ") y";
        EXPECT_EQ(except(a, b), (std::pair<i8, i8>{rows - written, 0})) << slurp(file);
    }
    // Rows were written and rows refused.
    EXPECT_GT(copied, total / 5);
    EXPECT_LT(copied, total);
}

// Ordinary text fields into a text column (a long varchar here) arrive
// as written: a value, an empty one, NULL by the null text, and one of
// several thousand bytes.
TEST_F(CopyStandin, OrdinaryTextFieldsIntoALargeObjectColumn) {
    connect();
    ASSERT_EQ(exec("create table " + table("lobtext") + " (k integer not null, t text)"), 0);
    const std::string big(7000, 'q');
    const std::string file = path("lobtext.txt");
    {
        std::ofstream out(file, std::ios::binary);
        out << "1\tabc\n2\t\n3\tNULL\n4\t" << big << "\n";
    }
    const std::string fields = "k = c(0) delim tab, t = c(0) delim nl null 'NULL'";
    ASSERT_EQ(exec("copy " + table("lobtext") + " (" + fields + ") from '" + file + "'"), 0) << sqlerr();
    EXPECT_EQ(sqlca.sqlerrd[2], 4);
    EXPECT_EQ(count("select count(*)::int8 from " + table("lobtext") +
                    " where (k = 1 and t = 'abc') or (k = 2 and t = '') or (k = 3 and t is null)"
                    " or (k = 4 and t = repeat('q', 7000))"),
              4);
}

// A table with no rows gives an empty file and no message.
TEST_F(CopyStandin, EmptyTableGivesAnEmptyFile) {
    connect();
    make_table("empty", "orders");
    const std::string file = path("empty.bin");
    // No row: sqlcode 100, not an error.
    ASSERT_EQ(exec("copy " + table("empty") + " () into '" + file + "'"), 100);
    EXPECT_EQ(sqlca.sqlerrd[2], 0);
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(slurp(file), "");
}

// Rows from a text file with one bad row (x is no integer), against the
// error limit and with the continue bit and a row log.
TEST_F(CopyStandin, BadRowsAgainstTheErrorLimitAndTheRowLog) {
    connect();
    ASSERT_EQ(exec("create table " + table("kv") + " (k integer not null, v varchar(10) not null)"), 0);
    const std::string data = path("kv.txt");
    {
        FILE* f = std::fopen(data.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("1\ta\nx\tb\n3\tc\n", f);
        std::fclose(f);
    }
    const std::string fields = " (k = c(0) delim tab, v = c(0) delim nl) from '" + data + "'";
    struct Case {
        const char* options;
        i8 added;            // rows in the table afterwards
        const char* logged;  // the row log's bytes; null: no log file left
    };
    const Case cases[] = {
        {" with error_count = 0", 0, nullptr},
        {" with error_count = 5", 2, nullptr},
        {" with continue, log = 'LOG'", 2, "x\tb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_GE(exec("delete from " + table("kv")), 0);
        std::string options = c.options;
        const std::string log = path("kv.log");
        if (const size_t at = options.find("LOG"); at != std::string::npos) options.replace(at, 3, log);
        exec("copy " + table("kv") + fields + options);
        EXPECT_EQ(local(), static_cast<i4>(E_CO0039_CONVERT));
        EXPECT_EQ(count("select count(*)::int8 from " + table("kv")), c.added);
        if (c.logged != nullptr) {
            EXPECT_EQ(slurp(log), c.logged);
        } else {
            EXPECT_FALSE(exists(log));
        }
        ::unlink(log.c_str());
    }
    // A log into which no row went is deleted.
    const std::string good = path("good.txt"), log = path("good.log");
    FILE* f = std::fopen(good.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("7\tseven\n", f);
    std::fclose(f);
    ASSERT_EQ(exec("copy " + table("kv") + " (k = c(0) delim tab, v = c(0) delim nl) from '" + good +
                   "' with continue, log = '" + log + "'"),
              0);
    EXPECT_FALSE(exists(log));
}

// A value that overflows its field's type into a file is a bad row (the
// arithmetic fault fails that row's conversion only); the others are
// written.
TEST_F(CopyStandin, OverflowingValueIsABadRowIntoAFile) {
    connect();
    ASSERT_EQ(exec("create table " + table("ov") + " (k integer not null)"), 0);
    ASSERT_GE(exec("insert into " + table("ov") + " values (1), (100000), (3)"), 0);
    const std::string file = path("ov.bin");
    exec("copy " + table("ov") + " (k = integer(2) delim nl) into '" + file + "' with error_count = 5");
    EXPECT_EQ(local(), static_cast<i4>(E_CO003A_CONVERT));
    EXPECT_EQ(slurp(file), std::string("\1\0\n\3\0\n", 6));
}

// A copy into a file that the client breaks off (its first row is bad, and
// the error limit is 0) ends at the server soon after the client's
// attention, with PostgreSQL's COPY cancelled rather than read to its end;
// the session goes on.
TEST_F(CopyStandin, AttentionEndsACopyIntoAFileSoon) {
    constexpr i8 kRows = 200000;
    connect();
    ASSERT_EQ(exec("create table " + table("big") + " (k integer not null, v varchar(100) not null)"), 0);
    ASSERT_EQ(exec("insert into " + table("big") + " select case when g = 1 then 100000 else g % 30000 end,"
                   " repeat('v', 100) from generate_series(1, " + std::to_string(kRows) + ") g"),
              0);
    const std::string statement = "copy " + table("big") + " (k = integer(2) delim tab, v = c(0) delim nl)";
    exec(statement + " into '" + path("big.txt") + "' with error_count = 0");
    EXPECT_EQ(local(), static_cast<i4>(E_CO003A_CONVERT));
    const long long sent = rows_before_attention(slurp(g_env["QZ_STANDIN_DIR"] + "/dbserver.log"), statement);
    EXPECT_GE(sent, 1);
    EXPECT_LT(sent, kRows / 2);
    EXPECT_EQ(count("select count(*)::int8 from " + table("big")), kRows);
}

// A missing data file: reported, the copy ended with its response, and the
// session goes on.
TEST_F(CopyStandin, MissingDataFileEndsTheCopy) {
    connect();
    make_table("missing", "orders");
    exec("copy " + table("missing") + " () from '" + path("no-such-file") + "'");
    EXPECT_EQ(local(), static_cast<i4>(E_CO0005_OPEN_FROM));
    EXPECT_EQ(count("select count(*)::int8 from " + table("missing")), 0);
    // Into a file that cannot be made: the copy is broken off, and the
    // session goes on.
    exec("copy orders () into '" + path("no-such-dir/orders.bin") + "'");
    EXPECT_EQ(local(), static_cast<i4>(E_CO0006_OPEN_INTO));
    EXPECT_GT(count("select count(*)::int8 from orders"), 0);
}

// The server interrupts a copy from a file: status 32 lets it go on,
// another status ends it with nothing added. The interrupt comes in one
// write with the map, so the client's first poll meets it however fast the
// client sends.
TEST_F(CopyStandin, ServerInterruptContinuesOrEnds) {
    struct Case {
        const char* fault;
        bool all;
    };
    for (const Case& c : {Case{"copy-interrupt=0", true}, Case{"copy-interrupt=0,2", false}}) {
        SCOPED_TRACE(c.fault);
        connect({c.fault});
        const std::string file = path("orders.txt");
        ASSERT_EQ(exec("copy orders (" + kOrdersText + ") into '" + file + "'"), 0);
        make_table("int", "orders");
        exec("copy " + table("int") + " (" + kOrdersText + ") from '" + file + "'");
        const i8 rows = count("select count(*)::int8 from orders");
        EXPECT_EQ(count("select count(*)::int8 from " + table("int")), c.all ? rows : 0);
        EXPECT_NE(slurp_until(db->log, "recv GCA_IACK").find("recv GCA_IACK"), std::string::npos);
        disconnect();
    }
}

// The server adds fewer rows than were sent: reported with the difference.
TEST_F(CopyStandin, FewerRowsAddedAreReported) {
    connect({"copy-fewer=3"});
    const std::string file = path("orders.bin");
    ASSERT_EQ(exec("copy orders () into '" + file + "'"), 0);
    make_table("fewer", "orders");
    exec("copy " + table("fewer") + " () from '" + file + "'");
    EXPECT_EQ(local(), static_cast<i4>(E_CO003F_FEWER));
    const i8 rows = count("select count(*)::int8 from orders");
    EXPECT_EQ(count("select count(*)::int8 from " + table("fewer")), rows - 3);
}

// A server that names a data or log file the statement did not name is
// refused, and the file it named stays as it was.
TEST_F(CopyStandin, FileNotNamedByTheStatementIsRefused) {
    struct Case {
        const char* fault;
        const char* statement;
    };
    const Case cases[] = {
        {"copy-file=", "copy orders () into 'DIR/asked.bin'"},
        {"copy-log=", "copy orders (o_orderkey = c(0) delim nl) into 'DIR/asked.txt' with log = 'DIR/asked.log'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string planted = path("planted");
        FILE* f = std::fopen(planted.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("keep me\n", f);
        std::fclose(f);
        connect({std::string(c.fault) + planted});
        std::string stmt = c.statement;
        for (size_t at; (at = stmt.find("DIR")) != std::string::npos;) stmt.replace(at, 3, dir);
        exec(stmt);
        EXPECT_EQ(local(), static_cast<i4>(E_CO0072_NOT_NAMED));
        EXPECT_EQ(slurp(planted), "keep me\n");
        EXPECT_FALSE(exists(dir + "/asked.bin"));
        EXPECT_GT(count("select count(*)::int8 from orders"), 0);   // the session goes on
        disconnect();
    }
}

// A column the statement leaves out that comes before a large-object
// column the file fills: the file's end after the last row is the copy's
// normal end, and the left-out column's value of a row that never came
// does not go to the server.
TEST_F(CopyStandin, LeftOutColumnBeforeALargeObjectEndsWithTheFile) {
    connect();
    ASSERT_EQ(exec("create table " + table("lead") + " (k integer, t text)"), 0);
    const std::string file = path("lead.txt");
    {
        std::ofstream out(file, std::ios::binary);
        out << "abc\ndef\n";
    }
    ASSERT_EQ(exec("copy " + table("lead") + " (t = c(0) delim nl) from '" + file + "'"), 0)
        << std::string(sqlca.sqlerrmc, static_cast<size_t>(sqlca.sqlerrml));
    EXPECT_EQ(sqlca.sqlerrd[2], 2);
    EXPECT_EQ(count("select count(*)::int8 from " + table("lead") + " where t in ('abc', 'def')"), 2);
}

}  // namespace
