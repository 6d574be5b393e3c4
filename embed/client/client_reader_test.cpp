// The reader fed with descriptors, rows, errors and responses cut into
// receive buffers of every size, so that a split falls at every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cl/hdr/er.h"
#include "embed/client/cgc_fake.h"
#include "embed/hdr/cgccopy.h"

using namespace cgcfake;

namespace {

struct Col {
    i4 length;
    i2 type;
    i2 prec;
    std::string name;
};

struct Msg {
    i4 type;
    std::string body;
};

std::string hex(const char* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(p[i]));
        s += b;
    }
    return s;
}

std::string tdescr(i4 modifier, const std::vector<Col>& cols) {
    i4 tsize = 0;
    for (const Col& c : cols) tsize += c.length;
    Body b;
    b.i4v(tsize).i4v(modifier).i4v(3).i4v(static_cast<i4>(cols.size()));
    for (const Col& c : cols)
        b.i4v(0).i4v(c.length).i2v(c.type).i2v(c.prec).i4v(static_cast<i4>(c.name.size())).raw(c.name);
    return b.b;
}

std::string response(i4 rqstatus, i4 rowcount, const std::string& extra = "") {
    Body b;
    b.i4v(1).i4v(rqstatus).i4v(rowcount).i4v(0).i4v(0).i4v(0).i4v(0).i4v(0).i4v(0).i4v(0).raw(std::string(16, '\0'));
    return b.b + extra;
}

struct ErrElem {
    std::string sqlstate;
    i4 local;
    i4 severity;
    std::vector<std::string> parms;
};

std::string error_body(const std::vector<ErrElem>& els, i4 count_override = 0) {
    Body b;
    b.i4v(count_override ? count_override : static_cast<i4>(els.size()));
    for (const ErrElem& e : els) {
        b.i4v(ss_encode(e.sqlstate.c_str())).i4v(0).i4v(0).i4v(e.severity).i4v(e.local).i4v(static_cast<i4>(e.parms.size()));
        for (const std::string& p : e.parms) b.i4v(DB_CHA_TYPE).i4v(0).i4v(static_cast<i4>(p.size())).raw(p);
    }
    return b.b;
}

std::string events_text() {
    std::string s;
    for (const Event& e : events) {
        char b[96];
        std::snprintf(b, sizeof b, "[ev%d %s g%d l%x s%d %s c%d '", e.event, e.has_info ? "i" : "-", e.generic,
                      static_cast<unsigned>(e.local), e.severity, e.sqlstate.c_str(), e.count);
        s += b;
        s += e.text + "']";
    }
    return s;
}

// What the statement core does for a select: read to the descriptor, take
// it apart, read every row column by column, read to the end of the reply.
std::string read_select(CGC_ASSOC_BLOCK* cgc) {
    std::string out;
    while (QZcgc_read_results(cgc, true, GCA_TDESCR)) {
    }
    if (cgc->cgc_recv_type == GCA_TDESCR) {
        GCA_TD_DATA td{};
        DB_VALUE_DESC dv{};
        dv.db_data = &td;
        dv.db_length = sizeof td;
        if (QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv) != 16) return out + "bad td head";
        out += "td " + std::to_string(td.gca_l_col_desc) + " m" + std::to_string(td.gca_result_modifier) + ";";
        std::vector<GCA_COL_ATT> cols(static_cast<size_t>(td.gca_l_col_desc));
        for (GCA_COL_ATT& c : cols) {
            dv.db_data = &c;
            dv.db_length = sizeof c;
            if (QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv) != 16) return out + "bad col";
            std::string name(static_cast<size_t>(c.gca_l_attname), '?');
            dv.db_data = name.data();
            dv.db_length = c.gca_l_attname;
            if (c.gca_l_attname && QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv) != c.gca_l_attname) return out + "bad name";
            out += name + "/" + std::to_string(c.gca_attdbv.db_datatype) + ";";
        }
        const bool comp = td.gca_result_modifier & GCA_RESULT_COMP;
        i4 rows = 0;
        while (rows < 100) {
            i4 more = QZcgc_more_data(cgc, GCA_TUPLES);
            if (more <= 0) {
                out += "more=" + std::to_string(more) + ";";
                break;
            }
            ++rows;
            out += "row:";
            for (const GCA_COL_ATT& c : cols) {
                std::string v(static_cast<size_t>(c.gca_attdbv.db_length), '\xee');
                DB_VALUE_DESC cv{};
                cv.db_data = v.data();
                cv.db_length = c.gca_attdbv.db_length;
                cv.db_datatype = c.gca_attdbv.db_datatype;
                i4 got = QZcgc_get_value(cgc, GCA_TUPLES, comp ? CGC_GET_COLUMN : 0, &cv);
                out += std::to_string(got) + "=" + hex(v.data(), v.size()) + ",";
                if (got < 0) break;
            }
            out += ";";
        }
    }
    while (QZcgc_read_results(cgc, false, GCA_RESPONSE)) {
    }
    out += "resp " + std::to_string(cgc->cgc_response.gca_rqstatus) + "/" + std::to_string(cgc->cgc_response.gca_rowcount);
    return out + events_text();
}

// Runs `msgs` through a fresh block at every piece size from 1 to the
// longest body + 1 and returns the transcript of each size that differs
// from the first.
void sweep(const std::vector<Msg>& msgs, const std::string& expected,
           const std::function<std::string(CGC_ASSOC_BLOCK*)>& reader = read_select) {
    size_t longest = 1;
    for (const Msg& m : msgs) longest = std::max(longest, m.body.size());
    // Pieces stay within the 1024-byte data area of the test block.
    for (size_t n = 1; n <= std::min<size_t>(longest + 1, 1000); ++n) {
        Scope s;
        Block b;
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0x13);
        for (const Msg& m : msgs) queue(s.f, m.type, m.body, n);
        std::string got = reader(b.cgc);
        EXPECT_EQ(got, expected) << "piece size " << n;
        if (got != expected) return;
    }
}

std::string cvar(const std::string& text, i4 nullable_flag = -1) {
    Body b;
    b.i2v(static_cast<i2>(text.size())).raw(text);
    if (nullable_flag >= 0) b.u1(static_cast<u_i1>(nullable_flag));
    return b.b;
}

// What a compressed value becomes at full width: its wire bytes, the rest
// untouched (0xee), the null byte also last.
std::string widened(const std::string& text, i4 width, i4 nullable_flag = -1) {
    std::string v(static_cast<size_t>(width), '\xee');
    u_i2 n = static_cast<u_i2>(text.size());
    std::memcpy(v.data(), &n, 2);
    std::memcpy(v.data() + 2, text.data(), text.size());
    if (nullable_flag >= 0) {
        // The null byte is copied where it came and again at the last byte.
        v[2 + text.size()] = static_cast<char>(nullable_flag);
        v[static_cast<size_t>(width - 1)] = static_cast<char>(nullable_flag);
    }
    return hex(v.data(), v.size());
}

const std::string dec_1234_56 = std::string("\x00\x00\x00\x00\x01\x23\x45\x6c", 8);

TEST(ClientReader, DescriptorRowsAndResponseAtEverySplit) {
    std::vector<Col> cols = {
        {8, DB_DEC_TYPE, 15 * 256 + 2, "o_totalprice"},
        {9, -DB_DEC_TYPE, 15 * 256 + 2, "sum"},
        {7, DB_VCH_TYPE, 0, "v"},
        {23, -DB_VCH_TYPE, 0, "nv"},
        {8, DB_FLT_TYPE, 0, "f"},
    };
    const std::string dec = dec_1234_56;
    const std::string ndec = dec + std::string("\x00", 1);
    const std::string nnull = std::string(8, '\0') + std::string("\x01", 1);
    double f8 = 2.5;
    std::string fbytes(reinterpret_cast<const char*>(&f8), 8);
    // Row 1: a five-byte varchar, a nullable one of 11 bytes; row 2: an
    // empty varchar and a NULL. Row 2 follows in a second message split
    // inside the compressed count.
    std::string row1 = dec + ndec + cvar("abcde") + cvar("hello world", 0) + fbytes;
    std::string row2 = dec + nnull + cvar("") + cvar("", 1) + fbytes;
    std::string tuples = row1 + row2;
    const size_t cut = row1.size() + dec.size() + nnull.size() + 1;  // between the count bytes
    std::vector<Msg> msgs = {
        {GCA_TDESCR, tdescr(GCA_NAMES_FOLLOW | GCA_RESULT_COMP, cols)},
        {GCA_TUPLES, tuples.substr(0, cut)},
        {GCA_TUPLES, tuples.substr(cut)},
        {GCA_RESPONSE, response(0, 2)},
    };
    std::string expected = "td 5 m17;o_totalprice/10;sum/-10;v/21;nv/-21;f/31;";
    expected += "row:8=" + hex(dec.data(), 8) + ",9=" + hex(ndec.data(), 9) + ",";
    expected += "7=" + widened("abcde", 7) + ",23=" + widened("hello world", 23, 0) + ",8=" + hex(fbytes.data(), 8) + ",;";
    expected += "row:8=" + hex(dec.data(), 8) + ",9=" + hex(nnull.data(), 9) + ",7=" + widened("", 7) +
                ",23=" + widened("", 23, 1) + ",8=" + hex(fbytes.data(), 8) + ",;";
    expected += "more=0;resp 0/2";
    sweep(msgs, expected);
}

