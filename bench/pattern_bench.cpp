// Processor time and steps of SIMILAR TO matches that used to be refused
// or slow: counted groups nested in counted groups, counted groups around
// a '%' and a choice, '%' inside a counted group, over values of 30,000
// to 60,000 characters, and the former refusals; each row in the
// executors it names (single-byte, UTF-8, UCS-2 units), in a session of
// that executor. Prints one line a row and executor (its number, the
// executor, milliseconds of processor time, executor steps, the most
// states one place held, the answer); asserts nothing.
// bench/pattern_bench.py puts two builds' lines side by side.
//
//   pattern_bench [rounds] [row] [scale] [executor]
//
// row: only that row (its number; -1 or none: all); scale: the values'
// lengths are divided by it (callgrind runs use a smaller scale);
// executor: only that one (bytes, UTF-8 or UCS-2). The
// UTF-8 and UCS-2 rows need QZ_SYSTEM (the installation tree's "utf8"
// description and collation table); without it they are skipped, saying
// so.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"

namespace {

constexpr u_i4 kSimilar = static_cast<u_i4>(AD_PAT_KIND_SIMILAR) << AD_PAT_KIND_SHIFT;

enum Exec : unsigned { kBytes = 1, kUtf8 = 2, kUnits = 4 };

const char* name(Exec e) { return e == kBytes ? "bytes" : e == kUtf8 ? "UTF-8" : "UCS-2"; }

// A value with its count of characters in front; UCS-2 values as units in
// the machine's order.
std::vector<u_i1> counted(const std::string& ascii, bool units) {
    std::string bytes;
    if (units) {
        for (const char ch : ascii) bytes.append({ch, '\0'});
    } else {
        bytes = ascii;
    }
    std::vector<u_i1> d(2 + bytes.size());
    const u_i2 n = static_cast<u_i2>(ascii.size());
    std::memcpy(d.data(), &n, 2);
    std::memcpy(d.data() + 2, bytes.data(), bytes.size());
    return d;
}

struct Run {
    DB_STATUS status = E_DB_OK;
    i4 result = 99;
    u_i8 steps = 0;
    u_i4 states = 0;
    bool too_complex = false;
};

// Compiles and runs one match; kept out of line so that a callgrind run
// can count its instructions alone (--toggle-collect=*measured_match*).
__attribute__((noinline)) Run measured_match(ADF_SESSION_BLOCK* scb, Exec e, const std::string& pattern,
                                             const std::string& value) {
    Run r;
    const bool units = e == kUnits;
    std::vector<u_i1> pv = counted(pattern, units), vv = counted(value, units);
    const i2 type = units ? DB_NVCHR_TYPE : DB_VCH_TYPE;
    DB_VALUE_DESC p{pv.data(), static_cast<i4>(pv.size()), type, 0, -1};
    DB_VALUE_DESC v{vv.data(), static_cast<i4>(vv.size()), type, 0, -1};
    std::vector<u_i2> list(8000, 0);
    list[0] = 8000;
    ADU_PAT_MATCH_BLOCK pmb;
    pmb.pmb_pattern = list.data();
    r.status = units ? adu_patcomp_like_uni(scb, &p, nullptr, kSimilar | AD_PAT_UCS_BASIC, &pmb)
                     : adu_patcomp_like(scb, &p, nullptr, kSimilar | (e == kUtf8 ? AD_PAT_UTF8_UCS_BASIC : 0u), &pmb);
    if (r.status == E_DB_OK) {
        ADU_PAT_DATA_ACCESS pda;
        r.status = adu_patda_init(scb, &v, &pmb, &pda);
        if (r.status == E_DB_OK) {
            r.status = e == kBytes ? adu_pat_execute(&pmb, &pda, &r.result)
                       : e == kUtf8 ? adu_pat_execute_utf8(&pmb, &pda, &r.result)
                                    : adu_pat_execute_uni(&pmb, &pda, &r.result);
        }
        adu_patda_term(&pda);
    }
    r.steps = pmb.pmb_steps;
    r.states = pmb.pmb_ctx_count;
    r.too_complex = (pmb.pmb_flags & PMB_TOO_COMPLEX) != 0;
    adu_patcomp_free(&pmb);
    return r;
}

// Processor time of this process (user and system), in milliseconds, so
// that other work on the machine does not count.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return 1000.0 * static_cast<double>(t.tv_sec) + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

std::string times(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int only = argc > 2 ? std::atoi(argv[2]) : -1;
    const size_t scale = argc > 3 ? static_cast<size_t>(std::max(1, std::atoi(argv[3]))) : 1;
    const char* const only_exec = argc > 4 ? argv[4] : nullptr;
    ADF_SESSION_BLOCK* scb = adufuzz::session();
    CM_isDBL = 0;
    CM_isUTF8 = 0;
    std::string alternatives;
    for (char x = 'a'; x <= 'j'; ++x)
        for (char y = 'a'; y <= 'j'; ++y) alternatives += std::string(alternatives.empty() ? "" : "|") + x + y;
    const unsigned all = kBytes | kUtf8 | kUnits;
    // Each value is `count` times `unit`, then `tail`.
    const struct {
        std::string pattern, unit;
        size_t count;
        const char* tail;
        unsigned execs;
    } cases[] = {
        {"((a|b){1,100}){1,100}x", "ab", 15000, "x", kBytes},
        {"((a|b){1,100}){1,100}x", "", 0, "x", kBytes},
        {"((ab|cd){1,100}){1,100}x", "ab", 15000, "x", kBytes},
        {"((ab|cd){1,100}){1,100}x", "", 0, "x", kBytes},
        {"(%(" + alternatives + ")){50}x", "a", 30000, "", kBytes},
        {"(%(" + alternatives + ")){50}x", "a", 30000, "x", kBytes},
        {"(%(a|b|c|d|e|f|g|h|i|j)){100}x", "a", 30000, "", kBytes},
        {"(%(a|b|c|d|e|f|g|h|i|j)){100}x", "a", 30000, "x", kBytes},
        {"(%a){255}x", "a", 30000, "x", kBytes},
        {"(a*)*b", "a", 3000, "", kBytes},
        {"(a|aa)*b", "a", 3000, "", kBytes},
        {"(a*)*b", "a", 30000, "", kBytes},
        {"(a|aa)*b", "a", 30000, "", kBytes},
        {"%a_%a_%a_%a_%a_%a_%a_%b", "a", 30000, "", kBytes},
        {"(a{2,40}){1,40}x", "a", 1600, "x", kBytes},
        {"(%a){10}x", "a", 30000, "", kBytes},
        // '%' inside a counted group, over 60,000 characters that do not
        // match; and the wide choice behind '%' in the UTF-8 executor.
        {"(%a%b){100}x", "ab", 30000, "", all},
        {"%(a%){100}x", "ab", 30000, "", all},
        {"((_|%a){3,5}){10,}x", "ab", 30000, "", all},
        {"(_%_){30}x", "ab", 30000, "", all},
        {"(%(" + alternatives + ")){50}x", "ab", 15000, "", kUtf8},
        // Counted groups of 255 in counted groups of 255.
        {"((a|b){1,255}){1,255}x", "ab", 15000, "x", all},
        {"(a{1,255}){1,255}x", "a", 30000, "x", all},
    };
    // The national rows' collation table, read once; the UTF-8 rows take
    // the installation's UTF-8 state for their run.
    ADU_UCOLL_TABLE* table = nullptr;
    bool installed = false;
    {
        const adufuzz::Utf8Installation utf8(scb);
        installed = utf8.ok;
        if (installed) table = scb->scb_unicode_collation;
    }
    int row = 0;
    for (const auto& c : cases) {
        const int here = row++;
        if (only >= 0 && here != only) continue;
        for (const Exec e : {kBytes, kUtf8, kUnits}) {
            if ((c.execs & e) == 0 || (only_exec != nullptr && std::strcmp(only_exec, name(e)) != 0)) continue;
            if (e != kBytes && !installed) {
                std::printf("%2d %-5s '%.34s' skipped: no UTF-8 description or collation table under QZ_SYSTEM\n",
                            here, name(e), c.pattern.c_str());
                continue;
            }
            const size_t count = c.count / scale;
            const std::string value = times(c.unit, count) + c.tail;
            std::string shown = c.unit.empty() ? "" : "'" + c.unit + "' x " + std::to_string(count);
            if (*c.tail != '\0') shown += std::string(shown.empty() ? "'" : " + '") + c.tail + "'";
            Run r;
            double ms = 0;
            if (e == kUtf8) {
                const adufuzz::Utf8Installation utf8(scb);
                const double t0 = cpu_ms();
                for (int i = 0; i < rounds; ++i) r = measured_match(scb, e, c.pattern, value);
                ms = (cpu_ms() - t0) / rounds;
            } else {
                scb->scb_unicode_collation = e == kUnits ? table : nullptr;
                const double t0 = cpu_ms();
                for (int i = 0; i < rounds; ++i) r = measured_match(scb, e, c.pattern, value);
                ms = (cpu_ms() - t0) / rounds;
                scb->scb_unicode_collation = nullptr;
            }
            std::printf("%2d %-5s %-34.34s over %-20s %10.2f ms %12llu steps %6u states %s%s\n", here, name(e),
                        c.pattern.c_str(), shown.c_str(), ms, static_cast<unsigned long long>(r.steps), r.states,
                        r.status != E_DB_OK ? "error "
                        : r.too_complex     ? "too complex "
                                            : "",
                        r.result == 0 ? "match" : "no match");
            std::fflush(stdout);
        }
    }
    return 0;
}
