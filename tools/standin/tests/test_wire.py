"""The stand-ins' codec against byte strings written by hand from the
layouts (docs/wire-protocol.md)."""

import os
import random
import re
import select
import socket
import struct
import sys
import threading
import time
import unittest
from decimal import Decimal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import conn     # noqa: E402
import servers  # noqa: E402
import sqllog   # noqa: E402
import wire     # noqa: E402

H = bytes.fromhex


class Frames(unittest.TestCase):
    def test_frame_header_errors(self):
        for raw, why in [(H("0200000004000000"), "channel 2"),
                         (H("00000000ffffffff"), "negative length"),
                         (H("ffffffff00000000"), "channel -1")]:
            with self.subTest(why):
                with self.assertRaises(wire.WireError):
                    wire.parse_frame_header(raw)

    def test_frame_and_chop(self):
        self.assertEqual(wire.frame(1, b"ab"), H("01000000020000006162"))
        self.assertEqual(wire.chop_marks(), bytes(16))
        self.assertEqual(wire.parse_frame_header(H("0000000000000000")), (0, 0))


class Bounds(unittest.TestCase):
    """A server's line holds the partner's lengths to what the protocol
    allows, and refuses one above it as soon as its header is in, without
    waiting for the bytes it announces."""

    def line(self, logged_in):
        a, b = socket.socketpair()
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        line = conn.Line(a, bounded=True)
        if logged_in:
            b.sendall(wire.frame(0, wire.build_peer_record(68)))
            line.read_peer_record(2)
        return line, b

    def test_frames_and_records(self):
        head = lambda ch, n: struct.pack("<ii", ch, n)
        record = lambda total: struct.pack("<iiI", total, 7, wire.PEER_RECORD_ID)
        cases = [  # logged in, what the partner sends, how it is read, refused
            (False, head(0, wire.PEER_MAX + 1), "frame", True),
            (False, head(1, 64 << 20), "frame", True),
            (False, head(0, wire.PEER_MAX) + bytes(wire.PEER_MAX), "frame", False),
            (False, wire.frame(0, record(wire.PEER_MAX + 1)), "record", True),
            (False, wire.frame(0, record(64 << 20)), "record", True),
            (True, head(0, wire.FRAME_MAX + 1), "frame", True),
            (True, head(0, 64 << 20), "frame", True),
            (True, head(0, wire.FRAME_MAX) + bytes(wire.FRAME_MAX), "frame", False),
        ]
        for logged_in, sent, read, refused in cases:
            with self.subTest(logged_in=logged_in, sent=sent[:16].hex(), read=read):
                line, peer = self.line(logged_in)
                peer.sendall(sent)
                do = {"frame": line.recv_frame, "record": line.read_peer_record}[read]
                if refused:
                    with self.assertRaises(wire.WireError):
                        do(2)
                else:
                    self.assertEqual(len(do(2)[1]), len(sent) - 8)


