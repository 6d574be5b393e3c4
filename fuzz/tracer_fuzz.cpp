// Fuzz target: the GCA message tracer reading what a partner sent (and what
// we send), buffer by buffer, split and collected across buffers. The input
// is the tracer's own script of buffers (see QZcgct_trace_fuzz); every
// buffer is traced from an exact heap copy, so reading past it is a finding.
#include <cstddef>
#include <cstdint>

#include "embed/hdr/cgctrace.h"

namespace {
void discard(i4, i4, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QZcgct_trace_fuzz(data, size, discard);
    return 0;
}
