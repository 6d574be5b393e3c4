// String value forms: the accessors, both movers (one table of moves per
// destination type, under a single-byte, a UTF-8 and a double-byte set, in
// truncation modes 1 and 3), the plain string coercions through every
// catalog row that names them, byte(), the length functions and
// concatenation.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adu.h"
#include "common/hdr/adustr.h"
#include "tools/testsupport/fi_harness.h"

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

// Error ids the tests expect in scb_error.err_id. This one goes with a mode 3 move that would lose
// more than trailing fill.
constexpr i4 kTruncate = 0x21082;
// Expected from adu_lenaddr and adu_5strcount when the count of 20000 is refused in a UTF-8
// session.
constexpr i4 kTooLong = 0x21014;
// Expected when a routine is handed a type it does not take, such as an integer destination for
// adu_movestring or an nchar source for adu_2alltobyte.
constexpr i4 kBadType = 0x25001;

// Tells whether a type stores a two-byte count before its content. form() and dest() must agree on
// this, since both add the same two bytes to a capacity that covers the content alone.
bool counted(i2 t) { return fiharness::counted_form(t); }

// The stored form a destination of `type` and capacity `cap` must hold
// after `content` was written into it: blanks after c and char, 0x00
// after byte, U+0020 after nchar; counted forms get the count (units for
// nvarchar) and a 0x00 tail.
std::string form(i2 type, i4 cap, const std::string& content) {
    // Worked example: form(DB_VCH_TYPE, 5, "abc") gives the count 3 in two bytes, then abc, then
    // two 0x00, seven bytes in all. The same call for DB_CHA_TYPE gives abc and two blanks, with
    // no count.
    std::string s;
    if (counted(type)) {
        // The content is held as bytes, so an nvarchar count is half its size: u"ab" is four bytes
        // and counts 2.
        const u_i2 c = static_cast<u_i2>(type == DB_NVCHR_TYPE ? content.size() / 2 : content.size());
        s.append(reinterpret_cast<const char*>(&c), 2);
    }
    s += content;
    const size_t room = static_cast<size_t>(cap);
    // Each fill unit is two bytes, low byte first; the explicit length 2 keeps the 0x00 that a
    // plain C string append would drop. The +1 in the loop test stops before a lone last byte, so
    // an odd capacity is never overrun.
    if (type == DB_NCHR_TYPE) {
        while (s.size() + 1 < room) s.append(" \0", 2);
    } else {
        const char fill = (type == DB_CHA_TYPE || type == DB_CHR_TYPE) ? ' ' : '\0';
        // The subtraction is unsigned, so the content must not be longer than the capacity;
        // otherwise the fill length wraps to a huge value. For varchar with capacity 5 and "abc"
        // it is 5 + 2 - 5 = 2.
        s.append(room + (counted(type) ? 2 : 0) - s.size(), fill);
    }
    return s;
}

// A destination of `type` with capacity `cap`, pre-filled with '#' so that
// a failed move that wrote anything shows.
Value dest(i2 type, i4 cap) {
    // db_length covers the count as well as the content, so a varchar with capacity 5 is built 7
    // bytes long.
    Value v(type, cap + (counted(type) ? 2 : 0));
    // The count bytes are filled too, so a move that fails after storing only a count is also
    // caught.
    std::memset(v.data(), '#', static_cast<size_t>(v.desc.db_length));
    return v;
}

// Takes the whole stored form, count and fill included. The explicit length keeps embedded 0x00
// bytes, which the comparisons with form() depend on.
std::string raw(const Value& v) { return std::string(v.data(), static_cast<size_t>(v.desc.db_length)); }

// Gives the units as bytes in host order, two for each, so that wide content can sit in the same
// std::string fields as single-byte content.
std::string u16(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }

const std::string kUtf8E = "\xC3\xA9";   // e acute, two bytes
const std::string kDbl = "\xB0\xB1";     // one double-byte character
// The blank of the double-byte set: the tests expect it to be dropped from the end of a char value
// just as 0x20 is.
const std::string kDblSpace = "\xA1\xA1";

// One move and its expected outcome. The capacity leaves out the count of a counted type. A
// failing row has empty content because the test then compares the destination with its state
// before the call instead.
struct MoveCase {
    const char* what;
    Charset cs;
    // Mode 1 cuts a source that is too long. Mode 3 fails instead, unless what would be lost is
    // only trailing fill: "abc   " into char(3) passes, "abcdef" does not.
    i2 mode;
    std::string src;
    i2 srctype;
    i2 type;
    i4 cap;
    DB_STATUS status;
    std::string content;   // what the destination holds (before its fill)
    // Compared with the counter for ADF_WARN_20100. It rises once per call, so "a\x07" "b\x07" has
    // two bytes replaced and still expects 1.
    i4 nonprint = 0;       // warnings counted by the call
    // Compared with the counter for ADF_WARN_20102, raised when a move into text turns 0x00 into a
    // blank, again once however many bytes change.
    i4 textnul = 0;
};

