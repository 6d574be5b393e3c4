// LIKE through the pattern engine: subject and pattern types as one table,
// stored pattern values (checked, misaligned, forced to fail, of the wrong
// form), patcomp and its result run again, the complexity limit, and the
// legacy cross-check with its trace lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/adf/adu/adu_pat_asm.h"
#include "common/adf/adu/adu_pat_test.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"
#include "common/hdr/adupat.h"

namespace {

using pattest::Alternative;

// A counted or fixed value of `type` and collation (count in units for
// nvarchar), kept at an even or an odd address.
struct Value {
    std::vector<u_i1> store;
    DB_VALUE_DESC desc{};
    Value(i2 type, const std::string& bytes, i2 collation = -1, bool odd = false) {
        const bool counted = type == DB_VCH_TYPE || type == DB_TXT_TYPE || type == DB_NVCHR_TYPE || type == DB_VBYTE_TYPE;
        const u_i2 count = static_cast<u_i2>(type == DB_NVCHR_TYPE ? bytes.size() / 2 : bytes.size());
        const size_t off = odd ? 1 : 0;
        store.resize(off + (counted ? 2 : 0) + bytes.size() + 1);
        if (counted) std::memcpy(store.data() + off, &count, 2);
        std::memcpy(store.data() + off + (counted ? 2 : 0), bytes.data(), bytes.size());
        desc = {store.data() + off, static_cast<i4>((counted ? 2 : 0) + bytes.size()), type, 0, collation};
    }
};

// A stored pattern value loaded from debug text.
Value stored(const std::vector<Alternative>& alts, u_i4 flags, bool odd = false) {
    pattest::Loaded l = pattest::load(pattest::assemble(alts), flags);
    EXPECT_FALSE(l.overflow);
    const std::string bytes(reinterpret_cast<const char*>(l.list.data()), 2u * l.list[0]);
    Value v(DB_PAT_TYPE, bytes, -1, odd);
    return v;
}

std::string units(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }

class PatLike : public testing::Test {
  protected:
    void SetUp() override {
        ADU_pat_legacy = 0;
        ADU_pat_cmplx_lim = ADU_PAT_CMPLX_LIM_DEFAULT;
        ADU_pat_cmplx_max = 0;
    }
    void TearDown() override { SetUp(); }
    struct Answer {
        DB_STATUS status;
        i4 err;
        i4 result;
    };
    static Answer like(adutest::CharsetSession& s, Value& subject, Value& pattern, u_i2 flags = 0) {
        s.scb.scb_error.err_id = 0;
        i4 r = 99;
        const DB_STATUS st = adu_like_all(&s.scb, &subject.desc, &pattern.desc, nullptr, flags, &r);
        return {st, s.scb.scb_error.err_id, r};
    }
};

struct Case {
    const char* what;
    bool utf8;
    i2 stype;
    std::string subject;
    i2 scoll;
    i2 ptype;
    std::string pattern;
    i2 pcoll;
    u_i2 flags;
    bool match;
};

TEST_F(PatLike, SubjectAndPatternTypes) {
    const std::vector<Case> cases = {
        {"varchar", false, DB_VCH_TYPE, "abc", -1, DB_VCH_TYPE, "a%", -1, 0, true},
        {"varchar, no match", false, DB_VCH_TYPE, "abc", -1, DB_VCH_TYPE, "b%", -1, 0, false},
        {"char subject, varchar pattern", false, DB_CHA_TYPE, "abc", -1, DB_VCH_TYPE, "a_c", -1, 0, true},
        {"text", false, DB_TXT_TYPE, "abc", -1, DB_VCH_TYPE, "%c", -1, 0, true},
        {"c ignores blanks in the subject", false, DB_CHR_TYPE, "a b c", -1, DB_VCH_TYPE, "abc", -1, 0, true},
        {"c pattern ignores blanks", false, DB_VCH_TYPE, "abc", -1, DB_CHR_TYPE, "a b c", -1, 0, true},
        {"collation 2 matches without case", false, DB_VCH_TYPE, "ABC", 2, DB_VCH_TYPE, "abc", -1, 0, true},
        {"collation 2 with case", false, DB_VCH_TYPE, "ABC", 2, DB_VCH_TYPE, "abc", -1, AD_PAT_WITH_CASE, false},
        {"byte varying", false, DB_VBYTE_TYPE, "x\x01y", -1, DB_VCH_TYPE, "x_y", -1, 0, true},
        {"UTF-8, ucs_basic: characters", true, DB_VCH_TYPE, "\xE2\x82\xAC" "x", 7, DB_VCH_TYPE, "_x", -1, 0, true},
        {"UTF-8, ucs_basic: one character is one _", true, DB_VCH_TYPE, "\xE2\x82\xAC", 7, DB_VCH_TYPE, "___", -1,
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        adutest::CharsetSession s(c.utf8 ? adutest::Charset::utf8 : adutest::Charset::single);
        Value subject(c.stype, c.subject, c.scoll), pattern(c.ptype, c.pattern, c.pcoll);
        const Answer a = like(s, subject, pattern, c.flags);
        ASSERT_EQ(a.status, E_DB_OK) << std::hex << a.err << " "
                                     << std::string(s.scb.scb_error.err_buffer,
                                                    static_cast<size_t>(s.scb.scb_error.err_text_length));
        EXPECT_EQ(a.result == 0, c.match);
    }
}

// Types outside the tables are 0x29999.
TEST_F(PatLike, TypesOutsideTheTables) {
    adutest::CharsetSession s(adutest::Charset::single);
    Value good(DB_VCH_TYPE, "abc"), number(30, "\x01\0\0\0");
    EXPECT_EQ(like(s, number, good).err, E_AD9999_INTERNAL_ERROR);
    EXPECT_EQ(like(s, good, number).err, E_AD9999_INTERNAL_ERROR);
}

// Stored lists: run by the executor their flags name, checked first,
// copied when misaligned, refused over a subject of another form.
TEST_F(PatLike, StoredPatternValues) {
    adutest::CharsetSession s(adutest::Charset::single);
    const std::vector<Alternative> ab = {{"PAT_LIT 1 'a'", "PAT_ANY_1", "PAT_FINAL"}};
    Value v_ab(DB_VCH_TYPE, "ab"), v_ba(DB_VCH_TYPE, "ba");
    for (const bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "odd address" : "even address");
        Value p = stored(ab, 0, odd);
        EXPECT_EQ(like(s, v_ab, p).result, 0);
        EXPECT_NE(like(s, v_ba, p).result, 0);
    }
    // Forced to fail: result 1, nothing run.
    Value forced = stored(ab, AD_PAT_FORCE_FAIL);
    const Answer f = like(s, v_ab, forced);
    EXPECT_EQ(f.status, E_DB_OK);
    EXPECT_EQ(f.result, 1);
    // A unit list over a national subject of ucs_basic.
    Value nv(DB_NVCHR_TYPE, units(u"\u20ACb"), 7);
    Value ulist = stored({{"PAT_LIT 2 '20AC'", "PAT_ANY_1", "PAT_FINAL"}}, AD_PAT_UCS_BASIC);
    EXPECT_EQ(like(s, nv, ulist).result, 0);
    // The wrong form: a byte list over a national subject, a unit list
    // over bytes.
    Value blist = stored(ab, 0);
    EXPECT_EQ(like(s, nv, blist).err, E_AD9999_INTERNAL_ERROR);
    EXPECT_EQ(like(s, v_ab, ulist).err, E_AD9999_INTERNAL_ERROR);
    adutest::CharsetSession u8(adutest::Charset::utf8);
    Value utf8_list = stored(ab, AD_PAT_UTF8_UCS_BASIC);
    EXPECT_EQ(like(u8, nv, utf8_list).err, E_AD9999_INTERNAL_ERROR);
}

// Every truncation and single-byte change of a stored list is refused
// (0x29999) or answers; the sanitizer build watches the reads.
TEST_F(PatLike, DamagedStoredValues) {
    adutest::CharsetSession s(adutest::Charset::single);
    Value good = stored({{"PAT_LIT 2 'ab'", "PAT_SET_1 4 '-adz'", "PAT_ANY_0_W", "PAT_FINAL"},
                         {"PAT_FOR_N_M 1 1 @n", "x:", "PAT_LIT 1 'q'", "n:", "PAT_NEXT @x", "PAT_FINAL"}},
                        0);
    const std::string bytes(reinterpret_cast<const char*>(good.desc.db_data), static_cast<size_t>(good.desc.db_length));
    Value subject(DB_VCH_TYPE, "abzzzq");
    int refused = 0, answered = 0;
    auto one = [&](const std::string& b) {
        Value p(DB_PAT_TYPE, b, -1, b.size() % 3 == 0);
        const Answer a = like(s, subject, p);
        if (a.status == E_DB_OK) {
            ++answered;
        } else {
            // Refused by the checker, or stopped by the executor's own
            // guard against a list that loops without reading.
            EXPECT_TRUE(a.err == E_AD9999_INTERNAL_ERROR || a.err == E_AD9998_INTERNAL_ERROR) << std::hex << a.err;
            ++refused;
        }
    };
    for (size_t n = 0; n < bytes.size(); ++n) one(bytes.substr(0, n));
    for (size_t i = 0; i < bytes.size(); ++i)
        for (const char x : {'\0', '\xFF', '\x7F', static_cast<char>(bytes[i] + 1)}) {
            std::string b = bytes;
            b[i] = x;
            one(b);
        }
    EXPECT_GT(refused, 0);
    EXPECT_GT(answered, 0);
}

// patcomp builds a list that like runs unchanged, in the session that
// compiled it and whatever the subject's collation; a misaligned result
// gets the same bytes.
TEST_F(PatLike, PatcompThenLike) {
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "single-byte");
        adutest::CharsetSession s(utf8 ? adutest::Charset::utf8 : adutest::Charset::single);
        Value pattern(DB_VCH_TYPE, "a%c");
        std::vector<std::string> images;
        for (const bool odd : {false, true}) {
            std::vector<u_i1> store(401);
            DB_VALUE_DESC res{store.data() + (odd ? 1 : 0), 400, DB_PAT_TYPE, 0, -1};
            ASSERT_EQ(adu_like_comp(&s.scb, &pattern.desc, &res, nullptr, 0), E_DB_OK);
            const auto* list = reinterpret_cast<const u_i1*>(res.db_data);
            u_i2 words;
            std::memcpy(&words, list, 2);
            images.emplace_back(reinterpret_cast<const char*>(list), 2u * words);
        }
        EXPECT_EQ(images[0], images[1]);
        Value list(DB_PAT_TYPE, images[0]);
        u_i2 lo, hi;
        std::memcpy(&lo, images[0].data() + 2 * ADU_PAT_W_FLAGS_LO, 2);
        std::memcpy(&hi, images[0].data() + 2 * ADU_PAT_W_FLAGS_HI, 2);
        const u_i4 flags = lo | (static_cast<u_i4>(hi) << 16);
        EXPECT_EQ((flags & AD_PAT_UTF8_UCS_BASIC) != 0, utf8);
        for (const i2 collation : {-1, 7}) {
            SCOPED_TRACE("subject collation " + std::to_string(collation));
            Value yes(DB_VCH_TYPE, "abbc", collation), no(DB_VCH_TYPE, "abbd", collation);
            const Answer match = like(s, yes, list), miss = like(s, no, list);
            EXPECT_EQ(match.status, E_DB_OK) << std::hex << match.err;
            EXPECT_EQ(match.result, 0);
            EXPECT_EQ(miss.status, E_DB_OK) << std::hex << miss.err;
            EXPECT_NE(miss.result, 0);
        }
    }
    // A result too small to finish: the list is marked to fail.
    adutest::CharsetSession s(adutest::Charset::single);
    Value pattern(DB_VCH_TYPE, "abcdefghijklmnopqrstuvwxyz%abcdefghijklmnopqrstuvwxyz");
    std::vector<u_i2> small(12);
    DB_VALUE_DESC res{small.data(), 24, DB_PAT_TYPE, 0, -1};
    EXPECT_NE(adu_like_comp(&s.scb, &pattern.desc, &res, nullptr, 0), E_DB_OK);
    EXPECT_NE(adu_pat_flags(small.data()) & AD_PAT_FORCE_FAIL, 0u);
}

