// RE: a small regular-expression compiler and backtracking matcher.
//
// Used by the configuration store to pick names by pattern. A pattern is
// compiled once into a node program that lives in one tagged allocation;
// the program is then run against NUL-terminated strings. The matcher steps
// over whole characters of the installation's character set.
//
// Errors are never returned: "RE: <message>" goes to standard error and the
// process ends with status 1 through PCexit, so the registered exit handlers
// run. Compilation and matching keep their working state in process
// globals: neither may run in two threads at once (callers serialise, the
// configuration store does so under its own semaphores).
#pragma once

#include "cl/hdr/compat.h"

// Largest program the compiler will build, in bytes.
inline constexpr i4 RE_MAX_PROGRAM = 32766;
// First byte of every program; anything else is a corrupted program.
inline constexpr u_i1 RE_MAGIC = 19;
// Groups: index 0 is the whole match, 1..9 the parenthesised groups.
inline constexpr int RE_NSUBEXP = 10;

// A compiled program. The node program starts at `program` and runs for
// the size counted by the compiler's first pass; the allocation is
// sizeof(RE_PROGRAM) + that size.
struct RE_PROGRAM {
    char* startp[RE_NSUBEXP];  // group starts in the last subject matched
    char* endp[RE_NSUBEXP];    // group ends (one past the last byte)
    u_i1 regstart;             // byte every match starts with, or 0
    u_i1 reganch;              // 1 when the pattern starts with '^'
    char* regmust;             // literal every match contains, or null
    i4 regmlen;                // its length
    char program[1];           // RE_MAGIC, then the nodes
};
static_assert(sizeof(RE_PROGRAM) == 184);
static_assert(offsetof(RE_PROGRAM, regstart) == 160);
static_assert(offsetof(RE_PROGRAM, regmust) == 168);
static_assert(offsetof(RE_PROGRAM, program) == 180);

// Compile `pattern` into a new program allocated under memory tag `tag`
// (QZMEreqmem); *program receives it and the caller owns it (MEfree or the
// tag's QZMEtfree). Returns OK; every error ends the process.
STATUS REcompile(const char* pattern, RE_PROGRAM** program, u_i2 tag);

// 1 when `program` matches somewhere in `string`, else 0. On a match the
// program's startp/endp describe the leftmost match (index 0) and its
// groups (null for groups that took no part). A null argument or a
// corrupted program ends the process.
i4 REexec(RE_PROGRAM* program, const char* string);
