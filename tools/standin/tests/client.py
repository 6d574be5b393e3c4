"""A small client for the tests: speaks to the stand-ins as the system's
client does, with a time-out on every read."""

import getpass
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import conn     # noqa: E402
import envfile  # noqa: E402
import secobj   # noqa: E402
import wire     # noqa: E402

TIMEOUT = 10.0


def standin_env():
    """Variables of the shared stand-in set (from its env file)."""
    d = os.environ.get("STANDIN_DIR")
    if not d:
        raise SystemExit("STANDIN_DIR is not set")
    return envfile.read(os.path.join(d, "env"))


def me():
    return getpass.getuser()


def host():
    return os.environ.get("QZ_HOSTNAME") or socket.gethostname()


class Client:
    def __init__(self, address, protocol, user=None, auth=None, timeout=TIMEOUT):
        self.timeout = timeout
        # Frames no longer than the system's client sends.
        self.line = conn.Line(conn.connect(address, timeout), frame_size=wire.FRAME_MAX)
        self.user = user or me()
        self.auth = secobj.make_user_object(self.user, host()) if auth is None else auth
        self.protocol = protocol

    def peer_exchange(self, peer_user=None):
        """Send block and record; return the server's record."""
        self.line.sock.sendall(wire.frame(0, wire.build_peer_block(
            host(), peer_user or self.user, "batch")))
        items = [(6, self.auth)] if self.auth else []
        self.line.sock.sendall(wire.frame(0, wire.build_peer_record(
            self.protocol, items=items)))
        return self.line.read_peer_record(self.timeout)

    def send(self, mtype, data=b""):
        self.line.send_message(mtype, data)

    def recv(self, chops=False):
        return self.line.read_message(self.timeout, chops)

    def close(self):
        self.line.sock.close()

    def until_iack(self):
        """Read up to the interrupt acknowledgement; the types of the
        messages before it (None: a chop mark)."""
        before = []
        while True:
            mtype = self.recv(chops=True)[0]
            if mtype == wire.IACK:
                return before
            before.append(mtype)

    # ------------------------------------------------------- name server

    def resolve(self, name):
        mtype, body = wire.build_resolve(name)
        self.send(mtype, body)
        return self.recv()

    def release(self):
        self.send(wire.RELEASE, struct.pack("<i", 0))

    # --------------------------------------------------- database server

    def assoc(self, dbname, extra=()):
        parms = [(257, wire.int_value(0, 4)), (259, wire.int_value(2, 4)),
                 (513, wire.char_value(dbname))] + list(extra)
        self.send(wire.MD_ASSOC, wire.build_session_parms(parms))
        return self.recv()

    def query(self, text, params=(), modifier=0x13):
        """Send text (with " ~V " markers) and parameter values; read the
        reply up to the response. Returns dict(td, rows, response, errors)."""
        values = list(params) + [wire.DataValue(wire.DT_QTXT, 0, text.encode() + b"\0")]
        self.send(wire.QUERY, wire.build_query(values, modifier=modifier))
        return self.read_reply()

    def read_reply(self):
        out = {"td": None, "rows": [], "response": None, "errors": [], "types": []}
        tuples = b""
        while True:
            mtype, data, flags, _ = self.recv()
            out["types"].append(mtype)
            if mtype == wire.TDESCR:
                out["td"] = wire.parse_td(data)
            elif mtype == wire.TUPLES:
                tuples += data
            elif mtype == wire.ERROR:
                out["errors"] += wire.parse_error(data)
            elif mtype == wire.RESPONSE:
                out["response"] = wire.parse_response(data)
                if flags & wire.EOG == 0:
                    raise AssertionError("response without end of group")
                break
            else:
                raise AssertionError("unexpected %s in a reply" % wire.msg_name(mtype))
        if out["td"]:
            out["rows"] = decode_rows(out["td"], tuples)
        return out


def decode_rows(td, data):
    compressed = bool(td["modifier"] & 0x10)
    rows, pos = [], 0
    while pos < len(data):
        row = []
        for _, dtype, length, prec in td["columns"]:
            nullable = dtype < 0
            if abs(dtype) in wire.LONG_TYPES:
                # head, segments, the end and the null byte: as a value
                r = wire.Reader(struct.pack("<iii", dtype, prec, 12) + data[pos:])
                v = r.value()
                pos += r.pos - 12
                row.append(v.to_python())
                continue
            width = length - 1 if nullable else length
            if compressed and abs(dtype) == wire.DT_VARCHAR:
                n = struct.unpack_from("<H", data, pos)[0]
                width = 2 + n
            b = data[pos:pos + width + (1 if nullable else 0)]
            if len(b) != width + (1 if nullable else 0):
                raise AssertionError("row data ends inside a value")
            pos += len(b)
            row.append(wire.DataValue(dtype, prec, b).to_python())
        rows.append(row)
    return rows


def pg_connect(dbname="tpch", admin=False):
    """The tests' own connection to the stand-ins' cluster: as the owner
    of dbname, never as the superuser, since what it reads a client may
    have made (a view over a function of its own runs with the power of
    the role that reads it). admin: as the administrator, for what only
    it may do (roles), never to read what a client could have made."""
    import psycopg
    import pgsession
    env = standin_env()
    host = env["QZ_STANDIN_PGHOST"]
    user = "postgres" if admin else pgsession.owner_of(host, dbname)[0]
    return psycopg.connect(host=host, port=5432, user=user, dbname=dbname)
