"""COPY for the database stand-in.

A client COPY statement, in the stand-in's own small form (README.md):

    copy TABLE ( [FIELD {, FIELD}] ) into|from 'FILE' [with OPTION {, OPTION}]
    FIELD  := COLUMN = TYPE [(N)] [nullable] [delim SEP] [null 'TEXT']
    TYPE   := c | char | varchar | text | byte | varbyte | integer | float
              | decimal | long varchar | long byte | long nvarchar  (N 0: variable)
    SEP    := tab | nl | comma | csv | ssv | 'X'
    OPTION := error_count = N | log = 'FILE' | continue | program

No field at all is a binary copy: one domain per column, in the column's own
form. The server answers with the copy map (`GCA1_C_INTO`/`GCA1_C_FROM`, the
older `GCA_C_INTO`/`GCA_C_FROM` below protocol 50), waits for `GCA_ACK`
and moves the rows with PostgreSQL's COPY on the session's connection:

    into a file:  ACK -> CDATA... RESPONSE(count)
    from a file:  ACK -> client CDATA... client RESPONSE -> RESPONSE(count)

Each domain's conversion is named by its function-instance id, read from the
catalog's table source (common/adf/adg/tables), the one thing the stand-in
takes from the system's tree: data, not code.
"""

import collections
import os
import re
import struct
from decimal import Decimal

import pgsession
import wire

C_INTO, C_FROM, CDATA, C_INTO1, C_FROM1 = 23, 24, 25, 41, 42
NAMES = {C_INTO: "GCA_C_INTO", C_FROM: "GCA_C_FROM", CDATA: "GCA_CDATA",
         C_INTO1: "GCA1_C_INTO", C_FROM1: "GCA1_C_FROM"}
MAP1_PROTOCOL = 50
ST_BINARY, ST_PROGRAM, ST_CONTINUE = 0x10, 0x80, 0x800
NAME_SIZE = 64
MAX_NAME = 256
# Bytes of tuple data per GCA_CDATA message sent to the client (rows straddle).
CDATA_PIECE = 4000
OID_BYTEA, OID_TEXT, OID_DATE = 17, 25, 1082
# Columns of a domain of this name over text are long nvarchar.
LONG_NVARCHAR_DOMAIN = "long_nvarchar"

FILE_TYPES = {"c": 32, "char": 20, "varchar": 21, "text": 37, "byte": 23,
              "varbyte": 24, "integer": 30, "float": 31, "decimal": 10,
              "long varchar": 22, "long byte": 25, "long nvarchar": 28}
COUNTED = (21, 24, 37)
SEPARATORS = {"tab": b"\t\0", "nl": b"\n\0", "comma": b",\0", "csv": b"\x01\0",
              "ssv": b"\x02\0"}
TOKEN = re.compile(r"\s*('(?:[^']|'')*'|[A-Za-z_][A-Za-z0-9_]*|\d+|[(),=])")


class CopyError(Exception):
    def __init__(self, sqlstate, text):
        super().__init__(text)
        self.sqlstate = sqlstate


# ------------------------------------------------------------ the statement

def tokens(text):
    out, pos = [], 0
    text = text.rstrip().rstrip(";")
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise CopyError("42601", "COPY: cannot read %r" % text[pos:pos + 20])
        out.append(m.group(1))
        pos = m.end()
    return out


class Stmt:
    def __init__(self):
        self.table = None
        self.fields = []       # dicts: column, type, length, prec, delim, null
        self.direction = 0     # 0 into a file, 1 from a file
        self.file = ""
        self.log = ""
        self.maxerrs = 0
        self.cont = False
        self.program = False


def _literal(t):
    if not (t.startswith("'") and t.endswith("'") and len(t) >= 2):
        raise CopyError("42601", "COPY: %r is not a quoted text" % t)
    return t[1:-1].replace("''", "'")


