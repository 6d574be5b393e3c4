// Cursors end to end: the entry points called in the order precompiled
// code calls them, against the stand-in servers over PostgreSQL cursors.
// Each test starts a database server (with its fault switches) and a name
// server of its own, so the server's log is the test's; rows are compared
// with PostgreSQL's own answer to the same statements.
//
// Runs only under the CTest fixture "standin" (QZ_STANDIN_ENV).
#include <gtest/gtest.h>

#include <unistd.h>

#include <barrier>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

const char* const SELECT_HEAD =
    "select l_orderkey, l_linenumber, l_comment, case when l_linenumber = 2 then null else "
    "rtrim(l_shipinstruct) end from lineitem where l_orderkey <= ";
// The same rows without a long column (PostgreSQL's text is one): a
// cursor over them may be given a pre-fetch stream.
const char* const STREAM_HEAD =
    "select l_orderkey, l_linenumber, l_comment, case when l_linenumber = 2 then null else "
    "rtrim(l_shipinstruct)::varchar(25) end from lineitem where l_orderkey <= ";
const char* const SELECT_TAIL = " order by l_orderkey, l_linenumber";
constexpr long long LAST_ORDER = 40;

std::string pg_select(long long key) {
    return std::string(SELECT_HEAD) + std::to_string(key) + SELECT_TAIL;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// PostgreSQL's rows for each statement (see tools/standin/tests/pg_rows.py).
std::vector<std::vector<std::string>> pg_answer(const std::vector<std::string>& statements) {
    std::string cmd = "/usr/bin/python3 " + quote(source_dir() + "/tools/standin/tests/pg_rows.py");
    for (const std::string& s : statements) {
        cmd += ' ';
        cmd += quote(s);
    }
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    std::vector<std::vector<std::string>> out(1);
    char line[4096];
    while (p && std::fgets(line, sizeof line, p.get())) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        if (l == "--")
            out.emplace_back();
        else
            out.back().push_back(l);
    }
    out.pop_back();
    return out;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The fetch messages in the server's log, in order, as "TYPE[ anchor A
// offset O] ROWS" from lines "recv TYPE cursor N [anchor A offset O] rows R".
std::vector<std::string> fetches(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("recv ");
        if (at == std::string::npos || line.find("_FETCH cursor ", at) == std::string::npos) continue;
        std::istringstream words(line.substr(at + 5));
        std::string type, word, number, text;
        words >> type >> word >> number;
        text = type;
        while (words >> word) {
            std::string value;
            words >> value;
            text += word == "rows" ? " " + value : " " + word + " " + value;
        }
        out.push_back(text);
    }
    return out;
}

// A fetched row of the selects open() sends, read column by column as
// precompiled code reads it.
struct Row {
    long long key = 0, line = 0;
    char comment[300] = {}, instruct[300] = {};
    i2 ind = 0;
};
void read_row(Row* r) {
    QZcsGetio(nullptr, 1, 30, 8, &r->key);
    QZcsGetio(nullptr, 1, 30, 8, &r->line);
    QZcsGetio(nullptr, 1, 32, sizeof r->comment, r->comment);
    QZcsGetio(&r->ind, 1, 32, sizeof r->instruct, r->instruct);
}

class CursorStandin : public ::testing::Test {
protected:
    std::unique_ptr<Instance> db, ns;
    SQLCA ca{};
    const char* head = SELECT_HEAD;   // of the selects open() sends

    void SetUp() override { ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)"; }

    void TearDown() override {
        if (db) {
            QZsqInit(&ca);
            QZsqDisconnect();
        }
    }

    void connect(const std::vector<std::string>& faults = {}) {
        alarm(120);
        db = std::make_unique<Instance>("db", faults);
        ASSERT_FALSE(db->port.empty());
        ns = std::make_unique<Instance>("ns", std::vector<std::string>{}, db->port);
        ASSERT_FALSE(ns->port.empty());
        setenv("QZ_GCN_PORT", ns->port.c_str(), 1);
        QZsqInit(&ca);
        QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(ca.sqlcode, 0) << std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
    }

    LQ_SESSION_BLOCK* session() { return QZLQthThread()->thr_cursession; }
    std::string log() { return slurp(db->log); }

    // readonly: the open carries the read-only clause.
    void open(const char* name, long long key, const char* keywords = nullptr, i4 id1 = 0, i4 id2 = 0,
              const std::string& tail = SELECT_TAIL, bool readonly = false) {
        QZsqInit(&ca);
        if (keywords)
            QZcsOpenScroll(name, id1, id2, keywords);
        else
            QZcsOpen(name, id1, id2);
        QZwritio(0, nullptr, 1, 32, 0, head);
        QZputdomio(nullptr, 1, 30, 8, &key);
        QZwritio(0, nullptr, 1, 32, 0, tail.c_str());
        if (readonly) {
            QZcsRdO(1, nullptr);
            QZcsRdO(3, nullptr);
        }
        QZcsQuery(name, id1, id2);
    }

    std::string message() const { return std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml)); }

    i4 exec(const std::string& text) {
        QZsqInit(&ca);
        QZwritio(0, nullptr, 1, 32, 0, text.c_str());
        QZsyncup(nullptr, 0);
        return ca.sqlcode;
    }

    // One row as "key|line|comment|instruct"; empty at the end of the
    // cursor (sqlcode 100) or on an error.
    std::string fetch(const char* name, i4 orientation = -1, i4 offset = -1, i4 id1 = 0, i4 id2 = 0) {
        QZsqInit(&ca);
        if (QZcsRetScroll(name, id1, id2, orientation, offset) == 0) return "";
        Row r;
        read_row(&r);
        QZcsERetrieve();
        return std::to_string(r.key) + "|" + std::to_string(r.line) + "|" + r.comment + "|" +
               (r.ind == -1 ? "NULL" : r.instruct);
    }

    std::vector<std::string> fetch_all(const char* name) {
        std::vector<std::string> rows;
        for (int i = 0; i < 1000; ++i) {
            std::string r = fetch(name);
            if (r.empty()) break;
            EXPECT_GE(ca.sqlcode, 0) << r;
            // Each fetch, from the server or from the stream, reports its one row.
            EXPECT_EQ(ca.sqlerrd[2], 1) << r;
            rows.push_back(r);
        }
        return rows;
    }

    void close(const char* name, i4 id1 = 0, i4 id2 = 0) {
        QZsqInit(&ca);
        QZcsClose(name, id1, id2);
    }
};

