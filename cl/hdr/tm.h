// TM: the clock, unique time stamps, their text forms, and the process's
// time-zone tables.
//
// Local time anywhere in the system is computed from zone tables loaded from
// the installation's "zoneinfo" tree (see docs/zone-files.md), never from the
// operating system's zone settings. The first table of the zone chain is the
// process's default zone.
//
// Threads: TMnow/TMget_stamp are safe from any thread ("TM stamp sem" guards
// the last stamp). The zone chain and the century boundary are filled without
// locks and are meant to be set up during single-threaded start-up; after
// that, searching a table is read-only.
#pragma once

#include "cl/hdr/compat.h"

// Seconds since 1970-01-01 00:00:00 GMT, then microseconds.
struct TM_INSTANT {
    i4 TM_secs;
    i4 TM_usecs;
};
static_assert(sizeof(TM_INSTANT) == 8);

inline constexpr i4 TM_MAX_TZTYPE = 10;    // types per zone
inline constexpr i4 TM_MAX_TZCNT = 370;    // transitions per zone
inline constexpr i4 TM_TZ_HDRSIZE = 208;   // header of a zone file / table
inline constexpr i4 TM_TZ_MAXFILE = TM_TZ_HDRSIZE + 5 * TM_MAX_TZCNT;  // 2058
inline constexpr i4 TM_TZNAME_MAX = 48;    // name field: 47 characters + NUL
// Largest type offset a zone file may give, either way: real zones stay
// within about 15 hours of GMT; the margin leaves room, and whoever adds an
// offset to a clock value can count on it.
inline constexpr i4 TM_TZ_MAX_OFFSET = 26 * 3600;

// TMtz_search kinds.
inline constexpr i4 TM_TIMETYPE_GMT = 0;
inline constexpr i4 TM_TIMETYPE_LOCAL = 1;

// One zone type: offset = local time minus GMT in seconds (east positive).
struct TM_TZ_TYPE {
    i4 gmtoff;
    i1 isdst;  // non-zero: daylight saving time
    char pad[3];
};
static_assert(sizeof(TM_TZ_TYPE) == 8);

// A loaded zone: the 208-byte zone-file header with its reserved areas put
// to use (link, requested name, array addresses). The type indexes and the
// transition times follow in the same allocation; both addresses are null
// when the zone has no transitions. From transition i until transition i+1
// the type tm_type[i] applies.
struct TM_ZONE_TABLE {
    TM_ZONE_TABLE* next_tz;          // next loaded table, or null
    char tzname[TM_TZNAME_MAX];      // the name that was asked for
    i4 timecnt;                      // transition count n, 0..370
    TM_TZ_TYPE tzinfo[TM_MAX_TZTYPE];
    char unused[52];
    i1* tm_type;                     // n type indexes, each 0..9
    i4* tm_times;                    // n ascending GMT instants
};
static_assert(sizeof(TM_ZONE_TABLE) == TM_TZ_HDRSIZE);
static_assert(offsetof(TM_ZONE_TABLE, tzname) == 8);
static_assert(offsetof(TM_ZONE_TABLE, timecnt) == 56);
static_assert(offsetof(TM_ZONE_TABLE, tzinfo) == 60);
static_assert(offsetof(TM_ZONE_TABLE, unused) == 140);
static_assert(offsetof(TM_ZONE_TABLE, tm_type) == 192);

// TMbreak's answer: seven NUL-terminated fields of the TMstr text.
struct TM_TIME_PARTS {
    char wday[4];   // "Thu"
    char month[4];  // "Jan"
    char day[3];    // " 1" .. "31"
    char year[5];   // "1970"
    char hour[3];   // "00"
    char mins[3];   // "00"
    char sec[3];    // "00"
};