def parse(text):
    """The statement, or None when text is no COPY statement of this form."""
    if not re.match(r"\s*copy\s+[A-Za-z_][A-Za-z0-9_]*\s*\(", text, re.I):
        return None
    tk = tokens(text)
    if len(tk) < 3 or tk[0].lower() != "copy" or tk[2] != "(":
        return None
    s = Stmt()
    i = 1

    def want(word):
        nonlocal i
        if i >= len(tk) or tk[i].lower() != word:
            raise CopyError("42601", "COPY: %r expected" % word)
        i += 1

    def word():
        nonlocal i
        if i >= len(tk):
            raise CopyError("42601", "COPY: statement ends early")
        i += 1
        return tk[i - 1]

    def peek():
        return tk[i].lower() if i < len(tk) else ""

    s.table = word().lower()
    if not re.fullmatch(r"[a-z_][a-z0-9_]*", s.table):
        raise CopyError("42601", "COPY: bad table name")
    want("(")
    while peek() != ")":
        f = {"column": word().lower(), "nullable": False, "delim": None, "null": None,
             "length": 0, "prec": 0}
        want("=")
        t = word().lower()
        if t == "long":
            t += " " + word().lower()
        if t not in FILE_TYPES:
            raise CopyError("42601", "COPY: unknown file type %r" % t)
        f["type"] = FILE_TYPES[t]
        if peek() == "(":
            want("(")
            f["length"] = int(word())
            if peek() == ",":
                want(",")
                f["prec"] = int(word())
            want(")")
        while peek() in ("nullable", "delim", "null"):
            k = word().lower()
            if k == "nullable":
                f["nullable"] = True
            elif k == "delim":
                d = word()
                f["delim"] = SEPARATORS.get(d.lower()) or _literal(d).encode()[:2].ljust(2, b"\0")
            else:
                f["null"] = _literal(word())
        s.fields.append(f)
        if peek() == ",":
            want(",")
    want(")")
    d = word().lower()
    if d not in ("into", "from"):
        raise CopyError("42601", "COPY: into or from expected")
    s.direction = 0 if d == "into" else 1
    s.file = _literal(word())
    if peek() == "with":
        want("with")
        while i < len(tk):
            k = word().lower()
            if k == "error_count":
                want("=")
                s.maxerrs = int(word())
            elif k == "log":
                want("=")
                s.log = _literal(word())
            elif k == "continue":
                s.cont = True
            elif k == "program":
                s.program = True
            else:
                raise CopyError("42601", "COPY: unknown option %r" % k)
            if peek() == ",":
                want(",")
    if i != len(tk):
        raise CopyError("42601", "COPY: %r after the statement" % tk[i])
    return s


# ------------------------------------------------------ the catalog's ids

_TABLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                       "common", "adf", "adg", "tables")
_FI_FILES = ("fi_6_copy_coercion.tbl", "fi_7_coercion.tbl", "fi_4_normal.tbl")
_fi = None


def conversion_id(result, argument):
    """The first function instance of the catalog's copy-coercion, coercion
    and normal tables that takes one argument of type argument and returns
    type result; -1 when there is none."""
    global _fi
    if _fi is None:
        _fi = {}
        for name in _FI_FILES:
            with open(os.path.join(_TABLES, name)) as fh:
                for ln in fh:
                    if ln.startswith("#") or "|" not in ln:
                        continue
                    cols = [c.strip() for c in ln.split("|")]
                    args = cols[8].split(",")
                    if len(args) == 1 and args[0].lstrip("-").isdigit():
                        _fi.setdefault((int(cols[7]), int(args[0])), int(cols[0]))
    return _fi.get((abs(result), abs(argument)), -1)


# ---------------------------------------------------------- column layouts

