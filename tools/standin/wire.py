"""Byte layouts spoken between the client and the stand-in servers.

Everything is little-endian (the client's own order) and packed, except the
two big-endian fields of a security object (see secobj.py).

  frame            i32 channel (0 normal, 1 expedited) | i32 length | data
                   a normal frame of length 0 is a chop mark (purge)
  peer block       i32 length | i32 0x47435251 | i32 version | i32 flags |
  (first frame)    i32 host len | i32 user len | i32 tty len | host\\0 user\\0 tty\\0
  peer record v7   i32 total | i32 7 | i32 0x47434150 | i32 flags | i32 protocol |
                   i32 status | i32 user len (with NUL, 0 = none) | i32 item count |
                   user\\0 | items: {i32 length incl. 8-byte head, i32 id, data}
  message header   i32 data+24 | i32 type | i32 24 | i32 data length |
                   u8 flags (1 end of data, 2 expedited, 4 end of group) | 7 zero bytes
  data value       i32 type | i32 precision | i32 length | value bytes
  name-server text i32 n (strlen+1, 0 when empty) | text and NUL

This module only builds and parses bytes; sockets live in conn.py.
"""

import decimal
import struct
from decimal import Decimal

PEER_BLOCK_ID = 0x47435251
PEER_RECORD_ID = 0x47434150
HEADER_SIZE = 24
FRAME_HEADER_SIZE = 8
# The longest frame a peer sends: before login the peer block (and the
# peer record), after it one message buffer of the connection layer (the
# service layer cuts a longer message into frames of this size).
PEER_MAX = 1024
FRAME_MAX = 12280

EOD, EXPEDITED, EOG = 1, 2, 4

# Message types used by the stand-ins.
MD_ASSOC, ACCEPT, REJECT, RELEASE, ABORT = 2, 3, 4, 5, 8
COMMIT, QUERY, ATTENTION = 12, 13, 19
TDESCR, TUPLES, RESPONSE, ERROR = 21, 22, 27, 28
Q_ETRAN, IACK, NP_INTERRUPT, ROLLBACK = 30, 32, 33, 34
NS_RESOLVE, RESOLVED, NS_2_RESOLVE, RESOLVED2 = 64, 65, 70, 71
ACK, NS_OPER, NS_RESULT = 26, 66, 67
EVENT, PROMPT, PRREPLY = 40, 46, 47

MSG_NAMES = {
    2: "GCA_MD_ASSOC", 3: "GCA_ACCEPT", 4: "GCA_REJECT", 5: "GCA_RELEASE",
    6: "GCA_Q_BTRAN", 7: "GCA_S_BTRAN",
    8: "GCA_ABORT", 12: "GCA_COMMIT", 13: "GCA_QUERY", 19: "GCA_ATTENTION",
    21: "GCA_TDESCR", 22: "GCA_TUPLES", 27: "GCA_RESPONSE", 28: "GCA_ERROR",
    29: "GCA_TRACE", 30: "GCA_Q_ETRAN", 32: "GCA_IACK", 33: "GCA_NP_INTERRUPT",
    34: "GCA_ROLLBACK", 40: "GCA_EVENT", 46: "GCA_PROMPT", 47: "GCA_PRREPLY", 64: "GCN_NS_RESOLVE", 65: "GCN_RESOLVED",
    70: "GCN_NS_2_RESOLVE", 71: "GCN2_RESOLVED",
    26: "GCA_ACK", 66: "GCN_NS_OPER", 67: "GCN_RESULT",
}

# Types that travel on the expedited channel.
EXPEDITED_TYPES = (ATTENTION, NP_INTERRUPT)
# Types that do not end a group (the reply goes on after them).
NOT_EOG_TYPES = (20, TDESCR, TUPLES, 25, 81)

# Datatype ids.
DT_LVCH, DT_LBYTE, DT_LNVCHR = 22, 25, 28
LONG_TYPES = (16, 22, 25, 28, 56, 57, 58, 59, 61, 62, 63, 65)
SEGMENT_MAX = 32000
DT_DEC, DT_CHAR, DT_VARCHAR, DT_INT, DT_FLOAT, DT_C, DT_TEXT, DT_QTXT = (
    10, 20, 21, 30, 31, 32, 37, 51)


class WireError(Exception):
    """Bytes that do not follow the layout."""


class BadText(WireError):
    """Text from the client that is not UTF-8 (statement text, a text
    value, a text in a row of a COPY): the statement fails (as PostgreSQL
    fails it), the connection goes on."""
    sqlstate = "22021"


