// The fast roads of the UTF-8 collation compare (a common start left out,
// ASCII read as it stands and stopped where the first level differs,
// values decoded and normalised in the compare's own stack space) against
// the general road (both values decoded and normalised whole, their
// elements walked level by level), over generated values of every script
// the roads tell apart, of every length up to 32,000 bytes, differing at
// the start, in the middle or at the end; in the installed table and in a
// copy with contractions, a non-starter among the ASCII characters and a
// backwards second level. And a compare of values under 2,000 bytes takes
// no heap block.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cl/hdr/me.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adc.h"
#include "common/hdr/aducmp.h"
#include "tools/testsupport/fi_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define ADU_TEST_ALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADU_TEST_ALLOC_HOOKS 1
#endif
#endif
#ifdef ADU_TEST_ALLOC_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

using namespace std::string_literals;

i4 sgn(i4 v) { return (v > 0) - (v < 0); }

// Pieces by what the roads do with them.
const std::vector<std::vector<std::string>> kScripts = {
    // ASCII (with the tailored table's contraction, non-starter and
    // backwards letter)
    {"a", "b", "c", "e", "h", "A", "B", "C", "E", "x", "z", "0", "-", " ", "ch", "^"},
    // Latin, composed and decomposing (a singleton among them)
    {"\xc3\xa9", "\xc3\x89", "\xc3\xa8", "\xc3\xb1", "\xc3\xbc", "\xc3\x9f", "\xc3\xb8", "\xe2\x84\xab"},
    // CJK (the tailored table contracts the first two) and Hangul
    {"\xe4\xb8\xad", "\xe6\x96\x87", "\xe5\xad\x97", "\xe6\x97\xa5", "\xed\x95\x9c"},
    // combining marks of three classes
    {"\xcc\x81", "\xcc\xa7", "\xcc\xa3"},
    // ignorables and controls, NUL
    {"\x01", "\t", "\xc2\xad", "\0"s},
    // bytes of no character, a 4-byte character, U+FDFA
    {"\xff", "\x80", "\xc3", "\xe2", "\xe4\xb8", "\xf0\x9f\x98\x80", "\xef\xb7\xba"},
};

std::string joined(const std::vector<std::string>& pieces) {
    std::string s;
    for (const std::string& p : pieces) s += p;
    return s;
}

// Pieces of mostly one script (the roads are chosen per value), the
// others now and then, up to about `bytes` bytes.
std::vector<std::string> pieces(std::mt19937& rng, size_t bytes) {
    const auto& main = kScripts[rng() % 3];
    std::vector<std::string> out;
    size_t n = 0;
    while (n < bytes) {
        const auto& from = rng() % 8 == 0 ? kScripts[rng() % kScripts.size()] : main;
        const std::string& p = from[rng() % from.size()];
        if (n + p.size() > bytes) break;
        out.push_back(p);
        n += p.size();
    }
    return out;
}

size_t length(std::mt19937& rng) {
    switch (rng() % 10) {
    case 0: return 100 + rng() % 300;
    case 1: return 1900 + rng() % 200;
    case 2: return rng() % 32001;
    case 3: return 32000;
    default: return rng() % 41;
    }
}

// A copy of the installed table in which "ch" and CJK U+4E2D U+6587
// contract, '^' is a non-starter, 'B' asks for a backwards second level
// and e acute is a letter of its own after 'z' (so that what a character
// composes into orders otherwise than its pieces).
struct Tailored {
    ADU_UCOLL_TABLE* t = ucoltest::load();
    std::vector<std::vector<u_i1>> records;

    void contract(std::initializer_list<u_i2> units, u_i2 primary) {
        const size_t n = units.size();
        records.emplace_back(offsetof(ADU_UCOLL_CONTRACTION, units) + 2 * n, 0);
        auto* c = reinterpret_cast<ADU_UCOLL_CONTRACTION*>(records.back().data());
        c->n = static_cast<i4>(n);
        c->weights[0] = primary, c->weights[1] = 0x20, c->weights[2] = 0x2;
        std::memcpy(records.back().data() + offsetof(ADU_UCOLL_CONTRACTION, units), std::data(units), 2 * n);
        const u_i2 first = *units.begin();
        c->next = t->ent[first].contraction;
        t->ent[first].contraction = c;
        t->ent[first].flags |= ADU_UCE_CONTRACTS;
    }
    Tailored() {
        if (t == nullptr) return;
        contract({u'c', u'h'}, 0x0201);
        contract({0x4E2D, 0x6587}, 0x0202);
        t->ent[u'^'].combining = 230;
        t->ent[u'B'].flags |= ADU_UCE_BACKWARDS;
        t->ent[0x00E9].weights[0] = static_cast<u_i2>(t->ent[u'z'].weights[0] + 1);
        t->ent[0x00E9].flags |= ADU_UCE_EXPLICIT;
    }
    ~Tailored() {
        if (t != nullptr) MEfree(t);
    }
};

