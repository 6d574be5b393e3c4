// An exchange whose statement was left halfway (QZcgc_leave): whatever the
// state the gone frames left it in, the association comes back to where
// the next statement reads its own reply, or is closed when the server
// does not acknowledge the interrupt that breaks the statement off. A
// routine that leaves the layer's own calls by a longjmp loses nothing the
// frames it crosses held.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cl/hdr/st.h"
#include "embed/client/cgc_fake.h"
#include "embed/hdr/cgccopy.h"
#include "embed/hdr/cgctrace.h"

using namespace cgcfake;

namespace {

// The text must outlive the value.
DB_VALUE_DESC text_value(const char* s) {
    DB_VALUE_DESC dv{};
    dv.db_data = const_cast<char*>(s);
    dv.db_length = static_cast<i4>(std::strlen(s));
    dv.db_datatype = DB_QTXT_TYPE;
    return dv;
}

// A query sent whole; its reply follows in the queue.
void send_query(CGC_ASSOC_BLOCK* cgc, const char* text) {
    QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
    DB_VALUE_DESC t = text_value(text);
    QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &t);
    QZcgc_end_msg(cgc);
}

std::string tuples(i4 n) { return Body().i4v(n).b; }
const std::string kIack(4, '\0');

struct Case {
    const char* what;
    // Brings the exchange to where the statement is left; the server's
    // side is queued in `f`.
    std::function<void(Fake& f, CGC_ASSOC_BLOCK* cgc)> left_at;
    bool break_off;                 // a long value was under way
    i4 seconds;                     // the wait for the acknowledgement
    i4 result;                      // QZcgc_leave's
    std::vector<i4> sent_after;     // message types sent by QZcgc_leave
    bool read_on;                   // the reply's rest is the caller's to read
};