# The encodings of the client's texts, by the name an error gives them.
UTF8, UTF16 = ("utf-8", "UTF8"), ("utf-16-le", "UTF16")


def decode_text(b, encoding=UTF8):
    """The client's text as str; BadText naming the first bad bytes. A
    text becomes exactly the characters its bytes spell, or nothing: a
    character put in place of bytes that could not be read would be
    stored as if the client had sent it."""
    try:
        text = b.decode(encoding[0])
    except UnicodeDecodeError as e:
        raise BadText('invalid byte sequence for encoding "%s": %s'
                      % (encoding[1], " ".join("0x%02x" % c for c in b[e.start:e.end]))) from None
    # PostgreSQL's text holds no NUL, and libpq would end the value there.
    if "\0" in text:
        raise BadText('invalid byte sequence for encoding "%s": 0x00 (a NUL at character %d)'
                      % (encoding[1], text.index("\0") + 1))
    return text


def msg_name(mtype):
    return MSG_NAMES.get(mtype, "GCA_MSG_%d" % mtype)


# ---------------------------------------------------------------- frames

def frame(channel, data):
    return struct.pack("<ii", channel, len(data)) + data


def chop_marks():
    """The purge mark: two empty normal-channel frames."""
    return bytes(16)


def parse_frame_header(b, limit=None):
    """(channel, length); WireError for a bad channel, a negative length or
    one above limit (None: any)."""
    channel, length = struct.unpack_from("<ii", b, 0)
    if channel not in (0, 1):
        raise WireError("bad frame channel %d" % channel)
    if length < 0:
        raise WireError("negative frame length %d" % length)
    if limit is not None and length > limit:
        raise WireError("frame of %d bytes, more than %d" % (length, limit))
    return channel, length


# ------------------------------------------------------------ peer block

def build_peer_block(host, user, tty, flags=0, version=2):
    texts = [t.encode() + b"\0" for t in (host, user, tty)]
    length = 28 + sum(len(t) for t in texts)
    b = struct.pack("<7i", length, PEER_BLOCK_ID, version, flags,
                    *(len(t) for t in texts)) + b"".join(texts)
    # A 528-byte block would read as the old combined form.
    return b + b"\0" if len(b) == 528 else b


def parse_peer_block(b):
    """Return dict(version, flags, host, user, tty); WireError if malformed."""
    if len(b) < 28:
        raise WireError("peer block of %d bytes" % len(b))
    length, ident, version, flags, hl, ul, tl = struct.unpack_from("<7i", b, 0)
    if ident != PEER_BLOCK_ID:
        raise WireError("peer block id 0x%x" % (ident & 0xffffffff))
    if len(b) < length:
        raise WireError("peer block shorter than its length field")
    if version != 2:
        raise WireError("peer block version %d" % version)
    if min(hl, ul, tl) < 0 or length < 28 + hl + ul + tl:
        raise WireError("peer block text lengths do not fit")
    pos, out = 28, []
    for n in (hl, ul, tl):
        out.append(b[pos:pos + n].split(b"\0", 1)[0].decode("utf-8", "replace"))
        pos += n
    return {"version": version, "flags": flags, "host": out[0],
            "user": out[1], "tty": out[2]}


# ----------------------------------------------------------- peer record

def build_peer_record(protocol, status=0, flags=0, user=None, items=()):
    """items: sequence of (id, bytes)."""
    ub = b"" if user is None else user.encode() + b"\0"
    aux = b"".join(struct.pack("<ii", 8 + len(d), i) + d for i, d in items)
    total = 32 + len(ub) + len(aux)
    return struct.pack("<iiIiiIii", total, 7, PEER_RECORD_ID, flags, protocol,
                       status & 0xffffffff, len(ub), len(items)) + ub + aux


def peer_record_length(b):
    """Bytes the record at the start of b needs, or None while fewer than
    12 bytes are there. Raises WireError for a record that is not version 7."""
    if len(b) < 12:
        return None
    total, version, ident = struct.unpack_from("<iiI", b, 0)
    if ident != PEER_RECORD_ID:
        raise WireError("peer record id 0x%x" % ident)
    if version != 7:
        raise WireError("peer record version %d" % version)
    if total < 32:
        raise WireError("peer record length %d" % total)
    return total