// Pairs found wanting: a lead byte takes trailing NULs as its sequence's;
// a letter read alone composes with the mark behind it (in the tailored
// table into a letter after 'z'), also where the mark begins the values'
// common end.
const std::pair<std::string, std::string> kFound[] = {
    {"a\x05\x03", "\xe2\x05\0"s},
    {"x\xe2\0\0"s, "x\xe2"},
    {"z", "e\xcc\x81"},
    {"\xc3\xa9z", "\xc3\xa9" "e\xcc\x81"},
    {"\xc3\xa9\xcc\xa3", "z\xcc\xa3"},
    {"e\xcc\x81\xcc\xa3", "z\xcc\x81\xcc\xa3"},
};

// The fast road's and the general road's answers for a and b.
void both_roads(ADF_SESSION_BLOCK* scb, const std::string& a, const std::string& b, i4 levels, i4* fast, i4* whole) {
    *fast = *whole = 99;
    ASSERT_EQ(adu_utf8_collate(scb, a.data(), static_cast<i4>(a.size()), b.data(), static_cast<i4>(b.size()), levels,
                               fast),
              E_DB_OK);
    ASSERT_EQ(adu_utf8_collate_whole(scb, a.data(), static_cast<i4>(a.size()), b.data(), static_cast<i4>(b.size()),
                                     levels, whole),
              E_DB_OK);
}