const Case kCases[] = {
    {"a query of which nothing went out is dropped",
     [](Fake&, CGC_ASSOC_BLOCK* cgc) {
         QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
         DB_VALUE_DESC t = text_value("select 1");
         QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &t);
     },
     false, 5, CGC_LEFT_UNSENT, {}, false},
    {"a query part of which went out is broken off",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
         const std::string text(3000, 'q');
         DB_VALUE_DESC t = text_value(text.c_str());
         QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &t);
         f.in.push_back({GCA_IACK, kIack, true});
     },
     false, 5, CGC_LEFT_BROKEN, {GCA_ATTENTION}, false},
    {"a reply open between its messages is read on",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         f.in.push_back({GCA_TDESCR, std::string(16, '\0'), true});
         f.in.push_back({GCA_TUPLES, tuples(1), true});
         f.in.push_back({GCA_RESPONSE, response_body(0, 1), true});
         QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
     },
     false, 5, CGC_LEFT_OPEN, {}, true},
    {"an error message left while it was read is read on",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1/0");
         f.in.push_back({GCA_ERROR, std::string(8, '\0'), false});
         f.in.push_back({GCA_ERROR, std::string(8, '\0'), true});
         f.in.push_back({GCA_RESPONSE, response_body(8, 0), true});
         QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
         cgc->cgc_msg_flags |= CGC_M_READ_ERROR;
     },
     false, 5, CGC_LEFT_OPEN, {}, true},
    {"a reply open with a long value under way is broken off",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select t");
         f.in.push_back({GCA_TUPLES, tuples(1), false});
         f.in.push_back({GCA_TUPLES, tuples(2), true});
         f.in.push_back({GCA_RESPONSE, response_body(0, 1), true});
         f.in.push_back({GCA_IACK, kIack, true});
         // The select's reader asked for its rows.
         cgc->cgc_msg_flags |= CGC_M_ROWS_DUE;
         QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
     },
     true, 5, CGC_LEFT_BROKEN, {GCA_ATTENTION}, false},
    {"a copy under way is broken off",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "copy t () into 'f'");
         f.in.push_back({GCA_CDATA, tuples(1), true});
         f.in.push_back({GCA_IACK, kIack, true});
         // The copy's driver asked for its rows.
         cgc->cgc_msg_flags |= CGC_M_CDATA_DUE;
         QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
         cgc->cgc_assoc_flags |= CGC_A_COPY;
     },
     false, 5, CGC_LEFT_BROKEN, {GCA_ATTENTION}, false},
    {"a buffer received and not dispatched is broken off",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         f.in.push_back({GCA_RESPONSE, response_body(0, 1), true});
         f.in.push_back({GCA_IACK, kIack, true});
         cgc->cgc_msg_flags |= CGC_M_UNDISPATCHED;
     },
     false, 5, CGC_LEFT_BROKEN, {GCA_ATTENTION}, false},
    {"a prompt's reply unsent is broken off",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         QZcgc_init_msg(cgc, GCA_PRREPLY, DB_SQL, 0);
         f.in.push_back({GCA_IACK, kIack, true});
     },
     false, 5, CGC_LEFT_BROKEN, {GCA_ATTENTION}, false},
    {"a prompt received and not dispatched is answered, then broken off",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         cgc->cgc_recv_type = GCA_PROMPT;
         cgc->cgc_msg_flags |= CGC_M_UNDISPATCHED;
         f.in.push_back({GCA_IACK, kIack, true});
     },
     false, 5, CGC_LEFT_BROKEN, {GCA_PRREPLY, GCA_ATTENTION}, false},
    {"a prompt being answered is answered, then broken off",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         cgc->cgc_recv_type = GCA_PROMPT;
         cgc->cgc_msg_flags |= CGC_M_PROMPTED;
         f.in.push_back({GCA_IACK, kIack, true});
     },
     false, 5, CGC_LEFT_BROKEN, {GCA_PRREPLY, GCA_ATTENTION}, false},
    {"a prompt's reply left in its send is sent empty, then broken off",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         cgc->cgc_msg_flags |= CGC_M_PROMPTED;
         QZcgc_init_msg(cgc, GCA_PRREPLY, DB_SQL, 0);
         cgc->cgc_msg_flags |= CGC_M_PROMPTED;
         i4 word = GCA_PRREPLY_NOECHO;
         DB_VALUE_DESC d{&word, 4, DB_INT_TYPE, 0, -1};
         QZcgc_put_msg(cgc, false, CGC_PUT_RAW, &d);
         f.in.push_back({GCA_IACK, kIack, true});
     },
     false, 5, CGC_LEFT_BROKEN, {GCA_PRREPLY, GCA_ATTENTION}, false},
    {"an interrupt awaited is waited for, not sent again",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         QZcgc_init_msg(cgc, GCA_ATTENTION, DB_SQL, 0);
         GCA_AT_DATA at{0};
         QZcc3_put_bytes(cgc, true, sizeof at, &at);
         QZcgc_end_msg(cgc);
         f.in.push_back({GCA_TUPLES, tuples(1), true});
         f.in.push_back({GCA_IACK, kIack, true});
     },
     false, 5, CGC_LEFT_BROKEN, {}, false},
    {"an interrupt not acknowledged in its time closes the association",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "copy t () into 'f'");
         cgc->cgc_assoc_flags |= CGC_A_COPY;
         f.in.push_back({GCA_CDATA, tuples(1), true});
     },
     false, 0, CGC_LEFT_CLOSED, {GCA_ATTENTION}, false},
    {"a reply at its end stays there",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         f.in.push_back({GCA_RESPONSE, response_body(0, 1), true});
         QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
     },
     true, 5, CGC_LEFT_ENDED, {}, false},
    {"left while reading behind a whole reply: that reply is over",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         f.in.push_back({GCA_RESPONSE, response_body(0, 1), true});
         QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
         cgc->cgc_msg_flags = (cgc->cgc_msg_flags & ~CGC_M_COMPLETE) | CGC_M_PAST_END | CGC_M_BETWEEN;
     },
     false, 5, CGC_LEFT_ENDED, {}, false},
};

TEST(ClientLeave, ALeftStatementLeavesTheNextItsOwnReply) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Scope s;
        Block b;
        c.left_at(s.f, b.cgc);
        // A reply (perhaps a password) held for a prompt is wiped by the
        // leave whatever the statement was doing.
        char* held = QZcgc_held(b.cgc, CGC_HELD_REPLY, 8);
        ASSERT_NE(held, nullptr);
        std::memcpy(held, "secret!", 8);
        const size_t before = s.f.sent.size();
        EXPECT_EQ(QZcgc_leave(b.cgc, c.break_off, c.seconds), c.result);
        EXPECT_EQ(std::string(held, 8), std::string(8, '\0'));
        std::vector<i4> sent;
        for (size_t i = before; i < s.f.sent.size(); ++i) sent.push_back(s.f.sent[i].type);
        EXPECT_EQ(sent, c.sent_after);
        // A prompt's reply sent by the leave is empty: flags 0, one value
        // of no bytes.
        for (size_t i = before; i < s.f.sent.size(); ++i) {
            if (s.f.sent[i].type == GCA_PRREPLY) {
                EXPECT_EQ(s.f.sent[i].bytes.substr(0, 8), Body().i4v(0).i4v(1).b);
            }
        }
        // Nothing of the gone frames' marks stays.
        EXPECT_EQ(b.cgc->cgc_msg_flags & (CGC_M_READ_ERROR | CGC_M_UNDISPATCHED | CGC_M_PAST_END | CGC_M_BETWEEN |
                                          CGC_M_BUILDING | CGC_M_PROMPTED),
                  0u);
        if (c.result == CGC_LEFT_CLOSED) {
            EXPECT_NE(b.cgc->cgc_assoc_flags & CGC_A_CLOSED, 0u);
            EXPECT_NE(b.cgc->cgc_assoc_flags & CGC_A_FAILED, 0u);
            continue;
        }
        EXPECT_EQ(b.cgc->cgc_assoc_flags & CGC_A_COPY, 0u);
        EXPECT_EQ((b.cgc->cgc_msg_flags & CGC_M_COMPLETE) == 0, c.read_on);
        if (c.read_on) {
            while (QZcgc_read_results(b.cgc, true, GCA_RESPONSE) != 0) {
            }
        }
        EXPECT_TRUE(next_statement_reads_its_own(s.f, b.cgc));
    }
}

