// Fuzz target: the message decoder turning a partner's wire bodies of every
// type into host form, cut at points and into output rooms the input
// chooses (see gco_fuzz_decode).
#include <cstddef>
#include <cstdint>

#include "comm/hdr/gco.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return gco_fuzz_decode(data, size);
}
