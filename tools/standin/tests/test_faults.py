"""The fault switches, each on a server instance of its own that uses the
shared PostgreSQL cluster."""

from contextlib import closing
import os
import resource
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as C  # noqa: E402
import conn         # noqa: E402
import wire         # noqa: E402

SERVERS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "servers.py")
Q1 = "select O_TOTALPRICE from ORDERS where O_ORDERKEY= ~V "


class Instance:
    """A server started with fault options, stopped at the end of the test."""

    def __init__(self, test, role, *faults, files=None, options=()):
        """files: the server's limit of open descriptors (default: as
        inherited); options: more of the server's options."""
        env = C.standin_env()
        self.tmp = tempfile.mkdtemp(prefix="standin-fault-")
        portfile = os.path.join(self.tmp, "port")
        self.log = os.path.join(self.tmp, "log")
        cmd = ["/usr/bin/python3", SERVERS, role, "--dir", env["QZ_STANDIN_PGHOST"],
               "--port-file", portfile, "--log", self.log]
        if role == "ns":
            cmd += ["--db-port", env["QZ_STANDIN_DB_PORT"]]
        for f in faults:
            cmd += ["--fault", f]
        cmd += list(options)
        limit = None
        if files:
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, preexec_fn=limit)
        test.addCleanup(self.stop)
        end = time.monotonic() + 60      # a guard: a busy machine starts it in seconds
        while not os.path.exists(portfile):
            if self.proc.poll() is not None or time.monotonic() > end:
                raise AssertionError("server did not start")
            time.sleep(0.02)
        with open(portfile) as f:
            self.port = f.read().strip()

    def peak_memory(self):
        """The server's peak resident size, in bytes."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmHWM for process %d" % self.proc.pid)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def db_session(test, inst, timeout=C.TIMEOUT):
    c = C.Client(inst.port, 68, timeout=timeout)
    test.addCleanup(c.close)
    rec = c.peer_exchange()
    if rec["status"]:
        return c, rec
    test.assertEqual(c.recv()[0], wire.ACCEPT)
    c.send(wire.MD_ASSOC, wire.build_session_parms([(513, wire.char_value("tpch"))]))
    test.assertEqual(c.recv()[0], wire.ACCEPT)
    return c, rec


class Accepting(unittest.TestCase):
    def test_accepting_goes_on_after_running_out_of_descriptors(self):
        """Both servers, with few descriptors, meet more connections than
        they can take; once those are gone they take the next one and
        serve it, as ever."""
        for role, proto in (("db", 68), ("ns", 63)):
            with self.subTest(role):
                inst = Instance(self, role, files=24)
                # More than the server has descriptors for; the kernel's
                # queue holds them all.
                burst = [socket.create_connection(("127.0.0.1", int(inst.port)), timeout=30)
                         for _ in range(80)]
                end = time.monotonic() + 60
                while True:              # until the server meets the limit
                    with open(inst.log) as f:
                        if "accept failed" in f.read():
                            break
                    self.assertLess(time.monotonic(), end, "no accept failed")
                    time.sleep(0.05)
                for s in burst:
                    s.close()
                c = C.Client(inst.port, proto)
                self.addCleanup(c.close)
                self.assertEqual(c.peer_exchange()["status"], 0)
                if role == "db":
                    self.assertEqual(c.recv()[0], wire.ACCEPT)
                    self.assertEqual(c.assoc("tpch")[0], wire.ACCEPT)
                    self.assertEqual(c.query("select 1")["rows"], [[1]])


class Faults(unittest.TestCase):
    def test_peer_status(self):
        for role, proto in (("db", 68), ("ns", 63)):
            with self.subTest(role):
                inst = Instance(self, role, "peer-status=0xC0021")
                c = C.Client(inst.port, proto)
                self.addCleanup(c.close)
                rec = c.peer_exchange()
                self.assertEqual(rec["status"], 0xC0021)
                with self.assertRaises(conn.Closed):
                    c.recv()

    def test_injected_error(self):
        inst = Instance(self, "db", "error=40001")
        c, _ = db_session(self, inst)
        r = c.query(Q1, [wire.int_value(1)])
        self.assertEqual(r["types"], [wire.ERROR, wire.RESPONSE])
        self.assertEqual((r["errors"][0]["sqlstate"], r["errors"][0]["text"]),
                         ("40001", "injected error"))
        self.assertEqual(r["response"]["rqstatus"], 0x8)

    def test_name_server_error(self):
        inst = Instance(self, "ns", "error=0xC0055")
        c = C.Client(inst.port, 63)
        self.addCleanup(c.close)
        c.peer_exchange()
        mtype, data, _, _ = c.resolve("tpch")
        self.assertEqual(mtype, wire.ERROR)
        self.assertEqual(struct.unpack_from("<ii", data), (1, 0xC0055))

    def test_dropped_mid_message(self):
        inst = Instance(self, "db", "drop")
        c, _ = db_session(self, inst)
        c.send(wire.QUERY, wire.build_query([wire.int_value(1),
                                             wire.DataValue(51, 0, Q1.encode() + b"\0")]))
        got = []
        with self.assertRaises(conn.Closed):
            while True:
                got.append(c.recv()[0])
        self.assertEqual(got, [])
        self.assertTrue(c.line.asm[0].pending())   # a message was cut

    def test_never_answers(self):
        for role, where in (("db", "peer"), ("db", "accept"), ("db", "reply"),
                            ("ns", "peer"), ("ns", "reply")):
            with self.subTest(role=role, where=where):
                inst = Instance(self, role, "hang=" + where)
                c = C.Client(inst.port, 68 if role == "db" else 63, timeout=0.5)
                self.addCleanup(c.close)
                with self.assertRaises(socket.timeout):
                    if where == "peer":
                        c.peer_exchange()
                    elif role == "ns":
                        c.peer_exchange()
                        c.resolve("tpch")
                    elif where == "accept":
                        c.peer_exchange()
                        c.recv()
                    else:
                        c.timeout = C.TIMEOUT
                        c.peer_exchange()
                        c.recv()
                        c.assoc("tpch")
                        c.timeout = 0.5
                        c.query("select 1")

    def test_purge_then_whole_reply(self):
        inst = Instance(self, "db", "purge")
        c, _ = db_session(self, inst)
        values = [wire.int_value(1), wire.DataValue(51, 0, Q1.encode() + b"\0")]
        c.send(wire.QUERY, wire.build_query(values))
        first = c.recv(chops=True)
        self.assertIsNone(first[0])           # half a message, then the chop mark
        r = c.read_reply()
        self.assertEqual(r["types"], [wire.TDESCR, wire.TUPLES, wire.RESPONSE])
        with closing(C.pg_connect()) as pg:
            cur = pg.cursor()
            cur.execute("select o_totalprice from orders where o_orderkey = 1")
            self.assertEqual(r["rows"], [[cur.fetchone()[0]]])

    def test_tiny_messages_and_frames(self):
        plain = Instance(self, "db")
        c, _ = db_session(self, plain)
        want = c.query(Q1, [wire.int_value(1)])
        for fault in ("msg-size=7", "frame-size=5"):
            with self.subTest(fault):
                inst = Instance(self, "db", fault)
                c, _ = db_session(self, inst)
                values = [wire.int_value(1), wire.DataValue(51, 0, Q1.encode() + b"\0")]
                c.send(wire.QUERY, wire.build_query(values))
                asm, msgs, raw = wire.MessageAssembler(), [], b""
                while not any(m[0] == wire.RESPONSE for m in msgs):
                    ch, data = c.line.recv_frame(C.TIMEOUT)
                    self.assertEqual(ch, 0)
                    if fault.startswith("frame"):
                        self.assertLessEqual(len(data), 5)
                    raw += data
                    msgs += asm.feed(data)
                pos, pieces = 0, []
                while pos < len(raw):
                    mtype, dlen, flags = wire.parse_header(raw, pos)
                    pieces.append(dlen)
                    pos += 24 + dlen
                if fault.startswith("msg"):
                    self.assertTrue(all(n <= 7 for n in pieces))
                    self.assertGreater(len(pieces), 10)
                self.assertEqual([m[0] for m in msgs], want["types"])
                td = wire.parse_td(msgs[0][1])
                self.assertEqual((td, C.decode_rows(td, msgs[1][1])), (want["td"], want["rows"]))


class Bounds(unittest.TestCase):
    """A peer's frames are held to what the protocol allows: a frame (or
    peer record) longer than a peer block before the peer exchange, or a
    frame longer than a message buffer after it, is refused as soon as its
    header is in: the server ends the connection at once, and its memory
    does not grow with the bytes that follow."""

    BIG = 64 << 20

    def test_long_lengths_end_the_connection_at_once(self):
        head = lambda n: struct.pack("<ii", 0, n)
        block = wire.frame(0, wire.build_peer_block(C.host(), C.me(), "batch"))
        record = wire.frame(0, struct.pack("<iiI", self.BIG, 7, wire.PEER_RECORD_ID))
        frames = lambda size, total: b"".join(wire.frame(0, bytes(size)) for _ in range(total // size))
        cases = [  # role, peer exchange first, the header, what follows it
            ("db", False, head(self.BIG), bytes(8 << 20)),
            ("ns", False, head(self.BIG), bytes(8 << 20)),
            ("db", False, block + record, frames(wire.PEER_MAX, 4 << 20)),
            ("db", True, head(self.BIG), bytes(8 << 20)),
            ("ns", True, head(self.BIG), bytes(8 << 20)),
            ("db", True, head(wire.FRAME_MAX + 1), bytes(wire.FRAME_MAX + 1)),
        ]
        for role, logged_in, header, rest in cases:
            with self.subTest(role=role, logged_in=logged_in, header=header[-16:].hex()):
                inst = Instance(self, role)
                c = C.Client(inst.port, 68 if role == "db" else 63)
                self.addCleanup(c.close)
                if logged_in:
                    self.assertEqual(c.peer_exchange()["status"], 0)
                    if role == "db":
                        self.assertEqual(c.recv()[0], wire.ACCEPT)
                before = inst.peak_memory()
                sock = c.line.sock
                # A refused connection closes at once; the wait bounds only
                # a server that reads on, and is long for a loaded machine.
                sock.settimeout(30)
                try:
                    sock.sendall(header)
                    for at in range(0, len(rest), 1 << 16):
                        sock.sendall(rest[at:at + (1 << 16)])
                    closed = sock.recv(1) == b""
                except (ConnectionResetError, BrokenPipeError):
                    closed = True
                except socket.timeout:
                    closed = False
                self.assertTrue(closed, "the server waits for the bytes announced")
                self.assertLess(inst.peak_memory() - before, 4 << 20)


if __name__ == "__main__":
    unittest.main()