def parse_peer_record(b):
    total = peer_record_length(b)
    if total is None or len(b) < total:
        raise WireError("peer record incomplete")
    (_, version, _, flags, protocol, status, ulen,
     count) = struct.unpack_from("<iiIiiIii", b, 0)
    if ulen < 0 or 32 + ulen > total:
        raise WireError("peer record user length %d" % ulen)
    user = None
    if ulen:
        user = b[32:32 + ulen].split(b"\0", 1)[0].decode("utf-8", "replace")
    pos, items = 32 + ulen, []
    for _ in range(count):
        if pos + 8 > total:
            raise WireError("peer record item head past its end")
        ilen, iid = struct.unpack_from("<ii", b, pos)
        if ilen < 8 or pos + ilen > total:
            raise WireError("peer record item length %d" % ilen)
        items.append((iid, bytes(b[pos + 8:pos + ilen])))
        pos += ilen
    return {"version": version, "flags": flags, "protocol": protocol,
            "status": status, "user": user, "items": items, "length": total}


# -------------------------------------------------------- message header

def build_header(mtype, data_len, flags):
    return struct.pack("<iiiiB7x", data_len + HEADER_SIZE, mtype, HEADER_SIZE,
                       data_len, flags)


def parse_header(b, pos=0):
    total, mtype, offset, dlen, flags = struct.unpack_from("<iiiiB", b, pos)
    if offset != HEADER_SIZE or dlen < 0 or total != dlen + HEADER_SIZE:
        raise WireError("bad message header (total %d, offset %d, data %d)"
                        % (total, offset, dlen))
    return mtype, dlen, flags


def message_pieces(mtype, data, piece_size=None, eog=None):
    """Header+data pieces of one message; only the last carries end of data
    (and end of group, when the type ends a group)."""
    if eog is None:
        eog = mtype not in NOT_EOG_TYPES
    exp = EXPEDITED if mtype in EXPEDITED_TYPES else 0
    if not piece_size or piece_size <= 0:
        piece_size = max(len(data), 1)
    out, pos = [], 0
    while True:
        chunk = data[pos:pos + piece_size]
        pos += len(chunk)
        last = pos >= len(data)
        flags = exp | ((EOD | (EOG if eog else 0)) if last else 0)
        out.append(build_header(mtype, len(chunk), flags) + chunk)
        if last:
            return out


