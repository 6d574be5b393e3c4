// Internals of the configuration store shared by the store, the loader and
// the writer.
#pragma once

#include <string>

#include "cl/hdr/pm.h"

namespace pm {

// Longest full name the written file can carry on its first line.
inline constexpr size_t MAX_NAME = 1022;

// Byte length of the character at p in the installation's character set;
// stops short at a NUL or newline so a broken sequence never swallows them.
int char_len(const char* p);
// True when the n bytes at p form one complete character (a UTF-8 sequence
// with its continuation bytes, or a double-byte pair).
bool char_complete(const char* p, int n);
// White space of the file grammar: single-byte characters only.
bool is_white(const char* p, int n);
bool is_reserved(char c);
// Name characters of the file grammar.
bool is_letter(const char* p, int n);
bool is_name_start(const char* p, int n);
bool is_name_cont(const char* p, int n);

// The element grammar of a name in a configuration file: "*", or a name
// start followed by name characters and an optional final "*".
bool element_ok(const char* element);

// Store operations without locking (callers hold what the public routine
// says). Insert and delete statuses as PMmInsert and PMmDelete.
STATUS insert(PM_STORE* ctx, const char* name, const char* value);
STATUS remove(PM_STORE* ctx, const char* name);
STATUS get(PM_STORE* ctx, const char* name, const char** value);
bool context_ok(const PM_STORE* ctx);

// Allocate from the store's pool (8-aligned, not zeroed); null when out of
// memory.
char* pool_alloc(PM_STORE* ctx, size_t size);
char* pool_strdup(PM_STORE* ctx, const std::string& text);

}  // namespace pm
