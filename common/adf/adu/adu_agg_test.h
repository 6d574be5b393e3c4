// The twelve statistics by name with their next and end routines, for the
// aggregate tests.
#pragma once

#include "common/hdr/adufi.h"

namespace adustat {

struct Stat {
    const char* name;
    // next takes each row of a group into one workspace that starts zeroed; end then turns that
    // workspace into the result.
    ADF_ROUTINE next, end;
};
// Erases the differing signatures of next and end routines to one type, so a caller must cast back
// to the exact signature before calling.
template <class F>
ADF_ROUTINE R(F f) {
    return adf_routine(f);
}
// Entries may share next and differ only in end, as corr and regr_r2 do. Each name is also pasted
// into SQL as a function name.
inline const Stat kStats[] = {
    {"corr", R(adu_N7a_corrr2), R(adu_E7a_corr)},
    {"covar_pop", R(adu_N8a_covsxy), R(adu_E8a_cpop)},
    {"covar_samp", R(adu_N8a_covsxy), R(adu_E9a_csamp)},
    {"regr_avgx", R(adu_N9a_ravgx), R(adu_E10a_ravgx)},
    {"regr_avgy", R(adu_N10a_ravgy), R(adu_E11a_ravgy)},
    {"regr_count", R(adu_N11a_rcnt), R(adu_E12a_rcnt)},
    {"regr_intercept", R(adu_N12a_rintsl), R(adu_E13a_rint)},
    {"regr_r2", R(adu_N7a_corrr2), R(adu_E14a_rr2)},
    {"regr_slope", R(adu_N12a_rintsl), R(adu_E15a_rslope)},
    {"regr_sxx", R(adu_N13a_rsxx), R(adu_E16a_rsxx)},
    {"regr_sxy", R(adu_N8a_covsxy), R(adu_E17a_rsxy)},
    {"regr_syy", R(adu_N14a_rsyy), R(adu_E18a_rsyy)},
};

}  // namespace adustat
