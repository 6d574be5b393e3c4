#!/usr/bin/python3
"""Hostile servers for a program that runs statement after statement
(embed/runtime/runtime_hostile_test.cpp): a name server and a database
server built on the codec of hostile_e2e.py, whose one fault, named by the
scenario, sits in the answer to one statement. Every other statement gets
a sound answer: an open of cursor c1 (a query holding "select") its id,
one integer column and a response; a fetch the row 42 and a response; a
close a response of 555 rows; the first commit 777 rows, the next 778 and
so on; any other query 888 rows.

usage: hostile_statements.py SCENARIO PORTFILE
The name server's port goes to PORTFILE; the servers run until killed, or
for two minutes at most.
"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_e2e as h  # noqa: E402

QC_ID, FETCH, FETCH1, FETCH2, CLOSE, COMMIT = 20, 16, 48, 49, 18, 12
INT_DESCR = h.tdescr([(4, h.INT, 0, "k")], modifier=1 | 4)
ROW = struct.pack("<i", 42)
CURSOR_ID = struct.pack("<ii", 1, 2) + b"c1".ljust(64, b" ")
INTERRUPT = h.msg(h.NP_INTERRUPT, struct.pack("<i", 0))


COMMITS = [0]


def answer(kind):
    """The sound answer to a statement of this kind, as bytes."""
    if kind == "commit":
        COMMITS[0] += 1
    if kind == "open":
        parts = [(QC_ID, CURSOR_ID, h.EOD), (h.TDESCR, INT_DESCR, h.EOD), (h.RESPONSE, h.response(0), h.EOD | h.EOG)]
    elif kind == "fetch":
        parts = [(h.TUPLES, ROW, h.EOD), (h.RESPONSE, h.response(1), h.EOD | h.EOG)]
    else:
        rows = {"close": 555, "commit": 776 + COMMITS[0]}.get(kind, 888)
        parts = [(h.RESPONSE, h.response(rows), h.EOD | h.EOG)]
    return b"".join(h.msg(t, body, flags) for t, body, flags in parts)


def expedited_first(data):
    """The frame `data` on the expedited channel, then the sound answer."""
    def f(line, kind):
        line.send(data, channel=1)
        line.send(answer(kind))
    return f


def cut_by_interrupt(at):
    """The answer in two frames cut `at` bytes in, an interrupt between
    them; the rest once the client has acknowledged it."""
    def f(line, kind):
        stream = answer(kind)
        line.send(stream[:at])
        line.send(INTERRUPT, channel=1)
        while line.message()[0] != h.IACK:
            pass
        line.send(stream[at:])
    return f


# scenario: (the kind of statement whose answer is hostile, how)
SCENARIOS = {
    "fetch-cut-in-the-row-header": ("fetch", cut_by_interrupt(10)),
    "fetch-cut-in-the-row": ("fetch", cut_by_interrupt(26)),
    "close-after-an-expedited-response": ("close", expedited_first(h.msg(h.RESPONSE, h.response(30)))),
    "commit-after-an-expedited-acknowledgement": ("commit", expedited_first(h.msg(h.IACK, struct.pack("<i", 0)))),
    "fetch-after-an-empty-expedited-frame": ("fetch", expedited_first(b"")),
    "fetch-after-half-a-header": ("fetch", expedited_first(INTERRUPT[:12])),
    "fetch-after-a-header-without-its-data": ("fetch", expedited_first(h.msg(h.NP_INTERRUPT, b"", size=28, length=4))),
}


def kind_of(mtype, data):
    if mtype == h.QUERY:
        return "open" if b"select" in data else "query"
    return {FETCH: "fetch", FETCH1: "fetch", FETCH2: "fetch", CLOSE: "close", COMMIT: "commit"}.get(mtype, "other")


def db_server(scenario):
    hostile_kind, hostile = SCENARIOS[scenario]

    def serve(line):
        line.peer_record()
        line.send(h.peer_v7(h.DB_PROTOCOL))
        line.send(h.msg(h.ACCEPT, b""))
        line.message()                      # session parameters
        line.send(h.msg(h.ACCEPT, b""))
        done = False
        while True:
            mtype, data = line.message()
            if mtype == h.RELEASE:
                return
            if mtype in (h.IACK, 19):
                if mtype == 19:             # the client's attention
                    line.send(h.msg(h.IACK, struct.pack("<i", 0)))
                continue
            kind = kind_of(mtype, data)
            if kind == hostile_kind and not done:
                done = True
                hostile(line, kind)
            else:
                line.send(answer(kind))
    return serve


def main():
    scenario, portfile = sys.argv[1], sys.argv[2]
    trail = h.Trail()
    db = h.Server(db_server(scenario))
    ns = h.Server(h.name_server(trail, db.port))
    with open(portfile + ".tmp", "w") as f:
        f.write(str(ns.port))
    os.rename(portfile + ".tmp", portfile)
    time.sleep(120)


if __name__ == "__main__":
    main()
