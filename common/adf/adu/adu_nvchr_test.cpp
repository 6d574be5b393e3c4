// National-character conversions and functions: the UTF-8 codecs for every
// BMP unit, supplementary characters and lone surrogates, the "default" and
// the double-byte "euckr" map both ways, and the nchar/nvarchar functions
// on random text, all against Python (adu_nvchr_reference.py holds the
// intended differences as a table); then tables of the cases Python cannot
// judge: the decoder's lenient forms, substitution, runs, singleton chains,
// the coercion dispatcher in both truncation modes and the host variants.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_reference.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/aducsmap.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adustr.h"
#include "tools/testsupport/fi_harness.h"

namespace {

using Units = std::vector<u_i2>;
using adutest::Charset;
using adutest::CharsetSession;

// A string value in a block of exactly its size: nchar and nvarchar hold
// units (nvarchar counted), the byte forms hold bytes.
struct Val {
    // desc points into this vector's buffer. Returning a Val by value keeps the pointer good,
    // because the buffer is handed over and not copied; after anything that resizes bytes the
    // descriptor has to be built anew.
    std::vector<char> bytes;
    DB_VALUE_DESC desc{};
    // A length of 0 still gets one byte, so that there is an address to point to, while the
    // descriptor keeps the 0. Negative lengths are not expected.
    Val(i2 type, i4 length) : bytes(static_cast<size_t>(length > 0 ? length : 1), 0) {
        desc = DB_VALUE_DESC{bytes.data(), length, type, 0, -1};
    }
    // Without cap_units the value is as wide as its text. Units beyond the capacity are dropped.
    // An nvarchar takes 2 bytes for its count and leaves the unused units zero; an nchar is filled
    // up with blanks. For example {'a'} with a capacity of 7 as nvarchar is 16 bytes long with a
    // count of 1.
    static Val nat(i2 type, const Units& u, i4 cap_units = -1) {
        const i4 cap = cap_units < 0 ? static_cast<i4>(u.size()) : cap_units;
        Val v(type, 2 * cap + (type == DB_NVCHR_TYPE ? 2 : 0));
        char* p = v.bytes.data() + (type == DB_NVCHR_TYPE ? 2 : 0);
        const size_t n = u.size() < static_cast<size_t>(cap) ? u.size() : static_cast<size_t>(cap);
        // An empty vector may give a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (n > 0) std::memcpy(p, u.data(), 2 * n);
        if (type == DB_NVCHR_TYPE) {
            const u_i2 c = static_cast<u_i2>(n);
            std::memcpy(v.bytes.data(), &c, 2);
        } else {
            for (size_t i = n; i < static_cast<size_t>(cap); ++i) std::memcpy(p + 2 * i, u" ", 2);
        }
        return v;
    }
    // The counted types store the text's length in front, a byte value keeps zeros behind its
    // text, and the remaining types are padded with blanks. The text must not be longer than cap,
    // since both the count and the padding are worked out from its full size.
    static Val text(i2 type, const std::string& s, i4 cap = -1) {
        const bool counted = type == DB_VCH_TYPE || type == DB_TXT_TYPE || type == DB_VBYTE_TYPE ||
                             type == DB_LTXT_TYPE || type == DB_UTF8_TYPE;
        const i4 c = cap < 0 ? static_cast<i4>(s.size()) : cap;
        Val v(type, c + (counted ? 2 : 0));
        char* p = v.bytes.data() + (counted ? 2 : 0);
        std::memcpy(p, s.data(), s.size() < static_cast<size_t>(c) ? s.size() : static_cast<size_t>(c));
        if (counted) {
            const u_i2 n = static_cast<u_i2>(s.size());
            std::memcpy(v.bytes.data(), &n, 2);
        } else if (type != DB_BYTE_TYPE) {
            std::memset(p + s.size(), ' ', static_cast<size_t>(c) - s.size());
        }
        return v;
    }
    // An nvarchar yields the units its count names. An nchar yields its whole width, padding
    // included, so expected values for nchar results have to spell out the blanks.
    Units units() const {
        const bool counted = desc.db_datatype == DB_NVCHR_TYPE;
        u_i2 n = static_cast<u_i2>(desc.db_length / 2);
        if (counted) std::memcpy(&n, bytes.data(), 2);
        Units u(n);
        if (n > 0) std::memcpy(u.data(), bytes.data() + (counted ? 2 : 0), 2 * static_cast<size_t>(n));
        return u;
    }
    std::string text() const {
        const i2 t = desc.db_datatype;
        if (t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_VBYTE_TYPE || t == DB_LTXT_TYPE || t == DB_UTF8_TYPE) {
            u_i2 n;
            std::memcpy(&n, bytes.data(), 2);
            return std::string(bytes.data() + 2, n);
        }
        return std::string(bytes.data(), static_cast<size_t>(desc.db_length));
    }
};

// Writes four digits per unit with a blank between them, such as "0061 00E9". The result lines use
// ';' as separator, so the blanks inside a field do no harm.
std::string hex_units(const Units& u) {
    std::string out;
    char b[8];
    for (u_i2 x : u) {
        std::snprintf(b, sizeof b, "%s%04X", out.empty() ? "" : " ", x);
        out += b;
    }
    return out;
}
std::string hex_bytes(const std::string& s) {
    std::string out;
    char b[8];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
        out += b;
    }
    return out;
}
// On failure the word is the error id in hex, read from the session, so this has to be called
// before the next call on the same session replaces the id.
std::string status_of(DB_STATUS st, const ADF_SESSION_BLOCK& scb) {
    if (st == E_DB_OK) return "ok";
    char b[16];
    std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(scb.scb_error.err_id));
    return b;
}

// Runs the reference over the result lines; its report is printed.
void check_with_python(const std::vector<std::string>& lines) {
    adutest::run_reference("common/adf/adu/adu_nvchr_reference.py", lines);
}

// The encoder works without a session and moves both pointers along as it goes. Running out of
// room is not an error for it, so success is expected in any case, and n tells how many bytes were
// written. The string is cut to that length, so a 0 byte from U+0000 is kept.
std::string encode(const Units& u, i4 room = 64, i4* count = nullptr) {
    std::string out(static_cast<size_t>(room), '\0');
    const u_i2* s = u.data();
    u_i1* d = reinterpret_cast<u_i1*>(out.data());
    i4 n = 0;
    EXPECT_EQ(adu_ucs2_to_utf8(nullptr, &s, u.data() + u.size(), &d, d + room, &n), E_DB_OK);
    if (count != nullptr) *count = n;
    out.resize(static_cast<size_t>(n));
    return out;
}

struct Decoded {
    DB_STATUS status;
    i4 err;
    Units units;
};
Decoded decode(ADF_SESSION_BLOCK& scb, const std::string& bytes, i4 room = 64) {
    Units out(static_cast<size_t>(room));
    const u_i1* s = reinterpret_cast<const u_i1*>(bytes.data());
    u_i2* d = out.data();
    i4 n = -1;
    // The id is cleared because it is returned together with the status; a stale one could
    // otherwise pass for this call's error.
    scb.scb_error.err_id = 0;
    const DB_STATUS st = adu_utf8_to_ucs2(&scb, &s, s + bytes.size(), &d, out.data() + room, &n);
    // The count and the distance the output pointer moved must agree, on failure as well: for "a"
    // followed by a cut sequence both are 1, and the 'a' is still handed back.
    EXPECT_EQ(n, d - out.data());
    out.resize(static_cast<size_t>(n));
    return {st, scb.scb_error.err_id, out};
}

// Loads a map of the installation as the server's for the life of the
// object, then puts the start-up map back.
class LoadedMap {
  public:
    explicit LoadedMap(const char* name) {
        // The order counts: the current map is remembered and the pointer emptied before the new
        // map is read in, so loading does not find the start-up map in place.
        saved_ = Adf_globs->srv_unicode_map;
        Adf_globs->srv_unicode_map = nullptr;
        EXPECT_EQ(adu_readmap(name), 0) << name;
    }
    ~LoadedMap() {
        // The loaded map goes first, while the server's pointer still leads to it. Were the saved
        // pointer put back before that, the start-up map would be in its place when the deletion
        // runs.
        adu_deletemap();
        Adf_globs->srv_unicode_map = saved_;
    }
    // A copy would delete the map and put the pointer back a second time, so copying is ruled out.
    LoadedMap(const LoadedMap&) = delete;
    LoadedMap& operator=(const LoadedMap&) = delete;

