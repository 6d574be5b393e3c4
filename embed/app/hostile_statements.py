#!/usr/bin/python3
"""Hostile servers for a program that runs statement after statement
(embed/runtime/runtime_hostile_test.cpp): a name server and a database
server built on the codec of hostile_e2e.py, whose one fault, named by the
scenario, sits in the answer to one statement (or in the acceptance of the
session, before any statement). Every other statement gets a sound answer: an open of cursor c1 (a query holding "select") its id,
one integer column and a response; a fetch the row 42 and a response; a
close a response of 555 rows; the first commit 777 rows, the next 778 and
so on; a COPY statement (a query holding "copy", the file in quotes) a
binary map of one integer column: into a file the rows 0 to 9 in two
messages, from a file whatever the client sends, answered by a response
counting its rows; any other query 888 rows. The event scenarios put
what follows the first commit's answer (events cut over frames, interrupts,
prompts, trace messages) where the client's event waits meet it. The stray
scenarios put a message that answers nothing on the line behind the answer
to a query naming "stray N", before the client's next statement, on every
connection.

usage: hostile_statements.py SCENARIO PORTFILE
The name server's port goes to PORTFILE; the servers run until killed, or
for two minutes at most. What a scenario sends a moment after its answer
makes the file "late" beside PORTFILE once the client's side has it.
"""

import fcntl
import os
import re
import socket
import struct
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_e2e as h  # noqa: E402

QC_ID, FETCH, FETCH1, FETCH2, CLOSE, COMMIT = 20, 16, 48, 49, 18, 12
S_BTRAN, ATTENTION, DONE, CDATA, S_ETRAN = 7, 19, 10, 25, 31
INT_DESCR = h.tdescr([(4, h.INT, 0, "k")], modifier=1 | 4)
ROW = struct.pack("<i", 42)
CURSOR_ID = struct.pack("<ii", 1, 2) + b"c1".ljust(64, b" ")
INTERRUPT = h.msg(h.NP_INTERRUPT, struct.pack("<i", 0))
COMMITS = [0]   # commits answered so far
PORTFILE = [""]


def answer(kind):
    """The sound answer to a statement of this kind, as bytes."""
    if kind == "commit":
        COMMITS[0] += 1
    if kind == "connect":
        return h.msg(h.ACCEPT, b"")
    if kind == "open":
        parts = [(QC_ID, CURSOR_ID, h.EOD), (h.TDESCR, INT_DESCR, h.EOD), (h.RESPONSE, h.response(0), h.EOD | h.EOG)]
    elif kind == "fetch":
        parts = [(h.TUPLES, ROW, h.EOD), (h.RESPONSE, h.response(1), h.EOD | h.EOG)]
    else:
        rows = {"close": 555, "commit": 776 + COMMITS[0]}.get(kind, 888)
        parts = [(h.RESPONSE, h.response(rows), h.EOD | h.EOG)]
    return b"".join(h.msg(t, body, flags) for t, body, flags in parts)


def acknowledged(line):
    """Waits for the client's acknowledgement of an interrupt."""
    while line.message()[0] != h.IACK:
        pass


def interrupt_acknowledged(line):
    """An interrupt on the expedited channel, once acknowledged."""
    line.send(INTERRUPT, channel=1)
    acknowledged(line)


def expedited_first(data):
    """The frame `data` on the expedited channel, then the sound answer."""
    def f(line, kind):
        line.send(data, channel=1)
        line.send(answer(kind))
    return f


def before(data):
    """`data` on the normal channel in front of the sound answer, in one frame."""
    return lambda line, kind: line.send(data + answer(kind))


def after(data):
    """The sound answer, then `data` in the same frame."""
    return lambda line, kind: line.send(answer(kind) + data)


