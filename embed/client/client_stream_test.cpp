// Pre-fetch streams over exact server buffers: sizing, loading with errors
// between tuple messages, replay in arrival order, values whose count
// straddles two saved messages, and a hostile server's counts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "embed/client/cgc_fake.h"
#include "embed/client/cgc_stream_fuzz.h"

using namespace cgcfake;

namespace {

std::string response(i4 rqstatus, i4 rowcount) {
    Body b;
    b.i4v(1).i4v(rqstatus).i4v(rowcount).i4v(0).i4v(0).i4v(0).i4v(0).i4v(0).i4v(0).i4v(0).raw(std::string(16, '\0'));
    return b.b;
}

std::string error_body(const std::string& sqlstate, const std::string& text) {
    Body b;
    b.i4v(1).i4v(ss_encode(sqlstate.c_str())).i4v(0).i4v(0).i4v(0).i4v(0x55).i4v(1);
    b.i4v(DB_CHA_TYPE).i4v(0).i4v(static_cast<i4>(text.size())).raw(text);
    return b.b;
}

// A compressed nullable varchar of `width` wire bytes (count, text, null byte).
std::string nvarchar(const std::string& text) {
    Body b;
    b.i2v(static_cast<i2>(text.size())).raw(text).u1(0);
    return b.b;
}

CGC_PREFETCH_STREAM* open(Block& blk, i4 row_length, i4 wanted) {
    CGC_PREFETCH_STREAM* ps = nullptr;
    EXPECT_EQ(QZcga1_open_stream(blk.cgc, false, "c1", row_length, wanted, &ps), 0);
    return ps;
}

void start_reading(Block& blk, CGC_PREFETCH_STREAM* ps) {
    ps->cps_flags |= CGC_PS_READING;
    blk.cgc->cgc_prefetch = ps;
}

i4 read_value(Block& blk, i4 width, i4 datatype, char* out) {
    DB_VALUE_DESC v{out, width, static_cast<i2>(datatype), 0, -1};
    return QZcgc_get_value(blk.cgc, GCA_TUPLES, CGC_GET_COLUMN, &v);
}

TEST(ClientStream, Sizing) {
    struct Case {
        i4 send_size, row_length, wanted, rows;
    };
    // d = send size, r = row length, n = "prefetchrows"
    const Case cases[] = {
        {4096, 100, 0, 81},       // default: 8192 bytes of whole buffers
        {4096, 100, -4, 81},
        {5000, 100, 0, 100},      // two buffers of 5000
        {4096, 10000, 0, 1},      // a row longer than the default
        {4096, 200, 1000, 757},   // clipped: 37 buffers hold 150000
        {4096, 200, 750, 750},    // exactly at the clip
        {4096, 8, 5, 5},
        {4096, 1, 0x7fffffff, 151552},
    };
    for (const Case& c : cases) {
        Scope scope;
        Block blk(24 + c.send_size);
        CGC_PREFETCH_STREAM* ps = open(blk, c.row_length, c.wanted);
        ASSERT_NE(ps, nullptr);
        EXPECT_EQ(ps->cps_rows, c.rows) << c.send_size << " " << c.row_length << " " << c.wanted;
        EXPECT_EQ(ps->cps_response.gca_rowcount, GCA_ROWCOUNT_NONE);
        QZcga2_close_stream(blk.cgc, ps);
    }
    Scope scope;
    Block blk;
    CGC_PREFETCH_STREAM* ps = nullptr;
    EXPECT_EQ(QZcga1_open_stream(blk.cgc, false, "c", 0, 5, &ps), 1);   // no row length: no stream
    EXPECT_EQ(QZcga1_open_stream(nullptr, false, "c", 8, 5, &ps), 1);
    EXPECT_EQ(ps, nullptr);
}

// Rows 2..4 of a fetch of 4 with an error between the tuple messages: the
// error reaches the handler only when reading gets to row 3, then the
// end-of-error call; every value arrives whole.
TEST(ClientStream, ErrorBetweenTuplesIsReplayedInArrivalOrder) {
    Scope scope;
    Block blk(24 + 64);
    const std::string row2 = "row2row2", row3 = "row3row3", row4 = "row4row4";
    queue(scope.f, GCA_TUPLES, row2, 1000);
    queue(scope.f, GCA_ERROR, error_body("01000", "between"), 1000);
    queue(scope.f, GCA_TUPLES, row3 + row4, 5);
    queue(scope.f, GCA_RESPONSE, response(0x10, 4), 1000);
    CGC_PREFETCH_STREAM* ps = open(blk, 8, 4);
    ASSERT_EQ(QZcga3_load_stream(blk.cgc, ps), 0);
    EXPECT_TRUE(events.empty());             // saved, not handed out
    EXPECT_EQ(ps->cps_response.gca_rowcount, 4);
    EXPECT_EQ(ps->cps_flags & (CGC_PS_LOADING | CGC_PS_ERROR_SAVED), 0u);
    EXPECT_EQ(blk.cgc->cgc_prefetch, nullptr);
    std::vector<std::string> seen;
    for (const std::string& want : {row2, row3, row4}) {
        start_reading(blk, ps);
        char buf[8];
        size_t before = events.size();
        ASSERT_EQ(read_value(blk, 8, DB_CHA_TYPE, buf), 8);
        EXPECT_EQ(std::string(buf, 8), want);
        seen.push_back(std::to_string(events.size() - before));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "2", "0"}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, CGC_HDL_DBERR);
    EXPECT_EQ(events[0].text, "between");
    EXPECT_EQ(events[0].sqlstate, "01000");
    EXPECT_FALSE(events[1].has_info);
    EXPECT_EQ(ps->cps_messages, nullptr);
    QZcga2_close_stream(blk.cgc, ps);
}

