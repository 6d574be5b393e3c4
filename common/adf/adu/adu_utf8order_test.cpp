// The order of c, char, varchar and text values that compare through the
// Unicode collation (a UTF-8 session), over generated values: pieces that
// tie, vanish, compose or decompose in the collation, blanks, NULs,
// controls, a 4-byte character and bytes of no character, in values of
// declared lengths from 1 to 32,000 compared with each other. What holds:
//
//   - the compare service is a total order: antisymmetric, transitive;
//   - values it finds equal have equal hash images, values it tells apart
//     other images (char against varchar too, whatever the lengths);
//   - the general comparison of two values of one type agrees with it;
//   - the type's lowest and highest values (adc_minmaxdv) bound them all.
//
// nvarchar values are checked the same way (their own order, which the
// collation makes equal more often). Keys: AduCharKeys in
// adu_charkey_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adc.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduscalar.h"
#include "tools/testsupport/fi_harness.h"

namespace {

using fiharness::str;
using fiharness::Value;
using namespace std::string_literals;

i4 sgn(i4 v) { return (v > 0) - (v < 0); }

// Letters that differ only in case, blanks, a NUL, a tab (variable), a
// control the collation ignores, punctuation (variable), a combining
// mark, e acute composed and decomposed, U+FDFA (one character, eighteen
// elements), a 4-byte character, and bytes of no character: a stray
// lead, a stray continuation, sequences cut short.
const std::vector<std::string> kPieces = {
    "a", "A", "b", " ", "  ", "\0"s, "\t", "\x01", "-", "\xcc\x81", "\xc3\xa9", "e\xcc\x81",
    "\xef\xb7\xba", "\xf0\x9f\x98\x80", "\xff", "\x80", "\xc3", "\xe4\xb8",
};

constexpr i2 kFamilies[] = {DB_CHR_TYPE, DB_CHA_TYPE, DB_VCH_TYPE, DB_TXT_TYPE};

bool fixed(i2 t) { return t == DB_CHR_TYPE || t == DB_CHA_TYPE; }

class Utf8Order : public ::testing::Test {
protected:
    void SetUp() override {
        cs.scb.scb_unicode_collation = ucoltest::table();
        ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    }

    std::string text(std::mt19937& rng, int pieces) {
        std::string s;
        for (int i = static_cast<int>(rng() % static_cast<unsigned>(pieces + 1)); i > 0; --i)
            s += kPieces[rng() % kPieces.size()];
        return s;
    }

    // A value of `type` holding `content`, of a declared length from the
    // content's own up to 32,000 (a fixed one padded with blanks).
    Value make(std::mt19937& rng, i2 type, const std::string& content) {
        const i4 n = static_cast<i4>(content.size());
        const i4 sizes[] = {n, n + 1, n + 7, 30, 1000, 32000};
        i4 size = sizes[rng() % 6];
        if (size < n) size = n;
        if (fixed(type) && size < 1) size = 1;
        return str(type, content, size);
    }

    i4 compare(const Value& a, const Value& b) {
        i4 c = 99;
        EXPECT_EQ(adc_compare(&cs.scb, &a.desc, &b.desc, &c), E_DB_OK) << cs.text;
        return sgn(c);
    }

    std::string image(const Value& v) {
        std::vector<u_i1> buf(static_cast<size_t>(v.desc.db_length));
        DB_VALUE_DESC img{buf.data(), v.desc.db_length, DB_BYTE_TYPE, 0, -1};
        EXPECT_EQ(adc_hashprep(&cs.scb, &v.desc, &img), E_DB_OK) << cs.text;
        const char* p = static_cast<const char*>(img.db_data);
        return std::string(p, static_cast<size_t>(img.db_length));
    }

