"""COPY of the database stand-in: the copy map as the client reads it, rows
into a file checked against PostgreSQL, the same bytes copied back into an
empty table (equal to the original, EXCEPT both ways), large objects, the
older map below protocol 50, the server's memory through a table of many
batches, and the switches: interrupt, fewer rows, a planted file name."""

import datetime
import os
import random
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as C            # noqa: E402
import copy_stmt              # noqa: E402
import wire                   # noqa: E402
from test_faults import Instance, db_session   # noqa: E402

CDATA, C_INTO, C_FROM, C_INTO1, C_FROM1 = 25, 23, 24, 41, 42
OWNER = "tpch_owner"


def read_map(data, protocol):
    """The copy map, read field by field from the layout (not the server's
    code): a dict with the head, the descriptor and the domains."""
    r = wire.Reader(data)
    m = {"status": r.i32(), "direction": r.i32(), "maxerrs": r.i32()}
    for k in ("file", "log"):
        n = r.i32()
        m[k] = r.take(n) if n else b""
    tsize, mod, did, count = r.i32(), r.i32(), r.i32(), r.i32()
    cols = []
    for _ in range(count):
        r.i32()
        length, dtype, prec = r.i32(), r.i16(), r.i16()
        cols.append((r.take(r.i32()).decode(), dtype, length, prec))
    m["td"] = {"tsize": tsize, "columns": cols}
    doms = []
    for _ in range(r.i32()):
        d = {"name": r.take(64).split(b"\0")[0].decode(), "type": r.i32()}
        d["prec"] = r.i32() if protocol >= 50 else 0
        d["length"], d["user_delim"], d["l_delim"] = r.i32(), r.i32(), r.i32()
        d["delim"] = r.take(2)
        d["tupmap"], d["cvid"] = r.i32(), r.i32()
        d["cvprec"] = r.i32() if protocol >= 50 else 0
        d["cvlen"], d["withnull"] = r.i32(), r.i32()
        if protocol >= 50:
            n = r.i32()
            d["null"] = r.value() if n else None
        else:
            d["null"] = r.take(r.i32())
        doms.append(d)
    if r.left():
        raise AssertionError("%d bytes after the map" % r.left())
    m["domains"] = doms
    return m


def statement(c, text):
    c.send(wire.QUERY, wire.build_query([wire.DataValue(wire.DT_QTXT, 0, text.encode() + b"\0")]))


def copy_into(c, text):
    """Run a copy into a file to its end: (map message type, map, tuple
    bytes, response)."""
    statement(c, text)
    mtype, data, _, _ = c.recv()
    assert mtype in (C_INTO, C_INTO1), wire.msg_name(mtype)
    m = read_map(data, 50 if mtype == C_INTO1 else 49)
    c.send(wire.ACK, struct.pack("<i", 0))
    pieces = []
    while True:
        t, d, _, _ = c.recv()
        if t == CDATA:
            pieces.append(d)
        elif t == wire.RESPONSE:
            return mtype, m, b"".join(pieces), wire.parse_response(d)
        else:
            raise AssertionError("unexpected %s" % wire.msg_name(t))


def copy_from(c, text, data, piece, count):
    """Run a copy from a file: data sent in GCA_CDATA of piece bytes, then
    the client's response counting count rows; the server's response."""
    statement(c, text)
    mtype = c.recv()[0]
    assert mtype == C_FROM1, wire.msg_name(mtype)
    c.send(wire.ACK, struct.pack("<i", 0))
    send_rows(c, data, piece)
    c.send(wire.RESPONSE, wire.build_response(0, count))
    return c.read_reply()["response"]


def send_rows(c, data, piece):
    for at in range(0, len(data), piece):
        c.send(CDATA, data[at:at + piece])


def commit(c):
    c.send(wire.COMMIT)
    assert c.read_reply()["response"]["rqstatus"] == 0


def pg_rows(pg, sql):
    """Rows as the client decodes them: dates travel as their ISO text."""
    return [[v.isoformat() if isinstance(v, datetime.date) else v for v in r]
            for r in pg.execute(sql).fetchall()]


