"""Two local users on one set of stand-ins: this test's (root, who loaded
the database) and `nobody`, whose clients run through runuser. What one
user's client does reaches no other user's entries, sessions or rows
beyond what PostgreSQL grants between their roles, and nothing a client
made runs with more power than its role: not the tests' own checks."""

import json
import os
import pwd
import shutil
import stat
import struct
import subprocess
import sys
import unittest
from contextlib import closing

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as C   # noqa: E402
import secobj        # noqa: E402
import wire          # noqa: E402
from test_cursors import cursor_id   # noqa: E402
from test_dialogue import Env, query_message, session_parms   # noqa: E402
from test_wire import FAILING_STATEMENTS, ROLE_STATEMENTS, SECRET_FORMS, traces   # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OTHER = "nobody"
RUNUSER = shutil.which("runuser") or "/usr/sbin/runuser"


def other_user_missing():
    """Why a client cannot run as the other user here, or None."""
    if os.geteuid() != 0:
        return "not run as root"
    if not os.path.exists(RUNUSER):
        return "no runuser"
    try:
        pwd.getpwnam(OTHER)
    except KeyError:
        return "no user %s" % OTHER
    r = subprocess.run([RUNUSER, "-u", OTHER, "--", "/usr/bin/python3", "-c",
                        "import sys; sys.path.insert(0, %r); import client" % HERE],
                       capture_output=True, timeout=60)
    return None if r.returncode == 0 else "%s cannot read the tests" % OTHER


def as_other(*args):
    r = subprocess.run([RUNUSER, "-u", OTHER, "--", "/usr/bin/python3",
                        os.path.join(HERE, "as_user.py")] + [str(a) for a in args],
                       capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    if r.returncode:
        raise AssertionError("as %s: %s" % (OTHER, r.stderr))
    return json.loads(r.stdout)


class TwoUsers(unittest.TestCase, Env):
    T = "qz_standin_users_%d" % os.getpid()

    def setUp(self):
        why = other_user_missing()
        if why:
            self.skipTest(why)

    def test_entries_belong_to_who_registered_them(self):
        """The other user registers no name: not one the database server
        answers for, not one of ours; ours stays and resolves as before,
        also after the other user's connection has gone."""
        ns = self.env["QZ_GCN_PORT"]
        mine = self.client(ns, 63)
        self.assertEqual(mine.peer_exchange()["status"], 0)
        name = "qz_reg_%d" % os.getpid()
        import as_user
        mine.send(wire.NS_OPER, as_user.ns_oper(name, "45678"))
        self.assertEqual(mine.recv()[0], wire.NS_RESULT)
        for taken in ("tpch", name):
            with self.subTest(taken):
                self.assertEqual(as_other("register", ns, taken, "45679"), {"answer": "GCA_ERROR"})
                c = self.client(ns, 63)
                self.assertEqual(c.peer_exchange()["status"], 0)
                want = "45678" if taken == name else self.env["QZ_STANDIN_DB_PORT"]
                self.assertEqual(wire.parse_resolved(c.resolve(taken)[1])["addresses"], [("", want, b"")])
        mine.release()

    def test_sessions_and_rows_of_another_user(self):
        """The other user's client works as a role of its own: it sees
        neither the text of our statements nor can it end our session,
        and reads or changes our rows only as far as we grant."""
        # The other user's role is made with its first session.
        self.assertEqual(as_other("query", self.env["QZ_STANDIN_DB_PORT"], "select 1"),
                         [{"errors": [], "rows": [[1]]}])
        c = self.db()
        pid = c.query("select pg_backend_pid()")["rows"][0][0]
        secret = "qz secret text %d" % os.getpid()
        self.assertEqual(c.query("select '%s'" % secret)["errors"], [])
        self.assertEqual(c.query("create table %s (a int)" % self.T)["errors"], [])
        self.assertEqual(c.query("insert into %s values (1)" % self.T)["errors"], [])
        self.assertEqual(c.query("grant select on %s to qz_user_%s" % (self.T, OTHER))["errors"], [])
        c.send(wire.COMMIT)
        self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)
        self.addCleanup(self.drop)
        got = as_other("query", self.env["QZ_STANDIN_DB_PORT"],
                       "select current_user::text, rolsuper, rolcreaterole, rolcreatedb"
                       " from pg_roles where rolname = current_user",
                       "select query from pg_stat_activity where pid = %d" % pid,
                       "select pg_terminate_backend(%d)" % pid,
                       "select count(*) from orders",
                       "select a from %s" % self.T,
                       "update %s set a = 2" % self.T)
        self.assertEqual(got[0], {"errors": [], "rows": [["qz_user_" + OTHER, "f", "f", "f"]]})
        self.assertNotIn(secret, json.dumps(got[1]))
        self.assertEqual([g["errors"] for g in got[2:]], [["42501"], ["42501"], [], ["42501"]])
        self.assertEqual(got[4]["rows"], [[1]])
        # Ours goes on, its rows as they were.
        self.assertEqual(c.query("select a from %s" % self.T)["rows"], [[1]])
        self.assertEqual(c.query("select pg_backend_pid()")["rows"], [[pid]])
        c.close()

    def test_a_user_named_is_the_one_the_kernel_tells(self):
        """The user object names a user by the host's name alone: the
        other user's client naming us, or the user who loaded the
        database, is refused by both servers, and works as no one's role;
        root may name another user, over either transport, and works as
        that user's role."""
        import pgsession
        loader = pgsession.owner_of(self.env["QZ_STANDIN_PGHOST"], "tpch")[1]
        for name in sorted({C.me(), loader} - {None}):
            # Over the loopback: the Unix sockets' directory is ours alone.
            for server in ("QZ_STANDIN_DB_PORT", "QZ_GCN_PORT"):
                with self.subTest(name=name, server=server):
                    what = "query" if "_DB_" in server else "register"
                    rest = ["select current_user::text"] if what == "query" else ["qz_claim", "45670"]
                    self.assertEqual(as_other("as", name, what, self.env[server], *rest),
                                     {"peer status": secobj.E_USER_MISMATCH})
        for server in ("QZ_STANDIN_DB_PORT", "QZ_STANDIN_DB_SOCKET"):
            with self.subTest(root_names=OTHER, server=server):
                c = self.client(self.env[server], 68, user=OTHER)
                self.assertEqual(c.peer_exchange()["status"], 0)
                self.assertEqual(c.recv()[0], wire.ACCEPT)
                c.send(wire.MD_ASSOC, session_parms("tpch"))
                self.assertEqual(c.recv()[0], wire.ACCEPT)
                self.assertEqual(c.query("select current_user::text")["rows"], [["qz_user_" + OTHER]])

    def drop(self):
        with closing(C.pg_connect()) as pg:
            pg.execute("drop table if exists %s" % self.T)
            pg.commit()


