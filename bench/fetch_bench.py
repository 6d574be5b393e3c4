#!/usr/bin/python3
"""Per-row cost of a fetch and of a COPY: the instructions (callgrind) the
client spends on each LINEITEM row whose decimal, integer, float, date and
character column it fetches into a host variable through the retrieve loop
(bench/fetch_bench.cpp), one column a row and then all six in one row; the
same six through a cursor; and a text COPY of every LINEITEM column into a
file and from it, against the stand-in servers on the generated sample at
scale 0.01. Prints figures; asserts nothing. Needs valgrind.

  bench/fetch_bench.py [--before BUILD0] [BUILD] [KIND...]

(KIND "long" names the long-value kinds.)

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

Then one row holding a long value (an integer and a text value of 1 MB,
then of 50 MB) goes by COPY into a file and from it: the instructions per
byte of the value (the difference of the two runs over the difference of
their lengths), the process's peak memory in each run (its largest
resident set since it started, which it reports itself, from a run without
callgrind) and the same checksums.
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
LONG_KINDS = [
    ("copy-long-into", "COPY of one row with a long value into a file (whole process)"),
    ("copy-long-from", "COPY of that file into an empty table (whole process)"),
]
LONG_BYTES = (1 << 20, 50 << 20)
WHOLE = ("cursor",) + COPY_KINDS
# The retrieve loop's kinds count only the runtime's calls of the loop, not
# the program's checksum around them.
LOOP = ["QZnextget", "QZgetdomio"]
REPORT = re.compile(r"^([\w-]+) rows (\d+) checksum (\S+)$", re.M)


def run(prog, kind, env, files, maxkey, callgrind):
    """(instructions or None, rows, checksum) of one run."""
    args = [prog, kind]
    if kind in COPY_KINDS or kind.startswith("copy-long"):
        args.append(files[maxkey])
    if maxkey is not None:
        args.append(str(maxkey))
    cmd = args
    if callgrind:
        toggles = [] if kind in WHOLE or kind.startswith("copy-long") else ["--toggle-collect=%s*" % f for f in LOOP]
        cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + toggles + args
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = p.communicate(timeout=1800)
    m = re.search(r"Collected\s*:\s*(\d+)", err)
    r = REPORT.search(out)
    if p.returncode != 0 or not r or (callgrind and not m):
        raise SystemExit("%s %s failed (status %d): %s%s" % (prog, kind, p.returncode, out[-300:], err[-500:]))
    checksum = r.group(3)
    if kind in ("copy-into", "copy-long-into"):
        with open(files[maxkey], "rb") as f:
            checksum = hashlib.sha256(f.read()).hexdigest()[:16]
    return (int(m.group(1)) if m else None), int(r.group(2)), checksum


def peak_kb(prog, kind, env, files, n):
    """The largest resident set (KiB) of one run without callgrind, as the
    program reports it: wait4's figure for a child starts from this
    process's own at the fork."""
    args = [prog, kind, files[n], str(n)]
    p = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=1800)
    m = re.search(r"^peak-kb (\d+)$", p.stdout, re.M)
    if p.returncode != 0 or not m:
        raise SystemExit("%s %s %d failed (status %d): %s" % (prog, kind, n, p.returncode, p.stdout[-300:]))
    return int(m.group(1))


def long_values(progs, env, d):
    """The long-value kinds: instructions per byte, peak memory per length."""
    small, big = LONG_BYTES
    print("a long value, instructions per byte (callgrind) and the process's peak memory (KiB):")
    heads = "".join(" %9s  %9s  %9s  %-16s" % ("per byte" + (" " + label if label else ""), "peak 1MB", "peak 50MB",
                                                "checksum 50MB") for label, _ in progs)
    print("  %-14s %-62s%s" % ("kind", "what", heads))
    files = {n: os.path.join(d, "long-%d.txt" % n) for n in LONG_BYTES}
    for kind, what in LONG_KINDS:
        if kind == "copy-long-from":
            for n in LONG_BYTES:
                run(progs[-1][1], "copy-long-into", env, files, n, False)
        line = ""
        for label, prog in progs:
            out = {k: v + "." + (label or "out") for k, v in files.items()}
            use = out if kind == "copy-long-into" else files
            few, _, _ = run(prog, kind, env, use, small, True)
            many, _, checksum = run(prog, kind, env, use, big, True)
            peaks = [peak_kb(prog, kind, env, use, n) for n in LONG_BYTES]
            line += " %9.2f  %9d  %9d  %-16s" % ((many - few) / (big - small), peaks[0], peaks[1], checksum)
        print("  %-14s %-62s%s" % (kind, what, line), flush=True)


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
        if "long" in wanted or not argv[1:]:
            long_values(progs, env, d)


if __name__ == "__main__":
    main()
