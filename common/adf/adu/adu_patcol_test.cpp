// The collated executor: bytes read as the weights of a local collation
// table (the fixture of adu_test_lcoll.h: every byte weighs 16 x its value,
// 'ch' is one element between c and d, '.' is ignorable, 0xE6 weighs as
// the two weights of "ae"). Lists loaded from debug text, LIKE through the
// entry point in a session with the table, and LIKE against the older
// collated matcher on random patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/me.h"
#include "common/adf/adu/adu_pat_asm.h"
#include "common/adf/adu/adu_pat_test.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_lcoll.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"
#include "common/hdr/adupat.h"
#include "tools/testsupport/lo_store.h"

namespace {

using pattest::Alternative;

// A text value (2-byte count, then the bytes).
struct Value {
    std::vector<u_i1> data;
    DB_VALUE_DESC desc{};
    explicit Value(const std::string& bytes, i2 type = DB_TXT_TYPE) {
        const bool counted = type != DB_CHA_TYPE && type != DB_CHR_TYPE;
        const u_i2 count = static_cast<u_i2>(bytes.size());
        data.resize((counted ? 2 : 0) + bytes.size() + 1);
        if (counted) std::memcpy(data.data(), &count, 2);
        std::memcpy(data.data() + (counted ? 2 : 0), bytes.data(), bytes.size());
        desc = {data.data(), static_cast<i4>((counted ? 2 : 0) + bytes.size()), type, 0, -1};
    }
};

class PatCollated : public testing::Test {
  protected:
    void SetUp() override {
        ADU_pat_legacy = 0;
        file_ = std::make_unique<lcolltest::CollFile>(lcolltest::fixture_table(), "patcol");
        CL_SYSCALL_ERROR err{};
        ASSERT_EQ(aducolinit(file_->name.c_str(), QZMEreqmem, &table_, &err), OK);
        ASSERT_NE(table_, nullptr);
    }
    void TearDown() override {
        if (table_ != nullptr) MEfree(table_);
        ADU_pat_legacy = 0;
    }

    struct Answer {
        DB_STATUS status = E_DB_OK;
        i4 result = 99;
        i4 err = 0;
    };

    // Runs a list loaded from debug text over `value` with the collated
    // executor.
    Answer run(const std::vector<Alternative>& alts, const std::string& value, bool with_table = true) {
        adutest::CharsetSession s(adutest::Charset::single);
        if (with_table) s.scb.scb_local_collation = table_;
        Value v(value);
        return run_value(&s.scb, alts, v.desc);
    }
    static Answer run_value(ADF_SESSION_BLOCK* scb, const std::vector<Alternative>& alts, DB_VALUE_DESC v) {
        const std::string text = pattest::assemble(alts);
        pattest::Loaded l = pattest::load(text, AD_PAT_COLLATE);
        EXPECT_FALSE(l.overflow) << text;
        ADU_PAT_MATCH_BLOCK pmb;
        adu_pat_mb_init(&pmb, l.list.data());
        EXPECT_EQ(adu_patcomp_set_pats(&pmb), E_DB_OK);
        ADU_PAT_DATA_ACCESS pda;
        Answer r;
        r.status = adu_patda_init(scb, &v, &pmb, &pda);
        if (r.status == E_DB_OK) r.status = adu_pat_execute_col(&pmb, &pda, &r.result);
        adu_patda_term(&pda);
        adu_patcomp_free(&pmb);
        return r;
    }

    // LIKE (or another kind by `flags`) through the entry point.
    Answer like(const std::string& subject, const std::string& pattern, u_i2 flags = 0, const char* escape = nullptr,
                i2 stype = DB_TXT_TYPE) {
        adutest::CharsetSession s(adutest::Charset::single);
        s.scb.scb_local_collation = table_;
        Value v(subject, stype), p(pattern);
        Value e(escape != nullptr ? escape : "", DB_CHA_TYPE);
        Answer r;
        r.status = adu_like_all(&s.scb, &v.desc, &p.desc, escape != nullptr ? &e.desc : nullptr,
                                static_cast<u_i2>(flags | (escape != nullptr ? AD_PAT_HAS_ESCAPE : 0)), &r.result);
        r.err = s.scb.scb_error.err_id;
        return r;
    }

