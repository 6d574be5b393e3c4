#!/usr/bin/python3
"""date_part('week') and date_part('iso-week') of every day from 1753-01-01
to 2100-12-31, through qz_ficall (each call through the catalog row, the
date given as varchar text), against Python's strftime('%W') and
date.isocalendar(). Exit status 0 when all agree, 1 otherwise.

    date_weeks.py --ficall PATH [--first YEAR] [--last YEAR]
"""
import argparse
import datetime
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--ficall", required=True)
    ap.add_argument("--first", type=int, default=1753)
    ap.add_argument("--last", type=int, default=2100)
    a = ap.parse_args()

    days, lines = [], []
    d, end = datetime.date(a.first, 1, 1), datetime.date(a.last, 12, 31)
    while d <= end:
        text = d.isoformat().encode().hex()
        days.append(d)
        lines.append("date_part\tv:%s\tv:%s" % (b"week".hex(), text))
        lines.append("date_part\tv:%s\tv:%s" % (b"iso-week".hex(), text))
        d += datetime.timedelta(days=1)
    r = subprocess.run([a.ficall], input="\n".join(lines) + "\n", capture_output=True, text=True, timeout=280)
    if r.returncode != 0:
        print("date_weeks: qz_ficall failed: " + r.stderr.strip(), file=sys.stderr)
        return 1
    out = r.stdout.splitlines()
    if len(out) != len(lines):
        print("date_weeks: qz_ficall answered %d of %d calls" % (len(out), len(lines)), file=sys.stderr)
        return 1
    bad = 0
    for i, d in enumerate(days):
        want = ("int %d" % int(d.strftime("%W")), "int %d" % d.isocalendar()[1])
        got = (out[2 * i], out[2 * i + 1])
        if got != want:
            bad += 1
            if bad <= 20:
                print("MISMATCH %s: week/iso-week %r, Python %r" % (d, got, want))
    print("date_weeks: %d days from %d to %d, %d mismatches" % (len(days), a.first, a.last, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
