// Helpers shared by the datatype services in this directory: error reporting
// with the caller's position, the catalog row of a datatype, and unaligned
// reads and writes of the fixed-width values the services look at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cl/hdr/cm.h"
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

// Smallest and largest signed integer of 1, 2, 4 or 8 bytes.
inline i8 int_lowest(i4 len) { return len >= 8 ? INT64_MIN : -(i8{1} << (8 * len - 1)); }
inline i8 int_highest(i4 len) { return len >= 8 ? INT64_MAX : (i8{1} << (8 * len - 1)) - 1; }

// Stores a signed integer of 1, 2, 4 or 8 bytes (len 8 for any other).
inline void store_int(void* p, i4 len, i8 v) {
    switch (len) {
    case 1: store<i1>(p, static_cast<i1>(v)); break;
    case 2: store<i2>(p, static_cast<i2>(v)); break;
    case 4: store<i4>(p, static_cast<i4>(v)); break;
    default: store<i8>(p, v); break;
    }
}

// How one character of a string is written in a literal or display text:
// copied whole, as a named escape (\b \t \n \f \r), a doubled or single
// backslash, or \ and three octal digits of its first byte (non-printing).
// *bytes is the character's length within the `left` bytes.
enum class CharForm { Copy, Named, Backslash, Octal };

inline CharForm char_form(const u_i1* s, i4 left, i4* bytes) {
    const u_i1 c = s[0];
    *bytes = 1;
    switch (c) {
    case 8: case 9: case 10: case 12: case 13: return CharForm::Named;
    case '\\': return CharForm::Backslash;
    default: break;
    }
    if (CM_isUTF8 && c >= 0x80) {
        *bytes = std::max(1, std::min(CM_UTF8Bytes[c], left));
        const u_i2 prop = cmu_getutf8property(reinterpret_cast<const char*>(s), *bytes);
        return (prop & CM_A_CONTROL) ? CharForm::Octal : CharForm::Copy;
    }
    if (CM_AttrTab[c] & CM_A_CONTROL) return CharForm::Octal;
    if (CM_isDBL && (CM_AttrTab[c] & CM_A_DBL1) && left >= 2) *bytes = 2;
    return CharForm::Copy;
}

// Bytes one character takes in its form.
inline i4 form_length(CharForm f, i4 bytes, bool double_backslash) {
    switch (f) {
    case CharForm::Named: return 2;
    case CharForm::Octal: return 4;
    case CharForm::Backslash: return double_backslash ? 2 : 1;
    default: return bytes;
    }
}

// Writes one character in its form; the bytes written (form_length).
inline i4 put_char(char* out, const u_i1* s, i4 bytes, CharForm f, bool double_backslash) {
    static constexpr char names[] = "btn?fr";  // bytes 8 to 13
    static constexpr char octal[] = "01234567";
    switch (f) {
    case CharForm::Named:
        out[0] = '\\';
        out[1] = names[s[0] - 8];
        return 2;
    case CharForm::Octal:
        out[0] = '\\';
        out[1] = octal[s[0] >> 6];
        out[2] = octal[(s[0] >> 3) & 7];
        out[3] = octal[s[0] & 7];
        return 4;
    case CharForm::Backslash:
        out[0] = '\\';
        if (double_backslash) out[1] = '\\';
        return double_backslash ? 2 : 1;
    default:
        std::memcpy(out, s, static_cast<size_t>(bytes));
        return bytes;
    }
}

}  // namespace adc
