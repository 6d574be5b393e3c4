#!/usr/bin/python3
"""msgc: compile message texts (messages/*.msg) into the two message files
of one language directory, "fast_v4.mnx" and "slow_v4.mnx".

    /usr/bin/python3 tools/msgc/msgc.py -o <language dir> <file.msg>...

Source line:  <0xSTATUS>  <NAME>  <SQLSTATE>  <text>
(blank lines and lines starting with '#' are skipped). Any malformed line,
or a status number or name given twice across all inputs, stops the
compiler with "file:line: reason" on standard error and exit status 1;
nothing is written then. Both files are written under temporary names and
renamed into place, so a reader never sees half a file.

Fast file (little-endian):
    0          u32 class count N
    4 + 12*c   u32 message count, u32 data length, u32 data offset
    offset     message-count texts, each NUL-ended; b"\\xff" = no message

Slow file (little-endian, 2048-byte blocks):
    block 0    u32 0x029A0004, i32 F, 510 u32 index values
    block i    (0 < i < G) 512 more index values; G = ((F + 1) >> 9) + 1
    block G+k  data block k: records in ascending status order
    record     i16 reclen, i16 textlen, u32 status, i16 namelen,
               char[5] SQLSTATE, name, TAB, text, NUL
The index value of a data block is the highest status it holds.
"""

import os
import re
import struct
import sys

FAST_BIT = 0x10000000
BLOCK = 2048
INDEX0 = 510
INDEXN = 512
RECHDR = 15
VERSION = 0x029A0004
MAX_TEXT = 1500            # ERget's buffer holds no more
MAX_NAME = 64
MAX_RECORD = 1536          # name, TAB, text and NUL must fit the lookup's work area

LINE_RE = re.compile(r"^(\S+)[ \t]+(\S+)[ \t]+(\S+)[ \t]+(\S.*)$")
NAME_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
SQLSTATE_RE = re.compile(r"^[0-9A-Z]{5}$")
ESCAPES = {ord("r"): b"\r", ord("n"): b"\n", ord("t"): b"\t"}


class SourceError(Exception):
    pass


def convert_text(raw):
    """Check the directives of one text and turn %!r, %!n, %!t into the
    control characters they stand for. A bare %! stays: at run time it
    writes CR, LF and TAB."""
    out = bytearray()
    i, n = 0, len(raw)
    while i < n:
        b = raw[i]
        if b != ord("%"):
            out.append(b)
            i += 1
            continue
        if i + 1 >= n:
            raise SourceError("'%' at the end of the text (write '%%' for a percent sign)")
        c = raw[i + 1]
        if c == ord("%"):
            if i + 2 >= n:
                # The formatter drops a percent sign among the last two
                # characters of a text, so "%%" cannot end it.
                raise SourceError("'%%' cannot end a text: it would be dropped")
            out += b"%%"
            i += 2
        elif c == ord("!"):
            if i + 2 < n and raw[i + 2] in ESCAPES:
                out += ESCAPES[raw[i + 2]]
                i += 3
            else:
                if i + 2 >= n:
                    raise SourceError("'%!' cannot end a text: it would be dropped")
                out += b"%!"
                i += 2
        elif ord("0") <= c <= ord("9"):
            if i + 2 >= n or raw[i + 2] not in b"cdufx":
                raise SourceError("parameter %%%c needs a conversion letter c, d, u, x or f" % c)
            out += raw[i:i + 3]
            i += 3
        else:
            raise SourceError("unknown directive '%%%c'" % c)
    return bytes(out)


def parse_line(raw):
    """One source line (bytes, no line end) -> (status, name, sqlstate, text)."""
    try:
        line = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise SourceError("the line is not UTF-8")
    m = LINE_RE.match(line)
    if not m:
        raise SourceError("expected '<0xSTATUS> <NAME> <SQLSTATE> <text>'")
    st, name, sqlstate, text = m.groups()
    if not re.match(r"^0[xX][0-9A-Fa-f]{1,8}$", st):
        raise SourceError("status '%s' is not a hexadecimal number written with 0x" % st)
    status = int(st, 16)
    if status == 0 or status > 0x1FFFFFFF:
        raise SourceError("status 0x%X is outside 0x1 .. 0x1FFFFFFF" % status)
    if not NAME_RE.match(name) or len(name) > MAX_NAME:
        raise SourceError("bad message name '%s'" % name)
    if not SQLSTATE_RE.match(sqlstate):
        raise SourceError("SQLSTATE '%s' is not five characters of 0-9 and A-Z" % sqlstate)
    body = convert_text(text.rstrip().encode("utf-8"))
    if b"\0" in body:
        raise SourceError("the text holds a NUL byte")
    if body == b"\xff":
        raise SourceError("the text cannot be the single byte 0xFF")
    if len(body) > MAX_TEXT:
        raise SourceError("the text is %d bytes long; at most %d" % (len(body), MAX_TEXT))
    if len(name) + len(body) + 2 > MAX_RECORD:
        raise SourceError("name and text together are too long (at most %d bytes)" % (MAX_RECORD - 2))
    return status, name, sqlstate, body