TEST(ClientReader, UncompressedRowsStraddleMessages) {
    std::vector<Col> cols = {{8, DB_DEC_TYPE, 15 * 256 + 2, "p"}, {7, DB_VCH_TYPE, 0, "v"}};
    std::string row = dec_1234_56 + cvar("ab") + std::string(3, 'x');
    std::vector<Msg> msgs = {
        {GCA_TDESCR, tdescr(GCA_NAMES_FOLLOW, cols)},
        {GCA_TUPLES, row + row.substr(0, 5)},
        {GCA_TUPLES, row.substr(5)},
        {GCA_RESPONSE, response(0, 2)},
    };
    std::string r = "row:8=" + hex(row.data(), 8) + ",7=" + hex(row.data() + 8, 7) + ",;";
    sweep(msgs, "td 2 m1;p/10;v/21;" + r + r + "more=0;resp 0/2");
}

TEST(ClientReader, ServerErrorsInsteadOfDescriptor) {
    std::vector<Msg> msgs = {
        {GCA_ERROR, error_body({{"42000", 0x1234, 0, {"injected error"}},
                                {"22012", 7, 0, {"first", "second", "third text"}}})},
        {GCA_RESPONSE, response(0x8, -99)},
    };
    const i4 g1 = ss_2_ge("42000", 0x1234);
    const i4 g2 = ss_2_ge("22012", 7);
    ASSERT_NE(g1, 0);
    std::string expected = "resp 8/-99[ev2 i g" + std::to_string(g1) + " l1234 s0 42000 c1 'injected error'][ev2 i g" +
                           std::to_string(g2) + " l7 s0 22012 c1 'third text']";
    sweep(msgs, expected);
}

TEST(ClientReader, ErrorElementCountsAndParameters) {
    // Twelve elements: only the first is read. No parameters: no text.
    std::vector<ErrElem> twelve(12, {"42000", 1, 0, {"x"}});
    twelve[0].parms = {};
    const i4 g = ss_2_ge("42000", 1);
    sweep({{GCA_ERROR, error_body(twelve)}, {GCA_RESPONSE, response(8, -99)}},
          "resp 8/-99[ev2 i g" + std::to_string(g) + " l1 s0 42000 c0 '']");
    // A user message keeps its severity and its own SQLSTATE.
    const i4 g2 = ss_2_ge("01000", 2);
    sweep({{GCA_ERROR, error_body({{"01000", 2, GCA_ERMESSAGE, {"hi"}}})}, {GCA_RESPONSE, response(8, -99)}},
          "resp 8/-99[ev2 i g" + std::to_string(g2) + " l2 s1 01000 c1 'hi']");
}

TEST(ClientReader, OldProtocolCarriesTheGenericNumber) {
    Scope s;
    Block b(24 + 1024, 59);
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
    Body e;
    e.i4v(1).i4v(40100).i4v(0).i4v(0).i4v(0).i4v(5).i4v(0).i4v(0).i4v(0);
    queue(s.f, GCA_ERROR, e.b, 100);
    queue(s.f, GCA_RESPONSE, response(8, -99), 100);
    EXPECT_EQ(read_select(b.cgc), "resp 8/-99[ev2 i g40100 l5 s0 5000K c0 '']");
}

// Malformed error data is reported and never read past.
TEST(ClientReader, MalformedErrorsAreErrorsNotOverruns) {
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    };
    char bad[16];
    std::snprintf(bad, sizeof bad, "%x", static_cast<unsigned>(E_LC0026_BAD_ERROR_DATA));
    Body negcount;
    negcount.i4v(-3).raw(std::string(40, 'z'));
    Body negparm;
    negparm.i4v(1).i4v(ss_encode("42000")).i4v(0).i4v(0).i4v(0).i4v(1).i4v(-1);
    Body longparm;
    longparm.i4v(1).i4v(ss_encode("42000")).i4v(0).i4v(0).i4v(0).i4v(1).i4v(1);
    longparm.i4v(DB_CHA_TYPE).i4v(0).i4v(1501).raw(std::string(1501, 'q'));
    Body negvalue;
    negvalue.i4v(1).i4v(ss_encode("42000")).i4v(0).i4v(0).i4v(0).i4v(1).i4v(1);
    negvalue.i4v(DB_CHA_TYPE).i4v(0).i4v(-20).raw(std::string(8, 'q'));
    Body beyond;  // claims 900 bytes, the message holds 10
    beyond.i4v(1).i4v(ss_encode("42000")).i4v(0).i4v(0).i4v(0).i4v(1).i4v(1);
    beyond.i4v(DB_CHA_TYPE).i4v(0).i4v(900).raw(std::string(10, 'q'));
    std::string lc = "[ev5 i g31000 l" + std::string(bad) + " s0  c2 'GCA_ERROR']";
    std::vector<Case> cases = {
        {"negative element count", negcount.b, "resp 8/-99" + lc},
        {"negative parameter count", negparm.b, "resp 8/-99" + lc},
        {"parameter longer than the text buffer", longparm.b, "resp 8/-99" + lc},
        {"negative parameter length", negvalue.b, "resp 8/-99" + lc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sweep({{GCA_ERROR, c.body}, {GCA_RESPONSE, response(8, -99)}}, c.expected);
    }
    // A parameter longer than its message: the reply ends first.
    Scope s;
    Block b;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
    queue(s.f, GCA_ERROR, beyond.b, 2000);
    queue(s.f, GCA_RESPONSE, response(8, -99), 2000);
    read_select(b.cgc);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event, CGC_HDL_CGCERR);
    EXPECT_EQ(static_cast<STATUS>(events[0].local), E_LC0021_REPLY_SHORT);
}

TEST(ClientReader, TraceRunsPromptsEventsAndUnknownTypes) {
    std::vector<Msg> msgs = {
        {GCA_TRACE, "trace one"},
        {GCA_TRACE, "two"},
        {GCA_PROMPT, "pp"},
        {GCA_EVENT, "ev"},
        {99, "??"},
        {GCA_RESPONSE, response(0, 5)},
    };
    Scope s;
    Block b;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
    for (const Msg& m : msgs) queue(s.f, m.type, m.body, 1000);
    EXPECT_EQ(QZcgc_read_results(b.cgc, false, GCA_RESPONSE), 0);
    char scratch[32];
    EXPECT_STREQ(QZcc2_util_type_name(99, scratch), "GCA_MSG_0X0063");
    // The unknown type fails the statement and ends nothing: the reply
    // goes on to its response.
    EXPECT_EQ(events_text(), "[ev1 i g1 l0 s0  c1 'trace one'][ev1 i g0 l0 s0  c1 'two'][ev1 i g-1 l0 s0  c0 '']"
                             "[ev9 i g0 l0 s0  c1 'pp'][ev8 i g0 l0 s0  c0 '']"
                             "[ev5 i g31000 l980024 s0  c1 'GCA_MSG_0X0063']");
    EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 5);
    EXPECT_TRUE(s.f.in.empty());
}

TEST(ClientReader, ResponseBeyondFiftySixBytesIsNeitherCopiedNorConsumed) {
    Scope s;
    Block b;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
    queue(s.f, GCA_RESPONSE, response(0x10, 1, "EXTRA"), 1000);
    EXPECT_EQ(QZcgc_read_results(b.cgc, false, GCA_RESPONSE), 0);
    EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 1);
    EXPECT_EQ(b.cgc->cgc_data_offset, 56);
    EXPECT_EQ(b.cgc->cgc_data_length, 61);
}

