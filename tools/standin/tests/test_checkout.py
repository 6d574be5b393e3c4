"""The README's commands from a checkout that lies below a directory only its
owner may enter (mode 0700, as root's home is): generate the sample, `up`,
`load-tpch`, `ordaudit` by name in a shell that sourced DIR/env, `down`.

The checkout is a copy of the files git tracks in this source tree, and of
new ones it does not ignore (the working state, so uncommitted changes are
tried too). It uses the tool and
the installation tree of this build (QZ_BUILD_DIR) rather than building
again: what is tried is that the scripts, the stand-in directory and the
cluster work from such a place. Also: the env file reads back, through a
shell and through envfile.read, as the values it was written from.

Exit status 77 (skipped) when git or the built tool is missing.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.dirname(HERE))

import cluster  # noqa: E402
import envfile  # noqa: E402

BUILD = os.path.abspath(os.environ.get("QZ_BUILD_DIR") or os.path.join(TOP, "build"))
REPORT = re.compile(r"O_ORDERKEY=1\tO_TOTALPRICE = \d+\.\d{6}\tL_TOTALPRICE = \d+\.\d{6}"
                    r"\tDifference   = 0\.000000\n")

# What a user types, from the top of the checkout.
README_STEPS = """set -e
tools/tpch/gen-tpch build/demo/tbl >/dev/null
tools/standin/up build/demo >/dev/null
tools/standin/load-tpch build/demo tpch build/demo/tbl >/dev/null
. build/demo/env
echo "cluster $QZ_STANDIN_PGHOST"
echo "tool $(command -v ordaudit)"
ordaudit -b tpch -o 1
tools/standin/down build/demo
"""


def tracked_files():
    """The files a clone of the working state would hold: tracked and new
    ones, not what git ignores (build trees)."""
    r = subprocess.run(["git", "-C", TOP, "ls-files", "-z", "--cached", "--others",
                        "--exclude-standard"], capture_output=True)
    if r.returncode != 0:
        return None
    return [f for f in r.stdout.decode().split("\0")
            if f and os.path.isfile(os.path.join(TOP, f))]


class EnvFile(unittest.TestCase):
    def test_a_shell_and_envfile_read_the_values_back(self):
        values = [("QZ_A", "plain/path-1.2"), ("QZ_B", "it's here"), ("QZ_C", 'a "b" $HOME `x` \\'),
                  ("QZ_D", ""), ("PATH", "/opt/my tools/bin")]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "env")
            with open(path, "w") as f:
                f.write("".join(cluster.env_line(k, v) for k, v in values))
            own = "/usr/bin:/bin"
            want = [v for _, v in values[:-1]] + ["/opt/my tools/bin:" + own]
            # Sourced once or twice, and with the directory on PATH already
            # (where it stays).
            for sourced, path_before, path_after in ((1, own, want[-1]), (2, own, want[-1]),
                                                     (1, "/bin:/opt/my tools/bin", None)):
                with self.subTest(sourced=sourced, path=path_before):
                    after = path_after or path_before
                    sh = subprocess.run(
                        ["/bin/sh", "-c", '. "$1"; ' * sourced + 'for n in QZ_A QZ_B QZ_C QZ_D PATH; '
                         'do printf "%s\\0" "$(printenv $n)"; done', "sh", path],
                        env=dict(os.environ, PATH=path_before), capture_output=True, text=True,
                        check=True)
                    self.assertEqual(sh.stdout.split("\0")[:-1], want[:-1] + [after])
                    old = os.environ["PATH"]
                    os.environ["PATH"] = path_before
                    try:
                        self.assertEqual(list(envfile.read(path).values()), want[:-1] + [after])
                    finally:
                        os.environ["PATH"] = old


class Checkout(unittest.TestCase):
    def test_readme_steps_below_a_private_home(self):
        home = tempfile.mkdtemp(prefix="qz-home-")          # mode 0700
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        repo = os.path.join(home, "src")
        for f in FILES:
            os.makedirs(os.path.dirname(os.path.join(repo, f)), exist_ok=True)
            shutil.copy2(os.path.join(TOP, f), os.path.join(repo, f))
        demo = os.path.join(repo, "build", "demo")
        # whatever the steps leave behind is stopped and removed
        self.addCleanup(subprocess.run, ["/usr/bin/python3", os.path.join(
            repo, "tools", "standin", "cluster.py"), "down", demo], capture_output=True)
        env = dict(os.environ, QZ_BUILD_DIR=BUILD, PYTHONDONTWRITEBYTECODE="1")
        env.pop("QZ_SYSTEM", None)
        r = subprocess.run(["/bin/bash", "-c", README_STEPS], cwd=repo, env=env,
                           capture_output=True, text=True, timeout=240,
                           stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.splitlines(keepends=True)
        cluster_dir = lines[0].split(" ", 1)[1].strip()
        self.assertEqual(lines[1].strip(), "tool " + os.path.join(BUILD, "embed", "ordaudit"))
        self.assertRegex("".join(lines[2:]), REPORT)
        self.assertFalse(os.path.exists(cluster_dir), "down left " + cluster_dir)
        self.assertFalse(os.path.exists(os.path.join(demo, "pgdir")))
        self.assertEqual(stat.S_IMODE(os.stat(home).st_mode), 0o700)


FILES = tracked_files()

if __name__ == "__main__":
    if not FILES or not os.access(os.path.join(BUILD, "embed", "ordaudit"), os.X_OK):
        print("[  SKIPPED ] needs git and the built ordaudit in %s" % BUILD)
        sys.exit(77)
    unittest.main()
