// Character keys: the documented cases of the character key builder as one
// table, then a property run through adc_keybld over c, char, varchar and
// text keys, in and out of a UTF-8 session: for random values, operators
// and LIKE patterns, every column value that satisfies the predicate (as
// the system's own comparison and LIKE decide) lies within the keys that
// the key type allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adupat.h"
#include "tools/testsupport/fi_harness.h"

namespace {

using fiharness::str;
using fiharness::Value;

bool counted(i2 t) { return t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE; }

// A key of `type` with room for `room` bytes.
Value key_of(i2 type, i4 room) { return Value(type, room + (counted(type) ? 2 : 0)); }

// A key's bytes: up to its count for a counted key, else all of them.
std::string key_text(const Value& k) {
    const char* d = k.data();
    if (counted(k.desc.db_datatype)) {
        u_i2 n = 0;
        std::memcpy(&n, d, 2);
        return std::string(d + 2, n);
    }
    return std::string(d, static_cast<size_t>(k.desc.db_length));
}

struct Request {
    Value value, lo, hi;
    ADF_KEY_REQUEST rq{};
    Request(Value v, i2 keytype, i4 room, i2 op, u_i2 escape = 0, u_i2 flags = 0)
        : value(std::move(v)), lo(key_of(keytype, room)), hi(key_of(keytype, room)) {
        rq.kr_value = value.desc;
        rq.kr_opid = op;
        rq.kr_lokey = lo.desc;
        rq.kr_hikey = hi.desc;
        rq.kr_escape = escape;
        rq.kr_pat_flags = flags;
        // The type adc_keybld presets from the operator.
        switch (op) {
        case ADC_OP_EQ: rq.kr_keytype = ADC_KEXACT; break;
        case ADC_OP_NE: rq.kr_keytype = ADC_KNOTEQ; break;
        case ADC_OP_LT: case ADC_OP_LE: rq.kr_keytype = ADC_KHIGHKEY; break;
        case ADC_OP_GT: case ADC_OP_GE: rq.kr_keytype = ADC_KLOWKEY; break;
        default: rq.kr_keytype = ADC_KRANGE; break;
        }
    }
};

const std::string kNone = "-";  // the key is not looked at

struct Case {
    const char* what;
    bool quel;
    i2 vtype;
    std::string value;
    i2 ktype;
    i4 room;
    i2 op;
    u_i2 escape;  // with AD_PAT_HAS_ESCAPE when not 0
    i4 keytype;   // or the error number, when status is an error
    std::string lo, hi;
    bool error = false;
};

using namespace std::string_literals;

const Case kCases[] = {
    {"like abc% on char(6), varchar value", false, DB_VCH_TYPE, "abc%", DB_CHA_TYPE, 6, ADC_OP_LIKE, 0, ADC_KRANGE,
     "abc\0\0\0"s, "abc\xFF\xFF\xFF"},
    {"like abc% on varchar(6)", false, DB_VCH_TYPE, "abc%", DB_VCH_TYPE, 6, ADC_OP_LIKE, 0, ADC_KRANGE, "abc",
     "abc\xFF\xFF\xFF"},
    {"like %abc", false, DB_VCH_TYPE, "%abc", DB_CHA_TYPE, 6, ADC_OP_LIKE, 0, ADC_KALLMATCH, kNone, kNone},
    {"like abc on char(5), char value", false, DB_CHA_TYPE, "abc", DB_CHA_TYPE, 5, ADC_OP_LIKE, 0, ADC_KNOMATCH, kNone,
     kNone},
    {"= abc on char(5), char value", false, DB_CHA_TYPE, "abc", DB_CHA_TYPE, 5, ADC_OP_EQ, 0, ADC_KEXACT, "abc  ",
     kNone},
    {"like ab_d on c(4)", false, DB_CHR_TYPE, "ab_d", DB_CHR_TYPE, 4, ADC_OP_LIKE, 0, ADC_KRANGE, "ab!d", "ab\xFF" "d"},
    {"like ab_d on varchar(4), text value", false, DB_TXT_TYPE, "ab_d", DB_VCH_TYPE, 4, ADC_OP_LIKE, 0, ADC_KRANGE,
     "ab\x01" "d", "ab\xFF" "d"},
    {"escaped set and x%", false, DB_VCH_TYPE, "#[a-c#]x%", DB_CHA_TYPE, 3, ADC_OP_LIKE, '#', ADC_KRANGE, "ax\0"s,
     "cx\xFF"},
    {"escaped bar", false, DB_VCH_TYPE, "a#|b", DB_CHA_TYPE, 3, ADC_OP_LIKE, '#', ADC_KALLMATCH, kNone, kNone},
    {"[ without an escape is a literal", false, DB_VCH_TYPE, "a[b%", DB_VCH_TYPE, 5, ADC_OP_LIKE, 0, ADC_KRANGE, "a[b",
     "a[b\xFF\xFF"},
    {"an empty set writes nothing", false, DB_VCH_TYPE, "#[#]ab%", DB_VCH_TYPE, 3, ADC_OP_LIKE, '#', ADC_KRANGE, "ab",
     "ab\xFF"},
    {"set members in any order", false, DB_VCH_TYPE, "#[cab#]%", DB_VCH_TYPE, 2, ADC_OP_LIKE, '#', ADC_KRANGE, "a",
     "c\xFF"},
    {"= longer than char(3), pad kind 3: cut", false, DB_VCH_TYPE, "abcd", DB_CHA_TYPE, 3, ADC_OP_EQ, 0, ADC_KEXACT,
     "abc", kNone},
    {"= longer than char(3), text value", false, DB_TXT_TYPE, "abcd", DB_CHA_TYPE, 3, ADC_OP_EQ, 0, ADC_KNOMATCH, kNone,
     kNone},
    {"query language 1: = with the any code", true, DB_CHA_TYPE, "ab\x01", DB_CHA_TYPE, 4, ADC_OP_EQ, 0, ADC_KRANGE,
     "ab\0\0"s, "ab\xFF\xFF"},
    {"query language 1: = with a code set", true, DB_VCH_TYPE, "\x03" "ab\x04" "c", DB_VCH_TYPE, 2, ADC_OP_EQ, 0,
     ADC_KRANGE, "ac", "bc"},
    {"query language 1: < with the one code", true, DB_CHA_TYPE, "a\x02", DB_CHA_TYPE, 4, ADC_OP_LT, 0, ADC_KALLMATCH,
     kNone, kNone},
    {"query language 1: < with the set end", true, DB_CHA_TYPE, "a\x04", DB_CHA_TYPE, 4, ADC_OP_LT, 0,
     E_AD1015_BAD_PATTERN, kNone, kNone, true},
    {"other language: codes are literals", false, DB_VCH_TYPE, "ab\x01", DB_VCH_TYPE, 4, ADC_OP_EQ, 0, ADC_KEXACT,
     "ab\x01", kNone},
    {"< abc on char(5)", false, DB_CHA_TYPE, "abc", DB_CHA_TYPE, 5, ADC_OP_LT, 0, ADC_KHIGHKEY, kNone, "abc  "},
    {"> abc on varchar(5), text value", false, DB_TXT_TYPE, "abc", DB_VCH_TYPE, 5, ADC_OP_GT, 0, ADC_KLOWKEY, "abc",
     kNone},
    {"> abc on varchar(5), varchar value", false, DB_VCH_TYPE, "abc", DB_VCH_TYPE, 5, ADC_OP_GT, 0, ADC_KLOWKEY,
     "abc  ", kNone},
    {"<= longer than the key: the whole characters that fit", false, DB_VCH_TYPE, "abcd", DB_VCH_TYPE, 2, ADC_OP_LE,
     0, ADC_KHIGHKEY, kNone, "ab"},
    {"c value ignores blanks", false, DB_CHR_TYPE, "a b%", DB_CHR_TYPE, 3, ADC_OP_LIKE, 0, ADC_KRANGE, "ab ", "ab\xFF"},
    {"<> writes the low key", false, DB_VCH_TYPE, "ab", DB_VCH_TYPE, 3, ADC_OP_NE, 0, ADC_KNOTEQ, "ab", kNone},
    // A range with equal ends holds its one character, as the matchers say.
    {"range with equal ends", false, DB_VCH_TYPE, "#[b-b#]x", DB_VCH_TYPE, 3, ADC_OP_LIKE, '#', ADC_KRANGE, "bx",
     "bx"},
    {"range with equal ends among others", false, DB_VCH_TYPE, "#[b-bd#]", DB_VCH_TYPE, 3, ADC_OP_LIKE, '#',
     ADC_KRANGE, "b", "d"},
    {"a range upside down is empty", false, DB_VCH_TYPE, "#[c-a#]x%", DB_VCH_TYPE, 3, ADC_OP_LIKE, '#', ADC_KRANGE,
     "x", "x\xFF\xFF"},
    // An escape above 0x7F is recognised.
    {"escape 0xA7", false, DB_VCH_TYPE, "a\xA7%b%", DB_VCH_TYPE, 4, ADC_OP_LIKE, 0xA7, ADC_KRANGE, "a%b",
     "a%b\xFF"},
    {"escape as the last byte", false, DB_VCH_TYPE, "ab#", DB_VCH_TYPE, 4, ADC_OP_LIKE, '#', E_AD1017_ESC_AT_ENDSTR,
     kNone, kNone, true},
    {"] outside a set", false, DB_VCH_TYPE, "a#]", DB_VCH_TYPE, 4, ADC_OP_LIKE, '#', E_AD1015_BAD_PATTERN, kNone,
     kNone, true},
    {"a set without end", false, DB_VCH_TYPE, "#[ab", DB_VCH_TYPE, 4, ADC_OP_LIKE, '#', E_AD1015_BAD_PATTERN, kNone,
     kNone, true},
    {"- after a range", false, DB_VCH_TYPE, "#[a-b-c#]", DB_VCH_TYPE, 4, ADC_OP_LIKE, '#', E_AD1015_BAD_PATTERN, kNone,
     kNone, true},
    {"] right after a range's -", false, DB_VCH_TYPE, "#[a-#]", DB_VCH_TYPE, 4, ADC_OP_LIKE, '#',
     E_AD1015_BAD_PATTERN, kNone, kNone, true},
    {"% inside a set", false, DB_VCH_TYPE, "#[a%#]", DB_VCH_TYPE, 4, ADC_OP_LIKE, '#', E_AD1016_PAT_SET_SPECIAL, kNone,
     kNone, true},
    {"_ inside a set", false, DB_VCH_TYPE, "#[_#]", DB_VCH_TYPE, 4, ADC_OP_LIKE, '#', E_AD1016_PAT_SET_SPECIAL, kNone,
     kNone, true},
    {"escape before a plain letter", false, DB_VCH_TYPE, "#q", DB_VCH_TYPE, 4, ADC_OP_LIKE, '#', E_AD1018_BAD_ESC_SEQ,
     kNone, kNone, true},
    {"_ when the key is full", false, DB_VCH_TYPE, "ab_", DB_CHA_TYPE, 2, ADC_OP_LIKE, 0, ADC_KNOMATCH, kNone, kNone},
    // The column's blanks do not count against a c value: ' ab' = 'ab'.
    {"a c value against a char key", false, DB_CHR_TYPE, "ab", DB_CHA_TYPE, 4, ADC_OP_EQ, 0, ADC_KALLMATCH, kNone,
     kNone},
    {"a c value against a text key", false, DB_CHR_TYPE, "ab%", DB_TXT_TYPE, 4, ADC_OP_LIKE, 0, ADC_KALLMATCH, kNone,
     kNone},
    {"a c value against a varchar key", false, DB_CHR_TYPE, "ab", DB_VCH_TYPE, 4, ADC_OP_GT, 0, ADC_KALLMATCH, kNone,
     kNone},
};

TEST(AduCharKeys, TableOfCases) {
    adutest::CharsetSession cs(adutest::Charset::single);
    for (const Case& c : kCases) {
        cs.scb.scb_query_language = c.quel ? DB_QUEL : DB_SQL;
        Request r(str(c.vtype, c.value), c.ktype, c.room, c.op, c.escape,
                  static_cast<u_i2>(c.escape != 0 ? AD_PAT_HAS_ESCAPE : 0));
        cs.scb.scb_error.err_id = 0;
        const DB_STATUS st = adu_cbldkey(&cs.scb, &r.rq);
        if (c.error) {
            EXPECT_EQ(st, E_DB_ERROR) << c.what;
            EXPECT_EQ(cs.scb.scb_error.err_id, c.keytype) << c.what;
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << c.what << " " << std::hex << cs.scb.scb_error.err_id;
        EXPECT_EQ(r.rq.kr_keytype, c.keytype) << c.what;
        if (c.lo != kNone) {
            EXPECT_EQ(key_text(r.lo), c.lo) << c.what;
        }
        if (c.hi != kNone) {
            EXPECT_EQ(key_text(r.hi), c.hi) << c.what;
        }
    }
}

TEST(AduCharKeys, RefusalsAndTypesWithoutKeys) {
    adutest::CharsetSession cs(adutest::Charset::single);
    // An operator no character key serves.
    Request bad(str(DB_VCH_TYPE, "a"), DB_VCH_TYPE, 4, 3);
    EXPECT_EQ(adu_cbldkey(&cs.scb, &bad.rq), E_DB_SEVERE);
    EXPECT_EQ(cs.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    // No keys from an integer, a national value outside UTF-8, or a
    // pattern that ignores case or blanks.
    Request num(fiharness::integer(5), DB_VCH_TYPE, 4, ADC_OP_EQ);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &num.rq), E_DB_OK);
    EXPECT_EQ(num.rq.kr_keytype, ADC_KALLMATCH);
    const std::u16string units = u"ab";
    Request nat(str(DB_NVCHR_TYPE, std::string(reinterpret_cast<const char*>(units.data()), 4)), DB_VCH_TYPE, 4,
                ADC_OP_EQ);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &nat.rq), E_DB_OK);
    EXPECT_EQ(nat.rq.kr_keytype, ADC_KALLMATCH);
    for (const u_i2 f : {AD_PAT_WO_CASE, AD_PAT_BIGNORE}) {
        Request nocase(str(DB_VCH_TYPE, "ab%"), DB_VCH_TYPE, 4, ADC_OP_LIKE, 0, f);
        ASSERT_EQ(adu_cbldkey(&cs.scb, &nocase.rq), E_DB_OK);
        EXPECT_EQ(nocase.rq.kr_keytype, ADC_KALLMATCH) << f;
    }
    // A compiled pattern goes to the pattern engine's key builder.
    const Value text = str(DB_VCH_TYPE, "ab%");
    Value compiled(DB_PAT_TYPE, 400);
    ASSERT_EQ(adu_like_comp(&cs.scb, const_cast<DB_VALUE_DESC*>(&text.desc), &compiled.desc, nullptr, 0), E_DB_OK);
    Request pat(std::move(compiled), DB_VCH_TYPE, 4, ADC_OP_LIKE);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &pat.rq), E_DB_OK) << std::hex << cs.scb.scb_error.err_id;
    EXPECT_EQ(pat.rq.kr_keytype, ADC_KRANGE);
    EXPECT_EQ(key_text(pat.lo).substr(0, 2), "ab");
    EXPECT_EQ(key_text(pat.hi).substr(0, 2), "ab");
    // A value not known yet: the type alone is settled.
    Request unknown(str(DB_VCH_TYPE, "ab"), DB_VCH_TYPE, 4, ADC_OP_EQ);
    unknown.rq.kr_value.db_data = nullptr;
    ASSERT_EQ(adu_cbldkey(&cs.scb, &unknown.rq), E_DB_OK);
    EXPECT_EQ(unknown.rq.kr_keytype, ADC_KEXACT);
    EXPECT_EQ(key_text(unknown.lo), "");
}

