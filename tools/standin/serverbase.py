"""What both stand-in servers share: listening on the loopback and a Unix
socket, a thread per connection, the peer exchange that checks the user
object (and, where the kernel tells, the user of the peer's process),
replies with the drop and purge faults, the attention, and the log (one
line per decoded message, a target's passwords masked).
"""

import errno
import os
import pwd
import re
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import conn      # noqa: E402
import ownfile   # noqa: E402
import secobj    # noqa: E402
import wire      # noqa: E402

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


# Users who may act as any user they name, and register any user's entries
# (never replace another's).
PRIVILEGED_USERS = ("root",)


# The password in a target's "[user,password]" (a dynamic target's), up
# to the bracket that ends it or the text's end.
TARGET_PASSWORD = re.compile(r"(\[[^\],]*,)[^\]]*")


def masked_target(text):
    """A target as the log shows it: each password in it masked."""
    return TARGET_PASSWORD.sub(r"\1****", text)
