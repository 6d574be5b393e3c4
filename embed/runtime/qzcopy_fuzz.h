// Tests only: the copy map's reader driven from raw server bytes. The first
// byte picks the protocol (odd: 49, even: 50) and the direction's message;
// the rest is the map, received in buffers of 64 bytes.
#pragma once

#include <cstdio>

#include "embed/hdr/qzcopy.h"
#include "embed/runtime/lq_fuzz.h"

namespace cpfuzz {

// QZcpinit's status; -1 when no map arrived.
inline STATUS copy_map(const unsigned char* data, size_t size) {
    if (size < 1) return static_cast<STATUS>(-1);
    lqfuzz::Session s;
    s.block.cgc->cgc_protocol = (data[0] & 1) ? 49 : 50;
    const i4 type = (data[0] & 2) ? GCA1_C_INTO : GCA1_C_FROM;
    if (s.ses->ses_adfcb == nullptr) QZLQasAdfcbSetup(QZLQthThread());
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::queue(s.scope.f, type, std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 64);
    // Inside a copy already: the map is read here, not handed to the driver.
    s.block.cgc->cgc_assoc_flags |= CGC_A_COPY;
    if (QZcgc_more_data(s.block.cgc, type) <= 0) return static_cast<STATUS>(-1);
    QZ_CP_STRUCT cb{};
    const STATUS status = QZcpinit(s.ses, &cb, type);
    // The dump reads every name and text the reader kept.
    if (FILE* out = std::fopen("/dev/null", "w")) {
        QZcpdump(s.block.cgc, &cb, out);
        std::fclose(out);
    }
    QZcpcleanup(s.ses, &cb);
    return status;
}

}  // namespace cpfuzz
