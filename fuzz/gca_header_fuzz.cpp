// Fuzz target: message headers as the receive buffering takes them from
// the partner, delivered into user buffers of every size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/hdr/gcaint.h"
#include "comm/service/gcaact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 + sizeof(GCA_BUFFER_HEADER)) return 0;
    const i4 user_room = 1 + data[0] * 8 + data[1];
    data += 2;
    size -= 2;
    GCA_ASSOC_BLOCK acb{};
    GCA_SERVICE_PARMS parms{};
    GCA_SERVICE_STATE svc{};
    svc.acb = &acb;
    svc.parms = &parms;
    GCA_CHANNEL* c = &acb.rcv_chan[GCA_NORMAL];
    std::vector<char> stream(data, data + size);
    c->base = c->read = stream.data();
    c->end = stream.data() + stream.size();
    c->size = static_cast<i4>(stream.size());
    std::vector<char> user(static_cast<size_t>(user_room));
    // Header, then the data pieces until the header is done or bad.
    for (int messages = 0; messages < 64 && c->read < c->end; ++messages) {
        c->piece = reinterpret_cast<char*>(&c->hdr);
        c->piece_len = GCA_HDR_SIZE;
        svc.gc.status = OK;
        if (gca_rv_action(&svc, RV_BUFF) != GCA_ACT_BRANCH) break;   // short header
        c->usr_start = c->usr_pos = user.data();
        c->usr_left = user_room;
        for (int pieces = 0; pieces < 64; ++pieces) {
            gca_rv_action(&svc, RV_SVCUSR);
            if (svc.gc.status != OK) return 0;
            if (c->piece_len > 0 && gca_rv_action(&svc, RV_BUFF) != GCA_ACT_BRANCH) return 0;
            if (c->hdr.data_length == 0) break;
            c->usr_start = c->usr_pos = user.data();
            c->usr_left = user_room;
        }
    }
    return 0;
}
