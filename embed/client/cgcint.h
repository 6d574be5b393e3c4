// Shared inside the client message layer.
#pragma once

#include <atomic>

#include "cl/hdr/lo.h"
#include "embed/hdr/cgc.h"

// The service entry the layer calls; QZGCa_cb_call unless a test stands
// in for the communication facility.
using CGC_GCA_CALL = STATUS (*)(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms,
                                i4 flags, void* closure, i4 timeout_ms, STATUS* status);
extern CGC_GCA_CALL cgc_gca_call;

// The steady clock the layer's timed reads keep to (ms): TMsteady_ms,
// unless a test's stand-in for the facility keeps a clock of its own.
using CGC_CLOCK = i8 (*)();
extern CGC_CLOCK cgc_clock;

// One synchronous service call; returns 0 or the failing status (the out
// status first, then the record's call status).
STATUS cgc_call(i4 service, GCA_SERVICE_PARMS* parms, i4 timeout_ms);

// Raise a handler event on the block's handler (nothing without one).
void cgc_raise(CGC_ASSOC_BLOCK* cgc, i4 event, CGC_EVENT_INFO* info);

// One value read in pieces (from received buffers or a stream's saved
// messages): `size` bytes into `dest` (null: skip); for a compressed value
// (kind non-zero) the wire length comes from its u16 count, which may be
// split between two pieces, and never more than `size` bytes are stored.
struct CGC_VALUE_READ {
    i4 size;
    i4 kind;
    char* start;
    char* dest;
    i4 read;            // bytes of the value taken so far
    i4 want;            // bytes still to take; -1 until the count is known
    bool have_first;    // first count byte taken from the previous piece
    u_i1 first;
    u_i1 last;
};
void cgc_value_begin(CGC_VALUE_READ* v, i4 size, i4 kind, char* dest);
// Takes bytes of the value from `src` (avail > 0); returns how many.
i4 cgc_value_take(CGC_VALUE_READ* v, const char* src, i4 avail);
// Completes the value (a nullable compressed value's null byte goes to the
// last byte of `size`); returns `size` for a compressed value, else the
// bytes read.
i4 cgc_value_end(CGC_VALUE_READ* v);

// Interrupts the server with an attention of `kind` (unless `sent`: it
// went already) and waits for its acknowledgement, passing over everything
// else, until `deadline` on cgc_clock (-1: for as long as it takes). true
// acknowledged; false the association failed or closed, or the time ran
// out. A copy under way is over either way.
bool cgc_break_until(CGC_ASSOC_BLOCK* cgc, i4 kind, i8 deadline, bool sent);

// Mark the association failed after a failed send or receive; event 7
// unless connecting; the reply is complete.
void cgc_assoc_failed(CGC_ASSOC_BLOCK* cgc);
// Ends the block's prompt gathering (cgc_prompt) and frees what it held.
void cgc_prompt_release(CGC_ASSOC_BLOCK* cgc);

// A connect log QZcgc_init could not open, for QZcgc_init_told to show.
// Another thread's connect may tell it while this one's QZcgc_init keeps
// it, and a fork may come at any instant: the texts change hands by the
// state alone, never by a lock (a refusal that finds one kept or being
// told is not kept again; connections go on unlogged either way). A test
// may set the state a thread between its steps leaves.
enum : int { CGC_LOG_NONE, CGC_LOG_WRITING, CGC_LOG_KEPT, CGC_LOG_TELLING };
struct CGC_LOG_REFUSED {
    std::atomic<int> state;
    char name[LO_MAX_LOC + 1];
    char why[256];
};
extern CGC_LOG_REFUSED cgc_log_refused;
