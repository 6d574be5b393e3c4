// Unicode collation elements and sort keys over the installation's
// "udefault": sort keys against Perl's Unicode::Collate on random strings
// of characters its allkeys.txt lists (the same table the generator read),
// with the intended differences as a table; then one table of element and
// pattern streams, folding, French secondaries and comparisons.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cl/hdr/me.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduucol.h"
#include "common/adf/adu/adu_test_ucol.h"

namespace {

using Units = std::vector<u_i2>;

using ucoltest::Session;
using ucoltest::table;

// A second copy without variable elements: every element non-ignorable.
ADU_UCOLL_TABLE* plain_table() {
    // The table is loaded and edited once, on the first call, and kept for the whole process. It
    // comes from a load() of its own, so clearing flags here does not change what table() returns.
    // A failed load gives null, which the test asserts against before use.
    static ADU_UCOLL_TABLE* t = [] {
        ADU_UCOLL_TABLE* p = ucoltest::load();
        if (p == nullptr) return p;
        for (ADU_UCOLL_ENTRY& e : p->ent) {
            // Variability is recorded in three places: this flag for the entry's own element, bit
            // 0 of a contraction's flags, and byte 8 of an expansion element. All three have to be
            // cleared, or a contraction or expansion would still be treated as variable in the
            // non-ignorable keys.
            e.flags &= ~ADU_UCE_VARIABLE;
            for (ADU_UCOLL_CONTRACTION* c = e.contraction; c != nullptr; c = c->next) c->flags &= ~1;
            if (e.expansion != nullptr)
                for (i4 k = 0; k < e.expansion->n; ++k) e.expansion->elements[k * ADU_UEXP_ELEMENT + 8] = 0;
        }
        return p;
    }();
    return t;
}

// MakeCE's result for `s`, or the error id as a one-unit marker list.
struct Built {
    DB_STATUS status;
    i4 err;
    // Stays empty unless status is E_DB_OK.
    Units units;
};
// Runs MakeCE over the whole of `in` and copies the outcome into plain values, so callers have
// nothing to free. A null `escape` means that the pattern has no escape character.
Built build(Session& s, const Units& in, u_i1 rq, const u_i2* escape = nullptr) {
    ADU_COLL_ELEMENTS* r = nullptr;
    // Sessions are reused for many calls; without this reset b.err could still hold the id left by
    // an earlier failure.
    s.scb.scb_error.err_id = 0;
    const DB_STATUS st = MakeCE(&s.scb, in.data(), in.data() + in.size(), escape, &r, rq);
    Built b{st, s.scb.scb_error.err_id, {}};
    if (st == E_DB_OK) {
        b.units.assign(r->units, r->units + r->count);
        // The result block is handed over by MakeCE on success and released here once its units
        // are copied. After a failure r is neither read nor freed.
        MEfree(r);
    }
    return b;
}

// The first n levels of a key as hexadecimal text, separated by '|'.
std::string levels(const Units& key, int n) {
    // Starts with one empty level, and each zero unit opens the next. The key {1C47, 0, 0020, 0,
    // 0002} with n = 3 becomes "1C47|0020|0002".
    std::vector<std::string> lv(1);
    for (u_i2 w : key) {
        if (w == 0) {
            lv.emplace_back();
            continue;
        }
        char b[8];
        std::snprintf(b, sizeof b, "%04X", w);
        if (!lv.back().empty()) lv.back() += ' ';
        lv.back() += b;
    }
    std::string out;
    // Levels the key does not have are written as empty text with their separator, so an empty key
    // with n = 3 gives "||". The result has n - 1 separators whatever the key's length.
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += '|';
        if (i < static_cast<int>(lv.size())) out += lv[static_cast<size_t>(i)];
    }
    return out;
}

// std::getline reports no field after a final separator, so "A||" split at '|' gives "A" and one
// empty string, not two, and an empty line gives no fields at all.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, sep)) out.push_back(f);
    return out;
}

// The first n levels of a reference key.
std::string levels_of(const std::string& key, int n) {
    // The extra '|' keeps an empty last level that split() would drop: "A||" becomes "A|||" and
    // yields the three levels "A", "" and "".
    const auto lv = split(key + "|", '|');
    std::string out;
    // Stops at the levels the reference has and does not pad as levels() does, so a reference with
    // fewer than n levels compares unequal to a padded key.
    for (int i = 0; i < n && i < static_cast<int>(lv.size()); ++i) out += (i > 0 ? "|" : "") + lv[static_cast<size_t>(i)];
    return out;
}

// Intended differences from Unicode::Collate, in the shifted keys.
// Each row says when it applies and how many leading levels must still
// be equal.
struct Difference {
    // Printed in the summary, and also the key under which the test counts how often the row was
    // used.
    const char* why;
    // Number of leading levels that must still match once the row applies: 1 demands equal
    // primaries, 3 leaves just the fourth level free.
    int same_levels;
    std::function<bool(const Units&)> applies;
};