// Streams on and off: the rows are PostgreSQL's, and the fetch messages
// the server saw follow the sizing rules.
TEST_F(CursorStandin, FetchToTheEndWithAndWithoutStreams) {
    const std::vector<std::string> want = pg_answer({pg_select(LAST_ORDER)})[0];
    ASSERT_GT(want.size(), 20u);
    struct Case {
        const char* what;
        i4 prefetch;          // "prefetchrows": 0 default, 1 no stream
        bool no_mod4;         // the descriptor lacks result modifier 0x4
        i4 tiny;              // server message size (0: normal)
        bool long_column;     // the last column is text, a long varchar: no stream
    };
    const Case cases[] = {
        {"default size", 0, false, 0, false},
        {"prefetchrows 1", 1, false, 0, false},
        {"prefetchrows 5", 5, false, 0, false},
        {"prefetchrows clipped", 100000, false, 0, false},
        {"no result modifier 0x4", 0, true, 0, false},
        {"tiny messages", 3, false, 7, false},
        {"long column, default size", 0, false, 0, true},
        {"long column, prefetchrows 5", 5, false, 0, true},
        {"long column, tiny messages", 3, false, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> faults;
        if (c.no_mod4) faults.push_back("no-mod4");
        if (c.tiny) faults.push_back("msg-size=" + std::to_string(c.tiny));
        connect(faults);
        head = c.long_column ? SELECT_HEAD : STREAM_HEAD;
        session()->ses_prefetch = c.prefetch;
        open("c1", LAST_ORDER);
        ASSERT_EQ(ca.sqlcode, 0);
        const i4 d = session()->ses_cgc->cgc_send_size;
        const std::vector<std::string> got = fetch_all("c1");
        EXPECT_EQ(ca.sqlcode, 100);
        EXPECT_EQ(got, want);
        // rows per fetch: the sizing rule with the row length the cursor got
        const i4 r = reinterpret_cast<LQ_ROW_HEADER*>(QZcs_GetState(session(), "c1", 0, 0)->layout.rd_cols)->rh_tsize;
        i4 per = 1;
        if (!c.no_mod4 && c.prefetch != 1 && !c.long_column) {
            long long total = c.prefetch <= 0 ? d * ((d + 8191LL) / d)
                              : c.prefetch > 150000 / r ? d * ((d + 149999LL) / d)
                                                        : static_cast<long long>(r) * c.prefetch;
            per = static_cast<i4>(total / r);
        }
        EXPECT_EQ(session()->ses_fetchrows, per);
        const std::vector<std::string> f = fetches(log());
        ASSERT_FALSE(f.empty());
        const std::string kind = per > 1 ? "GCA1_FETCH " : "GCA_FETCH ";
        for (const std::string& m : f) EXPECT_EQ(m, kind + std::to_string(per));
        // every fetch brings `per` rows but the last, which ends the cursor
        EXPECT_EQ(f.size(), want.size() / static_cast<size_t>(per) + 1);
        close("c1");
        EXPECT_EQ(ca.sqlcode, 0);
        EXPECT_EQ(QZLQcikCursorIsKnown("c1", 0, 0), 0);
        QZsqInit(&ca);
        QZsqDisconnect();
        db.reset();
        ns.reset();
    }
}

// Scroll fetches as a table: what is sent (anchor, offset) and that each
// row is the one PostgreSQL's FETCH gives in the same direction.
TEST_F(CursorStandin, ScrollFetchesFollowPostgresql) {
    struct Case {
        i4 orientation, offset;
        const char* sent;      // as the server logs it
        const char* pg;        // the same move in PostgreSQL
    };
    const Case cases[] = {
        {LQ_FETCH_FIRST, 0, "GCA2_FETCH anchor 3 offset 1 1", "fetch first"},
        {LQ_FETCH_NEXT, 0, "GCA2_FETCH anchor 1 offset 1 1", "fetch next"},
        {LQ_FETCH_NEXT, 0, "GCA2_FETCH anchor 1 offset 1 1", "fetch next"},
        {LQ_FETCH_PRIOR, 0, "GCA2_FETCH anchor 2 offset -1 1", "fetch prior"},
        {LQ_FETCH_LAST, 0, "GCA2_FETCH anchor 3 offset -1 1", "fetch last"},
        {LQ_FETCH_RELATIVE, -3, "GCA2_FETCH anchor 2 offset -3 1", "fetch relative -3"},
        {LQ_FETCH_RELATIVE, 2, "GCA2_FETCH anchor 1 offset 2 1", "fetch relative 2"},
        {LQ_FETCH_ABSOLUTE, 5, "GCA2_FETCH anchor 3 offset 5 1", "fetch absolute 5"},
        {LQ_FETCH_RELATIVE, 0, "GCA2_FETCH anchor 1 offset 0 1", "fetch relative 0"},
        {LQ_FETCH_ABSOLUTE, 500, "GCA2_FETCH anchor 3 offset 500 1", "fetch absolute 500"},
        {LQ_FETCH_ABSOLUTE, -2, "GCA2_FETCH anchor 3 offset -2 1", "fetch absolute -2"},
    };
    std::vector<std::string> pg = {"declare p scroll cursor for " + pg_select(LAST_ORDER)};
    for (const Case& c : cases) pg.push_back(std::string(c.pg) + " from p");
    const auto want = pg_answer(pg);
    ASSERT_EQ(want.size(), std::size(cases) + 1);
    connect();
    open("s1", LAST_ORDER, "scroll");
    ASSERT_EQ(ca.sqlcode, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.pg);
        const std::string row = fetch("s1", c.orientation, c.offset);
        if (want[i + 1].empty()) {
            EXPECT_EQ(row, "");
            EXPECT_EQ(ca.sqlcode, 100);
        } else {
            EXPECT_EQ(row, want[i + 1][0]);
            EXPECT_EQ(ca.sqlcode, 0);
        }
        const std::vector<std::string> f = fetches(log());
        ASSERT_EQ(f.size(), i + 1);
        EXPECT_EQ(f.back(), c.sent);
    }
}

