#!/usr/bin/python3
"""Stand-in name server and database server.

  servers.py ns --dir DIR [--db-port P] [--db-socket PATH] [options]
  servers.py db --dir DIR [--keep SECONDS] [options]

Common options: --port N (0 = a free one; TCP on 127.0.0.1 and ::1),
--unix PATH, --port-file FILE (written once listening: "tcp_port"),
--log FILE, --fault NAME[=ARG] (repeatable; see README.md).

Name server: peer exchange at protocol 63, checks the user object, answers
every resolve with the database server's address, then takes the release.
Database server: peer exchange at protocol 68, unprompted accept, session
parameters, queries run on PostgreSQL (socket in DIR) as the database's
owner role with their values bound as parameters, in one transaction per
session; results as descriptor, rows and response. The connection to
PostgreSQL of a session the client released, reset, serves the next session
of the same role for up to --keep seconds (default 2).
"""

import argparse
import errno
import os
import pwd
import re
import select
import signal
import socket
import struct
import sys
import threading
import time
from decimal import Decimal, InvalidOperation

from psycopg import sql as pgsql

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import conn      # noqa: E402
import copy_stmt  # noqa: E402
import ownfile   # noqa: E402
import pgsession  # noqa: E402
import secobj    # noqa: E402
import sqllog    # noqa: E402
import wire      # noqa: E402

NS_PROTOCOL = 63
DB_PROTOCOL = 68
DEFAULT_PIECE = 12280 - wire.HEADER_SIZE
AUTH_ITEM = 6
# Seconds between tries while accepting fails.
ACCEPT_RETRY = 0.05
# Connections the kernel holds for the accept loop: a burst of connects
# (a program's threads, a fork's children) that outgrows the queue while
# the loop waits for its turn would lose its connection requests, and a
# client tries again only after one, three, seven... seconds.
BACKLOG = socket.SOMAXCONN


def local_host():
    return os.environ.get("QZ_HOSTNAME") or socket.gethostname()


class Log:
    """One line per decoded message, shared by the connection threads; the
    file is its owner's alone (ownfile)."""

    def __init__(self, path, who):
        self.f = ownfile.open_private(path) if path else None
        self.who = who
        self.lock = threading.Lock()

    def __call__(self, cid, text):
        line = "%s %s[%d] #%d %s\n" % (time.strftime("%H:%M:%S"), self.who,
                                        os.getpid(), cid, text)
        with self.lock:
            if self.f:
                self.f.write(line)


def parse_faults(items):
    faults = {}
    for it in items or []:
        name, _, arg = it.partition("=")
        if name not in ("peer-status", "error", "drop", "hang", "purge",
                        "msg-size", "frame-size", "protocol", "no-mod4",
                        "tuple-error", "overcount", "prompt", "event",
                        "copy-interrupt", "copy-fewer", "copy-file", "copy-log", "copy-later"):
            raise SystemExit("unknown fault %r" % name)
        faults[name] = arg
    return faults


class Dropped(Exception):
    """The drop fault ended the connection."""


