// Fuzz target: the COPY data file's row readers (text, fixed, counted, csv, nullable file types, binary rows, large-object segments) over a few fixed maps (see embed/runtime/qzcopy_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "embed/runtime/qzcopy_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cpfuzz::copy_rows(data, size);
    return 0;
}
