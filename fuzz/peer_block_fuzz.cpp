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

#include "comm/connection/gcint.h"

namespace {

const uint8_t* g_in;
size_t g_left;
size_t g_step;

bool fake_regfd(BS_CALL_ARGS*) { return false; }   // always ready
void fake_accept(BS_CALL_ARGS* a) {
    a->status = OK;
    a->is_remote = 0;
}
void fake_close(BS_CALL_ARGS* a) { a->status = OK; }
void fake_receive(BS_CALL_ARGS* a) {
    if (g_left == 0) {
        a->status = BS_READ_ERR;   // the requester closed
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
    ops.accept = fake_accept;
    ops.receive = fake_receive;
    ops.close = fake_close;
    return ops;
}

void* zalloc(u_i4 size) { return std::calloc(1, size); }
void done(void* closure) { *static_cast<bool*>(closure) = true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const BS_TRANSPORT_OPS ops = fake_ops();
    static const bool ready = [] {
        GCinitiate(zalloc, std::free);
        GCdriver = &ops;
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    g_step = data[0];
    g_in = data + 1;
    g_left = size - 1;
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