// Every kind of reply with every message that cannot stand in it, in two
// pieces, before the reply's own end: a statement's reply and those of the
// transaction requests fail once with E_LC0024 and are read on to their
// end; the connect dialogue fails; a break passes it over on its way to the
// acknowledgement; a wait for an event goes on waiting. Nothing ends where
// the message stands.
TEST(ClientReader, MessagesThatCannotStandInAReplyEndNothing) {
    enum Kind { STATEMENT, BEGIN_TRANSACTION, END_TRANSACTION, PREPARE, CONNECT, BREAK, EVENT_WAIT };
    struct Reply {
        Kind kind;
        const char* name;
        i4 end;   // the message that ends it
    };
    const Reply replies[] = {{STATEMENT, "statement", GCA_RESPONSE},
                             {BEGIN_TRANSACTION, "begin transaction", GCA_S_BTRAN},
                             {END_TRANSACTION, "end transaction", GCA_S_ETRAN},
                             {PREPARE, "prepare to commit", GCA_DONE},
                             {PREPARE, "prepare to commit, refused", GCA_REFUSE},
                             {CONNECT, "connect", GCA_ACCEPT},
                             {BREAK, "break", GCA_IACK},
                             {EVENT_WAIT, "event wait", GCA_EVENT}};
    const i4 types[] = {GCA_ACCEPT, GCA_S_BTRAN, GCA_S_ETRAN, GCA_DONE, GCA_REFUSE, GCA_IACK, GCA_MD_ASSOC,
                        GCA_ATTENTION, GCA_ACK, GCA_NP_INTERRUPT, 0x44, 99, 0x500, GCA_MSG_TYPE_MAX};
    char lc24[16];
    std::snprintf(lc24, sizeof lc24, "%x", static_cast<unsigned>(E_LC0024_UNKNOWN_MSG));
    for (const Reply& r : replies) {
        for (const i4 type : types) {
            // Either answer ends a prepare to commit.
            if (type == r.end || (r.kind == PREPARE && (type == GCA_DONE || type == GCA_REFUSE))) continue;
            char scratch[32];
            const std::string name = QZcc2_util_type_name(type, scratch);
            SCOPED_TRACE(std::string(r.name) + " with " + name);
            Scope s;
            Block b;
            s.f.buffered = true;
            s.f.in.push_back({type, "ab", false});
            s.f.in.push_back({type, "c", true});
            s.f.in.push_back({r.end, r.end == GCA_ACCEPT ? "" : r.end == GCA_EVENT ? "ev" : response(0, 5), true});
            switch (r.kind) {
            case STATEMENT:
                QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
                while (QZcgc_read_results(b.cgc, false, GCA_RESPONSE)) {
                }
                break;
            case BEGIN_TRANSACTION:
            case END_TRANSACTION:
            case PREPARE:
                QZcgc_init_msg(b.cgc, r.kind == BEGIN_TRANSACTION ? GCA_Q_BTRAN
                                      : r.kind == END_TRANSACTION ? GCA_Q_ETRAN
                                                                  : GCA_SECURE,
                               DB_SQL, 0);
                while (QZcgc_read_results(b.cgc, true, r.end)) {
                }
                break;
            case CONNECT:
                QZcgc_init_msg(b.cgc, GCA_MD_ASSOC, DB_SQL, 0);
                b.cgc->cgc_msg_flags |= CGC_M_CONNECTING;
                while (QZcgc_read_results(b.cgc, true, GCA_ACCEPT)) {
                }
                break;
            case BREAK: QZcgc_break(b.cgc, 0); break;
            case EVENT_WAIT: EXPECT_EQ(QZcgc_event_read(b.cgc, 0), 0); break;
            }
            const std::string misplaced = std::string("i g") + (r.kind == CONNECT ? "37000" : "31000") + " l" + lc24 +
                                          " s0  c1 '" + name + "']";
            const std::string got = events_text();
            if (r.kind == BREAK) {
                EXPECT_EQ(got, "");
                EXPECT_EQ(b.cgc->cgc_recv_type, GCA_IACK);
            } else {
                const std::string first = "[ev" + std::string(r.kind == CONNECT ? "4 " : "5 ") + misplaced;
                EXPECT_EQ(got.substr(0, first.size()), first) << got;
            }
            if (r.kind == EVENT_WAIT) {
                EXPECT_NE(got.find("[ev8 i"), std::string::npos) << got;
            } else {
                EXPECT_TRUE(b.cgc->cgc_msg_flags & CGC_M_COMPLETE);
            }
            if (r.kind == CONNECT) {
                // The dialogue failed where the message stood.
                EXPECT_NE(b.cgc->cgc_recv_type, GCA_ACCEPT);
            } else {
                EXPECT_EQ(got.find(misplaced, got.find(misplaced) + 1), std::string::npos) << "reported twice: " << got;
                EXPECT_FALSE(b.cgc->cgc_assoc_flags & CGC_A_FAILED) << got;
                EXPECT_TRUE(s.f.in.empty()) << "the reply was not read to its end";
                EXPECT_EQ(b.cgc->cgc_recv_type, r.end);
            }
            if (r.kind == STATEMENT || r.kind == END_TRANSACTION || r.kind == PREPARE) {
                EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 5);
            }
        }
    }
}

// What is already received behind a reply's end answers no statement:
// what a server sends on its own (a database event, a copy's map, trace
// text, its release) is taken as such, anything else gives the session up
// (E_LC0038) instead of becoming the next statement's reply.
TEST(ClientReader, WhatWaitsBehindAReplysEndAnswersNoStatement) {
    char lc38[16];
    std::snprintf(lc38, sizeof lc38, "%x", static_cast<unsigned>(E_LC0038_PAST_THE_REPLY));
    const std::string lost = "[ev7 - g0 l0 s0  c0 '']";
    const auto past = [&](const char* type) {
        return "[ev5 i g31000 l" + std::string(lc38) + " s0  c1 '" + type + "']" + lost;
    };
    const Piece event{GCA_EVENT, "ev", true};
    const Piece resp{GCA_RESPONSE, response(0, 6), true};
    const std::string trace = "[ev1 i g1 l0 s0  c1 't'][ev1 i g-1 l0 s0  c0 '']";
    struct Case {
        const char* what;
        std::vector<Piece> behind;
        std::string events;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, "", true},
        {"the response again", {resp}, past("GCA_RESPONSE"), false},
        {"an error", {{GCA_ERROR, error_body({{"42000", 0, 1, {"late"}}}), true}}, past("GCA_ERROR"), false},
        {"trace text", {{GCA_TRACE, "t", true}}, trace, true},
        {"trace text, then the response again", {{GCA_TRACE, "t", true}, resp}, trace + past("GCA_RESPONSE"), false},
        {"a trace piece not ending its message, then the response again", {{GCA_TRACE, "t", false}, resp},
         trace + past("GCA_RESPONSE"), false},
        {"descriptor and rows", {{GCA_TDESCR, "d", true}, {GCA_TUPLES, "r", true}}, past("GCA_TDESCR"), false},
        {"an event", {event}, "[ev8 i g0 l0 s0  c0 '']", true},
        {"two events", {event, event}, "[ev8 i g0 l0 s0  c0 ''][ev8 i g0 l0 s0  c0 '']", true},
        {"an event, then a response", {event, resp}, "[ev8 i g0 l0 s0  c0 '']" + past("GCA_RESPONSE"), false},
        {"the server's release", {{GCA_RELEASE, Body().i4v(0).b, true}}, lost, false},
        {"a copy's map", {{GCA1_C_INTO, "map", true}}, "[ev6 i g41 l0 s0  c0 '']", true},
    };
    enum Path { STATEMENT, SELECT, BREAK };
    for (const Path path : {STATEMENT, SELECT, BREAK}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (path == STATEMENT ? ", statement" : path == SELECT ? ", select" : ", break"));
            Scope s;
            Block b;
            s.f.buffered = true;
            std::string events_before;
            if (path == BREAK) {
                s.f.in.push_back({GCA_IACK, std::string(4, '\0'), true});
            } else {
                if (path == SELECT) {
                    s.f.in.push_back({GCA_TDESCR, tdescr(0, {{4, DB_INT_TYPE, 0, "k"}}), true});
                    s.f.in.push_back({GCA_TUPLES, Body().i4v(7).b, true});
                }
                s.f.in.push_back({GCA_RESPONSE, response(0, 5), true});
            }
            for (const Piece& p : c.behind) s.f.in.push_back(p);
            if (path == BREAK) {
                QZcgc_break(b.cgc, 0);
            } else {
                QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
                if (path == SELECT) {
                    events_before = "td 1 m0;k/30;row:4=07000000,;more=0;resp 0/5";
                    EXPECT_EQ(read_select(b.cgc), events_before + c.events);
                } else {
                    while (QZcgc_read_results(b.cgc, false, GCA_RESPONSE)) {
                    }
                    EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 5);
                }
            }
            if (path != SELECT) {
                EXPECT_EQ(events_text(), c.events);
            }
            EXPECT_TRUE(b.cgc->cgc_msg_flags & CGC_M_COMPLETE);
            EXPECT_EQ(!(b.cgc->cgc_assoc_flags & CGC_A_FAILED), c.kept);
            if (c.kept) {
                EXPECT_TRUE(s.f.in.empty());
            }
            // The next statement reads its own reply, or finds the line gone.
            EXPECT_TRUE(next_statement_reads_its_own(s.f, b.cgc));
        }
    }
}

// A piece that arrives `delay` ms after the one before it was taken.
Piece after(Piece p, i4 delay) {
    p.delay = delay;
    return p;
}

// The block a handler reads for: the fake's handler, and what the event
// reader does with an event's rest (it reads it to its end).
CGC_ASSOC_BLOCK* g_reading = nullptr;
i4 reading_handler(i4 event, CGC_EVENT_INFO* info) {
    handler(event, info);
    if (event == CGC_HDL_EVENT && g_reading != nullptr)
        while (!(g_reading->cgc_msg_flags & (CGC_M_END_DATA | CGC_M_COMPLETE)) &&
               !(g_reading->cgc_assoc_flags & CGC_A_FAILED))
            QZcc3_read_buffer(g_reading, -1, GCA_NORMAL);
    return 0;
}

