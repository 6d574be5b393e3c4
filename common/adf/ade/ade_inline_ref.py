"""Cases and expected results for the interpreter's inline arithmetic and
comparisons, computed with Python's integers, IEEE doubles (struct for the
4-byte floats), math and decimal. Prints one case a line:

  int  FI W1 W2 WR A B EXPECT        integers of widths W1, W2 into WR
  un   FI W WR A EXPECT              abs, unary plus and minus, sign
  icmp FI W1 W2 A B STATE
  flt  FI T1 L1 T2 L2 LR A B EXPECT  T: f float, i integer; floats as hex
  fcmp FI T1 L1 T2 L2 A B STATE
  math FI L X EXPECT
  dec  FI P1 S1 A P2 S2 B PR SR EXPECT   packed values as hex

EXPECT is the value or "!" and the exception number that must be raised.
"""
import decimal
import math
import random
import struct
import sys

decimal.getcontext().prec = 200  # exact: every operand and result has at most 39 digits
rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 39)
I64 = (-(1 << 63), (1 << 63) - 1)
F4MAX = struct.unpack('<f', b'\xff\xff\x7f\x7f')[0]
INT_OVF, INT_DIV, FLT_DIV, FLT_OVF, DEC_OVF, DEC_DIV = '!0x10A64', '!0x10A63', '!0x10A60', '!0x10A61', '!0x10A41', '!0x10A40'
CMP = {'=': lambda a, b: a == b, '<>': lambda a, b: a != b, '<': lambda a, b: a < b,
       '<=': lambda a, b: a <= b, '>': lambda a, b: a > b, '>=': lambda a, b: a >= b}
ORDER = ['=', '<>', '<', '<=', '>', '>=']


def lim(w):
    return -(1 << (8 * w - 1)), (1 << (8 * w - 1)) - 1


def wrap(v, w):
    v &= (1 << (8 * w)) - 1
    return v - (1 << (8 * w)) if v >> (8 * w - 1) else v


