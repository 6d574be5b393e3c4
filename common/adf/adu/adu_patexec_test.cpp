// The model executor over lists loaded from debug text: one table of
// patterns and values run over the whole value, the complexity limit over
// the process-wide tunables, set-up and release of the contexts, and
// double-byte subjects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/adf/adu/adu_pat_asm.h"
#include "common/adf/adu/adu_pat_test.h"
#include "cl/hdr/me.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"
#include "tools/testsupport/lo_store.h"

namespace {

using pattest::Alternative;

struct Outcome {
    DB_STATUS status = E_DB_OK;
    // Starts as a non-match, so a run whose set-up fails, and which therefore skips the executor,
    // cannot read as a match.
    i4 result = 1;
    bool too_complex = false;
    u_i4 count = 0;   // the complexity count
    u_i8 steps = 0;
};

// Loads the list from its debug text (asserting a clean load) and runs it
// over `v`.
Outcome run_value(ADF_SESSION_BLOCK* scb, const std::vector<Alternative>& alts, DB_VALUE_DESC v,
                  u_i4 flags = 0) {
    // Kept in a variable because it is also the failure message: a list that does not load is then
    // shown in its readable form.
    const std::string text = pattest::assemble(alts);
    // The match block set up below holds a pointer into this list, so the loaded object has to
    // live until the block has been freed.
    pattest::Loaded l = pattest::load(text, flags);
    EXPECT_FALSE(l.overflow) << text;
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, l.list.data());
    Outcome r;
    // The contexts for the alternatives are set up first. The data access is then opened with the
    // same match block, and the executor runs last, over both.
    EXPECT_EQ(adu_patcomp_set_pats(&pmb), E_DB_OK);
    ADU_PAT_DATA_ACCESS pda;
    r.status = adu_patda_init(scb, &v, &pmb, &pda);
    // Skipped when the value could not be opened. The status returned is then that of the set-up,
    // and the result keeps its initial 1.
    if (r.status == E_DB_OK) r.status = adu_pat_execute(&pmb, &pda, &r.result);
    adu_patda_term(&pda);
    // The flag and the counters live in the match block, so they are copied out before the block
    // is freed.
    r.too_complex = (pmb.pmb_flags & PMB_TOO_COMPLEX) != 0;
    r.count = pmb.pmb_ctx_count;
    r.steps = pmb.pmb_steps;
    adu_patcomp_free(&pmb);
    return r;
}

// The same over a varchar value.
Outcome run(ADF_SESSION_BLOCK* scb, const std::vector<Alternative>& alts, const std::string& value,
            u_i4 flags = 0) {
    // Layout of a varchar: a two-byte count, then the bytes. One spare byte follows that the
    // descriptor does not cover: "abc" gives a buffer of 6 and a descriptor length of 5.
    std::vector<u_i1> data(2 + value.size() + 1);
    // The count has 16 bits, so a test value must stay below 65536 bytes.
    const u_i2 n = static_cast<u_i2>(value.size());
    std::memcpy(data.data(), &n, 2);
    std::memcpy(data.data() + 2, value.data(), value.size());
    return run_value(scb, alts, {data.data(), static_cast<i4>(2 + value.size()), DB_VCH_TYPE, 0, -1}, flags);
}

// n nested groups around a body, each run once.
Alternative nested(int n, const Alternative& body, const std::string& quantified_next = "PAT_NEXT") {
    // For n = 2 the list reads: FOR @n0, b0:, FOR @n1, b1:, the body, n1:, NEXT @b1, n0:, NEXT
    // @b0, FINAL. A FOR names the label of its closing op, and the closing op names the label of
    // the body's start. The numbers in the labels keep the levels apart.
    Alternative a;
    for (int i = 0; i < n; ++i) {
        a.push_back("PAT_FOR_N_M 1 0 @n" + std::to_string(i));
        a.push_back(std::string("b").append(std::to_string(i)).append(":"));
    }
    a.insert(a.end(), body.begin(), body.end());
    // Closes from the innermost group outwards. In ascending order the groups would overlap
    // instead of nesting.
    for (int i = n - 1; i >= 0; --i) {
        a.push_back("n" + std::to_string(i) + ":");
        // The caller's op closes the innermost group (i == n - 1) and the outer ones keep the
        // plain PAT_NEXT. So PAT_NEXT_W repeats the body alone, as the "aaaa" case needs.
        a.push_back((i == n - 1 ? quantified_next : std::string("PAT_NEXT")) + " @b" + std::to_string(i));
    }
    a.push_back("PAT_FINAL");
    return a;
}

