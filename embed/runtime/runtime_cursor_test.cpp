// Cursors against a scripted server over the stand-in of the communication
// facility (embed/client/cgc_fake.h): what a program sees when the server
// interrupts a fetch's answer, marks it failed, or sends a response too
// short to count rows, with and without a pre-fetch stream; a fetch
// whose error handler commits or closes the cursor while a row of the
// stream is read; and rows with a long value in segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "embed/hdr/sqlca.h"
#include "embed/runtime/lq_fuzz.h"

using cgcfake::Body;
using cgcfake::Piece;
using lqfuzz::response;
using lqfuzz::tuples;

namespace {

constexpr i4 kNoValue = -1;

std::string row(i4 value) { return Body().i4v(value).b; }

std::string error_body(const std::string& text) {
    return Body()
        .i4v(1)
        .i4v(0x2A000000)
        .i4v(0)
        .i4v(0)
        .i4v(0)
        .i4v(0x1234)
        .i4v(1)
        .i4v(DB_CHA_TYPE)
        .i4v(0)
        .i4v(static_cast<i4>(text.size()))
        .raw(text)
        .b;
}

const Piece kInterrupt{GCA_NP_INTERRUPT, std::string(4, '\0'), true, 0, true};

// One i4 column; result modifier: names, bulk rows.
const std::string kIntLayout =
    Body().i4v(4).i4v(0x1 | 0x4).i4v(9).i4v(1).i4v(0).i4v(4).i2v(DB_INT_TYPE).i2v(0).i4v(1).raw("k").b;

using Answer = lqfuzz::CursorServer::Answer;

// The thread's default session on a fake association whose server opens
// cursor c1 (its row layout `layout`: by default one integer column, rows
// that may be fetched in bulk) and answers each fetch with `answer`; one
// per case.
struct Server : lqfuzz::CursorServer {
    SQLCA ca{};

    explicit Server(Answer a, std::string td = kIntLayout) : CursorServer(std::move(td), std::move(a)) {
        QZglbcb->error_handler = nullptr;
        s.scope.f.channels = true;
        s.scope.f.receive_limit = 5000;   // a reader that spins ends, and shows it
    }
    ~Server() {
        QZglbcb->error_handler = nullptr;
        s.ses->ses_sqlca = nullptr;
    }

    void open(i4 prefetch) {
        s.ses->ses_prefetch = prefetch;
        QZsqInit(&ca);
        QZcsOpen("c1", 0, 0);
        QZwritio(0, nullptr, 1, 32, 0, "select k from t");
        QZcsQuery("c1", 0, 0);
        EXPECT_EQ(ca.sqlcode, 0);
        EXPECT_EQ(QZLQcikCursorIsKnown("c1", 0, 0), 1);
    }

    // One fetch in SQL with the SQLCA: the value, or kNoValue when the
    // fetch gave no row (or did not store it).
    i4 fetch() {
        QZsqInit(&ca);
        i4 value = kNoValue;
        if (QZcsRetrieve("c1", 0, 0) != 0) {
            QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &value);
            QZcsERetrieve();
        }
        return value;
    }

    size_t acknowledged() const {
        size_t n = 0;
        for (const cgcfake::Sent& m : s.scope.f.sent) n += m.type == GCA_IACK ? 1 : 0;
        return n;
    }
};

// Rows `from`, `from` + 1, ... as one tuple message each.
std::vector<Piece> rows(i4 from, i4 count) {
    std::vector<Piece> out;
    for (i4 i = 0; i < count; ++i) out.push_back({GCA_TUPLES, row(from + i), true});
    return out;
}

