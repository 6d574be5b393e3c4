// String library: the ten table operations in both forms, the single-form
// operations, and stepping through double-byte and UTF-8 characters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "cl/hdr/st.h"

namespace {

// Checks the string operations by worked examples, by comparing two implementations on random
// text, and by input that ends inside a character. Two tables list the same ten operations in
// single-byte and multi-byte form, and a test chooses one by assigning ST_fvp before it makes the
// unsuffixed calls. The CM flags and tables, also process-wide, tell the multi-byte forms what a
// character is, so they must be set first as well. The fixtures save and restore all of this
// around a test. The tests at the end need no such state and cover copying, concatenation,
// allocation and formatting.
const ST_FUNCTIONS kSB = {QZSTbcompare_SB, QZSTgetwords_SB, QZSTindex_SB,     QZSTrindex_SB,   QZSTrstrindex_SB,
                          QZSTscompare_SB, QZSTstrindex_SB, QZSTtrmnwhite_SB, QZSTtrmwhite_SB, QZSTzapblank_SB};
// Entries are matched by position, so the order must be that of kSB. Two swapped operations of the
// same signature, such as index and rindex, would still compile.
const ST_FUNCTIONS kDB = {QZSTbcompare_DB, QZSTgetwords_DB, QZSTindex_DB,     QZSTrindex_DB,   QZSTrstrindex_DB,
                          QZSTscompare_DB, QZSTstrindex_DB, QZSTtrmnwhite_DB, QZSTtrmwhite_DB, QZSTzapblank_DB};

// Restores the process-wide character-set state after each test.
class StTest : public testing::Test {
  protected:
    void SetUp() override {
        saved_fvp_ = ST_fvp;
        attr_ = CM_AttrTab;
        case_ = CM_CaseTab;
        dbl_ = CM_isDBL;
        utf8_ = CM_isUTF8;
    }
    void TearDown() override {
        ST_fvp = saved_fvp_;
        // This must be undone before the fixture dies, because UseDoubleByte points CM_AttrTab at
        // an array inside the fixture.
        CM_AttrTab = attr_;
        CM_CaseTab = case_;
        CM_isDBL = dbl_;
        CM_isUTF8 = utf8_;
    }
    // A double-byte set: lead bytes 0x81..0xFE, trail bytes 0x40..0xFE, and
    // 0xA1 0xA1 the double-byte blank.
    void UseDoubleByte() {
        for (int c = 0; c < 256; ++c) {
            dbl_attr_[c] = CM_DefAttrTab[c];
            if (c >= 0x81 && c <= 0xFE) dbl_attr_[c] = static_cast<u_i2>((dbl_attr_[c] & 0x0F7F) | CM_A_DBL1);
            // Bytes 0x81..0xFE now carry both the lead and the trail bit, while 0x41 is a trail
            // that is still the letter A. A byte alone therefore does not tell its role; only
            // stepping from the start of the string does.
            if (c >= 0x40 && c <= 0xFE) dbl_attr_[c] |= CM_A_DBL2;
        }
        // With this bit 0xA1 is lead, trail and space at once, which is what makes the pair count
        // as a blank.
        dbl_attr_[0xA1] |= CM_A_SPACE;
        CM_AttrTab = dbl_attr_;
        CM_isDBL = 1;
        CM_isUTF8 = 0;
        ST_fvp = kDB;
    }
    void UseUtf8() {
        CM_isDBL = 1;
        CM_isUTF8 = 1;
        ST_fvp = kDB;
    }

