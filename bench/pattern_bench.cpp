// Time and steps of SIMILAR TO matches that used to be refused or slow:
// counted groups nested in counted groups and counted groups around a
// '%' and a choice, over values of 30,000 characters, and the former
// refusals; the single-byte executor, in a single-byte session. Prints
// one line a case (milliseconds of processor time, executor steps, the most states one
// place held, the answer); asserts nothing.
//
//   pattern_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"

namespace {

constexpr u_i4 kSimilar = static_cast<u_i4>(AD_PAT_KIND_SIMILAR) << AD_PAT_KIND_SHIFT;

std::vector<u_i1> counted(const std::string& s) {
    std::vector<u_i1> d(2 + s.size());
    const u_i2 n = static_cast<u_i2>(s.size());
    std::memcpy(d.data(), &n, 2);
    std::memcpy(d.data() + 2, s.data(), s.size());
    return d;
}

struct Run {
    DB_STATUS status = E_DB_OK;
    i4 result = 99;
    u_i8 steps = 0;
    u_i4 states = 0;
    bool too_complex = false;
};

Run match(ADF_SESSION_BLOCK* scb, const std::string& pattern, const std::string& value) {
    Run r;
    std::vector<u_i1> pv = counted(pattern), vv = counted(value);
    DB_VALUE_DESC p{pv.data(), static_cast<i4>(pv.size()), DB_VCH_TYPE, 0, -1};
    DB_VALUE_DESC v{vv.data(), static_cast<i4>(vv.size()), DB_VCH_TYPE, 0, -1};
    std::vector<u_i2> list(8000, 0);
    list[0] = 8000;
    ADU_PAT_MATCH_BLOCK pmb;
    pmb.pmb_pattern = list.data();
    r.status = adu_patcomp_like(scb, &p, nullptr, kSimilar, &pmb);
    if (r.status == E_DB_OK) {
        ADU_PAT_DATA_ACCESS pda;
        r.status = adu_patda_init(scb, &v, &pmb, &pda);
        if (r.status == E_DB_OK) r.status = adu_pat_execute(&pmb, &pda, &r.result);
        adu_patda_term(&pda);
    }
    r.steps = pmb.pmb_steps;
    r.states = pmb.pmb_ctx_count;
    r.too_complex = (pmb.pmb_flags & PMB_TOO_COMPLEX) != 0;
    adu_patcomp_free(&pmb);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
    ADF_SESSION_BLOCK* scb = adufuzz::session();
    CM_isDBL = 0;
    CM_isUTF8 = 0;
    std::string alternatives;
    for (char x = 'a'; x <= 'j'; ++x)
        for (char y = 'a'; y <= 'j'; ++y) alternatives += std::string(alternatives.empty() ? "" : "|") + x + y;
    std::string ab;
    for (int i = 0; i < 15000; ++i) ab += "ab";
    const std::string a(30000, 'a');
    const struct {
        std::string pattern, value, shown;
    } cases[] = {
        {"((a|b){1,100}){1,100}x", ab + "x", "'ab' x 15,000 + 'x'"},
        {"((a|b){1,100}){1,100}x", "x", "'x'"},
        {"((ab|cd){1,100}){1,100}x", ab + "x", "'ab' x 15,000 + 'x'"},
        {"((ab|cd){1,100}){1,100}x", "x", "'x'"},
        {"(%(" + alternatives + ")){50}x", a, "'a' x 30,000"},
        {"(%(" + alternatives + ")){50}x", a + "x", "'a' x 30,000 + 'x'"},
        {"(%(a|b|c|d|e|f|g|h|i|j)){100}x", a, "'a' x 30,000"},
        {"(%(a|b|c|d|e|f|g|h|i|j)){100}x", a + "x", "'a' x 30,000 + 'x'"},
        {"(%a){255}x", a + "x", "'a' x 30,000 + 'x'"},
        {"(a*)*b", a.substr(0, 3000), "'a' x 3,000"},
        {"(a|aa)*b", a.substr(0, 3000), "'a' x 3,000"},
        {"(a*)*b", a, "'a' x 30,000"},
        {"(a|aa)*b", a, "'a' x 30,000"},
        {"%a_%a_%a_%a_%a_%a_%a_%b", a, "'a' x 30,000"},
        {"(a{2,40}){1,40}x", a.substr(0, 1600) + "x", "'a' x 1,600 + 'x'"},
        {"(%a){10}x", a, "'a' x 30,000"},
    };
    for (const auto& c : cases) {
        Run r;
        // Processor time of this process, so that other work on the
        // machine does not count.
        const std::clock_t t0 = std::clock();
        for (int i = 0; i < rounds; ++i) r = match(scb, c.pattern, c.value);
        const double ms = 1000.0 * static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC / rounds;
        std::printf("%-34.34s over %-22s %9.2f ms %11llu steps %6u states %s%s\n", c.pattern.c_str(), c.shown.c_str(), ms,
                    static_cast<unsigned long long>(r.steps), r.states, r.status != E_DB_OK ? "error "
                                                                         : r.too_complex ? "too complex "
                                                                                         : "",
                    r.result == 0 ? "match" : "no match");
    }
    return 0;
}