// The elements of the units of s by the table alone (no contractions: the
// strings hold none that the table keeps).
struct Element {
    // The first three weights in table order: weights[0], weights[1] and weights[2] of an entry,
    // or the first six bytes of an expansion element.
    u_i2 p, s, t;
    bool variable;
};
// An entry's own weights come first and its expansion follows, so a unit whose expansion holds n
// elements contributes n + 1. The predicates below depend on this order when they look for what
// follows a variable element.
std::vector<Element> elements_of(const Units& s) {
    std::vector<Element> out;
    for (u_i2 u : s) {
        const ADU_UCOLL_ENTRY& e = table()->ent[u];
        out.push_back({e.weights[0], e.weights[1], e.weights[2], (e.flags & ADU_UCE_VARIABLE) != 0});
        if (e.expansion == nullptr) continue;
        for (i4 k = 0; k < e.expansion->n; ++k) {
            // Expansion elements are packed ADU_UEXP_ELEMENT bytes apart, with the weights from
            // byte 0 and the variable flag at byte 8. The weights are copied out with memcpy
            // because a byte pointer promises no alignment for u_i2.
            const u_i1* x = e.expansion->elements + k * ADU_UEXP_ELEMENT;
            u_i2 w[3];
            std::memcpy(w, x, sizeof w);
            out.push_back({w[0], w[1], w[2], x[8] != 0});
        }
    }
    return out;
}

// The test takes the first row that applies, so order matters. A string that fits both the first
// and the last row is checked on its primaries alone, because the first row asks for one level.
const Difference kDifferences[] = {
    {"a primary-ignorable element after a variable one keeps its weights (no rule that hides it)", 1,
     [](const Units& s) {
         bool after_variable = false;  // completely ignorable elements do not end it
         // Tracks whether the last element with a primary was variable. The sequence variable,
         // {0,0,0}, {0,s,t} returns true, since the all-zero element changes nothing; variable,
         // then a non-variable element with a primary, then {0,s,t} returns false.
         for (const Element& e : elements_of(s)) {
             if (e.variable) after_variable = true;
             else if (e.p != 0) after_variable = false;
             else if ((e.s | e.t) != 0 && after_variable) return true;
         }
         return false;
     }},
    {"every element of a variable expansion takes the expanding unit's primary as fourth weight", 3,
     [](const Units& s) {
         for (u_i2 u : s) {
             const ADU_UCOLL_ENTRY& e = table()->ent[u];
             if (e.expansion == nullptr) continue;
             for (i4 k = 0; k < e.expansion->n; ++k) {
                 const u_i1* x = e.expansion->elements + k * ADU_UEXP_ELEMENT;
                 u_i2 p;
                 std::memcpy(&p, x, 2);
                 // A variable element whose primary equals the unit's own is passed over: there
                 // the unit's primary and the element's primary give the same fourth weight, so
                 // the keys cannot differ for this reason.
                 if (x[8] != 0 && p != e.weights[0]) return true;
             }
         }
         return false;
     }},
    {"the second element of an ideograph's weight pair (secondary and tertiary 0) has its own fourth weight", 3,
     [](const Units& s) {
         // Looks for a non-variable element with a primary but zero secondary and tertiary. Such
         // an element adds nothing to levels two and three, which is why three levels must still
         // agree.
         for (const Element& e : elements_of(s))
             if (e.p != 0 && e.s == 0 && e.t == 0 && !e.variable) return true;
         return false;
     }},
};

}  // namespace

// Each line from the Perl script holds three tab-separated fields: the string as hexadecimal
// units, its shifted key in four levels and its non-ignorable key in three. The string is built
// against both tables; the non-ignorable key must match outright, while a shifted key may differ
// if a row of kDifferences explains it.
TEST(AduUcoll, SortKeysAgainstUnicodeCollate) {
    ASSERT_NE(table(), nullptr);
    ASSERT_NE(plain_table(), nullptr);
    const std::string cmd = std::string("perl ") + QZ_SOURCE_DIR + "/common/adf/adu/adu_ucoll_reference.pl 20261214 20000 6";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Both sessions build the same kind of key; what makes one shifted and the other non-ignorable
    // is the table behind it.
    Session shifted(table()), plain(plain_table());
    std::map<std::string, int> applied;
    int lines = 0, equal = 0, failures = 0;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        const auto f = split(line, '\t');
        // A line that does not have exactly three fields ends the test, so a message from the
        // script is not taken for a string and its keys.
        ASSERT_EQ(f.size(), 3u) << line;
        Units s;
        for (const auto& h : split(f[0], ' ')) s.push_back(static_cast<u_i2>(std::stoul(h, nullptr, 16)));
        ++lines;
        const Built k4 = build(shifted, s, ADU_CE_KEY);
        const Built k3 = build(plain, s, ADU_CE_KEY);
        ASSERT_EQ(k4.status, E_DB_OK);
        ASSERT_EQ(k3.status, E_DB_OK);
        // No row of kDifferences is consulted here: they concern variable elements and the fourth
        // level, and this key is compared over three levels with no variable elements.
        EXPECT_EQ(levels(k3.units, 3), f[2]) << "non-ignorable: " << f[0];
        if (levels(k4.units, 4) == f[1]) {
            ++equal;
            continue;
        }
        const Difference* why = nullptr;
        for (const Difference& d : kDifferences)
            if (d.applies(s)) {
                why = &d;
                break;
            }
        if (why != nullptr) {
            ++applied[why->why];
            // An explained difference is not waved through: the leading levels named by the row
            // must still equal the reference. With same_levels 1, a wrong primary fails even
            // though the row applies.
            EXPECT_EQ(levels(k4.units, why->same_levels), levels_of(f[1], why->same_levels)) << f[0];
            continue;
        }
        // The first ten unexplained differences are printed in full; later ones are just counted,
        // and the final check on `failures` still fails the test for them.
        if (++failures <= 10)
            ADD_FAILURE() << "shifted: " << f[0] << "\n  here:      " << levels(k4.units, 4) << "\n  reference: " << f[1];
    }
    // The exit status and the line count guard against a script that cannot start or stops early;
    // with no lines read, the loop alone would report nothing wrong.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(lines, 20000);
    std::printf("%d strings, %d equal shifted keys\n", lines, equal);
    for (const auto& [why, n] : applied) std::printf("  intended (%d): %s\n", n, why.c_str());
    EXPECT_EQ(failures, 0);
}