// A group of `count` alternatives each a one-character literal, then the
// end: CASE count-1 with its chain of labels.
Alternative alternation(int count, char last) {
    // For count 3 and last 'z' the branches are A, B and z. The op's operand is one less than the
    // number of branches, here 2.
    Alternative a{"PAT_CASE " + std::to_string(count - 1)};
    for (int i = 0; i < count; ++i) {
        a.push_back(std::string("l").append(std::to_string(i)).append(":"));
        // Points at the next branch. The last one points at l<count>, which is placed after the
        // loop, so the chain has a valid end.
        a.push_back("PAT_LABEL @l" + std::to_string(i + 1));
        // Indexes 0 to 24 give A to Y, later ones a, b and so on. With 40 branches the last
        // computed letter in use is index 38, 'n', so none of them equals the 'z' the tests pass
        // as `last`, and "z" can match through the final branch alone.
        const char letter = static_cast<char>(i < 25 ? 'A' + i : 'a' + (i - 25));
        a.push_back(std::string("PAT_LIT 1 '") + (i == count - 1 ? last : letter) + "'");
        // The last branch needs no jump, because the end label follows it directly.
        if (i < count - 1) a.push_back("PAT_JUMP @end");
    }
    a.push_back("l" + std::to_string(count) + ":");
    a.push_back("end:");
    a.push_back("PAT_FINAL");
    return a;
}

// The tunables are globals of the process, so a test that changes them would affect the ones run
// after it. They are reset on both sides of a test, and the tests here may set them freely.
class PatExec : public testing::Test {
  protected:
    void SetUp() override {
        // The high-water mark of the complexity count. It has to start at zero, because the limit
        // is tested only once a count reaches the mark.
        ADU_pat_cmplx_max = 0;
        ADU_pat_cmplx_lim = ADU_PAT_CMPLX_LIM_DEFAULT;
        ADU_pat_debug = 0;
        ADU_pat_seg_sz = 0;
    }
    // Puts the same defaults back for tests outside this fixture that share the process.
    void TearDown() override { SetUp(); }
    // A single-byte session. Tests of double-byte text open their own session beside it.
    adutest::CharsetSession session{adutest::Charset::single};
};

struct Case {
    const char* what;
    std::vector<Alternative> alts;
    std::string value;
    bool match;
    // 99 means that the exact value is not compared. The rows that do pin one use 1 or -1.
    i4 result = 99;   // the exact non-match value where it matters
};