class MessageAssembler:
    """Collects the pieces of messages from one channel's byte stream. The
    bytes of a piece are kept as they come and joined once it is whole, so
    a long piece over many frames costs time linear in its length, and
    what is held is what came, whatever length its header gives."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.buf, self.parts, self.mtype = b"", [], None
        self.held, self.need = [], None    # bytes of a piece still coming; its total

    def pending(self):
        """Whether part of a message has come and the rest not."""
        return bool(self.buf or self.parts or self.held)

    def feed(self, data):
        """Add bytes; return a list of whole messages (type, data, flags)."""
        if self.need is not None:
            self.held.append(bytes(data))
            self.have += len(data)
            if self.have < self.need:
                return []
            buf, self.held, self.need = b"".join(self.held), [], None
        else:
            buf = self.buf + data if self.buf else bytes(data)
        done, pos = [], 0
        while len(buf) - pos >= HEADER_SIZE:
            mtype, dlen, flags = parse_header(buf, pos)
            if len(buf) - pos < HEADER_SIZE + dlen:
                self.held, self.need, self.have = [buf[pos:]], HEADER_SIZE + dlen, len(buf) - pos
                pos = len(buf)
                break
            if self.mtype is not None and mtype != self.mtype:
                raise WireError("piece of %s inside %s" % (msg_name(mtype),
                                                           msg_name(self.mtype)))
            self.mtype = mtype
            self.parts.append(buf[pos + HEADER_SIZE:pos + HEADER_SIZE + dlen])
            pos += HEADER_SIZE + dlen
            if flags & EOD:
                done.append((mtype, b"".join(self.parts), flags))
                self.parts, self.mtype = [], None
        self.buf = buf[pos:]
        return done


# ----------------------------------------------------- name-server texts

def put_text(s):
    if s is None or s == "":
        return struct.pack("<i", 0)
    b = s.encode() if isinstance(s, str) else s
    return struct.pack("<i", len(b) + 1) + b + b"\0"


class Reader:
    """Sequential reader over a message body."""

    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise WireError("body ends after %d bytes, wanted %d more"
                            % (self.pos, n))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def i16(self):
        return struct.unpack("<h", self.take(2))[0]

    def text(self):
        n = self.i32()
        if n == 0:
            return ""
        b = self.take(n)
        return b.split(b"\0", 1)[0].decode("utf-8", "replace")

    def value(self):
        t, p, n = self.i32(), self.i32(), self.i32()
        data = self.take(n)
        if abs(t) not in LONG_TYPES:
            return DataValue(t, p, data)
        # A long value: the head, then segments to an i32 0, then the null
        # byte of a nullable type.
        parts, segs = [], []
        while True:
            ind = self.i32()
            if ind == 0:
                break
            if ind != 1:
                raise WireError("segment indicator %d" % ind)
            ln = self.i16()
            if ln < 0:
                raise WireError("segment length %d" % ln)
            parts.append(self.take(ln * (2 if abs(t) == DT_LNVCHR else 1)))
            segs.append(ln)
        null = t < 0 and bool(self.take(1)[0] & 1)
        v = DataValue(t, p, b"".join(parts) + (b"\1" if null else (b"\0" if t < 0 else b"")))
        v.segments = segs
        return v


def build_resolve(partner, remote_user=None, remote_password=None):
    texts = ["", "", partner, "", ""]
    mtype = NS_RESOLVE
    if remote_user is not None:
        texts += [remote_user, remote_password or ""]
        mtype = NS_2_RESOLVE
    return mtype, b"".join(put_text(t) for t in texts)


def parse_resolve(mtype, data):
    r = Reader(data)
    n = 7 if mtype == NS_2_RESOLVE else 5
    texts = [r.text() for _ in range(n)]
    if r.left():
        raise WireError("%d bytes after the resolve texts" % r.left())
    return texts


def parse_ns_oper(data):
    """GCN_NS_OPER: (operation, installation id, [(server class, user,
    class name, listen address)])."""
    r = Reader(data)
    op, one = r.i32(), r.i32()
    inst = r.text()
    n = r.i32()
    if n < 0 or n > r.left() // 16:
        raise WireError("GCN_NS_OPER counts %d entries in %d bytes" % (n, r.left()))
    entries = [tuple(r.text() for _ in range(4)) for _ in range(n)]
    if r.left():
        raise WireError("%d bytes after the registration entries" % r.left())
    return op, inst, entries


def build_ns_result(op, count):
    return struct.pack("<ii", op, count)


def build_resolved(addresses, user=""):
    """Answer for a name server above protocol 62: addresses is a list of
    (host, target, auth bytes); no remote addresses and no remote data."""
    b = put_text(user) + struct.pack("<i", len(addresses))
    for host, target, auth in addresses:
        b += put_text(host) + put_text(target) + struct.pack("<i", len(auth)) + auth
    return b + struct.pack("<ii", 0, 0)


def parse_resolved(data):
    r = Reader(data)
    user = r.text()
    addrs = []
    for _ in range(r.i32()):
        host, target = r.text(), r.text()
        addrs.append((host, target, r.take(r.i32())))
    remote = [(r.text(), r.text(), r.text()) for _ in range(r.i32())]
    extra = []
    for _ in range(r.i32()):
        t = r.i32()
        extra.append((t, r.take(r.i32()) if t == 4 else r.text()))
    return {"user": user, "addresses": addrs, "remote": remote, "extra": extra}


# ------------------------------------------------------------ data values

class DataValue:
    __slots__ = ("type", "prec", "data", "segments")

    def __init__(self, dtype, prec, data):
        self.type, self.prec, self.data = dtype, prec, bytes(data)
        self.segments = None

    def encode(self):
        return struct.pack("<iii", self.type, self.prec, len(self.data)) + self.data

    def __eq__(self, other):
        return (isinstance(other, DataValue) and (self.type, self.prec, self.data)
                == (other.type, other.prec, other.data))

    def __repr__(self):
        return "DataValue(%d, %d, %r)" % (self.type, self.prec, self.data)

    def is_null(self):
        return self.type < 0 and bool(self.data) and bool(self.data[-1] & 1)

    def to_python(self, shown=False):
        """The value as a Python object: int, float, Decimal, str or None.
        A text that is not UTF-8 (UTF-16 for long nvarchar) raises BadText;
        shown: it is only shown (in a log), with U+FFFD for what does not
        decode."""
        def text(b, encoding=UTF8):
            return b.decode(encoding[0], "replace") if shown else decode_text(b, encoding)

        if self.is_null():
            return None
        t = abs(self.type)
        d = self.data[:-1] if self.type < 0 else self.data
        if t == DT_INT:
            if len(d) not in (1, 2, 4, 8):
                raise WireError("integer of %d bytes" % len(d))
            return int.from_bytes(d, "little", signed=True)
        if t == DT_FLOAT:
            if len(d) == 4:
                return struct.unpack("<f", d)[0]
            if len(d) == 8:
                return struct.unpack("<d", d)[0]
            raise WireError("float of %d bytes" % len(d))
        if t == DT_DEC:
            return unpack_decimal(d, self.prec & 0xff)
        if t in (DT_CHAR, DT_C, DT_QTXT, DT_LVCH):
            return text(d)
        if t == DT_LBYTE:
            return bytes(d)
        if t == DT_LNVCHR:
            return text(d, UTF16)
        if t in (DT_VARCHAR, DT_TEXT, 41):
            if len(d) < 2:
                raise WireError("varying value without its count")
            n = struct.unpack_from("<H", d)[0]
            if 2 + n > len(d):
                raise WireError("varying count %d past the value" % n)
            return text(d[2:2 + n])
        raise WireError("no conversion for datatype %d" % self.type)


def long_value(data, nullable=False, segment=SEGMENT_MAX, unit=1):
    """Storage form of a long value in a row: head, segments of at most
    `segment` bytes, the end, and the null byte of a nullable column (data
    None: NULL). Segment lengths count units of `unit` bytes (2 for long
    nvarchar, whose data is UTF-16LE)."""
    out = [struct.pack("<iii", 1, 0, 0 if data is None else len(data) // unit)]
    if data is not None:
        view = memoryview(data)
        for at in range(0, len(data), segment):
            chunk = view[at:at + segment]
            out += [struct.pack("<ih", 1, len(chunk) // unit), chunk]
    out.append(struct.pack("<i", 0))
    if nullable:
        out.append(b"\1" if data is None else b"\0")
    return b"".join(out)


def int_value(v, size=8):
    return DataValue(DT_INT, 0, v.to_bytes(size, "little", signed=True))


def char_value(s):
    """A text as the client sends session texts: char without a NUL, and an
    empty one as a varchar of four zero bytes."""
    if s == "":
        return DataValue(DT_VARCHAR, 0, bytes(4))
    return DataValue(DT_CHAR, 0, s.encode())


# ---------------------------------------------------------- packed decimal

def pack_decimal(value, precision, scale):
    """Packed BCD of precision//2+1 bytes, sign in the last low nibble."""
    value = Decimal(0) if value is None else Decimal(value)
    # Exact in a context as wide as the type or the value (the default one
    # keeps 28 digits).
    ctx = decimal.Context(prec=max(precision, len(value.as_tuple().digits), 1))
    scaled = value.scaleb(scale, context=ctx)
    unscaled = int(scaled.to_integral_value(context=ctx))
    if scaled != unscaled:
        raise ValueError("%s has more than %d decimals" % (value, scale))
    sign = 0xD if unscaled < 0 else 0xC
    digits = str(abs(unscaled))
    nbytes = precision // 2 + 1
    if len(digits) > precision:
        raise ValueError("%s does not fit decimal(%d,%d)" % (value, precision, scale))
    nibbles = digits.rjust(2 * nbytes - 1, "0")
    out = bytearray()
    for i in range(nbytes - 1):
        out.append(int(nibbles[2 * i]) << 4 | int(nibbles[2 * i + 1]))
    out.append(int(nibbles[-1]) << 4 | sign)
    return bytes(out)


