// Money, decimal and float rounding, the small types (bit strings, logical
// keys, boolean, UUIDs) and the text form of any value: the routines that no
// catalog row names but that other routines call, and the statuses these
// families report (texts in messages/adunum.msg and ad_user.msg; the money
// input statuses take their user numbers in the reporter's table).
//
// Money is an 8-byte double holding whole cents; its range is
// -99999999999999 to 99999999999999 cents. Every routine takes the session
// block first, reports failures through aduErrorFcn and takes no lock.
// Arithmetic faults are raised with EXsignal, so callers keep an exception
// frame in force.
#pragma once

#include <cstring>

#include "cl/hdr/cv.h"
#include "common/hdr/adc.h"

inline constexpr i4 E_AD1080_BAD_DECIMAL_TEXT = 0x21080;  // returned by adu_decprec, not reported
inline constexpr i4 E_AD1030_NUMBER_TOO_LONG = 0x21030;
inline constexpr i4 E_AD2055_CHECK_SCHEME = 0x22055;
inline constexpr i4 E_AD2056_CHECK_CHARACTER = 0x22056;
inline constexpr i4 E_AD2057_CHECK_EMPTY = 0x22057;
inline constexpr i4 E_AD2058_CHECK_LENGTH = 0x22058;
inline constexpr i4 E_AD2090_NO_TEXT_FORM = 0x22090;
inline constexpr i4 E_AD5002_COPY_NOT_NUMBER = 0x25002;
inline constexpr i4 E_AD5020_MONEY_SYNTAX = 0x25020;
inline constexpr i4 E_AD5021_MONEY_SIGN = 0x25021;
inline constexpr i4 E_AD5022_MONEY_DECIMAL = 0x25022;
inline constexpr i4 E_AD5031_MONEY_TOO_BIG = 0x25031;
inline constexpr i4 E_AD5032_MONEY_TOO_SMALL = 0x25032;
inline constexpr i4 E_AD1070_BITS_TOO_SMALL = 0x21070;
inline constexpr i4 E_AD1071_BITS_BAD_TEXT = 0x21071;
inline constexpr i4 E_AD1072_BITS_TOO_MANY = 0x21072;
inline constexpr i4 E_AD106A_BOOL_FROM_TEXT = 0x2106A;
inline constexpr i4 E_AD106B_BOOL_FROM_INT = 0x2106B;
inline constexpr i4 E_AD5080_KEY_STRING_SHORT = 0x25080;
inline constexpr i4 E_AD50A0_BAD_UUID = 0x250A0;

// Largest money amount in cents, and the room of money's text field.
inline constexpr f8 ADU_MONEY_MAX = 99999999999999.0;
inline constexpr i4 ADU_MONEY_FIELD = 20;
// The work area a national argument of text to money is converted into.
inline constexpr i4 ADU_MONEY_NATIONAL_AREA = 512;

// Text to money. With `strict` the text must hold the currency symbol
// (0x25020 otherwise). Statuses: 0x25020 to 0x25022, 0x25031, 0x25032;
// the result is written only on success.
DB_STATUS adu_2strtomny_strict(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* text, DB_VALUE_DESC* res, i4 strict);
// An operand of money arithmetic as a double: floats widened, decimals and
// integers converted, any other type read as money text in currency units.
// An integer of a width other than 1, 2, 4 or 8 leaves *out unwritten.
DB_STATUS ad0_makedbl(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, f8* out);

// Precision x 256 + scale of the number written in a character value, into
// *out (0 first). 0x21080 returned (not reported) for a text that is not a
// number, an exponent above 78 or a precision above 39; 0x29999 reported
// for a value that is not of a character type.
DB_STATUS adu_decprec(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* text, i2* out);

// Precision and scale of a decimal descriptor's db_prec.
inline i4 DB_P_DECODE(i2 prec) { return (prec >> 8) & 0xFF; }
inline i4 DB_S_DECODE(i2 prec) { return prec & 0xFF; }
inline i2 DB_PS_ENCODE(i4 p, i4 s) { return static_cast<i2>(p * 256 + s); }

// Precision and scale of a decimal value; 0 when they describe a packed
// value that fits its length, else the error to report (0x2200B precision,
// 0x2200C scale, 0x22005 length), as every conversion of a decimal refuses
// a descriptor from a peer or a program that no decimal can have.
inline i4 adu_dec_shape(const DB_VALUE_DESC* v, i4* prec, i4* scale) {
    *prec = DB_P_DECODE(v->db_prec);
    *scale = DB_S_DECODE(v->db_prec);
    if (*prec < 1 || *prec > CV_PK_MAXPREC) return E_AD200B_BAD_PREC;
    if (*scale > *prec) return E_AD200C_BAD_SCALE;
    if (v->db_length < CV_PK_BYTES(*prec)) return E_AD2005_BAD_DTLEN;
    return 0;
}

// False for a counted value (varchar, text, longtext, byte varying, UTF8,
// nvarchar) whose count runs past its own length: such a value, damaged or
// from a peer, is refused with 0x21014 before it is read.
inline bool adu_count_fits(const DB_VALUE_DESC* v) {
    const i4 t = v->db_datatype < 0 ? -v->db_datatype : v->db_datatype;
    const bool bytes = t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE || t == DB_VBYTE_TYPE ||
                       t == DB_UTF8_TYPE;
    if (!bytes && t != DB_NVCHR_TYPE) return true;
    if (v->db_length < 2) return false;
    u_i2 count = 0;
    std::memcpy(&count, v->db_data, 2);
    return (t == DB_NVCHR_TYPE ? 2 * static_cast<i4>(count) : static_cast<i4>(count)) <= v->db_length - 2;
}
inline constexpr i4 E_AD1014_COUNT_PAST_VALUE = 0x21014;

// The session's decimal character: its own when the session sets one.
inline char adu_decimal_char(const ADF_SESSION_BLOCK* scb) {
    return scb->scb_decimal_set != 0 ? static_cast<char>(scb->scb_decimal_char) : '.';
}