// A nullable compressed varchar whose 2-byte count is split between two
// saved messages, at every split point.
TEST(ClientStream, CompressedCountSplitAcrossSavedMessages) {
    const std::string rows = nvarchar("hello") + nvarchar("") + nvarchar("abcdefghij");
    for (size_t piece = 1; piece <= rows.size(); ++piece) {
        Scope scope;
        Block blk(24 + 64);
        queue(scope.f, GCA_TUPLES, rows, piece);
        queue(scope.f, GCA_RESPONSE, response(0x10, 3), 1000);
        CGC_PREFETCH_STREAM* ps = open(blk, 13, 3);
        ASSERT_EQ(QZcga3_load_stream(blk.cgc, ps), 0) << piece;
        for (const std::string& text : {std::string("hello"), std::string(""), std::string("abcdefghij")}) {
            start_reading(blk, ps);
            char buf[13];
            std::memset(buf, '#', sizeof buf);
            ASSERT_EQ(read_value(blk, 13, -DB_VCH_TYPE, buf), 13) << piece;
            i2 count;
            std::memcpy(&count, buf, 2);
            EXPECT_EQ(count, static_cast<i2>(text.size()));
            EXPECT_EQ(std::string(buf + 2, text.size()), text);
            EXPECT_EQ(buf[12], 0) << "null byte at the end of the full width";
        }
        EXPECT_TRUE(events.empty()) << piece;
        QZcga2_close_stream(blk.cgc, ps);
    }
}