// Keys of a value that compares through the collation hold its own bytes
// (values the collation holds equal are ordered by them), or a bound the
// collation alone puts below or above it.
// LIKE patterns whose literal part fills the key, as the single-byte
// session builds them: a pattern that ignores case gets every row; one
// that does not convert fails as the LIKE itself does.
TEST(AduCharKeys, Utf8LikeKeysOfLooseAndUnconvertiblePatterns) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    const struct {
        i2 vtype;
        const char* pattern;
        i2 ktype;
        i4 room;
        u_i2 flags;
    } cases[] = {
        {DB_VCH_TYPE, "aa%", DB_CHA_TYPE, 2, AD_PAT_WO_CASE},
        {DB_VCH_TYPE, "aa%", DB_VCH_TYPE, 3, AD_PAT_WO_CASE},
        {DB_VCH_TYPE, "aaa%", DB_TXT_TYPE, 3, AD_PAT_WO_CASE | AD_PAT_DIACRIT_OFF},
        {DB_CHR_TYPE, "aa%", DB_CHR_TYPE, 2, AD_PAT_WO_CASE},
        {DB_CHA_TYPE, "aA%", DB_CHR_TYPE, 2, AD_PAT_WO_CASE},
        {DB_VCH_TYPE, "a%", DB_VCH_TYPE, 4, AD_PAT_BIGNORE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Request rq(str(c.vtype, c.pattern), c.ktype, c.room, ADC_OP_LIKE, 0, c.flags);
        ASSERT_EQ(adu_cbldkey(&cs.scb, &rq.rq), E_DB_OK) << cs.text;
        EXPECT_EQ(rq.rq.kr_keytype, ADC_KALLMATCH);
    }
    // Without the flag the literal part bounds the keys.
    Request exact(str(DB_VCH_TYPE, "aa%"), DB_CHA_TYPE, 2, ADC_OP_LIKE);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &exact.rq), E_DB_OK) << cs.text;
    EXPECT_NE(exact.rq.kr_keytype, ADC_KALLMATCH);

    const Value pattern = str(DB_VCH_TYPE, "a\xFF%");
    Value col = str(DB_VCH_TYPE, "ab", 4);
    i4 r = 0;
    ASSERT_EQ(adu_like_all(&cs.scb, &col.desc, const_cast<DB_VALUE_DESC*>(&pattern.desc), nullptr, 0, &r),
              E_DB_ERROR);
    const i4 like_error = cs.scb.scb_error.err_id;
    for (const u_i2 flags : {u_i2{0}, u_i2{AD_PAT_WO_CASE}}) {
        Request rq(str(DB_VCH_TYPE, "a\xFF%"), DB_VCH_TYPE, 4, ADC_OP_LIKE, 0, flags);
        EXPECT_EQ(adu_cbldkey(&cs.scb, &rq.rq), E_DB_ERROR);
        EXPECT_EQ(cs.scb.scb_error.err_id, like_error) << std::hex << cs.scb.scb_error.err_id;
    }
}

