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

namespace {

DB_STATUS not_built(ADF_SESSION_BLOCK* scb, const char* name) {
    char text[64];
    std::snprintf(text, sizeof text, "%s not built", name);
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, "adgpending", __LINE__, 2,
                       static_cast<i4>(std::strlen(text)), text);
}

}  // namespace

#define ADF_PENDING_LIST(X)    \
    X(adc_lvch_xform)          \
    X(ADFmo_attach_adg)

#define ADF_PENDING_2ARG(name)                                                   \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC*, DB_VALUE_DESC*) { \
        return not_built(scb, #name);                                            \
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
