// Fuzz target: the runtime's reader of a long value in a row (segments and their lengths), read into a host variable and through a data handler, driven from raw server bytes (see embed/runtime/lq_fuzz.h); and the same bytes as a text read on every road, which must agree with the row reader (see embed/runtime/lq_roads.h).
#include <cstddef>
#include <cstdint>

#include "embed/runtime/lq_roads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lqfuzz::long_value(data, size);
    lqroads::text_roads(data, size);
    return 0;
}
