// Test helper: random wire bodies written from the wire rules (elements back
// to back, counts before explicit arrays, data values as type, precision,
// length and the value bytes), and drivers that run the decoder and encoder
// over split buffers. Used by the encoding tests only.
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "comm/hdr/gco.h"

namespace gcotest {

struct WireGen {
    std::mt19937 rng;
    std::string out;
    explicit WireGen(u_i4 seed) : rng(seed) {}

    i4 pick(i4 lo, i4 hi) { return std::uniform_int_distribution<i4>(lo, hi)(rng); }
    void raw(size_t n) {
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(pick(0, 255)));
    }
    void text(size_t n) {
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(pick('a', 'z')));
    }
    template <class T> void put(T v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

    // One data value of a datatype picked at random.
    void value() {
        struct Kind { i4 type; i4 len; char shape; };   // f fixed, v varying (count + tail)
        static const Kind kinds[] = {
            {30, 1, 'f'}, {30, 2, 'f'}, {30, 4, 'f'}, {30, 8, 'f'}, {-30, 5, 'f'}, {31, 4, 'f'},
            {31, 8, 'f'}, {-31, 9, 'f'}, {10, 8, 'f'}, {5, 8, 'f'},  {3, 12, 'f'},  {-3, 13, 'f'},
            {4, 4, 'f'},  {38, 1, 'f'}, {12, 8, 'f'}, {11, 16, 'f'}, {20, 0, 'c'}, {32, 0, 'c'},
            {-20, 0, 'c'}, {21, 0, 'v'}, {-21, 0, 'v'}, {37, 0, 'v'}, {24, 0, 'v'}, {26, 0, 'n'},
            {27, 0, 'w'}, {23, 0, 'c'}, {51, 0, 'c'},
        };
        const Kind& k = kinds[pick(0, static_cast<i4>(std::size(kinds)) - 1)];
        i4 nul = k.type < 0 ? 1 : 0;
        put<i4>(k.type);
        put<i4>(0);
        switch (k.shape) {
        case 'f':
            put<i4>(k.len);
            raw(k.len);
            break;
        case 'c': {
            i4 n = pick(0, 20);
            put<i4>(n + nul);
            text(n + nul);
            break;
        }
        case 'n': {
            i4 n = pick(0, 8);
            put<i4>(2 * n);
            raw(2 * n);
            break;
        }
        case 'v':
        case 'w': {
            i4 unit = k.shape == 'w' ? 2 : 1;
            i4 room = unit * pick(0, 12);
            i4 c = pick(0, room / unit);
            put<i4>(2 + room + nul);
            put<i2>(static_cast<i2>(c));
            text(c * unit);
            raw(room - c * unit + nul);
            break;
        }
        }
    }

    void object(const GCA_OBJECT_DESC* od) {
        if (od == gco_od_data_value) return value();
        i4 count = 0;
        for (i4 i = 0; i < od->el_count; ++i) {
            const GCA_ELEMENT& e = od->ddr_list[i];
            bool counts_next = i + 1 < od->el_count && od->ddr_list[i + 1].arr_stat == GCA_VAREXPAR;
            i4 reps = e.arr_stat >= 1 ? e.arr_stat
                      : e.arr_stat == GCA_VARIMPAR ? pick(0, e.od_ptr ? 3 : 24)
                      : e.arr_stat == GCA_VAREXPAR ? count
                                                   : 0;
            if (e.od_ptr) {
                for (i4 r = 0; r < reps; ++r) object(e.od_ptr);
            } else if (counts_next) {
                count = pick(0, od->ddr_list[i + 1].od_ptr ? 3 : 16);
                if (e.tpl.length == 2) put<i2>(static_cast<i2>(count));
                else put<i4>(count);
            } else {
                raw(static_cast<size_t>(reps) * (e.tpl.type == GCO_ATOM_INT || e.tpl.type == GCO_ATOM_FLOAT
                                                     ? e.tpl.length : 1));
            }
        }
    }
};

// Decodes `wire` into `host`, the input cut at `cut` (none when cut >= size).
// Returns the status of the last call; *end is the host end reached.
inline STATUS decode(i4 type, const std::string& wire, size_t cut, std::vector<char>& host,
                     char** end, GCO_DOC* out_doc = nullptr) {
    GCO_DOC d{};
    d.message_type = type;
    d.state = GCO_DONE_STATE;
    char* base = const_cast<char*>(wire.data());
    d.dst1 = host.data();
    d.dst2 = host.data() + host.size();
    size_t pos = 0;
    for (int calls = 0; calls < 64; ++calls) {
        size_t limit = calls == 0 && cut < wire.size() ? cut : wire.size();
        d.src1 = base + pos;
        d.src2 = base + limit;
        d.eod = limit == wire.size();
        STATUS st = gco_decode(&d);
        pos = static_cast<size_t>(d.src1 - base);
        if (st != OK || d.state == GCO_DONE_STATE) {
            *end = d.dst1;
            if (out_doc) *out_doc = d;
            return st;
        }
    }
    return FAIL;
}

// Encodes the host body [host, end) into wire form, the output cut at `cut`.
inline STATUS encode(i4 type, char* host, char* end, size_t cut, std::string& wire,
                     GCO_PROGRAM row = nullptr) {
    std::vector<char> out(1 << 16);
    GCO_DOC d{};
    d.message_type = type;
    d.state = GCO_DONE_STATE;
    d.tod_prog = row;
    d.src1 = host;
    d.src2 = end;
    d.eod = 1;
    d.dst1 = out.data();
    for (int calls = 0; calls < 64; ++calls) {
        size_t at = static_cast<size_t>(d.dst1 - out.data());
        d.dst2 = out.data() + (calls == 0 && at < cut && cut < out.size() ? cut : out.size());
        STATUS st = gco_encode(&d);
        if (st != OK || d.state == GCO_DONE_STATE) {
            wire.assign(out.data(), d.dst1);
            return st;
        }
    }
    return FAIL;
}

}  // namespace gcotest