TEST(AduCharKeys, Utf8KeysHoldTheValuesOwnBytes) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    // <> writes the low key as the byte path does.
    Request ne(str(DB_VCH_TYPE, "ab"), DB_VCH_TYPE, 4, ADC_OP_NE);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &ne.rq), E_DB_OK) << cs.text;
    EXPECT_EQ(ne.rq.kr_keytype, ADC_KNOTEQ);
    EXPECT_EQ(key_text(ne.lo), "ab");
    // =: the value as it is, composed or not.
    for (const std::string& form : {std::string("caf\xc3\xa9"), std::string("cafe\xcc\x81")}) {
        Request eq(str(DB_VCH_TYPE, form), DB_VCH_TYPE, 8, ADC_OP_EQ);
        ASSERT_EQ(adu_cbldkey(&cs.scb, &eq.rq), E_DB_OK) << cs.text;
        EXPECT_EQ(eq.rq.kr_keytype, ADC_KEXACT);
        EXPECT_EQ(key_text(eq.lo), form);
    }
    // like: from a prefix below the literal part to the part and 0xFF bytes.
    Request like(str(DB_VCH_TYPE, "ab%"), DB_VCH_TYPE, 6, ADC_OP_LIKE);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &like.rq), E_DB_OK) << cs.text;
    EXPECT_EQ(like.rq.kr_keytype, ADC_KRANGE);
    EXPECT_EQ(key_text(like.lo), "a");
    EXPECT_EQ(key_text(like.hi), "ab\xFF\xFF\xFF\xFF");
    // A value that fills the key exactly, and one that no column value of
    // the key's length can equal.
    Request fits(str(DB_VCH_TYPE, "a\xc3\xa9"), DB_CHR_TYPE, 3, ADC_OP_EQ);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &fits.rq), E_DB_OK) << cs.text;
    EXPECT_EQ(fits.rq.kr_keytype, ADC_KEXACT);
    Request cut(str(DB_VCH_TYPE, "a\xc3\xa9z"), DB_CHR_TYPE, 3, ADC_OP_EQ);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &cut.rq), E_DB_OK) << cs.text;
    EXPECT_EQ(cut.rq.kr_keytype, ADC_KNOMATCH);
    // A c key leaves blanks out.
    Request c(str(DB_CHR_TYPE, "a b"), DB_CHR_TYPE, 2, ADC_OP_EQ);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &c.rq), E_DB_OK) << cs.text;
    EXPECT_EQ(c.rq.kr_keytype, ADC_KEXACT);
    EXPECT_EQ(key_text(c.lo), "ab");
    // A collated key has no byte neighbour: > keeps its key and includes it.
    Request gt(str(DB_VCH_TYPE, "b"), DB_VCH_TYPE, 3, ADC_OP_GT);
    ASSERT_EQ(adc_keybld(&cs.scb, &gt.rq), E_DB_OK) << cs.text;
    EXPECT_EQ(gt.rq.kr_opid, ADC_OP_GE);
    EXPECT_EQ(key_text(gt.lo), "b");
    // Under ucs_basic the byte walk builds the keys.
    Request basic(str(DB_VCH_TYPE, "ab%", -1, 7), DB_VCH_TYPE, 4, ADC_OP_LIKE);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &basic.rq), E_DB_OK) << cs.text;
    EXPECT_EQ(key_text(basic.hi), "ab\xFF\xFF");
    // A long value.
    const std::string longv(3000, 'q');
    Request big(str(DB_VCH_TYPE, longv), DB_VCH_TYPE, 3000, ADC_OP_EQ);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &big.rq), E_DB_OK) << cs.text;
    EXPECT_EQ(key_text(big.lo), longv);
    // Query language 1's codes limit nothing here.
    cs.scb.scb_query_language = DB_QUEL;
    Request quel(str(DB_VCH_TYPE, "a\x01"), DB_VCH_TYPE, 4, ADC_OP_EQ);
    ASSERT_EQ(adu_cbldkey(&cs.scb, &quel.rq), E_DB_OK) << cs.text;
    EXPECT_EQ(quel.rq.kr_keytype, ADC_KALLMATCH);
}

