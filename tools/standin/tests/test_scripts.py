"""The stand-in scripts as a user meets them: usage lines that name the
script, `down` on a directory that holds no set, `down` on a set that `up`
left half made while another program reads one of its files, `tools/demo`
stopped while `up` makes the cluster (and again while it cleans up), and,
with a real cluster, `up` stopped by Ctrl-C, `down` finishing under
Ctrl-C after Ctrl-C, and the demo stopped by Ctrl-C at each of its steps
(with the tree this test runs in as the demo's build)."""

import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.dirname(HERE)
TOP = os.path.dirname(os.path.dirname(STANDIN))
sys.path.insert(0, STANDIN)

import client    # noqa: E402
import cluster   # noqa: E402
import envfile   # noqa: E402
import ownfile   # noqa: E402
import wire      # noqa: E402

# A sample of one order and one line item, in the form of gen-tpch's files.
TINY_SAMPLE = {"orders": "1|7|O|173665.47|1996-01-02|5-LOW|Clerk#000000951|0|one order|\n",
               "lineitem": "1|15|7|1|17|21168.23|0.04|0.02|N|O|1996-03-13|1996-02-12|1996-03-22|"
                           "DELIVER IN PERSON|TRUCK|one item|\n"}
# The files a set writes in its directory.
SET_FILES = ("pgdir", "env", "db.pid", "ns.pid", "db.port", "ns.port", "db.out", "ns.out",
             "dbserver.log", "nameserver.log")


def private(path, owner):
    """Whether path is user id owner's and no other user may read, write
    or enter it."""
    st = os.lstat(path)
    return st.st_uid == owner and stat.S_IMODE(st.st_mode) & 0o077 == 0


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


def sigint_in(pid, mask):
    """Whether SIGINT is in process PID's MASK ("SigIgn": ignored, "SigBlk":
    blocked); False when the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(mask + ":"):
                    return (int(line.split()[1], 16) >> (signal.SIGINT - 1)) & 1 == 1
    except OSError:
        pass
    return False


def python_started(pid):
    """Whether process PID runs cluster.py."""
    return any(a.endswith(b"/cluster.py") for a in cluster.proc_args(pid))


def session_processes(sid):
    """The processes of session SID (pid and arguments), zombies left out."""
    found = []
    for name in os.listdir("/proc"):
        fields = cluster.proc_stat(int(name)) if name.isdigit() else None
        if fields and fields[0] != "Z" and fields[3] == str(sid):
            found.append((int(name), [a.decode(errors="replace") for a in cluster.proc_args(int(name)) if a]))
    return found


def descendants(pid):
    """Process PID and its descendants (pid and arguments): what a step of
    the demo runs, found without reading every process of the machine."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        args = [a.decode(errors="replace") for a in cluster.proc_args(p) if a]
        if args:
            found.append((p, args))
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def python_starting(script, word=None):
    """A moment of the demo: Python starts SCRIPT (a path's last part),
    with WORD among its arguments, and has SIGINT blocked still."""
    def at(procs):
        return any(len(args) > 1 and args[0].endswith("python3")
                   and any(a.endswith("/" + script) for a in args[1:3])
                   and (word is None or word in args) and sigint_in(pid, "SigBlk") for pid, args in procs)
    return at


def command(name, *words):
    """A moment of the demo: a process whose first argument is NAME (a
    path's last part), or whose second is (a script run by its shell),
    holding each of WORDS."""
    def at(procs):
        return any(any(os.path.basename(a) == name for a in args[:2]) and all(w in args for w in words)
                   for _, args in procs)
    return at


# Loaded by every Python program of the demo's copy (PYTHONPATH): the
# moment a server is forked, before up has written its pid file, Ctrl-C
# comes to the whole process group.
AT_FORK = """import os, signal, subprocess
real = subprocess.Popen
class Popen(real):
    def __init__(self, args, *a, **k):
        super().__init__(args, *a, **k)
        if any(str(x).endswith("/servers.py") for x in args):
            os.killpg(0, signal.SIGINT)
subprocess.Popen = Popen
"""