    // A value for a failure's message: its type, length and bytes.
    static std::string shown(const Value& x) {
        std::string o = " [" + std::to_string(x.desc.db_datatype) + "(" + std::to_string(x.desc.db_length) + ")";
        char b[4];
        for (const char c : fiharness::bytes_of(x)) {
            std::snprintf(b, sizeof b, " %02x", static_cast<u_i1>(c));
            o += b;
        }
        return o + "]";
    }
    // Antisymmetry and transitivity of the signs in m, and equal values
    // with equal images only.
    void check(const std::vector<Value>& v, const std::vector<std::vector<i4>>& m) {
        const size_t n = v.size();
        std::vector<std::string> images;
        for (const Value& x : v) images.push_back(image(x));
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(m[i][i], 0);
            for (size_t j = 0; j < n; ++j) {
                EXPECT_EQ(m[i][j], -m[j][i]) << shown(v[i]) << shown(v[j]);
                EXPECT_EQ(m[i][j] == 0, images[i] == images[j]) << shown(v[i]) << shown(v[j]);
                for (size_t k = 0; k < n; ++k) {
                    if (m[i][j] <= 0 && m[j][k] <= 0) {
                        EXPECT_LE(m[i][k], 0) << shown(v[i]) << shown(v[j]) << shown(v[k]);
                    }
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
    }

    adutest::CharsetSession cs{adutest::Charset::utf8};
};

TEST_F(Utf8Order, IsATotalOrderWhoseEqualValuesHaveEqualImages) {
    std::mt19937 rng(20261105);
    int equal_apart = 0, ties_broken = 0, pairs = 0;
    // Each type alone, then char and varchar together (they compare with
    // each other).
    const std::vector<std::vector<i2>> groups = {{DB_CHR_TYPE}, {DB_CHA_TYPE}, {DB_VCH_TYPE}, {DB_TXT_TYPE},
                                                 {DB_CHA_TYPE, DB_VCH_TYPE}};
    for (const auto& types : groups) {
        for (int round = 0; round < 4 && !HasFailure(); ++round) {
            // Values, and twins of some spelled otherwise: e acute the other
            // way, blanks behind, a bigger declared length.
            std::vector<std::string> contents;
            std::vector<Value> v;
            for (int i = 0; i < 40; ++i) {
                std::string s;
                if (i % 3 == 2 && !contents.empty()) {
                    s = contents[rng() % contents.size()];
                    for (size_t at = 0; (at = s.find("\xc3\xa9", at)) != std::string::npos; at += 3)
                        s.replace(at, 2, "e\xcc\x81");
                    if (rng() % 2) s += " ";
                } else {
                    s = text(rng, 5);
                }
                contents.push_back(s);
                v.push_back(make(rng, types[rng() % types.size()], s));
            }
            const size_t n = v.size();
            std::vector<std::vector<i4>> m(n, std::vector<i4>(n));
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j) m[i][j] = compare(v[i], v[j]);
            check(v, m);
            // The general comparison agrees within one type (a NUL, which
            // ends a c value in its slot, is stepped over there).
            for (size_t i = 0; i < n; ++i) {
                for (size_t j = 0; j < n; ++j) {
                    if (v[i].desc.db_datatype != v[j].desc.db_datatype) continue;
                    if (v[i].desc.db_datatype == DB_CHR_TYPE &&
                        (contents[i].find('\0') != std::string::npos || contents[j].find('\0') != std::string::npos))
                        continue;
                    i4 r = 99;
                    ASSERT_EQ(adu_lexcomp(&cs.scb, 0, &v[i].desc, &v[j].desc, &r), E_DB_OK) << cs.text;
                    EXPECT_EQ(sgn(r), m[i][j]) << i << " " << j;
                    ++pairs;
                    // How often equal values differ in bytes, and how often
                    // the collation ties and the bytes decide.
                    const ADU_CHAR_RULE rule = adu_slot_rule(v[i].desc.db_datatype);
                    std::vector<char> a, b;
                    adu_rule_bytes(rule, contents[i].data(), static_cast<i4>(contents[i].size()), &a);
                    adu_rule_bytes(rule, contents[j].data(), static_cast<i4>(contents[j].size()), &b);
                    i4 c = 99;
                    ASSERT_EQ(adu_utf8_collate(&cs.scb, a.data(), static_cast<i4>(a.size()), b.data(),
                                               static_cast<i4>(b.size()), ADU_COLLATED_LEVELS, &c),
                              E_DB_OK);
                    equal_apart += m[i][j] == 0 && contents[i] != contents[j];
                    ties_broken += c == 0 && m[i][j] != 0;
                }
            }
        }
    }
    EXPECT_GT(pairs, 5000);
    EXPECT_GT(equal_apart, 100);
    EXPECT_GT(ties_broken, 300);
}

// The values: long ones are compared whole, a value whose sort key
// would pass 65,535 units is ordered, and bytes of no character compare
// (and greatest chooses) alike in every type.
TEST_F(Utf8Order, LongValuesAndStrayBytesAreCompared) {
    const std::string fdfa = "\xef\xb7\xba";
    std::string expansions;
    for (int i = 0; i < 4000; ++i) expansions += fdfa;
    struct Case {
        i2 type;
        std::string a, b;
        i4 want;
    };
    std::vector<Case> cases;
    for (const i2 t : kFamilies) {
        cases.push_back({t, std::string(15999, 'q') + "a", std::string(15999, 'q') + "b", -1});
        cases.push_back({t, expansions + "a", expansions + "b", -1});
        cases.push_back({t, expansions, expansions, 0});
        cases.push_back({t, "\xff", "a", 1});
        cases.push_back({t, "a\xc3", "a", 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " " + std::to_string(c.a.size()) + " bytes");
        const Value a = str(c.type, c.a, 32000), b = str(c.type, c.b, 16000);
        EXPECT_EQ(compare(a, b), c.want);
        EXPECT_EQ(compare(b, a), -c.want);
        Value hi(c.type, 32000 + (fixed(c.type) ? 0 : 2));
        ASSERT_EQ(adu_greatest(&cs.scb, const_cast<DB_VALUE_DESC*>(&a.desc), const_cast<DB_VALUE_DESC*>(&b.desc),
                               &hi.desc),
                  E_DB_OK)
            << cs.text;
        EXPECT_EQ(compare(hi, c.want < 0 ? b : a), 0);
    }
}

// Every value of a type and length lies between the type's lowest and
// highest value of that length ('Z' against the highest of one byte,
// U+07F5 against that of two; a tab below the blank padding).
TEST_F(Utf8Order, TypeBoundsHoldEveryValue) {
    std::mt19937 rng(7112);
    int checked = 0;
    for (const i2 t : kFamilies) {
        for (const i4 len : {1, 2, 3, 5}) {
            const i4 size = len + (fixed(t) ? 0 : 2);
            Value lo(t, size), hi(t, size);
            ASSERT_EQ(adc_minmaxdv(&cs.scb, &lo.desc, &hi.desc), E_DB_OK) << cs.text;
            std::vector<std::string> values = {"Z", "z", "\xdf\xb5", "\xef\xbf\xbf", "\t", std::string(5, '\0'), ""};
            for (int i = 0; i < 300; ++i) values.push_back(text(rng, 3));
            for (const std::string& s : values) {
                if (static_cast<i4>(s.size()) > len) continue;
                SCOPED_TRACE("type " + std::to_string(t) + "(" + std::to_string(len) + ") '" + s + "'");
                const Value x = str(t, s, len);
                EXPECT_LE(compare(lo, x), 0);
                EXPECT_GE(compare(hi, x), 0);
                ++checked;
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(checked, 2000);
}

// nchar and nvarchar: each type's own order (the collation makes equal
// what it cannot tell apart, such as a letter composed and decomposed,
// U+212B and A with a ring, a control or a soft hyphen and nothing;
// trailing blanks do not count) is total, and equal values of any
// declared lengths have equal images. Under ucs_basic the units below
// U+0020 are left out: there the rest of a longer value sorts above the
// shorter whatever its units, while blank padding sorts above them.
TEST_F(Utf8Order, NationalValuesEqualAtAnyLengthHashAlike) {
    const std::vector<std::u16string> pieces = {
        u"a", u"A", u" ", u"\u0301", u"\u00e9", u"e\u0301", u"\ufdfa", u"\U0001F600", u"\u212b", u"\u00c5",
        u"A\u030a", u"\u007f", u"\u00ad", u"b", u"\u0001", std::u16string(1, u'\0')};
    std::mt19937 rng(27);
    for (const i2 type : {DB_NVCHR_TYPE, DB_NCHR_TYPE}) {
        for (const i2 collation : {static_cast<i2>(-1), static_cast<i2>(7)}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", collation " << collation);
            const size_t kinds = collation == 7 ? pieces.size() - 2 : pieces.size();
            std::vector<Value> v;
            for (int i = 0; i < 50; ++i) {
                std::u16string s;
                for (int k = static_cast<int>(rng() % 5); k > 0; --k) s += pieces[rng() % kinds];
                const i4 units = static_cast<i4>(s.size());
                const i4 rooms[] = {units, units + 1, 30, 16000};
                const i4 room = std::max(rooms[rng() % 4], 1);
                // An nchar is padded with blanks to its length.
                if (type == DB_NCHR_TYPE) s.resize(static_cast<size_t>(room), u' ');
                v.push_back(str(type, std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()), 2 * room,
                                collation));
            }
            const size_t n = v.size();
            std::vector<std::vector<i4>> m(n, std::vector<i4>(n));
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j) m[i][j] = compare(v[i], v[j]);
            check(v, m);
        }
    }
}

// The pairs found with different images in nchar: a letter composed and
// decomposed, a singleton and its target, and 'ab' with a control or a
// format character the collation ignores, or a NUL. In the default
// collation they are equal in both national types, at the same declared
// length and at another one, and hash alike; under ucs_basic, which
// compares units, they are told apart and the images too.
TEST_F(Utf8Order, NationalPairsTheCollationEqualsHashAlike) {
    const std::pair<std::u16string, std::u16string> kPairs[] = {
        {u"e\u0301", u"\u00e9"},  {u"\u212b", u"\u00c5"},      {u"A\u030a", u"\u00c5"},
        {u"ab\u007f", u"ab"},      {u"ab\u00ad", u"ab"},         {u"ab"s + u'\0', u"ab"},
        {u"x\u00e9y", u"xe\u0301y"},
    };
    for (const i2 type : {DB_NCHR_TYPE, DB_NVCHR_TYPE}) {
        for (const i2 collation : {static_cast<i2>(-1), static_cast<i2>(7)}) {
            for (size_t k = 0; k < std::size(kPairs); ++k) {
                const auto& [x, y] = kPairs[k];
                for (const i4 more : {0, 3}) {
                    SCOPED_TRACE(testing::Message() << "type " << type << ", collation " << collation << ", pair " << k
                                                    << ", " << more << " more units");
                    const i4 rx = static_cast<i4>(x.size()), ry = static_cast<i4>(std::max(x.size(), y.size())) + more;
                    std::u16string px = x, py = y;
                    // An nchar is padded with blanks to its length.
                    if (type == DB_NCHR_TYPE) {
                        px.resize(static_cast<size_t>(rx), u' ');
                        py.resize(static_cast<size_t>(ry), u' ');
                    }
                    const Value a = str(type, std::string(reinterpret_cast<const char*>(px.data()), 2 * px.size()), 2 * rx,
                                        collation);
                    const Value b = str(type, std::string(reinterpret_cast<const char*>(py.data()), 2 * py.size()), 2 * ry,
                                        collation);
                    const bool equal = collation != 7;
                    EXPECT_EQ(compare(a, b) == 0, equal) << shown(a) << shown(b);
                    EXPECT_EQ(image(a) == image(b), equal) << shown(a) << shown(b);
                }
            }
        }
    }
}

}  // namespace
