#!/usr/bin/python3
"""Writes copy-map seeds (fuzz/corpus/copy_map) from the database stand-in's
own maps: each COPY statement below is sent to a running stand-in through
the stand-in tests' client, and the map it answers with becomes one seed.
The seed's first byte is the harness's selector (embed/runtime/qzcopy_fuzz.h:
bit 0 protocol 49, bit 1 a copy into a file).

usage: STANDIN_DIR=DIR capture_copy_seeds.py OUTDIR

A client at protocol 68 gets the protocol-50 form, one at protocol 49 the
older form.
"""

import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "standin", "tests"))

import client as C                            # noqa: E402
import wire                                   # noqa: E402

STATEMENTS = [
    "copy orders (o_orderkey = c(0) delim tab, o_totalprice = varchar(0) delim tab,"
    " o_orderdate = c(10) delim comma, o_comment = c(0) delim nl null 'none') into '/tmp/o.txt'"
    " with error_count = 3, log = '/tmp/o.log', continue",
    "copy orders (o_orderkey = integer(4), o_clerk = char(15) delim nl) from '/tmp/o.txt'",
    "copy lineitem (l_orderkey = c(0) delim csv, l_comment = c(0) delim csv,"
    " l_shipmode = varchar(0) nullable delim csv) from '/tmp/l.csv'",
    "copy lineitem () into '/tmp/l.bin'",
    "copy orders () from '/tmp/o.bin'",
]


def one_map(port, protocol, text):
    c = C.Client(port, protocol)
    try:
        if c.peer_exchange()["status"]:
            raise SystemExit("peer refused")
        assert c.recv()[0] == wire.ACCEPT
        c.send(wire.MD_ASSOC, wire.build_session_parms([(513, wire.char_value("tpch"))]))
        assert c.recv()[0] == wire.ACCEPT
        c.send(wire.QUERY, wire.build_query([wire.DataValue(wire.DT_QTXT, 0, text.encode() + b"\0")]))
        mtype, data, _, _ = c.recv()
        if mtype not in (23, 24, 41, 42):
            raise SystemExit("%s for %r" % (wire.msg_name(mtype), text))
        c.send(wire.RESPONSE, wire.build_response(1, -1))
        return mtype, data
    finally:
        c.close()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    port = C.standin_env()["QZ_STANDIN_DB_PORT"]
    for protocol in (68, 49):
        for text in STATEMENTS:
            mtype, data = one_map(port, protocol, text)
            sel = (1 if mtype in (23, 24) else 0) | (2 if mtype in (23, 41) else 0)
            seed = bytes([sel]) + data
            name = hashlib.sha256(seed).hexdigest()[:16]
            with open(os.path.join(out, name), "wb") as f:
                f.write(seed)
            print(name, wire.msg_name(mtype) if mtype in wire.MSG_NAMES else mtype, len(data))


if __name__ == "__main__":
    main()
