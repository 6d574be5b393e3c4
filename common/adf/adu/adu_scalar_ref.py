#!/usr/bin/env python3
"""Reference cases for the scalar functions, computed with Python's own
zlib, socket, bytes and integers. One case a line, fields separated by
blanks, byte strings in hex ("-" for empty):

    hash  <bytes> <signed 32-bit result>
    hex   <bytes> <upper-case digits>
    unhex <text as hex> <bytes | err>
    ip    <text as hex> <4 or 16 address bytes | err>
    bit   <op> <a> <b> <result>          (op: and or xor add not)

hash: for bytes below 0x80 the register that starts at 0xFFFFFFFF and is
not inverted at the end is the complement of zlib.crc32.
ip: inet_pton for texts with a colon, inet_aton otherwise, except for the
intended differences listed in INTENDED (groups are decimal only, and a
zone suffix of digits is accepted and skipped).
"""
import random
import socket
import zlib

rng = random.Random(20261214)


def h(b):
    return b.hex() if b else "-"


def signed32(u):
    return u - (1 << 32) if u & 0x80000000 else u


out = []
for n in list(range(0, 40)) + [255, 1000]:
    data = bytes(rng.randrange(0x80) for _ in range(n))
    out.append("hash %s %d" % (h(data), signed32(~zlib.crc32(data) & 0xFFFFFFFF)))
for n in range(0, 30):
    data = bytes(rng.randrange(256) for _ in range(n))
    out.append("hex %s %s" % (h(data), data.hex().upper() or "-"))
    text = data.hex()
    if rng.randrange(2):
        text = text.upper()
    out.append("unhex %s %s" % (h(text.encode()), h(bytes.fromhex(text))))
for text in ["4g", "abc", "0x41", "4 1"]:
    out.append("unhex %s err" % h(text.encode()))

IP_TEXTS = [
    "10.1.2.3", "0.0.0.0", "255.255.255.255", "256.1.1.1", "1.2.3", "10.1", "7", "1.2.3.4.5",
    "1.2.3.4.5.6", "1..2.3", "1.2.3.", "a.b.c.d", "1.2.3.-4", "", " 1.2.3.4",
    "::1", "::", "1::", "fe80::1", "FE80::ABCD", "2001:db8::8:800:200c:417a", "1:2:3:4:5:6:7:8",
    "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "::ffff:1.2.3.4", "::1.2.3.4", "1::2::3", ":::",
    "12345::", "1:2:3:4:5:6:1.2.3.4", "::ffff:1.2.3", "::ffff:256.1.1.1", "g::1", "1:2:3:4:5:6:7::",
    ".1.2.3", "1.2..3", "1:2:3:4:5:6:7:", ":1::2", "1::2:", ":1:2:3:4:5:6:7", "::ffff:1.2.3.4.5",
    "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3.4:5", "::2:3:4:5:6:7:8", "1::3:4:5:6:7:8", "::1:2:3:4:5:6:7:8",
    "::2:3:4:5:6:1.2.3.4",
]
# Where this system answers otherwise by design, and what it answers.
INTENDED = {
    "0x10.1.1.1": "err",            # no hexadecimal groups
    "010.1.1.1": "0a010101",        # leading zeros are decimal, not octal
    "fe80::1%25": "fe800000000000000000000000000001",   # digits-only zone skipped
    "1::2%3": "00010000000000000000000000000002",
    "fe80::1%eth0": "err",
    "1.2.3.4%1": "err",             # a zone only after two colons
}


def reference(text):
    try:
        if ":" in text:
            return socket.inet_pton(socket.AF_INET6, text).hex()
        if text == "" or text != text.strip():
            return "err"
        return socket.inet_aton(text).hex()
    except OSError:
        return "err"


for text in IP_TEXTS:
    out.append("ip %s %s" % (h(text.encode()), reference(text)))
for text, answer in INTENDED.items():
    out.append("ip %s %s" % (h(text.encode()), answer))

for _ in range(60):
    la, lb = rng.randrange(1, 9), rng.randrange(1, 9)
    a = bytes(rng.randrange(256) for _ in range(la))
    b = bytes(rng.randrange(256) for _ in range(lb))
    n = max(la, lb)
    x, y = int.from_bytes(a, "big"), int.from_bytes(b, "big")
    for op, v in (("and", x & y), ("or", x | y), ("xor", x ^ y), ("add", (x + y) % (1 << (8 * n)))):
        out.append("bit %s %s %s %s" % (op, h(a), h(b), v.to_bytes(n, "big").hex()))
    out.append("bit not %s - %s" % (h(a), (~x & ((1 << (8 * la)) - 1)).to_bytes(la, "big").hex()))

print("\n".join(out))
