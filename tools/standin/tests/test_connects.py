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
import time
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
        # A temporary schema stays with its backend, which is then not kept.
        fresh = ("a temporary table",)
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
                self.assertEqual(pid != last[0], what in fresh)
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


def scratch_session(test, inst, dbname):
    """A session on database dbname, or None when the server rejects it."""
    c = C.Client(inst.port, 68)
    test.addCleanup(c.close)
    test.assertEqual(c.peer_exchange()["status"], 0)
    test.assertEqual(c.recv()[0], wire.ACCEPT)
    c.send(wire.MD_ASSOC, wire.build_session_parms([(513, wire.char_value(dbname))]))
    return c if c.recv()[0] == wire.ACCEPT else None


def own_database(cls):
    """A role and a database of test class cls's own (cls.R, cls.D), the
    role marked as the local user's who loaded it, both dropped after the
    class; cls.admin: the administrator's connection (autocommit)."""
    import pgsession
    cls.admin = C.pg_connect("postgres", admin=True)
    cls.admin.autocommit = True
    cls.addClassCleanup(cls.admin.close)
    cls.addClassCleanup(cls.admin.execute, "drop role if exists %s" % cls.R)
    cls.addClassCleanup(cls.admin.execute, "drop database if exists %s with (force)" % cls.D)
    cls.admin.execute("create role %s login" % cls.R)
    cls.admin.execute("comment on role %s is '%s%s'" % (cls.R, pgsession.LOADER_MARK, C.me()))
    cls.admin.execute("create database %s owner %s" % (cls.D, cls.R))


