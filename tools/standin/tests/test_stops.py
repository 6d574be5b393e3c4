"""Statements the client stops with an attention at random moments: before
PostgreSQL runs them, while they wait for a lock, as they end, and after
their answer has gone. Around each kind of statement (plain, with a
result, commit and rollback as text and as messages, rollback to a
savepoint, a cursor's fetch, COPY both ways) the tables are compared with
what the client was told: the answer when it came before the chop mark,
else the acknowledgement (undone) and the answer to its next request,
which carries what a stopped statement did that could not be undone."""

import fcntl
import os
import random
import socket
import struct
import sys
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as C            # noqa: E402
import copy_stmt              # noqa: E402
import wire                   # noqa: E402
from test_copy import CDATA, C_FROM1, C_INTO1, statement   # noqa: E402
from test_cursors import FETCH1, CLOSE, open_cursor, read_fetch   # noqa: E402
from test_dialogue import Env, query_message, wait_until   # noqa: E402

OWNER = "tpch_owner"
ATTENTION = (wire.ATTENTION, struct.pack("<i", 0))
# Rounds of each kind; the whole file runs in some seconds.
ROUNDS = int(os.environ.get("QZ_STOP_ROUNDS", "30"))
SEED = int(os.environ.get("QZ_STOP_SEED", str(int(time.time()))))


def stop(c, before, rnd, tuples=None, way="random"):
    """Send the messages before, then the attention and the chop mark:
    way "random" pauses a random time before each; "with" sends the
    attention in one write with the last message, so that it is there
    while the statement runs; "answered" sends it once the statement's
    answer has come, too late to stop anything. Returns the response
    that came before the server's chop mark (the statement's answer), or
    None; the tuples that came with it are added to tuples."""
    together = way == "with"
    for m in before[:-1] if together else before:
        pause(rnd)
        c.line.send_messages([m])
    answer, chopped, data_seen = None, False, b""
    while way == "answered" and answer is None:
        mtype, data, _, _ = c.recv()
        if mtype == wire.RESPONSE:
            answer = wire.parse_response(data)
        elif mtype == wire.TUPLES:
            data_seen += data
    if together:
        c.line.send_messages(before[-1:] + [ATTENTION])
    else:
        pause(rnd)
        c.line.send_messages([ATTENTION])
    c.line.send_chop()
    while True:
        mtype, data, _, _ = c.recv(chops=True)
        if mtype == wire.IACK:
            if answer is not None and tuples is not None:
                tuples.append(data_seen)
            return answer
        if mtype is None:
            chopped = True
        elif chopped:
            continue
        elif mtype == wire.RESPONSE:
            answer = wire.parse_response(data)
        elif mtype == wire.TUPLES:
            data_seen += data


def pause(rnd):
    """Nothing, a fraction of a statement's time, or a few statements'."""
    k = rnd.random()
    if k < 0.3:
        return
    time.sleep(rnd.uniform(0, 0.002 if k < 0.7 else 0.02))


def told(answer, probe):
    """What the client was told: "done", "undone" or "gone" by the answer,
    else by the next request's answer (probe): "gone" or "kept" when it
    carries news, "undone" when it ran."""
    if answer is not None:
        if answer["rqstatus"] & 0x80:
            return "gone"
        return "undone" if answer["rqstatus"] & 0x8 else "done"
    if probe["errors"]:
        state = probe["errors"][0]["sqlstate"]
        assert (state, probe["response"]["rqstatus"]) in (("40000", 0x88), ("25000", 0x8)), probe
        return "gone" if state == "40000" else "kept"
    return "undone"