// A wait for an event (of 3 s, or a poll) ends at its event, or at its
// time, whatever comes meanwhile; a message it began that does not come
// whole gets CGC_CUT_GRACE_MS more, and is then cut: the session is given
// up, as its rest would reach whoever reads next. Otherwise the next
// statement reads its own reply. What answers a request or is data, there
// where no reply is open, fails the wait in the program's sight (a local
// error) and the wait goes on; so does what ends it otherwise than its
// event. The time is the fake's: each row shows where the wait ends, to
// the millisecond.
TEST(ClientReader, TimedWaitsEndInTheirTimeWhateverComes) {
    constexpr i4 G = CGC_CUT_GRACE_MS;
    enum Got { EVENT, NONE, CUT, INTERRUPTED, LOST, MISPLACED, ENDED };
    const Piece ev{GCA_EVENT, "ev", true};
    const std::string prompt = Body().i4v(0).i4v(0).i4v(8).i4v(1).i4v(DB_CHA_TYPE).i4v(0).i4v(5).raw("Name?").b;
    const Piece prompt_head{GCA_PROMPT, prompt.substr(0, 10), false};
    const Piece prompt_rest{GCA_PROMPT, prompt.substr(10), true};
    const Piece interrupt{GCA_NP_INTERRUPT, std::string(4, '\0'), true, 0, true};
    struct Case {
        const char* what;
        std::vector<Piece> in;   // the first comes 500 ms into a wait, at once for a poll
        Got wait;
        i8 wait_ends;            // ms after the wait began
        Got poll;
        i8 poll_ends;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, NONE, 3000, NONE, 0},
        {"an event", {ev}, EVENT, 500, EVENT, 0},
        {"an event in two pieces", {{GCA_EVENT, "e", false}, after({GCA_EVENT, "v", true}, 800)}, EVENT, 1300, EVENT,
         800},
        {"an event's first piece, then nothing", {{GCA_EVENT, "e", false}}, CUT, 3000 + G, CUT, G},
        {"a whole trace message", {{GCA_TRACE, "t", true}}, NONE, 3000, NONE, 0},
        {"a trace piece, then nothing", {{GCA_TRACE, "t", false}}, CUT, 3000 + G, CUT, G},
        {"a whole prompt", {{GCA_PROMPT, prompt, true}}, NONE, 3000, NONE, 0},
        {"a prompt whose rest comes within the grace", {prompt_head, after(prompt_rest, 1000)}, NONE, 3000, NONE,
         1000},
        {"a prompt whose rest comes past the wait's end", {prompt_head, after(prompt_rest, 3000)}, NONE, 3500, CUT, G},
        {"a prompt piece, then nothing", {prompt_head}, CUT, 3000 + G, CUT, G},
        {"a misplaced message's piece, then nothing", {{99, "ab", false}}, CUT, 3000 + G, CUT, G},
        {"an error message's count, then nothing", {{GCA_ERROR, Body().i4v(1).b, false}}, CUT, 3000 + G, CUT, G},
        {"an interrupt", {interrupt}, INTERRUPTED, 500, INTERRUPTED, 0},
        {"the server's release", {{GCA_RELEASE, Body().i4v(0).b, true}}, LOST, 500, LOST, 0},
        {"a response", {{GCA_RESPONSE, response(0, 6), true}}, MISPLACED, 3000, MISPLACED, 0},
        {"a procedure's return", {{GCA_RETPROC, std::string(20, '\0'), true}}, MISPLACED, 3000, MISPLACED, 0},
        {"an end transaction's answer", {{GCA_S_ETRAN, response(0, 6), true}}, MISPLACED, 3000, MISPLACED, 0},
        {"a descriptor", {{GCA_TDESCR, "d", true}}, MISPLACED, 3000, MISPLACED, 0},
        {"rows", {{GCA_TUPLES, "r", true}}, MISPLACED, 3000, MISPLACED, 0},
        {"an acknowledgement", {{GCA_ACK, "", true}}, MISPLACED, 3000, MISPLACED, 0},
        {"an unknown message", {{99, "x", true}}, MISPLACED, 3000, MISPLACED, 0},
        {"a connect's refusal", {{GCA_REJECT, "", true}}, ENDED, 500, ENDED, 0},
        // Its error's second piece ends it just before the wait's time and
        // grace are up, and says more follows: the look behind it keeps
        // to the wait's time.
        {"a connect's refusal whose error is cut, the last piece late", {{GCA_REJECT, Body().i4v(1).i4v(0).b, false},
         after({GCA_REJECT, Body().i4v(0).b, false}, 4400)}, CUT, 3000 + G, CUT, G},
    };
    char lc3a[16];
    std::snprintf(lc3a, sizeof lc3a, "%x", static_cast<unsigned>(E_LC003A_MESSAGE_CUT));
    for (const Case& c : cases) {
        for (const i4 seconds : {3, 0}) {
          for (const bool select : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (seconds ? ", a wait of 3 s" : ", a poll") + (select ? ", after a select" : ""));
            Scope s;
            Block b;
            b.cgc->cgc_handler = reading_handler;
            g_reading = b.cgc;
            s.f.channels = true;
            s.f.receive_limit = 200;
            if (select) {
                // A select's reply leaves its rows due no longer.
                QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
                s.f.in.push_back({GCA_TDESCR, tdescr(0, {{4, DB_INT_TYPE, 0, "k"}}), true});
                s.f.in.push_back({GCA_TUPLES, Body().i4v(7).b, true});
                s.f.in.push_back({GCA_RESPONSE, response(0, 1), true});
                EXPECT_EQ(read_select(b.cgc), "td 1 m0;k/30;row:4=07000000,;more=0;resp 0/1");
                events.clear();
            }
            for (size_t i = 0; i < c.in.size(); ++i)
                s.f.in.push_back(i == 0 ? after(c.in[0], seconds ? 500 : 0) : c.in[i]);
            const i8 began = s.f.now;
            const i4 rc = QZcgc_event_read(b.cgc, seconds);
            g_reading = nullptr;
            const Got want = seconds ? c.wait : c.poll;
            EXPECT_EQ(s.f.now - began, seconds ? c.wait_ends : c.poll_ends);
            EXPECT_LT(s.f.receives, 50) << "the wait spun";
            const std::string got = events_text();
            EXPECT_EQ(got.find("l" + std::string(lc3a)) != std::string::npos, want == CUT) << got;
            EXPECT_EQ((b.cgc->cgc_assoc_flags & CGC_A_FAILED) != 0, want == CUT || want == LOST) << got;
            EXPECT_EQ(b.cgc->cgc_recv_type == GCA_EVENT, want == EVENT) << got;
            EXPECT_EQ(rc, want == NONE || want == EVENT || want == MISPLACED ? 0 : 1) << got;
            // Every error of the wait reaches the program's SQLCA (or the
            // session's loss does).
            if (want != CUT && want != LOST) {
                EXPECT_EQ(got.find("[ev4"), std::string::npos) << got;
            }
            if (want == MISPLACED || want == ENDED) {
                EXPECT_EQ(got.substr(0, 15), "[ev5 i g31000 l") << got;
            }
            if (select) {
                EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 1) << "the select's answer changed";
            }
            EXPECT_EQ(!s.f.sent.empty(), want == INTERRUPTED) << "only an interrupt is acknowledged";
            EXPECT_EQ(b.cgc->cgc_wait_end, 0);
            if (want != CUT && want != LOST) {
                EXPECT_TRUE(s.f.in.empty());
            }
            EXPECT_TRUE(next_statement_reads_its_own(s.f, b.cgc));
          }
        }
    }
}