std::vector<Piece> operator+(std::vector<Piece> a, const std::vector<Piece>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A server's interrupt in a fetch's answer: taken and acknowledged at once,
// and the fetch ends with the interrupt's error (sqlerrd[0] 0x980027), with
// or without a stream, whether the server then ends its answer or closes.
// A row read whole before the interrupt is stored. A stream that was being
// loaded keeps nothing of the cut answer: the next fetch ends the cursor.
TEST(Cursor, InterruptedFetchEndsWithItsError) {
    struct Case {
        const char* what;
        std::vector<Piece> answer;
        i4 stored;         // the value the fetch stores (kAny: not checked)
        bool next_ends;    // with a stream, the next fetch reports the end of the cursor
    };
    constexpr i4 kAny = -2;
    const std::vector<Piece> end{{GCA_RESPONSE, response(0x10, 2), true}};
    const Piece cut_row{GCA_TUPLES, row(7).substr(0, 2), false};
    const std::vector<Case> cases = {
        {"instead of the rows", std::vector<Piece>{kInterrupt} + end, kNoValue, false},
        {"instead of the rows, then the server closes", {kInterrupt}, kNoValue, false},
        {"cutting the first row", std::vector<Piece>{cut_row, kInterrupt} + end, kAny, false},
        {"after the first row", rows(7, 1) + std::vector<Piece>{kInterrupt} + rows(8, 1) + end, 7, true},
        {"after the first row, then the server closes", rows(7, 1) + std::vector<Piece>{kInterrupt}, 7, false},
    };
    for (const i4 prefetch : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (prefetch == 1 ? ", no stream" : ", with a stream"));
            Server srv([&c](i4) { return c.answer; });
            srv.open(prefetch);
            const i4 before = srv.s.scope.f.receives;
            const i4 v = srv.fetch();
            if (c.stored != kAny) {
                EXPECT_EQ(v, c.stored);
            }
            EXPECT_LT(srv.s.scope.f.receives - before, 20) << "the fetch spun";
            EXPECT_LT(srv.ca.sqlcode, 0);
            EXPECT_EQ(static_cast<STATUS>(srv.ca.sqlerrd[0]), E_LC0027_INTERRUPTED) << std::hex << srv.ca.sqlerrd[0];
            EXPECT_EQ(srv.acknowledged(), 1u);
            if (c.next_ends && prefetch == 0) {
                EXPECT_EQ(srv.fetch(), kNoValue);
                EXPECT_EQ(srv.ca.sqlcode, 100);
            }
        }
    }
}