void differential(ADU_UCOLL_TABLE* table, unsigned seed, int pairs) {
    ucoltest::Session s(table);
    for (const auto& [a, b] : kFound) {
        for (const i4 levels : {1, 3, 4}) {
            i4 fast = 99, whole = 99;
            ASSERT_NO_FATAL_FAILURE(both_roads(&s.scb, a, b, levels, &fast, &whole));
            EXPECT_EQ(sgn(fast), sgn(whole)) << levels << " levels";
        }
    }
    std::mt19937 rng(seed);
    int decided_fast = 0;
    for (int k = 0; k < pairs; ++k) {
        std::vector<std::string> pa = pieces(rng, length(rng)), pb = pa;
        // A change at the start, in the middle or at the end.
        const size_t at = pb.empty() ? 0 : (rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? pb.size() / 2 : pb.size() - 1);
        // (a combining mark often: what it joins decides the roads' cut)
        const auto& other = kScripts[rng() % 3 == 0 ? 3 : rng() % kScripts.size()];
        switch (rng() % 7) {
        case 0: if (!pb.empty()) pb[at] = other[rng() % other.size()]; break;
        case 1: pb.insert(pb.begin() + static_cast<std::ptrdiff_t>(at), other[rng() % other.size()]); break;
        case 2: if (!pb.empty()) pb.erase(pb.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 3: pb.resize(at); break;
        case 4: if (!pb.empty() && pb[at].size() == 1 && std::isalpha(static_cast<unsigned char>(pb[at][0])))
                    pb[at][0] = static_cast<char>(pb[at][0] ^ 0x20);
                break;
        case 5:  // a mark composing with an 'e' (both have it, or the first another letter)
            if (pb.empty()) break;
            pa[at] = "e";
            pb = pa;
            pb[at] += kScripts[3][rng() % kScripts[3].size()];
            if (at + 1 < pb.size() && rng() % 2 == 0) pb[at + 1] = other[rng() % other.size()];
            if (rng() % 2 == 0) pa[at] = kScripts[0][rng() % kScripts[0].size()];  // or another letter
            break;
        default: break;  // equal
        }
        const std::string a = joined(pa), b = joined(pb);
        for (const i4 levels : {1, 3, 4}) {
            i4 fast = 99, whole = 99;
            ASSERT_NO_FATAL_FAILURE(both_roads(&s.scb, a, b, levels, &fast, &whole));
            ASSERT_EQ(sgn(fast), sgn(whole)) << "pair " << k << ", " << levels << " levels, " << a.size() << " and "
                                             << b.size() << " bytes, changed at piece " << at;
            decided_fast += fast != 0;
        }
    }
    EXPECT_GT(decided_fast, pairs);
}

TEST(Utf8Collate, FastRoadsAgreeWithTheGeneralOne) {
    ASSERT_NE(ucoltest::table(), nullptr);
    differential(ucoltest::table(), 5107, 3000);
}

TEST(Utf8Collate, FastRoadsAgreeWithTheGeneralOneInATailoredTable) {
    Tailored tailored;
    ASSERT_NE(tailored.t, nullptr);
    differential(tailored.t, 7112, 3000);
}

// The cut two values' common start allows, wherever it ends: behind a
// start of 0 to 2,000 characters of each script (so that the characters
// far in front of the difference are only stepped over), the values
// differ inside a character, inside a contraction, in front of a mark
// or a non-starter, at a NUL, a 4-byte character or a byte of no
// character, with nothing, a letter or a long common end behind.
TEST(Utf8Collate, ACommonStartIsCutWhereNothingReachesAcrossIt) {
    Tailored tailored;
    ASSERT_NE(tailored.t, nullptr);
    const std::pair<std::string, std::string> kEnds[] = {
        {"ch", "cx"},                                   // a contraction against none
        {"\xc3\xa9", "\xc3\xa8"},                     // one lead byte, other characters
        {"e\xcc\x81", "ex"},                            // a mark composing with what stands in front
        {"e\xcc\x81", "\xc3\xa9"},                     // equal once normalised
        {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe5\xad\x97"},  // a CJK contraction against none
        {"e^", "ea"},                                   // a non-starter
        {"a\0"s, "a"},                                  // a NUL
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81"},  // 4-byte characters
        {"\xff", "\x80"},                               // bytes of no character
        {"\xe2\x84\xab", "\xc3\x85"},                 // a singleton and its target
        {"B\xc3\xa9", "B\xc3\xa8"},                   // a backwards second level
    };
    std::mt19937 rng(298);
    for (ADU_UCOLL_TABLE* table : {ucoltest::table(), tailored.t}) {
        ucoltest::Session s(table);
        for (size_t script = 0; script <= 3; ++script) {   // ASCII, Latin, CJK, then of all scripts
            for (const size_t chars : {0, 1, 15, 16, 17, 21, 40, 63, 64, 65, 66, 200, 2000}) {
                std::string start;
                for (size_t k = 0; k < chars; ++k) {
                    const auto& from = script < 3 ? kScripts[script] : kScripts[rng() % kScripts.size()];
                    start += from[rng() % from.size()];
                }
                for (const auto& [x, y] : kEnds) {
                    for (const std::string& end : {""s, "z"s, std::string(300, 'q') + "\xe5\xad\x97"}) {
                        const std::string a = start + x + end, b = start + y + end;
                        for (const i4 levels : {1, 3, 4}) {
                            i4 fast = 99, whole = 99;
                            ASSERT_NO_FATAL_FAILURE(both_roads(&s.scb, a, b, levels, &fast, &whole));
                            ASSERT_EQ(sgn(fast), sgn(whole))
                                << (table == tailored.t ? "tailored" : "installed") << " table, script " << script
                                << ", " << chars << " characters in front of '" << x << "' and '" << y << "', "
                                << end.size() << " bytes behind, " << levels << " levels";
                        }
                    }
                }
            }
        }
    }
}

#ifdef ADU_TEST_ALLOC_HOOKS
std::atomic<bool> counting{false};
std::atomic<int> blocks{0};
#endif

// Heap blocks taken while `run` runs; -1 when no hook can count them.
template <typename Run>
int heap_blocks(Run run) {
#ifdef ADU_TEST_ALLOC_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                      [](const volatile void*, size_t) {
                                          if (counting.load()) ++blocks;
                                      },
                                      [](const volatile void*) {}) != 0;
    if (installed) {
        blocks = 0;
        counting = true;
        run();
        counting = false;
        return blocks.load();
    }
#endif
    run();
    return -1;
}