class Column:
    """One table column: its PostgreSQL text and the system's tuple form."""

    def __init__(self, name, oid, typmod, notnull, typname=""):
        self.name, self.oid, self.notnull = name, oid, notnull
        if typname == LONG_NVARCHAR_DOMAIN:
            # Text in a column of this domain travels as long nvarchar.
            self.dt, self.width, self.prec, self.shown = wire.DT_LNVCHR, 12, 0, 0
        elif oid in (20, 21, 23):
            size = {21: 2, 23: 4, 20: 8}[oid]
            self.dt, self.width, self.prec = wire.DT_INT, size, 0
            self.shown = {2: 6, 4: 11, 8: 20}[size]
        elif oid in (700, 701):
            self.dt, self.width, self.prec, self.shown = wire.DT_FLOAT, 8 if oid == 701 else 4, 0, 24
        elif oid == 1700:
            if typmod < 4:
                raise CopyError("0A000", "COPY: numeric column %s needs a precision" % name)
            p, s = ((typmod - 4) >> 16) & 0xffff, (typmod - 4) & 0xffff
            # Sign and point, and the 0 in front of the point when p = s.
            self.dt, self.width, self.prec = wire.DT_DEC, p // 2 + 1, p * 256 + s
            self.shown = p + 2 + (1 if p == s else 0)
        elif oid == 1042:
            n = typmod - 4 if typmod >= 4 else 1
            self.dt, self.width, self.prec, self.shown = wire.DT_CHAR, n, 0, n
        elif oid in (1043, OID_DATE):
            n = 10 if oid == OID_DATE else (typmod - 4 if typmod >= 4 else 256)
            self.dt, self.width, self.prec, self.shown = wire.DT_VARCHAR, n + 2, 0, n
        elif oid in (OID_TEXT, OID_BYTEA):
            self.dt = wire.DT_LVCH if oid == OID_TEXT else wire.DT_LBYTE
            self.width, self.prec, self.shown = 12, 0, 0
        else:
            raise CopyError("0A000", "COPY: column %s of type oid %d is not carried" % (name, oid))
        self.length = self.width + (0 if notnull else 1)

    @property
    def tuptype(self):
        return self.dt if self.notnull else -self.dt

    @property
    def is_long(self):
        return self.dt in wire.LONG_TYPES

    def encode(self, v):
        """PostgreSQL's text v (None: NULL) in the tuple form."""
        null_byte = b"" if self.notnull else (b"\1" if v is None else b"\0")
        if self.is_long:
            if v is None:
                return wire.long_value(None) + null_byte
            if self.dt == wire.DT_LNVCHR:
                data = v.encode("utf-16-le", "surrogatepass")
                return wire.long_value(data, segment=8000, unit=2) + null_byte
            data = v.encode() if self.dt == wire.DT_LVCH else bytes.fromhex(v[2:])
            return wire.long_value(data, segment=8000) + null_byte
        if v is None:
            if self.dt == wire.DT_DEC:
                body = wire.pack_decimal(0, self.prec >> 8, self.prec & 0xff)
            else:
                body = bytes(self.width)
        elif self.dt == wire.DT_INT:
            body = int(v).to_bytes(self.width, "little", signed=True)
        elif self.dt == wire.DT_FLOAT:
            body = struct.pack("<d" if self.width == 8 else "<f", float(v))
        elif self.dt == wire.DT_DEC:
            body = wire.pack_decimal(Decimal(v), self.prec >> 8, self.prec & 0xff)
        elif self.dt == wire.DT_CHAR:
            body = v.encode().ljust(self.width, b" ")[:self.width]
        else:
            b = v.encode()
            if len(b) > self.width - 2:
                raise CopyError("22001", "COPY: value of %d bytes for %s" % (len(b), self.name))
            body = (struct.pack("<H", len(b)) + b).ljust(self.width, b"\0")
        return body + null_byte

    def decode(self, r):
        """One value of the tuple form from a wire.Reader, as what psycopg
        writes into PostgreSQL's COPY (None: NULL); wire.BadText for a
        text that is not UTF-8."""
        if self.is_long:
            head = r.take(12)
            ind0, _, total = struct.unpack("<iii", head)
            parts = []
            while True:
                ind = r.i32()
                if ind == 0:
                    break
                if ind != 1:
                    raise wire.WireError("%s: segment indicator %d" % (self.name, ind))
                n = r.i16()
                if n < 0:
                    raise wire.WireError("%s: segment length %d" % (self.name, n))
                parts.append(r.take(2 * n if self.dt == wire.DT_LNVCHR else n))
            null = not self.notnull and bool(r.take(1)[0] & 1)
            if null:
                return None
            data = b"".join(parts)
            if self.dt == wire.DT_LNVCHR:
                return wire.decode_text(data, wire.UTF16)
            return wire.decode_text(data) if self.dt == wire.DT_LVCH else data
        b = r.take(self.length)
        if not self.notnull and b[-1] & 1:
            return None
        b = b[:self.width]
        if self.dt == wire.DT_INT:
            return str(int.from_bytes(b, "little", signed=True))
        if self.dt == wire.DT_FLOAT:
            return repr(struct.unpack("<d" if self.width == 8 else "<f", b)[0])
        if self.dt == wire.DT_DEC:
            return str(wire.unpack_decimal(b, self.prec & 0xff))
        if self.dt == wire.DT_CHAR:
            return wire.decode_text(b)
        n = struct.unpack_from("<H", b)[0]
        if n > self.width - 2:
            raise wire.WireError("%s: count %d past the column" % (self.name, n))
        return wire.decode_text(b[2:2 + n])