const std::vector<Case>& cases() {
    // Some operands need explaining. In PAT_NSET_1 5 3 '-acb' the first number is one more than
    // the quoted text and the second is the length of the positive part: the range a to c, less b.
    // In PAT_BSET_1 96 1 '00100000' the bits count from the left, starting at character 96, so the
    // third bit is 98, 'b'. PAT_FNDLIT stops at its first hit: over "aba" it leaves "ba", and
    // PAT_FINAL then refuses. Over "aaab" the literal 'aab' is found from the second character.
    static const std::vector<Case> kCases = {
        {"no alternative", {}, "abc", false, 1},
        {"empty value, any number of characters", {{"PAT_ANY_0_W"}}, "", true},
        {"empty value, one character", {{"PAT_ANY_1"}}, "", false, -1},
        {"value goes on past the pattern", {{"PAT_LIT 2 'ab'", "PAT_FINAL"}}, "abc", false, 1},
        {"literal differs", {{"PAT_LIT 3 'abc'", "PAT_FINAL"}}, "abd", false, 1},
        {"literal", {{"PAT_LIT 3 'abc'", "PAT_FINAL"}}, "abc", true},
        {"literal longer than the value", {{"PAT_LIT 4 'abcd'", "PAT_FINAL"}}, "abc", false, -1},
        {"find literal restarts inside a partial match", {{"PAT_FNDLIT 3 'aab'", "PAT_FINAL"}}, "aaab", true},
        {"find literal takes the first occurrence only", {{"PAT_FNDLIT 1 'a'", "PAT_FINAL"}}, "aba", false},
        {"find literal absent", {{"PAT_FNDLIT 2 'zz'", "PAT_MATCH"}}, "abcz", false, -1},
        {"end literal", {{"PAT_ENDLIT 3 'xyz'", "PAT_FINAL"}}, "abxyz", true},
        {"end literal differs", {{"PAT_ENDLIT 3 'xyz'", "PAT_FINAL"}}, "abxyy", false, 1},
        {"end literal longer than the value", {{"PAT_ENDLIT 3 'xyz'", "PAT_FINAL"}}, "yz", false, -1},
        {"end literal before the position", {{"PAT_LIT 3 'abc'", "PAT_ENDLIT 2 'cd'", "PAT_FINAL"}}, "abcd", false},
        {"match ends at once", {{"PAT_LIT 1 'a'", "PAT_MATCH", "PAT_NOMATCH"}}, "abc", true},
        {"no match op", {{"PAT_NOMATCH"}}, "", false, 1},
        {"any N", {{"PAT_ANY_N 3", "PAT_FINAL"}}, "abc", true},
        {"any N short", {{"PAT_ANY_N 3", "PAT_FINAL"}}, "ab", false},
        {"any 1 or more, then a literal", {{"PAT_ANY_1_W", "PAT_LIT 1 'x'", "PAT_FINAL"}}, "abx", true},
        {"any 1 or more needs one", {{"PAT_ANY_1_W", "PAT_LIT 1 'x'", "PAT_FINAL"}}, "x", false},
        {"any N or more", {{"PAT_ANY_N_W 2", "PAT_FINAL"}}, "abcde", true},
        {"any N to N+M, upper bound", {{"PAT_ANY_N_M 1 2", "PAT_FINAL"}}, "abc", true},
        {"any N to N+M, past it", {{"PAT_ANY_N_M 1 2", "PAT_FINAL"}}, "abcd", false},
        {"set member in a range", {{"PAT_SET_1 3 '-ac'", "PAT_FINAL"}}, "b", true},
        {"set member past the range", {{"PAT_SET_1 3 '-ac'", "PAT_FINAL"}}, "d", false, -1},
        {"set member below the range", {{"PAT_SET_1 4 'a-xz'", "PAT_FINAL"}}, "b", false, -1},
        {"set holding the marker itself", {{"PAT_SET_1 4 '---x'", "PAT_FINAL"}}, "-", true},
        {"set 0 or more", {{"PAT_SET_0_W 2 'ab'", "PAT_LIT 1 'c'", "PAT_FINAL"}}, "abbac", true},
        {"set N of them", {{"PAT_SET_N 2 1 'a'", "PAT_FINAL"}}, "ab", false},
        {"set N to N+M", {{"PAT_SET_N_M 1 1 1 'a'", "PAT_LIT 1 'b'", "PAT_FINAL"}}, "aab", true},
        {"negated set, empty positive part", {{"PAT_NSET_1 2 0 'x'", "PAT_FINAL"}}, "y", true},
        {"negated set, excluded", {{"PAT_NSET_1 2 0 'x'", "PAT_FINAL"}}, "x", false},
        {"negated set, outside the positive part", {{"PAT_NSET_1 5 3 '-acb'", "PAT_FINAL"}}, "d", false},
        {"negated set, positive and not excluded", {{"PAT_NSET_1 5 3 '-acb'", "PAT_FINAL"}}, "c", true},
        {"negated set, positive but excluded", {{"PAT_NSET_1 5 3 '-acb'", "PAT_FINAL"}}, "b", false},
        {"bitset", {{"PAT_BSET_1_W 96 1 '00100000'", "PAT_FINAL"}}, "bb", true},
        {"bitset miss", {{"PAT_BSET_1 96 1 '00100000'", "PAT_FINAL"}}, "c", false},
        {"negated bitset", {{"PAT_NBSET_N 2 96 1 '00100000'", "PAT_FINAL"}}, "cd", true},
        {"alternation takes any branch", {alternation(3, 'z')}, "B", true},
        {"alternation, last branch", {alternation(3, 'z')}, "z", true},
        {"alternation, no branch", {alternation(3, 'z')}, "q", false},
        {"group twice or three times", {{"PAT_FOR_N_M 2 1 @n", "b:", "PAT_LIT 2 'ab'", "n:", "PAT_NEXT @b", "PAT_FINAL"}},
         "ababab", true},
        {"group not four times", {{"PAT_FOR_N_M 2 1 @n", "b:", "PAT_LIT 2 'ab'", "n:", "PAT_NEXT @b", "PAT_FINAL"}},
         "abababab", false},
        {"group not once", {{"PAT_FOR_N_M 2 1 @n", "b:", "PAT_LIT 2 'ab'", "n:", "PAT_NEXT @b", "PAT_FINAL"}},
         "ab", false},
        {"start and end of the value", {{"PAT_BOS", "PAT_ANY_0_W", "PAT_EOS", "PAT_MATCH"}}, "abc", true},
        {"end of the value too early", {{"PAT_EOS", "PAT_MATCH"}}, "a", false},
        {"nine alternatives, the ninth matches",
         {{"PAT_LIT 1 'A'", "PAT_FINAL"}, {"PAT_LIT 1 'B'", "PAT_FINAL"}, {"PAT_LIT 1 'C'", "PAT_FINAL"},
          {"PAT_LIT 1 'D'", "PAT_FINAL"}, {"PAT_LIT 1 'E'", "PAT_FINAL"}, {"PAT_LIT 1 'F'", "PAT_FINAL"},
          {"PAT_LIT 1 'G'", "PAT_FINAL"}, {"PAT_LIT 1 'H'", "PAT_FINAL"}, {"PAT_LIT 1 'x'", "PAT_FINAL"}},
         "x", true},
        {"eleven nested groups", {nested(11, {"PAT_LIT 1 'a'"})}, "a", true},
        {"eleven nested groups, the innermost repeated",
         {nested(11, {"PAT_LIT 1 'a'"}, "PAT_NEXT_W")}, "aaaa", true},
        {"(a*)* over a's", {{"PAT_FOR_N_M 0 0 @n", "b:", "PAT_SET_0_W 1 'a'", "n:", "PAT_NEXT_W @b", "PAT_FINAL"}},
         "aaaa", true},
        {"(a*)* fails", {{"PAT_FOR_N_M 0 0 @n", "b:", "PAT_SET_0_W 1 'a'", "n:", "PAT_NEXT_W @b", "PAT_FINAL"}},
         "aab", false},
        {"comment and trace ops are skipped",
         {{"PAT_TRACE", "PAT_COMMENT 3 'x%y'", "PAT_BOW", "PAT_LIT 1 'q'", "PAT_NOTRACE", "PAT_FINAL"}}, "q", true},
    };
    // Built on the first call and shared by the tests that walk it, so they get it as const.
    return kCases;
}

