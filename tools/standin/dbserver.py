"""The stand-in database server: peer exchange at protocol 68, unprompted
accept, session parameters, queries run on PostgreSQL as the database's
owner role (see pgsession) in one transaction per session, transactions,
events, the prompt, and the news of a stopped statement; cursors in
cursors.py, statements and results in statements.py. While a statement
runs, the client is heard (Hearing).
"""

import os
import re
import select
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import conn      # noqa: E402
import copy_stmt  # noqa: E402
import pgsession  # noqa: E402
import wire      # noqa: E402
from cursors import CURSOR_MARKER, CURSOR_MESSAGES, CursorMixin  # noqa: E402
from serverbase import Server, masked_target, peer_closed  # noqa: E402
from statements import (Received, ResultError, column_layout, encode_rows, event_body,  # noqa: E402
                        event_statement, param_for, refusal, sendable, shown_param)

DB_PROTOCOL = 68


Q_BTRAN, S_BTRAN = 6, 7
TX_DATA_SIZE = 72 + 4          # GCA_TX_DATA: the transaction's GCA_ID, its type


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
