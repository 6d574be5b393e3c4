// Front-end messages, errors and prompts.
//
// A message id is a status number; its text comes from the message files
// (ERslookup), starting with a time stamp, then laid out for a terminal and
// written to standard output. Severity 3 (UG_ERR_FATAL) makes the error
// fatal: after the text the front end's exit handlers run (FEexits) and the
// process ends with status 1. Prompts go to standard error.
//
// Up to ten message parameters are passed as pointers: a NUL-ended text, or
// the value a numeric directive reads.
//
// Threads: nothing is locked; `language` and the stream check are plain
// statics set on first use.
#pragma once

#include <cstdio>

#include "cl/hdr/compat.h"

inline constexpr i4 UG_ERR_ERROR = 0;
inline constexpr i4 UG_ERR_FATAL = 3;

inline constexpr i4 UG_MAX_PARAMS = 10;
inline constexpr i4 UG_MSG_BUFSIZE = 1500;   // text of one message
inline constexpr i4 UG_LAYOUT_BUFSIZE = 3016;

// Hooks of an embedding front end; both NULL in this program.
using UG_ERR_HOOK = i4 (*)(const char* text);
using UG_MSG_HOOK = void (*)(const char* text, i4 unused, i4 wait, void* const* args);
extern UG_ERR_HOOK QZugefa_err_function;
extern UG_MSG_HOOK QZugmfa_msg_function;
// How a hook is called: call(closure) does it. The statement runtime puts
// its call of the program's routines here once it has started (a hook may
// disconnect, switch sessions, run a statement, throw or jump while a
// statement reports an error); null, a plain call.
using UG_HOOK_CALL = void (*)(void (*call)(void* closure), void* closure);
extern UG_HOOK_CALL QZug_hook_call;

// Shows message `id` on standard output; severity 3 ends the process (1).
void QZUGerr(STATUS id, i4 severity, i4 count, ...);
void QZUGfer(FILE* stream, STATUS id, i4 severity, i4 count, ...);
// The text of `id` (time stamp first) into buf[0..size); NUL-ended.
void QZUGber(char* buf, i4 size, STATUS id, i4 severity, i4 count, ...);
// As QZUGber, and its SQLSTATE (5 characters, no NUL) into `sqlstate`. An
// unknown id or bad class gives the replacement text 0x890002 / 0x890003
// and SQLSTATE "5000K"; when no text can be read at all, the text says so,
// why and what to check (SQLSTATE "5000K"), and the caller goes on.
void QZUGsber(char* sqlstate, char* buf, i4 size, STATUS id, i4 severity, i4 count, ...);
void QZUGvsber(char* sqlstate, char* buf, i4 size, STATUS id, i4 count, void* const* params);

// Writes a laid-out error text to `stream` (or to the error hook). 0.
STATUS QZUGeppErrorPrettyPrint(FILE* stream, const char* text, bool with_time);

// Lays out "<stamp> <E_XXnnnn> <text>" for a terminal into `out`, which must
// hold the result (3016 bytes are enough for texts up to 1500 bytes); `size`
// is not used. Returns out.
char* QZUGfemFormatErrorMessage(char* out, i4 size, const char* text, bool with_time);

// Formats `tmpl` into buf (size bytes, always NUL-ended): "%<n><c|d|f|x>"
// takes argument n; a backslash makes the next character literal.
char* QZUGfmt(char* buf, i4 size, const char* tmpl, i4 argc, void* const* argv);

// A possibly owner-qualified, possibly delimited identifier.
struct UG_COMPOUND_ID {
    char whole[1028];
    i4 name_offset;
    i4 consumed;
    i4 status;       // UG_CID_*
    char owner[515];
    char name[515];
};
inline constexpr i4 UG_CID_VALID = 0;
inline constexpr i4 UG_CID_EMPTY = 1;
inline constexpr i4 UG_CID_NO_NAME = 2;
inline constexpr i4 UG_CID_BAD_DELIM = 3;
inline constexpr i4 UG_CID_UNBALANCED = 4;

// 1 when `text` starts with a valid identifier, else 0 (see result->status).
i4 QZUGgci_getcid(const char* text, UG_COMPOUND_ID* result, bool owner_ok);

// The message-language code (cached); 0 when not even english is known.
i4 qzuglcd_langcode();
// 0 when the configured language is usable, else 1.
i4 qzuglcd_check();

// Writes `text` (a format over up to ten arguments) to standard error; with
// `wait`, appends the "press return" text and reads standard input to a
// newline.
void FEmsg(const char* text, bool wait, i4 argc = 0, void* const* argv = nullptr);

// Asks on standard error and reads the answer (trailing white space
// removed) into answer[0..size). tries 0 asks until an answer comes.
// Status: 0, the read's failure, or 9900 at the end of input.
STATUS QZUGprompt(const char* tmpl, i4 tries, bool noecho, char* answer, i4 size, i4 argc,
                  void* const* argv);
STATUS FEprompt(const char* prompt, bool required, i4 size, char* answer);
void teclose();

// Fatal 0x890009 with `place` as parameter.
void QZUGbmaBadMemoryAllocation(const char* place);
void qzugbma_BadMemoryAllocation();