def unpack_decimal(b, scale):
    nibbles = []
    for byte in b:
        nibbles += [byte >> 4, byte & 0xF]
    sign = nibbles.pop()
    if sign not in (0xA, 0xB, 0xC, 0xD, 0xE, 0xF) or any(n > 9 for n in nibbles):
        raise WireError("bad packed decimal %s" % b.hex())
    unscaled = int("".join(map(str, nibbles)) or "0")
    if sign in (0xB, 0xD):
        unscaled = -unscaled
    return Decimal(unscaled).scaleb(-scale, context=decimal.Context(prec=max(len(nibbles), 1)))


# ----------------------------------------------------------- bodies

def parse_session_parms(data):
    """GCA_MD_ASSOC: count, then {i32 index, value} to the end of the body
    (the count may exceed what follows). Returns (count, [(index, value)])."""
    r = Reader(data)
    count = r.i32()
    parms = []
    while r.left():
        parms.append((r.i32(), r.value()))
    return count, parms


def build_session_parms(parms, count=None):
    b = struct.pack("<i", len(parms) if count is None else count)
    for idx, v in parms:
        b += struct.pack("<i", idx) + v.encode()
    return b


def parse_query(data):
    """GCA_QUERY: returns (language, modifier, values)."""
    r = Reader(data)
    lang, mod = r.i32(), r.i32()
    values = []
    while r.left():
        values.append(r.value())
    return lang, mod, values


