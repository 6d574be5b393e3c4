"""Whole dialogues with the shared stand-ins, driven by the tests' client:
name server (peer exchange, resolve, release) and database server (accept,
session parameters, queries, errors, attention, release)."""

from contextlib import closing
import os
import socket
import struct
import sys
import time
import unittest
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as C  # noqa: E402
import conn         # noqa: E402
import secobj       # noqa: E402
import wire         # noqa: E402
from test_cursors import FETCH, QC_ID, cursor_id, open_cursor, send_fetch   # noqa: E402

Q1 = "select O_TOTALPRICE from ORDERS where O_ORDERKEY="
Q2 = ("select sum(TRUNC((TRUNC((l_extendedprice*(1.0 -l_discount)), 2)*(1.0 +l_tax)), 2))"
      "from LINEITEM where L_ORDERKEY=")
MARK = " ~V "


def session_parms(dbname):
    """What the client sends for ordaudit: the count may be above what follows."""
    txt = wire.char_value
    parms = [(257, wire.int_value(0, 4)), (259, wire.int_value(2, 4)), (513, txt(dbname))]
    parms += [(i, wire.int_value(w, 4)) for i, w in
              [(260, 6), (261, 6), (262, 6), (263, 6), (264, 13), (265, 11), (267, 11),
               (266, 3), (268, 3)]]
    parms += [(518, txt("n")), (519, txt("n")), (275, txt("UTC")),
              (528, txt("varneldate")), (1024, txt("user='x',host='y',tty='batch',pid=1,conn='%s'" % dbname))]
    return wire.build_session_parms(parms, count=len(parms) + 2)


class Raw:
    """A value already in its wire form (a long value with its segments)."""

    def __init__(self, data):
        self.data = data

    def encode(self):
        return self.data


class Env:
    env = C.standin_env()

    def client(self, address, protocol, **kw):
        c = C.Client(address, protocol, **kw)
        self.addCleanup(c.close)
        return c

    def db(self, dbname="tpch", assoc=True):
        c = self.client(self.env["QZ_STANDIN_DB_PORT"], 68)
        rec = c.peer_exchange()
        assert rec["status"] == 0, rec
        mtype, data, flags, ch = c.recv()
        assert (mtype, data, flags) == (wire.ACCEPT, b"", wire.EOD | wire.EOG)
        if assoc:
            c.send(wire.MD_ASSOC, session_parms(dbname))
            assert c.recv()[0] == wire.ACCEPT
        return c

    @classmethod
    def stored_total(cls, key):
        with closing(C.pg_connect()) as pg:
            cur = pg.cursor()
            cur.execute("select o_totalprice from orders where o_orderkey = %s", (key,))
            return cur.fetchone()[0]


class NameServer(unittest.TestCase, Env):
    def test_resolve_and_release(self):
        c = self.client(self.env["QZ_GCN_PORT"], 63)
        rec = c.peer_exchange()
        self.assertEqual((rec["version"], rec["protocol"], rec["status"], rec["flags"]),
                         (7, 63, 0, 0))
        mtype, data, flags, _ = c.resolve("tpch")
        self.assertEqual(mtype, wire.RESOLVED2)
        self.assertEqual(flags, wire.EOD | wire.EOG)
        ans = wire.parse_resolved(data)
        self.assertEqual(ans["addresses"], [("", self.env["QZ_STANDIN_DB_PORT"], b"")])
        self.assertEqual((ans["remote"], ans["extra"]), ([], []))
        c.release()
        with self.assertRaises(conn.Closed):     # the server ends the line
            c.recv()

    def test_resolve_over_the_unix_socket_names_the_socket(self):
        c = self.client(self.env["QZ_STANDIN_NS_SOCKET"], 63)
        self.assertEqual(c.peer_exchange()["status"], 0)
        ans = wire.parse_resolved(c.resolve("db")[1])
        self.assertEqual(ans["addresses"], [("", self.env["QZ_STANDIN_DB_SOCKET"], b"")])
        c.close()

    def test_bad_authentication_is_refused(self):
        me, host = C.me(), C.host()
        expired = secobj.make_user_object(me, host, seconds=-5)
        cases = [("other host", secobj.make_user_object(me, host + "x"), None,
                  secobj.E_USER_MISMATCH),
                 ("other user", secobj.make_user_object(me + "x", host), None,
                  secobj.E_USER_MISMATCH),
                 ("expired", expired, None, secobj.E_EXPIRED),
                 ("no object", b"", None, secobj.E_BAD_OBJECT),
                 ("garbage", b"GCSO\x02\x01\x01\x00\x00\x05abc", None, secobj.E_BAD_OBJECT)]
        for why, auth, peer_user, status in cases:
            with self.subTest(why):
                c = self.client(self.env["QZ_GCN_PORT"], 63, auth=auth)
                self.assertEqual(c.peer_exchange(peer_user)["status"], status)
                with self.assertRaises(conn.Closed):
                    c.recv()