class SessionState(unittest.TestCase):
    """Each kind of state a session leaves in its backend, and what its
    role and database get or lose meanwhile: the next session on a kept
    connection sees what one on a new connection sees, side by side; a
    connection whose state cannot be reset in place is not kept. A
    database and role of the test's own, so that the settings it changes
    reach no other test."""
    R = "qz_state_%d" % os.getpid()
    D = R
    # (what, the administrator's before the first session, the first
    # session's statements, committed, the administrator's between the
    # sessions and at the end, the check, the connection kept)
    CASES = [
        ("its open transaction's rows", [], ["insert into public.qz_t values (1)"], False, [], [],
         "select count(*) from public.qz_t", True),
        ("its open transaction's table lock", [], ["lock table public.qz_t in share mode"], False, [], [],
         "select count(*) from pg_locks where relation = 'public.qz_t'::regclass and pid = pg_backend_pid()", True),
        ("its open transaction's row lock", [], ["select * from public.qz_t for update"], False, [], [],
         "select count(*) from pg_locks where locktype = 'transactionid' and pid = pg_backend_pid()", True),
        ("a temporary table", [], ["create temp table qz_tt (a int)"], True, [], [],
         "select to_regclass('pg_temp.qz_tt') is not null", False),
        ("a temporary schema", [], ["create temp table qz_tt (a int)", "drop table qz_tt"], True, [], [],
         "select pg_my_temp_schema() <> 0", False),
        ("a setting", [], ["set work_mem = '7MB'"], True, [], [], "select current_setting('work_mem')", True),
        ("a setting by set_config", [], ["select set_config('work_mem', '9MB', false)"], True, [], [],
         "select current_setting('work_mem')", True),
        ("search_path", [], ["set search_path = pg_catalog"], True, [], [],
         "select current_setting('search_path')", True),
        ("statement_timeout", [], ["set statement_timeout = '5min'"], True, [], [],
         "select current_setting('statement_timeout')", True),
        ("lock_timeout", [], ["set lock_timeout = '6s'"], True, [], [],
         "select current_setting('lock_timeout')", True),
        ("idle_in_transaction_session_timeout", [], ["set idle_in_transaction_session_timeout = '7min'"],
         True, [], [], "select current_setting('idle_in_transaction_session_timeout')", True),
        ("the client encoding", [], ["set client_encoding = 'LATIN1'"], True, [], [],
         "select current_setting('client_encoding')", True),
        ("the time zone", [], ["set timezone = 'Asia/Tokyo'"], True, [], [],
         "select current_setting('TimeZone')", True),
        ("DateStyle", [], ["set datestyle = 'SQL, DMY'"], True, [], [],
         "select current_setting('DateStyle')", True),
        ("the default isolation level", [],
         ["set session characteristics as transaction isolation level serializable"], True, [], [],
         "select current_setting('default_transaction_isolation')", True),
        ("a role taken", [], ["set role %(R)s"], True, [], [], "select current_setting('role')", True),
        ("a custom setting", [], ["set qz_app.mode = 'on'"], True, [], [],
         "select current_setting('qz_app.mode', true)", False),
        ("a custom setting by set_config", [], ["select set_config('qz_app.other', 'x', false)"], True, [], [],
         "select current_setting('qz_app.other', true)", False),
        ("a custom setting by a function's SET clause", [], ["select public.qz_f()"], True, [], [],
         "select current_setting('qz_app.fn', true)", False),
        ("a prepared statement", [], ["prepare qz_p as select 1"], False, [], [],
         "select count(*) from pg_prepared_statements", True),
        ("a LISTEN", [], ["register dbevent qz_e"], True, [], [],
         "select count(*) from pg_listening_channels()", True),
        ("an advisory lock", [], ["select 1 from pg_advisory_lock(4711)"], False, [], [],
         "select count(*) from pg_locks where locktype = 'advisory' and pid = pg_backend_pid()", True),
        ("a cursor held past its transaction", [], ["declare qz_c cursor with hold for select 1"], True, [], [],
         "select count(*) from pg_cursors where name = 'qz_c'", True),
        ("a sequence's current value", [], ["select nextval('public.qz_seq')"], True, [], [],
         "select currval('public.qz_seq')", True),
        ("the last sequence value", [], ["select nextval('public.qz_seq')"], True, [], [], "select lastval()", True),
        ("the random() seed", [], ["select setseed(0.25)"], True, [], [], "select random() in (%(SEEDED)s)", True),
        ("a setting its role got meanwhile", [], [], True,
         ["alter role %(R)s set work_mem = '3MB'"], ["alter role %(R)s reset work_mem"],
         "select current_setting('work_mem')", False),
        ("a setting its role lost meanwhile", ["alter role %(R)s set statement_timeout = '77s'"], [], True,
         ["alter role %(R)s reset statement_timeout"], [], "select current_setting('statement_timeout')", False),
        ("a custom setting its role got meanwhile", [], [], True,
         ["alter role %(R)s set qz_app.role = 'r'"], ["alter role %(R)s reset qz_app.role"],
         "select current_setting('qz_app.role', true)", False),
        ("a setting its database got meanwhile", [], [], True,
         ["alter database %(D)s set lock_timeout = '4s'"], ["alter database %(D)s reset lock_timeout"],
         "select current_setting('lock_timeout')", False),
        ("a setting its database lost meanwhile", ["alter database %(D)s set lock_timeout = '8s'"], [], True,
         ["alter database %(D)s reset lock_timeout"], [], "select current_setting('lock_timeout')", False),
        ("a setting of its role in its database got meanwhile", [], [], True,
         ["alter role %(R)s in database %(D)s set search_path = pg_catalog"],
         ["alter role %(R)s in database %(D)s reset search_path"],
         "select current_setting('search_path')", False),
        ("its role no longer allowed to log in meanwhile", [], [], True,
         ["alter role %(R)s nologin"], ["alter role %(R)s login"], "select 1", False),
    ]

    @classmethod
    def setUpClass(cls):
        own_database(cls)
        with closing(C.pg_connect(cls.D)) as own:
            own.execute("create table qz_t (a int)")
            own.execute("insert into qz_t values (1)")
            own.execute("create sequence qz_seq")
            own.commit()
        # A function's SET of a custom setting is the administrator's to make.
        with closing(C.pg_connect(cls.D, admin=True)) as adm:
            adm.execute("create function qz_f() returns int language sql set qz_app.fn = 'y' as 'select 1'")
            adm.execute("alter function qz_f() owner to %s" % cls.R)
            adm.commit()
        cls.admin.execute("select setseed(0.25)")
        seeded = [cls.admin.execute("select random()").fetchone()[0] for _ in range(2)]
        cls.values = {"R": cls.R, "D": cls.D, "SEEDED": ", ".join(repr(v) for v in seeded)}
        class_test = types.SimpleNamespace(addCleanup=cls.addClassCleanup)
        cls.kept = Instance(class_test, "db", options=KEEP_LONG)
        # New connections: the set's own server, whose sessions on this
        # database end without a release, so that it keeps none of them.
        cls.new = types.SimpleNamespace(port=C.standin_env()["QZ_STANDIN_DB_PORT"])

    def session(self, inst):
        return scratch_session(self, inst, self.D)

    def check(self, c, check):
        """What the check gives in session c (None: no session), and the
        session's backend."""
        if c is None:
            return "rejected", None
        return outcome(c.query(check % self.values)), backend(c)[0]

    def administer(self, statements):
        for s in statements:
            self.admin.execute(s % self.values)

    def test_a_kept_connection_shows_what_a_new_one_does(self):
        """The kinds a reset takes back in place in one round of sessions;
        each kind whose connection is not kept in a round of its own."""
        together = [c for c in self.CASES if c[-1] and not c[1] and not c[4]]
        self.round(together, True)
        for case in self.CASES:
            if case not in together:
                self.round([case], case[-1])

    def round(self, cases, kept):
        """The first session makes the cases (each committed first, then
        those of the open transaction), the administrator changes what
        they change meanwhile; then each case's check on the kept
        connection, and on a new one."""
        for case in cases:
            self.addCleanup(self.administer, case[5])
            self.administer(case[1])
        c = self.session(self.kept)
        for open_ in (False, True):
            for what, _, statements, committed, _, _, _, _ in cases:
                if committed != open_:
                    for s in statements:
                        self.assertEqual(outcome(c.query(s % self.values))[0], [], (what, s))
            if not open_:
                commit(self, c)
        there = [self.check(c, case[6])[0] for case in cases]
        last = backend(c)[0]
        release(self, c)
        for case in cases:
            self.administer(case[4])
        c = self.session(self.kept)
        on_kept = [self.check(c, case[6]) for case in cases]
        if c:
            release(self, c)
        c = self.session(self.new)
        on_new = [self.check(c, case[6])[0] for case in cases]
        if c:
            c.close()
        for case, was, (got, pid), new in zip(cases, there, on_kept, on_new):
            with self.subTest(case[0]):
                self.assertEqual(got, new)
                self.assertNotEqual(was, new)       # the case made a difference
                self.assertEqual(pid == last, kept)


