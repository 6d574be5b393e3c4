#!/usr/bin/python3
"""Writes hand-made seeds of several harnesses into fuzz/corpus:

client_reader: described replies (fuzz/client_reader_fuzz.cpp) whose
columns are read over several rows, so the general road picks a conversion
to keep (adh_fetch_plan) and the rows after go through it
(adh_fetch_value): every width of integer and float into 8-byte hosts and
into others (overflow included), NULLs after the plan, decimals into a
double and bytes that are no decimal, text into C strings (padded or not)
and varying hosts, compressed rows, national text, dates; and 'now' into
time and timestamp hosts, which both roads must read at one clock.

packed: integers of 32 bits (the operand bytes read as one, and the number
text) written as decimals (CVlpk beside CVl8pk), in range and past their
digits (fuzz/packed_fuzz.cpp).

The expedited channel, in every phase of a reply: client_reader (a
described reply, and pieces of a row with something between them),
fetch_route (embed/runtime/lq_fuzz.h), prefetch_stream
(embed/client/cgc_stream_fuzz.h), copy_into (embed/runtime/qzcopydrv_fuzz.h)
and copy_rows (the driver's interrupt poll, embed/runtime/qzcopy_fuzz.h):
an interrupt, an attention, a response, an acknowledgement, a descriptor,
and a frame without its whole message (forms 1 to 6 of
cgcfake::expedited); and gca_receive's order check (fuzz/gca_receive_fuzz.cpp):
whole messages cut by interrupts between any two bytes, taken by RECEIVEs
with and without a time-out.

What cannot stand in a reply, or stands behind its end: client_reader
(raw replies) with data nobody asked for, the answers of other requests, a
message of no known type that ends the server's group, the response again
behind the end (there at once, cut by an interrupt, or late), a misplaced
message that ends the group with the response behind it at once, later or
never, and waits after the reply that meet pieces begun and never ended,
a response, data or an unknown message.

usage: hand_seeds.py [OUTDIR]   (default: fuzz/corpus beside this script)
"""
import os
import struct
import sys

TYPES = ["int", "flt", "dec", "mny", "cha", "chr", "vch", "txt", "byte", "vbyte",
         "nchr", "nvchr", "ltxt", "boo", "dte", "adte", "tmw", "tsw", "inym", "inds"]
HOSTS = ["i1", "i2", "i4", "i8", "f4", "f8", "chr0", "chr8", "chr40", "cha12", "vch0", "vch10",
         "vch66", "byte8", "vbyte10", "nchr0", "nchr32", "nvchr34", "dec5_2", "dec15", "dec31_10",
         "dte", "adte", "tmw", "tsw", "inym", "inds", "raw8", "boo", "mny", "dbv_f8", "dbv_vch23", "dbv_dec7"]

def col(t, l=0, sc=0, host="i4", nullable=False, ind=False):
    return bytes([TYPES.index(t) | (0x80 if nullable else 0), l, sc,
                  HOSTS.index(host) | (0x80 if ind else 0)])

def reply(cols, rows, comp=False, proto68=True, pad=False, piece=0xf0):
    b0 = 0x2 | (1 if proto68 else 0) | (4 if pad else 0)
    head = bytes([b0, (len(cols) - 1) | (0x10 if comp else 0), piece])
    return head + b"".join(cols) + b"".join(rows)

i1 = lambda v: struct.pack("<b", v)
i2 = lambda v: struct.pack("<h", v)
i4 = lambda v: struct.pack("<i", v)
i8 = lambda v: struct.pack("<q", v)
f4 = lambda v: struct.pack("<f", v)
f8 = lambda v: struct.pack("<d", v)
N = b"\0"      # null byte: a value
NUL = b"\1"    # null byte: NULL

def vch(text, width):       # varchar of `width` characters, uncompressed
    return struct.pack("<H", len(text)) + text + b"\0" * (width - len(text))

def pk(digits, minus=False, p=None):
    """Packed decimal of the digit string at precision p (len(digits) when None)."""
    p = p or len(digits)
    nib = [int(c) for c in digits.rjust(p, "0")]
    if p % 2 == 0:
        nib = [0] + nib
    nib.append(0xD if minus else 0xC)
    return bytes(nib[i] << 4 | nib[i + 1] for i in range(0, len(nib), 2))

seeds = {}
# Integers and floats: kept conversions into 8-byte hosts, the others
# through the number plan (overflow included), NULLs after the plan.
seeds["kept_int_into_int8"] = reply([col("int", 2, host="i8"), col("int", 0, host="f8")],
                                    [i4(v) + i1(w) for v, w in ((1, 2), (-70000, -3), (2**31 - 1, 127))])
