"""The database stand-in's cursors: the client's cursor statements and
messages over PostgreSQL cursors of the stand-in's own, fetches that
keep the cursor where the program's rows leave it.
"""

import os
import re
import struct
import sys

from psycopg import sql as pgsql

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pgsession  # noqa: E402
import wire      # noqa: E402
from statements import (Received, ResultError, column_layout, encode_rows, param_for,  # noqa: E402
                        refusal, sendable, OID_FLOAT4, OID_FLOAT8, OID_INT2, OID_INT4, OID_INT8,
                        OID_NUMERIC)

# Cursors. The client names a cursor by a GCA_ID: in query text after the
# marker " ~Q " as three values (i32, i32, char(64)), elsewhere as 72 raw
# bytes. The stand-in answers an open with its own GCA_ID (index 0 is the
# number of its PostgreSQL cursor "qz_c<n>"), so later messages find the
# cursor without any client text reaching PostgreSQL.
CURSOR_MARKER = " ~Q "
QC_ID, FETCH, DELETE, CLOSE, FETCH1, FETCH2, DELETE1 = 20, 16, 17, 18, 48, 49, 43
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