// What arrives after a reply's end, before the next statement goes out,
// answers no statement: the statement looks at the line first. What a
// server sends on its own is taken (an event, a copy's map, trace text),
// an interrupt is acknowledged and fails nothing; anything else, or a
// message begun that does not come whole within the grace, gives the
// session up
// (E_LC0038, E_LC003A) before the statement is sent.
TEST(ClientReader, WhatComesBetweenRepliesAnswersNoStatement) {
    char lc38[16];
    std::snprintf(lc38, sizeof lc38, "%x", static_cast<unsigned>(E_LC0038_PAST_THE_REPLY));
    char lc3a[16];
    std::snprintf(lc3a, sizeof lc3a, "%x", static_cast<unsigned>(E_LC003A_MESSAGE_CUT));
    const std::string lost = "[ev7 - g0 l0 s0  c0 '']";
    const auto stray = [&](const char* type) {
        return "[ev5 i g31000 l" + std::string(lc38) + " s0  c1 '" + type + "']" + lost;
    };
    const auto late = [](Piece p) {
        p.late = true;
        return p;
    };
    const Piece event = late({GCA_EVENT, "ev", true});
    struct Case {
        const char* what;
        std::vector<Piece> between;
        std::string events;   // raised as the next statement begins
        bool kept;
        bool acknowledged = false;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, "", true},
        {"the response again", {late({GCA_RESPONSE, response(0, 6), true})}, stray("GCA_RESPONSE"), false},
        {"an error", {late({GCA_ERROR, error_body({{"42000", 0, 1, {"late"}}}), true})}, stray("GCA_ERROR"), false},
        {"rows", {late({GCA_TUPLES, "r", true})}, stray("GCA_TUPLES"), false},
        {"an event", {event}, "[ev8 i g0 l0 s0  c0 '']", true},
        {"an event, then the response again", {event, late({GCA_RESPONSE, response(0, 6), true})},
         "[ev8 i g0 l0 s0  c0 '']" + stray("GCA_RESPONSE"), false},
        {"an interrupt", {late({GCA_NP_INTERRUPT, std::string(4, '\0'), true, 0, true})}, "", true, true},
        {"a copy's map", {late({GCA1_C_INTO, "map", true})}, "[ev6 i g41 l0 s0  c0 '']", true},
        {"the server's release", {late({GCA_RELEASE, Body().i4v(0).b, true})}, lost, false},
        {"a trace message", {late({GCA_TRACE, "tick", true})}, "[ev1 i g1 l0 s0  c1 'tick'][ev1 i g-1 l0 s0  c0 '']",
         true},
        {"a trace message in two pieces, then the response again",
         {late({GCA_TRACE, "ti", false}), {GCA_TRACE, "ck", true}, late({GCA_RESPONSE, response(0, 6), true})},
         "[ev1 i g1 l0 s0  c1 'ti'][ev1 i g0 l0 s0  c1 'ck'][ev1 i g-1 l0 s0  c0 '']" + stray("GCA_RESPONSE"), false},
        {"a trace piece, then nothing", {late({GCA_TRACE, "ti", false})},
         "[ev1 i g1 l0 s0  c1 'ti'][ev5 i g31000 l" + std::string(lc3a) + " s0  c1 'GCA_TRACE']" + lost, false},
        {"an event's first piece, then nothing", {late({GCA_EVENT, "e", false})},
         "[ev8 i g0 l0 s0  c0 ''][ev5 i g31000 l" + std::string(lc3a) + " s0  c1 'GCA_EVENT']" + lost, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scope s;
        Block b;
        s.f.buffered = true;
        s.f.channels = true;
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
        s.f.in.push_back({GCA_RESPONSE, response(0, 5), true});
        for (const Piece& p : c.between) s.f.in.push_back(p);
        while (QZcgc_read_results(b.cgc, true, GCA_RESPONSE)) {
        }
        // The reply is whole and its own; what is late is not there yet.
        EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 5);
        EXPECT_EQ(events_text(), "");
        EXPECT_EQ(s.f.in.size(), c.between.size());
        const i8 began = s.f.now;
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
        EXPECT_EQ(events_text(), c.events);
        EXPECT_EQ(!(b.cgc->cgc_assoc_flags & CGC_A_FAILED), c.kept);
        EXPECT_LE(s.f.now - began, CGC_CUT_GRACE_MS);
        size_t acks = 0;
        for (const Sent& m : s.f.sent) acks += m.type == GCA_IACK;
        EXPECT_EQ(acks, c.acknowledged ? 1u : 0u);
        if (c.kept) {
            EXPECT_TRUE(s.f.in.empty());
            s.f.in.push_back({GCA_RESPONSE, response(0, kNextRows), true});
            while (QZcgc_read_results(b.cgc, true, GCA_RESPONSE)) {
            }
            EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, kNextRows);
        } else {
            // The statement is not sent over a line given up, nor is a
            // reply to it waited for: its readers end at once.
            QZcgc_end_msg(b.cgc);
            for (const Sent& m : s.f.sent) EXPECT_NE(m.type, GCA_QUERY);
            const i4 receives = s.f.receives;
            EXPECT_EQ(QZcgc_read_results(b.cgc, true, GCA_TDESCR), 0);
            EXPECT_EQ(QZcgc_more_data(b.cgc, GCA_TUPLES), 0);
            EXPECT_EQ(s.f.receives, receives);
        }
    }
}

// The event reader's reads (reading_handler), and a copy the server asks
// for refused as the copy driver refuses one that answers no statement:
// the client's response, then the server's reply read to its end.
i4 refusing_handler(i4 event, CGC_EVENT_INFO* info) {
    reading_handler(event, info);
    CGC_ASSOC_BLOCK* cgc = g_reading;
    if (event != CGC_HDL_COPY || cgc == nullptr) return 0;
    cgc->cgc_assoc_flags |= CGC_A_COPY;
    GCA_RE_DATA refusal{};
    refusal.gca_rqstatus = 1;
    refusal.gca_rowcount = -1;
    QZcgcp2_write_response(cgc, &refusal);
    while (!(cgc->cgc_msg_flags & CGC_M_COMPLETE) && !(cgc->cgc_assoc_flags & CGC_A_FAILED))
        QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
    cgc->cgc_assoc_flags &= ~CGC_A_COPY;
    return 0;
}

// A statement keeps its own response: nothing behind its reply's end
// becomes it, neither a message that cuts short another one taken there
// (a trace piece, an event's) nor what a copy's exchange there reads. What
// stands behind the end is taken as the server's own, or gives the session
// up (E_LC0038 names it; an event's piece whose rest never comes is cut,
// E_LC003A), whether it is received when the reply ends or comes before
// the next statement goes out; the next statement reads its own reply.
// Pieces that end their messages, in the reply and behind it, are read as
// ever.
TEST(ClientReader, AStatementKeepsItsOwnResponse) {
    char lc38[16];
    std::snprintf(lc38, sizeof lc38, "l%x", static_cast<unsigned>(E_LC0038_PAST_THE_REPLY));
    char lc3a[16];
    std::snprintf(lc3a, sizeof lc3a, "l%x", static_cast<unsigned>(E_LC003A_MESSAGE_CUT));
    const auto past = [&](const char* type) { return std::string(lc38) + " s0  c1 '" + type + "']"; };
    const Piece trace_piece{GCA_TRACE, "t", false};
    const Piece resp{GCA_RESPONSE, response(0, 6), true};
    const Piece copy_map{GCA1_C_INTO, "map", true};
    Piece resp_late_eog{GCA_RESPONSE, response(6, 0).substr(0, 18), true, 0, false, true};
    resp_late_eog.delay = 900;
    struct Case {
        const char* what;
        std::vector<Piece> reply;    // in front of the reply's own response
        std::vector<Piece> behind;
        std::string gone;            // what the report that gives the session up holds; empty: kept
    };
    const std::vector<Case> cases = {
        // Read as ever.
        {"nothing behind", {}, {}, ""},
        {"trace pieces that end their messages, in the reply and behind it",
         {{GCA_TRACE, "a", true}, {GCA_TRACE, "b", false}, {GCA_TRACE, "c", true}},
         {{GCA_TRACE, "d", true}, {GCA_TRACE, "e", false}, {GCA_TRACE, "f", true}}, ""},
        {"a trace piece in the reply, cut short by a descriptor", {trace_piece, {GCA_TDESCR, "", true}}, {}, ""},
        {"an event in two pieces", {}, {{GCA_EVENT, "e", false}, {GCA_EVENT, "v", true}}, ""},
        {"a copy's map, its refusal answered", {}, {copy_map, resp}, ""},
        // Cut short behind the end.
        {"a trace piece, then the response again", {}, {trace_piece, resp}, past("GCA_RESPONSE")},
        {"a trace piece, then a procedure's return", {}, {trace_piece, {GCA_RETPROC, std::string(76, '\x09'), true}},
         past("GCA_RETPROC")},
        {"a trace piece, then an end transaction's answer", {}, {trace_piece, {GCA_S_ETRAN, response(0, 6), true}},
         past("GCA_S_ETRAN")},
        {"a trace piece, then an error", {}, {trace_piece, {GCA_ERROR, error_body({{"42000", 0, 1, {"late"}}}), true}},
         past("GCA_ERROR")},
        {"a trace piece, then a descriptor", {}, {trace_piece, {GCA_TDESCR, "d", true}}, past("GCA_TDESCR")},
        {"a trace piece, then rows", {}, {trace_piece, {GCA_TUPLES, "r", true}}, past("GCA_TUPLES")},
        {"a trace piece, then a prompt", {}, {trace_piece, {GCA_PROMPT, std::string(40, '\0'), true}},
         past("GCA_PROMPT")},
        {"a trace piece, then an acknowledgement", {}, {trace_piece, {GCA_IACK, std::string(4, '\0'), true}},
         past("GCA_IACK")},
        {"a trace piece, then an unknown message", {}, {trace_piece, {99, "x", true}}, past("GCA_MSG_0X0063")},
        {"a trace piece, then an event", {}, {trace_piece, {GCA_EVENT, "ev", true}}, ""},
        {"a trace piece, then a copy's map, its refusal answered", {}, {trace_piece, copy_map, resp}, ""},
        {"an event's piece, then the response again", {}, {{GCA_EVENT, "e", false}, resp},
         std::string(lc3a) + " s0  c1 'next']"},
        // The fuzz finding: empty unended pieces of a trace message and a
        // descriptor in the reply; behind its response an empty trace
        // piece and, 900 ms later, a short response ending the group.
        {"empty unended pieces in the reply, a trace piece and a late response behind it",
         {{GCA_TRACE, "", false}, {GCA_TDESCR, "", false}}, {{GCA_TRACE, "", false}, resp_late_eog},
         past("GCA_RESPONSE")},
    };
    for (const Case& c : cases) {
        for (const bool late : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (late ? ", come before the next statement" : ", received already"));
            Scope s;
            Block b;
            b.cgc->cgc_handler = refusing_handler;
            g_reading = b.cgc;
            s.f.buffered = true;
            s.f.receive_limit = 200;
            QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
            for (const Piece& p : c.reply) s.f.in.push_back(p);
            s.f.in.push_back({GCA_RESPONSE, response(0, 5), true});
            for (Piece p : c.behind) {
                p.late = late;
                s.f.in.push_back(p);
            }
            while (QZcgc_read_results(b.cgc, false, GCA_RESPONSE)) {
            }
            EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 5);
            EXPECT_EQ(b.cgc->cgc_response.gca_rqstatus, 0);
            EXPECT_EQ(s.f.in.empty(), !late || c.behind.empty());
            EXPECT_TRUE(next_statement_reads_its_own(s.f, b.cgc, late));
            g_reading = nullptr;
            const std::string got = events_text();
            EXPECT_EQ(!(b.cgc->cgc_assoc_flags & CGC_A_FAILED), c.gone.empty()) << got;
            if (!c.gone.empty()) {
                EXPECT_NE(got.find(c.gone), std::string::npos) << got;
            } else {
                EXPECT_EQ(got.find("[ev5"), std::string::npos) << got;
            }
        }
    }
}

