// Status numbers and small helpers shared by the scalar, encryption and
// information functions of the function library (texts in
// messages/aduscalar.msg, ad.msg and ad_user.msg).
#pragma once

#include <cstring>

#include "cl/hdr/me.h"
#include "common/hdr/adf.h"

inline constexpr i4 E_AD1096_DBMSINFO_FAILED = 0x21096;
inline constexpr i4 E_AD1097_PRIV_NAME = 0x21097;
inline constexpr i4 E_AD2051_BAD_TRIM_SPEC = 0x22051;
inline constexpr i4 E_AD2080_IFTRUE_NOT_INTEGER = 0x22080;
inline constexpr i4 E_AD2090_HASH_PERIPHERAL = 0x22090;
inline constexpr i4 E_AD2100_NO_RESOLVE_TABLE = 0x22100;
inline constexpr i4 E_AD2101_RESOLVE_TABLE_FAILED = 0x22101;
inline constexpr i4 E_AD2102_NO_ALLOCATED_PAGES = 0x22102;
inline constexpr i4 E_AD2103_ALLOCATED_PAGES_FAILED = 0x22103;
inline constexpr i4 E_AD2104_NO_OVERFLOW_PAGES = 0x22104;
inline constexpr i4 E_AD2105_OVERFLOW_PAGES_FAILED = 0x22105;
inline constexpr i4 E_AD2106_TABLEINFO_FAILED = 0x22106;
inline constexpr i4 E_AD2107_LAST_IDENTITY_FAILED = 0x22107;
inline constexpr i4 E_AD5005_BAD_TABLE_ID = 0x25005;
inline constexpr i4 E_AD5007_BAD_HEX = 0x25007;
inline constexpr i4 E_AD5008_BAD_IPADDR = 0x25008;

// The null byte of a nullable value is its last byte; bit 0 set is NULL.
inline constexpr u_i1 ADU_NULL_BIT = 0x01;

inline i2 adu_abs_type(i2 t) { return t < 0 ? static_cast<i2>(-t) : t; }
inline bool adu_is_null(const DB_VALUE_DESC* v) {
    return v->db_datatype < 0 && v->db_length > 0 &&
           (static_cast<const u_i1*>(v->db_data)[v->db_length - 1] & ADU_NULL_BIT) != 0;
}
inline void adu_set_null(DB_VALUE_DESC* v, bool null) {
    u_i1* b = static_cast<u_i1*>(v->db_data) + v->db_length - 1;
    *b = null ? ADU_NULL_BIT : 0;
}
// The non-nullable view of a value: type made positive, the null byte left
// out of the length.
inline DB_VALUE_DESC adu_value_view(const DB_VALUE_DESC* v) {
    DB_VALUE_DESC d = *v;
    if (d.db_datatype < 0) {
        d.db_datatype = static_cast<i2>(-d.db_datatype);
        d.db_length -= 1;
    }
    return d;
}

// A work buffer on the stack up to N bytes, else a block of QZMEreqmem
// freed when the buffer goes; null from get() when that allocation failed.
template <i4 N>
class AduWorkBuffer {
  public:
    char* get(i4 size, bool zero = false) {
        if (size <= N) {
            if (zero) std::memset(stack_, 0, sizeof stack_);
            return stack_;
        }
        block_ = QZMEreqmem(0, static_cast<u_i8>(size), zero ? 1 : 0, nullptr);
        return static_cast<char*>(block_);
    }
    ~AduWorkBuffer() {
        if (block_ != nullptr) MEfree(block_);
    }

  private:
    char stack_[N + 1];
    void* block_ = nullptr;
};

// Length and address of a string value whose count must also lie inside the
// value's own bytes: a stored count larger than the value (a damaged or
// hostile value) is 0x21014, never a read past the buffer.
DB_STATUS adu_bounded_lenaddr(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* len, char** addr);
