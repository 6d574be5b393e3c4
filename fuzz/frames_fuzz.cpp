// Fuzz target: the framing of a line, as the receive state machine reads
// frames from the transport: the 8-byte header, both channels, partial
// frames kept for the next receive, chop marks. The transport is a stand-in
// that hands over the input in arrivals whose sizes the input chooses.
//
// Input: byte 0 the arrival size (1..255, 0 = as much as fits), byte 1 the
// caller's receive size selector, byte 2 channel pattern; then the bytes
// as a partner would send them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "comm/connection/gcint.h"

namespace {

const uint8_t* g_in;
size_t g_left;
size_t g_step;

bool fake_regfd(BS_CALL_ARGS*) { return false; }   // data is always ready

void fake_receive(BS_CALL_ARGS* a) {
    if (g_left == 0) {
        a->status = BS_READ_ERR;   // the partner closed
        return;
    }
    size_t n = g_step ? g_step : g_left;
    if (n > g_left) n = g_left;
    if (n > static_cast<size_t>(a->len)) n = static_cast<size_t>(a->len);
    std::memcpy(a->buf, g_in, n);
    g_in += n;
    g_left -= n;
    a->buf += n;
    a->len -= static_cast<i4>(n);
    a->status = OK;
}

BS_TRANSPORT_OPS fake_ops() {
    BS_TRANSPORT_OPS ops{};
    ops.conn_block_size = 24;
    ops.regfd = fake_regfd;
    ops.receive = fake_receive;
    return ops;
}

void done(void* closure) { *static_cast<bool*>(closure) = true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const BS_TRANSPORT_OPS ops = fake_ops();
    static const i4 kWant[] = {1, 7, 24, 100, 4096, GC_CHUNK_SIZE, GC_CHUNK_SIZE + 500};
    g_step = data[0];
    const i4 want = kWant[data[1] % 7];
    const uint8_t pattern = data[2];
    g_in = data + 3;
    g_left = size - 3;
    auto line = std::make_unique<GC_LINE_BLOCK>();
    std::memset(static_cast<void*>(line.get()), 0, sizeof *line);
    line->driver = &ops;
    // 8 writable bytes in front of the caller's buffer, as the layer expects.
    std::vector<char> room(8 + static_cast<size_t>(want));
    CL_SYSCALL_ERROR err{};
    for (int calls = 0; calls < 256; ++calls) {
        bool complete = false;
        GC_SVC_PARMS p{};
        p.line = line.get();
        p.os_error = &err;
        p.timeout_ms = -1;
        p.closure = &complete;
        p.completion = done;
        p.channel = (pattern >> (calls % 8)) & 1 ? GC_EXPEDITE : GC_NORMAL;
        p.buffer = room.data() + 8;
        p.want_bytes = want;
        GCreceive(&p);
        if (!complete) {
            // Waiting on the other channel: the stand-in has data for it.
            if (line->recv[p.channel].state != GC_SLOT_IDLE) break;
        }
        if (p.status != OK) break;
        if (p.got_bytes < 0 || p.got_bytes > want) __builtin_trap();
    }
    return 0;
}