// The message a fetch takes at each protocol level of the peer.
TEST_F(CursorStandin, FetchMessagesByProtocolLevel) {
    struct Case {
        int protocol;
        i4 prefetch, orientation, offset;
        const char* sent;
    };
    const Case cases[] = {
        {61, 5, -1, -1, "GCA_FETCH 5"},          // count as text inside the id
        {66, 5, -1, -1, "GCA1_FETCH 5"},
        {66, 1, LQ_FETCH_RELATIVE, -3, "GCA_FETCH 1"},   // no scrolling before 67
        {67, 1, LQ_FETCH_RELATIVE, -3, "GCA2_FETCH anchor 2 offset -3 1"},
        {68, 1, LQ_FETCH_NEXT, 0, "GCA2_FETCH anchor 1 offset 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        connect({"protocol=" + std::to_string(c.protocol)});
        head = STREAM_HEAD;
        EXPECT_EQ(session()->ses_cgc->cgc_protocol, c.protocol);
        session()->ses_prefetch = c.prefetch;
        open("p1", LAST_ORDER, c.orientation >= 0 ? "scroll" : nullptr);
        ASSERT_EQ(ca.sqlcode, 0);
        if (c.orientation >= 0) fetch("p1");   // a row to move back from
        fetch("p1", c.orientation, c.offset);
        const std::vector<std::string> f = fetches(log());
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.back(), c.sent);
        QZsqInit(&ca);
        QZsqDisconnect();
        db.reset();
        ns.reset();
    }
}

// Positioned update and delete change exactly the current row; rollback
// frees the states and undoes both.
TEST_F(CursorStandin, PositionedUpdateAndDelete) {
    const auto before = pg_answer({pg_select(3)})[0];
    ASSERT_GE(before.size(), 4u);
    connect();
    session()->ses_prefetch = 1;    // the server's cursor stays on the row the program sees
    open("u1", 3, nullptr, 0, 0, std::string(SELECT_TAIL) + " for update");
    ASSERT_EQ(fetch("u1"), before[0]);
    ASSERT_EQ(fetch("u1"), before[1]);
    QZsqInit(&ca);
    QZwritio(0, nullptr, 1, 32, 0, "update lineitem set l_comment = 'changed'");
    QZcsERplace("u1", 0, 0);
    EXPECT_EQ(ca.sqlcode, 0);
    EXPECT_EQ(ca.sqlerrd[2], 1);
    ASSERT_EQ(fetch("u1"), before[2]);
    QZsqInit(&ca);
    QZcsDelete("lineitem  ", "u1", 0, 0);
    EXPECT_EQ(ca.sqlcode, 0);
    EXPECT_EQ(ca.sqlerrd[2], 1);
    close("u1");
    open("u2", 3);
    std::vector<std::string> expect = before;
    expect[1] = before[1].substr(0, before[1].find('|', before[1].find('|') + 1)) + "|changed|NULL";
    expect.erase(expect.begin() + 2);
    EXPECT_EQ(fetch_all("u2"), expect);
    EXPECT_EQ(QZLQcikCursorIsKnown("u2", 0, 0), 1);
    QZsqInit(&ca);
    QZxact(2);    // rollback
    EXPECT_EQ(ca.sqlcode, 0);
    EXPECT_EQ(session()->ses_csrlist, nullptr);
    EXPECT_EQ(pg_answer({pg_select(3)})[0], before);
    const std::string l = log();
    EXPECT_NE(l.find("where current of  qz_c1"), std::string::npos) << l;
    EXPECT_NE(l.find("recv GCA1_DELETE cursor 1 table lineitem"), std::string::npos) << l;
}

// A cursor opened for update, in any of the clause's forms, changes the row
// the program sees with the default settings: the server offers no
// pre-fetch for it, so the client never reads ahead of that row.
TEST_F(CursorStandin, PositionedChangesThroughACursorForUpdateWithDefaultSettings) {
    const auto before = pg_answer({pg_select(3)})[0];
    ASSERT_GE(before.size(), 4u);
    std::vector<std::string> expect = before;
    expect[1] = before[1].substr(0, before[1].find('|', before[1].find('|') + 1)) + "|changed|NULL";
    expect.erase(expect.begin() + 2);
    connect();
    ASSERT_EQ(session()->ses_prefetch, 0);
    for (const char* clause : {" for update", " for update of l_comment", " FOR DEFERRED UPDATE OF l_comment, l_tax",
                               " for direct update of l_comment"}) {
        SCOPED_TRACE(clause);
        open("u1", 3, nullptr, 0, 0, std::string(SELECT_TAIL) + clause);
        ASSERT_EQ(ca.sqlcode, 0) << std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
        ASSERT_EQ(fetch("u1"), before[0]);
        ASSERT_EQ(fetch("u1"), before[1]);
        QZsqInit(&ca);
        QZwritio(0, nullptr, 1, 32, 0, "update lineitem set l_comment = 'changed'");
        QZcsERplace("u1", 0, 0);
        EXPECT_EQ(ca.sqlcode, 0) << std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
        EXPECT_EQ(ca.sqlerrd[2], 1);
        ASSERT_EQ(fetch("u1"), before[2]);
        QZsqInit(&ca);
        QZcsDelete("lineitem  ", "u1", 0, 0);
        EXPECT_EQ(ca.sqlcode, 0) << std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
        EXPECT_EQ(ca.sqlerrd[2], 1);
        close("u1");
        open("u2", 3);
        EXPECT_EQ(fetch_all("u2"), expect);
        close("u2");
        QZsqInit(&ca);
        QZxact(2);    // rollback
        EXPECT_EQ(ca.sqlcode, 0);
    }
    EXPECT_EQ(pg_answer({pg_select(3)})[0], before);
    // The cursor for update read no more than a row per fetch; the plain
    // one was offered pre-fetch as before.
    const std::string l = log();
    EXPECT_EQ(count_of(l, ", no pre-fetch"), 4u) << l;
}