// Data stands in a reply only where it is due: a query id in a cursor's
// open, rows once a descriptor was asked for or came (a select run as a
// plain statement too, but not in a cursor's open), copy data in a copy
// into a file. Elsewhere it fails the statement once (E_LC0039, in its
// SQLCA) and the reply is read on to its own end; the next statement reads
// its own reply. Each kind of reply reads its own data as before.
TEST(ClientReader, DataNobodyAskedForFailsTheStatement) {
    enum Kind { UPDATE, UPDATE_WANTING, OPEN, FETCH, SELECT, SELECT_AS_STATEMENT, COPY_INTO, COPY_FROM };
    struct Reply {
        Kind kind;
        const char* name;
        std::vector<i4> stands;   // data types the reply holds of its own
    };
    const Reply replies[] = {{UPDATE, "an update", {}},
                             {UPDATE_WANTING, "an update read wanting its response", {}},
                             {OPEN, "a cursor's open", {GCA_QC_ID}},
                             {FETCH, "a fetch", {GCA_TUPLES}},
                             {SELECT, "a select", {GCA_TUPLES}},
                             {SELECT_AS_STATEMENT, "a select run as a statement", {GCA_TUPLES}},
                             {COPY_INTO, "a copy into a file", {GCA_CDATA}},
                             {COPY_FROM, "a copy from a file", {}}};
    const std::string td = tdescr(0, {{4, DB_INT_TYPE, 0, "k"}});
    char lc39[16];
    std::snprintf(lc39, sizeof lc39, "%x", static_cast<unsigned>(E_LC0039_DATA_NOT_ASKED));
    for (const Reply& r : replies) {
        for (const i4 inserted : {0, GCA_QC_ID, GCA_TUPLES, GCA_CDATA}) {
            if (std::find(r.stands.begin(), r.stands.end(), inserted) != r.stands.end()) continue;
            char scratch[32];
            const std::string name = inserted ? QZcc2_util_type_name(inserted, scratch) : "nothing";
            SCOPED_TRACE(std::string(r.name) + " with " + name);
            Scope s;
            Block b;
            s.f.buffered = true;
            QZcgc_init_msg(b.cgc, r.kind == FETCH ? GCA_FETCH : GCA_QUERY, DB_SQL, 0);
            std::vector<Piece> own;
            switch (r.kind) {
            case OPEN: own = {{GCA_QC_ID, std::string(72, 'i'), true}, {GCA_TDESCR, td, true}}; break;
            case FETCH: own = {{GCA_TUPLES, Body().i4v(7).b, true}}; break;
            case SELECT:
            case SELECT_AS_STATEMENT: own = {{GCA_TDESCR, td, true}, {GCA_TUPLES, Body().i4v(7).b, true}}; break;
            case COPY_INTO: own = {{GCA_CDATA, "rows", true}}; break;
            default: break;
            }
            for (const Piece& p : own) s.f.in.push_back(p);
            if (inserted) {
                s.f.in.push_back({inserted, "ab", false});
                s.f.in.push_back({inserted, "c", true});
            }
            s.f.in.push_back({GCA_RESPONSE, response(0, 5), true});
            std::string read;
            switch (r.kind) {
            case UPDATE:
            case SELECT_AS_STATEMENT:
            case COPY_FROM:
                if (r.kind == COPY_FROM) b.cgc->cgc_assoc_flags |= CGC_A_COPY;
                while (QZcgc_read_results(b.cgc, true, GCA_RESPONSE)) {
                }
                break;
            case UPDATE_WANTING:
                while (QZcgc_read_results(b.cgc, false, GCA_RESPONSE)) {
                }
                break;
            case OPEN: {
                while (QZcgc_read_results(b.cgc, true, GCA_QC_ID)) {
                }
                char id[72];
                DB_VALUE_DESC v{id, sizeof id, 0, 0, -1};
                EXPECT_EQ(QZcgc_get_value(b.cgc, GCA_QC_ID, 0, &v), 72);
                while (QZcgc_read_results(b.cgc, true, GCA_TDESCR)) {
                }
                EXPECT_EQ(b.cgc->cgc_recv_type, GCA_TDESCR);
                while (QZcgc_read_results(b.cgc, true, GCA_RESPONSE)) {
                }
                break;
            }
            case FETCH: {
                while (QZcgc_read_results(b.cgc, true, GCA_TUPLES)) {
                }
                i4 k = 0;
                DB_VALUE_DESC v{&k, 4, DB_INT_TYPE, 0, -1};
                EXPECT_EQ(QZcgc_get_value(b.cgc, GCA_TUPLES, 0, &v), 4);
                EXPECT_EQ(k, 7);
                while (QZcgc_read_results(b.cgc, true, GCA_RESPONSE)) {
                }
                break;
            }
            case SELECT: read = read_select(b.cgc); break;
            case COPY_INTO: {
                b.cgc->cgc_assoc_flags |= CGC_A_COPY | CGC_A_COPY_INTO;
                CGC_COPY_BUFFER buf{};
                while (QZcgcp5_read_data(b.cgc, &buf) == GCA_CDATA) read += std::string(buf.cb_data, static_cast<size_t>(buf.cb_length)) + ";";
                EXPECT_EQ(read, "rows;");
                break;
            }
            }
            b.cgc->cgc_assoc_flags &= ~(CGC_A_COPY | CGC_A_COPY_INTO);
            const std::string misplaced = "[ev5 i g31000 l" + std::string(lc39) + " s0  c1 '" + name + "']";
            const std::string got = events_text();
            if (inserted) {
                EXPECT_NE(got.find(misplaced), std::string::npos) << got;
                EXPECT_EQ(got.find(misplaced, got.find(misplaced) + 1), std::string::npos) << "reported twice: " << got;
            } else {
                EXPECT_EQ(got.find("l" + std::string(lc39)), std::string::npos) << got;
            }
            if (r.kind == SELECT) {
                EXPECT_EQ(read.substr(0, 30), "td 1 m0;k/30;row:4=07000000,;m") << read;
            }
            EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 5);
            EXPECT_FALSE(b.cgc->cgc_assoc_flags & CGC_A_FAILED) << got;
            EXPECT_TRUE(s.f.in.empty()) << "the reply was not read to its end";
            EXPECT_TRUE(next_statement_reads_its_own(s.f, b.cgc));
        }
    }
}

