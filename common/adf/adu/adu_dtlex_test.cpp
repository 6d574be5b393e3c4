// The date parser's tables, its reader and its converter, each against a
// table of cases: what a text reads as, and what field letters make of
// tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adudtparse.h"

namespace {

// The search must return the address of the row it was asked for, not just an equal one. Two rows
// with the same name would therefore fail, since one lookup can answer only one of them.
TEST(AduDateWords, EveryRowIsFoundByTheSearch) {
    // The size is pinned, so adding or removing a row in the word table means changing this number
    // too.
    ASSERT_EQ(Adu_dt_size, 85);
    for (i4 i = 0; i < Adu_dt_size; ++i) {
        const ADU_DATE_NAME_ROW* r = ad0_13tab_look(Adu_datename[i].name);
        EXPECT_EQ(r, &Adu_datename[i]) << Adu_datename[i].name;
    }
}

// For zone words the value is the offset in minutes. The digits after gmt are hours, with a
// closing 5 for a half hour where the table has such a row: gmt-35 is -(3 * 60 + 30) = -210 and
// gmt105 is 10 * 60 + 30 = 630.
TEST(AduDateWords, LookupAnswers) {
    const struct {
        const char* word;
        char cls;
        i2 value;
    } cases[] = {
        {"gmt-35", 't', -210}, {"gmt-3", 't', -180}, {"gmt35", 't', 210}, {"gmt105", 't', 630}, {"pm", 'a', 12},
        {"am", 'a', 0},        {"iso-wk", 'w', -1},  {"microsecond", 'x', -1}, {"timezone_minute", 'T', -1},
        {"qtrs", 'Q', -1},     {"wks", 'W', -1},     {"yst", 't', -480},       {"adt", 't', -180},
        // Absent: before the first row, after the last, between rows, a
        // byte above 0x7F (negative as a signed byte), upper case.
        {"a", 'u', 0},         {"zzz", 'u', 0},      {"gmt-36", 'u', 0},       {"\xE9t", 'u', 0},
        {"day\xE9", 'u', 0},   {"DAY", 'u', 0},      {"", 'u', 0},
    };
    for (const auto& c : cases) {
        // An unknown word is answered with a real row of class 'u' and value 0, never with a null
        // pointer in these cases, so r is used without a check.
        const ADU_DATE_NAME_ROW* r = ad0_13tab_look(c.word);
        EXPECT_EQ(r->cls, c.cls) << c.word;
        EXPECT_EQ(r->value, c.value) << c.word;
    }
    // The row for unknown words carries its own name, which tells it apart from a table row.
    EXPECT_STREQ(ad0_13tab_look("nonesuch")->name, "not found");
}

// A name matches only as a whole and in lower case: "ja" is too short, "januaryxx" too long, and
// "Jan" has the wrong case. The words now and today live in the same table under their own
// classes, so a caller has to look at cls before taking value as a month.
TEST(AduDateWords, MonthTable) {
    const struct {
        const char* text;
        char cls;  // 0: absent
        i2 value;
    } cases[] = {
        {"jan", 'm', 1},  {"may", 'm', 5},  {"september", 'm', 9}, {"june", 'm', 6}, {"dec", 'm', 12},
        {"now", 'R', 0},  {"today", 'Z', 0}, {"sept", 0, 0},       {"Jan", 0, 0},    {"ja", 0, 0},
        {"decembers", 0, 0}, {"januaryxx", 0, 0},
    };
    for (const auto& c : cases) {
        const ADU_DATE_NAME_ROW* r = adu_monthname_lookup(c.text, static_cast<i4>(std::strlen(c.text)));
        // Here absence is a null pointer, unlike the word lookup above, so a caller must test the
        // result before using it.
        if (c.cls == 0) {
            EXPECT_EQ(r, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_EQ(r->cls, c.cls) << c.text;
        EXPECT_EQ(r->value, c.value) << c.text;
    }
    // The length given, not the NUL, bounds the name.
    EXPECT_EQ(adu_monthname_lookup("janxyz", 3)->value, 1);
}

// The answer is true when the text is not a month, the reverse of what a caller might expect.
// Numbers count from 1 to 12, and names match in either case although the month table itself holds
// lower case only.
TEST(AduDateWords, MonthCheck) {
    const struct {
        const char* text;
        bool not_month;
        i4 month;
    } cases[] = {{"5", false, 5},    {"12", false, 12}, {"13", true, 13},   {"0", true, 0},
                 {"Feb", false, 2},  {"AUGUST", false, 8}, {"now", true, 0}, {"xyz", true, 0}};
    for (const auto& c : cases) {
        // The check is handed a writable copy instead of the literal. A new case must stay within
        // 15 characters, because strcpy does not look at the size of buf.
        char buf[16];
        std::strcpy(buf, c.text);
        // The starting value is one that no case expects, so the comparison below shows that the
        // month is written even when the text is refused: "13" leaves 13 and "now" leaves 0.
        i4 m = -99;
        EXPECT_EQ(adu_1monthcheck(buf, &m), c.not_month) << c.text;
        EXPECT_EQ(m, c.month) << c.text;
    }
}

// A key is one leading letter followed by a class string as the reader builds it. The letters
// found are what the converter runs, one for each number token, with separators dropped: "Dn-n"
// gives "dm", so the first number is the day and the second the month. Keys ending in z or r give
// a letter that takes no token.
TEST(AduDateTemplates, Lookup) {
    const struct {
        const char* key;
        const char* letters;  // nullptr: absent
        i4 kind;
        i4 flags;
    } cases[] = {
        {"Un", "K", 3, 4},           {"Gn", "G", 3, 4},          {"In", "J", 3, 4},
        {"Dn-n", "dm", 3, 4},        {"Mn/n", "md", 3, 0},        {"Yn-m-n", "ymd", 3, 0},
        {"Mm-n-n", "mdy", 3, 0},     {"Um-n-n", nullptr, 0, 0},   {"Mn-m-n", nullptr, 0, 0},
        {"Fn-n-n", "ymd", 3, 2},     {"Gn.n.n", "dmy", 3, 0},    {"Nn/n/n", "dmy", 3, 0},
        {"Xn-n-n", "ymd", 3, 0},     {"Xn_n_n", "ymd", 3, 0},     {"Xn/n/n", nullptr, 0, 0},
        {"Uz", "f", 3, 0},           {"Dr", "r", 3, 0},
        {"A+n", "y", 33, 1},         {"A-n-n", "xq", 33, 1},      {"A-nn:n:n.n", "ehisl", 34, 9},
        {"An-n-n", "ymd", 4, 0},     {"An:n:n.n-n:n", "hislcv", 7, 8},
        {"An-n-nn:n:n.n-n:n", "ymdhislcv", 18, 8},
        {"A", nullptr, 0, 0},        {"n-n-n", nullptr, 0, 0},    {"An-n-nn:n:n.n-n:nn", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        // The match covers the whole key of the given length. One more n after the longest key
        // listed here, or a key without its leading letter, finds nothing.
        const ADU_DATE_TEMPLATE_ROW* t = adu_dttemplate_lookup(c.key, static_cast<i4>(std::strlen(c.key)));
        if (c.letters == nullptr) {
            EXPECT_EQ(t, nullptr) << c.key;
            continue;
        }
        ASSERT_NE(t, nullptr) << c.key;
        EXPECT_STREQ(t->letters, c.letters) << c.key;
        EXPECT_EQ(t->kind, c.kind) << c.key;
        EXPECT_EQ(t->flags, c.flags) << c.key;
    }
}

// ---------------------------------------------------------------------------
// The reader.

struct LexCase {
    // A std::string rather than a char pointer, so that a case can hold a NUL inside the text. The
    // reader stops at that NUL even though the length passed to it goes further.
    std::string text;
    i4 outcome;
    std::string cls = {};                          // class string (outcome OK)
    // The length counts the characters as written, not the digits kept: a fraction of twelve
    // digits has the value 123456789 and the length 12. A month name carries its number, an
    // unknown word carries 0, and unit words such as days add a class letter but no token.
    std::vector<std::pair<i4, i4>> tokens = {};    // {value, length}
    // Offset in the class string of the first n of the time, or -1 without one. In "n-m-nn:n" the
    // hour is the n at offset 5, straight after the year.
    i4 time_start = -1;
    i2 kind = ADU_PK_ABSOLUTE;
    // White space with a '/' still counts as blank, although the '/' stays in the class string. A
    // run of '-' does not.
    bool blank = false;
};

// Builds the texts that sit exactly on a limit and one past it. The blank in "1 " matters, because
// without it the copies would run together into a single number.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Pairs of neighbouring cases fix the reader's limits: 15 tokens pass and 16 fail, 61 class
// characters pass and 62 fail, a word of 16 letters passes and one of 17 fails. Numbers stop at
// 2147483639, eight short of the largest i4, so 2147483640 is refused although it would fit.
TEST(AduDateReader, ClassStringsAndTokens) {
    const std::vector<LexCase> cases = {
        {"15-jan-2020 10:30", ADU_LEX_OK, "n-m-nn:n", {{15, 2}, {1, 3}, {2020, 4}, {10, 2}, {30, 2}}, 5},
        {"jan-15-2020", ADU_LEX_OK, "m-n-n", {{1, 3}, {15, 2}, {2020, 4}}},
        // Month names count only at the start or after '-'.
        {"15 jan 2020", ADU_LEX_OK, "nun", {{15, 2}, {0, 3}, {2020, 4}}},
        {"15/jan/2020", ADU_LEX_OK, "n/u/n", {{15, 2}, {0, 3}, {2020, 4}}},
        {"3 days 4 HOURS", ADU_LEX_OK, "ndnh", {{3, 1}, {4, 1}}, -1, ADU_PK_INTERVAL},
        {"10:30:15.123456789123", ADU_LEX_OK, "n:n:n.n", {{10, 2}, {30, 2}, {15, 2}, {123456789, 12}}, 0},
        {"2020.01.02", ADU_LEX_OK, "n.n.n", {{2020, 4}, {1, 2}, {2, 2}}},
        // After a ':' a zone word takes '-' and digits.
        {"10:30 gmt-5", ADU_LEX_OK, "n:nt", {{10, 2}, {30, 2}, {-300, 5}}, 0},
        {"gmt-5", ADU_LEX_OK, "u-n", {{0, 3}, {5, 1}}},
        {"12:15 PM", ADU_LEX_OK, "n:na", {{12, 2}, {15, 2}, {12, 2}}, 0},
        {"now", ADU_LEX_OK, "r", {}},
        {"today", ADU_LEX_OK, "z", {}},
        {"", ADU_LEX_OK, "", {}, -1, ADU_PK_ABSOLUTE, true},
        {" \t / ", ADU_LEX_OK, "/", {}, -1, ADU_PK_ABSOLUTE, true},
        {std::string("2020\0garbage", 12), ADU_LEX_OK, "n", {{2020, 4}}},
        {"2147483639", ADU_LEX_OK, "n", {{2147483639, 10}}},
        {"99999999999", ADU_LEX_SYNTAX},
        {"2147483640", ADU_LEX_SYNTAX},
        {":10", ADU_LEX_SYNTAX},
        {"abcdefghijklmnop", ADU_LEX_OK, "u", {{0, 16}}},
        {"abcdefghijklmnopq", ADU_LEX_SYNTAX},
        {repeat("1 ", 15), ADU_LEX_OK, repeat("n", 15), {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                                         {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                                         {1, 1}}},
        {repeat("1 ", 16), ADU_LEX_SYNTAX},
        {repeat("-", 61), ADU_LEX_OK, repeat("-", 61), {}},
        {repeat("-", 62), ADU_LEX_SYNTAX},
        {"10#", ADU_LEX_BAD_CHAR},
        {"10 \xC3\xA9t\xC3\xA9", ADU_LEX_BAD_CHAR},
    };
    for (const auto& c : cases) {
        ADU_DATE_LEX lx;
        lx.precision = 0;
        // No session is passed, so the reader has to work without one. The false selects the plain
        // mode, and the length comes from the string object, which keeps an embedded NUL and what
        // follows it within the given range.
        ASSERT_EQ(ad0_dtlex(nullptr, c.text.data(), static_cast<i4>(c.text.size()), false, &lx), c.outcome)
            << '"' << c.text << '"';
        // After a refusal only the outcome is compared. Nothing is expected of the fields of lx.
        if (c.outcome != ADU_LEX_OK) continue;
        // The class string begins at the second byte of cls, and ncls does not count the byte in
        // front.
        EXPECT_EQ(std::string(lx.cls + 1, static_cast<size_t>(lx.ncls)), c.cls) << c.text;
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // tokens up to lx.ntok and would otherwise run past their end.
        ASSERT_EQ(lx.ntok, static_cast<i4>(c.tokens.size())) << c.text;
        for (i4 i = 0; i < lx.ntok; ++i) {
            EXPECT_EQ(lx.value[i], c.tokens[static_cast<size_t>(i)].first) << c.text << " token " << i;
            EXPECT_EQ(lx.length[i], c.tokens[static_cast<size_t>(i)].second) << c.text << " token " << i;
        }
        EXPECT_EQ(lx.time_start, c.time_start) << c.text;
        EXPECT_EQ(lx.kind, c.kind) << c.text;
        EXPECT_EQ(lx.blank, c.blank) << c.text;
    }
}

TEST(AduDateReader, OperandModeCountsFractionDigits) {
    const struct {
        const char* text;
        i4 precision;
        bool given;
    } cases[] = {{"10:30:15.25", 2, true}, {"10:30:15.123456789123", 9, true}, {"10:30:15", 6, false},
                 {"2020.01.02", 6, false}};
    for (const auto& c : cases) {
        ADU_DATE_LEX lx;
        lx.precision = 6;
        ASSERT_EQ(ad0_dtlex(nullptr, c.text, static_cast<i4>(std::strlen(c.text)), true, &lx), ADU_LEX_OK);
        EXPECT_EQ(lx.precision, c.precision) << c.text;
        EXPECT_EQ(lx.fraction_given, c.given) << c.text;
    }
}

// ---------------------------------------------------------------------------
// The converter.

struct CvrtCase {
    const char* letters;
    std::vector<std::pair<i4, i4>> tokens;
    i2 kind;            // the record's kind before the run
    i4 precision;
    i4 answer;          // 0 applied, 1 mismatch, 5 after 0x25077
    ADU_PARSED_DATE want;  // year month day hour minute second fraction ampm zone given kind
};

// Each case starts from a fresh record and runs one string of letters over its tokens. Running out
// of tokens, an unknown letter or a field set twice is a mismatch, while a zone outside -12:59 to
// +14:00 or with 60 minutes raises an error. A second zone word is allowed and replaces the first.
TEST(AduDateConverter, LettersOverTokens) {
    constexpr i2 A = ADU_PK_ABSOLUTE, I = ADU_PK_INTERVAL;
    // In the compact forms the length restores leading zeros that the number has lost. Under K,
    // {10220, 6} stands for 010220 and splits into month 01, day 02, year 20; G takes the same
    // digits as day 01, month 02. The length also picks the split, so J refuses 7 digits where Y
    // accepts them.
    const std::vector<CvrtCase> cases = {
        // Compact forms.
        {"K", {{10220, 6}}, A, 0, 0, {20, 1, 2, 0, 0, 0, 0, 0, 0, 0x8007, A}},
        {"K", {{1022020, 8}}, A, 0, 0, {2020, 1, 2, 0, 0, 0, 0, 0, 0, 0x7, A}},
        {"K", {{1020020, 8}}, A, 0, 0, {20, 1, 2, 0, 0, 0, 0, 0, 0, 0x4007, A}},
        {"K", {{5, 1}}, A, 0, 1, {}},
        {"J", {{102, 3}}, A, 0, 0, {0, 1, 2, 0, 0, 0, 0, 0, 0, 0x6, A}},
        {"J", {{1231, 4}}, A, 0, 0, {0, 12, 31, 0, 0, 0, 0, 0, 0, 0x6, A}},
        {"J", {{50102, 5}}, A, 0, 0, {5, 1, 2, 0, 0, 0, 0, 0, 0, 0x8007, A}},
        {"J", {{200102, 6}}, A, 0, 0, {20, 1, 2, 0, 0, 0, 0, 0, 0, 0x8007, A}},
        {"J", {{2020102, 7}}, A, 0, 1, {}},
        {"J", {{20200102, 8}}, A, 0, 0, {2020, 1, 2, 0, 0, 0, 0, 0, 0, 0x7, A}},
        {"G", {{10220, 6}}, A, 0, 0, {20, 2, 1, 0, 0, 0, 0, 0, 0, 0x8007, A}},
        {"G", {{1022020, 8}}, A, 0, 0, {2020, 2, 1, 0, 0, 0, 0, 0, 0, 0x7, A}},
        {"G", {{31122020, 8}}, A, 0, 0, {2020, 12, 31, 0, 0, 0, 0, 0, 0, 0x7, A}},
        {"G", {{9999, 4}}, A, 0, 1, {}},
        {"G", {{100000000, 9}}, A, 0, 1, {}},
        {"Y", {{1231, 4}}, A, 0, 0, {0, 12, 31, 0, 0, 0, 0, 0, 0, 0x6, A}},
        {"Y", {{20102, 5}}, A, 0, 0, {20, 1, 2, 0, 0, 0, 0, 0, 0, 0x8007, A}},
        {"Y", {{2020102, 7}}, A, 0, 0, {2020, 1, 2, 0, 0, 0, 0, 0, 0, 0x7, A}},
        {"M", {{10220, 5}}, A, 0, 0, {20, 1, 2, 0, 0, 0, 0, 0, 0, 0x8007, A}},
        {"M", {{1022020, 7}}, A, 0, 0, {2020, 1, 2, 0, 0, 0, 0, 0, 0, 0x7, A}},
        {"M", {{123, 3}}, A, 0, 1, {}},
        {"D", {{3101, 4}}, A, 0, 0, {0, 1, 31, 0, 0, 0, 0, 0, 0, 0x6, A}},
        {"D", {{31220, 5}}, A, 0, 0, {20, 2, 31, 0, 0, 0, 0, 0, 0, 0x8007, A}},
        {"D", {{3122020, 7}}, A, 0, 0, {2020, 2, 31, 0, 0, 0, 0, 0, 0, 0x7, A}},
        {"D", {{31122020, 8}}, A, 0, 0, {2020, 12, 31, 0, 0, 0, 0, 0, 0, 0x7, A}},
        // Fields, the year's digit marks, and a field given twice.
        {"ymd", {{2020, 4}, {1, 2}, {2, 2}}, A, 0, 0, {2020, 1, 2, 0, 0, 0, 0, 0, 0, 0x7, A}},
        {"mdy", {{1, 2}, {2, 2}, {20, 2}}, A, 0, 0, {20, 1, 2, 0, 0, 0, 0, 0, 0, 0x8007, A}},
        {"y", {{20, 3}}, A, 0, 0, {20, 0, 0, 0, 0, 0, 0, 0, 0, 0xC001, A}},
        {"y", {{999, 3}}, A, 0, 0, {999, 0, 0, 0, 0, 0, 0, 0, 0, 0x8001, A}},
        {"y", {{999, 4}}, A, 0, 0, {999, 0, 0, 0, 0, 0, 0, 0, 0, 0x1, A}},
        {"dd", {{1, 1}, {2, 1}}, A, 0, 1, {}},
        {"ymd", {{2020, 4}, {1, 2}}, A, 0, 1, {}},
        {"Q", {{1, 1}}, A, 0, 1, {}},
        // Time, fraction cut to the precision, am/pm.
        {"h:i:s.l", {{10, 2}, {30, 2}, {15, 2}, {123456789, 9}}, A, 2, 0,
         {0, 0, 0, 10, 30, 15, 120000000, 0, 0, 0x740, A}},
        {"h:i:s.l", {{10, 2}, {30, 2}, {15, 2}, {123456789, 9}}, A, 0, 0, {0, 0, 0, 10, 30, 15, 0, 0, 0, 0x740, A}},
        {"h:ia", {{12, 2}, {15, 2}, {12, 2}}, A, 0, 0, {0, 0, 0, 12, 15, 0, 0, 12, 0, 0x1140, A}},
        // Zones: hours, minutes away from zero, limits, a zone word, twice.
        {"hiscv", {{10, 2}, {30, 2}, {0, 2}, {5, 2}, {30, 2}}, A, 0, 0, {0, 0, 0, 10, 30, 0, 0, 0, -330, 0x2340, A}},
        {"hisbv", {{10, 2}, {30, 2}, {0, 2}, {14, 2}, {0, 2}}, A, 0, 0, {0, 0, 0, 10, 30, 0, 0, 0, 840, 0x2340, A}},
        {"hiscv", {{10, 2}, {30, 2}, {0, 2}, {0, 2}, {30, 2}}, A, 0, 0, {0, 0, 0, 10, 30, 0, 0, 0, -30, 0x2340, A}},
        {"hiscv", {{10, 2}, {30, 2}, {0, 2}, {12, 2}, {59, 2}}, A, 0, 0, {0, 0, 0, 10, 30, 0, 0, 0, -779, 0x2340, A}},
        {"hisbv", {{10, 2}, {30, 2}, {0, 2}, {14, 2}, {1, 2}}, A, 0, 5, {}},
        {"hiscv", {{10, 2}, {30, 2}, {0, 2}, {13, 2}, {0, 2}}, A, 0, 5, {}},
        {"hisbv", {{10, 2}, {30, 2}, {0, 2}, {1, 2}, {60, 2}}, A, 0, 5, {}},
        {"h:itt", {{10, 2}, {30, 2}, {-300, 3}, {60, 3}}, A, 0, 0, {0, 0, 0, 10, 30, 0, 0, 0, 60, 0x2140, A}},
        // Intervals: x and e make the later fields negative.
        {"xq", {{1, 1}, {6, 1}}, I, 0, 0, {-1, -6, 0, 0, 0, 0, 0, 0, 0, 0x8003, I}},
        {"xq", {{1, 1}, {6, 1}}, A, 0, 0, {-1, 6, 0, 0, 0, 0, 0, 0, 0, 0x8003, A}},
        {"ehis", {{3, 1}, {4, 1}, {5, 1}, {6, 1}}, I, 0, 0, {0, 0, -3, -4, -5, -6, 0, 0, 0, 0x344, I}},
        {"-ny", {{1, 1}}, I, 0, 0, {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0x8001, I}},
        // Now and today take no token.
        {"r", {}, A, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ADU_PK_CURRENT}},
    };
    ADF_SESSION_BLOCK scb;
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    for (const auto& c : cases) {
        std::vector<i4> value, length;
        for (const auto& t : c.tokens) {
            value.push_back(t.first);
            length.push_back(t.second);
        }
        // One spare element keeps data() pointing at real storage when a case has no tokens. It
        // lies outside the end pointer passed to the converter, so it does not count as a token.
        value.push_back(0);
        length.push_back(0);
        // The converter takes the addresses of these two pointers and moves them along as it
        // consumes tokens. The check of tok near the end of the loop relies on that.
        const i4* tok = value.data();
        const i4* len = length.data();
        ADU_PARSED_DATE pd{};
        // The kind is an input as well as a result: after x, the letter q stores -6 in an interval
        // but 6 in an absolute date.
        pd.kind = c.kind;
        i4 now_today = 0;
        // The session is shared by all cases, so the code left by an earlier zone error is cleared
        // before it could pass for this case's error.
        scb.scb_error.err_id = 0;
        const i4 got = ad0_dtcvrt(&scb, c.letters, &tok, &len, value.data() + c.tokens.size(), &pd, c.precision,
                                  &now_today);
        ASSERT_EQ(got, c.answer) << c.letters << " token0 " << (c.tokens.empty() ? 0 : c.tokens[0].first);
        if (got == 5) {
            EXPECT_EQ(scb.scb_error.err_id, E_AD5077_BAD_ZONE) << c.letters;
            continue;
        }
        if (got != 0) continue;
        const ADU_PARSED_DATE& w = c.want;
        const std::string what = std::string(c.letters) + " " + std::to_string(c.tokens.empty() ? 0 : c.tokens[0].first);
        EXPECT_EQ(pd.year, w.year) << what;
        EXPECT_EQ(pd.month, w.month) << what;
        EXPECT_EQ(pd.day, w.day) << what;
        EXPECT_EQ(pd.hour, w.hour) << what;
        EXPECT_EQ(pd.minute, w.minute) << what;
        EXPECT_EQ(pd.second, w.second) << what;
        EXPECT_EQ(pd.fraction, w.fraction) << what;
        EXPECT_EQ(pd.ampm, w.ampm) << what;
        EXPECT_EQ(pd.zone, w.zone) << what;
        // The mask records which fields were set and how the year was written. 0x8000 goes with a
        // year of fewer than four digits, 0x4000 with a value below 100 written in more than two,
        // so {20, 3} gives 0xC001 while {999, 4} gives plain 0x1.
        EXPECT_EQ(pd.given, w.given) << what;
        EXPECT_EQ(pd.kind, w.kind) << what;
        EXPECT_EQ(tok - value.data(), static_cast<long>(c.tokens.size())) << what << ": every token consumed";
        if (c.letters[0] == 'r') {
            EXPECT_EQ(now_today, ADU_DT_NOW);
        }
    }
}

}  // namespace