// The rows use kUtf8E, kDbl and kDblSpace, which are initialized at run time, so those must stay
// above this table. A source holding 0x00 needs an explicit length. A literal such as "a\x07" "b"
// is split because the hex escape would otherwise take in the b. In the UTF-8 and double-byte
// rows, a character source is cut between characters, while a byte source or byte destination is
// cut at the exact byte.
const std::vector<MoveCase> kMoves = {
    // c
    {"c pads with blanks", Charset::single, 1, "abc", DB_VCH_TYPE, DB_CHR_TYPE, 5, E_DB_OK, "abc"},
    {"c replaces 0x07 once per call", Charset::single, 1, "a\x07" "b\x07", DB_VCH_TYPE, DB_CHR_TYPE, 4, E_DB_OK, "a b ", 1},
    {"c keeps pattern bytes and 0xFF", Charset::single, 1, "\x01\x02\x03\x04\xFF", DB_VCH_TYPE, DB_CHR_TYPE, 5, E_DB_OK, "\x01\x02\x03\x04\xFF"},
    {"c cuts in mode 1", Charset::single, 1, "abcdef", DB_VCH_TYPE, DB_CHR_TYPE, 3, E_DB_OK, "abc"},
    {"c fails in mode 3", Charset::single, 3, "abcdef", DB_VCH_TYPE, DB_CHR_TYPE, 3, E_DB_ERROR, ""},
    {"c UTF-8 keeps whole characters", Charset::utf8, 1, "a" + kUtf8E, DB_VCH_TYPE, DB_CHR_TYPE, 2, E_DB_OK, "a"},
    {"c UTF-8 copies a letter whole", Charset::utf8, 1, kUtf8E + "b", DB_VCH_TYPE, DB_CHR_TYPE, 4, E_DB_OK, kUtf8E + "b"},
    {"c double-byte whole characters", Charset::dbl, 1, "a" + kDbl, DB_VCH_TYPE, DB_CHR_TYPE, 2, E_DB_OK, "a"},
    {"c double-byte bad trail is replaced", Charset::dbl, 1, "\xB0" "a", DB_VCH_TYPE, DB_CHR_TYPE, 2, E_DB_OK, " ", 1},
    // char
    {"char pads with blanks", Charset::single, 1, "abc", DB_VCH_TYPE, DB_CHA_TYPE, 5, E_DB_OK, "abc"},
    {"char cuts in mode 1", Charset::single, 1, "abcdef", DB_VCH_TYPE, DB_CHA_TYPE, 3, E_DB_OK, "abc"},
    {"char fails in mode 3", Charset::single, 3, "abcdef", DB_VCH_TYPE, DB_CHA_TYPE, 3, E_DB_ERROR, ""},
    {"char trailing blanks pass mode 3", Charset::single, 3, "abc   ", DB_VCH_TYPE, DB_CHA_TYPE, 3, E_DB_OK, "abc"},
    {"char keeps NUL and 0x07", Charset::single, 1, std::string("a\0\x07", 3), DB_VCH_TYPE, DB_CHA_TYPE, 3, E_DB_OK, std::string("a\0\x07", 3)},
    {"char UTF-8 does not split", Charset::utf8, 1, "a" + kUtf8E, DB_VCH_TYPE, DB_CHA_TYPE, 2, E_DB_OK, "a"},
    {"char UTF-8 byte source cut bytewise", Charset::utf8, 1, "a" + kUtf8E, DB_VBYTE_TYPE, DB_CHA_TYPE, 2, E_DB_OK, "a\xC3"},
    {"char double-byte does not split", Charset::dbl, 1, "a" + kDbl, DB_VCH_TYPE, DB_CHA_TYPE, 2, E_DB_OK, "a"},
    {"char double-byte byte source cut", Charset::dbl, 1, "a" + kDbl, DB_BYTE_TYPE, DB_CHA_TYPE, 2, E_DB_OK, "a\xB0"},
    {"char double-byte space is fill", Charset::dbl, 3, "ab" + kDblSpace, DB_VCH_TYPE, DB_CHA_TYPE, 2, E_DB_OK, "ab"},
    {"char UTF-8 mode 3 counts characters", Charset::utf8, 3, "a" + kUtf8E + "  ", DB_VCH_TYPE, DB_CHA_TYPE, 3, E_DB_OK, "a" + kUtf8E},
    // varchar, longtext, UTF8
    {"varchar count and zero tail", Charset::single, 1, "abc", DB_CHA_TYPE, DB_VCH_TYPE, 5, E_DB_OK, "abc"},
    {"varchar cuts in mode 1", Charset::single, 1, "abcdef", DB_CHA_TYPE, DB_VCH_TYPE, 4, E_DB_OK, "abcd"},
    {"varchar fails in mode 3", Charset::single, 3, "abcdef", DB_CHA_TYPE, DB_VCH_TYPE, 4, E_DB_ERROR, ""},
    {"varchar UTF-8 does not split", Charset::utf8, 1, "ab" + kUtf8E, DB_VCH_TYPE, DB_VCH_TYPE, 3, E_DB_OK, "ab"},
    {"varchar UTF-8 byte source cut", Charset::utf8, 1, "ab" + kUtf8E, DB_VBYTE_TYPE, DB_VCH_TYPE, 3, E_DB_OK, "ab\xC3"},
    {"varchar double-byte does not split", Charset::dbl, 1, "ab" + kDbl, DB_VCH_TYPE, DB_VCH_TYPE, 3, E_DB_OK, "ab"},
    {"longtext count", Charset::single, 1, "xyz", DB_VCH_TYPE, DB_LTXT_TYPE, 4, E_DB_OK, "xyz"},
    {"UTF8 type count", Charset::utf8, 1, kUtf8E + kUtf8E, DB_VCH_TYPE, DB_UTF8_TYPE, 3, E_DB_OK, kUtf8E},
    // text
    {"text replaces NUL bytes", Charset::single, 1, std::string("a\0b\0", 4), DB_VCH_TYPE, DB_TXT_TYPE, 6, E_DB_OK, "a b ", 0, 1},
    {"text keeps 0x07", Charset::single, 1, "a\x07", DB_VCH_TYPE, DB_TXT_TYPE, 2, E_DB_OK, "a\x07"},
    {"text UTF-8 whole characters", Charset::utf8, 1, "a" + kUtf8E, DB_VCH_TYPE, DB_TXT_TYPE, 2, E_DB_OK, "a"},
    {"text fails in mode 3", Charset::single, 3, "abc", DB_VCH_TYPE, DB_TXT_TYPE, 2, E_DB_ERROR, ""},
    // byte, byte varying, decimal
    {"byte pads with 0x00", Charset::single, 1, "abc", DB_VCH_TYPE, DB_BYTE_TYPE, 5, E_DB_OK, "abc"},
    {"byte trailing 0x00 pass mode 3", Charset::single, 3, std::string("ab\0\0", 4), DB_BYTE_TYPE, DB_BYTE_TYPE, 2, E_DB_OK, "ab"},
    {"byte trailing blanks do not", Charset::single, 3, "ab  ", DB_VCH_TYPE, DB_BYTE_TYPE, 2, E_DB_ERROR, ""},
    {"byte UTF-8 cut bytewise", Charset::utf8, 1, "a" + kUtf8E, DB_VCH_TYPE, DB_BYTE_TYPE, 2, E_DB_OK, "a\xC3"},
    {"byte varying count", Charset::dbl, 1, "a" + kDbl, DB_VCH_TYPE, DB_VBYTE_TYPE, 2, E_DB_OK, "a\xB0"},
    {"byte varying fails in mode 3", Charset::single, 3, "abc", DB_VCH_TYPE, DB_VBYTE_TYPE, 2, E_DB_ERROR, ""},
    // nchar, nvarchar: the source already holds units
    {"nchar pads with U+0020", Charset::single, 1, u16(u"ab"), DB_NVCHR_TYPE, DB_NCHR_TYPE, 8, E_DB_OK, u16(u"ab")},
    {"nchar whole units only", Charset::single, 1, u16(u"ab") + "c", DB_NVCHR_TYPE, DB_NCHR_TYPE, 8, E_DB_OK, u16(u"ab")},
    {"nvarchar count of units", Charset::single, 1, u16(u"abc"), DB_NVCHR_TYPE, DB_NVCHR_TYPE, 4, E_DB_OK, u16(u"ab")},
    {"nvarchar fails in mode 3", Charset::single, 3, u16(u"abc"), DB_NVCHR_TYPE, DB_NVCHR_TYPE, 4, E_DB_ERROR, ""},
};

}  // namespace