// A message that cannot stand in a statement's reply and ends the
// server's group (end of data and of group) leaves the reply's own end
// unknown: the server's response may follow at once, a moment later or
// never. The statement fails (E_LC0024, or E_LC0039 for data) and the
// session is given up at once, nothing waited for, so no response can
// answer a later statement. A wait has no reply to end: it reports the
// message, and a response there, and goes on to its time.
TEST(ClientReader, AMisplacedMessageThatEndsTheServersGroupGivesTheSessionUp) {
    enum When { AT_ONCE, LATER, NEVER };
    const i4 types[] = {99,          GCA_ACCEPT, GCA_MD_ASSOC, GCA_S_ETRAN, GCA_S_BTRAN, GCA_DONE,  GCA_REFUSE,
                        GCA_IACK,    GCA_ACK,    GCA_PRREPLY,  GCA_TUPLES,  GCA_QC_ID,   GCA_CDATA, 0x500};
    const auto hex = [](STATUS st) {
        char t[16];
        std::snprintf(t, sizeof t, "%x", static_cast<unsigned>(st));
        return std::string(t);
    };
    const std::string lost = "[ev7 - g0 l0 s0  c0 '']";
    for (const i4 type : types) {
        const bool data = type == GCA_TUPLES || type == GCA_QC_ID || type == GCA_CDATA;
        char scratch[32];
        const std::string name = QZcc2_util_type_name(type, scratch);
        const std::string misplaced =
            "[ev5 i g31000 l" + hex(data ? E_LC0039_DATA_NOT_ASKED : E_LC0024_UNKNOWN_MSG) + " s0  c1 '" + name + "']";
        for (const When when : {AT_ONCE, LATER, NEVER}) {
            for (const bool wait : {false, true}) {
                SCOPED_TRACE(name + (when == AT_ONCE ? ", the response at once" : when == LATER ? ", the response 50 ms later" : ", no response") +
                             (wait ? ", in a wait" : ""));
                Scope s;
                Block b;
                s.f.buffered = true;
                s.f.channels = true;
                s.f.in.push_back({type, "ab", false});
                s.f.in.push_back({type, "c", true, 0, false, true});
                Piece own{GCA_RESPONSE, response(0, 6), true};
                if (when == LATER) {
                    own.delay = 50;
                    own.late = true;
                }
                if (when != NEVER) s.f.in.push_back(own);
                const i8 began = s.f.now;
                if (wait) {
                    EXPECT_EQ(QZcgc_event_read(b.cgc, 3), 0);
                    EXPECT_EQ(s.f.now - began, 3000);
                    const std::string stray = when == NEVER ? "" : "[ev5 i g31000 l" + hex(E_LC0024_UNKNOWN_MSG) + " s0  c1 'GCA_RESPONSE']";
                    EXPECT_EQ(events_text(), misplaced + stray);
                    EXPECT_FALSE(b.cgc->cgc_assoc_flags & CGC_A_FAILED);
                    EXPECT_TRUE(s.f.in.empty());
                } else {
                    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
                    while (QZcgc_read_results(b.cgc, true, GCA_RESPONSE)) {
                    }
                    EXPECT_EQ(s.f.now - began, 0) << "waited for more";
                    EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, GCA_ROWCOUNT_NONE);
                    EXPECT_TRUE(b.cgc->cgc_assoc_flags & CGC_A_FAILED);
                    EXPECT_EQ(events_text(), misplaced + lost);
                    // The next statement is not sent over the line given up.
                    events.clear();
                    QZcgc_init_msg(b.cgc, GCA_COMMIT, DB_SQL, 0);
                    QZcgc_end_msg(b.cgc);
                    for (const Sent& m : s.f.sent) EXPECT_NE(m.type, GCA_COMMIT);
                    EXPECT_EQ(events_text(), "");
                }
                EXPECT_TRUE(next_statement_reads_its_own(s.f, b.cgc));
            }
        }
    }
}

TEST(ClientReader, ReleaseAndLostAssociation) {
    {
        // The server releases: failed, event 7 (not while connecting).
        Scope s;
        Block b;
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
        queue(s.f, GCA_RELEASE, Body().i4v(0).b, 100);
        EXPECT_EQ(QZcgc_read_results(b.cgc, true, GCA_RESPONSE), 0);
        EXPECT_TRUE(b.cgc->cgc_assoc_flags & CGC_A_FAILED);
        EXPECT_EQ(events_text(), "[ev7 - g0 l0 s0  c0 '']");
    }
    struct Case {
        STATUS status;
        STATUS reported;
    };
    for (Case c : {Case{E_GC0001_ASSOC_FAIL, E_LC0025_RECV_ASSOC_FAIL}, Case{0x1FE07, E_LC0025_RECV_ASSOC_FAIL},
                   Case{E_GC0002_INV_PARAM, E_LC0001_GCA_FAILED}}) {
        Scope s;
        s.f.receive_fail = c.status;
        Block b;
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
        EXPECT_EQ(QZcgc_read_results(b.cgc, true, GCA_RESPONSE), 0);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(static_cast<STATUS>(events[0].local), c.reported);
        EXPECT_EQ(events[1].event, CGC_HDL_ASSOC_LOST);
        EXPECT_TRUE(b.cgc->cgc_assoc_flags & CGC_A_FAILED);
    }
}

// A block on the fake with the two channels kept apart, a statement sent;
// receives past a limit fail, so a reader that spins ends, and shows it.
struct TwoChannels {
    Scope s;
    Block b;
    TwoChannels() {
        s.f.channels = true;
        s.f.receive_limit = 1000;
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
    }
    void next_statement_reads_its_own() { EXPECT_TRUE(cgcfake::next_statement_reads_its_own(s.f, b.cgc)); }
};

