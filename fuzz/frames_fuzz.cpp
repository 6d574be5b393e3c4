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

#include "fuzz/fake_transport.h"

namespace {

void done(void* closure) { *static_cast<bool*>(closure) = true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const i4 kWant[] = {1, 7, 24, 100, 4096, GC_CHUNK_SIZE, GC_CHUNK_SIZE + 500};
    const i4 want = kWant[data[1] % 7];
    const uint8_t pattern = data[2];
    fake_transport::feed(data + 3, size - 3, data[0]);
    auto line = std::make_unique<GC_LINE_BLOCK>();
    std::memset(static_cast<void*>(line.get()), 0, sizeof *line);
    line->driver = fake_transport::ops();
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