    std::unique_ptr<lcolltest::CollFile> file_;
    ADU_LOCAL_COLL_TABLE* table_ = nullptr;
};

struct ListCase {
    const char* what;
    std::vector<Alternative> alts;
    std::string value;
    bool match;
};

const std::vector<ListCase>& list_cases() {
    static const std::vector<ListCase> kCases = {
        {"_ skips an ignorable byte", {{"PAT_ANY_N 2", "PAT_FINAL"}}, "a.b", true},
        {"an ignorable byte is no character", {{"PAT_ANY_N 3", "PAT_FINAL"}}, "a.b", false},
        {"a literal matches across an ignorable byte", {{"PAT_LIT 2 'ab'", "PAT_FINAL"}}, "a..b", true},
        {"trailing ignorable bytes are the end", {{"PAT_LIT 2 'ab'", "PAT_FINAL"}}, "ab..", true},
        {"a two-weight element needs two _", {{"PAT_ANY_N 2", "PAT_FINAL"}}, "\xE6", true},
        {"one _ leaves its second weight", {{"PAT_ANY_1", "PAT_FINAL"}}, "\xE6", false},
        {"a literal of the same byte, weight by weight", {{"PAT_LIT 1 '\xE6'", "PAT_FINAL"}}, "\xE6", true},
        {"the two weights spelled out", {{"PAT_LIT 2 'ae'", "PAT_FINAL"}}, "\xE6", true},
        {"the element against the spelled-out value", {{"PAT_LIT 1 '\xE6'", "PAT_FINAL"}}, "ae", true},
        {"half an element and a _", {{"PAT_LIT 1 'a'", "PAT_ANY_1", "PAT_FINAL"}}, "\xE6", true},
        {"ch is one character", {{"PAT_ANY_1", "PAT_LIT 3 'air'", "PAT_FINAL"}}, "chair", true},
        {"ch is not c", {{"PAT_LIT 1 'c'", "PAT_ANY_0_W", "PAT_FINAL"}}, "chair", false},
        {"a range holds the weights between", {{"PAT_SET_1 3 '-bd'", "PAT_FINAL"}}, "ch", true},
        {"a range ends at its high member", {{"PAT_SET_1 3 '-bd'", "PAT_FINAL"}}, "e", false},
        {"single members", {{"PAT_SET_1 2 'xz'", "PAT_FINAL"}}, "z", true},
        {"single members, none equal", {{"PAT_SET_1 2 'xz'", "PAT_FINAL"}}, "y", false},
        {"members out of weight order", {{"PAT_SET_1 3 'zax'", "PAT_FINAL"}}, "x", true},
        {"members c and h side by side are two members", {{"PAT_SET_1 2 'ch'", "PAT_FINAL"}}, "h", true},
        {"members c and h side by side: c", {{"PAT_SET_1 2 'ch'", "PAT_FINAL"}}, "c", true},
        {"members c and h side by side are not the element ch", {{"PAT_SET_1 2 'ch'", "PAT_FINAL"}}, "ch", false},
        {"a two-weight member gives both weights", {{"PAT_SET_1 1 '\xE6'", "PAT_FINAL"}}, "e", true},
        {"the marker alone at the end is a member", {{"PAT_SET_1 2 'a-'", "PAT_FINAL"}}, "-", true},
        {"negated set", {{"PAT_NSET_1 3 0 'ab'", "PAT_FINAL"}}, "b", false},
        {"negated set, another weight", {{"PAT_NSET_1 3 0 'ab'", "PAT_FINAL"}}, "e", true},
        {"bitmap tests the byte starting the element", {{"PAT_BSET_1 96 1 '01000000'", "PAT_FINAL"}}, "a", true},
        {"bitmap after an ignorable byte", {{"PAT_BSET_1 96 1 '01000000'", "PAT_FINAL"}}, ".a", true},
        {"find literal with an overlap", {{"PAT_FNDLIT 3 'aab'", "PAT_FINAL"}}, "xaaab", true},
        {"find literal of a two-weight element", {{"PAT_FNDLIT 2 '\xE6" "b'", "PAT_FINAL"}}, "xaeb", true},
        {"find literal ending inside an element", {{"PAT_FNDLIT 3 'aae'", "PAT_FINAL"}}, "a\xE6", true},
        {"find literal overlapping inside an element", {{"PAT_FNDLIT 2 'ae'", "PAT_FINAL"}}, "aa\xE6", true},
        {"a context that meets an end literal dies", {{"PAT_ENDLIT 1 'b'", "PAT_FINAL"}}, "ab", false},
        {"begin of string", {{"PAT_BOS", "PAT_LIT 1 'a'", "PAT_FINAL"}}, "a", true},
        {"end of string after an ignorable byte", {{"PAT_LIT 1 'a'", "PAT_EOS", "PAT_FINAL"}}, "a.", true},
    };
    return kCases;
}

TEST_F(PatCollated, ListsFromDebugText) {
    for (const auto& c : list_cases()) {
        SCOPED_TRACE(c.what);
        const Answer r = run(c.alts, c.value);
        ASSERT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.result == 0, c.match) << r.result;
    }
}

