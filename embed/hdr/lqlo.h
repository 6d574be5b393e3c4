// Long values, database events and server prompts in the statement runtime.
//
// A long value (long varchar 22, long byte 25, long nvarchar 28, long bit
// 16, the spatial types) travels inside the row or the query message as
//
//   12-byte head | { i32 1 | i16 n | n bytes }... | i32 0 | [null byte]
//
// (the null byte only for a nullable datatype, bit 0 set: NULL). It is read
// into a host variable in one piece (QZLQlvg_LoValueGet), or handed to a
// program's data handler that takes it piece by piece with GET DATA and
// ENDDATA; it is written by QZputdomio for a long parameter and by PUT DATA
// inside a write handler, in segments of at most 32000 bytes.
//
// Database events (GCA_EVENT) are queued per session, oldest first, and
// fetched with "get dbevent"; server prompts (GCA_PROMPT) are answered at
// once with GCA_PRREPLY. Every byte of these messages is peer input: the
// readers check each length before using it.
#pragma once

#include "embed/hdr/lq.h"

// --- statuses (texts in messages/lqlo.msg) -------------------------------
inline constexpr STATUS E_LQ00C5_EVENT_MEMORY = 0x9700c5;
inline constexpr STATUS E_LQ00C6_EVENT_READ = 0x9700c6;
inline constexpr STATUS E_LQ00C7_EVENT_WAIT = 0x9700c7;
inline constexpr STATUS E_LQ00E0_NO_HANDLER = 0x9700e0;
inline constexpr STATUS E_LQ00E1_NOT_LONG = 0x9700e1;
inline constexpr STATUS E_LQ00E2_NOT_IN_READ = 0x9700e2;
inline constexpr STATUS E_LQ00E3_GET_LENGTH = 0x9700e3;
inline constexpr STATUS E_LQ00E4_READ_NOT_ENDED = 0x9700e4;
inline constexpr STATUS E_LQ00E5_NOT_IN_WRITE = 0x9700e5;
inline constexpr STATUS E_LQ00E6_PUT_LENGTH = 0x9700e6;
inline constexpr STATUS E_LQ00E7_WRITE_NOT_ENDED = 0x9700e7;
inline constexpr STATUS E_LQ00E9_SEGMENT_LENGTH = 0x9700e9;
inline constexpr STATUS E_LQ00EA_PROMPT_MEMORY = 0x9700ea;
inline constexpr STATUS E_LQ00EB_PROMPT_READ = 0x9700eb;
inline constexpr STATUS E_LQ00EE_PROMPT_ECHO = 0x9700ee;
inline constexpr STATUS E_LQ00EF_SESSION_ENDED_IN_ROUTINE = 0x9700ef;
inline constexpr STATUS E_LQ00F0_SESSION_BUSY = 0x9700f0;

// Long-value flags (ses_loflags).
inline constexpr i4 LO_NULL = 0x1;
inline constexpr i4 LO_HEAD = 0x2;   // the head is still to be written
inline constexpr i4 LO_END = 0x4;    // the end was reached or written
inline constexpr i4 LO_PUT = 0x10;   // a write handler runs
inline constexpr i4 LO_GET = 0x20;   // a read handler runs
inline constexpr i4 LO_UNIT = 0x40;  // ses_lounit waits to be stored

inline constexpr i4 LO_HEAD_SIZE = 12;
inline constexpr i4 LO_SEGMENT_MAX = 32000;

// Event flags (ses_evflags).
inline constexpr i4 EVF_DISPLAY = 0x2;
inline constexpr i4 EVF_LOOKING = 0x4;
inline constexpr i4 EVF_WAIT_FAILED = 0x8;

inline constexpr i4 LQ_EVNAME_SIZE = 257;

// One queued database event.
struct LQ_EVENT_NODE {
    LQ_EVENT_NODE* ev_next;
    char ev_name[LQ_EVNAME_SIZE];
    char ev_owner[LQ_EVNAME_SIZE];
    char ev_db[LQ_EVNAME_SIZE];
    char ev_date[12];    // datatype 3
    char* ev_text;       // NUL-ended copy or NULL
};

// A program's data handler; called with its argument (or NULL).
using LQ_DATA_HANDLER = i4 (*)(void* argument);

bool QZLQisLongType(i4 datatype);

// Large values. National targets and data (nchar 26, nvarchar 27, and
// descriptors of them) are 2-byte units, or 4-byte wide characters in host
// variables unless flags bit 0x4 is set (always wide for QZLQlvg); their
// lengths are in bytes, their capacities, counts and the lengths reported
// in characters, an nvarchar host variable's characters begin 4 bytes in,
// and they go out only into long nvarchar values, in segments counted in
// units. A long value that is not national read into a national target is
// converted from local characters (two units for a character beyond the
// BMP). Long values go only into and come only from string, byte and long
// variables (or descriptors of such values); any other is refused.
i4 QZLQlvg_LoValueGet(LQ_THREAD_BLOCK* thr, i2* indicator, i4 isvar, i4 type, i4 length, void* address,
                      LQ_ROW_COLUMN* column, i4 number);
void QZLQldh_LoDataHandler(i4 mode, i2* indicator, LQ_DATA_HANDLER routine, void* argument);
void QZLQlgd_LoGetData(i4 flags, i4 type, i4 length, void* address, i4 maximum, i4* length_out,
                       i4* end_out);
void QZLQlpd_LoPutData(i4 flags, i4 type, i4 length, const void* address, i4 segment_length, i4 end);
i4 QZLQled_LoEndData();
void QZLQlcc_LoCbClear(LQ_SESSION_BLOCK* ses);
// Drops the long value of datatype `type` the row holds next (head,
// segments, end and null byte). true when it was read to its end; false
// after a failed read (reported, error bit set).
bool QZLQlsv_LoSkipValue(LQ_SESSION_BLOCK* ses, i4 type);
// The column a read handler takes: the row layout's at the session's
// column index in a retrieve loop, a singleton select, handler columns or a
// COPY; otherwise the next column of the current cursor's row.
i4 QZLQlcd_LoColDesc(LQ_THREAD_BLOCK* thr, i4* index, LQ_ROW_COLUMN** column);

// Events.
void QZLQeaEvAdd(LQ_THREAD_BLOCK* thr);
void QZLQesEvStat(i4 mode, i4 wait);
void QZLQedEvDisplay(LQ_SESSION_BLOCK* ses, const LQ_EVENT_NODE* node);
void QZLQefEvFree(LQ_SESSION_BLOCK* ses);
// Frees every queued event of the session (its end).
void QZLQevFreeAll(LQ_SESSION_BLOCK* ses);

// Prompts. QZLQprParse reads a GCA_PROMPT_DATA of `length` bytes: 0 read,
// 1 a bad read (short, a negative longest reply, a value that is not one
// char text inside the bytes); the text points into `data`.
struct LQ_PROMPT {
    i4 flags;
    i4 timeout;
    i4 maxlen;
    const char* text;
    i4 textlen;
};
i4 QZLQprParse(const char* data, i4 length, LQ_PROMPT* out);
// Peer text as it may reach the terminal, every control character in a
// visible form (see lqprompt.cpp), into `out` (`room` bytes, NUL-ended;
// what does not fit is cut, never inside a UTF-8 character).
void QZLQprShow(const char* text, i4 length, char* out, i4 room);
void QZLQdbprompt(LQ_THREAD_BLOCK* thr);
