// Fuzz target: the name server's answer to a resolve request, in each of
// the three forms the partner's protocol level selects.
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/hdr/gcaint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty answer is never parsed (length 0 means the caller's own,
    // trusted answer).
    if (size < 2) return 0;
    static const i4 kLevels[] = {GCA_PROTOCOL_LEVEL_63, GCA_PROTOCOL_LEVEL_40, 30};
    const i4 level = kLevels[data[0] % 3];
    // An exact-size copy, so reading one byte past the answer is caught.
    std::vector<char> answer(data + 1, data + size);
    GCA_NS_WORK w{};
    STATUS st = gca_resolved(static_cast<i4>(answer.size()), answer.data(), &w, level);
    if (st == OK) {
        // Whatever was accepted must be readable texts inside the copy.
        for (i4 i = 0; i < w.addr_count; ++i) {
            volatile size_t n = std::strlen(w.host[i]) + std::strlen(w.target[i]);
            (void)n;
            if (w.auth_len[i] > 0) {
                volatile char last = w.auth[i][w.auth_len[i] - 1];
                (void)last;
            }
        }
    }
    gca_mem_free(w.answer);
    return 0;
}