// ---------------------------------------------------------------------------
// The property run.

struct Family {
    const char* name;
    i2 type;
};
const Family kFamilies[] = {{"c", DB_CHR_TYPE}, {"char", DB_CHA_TYPE}, {"varchar", DB_VCH_TYPE}, {"text", DB_TXT_TYPE}};
const i2 kValueTypes[] = {DB_CHR_TYPE, DB_CHA_TYPE, DB_VCH_TYPE, DB_TXT_TYPE};

// Every string of at most `room` bytes over the alphabet's characters.
void all_strings(const std::vector<std::string>& alphabet, i4 room, const std::string& prefix,
                 std::vector<std::string>* out) {
    out->push_back(prefix);
    for (const std::string& a : alphabet)
        if (static_cast<i4>(prefix.size() + a.size()) <= room) all_strings(alphabet, room, prefix + a, out);
}

std::string random_text(std::mt19937& rng, const std::vector<std::string>& alphabet, int maxlen) {
    std::string s;
    const int n = static_cast<int>(rng() % (maxlen + 1));
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

std::string random_pattern(std::mt19937& rng, const std::vector<std::string>& alphabet, bool escape) {
    std::vector<std::string> pieces = alphabet;
    for (const char* w : {"%", "_", "%", "_"}) pieces.push_back(w);
    if (escape) {
        for (const char* w : {"#[a-c#]", "#[ab#]", "#[b-b#]", "#[#]", "##", "#%", "#_", "#[c-a#]"}) pieces.push_back(w);
    }
    std::string s;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
}

struct KeyProperty {
    adutest::CharsetSession& cs;
    int checked = 0, narrowed = 0;

    // "column op value" as the system decides it; false when it cannot.
    bool holds(i2 op, const Value& col, const Value& val, const Value* esc, bool* ok, u_i2 flags = 0) {
        *ok = true;
        if (op == ADC_OP_LIKE) {
            i4 r = 1;
            const DB_STATUS st = adu_like_all(&cs.scb, const_cast<DB_VALUE_DESC*>(&col.desc),
                                              const_cast<DB_VALUE_DESC*>(&val.desc),
                                              esc != nullptr ? const_cast<DB_VALUE_DESC*>(&esc->desc) : nullptr, flags,
                                              &r);
            *ok = st == E_DB_OK;
            return r == 0;
        }
        // The comparison the interpreter makes for two strings; in query
        // language 1 the value's codes act as a pattern.
        i4 c = 0;
        *ok = adu_lexcomp(&cs.scb, cs.scb.scb_query_language == DB_QUEL ? 1 : 0, const_cast<DB_VALUE_DESC*>(&col.desc),
                          const_cast<DB_VALUE_DESC*>(&val.desc), &c) == E_DB_OK;
        switch (op) {
        case ADC_OP_NE: return c != 0;
        case ADC_OP_LT: return c < 0;
        case ADC_OP_LE: return c <= 0;
        case ADC_OP_EQ: return c == 0;
        case ADC_OP_GT: return c > 0;
        default: return c >= 0;
        }
    }

    // A column value against a key of its own type, by the datatype's
    // compare service (what orders a column wherever keys bound it), the
    // key's bytes taken literally.
    i4 cmp(const Value& a, const DB_VALUE_DESC& b) {
        i4 c = 0;
        EXPECT_EQ(a.desc.db_datatype, b.db_datatype);
        EXPECT_EQ(adc_compare(&cs.scb, &a.desc, &b, &c), E_DB_OK) << std::hex << cs.scb.scb_error.err_id;
        return c;
    }

    void trial(const Family& f, i4 room, i2 vtype, const std::string& text, i2 op, bool escape,
               const std::vector<std::string>& columns, u_i2 flags = 0) {
        const Value val = str(vtype, text);
        const Value esc = str(DB_VCH_TYPE, "#");
        Value lo = key_of(f.type, room), hi = key_of(f.type, room);
        ADF_KEY_REQUEST rq{};
        rq.kr_value = val.desc;
        rq.kr_opid = op;
        rq.kr_lokey = lo.desc;
        rq.kr_hikey = hi.desc;
        if (escape) {
            rq.kr_escape = '#';
            rq.kr_pat_flags = AD_PAT_HAS_ESCAPE;
        }
        rq.kr_pat_flags |= flags;
        const std::string what = std::string(f.name) + "(" + std::to_string(room) + ") op " + std::to_string(op) +
                                 " value type " + std::to_string(vtype) + " flags " + std::to_string(flags) + " '" +
                                 text + "'";
        const DB_STATUS st = adc_keybld(&cs.scb, &rq);
        if (st != E_DB_OK) {
            // Only a malformed pattern is refused, and a LIKE pattern the
            // matcher refuses too, with the same error (in a UTF-8 session
            // also one that does not convert: a character cut at its end).
            // (Query language 1's comparison reads a malformed code set
            // without complaint.)
            const i4 e = cs.scb.scb_error.err_id;
            if (op == ADC_OP_LIKE) {
                bool ok = true;
                holds(op, str(f.type, "a", room), val, escape ? &esc : nullptr, &ok, flags);
                EXPECT_FALSE(ok) << what << " keys refused with " << std::hex << e;
                if (cs.scb.scb_utf8) {
                    EXPECT_EQ(cs.scb.scb_error.err_id, e) << what;
                }
            } else {
                EXPECT_TRUE(e >= E_AD1015_BAD_PATTERN && e <= E_AD1018_BAD_ESC_SEQ) << what << std::hex << " " << e;
            }
            return;
        }
        const i4 kt = rq.kr_keytype;
        if (kt != ADC_KALLMATCH && kt != ADC_KNOTEQ) ++narrowed;
        for (const std::string& c : columns) {
            const Value col = str(f.type, c, room);
            bool ok = true;
            if (!holds(op, col, val, escape ? &esc : nullptr, &ok, flags) || !ok) continue;
            ++checked;
            const std::string row = what + ": column '" + c + "' key type " + std::to_string(kt) + " low '" +
                                    key_text(lo) + "' high '" + key_text(hi) + "'";
            switch (kt) {
            case ADC_KNOMATCH: ADD_FAILURE() << row << ": a matching value in an empty range"; break;
            case ADC_KEXACT: EXPECT_EQ(cmp(col, lo.desc), 0) << row; break;
            case ADC_KRANGE: EXPECT_TRUE(cmp(col, lo.desc) >= 0 && cmp(col, hi.desc) <= 0) << row; break;
            case ADC_KHIGHKEY: {
                const i4 h = cmp(col, hi.desc);
                EXPECT_TRUE(rq.kr_opid == ADC_OP_LT ? h < 0 : h <= 0) << row;
                break;
            }
            case ADC_KLOWKEY: {
                const i4 l = cmp(col, lo.desc);
                EXPECT_TRUE(rq.kr_opid == ADC_OP_GT ? l > 0 : l >= 0) << row;
                break;
            }
            default: break;
            }
            if (::testing::Test::HasFailure()) return;
        }
    }

    // Column values are every string over `letters`; predicate values also
    // use `codes`.
    // `flags`: pattern flags a LIKE draws from (with 0 among them).
    void property(const std::vector<std::string>& letters, i4 room, int trials, unsigned seed, bool like = true,
                  const std::vector<std::string>& codes = {}, const std::vector<u_i2>& flags = {0}) {
        std::vector<std::string> columns;
        all_strings(letters, room, "", &columns);
        std::vector<std::string> alphabet = letters;
        alphabet.insert(alphabet.end(), codes.begin(), codes.end());
        std::mt19937 rng(seed);
        const i2 ops[] = {ADC_OP_NE, ADC_OP_LT, ADC_OP_LE, ADC_OP_EQ, ADC_OP_GT, ADC_OP_GE, ADC_OP_LIKE, ADC_OP_LIKE};
        for (const Family& f : kFamilies) {
            for (int t = 0; t < trials && !::testing::Test::HasFailure(); ++t) {
                const i2 vtype = kValueTypes[rng() % 4];
                const i2 op = ops[rng() % (like ? 8 : 6)];
                const bool escape = op == ADC_OP_LIKE && rng() % 2 == 0;
                const std::string text =
                    op == ADC_OP_LIKE ? random_pattern(rng, alphabet, escape) : random_text(rng, alphabet, room + 2);
                const u_i2 fl = op == ADC_OP_LIKE && flags.size() > 1 ? flags[rng() % flags.size()] : 0;
                trial(f, room, vtype, text, op, escape, columns, fl);
            }
        }
    }
};

TEST(AduCharKeys, EveryMatchingValueLiesWithinTheKeys) {
    adutest::CharsetSession cs(adutest::Charset::single);
    KeyProperty run{cs};
    run.property({"a", "b", "c", " "}, 3, 250, 7112);
    EXPECT_GT(run.checked, 5000);
    EXPECT_GT(run.narrowed, 300);
}

TEST(AduCharKeys, EveryMatchingValueLiesWithinTheKeysInQueryLanguage1) {
    adutest::CharsetSession cs(adutest::Charset::single);
    cs.scb.scb_query_language = DB_QUEL;
    KeyProperty run{cs};
    // The language has no LIKE: its patterns are these codes in comparisons.
    run.property({"a", "b", "c", " ", "-"}, 3, 150, 7113, false, {"\x01", "\x02", "\x03", "\x04"});
    EXPECT_GT(run.checked, 300);
}

TEST(AduCharKeys, EveryMatchingValueLiesWithinTheKeysInUtf8) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    KeyProperty run{cs};
    run.property({"a", "b", " ", "\xc3\xa9"}, 3, 30, 7114);
    EXPECT_GT(run.checked, 500);
    EXPECT_GT(run.narrowed, 20);
}