// Rows read from a stream in line (the value at hand in the first saved
// message) give what the stream reader gives on its own: the same bytes and
// results, the saved messages freed at the same reads, whatever the pieces
// the server cut the rows into. Plain and compressed values, nullable ones,
// and counts beyond the width.
TEST(ClientStream, ValuesReadInLineMatchTheStreamReader) {
    struct Column {
        i4 width;
        i4 datatype;   // compressed kind from it, in mode CGC_GET_COLUMN
        i4 mode;
    };
    const Column columns[] = {{4, DB_INT_TYPE, 0}, {12, DB_VCH_TYPE, CGC_GET_COLUMN},
                              {13, -DB_VCH_TYPE, CGC_GET_COLUMN}, {8, DB_FLT_TYPE, CGC_GET_COLUMN},
                              {6, DB_VCH_TYPE, CGC_GET_COLUMN}};
    auto vch = [](const std::string& text) {
        Body b;
        b.i2v(static_cast<i2>(text.size())).raw(text);
        return b.b;
    };
    std::string rows;
    const char* texts[] = {"hello", "", "0123456789", "x"};
    for (i4 r = 0; r < 4; ++r) {
        Body b;
        b.i4v(r * 1000 + 7);
        rows += b.b + vch(texts[r]) + nvarchar(texts[3 - r]) + std::string(8, static_cast<char>('a' + r));
        rows += vch(r == 2 ? "toolong" : "ok");   // a count past the width is cut to it
    }
    for (size_t piece = 1; piece <= rows.size() + 1; ++piece) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        Scope scope;
        Block in_line(24 + 256), alone(24 + 256);
        CGC_PREFETCH_STREAM* ps[2];
        for (int k = 0; k < 2; ++k) {
            queue(scope.f, GCA_TUPLES, rows, piece);
            queue(scope.f, GCA_RESPONSE, response(0x10, 4), 1000);
            Block& blk = k == 0 ? in_line : alone;
            ps[k] = open(blk, 43, 4);
            ASSERT_EQ(QZcga3_load_stream(blk.cgc, ps[k]), 0);
            start_reading(blk, ps[k]);
        }
        auto saved = [](const CGC_PREFETCH_STREAM* p) {
            std::string state;
            for (const CGC_STREAM_MESSAGE* m = p->cps_messages; m != nullptr; m = m->csm_next)
                state += std::to_string(m->csm_offset) + "/" + std::to_string(m->csm_length) + " ";
            return state;
        };
        for (i4 r = 0; r < 4; ++r) {
            for (const Column& c : columns) {
                SCOPED_TRACE("row " + std::to_string(r) + " width " + std::to_string(c.width));
                char a[16], b[16];
                std::memset(a, '#', sizeof a);
                std::memset(b, '#', sizeof b);
                DB_VALUE_DESC v{a, c.width, static_cast<i2>(c.datatype), 0, -1};
                const i4 got = QZcgc_get_value(in_line.cgc, GCA_TUPLES, c.mode, &v);
                const i4 kind = c.mode == CGC_GET_COLUMN ? QZcgc_cvar_kind(c.datatype) : 0;
                const i4 want = QZcga5_get_data(alone.cgc, GCA_TUPLES, c.width, b, kind);
                EXPECT_EQ(got, want);
                EXPECT_EQ(std::string(a, sizeof a), std::string(b, sizeof b));
                EXPECT_EQ(saved(ps[0]), saved(ps[1]));
            }
        }
        EXPECT_TRUE(events.empty());
        QZcga2_close_stream(in_line.cgc, ps[0]);
        QZcga2_close_stream(alone.cgc, ps[1]);
    }
}

// What a hostile or broken server can send, and the status each gives; a
// failed load leaves the stream empty with a zero response (the cursor's
// next fetch ends it).
TEST(ClientStream, HostileAnswers) {
    struct Case {
        const char* what;
        std::vector<std::pair<i4, std::string>> msgs;
        STATUS status;
    };
    const std::vector<Case> cases = {
        {"response counts more rows than asked", {{GCA_TUPLES, std::string(16, 'x')}, {GCA_RESPONSE, response(0, 3)}},
         E_LC0029_STREAM_ROWS},
        {"more tuples than asked", {{GCA_TUPLES, std::string(24, 'x')}, {GCA_RESPONSE, response(0, 2)}},
         E_LC0029_STREAM_ROWS},
        {"the answer ends on a descriptor", {{GCA_TUPLES, std::string(8, 'x')}, {GCA_TDESCR, std::string(16, '\0')}},
         E_LC002A_STREAM_END},
        {"the association ends", {{GCA_TUPLES, std::string(8, 'x')}}, E_LC002A_STREAM_END},
    };
    for (const Case& c : cases) {
        Scope scope;
        Block blk(24 + 64);
        for (const auto& [type, body] : c.msgs) queue(scope.f, type, body, 10);
        CGC_PREFETCH_STREAM* ps = open(blk, 8, 2);
        EXPECT_EQ(QZcga3_load_stream(blk.cgc, ps), 1) << c.what;
        bool found = false;
        for (const Event& e : events) found |= e.local == static_cast<i4>(c.status);
        EXPECT_TRUE(found) << c.what;
        EXPECT_EQ(ps->cps_messages, nullptr) << c.what;
        EXPECT_EQ(ps->cps_response.gca_rowcount, 0) << c.what;
        EXPECT_EQ(blk.cgc->cgc_prefetch, nullptr) << c.what;
        QZcga2_close_stream(blk.cgc, ps);
    }
}

