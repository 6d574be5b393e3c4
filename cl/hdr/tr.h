// TR: trace formatting and trace outputs.
//
// TRformat/TRvformat turn a format and its arguments into lines, handed one
// at a time to a line routine. Directives: "%" [~] [width] [.precision] [l]
// char, where width and precision are digits, "#" (an int argument) or "*"
// (an int through a pointer, or a field offset inside array groups). Value
// directives d u x p b c e f g n s t v w @ ? ^; "N*c" repeats c N times;
// "<" and ">" move in the argument list; "(" ")" repeat, "[" "]" walk an
// array of element pointers, "{" "}" walk an array of structures whose
// fields the inner directives name by byte offset. See docs/trace-format.md.
//
// TRdisplay formats into the calling thread's 1500-character line buffer
// and writes finished lines to the open outputs: output 0, the trace log
// (every line prefixed with "!"), and output 1, a plain output. Nothing is
// formatted while neither is open. All output is serialised by the trace
// lock, which is re-entrant for its owner and is taken after every other
// lock of the caller. It is held across the writes, so a fork never waits
// for it: a blocked output (a stopped terminal, a full pipe) holds up only
// the threads that trace.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "cl/hdr/compat.h"

// Line routine: receives (argument, length, text) for each finished line.
// The text is not NUL-terminated.
using TR_LINE_FUNC = i4 (*)(void* argument, i4 length, char* text);

// Size of one trace line buffer of TRdisplay.
inline constexpr i4 TR_LINE_SIZE = 1500;

// Argument cache of one outermost formatting call: every argument is
// fetched once and saved here, so a directive can go back to it.
inline constexpr int TR_CACHE_BYTES = 1024;
inline constexpr int TR_CACHE_ARGS = 256;
struct TR_ARG_CACHE {
    alignas(8) char area[TR_CACHE_BYTES];  // saved values, 4/8-aligned
    char* next;                            // next free byte of area
    void* args[TR_CACHE_ARGS];             // saved value of argument i
    i4 count;                              // arguments saved so far
};

// Format into buffer (capacity bytes). Each full line (at a newline, or
// when the buffer fills) goes to line_routine (a null routine discards it);
// a non-empty remainder is handed over at the end. A format that needs more
// than TR_CACHE_ARGS arguments or TR_CACHE_BYTES of argument values stops
// at the directive that overflows.
void TRformat(TR_LINE_FUNC line_routine, void* argument, char* buffer,
              i4 capacity, const char* format, ...);
void TRvformat(TR_LINE_FUNC line_routine, void* argument, char* buffer,
               i4 capacity, const char* format, va_list arguments);

// Trace output. Returns 0.
STATUS TRdisplay(const char* format, ...);
// The line routine of TRdisplay: output 1 gets text and a newline, output 0
// "!", text and a newline; both are flushed. 0 when something was written,
// 1 when no output is open.
i4 TRwrite(void* argument, i4 length, char* text);
// Flush both outputs.
STATUS TRflush();

// TRset_file modes; TR_F_NOREPLACE may be ORed in to refuse replacing an
// open slot (TR_SLOT_INUSE instead of closing the old stream).
inline constexpr i4 TR_F_OPEN = 1;      // output 0, write (truncate)
inline constexpr i4 TR_F_CLOSE = 2;     // output 0, close
inline constexpr i4 TR_T_OPEN = 3;      // output 1, write (truncate)
inline constexpr i4 TR_T_CLOSE = 4;     // output 1, close
inline constexpr i4 TR_I_OPEN = 5;      // input, read
inline constexpr i4 TR_I_CLOSE = 6;     // input, close
inline constexpr i4 TR_F_APPEND = 7;    // output 0, append
inline constexpr i4 TR_F_SAFEOPEN = 8;  // output 0 as a trace log: create,
                                        // or overwrite only a trace log
inline constexpr i4 TR_F_NOREPLACE = 0x8000;

// Open or close an output or the input. name (name_length bytes) is a path,
// or "stdio" for the standard output (standard input for TR_I_OPEN). Files
// are opened, and the input read, by the rule for a user's files
// (SIopen_write, SIopen_read); a device, the user's own FIFO or one of the
// program's own descriptors (/dev/stderr) is taken, and TR_F_SAFEOPEN only
// ever replaces a regular file that begins with the trace-log header (it
// begins the log after what a stream or a given descriptor holds). A
// refusal's reason is the error record's status.
STATUS TRset_file(i4 mode, const char* name, i4 name_length,
                  CL_SYSCALL_ERROR* error);

// Read one request line from the input into buffer (size counts the NUL,
// at most 256), after writing prompt (or "TRrequest> ") to output 1. Lines
// starting with "!" are skipped. *length gets the line's length.
STATUS TRrequest(char* buffer, i4 size, i4* length, CL_SYSCALL_ERROR* error,
                 const char* prompt);

// Per-thread trace vector of 16-bit words. TRgettrace: 0 without a vector;
// with bit < 0 whether the word is non-zero, else whether the bit is set.
// TRsettrace: bit < 0 sets the whole word to all ones or zero.
i4 TRgettrace(i4 word, i4 bit);
void TRsettrace(i4 word, i4 bit, i4 on);
// For each argument "-<letter><points>" of the null-terminated list: make
// vector (size 32-bit words) the thread's trace vector and set (on) or
// clear the trace points named by <points>: comma-separated items "W" (whole word W),
// "W.B" (bits B..31 of word W) or "W1/W2" (words W1 to W2).
STATUS TRmaketrace(char** arguments, char letter, i4 size, u_i4* vector,
                   i4 on);

// The trace outputs of the process.
struct TR_OUTPUTS {
    u_i1 std_bits[1];   // bit k: slot k holds a standard stream
    FILE* slot[3];      // output 0 (trace log), output 1, input
};

// Statuses (facility 0x121).
inline constexpr STATUS TR_BADCREATE = 0x12101;
inline constexpr STATUS TR_BADOPEN = 0x12102;
inline constexpr STATUS TR_ENDINPUT = 0x12103;
inline constexpr STATUS TR_BADPARAM = 0x12104;
inline constexpr STATUS TR_NOTOPEN = 0x12105;
inline constexpr STATUS TR_BADCLOSE = 0x12106;
inline constexpr STATUS TR_SLOT_INUSE = 0x12107;
