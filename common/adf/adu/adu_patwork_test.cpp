// The pattern executors in bounded work: every state of a pattern (its ops
// with their counts unrolled) runs at most once at each place of the
// value, so the steps of an evaluation stay within a small multiple of the
// unrolled ops times the value's characters, whatever the pattern; and a
// pattern a user writes is answered, not refused as too complex. One
// table of patterns and value lengths, run by each of the five executors.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "common/adf/adu/adu_lcoll_image.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"

namespace {

constexpr u_i4 kSimilar = static_cast<u_i4>(AD_PAT_KIND_SIMILAR) << AD_PAT_KIND_SHIFT;
constexpr u_i4 kLike = 0;

// The states a list can hold at one place: each op once, a literal or a
// counted op once per character it takes, everything inside a loop once
// per pass the loop can make.
u_i8 unrolled(const std::vector<u_i2>& list) {
    u_i8 total = 0;
    for (i4 at = ADU_PAT_HDR_WORDS; at < list[ADU_PAT_W_LENGTH] && list[at] > 0; at += list[at]) {
        const u_i1* p = reinterpret_cast<const u_i1*>(list.data() + at + 1);
        const u_i1* end = reinterpret_cast<const u_i1*>(list.data() + at + list[at]);
        std::vector<u_i8> passes{1};
        while (p < end) {
            const u_i1 op = *p;
            i4 n = 0, m = 0, number = 0;
            if (adu_pat_decode(&p, &n, &m, &number, nullptr, nullptr) != 0) break;
            const u_i8 counts = 1 + static_cast<u_i8>(std::max(n, 0)) + static_cast<u_i8>(std::max(m, 0));
            if (op == PAT_FOR_N_M) {
                passes.push_back(passes.back() * counts);
            } else if ((op == PAT_NEXT || op == PAT_NEXT_W) && passes.size() > 1) {
                total += passes.back();
                passes.pop_back();
                continue;
            }
            const bool text = op == PAT_LIT || op == PAT_FNDLIT || op == PAT_ENDLIT;
            total += passes.back() * (counts + (text ? static_cast<u_i8>(number) : 0));
        }
    }
    return total;
}

enum class Exec { bytes, utf8, collated, units, elements };
const char* name(Exec e) {
    switch (e) {
    case Exec::bytes: return "bytes";
    case Exec::utf8: return "UTF-8";
    case Exec::collated: return "collated";
    case Exec::units: return "UCS-2 units";
    default: return "collation elements";
    }
}

struct Evaluation {
    DB_STATUS status = E_DB_OK;
    i4 result = 99;
    bool too_complex = false;
    u_i4 count = 0;
    u_i8 steps = 0;
    u_i8 unrolled = 0;
};

std::vector<u_i1> counted(const std::string& bytes, size_t count) {
    std::vector<u_i1> d(2 + bytes.size());
    const u_i2 n = static_cast<u_i2>(count);
    std::memcpy(d.data(), &n, 2);
    std::memcpy(d.data() + 2, bytes.data(), bytes.size());
    return d;
}

std::string units(const std::string& ascii) {
    std::string out;
    for (const char ch : ascii) out.append({ch, '\0'});   // little-endian machine order
    return out;
}

// Compiles `pattern` (ASCII) of `kind` for executor `e` and runs it over
// `value` (ASCII) in a session of that executor.
Evaluation run(Exec e, const std::string& pattern, u_i4 kind, const std::string& value,
               std::vector<u_i2>* compiled = nullptr) {
    static std::vector<char> coll = lcolltest::fixture_table();
    adutest::CharsetSession s(e == Exec::utf8 ? adutest::Charset::utf8 : adutest::Charset::single);
    const bool national = e == Exec::units || e == Exec::elements;
    if (e == Exec::collated) s.scb.scb_local_collation = reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(coll.data());
    if (national) s.scb.scb_unicode_collation = ucoltest::table();
    const u_i4 flags = kind | (e == Exec::utf8       ? AD_PAT_UTF8_UCS_BASIC
                               : e == Exec::collated ? AD_PAT_COLLATE
                               : e == Exec::units    ? AD_PAT_UCS_BASIC
                               : e == Exec::elements ? AD_PAT_UNICODE_CE
                                                     : 0u);
    std::vector<u_i1> pv = national ? counted(units(pattern), pattern.size()) : counted(pattern, pattern.size());
    DB_VALUE_DESC p{pv.data(), static_cast<i4>(pv.size()), national ? DB_NVCHR_TYPE : DB_VCH_TYPE, 0, -1};
    std::vector<u_i2> list(8000, 0);
    list[0] = 8000;
    ADU_PAT_MATCH_BLOCK pmb;
    pmb.pmb_pattern = list.data();
    Evaluation r;
    r.status = national ? adu_patcomp_like_uni(&s.scb, &p, nullptr, flags, &pmb)
                        : adu_patcomp_like(&s.scb, &p, nullptr, flags, &pmb);
    EXPECT_EQ(r.status, E_DB_OK) << std::hex << s.scb.scb_error.err_id;
    if (r.status != E_DB_OK) {
        adu_patcomp_free(&pmb);
        return r;
    }
    r.unrolled = unrolled(list);
    if (compiled != nullptr) *compiled = list;
    std::vector<u_i1> vv = national ? counted(units(value), value.size()) : counted(value, value.size());
    DB_VALUE_DESC v{vv.data(), static_cast<i4>(vv.size()), national ? DB_NVCHR_TYPE : DB_VCH_TYPE, 0, -1};
    ADU_PAT_DATA_ACCESS pda;
    r.status = adu_patda_init(&s.scb, &v, &pmb, &pda);
    if (r.status == E_DB_OK) {
        switch (e) {
        case Exec::bytes: r.status = adu_pat_execute(&pmb, &pda, &r.result); break;
        case Exec::utf8: r.status = adu_pat_execute_utf8(&pmb, &pda, &r.result); break;
        case Exec::collated: r.status = adu_pat_execute_col(&pmb, &pda, &r.result); break;
        case Exec::units: r.status = adu_pat_execute_uni(&pmb, &pda, &r.result); break;
        case Exec::elements: r.status = adu_pat_execute_uniCE(&pmb, &pda, &r.result); break;
        }
    }
    adu_patda_term(&pda);
    r.too_complex = (pmb.pmb_flags & PMB_TOO_COMPLEX) != 0;
    r.count = pmb.pmb_ctx_count;
    r.steps = pmb.pmb_steps;
    adu_patcomp_free(&pmb);
    return r;
}

class PatWork : public testing::Test {
  protected:
    void SetUp() override {
        ADU_pat_cmplx_max = 0;
        ADU_pat_debug = 0;
        ASSERT_NE(ucoltest::table(), nullptr);
    }
    void TearDown() override { ADU_pat_cmplx_max = 0; }
};

// Steps allowed per unrolled op and character of the value (a state takes
// a few steps: its op, the character, the fork it leaves).
constexpr u_i8 kStepsPerStateAndChar = 8;

struct WorkCase {
    const char* pattern;
    u_i4 kind;
    std::vector<size_t> lengths;   // of the value: that many 'a'
    const char* tail;              // then this
    bool match;
};

// The patterns choices meet again in: groups repeated a counted number
// of times around wildcards, groups of groups that can take nothing,
// alternatives that overlap; and wildcards side by side.
const std::vector<WorkCase>& work_cases() {
    static const std::vector<WorkCase> k = {
        {"(%a){10}x", kSimilar, {0, 9, 10, 200, 16000, 30000}, "", false},
        {"(%a){10}x", kSimilar, {9}, "x", false},
        {"(%a){10}x", kSimilar, {10, 2000}, "x", true},
        {"(%a){50}x", kSimilar, {49, 5000}, "", false},
        {"(%a){50}x", kSimilar, {49}, "x", false},
        {"(%a){50}x", kSimilar, {50, 1000}, "x", true},
        {"(%a){200}x", kSimilar, {1500}, "", false},
        {"(%a){200}x", kSimilar, {199}, "x", false},
        {"(%a){200}x", kSimilar, {200, 1500}, "x", true},
        {"(a*)*b", kSimilar, {0, 100, 3000}, "", false},
        {"(a*)*b", kSimilar, {0, 100}, "b", true},
        {"(a|aa)*b", kSimilar, {30, 3000}, "", false},
        {"(a|aa)*b", kSimilar, {30}, "b", true},
        {"(a|a)*b", kSimilar, {20, 3000}, "", false},
        {"(a|a)*b", kSimilar, {20}, "b", true},
        {"(a{2,40}){1,40}x", kSimilar, {1, 40, 300}, "", false},
        {"(a{2,40}){1,40}x", kSimilar, {1}, "x", false},
        {"(a{2,40}){1,40}x", kSimilar, {2, 40, 1600}, "x", true},
        {"(a{2,40}){1,40}x", kSimilar, {1601}, "x", false},
        {"(a?){30}a{30}", kSimilar, {29, 200}, "", false},
        {"(a?){30}a{30}", kSimilar, {30, 60}, "", true},
        {"((%a){20}){5}x", kSimilar, {99, 1000}, "", false},
        {"((%a){20}){5}x", kSimilar, {100}, "x", true},
        {"(_*a){8}b", kSimilar, {40, 2000}, "", false},
        {"%a_%a_%a_%a_%a_%a_%a_%b", kLike, {40, 2000}, "", false},
        {"%a_%a_%a_%a_%a_%a_%a_%b", kLike, {60}, "b", true},
    };
    return k;
}

TEST_F(PatWork, EveryExecutorMatchesInWorkBoundedByThePatternTimesTheValue) {
    for (const Exec e : {Exec::bytes, Exec::utf8, Exec::collated, Exec::units, Exec::elements}) {
        SCOPED_TRACE(name(e));
        for (const WorkCase& c : work_cases()) {
            for (const size_t n : c.lengths) {
                const std::string value = std::string(n, 'a') + c.tail;
                SCOPED_TRACE(testing::Message() << "'" << c.pattern << "' over " << n << " a and '" << c.tail << "'");
                const Evaluation r = run(e, c.pattern, c.kind, value);
                ASSERT_EQ(r.status, E_DB_OK);
                EXPECT_FALSE(r.too_complex) << r.count;
                EXPECT_EQ(r.result == 0, c.match) << r.result;
                EXPECT_LE(r.steps, kStepsPerStateAndChar * r.unrolled * (value.size() + 1))
                    << r.unrolled << " unrolled states";
            }
        }
    }
}

}  // namespace