  private:
    ADU_CHARSET_MAP* saved_;
};

// A session of `cs` with the collation table, truncation mode and
// substitution setting given.
struct NSession : CharsetSession {
    // By default the session truncates in mode 1, has no substitution character and composes its
    // results (nfc 1). The substitution character doubles as the switch: 0 turns substitution off.
    explicit NSession(Charset cs, i2 truncation = 1, char subs = 0, i2 nfc = 1) : CharsetSession(cs, truncation) {
        scb.scb_unicode_collation = ucoltest::table();
        scb.scb_unicode_subs_set = subs != 0 ? 1 : 0;
        scb.scb_unicode_subs_char = subs;
        scb.scb_nfc = nfc;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Codecs.

TEST(AduNvchrCodecs, AgainstPython) {
    NSession s(Charset::utf8);
    std::vector<std::string> lines;
    // Encodes the units and then decodes those same bytes, and leaves two lines for the reference,
    // so both directions are judged separately by Python and an error in one cannot hide behind
    // the same error in the other. The ASSERT inside ends the lambda, not the loop around it.
    auto both = [&](const Units& u) {
        const std::string b = encode(u);
        lines.push_back("enc;" + hex_units(u) + ";" + hex_bytes(b));
        const Decoded d = decode(s.scb, b);
        ASSERT_EQ(d.status, E_DB_OK) << hex_units(u);
        lines.push_back("dec;" + hex_bytes(b) + ";" + hex_units(d.units));
    };
    // Surrogates are not left out here: alone, one counts as an ordinary unit and is encoded in
    // three bytes.
    for (u_i4 c = 0; c < 0x10000; ++c) both({static_cast<u_i2>(c)});
    // Samples about four thousand supplementary characters. The step 0x107 is odd, so the low ten
    // bits change from one to the next and both halves of the pair vary. The second one, U+10107,
    // lies 0x107 above 0x10000 and gives 0xD800 and 0xDD07.
    for (u_i4 c = 0x10000; c <= 0x10FFFF; c += 0x107)
        both({static_cast<u_i2>(0xD800 + ((c - 0x10000) >> 10)), static_cast<u_i2>(0xDC00 + (c & 0x3FF))});
    // Lone and reversed surrogates, and a pair among other units.
    both({0xDC00, 0xD800});
    both({'a', 0xD83D, 'b', 0xDE00});
    both({0xD83D, 0xDE00, 0x00E9});
    check_with_python(lines);
}

TEST(AduNvchrCodecs, IntendedDifferencesAndLimits) {
    NSession s(Charset::utf8);
    struct Case {
        const char* what;
        std::string bytes;
        i4 room;
        DB_STATUS status;
        Units units;
    };
    // The decoder takes the length from the lead byte and does not insist on the shortest form, so
    // C0 80 is U+0000. Longer forms are split into two units by the usual arithmetic: the
    // five-byte row is 0x200000, less 0x10000 is 0x1F0000, whose upper part 0x7C0 added to 0xD800
    // gives 0xDFC0. For six bytes the sum 0x1D7C0 is cut to 16 bits, 0xD7C0. A full output is no
    // error and is noticed before a cut sequence: "ab" with room for two units succeeds although
    // broken bytes follow.
    const Case cases[] = {
        {"overlong NUL", "\xC0\x80", 8, E_DB_OK, {0x0000}},
        {"overlong slash", "\xE0\x80\xAF", 8, E_DB_OK, {0x002F}},
        {"encoded surrogate", "\xED\xA0\x80", 8, E_DB_OK, {0xD800}},
        {"stray continuation", "\x80\xBF", 8, E_DB_OK, {0x0080, 0x00BF}},
        {"five bytes", "\xF8\x88\x80\x80\x80", 8, E_DB_OK, {0xDFC0, 0xDC00}},
        {"six bytes", "\xFC\x84\x80\x80\x80\x80", 8, E_DB_OK, {0xD7C0, 0xDC00}},
        {"largest pair", "\xFD\xBF\xBF\xBF\xBF\xBF", 8, E_DB_OK, {0xD7BF, 0xDFFF}},
        {"beyond pairs", "\xFE\x80\x80\x80\x80\x80", 8, E_DB_OK, {0xFFFD}},
        {"cut at the end", "\xE2\x82", 8, E_DB_ERROR, {}},
        {"cut after a character", "a\xE2\x82", 8, E_DB_ERROR, {'a'}},
        {"full before a pair", "ab\xF0\x9F\x98\x80", 3, E_DB_OK, {'a', 'b'}},
        {"full", "abc", 2, E_DB_OK, {'a', 'b'}},
        {"full before a sequence cut at the end", "ab\xE2\x82", 2, E_DB_OK, {'a', 'b'}},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(s.scb, c.bytes, c.room);
        EXPECT_EQ(d.status, c.status) << c.what;
        if (c.status != E_DB_OK) {
            EXPECT_EQ(d.err, E_AD5010_UTF8_CUT) << c.what;
        }
        EXPECT_EQ(d.units, c.units) << c.what;
    }
    EXPECT_EQ(encode({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(encode({0xD83D}), "\xED\xA0\xBD");
    i4 n = 0;
    // After 'a' two bytes are left and U+20AC needs three. The encoder stops there and does not go
    // on to the 'b', which would have fitted; skipping a character would change the text.
    EXPECT_EQ(encode({'a', 0x20AC, 'b'}, 3, &n), "a") << "a character that does not fit ends it";
    EXPECT_EQ(n, 1);
}

// ---------------------------------------------------------------------------
// Local text and UCS-2 through the maps.

namespace {

// Leaves one line per input for the reference, first local bytes to Unicode, then units to local
// bytes. map names the installation's map and codec the Python codec it is compared with. Errors
// are part of the comparison: the line carries the error id and an empty result.
void map_cases(Charset cs, const char* map, const char* codec, std::vector<std::string>& lines) {
    NSession s(cs);
    LoadedMap loaded(map);
    std::vector<std::string> inputs;
    for (int b = 0; b < 256; ++b) inputs.push_back(std::string(1, static_cast<char>(b)));
    // Pairs are tried for the single-byte set as well, where they are two characters. For the
    // double-byte set this covers lead bytes with trail bytes that do not belong to them, which
    // have to be reported and not guessed.
    for (int a = 0x80; a < 256; ++a)
        for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    for (const std::string& in : inputs) {
        Val v = Val::text(DB_VCH_TYPE, in);
        Val r = Val::nat(DB_NVCHR_TYPE, {}, 8);
        s.scb.scb_error.err_id = 0;
        const DB_STATUS st = adu_nvchr_chartouni(&s.scb, &v.desc, &r.desc);
        lines.push_back(std::string("l2u;") + codec + ";" + hex_bytes(in) + ";" + status_of(st, s.scb) + ";" +
                        (st == E_DB_OK ? hex_units(r.units()) : ""));
    }
    for (u_i4 c = 0; c < 0x10000; ++c) {
        // A lone surrogate is no character, so there is no local code to ask Python for.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        Val v = Val::nat(DB_NVCHR_TYPE, {static_cast<u_i2>(c)});
        Val r = Val::text(DB_VCH_TYPE, "", 4);
        s.scb.scb_error.err_id = 0;
        const DB_STATUS st = adu_nvchr_unitochar(&s.scb, &v.desc, &r.desc);
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X", c);
        lines.push_back(std::string("u2l;") + codec + ";" + unit + ";" + status_of(st, s.scb) + ";" +
                        (st == E_DB_OK ? hex_bytes(r.text()) : ""));
    }
}

}  // namespace

TEST(AduNvchrMaps, EveryCodeAgainstPython) {
    std::vector<std::string> lines;
    map_cases(Charset::single, "default", "latin-1", lines);
    map_cases(Charset::dbl, "euckr", "euc_kr", lines);
    check_with_python(lines);
}

TEST(AduNvchrMaps, SubstitutionRunsAndChains) {
    struct Case {
        const char* what;
        Charset cs;
        const char* map;
        char subs;
        Units units;
        i2 result_type;
        i4 result_len;
        i4 err;               // 0: success
        std::string bytes;    // what the result holds
        bool substituted;     // the session's substitution bit
    };
    // A unit standing alone without a local code is an error and leaves no text. Inside a run of
    // base and combining marks the bytes are moved first and the error comes after, so the result
    // holds "a", the map's filler 0x1A and "b". With a substitution character both succeed, and
    // the session's bit is set either way. In the char(3) row one byte is left for a two-byte
    // code, so a blank goes there. The literal "a\x1A" "b" is in two parts because the hex escape
    // would otherwise take in the b.
    const Case cases[] = {
        {"unmappable alone", Charset::single, "default", 0, {'a', 0x0100}, DB_VCH_TYPE, 10, E_AD5016_NO_LOCAL_MAPPING,
         "", true},
        {"unmappable alone, substitution set", Charset::single, "default", '#', {'a', 0x0100}, DB_VCH_TYPE, 10, 0,
         "a#", true},
        {"run recomposed", Charset::single, "default", 0, {'e', 0x0301, 'x'}, DB_VCH_TYPE, 10, 0, "\xE9x", false},
        {"unmappable in a run: header code, error after the move", Charset::single, "default", 0,
         {'a', 0x0316, 'b'}, DB_VCH_TYPE, 10, E_AD5016_NO_LOCAL_MAPPING, "a\x1A" "b", true},
        {"unmappable in a run, substitution set", Charset::single, "default", '#', {'a', 0x0316, 'b'}, DB_VCH_TYPE,
         10, 0, "a#b", true},
        {"U+0000 is the byte 0", Charset::single, "default", 0, {'a', 0x0000}, DB_VCH_TYPE, 10, 0,
         std::string("a\0", 2), false},
        {"singleton chain to the Angstrom sign", Charset::dbl, "euckr", 0, {0x00C5}, DB_VCH_TYPE, 10, 0,
         "\xA1\xCA", false},
        {"double-byte code high byte first", Charset::dbl, "euckr", 0, {0x3132}, DB_VCH_TYPE, 10, 0, "\xA4\xA2",
         false},
        {"double-byte code that does not fit pads char(3)", Charset::dbl, "euckr", 0, {'a', 'b', 0x3131},
         DB_CHA_TYPE, 3, 0, "ab ", false},
        {"nchar source's blanks converted", Charset::single, "default", 0, {'a', ' '}, DB_VCH_TYPE, 10, 0, "a ",
         false},
    };
    for (const Case& c : cases) {
        NSession s(c.cs, 1, c.subs);
        LoadedMap loaded(c.map);
        Val v = Val::nat(DB_NVCHR_TYPE, c.units);
        Val r(c.result_type, c.result_len);
        // The bit is not expected to clear itself, so it is reset to make the last check speak
        // about this conversion.
        s.scb.scb_flags = 0;
        const DB_STATUS st = adu_nvchr_unitochar(&s.scb, &v.desc, &r.desc);
        EXPECT_EQ(st == E_DB_OK ? 0 : s.scb.scb_error.err_id, c.err) << c.what;
        // A failed row is compared as well if it lists bytes, since text moved before the error
        // has to be in the result.
        if (c.err == 0 || !c.bytes.empty()) {
            EXPECT_EQ(r.text(), c.bytes) << c.what;
        }
        EXPECT_EQ((s.scb.scb_flags & ADU_SCB_SUBSTITUTED) != 0, c.substituted) << c.what;
    }
}

TEST(AduNvchrMaps, LocalTextErrorsAndPrerequisites) {
    NSession s(Charset::dbl);
    {
        LoadedMap loaded("euckr");
        // 0xA4A2 is one code; a lead byte before a non-trail byte is no
        // character and the error names its two bytes.
        Val ok = Val::text(DB_VCH_TYPE, "x\xA4\xA2");
        Val r = Val::nat(DB_NVCHR_TYPE, {}, 4);
        ASSERT_EQ(adu_nvchr_chartouni(&s.scb, &ok.desc, &r.desc), E_DB_OK);
        EXPECT_EQ(r.units(), (Units{'x', 0x3132}));
        // 0xB0 opens a double-byte code, but 0x41 cannot be its second byte. The two are not taken
        // as separate characters.
        Val bad = Val::text(DB_VCH_TYPE, "x\xB0\x41");
        EXPECT_NE(adu_nvchr_chartouni(&s.scb, &bad.desc, &r.desc), E_DB_OK);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD5015_BAD_LOCAL_CHARACTER);
        // Room for two units: the rest is cut silently, also in mode 3.
        s.scb.scb_truncation = 3;
        Val longer = Val::text(DB_VCH_TYPE, "abcd");
        // Four bytes are two units, so "cd" is lost. This conversion does not look at the
        // truncation mode, which is why mode 3 is set for it and put back afterwards.
        Val two = Val::nat(DB_NCHR_TYPE, {}, 2);
        ASSERT_EQ(adu_nvchr_chartouni(&s.scb, &longer.desc, &two.desc), E_DB_OK);
        EXPECT_EQ(two.units(), (Units{'a', 'b'}));
        s.scb.scb_truncation = 1;
        Val not_national(DB_VCH_TYPE, 10);
        EXPECT_NE(adu_nvchr_chartouni(&s.scb, &ok.desc, &not_national.desc), E_DB_OK);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD5001_BAD_STRING_TYPE);
        // Without a Unicode table only the way back needs one.
        s.scb.scb_unicode_collation = nullptr;
        Val u = Val::nat(DB_NVCHR_TYPE, {'a'});
        Val out(DB_VCH_TYPE, 6);
        EXPECT_NE(adu_nvchr_unitochar(&s.scb, &u.desc, &out.desc), E_DB_OK);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD5012_UCODE_NO_TABLE);
        s.scb.scb_unicode_collation = ucoltest::table();
    }
    // The map loaded above has been dropped at the end of its block, so this saves the start-up
    // map. LoadedMap is no help here, because the case wanted is a server with no map at all; the
    // pointer has to be put back before the test ends, as the other tests share it.
    ADU_CHARSET_MAP* saved = Adf_globs->srv_unicode_map;
    Adf_globs->srv_unicode_map = nullptr;
    Val v = Val::text(DB_VCH_TYPE, "a");
    Val r = Val::nat(DB_NVCHR_TYPE, {}, 4);
    EXPECT_NE(adu_nvchr_chartouni(&s.scb, &v.desc, &r.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5017_NO_CHARSET_MAP);
    Adf_globs->srv_unicode_map = saved;
}

// National text into a local result without room (a varchar of 2 bytes, a
// char of none), or from an empty value: an empty result, status 0.
TEST(AduNvchrMaps, EmptyResultWithoutRoomOrSource) {
    NSession s(Charset::dbl);
    LoadedMap loaded("euckr");
    struct Case {
        const char* what;
        Units units;
        i2 type;
        i4 length;
    };
    const Case cases[] = {
        {"into a varchar of 2 bytes", {'a', 'b'}, DB_VCH_TYPE, 2},
        {"into a char of 0 bytes", {'a', 'b'}, DB_CHA_TYPE, 0},
        {"an empty value into a varchar", {}, DB_VCH_TYPE, 6},
        {"an empty value into a char", {}, DB_CHA_TYPE, 3},
    };
    for (const Case& c : cases) {
        // Each row runs twice, straight through the function and through the dispatcher, because
        // both have to leave a proper empty value.
        for (const bool convert : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (convert ? " (coercion)" : ""));
            Val u = Val::nat(DB_NVCHR_TYPE, c.units);
            Val out(c.type, c.length);
            // Filled with 'x' so that a result nobody wrote to is told apart from an empty one:
            // the count must have become 0 and a char must have turned to blanks.
            std::memset(out.bytes.data(), 'x', out.bytes.size());
            const DB_STATUS st = convert ? adu_nvchr_convert(&s.scb, &u.desc, &out.desc)
                                         : adu_nvchr_unitochar(&s.scb, &u.desc, &out.desc);
            ASSERT_EQ(st, E_DB_OK) << s.text;
            if (c.type == DB_VCH_TYPE) {
                u_i2 n = 1;
                std::memcpy(&n, out.bytes.data(), 2);
                EXPECT_EQ(n, 0);
            } else {
                EXPECT_EQ(std::string(out.bytes.data(), static_cast<size_t>(c.length)), std::string(c.length, ' '));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// UTF-8 values, the dispatcher and the host variants.

TEST(AduNvchrUtf8, DecodeNormalisesAndEncodes) {
    // U+00E9 comes in composed. With the flag set it stays one unit, without it the letter is
    // taken apart into U+0065 and U+0301. The room of 4 units is enough for both forms.
    for (const i2 nfc : {i2{1}, i2{0}}) {
        NSession s(Charset::utf8, 1, 0, nfc);
        Val v = Val::text(DB_UTF8_TYPE, "\xC3\xA9");
        Val r = Val::nat(DB_NVCHR_TYPE, {}, 4);
        ASSERT_EQ(adu_nvchr_fromutf8(&s.scb, &v.desc, &r.desc), E_DB_OK) << s.text;
        EXPECT_EQ(r.units(), nfc ? Units{0x00E9} : (Units{0x0065, 0x0301})) << nfc;
        // Only this decoding normalises: the plain conversion keeps the text.
        Val c = Val::text(DB_VCH_TYPE, "e\xCC\x81");
        ASSERT_EQ(adu_nvchr_chartouni(&s.scb, &c.desc, &r.desc), E_DB_OK);
        EXPECT_EQ(r.units(), (Units{0x0065, 0x0301}));
    }
    NSession s(Charset::utf8);
    Val cut = Val::text(DB_UTF8_TYPE, "a\xE2\x82");
    Val r = Val::nat(DB_NVCHR_TYPE, {}, 4);
    EXPECT_NE(adu_nvchr_fromutf8(&s.scb, &cut.desc, &r.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5010_UTF8_CUT);
    // nvarchar -> UTF8, varchar and char(3) cut at a character boundary.
    Val n = Val::nat(DB_NVCHR_TYPE, {'a', 0x00E9, 0x20AC});
    Val u8 = Val::text(DB_UTF8_TYPE, "", 10);
    ASSERT_EQ(adu_nvchr_toutf8(&s.scb, &n.desc, &u8.desc), E_DB_OK);
    EXPECT_EQ(u8.text(), "a\xC3\xA9\xE2\x82\xAC");
    // Four bytes hold 'a' and the two bytes of U+00E9. One byte is left, U+20AC needs three, so a
    // blank fills it and no partial sequence is written.
    Val c3 = Val::text(DB_CHA_TYPE, "", 4);
    ASSERT_EQ(adu_nvchr_toutf8(&s.scb, &n.desc, &c3.desc), E_DB_OK);
    EXPECT_EQ(c3.text(), "a\xC3\xA9 ");
    // UTF8 <-> varchar both ways; other pairs refused.
    Val from = Val::text(DB_UTF8_TYPE, "x\xC3\xA9");
    Val vc = Val::text(DB_VCH_TYPE, "", 10);
    ASSERT_EQ(adu_nvchr_strutf8conv(&s.scb, &from.desc, &vc.desc), E_DB_OK) << s.text;
    EXPECT_EQ(vc.text(), "x\xC3\xA9");
    Val back = Val::text(DB_UTF8_TYPE, "", 10);
    ASSERT_EQ(adu_nvchr_strutf8conv(&s.scb, &vc.desc, &back.desc), E_DB_OK) << s.text;
    EXPECT_EQ(back.text(), "x\xC3\xA9");
    // The plain conversion goes between UTF8 and varchar. Text is counted in the same way as
    // varchar, yet as a result type it is refused.
    Val txt = Val::text(DB_TXT_TYPE, "", 10);
    EXPECT_NE(adu_nvchr_strutf8conv(&s.scb, &from.desc, &txt.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5081_UNICODE_OPERAND);
    // unorm(varchar): recomposed for a national result, by the flag otherwise.
    s.scb.scb_nfc = 0;
    Val dec = Val::text(DB_VCH_TYPE, "e\xCC\x81");
    Val nres = Val::nat(DB_NVCHR_TYPE, {}, 4);
    ASSERT_EQ(adu_utf8_unorm(&s.scb, &dec.desc, &nres.desc), E_DB_OK) << s.text;
    EXPECT_EQ(nres.units(), (Units{0x00E9}));
    // The national result above came out composed although the session's flag is 0. Whatever the
    // function does to get there, the caller's flag must be 0 again afterwards, and the varchar
    // case below relies on it: there the letter has to come out decomposed.
    EXPECT_EQ(s.scb.scb_nfc, 0);
    Val comp = Val::text(DB_VCH_TYPE, "\xC3\xA9");
    Val vres = Val::text(DB_VCH_TYPE, "", 10);
    ASSERT_EQ(adu_utf8_unorm(&s.scb, &comp.desc, &vres.desc), E_DB_OK) << s.text;
    EXPECT_EQ(vres.text(), "e\xCC\x81");
}

// A counted value from a peer whose count claims more than its bytes: the
// decoders stop at the value's end (its block is exactly its size), so a
// lead byte at the end is a cut sequence and nothing behind it is read.
TEST(AduNvchrUtf8, CountPastTheValueStopsAtItsEnd) {
    NSession s(Charset::utf8);
    // The bytes are given as stored, so the count can be wrong: "\x40\x00" is 64 with the low byte
    // first, where two bytes of text follow. Each literal is split after the count, because the
    // hex escape would run on into the letters, and is built with its length, because it contains
    // a 0.
    struct Case {
        const char* what;
        i2 type;
        std::string bytes;  // as stored, count included
        DB_STATUS (*fn)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*);
        i4 err;             // 0: the value's own text decodes
    } cases[] = {
        {"UTF8 into nvarchar", DB_UTF8_TYPE, std::string("\x40\x00" "ab", 4), adu_nvchr_fromutf8, 0},
        {"UTF8 ending in a lead byte", DB_UTF8_TYPE, std::string("\x40\x00" "a\xF0", 4), adu_nvchr_fromutf8,
         E_AD5010_UTF8_CUT},
        {"UTF8 into varchar", DB_UTF8_TYPE, std::string("\x00\x40" "ab", 4), adu_nvchr_strutf8conv, 0},
        {"varchar into nvarchar", DB_VCH_TYPE, std::string("\x40\x00" "ab", 4), adu_nvchr_chartouni, 0},
        {"varchar ending in a lead byte", DB_VCH_TYPE, std::string("\x09\x00" "a\xC3", 4), adu_nvchr_chartouni,
         E_AD5010_UTF8_CUT},
        {"varchar into a host wide variable", DB_VCH_TYPE, std::string("\x40\x00" "ab", 4),
         adu_nvchr_embchartouni, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The value is filled in by hand because Val::text would write a count that matches the
        // text.
        Val v(c.type, static_cast<i4>(c.bytes.size()));
        std::memcpy(v.bytes.data(), c.bytes.data(), c.bytes.size());
        const bool to_varchar = c.fn == adu_nvchr_strutf8conv;
        Val r = to_varchar ? Val::text(DB_VCH_TYPE, "", 10) : Val::nat(DB_NVCHR_TYPE, {}, 40);
        s.scb.scb_error.err_id = 0;
        const DB_STATUS st = c.fn(&s.scb, &v.desc, &r.desc);
        if (c.err != 0) {
            EXPECT_NE(st, E_DB_OK);
            EXPECT_EQ(s.scb.scb_error.err_id, c.err);
            continue;
        }
        ASSERT_EQ(st, E_DB_OK) << s.text;
        if (to_varchar) {
            // For the host variable the status alone is checked. Its characters are four bytes
            // wide, so units() would not read them properly.
            EXPECT_EQ(r.text(), "ab");
        } else if (c.fn != adu_nvchr_embchartouni) {
            EXPECT_EQ(r.units(), (Units{'a', 'b'}));
        }
    }
}

TEST(AduNvchrCoerce, DispatcherTableInBothTruncationModes) {
    struct Case {
        const char* what;
        i2 src_type;
        std::string src;      // bytes, or for national types the ASCII of its units
        i2 res_type;
        i4 res_len;
        i4 err_mode1, err_mode3;
        std::string expect;   // ASCII of the result's units or bytes
    };
    // Between the two national types the mode decides: "abc" into two units is cut in mode 1 and
    // refused in mode 3, but "ab " passes in both, because just a blank is lost. Conversions to
    // and from local text cut silently in either mode, as in "nvarchar to varchar", where 4 bytes
    // leave room for "ab". A char result is padded with blanks and a byte result with zeros.
    const Case cases[] = {
        {"nvarchar to nchar", DB_NVCHR_TYPE, "abc", DB_NCHR_TYPE, 4, 0, E_AD1082_STR_TRUNCATE, "ab"},
        {"nvarchar with a blank to nchar", DB_NVCHR_TYPE, "ab ", DB_NCHR_TYPE, 4, 0, 0, "ab"},
        {"nchar to nvarchar", DB_NCHR_TYPE, "ab", DB_NVCHR_TYPE, 10, 0, 0, "ab"},
        {"nvarchar to varchar", DB_NVCHR_TYPE, "abc", DB_VCH_TYPE, 4, 0, 0, "ab"},
        {"nvarchar to char", DB_NVCHR_TYPE, "ab", DB_CHA_TYPE, 4, 0, 0, "ab  "},
        {"nchar to c", DB_NCHR_TYPE, "ab", DB_CHR_TYPE, 2, 0, 0, "ab"},
        {"nvarchar to text", DB_NVCHR_TYPE, "ab", DB_TXT_TYPE, 6, 0, 0, "ab"},
        {"nvarchar to byte", DB_NVCHR_TYPE, "ab", DB_BYTE_TYPE, 3, 0, 0, std::string("ab\0", 3)},
        {"nvarchar to byte varying", DB_NVCHR_TYPE, "ab", DB_VBYTE_TYPE, 6, 0, 0, "ab"},
        {"nvarchar to long text", DB_NVCHR_TYPE, "ab", DB_LTXT_TYPE, 6, 0, 0, "ab"},
        {"varchar to nvarchar", DB_VCH_TYPE, "abc", DB_NVCHR_TYPE, 6, 0, 0, "ab"},
        {"char to nchar", DB_CHA_TYPE, "ab", DB_NCHR_TYPE, 6, 0, 0, "ab "},
        {"c to nvarchar", DB_CHR_TYPE, "ab", DB_NVCHR_TYPE, 10, 0, 0, "ab"},
        {"text to nvarchar", DB_TXT_TYPE, "ab", DB_NVCHR_TYPE, 10, 0, 0, "ab"},
        {"long text to nvarchar", DB_LTXT_TYPE, "ab", DB_NVCHR_TYPE, 10, 0, 0, "ab"},
        {"byte to nvarchar", DB_BYTE_TYPE, "ab", DB_NVCHR_TYPE, 10, 0, 0, "ab"},
        {"byte varying to nchar", DB_VBYTE_TYPE, "ab", DB_NCHR_TYPE, 4, 0, 0, "ab"},
        {"nvarchar to UTF8 is not this dispatcher's", DB_NVCHR_TYPE, "ab", DB_UTF8_TYPE, 6,
         E_AD5081_UNICODE_OPERAND, E_AD5081_UNICODE_OPERAND, ""},
        {"boolean to nvarchar", DB_BOO_TYPE, "\1", DB_NVCHR_TYPE, 6, E_AD5081_UNICODE_OPERAND,
         E_AD5081_UNICODE_OPERAND, ""},
    };
    for (const i2 mode : {i2{1}, i2{3}}) {
        NSession s(Charset::single, mode);
        for (const Case& c : cases) {
            const bool nat_src = c.src_type == DB_NCHR_TYPE || c.src_type == DB_NVCHR_TYPE;
            const bool nat_res = c.res_type == DB_NCHR_TYPE || c.res_type == DB_NVCHR_TYPE;
            // The source's characters are widened one by one to units, which is right for ASCII;
            // the national results below are compared in the same way.
            Val v = nat_src ? Val::nat(c.src_type, Units(c.src.begin(), c.src.end())) : Val::text(c.src_type, c.src);
            Val r(c.res_type, c.res_len);
            s.scb.scb_error.err_id = 0;
            const DB_STATUS st = adu_nvchr_coerce(&s.scb, &v.desc, &r.desc);
            const i4 want = mode == 1 ? c.err_mode1 : c.err_mode3;
            EXPECT_EQ(st == E_DB_OK ? 0 : s.scb.scb_error.err_id, want) << c.what << " mode " << mode;
            // The content of a refused result is not defined by the table, so it is not compared.
            if (want != 0) continue;
            if (nat_res)
                EXPECT_EQ(r.units(), Units(c.expect.begin(), c.expect.end())) << c.what << " mode " << mode;
            else
                EXPECT_EQ(r.text(), c.expect) << c.what << " mode " << mode;
        }
        // nchar(v, n) and its relatives cut silently whatever the mode, and
        // put the mode back.
        Val v = Val::nat(DB_NVCHR_TYPE, {'a', 'b', 'c', 'd', 'e', 'f'});
        Val n = Val::nat(DB_NCHR_TYPE, {}, 5);
        fiharness::Value len = fiharness::integer(5);
        ASSERT_EQ(adu_nvchr_2args(&s.scb, &v.desc, &len.desc, &n.desc), E_DB_OK) << mode;
        EXPECT_EQ(n.units(), (Units{'a', 'b', 'c', 'd', 'e'}));
        EXPECT_EQ(s.scb.scb_truncation, mode);
    }
    NSession s(Charset::single);
    // Seven units and the count make 16 bytes, and the varchar offered in exchange has the same
    // length of 16. An nchar is not accepted here.
    Val nv = Val::nat(DB_NVCHR_TYPE, {'a'}, 7);
    DB_VALUE_DESC ev{};
    ASSERT_EQ(adu_nvchr_dbtoev(&s.scb, &nv.desc, &ev), E_DB_OK);
    EXPECT_EQ(ev.db_datatype, DB_VCH_TYPE);
    EXPECT_EQ(ev.db_length, 16);
    EXPECT_EQ(ev.db_prec, 0);
    Val nc = Val::nat(DB_NCHR_TYPE, {'a'});
    EXPECT_NE(adu_nvchr_dbtoev(&s.scb, &nc.desc, &ev), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5081_UNICODE_OPERAND);
}

TEST(AduNvchrHost, WideCharactersStayInsideTheDeclaredLength) {
    for (const Charset cs : {Charset::single, Charset::utf8}) {
        NSession s(cs);
        struct Case {
            i2 type;
            i4 declared;
            i4 chars;        // wide characters written
            bool ended;      // a 0 wide character after them
        };
        // An nvarchar variable's declared length counts its count and 4
        // bytes per character, not the 2 unused bytes before them: declared
        // 2 + 4n, it is 4 + 4n bytes.
        const Case cases[] = {{DB_NCHR_TYPE, 8, 2, false},   {DB_NCHR_TYPE, 16, 3, true},
                              {DB_NCHR_TYPE, 14, 3, false},  {DB_NVCHR_TYPE, 6, 1, false},
                              {DB_NVCHR_TYPE, 10, 2, false}, {DB_NVCHR_TYPE, 13, 2, false},
                              {DB_NVCHR_TYPE, 14, 3, false}, {DB_NVCHR_TYPE, 18, 3, false}};
        for (const Case& c : cases) {
            // A nullable source: its null byte is not text.
            Val v = Val::text(DB_VCH_TYPE, "abc");
            // The extra byte is the null indicator and the negative type marks the value as
            // nullable. Adding it may move the buffer, so the descriptor is made again and not
            // merely lengthened.
            v.bytes.push_back(0);
            v.desc = DB_VALUE_DESC{v.bytes.data(), static_cast<i4>(v.bytes.size()), -DB_VCH_TYPE, 0, -1};
            // Eight spare bytes with a known pattern follow the declared length. An nvarchar
            // really uses up to two of them, as its characters start at byte 4; what lies beyond
            // its true size must still read 0xAA.
            std::vector<u_i1> host(static_cast<size_t>(c.declared) + 8, 0xAA);
            DB_VALUE_DESC r{host.data(), c.declared, c.type, 0, -1};
            ASSERT_EQ(adu_nvchr_embchartouni(&s.scb, &v.desc, &r), E_DB_OK) << adutest::name(cs);
            const i4 head = c.type == DB_NVCHR_TYPE ? 4 : 0;
            for (i4 i = 0; i < c.chars; ++i) {
                u_i4 w;
                std::memcpy(&w, host.data() + head + 4 * i, 4);
                EXPECT_EQ(w, static_cast<u_i4>('a' + i)) << c.declared;
            }
            if (c.type == DB_NVCHR_TYPE) {
                i2 count;
                std::memcpy(&count, host.data(), 2);
                EXPECT_EQ(count, c.chars) << c.declared;
            }
            u_i4 after;
            std::memcpy(&after, host.data() + head + 4 * c.chars, 4);
            if (c.ended) {
                EXPECT_EQ(after, 0u) << c.declared;
            }
            // For an nvarchar declared as 13 this is 4 + 4 * (11 / 4) = 12 bytes, so even the last
            // byte inside the declared length must be untouched. For an nchar the guard begins
            // right after the declared length.
            const i4 size = c.type == DB_NVCHR_TYPE ? 4 + 4 * ((c.declared - 2) / 4) : c.declared;
            for (size_t i = static_cast<size_t>(size); i < host.size(); ++i)
                EXPECT_EQ(host[i], 0xAA) << "guard byte " << i << " of declared " << c.declared;
        }
        // Into a host char variable: NUL after the text, in the last byte
        // when the text fills it.
        Val u = Val::nat(DB_NVCHR_TYPE, {'a', 'b', 'c', 'd', 'e'});
        u.bytes.push_back(0);
        u.desc = DB_VALUE_DESC{u.bytes.data(), static_cast<i4>(u.bytes.size()), -DB_NVCHR_TYPE, 0, -1};
        std::vector<char> host(9, 'x');
        // Five bytes hold four characters and the NUL, so the 'e' is lost. With eight, the NUL
        // follows the 'e' and blanks fill the rest. The byte after the declared length is compared
        // too and must still be 'x'.
        DB_VALUE_DESC r5{host.data(), 5, DB_CHA_TYPE, 0, -1};
        ASSERT_EQ(adu_nvchr_embunitochar(&s.scb, &u.desc, &r5), E_DB_OK) << s.text;
        EXPECT_EQ(std::string(host.data(), 6), std::string("abcd\0x", 6));
        DB_VALUE_DESC r8{host.data(), 8, DB_CHA_TYPE, 0, -1};
        ASSERT_EQ(adu_nvchr_embunitochar(&s.scb, &u.desc, &r8), E_DB_OK) << s.text;
        EXPECT_EQ(std::string(host.data(), 9), std::string("abcde\0  x", 9));
    }
}

// ---------------------------------------------------------------------------
// SQL functions.

namespace {

// Chosen for trouble, not for balance: blanks (three entries, so that runs of them occur), control
// characters, U+0000, combining marks that do and do not compose with a letter, letters whose
// upper or lower case has more characters, such as U+00DF and U+FB01, the sigmas, whose lower case
// depends on their place, and U+AC00 and U+2126, which change under normalisation.
const Units kPool = {'a', 'b', 'Z', ' ', ' ', ' ', 0x09, 0x0A, 0x0D, 0x0C, 0x0000, '1', 0x00E9, 0x0301, 0x0316,
                     0x03A3, 0x03C3, 0x0391, 0x00DF, 0x0149, 0x01F0, 0x4E2D, 0xFB01, 0x0130, '\'', 0x00AD, 0xAC00,
                     0x1E9E, 0x2126};

Units random_units(std::mt19937& rng, size_t max) {
    Units u(rng() % (max + 1));
    for (u_i2& x : u) x = kPool[rng() % kPool.size()];
    return u;
}

// Puts one call into the form the reference reads: name, argument, capacity of the result in
// units, input and output. A failed call writes the word "error" and the id in place of the
// output, so errors are compared as results are. The status must belong to the session's latest
// call.
std::string call_line(ADF_SESSION_BLOCK& scb, const char* name, DB_STATUS st, const std::string& args, i4 cap,
                      const std::string& in, const std::string& out) {
    return std::string("fn;") + name + ";" + args + ";" + std::to_string(cap) + ";" + in + ";" +
           (st == E_DB_OK ? out : "error " + status_of(st, scb));
}

}  // namespace

TEST(AduNvchrFunctions, AgainstPythonStr) {
    NSession s(Charset::single);
    std::mt19937 rng(20261214);
    std::vector<std::string> lines;
    // Runs a function of one operand into an nvarchar of cap units. The result starts out empty,
    // so formatting its units is harmless even when the call fails and the line carries the error.
    auto unary = [&](const char* name, auto fn, const Units& u, i4 cap) {
        Val v = Val::nat(DB_NVCHR_TYPE, u);
        Val r = Val::nat(DB_NVCHR_TYPE, {}, cap);
        const DB_STATUS st = fn(&s.scb, &v.desc, &r.desc);
        lines.push_back(call_line(s.scb, name, st, "", cap, hex_units(u), hex_units(r.units())));
    };
    auto with_int = [&](const char* name, auto fn, const Units& u, i4 n, i4 cap) {
        Val v = Val::nat(DB_NVCHR_TYPE, u);
        Val r = Val::nat(DB_NVCHR_TYPE, {}, cap);
        // The number's width is drawn from 1, 2, 4 and 8 bytes, so the functions have to read
        // their argument by its length.
        fiharness::Value a = fiharness::integer(n, 1 << (rng() % 4));
        if (a.desc.db_length == 1 && (n < -128 || n > 127)) a = fiharness::integer(n);
        if (a.desc.db_length == 2 && (n < -32768 || n > 32767)) a = fiharness::integer(n);
        const DB_STATUS st = fn(&s.scb, &v.desc, &a.desc, &r.desc);
        lines.push_back(call_line(s.scb, name, st, std::to_string(n), cap, hex_units(u), hex_units(r.units())));
    };
    for (int i = 0; i < 3000; ++i) {
        const Units u = random_units(rng, 12);
        const i4 len = static_cast<i4>(u.size());
        // The text has up to 12 units and the result 1 to 16, so results are often too small. The
        // number runs from -6 to 13 and so reaches before the first unit and past the last.
        const i4 cap = 1 + static_cast<i4>(rng() % 16);
        const i4 n = static_cast<i4>(rng() % 20) - 6;
        unary("squeeze", adu_nvchr_squeezewhite, u, cap);
        unary("ltrim", adu_nvchr_ltrim, u, cap);
        unary("trim", adu_nvchr_trim, u, cap);
        unary("pad", adu_nvchr_pad, u, cap);
        with_int("substring1", adu_nvchr_substr1, u, n, cap);
        with_int("charextract", adu_nvchr_charextract, u, n, 1);
        with_int("shift", adu_nvchr_shift, u, n, cap);
        with_int("left", adu_nvchr_left, u, n, cap);
        with_int("right", adu_nvchr_right, u, n, cap);
        {
            Val v = Val::nat(DB_NVCHR_TYPE, u);
            // The length runs from -2 to 9. Negative lengths are wanted too: they give error
            // lines.
            fiharness::Value f = fiharness::integer(n), k = fiharness::integer(static_cast<i4>(rng() % 12) - 2);
            Val r = Val::nat(DB_NVCHR_TYPE, {}, cap);
            const DB_STATUS st = adu_nvchr_substr2(&s.scb, &v.desc, &f.desc, &k.desc, &r.desc);
            lines.push_back(call_line(s.scb, "substring2", st,
                                      std::to_string(n) + " " + std::to_string(fiharness::int_of(k)), cap,
                                      hex_units(u), hex_units(r.units())));
        }
        {
            // Random patterns would seldom be found, so two out of three are an end piece of the
            // text itself, cut to three units below. The test on len avoids a remainder by zero
            // for an empty text.
            const Units p = rng() % 3 == 0 ? random_units(rng, 2)
                                           : Units(u.begin() + (len ? rng() % len : 0), u.begin() + len);
            const Units pat(p.begin(), p.begin() + static_cast<long>(p.size() < 3 ? p.size() : 3));
            // Three units of unused room are added because locate answers with the capacity plus
            // one when nothing is found, not with the text's length plus one. The line for locate
            // therefore passes the capacity on.
            Val a = Val::nat(DB_NVCHR_TYPE, u, len + 3), b = Val::nat(DB_NVCHR_TYPE, pat);
            fiharness::Value r = fiharness::integer(0, 4);
            ASSERT_EQ(adu_nvchr_locate(&s.scb, &a.desc, &b.desc, &r.desc), E_DB_OK);
            lines.push_back(call_line(s.scb, "locate", E_DB_OK, std::to_string(len + 3), 0,
                                      hex_units(u) + "|" + hex_units(pat), std::to_string(fiharness::int_of(r))));
            Val c = Val::nat(DB_NVCHR_TYPE, {}, cap);
            ASSERT_EQ(adu_nvchr_concat(&s.scb, &a.desc, &b.desc, &c.desc), E_DB_OK);
            lines.push_back(call_line(s.scb, "concat", E_DB_OK, "", cap, hex_units(u) + "|" + hex_units(pat),
                                      hex_units(c.units())));
            fiharness::Value l = fiharness::integer(0, 2);
            ASSERT_EQ(adu_nvchr_length(&s.scb, &a.desc, &l.desc), E_DB_OK);
            lines.push_back(call_line(s.scb, "length", E_DB_OK, "", 0, hex_units(u),
                                      std::to_string(fiharness::int_of(l))));
        }
        for (const i2 nfc : {i2{1}, i2{0}}) {
            s.scb.scb_nfc = nfc;
            for (const bool upper : {true, false}) {
                Val v = Val::nat(DB_NVCHR_TYPE, u);
                // Case mapping can turn one character into several and decomposition lengthens it
                // further; 40 units leave room for that, so the whole result is compared and not a
                // cut one.
                Val r = Val::nat(DB_NVCHR_TYPE, {}, 40);
                const DB_STATUS st = upper ? adu_nvchr_toupper(&s.scb, &v.desc, &r.desc)
                                           : adu_nvchr_tolower(&s.scb, &v.desc, &r.desc);
                ASSERT_EQ(st, E_DB_OK) << s.text;
                lines.push_back(std::string("case;") + (nfc ? "NFC" : "NFD") + ";" + (upper ? "upper" : "lower") +
                                ";" + hex_units(u) + ";" + hex_units(r.units()));
            }
        }
        // The other functions of the next round run on the same session and expect the composing
        // setting.
        s.scb.scb_nfc = 1;
    }
    check_with_python(lines);
}

TEST(AduNvchrFunctions, CaseOfEveryBmpCharacter) {
    NSession s(Charset::single);
    std::vector<std::string> lines;
    for (u_i4 c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        for (const bool upper : {true, false}) {
            Val v = Val::nat(DB_NVCHR_TYPE, {static_cast<u_i2>(c)});
            // One character in, but its upper case may be up to three characters, hence room for
            // eight units.
            Val r = Val::nat(DB_NVCHR_TYPE, {}, 8);
            const DB_STATUS st =
                upper ? adu_nvchr_toupper(&s.scb, &v.desc, &r.desc) : adu_nvchr_tolower(&s.scb, &v.desc, &r.desc);
            ASSERT_EQ(st, E_DB_OK) << c;
            lines.push_back(std::string("case;NFC;") + (upper ? "upper" : "lower") + ";" +
                            hex_units({static_cast<u_i2>(c)}) + ";" + hex_units(r.units()));
        }
    }
    check_with_python(lines);
}

// upper, lower and the normalisers on long values of precomposed letters,
// each of which takes two units decomposed: the value must not lose its
// tail on the way. Recomposed (NFC), the whole text comes back; without
// NFC the decomposed text is twice the result's room, which truncation
// mode 1 cuts and mode 3 refuses.
TEST(AduNvchrFunctions, LongValuesOfPrecomposedLettersKeepTheirTail) {
    using Fn = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*);
    // in is the letter the value is filled with, composed what it becomes when the session
    // composes, and base with mark the same result taken apart: U+00E1 in upper case is U+00C1, or
    // 'A' and U+0301.
    struct Entry {
        const char* name;
        Fn fn;
        u_i2 in, composed, base, mark;
    } const entries[] = {
        {"upper", adu_nvchr_toupper, 0x00E1, 0x00C1, 'A', 0x0301},
        {"lower", adu_nvchr_tolower, 0x00C9, 0x00E9, 'e', 0x0301},
        {"unorm", adu_unorm, 0x00F6, 0x00F6, 'o', 0x0308},
    };
    for (const Entry& e : entries) {
        // From 4000 units up to 16000, the longest nvarchar operand the functions accept, as
        // decomposing doubles the length on the way: 16000 letters pass through 32000 units before
        // they are composed again.
        for (const i4 n : {4000, 4100, 9000, 16000}) {
            for (const i2 nfc : {1, 0}) {
                for (const i2 mode : {1, 3}) {
                    SCOPED_TRACE(std::string(e.name) + " of " + std::to_string(n) + " units, NFC " +
                                 std::to_string(nfc) + ", truncation mode " + std::to_string(mode));
                    NSession s(Charset::single, mode, 0, nfc);
                    Val v = Val::nat(DB_NVCHR_TYPE, Units(static_cast<size_t>(n), e.in));
                    Val r = Val::nat(DB_NVCHR_TYPE, {}, n);
                    const DB_STATUS st = e.fn(&s.scb, &v.desc, &r.desc);
                    if (nfc == 0 && mode == 3) {
                        EXPECT_NE(st, E_DB_OK);
                        EXPECT_EQ(s.scb.scb_error.err_id, E_AD1082_STR_TRUNCATE);
                        continue;
                    }
                    ASSERT_EQ(st, E_DB_OK) << s.text;
                    Units want;
                    if (nfc == 1) {
                        want.assign(static_cast<size_t>(n), e.composed);
                    } else {
                        // Each letter takes two units, so the n units of room hold n / 2 of them:
                        // with 4100, 2050 pairs.
                        for (i4 i = 0; i < n / 2; ++i) want.insert(want.end(), {e.base, e.mark});
                    }
                    const Units got = r.units();
                    EXPECT_EQ(got.size(), want.size());
                    // Compared as a truth value, since gtest would otherwise print both vectors in
                    // full. The first eight units are enough to show what kind of text came back.
                    EXPECT_TRUE(got == want) << hex_units(Units(got.begin(), got.begin() + std::min<size_t>(8, got.size())));
                }
            }
        }
    }
    // Without NFC and with room for it, the decomposed text comes back whole.
    NSession nfd(Charset::single, 3, 0, 0);
    // 8000 letters become 16000 units, which is just the room given, so mode 3 has nothing to
    // refuse.
    Val v = Val::nat(DB_NVCHR_TYPE, Units(8000, 0x00F6));
    Val r = Val::nat(DB_NVCHR_TYPE, {}, 16000);
    ASSERT_EQ(adu_unorm(&nfd.scb, &v.desc, &r.desc), E_DB_OK) << nfd.text;
    Units want;
    for (i4 i = 0; i < 8000; ++i) want.insert(want.end(), {'o', 0x0308});
    EXPECT_TRUE(r.units() == want);
    // The UTF-8 normaliser, into a national and into a varchar result.
    NSession u(Charset::utf8, 3, 0, 0);
    std::string text;
    for (i4 i = 0; i < 8000; ++i) text += "\xC3\xB6";
    Val t = Val::text(DB_VCH_TYPE, text);
    // The session does not compose, yet 8000 units are enough: this function composes for a
    // national result whatever the flag says. Left decomposed, the text would need 16000.
    Val nr = Val::nat(DB_NVCHR_TYPE, {}, 8000);
    ASSERT_EQ(adu_utf8_unorm(&u.scb, &t.desc, &nr.desc), E_DB_OK) << u.text;
    EXPECT_TRUE(nr.units() == Units(8000, 0x00F6));
    // A varchar result does follow the flag. Composed, each letter takes two bytes and the text
    // fills the 16000 exactly; decomposed it would take three, 24000 together.
    u.scb.scb_nfc = 1;
    Val vr = Val::text(DB_VCH_TYPE, "", 16000);
    ASSERT_EQ(adu_utf8_unorm(&u.scb, &t.desc, &vr.desc), E_DB_OK) << u.text;
    EXPECT_TRUE(vr.text() == text);
}

TEST(AduNvchrFunctions, EdgesThroughTheCatalog) {
    NSession s(Charset::single);
    // The capacity is given in units and passed on in bytes. Leaving it out makes the value as
    // wide as its text, which matters for locate below.
    auto nv = [](const Units& u, i4 cap = -1) {
        const i4 c = cap < 0 ? static_cast<i4>(u.size()) : cap;
        std::string b(reinterpret_cast<const char*>(u.data()), 2 * u.size());
        return fiharness::str(DB_NVCHR_TYPE, b, 2 * c);
    };
    auto nc = [](const Units& u) {
        std::string b(reinterpret_cast<const char*>(u.data()), 2 * u.size());
        return fiharness::str(DB_NCHR_TYPE, b);
    };
    auto units = [](const fiharness::Value& v) {
        const std::string b = fiharness::bytes_of(v);
        Units u(b.size() / 2);
        if (!u.empty()) std::memcpy(u.data(), b.data(), b.size());
        return u;
    };
    auto i = [](i8 x) { return fiharness::integer(x); };
    {
        auto v = nv({' ', 'a', 0x09, 0x09, 'b', ' '});
        const auto r = fiharness::call(s.scb, "squeeze", {&v});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << s.text;
        EXPECT_EQ(units(r.value), (Units{'a', ' ', 'b'}));
    }
    {
        auto v = nv({'a', 'b', 'c', 'd'});
        // Positions count from 1. A start of 0 with length 3 covers positions 0, 1 and 2, and
        // position 0 holds nothing, so "ab" comes back. A start past the end gives an empty value,
        // a negative length is an error, and charextract outside the text gives a blank.
        auto f0 = i(0), f2 = i(2), n3 = i(3), f5 = i(5), m1 = i(-1);
        auto r = fiharness::call(s.scb, "substring", {&v, &f0, &n3});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << s.text;
        EXPECT_EQ(units(r.value), (Units{'a', 'b'}));
        r = fiharness::call(s.scb, "substring", {&v, &f5});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << s.text;
        EXPECT_EQ(units(r.value), Units{});
        r = fiharness::call(s.scb, "substring", {&v, &f2, &m1});
        EXPECT_EQ(r.err_id, E_AD2093_BAD_SUBSTR_LEN);
        r = fiharness::call(s.scb, "charextract", {&v, &f0});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << s.text;
        EXPECT_EQ(units(r.value), Units{' '});
    }
    {
        auto v = nv({'a', 'b'}, 10), p = nv({'z'});
        const auto r = fiharness::call(s.scb, "locate", {&v, &p});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << s.text;
        EXPECT_EQ(fiharness::int_of(r.value), 11);
    }
    {
        auto v = nc({'a', 'b', 'c'});
        // Asking for more than there is gives the whole text. A negative number asks for nothing,
        // and since the result is an nchar of the operand's width, nothing means three blanks.
        auto five = i(5), minus = i(-1);
        auto r = fiharness::call(s.scb, "right", {&v, &five});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << s.text;
        EXPECT_EQ(units(r.value), (Units{'a', 'b', 'c'}));
        r = fiharness::call(s.scb, "left", {&v, &minus});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << s.text;
        EXPECT_EQ(units(r.value), (Units{' ', ' ', ' '}));
    }
    {
        // The padding of an nchar does not count toward its length. All three functions are
        // expected to answer 2, bit_length included.
        auto v = nc({'a', 'b', ' ', ' ', ' '});
        for (const char* f : {"length", "character_length", "bit_length"}) {
            const auto r = fiharness::call(s.scb, f, {&v});
            ASSERT_EQ(r.status, E_DB_OK) << f << r.where << s.text;
            EXPECT_EQ(fiharness::int_of(r.value), 2) << f;
        }
    }
    {
        // A capital sigma at the end of a word becomes U+03C2, anywhere else U+03C3. The second
        // text has it at the start, so mapping character by character without looking at the
        // neighbours would get one of the two wrong.
        auto v = nv({0x039F, 0x0394, 0x039F, 0x03A3});
        auto r = fiharness::call(s.scb, "lower", {&v});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << s.text;
        EXPECT_EQ(units(r.value), (Units{0x03BF, 0x03B4, 0x03BF, 0x03C2}));
        auto w = nv({0x03A3, 0x0391});
        r = fiharness::call(s.scb, "lower", {&w});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << s.text;
        EXPECT_EQ(units(r.value), (Units{0x03C3, 0x03B1}));
    }
    // shift into nvarchar(4), directly (the catalog sizes shift's result
    // like its operand).
    {
        Val ab = Val::nat(DB_NVCHR_TYPE, {'a', 'b'}), abb = Val::nat(DB_NVCHR_TYPE, {'a', 'b', ' '});
        Val r = Val::nat(DB_NVCHR_TYPE, {}, 4);
        // A positive number moves the text right and puts blanks before it, a negative one drops
        // units from the front: -1 leaves "b". Shifting by 0 is not a plain copy, because the
        // trailing blank of "ab " is removed.
        fiharness::Value two = i(2), m1 = i(-1), zero = i(0);
        ASSERT_EQ(adu_nvchr_shift(&s.scb, &ab.desc, &two.desc, &r.desc), E_DB_OK);
        EXPECT_EQ(r.units(), (Units{' ', ' ', 'a', 'b'}));
        ASSERT_EQ(adu_nvchr_shift(&s.scb, &ab.desc, &m1.desc, &r.desc), E_DB_OK);
        EXPECT_EQ(r.units(), Units{'b'});
        ASSERT_EQ(adu_nvchr_shift(&s.scb, &abb.desc, &zero.desc, &r.desc), E_DB_OK);
        EXPECT_EQ(r.units(), (Units{'a', 'b'}));
    }
}

TEST(AduNvchrFunctions, ArgumentAndResultErrors) {
    NSession s(Charset::single);
    Val v = Val::nat(DB_NVCHR_TYPE, {'a', 'b'});
    Val nvr = Val::nat(DB_NVCHR_TYPE, {}, 4), ncr = Val::nat(DB_NCHR_TYPE, {}, 4);
    Val chr = Val::text(DB_VCH_TYPE, "ab");
    // Two ways for a number to be unusable: three bytes are no integer length, and 2^40 is a valid
    // 8-byte integer that does not fit into 32 bits. They lead to different messages.
    fiharness::Value three_bytes(DB_INT_TYPE, 3), big = fiharness::integer(i8{1} << 40, 8), one = fiharness::integer(1);
    // The call under test is the argument, so it has finished before the body reads the session.
    // The message is copied out by its length, since the next call writes into the same text.
    auto run = [&](DB_STATUS st) {
        return std::make_pair(st, std::string(s.text, static_cast<size_t>(s.scb.scb_error.err_text_length)));
    };
    auto r1 = run(adu_nvchr_left(&s.scb, &v.desc, &three_bytes.desc, &nvr.desc));
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9998_INTERNAL_ERROR);
    // left is called, but the expected message text names nvchr_right; the search is for this
    // piece and not for the whole message.
    EXPECT_NE(r1.second.find("nvchr_right nleft length"), std::string::npos) << r1.second;
    auto r2 = run(adu_nvchr_substr2(&s.scb, &v.desc, &one.desc, &big.desc, &nvr.desc));
    EXPECT_NE(r2.second.find("nvchr_substr2 for overflow"), std::string::npos) << r2.second;
    EXPECT_NE(adu_nvchr_squeezewhite(&s.scb, &v.desc, &ncr.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5009_NOT_NVARCHAR);
    EXPECT_NE(adu_nvchr_trim(&s.scb, &chr.desc, &nvr.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5001_BAD_STRING_TYPE);
    fiharness::Value loc = fiharness::integer(0);
    EXPECT_NE(adu_nvchr_locate(&s.scb, &chr.desc, &v.desc, &loc.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD2085_LOCATE_TYPES);
    EXPECT_NE(adu_nvchr_concat(&s.scb, &v.desc, &chr.desc, &nvr.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5081_UNICODE_OPERAND);
    // An nvarchar operand above 16,000 units.
    Val huge = Val::nat(DB_NVCHR_TYPE, Units(16001, 'a'));
    EXPECT_NE(adu_nvchr_trim(&s.scb, &huge.desc, &nvr.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5081_UNICODE_OPERAND);
    // The trim argument's third unit must be 0.
    u_i2 how[3] = {3, 'a', 1};
    DB_VALUE_DESC hd{how, 6, DB_BYTE_TYPE, 0, -1};
    EXPECT_NE(adu_nvchr_atrim(&s.scb, &v.desc, &hd, &nvr.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD2051_BAD_TRIM_ARG);
    how[2] = 0;
    Val aba = Val::nat(DB_NVCHR_TYPE, {'a', 'b', 'a', 'a'});
    ASSERT_EQ(adu_nvchr_atrim(&s.scb, &aba.desc, &hd, &nvr.desc), E_DB_OK);
    EXPECT_EQ(nvr.units(), Units{'b'});
    // Done last, because the session is without its table from here on.
    s.scb.scb_unicode_collation = nullptr;
    EXPECT_NE(adu_nvchr_toupper(&s.scb, &v.desc, &nvr.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5012_UCODE_NO_TABLE);
}