// A positioned update or delete through a cursor that was not opened for
// update, or was opened with the read-only clause, is refused and changes
// nothing, whatever was fetched ahead; the cursor goes on with its next
// row. Through a cursor for update it changes exactly the row fetched.
TEST_F(CursorStandin, PositionedChangesOnlyThroughACursorForUpdate) {
    constexpr long long key = 5;
    const auto before = pg_answer({pg_select(key)})[0];
    ASSERT_GE(before.size(), 9u);    // more rows than a small pre-fetch takes
    std::vector<std::string> changed = before;
    changed[1] = before[1].substr(0, before[1].find('|', before[1].find('|') + 1)) + "|changed|NULL";
    changed.erase(changed.begin() + 2);
    const std::string for_update = std::string(SELECT_TAIL) + " for update";
    struct Case {
        const char* what;
        const std::string* tail;
        bool readonly;
        i4 prefetch;          // "prefetchrows": 0 default
        const char* refusal;  // in the server's message; null: the changes are made
    };
    const std::string plain = SELECT_TAIL;
    const Case cases[] = {
        {"plain", &plain, false, 0, "was not opened for update"},
        {"plain, prefetchrows 7", &plain, false, 7, "was not opened for update"},
        {"read-only clause", &plain, true, 0, "was opened for readonly"},
        {"read-only clause, prefetchrows 7", &plain, true, 7, "was opened for readonly"},
        {"for update", &for_update, false, 0, nullptr},
        {"for update, prefetchrows 7", &for_update, false, 7, nullptr},
    };
    connect();
    head = STREAM_HEAD;    // rows may be fetched ahead
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session()->ses_prefetch = c.prefetch;
        open("u1", key, nullptr, 0, 0, *c.tail, c.readonly);
        ASSERT_EQ(ca.sqlcode, 0) << message();
        ASSERT_EQ(fetch("u1"), before[0]);
        ASSERT_EQ(fetch("u1"), before[1]);
        QZsqInit(&ca);
        QZwritio(0, nullptr, 1, 32, 0, "update lineitem set l_comment = 'changed'");
        QZcsERplace("u1", 0, 0);
        // refused as a statement naming a cursor it may not use (42000)
        auto answered = [&](const char* statement) {
            SCOPED_TRACE(statement);
            if (c.refusal == nullptr) {
                EXPECT_EQ(ca.sqlcode, 0) << message();
                EXPECT_EQ(ca.sqlerrd[2], 1);
                return;
            }
            EXPECT_EQ(ca.sqlcode, -31000);
            EXPECT_EQ(ca.sqlerrd[2], 0);
            EXPECT_NE(message().find(c.refusal), std::string::npos) << message();
        };
        answered("update");
        ASSERT_EQ(fetch("u1"), before[2]);
        QZsqInit(&ca);
        QZcsDelete("lineitem  ", "u1", 0, 0);
        answered("delete");
        EXPECT_EQ(fetch("u1"), before[3]);
        close("u1");
        session()->ses_prefetch = 0;
        open("u2", key);
        EXPECT_EQ(fetch_all("u2"), c.refusal != nullptr ? before : changed);
        close("u2");
        QZsqInit(&ca);
        QZxact(2);    // rollback
        EXPECT_EQ(ca.sqlcode, 0);
    }
    EXPECT_EQ(pg_answer({pg_select(key)})[0], before);
}

// A scroll cursor is offered no pre-fetch: whatever "prefetchrows" says, a
// plain fetch asks the server for one row, and next and prior move from
// the row the program has, as PostgreSQL's scroll cursor does.
TEST_F(CursorStandin, ScrollCursorMixesPlainAndScrollFetches) {
    struct Case {
        i4 orientation, offset;    // -1, -1: a plain fetch
        const char* pg;
        const char* sent;
    };
    const Case cases[] = {
        {-1, -1, "fetch next", "GCA_FETCH 1"},
        {LQ_FETCH_NEXT, 0, "fetch next", "GCA2_FETCH anchor 1 offset 1 1"},
        {LQ_FETCH_PRIOR, 0, "fetch prior", "GCA2_FETCH anchor 2 offset -1 1"},
        {-1, -1, "fetch next", "GCA_FETCH 1"},
        {-1, -1, "fetch next", "GCA_FETCH 1"},
        {LQ_FETCH_PRIOR, 0, "fetch prior", "GCA2_FETCH anchor 2 offset -1 1"},
        {LQ_FETCH_NEXT, 0, "fetch next", "GCA2_FETCH anchor 1 offset 1 1"},
    };
    std::vector<std::string> pg = {"declare p scroll cursor for " + pg_select(LAST_ORDER)};
    for (const Case& c : cases) pg.push_back(std::string(c.pg) + " from p");
    const auto want = pg_answer(pg);
    ASSERT_EQ(want.size(), std::size(cases) + 1);
    connect();
    size_t sent = 0;
    for (i4 prefetch : {0, 7}) {
        SCOPED_TRACE(prefetch);
        session()->ses_prefetch = prefetch;
        open("s1", LAST_ORDER, "scroll");
        ASSERT_EQ(ca.sqlcode, 0) << message();
        EXPECT_EQ(session()->ses_fetchrows, 1);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(i);
            ASSERT_EQ(want[i + 1].size(), 1u);
            EXPECT_EQ(fetch("s1", c.orientation, c.offset), want[i + 1][0]);
            EXPECT_EQ(ca.sqlcode, 0) << message();
            const std::vector<std::string> f = fetches(log());
            ASSERT_EQ(f.size(), ++sent);
            EXPECT_EQ(f.back(), c.sent);
        }
        close("s1");
    }
}

