// Message tracer of the client message layer: every buffer a session sends
// or receives, printed through the output routine of its CGC_TRACE_STATE.
#pragma once

#include <cstddef>

#include "embed/hdr/cgc.h"

// "%d : [nullable ]<name>" of a datatype id.
struct GTR_TYPE_NAME {
    char text[48];
};
GTR_TYPE_NAME gtr_type(i4 type);

// Records the block's peer protocol, the semaphore and output routine
// (null: tracing off); the width is raised to at least 80.
void QZcgct1_set_trace(CGC_ASSOC_BLOCK* cgc, i4 width, MU_LOCK* sem, CGC_TRACE_OUTPUT output);
// Traces one buffer. Never fails its caller.
void QZcgct2_gen_trace(CGC_TRACE_STATE* st, CGC_TRACE_EVENT* ev);
// Prints one body of `length` bytes at `data`.
void QZcgct3_trace_data(CGC_TRACE_STATE* st, CGC_TRACE_EVENT* ev, const char* data, i4 length);

// Fuzz entry: `data` is a script of buffers (first byte picks the protocol;
// then per buffer kind, type, end-of-data, u16 length and the bytes), each
// traced through `output`. Returns the number of buffers traced.
i4 QZcgct_trace_fuzz(const u_i1* data, size_t size, CGC_TRACE_OUTPUT output);
