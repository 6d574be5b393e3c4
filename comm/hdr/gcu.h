// GCA utility routines shared by the communication facility's service
// layer, message encoder, security mechanisms and monitor: memory through
// the INITIATE caller's routines, trace and behaviour settings, packing of
// name-server and monitor message values, word splitting, the privilege
// check, and trace helpers.
//
// State: the memory routines recorded by INITIATE (gca_mem_routines) and
// the four rotating name buffers of gcx_look; everything else is stateless.
// Threads: gcx_look's buffers are process-wide and shared; a name it
// returns is good until four more lookups have been made.
#pragma once

#include "cl/hdr/compat.h"

// Status of a failed privilege check.
inline constexpr STATUS E_GC003F_PM_NOPERM = 0xC003F;

// Allocation and release routines of an INITIATE caller: the allocation
// routine is called with 1, the size and the address of the result.
using GCA_ALLOC_ROUTINE = STATUS (*)(i4 count, u_i4 size, void** result);
using GCA_FREE_ROUTINE = STATUS (*)(void* block);
struct GCA_MEM_ROUTINES {
    GCA_ALLOC_ROUTINE alloc;   // null: the compatibility allocator
    GCA_FREE_ROUTINE free;
};
// Written by the first INITIATE, read by gca_alloc and gca_free.
extern GCA_MEM_ROUTINES gca_mem_routines;

// Zeroed memory of `size` bytes, or null. Release with gca_free.
void* gca_alloc(u_i4 size);
// The same block without the clearing, for one whose every byte is written
// before it is read (the message buffers).
void* gca_alloc_uncleared(u_i4 size);
void gca_free(void* block);
// gca_alloc copy of a NUL-ended text; null for null or no memory.
char* gca_str_alloc(const char* text);

// A trace or behaviour setting: the installation variable `name` when it
// is given, set and not empty, else the configuration resource `key` when
// given. *result is null when neither answers; it points into storage of
// the symbol table or the configuration store (not to be freed).
void gcu_get_tracesym(const char* name, const char* key, char** result);

// Value packing of name-server and monitor message bodies, host byte order.
//   integer: i32
//   text:    i32 n = length + 1 | n bytes ending in NUL;  i32 0 when empty
// Each routine returns the bytes it wrote or consumed. The readers trust
// the length in the buffer: callers check it against what they received.
i4 gcu_put_int(char* out, i4 value);
i4 gcu_get_int(const char* in, i4* result);
i4 gcu_put_str(char* out, const char* text);
// *result points at the text inside `in` ("" when the length is 0).
i4 gcu_get_str(const char* in, const char** result);
// *result is a new QZMEreqmem copy, NUL added when missing (free with
// MEfree). Returns 0 and leaves *result null when memory fails.
i4 gcu_alloc_str(const char* in, char** result);
// Splits text at each `separator` into at most `max` words, in place, or
// in `copy` (which must hold the text) when one is given; word pointers go
// to words[]. Returns the count, 0 for an empty text.
i4 gcu_words(char* text, char* copy, char** words, char separator, i4 max);

// 0 when the configuration value "qz.<host>.privileges.user.<user>" exists and
// one of its comma-separated items is exactly `privilege` (blanks are not
// significant); else E_GC003F_PM_NOPERM.
STATUS gca_chk_priv(const char* user, const char* privilege);

// Reads up to *length bytes of a save file into buffer and sets *length to
// the bytes read (a short file is no error); deletes the file afterwards
// when `remove` is set. 0xC0017 cannot open, 0xC0018 read error.
STATUS gcu_restore(const char* path, bool remove, i4* length, char* buffer);

// Trace helpers.
// A {value, name} table ends with a null name.
struct GCXLIST {
    i4 value;
    const char* name;
};
// Writes the current time and a blank to the trace; returns its length.
i4 gcx_timestamp();
// The row's name, or "[0x<value>]" in one of four rotating static buffers.
const char* gcx_look(const GCXLIST* table, i4 value);
// Names of the message types.
const GCXLIST* gcx_getGCAMsgMap();
extern const GCXLIST gcx_gca_msg[];
// Hex dump of `length` bytes to the trace, 16 per line.
void gcx_tdump(const void* data, i4 length);
// True for a message type whose data may hold a secret (a password in the
// session parameters, a prompt's reply, the name server's logins and
// resolve requests and answers): never dumped.
bool gcx_secret_message(i4 type);
struct GCA_TRACE_WALK;
// Dumps (`show`) or only follows received bytes of a frame stream: frame
// headers are dumped, a frame's data unless its message is a secret; out of
// step, nothing. A header whose lengths contradict each other puts the walk
// out of step.
void gcx_trace_stream(GCA_TRACE_WALK* walk, i4 assoc_id, const char* data, i4 length, bool show);
