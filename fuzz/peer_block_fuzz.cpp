// Fuzz target: the listening side reading a requester's first frame, the
// peer block (versions 0, 1 and 2 and the old combined form): lengths,
// texts and flags as the listen path checks them. The transport is a
// stand-in that accepts at once and hands over the input as it arrives.
//
// Input: byte 0 the arrival size (0 = as much as fits); then the bytes a
// requester would send.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fake_transport.h"

namespace {

void* zalloc(u_i4 size) { return std::calloc(1, size); }
void done(void* closure) { *static_cast<bool*>(closure) = true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        GCinitiate(zalloc, std::free);
        GCdriver = fake_transport::ops();
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    fake_transport::feed(data + 1, size - 1, data[0]);
    bool complete = false;
    CL_SYSCALL_ERROR err{};
    GC_SVC_PARMS p{};
    p.os_error = &err;
    p.timeout_ms = -1;
    p.closure = &complete;
    p.completion = done;
    GClisten(&p);
    // A peer block that claims more than arrived waits for bytes that never
    // come: the stand-in then reports the requester gone.
    if (p.line) {
        GC_SVC_PARMS r{};
        r.line = p.line;
        GCrelease(&r);
    }
    return 0;
}
