// Fuzz target: the byte pattern compiler over any pattern text (a pattern
// can come from a stored value or a parameter). Whatever it compiles must
// pass the list checker and run on the model executor; a refused pattern
// must leave the list unrunnable.
//
// Input: byte 0 the kind (low 3 bits: LIKE, BEGINNING, ENDING, CONTAINING,
// SIMILAR TO), bit 3 WO_CASE, bit 4 BIGNORE, bit 5 an escape clause whose
// character is byte 1; byte 2 the value's length n (cut to what is there),
// n value bytes, then the pattern.
//
// An evaluation's work is at most the complexity limit times the value's
// characters: the harness runs under a limit of kStates states a place
// (not the default's 65,536), so that the heaviest pattern of counted
// groups still ends far within the fuzzer's time-out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"

namespace {

constexpr i4 kStates = 128;

std::vector<u_i1> varchar(const uint8_t* p, size_t n) {
    std::vector<u_i1> v(2 + n);
    const u_i2 count = static_cast<u_i2>(n);
    std::memcpy(v.data(), &count, 2);
    if (n) std::memcpy(v.data() + 2, p, n);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 4000) return 0;
    ADF_SESSION_BLOCK* scb = adufuzz::session();   // the comparisons' fuzz session
    ADU_pat_cmplx_lim = kStates;
    const u_i1 select = data[0];
    size_t n = data[2];
    if (n > size - 3) n = size - 3;
    std::vector<u_i1> value = varchar(data + 3, n);
    std::vector<u_i1> pattern = varchar(data + 3 + n, size - 3 - n);
    std::vector<u_i1> escape = varchar(data + 1, 1);
    u_i4 flags = static_cast<u_i4>((select & 7) % 5) << AD_PAT_KIND_SHIFT;
    if (select & 8) flags |= AD_PAT_WO_CASE;
    if (select & 16) flags |= AD_PAT_BIGNORE;
    if (select & 32) flags |= AD_PAT_HAS_ESCAPE;
    std::vector<u_i2> list(1000, 0);
    list[0] = static_cast<u_i2>(list.size());
    ADU_PAT_MATCH_BLOCK pmb;
    pmb.pmb_pattern = list.data();
    DB_VALUE_DESC p{pattern.data(), static_cast<i4>(pattern.size()), DB_VCH_TYPE, 0, -1};
    DB_VALUE_DESC e{escape.data(), static_cast<i4>(escape.size()), DB_VCH_TYPE, 0, -1};
    const DB_STATUS st = adu_patcomp_like(scb, &p, (select & 32) ? &e : nullptr, flags, &pmb);
    if (st != E_DB_OK) {
        if ((pmb.pmb_flags & PMB_NO_RUN) == 0) std::abort();   // a failure must not look runnable
    } else {
        if (adu_pat_check(nullptr, list.data(), static_cast<i8>(list.size()) * 2) != E_DB_OK) std::abort();
        adu_patcomp_free(&pmb);
        adu_pat_mb_init(&pmb, list.data());
        if (adu_patcomp_set_pats(&pmb) == E_DB_OK) {
            DB_VALUE_DESC v{value.data(), static_cast<i4>(value.size()), DB_VCH_TYPE, 0, -1};
            ADU_PAT_DATA_ACCESS pda;
            i4 result = 1;
            if (adu_patda_init(scb, &v, &pmb, &pda) == E_DB_OK) adu_pat_execute(&pmb, &pda, &result);
            adu_patda_term(&pda);
        }
    }
    adu_patcomp_free(&pmb);
    return 0;
}