// A stored list a peer may send, which the pattern-list fuzz harness found
// taking minutes: a group of 170 passes or more around ANY_N_M 0 97, then
// NOMATCH, over a value of 113 bytes (the harness's input: its selector,
// the value's length, the value, the list).
TEST_F(PatWork, TheStoredListTheFuzzerFoundEndsInBoundedWork) {
    const std::string hex =
        "0571000300f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f2f21900000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "00000000000000000061650300611c000b00010000510000070004aa00031c006106fdf9ff0b000000000000000000000000"
        "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000090c2"
        "ab81ff7f0000000000000000000061ff976165ffd2fcff9c61410b0001000000510807001c050078f0782f00080001002578"
        "2079040017002000030000422a300201000000000b";
    std::string in;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) in += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    ASSERT_EQ(in.size(), 271u);
    const size_t n = static_cast<u_i1>(in[1]) | static_cast<size_t>(static_cast<u_i1>(in[2])) << 8;
    const std::string value = in.substr(3, n), bytes = in.substr(3 + n);
    std::vector<u_i2> list(bytes.size() / 2 + 1, 0);
    std::memcpy(list.data(), bytes.data(), bytes.size());
    ASSERT_EQ(adu_pat_check(nullptr, list.data(), static_cast<i8>(bytes.size())), E_DB_OK);
    static std::vector<char> coll = lcolltest::fixture_table();
    for (const bool collated : {false, true}) {
        SCOPED_TRACE(collated ? "collated" : "bytes");
        adutest::CharsetSession s(adutest::Charset::single);
        if (collated) s.scb.scb_local_collation = reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(coll.data());
        ADU_PAT_MATCH_BLOCK pmb;
        adu_pat_mb_init(&pmb, list.data());
        ASSERT_EQ(adu_patcomp_set_pats(&pmb), E_DB_OK);
        std::vector<u_i1> vv = counted(value, value.size());
        DB_VALUE_DESC v{vv.data(), static_cast<i4>(vv.size()), DB_VCH_TYPE, 0, -1};
        ADU_PAT_DATA_ACCESS pda;
        i4 result = 99;
        DB_STATUS st = adu_patda_init(&s.scb, &v, &pmb, &pda);
        if (st == E_DB_OK)
            st = collated ? adu_pat_execute_col(&pmb, &pda, &result) : adu_pat_execute(&pmb, &pda, &result);
        adu_patda_term(&pda);
        EXPECT_EQ(st, E_DB_OK);
        EXPECT_NE(result, 0);   // the list ends with NOMATCH
        EXPECT_EQ(pmb.pmb_flags & PMB_TOO_COMPLEX, 0);
        EXPECT_LE(pmb.pmb_steps, kStepsPerStateAndChar * unrolled(list) * (value.size() + 1));
        adu_patcomp_free(&pmb);
    }
}

