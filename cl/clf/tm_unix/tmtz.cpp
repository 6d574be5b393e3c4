// Time-zone tables: loading zone files from the installation's "zoneinfo"
// tree, the process's zone chain, and the offset search.
//
// Zone file (host byte order, little-endian here; docs/zone-files.md):
//
//   0    8  reserved                      (in memory: link to next table)
//   8   48  name, ignored                 (in memory: the requested name)
//  56    4  i32 n, transitions, 0..370
//  60   80  10 types: i32 offset (local - GMT, seconds, within +-26 hours),
//           i8 daylight, 3 pad
// 140   52  not used
// 192   16  reserved                      (in memory: type-index and time
//                                          array addresses)
// 208    n  i8 type index per transition, 0..9
// 208+n 4n  i32 transition instants, GMT seconds since 1970, ascending
//
// The file is exactly 208 + 5n bytes; only its first 2058 bytes are read.
// In memory the times sit at the first 8-byte boundary after the indexes.

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cl/clf/tm_unix/tmtz.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/si.h"

namespace {

// The zone chain; its head is the default zone. Filled during
// single-threaded start-up, never freed.
TM_ZONE_TABLE* tm_chain = nullptr;

// Names are kept (and compared) up to the field's 47 characters, so that a
// 48-character QZ_TIMEZONE_NAME finds its own table again.
constexpr size_t kNameKeep = TM_TZNAME_MAX - 1;

i4 get_i4(const unsigned char* p) {
    i4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A(i): for a local search the offset of the type that starts at
// transition i, else 0.
i8 adj(const TM_ZONE_TABLE* z, i4 kind, i4 i) {
    return kind == TM_TIMETYPE_LOCAL ? z->tzinfo[z->tm_type[i]].gmtoff : 0;
}

constexpr i4 kOutside = -1;  // t lies before the first or after the last transition
constexpr i4 kNoHit = -2;    // the search ended without a hit

// The type that applies at t, by the offset search; kOutside or kNoHit
// where the caller decides. Needs n > 0. Sums are taken in 64 bits: a
// transition at the edge of the 32-bit range plus an offset leaves it.
i4 tz_type_at(const TM_ZONE_TABLE* z, i4 kind, i4 t) {
    const i4 n = z->timecnt;
    const i4* T = z->tm_times;
    const i1* Y = z->tm_type;
    if (t < T[0] + adj(z, kind, 0) || t > T[n - 1] + adj(z, kind, n - 1)) return kOutside;
    i4 low = 0, high = n - 1;
    while (low <= high) {
        const i4 mid = (low + high) / 2;
        const i8 prev = adj(z, kind, mid > 0 ? mid - 1 : 0);
        const i8 cur = adj(z, kind, mid);
        if (t < T[mid] + prev) {
            high = mid - 1;
            continue;
        }
        if (mid == n - 1) return Y[n - 1];
        if (t > T[mid + 1] + cur) {
            low = mid + 1;
            continue;
        }
        // Local time skipped when the clocks went forward.
        if (kind == TM_TIMETYPE_LOCAL && t < T[mid] + cur) return Y[mid + 1];
        if (t != T[mid + 1] + cur) return Y[mid];
        // Exactly at the next change: a GMT instant gets the new type; a
        // local time that occurs twice gets the daylight (earlier) one.
        if (kind == TM_TIMETYPE_LOCAL && z->tzinfo[Y[mid + 1]].isdst) return Y[mid];
        return Y[mid + 1];
    }
    return kNoHit;
}

// The first standard type from type 0 up; type 0 when every type is a
// daylight type.
i4 first_standard(const TM_ZONE_TABLE* z) {
    for (i4 k = 0; k < TM_MAX_TZTYPE; k++)
        if (!z->tzinfo[k].isdst) return k;
    return 0;
}

bool name_eq(const char* a, const char* b) { return strncasecmp(a, b, kNameKeep) == 0; }

// Reads the zone file named by the configuration value `rel` (a path below
// files/zoneinfo, '/'-separated) into buf. Returns the status and the bytes
// read.
STATUS read_zone_file(const char* rel, unsigned char* buf, size_t* got) {
    char locbuf[LO_MAX_LOC + 1];
    LO_PATH loc;
    LO_PATH nmloc;
    if (NMloc(NM_FILES, LO_KIND_DIR, nullptr, &nmloc) != OK) return TM_TZLOC_FAIL;
    if (LOcopy(&nmloc, locbuf, &loc) != OK) return TM_TZLOC_FAIL;
    if (LOfaddpath(&loc, "zoneinfo", &loc) != OK) return TM_TZLOC_FAIL;

    // Every element but the last is a directory.
    char elems[LO_MAX_LOC + 1];
    if (std::strlen(rel) > LO_MAX_LOC) return TM_TZLOC_FAIL;
    std::strcpy(elems, rel);
    char* cur = elems;
    for (char* slash; (slash = std::strchr(cur, '/')) != nullptr; cur = slash + 1) {
        *slash = '\0';
        if (*cur == '\0' || LOfaddpath(&loc, cur, &loc) != OK) return TM_TZLOC_FAIL;
    }
    if (*cur == '\0' || LOfstfile(cur, &loc) != OK) return TM_TZLOC_FAIL;

    FILE* f = nullptr;
    if (SIopen_regular(&loc, &f) != OK || f == nullptr) return TM_NO_TZFILE;
    *got = std::fread(buf, 1, TM_TZ_MAXFILE, f);
    const bool read_failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || read_failed) return TM_TZFILE_BAD;
    return OK;
}

}  // namespace