// A stream never hands out more than it holds: a value longer than what
// is left gives what is there and 0x98002b, a read of an empty stream 0.
TEST(ClientStream, ReadsNeverGoPastTheSavedBytes) {
    Scope scope;
    Block blk(24 + 64);
    queue(scope.f, GCA_TUPLES, "abc", 100);
    queue(scope.f, GCA_RESPONSE, response(0x10, 1), 100);
    CGC_PREFETCH_STREAM* ps = open(blk, 3, 1);
    ASSERT_EQ(QZcga3_load_stream(blk.cgc, ps), 0);
    start_reading(blk, ps);
    char buf[10] = {};
    EXPECT_EQ(read_value(blk, 10, DB_CHA_TYPE, buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().local, static_cast<i4>(E_LC002B_STREAM_EMPTY));
    events.clear();
    EXPECT_EQ(read_value(blk, 10, DB_CHA_TYPE, buf), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].local, static_cast<i4>(E_LC002B_STREAM_EMPTY));
    QZcga2_close_stream(blk.cgc, ps);
}

TEST(ClientStream, ResetEmptiesAndKeepsOnlyTheTraceFlag) {
    Scope scope;
    Block blk(24 + 64);
    queue(scope.f, GCA_TUPLES, "abcdef", 100);
    queue(scope.f, GCA_RESPONSE, response(0, 2), 100);
    CGC_PREFETCH_STREAM* ps = nullptr;
    ASSERT_EQ(QZcga1_open_stream(blk.cgc, true, "c", 3, 2, &ps), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(QZcga3_load_stream(blk.cgc, ps), 0);
    start_reading(blk, ps);
    QZcga6_reset_stream(blk.cgc);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PRTCSR* - Load c: asked-rows = 2, row-length = 3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PRTCSR* - Reset c: free 1 message buffer(s)\n"), std::string::npos) << out;
    EXPECT_EQ(ps->cps_flags, CGC_PS_TRACE);
    EXPECT_EQ(ps->cps_messages, nullptr);
    EXPECT_EQ(ps->cps_response.gca_rowcount, 0);
    EXPECT_EQ(blk.cgc->cgc_prefetch, nullptr);
    // An error with no stream loading goes to the handler as before.
    CGC_EVENT_INFO info{};
    EXPECT_EQ(QZcga4_load_error(blk.cgc, &info), 1);
    QZcga2_close_stream(blk.cgc, ps);
}

// Fetch after fetch on one stream: each load's rows read back as sent,
// whether its messages are larger or smaller than the one read before,
// never past the bytes a load saved; closing the stream gives back every
// block it took.
TEST(ClientStream, FetchAfterFetchReadsItsOwnBytesAndCloseFreesThemAll) {
    struct Fetch {
        std::string tuples;
        size_t piece;   // bytes a message
    };
    const Fetch fetches[] = {
        {"aaaaaaaa", 100},
        {"bbbbbbbbccccccccddddddddeeeeeeeeffffffffgggggggg", 100},   // larger than the message before
        {"hhhhhhhh", 100},                                           // smaller
        {"iiiiiiiijjjjjjjj", 8},                                     // two messages
        {"kkkkkkkkllllllllmmmmmmmm", 100},
    };
    Scope scope;
    Block blk(24 + 64);
    u_i8 before = 0, after = 0;
    MEactual(&before, nullptr);
    CGC_PREFETCH_STREAM* ps = open(blk, 8, 8);
    ASSERT_NE(ps, nullptr);
    for (const Fetch& f : fetches) {
        const i4 rows = static_cast<i4>(f.tuples.size() / 8);
        queue(scope.f, GCA_TUPLES, f.tuples, f.piece);
        queue(scope.f, GCA_RESPONSE, response(0, rows), 100);
        blk.cgc->cgc_msg_flags = 0;   // as the next fetch's query leaves them
        ASSERT_EQ(QZcga3_load_stream(blk.cgc, ps), 0) << f.tuples;
        for (i4 r = 0; r < rows; ++r) {
            start_reading(blk, ps);
            char buf[8];
            ASSERT_EQ(read_value(blk, 8, DB_CHA_TYPE, buf), 8) << f.tuples;
            EXPECT_EQ(std::string(buf, 8), f.tuples.substr(static_cast<size_t>(r) * 8, 8));
        }
        EXPECT_EQ(ps->cps_messages, nullptr) << f.tuples;
        EXPECT_TRUE(events.empty()) << f.tuples;
        // Nothing more than the load saved, though a message kept from
        // before may have room for more.
        start_reading(blk, ps);
        char buf[8];
        EXPECT_EQ(read_value(blk, 8, DB_CHA_TYPE, buf), 0) << f.tuples;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].local, static_cast<i4>(E_LC002B_STREAM_EMPTY));
        events.clear();
    }
    QZcga2_close_stream(blk.cgc, ps);
    MEactual(&after, nullptr);
    EXPECT_EQ(after, before);
}