seeds["kept_float_into_double"] = reply([col("flt", 1, host="f8"), col("flt", 0, host="f8", nullable=True, ind=True)],
                                        [f8(a) + f4(b) + N for a, b in ((1.5, 2.5), (-1e300, 3.25))] +
                                        [f8(7.0) + f4(0) + NUL])
seeds["numbers_that_overflow"] = reply([col("int", 3, host="i2", ind=True), col("flt", 1, host="i4"),
                                        col("int", 2, host="f4")],
                                       [i8(a) + f8(b) + i4(c) for a, b, c in
                                        ((5, 1.0, 3), (100000, 1e20, -4), (-7, -2.5e9, 2**31 - 1), (2**40, 8.0, 0))])
seeds["nullable_numbers_after_the_plan"] = reply(
    [col("int", 2, host="i8", nullable=True, ind=True), col("int", 1, host="i1", nullable=True, ind=True),
     col("flt", 1, host="f4", nullable=True, ind=True)],
    [i4(4) + N + i2(9) + N + f8(0.5) + N, i4(0) + NUL + i2(0) + NUL + f8(0) + NUL,
     i4(-4) + N + i2(300) + N + f8(1e40) + N, i4(5) + NUL + i2(1) + N + f8(2) + NUL])
# Decimals into a double: the kept CVpkf, then bytes that are no decimal.
seeds["decimal_rows_into_double"] = reply(
    [col("dec", 9, 2, host="f8"), col("dec", 4, 0, host="f8", nullable=True, ind=True),
     col("dec", 9, 2, host="dbv_f8")],
    [pk("1234567890", True) + pk("12345") + N + pk("1"*10),
     pk("0000000001") + pk("00000") + NUL + pk("9"*10, True),
     bytes([0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x5C]) + bytes([0x12, 0x34, 0xFD]) + N + pk("5"*10),
     pk("9999999999") + pk("54321", True) + N + bytes([0xFF] * 6)])
seeds["decimal_into_decimal_and_text"] = reply(
    [col("dec", 9, 2, host="dec5_2"), col("dec", 14, 3, host="chr0"), col("dec", 4, 1, host="dec31_10")],
    [pk("1234567890") + pk("123456789012345", True) + pk("12345"),
     pk("0000012345", True) + pk("1") + pk("00001", True)])
# Text: kept copies into a C string (padded or not), texts too long for
# their variable, a varying host, bytes and text, national text.
for pad in (False, True):
    seeds["text_into_c_strings" + ("_padded" if pad else "")] = reply(
        [col("vch", 9, host="chr0"), col("cha", 7, host="chr8"), col("vch", 19, host="chr8", nullable=True, ind=True),
         col("txt", 4, host="chr40")],
        [vch(b"abc", 10) + b"fixed8xy" + vch(b"short", 20) + N + vch(b"t1", 5),
         vch(b"", 10) + b"12345678" + vch(b"a text longer than 8", 20) + N + vch(b"t12", 5),
         vch(b"0123456789", 10) + b"        " + vch(b"", 20) + NUL + vch(b"", 5)], pad=pad)
seeds["text_into_varying_and_fixed_hosts"] = reply(
    [col("cha", 11, host="vch10", ind=True), col("vch", 13, host="cha12"), col("byte", 7, host="byte8"),
     col("vbyte", 9, host="vbyte10"), col("chr", 5, host="vch0")],
    [b"hello world!" + vch(b"varchar text", 14) + b"\x00\x01\x02\x03\x04\x05\x06\x07" + vch(b"\xff\x00b", 10) + b"cccccc",
     b"x" * 12 + vch(b"", 14) + b"\xff" * 8 + vch(b"0123456789", 10) + b"c  c  "])
seeds["long_text_into_text_hosts"] = reply(
    [col("ltxt", 30, host="vch66"), col("txt", 15, host="dbv_vch23", nullable=True, ind=True)],
    [vch(b"long text value", 31) + vch(b"sixteen chars!!", 16) + N,
     vch(b"x" * 31, 31) + vch(b"", 16) + NUL,
     vch(b"", 31) + vch(b"q" * 16, 16) + N])
