// The readers of long values, database events and prompts against exact
// (and hostile) server bytes, and the fuzz entry points of lq_fuzz.h run
// with random and truncated inputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "embed/hdr/sqlca.h"
#include "embed/runtime/lq_fuzz.h"
#include "embed/runtime/lq_roads.h"
#include "tools/testsupport/pty.h"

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

// Every piece of the reply the fake server got, joined.
Reply sent_reply(const cgcfake::Fake& f) {
    std::string all;
    for (const cgcfake::Sent& s : f.sent)
        if (s.type == GCA_PRREPLY) all += s.bytes;
    Reply r;
    if (all.size() < 20) return r;
    r.sent = true;
    std::memcpy(&r.flags, all.data(), 4);
    std::memcpy(&r.count, all.data() + 4, 4);
    i4 len = 0;
    std::memcpy(&len, all.data() + 16, 4);
    r.text = all.substr(20, static_cast<size_t>(len));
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
        Reply r = sent_reply(s.scope.f);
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
    Reply r = sent_reply(s.scope.f);
    EXPECT_EQ(r.flags, GCA_PRREPLY_NOECHO);
    EXPECT_EQ(r.text, "pw");
}

// The reply is capped by what one reply value carries, not by the longest
// reply the server asks for.
TEST_F(LqRead, ReplyIsCappedByWhatAReplyCarries) {
    std::string line(40000, 'a');
    line += '\n';
    for (i4 maxlen : {INT_MAX, 40000, 32000, 31999}) {
        SCOPED_TRACE(maxlen);
        stdin_holds(line);
        lqfuzz::Session s;
        s.reply(GCA_PROMPT, prompt_body(0, maxlen, 0, 20, ""), 1000);
        EXPECT_EQ(s.ses->ses_err1, 0);
        const Reply r = sent_reply(s.scope.f);
        EXPECT_TRUE(r.sent);
        EXPECT_EQ(r.text, std::string(maxlen < 32000 ? static_cast<size_t>(maxlen) : 32000, 'a'));
    }
}

// The prompt's text reaches the terminal with its control characters shown:
// no escape sequence, bell, carriage return or C1 control of the server's
// gets through, so it cannot clear the screen, retitle the window or draw a
// prompt of its own. TAB and the text's other characters stay. In a UTF-8
// installation a C1 control comes as two bytes, and a byte that starts no
// whole character is shown too.
TEST_F(LqRead, PromptTextShowsControlCharactersOnATerminal) {
    struct Case {
        const char* name;
        bool utf8;
        std::string text;                 // ends in "local$"
        std::vector<std::string> shown;   // pieces of what the terminal shows
        std::string hidden;               // bytes that never reach it
    };
    const Case cases[] = {
        {"single-byte characters", false, "\x1b[2J\x1b]0;owned\x07Name\x7f\t(\xc2\x9b" "1m):\r\nlocal$",
         {"^[[2J^[]0;owned^GName^?\t(", "1m):^M^Jlocal$ "}, std::string("\x1b\x07\x7f\r\x9b", 5)},
        // CSI as UTF-8, a whole two-byte character, a lone continuation
        // byte and a lead byte without its continuation.
        {"UTF-8", true, "\x1b(\xc2\x9b" "1m) caf\xc3\xa9 \x80" "x\xc3(local$",
         {"^[(M-^[1m) caf\xc3\xa9 M-^@xM-C(local$ "}, "\x1b\x9b\x80\xc2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::Pty pty;   // a fresh one: nothing of the last case left to read
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            // Reopened: nothing an earlier test left in the stream's buffer stays.
            if (std::freopen(ptsname(pty.master), "r", stdin) == nullptr) _exit(5);
            dup2(pty.slave, 1);
            dup2(pty.slave, 2);
            if (c.utf8) CM_isUTF8 = 1;
            lqfuzz::Session s;
            s.reply(GCA_PROMPT, prompt_body(0, 20, 1, 20, c.text), 1000);
            const Reply r = sent_reply(s.scope.f);
            _exit(s.ses->ses_err1 == 0 && r.text == "answer" ? 0 : 3);
        }
        const testsupport::Pty::Shown shown = pty.shown_until_exit(child, "local$", "answer\n");
        EXPECT_TRUE(WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 0) << shown.text;
        const std::string prompt = shown.text.substr(0, shown.text.find("answer"));
        for (const std::string& piece : c.shown) EXPECT_NE(prompt.find(piece), std::string::npos) << prompt;
        for (char b : c.hidden) {
            EXPECT_EQ(prompt.find(b), std::string::npos) << "byte " << (b & 0xff) << " in " << prompt;
        }
    }
}