// The same over the pieces the order tests generate values from: letters
// of both cases, blanks, a tab, a control the collation ignores, a
// combining mark, e acute composed, a 4-byte character and bytes of no
// character (stray, cut). (A NUL is left out: a c value ends at it in its
// compare slot but not in the general comparison, so no key in the slot's
// order can hold what the predicate accepts.)
TEST(AduCharKeys, EveryMatchingValueLiesWithinTheKeysOfGeneratedUtf8Values) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    KeyProperty run{cs};
    run.property({"a", "B", " ", "\t", "\x01", "\xcc\x81", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xff", "\xc3"}, 4, 40,
                 7117);
    EXPECT_GT(run.checked, 20000);
    EXPECT_GT(run.narrowed, 60);
}

// Patterns that ignore case, diacritics or blanks: keys hold every value
// such a LIKE accepts (where none can, every row), also where the literal
// part fills the key ('aa%' on char(2) matches 'AA'), in both sessions.
const std::vector<u_i2> kLooseFlags = {0,
                                       AD_PAT_WO_CASE,
                                       AD_PAT_WO_CASE | AD_PAT_DIACRIT_OFF,
                                       AD_PAT_DIACRIT_OFF,
                                       AD_PAT_BIGNORE,
                                       AD_PAT_WO_CASE | AD_PAT_BIGNORE};