    ST_FUNCTIONS saved_fvp_;
    const u_i2* attr_;
    const u_i1* case_;
    u_i1 dbl_, utf8_;
    u_i2 dbl_attr_[256];
};

// The examples hold for both forms over the built-in Latin-1 tables.
class StBothForms : public StTest, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        // The base class must save the state before the lines below change it, or TearDown would
        // restore the test's own settings.
        StTest::SetUp();
        // The flag stays 1 for the single-byte form too; the table assigned to ST_fvp, not the
        // flag, selects the form here.
        CM_isDBL = 1;
        CM_isUTF8 = 0;
        ST_fvp = GetParam() ? kDB : kSB;
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, StBothForms, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MultiByte" : "SingleByte"; });

TEST_P(StBothForms, BcompareGivesByteDifferenceAndAcceptsAbbreviations) {
    EXPECT_EQ(QZSTbcompare("abc", 0, "abd", 0, 0), -1);
    EXPECT_EQ(QZSTbcompare("abz", 0, "abd", 0, 0), 22);
    // Length 0 means up to the NUL. With a length given, a string that ends before it matches as
    // an abbreviation. With both lengths 0 the NUL takes part in the comparison, so "ab" against
    // "abc" gives 0 - 'c' = -99.
    EXPECT_EQ(QZSTbcompare("ab", 5, "abc", 5, 0), 0);
    EXPECT_EQ(QZSTbcompare("ab", 0, "abc", 0, 0), -99);
    EXPECT_EQ(QZSTbcompare("printqry", 0, "PRINTQRY", 8, 1), 0);
    EXPECT_EQ(QZSTbcompare("errorqry", 0, "error", 8, 1), 0);
    EXPECT_EQ(QZSTbcompare("Abc", 0, "abc", 0, 0), 'A' - 'a');
    EXPECT_EQ(QZSTbcompare("ABC", 0, "abc", 0, 1), 0);
    EXPECT_EQ(QZSTbcompare("\xC9t\xC9", 0, "\xE9t\xE9", 0, 1), 0);  // Latin-1 capitals fold
    EXPECT_EQ(QZSTbcompare("abcx", 3, "abcy", 0, 0), 0);          // only 3 bytes looked at
    EXPECT_EQ(QZSTbcompare("abcx", 0, "abcy", 4, 0), 'x' - 'y');
    EXPECT_EQ(QZSTbcompare("a\xFF", 0, "a\x01", 0, 0), 0xFF - 1);  // unsigned bytes
}

TEST_P(StBothForms, ScompareSkipsEveryBlank) {
    EXPECT_EQ(QZSTscompare("a b c", 0, "abc", 0), 0);
    EXPECT_EQ(QZSTscompare("abc", 2, "abd", 2), 0);
    EXPECT_EQ(QZSTscompare("abc", 0, "abd", 0), -1);
    EXPECT_EQ(QZSTscompare("abd", 0, "abc", 0), 1);
    // Unlike bcompare, a shorter string is not accepted as an abbreviation but sorts first.
    EXPECT_EQ(QZSTscompare("ab", 0, "abc", 0), -1);
    EXPECT_EQ(QZSTscompare("abc  ", 0, "  abc", 0), 0);
    EXPECT_EQ(QZSTscompare("ABC", 0, "abc", 0), -1);  // no folding
    // The result is a sign, not a byte difference, and bytes count as unsigned: 0xE9 is 233 and
    // 0x41 is 65, so the answer is 1. As signed chars the order would be reversed.
    EXPECT_EQ(QZSTscompare("a\xE9", 0, "a\x41", 0), 1);
}

TEST_P(StBothForms, XcompareBlanksAndCaseOnRequest) {
    EXPECT_EQ(QZSTxcompare("ab ", 3, "ab", 2, 0, 0), 1);
    // The fifth argument asks for case folding and the sixth for skipping blanks. With skipping
    // off, the trailing blank makes the first string the greater one.
    EXPECT_EQ(QZSTxcompare("ab ", 3, "ab", 2, 0, 1), 0);
    EXPECT_EQ(QZSTxcompare("ABC", 0, "abc", 0, 1, 0), 0);
    EXPECT_EQ(QZSTxcompare("ABC", 0, "abc", 0, 0, 0), -1);
    EXPECT_EQ(QZSTxcompare("ab", 0, "abc", 0, 0, 0), -1);
    EXPECT_EQ(QZSTxcompare("a b", 0, "ab", 0, 0, 1), 0);
}

TEST_P(StBothForms, GetwordsSplitsQuotedWords) {
    char text[] = "  one 'two three' \"four";
    char* words[5];
    // The count goes in as the capacity of the array and comes back as the number of words. The
    // text is cut in place and the words point into it, so it must be writable.
    i4 count = 5;
    QZSTgetwords(text, &count, words);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(words[0], "one");
    EXPECT_STREQ(words[1], "two three");
    EXPECT_STREQ(words[2], "four");
    // A null follows the last word only when a slot is left over; the two-slot array below is
    // filled completely and gets none.
    EXPECT_EQ(words[3], nullptr);

    char text2[] = "  one 'two three' \"four";
    char* two[2];
    count = 2;
    QZSTgetwords(text2, &count, two);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(two[0], "one");
    EXPECT_STREQ(two[1], "two three");
    // The closing quote of the second word was overwritten by a NUL, so the untouched rest starts
    // one byte behind it.
    EXPECT_STREQ(two[1] + std::strlen(two[1]) + 1, " \"four");  // left unsplit

    char text3[] = "a'b c\t'd e'f";
    char* w3[6];
    count = 6;
    QZSTgetwords(text3, &count, w3);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(w3[0], "a'b");  // a quote inside a word is ordinary
    EXPECT_STREQ(w3[1], "c");
    EXPECT_STREQ(w3[2], "d e");
    EXPECT_STREQ(w3[3], "f");  // starts right after the closing quote
    EXPECT_EQ(w3[4], nullptr);

    char empty[] = " \t ";
    count = 3;
    QZSTgetwords(empty, &count, w3);
    EXPECT_EQ(count, 0);
    // w3 still holds the pointers of the previous call, so this shows that the null is written
    // even when no word is found.
    EXPECT_EQ(w3[0], nullptr);
}

TEST_P(StBothForms, SearchesForwardAndBackward) {
    const char s[] = "abcabc";
    EXPECT_EQ(QZSTstrindex(s, "bc", 0, 0), s + 1);
    EXPECT_EQ(QZSTrstrindex(s, "bc", 0, 0), s + 4);
    EXPECT_EQ(QZSTrstrindex("ab", "abc", 0, 0), nullptr);
    EXPECT_EQ(QZSTstrindex(s, "BC", 0, 0), nullptr);
    EXPECT_EQ(QZSTstrindex(s, "BC", 0, 1), s + 1);
    EXPECT_EQ(QZSTrstrindex(s, "BC", 0, 1), s + 4);
    EXPECT_EQ(QZSTstrindex(s, "bc", 2, 0), nullptr);  // must lie wholly within len
    EXPECT_EQ(QZSTstrindex(s, "bc", 3, 0), s + 1);
    // Limit 5 leaves "abcab" visible, so the match at 4 would run over the edge and the one at 1
    // is the last.
    EXPECT_EQ(QZSTrstrindex(s, "bc", 5, 0), s + 1);
    EXPECT_EQ(QZSTstrindex(s, "", 0, 0), s);
    // An empty pattern matches at the end of the searched part when going backward, but at the
    // start when going forward. A null pattern gives the start in both directions.
    EXPECT_EQ(QZSTrstrindex(s, "", 4, 0), s + 4);
    EXPECT_EQ(QZSTstrindex("", "a", 0, 0), nullptr);
    EXPECT_EQ(QZSTstrindex(s, nullptr, 0, 0), s);
    EXPECT_EQ(QZSTstrindex(nullptr, "a", 0, 0), nullptr);
    EXPECT_EQ(QZSTrstrindex(s, nullptr, 0, 0), s);
    EXPECT_EQ(QZSTrstrindex(s, "abc", 0, 0), s + 3);
    EXPECT_EQ(QZSTrstrindex(s, "abcabc", 0, 0), s);

    EXPECT_EQ(QZSTindex(s, "c", 0), s + 2);
    EXPECT_EQ(QZSTrindex(s, "c", 0), s + 5);
    EXPECT_EQ(QZSTindex(s, "c", 2), nullptr);
    // Limit 4 shows only "abca", so the last c is the one at index 2.
    EXPECT_EQ(QZSTrindex(s, "c", 4), s + 2);
    EXPECT_EQ(QZSTindex(s, "z", 0), nullptr);
    EXPECT_EQ(QZSTindex("", "a", 0), nullptr);
    EXPECT_EQ(QZSTindex(nullptr, "a", 0), nullptr);
    EXPECT_EQ(QZSTindex(s, nullptr, 0), nullptr);
}

TEST_P(StBothForms, TrimsAndRemovesWhiteSpace) {
    char a[] = "ab  ";
    EXPECT_EQ(QZSTtrmnwhite(a, 4), 2u);
    EXPECT_STREQ(a, "ab");
    char b[] = "abcd";
    EXPECT_EQ(QZSTtrmnwhite(b, 4), 4u);
    EXPECT_STREQ(b, "abcd");
    char c[] = "ab \tcd";
    // The length covers "ab" and the two white bytes behind it; the NUL then lands at index 2 and
    // hides the "cd" beyond the limit.
    EXPECT_EQ(QZSTtrmnwhite(c, 4), 2u);
    EXPECT_STREQ(c, "ab");
    char fixed[] = {'a', 'b', 'c', 'd', 'X'};  // exactly len non-white bytes: untouched
    EXPECT_EQ(QZSTtrmnwhite(fixed, 4), 4u);
    EXPECT_EQ(fixed[4], 'X');

    char d[] = "ab c \t\n";
    EXPECT_EQ(QZSTtrmwhite(d), 4u);
    EXPECT_STREQ(d, "ab c");
    char e[] = " \t ";
    EXPECT_EQ(QZSTtrmwhite(e), 0u);
    EXPECT_STREQ(e, "");
    char f[] = "abc";
    EXPECT_EQ(QZSTtrmwhite(f), 3u);

    char g[] = " a b\tc\n";
    // Source and destination may be the same buffer, since the write position never gets ahead of
    // the read position.
    EXPECT_EQ(QZSTzapblank(g, g), 3);
    EXPECT_STREQ(g, "abc");
    char out[8];
    EXPECT_EQ(QZSTzapblank("x y", out), 2);
    EXPECT_STREQ(out, "xy");
}

// Both forms give the same answers on any ASCII text, under the Latin-1
// tables and in UTF-8 mode.
TEST_F(StTest, SingleAndMultiByteFormsAgreeOnAscii) {
    std::mt19937 rng(1234);
    // A small alphabet rich in white space, quotes and both letter cases makes matches, folding
    // and word splits frequent.
    const std::string alphabet = "aAbBzZ09 \t\n'\"_.#";
    auto text = [&](int maxlen) {
        std::string s;
        int n = static_cast<int>(rng() % (maxlen + 1));
        for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int mode = 0; mode < 2; ++mode) {
        CM_isDBL = 1;
        CM_isUTF8 = static_cast<u_i1>(mode);
        for (int round = 0; round < 3000; ++round) {
            const std::string a = text(12), b = text(12), key = text(3);
            // Limits run from 0 to 7 and texts from 0 to 12 bytes, so limits fall inside, at and
            // beyond the end, and 0 stands for no limit.
            const i4 la = static_cast<i4>(rng() % 8), lb = static_cast<i4>(rng() % 8);
            const i4 nocase = static_cast<i4>(rng() % 2);
            SCOPED_TRACE("a='" + a + "' b='" + b + "' key='" + key + "'");
            ASSERT_EQ(QZSTbcompare_SB(a.c_str(), la, b.c_str(), lb, nocase),
                      QZSTbcompare_DB(a.c_str(), la, b.c_str(), lb, nocase));
            ASSERT_EQ(QZSTscompare_SB(a.c_str(), la, b.c_str(), lb), QZSTscompare_DB(a.c_str(), la, b.c_str(), lb));
            const char* s = a.c_str();
            ASSERT_EQ(QZSTindex_SB(s, b.c_str(), la), QZSTindex_DB(s, b.c_str(), la));
            if (!b.empty()) {
                ASSERT_EQ(QZSTrindex_SB(s, b.c_str(), la), QZSTrindex_DB(s, b.c_str(), la));
            }
            ASSERT_EQ(QZSTstrindex_SB(s, key.c_str(), la, nocase), QZSTstrindex_DB(s, key.c_str(), la, nocase));
            ASSERT_EQ(QZSTrstrindex_SB(s, key.c_str(), la, nocase), QZSTrstrindex_DB(s, key.c_str(), la, nocase));

            // These operations write into their argument, so each form gets its own copy of the
            // text.
            std::string t1 = a, t2 = a;
            ASSERT_EQ(QZSTtrmwhite_SB(t1.data()), QZSTtrmwhite_DB(t2.data()));
            ASSERT_STREQ(t1.c_str(), t2.c_str());
            t1 = a, t2 = a;
            ASSERT_EQ(QZSTtrmnwhite_SB(t1.data(), la), QZSTtrmnwhite_DB(t2.data(), la));
            ASSERT_STREQ(t1.c_str(), t2.c_str());
            t1 = a, t2 = a;
            ASSERT_EQ(QZSTzapblank_SB(t1.c_str(), t1.data()), QZSTzapblank_DB(t2.c_str(), t2.data()));
            ASSERT_STREQ(t1.c_str(), t2.c_str());

            t1 = a, t2 = a;
            char* w1[4];
            char* w2[4];
            // The capacity ranges from 1 to 4, never more than the arrays hold, so running out of
            // slots is tested as well.
            i4 c1 = 1 + la % 4, c2 = c1;
            QZSTgetwords_SB(t1.data(), &c1, w1);
            QZSTgetwords_DB(t2.data(), &c2, w2);
            ASSERT_EQ(c1, c2);
            for (i4 i = 0; i < c1; ++i) {
                // The words point into different copies, so offsets are compared rather than
                // pointers.
                ASSERT_EQ(w1[i] - t1.data(), w2[i] - t2.data());
                ASSERT_STREQ(w1[i], w2[i]);
            }
            // memcmp looks past the NULs that the split wrote, where a string comparison would
            // stop, so both forms must have cut at the same bytes.
            ASSERT_EQ(std::memcmp(t1.data(), t2.data(), t1.size()), 0);
        }
    }
}

TEST_F(StTest, InitSwitchesToSingleByteFormsOnlyForSingleByteSet) {
    ST_fvp = kDB;
    CM_isDBL = 1;
    QZSTinit();
    // With CM_isDBL set, QZSTinit leaves the table as it found it.
    EXPECT_EQ(ST_fvp.bcompare, QZSTbcompare_DB);
    CM_isDBL = 0;
    QZSTinit();
    EXPECT_EQ(ST_fvp.bcompare, QZSTbcompare_SB);
    EXPECT_EQ(ST_fvp.getwords, QZSTgetwords_SB);
    EXPECT_EQ(ST_fvp.zapblank, QZSTzapblank_SB);
    // Never back to the multi-byte forms.
    CM_isDBL = 1;
    QZSTinit();
    EXPECT_EQ(ST_fvp.trmwhite, QZSTtrmwhite_SB);
}

TEST_F(StTest, DoubleByteBlankIsSkippedAsOneBlank) {
    UseDoubleByte();
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(QZSTxcompare("a\xA1\xA1" "b", 0, "ab", 0, 0, 1), 0);
    // With blanks kept, the second characters decide: 0xA1 is greater than 'b'.
    EXPECT_EQ(QZSTxcompare("a\xA1\xA1" "b", 0, "ab", 0, 0, 0), 1);
    EXPECT_EQ(QZSTscompare("a\xA1\xA1" "b", 0, "ab", 0), 0);
    // Without all three bits on 0xA1 the pair is an ordinary character.
    dbl_attr_[0xA1] &= static_cast<u_i2>(~CM_A_SPACE);
    EXPECT_EQ(QZSTxcompare("a\xA1\xA1" "b", 0, "ab", 0, 0, 1), 1);
}

TEST_F(StTest, DoubleByteCharactersAreSteppedWhole) {
    UseDoubleByte();
    // 0x81 0x41: a two-byte character whose second byte is 'A'.
    const char s[] = "\x81" "AA";
    // The bytes are 81 41 41. The first 41 belongs to the pair, so the multi-byte form finds 'A'
    // at index 2, while the single-byte form below stops at index 1.
    EXPECT_EQ(QZSTindex(s, "A", 0), s + 2);
    EXPECT_EQ(QZSTindex_SB(s, "A", 0), s + 1);
    EXPECT_EQ(QZSTrstrindex("\x81" "A", "A", 0, 0), nullptr);
    EXPECT_EQ(QZSTrstrindex(s, "A", 0, 0), s + 2);
    EXPECT_EQ(QZSTstrindex("\x81" "AB", "AB", 0, 0), nullptr);
    EXPECT_EQ(QZSTindex(s, "\x81" "A", 0), s);
    // A limit that would cut a character ends the scan before it.
    EXPECT_EQ(QZSTindex("x\x81" "A", "\x81" "A", 2), nullptr);
    char t[] = "ab\x81\x41";
    // Limit 3 cuts the pair after its lead byte. The half character is dropped, leaving "ab".
    EXPECT_EQ(QZSTtrmnwhite(t, 3), 2u);
    // Comparing a double-byte character looks at both bytes, not folded.
    EXPECT_LT(QZSTbcompare("\x81\x41", 0, "\x81\x42", 0, 1), 0);
    EXPECT_EQ(QZSTxcompare("\x81\x61", 0, "\x81\x41", 0, 1, 0), 1);

    // The second argument is where stepping begins. From s the byte at s + 1 is a trail; a
    // position before the start, as in the s, s + 1 call below, is reported as single.
    EXPECT_EQ(cmkcheck(s + 1, s), CM_K_TRAIL);
    EXPECT_EQ(cmkcheck(s, s), CM_K_LEAD);
    EXPECT_EQ(cmkcheck(s + 2, s), CM_K_SINGLE);
    EXPECT_EQ(cmkcheck(s, s + 1), CM_K_SINGLE);
    EXPECT_EQ(cmkcheck(nullptr, s), CM_K_ERROR);
    const char lone[] = "\x81\x20x";
    EXPECT_EQ(cmkcheck(lone + 2, lone), CM_K_ERROR);  // lead without trail
    char out[8] = {};
    EXPECT_EQ(cmicopy("a\x81\x41" "b", 2, out), 1u);  // the double-byte character does not fit
    EXPECT_EQ(cmicopy("a\x81\x41" "b", 3, out), 3u);
    EXPECT_EQ(std::memcmp(out, "a\x81\x41", 3), 0);
}

TEST_F(StTest, Utf8CharactersAreSteppedWhole) {
    UseUtf8();
    // U+3000 (E3 80 80) is white in UTF-8.
    char t[] = "ab\xE3\x80\x80";
    EXPECT_EQ(QZSTtrmwhite(t), 2u);
    EXPECT_STREQ(t, "ab");
    char z[] = "a\xE3\x80\x80" "b\xC3\xA9";
    // The three-byte blank goes and the two-byte letter stays: 1 + 1 + 2 = 4 bytes.
    EXPECT_EQ(QZSTzapblank(z, z), 4);
    EXPECT_STREQ(z, "ab\xC3\xA9");
    char w[] = "one\xE3\x80\x80two";
    char* words[3];
    i4 count = 3;
    QZSTgetwords(w, &count, words);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(words[0], "one");
    EXPECT_STREQ(words[1], "two");

    const char s[] = "a\xC3\xA9\xC3\xA9";
    // The letters start at bytes 1 and 3, and both searches must return the first byte of a
    // character.
    EXPECT_EQ(QZSTrstrindex(s, "\xC3\xA9", 0, 0), s + 3);
    EXPECT_EQ(QZSTstrindex(s, "\xC3\xA9", 0, 0), s + 1);
    EXPECT_EQ(QZSTrindex(s, "\xC3\xA9", 0), s + 3);
    // Only ASCII letters fold in UTF-8: E-acute does not meet its capital.
    EXPECT_NE(QZSTbcompare("\xC3\xA9", 0, "\xC3\x89", 0, 1), 0);
    EXPECT_EQ(QZSTbcompare("ABC", 0, "abc", 0, 1), 0);
    // The single-byte form sees Latin-1 letters there instead.
    char t2[] = "ab\xE3\x80\x80";
    EXPECT_EQ(QZSTtrmwhite_SB(t2), 5u);
    char out[8] = {};
    EXPECT_EQ(cmicopy("a\xE4\xB8\x80", 3, out), 1u);
    EXPECT_EQ(cmicopy("a\xE4\xB8\x80", 4, out), 4u);
    // cmwhole measures what cmicopy copies, reading no further than asked:
    // the characters of every length, cut after every byte.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";
    // Indexed by the limit n. Characters end at bytes 1, 3, 6, 10 and 11, and an entry is the last
    // such end not beyond n: for n = 5 it is 3.
    const u_i4 whole[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11};
    for (u_i4 n = 0; n <= text.size(); ++n) {
        const std::vector<char> exact(text.begin(), text.begin() + n);   // a read past n is caught
        char copy[16] = {};
        EXPECT_EQ(cmwhole(exact.data(), n), whole[n]) << n;
        EXPECT_EQ(cmicopy(exact.data(), n, copy), whole[n]) << n;
    }
}

TEST_F(StTest, Utf8SequenceCutByTheTerminatorIsNotReadPast) {
    UseUtf8();
    // Exactly sized heap copies, so a read past the NUL is caught.
    for (const char* text : {"ab\xE3", "\xF0", "a\xE3\x80", "\xC3"}) {
        std::vector<char> v(text, text + std::strlen(text) + 1);
        const std::string orig(text);
        std::unique_ptr<char[]> buf(new char[v.size()]);
        std::memcpy(buf.get(), v.data(), v.size());
        QZSTtrmwhite(buf.get());
        // The operations may write into the buffer, so it is filled again before the next one
        // runs.
        std::memcpy(buf.get(), v.data(), v.size());
        // Nothing here is white, so the cut sequence must be kept and the length stay the same.
        EXPECT_EQ(QZSTzapblank(buf.get(), buf.get()), static_cast<i4>(orig.size()));
        std::memcpy(buf.get(), v.data(), v.size());
        char* words[2];
        i4 count = 2;
        QZSTgetwords(buf.get(), &count, words);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(QZSTindex(orig.c_str(), "z", 0), nullptr);
        EXPECT_EQ(QZSTstrindex(buf.get(), "zz", 0, 1), nullptr);
        EXPECT_EQ(QZSTscompare(buf.get(), 0, buf.get(), 0), 0);
        EXPECT_EQ(QZSTbcompare(buf.get(), 0, buf.get(), 0, 1), 0);
    }
}

// A value that ends inside a UTF-8 character, read with its length as the
// limit and no NUL behind it: the cut character ends the value and no byte
// past the limit is read (exactly sized heap copies).
TEST_F(StTest, Utf8SequenceCutByTheLimitIsNotReadPast) {
    UseUtf8();
    struct Case {
        std::string a, b;
        // Two values that differ only in how much of a cut character they hold compare equal, as
        // F0 9F 98 and F0 9F do, because both then count as empty.
        i4 scompare;  // sign of QZSTscompare(a, |a|, b, |b|)
    } cases[] = {
        {"\xC3", "\xC3", 0},
        {"a\xC3", "a\xC3", 0},
        {"T\xC3", "T\xC3", 0},
        {"ab\xE2\x82", "ab\xE2\x82", 0},
        {"\xF0\x9F\x98", "\xF0\x9F", 0},
        {"a\xC3", "a\xC3\xA9", -1},
        {"b\xC3", "a", 1},
        // Bytes that begin no sequence stand alone.
        {"\xFF", "\xFF", 0},
        {"a\xFC", "a\xFC", 0},
        {"\xF8", "\xF9", -1},
    };
    // The copy has exactly the value's bytes and no NUL, so the length is the only thing that can
    // end a scan.
    auto heap = [](const std::string& s) {
        std::unique_ptr<char[]> p(new char[s.size()]);
        std::memcpy(p.get(), s.data(), s.size());
        return p;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b));
        const auto a = heap(c.a), b = heap(c.b);
        const u_i8 la = c.a.size(), lb = c.b.size();
        const i4 s = QZSTscompare(a.get(), la, b.get(), lb);
        // Reduces the result to -1, 0 or 1, as only its sign is specified in the table.
        EXPECT_EQ((s > 0) - (s < 0), c.scompare);
        const i4 x = QZSTxcompare(a.get(), la, b.get(), lb, 1, 0);
        EXPECT_EQ((x > 0) - (x < 0), c.scompare);
        // Run only for the bytes it reads; its result is not compared.
        QZSTbcompare(a.get(), static_cast<i4>(la), b.get(), static_cast<i4>(lb), 0);
        EXPECT_EQ(QZSTindex(a.get(), "z", la), nullptr);
        EXPECT_EQ(QZSTrindex(a.get(), "z", la), nullptr);
        EXPECT_EQ(QZSTstrindex(a.get(), "zz", la, 0), nullptr);
        EXPECT_EQ(QZSTrstrindex(a.get(), "zz", la, 0), nullptr);
        QZSTtrmnwhite(a.get(), la);
    }
}