seeds["national_into_national_and_char"] = reply(
    [col("nchr", 3, host="nchr32"), col("nvchr", 5, host="chr40"), col("vch", 5, host="nvchr34")],
    [("abcd").encode("utf-16-le") + struct.pack("<H", 2) + "xy\u00e9\u20ac".encode("utf-16-le")[:12] + vch(b"hey", 6),
     ("\u00e9\u20ac\u4e2dZ").encode("utf-16-le") + struct.pack("<H", 6) + "\u00e9\u20ac\u4e2dZ12".encode("utf-16-le") + vch(b"", 6)])
# Compressed rows: counted text read where it lies, at its own length.
seeds["compressed_text_in_place"] = reply(
    [col("vch", 29, host="chr0"), col("vch", 9, host="vch10", nullable=True, ind=True), col("int", 2, host="i8")],
    [struct.pack("<H", 3) + b"abc" + struct.pack("<H", 2) + b"xy" + N + i4(1),
     struct.pack("<H", 0) + struct.pack("<H", 0) + NUL + i4(2),
     struct.pack("<H", 30) + b"z" * 30 + struct.pack("<H", 10) + b"0123456789" + N + i4(3)], comp=True)
# Every width of integer and float into both 8-byte hosts, a float into
# an 8-byte integer, and a host of another length.
seeds["every_number_width_into_8_bytes"] = reply(
    [col("int", 0, host="i8"), col("int", 1, host="f8"), col("int", 3, host="i8"), col("int", 3, host="f8"),
     col("flt", 0, host="f8"), col("flt", 1, host="i8"), col("int", 0, host="i4")],
    [i1(a) + i2(b) + i8(c) + i8(d) + f4(e) + f8(f) + i1(g) for a, b, c, d, e, f, g in
     ((1, 2, 3, 4, 5.5, 6.0, 7), (-128, -32768, -2**63, 2**62, -1e30, 1e300, 127), (0, 1, -1, -5, 0.0, -3.75, -1))])
seeds["byte_and_text_kinds_into_c_strings"] = reply(
    [col("byte", 5, host="chr0"), col("vbyte", 5, host="chr0"), col("ltxt", 5, host="chr0"),
     col("chr", 5, host="chr40"), col("txt", 5, host="chr8"), col("nchr", 1, host="chr0")],
    [b"bytes!" + vch(b"vb", 6) + vch(b"lt", 6) + b"c6c6c6" + vch(b"abcdef", 6) + "ab".encode("utf-16-le"),
     b"\x00\x01\x02\x03\x04\x05" + vch(b"", 6) + vch(b"ltltlt", 6) + b"      " + vch(b"", 6) + "\u00e9z".encode("utf-16-le"),
     b"zzzzzz" + vch(b"vbvbvb", 6) + vch(b"", 6) + b"x     " + vch(b"x", 6) + "zz".encode("utf-16-le")], pad=True)
# Dates, money and booleans go the general road every row.
seeds["dates_money_and_booleans"] = reply(
    [col("vch", 19, host="dte"), col("chr", 9, host="adte"), col("mny", 0, host="f8"), col("boo", 0, host="boo"),
     col("int", 2, host="mny")],
    [vch(b"2024-02-29 10:11:12", 20) + b"2001-01-01" + f8(1234.5) + b"\1" + i4(7),
     vch(b"yesterday", 20) + b"1999-12-31" + f8(-0.01) + b"\0" + i4(-7)])

# Both roads read 'now' at the harness's one clock.
seeds["now_into_time_and_timestamp"] = reply(
    [col("chr", 2, host="tmw", nullable=True, ind=True), col("chr", 2, host="tsw", nullable=True, ind=True),
     col("vch", 4, host="tsw")],
    [b"now" + N + b"now" + N + vch(b"today", 5), b"now" + N + b"NOW" + N + vch(b"now", 5)])


def packed(op, p1, s1, p2, s2, width, shown, flags, a, b, text):
    assert len(a) == p1 // 2 + 1 and len(b) == p2 // 2 + 1
    return bytes([op, p1, s1, p2, s2, width, shown, flags]) + a + b + text


packed_seeds = {
    "int32_into_decimal": packed(0, 10, 0, 12, 2, 20, 2, 0, struct.pack("<q", 12345)[:6], b"\0" * 7, b"-77"),
    "int32_past_its_digits": packed(1, 3, 1, 13, 0, 10, 0, 1, struct.pack("<h", 1000), b"\0" * 7, b"2147483647"),
    "negative_int32_into_decimal": packed(2, 14, 2, 5, 5, 30, 3, 2, struct.pack("<q", -5), b"\0" * 3,
                                          b"-2147483648"),
}

