// Trace formatter: a table of formats with their expected lines.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cl/hdr/tr.h"

namespace {

using Lines = std::vector<std::string>;

// Runs TRformat on small formats and compares the lines it produces. fmt supplies a buffer of the
// wanted capacity and passes this routine together with a Lines vector; TRformat calls back for
// each finished line, and the vector reached through the untyped argument gathers them in order.
// The table test covers output that can be written down beforehand, while the tests after it
// handle the clock, floating point and a null line routine.
i4 collect(void* argument, i4 length, char* text) {
    // The length bounds the text: a line that fills the buffer, such as "abcd" at capacity 4,
    // leaves no room for a terminator. The copy is needed because the buffer goes away when fmt
    // returns.
    static_cast<Lines*>(argument)->emplace_back(text, static_cast<size_t>(length));
    return 0;
}

// Formats with the given capacity and returns the lines handed over.
template <typename... Args>
Lines fmt(i4 capacity, const char* format, Args... args) {
    // Arguments are taken by value, so an array such as ptrs decays to a pointer before it reaches
    // TRformat.
    Lines lines;
    std::vector<char> buf(static_cast<size_t>(capacity));
    TRformat(collect, &lines, buf.data(), capacity, format, args...);
    return lines;
}

// The group directives address fields by byte offset, and the table writes those offsets as plain
// numbers: b at 4, c at 8, byte at 12, name at 13. The whole structure takes 20 bytes, the element
// size given in "%2.20{". Moving a field means changing those rows.
struct Element {
    i4 a;
    i4 b;
    i4 c;
    u_i1 byte;
    char name[7];
};
// These checks stop the build if the layout no longer fits the offsets 8 and 12 used in the table.
static_assert(offsetof(Element, c) == 8);
static_assert(offsetof(Element, byte) == 12);

struct FormatCase {
    const char* what;
    // Wrapping each call lets rows with different argument types share one table, and delays the
    // formatting until the loop runs it.
    std::function<Lines()> run;
    Lines expected;
};

TEST(TraceFormat, Table) {
    // The objects are static because the lambdas in the table capture nothing and can use only
    // such locals.
    static Element e1{1, 10, 100, 255, "one"};
    static Element e2{2, 20, 200, 1, "two"};
    static Element e3{3, 30, 300, 7, "three"};
    // For "%3[" the group takes this array, then one offset for each field directive: offset 8
    // picks c from the three elements, giving 100, 200 and 300, and the next argument, 99, is read
    // normally after the group.
    static Element* ptrs[] = {&e1, &e2, &e3};
    // These elements lie side by side for "%2.20{". With offsets 0 and 4, "%*d" takes its width
    // from a and its value from b: 5 in width 3, then 7 in width 2.
    static Element arr[] = {{3, 5, 0, 0, ""}, {2, 7, 0, 0, ""}};
    static int four = 4;
    // Appended: g++ 12's optimizer takes "[" + a string for an overflow.
    const std::string pg = std::string("[").append(std::to_string(getpgrp())).append(",0]");

    // In the flag rows bit 0 belongs to the first name, so 5 with "A,B,C" gives A and C. With
    // "A,B" bit 2 has no name, and the whole value 5 follows in braces, not just the remaining 4.
    // That hex form is never cut: it widens a field of 3. A field longer than the buffer runs on
    // across lines: ten columns at capacity 4 split into 4, 4 and 2, with the bar after them. An
    // empty pointer group still uses up its array and offset, so the next directive reads 5.
    const FormatCase cases[] = {
        {"newline splits lines", [] { return fmt(100, "a\nb"); }, {"a", "b"}},
        {"empty remainder is not handed over", [] { return fmt(100, "a\n"); }, {"a"}},
        {"width cuts a number", [] { return fmt(100, "%5d", 1234567); }, {"12345"}},
        {"width right-justifies", [] { return fmt(100, "%5d|", 42); }, {"   42|"}},
        {"string left-justified", [] { return fmt(100, "%5s|", "ab"); }, {"ab   |"}},
        {"string precision", [] { return fmt(100, "%.2s|", "abcdef"); }, {"ab|"}},
        {"null string prints nothing", [] { return fmt(100, "[%s]", static_cast<char*>(nullptr)); }, {"[]"}},
        {"unsigned", [] { return fmt(100, "%u", -1); }, {"4294967295"}},
        {"long decimal", [] { return fmt(100, "%ld", -5000000000LL); }, {"-5000000000"}},
        {"hex", [] { return fmt(100, "%x", 255); }, {"000000FF"}},
        {"long hex", [] { return fmt(100, "%lx", 255LL); }, {"00000000000000FF"}},
        {"flags A,C", [] { return fmt(100, "%v", "A,B,C", 5); }, {"A,C"}},
        {"flags beyond names", [] { return fmt(100, "%v", "A,B", 5); }, {"A,{0x00000005}"}},
        {"flags zero", [] { return fmt(100, "[%v]", "A,B", 0); }, {"[]"}},
        {"flags width widened", [] { return fmt(100, "%3v|", "A", 6); }, {"{0x00000006}|"}},
        {"flags width pads", [] { return fmt(100, "%4v|", "A,B", 2); }, {"B   |"}},
        {"list word", [] { return fmt(100, "%w", "red,green,blue", 1); }, {"green"}},
        {"list word beyond", [] { return fmt(100, "%w", "red,green,blue", 3); }, {"{3}"}},
        {"list word negative", [] { return fmt(100, "%w", "red,green,blue", -1); }, {"{-1}"}},
        {"back one argument", [] { return fmt(100, "%d %<%x", 255); }, {"255 000000FF"}},
        {"skip an argument", [] { return fmt(100, "%>%d", 1, 2); }, {"2"}},
        {"back two", [] { return fmt(100, "%d%d%2<%d", 1, 2); }, {"121"}},
        {"width argument", [] { return fmt(100, "%#d|", 6, 42); }, {"    42|"}},
        {"width through pointer", [] { return fmt(100, "%*d|", &four, 7); }, {"   7|"}},
        {"char", [] { return fmt(100, "%c%c", 'A', 7); }, {"A."}},
        {"repeat char", [] { return fmt(100, "%5*-|"); }, {"-----|"}},
        {"repeat char cut at buffer end", [] { return fmt(4, "%9*-"); }, {"----"}},
        {"percent", [] { return fmt(100, "100%%"); }, {"100%"}},
        {"null pointer", [] { return fmt(100, "%p", static_cast<void*>(nullptr)); }, {"0000000000000000"}},
        {"element address outside groups", [] { return fmt(100, "%b"); }, {"0000000000000000"}},
        {"unknown directive prints nothing", [] { return fmt(100, "a%Kb"); }, {"ab"}},
        {"repeat group", [] { return fmt(100, "%3(%d,%)", 1, 2, 3); }, {"1,2,3,"}},
        {"repeat group of 0 runs once", [] { return fmt(100, "%0(x%)"); }, {"x"}},
        {"pointer array field", [] { return fmt(100, "%3[%d,%]%d", ptrs, 8, 99); }, {"100,200,300,99"}},
        {"pointer array text field", [] { return fmt(100, "%3[%s %]", ptrs, 13); }, {"one two three "}},
        {"pointer array one-byte fields", [] { return fmt(100, "%3[%.1u/%.1d/%.1x %]", ptrs, 12, 12, 12); },
         {"255/-1/FF 1/1/01 7/7/07 "}},
        {"structure array", [] { return fmt(100, "%2.20{%d %}", arr, 4); }, {"5 7 "}},
        {"structure array width field", [] { return fmt(100, "%2.20{%*d|%}", arr, 0, 4); }, {"  5| 7|"}},
        {"empty array group skips its arguments", [] { return fmt(100, "%0[%d%]%d", ptrs, 8, 5); }, {"5"}},
        {"counted text", [] { return fmt(100, "%t|", 6, "a\tb\x01  "); }, {"a b   |"}},
        {"counted text trimmed", [] { return fmt(100, "%~t|", 6, "a\tb\x01  "); }, {"a b|"}},
        {"counted text width", [] { return fmt(100, "%5t|", 2, "ab"); }, {"ab   |"}},
        {"buffer full starts a new line", [] { return fmt(4, "abcdefghij"); }, {"abcd", "efgh", "ij"}},
        {"long field continues", [] { return fmt(4, "%10s|", "abc"); }, {"abc ", "    ", "  |"}},
        {"lock holder", [] { return fmt(100, "%^"); }, {}},
    };
    for (const auto& c : cases) {
        // This row's expected text contains the process group and is built at run time in pg; its
        // empty list in the table is not compared.
        if (std::strcmp(c.what, "lock holder") == 0) {
            EXPECT_EQ(c.run(), Lines{pg}) << c.what;
            continue;
        }
        // Comparing whole vectors also checks the number of lines, so an extra empty line fails.
        EXPECT_EQ(c.run(), c.expected) << c.what;
    }
}

// The clock text differs from run to run, so lengths are checked, and then that a width keeps the
// leading characters.
TEST(TraceFormat, TimeDirectives) {
    Lines now = fmt(100, "%@");
    // The size must be asserted first, because the next line reads element 0.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].size(), 24u);
    Lines cut = fmt(100, "%10@");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].size(), 10u);
    // The two texts come from separate calls, so only the part that both contain is compared.
    EXPECT_EQ(cut[0], now[0].substr(0, 10));
}

TEST(TraceFormat, FloatingPoint) {
    Lines f = fmt(100, "%8.2f|", 3.14159);
    ASSERT_EQ(f.size(), 1u);
    // "3.14" takes four of the eight columns, which leaves four blanks in front.
    EXPECT_EQ(f[0], "    3.14|");
}

TEST(TraceFormat, NullLineRoutineDiscards) {
    char buf[8];
    // The format has a line end in the middle and unfinished text after it, so both ways of
    // handing over a line meet the null routine.
    TRformat(nullptr, nullptr, buf, sizeof buf, "abc\ndef%d", 1);  // must not crash
    SUCCEED();
}

}  // namespace
