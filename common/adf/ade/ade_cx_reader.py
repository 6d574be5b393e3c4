#!/usr/bin/python3
"""Reads a compiled-expression image and prints it field by field.

Written from the image's layout tables alone (header, segment records,
instructions, operands, constants; little-endian, offsets from the start of
the buffer), sharing nothing with the C++ builder, so the builder's tests
can compare what this reader sees with what they generated.

Usage: ade_cx_reader.py IMAGE  - prints lines:
  header major=.. minor=.. size=.. used=.. last_const=.. consts=.. vlts=.. hi_base=.. free_base=..
  seg S first=.. last=.. count=.. flags=..
  ins OFF next=.. op=.. n=..            (each instruction of the segment's chain)
  opr len=.. dt=.. base=.. off=.. prec=.. coll=..
  const OFF prev=.. len=.. dt=.. prec=.. coll=.. value=HEX   (newest first)
"""
import struct
import sys

HEADER = struct.Struct("<hhiii24x")          # 0..39
SEGMENT = struct.Struct("<8xiiiH2x")         # 24 bytes
TAIL = struct.Struct("<hhhh")                # 136..143
INSTR = struct.Struct("<ihh")                # 8 bytes
OPERAND = struct.Struct("<ihhqhh4x")         # 24 bytes
CONSTANT = struct.Struct("<iihhh2x")         # 16 bytes


def main(path):
    img = open(path, "rb").read()
    major, minor, size, used, last_const = HEADER.unpack_from(img, 0)
    consts, vlts, hi_base, free_base = TAIL.unpack_from(img, 136)
    print(f"header major={major} minor={minor} size={size} used={used} last_const={last_const} "
          f"consts={consts} vlts={vlts} hi_base={hi_base} free_base={free_base}")
    for s in range(4):
        first, last, count, flags = SEGMENT.unpack_from(img, 40 + 24 * s)
        print(f"seg {s + 1} first={first} last={last} count={count} flags={flags}")
        at, seen = first, 0
        while at != -1 and seen <= count:
            nxt, op, n = INSTR.unpack_from(img, at)
            print(f"ins {at} next={nxt} op={op} n={n}")
            for k in range(n):
                ln, dt, base, off, prec, coll = OPERAND.unpack_from(img, at + 8 + 24 * k)
                print(f"opr len={ln} dt={dt} base={base} off={off} prec={prec} coll={coll}")
            seen += 1
            if at == last:
                break
            at = nxt
    at = last_const
    while at != -1:
        prev, ln, dt, prec, coll = CONSTANT.unpack_from(img, at)
        value = img[at + 16:at + 16 + ln].hex()
        print(f"const {at} prev={prev} len={ln} dt={dt} prec={prec} coll={coll} value={value}")
        at = prev


if __name__ == "__main__":
    main(sys.argv[1])