TEST_F(PatExec, TableOverTheWholeValue) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(&session.scb, c.alts, c.value);
        EXPECT_EQ(r.status, E_DB_OK);
        // Zero alone means a match. Any other value counts as a non-match here and is printed on
        // failure.
        EXPECT_EQ(r.result == 0, c.match) << r.result;
        if (c.result != 99) {
            EXPECT_EQ(r.result, c.result);
        }
        // No row may come near the default limit. Otherwise a refusal could pass for an expected
        // non-match.
        EXPECT_FALSE(r.too_complex);
    }
}

// Every case again over a long value cut at every place: segments of one
// byte up to one segment for the whole value.
TEST_F(PatExec, TableSplitAtEverySegmentBoundary) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // For "abc" the payloads are 1, 2 and 3, that is three segments, two, and one. The max
        // with 1 lets an empty value run once instead of skipping the loop.
        for (size_t payload = 1; payload <= std::max<size_t>(c.value.size(), 1); ++payload) {
            SCOPED_TRACE(payload);
            // The segment size includes two bytes besides the payload, so a payload of 1 needs
            // segments of 3.
            lostore::Store store(session.scb.scb_server, static_cast<i4>(payload + 2));
            fiharness::Value v = store.make(DB_LVCH_TYPE, c.value);
            const Outcome r = run_value(&session.scb, c.alts, v.desc);
            EXPECT_EQ(r.status, E_DB_OK);
            // Compared as match or non-match only. The exact value pinned in some rows is left to
            // the test over the whole value.
            EXPECT_EQ(r.result == 0, c.match) << r.result;
            EXPECT_FALSE(r.too_complex);
            EXPECT_EQ(store.open_gets(), 0u);   // every get sequence ended
        }
    }
}

