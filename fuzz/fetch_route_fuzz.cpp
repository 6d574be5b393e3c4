// Fuzz target: a column's values read row after row into one host variable
// by the road the column keeps for it and by the general road, which must
// store the same, driven from raw server bytes (see embed/runtime/lq_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "embed/runtime/lq_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lqfuzz::fetch_route(data, size);
    return 0;
}