// The same cases over a long value cut at every place (no weight is read
// past a segment's end, so a cut between c and h, which makes them two
// elements, is left out).
TEST_F(PatCollated, ListsSplitAtEverySegmentBoundary) {
    adutest::CharsetSession s(adutest::Charset::single);
    s.scb.scb_local_collation = table_;
    for (const auto& c : list_cases()) {
        SCOPED_TRACE(c.what);
        for (size_t payload = 1; payload <= std::max<size_t>(c.value.size(), 1); ++payload) {
            bool cuts_ch = false;
            for (size_t at = payload; at < c.value.size(); at += payload)
                cuts_ch = cuts_ch || (c.value[at - 1] == 'c' && c.value[at] == 'h');
            if (cuts_ch) continue;
            SCOPED_TRACE(payload);
            lostore::Store store(s.scb.scb_server, static_cast<i4>(payload + 2));
            fiharness::Value v = store.make(DB_LVCH_TYPE, c.value);
            const Answer r = run_value(&s.scb, c.alts, v.desc);
            ASSERT_EQ(r.status, E_DB_OK);
            EXPECT_EQ(r.result == 0, c.match) << r.result;
            EXPECT_EQ(store.open_gets(), 0u);
        }
    }
}

// A context that reaches an end literal dies with -1, whatever the value.
TEST_F(PatCollated, EndLiteralResult) {
    const Answer r = run({{"PAT_ENDLIT 1 'b'", "PAT_FINAL"}}, "b");
    ASSERT_EQ(r.status, E_DB_OK);
    EXPECT_EQ(r.result, -1);
}

// The byte models read bytes: the same lists answer otherwise there, so
// the collated model is really the one at work.
TEST_F(PatCollated, ByteModelAnswersOtherwise) {
    adutest::CharsetSession s(adutest::Charset::single);
    pattest::Loaded l = pattest::load(pattest::assemble({{"PAT_ANY_N 2", "PAT_FINAL"}}), 0);
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, l.list.data());
    ASSERT_EQ(adu_patcomp_set_pats(&pmb), E_DB_OK);
    Value v("\xE6");
    ADU_PAT_DATA_ACCESS pda;
    i4 res = 99;
    ASSERT_EQ(adu_patda_init(&s.scb, &v.desc, &pmb, &pda), E_DB_OK);
    ASSERT_EQ(adu_pat_execute(&pmb, &pda, &res), E_DB_OK);
    adu_patda_term(&pda);
    adu_patcomp_free(&pmb);
    EXPECT_NE(res, 0);
    EXPECT_EQ(run({{"PAT_ANY_N 2", "PAT_FINAL"}}, "\xE6").result, 0);
}

// Without a table there are no weights: refused, never run over bytes.
TEST_F(PatCollated, NoTableIsRefused) {
    const Answer r = run({{"PAT_ANY_1", "PAT_FINAL"}}, "a", false);
    EXPECT_NE(r.status, E_DB_OK);
    EXPECT_NE(r.result, 0);
}

