#!/usr/bin/python3
"""Cost of one whole check by ordaudit: the instructions of its process
(callgrind) and its wall time, against the stand-in servers on a generated
sample database, and where the instructions go: start-up (up to the first
byte sent), the connect, and each of the two queries (the second with the
process's exit); then the errors memcheck finds in the same check of the
tool as built. Prints figures; asserts nothing. Needs valgrind.

  bench/ordaudit_bench.py [BUILD] [ORDERKEY] [RUNS]

BUILD is a build tree without sanitizers (default: build/, as tools/demo
makes it); the stand-ins run in BUILD/bench and are stopped at the end.
"""

import glob
import os
import re
import statistics
import subprocess
import sys
import time

import sample

PY = "/usr/bin/python3"


# The routine that writes bytes to a peer, and the one that opens each
# statement of the tool.
SEND = "qzsock_send"
STATEMENT = "QZsqMods"
PHASES = ["start-up (up to the first byte sent)", "connect", "first query",
          "second query and exit"]


def split(out):
    """Instructions per phase from the parts callgrind dumped: the parts in
    their order, each ending at the dump that its trigger line names."""
    parts = sorted(glob.glob(out + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
    parts.append(out)  # the part that ends with the process
    counts = [0] * len(PHASES)
    phase = 0
    for path in parts:
        trigger, total = "", 0
        with open(path) as f:
            for line in f:
                if line.startswith("desc: Trigger:"):
                    trigger = line
                elif line.startswith("totals:"):
                    total = int(line.split()[1])
        counts[phase] += total
        if phase == 0 and SEND in trigger:
            phase = 1
        elif STATEMENT in trigger and phase < len(PHASES) - 1:
            phase += 1
    return list(zip(PHASES, counts))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(sample.TOP, "build"))
    key = sys.argv[2] if len(sys.argv) > 2 else "1"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    tool = os.path.join(build, "embed", "ordaudit")
    d = os.path.join(build, "bench")
    with sample.loaded(build, d) as env:
        args = [tool, "-b", "tpch", "-o", key]

        first = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
        print("report:", first.stdout.strip() or first.stdout, "(status %d)" % first.returncode)

        times = []
        for _ in range(runs):
            t0 = time.perf_counter()
            subprocess.run(args, env=env, stdout=subprocess.DEVNULL, timeout=60, check=True)
            times.append(time.perf_counter() - t0)
        print("wall time over %d runs: median %.1f ms, min %.1f ms"
              % (runs, statistics.median(times) * 1e3, min(times) * 1e3))

        out = os.path.join(d, "callgrind.out")
        for old in glob.glob(out + "*"):
            os.remove(old)
        # A dump before every send and before each statement cuts the run
        # into parts; split() adds them up by phase.
        cg = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                             "--dump-before=%s*" % SEND, "--dump-before=%s*" % STATEMENT] + args,
                            env=env, capture_output=True, text=True, timeout=600)
        m = re.search(r"Collected\s*:\s*(\d+)", cg.stderr)
        if m:
            n = int(m.group(1))
            print("instructions of the ordaudit process (callgrind): %d (%.2f million; "
                  "target 1.0 million)" % (n, n / 1e6))
            for phase, count in split(out):
                print("  %-34s %9d (%4.1f%%)" % (phase, count, 100.0 * count / n if n else 0))
        else:
            print("callgrind gave no count:", cg.stderr[-500:])
        print("profiles:", out + "*")

        # Leaks count as errors too: nothing the tool allocates may be lost.
        mc = subprocess.run(["valgrind", "--tool=memcheck", "--leak-check=full"] + args,
                            env=env, capture_output=True, text=True, timeout=600)
        m = re.search(r"ERROR SUMMARY: (\d+) errors", mc.stderr)
        if m:
            print("memcheck errors in the ordaudit process: %s (target 0)" % m.group(1))
            if m.group(1) != "0":
                print(mc.stderr[-4000:])
        else:
            print("memcheck gave no summary:", mc.stderr[-500:])


if __name__ == "__main__":
    main()
