// Tests only: the fuzz entry point of the pre-fetch stream's readers. The
// bytes stand for the server's answer to a multi-row fetch; the stream
// loads it (QZcga3_load_stream) and then hands out values from it
// (QZcga5_get_data, and in line as the runtime reads a column) in every
// read mode, as a cursor's rows would be read; the messages after a
// response are the next fetch's answer, loaded into the same stream.
//
//   [0..1] row length (u16)  [2] wanted rows  [3] read plan
//   then messages: [type: 0 tuples, 1 error, 2 response, 0xf0 to 0xf5 an
//                   expedited form (cgcfake::expedited), else as given]
//                  [u16 length] [that many bytes, fewer at the end]
//
// Nothing here may crash, hang or read out of bounds, whatever the bytes.
// What comes on the expedited channel is no part of an answer: the bytes
// are run twice, without and with it, and each load of the second run
// reads on to the same place of the answers as the first; a load that
// took something from the expedited channel fails, one that took nothing
// loads what the first run's did. Else the process stops.
// Returns how many values were handed out whole.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "embed/client/cgc_fake.h"

namespace cgcfake {

// What one load left: its result, how many pieces of each channel wait,
// what the stream kept, and the values handed out after it.
struct LoadSeen {
    i4 result;
    size_t normal_left;
    bool took_expedited;
    bool failed;
    std::string kept;
    GCA_RE_DATA response;
    int whole;
};

// One run over the bytes, without the expedited forms or with them.
inline int prefetch_run(const u_i1* data, size_t size, bool with_expedited, std::vector<LoadSeen>* seen) {
    if (size < 4) return 0;
    Scope scope;
    Block blk(24 + 64);
    scope.f.channels = true;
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
        if (sel >= 0xf0 && sel < 0xf0 + EXP_FORMS) {
            if (with_expedited) scope.f.in.push_back(expedited(static_cast<u_i1>(sel - 0xf0)));
        } else {
            queue(scope.f, type, std::string(reinterpret_cast<const char*>(data + at), n), 16 + plan % 48);
        }
        at += n;
    }
    scope.f.receive_limit = 4 * static_cast<i4>(scope.f.in.size()) + 32;
    auto left = [&scope](bool expedited_channel) {
        size_t k = 0;
        for (const Piece& p : scope.f.in) k += p.expedited == expedited_channel ? 1 : 0;
        return k;
    };
    CGC_PREFETCH_STREAM* ps = nullptr;
    if (QZcga1_open_stream(blk.cgc, false, "fuzz", row_length, wanted, &ps) != 0) return 0;
    int whole = 0;
    // Fetch after fetch on the one stream: a later load may take the
    // message kept from the one before.
    for (i4 load = 0; load < 4; ++load) {
        blk.cgc->cgc_msg_flags = 0;   // as the next fetch's query leaves them
        const size_t expedited_before = left(true);
        const i4 result = QZcga3_load_stream(blk.cgc, ps);
        LoadSeen s{result, left(false), left(true) != expedited_before, (blk.cgc->cgc_assoc_flags & CGC_A_FAILED) != 0,
                   "", ps->cps_response, 0};
        for (const CGC_STREAM_MESSAGE* m = ps->cps_messages; m != nullptr; m = m->csm_next) {
            s.kept += std::to_string(m->csm_type) + ":";
            if (m->csm_type == GCA_TUPLES) s.kept.append(m->csm_data, static_cast<size_t>(m->csm_length));
        }
        if (s.result != 0 || ps->cps_messages == nullptr) {
            seen->push_back(s);
            break;
        }
        ps->cps_flags |= CGC_PS_READING;
        blk.cgc->cgc_prefetch = ps;
        static constexpr i4 kinds[3] = {CGC_CVAR_NONE, CGC_CVAR_CHAR, -CGC_CVAR_CHAR};
        char value[300];
        for (i4 i = 0; i < 10000 && ps->cps_messages != nullptr; ++i) {
            // plan 0: every value a nullable compressed one of row-length bytes
            const i4 kind = plan == 0 ? -CGC_CVAR_CHAR : kinds[(plan + i) % 3];
            const i4 width = plan == 0 ? (row_length < 290 ? row_length : 290) : 3 + (plan * 7 + i * 13) % 290;
            // By the stream reader, skipping or not, or as the runtime reads
            // a column: the value at hand in the first saved message copied
            // or taken where it lies.
            i4 got;
            switch (i % 4) {
            case 0: got = QZcga5_get_data(blk.cgc, GCA_TUPLES, width, value, kind); break;
            case 1: got = QZcga5_get_data(blk.cgc, GCA_TUPLES, width, nullptr, kind); break;
            default: {
                const i2 type = kind == CGC_CVAR_NONE ? DB_CHA_TYPE : kind < 0 ? -DB_VCH_TYPE : DB_VCH_TYPE;
                DB_VALUE_DESC v{value, width, type, 0, -1};
                const i4 read = QZcgc_read_column(blk.cgc, CGC_GET_COLUMN, kind, i % 4 == 3, &v);
                got = read == -1 ? -1 : read == 1 ? width : 0;
                // A value taken where it lies is read whole (at most its width).
                if (read == 1 && v.db_data != value) std::memcpy(value, v.db_data, static_cast<size_t>(v.db_length));
                break;
            }
            }
            if (got != width && got != -1) break;
            if (got == width) ++s.whole;
        }
        whole += s.whole;
        seen->push_back(s);
        ps->cps_flags &= ~CGC_PS_READING;
        blk.cgc->cgc_prefetch = nullptr;
    }
    QZcga2_close_stream(blk.cgc, ps);
    if (scope.f.receives > scope.f.receive_limit) std::abort();   // a load spun
    return whole;
}

inline int cgc_fuzz_prefetch_stream(const u_i1* data, size_t size) {
    std::vector<LoadSeen> plain, mixed;
    prefetch_run(data, size, false, &plain);
    const int whole = prefetch_run(data, size, true, &mixed);
    for (size_t i = 0; i < mixed.size() && i < plain.size(); ++i) {
        const LoadSeen& a = plain[i];
        const LoadSeen& b = mixed[i];
        if (b.failed) break;   // the line given up (a frame without its message)
        if (b.normal_left != a.normal_left) std::abort();
        if (b.took_expedited) {
            if (b.result == 0) std::abort();
            break;   // the stream was reset: the runs part here
        }
        if (b.result != a.result || b.kept != a.kept || b.whole != a.whole ||
            std::memcmp(&b.response, &a.response, sizeof b.response) != 0)
            std::abort();
    }
    return whole;
}

}  // namespace cgcfake
