#!/usr/bin/python3
"""Checks decimal sums and averages written by adu_agg_test: each line is
'scale v1 v2 ... | sum avg'. The sum must equal the exact sum at that
scale; the average the exact quotient truncated to scale + 1 (at most 39),
computed with Python's decimal at precision 39 and fractions."""
import sys
from decimal import Decimal, getcontext, ROUND_DOWN
from fractions import Fraction

getcontext().prec = 39
bad = 0
lines = open(sys.argv[1]).read().split("\n")
for line in filter(None, lines):
    head, got = line.split(" | ")
    parts = head.split()
    scale, values = int(parts[0]), [Fraction(Decimal(v)) for v in parts[1:]]
    got_sum, got_avg = (Decimal(g) for g in got.split())
    total = sum(values)
    want_sum = Decimal(total.numerator) / Decimal(total.denominator)
    want_sum = want_sum.quantize(Decimal(1).scaleb(-scale))
    mean = total / len(values)
    avg_scale = min(scale + 1, 39)
    unit = Fraction(1, 10 ** avg_scale)
    truncated = Fraction(int(mean / unit), 1) * unit  # int() truncates toward zero
    want_avg = (Decimal(truncated.numerator) / Decimal(truncated.denominator)).quantize(
        Decimal(1).scaleb(-avg_scale), rounding=ROUND_DOWN)
    if got_sum != want_sum or got_avg != want_avg or got_sum.as_tuple().exponent != -scale:
        bad += 1
        if bad <= 5:
            print("mismatch: %s: sum %s want %s, avg %s want %s" % (line[:80], got_sum, want_sum, got_avg, want_avg))
print("decimal groups: %d, mismatches: %d" % (len([l for l in lines if l]), bad))
sys.exit(1 if bad else 0)
