#!/usr/bin/python3
"""Checks national-character results against Python's codecs and str.

usage: adu_nvchr_reference.py RESULTS

RESULTS has one case per line, fields separated by ';', units and bytes as
space-separated hexadecimal:

  enc;UNITS;BYTES                 UCS-2 units encoded as UTF-8
  dec;BYTES;UNITS                 UTF-8 bytes decoded into UCS-2
  l2u;CODEC;BYTES;STATUS;UNITS    local text to UCS-2 (STATUS: ok or the
                                  hexadecimal status)
  u2l;CODEC;UNIT;STATUS;BYTES     one UCS-2 unit to local text
  case;FORM;MODE;UNITS;RESULT     upper or lower, normalised to NFC or NFD
  fn;NAME;ARGS;CAP;UNITS;RESULT   a string function: integer arguments
                                  (space-separated), result capacity in
                                  units, operand units (a second operand
                                  after '|'), the result units or integer

The references are str.encode/bytes.decode (utf-8 and utf-16-le with
surrogatepass, and the named codec), str.upper/lower followed by
unicodedata.normalize, and Python's slicing and searching. The rows of
INTENDED say where the results differ on purpose; each row is a test that
explains a difference, and the run counts how often each applied. Any
difference no row explains is printed and fails the run.
"""
import re
import sys
import unicodedata

INTENDED = {
    'C1 controls': 'the C library maps bytes 0x80-0x9F of EUC-KR to U+0080-U+009F; Python refuses them',
    'EUC-KR extras': 'the C library maps 0xA2E8 (U+327E) and 0xA4D4 (U+3164); Python refuses them, '
                     'and writes the Hangul syllables outside the set as eight-byte sequences that '
                     'start with 0xA4D4, which have no local form here',
    'singleton chain': 'a unit without a local form converts as the character whose one-unit '
                       'decomposition it is, when that one has a local form',
    'final sigma': 'capital sigma lowers to the final form unless the next unit that is not '
                   'case-ignorable is cased; Python also looks back',
    'normalisation': 'the mapped text is normalised as the collation file does it (Hangul and '
                     'composition exclusions kept whole, one reordering pass, trailing U+0000 dropped '
                     'when recomposing)',
}
applied = {k: 0 for k in INTENDED}


def units_text(hexunits):
    b = b''.join(int(h, 16).to_bytes(2, 'little') for h in hexunits.split())
    return b.decode('utf-16-le', 'surrogatepass')


def text_units(s):
    b = s.encode('utf-16-le', 'surrogatepass')
    return ' '.join('%04X' % int.from_bytes(b[i:i + 2], 'little') for i in range(0, len(b), 2))


def hexbytes(h):
    return bytes(int(x, 16) for x in h.split())


def norm_units(h):
    return ' '.join('%04X' % int(x, 16) for x in h.split())


def singleton_of(u):
    """Characters whose canonical decomposition is the one character u."""
    want = '%04X' % u
    return [chr(c) for c in range(0x10000)
            if not 0xD800 <= c <= 0xDFFF and unicodedata.decomposition(chr(c)) == want]


SINGLETONS = None


def check_enc(units, got):
    exp = units_text(units).encode('utf-8', 'surrogatepass')
    return exp == hexbytes(got)


def check_dec(data, got):
    exp = hexbytes(data).decode('utf-8', 'surrogatepass')
    return text_units(exp) == norm_units(got)


def check_l2u(codec, data, status, got):
    try:
        exp = hexbytes(data).decode(codec)
    except UnicodeDecodeError:
        exp = None
    if exp is not None:
        return status == 'ok' and text_units(exp) == norm_units(got)
    if status == '25015':
        return True
    b = hexbytes(data)
    if status == 'ok' and codec == 'euc_kr':
        for row, alt in (('C1 controls', c1_decode(b)), ('EUC-KR extras', extras_decode(b))):
            if alt is not None and text_units(alt) == norm_units(got):
                applied[row] += 1
                return True
    return False


def c1_decode(b):
    """EUC-KR text with bytes 0x80-0x9F read as U+0080-U+009F."""
    out, run = [], bytearray()
    try:
        for x in b:
            if 0x80 <= x <= 0x9F:
                out.append(bytes(run).decode('euc_kr'))
                run.clear()
                out.append(chr(x))
            else:
                run.append(x)
        out.append(bytes(run).decode('euc_kr'))
    except UnicodeDecodeError:
        return None
    return ''.join(out)


def extras_decode(b):
    extras = {b'\xa2\xe8': '\u327e', b'\xa4\xd4': '\u3164'}
    return extras.get(b)