// The wait for the interrupt's acknowledgement keeps to the layer's clock:
// an acknowledgement that comes within the leave's time ends the statement
// there, one that comes later, or none, finds the association closed at
// that time, not before.
TEST(ClientLeave, TheAcknowledgementIsAwaitedForItsTimeOnTheLayersClock) {
    struct Clock {
        const char* what;
        i4 seconds;
        i4 ack_after_ms;   // -1: never
        i4 result;
    };
    const Clock cases[] = {
        {"acknowledged at once", 15, 0, CGC_LEFT_BROKEN},
        {"acknowledged just within the time", 15, 14900, CGC_LEFT_BROKEN},
        {"acknowledged after the time", 15, 15100, CGC_LEFT_CLOSED},
        {"never acknowledged", 15, -1, CGC_LEFT_CLOSED},
        {"a shorter time", 5, 6000, CGC_LEFT_CLOSED},
    };
    for (const Clock& c : cases) {
        SCOPED_TRACE(c.what);
        Scope s;
        Block b;
        send_query(b.cgc, "copy t () into 'f'");
        b.cgc->cgc_assoc_flags |= CGC_A_COPY;
        s.f.since = s.f.now;
        if (c.ack_after_ms >= 0) s.f.in.push_back({GCA_IACK, kIack, true, 0, false, false, false, c.ack_after_ms});
        const i8 began = s.f.now;
        EXPECT_EQ(QZcgc_leave(b.cgc, false, c.seconds), c.result);
        const i8 waited = s.f.now - began;
        if (c.result == CGC_LEFT_BROKEN) {
            EXPECT_EQ(waited, c.ack_after_ms);
            EXPECT_TRUE(next_statement_reads_its_own(s.f, b.cgc));
        } else {
            // Not given up before its time, nor waited on much past it.
            EXPECT_GE(waited, i8{c.seconds} * 1000);
            EXPECT_LT(waited, i8{c.seconds} * 1000 + 1000);
            EXPECT_NE(b.cgc->cgc_assoc_flags & CGC_A_CLOSED, 0u);
        }
    }
}

// An association already closed or failed is left as it is.
TEST(ClientLeave, AClosedAssociationIsLeftClosed) {
    for (u_i4 flag : {CGC_A_CLOSED, CGC_A_FAILED}) {
        Scope s;
        Block b;
        b.cgc->cgc_assoc_flags |= flag;
        EXPECT_EQ(QZcgc_leave(b.cgc, true, 5), CGC_LEFT_CLOSED);
        EXPECT_TRUE(s.f.sent.empty());
    }
    EXPECT_EQ(QZcgc_leave(nullptr, false, 5), CGC_LEFT_CLOSED);
}

// ---- a routine that leaves the layer by a longjmp ----------------------

// The program's routine at the layer's calls: the trace at its line that
// holds `g_marker` for the g_jump_at-th time, or the handler at an error
// numbered g_jump_error, leaves by a longjmp to the row's frame.
jmp_buf g_out;
const char* g_marker = "";
int g_jump_at = 0;
int g_seen = 0;
STATUS g_jump_error = 0;

void jumping_trace(i4, i4 length, const char* text) {
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (std::string(text, n).find(g_marker) != std::string::npos && ++g_seen == g_jump_at) longjmp(g_out, 1);
}

i4 jumping_handler(i4 event, CGC_EVENT_INFO* info) {
    handler(event, info);
    if (info != nullptr && g_jump_error != 0 && info->cgc_local == static_cast<i4>(g_jump_error)) longjmp(g_out, 1);
    return 0;
}