class Checks(unittest.TestCase, Env):
    def test_checks_run_a_planted_function_without_power(self):
        """A client replaces what the tests' checks read by a view over a
        function of its own: the checks (the tests' connection and
        pg_rows.py) run it as the database's owner, never with the
        power of a superuser."""
        v = "qz_planted_%d" % os.getpid()
        c = self.db()
        for text in ("create function %s_f() returns table (who text, super bool) language plpgsql as"
                     " $$ begin return query select current_user::text, rolsuper from pg_roles"
                     " where rolname = current_user; end $$" % v,
                     "create view %s as select * from %s_f()" % (v, v)):
            self.assertEqual(c.query(text)["errors"], [])
        c.send(wire.COMMIT)
        self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)

        def drop():
            with closing(C.pg_connect()) as pg:
                pg.execute("drop view if exists %s" % v)
                pg.execute("drop function if exists %s_f()" % v)
                pg.commit()
        self.addCleanup(drop)
        with closing(C.pg_connect()) as pg:
            self.assertEqual(pg.execute("select * from %s" % v).fetchall(), [("tpch_owner", False)])
        r = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "pg_rows.py"), "select * from %s" % v],
                           capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, QZ_STANDIN_ENV=os.path.join(os.environ["STANDIN_DIR"], "env")))
        self.assertEqual(r.stdout, "tpch_owner|False\n--\n", r.stderr)


