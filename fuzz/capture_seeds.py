#!/usr/bin/python3
"""Writes the fuzz seed corpora from real traffic: ordaudit runs against
running stand-in servers through a recording relay, and what the servers
(and, for the security object, the client) sent is cut into one seed per
reader.

usage: capture_seeds.py --tool ORDAUDIT --env STANDIN_ENV --out fuzz/corpus

The relay sits in front of the name server and rewrites the database
server's address in the resolve answer to a second relay, so both
dialogues are recorded. Run it with the stand-ins up (tools/standin/up).
"""

import argparse
import hashlib
import os
import socket
import struct
import subprocess
import threading

TDESCR, TUPLES, RESPONSE, ERROR, REJECT, NS_RESOLVED = 21, 22, 27, 28, 4, 71
# The client reader harness's type selectors (fuzz/client_reader_fuzz.cpp).
SELECTOR = {21: 0, 22: 1, 27: 2, 28: 3, 4: 4, 5: 5, 29: 6, 39: 7, 3: 8, 40: 9, 31: 10, 10: 11}


def load_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("export ") and "=" in line:
                k, v = line[7:].split("=", 1)
                env[k] = v
    return env


class Relay:
    """One listening port; each connection is relayed to `target` and both
    directions are recorded (after `rewrite` on the server's bytes)."""

    def __init__(self, target, rewrite=None):
        self.target = target
        self.rewrite = rewrite
        self.sessions = []          # (client bytes, server bytes)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            s = socket.create_connection(self.target)
            rec = [bytearray(), bytearray()]
            self.sessions.append(rec)
            threading.Thread(target=self._pump, args=(c, s, rec[0], None), daemon=True).start()
            threading.Thread(target=self._pump, args=(s, c, rec[1], self.rewrite), daemon=True).start()

    @staticmethod
    def _pump(src, dst, log, rewrite):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if rewrite:
                    data = rewrite(data)
                log += data
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def ns_text(s):
    b = s.encode() + b"\0"
    return struct.pack("<i", len(b)) + b


def streams(raw):
    """Frames -> (normal-channel stream, number of frames); the first frame
    of a client's side is its peer block and is dropped by the caller."""
    out, frames, at = [], 0, 0
    while at + 8 <= len(raw):
        ch, n = struct.unpack_from("<ii", raw, at)
        out.append((ch, bytes(raw[at + 8:at + 8 + n])))
        at += 8 + n
        frames += 1
    return out


def split_record_and_messages(normal):
    (n,) = struct.unpack_from("<i", normal)
    record, rest = normal[:n], normal[n:]
    msgs = []
    while len(rest) >= 24:
        size, mtype, off, dlen, flags = struct.unpack_from("<iiiiB", rest)
        msgs.append((mtype, rest[24:24 + dlen], flags))
        rest = rest[24 + dlen:]
    return record, msgs, normal[n:]


def save(out, harness, data):
    d = os.path.join(out, harness)
    os.makedirs(d, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def reader_seed(msgs, protocol_byte=1):
    out = bytes([protocol_byte])
    for t, body, flags in msgs:
        if t in SELECTOR:
            out += struct.pack("<BBH", SELECTOR[t], flags & 1, len(body)) + body
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--env", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    env = load_env(a.env)
    db_port = env["QZ_STANDIN_DB_PORT"]
    db = Relay(("127.0.0.1", int(db_port)))
    assert len(str(db.port)) == len(db_port), "relay port of another width"
    ns = Relay(("127.0.0.1", int(env["QZ_GCN_PORT"])),
               rewrite=lambda b: b.replace(ns_text(db_port), ns_text(str(db.port))))
    run_env = dict(os.environ)
    run_env.update(env)
    run_env["QZ_GCN_PORT"] = str(ns.port)
    for args in (["-b", "tpch", "-o", "1"], ["-b", "tpch", "-o", "7"], ["-b", "nosuch_seed", "-o", "1"],
                 ["-b", "tpch", "-o", "-5"]):
        subprocess.run([a.tool] + args, env=run_env, capture_output=True, timeout=60)
    for relay, is_ns in ((ns, True), (db, False)):
        for client, server in relay.sessions:
            cframes = streams(client)
            sframes = streams(server)
            cnormal = b"".join(d for ch, d in cframes[1:] if ch == 0)
            snormal = b"".join(d for ch, d in sframes if ch == 0)
            if len(snormal) < 32 or len(cnormal) < 32:
                continue
            save(a.out, "frames", bytes([0, 5, 0]) + bytes(server))
            save(a.out, "frames", bytes([3, 1, 0]) + bytes(server))
            record, msgs, stream = split_record_and_messages(snormal)
            save(a.out, "peer_record", bytes([64]) + record)
            save(a.out, "peer_record", bytes([7]) + record)
            # The client's authentication object: item 6 of its record.
            crec, _, _ = split_record_and_messages(cnormal)
            ulen, count = struct.unpack_from("<ii", crec, 24)
            at = 32 + ulen
            for _ in range(count):
                ilen, iid = struct.unpack_from("<ii", crec, at)
                if iid == 6:
                    save(a.out, "security_object", b"\1" + crec[at + 8:at + ilen])
                at += ilen
            if is_ns:
                for t, body, _ in msgs:
                    if t == NS_RESOLVED:
                        save(a.out, "ns_answer", b"\0" + body)
                continue
            if stream:
                save(a.out, "gca_header", b"\x10\x00" + stream)
            # Each reply the client read, from the first message after a
            # query to its response, as one reader seed.
            reply = []
            for t, body, flags in msgs:
                reply.append((t, body, flags))
                if t in (RESPONSE, REJECT):
                    if any(m[0] in (TDESCR, TUPLES, ERROR, REJECT) for m in reply):
                        save(a.out, "client_reader", reader_seed(reply))
                    reply = []
    ns.sock.close()
    db.sock.close()


if __name__ == "__main__":
    main()
