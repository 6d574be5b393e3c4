// Fuzz target: the pre-fetch stream loading a server's answer to a
// multi-row fetch (rows, errors, responses in any order and length) and
// handing values out of it in every read mode (see
// embed/client/cgc_stream_fuzz.h for the input's layout).
#include <cstddef>
#include <cstdint>

#include "embed/client/cgc_stream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cgcfake::cgc_fuzz_prefetch_stream(data, size);
    return 0;
}