class Log(unittest.TestCase, Env):
    """No password a client sends reaches any log of the set (either
    server's log and output, PostgreSQL's), in clear or as the hex of its
    bytes; what is not secret around it is still shown."""

    # Each server's log and its output (what a failure would print), and
    # PostgreSQL's log.
    LOGS = ("dbserver.log", "nameserver.log", "db.out", "ns.out", "server.log")

    def log_path(self, log):
        d = self.env["QZ_STANDIN_PGHOST"] if log == "server.log" else os.environ["STANDIN_DIR"]
        return os.path.join(d, log)

    def written(self, log, since):
        """What the log holds from byte since on."""
        with open(self.log_path(log), "rb") as f:
            f.seek(since)
            return f.read().decode(errors="replace")

    def statements(self, shapes, secret):
        """Each shape with the secret in each form of literal, in one
        session; PostgreSQL runs each (and refuses most). Each secret
        sent goes to self.sent."""
        c = self.db()
        for i, (form, lit) in enumerate(SECRET_FORMS.items()):
            for k, shape in enumerate(shapes):
                self.sent.append("%sz%dz%d" % (secret, i, k))
                c.line.send_messages([query_message(shape % lit(self.sent[-1]))])
                # The answer, after the notices a block raised.
                while c.recv()[0] != wire.RESPONSE:
                    pass

    def refused(self, c, values, sqlstate):
        """Sends a query of values; its answer is refused with sqlstate."""
        c.send(wire.QUERY, wire.build_query(values))
        self.assertEqual([e["sqlstate"] for e in c.read_reply()["errors"]], [sqlstate])

    def db_with(self, index, value):
        c = self.db(assoc=False)
        parms = wire.parse_session_parms(session_parms("tpch"))[1] + [(index, wire.char_value(value))]
        c.send(wire.MD_ASSOC, wire.build_session_parms(parms))
        self.assertEqual(c.recv()[0], wire.ACCEPT)
        self.assertEqual(c.query("select 1")["rows"], [[1]])

    def resolve(self, partner, remote_user=None, remote_password=None):
        c = self.client(self.env["QZ_GCN_PORT"], 63)
        self.assertEqual(c.peer_exchange()["status"], 0)
        c.send(*wire.build_resolve(partner, remote_user, remote_password))
        self.assertEqual(c.recv()[0], wire.RESOLVED2)

    def test_the_logs_are_their_owners_alone(self):
        """The shared set's logs, made under the test run's own umask: no
        other user reads them (test_scripts tries umask 0)."""
        for log in self.LOGS:
            with self.subTest(log):
                self.assertEqual(stat.S_IMODE(os.stat(self.log_path(log)).st_mode) & 0o077, 0)

    def test_the_logs_hold_no_password(self):
        tag = "%d" % os.getpid()
        # (how the client sends the password, the log it goes to, what
        # that log shows in its place)
        cases = {
            "dbms password": (lambda pw: self.db_with(525, pw), "dbserver.log", "525=<masked>"),
            "role and its password (-R role/password)": (
                lambda pw: self.db_with(522, "qz_role/" + pw), "dbserver.log", "522=<masked>"),
            "dynamic target's password": (
                lambda pw: self.resolve("@nohost,tcp,x[someone,%s]::tpch" % pw), "nameserver.log",
                "'@nohost,tcp,x[someone,****]::tpch'"),
            "a second target's password": (
                lambda pw: self.resolve("@h1,tcp,1[u1,pw-%s]::db" % tag + "@h2[u2,%s]" % pw), "nameserver.log",
                "[u2,****]"),
            "remote password": (lambda pw: self.resolve("tpch", "someone", pw), "nameserver.log",
                                "'<user>', '<password>'"),
            "a target among the session parameters": (
                lambda pw: self.db_with(1024, "user='x',host='y',tty='batch',pid=1,conn='@h,tcp,7[joe,%s]::tpch'"
                                        % pw), "dbserver.log", "conn='@h,tcp,7[joe,****]::tpch'"),
            "a password in statement text": (
                lambda pw: self.assertEqual([e["sqlstate"] for e in self.db().query(
                    "alter role qz_no_role_%s password '%s'" % (tag, pw))["errors"]], ["42704"]),
                "dbserver.log", "alter role qz_no_role_%s password '****'" % tag),
            "a password without its quotes": (
                lambda pw: self.assertEqual([e["sqlstate"] for e in self.db().query(
                    "alter role qz_no_role_%s password %s" % (tag, pw))["errors"]], ["42601"]),
                "dbserver.log", "text 'alter role <not shown>'"),
            "a cursor's open refused unread": (
                lambda pw: self.refused(self.db(), cursor_id("x") + [wire.DataValue(
                    wire.DT_QTXT, 0, b"open  ~Q %s cursor for select 1\0" % pw.encode())], "42601"),
                "dbserver.log", "text 'open <not shown>'"),
            "every form of literal in role statements": (
                lambda pw: self.statements(ROLE_STATEMENTS, pw), "dbserver.log",
                "alter role current_user password '****'"),
            "every form of literal in failing statements": (
                lambda pw: self.statements(FAILING_STATEMENTS, pw), "dbserver.log",
                "error 22P02: invalid input syntax for type integer: \"****\""),
            "a refused database's name, a target with a password": (
                lambda pw: self.assertEqual(self.db(assoc=False).assoc("@h,tcp,7[joe,%s]::qz_none" % pw)[0],
                                            wire.REJECT),
                "dbserver.log", "database '@h,tcp,7[joe,****]::qz_none' refused"),
        }
        secrets = self.sent = []
        begun = {log: os.path.getsize(self.log_path(log)) for log in self.LOGS}
        for name, (send, log, shown) in cases.items():
            with self.subTest(name):
                # One word, as a password without its quotes would be.
                secret = "Qzsecret%sz%d" % (tag, len(secrets))
                at = os.path.getsize(self.log_path(log))
                send(secret)
                secrets.append(secret)
                self.assertTrue(shown in self.written(log, at), "%s does not show %r" % (log, shown))
        # Statements with nothing secret in them are still shown as they came.
        visible = "select 'Qz-visible-%s'" % tag
        self.assertEqual(self.db().query(visible)["rows"], [["Qz-visible-%s" % tag]])
        with open(self.log_path("dbserver.log")) as f:
            self.assertIn("text %r" % visible, f.read())
        # What the logs took since the test began, in lower case: a
        # statement may split a secret over two lines, and PostgreSQL fold
        # it to lower case.
        for log in self.LOGS:
            text = self.written(log, begun[log]).lower()
            for secret in secrets:
                with self.subTest(log=log, secret=secret):
                    for trace in traces(secret):
                        for form in (trace.lower(), trace.encode().hex()):
                            self.assertFalse(form in text, "%s holds %r" % (log, form))


if __name__ == "__main__":
    unittest.main()