// A value whose data ends exactly at a segment's end, followed by an empty
// last segment: the context that used up its code there parks and matches
// when the empty segment arrives; a literal cut by the boundary resumes
// with the same byte.
TEST_F(PatExec, EmptyLastSegmentAndLiteralAcrossSegments) {
    // Five bytes leave a payload of three, which is enough for "abc", the longest segment in the
    // table.
    lostore::Store store(session.scb.scb_server, 5);
    // The first row has no PAT_FINAL on purpose: its code runs out exactly where the data of the
    // first segment does. The row that tests the end of the string after "ab" must fail, because
    // another segment with "c" still follows.
    const struct { const char* what; std::vector<std::string> segs; Alternative alt; bool match; } cases[] = {
        {"code used up at the end of data", {"abc", ""}, {"PAT_LIT 3 'abc'"}, true},
        {"final at the end of data", {"abc", ""}, {"PAT_LIT 3 'abc'", "PAT_FINAL"}, true},
        {"end of string at the end of data", {"abc", ""}, {"PAT_LIT 3 'abc'", "PAT_EOS", "PAT_FINAL"}, true},
        {"end of string before more data", {"ab", "c"}, {"PAT_LIT 2 'ab'", "PAT_EOS", "PAT_ANY_0_W", "PAT_FINAL"},
         false},
        {"literal across the boundary", {"ab", "cd"}, {"PAT_LIT 4 'abcd'", "PAT_FINAL"}, true},
        {"literal across the boundary differs", {"ab", "ce"}, {"PAT_LIT 4 'abcd'", "PAT_FINAL"}, false},
        {"set op waits for the next segment", {"ab", "c"}, {"PAT_ANY_N 2", "PAT_SET_1 3 '-ac'", "PAT_FINAL"}, true},
        {"find literal across segments", {"aa", "ab"}, {"PAT_FNDLIT 3 'aab'", "PAT_FINAL"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t len = 0;
        for (const std::string& s : c.segs) len += s.size();
        // The total length is passed beside the segments, so an empty last segment adds a delivery
        // but no length.
        fiharness::Value v = store.make_segments(DB_LVCH_TYPE, c.segs, static_cast<i4>(len));
        // One store serves all the rows and its counter keeps growing, so the deliveries of a run
        // are taken as a difference.
        const i4 before = store.delivered();
        const Outcome r = run_value(&session.scb, {c.alt}, v.desc);
        EXPECT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.result == 0, c.match) << r.result;
        // A match has to have read up to the last segment, the empty one included: {"abc", ""}
        // must count two. A non-match may be decided earlier, so nothing is asked of it.
        if (c.match) {
            EXPECT_EQ(store.delivered() - before, static_cast<i4>(c.segs.size()));
        }
    }
}

// A double-byte character cut by a segment's end reaches the executor
// whole at the front of the next segment.
TEST_F(PatExec, DoubleByteCharacterCutBySegmentEnd) {
    adutest::CharsetSession dbl(adutest::Charset::dbl);
    // Five bytes but three characters: 'a' and two of two bytes each.
    const std::string value = "a\xB0\xB1\xB0\xB2";
    // Payloads from 1 to 5 bytes. With 2 the plain cuts would fall after a B0, after B1 B0 and
    // after B2, splitting both double-byte characters. With 5 the value fits in one segment.
    for (i4 seglen = 3; seglen <= 7; ++seglen) {
        SCOPED_TRACE(seglen);
        lostore::Store store(dbl.scb.scb_server, seglen);
        fiharness::Value v = store.make(DB_LVCH_TYPE, value);
        // Three wildcards cover the value only if characters are counted. Taken as bytes, two
        // would be left over and PAT_FINAL would fail.
        EXPECT_EQ(run_value(&dbl.scb, {{"PAT_ANY_N 3", "PAT_FINAL"}}, v.desc).result, 0);
        fiharness::Value w = store.make(DB_LVCH_TYPE, value);
        // The set's text is four bytes holding two characters, so both members have to be compared
        // whole, even where a cut went through them.
        EXPECT_EQ(run_value(&dbl.scb, {{"PAT_LIT 1 'a'", "PAT_SET_N 2 4 '\xB0\xB1\xB0\xB2'", "PAT_FINAL"}},
                            w.desc).result, 0);
    }
}

// The complexity count is the most states one place of the value held:
// an alternation of n one-character literals holds at least its n
// branches at the first place. At the limit the evaluation answers; one
// below, it ends at once, too complex.
TEST_F(PatExec, ComplexityLimitOverTheTunables) {
    // The limits are derived from a measured run for each size, so the test does not depend on how
    // many states the executor happens to need.
    for (const int alternatives : {3, 14, 40}) {
        SCOPED_TRACE(testing::Message() << alternatives << " alternatives");
        // Without this the mark of the previous size would remain, and the comparison with this
        // run's own count below would not hold.
        ADU_pat_cmplx_max = 0;
        const Outcome unlimited = run(&session.scb, {alternation(alternatives, 'z')}, "z");
        ASSERT_EQ(unlimited.result, 0);
        ASSERT_FALSE(unlimited.too_complex);
        EXPECT_GE(unlimited.count, static_cast<u_i4>(alternatives));
        // The mark started at zero, so after one run it must equal that run's count.
        EXPECT_EQ(static_cast<u_i4>(ADU_pat_cmplx_max), unlimited.count);
        // If the measured count were 5, a limit of 5 must still answer and a limit of 4 must
        // refuse.
        for (const u_i4 limit : {unlimited.count, unlimited.count - 1}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit);
            // The run before has raised the mark. From zero, the limit is tested at every new
            // maximum.
            ADU_pat_cmplx_max = 0;
            ADU_pat_cmplx_lim = static_cast<i4>(limit);
            const Outcome r = run(&session.scb, {alternation(alternatives, 'z')}, "z");
            EXPECT_EQ(r.status, E_DB_OK);
            EXPECT_EQ(r.too_complex, limit < unlimited.count);
            if (r.too_complex) {
                // A refused evaluation must not look like a match to a caller that reads the
                // result alone.
                EXPECT_NE(r.result, 0);
                // Fewer steps than the full run show that the evaluation stopped where the limit
                // was passed and did not merely set the flag at the end.
                EXPECT_LT(r.steps, unlimited.steps);
            } else {
                EXPECT_EQ(r.result, 0);
            }
        }
        // The next size measures its count first and needs the generous limit for that.
        ADU_pat_cmplx_lim = ADU_PAT_CMPLX_LIM_DEFAULT;
    }
    // The limit is tested only when the count reaches the high-water mark:
    // after a higher mark a later evaluation is not refused.
    ADU_pat_cmplx_lim = 1;
    // Far above what 14 branches reach, so even a limit of 1 is not consulted.
    ADU_pat_cmplx_max = 1000;
    EXPECT_FALSE(run(&session.scb, {alternation(14, 'z')}, "z").too_complex);
    // The mark only rises, and this run stayed below it.
    EXPECT_EQ(ADU_pat_cmplx_max, 1000);
}