class DatabaseServer(unittest.TestCase, Env):
    def test_both_selects_of_an_order(self):
        c = self.db()
        key = 1
        r1 = c.query(Q1 + MARK, [wire.int_value(key)])
        self.assertEqual(r1["types"], [wire.TDESCR, wire.TUPLES, wire.RESPONSE])
        self.assertEqual(r1["td"]["columns"], [("o_totalprice", 10, 8, 15 * 256 + 2)])
        self.assertEqual(r1["td"]["tsize"], 8)
        self.assertEqual(r1["rows"], [[self.stored_total(key)]])
        self.assertEqual((r1["response"]["rowcount"], r1["response"]["rqstatus"]), (1, 0))
        r2 = c.query(Q2 + MARK, [wire.int_value(key)])
        (name, dtype, length, prec), = r2["td"]["columns"]
        self.assertEqual((dtype, prec & 0xff), (-10, 2))   # nullable decimal, scale 2
        self.assertEqual(length, (prec >> 8) // 2 + 2)
        self.assertEqual(r2["rows"], [[self.stored_total(key)]])
        c.release()
        with self.assertRaises(conn.Closed):
            c.recv()

    def test_reply_groups(self):
        # descriptor and rows do not end the group; the response does
        c = self.db()
        c.send(wire.QUERY, wire.build_query([wire.int_value(1),
                                             wire.DataValue(51, 0, (Q1 + MARK).encode() + b"\0")]))
        flags = [c.recv()[2] for _ in range(3)]
        self.assertEqual(flags, [wire.EOD, wire.EOD, wire.EOD | wire.EOG])
        c.close()

    def test_order_without_rows_and_sum_of_nothing(self):
        c = self.db()
        # keys are sparse: 1..8 exist, 9..32 never do
        r = c.query(Q1 + MARK, [wire.int_value(9)])
        self.assertEqual((r["types"], r["rows"], r["response"]["rowcount"]),
                         ([wire.TDESCR, wire.RESPONSE], [], 0))
        r = c.query(Q2 + MARK, [wire.int_value(9)])
        self.assertEqual(r["rows"], [[None]])
        c.close()

    def test_types_and_nullability(self):
        c = self.db()
        r = c.query("select o_orderkey, o_clerk, o_comment, o_totalprice, 2.5::float8,"
                    " 1.5::real, 7::smallint, 8::bigint, null::int, o_orderdate"
                    " from orders where o_orderkey =" + MARK, [wire.int_value(1)])
        cols = {n: (t, l, p) for n, t, l, p in r["td"]["columns"]}
        self.assertEqual(cols["o_orderkey"], (30, 4, 0))
        self.assertEqual(cols["o_clerk"], (20, 15, 0))
        self.assertEqual(cols["o_comment"], (21, 81, 0))
        self.assertEqual(cols["o_totalprice"], (10, 8, 3842))
        self.assertEqual(cols["float8"], (-31, 9, 0))
        self.assertEqual(cols["float4"], (-31, 5, 0))
        self.assertEqual(cols["int2"], (-30, 3, 0))
        self.assertEqual(cols["int8"], (-30, 9, 0))
        self.assertEqual(cols["int4"], (-30, 5, 0))
        self.assertEqual(cols["o_orderdate"], (21, 12, 0))   # text form
        with closing(C.pg_connect()) as pg:
            cur = pg.cursor()
            cur.execute("select o_orderkey, o_clerk, o_comment, o_totalprice,"
                        " o_orderdate::text from orders where o_orderkey = 1")
            k, clerk, comment, total, date = cur.fetchone()
        self.assertEqual(r["rows"], [[k, clerk, comment, total, 2.5, 1.5, 7, 8, None, date]])
        c.close()

    def test_compressed_and_full_varying_values_agree(self):
        c = self.db()
        q = "select o_comment, o_orderkey from orders where o_orderkey <" + MARK + " order by 1"
        full = c.query(q, [wire.int_value(40)], modifier=0x3)
        packed = c.query(q, [wire.int_value(40)], modifier=0x13)
        self.assertEqual(full["td"]["modifier"] & 0x10, 0)
        self.assertEqual(packed["td"]["modifier"] & 0x10, 0x10)
        self.assertEqual(full["rows"], packed["rows"])
        self.assertEqual(len(full["rows"]), 15)       # keys 1..8 and 33..39
        c.close()

    def test_text_pieces_and_value_order(self):
        c = self.db()
        vals = [wire.int_value(1), wire.DataValue(51, 0, b"select o_orderkey from orders where o_orderkey ="),
                wire.int_value(2), wire.DataValue(51, 0, (MARK + "or o_orderkey =" + MARK + "order by 1\0").encode())]
        c.send(wire.QUERY, wire.build_query(vals))
        self.assertEqual(c.read_reply()["rows"], [[1], [2]])
        c.close()

    def test_values_are_never_part_of_the_text(self):
        c = self.db()
        evil = "1'; drop table orders; --"
        for v in (wire.DataValue(20, 0, evil.encode()), wire.char_value(evil)):
            r = c.query("select count(*) from orders where o_clerk =" + MARK, [v])
            self.assertEqual(r["rows"], [[0]])
        r = c.query("select count(*) from orders")
        self.assertEqual(r["rows"][0][0], 1500)
        c.close()

    def test_errors(self):
        c = self.db()
        cases = [("select * from nosuch", [], "42P01"),
                 ("select 1/0", [], "22012"),
                 ("select" + MARK, [], "07001"),                       # marker without value
                 ("select 1; select 2", [], "42601"),                  # one statement only
                 ("copy orders from stdin", [], "57014")]              # not carried
        for text, params, state in cases:
            with self.subTest(text):
                r = c.query(text, params)
                self.assertEqual(r["types"], [wire.ERROR, wire.RESPONSE])
                self.assertEqual(r["errors"][0]["sqlstate"], state)
                self.assertTrue(r["errors"][0]["text"])
                self.assertEqual(r["response"]["rqstatus"] & 0x8, 0x8)
        # the session goes on after errors
        self.assertEqual(c.query("select 1")["rows"], [[1]])
        c.close()

    def test_text_that_is_not_utf8_fails_alone(self):
        """A statement whose text is not UTF-8, plain or a cursor's open,
        fails as PostgreSQL fails it (22021); the session and its
        transaction go on."""
        c = self.db()
        c.query("create temp table qz_bad_text (a int)")
        c.query("insert into qz_bad_text values (1)")
        cursor_id = [wire.int_value(0, 4), wire.int_value(0, 4),
                     wire.DataValue(wire.DT_CHAR, 0, b"c1".ljust(64))]
        for why, values in (
                ("plain", [wire.DataValue(wire.DT_QTXT, 0, b"select 'caf\xe9'\0")]),
                ("cursor", cursor_id + [wire.DataValue(wire.DT_QTXT, 0,
                                                       b"open  ~Q cursor for select 'caf\xe9'\0")])):
            with self.subTest(why):
                c.send(wire.QUERY, wire.build_query(values))
                r = c.read_reply()
                self.assertEqual(r["types"], [wire.ERROR, wire.RESPONSE])
                self.assertEqual(r["errors"][0]["sqlstate"], "22021")
                self.assertIn("0xe9", r["errors"][0]["text"])
                self.assertEqual(r["response"]["rqstatus"], 0x8)
                self.assertEqual(c.query("select a from qz_bad_text")["rows"], [[1]])
        self.assertEqual(c.query("select 'caf\u00e9'")["rows"], [["caf\u00e9"]])
        c.close()

    def test_values_that_are_not_utf8_are_refused(self):
        """A text parameter that is not UTF-8 (UTF-16 for long nvarchar) or
        holds a NUL, in any text datatype, fails its statement as
        PostgreSQL fails it (22021) and stores nothing (not the text up to
        the NUL); the session goes on."""
        c = self.db()
        self.assertEqual(c.query("create temp table qz_bad_values (v text)")["errors"], [])
        long_value = lambda dtype, data, unit=1: Raw(struct.pack("<iii", dtype, 0, 12)
                                                     + wire.long_value(data, unit=unit))
        cases = [("char", wire.DataValue(wire.DT_CHAR, 0, b"caf\xe9"), "0xe9"),
                 ("c", wire.DataValue(wire.DT_C, 0, b"\xff\xfe"), "0xff"),
                 ("varchar", wire.DataValue(wire.DT_VARCHAR, 0, b"\x04\0caf\xe9"), "0xe9"),
                 ("nullable varchar", wire.DataValue(-wire.DT_VARCHAR, 0, b"\x02\0\xff\xfe\0"), "0xff"),
                 ("text", wire.DataValue(wire.DT_TEXT, 0, b"\x04\0caf\xe9"), "0xe9"),
                 ("long varchar", long_value(wire.DT_LVCH, b"caf\xe9"), "0xe9"),
                 ("long nvarchar", long_value(wire.DT_LNVCHR, "caf".encode("utf-16-le") + b"\0\xd8", 2),
                  "0x00 0xd8")]
        # PostgreSQL's text holds no NUL: one inside a value is refused too.
        cases += [("NUL in char", wire.DataValue(wire.DT_CHAR, 0, b"ab\0cd"), "0x00"),
                  ("NUL in c", wire.DataValue(wire.DT_C, 0, b"ab\0cd"), "0x00"),
                  ("NUL in varchar", wire.DataValue(wire.DT_VARCHAR, 0, b"\x05\0ab\0cd"), "0x00"),
                  ("NUL in text", wire.DataValue(wire.DT_TEXT, 0, b"\x05\0ab\0cd"), "0x00"),
                  ("NUL in long varchar", long_value(wire.DT_LVCH, b"ab\0cd"), "0x00"),
                  ("NUL in long nvarchar", long_value(wire.DT_LNVCHR, "ab\0cd".encode("utf-16-le"), 2),
                   "0x00")]
        for why, value, named in cases:
            with self.subTest(why):
                r = c.query("insert into qz_bad_values values (" + MARK + ")", [value])
                self.assertEqual([e["sqlstate"] for e in r["errors"]], ["22021"])
                self.assertIn(named, r["errors"][0]["text"])
                self.assertEqual(r["response"]["rqstatus"], 0x8)
                self.assertEqual(c.query("select count(*) from qz_bad_values")["rows"], [[0]])
        with self.subTest("a cursor's"):
            text = "open  ~Q cursor for select * from qz_bad_values where v =" + MARK
            c.send(wire.QUERY, wire.build_query(
                [wire.int_value(0, 4), wire.int_value(0, 4), wire.DataValue(wire.DT_CHAR, 0, b"c1".ljust(64)),
                 cases[0][1], wire.DataValue(wire.DT_QTXT, 0, text.encode() + b"\0")]))
            r = c.read_reply()
            self.assertEqual(([e["sqlstate"] for e in r["errors"]], r["response"]["rqstatus"]), (["22021"], 0x8))
        r = c.query("insert into qz_bad_values values (" + MARK + ")",
                    [wire.DataValue(wire.DT_CHAR, 0, "caf\u00e9".encode())])
        self.assertEqual(r["response"]["rqstatus"], 0)
        self.assertEqual(c.query("select v from qz_bad_values")["rows"], [["caf\u00e9"]])
        c.close()

    def test_session_parameters_that_are_not_utf8(self):
        """A database name that is not UTF-8 is rejected (22021); another
        text parameter that is not (the client's information) is only
        logged, and the session goes on."""
        for parm, accepted in ((513, False), (1024, True)):
            with self.subTest(parm):
                c = self.db(assoc=False)
                parms = [(257, wire.int_value(0, 4)), (513, wire.char_value("tpch"))]
                parms = [p for p in parms if p[0] != parm] + [(parm, wire.DataValue(wire.DT_CHAR, 0, b"tpc\xe8"))]
                c.send(wire.MD_ASSOC, wire.build_session_parms(parms))
                mtype, data, _, _ = c.recv()
                if accepted:
                    self.assertEqual(mtype, wire.ACCEPT)
                    self.assertEqual(c.query("select 5")["rows"], [[5]])
                else:
                    self.assertEqual(mtype, wire.REJECT)
                    self.assertEqual(wire.parse_error(data)[0]["sqlstate"], "22021")
                c.close()

    def test_copy_to_the_client_is_counted_not_sent(self):
        c = self.db()
        r = c.query("copy orders to stdout")
        self.assertEqual((r["types"], r["response"]["rowcount"]), ([wire.RESPONSE], 1500))
        self.assertEqual(c.query("select 4")["rows"], [[4]])
        c.close()

    def test_attention_gets_chop_marks_then_iack(self):
        c = self.db()
        c.send(wire.ATTENTION, struct.pack("<i", 0))
        c.line.send_chop()                       # the client purges its side too
        mtype = c.recv(chops=True)[0]
        self.assertIsNone(mtype)                 # chop mark first
        while mtype is None:
            mtype, data, flags, ch = c.recv(chops=True)
        self.assertEqual((mtype, ch), (wire.IACK, 0))
        # still usable afterwards
        self.assertEqual(c.query("select 2")["rows"], [[2]])
        c.release()

    def test_unknown_database_is_rejected(self):
        c = self.db(assoc=False)
        c.send(wire.MD_ASSOC, session_parms("nosuchdb"))
        mtype, data, flags, _ = c.recv()
        self.assertEqual(mtype, wire.REJECT)
        err = wire.parse_error(data)
        self.assertEqual(err[0]["sqlstate"], "3D000")
        self.assertIn("nosuchdb", err[0]["text"])
        with self.assertRaises(conn.Closed):
            c.recv()

    def test_query_before_session_parameters(self):
        c = self.db(assoc=False)
        r = c.query("select 1")
        self.assertEqual(r["errors"][0]["sqlstate"], "08003")
        c.close()

    def test_client_that_vanishes_mid_message(self):
        c = self.db()
        raw = c.line.message_bytes(wire.QUERY, wire.build_query(
            [wire.DataValue(51, 0, b"select 1\0")]))
        c.line.send_stream(0, raw[:30])
        c.close()
        # the server survives: a new session works
        d = self.db()
        self.assertEqual(d.query("select 3")["rows"], [[3]])
        d.close()

    def test_every_decoded_message_is_logged(self):
        c = self.db()
        tag = "select 'log-%d'" % os.getpid()
        c.query(tag)
        c.release()
        try:
            c.recv()
        except conn.Closed:
            pass
        with open(os.path.join(self.env["QZ_STANDIN_DIR"], "dbserver.log")) as f:
            log = f.read()
        lines = [l for l in log.splitlines() if tag in l]
        self.assertEqual(len(lines), 1)
        self.assertIn("recv GCA_QUERY", lines[0])
        self.assertNotIn("GCSO", log)            # objects are never written out



class Privileges(unittest.TestCase, Env):
    """Client statements run as the database's owner role, which has no
    power over the server's programs, files or roles."""

    def test_statements_run_as_the_unprivileged_owner(self):
        c = self.db()
        r = c.query("select session_user::text, current_user::text, rolsuper, rolcreaterole"
                    " from pg_roles where rolname = current_user")
        self.assertEqual(r["rows"], [["tpch_owner", "tpch_owner", "f", "f"]])
        c.close()

    def test_server_powers_are_refused_and_nothing_runs(self):
        flag = "/tmp/qz-standin-ran-%d" % os.getpid()
        self.addCleanup(lambda: os.path.exists(flag) and os.unlink(flag))
        c = self.db()
        for text in ["copy orders to program 'touch %s'" % flag,
                     "copy orders to '%s'" % flag,
                     "select pg_read_file('/etc/passwd')",
                     "create role qz_standin_evil superuser",
                     "alter role current_user superuser",
                     "set session authorization postgres"]:
            with self.subTest(text):
                r = c.query(text)
                self.assertEqual(r["types"], [wire.ERROR, wire.RESPONSE])
                self.assertEqual(r["errors"][0]["sqlstate"], "42501", r["errors"][0]["text"])
                self.assertEqual(r["response"]["rqstatus"] & 0x8, 0x8)
        self.assertEqual(c.query("select current_user::text")["rows"], [["tpch_owner"]])
        c.close()
        self.assertFalse(os.path.exists(flag))
        with closing(C.pg_connect()) as pg:
            cur = pg.cursor()
            cur.execute("select count(*) from pg_roles where rolname = 'qz_standin_evil'")
            self.assertEqual(cur.fetchone()[0], 0)

    def test_database_owned_by_a_superuser_is_refused(self):
        c = self.db(assoc=False)
        c.send(wire.MD_ASSOC, session_parms("postgres"))
        mtype, data, flags, _ = c.recv()
        self.assertEqual(mtype, wire.REJECT)
        self.assertEqual(wire.parse_error(data)[0]["sqlstate"], "42501")


class Transactions(unittest.TestCase, Env):
    """One transaction per session: kept until the client commits or rolls
    back; a failed statement undoes only itself; a session that ends
    without commit leaves nothing."""
    TABLE = "qz_standin_txn_%d" % os.getpid()

    def rows_seen_outside(self):
        with closing(C.pg_connect()) as pg:
            cur = pg.cursor()
            cur.execute("select a from %s order by a" % self.TABLE)
            return [a for a, in cur.fetchall()]

    def end(self, c, mtype):
        c.send(mtype)
        r = c.read_reply()
        self.assertEqual((r["types"], r["response"]["rqstatus"]), ([wire.RESPONSE], 0))

    def test_commit_rollback_and_failed_statements(self):
        c = self.db()
        c.query("create table %s (a int primary key)" % self.TABLE)
        self.end(c, wire.COMMIT)
        self.addCleanup(self.drop)
        c.query("insert into %s values (1)" % self.TABLE)
        self.assertEqual(self.rows_seen_outside(), [])
        self.end(c, wire.COMMIT)
        self.assertEqual(self.rows_seen_outside(), [1])
        c.query("insert into %s values (2)" % self.TABLE)
        self.end(c, wire.ROLLBACK)
        c.query("insert into %s values (3)" % self.TABLE)
        r = c.query("insert into %s values (3)" % self.TABLE)
        self.assertEqual(r["errors"][0]["sqlstate"], "23505")
        self.assertEqual(c.query("select a from %s order by a" % self.TABLE)["rows"], [[1], [3]])
        self.end(c, wire.Q_ETRAN)
        self.assertEqual(self.rows_seen_outside(), [1, 3])
        c.query("insert into %s values (4)" % self.TABLE)
        c.release()
        with self.assertRaises(conn.Closed):
            c.recv()
        # The same key from outside waits for the session's transaction to
        # end, then goes in only if that transaction was rolled back.
        with closing(C.pg_connect()) as pg:
            pg.autocommit = True
            pg.execute("set statement_timeout = '20s'")
            pg.execute("insert into %s values (4)" % self.TABLE)
        self.assertEqual(self.rows_seen_outside(), [1, 3, 4])

    def test_program_savepoints_are_kept(self):
        """Savepoints made, rolled back to and released by statements live
        on across statements, and a failed statement still undoes only
        itself, also between them."""
        c = self.db()
        c.query("create table %s (a int primary key)" % self.TABLE)
        self.end(c, wire.COMMIT)
        self.addCleanup(self.drop)
        steps = [  # statement, SQLSTATE it fails with (None: it works), rows after it
            ("insert into T values (1)", None, [1]),
            ("savepoint sp1", None, [1]),
            ("insert into T values (2)", None, [1, 2]),
            ("insert into T values (2)", "23505", [1, 2]),
            ("rollback to savepoint sp1", None, [1]),
            ("insert into T values (3)", None, [1, 3]),
            ("savepoint sp2", None, [1, 3]),
            ("insert into T values (4)", None, [1, 3, 4]),
            ("release savepoint sp2", None, [1, 3, 4]),
            ("rollback to savepoint sp2", "3B001", [1, 3, 4]),
            ("savepoint sp3", None, [1, 3, 4]),
            ("insert into T values (5)", None, [1, 3, 4, 5]),
            ("rollback to savepoint nosuch", "3B001", [1, 3, 4, 5]),
            ("rollback to savepoint sp3", None, [1, 3, 4]),
            ("rollback to savepoint sp1", None, [1]),
            ("insert into T values (6)", None, [1, 6]),
            # A name the server might take for itself is the program's.
            ("savepoint qz_statement", None, [1, 6]),
            ("insert into T values (7)", None, [1, 6, 7]),
            ("rollback to savepoint qz_statement", None, [1, 6]),
            ("insert into T values (8)", None, [1, 6, 8]),
            ("release savepoint qz_statement", None, [1, 6, 8]),
            ("rollback to savepoint qz_statement", "3B001", [1, 6, 8]),
        ]
        for text, sqlstate, rows in steps:
            with self.subTest(text):
                r = c.query(text.replace("T", self.TABLE))
                self.assertEqual([e["sqlstate"] for e in r["errors"]], [sqlstate] if sqlstate else [])
                self.assertEqual(r["response"]["rqstatus"] & 0x8, 0x8 if sqlstate else 0)
                got = c.query("select a from %s order by a" % self.TABLE)["rows"]
                self.assertEqual(got, [[a] for a in rows])
        self.assertEqual(self.rows_seen_outside(), [])
        self.end(c, wire.COMMIT)
        self.assertEqual(self.rows_seen_outside(), [1, 6, 8])

    def test_abort_rolls_back(self):
        """GCA_ABORT (the abort of a program outside SQL) ends the
        transaction as a rollback does."""
        self.addCleanup(self.drop)          # after the session has gone
        c = self.db()
        c.query("create table %s (a int primary key)" % self.TABLE)
        self.end(c, wire.COMMIT)
        c.query("insert into %s values (1)" % self.TABLE)
        self.end(c, wire.ABORT)
        self.assertEqual(c.query("select a from %s" % self.TABLE)["rows"], [])
        c.query("insert into %s values (2)" % self.TABLE)
        self.end(c, wire.COMMIT)
        self.assertEqual(self.rows_seen_outside(), [2])

    def assert_rolled_back(self, r, sqlstate):
        """The reply of a statement that failed and took its transaction
        with it: status 0x80 with a row count (not -99, which would leave
        the client's transaction state as it was)."""
        self.assertEqual([e["sqlstate"] for e in r["errors"]], [sqlstate])
        self.assertEqual(r["response"]["rqstatus"], 0x88)
        self.assertNotEqual(r["response"]["rowcount"], -99)

    def values(self):
        with closing(C.pg_connect()) as pg:
            return [list(r) for r in pg.execute("select a, v from %s order by a" % self.TABLE)]

    def test_deadlock_ends_the_victims_transaction(self):
        """Two sessions add 100 to two rows in opposite order. The
        deadlock's victim is told that its transaction was rolled back:
        its first change is gone, its locks and cursors too, so that the
        other goes on at once and the victim, running its transaction
        again, adds its 100 once."""
        self.addCleanup(self.drop)          # after the sessions have gone
        setup = self.db()
        setup.query("create table %s (a int primary key, v int)" % self.TABLE)
        setup.query("insert into %s values (1, 1), (2, 1)" % self.TABLE)
        self.end(setup, wire.COMMIT)
        add = "update %s set v = v + 100 where a = %%d" % self.TABLE
        sessions, cursors = {1: self.db(), 2: self.db()}, {}
        for first, c in sessions.items():
            self.assertEqual(c.query(add % first)["response"]["rowcount"], 1)
            cursors[first] = open_cursor(c, "c%d" % first, select="select a from %s where a >= ~V  order by a"
                                         % self.TABLE, limit=1)
        for first, c in sessions.items():
            c.send(wire.QUERY, wire.build_query([wire.DataValue(
                wire.DT_QTXT, 0, (add % (3 - first)).encode() + b"\0")]))
        replies = {first: c.read_reply() for first, c in sessions.items()}
        victims = [k for k, r in replies.items() if r["errors"]]
        self.assertEqual(len(victims), 1, replies)
        victim, survivor = victims[0], 3 - victims[0]
        self.assert_rolled_back(replies[victim], "40P01")
        self.assertEqual((replies[survivor]["response"]["rqstatus"],
                          replies[survivor]["response"]["rowcount"]), (0, 1))
        for key, c in sessions.items():
            qc, r = cursors[key]
            f = send_fetch(c, qc, r["td"], FETCH)
            if key == victim:
                self.assertEqual([e["sqlstate"] for e in f["errors"]], ["34000"])
            else:
                self.assertEqual(f["rows"], [[1]])
        self.end(sessions[survivor], wire.COMMIT)
        self.assertEqual(self.values(), [[1, 101], [2, 101]])
        # The victim runs its transaction again.
        c = sessions[victim]
        for key in (victim, survivor):
            self.assertEqual(c.query(add % key)["response"]["rowcount"], 1)
        self.end(c, wire.COMMIT)
        self.assertEqual(self.values(), [[1, 201], [2, 201]])

    def test_serialization_failure_ends_the_transaction(self):
        """A repeatable-read transaction whose row another changed fails
        to serialize: the whole transaction is rolled back, its earlier
        insert too, and the next statement begins a new one."""
        self.addCleanup(self.drop)          # after the session has gone
        c = self.db()
        c.query("create table %s (a int primary key, v int)" % self.TABLE)
        c.query("insert into %s values (1, 1)" % self.TABLE)
        c.query("set default_transaction_isolation = 'repeatable read'")
        self.end(c, wire.COMMIT)
        c.query("insert into %s values (2, 2)" % self.TABLE)
        self.assertEqual(len(c.query("select * from %s" % self.TABLE)["rows"]), 2)
        with closing(C.pg_connect()) as pg:
            pg.autocommit = True
            pg.execute("update %s set v = 5 where a = 1" % self.TABLE)
        self.assert_rolled_back(c.query("update %s set v = v + 100 where a = 1" % self.TABLE), "40001")
        self.assertEqual(c.query("select a, v from %s order by a" % self.TABLE)["rows"], [[1, 5]])
        self.assertEqual(c.query("update %s set v = v + 100 where a = 1" % self.TABLE)["response"]["rqstatus"], 0)
        self.end(c, wire.COMMIT)
        self.assertEqual(self.values(), [[1, 105]])

    def drop(self):
        with closing(C.pg_connect()) as pg:
            pg.autocommit = True
            pg.execute("set lock_timeout = '30s'")
            pg.cursor().execute("drop table if exists %s, %s_child" % (self.TABLE, self.TABLE))

    def parent_and_child(self):
        """The table and a child table whose key on it is checked at commit;
        a session that made them."""
        self.addCleanup(self.drop)          # after the session has gone
        c = self.db()
        c.query("create table %s (a int primary key)" % self.TABLE)
        c.query("create table %s_child (a int references %s deferrable initially deferred)"
                % (self.TABLE, self.TABLE))
        self.end(c, wire.COMMIT)
        return c

    def test_a_refused_commit_says_the_transaction_ended(self):
        """A commit PostgreSQL refuses (a child row without its parent) has
        ended the transaction, sent as a message or as statement text:
        both answers say so, so that the program does not add the parent
        and commit again as if the child were still there."""
        c = self.parent_and_child()
        for how in ("message", "text"):
            with self.subTest(how):
                self.assertEqual(c.query("insert into %s_child values (1)" % self.TABLE)["errors"], [])
                if how == "message":
                    c.send(wire.COMMIT)
                    r = c.read_reply()
                else:
                    r = c.query("commit")
                self.assert_rolled_back(r, "23503")
                self.assertEqual(c.query("select count(*) from %s_child" % self.TABLE)["rows"], [[0]])
                c.query("insert into %s values (1)" % self.TABLE)
                self.assertEqual(c.query("commit")["response"]["rqstatus"], 0)
                with closing(C.pg_connect()) as pg:
                    self.assertEqual(pg.execute("select (select count(*) from %s), (select count(*)"
                                                " from %s_child)" % (self.TABLE, self.TABLE)).fetchone(),
                                     (1, 0))
                    pg.execute("delete from %s" % self.TABLE)
                    pg.commit()

    def test_a_failed_statement_says_whether_it_took_the_transaction(self):
        """Statements that fail while the transaction stays and while it
        goes: the answer carries 0x80 (with a row count) exactly when the
        work done before the statement is gone."""
        c = self.parent_and_child()
        orphan = "insert into %s_child values (99)" % self.TABLE
        cases = [  # statement before, the failing statement, its SQLSTATE, transaction gone
            (orphan, "commit", "23503", True),
            (orphan, "end", "23503", True),
            (orphan, "commit and chain", "23503", True),
            (None, "prepare transaction 'qz'", "55000", True),
            (orphan, "set constraints all immediate", "23503", False),
            (None, "insert into T values (1)", "23505", False),
            (None, "release savepoint nosuch", "3B001", False),
            (None, "select 1/0", "22012", False),
        ]
        for before, text, sqlstate, gone in cases:
            with self.subTest(text):
                self.assertEqual(c.query("insert into %s values (1)" % self.TABLE)["errors"], [])
                if before:
                    self.assertEqual(c.query(before)["errors"], [])
                r = c.query(text.replace("T", self.TABLE))
                self.assertEqual([e["sqlstate"] for e in r["errors"]], [sqlstate])
                kept = c.query("select count(*) from %s" % self.TABLE)["rows"] == [[1]]
                self.assertEqual(kept, not gone)
                self.assertEqual(r["response"]["rqstatus"], 0x88 if gone else 0x8)
                self.assertEqual(r["response"]["rowcount"] != -99, gone)
                self.end(c, wire.ROLLBACK)


def table_of_three(test, table):
    """Table (a int primary key, v int) holding (1, 1), (2, 1), (3, 1),
    the owner's, dropped after the test; the tests' connection that made
    it (autocommit, lock waits bounded), closed after the test."""
    admin = C.pg_connect()
    admin.autocommit = True
    test.addCleanup(admin.close)
    admin.execute("set lock_timeout = '30s'")
    admin.execute("drop table if exists %s" % table)
    admin.execute("create table %s (a int primary key, v int)" % table)
    admin.execute("insert into %s values (1, 1), (2, 1), (3, 1)" % table)
    admin.execute("alter table %s owner to tpch_owner" % table)
    test.addCleanup(lambda: admin.execute("drop table if exists %s" % table))
    return admin


class RefusedAnswers(unittest.TestCase, Env):
    """Statements PostgreSQL ran whose answer the server cannot send (a
    value no datatype of the client's holds, a width past the limits):
    the failure is told only once the statement is undone, so nothing of
    it is committed, and no lock or cursor of it stays; a statement that
    cannot be undone says it was carried out."""
    T = "qz_standin_refused_%d" % os.getpid()
    FIRST = [[1, 1], [2, 1], [3, 1]]

    def setUp(self):
        self.admin = table_of_three(self, self.T)

    def table(self):
        return [list(r) for r in self.admin.execute("select a, v from %s order by a" % self.T)]

    def row_free(self, a):
        """Whether another session can lock row a at once."""
        with closing(C.pg_connect()) as other:
            try:
                other.execute("select 1 from %s where a = %d for update nowait" % (self.T, a))
                return True
            except Exception:
                return False

    @staticmethod
    def cursor_open(c, select):
        """An open of a cursor for select (its one value 0), read to the
        response, whether or not a GCA_QC_ID comes first."""
        text = "open  ~Q cursor for %s" % select
        c.send(wire.QUERY, wire.build_query(cursor_id("refused") + [
            wire.int_value(0), wire.DataValue(wire.DT_QTXT, 0, text.encode() + b"\0")]))
        r = c.read_reply()
        r["types"] = [t for t in r["types"] if t != QC_ID]
        return r

    # (the statement, or ("cursor", its select); statements before it; the
    # SQLSTATE it fails with (None: it is answered); a text its error
    # holds; the table after the session's commit; a check after it:
    # ("free", a row no lock may hold) or ("sql", a query of the session,
    # its rows))
    CASES = {
        "update returning NaN": (
            "update T set v = v + 1 where a = 1 returning 'NaN'::numeric", [], "22003", "cannot be sent",
            FIRST, None),
        "update returning a decimal of 61 digits": (
            "update T set v = v + 1 returning 1e60::numeric", [], "22003", "decimal(61,0)", FIRST, None),
        "update returning a decimal wider than the client's": (
            "update T set v = 5 returning v::numeric(50, 2)", [], "22003", "decimal(50,2)", FIRST, None),
        "insert returning 40,000 characters": (
            "insert into T values (4, 1) returning repeat('x', 40000)::varchar", [], "22001",
            "40000 bytes", FIRST, None),
        "insert of several rows, one unsendable": (
            "insert into T select g, 2 from generate_series(10, 12) g"
            " returning case when a = 11 then 'NaN'::numeric else a end", [], "22003", "cannot be sent",
            FIRST, None),
        "delete returning NaN": (
            "delete from T where a = 2 returning 'NaN'::numeric", [], "22003", "cannot be sent", FIRST, None),
        "select for update returning NaN": (
            "select 'NaN'::numeric from T where a = 3 for update", [], "22003", "cannot be sent", FIRST,
            ("free", 3)),
        "cursor opened over a column wider than the client's": (
            ("cursor", "select a::numeric(50, 2) from T where a > ~V  for update"), [], "22003",
            "decimal(50,2)", FIRST, ("sql", "select count(*) from pg_cursors where name <> ''", [[0]])),
        "fetch through the program's own cursor": (
            "fetch 2 from c",
            ["declare c cursor for select a, case when a = 2 then 'NaN'::numeric else 0 end from T order by a"],
            "22003", "the fetch was carried out all the same", FIRST, ("sql", "fetch 1 from c", [[3, 0]])),
        "update returning a value the client holds": (
            "update T set v = v + 1 where a = 1 returning v::numeric(5, 1)", [], None, None,
            [[1, 2], [2, 1], [3, 1]], None),
    }

    def test_a_statement_whose_answer_is_refused_leaves_nothing(self):
        for name, (stmt, before, state, text, after, check) in self.CASES.items():
            with self.subTest(name):
                self.admin.execute("delete from %s" % self.T)
                self.admin.execute("insert into %s values (1, 1), (2, 1), (3, 1)" % self.T)
                c = self.db()
                try:
                    self.refused(c, stmt, before, state, text, check)
                    c.send(wire.COMMIT)
                    self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)
                finally:
                    c.close()
                self.assertEqual(self.table(), after)

    def refused(self, c, stmt, before, state, text, check):
        for b in before:
            self.assertEqual(c.query(b.replace("T", self.T))["errors"], [])
        if isinstance(stmt, tuple):
            r = self.cursor_open(c, stmt[1].replace("T", self.T))
        else:
            r = c.query(stmt.replace("T", self.T))
        if state is None:
            self.assertEqual((r["errors"], r["response"]["rqstatus"]), ([], 0))
        else:
            self.assertEqual([e["sqlstate"] for e in r["errors"]], [state], r["errors"])
            self.assertIn(text, r["errors"][0]["text"])
            self.assertEqual((r["response"]["rqstatus"], r["rows"]), (0x8, []))
        if check and check[0] == "free":
            self.assertTrue(self.row_free(check[1]))
        elif check:
            self.assertEqual(c.query(check[1])["rows"], check[2])