class Server:
    protocol = 0

    def __init__(self, args):
        self.args = args
        self.faults = parse_faults(args.fault)
        self.log = Log(args.log, self.name)
        self.host = local_host()
        self.next_id = 0
        self.id_lock = threading.Lock()
        self.listeners = []

    def answered_protocol(self):
        n = self.faults.get("protocol")
        return int(n) if n else self.protocol

    def piece_size(self):
        n = self.faults.get("msg-size")
        return int(n) if n else DEFAULT_PIECE

    def frame_size(self):
        n = self.faults.get("frame-size")
        return int(n) if n else None

    def listen(self):
        s4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s4.bind(("127.0.0.1", self.args.port))
        s4.listen(BACKLOG)
        port = s4.getsockname()[1]
        self.listeners.append((s4, "tcp"))
        try:
            s6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
            s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s6.bind(("::1", port))
            s6.listen(BACKLOG)
            self.listeners.append((s6, "tcp"))
        except OSError:
            pass          # no IPv6 loopback here; IPv4 alone will do
        if self.args.unix:
            try:
                os.unlink(self.args.unix)
            except FileNotFoundError:
                pass
            su = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            su.bind(self.args.unix)
            os.chmod(self.args.unix, 0o600)
            su.listen(BACKLOG)
            self.listeners.append((su, "unix"))
        self.port = port
        if self.args.port_file:
            tmp = self.args.port_file + ".tmp"
            with ownfile.open_private(tmp, "w") as f:
                f.write("%d\n" % port)
            os.rename(tmp, self.args.port_file)
        return port

    def serve(self):
        for s, kind in self.listeners:
            threading.Thread(target=self._accept_loop, args=(s, kind),
                             daemon=True).start()
        stop = threading.Event()
        signal.signal(signal.SIGTERM, lambda *a: stop.set())
        signal.signal(signal.SIGINT, lambda *a: stop.set())
        while not stop.is_set():
            signal.pause()
        if self.args.unix:
            try:
                os.unlink(self.args.unix)
            except OSError:
                pass

    def _accept_loop(self, s, kind):
        """Takes connections for as long as the listener is open. A failed
        accept (out of descriptors or memory, a connection gone before it
        was taken) ends nothing: the next is tried once a little time has
        passed for other connections to end."""
        failing = False
        while True:
            try:
                sock, _ = s.accept()
            except OSError as e:
                if e.errno in (errno.EBADF, errno.EINVAL, errno.ENOTSOCK):
                    return                # the listener is closed
                if not failing:
                    self.log(0, "accept failed, trying again: %s" % e)
                failing = True
                time.sleep(ACCEPT_RETRY)
                continue
            if failing:
                self.log(0, "accepting again")
            failing = False
            with self.id_lock:
                self.next_id += 1
                cid = self.next_id
            try:
                threading.Thread(target=self._run, args=(sock, kind, cid),
                                 daemon=True).start()
            except RuntimeError as e:     # no thread to be had: refused
                self.log(cid, "connection refused: %s" % e)
                sock.close()

    def _run(self, sock, kind, cid):
        if kind == "tcp":
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        line = conn.Line(sock, self.piece_size(), self.frame_size(), bounded=True)
        try:
            self.session(line, kind, cid)
        except conn.Closed as e:
            self.log(cid, "closed by the client (%s)" % e)
        except Dropped:
            self.log(cid, "connection dropped (fault)")
        except (wire.WireError, OSError) as e:
            self.log(cid, "connection ended: %s" % e)
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def hang(self, line, cid, where):
        if "hang" in self.faults and where == (self.faults["hang"] or "reply"):
            self.log(cid, "fault: not answering (%s)" % where)
            while True:               # read and ignore until the client goes
                line.recv_frame()
        return False

    def peer_exchange(self, line, cid):
        """Take the peer block and record, check the user object, answer with
        our record. Returns the client's record, or None when refused."""
        pb = line.read_peer_block()
        self.log(cid, "peer block v%d flags 0x%x host '%s' user '%s' tty '%s'"
                 % (pb["version"], pb["flags"], pb["host"], pb["user"], pb["tty"]))
        rec = line.read_peer_record()
        self.log(cid, "peer record v%d protocol %d flags 0x%x status 0x%x user %s "
                 "items %s" % (rec["version"], rec["protocol"], rec["flags"],
                               rec["status"], repr(rec["user"]),
                               [(i, len(d)) for i, d in rec["items"]]))
        self.hang(line, cid, "peer")
        status = 0
        auth = [d for i, d in rec["items"] if i == AUTH_ITEM]
        if not auth:
            status = secobj.E_BAD_OBJECT
            self.log(cid, "refused: no authentication object")
        else:
            alias = rec["user"] or pb["user"]
            try:
                who = secobj.validate_user_object(auth[-1], pb["user"], alias,
                                                  self.host)
                # The object is made with the host's name only: any local
                # user can make one naming another. Where the kernel tells
                # whose process the peer is, the name must be that user's,
                # unless a privileged user names it.
                rec["kernel"] = peer_user(line.sock)
                if rec["kernel"] not in (None, who) + PRIVILEGED_USERS:
                    raise secobj.AuthError(secobj.E_USER_MISMATCH,
                                           "user '%s' named by a process of user '%s'"
                                           % (who, rec["kernel"]))
                rec["who"] = who
                self.log(cid, "authenticated user '%s'" % who)
            except secobj.AuthError as e:
                status = e.status
                self.log(cid, "refused: %s" % e)
            except Exception as e:        # any other damage is a bad object
                status = secobj.E_BAD_OBJECT
                self.log(cid, "refused: unreadable object (%s)" % type(e).__name__)
        if "peer-status" in self.faults and status == 0:
            status = int(self.faults["peer-status"] or "0xC0021", 0)
            self.log(cid, "fault: peer status 0x%x" % status)
        line.send_stream(0, wire.build_peer_record(self.answered_protocol(), status))
        self.log(cid, "sent peer record protocol %d status 0x%x" % (self.answered_protocol(), status))
        return None if status else rec

    def reply(self, line, cid, messages):
        """Send a reply (list of (type, data)), applying the drop and purge
        faults to it."""
        encoded = [line.message_bytes(t, d) for t, d in messages]
        stream = b"".join(encoded)
        for t, d in messages:
            self.log(cid, "send %s (%d bytes)" % (wire.msg_name(t), len(d)))
        # Both faults cut the first message of the reply in the middle.
        part = encoded[0][:len(encoded[0]) // 2]
        if "drop" in self.faults:
            self.log(cid, "fault: dropping the connection mid-message")
            line.send_stream(0, part)
            raise Dropped()
        if "purge" in self.faults:
            self.log(cid, "fault: purge inside the first message of the reply")
            line.send_stream(0, part)
            line.send_chop()
        line.send_stream(0, stream)

    def attention(self, line, cid, data):
        self.log(cid, "recv GCA_ATTENTION %s" % list(struct.unpack_from(
            "<i", data) if len(data) >= 4 else []))
        # Purge our side, then acknowledge after the chop marks.
        line.send_chop()
        line.send_message(wire.IACK, struct.pack("<i", 0))
        self.log(cid, "sent chop marks and GCA_IACK")


class Hearing:
    """The client of a database session, heard while its statement runs
    in PostgreSQL (pgsession.Session's client): its attention stops the
    statement, and a closed connection (conn.Closed, OSError) ends the
    statement and the session. Other messages wait for their turn; while
    PostgreSQL waits, up to READ_AHEAD bytes of them are taken (the rows
    of a COPY that waits for a lock, which the client sends on), past
    which the client is left to wait and only its closing is noticed.

    A close over TCP reaches this end only behind the bytes the client
    sent before it, which are not read past the read-ahead; every TCP
    client is local (the server listens on the loopback alone), so the
    kernel's socket table tells when the client's end has closed: it is
    looked at every TABLE_TICK seconds while bytes stand unread. (On a
    Unix socket the close is known at once.)"""

    READ_AHEAD = 1 << 20
    TABLE_TICK = 0.05

    def __init__(self, line):
        self.line = line

    def fileno(self):
        return self.line.sock.fileno()

    def events(self):
        """What to wait for on the client's socket."""
        if self.line.held() <= self.READ_AHEAD:
            return select.POLLIN | select.POLLRDHUP
        return select.POLLRDHUP

    def timeout(self):
        """Milliseconds to wait at most before heard() is asked again
        whatever the socket says (None: no bound)."""
        if self.line.held() > self.READ_AHEAD and self.line.sock.family != socket.AF_UNIX:
            return self.TABLE_TICK * 1000
        return None

    def heard(self):
        """The body of the client's attention once it has come (taken from
        the messages waiting), else None."""
        self.line.poll(self.READ_AHEAD)
        for i, m in enumerate(self.line.ready):
            if m[0] == wire.ATTENTION:
                del self.line.ready[i]
                return m[1]
        if self.line.held() > self.READ_AHEAD and (self.line.hung_up() or peer_closed(self.line.sock)):
            raise conn.Closed("closed with more than %d bytes of its not taken" % self.READ_AHEAD)
        return None


def _proc_address(family, address):
    """An address and port as /proc/net/tcp{,6} writes them: the address
    in 32-bit words of host order, in hex."""
    raw = socket.inet_pton(family, address[0])
    words = [raw[i:i + 4] for i in range(0, len(raw), 4)]
    text = "".join(struct.pack("=I", struct.unpack(">I", w)[0]).hex() for w in words)
    return ("%s:%04X" % (text, address[1])).upper()


def peer_entry(sock):
    """The row of the kernel's socket table (/proc/net/tcp{,6}, split in
    fields) for the local socket at the other end of TCP connection sock;
    None when there is none. OSError when the table cannot be read."""
    theirs = _proc_address(sock.family, sock.getpeername())
    mine = _proc_address(sock.family, sock.getsockname())
    table = "/proc/net/tcp6" if sock.family == socket.AF_INET6 else "/proc/net/tcp"
    with open(table) as f:
        for row in f.readlines()[1:]:
            fields = row.split()
            if len(fields) > 7 and fields[1] == theirs and fields[2] == mine:
                return fields
    return None


# A socket's state in the kernel's table: connected both ways.
TCP_ESTABLISHED = "01"


def peer_closed(sock):
    """Whether the client at the other end of TCP connection sock (a local
    one) has closed its end, or shut it for sending, though the close has
    not reached us (it stands behind bytes we have not read): its socket
    is no longer connected both ways, or gone. False when that cannot be
    known (or sock is no TCP connection)."""
    if sock.family not in (socket.AF_INET, socket.AF_INET6):
        return False
    try:
        fields = peer_entry(sock)
    except (OSError, ValueError, IndexError):
        return False
    return fields is None or fields[3] != TCP_ESTABLISHED


def peer_user(sock):
    """The local user whose process holds the other end of sock: by the
    kernel's credentials on a Unix socket, by the kernel's socket table
    on the loopback; None when it cannot be known."""
    uid = None
    try:
        if sock.family == socket.AF_UNIX:
            uid = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                       struct.calcsize("3i")))[1]
        else:
            fields = peer_entry(sock)
            uid = None if fields is None else int(fields[7])
        return None if uid is None else pwd.getpwuid(uid).pw_name
    except (OSError, KeyError, ValueError, IndexError, struct.error):
        return None


# The status of a refused registration (the name server's failure).
REGISTRATION_REFUSED = 0xC0023
# Users who may act as any user they name, and register any user's entries
# (never replace another's).
PRIVILEGED_USERS = ("root",)


