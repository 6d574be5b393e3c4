// Fuzz target: the COPY driver reading a server's rows (binary groups and a
// large-object column) into a file, from raw server bytes (see
// embed/runtime/qzcopydrv_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "embed/runtime/qzcopydrv_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cpdfuzz::copy_rows(data, size);
    return 0;
}