namespace {

// The three weights of unit u by the table (its first element).
Units w3(u_i2 u) {
    // Units without ADU_UCE_EXPLICIT have no weights of their own in the table and get {u, 1, 1},
    // so U+4E00 gives {4E00, 1, 1} when unlisted. Expansions are left out, so the expected streams
    // use this for units with a single element.
    const ADU_UCOLL_ENTRY& e = table()->ent[u];
    if (!(e.flags & ADU_UCE_EXPLICIT)) return {u, 1, 1};
    return {e.weights[0], e.weights[1], e.weights[2]};
}
// A literal in a stream takes four units: the starter marker, then primary, secondary and
// tertiary. A combining mark gets no marker, which is why the first stream case uses w3() for
// U+0301.
Units lit(u_i2 u) {
    Units r{ADU_CE_STARTER};
    const Units w = w3(u);
    r.insert(r.end(), w.begin(), w.end());
    return r;
}
Units cat(std::initializer_list<Units> parts) {
    Units r;
    for (const Units& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
// An operator is its marker followed by the pattern unit itself, not by weights.
Units op(u_i2 u) { return {ADU_CE_OPERATOR, u}; }
// The form for an escaped set bracket: marker and raw unit. An escaped literal differs, having
// ADU_CE_ESCAPE in front of a complete lit().
Units esc(u_i2 u) { return {ADU_CE_ESCAPE, u}; }

struct StreamCase {
    const char* what;
    std::u16string in;
    u_i1 request;
    char16_t escape;                  // 0: none
    // A function, not a ready list, because kStreams is initialised before any test runs: the
    // table is read when the case is checked, after the test has asserted that it loaded. Error
    // rows leave it null.
    std::function<Units()> want;      // expected units, when err is 0
    // Error id expected from a failing call, or 0 when the call must succeed.
    i4 err;
};

const u_i1 kLike = ADU_CE_THREE | ADU_CE_PATTERN;
// In the QUEL rows the operators are the control units 1 to 4: any string, one character, set open
// and set close. The LIKE rows use '%', '_' and the brackets instead.
const u_i1 kQuel = ADU_CE_THREE | ADU_CE_PATTERN | ADU_CE_QUEL;

// Expected streams are assembled from the table's own weights, so the rows fix the order of
// markers and elements and not particular weight values. Runs of wildcards have one normal form:
// "a%_b" yields '_' before '%', and "a%%b" a single '%', but a pair at the very start is kept.
const StreamCase kStreams[] = {
    {"element stream: a marker before each starter, marks follow their base", u"a\u0301b", ADU_CE_THREE, 0,
     [] { return cat({lit('a'), w3(0x0301), lit('b')}); }, 0},
    {"unlisted unit: {u, 1, 1}", u"\u4E00", ADU_CE_THREE, 0, [] { return cat({{ADU_CE_STARTER, 0x4E00, 1, 1}}); }, 0},
    {"LIKE: two percent signs make one wildcard", u"a%%b", kLike, 0,
     [] { return cat({lit('a'), op('%'), lit('b')}); }, 0},
    {"LIKE: percent then underscore become underscore then percent", u"a%_b", kLike, 0,
     [] { return cat({lit('a'), op('_'), op('%'), lit('b')}); }, 0},
    {"LIKE: two percent signs at the very start stay two markers", u"%%a", kLike, 0,
     [] { return cat({op('%'), op('%'), lit('a')}); }, 0},
    {"LIKE: a range inside a set", u"[a-c]", kLike, 0,
     [] { return cat({lit('['), lit('a'), op('-'), lit('c'), lit(']')}); }, 0},
    {"LIKE: a minus outside a set is a literal", u"a-c", kLike, 0,
     [] { return cat({lit('a'), lit('-'), lit('c')}); }, 0},
    {"LIKE: escaped set brackets and a range", u"\\[a-c\\]", kLike, u'\\',
     [] { return cat({esc('['), lit('a'), op('-'), lit('c'), esc(']')}); }, 0},
    {"LIKE: escaped literals", u"\\%\\_\\\\", kLike, u'\\',
     [] { return cat({{ADU_CE_ESCAPE}, lit('%'), {ADU_CE_ESCAPE}, lit('_'), {ADU_CE_ESCAPE}, lit('\\')}); }, 0},
    {"LIKE: an escaped empty set leaves a literal ']'", u"a\\[\\]", kLike, u'\\',
     [] { return cat({lit('a'), lit(']')}); }, 0},
    {"LIKE: escape character at the end", u"ab\\", kLike, u'\\', nullptr, 0x21017},
    {"LIKE: escape before an ordinary letter", u"\\x", kLike, u'\\', nullptr, 0x21018},
    {"QUEL: two any-string operators make one", u"a\u0001\u0001b", kQuel, 0,
     [] { return cat({lit('a'), op(1), lit('b')}); }, 0},
    {"QUEL: any-string then one-character swap", u"a\u0001\u0002", kQuel, 0,
     [] { return cat({lit('a'), op(2), op(1)}); }, 0},
    {"QUEL: a set with a range", u"\u0003a-c\u0004", kQuel, 0,
     [] { return cat({op(3), lit('a'), op('-'), lit('c'), op(4)}); }, 0},
    {"QUEL: an empty set disappears", u"a\u0003\u0004", kQuel, 0, [] { return lit('a'); }, 0},
    {"collation 2 folds tertiary weights", u"A", ADU_CE_THREE | ADU_CE_FOLD, 0,
     [] {
         // lit() puts the marker at index 0, so index 3 is the tertiary weight, the one that
         // folding changes.
         Units u = lit('A');
         u[3] = MakeCEcaseFold(u[3]);
         return u;
     },
     0},
    {"French: secondaries from the last element to the first", u"a\u0301b", ADU_CE_KEY | ADU_CE_BACKWARDS, 0,
     [] {
         // Primaries of a and b come first, since U+0301 contributes none. After the zero the
         // secondaries run backwards as b, mark, a; after the next the tertiaries run forwards.
         // The fourth level has 0xFFFF for each of the three elements, 14 units in all.
         return Units{w3('a')[0], w3('b')[0], 0, w3('b')[1], w3(0x0301)[1], w3('a')[1], 0, w3('a')[2],
                      w3(0x0301)[2], w3('b')[2], 0, 0xFFFF, 0xFFFF, 0xFFFF};
     },
     0},
    {"ucs_basic: the units themselves", u"b\u0301a", ADU_CE_RAW, 0, [] { return Units{'b', 0x0301, 'a'}; }, 0},
};

}  // namespace

TEST(AduUcoll, StreamsMarkersFoldingFrench) {
    ASSERT_NE(table(), nullptr);
    Session s(table());
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.what);
        const Units in(c.in.begin(), c.in.end());
        // A u_i2 copy is needed because MakeCE takes the escape character by address and the case
        // stores it as char16_t.
        const u_i2 e = c.escape;
        const Built b = build(s, in, c.request, c.escape ? &e : nullptr);
        // Error rows have to leave the loop here: their `want` is empty, and calling an empty
        // std::function throws.
        if (c.err != 0) {
            EXPECT_NE(b.status, E_DB_OK);
            EXPECT_EQ(b.err, c.err);
            continue;
        }
        ASSERT_EQ(b.status, E_DB_OK);
        EXPECT_EQ(b.units, c.want());
    }
}

