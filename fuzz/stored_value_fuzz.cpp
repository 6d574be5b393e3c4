// Fuzz target: the function library's readers of stored byte strings that
// may come from a peer: aes_decrypt (the ciphertext and the count it
// restores), unhex, qz_ipaddr, qzhexint, hash, hex and intextract. The
// first input byte picks the routine, the rest is the value exactly as
// stored (a 2-byte count, then the bytes), in a block of exactly its size,
// so any read past the value or write past a result is caught.
//
//   | routine (1) | count (u16, as stored) | bytes ... |
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/hdr/adc.h"
#include "common/hdr/adufi.h"

namespace {

ADF_SESSION_BLOCK* session() {
    static std::vector<char> block;
    static ADF_SESSION_BLOCK scb{};
    static char text[1500];
    if (block.empty()) {
        block.resize(static_cast<size_t>(adg_srv_size()));
        adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(block.data()), adg_srv_size(), nullptr, 0);
        scb.scb_server = Adf_globs;
        scb.scb_query_language = DB_SQL;
        scb.scb_math_mode = ADX_ERR_MATHEX;
        scb.scb_max_string = 32000;
        scb.scb_message_language = 1;
        scb.scb_truncation = 1;
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
        adg_init(&scb);
    }
    return &scb;
}

struct Buffer {
    std::unique_ptr<char[]> bytes;
    DB_VALUE_DESC desc;
    Buffer(i2 type, i4 length, const uint8_t* from = nullptr) : bytes(new char[length > 0 ? length : 1]()) {
        if (from != nullptr) std::memcpy(bytes.get(), from, static_cast<size_t>(length));
        desc = {bytes.get(), length, type, 0, -1};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 4096) return 0;
    ADF_SESSION_BLOCK* scb = session();
    const i4 n = static_cast<i4>(size - 1);
    const uint8_t pick = data[0] % 7;
    Buffer value(pick == 2 || pick == 3 ? DB_VCH_TYPE : DB_VBYTE_TYPE, n, data + 1);
    switch (pick) {
        case 0: {
            Buffer key(DB_VBYTE_TYPE, 4);
            Buffer res(DB_VBYTE_TYPE, n);
            adu_aesdecrypt(scb, &value.desc, &key.desc, &res.desc);
            break;
        }
        case 1: {
            Buffer res(DB_VBYTE_TYPE, n / 2 + 2);
            adu_unhex(scb, &value.desc, &res.desc);
            break;
        }
        case 2: {
            Buffer res(DB_VBYTE_TYPE, 18), fixed(DB_BYTE_TYPE, 4);
            adu_ipaddr(scb, &value.desc, &res.desc);
            adu_ipaddr(scb, &value.desc, &fixed.desc);
            break;
        }
        case 3: {
            Buffer res(DB_INT_TYPE, 4);
            adu_hxnum(scb, &value.desc, &res.desc);
            break;
        }
        case 4: {
            Buffer res(DB_INT_TYPE, 4);
            adu_hash(scb, &value.desc, &res.desc);
            break;
        }
        case 5: {
            Buffer res(DB_VCH_TYPE, 2 * n + 2);
            adu_hex(scb, &value.desc, &res.desc);
            break;
        }
        default: {
            // A position around the ends of the value: the last input byte
            // less 2.
            const i4 pos = static_cast<i4>(data[size - 1]) - 2;
            Buffer at(DB_INT_TYPE, 4, reinterpret_cast<const uint8_t*>(&pos)), res(DB_INT_TYPE, 2);
            adu_intextract(scb, &value.desc, &at.desc, &res.desc);
            break;
        }
    }
    return 0;
}
