// Fuzz target: the check an evidence-set archive passes before cpio may
// extract it (cpio's portable character format: octal headers, names,
// data, a trailer). The input is the archive, in a buffer of exactly its
// size so that any read past the end is caught.
#include <cstdint>
#include <memory>
#include <string_view>

#include "cl/clf/ex_unix/exint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    for (size_t i = 0; i < size; i++) copy[i] = static_cast<char>(data[i]);
    (void)ev_plain_archive(std::string_view(copy.get(), size));
    return 0;
}