// Savepoints the program makes as statements outlive the statement: a
// rollback to one undoes what came after it, a failed statement between
// them undoes only itself, and the commit keeps the rest.
TEST_F(CursorStandin, ProgramSavepointsSurviveAcrossStatements) {
    const std::string table = "qz_savepoint_" + std::to_string(getpid());
    connect();
    ASSERT_EQ(exec("create table " + table + " (v integer primary key)"), 0) << message();
    QZsqInit(&ca);
    QZxact(3);
    struct Step {
        const char* text;    // T: the table
        i4 sqlcode;
    };
    const Step steps[] = {
        {"insert into T values (1)", 0},
        {"savepoint sp1", 0},
        {"insert into T values (2)", 0},
        {"insert into T values (2)", -40300},    // a duplicate key
        {"insert into T values (3)", 0},
        {"rollback to savepoint sp1", 0},
        {"insert into T values (4)", 0},
        {"savepoint sp2", 0},
        {"release savepoint sp2", 0},
        {"rollback to savepoint sp2", -39100},   // released
        {"insert into T values (5)", 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        std::string text = s.text;
        if (const size_t at = text.find('T'); at != std::string::npos) text.replace(at, 1, table);
        EXPECT_EQ(exec(text), s.sqlcode) << message();
    }
    QZsqInit(&ca);
    QZxact(3);    // commit
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(pg_answer({"select v from " + table + " order by v"})[0], (std::vector<std::string>{"1", "4", "5"}));
    EXPECT_EQ(exec("drop table " + table), 0);
    QZsqInit(&ca);
    QZxact(3);
}

// Begin transaction is answered as such: the work after it is undone by a
// rollback and kept by a commit, and the session knows it is inside a
// transaction until then. The test changes a table of its own, since the
// other tests read the sample's rows at the same time.
TEST_F(CursorStandin, BeginTransactionThenRollbackOrCommit) {
    const std::string table = "qz_btran_" + std::to_string(getpid());
    const std::string row = "select v from " + table;
    connect();
    ASSERT_EQ(exec("create table " + table + " (v varchar(20))"), 0);
    ASSERT_EQ(exec("insert into " + table + " values ('before')"), 0);
    QZsqInit(&ca);
    QZxact(3);
    ASSERT_EQ(pg_answer({row})[0], std::vector<std::string>{"before"});
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        QZsqInit(&ca);
        QZxact(0);
        ASSERT_EQ(ca.sqlcode, 0) << std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
        EXPECT_NE(session()->ses_flags & SF_XACT, 0);
        EXPECT_EQ(exec("update " + table + " set v = 'qz begin'"), 0);
        EXPECT_EQ(ca.sqlerrd[2], 1);
        QZsqInit(&ca);
        QZxact(commit ? 3 : 2);
        EXPECT_EQ(ca.sqlcode, 0);
        EXPECT_EQ(session()->ses_flags & SF_XACT, 0);
        EXPECT_EQ(pg_answer({row})[0], std::vector<std::string>{commit ? "qz begin" : "before"});
    }
    EXPECT_EQ(exec("drop table " + table), 0);
    QZsqInit(&ca);
    QZxact(3);
    EXPECT_NE(log().find("recv GCA_Q_BTRAN id 11 22 b'?' type 33"), std::string::npos) << log();
}

