#!/usr/bin/python3
"""Per-row cost of a fetch: the instructions (callgrind) the client runtime
spends in the retrieve loop on each LINEITEM row whose decimal, integer, float, date and
character column it fetches into a host variable through the retrieve loop
(bench/fetch_bench.cpp), one column a row and then all six in one row,
against the stand-in servers on the generated sample at scale 0.01. Prints
figures; asserts nothing. Needs valgrind.

  bench/fetch_bench.py [BUILD] [KIND...]

BUILD is a build tree without sanitizers (default: build/, configured with
-DCMAKE_BUILD_TYPE=Release); the stand-ins run in BUILD/bench-fetch and are
stopped at the end. Each kind runs twice, over every row and over the rows
of the first orders (L_ORDERKEY <= SMALL_KEY); the difference of the two
counts divided by the difference of the rows is the cost of one row, free
of start-up, connect and the query's own cost. The checksum covers every
value the host variable received, so two builds that print the same one
fetched the same bytes.
"""

import os
import re
import subprocess
import sys

import sample

SCALE = "0.01"
SMALL_KEY = 4000
KINDS = [
    ("decimal", "l_extendedprice decimal(15,2) into double"),
    ("integer", "l_orderkey integer into long long"),
    ("float", "cast(l_extendedprice as double precision) into double"),
    ("date", "l_shipdate date into char[11]"),
    ("char", "l_shipmode char(10) into char[11]"),
    ("varchar", "l_comment varchar(44) into char[45]"),
    ("all", "the six above in one row, each into its host variable"),
]
# Only the runtime's own calls of the loop are counted, not the program's
# checksum around them.
LOOP = ["QZnextget", "QZgetdomio"]
REPORT = re.compile(r"^(\w+) rows (\d+) checksum ([0-9a-f]+)$", re.M)


def counted(prog, kind, env, maxkey=None):
    """(instructions, rows, checksum) of one run under callgrind."""
    args = [prog, kind] + ([str(maxkey)] if maxkey is not None else [])
    cg = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                        + ["--toggle-collect=%s*" % f for f in LOOP] + args,
                        env=env, capture_output=True, text=True, timeout=1800)
    m = re.search(r"Collected\s*:\s*(\d+)", cg.stderr)
    r = REPORT.search(cg.stdout)
    if cg.returncode != 0 or not m or not r:
        raise SystemExit("%s %s failed (status %d): %s%s" % (prog, kind, cg.returncode,
                                                             cg.stdout[-300:], cg.stderr[-500:]))
    return int(m.group(1)), int(r.group(2)), r.group(3)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(sample.TOP, "build"))
    wanted = sys.argv[2:] or [k for k, _ in KINDS]
    prog = os.path.join(build, "bench", "fetch_bench")
    with sample.loaded(build, os.path.join(build, "bench-fetch"), SCALE) as env:
        print("instructions per row in QZnextget and QZgetdomio (callgrind), scale %s:" % SCALE)
        print("  %-8s %-58s %7s %9s  %s" % ("kind", "column and host variable", "rows", "per row",
                                            "checksum"))
        for kind, what in KINDS:
            if kind not in wanted:
                continue
            big, rows, checksum = counted(prog, kind, env)
            small, few, _ = counted(prog, kind, env, SMALL_KEY)
            per_row = (big - small) / (rows - few) if rows > few else float("nan")
            print("  %-8s %-58s %7d %9.0f  %s" % (kind, what, rows, per_row, checksum), flush=True)


if __name__ == "__main__":
    main()
