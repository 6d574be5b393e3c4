// Fuzz target: a stored pattern list (datatype 13, from a peer) through the
// checker; a list it accepts is dumped and run by the model executor over a
// value from the same input, which must end without reading outside the
// list or the value.
//
// The same list bytes, unchecked, also go as a stored pattern value (at an
// odd address) to LIKE and to the key builder, which check it themselves.
// The session has a local collation table (every byte weighs 16 x its
// value, 'c' then 'h' is one element, '.' is ignorable, 0xE6 has two
// weights), so a list with the collated flag runs the collated executor.
//
// Input: byte 0 selects the flags (bit 0 WO_CASE, bit 1 BIGNORE) and the
// executor (bit 2 the collated one, else the model), bytes
// 1-2 the value's length n (little-endian, cut to what is there), then n
// value bytes, then the list.
//
// An evaluation's work is at most the complexity limit times the value's
// characters: the harness takes at most kValueBytes of the value and runs
// under a limit of kStates states a place (not the default's 65,536), so
// that the heaviest list still ends far within the fuzzer's time-out.
// Refusals are paths like any other.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/adf/adu/adu_lcoll_image.h"
#include "common/hdr/adc.h"
#include "common/hdr/adg.h"
#include "common/hdr/adi.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"

namespace {

constexpr size_t kValueBytes = 512;
constexpr i4 kStates = 128;

ADU_LOCAL_COLL_TABLE* local_table() {
    static std::vector<char> image = lcolltest::fixture_table();
    return reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(image.data());
}

ADF_SESSION_BLOCK* session() {
    static std::vector<char> server;
    static ADF_SESSION_BLOCK scb{};
    static char text[1500];
    if (server.empty()) {
        server.resize(static_cast<size_t>(adg_srv_size()));
        adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(server.data()), adg_srv_size(), nullptr, 0);
        scb.scb_server = reinterpret_cast<ADF_SERVER_BLOCK*>(server.data());
        scb.scb_c_width = scb.scb_t_width = scb.scb_i1_width = scb.scb_i2_width = -1;
        scb.scb_i4_width = scb.scb_i8_width = scb.scb_f4_width = scb.scb_f8_width = -1;
        scb.scb_f4_prec = scb.scb_f8_prec = -1;
        scb.scb_query_language = DB_SQL;
        scb.scb_null_len = -1;
        scb.scb_max_string = 32000;
        scb.scb_message_language = 1;
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
        adg_init(&scb);
        scb.scb_local_collation = local_table();
        ADU_pat_cmplx_lim = kStates;
    }
    return &scb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    ADF_SESSION_BLOCK* scb = session();
    const u_i1 select = data[0];
    size_t n = static_cast<size_t>(data[1] | (data[2] << 8));
    if (n > size - 3) n = size - 3;
    const size_t taken = n < kValueBytes ? n : kValueBytes;
    std::vector<u_i1> value(2 + taken);
    const u_i2 count = static_cast<u_i2>(taken);
    std::memcpy(value.data(), &count, 2);
    std::memcpy(value.data() + 2, data + 3, taken);
    const size_t list_bytes = size - 3 - n;
    {
        std::vector<u_i1> raw(list_bytes + 1);
        if (list_bytes) std::memcpy(raw.data() + 1, data + 3 + n, list_bytes);
        DB_VALUE_DESC pat{raw.data() + 1, static_cast<i4>(list_bytes), DB_PAT_TYPE, 0, -1};
        DB_VALUE_DESC v{value.data(), static_cast<i4>(value.size()), DB_VCH_TYPE, 0, -1};
        i4 result = 1;
        adu_like_all(scb, &v, &pat, nullptr, 0, &result);
        u_i1 lo[8], hi[8];
        ADF_KEY_REQUEST rq{};
        rq.kr_value = pat;
        rq.kr_opid = ADC_OP_LIKE;
        rq.kr_lokey = {lo, 8, DB_CHA_TYPE, 0, -1};
        rq.kr_hikey = {hi, 8, DB_CHA_TYPE, 0, -1};
        adu_patcomp_kbld(scb, &rq);
    }
    std::vector<u_i2> list(list_bytes / 2 + 1, 0);
    std::memcpy(list.data(), data + 3 + n, list_bytes);
    if (adu_pat_check(nullptr, list.data(), static_cast<i8>(list_bytes)) != E_DB_OK) return 0;
    // The flags of the call replace the list's own escape and case bits.
    u_i4 flags = adu_pat_flags(list.data()) & ~(AD_PAT_WO_CASE | AD_PAT_BIGNORE | AD_PAT_UCS_BASIC | AD_PAT_UNICODE_CE);
    if (select & 1) flags |= AD_PAT_WO_CASE;
    if (select & 2) flags |= AD_PAT_BIGNORE;
    adu_pat_set_flags(list.data(), flags | AD_PAT_UTF8_UCS_BASIC);
    pat_dump(list.data(), "TRACE");
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, list.data());
    if (adu_patcomp_set_pats(&pmb) == E_DB_OK) {
        DB_VALUE_DESC v{value.data(), static_cast<i4>(value.size()), DB_VCH_TYPE, 0, -1};
        ADU_PAT_DATA_ACCESS pda;
        i4 result = 1;
        if (adu_patda_init(scb, &v, &pmb, &pda) == E_DB_OK) {
            if (select & 4)
                adu_pat_execute_col(&pmb, &pda, &result);
            else
                adu_pat_execute(&pmb, &pda, &result);
        }
        adu_patda_term(&pda);
    }
    adu_patcomp_free(&pmb);
    return 0;
}