// Two sessions, each on a thread of its own, add 100 to both of two rows in
// opposite order, running their transaction again when it fails. A
// deadlock's victim learns that the server ended its transaction: sqlwarn6
// is set, the session is no longer inside a transaction and its cursor is
// closed; so each transaction adds its 100 once and both rows end at 201.
// (The victim's new transaction may take a row before the other's waiting
// update does and make a second deadlock, with the other as its victim.)
TEST_F(CursorStandin, DeadlockVictimRunsItsTransactionAgain) {
    const std::string table = "qz_deadlock_" + std::to_string(getpid());
    connect();
    ASSERT_EQ(exec("create table " + table + " (k integer primary key, v integer)"), 0) << message();
    ASSERT_EQ(exec("insert into " + table + " values (1, 1), (2, 1)"), 0) << message();
    QZsqInit(&ca);
    QZxact(3);
    struct Failure {
        i4 sqlcode, fetched, local;
        char warn6;
        bool in_xact;
    };
    struct Outcome {
        i4 connected = -1, committed = -1;
        std::vector<Failure> failures;
        std::string steps;    // each statement's sqlcode, for the failure text
    };
    Outcome out[2];
    std::barrier first_changes(2);
    auto work = [&](int me) {
        SQLCA tca{};
        Outcome& o = out[me];
        auto add = [&](long long key) {
            QZsqInit(&tca);
            QZwritio(0, nullptr, 1, 32, 0, ("update " + table + " set v = v + 100 where k = ").c_str());
            QZputdomio(nullptr, 1, 30, 8, &key);
            QZsyncup(nullptr, 0);
            o.steps += " " + std::to_string(tca.sqlcode);
            return tca.sqlcode;
        };
        QZsqInit(&tca);
        QZLQcnConName(me == 0 ? "first" : "second");
        QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
        o.connected = tca.sqlcode;
        if (o.connected != 0) {
            first_changes.arrive_and_drop();
            return;
        }
        for (int tries = 1; tries <= 5 && o.committed != 0; ++tries) {
            if (add(me + 1) != 0) break;
            if (tries == 1) {
                QZsqInit(&tca);
                QZcsOpen("rows", 0, 0);
                QZwritio(0, nullptr, 1, 32, 0, ("select k from " + table + " order by k").c_str());
                QZcsQuery("rows", 0, 0);
                first_changes.arrive_and_wait();
            }
            if (add(2 - me) != 0) {
                Failure f{tca.sqlcode, 0, 0, tca.sqlwarn.sqlwarn6,
                          (QZLQthThread()->thr_cursession->ses_flags & SF_XACT) != 0};
                QZsqInit(&tca);
                QZcsRetrieve("rows", 0, 0);
                f.fetched = tca.sqlcode;
                f.local = tca.sqlerrd[0];
                o.failures.push_back(f);
                continue;
            }
            QZsqInit(&tca);
            QZxact(3);
            o.committed = tca.sqlcode;
            o.steps += " commit " + std::to_string(tca.sqlcode) + ";";
        }
        QZsqInit(&tca);
        QZsqDisconnect();
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    SCOPED_TRACE("first:" + out[0].steps + " second:" + out[1].steps);
    size_t deadlocks = 0;
    for (const Outcome& o : out) {
        ASSERT_EQ(o.connected, 0);
        EXPECT_EQ(o.committed, 0);
        deadlocks += o.failures.size();
        for (const Failure& f : o.failures) {
            EXPECT_EQ(f.sqlcode, -39100);    // 40P01: no subclass of its own
            EXPECT_EQ(f.warn6, 'W');
            EXPECT_FALSE(f.in_xact);
            EXPECT_EQ(f.fetched, -GE_CURSOR_UNKNOWN);
            EXPECT_EQ(f.local, static_cast<i4>(E_LQ0058_CURSOR_UNKNOWN));
        }
    }
    EXPECT_GE(deadlocks, 1u);
    EXPECT_EQ(pg_answer({"select k, v from " + table + " order by k"})[0],
              (std::vector<std::string>{"1|201", "2|201"}));
    EXPECT_EQ(exec("drop table " + table), 0);
    QZsqInit(&ca);
    QZxact(3);
}

// Abort outside an SQL statement (the transaction table's GCA_ABORT) rolls
// the transaction back as a rollback does: no error, the session is no
// longer inside a transaction, and the next commit keeps nothing of it.
TEST_F(CursorStandin, AbortOutsideSqlRollsBack) {
    const std::string table = "qz_abort_" + std::to_string(getpid());
    connect();
    ASSERT_EQ(exec("create table " + table + " (v integer)"), 0) << message();
    QZsqInit(&ca);
    QZxact(3);
    ASSERT_EQ(exec("insert into " + table + " values (1)"), 0) << message();
    EXPECT_NE(session()->ses_flags & SF_XACT, 0);
    ASSERT_NE(session()->ses_lang, LQ_SQL);
    QZxact(2);
    EXPECT_EQ(session()->ses_err1, 0);
    EXPECT_EQ(session()->ses_flags & SF_XACT, 0);
    EXPECT_NE(log().find("recv GCA_ABORT"), std::string::npos);
    QZsqInit(&ca);
    QZxact(3);
    EXPECT_EQ(ca.sqlcode, 0) << message();
    EXPECT_EQ(pg_answer({"select count(*) from " + table})[0], std::vector<std::string>{"0"});
    EXPECT_EQ(exec("drop table " + table), 0);
    QZsqInit(&ca);
    QZxact(3);
}

// Close, a re-open under the same name with ids (0, 0) (same generated
// ids on the wire, the old state replaced), id pairs, and a commit.
TEST_F(CursorStandin, CloseReopenAndCommitFreeTheStates) {
    connect();
    open("Dup", 2);
    const LQ_CURSOR_STATE* first = QZcs_GetState(session(), "DUP", 0, 0);   // by name, any case
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id1, -1);
    open("dup", 3);
    const LQ_CURSOR_STATE* second = QZcs_GetState(session(), "dup", 0, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id1, -1);
    EXPECT_EQ(second->next, nullptr);           // the first state is gone
    EXPECT_EQ(count_of(log(), "ids [(-1, -1, b'dup"), 1u);
    EXPECT_EQ(count_of(log(), "ids [(-1, -1, b'Dup"), 1u);
    open("pair", 1, nullptr, 7, 9);
    EXPECT_EQ(QZLQcikCursorIsKnown("pair", 0, 0), 0);
    EXPECT_EQ(QZLQcikCursorIsKnown("other", 7, 9), 1);
    i4 n = 0;
    EXPECT_EQ(QZLQcgdCursorGetDesc("x", 7, 9, &n), 1);
    EXPECT_EQ(n, 4);
    i4 len = 0;
    char* colname = nullptr;
    EXPECT_EQ(QZLQcgnCursorGetName("x", 7, 9, 2, &len, &colname), 1);
    EXPECT_EQ(std::string(colname, static_cast<size_t>(len)), "l_comment");
    EXPECT_EQ(QZLQcgnCursorGetName("x", 7, 9, 4, &len, &colname), 0);
    EXPECT_EQ(len, 0);
    EXPECT_FALSE(fetch("pair", -1, -1, 7, 9).empty());
    close("dup");
    EXPECT_EQ(QZLQcikCursorIsKnown("dup", 0, 0), 0);
    EXPECT_EQ(QZLQcikCursorIsKnown("", 7, 9), 1);
    QZsqInit(&ca);
    QZxact(3);    // commit
    EXPECT_EQ(session()->ses_csrlist, nullptr);
    // the closed and the committed cursors are unknown now
    struct Unknown {
        const char* stmt;
        std::function<void()> run;
    };
    for (const auto& u : std::vector<Unknown>{
             {"fetch", [&] { fetch("pair", -1, -1, 7, 9); }},
             {"close", [&] { close("dup"); }},
             {"delete", [&] { QZsqInit(&ca); QZcsDelete("lineitem", "dup", 0, 0); }},
             {"update", [&] { QZsqInit(&ca); QZwritedb("update lineitem set l_comment = 'x'"); QZcsERplace("dup", 0, 0); }},
         }) {
        SCOPED_TRACE(u.stmt);
        u.run();
        EXPECT_EQ(ca.sqlcode, -30120);
    }
}

