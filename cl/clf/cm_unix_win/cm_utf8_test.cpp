// UTF-8 helpers and the generated Unicode tables.
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <memory>
#include <vector>

#include "cl/hdr/cm.h"

namespace {

// These types must come before the include below, whose tables are built from them. Both bounds
// are inclusive.
struct UTF8_RANGE1 {
    int lo, hi;
};
struct UTF8_RANGE2 {
    int b0, lo, hi;
};
// The first two bytes are fixed and lo to hi bounds the third. In the two-byte table only b0 is
// fixed, and in the four-byte table lo and hi bound the second byte, not the last.
struct UTF8_RANGE3 {
    int b0, b1, lo, hi;
};
#include "cl/clf/cm_unix_win/cmutf8valid.inc"

// Expected validity of every sequence of 1 to 3 bytes, from the decoder's
// ranges.
class Expect {
  public:
    // One bit for each three-byte combination makes 2^24 bits, or 2 MiB, which is why that set
    // lives on the heap.
    Expect() : three_(std::make_unique<std::bitset<1 << 24>>()) {
        for (const auto& r : kValid2)
            for (int b1 = r.lo; b1 <= r.hi; ++b1) two_.set(r.b0 << 8 | b1);
        // The bytes are packed with the first one highest: E4 B8 80 sets bit 0xE4B880. The lookup
        // in valid() has to pack them the same way.
        for (const auto& r : kValid3)
            for (int b2 = r.lo; b2 <= r.hi; ++b2) three_->set(r.b0 << 16 | r.b1 << 8 | b2);
    }
    // Lengths other than 1 to 3 answer false, so four-byte sequences need a check of their own.
    bool valid(const u_i1* s, int n) const {
        switch (n) {
            case 1: return s[0] >= kValid1.lo && s[0] <= kValid1.hi;
            case 2: return two_.test(s[0] << 8 | s[1]);
            case 3: return three_->test(s[0] << 16 | s[1] << 8 | s[2]);
            default: return false;
        }
    }