class NameServer(Server):
    name = "nameserver"
    protocol = NS_PROTOCOL

    def __init__(self, args):
        super().__init__(args)
        # class name -> (listen address, connection, owning user)
        self.registry = {}
        self.own_user = pwd.getpwuid(os.geteuid()).pw_name
        self.reg_lock = threading.Lock()

    def session(self, line, kind, cid):
        self.log(cid, "connection over %s" % kind)
        rec = self.peer_exchange(line, cid)
        if rec is None:
            line.close()
            return
        # Who registers: the user of the peer's process where the kernel
        # says, else the one its authentication named.
        line.registrant = rec["kernel"] or rec["who"]
        try:
            self.serve_requests(line, kind, cid)
        finally:
            with self.reg_lock:
                gone = [c for c, (_, who, _) in self.registry.items() if who == cid]
                for c in gone:
                    del self.registry[c]
            if gone:
                self.log(cid, "registration dropped: %s" % sorted(gone))

    def register(self, registrant, cid, entries):
        """Enter the entries of connection cid for user registrant; all or
        none. Only this server's own user and privileged users register;
        a user registers only entries of its own servers (a privileged
        user any user's), and never in place of an entry another user
        holds. Returns the refusal, or None."""
        # A name nobody registered answers with the database server, which
        # runs as this server's user: any other user's entry would stand in
        # its place.
        if registrant not in PRIVILEGED_USERS + (self.own_user,):
            return "user %r may not register at the name server of user %r" % (registrant, self.own_user)
        named = []
        for server_class, user, name, address in entries:
            if user != registrant and registrant not in PRIVILEGED_USERS:
                return "user %r registers an entry of user %r" % (registrant, user)
            for n in [name] + ([server_class] if server_class and server_class != name else []):
                named.append((n, address))
        with self.reg_lock:
            for n, _ in named:
                held = self.registry.get(n)
                if held and held[2] != registrant:
                    return "%r is held by user %r" % (n, held[2])
            for n, address in named:
                self.registry[n] = (address, cid, registrant)
        return None

    def resolve(self, partner, kind):
        """A registered class, a direct address ("/@address"), or else the
        database server."""
        with self.reg_lock:
            if partner in self.registry:
                return self.registry[partner][0]
        if partner.startswith("/@"):
            return partner[2:]
        if kind == "unix" and self.args.db_socket:
            return self.args.db_socket
        return str(self.args.db_port)

    def serve_requests(self, line, kind, cid):
        while True:
            mtype, data, flags, ch = line.read_message()
            if mtype == wire.NS_OPER:
                op, inst, entries = wire.parse_ns_oper(data)
                self.log(cid, "recv GCN_NS_OPER op %d installation %s entries %s"
                         % (op, inst, [list(e) for e in entries]))
                refusal = self.register(line.registrant, cid, entries)
                if refusal:
                    self.log(cid, "registration refused: %s" % refusal)
                    body = struct.pack("<i6i", 1, REGISTRATION_REFUSED, 0, 0, 0, 0, 0)
                    line.send_message(wire.ERROR, body, eog=True)
                    continue
                line.send_message(wire.NS_RESULT, wire.build_ns_result(op, len(entries)), eog=True)
                self.log(cid, "send GCN_RESULT")
                continue
            if mtype == wire.ACK:
                count = struct.unpack_from("<i", data)[0] if len(data) >= 4 else None
                self.log(cid, "recv GCA_ACK associations %s" % count)
                continue
            if mtype in (wire.NS_RESOLVE, wire.NS_2_RESOLVE):
                texts = wire.parse_resolve(mtype, data)
                shown = [masked_target(t) for t in texts[:5]] + (
                    ["<user>", "<password>"] if len(texts) > 5 else [])
                self.log(cid, "recv %s %s" % (wire.msg_name(mtype), shown))
                self.hang(line, cid, "reply")
                if "error" in self.faults:
                    st = int(self.faults["error"] or "0xC0021", 0)
                    body = struct.pack("<i6i", 1, st, 0, 0, 0, 0, 0)
                    self.reply(line, cid, [(wire.ERROR, body)])
                    continue
                target = self.resolve(texts[2], kind)
                answer = wire.build_resolved([("", target, b"")])
                self.reply(line, cid, [(wire.RESOLVED2, answer)])
            elif mtype == wire.RELEASE:
                self.log(cid, "recv GCA_RELEASE %d bytes" % len(data))
                line.close()
                return
            elif mtype == wire.ATTENTION:
                self.attention(line, cid, data)
            else:
                self.log(cid, "recv %s (%d bytes), not handled" % (wire.msg_name(mtype), len(data)))
                self.reply(line, cid, [(wire.ERROR, wire.build_error(
                    [("5000A", 0, 0, "message not handled by the name server")]))])


# The password in a target's "[user,password]" (a dynamic target's), up
# to the bracket that ends it or the text's end.
TARGET_PASSWORD = re.compile(r"(\[[^\],]*,)[^\]]*")


def masked_target(text):
    """A target as the log shows it: each password in it masked."""
    return TARGET_PASSWORD.sub(r"\1****", text)


# PostgreSQL type oids the stand-in maps to the system's datatypes.
OID_BOOL, OID_BYTEA, OID_INT8, OID_INT2, OID_INT4, OID_TEXT = 16, 17, 20, 21, 23, 25
# Long values go out in segments of this size.
ROW_SEGMENT = 8000
OID_FLOAT4, OID_FLOAT8, OID_BPCHAR, OID_VARCHAR, OID_NUMERIC = 700, 701, 1042, 1043, 1700
DEFAULT_DEC_PREC = 31
MAX_DEC_PREC = 39


class ResultError(Exception):
    def __init__(self, sqlstate, text):
        super().__init__(text)
        self.sqlstate = sqlstate


def param_for(v):
    """A query parameter as (type oid, text or None) for PostgreSQL."""
    t = abs(v.type)
    val = v.to_python()
    if t == wire.DT_INT:
        oid = OID_INT8
    elif t == wire.DT_FLOAT:
        oid = OID_FLOAT8
    elif t == wire.DT_DEC:
        oid = OID_NUMERIC
    elif t in (wire.DT_CHAR, wire.DT_C, wire.DT_VARCHAR, wire.DT_TEXT, 41):
        oid = 0
    elif t in (wire.DT_LVCH, wire.DT_LNVCHR):
        oid = OID_TEXT
    elif t == wire.DT_LBYTE:
        oid = OID_BYTEA
        if val is not None:
            return oid, "\\x" + val.hex()
    else:
        raise ResultError("07006", "parameter of datatype %d not supported" % v.type)
    if val is None:
        return oid, None
    if oid == OID_FLOAT8:
        return oid, repr(float(val))
    return oid, str(val)


EVENT_STMT = re.compile(r"\s*(register|remove|raise)\s+dbevent\s+([A-Za-z_][A-Za-z0-9_]*)\s*(.*?)\s*;?\s*$",
                        re.I | re.S)


# The text of a raised event: a string literal or a value's marker.
EVENT_TEXT = re.compile(r"(?:'(?:[^']|'')*'|\$\d+)$")


def event_statement(sql):
    """The event statements as PostgreSQL's: register as LISTEN, remove as
    UNLISTEN, raise as pg_notify (whose text may be a literal or a value,
    where NOTIFY takes a literal only). Returns (statement, whether its
    rows are no answer of the client's). The name is an identifier, so
    nothing else can ride along; ResultError for any other text."""
    m = EVENT_STMT.match(sql)
    if not m:
        return sql, False
    verb, name, rest = m.group(1).lower(), m.group(2).lower(), m.group(3)
    if verb == "register":
        return "listen " + name, False
    if verb == "remove":
        return "unlisten " + name, False
    if rest and not EVENT_TEXT.match(rest):
        raise ResultError("42601", "the text of a raised event is one string or one value")
    return "select pg_notify('%s', %s)" % (name, rest or "''"), True


# A date's status bits: absolute, year, month, day and time present.
EVENT_DATE_STATUS = 0x01 | 0x04 | 0x08 | 0x10 | 0x20


def event_body(name, owner, db, text, date=None):
    """GCA_EV_DATA: three counted names, the time as a date value, and the
    text as one varchar value (or none)."""
    if date is None:
        t = time.gmtime()
        # status (absolute, year, month, day, time), high day, year, month,
        # low day, milliseconds of the day
        date = struct.pack("<BBhhHi", EVENT_DATE_STATUS, 0, t.tm_year, t.tm_mon, t.tm_mday,
                           (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) * 1000)
    out = b""
    for s in (name, owner, db):
        b = s.encode()
        out += struct.pack("<i", len(b)) + b
    out += struct.pack("<iii", 3, 0, len(date)) + date
    if text:
        tb = text.encode()
        out += struct.pack("<i", 1) + struct.pack("<iii", 21, 0, len(tb) + 2) + struct.pack("<H", len(tb)) + tb
    else:
        out += struct.pack("<i", 0)
    return out


def shown_param(v, p):
    """A parameter as the log shows it: a long value by its segments."""
    if v.segments is not None:
        return "long %d bytes in segments %s" % (len(v.data) - (1 if v.type < 0 else 0), v.segments)
    return p[1]


def _dec_shape(values):
    """Digits before and after the point needed by the decimal texts."""
    ip, sc = 1, 0
    for s in values:
        if s is None:
            continue
        try:
            d = Decimal(s)
        except InvalidOperation:
            raise ResultError("22003", "decimal value %r cannot be sent" % s)
        if not d.is_finite():
            raise ResultError("22003", "decimal value %s cannot be sent" % s)
        t = d.as_tuple()
        sc = max(sc, -t.exponent if t.exponent < 0 else 0)
        ip = max(ip, len(t.digits) + t.exponent)
    return ip, sc