void trace_jumps(CGC_ASSOC_BLOCK* cgc, const char* marker, int at) {
    g_marker = marker;
    g_jump_at = at;
    g_seen = 0;
    QZcgct1_set_trace(cgc, 80, nullptr, jumping_trace);
}

std::string prompt_part(char c) { return std::string(600, c); }

// A connect of its own block: the server accepts whatever is sent.
CGC_ASSOC_BLOCK* connect_block(Fake& f, const char* first_flag, bool trace) {
    f.on_message = [&f](const Sent& m) {
        if (m.type == GCA_MD_ASSOC) f.in.push_back({GCA_ACCEPT, "", true});
    };
    CGC_ASSOC_BLOCK* cgc = nullptr;
    EXPECT_EQ(QZcgc_alloc_cgc(&cgc, jumping_handler), 0);
    if (trace) trace_jumps(cgc, "GCA_MD_ASSOC", 1);
    static char target[] = "tpch";
    char* flags[] = {const_cast<char*>(first_flag), target};
    const i4 count = first_flag != nullptr ? 2 : 0;
    QZcgc_connect(count, count ? flags : nullptr, DB_SQL, 24, false, true, target, nullptr, jumping_handler, cgc,
                  nullptr, nullptr, nullptr, nullptr);
    return cgc;
}

struct Jump {
    const char* what;
    // Runs the layer's call the routine leaves; true when it jumped.
    bool (*run)(Fake& f, CGC_ASSOC_BLOCK* cgc);
    std::vector<i4> sent_after;   // by QZcgc_leave; empty: no statement to leave
};

// Each row runs in a frame of its own, which the jump lands in; those it
// crosses hold nothing with a destructor (the sanitizer build's leak check
// sees what they would lose).
const Jump kJumps[] = {
    {"a prompt gathered from its buffers, left at the second",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         f.in.push_back({GCA_PROMPT, prompt_part('a'), false});
         f.in.push_back({GCA_PROMPT, prompt_part('b'), false});
         f.in.push_back({GCA_PROMPT, prompt_part('c'), true});
         f.in.push_back({GCA_IACK, kIack, true});
         trace_jumps(cgc, "GCA_PROMPT", 2);
         if (setjmp(g_out) != 0) return true;
         QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
         return false;
     },
     {GCA_PRREPLY, GCA_ATTENTION}},
    {"a prompt cut short by another message, left at that message",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "select 1");
         f.in.push_back({GCA_PROMPT, prompt_part('a'), false});
         f.in.push_back({GCA_RESPONSE, response_body(0, 1), true});
         f.in.push_back({GCA_IACK, kIack, true});
         trace_jumps(cgc, "GCA_RESPONSE", 1);
         if (setjmp(g_out) != 0) return true;
         QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
         return false;
     },
     {GCA_PRREPLY, GCA_ATTENTION}},
    {"a copy's rows held across the server's interrupt, left at its trace",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         send_query(cgc, "copy t () from 'f'");
         cgc->cgc_assoc_flags |= CGC_A_COPY;
         QZcgc_init_msg(cgc, GCA_CDATA, DB_SQL, 0);
         QZcc3_put_bytes(cgc, false, 40, std::string(40, 'r').data());
         f.in.push_back({GCA_NP_INTERRUPT, std::string(4, '\0'), true, 0, true});
         f.in.push_back({GCA_IACK, kIack, true});
         trace_jumps(cgc, "GCA_NP_INTERRUPT", 1);
         if (setjmp(g_out) != 0) return true;
         QZcgcp4_write_read_poll(cgc, GCA_CDATA);
         return false;
     },
     {GCA_ATTENTION}},
    {"the connect's parameters, left as a full buffer of them goes",
     [](Fake& f, CGC_ASSOC_BLOCK*) {
         // A parameter longer than a buffer: part of the message goes out
         // while they are put.
         static const std::string group = "-G" + std::string(3000, 'g');
         CGC_ASSOC_BLOCK* volatile cgc = nullptr;
         bool jumped = false;
         if (setjmp(g_out) != 0) {
             jumped = true;
         } else {
             cgc = connect_block(f, group.c_str(), true);
         }
         QZcgc_disconnect(cgc, true);
         QZcgc_free_cgc(cgc);
         return jumped;
     },
     {}},
    {"a child's saved association of a malformed text, left at its error",
     [](Fake& f, CGC_ASSOC_BLOCK*) {
         f.saved = std::string("association=1,database=tpch,version", 36);
         g_jump_error = E_LC0012_BAD_SAVE_TEXT;
         CGC_ASSOC_BLOCK* volatile cgc = nullptr;
         bool jumped = false;
         if (setjmp(g_out) != 0) jumped = true;
         else cgc = connect_block(f, "-Xsave-1", false);
         QZcgc_free_cgc(cgc);
         return jumped;
     },
     {}},
    {"an association saved for a child where the facility fails, left at its error",
     [](Fake& f, CGC_ASSOC_BLOCK* cgc) {
         cgc->cgc_client_info = QZSTalloc("user='u',pid=7");
         f.save_fails = E_GC0015_BAD_SAVE_FILE;
         g_jump_error = E_LC0001_GCA_FAILED;
         char name[64] = {};
         if (setjmp(g_out) != 0) return true;
         QZcgc_save(cgc, "tpch", name);
         return false;
     },
     {}},
};

