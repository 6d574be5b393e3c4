// Fuzz target: a partner's peer record (versions 5, 6 and 7) as the
// REQUEST's receive side reads it, arriving in pieces whose sizes come
// from the input, into a receive buffer of the association's usual size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/hdr/gcaint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr i4 kBuffer = 12280;
    if (size < 1) return 0;
    const i4 step = 1 + data[0] % 64;   // bytes per arrival, 64 = all at once
    ++data;
    --size;
    std::vector<char> room(16 + kBuffer);
    GCA_ASSOC_BLOCK acb{};
    acb.from_peer.version = GCA_IPC_PROTOCOL;
    GCA_CHANNEL* c = &acb.rcv_chan[GCA_NORMAL];
    c->base = c->read = c->end = room.data() + 16;
    c->size = kBuffer;
    GCA_SERVICE_STATE svc{};
    svc.acb = &acb;
    size_t at = 0;
    for (int rounds = 0; rounds < 4096; ++rounds) {
        // What a receive would append: never more than the buffer holds.
        size_t want = step == 64 ? size - at : std::min<size_t>(step, size - at);
        size_t room_left = static_cast<size_t>(c->base + c->size - c->end);
        if (want > room_left) want = room_left;
        std::memcpy(c->end, data + at, want);
        c->end += want;
        at += want;
        i4 act = gca_recv_peer(&svc);
        if (act != GCA_ACT_BRANCH) break;
        // Asking for more with a full buffer would wait for ever.
        if (c->end == c->base + c->size) __builtin_trap();
        if (at >= size) break;
    }
    gca_free_peer_user(&acb.from_peer);
    gca_mem_free(acb.aux_data);
    return 0;
}
