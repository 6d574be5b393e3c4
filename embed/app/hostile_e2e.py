#!/usr/bin/python3
"""Hostile-server suite: ordaudit against a small name server and database
server that break one stage of the dialogue at a time.

Every byte a server sends is outside input. Each case starts its own pair
of servers on free local ports, runs the tool once with a time-out and
checks what the user gets: its status and the text this case's fault
produces (the report line, for the cases a sound client must survive),
within the time-out, and no sanitizer report. The servers record each step
of the dialogue they reach; a case whose hostile step was never reached
fails, whatever the tool printed. The servers' codec is written here from
docs/wire-protocol.md; nothing is shared with the stand-ins or the client.

usage: hostile_e2e.py --tool PATH --system QZ_SYSTEM [--only NAME] [--list]
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

RUN_TIMEOUT = 20          # seconds for one run of the tool
SILENT = 2.0              # seconds a silent server waits before it closes

# ---- codec ----

PEER_ID = 0x47434150
NS_PROTOCOL, DB_PROTOCOL = 63, 68
EOD, EOG = 1, 4
NS_RESOLVE, NS_2_RESOLVE, NS_RESOLVED = 64, 70, 71
MD_ASSOC, ACCEPT, REJECT, RELEASE = 2, 3, 4, 5
QUERY, TDESCR, TUPLES, RESPONSE, ERROR, IACK, NP_INTERRUPT = 13, 21, 22, 27, 28, 32, 33
DEC, CHAR, VARCHAR, NVARCHAR, INT = 10, 20, 21, 27, 30
PRICE = bytes.fromhex("000000006924867c")     # decimal(15,2) 69248.67


def frame(data, channel=0):
    return struct.pack("<ii", channel, len(data)) + data


def msg(mtype, data, flags=EOD | EOG, size=None, length=None):
    """One message piece: 24-byte header then data; size and length may lie."""
    size = len(data) + 24 if size is None else size
    length = len(data) if length is None else length
    return struct.pack("<iiiiB7x", size, mtype, 24, length, flags) + data


def peer_v7(protocol, status=0, items=b"", count=0):
    return struct.pack("<8i", 32 + len(items), 7, PEER_ID, 0, protocol, status, 0,
                       count) + items


def peer_v6(protocol, items=b"", count=0):
    # length 60 | version 6 | id | flags | protocol | status | user[32] | items
    return struct.pack("<6i", 60, 6, PEER_ID, 0, protocol, 0) + bytes(32) + \
        struct.pack("<i", count) + items


def item(ident, data=b"", length=None):
    return struct.pack("<ii", 8 + len(data) if length is None else length, ident) + data


def text(s):
    if s is None:
        return struct.pack("<i", 0)
    b = s.encode() + b"\0"
    return struct.pack("<i", len(b)) + b


def resolved(target, n=1, tail=b""):
    body = text("") + struct.pack("<i", n)
    body += text("") + text(target) + struct.pack("<i", 0)
    return body + struct.pack("<ii", 0, 0) + tail


def value(dtype, prec, data):
    return struct.pack("<iii", dtype, prec, len(data)) + data


def error_body(text_, count=1, nparm=1, plen=None, sqlstate=0x2A000000):
    t = text_.encode()
    parm = struct.pack("<iii", CHAR, 0, len(t) if plen is None else plen) + t
    return struct.pack("<i", count) + struct.pack("<6i", sqlstate, 0, 0, 0, 0, nparm) + parm


def tdescr(columns, modifier=1, count=None):
    """columns: (length, datatype, precision, name) or raw bytes."""
    body = b""
    size = 0
    for c in columns:
        if isinstance(c, bytes):
            body += c
            continue
        length, dtype, prec, name = c
        n = name.encode()
        body += struct.pack("<iihhi", 0, length, dtype, prec, len(n)) + n
        size += max(length, 0)
    n = len(columns) if count is None else count
    return struct.pack("<iiii", size, modifier, 1, n) + body


def response(rows=1, status=0):
    return struct.pack("<14i", 0, status, rows, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)


PRICE_DESCR = tdescr([(8, DEC, 15 * 256 + 2, "o_totalprice")])
GOOD_REPLY = [(TDESCR, PRICE_DESCR, EOD), (TUPLES, PRICE, EOD), (RESPONSE, response(), EOD | EOG)]


class Closed(Exception):
    pass


class Line:
    """A server's side of one connection: the normal channel's byte stream,
    and the expedited channel's frames as they came. `chops` counts the
    empty normal frames (two make a purge mark); `exp_chops` holds, for
    each expedited frame, how many had come before it."""

    def __init__(self, sock):
        self.sock = sock
        self.raw = b""
        self.stream = b""
        self.expedited = []
        self.exp_chops = []
        self.chops = 0
        self.frames = 0

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        self.raw += data
        while len(self.raw) >= 8:
            ch, n = struct.unpack_from("<ii", self.raw)
            if len(self.raw) < 8 + n:
                break
            body, self.raw = self.raw[8:8 + n], self.raw[8 + n:]
            self.frames += 1
            if self.frames == 1:
                continue          # the peer block: never answered
            if ch == 0:
                self.chops += n == 0
                self.stream += body
            else:
                self.expedited.append(body)
                self.exp_chops.append(self.chops)

    def take(self, n):
        while len(self.stream) < n:
            self._fill()
        out, self.stream = self.stream[:n], self.stream[n:]
        return out

    def peer_record(self):
        while self.frames < 1 or len(self.stream) < 4:
            self._fill()
        (n,) = struct.unpack_from("<i", self.stream)
        return self.take(n)

    def message(self):
        """Whole message (pieces joined): (type, data)."""
        data = b""
        while True:
            size, mtype, off, n, flags = struct.unpack("<iiiiB7x", self.take(24))
            data += self.take(n)
            if flags & EOD:
                return mtype, data

    def send(self, data, channel=0):
        self.sock.sendall(frame(data, channel))

    def raw_send(self, data):
        self.sock.sendall(data)

    def linger(self, seconds=SILENT):
        """Read and ignore until the client goes or the time is up."""
        self.sock.settimeout(seconds)
        try:
            while self.sock.recv(65536):
                pass
        except OSError:
            pass


# ---- servers ----

class Trail:
    """The steps of the dialogue a case's servers reached, in order:
    ns-peer      the name server read the client's peer record
    ns-request   ... and then a resolve request
    db-peer      the database server read the client's peer record
    db-accept    ... sent its own and is at the accept
    db-session   ... read the session parameters and accepted them
    db-query     ... read a query and is at the reply
    db-iack      ... read an acknowledgement of its interrupt
    db-release   ... read the release at the end"""

    STEPS = ("ns-peer", "ns-request", "db-peer", "db-accept", "db-session", "db-query", "db-iack", "db-release")

    def __init__(self):
        self.steps = []
        self.lock = threading.Lock()

    def reach(self, step):
        with self.lock:
            self.steps.append(step)

    def reached(self, step):
        with self.lock:
            return step in self.steps

    def __str__(self):
        with self.lock:
            return " ".join(self.steps) or "none"


class Server:
    """Listens on a free local port; serve(line) runs per connection."""

    def __init__(self, serve):
        self.serve = serve
        self.socks = []
        self.port = 0
        for fam, host in ((socket.AF_INET6, "::1"), (socket.AF_INET, "127.0.0.1")):
            try:
                s = socket.socket(fam, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((host, self.port))
                s.listen(8)
            except OSError:
                continue
            self.port = s.getsockname()[1]
            self.socks.append(s)
        for s in self.socks:
            threading.Thread(target=self._accept, args=(s,), daemon=True).start()

    def _accept(self, s):
        while True:
            try:
                c, _ = s.accept()
            except OSError:
                return
            threading.Thread(target=self._run, args=(c,), daemon=True).start()

    def _run(self, c):
        line = Line(c)
        try:
            self.serve(line)
        except (Closed, OSError, struct.error):
            pass
        finally:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()

    def close(self):
        for s in self.socks:
            s.close()


def name_server(trail, db_port, peer=None, answer=None, after=b"", raw_answer=None):
    """A name server: peer exchange, then one answer to the resolve request."""
    def serve(line):
        line.peer_record()
        trail.reach("ns-peer")
        if callable(peer):
            peer(line)
            return
        line.send(peer if peer is not None else peer_v7(NS_PROTOCOL))
        mtype, _ = line.message()
        if mtype not in (NS_RESOLVE, NS_2_RESOLVE):
            trail.reach("ns-message-%d" % mtype)
            return
        trail.reach("ns-request")
        if raw_answer is not None:
            line.raw_send(raw_answer)
            line.linger()
            return
        if callable(answer):
            answer(line)
            return
        t, body = answer if answer is not None else (NS_RESOLVED, resolved(str(db_port)))
        line.send(msg(t, body) + after)
        line.linger()
    return serve


def db_server(trail, peer=None, first=None, reply=None):
    """A database server: peer exchange, unprompted accept, then accept of
    the session parameters and an answer to each query."""
    def serve(line):
        line.trail = trail
        line.peer_record()
        trail.reach("db-peer")
        if callable(peer):
            peer(line)
            return
        line.send(peer if peer is not None else peer_v7(DB_PROTOCOL))
        trail.reach("db-accept")
        if callable(first):
            first(line)
            return
        line.send(msg(ACCEPT, b""))
        mtype, _ = line.message()                 # session parameters
        trail.reach("db-session")
        line.send(msg(ACCEPT, b""))
        while True:
            mtype, _ = line.message()
            if mtype == RELEASE:
                trail.reach("db-release")
                return
            if mtype == IACK:
                trail.reach("db-iack")
            if mtype != QUERY:
                continue
            trail.reach("db-query")
            if callable(reply):
                reply(line)
                continue
            out = b""
            for t, body, flags in (reply or GOOD_REPLY):
                out += msg(t, body, flags)
            line.send(out)
    return serve


# ---- the cases ----

def send_then_close(data):
    """Sends the bytes as they are (framing included) and closes."""
    def f(line):
        line.raw_send(data)
        raise Closed()
    return f


def send_then_linger(data, channel=0):
    def f(line):
        line.send(data, channel)
        line.linger()
    return f


def silent(line):
    line.linger()


def huge_v6_item(protocol):
    # One 76-byte record: the 60-byte head, an item that claims 2^31 - 8
    # bytes, and its 8 bytes of data.
    return peer_v6(protocol, item(6, b"\0" * 8, 0x7FFFFFF8), 1)


def v6_filling(protocol):
    # Items fill the receive buffer exactly, the count promises one more.
    room = 12280 - 60
    items = item(6, b"\0" * (room - 8))
    return peer_v6(protocol, items, 2)


def db_reply(messages):
    return [(t, b, f) for t, b, f in messages]


def interrupt_before_accept(line):
    line.send(msg(NP_INTERRUPT, b"", EOD | EOG), channel=1)
    line.linger(3)


def interrupted_reply(before, after=None):
    """Sends `before` (normal messages), then an interrupt on the expedited
    channel; once the client has acknowledged it, sends `after` and goes
    on, or closes when there is none."""
    def f(line):
        if before:
            line.send(b"".join(msg(t, body, flags) for t, body, flags in before))
        line.send(msg(NP_INTERRUPT, struct.pack("<i", 0)), channel=1)
        while line.message()[0] != IACK:
            pass
        line.trail.reach("db-iack")
        if after is None:
            raise Closed()
        line.send(b"".join(msg(t, body, flags) for t, body, flags in after))
    return f


def expedited_then_reply(exp_frame):
    """Sends `exp_frame` as the data of a frame on the expedited channel, a
    frame without a whole message, then the good reply."""
    def f(line):
        line.send(exp_frame, channel=1)
        line.send(b"".join(msg(t, body, flags) for t, body, flags in GOOD_REPLY))
    return f


def interrupt_inside_frame(cut):
    """The reply's normal bytes as two frames cut `cut` bytes in, with an
    interrupt on the expedited channel between them; the rest once the
    client has acknowledged it."""
    def f(line):
        stream = b"".join(msg(t, body, flags) for t, body, flags in GOOD_REPLY)
        line.send(stream[:cut])
        line.send(msg(NP_INTERRUPT, struct.pack("<i", 0)), channel=1)
        while line.message()[0] != IACK:
            pass
        line.trail.reach("db-iack")
        line.send(stream[cut:])
    return f


def bad_value_reply(columns, row, modifier=1):
    return [(TDESCR, tdescr(columns, modifier), EOD), (TUPLES, row, EOD),
            (RESPONSE, response(), EOD | EOG)]


# -- COPY: a server that answers the tool's select with a COPY request --
C_INTO1 = 41
PLANTED = {"path": None}     # a file of the case's own that no map may reach


def copy_map(fname, cut=None, direction=0):
    """A binary copy map (protocol 50 and up) of one integer column into
    `fname` (direction 1: from it), without a row log; `cut` keeps only
    that many bytes."""
    body = struct.pack("<iii", 0x10, direction, 0)
    b = fname.encode() + b"\0"
    body += struct.pack("<i", len(b)) + b + struct.pack("<i", 0)
    body += tdescr([(4, INT, 0, "k")]) + struct.pack("<i", 1)
    body += b"k".ljust(64, b"\0") + struct.pack("<iiiii", INT, 0, 4, 0, 2) + b"\0\0"
    body += struct.pack("<iiiiii", 0, -1, 0, 0, 0, 0)
    return body if cut is None else body[:cut]


def copy_reply(cut=None, planted=False, direction=0):
    """Sends the map, then answers whatever ends the copy with a response."""
    def f(line):
        fname = PLANTED["path"] if planted else "/nonexistent/qz-copy"
        line.send(msg(C_INTO1 + direction, copy_map(fname, cut=cut, direction=direction)))
        while True:
            mtype, _ = line.message()
            if mtype in (RESPONSE, 19):      # the client's end of the copy or an attention
                break
        if mtype == 19:
            line.send(msg(32, struct.pack("<i", 0)))
        line.send(msg(RESPONSE, response(0, 1)))
    return f


def fail_first_query(reply):
    """The first query of the connection gets `reply`, every later one the
    good reply."""
    def f(line):
        first = not getattr(line, "answered", False)
        line.answered = True
        line.send(b"".join(msg(t, body, flags) for t, body, flags in (reply if first else GOOD_REPLY)))
    return f


# The tool's texts for the faults of the cases; the output's line breaks
# do not count (see run_case).
PEER_NOT_VALID = "GCA_REQUEST failed: E_GC000a -- The partner's peer information is not valid."
NO_PARTNER = "GCA_REQUEST failed: E_GC0021 -- The partner could not be found"
REQUEST_PEER_CLOSED = "GCA_REQUEST failed: E_GCfe07 -- Receiving failed, the peer closed the connection"
REQUEST_ASSOC_FAILED = "GCA_REQUEST failed: E_GC0001 -- The association failed"
LOST_PEER_CLOSED = "E_LC0025 The connection to the server was lost while receiving: E_GCfe07"
LOST_ASSOC_FAILED = "E_LC0025 The connection to the server was lost while receiving: E_GC0001"
COLUMN_1_UNREADABLE = "E_LQ00AD The description of column 1 could not be read."
VALUE_SHORT = "E_LQ0040 A column value arrived shorter than its description."
CONNECTION_LOST = "E_LQ002D The connection to the database was lost."
NO_DESCRIPTION = "E_LQ003A The select returned no description of its rows."
MALFORMED_ERROR = "E_LC0026 The server sent a malformed error in a GCA_ERROR message (count or length %d)."
UNKNOWN_MESSAGE = "E_LC0024 The server sent a message the client does not handle: GCA_MSG_0X%04X."
INTERRUPTED = "E_LC0027 The server interrupted its reply with a GCA_NP_INTERRUPT message; the statement is ended."
EXPEDITED_ABSENT = "E_LC0001 The communication service GCA_RECEIVE failed: E_GC0058 -- Expedited data is waiting."
STATEMENT_FAILED = "E_LQ004B The server reports that the statement failed, and sent no error message."
NO_COPY_STATEMENT = ("E_CO0074 COPY: the server asks for a copy, and the statement sent was no COPY statement; "
                     "the copy is refused.")
REPORT = "O_ORDERKEY=1\tO_TOTALPRICE = 69248.670000\tL_TOTALPRICE = 69248.670000\tDifference   = 0.000000\n"

# Each case: name, the step of the dialogue its fault sits at (see Trail),
# servers (ns keyword arguments, db keyword arguments), expected status, and
# the text the output must hold.
CASES = [
    # -- the name server's peer record --
    ("ns-v6-item-overflow", "ns-peer", dict(peer=huge_v6_item(NS_PROTOCOL)), {}, 1, PEER_NOT_VALID),
    ("ns-v6-items-fill-buffer", "ns-peer", dict(peer=v6_filling(NS_PROTOCOL)), {}, 1, PEER_NOT_VALID),
    ("ns-v7-negative-length", "ns-peer", dict(peer=struct.pack("<8i", -1, 7, PEER_ID, 0, 63, 0, 0, 0)), {}, 1, PEER_NOT_VALID),
    ("ns-v7-length-over-buffer", "ns-peer", dict(peer=struct.pack("<8i", 0x7FFFFFF0, 7, PEER_ID, 0, 63, 0, 0, 0)), {}, 1, PEER_NOT_VALID),
    ("ns-v7-bad-id", "ns-peer", dict(peer=struct.pack("<8i", 32, 7, 0x1234, 0, 63, 0, 0, 0)), {}, 1, PEER_NOT_VALID),
    ("ns-v7-user-length-over", "ns-peer", dict(peer=struct.pack("<8i", 32, 7, PEER_ID, 0, 63, 0, 0x7FFFFFFF, 0)), {}, 1, PEER_NOT_VALID),
    ("ns-version-9", "ns-peer", dict(peer=struct.pack("<8i", 32, 9, PEER_ID, 0, 63, 0, 0, 0)), {}, 1, PEER_NOT_VALID),
    ("ns-peer-status", "ns-peer", dict(peer=peer_v7(NS_PROTOCOL, 0xC0021)), {}, 1, NO_PARTNER),
    ("ns-record-truncated", "ns-peer", dict(peer=send_then_close(frame(peer_v7(NS_PROTOCOL)[:20]))), {}, 1, REQUEST_PEER_CLOSED),
    ("ns-silent-then-close", "ns-peer", dict(peer=silent), {}, 1, REQUEST_PEER_CLOSED),
    # -- framing from the name server --
    ("ns-frame-length-huge", "ns-peer", dict(peer=send_then_close(struct.pack("<ii", 0, 0x7FFFFFFC) + b"\0" * 64)), {}, 1, REQUEST_PEER_CLOSED),
    ("ns-frame-length-negative", "ns-peer", dict(peer=send_then_close(struct.pack("<ii", 0, -8) + b"\0" * 64)), {}, 1, "GCA_REQUEST failed: E_GC0072 -- A frame header has a negative length."),
    ("ns-frame-bad-channel", "ns-peer", dict(peer=send_then_close(struct.pack("<ii", 7, 32) + peer_v7(63))), {}, 1, REQUEST_ASSOC_FAILED),
    ("ns-frame-header-only", "ns-peer", dict(peer=send_then_close(struct.pack("<i", 0))), {}, 1, REQUEST_PEER_CLOSED),
    # -- the name server's answer --
    ("ns-message-size-negative", "ns-request", dict(raw_answer=frame(msg(NS_RESOLVED, b"\0" * 16, size=-100))), {}, 1, REQUEST_ASSOC_FAILED),
    ("ns-message-size-min", "ns-request", dict(raw_answer=frame(msg(NS_RESOLVED, b"\0" * 16, size=-0x80000000))), {}, 1, REQUEST_ASSOC_FAILED),
    ("ns-data-length-negative", "ns-request", dict(raw_answer=frame(msg(NS_RESOLVED, b"\0" * 16, length=-4))), {}, 1, REQUEST_ASSOC_FAILED),
    ("ns-data-length-over-size", "ns-request", dict(raw_answer=frame(msg(NS_RESOLVED, b"\0" * 16, size=30, length=400))), {}, 1, REQUEST_ASSOC_FAILED),
    ("ns-answer-truncated", "ns-request", dict(raw_answer=frame(msg(NS_RESOLVED, b"\0" * 64)[:40])), {}, 1, REQUEST_PEER_CLOSED),
    ("ns-answer-wrong-type", "ns-request", dict(answer=(ACCEPT, b"")), {}, 1, NO_PARTNER),
    ("ns-answer-refused", "ns-request", dict(answer=(ERROR, error_body("no such target"))), {}, 1, "GCA_REQUEST failed: E_GC0000"),
    ("ns-answer-empty", "ns-request", dict(answer=(NS_RESOLVED, b"")), {}, 1, NO_PARTNER),
    ("ns-address-count-negative", "ns-request", dict(answer=(NS_RESOLVED, text("") + struct.pack("<i", -1))), {}, 1, NO_PARTNER),
    ("ns-address-count-huge", "ns-request", dict(answer=(NS_RESOLVED, text("") + struct.pack("<i", 0x7FFFFFFF))), {}, 1, NO_PARTNER),
    ("ns-address-count-zero", "ns-request", dict(answer=(NS_RESOLVED, text("") + struct.pack("<iii", 0, 0, 0))), {}, 1, NO_PARTNER),
    ("ns-text-length-negative", "ns-request", dict(answer=(NS_RESOLVED, struct.pack("<i", -5) + b"\0" * 32)), {}, 1, NO_PARTNER),
    ("ns-text-length-huge", "ns-request", dict(answer=(NS_RESOLVED, struct.pack("<i", 0x7FFFFFFF) + b"\0" * 32)), {}, 1, NO_PARTNER),
    ("ns-text-without-nul", "ns-request", dict(answer=(NS_RESOLVED, struct.pack("<i", 4) + b"abcd" + b"\1" * 32)), {}, 1, NO_PARTNER),
    ("ns-object-length-huge", "ns-request", dict(answer=(NS_RESOLVED, text("") + struct.pack("<i", 1) + text("") + text("x")
                                          + struct.pack("<i", 0x7FFFFFFF))), {}, 1, NO_PARTNER),
    ("ns-close-mid-message", "ns-request", dict(raw_answer=frame(msg(NS_RESOLVED, b"\0" * 200)[:60])), {}, 1, REQUEST_PEER_CLOSED),
    ("ns-interrupt-instead", "ns-request", dict(answer=lambda line: (line.send(msg(NP_INTERRUPT, b""), 1), line.linger())), {}, 1, "GCA_REQUEST failed: E_GC0058 -- Expedited data is waiting."),
    # A sound client survives these: the next connection starts clean.
    ("ns-bytes-after-answer", "ns-request", dict(after=peer_v7(DB_PROTOCOL, 0xC0021) + b"\xff" * 40), {}, 0, REPORT),
    ("ns-answer-100k", "ns-request", dict(answer="BIG"), {}, 0, REPORT),
    # Received peer records and answers stay out of the trace file.
    ("ns-remote-password-traced", "ns-request", dict(answer="SECRET"), {}, 0, REPORT, "trace"),
    # -- the database server's peer record --
    ("db-v6-item-overflow", "db-peer", {}, dict(peer=huge_v6_item(DB_PROTOCOL)), 1, PEER_NOT_VALID),
    ("db-v6-items-fill-buffer", "db-peer", {}, dict(peer=v6_filling(DB_PROTOCOL)), 1, PEER_NOT_VALID),
    ("db-peer-status", "db-peer", {}, dict(peer=peer_v7(DB_PROTOCOL, 0xC0021)), 1, NO_PARTNER),
    ("db-record-truncated", "db-peer", {}, dict(peer=send_then_close(frame(peer_v7(DB_PROTOCOL)[:30]))), 1, REQUEST_PEER_CLOSED),
    ("db-silent-then-close", "db-peer", {}, dict(peer=silent), 1, REQUEST_PEER_CLOSED),
    # -- before the accept --
    ("db-interrupt-before-accept", "db-accept", {}, dict(first=interrupt_before_accept), 1, "GCA_RECEIVE failed: E_GC0058 -- Expedited data is waiting."),
    ("db-close-before-accept", "db-accept", {}, dict(first=lambda line: None), 1, LOST_PEER_CLOSED),
    ("db-silent-before-accept", "db-accept", {}, dict(first=silent), 1, LOST_PEER_CLOSED),
    ("db-bad-header-before-accept", "db-accept", {}, dict(first=send_then_linger(msg(ACCEPT, b"", size=-24))), 1, LOST_ASSOC_FAILED),
    ("db-bad-channel-before-accept", "db-accept", {}, dict(first=send_then_close(struct.pack("<ii", 5, 24) + msg(ACCEPT, b""))), 1, LOST_ASSOC_FAILED),
    ("db-frame-length-huge", "db-accept", {}, dict(first=send_then_close(struct.pack("<ii", 0, 0x7FFFFFFC) + b"\0" * 64)), 1, LOST_PEER_CLOSED),
    ("db-unknown-type-before-accept", "db-accept", {}, dict(first=send_then_linger(msg(999, b""))), 1, "E_LC0010 The server did not accept the connection: it answered with GCA_MSG_0X03E7."),
    ("db-reject", "db-accept", {}, dict(first=send_then_linger(msg(REJECT, error_body("go away")))), 1, "go away"),
    ("db-close-mid-message", "db-accept", {}, dict(first=send_then_close(frame(msg(ACCEPT, b"\0" * 100)[:50]))), 1, LOST_PEER_CLOSED),
    # -- the row descriptor --
    ("tdescr-count-negative", "db-query", {}, dict(reply=[(TDESCR, tdescr([], count=-1), EOD), (RESPONSE, response(), 5)]), 1, "E_LQ00B8 The rows have -1 columns; at most 4096 are allowed."),
    ("tdescr-count-huge", "db-query", {}, dict(reply=[(TDESCR, tdescr([], count=5000), EOD), (RESPONSE, response(), 5)]), 1, "E_LQ00B8 The rows have 5000 columns; at most 4096 are allowed."),
    ("tdescr-column-length-negative", "db-query", {}, dict(reply=bad_value_reply([(-8, DEC, 15 * 256 + 2, "p")], PRICE)), 1, COLUMN_1_UNREADABLE),
    ("tdescr-nullable-length-zero", "db-query", {}, dict(reply=bad_value_reply([(0, -DEC, 15 * 256 + 2, "p")], b"")), 1, COLUMN_1_UNREADABLE),
    ("tdescr-negative-length-compressed", "db-query", {}, dict(reply=bad_value_reply([(-3, -VARCHAR, 0, "p")], b"\1\0" + b"5\0", 0x11)), 1, COLUMN_1_UNREADABLE),
    ("tdescr-name-length-negative", "db-query", {}, dict(reply=bad_value_reply([struct.pack("<iihhi", 0, 8, DEC, 3842, -1)], PRICE)), 1, "E_LQ00AE The name length of column 1 could not be read."),
    ("tdescr-name-length-huge", "db-query", {}, dict(reply=bad_value_reply([struct.pack("<iihhi", 0, 8, DEC, 3842, 0x7FFFFFFF)], PRICE)), 1, "E_LQ00AF The name of column 1 could not be read."),
    ("tdescr-truncated", "db-query", {}, dict(reply=[(TDESCR, tdescr([(8, DEC, 3842, "p")])[:22], EOD), (RESPONSE, response(), 5)]), 1, "E_LC0023 The GCA_TDESCR message ended before all of its data was read."),
    ("tdescr-money-length-one", "db-query", {}, dict(reply=bad_value_reply([(1, 5, 0, "p")], b"\1")), 1, COLUMN_1_UNREADABLE),
    ("tdescr-integer-length-three", "db-query", {}, dict(reply=bad_value_reply([(3, INT, 0, "p")], b"\1\2\3")), 1, COLUMN_1_UNREADABLE),
    ("tdescr-unknown-type", "db-query", {}, dict(reply=bad_value_reply([(8, 99, 0, "p")], PRICE)), 1, COLUMN_1_UNREADABLE),
    ("tdescr-decimal-precision-bad", "db-query", {}, dict(reply=bad_value_reply([(8, DEC, 99 * 256 + 2, "p")], PRICE)), 1, COLUMN_1_UNREADABLE),
    # -- rows --
    ("tuples-varchar-count-over", "db-query", {}, dict(reply=bad_value_reply([(12, VARCHAR, 0, "p")], struct.pack("<H", 60000) + b"1" * 10)), 1, VALUE_SHORT),
    ("tuples-nvarchar-count-over", "db-query", {}, dict(reply=bad_value_reply([(12, NVARCHAR, 0, "p")], struct.pack("<H", 60000) + b"1\0" * 5)), 1, VALUE_SHORT),
    ("tuples-nullable-varchar-count-over", "db-query", {}, dict(reply=bad_value_reply([(13, -VARCHAR, 0, "p")], struct.pack("<H", 60000) + b"1" * 10 + b"\0")), 1, VALUE_SHORT),
    ("tuples-compressed-count-over", "db-query", {}, dict(reply=bad_value_reply([(12, VARCHAR, 0, "p")], struct.pack("<H", 60000) + b"1" * 64, 0x11)), 1, VALUE_SHORT),
    ("tuples-compressed-count-split", "db-query", {}, dict(reply=[(TDESCR, tdescr([(12, VARCHAR, 0, "p")], 0x11), EOD), (TUPLES, b"\x05", 0),
                                                     (TUPLES, b"\0" + b"12.50", EOD), (RESPONSE, response(), 5)]), 0, "O_ORDERKEY=1\tO_TOTALPRICE = 12.500000\t"),
    ("tuples-text-number-overflow", "db-query", {}, dict(reply=bad_value_reply([(12, VARCHAR, 0, "p")], struct.pack("<H", 5) + b"1e999" + b"\0" * 5)), 1, "E_LQ000A The value of column 1 could not be converted into its host variable."),
    ("tuples-short", "db-query", {}, dict(reply=[(TDESCR, PRICE_DESCR, EOD), (TUPLES, PRICE[:3], EOD), (RESPONSE, response(), 5)]), 1, "E_LC0021 The server's reply ended while reading GCA_TUPLES: 8 bytes wanted, 3 read."),
    ("tuples-none-then-close", "db-query", {}, dict(reply=lambda line: line.send(msg(TDESCR, PRICE_DESCR, EOD)) or line.sock.close()), 1, CONNECTION_LOST),
    ("tuples-close-mid-row", "db-query", {}, dict(reply=send_then_close(frame(msg(TDESCR, PRICE_DESCR, EOD) + msg(TUPLES, PRICE, EOD)[:28]))), 1, CONNECTION_LOST),
    ("tuples-wrong-type", "db-query", {}, dict(reply=[(TDESCR, PRICE_DESCR, EOD), (999, PRICE, EOD), (RESPONSE, response(), 5)]), 1, UNKNOWN_MESSAGE % 999),
    # -- errors and responses --
    ("error-valid", "db-query", {}, dict(reply=[(ERROR, error_body("a server error"), 5), (RESPONSE, response(0, 8), 5)]), 1, "a server error"),
    ("error-count-negative", "db-query", {}, dict(reply=[(ERROR, struct.pack("<i", -3), 5), (RESPONSE, response(0, 8), 5)]), 1, MALFORMED_ERROR % -3),
    ("error-parm-count-negative", "db-query", {}, dict(reply=[(ERROR, error_body("x", nparm=-1), 5), (RESPONSE, response(0, 8), 5)]), 1, MALFORMED_ERROR % -1),
    ("error-parm-length-huge", "db-query", {}, dict(reply=[(ERROR, error_body("x", plen=0x7FFFFFF0), 5), (RESPONSE, response(0, 8), 5)]), 1, MALFORMED_ERROR % 0x7FFFFFF0),
    ("error-parm-length-negative", "db-query", {}, dict(reply=[(ERROR, error_body("x", plen=-7), 5), (RESPONSE, response(0, 8), 5)]), 1, MALFORMED_ERROR % -7),
    ("error-truncated", "db-query", {}, dict(reply=[(ERROR, error_body("a server error")[:30], 5), (RESPONSE, response(0, 8), 5)]), 1, MALFORMED_ERROR % 2),
    ("error-count-huge", "db-query", {}, dict(reply=[(ERROR, error_body("many", count=0x7FFFFFFF), 5), (RESPONSE, response(0, 8), 5)]), 1, "many"),
    # -- an interrupt from the server: taken, acknowledged, and the
    # statement ends with its error, whatever comes after --
    ("interrupt-instead-of-answer", "db-iack", {}, dict(reply=interrupted_reply([], [(RESPONSE, response(0), 5)])), 1, INTERRUPTED),
    ("interrupt-after-descriptor", "db-iack", {}, dict(reply=interrupted_reply([(TDESCR, PRICE_DESCR, EOD)], [(RESPONSE, response(0), 5)])), 1, INTERRUPTED),
    ("interrupt-mid-row", "db-iack", {}, dict(reply=interrupted_reply([(TDESCR, PRICE_DESCR, EOD), (TUPLES, PRICE[:3], 0)], [(RESPONSE, response(0), 5)])), 1, INTERRUPTED),
    ("interrupt-after-row", "db-iack", {}, dict(reply=interrupted_reply([(TDESCR, PRICE_DESCR, EOD), (TUPLES, PRICE, EOD)], [(RESPONSE, response(1), 5)])), 1, INTERRUPTED),
    # After the acknowledgement the server closes: the loss ends the statement.
    ("interrupt-then-close", "db-iack", {}, dict(reply=interrupted_reply([(TDESCR, PRICE_DESCR, EOD)])), 1, CONNECTION_LOST),
    # Between two frames of one message (inside a header, inside the row):
    # nothing of the reply is lost, the statement still fails.
    ("interrupt-inside-a-header", "db-iack", {}, dict(reply=interrupt_inside_frame(10)), 1, INTERRUPTED),
    ("interrupt-inside-the-row", "db-iack", {}, dict(reply=interrupt_inside_frame(24 + len(PRICE_DESCR) + 24 + 3)), 1, INTERRUPTED),
    # An expedited frame without a whole message, the reply behind it: the
    # line cannot move on, and the statement ends at once.
    ("expedited-empty-frame", "db-query", {}, dict(reply=expedited_then_reply(b"")), 1, EXPEDITED_ABSENT),
    ("expedited-half-a-header", "db-query", {}, dict(reply=expedited_then_reply(msg(NP_INTERRUPT, b"")[:12])), 1, EXPEDITED_ABSENT),
    ("expedited-header-without-its-data", "db-query", {}, dict(reply=expedited_then_reply(msg(NP_INTERRUPT, b"", size=28, length=4))), 1, EXPEDITED_ABSENT),
    ("response-short", "db-query", {}, dict(reply=[(TDESCR, PRICE_DESCR, EOD), (TUPLES, PRICE, EOD), (RESPONSE, b"\0" * 10, 5)]), None, REPORT),
    ("response-only", "db-query", {}, dict(reply=[(RESPONSE, response(0), 5)]), 1, NO_DESCRIPTION),
    ("reply-silent-then-close", "db-query", {}, dict(reply=lambda line: line.linger() or line.sock.close()), 1, CONNECTION_LOST),
    # A statement marked failed with no error message is a failure: the tool
    # stops, whether the second select would have answered or not.
    ("response-failed-without-error", "db-query", {}, dict(reply=fail_first_query([(RESPONSE, response(0, 8), 5)])), 1, STATEMENT_FAILED),
    ("response-failed-after-row", "db-query", {}, dict(reply=fail_first_query([(TDESCR, PRICE_DESCR, EOD), (TUPLES, PRICE, EOD), (RESPONSE, response(1, 8), 5)])), 1, STATEMENT_FAILED),
    # -- COPY requests the tool never asked for: it sent no COPY statement, so
    # a map is refused before any file it names is opened --
    ("copy-into-unasked-refused-before-open", "db-query", {}, dict(reply=copy_reply(planted=True)), 1, NO_COPY_STATEMENT, "planted"),
    ("copy-from-unasked-refused-before-open", "db-query", {}, dict(reply=copy_reply(planted=True, direction=1)), 1, NO_COPY_STATEMENT, "planted"),
    ("copy-map-truncated", "db-query", {}, dict(reply=copy_reply(cut=40)), 1, "E_CO0022 The COPY map sent by the server is malformed or inconsistent."),
]


def big_answer(db_port):
    """A 100 KB answer: the address first, then padding to the end."""
    return resolved(str(db_port)) + b"\0" * 100000


def trace_hides_secrets(log):
    """The trace of a connect whose answer carried a remote password."""
    try:
        st = os.stat(log)
        with open(log, "rb") as f:
            text = f.read()
    except OSError as e:
        return "no trace file (%s)" % e
    # Hex-dump lines: 48 columns of "XX " then the printable bytes; the
    # secret may be cut over two lines, so the dumped bytes are joined.
    dumped = bytearray()
    for line in text.splitlines():
        tokens = line[:48].split()
        if tokens and all(len(t) == 2 and all(c in b"0123456789ABCDEF" for c in t) for t in tokens):
            dumped += bytes.fromhex(b"".join(tokens).decode())
    if b"Secret-Pass" in text or b"Secret-Pass" in dumped:
        return "the remote password is in the trace"
    if st.st_mode & 0o007:
        return "trace file mode %o" % (st.st_mode & 0o777)
    if b"not shown" not in text:
        return "nothing of the dialogue traced"
    return None


def secret_answer(db_port):
    """A correct answer that also names a remote user and password."""
    return resolved(str(db_port))[:-4] + struct.pack("<i", 2) + \
        struct.pack("<i", 2) + text("someone") + struct.pack("<i", 3) + text("Secret-Pass")


def run_case(args, case):
    name, step, ns_kw, db_kw, want_rc, want_text = case[:6]
    traced = len(case) > 6 and case[6] == "trace"
    planted = len(case) > 6 and case[6] == "planted"
    if planted:
        fd, PLANTED["path"] = tempfile.mkstemp(prefix="hostile-planted-")
        os.write(fd, b"keep me\n")
        os.close(fd)
    trail = Trail()
    db = Server(db_server(trail, **db_kw))
    ns_kw = dict(ns_kw)
    if ns_kw.get("answer") == "BIG":
        ns_kw["answer"] = (NS_RESOLVED, big_answer(db.port))
    if ns_kw.get("answer") == "SECRET":
        ns_kw["answer"] = (NS_RESOLVED, secret_answer(db.port))
    ns = Server(name_server(trail, db.port, **ns_kw))
    env = dict(os.environ)
    env.update({"QZ_SYSTEM": args.system, "QZ_TIMEZONE_NAME": "GMT",
                "QZ_GCN_PORT": str(ns.port), "ASAN_OPTIONS": "detect_leaks=0"})
    tmp = tempfile.mkdtemp(prefix="hostile-")
    log = os.path.join(tmp, "gca.log")
    if traced:
        env.update({"QZ_GCA_TRACE": "5", "QZ_GCA_LOG": log})
    start = time.monotonic()
    try:
        r = subprocess.run([args.tool, "-b", "hostile", "-o", "1"], capture_output=True,
                           text=True, env=env, timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL)
        rc, out = r.returncode, r.stdout + r.stderr
    except subprocess.TimeoutExpired:
        rc, out = None, "timed out after %d s" % RUN_TIMEOUT
    took = time.monotonic() - start
    ns.close()
    db.close()
    problems = []
    if not trail.reached(step):
        problems.append("the servers never reached %s (reached: %s)" % (step, trail))
    if rc is None:
        problems.append("no answer within %d s" % RUN_TIMEOUT)
    if "Sanitizer" in out or "runtime error:" in out:
        problems.append("sanitizer report")
    if want_rc is not None and rc != want_rc:
        problems.append("status %s, wanted %d" % (rc, want_rc))
    if want_rc is None and rc not in (0, 1):
        problems.append("status %s, wanted 0 or 1" % rc)
    if want_text not in out and want_text not in " ".join(out.split()):
        problems.append("no %r in the output" % want_text)
    if traced:
        problem = trace_hides_secrets(log)
        if problem:
            problems.append(problem)
    if planted:
        with open(PLANTED["path"], "rb") as f:
            if f.read() != b"keep me\n":
                problems.append("the planted file was changed")
        os.unlink(PLANTED["path"])
    shutil.rmtree(tmp, ignore_errors=True)
    first = next((l for l in out.splitlines() if l.strip()), "")
    return problems, rc, took, first, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--system", required=True)
    ap.add_argument("--only")
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args()
    unstepped = [c[0] for c in CASES if len(c) < 6 or c[1] not in Trail.STEPS]
    if unstepped:
        print("cases without a step of the dialogue: " + ", ".join(unstepped))
        return 1
    failures = 0
    for case in CASES:
        if args.only and case[0] != args.only:
            continue
        if args.list:
            print(case[0])
            continue
        problems, rc, took, first, out = run_case(args, case)
        print("%s %-40s rc=%s %5.1fs  %s" % ("FAIL" if problems else "ok  ", case[0], rc, took,
                                             first[:110]), flush=True)
        if problems:
            failures += 1
            print("     " + "; ".join(problems))
            print("     " + out.replace("\n", "\n     ")[:3000])
    if failures:
        print("%d case(s) failed" % failures)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
