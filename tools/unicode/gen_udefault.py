#!/usr/bin/python3
"""Write the Unicode collation file "udefault" and its note "udefault.txt".

Usage:
    /usr/bin/python3 tools/unicode/gen_udefault.py OUTDIR [ALLKEYS]

Sources (their versions go into the note):
  - collation elements, variable flags, expansions and contractions: the
    allkeys.txt that Perl's Unicode::Collate carries (found through perl
    unless ALLKEYS is given);
  - canonical combining classes, canonical decompositions, general
    categories and full case mappings (str.lower/title/upper): the Unicode
    Character Database compiled into this Python's unicodedata.

Layout (all integers little-endian; docs/unicode-collation.md):
    0          65,536 entries of 56 bytes, entry k for code unit k:
               u16 primary, secondary, tertiary, fourth weight; i32
               combining class; u32 flags; five 8-byte pointers, 0 here
    3,670,016  u64 F, the record section's length; u64 G, the reserve for
               the recombination tables the loader builds
    3,670,032  the records (types 2 contraction, 3 expansion,
               4 decomposition, 5 special casing), back to back
The file is padded with zeros to whole 1024-byte blocks.

Choices (also written into the note):
  - Basic Multilingual Plane only, 16-bit weights; characters allkeys.txt
    does not list (ideographs, Hangul syllables, unassigned units) get no
    explicit element: the collation derives {unit, 1, 1} for them.
  - An element list of several elements becomes the entry's element plus an
    expansion of the rest. A contraction keeps one element, so contractions
    with more than one element are left out.
  - Hangul syllables have no decomposition record: their decomposition is
    algorithmic in the database, and the recomposition only joins a starter
    with following non-starters, so it could never rebuild them.
  - Composition exclusions whose decomposition is a starter followed by a
    non-starter get no decomposition record: the loader registers every
    decomposition for recomposition and would recompose them. The other
    exclusions (singletons, a non-starter first, a starter second) are kept:
    the recomposition never looks their pairs up.
  - Case mappings: a special-casing record for every character whose full
    lower, title or upper mapping differs from itself.
  - Case-ignorable (0x80): categories Mn, Me, Cf, Lm, Sk and the word-break
    classes MidLetter, MidNumLet and Single_Quote listed below.
The run prints F and G and fails when the file would exceed the 6 MiB the
loader reads.
"""
import os
import re
import struct
import subprocess
import sys
import unicodedata

ENTRY = 56
UNITS = 65536
HEAD = UNITS * ENTRY
SECTION = HEAD + 16
LIMIT = 6 * 1024 * 1024
BLOCK = 1024

F_VARIABLE, F_EXPLICIT, F_CASE_IGNORABLE = 0x01, 0x10, 0x80

# Word_Break MidLetter, MidNumLet and Single_Quote (Unicode 14).
WORD_BREAK_IGNORABLE = [0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
                        0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A]

ELEMENT = re.compile(r'\[([.*])([0-9A-F]{4})\.([0-9A-F]{4})\.([0-9A-F]{4})\]')


def find_allkeys():
    """The table Unicode::Collate itself loads: the first allkeys.txt
    under Unicode/Collate in perl's module path."""
    out = subprocess.run(['perl', '-MUnicode::Collate', '-e',
                          'print $Unicode::Collate::VERSION, "\\n"; '
                          'for (@INC) { my $f = "$_/Unicode/Collate/allkeys.txt"; '
                          'if (-f $f) { print "$f\\n"; last } }'],
                         check=True, capture_output=True, text=True).stdout.split('\n')
    if len(out) < 2 or not out[1]:
        sys.exit('gen_udefault: Unicode::Collate has no allkeys.txt on this machine')
    return out[1], out[0]


def read_allkeys(path):
    version, singles, contractions = None, {}, []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#')[0].strip()
            if line.startswith('@version'):
                version = line.split()[1]
            if not line or line.startswith('@'):
                continue
            cps, els = line.split(';')
            cps = [int(x, 16) for x in cps.split()]
            els = [(v == '*', int(p, 16), int(s, 16), int(t, 16)) for v, p, s, t in ELEMENT.findall(els)]
            if any(c > 0xFFFF for c in cps) or not els:
                continue
            if len(cps) == 1:
                singles[cps[0]] = els
            else:
                contractions.append((cps, els))
    return version, singles, contractions