class RowReader:
    """Whole rows out of the tuple bytes of GCA_CDATA messages, in the order
    they come; a row cut short waits for more. Where a row ends is found by
    a scan that goes on from where it stopped, so that a long value that
    comes in many messages is read once (not again with every message)."""

    def __init__(self, columns):
        self.columns = columns
        self.buf = bytearray()
        self.col, self.at, self.in_long = 0, 0, False   # the scan of the current row

    def feed(self, data):
        """Add bytes; the rows now whole, decoded. wire.WireError for a
        damaged row, wire.BadText for one with a text that is not UTF-8."""
        self.buf += data
        rows = []
        while self.buf and self._row_end():
            end, self.col, self.at = self.at, 0, 0
            r = wire.Reader(self.buf[:end])
            rows.append([c.decode(r) for c in self.columns])
            del self.buf[:end]
        return rows

    def pending(self):
        """Bytes of a row not yet whole."""
        return len(self.buf)

    def _have(self, n):
        return len(self.buf) - self.at >= n

    def _row_end(self):
        """Scan on; True when the current row is whole (it ends at self.at)."""
        while self.col < len(self.columns):
            c = self.columns[self.col]
            if not c.is_long:
                if not self._have(c.length):
                    return False
                self.at += c.length
                self.col += 1
                continue
            if not self.in_long:
                if not self._have(12):
                    return False
                self.at += 12
                self.in_long = True
            while True:
                if not self._have(4):
                    return False
                ind = struct.unpack_from("<i", self.buf, self.at)[0]
                if ind == 0:
                    tail = 4 + (0 if c.notnull else 1)
                    if not self._have(tail):
                        return False
                    self.at += tail
                    break
                if ind != 1:
                    raise wire.WireError("%s: segment indicator %d" % (c.name, ind))
                if not self._have(6):
                    return False
                n = struct.unpack_from("<h", self.buf, self.at + 4)[0]
                if n < 0:
                    raise wire.WireError("%s: segment length %d" % (c.name, n))
                n *= 2 if c.dt == wire.DT_LNVCHR else 1
                if not self._have(6 + n):
                    return False
                self.at += 6 + n
            self.in_long = False
            self.col += 1
        return True


def decode_rows(columns, buf):
    """Whole rows at the start of buf: (rows, bytes used). A row cut short is
    left; any other damage raises wire.WireError."""
    reader = RowReader(columns)
    rows = reader.feed(buf)
    return rows, len(buf) - reader.pending()


# ---------------------------------------------------------------- the map

def _domain_length(f, col):
    """gca_length_cp: the field's bytes in a file row, -1 for variable."""
    if f["length"] == 0:
        return -1
    t, n = f["type"], f["length"]
    if t == 10:
        n = n // 2 + 1
    elif t in COUNTED:
        n += 2
    elif t in (22, 25, 28):
        return -1
    return n + (1 if f["nullable"] else 0)