TEST(AduMovestring, OneTablePerDestinationType) {
    for (const MoveCase& c : kMoves) {
        SCOPED_TRACE(std::string(c.what) + " [" + adutest::name(c.cs) + "]");
        // A fresh session for each row starts the warning counters anew; the exact counts checked
        // below would otherwise include earlier rows.
        CharsetSession s(c.cs, c.mode);
        Value d = dest(c.type, c.cap);
        // Taken before the move so that a failure can be shown to leave every byte of the
        // destination alone, count included.
        const std::string before = raw(d);
        const DB_STATUS st = adu_movestring(&s.scb, c.src.data(), static_cast<i4>(c.src.size()), c.srctype, &d.desc);
        EXPECT_EQ(st, c.status);
        if (c.status != E_DB_OK) {
            EXPECT_EQ(s.scb.scb_error.err_id, kTruncate);
            EXPECT_EQ(raw(d), before) << "a failed move wrote into its destination";
            // The stored form and the warning counters are checked only for moves that succeed.
            continue;
        }
        EXPECT_EQ(raw(d), form(c.type, c.cap, c.content));
        EXPECT_EQ(s.scb.scb_warn_counts[ADF_WARN_20100], c.nonprint);
        EXPECT_EQ(s.scb.scb_warn_counts[ADF_WARN_20102], c.textnul);
        // The total is checked as well, so a warning of some other kind raised by the move does
        // not go unnoticed.
        EXPECT_EQ(s.scb.scb_warn_total, c.nonprint + c.textnul);
    }
}

namespace {

// The character rules one character at a time, through adu_charstep and
// adu_isblank, for the comparison below.
i4 nonblank_by_char(const char* p, i4 len) {
    // Holds the end of the last nonblank character seen so far. For "a b  " in a single-byte set
    // it becomes 1 at the a, stays 1 over the inner blank, becomes 3 at the b and stays 3 over the
    // tail.
    i4 keep = 0;
    for (i4 at = 0; at < len;) {
        // The end pointer is the cut length, not the end of the whole string, so a character cut
        // in half is judged by the bytes that remain. The loop needs a step of at least 1 to
        // finish.
        const i4 step = adu_charstep(p + at, p + len);
        if (!adu_isblank(p + at, p + len)) keep = at + step;
        at += step;
    }
    return keep;
}

i4 whole_by_char(const char* p, i4 n, i4 room) {
    i4 used = 0;
    while (used < n) {
        const i4 step = adu_charstep(p + used, p + n);
        // Stops at the first character that does not fit, even if a shorter one follows. With "a"
        // and a two-byte character in a room of 2, the first step uses 1, the next needs 2 of the
        // 1 left, and the result is 1.
        if (step > room - used) break;
        used += step;
    }
    return used;
}

}  // namespace

// Strings of plain, blank, control, high and multi-byte bytes, cut at every
// length: the trailing-blank length, the whole characters that fit a room
// and a move into c give what the rules one character at a time give, in
// each character set.
TEST(AduMovestring, OneByteCharactersTakenInLineFollowTheCharacterRules) {
    // The pieces mix complete characters with lone lead bytes and the unfinished UTF-8 sequence E2
    // 80, so joining them also forms characters across piece borders, and these differ from one
    // set to another.
    const std::string pieces[] = {"ab", " ", "\x07", "\xFF", "\x01", "\xC3\xA9", "\xA1\xA1", "\xB0", "z  ", "\xE2\x80"};
    for (const Charset cs : {Charset::single, Charset::utf8, Charset::dbl}) {
        CharsetSession s(cs, 1);
        for (size_t seed = 0; seed < 200; ++seed) {
            std::string src;
            // A fixed recurrence picks the pieces, so a failing seed can be run again with the
            // same string. Seed 0 takes indexes 0, 3, 4, 1 and then 0 again, as k runs 0, 3, 24,
            // 171, 1200. Unsigned arithmetic makes a wrap of k harmless.
            for (size_t k = seed; src.size() < 24; k = k * 7 + 3) src += pieces[k % std::size(pieces)];
            // Steps of three bytes start with the empty string and let the cut fall inside
            // multi-byte characters as well as between them.
            for (i4 n = 0; n <= static_cast<i4>(src.size()); n += 3) {
                SCOPED_TRACE(std::string(adutest::name(cs)) + " seed " + std::to_string(seed) + " length " +
                             std::to_string(n));
                EXPECT_EQ(adu_nonblank_len(src.data(), n), nonblank_by_char(src.data(), n));
                // The rooms run from none at all to 40, more than the longest string built here
                // (26 bytes), so both limits, the room and the source length, get to decide.
                for (const i4 room : {0, 1, 5, 12, 40})
                    EXPECT_EQ(adu_whole_chars(src.data(), n, room), whole_by_char(src.data(), n, room));
                // Into c: printing characters kept, others a blank each,
                // whole characters only, blanks after.
                const i4 cap = 16;
                Value d = dest(DB_CHR_TYPE, cap);
                // The session is shared by the seeds and lengths of one character set, so the
                // counter must be cleared before each move for the check below to concern this
                // move alone.
                s.scb.scb_warn_counts[ADF_WARN_20100] = 0;
                ASSERT_EQ(adu_movestring(&s.scb, src.data(), n, DB_VCH_TYPE, &d.desc), E_DB_OK);
                // Builds the expected c content independently of the mover. Room is measured by
                // what has been written, not by what has been read, because a replaced multi-byte
                // character takes only one byte.
                std::string want;
                i4 replaced = 0;
                for (i4 at = 0; at < n;) {
                    const i4 step = adu_charstep(src.data() + at, src.data() + n);
                    // A character that would pass the 16 bytes ends the content; form() then
                    // supplies blanks for what is left.
                    if (step > cap - static_cast<i4>(want.size())) break;
                    const u_i1 b = static_cast<u_i1>(src[at]);
                    // A longer character is judged by its second byte: in UTF-8 it must look like
                    // 10xxxxxx, so C3 A9 is kept because A9 & C0 is 80; in the double-byte set the
                    // attribute table must mark it as a trail byte. A single byte is kept if its
                    // attributes make it printing, or if it is a blank, 0xFF or one of 0x01 to
                    // 0x04.
                    const bool keep = step > 1 ? (CM_isUTF8 ? (static_cast<u_i1>(src[at + 1]) & 0xC0) == 0x80
                                                            : (CM_AttrTab[static_cast<u_i1>(src[at + 1])] & CM_A_DBL2) != 0)
                                               : ((CM_AttrTab[b] & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA | CM_A_DIGIT |
                                                                    CM_A_PRINT)) != 0 ||
                                                  b == 0x20 || b == 0xFF || (b >= 0x01 && b <= 0x04));
                    if (keep) {
                        want.append(src, static_cast<size_t>(at), static_cast<size_t>(step));
                    } else {
                        // One blank stands for the whole character however many bytes it had,
                        // while the source position still moves by the full step.
                        want += ' ';
                        replaced = 1;
                    }
                    at += step;
                }
                EXPECT_EQ(raw(d), form(DB_CHR_TYPE, cap, want));
                // Only whether a warning was counted is compared, since the expectation notes that
                // something was replaced and not how often.
                EXPECT_EQ(s.scb.scb_warn_counts[ADF_WARN_20100] != 0 ? 1 : 0, replaced);
            }
        }
    }
}

