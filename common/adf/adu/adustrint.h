// Status numbers the string routines of the function library report (texts
// in messages/adu.msg), shared by their source files.
#pragma once

#include "cl/hdr/compat.h"

inline constexpr i4 E_AD1014_STR_TOO_LONG = 0x21014;
inline constexpr i4 E_AD1082_STR_TRUNCATE = 0x21082;
inline constexpr i4 E_AD2042_MEMALLOC = 0x22042;
inline constexpr i4 E_AD2085_LOCATE_TYPES = 0x22085;
inline constexpr i4 E_AD2093_BAD_SUBSTR_LEN = 0x22093;
inline constexpr i4 E_AD20A0_BAD_PAD_LEN = 0x220A0;
inline constexpr i4 E_AD20B0_REPLACE_TYPES = 0x220B0;
inline constexpr i4 E_AD5001_BAD_STRING_TYPE = 0x25001;
inline constexpr i4 E_AD5502_COERCE_ARGS = 0x25502;
inline constexpr i4 E_AD5606_SPATIAL_NOT_AVAILABLE = 0x25606;
