// Front-end datatype wrappers: the conversion the runtime calls for every
// value (afe_cvinto), the coercibility test, the decimal-text scanner, the
// front end's error formatter and type-name formatter, and the helpers that
// format a value for display through a function instance.
//
// Statuses are datatype-facility classes (0, 4, 5, 9); the error id and its
// text wait in the session block's scb_error. Decimal and money conversions
// run under an exception handler so that overflow comes back as a status.
//
// Threads: the exception handler's session block and status belong to the
// converting thread, so threads convert at once, each on its own block.
#pragma once

#include "cl/hdr/compat.h"
#include "common/hdr/adf.h"

struct EX_SIGNAL_INFO;

// Front-end wrapper ids (facility 0x20, shown as E_AFxxxx).
inline constexpr i4 E_AF0000_TYPE45_NAME = 0x200000;
inline constexpr i4 E_AF0001_UNKNOWN_TYPE_NAME = 0x200001;
inline constexpr i4 E_AF2001_CONVERT = 0x202001;
inline constexpr i4 E_AF5000_DISPLAY_SHORT = 0x205000;
inline constexpr i4 E_AF6001_TOO_MANY_ARGS = 0x206001;
inline constexpr i4 E_AF6004_DISPLAY_NOT_LTXT = 0x206004;
inline constexpr i4 E_AF6014_BAD_PARAM_COUNT = 0x206014;

// Converts `from` into `into` (both filled by the caller; only the value
// bytes of `into` are written). NULL into a non-nullable target: 0x21012,
// status 5. On failure the target may be partly written.
DB_STATUS afe_cvinto(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from, DB_VALUE_DESC* into);

// Integer and float conversions without the catalogs (lengths up to 8).
// 0x22005 status 5 for a length it cannot handle; 0x20121 status 4 for an
// integer result out of range.
DB_STATUS qzafCvtNum(ADF_SESSION_BLOCK* cb, i2 from_type, i4 from_len, const void* from_data,
                     i2 into_type, i4 into_len, void* into_data);

STATUS QZAFadfxhdlr(EX_SIGNAL_INFO* info);
void convert_err(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from, const DB_VALUE_DESC* into);

bool afe_tycoerce(ADF_SESSION_BLOCK* cb, i2 from, i2 into);
DB_STATUS afe_cancoerce(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from,
                        const DB_VALUE_DESC* into, bool* ok);

// Scans decimal text: 0 with length, precision (1..39) and scale; 1 when
// the text is not a decimal number.
i4 afe_dec_info(const char* text, char decimal, i4* length, i4* prec, i4* scale);

// Reports `id` into cb->scb_error with count/2 (length, pointer) pairs and
// returns its status class (0, 4, 5, 9).
DB_STATUS afe_error(ADF_SESSION_BLOCK* cb, i4 id, i4 count, ...);

// Type name for the user: nullability 1 nullable, 3 not; then the text.
struct AFE_TYPE_NAME {
    i4 nullability;
    char text[96];
};
inline constexpr i4 AFE_NULLABLE = 1;
inline constexpr i4 AFE_NOT_NULLABLE = 3;
DB_STATUS afe_tyoutput(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, AFE_TYPE_NAME* out);

DB_STATUS afe_ficoerce(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from, DB_VALUE_DESC* into,
                       i2* fi);

struct AFE_OPERS {
    i4 count;
    DB_VALUE_DESC** values;
};
DB_STATUS afe_clinstd(ADF_SESSION_BLOCK* cb, i2 fi, const AFE_OPERS* args,
                      DB_VALUE_DESC* result);
DB_STATUS afe_dpvalue(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, DB_VALUE_DESC* display);