class Events(unittest.TestCase, Env):
    def read_event(self, c):
        """(name, owner, database, date bytes, text) of the next GCA_EVENT."""
        mtype, data, _, _ = c.recv()
        self.assertEqual(mtype, wire.EVENT)
        r = wire.Reader(data)
        names = [r.take(r.i32()).decode() for _ in range(3)]
        self.assertEqual((r.i32(), r.i32(), r.i32()), (3, 0, 12))
        date = r.take(12)
        text = r.value().to_python() if r.i32() else None
        return names + [date, text]

    def test_an_event_carries_its_text_and_time(self):
        """An event raised with its text as a literal or as a value reaches
        the session that registered it, with the day and time it was
        raised (an absolute date with year, month, day and time)."""
        name = "qz_ev_%d" % os.getpid()
        listener, raiser = self.db(), self.db()
        self.assertEqual(listener.query("register dbevent " + name)["errors"], [])
        listener.send(wire.COMMIT)
        self.assertEqual(listener.read_reply()["response"]["rqstatus"], 0)
        for how, text, params in (("literal", "raise dbevent %s 'lit''eral'" % name, []),
                                  ("value", "raise dbevent %s" % name + MARK, [wire.char_value("a value")])):
            with self.subTest(how):
                r = raiser.query(text, params)
                self.assertEqual((r["errors"], r["types"]), ([], [wire.RESPONSE]))
                raiser.send(wire.COMMIT)
                self.assertEqual(raiser.read_reply()["response"]["rqstatus"], 0)
                now = time.time()
                got, owner, db, date, said = self.read_event(listener)
                self.assertEqual((got, owner, db), (name, "tpch_owner", "tpch"))
                self.assertEqual(said, "lit'eral" if how == "literal" else "a value")
                status, high, year, month, low, ms = struct.unpack("<BBhhHi", date)
                self.assertEqual(status, 0x3D)
                t = time.gmtime(now)
                self.assertEqual((year, month, high * 65536 + low), (t.tm_year, t.tm_mon, t.tm_mday))
                self.assertLess(abs(ms / 1000 - (now % 86400)), 60)
        r = raiser.query("raise dbevent %s 'a', 'b'" % name)
        self.assertEqual([e["sqlstate"] for e in r["errors"]], ["42601"])


