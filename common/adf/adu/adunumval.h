// Reading and writing the integer and float values the aggregate and key
// routines take: signed integers of 1, 2, 4 or 8 bytes, floats of 4 bytes
// (also with a null byte, up to 5) or 8.
#pragma once

#include <cstring>

#include "common/hdr/adf.h"

inline i8 adu_int_of(const DB_VALUE_DESC& v) {
    const char* d = static_cast<const char*>(v.db_data);
    switch (v.db_length) {
    case 1: return static_cast<i1>(d[0]);
    case 2: { i2 x; std::memcpy(&x, d, 2); return x; }
    case 4: { i4 x; std::memcpy(&x, d, 4); return x; }
    default: { i8 x; std::memcpy(&x, d, 8); return x; }
    }
}
// Written in the value's width (truncated from 64 bits).
inline void adu_put_int(DB_VALUE_DESC& v, i8 x) {
    char* d = static_cast<char*>(v.db_data);
    switch (v.db_length) {
    case 1: d[0] = static_cast<char>(x); break;
    case 2: { const i2 y = static_cast<i2>(x); std::memcpy(d, &y, 2); break; }
    case 4: { const i4 y = static_cast<i4>(x); std::memcpy(d, &y, 4); break; }
    default: std::memcpy(d, &x, 8); break;
    }
}
inline f8 adu_flt_of(const DB_VALUE_DESC& v) {
    if (v.db_length <= 5) {
        f4 x;
        std::memcpy(&x, v.db_data, 4);
        return x;
    }
    f8 x;
    std::memcpy(&x, v.db_data, 8);
    return x;
}
inline void adu_put_flt(DB_VALUE_DESC& v, f8 x) {
    if (v.db_length <= 5) {
        const f4 y = static_cast<f4>(x);
        std::memcpy(v.db_data, &y, 4);
    } else {
        std::memcpy(v.db_data, &x, 8);
    }
}
