// Cost of one adc_compare of two character values (varchar, c, char or
// text), in a single-byte session and in a UTF-8 session (where such
// values compare through the Unicode collation), on the same bytes:
// values of ASCII, Latin (two-byte) or CJK (three-byte) characters, of a
// given number of characters, for pairs that are equal, differ in the
// first character, in the middle one, in the last one, in the case of the
// last only (the collation's third level decides), or everywhere.
//
// Usage: QZ_SYSTEM=<installation> collate_bench SESSION PAIR [rounds [SCRIPT [CHARS [TYPE]]]]
//   SESSION  single | utf8
//   PAIR     equal | first | middle | last | case | other | all
//   SCRIPT   ascii (default) | latin | cjk
//   CHARS    characters a value holds (default 20)
//   TYPE     varchar (default) | c | char | text
// Each compare goes through measured_compare(), so that
//   valgrind --tool=callgrind --toggle-collect=measured_compare collate_bench ...
// counts exactly the compares; bench/collate_bench.py runs both sessions
// and prints the figures side by side. The sessions are the string
// comparison harness's (common/adf/adu/adu_cmp_fuzz.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adc.h"
#include "common/hdr/aduucol.h"

namespace {

// A value of `type` holding `text`: counted (varchar, text) or of the
// text's own length (c, char).
i2 value_type = DB_VCH_TYPE;
struct Varchar {
    std::vector<char> bytes;
    DB_VALUE_DESC desc{};
    explicit Varchar(const std::string& text) {
        const bool counted = value_type == DB_VCH_TYPE || value_type == DB_TXT_TYPE;
        bytes.resize(text.size() + (counted ? 2 : 0));
        if (counted) {
            const u_i2 n = static_cast<u_i2>(text.size());
            std::memcpy(bytes.data(), &n, 2);
        }
        std::memcpy(bytes.data() + (counted ? 2 : 0), text.data(), text.size());
        desc = DB_VALUE_DESC{bytes.data(), static_cast<i4>(bytes.size()), value_type, 0, -1};
    }
};

// The characters of each script, and for each one that differs from it
// (another letter; in case only, where the script has case).
struct Script {
    std::vector<std::string> chars, other, upper;
};

const Script kAscii{{"t", "h", "e", "q", "u", "i", "c", "k", "b", "r", "o", "w", "n", "f", "x", "j", "m", "p"},
                    {"a", "l", "z", "y", "d", "o", "g", "s", "e", "p", "i", "n", "t", "h", "e", "s", "u", "n"},
                    {"T", "H", "E", "Q", "U", "I", "C", "K", "B", "R", "O", "W", "N", "F", "X", "J", "M", "P"}};
const Script kLatin{{"\xc3\xa0", "\xc3\xa9", "\xc3\xae", "\xc3\xb5", "\xc3\xbc", "\xc3\xa7", "\xc3\xb1",
                     "\xc3\xb8", "\xc3\xa5"},
                    {"\xc3\xa8", "\xc3\xaa", "\xc3\xaf", "\xc3\xb6", "\xc3\xbb", "\xc3\xa3", "\xc3\xb2",
                     "\xc3\xb3", "\xc3\xa4"},
                    {"\xc3\x80", "\xc3\x89", "\xc3\x8e", "\xc3\x95", "\xc3\x9c", "\xc3\x87", "\xc3\x91",
                     "\xc3\x98", "\xc3\x85"}};
const Script kCjk{{"\xe4\xb8\xad", "\xe6\x96\x87", "\xe5\xad\x97", "\xe6\x97\xa5", "\xe6\x9c\xac", "\xe8\xaa\x9e"},
                  {"\xe6\xbc\xa2", "\xe5\xad\xa6", "\xe7\x94\x9f", "\xe5\xb9\xb4", "\xe6\x9c\x88", "\xe7\x81\xab"},
                  {}};

// `n` characters of the script; character `at` taken from `from` instead
// (none when at is negative).
std::string text(const Script& s, int n, int at = -1, const std::vector<std::string>* from = nullptr) {
    std::string t;
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i) % s.chars.size();
        t += i == at && from != nullptr && !from->empty() ? (*from)[k % from->size()] : s.chars[k];
    }
    return t;
}

__attribute__((noinline)) i4 measured_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a,
                                              const DB_VALUE_DESC* b) {
    i4 cmp = 0;
    if (adc_compare(scb, a, b, &cmp) != E_DB_OK) {
        std::fprintf(stderr, "adc_compare failed: %x\n", scb->scb_error.err_id);
        std::exit(1);
    }
    return cmp;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::getenv("QZ_SYSTEM") == nullptr) {
        std::fprintf(stderr, "usage: QZ_SYSTEM=<installation> collate_bench single|utf8 "
                             "equal|first|middle|last|case|other|all [rounds [ascii|latin|cjk [chars "
                             "[varchar|c|char|text]]]]\n");
        return 2;
    }
    const std::string session = argv[1], pair = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1000;
    const std::string script = argc > 4 ? argv[4] : "ascii";
    const int chars = argc > 5 ? std::atoi(argv[5]) : 20;
    const std::string type = argc > 6 ? argv[6] : "varchar";
    value_type = type == "c" ? DB_CHR_TYPE : type == "char" ? DB_CHA_TYPE : type == "text" ? DB_TXT_TYPE : DB_VCH_TYPE;
    const Script& s = script == "latin" ? kLatin : script == "cjk" ? kCjk : kAscii;
    if (chars < 1 || static_cast<size_t>(chars) * 3 > 32000) {
        std::fprintf(stderr, "chars: 1 to 10,666\n");
        return 2;
    }
    ADF_SESSION_BLOCK* scb = adufuzz::session();
    // The built-in single-byte set, whatever the installation's is.
    CM_isDBL = 0;
    CM_isUTF8 = 0;
    Adf_globs->srv_flags &= ~(ADF_SRV_FLAG_UTF8 | ADF_SRV_FLAG_MULTIBYTE);
    std::optional<adufuzz::Utf8Installation> utf8;
    if (session == "utf8") {
        utf8.emplace(scb);
        if (!utf8->ok) {
            std::fprintf(stderr, "no utf8 description or udefault collation in the installation\n");
            return 1;
        }
    }

    const Varchar base(text(s, chars));
    // The case pair changes case where the script has it, else the letter.
    const std::vector<std::string>* lettercase = s.upper.empty() ? &s.other : &s.upper;
    Script other{s.other, {}, {}};
    const struct {
        const char* name;
        Varchar other;
    } pairs[] = {
        {"equal", Varchar(text(s, chars))},
        {"first", Varchar(text(s, chars, 0, &s.other))},
        {"middle", Varchar(text(s, chars, chars / 2, &s.other))},
        {"last", Varchar(text(s, chars, chars - 1, &s.other))},
        {"case", Varchar(text(s, chars, chars - 1, lettercase))},
        {"other", Varchar(text(other, chars))},
    };
    // A thread reads the table's contractions once, at its first compare
    // that needs their longest length: before the counted ones here.
    if (scb->scb_unicode_collation != nullptr) adu_ucoll_longest_contraction(scb->scb_unicode_collation);
    for (const auto& p : pairs) {
        if (pair != "all" && pair != p.name) continue;
        i4 sign = 0;
        for (int i = 0; i < rounds; ++i) sign = measured_compare(scb, &base.desc, &p.other.desc);
        std::printf("%s %s %s %d: %d compares, sign %d\n", session.c_str(), script.c_str(), p.name, chars, rounds,
                    (sign > 0) - (sign < 0));
    }
    return 0;
}
