// The unpacked record of the ten date and time datatypes, which every date
// routine works on: adu_6to_dtntrnl fills it from a stored value and
// adu_7from_dtntrnl packs it into one (declared in common/hdr/adu.h).
//
//    0 i16 year          calendar year, or interval years
//    2 i16 month         1..12, or interval months
//    4 i32 day           day of month, or interval days
//    8 i32 seconds       time of day (GMT when the zone is known), or interval seconds
//   12 i32 nanoseconds   0..999999999 after normalisation
//   16 i16 zone_minutes  offset of the value's zone (local = GMT + offset)
//   18 u8  status        ADU_DS_* bits
//   19 u8  flags         ADU_DI_* bits
//   20 i16 datatype      positive id of the value it came from or will become
#pragma once

#include <cstddef>

#include "cl/hdr/compat.h"

struct ADU_DATE_INTERNAL {
    i2 year;
    i2 month;
    i4 day;
    i4 seconds;
    i4 nanoseconds;
    i2 zone_minutes;
    u_i1 status;
    u_i1 flags;
    i2 datatype;
};
static_assert(sizeof(ADU_DATE_INTERNAL) == 24);
static_assert(offsetof(ADU_DATE_INTERNAL, day) == 4);
static_assert(offsetof(ADU_DATE_INTERNAL, zone_minutes) == 16);
static_assert(offsetof(ADU_DATE_INTERNAL, status) == 18);
static_assert(offsetof(ADU_DATE_INTERNAL, datatype) == 20);

// Status bits (also the varneldate status byte).
inline constexpr u_i1 ADU_DS_ABSOLUTE = 0x01;
inline constexpr u_i1 ADU_DS_INTERVAL = 0x02;
inline constexpr u_i1 ADU_DS_YEAR = 0x04;
inline constexpr u_i1 ADU_DS_MONTH = 0x08;
inline constexpr u_i1 ADU_DS_DAY = 0x10;
inline constexpr u_i1 ADU_DS_TIME = 0x20;

// Internal flags.
inline constexpr u_i1 ADU_DI_ZONE_SET = 0x01;
inline constexpr u_i1 ADU_DI_NORMALISE = 0x02;
inline constexpr u_i1 ADU_DI_TIME_PENDING = 0x04;
inline constexpr u_i1 ADU_DI_DATE_PENDING = 0x08;
inline constexpr u_i1 ADU_DI_TODAY_FILLED = 0x20;