// c values: their rule drops every blank and each NUL (or ends at the
// first NUL), and where the first level decides it is read from the
// values as they stand. Whatever the road, the answer is the one their
// rule bytes give as values of a rule that drops nothing. Pairs of every
// script, blanks anywhere, differing at the start, in the middle or at
// the end (also in case only, or in blanks only); in the installed table
// and in the tailored one, where a letter with a mark behind it orders
// otherwise than the letter alone.
void c_values(ADU_UCOLL_TABLE* table, unsigned seed) {
    ucoltest::Session s(table);
    std::mt19937 rng(seed);
    const auto blanked = [&](std::vector<std::string> p) {
        for (size_t i = rng() % 4; i > 0; --i) p.insert(p.begin() + static_cast<std::ptrdiff_t>(rng() % (p.size() + 1)), " ");
        return joined(p);
    };
    int decided = 0;
    for (int k = 0; k < 3000; ++k) {
        const size_t bytes = rng() % 10 == 0 ? 1500 + rng() % 500 : rng() % 40;
        std::vector<std::string> pa = pieces(rng, bytes), pb = pa;
        const size_t at = pb.empty() ? 0 : (rng() % 3 == 0 ? 0 : rng() % 2 == 0 ? pb.size() / 2 : pb.size() - 1);
        const auto& other = kScripts[rng() % 2 == 0 ? 0 : rng() % 3 == 0 ? 3 : rng() % kScripts.size()];
        switch (rng() % 6) {
        case 0: if (!pb.empty()) pb[at] = other[rng() % other.size()]; break;
        case 1: pb.insert(pb.begin() + static_cast<std::ptrdiff_t>(at), other[rng() % other.size()]); break;
        case 2: if (!pb.empty()) pb.erase(pb.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 3: if (!pb.empty() && pb[at].size() == 1 && std::isalpha(static_cast<unsigned char>(pb[at][0])))
                    pb[at][0] = static_cast<char>(pb[at][0] ^ 0x20);
                break;
        case 4:  // an 'e' with a mark against a letter between 'e' and 'z'
            if (pb.empty()) break;
            pa[at] = "x";
            pb[at] = "e" + kScripts[3][rng() % kScripts[3].size()];
            if (rng() % 2 == 0) std::swap(pa, pb);
            break;
        default: break;  // equal but for blanks
        }
        const std::string a = blanked(pa), b = blanked(pb);
        const fiharness::Value ca = fiharness::str(DB_CHR_TYPE, a), cb = fiharness::str(DB_CHR_TYPE, b);
        for (const ADU_CHAR_RULE rule : {adu_slot_rule(DB_CHR_TYPE), adu_pair_rule(DB_CHR_TYPE, DB_CHR_TYPE),
                                         adu_pair_rule(DB_CHR_TYPE, DB_VCH_TYPE)}) {
            std::vector<char> ra, rb;
            adu_rule_bytes(rule, a.data(), static_cast<i4>(a.size()), &ra);
            adu_rule_bytes(rule, b.data(), static_cast<i4>(b.size()), &rb);
            // As varchar of ucs_basic, so that a UTF-8 session reads them whole.
            const fiharness::Value va = fiharness::str(DB_VCH_TYPE, std::string(ra.begin(), ra.end()), -1, 7);
            const fiharness::Value vb = fiharness::str(DB_VCH_TYPE, std::string(rb.begin(), rb.end()), -1, 7);
            i4 got = 99, want = 99;
            ASSERT_EQ(adu_utf8_collcmp(&s.scb, rule, &ca.desc, &cb.desc, &got), E_DB_OK);
            ASSERT_EQ(adu_utf8_collcmp(&s.scb, ADU_CHAR_RULE{ADU_DROP_NONE, rule.padded}, &va.desc, &vb.desc, &want),
                      E_DB_OK);
            ASSERT_EQ(sgn(got), sgn(want)) << "pair " << k << ", drop " << int(rule.drop) << ": '" << a << "' and '"
                                           << b << "'";
            decided += got != 0;
        }
    }
    EXPECT_GT(decided, 3000);
}

TEST(Utf8Collate, CValuesOrderAsTheirRuleBytes) {
    ASSERT_NE(ucoltest::table(), nullptr);
    c_values(ucoltest::table(), 3132);
    Tailored tailored;
    ASSERT_NE(tailored.t, nullptr);
    c_values(tailored.t, 3133);
}

// Through the compare service of each character type, values of every
// script under 2,000 bytes: no heap block.
TEST(Utf8Collate, ACompareUnder2000BytesTakesNoHeapBlock) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    std::mt19937 rng(2000);
    int compares = 0, counted = 0;
    for (const i2 type : {DB_VCH_TYPE, DB_TXT_TYPE, DB_CHA_TYPE, DB_CHR_TYPE}) {
        for (int k = 0; k < 60; ++k) {
            std::vector<std::string> pa = pieces(rng, k % 3 == 0 ? 1990 : rng() % 200), pb = pa;
            if (!pb.empty()) pb[rng() % pb.size()] = kScripts[rng() % 3][0];
            const std::string a = joined(pa), b = joined(pb);
            const fiharness::Value va = fiharness::str(type, a, 1999), vb = fiharness::str(type, b, 1999);
            i4 c = 0;
            DB_STATUS st = E_DB_OK;
            const int n = heap_blocks([&] { st = adc_compare(&cs.scb, &va.desc, &vb.desc, &c); });
            ASSERT_EQ(st, E_DB_OK) << cs.text;
            ++compares;
            if (n < 0) continue;
            ++counted;
            EXPECT_EQ(n, 0) << "type " << type << ", " << a.size() << " and " << b.size() << " bytes";
        }
    }
    if (counted == 0) GTEST_SKIP() << "no allocation hooks in this build: " << compares << " compares made, not counted";
}

}  // namespace