TEST_F(PatCollated, LikeInASessionWithTheTable) {
    const struct {
        std::string subject, pattern;
        const char* escape;
        u_i2 flags;
        bool match;
    } cases[] = {
        {"chair", "ch%", nullptr, 0, true},
        {"chair", "c%", nullptr, 0, false},
        {"chair", "_air", nullptr, 0, true},
        {"a.b", "ab", nullptr, 0, true},
        {"ab", "a.b", nullptr, 0, true},
        {"\xE6", "ae", nullptr, 0, true},
        {"\xE6", "__", nullptr, 0, true},
        {"\xE6", "_", nullptr, 0, false},
        {"x\xE6y", "%ey", nullptr, 0, true},
        {"b", "\\[a-c\\]", "\\", 0, true},
        {"d", "\\[a-c\\]", "\\", 0, false},
        {"ch", "\\[c-d\\]", "\\", 0, true},
        {"h", "\\[hc\\]", "\\", 0, true},
        {"ch", "\\[hc\\]", "\\", 0, false},
        {"ae", "\\[\xE6\\]", "\\", 0, true},   // a set of one member is its literal
        {"a%", "a\\%", "\\", 0, true},
        {"ab", "a\\%", "\\", 0, false},
        {"ABC", "abc", nullptr, AD_PAT_WO_CASE, true},
        {"ABC", "abc", nullptr, 0, false},
        // BEGINNING, CONTAINING, SIMILAR TO
        {"chair", "ch", nullptr, AD_PAT_KIND_BEGINNING << AD_PAT_KIND_SHIFT, true},
        {"armchair", "hai", nullptr, AD_PAT_KIND_CONTAINING << AD_PAT_KIND_SHIFT, false},
        {"armchair", "air", nullptr, AD_PAT_KIND_CONTAINING << AD_PAT_KIND_SHIFT, true},
        {"abab", "(ab)+", nullptr, AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT, true},
        {"aba", "(ab)+", nullptr, AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT, false},
        // A fork between the two weights of an element resumes at the
        // second weight, whichever alternative it takes.
        {"\xE6", "a(a|e)", nullptr, AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT, true},
        {"\xE6", "a(e|a)", nullptr, AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT, true},
        {"\xE6", "a(a|x)", nullptr, AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT, false},
        {"\xE6\xE6", "(ae)*", nullptr, AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT, true},
        {"\xE6" "e", "a_*", nullptr, AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT, true},
        {"\xE6", "a_{2}", nullptr, AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.subject + "' LIKE '" + c.pattern + "' flags " + std::to_string(c.flags));
        const Answer r = like(c.subject, c.pattern, c.flags, c.escape);
        ASSERT_EQ(r.status, E_DB_OK) << std::hex << r.err;
        EXPECT_EQ(r.result == 0, c.match) << r.result;
    }
}