class Stops(unittest.TestCase, Env):
    T = "qz_standin_stop_%d" % os.getpid()

    def setUp(self):
        self.rnd = random.Random(SEED)
        print("seed %d" % SEED, file=sys.stderr)
        self.admin = C.pg_connect()
        self.admin.autocommit = True
        self.addCleanup(self.admin.close)
        self.admin.execute("set lock_timeout = '30s'")
        t = self.T
        self.admin.execute("drop table if exists %s, %s_p, %s_f, %s_g" % (t, t, t, t))
        self.admin.execute("create table %s_p (a int primary key)" % t)
        self.admin.execute("insert into %s_p values (1)" % t)
        self.admin.execute("create table %s (a int primary key, v int, p int references %s_p"
                           " deferrable initially deferred)" % (t, t))
        self.admin.execute("create table %s_f (a int)" % t)
        self.admin.execute("insert into %s_f select generate_series(1, 120)" % t)
        self.admin.execute("create table %s_g (k int not null, t varchar(20))" % t)
        for x in ("", "_p", "_f", "_g"):
            self.admin.execute("alter table %s%s owner to %s" % (t, x, OWNER))
        self.addCleanup(lambda: self.admin.execute("drop table if exists %s, %s_p, %s_f, %s_g"
                                                   % (t, t, t, t)))

    def table(self):
        return {a: v for a, v in self.admin.execute("select a, v from %s" % self.T)}

    def holder(self, lock):
        """A transaction of another session holding lock (a select for
        update), ended after a random time; join() waits for its end."""
        h = C.pg_connect()
        self.addCleanup(h.close)
        h.execute(lock)
        t = threading.Timer(self.rnd.uniform(0, 0.03), h.rollback)
        t.start()
        return t

    def end(self, c, mtype):
        c.send(mtype)
        r = c.read_reply()
        self.assertEqual((r["errors"], r["response"]["rqstatus"]), ([], 0))

    # kind: (statements before, the stopped request (text or a message
    # type), the end, the lock a holder may take, the table for each
    # thing the client may be told)
    KINDS = {
        "update": ([], "update T set v = v + 1", wire.COMMIT,
                   "select * from T where a = 1 for update",
                   {"done": {1: 1, 2: 1}, "undone": {1: 0, 2: 0}, "gone": {1: 0}}),
        "update returning": ([], "update T set v = v + 1 returning v", wire.COMMIT,
                             "select * from T where a = 1 for update",
                             {"done": {1: 1, 2: 1}, "undone": {1: 0, 2: 0}, "gone": {1: 0}}),
        "commit as text": ([], "commit", wire.ROLLBACK,
                           "select * from T_p where a = 1 for update",
                           {"done": {1: 0, 2: 0}, "kept": {1: 0, 2: 0}, "undone": {1: 0},
                            "gone": {1: 0}}),
        "rollback as text": ([], "rollback", wire.COMMIT, None,
                             {"done": {1: 0}, "undone": {1: 0, 2: 0}, "gone": {1: 0}}),
        "rollback to savepoint": (["savepoint s", "insert into T values (3, 0, 1)"],
                                  "rollback to savepoint s", wire.COMMIT, None,
                                  {"done": {1: 0, 2: 0}, "kept": {1: 0, 2: 0},
                                   "undone": {1: 0, 2: 0, 3: 0}, "gone": {1: 0}}),
        "commit message": ([], wire.COMMIT, wire.ROLLBACK,
                           "select * from T_p where a = 1 for update",
                           {"done": {1: 0, 2: 0}, "kept": {1: 0, 2: 0}, "gone": {1: 0}}),
        "rollback message": ([], wire.ROLLBACK, wire.COMMIT, None,
                             {"done": {1: 0}, "gone": {1: 0}}),
    }

    def test_what_the_client_is_told_is_what_was_done(self):
        """Each kind of statement, after an insert of the same transaction
        (its foreign key checked at commit), stopped at a random moment,
        sometimes while another session holds the row it needs: the
        table after the transaction's end is the one what the client was
        told leads to. Besides the random moments, each kind is stopped
        once with the attention there as it runs, and once after its
        answer."""
        seen = {}
        c = self.db()
        for kind, (before, request, end, lock, tables) in self.KINDS.items():
            with self.subTest(kind):
                for way in ["with", "answered"] + ["random"] * ROUNDS:
                    self.admin.execute("delete from %s" % self.T)
                    self.admin.execute("insert into %s values (1, 0, 1)" % self.T)
                    self.assertEqual(c.query("insert into %s values (2, 0, 1)" % self.T)["errors"], [])
                    for text in before:
                        self.assertEqual(c.query(text.replace("T", self.T))["errors"], [])
                    hold = None
                    if lock and self.rnd.random() < 0.5:
                        hold = self.holder(lock.replace("T", self.T))
                    if isinstance(request, str):
                        message = query_message(request.replace("T", self.T))
                    else:
                        message = (request, b"")
                    answer = stop(c, [message], self.rnd, way=way)
                    probe = c.query("select 1")
                    what = told(answer, probe)
                    if way != "random":
                        self.assertEqual(what == "done", way == "answered", "%s told %s" % (kind, what))
                    seen[kind, what] = seen.get((kind, what), 0) + 1
                    if hold:
                        hold.join()
                    self.end(c, end)
                    self.assertIn(what, tables, "%s told %s" % (kind, what))
                    self.assertEqual(self.table(), tables[what], "%s told %s" % (kind, what))
        print(sorted(seen.items()), file=sys.stderr)
        # Both the answered and the stopped ways were met.
        for kind in self.KINDS:
            self.assertEqual({w == "done" for k, w in seen if k == kind}, {False, True}, kind)

    def test_a_fetch_told_stopped_leaves_the_cursor_where_the_program_is(self):
        """Fetches of three rows at a time, each stopped at a random
        moment: the rows the program gets over all its fetches are the
        table's, in order, none skipped or twice; a cursor a stop made
        unusable says so (24000) and is closed, and a new one goes on."""
        c = self.db()
        got, stopped, dead = [], 0, 0
        # A pause in each row, so that some stops come inside PostgreSQL's fetch.
        select = ("select a from %s_f where a > ~V  and a > length(pg_sleep(0.004)::text) - 1"
                  % self.T)
        qc, td = None, None
        while len(got) < 120:
            if qc is None:
                qc, r = open_cursor(c, "stop", select=select, limit=got[-1] if got else 0)
                self.assertEqual(r["errors"], [])
                td = r["td"]
            body = qc + struct.pack("<i", 3)
            if self.rnd.random() < 0.6:
                answered = []
                answer = stop(c, [(FETCH1, body)], self.rnd, answered)
                probe = c.query("select 1")
                self.assertEqual(probe["errors"], [])
                if answer is None:
                    stopped += 1
                elif answer["rqstatus"] & 0x8 == 0:
                    got += [r[0] for r in C.decode_rows(td, answered[0])]
                continue
            c.send(FETCH1, body)
            f = read_fetch(c, td)
            if f["errors"]:
                self.assertEqual([e["sqlstate"] for e in f["errors"]], ["24000"], f)
                dead += 1
                c.send(CLOSE, qc)
                self.assertEqual(c.read_reply()["response"]["rqstatus"], 0)
                qc = None
                continue
            got += [r[0] for r in f["rows"]]
            self.assertEqual(got, list(range(1, len(got) + 1)))
        self.assertEqual(got, list(range(1, 121)))
        print("fetches stopped %d, cursors closed by a stop %d" % (stopped, dead), file=sys.stderr)
        self.assertGreater(stopped, 0)
        self.end(c, wire.COMMIT)

    # Stopped statements whose outcome is told with the answer to the
    # client's next request: (work before, the stopped request (text or a
    # message type), the lock a holder keeps meanwhile (then the attention
    # comes once the request waits for it), the SQLSTATE of the news, a
    # text it holds, whether the stop left the work committed, whether it
    # left a transaction open)
    TOLD_LATER = {
        "rollback message stopped": ([], wire.ROLLBACK, None, "40000", "rolled back", False, False),
        "rollback as text stopped": ([], "rollback", None, "40000", "rolled back", False, False),
        "commit stopped while it waits for a lock": (
            [], wire.COMMIT, "select * from T_p where a = 1 for update", "40000", "rolled back", False, False),
        "commit message carried out": ([], wire.COMMIT, None, "25000", "the transaction was committed",
                                       True, False),
        "commit as text carried out": ([], "commit", None, "25000", "(commit: the transaction ended)",
                                       True, False),
        "rollback to savepoint carried out": (["savepoint s", "insert into T values (3, 0, 1)"],
                                              "rollback to savepoint s", None, "25000", "(rollback)",
                                              False, True),
        "release of a savepoint carried out": (["savepoint s"], "release savepoint s", None, "25000",
                                               "(release)", False, True),
        "savepoint carried out": ([], "savepoint s", None, "25000", "(savepoint)", False, True),
        "fetch through the program's own cursor carried out": (
            ["declare c cursor for select a from T"], "fetch 1 from c", None, "25000", "(fetch)", False, True),
    }
    # The request after the stop: each rollback runs, a commit runs only
    # when no transaction is open.
    NEXT = {"GCA_ROLLBACK": wire.ROLLBACK, "GCA_ABORT": wire.ABORT, "rollback as text": "rollback",
            "abort as text": "abort", "GCA_COMMIT": wire.COMMIT, "commit as text": "commit"}
    TRIES = 60

    @staticmethod
    def message(request, t=""):
        if isinstance(request, str):
            return query_message(request.replace("T", t) if t else request)
        return request, b""

    def test_a_rollback_after_a_stop_told_later_is_run(self):
        """After each kind of stopped statement whose outcome is told with
        the next answer, the next request is a rollback (as a message,
        an abort, as text) or a commit: a rollback runs, and its answer
        carries the news as a message; a commit runs when no transaction
        is open (carrying the news as well), and is refused, not run,
        when the transaction the program did not see the end of is open.
        The table is what the news and the answer say, and the session
        goes on with no news left. A stop whose statement was undone or
        answered is tried again."""
        tries = 0
        for kind, (before, request, lock, state, text, committed, open_) in self.TOLD_LATER.items():
            c = self.db()
            pid = c.query("select pg_backend_pid()")["rows"][0][0]
            for nxt, next_request in self.NEXT.items():
                with self.subTest(kind, next=nxt):
                    for _ in range(self.TRIES):
                        tries += 1
                        if self.told_later(c, pid, before, request, lock, next_request, state, text,
                                           committed, open_):
                            break
                    else:
                        self.fail("a stop was never told later in %d tries" % self.TRIES)
            c.close()
        print("%d stops for %d cases" % (tries, len(self.TOLD_LATER) * len(self.NEXT)), file=sys.stderr)

    def test_news_a_stopped_rollback_did_not_carry_comes_next(self):
        """A savepoint stopped once carried out, then the rollback that
        would carry that news stopped as well: its acknowledgement carries
        nothing, so the next request is answered with the news of both
        (the transaction rolled back, not run), and no later answer with
        any of it. Each race that ends otherwise is tried again."""
        c = self.db()
        for _ in range(self.TRIES):
            c.line.send_messages([query_message("savepoint s"), ATTENTION])
            c.line.send_chop()
            if wire.RESPONSE in c.until_iack():
                self.end(c, wire.ROLLBACK)
                continue
            c.line.send_messages([(wire.ROLLBACK, b""), ATTENTION])
            c.line.send_chop()
            if wire.RESPONSE in c.until_iack():
                continue                  # the rollback ran and carried what there was
            r = c.query("select 1")
            told = [(e["sqlstate"], e["severity"]) for e in r["errors"]]
            if told == [("40000", 0)] and "(savepoint)" not in r["errors"][0]["text"]:
                continue                  # the savepoint was undone: no news of it
            self.assertEqual((told, r["response"]["rqstatus"], r["rows"]), ([("40000", 0)], 0x88, []))
            self.assertIn("(savepoint)", r["errors"][0]["text"])
            self.assertIn("rolled back", r["errors"][0]["text"])
            r = c.query("select 1")
            self.assertEqual((r["errors"], r["rows"]), ([], [[1]]))
            return
        self.fail("the stops never ended so in %d tries" % self.TRIES)

    def told_later(self, c, pid, before, request, lock, next_request, state, text, committed, open_):
        """One try: False when the stop left no news (tried again)."""
        self.admin.execute("delete from %s" % self.T)
        self.admin.execute("insert into %s values (1, 0, 1)" % self.T)
        for b in ["insert into T values (2, 0, 1)"] + before:
            self.assertEqual(c.query(b.replace("T", self.T))["errors"], [])
        hold = None
        if lock:
            hold = C.pg_connect()
            self.addCleanup(hold.close)
            hold.execute(lock.replace("T", self.T))
            c.line.send_messages([self.message(request, self.T)])
            wait_until("the request waiting for the lock",
                       lambda: (backend_state(self.admin, pid) or ("",))[-1] == "Lock")
            c.line.send_messages([ATTENTION])
        else:
            c.line.send_messages([self.message(request, self.T), ATTENTION])
        c.line.send_chop()
        answered = wire.RESPONSE in c.until_iack()
        if hold:
            hold.close()
        c.line.send_messages([self.message(next_request)])
        r = c.read_reply()
        if answered or not r["errors"] or r["errors"][0]["sqlstate"] != state:
            # Another outcome of the race (a commit stopped before it ran,
            # say): the answer's error bit is set by an error alone, not by
            # news a rollback carries as a message.
            errors = [e for e in r["errors"] if e["severity"] == 0]
            self.assertEqual(r["response"]["rqstatus"] & 0x8, 0x8 if errors else 0, r)
            self.end(c, wire.ROLLBACK)
            return False
        committed_table = {1: 0, 2: 0} if committed else {1: 0}
        told = [(e["sqlstate"], e["severity"]) for e in r["errors"]]
        self.assertIn(text, r["errors"][0]["text"])
        rollback = next_request in (wire.ROLLBACK, wire.ABORT, "rollback", "abort")
        if rollback or (state == "25000" and not open_):
            # Run, the news a message of the user's.
            self.assertEqual((told, r["response"]["rqstatus"]), ([(state, 1)], 0))
        elif state == "40000":
            self.assertEqual((told, r["response"]["rqstatus"]), ([(state, 0)], 0x88))
        else:
            # Not run: the transaction the stop left stays open, uncommitted.
            self.assertEqual((told, r["response"]["rqstatus"]), ([(state, 0)], 0x8))
            self.assertIn("this statement was not run", r["errors"][0]["text"])
            self.assertEqual(self.table(), committed_table)
            self.assertEqual(c.query("select a from %s order by a" % self.T)["rows"], [[1], [2]])
            self.end(c, wire.ROLLBACK)
        self.assertEqual(self.table(), committed_table)
        r = c.query("select count(*) from %s" % self.T)
        self.assertEqual((r["errors"], r["rows"]), ([], [[len(committed_table)]]))
        self.end(c, wire.ROLLBACK)
        return True

    def rows(self, keys):
        k = copy_stmt.Column("k", 23, -1, True)
        t = copy_stmt.Column("t", 1043, 24, False, "varchar")
        return b"".join(k.encode(str(i)) + t.encode("row %d" % i) for i in keys)

    def test_a_copy_told_stopped_adds_nothing(self):
        """A copy from a file (map, its acknowledgement, rows, the client's
        response) and one into a file, stopped after each step of the
        client's, and once its answer has come: rows are added exactly
        when the answer counted them, and the session goes on. A stop
        right after the client's response races with the answer."""
        c = self.db()
        g = self.T + "_g"
        total, seen = 0, {}
        # The stop after no step, after each of the four in turn, and after the answer.
        cuts = 6
        for n in range(max(ROUNDS * 2, cuts)):
            rows = self.rows(range(total + 1, total + 6))
            statement(c, "copy %s () from '/tmp/stop.bin'" % g)
            steps = [(wire.ACK, struct.pack("<i", 0)), (CDATA, rows[:20]), (CDATA, rows[20:]),
                     (wire.RESPONSE, wire.build_response(0, 5))]
            cut = n % cuts
            if cut:
                self.assertEqual(c.recv()[0], C_FROM1)
            answer = stop(c, steps[:cut], self.rnd, way="answered" if cut > len(steps) else "random")
            if cut != len(steps):
                self.assertEqual(answer is not None, cut > len(steps), "cut after %d steps" % cut)
            self.assertEqual(c.query("select 1")["errors"], [])
            self.end(c, wire.COMMIT)
            if answer is not None and answer["rowcount"] == 5:
                total += 5
            seen[answer is not None] = seen.get(answer is not None, 0) + 1
            self.assertEqual(self.admin.execute("select count(*) from %s" % g).fetchone()[0], total)
        for n in range(ROUNDS):
            statement(c, "copy %s () into '/tmp/stop.bin'" % g)
            cut = self.rnd.randrange(2)
            if cut:
                self.assertEqual(c.recv()[0], C_INTO1)
            stop(c, [(wire.ACK, struct.pack("<i", 0))][:cut], self.rnd)
            self.assertEqual(c.query("select count(*) from %s" % g)["rows"], [[total]])
        self.assertEqual(len(seen), 2, seen)


