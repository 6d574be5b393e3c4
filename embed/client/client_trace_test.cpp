// The message tracer: bodies printed field by field, messages split across
// buffers (streamed or collected), the continuation limit, values that must
// not be shown, and hostile bodies (truncated at every length, random,
// split anywhere) that must never be read past.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/me.h"
#include "embed/hdr/cgctrace.h"

namespace {

// Collects what the tracer prints through capture. Tests search this one string, so a test that
// traces several messages clears it between them when a later check must not match earlier output.
std::string g_out;
// A positive length gives the exact number of bytes to take, so the text need not end in a NUL
// there. With zero or a negative length the text is read up to its NUL.
void capture(i4 /*flush*/, i4 length, const char* text) {
    if (length > 0)
        g_out.append(text, static_cast<size_t>(length));
    else
        g_out.append(text);
}

// Little-endian body builder.
struct Body {
    std::vector<char> b;
    // Copies the integer's bytes as they lie in memory, so the body is little-endian only because
    // the host is. Returning the body lets fields be chained in wire order.
    Body& i4v(i4 v) {
        const char* p = reinterpret_cast<const char*>(&v);
        b.insert(b.end(), p, p + 4);
        return *this;
    }
    Body& bytes(const void* p, size_t n) {
        const char* c = static_cast<const char*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    Body& str(const std::string& s) { return bytes(s.data(), s.size()); }
    // Lays out a 12-byte head (type, precision, data length) and then the data. The length comes
    // from the data itself, so a test wanting a head that disagrees with its data has to build it
    // by hand or cut the body.
    Body& value(i4 type, i4 prec, const std::string& data) {
        i4v(type).i4v(prec).i4v(static_cast<i4>(data.size()));
        return str(data);
    }
    // A plain four-byte integer takes 16 bytes in all, 12 of head and 4 of data. The cut offsets
    // in the query test count on that.
    Body& int_value(i4 v) { return value(30, 0, std::string(reinterpret_cast<const char*>(&v), 4)); }
};

class Tracer : public ::testing::Test {
protected:
    // Holds the trace state between calls, which is how a message can continue from one buffer to
    // the next. Each test gets a new fixture and so starts with a zeroed block.
    CGC_ASSOC_BLOCK block{};
    void SetUp() override {
        g_out.clear();
        block.cgc_protocol = 68;
        QZcgct1_set_trace(&block, 80, nullptr, capture);
    }
    // The tracer may still hold a continuation buffer hung on the block when a test ends. It is
    // released with MEfree, not delete, and only if there is one.
    void TearDown() override {
        if (block.cgc_trace.cgt_cont_buf) MEfree(block.cgc_trace.cgt_cont_buf);
    }
    // Traces `body` as buffers cut at `cuts` (offsets), each an exact heap
    // copy so a read past it is caught.
    void trace(i4 kind, i4 type, const std::vector<char>& body, std::vector<size_t> cuts = {}) {
        cuts.push_back(body.size());
        size_t from = 0;
        for (size_t i = 0; i < cuts.size(); ++i) {
            size_t n = cuts[i] - from;
            std::vector<char> copy(body.begin() + static_cast<long>(from),
                                   body.begin() + static_cast<long>(cuts[i]));
            // An empty piece still gets a valid one-byte allocation, while the event reports
            // length 0.
            char* heap = new char[n ? n : 1];
            if (n) std::memcpy(heap, copy.data(), n);
            CGC_TRACE_EVENT ev{kind, 7, type, static_cast<i4>(n), heap, nullptr,
                               i + 1 == cuts.size() ? 1 : 0};
            QZcgct2_gen_trace(&block.cgc_trace, &ev);
            // The buffer is gone before the next piece is traced. Whatever the tracer needs later
            // it must have copied during the call, not kept as a pointer.
            delete[] heap;
            from = cuts[i];
        }
    }
    size_t count(const std::string& what) const {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches would count too.
        // An empty search string would also match at every position.
        for (size_t at = g_out.find(what); at != std::string::npos; at = g_out.find(what, at + 1)) ++n;
        return n;
    }
};

// Compares the whole output, so spacing, field order and the closing line are all fixed here. Ten
// integers and a 16-byte key give the 56 bytes reported: 10 * 4 + 16.
TEST_F(Tracer, ResponseBodyExactly) {
    Body b;
    b.i4v(5).i4v(0x40).i4v(12).i4v(1).i4v(2).i4v(3).i4v(4).i4v(5).i4v(6).i4v(7);
    for (int i = 0; i < 16; ++i) b.b.push_back(static_cast<char>(i));
    trace(9, 27, b.b);
    EXPECT_EQ(g_out,
              "GCA Service: GCA_RECEIVE\n"
              " gca_association_id: 7\n"
              " gca_message_type: GCA_RESPONSE\n"
              " gca_data_length: 56\n"
              " gca_end_of_data: TRUE\n"
              " gca_data_area: GCA_RE_DATA\n"
              "  gca_rid: 5\n"
              "  gca_rqstatus: 0x040\n"
              "  gca_rowcount: 12\n"
              "  gca_r[hi,lo]stamp: [1, 2]\n"
              "  gca_cost: 3\n"
              "  gca_errd[0,1,4,5]: [4, 5, 6, 7]\n"
              "  gca_logkey[16]: [0x000102030405060708090a0b0c0d0e0f]\n"
              "-------------- End of GCA Message ------------\n\n");
}

TEST_F(Tracer, QueryOverThreeBuffersHasOneHeadAndNumbersValuesOn) {
    Body b;
    b.i4v(2).i4v(0x11);
    b.value(51, 0, "select a from t where k = ");
    b.int_value(42);
    b.value(51, 0, " and name = 'x'");
    // End of the first value: 8 bytes of query head, 12 of value head and 26 of text make 46. The
    // second cut is at 46 + 16 + 12 + 5 = 79, which leaves " and " in the middle buffer and the
    // remaining 10 bytes of text in the last.
    const size_t v1 = 8 + 12 + 26;
    // The second cut falls inside the third value's text: it continues.
    trace(8, 13, b.b, {v1, v1 + 16 + 12 + 5});
    EXPECT_EQ(count("GCA Service:"), 1u) << g_out;
    EXPECT_EQ(count("GCA_Q_DATA"), 1u);
    EXPECT_NE(g_out.find("gca_qdata[0]:"), std::string::npos);
    EXPECT_NE(g_out.find("gca_qdata[1]:"), std::string::npos);
    EXPECT_NE(g_out.find("gca_qdata[2]:"), std::string::npos);
    // The third value spans two buffers but is numbered once. A fourth index would mean the
    // continuation had been taken for a new value.
    EXPECT_EQ(count("gca_qdata["), 3u);
    EXPECT_NE(g_out.find("gca_value: 42\n"), std::string::npos);
    EXPECT_NE(g_out.find("gca_value:  and \n"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("name = 'x'\n"), std::string::npos) << g_out;
    EXPECT_EQ(count("End of GCA Message"), 1u);
    EXPECT_EQ(g_out.find("data bytes left"), std::string::npos) << g_out;
}

TEST_F(Tracer, ErrorInTwoBuffersIsDelayedThenPrintedWhole) {
    Body b;
    b.i4v(1);                           // one element
    b.i4v(0x2a3d5);                     // some encoded SQLSTATE
    b.i4v(0).i4v(0).i4v(0x1).i4v(1234).i4v(1);
    b.value(20, 0, "table not found");
    // Offset 10 is in the middle of the third integer, which covers bytes 8 to 11. Unlike the
    // query above, this message is held until its end, so the split field is printed from the
    // joined bytes.
    trace(9, 28, b.b, {10});
    const size_t delayed = g_out.find("-- Tracing delayed until End of Message --\n");
    ASSERT_NE(delayed, std::string::npos) << g_out;
    const size_t body = g_out.find("GCA_ER_DATA");
    ASSERT_NE(body, std::string::npos);
    // The delay note is written when the first buffer arrives, so it has to come ahead of the body
    // that is printed once the second is in.
    EXPECT_LT(delayed, body);
    EXPECT_NE(g_out.find("   gca_sqlstate: "), std::string::npos);
    EXPECT_NE(g_out.find("   gca_local_error: 1234\n"), std::string::npos);
    EXPECT_NE(g_out.find("gca_value: table not found\n"), std::string::npos) << g_out;
    EXPECT_EQ(count("End of GCA Message"), 1u);
}

TEST_F(Tracer, CollectedFirstBufferAboveFiveThousandIsNotTraced) {
    std::vector<char> body(5200 + 40, 'x');
    // The first buffer has 5200 bytes and the second the remaining 40. The size of the first alone
    // turns tracing off; the second only brings the end of the message, which is still marked, as
    // untraced.
    trace(9, 21, body, {5200});
    EXPECT_NE(g_out.find("-- Continuation buffer is too large --\n"
                         "-- Tracing turned off till End of Message --\n"),
              std::string::npos)
        << g_out;
    EXPECT_NE(g_out.find("-------- End of GCA Message (Untraced) -------\n\n"), std::string::npos);
    EXPECT_EQ(g_out.find("GCA_TD_DATA"), std::string::npos);
    // The next message is traced again.
    g_out.clear();
    Body ack;
    ack.i4v(3);
    // Giving up on a large message must last only until its end-of-data flag. This one-buffer
    // message would print nothing if the off state were left set.
    trace(9, 26, ack.b);
    EXPECT_NE(g_out.find("  gca_ak_data: 3\n"), std::string::npos) << g_out;
}

TEST_F(Tracer, NullableIntegerHoldingNull) {
    Body b;
    b.i4v(2).i4v(0x1);
    // A negative type means nullable, and the data then has one more byte at its end: 4 bytes of
    // integer plus 1 make the length 5. A last byte of 1 marks NULL; with 0 in that place the next
    // value prints as 7.
    b.value(-30, 0, std::string("\0\0\0\0\x01", 5));
    b.value(-30, 0, std::string("\x07\0\0\0\0", 5));
    trace(8, 13, b.b);
    EXPECT_NE(g_out.find("gca_type: -30 : nullable DB_INT_TYPE\n"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("gca_value: NULL value skipped\n"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("gca_value: 7\n"), std::string::npos) << g_out;
}

TEST_F(Tracer, SecretsAreNeverPrinted) {
    Body reply;
    // The first integer decides whether the reply may be shown: 2 here suppresses the value, while
    // the echoed reply further down has 0 and is printed.
    reply.i4v(0x2).i4v(1).value(20, 0, "hunter2-reply");
    trace(8, 47, reply.b);
    EXPECT_NE(g_out.find("   NOECHO REPLY not traced.\n"), std::string::npos) << g_out;
    Body parms;
    parms.i4v(3);
    // Parameters 525 and 522 have their values withheld and 513 is printed, so the choice is made
    // by parameter number and not for the message as a whole.
    parms.i4v(525).value(20, 0, "hunter2-rupass");
    parms.i4v(522).value(20, 0, "hunter2-aplid");
    parms.i4v(513).value(20, 0, "tpch");
    trace(8, 2, parms.b);
    EXPECT_EQ(count("   gca_p_value: GCA_USER_DATA not traced\n"), 2u) << g_out;
    EXPECT_NE(g_out.find("gca_value: tpch\n"), std::string::npos);
    // All three hidden values share this prefix, and the output has not been cleared since the
    // first message, so a single search covers both messages.
    EXPECT_EQ(g_out.find("hunter2"), std::string::npos) << g_out;
    // An echoed reply is shown.
    g_out.clear();
    Body echoed;
    echoed.i4v(0).i4v(1).value(20, 0, "yes");
    trace(8, 47, echoed.b);
    EXPECT_NE(g_out.find("gca_prvalue[0]:"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("gca_value: yes\n"), std::string::npos);
}

// Short bodies: a fixed field that does not fit ends the body with a note.
TEST_F(Tracer, ShortFieldsEndTheBody) {
    struct Case {
        i4 type;
        std::vector<char> body;
        const char* expect;
    };
    // Each body stops inside a field. Type 13, for example, has its 8-byte query head and then
    // only 3 of the 12 bytes of a value head. The expected indent differs, two or three spaces,
    // and is part of the check.
    const Case cases[] = {
        {26, {1, 2}, "  -- not enough data --\n"},
        {21, {1, 0, 0, 0, 2}, "  -- not enough data --\n"},
        {16, std::vector<char>(40, 'a'), "  -- not enough data --\n"},
        {44, std::vector<char>(100, 0), "   -- not enough data --\n"},
        {13, {3, 0, 0, 0, 1, 0, 0, 0, 51, 0, 0}, "  -- not enough data --\n"},
        {2, {1, 0, 0, 0, 1, 1}, "   -- not enough data --\n"},
    };
    for (const Case& c : cases) {
        g_out.clear();
        trace(9, c.type, c.body);
        EXPECT_NE(g_out.find(c.expect), std::string::npos) << c.type << "\n" << g_out;
        // A body cut short must still get its closing line, or the trace would not show where the
        // message ended.
        EXPECT_NE(g_out.find("End of GCA Message"), std::string::npos) << c.type;
    }
}

TEST_F(Tracer, UnknownAndEmptyBodies) {
    trace(9, 3, {});
    EXPECT_NE(g_out.find(" gca_data_area: no data for message\n"), std::string::npos);
    g_out.clear();
    trace(9, 51, {1, 2, 3});
    EXPECT_NE(g_out.find("unknown message format\n -- 3 data bytes left --\n"), std::string::npos)
        << g_out;
    g_out.clear();
    // Types 3 and 4 are both sent without data but print different notes, so an empty body is
    // handled according to its type.
    trace(9, 4, {});
    EXPECT_NE(g_out.find("no GCA_ER_DATA\n"), std::string::npos);
}

TEST(TracerTypes, DatatypeNames) {
    struct Case {
        i4 id;
        const char* text;
    };
    // The sign is tested apart from the name. The smallest i4 is included because it has no
    // positive counterpart, so simply negating it would overflow.
    const Case cases[] = {
        {30, "30 : DB_INT_TYPE"}, {-10, "-10 : nullable DB_DEC_TYPE"}, {51, "51 : DB_QTXT_TYPE"},
        {65, "65 : DB_GEOMC_TYPE"}, {99, "99 : DB_unknown_TYPE"}, {-2147483647 - 1,
                                                                 "-2147483648 : nullable DB_unknown_TYPE"},
    };
    for (const Case& c : cases) EXPECT_STREQ(gtr_type(c.id).text, c.text);
}

// Valid-looking bodies of every message type, cut at every length and
// split at every point, and random scripts: the tracer must neither read
// past a buffer (the sanitizer build catches that) nor hang.
TEST(TracerFuzz, TruncatedAndSplitBodiesOfEveryType) {
    // The fixed seed makes each run produce the same scripts, so a failure can be repeated. Adding
    // or removing a call to rng changes everything generated after it.
    std::mt19937 rng(20261214);
    std::vector<char> base;
    {
        Body b;
        b.i4v(2).i4v(0x11).value(51, 0, "select 1").int_value(5).value(-21, 0, std::string("\x03\0abc\0", 6));
        b.i4v(1).i4v(2).str(std::string(64, 'n'));
        b.value(10, (5 << 8) | 2, std::string("\x12\x34\x5c", 3));
        b.value(22, 0, std::string(12, '\0') + std::string("\x01\0\0\0\x02\0hi\0\0\0\0", 12));
        // One 185-byte body is reused under every type number, so for most types its fields do not
        // fit what the type calls for, which is the point.
        base = b.b;
    }
    i4 traced = 0;
    for (i4 type = 0; type <= 52; ++type) {
        for (size_t len = 0; len <= base.size(); ++len) {
            std::vector<u_i1> script;
            script.push_back(static_cast<u_i1>(rng()));
            // One or two buffers: a random cut.
            size_t cut = len ? rng() % (len + 1) : 0;
            // Writes one buffer as a five-byte head and its data: a service bit, the type, the
            // end-of-data flag and the length, low byte first. The script's single leading byte is
            // pushed once, before the first buffer.
            auto add = [&](size_t from, size_t to, bool eod) {
                script.push_back(static_cast<u_i1>(rng() & 1));
                script.push_back(static_cast<u_i1>(type));
                script.push_back(eod ? 1 : 0);
                script.push_back(static_cast<u_i1>((to - from) & 0xff));
                script.push_back(static_cast<u_i1>((to - from) >> 8));
                script.insert(script.end(), base.begin() + static_cast<long>(from),
                              base.begin() + static_cast<long>(to));
            };
            add(0, cut, false);
            add(cut, len, true);
            traced += QZcgct_trace_fuzz(script.data(), script.size(), capture);
            g_out.clear();
        }
    }
    for (i4 run = 0; run < 3000; ++run) {
        std::vector<u_i1> script(rng() % 400);
        for (u_i1& c : script) c = static_cast<u_i1>(rng());
        QZcgct_trace_fuzz(script.data(), script.size(), capture);
        g_out.clear();
    }
    // Guards against a harness that rejects every script, in which case the loops above would pass
    // without tracing anything.
    EXPECT_GT(traced, 0);
}

// Found by the fuzzer: a procedure parameter whose value stays continued at
// the end of a buffer sent the parameter loop round for ever.
TEST(TracerFuzz, ContinuedParameterAtTheEndOfABufferEnds) {
    const u_i1 script[] = {0x1c, 0x00, 0x0d, 0x00, 0x27, 0x00, 0x5d, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x01, 0x14, 0x00, 0x00, 0x00, 0x3d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6c, 0x00, 0x73, 0x65, 0x01, 0x00, 0x00, 0x00, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x71, 0x73, 0x65, 0x6c, 0x65, 0x63, 0x74, 0x20, 0x31};
    alarm(10);   // a hang fails here instead of at the test's time-out
    EXPECT_EQ(QZcgct_trace_fuzz(script, sizeof script, capture), 2);
    // Cancels the pending alarm. Left running, it would kill the process during some later test.
    alarm(0);
    g_out.clear();
}

}  // namespace
