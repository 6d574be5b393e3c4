#!/usr/bin/python3
"""Cost of one whole check by ordaudit: the instructions of its process
(callgrind) and its wall time, against the stand-in servers on a generated
sample database. Prints figures; asserts nothing.

  bench/ordaudit_bench.py [BUILD] [ORDERKEY] [RUNS]

BUILD is a build tree without sanitizers (default: build/, as tools/demo
makes it); the stand-ins run in BUILD/bench and are stopped at the end.
"""

import os
import re
import statistics
import subprocess
import sys
import time

PY = "/usr/bin/python3"
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools", "standin"))

import envfile  # noqa: E402


def sh(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, stdin=subprocess.DEVNULL, **kw)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
    key = sys.argv[2] if len(sys.argv) > 2 else "1"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    tool = os.path.join(build, "embed", "ordaudit")
    d = os.path.join(build, "bench")
    env = dict(os.environ, QZ_BUILD_DIR=build)
    sh(os.path.join(TOP, "tools", "tpch", "gen-tpch"), os.path.join(d, "tbl"),
       stdout=subprocess.DEVNULL, env=env)
    sh(os.path.join(TOP, "tools", "standin", "up"), d, stdout=subprocess.DEVNULL, env=env)
    try:
        sh(os.path.join(TOP, "tools", "standin", "load-tpch"), d, "tpch", os.path.join(d, "tbl"),
           stdout=subprocess.DEVNULL, env=env)
        env.update(envfile.read(os.path.join(d, "env")))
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
        cg = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + args,
                            env=env, capture_output=True, text=True, timeout=600)
        m = re.search(r"Collected\s*:\s*(\d+)", cg.stderr)
        if m:
            n = int(m.group(1))
            print("instructions of the ordaudit process (callgrind): %d (%.2f million; "
                  "target 3 million)" % (n, n / 1e6))
        else:
            print("callgrind gave no count:", cg.stderr[-500:])
        print("profile:", out)
    finally:
        sh(os.path.join(TOP, "tools", "standin", "down"), d, stdout=subprocess.DEVNULL, env=env)


if __name__ == "__main__":
    main()