// A no-echo prompt on a terminal whose echo cannot be turned off is
// answered with no value and an error; the reply is never read with echo
// on. Such a terminal: the controlling terminal seen from an orphaned
// background process group, whose settings cannot be changed.
TEST_F(LqRead, NoEchoPromptWithoutAWayToTurnEchoOffIsRefused) {
    testsupport::Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
    int result[2], hold[2];
    ASSERT_EQ(pipe(result), 0);
    ASSERT_EQ(pipe(hold), 0);
    // The group's member comes back to this process, in another session,
    // when its parent ends: its group is then orphaned, and it can be
    // waited for.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t leader = fork();
    if (leader == 0) {
        close(result[0]);
        setsid();
        if (ioctl(pty.slave, TIOCSCTTY, 0) != 0) {
            (void)!write(result[1], "s", 1);
            _exit(0);
        }
        const pid_t middle = fork();
        if (middle == 0) {
            setpgid(0, 0);
            if (fork() != 0) _exit(0);
            close(hold[0]);
            alarm(15);   // a reply read after all would wait for typing
            // An ignored or blocked SIGTTOU would let the settings change.
            signal(SIGTTOU, SIG_DFL);
            sigset_t ttou;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
            for (int i = 0; i < 500 && getppid() == getpgrp(); ++i) usleep(10000);
            if (std::freopen(ptsname(pty.master), "r", stdin) == nullptr) _exit(6);
            dup2(pty.slave, 1);
            dup2(pty.slave, 2);
            lqfuzz::Session s;
            s.reply(GCA_PROMPT, prompt_body(1, 20, 1, 20, "Password:"), 1000);
            const Reply r = sent_reply(s.scope.f);
            const bool refused = s.ses->ses_err1 == static_cast<i4>(E_LQ00EE_PROMPT_ECHO) && r.sent &&
                                 r.text.empty() && r.flags == GCA_PRREPLY_NOECHO;
            (void)!write(result[1], refused ? "y" : "n", 1);
            _exit(0);
        }
        // The session keeps its terminal while the member runs.
        close(hold[1]);
        close(result[1]);
        waitpid(middle, nullptr, 0);
        char c;
        (void)!read(hold[0], &c, 1);
        _exit(0);
    }
    close(result[1]);
    close(hold[0]);
    close(hold[1]);
    struct pollfd pfd {result[0], POLLIN, 0};
    char answer = '?';
    if (poll(&pfd, 1, 20000) <= 0 || read(result[0], &answer, 1) != 1) answer = '?';
    close(result[0]);
    int status = 0;
    waitpid(leader, &status, 0);
    if (answer != 's') waitpid(-1, &status, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (answer == 's') GTEST_SKIP() << "the pseudo-terminal cannot be made a controlling terminal";
    EXPECT_EQ(answer, 'y');
}

// A no-echo reply longer than the longest the server asks for: nothing of
// it ever shows on the terminal, the reply is cut to the maximum, and the
// rest of its line is not left to the terminal's next reader (which reads
// the line typed after it). The secret is typed a key at a time, each taken
// before the next is typed, as a person types; on a terminal, or read as a
// line when standard output is no terminal.
TEST_F(LqRead, NoEchoReplyPastItsMaximumIsNeverShown) {
    struct Case {
        i4 maxlen;
        bool terminal_out;
    };
    const std::string secret = "Zq9Xw7Kv";
    for (const Case& c : {Case{0, true}, Case{4, true}, Case{32, true}, Case{0, false}, Case{4, false}}) {
        SCOPED_TRACE(std::to_string(c.maxlen) + (c.terminal_out ? " on a terminal" : " read as a line"));
        testsupport::Pty pty;
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
        const pid_t child = fork();
        if (child == 0) {
            alarm(20);
            setsid();
            if (std::freopen(ptsname(pty.master), "r", stdin) == nullptr) _exit(5);
            const int out = c.terminal_out ? pty.slave : open("/dev/null", O_WRONLY);
            dup2(out, 1);
            dup2(out, 2);
            lqfuzz::Session s;
            s.reply(GCA_PROMPT, prompt_body(1, c.maxlen, 1, 20, "Secret:"), 1000);
            const Reply r = sent_reply(s.scope.f);
            char next[64] = {};
            const bool next_line = std::fgets(next, sizeof next, stdin) != nullptr && std::string(next) == "next\n";
            _exit(r.text == secret.substr(0, static_cast<size_t>(c.maxlen)) ? (next_line ? 0 : 4) : 3);
        }
        std::string shown;
        int status = -1;
        bool ended = false;
        // Takes what the terminal shows; true once `done` holds or the child
        // has ended (bounded: at most ~10 s).
        auto until = [&](auto done) {
            for (int i = 0; i < 10000; ++i) {
                struct pollfd pfd {pty.master, POLLIN, 0};
                if (poll(&pfd, 1, 0) > 0) {
                    char buf[256];
                    const ssize_t n = read(pty.master, buf, sizeof buf);
                    if (n > 0) shown.append(buf, static_cast<size_t>(n));
                }
                if (!ended && waitpid(child, &status, WNOHANG) == child) ended = true;
                if (ended || done()) return;
                usleep(1000);
            }
        };
        auto echo_on = [&] {
            struct termios t {};
            return tcgetattr(pty.slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
        };
        auto pending = [&] {
            int n = 0;
            return ioctl(pty.slave, FIONREAD, &n) == 0 ? n : 0;
        };
        until([&] { return !echo_on(); });
        for (char key : secret + "\r") {
            ASSERT_EQ(write(pty.master, &key, 1), 1);
            until([&] { return pending() == 0; });
        }
        until(echo_on);
        ASSERT_EQ(write(pty.master, "next\r", 5), 5);
        until([] { return false; });
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ", shown: " << shown;
        for (char key : secret) EXPECT_EQ(shown.find(key), std::string::npos) << "echoed: " << shown;
    }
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
    // Queued behind the last one left, and, once the queue is empty, first.
    s.reply(GCA_EVENT, event_body("third", 12, 0, 21, ""), 64);
    node = static_cast<LQ_EVENT_NODE*>(s.ses->ses_evqueue);
    ASSERT_NE(node->ev_next, nullptr);
    EXPECT_STREQ(node->ev_next->ev_name, "third");
    for (int i = 0; i < 2; ++i) {
        s.ses->ses_evflags |= EVF_LOOKING;
        QZLQefEvFree(s.ses);
    }
    EXPECT_EQ(s.ses->ses_evqueue, nullptr);
    s.reply(GCA_EVENT, event_body("fourth", 12, 0, 21, ""), 64);
    node = static_cast<LQ_EVENT_NODE*>(s.ses->ses_evqueue);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->ev_name, "fourth");
    EXPECT_EQ(node->ev_next, nullptr);
}

// The event display shows the server's control characters in a visible
// form, as the prompt does: no escape sequence, bell or line break of the
// name, owner, database or text reaches the terminal.
TEST_F(LqRead, EventDisplayShowsControlCharacters) {
    lqfuzz::Session s;
    LQ_EVENT_NODE node{};
    std::strcpy(node.ev_name, "a\x1b]0;x\x07" "b");
    std::strcpy(node.ev_owner, "o\r\nX");
    std::strcpy(node.ev_db, "d\x7f");
    std::string text = "t\x1b[2J" + std::string(100, 'z');
    node.ev_text = text.data();
    std::fflush(stdout);
    const std::string path = testing::TempDir() + "event_display_" + std::to_string(getpid());
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    QZLQedEvDisplay(s.ses, &node);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string shown;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) shown.append(buf, n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    EXPECT_NE(shown.find("EVENT NAME: a^[]0;x^Gb\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("OWNER:      o^M^JX\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("DATABASE:   d^?\n"), std::string::npos) << shown;
    // At most 70 bytes of the text, shown.
    EXPECT_NE(shown.find("TEXT:       t^[[2J" + std::string(65, 'z') + "\n"), std::string::npos) << shown;
    for (char c : shown) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << static_cast<int>(c);
}

// A prompt is answered once, whatever its length and however many receive
// buffers it fills (each used to be answered on its own), and its text is
// read whole.
TEST_F(LqRead, PromptsOfEveryLengthAreAnsweredOnce) {
    for (const size_t length : {0, 1, 100, 996, 997, 1024, 4000, 16000, 70000}) {
        for (const size_t piece : {64, 1000, 1024}) {
            SCOPED_TRACE("text of " + std::to_string(length) + " in pieces of " + std::to_string(piece));
            stdin_holds("yes\nno\n");
            lqfuzz::Session s;
            s.reply(GCA_PROMPT, prompt_body(0, 8, 1, 20, std::string(length, 'q')), piece);
            EXPECT_EQ(s.ses->ses_err1, 0);
            int replies = 0;
            for (const cgcfake::Sent& m : s.scope.f.sent)
                if (m.type == GCA_PRREPLY && m.eod) ++replies;
            EXPECT_EQ(replies, 1);
            EXPECT_EQ(sent_reply(s.scope.f).text, "yes");
            EXPECT_TRUE(s.block.cgc->cgc_msg_flags & CGC_M_COMPLETE);
        }
    }
}

// The rest of an answer longer than the prompt's longest goes with it,
// echo or not: none of it becomes the next prompt's answer.
TEST_F(LqRead, AnOverLongAnswerLeavesNothingToTheNextPrompt) {
    stdin_holds("hunter2secret\nnext\n");
    for (const char* want : {"hunte", "next"}) {
        lqfuzz::Session s;
        s.reply(GCA_PROMPT, prompt_body(0, 5, 1, 20, "Name:"), 1000);
        EXPECT_EQ(sent_reply(s.scope.f).text, want);
    }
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

// Starts a reply whose row holds one value of datatype `type`, the row's
// bytes `body` cut into messages of `piece`; false if no row arrived.
bool one_value_row(lqfuzz::Session& s, i2 type, const std::string& body, size_t piece) {
    s.one_column(type);
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::queue(s.scope.f, GCA_TUPLES, body, piece);
    cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
    return QZcgc_more_data(s.block.cgc, GCA_TUPLES) > 0;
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
        ASSERT_TRUE(one_value_row(s, -22, c.body, 50));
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

// ---- national characters -------------------------------------------------

// 2-byte units as bytes, and 4-byte wide characters as bytes.
std::string units(std::initializer_list<u_i2> v) {
    Body b;
    for (u_i2 u : v) b.i2v(static_cast<i2>(u));
    return b.b;
}
std::string wides(std::initializer_list<u_i4> v) {
    Body b;
    for (u_i4 w : v) b.i4v(static_cast<i4>(w));
    return b.b;
}

// A nullable long nvarchar value: segments of units (the i16 counts units).
std::string nchar_stream(const std::vector<std::string>& segs) {
    Body b;
    b.i4v(3).i4v(0).i4v(0);
    for (const std::string& s : segs) b.i4v(1).i2v(static_cast<i2>(s.size() / 2)).raw(s);
    b.i4v(0).u1(0);
    return b.b;
}

struct GetCall {
    i4 flags, type, length, maximum;
};
struct GetState {
    GetCall call;
    std::vector<std::string> pieces;   // the target's bytes after each call
    std::vector<i4> lengths, ends;
};

i4 get_all(void* arg) {
    auto* st = static_cast<GetState*>(arg);
    for (int i = 0; i < 10; ++i) {
        std::string host(64, '\x7e');
        DB_VALUE_DESC dbv{host.data(), st->call.length, static_cast<i2>(st->call.type), 0, -1};
        const bool desc = st->call.type == DB_NCHR_TYPE + 1000 || st->call.type == DB_NVCHR_TYPE + 1000;
        dbv.db_datatype = static_cast<i2>(desc ? st->call.type - 1000 : st->call.type);
        i4 len = -1, end = -1;
        if (desc)
            QZLQlgd_LoGetData(st->call.flags, DB_DBV_TYPE_HOST, 0, &dbv, st->call.maximum, &len, &end);
        else
            QZLQlgd_LoGetData(st->call.flags, st->call.type, st->call.length, host.data(), st->call.maximum, &len, &end);
        st->pieces.push_back(host);
        st->lengths.push_back(len);
        st->ends.push_back(end);
        if (end != 0) break;
    }
    return 0;
}

// Reads the row's long value through a read handler with GET DATA calls of
// `call`'s shape: after each call the target's first bytes, the length and
// the end (only after the last call) are as wanted.
void expect_pieces(lqfuzz::Session& s, const GetCall& call, const std::vector<std::string>& want,
                   const std::vector<i4>& lengths) {
    GetState st{call, {}, {}, {}};
    i2 ind = 9;
    s.ses->ses_flags |= SF_SINGLETON;
    QZLQldh_LoDataHandler(1, &ind, get_all, &st);
    s.ses->ses_flags &= ~SF_SINGLETON;
    EXPECT_EQ(s.ses->ses_err1, 0);
    EXPECT_EQ(ind, 0);
    ASSERT_EQ(st.pieces.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(st.pieces[i].substr(0, want[i].size()), want[i]) << "call " << i;
        EXPECT_EQ(st.lengths[i], lengths[i]) << "call " << i;
        EXPECT_EQ(st.ends[i], i + 1 == want.size() ? 1 : 0) << "call " << i;
    }
}

// GET DATA of a long nvarchar value into national targets: 2-byte units as
// they are, or each unit widened to a 4-byte wide character (a surrogate
// pair stays two characters); lengths, capacities and an nvarchar's count
// in characters; a value cut across wire segments and across calls.
TEST_F(LqRead, NationalCharactersThroughGetData) {
    // "ab", U+1F600 as a surrogate pair cut by the wire's segment, "c".
    const std::string body = nchar_stream({units({'a', 'b', 0xD83D}), units({0xDE00, 'c'})});
    struct Case {
        const char* name;
        GetCall call;
        std::vector<std::string> want;   // the target's first bytes after each call
        std::vector<i4> lengths;
    };
    const i4 kDescNchar = DB_NCHR_TYPE + 1000, kDescNvchar = DB_NVCHR_TYPE + 1000;
    const Case cases[] = {
        {"wide nchar host, three characters at a time",
         {0, DB_NCHR_TYPE, 12, 0},
         {wides({'a', 'b', 0xD83D}), wides({0xDE00, 'c'})},
         {3, 2}},
        {"nchar host of units, two at a time by the maximum",
         {0x6, DB_NCHR_TYPE, 0, 2},
         {units({'a', 'b'}), units({0xD83D, 0xDE00}), units({'c'})},
         {2, 2, 1}},
        {"wide nvarchar host: count, two spare bytes, characters",
         {0, DB_NVCHR_TYPE, 4 + 4 * 10, 0},
         {units({5}) + std::string(2, '\x7e') + wides({'a', 'b', 0xD83D, 0xDE00, 'c'})},
         {5}},
        {"nvarchar descriptor: count and units",
         {0, kDescNvchar, 2 + 2 * 10, 0},
         {units({5, 'a', 'b', 0xD83D, 0xDE00, 'c'})},
         {5}},
        {"nchar descriptor: blank units after the value",
         {0, kDescNchar, 2 * 7, 0},
         {units({'a', 'b', 0xD83D, 0xDE00, 'c', ' ', ' '})},
         {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lqfuzz::Session s;
        ASSERT_TRUE(one_value_row(s, -28, body, 7));
        expect_pieces(s, c.call, c.want, c.lengths);
    }
}

std::vector<i4>* error_sink = nullptr;
i4 record_error(i4* n) {
    if (error_sink != nullptr) error_sink->push_back(*n);
    return 0;
}

// The row's long value read in one piece into a variable of `type` and
// `length` (or a descriptor of that type and length) in 64 bytes of 0x7e.
struct ValueRead {
    i4 result;
    i2 ind;
    std::string host;
};

ValueRead read_value(lqfuzz::Session& s, i4 type, i4 length, bool desc) {
    ValueRead v{1, 9, std::string(64, '\x7e')};
    DB_VALUE_DESC dbv{v.host.data(), length, static_cast<i2>(type), 0, -1};
    auto* col = reinterpret_cast<LQ_ROW_COLUMN*>(s.layout + sizeof(LQ_ROW_HEADER));
    v.result = desc ? QZLQlvg_LoValueGet(QZLQthThread(), &v.ind, 1, DB_DBV_TYPE_HOST, 0, &dbv, col, 1)
                    : QZLQlvg_LoValueGet(QZLQthThread(), &v.ind, 1, type, length, v.host.data(), col, 1);
    return v;
}

// A long nvarchar value read into national variables in one piece: wide
// characters cut at the variable's size (the indicator gets the bytes the
// whole value's wide characters take), and a descriptor's count in units.
TEST_F(LqRead, NationalCharactersThroughValueGet) {
    const std::string body = nchar_stream({units({'a', 'b', 0xD83D}), units({0xDE00, 'c'})});
    struct Case {
        const char* name;
        i4 type, length;
        bool desc;
        std::string want;
        i2 ind;
    };
    const Case cases[] = {
        {"wide nchar variable of three characters", DB_NCHR_TYPE, 12, false, wides({'a', 'b', 0xD83D}), 20},
        {"wide nvarchar variable with room", DB_NVCHR_TYPE, 4 + 4 * 8, false,
         units({5}) + std::string(2, '\x7e') + wides({'a', 'b', 0xD83D, 0xDE00, 'c'}), 0},
        // Declared 2 + 4 x 5: five characters, in a variable of 4 + 4 x 5 bytes.
        {"wide nvarchar variable of five characters", DB_NVCHR_TYPE, 2 + 4 * 5, false,
         units({5}) + std::string(2, '\x7e') + wides({'a', 'b', 0xD83D, 0xDE00, 'c'}), 0},
        {"wide nvarchar variable of four characters", DB_NVCHR_TYPE, 2 + 4 * 4, false,
         units({4}) + std::string(2, '\x7e') + wides({'a', 'b', 0xD83D, 0xDE00}), 20},
        {"nvarchar descriptor", DB_NVCHR_TYPE, 2 + 2 * 8, true, units({5, 'a', 'b', 0xD83D, 0xDE00, 'c'}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lqfuzz::Session s;
        ASSERT_TRUE(one_value_row(s, -28, body, 9));
        const ValueRead got = read_value(s, c.type, c.length, c.desc);
        const i4 r = got.result;
        const i2 ind = got.ind;
        const std::string& host = got.host;
        EXPECT_EQ(r, 0);
        EXPECT_EQ(ind, c.ind);
        EXPECT_EQ(host.substr(0, c.want.size()), c.want);
        const i4 size = !c.desc && c.type == DB_NVCHR_TYPE ? 4 + 4 * ((c.length - 2) / 4) : c.length;
        EXPECT_EQ(host[static_cast<size_t>(size)], '\x7e') << "nothing past the variable";
    }
}

struct PutCall {
    // Built by a constructor: in a table of cases, an aggregate's string
    // member makes the optimiser warn of its destruction on a path that
    // never runs.
    PutCall(i4 f, i4 t, i4 l, std::string d, i4 s) : flags(f), type(t), length(l), data(std::move(d)), segment(s) {}
    i4 flags, type, length;
    std::string data;
    i4 segment;
};

// What a write handler sends and the errors it gets.
struct PutRun {
    std::vector<PutCall> calls;
    i4 used_before = -1, used_after = -1;   // bytes of the message being built
};

// PUT DATA of each call's data from a heap block of exactly its size (a
// type above 1000: a descriptor of type - 1000 describing that block),
// then the end.
i4 put_each(void* arg) {
    auto* run = static_cast<PutRun*>(arg);
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    run->used_before = ses->ses_cgc->cgc_send_used;
    for (const PutCall& p : run->calls) {
        std::vector<char> data(p.data.begin(), p.data.end());
        if (p.type > 1000) {
            DB_VALUE_DESC dbv{data.data(), static_cast<i4>(data.size()), static_cast<i2>(p.type - 1000), 0, -1};
            QZLQlpd_LoPutData(p.flags, DB_DBV_TYPE_HOST, 0, &dbv, p.segment, 0);
        } else {
            QZLQlpd_LoPutData(p.flags, p.type, p.length, data.data(), p.segment, 0);
        }
    }
    QZLQlpd_LoPutData(0, DB_CHR_TYPE, 0, nullptr, 0, 1);
    run->used_after = ses->ses_cgc->cgc_send_used;
    return 0;
}

// Runs a write handler making `calls` into a long value of `lotype` in a
// COPY row (the head goes as raw bytes). With `error`, that refusal is
// the only error and nothing is sent; otherwise the segments between the
// head and the end are `want`.
void expect_put(i2 lotype, const std::vector<PutCall>& calls, const std::string& want, STATUS error) {
    lqfuzz::Session s;
    s.ses->ses_flags |= SF_COPY_LOB;
    QZcgc_init_msg(s.block.cgc, GCA_CDATA, DB_SQL, 0);
    s.ses->ses_lotype = lotype;
    // The server's answer to the break that ends a refused write.
    cgcfake::queue(s.scope.f, GCA_IACK, Body().i4v(0).b, 100);
    PutRun run{calls};
    i2 ind = 0;
    std::vector<i4> errors;
    error_sink = &errors;
    QZglbcb->error_handler = record_error;
    QZLQldh_LoDataHandler(2, &ind, put_each, &run);
    QZglbcb->error_handler = quiet;
    error_sink = nullptr;
    s.ses->ses_flags &= ~SF_COPY_LOB;
    if (error != 0) {
        EXPECT_EQ(errors, std::vector<i4>{static_cast<i4>(error)}) << "the refusal alone";
        EXPECT_EQ(s.ses->ses_err1, static_cast<i4>(error));
        EXPECT_EQ(run.used_after, run.used_before) << "nothing sent";
        return;
    }
    EXPECT_TRUE(errors.empty());
    QZcgc_end_msg(s.block.cgc);
    EXPECT_EQ(s.ses->ses_err1, 0);
    std::string sent;
    for (const cgcfake::Sent& m : s.scope.f.sent)
        if (m.type == GCA_CDATA) sent += m.bytes;
    Body whole;
    whole.i4v(3).i4v(0).i4v(0).raw(want).i4v(0).u1(0);
    EXPECT_EQ(sent, whole.b);
}

// PUT DATA of national data into a long nvarchar value (inside a COPY row,
// so the head is raw bytes): 4-byte wide characters narrowed to units, a
// character beyond the BMP to its surrogate pair; segment lengths count
// units, and a long value is cut into segments of 16,000 units. A wide
// character above U+10FFFF, national data for a long varchar value, or an
// nvarchar whose count passes its declared length cannot be sent.
TEST_F(LqRead, NationalCharactersThroughPutData) {
    const i4 kDescNvchar = DB_NVCHR_TYPE + 1000;
    std::string many;
    for (i4 i = 0; i < 40000; ++i) many += units({static_cast<u_i2>(0x4E00 + i % 100)});
    auto seg = [](const std::string& u) {
        Body b;
        b.i4v(1).i2v(static_cast<i2>(u.size() / 2)).raw(u);
        return b.b;
    };
    struct Case {
        const char* name;
        i2 lotype;
        std::vector<PutCall> calls;
        std::string want;   // the segments between the head and the end
        STATUS error;
    };
    const Case cases[] = {
        {"wide characters, one beyond the BMP",
         -28,
         {{0x3, DB_NCHR_TYPE, 0, wides({'a', 0x1F600, 'c'}), 3}},
         seg(units({'a', 0xD83D, 0xDE00, 'c'})),
         0},
        {"wide nvarchar host whose count its declared length cannot hold: refused",
         -28,
         {{0x1, DB_NVCHR_TYPE, 2 + 4 * 2, units({3, 0}) + wides({'x', 'y'}), 0}},
         "",
         E_LQ0014_PARM_TYPE},
        {"wide nvarchar host and an nvarchar descriptor",
         -28,
         {{0x1, DB_NVCHR_TYPE, 0, units({2, 0}) + wides({'x', 'y'}), 0},
          {0x1, kDescNvchar, 0, units({3, 'p', 0xE9, 'q'}), 0}},
         seg(units({'x', 'y'})) + seg(units({'p', 0xE9, 'q'})),
         0},
        {"units counted by the segment length",
         -28,
         {{0x7, DB_NCHR_TYPE, 0, units({'k', 0xD83D, 0xDE00, 'z'}), 3}},
         seg(units({'k', 0xD83D, 0xDE00})),
         0},
        {"40,000 units in segments of at most 16,000",
         -28,
         {{0x7, DB_NCHR_TYPE, 0, many, 40000}},
         seg(many.substr(0, 32000)) + seg(many.substr(32000, 32000)) + seg(many.substr(64000)),
         0},
        {"a wide character above U+10FFFF", -28, {{0x3, DB_NCHR_TYPE, 0, wides({'a', 0x110000}), 2}}, "",
         E_LQ0014_PARM_TYPE},
        {"national data into a long varchar", -22, {{0x7, DB_NCHR_TYPE, 0, units({'a'}), 1}}, "",
         E_LQ0014_PARM_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_put(c.lotype, c.calls, c.want, c.error);
    }
}

// A parameter the runtime adds to a query for a peer with long values: the
// errors it reports, whether anything was sent, and the query message's
// bytes (ended only when nothing was refused).
struct ParameterSent {
    std::vector<i4> errors;
    bool any = false;
    std::string query;
};

ParameterSent put_parameter(i4 type, i4 length, void* address) {
    lqfuzz::Session s;
    s.ses->ses_adfcb->scb_peer_caps |= ADF_CAP_LONG;
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    ParameterSent out;
    error_sink = &out.errors;
    QZglbcb->error_handler = record_error;
    QZputdomio(nullptr, 1, type, length, address);
    QZglbcb->error_handler = quiet;
    error_sink = nullptr;
    out.any = !s.scope.f.sent.empty();
    if (out.errors.empty()) QZcgc_end_msg(s.block.cgc);
    for (const cgcfake::Sent& m : s.scope.f.sent)
        if (m.type == GCA_QUERY) out.query += m.bytes;
    return out;
}

// National parameters too long for the work buffer or above the
// long-value threshold go out as long nvarchar values from the variable
// itself: exactly its characters, as units, in segments of at most 16,000.
// A length above 32767 bounds the variable as a declared length would; an
// nvarchar whose count passes it is refused and nothing is sent.
TEST_F(LqRead, WideParametersGoOutAsTheirOwnCharacters) {
    struct Case {
        const char* name;
        i4 type;
        i4 length;       // as the program gives it
        i4 chars;        // characters the variable holds
        i4 count;        // an nvarchar's count word
        bool refused;
    };
    const Case cases[] = {
        {"nchar ended by a wide NUL, 16001 characters", DB_NCHR_TYPE, 0, 16001, 0, false},
        {"nchar of 80000 bytes, no wide NUL", DB_NCHR_TYPE, 80000, 20000, 0, false},
        {"nvarchar declared 2 + 4 x 17000", DB_NVCHR_TYPE, 2 + 4 * 17000, 17000, 17000, false},
        {"nvarchar whose count passes its length", DB_NVCHR_TYPE, 2 + 4 * 17000, 17000, 17001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable: for nvarchar a count and two unused bytes, then the
        // wide characters (a wide NUL after them only when nothing else
        // ends it); a heap block of exactly its size.
        const size_t head = c.type == DB_NVCHR_TYPE ? 4 : 0;
        const size_t nul = c.type == DB_NCHR_TYPE && c.length == 0 ? 4 : 0;
        std::vector<u_i1> var(head + 4 * static_cast<size_t>(c.chars) + nul, 0);
        const u_i2 count = static_cast<u_i2>(c.count);
        if (head != 0) std::memcpy(var.data(), &count, 2);
        std::string want_units;
        for (i4 k = 0; k < c.chars; ++k) {
            const u_i2 u = static_cast<u_i2>(0x4E00 + k % 700);
            const u_i4 w = u;
            std::memcpy(var.data() + head + 4 * static_cast<size_t>(k), &w, 4);
            want_units.append(reinterpret_cast<const char*>(&u), 2);
        }
        const ParameterSent sent = put_parameter(c.type, c.length, var.data());
        if (c.refused) {
            ASSERT_EQ(sent.errors.size(), 1u);
            EXPECT_EQ(sent.errors.front(), static_cast<i4>(E_LQ0014_PARM_TYPE));
            EXPECT_FALSE(sent.any);
            continue;
        }
        EXPECT_TRUE(sent.errors.empty());
        Body stream;
        for (size_t at = 0; at < want_units.size(); at += 32000) {
            const std::string seg = want_units.substr(at, 32000);
            stream.i4v(1).i2v(static_cast<i2>(seg.size() / 2)).raw(seg);
        }
        stream.i4v(0);
        // The 12-byte head {3, 0, 0}, then the segments and the end.
        Body value;
        value.i4v(3).i4v(0).i4v(0).raw(stream.b);
        EXPECT_NE(sent.query.find(value.b), std::string::npos) << "the variable's characters, no more, no fewer";
    }
}

// ---- long values and their variables ---------------------------------------

// A nullable long varchar (or long byte) value of these segments' bytes.
std::string text_stream(const std::vector<std::string>& segs) {
    Body b;
    b.i4v(3).i4v(0).i4v(0);
    for (const std::string& s : segs) b.i4v(1).i2v(static_cast<i2>(s.size())).raw(s);
    b.i4v(0).u1(0);
    return b.b;
}

// "a", U+00E9 and U+1F600 cut by the wire's segments, "b".
const std::vector<std::string> kUtf8Segments = {"a\xc3", "\xa9\xf0\x9f", "\x98\x80" "b"};

// A long value that is not national (text arrives as long varchar, bytes
// as long byte) read in one piece into a national variable: its local
// characters converted as the row reader converts a varchar's, a character
// beyond the BMP as two units, not its bytes paired into units, and never
// half of them; the indicator of a cut value gets its whole length in
// bytes of its 4-byte wide characters (as a national value's at the row
// reader), and a value that cannot be converted is refused as the row
// reader refuses it.
TEST_F(LqRead, LongTextIntoNationalVariablesKeepsItsCharacters) {
    struct Case {
        const char* name;
        bool utf8;
        i2 column;
        std::vector<std::string> segs;
        i4 type, length;
        bool desc;
        std::string want;
        i2 ind;
        STATUS error;
    };
    const Case cases[] = {
        {"text into a wide nchar variable", false, -22, {"hel", "lo"}, DB_NCHR_TYPE, 4 * 8, false,
         wides({'h', 'e', 'l', 'l', 'o', 0}), 0, 0},
        {"text cut at the variable", false, -22, {"hello, world"}, DB_NCHR_TYPE, 4 * 5, false,
         wides({'h', 'e', 'l', 'l', 'o'}), 48, 0},
        {"text into a wide nvarchar variable", false, -22, {"hello"}, DB_NVCHR_TYPE, 2 + 4 * 8, false,
         units({5}) + std::string(2, '\x7e') + wides({'h', 'e', 'l', 'l', 'o'}), 0, 0},
        {"text into an nvarchar descriptor", false, -22, {"hello"}, DB_NVCHR_TYPE, 2 + 2 * 8, true,
         units({5, 'h', 'e', 'l', 'l', 'o'}), 0, 0},
        {"text ending in blanks keeps them", false, -22, {"hi  "}, DB_NCHR_TYPE, 4 * 5, false,
         wides({'h', 'i', ' ', ' ', 0}), 0, 0},
        {"bytes into a wide nchar variable", false, -25, {"hi"}, DB_NCHR_TYPE, 4 * 4, false, wides({'h', 'i', 0}),
         0, 0},
        {"UTF-8 characters cut by the segments", true, -22, kUtf8Segments, DB_NCHR_TYPE, 4 * 8, false,
         wides({'a', 0xE9, 0xD83D, 0xDE00, 'b', 0}), 0, 0},
        {"UTF-8 cut at the variable inside a pair", true, -22, kUtf8Segments, DB_NCHR_TYPE, 4 * 3, false,
         wides({'a', 0xE9, 0}), 20, 0},
        {"UTF-8 text ending inside a character", true, -22, {"ab\xc3"}, DB_NCHR_TYPE, 4 * 8, false, "", 0,
         E_LQ000A_CVT_COLUMN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lqfuzz::LoCharset charset(c.utf8);
        lqfuzz::Session s;
        ASSERT_TRUE(one_value_row(s, c.column, text_stream(c.segs), 5));
        const ValueRead got = read_value(s, c.type, c.length, c.desc);
        const i4 r = got.result;
        const i2 ind = got.ind;
        const std::string& host = got.host;
        if (c.error != 0) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(s.ses->ses_err1, static_cast<i4>(c.error));
            continue;
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(s.ses->ses_err1, 0);
        EXPECT_EQ(ind, c.ind);
        EXPECT_EQ(host.substr(0, c.want.size()), c.want);
        const i4 size = !c.desc && c.type == DB_NVCHR_TYPE ? 4 + 4 * ((c.length - 2) / 4) : c.length;
        EXPECT_EQ(host.substr(static_cast<size_t>(size)), std::string(64 - static_cast<size_t>(size), '\x7e'))
            << "nothing past the variable";
    }
}

// The same through GET DATA in a read handler: the capacity and the
// lengths count characters; a character beyond the BMP whose second unit
// finds no room keeps it for the next GET DATA, and the value ends only
// after it.
TEST_F(LqRead, LongTextThroughGetDataIntoNationalVariables) {
    const i4 kDescNvchar = DB_NVCHR_TYPE + 1000;
    struct Case {
        const char* name;
        bool utf8;
        std::vector<std::string> segs;
        GetCall call;
        std::vector<std::string> want;
        std::vector<i4> lengths;
    };
    const Case cases[] = {
        {"UTF-8, one wide character at a time", true, kUtf8Segments, {0, DB_NCHR_TYPE, 4, 0},
         {wides({'a'}), wides({0xE9}), wides({0xD83D}), wides({0xDE00}), wides({'b'})}, {1, 1, 1, 1, 1}},
        {"UTF-8 ending in the second unit of a pair", true, {"a\xf0\x9f\x98\x80"}, {0, DB_NCHR_TYPE, 4, 0},
         {wides({'a'}), wides({0xD83D}), wides({0xDE00})}, {1, 1, 1}},
        {"UTF-8, three units at a time", true, kUtf8Segments, {0x6, DB_NCHR_TYPE, 0, 3},
         {units({'a', 0xE9, 0xD83D}), units({0xDE00, 'b'})}, {3, 2}},
        {"text as units, two at a time", false, {"hel", "lo"}, {0x6, DB_NCHR_TYPE, 0, 2},
         {units({'h', 'e'}), units({'l', 'l'}), units({'o'})}, {2, 2, 1}},
        {"text into a wide nvarchar variable", false, {"hel", "lo"}, {0, DB_NVCHR_TYPE, 2 + 4 * 10, 0},
         {units({5}) + std::string(2, '\x7e') + wides({'h', 'e', 'l', 'l', 'o'})}, {5}},
        {"text into an nvarchar descriptor", false, {"hello"}, {0, kDescNvchar, 2 + 2 * 10, 0},
         {units({5, 'h', 'e', 'l', 'l', 'o'})}, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lqfuzz::LoCharset charset(c.utf8);
        lqfuzz::Session s;
        ASSERT_TRUE(one_value_row(s, -22, text_stream(c.segs), 7));
        expect_pieces(s, c.call, c.want, c.lengths);
    }
}

// A value sent as one empty segment (or as none) ends at the first GET
// DATA into a variable with room for no character, as it does for a byte
// variable of maximum 0; read in one piece it is no cut.
TEST_F(LqRead, AnEmptyValueEndsAtOnceForAVariableWithRoomForNoCharacter) {
    struct Case {
        const char* name;
        i2 column;
        GetCall call;
    };
    const Case cases[] = {
        {"text into a wide nchar variable of 2 bytes", -22, {1, DB_NCHR_TYPE, 2, 0}},
        {"text into units of maximum 0", -22, {0x6, DB_NCHR_TYPE, 0, 0}},
        {"text into an nvarchar variable of no character", -22, {1, DB_NVCHR_TYPE, 4, 0}},
        {"long nvarchar into units of maximum 0", -28, {0x6, DB_NCHR_TYPE, 0, 0}},
        {"text into bytes of maximum 0", -22, {0x3, DB_BYTE_TYPE, 8, 0}},
    };
    for (const bool segment : {true, false}) {
        const std::string body = segment ? text_stream({""}) : text_stream({});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (segment ? ", one empty segment" : ", no segment"));
            {
                lqfuzz::Session s;
                ASSERT_TRUE(one_value_row(s, c.column, body, 5));
                expect_pieces(s, c.call, {""}, {0});
            }
            if (c.call.length == 0) continue;
            lqfuzz::Session s;
            ASSERT_TRUE(one_value_row(s, c.column, body, 5));
            const ValueRead got = read_value(s, c.call.type, c.call.length, false);
            EXPECT_EQ(got.result, 0);
            EXPECT_EQ(got.ind, 0) << "no cut";
        }
    }
}

// One segment PUT DATA writes: i32 1, the i16 count (units or bytes) and
// the data.
std::string put_segment(const std::string& data, i4 count) {
    Body b;
    b.i4v(1).i2v(static_cast<i2>(count)).raw(data);
    return b.b;
}

// A PUT DATA call into a long value of `lotype`, and what it must send
// between the head and the end, or the refusal it must get.
struct PutCase {
    const char* name;
    i2 lotype;
    PutCall call;
    std::string want;
    STATUS error;
};

// PUT DATA sends only what its variable holds: an nchar variable's length
// is in bytes (four for each wide character, two for each unit), and a
// segment length may not pass it; a number's or date's bytes are no text,
// so such a variable (or descriptor) is refused with the parameter type
// error and nothing is sent. The refusal is the error the program gets.
TEST_F(LqRead, PutDataSendsOnlyWhatItsVariableHolds) {
    const auto seg = put_segment;
    const PutCase cases[] = {
        {"wide nchar variable of 8 bytes", -28, {0x1, DB_NCHR_TYPE, 8, wides({'A', 'B'}), 0},
         seg(units({'A', 'B'}), 2), 0},
        {"nchar variable of units, 6 bytes", -28, {0x5, DB_NCHR_TYPE, 6, units({'p', 'q', 'r'}), 0},
         seg(units({'p', 'q', 'r'}), 3), 0},
        {"segment within a wide nchar variable", -28, {0x3, DB_NCHR_TYPE, 8, wides({'A', 'B'}), 1},
         seg(units({'A'}), 1), 0},
        {"segment past a wide nchar variable", -28, {0x3, DB_NCHR_TYPE, 8, wides({'A', 'B'}), 3}, "",
         E_LQ00E9_SEGMENT_LENGTH},
        {"wide nchar variable too short for a character", -28, {0x1, DB_NCHR_TYPE, 3, "abc", 0}, "",
         E_LQ00E6_PUT_LENGTH},
        {"char variable", -22, {0x1, DB_CHA_TYPE, 3, "abc", 0}, seg("abc", 3), 0},
        {"decimal(5,2) variable", -22, {0x1, DB_DEC_TYPE, 5 * 256 + 2, "\x12\x34\x5c", 0}, "", E_LQ0014_PARM_TYPE},
        {"integer variable", -22, {0x1, DB_INT_TYPE, 4, std::string("\x2a\0\0\0", 4), 0}, "", E_LQ0014_PARM_TYPE},
        {"float variable", -22, {0x1, DB_FLT_TYPE, 8, std::string(8, '\0'), 0}, "", E_LQ0014_PARM_TYPE},
        {"date variable", -22, {0x1, DB_DTE_TYPE, 12, std::string(12, '\0'), 0}, "", E_LQ0014_PARM_TYPE},
        {"integer descriptor", -22, {0x1, DB_INT_TYPE + 1000, 0, std::string(8, '\1'), 0}, "",
         E_LQ0014_PARM_TYPE},
    };
    for (const PutCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_put(c.lotype, {c.call}, c.want, c.error);
    }
}

// PUT DATA from every kind of variable it takes sends no byte beyond what
// the variable holds: its declared length (a descriptor's length; a C
// string declared without one, its text to the NUL) bounds a count in it,
// a segment length and a long value's head; past it the call is refused,
// a count with the parameter error, a segment length with its own, and
// nothing is sent. At the bound exactly the variable's bytes go. Each
// variable is a heap block of exactly its size.
TEST_F(LqRead, PutDataReadsNoFurtherThanItsVariable) {
    auto seg = [](const std::string& data) { return put_segment(data, static_cast<i4>(data.size())); };
    auto counted = [](u_i2 count, const std::string& bytes) { return units({count}) + bytes; };
    auto long_head = [](i4 n) { return Body().i4v(3).i4v(n).i4v(0).b; };
    const i4 kDesc = 1000;
    const PutCase cases[] = {
        {"varchar(10) with count 1000", -22, {0x1, DB_VCH_TYPE, 12, counted(1000, "abcdefghij"), 0}, "",
         E_LQ0014_PARM_TYPE},
        {"varchar(10) with count 11", -22, {0x1, DB_VCH_TYPE, 12, counted(11, "abcdefghij"), 0}, "",
         E_LQ0014_PARM_TYPE},
        {"varchar(10) with count 10", -22, {0x1, DB_VCH_TYPE, 12, counted(10, "abcdefghij"), 0}, seg("abcdefghij"),
         0},
        {"varbyte(4) with count 5", -25, {0x1, DB_VBYTE_TYPE, 6, counted(5, "wxyz"), 0}, "", E_LQ0014_PARM_TYPE},
        {"text(3) with count 4", -22, {0x1, DB_TXT_TYPE, 5, counted(4, "abc"), 0}, "", E_LQ0014_PARM_TYPE},
        {"varchar too short for its count", -22, {0x1, DB_VCH_TYPE, 1, "\x05", 0}, "", E_LQ0014_PARM_TYPE},
        {"varchar descriptor of 5 bytes with count 4", -22,
         {0x1, DB_VCH_TYPE + kDesc, 0, counted(4, "abc"), 0}, "", E_LQ0014_PARM_TYPE},
        {"varchar descriptor of 5 bytes with count 3", -22,
         {0x1, DB_VCH_TYPE + kDesc, 0, counted(3, "abc"), 0}, seg("abc"), 0},
        {"char descriptor of length 0, segment 100", -22, {0x3, DB_CHA_TYPE + kDesc, 0, "", 100}, "",
         E_LQ00E9_SEGMENT_LENGTH},
        {"char descriptor of 3 bytes, segment 3", -22, {0x3, DB_CHA_TYPE + kDesc, 0, "abc", 3}, seg("abc"), 0},
        {"empty C string, segment 100", -22, {0x3, DB_CHR_TYPE, 0, std::string(1, '\0'), 100}, "",
         E_LQ00E9_SEGMENT_LENGTH},
        {"C string \"abc\", segment 4", -22, {0x3, DB_CHR_TYPE, 0, std::string("abc\0", 4), 4}, "",
         E_LQ00E9_SEGMENT_LENGTH},
        {"C string \"abc\", segment 3", -22, {0x3, DB_CHR_TYPE, 0, std::string("abc\0", 4), 3}, seg("abc"), 0},
        {"char(3), segment 4", -22, {0x3, DB_CHA_TYPE, 3, "abc", 4}, "", E_LQ00E9_SEGMENT_LENGTH},
        {"byte(3), segment 4", -25, {0x3, DB_BYTE_TYPE, 3, "abc", 4}, "", E_LQ00E9_SEGMENT_LENGTH},
        {"nvarchar descriptor of 6 bytes with count 3", -28,
         {0x1, DB_NVCHR_TYPE + kDesc, 0, units({3, 'p', 'q'}), 0}, "", E_LQ0014_PARM_TYPE},
        {"nchar descriptor of 4 bytes, segment 3", -28, {0x3, DB_NCHR_TYPE + kDesc, 0, units({'p', 'q'}), 3},
         "", E_LQ00E9_SEGMENT_LENGTH},
        {"long varchar descriptor whose head says 9 of 8 bytes", -22,
         {0x1, DB_LVCH_TYPE + kDesc, 0, long_head(9) + "abcdefgh", 0}, "", E_LQ0014_PARM_TYPE},
        {"long varchar descriptor whose head says 8 of 8 bytes", -22,
         {0x1, DB_LVCH_TYPE + kDesc, 0, long_head(8) + "abcdefgh", 0}, seg("abcdefgh"), 0},
        {"long varchar variable of 15 bytes whose head says 4", -22,
         {0x1, DB_LVCH_TYPE, 15, long_head(4) + "abc", 0}, "", E_LQ0014_PARM_TYPE},
    };
    for (const PutCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_put(c.lotype, {c.call}, c.want, c.error);
    }
}

// A varchar or varbyte parameter above the long-value threshold (a count
// of at most 32767) goes out as a long value of exactly its count's bytes,
// from the variable itself, as a char one goes out as its declared bytes.
TEST_F(LqRead, LongVaryingParametersGoOutAsTheirBytes) {
    for (const i4 type : {DB_VCH_TYPE, DB_VBYTE_TYPE, DB_CHA_TYPE}) {
        SCOPED_TRACE(type);
        const bool varying = type != DB_CHA_TYPE;
        std::string bytes;
        for (i4 k = 0; k < 32500; ++k) bytes += static_cast<char>('a' + k % 26);
        std::string var = varying ? units({32500}) + bytes : bytes;
        std::vector<char> block(var.begin(), var.end());   // exactly the variable
        const ParameterSent sent = put_parameter(type, static_cast<i4>(block.size()), block.data());
        EXPECT_TRUE(sent.errors.empty());
        Body value;
        value.i4v(3).i4v(0).i4v(0);
        value.i4v(1).i2v(32000).raw(bytes.substr(0, 32000)).i4v(1).i2v(500).raw(bytes.substr(32000)).i4v(0);
        EXPECT_NE(sent.query.find(value.b), std::string::npos) << "the variable's bytes, no more, no fewer";
    }
}

// GET DATA into a number variable is refused (40204, the value left as
// it is, the program told it ended); the handler that then returns gets
// that refusal as its statement's error, not the data handler's "returned
// before the end", in a select loop's SQLCA too.
i4 get_into_integer(void*) {
    i4 n = 0, len = -1, end = -1;
    QZLQlgd_LoGetData(1, DB_INT_TYPE, 4, &n, 0, &len, &end);
    return end == 1 && len == 0 ? 0 : 1;
}

TEST_F(LqRead, RefusedGetDataKeepsItsError) {
    for (const bool sql : {false, true}) {
        SCOPED_TRACE(sql ? "SQL select loop" : "QUEL");
        lqfuzz::Session s;
        ASSERT_TRUE(one_value_row(s, -22, text_stream({"hello"}), 50));
        SQLCA ca{};
        if (sql) {
            s.ses->ses_lang = LQ_SQL;
            s.ses->ses_sqlca = &ca;
            s.ses->ses_flags |= SF_RETRIEVE;
        }
        std::vector<i4> errors;
        error_sink = &errors;
        QZglbcb->error_handler = record_error;
        i2 ind = 9;
        s.ses->ses_flags |= SF_SINGLETON;
        QZLQldh_LoDataHandler(1, &ind, get_into_integer, nullptr);
        s.ses->ses_flags &= ~(SF_SINGLETON | SF_RETRIEVE);
        QZglbcb->error_handler = quiet;
        error_sink = nullptr;
        s.ses->ses_sqlca = nullptr;
        s.ses->ses_lang = LQ_QUEL;
        EXPECT_NE(s.ses->ses_qflags & QF_ERROR, 0);
        if (sql) {
            EXPECT_EQ(ca.sqlcode, -GE_CONVERSION);
            EXPECT_EQ(ca.sqlerrd[0], static_cast<i4>(E_LQ000A_CVT_COLUMN));
        } else {
            EXPECT_EQ(errors, std::vector<i4>{static_cast<i4>(E_LQ000A_CVT_COLUMN)});
            EXPECT_EQ(s.ses->ses_err1, static_cast<i4>(E_LQ000A_CVT_COLUMN));
        }
    }
}

// A routine of the program that disconnects while a long value is read
// (the read handler, before its first GET DATA or after one; the error
// handler, at a GET DATA it refuses or at an error of the value read at
// the row: a NULL without an indicator, bytes cut short) ends the session;
// the read ends with E_LQ00EF reported into the session current now, GET
// DATA after the disconnect is told the value ended, and nothing touches
// the freed session (the sanitizer build checks).
TEST_F(LqRead, RoutinesThatDisconnectMidValueEndTheReadWithItsReason) {
    using lqroads::Leave;
    Body null_value;
    null_value.i4v(3).i4v(0).i4v(0).i4v(0).u1(1);
    const std::string good = text_stream({"hello, ", "world"});
    struct Case {
        const char* name;
        Leave how;
        std::string body;
    };
    const Case cases[] = {
        {"read handler before its first GET DATA", Leave::HANDLER_FIRST, good},
        {"read handler after a GET DATA", Leave::HANDLER_AFTER_PIECE, good},
        {"error handler of a refused GET DATA", Leave::ERROR_OF_GET_DATA, good},
        {"error handler of a NULL without an indicator", Leave::ERROR_AT_ROW, null_value.b},
        {"error handler of a value cut short", Leave::ERROR_AT_ROW, good.substr(0, 25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lqroads::Leaving out{c.how};
        EXPECT_TRUE(lqroads::leave_mid_read(c.body, -DB_LVCH_TYPE, c.how, &out)) << "the session ended";
        EXPECT_TRUE(out.reason) << "the read ended with its reason";
        LQ_THREAD_BLOCK* thr = QZLQthThread();
        EXPECT_EQ(thr->thr_cursession, &thr->thr_default);
        if (c.how != Leave::ERROR_AT_ROW) {
            EXPECT_EQ(out.last_end, 1);
            EXPECT_EQ(out.last_len, 0);
        }
    }
}

// A statement the server marks failed (response status 0x8) with no error
// message before it: the failure is the statement's error, 37000 /
// 0x97004b, whether the response comes instead of the rows or after them,
// for a select and for any other statement. A server error that came
// first stays the statement's error.
TEST_F(LqRead, FailedStatementWithoutAnErrorMessageIsAnError) {
    Body descr;   // one float column
    descr.i4v(8).i4v(0).i4v(1).i4v(1).i4v(0).i4v(8).i2v(31).i2v(0).i4v(1).raw("x");
    Body row;
    row.i8v(0x405EDCCCCCCCCCCD);   // 123.45
    Body error;   // one element, one text parameter
    const std::string text = "the server's own error";
    error.i4v(1).i4v(0x2A000000).i4v(0).i4v(0).i4v(0).i4v(0).i4v(1).i4v(20).i4v(0);
    error.i4v(static_cast<i4>(text.size())).raw(text);
    auto response = [](i4 status) {
        GCA_RE_DATA re{};
        re.gca_rqstatus = status;
        re.gca_rowcount = status == 0 ? 1 : -1;
        return std::string(reinterpret_cast<const char*>(&re), sizeof re);
    };
    struct Case {
        const char* name;
        bool select;
        std::vector<cgcfake::Piece> reply;
        bool failed;        // sqlcode negative
        bool unexplained;   // ... with 0x97004b
    };
    const Case cases[] = {
        {"a select answered by a failed response", true, {{GCA_RESPONSE, response(GCA_FAIL_MASK), true}}, true,
         true},
        {"a failed response after the descriptor", true,
         {{GCA_TDESCR, descr.b, true}, {GCA_RESPONSE, response(GCA_FAIL_MASK), true}}, true, true},
        {"a failed response after the row", true,
         {{GCA_TDESCR, descr.b, true}, {GCA_TUPLES, row.b, true}, {GCA_RESPONSE, response(GCA_FAIL_MASK), true}},
         true, true},
        {"another statement answered by a failed response", false, {{GCA_RESPONSE, response(GCA_FAIL_MASK), true}},
         true, true},
        {"an error message, then the failed response", true,
         {{GCA_ERROR, error.b, true}, {GCA_RESPONSE, response(GCA_FAIL_MASK), true}}, true, false},
        {"a row and a good response", true,
         {{GCA_TDESCR, descr.b, true}, {GCA_TUPLES, row.b, true}, {GCA_RESPONSE, response(0), true}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lqfuzz::Session s;
        for (const cgcfake::Piece& p : c.reply) s.scope.f.in.push_back(p);
        SQLCA ca{};
        double value = 0;
        QZsqInit(&ca);
        if (c.select) {
            QZsqMods(1);
            QZwritio(0, nullptr, 1, 32, 0, "select x from t");
            QZretinit(nullptr, 0);
            if (QZnextget() != 0) QZgetdomio(nullptr, 1, 31, 8, &value);
            QZsqFlush(nullptr, 0);
        } else {
            QZwritio(0, nullptr, 1, 32, 0, "delete from t");
            QZsyncup(nullptr, 0);
        }
        s.ses->ses_sqlca = nullptr;
        EXPECT_EQ(ca.sqlcode < 0, c.failed) << ca.sqlcode;
        EXPECT_EQ(ca.sqlcode == -GE_COMM && ca.sqlerrd[0] == static_cast<i4>(E_LQ004B_STMT_FAILED), c.unexplained)
            << ca.sqlcode << " " << std::hex << ca.sqlerrd[0];
        if (!c.failed) {
            EXPECT_EQ(value, 123.45);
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
            lqroads::text_roads(p, n);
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
        lqroads::text_roads(p, bytes.size());
        lqfuzz::event(p, bytes.size());
        lqfuzz::prompt(p, bytes.size());
    }
}

}  // namespace

