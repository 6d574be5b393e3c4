"""Cursors of the database stand-in over PostgreSQL cursors: open, fetch
(plain, counted, scrolling), positioned update and delete, close, and the
cursor fault switches. Rows are compared with PostgreSQL's own answers."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as C            # noqa: E402
import wire                   # noqa: E402
from test_faults import Instance, db_session   # noqa: E402

QC_ID, FETCH, DELETE, CLOSE, FETCH1, FETCH2, DELETE1 = 20, 16, 17, 18, 48, 49, 43
SELECT = ("select l_orderkey, l_linenumber, l_quantity, l_comment from lineitem"
          " where l_orderkey <= ~V  order by l_orderkey, l_linenumber")
PG_SELECT = SELECT.replace(" ~V ", " %s ")


def cursor_id(name, i0=0, i1=0):
    return [wire.int_value(i0, 4), wire.int_value(i1, 4),
            wire.DataValue(wire.DT_CHAR, 0, name.encode().ljust(64))]


def open_cursor(c, name, keywords="", limit=3, select=SELECT):
    text = "open  ~Q %scursor for %s" % (keywords + " " if keywords else "", select)
    values = cursor_id(name) + [wire.int_value(limit),
                                wire.DataValue(wire.DT_QTXT, 0, text.encode() + b"\0")]
    c.send(wire.QUERY, wire.build_query(values))
    mtype, qc, _, _ = c.recv()
    assert mtype == QC_ID, wire.msg_name(mtype)
    r = c.read_reply()
    return qc, r


def update_current(c, qc):
    """Sets l_comment of the row cursor qc stands on to "changed"."""
    text = "update lineitem set l_comment= ~V  where current of  ~Q "
    c.send(wire.QUERY, wire.build_query(
        [wire.char_value("changed")] + [wire.int_value(v, 4) for v in struct.unpack_from("<ii", qc)]
        + [wire.DataValue(wire.DT_CHAR, 0, qc[8:]), wire.DataValue(51, 0, text.encode() + b"\0")]))


def read_fetch(c, td):
    """A fetch reply: tuples (in as many messages as came), errors and the
    response, in arrival order."""
    out, tuples = {"types": [], "errors": []}, b""
    while True:
        mtype, data, _, _ = c.recv()
        out["types"].append(mtype)
        if mtype == wire.TUPLES:
            tuples += data
        elif mtype == wire.ERROR:
            out["errors"] += wire.parse_error(data)
        elif mtype == wire.RESPONSE:
            out["response"] = wire.parse_response(data)
            out["rows"] = C.decode_rows(td, tuples)
            return out


def send_fetch(c, qc, td, mtype, *extra):
    c.send(mtype, qc + b"".join(struct.pack("<i", v) for v in extra))
    return read_fetch(c, td)


def pg_rows(sql, args=()):
    with C.pg_connect() as pg:
        return [list(r) for r in pg.execute(sql, args).fetchall()]


def norm(rows):
    return [[str(v) if v is not None else None for v in r] for r in rows]


class Cursors(unittest.TestCase):
    def session(self, *faults):
        if faults:
            inst = Instance(self, "db", *faults)
            return db_session(self, inst)[0], inst.log
        env = C.standin_env()
        c = C.Client(env["QZ_STANDIN_DB_PORT"], 68)
        self.addCleanup(c.close)
        c.peer_exchange()
        self.assertEqual(c.recv()[0], wire.ACCEPT)
        self.assertEqual(c.assoc("tpch")[0], wire.ACCEPT)
        return c, None

    def test_open_fetch_to_end(self):
        want = norm(pg_rows(PG_SELECT, (3,)))
        for count in (1, 4, 100):
            with self.subTest(count=count):
                c, _ = self.session()
                qc, r = open_cursor(c, "c1")
                td = r["td"]
                self.assertEqual(td["modifier"] & 0x5, 0x5)
                self.assertEqual(qc[8:], b"c1".ljust(64))
                got, calls = [], 0
                while True:
                    f = send_fetch(c, qc, td, FETCH1, count)
                    calls += 1
                    got += f["rows"]
                    self.assertEqual(f["response"]["rowcount"], len(f["rows"]))
                    if f["response"]["rqstatus"] & 0x10:
                        self.assertLess(len(f["rows"]), count)
                        break
                    self.assertEqual(len(f["rows"]), count)
                self.assertEqual(norm(got), want)
                self.assertEqual(calls, len(want) // count + 1)

    def test_scroll_fetches_follow_postgresql(self):
        # (anchor, offset) and the FETCH PostgreSQL runs for it
        cases = [(3, 1, "absolute 1"), (1, 1, "relative 1"), (1, 2, "relative 2"),
                 (2, -1, "relative -1"), (3, -1, "absolute -1"), (1, -3, "relative -3"),
                 (1, 0, "relative 0"), (3, 5, "absolute 5"), (3, 500, "absolute 500")]
        c, _ = self.session()
        qc, r = open_cursor(c, "s1", "scroll")
        # every fetch of a scroll cursor goes to the server: no pre-fetch
        self.assertEqual(r["td"]["modifier"] & 0x4, 0)
        with C.pg_connect() as pg:
            pg.execute("declare p scroll cursor for " + PG_SELECT, (3,))
            for anchor, offset, how in cases:
                with self.subTest(anchor=anchor, offset=offset):
                    f = send_fetch(c, qc, r["td"], FETCH2, 1, anchor, offset)
                    want = norm([list(x) for x in pg.execute("fetch %s from p" % how).fetchall()])
                    self.assertEqual(norm(f["rows"]), want)
                    self.assertEqual(bool(f["response"]["rqstatus"] & 0x10), not want)

    def test_bad_fetches_are_refused(self):
        c, _ = self.session()
        qc, r = open_cursor(c, "b1")
        for mtype, extra in ((FETCH2, (1, 9, 1)), (FETCH2, (2, 1, 1)), (FETCH1, (0,)),
                             (FETCH1, (-5,))):
            with self.subTest(mtype=mtype, extra=extra):
                f = send_fetch(c, qc, r["td"], mtype, *extra)
                self.assertEqual(f["response"]["rqstatus"], 0x8)
                self.assertEqual(f["types"][0], wire.ERROR)
        # a cursor the stand-in never opened; a body cut inside the id
        for body in (struct.pack("<ii64s", 999, 0, b""), qc[:40]):
            c.send(FETCH, body)
            self.assertEqual(read_fetch(c, r["td"])["response"]["rqstatus"], 0x8)

    def test_positioned_update_and_delete(self):
        c, _ = self.session()
        before = norm(pg_rows(PG_SELECT, (3,)))
        qc, r = open_cursor(c, "u1", limit=3, select=SELECT + " for update")
        self.assertEqual(r["td"]["modifier"] & 0x4, 0)
        send_fetch(c, qc, r["td"], FETCH)
        cur = send_fetch(c, qc, r["td"], FETCH)["rows"][0]          # the second row
        update_current(c, qc)
        self.assertEqual(c.read_reply()["response"]["rowcount"], 1)
        send_fetch(c, qc, r["td"], FETCH)                              # the third row
        c.send(DELETE1, qc + struct.pack("<i", 0) + struct.pack("<i", 8) + b"LINEITEM")
        self.assertEqual(c.read_reply()["response"]["rowcount"], 1)
        c.send(DELETE, qc + struct.pack("<i", 8) + b"lineitem")        # deleted already
        self.assertEqual(c.read_reply()["response"]["rqstatus"], 0x0)
        after = c.query("select l_orderkey, l_linenumber, l_quantity, l_comment from lineitem"
                        " where l_orderkey <= 3 order by l_orderkey, l_linenumber")["rows"]
        expect = [list(x) for x in before]
        expect[1][3] = "changed"
        del expect[2]
        self.assertEqual(norm(after), expect)
        self.assertEqual(norm([cur])[0], before[1])
        c.send(wire.ROLLBACK)
        self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)
        self.assertEqual(norm(pg_rows(PG_SELECT, (3,))), before)

    def test_positioned_changes_only_through_a_cursor_for_update(self):
        """A positioned update or delete through a cursor not opened for
        update, or opened for readonly, is refused and changes nothing; the
        cursor goes on from where it stood."""
        before = norm(pg_rows(PG_SELECT, (3,)))
        c, _ = self.session()
        for keywords, tail, message in (("", "", "not opened for update"),
                                        ("", " for readonly", "opened for readonly"),
                                        ("scroll", "", "not opened for update"),
                                        ("scroll", " FOR READONLY", "opened for readonly")):
            with self.subTest(keywords=keywords, tail=tail):
                qc, r = open_cursor(c, "r1", keywords, select=SELECT + tail)
                send_fetch(c, qc, r["td"], FETCH)
                update_current(c, qc)
                upd = c.read_reply()
                c.send(DELETE1, qc + struct.pack("<i", 0) + struct.pack("<i", 8) + b"lineitem")
                dele = c.read_reply()
                for reply in (upd, dele):
                    self.assertEqual(reply["response"]["rqstatus"], 0x8)
                    self.assertEqual([e["sqlstate"] for e in reply["errors"]], ["42000"])
                    self.assertIn("cursor 'r1' was " + message, reply["errors"][0]["text"])
                self.assertEqual(norm(send_fetch(c, qc, r["td"], FETCH)["rows"]), before[1:2])
                c.send(CLOSE, qc)
                c.read_reply()
        self.assertEqual(norm(c.query("select l_orderkey, l_linenumber, l_quantity, l_comment from lineitem"
                                      " where l_orderkey <= 3 order by l_orderkey, l_linenumber")["rows"]),
                         before)

    def test_close_and_transaction_end(self):
        c, _ = self.session()
        qc, r = open_cursor(c, "k1")
        c.send(CLOSE, qc)
        self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)
        self.assertEqual(send_fetch(c, qc, r["td"], FETCH)["response"]["rqstatus"], 0x8)
        qc, r = open_cursor(c, "k1")
        c.send(wire.COMMIT)
        c.read_reply()
        self.assertEqual(send_fetch(c, qc, r["td"], FETCH)["response"]["rqstatus"], 0x8)

    def test_fault_switches(self):
        c, log = self.session("protocol=61", "no-mod4", "tuple-error", "overcount")
        qc, r = open_cursor(c, "f1")
        self.assertEqual(r["td"]["modifier"] & 0x4, 0)
        name = qc[:40] + b"5".ljust(32)
        f = send_fetch(c, name, r["td"], FETCH)
        self.assertEqual(f["types"], [wire.TUPLES, wire.ERROR, wire.TUPLES, wire.RESPONSE])
        self.assertEqual(len(f["rows"]), 5)
        self.assertEqual(f["response"]["rowcount"], 6)
        self.assertEqual(norm(f["rows"]), norm(pg_rows(PG_SELECT, (3,)))[:5])
        with open(log) as fh:
            text = fh.read()
        self.assertIn("sent peer record protocol 61", text)
        self.assertIn("recv GCA_FETCH cursor %d rows 5" % struct.unpack_from("<i", qc)[0], text)

    def test_long_columns_come_as_the_select_has_them(self):
        """A bytea column is long byte and a text column long varchar in a
        cursor as in a select: values of any length come whole, in segments
        (100,000 characters in several)."""
        c, _ = self.session()
        cases = [("bytea", "decode(repeat('5a', n), 'hex')", wire.DT_LBYTE, [279, 0, 20000, None]),
                 ("text", "repeat(chr(97 + k), n)", wire.DT_LVCH, [100000, 0, 300, None])]
        for what, expr, dtype, lengths in cases:
            with self.subTest(what):
                values = ", ".join("(%d, %s)" % (k + 1, "null" if n is None else n)
                                   for k, n in enumerate(lengths))
                select = ("select k, %s from (values %s) v(k, n) where k <= ~V  order by k"
                          % (expr, values))
                want = c.query(select, [wire.int_value(4)])
                self.assertEqual([len(r[1]) if r[1] is not None else None for r in want["rows"]],
                                 lengths)
                qc, r = open_cursor(c, "l" + what, select=select, limit=4)
                self.assertEqual(abs(r["td"]["columns"][1][1]), dtype)
                self.assertEqual(r["td"]["columns"], want["td"]["columns"])
                f = send_fetch(c, qc, r["td"], FETCH1, 10)
                self.assertEqual(f["errors"], [])
                self.assertEqual(f["rows"], want["rows"])

    # A value the cursor cannot send in its row 3 (by the layout sent at
    # open): (SQLSTATE, the value's expression).
    UNSENDABLE = {
        "text wider than the cursor's": ("22001", "case when a = 3 then repeat('x', 300) else 'y' end::varchar"),
        "NaN": ("22003", "case when a = 3 then 'NaN'::numeric else a end"),
        "more places than the cursor's": ("22003", "case when a = 3 then 1.1234567 else a end"),
    }

    def test_a_fetch_refused_in_the_middle_moves_nothing(self):
        """A fetch whose rows hold a value the cursor cannot send fails
        and moves nothing: it fails again until the program fetches fewer
        rows, which come in order from where it stood; through a cursor
        for update no positioned change reaches the row PostgreSQL's
        cursor stands on. A refused scrolling fetch, whose start cannot
        be found again, closes the cursor to the program with the
        reason."""
        c, _ = self.session()
        t = "qz_standin_refetch_%d" % os.getpid()
        self.assertEqual(c.query("create table %s (a int primary key, v int)" % t)["errors"], [])
        self.assertEqual(c.query("insert into %s select g, 0 from generate_series(1, 10) g" % t)["errors"], [])
        for what, (state, expr) in self.UNSENDABLE.items():
            select = "select a, %s as x from %s where a > ~V  order by a" % (expr, t)
            with self.subTest(what, way="pre-fetching"):
                qc, r = open_cursor(c, "m1", select=select, limit=0)
                for _ in range(2):
                    f = send_fetch(c, qc, r["td"], FETCH1, 5)
                    self.assertEqual(([e["sqlstate"] for e in f["errors"]], f["rows"], f["response"]["rqstatus"]),
                                     ([state], [], 0x8))
                    self.assertIn("the fetch moved nothing", f["errors"][0]["text"])
                self.assertEqual([row[0] for row in send_fetch(c, qc, r["td"], FETCH1, 2)["rows"]], [1, 2])
                self.assertEqual([e["sqlstate"] for e in send_fetch(c, qc, r["td"], FETCH1, 1)["errors"]], [state])
                c.send(CLOSE, qc)
                self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)
            with self.subTest(what, way="for update"):
                qc, r = open_cursor(c, "m2", select=select + " for update", limit=0)
                self.assertEqual([send_fetch(c, qc, r["td"], FETCH)["rows"][0][0] for _ in range(2)], [1, 2])
                self.assertEqual([e["sqlstate"] for e in send_fetch(c, qc, r["td"], FETCH)["errors"]], [state])
                c.send(wire.QUERY, wire.build_query(
                    [wire.int_value(v, 4) for v in struct.unpack_from("<ii", qc)]
                    + [wire.DataValue(wire.DT_CHAR, 0, qc[8:]), wire.DataValue(
                        51, 0, ("update %s set v = 1 where current of  ~Q " % t).encode() + b"\0")]))
                upd = c.read_reply()
                self.assertEqual([e["sqlstate"] for e in upd["errors"]], ["24000"])
                self.assertEqual(c.query("select a from %s where v <> 0" % t)["rows"], [])
                c.send(CLOSE, qc)
                self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)
            with self.subTest(what, way="scrolling"):
                qc, r = open_cursor(c, "m3", "scroll", select=select, limit=0)
                self.assertEqual(send_fetch(c, qc, r["td"], FETCH2, 1, 3, 2)["rows"][0][0], 2)
                f = send_fetch(c, qc, r["td"], FETCH2, 1, 1, 1)
                self.assertEqual(([e["sqlstate"] for e in f["errors"]], f["rows"]), ([state], []))
                f = send_fetch(c, qc, r["td"], FETCH2, 1, 3, 1)
                self.assertEqual([e["sqlstate"] for e in f["errors"]], ["24000"])
                self.assertIn("cursor 'm3' was closed: a fetch from it was refused", f["errors"][0]["text"])
                c.send(CLOSE, qc)
                self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)
        c.send(wire.ROLLBACK)
        self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)

    def test_client_names_never_reach_postgresql(self):
        c, _ = self.session()
        for keywords in ('scroll"; drop table lineitem; --', "with hold"):
            with self.subTest(keywords=keywords):
                text = "open  ~Q %s cursor for select 1" % keywords
                c.send(wire.QUERY, wire.build_query(
                    cursor_id("x") + [wire.DataValue(51, 0, text.encode() + b"\0")]))
                self.assertEqual(c.read_reply()["response"]["rqstatus"], 0x8)
        qc, _ = open_cursor(c, 'x"; drop table lineitem; --', select=SELECT + " for update")
        self.assertEqual(qc[8:].rstrip(), b'x"; drop table lineitem; --')
        table = b'lineitem"; select 1'
        c.send(DELETE1, qc + struct.pack("<i", 0) + struct.pack("<i", len(table)) + table)
        self.assertEqual(c.read_reply()["errors"][0]["sqlstate"], "42P01")


if __name__ == "__main__":
    unittest.main()