// What a server sends on the expedited channel is no part of an answer:
// an expedited response or acknowledgement in front of the answer to a
// fetch, a close or a commit fails that statement alone (E_LC0027), with or
// without a stream, and every statement after it reads its own answer: the
// fetch its row, the close its 555 rows, the commit its 777. An interrupt
// there is acknowledged and fails its statement the same way; one between
// two pieces of a row leaves the row whole for the next statement's
// reading too.
TEST(Cursor, ExpeditedMessagesFailOnlyTheirStatement) {
    struct Sent {
        i4 type;
        std::string body;
    };
    const Sent sent[] = {{GCA_RESPONSE, response(0, 30)}, {GCA_IACK, std::string(4, '\0')},
                         {GCA_NP_INTERRUPT, std::string(4, '\0')}};
    const i4 where[] = {GCA1_FETCH, GCA_CLOSE, GCA_COMMIT};
    for (const i4 prefetch : {0, 1}) {
        for (const Sent& e : sent) {
            for (const i4 at : where) {
                SCOPED_TRACE("type " + std::to_string(e.type) + " before the answer to " + std::to_string(at) +
                             (prefetch == 1 ? ", no stream" : ", with a stream"));
                Server srv([](i4) {
                    const std::string r = row(42);
                    return std::vector<Piece>{{GCA_TUPLES, r.substr(0, 1), false},
                                              {GCA_TUPLES, r.substr(1), true},
                                              {GCA_RESPONSE, response(0x10, 1), true}};
                });
                srv.close_rows = 555;
                srv.commit_rows = 777;
                // Once, in front of the first answer to that statement.
                bool done = false;
                srv.ahead = [&e, at, &done](i4 type) {
                    const bool fetch = type == GCA_FETCH || type == GCA1_FETCH;
                    if (done || !(type == at || (at == GCA1_FETCH && fetch))) return std::vector<Piece>{};
                    done = true;
                    return std::vector<Piece>{{e.type, e.body, true, 0, true}};
                };
                srv.open(prefetch);
                auto check = [&](i4 message, i4 rows) {
                    if (message == at) {
                        EXPECT_LT(srv.ca.sqlcode, 0);
                        EXPECT_EQ(static_cast<STATUS>(srv.ca.sqlerrd[0]), E_LC0027_INTERRUPTED)
                            << std::hex << srv.ca.sqlerrd[0];
                    } else {
                        EXPECT_EQ(srv.ca.sqlcode, 0) << std::hex << srv.ca.sqlerrd[0];
                        EXPECT_EQ(srv.ca.sqlerrd[2], rows);
                    }
                };
                const i4 v = srv.fetch();
                check(GCA1_FETCH, 1);
                if (at != GCA1_FETCH) {
                    EXPECT_EQ(v, 42);
                }
                QZsqInit(&srv.ca);
                QZcsClose("c1", 0, 0);
                check(GCA_CLOSE, 555);
                QZsqInit(&srv.ca);
                QZxact(3);
                check(GCA_COMMIT, 777);
                QZsqInit(&srv.ca);
                QZxact(3);
                EXPECT_EQ(srv.ca.sqlcode, 0);
                EXPECT_EQ(srv.ca.sqlerrd[2], 777);
                EXPECT_TRUE(srv.s.scope.f.in.empty()) << "an answer was left unread";
                EXPECT_EQ(srv.acknowledged(), e.type == GCA_NP_INTERRUPT ? 1u : 0u);
                EXPECT_LT(srv.s.scope.f.receives, 60) << "a reader spun";
            }
        }
    }
}

// An answer the server marks failed (status 0x8) without an error message
// fails each of its rows, as a fetch of one row at a time fails each:
// the program sees the same values and the same errors whether or not the
// rows came through a stream. A good answer is a control.
TEST(Cursor, FailedAnswerFailsItsRowsWithOrWithoutAStream) {
    struct Seen {
        i4 value;
        i4 sqlcode;
        i4 local;
        i4 rows;
        bool operator==(const Seen&) const = default;
    };
    for (const i4 status : {0, GCA_FAIL_MASK}) {
        SCOPED_TRACE(status);
        std::vector<Seen> by[2];
        for (const i4 prefetch : {0, 1}) {
            i4 next = 10;
            const i4 last = 12;
            Server srv([&](i4 asked) {
                std::vector<Piece> out;
                i4 n = 0;
                for (; n < asked && next <= last; ++n) out.push_back({GCA_TUPLES, row(next++), true});
                const i4 bits = (n > 0 ? status : 0) | (next > last ? 0x10 : 0);
                out.push_back({GCA_RESPONSE, response(bits, n), true});
                return out;
            });
            srv.open(prefetch);
            for (int i = 0; i < 5; ++i) {
                const i4 v = srv.fetch();
                by[prefetch].push_back({v, srv.ca.sqlcode, srv.ca.sqlerrd[0], srv.ca.sqlerrd[2]});
                if (v == kNoValue) break;
            }
            // With a stream the server is asked once for all three rows.
            const size_t fetches = static_cast<size_t>(
                std::count_if(srv.statements.begin(), srv.statements.end(),
                              [](i4 t) { return t == GCA_FETCH || t == GCA1_FETCH; }));
            EXPECT_EQ(fetches, prefetch == 1 ? 4u : 1u);
        }
        ASSERT_EQ(by[0].size(), 4u);
        EXPECT_TRUE(by[0] == by[1]);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(by[0][i].value, 10 + static_cast<i4>(i));
            EXPECT_EQ(by[0][i].sqlcode, status != 0 ? -GE_COMM : 0);
            EXPECT_EQ(by[0][i].local, status != 0 ? static_cast<i4>(E_LQ004B_STMT_FAILED) : 0);
            EXPECT_EQ(by[0][i].rows, 1);
        }
        EXPECT_EQ(by[0][3].sqlcode, 100);
        EXPECT_EQ(by[0][3].rows, 0);
    }
}