STATUS tm_tz_build(const unsigned char* data, size_t len, const char* name,
                   TM_ZONE_TABLE** table) {
    *table = nullptr;
    if (len > static_cast<size_t>(TM_TZ_MAXFILE)) len = TM_TZ_MAXFILE;
    if (len < static_cast<size_t>(TM_TZ_HDRSIZE)) return TM_TZFILE_BAD;
    const i4 n = get_i4(data + offsetof(TM_ZONE_TABLE, timecnt));
    if (n < 0 || n > TM_MAX_TZCNT) return TM_TZFILE_BAD;
    if (len != static_cast<size_t>(TM_TZ_HDRSIZE + 5 * n)) return TM_TZFILE_BAD;
    // An index outside the ten types would send every lookup past the type
    // array, a search over unordered times answers nonsense, and an offset
    // far from any real zone's would carry the clock values it is added to
    // out of range: all are refused as malformed.
    for (i4 k = 0; k < TM_MAX_TZTYPE; k++) {
        const i4 off = get_i4(data + offsetof(TM_ZONE_TABLE, tzinfo) + sizeof(TM_TZ_TYPE) * k);
        if (off < -TM_TZ_MAX_OFFSET || off > TM_TZ_MAX_OFFSET) return TM_TZFILE_BAD;
    }
    const unsigned char* idx = data + TM_TZ_HDRSIZE;
    for (i4 i = 0; i < n; i++)
        if (static_cast<i1>(idx[i]) < 0 || idx[i] >= TM_MAX_TZTYPE) return TM_TZFILE_BAD;
    const unsigned char* times = idx + n;
    for (i4 i = 1; i < n; i++)
        if (get_i4(times + 4 * i) <= get_i4(times + 4 * (i - 1))) return TM_TZFILE_BAD;

    const u_i8 idx_room = (static_cast<u_i8>(n) + 7) & ~u_i8{7};
    STATUS st = OK;
    auto* mem = static_cast<unsigned char*>(
        QZMEreqmem(0, TM_TZ_HDRSIZE + idx_room + 4 * static_cast<u_i8>(n), 0, &st));
    if (mem == nullptr) return TM_TZ_NOMEM;
    std::memcpy(mem, data, TM_TZ_HDRSIZE);
    auto* z = reinterpret_cast<TM_ZONE_TABLE*>(mem);
    if (n > 0) {
        std::memcpy(mem + TM_TZ_HDRSIZE, idx, n);
        std::memcpy(mem + TM_TZ_HDRSIZE + idx_room, times, 4 * static_cast<size_t>(n));
        z->tm_type = reinterpret_cast<i1*>(mem + TM_TZ_HDRSIZE);
        z->tm_times = reinterpret_cast<i4*>(mem + TM_TZ_HDRSIZE + idx_room);
    } else {
        z->tm_type = nullptr;
        z->tm_times = nullptr;
    }
    z->next_tz = nullptr;
    std::memset(z->tzname, 0, sizeof z->tzname);
    std::strncpy(z->tzname, name, kNameKeep);
    *table = z;
    return OK;
}

