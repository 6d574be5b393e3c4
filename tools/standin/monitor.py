"""A monitor client with its own codec: connects to a listening process as a
monitor (peer flag 0x4), sends GCM requests and reads GCM_RESPONSE answers.
It also listens for GCM_TRAP_IND fast selects when asked to.

GCM bodies (i32 little-endian; a GCM text is an i32 length and that many
bytes, no NUL):
  header  : error status, error index, 0, 0, client perms, row count
  binding : class id, instance id, value (texts), i32 perms
  query   : header | i32 n | n x binding                  (types 96 to 99)
  trap    : header | i32 reason | i32 trap handle | i32 monitor handle |
            text address | i32 n | n x binding            (types 100 to 102)
"""

import socket
import struct

import conn
import secobj
import wire

GET, GETNEXT, SET, RESPONSE, SET_TRAP, TRAP_IND, UNSET_TRAP = range(96, 103)
PF_GCM, PF_FASTSELECT = 0x4, 0x8
AUTH_ITEM = 6


def gcm_text(s):
    b = s.encode() if isinstance(s, str) else s
    return struct.pack("<i", len(b)) + b


def binding(cls, inst="", value="", perms=0):
    return gcm_text(cls) + gcm_text(inst) + gcm_text(value) + struct.pack("<i", perms)


def query(elements, rows=1, perms=0x6DB6):
    body = struct.pack("<6i", 0, 0, 0, 0, perms, rows) + struct.pack("<i", len(elements))
    return body + b"".join(binding(*e) for e in elements)


def trap(elements, reason, trap_handle, mon_handle, address, perms=0x6DB6):
    body = struct.pack("<6i", 0, 0, 0, 0, perms, 1)
    body += struct.pack("<3i", reason, trap_handle, mon_handle) + gcm_text(address)
    return body + struct.pack("<i", len(elements)) + b"".join(binding(*e) for e in elements)


def parse_response(data, with_trap=False):
    """(status, index, [(class, instance, value, perms)]) and, for a trap
    message, its (reason, trap handle, monitor handle, address)."""
    r = wire.Reader(data)
    status, index = r.i32() & 0xffffffff, r.i32()
    r.take(12)
    r.i32()
    head = None
    if with_trap:
        reason, th, mh = r.i32(), r.i32(), r.i32()
        head = (reason, th, mh, r.take(r.i32()).decode())
    n = r.i32()
    out = []
    for _ in range(n):
        c = r.take(r.i32()).decode()
        i = r.take(r.i32()).decode()
        v = r.take(r.i32()).decode()
        out.append((c, i, v, r.i32()))
    if r.left():
        raise wire.WireError("%d bytes after the bindings" % r.left())
    return (status, index, out, head) if with_trap else (status, index, out)


class Monitor:
    """One monitor connection. auth: "user" (a user object of our own
    making), "none", "tamper" (one byte changed) or bytes."""

    def __init__(self, address, user, host, auth="user", timeout=10.0, flags=PF_GCM, items=()):
        """items: more peer record items (id, bytes) after the
        authentication object, such as a control request."""
        extra = items
        self.timeout = timeout
        self.line = conn.Line(conn.connect(address, timeout))
        if auth == "user" or auth == "tamper":
            obj = bytearray(secobj.make_user_object(user, host))
            if auth == "tamper":
                obj[-1] ^= 0x55
            items = [(AUTH_ITEM, bytes(obj))]
        elif auth == "none":
            items = []
        else:
            items = [(AUTH_ITEM, auth)]
        items = items + list(extra)
        self.line.sock.sendall(wire.frame(0, wire.build_peer_block(host, user, "monitor")))
        self.line.sock.sendall(wire.frame(0, wire.build_peer_record(
            68, flags=flags, user=user, items=items)))
        self.peer = self.line.read_peer_record(timeout)

    def ask(self, mtype, body):
        self.line.send_message(mtype, body, eog=True)
        rtype, data, _, _ = self.line.read_message(self.timeout)
        if rtype != RESPONSE:
            raise wire.WireError("answer of type %d" % rtype)
        return data

    def raw(self, mtype, body, eod=True):
        """Sends a body as it is (end of data as asked), returns the answer."""
        flags = (wire.EOD if eod else 0) | wire.EOG
        self.line.send_stream(0, wire.build_header(mtype, len(body), flags) + body)
        rtype, data, _, _ = self.line.read_message(self.timeout)
        return data

    def release(self):
        self.line.send_message(wire.RELEASE, struct.pack("<i", 0))
        self.line.close()


class TrapListener:
    """Takes fast selects addressed to the monitor: answers the peer record,
    reads the GCM_TRAP_IND and answers with `status` in a GCM_RESPONSE."""

    def __init__(self, status=0, path=None):
        """On a Unix-domain socket at `path`, else on a loopback port;
        `address` names it as a trap address."""
        if path:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.bind(path)
            self.address = path
        else:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.bind(("127.0.0.1", 0))
            self.address = "127.0.0.1;%d" % self.sock.getsockname()[1]
        self.sock.listen(4)
        self.status = status

    def take(self, timeout=10.0):
        """One indication: (reason, trap handle, monitor handle, address,
        bindings), or None when none came in time."""
        held = self.hold(timeout)
        if held is None:
            return None
        line, got = held
        self.answer(line, self.status)
        return got

    def hold(self, timeout=10.0):
        """One indication read but not yet answered: (its line, what take
        returns), or None when none came in time; answer() ends it."""
        self.sock.settimeout(timeout)
        try:
            s, _ = self.sock.accept()
        except socket.timeout:
            return None
        line = conn.Line(s)
        line.read_peer_block(timeout)
        line.read_peer_record(timeout)
        line.send_stream(0, wire.build_peer_record(68))
        mtype, data, _, _ = line.read_message(timeout)
        if mtype != TRAP_IND:
            raise wire.WireError("fast select of type %d" % mtype)
        status, index, bindings, head = parse_response(data, with_trap=True)
        return line, head + (bindings,)

    @staticmethod
    def answer(line, status):
        """Answers a held indication with `status` (0 takes it)."""
        line.send_message(RESPONSE, query([], rows=0) if status == 0 else
                          struct.pack("<6ii", status, -1, 0, 0, 0, 0, 0), eog=True)
        line.close()

    def close(self):
        self.sock.close()