// An interrupt empties the stream a row is being read from, so the
// cursor's next fetch ends it.
TEST(ClientStream, InterruptResetsTheStream) {
    Scope scope;
    Block blk(24 + 64);
    queue(scope.f, GCA_TUPLES, "abcdef", 100);
    queue(scope.f, GCA_RESPONSE, response(0, 2), 100);
    CGC_PREFETCH_STREAM* ps = open(blk, 3, 2);
    ASSERT_EQ(QZcga3_load_stream(blk.cgc, ps), 0);
    start_reading(blk, ps);
    queue(scope.f, GCA_IACK, std::string(4, '\0'), 100);
    QZcgc_break(blk.cgc, 0);
    ASSERT_FALSE(scope.f.sent.empty());
    EXPECT_EQ(scope.f.sent.back().type, GCA_ATTENTION);
    EXPECT_EQ(ps->cps_messages, nullptr);
    EXPECT_EQ(ps->cps_response.gca_rowcount, 0);
    EXPECT_EQ(ps->cps_flags, 0u);
    EXPECT_EQ(blk.cgc->cgc_prefetch, nullptr);
    QZcga2_close_stream(blk.cgc, ps);
}

// The fuzz entry point survives random bytes and every truncation of a
// well-formed answer (run under the sanitizers).
TEST(ClientStream, FuzzEntryPointOnRandomAndTruncatedInput) {
    Body good;
    good.i2v(13).u1(3).u1(0);
    const std::string rows = nvarchar("hello") + nvarchar("") + nvarchar("abcdefghij");
    good.u1(0).i2v(static_cast<i2>(rows.size())).raw(rows);
    const std::string err = error_body("01000", "x");
    good.u1(1).i2v(static_cast<i2>(err.size())).raw(err);
    const std::string resp = response(0x10, 3);
    good.u1(2).i2v(static_cast<i2>(resp.size())).raw(resp);
    const auto* bytes = reinterpret_cast<const u_i1*>(good.b.data());
    EXPECT_EQ(cgc_fuzz_prefetch_stream(bytes, good.b.size()), 3);   // 13-byte values: all three rows
    // Cut before the response arrives, the load fails and nothing is read.
    for (size_t n = 0; n < good.b.size() - resp.size() - 3; ++n)
        EXPECT_EQ(cgc_fuzz_prefetch_stream(bytes, n), 0) << n;
    std::mt19937 rng(20261214);   // fixed seed: the same inputs every run
    for (int i = 0; i < 3000; ++i) {
        std::string in = good.b;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < flips; ++k) in[rng() % in.size()] = static_cast<char>(rng());
        if (i % 3 == 0) {
            in.resize(rng() % 200);
            for (char& ch : in) ch = static_cast<char>(rng());
        }
        cgc_fuzz_prefetch_stream(reinterpret_cast<const u_i1*>(in.data()), in.size());
    }
}

// Found by the fuzzer: a response counting the most negative number of rows
// overflowed the trace line's arithmetic.
TEST(StreamFuzz, MostNegativeRowCountIsTracedWithoutOverflow) {
    const u_i1 input[] = {0x09, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x02, 0x38, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x2c, 0x02, 0x38, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xb9, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    cgcfake::cgc_fuzz_prefetch_stream(input, sizeof input);
    SUCCEED();
}

}  // namespace