// ---- single-form operations ----------------------------------------------

TEST(StCopy, LcopyMoveAndLength) {
    char dst[8];
    // The limit does not count the NUL, so dst needs n + 1 bytes: here 3 characters and the
    // terminator. Limit 0 still writes the terminator.
    EXPECT_EQ(STlcopy("abcdef", dst, 3), 3u);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(STlcopy("ab", dst, 5), 2u);
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(STlcopy("ab", dst, 0), 0u);
    EXPECT_STREQ(dst, "");

    // The Z is a guard: QZSTmove fills exactly len bytes, padding or cutting as needed, and adds
    // no NUL.
    char m[6] = {'x', 'x', 'x', 'x', 'x', 'Z'};
    QZSTmove("ab", '*', 5, m);
    EXPECT_EQ(std::string(m, 6), "ab***Z");
    QZSTmove("abcdefg", ' ', 5, m);
    EXPECT_EQ(std::string(m, 6), "abcdeZ");

    EXPECT_EQ(QZSTnlength(10, "abc"), 3u);
    EXPECT_EQ(QZSTnlength(2, "abc"), 2u);
    EXPECT_EQ(QZSTnlength(0, "abc"), 0u);

    const char blanks[] = "   x";
    EXPECT_EQ(QZSTskipblank(blanks, 4), blanks + 3);
    EXPECT_EQ(QZSTskipblank(blanks, 3), nullptr);
    const char nul[] = "  \0x";
    EXPECT_EQ(QZSTskipblank(nul, 4), nul + 2);  // a NUL is not a blank
}

