// Statuses of the aggregate routines (texts in messages/aduagg.msg); the
// routines themselves are declared with the function instances in adufi.h.
#pragma once

#include "common/hdr/adf.h"

inline constexpr i4 E_AD4002_AG_NOT_AGG = 0x24002;     // begin given an instance that is not an aggregate
inline constexpr i4 E_AD4003_AG_WORKSPACE = 0x24003;   // work value shorter than the instance's work space
