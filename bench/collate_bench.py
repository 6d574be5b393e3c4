#!/usr/bin/python3
"""Cost of one adc_compare of two character values in a UTF-8 session (through
the Unicode collation) against the same compare of the same bytes in a
single-byte session: the instructions callgrind counts inside
measured_compare() of bench/collate_bench.cpp, divided by the compares
made, for values of ASCII, Latin and CJK characters of 20, 200 and 2,000
characters and each pair (equal, first character, middle one, last one,
case of the last, all characters). Prints figures; asserts nothing. Needs
valgrind.

  bench/collate_bench.py [BUILD] [ROUNDS] [TYPE]

BUILD is a build tree (default: build/, best configured with
-DCMAKE_BUILD_TYPE=Release and no sanitizers); its installation tree
BUILD/inst is QZ_SYSTEM. TYPE is the values' type: varchar (default), c,
char or text.
"""

import os
import re
import subprocess
import sys
import tempfile

PAIRS = ["equal", "first", "middle", "last", "case", "other"]
SCRIPTS = ["ascii", "latin", "cjk"]
LENGTHS = [20, 200, 2000]


def per_compare(build, session, pair, rounds, script, chars, vtype):
    """Instructions callgrind counts in the compares, over their number."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, QZ_SYSTEM=os.path.join(build, "inst"), QZ_TIMEZONE_NAME="GMT")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--toggle-collect=*measured_compare*", "--callgrind-out-file=" + out,
             os.path.join(build, "bench", "collate_bench"), session, pair, str(rounds), script, str(chars), vtype],
            env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            for line in f:
                m = re.match(r"(summary|totals): (\d+)", line)
                if m:
                    return int(m.group(2)) / rounds
    raise RuntimeError("no totals in the callgrind output")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    vtype = sys.argv[3] if len(sys.argv) > 3 else "varchar"
    print(f"{vtype}: {'script':6} {'chars':>5} {'pair':8} {'single-byte':>12} {'UTF-8':>10} {'ratio':>7}")
    for script in SCRIPTS:
        for chars in LENGTHS:
            for pair in PAIRS:
                single = per_compare(build, "single", pair, rounds, script, chars, vtype)
                utf8 = per_compare(build, "utf8", pair, rounds, script, chars, vtype)
                print(f"{script:6} {chars:5} {pair:8} {single:12.0f} {utf8:10.0f} {utf8 / single:7.1f}")


if __name__ == "__main__":
    main()
