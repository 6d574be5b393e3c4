// Fuzz target: the COPY map's reader (names, counts, domains, null values, groups) from raw server bytes (see embed/runtime/qzcopy_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "embed/runtime/qzcopy_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cpfuzz::copy_map(data, size);
    return 0;
}