class Base(unittest.TestCase):
    """What the tests share: scratch directories, the scripts, a copy of
    the demo."""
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

    def demo_copy(self, up=None):
        """The demo in a tree of its own: its scripts, an install-deps and
        a cmake that do nothing (or wait, see below), and the tool and
        installation tree of this build (QZ_BUILD_DIR), if built, as its
        build. UP replaces tools/standin/up. The demo's path and its
        environment."""
        top = os.path.join(self.scratch(), "src")
        for sub in ("tools/standin", "tools/tpch"):
            shutil.copytree(os.path.join(TOP, sub), os.path.join(top, sub),
                            ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy2(os.path.join(TOP, "tools", "demo"), os.path.join(top, "tools", "demo"))
        fake = os.path.join(top, "fake")
        os.mkdir(fake)
        # Either waits while QZ_DEMO_WAITS names it.
        scripts = {os.path.join(top, "tools", "install-deps"):
                       "[ \"${QZ_DEMO_WAITS:-}\" != install-deps ] || sleep 30\n",
                   os.path.join(fake, "cmake"):
                       "[ \"$1\" != --build ] || [ \"${QZ_DEMO_WAITS:-}\" != build ] || sleep 30\n"}
        if up:
            scripts[os.path.join(top, "tools", "standin", "up")] = up
        for path, body in scripts.items():
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        build = os.environ.get("QZ_BUILD_DIR")
        if tool_built():
            os.makedirs(os.path.join(top, "build", "embed"))
            os.symlink(os.path.join(build, "embed", "ordaudit"), os.path.join(top, "build", "embed", "ordaudit"))
            os.symlink(os.path.join(build, "inst"), os.path.join(top, "build", "inst"))
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"], PYTHONDONTWRITEBYTECODE="1")
        return os.path.join(top, "tools", "demo"), env


class Scripts(Base):
    def test_usage_lines_name_the_script(self):
        for name, args, operands in (("up", [], "DIR"), ("down", ["a", "b"], "[--if-any] DIR"),
                                     ("down", ["--if-any"], "[--if-any] DIR"),
                                     ("load-tpch", ["d", "db"], "DIR DBNAME TBLDIR")):
            with self.subTest(script=name):
                r = self.run_script(name, *args)
                self.assertEqual((r.returncode, r.stdout), (2, ""))
                self.assertEqual(r.stderr, "usage: %s %s\n" % (os.path.join(STANDIN, name), operands))

    def test_a_file_of_the_set_is_its_owners_alone(self):
        """ownfile.open_private whatever the umask, over a file an earlier
        set left (kept when appended to) and refusing another user's;
        /dev/null is written as it is."""
        d = self.scratch()
        try:
            nobody = pwd.getpwnam("nobody").pw_uid if os.geteuid() == 0 else None
        except KeyError:
            nobody = None
        # (what is there, umask, how it is opened, the content afterwards;
        # None: refused, the file as it was)
        rows = (("nothing", 0, "a", "new\n"), ("nothing", 0o277, "w", "new\n"),
                ("ours, 0644", 0o022, "a", "old\nnew\n"), ("ours, 0666", 0, "w", "new\n"),
                ("another user's, 0666", 0, "a", None), ("another user's, 0666", 0, "w", None))
        for n, (there, mask, how, after) in enumerate(rows):
            with self.subTest(there=there, umask=oct(mask), how=how):
                path = os.path.join(d, "f%d" % n)
                if there != "nothing":
                    with open(path, "w") as f:
                        f.write("old\n")
                    os.chmod(path, int(there[-4:], 8))
                    if after is None:
                        if nobody is None:
                            self.skipTest("another user's file needs root and user nobody")
                        os.chown(path, nobody, -1)
                old = os.umask(mask)
                try:
                    if after is None:
                        with self.assertRaises(PermissionError):
                            ownfile.open_private(path, how)
                        self.assertEqual((os.stat(path).st_uid, stat.S_IMODE(os.stat(path).st_mode)),
                                         (nobody, 0o666))
                        with open(path) as f:
                            self.assertEqual(f.read(), "old\n")
                        continue
                    with ownfile.open_private(path, how) as f:
                        f.write("new\n")
                finally:
                    os.umask(old)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), ownfile.MODE)
                with open(path) as f:
                    self.assertEqual(f.read(), after)
        mode = os.stat(os.devnull).st_mode
        with ownfile.open_private(os.devnull) as f:
            f.write("nothing\n")
        self.assertEqual(os.stat(os.devnull).st_mode, mode)

    def test_every_file_of_a_set_is_its_owners_alone(self):
        """up under umask 0, in a directory other users may read and
        where an earlier set left its files readable by all: after a
        session that wrote every log, each file of the set's directory and
        of the cluster's is its owner's alone, and the earlier lines are
        still there."""
        top = self.scratch()
        d = os.path.join(top, "set")
        os.mkdir(d)
        os.chmod(d, 0o755)
        for name in SET_FILES:
            with open(os.path.join(d, name), "w") as f:
                f.write("left by an earlier set\n")
            os.chmod(os.path.join(d, name), 0o644)
        tbl = os.path.join(top, "tbl")
        os.mkdir(tbl)
        for table, rows in TINY_SAMPLE.items():
            with open(os.path.join(tbl, table + ".tbl"), "w") as f:
                f.write(rows)
        self.remove_set_afterwards(d)
        for script, args in (("up", [d]), ("load-tpch", [d, "tpch", tbl])):
            r = subprocess.run(["/bin/sh", "-c", 'umask 0; exec "$0" "$@"', os.path.join(STANDIN, script)] + args,
                               capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
            self.assertEqual(r.returncode, 0, r.stderr)
        env = envfile.read(os.path.join(d, "env"))
        ns = client.Client(env["QZ_GCN_PORT"], 63)
        self.addCleanup(ns.close)
        self.assertEqual(ns.peer_exchange()["status"], 0)
        self.assertEqual(ns.resolve("tpch")[0], wire.RESOLVED2)
        db = client.Client(env["QZ_STANDIN_DB_PORT"], 68)
        self.addCleanup(db.close)
        self.assertEqual(db.peer_exchange()["status"], 0)
        self.assertEqual(db.recv()[0], wire.ACCEPT)
        self.assertEqual(db.assoc("tpch")[0], wire.ACCEPT)
        self.assertEqual(db.query("select count(*) from orders")["rows"], [[1]])
        self.assertEqual([e["sqlstate"] for e in db.query("alter role r password Sekrit")["errors"]], ["42601"])
        # The cluster's directory is the user's that runs PostgreSQL.
        home = cluster.recorded_pg_home(d)
        pg_owner = pwd.getpwnam(cluster.pg_user()).pw_uid if cluster.pg_user() else os.geteuid()
        walked = {}
        for where, owner in ((d, os.geteuid()), (home, pg_owner)):
            walked[where] = owner
            for root, dirs, files in os.walk(where):
                for name in dirs + files:
                    walked[os.path.join(root, name)] = owner
        del walked[d]                # shared, as the user made it
        self.assertEqual([p for p, owner in walked.items() if not private(p, owner)], [])
        self.assertIn(os.path.join(home, "server.log"), walked)
        self.assertLessEqual({os.path.join(d, f) for f in SET_FILES + ("db.sock", "ns.sock")}, set(walked))
        for name in ("dbserver.log", "nameserver.log", "db.out", "ns.out"):
            with open(os.path.join(d, name)) as f:
                self.assertTrue(f.read().startswith("left by an earlier set\n"), name)
        with open(os.path.join(d, "dbserver.log")) as f:
            log = f.read()
        self.assertIn("text 'alter role <not shown>'", log)
        self.assertNotIn("Sekrit", log)

    def test_down_on_a_directory_without_a_set_says_so(self):
        top = self.scratch()
        done = os.path.join(top, "done")          # what down leaves of a set
        os.mkdir(done)
        for f in ("env", "dbserver.log", "nameserver.log"):
            open(os.path.join(done, f), "w").close()
        # With --if-any (the demo's clean-up) that is no error.
        for d in (top, done, os.path.join(top, "none")):
            for options, status, said in (([], 1, "standin: %s holds no stand-in set\n" % d),
                                          (["--if-any"], 0, "")):
                with self.subTest(dir=d, options=options):
                    r = self.run_script("down", *options, d)
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (status, "", said))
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
        while p.poll() is None and not (sigint_in(p.pid, "SigIgn") or python_started(p.pid)):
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
        up = ("/usr/bin/python3 -c '%s' \"$(dirname \"$0\")\" \"$1\"\n%skill -INT 0\nsleep 30\n"
              % (HALF_UP.replace("'", "\""), extra))
        demo_path, env = self.demo_copy(up=up)
        top = os.path.dirname(os.path.dirname(demo_path))
        demo = os.path.join(top, "build", "demo")
        self.forget_cluster(demo)
        r = subprocess.run(["/bin/bash", demo_path], capture_output=True, text=True, timeout=120,
                           stdin=subprocess.DEVNULL, start_new_session=True, env=env)
        self.assertEqual(r.returncode, -signal.SIGINT, r.stdout + r.stderr)
        self.assertTrue(os.path.exists(os.path.join(demo, "tbl", "orders.tbl")), r.stderr)
        with open(os.path.join(top, "build", "half-made")) as f:
            self.assertFalse(os.path.exists(f.read()), r.stderr)
        self.assertFalse(os.path.exists(os.path.join(demo, "pgdir")), r.stderr)