// A fetch answered by a response too short to hold its record: no rows and
// no end (0x970059), and sqlerrd[2] stays as the statement began (0), not
// the bytes that stood where a count would be.
TEST(Cursor, ShortResponseSetsNoRowCount) {
    for (const i4 prefetch : {0, 1}) {
        SCOPED_TRACE(prefetch);
        Server srv([](i4) {
            return std::vector<Piece>{{GCA_RESPONSE, std::string(15, 'A').replace(4, 4, 4, '\0'), true}};
        });
        srv.open(prefetch);
        EXPECT_EQ(srv.fetch(), kNoValue);
        EXPECT_EQ(static_cast<STATUS>(srv.ca.sqlerrd[0]), E_LQ0059_FETCH_NO_ROWS);
        EXPECT_EQ(srv.ca.sqlerrd[2], 0);
    }
}

// The error handler runs for a server error saved in the stream while a
// later row is read from it (a program without an SQLCA), and there it
// commits or closes the cursor: the stream is gone under the reader. The
// fetch ends with 0x98002c and nothing stored, whichever way the row was
// being read (a column to a variable, a column skipped, the rest of the
// row skipped at its end) or when the handler ran for an interrupt while
// the stream was loading; the cursor is gone, the next fetch says so.
TEST(Cursor, HandlerThatClosesTheStreamEndsTheFetch) {
    static std::function<void()> act;
    static int calls;
    enum Road { COLUMN, SKIP, ROW_END };
    struct Case {
        const char* what;
        bool commit;
        Road road;
        bool in_load;
    };
    const Case cases[] = {
        {"commit, column read", true, COLUMN, false},       {"close, column read", false, COLUMN, false},
        {"commit, column skipped", true, SKIP, false},      {"close, column skipped", false, SKIP, false},
        {"commit, row ended unread", true, ROW_END, false}, {"close, row ended unread", false, ROW_END, false},
        {"close, while loading", false, COLUMN, true},      {"commit, while loading", true, COLUMN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Piece> saved_error{{GCA_ERROR, error_body("between rows"), true}};
        const std::vector<Piece> end{{GCA_RESPONSE, response(0x10, 3), true}};
        const std::vector<Piece> full = c.in_load ? rows(1, 2) + std::vector<Piece>{kInterrupt} + end
                                                  : rows(1, 2) + saved_error + rows(3, 1) + end;
        Server srv([full](i4) { return full; });
        srv.open(0);
        calls = 0;
        act = [&c] {
            if (c.commit)
                QZxact(3);
            else
                QZcsClose("c1", 0, 0);
        };
        QZglbcb->error_handler = [](i4*) -> i4 {
            if (calls++ == 0) act();
            return 0;
        };
        // QUEL: no SQLCA, so the handler runs.
        LQ_SESSION_BLOCK* ses = srv.s.ses;
        auto quel_fetch = [ses](Road road) {
            ses->ses_lang = LQ_QUEL;
            ses->ses_sqlca = nullptr;
            i4 value = kNoValue;
            if (QZcsRetrieve("c1", 0, 0) == 0) return value;
            if (road == COLUMN) QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &value);
            if (road == SKIP) QZLQcsgCursorSkipGet();
            QZcsERetrieve();
            return value;
        };
        std::vector<i4> got;
        got.push_back(quel_fetch(COLUMN));   // the first row (then, in the load case, the load)
        if (!c.in_load) {
            got.push_back(quel_fetch(COLUMN));
            got.push_back(quel_fetch(c.road));   // the saved error comes before row 3
        }
        EXPECT_EQ(calls, 2) << "the server's error (or the interrupt's), then the stream's end";
        EXPECT_EQ(ses->ses_err1, static_cast<i4>(E_LC002C_STREAM_CLOSED)) << std::hex << ses->ses_err1;
        const std::vector<i4> want = c.in_load ? std::vector<i4>{1} : std::vector<i4>{1, 2, kNoValue};
        EXPECT_EQ(got, want);
        EXPECT_EQ(QZLQcikCursorIsKnown("c1", 0, 0), 0);
        const i4 done = c.commit ? GCA_COMMIT : GCA_CLOSE;
        EXPECT_NE(std::find(srv.statements.begin(), srv.statements.end(), done), srv.statements.end());
        QZglbcb->error_handler = nullptr;
        EXPECT_EQ(quel_fetch(COLUMN), kNoValue);
        EXPECT_EQ(ses->ses_err1, static_cast<i4>(E_LQ0058_CURSOR_UNKNOWN));
    }
}