TEST(AduCharKeys, EveryValueALoosePatternMatchesLiesWithinTheKeys) {
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "utf8" : "single-byte");
        adutest::CharsetSession cs(utf8 ? adutest::Charset::utf8 : adutest::Charset::single);
        if (utf8) cs.scb.scb_unicode_collation = ucoltest::table();
        ASSERT_TRUE(!utf8 || cs.scb.scb_unicode_collation != nullptr);
        KeyProperty run{cs};
        const std::vector<std::string> letters =
            utf8 ? std::vector<std::string>{"a", "A", " ", "\xc3\xa9", "\xc3\x89"} : std::vector<std::string>{"a", "A", " "};
        for (const i4 room : {2, 3}) run.property(letters, room, 300, 7118 + room, true, {}, kLooseFlags);
        EXPECT_GT(run.checked, 2000);
    }
}

// A UTF-8 LIKE range holds every value that matches: the high key's fill
// sorts above whatever a value can hold after the literal part, in the
// order UTF-8 values compare (the collation's).
TEST(AduCharKeys, Utf8LikeRangeHoldsValuesOfEveryScript) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    KeyProperty run{cs};
    struct Case {
        i2 type;
        i4 room;
        const char* pattern;
        const char* column;   // a value that matches
    };
    const Case cases[] = {
        {DB_TXT_TYPE, 10, "A%pRA", "A\xe4\xb8\x9f\xd1\x8d:pRA"},
        {DB_TXT_TYPE, 10, "A%", "A\xe4\xb8\x9f"},
        {DB_VCH_TYPE, 4, "ab%", "ab\xdf\xb5"},
        {DB_CHA_TYPE, 7, "ab%", "ab\xe4\xb8\x9f\xdf\xb5"},
        {DB_VCH_TYPE, 6, "a_%", "a\xef\xbf\xbd\xd1\x8d"},
    };
    for (const Case& c : cases) {
        for (const i2 vtype : {DB_CHA_TYPE, DB_VCH_TYPE, DB_TXT_TYPE}) {
            SCOPED_TRACE(std::string(c.pattern) + " / " + c.column + " / value type " + std::to_string(vtype));
            const Value col = str(c.type, c.column, c.room);
            bool ok = true;
            ASSERT_TRUE(run.holds(ADC_OP_LIKE, col, str(vtype, c.pattern), nullptr, &ok) && ok);
            Request rq(str(vtype, c.pattern), c.type, c.room, ADC_OP_LIKE);
            ASSERT_EQ(adc_keybld(&cs.scb, &rq.rq), E_DB_OK) << cs.text;
            EXPECT_EQ(rq.rq.kr_keytype, ADC_KRANGE);
            EXPECT_GE(run.cmp(col, rq.lo.desc), 0) << "low '" << key_text(rq.lo) << "'";
            EXPECT_LE(run.cmp(col, rq.hi.desc), 0) << "high '" << key_text(rq.hi) << "'";
        }
    }
    // Every value over letters of several scripts, the highest-sorting
    // units of one, two and three bytes among them.
    KeyProperty all{cs};
    all.property({"a", "Z", "z", "\xd1\x8d", "\xdf\xb5", "\xe4\xb8\x9f", "\xef\xbf\xbf"}, 5, 40, 7115);
    EXPECT_GT(all.checked, 1000);
    EXPECT_GT(all.narrowed, 30);

    // The high key fills the key's bytes after the literal part with 0xFF,
    // which no character has and which sorts after every character, in
    // any collation: also where no unit sorts alone above the others of
    // its size (here U+FFFE made to tie with U+FFFF). The low key is the
    // longest prefix of the literal part below it.
    auto tied = std::make_unique<ADU_UCOLL_TABLE>(*ucoltest::table());
    tied->ent[0xFFFE].weights[0] = 0xFFFF;
    tied->ent[0xFFFE].flags |= ADU_UCE_EXPLICIT;
    for (ADU_UCOLL_TABLE* collation : {ucoltest::table(), tied.get()}) {
        for (const i4 room : {3, 4, 7}) {
            SCOPED_TRACE(std::string(collation == tied.get() ? "tied, " : "") + "room " + std::to_string(room));
            cs.scb.scb_unicode_collation = collation;
            Request rq(str(DB_VCH_TYPE, "ab%"), DB_VCH_TYPE, room, ADC_OP_LIKE);
            ASSERT_EQ(adc_keybld(&cs.scb, &rq.rq), E_DB_OK) << cs.text;
            EXPECT_EQ(rq.rq.kr_keytype, ADC_KRANGE);
            EXPECT_EQ(key_text(rq.lo), "a");
            EXPECT_EQ(key_text(rq.hi), "ab" + std::string(static_cast<size_t>(room - 2), '\xFF'));
        }
    }
    cs.scb.scb_unicode_collation = tied.get();
    KeyProperty with_tie{cs};
    with_tie.property({"a", "z", "\xdf\xb5", "\xef\xbf\xbe", "\xef\xbf\xbf"}, 5, 20, 7116);
    EXPECT_GT(with_tie.checked, 500);
}