def build_map(stmt, columns, protocol, file_override=None, log_override=None):
    """The copy-map body for stmt over the table's columns."""
    binary = not stmt.fields
    status = (ST_BINARY if binary else 0) | (ST_CONTINUE if stmt.cont else 0) \
        | (ST_PROGRAM if stmt.program else 0)
    by_name = {c.name: i for i, c in enumerate(columns)}
    domains = []
    if binary:
        for i, c in enumerate(columns):
            domains.append((c.name, c.tuptype, c.prec, c.length, None, i, -1, 0, 0, None))
    else:
        for f in stmt.fields:
            if f["column"] not in by_name:
                raise CopyError("42703", "COPY: no column %s" % f["column"])
            i = by_name[f["column"]]
            c = columns[i]
            ftype = -f["type"] if f["nullable"] else f["type"]
            length = _domain_length(f, c)
            prec = f["length"] * 256 + f["prec"] if f["type"] == 10 else 0
            if stmt.direction == 0:
                cvid = conversion_id(f["type"], c.dt)
                cvlen = length if length > 0 else (c.shown + (2 if f["type"] in COUNTED else 0))
                if f["nullable"] and length < 0:
                    cvlen += 1
                cvprec = prec
            else:
                cvid = conversion_id(c.dt, f["type"])
                cvlen, cvprec = c.length, c.prec
            if cvid < 0:
                raise CopyError("42846", "COPY: no conversion between file type %d and column %s"
                                % (f["type"], c.name))
            domains.append((f["column"], ftype, prec, length, f["delim"], i, cvid,
                            cvprec, cvlen, f["null"]))
    fname = file_override if file_override is not None else stmt.file
    lname = log_override if log_override is not None else stmt.log
    out = struct.pack("<iii", status, stmt.direction, stmt.maxerrs)
    for name in (fname, lname):
        b = name.encode()
        if len(b) + 1 > MAX_NAME:
            raise CopyError("42601", "COPY: file name longer than %d bytes" % (MAX_NAME - 1))
        out += struct.pack("<i", len(b) + 1) + b + b"\0" if b else struct.pack("<i", 0)
    out += wire.build_td([(c.name, c.tuptype, c.length, c.prec) for c in columns])
    out += struct.pack("<i", len(domains))
    for name, ftype, prec, length, delim, tupmap, cvid, cvprec, cvlen, null in domains:
        out += name.encode()[:NAME_SIZE - 1].ljust(NAME_SIZE, b"\0")
        out += struct.pack("<i", ftype)
        if protocol >= MAP1_PROTOCOL:
            out += struct.pack("<i", prec)
        out += struct.pack("<iii", length, 1 if delim else 0, 2) + (delim or b"\0\0")
        out += struct.pack("<ii", tupmap, cvid)
        if protocol >= MAP1_PROTOCOL:
            out += struct.pack("<i", cvprec)
        out += struct.pack("<ii", cvlen, 1 if null is not None else 0)
        nb = (null or "").encode()
        ntype = abs(ftype) if abs(ftype) in (20, 21, 24, 32, 37) else 32
        if ntype in COUNTED and null is not None:
            nb = struct.pack("<H", len(nb)) + nb
        if protocol >= MAP1_PROTOCOL:
            if null is None:
                out += struct.pack("<i", 0)
            else:
                value = struct.pack("<iii", ntype, 0, len(nb)) + nb
                out += struct.pack("<i", len(value)) + value
        else:
            out += struct.pack("<i", len(nb)) + nb
    return status, out


def map_message(direction, protocol):
    if protocol >= MAP1_PROTOCOL:
        return C_INTO1 if direction == 0 else C_FROM1
    return C_INTO if direction == 0 else C_FROM


# ------------------------------------------------------------- the transfer

def _wait_for_ack(srv, line, cid):
    """The client's answer to the map: True for GCA_ACK; False when it ended
    the copy first (its response is answered, an attention acknowledged)."""
    mtype, data, _, _ = line.read_message()
    if mtype == wire.ACK:
        srv.log(cid, "recv GCA_ACK %d" % (struct.unpack_from("<i", data)[0] if len(data) >= 4 else -1))
        return True
    if mtype == wire.ATTENTION:
        srv.attention(line, cid, data)
    elif mtype == wire.RESPONSE:
        srv.log(cid, "recv GCA_RESPONSE before GCA_ACK: copy ended by the client")
        srv.reply(line, cid, [(wire.RESPONSE, wire.build_response(0, 0))])
    else:
        raise wire.WireError("%s instead of GCA_ACK" % wire.msg_name(mtype))
    return False


