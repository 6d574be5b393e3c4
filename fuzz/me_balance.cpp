// Linked into every harness (the link wraps LLVMFuzzerTestOneInput): the
// sanitizer's leak check cannot see a lost block of the memory facility,
// since every block stays on the facility's own list, so the facility's
// count of requested bytes is compared around each input. An input after
// which more is held runs once more: growth again is that input's leak,
// reported and stopped like any other finding (libFuzzer keeps the input);
// growth only the first time was a set-up or cache made once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cl/hdr/me.h"

extern "C" int __real_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int __wrap_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    u_i8 before = 0, after = 0;
    MEactual(&before, nullptr);
    const int r = __real_LLVMFuzzerTestOneInput(data, size);
    MEactual(&after, nullptr);
    if (after <= before) return r;
    before = after;
    __real_LLVMFuzzerTestOneInput(data, size);
    MEactual(&after, nullptr);
    if (after > before) {
        std::fprintf(stderr, "==ERROR: memory-facility leak: the input left %llu more bytes allocated each run\n",
                     static_cast<unsigned long long>(after - before));
        std::abort();
    }
    return r;
}
