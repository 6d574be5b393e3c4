// soundex and soundex_dm through their catalog rows: tables of names and
// codes (the Daitch-Mokotoff codes have no reference on this machine; the
// random-name comparison of soundex runs in the differential test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"
#include "tools/testsupport/fi_harness.h"

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

// Runs the two phonetic coders, soundex and soundex_dm, over tables of names with their expected
// codes. The table cases build a string value, reach the coder through the catalog by function
// name and compare the bytes of the result, so the choice of the function instance is exercised
// along with the coding. The remaining checks call adu_19strsoundex and adu_soundex_dm directly,
// because there the caller picks the result descriptor and can pass a size or type that must be
// refused. The session carries the character set and the error block from which a refusal is read.
TEST(AduSoundex, CodesOfNames) {
    struct Case {
        Charset cs;
        i2 type;
        std::string name;
        std::string code;
    };
    // A soundex code is four bytes, not four characters: e acute takes one byte in the single-byte
    // set and leaves room for 450, but two in UTF-8, where only 45 fits. Equal digits side by side
    // collapse, while a vowel or an h between them keeps both: Tamczek gives T, 5 for m, one 2 for
    // cz and another 2 for k. Literals are split after a hex escape because digits that follow
    // would be read as part of it.
    const std::vector<Case> cases = {
        {Charset::single, DB_VCH_TYPE, "Rabbit", "R130"},
        {Charset::single, DB_VCH_TYPE, "Rapid", "R130"},
        {Charset::single, DB_VCH_TYPE, "Tamczek", "T522"},
        {Charset::single, DB_VCH_TYPE, "Ashcomb", "A225"},
        {Charset::single, DB_VCH_TYPE, "Loo", "L000"},
        {Charset::single, DB_VCH_TYPE, "", "0000"},
        {Charset::single, DB_VCH_TYPE, "123", "0000"},
        {Charset::single, DB_VCH_TYPE, "  robert", "R163"},
        {Charset::single, DB_VCH_TYPE, "Pfister", "P236"},
        {Charset::single, DB_VCH_TYPE, "Bb-b", "B100"},   // a mark separates equal digits...
        {Charset::single, DB_VCH_TYPE, "Ab-b", "A110"},   // ...after the first letter too
        {Charset::single, DB_CHA_TYPE, "Lee     ", "L000"},
        {Charset::single, DB_CHR_TYPE, "washington", "W252"},
        {Charset::single, DB_TXT_TYPE, "Tymczak", "T522"},
        {Charset::single, DB_BYTE_TYPE, "Gutierrez", "G362"},
        {Charset::single, DB_VBYTE_TYPE, "Jackson", "J250"},
        {Charset::single, DB_VCH_TYPE, "\xC9lan", "\xC9" "450"},
        {Charset::utf8, DB_VCH_TYPE, "\xC3\xA9lan", "\xC3\x89" "45"},
        {Charset::utf8, DB_VCH_TYPE, "Ma\xC3\xA9l", "M400"},
        {Charset::dbl, DB_VCH_TYPE, "\xB0\xB1" "ab", "A100"},  // a double-byte character is no letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " [" + adutest::name(c.cs) + "]");
        CharsetSession s(c.cs);
        Value v = fiharness::str(c.type, c.name);
        const auto r = fiharness::call(s.scb, "soundex", {&v});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << s.text;
        EXPECT_EQ(fiharness::bytes_of(r.value), c.code);
    }
}

