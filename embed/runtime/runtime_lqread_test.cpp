// The readers of long values, database events and prompts against exact
// (and hostile) server bytes, and the fuzz entry points of lq_fuzz.h run
// with random and truncated inputs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "embed/runtime/lq_fuzz.h"

using cgcfake::Body;

namespace {

// Standard input holds `text` (no terminal).
void stdin_holds(const std::string& text) {
    const std::string path = testing::TempDir() + "lqread_stdin_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    std::remove(path.c_str());
}

constexpr i4 kOwnLength = INT_MIN;   // the text's own length

std::string prompt_body(i4 flags, i4 maxlen, i4 count, i4 type, const std::string& text, i4 declared = kOwnLength) {
    Body b;
    b.i4v(flags).i4v(0).i4v(maxlen).i4v(count);
    if (count > 0) b.i4v(type).i4v(0).i4v(declared == kOwnLength ? static_cast<i4>(text.size()) : declared).raw(text);
    return b.b;
}

// The reply the fake server got: flags and the value's text.
struct Reply {
    bool sent = false;
    i4 flags = -1;
    i4 count = -1;
    std::string text;
};

Reply last_reply(const cgcfake::Fake& f) {
    Reply r;
    for (const cgcfake::Sent& s : f.sent) {
        if (s.type != GCA_PRREPLY) continue;
        r.sent = true;
        std::memcpy(&r.flags, s.bytes.data(), 4);
        std::memcpy(&r.count, s.bytes.data() + 4, 4);
        i4 len = 0;
        std::memcpy(&len, s.bytes.data() + 16, 4);
        r.text = s.bytes.substr(20, static_cast<size_t>(len));
    }
    return r;
}

// Errors are checked in the session, not printed.
i4 quiet(i4*) { return 0; }

class LqRead : public ::testing::Test {
protected:
    void SetUp() override {
        QZLQthThread();
        QZglbcb->error_handler = quiet;
    }
};

TEST_F(LqRead, HostilePromptLengthsStillGetAReply) {
    struct Case {
        const char* name;
        std::string body;
        STATUS error;      // 0: none
        const char* reply;
    };
    const Case cases[] = {
        {"negative longest reply", prompt_body(0, -1, 1, 20, "Name:"), E_LQ00EB_PROMPT_READ, ""},
        {"most negative longest reply", prompt_body(1, INT_MIN, 1, 20, "Name:"), E_LQ00EB_PROMPT_READ, ""},
        {"longest reply 0", prompt_body(0, 0, 1, 20, "Name:"), 0, ""},
        {"longest reply 5", prompt_body(0, 5, 1, 20, "Name:"), 0, "typed"},
        {"largest longest reply", prompt_body(0, INT_MAX, 0, 20, ""), 0, "typed reply"},
        {"two texts", prompt_body(0, 10, 2, 20, "Name:"), E_LQ00EB_PROMPT_READ, ""},
        {"text of another type", prompt_body(0, 10, 1, 21, "Name:"), E_LQ00EB_PROMPT_READ, ""},
        {"text longer than the message", prompt_body(0, 10, 1, 20, "Name:", 500), E_LQ00EB_PROMPT_READ, ""},
        {"negative text length", prompt_body(0, 10, 1, 20, "Name:", -3), E_LQ00EB_PROMPT_READ, ""},
        {"short head", std::string(10, '\0'), E_LQ00EB_PROMPT_READ, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stdin_holds("typed reply   \nsecond line\n");
        lqfuzz::Session s;
        s.reply(GCA_PROMPT, c.body, 1000);
        EXPECT_EQ(s.ses->ses_err1, static_cast<i4>(c.error));
        Reply r = last_reply(s.scope.f);
        EXPECT_TRUE(r.sent);
        EXPECT_EQ(r.count, 1);
        EXPECT_EQ(r.text, c.reply);
        EXPECT_TRUE(s.block.cgc->cgc_msg_flags & CGC_M_COMPLETE) << "the reply was read to its end";
    }
}

TEST_F(LqRead, NoEchoReplyIsMarked) {
    stdin_holds("pw\n");
    lqfuzz::Session s;
    s.reply(GCA_PROMPT, prompt_body(1, 20, 1, 20, "Password:"), 1000);
    Reply r = last_reply(s.scope.f);
    EXPECT_EQ(r.flags, GCA_PRREPLY_NOECHO);
    EXPECT_EQ(r.text, "pw");
}

std::string event_body(const std::string& name, i4 date_len, i4 count, i4 text_type, const std::string& text,
                       i4 text_declared = -1) {
    Body b;
    for (const std::string& s : {name, std::string("owner"), std::string("tpch")})
        b.i4v(static_cast<i4>(s.size())).raw(s);
    b.i4v(3).i4v(0).i4v(date_len).raw(std::string(static_cast<size_t>(date_len < 0 ? 0 : date_len), '\x01'));
    b.i4v(count);
    if (count == 1) {
        b.i4v(text_type).i4v(0).i4v(text_declared < 0 ? static_cast<i4>(text.size()) + 2 : text_declared);
        b.i2v(static_cast<i2>(text.size())).raw(text);
    }
    return b.b;
}

TEST_F(LqRead, EventsGoodAndCrafted) {
    struct Case {
        const char* name;
        std::string body;
        bool queued;
        size_t name_len;
        const char* text;   // null: none
    };
    const Case cases[] = {
        {"plain", event_body("ev1", 12, 1, 21, "hello"), true, 3, "hello"},
        {"no text", event_body("ev2", 12, 0, 21, ""), true, 3, nullptr},
        {"300-character name", event_body(std::string(300, 'n'), 12, 1, 21, "t"), true, 256, "t"},
        {"time of 16 bytes", event_body("ev3", 16, 0, 21, ""), false, 0, nullptr},
        {"time of 4 bytes", event_body("ev3", 4, 0, 21, ""), false, 0, nullptr},
        {"two values", event_body("ev4", 12, 2, 21, ""), false, 0, nullptr},
        {"text of another type", event_body("ev5", 12, 1, 20, "x"), false, 0, nullptr},
        {"text count past its value", event_body("ev6", 12, 1, 21, "abcdef", 4), false, 0, nullptr},
        {"negative name length", std::string("\xff\xff\xff\xff", 4), false, 0, nullptr},
        {"cut short", event_body("ev7", 12, 1, 21, "hello").substr(0, 30), false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lqfuzz::Session s;
        s.reply(GCA_EVENT, c.body, 64);
        auto* node = static_cast<LQ_EVENT_NODE*>(s.ses->ses_evqueue);
        ASSERT_EQ(node != nullptr, c.queued);
        EXPECT_TRUE(s.block.cgc->cgc_msg_flags & CGC_M_COMPLETE);
        if (!c.queued) {
            EXPECT_EQ(s.ses->ses_err1, static_cast<i4>(E_LQ00C6_EVENT_READ));
            continue;
        }
        EXPECT_EQ(std::strlen(node->ev_name), c.name_len);
        EXPECT_STREQ(node->ev_owner, "owner");
        EXPECT_STREQ(node->ev_db, "tpch");
        EXPECT_EQ(std::string(node->ev_date, 12), std::string(12, '\x01'));
        if (c.text)
            EXPECT_STREQ(node->ev_text, c.text);
        else
            EXPECT_EQ(node->ev_text, nullptr);
    }
}

TEST_F(LqRead, TwoEventsQueueOldestFirst) {
    lqfuzz::Session s;
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::queue(s.scope.f, GCA_EVENT, event_body("first", 12, 0, 21, ""), 64);
    cgcfake::queue(s.scope.f, GCA_EVENT, event_body("second", 12, 0, 21, ""), 64);
    cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
    while (QZcgc_read_results(s.block.cgc, true, GCA_RESPONSE) != 0) {
    }
    auto* node = static_cast<LQ_EVENT_NODE*>(s.ses->ses_evqueue);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->ev_name, "first");
    ASSERT_NE(node->ev_next, nullptr);
    EXPECT_STREQ(node->ev_next->ev_name, "second");
    // The program looks at the first; the next event call frees it.
    s.ses->ses_evflags |= EVF_LOOKING;
    QZLQefEvFree(s.ses);
    EXPECT_STREQ(static_cast<LQ_EVENT_NODE*>(s.ses->ses_evqueue)->ev_name, "second");
}

std::string long_stream(const std::vector<i4>& segs, bool nullable, u_i1 null_byte = 0) {
    Body b;
    b.i4v(1).i4v(0).i4v(0);
    char c = 'a';
    for (i4 n : segs) {
        b.i4v(1).i2v(static_cast<i2>(n));
        for (i4 i = 0; i < n && n > 0; ++i) b.u1(static_cast<u_i1>(c++ == 'z' ? (c = 'a') : c));
    }
    b.i4v(0);
    if (nullable) b.u1(null_byte);
    return b.b;
}

TEST_F(LqRead, HostileLongValues) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        i2 ind;
        size_t stored;
    };
    const Case cases[] = {
        {"two segments", long_stream({30, 40}, true), true, 0, 70},
        {"cut at the capacity", long_stream({60, 60}, true), true, 120, 100},
        {"NULL", long_stream({}, true, 1), true, -1, 0},
        {"negative segment length", long_stream({-5}, true), false, 0, 0},
        {"segment longer than the message", long_stream({300}, true).substr(0, 100), false, 0, 0},
        {"no end", long_stream({10}, true).substr(0, 12 + 6 + 10), false, 0, 0},
        {"head only", std::string(12, '\0'), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lqfuzz::Session s;
        s.one_column(-22);
        QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
        cgcfake::queue(s.scope.f, GCA_TUPLES, c.body, 50);
        cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
        ASSERT_GT(QZcgc_more_data(s.block.cgc, GCA_TUPLES), 0);
        std::vector<char> host(100 + 1 + 8, '\x7f');
        i2 ind = 9;
        auto* col = reinterpret_cast<LQ_ROW_COLUMN*>(s.layout + sizeof(LQ_ROW_HEADER));
        const i4 r = QZLQlvg_LoValueGet(QZLQthThread(), &ind, 1, 32, 100, host.data(), col, 1);
        EXPECT_EQ(r == 0, c.ok);
        EXPECT_EQ(host[101], '\x7f') << "nothing past the variable and its NUL";
        if (c.ok) {
            EXPECT_EQ(ind, c.ind);
            if (c.ind != -1) {
                EXPECT_EQ(std::strlen(host.data()), c.stored);
            }
        } else {
            EXPECT_NE(s.ses->ses_err1, 0);
        }
    }
}

// Random bytes and every truncation of good messages through each reader.
TEST_F(LqRead, FuzzEntryPointsTakeAnyBytes) {
    stdin_holds("");
    std::mt19937 rng(20261214);
    std::vector<std::string> seeds = {long_stream({5, 7}, true), long_stream({}, true, 1),
                                      event_body("ev", 12, 1, 21, "text"), event_body("ev", 12, 0, 21, ""),
                                      prompt_body(1, 8, 1, 20, "pw:"), prompt_body(0, 0, 0, 20, "")};
    for (const std::string& seed : seeds) {
        for (size_t n = 0; n <= seed.size(); ++n) {
            const auto* p = reinterpret_cast<const unsigned char*>(seed.data());
            lqfuzz::long_value(p, n);
            lqfuzz::event(p, n);
            lqfuzz::prompt(p, n);
        }
    }
    for (int i = 0; i < 300; ++i) {
        std::string bytes = seeds[static_cast<size_t>(i) % seeds.size()];
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        lqfuzz::long_value(p, bytes.size());
        lqfuzz::event(p, bytes.size());
        lqfuzz::prompt(p, bytes.size());
    }
}

}  // namespace