TEST(StCopy, PolycatAndLimitedPolycat) {
    char dst[16];
    // The destination comes after the sources, so n must equal the number of sources or the wrong
    // argument is taken as dst.
    EXPECT_EQ(QZSTpolycat(3, "ab", "cd", "ef", dst), dst);
    EXPECT_STREQ(dst, "abcdef");
    EXPECT_EQ(QZSTlpolycat(3, 4, "ab", "cd", "ef", dst), dst);
    EXPECT_STREQ(dst, "abcd");
    // The limit counts bytes over all sources, without the NUL: "ab" uses two, which leaves one
    // for "c".
    EXPECT_EQ(QZSTlpolycat(3, 3, "ab", "cd", "ef", dst), dst);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(QZSTlpolycat(2, 0, "ab", "cd", dst), dst);
    EXPECT_STREQ(dst, "");
    char first[] = "zz";
    // With no sources the destination is returned untouched, without even a NUL being written.
    EXPECT_EQ(QZSTpolycat(0, first), first);
    char same[16] = "ab";
    // The destination may be the first source only. A later source in the same buffer would be
    // overwritten before it is read.
    EXPECT_STREQ(QZSTpolycat(2, same, "cd", same), "abcd");
}

TEST(StCopy, AllocatingCopies) {
    char* p = QZSTalloc("hello");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "hello");
    // The copy belongs to the caller, who releases it with MEfree.
    EXPECT_EQ(MEfree(p), OK);
    EXPECT_EQ(QZSTalloc(nullptr), nullptr);
    // An empty string still gets an allocation of one byte for its NUL, so null is left for a null
    // source or failed memory request.
    char* q = QZSTtalloc(0, "");
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "");
    EXPECT_EQ(MEfree(q), OK);
}

TEST(StFormat, PrintfFormatsThroughTheSystemFormatter) {
    char buf[64];
    // QZSTprintf is given no buffer size, so the caller must provide room for the whole result and
    // its NUL.
    EXPECT_EQ(QZSTprintf(buf, "%d-%s-%c", 42, "ab", 'z'), buf);
    EXPECT_STREQ(buf, "42-ab-z");
    QZSTprintf(buf, "[%5d][%03d][%x]", 7, 5, 255);
    EXPECT_STREQ(buf, "[    7][005][ff]");
}

}  // namespace