TEST(AduSoundex, ResultForms) {
    CharsetSession s(Charset::single);
    Value v = fiharness::str(DB_VCH_TYPE, "Rabbit");
    // Six bytes hold the two-byte count of a varchar and the four bytes of the code.
    Value counted(DB_VCH_TYPE, 6);
    ASSERT_EQ(adu_19strsoundex(&s.scb, &v.desc, &counted.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(counted), "R130");
    // A fixed result shorter than the code takes its leading bytes, and the call still succeeds.
    Value narrow(DB_CHA_TYPE, 2);
    ASSERT_EQ(adu_19strsoundex(&s.scb, &v.desc, &narrow.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(narrow), "R1");
    Value wrong = fiharness::integer(0);
    EXPECT_EQ(adu_19strsoundex(&s.scb, &v.desc, &wrong.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25001);
}

TEST(AduSoundexDm, CodesOfNames) {
    struct Case {
        std::string name;
        std::string codes;
    };
    // Codes have six digits, are filled up with zeros and joined by commas in a fixed order. A
    // sound with two readings doubles the list: the rs of Pedars is 94 or 4, which gives 739400
    // and 734000. The run of 70 B's collapses to one 7, and an M that was read would add a 6.
    const std::vector<Case> cases = {
        {"", "000000"},
        {"123", "000000"},
        {"Moskovetz", "645740"},
        {"Pedars", "739400,734000"},
        {"Pedarsen", "739460,734600"},
        {"Jucksan", "154600,454600,145460,445460"},
        {"Ourbach", "097500,097400"},
        {"O'Brane", "079600"},
        {"O'Br-ane", "079000"},       // a second mark ends the name
        {"Bra1ne", "790000"},         // so does a digit
        {"Hommar", "569000"},
        {"Homamar", "566900"},        // a vowel between equal codes
        {"  Schwarz", "479400,474000"},
        {"Augsburg", "054795"},
        {std::string(70, 'B') + "M", "700000"},   // only the first 64 letters are read
        // Five rules with an alternative: the first four vary the code, 16
        // codes fill the result exactly.
        {"CHCHCHCHCH", "555550,455550,545550,445550,554550,454550,544550,444550,555450,455450,545450,445450,"
                       "554450,454450,544450,444450"},
    };
    CharsetSession s(Charset::single);
    for (const Case& c : cases) {
        Value v = fiharness::str(DB_VCH_TYPE, c.name);
        const auto r = fiharness::call(s.scb, "soundex_dm", {&v});
        ASSERT_EQ(r.status, E_DB_OK) << c.name << " " << r.where << " " << s.text;
        EXPECT_EQ(fiharness::bytes_of(r.value), c.codes) << c.name;
    }
    Value v = fiharness::str(DB_VCH_TYPE, "Pedars");
    // 100 bytes are refused although both codes of Pedars would fit. The 113 accepted below hold
    // the longest list: 16 codes of 6 digits, 15 commas and the two-byte count.
    Value wrong(DB_VCH_TYPE, 100);
    EXPECT_EQ(adu_soundex_dm(&s.scb, &v.desc, &wrong.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25001);
    Value c = fiharness::str(DB_CHA_TYPE, "Pedars");
    Value res(DB_VCH_TYPE, 113);
    EXPECT_EQ(adu_soundex_dm(&s.scb, &c.desc, &res.desc), E_DB_ERROR);
    // The nullable varchar form is accepted.
    Value nv(-DB_VCH_TYPE, 9);
    // The count goes low byte first, then the six letters; the ninth byte is the null indicator,
    // which this copy does not touch.
    std::memcpy(nv.data(), "\x06\x00" "Pedars", 8);
    ASSERT_EQ(adu_soundex_dm(&s.scb, &nv.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(res), "739400,734000");
}

// The last two arguments add up to the index that is tested: 1 and 2 reach Y, 3 and 1 reach E. J
// and Y count as vowels here, and index 5, just past the given length, answers false.
TEST(AduSoundexDm, VowelTest) {
    const char letters[] = "ABJYE";
    EXPECT_TRUE(soundex_dm_vowelage(letters, 5, 0, 0));
    EXPECT_FALSE(soundex_dm_vowelage(letters, 5, 0, 1));
    EXPECT_TRUE(soundex_dm_vowelage(letters, 5, 1, 1));
    EXPECT_TRUE(soundex_dm_vowelage(letters, 5, 1, 2));
    EXPECT_TRUE(soundex_dm_vowelage(letters, 5, 3, 1));
    EXPECT_FALSE(soundex_dm_vowelage(letters, 5, 4, 1));
}
