// Fuzz target: the long-value routines over an in-row value that arrived
// from a peer (tag, length words and coupon all taken from the input) and
// segments a stand-in peripheral routine serves from the rest of the input
// (their count words included): the redeem into small output buffers until
// it ends, then left, substring, position and the comparison.
//
// Input: | flags u8 | segment length u8 | output size u8 | 32-byte in-row form | segment bytes ... |
//   flags: bits 0-1 type (long varchar, long byte, long nvarchar), bit 2
//   nullable, bit 3 NULL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adulo.h"
#include "common/hdr/aduredeem.h"

namespace {

// What the stand-in routine serves: raw segments of `seglen` bytes each,
// copied as they stand (their first two bytes are the count).
struct Served {
    const uint8_t* data = nullptr;
    size_t size = 0;
    i4 seglen = 0;
    i4 segments() const { return seglen <= 0 ? 0 : static_cast<i4>((size + static_cast<size_t>(seglen) - 1) / static_cast<size_t>(seglen)); }
};
Served g_served;

DB_STATUS routine(i4 op, ADF_PERIPH_OP_BLOCK* pop) {
    switch (op) {
        case ADP_INFORMATION:
            if (pop->pop_underlying != nullptr) pop->pop_underlying->db_length = g_served.seglen;
            return E_DB_OK;
        case ADP_GET: {
            if (pop->pop_flags & ADP_C_END_MASK) return E_DB_OK;
            const i4 n = g_served.segments();
            i4 want = (pop->pop_flags & ADP_C_RANDOM_MASK) ? pop->pop_segno
                      : (pop->pop_flags & ADP_C_BEGIN_MASK) ? 1
                                                            : pop->pop_segno + 1;
            if (want < 1 || want > n || pop->pop_segment == nullptr ||
                pop->pop_segment->db_length < g_served.seglen) {
                pop->pop_error = E_AD7001_ADP_NONEXT;
                return E_DB_ERROR;
            }
            const size_t at = static_cast<size_t>(want - 1) * static_cast<size_t>(g_served.seglen);
            const size_t take = std::min(static_cast<size_t>(g_served.seglen), g_served.size - at);
            std::memset(pop->pop_segment->db_data, 0, static_cast<size_t>(g_served.seglen));
            std::memcpy(pop->pop_segment->db_data, g_served.data + at, take);
            pop->pop_segno = want;
            if (want == n) {
                pop->pop_error = E_AD7001_ADP_NONEXT;
                return E_DB_WARN;
            }
            return E_DB_OK;
        }
        case ADP_PUT:
            if (pop->pop_flags & ADP_C_BEGIN_MASK) pop->pop_continuation = 1;
            return E_DB_OK;
        default:
            return E_DB_OK;
    }
}

// The shared fuzz session, with the stand-in routine installed once.
ADF_SESSION_BLOCK* session() {
    ADF_SESSION_BLOCK* scb = adufuzz::session();
    Adf_globs->srv_fexi->fexi_slot[ADF_FEXI_PERIPH] = {ADF_FEXI_PERIPH, routine};
    return scb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 3 + ADF_PERIPHERAL_SIZE;
    if (size < kHead) return 0;
    ADF_SESSION_BLOCK* scb = session();
    static const i2 kTypes[4] = {DB_LVCH_TYPE, DB_LBYTE_TYPE, DB_LNVCHR_TYPE, DB_LVCH_TYPE};
    const u_i1 flags = data[0];
    const i2 type = kTypes[flags & 3];
    const bool nullable = (flags & 4) != 0;
    g_served = {data + kHead, size - kHead, 4 + data[1] % 250};
    const i4 out_size = 8 + data[2] % 120;

    alignas(8) char value[ADF_PERIPHERAL_SIZE + 1] = {};
    std::memcpy(value, data + 3, ADF_PERIPHERAL_SIZE);
    value[ADF_PERIPHERAL_SIZE] = (flags & 8) ? 1 : 0;
    DB_VALUE_DESC lv{value, ADF_PERIPHERAL_SIZE + (nullable ? 1 : 0), static_cast<i2>(nullable ? -type : type), 0, -1};

    // The redeem, buffer after buffer, with a bound on the calls.
    std::vector<i8> work((sizeof(ADU_REDEEM_WORKSPACE) + 300) / 8 + 1);
    DB_VALUE_DESC wdesc{work.data(), static_cast<i4>(work.size() * 8), DB_VBYTE_TYPE, 0, -1};
    std::vector<char> out(static_cast<size_t>(out_size));
    for (i4 call = 0, cont = 0; call < 4096; ++call, cont = 1) {
        DB_VALUE_DESC o{out.data(), out_size, lv.db_datatype, 0, -1};
        if (adu_redeem(scb, &o, &lv, &wdesc, cont) != E_DB_INFO) break;
        if (o.db_length < 0 || o.db_length > out_size) __builtin_trap();
    }

    // The functions read the value's length words and segments too.
    lv.db_datatype = type;
    lv.db_length = ADF_PERIPHERAL_SIZE;
    std::vector<i8> fwork(ADU_LO_WS_SUBSTRLEN / 8);
    DB_VALUE_DESC fw{fwork.data(), ADU_LO_WS_SUBSTRLEN, DB_VBYTE_TYPE, 0, -1};
    alignas(8) char res[ADF_PERIPHERAL_SIZE] = {};
    DB_VALUE_DESC r{res, ADF_PERIPHERAL_SIZE, type, 0, -1};
    i4 n = static_cast<i4>(flags >> 4) * 3 + 1;
    DB_VALUE_DESC count{&n, 4, DB_INT_TYPE, 0, -1};
    adu_7lvch_left(scb, &lv, &count, &fw, &r);
    adu_14lvch_substrlen(scb, &lv, &count, &count, &fw, &r);
    i4 at = 0;
    DB_VALUE_DESC pos{&at, 4, DB_INT_TYPE, 0, -1};
    adu_17lvch_position(scb, &lv, &lv, &fw, &pos);
    i4 cmp = 0;
    if (type != DB_LNVCHR_TYPE) adu_longcmp(scb, &lv, &lv, &cmp);
    return 0;
}
