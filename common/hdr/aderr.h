// Status numbers of the datatype facility (facility 2). Each has its text
// in messages/ad.msg; aduErrorFcn turns a number into a status class.
#pragma once

#include "cl/hdr/compat.h"

inline constexpr i4 E_AD0001_EX_IGNORE = 0x20001;
// The one status whose class is 2: output is still pending and the caller resumes the run, so it
// must not be handled as a failure.
inline constexpr i4 E_AD0002_INCOMPLETE = 0x20002;
inline constexpr i4 E_AD0100_NOPRINT_CHAR = 0x20100;
inline constexpr i4 E_AD0101_EMBED_NULL = 0x20101;
inline constexpr i4 E_AD0102_NULL_IN_TEXT = 0x20102;
inline constexpr i4 E_AD0115_EX_WARNING = 0x20115;
inline constexpr i4 E_AD0116_EX_UNKNOWN = 0x20116;
// Adding 0x1000 to a warning from 0x20120 to 0x20127 gives the error for the same fault, as
// 0x20121 and 0x21121 for integer overflow; keep both runs in the same order.
inline constexpr i4 E_AD0120_INTDIV_WARN = 0x20120;
inline constexpr i4 E_AD0121_INTOVF_WARN = 0x20121;
inline constexpr i4 E_AD0122_FLTDIV_WARN = 0x20122;
inline constexpr i4 E_AD0123_FLTOVF_WARN = 0x20123;
inline constexpr i4 E_AD0124_FLTUND_WARN = 0x20124;
inline constexpr i4 E_AD0125_MNYDIV_WARN = 0x20125;
// The last digit equals the ADF_WARN_* counter index only up to here (5); decimal division is
// 0x20126 but counter 9, because 6 to 8 count other warnings.
inline constexpr i4 E_AD0126_DECDIV_WARN = 0x20126;
inline constexpr i4 E_AD0127_DECOVF_WARN = 0x20127;
inline constexpr i4 E_AD0500_DATE_TOTAL = 0x20500;
inline constexpr i4 E_AD1001_BAD_DATE_FMT = 0x21001;
inline constexpr i4 E_AD1002_BAD_MONY_SIGN = 0x21002;
inline constexpr i4 E_AD1003_BAD_MONY_LORT = 0x21003;
inline constexpr i4 E_AD1004_BAD_MONY_PREC = 0x21004;
inline constexpr i4 E_AD1005_BAD_DECIMAL = 0x21005;
inline constexpr i4 E_AD1006_BAD_OUTARG_VAL = 0x21006;
inline constexpr i4 E_AD1007_BAD_QLANG = 0x21007;
inline constexpr i4 E_AD1008_BAD_MTHX_TYPE = 0x21008;
inline constexpr i4 E_AD1009_BAD_SRVCB = 0x21009;
inline constexpr i4 E_AD100A_BAD_NULLSTR = 0x2100A;
inline constexpr i4 E_AD100B_BAD_MAXSTRING = 0x2100B;
inline constexpr i4 E_AD1012_NULL_TO_NONNULL = 0x21012;
inline constexpr i4 E_AD1013_EMBEDDED_NUMOVF = 0x21013;
inline constexpr i4 E_AD1015_BAD_PATTERN = 0x21015;
inline constexpr i4 E_AD1016_PAT_SET_SPECIAL = 0x21016;
inline constexpr i4 E_AD101A_DT_NOT_SUPPORTED = 0x2101A;
inline constexpr i4 E_AD1020_BAD_ERROR_LOOKUP = 0x21020;
inline constexpr i4 E_AD1021_BAD_ERROR_PARAMS = 0x21021;
inline constexpr i4 E_AD1025_UNKNOWN_ERROR = 0x21025;
inline constexpr i4 E_AD1026_PAT_TOO_COMPLEX = 0x21026;
inline constexpr i4 E_AD1120_INTDIV_ERROR = 0x21120;
inline constexpr i4 E_AD1121_INTOVF_ERROR = 0x21121;
inline constexpr i4 E_AD1122_FLTDIV_ERROR = 0x21122;
inline constexpr i4 E_AD1123_FLTOVF_ERROR = 0x21123;
inline constexpr i4 E_AD1124_FLTUND_ERROR = 0x21124;
inline constexpr i4 E_AD1125_MNYDIV_ERROR = 0x21125;
inline constexpr i4 E_AD1126_DECDIV_ERROR = 0x21126;
inline constexpr i4 E_AD1127_DECOVF_ERROR = 0x21127;
inline constexpr i4 E_AD2002_BAD_OPID = 0x22002;
inline constexpr i4 E_AD2004_BAD_DTID = 0x22004;
inline constexpr i4 E_AD2005_BAD_DTLEN = 0x22005;
inline constexpr i4 E_AD2009_NOCOERCION = 0x22009;
inline constexpr i4 E_AD200A_NOCOPYCOERCION = 0x2200A;
// adf_exec_quick also answers this for an instance that exists but has no routine, such as one
// performed inline.
inline constexpr i4 E_AD2010_BAD_FIID = 0x22010;
inline constexpr i4 E_AD2060_BAD_NUM_OPERANDS = 0x22060;
inline constexpr i4 E_AD2061_BAD_OP_COUNT = 0x22061;
inline constexpr i4 E_AD2062_NO_FUNC_FOUND = 0x22062;
inline constexpr i4 E_AD2063_FUNC_AMBIGUOUS = 0x22063;
inline constexpr i4 E_AD3050_BAD_CHAR_IN_STRING = 0x23050;
inline constexpr i4 E_AD5003_BAD_CVTONUM = 0x25003;
inline constexpr i4 E_AD5004_OVER_MAXTUP = 0x25004;
inline constexpr i4 E_AD6000_BAD_MATH_ARG = 0x26000;
inline constexpr i4 E_AD6001_BAD_MATHEX_MODE = 0x26001;
inline constexpr i4 E_AD7000_ADP_BAD_INFO = 0x27000;
inline constexpr i4 E_AD7004_LONG_INCOMPLETE_CHAR = 0x27004;
inline constexpr i4 E_AD7012_ADP_WORKSPACE = 0x27012;
inline constexpr i4 E_AD8017_NO_INTO_TYPE = 0x28017;
inline constexpr i4 E_AD8018_NO_FROM_TYPE = 0x28018;
inline constexpr i4 E_AD8020_NO_DEFAULT_MAP = 0x28020;
inline constexpr i4 E_AD8021_BAD_DEFAULT_MAP = 0x28021;
// The interpreter stops with this when a link, operand record or label target lies outside the
// used part of an expression.
inline constexpr i4 E_AD9998_INTERNAL_ERROR = 0x29998;
inline constexpr i4 E_AD9999_INTERNAL_ERROR = 0x29999;

// User error numbers (facility 0) the reporter looks texts up under.
inline constexpr i4 US_BAD_PATTERN_ESCAPE = 2710;
inline constexpr i4 US_MATH_DOMAIN = 4209;
// Overflow precedes division here, the reverse of 0x20120 and 0x20121, so a user number cannot be
// computed from a status by adding an offset.
inline constexpr i4 US_INTOVF_WARN = 4215;
inline constexpr i4 US_INTDIV_WARN = 4216;
inline constexpr i4 US_FLTOVF_WARN = 4217;
inline constexpr i4 US_FLTDIV_WARN = 4218;
inline constexpr i4 US_FLTUND_WARN = 4219;
inline constexpr i4 US_NOPRINT_WARN = 4224;
inline constexpr i4 US_DATE_TOTAL_WARN = 4317;
inline constexpr i4 US_MNYDIV_ERROR = 4410;