// Without the pass rule '(a*)*' would fork empty passes at one place until
// the limit refused one, whatever the value (the empty value included).
TEST_F(PatExec, EmptyLoopPassForksNoFurtherPass) {
    // The inner a* can match nothing, so a pass of the outer loop may end at the place where it
    // began.
    const Alternative star{"PAT_FOR_N_M 0 0 @n", "b:", "PAT_SET_0_W 1 'a'", "n:", "PAT_NEXT_W @b", "PAT_FINAL"};
    for (const char* v : {"", "a", "aaaa", "aaab"}) {
        SCOPED_TRACE(v);
        const Outcome r = run(&session.scb, {star}, v);
        EXPECT_FALSE(r.too_complex);
        // Only a 'b' in the value prevents a match. The empty string and runs of a's match.
        EXPECT_EQ(r.result == 0, std::string(v).find('b') == std::string::npos);
    }
}

TEST_F(PatExec, SetPatsAndFreeReleaseEveryContext) {
    // Nine alternatives: the ninth context comes from the heap and starts
    // fresh like the others; free gives it back.
    std::vector<Alternative> alts(9, Alternative{"PAT_LIT 1 'x'", "PAT_FINAL"});
    // Loaded before the memory figures are taken, so that the list itself is not part of the
    // difference.
    pattest::Loaded l = pattest::load(pattest::assemble(alts));
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, l.list.data());
    u_i8 before_user = 0, before_total = 0;
    // The baseline comes after the match block is initialised and before the contexts are set up.
    // What is measured is therefore what set_pats allocates and free gives back.
    MEactual(&before_user, &before_total);
    ASSERT_EQ(adu_patcomp_set_pats(&pmb), E_DB_OK);
    int n = 0, heap = 0;
    // Straight after set_pats the contexts all hang on the waiting list, one for each alternative,
    // with the program counter on the first op of its alternative.
    for (ADU_PAT_CONTEXT* c = pmb.pmb_waiting; c; c = c->pcx_next, ++n) {
        EXPECT_EQ(c->pcx_state, ADU_PAT_ST_FRESH);
        EXPECT_EQ(*c->pcx_pc, PAT_LIT);
        // A context whose address lies outside the block's inline array came from the heap. Nine
        // contexts with one on the heap mean that the array holds eight.
        if (c < pmb.pmb_inline || c >= pmb.pmb_inline + ADU_PAT_INLINE_CTX) ++heap;
    }
    EXPECT_EQ(n, 9);
    EXPECT_EQ(heap, 1);
    // No spare context may be left over: the inline ones are used up before the heap is asked.
    EXPECT_EQ(pmb.pmb_free, nullptr);
    EXPECT_EQ(pmb.pmb_ctx_count, 0u);   // the initial contexts are not counted
    adu_patcomp_free(&pmb);
    u_i8 after_user = 0, after_total = 0;
    MEactual(&after_user, &after_total);
    EXPECT_EQ(after_user, before_user);
    // A null block has to be accepted as well.
    adu_patcomp_free(nullptr);
}

