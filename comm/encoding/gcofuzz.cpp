// Fuzz entry of the decoder: the first byte picks the message type, the
// next two where the input is cut and how much output room there is, the
// rest is the wire body. Output goes to exactly sized heap blocks so that a
// sanitizer sees any write past them. A libFuzzer harness calls this from
// LLVMFuzzerTestOneInput; a GoogleTest feeds it random and mutated bodies.
#include <memory>

#include "comm/hdr/gco.h"

int gco_fuzz_decode(const u_i1* data, size_t size) {
    if (size < 3) return 0;
    i4 type = data[0] % gco_l_msg_ods;
    size_t body_len = size - 3;
    size_t cut = body_len ? data[1] % (body_len + 1) : 0;
    size_t room = 8 + static_cast<size_t>(data[2]) * 16;
    // The body in its own block, so reading past it is seen too.
    std::unique_ptr<char[]> body(new char[body_len + 1]);
    for (size_t i = 0; i < body_len; ++i) body[i] = static_cast<char>(data[3 + i]);

    GCO_DOC d{};
    d.message_type = type;
    d.state = GCO_DONE_STATE;
    std::unique_ptr<char[]> out(new char[room]);
    d.dst1 = out.get();
    d.dst2 = out.get() + room;
    std::unique_ptr<char[]> spare[4];
    i4 buffers = 0;
    size_t pos = 0;
    for (i4 call = 0; call < 64; ++call) {
        size_t limit = call == 0 && cut < body_len ? cut : body_len;
        d.src1 = body.get() + pos;
        d.src2 = body.get() + limit;
        d.eod = limit == body_len;
        if (gco_decode(&d) != OK || d.state == GCO_DONE_STATE) break;
        pos = static_cast<size_t>(d.src1 - body.get());
        if (d.state == GCO_OUT_STATE) {
            // Wants output: a fresh block, as a receiver hands over the next buffer.
            if (buffers == 4) break;
            spare[buffers].reset(new char[room]);
            d.dst1 = spare[buffers].get();
            d.dst2 = spare[buffers].get() + room;
            ++buffers;
        }
    }
    return 0;
}
