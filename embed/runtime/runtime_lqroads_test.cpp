// A text read on every road into every character variable: as an ordinary
// varchar column through the row reader, and as a long varchar value in
// segments through the long-value reader (at the row, in a select loop, a
// singleton select, a cursor, and a read handler's GET DATA in one piece
// and in pieces). Texts are made of characters of one to four bytes in a
// UTF-8 installation (the four-byte one a surrogate pair in UCS-2), so
// that each kind of character straddles every cut: the room of the
// variable, the segments of the long value and the messages of the row.
//
// Each stored value is held against what a text cut short must be (the
// longest prefix of whole characters that fits, the warning and the
// indicator exactly when something was left out) and against the other
// roads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "embed/runtime/lq_roads.h"

using lqroads::Road;
using lqroads::Stored;
using lqroads::TextVar;

namespace {

// Characters of one to four bytes in UTF-8.
const std::string kChars[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};

// Every text of one to `most` of them.
std::vector<std::string> texts(size_t most) {
    std::vector<std::string> out{""};
    std::vector<std::string> level{""};
    for (size_t n = 1; n <= most; ++n) {
        std::vector<std::string> next;
        for (const std::string& t : level)
            for (const std::string& c : kChars) next.push_back(t + c);
        out.insert(out.end(), next.begin(), next.end());
        level = next;
    }
    return out;
}

// The text's character boundaries (byte offsets) and its UCS-2 units,
// worked out here from UTF-8 alone.
std::vector<size_t> boundaries(const std::string& text) {
    std::vector<size_t> at{0};
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        at.push_back(i);
    }
    return at;
}