// Which subject and pattern types reach the collated pair in a session
// with the table: 'chair' LIKE '_air' holds only where ch is one weight.
TEST_F(PatCollated, TypePairsThatChooseIt) {
    auto value = [](i2 type, const std::string& text, std::vector<u_i1>& store) {
        const bool national = type == DB_NVCHR_TYPE;
        const bool counted = type == DB_VCH_TYPE || type == DB_TXT_TYPE || type == DB_VBYTE_TYPE || national;
        std::string bytes = text;
        if (national) {
            bytes.clear();
            for (const char ch : text) bytes += std::string{ch, '\0'};
        }
        store.assign((counted ? 2 : 0) + bytes.size(), 0);
        const u_i2 n = static_cast<u_i2>(national ? text.size() : bytes.size());
        if (counted) std::memcpy(store.data(), &n, 2);
        std::memcpy(store.data() + (counted ? 2 : 0), bytes.data(), bytes.size());
        return DB_VALUE_DESC{store.data(), static_cast<i4>(store.size()), type, 0, static_cast<i2>(national ? 7 : -1)};
    };
    const struct {
        const char* what;
        bool utf8;
        i2 stype, ptype;
        bool collated;
    } cases[] = {
        {"varchar and varchar", false, DB_VCH_TYPE, DB_VCH_TYPE, true},
        {"char and char", false, DB_CHA_TYPE, DB_CHA_TYPE, true},
        {"text and varchar", false, DB_TXT_TYPE, DB_VCH_TYPE, true},
        {"c and varchar (blanks ignored)", false, DB_CHR_TYPE, DB_VCH_TYPE, true},
        {"varchar and c", false, DB_VCH_TYPE, DB_CHR_TYPE, true},
        {"byte varying and varchar", false, DB_VBYTE_TYPE, DB_VCH_TYPE, true},
        {"byte and char", false, DB_BYTE_TYPE, DB_CHA_TYPE, true},
        {"varchar against nvarchar: national units", false, DB_VCH_TYPE, DB_NVCHR_TYPE, false},
        {"nvarchar against varchar: national units", false, DB_NVCHR_TYPE, DB_VCH_TYPE, false},
        {"a UTF-8 session matches characters", true, DB_VCH_TYPE, DB_VCH_TYPE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        adutest::CharsetSession s(c.utf8 ? adutest::Charset::utf8 : adutest::Charset::single);
        s.scb.scb_local_collation = table_;
        s.scb.scb_unicode_collation = ucoltest::table();
        std::vector<u_i1> vs, ps;
        DB_VALUE_DESC v = value(c.stype, "chair", vs), p = value(c.ptype, "_air", ps);
        if (c.utf8) v.db_collation = 7;
        i4 r = 99;
        ASSERT_EQ(adu_like_all(&s.scb, &v, &p, nullptr, 0, &r), E_DB_OK) << std::hex << s.scb.scb_error.err_id;
        EXPECT_EQ(r == 0, c.collated) << r;
    }
}

// A c subject ignores blanks under the table too.
TEST_F(PatCollated, CSubjectIgnoresBlanks) {
    const Answer r = like("a b", "ab", 0, nullptr, DB_CHR_TYPE);
    ASSERT_EQ(r.status, E_DB_OK);
    EXPECT_EQ(r.result, 0);
}

// patcomp in a session with the table gives a collated list, and LIKE runs
// it with the collated executor; the same list in a session without a
// table is refused.
TEST_F(PatCollated, StoredCollatedList) {
    adutest::CharsetSession s(adutest::Charset::single);
    s.scb.scb_local_collation = table_;
    Value p("_air");
    std::vector<u_i2> out(200, 0);
    DB_VALUE_DESC res{out.data(), 400, DB_PAT_TYPE, 0, -1};
    ASSERT_EQ(adu_like_comp(&s.scb, &p.desc, &res, nullptr, 0), E_DB_OK);
    EXPECT_NE(adu_pat_flags(out.data()) & AD_PAT_COLLATE, 0u);
    Value v("chair");
    i4 r = 99;
    ASSERT_EQ(adu_like_all(&s.scb, &v.desc, &res, nullptr, 0, &r), E_DB_OK);
    EXPECT_EQ(r, 0);
    s.scb.scb_local_collation = nullptr;
    s.scb.scb_error.err_id = 0;
    EXPECT_NE(adu_like_all(&s.scb, &v.desc, &res, nullptr, 0, &r), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

// LIKE over random values and patterns from a small alphabet that holds
// every kind of element of the fixture: the engine answers as the older
// collated matcher does.
TEST_F(PatCollated, AgreesWithTheOlderMatcher) {
    std::mt19937 rng(4711);
    const std::string value_chars[] = {"a", "b", "c", "h", "e", ".", "\xE6", "ch"};
    // No ignorable byte in the patterns: the compiler drops it from the
    // pattern, the older matcher compares it.
    const std::string pattern_chars[] = {"a", "b", "c", "h", "e", "\xE6", "%", "_", "_"};
    auto pick = [&](const auto& set, int max_len) {
        std::string s;
        const int n = static_cast<int>(rng() % static_cast<unsigned>(max_len + 1));
        for (int i = 0; i < n; ++i) s += set[rng() % std::size(set)];
        return s;
    };
    int compared = 0, matched = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string v = pick(value_chars, 6), p = pick(pattern_chars, 5);
        adutest::CharsetSession s(adutest::Charset::single);
        s.scb.scb_local_collation = table_;
        Value vv(v), pv(p);
        i4 old = 99;
        if (adu_like(&s.scb, &vv.desc, &pv.desc, nullptr, &old) != E_DB_OK) continue;
        const Answer r = like(v, p);
        ASSERT_EQ(r.status, E_DB_OK) << "'" << v << "' LIKE '" << p << "'";
        EXPECT_EQ(r.result == 0, old == 0) << "'" << v << "' LIKE '" << p << "'";
        ++compared;
        matched += old == 0;
    }
    EXPECT_GT(compared, 2900);
    EXPECT_GT(matched, 200);
}

}  // namespace