def serve(srv, line, cid, pg, stmt, protocol):
    """Run one client COPY; PgError and CopyError go to the caller before the
    map is sent, and after it from a copy into a file (the caller answers
    them with an error and a failed response); a copy from a file reports
    its own. Rows move in pieces: memory does not grow with the table."""
    faults = srv.faults
    columns = [Column(*c) for c in pg.table_columns(stmt.table)]
    status, body = build_map(stmt, columns, protocol, faults.get("copy-file"),
                             faults.get("copy-log"))
    mtype = map_message(stmt.direction, protocol)
    names = [c.name for c in columns]
    # PostgreSQL's COPY begins before the map: into a file so that a refusal
    # comes in its place, both ways so that the wait for the table (heard,
    # see Session.copy_in) comes before it.
    out = pg.copy_out(stmt.table, names) if stmt.direction == 0 else None
    into = pg.copy_in(stmt.table, names) if stmt.direction == 1 else None
    try:
        srv.log(cid, "send %s status 0x%x file %r log %r domains %d (%d bytes)"
                % (NAMES[mtype], status, faults.get("copy-file", stmt.file),
                   faults.get("copy-log", stmt.log), len(stmt.fields) or len(columns), len(body)))
        irows, istatus = _interrupt_switch(faults) if stmt.direction == 1 else (None, 32)
        if irows == 0:
            # In one write with the map, so that the client meets it at its
            # first poll however fast it sends.
            srv.log(cid, "fault: GCA_NP_INTERRUPT with the map")
            line.send_messages([(mtype, body), (wire.NP_INTERRUPT, struct.pack("<i", 0))])
        else:
            line.send_message(mtype, body)
        if not _wait_for_ack(srv, line, cid):
            return
        if out is not None:
            return _copy_into(srv, line, cid, out, columns)
        taken, into = into, None
    finally:
        # Whatever ended the copy before its end (the client's attention, a
        # closed connection, a failure) stops PostgreSQL's COPY at once.
        if out is not None:
            out.abandon()
        if into is not None:
            into.abandon()
    _copy_from(srv, line, cid, stmt, columns, irows, istatus, taken)


def _interrupt_switch(faults):
    """copy-interrupt=ROWS[,STATUS]: (ROWS, STATUS), or (None, 32) without it."""
    if "copy-interrupt" not in faults:
        return None, 32
    a, _, b = faults["copy-interrupt"].partition(",")
    return int(a), int(b or "32", 0)


# GCA_CDATA messages gathered into one write to the client.
CDATA_PER_SEND = 16


def _copy_into(srv, line, cid, out, columns):
    """The rows as GCA_CDATA of CDATA_PIECE tuple bytes each (rows straddle
    them; the last one holds the rest), then a response with the count.
    Before each write the client is heard: its attention ends the copy
    (acknowledged; no response follows), and so does a closed connection."""
    rows, messages, tuples, batch = 0, 0, bytearray(), []

    def flush():
        if batch:
            line.send_stream(0, b"".join(batch))
            batch.clear()

    def interrupted():
        line.poll()
        for i, (mtype, data, _, _) in enumerate(line.ready):
            if mtype == wire.ATTENTION:
                del line.ready[i]
                srv.log(cid, "copy into a file ended by the client after %d rows in %d GCA_CDATA"
                        % (rows, messages))
                out.abandon()
                srv.attention(line, cid, data)
                return True
            if mtype is not None:
                raise wire.WireError("%s during a copy into a file" % wire.msg_name(mtype))
        return False

    for row in out.rows():
        rows += 1
        for c, v in zip(columns, row):
            tuples += c.encode(v)
        while len(tuples) >= CDATA_PIECE:
            batch.append(line.message_bytes(CDATA, bytes(tuples[:CDATA_PIECE])))
            del tuples[:CDATA_PIECE]
            messages += 1
            if len(batch) >= CDATA_PER_SEND:
                if interrupted():
                    return
                flush()
    if tuples:
        batch.append(line.message_bytes(CDATA, bytes(tuples)))
        messages += 1
    flush()
    out.close()
    srv.log(cid, "copy into a file: %d rows in %d GCA_CDATA" % (rows, messages))
    srv.reply(line, cid, [(wire.RESPONSE, wire.build_response(0, rows))])