  private:
    std::bitset<1 << 16> two_;
    std::unique_ptr<std::bitset<1 << 24>> three_;
};

const Expect& expect() {
    // Filled on the first call and then shared, since the tests that use it only read it.
    static Expect e;
    return e;
}

TEST(Utf8Validity, EveryOneToThreeByteSequenceAgreesWithStrictDecoder) {
    const Expect& e = expect();
    u_i1 s[3];
    long mismatches = 0, valid = 0;
    for (int b0 = 0; b0 < 256; ++b0) {
        s[0] = static_cast<u_i1>(b0);
        // The C function's result is reduced to a bool first, so any nonzero value counts as legal
        // in the comparison.
        mismatches += (isLegalUTF8(s, 1) != 0) != e.valid(s, 1);
        for (int b1 = 0; b1 < 256; ++b1) {
            s[1] = static_cast<u_i1>(b1);
            mismatches += (isLegalUTF8(s, 2) != 0) != e.valid(s, 2);
            for (int b2 = 0; b2 < 256; ++b2) {
                s[2] = static_cast<u_i1>(b2);
                const bool want = e.valid(s, 3);
                valid += want;
                // The counter moves only on a mismatch, because && skips the increment otherwise.
                // Every mismatch is counted but only the first few are printed, which keeps a
                // broken table from flooding the output.
                if ((isLegalUTF8(s, 3) != 0) != want && ++mismatches < 5)
                    ADD_FAILURE() << std::hex << b0 << " " << b1 << " " << b2 << " expected " << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // U+0800..U+FFFF without the surrogates.
    EXPECT_EQ(valid, 0x10000 - 0x800 - 0x800);
}

TEST(Utf8Validity, SequenceAtStartIsJudgedByItsOwnLength) {
    const Expect& e = expect();
    u_i1 s[3];
    long mismatches = 0;
    for (int b0 = 0; b0 < 256; ++b0)
        for (int b1 = 0; b1 < 256; ++b1)
            for (int b2 = 0; b2 < 256; ++b2) {
                s[0] = static_cast<u_i1>(b0), s[1] = static_cast<u_i1>(b1), s[2] = static_cast<u_i1>(b2);
                // The first byte sets the length and later bytes are ignored: 'a' followed by
                // anything is legal. A lead byte such as 0xF0 asks for four bytes, more than the
                // three given, so the answer must be no.
                const int len = trailingBytesForUTF8[b0] + 1;
                const bool want = len <= 3 && e.valid(s, len);
                mismatches += (CM_isLegalUTF8Sequence(s, s + 3) != 0) != want;
            }
    EXPECT_EQ(mismatches, 0);
}

TEST(Utf8Validity, FourByteSequencesAgreeWithStrictDecoder) {
    // These values lie at both ends of the continuation range 0x80 to 0xBF and just outside it.
    // That gives 16 tails for each of the 65536 leading pairs, instead of all 65536 possible
    // tails.
    const u_i1 tails[] = {0x7F, 0x80, 0xBF, 0xC0};
    long mismatches = 0;
    for (int b0 = 0; b0 < 256; ++b0)
        for (int b1 = 0; b1 < 256; ++b1)
            for (u_i1 b2 : tails)
                for (u_i1 b3 : tails) {
                    bool want = false;
                    for (const auto& r : kValid4)
                        if (r.b0 == b0 && b1 >= r.lo && b1 <= r.hi) want = true;
                    want = want && b2 >= 0x80 && b2 <= 0xBF && b3 >= 0x80 && b3 <= 0xBF;
                    const u_i1 s[4] = {static_cast<u_i1>(b0), static_cast<u_i1>(b1), b2, b3};
                    mismatches += (isLegalUTF8(s, 4) != 0) != want;
                }
    EXPECT_EQ(mismatches, 0);
    // The five-byte form is not valid UTF-8 whatever its bytes are, and a length of zero is
    // refused too.
    const u_i1 five[5] = {0xF8, 0x88, 0x80, 0x80, 0x80};
    EXPECT_EQ(isLegalUTF8(five, 5), 0);
    EXPECT_EQ(isLegalUTF8(five, 0), 0);
}

TEST(Utf8Convert, EveryValidSequenceDecodesAndEncodesBack) {
    const Expect& e = expect();
    long bad = 0;
    for (int n = 1; n <= 3; ++n)
        for (u_i4 v = 0; v < (1u << (8 * n)); ++v) {
            u_i1 s[3];
            for (int i = 0; i < n; ++i) s[i] = static_cast<u_i1>(v >> (8 * (n - 1 - i)));
            if (!e.valid(s, n)) continue;
            const u_i1* src = s;
            u_i4 cp = 0;
            u_i4* t = &cp;
            // The decoder advances both pointers, so t needs its own variable and the target limit
            // is one element past cp. Each statement adds at most 1 to the count, whichever of its
            // conditions fails.
            bad += CM_ConvertUTF8toUTF32(&src, s + n, &t, &cp + 1, 1) != CM_CONV_OK || src != s + n;
            u_i1 back[4];
            bad += CM_UTF32toUTF8(cp, back) != n || std::memcmp(back, s, n) != 0;
        }
    EXPECT_EQ(bad, 0);
}

TEST(Utf8Convert, ReportsIncompleteFullAndIllFormed) {
    // The text holds 'a', a complete two-byte character and the first two bytes of a three-byte
    // one.
    const u_i1 text[] = {'a', 0xC3, 0xA9, 0xE4, 0xB8};
    u_i4 out[4];
    const u_i1* src = text;
    u_i4* t = out;
    EXPECT_EQ(CM_ConvertUTF8toUTF32(&src, text + 5, &t, out + 4, 1), CM_CONV_SOURCE_EXHAUSTED);
    EXPECT_EQ(src, text + 3);  // stops at the cut sequence
    ASSERT_EQ(t, out + 2);
    EXPECT_EQ(out[0], 0x61u);
    EXPECT_EQ(out[1], 0xE9u);

    src = text;
    t = out;
    // There is room for one code point only. The source pointer stays at the first character not
    // converted, so a caller can go on from there with a new buffer.
    EXPECT_EQ(CM_ConvertUTF8toUTF32(&src, text + 3, &t, out + 1, 1), CM_CONV_TARGET_EXHAUSTED);
    EXPECT_EQ(src, text + 1);

    const u_i1 bad[] = {'x', 0xED, 0xA0, 0x80};  // an encoded surrogate is ill-formed
    src = bad;
    t = out;
    EXPECT_EQ(CM_ConvertUTF8toUTF32(&src, bad + 4, &t, out + 4, 0), CM_CONV_ILLEGAL);
    // The pointer is left on the first byte of the ill-formed sequence, with the 'x' before it
    // already consumed.
    EXPECT_EQ(src, bad + 1);

    u_i2 cp16;
    const u_i1 emoji[] = {0xF0, 0x9F, 0x98, 0x80};
    // The output variable is not set before this call, so the zero checked below must have been
    // stored by the function despite the failure.
    EXPECT_EQ(CM_UTF8toUTF32(emoji, 4, &cp16), 1);  // beyond the 16-bit tables
    EXPECT_EQ(cp16, 0);
    EXPECT_EQ(CM_UTF8toUTF32(text + 1, 2, &cp16), 0);
    EXPECT_EQ(cp16, 0xE9);
}

TEST(Utf8Convert, Utf16) {
    u_i2 out[2];
    i4 count = 0;
    // 0x1F600 - 0x10000 = 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
    // give 0xDE00.
    EXPECT_EQ(CM_UTF32toUTF16(0x1F600, out, out + 2, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    EXPECT_EQ(CM_UTF32toUTF16(0x4E00, out, out + 2, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0], 0x4E00);
    // The result 1 means that the value has no UTF-16 form, being a surrogate or above U+10FFFF.
    // The result 2 means that it has one but the buffer is too short, as with a pair and a single
    // free unit.
    EXPECT_EQ(CM_UTF32toUTF16(0xD800, out, out + 2, &count), 1);
    EXPECT_EQ(CM_UTF32toUTF16(0x110000, out, out + 2, &count), 1);
    EXPECT_EQ(CM_UTF32toUTF16(0x1F600, out, out + 1, &count), 2);
}

TEST(Utf8ConvertDeath, CodePointBeyondUnicodeEndsTheProcess) {
    u_i1 buf[4];
    EXPECT_EQ(CM_UTF32toUTF8(0x10FFFF, buf), 4);
    // The call runs in a child process, since it ends the process instead of returning. The exit
    // code and the text on stderr are then checked in the parent.
    EXPECT_EXIT(CM_UTF32toUTF8(0x110000, buf), testing::ExitedWithCode(1),
                "CM_ConvertUTF32toUTF8 : fatal error: result 3 for input 00110000");
}

// ---- the generated attribute and case tables ----------------------------

std::vector<u_i1> utf8(u_i4 cp) {
    u_i1 b[4];
    // The pointer arguments are only addresses; the bytes are copied by the constructor, after the
    // encoder has filled b and returned the length.
    return std::vector<u_i1>(b, b + CM_UTF32toUTF8(cp, b));
}

// Gives the other-case code point, or 0 if there is none. Index 0 of the case table is thus
// reserved for "no partner". The entry carries its own code point and the partner's UTF-8 bytes,
// so the partner has to be decoded. The expectations inside check the entry on each call. The
// argument must be below CM_UTF8ATTR_COUNT, as it indexes the table directly.
u_i4 partner(u_i4 cp) {
    const CM_UTF8ATTR& e = CM_UTF8AttrTab[cp];
    if (!e.caseidx) return 0;
    const CM_UTF8CASE& c = CM_UTF8CaseTab[e.caseidx];
    EXPECT_EQ(c.code, cp);
    const u_i1* src = c.bytes;
    u_i4 out = 0;
    u_i4* t = &out;
    EXPECT_EQ(CM_ConvertUTF8toUTF32(&src, c.bytes + c.bytecnt, &t, &out + 1, 1), CM_CONV_OK);
    return out;
}

TEST(Utf8Tables, ExamplesOfAttributesAndPartners) {
    struct Case {
        u_i4 cp;
        u_i2 attr;
        u_i4 partner;
    } cases[] = {
        {0x0041, 0x0E21, 0x61},   {0x0061, 0x0E22, 0x41},   {0x00C0, 0x0621, 0xE0}, {0x0660, 0x0420, 0},
        {0x3000, 0x0010, 0},      {0x4E00, 0x0624, 0},      {0xFF21, 0x0E21, 0xFF41}, {0x00E9, 0x0622, 0xC9},
        {0x0030, 0x0C28, 0},      {0x0009, 0x0050, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CM_UTF8AttrTab[c.cp].attr, c.attr) << std::hex << c.cp;
        EXPECT_EQ(partner(c.cp), c.partner) << std::hex << c.cp;
    }
    const u_i1 e_acute[] = {0xC3, 0xA9};
    EXPECT_EQ(cmu_getutf8property(e_acute, 2), 0x0622);
    const u_i1 emoji[] = {0xF0, 0x9F, 0x98, 0x80};
    // Code points above the 16-bit table, a lone continuation byte and a cut sequence all yield 0,
    // so a caller cannot tell them from a character without attributes.
    EXPECT_EQ(cmu_getutf8property(emoji, 4), 0);
    const u_i1 lone[] = {0xA9};
    EXPECT_EQ(cmu_getutf8property(lone, 1), 0);
    const u_i1 cut[] = {0xE4, 0x00, 0xFF};  // a NUL ends the sequence
    EXPECT_EQ(cmu_getutf8property(cut, 3), 0);
}

TEST(Utf8Tables, RulesHoldOverTheWholeTable) {
    for (u_i4 cp = 0; cp < CM_UTF8ATTR_COUNT; ++cp) {
        const CM_UTF8ATTR& e = CM_UTF8AttrTab[cp];
        ASSERT_EQ(e.attr & (CM_A_DBL1 | CM_A_DBL2), 0) << std::hex << cp;
        // Only the ASCII digits count here. The Arabic-Indic zero U+0660 from the examples does
        // not, nor does a full-width digit, though the latter is marked as hexadecimal below.
        ASSERT_EQ((e.attr & CM_A_DIGIT) != 0, cp >= '0' && cp <= '9') << std::hex << cp;
        if (e.caseidx) {
            // The index is checked against the table's size before it is used, and a fatal
            // assertion stops the loop at the first bad entry.
            ASSERT_LT(e.caseidx, CM_casetab_UTF8_count);
            ASSERT_NE(e.attr & (CM_A_UPPER | CM_A_LOWER), 0) << std::hex << cp;
            const CM_UTF8CASE& c = CM_UTF8CaseTab[e.caseidx];
            ASSERT_EQ(c.code, cp);
            ASSERT_TRUE(c.bytecnt >= 1 && c.bytecnt <= 3);
            ASSERT_TRUE(isLegalUTF8(c.bytes, c.bytecnt)) << std::hex << cp;
            for (int i = c.bytecnt; i < 8; ++i) ASSERT_EQ(c.bytes[i], 0);
        }
        // A letter with case has a partner; ASCII letters included.
        if (e.attr & (CM_A_UPPER | CM_A_LOWER)) {
            // Together with the check above, this makes the case bits and the case index go hand
            // in hand: one is present exactly when the other is.
            ASSERT_NE(e.caseidx, 0) << std::hex << cp;
        }
        if (e.attr & CM_A_NCALPHA) {
            ASSERT_EQ(e.attr & (CM_A_UPPER | CM_A_LOWER), 0) << std::hex << cp;
        }
    }
    // Unassigned, private use, the byte-order mark and the replacement character.
    for (u_i4 cp : {0x0378u, 0xE000u, 0xF8FFu, 0xFEFFu, 0xFFFDu, 0xD800u}) EXPECT_EQ(CM_UTF8AttrTab[cp].attr, 0) << cp;
    EXPECT_EQ(CM_UTF8AttrTab[0xFF10].attr & CM_A_HEX, CM_A_HEX);  // full-width digit
    EXPECT_EQ(CM_UTF8AttrTab[0x200D].attr & CM_A_CONTROL, CM_A_CONTROL);  // joiner
    EXPECT_EQ(CM_UTF8AttrTab[0xFE0F].attr & CM_A_CONTROL, CM_A_CONTROL);  // variation selector
    EXPECT_EQ(CM_UTF8AttrTab[0x0964].attr & CM_A_CONTROL, CM_A_CONTROL);  // danda ends a sentence
    EXPECT_EQ(CM_UTF8AttrTab[0x2028].attr, CM_A_SPACE);
    EXPECT_NE(CM_UTF8AttrTab[0x0301].attr & CM_A_NMCHAR, 0);  // combining mark continues a name
    EXPECT_NE(CM_UTF8AttrTab[0x2264].attr & CM_A_PUNCT, 0);   // mathematical symbol
}

TEST(Utf8Tables, TitleCaseDigraphsAreCaselessLetters) {
    // A case entry has room for one partner, but these characters have both an upper-case and a
    // lower-case form. They are therefore letters without case, and case mapping leaves them
    // alone.
    for (u_i4 cp : {0x01C5u, 0x01C8u, 0x01CBu, 0x01F2u}) {
        const CM_UTF8ATTR& e = CM_UTF8AttrTab[cp];
        EXPECT_NE(e.attr & CM_A_NCALPHA, 0) << std::hex << cp;
        EXPECT_EQ(e.attr & (CM_A_UPPER | CM_A_LOWER), 0) << std::hex << cp;
        EXPECT_EQ(e.caseidx, 0) << std::hex << cp;
    }
    // Their upper- and lower-case neighbours keep their partners.
    EXPECT_EQ(partner(0x01C4), 0x01C6u);
    EXPECT_EQ(partner(0x01C6), 0x01C4u);
    // Greek title case has a lower-case partner.
    EXPECT_EQ(partner(0x1F88), 0x1F80u);
}

TEST(Utf8Tables, NumeralsAndCircledLettersAreUpperCase) {
    // Unicode does not class Roman numerals and circled letters as letters, yet they come in
    // upper- and lower-case pairs, and the table treats them as cased.
    EXPECT_EQ(CM_UTF8AttrTab[0x2160].attr & CM_A_UPPER, CM_A_UPPER);
    EXPECT_EQ(partner(0x2160), 0x2170u);
    EXPECT_EQ(CM_UTF8AttrTab[0x24B6].attr & CM_A_UPPER, CM_A_UPPER);
    EXPECT_EQ(partner(0x24B6), 0x24D0u);
}

TEST(Utf8Tables, PartnersOfAnotherByteLength) {
    // Dotless i goes from two bytes to one, the Kelvin sign from three to one, and U+023A from two
    // to three. Code that maps case therefore cannot assume that the length stays the same.
    EXPECT_EQ(partner(0x0131), u_i4{'I'});
    EXPECT_EQ(partner(0x212A), u_i4{'k'});
    EXPECT_EQ(partner(0x023A), 0x2C65u);
    int differ = 0;
    for (u_i4 cp = 0; cp < CM_UTF8ATTR_COUNT; ++cp)
        if (CM_UTF8AttrTab[cp].caseidx && CM_UTF8CaseTab[CM_UTF8AttrTab[cp].caseidx].bytecnt != utf8(cp).size())
            ++differ;
    EXPECT_GE(differ, 15);
}

// ---- case mapping ----------------------------------------------------------

TEST(Utf8Case, MapsIntoSeparateBuffer) {
    u_i1 out[8] = {};
    const u_i1 dotless_i[] = {0xC4, 0xB1};
    // A last argument of 0 sets no limit on the length, so with a separate buffer the two-byte
    // source can become the single byte 'I'.
    EXPECT_EQ(cmu_getutf8_toupper(dotless_i, 2, out, 0), 0);
    EXPECT_EQ(out[0], 'I');
    const u_i1 a[] = {'a'};
    EXPECT_EQ(cmu_getutf8_toupper(a, 1, out, 0), 0);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(cmu_getutf8_tolower(a, 1, out, 0), 0);  // already lower: copied
    EXPECT_EQ(out[0], 'a');
    const u_i1 e_grave_upper[] = {0xC3, 0x88};
    EXPECT_EQ(cmu_getutf8_tolower(e_grave_upper, 2, out, 0), 0);
    EXPECT_EQ(out[0], 0xC3);
    EXPECT_EQ(out[1], 0xA8);
}

TEST(Utf8Case, LongerPartnerThanMaxWritesNothing) {
    const auto src = utf8(0x023A);  // upper case; its partner U+2C65 has three bytes
    u_i1 out[4] = {'-', '-', '-', '-'};
    // The partner needs three bytes and only two are allowed, so the result is 1 and the buffer
    // stays as it was. With a limit of 3 the same call succeeds.
    EXPECT_EQ(cmu_getutf8_tolower(src.data(), 2, out, 2), 1);
    EXPECT_EQ(out[0], '-');
    EXPECT_EQ(cmu_getutf8_tolower(src.data(), 2, out, 3), 0);
    EXPECT_EQ(utf8(0x2C65), std::vector<u_i1>(out, out + 3));
}

TEST(Utf8Case, InPlaceNeverChangesTheLength) {
    u_i1 s[] = {0xC4, 0xB1, 0};
    // Source and target are the same, so even a shorter partner is refused: replacing two bytes by
    // one would leave a stray byte behind it. The result is 1 and the character stays as it is.
    EXPECT_EQ(cmu_getutf8_toupper(s, 2, s, 0), 1);
    EXPECT_EQ(s[0], 0xC4);
    EXPECT_EQ(s[1], 0xB1);
    u_i1 e[] = {0xC3, 0xA9};
    EXPECT_EQ(cmu_getutf8_toupper(e, 2, e, 0), 0);
    EXPECT_EQ(e[0], 0xC3);
    EXPECT_EQ(e[1], 0x89);
}

TEST(Utf8Case, UndecodableBytesAreCopied) {
    // 0x28 is not a continuation byte, so the pair has no case to map. Both bytes pass through and
    // the call still counts as a success.
    const u_i1 bad[] = {0xC3, 0x28};
    u_i1 out[2] = {};
    EXPECT_EQ(cmu_getutf8_toupper(bad, 2, out, 0), 0);
    EXPECT_EQ(out[0], 0xC3);
    EXPECT_EQ(out[1], 0x28);
}

// ---- width and boundaries --------------------------------------------------

TEST(Utf8Width, Examples) {
    struct Case {
        u_i4 cp;
        i4 width;
    } cases[] = {{0x4E00, 2}, {0x0301, 0}, {0x0041, 1}, {0x0007, 1}, {0x0085, 1}, {0x3000, 2}, {0x303F, 1},
                 {0xAC00, 2}, {0x1F600, 1}, {0x20000, 2}, {0xE0100, 0}, {0x1160, 0}, {0x00AD, 1}, {0xFF01, 2}};
    for (const Case& c : cases) {
        const auto s = utf8(c.cp);
        EXPECT_EQ(CM_UTF8_twidth(s.data(), s.data() + s.size()), c.width) << std::hex << c.cp;
    }
    const u_i1 cut[] = {0xC3};
    // -1 covers both a sequence cut short and an ill-formed one, so callers must test for it
    // before adding widths up.
    EXPECT_EQ(CM_UTF8_twidth(cut, cut + 1), -1);
    const u_i1 bad[] = {0xC3, 0x28};
    EXPECT_EQ(CM_UTF8_twidth(bad, bad + 2), -1);
}

TEST(Utf8Boundary, CmupctStepsBackOverOneCharacter) {
    const char s[] = "a\xE4\xB8\x80";
    // s + 4 is the end of the text, and the step back covers all three bytes of the last
    // character.
    EXPECT_EQ(cmupct(s + 4, s), 3);
    EXPECT_EQ(cmupct(s + 1, s), 1);
    // A position before the start gives 0, meaning that there is nothing to step over. A null
    // position gives 1.
    EXPECT_EQ(cmupct(s, s + 1), 0);
    EXPECT_EQ(cmupct(nullptr, s), 1);
    // Never steps before the start.
    EXPECT_EQ(cmupct(s + 4, s + 2), 2);
}

}  // namespace