def column_layout(col, values, notnull):
    """(datatype, length, prec, encoder) of one result column."""
    name, oid, typmod, _, _ = col
    nullable = not notnull or any(v is None for v in values)
    enc_len = lambda s: len(s.encode())
    if oid in (OID_INT2, OID_INT4, OID_INT8):
        size = {OID_INT2: 2, OID_INT4: 4, OID_INT8: 8}[oid]
        dt, length, prec = wire.DT_INT, size, 0
        enc = lambda s: int(s).to_bytes(size, "little", signed=True)
    elif oid in (OID_FLOAT4, OID_FLOAT8):
        fmt = "<f" if oid == OID_FLOAT4 else "<d"
        dt, length, prec = wire.DT_FLOAT, struct.calcsize(fmt), 0
        enc = lambda s: struct.pack(fmt, float(s))
    elif oid == OID_NUMERIC:
        if typmod >= 4:
            p, s = ((typmod - 4) >> 16) & 0xffff, (typmod - 4) & 0xffff
        else:
            ip, s = _dec_shape(values)
            p = max(DEFAULT_DEC_PREC, ip + s)
        if p > MAX_DEC_PREC or s > p:
            raise ResultError("22003", "column %s needs decimal(%d,%d)" % (name, p, s))
        dt, length, prec = wire.DT_DEC, p // 2 + 1, p * 256 + s
        enc = lambda v: wire.pack_decimal(Decimal(v), p, s)
    elif oid in (OID_BYTEA, OID_TEXT):
        # text and bytea as long varchar and long byte, in segment form
        dt = wire.DT_LVCH if oid == OID_TEXT else wire.DT_LBYTE
        length, prec = 12, 0
        if oid == OID_TEXT:
            enc = lambda v: wire.long_value(v.encode(), segment=ROW_SEGMENT)
        else:
            enc = lambda v: wire.long_value(bytes.fromhex(v[2:]), segment=ROW_SEGMENT)
    elif oid == OID_BPCHAR:
        n = max([typmod - 4 if typmod >= 4 else 1] + [enc_len(v) for v in values if v is not None])
        dt, length, prec = wire.DT_CHAR, n, 0
        enc = lambda v: v.encode().ljust(n, b" ")
    else:
        # varchar, text and every other type as the varchar of its text form
        n = max([typmod - 4 if oid == OID_VARCHAR and typmod >= 4 else 0]
                + [enc_len(v) for v in values if v is not None])
        if n > 32000:
            raise ResultError("22001", "column %s value of %d bytes" % (name, n))
        dt, length, prec = wire.DT_VARCHAR, n + 2, 0
        enc = lambda v: struct.pack("<H", len(v.encode())) + v.encode()
    if nullable:
        dt, length = -dt, length + 1
    return dt, length, prec, enc


def encode_rows(layouts, rows, compressed):
    out = bytearray()
    for row in rows:
        for (dt, length, prec, enc), v in zip(layouts, row):
            nullable = dt < 0
            width = length - 1 if nullable else length
            varying = abs(dt) == wire.DT_VARCHAR
            if abs(dt) in wire.LONG_TYPES:
                out += wire.long_value(None) if v is None else enc(v)
                if nullable:
                    out.append(1 if v is None else 0)
                continue
            if v is None:
                if abs(dt) == wire.DT_DEC:
                    b = wire.pack_decimal(0, prec >> 8, prec & 0xff)
                elif varying:
                    b = bytes(2)
                else:
                    b = bytes(width)
            else:
                b = enc(v)
            if not (varying and compressed):
                b = b.ljust(width, b"\0")
            out += b
            if nullable:
                out.append(1 if v is None else 0)
    return bytes(out)

def refusal(e):
    """The SQLSTATE of the error e a statement was refused with, or None
    when the client stopped it (Received.told)."""
    return None if isinstance(e, pgsession.Stopped) else getattr(e, "sqlstate", "XX000")


class Received:
    """The log's line for a statement received, written once (told) when
    what becomes of the statement is known: after PostgreSQL has answered
    it, or before the stand-in serves it itself. A statement that may hold
    a secret, or that failed (one that did not parse may be any statement
    misspelt), is shown without its literals and its values, and so are
    the messages about it; one refused unread, by its kind alone (see
    sqllog). params: the values as shown, each with whether it shows its
    content (a long value shows its length)."""

    def __init__(self, server, cid, head, text, params, tail=""):
        self.server, self.cid, self.head, self.tail = server, cid, head, tail
        self.params = params
        self.shown = sqllog.Shown(text)
        self.done = False

    def told(self, refused=None):
        """refused: the SQLSTATE the statement was refused with (see
        refusal), None when it was not."""
        if refused:
            self.shown.fail(refused)
        if not self.done:
            self.done = True
            params = [p if p is None or not content or not self.shown.secret else "****"
                      for p, content in self.params]
            self.server.log(self.cid, "%s%s params %s%s" % (self.head, self.shown.sql(), params, self.tail))

    def message(self, text):
        return self.shown.message(text)

    def other(self, text):
        """Another text of the statement's (as PostgreSQL ran it), shown
        as the statement is."""
        return repr(sqllog.blanked(text) if self.shown.secret else text)


# Cursors. The client names a cursor by a GCA_ID: in query text after the
# marker " ~Q " as three values (i32, i32, char(64)), elsewhere as 72 raw
# bytes. The stand-in answers an open with its own GCA_ID (index 0 is the
# number of its PostgreSQL cursor "qz_c<n>"), so later messages find the
# cursor without any client text reaching PostgreSQL.
CURSOR_MARKER = " ~Q "
QC_ID, FETCH, DELETE, CLOSE, FETCH1, FETCH2, DELETE1 = 20, 16, 17, 18, 48, 49, 43
Q_BTRAN, S_BTRAN = 6, 7
TX_DATA_SIZE = 72 + 4          # GCA_TX_DATA: the transaction's GCA_ID, its type
CURSOR_MESSAGES = (FETCH, DELETE, CLOSE, FETCH1, FETCH2, DELETE1)
CURSOR_NAMES = {QC_ID: "GCA_QC_ID", FETCH: "GCA_FETCH", DELETE: "GCA_DELETE",
                CLOSE: "GCA_CLOSE", FETCH1: "GCA1_FETCH", FETCH2: "GCA2_FETCH",
                DELETE1: "GCA1_DELETE"}
ID_SIZE = 72
CURSOR_REF = "\x01"            # stands for the n-th cursor id inside the text
# Widths of cursor columns PostgreSQL gives no width for: the layout is
# sent at open, before any row is known.
CURSOR_TEXT_WIDTH = 256
CURSOR_DEC_SCALE = 6
MAX_FETCH_ROWS = 100000
OPEN_RE = re.compile(r"\s*open\s+\x01(\d+)\s+((?:\w+\s+)*?)cursor\s+for\s+(.*)$",
                     re.IGNORECASE | re.DOTALL)
READONLY_RE = re.compile(r"\s+for\s+readonly\s*$", re.IGNORECASE)
# A cursor for changing rows: "for [deferred | direct] update [of columns]".
# PostgreSQL's "of" names tables, so the columns are not passed on.
UPDATE_RE = re.compile(r"\s+for\s+(?:(?:deferred|direct)\s+)?update(?:\s+of\s+[\w\s,\"]+)?\s*$",
                       re.IGNORECASE)
REF_RE = re.compile(r"\x01(\d+)")

def cursor_text_and_params(values):
    """Like wire.query_text_and_params, and a " ~Q " marker takes the next
    three values as a cursor id. Returns (text with $n for values and
    "\x01<k>" for the k-th id, [values], [(index0, index1, name)])."""
    text = b"".join(v.data for v in values if v.type == wire.DT_QTXT)
    params = [v for v in values if v.type != wire.DT_QTXT]
    if text.endswith(b"\0"):
        text = text[:-1]
    if b"\0" in text or CURSOR_REF.encode() in text:
        raise wire.WireError("NUL or control byte inside the query text")
    parts = re.split(r"( ~V | ~Q )", wire.decode_text(text))
    out, vals, ids, pos = parts[0], [], [], 0
    for marker, rest in zip(parts[1::2], parts[2::2]):
        if marker == " ~V ":
            if pos >= len(params):
                raise wire.WireError("more markers than values")
            vals.append(params[pos])
            pos += 1
            out += " $%d " % len(vals) + rest
            continue
        trio = params[pos:pos + 3]
        pos += 3
        if len(trio) != 3 or [abs(v.type) for v in trio] != [wire.DT_INT, wire.DT_INT, wire.DT_CHAR]:
            raise wire.WireError("cursor id is not (integer, integer, char)")
        ids.append((trio[0].to_python(), trio[1].to_python(), trio[2].data[:64]))
        out += " %s%d " % (CURSOR_REF, len(ids) - 1) + rest
    if pos != len(params):
        raise wire.WireError("%d values left without a marker" % (len(params) - pos))
    return out, vals, ids


