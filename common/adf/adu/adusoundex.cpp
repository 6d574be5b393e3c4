// Phonetic codes of names: soundex (a letter and three digits) and the
// Daitch-Mokotoff soundex (one or more six-digit codes separated by commas,
// one per reading of the letters that have two codings).
#include <cstring>

#include "cl/hdr/cm.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"

namespace {

// Turns character values into phonetic codes through two entry points that share the helpers for
// upper-casing and letter testing. The four-character code is built in one pass over the source,
// straight into a result prefilled with zeros. The Daitch-Mokotoff path works in stages: the value
// is reduced to a short array of capitals, a first-match scan of the rule table turns these into
// coding steps, and the steps are replayed once per combination of alternatives to write the
// distinct codes. Where the result type has a two-byte count, it is stored just before the address
// that adu_3straddr returns.
constexpr const char* kFile = "adusoundex";

// Upper-cases the character of `step` bytes at p into out (room for 4
// bytes); its length there. Letters of the installation's set only.
i4 upper_char(const char* p, i4 step, char* out) {
    if (step > 1) {
        if (CM_isUTF8 && cmu_getutf8_toupper(p, step, out, 4) == 0) {
            // A capital may take a different number of bytes than the letter read, so the length
            // comes from the first output byte and not from step; it is held to 1..4, the size of
            // out.
            const i4 n = CM_UTF8Bytes[static_cast<u_i1>(out[0])];
            return n < 1 ? 1 : n > 4 ? 4 : n;
        }
        // Both callers test is_letter first, which refuses multi-byte characters outside UTF-8, so
        // from them this copy is reached only when the UTF-8 conversion fails; the letter then
        // keeps its case.
        std::memcpy(out, p, static_cast<size_t>(step));
        return step;
    }
    const u_i1 b = static_cast<u_i1>(*p);
    out[0] = static_cast<char>((CM_AttrTab[b] & CM_A_LOWER) ? CM_CaseTab[b] : b);
    return 1;
}

bool is_letter(const char* p, i4 step) {
    constexpr u_i2 kLetter = CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA;
    if (step > 1) return CM_isUTF8 ? (cmu_getutf8property(p, step) & kLetter) != 0 : false;
    return (CM_AttrTab[static_cast<u_i1>(*p)] & kLetter) != 0;
}

// soundex digit groups of A..Z; '0' is the group without a digit.
constexpr char kGroups[] = "01230120022455012623010202";

// A letter outside A..Z gets group '0' and so acts like a vowel: it adds no digit but parts two
// neighbours of equal group.
char group_of(const char* upper, i4 len) {
    return (len == 1 && *upper >= 'A' && *upper <= 'Z') ? kGroups[*upper - 'A'] : '0';
}

}  // namespace

