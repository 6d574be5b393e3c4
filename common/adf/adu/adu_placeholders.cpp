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
    X(FI1, adu_qzchar12)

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
