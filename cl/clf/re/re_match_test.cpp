// Regular expressions: matching against a table made with Python's re, the
// group and anchoring behaviours, and the errors that end the process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/re.h"

namespace {

// The caller owns the returned program and gives it back with MEfree. A bad status is only
// recorded, so the test goes on with whatever pointer was set.
RE_PROGRAM* compile(const char* pattern) {
    RE_PROGRAM* prog = nullptr;
    EXPECT_EQ(REcompile(pattern, &prog, 0), OK);
    return prog;
}

// "s,e s,e ..." of the match and its groups, or "-".
std::string spans(RE_PROGRAM* prog, const char* subject, int groups) {
    if (!REexec(prog, subject)) return "-";
    std::string out;
    for (int i = 0; i <= groups; i++) {
        if (i) out += ' ';
        // A group that took no part in the match has null pointers. It prints as Python's span for
        // such a group, so "(a)|b" on "b" gives "0,1 -1,-1".
        if (prog->startp[i] == nullptr || prog->endp[i] == nullptr) {
            out += "-1,-1";
        } else {
            out += std::to_string(prog->startp[i] - subject) + "," +
                   std::to_string(prog->endp[i] - subject);
        }
    }
    return out;
}

// Counts the opening parentheses that are neither escaped nor inside a set, which tells spans how
// many groups to print for a table pattern. For "(a)[(]\\(" the result is 1.
int count_groups(const std::string& p) {
    int n = 0;
    bool in_set = false;
    for (size_t i = 0; i < p.size(); i++) {
        // Only outside a set does a backslash hide the next character. Inside one it is a plain
        // member, so the set in "[\\]" ends at that bracket.
        if (p[i] == '\\' && !in_set) {
            i++;
        } else if (in_set) {
            if (p[i] == ']') in_set = false;
        } else if (p[i] == '[') {
            in_set = true;
            // a ']' first in the set (also after '^') is a member
            if (i + 1 < p.size() && p[i + 1] == '^') i++;
            // Leaves i on the member bracket and the loop's own step moves past it. In "[]a]" the
            // set therefore closes at the last bracket, not at the first.
            if (i + 1 < p.size() && p[i + 1] == ']') i++;
        } else if (p[i] == '(') {
            n++;
        }
    }
    return n;
}

TEST(RegexpDifferential, AgreesWithPythonTable) {
    auto path = std::filesystem::path(QZ_TEST_FILE).parent_path() / "testdata" / "re_python_cases.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // With no tab at all t1 is npos and t1 + 1 wraps to 0, so the second search fails too. The
        // one assertion on t2 covers both missing tabs.
        auto t1 = line.find('\t');
        auto t2 = line.find('\t', t1 + 1);
        ASSERT_NE(t2, std::string::npos) << line;
        std::string pattern = line.substr(0, t1);
        // For the line "a", tab, "ba", tab, "1,2" the tabs are at 1 and 4, so the subject is the 2
        // characters from index 2.
        std::string subject = line.substr(t1 + 1, t2 - t1 - 1);
        std::string expected = line.substr(t2 + 1);
        RE_PROGRAM* prog = compile(pattern.c_str());
        EXPECT_EQ(spans(prog, subject.c_str(), count_groups(pattern)), expected)
            << "pattern '" << pattern << "' subject '" << subject << "'";
        MEfree(prog);
        cases++;
    }
    // An empty or cut-off table would otherwise pass, since the loop would have compared little or
    // nothing.
    EXPECT_GT(cases, 1000);
}

// Here the group count is written by hand in each row instead of coming from count_groups.
struct MatchCase {
    const char* pattern;
    const char* subject;
    const char* expected;  // spans as above
    int groups;
};