def utf16(text):
    b = text.encode('utf-16-le')
    return list(struct.unpack('<%dH' % (len(b) // 2), b))


def rounded(n):
    return (n + 7) & ~7


def composition_excluded(c):
    """Full composition exclusion, from the database: a canonical
    decomposition that NFC does not rebuild."""
    d = unicodedata.decomposition(chr(c))
    if not d or d.startswith('<'):
        return False
    return unicodedata.normalize('NFC', unicodedata.normalize('NFD', chr(c))) != chr(c)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    outdir = sys.argv[1]
    if len(sys.argv) == 3:
        allkeys, perl_version = sys.argv[2], '(given on the command line)'
    else:
        allkeys, perl_version = find_allkeys()
    version, singles, contractions = read_allkeys(allkeys)

    entries = bytearray(HEAD)
    records = bytearray()
    for c in range(UNITS):
        weights, flags = (0, 0, 0, 0), 0
        if c in singles:
            v, p, s, t = singles[c][0]
            weights = (p, s, t, p if v else 0)
            flags |= F_EXPLICIT | (F_VARIABLE if v else 0)
        ch = chr(c)
        cat = unicodedata.category(ch)
        if cat in ('Mn', 'Me', 'Cf', 'Lm', 'Sk') or c in WORD_BREAK_IGNORABLE:
            flags |= F_CASE_IGNORABLE
        struct.pack_into('<4HiI', entries, c * ENTRY, *weights, unicodedata.combining(ch), flags)

    counts = {'contraction': 0, 'contraction left out': 0, 'expansion': 0, 'decomposition': 0,
              'decomposition left out': 0, 'special casing': 0}
    for cps, els in contractions:
        if len(els) != 1:
            counts['contraction left out'] += 1
            continue
        v, p, s, t = els[0]
        n = len(cps)
        rec = bytearray(rounded(40 + 2 * n))
        struct.pack_into('<iiiB', rec, 0, 2, 0, n, 1 if v else 0)
        struct.pack_into('<4H', rec, 24, p, s, t, p if v else 0)
        struct.pack_into('<%dH' % n, rec, 32, *cps)
        records += rec
        counts['contraction'] += 1
    for c in sorted(singles):
        rest = singles[c][1:]
        if not rest:
            continue
        n = len(rest)
        rec = bytearray(40 + 40 * n)
        struct.pack_into('<iiiH', rec, 0, 3, 0, n, c)
        for k, (v, p, s, t) in enumerate(rest):
            struct.pack_into('<4HBB', rec, 14 + 10 * k, p, s, t, p if v else 0, 1 if v else 0, 0)
        records += rec
        counts['expansion'] += 1

    # Decompositions, with the recombination reserve the loader will need.
    pairs, bases, left_out = set(), set(), []
    for c in range(UNITS):
        d = unicodedata.decomposition(chr(c))
        if not d or d.startswith('<'):
            continue
        # UTF-16: a few compatibility ideographs decompose to supplementary ones.
        units = utf16(''.join(chr(int(x, 16)) for x in d.split()))
        if composition_excluded(c) and len(units) > 1 and unicodedata.combining(chr(units[0])) == 0 \
                and unicodedata.combining(chr(units[1])) != 0:
            left_out.append(c)
            counts['decomposition left out'] += 1
            continue
        n = len(units)
        rec = bytearray(rounded(40 + 2 * n))
        struct.pack_into('<iiiH', rec, 0, 4, 0, n, c)
        struct.pack_into('<%dH' % n, rec, 14, *units)
        records += rec
        counts['decomposition'] += 1
        second = units[1] if n > 1 else 0
        bases.add(units[0])
        pairs.add((units[0], second >> 8))
    for c in range(UNITS):
        if 0xD800 <= c <= 0xDFFF:
            continue
        ch = chr(c)
        low, title, up = ch.lower(), ch.title(), ch.upper()
        if low == ch and title == ch and up == ch:
            continue
        maps = [utf16(m) for m in (low, title, up)]
        a, b, cc = (len(m) for m in maps)
        rec = bytearray(rounded(38 + 2 * (a + b + cc)))
        struct.pack_into('<iihhhH', rec, 0, 5, 0, a, b, cc, c)
        struct.pack_into('<%dH' % (a + b + cc), rec, 16, *(maps[0] + maps[1] + maps[2]))
        records += rec
        counts['special casing'] += 1

    F = len(records)
    G = 2560 + 2048 * len(bases) + 512 * len(pairs) + 7
    size = SECTION + F
    if size > LIMIT:
        sys.exit('gen_udefault: %d bytes of records do not fit the %d bytes the loader reads' % (F, LIMIT))
    data = entries + struct.pack('<QQ', F, G) + records
    data += bytes(-len(data) % BLOCK)
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, 'udefault'), 'wb') as f:
        f.write(data)

    note = [
        'udefault: Unicode collation file written by tools/unicode/gen_udefault.py',
        '',
        'Sources:',
        '  collation elements: %s (allkeys version %s, Unicode::Collate %s)' % (allkeys, version, perl_version),
        '  combining classes, decompositions, categories, case mappings: Python %s unicodedata, Unicode %s'
        % (sys.version.split()[0], unicodedata.unidata_version),
        '',
        'Record section: F = %d bytes; recombination reserve G = %d bytes; file %d bytes' % (F, G, len(data)),
        'Records: ' + ', '.join('%s %d' % kv for kv in counts.items()),
        '',
        'Choices:',
        '  Basic Multilingual Plane only, 16-bit weights; units allkeys.txt does not list get {unit, 1, 1}.',
        '  Several elements of one character: the entry holds the first, an expansion the rest.',
        '  Contractions with more than one element are left out (a contraction record holds one).',
        '  Hangul syllables get no decomposition (algorithmic; starters never recompose here).',
        '  Composition exclusions decomposing to a starter and a non-starter get no decomposition,',
        '  so the loader cannot recompose them: ' + ' '.join('%04X' % c for c in left_out),
        '  Special casing: every character whose full lower, title or upper mapping differs from it.',
        '  Case-ignorable: Mn, Me, Cf, Lm, Sk and ' + ' '.join('%04X' % c for c in WORD_BREAK_IGNORABLE),
    ]
    with open(os.path.join(outdir, 'udefault.txt'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(note) + '\n')


if __name__ == '__main__':
    main()
