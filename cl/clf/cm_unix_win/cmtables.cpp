// The built-in Latin-1 tables, the UTF-8 length tables, the character-set
// name table and the CM state that points at the tables in force.
#include <array>

#include "cl/clf/cm_unix_win/cmlocal.h"
#include "cl/hdr/cm.h"

namespace {

constexpr bool between(int c, int lo, int hi) { return c >= lo && c <= hi; }

// Latin-1 classification of one byte.
constexpr u_i2 latin1_attr(int c) {
    // 0xD7 and 0xF7, the multiplication and division signs, lie inside the two accented letter
    // ranges and are cut out here and in latin1_case, which must agree on what a letter is.
    const bool upper = between(c, 'A', 'Z') || (between(c, 0xC0, 0xDE) && c != 0xD7);
    const bool lower = between(c, 'a', 'z') || (between(c, 0xE0, 0xFE) && c != 0xF7);
    // Letters whose other case has no Latin-1 byte; latin1_case maps both to themselves.
    const bool caseless = c == 0xDF || c == 0xFF;
    const bool digit = between(c, '0', '9');
    const bool alpha = upper || lower || caseless;
    // Printable ASCII that is neither a letter, a digit, the blank nor '_'.
    const bool punct = between(c, 0x21, 0x7E) && !between(c, 'A', 'Z') && !between(c, 'a', 'z') && !digit && c != '_';
    u_i2 a = 0;
    if (upper) a |= CM_A_UPPER;
    if (lower) a |= CM_A_LOWER;
    if (caseless) a |= CM_A_NCALPHA;
    if (digit) a |= CM_A_DIGIT;
    if (between(c, 0x09, 0x0D) || c == 0x20) a |= CM_A_SPACE;
    // Letters and digits don't get CM_A_PRINT, so a test for any printable byte must also mask the
    // letter and digit bits.
    if (c == 0x20 || punct || c == '_' || between(c, 0xA0, 0xBF) || c == 0xD7 || c == 0xF7) a |= CM_A_PRINT;
    if (between(c, 0x00, 0x1F) || between(c, 0x7F, 0x9F)) a |= CM_A_CONTROL;
    // The two name bits don't overlap: a letter or '_' gets CM_A_NMSTART alone, a digit, '#', '$'
    // or '@' CM_A_NMCHAR alone.
    if (alpha || c == '_') a |= CM_A_NMSTART;
    if (digit || c == '#' || c == '$' || c == '@') a |= CM_A_NMCHAR;
    if (digit || between(c, 'A', 'F') || between(c, 'a', 'f')) a |= CM_A_HEX;
    if (punct) a |= CM_A_PUNCT;
    return a;
}

// The mapping is its own inverse: 0xC9 gives 0xE9 and 0xE9 gives 0xC9. A byte without a partner
// returns itself.
constexpr u_i1 latin1_case(int c) {
    if (between(c, 'A', 'Z') || (between(c, 0xC0, 0xDE) && c != 0xD7)) return static_cast<u_i1>(c + 0x20);
    if (between(c, 'a', 'z') || (between(c, 0xE0, 0xFE) && c != 0xF7)) return static_cast<u_i1>(c - 0x20);
    return static_cast<u_i1>(c);
}

constexpr i4 utf8_bytes(int c) {
    return CMutf8_lead_bytes(static_cast<u_i1>(c));
}

// Continuation bytes 0x80 to 0xBF count 0 like ASCII. The highest result, 5, is the last index of
// offsetsFromUTF8.
constexpr u_i1 utf8_trailing(int c) {
    if (c < 0xC0) return 0;
    if (c < 0xE0) return 1;
    if (c < 0xF0) return 2;
    if (c < 0xF8) return 3;
    if (c < 0xFC) return 4;
    return 5;
}

// T is named by the caller and F deduced. The counter is an int because a byte would wrap from 255
// to 0 and never end the loop.
template <class T, class F>
constexpr std::array<T, 256> by_byte(F f) {
    std::array<T, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = f(c);
    return t;
}

constexpr auto kAttr = by_byte<u_i2>(latin1_attr);
constexpr auto kCase = by_byte<u_i1>(latin1_case);
constexpr auto kBytes = by_byte<i4>(utf8_bytes);
constexpr auto kTrailing = by_byte<u_i1>(utf8_trailing);

// Pins the bit values, since description files store the same words: 'A' is upper 0x0001, name
// start 0x0200 and hex 0x0800, together 0x0A01.
static_assert(kAttr['A'] == 0x0A01 && kAttr['g'] == 0x0202 && kAttr['5'] == 0x0C08);
static_assert(kAttr['_'] == 0x0220 && kAttr['#'] == 0x1420 && kAttr[' '] == 0x0030);
static_assert(kAttr['\t'] == 0x0050 && kAttr[0xDF] == 0x0204);

}  // namespace