// A run of one-byte characters (taken a word at a time where it can be)
// ends at the first longer character wherever that falls in a word: the
// trailing-blank length and the whole characters that fit give what the
// rules one character at a time give, in each character set.
TEST(AduMovestring, RunsOfOneByteCharactersEndWhereTheFirstLongerOneBegins) {
    // The last two entries depend on the set: B0 with a blank after it, and FF alone, may be read
    // as one character or as separate bytes. Expectations come from adu_charstep, so none are
    // written out here.
    const std::string longer[] = {"\xC3\xA9", "\xE2\x80\xA6", "\xA1\xA1", "\xB0 ", "\xFF"};
    for (const Charset cs : {Charset::single, Charset::utf8, Charset::dbl}) {
        CharsetSession s(cs, 1);
        // Leads of 0 to 19 bytes put the first longer character at each offset of an eight-byte
        // word, with up to two full words before it.
        for (i4 lead = 0; lead < 20; ++lead) {
            for (const bool blanks : {false, true}) {
                for (const std::string& piece : longer) {
                    for (const char* tail : {"", "   ", "x ", "\xA1"}) {
                        // The run: letters with a blank now and then, or blanks only.
                        std::string src;
                        // The condition reads as (blanks || k % 5 == 3). Without blanks a lead of
                        // 5 gives "abc e", so the run has inner blanks that must not be mistaken
                        // for the trailing ones.
                        for (i4 k = 0; k < lead; ++k)
                            src += blanks || k % 5 == 3 ? ' ' : static_cast<char>('a' + k % 26);
                        src += piece;
                        src += tail;
                        // The piece is named by its index in the array, since its bytes may not
                        // print; this works only because the loop variable is a reference into
                        // that array.
                        SCOPED_TRACE(std::string(adutest::name(cs)) + " lead " + std::to_string(lead) +
                                     (blanks ? " blanks" : "") + " piece " + std::to_string(&piece - longer) +
                                     " tail '" + tail + "'");
                        // Each length is tried, so the cut also falls inside the longer character
                        // and inside the tail.
                        for (i4 n = 0; n <= static_cast<i4>(src.size()); ++n) {
                            EXPECT_EQ(adu_nonblank_len(src.data(), n), nonblank_by_char(src.data(), n)) << n;
                            // The rooms sit just below, at and just above the length. At length 0
                            // this includes a room of -1, for which the result must still be 0.
                            for (const i4 room : {0, 1, n / 2, n - 1, n, n + 1})
                                EXPECT_EQ(adu_whole_chars(src.data(), n, room), whole_by_char(src.data(), n, room))
                                    << n << " room " << room;
                        }
                    }
                }
            }
        }
    }
}

TEST(AduMovestring, TruncationNamesTheReducedSource) {
    CharsetSession s(Charset::single, 3);
    Value d = dest(DB_CHA_TYPE, 3);
    // The six letters exceed the three bytes of the destination, so the move fails; the message
    // must quote the source without its three trailing blanks.
    const std::string src = "abcdef   ";
    ASSERT_EQ(adu_movestring(&s.scb, src.data(), static_cast<i4>(src.size()), DB_VCH_TYPE, &d.desc), E_DB_ERROR);
    // The message is taken by its recorded length, so no terminator is needed in the buffer.
    const std::string text(s.text, static_cast<size_t>(s.scb.scb_error.err_text_length));
    EXPECT_NE(text.find("'abcdef'"), std::string::npos) << text;
    // 22001 is the SQL standard's code for string data, right truncation. Five characters are read
    // by length, again without a terminator.
    EXPECT_EQ(std::string(s.scb.scb_error.err_sqlstate, 5), "22001");
}