TEST(RegexpMatch, Behaviours) {
    const MatchCase cases[] = {
        {"^$", "", "0,0", 0},
        {"^$", "a", "-", 0},
        {"a$", "ba", "1,2", 0},
        {"a$", "ab", "-", 0},
        {"ab*", "abbbc", "0,4", 0},
        {"ab+", "ac", "-", 0},
        {"ab?c", "ac", "0,2", 0},
        {"ab?c", "abc", "0,3", 0},
        {"(a|ab)c", "abc", "0,3 0,2", 1},
        {"x*", "", "0,0", 0},
        {"[]a]", "]", "0,1", 0},
        {"[]a]", "a", "0,1", 0},
        {"[]a]", "b", "-", 0},
        {"[^.]*", "ab.c", "0,2", 0},
        {"\\*", "a*", "1,2", 0},
        {"^QZ\\.[^.]*\\.X$", "QZ.HOST.X", "0,9", 0},
        {"^QZ\\.[^.]*\\.X$", "QZ.A.B.X", "-", 0},
        // a literal run before a quantifier gives up only its last character
        {"abc*", "ab", "0,2", 0},
        {"(ab)*c", "ababc", "0,5 2,4", 1},
        {"(a)|b", "b", "0,1 -1,-1", 1},
        // the required literal of a pattern that starts with a repetition
        {".*xyz", "aaxyz", "0,5", 0},
        {".*xyz", "aaxy", "-", 0},
    };
    for (const auto& c : cases) {
        RE_PROGRAM* prog = compile(c.pattern);
        EXPECT_EQ(spans(prog, c.subject, c.groups), c.expected)
            << "pattern '" << c.pattern << "' subject '" << c.subject << "'";
        MEfree(prog);
    }
}

TEST(RegexpMatch, NineGroupsAreAllowed) {
    RE_PROGRAM* prog = compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)");
    EXPECT_EQ(REexec(prog, "abcdefghi"), 1);
    // Index 0 is the whole match, so nine groups need indexes up to 9. The last group holds just
    // "i", a length of 1.
    EXPECT_EQ(prog->endp[9] - prog->startp[9], 1);
    MEfree(prog);
}

// The error cases end the process with status 1, after the exit handlers.
void exit_handler() { std::fputs("exit handler ran\n", stderr); }

// Runs in the death test's child process, so the handler is registered there and not in the
// parent. If REcompile returned, the EXPECT_EXIT around this call would fail.
void compile_and_die(const char* pattern) {
    PCatexit(exit_handler);
    RE_PROGRAM* prog = nullptr;
    REcompile(pattern, &prog, 0);
}

struct ErrorCase {
    const char* pattern;
    const char* message;  // a regular expression for the stderr text
};

TEST(RegexpErrorsDeathTest, EndProcessWithMessageAndRunHandlers) {
    // In this style the child starts the test binary again and runs this test from its beginning
    // up to the death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must outlive the table below, which keeps only the pointer from c_str().
    std::string big(40000, 'a');
    const ErrorCase cases[] = {
        {"(x*)*", "RE: \\*\\+ operand could be empty"},
        {"[z-a]", "RE: invalid \\[\\] range"},
        {"a**", "RE: nested \\*\\?\\+"},
        {"*a", "RE: \\?\\+\\* follows nothing"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "RE: too many \\(\\)"},
        {"[abc", "RE: unmatched \\[\\]"},
        {"(ab", "RE: unmatched \\(\\)"},
        {"ab)", "RE: unmatched \\(\\)"},
        {"ab\\", "RE: trailing \\\\"},
        {big.c_str(), "RE: regular expression too big"},
    };
    for (const auto& c : cases) {
        // Joining the two texts with a newline also checks the order: the handler's line must come
        // directly after the error message.
        EXPECT_EXIT(compile_and_die(c.pattern), testing::ExitedWithCode(1),
                    std::string(c.message) + "\nexit handler ran")
            << c.pattern;
    }
}

TEST(RegexpErrorsDeathTest, NullAndCorruptedArguments) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ RE_PROGRAM* p; REcompile(nullptr, &p, 0); }, testing::ExitedWithCode(1),
                "RE: NULL argument");
    EXPECT_EXIT(REexec(nullptr, "a"), testing::ExitedWithCode(1), "RE: NULL parameter");
    RE_PROGRAM* prog = compile("a");
    // The program starts with RE_MAGIC, and REexec refuses one whose first byte differs. The byte
    // is put back before the program is freed.
    prog->program[0] = 0;
    EXPECT_EXIT(REexec(prog, "a"), testing::ExitedWithCode(1), "RE: corrupted program");
    prog->program[0] = static_cast<char>(RE_MAGIC);
    MEfree(prog);
}

}  // namespace
