"""Connects, each on a server instance of its own over the shared
PostgreSQL cluster: a burst of them waits for no accept, and a session
its client releases leaves its connection to PostgreSQL to the next
session of its user, reset, so that a connect need not start a backend."""

from contextlib import closing
import os
import shutil
import signal
import sys
import tempfile
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as C  # noqa: E402
import conn         # noqa: E402
import wire         # noqa: E402
from test_dialogue import query_message, wait_until         # noqa: E402
from test_faults import Instance, db_session                # noqa: E402
from test_users import OTHER, as_other, other_user_missing  # noqa: E402

# Connections at once: more than a small accept queue holds (the servers'
# held 16), as many as a program's threads and a fork's children make.
BURST = 64
# Long enough that nothing kept expires while a test runs.
KEEP_LONG = ["--keep", "600"]


class Burst(unittest.TestCase):
    def test_a_burst_of_connects_waits_for_no_accept(self):
        """While a server takes no connection at all (stopped), a burst of
        connects over either transport is taken by the kernel at once, and
        each is served once the server goes on: none waits for the accept
        loop, nor for a connection request tried again seconds later."""
        for role, proto in (("db", 68), ("ns", 63)):
            d = tempfile.mkdtemp(prefix="standin-burst-")
            self.addCleanup(shutil.rmtree, d, True)
            unix = os.path.join(d, "s")
            inst = Instance(self, role, options=["--unix", unix])
            for transport in ("tcp", "unix"):
                with self.subTest(role=role, transport=transport):
                    os.kill(inst.proc.pid, signal.SIGSTOP)
                    try:
                        burst = []
                        for _ in range(BURST):
                            c = C.Client(inst.port if transport == "tcp" else unix, proto, timeout=60)
                            self.addCleanup(c.close)
                            burst.append(c)
                    finally:
                        os.kill(inst.proc.pid, signal.SIGCONT)
                    for c in burst:
                        self.assertEqual(c.peer_exchange()["status"], 0)
                        if role == "db":
                            self.assertEqual(c.recv()[0], wire.ACCEPT)


def backend(c):
    """[backend id, session name] of session c in PostgreSQL."""
    return c.query("select pg_backend_pid(), current_setting('application_name')")["rows"][0]


def release(test, c):
    """End session c as a client does; the server hangs up once the session
    is over."""
    c.release()
    with test.assertRaises(conn.Closed):
        c.recv()


def commit(test, c):
    c.send(wire.COMMIT)
    test.assertEqual(c.read_reply()["response"]["rqstatus"], 0)


def outcome(r):
    return [e["sqlstate"] for e in r["errors"]], r["rows"]


def backend_gone(pid):
    with closing(C.pg_connect()) as pg:
        return not pg.execute("select count(*) from pg_stat_activity where pid = %s",
                              (pid,)).fetchone()[0]


