// The one list of SQL-function-library routines that the catalogs name and
// that are not built yet. Each placeholder has the routine's real signature
// and reports 0x29998 with "<name> not built" through aduErrorFcn, so a
// catalog row never leads to a missing routine. Building a routine means
// deleting its line here and defining it in its family's source file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"

// X(kind, name). Kinds: CMP compare slot, KEY key-build slot, EXP
// external-type slot, FI1 (session, value, result), FI1W (session, value,
// work space, result), LEX (session, pad flag, value, value, i32 out), FLAG
// (session, value, i32 out), OWN a signature of its own, defined below the
// list. FI0, FI2, FI3 (session, arguments, result), FI2W, FI3W (session,
// arguments, work space, result), AGB, AGN, AGN2, AGE: aggregate begin, next,
// two-argument next and end (common/hdr/adufi.h).
#define ADU_PLACEHOLDER_LIST(X)     \
    X(KEY, adu_cbldkey)          \
    X(KEY, adu_bitbldkey)        \
    X(KEY, adu_mbldkey)          \
    X(KEY, adu_bbldkey)          \
    X(KEY, adu_dbldkey)          \
    X(KEY, adu_fbldkey)          \
    X(KEY, adu_ibldkey)          \
    X(KEY, adu_decbldkey)        \
    X(FI1, adu_qzchar12)         \
    X(AGB, adu_B0a_noagwork)     \
    X(AGB, adu_B0d_minmax_date)  \
    X(AGB, adu_B0l_minmax_logk)  \
    X(AGB, adu_B0n_agg_dec)      \
    X(AGB, adu_B0s_minmax_str)   \
    X(AGN, adu_N0d_tot_date)     \
    X(AGN, adu_N1a_any)          \
    X(AGN, adu_N2a_count)        \
    X(AGN, adu_N3f_avg_f)        \
    X(AGN, adu_N3i_avg_i)        \
    X(AGN, adu_N3m_avg_mny)      \
    X(AGN, adu_N3n_avg_dec)      \
    X(AGN, adu_N4f_sum_f)        \
    X(AGN, adu_N4i_sum_i)        \
    X(AGN, adu_N4m_sum_mny)      \
    X(AGN, adu_N4n_sum_dec)      \
    X(AGN, adu_N5d_min_date)     \
    X(AGN, adu_N5f_min_f)        \
    X(AGN, adu_N5i_min_i)        \
    X(AGN, adu_N5l_min_logk)     \
    X(AGN, adu_N5m_min_mny)      \
    X(AGN, adu_N5n_min_dec)      \
    X(AGN, adu_N5s_min_str)      \
    X(AGN, adu_N6d_max_date)     \
    X(AGN, adu_N6f_max_f)        \
    X(AGN, adu_N6i_max_i)        \
    X(AGN, adu_N6l_max_logk)     \
    X(AGN, adu_N6m_max_mny)      \
    X(AGN, adu_N6n_max_dec)      \
    X(AGN, adu_N6s_max_str)      \
    X(AGN2, adu_N10a_ravgy)      \
    X(AGN2, adu_N11a_rcnt)       \
    X(AGN2, adu_N12a_rintsl)     \
    X(AGN2, adu_N13a_rsxx)       \
    X(AGN2, adu_N14a_rsyy)       \
    X(AGN2, adu_N7a_corrr2)      \
    X(AGN2, adu_N8a_covsxy)      \
    X(AGN2, adu_N9a_ravgx)       \
    X(AGE, adu_E0a_anycount)     \
    X(AGE, adu_E0d_minmax_date)  \
    X(AGE, adu_E0f_minmax_f)     \
    X(AGE, adu_E0i_minmax_i)     \
    X(AGE, adu_E0l_minmax_logk)  \
    X(AGE, adu_E0m_minmax_mny)   \
    X(AGE, adu_E0n_minmax_dec)   \
    X(AGE, adu_E0s_minmax_str)   \
    X(AGE, adu_E10a_ravgx)       \
    X(AGE, adu_E11a_ravgy)       \
    X(AGE, adu_E12a_rcnt)        \
    X(AGE, adu_E13a_rint)        \
    X(AGE, adu_E14a_rr2)         \
    X(AGE, adu_E15a_rslope)      \
    X(AGE, adu_E16a_rsxx)        \
    X(AGE, adu_E17a_rsxy)        \
    X(AGE, adu_E18a_rsyy)        \
    X(AGE, adu_E3d_avg_date)     \
    X(AGE, adu_E3f_avg_f)        \
    X(AGE, adu_E3i_avg_i)        \
    X(AGE, adu_E3m_avg_mny)      \
    X(AGE, adu_E3n_avg_dec)      \
    X(AGE, adu_E4d_sum_date)     \
    X(AGE, adu_E4f_sum_f)        \
    X(AGE, adu_E4i_sum_i)        \
    X(AGE, adu_E4m_sum_mny)      \
    X(AGE, adu_E4n_sum_dec)      \
    X(AGE, adu_E7a_corr)         \
    X(AGE, adu_E8a_cpop)         \
    X(AGE, adu_E9a_csamp)