def ints(w, n=6):
    lo, hi = lim(w)
    return [0, 1, -1, 7, -7, 3, -3, lo, hi, lo + 1] + [rng.randint(lo, hi) for _ in range(n)]


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def f4(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


out = []
# Integer arithmetic: 64-bit, overflow exactly outside the i64 range.
for fi, op in ((50, '+'), (57, '-'), (60, '*'), (67, '/'), (169, 'mod')):
    for w1, w2 in ((8, 8), (4, 4), (2, 8), (1, 4), (8, 1)):
        for a in ints(w1, 3):
            for b in ints(w2, 3):
                if op == '+': r = a + b
                elif op == '-': r = a - b
                elif op == '*': r = a * b
                elif b == 0: r = INT_DIV
                elif op == '/': r = trunc_div(a, b)
                else: r = a - b * trunc_div(a, b)
                if isinstance(r, int) and not I64[0] <= r <= I64[1]: r = INT_OVF
                for wr in (8, 4):
                    e = r if isinstance(r, str) else wrap(r, wr)
                    out.append(f'int {fi} {w1} {w2} {wr} {a} {b} {e}')
# Unary operators and sign in the argument's width.
for w in (1, 2, 4, 8):
    lo, _ = lim(w)
    for a in ints(w):
        out.append(f'un 76 {w} 8 {a} {a}')
        out.append(f'un 79 {w} 8 {a} {INT_OVF if a == lo else -a}')
        out.append(f'un 112 {w} 8 {a} {INT_OVF if a == lo else abs(a)}')
        out.append(f'un 1312 {w} 4 {a} {(a > 0) - (a < 0)}')
# Integer comparisons.
ICMP = [6, 14, 46, 22, 30, 38]
for w1, w2 in ((8, 8), (4, 2), (1, 8)):
    for a in ints(w1, 2):
        for b in ints(w2, 2):
            for fi, name in zip(ICMP, ORDER):
                out.append(f'icmp {fi} {w1} {w2} {a} {b} {int(CMP[name](a, b))}')


def fvals(l):
    base = [0.0, -0.0, 1.5, -2.25, 1e300, -1e300, 3.0e38, 3.5e38, 1e-310, math.inf, -math.inf, math.nan,
            float(7), float(-3)]
    base += [rng.uniform(-1e6, 1e6) for _ in range(3)]
    return [f4(v) if l == 4 and abs(v) <= F4MAX or l == 4 and not math.isfinite(v) else v
            for v in base if l == 8 or abs(v) <= F4MAX or not math.isfinite(v)]


def narrow(v, l):
    """An 8-byte float compared as f32: range-checked first."""
    if l == 4 or math.isnan(v):
        return f4(v)
    if abs(v) > F4MAX:
        return None
    return f4(v)


# Float arithmetic: IEEE f64, checked, stored in the result's width.
for fi, op in ((49, '+'), (56, '-'), (59, '*'), (66, '/')):
    for l1, l2, lr in ((8, 8, 8), (4, 4, 4), (8, 4, 8), (8, 8, 4)):
        for a in fvals(l1):
            for b in fvals(l2):
                if op == '/' and b == 0:
                    e = FLT_DIV
                else:
                    try:
                        r = {'+': a + b, '-': a - b, '*': a * b}[op] if op != '/' else a / b
                    except (ZeroDivisionError, OverflowError):
                        r = math.inf
                    if not math.isfinite(r) or lr == 4 and abs(r) > F4MAX:
                        e = FLT_OVF
                    else:
                        e = (f4(r) if lr == 4 else r).hex()
                out.append(f'flt {fi} f {l1} f {l2} {lr} {a.hex()} {b.hex()} {e}')
# Mixed with integers: the integer converted to f64.
for fi, t1, t2, op in ((410, 'f', 'i', '*'), (411, 'i', 'f', '*'), (412, 'f', 'i', '/'), (413, 'i', 'f', '/')):
    for a0 in [1.5, -2.0, 0.0, 7, -1 << 62]:
        for b0 in [3, 0, -1, 0.25, 1e300]:
            a = float(a0) if t1 == 'f' else int(a0)
            b = float(b0) if t2 == 'f' else int(b0)
            if (t1 == 'i' and isinstance(a0, float) and a0 != int(a0)) or (t2 == 'i' and b0 != int(b0)) or \
               (t2 == 'i' and abs(b0) > 1 << 62):
                continue
            fa, fb = float(a), float(b)
            if op == '/' and fb == 0:
                e = FLT_DIV
            else:
                r = fa * fb if op == '*' else fa / fb
                e = FLT_OVF if not math.isfinite(r) else r.hex()
            sa = fa.hex() if t1 == 'f' else str(a)
            sb = fb.hex() if t2 == 'f' else str(b)
            out.append(f'flt {fi} {t1} 8 {t2} 8 8 {sa} {sb} {e}')
# Float comparisons: IEEE order (a NaN only unequal); a 4-byte operand
# makes both f32, the 8-byte one range-checked.
for fis, t1, t2 in (([3, 11, 43, 19, 27, 35], 'f', 'f'), ([4, 12, 44, 20, 28, 36], 'f', 'i'),
                    ([5, 13, 45, 21, 29, 37], 'i', 'f')):
    for l1, l2 in ((8, 8), (4, 8), (8, 4), (4, 4)) if t1 == t2 else ((8, 8), (4, 8)):
        if t1 == 'i': l1, l2 = l2, l1
        va = fvals(l1) if t1 == 'f' else [0, 5, -7, (1 << 53) + 1]
        vb = fvals(l2) if t2 == 'f' else [0, 5, -7, (1 << 53) + 1]
        for a in va:
            for b in vb:
                fa, fb = float(a), float(b)
                if t1 == t2 and 4 in (l1, l2):
                    fa, fb = narrow(fa, l1), narrow(fb, l2)
                sa = a.hex() if t1 == 'f' else str(a)
                sb = b.hex() if t2 == 'f' else str(b)
                for fi, name in zip(fis, ORDER):
                    e = FLT_OVF if fa is None or fb is None else int(CMP[name](fa, fb))
                    out.append(f'fcmp {fi} {t1} {l1} {t2} {l2} {sa} {sb} {e}')
# The mathematical functions against math, in f64.
for fi, fn, xs in ((124, math.cos, [0.5, -3.0, 100.0]), (179, math.sin, [0.5, 2.0]), (1310, math.tan, [0.7]),
                   (120, math.atan, [2.0, -0.3]), (1308, math.acos, [0.25]), (1309, math.asin, [-0.5]),
                   (166, math.log, [2.5, 1e10]), (182, math.sqrt, [2.0, 1e-8]), (134, math.exp, [1.0, -20.0])):
    for x in xs:
        out.append(f'math {fi} 8 {x.hex()} {fn(x).hex()}')
        out.append(f'math {fi} 4 {f4(x).hex()} {f4(fn(f4(x))).hex()}')
out.append(f'math 1311 8 0x0p+0 {math.pi.hex()}')
out.append(f'math 1311 4 0x0p+0 {f4(math.pi).hex()}')


# Decimal arithmetic under the precision and scale rules of the result.
def pack(v, p, s):
    q = int(v.scaleb(s))
    digits = str(abs(q)).rjust(p + (1 - p % 2), '0')
    nib = digits + ('d' if v.is_signed() else 'c')  # a negative zero keeps its sign, as decimal gives it
    return nib


def dec_case(fi, op, pa, sa, pb, sb):
    def val(p, s):
        n = rng.randint(0, 10 ** rng.randint(0, p) - 1) * rng.choice((1, -1))
        return decimal.Decimal(n).scaleb(-s)
    a, b = val(pa, sa), val(pb, sb)
    if rng.random() < 0.1: b = decimal.Decimal(0)
    if op in '+-':
        sr = max(sa, sb); pr = min(sr + max(pa - sa, pb - sb) + 1, 39)
    elif op == '*':
        pr = min(pa + pb, 39); sr = min(sa + sb, 39)
    else:
        pr = 39; sr = max(39 - pa + sa - sb, min(sa, sb))
    ctx = decimal.Context(prec=200, rounding=decimal.ROUND_DOWN)
    if op == '/' and b == 0:
        e = DEC_DIV
    else:
        r = {'+': ctx.add, '-': ctx.subtract, '*': ctx.multiply, '/': ctx.divide}[op](a, b)
        r = r.quantize(decimal.Decimal(1).scaleb(-sr), rounding=decimal.ROUND_DOWN, context=ctx)
        e = DEC_OVF if abs(r) >= decimal.Decimal(10) ** (pr - sr) else pack(r, pr, sr)
    out.append(f'dec {fi} {pa} {sa} {pack(a, pa, sa)} {pb} {sb} {pack(b, pb, sb)} {pr} {sr} {e}')


for fi, op in ((518, '+'), (519, '-'), (520, '*'), (525, '/')):
    for pa, sa, pb, sb in ((5, 2, 5, 2), (10, 0, 3, 3), (31, 5, 15, 10), (38, 0, 38, 0), (20, 19, 1, 0)):
        for _ in range(8):
            dec_case(fi, op, pa, sa, pb, sb)
print('\n'.join(out))