TEST(ClientLeave, ARoutineLeavingTheLayerByAJumpLeavesNothingBehind) {
    setenv("QZ_TIMEZONE_NAME", "gmt", 1);
    setenv("QZ_DBPROMPT", "off", 1);
    for (const Jump& j : kJumps) {
        SCOPED_TRACE(j.what);
        Scope s;
        Block b;
        b.cgc->cgc_handler = jumping_handler;
        g_jump_error = 0;
        EXPECT_TRUE(j.run(s.f, b.cgc)) << "the routine left the call";
        g_jump_error = 0;
        b.cgc->cgc_trace.cgt_output = nullptr;
        if (b.cgc->cgc_client_info) {
            MEfree(b.cgc->cgc_client_info);
            b.cgc->cgc_client_info = nullptr;
        }
        if (j.sent_after.empty()) continue;
        const size_t before = s.f.sent.size();
        EXPECT_EQ(QZcgc_leave(b.cgc, false, 5), CGC_LEFT_BROKEN);
        std::vector<i4> sent;
        for (size_t i = before; i < s.f.sent.size(); ++i) sent.push_back(s.f.sent[i].type);
        EXPECT_EQ(sent, j.sent_after);
        // No gathering stays open, and a prompt answered by the leave is
        // not raised again by its rest.
        EXPECT_FALSE(b.cgc->cgc_prompt.open);
        EXPECT_EQ(b.cgc->cgc_prompt.data, nullptr);
        for (const Event& e : events) EXPECT_NE(e.event, CGC_HDL_PROMPT);
        EXPECT_EQ(b.cgc->cgc_msg_flags & (CGC_M_UNDISPATCHED | CGC_M_PROMPTED), 0u);
        EXPECT_FALSE(b.cgc->cgc_prompt.rest) << "the prompt's rest was passed over";
        EXPECT_TRUE(next_statement_reads_its_own(s.f, b.cgc));
    }
    unsetenv("QZ_TIMEZONE_NAME");
    unsetenv("QZ_DBPROMPT");
}

// What the jumps above leave is still done whole when no routine leaves:
// a long parameter goes out whole, a prompt gathered from its buffers is
// raised once, whole, and a copy's held rows go on after the interrupt.
TEST(ClientLeave, WithoutAJumpTheSameCallsDoTheirWhole) {
    setenv("QZ_TIMEZONE_NAME", "gmt", 1);
    setenv("QZ_DBPROMPT", "off", 1);
    {
        Scope s;
        const std::string group = "-G" + std::string(3000, 'g');
        CGC_ASSOC_BLOCK* cgc = connect_block(s.f, group.c_str(), false);
        std::string assoc;
        for (const Sent& m : s.f.sent)
            if (m.type == GCA_MD_ASSOC) assoc += m.bytes;
        EXPECT_NE(assoc.find(std::string(3000, 'g')), std::string::npos) << "the parameter goes whole";
        QZcgc_disconnect(cgc, true);
        QZcgc_free_cgc(cgc);
    }
    {
        Scope s;
        Block b;
        send_query(b.cgc, "select 1");
        s.f.in.push_back({GCA_PROMPT, prompt_part('a'), false});
        s.f.in.push_back({GCA_PROMPT, prompt_part('b'), true});
        s.f.in.push_back({GCA_RESPONSE, response_body(0, 1), true});
        while (QZcgc_read_results(b.cgc, true, GCA_RESPONSE) != 0) {
        }
        int raised = 0;
        for (const Event& e : events)
            if (e.event == CGC_HDL_PROMPT) {
                ++raised;
                EXPECT_EQ(e.text, prompt_part('a') + prompt_part('b'));
            }
        EXPECT_EQ(raised, 1);
        EXPECT_EQ(b.cgc->cgc_prompt.data, nullptr);
    }
    unsetenv("QZ_TIMEZONE_NAME");
    unsetenv("QZ_DBPROMPT");
}

}  // namespace