// An error between two tuple messages reaches the program when reading
// gets to the row after it; a response counting more rows than asked
// fails the load and the next fetch ends the cursor.
TEST_F(CursorStandin, ServerFaultsDuringStreamLoads) {
    const std::vector<std::string> want = pg_answer({pg_select(LAST_ORDER)})[0];
    {
        connect({"tuple-error"});
        head = STREAM_HEAD;
        session()->ses_prefetch = 4;    // rows 1 and 2, the error, rows 3 and 4
        open("e1", LAST_ORDER);
        std::vector<i4> codes;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(fetch("e1"), want[static_cast<size_t>(i)]);
            codes.push_back(ca.sqlcode);
        }
        EXPECT_EQ(codes[0], 0);
        EXPECT_EQ(codes[1], 0);
        EXPECT_LT(codes[2], 0);
        EXPECT_EQ(codes[3], 0);
        QZsqInit(&ca);
        QZsqDisconnect();
        db.reset();
        ns.reset();
    }
    connect({"overcount"});
    head = STREAM_HEAD;
    session()->ses_prefetch = 4;
    open("o1", LAST_ORDER);
    EXPECT_EQ(fetch("o1"), want[0]);
    EXPECT_EQ(ca.sqlcode, -37000);
    EXPECT_EQ(fetch("o1"), "");
    EXPECT_EQ(ca.sqlcode, 100);
    EXPECT_EQ(fetches(log()).size(), 1u);      // ended without asking the server
}

// How a program's error handler leaves the fetch that reaches an error
// saved in the cursor's stream.
enum class Leave { THROW, JUMP };
struct HandlerLeft {};
Leave g_leave = Leave::THROW;
int g_handler_calls = 0;
jmp_buf g_fetch_jump;

i4 leaving_handler(i4*) {
    ++g_handler_calls;
    if (g_leave == Leave::JUMP) longjmp(g_fetch_jump, 1);
    throw HandlerLeft();
}

// A fetch without an SQLCA (its errors go to the handler) whose four
// columns are read as fetch() reads them: the frame the handler's jump
// lands in, holding nothing with a destructor. true: the handler left it.
[[gnu::noinline]] bool fetch_left(const char* name) {
    if (setjmp(g_fetch_jump) != 0) return true;
    try {
        QZsqInit(nullptr);
        if (QZcsRetrieve(name, 0, 0) == 0) return false;
        Row r;
        read_row(&r);
        QZcsERetrieve();
    } catch (const HandlerLeft&) {
        return true;
    }
    return false;
}

// The handler leaves (by an exception or a jump) as the third fetch reads
// the error saved between rows 2 and 3: that fetch took row 3 with it, and
// the next fetches read rows 4 and 5 whole, the fifth from the server.
TEST_F(CursorStandin, AHandlerThatLeavesAtAStreamErrorLeavesTheRowsAfterIt) {
    const std::vector<std::string> want = pg_answer({pg_select(LAST_ORDER)})[0];
    ASSERT_GT(want.size(), 5u);
    for (Leave leave : {Leave::THROW, Leave::JUMP}) {
        SCOPED_TRACE(leave == Leave::THROW ? "throw" : "jump");
        connect({"tuple-error"});
        head = STREAM_HEAD;
        session()->ses_prefetch = 4;    // rows 1 and 2, the error, rows 3 and 4
        open("e1", LAST_ORDER);
        EXPECT_EQ(fetch("e1"), want[0]);
        EXPECT_EQ(fetch("e1"), want[1]);
        g_leave = leave;
        g_handler_calls = 0;
        QZglbcb->error_handler = leaving_handler;
        EXPECT_TRUE(fetch_left("e1"));
        QZglbcb->error_handler = nullptr;
        EXPECT_EQ(g_handler_calls, 1);
        EXPECT_EQ(QZLQthThread()->thr_routines, 0);
        EXPECT_EQ(fetch("e1"), want[3]);
        EXPECT_EQ(ca.sqlcode, 0);
        EXPECT_EQ(fetch("e1"), want[4]);
        EXPECT_EQ(ca.sqlcode, 0);
        close("e1");
        EXPECT_EQ(ca.sqlcode, 0);
        QZsqInit(&ca);
        QZsqDisconnect();
        db.reset();
        ns.reset();
    }
}

// A trace routine that leaves at the first fetch of a cursor: at the
// fetch's send (the query trace's text, before anything went out), or as
// its answer arrives (the communication trace's first line of a
// receive). A fetch that never reached the server leaves the cursor where
// it was; one whose answer was broken off lost the cursor's rows, and the
// cursor is forgotten: its next fetch is told it is not open. Either way
// the session answers the next statements.
const char* g_leave_at = nullptr;
// (Nothing with a destructor here: the routine may jump.)
void leaving_trace(void*, char* text, i4 length) {
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (g_leave_at == nullptr || memmem(text, n, g_leave_at, std::strlen(g_leave_at)) == nullptr) return;
    g_leave_at = nullptr;
    ++g_handler_calls;
    if (g_leave == Leave::JUMP) longjmp(g_fetch_jump, 1);
    throw HandlerLeft();
}