def backend_state(admin, pid):
    return admin.execute("select state, wait_event_type from pg_stat_activity where pid = %s",
                         (pid,)).fetchone()


class Waits(unittest.TestCase, Env):
    """Requests that wait in PostgreSQL for a lock another session holds
    hear the client all the while: an attention stops them at once, and a
    client that goes takes its backend along at once."""
    T = "qz_standin_wait_%d" % os.getpid()

    def setUp(self):
        self.admin = C.pg_connect()
        self.admin.autocommit = True
        self.addCleanup(self.admin.close)
        self.admin.execute("set lock_timeout = '30s'")
        t = self.T
        self.admin.execute("drop table if exists %s, %s_c, %s_u" % (t, t, t))
        self.admin.execute("create table %s (a int primary key)" % t)
        self.admin.execute("insert into %s values (1)" % t)
        self.admin.execute("create table %s_c (a int references %s deferrable initially deferred)"
                           % (t, t))
        self.admin.execute("create table %s_u (k int primary key, t text)" % t)
        for x in ("", "_c", "_u"):
            self.admin.execute("alter table %s%s owner to %s" % (t, x, OWNER))
        self.addCleanup(lambda: self.admin.execute("drop table if exists %s, %s_c, %s_u" % (t, t, t)))

    # case: (the holder's lock, the session's work before, the request
    # (text or a message type), the SQLSTATE the next request is answered
    # with after an attention)
    CASES = {
        "commit message": ("select * from T where a = 1 for update", "insert into T_c values (1)",
                           wire.COMMIT, "40000"),
        "commit as text": ("select * from T where a = 1 for update", "insert into T_c values (1)",
                           "commit", "40000"),
        "copy into a file": ("lock table T_c in access exclusive mode", None,
                             "copy T_c () into '/tmp/wait.bin'", None),
        "copy from a file": ("lock table T_c in access exclusive mode", None,
                             "copy T_c () from '/tmp/wait.bin'", None),
    }

    def test_a_wait_for_a_lock_hears_the_client(self):
        for name, (lock, work, request, news) in self.CASES.items():
            for way in ("attention", "closed"):
                with self.subTest(name, way=way):
                    h = C.pg_connect()
                    try:
                        h.execute(lock.replace("T", self.T))
                        self.stop_waiting(h, work, request, news, way)
                    finally:
                        h.close()
                    self.assertEqual(self.admin.execute("select count(*) from %s_c"
                                                        % self.T).fetchone()[0], 0)

    # A copy from a file into a table whose key another transaction holds
    # (inserted, not yet committed): (the keys of its rows, the key held,
    # the bytes of each row's text, whether the client has sent its end).
    # PostgreSQL adds rows in batches of some 64 kB (and at the end), so a
    # row waits for its key only once its batch is full: with rows still
    # coming, some 100 kB of them; 640 kB fill what PostgreSQL's socket
    # holds while it waits, and the server waits to send it more.
    COPIES = {
        "a row in the middle, the end sent": (range(1, 7), 3, 10, True),
        "the last row, the end sent": (range(1, 7), 6, 10, True),
        "a row in the middle, rows still coming": (range(1, 21), 2, 5000, False),
        "a row in the middle, more rows than PostgreSQL takes meanwhile": (range(1, 65), 2, 10000, False),
    }

    def test_a_copy_waiting_for_a_row_lock_hears_the_client(self):
        """A copy from a file whose row waits for a key another transaction
        holds, in the middle or at the end of its rows, with its end sent
        or rows still coming: an attention is acknowledged and the next
        request answered while the other transaction still holds the key,
        the copy undone; a client that goes takes its backend along at
        once."""
        k = copy_stmt.Column("k", 23, -1, True)
        t = copy_stmt.Column("t", 25, -1, False)
        for name, (keys, held, width, ended) in self.COPIES.items():
            data = b"".join(k.encode(str(i)) + t.encode(("%d" % i * width)[:width]) for i in keys)
            for way in ("attention", "closed"):
                with self.subTest(name, way=way):
                    h = C.pg_connect()
                    c = self.db()
                    try:
                        h.execute("set lock_timeout = '30s'")
                        h.execute("insert into %s_u values (%d, 'held')" % (self.T, held))
                        self.copy_waiting(c, data, ended, way)
                    finally:
                        c.close()
                        h.close()
                    self.assertEqual(self.admin.execute("select count(*) from %s_u"
                                                        % self.T).fetchone()[0], 0)

    def test_a_close_behind_rows_in_flight_is_heard_while_a_row_waits(self):
        """A client that closes while its copy's row waits for a key another
        transaction holds, with 1, 4 or 16 MB of rows sent (past some 1 MB
        the server reads no more of them, and over TCP the close stands
        behind what it has not read): its backend goes while the other
        transaction still holds the key, and nothing is added."""
        k = copy_stmt.Column("k", 23, -1, True)
        t = copy_stmt.Column("t", 25, -1, False)
        width = 10000
        for mb in (1, 4, 16):
            with self.subTest(mb=mb):
                data = b"".join(k.encode(str(i)) + t.encode("x" * width)
                                for i in range(1, mb * 1000000 // width + 1))
                h = C.pg_connect()
                c = self.db()
                try:
                    h.execute("insert into %s_u values (2, 'held')" % self.T)
                    pid = c.query("select pg_backend_pid()")["rows"][0][0]
                    statement(c, "copy %s_u () from '/tmp/wait.bin'" % self.T)
                    self.assertEqual(c.recv()[0], C_FROM1)
                    c.send(wire.ACK, struct.pack("<i", 0))
                    sender = threading.Thread(target=self.send_all, args=(
                        c, [(CDATA, data[at:at + 8000]) for at in range(0, len(data), 8000)]), daemon=True)
                    sender.start()
                    wait_until("the copy waiting for the key",
                               lambda: (backend_state(self.admin, pid) or ("",))[-1] == "Lock")
                    looks = []
                    wait_until("the rows sent or the client held back", lambda: self.held_back(c, sender, looks))
                    c.line.sock.shutdown(socket.SHUT_RDWR)
                    sender.join(30)
                    c.close()
                    wait_until("the backend gone", lambda: backend_state(self.admin, pid) is None)
                    self.assertEqual(h.info.transaction_status, 2)     # still holding the key
                finally:
                    c.close()
                    h.close()
                self.assertEqual(self.admin.execute("select count(*) from %s_u"
                                                    % self.T).fetchone()[0], 0)

    @staticmethod
    def send_all(c, messages):
        c.line.sock.settimeout(None)
        try:
            c.line.send_messages(messages)
        except OSError:
            pass                     # shut while the server held back

    @staticmethod
    def held_back(c, sender, looks):
        """Whether the sender is done, or its socket has held the same
        bytes unsent for a moment (the server reads no more); looks: the
        counts seen so far."""
        if not sender.is_alive():
            return True
        queued = struct.unpack("i", fcntl.ioctl(c.line.sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
        looks.append(queued)
        time.sleep(0.1)
        return len(looks) > 3 and looks[-1] == looks[-2] == looks[-3] > 0

    def copy_waiting(self, c, data, ended, way):
        pid = c.query("select pg_backend_pid()")["rows"][0][0]
        statement(c, "copy %s_u () from '/tmp/wait.bin'" % self.T)
        self.assertEqual(c.recv()[0], C_FROM1)
        c.send(wire.ACK, struct.pack("<i", 0))
        for at in range(0, len(data), 8000):
            c.send(CDATA, data[at:at + 8000])
        if ended:
            c.send(wire.RESPONSE, wire.build_response(0, 0))
        wait_until("the copy waiting for the key",
                   lambda: (backend_state(self.admin, pid) or ("",))[-1] == "Lock")
        if way == "attention":
            c.line.send_messages([ATTENTION])
            c.line.send_chop()
            self.assertEqual(set(c.until_iack()) - {None}, set())
            r = c.query("select count(*) from %s_u" % self.T)
            self.assertEqual((r["errors"], r["rows"]), ([], [[0]]))
            self.assertEqual(backend_state(self.admin, pid)[0], "idle in transaction")
        else:
            c.close()
            wait_until("the backend gone", lambda: backend_state(self.admin, pid) is None)

    def stop_waiting(self, h, work, request, news, way):
        c = self.db()
        pid = c.query("select pg_backend_pid()")["rows"][0][0]
        if work:
            self.assertEqual(c.query(work.replace("T", self.T))["errors"], [])
        c.line.send_messages([query_message(request.replace("T", self.T))
                              if isinstance(request, str) else (request, b"")])
        wait_until("the request waiting for the lock",
                   lambda: (backend_state(self.admin, pid) or ("",))[-1] == "Lock")
        if way == "attention":
            c.line.send_messages([ATTENTION])
            c.line.send_chop()
            self.assertEqual(set(c.until_iack()), {None})
            r = c.query("select 1")
            self.assertEqual([e["sqlstate"] for e in r["errors"]], [news] if news else [])
            self.assertIn(backend_state(self.admin, pid)[0], ("idle", "idle in transaction"))
        else:
            c.close()
            wait_until("the backend gone", lambda: backend_state(self.admin, pid) is None)


if __name__ == "__main__":
    unittest.main()
