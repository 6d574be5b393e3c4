// Routines of the datatype facility itself that the catalogs (or start-up)
// name and that are not built yet: key and display forms, hashing and
// histograms, the long-value transform, the managed-object view. Each
// reports 0x29998 with "<name> not built"; building one means deleting its
// line here.
#include <cstdio>
#include <cstring>

#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"

namespace {

DB_STATUS not_built(ADF_SESSION_BLOCK* scb, const char* name) { return adu_not_built(scb, name, "adgpending"); }

}  // namespace

#define ADF_PENDING_LIST(X)    \
    X(adc_1tmlen_pkx)          \
    X(adc_2tmcvt_pkx)          \
    X(adc_1hashprep_pkx)       \
    X(adc_inplace_hashprep)    \
    X(adc_vch_hashprep)        \
    X(adc_1helem_pkx)          \
    X(adc_1hmin_pkx)           \
    X(adc_1hmax_pkx)           \
    X(adc_2dhmin_pkx)          \
    X(adc_1dhmax_pkx)          \
    X(adc_1isminmax_pkx)       \
    X(adc_1hg_dtln_pkx)        \
    X(adc_1minmaxdv_pkx)       \
    X(adc_lvch_xform)          \
    X(ADFmo_attach_adg)

DB_STATUS adc_1tmlen_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC*, i4*, i4*) {
    return not_built(scb, "adc_1tmlen_pkx");
}
DB_STATUS adc_2tmcvt_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC*, DB_VALUE_DESC*, i4*) {
    return not_built(scb, "adc_2tmcvt_pkx");
}
#define ADF_PENDING_2ARG(name)                                                   \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC*, DB_VALUE_DESC*) { \
        return not_built(scb, #name);                                            \
    }
ADF_PENDING_2ARG(adc_1hashprep_pkx)
ADF_PENDING_2ARG(adc_inplace_hashprep)
ADF_PENDING_2ARG(adc_vch_hashprep)
ADF_PENDING_2ARG(adc_1helem_pkx)
ADF_PENDING_2ARG(adc_1hmin_pkx)
ADF_PENDING_2ARG(adc_1hmax_pkx)
ADF_PENDING_2ARG(adc_2dhmin_pkx)
ADF_PENDING_2ARG(adc_1dhmax_pkx)
ADF_PENDING_2ARG(adc_1hg_dtln_pkx)
DB_STATUS adc_1isminmax_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC*) {
    return not_built(scb, "adc_1isminmax_pkx");
}
DB_STATUS adc_1minmaxdv_pkx(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*) {
    return not_built(scb, "adc_1minmaxdv_pkx");
}
DB_STATUS adc_lvch_xform(ADF_SESSION_BLOCK* scb, ADU_LO_WORKSPACE*) {
    return not_built(scb, "adc_lvch_xform");
}
// Start-up registers the managed-object classes and ignores the answer;
// without the view there is nothing to register.
STATUS ADFmo_attach_adg() { return FAIL; }

#define ADF_PENDING_NAME(name) #name,
const char* const adf_pending_routines[] = {ADF_PENDING_LIST(ADF_PENDING_NAME) nullptr};
const i4 adf_pending_count =
    static_cast<i4>(sizeof adf_pending_routines / sizeof adf_pending_routines[0]) - 1;
