// Cost of one adc_compare of two varchar values of 20 ASCII characters, in
// a single-byte session and in a UTF-8 session (where such values compare
// through the Unicode collation), for pairs that are equal, differ in the
// case of the first character, in the last character, in the case of the
// last only (the collation's third level decides), or everywhere.
//
// Usage: QZ_SYSTEM=<installation> collate_bench SESSION PAIR [rounds]
//   SESSION  single | utf8
//   PAIR     equal | first | last | case | other | all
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

#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adc.h"

namespace {

// A varchar(20) value.
struct Varchar {
    char bytes[22];
    DB_VALUE_DESC desc;
    explicit Varchar(const char* text) : bytes{}, desc{bytes, 22, DB_VCH_TYPE, 0, -1} {
        const u_i2 n = static_cast<u_i2>(std::strlen(text));
        std::memcpy(bytes, &n, 2);
        std::memcpy(bytes + 2, text, n);
    }
};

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
        std::fprintf(stderr, "usage: QZ_SYSTEM=<installation> collate_bench single|utf8 equal|first|last|case|other|all "
                             "[rounds]\n");
        return 2;
    }
    const std::string session = argv[1], pair = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1000;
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

    const Varchar base("theQuickBrownFoxJump");
    const struct {
        const char* name;
        Varchar other;
    } pairs[] = {
        {"equal", Varchar("theQuickBrownFoxJump")},
        {"first", Varchar("TheQuickBrownFoxJump")},
        {"last", Varchar("theQuickBrownFoxJumq")},
        {"case", Varchar("theQuickBrownFoxJumP")},
        {"other", Varchar("aLazyDogSleepsInTheS")},
    };
    for (const auto& p : pairs) {
        if (pair != "all" && pair != p.name) continue;
        i4 sign = 0;
        for (int i = 0; i < rounds; ++i) sign = measured_compare(scb, &base.desc, &p.other.desc);
        std::printf("%s %s: %d compares, sign %d\n", session.c_str(), p.name, rounds, (sign > 0) - (sign < 0));
    }
    return 0;
}