def sendable(make):
    """make(Result) run by Session.execute under the statement's
    savepoint: a result the server cannot send (a value no datatype of
    the client's holds, a width past the limits) fails the statement as
    PostgreSQL's own error would, so that it is undone before the client
    is told."""
    def run(res):
        try:
            return make(res)
        except ResultError as e:
            raise pgsession.PgError(e.sqlstate, str(e))
        except (ValueError, ArithmeticError) as e:
            raise pgsession.PgError("22003", str(e))
    return run


def cursor_layout(col, notnull):
    """column_layout for a cursor column, made at open before any row is
    known: text and bytea as long varchar and long byte, as a select has
    them; other widths PostgreSQL leaves open get CURSOR_TEXT_WIDTH bytes of
    text or CURSOR_DEC_SCALE decimal places."""
    _, oid, typmod, _, _ = col
    shape = []
    if oid == OID_NUMERIC and typmod < 4:
        shape = ["0." + "0" * CURSOR_DEC_SCALE]
    elif oid not in (OID_INT2, OID_INT4, OID_INT8, OID_FLOAT4, OID_FLOAT8, OID_NUMERIC) \
            and typmod < 4:
        shape = ["x" * CURSOR_TEXT_WIDTH]
    return column_layout(col, shape, notnull)


def check_cursor_row(layouts, row):
    """A fetched row against the widths sent at open (ResultError 22001),
    and its values against the column's datatype (22003: a decimal with
    more places or digits than the column, or none at all); a long value
    has no width (it goes in segments)."""
    for (dt, length, prec, enc), v in zip(layouts, row):
        width = length - 1 if dt < 0 else length
        if v is None or abs(dt) in wire.LONG_TYPES:
            continue
        try:
            n = len(enc(v))
        except (ValueError, ArithmeticError) as e:
            raise ResultError("22003", "value %s cannot be sent: %s" % (v[:40], e))
        if n > width:
            raise ResultError("22001", "value of %d bytes in a column of %d" % (n, width))


class CursorMixin:
    """The database server's cursor statements and messages."""

    def cursor_of(self, pg, index0):
        cur = pg.client_cursors.get(index0)
        if cur is None:
            raise ResultError("34000", "cursor %d is not open" % index0)
        if cur.get("dead"):
            raise ResultError("24000", cur["dead"])
        return cur

    def changeable_cursor(self, pg, index0):
        """The cursor a positioned update or delete names. Only one opened
        for update may change rows: the rows of any other may have been
        fetched ahead, so that PostgreSQL's cursor stands past the row the
        program sees, and one opened for readonly was asked to change
        none. The statement is refused as one that names a cursor it may
        not use (42000)."""
        cur = self.cursor_of(pg, index0)
        if cur.get("ahead"):
            raise ResultError("24000", "cursor '%s' stands past the row the program fetched last "
                              "(a fetch was stopped or refused); fetch from it first" % cur["name"])
        if cur["readonly"]:
            raise ResultError("42000", "cursor '%s' was opened for readonly" % cur["name"])
        if not cur["for_update"]:
            raise ResultError("42000", "cursor '%s' was not opened for update" % cur["name"])
        return cur

    def cursor_query(self, line, cid, pg, lang, mod, values):
        try:
            text, vals, ids = cursor_text_and_params(values)
            params = [param_for(v) for v in vals]
        except wire.BadText as e:
            return self.fail_with(line, cid, e)
        except wire.WireError as e:
            return self.fail(line, cid, "07001", str(e))
        except ResultError as e:
            return self.fail(line, cid, e.sqlstate, str(e))
        shown = Received(self, cid, "recv GCA_QUERY lang %d modifier 0x%x text " % (lang, mod), text,
                         [(p[1], True) for p in params], " ids %s" % ids)
        if pg is None:
            shown.told()
            return self.fail(line, cid, "08003", "no database: session parameters not received")
        if "error" in self.faults:
            shown.told()
            return self.fail(line, cid, self.faults["error"] or "42000", "injected error")
        try:
            m = OPEN_RE.match(text)
            if m:
                return self.cursor_open(line, cid, pg, mod, m, ids, params, shown)
            # "where current of" in an update or delete
            sqltext = REF_RE.sub(lambda r: pg.cursor_name(
                self.changeable_cursor(pg, ids[int(r.group(1))][0])["number"]), text)
            res = pg.execute(sqltext, params)
        except pgsession.PgError as e:
            shown.told(refusal(e))
            return self.fail_with(line, cid, e, mask=shown.message)
        except (ResultError, IndexError) as e:
            sqlstate = getattr(e, "sqlstate", "34000")
            shown.told(sqlstate)
            return self.fail(line, cid, sqlstate, str(e), mask=shown.message)
        shown.told()
        self.log(cid, "ran %s" % shown.other(sqltext))
        self.reply(line, cid, [(wire.RESPONSE, wire.build_response(0, res.rowcount()))])

    def cursor_open(self, line, cid, pg, mod, m, ids, params, shown):
        words = m.group(2).lower().split()
        if any(w != "scroll" for w in words):
            raise ResultError("42601", "cursor keywords %r not supported" % m.group(2))
        select = READONLY_RE.sub("", m.group(3))
        readonly = select != m.group(3)
        # Rows are changed where PostgreSQL's cursor stands, so a cursor for
        # update is not offered pre-fetch: the client must not read ahead.
        for_update = UPDATE_RE.search(select) is not None
        if for_update:
            # PostgreSQL locks the rows of a forward cursor; a scroll cursor
            # cannot lock them, and is changed through all the same.
            select = UPDATE_RE.sub("" if words else " for update", select)
        # Columns the client cannot be sent undo the DECLARE.
        number, (res, layouts) = pg.declare(select, params, bool(words), after=sendable(
            lambda res: (res, [cursor_layout(c, nn) for c, nn in zip(res.columns, res.notnull)])))
        compressed = bool(mod & 0x10) and not self.args.no_compress
        name = ids[int(m.group(1))][2]
        pg.client_cursors[number] = {"number": number, "layouts": layouts,
                                     "compressed": compressed, "for_update": for_update,
                                     "readonly": readonly,
                                     "name": "".join(ch if ch.isprintable() else "?" for ch in
                                                     name.decode("utf-8", "replace").rstrip())}
        # Every fetch of a scroll cursor goes to the server, which must
        # stand where the program's last fetch left it; so no pre-fetch
        # for one, and none for a cursor for update (above).
        prefetch = not for_update and not words and "no-mod4" not in self.faults
        td_mod = 0x1 | (0x4 if prefetch else 0) | (0x10 if compressed else 0)
        td = wire.build_td([(c[0], l[0], l[1], l[2]) for c, l in zip(res.columns, layouts)],
                           desc_id=number, modifier=td_mod)
        qc = struct.pack("<ii64s", number, 0, name)
        shown.told()
        self.log(cid, "declared %s%s for %s%s" % (pg.cursor_name(number), " scroll" if words else "", shown.other(select),
                                                  "" if prefetch else ", no pre-fetch"))
        self.reply(line, cid, [(QC_ID, qc), (wire.TDESCR, td),
                               (wire.RESPONSE, wire.build_response(0))])

    def cursor_message(self, line, cid, pg, mtype, data):
        try:
            r = wire.Reader(data)
            index0, index1 = r.i32(), r.i32()
            name = r.take(64)
            desc = "%s cursor %d" % (CURSOR_NAMES[mtype], index0)
            if pg is None:
                raise ResultError("08003", "no database")
            if mtype in (FETCH, FETCH1, FETCH2):
                return self.cursor_fetch(line, cid, pg, mtype, r, index0, name, desc)
            if mtype == CLOSE:
                self.log(cid, "recv " + desc)
                return self.cursor_close(line, cid, pg, index0)
            cur = self.cursor_of(pg, index0)
            parts = [counted(r)]
            if mtype == DELETE1:
                parts.append(counted(r))
            parts = [p.strip().lower() for p in parts if p.strip()]
            if not parts:
                raise ResultError("42601", "delete without a table name")
            self.log(cid, "recv %s table %s" % (desc, ".".join(parts)))
            self.changeable_cursor(pg, index0)
            table = pgsql.SQL(".").join(pgsql.Identifier(p) for p in parts).as_string(pg.conn)
            res = pg.execute("delete from %s where current of %s"
                             % (table, pg.cursor_name(cur["number"])))
            self.reply(line, cid, [(wire.RESPONSE, wire.build_response(0, res.rowcount()))])
        except wire.WireError as e:
            self.fail(line, cid, "07001", "%s: %s" % (CURSOR_NAMES[mtype], e))
        except pgsession.PgError as e:
            self.fail_with(line, cid, e)
        except ResultError as e:
            self.fail(line, cid, e.sqlstate, str(e))

    def cursor_fetch(self, line, cid, pg, mtype, r, index0, name, desc):
        count, how, pos = 1, "forward", None
        if mtype == FETCH and self.answered_protocol() <= 61:
            text = name[32:].decode("ascii", "replace").strip()
            if text.isdigit():
                count = int(text)
        elif mtype == FETCH1:
            count = r.i32()
        elif mtype == FETCH2:
            count, anchor, pos = r.i32(), r.i32(), r.i32()
            desc += " anchor %d offset %d" % (anchor, pos)
            if anchor not in (1, 2, 3):
                raise ResultError("22023", "fetch anchor %d not supported" % anchor)
            how = "absolute" if anchor == 3 else "relative"
        self.log(cid, "recv %s rows %d" % (desc, count))
        if count < 1 or count > MAX_FETCH_ROWS or (mtype == FETCH2 and count != 1):
            raise ResultError("22023", "fetch of %d rows" % count)
        cur = self.cursor_of(pg, index0)
        layouts = cur["layouts"]
        rows = fetched(pg, cur, how, count if pos is None else pos,
                       lambda rows: [check_cursor_row(layouts, row) for row in rows])
        msgs = []
        if rows and "tuple-error" in self.faults and len(rows) > 1:
            half = len(rows) // 2
            msgs = [(wire.TUPLES, encode_rows(layouts, rows[:half], cur["compressed"])),
                    (wire.ERROR, wire.build_error([("01000", 0, 0, "injected warning")])),
                    (wire.TUPLES, encode_rows(layouts, rows[half:], cur["compressed"]))]
        elif rows:
            msgs = [(wire.TUPLES, encode_rows(layouts, rows, cur["compressed"]))]
        status = 0x10 if len(rows) < count else 0
        counted_rows = count + 1 if "overcount" in self.faults else len(rows)
        msgs.append((wire.RESPONSE, wire.build_response(status, counted_rows)))
        self.reply(line, cid, msgs)


    def cursor_close(self, line, cid, pg, index0):
        """GCA_CLOSE; a cursor a stopped fetch left closed is closed all the
        same. A close the client stopped after PostgreSQL had closed the
        cursor leaves it closed: the next use says so."""
        cur = pg.client_cursors.get(index0)
        if cur is None:
            raise ResultError("34000", "cursor %d is not open" % index0)
        try:
            pg.close_cursor(cur["number"])
        except pgsession.Stopped as e:
            if e.kept:
                cur["dead"] = "cursor '%s' was closed by the close the client stopped" % cur["name"]
            raise
        except pgsession.PgError:
            if not cur.get("dead"):
                raise
        del pg.client_cursors[index0]
        return self.reply(line, cid, [(wire.RESPONSE, wire.build_response(0))])


