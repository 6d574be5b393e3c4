// SI: streams and the system's printf-style formatter.
//
// A stream is the C library's FILE; SI keeps no state of its own and the
// caller closes a stream with fclose. SIdofrmt is the one formatter behind
// SIfprintf, SIprintf and QZSTprintf. It differs from C printf on purpose:
//   - a field width also cuts a converted text that is too long (never the
//     floating-point conversions);
//   - the "0" flag pads before the whole text, a minus sign included
//     ("%05d" of -12 is "00-12");
//   - e, f, g and n take two arguments: the double, then an int whose low
//     byte is the decimal character; default width 20, precision 3;
//   - "%s" of a null pointer prints "<NULL>"; an unknown conversion prints
//     its own character.
// Multi-byte characters (current character set) are never split.
//
// Threads: SIdofrmt is re-entrant; streams are shared at the caller's risk.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "cl/hdr/compat.h"
#include "cl/hdr/lo.h"

// Statuses.
inline constexpr STATUS SI_STDIN_CLOSED = 3010;
inline constexpr STATUS SI_STDOUT_CLOSED = 3011;
inline constexpr STATUS SI_STDERR_CLOSED = 3012;
inline constexpr STATUS SI_BAD_SYNTAX = 0x11901;   // unknown open mode
inline constexpr STATUS SI_CANT_OPEN = 0x11904;    // file cannot be opened
inline constexpr STATUS SI_CANT_CREATE = 0x11905;  // file cannot be created
inline constexpr STATUS SI_EXISTS = 0x11906;       // file to create exists already

// Opens loc's path: mode "r", "w", "a" as in C, "rw" as C "r+". Unknown
// mode: SI_BAD_SYNTAX; failure: SI_CANT_OPEN and *stream null. The stream
// is close-on-exec.
STATUS SIopen(const LO_PATH* loc, const char* mode, FILE** stream);

// Opens an installation or configuration file to read it: without waiting
// on a FIFO that has no writer, and only a regular file. The descriptor is
// close-on-exec and blocking again; -1 with errno on failure (EISDIR for a
// directory, EINVAL for any other file that is not a regular one).
int SIopen_regular_fd(const char* path);

// The same as a stream to read: null with errno on failure.
FILE* SIfopen_regular(const char* path);

// SIopen with mode "r" through SIopen_regular_fd: SI_CANT_OPEN, errno set
// and *stream null for anything but a regular file that opens.
STATUS SIopen_regular(const LO_PATH* loc, FILE** stream);

// Creates loc's file exclusively (0600) and closes it: an atomic
// test-and-create. SI_EXISTS when it is there, else SI_CANT_CREATE.
STATUS SIcreate(const LO_PATH* loc);

// Reads one line, newline included, of at most size - 1 bytes, NUL-ended.
// ENDFILE at end of file or on error.
STATUS SIgetrec(char* buf, i4 size, FILE* stream);

// Reads up to size bytes; *count gets the number read (always, also on a
// short read: a caller must use a partial last block). All read: 0; fewer
// at end of file: ENDFILE; fewer on an error: 1; none read: the mapped
// system error, or ENDFILE.
STATUS SIread(FILE* stream, i4 size, i4* count, char* buf);

// Writes size bytes; *count the number written. None written although
// size > 0: the mapped system error; fewer: 1; else 0.
STATUS SIwrite(i4 size, const char* data, i4* count, FILE* stream);

// Non-zero when the stream is open (descriptor valid and within the table).
i4 SIisopen(FILE* stream);

// 0, or SI_STDIN/STDOUT/STDERR_CLOSED for the first standard stream not open.
STATUS SIeqinit();

// Formats to a stream / to standard output. Always 0.
STATUS SIfprintf(FILE* stream, const char* format, ...);
STATUS SIprintf(const char* format, ...);

// Writes text to standard input (0), output (1) or error (2) and flushes.
// Returns 1.
i4 SIstd_write(i4 which, const char* text);

// The formatter: target is a FILE* when to_buffer is 0, else a character
// buffer that must be large enough and gets a terminating NUL.
void SIdofrmt(i4 to_buffer, void* target, const char* format, va_list ap);