class Hearing(unittest.TestCase):
    """What a database session hears of its client while PostgreSQL works:
    an attention behind the messages the client sent on (a copy's rows)
    as long as they fit the read-ahead, and past it nothing more than the
    client's closing; memory never beyond the read-ahead and a frame."""
    CDATA = 25
    PIECE = 8000

    def pair(self):
        a, b = socket.socketpair()
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        line = conn.Line(a, bounded=True)
        line.limit = wire.FRAME_MAX        # as once the peer record is in
        return servers.Hearing(line), conn.Line(b, frame_size=wire.FRAME_MAX)

    def sending(self, peer, messages):
        """The messages sent by a thread of their own (the socket holds
        less than they are); the thread, to be joined."""
        def send():
            try:
                peer.send_messages(messages)
            except OSError:
                pass                       # closed while the hearing held back
        t = threading.Thread(target=send, daemon=True)
        t.start()
        self.addCleanup(t.join, 30)
        return t

    @staticmethod
    def wait(hearing, guard=30.0):
        """The events on the client's socket, waited for as a session does."""
        p = select.poll()
        p.register(hearing.fileno(), hearing.events())
        ready = p.poll(guard * 1000)
        if not ready:
            raise AssertionError("nothing came within %.0f s" % guard)
        return ready[0][1]

    def test_an_attention_behind_rows_is_heard_up_to_the_read_ahead(self):
        ahead = servers.Hearing.READ_AHEAD
        for rows in (0, 1, 100 * 1024, ahead - 2 * self.PIECE):
            with self.subTest(rows=rows):
                hearing, peer = self.pair()
                n = rows // self.PIECE + (1 if rows % self.PIECE else 0)
                self.sending(peer, [(self.CDATA, bytes(self.PIECE))] * n
                             + [(wire.ATTENTION, struct.pack("<i", 7))])
                why = None
                while why is None:
                    self.wait(hearing)
                    why = hearing.heard()
                self.assertEqual(why, struct.pack("<i", 7))
                self.assertEqual([m[0] for m in hearing.line.ready], [self.CDATA] * n)

    def test_past_the_read_ahead_only_a_close_is_heard(self):
        ahead = servers.Hearing.READ_AHEAD
        hearing, peer = self.pair()
        self.sending(peer, [(self.CDATA, bytes(self.PIECE))] * (ahead // self.PIECE + 64)
                     + [(wire.ATTENTION, struct.pack("<i", 7))])
        while hearing.events() & select.POLLIN:
            self.wait(hearing)
            self.assertIsNone(hearing.heard())
        self.assertEqual(hearing.events(), select.POLLRDHUP)
        self.assertLessEqual(hearing.line.held(), ahead + wire.FRAME_MAX)
        peer.sock.shutdown(socket.SHUT_RDWR)
        self.wait(hearing)
        with self.assertRaises(conn.Closed):
            hearing.heard()

    def test_a_target_is_logged_without_its_passwords(self):
        for target, shown in (("@h,tcp,7[joe,secret]::db", "@h,tcp,7[joe,****]::db"),
                              ("@h[joe,secret]::db@g[ann,other]", "@h[joe,****]::db@g[ann,****]"),
                              ("@h[joe,a]b,c]::db", "@h[joe,****]b,c]::db"),
                              ("@h[joe,cut", "@h[joe,****"),
                              ("@h[joe]::db", "@h[joe]::db"),
                              ("tpch", "tpch"), ("/@/tmp/x,y", "/@/tmp/x,y")):
            with self.subTest(target):
                self.assertEqual(servers.masked_target(target), shown)

    def test_a_close_behind_unread_rows_is_heard_over_tcp(self):
        """Over TCP the close stands behind the rows nobody reads past the
        read-ahead: it is heard all the same, within the wait a session
        makes (a bound of its own), behind any amount of them."""
        for mib in (1, 4, 16):
            with self.subTest(mib=mib):
                lsock = socket.create_server(("127.0.0.1", 0))
                self.addCleanup(lsock.close)
                a = socket.create_connection(lsock.getsockname())
                b, _ = lsock.accept()
                self.addCleanup(a.close)
                self.addCleanup(b.close)
                line = conn.Line(b, bounded=True)
                line.limit = wire.FRAME_MAX
                hearing, peer = servers.Hearing(line), conn.Line(a, frame_size=wire.FRAME_MAX)
                t = self.sending(peer, [(self.CDATA, bytes(self.PIECE))] * (mib * (1 << 20) // self.PIECE))
                # Until the read-ahead is full, or all rows are in.
                while hearing.events() & select.POLLIN and line.held() < mib * 1000000 - self.PIECE:
                    self.wait(hearing)
                    self.assertIsNone(hearing.heard())
                a.shutdown(socket.SHUT_RDWR)
                t.join(30)
                a.close()
                with self.assertRaises(conn.Closed):
                    for _ in range(int(30 / servers.Hearing.TABLE_TICK)):
                        p = select.poll()
                        p.register(hearing.fileno(), hearing.events())
                        p.poll(hearing.timeout())
                        hearing.heard()
                self.assertLessEqual(line.held(), servers.Hearing.READ_AHEAD + wire.FRAME_MAX)


def halves(secret):
    """A secret cut in two, as a form may split it over two lines."""
    return secret[:len(secret) // 2], secret[len(secret) // 2:]


def traces(secret):
    """What of a secret no log may hold: the secret and each of its
    halves."""
    return (secret,) + halves(secret)


# A secret as a statement may write it: (form, literal of the secret). The
# secrets are one word of letters and digits.
SECRET_FORMS = {
    "plain": lambda s: "'%s'" % s,
    "a doubled quote": lambda s: "'it''s-%s'" % s,
    "E'...'": lambda s: "E'%s'" % s,
    "E'...' with an escaped quote": lambda s: "e'x\\'%s'" % s,
    "N'...'": lambda s: "N'%s'" % s,
    "$$...$$": lambda s: "$$%s$$" % s,
    "$tag$...$tag$": lambda s: "$pw$%s$x$pw$" % s,
    "U&'...'": lambda s: "U&'\\0041%s'" % s,
    "U&'...' UESCAPE": lambda s: "U&'!0041%s' UESCAPE '!'" % s,
    "a comment before": lambda s: "/* the new one */ '%s'" % s,
    "a line comment before": lambda s: "-- new\n'%s'" % s,
    "no blank before": lambda s: "'%s'" % s,
    "continued on a new line": lambda s: "'ab'\n'%s'" % s,
    "a backslash quote (standard_conforming_strings off)": lambda s: "'x\\' %s'" % s,
    "unterminated": lambda s: "'%s" % s,
    "a secret in a comment": lambda s: "/* was %s */ 'x'" % s,
    # No literal at all: PostgreSQL refuses the statement unread (UNREAD).
    "unquoted": lambda s: s,
    "unquoted, split over two lines": lambda s: "%s\n%s" % halves(s),
}
UNQUOTED = ("unquoted", "unquoted, split over two lines")
# Statements that carry a password or a connection string (%s: the literal).
ROLE_STATEMENTS = (
    "alter role current_user password %s",
    "ALTER ROLE qz_r WITH ENCRYPTED PASSWORD %s VALID UNTIL 'infinity'",
    "create role qz_r login password%s",
    "create user qz_r password %s",
    "alter user qz_r with password %s",
    "create user mapping for qz_r server s options (user 'u', password %s)",
    "create subscription qz_s connection %s publication p",
    "create server qz_s foreign data wrapper w options (host %s)",
    "alter group qz_g rename to x /* %s */",
    "select dblink_connect(%s || ' password=x')",
)
# Statements PostgreSQL (or the stand-in) refuses, with nothing in their
# text to tell: the log shows them without literals once the refusal is
# known.
FAILING_STATEMENTS = (
    "alter rol qz_r pwd %s",
    "select %s frm orders",
    "select %s::int",
    "insert into orders values (%s)",
    "do $do$begin raise notice '%%', %s; raise exception 'the block failed'; end$do$",
    # Refused by the stand-in's own reading.
    "raise dbevent qz_e %s, 'b'",
    "copy orders (k = bogus) into %s",
)
# Statements shown as they came: nothing in them can be a password.
ORDINARY = (
    "select 'a' from t",
    "select O_TOTALPRICE from ORDERS where O_ORDERKEY= $1 ",
    "insert into t values ('x', 1.5, E'y')",
    "update t set a = $$b$$ where c = 1 -- note",
    "copy orders () into '/tmp/x.bin'",
    "create table t (a int default 1)",
    "select x$1$ from t",
    "open \x010 cursor for select 1",
)


class StatementLog(unittest.TestCase):
    """Statement text as the database server's log shows it: a statement
    that may hold a secret, or that failed, without its literals (and the
    messages about it without them), every form of literal; other
    statements as they came."""

    def test_every_form_in_every_statement(self):
        rnd = random.Random(9)
        for i, (form, lit) in enumerate(SECRET_FORMS.items()):
            for shape in ROLE_STATEMENTS + FAILING_STATEMENTS:
                # Without quotes, a password as typed: one word.
                secret = ("Qz%dz%x" if form in UNQUOTED else "Qz-%d-%x") % (i, rnd.getrandbits(40))
                # Keywords in any case, and the blanks between them of any kind.
                shaped = shape.replace(" ", rnd.choice([" ", "\t", "\n  ", " /**/ "])) \
                    if rnd.random() < 0.5 else shape.upper().replace("%S", "%s") \
                    if rnd.random() < 0.5 else shape
                text = shaped % lit(secret)
                hidden = traces(secret) if form in UNQUOTED else (secret,)
                # What PostgreSQL says of the secret: the literal, its
                # content, or the words of the statement that hold it,
                # quoted or not, in any case.
                said = ['syntax error at or near "%s"' % lit(secret),
                        'unterminated quoted string at or near "%s"' % lit(secret)]
                words = [secret] if form not in UNQUOTED else [
                    w for w in re.findall(r"[^\W_]+", text) if any(t.lower() in w.lower() for t in hidden)]
                for w in words:
                    said += [w, w.lower(), w.upper(), "n: %s." % w,
                             'invalid input syntax for type integer: "%s"' % w,
                             'column "%s" does not exist' % w.lower()]
                # A secret without quotes is refused unread (a syntax error,
                # or a column that is not there); either is tried.
                for refused in sorted(sqllog.UNREAD) if form in UNQUOTED else [None]:
                    with self.subTest(form=form, statement=shape, refused=refused):
                        shown = sqllog.Shown(text)
                        if refused:
                            shown.fail(refused)
                        elif shape in FAILING_STATEMENTS:
                            shown.fail()
                        else:
                            self.assertTrue(shown.secret)
                        for message in [shown.sql()] + [shown.message(m) for m in said]:
                            for trace in hidden:
                                self.assertNotIn(trace.lower(), message.lower())

    def test_generated_texts_never_show_a_literal(self):
        """Texts of random pieces (words, blanks, comments, identifiers,
        literals of every form): no literal's secret is ever shown."""
        rnd = random.Random(11)
        pieces = [lambda: rnd.choice(["alter", "role", "x", "password", "$1", "t.c", "x$y"]),
                  lambda: rnd.choice([" ", "\n", "", "/* c */", "-- c\n", "(", ",", ";", "::"]),
                  lambda: '"%s"' % rnd.choice(["id", "it's", "a$b$"])]
        closed = [f for name, f in SECRET_FORMS.items() if name != "unterminated" and name not in UNQUOTED]
        for n in range(500):
            secrets, parts = [], ["alter role r password "]
            for k in range(rnd.randint(1, 8)):
                if rnd.random() < 0.4:
                    secrets.append("Sx%dq%x" % (n, rnd.getrandbits(32)))
                    # A literal glued to a word would be part of the word
                    # (x$y$$...$$), and to a literal the same literal ('a''b');
                    # an unterminated one ends the text.
                    if parts[-1][-1:].isalnum() or parts[-1][-1:] in "$_'":
                        parts.append(" ")
                    parts.append(rnd.choice(closed)(secrets[-1]))
                else:
                    parts.append(rnd.choice(pieces)())
            if rnd.random() < 0.2:
                secrets.append("Sx%dq%x" % (n, rnd.getrandbits(32)))
                parts.append(" " + SECRET_FORMS["unterminated"](secrets[-1]))
            text = "".join(parts)
            shown = sqllog.Shown(text).sql()
            for secret in secrets:
                with self.subTest(text=text):
                    self.assertNotIn(secret, shown)

    def test_ordinary_statements_are_shown_as_they_came(self):
        for text in ORDINARY:
            with self.subTest(text):
                shown = sqllog.Shown(text)
                self.assertFalse(shown.secret)
                self.assertEqual(shown.sql(), repr(text))
                self.assertEqual(shown.message('relation "t" does not exist'), 'relation "t" does not exist')

    def test_an_unread_statement_shows_its_kind_alone(self):
        """A statement refused unread shows the words that say what it is
        and no other; one refused once read (a role that is not there)
        shows all but its literals."""
        for text, refused, shown in (
                ("alter role R password Sekrit", "42601", "alter role <not shown>"),
                ("ALTER ROLE R\nPASSWORD Sek\nrit", "42601", "alter role <not shown>"),
                ("alter /* Sekrit */ role r password Sekrit", "42601", "alter role <not shown>"),
                ("create or replace function f() Sekrit", "42601", "create or replace function <not shown>"),
                ("create user mapping for r server s options (password Sekrit)", "42601",
                 "create user <not shown>"),
                ("alter Sekrit password 'x'", "42601", "alter <not shown>"),
                ("Sekrit", "42601", "<not shown>"),
                ("select dblink_connect(Sekrit)", "42703", "select <not shown>"),
                ("raise dbevent e Sekrit", "42601", "raise <not shown>"),
                ("alter role r password 'Sekrit'", "42704", "alter role r password '****'"),
                ("select Sekrit::int", "22P02", "select Sekrit::int"),
                ("select Sekrit::int", None, "select Sekrit::int")):
            with self.subTest(text=text, refused=refused):
                s = sqllog.Shown(text)
                if refused:
                    s.fail(refused)
                self.assertEqual(s.sql(), repr(shown))

    def test_a_message_shows_no_piece_of_a_secret(self):
        """What a refused statement's message says of its secret in
        another form than the statement wrote it (literals joined, a
        value cut short, an escape decoded, another case) is masked;
        the message's own words stay."""
        for text, said, shown in (
                ("do $$begin raise notice '%', 'ab'\n'Sekrit9x'; end$$", "n: abSekrit9x.", "n: ****."),
                ("copy orders (k = bogus) into $$Sekrit9x$$", "COPY: cannot read ' $$Sekrit9'",
                 "****: cannot read ' $$****'"),
                ("do $$begin raise notice '%', U&'\\0041Sekrit9x'; end$$", "ASekrit9x", "****"),
                ("alter role r password Sekrit9x", "near SEKRIT9X", "near ****"),
                ("select 'Sekrit9x'::int", 'invalid input syntax for type integer: "Sekrit9x"',
                 'invalid input syntax for type integer: "****"')):
            with self.subTest(text=text, said=said):
                s = sqllog.Shown(text)
                s.fail()
                self.assertEqual(s.message(said), shown)

    def test_what_a_secret_statement_still_shows(self):
        for text, shown in (("alter role r password 'secret'", "alter role r password '****'"),
                            ("ALTER ROLE r ENCRYPTED PASSWORD 'it''s' valid until 'x'",
                             "ALTER ROLE r ENCRYPTED PASSWORD '****' valid until '****'"),
                            ("alter role r password 'cut", "alter role r password '****'"),
                            ("alter role r password null", "alter role r password null"),
                            ("alter role r connection limit 5", "alter role r connection limit '****'"),
                            ('create role "A b" in role x', 'create role "A b" in role x'),
                            ("select 'password' from t", "select '****' from t")):
            with self.subTest(text):
                self.assertEqual(sqllog.Shown(text).sql(), repr(shown))


class PeerBlock(unittest.TestCase):
    RAW = (H("2a000000" "51524347" "02000000" "00000000" "03000000" "05000000"
             "06000000") + b"vm\0root\0batch\0")

    def test_hand_written_block(self):
        self.assertEqual(len(self.RAW), 42)
        self.assertEqual(wire.build_peer_block("vm", "root", "batch"), self.RAW)
        self.assertEqual(wire.parse_peer_block(self.RAW),
                         {"version": 2, "flags": 0, "host": "vm", "user": "root",
                          "tty": "batch"})

    def test_528_bytes_go_out_as_529(self):
        host = "h" * (528 - 28 - 2 - 2 - 1)
        b = wire.build_peer_block(host, "u", "t")
        self.assertEqual(len(b), 529)
        self.assertEqual(struct.unpack_from("<i", b)[0], 528)

    def test_refused_blocks(self):
        good = bytearray(self.RAW)
        cases = {"short": bytes(good[:20]),
                 "id": bytes(good[:4]) + H("50414347") + bytes(good[8:]),
                 "length past data": H("ff000000") + bytes(good[4:]),
                 "texts past length": bytes(good[:16]) + H("10000000") + bytes(good[20:])}
        for why, raw in cases.items():
            with self.subTest(why):
                with self.assertRaises(wire.WireError):
                    wire.parse_peer_block(raw)


class PeerRecord(unittest.TestCase):
    # total 48: head 32, user "ab\0" (3), one item {13, 6, "GCSO\0"} (13)
    RAW = (H("30000000" "07000000" "50414347" "00000000" "44000000" "00000000"
             "03000000" "01000000") + b"ab\0" + H("0d000000" "06000000") + b"GCSO\0")

    def test_hand_written_record(self):
        rec = wire.parse_peer_record(self.RAW)
        self.assertEqual((rec["version"], rec["protocol"], rec["status"], rec["user"]),
                         (7, 68, 0, "ab"))
        self.assertEqual(rec["items"], [(6, b"GCSO\0")])
        self.assertEqual(wire.build_peer_record(68, user="ab", items=[(6, b"GCSO\0")]),
                         self.RAW)

    def test_server_record_with_status(self):
        self.assertEqual(wire.build_peer_record(63, status=0xC1008),
                         H("20000000" "07000000" "50414347" "00000000" "3f000000"
                           "08100c00" "00000000" "00000000"))

    def test_length_needs_twelve_bytes(self):
        self.assertIsNone(wire.peer_record_length(self.RAW[:11]))
        self.assertEqual(wire.peer_record_length(self.RAW[:12]), 48)

    def test_refused_records(self):
        r = self.RAW
        cases = {"id": r[:8] + H("52524347") + r[12:],
                 "version 6": r[:4] + H("06000000") + r[8:],
                 "item past end": r[:32 + 3] + H("ff000000") + r[39:],
                 "user past end": r[:24] + H("ff000000") + r[28:]}
        for why, raw in cases.items():
            with self.subTest(why):
                with self.assertRaises(wire.WireError):
                    wire.parse_peer_record(raw)


class Headers(unittest.TestCase):
    def test_accept_header(self):
        self.assertEqual(wire.message_pieces(wire.ACCEPT, b""),
                         [H("18000000" "03000000" "18000000" "00000000" "05" + "00" * 7)])

    def test_group_and_channel_flags(self):
        for mtype, flags in [(wire.TDESCR, 1), (wire.TUPLES, 1), (wire.RESPONSE, 5),
                             (wire.ATTENTION, 7), (wire.IACK, 5)]:
            with self.subTest(wire.msg_name(mtype)):
                p = wire.message_pieces(mtype, b"xxxx")
                self.assertEqual(p[0][16], flags)

    def test_split_message_only_last_piece_ends(self):
        pieces = wire.message_pieces(wire.RESPONSE, bytes(range(10)), piece_size=4)
        self.assertEqual([len(p) - 24 for p in pieces], [4, 4, 2])
        self.assertEqual([p[16] for p in pieces], [0, 0, 5])
        asm = wire.MessageAssembler()
        got = []
        for b in b"".join(pieces):           # one byte at a time
            got += asm.feed(bytes([b]))
        self.assertEqual(got, [(wire.RESPONSE, bytes(range(10)), 5)])

    def test_pieces_of_different_types_are_refused(self):
        asm = wire.MessageAssembler()
        asm.feed(wire.build_header(wire.TUPLES, 1, 0) + b"x")
        with self.assertRaises(wire.WireError):
            asm.feed(wire.build_header(wire.RESPONSE, 0, 5))

    def test_long_piece_over_many_frames_in_linear_time(self):
        """A piece of 16 MB in frames of a message buffer: kept as it
        comes and joined once, not copied again with every frame (which
        takes minutes; the bound leaves room for a loaded machine)."""
        data = bytes(range(256)) * (16 << 12)
        raw = wire.build_header(wire.QUERY, len(data), wire.EOD | wire.EOG) + data
        asm, got = wire.MessageAssembler(), []
        start = time.monotonic()
        for at in range(0, len(raw), wire.FRAME_MAX):
            got += asm.feed(raw[at:at + wire.FRAME_MAX])
            self.assertEqual(asm.pending(), at + wire.FRAME_MAX < len(raw))
        took = time.monotonic() - start
        self.assertEqual(got, [(wire.QUERY, data, wire.EOD | wire.EOG)])
        self.assertLess(took, 20.0)

    def test_bad_header(self):
        with self.assertRaises(wire.WireError):
            wire.parse_header(H("19000000" "03000000" "18000000" "00000000" "05" + "00" * 7))


class LongValues(unittest.TestCase):
    def test_long_value_in_linear_time(self):
        """8 MB in 8000-byte segments: a form built by growing one byte
        string takes most of a minute; in linear time, milliseconds (the
        bound leaves room for a loaded machine)."""
        data = bytes(range(256)) * (8 << 12)
        start = time.monotonic()
        b = wire.long_value(data, nullable=True, segment=8000)
        took = time.monotonic() - start
        self.assertLess(took, 5.0)
        segments = -(-len(data) // 8000)
        self.assertEqual(len(b), 12 + segments * 6 + len(data) + 4 + 1)
        self.assertEqual(b[:12], struct.pack("<iii", 1, 0, len(data)))
        v = wire.Reader(struct.pack("<iii", -wire.DT_LVCH, 0, 12) + b).value()
        self.assertEqual(v.segments, [8000] * (segments - 1) + [len(data) - 8000 * (segments - 1)])
        self.assertEqual(v.data, data + b"\0")


class NameServerBodies(unittest.TestCase):
    RESOLVE_DB = H("00000000" "00000000" "03000000") + b"db\0" + H("00000000" "00000000")

    def test_resolve_for_db(self):
        mtype, body = wire.build_resolve("db")
        self.assertEqual((mtype, body), (64, self.RESOLVE_DB))
        self.assertEqual(wire.message_pieces(mtype, body)[0][:24],
                         H("2f000000" "40000000" "18000000" "17000000" "05" + "00" * 7))
        self.assertEqual(wire.parse_resolve(64, self.RESOLVE_DB), ["", "", "db", "", ""])

    def test_resolve_with_trailing_bytes_is_refused(self):
        with self.assertRaises(wire.WireError):
            wire.parse_resolve(64, self.RESOLVE_DB + b"x")

    def test_resolved_answer(self):
        raw = (H("00000000" "01000000" "00000000" "06000000") + b"45937\0"
               + H("00000000" "00000000" "00000000"))
        self.assertEqual(wire.build_resolved([("", "45937", b"")]), raw)
        self.assertEqual(wire.parse_resolved(raw)["addresses"], [("", "45937", b"")])


class DbBodies(unittest.TestCase):
    TEXT = b"select O_TOTALPRICE from ORDERS where O_ORDERKEY= ~V \0"

    def first_select(self, key):
        return (H("02000000" "13000000" "1e000000" "00000000" "08000000")
                + struct.pack("<q", key) + H("33000000" "00000000" "36000000") + self.TEXT)

    def test_query_with_one_integer_parameter(self):
        raw = self.first_select(1)
        self.assertEqual(len(raw), 94)
        lang, mod, values = wire.parse_query(raw)
        self.assertEqual((lang, mod), (2, 0x13))
        sql, params = wire.query_text_and_params(values)
        self.assertEqual(sql, "select O_TOTALPRICE from ORDERS where O_ORDERKEY= $1 ")
        self.assertEqual([p.to_python() for p in params], [1])
        self.assertEqual(wire.build_query(values), raw)

    def test_values_pair_with_markers_by_order(self):
        t = lambda s: wire.DataValue(51, 0, s)
        vals = [wire.int_value(7), t(b"select a from t where a ="),
                wire.int_value(-2), t(b" ~V  or b = ~V \0")]
        sql, params = wire.query_text_and_params(vals)
        self.assertEqual(sql, "select a from t where a = $1  or b = $2 ")
        self.assertEqual([p.to_python() for p in params], [7, -2])

    def test_markers_without_values_are_refused(self):
        for vals in ([wire.DataValue(51, 0, b"select ~V \0")],
                     [wire.int_value(1), wire.DataValue(51, 0, b"select 1\0")],
                     [wire.DataValue(51, 0, b"sel\0ect\0")]):
            with self.subTest(vals):
                with self.assertRaises(wire.WireError):
                    wire.query_text_and_params(vals)

    def test_text_that_is_not_utf8(self):
        for text, bad in ((b"select 'caf\xe9'", "0xe9"), (b"select '\xc3'", "0xc3"),
                          (b"select 1 \xff\xfe", "0xff")):
            with self.subTest(text):
                with self.assertRaises(wire.BadText) as e:
                    wire.query_text_and_params([wire.DataValue(wire.DT_QTXT, 0, text + b"\0")])
                self.assertEqual(e.exception.sqlstate, "22021")
                self.assertIn(bad, str(e.exception))
                self.assertIsInstance(e.exception, wire.WireError)

    def test_response_56_bytes(self):
        raw = H("05000000" "10000000" "01000000" "0b000000" "0c000000" "0d000000"
                "01000000" "02000000" "03000000" "04000000") + b"K" * 16
        self.assertEqual(len(raw), 56)
        r = wire.parse_response(raw)
        self.assertEqual((r["rid"], r["rqstatus"], r["rowcount"], r["stamp"], r["cost"],
                          r["errd"], r["logkey"]),
                         (5, 0x10, 1, (11, 12), 13, (1, 2, 3, 4), b"K" * 16))
        self.assertEqual(wire.build_response(0x8), H("00000000" "08000000" "9dffffff")
                         + bytes(56 - 12))

    def test_session_parms_parsed_to_the_end(self):
        # the count says 5 but three parameters follow; the empty text is a
        # varchar of four zero bytes
        raw = (H("05000000" "01010000" "1e000000" "00000000" "04000000" "00000000"
                 "01020000" "14000000" "00000000" "04000000") + b"tpch"
               + H("10020000" "15000000" "00000000" "04000000" "00000000"))
        count, parms = wire.parse_session_parms(raw)
        self.assertEqual(count, 5)
        self.assertEqual([(i, v.to_python()) for i, v in parms],
                         [(257, 0), (513, "tpch"), (528, "")])
        self.assertEqual(wire.build_session_parms(parms, count=5), raw)

    def test_tdescr_decimal_column(self):
        raw = (H("08000000" "01000000" "01000000" "01000000"
                 "00000000" "08000000" "0a00" "020f" "0c000000") + b"o_totalprice")
        self.assertEqual(wire.build_td([("o_totalprice", 10, 8, 15 * 256 + 2)]), raw)
        self.assertEqual(wire.parse_td(raw)["columns"], [("o_totalprice", 10, 8, 3842)])

    def test_error_body(self):
        raw = (H("01000000" "01900904" "00000000" "00000000" "00000000" "00000000"
                 "01000000" "14000000" "00000000" "03000000") + b"bad")
        self.assertEqual(wire.build_error([("42P01", 0, 0, "bad")]), raw)
        e = wire.parse_error(raw)[0]
        self.assertEqual((e["sqlstate"], e["text"]), ("42P01", "bad"))

    def test_sqlstate_coding(self):
        for state, coded in [("00000", 0), ("42000", 0x04080000), ("5000K", 0x05000014),
                             ("3D000", 0x03340000), ("ZZZZZ", 0x23_8E3_8E3)]:
            with self.subTest(state):
                self.assertEqual(wire.ss_encode(state), coded)
                self.assertEqual(wire.ss_decode(coded), state)
        self.assertEqual(wire.ss_decode(0x24 << 24), "?0000")


class PackedDecimal(unittest.TestCase):
    def test_table(self):
        for value, p, s, raw in [("69248.67", 15, 2, "000000006924867c"),
                                 ("-1.5", 5, 1, "00015d"),
                                 ("12.34", 4, 2, "01234c"),
                                 ("0", 1, 0, "0c"),
                                 ("-0.01", 31, 2, "0" * 30 + "1d"),
                                 # more digits than Python's default context keeps
                                 ("12345678901234567890123456789012345678", 38, 0,
                                  "012345678901234567890123456789012345678c"),
                                 ("-0.98765432109876543210987654321098765432", 38, 38,
                                  "098765432109876543210987654321098765432d")]:
            with self.subTest(value):
                b = wire.pack_decimal(Decimal(value), p, s)
                self.assertEqual(b.hex(), raw)
                self.assertEqual(len(b), p // 2 + 1)
                self.assertEqual(wire.unpack_decimal(b, s), Decimal(value))

    def test_sign_b_reads_as_minus(self):
        self.assertEqual(wire.unpack_decimal(H("123b"), 1), Decimal("-12.3"))

    def test_refused(self):
        with self.assertRaises(ValueError):
            wire.pack_decimal(Decimal("1234"), 3, 0)
        with self.assertRaises(ValueError):
            wire.pack_decimal(Decimal("1.234"), 5, 2)
        with self.assertRaises(wire.WireError):
            wire.unpack_decimal(H("1a3c"), 0)


class Values(unittest.TestCase):
    def test_table(self):
        for raw_head, data, expect in [
                ((30, 0, 2), H("feff"), -2),
                ((-30, 0, 5), H("0700000000"), 7),
                ((-30, 0, 5), H("0000000001"), None),
                ((31, 0, 8), struct.pack("<d", 2.5), 2.5),
                ((10, 0x0f02, 8), H("000000006924867c"), Decimal("69248.67")),
                ((-10, 0x0f02, 9), H("000000006924867c01"), None),
                ((20, 0, 3), b"abc", "abc"),
                ((21, 0, 6), H("0300") + b"abc\0", "abc"),
                ((-21, 0, 7), H("0300") + b"abc\0\0", "abc"),
                ((28, 0, 0), "h\u00e9\U0001F600".encode("utf-16-le"), "h\u00e9\U0001F600")]:
            with self.subTest(raw_head):
                v = wire.DataValue(raw_head[0], raw_head[1], data)
                self.assertEqual(v.to_python(), expect)

    def test_varchar_count_past_value(self):
        with self.assertRaises(wire.WireError):
            wire.DataValue(21, 0, H("0900") + b"ab").to_python()

    # Text datatypes: (datatype, unit encoding, wire form of the text bytes).
    TEXT_FORMS = [(20, "utf-8", lambda b: b), (32, "utf-8", lambda b: b),
                  (wire.DT_QTXT, "utf-8", lambda b: b), (wire.DT_LVCH, "utf-8", lambda b: b),
                  (21, "utf-8", lambda b: struct.pack("<H", len(b)) + b + b"\0\0"),
                  (37, "utf-8", lambda b: struct.pack("<H", len(b)) + b),
                  (41, "utf-8", lambda b: struct.pack("<H", len(b)) + b),
                  (wire.DT_LNVCHR, "utf-16-le", lambda b: b)]

    def test_texts_that_are_not_utf8_are_refused(self):
        """A text value that is not UTF-8 (UTF-16 for long nvarchar) is
        refused with 22021 naming its first bad bytes, in every text
        datatype and its nullable form; only a log shows it, with U+FFFD."""
        for dtype, enc, form in self.TEXT_FORMS:
            bad = (b"caf\xe9", "0xe9") if enc == "utf-8" else (b"c\0\0\xd8f\0", "0x00 0xd8")
            for raw, named in (bad, (b"\xff\xfe", "0xff") if enc == "utf-8" else (b"\0\xdc", "0x00 0xdc")):
                for nullable in (False, True):
                    with self.subTest(dtype=dtype, raw=raw, nullable=nullable):
                        v = wire.DataValue(-dtype if nullable else dtype, 0,
                                           form(raw) + (b"\0" if nullable else b""))
                        with self.assertRaises(wire.BadText) as e:
                            v.to_python()
                        self.assertEqual(e.exception.sqlstate, "22021")
                        self.assertIn(named, str(e.exception))
                        self.assertIn("\ufffd", v.to_python(shown=True))

    def test_a_text_value_is_its_bytes_or_refused(self):
        """Over generated texts of every text datatype (well formed, cut
        inside a character, stray bytes, surrogates, overlong forms): a
        value gives exactly the characters its bytes spell or BadText,
        never a text that differs from what the client sent; well formed
        text is always taken."""
        rnd = random.Random(5)
        points = [0x41, 0x7f, 0xe9, 0x7ff, 0x800, 0xffff, 0x10000, 0x1f600, 0x10ffff]
        damage = [b"\x80", b"\xc3", b"\xe2\x82", b"\xed\xa0\x80", b"\xc0\xaf", b"\xff",
                  b"\xf4\x90\x80\x80", b"\x00\xd8", b"\x00\xdc", b"\x3d\xd8\x3d\xd8"]
        taken = refused = 0
        for _ in range(3000):
            dtype, enc, form = rnd.choice(self.TEXT_FORMS)
            text = "".join(chr(rnd.choice(points) if rnd.random() < 0.5 else rnd.randrange(0x20, 0xd800))
                           for _ in range(rnd.randrange(0, 12)))
            raw = text.encode(enc)
            well_formed = rnd.random() < 0.4
            if not well_formed:
                at = rnd.randrange(0, len(raw) + 1)
                raw = raw[:at] + rnd.choice(damage) + raw[at:]
            v = wire.DataValue(dtype, 0, form(raw))
            try:
                got = v.to_python()
            except wire.BadText:
                self.assertFalse(well_formed, (dtype, raw))
                refused += 1
                continue
            self.assertEqual(got.encode(enc), raw, (dtype, raw))
            taken += 1
        self.assertGreater(refused, 1000)
        self.assertGreater(taken, 1000)


if __name__ == "__main__":
    unittest.main()
