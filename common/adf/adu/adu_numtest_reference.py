#!/usr/bin/python3
"""Checks the numeric tests and numericnorm against Python's float and decimal.

usage: adu_numtest_reference.py RESULTS

RESULTS has one case per line, fields separated by ';':

  DEC;TEXT;INT;DECIMAL;FLOAT;NORM

DEC is the session's decimal character, TEXT the value's bytes in
hexadecimal, INT, DECIMAL and FLOAT the answers of is integer, is decimal
and is float (1 or 0), NORM the 10 bytes of numericnorm in hexadecimal.

The references: is float is float(text); is decimal is decimal.Decimal(text)
with at most 39 digits (exponent forms: float(text) below 1e39 in
magnitude); is integer is an integral Decimal(text) (exponent forms:
float(text)) inside the 64-bit range; numericnorm is the tag and the
big-endian bytes of float(text), or 'd' and the text's bytes. The rows of
INTENDED say where the answers differ on purpose; the run counts how often
each applied. Any difference no row explains is printed and fails the run.
"""
import decimal
import itertools
import math
import re
import struct
import sys

TWO63 = 2 ** 63


def as_float(t):
    try:
        return float(t)
    except ValueError:
        return None


def as_decimal(t):
    try:
        d = decimal.Decimal(t)
    except decimal.InvalidOperation:
        return None
    return d if d.is_finite() else None


def reference(t, raw):
    """(is integer, is decimal, is float, numericnorm) of text t as Python
    reads it; numericnorm of a non-number holds the raw text's bytes."""
    f = as_float(t)
    if f is not None and not math.isfinite(f):
        f = None
    if 'e' in t or 'E' in t:
        is_int = f is not None and -TWO63 < f < TWO63 and f == int(f)
        is_dec = f is not None and -1e39 < f < 1e39
    else:
        d = as_decimal(t)
        is_int = d is not None and d == d.to_integral_value() and -TWO63 <= d < TWO63
        is_dec = False
        if d is not None:
            _, digits, e = d.as_tuple()
            digits = list(digits)
            while len(digits) > 1 and digits[0] == 0:
                digits.pop(0)
            significant = 0 if d == 0 else len(digits)
            is_dec = max(significant + e, 0) + max(-e, 0) <= 39
    if f is None:
        norm = (b'd' + raw.encode('latin-1') + b'\0' * 9)[:10]
    else:
        norm = bytes([10 if f < 0 else 11]) + struct.pack('>d', f) + b'\0'
    return (int(bool(is_int)), int(bool(is_dec)), int(f is not None), norm.hex())


def cut(t, dc):
    return t[:63]


def comma(t, dc):
    """',' is the decimal character: Python reads it as '.', and a '.' is
    then no number character at all."""
    return t.replace('.', '\x01').replace(',', '.')


def empty(t, dc):
    return '0' if t.strip() == '' else t


def cvaf_grammar(t, dc):
    """The text conversion's own grammar, as Python would need it written:
    blanks may follow a sign, stand before and after the 'e'; a mantissa or
    an exponent without digits reads as 0; nothing may follow the exponent;
    a value below the smallest double does not read."""
    m = re.match(r'^(\s*)([+-]?)\s*', t)
    lead, sign, rest = m.group(1), m.group(2), t[m.end():]
    rest = re.sub(r'\s*([eE])\s*', r'\1', rest)
    mant = re.match(r'^[0-9]*\.?[0-9]*', rest).group(0)
    if not re.search(r'[0-9]', mant):
        rest = '0' + rest
    if re.search(r'[eE][+-]?$', rest):
        rest += '0'
    if re.search(r'[eE][+-]?[0-9]*\s+$', rest):
        rest += 'x'
    u = lead + sign + rest
    f = as_float(u)
    if f == 0.0 and re.search(r'[1-9]', re.match(r'^[0-9.]*', rest).group(0)):
        u += 'x'
    return u


# Intended differences: (name, applies to (text, decimal character), the
# text Python is given instead). Rows combine; each is counted when the
# answers agree only with it.
INTENDED = [
    ("only the first 63 bytes are read", lambda t, dc: len(t) > 63, cut),
    ("the session's decimal character is ','", lambda t, dc: dc == ',', comma),
    ("an empty or all-blank text reads as 0", lambda t, dc: t[:63].strip() == '', empty),
    ("the conversion's grammar (blanks by the sign and the 'e', no digits read as 0, no underflow)",
     lambda t, dc: True, cvaf_grammar),
]


def explain(t, dc, ours):
    """The rows whose combination makes Python agree, or None."""
    rows = [r for r in INTENDED if r[1](t, dc)]
    for k in range(len(rows) + 1):
        for combo in itertools.combinations(rows, k):
            u = t
            for _, _, transform in combo:
                u = transform(u, dc)
            if ours == reference(u, t[:63]):
                return [name for name, _, _ in combo]
    return None


def main():
    used = {name: 0 for name, _, _ in INTENDED}
    bad = []
    total = 0
    for line in open(sys.argv[1]):
        line = line.rstrip('\n')
        if not line:
            continue
        dc, text, i, d, f, norm = line.split(';')
        t = bytes.fromhex(text).decode('latin-1')
        ours = (int(i), int(d), int(f), norm)
        total += 1
        names = explain(t, dc, ours)
        if names is None:
            bad.append((dc, repr(t), ours, reference(t, t[:63])))
            continue
        for n in names:
            used[n] += 1
    print(f"numeric tests: {total} texts, {len(bad)} unexplained differences")
    for name, n in used.items():
        print(f"  intended: {name}: {n}")
    for b in bad[:30]:
        print(f"  DIFF decimal {b[0]} text {b[1]}: ours {b[2]} python {b[3]}")
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
