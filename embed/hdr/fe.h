// Front-end services of the statement runtime: the process's datatype
// session block (FEadfcb), the character-set start, the front end's tagged
// memory pools and its stack of exit handlers.
//
// FEadfcb builds the block once per process from the environment and the
// installation tree; sessions take copies of it. The pools group small
// allocations under 16-bit memory tags and free them per tag. The exit stack
// holds at most eight handlers that a fatal front-end error (QZUGerr with
// severity 3) runs, newest first, before the process ends with status 1.
//
// Threads: nothing here is locked. FEadfcb and QZUGcmInit guard themselves
// with once-flags and are meant for the runtime's first thread set-up; the
// pools, the tag stack and the exit stack assume one thread.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cl/hdr/compat.h"
#include "common/hdr/adf.h"

// Front-end status numbers (facility 0x89, shown as E_UGxxxx); texts in
// messages/ug.msg.
inline constexpr STATUS E_UG0001_BAD_LANGUAGE = 0x890001;
inline constexpr STATUS E_UG0002_NO_MESSAGE = 0x890002;
inline constexpr STATUS E_UG0003_BAD_MSG_CLASS = 0x890003;
inline constexpr STATUS E_UG0009_BAD_MEM_ALLOC = 0x890009;
inline constexpr STATUS E_UG000B_EXIT_STACK_FULL = 0x89000B;
inline constexpr STATUS E_UG000C_EXIT_NOT_SET = 0x89000C;
inline constexpr STATUS E_UG0010_NO_PROMPT_ANSWER = 0x890010;
inline constexpr STATUS E_UG0020_BAD_DATE_FORMAT = 0x890020;
inline constexpr STATUS E_UG0021_BAD_MONEY_FORMAT = 0x890021;
inline constexpr STATUS E_UG0022_BAD_MONEY_PREC = 0x890022;
inline constexpr STATUS E_UG0023_BAD_DECIMAL = 0x890023;
inline constexpr STATUS E_UG0024_CHARSET = 0x890024;
inline constexpr STATUS E_UG002F_NO_TAG = 0x89002F;

// ---------------------------------------------------------------------------
// Files named by the user or the environment (trace, debug and log files).

// Opens `name` for writing, at its end (`append`) or emptied, by the rule
// for a user's files (SIopen_write): created with mode 0600; an existing
// file only as the user's own regular one; a device or the user's own FIFO
// as named; one of the program's own descriptors (/dev/stderr) as it is; a
// link the rule refuses, another user's file, a directory or socket is
// refused and left as it was. Null when refused or not opened, and then
// `why` (when given) gets the reason's text, cut to why_size. The stream is
// closed on exec.
FILE* FEopen_private(const char* name, bool append, char* why = nullptr, size_t why_size = 0);

// ---------------------------------------------------------------------------
// The datatype session block.

// The process's block, built on the first call and returned by every later
// one at once (also after a failed first call). Failures:
//   - server block, collation or normalisation set-up: exception 0x10A10
//     "FEadfcb(alloc)"; null-string copy: "FEadfcb(alloc2)";
//   - adg_startup failed: a diagnosis of QZ_SYSTEM on standard error, then
//     exception 0x10A10 "FEadfcb(start)"; with no frame to take it the
//     process ends with status 1;
//   - adg_init refused the block: exception 0x10A10 "FEadfcb(init)";
//   - the start-up information block could not be allocated: fatal 0x890009.
// Bad settings are reported (0x890020..0x890023) and leave the default.
ADF_SESSION_BLOCK* FEadfcb();

// The settings FEadfcb applies; `text` may be changed in place (lower-cased).
void FEapply_date_format(ADF_SESSION_BLOCK* cb, char* text);
void FEapply_money_format(ADF_SESSION_BLOCK* cb, char* text);
void FEapply_money_prec(ADF_SESSION_BLOCK* cb, char* text);
void FEapply_decimal(ADF_SESSION_BLOCK* cb, char* text);
void FEapply_null(ADF_SESSION_BLOCK* cb, char* text);

// QZ_APP_DECIMAL: unset or empty 0; '.' or ',' sets scb_decimal_char, 0;
// anything else puts its first byte into *bad and answers 5.
DB_STATUS QZUGlocal_decimal(ADF_SESSION_BLOCK* cb, char* bad);

// Routine of the "_BINTIM" information request: the current time in seconds
// into `out` (4- or 8-byte integer; any other length 5).
DB_STATUS QZUGnfNowFunc(void* row, DB_VALUE_DESC* in, DB_VALUE_DESC* out, ADF_ERROR_INFO* err);

// Character-set selection, once per process; 0 on later calls. A failure is
// reported as 0x890024 (not fatal) and its status returned.
STATUS QZUGinit();
STATUS QZUGcmInit();

// ---------------------------------------------------------------------------
// Tagged memory pools.
//
// Pool block, one allocation of max(FE_allocsize, request + 24) bytes:
//   0  i64 bytes left
//   8  ptr next free byte
//  16  ptr next block of the same tag
//  24  space, handed out without alignment
struct FE_POOL_BLOCK {
    i8 left;
    char* next_free;
    FE_POOL_BLOCK* next;
};
static_assert(sizeof(FE_POOL_BLOCK) == 24);

struct FE_TAG_ENTRY {
    FE_TAG_ENTRY* next;
    FE_POOL_BLOCK* first;
    i4 tag;
};

struct FE_TAG_STACK_NODE {
    i2 tag;
    FE_TAG_STACK_NODE* next;
};

inline constexpr i4 FE_HASH_BUCKETS = 182;
inline constexpr i4 FE_DEFAULT_ALLOCSIZE = 496;

extern u_i2 qzUGcurTag;
extern u_i2 qzUGfirstTag;

// n bytes under `tag` (0: the current tag; with no current tag one is taken
// first, whatever tag is passed). NULL with *status 1 for size 0 or when no
// memory could be had. The memory lives until the tag is freed.
void* FEreqmem(u_i4 tag, u_i4 size, bool zero, STATUS* status);
// As FEreqmem but never takes a tag itself: tag 0 with no current tag fails.
void* FEreqlng(u_i4 tag, u_i4 size, bool zero, STATUS* status);
void* qzugReqMem(u_i4 tag, u_i4 size, bool zero, STATUS* status);

u_i2 FEgettag();
void FEbegintag();
void FEendtag();
void FElocktag(bool flag);
bool FEtaglocked();
// Frees every allocation of the tag: 1 for tag 0, else the allocator's
// failure (other than "nothing allocated") or 0.
STATUS FEfree(u_i4 tag);
STATUS QZUGfreetagblock(u_i2 tag);
// Frees the tag's memory and, when that worked, returns the tag number.
void QZUGtagFree(u_i2 tag);

// ---------------------------------------------------------------------------
// Exit handlers.

using FE_EXIT_FUNC = void (*)();
inline constexpr i4 FE_MAX_EXITS = 8;

// Pushes a handler; a ninth is the fatal error 0x89000B.
void FEset_exit(FE_EXIT_FUNC handler);
// Removes the oldest registration of `handler`; an unknown one is the fatal
// error 0x89000C.
void FEclr_exit(FE_EXIT_FUNC handler);
// Shows `message` (when not NULL) with FEmsg, then runs the handlers newest
// first, each slot cleared before its handler runs. The stack ends empty.
void FEexits(const char* message);
