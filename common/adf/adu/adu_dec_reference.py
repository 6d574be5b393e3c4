#!/usr/bin/python3
"""Checks decimal rounding results against Python's decimal module.

Reads lines written by adu_dec_test.cpp:
    <op> <argument> <p> <s> <n> <result> <result p> <result s>
op is round (half away from zero), trunc (toward zero), floor or ceil; n is
the place to round to (negative: left of the point; ignored by floor and
ceil). Prints one line per mismatch and a count; exits 1 on any mismatch.
"""
import decimal
import sys

decimal.getcontext().prec = 200
MODES = {"round": decimal.ROUND_HALF_UP, "trunc": decimal.ROUND_DOWN,
         "floor": decimal.ROUND_FLOOR, "ceil": decimal.ROUND_CEILING}


def expected(op, arg, p, s, n):
    value = decimal.Decimal(arg)
    places = 0 if op in ("floor", "ceil") else n
    quantum = decimal.Decimal(1).scaleb(-places)
    rounded = value.quantize(quantum, rounding=MODES[op]) if places >= 0 else \
        (value / quantum).quantize(decimal.Decimal(1), rounding=MODES[op]) * quantum
    rp, rs = (min(p + 1, 39), s) if op in ("round", "trunc") else (p, 0)
    return rounded.quantize(decimal.Decimal(1).scaleb(-rs)), rp, rs


def main():
    bad = total = 0
    with open(sys.argv[1]) as f:
        for line in f:
            op, arg, p, s, n, got, gp, gs = line.split()
            p, s, n, gp, gs = int(p), int(s), int(n), int(gp), int(gs)
            want, wp, ws = expected(op, arg, p, s, n)
            total += 1
            g = decimal.Decimal(got)
            if g != want or (gp, gs) != (wp, ws) or g.as_tuple().exponent != -ws:
                bad += 1
                if bad <= 20:
                    print(f"mismatch: {op}({arg}, {n}) at ({p},{s}): got {got} ({gp},{gs}), want {want} ({wp},{ws})")
    print(f"{total} cases, {bad} mismatches")
    return 1 if bad or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
