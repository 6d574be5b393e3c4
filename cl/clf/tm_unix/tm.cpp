// The clock: unique time stamps, CPU time, the text forms of a stamp and
// the two-digit-year century boundary.

#include <sys/resource.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <unistd.h>

#include "cl/clf/tm_unix/tmtz.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/st.h"

namespace {

MU_LOCK tm_stamp_sem;         // "TM stamp sem": guards the last stamp
std::once_flag tm_stamp_once;
// "TM stamp sem", made on first use; always true.
bool tm_stamp_made() {
    std::call_once(tm_stamp_once, [] { MUw_semaphore(&tm_stamp_sem, "TM stamp sem"); });
    return true;
}
TM_INSTANT tm_last_stamp = {0, 0};
i4 tm_pid_mark = -1;          // process id << 2, taken at the first stamp

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLowerMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};

bool is_leap(i4 y) { return y % 4 == 0 && (y <= 1752 || y % 100 != 0 || y % 400 == 0); }

// Days from 1970-01-01 to y-m-d (proleptic Gregorian).
i8 days_from_civil(i8 y, unsigned m, unsigned d) {
    y -= m <= 2;
    const i8 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<i8>(doe) - 719468;
}

// The calendar fields of a day counted from 1970-01-01 (proleptic
// Gregorian, as the C library's UTC routines have it), reckoned here: those
// routines take the C library's zone lock, which a fork child may inherit
// held.
struct CIVIL {
    i8 year;
    unsigned month;  // 1-12
    unsigned day;    // 1-31
    unsigned wday;   // 0 Sunday
};
CIVIL civil_from_days(i8 z) {
    CIVIL c{};
    c.wday = static_cast<unsigned>((z % 7 + 11) % 7);  // 1970-01-01 a Thursday
    z += 719468;
    const i8 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    c.day = doy - (153 * mp + 2) / 5 + 1;
    c.month = mp < 10 ? mp + 3 : mp - 9;
    c.year = static_cast<i8>(yoe) + era * 400 + (c.month <= 2);
    return c;
}

// Two digits at p, or -1.
int two_digits(const char* p) {
    if (!std::isdigit(static_cast<unsigned char>(p[0])) ||
        !std::isdigit(static_cast<unsigned char>(p[1])))
        return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

}  // namespace

STATUS TMget_stamp(TM_INSTANT* stamp) {
    tm_stamp_made();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    TM_INSTANT now = {static_cast<i4>(tv.tv_sec), static_cast<i4>(tv.tv_usec)};

    MUp_semaphore(&tm_stamp_sem);
    if (tm_pid_mark < 0) tm_pid_mark = static_cast<i4>(getpid()) << 2;
    if (now.TM_secs == tm_last_stamp.TM_secs && now.TM_usecs <= tm_last_stamp.TM_usecs)
        now.TM_usecs = tm_last_stamp.TM_usecs + 1;
    tm_last_stamp = now;
    const i4 mark = tm_pid_mark;
    MUv_semaphore(&tm_stamp_sem);

    now.TM_usecs |= mark & 0xFF;
    *stamp = now;
    return OK;
}

STATUS TMnow(TM_INSTANT* stamp) { return TMget_stamp(stamp); }

namespace {
PC_FORK_LOCK tm_fork = {
    .name = "TM stamp sem", .rank = PC_RANK_TM, .kind = PC_FORK_SEMAPHORE, .taken = true, .lock = &tm_stamp_sem,
    .in_use = tm_stamp_made,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED tm_enlisted{&tm_fork};
}  // namespace

i4 TMsecs() { return static_cast<i4>(std::time(nullptr)); }

STATUS TMsecs_to_stamp(i4 secs, TM_INSTANT* stamp) {
    stamp->TM_secs = secs;
    stamp->TM_usecs = 0;
    return OK;
}

i4 TMcmp_stamp(const TM_INSTANT* a, const TM_INSTANT* b) {
    if (a->TM_secs != b->TM_secs) return a->TM_secs < b->TM_secs ? -1 : 1;
    if (a->TM_usecs != b->TM_usecs) return a->TM_usecs < b->TM_usecs ? -1 : 1;
    return 0;
}

STATUS TMet(TM_INSTANT* t) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    t->TM_secs = static_cast<i4>(tv.tv_sec);
    t->TM_usecs = static_cast<i4>(tv.tv_usec / 1000);
    return OK;
}