def _copy_from(srv, line, cid, stmt, columns, irows, istatus, into):
    """Rows from the client until its GCA_RESPONSE, each handed to
    PostgreSQL's COPY (into, begun) as soon as it is whole; the interrupt
    switch sends GCA_NP_INTERRUPT once irows rows have come (0: it went
    with the map). An attention ends the COPY with nothing added, also
    while PostgreSQL does not take rows (one waits for a lock) or works
    on the last ones: the COPY is then cancelled and undone before the
    acknowledgement goes out."""
    faults = srv.faults
    fewer = int(faults.get("copy-fewer") or 0)
    held = collections.deque()     # the last rows, which copy-fewer leaves out
    try:
        reader, rows, messages = RowReader(columns), 0, 0
        interrupted = irows == 0
        refused = False
        while True:
            mtype, data, _, _ = line.read_message()
            if mtype == CDATA:
                messages += 1
                got = []
                try:
                    if not refused:
                        got = reader.feed(data)
                except wire.BadText as e:
                    # Refused as PostgreSQL refuses such a row: nothing of
                    # the copy is added, and the rest of the client's data
                    # is read and dropped.
                    srv.log(cid, "copy: a row after %d rows has a text that is not UTF-8" % rows)
                    refused = True
                    into.refuse(e)
                rows += len(got)
                for row in got:
                    held.append(row)
                    if len(held) > fewer:
                        into.put(held.popleft())
                if irows is not None and not interrupted and rows >= irows:
                    interrupted = True
                    srv.log(cid, "fault: GCA_NP_INTERRUPT after %d rows" % rows)
                    line.send_message(wire.NP_INTERRUPT, struct.pack("<i", 0))
            elif mtype == wire.IACK and interrupted:
                srv.log(cid, "recv GCA_IACK; response status %d" % istatus)
                if istatus != 32:
                    srv.reply(line, cid, [(wire.RESPONSE, wire.build_response(istatus, 0))])
                    return
                srv.reply(line, cid, [(wire.RESPONSE, wire.build_response(32, rows))])
            elif mtype == wire.ATTENTION:
                srv.log(cid, "copy from a file abandoned after %d rows" % rows)
                into.abandon()
                srv.attention(line, cid, data)
                return
            elif mtype == wire.RESPONSE:
                r = wire.parse_response(data)
                srv.log(cid, "recv GCA_RESPONSE status %d rowcount %d after %d GCA_CDATA, %d rows"
                        % (r["rqstatus"], r["rowcount"], messages, rows))
                break
            else:
                raise wire.WireError("%s during a copy from a file" % wire.msg_name(mtype))
        if reader.pending() and not refused:
            srv.log(cid, "copy: %d bytes after the last whole row" % reader.pending())
            srv.fail(line, cid, "22P04", "COPY data ends inside a row")
            return
        if r["rqstatus"] & 1:
            srv.reply(line, cid, [(wire.RESPONSE, wire.build_response(0, -1))])
            return
        kept = rows - len(held)
        if fewer:
            srv.log(cid, "fault: adding %d of %d rows" % (kept, rows))
        try:
            into.end()
        except pgsession.Stopped:
            raise
        except (pgsession.PgError, wire.WireError) as e:  # the rows were refused
            return srv.fail_with(line, cid, e)
        srv.reply(line, cid, [(wire.RESPONSE, wire.build_response(0, kept))])
    except pgsession.Stopped as e:
        # The client's attention, heard while PostgreSQL took rows: what
        # it sent before it belongs to the COPY that ends here.
        line.ready[:] = [m for m in line.ready if m[0] not in (CDATA, wire.RESPONSE)]
        srv.log(cid, "copy from a file stopped by the client after %d rows, while PostgreSQL "
                "took them" % rows)
        into.abandon()
        srv.attention(line, cid, e.why)
    finally:
        into.abandon()
