"""The stand-in scripts as a user meets them: usage lines that name the
script, `down` on a directory that holds no set, `down` on a set that `up`
left half made while another program reads one of its files, `tools/demo`
stopped while `up` makes the cluster (and again while it cleans up), and,
with a real cluster, `up` stopped by Ctrl-C and `down` finishing under
Ctrl-C after Ctrl-C."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.dirname(HERE)
TOP = os.path.dirname(os.path.dirname(STANDIN))
sys.path.insert(0, STANDIN)

import cluster  # noqa: E402

# What up leaves when it is stopped in initdb: the cluster's directory made
# and recorded in DIR/pgdir, part of its data directory written.
HALF_UP = """import os, sys
sys.path.insert(0, sys.argv[1])
import cluster
os.makedirs(sys.argv[2], mode=0o700, exist_ok=True)
home = cluster.pg_home(sys.argv[2])
os.makedirs(os.path.join(home, "data", "base", "1"))
with open(os.path.join(home, "data", "base", "1", "1259"), "wb") as f:
    f.write(bytes(8192))
with open(os.path.join(os.path.dirname(sys.argv[2]), "half-made"), "w") as f:
    f.write(home)
"""


def ignores_sigint(pid):
    """Whether process PID ignores SIGINT (False when it is gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigIgn:"):
                    return (int(line.split()[1], 16) >> (signal.SIGINT - 1)) & 1 == 1
    except OSError:
        pass
    return False


def python_started(pid):
    """Whether process PID runs cluster.py."""
    return any(a.endswith(b"/cluster.py") for a in cluster.proc_args(pid))


class Scripts(unittest.TestCase):
    def scratch(self):
        d = tempfile.mkdtemp(prefix="qz-scripts-")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        return d

    def forget_cluster(self, d):
        """Removes, after the test, a cluster directory DIR/pgdir still names."""
        def remove():
            home = cluster.recorded_pg_home(d)
            if home:
                shutil.rmtree(home, ignore_errors=True)
        self.addCleanup(remove)

    def run_script(self, name, *args):
        return subprocess.run([os.path.join(STANDIN, name)] + list(args), capture_output=True,
                              text=True, timeout=60, stdin=subprocess.DEVNULL)

    def start_script(self, name, *args):
        """The script in a process group of its own, as a terminal's
        foreground job: a signal to the group is what Ctrl-C sends."""
        p = subprocess.Popen([os.path.join(STANDIN, name)] + list(args), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        self.addCleanup(p.wait)
        return p

    def remove_set_afterwards(self, d):
        """Stops and removes, after the test, whatever of a set a failed
        test leaves."""
        self.addCleanup(subprocess.run, ["/usr/bin/python3", os.path.join(STANDIN, "cluster.py"),
                                         "down", d], capture_output=True)

    def test_usage_lines_name_the_script(self):
        for name, args, operands in (("up", [], "DIR"), ("down", ["a", "b"], "DIR"),
                                     ("load-tpch", ["d", "db"], "DIR DBNAME TBLDIR")):
            with self.subTest(script=name):
                r = self.run_script(name, *args)
                self.assertEqual((r.returncode, r.stdout), (2, ""))
                self.assertEqual(r.stderr, "usage: %s %s\n" % (os.path.join(STANDIN, name), operands))

    def test_down_on_a_directory_without_a_set_says_so(self):
        top = self.scratch()
        done = os.path.join(top, "done")          # what down leaves of a set
        os.mkdir(done)
        for f in ("env", "dbserver.log", "nameserver.log"):
            open(os.path.join(done, f), "w").close()
        for d in (top, done, os.path.join(top, "none")):
            with self.subTest(dir=d):
                r = self.run_script("down", d)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "standin: %s holds no stand-in set\n" % d)
        self.assertFalse(os.path.exists(os.path.join(top, "none")))

    def test_down_removes_a_half_made_set_while_its_files_are_read(self):
        d = os.path.join(self.scratch(), "set")
        subprocess.run(["/usr/bin/python3", "-c", HALF_UP, STANDIN, d], check=True)
        self.forget_cluster(d)
        home = cluster.recorded_pg_home(d)
        self.assertTrue(home)
        log = os.path.join(d, "dbserver.log")
        open(log, "w").close()
        # A reader in another terminal names the set's files; it is no
        # process of the set.
        readers = [subprocess.Popen(["tail", "-f", path], stdout=subprocess.DEVNULL)
                   for path in (log, os.path.join(home, "data", "base", "1", "1259"))]
        for p in readers:
            self.addCleanup(p.wait)
            self.addCleanup(p.kill)
        r = self.run_script("down", d)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(home))
        self.assertFalse(os.path.exists(os.path.join(d, "pgdir")))
        self.assertTrue(all(p.poll() is None for p in readers))

    def test_an_interrupted_up_says_one_line(self):
        d = os.path.join(self.scratch(), "set")
        self.remove_set_afterwards(d)
        p = self.start_script("up", d)
        # up records the cluster's directory just before it makes it.
        while not os.path.exists(os.path.join(d, "pgdir")) and p.poll() is None:
            time.sleep(0.01)
        os.killpg(p.pid, signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, out, err), (-signal.SIGINT, "", "standin: up interrupted\n"))

    def test_down_finishes_under_repeated_interrupts(self):
        d = os.path.join(self.scratch(), "set")
        self.remove_set_afterwards(d)
        r = self.run_script("up", d)
        self.assertEqual(r.returncode, 0, r.stderr)
        home = cluster.recorded_pg_home(d)
        pids = [cluster.server_pid(d, "ns"), cluster.server_pid(d, "db")] + cluster.pg_pids(home)
        self.assertTrue(all(pids) and len(pids) > 3, pids)
        # The servers run in the session that started them, which the
        # scheduler counts them with, in a process group of their own,
        # which a Ctrl-C to the starting job does not reach.
        for pid in pids[:2]:
            self.assertEqual((os.getsid(pid), os.getpgid(pid)), (os.getsid(0), pid))
        ours = [(pid, cluster.proc_start(pid)) for pid in pids]
        # Ctrl-C after Ctrl-C from the moment down begins until it ends:
        # from when the script ignores them, or (where it does not) when
        # Python has started. A shell killed before its first line is no
        # fault of the script.
        p = self.start_script("down", d)
        while p.poll() is None and not (ignores_sigint(p.pid) or python_started(p.pid)):
            time.sleep(0.001)
        while p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGINT)
            except ProcessLookupError:
                break
            time.sleep(0.002)
        out, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, out, err), (0, "", ""))
        self.assertEqual([pid for pid, start in ours if cluster.proc_start(pid) == start], [])
        self.assertFalse(os.path.exists(home))
        self.assertFalse(any(os.path.exists(os.path.join(d, f)) for f in ("pgdir", "ns.pid", "db.pid")))

    def test_an_interrupted_demo_leaves_no_cluster(self):
        # The demo in a tree of its own, where installing and building do
        # nothing and up makes half a set and then gets Ctrl-C; in the
        # second case Ctrl-C comes again and again until down has removed
        # the set (a helper, made ignoring it, sends it to the whole group).
        again = ("trap '' INT\n(n=0; while [ -e \"$1/pgdir\" ] && [ $n -lt 3000 ]; do "
                 "kill -INT 0; sleep 0.002; n=$((n + 1)); done) &\ntrap - INT\n")
        for name, extra in (("once", ""), ("again while down works", again)):
            with self.subTest(interrupted=name):
                self.interrupted_demo(extra)

    def interrupted_demo(self, extra):
        top = os.path.join(self.scratch(), "src")
        for sub in ("tools/standin", "tools/tpch"):
            shutil.copytree(os.path.join(TOP, sub), os.path.join(top, sub),
                            ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy2(os.path.join(TOP, "tools", "demo"), os.path.join(top, "tools", "demo"))
        fake = os.path.join(top, "fake")
        os.mkdir(fake)
        scripts = {os.path.join(top, "tools", "install-deps"): "exit 0\n",
                   os.path.join(fake, "cmake"): "exit 0\n",
                   os.path.join(top, "tools", "standin", "up"):
                       "/usr/bin/python3 -c '%s' \"$(dirname \"$0\")\" \"$1\"\n%skill -INT 0\nsleep 30\n"
                       % (HALF_UP.replace("'", "\""), extra)}
        for path, body in scripts.items():
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        demo = os.path.join(top, "build", "demo")
        self.forget_cluster(demo)
        r = subprocess.run(["/bin/bash", os.path.join(top, "tools", "demo")], capture_output=True,
                           text=True, timeout=120, stdin=subprocess.DEVNULL, start_new_session=True,
                           env=dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"],
                                    PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(r.returncode, -signal.SIGINT, r.stdout + r.stderr)
        self.assertTrue(os.path.exists(os.path.join(demo, "tbl", "orders.tbl")), r.stderr)
        with open(os.path.join(top, "build", "half-made")) as f:
            self.assertFalse(os.path.exists(f.read()), r.stderr)
        self.assertFalse(os.path.exists(os.path.join(demo, "pgdir")), r.stderr)


if __name__ == "__main__":
    unittest.main()
