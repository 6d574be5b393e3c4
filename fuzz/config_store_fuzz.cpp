// Fuzz target: configuration files ("config.dat", "protect.dat", a private
// "config.dat"), which an administrator or a user writes. The input is the
// file; it is loaded into a store of its own, every entry is then found
// again under its own full name with the value the scan shows, and the
// store is freed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/hdr/lo.h"
#include "cl/hdr/pm.h"

namespace {

const std::string& file() {
    static const std::string path = [] {
        char name[] = "/tmp/config_store_fuzz.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

void quiet(STATUS, i4, ER_MSG_PARAM*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(file().c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;

    PM_STORE* ctx = nullptr;
    if (PMmInit(&ctx) != OK) return 0;
    char text[LO_MAX_LOC + 1];
    std::snprintf(text, sizeof text, "%s", file().c_str());
    LO_PATH loc;
    if (LOfroms(LO_KIND_PATH_FILE, text, &loc) == OK) PMmLoad(ctx, &loc, quiet);

    PM_SCAN_REC state{};
    const char* name = nullptr;
    const char* value = nullptr;
    for (STATUS s = PMmScan(ctx, "^", &state, nullptr, &name, &value); s == OK;
         s = PMmScan(ctx, nullptr, &state, nullptr, &name, &value)) {
        const char* found = nullptr;
        if (PMmGet(ctx, name, &found) != OK || std::strcmp(found, value) != 0) {
            std::fprintf(stderr, "entry %s is not found again\n", name);
            std::abort();
        }
    }
    PMmFree(ctx);
    return 0;
}
