#!/usr/bin/python3
"""Checks normalisation results against Python's unicodedata.

usage: adu_unorm_reference.py RESULTS UDEFAULT_NOTE
RESULTS has one line per input: input units; NFD result; NFC result, each
as space-separated hexadecimal UTF-16 units. UDEFAULT_NOTE is the
generator's udefault.txt (its list of composition exclusions left out).

The reference is unicodedata.normalize. The rows of INTENDED say where the
results differ on purpose; each transforms the reference's view of the
text, and the run counts how often each row made a difference. Any result
no row explains is printed and fails the run.
"""
import struct
import sys
import unicodedata

INTENDED = [
    ('kept whole', 'Hangul syllables and the composition exclusions udefault.txt lists are not decomposed'),
    ('one pass', 'canonical reordering is one pass over adjacent pairs'),
    ('trailing NUL', 'recomposition leaves trailing U+0000 out'),
    ('leading run', 'only a starter and the leading run of non-starters after it recompose'),
]


def text(hexunits):
    b = b''.join(struct.pack('<H', int(h, 16)) for h in hexunits.split())
    return b.decode('utf-16-le', 'surrogatepass')


def ccc(c):
    return unicodedata.combining(c)


def canonical(t):
    """Full canonical ordering: a stable sort of each run of non-starters."""
    out, run = [], []
    for c in t:
        if ccc(c) == 0:
            out += sorted(run, key=ccc)
            run = []
            out.append(c)
        else:
            run.append(c)
    return ''.join(out + sorted(run, key=ccc))


def one_pass(t):
    t = list(t)
    for i in range(1, len(t)):
        if ccc(t[i]) != 0 and ccc(t[i]) < ccc(t[i - 1]):
            t[i - 1], t[i] = t[i], t[i - 1]
    return ''.join(t)


def leading_run(t):
    out, i = [], 0
    while i < len(t):
        c, j = t[i], i + 1
        if c != '\0' and ccc(c) == 0:
            while j < len(t) and ccc(t[j]) != 0:
                j += 1
        base, k = c, i + 1
        while k < j:
            p = unicodedata.normalize('NFC', base + t[k])
            if len(p) != 1:
                break
            base, k = p, k + 1
        out.append(base + t[k:j])
        i = j
    return ''.join(out)


def main():
    results, note = sys.argv[1], sys.argv[2]
    line = [l for l in open(note, encoding='utf-8') if 'recompose them:' in l][0]
    excluded = {chr(int(h, 16)) for h in line.split('recompose them:')[1].split()}

    def whole(c):
        return '\uAC00' <= c <= '\uD7A3' or c in excluded

    counts = {name: 0 for name, _ in INTENDED}
    lines = bad = 0
    for raw in open(results, encoding='ascii'):
        src, nfd, nfc = (text(f) for f in raw.rstrip('\n').split(';'))
        lines += 1
        decomposed = ''.join(c if whole(c) else unicodedata.normalize('NFD', c) for c in src)
        full, single = canonical(decomposed), one_pass(decomposed)
        ref_nfd, ref_nfc = unicodedata.normalize('NFD', src), unicodedata.normalize('NFC', src)
        want_nfd = single
        stripped = single.rstrip('\0')
        want_nfc = leading_run(stripped)
        for got, want, ref in ((nfd, want_nfd, ref_nfd), (nfc, want_nfc, ref_nfc)):
            if got != want:
                bad += 1
                if bad <= 20:
                    print('MISMATCH %s: got %s, want %s, reference %s' % (
                        ' '.join('%04X' % ord(c) for c in src), ' '.join('%04X' % ord(c) for c in got),
                        ' '.join('%04X' % ord(c) for c in want), ' '.join('%04X' % ord(c) for c in ref)))
                continue
            if want == ref:
                continue
            if full != canonical(ref_nfd) or any(whole(c) for c in src):
                counts['kept whole'] += 1
            elif single != full:
                counts['one pass'] += 1
            elif want is want_nfc and stripped != single:
                counts['trailing NUL'] += 1
            else:
                counts['leading run'] += 1
    print('%d inputs; results differing from unicodedata on purpose:' % lines)
    for name, why in INTENDED:
        print('  %6d  %s: %s' % (counts[name], name, why))
    print('%d unexplained' % bad)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