// Plain arrays, as callers index them inline; initialised at compile time
// from the checked tables above.
#define CM_R4(t, b) t[b], t[b + 1], t[b + 2], t[b + 3]
// The argument b goes in without parentheses, which is sound only while offsets are added: the
// last element is t[192 + 48 + 12 + 3], or t[255].
#define CM_R16(t, b) CM_R4(t, b), CM_R4(t, b + 4), CM_R4(t, b + 8), CM_R4(t, b + 12)
#define CM_R64(t, b) CM_R16(t, b), CM_R16(t, b + 16), CM_R16(t, b + 32), CM_R16(t, b + 48)
#define CM_R256(t) CM_R64(t, 0), CM_R64(t, 64), CM_R64(t, 128), CM_R64(t, 192)

const u_i2 CM_DefAttrTab[256] = {CM_R256(kAttr)};
const u_i1 CM_DefCaseTab[256] = {CM_R256(kCase)};
// An entry must be at least 1, because cmwhole advances by it and would stand still on 0.
const i4 CM_BytesForUTF8[256] = {CM_R256(kBytes)};
const u_i1 trailingBytesForUTF8[256] = {CM_R256(kTrailing)};
#undef CM_R4
#undef CM_R16
#undef CM_R64
#undef CM_R256

// Subtracted after adding up the bytes of a sequence, by its trailing count.
const u_i4 offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                 0x03C82080UL, 0xFA082080UL, 0x82082080UL};
// First-byte mark of an encoded sequence, by its total length.
const u_i1 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// State: written during start-up only.
const u_i2* CM_AttrTab = CM_DefAttrTab;
// Moves together with CM_AttrTab: load_desc points both into its one buffer, reset_tables both at
// the defaults.
const u_i1* CM_CaseTab = CM_DefCaseTab;
const i4* CM_UTF8Bytes = CM_BytesForUTF8;
// Starting at 1 is harmless with the default table: latin1_attr sets no CM_A_DBL1, so char_len
// still returns 1.
u_i1 CM_isDBL = 1;
// char_len tests CM_isDBL first, so UTF-8 lengths need both flags; the UTF8 row therefore has dbl
// 1.
u_i1 CM_isUTF8 = 0;
// Selecting a set leaves this pointer and the next alone, as a description file covers only the
// 256 byte values.
const CM_UTF8ATTR* CM_UTF8AttrTab = CM_attrtab_UTF8;
const CM_UTF8CASE* CM_UTF8CaseTab = CM_casetab_UTF8;

// Known character sets; the code page is informative only.
const CM_CHARSET_ROW charsets[] = {
    {"737", "PC737", 1},       {"874", "THAI", 0},        {"874", "WTHAI", 0},       {"932", "SHIFTJIS", 1},
    {"932", "KANJIEUC", 1},    {"936", "CHINESES", 1},    {"936", "CHINESET", 1},    {"936", "CSGBK", 1},
    {"936", "CSGB2312", 1},    {"949", "KOREAN", 1},      {"950", "CHTBIG5", 1},     {"950", "CHTEUC", 1},
    {"950", "CHTHP", 1},       {"852", "SLAV852", 0},     {"1200", "UCS2", 0},       {"1200", "UCS4", 0},
    {"1200", "UTF7", 0},       {"1200", "UTF8", 1},       {"1250", "IBMPC850", 0},   {"1250", "WIN1250", 0},
    {"1251", "IBMPC866", 0},   {"1251", "ALT", 0},        {"1251", "CW", 0},         {"1252", "WIN1252", 0},
    {"28597", "GREEK", 0},     {"1253", "WIN1253", 0},    {"1254", "PC857", 0},      {"1255", "HEBREW", 0},
    {"1255", "WHEBREW", 0},    {"1255", "PCHEBREW", 0},   {"1256", "ARABIC", 0},     {"1256", "WARABIC", 0},
    {"1256", "DOSASMO", 0},    {"1257", "WIN1257", 0},    {"28591", "ISO88591", 0},  {"437", "IBMPC437", 0},
    {"", "HPROMAN8", 0},       {"28605", "IS885915", 0},  {"28592", "ISO88592", 0},  {"28595", "ISO88595", 0},
    {"28597", "ISO88597", 0},  {"28599", "ISO88599", 0},  {"", "DECMULTI", 0},       {"855", "KOI8", 0},
    {"1252", "INST1252", 0},   {"", "", 0},
};