class BackendStart(unittest.TestCase):
    """A connect the database server makes to PostgreSQL waits for the
    backend's start as long as its client does. Here the start is held up
    by a lock on its database (another transaction renaming it). A
    database and role of the test's own, on the set's own server."""
    R = "qz_start_%d" % os.getpid()
    D = R

    @classmethod
    def setUpClass(cls):
        import pgsession
        own_database(cls)
        cls.oid = cls.admin.execute("select oid from pg_database where datname = %s", (cls.D,)).fetchone()[0]
        cls.env = C.standin_env()
        cls.slow = pgsession.SLOW_CONNECT

    def held_start(self):
        """A client whose session waits for its backend's start, and the
        transaction that holds the backend up (rolled back: it starts)."""
        wait_until("no backend left on the database", self.no_backend)
        holder = C.pg_connect("postgres", admin=True)
        self.addCleanup(holder.close)
        holder.execute("alter database %s rename to %s_held" % (self.D, self.D))
        c = C.Client(self.env["QZ_STANDIN_DB_PORT"], 68, timeout=120)
        self.addCleanup(c.close)
        self.assertEqual(c.peer_exchange()["status"], 0)
        self.assertEqual(c.recv()[0], wire.ACCEPT)
        c.send(wire.MD_ASSOC, wire.build_session_parms([(513, wire.char_value(self.D))]))
        wait_until("the backend's start waiting for its database", self.start_waits)
        return c, holder

    def start_waits(self):
        return self.admin.execute("select count(*) from pg_locks where locktype = 'object' and"
                                  " classid = 'pg_database'::regclass and objid = %s and not granted",
                                  (self.oid,)).fetchone()[0]

    def no_backend(self):
        return not self.admin.execute("select count(*) from pg_stat_activity where datname = %s",
                                      (self.D,)).fetchone()[0]

    def logged(self, name):
        with open(os.path.join(self.env["QZ_STANDIN_DIR"], name), errors="replace") as f:
            return f.read()

    def test_a_session_waits_for_its_backends_start(self):
        """Its client is accepted once the backend starts, however long
        that took, and a wait of SLOW_CONNECT seconds is noted on the
        server's standard error."""
        c, holder = self.held_start()
        # Held past the point at which the wait is noted.
        time.sleep(self.slow)
        holder.rollback()
        self.assertEqual(c.recv()[0], wire.ACCEPT)
        self.assertEqual(outcome(c.query("select current_database()::text")), ([], [[self.D]]))
        note = "a connect to PostgreSQL (database %s as %s) waited " % (self.D, self.R)
        self.assertIn(note, self.logged("db.out"))

    def test_a_client_that_goes_ends_the_wait(self):
        """While the backend is still held up, the server gives the connect
        up once the client has gone; the backend, started at last, finds
        nobody and ends."""
        c, holder = self.held_start()
        c.close()
        refused = "database %r refused: 08006 the client went" % self.D
        wait_until("the connect given up", lambda: refused in self.logged("dbserver.log"))
        self.assertTrue(self.start_waits())
        holder.rollback()
        wait_until("no backend left on the database", self.no_backend)


def running(pid):
    with closing(C.pg_connect()) as pg:
        row = pg.execute("select state from pg_stat_activity where pid = %s", (pid,)).fetchone()
    return row is not None and row[0] == "active"


if __name__ == "__main__":
    unittest.main()
