// Fuzz target: the runtime's reader of a database event message, cut into receive buffers, driven from raw server bytes (see embed/runtime/lq_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "embed/runtime/lq_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lqfuzz::event(data, size);
    return 0;
}
