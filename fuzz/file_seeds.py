#!/usr/bin/python3
"""Writes the seed corpora of the file readers' harnesses from a built
installation tree: the message files, every zone file, the tail of the
Unicode collation file, the character-set maps with the alias table, and
small local collation tables (none is installed) with values to order.

usage: file_seeds.py --system BUILD/inst --out fuzz/corpus

Each seed is framed as its harness reads it (fuzz/<name>_fuzz.cpp).
"""

import argparse
import os
import struct

ENTRIES = 65536 * 56  # the collation file's entries; F, G and records follow


def write(out, harness, name, data):
    d = os.path.join(out, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def msg_files(files, out):
    fast = read(os.path.join(files, "english", "fast_v4.mnx"))
    slow = read(os.path.join(files, "english", "slow_v4.mnx"))
    for flags, name in ((0, "english"), (1, "english_test_mode")):
        write(out, "msg_files", name, bytes([flags]) + struct.pack("<H", len(fast)) + fast + slow)


def zone_file(files, out):
    top = os.path.join(files, "zoneinfo")
    for root, _, names in os.walk(top):
        for n in sorted(names):
            rel = os.path.relpath(os.path.join(root, n), top)
            write(out, "zone_file", rel.replace("/", "-"), read(os.path.join(root, n)))


def ucoll_file(files, out):
    udefault = read(os.path.join(files, "collation", "udefault"))
    f = struct.unpack_from("<Q", udefault, ENTRIES)[0]
    tail = udefault[ENTRIES:ENTRIES + 16 + f]
    write(out, "ucoll_file", "installed", bytes([0, 0]) + tail)
    # No records; 'A' and U+00C6 patched with weights of their own.
    patch = struct.pack("<H4HiI", 0x41, 0x2000, 0x20, 0x8, 0, 0, 0x10)
    patch += struct.pack("<H4HiI", 0xC6, 0x2001, 0x20, 0x2, 0, 0, 0x10)
    write(out, "ucoll_file", "no_records", bytes([1, 2]) + patch + struct.pack("<QQ", 0, 0))


def lcoll_table(rules, weights):
    t = bytearray(1024)
    for b in range(256):
        struct.pack_into("<h", t, 2 * b, 16 * b)
    for b, w in weights.items():
        struct.pack_into("<h", t, 2 * b, w)
    struct.pack_into("<hh", t, 512, len(rules), 17870)
    for i, (char, flags, match, nomatch) in enumerate(rules):
        struct.pack_into("<BBhh", t, 516 + 6 * i, char, flags, match, nomatch)
    return bytes(t)


def lcoll_file(out):
    c, h = ord("c"), ord("h")
    tables = {
        # ch between c and d, '.' ignored, 0xE6 sorting as the two weights of ae.
        "ch_ae": lcoll_table([(h, 0, 16 * c + 8, 16 * c), (0, 1, 16 * ord("a"), 16 * ord("e"))],
                             {c: -0x8000, ord("."): 0x7FFF, 0xE6: -0x8000 | 1}),
        "plain": lcoll_table([], {}),
    }
    values = [(0, b"chair", b"c%r"), (2, b"Ch.AIR", b"[a-d]h%"), (1, b"\xe6x", b"aex"), (12, b"a b c", b"a_c\\%")]
    for tname, table in tables.items():
        for i, (flags, v1, v2) in enumerate(values):
            seed = bytes([flags]) + struct.pack("<H", len(table)) + table + bytes([len(v1)]) + v1 + v2
            write(out, "lcoll_file", "%s_%d" % (tname, i), seed)


def charset_map(files, out):
    maps = os.path.join(files, "ucharmaps")
    alias = read(os.path.join(maps, "aliasmaptbl"))
    for n in sorted(os.listdir(maps)):
        if n != "aliasmaptbl":
            write(out, "charset_map", n, struct.pack("<H", len(alias)) + alias + read(os.path.join(maps, n)))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--system", required=True, help="the installation tree (QZ_SYSTEM)")
    p.add_argument("--out", required=True, help="the corpus directory (fuzz/corpus)")
    a = p.parse_args()
    files = os.path.join(a.system, "varnel", "files")
    msg_files(files, a.out)
    zone_file(files, a.out)
    ucoll_file(files, a.out)
    lcoll_file(a.out)
    charset_map(files, a.out)


if __name__ == "__main__":
    main()
