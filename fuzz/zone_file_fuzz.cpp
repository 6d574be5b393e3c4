// Fuzz target: zone files. The input is a zone file as TMtz_load reads it
// (at most its first 2058 bytes count); a table built from it answers the
// offset search and the daylight test at every transition and around it,
// at the edges of the clock's range, and serves as a session's zone for the
// current date and time constants and a date's local time at a clock near
// either end of its range.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cl/clf/tm_unix/tmtz.h"
#include "cl/hdr/me.h"
#include "cl/hdr/tm.h"
#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adf.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"

namespace {

i8 clock_now = 0;

void still_clock(i8* s, i4* ns) {
    *s = clock_now;
    *ns = 0;
}

ADF_SESSION_BLOCK* session() {
    static ADF_SESSION_BLOCK* scb = [] {
        ADF_SESSION_BLOCK* s = adufuzz::session();
        s->scb_date_format = 2;
        adu_set_clock(still_clock);
        return s;
    }();
    return scb;
}

// The query constants (current date, time, timestamp, local time and
// timestamp) and the text of a timestamp value in the session's zone.
void constants(ADF_SESSION_BLOCK* scb) {
    ADF_QUERY_CONSTANTS q{};
    scb->scb_query_constants = &q;
    static const struct {
        i4 bit;
        i2 type;
        i4 len;
    } slots[] = {{6, DB_ADTE_TYPE, 4},  {7, DB_TMW_TYPE, 10},   {8, DB_TSW_TYPE, 14},
                 {9, DB_TME_TYPE, 10},  {10, DB_TSTMP_TYPE, 14}};
    for (const auto& s : slots) {
        ADF_QUERY_CONSTANT_SLOT slot{nullptr, 1 << s.bit};
        char out[16] = {};
        DB_VALUE_DESC r{out, s.len, s.type, 9, -1};
        if (adu_dbconst(scb, &slot, &r) != E_DB_OK) continue;
        char shown[64];
        DB_VALUE_DESC t{shown, sizeof shown, DB_CHA_TYPE, 0, -1};
        adu_6datetostr(scb, &r, &t);
    }
    scb->scb_query_constants = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TM_ZONE_TABLE* z = nullptr;
    if (tm_tz_build(data, size, "FUZZ", &z) != OK) return 0;
    std::vector<i4> at = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
    for (i4 i = 0; i < z->timecnt; ++i)
        for (i4 d : {-90000, -3601, -1, 0, 1, 3601, 90000}) {
            const i8 t = static_cast<i8>(z->tm_times[i]) + d;
            if (t >= INT_MIN && t <= INT_MAX) at.push_back(static_cast<i4>(t));
        }
    for (i4 t : at) {
        TMtz_search(z, TM_TIMETYPE_GMT, t);
        TMtz_search(z, TM_TIMETYPE_LOCAL, t);
        TMtz_isdst(z, t);
    }
    ADF_SESSION_BLOCK* scb = session();
    scb->scb_time_zone = z;
    for (i8 now : {i8{0}, i8{86399}, i8{1594814400}, i8{INT_MAX} - 90000, i8{INT_MAX}, i8{INT_MAX} + 1000}) {
        clock_now = now;
        constants(scb);
    }
    scb->scb_time_zone = nullptr;
    MEfree(z);
    return 0;
}