TEST(AduMovestring, DecimalIsNotFilledAndOtherTypesRefused) {
    CharsetSession s(Charset::single);
    Value d = dest(DB_DEC_TYPE, 4);
    ASSERT_EQ(adu_movestring(&s.scb, "\x12\x3C", 2, 0, &d.desc), E_DB_OK);
    // The two bytes go in and the rest of the destination stays '#'. A caller moving a decimal
    // must therefore supply its full length, as adu_movestring adds nothing after it.
    EXPECT_EQ(raw(d), "\x12\x3C##");
    Value i = dest(DB_INT_TYPE, 4);
    EXPECT_EQ(adu_movestring(&s.scb, "ab", 2, 0, &i.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, kBadType);
    // The type is refused before a byte is written.
    EXPECT_EQ(raw(i), "####");
}

// Nothing to move (an empty source that has no bytes at all, as an empty
// converted value hands over) fills each destination as an empty value.
TEST(AduMovestring, EmptySourceWithoutBytesFillsTheDestination) {
    for (const Charset cs : {Charset::single, Charset::utf8}) {
        CharsetSession s(cs, 1);
        // Covers both fill styles and both count styles. With capacity 4, varchar becomes a zero
        // count and four 0x00, while nchar becomes two U+0020.
        for (const i2 t : {DB_CHR_TYPE, DB_CHA_TYPE, DB_VCH_TYPE, DB_TXT_TYPE, DB_NCHR_TYPE, DB_NVCHR_TYPE,
                           DB_BYTE_TYPE, DB_VBYTE_TYPE}) {
            SCOPED_TRACE(std::string(adutest::name(cs)) + " type " + std::to_string(t));
            Value d = dest(t, 4);
            ASSERT_EQ(adu_movestring(&s.scb, nullptr, 0, DB_VCH_TYPE, &d.desc), E_DB_OK);
            EXPECT_EQ(raw(d), form(t, 4, ""));
        }
    }
}

TEST(AduMoveunistring, EveryDestination) {
    struct Case {
        i2 mode;
        std::u16string src;
        i2 type;
        // Unlike the capacity in MoveCase, this is the full length including the count, so
        // nvarchar with 6 has room for two units.
        i4 length;          // db_length
        DB_STATUS status;
        std::string stored; // whole stored form
    };
    const std::string ab = u16(u"ab");
    // The count is in units for nvarchar but in bytes for byte varying, text and longtext: u"ab"
    // is stored with 2 in the first and 4 in the others. In mode 3 the fill that may be lost
    // follows the destination: U+0020 for nchar, zero units for byte. Varchar is refused with its
    // bytes untouched.
    const std::vector<Case> cases = {
        {1, u"ab", DB_NCHR_TYPE, 8, E_DB_OK, u16(u"ab  ")},
        {1, u"abc", DB_NVCHR_TYPE, 6, E_DB_OK, std::string("\x02\x00", 2) + ab},
        {1, u"a", DB_NVCHR_TYPE, 8, E_DB_OK, std::string("\x01\x00", 2) + u16(u"a") + std::string(4, '\0')},
        {1, u"ab", DB_BYTE_TYPE, 6, E_DB_OK, ab + std::string(2, '\0')},
        {1, u"ab", DB_VBYTE_TYPE, 8, E_DB_OK, std::string("\x04\x00", 2) + ab + std::string(2, '\0')},
        {1, u"ab", DB_TXT_TYPE, 6, E_DB_OK, std::string("\x04\x00", 2) + ab},
        {1, u"ab", DB_LTXT_TYPE, 6, E_DB_OK, std::string("\x04\x00", 2) + ab},
        {3, u"ab  ", DB_NCHR_TYPE, 4, E_DB_OK, ab},
        {3, u"abc", DB_NCHR_TYPE, 4, E_DB_ERROR, "####"},
        {3, std::u16string(u"ab\0\0", 4), DB_BYTE_TYPE, 4, E_DB_OK, ab},
        {3, u"ab  ", DB_BYTE_TYPE, 4, E_DB_ERROR, "####"},
        {1, u"ab", DB_VCH_TYPE, 6, E_DB_ERROR, "######"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " length " << c.length << " mode " << c.mode);
        CharsetSession s(Charset::single, c.mode);
        Value d(c.type, c.length);
        std::memset(d.data(), '#', static_cast<size_t>(c.length));
        // The length passed is the number of units, not of bytes.
        EXPECT_EQ(adu_moveunistring(&s.scb, reinterpret_cast<const u_i2*>(c.src.data()), static_cast<i4>(c.src.size()),
                                    &d.desc),
                  c.status);
        EXPECT_EQ(raw(d), c.stored);
    }
}

// An empty conversion hands over no units and may pass a null source (the
// sanitizer build stops on a copy from it).
TEST(AduMoveunistring, NoUnitsFromANullSource) {
    CharsetSession s(Charset::single);
    Value nv(DB_NVCHR_TYPE, 6), nc(DB_NCHR_TYPE, 4);
    std::memset(nv.data(), '#', 6);
    EXPECT_EQ(adu_moveunistring(&s.scb, nullptr, 0, &nv.desc), E_DB_OK);
    // For nvarchar only the count is checked here; the tail is not compared.
    EXPECT_EQ(raw(nv).substr(0, 2), std::string("\0\0", 2));
    EXPECT_EQ(adu_moveunistring(&s.scb, nullptr, 0, &nc.desc), E_DB_OK);
    EXPECT_EQ(raw(nc), u16(u"  "));
}

TEST(AduAccessors, LengthAddressCountAndLimits) {
    // A varchar of count 20000 under a maximum of 32000: refused in a UTF-8
    // session unless its collation is ucs_basic (7).
    struct Case {
        Charset cs;
        i2 type;
        i2 collation;
        DB_STATUS status;
    };
    // The limit shows for varchar and text in a UTF-8 session; byte varying and longtext of the
    // same count pass there, as does varchar in the other two sets. Collation 7 lifts it for
    // varchar, whereas text with collation 0 is still refused.
    const std::vector<Case> cases = {
        {Charset::utf8, DB_VCH_TYPE, -1, E_DB_ERROR}, {Charset::utf8, DB_VCH_TYPE, 7, E_DB_OK},
        {Charset::single, DB_VCH_TYPE, -1, E_DB_OK},  {Charset::utf8, DB_TXT_TYPE, 0, E_DB_ERROR},
        {Charset::utf8, DB_VBYTE_TYPE, -1, E_DB_OK},  {Charset::utf8, DB_LTXT_TYPE, -1, E_DB_OK},
        {Charset::dbl, DB_VCH_TYPE, -1, E_DB_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << adutest::name(c.cs) << " type " << c.type << " collation " << c.collation);
        CharsetSession s(c.cs);
        Value v = fiharness::str(c.type, std::string(20000, 'x'), 20000, c.collation);
        // Starting at -1 makes a routine that returns success without storing a result fail the
        // comparison.
        i4 len = -1, count = -1;
        char* addr = nullptr;
        EXPECT_EQ(adu_lenaddr(&s.scb, &v.desc, &len, &addr), c.status);
        // Both accessors must reach the same verdict on the same value.
        EXPECT_EQ(adu_5strcount(&s.scb, &v.desc, &count), c.status);
        if (c.status == E_DB_OK) {
            EXPECT_EQ(len, 20000);
            EXPECT_EQ(count, 20000);
            // The address is that of the content, past the two-byte count.
            EXPECT_EQ(addr, v.data() + 2);
        } else {
            EXPECT_EQ(s.scb.scb_error.err_id, kTooLong);
        }
    }
    CharsetSession s(Charset::single);
    i4 len = 0, count = 0, size = 0;
    char* addr = nullptr;
    u_i2* units = nullptr;
    Value nv = fiharness::str(DB_NVCHR_TYPE, std::string(32002, 'a'), 32002);  // 16001 units
    // The two accessors differ here: adu_lenaddr refuses this value, while adu_5strcount still
    // reports its units.
    EXPECT_EQ(adu_lenaddr(&s.scb, &nv.desc, &len, &addr), E_DB_ERROR);
    EXPECT_EQ(adu_5strcount(&s.scb, &nv.desc, &count), E_DB_OK);
    EXPECT_EQ(count, 16001);
    Value nc = fiharness::str(DB_NCHR_TYPE, u16(u"ab  "));
    EXPECT_EQ(adu_5strcount(&s.scb, &nc.desc, &count), E_DB_OK);
    // adu_5strcount includes the trailing blanks of an nchar; adu_size below drops them. Both work
    // in units, giving 4 and 2 for the same eight bytes.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(adu_size(&s.scb, &nc.desc, &size), E_DB_OK);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(adu_7straddr(&s.scb, &nc.desc, &units), E_DB_OK);
    EXPECT_EQ(reinterpret_cast<char*>(units), nc.data());
    EXPECT_EQ(adu_7straddr(&s.scb, &nv.desc, &units), E_DB_OK);
    // For nvarchar the units begin after the count, for nchar at the start of the value.
    EXPECT_EQ(reinterpret_cast<char*>(units), nv.data() + 2);
    Value dec(DB_DEC_TYPE, 8);
    // A decimal has an address through adu_3straddr, but adu_lenaddr refuses it.
    EXPECT_EQ(adu_3straddr(&s.scb, &dec.desc, &addr), E_DB_OK);
    EXPECT_EQ(adu_lenaddr(&s.scb, &dec.desc, &len, &addr), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, kBadType);
    Value pat = fiharness::str(DB_PAT_TYPE, "", 0);
    EXPECT_EQ(adu_5strcount(&s.scb, &pat.desc, &count), E_DB_ERROR);
    // This type has no string count to report, yet its address is still given out.
    EXPECT_EQ(adu_7straddr(&s.scb, &pat.desc, &units), E_DB_OK);
    Value lv(DB_LVCH_TYPE, 32);
    const i4 low = 77;
    // For this type the length is read from the four bytes at offset 8 of the stored value, so
    // setting them to 77 is enough for both adu_5strcount and adu_size.
    std::memcpy(lv.data() + 8, &low, 4);
    EXPECT_EQ(adu_5strcount(&s.scb, &lv.desc, &count), E_DB_OK);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(adu_size(&s.scb, &lv.desc, &size), E_DB_OK);
    EXPECT_EQ(size, 77);
    Value u8 = fiharness::str(DB_UTF8_TYPE, "ab");
    EXPECT_EQ(adu_size(&s.scb, &u8.desc, &size), E_DB_ERROR);
}

TEST(AduAccessors, SignificantSize) {
    struct Case {
        Charset cs;
        i2 type;
        std::string bytes;
        i4 size;
    };
    // What counts as trailing fill depends on the type. For byte it is 0x00 only, so "ab ", 0x00,
    // 0x00 keeps its blank and gives 3. The double-byte blank is dropped together with plain ones.
    // A varchar keeps its trailing blanks, so its size is the count.
    const std::vector<Case> cases = {
        {Charset::single, DB_CHA_TYPE, "ab   ", 2},
        {Charset::single, DB_CHR_TYPE, "     ", 0},
        {Charset::single, DB_BYTE_TYPE, std::string("ab \0\0", 5), 3},
        {Charset::dbl, DB_CHA_TYPE, "ab" + kDblSpace + " ", 2},
        {Charset::dbl, DB_CHA_TYPE, kDbl + "  ", 2},
        {Charset::utf8, DB_CHA_TYPE, kUtf8E + "  ", 2},
        {Charset::single, DB_VCH_TYPE, "ab  ", 4},
    };
    for (const Case& c : cases) {
        CharsetSession s(c.cs);
        Value v = fiharness::str(c.type, c.bytes);
        i4 size = -1;
        EXPECT_EQ(adu_size(&s.scb, &v.desc, &size), E_DB_OK);
        EXPECT_EQ(size, c.size) << adutest::name(c.cs) << " type " << c.type;
    }
}

TEST(AduCoercion, EveryRowOfTheStringCoercionKeepsTheValue) {
    CharsetSession s(Charset::single);
    const auto rows = fiharness::rows_of(adf_routine(adu_1strtostr));
    // Fixes the number of catalog rows that name the routine. Without it an empty lookup would let
    // the loop pass without testing a thing, and a row added or removed would go unseen.
    ASSERT_EQ(rows.size(), 50u);
    for (i2 id : rows) {
        const ADI_FI_ROW* fi = Adf_globs->srv_fil_table[id].fil_fi;
        SCOPED_TRACE(testing::Message() << "instance " << id << ": " << fi->fi_dtarg1 << " -> " << fi->fi_dtresult);
        // The two letters are given a declared size of 4, so fixed-length sources carry fill that
        // the coercion has to drop.
        Value src = fiharness::str(fi->fi_dtarg1, "ab", 4);
        // Either way the room for content is 6, since 8 includes the count; that is why form()
        // below is given 6 for each type.
        Value res(fi->fi_dtresult, counted(fi->fi_dtresult) ? 8 : 6);
        DB_VALUE_DESC* args[] = {&src.desc, &res.desc};
        ADF_ROUTINE r = Adf_globs->srv_fil_table[id].fil_routine;
        ASSERT_EQ(adf_routine_as<ADF_FI_FUNC1>(r)(&s.scb, args[0], args[1]), E_DB_OK);
        // Trailing fill of the source is dropped, the destination's added.
        EXPECT_EQ(raw(res), form(fi->fi_dtresult, 6, "ab"));
    }
    // Through resolution and the result-length rule of the row.
    Value v = fiharness::str(DB_CHA_TYPE, "ab  ");
    auto r = fiharness::call_fi(s.scb, Adf_globs->srv_fil_table[1228].fil_fi, {&v});
    ASSERT_EQ(r.status, E_DB_OK) << r.where;
    // Only the leading bytes are compared, so the test does not depend on the length the catalog
    // rule gives the result.
    EXPECT_EQ(fiharness::bytes_of(r.value).substr(0, 2), "ab");
}

TEST(AduCoercion, NotrmKeepsTrailingBlanks) {
    CharsetSession s(Charset::single);
    Value v = fiharness::str(DB_CHA_TYPE, "ab  ");
    // Both results hold four bytes, unlike the ordinary coercion above, which would drop the two
    // blanks of the char source.
    for (const char* fn : {"qz_notrm_txt", "qz_notrm_vch"}) {
        auto r = fiharness::call(s.scb, fn, {&v});
        ASSERT_EQ(r.status, E_DB_OK) << fn << " " << r.where;
        EXPECT_EQ(fiharness::bytes_of(r.value), "ab  ") << fn;
    }
    char buf[8];
    // Filled with '#' so that the string comparison succeeds only if the routine wrote its own
    // terminator after the fourth byte.
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(adu_13strtocstr(&s.scb, &v.desc, buf), E_DB_OK);
    EXPECT_STREQ(buf, "ab  ");
    Value i = fiharness::integer(5);
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(adu_13strtocstr(&s.scb, &i.desc, buf), E_DB_OK);
    // An integer is accepted without error but leaves the buffer alone, so a caller cannot take
    // E_DB_OK as proof that a string was stored.
    EXPECT_EQ(std::string(buf, 8), "########");
}

TEST(AduByte, ByteAndVarbyteOfAnyValue) {
    CharsetSession s(Charset::single);
    Value t = fiharness::str(DB_TXT_TYPE, "ab");
    Value whole(DB_BYTE_TYPE, 4);  // the catalog sizes byte(text) by the count alone
    ASSERT_EQ(adu_2alltobyte(&s.scb, &t.desc, &whole.desc), E_DB_OK);
    // The stored form is copied as it is, so the count of the text value shows up as the first two
    // bytes. The literal is split to keep "ab" from being read as part of the hex escape.
    EXPECT_EQ(raw(whole), std::string("\x02\x00" "ab", 4));
    Value c = fiharness::str(DB_CHA_TYPE, "ab  ");
    auto r = fiharness::call(s.scb, "varbyte", {&c});
    ASSERT_EQ(r.status, E_DB_OK) << r.where;
    // The trailing blanks of a char source are dropped before the bytes are stored.
    EXPECT_EQ(fiharness::bytes_of(r.value), "ab");
    Value i = fiharness::integer(0x01020304);
    r = fiharness::call(s.scb, "varbyte", {&i});
    ASSERT_EQ(r.status, E_DB_OK) << r.where;
    // An integer gives its bytes in storage order, low byte first, not its digits.
    EXPECT_EQ(fiharness::bytes_of(r.value), "\x04\x03\x02\x01");

    // byte(value, n): n of 1..32000 in any integer width.
    struct Case {
        i8 n;
        i4 width;
        DB_STATUS status;
    };
    // Probes both ends of the range and the integer widths. The value 2^32 + 4 has 4 in its low 32
    // bits, so it would pass if it were narrowed before the range check. A width of 3 is no
    // integer width and is refused even though the value 4 is in range.
    for (const Case& k : {Case{0, 4, E_DB_ERROR}, Case{32001, 4, E_DB_ERROR}, Case{4, 8, E_DB_OK},
                          Case{(i8{1} << 32) + 4, 8, E_DB_ERROR}, Case{4, 3, E_DB_ERROR}, Case{4, 1, E_DB_OK}}) {
        Value n = fiharness::integer(k.n, k.width);
        Value res(DB_BYTE_TYPE, 100);
        EXPECT_EQ(adu_3alltobyte(&s.scb, &c.desc, &n.desc, &res.desc), k.status) << k.n << "/" << k.width;
        if (k.status == E_DB_OK) {
            // The result began at 100 bytes; the routine sets its length to n. The source "ab  "
            // loses its blanks and is then filled with 0x00 up to 4.
            EXPECT_EQ(res.desc.db_length, 4);
            EXPECT_EQ(raw(res), std::string("ab\0\0", 4));
        } else {
            EXPECT_EQ(s.scb.scb_error.err_id, 0x22005);
        }
    }
    // varbyte(value, n) cuts silently even in mode 3.
    s.scb.scb_truncation = 3;
    Value longer = fiharness::str(DB_VCH_TYPE, "abcdef");
    Value n = fiharness::integer(3);
    // Two bytes of count and three of content, matching the requested length of 3.
    Value res(DB_VBYTE_TYPE, 5);
    EXPECT_EQ(adu_varbyte_2arg(&s.scb, &longer.desc, &n.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(res), "abc");
    // The session's truncation mode must be the same after the call, or later moves in the session
    // would stop failing on lost data.
    EXPECT_EQ(s.scb.scb_truncation, 3);
    Value nch = fiharness::str(DB_NCHR_TYPE, u16(u"a"));
    Value into(DB_VBYTE_TYPE, 10);
    EXPECT_EQ(adu_2alltobyte(&s.scb, &nch.desc, &into.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, kBadType);
}

TEST(AduLength, TheLengthFunctions) {
    struct Case {
        Charset cs;
        const char* fn;
        i2 type;
        std::string bytes;
        i4 size;   // declared size, -1 to fit
        i8 result;
    };
    // length drops trailing fill from fixed-length values, while character_length, octet_length
    // and bit_length keep it: "ab   " gives 2, 5, 5 and 40. Characters are counted by the
    // session's set, so two accented letters and two blanks are 4 characters in 6 bytes. Byte
    // types count bytes, and byte varying keeps its trailing 0x00.
    const std::vector<Case> cases = {
        {Charset::single, "length", DB_CHA_TYPE, "ab   ", -1, 2},
        {Charset::single, "character_length", DB_CHA_TYPE, "ab   ", -1, 5},
        {Charset::single, "octet_length", DB_CHA_TYPE, "ab   ", -1, 5},
        {Charset::single, "bit_length", DB_CHA_TYPE, "ab   ", -1, 40},
        {Charset::single, "size", DB_VCH_TYPE, "ab", 10, 10},
        {Charset::single, "size", DB_CHA_TYPE, "ab", 10, 10},
        {Charset::single, "length", DB_VCH_TYPE, "ab  ", 10, 4},
        {Charset::single, "length", DB_BYTE_TYPE, std::string("ab\0\0", 4), -1, 2},
        {Charset::utf8, "length", DB_VCH_TYPE, "a" + kUtf8E + "b", -1, 3},
        {Charset::utf8, "octet_length", DB_VCH_TYPE, "a" + kUtf8E + "b", -1, 4},
        {Charset::utf8, "length", DB_CHA_TYPE, kUtf8E + kUtf8E + "  ", -1, 2},
        {Charset::utf8, "character_length", DB_CHA_TYPE, kUtf8E + kUtf8E + "  ", -1, 4},
        {Charset::dbl, "length", DB_CHA_TYPE, kDbl + "a" + kDblSpace, -1, 2},
        {Charset::dbl, "character_length", DB_CHA_TYPE, kDbl + "a" + kDblSpace, -1, 3},
        {Charset::dbl, "length", DB_VBYTE_TYPE, kDbl + std::string("\0", 1), -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " [" + adutest::name(c.cs) + "] " + std::to_string(c.type));
        CharsetSession s(c.cs);
        Value v = fiharness::str(c.type, c.bytes, c.size);
        auto r = fiharness::call(s.scb, c.fn, {&v});
        ASSERT_EQ(r.status, E_DB_OK) << r.where << " " << r.err_id;
        EXPECT_EQ(fiharness::int_of(r.value), c.result);
    }
    // Routines called directly for forms the catalog sends elsewhere.
    CharsetSession s(Charset::single);
    Value res = fiharness::integer(-1, 4);
    Value nv = fiharness::str(DB_NVCHR_TYPE, "", 20);
    ASSERT_EQ(adu_12strsize(&s.scb, &nv.desc, &res.desc), E_DB_OK);
    // The declared size is reported in units: 20 bytes are 10 units, although the value is empty.
    EXPECT_EQ(fiharness::int_of(res), 10);
    Value lv(DB_LVCH_TYPE, 32);
    ASSERT_EQ(adu_12strsize(&s.scb, &lv.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(res), 0);
    ASSERT_EQ(adu_24bitlength(&s.scb, &lv.desc, &res.desc), E_DB_OK);
    // The bit length comes from the 32 bytes of the stored value (32 * 8), whereas the size above
    // is 0 and octet length is refused for the same value.
    EXPECT_EQ(fiharness::int_of(res), 256);
    EXPECT_EQ(adu_23octetlength(&s.scb, &lv.desc, &res.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, kBadType);
    // A two-byte result checks that the routine stores by the width of its result and does not
    // assume four bytes.
    Value two = fiharness::integer(-1, 2);
    Value c = fiharness::str(DB_CHA_TYPE, "abc");
    ASSERT_EQ(adu_7strlength(&s.scb, &c.desc, &two.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(two), 3);
}

TEST(AduConcat, JoinsBySourceForms) {
    struct Case {
        i2 ta;
        std::string a;
        i2 tb;
        std::string b;
        std::string joined;   // the result's content (before its fill)
    };
    // A c operand loses its trailing blanks, but one made only of blanks keeps a single blank,
    // hence " x". Char and varchar operands go in with their blanks. For byte, the 0x00 after the
    // a stays because more content follows it.
    const std::vector<Case> cases = {
        {DB_CHR_TYPE, "ab  ", DB_CHR_TYPE, "cd", "abcd"},
        {DB_CHA_TYPE, "ab  ", DB_CHA_TYPE, "cd", "ab  cd"},
        {DB_CHR_TYPE, "   ", DB_CHR_TYPE, "x", " x"},
        {DB_VCH_TYPE, "ab ", DB_VCH_TYPE, "cd ", "ab cd "},
        {DB_CHA_TYPE, "ab  ", DB_VCH_TYPE, "cd", "ab  cd"},
        {DB_BYTE_TYPE, std::string("a\0", 2), DB_BYTE_TYPE, std::string("b\0", 2), std::string("a\0b", 3)},
    };
    CharsetSession s(Charset::single);
    for (const Case& c : cases) {
        Value a = fiharness::str(c.ta, c.a);
        Value b = fiharness::str(c.tb, c.b);
        auto r = fiharness::call(s.scb, "concat", {&a, &b});
        ASSERT_EQ(r.status, E_DB_OK) << r.where;
        const std::string got = fiharness::bytes_of(r.value);
        EXPECT_EQ(got.substr(0, c.joined.size()), c.joined) << c.ta << "+" << c.tb;
        const char fill = r.value.desc.db_datatype == DB_BYTE_TYPE ? '\0' : ' ';
        // What follows the joined content must be fill alone. If nothing follows, the search
        // starts at the end and finds nothing, which also passes.
        EXPECT_EQ(got.find_first_not_of(fill, c.joined.size()), std::string::npos);
    }
    // Joined strings beyond the stack buffer go through a block.
    Value big = fiharness::str(DB_VCH_TYPE, std::string(3000, 'x'));
    Value tail = fiharness::str(DB_VCH_TYPE, "yz");
    auto r = fiharness::call(s.scb, "+", {&big, &tail});
    ASSERT_EQ(r.status, E_DB_OK) << r.where;
    EXPECT_EQ(fiharness::bytes_of(r.value), std::string(3000, 'x') + "yz");
    // The first part is cut to the room, the second to what is left.
    Value a = fiharness::str(DB_VCH_TYPE, "abcd");
    // Five bytes leave room for three after the count: "abcd" is cut to "abc", and nothing is left
    // for the second operand.
    Value res(DB_VCH_TYPE, 5);
    ASSERT_EQ(adu_4strconcat(&s.scb, &a.desc, &tail.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(res), "abc");
    // A national result goes to the national concatenation.
    Value n1 = fiharness::str(DB_NVCHR_TYPE, u16(u"a"));
    Value nres(DB_NVCHR_TYPE, 10);
    ASSERT_EQ(adu_4strconcat(&s.scb, &n1.desc, &n1.desc, &nres.desc), E_DB_OK) << s.text;
    EXPECT_EQ(fiharness::bytes_of(nres), u16(u"aa"));
}