// A result's count has 16 bits: a longer key is cut at 65,535 units and a
// longer stream is refused; a comparison builds no key, so two values
// that differ only past what a key holds are still ordered.
TEST(AduUcoll, ResultsBeyondASixteenBitCount) {
    ASSERT_NE(table(), nullptr);
    Session s(table());
    const Units as(20000, 'a');
    // Four levels of 20,000 weights and three separators. The first three levels with their
    // separators take 60,003 units, so the cut at 65,535 falls in the fourth level after 5,532 of
    // its weights.
    const Built key = build(s, as, ADU_CE_KEY);  // 80,003 units in full
    ASSERT_EQ(key.status, E_DB_OK);
    ASSERT_EQ(key.units.size(), 65535u);
    // Primaries fill indexes 0 to 19,999, the separator is at 20,000 and the secondaries begin at
    // 20,001. This shows that the key is cut at its end and its start is intact.
    EXPECT_EQ(key.units[19999], w3('a')[0]);
    EXPECT_EQ(key.units[20000], 0);
    EXPECT_EQ(key.units[20001], w3('a')[1]);
    for (const u_i1 rq : {ADU_CE_THREE, kLike, kQuel}) {
        SCOPED_TRACE(rq);
        const Built stream = build(s, as, rq);  // 80,000 units
        EXPECT_NE(stream.status, E_DB_OK);
        EXPECT_EQ(stream.err, 0x21014);
        // A literal takes four units, so 16,383 of them give 65,532, the longest such stream that
        // fits; one more would make 65,536 and pass the 65,535 limit.
        const Built fits = build(s, Units(16383, 'a'), rq);
        ASSERT_EQ(fits.status, E_DB_OK);
        EXPECT_EQ(fits.units.size(), 65532u);
    }
    const auto with = [](Units u, u_i2 last) {
        u.push_back(last);
        return u;
    };
    // Long enough to push the last tertiary out of a key. With 22,001 letters the tertiaries start
    // at index 44,004 and the last one would be at 66,004, beyond the cut; with 20,001 letters it
    // would be at 60,004 and still fit.
    const Units long_a(22000, 'a');
    const struct {
        const char* what;
        Units a, b;
        i4 sign;
    } cases[] = {
        {"a primary difference inside the cut", as, with(as, 'b'), -1},
        {"a tertiary difference past the cut", with(long_a, 'b'), with(long_a, 'B'), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        i4 r = 99;
        // Both orders are tried, and swapping the operands must turn the sign round.
        for (const bool swap : {false, true}) {
            const Units& x = swap ? c.b : c.a;
            const Units& y = swap ? c.a : c.b;
            ASSERT_EQ(aduucmp(&s.scb, 0, x.data(), x.data() + x.size(), y.data(), y.data() + y.size(), &r, 0),
                      E_DB_OK);
            EXPECT_EQ((r > 0) - (r < 0), swap ? -c.sign : c.sign);
        }
    }
}

// Comparisons and digests walk the elements instead of building keys: over
// random strings of units that contract, expand, are variable, ignorable,
// combining or differ in case only, under every kind of request (default,
// case folded, French, ucs_basic), their order and equality are those of
// the keys adu_umakeskey builds, at every number of levels.
TEST(AduUcoll, OrderAndDigestFollowTheSortKeys) {
    ASSERT_NE(table(), nullptr);
    Session s(table());
    // The last entry is a zero unit, so strings may hold the value that also separates levels in a
    // key. U+D83D and U+DE00 are the two halves of a surrogate pair and are drawn independently,
    // so they also turn up alone or reversed.
    Units alphabet = {u'a', u'A', u'b', u'e', u' ', u'-', 0x0001, 0x0301, 0x00E9, 0xFDFA, 0xD83D, 0xDE00, 0};
    // Adds the units of the first contraction of up to six entries. A contraction's list includes
    // its starting unit, so random strings can form it completely.
    i4 contracting = 0;
    for (i4 u = 0; u < ADU_UCOLL_UNITS && contracting < 6; ++u) {
        const ADU_UCOLL_ENTRY& e = table()->ent[u];
        if (!(e.flags & ADU_UCE_CONTRACTS) || e.contraction == nullptr) continue;
        for (i4 k = 0; k < e.contraction->n; ++k) alphabet.push_back(e.contraction->units[k]);
        ++contracting;
    }
    // Without any contraction in the table the strings would not exercise what this test says it
    // covers.
    ASSERT_GT(contracting, 0);
    // A fixed seed gives the same 60 strings on each run, so the indexes in a failure message can
    // be traced again.
    std::mt19937 rng(5103);
    std::vector<Units> strings;
    for (int i = 0; i < 60; ++i) {
        Units u;
        // Index 0 is even and builds a fresh string, so there is already one to derive from when
        // the first odd index comes.
        if (i % 2 == 1) {
            // One unit of an earlier string changed, added or taken away:
            // the two share a beginning and an end.
            u = strings[rng() % strings.size()];
            const size_t at = u.empty() ? 0 : rng() % u.size();
            const u_i2 x = alphabet[rng() % alphabet.size()];
            // An empty string has no unit to replace or erase, so it goes straight to the
            // insertion, with `at` set to 0.
            switch (u.empty() ? 1 : rng() % 3) {
            case 0: u[at] = x; break;
            case 1: u.insert(u.begin() + static_cast<long>(at), x); break;
            default: u.erase(u.begin() + static_cast<long>(at)); break;
            }
        } else {
            for (int k = static_cast<int>(rng() % 6); k > 0; --k) u.push_back(alphabet[rng() % alphabet.size()]);
        }
        strings.push_back(u);
    }
    // Strings of ASCII units are compared as bytes too.
    const auto bytes_of = [](const Units& u, std::string* out) {
        // On a false return `out` holds just the units before the first one outside ASCII; the
        // caller uses it after a true result only.
        out->clear();
        for (const u_i2 x : u) {
            if (x >= 0x80) return false;
            out->push_back(static_cast<char>(x));
        }
        return true;
    };
    // The key cut after its first n levels.
    const auto cut = [](const Units& key, int n) {
        // Stops at the n-th zero and leaves it out: {P, 0, S, 0, T, 0, Q} cut to two levels is {P,
        // 0, S}. With n = 4 the three separators are not enough to stop it and the whole key comes
        // back.
        Units out;
        int level = 0;
        for (const u_i2 w : key) {
            if (w == 0 && ++level == n) break;
            out.push_back(w);
        }
        return out;
    };
    // These counters show that the random strings reached the interesting cases; without them the
    // loops could pass on pairs that differ in the first primary.
    int differ_late = 0, bytes_compared = 0;
    for (const i4 collation : {0, ADU_COLL_CASE_INSENSITIVE, ADU_COLL_FRENCH, ADU_COLL_UCS_BASIC}) {
        SCOPED_TRACE(collation);
        std::vector<Units> keys;
        std::vector<u_i8> digests;
        for (const Units& u : strings) {
            ADU_COLL_ELEMENTS* k = nullptr;
            ASSERT_EQ(adu_umakeskey(&s.scb, u.data(), u.data() + u.size(), &k, collation), E_DB_OK);
            keys.emplace_back(k->units, k->units + k->count);
            MEfree(k);
            u_i8 d = 0;
            // The last member of a span is the width of a unit in bytes: 2 here, and 1 where ASCII
            // strings are compared as bytes below.
            ASSERT_EQ(adu_ucoll_digest(&s.scb, ADU_UCOLL_SPAN{u.data(), static_cast<i4>(u.size()), 2}, collation, &d),
                      E_DB_OK);
            digests.push_back(d);
        }
        for (size_t i = 0; i < strings.size(); ++i) {
            for (size_t j = 0; j < strings.size(); ++j) {
                const ADU_UCOLL_SPAN a{strings[i].data(), static_cast<i4>(strings[i].size()), 2};
                const ADU_UCOLL_SPAN b{strings[j].data(), static_cast<i4>(strings[j].size()), 2};
                for (int n = 1; n <= 4; ++n) {
                    // A ucs_basic key is the units themselves with no levels, so a zero in it is
                    // data and cutting there would lose part of the string. The whole key is
                    // expected to decide at each n.
                    const Units ka = collation == ADU_COLL_UCS_BASIC ? keys[i] : cut(keys[i], n);
                    const Units kb = collation == ADU_COLL_UCS_BASIC ? keys[j] : cut(keys[j], n);
                    // Vectors of unsigned units compare lexicographically and a proper prefix
                    // sorts first, which is the order a walk over the elements has to reproduce.
                    const int want = ka < kb ? -1 : kb < ka ? 1 : 0;
                    i4 r = 99;
                    ASSERT_EQ(adu_ucoll_order(&s.scb, a, b, collation, n, &r), E_DB_OK);
                    EXPECT_EQ((r > 0) - (r < 0), want) << i << " " << j << " levels " << n;
                    std::string ba, bb;
                    if (bytes_of(strings[i], &ba) && bytes_of(strings[j], &bb)) {
                        r = 99;
                        ASSERT_EQ(adu_ucoll_order(&s.scb, ADU_UCOLL_SPAN{ba.data(), static_cast<i4>(ba.size()), 1},
                                                  ADU_UCOLL_SPAN{bb.data(), static_cast<i4>(bb.size()), 1}, collation,
                                                  n, &r),
                                  E_DB_OK);
                        EXPECT_EQ((r > 0) - (r < 0), want) << i << " " << j << " levels " << n << " as bytes";
                        // Counted at n = 4 alone, so a pair adds one per collation and not one per
                        // level count.
                        bytes_compared += n == 4;
                    }
                    differ_late += n == 4 && want != 0 && cut(keys[i], 1) == cut(keys[j], 1);
                }
                // Checks both directions: equal keys must give equal digests, and unequal keys
                // among these strings must give different ones.
                EXPECT_EQ(keys[i] == keys[j], digests[i] == digests[j]) << i << " " << j;
                // Ends the test after the first failing pair. Each collation has 3,600 pairs and a
                // single fault would otherwise fill the log.
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(differ_late, 100);  // pairs told apart after the first level
    EXPECT_GT(bytes_compared, 300);
}

TEST(AduUcoll, EntryPointsChooseTheirRequest) {
    ASSERT_NE(table(), nullptr);
    Session s(table());
    const std::u16string up = u"ABC", low = u"abc";
    // Wraps the text as an nvarchar value, a two-byte unit count followed by the units, and
    // returns the key bytes of the varbyte result, whose first two bytes are its length.
    auto weight = [&](const std::u16string& text, i4 collation) {
        std::vector<char> v(2 + 2 * text.size()), r(2 + 200);
        const u_i2 n = static_cast<u_i2>(text.size());
        std::memcpy(v.data(), &n, 2);
        std::memcpy(v.data() + 2, text.data(), 2 * text.size());
        DB_VALUE_DESC dv{}, dr{};
        dv.db_data = v.data(), dv.db_length = static_cast<i4>(v.size()), dv.db_datatype = DB_NVCHR_TYPE;
        dv.db_collation = static_cast<i2>(collation);
        dr.db_data = r.data(), dr.db_length = static_cast<i4>(r.size()), dr.db_datatype = DB_VBYTE_TYPE;
        EXPECT_EQ(adu_ucollweight(&s.scb, &dv, &dr), E_DB_OK);
        u_i2 len;
        std::memcpy(&len, r.data(), 2);
        return std::string(r.data() + 2, len);
    };
    EXPECT_EQ(weight(up, ADU_COLL_CASE_INSENSITIVE), weight(low, ADU_COLL_CASE_INSENSITIVE));
    EXPECT_NE(weight(up, 0), weight(low, 0));
    const std::string raw = weight(u"ab", ADU_COLL_UCS_BASIC);
    // Big-endian bytes make a bytewise comparison agree with the order of the units. The explicit
    // length 4 is needed because the expected text contains zero bytes.
    EXPECT_EQ(raw, std::string("\0a\0b", 4)) << "big-endian units";

    struct Cmp {
        std::u16string a, b;
        // The rows show the two flags in use: 1 ignores trailing blanks, so "ab" equals "ab  ",
        // and 2 ignores blanks inside, so "a b" equals "ab". With 0 the longer string with blanks
        // sorts after.
        i4 flags;
        int sign;
    };
    const Cmp cmps[] = {
        {u"", u"", 0, 0},          {u"", u"a", 0, -1},       {u"ab", u"ab  ", 1, 0},  {u"ab", u"ab  ", 0, -1},
        {u"a b", u"ab", 2, 0},     {u"a", u"b", 0, -1},      {u"b", u"a", 0, 1},      {u"a", u"A", 0, -1},
        {u"\u00E9", u"e\u0301", 0, 0},  // the table expands the precomposed letter
        {u"\u00E9", u"f", 0, -1},
    };
    for (const Cmp& c : cmps) {
        i4 r = 99;
        ASSERT_EQ(aduucmp(&s.scb, c.flags, reinterpret_cast<const u_i2*>(c.a.data()),
                          reinterpret_cast<const u_i2*>(c.a.data() + c.a.size()),
                          reinterpret_cast<const u_i2*>(c.b.data()),
                          reinterpret_cast<const u_i2*>(c.b.data() + c.b.size()), &r, 0),
                  E_DB_OK);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << "flags " << c.flags;
    }
    // Three bytes are one and a half units. A value whose end does not lie on a unit boundary must
    // be refused with an error, not rounded.
    const char odd[3] = {'a', 0, 'b'};
    i4 r = 0;
    EXPECT_NE(aduucmp(&s.scb, 0, reinterpret_cast<const u_i2*>(odd), reinterpret_cast<const u_i2*>(odd + 3),
                      reinterpret_cast<const u_i2*>(odd), reinterpret_cast<const u_i2*>(odd + 2), &r, 0),
              E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x29998);
}

// A loaded table is the administrator's file: an expansion may be of any
// length. A comparison or digest walks a value's elements (no key caps
// them), at most 18 for each of the 65,535 units a value may hold; a
// table that makes more is refused instead of walked (and, for a
// backwards second level, kept) whole.
TEST(AduUcoll, AWalkRefusesATableThatExpandsPastItsBound) {
    auto tbl = std::make_unique<ADU_UCOLL_TABLE>();
    constexpr i4 kExpands = 4000;
    // Held as u_i8 so that the expansion record cast onto it is aligned. The size covers an 8-byte
    // header and 4,000 elements, rounded up; the zero fill also leaves the variable flag of the
    // elements clear.
    std::vector<u_i8> record((8 + static_cast<size_t>(kExpands) * ADU_UEXP_ELEMENT) / 8 + 1);
    auto* x = reinterpret_cast<ADU_UCOLL_EXPANSION*>(record.data());
    x->n = kExpands;
    x->unit = u'a';
    const u_i2 weights[4] = {0x100, 0x20, 0x2, 0};
    for (i4 k = 0; k < kExpands; ++k) std::memcpy(x->elements + k * ADU_UEXP_ELEMENT, weights, sizeof weights);
    ADU_UCOLL_ENTRY& e = tbl->ent[u'a'];
    std::memcpy(e.weights, weights, sizeof weights);
    // ADU_UCE_BACKWARDS and the French collation below bring in the backwards second level, where
    // secondaries have to be kept until the end is reached.
    e.flags = ADU_UCE_EXPLICIT | ADU_UCE_EXPANDS | ADU_UCE_BACKWARDS;
    // The table only points at the record; `record` has to live as long as the session uses the
    // table.
    e.expansion = x;
    Session s(tbl.get());
    // In numbers: 290 units make 1,160,290 elements, below the bound of 1,179,630, and 300 units
    // make 1,200,300, above it.
    const struct {
        i4 units;
        i4 err;  // 0: answered
    } cases[] = {{290, 0}, {300, 0x21014}};  // 290 x 4,001 elements lie below 18 x 65,535, 300 x 4,001 above
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        const Units a(static_cast<size_t>(c.units), 'a');
        const ADU_UCOLL_SPAN span{a.data(), c.units, 2};
        for (const i4 collation : {0, ADU_COLL_FRENCH}) {
            s.scb.scb_error.err_id = 0;
            i4 r = 99;
            // The span is compared with itself, so no early difference can end the walk and all
            // elements are visited; the only valid answer is 0.
            EXPECT_EQ(adu_ucoll_order(&s.scb, span, span, collation, 4, &r), c.err == 0 ? E_DB_OK : E_DB_ERROR);
            EXPECT_EQ(s.scb.scb_error.err_id, c.err);
            if (c.err == 0) {
                EXPECT_EQ(r, 0);
            }
            s.scb.scb_error.err_id = 0;
            u_i8 d = 0;
            EXPECT_EQ(adu_ucoll_digest(&s.scb, span, collation, &d), c.err == 0 ? E_DB_OK : E_DB_ERROR);
            EXPECT_EQ(s.scb.scb_error.err_id, c.err);
        }
    }
}

// Without a table the element builder and the pattern count report 0x25082, while adu_umakeskey
// reports its own 0x25012. Neighbouring calls expect different ids, so an id left from the call
// before cannot satisfy a check.
TEST(AduUcoll, NoTable) {
    Session s(nullptr);
    const u_i2 a[1] = {'a'};
    ADU_COLL_ELEMENTS* r = nullptr;
    EXPECT_NE(MakeCE(&s.scb, a, a + 1, nullptr, &r, ADU_CE_THREE), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25082);
    EXPECT_NE(adu_umakeskey(&s.scb, a, a + 1, &r, 0), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25012);
    i4 bytes = 0;
    EXPECT_NE(adu_pat_MakeCElen(&s.scb, a, a + 1, &bytes), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x25082);
}

TEST(AduUcoll, PatternElements) {
    ASSERT_NE(table(), nullptr);
    Session s(table());
    const std::u16string text = u"A \u00C5";  // 00C5 expands to two elements
    const u_i2* start = reinterpret_cast<const u_i2*>(text.data());
    const u_i2* end = start + text.size();
    i4 bytes = 0;
    ASSERT_EQ(adu_pat_MakeCElen(&s.scb, start, end, &bytes), E_DB_OK);
    // The count does not depend on flags and so includes the blank: three units plus one extra
    // element for U+00C5 make four elements of three weights, 12 units or 24 bytes.
    EXPECT_EQ(bytes, 2 * 12) << "three per unit, three more for the expansion";
    Units out(static_cast<size_t>(bytes / 2));
    const u_i2* pos = start;
    u_i2* o = out.data();
    ASSERT_EQ(adu_pat_MakeCEchar(&s.scb, &pos, end, &o, 0x04 | 0x10 | 0x20), E_DB_OK);
    EXPECT_EQ(pos, end);
    // A gives one element and U+00C5 two, three weights each. In `out`, A is at 0 to 2, the base
    // letter of U+00C5 at 3 to 5 and its ring at 6 to 8.
    ASSERT_EQ(o - out.data(), 9) << "the blank is skipped";
    EXPECT_EQ(out[0], w3('A')[0]);
    EXPECT_EQ(out[1], 0) << "diacritics off";
    EXPECT_EQ(out[2], MakeCEcaseFold(w3('A')[2]));
    EXPECT_EQ(out[3], w3(0x00C5)[0]);
    EXPECT_EQ(out[6], 0) << "the ring's element: primary 0";
    EXPECT_EQ(out[7], 0) << "its secondary dropped";
}

// Callers size their buffers from adu_pat_MakeCElen: the builder never
// writes more, also where a blank skipped under 0x20 starts a contraction
// that the count would take whole. The table is a copy of the installed one
// in which " b" contracts and "b" expands to eleven elements.
TEST(AduUcoll, PatternElementsNeverOutgrowTheirCount) {
    // A private load(), because the entries for blank and b are changed below and the shared
    // table() must keep the installed data.
    ADU_UCOLL_TABLE* t = ucoltest::load();
    ASSERT_NE(t, nullptr);
    std::vector<u_i1> contraction(offsetof(ADU_UCOLL_CONTRACTION, units) + 2 * 2, 0);
    auto* c = reinterpret_cast<ADU_UCOLL_CONTRACTION*>(contraction.data());
    c->n = 2;
    c->weights[0] = 0x0201, c->weights[1] = 0x20, c->weights[2] = 0x2;
    const u_i2 pair[2] = {u' ', u'b'};
    std::memcpy(reinterpret_cast<u_i1*>(c) + offsetof(ADU_UCOLL_CONTRACTION, units), pair, sizeof pair);
    // The new contraction goes in front of the existing chain, so the ones already starting with a
    // blank remain reachable.
    c->next = t->ent[u' '].contraction;
    t->ent[u' '].contraction = c;
    t->ent[u' '].flags |= ADU_UCE_CONTRACTS;
    // Ten further elements besides the entry's own make the eleven. Counted as the contraction, "
    // b" would need 3 units; with the blank skipped, b alone writes 33.
    constexpr i4 kMore = 10;
    std::vector<u_i1> expansion(offsetof(ADU_UCOLL_EXPANSION, elements) + ADU_UEXP_ELEMENT * kMore, 0);
    auto* x = reinterpret_cast<ADU_UCOLL_EXPANSION*>(expansion.data());
    x->n = kMore;
    x->unit = u'b';
    t->ent[u'b'].expansion = x;
    t->ent[u'b'].flags |= ADU_UCE_EXPANDS | ADU_UCE_EXPLICIT;
    Session s(t);
    for (const std::u16string text : {u" b", u"a b", u"  bb", u"b b b", u" \u00C6 b"}) {
        const u_i2* start = reinterpret_cast<const u_i2*>(text.data());
        const u_i2* end = start + text.size();
        i4 bytes = 0;
        ASSERT_EQ(adu_pat_MakeCElen(&s.scb, start, end, &bytes), E_DB_OK);
        for (const i4 flags : {0, 0x20, 0x24, 0x34}) {
            // The 64 spare units let an excess be measured and not written past the vector. For "b
            // b b", counting both contractions whole would give 39 units against 99 written, an
            // excess of 60.
            Units out(static_cast<size_t>(bytes / 2) + 64, 0xDEAD);
            const u_i2* pos = start;
            u_i2* o = out.data();
            ASSERT_EQ(adu_pat_MakeCEchar(&s.scb, &pos, end, &o, flags), E_DB_OK);
            EXPECT_LE(2 * (o - out.data()), bytes) << "flags " << flags << ", " << text.size() << " units";
        }
    }
    // Releases the loaded table alone; the added contraction and expansion belong to the vectors
    // above.
    MEfree(t);
}