// ---- a long value in a cursor's row ----------------------------------------

// Rows of three columns: an integer, a nullable long varchar, an integer.
const std::string kLongLayout = lqfuzz::long_row_layout(-DB_LVCH_TYPE);

// A long value of a nullable column in segments: head, each segment, the
// end, the null byte (NULL: no segment, null byte 1).
std::string long_value(const std::vector<std::string>& segments, bool null = false) {
    Body b;
    b.i4v(3).i4v(0).i4v(0);
    for (const std::string& seg : segments) b.i4v(1).i2v(static_cast<i2>(seg.size())).raw(seg);
    b.i4v(0).u1(null ? 1 : 0);
    return b.b;
}

// What a program read of one row of kLongLayout.
struct LongRow {
    i4 a = kNoValue;
    std::string t;   // "NULL" for a NULL
    i4 z = kNoValue;
    bool operator==(const LongRow&) const = default;
};

std::ostream& operator<<(std::ostream& o, const LongRow& r) {
    return o << r.a << "|" << (r.t.size() > 40 ? r.t.substr(0, 20) + "...(" + std::to_string(r.t.size()) + ")" : r.t)
             << "|" << r.z;
}

// How the program takes the long column: into a C string variable of
// `room` bytes (a heap block of exactly that size), skipped, or left
// unread for the end of the row.
enum class LongRoad { READ, SKIP, ROW_END };

LongRow fetch_long_row(Server& srv, LongRoad road, size_t room = 4001) {
    QZsqInit(&srv.ca);
    LongRow r;
    if (QZcsRetrieve("c1", 0, 0) == 0) return r;
    QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &r.a);
    if (road == LongRoad::READ) {
        std::vector<char> text(room, '\x7f');
        i2 ind = 5;
        QZcsGetio(&ind, 1, DB_CHR_TYPE, static_cast<i4>(room - 1), text.data());
        r.t = ind == -1 ? "NULL" : std::string(text.data(), strnlen(text.data(), room));
    } else if (road == LongRoad::SKIP) {
        QZLQcsgCursorSkipGet();
    }
    if (road != LongRoad::ROW_END) QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &r.z);
    QZcsERetrieve();
    return r;
}

// A server that answers each fetch with the next of `rows` (bytes of one
// row each) in tuple messages of `piece` bytes, and the end after them.
Answer one_row_each(std::vector<std::string> rows, size_t piece) {
    auto next = std::make_shared<size_t>(0);
    return [rows = std::move(rows), piece, next](i4) {
        std::vector<Piece> out;
        if (*next < rows.size()) out = tuples(rows[(*next)++], piece);
        const bool end = out.empty();
        out.push_back({GCA_RESPONSE, response(end ? 0x10 : 0, end ? 0 : 1), true});
        return out;
    };
}

std::string i4_bytes(i4 v) { return Body().i4v(v).b; }

