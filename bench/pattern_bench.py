#!/usr/bin/python3
"""Each row of bench/pattern_bench.cpp in two builds side by side: this
tree's and one of an earlier commit (the executors before a change), with
the cost here over the cost there. Cost is processor time (the bench's own
getrusage figures, the least of ROUNDS runs) or, with --callgrind, the
instructions callgrind counts inside the matches (stable under a loaded
machine; the values are then cut SCALE times shorter). Also the executor
steps and the most states one place held, and whether the answers agree.
Prints figures; asserts nothing.

  bench/pattern_bench.py NOW BEFORE [--rows 16,17] [--rounds N] [--callgrind SCALE]
  bench/pattern_bench.py --make-before COMMIT DIR

NOW and BEFORE are build trees (configured with -DCMAKE_BUILD_TYPE=Release,
no sanitizers) with bench/pattern_bench and the installation tree
(BUILD/inst) built. --make-before makes BEFORE: a detached worktree of
COMMIT at DIR holding this tree's bench source, configured and built in
DIR/build-rel.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LINE = re.compile(r"^\s*(\d+) (\S+)\s+(.*?) over (.*?)\s+([\d.]+) ms\s+(\d+) steps\s+(\d+) states (.*)$")


def run_bench(build, row, rounds, scale):
    """{(row, executor): (pattern, subject, ms, steps, states, answer)} of one run."""
    env = dict(os.environ, QZ_SYSTEM=os.path.join(build, "inst"), QZ_TIMEZONE_NAME="GMT")
    out = subprocess.run([os.path.join(build, "bench", "pattern_bench"), str(rounds), str(row), str(scale)],
                         env=env, check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            rows[(int(m.group(1)), m.group(2))] = (m.group(3).strip(), m.group(4).strip(), float(m.group(5)),
                                                   int(m.group(6)), int(m.group(7)), m.group(8).strip())
        elif "skipped" in line:
            print(line)
    return rows


def instructions(build, row, executor, scale):
    """The instructions callgrind counts in one row's match by one executor."""
    env = dict(os.environ, QZ_SYSTEM=os.path.join(build, "inst"), QZ_TIMEZONE_NAME="GMT")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=*measured_match*",
                        "--callgrind-out-file=" + out, os.path.join(build, "bench", "pattern_bench"), "1", str(row),
                        str(scale), executor], env=env, check=True, capture_output=True)
        with open(out) as f:
            for line in f:
                m = re.match(r"(summary|totals): (\d+)", line)
                if m:
                    return int(m.group(2))
    raise RuntimeError("no totals in the callgrind output")


def make_before(commit, where):
    subprocess.run(["git", "-C", HERE, "worktree", "add", "--detach", where, commit], check=True)
    shutil.copy(os.path.join(HERE, "pattern_bench.cpp"), os.path.join(where, "bench", "pattern_bench.cpp"))
    cmake = os.path.join(where, "bench", "CMakeLists.txt")
    with open(cmake) as f:
        text = f.read()
    if "pattern_bench" not in text:
        with open(cmake, "a") as f:
            f.write("add_executable(pattern_bench pattern_bench.cpp)\n"
                    "target_link_libraries(pattern_bench PRIVATE adf adu)\n")
    build = os.path.join(where, "build-rel")
    subprocess.run(["cmake", "-S", where, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True)
    subprocess.run(["cmake", "--build", build, "-j4", "--target", "pattern_bench", "cl/qz_install_tree"], check=True)
    print("BEFORE is", build)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("now", nargs="?")
    ap.add_argument("before", nargs="?")
    ap.add_argument("--rows", help="row numbers, comma-separated (default: all)")
    ap.add_argument("--rounds", type=int, default=3, help="runs of each build; the least time counts")
    ap.add_argument("--callgrind", type=int, metavar="SCALE", help="count instructions, values SCALE times shorter")
    ap.add_argument("--make-before", nargs=2, metavar=("COMMIT", "DIR"))
    a = ap.parse_args()
    if a.make_before:
        make_before(*a.make_before)
        return 0
    if not a.now or not a.before:
        ap.error("NOW and BEFORE build trees are needed")
    rows = [int(r) for r in a.rows.split(",")] if a.rows else [-1]
    scale = a.callgrind or 1
    print("%-3s %-5s %-32s %-20s %12s %12s %6s %10s %10s %6s %6s %s" %
          ("row", "exec", "pattern", "over", "now", "before", "ratio", "steps now", "before", "states", "before",
           "answers"))
    for row in rows:
        runs = []
        for build in (a.now, a.before):
            best = None
            for _ in range(1 if a.callgrind else a.rounds):
                got = run_bench(build, row, 1, scale)
                if best is None:
                    best = got
                else:
                    best = {k: v if v[2] <= best[k][2] else best[k] for k, v in got.items()}
            if a.callgrind:
                for k in best:
                    best[k] = best[k][:2] + (float(instructions(build, k[0], k[1], scale)),) + best[k][3:]
            runs.append(best)
        now, before = runs
        for key in sorted(now):
            n, b = now[key], before.get(key)
            if b is None:
                continue
            cost = (lambda v: "%.0f" % v) if a.callgrind else (lambda v: "%.2f ms" % v)
            print("%-3d %-5s %-32.32s %-20.20s %12s %12s %6.2f %10d %10d %6d %6d %s" %
                  (key[0], key[1], n[0], n[1], cost(n[2]), cost(b[2]), n[2] / b[2] if b[2] else 0.0, n[3], b[3],
                   n[4], b[4], n[5] if n[5] == b[5] else "DIFFER: %s / %s" % (n[5], b[5])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
