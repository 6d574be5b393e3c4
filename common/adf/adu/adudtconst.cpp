// The current instant and the query constants: ad0_1cur_init hands the
// query's instant and the session's zone offset to the date routines;
// adu_dbconst computes each of the eleven query constants once per query
// and caches it in the session's ADF_QUERY_CONSTANTS block, so that every
// use of the current date or time in one query sees the same instant.
//
//   slot  name                 bit    cached as
//   0     _bintim              1      i32 seconds since 1970
//   1..5  _cpu_ms .. _pfault   2..32  i32, from the front end's rows
//   6     current_date         64     ansidate
//   7     current_time         128    time with time zone
//   8     current_timestamp    256    timestamp with time zone
//   9     local_time           512    time with local time zone
//   10    local_timestamp      1024   timestamp with local time zone
#include <cstdlib>
#include <cstring>

#include "cl/hdr/tm.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"

namespace {

constexpr const char* kFile = "adudtconst";
constexpr i4 E_AD1096_DBMSINFO_FAILED = 0x21096;  // a request row's routine failed

constexpr i4 kSlotBintim = 0;
constexpr i4 kSlotCurrentDate = 6;
constexpr i4 kSlotCurrentTime = 7;
constexpr i4 kSlotCurrentTimestamp = 8;
constexpr i4 kSlotLocalTime = 9;
constexpr i4 kSlotLocalTimestamp = 10;

DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}

// The descriptor of slot k inside a constants block.
DB_VALUE_DESC slot_desc(ADF_QUERY_CONSTANTS* q, i4 k) {
    switch (k) {
        case kSlotCurrentDate: return {q->qc_current_date, ADU_ADTE_LEN, DB_ADTE_TYPE, 0, -1};
        case kSlotCurrentTime: return {q->qc_current_time, ADU_TIME_LEN, DB_TMW_TYPE, 9, -1};
        case kSlotCurrentTimestamp: return {q->qc_current_timestamp, ADU_TSTMP_LEN, DB_TSW_TYPE, 9, -1};
        case kSlotLocalTime: return {q->qc_local_time, ADU_TIME_LEN, DB_TME_TYPE, 9, -1};
        case kSlotLocalTimestamp: return {q->qc_local_timestamp, ADU_TSTMP_LEN, DB_TSTMP_TYPE, 9, -1};
        default: return {&q->qc_bintim + k, 4, DB_INT_TYPE, 0, -1};
    }
}

// The query's instant, `_bintim`; *have false when the facility has no
// server block to hold the constant's slot.
DB_STATUS query_instant(ADF_SESSION_BLOCK* scb, i8* instant, bool* have) {
    ADF_SERVER_BLOCK* srv = scb->scb_server != nullptr ? scb->scb_server : Adf_globs;
    *have = srv != nullptr;
    if (srv == nullptr) return E_DB_OK;
    // The slot by its position: a server started without request rows has
    // its slots unnumbered.
    ADF_QUERY_CONSTANT_SLOT bintim = srv->srv_query_constants[kSlotBintim];
    bintim.qc_bit = 1 << kSlotBintim;
    DB_VALUE_DESC out{instant, 8, DB_INT_TYPE, 0, -1};
    return adu_dbconst(scb, &bintim, &out);
}

// Local time of a GMT instant: the sum in 64 bits, kept within the range
// of a clock value.
i4 local_secs(i4 secs, i4 offset) {
    const i8 local = static_cast<i8>(secs) + offset;
    return local > 2147483647 ? 2147483647 : local < 0 ? 0 : static_cast<i4>(local);
}

// Builds one of the five date constants at the query's instant (its
// `_bintim`), with the clock's nanoseconds: every current date and time of
// one query, and the date a time value takes, are then of one instant.
DB_STATUS date_constant(ADF_SESSION_BLOCK* scb, i4 k, DB_VALUE_DESC* slot) {
    i8 now = 0, instant = 0;
    i4 ns = 0;
    adu_clock(&now, &ns);
    bool have = false;
    const DB_STATUS st = query_instant(scb, &instant, &have);
    if (st != E_DB_OK) return st;
    if (have) now = instant;
    const i4 secs = now > 2147483647 ? 2147483647 : now < 0 ? 0 : static_cast<i4>(now);
    const i4 offset = TMtz_search(scb->scb_time_zone, TM_TIMETYPE_GMT, secs);
    ADU_TIME_FIELDS gmt{};
    adu_cvtime(secs, ns, &gmt);
    ADU_DATE_INTERNAL d{};
    d.zone_minutes = static_cast<i2>(offset / 60);
    d.datatype = slot->db_datatype;
    if (k == kSlotCurrentDate) {
        ADU_TIME_FIELDS local{};
        adu_cvtime(local_secs(secs, offset), 0, &local);
        d.year = static_cast<i2>(local.tm_year + 1900);
        d.month = static_cast<i2>(local.tm_mon + 1);
        d.day = local.tm_mday;
        d.status = ADU_DS_ABSOLUTE | ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY;
        return adu_7from_dtntrnl(scb, slot, &d);
    }
    d.seconds = gmt.tm_hour * 3600 + gmt.tm_min * 60 + gmt.tm_sec;
    d.nanoseconds = ns;
    d.flags = ADU_DI_ZONE_SET;
    if (k == kSlotCurrentTime || k == kSlotLocalTime) {
        d.status = ADU_DS_ABSOLUTE | ADU_DS_TIME;
        d.flags |= ADU_DI_DATE_PENDING;
    } else {
        d.year = static_cast<i2>(gmt.tm_year + 1900);
        d.month = static_cast<i2>(gmt.tm_mon + 1);
        d.day = gmt.tm_mday;
        d.status = ADU_DS_ABSOLUTE | ADU_DS_UNITS;
    }
    return adu_7from_dtntrnl(scb, slot, &d);
}

}  // namespace

