// Fuzz target: the date parser over any text (a varchar from a peer), into
// each date type under each date format, and the date-part functions over
// the parsed value and over raw bytes taken as a stored varneldate.
//
// Input: byte 0 the result type (index into kTypes), byte 1 the date format
// (0..11), byte 2 bit 0 operand mode, bits 1..7 the century cutoff (0..127,
// 127 none); the rest is the text, and its first 12 bytes are also read as a
// stored varneldate.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adc.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adudtparse.h"
#include "common/hdr/adufi.h"

namespace {

constexpr i2 kTypes[] = {DB_DTE_TYPE,  DB_ADTE_TYPE, DB_TMWO_TYPE,  DB_TMW_TYPE,  DB_TME_TYPE,
                         DB_TSWO_TYPE, DB_TSW_TYPE,  DB_TSTMP_TYPE, DB_INYM_TYPE, DB_INDS_TYPE};
constexpr i4 kLengths[] = {12, 4, 10, 10, 10, 14, 14, 14, 3, 12};
constexpr const char* kUnits[] = {"year", "quarter", "month", "week", "iso-week", "day", "hour",
                                  "minute", "second", "microsecond", "nanosecond", "timezone_hour"};

void fixed_clock(i8* s, i4* ns) {
    *s = 1781524800;
    *ns = 123456789;
}

// The shared fuzz session, on a fixed clock.
ADF_SESSION_BLOCK* session() {
    static ADF_SESSION_BLOCK* scb = [] {
        adu_set_clock(fixed_clock);
        return adufuzz::session();
    }();
    return scb;
}

// Runs the part functions over a varneldate value.
void parts(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v) {
    for (const char* u : kUnits) {
        char unit[16];
        const i4 n = static_cast<i4>(std::strlen(u));
        std::memcpy(unit, u, static_cast<size_t>(n));
        DB_VALUE_DESC ud{unit, n, DB_CHA_TYPE, 0, -1};
        i4 out = 0;
        DB_VALUE_DESC res{&out, 4, DB_INT_TYPE, 0, -1};
        adu_dextract(scb, &ud, v, &res);
        char trunc[12];
        DB_VALUE_DESC td{trunc, 12, DB_DTE_TYPE, 3, -1};
        adu_dtruncate(scb, &ud, v, &td);
        f8 f = 0;
        DB_VALUE_DESC fd{&f, 8, DB_FLT_TYPE, 0, -1};
        adu_intrvl_in(scb, &ud, v, &fd);
    }
    char dow[3];
    DB_VALUE_DESC dd{dow, 3, DB_CHR_TYPE, 0, -1};
    adu_1dayofweek(scb, v, &dd);
    i4 cell = 0;
    adu_3datehmap(scb, v, &cell);
    char hash[12];
    DB_VALUE_DESC hd{hash, 12, DB_DTE_TYPE, 0, -1};
    adu_norm_date_hash(scb, v, &hd);
    i4 dst = 0;
    DB_VALUE_DESC sd{&dst, 4, DB_INT_TYPE, 0, -1};
    adu_date_isdst(scb, v, &sd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 4000) return 0;
    ADF_SESSION_BLOCK* scb = session();
    const size_t t = data[0] % (sizeof kTypes / sizeof kTypes[0]);
    scb->scb_date_format = data[1] % 12;
    const i4 operand = data[2] & 1;
    const i4 cutoff = data[2] >> 1;
    scb->scb_year_cutoff = cutoff == 127 ? -1 : cutoff;
    const size_t n = size - 3;
    std::vector<char> text(n + 2);
    const u_i2 count = static_cast<u_i2>(n);
    std::memcpy(text.data(), &count, 2);
    std::memcpy(text.data() + 2, data + 3, n);
    DB_VALUE_DESC src{text.data(), static_cast<i4>(n + 2), DB_VCH_TYPE, 0, -1};
    std::vector<char> out(static_cast<size_t>(kLengths[t]));
    DB_VALUE_DESC res{out.data(), kLengths[t], kTypes[t], static_cast<i2>(data[2] % 10), -1};
    if (adu_0parsedate(scb, &src, &res, operand) == E_DB_OK && kTypes[t] == DB_DTE_TYPE) parts(scb, &res);
    if (n >= 12) {
        char raw[12];
        std::memcpy(raw, data + 3, 12);
        DB_VALUE_DESC rv{raw, 12, DB_DTE_TYPE, 0, -1};
        parts(scb, &rv);
    }
    return 0;
}
