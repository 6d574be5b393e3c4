#!/usr/bin/python3
"""Reference values for the calendar routines of the date functions, from
Python's time, datetime, calendar and zoneinfo modules (the machine's tz
data). Each mode prints one case a line, numbers separated by blanks:

  cvtime    secs  sec min hour mday mon year-1900 wday(0=Sun) yday(0-based)
  daycount  year month day  date.toordinal()+2  (from 14 September 1752)
  timegm    year month day secs-of-day  calendar.timegm clamped to i32
  zones     zone-file-path secs  utcoffset-seconds  dst(0/1)   (1970-2037)

The C++ test (adu_date_test.cpp) computes the same with the library and
compares line by line.
"""
import calendar
import datetime
import random
import sys
import time
import zoneinfo

I32_MAX = 2**31 - 1
I32_MIN = -2**31


def cvtime():
    secs = [d * 86400 + (d * 7919) % 86400 for d in range(0, 24856)]
    secs += [0, 59, 86399, 951782400, 951868799, I32_MAX]
    rnd = random.Random(71)
    secs += [rnd.randrange(0, 2**31) for _ in range(20000)]
    for s in secs:
        if s > I32_MAX:
            continue
        t = time.gmtime(s)
        print(s, t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon - 1, t.tm_year - 1900,
              (t.tm_wday + 1) % 7, t.tm_yday - 1)


def daycount():
    d = datetime.date(1752, 9, 14)
    end = datetime.date(1810, 12, 31)
    one = datetime.timedelta(days=1)
    while d <= end:
        print(d.year, d.month, d.day, d.toordinal() + 2)
        d += one
    step = datetime.timedelta(days=97)
    while d <= datetime.date(9999, 12, 31) - step:
        print(d.year, d.month, d.day, d.toordinal() + 2)
        d += step
    for y, m, dd in [(1800, 2, 28), (1800, 3, 1), (1900, 2, 28), (1900, 3, 1), (2000, 2, 29),
                     (2000, 3, 1), (2100, 3, 1), (9999, 12, 31)]:
        print(y, m, dd, datetime.date(y, m, dd).toordinal() + 2)


def timegm():
    rnd = random.Random(72)
    cases = [(2038, 1, 19, 3 * 3600 + 14 * 60 + 7), (2038, 1, 19, 3 * 3600 + 14 * 60 + 8),
             (1901, 12, 13, 20 * 3600 + 45 * 60 + 52), (1901, 12, 13, 20 * 3600 + 45 * 60 + 51),
             (1970, 1, 1, 0), (1800, 1, 1, 0), (2037, 12, 31, 86399)]
    for _ in range(20000):
        y = rnd.randrange(1800, 2038)
        m = rnd.randrange(1, 13)
        d = rnd.randrange(1, calendar.monthrange(y, m)[1] + 1)
        cases.append((y, m, d, rnd.randrange(0, 86400)))
    for y, m, d, s in cases:
        v = calendar.timegm((y, m, d, 0, 0, 0)) + s
        print(y, m, d, s, max(I32_MIN, min(I32_MAX, v)))


def zones(pairs):
    rnd = random.Random(73)
    lo = calendar.timegm((1970, 1, 1, 0, 0, 0))
    hi = calendar.timegm((2037, 12, 31, 0, 0, 0))
    for path in pairs:
        z = zoneinfo.ZoneInfo(path)
        instants = [rnd.randrange(lo, hi) for _ in range(3000)]
        # Around every change of offset: a second before and at it.
        prev = None
        for t in range(lo, hi, 3600):
            off = datetime.datetime.fromtimestamp(t, z).utcoffset()
            if prev is not None and off != prev:
                instants += [t - 3600, t]
            prev = off
        for t in instants:
            dt = datetime.datetime.fromtimestamp(t, z)
            print(path, t, int(dt.utcoffset().total_seconds()), 1 if dt.dst() else 0)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "zones":
        zones(sys.argv[2:])
    else:
        {"cvtime": cvtime, "daycount": daycount, "timegm": timegm}[mode]()