def signal_if_there(pid, sig):
    """Sends SIG to PID unless it has ended and been reaped."""
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


class DemoSteps(Base):
    """The demo stopped at each of its steps (a CTest test of its own:
    each row makes a cluster)."""

    def test_the_demo_interrupted_at_each_step_ends_by_it_and_leaves_nothing(self):
        # Each moment: a test of the demo's processes, or None where Ctrl-C
        # comes from inside (AT_FORK); the line the step says, if any.
        steps = (("install-deps", command("install-deps"), None),
                 ("build", command("cmake", "--build"), None),
                 ("the sample's generator starting", python_starting("gen-tpch"), "gen-tpch: interrupted"),
                 ("up starting", python_starting("cluster.py", "up"), "standin: up interrupted"),
                 ("up in initdb", command("initdb"), None),
                 ("up between a server's fork and its pid file", None, "standin: up interrupted"),
                 ("load-tpch starting", python_starting("cluster.py", "load-tpch"),
                  "standin: load-tpch interrupted"),
                 ("ordaudit", command("ordaudit"), None))
        for name, moment, said in steps:
            with self.subTest(step=name):
                self.demo_interrupted_at(name, moment, said)

    def demo_interrupted_at(self, name, moment, said):
        demo, env = self.demo_copy()
        env["QZ_DEMO_WAITS"] = name
        d = os.path.join(os.path.dirname(os.path.dirname(demo)), "build", "demo")
        if moment is None:
            hook = os.path.join(self.scratch(), "hook")
            os.mkdir(hook)
            with open(os.path.join(hook, "sitecustomize.py"), "w") as f:
                f.write(AT_FORK)
            env["PYTHONPATH"] = hook
        out = os.path.join(self.scratch(), "out")
        with open(out, "w+") as f:
            p = subprocess.Popen(["/bin/bash", demo], stdout=f, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, start_new_session=True, env=env)
            self.addCleanup(p.wait)
            self.addCleanup(subprocess.run, ["/usr/bin/python3", os.path.join(STANDIN, "cluster.py"),
                                             "down", "--if-any", d], capture_output=True)
            homes = set()
            end = time.monotonic() + 120
            sent = moment is None
            while p.poll() is None and time.monotonic() < end:
                home = cluster.recorded_pg_home(d)
                if home:
                    homes.add(home)
                if not sent:
                    procs = descendants(p.pid)
                    if moment(procs):
                        # ordaudit is held still until the interrupt is there.
                        # (A tool that ended since it was seen is passed over.)
                        tool = [pid for pid, args in procs if os.path.basename(args[0]) == "ordaudit"]
                        for pid in tool:
                            signal_if_there(pid, signal.SIGSTOP)
                        os.killpg(p.pid, signal.SIGINT)
                        for pid in tool:
                            signal_if_there(pid, signal.SIGCONT)
                        sent = True
                time.sleep(0.005)
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            f.seek(0)
            said_all = f.read()
        self.assertTrue(sent, said_all)
        self.assertEqual(p.returncode, -signal.SIGINT, said_all)
        self.assertNotIn("Traceback", said_all)
        self.assertNotIn("Fatal Python error", said_all)
        if said:
            self.assertIn(said + "\n", said_all)
        self.assertEqual(session_processes(p.pid), [], said_all)
        for home in homes:
            self.assertFalse(os.path.exists(home), said_all)
            self.assertEqual([pid for pid in map(int, filter(str.isdigit, os.listdir("/proc")))
                              if home.encode() in b" ".join(cluster.proc_args(pid))], [], said_all)
        self.assertFalse(os.path.exists(os.path.join(d, "pgdir")), said_all)


def tool_built():
    return os.access(os.path.join(os.environ.get("QZ_BUILD_DIR", ""), "embed", "ordaudit"), os.X_OK)


if __name__ == "__main__":
    # DemoSteps runs with this build's tool; without it, status 77 (skipped).
    if sys.argv[1:] == ["DemoSteps"] and not tool_built():
        print("[  SKIPPED ] needs the built ordaudit in QZ_BUILD_DIR")
        sys.exit(77)
    unittest.main()