namespace {

// A quantifier applies to the one element it follows, also where that
// element was written beside an equal one (a run of '_', equal sets) and
// the two were kept as one op: '_+_{4,5}' takes five characters or more,
// not eight. Every pair of quantified elements of one class, with a '%'
// or nothing before them, over values of 0 to 9 characters of the class,
// against the lengths the quantifiers allow; in every executor.
TEST_F(PatWork, AQuantifierTakesTheOneElementItFollows) {
    struct Quantifier {
        const char* text;
        size_t lo, hi;   // hi kMany: no end
    };
    constexpr size_t kMany = 1000;
    const Quantifier firsts[] = {{"", 1, 1}, {"+", 1, kMany}, {"?", 0, 1}, {"{1,3}", 1, 3}, {"{2,}", 2, kMany}};
    const Quantifier seconds[] = {{"{2,3}", 2, 3}, {"{4,5}", 4, 5},     {"*", 0, kMany},
                                  {"{0}", 0, 0},   {"{3,}", 3, kMany}, {"{12,14}", 12, 14}};
    // An element and a character it takes.
    const struct {
        const char* text;
        char member;
    } elements[] = {{"_", 'a'}, {"[az]", 'z'}, {"[^bc]", 'a'}};
    for (const Exec e : {Exec::bytes, Exec::utf8, Exec::collated, Exec::units, Exec::elements}) {
        SCOPED_TRACE(name(e));
        for (const auto& el : elements) {
            for (const bool percent : {false, true}) {
                for (const Quantifier& q1 : firsts) {
                    for (const Quantifier& q2 : seconds) {
                        const std::string pattern =
                            std::string(percent ? "%" : "") + el.text + q1.text + el.text + q2.text;
                        const size_t lo = q1.lo + q2.lo;
                        const size_t hi = percent || q1.hi == kMany || q2.hi == kMany ? kMany : q1.hi + q2.hi;
                        // The lengths around each end of what the pattern allows.
                        std::vector<size_t> lengths = {0, lo, lo + 1, 17};
                        if (lo > 0) lengths.push_back(lo - 1);
                        if (hi != kMany) lengths.insert(lengths.end(), {hi, hi + 1});
                        for (const size_t n : lengths) {
                            const Evaluation r = run(e, pattern, kSimilar, std::string(n, el.member));
                            ASSERT_EQ(r.status, E_DB_OK) << pattern;
                            EXPECT_EQ(r.result == 0, n >= lo && n <= hi) << "'" << pattern << "' over " << n;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// Words of the compiled list: the pattern as written, counts not unrolled.
u_i8 written(const std::vector<u_i2>& list) { return list[ADU_PAT_W_LENGTH]; }

// Counted groups nested in counted groups, and groups of a '%' and a
// choice repeated a counted number of times: states that differ only in
// a count that can no longer change the answer are one state, so the
// work stays within a small multiple of the pattern as written (not
// unrolled) times the value, and nothing is refused as too complex.
TEST_F(PatWork, NestedCountsCostThePatternAsWrittenTimesTheValue) {
    std::string alternatives;   // aa|ab|...: 100 of two letters
    for (char x = 'a'; x <= 'j'; ++x)
        for (char y = 'a'; y <= 'j'; ++y) alternatives += std::string(alternatives.empty() ? "" : "|") + x + y;
    // The values are shorter than the 30,000 characters (the work
    // grows with them alike; the bound says so).
    std::string ab;
    for (int i = 0; i < 1500; ++i) ab += "ab";
    const std::string a(300, 'a');
    const struct {
        std::string pattern, value;
        bool match;
    } cases[] = {
        {"((a|b){1,100}){1,100}x", ab + "x", true},
        {"((a|b){1,100}){1,100}x", ab + ab + ab + ab + "x", false},   // 12,000 > 100 x 100
        {"((a|b){1,100}){1,100}x", "x", false},
        {"((ab|cd){1,100}){1,100}x", ab + "x", true},
        {"((ab|cd){1,100}){1,100}x", ab + "ax", false},
        {"(%(" + alternatives + ")){50}x", a, false},
        {"(%(" + alternatives + ")){50}x", a + "x", true},
        {"(%(a|b|c|d|e|f|g|h|i|j)){100}x", a, false},
        {"(%(a|b|c|d|e|f|g|h|i|j)){100}x", a + "x", true},
        {"(%a){255}x", a + a + "x", true},
        {"(%a){255}x", std::string(254, 'a') + "x", false},
        {"([ab]){1,100}([ab]){1,100}x", ab.substr(0, 150) + "x", true},
        // '%' inside a counted group: the passes a context has left are
        // its state, and each is met once a place.
        {"(%a%b){100}x", ab.substr(0, 600), false},
        {"(%a%b){100}x", ab.substr(0, 600) + "x", true},
        {"(%a%b){100}x", ab.substr(0, 198) + "x", false},
        {"(%a%b){100}x", ab.substr(0, 200) + "x", true},
        {"%(a%){100}x", ab.substr(0, 600), false},
        {"%(a%){100}x", ab.substr(0, 198) + "x", false},
        {"%(a%){100}x", ab.substr(0, 200) + "x", true},
        {"((_|%a){3,5}){10,}x", ab.substr(0, 600), false},
        {"((_|%a){3,5}){10,}x", ab.substr(0, 600) + "x", true},
        {"((_|%a){3,5}){10,}x", ab.substr(0, 29) + "x", false},
        {"((_|%a){3,5}){10,}x", ab.substr(0, 30) + "x", true},
        {"(_%_){30}x", ab.substr(0, 600), false},
        {"(_%_){30}x", ab.substr(0, 59) + "x", false},
        {"(_%_){30}x", ab.substr(0, 60) + "x", true},
        {"(%(" + alternatives + ")){50}x", ab.substr(0, 600), false},
        {"(%(" + alternatives + ")){50}x", ab.substr(0, 600) + "x", true},
    };
    // Steps per word of the list and character of the value.
    constexpr u_i8 kStepsPerWordAndChar = 16;
    for (const Exec e : {Exec::bytes, Exec::utf8, Exec::collated, Exec::units, Exec::elements}) {
        SCOPED_TRACE(name(e));
        for (const auto& c : cases) {
            // Appends, not a chain of temporaries: an optimised build misreads the chain's bounds.
            std::string trace = "'";
            trace.append(c.pattern, 0, 40);
            trace += "' over ";
            trace += std::to_string(c.value.size());
            trace += " characters";
            SCOPED_TRACE(trace);
            std::vector<u_i2> list;
            const Evaluation r = run(e, c.pattern, kSimilar, c.value, &list);
            ASSERT_EQ(r.status, E_DB_OK);
            EXPECT_FALSE(r.too_complex) << r.count;
            EXPECT_EQ(r.result == 0, c.match) << r.result;
            EXPECT_LE(r.steps, kStepsPerWordAndChar * written(list) * (c.value.size() + 1))
                << written(list) << " words";
        }
    }
}

}  // namespace

namespace {

// Counted groups whose bodies hold '%': passes of a body that holds it
// outside its choices and inner loops run together as one, and contexts
// that differ only in the passes they have left are one where one's
// contain the other's; where the '%' lies inside a choice or an inner
// loop they are not. Every value of a, b and x up to six characters,
// against the same pattern as an ECMAScript expression, in every
// executor.
TEST_F(PatWork, CountedGroupsAroundAPercentAgreeWithARegularExpression) {
    const char* const patterns[] = {
        "(%a%b){2}x",   "%(a%){3}x",      "((_|%a){1,2}){2,}x", "(_%_){2}x",       "(%(a|b)){3}x",
        "(a%|b){3}x",   "(a(%|b)){2,3}x", "((a%){2}b){1,2}x",   "(b%a|%b){2}x",    "((%a){1,2}b){1,3}x",
        "(a_%){2,}b",   "(a{1,2}%){2}b",  "(_{1,}a){2}x",       "(%a){2}(%b){2}x", "(a%b){1,3}",
        "((a|%b)%){2,3}", "%(b|a%){3}x",  "%(b(a%){0,1}){3}x",
    };
    std::vector<std::string> values{""};
    for (size_t i = 0; values[i].size() < 6; ++i)
        for (const char ch : {'a', 'b', 'x'}) values.push_back(values[i] + ch);
    for (const char* pattern : patterns) {
        std::string expression;
        for (const char* p = pattern; *p != '\0'; ++p)
            expression += *p == '%' ? ".*" : *p == '_' ? "." : std::string(1, *p);
        const std::regex re(expression);
        size_t matching = 0;
        for (const std::string& value : values) matching += std::regex_match(value, re) ? 1 : 0;
        EXPECT_GT(matching, 0u) << pattern;
        EXPECT_LT(matching, values.size()) << pattern;
        for (const Exec e : {Exec::bytes, Exec::utf8, Exec::collated, Exec::units, Exec::elements}) {
            SCOPED_TRACE(testing::Message() << "'" << pattern << "' " << name(e));
            for (const std::string& value : values) {
                const Evaluation r = run(e, pattern, kSimilar, value);
                ASSERT_EQ(r.status, E_DB_OK) << value;
                ASSERT_EQ(r.result == 0, std::regex_match(value, re)) << "'" << value << "'";
            }
        }
    }
}

}  // namespace