TM_ZONE_TABLE* tm_tz_default() { return tm_chain; }

STATUS TMtz_lookup(const char* name, TM_ZONE_TABLE** table) {
    if (tm_chain == nullptr) return TM_NO_TZNAME;
    TM_ZONE_TABLE* z = tm_chain;
    for (;;) {
        if (name_eq(z->tzname, name)) {
            *table = z;
            return OK;
        }
        if (z->next_tz == nullptr) break;
        z = z->next_tz;
    }
    *table = z;
    return TM_TZ_NOTFOUND;
}

STATUS TMtz_load(const char* name, TM_ZONE_TABLE** table) {
    if (name == nullptr || *name == '\0') return TM_NO_TZNAME;
    TM_ZONE_TABLE* last = nullptr;
    if (tm_chain != nullptr) {
        TM_ZONE_TABLE* found = nullptr;
        const STATUS st = TMtz_lookup(name, &found);
        if (st == OK) {
            *table = found;
            return OK;
        }
        if (st != TM_TZ_NOTFOUND) return st;
        last = found;
    }

    char key[256];
    if (std::snprintf(key, sizeof key, "%s.*.tz.%s", SystemCfgPrefix, name) >=
        static_cast<int>(sizeof key))
        return TM_NO_TZ_ENTRY;
    const char* rel = nullptr;
    if (PMget(key, &rel) != OK || rel == nullptr) return TM_NO_TZ_ENTRY;

    unsigned char buf[TM_TZ_MAXFILE];
    size_t got = 0;
    STATUS st = read_zone_file(rel, buf, &got);
    if (st != OK) return st;
    TM_ZONE_TABLE* z = nullptr;
    st = tm_tz_build(buf, got, name, &z);
    if (st != OK) return st;

    if (last == nullptr)
        tm_chain = z;
    else
        last->next_tz = z;
    *table = z;
    return OK;
}

STATUS TMtz_init(TM_ZONE_TABLE** table) {
    if (tm_chain != nullptr) {
        *table = tm_chain;
        return OK;
    }
    char* value = nullptr;
    NMgtAt("QZ_TIMEZONE_NAME", &value);
    if (value == nullptr || *value == '\0') {
        *table = nullptr;
        return TM_NO_TZNAME;
    }
    char name[TM_TZNAME_MAX + 1];
    std::strncpy(name, value, TM_TZNAME_MAX);
    name[TM_TZNAME_MAX] = '\0';

    STATUS st = PMinit();
    if (st == PM_DUP_INIT) st = OK;
    if (st == OK) st = PMload(nullptr, nullptr);
    if (st != OK) {
        st = (st == PM_BAD_FILE) ? TM_PMFILE_BAD : TM_PMLOAD_FAIL;
    } else {
        TM_ZONE_TABLE* z = nullptr;
        st = TMtz_load(name, &z);
    }

    if (tm_chain == nullptr && strcasecmp(name, "QZGMT") == 0) {
        // The built-in zone: GMT all year, no transitions.
        unsigned char hdr[TM_TZ_HDRSIZE] = {};
        TM_ZONE_TABLE* z = nullptr;
        st = tm_tz_build(hdr, sizeof hdr, "QZGMT", &z);
        if (st == OK) tm_chain = z;
    }
    *table = tm_chain;
    return st;
}

i4 TMtz_search(const TM_ZONE_TABLE* table, i4 kind, i4 t) {
    if (table == nullptr) return 0;
    if (table->timecnt == 0) return table->tzinfo[0].gmtoff;
    const i4 k = tz_type_at(table, kind, t);
    if (k == kOutside) return table->tzinfo[first_standard(table)].gmtoff;
    if (k == kNoHit) return table->tzinfo[0].gmtoff;
    return table->tzinfo[k].gmtoff;
}

i4 TMtz_isdst(const TM_ZONE_TABLE* table, i4 t) {
    if (table == nullptr || table->timecnt == 0) return 0;
    i4 k = tz_type_at(table, TM_TIMETYPE_LOCAL, t);
    if (k == kOutside) return 0;
    if (k == kNoHit) k = 0;
    return table->tzinfo[k].isdst ? 1 : 0;
}