DB_STATUS adu_dbconst(ADF_SESSION_BLOCK* scb, ADF_QUERY_CONSTANT_SLOT* entry, DB_VALUE_DESC* res) {
    i4 k = 0;
    while (k < ADF_QUERY_CONSTANT_COUNT && entry->qc_bit != (1 << k)) ++k;
    if (k == ADF_QUERY_CONSTANT_COUNT) return internal(scb, __LINE__, "dbmsinfo kbit");

    // A session without a constants block computes every constant afresh.
    ADF_QUERY_CONSTANTS fresh{};
    ADF_QUERY_CONSTANTS* q = scb->scb_query_constants != nullptr ? scb->scb_query_constants : &fresh;
    DB_VALUE_DESC slot = slot_desc(q, k);
    if ((q->qc_computed & entry->qc_bit) == 0) {
        DB_STATUS st = E_DB_OK;
        if (k >= kSlotCurrentDate) {
            st = date_constant(scb, k, &slot);
        } else if (entry->qc_row != nullptr) {
            if (entry->qc_row->dbi_routine(entry->qc_row, nullptr, &slot, &scb->scb_error) != E_DB_OK)
                st = aduErrorFcn(scb, E_AD1096_DBMSINFO_FAILED, kFile, __LINE__, 0);
        } else if (k == kSlotBintim) {
            // Without the front end's row the instant still comes from the
            // clock: 0 would make every current date 1 January 1970.
            i8 now = 0;
            i4 ns = 0;
            adu_clock(&now, &ns);
            q->qc_bintim = static_cast<i4>(now > 2147483647 ? 2147483647 : now);
        } else {
            std::memset(slot.db_data, 0, static_cast<size_t>(slot.db_length));
        }
        if (st != E_DB_OK) return st;
        q->qc_computed |= entry->qc_bit;
    }

    if (std::abs(res->db_datatype) == DB_INT_TYPE) {
        i4 v;
        std::memcpy(&v, slot.db_data, 4);
        switch (res->db_length) {
            case 1: { const i1 x = static_cast<i1>(v); std::memcpy(res->db_data, &x, 1); break; }
            case 2: { const i2 x = static_cast<i2>(v); std::memcpy(res->db_data, &x, 2); break; }
            case 4: std::memcpy(res->db_data, &v, 4); break;
            case 8: { const i8 x = v; std::memcpy(res->db_data, &x, 8); break; }
            default: return internal(scb, __LINE__, "dbmsinfo isz");
        }
        return E_DB_OK;
    }
    if (res->db_length != slot.db_length) return internal(scb, __LINE__, "dbmsinfo len");
    std::memcpy(res->db_data, slot.db_data, static_cast<size_t>(slot.db_length));
    return E_DB_OK;
}

DB_STATUS ad0_1cur_init(ADF_SESSION_BLOCK* scb, ADU_TIME_FIELDS* fields, i4 clock, i4 nsec, i4* offset) {
    scb->scb_curtime_flags |= ADU_CT_CONSULTED;
    i8 instant = 0;
    i4 ns = 0;
    bool have = false;
    const DB_STATUS st = query_instant(scb, &instant, &have);
    if (st != E_DB_OK) return st;
    if (clock || !have) adu_clock(&instant, &ns);
    const i4 secs = instant > 2147483647 ? 2147483647 : instant < 0 ? 0 : static_cast<i4>(instant);
    *offset = TMtz_search(scb->scb_time_zone, TM_TIMETYPE_GMT, secs);
    if (fields != nullptr) adu_cvtime(local_secs(secs, *offset), nsec ? ns : 0, fields);
    return E_DB_OK;
}