class Kept(unittest.TestCase):
    T = "qz_kept_%d" % os.getpid()

    @classmethod
    def setUpClass(cls):
        # One server for the tests that keep connections long: each takes
        # the connection it left last, whatever else is kept.
        cls.inst = Instance(types.SimpleNamespace(addCleanup=cls.addClassCleanup), "db", options=KEEP_LONG)

    def setUp(self):
        with closing(C.pg_connect()) as pg:
            pg.execute("create table %s (a int)" % self.T)
            pg.commit()
        self.addCleanup(self.drop)

    def drop(self):
        with closing(C.pg_connect()) as pg:
            pg.execute("drop table if exists %s" % self.T)
            pg.commit()

    def test_the_next_session_finds_nothing_of_the_last(self):
        """The user's next session gets the connection the last one left
        (the same backend) under a name of its own, and nothing of what the
        last one did that outlives a statement or a transaction: each case
        is seen in the session that made it, and not in the next."""
        t = self.T
        cases = [
            # (what, statements, committed, check, in the session, in the next)
            ("its open transaction's rows", ["insert into %s values (1)" % t], False,
             "select count(*) from %s" % t, [[1]], [[0]]),
            ("its open transaction's locks", ["lock table %s in share mode" % t], False,
             "select count(*) from pg_locks where relation = '%s'::regclass"
             " and pid = pg_backend_pid()" % t, [[1]], [[0]]),
            ("a temporary table", ["create temp table qz_kept_temp (a int)"], True,
             "select count(*) from pg_class where oid = to_regclass('pg_temp.qz_kept_temp')",
             [[1]], [[0]]),
            ("a setting", ["set work_mem = '7MB'"], True,
             "select count(*) from pg_settings where name = 'work_mem' and setting <> reset_val",
             [[1]], [[0]]),
            ("a prepared statement", ["prepare qz_kept_p as select 1"], False,
             "select count(*) from pg_prepared_statements", [[1]], [[0]]),
            ("a LISTEN", ["register dbevent qz_kept_e"], True,
             "select count(*) from pg_listening_channels()", [[1]], [[0]]),
            ("an advisory lock", ["select 1 from pg_advisory_lock(4711)"], False,
             "select count(*) from pg_locks where locktype = 'advisory' and pid = pg_backend_pid()",
             [[1]], [[0]]),
            ("a cursor held past its transaction",
             ["declare qz_kept_c cursor with hold for select 1"], True,
             "select count(*) from pg_cursors where name = 'qz_kept_c'", [[1]], [[0]]),
        ]
        inst = self.inst
        for what, statements, committed, check, in_session, in_next in cases:
            with self.subTest(what):
                c, _ = db_session(self, inst)
                for s in statements:
                    self.assertEqual(outcome(c.query(s))[0], [], s)
                if committed:
                    commit(self, c)
                self.assertEqual(outcome(c.query(check)), ([], in_session))
                last = backend(c)
                release(self, c)
                c, _ = db_session(self, inst)
                pid, name = backend(c)
                self.assertEqual(pid, last[0])
                self.assertNotEqual(name, last[1])
                self.assertEqual(outcome(c.query(check)), ([], in_next))
                release(self, c)

    def test_a_session_its_client_left_takes_its_backend_along(self):
        """A client gone without its release, while its statement runs or
        at rest with a lock held: the statement and the lock end with its
        backend at once, which no later session gets."""
        inst = self.inst
        for inside in (True, False):
            with self.subTest("inside a request" if inside else "at rest"):
                c, _ = db_session(self, inst)
                pid = backend(c)[0]
                if inside:
                    c.send(*query_message("select pg_sleep(60)"))
                    wait_until("the statement running", lambda: running(pid))
                else:
                    self.assertEqual(outcome(c.query("lock table %s in share mode" % self.T))[0], [])
                c.close()
                wait_until("the backend gone", lambda: backend_gone(pid))
                c, _ = db_session(self, inst)
                self.assertNotEqual(backend(c)[0], pid)

    def test_a_kept_connection_ends_after_its_time(self):
        inst = Instance(self, "db", options=["--keep", "1"])
        c, _ = db_session(self, inst)
        pid = backend(c)[0]
        release(self, c)
        wait_until("the kept backend gone", lambda: backend_gone(pid))

    def test_a_kept_connection_whose_backend_ended_serves_no_session(self):
        """A kept connection's backend ended meanwhile (here by its role):
        the next session gets a connection of its own and goes on."""
        inst = self.inst
        c, _ = db_session(self, inst)
        pid = backend(c)[0]
        release(self, c)
        with closing(C.pg_connect()) as pg:
            pg.execute("select pg_terminate_backend(%s)", (pid,))
        wait_until("the backend gone", lambda: backend_gone(pid))
        c, _ = db_session(self, inst)
        self.assertNotEqual(backend(c)[0], pid)
        self.assertEqual(c.query("select 1")["rows"], [[1]])

    def test_another_users_session_never_gets_ours(self):
        """A connection is kept for its role alone: the other user's session
        works as its own role on a backend of its own, and ours is still
        kept for us after it."""
        why = other_user_missing()
        if why:
            self.skipTest(why)
        inst = self.inst
        c, _ = db_session(self, inst)
        ours = backend(c)[0]
        release(self, c)
        got = as_other("query", inst.port, "select pg_backend_pid(), current_user::text")
        self.assertEqual(got[0]["errors"], [])
        pid, role = got[0]["rows"][0]
        self.assertNotEqual(pid, ours)
        self.assertEqual(role, "qz_user_" + OTHER)
        c, _ = db_session(self, inst)
        self.assertEqual(backend(c)[0], ours)


def running(pid):
    with closing(C.pg_connect()) as pg:
        row = pg.execute("select state from pg_stat_activity where pid = %s", (pid,)).fetchone()
    return row is not None and row[0] == "active"


if __name__ == "__main__":
    unittest.main()
