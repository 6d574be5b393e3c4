// For the fuzz harnesses of the connection layer: a transport driver that
// is always ready, accepts at once and hands over the fuzz input in
// arrivals of a size the input chooses; at the end of the input the
// partner has closed.
#pragma once

#include <cstdint>
#include <cstring>

#include "comm/connection/gcint.h"

namespace fake_transport {

inline const uint8_t* g_in;
inline size_t g_left;
inline size_t g_step;   // bytes per arrival, 0 = as many as fit

// Input for the next line: `data` arriving `step` bytes at a time.
inline void feed(const uint8_t* data, size_t size, size_t step) {
    g_in = data;
    g_left = size;
    g_step = step;
}

inline bool regfd(BS_CALL_ARGS*) { return false; }
inline void accept(BS_CALL_ARGS* a) {
    a->status = OK;
    a->is_remote = 0;
}
inline void close(BS_CALL_ARGS* a) { a->status = OK; }
inline void receive(BS_CALL_ARGS* a) {
    if (g_left == 0) {
        a->status = BS_READ_ERR;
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

inline const BS_TRANSPORT_OPS* ops() {
    static const BS_TRANSPORT_OPS o = [] {
        BS_TRANSPORT_OPS x{};
        x.conn_block_size = 24;
        x.regfd = regfd;
        x.accept = accept;
        x.receive = receive;
        x.close = close;
        return x;
    }();
    return &o;
}

}  // namespace fake_transport