DB_STATUS adu_not_built(ADF_SESSION_BLOCK* scb, const char* name, const char* source) {
    char text[64];
    std::snprintf(text, sizeof text, "%s not built", name);
    const char* fatal = std::getenv("QZ_PLACEHOLDER_FATAL");
    if (fatal != nullptr && *fatal != '\0') {
        std::fprintf(stderr, "placeholder reached: %s\n", text);
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, source, __LINE__, 2, static_cast<i4>(std::strlen(text)),
                       text);
}

namespace {

DB_STATUS not_built(ADF_SESSION_BLOCK* scb, const char* name) {
    return adu_not_built(scb, name, "aduplaceholder");
}

}  // namespace

#define ADU_DEFINE_CMP(name)                                                                   \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC*, const DB_VALUE_DESC*, i4*) { \
        return not_built(scb, #name);                                                          \
    }
#define ADU_DEFINE_KEY(name) \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST*) { return not_built(scb, #name); }
#define ADU_DEFINE_EXP(name)                                                  \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC*, DB_VALUE_DESC*) { \
        return not_built(scb, #name);                                         \
    }
#define ADU_DEFINE_FI1(name)                                            \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*) { \
        return not_built(scb, #name);                                   \
    }
#define ADU_DEFINE_FI1W(name)                                                           \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*) { \
        return not_built(scb, #name);                                                   \
    }
#define ADU_DEFINE_LEX(name)                                                                   \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, i4, DB_VALUE_DESC*, DB_VALUE_DESC*, i4*) {            \
        return not_built(scb, #name);                                                          \
    }
#define ADU_DEFINE_FLAG(name) \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, i4*) { return not_built(scb, #name); }
#define ADU_DEFINE_OWN(name)
#define ADU_DEFINE_FI0(name) \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*) { return not_built(scb, #name); }
#define ADU_DEFINE_FI2(name)                                                            \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*) { \
        return not_built(scb, #name);                                                   \
    }
#define ADU_DEFINE_FI3(name)                                                                  \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*) { \
        return not_built(scb, #name);                                                         \
    }
#define ADU_DEFINE_FI2W(name) ADU_DEFINE_FI3(name)
#define ADU_DEFINE_FI3W(name)                                                                  \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*, \
                   DB_VALUE_DESC*) {                                                           \
        return not_built(scb, #name);                                                          \
    }
#define ADU_DEFINE_AGB(name) \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE*) { return not_built(scb, #name); }
#define ADU_DEFINE_AGN(name)                                                      \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, ADF_AGG_WORKSPACE*) { \
        return not_built(scb, #name);                                             \
    }
#define ADU_DEFINE_AGN2(name)                                                                     \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*, ADF_AGG_WORKSPACE*) { \
        return not_built(scb, #name);                                                             \
    }
#define ADU_DEFINE_AGE(name)                                                      \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE*, DB_VALUE_DESC*) { \
        return not_built(scb, #name);                                             \
    }
#define ADU_DEFINE(kind, name) ADU_DEFINE_##kind(name)
ADU_PLACEHOLDER_LIST(ADU_DEFINE)

#define ADU_NAME(kind, name) #name,
const char* const adu_placeholder_routines[] = {ADU_PLACEHOLDER_LIST(ADU_NAME) nullptr};
const i4 adu_placeholder_count =
    static_cast<i4>(sizeof adu_placeholder_routines / sizeof adu_placeholder_routines[0]) - 1;
#define ADU_ROUTINE(kind, name) adf_routine(&name),
const ADF_ROUTINE adu_placeholder_fns[] = {ADU_PLACEHOLDER_LIST(ADU_ROUTINE) nullptr};