class Copy(unittest.TestCase):
    def setUp(self):
        self.pg = C.pg_connect()
        self.pg.autocommit = True
        self.addCleanup(self.pg.close)
        self.tables = []

    def table(self, name, ddl):
        self.pg.execute("drop table if exists %s" % name)
        self.pg.execute(ddl)
        self.pg.execute("alter table %s owner to %s" % (name, OWNER))
        self.tables.append(name)
        self.addCleanup(lambda: self.pg.execute("drop table if exists %s" % name))

    def session(self, *faults):
        if faults:
            inst = Instance(self, "db", *faults)
        else:
            inst = type("Shared", (), {"port": C.standin_env()["QZ_STANDIN_DB_PORT"]})()
        c, rec = db_session(self, inst)
        self.assertEqual(rec["status"], 0)
        return c

    def test_map_of_a_converting_copy(self):
        c = self.session()
        _, m, data, resp = copy_into(
            c, "copy orders (o_orderkey = c(0) delim tab, o_totalprice = varchar(0) delim tab,"
               " o_comment = c(0) delim nl null 'none') into '/tmp/x.txt'"
               " with error_count = 3, log = '/tmp/x.log', continue")
        self.assertEqual((m["status"], m["direction"], m["maxerrs"]), (0x800, 0, 3))
        self.assertEqual((m["file"], m["log"]), (b"/tmp/x.txt\0", b"/tmp/x.log\0"))
        names = [col[0] for col in m["td"]["columns"]]
        self.assertEqual(names[:2], ["o_orderkey", "o_custkey"])
        key, price, comment = m["domains"]
        # integer to c through the copy coercion (1102), not the plain one;
        # decimal(15,2) to varchar through 1110; varchar to c through 1227
        self.assertEqual([(d["cvid"], d["length"], d["type"], d["tupmap"]) for d in m["domains"]],
                         [(1102, -1, 32, 0), (1110, -1, 21, 3), (1227, -1, 32, names.index("o_comment"))])
        self.assertEqual(m["td"]["columns"][3][1:], (10, 8, 15 * 256 + 2))
        self.assertEqual((key["delim"], comment["delim"], key["user_delim"]), (b"\t\0", b"\n\0", 1))
        self.assertEqual((price["cvlen"], key["cvlen"]), (17 + 2, 11))
        self.assertEqual((comment["withnull"], comment["null"]),
                         (1, wire.DataValue(32, 0, b"none")))
        self.assertEqual(resp["rowcount"], len(C.decode_rows(
            {"modifier": 1, "columns": m["td"]["columns"]}, data)))

    def test_rows_into_a_file_and_back(self):
        """Binary copies of ORDERS and LINEITEM: the rows equal PostgreSQL's,
        and the same bytes, sent back in pieces that cut rows, fill empty
        copies that equal the originals both ways."""
        for table, key in (("orders", "o_orderkey"), ("lineitem", "l_orderkey, l_linenumber")):
            with self.subTest(table):
                c = self.session()
                _, m, data, resp = copy_into(c, "copy %s () into '/tmp/%s.bin'" % (table, table))
                self.assertEqual(m["status"], 0x10)
                self.assertTrue(all(d["cvid"] == -1 for d in m["domains"]))
                td = {"modifier": 1, "columns": m["td"]["columns"]}
                rows = C.decode_rows(td, data)
                want = pg_rows(self.pg, "select * from %s" % table)
                self.assertEqual(resp["rowcount"], len(want))
                self.assertEqual(sorted(map(str, rows)), sorted(map(str, want)))
                copy = table + "_copy"
                self.table(copy, "create table %s (like %s)" % (copy, table))
                r = copy_from(c, "copy %s () from '/tmp/%s.bin'" % (copy, table), data, 997, len(rows))
                self.assertEqual((r["rqstatus"], r["rowcount"]), (0, len(want)))
                commit(c)
                for a, b in ((table, copy), (copy, table)):
                    self.assertEqual(pg_rows(self.pg, "select count(*) from (select * from %s except"
                                                      " select * from %s) d" % (a, b)), [[0]])

    def test_large_objects_both_ways(self):
        self.table("qz_copy_lob", "create table qz_copy_lob (k int not null, t text, b bytea)")
        self.pg.execute("insert into qz_copy_lob values (1, '', '\\x'), (2, 'a', '\\x00'),"
                        " (3, repeat('xyz', 7001), decode(repeat('00ff', 9000), 'hex')), (4, null, null)")
        self.table("qz_copy_lob2", "create table qz_copy_lob2 (like qz_copy_lob)")
        c = self.session()
        _, m, data, resp = copy_into(c, "copy qz_copy_lob () into '/tmp/lob.bin'")
        self.assertEqual([col[1] for col in m["td"]["columns"]], [30, -22, -25])
        self.assertEqual(resp["rowcount"], 4)
        self.assertEqual(copy_from(c, "copy qz_copy_lob2 () from '/tmp/lob.bin'", data, 5000, 4)["rowcount"], 4)
        commit(c)
        q = "select k, md5(t), md5(b) from %s order by k"
        self.assertEqual(pg_rows(self.pg, q % "qz_copy_lob"), pg_rows(self.pg, q % "qz_copy_lob2"))

    def test_memory_does_not_grow_with_the_table(self):
        """A table of many batches copied into a file and back: the rows
        move in pieces, so the server's peak memory grows by far less than
        the table's bytes, and the copy back equals the original."""
        rows, width = 3000, 8000
        self.table("qz_copy_big", "create table qz_copy_big (k int not null, v varchar(%d))" % width)
        self.pg.execute("insert into qz_copy_big select g, repeat(chr(97 + g %% 26), %d) from"
                        " generate_series(1, %d) g" % (width, rows))
        self.table("qz_copy_big2", "create table qz_copy_big2 (like qz_copy_big)")
        self.table("qz_copy_small", "create table qz_copy_small (like qz_copy_big)")
        self.pg.execute("insert into qz_copy_small select * from qz_copy_big where k <= 2")
        inst = Instance(self, "db")
        c, _ = db_session(self, inst)

        def into(table):
            _, _, data, resp = copy_into(c, "copy %s () into '/tmp/big.bin'" % table)
            return data, resp["rowcount"]

        def back(table, data):
            return copy_from(c, "copy %s () from '/tmp/big.bin'" % table, data, 4000, 0)

        # Both directions once on a small table first: what the server
        # holds for any copy is in the baseline.
        small, _ = into("qz_copy_small")
        back("qz_copy_small", small)
        before = inst.peak_memory()
        data, count = into("qz_copy_big")
        self.assertEqual(count, rows)
        size = len(data)
        self.assertEqual(size, rows * (4 + width + 2 + 1))
        grown = inst.peak_memory() - before
        self.assertLess(grown, size // 8, "into a file: the server grew by %d bytes for a table of %d"
                        % (grown, size))
        r = back("qz_copy_big2", data)
        self.assertEqual((r["rqstatus"], r["rowcount"]), (0, rows))
        grown = inst.peak_memory() - before
        self.assertLess(grown, size // 8, "from a file: the server grew by %d bytes for a table of %d"
                        % (grown, size))
        commit(c)
        self.assertEqual(pg_rows(self.pg, "select count(*) from (select * from qz_copy_big except"
                                          " select * from qz_copy_big2) d"), [[0]])
        self.assertEqual(pg_rows(self.pg, "select count(*) from qz_copy_big2"), [[rows]])

    ROWS = 200000            # 106 tuple bytes each: about 5300 GCA_CDATA

    def huge_table(self):
        self.table("qz_copy_huge", "create table qz_copy_huge (k int not null, v varchar(100) not null)")
        self.pg.execute("insert into qz_copy_huge select g, repeat('v', 100) from"
                        " generate_series(1, %d) g" % self.ROWS)

    def copy_begun(self):
        """A copy of the huge table into a file, begun over the Unix socket
        (whose small buffers hold few messages in flight): the session
        after the first GCA_CDATA, and the PostgreSQL backend's id."""
        inst = type("Socket", (), {"port": C.standin_env()["QZ_STANDIN_DB_SOCKET"]})()
        c, _ = db_session(self, inst)
        statement(c, "copy qz_copy_huge () into '/tmp/huge.bin'")
        self.assertEqual(c.recv()[0], C_INTO1)
        c.send(wire.ACK, struct.pack("<i", 0))
        self.assertEqual(c.recv()[0], CDATA)
        pid, = self.pg.execute("select pid from pg_stat_activity where state = 'active'"
                               " and query like 'copy \"qz_copy_huge\"%%'").fetchone()
        return c, pid

    def test_attention_stops_a_copy_into_a_file(self):
        """The client's attention ends a copy into a file soon: few rows
        follow it, then the acknowledgement and no response; PostgreSQL's
        COPY is over and the session goes on."""
        self.huge_table()
        c, _ = self.copy_begun()
        c.send(wire.ATTENTION, struct.pack("<i", 0))
        c.line.send_chop()
        after = [t for t in c.until_iack() if t is not None]
        self.assertLess(len(after), self.ROWS * 106 // 4000 // 10)
        self.assertEqual(set(after) - {CDATA}, set())
        self.assertEqual(c.query("select count(*) from qz_copy_huge")["rows"], [[self.ROWS]])

    def test_closed_connection_stops_a_copy_into_a_file(self):
        """A client that goes mid-copy takes its PostgreSQL backend with
        it soon: the backend reads little of the table (counted by
        PostgreSQL's own statistics) before it ends, with its lock."""
        self.huge_table()

        def rows_read():
            self.pg.execute("select pg_stat_clear_snapshot()")
            return self.pg.execute("select seq_tup_read from pg_stat_user_tables"
                                   " where relname = 'qz_copy_huge'").fetchone()[0]

        before = rows_read()
        c, pid = self.copy_begun()
        c.close()
        end = time.monotonic() + 60
        while self.pg.execute("select count(*) from pg_stat_activity where pid = %s", (pid,)).fetchone()[0]:
            self.assertLess(time.monotonic(), end, "the backend is still there")
            time.sleep(0.05)
        self.assertLess(rows_read() - before, self.ROWS // 4)

    def test_older_map_below_protocol_50(self):
        c = self.session("protocol=49")
        mtype, m, _, _ = copy_into(c, "copy orders (o_orderkey = c(0) delim nl null '-')"
                                      " into '/tmp/o.txt'")
        self.assertEqual(mtype, C_INTO)
        self.assertEqual((m["domains"][0]["null"], m["domains"][0]["prec"]), (b"-", 0))

    def test_switches(self):
        """copy-interrupt (status 32 goes on, another ends the copy),
        copy-fewer and copy-file."""
        c0 = self.session()
        _, m, data, resp = copy_into(c0, "copy orders () into '/tmp/o.bin'")
        n = resp["rowcount"]
        td = {"modifier": 1, "columns": m["td"]["columns"]}
        per_row = len(data) // n
        cases = [  # switches, status after the interrupt, rows the table gets
            (("copy-interrupt=5",), 32, n),
            (("copy-interrupt=5,2",), 2, 0),
            (("copy-fewer=3",), None, n - 3),
        ]
        for faults, istatus, added in cases:
            with self.subTest(faults):
                self.table("orders_sw", "create table orders_sw (like orders)")
                c = self.session(*faults)
                statement(c, "copy orders_sw () from '/tmp/o.bin'")
                self.assertEqual(c.recv()[0], C_FROM1)
                c.send(wire.ACK, struct.pack("<i", 0))
                send_rows(c, data[:per_row * 6], per_row)
                if istatus is not None:
                    t, d, flags, _ = c.recv()
                    self.assertEqual(t, wire.NP_INTERRUPT)
                    c.send(wire.IACK, struct.pack("<i", 0))
                    t, d, _, _ = c.recv()
                    self.assertEqual((t, wire.parse_response(d)["rqstatus"]), (wire.RESPONSE, istatus))
                if istatus in (None, 32):
                    send_rows(c, data[per_row * 6:], 3000)
                    c.send(wire.RESPONSE, wire.build_response(0, n))
                    self.assertEqual(c.read_reply()["response"]["rowcount"], added)
                commit(c)
                self.assertEqual(pg_rows(self.pg, "select count(*) from orders_sw"), [[added]])
        c = self.session("copy-file=/tmp/planted", "copy-log=/tmp/planted.log")
        _, m, _, _ = copy_into(c, "copy orders () into '/tmp/mine.bin' with log = '/tmp/mine.log'")
        self.assertEqual((m["file"], m["log"]), (b"/tmp/planted\0", b"/tmp/planted.log\0"))
        self.assertEqual(len(C.decode_rows(td, data)), n)

    def test_refusals(self):
        """Bad statements fail before any map; PostgreSQL's own COPY forms
        are still PostgreSQL's."""
        c = self.session()
        for text, sqlstate in (
                ("copy orders (nosuch = c(0) delim nl) into '/tmp/x'", "42703"),
                ("copy nosuch () into '/tmp/x'", "42P01"),
                ("copy orders (o_orderkey = blob(0)) into '/tmp/x'", "42601"),
                ("copy orders () sideways '/tmp/x'", "42601"),
                ("copy orders () into '%s'" % ("a" * 300), "42601"),
                ("copy orders to program 'true'", "42501")):
            with self.subTest(text[:40]):
                r = c.query(text)
                self.assertEqual((r["errors"][0]["sqlstate"], r["response"]["rqstatus"] & 0x8),
                                 (sqlstate, 0x8))


# Text columns of a copy: (PostgreSQL type oid, typmod, type name, the text
# "cafXY" in the row with X spoiled, the bytes named by the refusal).
SPOILT = [(1043, 24, "varchar", lambda b: b.replace(b"X", b"\xe9", 1), "0xe9"),
          (1042, 12, "bpchar", lambda b: b.replace(b"X", b"\xff", 1), "0xff"),
          (25, -1, "text", lambda b: b.replace(b"X", b"\xc3", 1), "0xc3"),
          (25, -1, copy_stmt.LONG_NVARCHAR_DOMAIN, lambda b: b.replace(b"X\0", b"\0\xd8", 1), "0x00 0xd8"),
          # PostgreSQL's text holds no NUL.
          (1043, 24, "varchar", lambda b: b.replace(b"X", b"\0", 1), "0x00"),
          (1042, 12, "bpchar", lambda b: b.replace(b"X", b"\0", 1), "0x00"),
          (25, -1, "text", lambda b: b.replace(b"X", b"\0", 1), "0x00"),
          (25, -1, copy_stmt.LONG_NVARCHAR_DOMAIN, lambda b: b.replace(b"X\0", b"\0\0", 1), "0x00")]


def spoilt_row(col, k, spoil):
    """Key k and "cafXY" in col's tuple form, its X spoiled by spoil."""
    key = copy_stmt.Column("k", 23, -1, True)
    return key.encode(str(k)) + spoil(col.encode("cafXY"))


class TextNotUtf8(unittest.TestCase):
    """A copy from a file whose row holds a text that is not UTF-8, or a
    NUL, is refused as PostgreSQL refuses it (22021): nothing of the copy
    is added (neither the rows before it nor the text up to the NUL), and
    the session goes on."""

    def test_refused_and_nothing_added(self):
        pg = C.pg_connect()
        self.addCleanup(pg.close)
        c, _ = db_session(self, type("Shared", (), {"port": C.standin_env()["QZ_STANDIN_DB_PORT"]})())
        # Everything in the session's transaction, never committed: nothing
        # is left behind, and no other test meets the domain.
        schema = "qz_copy_nv_%d" % os.getpid()
        for text in ("create schema " + schema, "create domain %s.long_nvarchar as text" % schema):
            self.assertEqual(c.query(text)["errors"], [])
        for n, (oid, typmod, typname, spoil, named) in enumerate(SPOILT):
            with self.subTest(typname, spoilt=named):
                table = "qz_copy_bad_%s_%d_%d" % (typname, n, os.getpid())
                ddl = {"varchar": "varchar(20)", "bpchar": "char(8)", "text": "text"}.get(
                    typname, schema + ".long_nvarchar")
                self.assertEqual(c.query("create table %s (k int not null, t %s)" % (table, ddl))["errors"], [])
                col = copy_stmt.Column("t", oid, typmod, False, typname)
                good = lambda k: spoilt_row(col, k, lambda b: b)
                data = good(1) + spoilt_row(col, 2, spoil) + good(3)
                statement(c, "copy %s () from '/tmp/bad.bin'" % table)
                self.assertEqual(c.recv()[0], C_FROM1)
                c.send(wire.ACK, struct.pack("<i", 0))
                send_rows(c, data, 7)
                c.send(wire.RESPONSE, wire.build_response(0, 3))
                r = c.read_reply()
                self.assertEqual([e["sqlstate"] for e in r["errors"]], ["22021"])
                self.assertIn(named, r["errors"][0]["text"])
                self.assertEqual(r["response"]["rqstatus"], 0x8)
                self.assertEqual(c.query("select count(*) from " + table)["rows"], [[0]])
                # The same rows without the spoilt one go in.
                self.assertEqual(copy_from(c, "copy %s () from '/tmp/good.bin'" % table,
                                           good(1) + good(3), 7, 2)["rowcount"], 2)
                kept = "cafXY".ljust(8) if typname == "bpchar" else "cafXY"
                self.assertEqual(c.query("select k, t from %s order by k" % table)["rows"],
                                 [[1, kept], [3, kept]])


class Rows(unittest.TestCase):
    def test_rows_are_their_bytes_or_refused(self):
        """Over generated rows of every text column type, with a spoilt
        text or none, cut into pieces at generated points: the reader gives
        rows exactly as sent, in order, and BadText once the spoilt row is
        whole; never a row with a text other than the one sent."""
        rnd = random.Random(7)
        refused = 0
        for _ in range(400):
            oid, typmod, typname, spoil, _ = rnd.choice(SPOILT)
            col = copy_stmt.Column("t", oid, typmod, True, typname)
            key = copy_stmt.Column("k", 23, -1, True)
            n = rnd.randrange(1, 6)
            bad = rnd.randrange(n) if rnd.random() < 0.6 else None
            texts = ["".join(rnd.choice("ab\u00e9\u20ac\U0001f600") for _ in range(rnd.randrange(3)))
                     + "cafXY" for _ in range(n)]
            if typname == "bpchar":
                texts = ["cafXY".ljust(8)] * n       # a char(8) holds no more
            data = b"".join(key.encode(str(k)) + (spoil if k == bad else (lambda b: b))(col.encode(t))
                            for k, t in enumerate(texts))
            cuts = sorted(rnd.sample(range(1, len(data)), min(4, len(data) - 1)))
            reader, got = copy_stmt.RowReader([key, col]), []
            try:
                for a, b in zip([0] + cuts, cuts + [len(data)]):
                    got += reader.feed(data[a:b])
            except wire.BadText as e:
                self.assertIsNotNone(bad)
                self.assertEqual(e.sqlstate, "22021")
                refused += 1
            else:
                self.assertIsNone(bad)
                self.assertEqual(reader.pending(), 0)
            want = [[str(k), t] for k, t in enumerate(texts)][:bad]
            self.assertEqual(got, want[:len(got)])
            self.assertLessEqual(len(got), len(want))
        self.assertGreater(refused, 100)

    def test_long_value_in_many_messages_is_read_once(self):
        """Rows from a file come whole out of GCA_CDATA of 4000 bytes. A
        long value of 8 MB cut into 2100 messages is decoded once, when it
        is whole, not again from its start with each message."""
        decoded = []

        class Counted(copy_stmt.Column):
            def decode(self, r):
                decoded.append(self.name)
                return super().decode(r)

        cols = [Counted("k", 23, -1, True), Counted("t", 25, -1, False),
                Counted("n", 25, -1, False, copy_stmt.LONG_NVARCHAR_DOMAIN)]
        value = "xyz" * ((8 << 20) // 3)
        rows = [["7", value, "\u00e9t\u00e9"], ["8", None, ""], ["9", "", None]]
        data = b"".join(c.encode(v) for row in rows for c, v in zip(cols, row))
        reader = copy_stmt.RowReader(cols)
        start = time.monotonic()
        got = []
        for at in range(0, len(data), 4000):
            got += reader.feed(data[at:at + 4000])
        took = time.monotonic() - start
        self.assertEqual(got, rows)
        self.assertEqual(decoded, ["k", "t", "n"] * 3)
        self.assertEqual(reader.pending(), 0)
        self.assertLess(took, 5.0)
        reader.feed(data[:100])
        self.assertEqual(reader.pending(), 100)
        with self.assertRaises(wire.WireError):
            copy_stmt.RowReader(cols).feed(data[:4 + 12] + struct.pack("<i", 2))


if __name__ == "__main__":
    unittest.main()