def read_sources(paths):
    """All messages of all files, checked for duplicates."""
    by_status, by_name, messages = {}, {}, []
    errors = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        for lineno, raw in enumerate(data.split(b"\n"), 1):
            raw = raw.rstrip(b"\r")
            if not raw.strip() or raw.lstrip().startswith(b"#"):
                continue
            where = "%s:%d" % (path, lineno)
            try:
                status, name, sqlstate, text = parse_line(raw)
            except SourceError as e:
                errors.append("%s: %s" % (where, e))
                continue
            if status in by_status:
                errors.append("%s: status 0x%08X is already defined at %s" % (where, status, by_status[status]))
                continue
            if name in by_name:
                errors.append("%s: name %s is already defined at %s" % (where, name, by_name[name]))
                continue
            by_status[status] = where
            by_name[name] = where
            messages.append((status, name, sqlstate, text))
    if errors:
        raise SourceError("\n".join(errors))
    messages.sort()
    return messages


def build_fast(messages):
    classes = {}
    for status, _name, _ss, text in messages:
        if status & FAST_BIT:
            cls = (status >> 16) & 0xFFF
            classes.setdefault(cls, {})[status & 0xFFFF] = text
    nclass = max(classes) + 1 if classes else 0
    head = bytearray(struct.pack("<I", nclass))
    blocks = []
    offset = 4 + 12 * nclass
    for c in range(nclass):
        texts = classes.get(c)
        if not texts:
            head += struct.pack("<III", 0, 0, 0)
            continue
        count = max(texts) + 1
        data = b"".join(texts.get(n, b"\xff") + b"\0" for n in range(count))
        head += struct.pack("<III", count, len(data), offset)
        blocks.append(data)
        offset += len(data)
    return bytes(head) + b"".join(blocks)


def build_slow(messages):
    data_blocks, index = [], []
    block = bytearray()
    last = None
    for status, name, sqlstate, text in messages:
        nm = name.encode("ascii")
        rec = struct.pack("<hhIh", 0, len(text), status, len(nm)) + sqlstate.encode("ascii") + nm + b"\t" + text + b"\0"
        assert len(rec) <= BLOCK
        rec = struct.pack("<h", len(rec)) + rec[2:]
        if len(block) + len(rec) > BLOCK:
            data_blocks.append(bytes(block).ljust(BLOCK, b"\0"))
            index.append(last)
            block = bytearray()
        block += rec
        last = status
    if block:
        data_blocks.append(bytes(block).ljust(BLOCK, b"\0"))
        index.append(last)
    nblocks = len(data_blocks)
    g = ((nblocks + 1) >> 9) + 1
    head = struct.pack("<Ii", VERSION, nblocks) + b"".join(struct.pack("<I", v) for v in index)
    index_area = head.ljust(g * BLOCK, b"\0")
    return index_area + b"".join(data_blocks)


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    args = argv[1:]
    if len(args) < 3 or args[0] != "-o":
        sys.stderr.write("usage: msgc.py -o <language directory> <file.msg>...\n")
        return 2
    outdir, sources = args[1], args[2:]
    try:
        messages = read_sources(sources)
    except SourceError as e:
        sys.stderr.write("msgc: error: %s\n" % str(e).replace("\n", "\nmsgc: error: "))
        return 1
    except OSError as e:
        sys.stderr.write("msgc: error: %s\n" % e)
        return 1
    os.makedirs(outdir, exist_ok=True)
    write_atomic(os.path.join(outdir, "fast_v4.mnx"), build_fast(messages))
    write_atomic(os.path.join(outdir, "slow_v4.mnx"), build_slow(messages))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
