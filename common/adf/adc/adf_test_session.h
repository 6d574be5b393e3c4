// Set-up shared by the datatype tests: one server block started over the
// real catalogs per test program, and a session block with the defaults a
// front end would pass before adg_init fills in the rest.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/hdr/adc.h"
#include "common/hdr/adi.h"

namespace adftest {

// The server block, started on first use and kept for the program's life.
inline ADF_SERVER_BLOCK* started() {
    static std::vector<char> block;
    if (block.empty()) {
        block.resize(static_cast<size_t>(adg_srv_size()));
        EXPECT_EQ(adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(block.data()), adg_srv_size(),
                              nullptr, 0),
                  E_DB_OK);
    }
    return reinterpret_cast<ADF_SERVER_BLOCK*>(block.data());
}

// Clears `scb`, sets the defaults (widths and precisions left to the
// server, SQL, errors on math exceptions) and runs adg_init; its status.
inline DB_STATUS init_session(ADF_SESSION_BLOCK& scb) {
    std::memset(&scb, 0, sizeof scb);
    scb.scb_server = started();
    scb.scb_c_width = scb.scb_t_width = scb.scb_i1_width = scb.scb_i2_width = -1;
    scb.scb_i4_width = scb.scb_i8_width = scb.scb_f4_width = scb.scb_f8_width = -1;
    scb.scb_f4_prec = scb.scb_f8_prec = -1;
    scb.scb_outarg_spare = -1;
    scb.scb_query_language = DB_SQL;
    scb.scb_math_mode = ADX_ERR_MATHEX;
    scb.scb_null_len = -1;
    scb.scb_max_string = 32000;
    scb.scb_message_language = 1;
    // A text buffer as the runtime gives one: a status whose text cannot be
    // found then shows as the lookup failure it is.
    static char text[1500];
    scb.scb_error.err_buffer = text;
    scb.scb_error.err_buffer_size = sizeof text;
    return adg_init(&scb);
}

// A counted value (| u16 count | bytes |) with room for at least `room`
// bytes behind the count (zeros past the text).
inline std::vector<u_i1> counted(const std::string& s, size_t room = 0) {
    std::vector<u_i1> out(2 + std::max(room, s.size()), 0);
    const u_i2 n = static_cast<u_i2>(s.size());
    std::memcpy(out.data(), &n, 2);
    std::memcpy(out.data() + 2, s.data(), s.size());
    return out;
}

}  // namespace adftest
