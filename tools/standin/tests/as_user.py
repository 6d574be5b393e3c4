#!/usr/bin/python3
"""What a client of another local user does, for test_users.py (run as that
user, e.g. through runuser). Prints one JSON line.

  as_user.py register NS_ADDRESS NAME ADDRESS   registration of NAME at ADDRESS
  as_user.py query DB_ADDRESS STATEMENT...      statements in one session
  as_user.py as NAME query|register ...         the same, naming user NAME"""

import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as C   # noqa: E402
import wire          # noqa: E402


def ns_oper(name, address):
    entries = [(name, C.me(), name, address)]
    body = struct.pack("<ii", 1, 1) + wire.put_text("") + struct.pack("<i", len(entries))
    for e in entries:
        body += b"".join(wire.put_text(t) for t in e)
    return body


def main(what, address, *rest):
    user = None
    if what == "as":
        user, what, address, rest = address, rest[0], rest[1], rest[2:]
    c = C.Client(address, 63 if what == "register" else 68, user=user)
    status = c.peer_exchange()["status"]
    if status:
        return {"peer status": status}
    if what == "register":
        c.send(wire.NS_OPER, ns_oper(*rest))
        mtype = c.recv()[0]
        return {"answer": wire.msg_name(mtype)}
    assert c.recv()[0] == wire.ACCEPT
    assert c.assoc("tpch")[0] == wire.ACCEPT
    out = []
    for text in rest:
        r = c.query(text)
        out.append({"errors": [e["sqlstate"] for e in r["errors"]], "rows": r["rows"]})
    return out


if __name__ == "__main__":
    print(json.dumps(main(*sys.argv[1:]), default=str))