// A server's interrupt waits on the expedited channel and refuses every
// normal receive until it is taken: it is taken and acknowledged, and the
// reply ends. Outside a copy the statement fails (what the interrupt cut is
// lost); a copy's response decides for itself.
TEST(ClientReader, ServerInterruptIsTakenAndTheReplyEnds) {
    const std::vector<Col> cols = {{8, DB_DEC_TYPE, 15 * 256 + 2, "p"}};
    const std::string row = dec_1234_56;
    char lc27[16];
    std::snprintf(lc27, sizeof lc27, "%x", static_cast<unsigned>(E_LC0027_INTERRUPTED));
    const std::string cut = "[ev5 i g31000 l" + std::string(lc27) + " s0  c1 'GCA_NP_INTERRUPT']";
    const std::string lost = "[ev4 i g37000 l980025 s0  c1 'E_GC0001";
    const Piece interrupt{GCA_NP_INTERRUPT, std::string(4, '\0'), true, 0, true};
    const Piece attention{GCA_ATTENTION, std::string(4, '\0'), true, 0, true};
    const Piece td{GCA_TDESCR, tdescr(0, cols), true};
    const Piece resp{GCA_RESPONSE, response(0, 0), true};
    struct Case {
        const char* what;
        std::vector<Piece> in;
        bool copy;          // a copy is in progress
        std::string starts;  // the transcript begins so
        bool acknowledged;
    };
    const std::vector<Case> cases = {
        {"instead of the answer", {interrupt, resp}, false, "resp 0/0" + cut, true},
        {"an attention instead of the answer", {attention, resp}, false,
         "resp 0/0[ev5 i g31000 l" + std::string(lc27) + " s0  c1 'GCA_ATTENTION']", false},
        {"between the descriptor and the rows", {td, interrupt, resp}, false, "td 1 m0;p/10;more=-1;resp 0/0" + cut,
         true},
        {"between two pieces of the row",
         {td, {GCA_TUPLES, row.substr(0, 3), false}, interrupt, {GCA_TUPLES, row.substr(3), true}, resp}, false,
         "td 1 m0;p/10;row:8=" + hex(row.data(), 8) + ",;more=0;resp 0/0" + cut, true},
        {"cutting a piece of the row (its rest is lost)",
         {td, {GCA_TUPLES, row.substr(0, 3), false}, interrupt, resp}, false,
         "td 1 m0;p/10;row:-1=" + hex(row.data(), 3) + "eeeeeeeeee,;more=0;resp 0/0" + cut, true},
        {"then the server closes", {td, interrupt}, false, "td 1 m0;p/10;more=-1;resp 0/-99" + cut + lost, true},
        {"during a copy: its response decides", {interrupt, resp}, true, "resp 0/0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwoChannels w;
        Scope& s = w.s;
        Block& b = w.b;
        if (c.copy) b.cgc->cgc_assoc_flags |= CGC_A_COPY;
        for (const Piece& p : c.in) s.f.in.push_back(p);
        const std::string got = read_select(b.cgc);
        EXPECT_LT(s.f.receives, 20) << "the reader spun";
        EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << got;
        EXPECT_EQ(got.find("[ev4 i g37000 l980025") != std::string::npos, c.starts.find(lost) != std::string::npos)
            << got;
        size_t acks = 0;
        for (const Sent& m : s.f.sent) {
            if (m.type != GCA_IACK) continue;
            ++acks;
            EXPECT_EQ(m.bytes, std::string(4, '\0'));
            EXPECT_TRUE(m.eod);
        }
        EXPECT_EQ(acks, c.acknowledged ? 1u : 0u);
        // The interrupt's own messages leave the statement's type.
        EXPECT_EQ(b.cgc->cgc_message_type, GCA_QUERY);
        w.next_statement_reads_its_own();
    }
}

// Whatever comes on the expedited channel is no part of the reply: a
// response or an acknowledgement sent there neither answers the statement
// nor ends its reply, in any phase of it. The statement fails (E_LC0027
// names what came), nothing is acknowledged, the reply is read on to its
// own end (its own row count), and the next statement reads its own.
TEST(ClientReader, ExpeditedMessagesAreNoPartOfTheReply) {
    const std::vector<Col> cols = {{8, DB_DEC_TYPE, 15 * 256 + 2, "p"}};
    const std::string row = dec_1234_56;
    char lc27[16];
    std::snprintf(lc27, sizeof lc27, "%x", static_cast<unsigned>(E_LC0027_INTERRUPTED));
    const std::vector<Piece> reply = {{GCA_TDESCR, tdescr(0, cols), true},
                                      {GCA_TUPLES, row.substr(0, 3), false},
                                      {GCA_TUPLES, row.substr(3), true},
                                      {GCA_RESPONSE, response(0, 1), true}};
    struct Sent {
        i4 type;
        std::string body;
    };
    const Sent sent[] = {{GCA_RESPONSE, response(0, 30)},
                         {GCA_IACK, std::string(4, '\0')},
                         {GCA_TDESCR, tdescr(0, cols)},
                         {GCA_RELEASE, ""}};
    for (const Sent& e : sent) {
        char scratch[32];
        const std::string name = QZcc2_util_type_name(e.type, scratch);
        for (size_t at = 0; at <= reply.size() - 1; ++at) {
            SCOPED_TRACE(name + " before piece " + std::to_string(at));
            TwoChannels w;
            for (size_t i = 0; i < reply.size(); ++i) {
                if (i == at) w.s.f.in.push_back({e.type, e.body, true, 0, true});
                w.s.f.in.push_back(reply[i]);
            }
            // The reply's own response; first of the statement's errors,
            // what came (reading on may add the rows' own).
            const std::string got = read_select(w.b.cgc);
            EXPECT_NE(got.find("resp 0/1[ev5 i g31000 l" + std::string(lc27) + " s0  c1 '" + name + "']"),
                      std::string::npos)
                << got;
            EXPECT_LT(w.s.f.receives, 20) << "the reader spun";
            EXPECT_TRUE(w.s.f.sent.empty()) << "only an interrupt is acknowledged";
            EXPECT_FALSE(w.b.cgc->cgc_assoc_flags & CGC_A_FAILED);
            w.next_statement_reads_its_own();
        }
    }
}

// Reading a copy's reply to its end, an error message is followed by one
// look at the expedited channel: what is found there (a response, an
// acknowledgement) is no part of the reply either, which ends with its own
// response; an interrupt there is acknowledged; nothing there, the look
// returns at once.
TEST(ClientReader, LookAtTheExpeditedChannelAfterACopysError) {
    const std::vector<Piece> found[] = {{{GCA_RESPONSE, response(0, 30), true, 0, true}},
                                        {{GCA_IACK, std::string(4, '\0'), true, 0, true}},
                                        {{GCA_NP_INTERRUPT, std::string(4, '\0'), true, 0, true}},
                                        {}};
    for (const std::vector<Piece>& exp : found) {
        const bool interrupt = !exp.empty() && exp[0].type == GCA_NP_INTERRUPT;
        SCOPED_TRACE(exp.empty() ? 0 : exp[0].type);
        TwoChannels w;
        w.b.cgc->cgc_assoc_flags |= CGC_A_COPY;
        queue(w.s.f, GCA_ERROR, error_body({{"42000", 1, 0, {"copy error"}}}), 1000);
        for (const Piece& p : exp) w.s.f.in.push_back(p);
        queue(w.s.f, GCA_RESPONSE, response(0, 2), 1000);
        i4 rounds = 0;
        while (QZcgc_read_results(w.b.cgc, true, GCA_RESPONSE) && rounds < 10) ++rounds;
        EXPECT_EQ(w.b.cgc->cgc_response.gca_rowcount, 2);
        ASSERT_EQ(w.s.f.sent.size(), interrupt ? 1u : 0u);
        if (interrupt) {
            EXPECT_EQ(w.s.f.sent[0].type, GCA_IACK);
        }
        w.next_statement_reads_its_own();
    }
}

// While the client's own interrupt waits for its acknowledgement, the
// server's interrupt is taken and acknowledged too, with no error of its
// own (the statement is being broken off); the wait then ends as before.
TEST(ClientReader, ServerInterruptDuringABreak) {
    TwoChannels w;
    Scope& s = w.s;
    Block& b = w.b;
    s.f.in.push_back({GCA_NP_INTERRUPT, std::string(4, '\0'), true, 0, true});
    queue(s.f, GCA_IACK, std::string(4, '\0'), 100);
    QZcgc_break(b.cgc, 1);
    EXPECT_LT(s.f.receives, 20);
    EXPECT_FALSE(b.cgc->cgc_assoc_flags & CGC_A_FAILED);
    EXPECT_EQ(b.cgc->cgc_recv_type, GCA_IACK);
    EXPECT_EQ(events_text(), "");
    std::vector<i4> sent;
    for (const Sent& m : s.f.sent) sent.push_back(m.type);
    EXPECT_EQ(sent, (std::vector<i4>{GCA_ATTENTION, GCA_IACK}));
    EXPECT_EQ(b.cgc->cgc_message_type, GCA_ATTENTION);
}

// Expedited data announced and then not there: the line cannot move on,
// so it is given up (and the reader ends).
TEST(ClientReader, ExpeditedDataThatIsNotThereEndsTheLine) {
    TwoChannels w;
    Scope& s = w.s;
    Block& b = w.b;
    s.f.in.push_back({GCA_RESPONSE, "", true, E_GC0058_EXPEDITED});
    queue(s.f, GCA_RESPONSE, response(0, 0), 100);
    EXPECT_EQ(read_select(b.cgc), "resp 0/-99[ev4 i g37000 l980001 s0  c2 'GCA_RECEIVE'][ev7 - g0 l0 s0  c0 '']");
    EXPECT_LT(s.f.receives, 20);
    EXPECT_TRUE(b.cgc->cgc_assoc_flags & CGC_A_FAILED);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].values.at(1).substr(0, 8), "E_GC0058");
}

// A response shorter than its 56 bytes counts no rows and leaves nothing
// of the one before it; a whole one is taken as it came.
TEST(ClientReader, ShortResponseCountsNoRows) {
    Scope s;
    Block b;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
    queue(s.f, GCA_RESPONSE, response(0x10, 7).substr(0, 12) + Body().i4v(11).i4v(12).i4v(13).i4v(14).b +
                                 Body().i4v(15).i4v(16).i4v(17).raw(std::string(16, '\x7f')).b, 1000);
    ASSERT_EQ(QZcgc_read_results(b.cgc, true, GCA_RESPONSE), 0);
    EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 7);
    EXPECT_EQ(b.cgc->cgc_response.gca_cost, 13);
    for (size_t n : {0u, 3u, 11u, 15u, 55u}) {
        SCOPED_TRACE(n);
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
        queue(s.f, GCA_RESPONSE, (std::string(4, '\0') + Body().i4v(0x8).b + std::string(48, 'A')).substr(0, n), 1000);
        ASSERT_EQ(QZcgc_read_results(b.cgc, true, GCA_RESPONSE), 0);
        const GCA_RE_DATA& re = b.cgc->cgc_response;
        EXPECT_EQ(re.gca_rowcount, GCA_ROWCOUNT_NONE);
        EXPECT_EQ(re.gca_rqstatus, n >= 8 ? 0x8 : 0);
        EXPECT_EQ(re.gca_cost, n >= 24 ? 0x41414141 : 0);
        EXPECT_EQ(re.gca_errd5, n >= 40 ? 0x41414141 : 0);
        EXPECT_EQ(re.gca_logkey[15], 0);
    }
}

TEST(ClientReader, CompressedLengths) {
    struct Case {
        i4 datatype;
        u_i2 count;
        i4 kind;
        i4 length;
    };
    for (Case c : {Case{DB_VCH_TYPE, 5, 1, 7}, Case{DB_NVCHR_TYPE, 5, 2, 12}, Case{-DB_TXT_TYPE, 5, -1, 8},
                   Case{-DB_NVCHR_TYPE, 5, -2, 13}, Case{DB_INT_TYPE, 4, 0, 4}, Case{-DB_VBYTE_TYPE, 0, -1, 3}}) {
        EXPECT_EQ(QZcgc_cvar_kind(c.datatype), c.kind);
        EXPECT_EQ(QZcgc_find_cvar_len(&c.count, c.kind), c.length);
    }
}

TEST(ClientReader, EventWaitTimesOut) {
    Scope s;
    s.f.receive_fail = 0xC0020;
    Block b;
    EXPECT_EQ(QZcgc_event_read(b.cgc, 0), 0);
    EXPECT_EQ(b.cgc->cgc_recv_type, 0);
    EXPECT_TRUE(events.empty());
}

}  // namespace

namespace {

TEST(ClientUtils, StatusTexts) {
    char buf[256];
    QZcc3_util_status(E_GC0001_ASSOC_FAIL, nullptr, buf);
    const std::string s = buf;
    EXPECT_EQ(s.rfind("E_GC0001 -- ", 0), 0u) << s;
    EXPECT_GT(s.size(), 12u);
    // A compatibility-library status adds the failed call's text, and the
    // whole stays within 255 characters.
    CL_SYSCALL_ERROR err{};
    err.errnum = 111;
    std::memset(err.moreinfo, 0, sizeof err.moreinfo);
    QZcc3_util_status(0x1FE07, &err, buf);
    EXPECT_EQ(std::string(buf).rfind("E_GCfe07", 0), 0u) << buf;
    EXPECT_LE(std::strlen(buf), 255u);
    QZcc3_util_status(0xC0999, nullptr, buf);
    EXPECT_STREQ(buf, "E_GC0999");
}

}  // namespace