# ---- the expedited channel in every phase ----
FORMS = ["interrupt", "attention", "response", "iack", "tdescr", "absent"]


def reply_exp(cols, rows, form, where):
    """A described reply with expedited form `form` (1 to 6) at `where` (0
    before the descriptor, 1 and 2 a third and two thirds in, 3 before the
    response); pieces of 16 bytes so that rows straddle them."""
    b = reply(cols, rows, piece=0)
    return bytes([b[0] | form << 3 | where << 6]) + b[1:]


price_rows = [i8(v) + N for v in (5, -6, 7)]
for form in range(1, 7):
    for where in range(4):
        seeds["expedited_%s_%d" % (FORMS[form - 1], where)] = reply_exp(
            [col("int", 3, host="i8", nullable=True, ind=True)], price_rows, form, where)


def raw_msg(sel, flags, body):
    return bytes([sel, flags]) + struct.pack("<H", len(body)) + body


# Raw replies (byte 0 bit 1 clear): a descriptor of one 8-byte integer, its
# row cut in two pieces with an expedited form between them.
td_int8 = i4(8) + i4(0) + i4(1) + i4(1) + i4(0) + i4(8) + i2(30) + i2(0) + i4(0)
for form in range(1, 7):
    seeds["raw_row_cut_by_%s" % FORMS[form - 1]] = bytes([1]) + raw_msg(0, 1, td_int8) + \
        raw_msg(1, 0, i8(42)[:3]) + raw_msg(form - 1, 2, b"") + raw_msg(1, 1, i8(42)[3:])

# Raw replies of what cannot stand in them, or stands behind their end
# (flags: 1 end of data, 2 expedited, 4 end of group, 8 late, 16 behind the
# response, 32 each step of 300 ms of delay); byte 0 bits 3-5 a wait after
# the reply (4: of 3 s).
SEL = {"tdescr": 0, "tuples": 1, "response": 2, "trace": 6, "accept": 8, "event": 9, "s_etran": 10, "done": 11,
       "unknown": 15, "qc_id": 16, "cdata": 17, "prompt": 18, "ack": 20, "prreply": 21}
resp = i4(0) + i4(0) + i4(6) + b"\0" * 44
prompt_head = i4(0) + i4(0) + i4(8) + i4(1) + i4(20) + i4(0)
for name in ("qc_id", "cdata", "s_etran", "done"):
    seeds["raw_misplaced_%s" % name] = bytes([1]) + raw_msg(SEL[name], 0, resp[:20]) + raw_msg(SEL[name], 1, resp[20:])
seeds["raw_unknown_ending_the_group"] = bytes([1]) + raw_msg(SEL["unknown"], 1 | 4, b"abc")
# A misplaced message that ends the group, the harness's response behind it
# at once, 50 ms later, 50 ms later and late, or never (byte 0 bits 6-7).
for when, word in enumerate(("at_once", "later", "late", "never")):
    for name in ("unknown", "s_etran", "done", "ack", "prreply", "tuples", "accept"):
        seeds["raw_%s_ending_the_group_response_%s" % (name, word)] = bytes([1 | when << 6]) + \
            raw_msg(SEL[name], 0, resp[:20]) + raw_msg(SEL[name], 1 | 4, resp[20:])
# During a wait of 3 s after the reply: a response, rows, a descriptor, an
# unknown message.
for name in ("response", "tuples", "tdescr", "unknown"):
    seeds["raw_wait_meets_%s" % name] = bytes([1 | 4 << 3]) + raw_msg(SEL[name], 1 | 4 | 16 | 1 << 5, resp)
seeds["raw_response_again_behind"] = bytes([1]) + raw_msg(SEL["response"], 1 | 16, resp)
seeds["raw_response_again_late"] = bytes([1]) + raw_msg(SEL["response"], 1 | 8 | 16, resp)
seeds["raw_response_again_cut_by_an_interrupt"] = bytes([1]) + raw_msg(SEL["response"], 16, resp[:20]) + \
    raw_msg(0, 2 | 16, b"") + raw_msg(SEL["response"], 1 | 16, resp[20:])
for name in ("trace", "prompt", "event", "unknown"):
    body = prompt_head if name == "prompt" else b"tick"
    seeds["raw_wait_meets_%s_piece_then_nothing" % name] = bytes([1 | 4 << 3]) + \
        raw_msg(SEL[name], 8 | 16 | 1 << 5, body)