def fetched(pg, cur, how, count, check):
    """The rows of a fetch from the client's cursor cur: how is "forward"
    (count rows), "relative" or "absolute" (count is the position).
    check(rows) raises ResultError for rows the client cannot be sent.

    Kept here: the cursor stands where the rows the program has been sent
    leave it, or it is closed and says why. Rows PostgreSQL gave for a
    forward fetch the client then stopped, or that check refused, are held
    (cur "held") and come first in the next one, so a refused fetch moves
    nothing; PostgreSQL's cursor stands cur "ahead" rows past the
    program's (one more than held when that fetch reached the end), which
    a relative fetch takes into account. A fetch that failed or was
    stopped in PostgreSQL leaves its cursor unusable, and so does a
    stopped or refused relative or absolute one, whose start cannot be
    found again: the cursor is then closed to the program."""
    held = cur.setdefault("held", [])
    taken = []
    if how == "forward":
        taken = held[:count]
        if len(taken) == count:
            try:
                check(taken)
            except ResultError as e:
                raise ResultError(e.sqlstate, "%s; the fetch moved nothing" % e)
            del held[:count]
            cur["ahead"] = max(0, cur.get("ahead", 0) - count)
            return taken
        count -= len(taken)
    else:
        if how == "relative":
            count -= cur.get("ahead", 0)
        held.clear()
    try:
        res = pg.fetch(cur["number"], how, count)
    except pgsession.Stopped as e:
        if e.result is not None and how == "forward":
            held[:] = taken + e.result.rows
            cur["ahead"] = len(held) + (1 if len(e.result.rows) < count else 0)
        elif not e.aborted:
            cur["dead"] = ("cursor '%s' was closed: a fetch from it was stopped by the client"
                           % cur["name"])
        raise
    except pgsession.PgError as e:
        if not e.aborted:
            cur["dead"] = ("cursor '%s' was closed: a fetch from it failed (%s %s)"
                           % (cur["name"], e.sqlstate, e.message))
        raise
    rows = taken + res.rows
    try:
        check(rows)
    except ResultError as e:
        if how != "forward":
            cur["dead"] = ("cursor '%s' was closed: a fetch from it was refused (%s %s)"
                           % (cur["name"], e.sqlstate, e))
            raise
        held[:] = rows
        cur["ahead"] = len(held) + (1 if len(res.rows) < count else 0)
        raise ResultError(e.sqlstate, "%s; the fetch moved nothing" % e)
    held.clear()
    cur["ahead"] = 0
    return rows


def counted(r):
    """A counted character string: i32 length, then the bytes."""
    n = r.i32()
    if n > 256:
        raise wire.WireError("name of %d bytes" % n)
    return r.take(n).decode("utf-8", "replace")


# Server trace text (the statement's notices).
GCA_TRACE = 29


# Session parameters never written to the log: the role and its password
# (-R role/password), the dbms password.
SECRET_PARMS = (522, 525)
# The severity of an error element that is a message of the user's.
USER_MESSAGE = 0x1
# Statements that end the transaction, as text: (rollback | commit, the
# pattern).
TEXT_ENDS = (("rollback", re.compile(r"\s*(?:rollback|abort)(?:\s+(?:work|transaction))?\s*;?\s*$", re.I)),
             ("commit", re.compile(r"\s*(?:commit|end)(?:\s+(?:work|transaction))?\s*;?\s*$", re.I)))


def transaction_end(mtype, data):
    """ "rollback" or "commit" when the request (message type and body)
    ends the transaction that way, as a message or as statement text; else
    None."""
    if mtype in (wire.ROLLBACK, wire.ABORT):
        return "rollback"
    if mtype in (wire.COMMIT, wire.Q_ETRAN):
        return "commit"
    if mtype != wire.QUERY:
        return None
    try:
        text, params = wire.query_text_and_params(wire.parse_query(data)[2])
    except (wire.WireError, ValueError, struct.error):
        return None
    if params:
        return None
    for end, pattern in TEXT_ENDS:
        if pattern.match(text):
            return end
    return None
# Requests a client expects an answer to: the first after a stopped
# statement that could not be undone gets the news of it instead.
REQUESTS = (wire.QUERY, Q_BTRAN, wire.COMMIT, wire.ROLLBACK, wire.Q_ETRAN, wire.ABORT) + CURSOR_MESSAGES


