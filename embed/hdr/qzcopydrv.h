// COPY driver: runs one COPY from the server's request to its final
// response, around the control block and row formats of qzcopy.h.
//
//   request ─▶ QZcopy: block, files, GCA_ACK
//     into a file: GCA_CDATA ─▶ group tuples ─▶ rows ─▶ data file
//     from a file: data file ─▶ rows ─▶ group tuples ─▶ GCA_CDATA (send area)
//   end: summary, final response, the server's reply, clean-up
#pragma once

#include "cl/hdr/ex.h"
#include "embed/hdr/qzcopy.h"

inline constexpr STATUS E_CO0005_OPEN_FROM = 0xb80005;
inline constexpr STATUS E_CO0006_OPEN_INTO = 0xb80006;
inline constexpr STATUS E_CO0014_BLANKED = 0xb80014;
inline constexpr STATUS E_CO0015_TRUNCATED = 0xb80015;
inline constexpr STATUS E_CO0028_WARNINGS = 0xb80028;
inline constexpr STATUS E_CO0029_ENDED = 0xb80029;
inline constexpr STATUS E_CO002A_FROM_STOPPED = 0xb8002a;
inline constexpr STATUS E_CO002B_BAD_ROWS = 0xb8002b;
inline constexpr STATUS E_CO002C_LOGGED = 0xb8002c;
inline constexpr STATUS E_CO002F_LOG_WRITE = 0xb8002f;
inline constexpr STATUS E_CO0030_LOG_CLOSE = 0xb80030;
inline constexpr STATUS E_CO0031_FILE_CLOSE = 0xb80031;
inline constexpr STATUS E_CO0036_LOG_OPEN = 0xb80036;
inline constexpr STATUS E_CO003B_FILE_WRITE = 0xb8003b;
inline constexpr STATUS E_CO003D_PROGRAM_WRITE = 0xb8003d;
inline constexpr STATUS E_CO003F_FEWER = 0xb8003f;
inline constexpr STATUS E_CO0041_LOB_WRITE = 0xb80041;
inline constexpr STATUS E_CO0042_LOB_NULL_READ = 0xb80042;
inline constexpr STATUS E_CO0043_LOB_SEGMENT = 0xb80043;
inline constexpr STATUS E_CO0046_LOB_NULL_BYTE = 0xb80046;
inline constexpr STATUS E_CO0048_NONE_ADDED = 0xb80048;
inline constexpr STATUS E_CO0049_LOB_PROGRAM = 0xb80049;
inline constexpr STATUS E_CO0052_NO_ROOM_NULL = 0xb80052;
inline constexpr STATUS E_CO0054_NO_ROOM_NULLBYTE = 0xb80054;
inline constexpr STATUS E_CO0058_SEGLEN_WRITE = 0xb80058;
inline constexpr STATUS E_CO0059_DATA_WRITE = 0xb80059;
inline constexpr STATUS E_CO005E_NULL_READ = 0xb8005e;
inline constexpr STATUS E_CO0060_SEGMENT_READ = 0xb80060;
inline constexpr STATUS E_CO0062_NO_ROOM_NULLTXT = 0xb80062;
inline constexpr STATUS E_CO0067_NULL_NOT_ENDED = 0xb80067;
inline constexpr STATUS E_CO006A_LOB_DELIM = 0xb8006a;
inline constexpr STATUS E_CO0070_NO_PROGRAM = 0xb80070;
inline constexpr STATUS E_CO0071_DATA_ENDS = 0xb80071;
inline constexpr STATUS E_CO0072_NOT_NAMED = 0xb80072;
inline constexpr STATUS E_CO0073_NOT_ASKED = 0xb80073;
inline constexpr STATUS E_CO0074_NO_STATEMENT = 0xb80074;
inline constexpr STATUS E_CO0075_PROGRAM_NOT_ASKED = 0xb80075;
inline constexpr STATUS E_CO0076_LOG_IS_DATA = 0xb80076;
inline constexpr STATUS E_CO0084_PART_WRITTEN = 0xb80084;
inline constexpr STATUS E_CO0086_LOB_FIELD_INTO = 0xb80086;

// The most bytes a row buffer may hold.
inline constexpr i8 CP_ROW_MOST = 0x7fff0000;

// Runs the COPY whose request (message `type`) is being received; the
// program's copy routine is used when the map asks for it. 0 copied,
// 1 the copy failed (reported).
i4 QZcopy(i4 type, void* routine);
// Exception handler while a copy runs: arithmetic exceptions fail the
// current row's conversion; anything else releases the copy and goes on.
STATUS QZcp_handler(EX_SIGNAL_INFO* info);
// Writes `length` bytes of a row to the data file or the program; 0, or 1
// after 0xb8003b / 0xb8003d.
i4 QZcpputrow(QZ_CP_STRUCT* cblk, i4 length, const char* data);
// The size a row buffer of `size` bytes grows to for `more` bytes after
// its first `used`: `size` when they fit, else twice it or what is needed,
// at most CP_ROW_MOST; -1 when even that cannot hold them.
i8 QZcp_row_grow(i8 size, i8 used, i8 more);
// Raises 33000 with the row number, the domain name and `text` (at most 80
// characters); with the program's routine 0xb80041 and 0xb80047 become
// 0xb80049 and 0xb8004a.
void QZCPwemWriteErrorMsg(STATUS local, QZ_CP_STRUCT* cblk, const char* domain, const char* text);
// Sends a large-object column of a row read from the file: a segment-form
// field read here, or the ordinary field the row reader left in cp_lobfield.
// 0, 1 a bad row (cp_error set when part of it went out), 9900 end of file
// before the row.
i4 QZcpfrom_lob(LQ_THREAD_BLOCK* thr, QZ_CP_STRUCT* cblk, QZ_CP_GROUP* group);
// End of a copy (summary, final messages, the reply, clean-up) and the
// abort of one that cannot run. QZcpendcopy returns the error flag.
i4 QZcpendcopy(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* cblk);
void QZcpabort(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* cblk);
