"""One connection of the stand-ins (or of the tests' client): frames on a
socket, the two channels as byte streams, and whole messages on top.

  socket bytes:  {i32 channel, i32 length, data} {..} ...
  channel 0:     [peer block frame] peer record | header+data | header+data ...
  channel 1:     header+data ...   (attention and interrupt messages)
A normal frame of length 0 is a chop mark: whatever part of a message was
collected on the normal channel is dropped.
"""

import select
import socket
import struct
import time

import wire


class Closed(Exception):
    """The partner closed the connection."""


# Bytes asked of the socket at a time: what is held grows with what came,
# never with a length the partner wrote.
RECV_PIECE = 65536


class Line:
    """bounded: a server's line, whose partner's frames are held to what
    the protocol allows: frames (and the peer record) of at most a peer
    block until the peer record is taken, then frames of one message
    buffer."""

    def __init__(self, sock, piece_size=None, frame_size=None, bounded=False):
        self.sock = sock
        self.piece_size = piece_size
        self.frame_size = frame_size
        self.bounded = bounded
        self.limit = wire.PEER_MAX if bounded else None
        self.raw = b""            # normal-channel bytes not yet used
        self.asm = {0: wire.MessageAssembler(), 1: wire.MessageAssembler()}
        self.ready = []           # whole messages waiting: (type, data, flags, channel)
        self.chops = 0            # chop marks seen so far
        self.raw_mode = True      # until the peer record is taken

    # ----------------------------------------------------------- receiving

    def _recv_exact(self, n, deadline):
        out = bytearray()
        while len(out) < n:
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise socket.timeout("read timed out")
                self.sock.settimeout(left)
            else:
                self.sock.settimeout(None)
            chunk = self.sock.recv(min(n - len(out), RECV_PIECE))
            if not chunk:
                raise Closed("partner closed after %d of %d bytes" % (len(out), n))
            out += chunk
        return bytes(out)

    def recv_frame(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        channel, length = wire.parse_frame_header(self._recv_exact(8, deadline), self.limit)
        return channel, self._recv_exact(length, deadline) if length else b""

    def read_peer_block(self, timeout=None):
        channel, data = self.recv_frame(timeout)
        if channel != 0:
            raise wire.WireError("peer block on the expedited channel")
        return wire.parse_peer_block(data)

    def read_peer_record(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            need = wire.peer_record_length(self.raw)
            if need is not None and self.limit is not None and need > self.limit:
                raise wire.WireError("peer record of %d bytes, more than %d" % (need, self.limit))
            if need is not None and len(self.raw) >= need:
                rec = wire.parse_peer_record(self.raw[:need])
                rest, self.raw = self.raw[need:], b""
                self.raw_mode = False
                if self.bounded:
                    self.limit = wire.FRAME_MAX
                if rest:
                    self._take(0, rest)
                return rec
            left = None if deadline is None else max(deadline - time.monotonic(), 0.001)
            channel, data = self.recv_frame(left)
            if channel != 0:
                raise wire.WireError("expedited data before the peer record")
            self.raw += data

    def _take(self, channel, data):
        if channel == 0 and not data:
            self.chops += 1
            self.asm[0].reset()
            self.ready.append((None, b"", 0, 0))
            return
        for mtype, body, flags in self.asm[channel].feed(data):
            self.ready.append((mtype, body, flags, channel))

    def held(self):
        """Bytes taken from the partner and not yet read as messages."""
        n = sum(len(m[1]) for m in self.ready)
        for a in self.asm.values():
            n += len(a.buf) + sum(map(len, a.parts)) + sum(map(len, a.held))
        return n

    def poll(self, limit=None):
        """Take the frames the partner has sent already, without waiting
        for more, until more than limit bytes are held (see held); Closed
        when it has closed the connection."""
        while (limit is None or self.held() <= limit) and select.select([self.sock], [], [], 0)[0]:
            self._take(*self.recv_frame())

    def hung_up(self):
        """Whether the partner has closed its side, even with bytes of its
        still to be read."""
        p = select.poll()
        p.register(self.sock, select.POLLRDHUP)
        return any(ev & (select.POLLRDHUP | select.POLLHUP | select.POLLERR) for _, ev in p.poll(0))

    def read_message(self, timeout=None, chops=False):
        """Next whole message as (type, data, flags, channel). A chop mark is
        returned as type None when chops is true, else skipped."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            while self.ready:
                m = self.ready.pop(0)
                if m[0] is not None or chops:
                    return m
            left = None if deadline is None else max(deadline - time.monotonic(), 0.001)
            channel, data = self.recv_frame(left)
            self._take(channel, data)

    # ------------------------------------------------------------- sending

    def _frames(self, channel, data):
        size = self.frame_size or len(data)
        return b"".join(wire.frame(channel, data[i:i + size])
                        for i in range(0, len(data), size))

    def send_stream(self, channel, data):
        """Send channel bytes, cut into frames of at most frame_size bytes."""
        if not data:
            return            # an empty normal frame would read as a chop mark
        self.sock.sendall(self._frames(channel, data))

    def message_bytes(self, mtype, data, eog=None):
        return b"".join(wire.message_pieces(mtype, data, self.piece_size, eog))

    def send_message(self, mtype, data=b"", eog=None):
        channel = 1 if mtype in wire.EXPEDITED_TYPES else 0
        self.send_stream(channel, self.message_bytes(mtype, data, eog))

    def send_messages(self, messages):
        """Whole messages, each on its own channel, in one write: the peer
        has them all once it has the first."""
        self.sock.sendall(b"".join(
            self._frames(1 if mtype in wire.EXPEDITED_TYPES else 0, self.message_bytes(mtype, data))
            for mtype, data in messages))

    def send_chop(self):
        self.sock.sendall(wire.chop_marks())

    def close(self, drain=1.0):
        """Close without losing what was sent: stop writing, read what the
        partner still sends for a moment, then close."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
            end = time.monotonic() + drain
            while time.monotonic() < end:
                self.sock.settimeout(max(end - time.monotonic(), 0.001))
                if not self.sock.recv(4096):
                    break
        except OSError:
            pass
        finally:
            self.sock.close()


def connect(address, timeout=5.0):
    """Connect to "port" (loopback), "host;port" or a Unix socket path."""
    if address.startswith("/"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.connect(address)
        return s
    host, _, port = address.rpartition(";")
    host = host.rstrip(";") or None
    s = socket.create_connection((host or "127.0.0.1", int(port)), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s
