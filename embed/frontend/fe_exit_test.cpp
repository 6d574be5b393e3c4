// The front end's exit handlers, its fatal errors, its memory pools and the
// prompt read from a pipe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cl/clf/er_unix_win/er_testfiles.h"
#include "cl/hdr/me.h"
#include "embed/frontend/fe_child.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"
#include "embed/hdr/ug.h"

namespace {

// Exercises exit handlers, message texts, memory pools and prompts, each scenario in a child
// process whose exit status and output are compared. A child is needed because fatal errors end
// the process, and because the handler stack, the current memory tag and the installation found
// last as long as the process does. The handlers write short marks to standard error, so the order
// of the marks is the order in which they ran, while reported errors are sought on standard
// output. The prompt tests feed their answers through the child's standard input.
void h1() { std::fputs("H1\n", stderr); }
void h2() { std::fputs("H2\n", stderr); }
void h3() { std::fputs("H3\n", stderr); }

TEST(ExitHandlers, RunNewestFirstAndEmptyTheStack) {
    const ChildResult r = fe_run_child([] {
        FEset_exit(h1);
        FEset_exit(h2);
        FEset_exit(h3);
        // Taken from the middle: h3 moves down into its slot, leaving h1 and h3, which run as H3
        // and then H1.
        FEclr_exit(h2);
        // A null message writes nothing, so the output holds only the marks of the handlers.
        FEexits(nullptr);
        FEexits(nullptr);  // nothing left to run
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "H3\nH1\n");
}

TEST(ExitHandlers, FatalErrorShowsTextRunsHandlersAndExitsOne) {
    const ChildResult r = fe_run_child([] {
        FEset_exit(h1);
        FEset_exit(h2);
        QZUGbmaBadMemoryAllocation("test place");
        // Would show up in r.err, and the status would be 0, if the fatal error came back to its
        // caller.
        std::fputs("not reached\n", stderr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("E_UG0009"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("test place"), std::string::npos) << r.out;
    // FEexits("") writes the empty message, then the handlers run.
    EXPECT_EQ(r.err, "\nH2\nH1\n");
}

TEST(ExitHandlers, NinthHandlerIsFatal) {
    const ChildResult r = fe_run_child([] {
        // Fills every slot with the same handler; duplicates are kept and each runs on its own.
        for (int i = 0; i < FE_MAX_EXITS; ++i) FEset_exit(h1);
        std::fputs("eight\n", stderr);
        FEset_exit(h2);
        std::fputs("not reached\n", stderr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("E_UG000B"), std::string::npos) << r.out;
    // The blank line is the empty message of the fatal error. Eight H1 follow and no H2, since the
    // handler that found the stack full was not stored.
    EXPECT_EQ(r.err, "eight\n\nH1\nH1\nH1\nH1\nH1\nH1\nH1\nH1\n");
}

TEST(ExitHandlers, RemovingAnUnknownHandlerIsFatal) {
    // The stack is empty here, so the search finds nothing and ends in the fatal error.
    const ChildResult r = fe_run_child([] { FEclr_exit(h3); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("E_UG000C"), std::string::npos) << r.out;
}

// Lookups run in children: the compatibility library keeps the installation
// it found for the life of the process.
TEST(MessageText, UnknownIdGetsTheReplacementText) {
    const ChildResult r = fe_run_child([] {
        // Five characters of SQLSTATE and a terminator.
        char sqlstate[6] = {};
        char text[UG_MSG_BUFSIZE];
        QZUGsber(sqlstate, text, sizeof text, 0x89FFF0, UG_ERR_ERROR, 0);
        std::printf("%s|%s", sqlstate, text);
    });
    EXPECT_EQ(r.out.substr(0, 6), "5000K|") << r.out;
    EXPECT_NE(r.out.find("E_UG0002"), std::string::npos) << r.out;
    // The replacement text must still carry the number asked for, so that the unknown message can
    // be traced.
    EXPECT_NE(r.out.find("89FFF0"), std::string::npos) << r.out;
}

// When no text can be read at all, the text of the message says so: why,
// what to check, the message's name and number. The program goes on: the
// error is shown, a text asked for fits its buffer with SQLSTATE "5000K",
// and a statement that fails reports that text in its SQLCA.
TEST(MessageText, AMessageWithoutReadableTextGetsATextThatSaysSo) {
    const std::string dir = ertest::temp_dir();
    // One way of making message text unreadable, with the reason the replacement text has to give
    // for it.
    struct Case {
        const char* what;
        const char* msgdir;  // below dir; null: QZ_MSGDIR unset
        const char* system;  // QZ_SYSTEM; null: as the test has it
        std::string slow;    // the slow file written there, when not empty
        const char* reason;
    };
    const std::vector<ertest::Rec> texts = {{E_UG002F_NO_TAG, "E_UG002F_NO_TAG", "01000", "No memory tag is left."}};
    std::string cut = ertest::slow_file(texts);
    // Keeps the first block and ten bytes more, so the file breaks off inside what follows.
    cut.resize(ER_SLOW_BLOCK + 10);
    const Case cases[] = {
        {"no installation", nullptr, "/nonexistent/fe1", "", "Error accessing message directory."},
        {"no message directory", "nowhere", nullptr, "", "Error accessing message directory."},
        {"no message file", "none", nullptr, "", "No message file found."},
        {"a file of another version", "version", nullptr, ertest::slow_file(texts, 0, 0x029A0003),
         "For unknown reasons."},
        {"a file cut short", "cut", nullptr, cut, "For unknown reasons."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "nowhere" is not created, so QZ_MSGDIR names a missing directory; "none" is created but
        // stays empty.
        if (c.msgdir != nullptr && std::string(c.msgdir) != "nowhere") {
            ASSERT_EQ(mkdir((dir + "/" + c.msgdir).c_str(), 0700), 0);
            if (!c.slow.empty()) ertest::write_file(dir + "/" + c.msgdir + "/" + ER_SLOW_NAME, c.slow);
        }
        const ChildResult r = fe_run_child([&] {
            if (c.system != nullptr) setenv("QZ_SYSTEM", c.system, 1);
            if (c.msgdir != nullptr) setenv("QZ_MSGDIR", (dir + "/" + c.msgdir).c_str(), 1);
            QZUGerr(E_UG002F_NO_TAG, UG_ERR_ERROR, 0);
            char sqlstate[6] = {};
            char text[48];
            // Filled without a terminator, so strnlen would return 48 if the call failed to end
            // the text within the buffer.
            std::memset(text, 'x', sizeof text);
            QZUGsber(sqlstate, text, sizeof text, E_UG002F_NO_TAG, UG_ERR_ERROR, 0);
            std::printf("[%s|%zu]\n", sqlstate, strnlen(text, sizeof text));
            // Left out when QZ_SYSTEM itself is spoilt; the other cases still have the real
            // installation behind them.
            if (c.system == nullptr) {
                // A statement of the runtime that fails (no connection).
                SQLCA ca{};
                QZsqInit(&ca);
                QZwritio(0, nullptr, 1, 32, 0, "select 7");
                QZretinit(nullptr, 0);
                QZsqFlush(nullptr, 0);
                std::printf("{%d %.*s}\n", ca.sqlcode, static_cast<int>(ca.sqlerrml), ca.sqlerrmc);
            }
            std::puts("went on");
        });
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("E_UG002F ERlookup:  Error accessing message text:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        // The message's number in decimal: 0x89002F is 8978432 + 47.
        EXPECT_NE(r.out.find("VARNEL ERROR:  8978479"), std::string::npos) << r.out;
        // 47 characters and a terminator fill the 48 bytes exactly: the long text was cut to fit.
        EXPECT_NE(r.out.find("[5000K|47]\n"), std::string::npos) << r.out;
        if (c.system == nullptr) {
            EXPECT_NE(r.out.find(" E_LQ002E ERlookup:  Error accessing message text: "), std::string::npos) << r.out;
        }
        // Being last in the output, this shows that none of the failures above ended the program.
        EXPECT_TRUE(r.out.ends_with("went on\n")) << r.out;
    }
    std::filesystem::remove_all(dir);
}

TEST(MessageText, FEmsgWaitsForReturn) {
    const ChildResult r = fe_run_child(
        [] {
            FEmsg("Done.", true);
            // Reads what FEmsg left behind. It takes input up to and including the first newline,
            // so the next character is Z.
            std::printf("[%c]", std::getchar());
        },
        "ignored line\nZ");
    EXPECT_EQ(r.err, "Done. Press <Return> to continue:");
    EXPECT_EQ(r.out, "[Z]");
}

// ---------------------------------------------------------------------------

u_i8 block_size(void* p) {
    // The pool block's header (24 bytes) follows the allocator's 64.
    auto* h = reinterpret_cast<ME_BLOCK_HEADER*>(static_cast<char*>(p) - 24 - ME_HEADER_SIZE);
    // Holds only for the first piece handed out of a pool block. For a later piece, such as b
    // below, the subtraction would not land on the header.
    return h->requested;
}

TEST(MemoryPools, BlocksGrowByEightTimesTheRequest) {
    // Cleared before the fork so that the child inherits an environment without it and the sizes
    // below do not depend on the caller's setting.
    unsetenv("FEALLSIZE");
    const ChildResult r = fe_run_child([] {
        char* a = static_cast<char*>(FEreqmem(0, 10, true, nullptr));
        char* b = static_cast<char*>(FEreqmem(0, 462, false, nullptr));  // fills the 472 bytes
        // The first block is full after 10 + 462 = 472 bytes, so this request opens a new one.
        char* c = static_cast<char*>(FEreqmem(0, 500, false, nullptr));
        std::printf("%llu %d %llu\n", static_cast<unsigned long long>(block_size(a)),
                    static_cast<int>(b - a), static_cast<unsigned long long>(block_size(c)));
        STATUS st = OK;
        // A request for no bytes gives null and status 1, printed as "1 1".
        const bool none = FEreqmem(0, 0, false, &st) == nullptr;
        std::printf("%d %u\n", none, st);
        std::printf("%u\n", FEfree(qzUGcurTag));
    });
    EXPECT_EQ(r.status, 0);
    // 496 is the 24-byte pool header and 472 usable bytes, and 4024 is 24 + 8 * 500. The 10
    // between a and b shows that pieces are packed without padding.
    EXPECT_EQ(r.out, "496 10 4024\n1 1\n0\n");
}

TEST(MemoryPools, EndTagAtTheBottomKeepsTheCurrentTag) {
    const ChildResult r = fe_run_child([] {
        FEreqmem(0, 1, false, nullptr);
        // Taken after a first request, so that there is a current tag to compare with.
        const u_i2 first = qzUGcurTag;
        FEendtag();
        std::printf("%d ", qzUGcurTag == first);
        FEbegintag();
        std::printf("%d ", qzUGcurTag != first);
        // Ends the tag begun just above, so the earlier one must be current again.
        FEendtag();
        std::printf("%d\n", qzUGcurTag == first);
    });
    EXPECT_EQ(r.out, "1 1 1\n");
}

// ---------------------------------------------------------------------------

TEST(Prompt, EmptyAnswerWithOneTryReturnsEmpty) {
    const ChildResult r = fe_run_child(
        [] {
            char answer[32];
            // With the buffer full of x, an empty answer can only come from a terminator the
            // prompt wrote.
            std::memset(answer, 'x', sizeof answer);
            // With 1 as the second argument an empty line is accepted and returned; the test of a
            // required answer passes 0, and there it is fatal.
            const STATUS st = QZUGprompt("Name?", 1, false, answer, sizeof answer, 0, nullptr);
            std::printf("%u [%s]\n", st, answer);
        },
        "\n");
    EXPECT_EQ(r.out, "0 []\n");
}

TEST(Prompt, AnswerLosesTrailingWhite) {
    const ChildResult r = fe_run_child(
        [] {
            char answer[32];
            const STATUS st = QZUGprompt("Name?", 0, false, answer, sizeof answer, 0, nullptr);
            std::printf("%u [%s]\n", st, answer);
        },
        "orders  \t\n");
    // The two blanks and the tab before the newline are gone as well as the newline.
    EXPECT_EQ(r.out, "0 [orders]\n");
}

TEST(Prompt, RequiredAnswerFromAPipeIsFatalWhenEmpty) {
    const ChildResult r = fe_run_child(
        [] {
            char answer[32];
            QZUGprompt("Database %0c?", 0, false, answer, sizeof answer, 0, nullptr);
        },
        "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("E_UG0010"), std::string::npos) << r.out;
    // The %0c comes out as it stands: the prompt is shown as given and not expanded as a message
    // parameter.
    EXPECT_NE(r.out.find("Database %0c?"), std::string::npos) << r.out;
}

TEST(Prompt, EndOfInputIsReported) {
    // No input is passed, so the pipe is closed at once and the first read meets the end. The
    // status 9900 sets this apart from an empty answer, which returns 0.
    const ChildResult r = fe_run_child([] {
        char answer[8];
        std::printf("%u\n", QZUGprompt("?", 1, false, answer, sizeof answer, 0, nullptr));
    });
    EXPECT_EQ(r.out, "9900\n");
}

}  // namespace
