// COPY's messages in the client layer over the stand-in transport of
// cgc_fake.h: what goes out for the acknowledgement, responses and data, the
// interrupt poll's answers, and the data reader's stops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "embed/client/cgc_fake.h"
#include "embed/hdr/cgccopy.h"
#include "embed/hdr/gcamsg.h"

namespace {

using cgcfake::Body;
using cgcfake::response_body;

TEST(ClientCopy, AckResponseAndDataGoOutWhole) {
    cgcfake::Scope sc;
    cgcfake::Block b;
    QZcgcp1_write_ack(b.cgc, 0);
    GCA_RE_DATA re{};
    re.gca_rqstatus = 1;
    re.gca_rowcount = -1;
    QZcgcp2_write_response(b.cgc, &re);
    QZcgc_init_msg(b.cgc, GCA_CDATA, DB_SQL, 0);
    std::memcpy(b.cgc->cgc_send_area, "rowbytes", 8);
    CGC_COPY_BUFFER buf{};
    EXPECT_EQ(QZcgcp3_write_data(b.cgc, false, 8, &buf), 0);
    EXPECT_EQ(QZcgcp3_write_data(b.cgc, true, 0, &buf), 0);   // nothing to send
    ASSERT_EQ(sc.f.sent.size(), 3u);
    EXPECT_EQ(sc.f.sent[0].type, GCA_ACK);
    EXPECT_EQ(sc.f.sent[0].bytes, Body().i4v(0).b);
    EXPECT_EQ(sc.f.sent[1].type, GCA_RESPONSE);
    EXPECT_EQ(sc.f.sent[1].bytes, response_body(1, -1));
    EXPECT_TRUE(sc.f.sent[1].eod);
    EXPECT_EQ(sc.f.sent[2].type, GCA_CDATA);
    EXPECT_EQ(sc.f.sent[2].bytes, "rowbytes");
    EXPECT_FALSE(sc.f.sent[2].eod);
    EXPECT_EQ(buf.cb_data, b.cgc->cgc_send_area);
    EXPECT_EQ(buf.cb_length, b.cgc->cgc_send_size);
}

// The poll, with the send area holding 5 bytes of rows not yet sent. A
// message that is no interrupt did not end the copy: it is no part of the
// reply either (a response there is not the statement's), the statement
// fails, and an attention breaks the copy off, whose acknowledgement ends
// the reply.
TEST(ClientCopy, InterruptPoll) {
    struct Case {
        const char* what;
        std::vector<cgcfake::Piece> in;
        i4 result;
        i4 answer;          // the message that went out (0: none)
        bool kept;          // the unsent bytes are still there to send
        STATUS error;       // reported through the handler (0: none)
    };
    const cgcfake::Piece iack{GCA_IACK, std::string(4, '\0'), true};
    const std::vector<Case> cases = {
        {"nothing arrived", {}, 32, 0, true, 0},
        {"interrupt, then go on", {{GCA_NP_INTERRUPT, "", true}, {GCA_RESPONSE, response_body(32, 0), true}}, 32, GCA_IACK, true, 0},
        {"interrupt, then stop", {{GCA_NP_INTERRUPT, "", true}, {GCA_RESPONSE, response_body(2, 0), true}}, 2, GCA_IACK, false, 0},
        {"another message", {{GCA_TUPLES, "abc", true}, iack}, 1, GCA_ATTENTION, false, E_LC0020_WRONG_REPLY},
        {"a response", {{GCA_RESPONSE, response_body(0, 5), true}, iack}, 1, GCA_ATTENTION, false, E_LC0020_WRONG_REPLY},
        {"an acknowledgement", {iack, iack}, 1, GCA_ATTENTION, false, E_LC0020_WRONG_REPLY},
        // A server never interrupts with an attention: no acknowledgement.
        {"an attention", {{GCA_ATTENTION, std::string(4, '\0'), true}, iack}, 1, GCA_ATTENTION, false,
         E_LC0020_WRONG_REPLY},
        {"line lost after the interrupt", {{GCA_NP_INTERRUPT, "", true}}, 1, GCA_IACK, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cgcfake::Scope sc;
        cgcfake::Block b;
        sc.f.receive_fail = c.in.empty() ? E_GC0020_TIME_OUT : 0;
        for (const auto& p : c.in) sc.f.in.push_back(p);
        QZcgc_init_msg(b.cgc, GCA_CDATA, DB_SQL, 0);
        std::memcpy(b.cgc->cgc_send_area, "12345", 5);
        b.cgc->cgc_send_used = 5;
        EXPECT_EQ(QZcgcp4_write_read_poll(b.cgc, GCA_CDATA), c.result);
        const i4 answer = sc.f.sent.empty() ? 0 : sc.f.sent[0].type;
        EXPECT_EQ(answer, c.answer);
        if (answer != 0) {
            EXPECT_EQ(sc.f.sent[0].bytes, Body().i4v(0).b);
        }
        if (c.kept) {
            EXPECT_EQ(b.cgc->cgc_message_type, GCA_CDATA);
            EXPECT_EQ(std::string(b.cgc->cgc_send_area, static_cast<size_t>(b.cgc->cgc_send_used)), "12345");
        }
        bool reported = false;
        for (const auto& e : cgcfake::events) reported |= e.has_info && static_cast<STATUS>(e.local) == c.error;
        if (c.error) {
            EXPECT_TRUE(reported);
            EXPECT_NE(b.cgc->cgc_response.gca_rowcount, 5) << "a response out of turn answered the statement";
            EXPECT_TRUE(b.cgc->cgc_msg_flags & CGC_M_COMPLETE);
            EXPECT_TRUE(sc.f.in.empty());
        }
    }
}

TEST(ClientCopy, DataReaderStopsAtDataAndAtTheResponse) {
    cgcfake::Scope sc;
    cgcfake::Block b;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
    sc.f.in.push_back({GCA_CDATA, "first", false});
    sc.f.in.push_back({GCA_CDATA, "second", true});
    sc.f.in.push_back({GCA_RESPONSE, response_body(0, 2), true});
    CGC_COPY_BUFFER buf{};
    ASSERT_EQ(QZcgcp5_read_data(b.cgc, &buf), GCA_CDATA);
    EXPECT_EQ(std::string(buf.cb_data, static_cast<size_t>(buf.cb_length)), "first");
    ASSERT_EQ(QZcgcp5_read_data(b.cgc, &buf), GCA_CDATA);
    EXPECT_EQ(std::string(buf.cb_data, static_cast<size_t>(buf.cb_length)), "second");
    EXPECT_EQ(QZcgcp5_read_data(b.cgc, &buf), GCA_RESPONSE);
    EXPECT_EQ(b.cgc->cgc_response.gca_rowcount, 2);
    // The reply is complete: nothing more is received.
    EXPECT_EQ(QZcgcp5_read_data(b.cgc, &buf), GCA_RESPONSE);
    EXPECT_TRUE(sc.f.in.empty());
}

TEST(ClientCopy, DataReaderStopsWhenTheLineFails) {
    cgcfake::Scope sc;
    cgcfake::Block b;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0);
    sc.f.in.push_back({GCA_CDATA, "part", false});
    CGC_COPY_BUFFER buf{};
    ASSERT_EQ(QZcgcp5_read_data(b.cgc, &buf), GCA_CDATA);
    EXPECT_EQ(QZcgcp5_read_data(b.cgc, &buf), GCA_RESPONSE);   // the receive failed
    EXPECT_TRUE(b.cgc->cgc_assoc_flags & CGC_A_FAILED);
}

// What a COPY statement's text asks for: the direction is the first
// top-level INTO or FROM after the table's name, the file the literal right
// after it, the log the literal of a LOG option; quotes, identifiers,
// comments and parentheses are read as a whole, so nothing inside them
// counts. A text that does not read to its end is no statement.
TEST(ClientCopy, StatementTextInTokens) {
    struct Case {
        const char* text;
        i4 direction;       // -1: no COPY statement
        const char* file;   // nullptr: none
        bool program;
        i4 logs;
        const char* log;
    };
    const Case cases[] = {
        {"copy t () into 'out.dat'", CPY_INTO, "out.dat", false, 0, ""},
        {"  COPY t() FROM 'in.dat';", CPY_FROM, "in.dat", false, 0, ""},
        {"copy t () into 'it''s'", CPY_INTO, "it's", false, 0, ""},
        {"copy t () into ''''", CPY_INTO, "'", false, 0, ""},
        {"copy \"o'neil\" () into 'out.dat'", CPY_INTO, "out.dat", false, 0, ""},
        {"copy \"a\"\"b\" () into 'out.dat'", CPY_INTO, "out.dat", false, 0, ""},
        {"copy t () /* into 'x' */ from 'in.dat'", CPY_FROM, "in.dat", false, 0, ""},
        {"copy t () -- into 'x'\nfrom 'in.dat'", CPY_FROM, "in.dat", false, 0, ""},
        {"copy t (a = c0 delim 'into', b = c0 with null('n/a')) from 'in.dat'", CPY_FROM, "in.dat", false, 0, ""},
        {"copy table () into 'out.dat'", CPY_INTO, "out.dat", false, 0, ""},
        {"copy into () from 'in.dat'", CPY_FROM, "in.dat", false, 0, ""},
        {"copy TABLE own.\"t\" () into 'out.dat'", CPY_INTO, "out.dat", false, 0, ""},
        {"copy t\xc3\xabst () into 'out.dat'", CPY_INTO, "out.dat", false, 0, ""},
        {"copy t () into program", CPY_INTO, nullptr, true, 0, ""},
        {"copy t () from 'in.dat' with program", CPY_FROM, "in.dat", true, 0, ""},
        {"copy t () from 'in.dat' with error_count = 3, LOG = 'bad.log', continue", CPY_FROM, "in.dat", false, 1,
         "bad.log"},
        {"copy t () from 'in.dat' with log='a', log='b'", CPY_FROM, "in.dat", false, 2, "a"},
        {"copy t () from 'in.dat' with note = 'log = ''x''', other = log", CPY_FROM, "in.dat", false, 0, ""},
        {"copy t () from 'in.dat' log = 'x'", CPY_FROM, "in.dat", false, 0, ""},
        {"copy t () from  ~V ", CPY_FROM, nullptr, false, 0, ""},
        {"select 'out.dat' from t", -1, nullptr, false, 0, ""},
        {"copy t () 'out.dat'", -1, nullptr, false, 0, ""},
        {"copy () into 'out.dat'", -1, nullptr, false, 0, ""},
        {"copy t ( into 'out.dat'", -1, nullptr, false, 0, ""},
        {"copy t ()) into 'out.dat'", -1, nullptr, false, 0, ""},
        {"copy t () into 'out.dat", -1, nullptr, false, 0, ""},
        {"copy \"t () into 'out.dat'", -1, nullptr, false, 0, ""},
        {"copy t () into 'out.dat' /* note", -1, nullptr, false, 0, ""},
        {"copy", -1, nullptr, false, 0, ""},
        {"", -1, nullptr, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CGC_COPY_STMT st;
        st.logs = 99;
        const bool ok = QZcgcp6_copy_statement(c.text, static_cast<i4>(std::strlen(c.text)), &st);
        EXPECT_EQ(ok, c.direction >= 0);
        EXPECT_EQ(st.direction, c.direction);
        EXPECT_EQ(st.has_file, c.file != nullptr);
        EXPECT_EQ(st.file, c.file != nullptr ? c.file : "");
        EXPECT_EQ(st.program, c.program);
        EXPECT_EQ(st.logs, c.logs);
        EXPECT_EQ(st.log, c.log);
    }
    CGC_COPY_STMT st;
    EXPECT_FALSE(QZcgcp6_copy_statement(nullptr, 10, &st));
    EXPECT_FALSE(QZcgcp6_copy_statement("copy t () into 'f'", -1, &st)) << "a text that could not be kept";
}

TEST(ClientCopy, NothingWithoutABlock) {
    CGC_COPY_BUFFER buf{};
    QZcgcp1_write_ack(nullptr, 0);
    QZcgcp2_write_response(nullptr, nullptr);
    EXPECT_EQ(QZcgcp3_write_data(nullptr, true, 4, &buf), 1);
    EXPECT_EQ(QZcgcp4_write_read_poll(nullptr, GCA_CDATA), 1);
    EXPECT_EQ(QZcgcp5_read_data(nullptr, &buf), GCA_RESPONSE);
}

}  // namespace