// Status values (facility 0x11F).
inline constexpr STATUS TM_BAD_STAMP = 0x11F04;        // bad stamp text
inline constexpr STATUS TM_NO_TZNAME = 0x11F05;        // no zone name / none loaded
inline constexpr STATUS TM_NO_TZFILE = 0x11F07;        // zone file cannot be opened
inline constexpr STATUS TM_TZFILE_BAD = 0x11F08;       // zone file malformed
inline constexpr STATUS TM_TZ_NOMEM = 0x11F09;         // no memory for the table
inline constexpr STATUS TM_TZ_NOTFOUND = 0x11F0A;      // zone not in the chain
inline constexpr STATUS TM_PMLOAD_FAIL = 0x11F0B;      // configuration store load failed
inline constexpr STATUS TM_PMFILE_BAD = 0x11F0C;       // store reported 0xD56002
inline constexpr STATUS TM_NO_TZ_ENTRY = 0x11F0D;      // store has no entry for the zone
inline constexpr STATUS TM_TZLOC_FAIL = 0x11F0E;       // zone file location not built
inline constexpr STATUS TM_BAD_CENTURY = 0x11F10;      // bad century boundary

// The current time as a unique stamp (same as TMget_stamp). Always 0.
STATUS TMnow(TM_INSTANT* stamp);
// A stamp that never repeats within the process: microseconds may exceed
// 999999 (no carry) and carry the process id mark in their low 8 bits.
STATUS TMget_stamp(TM_INSTANT* stamp);
// Seconds since 1970 from the system clock.
i4 TMsecs();
// {seconds, 0}. Always 0.
STATUS TMsecs_to_stamp(i4 secs, TM_INSTANT* stamp);
// -1, 0 or 1: seconds first, then microseconds.
i4 TMcmp_stamp(const TM_INSTANT* a, const TM_INSTANT* b);
// Current time with the second field in milliseconds. Always 0.
STATUS TMet(TM_INSTANT* t);
// Processor time of the process (user + system) in milliseconds.
i4 TMcpu();
// The steady clock in milliseconds from an arbitrary start: never set back,
// for deadlines and intervals only. Every reader of elapsed time in the
// system takes it from here.
i8 TMsteady_ms();
// The milliseconds from `now` until `deadline` (TMsteady_ms values) as a
// wait's time-out: 0 once it has passed, never more than INT32_MAX.
i4 TMms_left(i8 deadline, i8 now);
// The same from the present moment.
i4 TMms_until(i8 deadline);
// Minutes west of GMT per the operating system, less 60 in daylight time.
STATUS TMzone(i4* minutes);
// 24-character ascii-time text of the default zone's local time (GMT when
// there is no default zone) plus a NUL: buffer needs 25 bytes.
STATUS TMstr(const TM_INSTANT* t, char* buffer);
// Splits the TMstr text into fields. Always 0.
STATUS TMbreak(const TM_INSTANT* t, TM_TIME_PARTS* parts);
// "dd-mmm-yyyy hh:mm:ss.cc" plus a NUL: buffer needs 24 bytes.
STATUS TMstamp_str(const TM_INSTANT* t, char* buffer);
// Parses the TMstamp_str form as local time of the default zone.
// TM_BAD_STAMP and {0, 0} on any failure.
STATUS TMstr_stamp(const char* text, TM_INSTANT* t);
// 365 or 366 days; a negative year gives 0 days and status 1.
STATUS TMyrsize(i4 year, i4* days);

// The default zone: loads the zone named by QZ_TIMEZONE_NAME (first loading
// the configuration store) unless one exists. *table is the default zone
// or null.
STATUS TMtz_init(TM_ZONE_TABLE** table);
// Finds a zone in the chain or loads it from its zone file and appends it.
// The first zone ever loaded becomes the default zone.
STATUS TMtz_load(const char* name, TM_ZONE_TABLE** table);
// Looks a name up in the chain without regard to case. TM_NO_TZNAME when the
// chain is empty; TM_TZ_NOTFOUND with *table the last table of the chain.
STATUS TMtz_lookup(const char* name, TM_ZONE_TABLE** table);
// The offset in seconds at t; kind TM_TIMETYPE_GMT: t is a GMT instant,
// TM_TIMETYPE_LOCAL: t is a local time in the zone. Null table: 0.
i4 TMtz_search(const TM_ZONE_TABLE* table, i4 kind, i4 t);
// 1 when the local time t falls in daylight saving time, else 0.
i4 TMtz_isdst(const TM_ZONE_TABLE* table, i4 t);
// The two-digit-year century boundary (-1: none). TM_BAD_CENTURY on the
// first call when QZ_DATE_CENTURY_BOUNDARY is bad or outside 0..100.
STATUS TMtz_year_cutoff(i4* year);