def check_u2l(codec, unit, status, got):
    global SINGLETONS
    c = chr(int(unit, 16))
    try:
        exp = c.encode(codec)
    except UnicodeEncodeError:
        exp = None
    if exp is not None and codec == 'euc_kr' and len(exp) == 8 and exp.startswith(b'\xa4\xd4'):
        applied['EUC-KR extras'] += 1
        return status == '25016'
    if exp is not None:
        return status == 'ok' and exp == hexbytes(got)
    if status == '25016':
        return True
    if status != 'ok':
        return False
    if codec == 'euc_kr' and 0x80 <= ord(c) <= 0x9F:
        applied['C1 controls'] += 1
        return hexbytes(got) == bytes([ord(c)])
    if codec == 'euc_kr' and ord(c) in (0x327E, 0x3164):
        applied['EUC-KR extras'] += 1
        return hexbytes(got) == {0x327E: b'\xa2\xe8', 0x3164: b'\xa4\xd4'}[ord(c)]
    if SINGLETONS is None:
        SINGLETONS = {}
        for x in range(0x10000):
            if 0xD800 <= x <= 0xDFFF:
                continue
            d = unicodedata.decomposition(chr(x))
            if re.fullmatch('[0-9A-F]{4,6}', d):
                SINGLETONS.setdefault(int(d, 16), []).append(chr(x))
    for alt in SINGLETONS.get(ord(c), []):
        try:
            if alt.encode(codec) == hexbytes(got):
                applied['singleton chain'] += 1
                return True
        except UnicodeEncodeError:
            pass
    return False


def forward_sigma_lower(s):
    out = []
    for i, ch in enumerate(s):
        if ch != '\u03a3':
            out.append(ch.lower())
            continue
        nxt = next((x for x in s[i + 1:] if not case_ignorable(x)), None)
        out.append('\u03c3' if nxt is not None and (nxt.lower() != nxt or nxt.upper() != nxt) else '\u03c2')
    return ''.join(out)


def case_ignorable(ch):
    return unicodedata.category(ch) in ('Mn', 'Me', 'Cf', 'Lm', 'Sk') or ch in "'.:^`\u00ad\u00b7\u2018\u2019\u2024\u2027"


def check_case(form, mode, units, got):
    s = units_text(units)
    exp = unicodedata.normalize(form, s.upper() if mode == 'upper' else s.lower())
    g = units_text(got)
    if g == exp:
        return True
    if mode == 'lower' and '\u03a3' in unicodedata.normalize('NFC', s):
        alt = unicodedata.normalize(form, forward_sigma_lower(unicodedata.normalize('NFC', s)))
        if unicodedata.normalize('NFD', g) in (unicodedata.normalize('NFD', alt),
                                               unicodedata.normalize('NFD', alt.rstrip('\0'))):
            applied['final sigma'] += 1
            return True
    if unicodedata.normalize('NFD', g) in (unicodedata.normalize('NFD', exp),
                                           unicodedata.normalize('NFD', exp.rstrip('\0'))):
        applied['normalisation'] += 1
        return True
    return False


def check_fn(name, args, cap, units, got):
    ints = [int(x) for x in args.split()]
    cap = int(cap)
    parts = units.split('|')
    s = units_text(parts[0])
    n = len(s)
    if name == 'squeeze':
        # A separating blank is written only with the unit after it.
        exp = ' '.join(w for w in re.split('[\0\t\n\x0c\r ]+', s) if w)[:cap].rstrip(' ')
    elif name == 'substring1':
        f = max(ints[0], 1)
        exp = s[f - 1:][:cap]
    elif name == 'substring2':
        f, k = ints
        if k < 0:
            return got == 'error 22093'
        e = f + k
        exp = '' if f > n or e <= 1 else s[max(f, 1) - 1:min(n + 1, e) - 1][:cap]
    elif name == 'charextract':
        exp = s[ints[0] - 1] if 1 <= ints[0] <= n else ' '
    elif name == 'locate':
        p = units_text(parts[1])
        at = s.find(p) if p else -1
        return int(got) == (at + 1 if at >= 0 else ints[0] + 1)
    elif name == 'shift':
        k = ints[0]
        exp = ((' ' * k + s) if k > 0 else s[-k:])[:cap].rstrip(' ')
    elif name == 'left':
        exp = s[:max(ints[0], 0)][:cap]
    elif name == 'right':
        g = min(max(ints[0], 0), n)
        exp = s[n - g:][:cap]
    elif name == 'ltrim':
        exp = s.lstrip(' ')[:cap]
    elif name == 'trim':
        exp = s.rstrip(' ')[:cap]
    elif name == 'pad':
        exp = s.ljust(cap)[:cap]
    elif name == 'length':
        return int(got) == n
    elif name == 'concat':
        exp = (s + units_text(parts[1]))[:cap]
    else:
        return False
    return norm_units(got) == text_units(exp)


CHECKS = {'enc': check_enc, 'dec': check_dec, 'l2u': check_l2u, 'u2l': check_u2l, 'case': check_case,
          'fn': check_fn}


def main():
    bad = 0
    counts = {}
    with open(sys.argv[1]) as f:
        for line in f:
            fields = line.rstrip('\n').split(';')
            kind = fields[0]
            counts[kind] = counts.get(kind, 0) + 1
            if not CHECKS[kind](*fields[1:]):
                bad += 1
                if bad <= 40:
                    print('MISMATCH', line.rstrip('\n'))
    print('cases:', ', '.join('%s %d' % kv for kv in sorted(counts.items())))
    for k, n in applied.items():
        print('intended difference "%s" applied %d times: %s' % (k, n, INTENDED[k]))
    if bad:
        print('%d mismatches' % bad)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
