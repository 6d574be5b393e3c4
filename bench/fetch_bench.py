#!/usr/bin/python3
"""Per-row cost of a fetch and of a COPY: the instructions (callgrind) the
client spends on each LINEITEM row whose decimal, integer, float, date and
character column it fetches into a host variable through the retrieve loop
(bench/fetch_bench.cpp), one column a row and then all six in one row; the
same six through a cursor; and a text COPY of every LINEITEM column into a
file and from it, against the stand-in servers on the generated sample at
scale 0.01. Prints figures; asserts nothing. Needs valgrind.

  bench/fetch_bench.py [--before BUILD0] [BUILD] [KIND...]

BUILD is a build tree without sanitizers (default: build/, configured with
-DCMAKE_BUILD_TYPE=Release); the stand-ins run in BUILD/bench-fetch and are
stopped at the end. With --before, BUILD0 (another such tree, say of the
main branch) runs every kind too, on the same servers, and both figures are
printed side by side. Each kind runs twice, over every row and over the
rows of the first orders (L_ORDERKEY <= SMALL_KEY); the difference of the
two counts divided by the difference of the rows is the cost of one row,
free of start-up, connect and the statement's own cost. The retrieve loop's
kinds count only the runtime's calls of the loop; the cursor and COPY
count the whole process, as a program's user would. The checksum covers
every value the host variables received (cursor: the same as "all"), the
bytes of the file written (copy-into) and the server's digest of the rows
copied in (copy-from), so two builds that print the same one moved the
same bytes.
"""

import hashlib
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
    ("cursor", "the six of all through a cursor (whole process)"),
    ("copy-into", "COPY of the 16 columns as text into a file (whole process)"),
    ("copy-from", "COPY of that file into an empty table (whole process)"),
]
COPY_KINDS = ("copy-into", "copy-from")
WHOLE = ("cursor",) + COPY_KINDS
# The retrieve loop's kinds count only the runtime's calls of the loop, not
# the program's checksum around them.
LOOP = ["QZnextget", "QZgetdomio"]
REPORT = re.compile(r"^([\w-]+) rows (\d+) checksum (\S+)$", re.M)


def run(prog, kind, env, files, maxkey, callgrind):
    """(instructions or None, rows, checksum) of one run."""
    args = [prog, kind]
    if kind in COPY_KINDS:
        args.append(files[maxkey])
    if maxkey is not None:
        args.append(str(maxkey))
    cmd = args
    if callgrind:
        toggles = [] if kind in WHOLE else ["--toggle-collect=%s*" % f for f in LOOP]
        cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + toggles + args
    p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=1800)
    m = re.search(r"Collected\s*:\s*(\d+)", p.stderr)
    r = REPORT.search(p.stdout)
    if p.returncode != 0 or not r or (callgrind and not m):
        raise SystemExit("%s %s failed (status %d): %s%s" % (prog, kind, p.returncode,
                                                             p.stdout[-300:], p.stderr[-500:]))
    checksum = r.group(3)
    if kind == "copy-into":
        with open(files[maxkey], "rb") as f:
            checksum = hashlib.sha256(f.read()).hexdigest()[:16]
    return (int(m.group(1)) if m else None), int(r.group(2)), checksum


def per_row(prog, kind, env, files):
    """(instructions per row, rows, checksum of the run over every row)."""
    big, rows, checksum = run(prog, kind, env, files, None, True)
    small, few, _ = run(prog, kind, env, files, SMALL_KEY, True)
    return ((big - small) / (rows - few) if rows > few else float("nan")), rows, checksum


def main():
    argv = sys.argv[1:]
    before = None
    if argv[:1] == ["--before"]:
        if len(argv) < 2:
            raise SystemExit(__doc__)
        before = os.path.abspath(argv[1])
        argv = argv[2:]
    build = os.path.abspath(argv[0] if argv else os.path.join(sample.TOP, "build"))
    wanted = argv[1:] or [k for k, _ in KINDS]
    builds = ([("before", before)] if before else []) + [("after" if before else "", build)]
    progs = [(label, os.path.join(b, "bench", "fetch_bench")) for label, b in builds]
    d = os.path.join(build, "bench-fetch")
    with sample.loaded(build, d, SCALE) as env:
        print("instructions per row (callgrind), scale %s:" % SCALE)
        heads = "".join(" %9s  %-16s" % ("per row" + (" " + label if label else ""), "checksum")
                        for label, _ in progs)
        print("  %-9s %-62s %7s%s" % ("kind", "what", "rows", heads))
        for kind, what in KINDS:
            if kind not in wanted:
                continue
            files = {None: os.path.join(d, "lineitem.txt"),
                     SMALL_KEY: os.path.join(d, "lineitem-%d.txt" % SMALL_KEY)}
            if kind == "copy-from":
                # The files to read, written by the last build's copy-into.
                for key in files:
                    run(progs[-1][1], "copy-into", env, files, key, False)
            line, rows = "", 0
            for label, prog in progs:
                # Each build writes files of its own.
                out = {k: v + "." + (label or "out") for k, v in files.items()}
                cost, rows, checksum = per_row(prog, kind, env, out if kind == "copy-into" else files)
                line += " %9.0f  %-16s" % (cost, checksum)
            print("  %-9s %-62s %7d%s" % (kind, what, rows, line), flush=True)


if __name__ == "__main__":
    main()