// Every unit whose UTF-8 form takes at most `bytes` bytes (surrogates have
// none of their own).
const std::vector<std::string>& units_up_to(ADF_SESSION_BLOCK* scb, int bytes) {
    static std::vector<std::string> by_size[4];
    std::vector<std::string>& out = by_size[bytes];
    if (out.empty()) {
        const u_i4 top = bytes == 1 ? 0x80 : bytes == 2 ? 0x800 : 0x10000;
        for (u_i4 c = 0; c < top; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const u_i2 unit = static_cast<u_i2>(c);
            const u_i2* from = &unit;
            u_i1 form[3];
            u_i1* to = form;
            i4 n = 0;
            EXPECT_EQ(adu_ucs2_to_utf8(scb, &from, &unit + 1, &to, form + 3, &n), E_DB_OK);
            out.emplace_back(reinterpret_cast<const char*>(form), static_cast<size_t>(n));
        }
    }
    return out;
}

// In a UTF-8 installation the keys of every operator hold every value
// that satisfies the predicate, in the order the key's datatype compares
// (adc_compare): after the literal part one, two or three bytes are left,
// and every unit that fits there is tried.
class AduCharKeysUtf8 : public ::testing::Test {
protected:
    void SetUp() override {
        cs.scb.scb_unicode_collation = ucoltest::table();
        ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    }

