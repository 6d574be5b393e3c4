// The older matchers: byte LIKE (with and without c-mode and escape),
// collated LIKE over a local collation table, Unicode LIKE and QUEL over
// the collation file, UTF-8 LIKE, and the budget that ends patterns whose
// retries would run away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_lcoll.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"
#include "common/hdr/adunvchr.h"
#include "tools/testsupport/fi_harness.h"

namespace {

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::str;
using fiharness::Value;

constexpr i4 kNoMatch = 0x7FFFFFF;  // "any result but 0" in the tables

// The answer of one match as the tables write it: "0" a match, "no" any
// other result, or the status in hex.
std::string answer(DB_STATUS st, const i4& r, const ADF_SESSION_BLOCK& scb) {
    if (st != E_DB_OK) {
        char b[16];
        std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(scb.scb_error.err_id));
        return b;
    }
    return r == 0 ? "0" : "no";
}

struct LikeCase {
    i2 ts;
    std::string subject;
    i2 tp;
    std::string pattern;
    const char* escape;
    std::string want;
};

const LikeCase kByteCases[] = {
    {DB_VCH_TYPE, "abc", DB_VCH_TYPE, "a%", nullptr, "0"},
    {DB_VCH_TYPE, "abc", DB_VCH_TYPE, "a_", nullptr, "no"},
    {DB_VCH_TYPE, "abc", DB_VCH_TYPE, "%%c", nullptr, "0"},
    {DB_VCH_TYPE, "abc", DB_VCH_TYPE, "_%_", nullptr, "0"},
    {DB_VCH_TYPE, "ab", DB_VCH_TYPE, "_%__", nullptr, "no"},
    {DB_VCH_TYPE, "abc ", DB_VCH_TYPE, "abc", nullptr, "no"},
    {DB_CHR_TYPE, "abc ", DB_VCH_TYPE, "abc", nullptr, "0"},       // c-mode: blanks skipped
    {DB_VCH_TYPE, "a b c", DB_CHR_TYPE, "abc", nullptr, "0"},
    {DB_TXT_TYPE, "a-b", DB_TXT_TYPE, "a-b", nullptr, "0"},         // '-' outside a set
    {DB_TXT_TYPE, "a[b]", DB_TXT_TYPE, "a[b]", nullptr, "0"},       // brackets need the escape
    {DB_TXT_TYPE, "ab", DB_TXT_TYPE, "a\\[xyb\\]", "\\", "0"},
    {DB_TXT_TYPE, "ab", DB_TXT_TYPE, "a\\[c-a\\]", "\\", "21015"},  // descending range
    {DB_TXT_TYPE, "ab", DB_TXT_TYPE, "a\\[\\]b", "\\", "0"},        // the empty set consumes nothing
    {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[a-c\\]", "\\", "0"},
    {DB_TXT_TYPE, "d", DB_TXT_TYPE, "\\[a-cx\\]", "\\", "no"},
    {DB_TXT_TYPE, "x", DB_TXT_TYPE, "\\[a-cx\\]", "\\", "0"},
    {DB_TXT_TYPE, "-", DB_TXT_TYPE, "\\[a\\-\\]", "\\", "0"},       // an escaped '-' is a member
    {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[a-\\]", "\\", "21015"},
    {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[a-c-e\\]", "\\", "21015"},
    {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[a_\\]", "\\", "21016"},
    {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[a%\\]", "\\", "21016"},
    {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[\\[\\]", "\\", "21016"},
    {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[abc", "\\", "21015"},       // a set to the pattern's end
    {DB_TXT_TYPE, "b", DB_TXT_TYPE, "b\\]", "\\", "21015"},         // ']' without a set
    {DB_TXT_TYPE, "a%", DB_TXT_TYPE, "a\\%", "\\", "0"},
    {DB_TXT_TYPE, "ab", DB_TXT_TYPE, "a\\%", "\\", "no"},
    {DB_TXT_TYPE, "a\\", DB_TXT_TYPE, "a\\\\", "\\", "0"},
    {DB_TXT_TYPE, "a", DB_TXT_TYPE, "a\\", "\\", "21017"},
    {DB_TXT_TYPE, "ax", DB_TXT_TYPE, "a\\x", "\\", "21018"},
    {DB_TXT_TYPE, "a_c", DB_TXT_TYPE, "a!_c", "!", "0"},
    {DB_TXT_TYPE, "abc", DB_TXT_TYPE, "a!_c", "!", "no"},
    {DB_CHA_TYPE, "ab   ", DB_VCH_TYPE, "ab%", nullptr, "0"},
};

TEST(AduLike, ByteTable) {
    for (const LikeCase& c : kByteCases) {
        CharsetSession s(Charset::single);
        Value v = str(c.ts, c.subject), p = str(c.tp, c.pattern);
        i4 r = kNoMatch;
        const DB_STATUS st = adu_like(&s.scb, &v.desc, &p.desc, c.escape, &r);
        EXPECT_EQ(answer(st, r, s.scb), c.want) << "'" << c.subject << "' LIKE '" << c.pattern << "'"
                                                << (c.escape ? " ESCAPE" : "");
    }
}

TEST(AduLike, AFailedLiteralGivesTheCharacterDifference) {
    CharsetSession s(Charset::single);
    Value v = str(DB_TXT_TYPE, "abc"), p = str(DB_TXT_TYPE, "abe");
    i4 r = 0;
    ASSERT_EQ(adu_like(&s.scb, &v.desc, &p.desc, nullptr, &r), E_DB_OK);
    EXPECT_EQ(r, 'c' - 'e');
    Value longer = str(DB_TXT_TYPE, "abcd");
    Value pat = str(DB_TXT_TYPE, "abc");
    ASSERT_EQ(adu_like(&s.scb, &longer.desc, &pat.desc, nullptr, &r), E_DB_OK);
    EXPECT_EQ(r, 1) << "the pattern ends before the subject";
}

TEST(AduLike, MultiByteCharactersAreOneCharacter) {
    for (Charset cs : {Charset::utf8, Charset::dbl}) {
        CharsetSession s(cs);
        s.scb.scb_utf8 = 0;  // the byte matcher, not the UTF-8 LIKE
        const std::string ch = cs == Charset::utf8 ? "\xc3\xa9" : "\xb0\xa1";
        Value v = str(DB_TXT_TYPE, "a" + ch + "b");
        for (const auto& [pattern, want] : std::vector<std::pair<std::string, std::string>>{
                 {"a_b", "0"}, {"a__b", "no"}, {"%" + ch + "%", "0"}, {"a\\[" + ch + "\\]b", "0"}}) {
            Value p = str(DB_TXT_TYPE, pattern);
            i4 r = kNoMatch;
            const DB_STATUS st = adu_like(&s.scb, &v.desc, &p.desc, "\\", &r);
            EXPECT_EQ(answer(st, r, s.scb), want) << adutest::name(cs) << " " << pattern;
        }
    }
}

// ---------------------------------------------------------------------------
// The budget.

struct Timed {
    std::string answer;
    double seconds;
};

template <typename Fn>
Timed timed(Fn fn) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string a = fn();
    return {a, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(AduLikeBudget, ManyAnySequencesTryEachPlaceOnce) {
    // Thirty "a%" then "b" against a run of a: the splits of the run are
    // too many to try one by one, but each place is tried once and the
    // answer comes at once.
    CharsetSession s(Charset::single);
    Value v = str(DB_TXT_TYPE, std::string(200, 'a')), p = str(DB_TXT_TYPE, repeat("a%", 30) + "b");
    const Timed t = timed([&] {
        i4 r = kNoMatch;
        return answer(adu_like(&s.scb, &v.desc, &p.desc, nullptr, &r), r, s.scb);
    });
    EXPECT_EQ(t.answer, "no");
    EXPECT_LT(t.seconds, 1.0);
    // The same through the QUEL comparison (code 1 for '%').
    std::string quel = repeat(std::string("a\x01"), 30) + "b";
    Value q = str(DB_TXT_TYPE, quel);
    i4 r = 0;
    EXPECT_EQ(adu_lexcomp(&s.scb, 1, &v.desc, &q.desc, &r), E_DB_OK);
    EXPECT_NE(r, 0);
}

// The QUEL walk counts its tries in the caller's budget: with every place
// tried once they stay within the places of the two values, where trying
// every split passed the budget's million.
TEST(AduLikeBudget, QuelTriesStayWithinThePlaces) {
    CharsetSession s(Charset::single);
    const std::string any = "\x01", one = "\x02";
    const struct { std::string a, b; bool match; } cases[] = {
        {std::string(200, 'a'), repeat("a" + any, 30) + "b", false},
        {repeat("a" + any, 30) + "b", std::string(200, 'a'), false},        // the pattern in value 1
        {repeat("ab", 60), repeat(any + "a" + one, 20) + "c", false},
        {repeat("ab", 60), repeat(any + "a" + one, 20) + any, true},
        {repeat("a" + any + "b", 10) + "c", repeat(any + "a", 10) + any, true},  // codes on both sides
    };
    for (const auto& c : cases) {
        ADU_MATCH_BUDGET budget;
        const auto* a = reinterpret_cast<const u_i1*>(c.a.data());
        const auto* b = reinterpret_cast<const u_i1*>(c.b.data());
        const i4 r = ad0_1lexc_pm1(a, a + c.a.size(), b, b + c.b.size(), 0, 0, &budget);
        EXPECT_FALSE(budget.exceeded) << c.a << " vs " << c.b;
        EXPECT_EQ(r == 0, c.match);
        EXPECT_LE(budget.tries, 2 * static_cast<i8>(c.a.size() + 2) * static_cast<i8>(c.b.size() + 2));
    }
}

// A plain matcher: '%' and '_' (codes 1 and 2 in QUEL) and the escape
// before '%', '_' or itself, answered by the table of (pattern place,
// subject place).
bool glob(const std::string& p, const std::string& s, char esc, char any, char one) {
    struct Item { int kind; char ch; };   // 0 literal, 1 any, 2 one
    std::vector<Item> items;
    for (size_t i = 0; i < p.size(); ++i) {
        if (esc != 0 && p[i] == esc && i + 1 < p.size()) items.push_back({0, p[++i]});
        else if (p[i] == any) items.push_back({1, 0});
        else if (p[i] == one) items.push_back({2, 0});
        else items.push_back({0, p[i]});
    }
    // m[i][j]: items from i match the subject from j.
    std::vector<std::vector<char>> m(items.size() + 1, std::vector<char>(s.size() + 1, 0));
    m[items.size()][s.size()] = 1;
    for (size_t i = items.size(); i-- > 0;)
        for (size_t j = s.size() + 1; j-- > 0;) {
            const Item& it = items[i];
            if (it.kind == 1) m[i][j] = m[i + 1][j] || (j < s.size() && m[i][j + 1]);
            else m[i][j] = j < s.size() && (it.kind == 2 || s[j] == it.ch) && m[i + 1][j + 1];
        }
    return m[0][0] != 0;
}

// Random patterns and values over a small alphabet, so that any-sequences
// meet each other: every answer is the plain matcher's, for LIKE (with and
// without an escape) and for QUEL with the codes in either value.
TEST(AduLike, AgreesWithAPlainMatcher) {
    CharsetSession s(Charset::single);
    std::mt19937 rng(2718);   // fixed seed: a failure repeats
    int compared = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string pat, quel, val;
        const int plen = static_cast<int>(rng() % 12), vlen = static_cast<int>(rng() % 12);
        const bool escaped = (rng() & 1) != 0;
        for (int k = 0; k < plen; ++k) {
            const char c = "ab%_!"[rng() % (escaped ? 5 : 4)];
            if (c == '!') {
                pat += std::string("!") + "%_!"[rng() % 3];
                continue;
            }
            pat += c;
            quel += c == '%' ? '\x01' : c == '_' ? '\x02' : c;
        }
        for (int k = 0; k < vlen; ++k) val += "ab"[rng() % 2];
        SCOPED_TRACE("'" + val + "' LIKE '" + pat + "'");
        Value v = str(DB_TXT_TYPE, val), p = str(DB_TXT_TYPE, pat);
        i4 r = kNoMatch;
        ASSERT_EQ(answer(adu_like(&s.scb, &v.desc, &p.desc, escaped ? "!" : nullptr, &r), r, s.scb),
                  glob(pat, val, escaped ? '!' : 0, '%', '_') ? "0" : "no");
        const bool quel_match = glob(quel, val, 0, '\x01', '\x02');
        Value q = str(DB_TXT_TYPE, quel);
        for (const bool swapped : {false, true}) {
            r = kNoMatch;
            ASSERT_EQ(adu_lexcomp(&s.scb, 1, swapped ? &q.desc : &v.desc, swapped ? &v.desc : &q.desc, &r), E_DB_OK);
            EXPECT_EQ(r == 0, quel_match) << "QUEL" << (swapped ? ", codes in value 1" : "");
        }
        ++compared;
    }
    EXPECT_EQ(compared, 4000);
}

TEST(AduLikeBudget, DeepPatternsNeverOverflowTheStack) {
    CharsetSession s(Charset::single);
    Value v = str(DB_TXT_TYPE, std::string(10000, 'x')), p = str(DB_TXT_TYPE, repeat("x%", 10000));
    i4 r = kNoMatch;
    const std::string a = answer(adu_like(&s.scb, &v.desc, &p.desc, nullptr, &r), r, s.scb);
    EXPECT_TRUE(a == "0" || a == "21026") << a;
    Value q = str(DB_TXT_TYPE, repeat(std::string("x\x01"), 10000));
    const DB_STATUS st = adu_lexcomp(&s.scb, 1, &v.desc, &q.desc, &r);
    EXPECT_TRUE(st == E_DB_OK ? r == 0 : s.scb.scb_error.err_id == 0x21026) << st;
    // An ordinary pattern over a long value is well inside the budget.
    Value w = str(DB_TXT_TYPE, std::string(30000, 'x') + "yz"), o = str(DB_TXT_TYPE, "%x%y_");
    EXPECT_EQ(answer(adu_like(&s.scb, &w.desc, &o.desc, nullptr, &r), r, s.scb), "0");
}

// ---------------------------------------------------------------------------
// Collated LIKE and QUEL over the local collation fixture (adu_test_lcoll.h):
// 'ch' is one element between c and d, '.' is ignorable, 0xE6 weighs as "ae".

class CollatedLike : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = std::make_unique<lcolltest::CollFile>(lcolltest::fixture_table(), "like");
        CL_SYSCALL_ERROR err{};
        ASSERT_EQ(aducolinit(file_->name.c_str(), QZMEreqmem, &table_, &err), OK);
        ASSERT_NE(table_, nullptr);
    }
    void TearDown() override {
        if (table_ != nullptr) MEfree(table_);
    }
    std::unique_ptr<lcolltest::CollFile> file_;
    ADU_LOCAL_COLL_TABLE* table_ = nullptr;
};

TEST_F(CollatedLike, WeightsDecide) {
    const LikeCase cases[] = {
        {DB_TXT_TYPE, "chair", DB_TXT_TYPE, "ch%", nullptr, "0"},
        {DB_TXT_TYPE, "chair", DB_TXT_TYPE, "c%", nullptr, "no"},       // ch is not c
        {DB_TXT_TYPE, "chair", DB_TXT_TYPE, "_air", nullptr, "0"},      // ch is one element
        {DB_TXT_TYPE, "a.b", DB_TXT_TYPE, "ab", nullptr, "0"},          // ignorable
        {DB_TXT_TYPE, "\xe6", DB_TXT_TYPE, "ae", nullptr, "0"},         // two weights
        {DB_TXT_TYPE, "\xe6", DB_TXT_TYPE, "__", nullptr, "0"},
        {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[a-c\\]", "\\", "0"},
        {DB_TXT_TYPE, "d", DB_TXT_TYPE, "\\[a-c\\]", "\\", "no"},
        {DB_TXT_TYPE, "ch", DB_TXT_TYPE, "\\[c-d\\]", "\\", "0"},       // ch lies between c and d
        {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[c-a\\]", "\\", "21015"},
        {DB_TXT_TYPE, "b", DB_TXT_TYPE, "\\[a_\\]", "\\", "21016"},
        {DB_TXT_TYPE, "a%", DB_TXT_TYPE, "a\\%", "\\", "0"},
        {DB_TXT_TYPE, "a", DB_TXT_TYPE, "a\\", "\\", "21017"},
        {DB_TXT_TYPE, "ax", DB_TXT_TYPE, "a\\x", "\\", "21018"},
        {DB_CHR_TYPE, "a b", DB_TXT_TYPE, "ab", nullptr, "0"},
        {DB_TXT_TYPE, "ab ", DB_TXT_TYPE, "ab", nullptr, "no"},
    };
    for (const LikeCase& c : cases) {
        CharsetSession s(Charset::single);
        s.scb.scb_local_collation = table_;
        Value v = str(c.ts, c.subject), p = str(c.tp, c.pattern);
        i4 r = kNoMatch;
        EXPECT_EQ(answer(adu_like(&s.scb, &v.desc, &p.desc, c.escape, &r), r, s.scb), c.want)
            << "'" << c.subject << "' LIKE '" << c.pattern << "'";
    }
}

TEST_F(CollatedLike, QuelComparison) {
    const struct {
        i2 ta;
        std::string a;
        i2 tb;
        std::string b;
        i4 want;
    } cases[] = {
        {DB_TXT_TYPE, "chair", DB_TXT_TYPE, "ch\x01", 0},
        {DB_TXT_TYPE, "ch\x01", DB_TXT_TYPE, "chair", 0},
        {DB_TXT_TYPE, "chair", DB_TXT_TYPE, "\x02" "air", 0},
        {DB_TXT_TYPE, "y", DB_TXT_TYPE, "\x03x-z\x04", 0},
        {DB_TXT_TYPE, "ab", DB_TXT_TYPE, "abc", -1},
        {DB_CHA_TYPE, "ab", DB_CHA_TYPE, "a.b  ", 0},
    };
    for (const auto& c : cases) {
        CharsetSession s(Charset::single);
        s.scb.scb_local_collation = table_;
        Value a = str(c.ta, c.a), b = str(c.tb, c.b);
        i4 r = 99;
        ASSERT_EQ(adu_lexcomp(&s.scb, 1, &a.desc, &b.desc, &r), E_DB_OK);
        EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, c.want) << c.a << " vs " << c.b;
    }
    CharsetSession s(Charset::single);
    s.scb.scb_local_collation = table_;
    Value v = str(DB_TXT_TYPE, std::string(200, 'a')), p = str(DB_TXT_TYPE, repeat("a%", 30) + "b");
    i4 r = kNoMatch;
    EXPECT_EQ(answer(adu_like(&s.scb, &v.desc, &p.desc, nullptr, &r), r, s.scb), "no");
}

// ---------------------------------------------------------------------------
// Unicode LIKE and QUEL over the collation file.

Value nv(const std::u16string& s, i2 type = DB_NVCHR_TYPE, i2 collation = -1) {
    return str(type, std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()), -1, collation);
}

TEST(AduUlike, Table) {
    ucoltest::Session s(ucoltest::table());
    const struct {
        std::u16string subject, pattern;
        bool escaped;
        std::string want;
    } cases[] = {
        {u"abc", u"a%", false, "0"},
        {u"abc", u"a_", false, "no"},
        {u"abc", u"%%c", false, "0"},
        {u"a\u00e9b", u"a_b", false, "0"},
        {u"ae\u0301b", u"a\u00e9b", false, "0"},     // canonically equal forms
        {u"b", u"\\[a-c\\]", true, "0"},
        {u"d", u"\\[a-c\\]", true, "no"},
        {u"b", u"\\[c-a\\]", true, "21015"},
        {u"a%", u"a\\%", true, "0"},
        {u"ab", u"a\\%", true, "no"},
        {u"ax", u"a\\x", true, "21018"},
        {u"a", u"a\\", true, "21017"},
        {u"a-b", u"a-b", false, "0"},
        {u"a[-]", u"a[-]", false, "0"},                // '-' between raw brackets is itself
        {u"a[x]", u"a[-]", false, "no"},
    };
    const u_i2 esc = u'\\';
    for (const auto& c : cases) {
        Value v = nv(c.subject), p = nv(c.pattern);
        i4 r = kNoMatch;
        EXPECT_EQ(answer(adu_ulike(&s.scb, &v.desc, &p.desc, c.escaped ? &esc : nullptr, &r), r, s.scb), c.want)
            << "pattern " << std::string(c.pattern.begin(), c.pattern.end());
    }
    Value v = nv(std::u16string(200, u'a'));
    std::u16string deep;
    for (int i = 0; i < 30; ++i) deep += u"a%";
    Value p = nv(deep + u"b");
    i4 r = 0;
    EXPECT_EQ(answer(adu_ulike(&s.scb, &v.desc, &p.desc, nullptr, &r), r, s.scb), "no");
}

TEST(AduUlexcomp, QuelCodesOfValueTwo) {
    ucoltest::Session s(ucoltest::table());
    const struct {
        std::u16string a, b;
        i2 ta;
        i4 cmode;
        std::string want;
    } cases[] = {
        {u"abc", u"a\x01", DB_NVCHR_TYPE, 0, "0"},
        {u"abc", u"a\x02\x02", DB_NVCHR_TYPE, 0, "0"},
        {u"abc", u"a\x02", DB_NVCHR_TYPE, 0, "no"},
        {u"y", u"\x03x-z\x04", DB_NVCHR_TYPE, 0, "0"},
        {u"a", u"\x03x-z\x04", DB_NVCHR_TYPE, 0, "no"},
        {u"abc  ", u"a\x01", DB_NCHR_TYPE, 0, "0"},    // nchar loses its trailing blanks
        {u"a b", u"ab", DB_NVCHR_TYPE, 1, "0"},         // c-mode steps over blanks
        {u"a b", u"ab", DB_NVCHR_TYPE, 0, "no"},
        {u"x", u"\x04", DB_NVCHR_TYPE, 0, "21015"},
    };
    for (const auto& c : cases) {
        Value a = nv(c.a, c.ta), b = nv(c.b);
        i4 r = kNoMatch;
        EXPECT_EQ(answer(adu_ulexcomp(&s.scb, &a.desc, &b.desc, &r, c.cmode), r, s.scb), c.want)
            << std::string(c.a.begin(), c.a.end()) << " vs " << std::string(c.b.begin(), c.b.end());
    }
}

TEST(AduUtf8Like, ThroughUcs2) {
    CharsetSession cs(Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    const LikeCase cases[] = {
        {DB_VCH_TYPE, "caf\xc3\xa9", DB_VCH_TYPE, "caf_", nullptr, "0"},
        {DB_VCH_TYPE, "cafe\xcc\x81", DB_VCH_TYPE, "caf\xc3\xa9", nullptr, "0"},  // normalised
        {DB_VCH_TYPE, "a b", DB_CHR_TYPE, "ab", nullptr, "0"},                    // c removes blanks
        {DB_VCH_TYPE, "a b", DB_VCH_TYPE, "ab", nullptr, "no"},
        {DB_VCH_TYPE, "a%", DB_VCH_TYPE, "a!%", "!", "0"},
        {DB_VCH_TYPE, "ab", DB_VCH_TYPE, "a!%", "!", "no"},
        {DB_VCH_TYPE, "ab", DB_VCH_TYPE, "a%", "", "0"},                          // an empty escape is none
    };
    for (const LikeCase& c : cases) {
        Value v = str(c.ts, c.subject), p = str(c.tp, c.pattern);
        i4 r = kNoMatch;
        EXPECT_EQ(answer(adu_like(&cs.scb, &v.desc, &p.desc, c.escape, &r), r, cs.scb), c.want)
            << "'" << c.subject << "' LIKE '" << c.pattern << "'";
    }
}

}  // namespace
