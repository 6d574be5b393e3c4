// Fuzz target: stored date and time values as they arrive in tuples and
// parameters. Input: byte 0 picks one of the ten types, byte 1 the
// precision, byte 2 the date format; the rest is the stored value. Each
// value is unpacked, compared, written as text and date_gmt, converted into
// every date type, and added to and subtracted from an interval; the clock
// stands still and the session's zone has daylight saving.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cl/hdr/pm.h"
#include "cl/hdr/tm.h"
#include "common/hdr/adc.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adufi.h"

namespace {

constexpr i2 kTypes[] = {DB_DTE_TYPE,  DB_ADTE_TYPE, DB_TMWO_TYPE,  DB_TMW_TYPE,  DB_TME_TYPE,
                         DB_TSWO_TYPE, DB_TSW_TYPE,  DB_TSTMP_TYPE, DB_INYM_TYPE, DB_INDS_TYPE};
constexpr i4 kLengths[] = {12, 4, 10, 10, 10, 14, 14, 14, 3, 12};

void still_clock(i8* s, i4* ns) {
    *s = 1594814400;  // 2020-07-15 12:00:00 GMT
    *ns = 5;
}

ADF_SESSION_BLOCK* session() {
    static ADF_SESSION_BLOCK scb{};
    static std::vector<char> server;
    static char text[1500];
    if (server.empty()) {
        server.resize(static_cast<size_t>(adg_srv_size()));
        adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(server.data()), adg_srv_size(), nullptr, 0);
        scb.scb_server = Adf_globs;
        scb.scb_c_width = scb.scb_t_width = scb.scb_i1_width = scb.scb_i2_width = -1;
        scb.scb_i4_width = scb.scb_i8_width = scb.scb_f4_width = scb.scb_f8_width = -1;
        scb.scb_f4_prec = scb.scb_f8_prec = -1;
        scb.scb_query_language = DB_SQL;
        scb.scb_math_mode = ADX_ERR_MATHEX;
        scb.scb_max_string = 32000;
        scb.scb_message_language = 1;
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
        adg_init(&scb);
        PMinit();  // already done is fine
        PMload(nullptr, nullptr);
        TMtz_load("AMERICA-NEW_YORK", &scb.scb_time_zone);
        adu_set_clock(still_clock);
    }
    return &scb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    ADF_SESSION_BLOCK* scb = session();
    const size_t pick = data[0] % 10;
    const i2 type = kTypes[pick];
    const i2 prec = static_cast<i2>(static_cast<i1>(data[1]));
    scb->scb_date_format = data[2] % 12;
    std::vector<u_i1> bytes(data + 3, data + size);
    if (bytes.size() > 16) bytes.resize(16);
    DB_VALUE_DESC v{bytes.data(), static_cast<i4>(bytes.size()), type, prec, -1};

    ADU_DATE_INTERNAL d;
    adu_6to_dtntrnl(scb, &v, &d);
    i4 cmp = 0;
    adu_4date_cmp(scb, &v, &v, &cmp);
    u_i1 other_bytes[12] = {0x3d, 0, 0xe4, 0x07, 1, 0, 2, 0, 0, 0, 0, 0};
    DB_VALUE_DESC other{other_bytes, 12, DB_DTE_TYPE, 0, -1};
    adu_4date_cmp(scb, &v, &other, &cmp);

    char text[82];
    DB_VALUE_DESC out{text, sizeof text, DB_VCH_TYPE, 0, -1};
    adu_6datetostr(scb, &v, &out);
    char gmt[25];
    DB_VALUE_DESC g{gmt, 25, DB_CHA_TYPE, 0, -1};
    adu_dgmt(scb, &v, &g);
    for (size_t k = 0; k < 10; ++k) {
        u_i1 conv[16];
        DB_VALUE_DESC r{conv, kLengths[k], kTypes[k], prec, -1};
        adu_2datetodate(scb, &v, &r);
    }
    u_i1 ivl[12] = {0x3e, 0, 1, 0, 1, 0, 1, 0, 0x40, 0x31, 0xf7, 0};  // 1 yr 1 mo 1 day 4:30
    DB_VALUE_DESC iv{ivl, 12, DB_DTE_TYPE, 0, -1};
    u_i1 res[12];
    DB_VALUE_DESC rv{res, 12, DB_DTE_TYPE, 0, -1};
    adu_1date_addu(scb, &v, &iv, &rv);
    adu_7date_subu(scb, &v, &iv, &rv);
    adu_7date_subu(scb, &v, &other, &rv);
    adu_date_minus(scb, &v, &rv);
    f8 two = 2.5;
    DB_VALUE_DESC f{&two, 8, DB_FLT_TYPE, 0, -1};
    adu_date_mul(scb, &v, &f, &rv);
    f8 q = 0;
    DB_VALUE_DESC qf{&q, 8, DB_FLT_TYPE, 0, -1};
    adu_date_div(scb, &v, &iv, &qf);
    return 0;
}