// Keeps the first letter, then adds the digit of each later letter whose group is not '0' and
// differs from that of the letter just before. "Pfister" gives P236: F shares group 1 with P and
// is dropped, then S adds 2, T adds 3 and R adds 6.
DB_STATUS adu_19strsoundex(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 rt = res->db_datatype;
    const bool is_counted = rt == DB_VCH_TYPE || rt == DB_VBYTE_TYPE || rt == DB_TXT_TYPE || rt == DB_LTXT_TYPE;
    if (!is_counted && rt != DB_CHA_TYPE && rt != DB_CHR_TYPE && rt != DB_BYTE_TYPE)
        return aduErrorFcn(scb, E_AD5001_BAD_STRING_TYPE, kFile, __LINE__, 0);
    i4 len = 0;
    char* src = nullptr;
    char* out = nullptr;
    DB_STATUS st;
    if ((st = adu_lenaddr(scb, v, &len, &src)) != E_DB_OK || (st = adu_3straddr(scb, res, &out)) != E_DB_OK) return st;
    // For the counted types the declared length includes the two-byte count, which is not room for
    // text.
    const i4 room = res->db_length - (is_counted ? 2 : 0);
    const i4 code_len = room < 4 ? room : 4;
    // Prefilling pads short names without a later step, and a value with no letter at all yields
    // only zeros. The source is read after this, so source and result must not share storage.
    std::memset(out, '0', static_cast<size_t>(code_len > 0 ? code_len : 0));

    const char* end = src + len;
    i4 written = 0;
    char prev = 0;  // group of the letter just before; 0: none
    for (i4 at = 0; at < len && written < code_len;) {
        const i4 step = adu_charstep(src + at, end);
        if (!is_letter(src + at, step)) {
            // A non-letter breaks the run, so an equal group after it counts again: "B-B" gives
            // B100, while "BB" gives B000.
            prev = 0;
            at += step;
            continue;
        }
        char up[4];
        const i4 ulen = upper_char(src + at, step, up);
        const char group = group_of(up, ulen);
        if (written == 0) {
            // A first letter of several bytes is written whole, so the code
            // stays well-formed text; it then holds fewer digits.
            if (ulen > code_len) break;
            std::memcpy(out, up, static_cast<size_t>(ulen));
            written = ulen;
        } else if (group != '0' && group != prev) {
            out[written++] = group;
        }
        // Group '0' is remembered too, so H and W part equal groups just as vowels do: in
        // "Ashcraft" both S and C add a 2, giving A226.
        prev = group;
        at += step;
    }
    if (is_counted) {
        // The count is the full code length and not `written`, because the padding zeros belong to
        // the code.
        const u_i2 c = static_cast<u_i2>(code_len);
        std::memcpy(out - 2, &c, 2);
    }
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Daitch-Mokotoff soundex.

namespace {

constexpr i4 kMaxLetters = 64;
constexpr i4 kMaxRecords = 20;
constexpr i4 kMaxCoded = 8;
// Two to the power of four: at most four steps with alternatives are combined.
constexpr i4 kMaxVariants = 16;
constexpr i4 kDmCode = 6;
// Two count bytes, 16 codes of six digits and 15 commas: 2 + 96 + 15 = 113.
constexpr i4 kDmResultLength = 113;

// One coding rule: its letters, whether it is a mergeable single letter,
// and its codes at the start, before a vowel and elsewhere; "" is no code,
// an alternative follows a '|'.
struct DmRule {
    const char* letters;
    // Only steps that are both mergeable can collapse into one when their codes are equal; letter
    // groups such as "CK" or "TZ" always add their own digits.
    bool mergeable;
    const char* start;
    const char* vowel;
    const char* other;
};

// The chart, longest rules first within each first letter.
constexpr DmRule kRules[] = {
    {"AI", false, "0", "1", ""}, {"AJ", false, "0", "1", ""}, {"AY", false, "0", "1", ""},
    {"AU", false, "0", "7", ""}, {"A", true, "0", "", ""},
    {"B", true, "7", "7", "7"}, {"V", true, "7", "7", "7"}, {"W", true, "7", "7", "7"},
    {"CHS", false, "5", "54", "54"}, {"CSZ", false, "4", "4", "4"}, {"CZS", false, "4", "4", "4"},
    {"CH", false, "5|4", "5|4", "5|4"}, {"CK", false, "5|45", "5|45", "5|45"},
    {"CS", false, "4", "4", "4"}, {"CZ", false, "4", "4", "4"}, {"C", true, "5|4", "5|4", "5|4"},
    {"DRZ", false, "4", "4", "4"}, {"DRS", false, "4", "4", "4"}, {"DSH", false, "4", "4", "4"},
    {"DSZ", false, "4", "4", "4"}, {"DZH", false, "4", "4", "4"}, {"DZS", false, "4", "4", "4"},
    {"DS", false, "4", "4", "4"}, {"DZ", false, "4", "4", "4"}, {"DT", false, "3", "3", "3"},
    {"D", true, "3", "3", "3"},
    {"EI", false, "0", "1", ""}, {"EJ", false, "0", "1", ""}, {"EY", false, "0", "1", ""},
    {"EU", false, "1", "1", ""}, {"E", true, "0", "", ""},
    {"FB", false, "7", "7", "7"}, {"F", true, "7", "7", "7"},
    {"G", true, "5", "5", "5"}, {"Q", true, "5", "5", "5"},
    {"H", true, "5", "5", ""},
    {"IA", false, "1", "", ""}, {"IE", false, "1", "", ""}, {"IO", false, "1", "", ""},
    {"IU", false, "1", "", ""}, {"I", true, "0", "", ""},
    {"J", true, "1|4", "|4", "|4"},
    {"KS", false, "5", "54", "54"}, {"KH", false, "5", "5", "5"}, {"K", true, "5", "5", "5"},
    {"L", true, "8", "8", "8"},
    {"MN", false, "66", "66", "66"}, {"M", true, "6", "6", "6"},
    {"NM", false, "66", "66", "66"}, {"N", true, "6", "6", "6"},
    {"OI", false, "0", "1", ""}, {"OJ", false, "0", "1", ""}, {"OY", false, "0", "1", ""},
    {"O", true, "0", "", ""},
    {"PF", false, "7", "7", "7"}, {"PH", false, "7", "7", "7"}, {"P", true, "7", "7", "7"},
    {"RTZ", false, "94", "94", "94"}, {"RS", false, "94|4", "94|4", "94|4"},
    {"RZ", false, "94|4", "94|4", "94|4"}, {"R", true, "9", "9", "9"},
    {"SCHTSCH", false, "2", "4", "4"}, {"SCHTSH", false, "2", "4", "4"}, {"SCHTCH", false, "2", "4", "4"},
    {"SHTCH", false, "2", "4", "4"}, {"SHTSH", false, "2", "4", "4"}, {"STSCH", false, "2", "4", "4"},
    {"SHCH", false, "2", "4", "4"}, {"STRZ", false, "2", "4", "4"}, {"STRS", false, "2", "4", "4"},
    {"STSH", false, "2", "4", "4"}, {"SCHT", false, "2", "43", "43"}, {"SCHD", false, "2", "43", "43"},
    {"STCH", false, "2", "4", "4"}, {"SZCZ", false, "2", "4", "4"}, {"SZCS", false, "2", "4", "4"},
    {"SCH", false, "4", "4", "4"}, {"SHT", false, "2", "43", "43"}, {"SZT", false, "2", "43", "43"},
    {"SHD", false, "2", "43", "43"}, {"SZD", false, "2", "43", "43"}, {"SH", false, "4", "4", "4"},
    {"SZ", false, "4", "4", "4"}, {"SC", false, "2", "4", "4"}, {"ST", false, "2", "43", "43"},
    {"SD", false, "2", "43", "43"}, {"S", true, "4", "4", "4"},
    {"TTSCH", false, "4", "4", "4"}, {"TTCH", false, "4", "4", "4"}, {"TSCH", false, "4", "4", "4"},
    {"TTSZ", false, "4", "4", "4"}, {"TSK", false, "45", "45", "45"}, {"TCH", false, "4", "4", "4"},
    {"TRZ", false, "4", "4", "4"}, {"TRS", false, "4", "4", "4"}, {"TSH", false, "4", "4", "4"},
    {"TTS", false, "4", "4", "4"}, {"TTZ", false, "4", "4", "4"}, {"TSZ", false, "4", "4", "4"},
    {"TZS", false, "4", "4", "4"}, {"TH", false, "3", "3", "3"}, {"TC", false, "4", "4", "4"},
    {"TZ", false, "4", "4", "4"}, {"TS", false, "4", "4", "4"}, {"T", true, "3", "3", "3"},
    {"UI", false, "0", "1", ""}, {"UJ", false, "0", "1", ""}, {"UY", false, "0", "1", ""},
    {"UE", false, "0", "", ""}, {"U", true, "0", "", ""},
    {"X", true, "5", "54", "54"},
    {"Y", true, "1", "", ""},
    {"ZHDZH", false, "2", "4", "4"}, {"ZDZH", false, "2", "4", "4"}, {"ZSCH", false, "4", "4", "4"},
    {"ZDZ", false, "2", "4", "4"}, {"ZHD", false, "2", "43", "43"}, {"ZSH", false, "4", "4", "4"},
    {"ZD", false, "2", "43", "43"}, {"ZH", false, "4", "4", "4"}, {"ZS", false, "4", "4", "4"},
    {"Z", true, "4", "4", "4"},
};

// One coding step: its code, its alternative and the variant bit that
// selects the alternative (0: none).
struct DmRecord {
    // Two digits and the terminator; no code in the chart is longer, and split_code copies without
    // checking, so a longer code needs a larger field here and in alt.
    char code[3];
    char alt[3];
    u_i4 alt_bit;
    bool mergeable;
};

struct DmName {
    char letters[kMaxLetters];
    i4 count = 0;
};

}  // namespace

// True when the letter `distance` places after `at` is a vowel for the
// chart's "before a vowel" column; false past the last letter.
bool soundex_dm_vowelage(const char* letters, i4 count, i4 at, i4 distance) {
    const i4 i = at + distance;
    // strchr also finds the terminating zero of its string, so a zero letter has to be ruled out
    // separately.
    return i < count && std::strchr("AEIOUJY", letters[i]) != nullptr && letters[i] != '\0';
}

namespace {

// Splits at the bar: "5|45" gives code "5" and alternative "45", and "|4" gives an empty code and
// alternative "4". Without a bar alt is left alone, so the record must arrive zeroed.
void split_code(const char* column, DmRecord& r) {
    const char* bar = std::strchr(column, '|');
    const size_t first = bar ? static_cast<size_t>(bar - column) : std::strlen(column);
    std::memcpy(r.code, column, first);
    r.code[first] = '\0';
    if (bar) std::strcpy(r.alt, bar + 1);
}

// The name's letters, upper-cased; anything outside A..Z is stored as a
// letter that no rule matches.
DmName dm_letters(const char* p, i4 len) {
    DmName name;
    const char* end = p + len;
    bool mark_seen = false;
    for (i4 at = 0; at < len && name.count < kMaxLetters;) {
        const i4 step = adu_charstep(p + at, end);
        const char c = p[at];
        // The position moves on before the tests, so that skipping with continue cannot stall the
        // loop; the current character is from here on at p + at - step.
        at += step;
        if ((step == 1 && (CM_AttrTab[static_cast<u_i1>(c)] & CM_A_SPACE)) || adu_isblank(p + at - step, end)) continue;
        if (step == 1 && (c == '\'' || c == '-' || c == '.')) {
            // One apostrophe, hyphen or full stop is passed over and the second ends the name:
            // "O'Brien-Smith" is coded as OBRIEN.
            if (mark_seen) break;
            mark_seen = true;
            continue;
        }
        if (!is_letter(p + at - step, step)) break;
        char up[4];
        const i4 ulen = upper_char(p + at - step, step, up);
        name.letters[name.count++] = (ulen == 1 && up[0] >= 'A' && up[0] <= 'Z') ? up[0] : '?';
    }
    return name;
}

}  // namespace

// Codes a varchar name into a varchar result. "Moskowitz" gives 645740: M 6, S 4, K 5, W 7, TZ 4,
// with the vowels silent and a zero as padding. "Peters" gives "739400,734000", because RS can be
// read as 94 or as 4.
DB_STATUS adu_soundex_dm(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // Works on a copy, so that dropping the null byte does not change the caller's descriptor.
    DB_VALUE_DESC arg = *v;
    if (arg.db_datatype == -DB_VCH_TYPE) {  // nullable form: drop the null byte
        arg.db_datatype = DB_VCH_TYPE;
        --arg.db_length;
    }
    // The result must have exactly the length worked out for the largest number of codes, not
    // merely enough room for this name.
    if (arg.db_datatype != DB_VCH_TYPE || res->db_datatype != DB_VCH_TYPE || res->db_length != kDmResultLength)
        return aduErrorFcn(scb, E_AD5001_BAD_STRING_TYPE, kFile, __LINE__, 0);
    i4 len = 0;
    char* src = nullptr;
    char* out = nullptr;
    DB_STATUS st;
    if ((st = adu_lenaddr(scb, &arg, &len, &src)) != E_DB_OK || (st = adu_3straddr(scb, res, &out)) != E_DB_OK) return st;
    const DmName name = dm_letters(src, len);
    const i4 room = res->db_length - 2;
    i4 w = 0;
    if (name.count == 0) {
        std::memcpy(out, "000000", kDmCode);
        w = kDmCode;
    } else {
        DmRecord recs[kMaxRecords];
        i4 nrec = 0, coded = 0, nalt = 0;
        for (i4 i = 0; i < name.count && nrec < kMaxRecords && coded < kMaxCoded;) {
            DmRecord& r = recs[nrec] = DmRecord{};
            // The first matching rule wins, so a rule must stand before any shorter one that
            // begins it: with "S" ahead of "SCH", the longer rule would never be reached.
            for (const DmRule& rule : kRules) {
                const i4 n = static_cast<i4>(std::strlen(rule.letters));
                // The length is compared first, which keeps memcmp within the letters stored.
                if (n > name.count - i || std::memcmp(rule.letters, name.letters + i, static_cast<size_t>(n)) != 0) continue;
                // The start column serves only the first step; later steps look at the letter that
                // follows the whole matched group, not the one after its first letter.
                const char* column = nrec == 0 ? rule.start
                                     : soundex_dm_vowelage(name.letters, name.count, i, n) ? rule.vowel
                                                                                            : rule.other;
                split_code(column, r);
                r.mergeable = rule.mergeable;
                // Testing the start column is enough, because each rule with an alternative there
                // has one in its other two columns as well.
                if (std::strchr(rule.start, '|') != nullptr) {
                    r.alt_bit = nalt < kMaxVariants ? 1u << nalt : 0;  // only the first four can vary
                    ++nalt;
                }
                i += n;
                break;
            }
            // A silent step uses up a record but not the coded limit; a step with an empty code
            // and an alternative, such as a later J, does count.
            if (r.code[0] != '\0' || r.alt[0] != '\0') ++coded;
            ++nrec;
        }
        // Bit n of the variant number picks the alternative of step n among those that have one.
        // Variants stop at 15, so a bit of 16 or more is never set and a fifth such step keeps its
        // first code.
        const i4 variants = nalt >= 4 ? kMaxVariants : 1 << nalt;
        char codes[kMaxVariants][kDmCode];
        for (i4 var = 0; var < variants; ++var) {
            char* code = codes[var];
            std::memcpy(code, "000000", kDmCode);
            i4 digits = 0;
            const DmRecord* ref = nullptr;
            for (i4 k = 0; k < nrec; ++k) {
                const DmRecord& r = recs[k];
                const char* c = (r.alt_bit & static_cast<u_i4>(var)) ? r.alt : r.code;
                // Silent vowels are steps as well and become ref, so they part equal codes: "LL"
                // gives 800000 but "LOL" gives 880000.
                if (r.mergeable && ref != nullptr && ref->mergeable &&
                    std::strcmp((ref->alt_bit & static_cast<u_i4>(var)) ? ref->alt : ref->code, c) == 0)
                    continue;
                for (; *c != '\0' && digits < kDmCode; ++c) code[digits++] = *c;
                ref = &r;
            }
            bool seen = false;
            // Different choices can end in the same six digits. "JJ" has four variants, 100000,
            // 400000, 140000 and again 400000, where the two 4s merge; the last one is not
            // written.
            for (i4 e = 0; e < var && !seen; ++e) seen = std::memcmp(codes[e], code, kDmCode) == 0;
            if (seen) continue;
            const i4 need = (w > 0 ? 1 : 0) + kDmCode;
            // With the result length required above, 16 codes and their commas fill the 111 bytes
            // of room exactly.
            if (need > room - w)
                return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 2, 0,
                                   "soundex_dm(): unexpected overflow in return string length.");
            if (w > 0) out[w++] = ',';
            std::memcpy(out + w, code, kDmCode);
            w += kDmCode;
        }
    }
    const u_i2 c = static_cast<u_i2>(w);
    std::memcpy(out - 2, &c, 2);
    // Clears the unused tail, so the bytes after the counted text do not depend on what the buffer
    // held before.
    std::memset(out + w, 0, static_cast<size_t>(room - w));
    return E_DB_OK;
}