TEST_F(PatExec, DoubleByteSubject) {
    adutest::CharsetSession dbl(adutest::Charset::dbl);
    const std::string ch = "\xB0\xB1";   // one double-byte character
    // The doubled backslashes leave the escapes for the loader of the debug text to read, while
    // the subject values hold the raw bytes. 176 is 0xB0, the first byte of the character, so the
    // bitset's first bit selects it. In the last row 0xB1 does occur, but as a second byte: a
    // search by bytes would find it, one by characters must not.
    const struct { const char* what; Alternative alt; std::string value; bool match; } cases[] = {
        {"_ takes both bytes", {"PAT_ANY_1", "PAT_FINAL"}, ch, true},
        {"_ then a byte", {"PAT_ANY_1", "PAT_FINAL"}, ch + "x", false},
        {"literal of double-byte characters", {"PAT_LIT 4 '\\xB0\\xB1\\xB0\\xB2'", "PAT_FINAL"}, ch + "\xB0\xB2", true},
        {"literal, second byte differs", {"PAT_LIT 2 '\\xB0\\xB2'", "PAT_FINAL"}, ch, false},
        {"bitset tests the first byte only", {"PAT_BSET_1 176 1 '10000000'", "PAT_FINAL"}, ch, true},
        {"set range of double-byte characters", {"PAT_SET_1 5 '-\\xB0\\xA1\\xB0\\xFE'", "PAT_FINAL"}, ch, true},
        {"lead byte at the value's end is one character", {"PAT_LIT 1 'a'", "PAT_ANY_1", "PAT_FINAL"},
         std::string("a\xB0"), true},
        {"find literal steps by characters", {"PAT_FNDLIT 1 '\\xB1'", "PAT_MATCH"}, ch, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The double-byte session is passed here, not the fixture's. With single-byte rules the
        // first row would leave B1 unread and fail.
        const Outcome r = run(&dbl.scb, {c.alt}, c.value);
        EXPECT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.result == 0, c.match) << r.result;
    }
}

}  // namespace
