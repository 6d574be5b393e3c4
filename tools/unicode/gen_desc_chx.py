#!/usr/bin/python3
"""Write the character-set description files ("desc.chx") the installation ships.

Usage: /usr/bin/python3 tools/unicode/gen_desc_chx.py CHARSETS_DIR

Writes CHARSETS_DIR/iso88591/desc.chx and CHARSETS_DIR/utf8/desc.chx, 768
bytes each: 256 little-endian u16 attributes, then 256 case partners
(docs/charset-desc.md).

- iso88591: the Latin-1 classification, the same as the built-in table.
- utf8: the Latin-1 classification of the ASCII bytes; bytes 0x80..0xFF have
  no attributes and are their own case partner, since in UTF-8 the attributes
  of a character of two or more bytes come from the Unicode tables.
"""
import os
import struct
import sys


def latin1_attr(c):
    upper = ord("A") <= c <= ord("Z") or (0xC0 <= c <= 0xDE and c != 0xD7)
    lower = ord("a") <= c <= ord("z") or (0xE0 <= c <= 0xFE and c != 0xF7)
    caseless = c in (0xDF, 0xFF)
    digit = ord("0") <= c <= ord("9")
    alpha = upper or lower or caseless
    punct = 0x21 <= c <= 0x7E and not chr(c).isalnum() and c != ord("_")
    a = 0
    a |= 0x1 if upper else 0
    a |= 0x2 if lower else 0
    a |= 0x4 if caseless else 0
    a |= 0x8 if digit else 0
    a |= 0x10 if (0x09 <= c <= 0x0D or c == 0x20) else 0
    a |= 0x20 if (c == 0x20 or punct or c == ord("_") or 0xA0 <= c <= 0xBF or c in (0xD7, 0xF7)) else 0
    a |= 0x40 if (c < 0x20 or 0x7F <= c <= 0x9F) else 0
    a |= 0x200 if (alpha or c == ord("_")) else 0
    a |= 0x400 if (digit or chr(c) in "#$@") else 0
    a |= 0x800 if chr(c) in "0123456789ABCDEFabcdef" else 0
    a |= 0x1000 if punct else 0
    return a


def latin1_case(c):
    if ord("A") <= c <= ord("Z") or (0xC0 <= c <= 0xDE and c != 0xD7):
        return c + 0x20
    if ord("a") <= c <= ord("z") or (0xE0 <= c <= 0xFE and c != 0xF7):
        return c - 0x20
    return c


def desc(ascii_only):
    attrs = [latin1_attr(c) if (c < 0x80 or not ascii_only) else 0 for c in range(256)]
    cases = [latin1_case(c) if (c < 0x80 or not ascii_only) else c for c in range(256)]
    data = struct.pack("<256H", *attrs) + bytes(cases)
    assert len(data) == 768
    return data


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_desc_chx.py CHARSETS_DIR")
    for name, ascii_only in (("iso88591", False), ("utf8", True)):
        d = os.path.join(sys.argv[1], name)
        os.makedirs(d, exist_ok=True)
        tmp = os.path.join(d, "desc.chx.tmp")
        with open(tmp, "wb") as f:
            f.write(desc(ascii_only))
        os.replace(tmp, os.path.join(d, "desc.chx"))


if __name__ == "__main__":
    main()
