// Base types shared by every facility of the system: fixed-width integers,
// the status number, and the two records every layer passes around when an
// operation fails: the failed-system-call record and the message parameter.
//
// A status is a u32: 0 is OK; bits 16-27 name the facility, bits 0-15 the
// message, bit 28 marks a "fast" message. The same number is the message id
// in the message files.
#pragma once

#include <cstddef>
#include <cstdint>

using i1 = std::int8_t;
using i2 = std::int16_t;
using i4 = std::int32_t;
using i8 = std::int64_t;
using u_i1 = std::uint8_t;
using u_i2 = std::uint16_t;
using u_i4 = std::uint32_t;
using u_i8 = std::uint64_t;
using f4 = float;
using f8 = double;

using STATUS = u_i4;

inline constexpr STATUS OK = 0;
inline constexpr STATUS FAIL = 1;
inline constexpr STATUS ENDFILE = 9900;  // end of file, in every facility

inline constexpr u_i4 QZ_STATUS_FAST = 0x10000000u;
constexpr u_i4 QZ_STATUS_FACILITY(STATUS s) { return (s >> 16) & 0xFFFu; }
constexpr u_i4 QZ_STATUS_NUMBER(STATUS s) { return s & 0xFFFFu; }

// One argument slot of a failed-call record: an integer of 1, 2, 4 or 8
// bytes, or text of `size` bytes (size 0: text up to its NUL).
struct CL_ERR_ARG {
    u_i2 size;
    alignas(8) char data[64];
};
static_assert(sizeof(CL_ERR_ARG) == 72);

// A failed operating-system call, filled by the routine that made it.
//
//   0  u32 status     internal status whose text is shown first (0: none)
//   4  u16 callid     index into the call-name table (0: none)
//   8  i32 errnum     errno of the failed call
//  16  ptr source     source unit that recorded the failure
//  24  i32 line       line that recorded it
//  32  3 x CL_ERR_ARG parameters of the internal status's text
struct CL_SYSCALL_ERROR {
    STATUS status;
    u_i2 callid;
    i4 errnum;
    const char* source;
    i4 line;
    CL_ERR_ARG moreinfo[3];
};
static_assert(sizeof(CL_SYSCALL_ERROR) == 248);
static_assert(offsetof(CL_SYSCALL_ERROR, errnum) == 8);
static_assert(offsetof(CL_SYSCALL_ERROR, source) == 16);
static_assert(offsetof(CL_SYSCALL_ERROR, moreinfo) == 32);

// Clear the fields a routine resets on entry.
inline void CL_CLEAR_ERR(CL_SYSCALL_ERROR* e) {
    if (e) {
        e->status = OK;
        e->callid = 0;
        e->errnum = 0;
        e->source = nullptr;
        e->line = 0;
    }
}

// One message parameter. `er_size` says how `er_value` is read: -1 points
// to an i32/f64 or a NUL-ended text, 0 holds an i32 in place of the pointer,
// 1/2/4/8 point to an integer (or f32/f64) of that size, any other size is
// that many bytes of text.
struct ER_MSG_PARAM {
    i4 er_size;
    void* er_value;
};
static_assert(sizeof(ER_MSG_PARAM) == 16);
