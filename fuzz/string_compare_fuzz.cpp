// Fuzz target: the character comparisons, the older matchers and the numeric
// tests over stored values and a local collation table taken from the input
// (see common/adf/adu/adu_cmp_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "common/adf/adu/adu_cmp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    adufuzz::compare(data, size);
    return 0;
}