// A long value of a cursor's row comes whole, however its segments and the
// row are cut into messages: read into a variable, skipped, or left for the
// end of the row, with the column after it read right, a NULL and an empty
// value among them. A cursor with a long column gets no stream, whatever
// "prefetchrows" says: every fetch asks for one row.
TEST(Cursor, LongValueInSegmentsComesWholeThroughACursor) {
    const std::string big = [] {
        std::string t;
        for (int i = 0; i < 2000; ++i) t += static_cast<char>('a' + i % 26);
        return t;
    }();
    const std::vector<std::string> rows = {
        i4_bytes(1) + long_value({"hel", "lo, w", "orld"}) + i4_bytes(10),
        i4_bytes(2) + long_value({}, true) + i4_bytes(20),
        i4_bytes(3) + long_value({}) + i4_bytes(30),
        i4_bytes(4) + long_value({big.substr(0, 1000), big.substr(1000, 999), big.substr(1999)}) + i4_bytes(40),
    };
    const std::vector<LongRow> read = {{1, "hello, world", 10}, {2, "NULL", 20}, {3, "", 30}, {4, big, 40}};
    for (const i4 prefetch : {0, 5, 1}) {
        for (const size_t piece : {size_t{1000}, size_t{7}, size_t{1}}) {
            for (const LongRoad road : {LongRoad::READ, LongRoad::SKIP, LongRoad::ROW_END}) {
                SCOPED_TRACE("prefetchrows " + std::to_string(prefetch) + ", pieces of " + std::to_string(piece) +
                             ", road " + std::to_string(static_cast<int>(road)));
                Server srv(one_row_each(rows, piece), kLongLayout);
                srv.open(prefetch);
                EXPECT_EQ(srv.s.ses->ses_fetchrows, 1);
                ASSERT_NE(QZcs_GetState(srv.s.ses, "c1", 0, 0), nullptr);
                EXPECT_EQ(QZcs_GetState(srv.s.ses, "c1", 0, 0)->stream, nullptr);
                for (const LongRow& want : read) {
                    LongRow expect = want;
                    if (road != LongRoad::READ) expect.t.clear();
                    if (road == LongRoad::ROW_END) expect.z = kNoValue;
                    EXPECT_EQ(fetch_long_row(srv, road), expect);
                    EXPECT_EQ(srv.ca.sqlcode, 0) << std::hex << srv.ca.sqlerrd[0];
                    EXPECT_EQ(srv.ca.sqlerrd[2], 1);
                }
                EXPECT_EQ(fetch_long_row(srv, road), LongRow{});
                EXPECT_EQ(srv.ca.sqlcode, 100);
                for (const i4 t : srv.statements) EXPECT_NE(t, GCA1_FETCH) << "a fetch of more than one row";
            }
        }
    }
}