class DbServer(CursorMixin, Server):
    name = "dbserver"
    protocol = DB_PROTOCOL

    def session(self, line, kind, cid):
        self.log(cid, "connection over %s" % kind)
        rec = self.peer_exchange(line, cid)
        if rec is None:
            line.close()
            return
        line.peer_protocol = min(rec["protocol"], self.answered_protocol())
        self.hang(line, cid, "accept")
        line.send_message(wire.ACCEPT)
        self.log(cid, "sent GCA_ACCEPT")
        pg = None
        try:
            while True:
                if pg is not None and not line.ready:
                    self.wait_for_client(line, cid, pg)
                mtype, data, flags, ch = line.read_message()
                if pg is not None and pg.news and mtype in REQUESTS and self.news_instead(
                        line, cid, pg, mtype, data):
                    continue
                if mtype == wire.MD_ASSOC:
                    count, parms = wire.parse_session_parms(data)
                    shown = []
                    for idx, v in parms:
                        if idx in SECRET_PARMS:
                            shown.append("%d=<masked>" % idx)
                            continue
                        # A target among them (GCA_GW_PARM's conn item) with its password masked.
                        shown.append(masked_target("%d=%r" % (idx, v.to_python(shown=True) if abs(v.type) in (
                            wire.DT_INT, wire.DT_CHAR, wire.DT_VARCHAR) else v)))
                    self.log(cid, "recv GCA_MD_ASSOC count %d: %s" % (count, " ".join(shown)))
                    db = dict(parms).get(513)
                    dbname = None
                    try:
                        dbname = db.to_python() if db is not None else None
                        if not dbname:
                            raise pgsession.PgError("08004", "no database named")
                        if pg:
                            pg.close()
                            pg = None
                        pg = pgsession.Session(self.args.dir, dbname, Hearing(line), rec["who"])
                    except (pgsession.PgError, wire.BadText, OSError) as e:
                        st = getattr(e, "sqlstate", "08001")
                        text = getattr(e, "message", str(e))
                        # The name may be a target with its password, and
                        # PostgreSQL's text may repeat it.
                        self.log(cid, masked_target("database %r refused: %s %s" % (
                            db.to_python(shown=True) if db is not None else None, st, text)))
                        # Logged first: a client that has the reject may read the log at once.
                        self.log(cid, "sent GCA_REJECT")
                        line.send_message(wire.REJECT, wire.build_error([(st, 0, 0, text)]))
                        line.close()
                        return
                    line.send_message(wire.ACCEPT)
                    self.log(cid, masked_target("sent GCA_ACCEPT (database %s)" % dbname))
                elif mtype == wire.QUERY:
                    self.query(line, cid, pg, data)
                elif mtype == wire.ATTENTION:
                    self.attention(line, cid, data)
                elif mtype == wire.RELEASE:
                    self.log(cid, "recv GCA_RELEASE %d bytes" % len(data))
                    # The session ends before the line: a client that has
                    # seen the line close may count on its connection kept.
                    if pg:
                        pg.close(released=True)
                        pg = None
                    line.close()
                    return
                elif mtype == wire.IACK:
                    self.log(cid, "recv GCA_IACK")
                elif mtype in CURSOR_MESSAGES:
                    self.cursor_message(line, cid, pg, mtype, data)
                elif mtype == Q_BTRAN:
                    self.begin_transaction(line, cid, pg, data)
                elif mtype in (wire.COMMIT, wire.ROLLBACK, wire.Q_ETRAN, wire.ABORT):
                    self.log(cid, "recv %s" % wire.msg_name(mtype))
                    self.end_transaction(line, cid, pg, mtype)
                else:
                    self.log(cid, "recv %s (%d bytes), not handled" % (wire.msg_name(mtype), len(data)))
                    self.reply(line, cid, [
                        (wire.ERROR, wire.build_error([("5000A", 0, 0, "%s not handled by the stand-in" % wire.msg_name(mtype))])),
                        (wire.RESPONSE, wire.build_response(0x8))])
                self.untold(line, cid, pg)
        finally:
            if pg:
                pg.close()

    def news_instead(self, line, cid, pg, mtype, data):
        """The client's first request after a stopped statement that left
        news (Session.news): True when the news answers it in its stead,
        and it is not run (the program, told only that its statement
        stopped, would go on from a state it does not know). A rollback is
        always run (it only takes back), and so is a commit with no
        transaction open (it commits nothing): their answer carries the
        news as a message. A commit with a transaction open is not run,
        so that nothing is committed before the program knows what its
        stopped statement did."""
        sqlstate, text, aborted = pg.news
        end = transaction_end(mtype, data)
        if end == "rollback" or (end == "commit" and not aborted and not pg.in_transaction()):
            pg.take_news()
            self.log(cid, "recv %s, run; its answer carries the news of a stopped statement"
                     % wire.msg_name(mtype))
            line.carried = (sqlstate, text, aborted)
            return False
        self.log(cid, "recv %s (%d bytes), answered with the news of a stopped statement"
                 % (wire.msg_name(mtype), len(data)))
        pg.take_news()
        self.fail(line, cid, sqlstate, text + "; this statement was not run", aborted=aborted)
        return True

    def untold(self, line, cid, pg):
        """After a request: news it was run with that its answer did not
        carry (the request was stopped, and its acknowledgement carries
        nothing) is news again, for the next request's answer, together
        with what the stopped request left (which then decides the
        SQLSTATE: a rollback it made is the last word)."""
        carried = getattr(line, "carried", None)
        if carried is None:
            return
        line.carried = None
        if pg is None:
            return
        later = pg.news
        pg.news = carried if later is None else (
            later[0], "%s; then %s" % (carried[1], later[1]), later[2] or carried[2])
        self.log(cid, "the news of a stopped statement not told: kept for the next request")

    def reply(self, line, cid, messages):
        """Server.reply, after the news a request was run with (see
        news_instead), as a message of the user's (severity 0x1)."""
        carried = getattr(line, "carried", None)
        if carried is not None:
            line.carried = None
            self.log(cid, "message %s: %s" % carried[:2])
            messages = [(wire.ERROR, wire.build_error([(carried[0], 0, USER_MESSAGE, carried[1])]))] \
                + list(messages)
        super().reply(line, cid, messages)

    def wait_for_client(self, line, cid, pg):
        """Until the client sends: each PostgreSQL notification goes out as
        a GCA_EVENT when it arrives."""
        held = getattr(line, "held_copy", None)
        if held is not None:
            line.held_copy = None
            self.log(cid, "fault: the map of the refused COPY, sent while the client waits")
            try:
                copy_stmt.serve(self, line, cid, pg, held, line.peer_protocol)
            except pgsession.Stopped as e:
                self.fail_with(line, cid, e)
            except (copy_stmt.CopyError, pgsession.PgError) as e:
                self.log(cid, "held COPY not served: %s" % e)
            if line.ready:
                return
        while True:
            for channel, payload in pg.notifications():
                self.send_event(line, cid, channel, pg.owner, pg.dbname, payload)
            ready, _, _ = select.select([line.sock, pg.fileno()], [], [])
            if line.sock in ready:
                return

    def send_event(self, line, cid, name, owner, db, text, date=None):
        body = event_body(name, owner, db, text, date)
        self.log(cid, "send GCA_EVENT %r owner %r database %r text %r (%d bytes)"
                 % (name[:40], owner, db, text, len(body)))
        line.send_message(wire.EVENT, body)

    def crafted(self, line, cid):
        """Before a reply: the crafted event and the prompt of the fault
        switches."""
        kind = self.faults.get("event")
        if kind == "name300":
            self.send_event(line, cid, "e" * 300, "owner", "tpch", "crafted")
        elif kind == "time16":
            self.send_event(line, cid, "badtime", "owner", "tpch", "crafted", date=bytes(16))
        if "prompt" in self.faults:
            self.prompt(line, cid)

    def prompt(self, line, cid):
        """prompt=FLAGS,MAXLEN,TEXT[,EXPECTED]: send a GCA_PROMPT and log the
        reply; a no-echo reply is never logged, only whether it is EXPECTED."""
        flags, maxlen, text, *expected = self.faults["prompt"].split(",", 3)
        flags, maxlen = int(flags, 0), int(maxlen, 0)
        tb = text.encode()
        body = struct.pack("<iiii", flags, 0, maxlen, 1) + struct.pack("<iii", 20, 0, len(tb)) + tb
        line.send_message(wire.PROMPT, body)
        self.log(cid, "send GCA_PROMPT flags 0x%x maxlen %d text %r" % (flags, maxlen, text))
        mtype, data, _, _ = line.read_message()
        if mtype != wire.PRREPLY:
            raise wire.WireError("%s instead of GCA_PRREPLY" % wire.msg_name(mtype))
        r = wire.Reader(data)
        rflags, count = r.i32(), r.i32()
        values = [r.value() for _ in range(count)]
        reply = values[0].data.decode("utf-8", "replace") if values else ""
        if rflags & 0x2:
            shown = "no echo, %d bytes, %s" % (len(reply), "as expected" if expected and reply == expected[0]
                                               else "not as expected")
        else:
            shown = "reply %r" % reply
        self.log(cid, "recv GCA_PRREPLY flags 0x%x values %d %s" % (rflags, count, shown))

    def fail(self, line, cid, sqlstate, text, before=(), aborted=False, mask=None):
        """An error message with its SQLSTATE, then a failed response.
        aborted: the transaction was rolled back with the statement, which
        the response says by status 0x80 and a row count (with the count
        -99 the client would leave its transaction state as it was).
        mask: how the log shows the text (Received.message)."""
        self.log(cid, "error %s: %s%s" % (sqlstate, mask(text) if mask else text,
                                          ", transaction rolled back" if aborted else ""))
        self.reply(line, cid, list(before) + [
            (wire.ERROR, wire.build_error([(sqlstate, 0, 0, text)])),
            (wire.RESPONSE, wire.build_response(0x88, -1) if aborted else wire.build_response(0x8))])

    def fail_with(self, line, cid, e, before=(), mask=None):
        """fail() for an error that carries its SQLSTATE (PgError,
        ResultError, CopyError, wire.BadText; any other is XX000). A
        statement the client's attention stopped gets the acknowledgement
        alone: the client drops whatever comes before it; what it did
        that could not be undone is the answer to its next request
        (Session.news)."""
        if isinstance(e, pgsession.Stopped):
            self.log(cid, "statement stopped by the client: %s"
                     % ("transaction rolled back" if e.aborted else
                        "kept (%s), told next" % e.kept if e.kept else "cancelled and undone"))
            return self.attention(line, cid, e.why)
        self.fail(line, cid, getattr(e, "sqlstate", "XX000"), getattr(e, "message", str(e)), before,
                  getattr(e, "aborted", False), mask)

    def traces(self, cid, pg, mask=None):
        """The statement's notices as GCA_TRACE messages, one per notice
        (mask: how the log shows one)."""
        out = []
        for text in pg.take_notices():
            self.log(cid, "notice %r" % (mask(text) if mask else text))
            out.append((GCA_TRACE, (text + "\n").encode()))
        return out

    def begin_transaction(self, line, cid, pg, data):
        """Begin transaction (GCA_Q_BTRAN with its GCA_TX_DATA): answered by
        GCA_S_BTRAN. The session's statements already run in one
        PostgreSQL transaction until a commit or rollback, so the work done
        from here on is undone by a rollback and kept by a commit."""
        if len(data) != TX_DATA_SIZE:
            self.log(cid, "recv GCA_Q_BTRAN, %d bytes" % len(data))
            return self.fail(line, cid, "07001", "GCA_Q_BTRAN of %d bytes, not %d" % (len(data), TX_DATA_SIZE))
        index0, index1, name, kind = struct.unpack("<ii64si", data)
        self.log(cid, "recv GCA_Q_BTRAN id %d %d %r type %d" % (index0, index1, name.rstrip(b"\0"), kind))
        if pg is None:
            return self.fail(line, cid, "08003", "no database")
        self.reply(line, cid, [(S_BTRAN, wire.build_response(0))])

    def end_transaction(self, line, cid, pg, mtype):
        """Commit (GCA_COMMIT, GCA_Q_ETRAN) or roll back (GCA_ROLLBACK,
        GCA_ABORT) the session's transaction; a plain response when it
        worked."""
        try:
            if pg:
                (pg.rollback if mtype in (wire.ROLLBACK, wire.ABORT) else pg.commit)()
        except pgsession.PgError as e:
            return self.fail_with(line, cid, e)
        self.reply(line, cid, [(wire.RESPONSE, wire.build_response(0))])

    def query(self, line, cid, pg, data):
        def fail(sqlstate, text):
            self.fail(line, cid, sqlstate, text)

        lang, mod, values = wire.parse_query(data)
        if CURSOR_MARKER.encode() in b"".join(v.data for v in values if v.type == wire.DT_QTXT):
            return self.cursor_query(line, cid, pg, lang, mod, values)
        try:
            sql, params = wire.query_text_and_params(values)
            pparams = [param_for(v) for v in params]
        except wire.BadText as e:
            self.log(cid, "recv GCA_QUERY lang %d modifier 0x%x, a text or value not UTF-8" % (lang, mod))
            return self.fail_with(line, cid, e)
        except wire.WireError as e:
            self.log(cid, "recv GCA_QUERY lang %d modifier 0x%x, bad body: %s" % (lang, mod, e))
            return fail("07001", str(e))
        except ResultError as e:
            return fail(e.sqlstate, str(e))
        # Logged once what becomes of the text is known (see Received);
        # before the lines of a fault that holds or precedes the answer.
        shown = Received(self, cid, "recv GCA_QUERY lang %d modifier 0x%x text " % (lang, mod), sql,
                         [(shown_param(v, p), v.segments is None) for v, p in zip(params, pparams)])
        if {"hang", "event", "prompt"} & set(self.faults):
            shown.told()
        self.hang(line, cid, "reply")
        self.crafted(line, cid)
        try:
            sql, plain = event_statement(sql)
        except ResultError as e:
            shown.told(e.sqlstate)
            return self.fail(line, cid, e.sqlstate, str(e), mask=shown.message)
        if pg is None:
            shown.told()
            return fail("08003", "no database: session parameters not received")
        if "error" in self.faults:
            shown.told()
            return fail(self.faults["error"] or "42000", "injected error")
        try:
            stmt = copy_stmt.parse(sql)
            if stmt is not None:
                shown.told()
                if "copy-later" in self.faults:
                    line.held_copy = stmt
                    return fail("42000", "fault: the copy's map comes later")
                return copy_stmt.serve(self, line, cid, pg, stmt, line.peer_protocol)
        except (copy_stmt.CopyError, pgsession.PgError) as e:
            shown.told(refusal(e))
            return self.fail_with(line, cid, e, mask=shown.message)
        compressed = bool(mod & 0x10) and not self.args.no_compress

        def answer(res):
            if not res.has_rows or plain:
                return [(wire.RESPONSE, wire.build_response(0, -99 if plain else res.rowcount()))]
            layouts = []
            for i, col in enumerate(res.columns):
                vals = [r[i] for r in res.rows]
                layouts.append(column_layout(col, vals, res.notnull[i]))
            td = wire.build_td([(c[0], l[0], l[1], l[2]) for c, l in zip(res.columns, layouts)],
                               desc_id=1, modifier=0x1 | (0x10 if compressed else 0))
            rows = encode_rows(layouts, res.rows, compressed)
            return ([(wire.TDESCR, td)] + ([(wire.TUPLES, rows)] if rows else [])
                    + [(wire.RESPONSE, wire.build_response(0, len(res.rows)))])

        try:
            msgs = pg.execute(sql, pparams, after=sendable(answer))
        except pgsession.PgError as e:
            shown.told(refusal(e))
            return self.fail_with(line, cid, e, self.traces(cid, pg, shown.message), mask=shown.message)
        shown.told()
        self.reply(line, cid, self.traces(cid, pg, shown.message) + msgs)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("role", choices=("ns", "db"))
    ap.add_argument("--dir", required=True, help="stand-in directory (PostgreSQL socket)")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--unix")
    ap.add_argument("--port-file")
    ap.add_argument("--log")
    ap.add_argument("--db-port", help="name server: target of the answer over TCP")
    ap.add_argument("--db-socket", help="name server: target over a Unix socket")
    ap.add_argument("--no-compress", action="store_true",
                    help="database server: never send compressed varying values")
    ap.add_argument("--keep", type=float, default=2.0, metavar="SECONDS",
                    help="database server: how long a connection to PostgreSQL that a session"
                    " left is kept for the next session (0: none is kept)")
    ap.add_argument("--fault", action="append")
    args = ap.parse_args(argv)
    if args.role == "ns" and not args.db_port:
        ap.error("the name server needs --db-port")
    if args.role == "db" and args.keep > 0:
        pgsession.keep_connections(args.keep)
    srv = (NameServer if args.role == "ns" else DbServer)(args)
    srv.listen()
    srv.serve()


if __name__ == "__main__":
    main()