TEST_F(CursorStandin, ATraceRoutineThatLeavesAFetchLeavesTheCursorInStep) {
    const std::vector<std::string> want = pg_answer({pg_select(LAST_ORDER)})[0];
    ASSERT_GT(want.size(), 2u);
    struct Case {
        const char* what;
        bool gca;              // the communication trace, else the query trace
        const char* at;        // the text the routine leaves at
        bool forgotten;        // the fetch's answer was broken off
    };
    const Case cases[] = {
        {"query trace at the fetch's send", false, "fetch", false},
        {"communication trace as the answer arrives", true, "GCA_RECEIVE", true},
    };
    for (const Case& c : cases) {
        for (Leave leave : {Leave::THROW, Leave::JUMP}) {
            SCOPED_TRACE(std::string(c.what) + (leave == Leave::THROW ? ", throw" : ", jump"));
            connect();
            head = STREAM_HEAD;
            session()->ses_prefetch = 4;
            open("t1", LAST_ORDER);
            ASSERT_EQ(ca.sqlcode, 0);
            g_leave = leave;
            g_leave_at = c.at;
            g_handler_calls = 0;
            if (c.gca)
                ASSERT_EQ(QZLQgthGcaTraceHdlr(leaving_trace, nullptr, true), 0);
            else
                ASSERT_EQ(QZLQqthQryTraceHdlr(leaving_trace, nullptr, true), 0);
            EXPECT_TRUE(fetch_left("t1"));
            if (c.gca)
                QZLQgthGcaTraceHdlr(leaving_trace, nullptr, false);
            else
                QZLQqthQryTraceHdlr(leaving_trace, nullptr, false);
            EXPECT_EQ(g_handler_calls, 1);
            if (c.forgotten) {
                EXPECT_EQ(fetch("t1"), "");
                EXPECT_EQ(ca.sqlerrd[0], static_cast<i4>(E_LQ0058_CURSOR_UNKNOWN));
                open("t2", LAST_ORDER);
                EXPECT_EQ(fetch("t2"), want[0]);
                close("t2");
            } else {
                EXPECT_EQ(fetch("t1"), want[0]);
                EXPECT_EQ(ca.sqlcode, 0);
                EXPECT_EQ(fetch("t1"), want[1]);
                close("t1");
            }
            EXPECT_EQ(ca.sqlcode, 0);
            QZsqInit(&ca);
            QZsqDisconnect();
            db.reset();
            ns.reset();
        }
    }
}

// The printcsr switch: the cursor trace lines of one stream's life.
TEST_F(CursorStandin, PrintcsrTraceLines) {
    connect();
    head = STREAM_HEAD;
    session()->ses_prefetch = 5;
    QZglbcb->switches_a |= SWA_PRINTCSR;
    testing::internal::CaptureStdout();
    open("t1", LAST_ORDER);
    const i4 r = reinterpret_cast<LQ_ROW_HEADER*>(QZcs_GetState(session(), "t1", 0, 0)->layout.rd_cols)->rh_tsize;
    fetch("t1");
    fetch("t1");
    close("t1");
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    QZglbcb->switches_a &= ~SWA_PRINTCSR;
    const std::string rl = std::to_string(r);
    const std::vector<std::string> lines = {
        "PRTCSR* - Open t1: row-length = " + rl + ", #-rows = 5 (user count)\n",
        "PRTCSR  - Open t1: stream open ok\n",
        "PRTCSR  - Fetch t1: fetcho: -1, fetchn:-1\n",
        "PRTCSR  - protocol level: 68\n",
        "PRTCSR  - Fetch t1: load stream with 5 rows\n",
        "PRTCSR  - Fetch (end): load rest of data\n",
        "PRTCSR* - Load t1: asked-rows = 5, row-length = " + rl + "\n",
        "PRTCSR* - Load: load-rows = 4, resp-rows = 5, status = 0x0, eoq = N\n",
        "PRTCSR  - Fetch t1: use stream\n",
        "PRTCSR* - Get from t1: requesting 4 bytes\n",
        "PRTCSR  - Fetch (end): read 1 row\n",
        "PRTCSR - Close t1: stream being freed\n",
        "PRTCSR* - Close t1: free 1 message buffer(s)\n",
    };
    size_t at = 0;
    for (const std::string& l : lines) {
        const size_t found = out.find(l, at);
        EXPECT_NE(found, std::string::npos) << l << "in\n" << out;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(CursorStandin, ReadOnlyClause) {
    struct Case {
        i4 kind;
        const char* text;
        i4 state;
    };
    const Case cases[] = {
        {1, nullptr, 1},  {0, nullptr, 0},         {2, "for readonly", 1}, {2, " FOR  READ ONLY  ", 1},
        {2, "for update", -1}, {2, "   ", 0},      {2, nullptr, 0},        {2, "for readonly and more text", -1},
    };
    for (const Case& c : cases) {
        QZcsRdO(c.kind, c.text);
        EXPECT_EQ(QZLQthThread()->thr_readonly, c.state) << c.kind << " " << (c.text ? c.text : "null");
    }
    connect();
    QZcsRdO(2, "for read only");
    QZsqInit(&ca);
    QZcsOpen("r1", 0, 0);
    QZwritio(0, nullptr, 1, 32, 0, "select l_orderkey from lineitem where l_orderkey = 1");
    QZcsRdO(3, nullptr);
    QZcsQuery("r1", 0, 0);
    EXPECT_EQ(ca.sqlcode, 0);
    EXPECT_EQ(QZLQthThread()->thr_readonly, 0);
    EXPECT_NE(log().find("l_orderkey = 1 for readonly"), std::string::npos);
    QZcsRdO(2, "for nothing");
    QZsqInit(&ca);
    QZcsOpen("r2", 0, 0);
    QZwritio(0, nullptr, 1, 32, 0, "select 1");
    QZcsRdO(3, nullptr);
    EXPECT_EQ(ca.sqlcode, -31000);
    QZcsQuery("r2", 0, 0);
    EXPECT_EQ(QZLQcikCursorIsKnown("r2", 0, 0), 0);
}

}  // namespace