// A hostile server's long value in a cursor's row: a negative segment
// length, a segment longer than the bytes that come, a head or an indicator
// cut short. Whether read into a variable or skipped, the fetch fails with
// a short read (37000, 0x970040), nothing is stored past the variable, and
// the next fetch reads its row. A value longer than the variable is cut to
// it with warning 1 and its length in the indicator.
TEST(Cursor, HostileLongValueInACursorRowFailsOnlyItsFetch) {
    const std::string good = i4_bytes(2) + long_value({"fine"}) + i4_bytes(20);
    struct Case {
        const char* what;
        std::string row;
    };
    const std::string head = Body().i4v(3).i4v(0).i4v(0).b;
    const Case cases[] = {
        {"negative segment length", i4_bytes(1) + head + Body().i4v(1).i2v(-5).raw("abcde").i4v(0).u1(0).i4v(10).b},
        {"segment longer than what comes", i4_bytes(1) + head + Body().i4v(1).i2v(32767).raw("abc").b},
        {"head cut short", i4_bytes(1) + head.substr(0, 5)},
        {"indicator cut short", i4_bytes(1) + head + Body().i2v(1).b},
        {"segment length cut short", i4_bytes(1) + head + Body().i4v(1).u1(4).b},
        {"null byte missing", i4_bytes(1) + head + Body().i4v(1).i2v(2).raw("ab").i4v(0).b},
    };
    for (const Case& c : cases) {
        for (const LongRoad road : {LongRoad::READ, LongRoad::SKIP}) {
            SCOPED_TRACE(std::string(c.what) + (road == LongRoad::READ ? ", read" : ", skipped"));
            Server srv(one_row_each({c.row, good}, 5), kLongLayout);
            srv.open(0);
            const LongRow got = fetch_long_row(srv, road, 40);
            EXPECT_EQ(got.a, 1);
            EXPECT_EQ(got.z, kNoValue);
            EXPECT_EQ(srv.ca.sqlcode, -GE_COMM);
            EXPECT_EQ(static_cast<STATUS>(srv.ca.sqlerrd[0]), E_LQ0040_SHORT_READ) << std::hex << srv.ca.sqlerrd[0];
            EXPECT_EQ(fetch_long_row(srv, LongRoad::READ), (LongRow{2, "fine", 20}));
            EXPECT_EQ(srv.ca.sqlcode, 0) << std::hex << srv.ca.sqlerrd[0];
        }
    }
    // Cut to the variable: 9 bytes of 12 and a C string's end.
    Server srv(one_row_each({i4_bytes(1) + long_value({"hello, ", "world"}) + i4_bytes(10), good}, 5), kLongLayout);
    srv.open(0);
    QZsqInit(&srv.ca);
    ASSERT_EQ(QZcsRetrieve("c1", 0, 0), 1);
    i4 a = 0, z = 0;
    i2 ind = 5;
    std::vector<char> text(10, '\x7f');
    QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &a);
    QZcsGetio(&ind, 1, DB_CHR_TYPE, 9, text.data());
    QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &z);
    QZcsERetrieve();
    EXPECT_EQ(srv.ca.sqlcode, 0);
    EXPECT_EQ(srv.ca.sqlwarn.sqlwarn1, 'W');
    EXPECT_EQ(ind, 12);
    EXPECT_EQ(std::string(text.data()), "hello, wo");
    EXPECT_EQ(z, 10);
    EXPECT_EQ(fetch_long_row(srv, LongRoad::READ), (LongRow{2, "fine", 20}));
}

// A read handler given a cursor column that is no long value is refused
// (31000, 0x9700e1) and reads nothing of it; the row's end skips it, so the
// next fetches, from the stream as without one, read their own rows.
TEST(Cursor, ReadHandlerOnAShortColumnLeavesTheNextRowsInPlace) {
    for (const i4 prefetch : {0, 1}) {
        SCOPED_TRACE(prefetch == 1 ? "no stream" : "with a stream");
        i4 next = 1;
        Server srv([&next](i4 asked) {
            std::vector<Piece> out;
            i4 n = 0;
            for (; n < asked && next <= 3; ++n) out.push_back({GCA_TUPLES, row(next++), true});
            out.push_back({GCA_RESPONSE, response(next > 3 ? 0x10 : 0, n), true});
            return out;
        });
        srv.open(prefetch);
        EXPECT_EQ(QZcs_GetState(srv.s.ses, "c1", 0, 0)->stream != nullptr, prefetch == 0);
        QZsqInit(&srv.ca);
        ASSERT_EQ(QZcsRetrieve("c1", 0, 0), 1);
        i2 ind = 0;
        QZLQldh_LoDataHandler(1, &ind, [](void*) -> i4 { return 0; }, nullptr);
        QZcsERetrieve();
        EXPECT_EQ(srv.ca.sqlcode, -GE_BAD_ARGUMENT);
        EXPECT_EQ(static_cast<STATUS>(srv.ca.sqlerrd[0]), E_LQ00E1_NOT_LONG) << std::hex << srv.ca.sqlerrd[0];
        EXPECT_EQ(srv.fetch(), 2);
        EXPECT_EQ(srv.fetch(), 3);
        EXPECT_EQ(srv.fetch(), kNoValue);
        EXPECT_EQ(srv.ca.sqlcode, 100);
    }
}

}  // namespace