std::vector<u_i2> utf16(const std::string& text) {
    std::vector<u_i2> out;
    const std::vector<size_t> at = boundaries(text);
    for (size_t k = 0; k + 1 < at.size(); ++k) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at[k];
        const size_t n = at[k + 1] - at[k];
        u_i4 c = n == 1 ? p[0] : n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
        for (size_t j = 1; j < n; ++j) c = (c << 6) | (p[j] & 0x3F);
        if (c < 0x10000) {
            out.push_back(static_cast<u_i2>(c));
        } else {
            out.push_back(static_cast<u_i2>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<u_i2>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}


// Every character variable of every size from none to more than `text`
// needs: char, varchar, byte, varbyte, C string, wide nchar and nvarchar
// (sizes that are no whole number of characters too), and char and
// varchar descriptors. A declared length 0 (no limit) only for the
// variables that take a text of any length that way on every road.
std::vector<TextVar> variables(const std::string& text) {
    const i4 n = static_cast<i4>(text.size());
    const i4 units = static_cast<i4>(utf16(text).size());
    std::vector<TextVar> out;
    for (const i4 t : {DB_CHA_TYPE, DB_BYTE_TYPE, DB_CHR_TYPE})
        for (i4 l = 1; l <= n + 1; ++l) out.push_back({t, l});
    for (const i4 t : {DB_VCH_TYPE, DB_VBYTE_TYPE})
        for (i4 l = 2; l <= n + 3; ++l) out.push_back({t, l});
    // Length 0: no length given, the whole value.
    out.push_back({DB_CHR_TYPE, 0});
    out.push_back({DB_NCHR_TYPE, 0});
    out.push_back({DB_NVCHR_TYPE, 0});
    for (i4 l = 1; l <= 4 * units + 6; ++l) out.push_back({DB_NCHR_TYPE, l});
    for (i4 l = 2; l <= 4 * units + 8; ++l) out.push_back({DB_NVCHR_TYPE, l});
    for (i4 l = 1; l <= n + 1; ++l) out.push_back({DB_DBV_TYPE_HOST, l, DB_CHA_TYPE});
    for (i4 l = 2; l <= n + 3; ++l) out.push_back({DB_DBV_TYPE_HOST, l, DB_VCH_TYPE});
    for (i4 l = 2; l <= 2 * units + 4; l += 2) out.push_back({DB_DBV_TYPE_HOST, l, DB_NCHR_TYPE});
    for (i4 l = 2; l <= 2 * units + 6; l += 2) out.push_back({DB_DBV_TYPE_HOST, l, DB_NVCHR_TYPE});
    return out;
}

i4 type_of(const TextVar& v) { return v.type == DB_DBV_TYPE_HOST ? v.dbtype : v.type; }
bool desc(const TextVar& v) { return v.type == DB_DBV_TYPE_HOST; }
bool national(const TextVar& v) { return type_of(v) == DB_NCHR_TYPE || type_of(v) == DB_NVCHR_TYPE; }

std::string show(const TextVar& v) {
    return "variable " + std::to_string(v.type) + "/" + std::to_string(v.length) +
           (desc(v) ? " of " + std::to_string(v.dbtype) : "");
}

u_i2 u16(const std::string& b, size_t at) {
    return static_cast<u_i2>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}


// The room a variable has for characters: bytes, or units.
i4 room(const TextVar& v) {
    switch (type_of(v)) {
    case DB_CHR_TYPE: return v.length > 0 ? v.length : 1 << 20;
    case DB_VCH_TYPE: case DB_VBYTE_TYPE: return v.length - 2;
    case DB_NCHR_TYPE: return desc(v) ? v.length / 2 : v.length > 0 ? v.length / 4 : 1 << 20;
    case DB_NVCHR_TYPE: return desc(v) ? (v.length - 2) / 2 : v.length > 0 ? adh_nvchr_chars(v.length) : 1 << 20;
    default: return v.length;
    }
}

// The characters a variable holds, read from its layout alone: bytes, or
// for a national variable its units as bytes.
std::string held(const TextVar& v, const std::string& b) {
    std::string chars;
    switch (type_of(v)) {
    case DB_CHA_TYPE:   // blank-padded; the texts hold no blank
        return b.substr(0, b.find_last_not_of(' ') + 1);
    case DB_BYTE_TYPE:   // the rest zeros; the texts hold no zero
        return b.substr(0, b.find_last_not_of('\0') + 1);
    case DB_CHR_TYPE:
        return b.substr(0, b.find('\0'));
    case DB_VCH_TYPE: case DB_VBYTE_TYPE:
        return b.substr(2, u16(b, 0));
    case DB_NCHR_TYPE:
        if (desc(v)) {   // units, blank-padded
            chars = b.substr(0, 2 * static_cast<size_t>(room(v)));
            while (chars.size() >= 2 && u16(chars, chars.size() - 2) == u' ') chars.resize(chars.size() - 2);
            return chars;
        }
        // Wide characters up to a wide NUL or the room.
        for (i4 k = 0; k < room(v) && u16(b, 4 * static_cast<size_t>(k)) != 0; ++k)
            chars += b.substr(4 * static_cast<size_t>(k), 2);
        return chars;
    default:
        if (desc(v)) return b.substr(2, 2 * static_cast<size_t>(u16(b, 0)));   // count, units
        // Wide nvarchar: count, two bytes, the characters.
        for (i4 k = 0; k < u16(b, 0); ++k) chars += b.substr(4 + 4 * static_cast<size_t>(k), 2);
        return chars;
    }
}

// A text's UCS-2 units as bytes.
std::string unit_bytes(const std::string& text) {
    const std::vector<u_i2> units = utf16(text);
    return std::string(reinterpret_cast<const char*>(units.data()), 2 * units.size());
}

// What a variable must hold of `text` and report: the longest prefix of
// whole characters that fits its room; a cut (sqlwarn1) and the indicator
// (the text's length in bytes: a national host variable's in bytes of its
// 4-byte wide characters, a national descriptor's in units) exactly when
// that prefix is shorter than the text.
struct Want {
    std::string chars;
    bool cut;
    i2 ind;
};

Want want(const TextVar& v, const std::string& text) {
    const bool nat = national(v);
    const std::string all = nat ? unit_bytes(text) : text;
    const std::vector<size_t> at = boundaries(text);
    size_t taken = 0;   // bytes of whole characters (of their units) that fit
    size_t units = 0;
    for (size_t k = 1; k < at.size(); ++k) {
        units += at[k] - at[k - 1] == 4 ? 2 : 1;
        if ((nat ? units : at[k]) > static_cast<size_t>(room(v))) break;
        taken = nat ? 2 * units : at[k];
    }
    Want w;
    w.chars = all.substr(0, taken);
    w.cut = taken < all.size();
    w.ind = w.cut ? static_cast<i2>(!nat ? text.size() : desc(v) ? all.size() / 2 : 2 * all.size()) : 0;
    return w;
}

class LongTextRoads : public ::testing::Test {
protected:
    // After the runtime's start-up, which sets the character set up.
    void SetUp() override {
        QZLQthThread();
        utf8.emplace(true);
    }
    void TearDown() override { utf8.reset(); }
    std::optional<lqroads::Charset> utf8;
};

// The reader at the row, the long value cut into two segments at every
// byte: it stores the longest prefix of whole characters the variable
// holds, reports the cut with sqlwarn1 and the indicator, and stores what
// the row reader stores of the same text as a varchar (a descriptor: the
// same characters, in units for a national one; the row reader warns of no
// cut in a descriptor).
TEST_F(LongTextRoads, ACutKeepsWholeCharactersAsTheRowReaderDoes) {
    size_t reads = 0, cuts = 0;
    for (const std::string& text : texts(3)) {
        for (const TextVar& v : variables(text)) {
            SCOPED_TRACE(show(v) + ", text of " + std::to_string(text.size()) + " bytes");
            const Stored row = lqroads::read_text(text, false, {}, v, Road::AT_ROW, 7);
            const Want w = want(v, text);
            ASSERT_EQ(row.err, 0);
            EXPECT_EQ(held(v, row.bytes), w.chars) << "the row reader";
            if (!desc(v)) {
                EXPECT_EQ(row.warned, w.cut) << "the row reader";
                EXPECT_EQ(row.ind, w.ind) << "the row reader";
            }
            for (size_t cut = 0; cut <= text.size(); ++cut) {
                const Stored lng = lqroads::read_text(text, true, {cut}, v, Road::AT_ROW, 5);
                ++reads;
                cuts += w.cut ? 1 : 0;
                ASSERT_EQ(lng.err, 0) << "segment cut at " << cut;
                EXPECT_EQ(held(v, lng.bytes), w.chars) << "segment cut at " << cut;
                EXPECT_EQ(lng.warned, w.cut) << "segment cut at " << cut;
                EXPECT_EQ(lng.ind, w.ind) << "segment cut at " << cut;
                // (A national descriptor's room past its count is not said.)
                if (!desc(v)) {
                    EXPECT_EQ(lng, row) << "segment cut at " << cut;
                } else if (!national(v)) {
                    EXPECT_EQ(lng.bytes, row.bytes) << "segment cut at " << cut;
                }
            }
        }
    }
    // The texts reached the cases this is about.
    EXPECT_GT(cuts, reads / 4);
}

// A select loop, a singleton select and a cursor store what the reader at
// the row stores, on the long road and on the row reader's, with the long
// value in segments of one byte and the row in messages of three bytes:
// whole characters, the cut reported.
TEST_F(LongTextRoads, EveryRoadStoresWhatTheReaderAtTheRowStores) {
    for (const std::string& text : texts(2)) {
        std::vector<size_t> bytewise;
        for (size_t i = 1; i < text.size(); ++i) bytewise.push_back(i);
        for (const TextVar& v : variables(text)) {
            SCOPED_TRACE(show(v) + ", text of " + std::to_string(text.size()) + " bytes");
            const Stored lng = lqroads::read_text(text, true, bytewise, v, Road::AT_ROW, 3);
            const Stored row = lqroads::read_text(text, false, {}, v, Road::AT_ROW, 3);
            const Want w = want(v, text);
            EXPECT_EQ(held(v, lng.bytes), w.chars);
            EXPECT_EQ(lng.warned, w.cut);
            EXPECT_EQ(lng.ind, w.ind);
            for (const Road road : {Road::LOOP, Road::SINGLETON, Road::CURSOR}) {
                SCOPED_TRACE(static_cast<int>(road));
                EXPECT_EQ(lqroads::read_text(text, true, bytewise, v, road, 3), lng);
                EXPECT_EQ(lqroads::read_text(text, false, {}, v, road, 3), row);
            }
        }
    }
}

// GET DATA in one piece stores what the row reader stores when the value
// fits; in pieces, none longer than the variable's room, the pieces are
// the value's characters (bytes, or units for a national variable). A
// variable with room for no character is not read in pieces.
TEST_F(LongTextRoads, GetDataInOnePieceAndInPiecesHoldsTheValue) {
    for (const std::string& text : texts(3)) {
        for (const TextVar& v : variables(text)) {
            if (desc(v) || v.length == 0) continue;
            SCOPED_TRACE(show(v) + ", text of " + std::to_string(text.size()) + " bytes");
            const bool nat = national(v);
            const Want w = want(v, text);
            for (const size_t cut : {size_t{1}, text.size() / 2}) {
                const lqroads::Pieces one = lqroads::get_pieces(text, {cut}, v, 1, 4);
                ASSERT_EQ(one.err, 0);
                ASSERT_EQ(one.bytes.size(), 1u);
                EXPECT_EQ(one.ends[0], w.cut ? 0 : 1);
                if (!w.cut) {
                    const Stored row = lqroads::read_text(text, false, {}, v, Road::AT_ROW, 4);
                    EXPECT_EQ(one.bytes[0], row.bytes);
                }
                if (room(v) == 0) continue;
                const int most = static_cast<int>(text.size()) + 2;
                const lqroads::Pieces all = lqroads::get_pieces(text, {cut}, v, most, 4);
                ASSERT_EQ(all.err, 0);
                ASSERT_FALSE(all.ends.empty());
                EXPECT_EQ(all.ends.back(), 1) << "the value ends";
                for (size_t k = 0; k < all.bytes.size(); ++k) {
                    EXPECT_LE(all.lengths[k], room(v));
                    EXPECT_EQ(all.ends[k], k + 1 == all.bytes.size() ? 1 : 0);
                }
                EXPECT_EQ(lqroads::joined(v, all), nat ? unit_bytes(text) : text);
            }
        }
    }
}

std::string wides(std::initializer_list<u_i4> v) {
    cgcfake::Body b;
    for (const u_i4 w : v) b.i4v(static_cast<i4>(w));
    return b.b;
}

// Texts cut inside a character, or inside a surrogate pair, as first
// reported: each road stores the characters before it, sets sqlwarn1 and
// gives the indicator the whole length in bytes (for a national variable,
// of its 4-byte wide characters: four units of a-grin-b take 16), the row
// reader of a varchar too.
TEST_F(LongTextRoads, ACutInsideACharacterOrAPairKeepsTheCharactersBeforeIt) {
    const std::string a_grin_b = "a\xf0\x9f\x98\x80" "b";
    const std::string a_e_b = "a\xc3\xa9" "b";
    struct Case {
        const char* name;
        std::string text;
        TextVar v;
        std::string want;   // the variable's first bytes
        i2 ind;
    };
    const Case cases[] = {
        {"nchar of 8 bytes", a_grin_b, {DB_NCHR_TYPE, 8}, wides({'a', 0}), 16},
        {"nvarchar of 10", a_grin_b, {DB_NVCHR_TYPE, 10}, std::string("\x01\x00\x7e\x7e", 4) + wides({'a'}), 16},
        {"nchar of 8 bytes, two letters first", "aa\xf0\x9f\x98\x80" "c", {DB_NCHR_TYPE, 8}, wides({'a', 'a'}), 20},
        {"char(2)", a_e_b, {DB_CHA_TYPE, 2}, "a ", 4},
        {"C string of 2", a_e_b, {DB_CHR_TYPE, 2}, std::string("a\0", 2), 4},
        {"varchar(4)", a_e_b, {DB_VCH_TYPE, 4}, std::string("\x01\x00" "a", 3), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::pair<const char*, Stored>> reads = {
            {"row reader", lqroads::read_text(c.text, false, {}, c.v, Road::SINGLETON, 50)},
            {"singleton select", lqroads::read_text(c.text, true, {2}, c.v, Road::SINGLETON, 50)},
            {"cursor", lqroads::read_text(c.text, true, {2}, c.v, Road::CURSOR, 50)},
        };
        for (const auto& [road, got] : reads) {
            SCOPED_TRACE(road);
            EXPECT_EQ(got.err, 0);
            EXPECT_EQ(got.bytes.substr(0, c.want.size()), c.want);
            EXPECT_TRUE(got.warned);
            EXPECT_EQ(got.ind, c.ind);
        }
    }
}

}  // namespace