i4 TMcpu() {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    const i8 secs = static_cast<i8>(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec;
    const i8 usecs = static_cast<i8>(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec;
    return static_cast<i4>(secs * 1000 + usecs / 1000);
}

i8 TMsteady_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<i8>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

i4 TMms_left(i8 deadline, i8 now) {
    if (deadline <= now) return 0;
    // The difference of two far-apart values is taken unsigned, where it
    // cannot overflow.
    const u_i8 left = static_cast<u_i8>(deadline) - static_cast<u_i8>(now);
    return left > INT32_MAX ? INT32_MAX : static_cast<i4>(left);
}

i4 TMms_until(i8 deadline) { return TMms_left(deadline, TMsteady_ms()); }

// The system's own zone: the C library's zone routines, under its zone
// lock, kept from a fork in another thread.
STATUS TMzone(i4* minutes) {
    const std::time_t now = std::time(nullptr);
    struct tm lt;
    PCclib_begin();
    tzset();
    localtime_r(&now, &lt);
    const long west = timezone;
    PCclib_end();
    i4 m = static_cast<i4>(west / 60);
    if (lt.tm_isdst > 0) m -= 60;
    *minutes = m;
    return OK;
}

STATUS TMstr(const TM_INSTANT* t, char* buffer) {
    i8 secs = t->TM_secs;
    if (TM_ZONE_TABLE* z = tm_tz_default())
        secs += TMtz_search(z, TM_TIMETYPE_GMT, t->TM_secs);
    const i8 days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const i8 in_day = secs - days * 86400;
    const CIVIL c = civil_from_days(days);
    // The C library's ascii time form without its newline.
    // Formatted in room enough for any year, then cut to the caller's 25.
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3u %.2d:%.2d:%.2d %lld", kDays[c.wday], kMonths[c.month - 1],
                  c.day, static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                  static_cast<int>(in_day % 60), static_cast<long long>(c.year));
    std::snprintf(buffer, 25, "%.24s", text);
    return OK;
}

STATUS TMbreak(const TM_INSTANT* t, TM_TIME_PARTS* parts) {
    // "Thu Jan  1 00:00:00 1970"
    //  0   4   8  11 14 17 20
    char text[32];
    TMstr(t, text);
    auto put = [&](char* field, int from, int len) {
        std::memcpy(field, text + from, len);
        field[len] = '\0';
    };
    put(parts->wday, 0, 3);
    put(parts->month, 4, 3);
    put(parts->day, 8, 2);
    put(parts->year, 20, 4);
    put(parts->hour, 11, 2);
    put(parts->mins, 14, 2);
    put(parts->sec, 17, 2);
    return OK;
}

STATUS TMstamp_str(const TM_INSTANT* t, char* buffer) {
    TM_TIME_PARTS p;
    TMbreak(t, &p);
    if (p.day[0] == ' ') p.day[0] = '0';
    // Hundredths: two digits, '0'-padded below 10; of a larger value (a
    // marked stamp may pass 999999 microseconds) only its first two digits.
    char cs[12];
    const i4 hundredths = t->TM_usecs / 10000;
    if (hundredths >= 0 && hundredths < 10)
        std::snprintf(cs, sizeof cs, "0%d", hundredths);
    else
        std::snprintf(cs, sizeof cs, "%d", hundredths);
    std::snprintf(buffer, 24, "%.2s-%.3s-%.4s %.2s:%.2s:%.2s.%.2s", p.day, p.month, p.year,
                  p.hour, p.mins, p.sec, cs);
    return OK;
}

STATUS TMstr_stamp(const char* text, TM_INSTANT* t) {
    t->TM_secs = 0;
    t->TM_usecs = 0;
    if (text == nullptr || std::strlen(text) > 24) return TM_BAD_STAMP;
    char s[32];
    QZSTzapblank(text, s);
    s[24] = '\0';
    const size_t len = std::strlen(s);
    if (len < 11 || s[2] != '-' || s[6] != '-') return TM_BAD_STAMP;

    const int day = two_digits(s);
    if (day < 0) return TM_BAD_STAMP;
    char mon[4];
    for (int i = 0; i < 3; i++)
        mon[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[3 + i])));
    mon[3] = '\0';
    int month = 0;
    for (int i = 0; i < 12; i++)
        if (std::strcmp(mon, kLowerMonths[i]) == 0) month = i + 1;
    if (month == 0) return TM_BAD_STAMP;
    const int hi = two_digits(s + 7), lo = two_digits(s + 9);
    if (hi < 0 || lo < 0) return TM_BAD_STAMP;
    const int year = hi * 100 + lo;

    // Optional fields from here on, each ending the text or followed by the
    // next: [:] hh [:] mm [:] ss [.] cc
    const char* p = s + 11;
    if (*p == ':') p++;
    int hour = 0, minute = 0, second = 0, cs = 0;
    int* fields[] = {&hour, &minute, &second};
    for (int f = 0; f < 3 && *p; f++) {
        if (f > 0 && *p == ':') p++;
        if ((*fields[f] = two_digits(p)) < 0) return TM_BAD_STAMP;
        p += 2;
    }
    if (*p) {
        if (*p == '.') p++;
        if ((cs = two_digits(p)) < 0 || p[2] != '\0') return TM_BAD_STAMP;
    }

    i4 feb = 0;
    TMyrsize(year, &feb);
    const int mdays[] = {31, feb == 366 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1970 || year > 2035 || day < 1 || day > mdays[month - 1] || hour > 23 ||
        minute > 59 || second > 59)
        return TM_BAD_STAMP;

    i8 secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    if (TM_ZONE_TABLE* z = tm_tz_default())
        secs -= TMtz_search(z, TM_TIMETYPE_LOCAL, static_cast<i4>(secs));
    t->TM_secs = static_cast<i4>(secs);
    t->TM_usecs = cs * 10000;
    return OK;
}

STATUS TMyrsize(i4 year, i4* days) {
    if (year < 0) {
        *days = 0;
        return FAIL;
    }
    *days = is_leap(year) ? 366 : 365;
    return OK;
}

STATUS TMtz_year_cutoff(i4* year) {
    // Read once, during single-threaded start-up.
    static bool read = false;
    static i4 cutoff = -1;
    STATUS st = OK;
    if (!read) {
        read = true;
        char* value = nullptr;
        NMgtAt("QZ_DATE_CENTURY_BOUNDARY", &value);
        if (value != nullptr && *value != '\0') {
            i4 v = 0;
            if (CVal(value, &v) != OK) {
                st = TM_BAD_CENTURY;
            } else {
                cutoff = v;
                if (v < 0 || v > 100) st = TM_BAD_CENTURY;
            }
        }
    }
    *year = cutoff;
    return st;
}
