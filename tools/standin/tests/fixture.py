"""The shared stand-in set of the test run: setup generates the sample,
starts everything and loads it as database tpch; cleanup stops it all."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(os.path.dirname(HERE))
PY = "/usr/bin/python3"


def run(*cmd):
    print("+", " ".join(cmd), flush=True)
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL)


def main(what, d):
    cluster = os.path.join(TOOLS, "standin", "cluster.py")
    if what == "setup":
        tbl = os.path.join(d, "tbl")
        run(PY, os.path.join(TOOLS, "tpch", "gen-tpch"), tbl)
        run(PY, cluster, "up", d)
        run(PY, cluster, "load-tpch", d, "tpch", tbl)
    elif what == "cleanup":
        run(PY, cluster, "down", d)
    else:
        raise SystemExit("usage: fixture.py setup|cleanup DIR")


if __name__ == "__main__":
    try:
        main(*sys.argv[1:])
    except subprocess.CalledProcessError as e:
        sys.exit(e.returncode or 1)