seeds["raw_poll_meets_an_event_then_the_response_again"] = bytes([1 | 1 << 3]) + \
    raw_msg(SEL["event"], 1 | 8 | 16, b"ev") + raw_msg(SEL["response"], 1 | 16, resp)

# fetch_route: an 8-byte integer column into an 8-byte host, rows in
# pieces of 3 bytes; the form before the descriptor, inside the rows,
# before the response.
route_seeds = {}
for form in range(1, 7):
    for at in (0, 3, 15):
        route_seeds["expedited_%s_%d" % (FORMS[form - 1], at)] = bytes([3, 0, 2, form << 1 | at << 4]) + \
            i8(5) + i8(-6) + i8(7)
# A query id, copy data before the second row; the response again, late.
route_seeds["misplaced_qc_id"] = bytes([3, 0, 2 | 1 << 6, 1 << 4]) + i8(5) + i8(-6) + i8(7)
route_seeds["misplaced_cdata"] = bytes([3, 0, 2 | 1 << 6, 2 << 4]) + i8(5) + i8(-6) + i8(7)
route_seeds["response_again_late"] = bytes([3, 0, 2 | 3 << 6, 1 << 4]) + i8(5) + i8(-6) + i8(7)

# prefetch_stream: rows of 4 bytes, 3 wanted; tuples, a form, tuples and
# the response; then the next fetch's answer.
stream_seeds = {}


def stream_msg(sel, body):
    return bytes([sel]) + struct.pack("<H", len(body)) + body


resp3 = i4(0) + i4(0) + i4(3) + b"\0" * 44
for form in range(1, 7):
    stream_seeds["expedited_%s" % FORMS[form - 1]] = struct.pack("<H", 4) + bytes([3, 5]) + \
        stream_msg(0, i4(1) + i4(2)) + stream_msg(0xf0 + form - 1, b"") + stream_msg(0, i4(3)) + \
        stream_msg(2, resp3) + stream_msg(0, i4(4)) + stream_msg(2, i4(0) + i4(0x10) + i4(1) + b"\0" * 44)

# copy_into: rows of one integer in pieces of 64 bytes (32 rows), the form
# before the second piece or the response.
copy_into_seeds = {}
ints32 = b"".join(i4(v) for v in range(32))
for form in range(1, 7):
    for piece in (1, 31):
        copy_into_seeds["expedited_%s_%d" % (FORMS[form - 1], piece)] = bytes([0x80, form | piece << 3]) + ints32

# copy_rows: the driver over a long nvarchar column, the form at its poll
# (all but a frame without its message, which the poll cannot tell from
# nothing, stop the copy).
copy_rows_seeds = {}
for form in range(1, 7):
    name = ("poll_%s" if FORMS[form - 1] == "absent" else "stop_poll_%s") % FORMS[form - 1]
    copy_rows_seeds[name] = bytes([9, form]) + "6 h\u00e9llo0 \n0 \n".encode()

# gca_receive (fuzz/gca_receive_fuzz.cpp), the order check: a long
# message in three pieces and a response, cut by interrupts inside a
# header, inside data and between pieces, taken with a small and a large
# room.
receive_seeds = {}
pieces = bytes([2, 0, 40]) + bytes(range(40)) + bytes([2, 0, 40]) + bytes(range(40, 80)) + \
    bytes([2, 1, 20]) + bytes(range(80, 100)) + bytes([7, 1, 56]) + i4(0) + i4(0) + i4(2222) + b"\0" * 44
for room in (1, 31):
    receive_seeds["order_room_%d" % (8 * (1 + room))] = bytes([0x80, room, 3]) + pieces + bytes([9, 30, 0, 40, 63, 100])
# The same taken by polls (room 16) and by RECEIVEs of 1 ms (room 256).
for room, mode, name in ((1, 0xC0, "polls"), (31, 0xE0, "timed")):
    receive_seeds["order_room_%d_%s" % (8 * (1 + room), name)] = \
        bytes([mode, room, 3]) + pieces + bytes([9, 30, 0, 40, 63, 100])

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
for harness, group in (("client_reader", seeds), ("packed", packed_seeds), ("fetch_route", route_seeds),
                       ("prefetch_stream", stream_seeds), ("copy_into", copy_into_seeds),
                       ("copy_rows", copy_rows_seeds), ("gca_receive", receive_seeds)):
    os.makedirs(os.path.join(top, harness), exist_ok=True)
    for name, data in group.items():
        with open(os.path.join(top, harness, name), "wb") as f:
            f.write(data)