def build_query(values, language=2, modifier=0x13):
    return struct.pack("<ii", language, modifier) + b"".join(v.encode() for v in values)


MARKER = " ~V "


def query_text_and_params(values):
    """Join the text pieces, drop the final NUL and pair each " ~V " marker
    with the parameter values in the order they came. Returns (text with
    $1..$n, [values]); WireError when markers and values do not pair up."""
    pieces, params = [], []
    for v in values:
        if v.type == DT_QTXT:
            pieces.append(v.data)
        else:
            params.append(v)
    text = b"".join(pieces)
    if text.endswith(b"\0"):
        text = text[:-1]
    if b"\0" in text:
        raise WireError("NUL inside the query text")
    parts = decode_text(text).split(MARKER)
    if len(parts) - 1 != len(params):
        raise WireError("%d markers for %d values" % (len(parts) - 1, len(params)))
    out = parts[0]
    for i, p in enumerate(parts[1:], 1):
        out += " $%d " % i + p
    return out, params


def build_td(columns, desc_id=1, modifier=0x1):
    """columns: list of (name, datatype, length, prec)."""
    tsize = sum(c[2] for c in columns)
    b = struct.pack("<iiii", tsize, modifier, desc_id, len(columns))
    for name, dtype, length, prec in columns:
        nb = name.encode()
        b += struct.pack("<iihhi", 0, length, dtype, prec, len(nb)) + nb
    return b


def parse_td(data):
    r = Reader(data)
    tsize, modifier, desc_id, count = r.i32(), r.i32(), r.i32(), r.i32()
    cols = []
    while r.left():
        r.i32()
        length, dtype, prec = r.i32(), r.i16(), r.i16()
        name = r.take(r.i32()).decode("utf-8", "replace")
        cols.append((name, dtype, length, prec))
    if len(cols) != count:
        raise WireError("descriptor says %d columns, holds %d" % (count, len(cols)))
    return {"tsize": tsize, "modifier": modifier, "id": desc_id, "columns": cols}


RE_SIZE = 56


def build_response(rqstatus=0, rowcount=-99, rid=0):
    return struct.pack("<10i16s", rid, rqstatus, rowcount, 0, 0, 0, 0, 0, 0, 0,
                       bytes(16))


def parse_response(data):
    if len(data) < RE_SIZE:
        raise WireError("response of %d bytes" % len(data))
    f = struct.unpack_from("<10i", data, 0)
    return {"rid": f[0], "rqstatus": f[1], "rowcount": f[2], "stamp": (f[3], f[4]),
            "cost": f[5], "errd": f[6:10], "logkey": data[40:56]}


SS_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def ss_encode(sqlstate):
    v = 0
    for ch in sqlstate[:5].ljust(5, "0"):
        i = SS_CHARS.find(ch)
        v = (v << 6) | (i if i > 0 else 0)
    return v


def ss_decode(coded):
    return "".join(SS_CHARS[g] if g < 36 else "?"
                   for g in ((coded >> s) & 0x3f for s in (24, 18, 12, 6, 0)))


def build_error(elements):
    """elements: list of (sqlstate, local error, severity, text)."""
    b = struct.pack("<i", len(elements))
    for sqlstate, local, severity, text in elements:
        parms = [] if text is None else [DataValue(DT_CHAR, 0, text.encode())]
        b += struct.pack("<6i", ss_encode(sqlstate), 0, 0, severity, local, len(parms))
        b += b"".join(p.encode() for p in parms)
    return b


def parse_error(data):
    r = Reader(data)
    out = []
    for _ in range(r.i32()):
        coded, server, stype, severity, local, nparm = [r.i32() for _ in range(6)]
        parms = [r.value() for _ in range(nparm)]
        out.append({"sqlstate": ss_decode(coded), "server": server,
                    "server_type": stype, "severity": severity, "local": local,
                    "text": parms[-1].data.decode("utf-8", "replace") if parms else ""})
    if r.left():
        raise WireError("%d bytes after the error elements" % r.left())
    return out
