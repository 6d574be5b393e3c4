// Tests only: the fuzz entry point of the pre-fetch stream's readers. The
// bytes stand for the server's answer to a multi-row fetch; the stream
// loads it (QZcga3_load_stream) and then hands out values from it
// (QZcga5_get_data) in every read mode, as a cursor's rows would be read.
//
//   [0..1] row length (u16)  [2] wanted rows  [3] read plan
//   then messages: [type: 0 tuples, 1 error, 2 response, else as given]
//                  [u16 length] [that many bytes, fewer at the end]
//
// Nothing here may crash, hang or read out of bounds, whatever the bytes.
// Returns how many values were handed out whole.
#pragma once

#include <cstddef>
#include <string>

#include "embed/client/cgc_fake.h"

namespace cgcfake {

inline int cgc_fuzz_prefetch_stream(const u_i1* data, size_t size) {
    if (size < 4) return 0;
    Scope scope;
    Block blk(24 + 64);
    const i4 row_length = data[0] | (data[1] << 8);
    const i4 wanted = data[2];
    const u_i1 plan = data[3];
    size_t at = 4;
    while (at < size) {
        const u_i1 sel = data[at++];
        const i4 type = sel == 0 ? GCA_TUPLES : sel == 1 ? GCA_ERROR : sel == 2 ? GCA_RESPONSE : sel;
        size_t n = 0;
        if (at < size) n = data[at++];
        if (at < size) n |= static_cast<size_t>(data[at++]) << 8;
        if (n > size - at) n = size - at;
        queue(scope.f, type, std::string(reinterpret_cast<const char*>(data + at), n), 16 + plan % 48);
        at += n;
    }
    CGC_PREFETCH_STREAM* ps = nullptr;
    if (QZcga1_open_stream(blk.cgc, false, "fuzz", row_length, wanted, &ps) != 0) return 0;
    int whole = 0;
    if (QZcga3_load_stream(blk.cgc, ps) == 0 && ps->cps_messages != nullptr) {
        ps->cps_flags |= CGC_PS_READING;
        blk.cgc->cgc_prefetch = ps;
        static constexpr i4 kinds[3] = {CGC_CVAR_NONE, CGC_CVAR_CHAR, -CGC_CVAR_CHAR};
        char value[300];
        for (i4 i = 0; i < 10000 && ps->cps_messages != nullptr; ++i) {
            // plan 0: every value a nullable compressed one of row-length bytes
            const i4 kind = plan == 0 ? -CGC_CVAR_CHAR : kinds[(plan + i) % 3];
            const i4 width = plan == 0 ? (row_length < 290 ? row_length : 290) : 3 + (plan * 7 + i * 13) % 290;
            i4 got = QZcga5_get_data(blk.cgc, GCA_TUPLES, width, (i % 4) == 3 ? nullptr : value, kind);
            if (got != width && got != -1) break;
            if (got == width) ++whole;
        }
    }
    QZcga2_close_stream(blk.cgc, ps);
    return whole;
}

}  // namespace cgcfake