TEST_F(PatLike, TooComplexIsAnErrorEvenWhenMatched) {
    adutest::CharsetSession s(adutest::Charset::single);
    // Every % forks a context at each character: far more than the eight
    // in the match block.
    Alternative alt;
    for (int i = 0; i < 12; ++i) alt.push_back("PAT_ANY_0_W"), alt.push_back("PAT_LIT 1 'a'");
    alt.push_back("PAT_LIT 1 'b'");
    alt.push_back("PAT_FINAL");
    Value subject(DB_VCH_TYPE, std::string(40, 'a') + "b");
    Value pattern = stored({alt}, 0);
    ADU_pat_cmplx_lim = 0;
    const Answer a = like(s, subject, pattern);
    EXPECT_NE(a.status, E_DB_OK);
    EXPECT_EQ(a.err, E_AD1026_PAT_TOO_COMPLEX);
    ADU_pat_cmplx_lim = 100000;
    const Answer b = like(s, subject, pattern);
    EXPECT_EQ(b.status, E_DB_OK);
    EXPECT_EQ(b.result, 0);
}

// The older matcher knows nothing of a case-insensitive collation, so the
// two disagree on 'ABC' LIKE 'abc' of collation 2.
TEST_F(PatLike, LegacyCrossCheck) {
    adutest::CharsetSession s(adutest::Charset::single);
    Value subject(DB_VCH_TYPE, "ABC", 2), pattern(DB_VCH_TYPE, "abc");
    i4 old_answer = 99;
    ASSERT_EQ(adu_like(&s.scb, &subject.desc, &pattern.desc, nullptr, &old_answer), E_DB_OK);
    if (old_answer == 0) GTEST_SKIP() << "the older matcher agrees here; no disagreement to show";
    const struct { i4 setting; bool engine_answer; bool line; } cases[] = {
        {1, true, true}, {2, false, true}, {3, false, false}, {0, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ADU_pat_legacy = c.setting;
        pattest::TraceCapture trace;
        const Answer a = like(s, subject, pattern);
        const std::string text = trace.text();
        ASSERT_EQ(a.status, E_DB_OK);
        EXPECT_EQ(a.result == 0, c.engine_answer);
        if (!c.engine_answer) {
            EXPECT_EQ(a.result, old_answer);
        }
        EXPECT_EQ(text.find("ILIKE bad? 21 21 ores=") != std::string::npos, c.line) << text;
        if (c.line) {
            EXPECT_NE(text.find("'ABC' 'abc'"), std::string::npos) << text;
        }
    }
}

// Subjects matched as collation elements are sized from the elements the
// installed table gives them: a letter with three elements, a fraction or
// a ligature with three, a word sign with eighteen, many times over.
TEST_F(PatLike, SubjectsOfManyElements) {
    adutest::CharsetSession s(adutest::Charset::single);
    s.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(s.scb.scb_unicode_collation, nullptr);
    const auto times = [](std::u16string_view unit, size_t n) {
        std::u16string t;
        for (size_t i = 0; i < n; ++i) t += unit;
        return t;
    };
    const struct {
        const char* what;
        std::u16string subject;
        const char* pattern;
        u_i2 flags;
        bool match;
    } cases[] = {
        {"17 x AE, no x at the end", times(u"\u00C6", 17), "%x", 0, false},
        {"17 x AE, then x", times(u"\u00C6", 17) + u"x", "%x", 0, true},
        {"a ligature", times(u"\uFB03", 40) + u"x", "%x", 0, true},
        {"a fraction", times(u"\u00BD", 40), "%x", 0, false},
        {"a word sign of eighteen elements", times(u"\uFDFA", 40) + u"x", "%x", 0, true},
        {"without case", times(u"\u00C6", 40) + u"X", "%x", AD_PAT_WO_CASE, true},
        {"blanks ignored", times(u"\uFDFA ", 40) + u"x", "%x", AD_PAT_BIGNORE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Value subject(DB_NVCHR_TYPE, units(c.subject)), pattern(DB_VCH_TYPE, c.pattern);
        const Answer a = like(s, subject, pattern, c.flags);
        ASSERT_EQ(a.status, E_DB_OK) << std::hex << a.err;
        EXPECT_EQ(a.result == 0, c.match);
    }
    // The same subjects as UTF-8 text of a UTF-8 session: the word sign is
    // three bytes and eighteen elements.
    adutest::CharsetSession u(adutest::Charset::utf8);
    u.scb.scb_unicode_collation = ucoltest::table();
    std::string signs;
    for (int i = 0; i < 40; ++i) signs += "\xEF\xB7\xBA";
    for (const bool with_x : {false, true}) {
        Value subject(DB_VCH_TYPE, signs + (with_x ? "x" : "")), pattern(DB_VCH_TYPE, "%x");
        const Answer a = like(u, subject, pattern);
        ASSERT_EQ(a.status, E_DB_OK) << std::hex << a.err;
        EXPECT_EQ(a.result == 0, with_x);
    }
}

// In a UTF-8 session a varchar or text subject of a collation other than
// ucs_basic is matched in national form, however many of the session's
// bytes it takes, up to the characters a national value holds: 8,001 and
// 16,000 two-byte characters (16,002 and 32,000 bytes), beside short ones.
TEST_F(PatLike, LongUtf8SubjectsMatchInNationalForm) {
    adutest::CharsetSession u(adutest::Charset::utf8);
    u.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(u.scb.scb_unicode_collation, nullptr);
    const auto e_acute = [](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i) t += "\xC3\xA9";
        return t;
    };
    const struct {
        size_t chars;
        const char* tail;
        const char* pattern;
        bool match;
    } cases[] = {
        {8001, "", "%\xC3\xA9", true},  {8001, "", "%x", false},      {8001, "x", "\xC3\xA9%x", true},
        {8001, "x", "_%_", true},          {16000, "", "%\xC3\xA9", true}, {15999, "x", "%\xC3\xA9x", true},
        {3, "", "\xC3\xA9\xC3\xA9\xC3\xA9", true}, {3, "", "\xC3\xA9\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        for (const i2 type : {DB_VCH_TYPE, DB_TXT_TYPE}) {
            SCOPED_TRACE(testing::Message() << c.chars << " characters and '" << c.tail << "' against '" << c.pattern
                                            << "', type " << type);
            Value subject(type, e_acute(c.chars) + c.tail), pattern(DB_VCH_TYPE, c.pattern);
            const Answer a = like(u, subject, pattern);
            ASSERT_EQ(a.status, E_DB_OK) << std::hex << a.err;
            EXPECT_EQ(a.result == 0, c.match);
        }
    }
}

// National patterns compile with the UCS-2 compiler.
TEST_F(PatLike, NationalPatternsCompile) {
    adutest::CharsetSession s(adutest::Charset::single);
    s.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(s.scb.scb_unicode_collation, nullptr);
    Value subject(DB_VCH_TYPE, "abc"), pattern(DB_NVCHR_TYPE, units(u"a%"), 7);
    const Answer a = like(s, subject, pattern);
    ASSERT_EQ(a.status, E_DB_OK) << std::hex << a.err << " "
                                 << std::string(s.scb.scb_error.err_buffer,
                                                static_cast<size_t>(s.scb.scb_error.err_text_length));
    EXPECT_EQ(a.result, 0);
}

}  // namespace
