// Layout of error texts at their column breaks, the message-template
// formatter and the identifier parser.
#include <gtest/gtest.h>

#include <string>

#include "embed/hdr/ug.h"

namespace {

// Checks three text routines by exact output: the layout of an error text, the filling of a
// message template and the splitting of an owner.name identifier. Most layout tests pass a body to
// layout(), which puts a fixed stamp and name in front; those about the name itself call the
// formatter directly. Identifier cases are rows of a table that one parameterised test runs.
const std::string kStamp = "Mon Dec 14 10:00:00 2026";

std::string layout(const std::string& body, bool with_time = false) {
    const std::string text = kStamp + " E_LQ0010 " + body;
    static char out[UG_LAYOUT_BUFSIZE];
    return QZUGfemFormatErrorMessage(out, sizeof out, text.c_str(), with_time);
}

std::string words(size_t n) {
    // "abcd efgh ..." cut to n characters, never ending in a blank.
    std::string s;
    while (s.size() < n) s += (s.size() % 5 == 4) ? ' ' : static_cast<char>('a' + s.size() % 26);
    // Every fifth character is a blank, so words(65) would end in one at index 64; it becomes 'z'.
    // n must be at least 1, as back() needs a character.
    if (s.back() == ' ') s.back() = 'z';
    return s;
}

TEST(ErrorLayout, ShortTextStaysOnTheNameLine) {
    EXPECT_EQ(layout("Short text."), "E_LQ0010 Short text.\n");
}

// The 65 columns count from the body, not from the name. The scan stops on the blank at index 65,
// which is dropped, so the earlier blank at index 59 is not used.
TEST(ErrorLayout, FirstLineOfExactly65BreaksAtTheFollowingBlank) {
    const std::string first = words(65);
    EXPECT_EQ(layout(first + " tail"), "E_LQ0010 " + first + "\n    tail\n");
}

TEST(ErrorLayout, NoBlankInFirst65BreaksAtTheColumn) {
    const std::string x(70, 'x');
    EXPECT_EQ(layout(x), "E_LQ0010 " + std::string(65, 'x') + "\n    " + std::string(5, 'x') + "\n");
}

// The column falls inside the w's, so the break goes back to the blank at index 60 and the word of
// 20 moves down whole.
TEST(ErrorLayout, LongFirstLineBreaksAtItsLastBlank) {
    const std::string head(60, 'h');
    const std::string body = head + " " + std::string(20, 'w');
    EXPECT_EQ(layout(body), "E_LQ0010 " + head + "\n    " + std::string(20, 'w') + "\n");
}

TEST(ErrorLayout, NewlineEndsTheLineAndLeadingWhiteIsSkipped) {
    EXPECT_EQ(layout("first\n   second"), "E_LQ0010 first\n    second\n");
}

TEST(ErrorLayout, RemainingTextIsCutInto73ByteLines) {
    const std::string first(65, 'a');
    // 83 bytes are left after the first line, more than the 74 that may stay whole, so 73 are cut
    // off and 10 remain.
    const std::string rest = std::string(73, 'b') + std::string(10, 'c');
    // The first line breaks at the column, the rest has no blank either.
    EXPECT_EQ(layout(first + rest),
              "E_LQ0010 " + first + "\n    " + std::string(73, 'b') + "\n    " + std::string(10, 'c') + "\n");
    const std::string rest2 = std::string(40, 'd') + " " + std::string(40, 'e');
    EXPECT_EQ(layout(first + " " + rest2),
              "E_LQ0010 " + first + "\n    " + std::string(40, 'd') + "\n    " + std::string(40, 'e') + "\n");
}

TEST(ErrorLayout, LastPieceOf74BytesStaysWhole) {
    const std::string first(65, 'a');
    EXPECT_EQ(layout(first + std::string(74, 'b')), "E_LQ0010 " + first + "\n    " + std::string(74, 'b') + "\n");
    EXPECT_EQ(layout(first + std::string(75, 'b')),
              "E_LQ0010 " + first + "\n    " + std::string(73, 'b') + "\n    bb\n");
}

TEST(ErrorLayout, TimeFlagAppendsTheStamp) {
    EXPECT_EQ(layout("Text.", true), "E_LQ0010 Text.\n    (" + kStamp + ")\n");
}

TEST(ErrorLayout, TextWithoutNameIsShownWhole) {
    char out[UG_LAYOUT_BUFSIZE];
    // Without a '_' in the first 50 bytes there is no name. A text under 50 bytes then counts as
    // the time part, hence the empty first line; the 80 q's below are taken as body.
    EXPECT_STREQ(QZUGfemFormatErrorMessage(out, sizeof out, "no name here", true), "\n    (no name here)\n");
    const std::string longer(80, 'q');
    EXPECT_EQ(std::string(QZUGfemFormatErrorMessage(out, sizeof out, longer.c_str(), false)),
              std::string(65, 'q') + "\n    " + std::string(15, 'q') + "\n");
}

// Texts as the lookup writes them: time stamp, blank, name, TAB, text. A
// message code is its first 8 bytes whatever the symbolic name goes on with;
// any other name is shown whole.
TEST(ErrorLayout, MessageNamesAreShownWhole) {
    struct Case {
        std::string text;
        bool with_time;
        std::string shown;
    } const cases[] = {
        {kStamp + " E_LQ000E_NULL_NO_INDICATOR\tColumn 1 is NULL.", false, "E_LQ000E Column 1 is NULL.\n"},
        {kStamp + " TM_NO_TZNAME\tNo time zone.", true, "TM_NO_TZNAME No time zone.\n    (" + kStamp + ")\n"},
        {"TM_NO_TZ_ENTRY\tNo entry.", false, "TM_NO_TZ_ENTRY No entry.\n"},
        {kStamp + " GCA_PROTOCOL_ERROR\tBad message.", false, "GCA_PROTOCOL_ERROR Bad message.\n"},
        {kStamp + " E_AB\tA short code.", true, "E_AB A short code.\n    (" + kStamp + ")\n"},
    };
    for (const Case& c : cases) {
        char out[UG_LAYOUT_BUFSIZE];
        EXPECT_EQ(std::string(QZUGfemFormatErrorMessage(out, sizeof out, c.text.c_str(), c.with_time)), c.shown)
            << c.text;
    }
}

// ---------------------------------------------------------------------------

std::string fmt(const char* tmpl, i4 argc, std::initializer_list<void*> args, i4 size = 200) {
    // argc is passed apart from the list, so a test can declare fewer arguments than it supplies.
    // The list must fit UG_MAX_PARAMS, and size must not exceed the 256 bytes of buf.
    void* a[UG_MAX_PARAMS] = {};
    i4 i = 0;
    for (void* p : args) a[i++] = p;
    char buf[256];
    return QZUGfmt(buf, size, tmpl, argc, a);
}

TEST(TemplateFormat, TextAndDecimalDirectives) {
    i4 seven = 7;
    EXPECT_EQ(fmt("%0c and %1d", 2, {const_cast<char*>("apples"), &seven}), "apples and 7");
    // With a count of 1, argument 1 is out of range though its pointer is there, so the directive
    // stays in the text.
    EXPECT_EQ(fmt("%0c and %1d", 1, {const_cast<char*>("apples"), &seven}), "apples and %1d");
}

TEST(TemplateFormat, NullArgumentShowsPlaceholder) {
    EXPECT_EQ(fmt("<%0c>", 1, {nullptr}), "<< ??? >>");
}

TEST(TemplateFormat, HexFloatBackslashAndRoom) {
    u_i4 h = 0xBEEF;
    f8 f = 2.5;
    EXPECT_EQ(fmt("%0x", 1, {&h}), "0x0000beef");
    EXPECT_EQ(fmt("%0f", 1, {&f}), "2.50000");
    EXPECT_EQ(fmt("a\\%0cb", 1, {const_cast<char*>("x")}), "a%0cb");
    // Six bytes of room: five characters and the NUL.
    EXPECT_EQ(fmt("abcdefgh", 0, {}, 6), "abcde");
}

// ---------------------------------------------------------------------------

struct CidCase {
    const char* label;   // the test's name
    const char* text;
    bool owner_ok;
    i4 ret;
    i4 status;
    const char* owner;
    const char* name;
};

class CompoundId : public ::testing::TestWithParam<CidCase> {};

TEST_P(CompoundId, Parses) {
    const CidCase& c = GetParam();
    UG_COMPOUND_ID r;
    EXPECT_EQ(QZUGgci_getcid(c.text, &r, c.owner_ok), c.ret) << c.text;
    EXPECT_EQ(r.status, c.status) << c.text;
    // Rows that expect 0 are checked for ret and status alone; their owner and name are not
    // compared.
    if (c.ret == 1) {
        EXPECT_STREQ(r.owner, c.owner);
        EXPECT_STREQ(r.name, c.name);
    }
}

// Labels become part of the test names, so they must be unique and hold only letters, digits or
// underscores. A quoted owner is expected back with its quotes, the doubled inner ones included.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompoundId,
    ::testing::Values(
        CidCase{"OwnerAndName", "sales.orders rest", true, 1, UG_CID_VALID, "sales", "orders"},
        CidCase{"QuotedOwner", "\"my \"\"own\"\"\".t", true, 1, UG_CID_VALID, "\"my \"\"own\"\"\"", "t"},
        CidCase{"NoNameAfterTheDot", "orders.", true, 0, UG_CID_NO_NAME, "", ""},
        CidCase{"UnclosedQuote", "\"open", true, 0, UG_CID_BAD_DELIM, "", ""},
        CidCase{"Empty", "", true, 0, UG_CID_EMPTY, "", ""},
        CidCase{"NoOwnerAllowed", "a.b", false, 1, UG_CID_VALID, "", "a"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