def delivered(line):
    """Waits until the client's side has every byte sent so far (none is
    left unacknowledged), for ten seconds at most."""
    end = time.monotonic() + 10
    while time.monotonic() < end:
        if struct.unpack("i", fcntl.ioctl(line.sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0] == 0:
            return
        time.sleep(0.002)


def later(data, channel=0):
    """The sound answer, and a third of a second later `data` in a frame of
    its own (an interrupt's acknowledgement is waited for). Once the client
    has it, the file "late" beside PORTFILE says so."""
    def f(line, kind):
        line.send(answer(kind))
        time.sleep(0.3)
        line.send(data, channel)
        delivered(line)
        open(os.path.join(os.path.dirname(PORTFILE[0]), "late"), "w").close()
        if data[4:8] == struct.pack("<i", h.NP_INTERRUPT):
            acknowledged(line)
    return f


# An expedited frame 0 to 50 ms behind an answer, by form and delay.
EXPEDITED_BEHIND = [(form, ms) for form in (
    INTERRUPT,
    h.msg(h.IACK, struct.pack("<i", 0)),
    h.msg(ATTENTION, struct.pack("<i", 0)),
    h.msg(h.RESPONSE, h.response(30)),
) for ms in (0, 5, 10, 20, 50)]
UPDATES = [0]   # updates answered so far
MARKS = [""]    # the directory where a frame sent is marked (the port file's)


def expedited_behind_each(line, kind):
    """The sound answer to the n-th update and, the delay of the n-th
    (form, delay) of EXPEDITED_BEHIND later, that form in a frame of its own
    on the expedited channel. Nothing waits in the server's socket: it goes
    out when written. An interrupt's acknowledgement is passed over when it
    comes, the statements after answered meanwhile. Once the client's side
    has the frame, the file "sent-N" (N from 1) says so."""
    form, ms = EXPEDITED_BEHIND[UPDATES[0] % len(EXPEDITED_BEHIND)]
    UPDATES[0] += 1
    line.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    line.send(answer(kind))
    if ms:
        time.sleep(ms / 1000)
    line.send(form, 1)
    delivered(line)
    with open(os.path.join(MARKS[0], "sent-%d" % UPDATES[0]), "w"):
        pass


def interrupts_in_one_frame(line, kind):
    """The sound answer and, in the same write, one frame on the expedited
    channel holding two interrupts. Both are acknowledged before the next
    statement comes, or that statement is answered with 1 row."""
    line.raw_send(h.frame(answer(kind)) + h.frame(INTERRUPT + INTERRUPT, 1))
    acks = 0
    while acks < 2:
        mtype, _ = line.message()
        if mtype != h.IACK:
            line.send(h.msg(h.RESPONSE, h.response(1), h.EOD | h.EOG))
            return
        acks += 1


def then_the_answer(data, ms):
    """`data`, then the sound answer: in the same frame, or `ms`
    milliseconds later in a frame of its own."""
    def f(line, kind):
        if not ms:
            line.send(data + answer(kind))
            return
        line.send(data)
        time.sleep(ms / 1000)
        line.send(answer(kind))
    return f


def interrupt_behind(line, kind):
    """The sound answer, and an interrupt in a frame of its own right behind
    it (one write); its acknowledgement is waited for."""
    line.raw_send(h.frame(answer(kind)) + h.frame(INTERRUPT, 1))
    acknowledged(line)


def answered_twice_cut(at, interrupt):
    """The answer, then the first `at` bytes of it again in the same frame;
    the rest once an interrupt sent between the two is acknowledged, or
    never."""
    def f(line, kind):
        whole = answer(kind)
        line.send(whole + whole[:at])
        if not interrupt:
            return
        interrupt_acknowledged(line)
        line.send(whole[at:])
    return f


def then_nothing(data):
    """The answer; a third of a second later `data`, whose message it begins
    and never ends."""
    def f(line, kind):
        line.send(answer(kind))
        time.sleep(0.3)
        line.send(data)
    return f


def cut_by_interrupt(at):
    """The answer in two frames cut `at` bytes in, an interrupt between
    them; the rest once the client has acknowledged it."""
    def f(line, kind):
        stream = answer(kind)
        line.send(stream[:at])
        interrupt_acknowledged(line)
        line.send(stream[at:])
    return f


def attention(line):
    """The answer to the client's attention: what the client sent before
    the purge mark behind its attention is dropped, as its purge asks (it
    answers nothing); then a purge mark of our own (two empty frames on the
    normal channel) and the acknowledgement."""
    at = max(i for i, f in enumerate(line.expedited) if f[4:8] == struct.pack("<i", ATTENTION))
    while line.chops < line.exp_chops[at] + 2:
        line._fill()
    line.stream = b""
    line.send(b"")
    line.send(b"")
    line.send(h.msg(h.IACK, struct.pack("<i", 0)))


def attention_or_end(line):
    """Waits for the client's attention (on the expedited channel) or its
    end of a copy from a file (a response), and answers it."""
    while True:
        if any(f[4:8] == struct.pack("<i", ATTENTION) for f in line.expedited):
            attention(line)
            return
        if len(line.stream) >= 24 and len(line.stream) >= 24 + struct.unpack_from("<i", line.stream, 12)[0]:
            if line.message()[0] == h.RESPONSE:
                line.send(h.msg(h.RESPONSE, h.response(0), h.EOD | h.EOG))
                return
            continue
        line._fill()


def copy(line, data, hostile=None, inserted=None, behind=b"", behind_map=b""):
    """A COPY statement's answer: its map, then the rows each way; an
    expedited frame `hostile` between the two messages of rows into a file,
    or right behind the map of a copy from a file (where it waits for the
    client's interrupt poll: the client receives nothing else meanwhile);
    the message `inserted` on the normal channel between the two messages
    of rows into a file, `behind_map` in the frame of the map, and `behind`
    in the frame of its response."""
    fname = data.split(b"'")[1].decode()
    into = b" into " in data.lower()
    request = h.msg(h.C_INTO1 + (0 if into else 1), h.copy_map(fname, direction=0 if into else 1))
    if hostile is not None and not into:
        # Both in one write, so that the frame is most likely there when the
        # client polls: it then breaks the copy off (its rows, still
        # buffered, go with the purge). Should the poll come first, the
        # client ends the copy and meets the frame while it reads the reply.
        line.raw_send(h.frame(request) + h.frame(hostile, 1))
        attention_or_end(line)
        return
    line.send(request + behind_map)
    rows = 0
    while True:
        mtype, body = line.message()
        if mtype == 26 and into:                     # GCA_ACK: the rows go
            first = b"".join(struct.pack("<i", k) for k in range(5))
            second = b"".join(struct.pack("<i", k) for k in range(5, 10))
            line.send(h.msg(25, first, h.EOD) + (inserted or b""))
            if hostile is not None:
                line.send(hostile, channel=1)
            line.send(h.msg(25, second, h.EOD) + h.msg(h.RESPONSE, h.response(10), h.EOD | h.EOG) + behind)
            return
        if mtype == 25:                              # GCA_CDATA from the client
            rows += len(body) // 4
        elif mtype == h.RESPONSE:                    # its end of the copy
            line.send(h.msg(h.RESPONSE, h.response(rows), h.EOD | h.EOG))
            return


def copy_into_then_deaf(line, data):
    """A copy into a file whose rows begin and never end: its map, one
    message of rows once the client takes the copy, then nothing, whatever
    comes (an interrupt is never acknowledged), until the client closes."""
    fname = data.split(b"'")[1].decode()
    line.send(h.msg(h.C_INTO1, h.copy_map(fname, direction=0)))
    while line.message()[0] != 26:                   # GCA_ACK
        pass
    line.send(h.msg(25, b"".join(struct.pack("<i", k) for k in range(5)), h.EOD))
    while True:
        line._fill()


def copy_with(frame):
    return lambda line, data: copy(line, data, frame)


def copy_inserting(message):
    return lambda line, data: copy(line, data, inserted=message)


def copy_behind_its_map(message):
    return lambda line, data: copy(line, data, behind_map=message)


def open_with_its_id_as(mtype):
    """The answer to a cursor's open, its query id sent as `mtype`."""
    def f(line, kind):
        parts = [(mtype, CURSOR_ID, h.EOD), (h.TDESCR, INT_DESCR, h.EOD), (h.RESPONSE, h.response(0), h.EOD | h.EOG)]
        line.send(b"".join(h.msg(t, body, flags) for t, body, flags in parts))
    return f


EVENT, TRACE, PROMPT, PRREPLY = 40, 29, 46, 47


def event(name):
    """A GCA_EVENT: name, owner, database, its time, no text."""
    body = b"".join(struct.pack("<i", len(s)) + s for s in (name, b"owner", b"tpch"))
    body += struct.pack("<iii", 3, 0, 12) + bytes(range(1, 13)) + struct.pack("<i", 0)
    return h.msg(EVENT, body)


def prompt(text, flags=h.EOD | h.EOG):
    """A GCA_PROMPT with echo, a reply of at most 8, and `text`."""
    return h.msg(PROMPT, struct.pack("<iiiiiii", 0, 0, 8, 1, 20, 0, len(text)) + text, flags)


def event_over_a_slow_link(cut, interrupt=False, waiting=False):
    """The answer and the first `cut` bytes of an event in one frame, the
    rest later: after a pause, or once the client has acknowledged an
    interrupt sent between the two. `waiting`: the event begins a third
    of a second after the answer, in a frame of its own."""
    def f(line, kind):
        head = answer(kind)
        stream = head + event(b"ev1")
        at = len(head) + cut
        if waiting:
            line.send(head)
            time.sleep(0.3)
            line.send(stream[len(head):at])
        else:
            line.send(stream[:at])
        if interrupt:
            interrupt_acknowledged(line)
        else:
            time.sleep(0.5)
        line.send(stream[at:])
    return f


def event_later(line, kind):
    """The answer, and a third of a second later an event."""
    line.send(answer(kind))
    time.sleep(0.3)
    line.send(event(b"ev1"))


def interrupt_while_idle(line, kind):
    """The answer; an interrupt while the client waits; once acknowledged,
    an event."""
    line.send(answer(kind))
    time.sleep(0.3)
    interrupt_acknowledged(line)
    line.send(event(b"ev1"))


def prompts_then_an_event(line, kind):
    """The answer; while the client waits, a short prompt and one longer
    than a receive buffer, each answered once (a second answer would read
    as a statement of its own, answered 888); then an event."""
    line.send(answer(kind))
    for text in (b"Name?", b"x" * 20000):
        time.sleep(0.2)
        line.send(prompt(text))
        mtype, _ = line.message()
        if mtype != PRREPLY:
            return
    line.send(event(b"ev1"))


def traces_for_two_seconds(line, kind):
    """The answer, then trace messages every quarter second for two seconds
    and no event."""
    line.send(answer(kind))
    for _ in range(8):
        time.sleep(0.25)
        line.send(h.msg(TRACE, b"tick"))


def closed_later(line, kind):
    """The answer; a third of a second later the connection closes."""
    line.send(answer(kind))
    time.sleep(0.3)
    raise h.Closed()


def events_now_and_then(line, kind):
    """The answer; three events a fifth of a second apart, an interrupt,
    and once it is acknowledged a fourth event cut in its header over two
    frames a third of a second apart."""
    line.send(answer(kind))
    for name in (b"ev1", b"ev2", b"ev3"):
        time.sleep(0.2)
        line.send(event(name))
    interrupt_acknowledged(line)
    last = event(b"ev4")
    line.send(last[:10])
    time.sleep(0.3)
    line.send(last[10:])


def marked(name, seconds=10):
    """Waits until the file `name` beside PORTFILE is there, for `seconds`
    at most."""
    end = time.monotonic() + seconds
    while not os.path.exists(os.path.join(MARKS[0], name)) and time.monotonic() < end:
        time.sleep(0.002)


def stray_before_the_next(data, rest=b""):
    """The answer to a query naming "stray N" (888 rows), and once the
    client has read it (the file "go-N" beside PORTFILE says so) `data`,
    which answers nothing, on the line before the client's next statement;
    `rest`, if any, once that statement has ended ("done-N"), or ten
    seconds after `data`. Once the client's side has `data`, the file
    "late-N" says so; the connection stays open, and every message the
    client sends on it after that is named in "heard-N" before it is
    answered."""
    def f(line, text):
        tag = re.search(rb"stray (\d+)", text).group(1).decode()
        line.send(answer("query"))
        marked("go-" + tag)
        line.send(data)
        delivered(line)
        line.heard = os.path.join(MARKS[0], "heard-" + tag)
        open(os.path.join(MARKS[0], "late-" + tag), "w").close()
        if rest:
            marked("done-" + tag)
            line.send(rest)
    return f


# What gives a session up when the look before a statement finds it.
STRAYS = {
    "a-response": h.msg(h.RESPONSE, h.response(9999)),
    "a-done": h.msg(DONE, h.response(9999)),
    "an-unknown-message": h.msg(99, b"abc"),
    "rows": h.msg(h.TUPLES, ROW),
    "a-lone-error": h.msg(h.ERROR, h.error_body("stray")),
    "a-release": h.msg(h.RELEASE, struct.pack("<i", 0)),
}
HALF = 40   # bytes of a stray response that come before its rest


def many_events(line, kind):
    """100,000 events in the answer, before its response."""
    stream = b"".join(event(b"e%d" % i) for i in range(100000)) + answer(kind)
    for at in range(0, len(stream), 4000):
        line.send(stream[at:at + 4000])


# scenario: (the kind of statement whose answer is hostile, how)
SCENARIOS = {
    "fetch-cut-in-the-row-header": ("fetch", cut_by_interrupt(10)),
    "fetch-cut-in-the-row": ("fetch", cut_by_interrupt(26)),
    "close-after-an-expedited-response": ("close", expedited_first(h.msg(h.RESPONSE, h.response(30)))),
    "commit-after-an-expedited-acknowledgement": ("commit", expedited_first(h.msg(h.IACK, struct.pack("<i", 0)))),
    "fetch-after-an-empty-expedited-frame": ("fetch", expedited_first(b"")),
    "fetch-after-half-a-header": ("fetch", expedited_first(INTERRUPT[:12])),
    "fetch-after-a-header-without-its-data": ("fetch", expedited_first(h.msg(h.NP_INTERRUPT, b"", size=28, length=4))),
    # The answer to an update, a statement of its own followed by commits.
    "update-with-an-unknown-message": ("query", before(h.msg(99, b"abc", h.EOD))),
    "update-with-an-unknown-message-in-two-pieces": ("query", before(h.msg(99, b"ab", 0) + h.msg(99, b"c", h.EOD))),
    "update-with-an-accept": ("query", before(h.msg(h.ACCEPT, b"", h.EOD))),
    "update-with-a-begin-transaction-answer": ("query", before(h.msg(S_BTRAN, h.response(5), h.EOD))),
    "update-with-an-acknowledgement": ("query", before(h.msg(h.IACK, struct.pack("<i", 0), h.EOD))),
    "update-with-a-session-parameters-message": ("query", before(h.msg(h.MD_ASSOC, struct.pack("<i", 0), h.EOD))),
    "update-answered-twice": ("query", after(answer("query"))),
    "update-with-an-error-after-its-response": ("query", after(h.msg(h.ERROR, h.error_body("late")))),
    "update-with-a-copy-map-behind-its-response": ("query", after(h.msg(h.C_INTO1, h.copy_map("/nowhere", direction=0)))),
    "update-with-a-long-trace-piece-then-its-answer-again-behind-its-response": ("query", after(h.msg(TRACE, b"t" * 20000, 0) + answer("query"))),
    "update-with-two-stray-bytes": ("query", before(b"\0\0")),
    # Data no update asks for.
    "update-with-rows": ("query", before(h.msg(h.TUPLES, ROW, h.EOD))),
    "update-with-copy-data": ("query", before(h.msg(CDATA, ROW, h.EOD))),
    "update-with-a-query-id": ("query", before(h.msg(QC_ID, CURSOR_ID, h.EOD))),
    # The answer a message of no known type that ends the server's group.
    "update-answered-with-an-unknown-message-that-ends-the-group": ("query", lambda line, kind: line.send(h.msg(99, b"abc"))),
    "update-with-an-unknown-message-that-ends-the-group-then-its-answer": ("query", then_the_answer(h.msg(99, b"abc"), 0)),
    "update-with-an-unknown-message-that-ends-the-group-its-answer-50ms-later": ("query", then_the_answer(h.msg(99, b"abc"), 50)),
    # Behind the answer: the answer again, cut by an interrupt or for good.
    "update-answered-twice-the-second-cut-by-an-interrupt": ("query", answered_twice_cut(30, True)),
    "update-answered-twice-the-second-cut-for-good": ("query", answered_twice_cut(30, False)),
    # Arriving after the answer's end, before the next statement goes out.
    "update-answered-twice-the-second-late": ("query", later(answer("query"))),
    "update-then-an-interrupt": ("query", interrupt_behind),
    "update-then-two-interrupts-in-one-expedited-frame": ("query", interrupts_in_one_frame),
    # Every update's answer: a third element says so.
    "updates-each-with-an-expedited-frame-behind": ("query", expedited_behind_each, True),
    "update-then-an-interrupt-a-moment-later": ("query", later(INTERRUPT, channel=1)),
    "update-then-a-trace-a-moment-later": ("query", later(h.msg(TRACE, b"tick"))),
    "update-after-an-attention": ("query", expedited_first(h.msg(ATTENTION, struct.pack("<i", 0)))),
    "update-after-an-expedited-begin-transaction-answer": ("query", expedited_first(h.msg(S_BTRAN, h.response(5)))),
    "update-after-an-expedited-unknown-message": ("query", expedited_first(h.msg(99, b""))),
    "open-with-its-query-id-an-accept": ("open", open_with_its_id_as(h.ACCEPT)),
    "copy-into-with-an-accept-between-its-rows": ("copy", copy_inserting(h.msg(h.ACCEPT, b"", h.EOD))),
    "copy-into-with-an-unknown-message-between-its-rows": ("copy", copy_inserting(h.msg(99, b"xyz", h.EOD))),
    "copy-into-with-its-response-twice": ("copy", lambda line, data: copy(line, data, behind=h.msg(h.RESPONSE, h.response(10)))),
    "copy-into-with-an-expedited-response": ("copy", copy_with(h.msg(h.RESPONSE, h.response(5)))),
    "copy-into-with-an-empty-expedited-frame": ("copy", copy_with(b"")),
    "copy-from-with-a-response-at-the-poll": ("copy", copy_with(h.msg(h.RESPONSE, h.response(1)))),
    "copy-from-with-an-acknowledgement-at-the-poll": ("copy", copy_with(h.msg(h.IACK, struct.pack("<i", 0)))),
    "copy-into-never-acknowledging-an-interrupt": ("copy", copy_into_then_deaf),
    "copy-into-with-an-end-transaction-answer-behind-its-map": ("copy", copy_behind_its_map(h.msg(S_ETRAN, h.response(0), h.EOD))),
    "copy-into-with-a-done-behind-its-map": ("copy", copy_behind_its_map(h.msg(DONE, h.response(0), h.EOD))),
    "copy-from-with-an-end-transaction-answer-that-ends-the-group-behind-its-map": ("copy", copy_behind_its_map(h.msg(S_ETRAN, h.response(0)))),
    "sound": ("none", None),
    "event-cut-in-its-header-over-a-slow-link": ("commit", event_over_a_slow_link(10)),
    "event-cut-in-its-data-over-a-slow-link": ("commit", event_over_a_slow_link(30)),
    "event-cut-by-an-interrupt": ("commit", event_over_a_slow_link(10, interrupt=True)),
    "event-cut-by-an-interrupt-during-a-wait": ("commit", event_over_a_slow_link(10, interrupt=True, waiting=True)),
    "interrupt-during-an-idle-wait": ("commit", interrupt_while_idle),
    "event-after-a-while": ("commit", event_later),
    "prompts-during-a-wait": ("commit", prompts_then_an_event),
    "traces-during-a-wait": ("commit", traces_for_two_seconds),
    "many-events-in-one-answer": ("commit", many_events),
    "events-now-and-then": ("commit", events_now_and_then),
    # Pieces begun during a wait whose rest never comes.
    "trace-without-its-end-during-a-wait": ("commit", then_nothing(h.msg(TRACE, b"tick", 0))),
    "trace-without-its-end-before-a-poll": ("commit", then_nothing(h.msg(TRACE, b"tick", 0))),
    "long-trace-without-its-end-during-a-wait": ("commit", then_nothing(h.msg(TRACE, b"t" * 20000, 0))),
    "long-trace-without-its-end-before-a-poll": ("commit", then_nothing(h.msg(TRACE, b"t" * 20000, 0))),
    "prompt-without-its-end-during-a-wait": ("commit", then_nothing(prompt(b"Name?", 0))),
    # Whole messages during a wait that answer nothing.
    "response-during-a-wait": ("commit", then_nothing(h.msg(h.RESPONSE, h.response(5)))),
    "unknown-message-during-a-wait": ("commit", then_nothing(h.msg(99, b"abc"))),
    "event-and-ten-bytes-then-nothing": ("commit", then_nothing(event(b"ev1") + event(b"ev2")[:10])),
    # Before any statement: the session's first statements are waits.
    "interrupt-during-a-first-wait": ("connect", interrupt_while_idle),
    "interrupt-before-a-first-poll": ("connect", interrupt_while_idle),
    "release-during-a-first-wait": ("connect", then_nothing(h.msg(h.RELEASE, struct.pack("<i", 0)))),
    "close-during-a-first-wait": ("connect", closed_later),
    "accept-during-a-first-wait": ("connect", then_nothing(h.msg(h.ACCEPT, b""))),
    "event-during-a-first-wait": ("connect", event_later),
    # The first half of a response, its rest once the statement the client
    # began after it has ended.
    "stray-half-a-response": ("stray", stray_before_the_next(STRAYS["a-response"][:HALF],
                                                             STRAYS["a-response"][HALF:])),
}
SCENARIOS.update({"stray-" + name: ("stray", stray_before_the_next(data)) for name, data in STRAYS.items()})


def kind_of(mtype, data):
    if mtype == h.QUERY:
        if b"stray" in data:
            return "stray"
        return "copy" if b"copy" in data else "open" if b"select" in data else "query"
    return {FETCH: "fetch", FETCH1: "fetch", FETCH2: "fetch", CLOSE: "close", COMMIT: "commit"}.get(mtype, "other")


def db_server(scenario):
    hostile_kind, hostile = SCENARIOS[scenario][:2]
    every = len(SCENARIOS[scenario]) > 2

    def serve(line):
        line.peer_record()
        line.send(h.peer_v7(h.DB_PROTOCOL))
        line.send(h.msg(h.ACCEPT, b""))
        line.message()                      # session parameters
        if hostile_kind == "connect":
            hostile(line, "connect")
        else:
            line.send(h.msg(h.ACCEPT, b""))
        done = False
        while True:
            mtype, data = line.message()
            if getattr(line, "heard", None):
                with open(line.heard, "a") as f:
                    f.write("%d\n" % mtype)
            if mtype == h.RELEASE:
                return
            if mtype == h.IACK:
                continue
            kind = kind_of(mtype, data)
            if kind == hostile_kind and (every or not done):
                done = True
                hostile(line, data if kind in ("copy", "stray") else kind)
            elif kind == "copy":
                copy(line, data)
            else:
                line.send(answer(kind))
    return serve


def main():
    scenario, portfile = sys.argv[1], sys.argv[2]
    MARKS[0] = os.path.dirname(os.path.abspath(portfile))
    PORTFILE[0] = portfile
    trail = h.Trail()
    db = h.Server(db_server(scenario))
    ns = h.Server(h.name_server(trail, db.port))
    with open(portfile + ".tmp", "w") as f:
        f.write(str(ns.port))
    os.rename(portfile + ".tmp", portfile)
    time.sleep(120)


if __name__ == "__main__":
    main()