    struct Case {
        Family family;
        i4 room;
        const char* literal;  // the columns: this, then every unit that fits
        const char* pattern;
    };
    // LIKE c.pattern, given as a value of each of `vtypes`.
    void like(const Case& c, std::initializer_list<i2> vtypes) {
        const int left = std::min<int>(3, c.room - static_cast<int>(std::strlen(c.literal)));
        std::vector<std::string> columns;
        for (const std::string& u : units_up_to(&cs.scb, left)) columns.push_back(c.literal + u);
        for (const i2 vtype : vtypes) {
            run.trial(c.family, c.room, vtype, c.pattern, ADC_OP_LIKE, false, columns);
            ASSERT_FALSE(HasFailure()) << c.family.name << "(" << c.room << ") like '" << c.pattern << "'";
        }
    }

    static constexpr Family vch{"varchar", DB_VCH_TYPE}, txt{"text", DB_TXT_TYPE}, cha{"char", DB_CHA_TYPE},
        chr{"c", DB_CHR_TYPE};
    adutest::CharsetSession cs{adutest::Charset::utf8};
    KeyProperty run{cs};
};

// 'az', 'a}', 'abcdz' and the like lead: they once matched above a high
// key whose fill sorts highest in the collation but not by code.
TEST_F(AduCharKeysUtf8, LikeRangesHoldEveryUnitOfOneOrTwoBytesAfterTheLiteralPart) {
    const Case cases[] = {
        {vch, 2, "a", "a%"},  {vch, 4, "abc", "abc%"}, {txt, 5, "abcd", "abcd%"}, {txt, 7, "Z.}&d`", "Z.}&d`%f"},
        {vch, 4, "ca8", "ca8%]%"}, {cha, 2, "a", "a%"}, {chr, 2, "a", "a%"}, {vch, 3, "a", "a%"},
        {txt, 4, "ab", "ab%"}, {cha, 3, "a", "a%"}, {chr, 3, "a", "a%"},
    };
    for (const Case& c : cases) like(c, {DB_VCH_TYPE, DB_CHA_TYPE});
    EXPECT_GT(run.checked, 15000);
}

TEST_F(AduCharKeysUtf8, LikeRangesHoldEveryUnitOfThreeBytesAfterTheLiteralPart) {
    const Case cases[] = {
        {vch, 4, "a", "a%"}, {txt, 5, "ab", "ab%"}, {cha, 4, "a", "a%"}, {chr, 4, "a", "a%"}, {vch, 5, "a", "a_%"},
    };
    for (const Case& c : cases) like(c, {DB_VCH_TYPE});
    EXPECT_GT(run.checked, 250000);
}

// The other operators, with values that sort high, low, tie, compose or
// are ignored in the collation.
TEST_F(AduCharKeysUtf8, ComparisonKeysHoldEveryUnitOfOneOrTwoBytes) {
    const char* probes[] = {"", "Z", "z", "~", "\x7f", "\x01", "\xc3\xa9", "\xcc\x81", "\xdf\xb5",
                            "\xe4\xb8\x9f", "\xef\xbf\xbd", "\xef\xbf\xbf"};
    const i2 ops[] = {ADC_OP_EQ, ADC_OP_NE, ADC_OP_LT, ADC_OP_LE, ADC_OP_GT, ADC_OP_GE};
    for (const Family& f : {vch, txt, cha, chr}) {
        for (const int left : {1, 2}) {
            const i4 room = 1 + left;
            std::vector<std::string> columns;
            for (const std::string& u : units_up_to(&cs.scb, left)) columns.push_back("a" + u);
            for (const char* probe : probes) {
                for (const i2 op : ops) {
                    run.trial(f, room, f.type, std::string("a") + probe, op, false, columns);
                    ASSERT_FALSE(HasFailure()) << f.name << "(" << room << ") op " << op << " 'a" << probe << "'";
                }
            }
        }
    }
    EXPECT_GT(run.checked, 50000);
}

}  // namespace
