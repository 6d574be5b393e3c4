// Fuzz target: the runtime's reader of a server's prompt, and the form its
// text takes for the terminal, driven from raw server bytes (see
// embed/runtime/lq_fuzz.h). The reply is read from an empty standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "embed/runtime/lq_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A prompt waits for its reply on standard input: never the caller's.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lqfuzz::prompt(data, size);
    return 0;
}