def wait_until(what, check, bound=30.0):
    """Polls check() until it gives a true value, which it returns; fails
    after bound seconds (a failing server, never a slow machine)."""
    end = time.monotonic() + bound
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError("not seen within %.0f s: %s" % (bound, what))
        time.sleep(0.01)


class RunningStatements(unittest.TestCase, Env):
    """The client is heard while its statement runs in PostgreSQL: an
    attention stops the statement (undone, the transaction's earlier work
    kept) and is acknowledged at once; a client that goes takes its
    backend and locks with it at once."""
    TABLE = "qz_standin_run_%d" % os.getpid()
    SLEEP = "(select 0 from pg_sleep(60))"

    def setUp(self):
        self.admin = table_of_three(self, self.TABLE)

    def values(self):
        return [list(r) for r in self.admin.execute("select a, v from %s order by a" % self.TABLE)]

    def earlier_work(self):
        """The rows as at first; a transaction that holds the lock of row 1
        (until it ends, at the latest with the test); a session that has
        changed row 3, and its backend's id."""
        self.admin.execute("update %s set v = 1" % self.TABLE)
        h = C.pg_connect()
        self.addCleanup(h.close)
        h.execute("select * from %s where a = 1 for update" % self.TABLE)
        c = self.db()
        pid = c.query("select pg_backend_pid()")["rows"][0][0]
        self.assertEqual(c.query("update %s set v = v + 1 where a = 3" % self.TABLE)["errors"], [])
        return h, c, pid

    def state(self, pid):
        """(state, wait event type, wait event) of backend pid, or None."""
        return self.admin.execute("select state, wait_event_type, wait_event from pg_stat_activity"
                                  " where pid = %s", (pid,)).fetchone()

    def running(self, pid):
        s = self.state(pid)
        return s is not None and s[0] == "active" and (s[1] == "Lock" or s[2] == "PgSleep")

    def start(self, c, how):
        """Start the statement of case how; the messages go out, nothing is read."""
        t = self.TABLE
        if how == "lock wait":
            return [query_message("update %s set v = v + 100 where a = 1" % t)]
        if how == "long statement":
            return [query_message("update %s set v = v + 100 + %s where a = 2" % (t, self.SLEEP))]
        if how == "cursor fetch":
            qc, _ = open_cursor(c, "slow", select="select a, %s from %s where a < ~V " % (self.SLEEP, t))
            return [(FETCH, qc)]
        if how == "positioned update":
            qc, r = open_cursor(c, "upd", select="select a from %s where a >= ~V  order by a for update" % t,
                                limit=2)
            self.assertEqual(send_fetch(c, qc, r["td"], FETCH)["rows"], [[2]])
            text = "update %s set v = v + 100 + %s where current of  ~Q " % (t, self.SLEEP)
            return [(wire.QUERY, wire.build_query(
                [wire.int_value(v, 4) for v in struct.unpack_from("<ii", qc)]
                + [wire.DataValue(wire.DT_CHAR, 0, qc[8:]), wire.DataValue(51, 0, text.encode() + b"\0")]))]
        assert how == "quick update", how
        return [query_message("update %s set v = v + 100 where a = 2" % t)]

    CASES = ("lock wait", "long statement", "cursor fetch", "positioned update", "quick update")

    def test_an_attention_stops_the_running_statement(self):
        """Each kind of statement, stopped while it waits for a lock, runs
        long, or (quick update) with the attention come before it ran:
        the acknowledgement follows the chop marks and nothing else, the
        backend runs nothing more, the statement is undone and the work
        done before it is committed alone."""
        for how in self.CASES:
            with self.subTest(how):
                h, c, pid = self.earlier_work()
                attention = [(wire.ATTENTION, struct.pack("<i", 0))]
                messages = self.start(c, how)
                if how == "quick update":
                    c.line.send_messages(messages + attention)
                else:
                    c.line.send_messages(messages)
                    wait_until("the statement running", lambda: self.running(pid))
                    c.line.send_messages(attention)
                c.line.send_chop()
                self.assertEqual(set(c.until_iack()), {None})     # chop marks alone
                self.assertEqual(self.state(pid)[0], "idle in transaction")
                h.rollback()
                self.end(c)
                self.assertEqual(self.values(), [[1, 1], [2, 1], [3, 2]])
                c.close()

    def end(self, c):
        c.send(wire.COMMIT)
        self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)

    def test_a_client_that_goes_takes_its_backend_along(self):
        """A client closed while its statement waits for a lock or runs
        long: its backend ends soon, and the row lock taken before the
        statement is free for a third session."""
        for how in ("lock wait", "long statement", "cursor fetch"):
            with self.subTest(how):
                h, c, pid = self.earlier_work()
                c.line.send_messages(self.start(c, how))
                wait_until("the statement running", lambda: self.running(pid))
                c.close()
                wait_until("the backend gone", lambda: self.state(pid) is None)
                with closing(C.pg_connect()) as third:
                    self.assertEqual(third.execute("select v from %s where a = 3 for update nowait"
                                                   % self.TABLE).fetchall(), [(1,)])
                h.rollback()


def query_message(text):
    return wire.QUERY, wire.build_query([wire.DataValue(wire.DT_QTXT, 0, text.encode() + b"\0")])


if __name__ == "__main__":
    unittest.main()
