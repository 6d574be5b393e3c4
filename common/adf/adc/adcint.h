// Helpers shared by the datatype services in this directory: error reporting
// with the caller's position, the catalog row of a datatype, and unaligned
// reads and writes of the fixed-width values the services look at.
#pragma once

#include <cstring>

#include "common/hdr/adc.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"

namespace adc {

// Reports `number` through aduErrorFcn with the caller's source position and
// returns its status class. (The builtins, not std::source_location, so the
// fuzz build's clang++ compiles it too.)
inline DB_STATUS err(ADF_SESSION_BLOCK* scb, i4 number, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE()) {
    return aduErrorFcn(scb, number, file, static_cast<i4>(line), 0);
}
// The same with one text parameter.
inline DB_STATUS err_text(ADF_SESSION_BLOCK* scb, i4 number, const char* text,
                          const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return aduErrorFcn(scb, number, file, static_cast<i4>(line), 2,
                       static_cast<i4>(std::strlen(text)), text);
}
// The same with one i32 parameter.
inline DB_STATUS err_int(ADF_SESSION_BLOCK* scb, i4 number, const i4* value,
                         const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return aduErrorFcn(scb, number, file, static_cast<i4>(line), 2,
                       static_cast<i4>(sizeof(i4)), value);
}

// A catalog routine in the form it is called in (through void (*)(), the
// generic form the compiler accepts without a function-type warning).
template <class F>
inline F routine_as(ADF_ROUTINE r) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(r));
}

inline i2 absid(i2 type) { return static_cast<i2>(type < 0 ? -type : type); }

// Catalog row of a datatype (either form), or NULL.
inline ADI_DT_ROW* dtrow(i2 type) {
    if (Adf_globs == nullptr || Adf_globs->srv_dt_index == nullptr) return nullptr;
    const i4 ix = ADI_DT_MAP(type);
    if (ix < 1 || ix >= ADI_DT_INDEX_SLOTS) return nullptr;
    return Adf_globs->srv_dt_index[ix];
}

// The null byte of a nullable value is its last byte; bit 0 means NULL.
inline bool is_null(const DB_VALUE_DESC* v) {
    return v->db_datatype < 0 && v->db_data != nullptr &&
           (static_cast<const u_i1*>(v->db_data)[v->db_length - 1] & 1) != 0;
}

// Non-nullable copy of a nullable descriptor (the null byte left off).
inline DB_VALUE_DESC unnull(const DB_VALUE_DESC* v) {
    DB_VALUE_DESC c = *v;
    if (c.db_datatype < 0) {
        c.db_datatype = static_cast<i2>(-c.db_datatype);
        c.db_length -= 1;
    }
    return c;
}

template <class T>
inline T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// A signed integer of 1, 2, 4 or 8 bytes; `ok` false for another length.
inline i8 load_int(const void* p, i4 len, bool* ok) {
    *ok = true;
    switch (len) {
    case 1: return load<i1>(p);
    case 2: return load<i2>(p);
    case 4: return load<i4>(p);
    case 8: return load<i8>(p);
    default: *ok = false; return 0;
    }
}

}  // namespace adc
