"""What the database stand-in makes of a client's statement: its values
as PostgreSQL's parameters, the event statements as PostgreSQL's, a
result's columns and rows in the client's datatypes, and the statement's
line in the log (Received).
"""

import os
import re
import struct
import sys
import time
from decimal import Decimal, InvalidOperation

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pgsession  # noqa: E402
import sqllog    # noqa: E402
import wire      # noqa: E402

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
