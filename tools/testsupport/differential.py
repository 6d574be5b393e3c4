#!/usr/bin/python3
"""Differential runs of SQL functions: the same generated cases go to the
function library (through qz_ficall, which calls each function through its
catalog row) and to PostgreSQL on the stand-in cluster, and every answer
that differs is reported unless a row of the table of intended differences
explains it.

    differential.py --suite strings|soundex|dates|dateparts|compare|like|decimals|pattern|utf8like
                    --ficall PATH (--env ENVFILE | --own-cluster) [--seed N] [--count N] [--show N]

ENVFILE is the stand-in fixture's environment file (tools/standin/README.md);
its QZ_STANDIN_PGHOST names the cluster's socket directory. With
--own-cluster the run starts a private PostgreSQL cluster of its own and
removes it at the end. Strings are random ASCII and compared under
COLLATE "C". Exit status 0 when every answer agrees, 1 on a mismatch, 77
(skipped) when no cluster can be had.

A suite is a list of generators; each makes one Case: the call for
qz_ficall, the PostgreSQL expression, and the kind of answer. The intended
differences are rows of INTENDED: (name, applies(case, pg), expected(case,
pg)); the first row that applies gives the answer expected here instead of
PostgreSQL's.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys

SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these runs
PSQL_CANDIDATES = ["psql", "/usr/lib/postgresql/15/bin/psql"]
SCRATCH_DB = "qz_differential"


class Case:
    """One call: fn and args for the harness (args as (kind, value, size)),
    sql for PostgreSQL, kind 'str' or 'int'; meta for the intended
    differences."""

    def __init__(self, fn, args, sql, kind, alt_sql=None, **meta):
        self.fn, self.args, self.sql, self.kind, self.meta = fn, args, sql, kind, meta
        self.alt_sql = alt_sql  # a second PostgreSQL answer an intended difference may use
        self.alt = None

    def harness_line(self):
        parts = [self.fn]
        for kind, value, size in self.args:
            if kind in DATE_KINDS:
                parts.append("%s:%s" % (kind, value.hex()))
            elif kind == "f":
                parts.append("f:%r" % value)
            elif kind.startswith("i"):
                parts.append("%s:%d" % (kind, value))
            elif kind == "dec":
                parts.append("dec%d,%d:%s" % (size[0], size[1], value))
            else:
                base, _, coll = kind.partition("@")
                data = value.encode("utf-16-le") if base == "nv" else value.encode()
                parts.append("%s%s%s:%s" % (base, "" if size is None else size, "@" + coll if coll else "",
                                            data.hex()))
        return "\t".join(parts)

    def describe(self):
        shown = []
        for kind, value, size in self.args:
            if isinstance(size, tuple):
                size = ",".join(str(x) for x in size)
            shown.append("%s%s %r" % (kind, "" if size is None else "(%s)" % size, value))
        return "%s(%s)" % (self.fn, ", ".join(shown))


# Argument kinds holding a date or time type's stored bytes.
DATE_KINDS = ("dte", "adte", "tswo", "inym", "inds")


def lit(s, kind="v", size=None):
    """A PostgreSQL literal of the argument's type, collation "C"."""
    q = "'" + s.replace("'", "''") + "'"
    if kind == "ch":
        return "(%s::char(%d))" % (q, size)
    return "(%s::varchar COLLATE \"C\")" % q


# ---------------------------------------------------------------------------
# Generators.

ALPHABET = "abcAB xyz"


def rand_str(rng, lo=0, hi=12):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(lo, hi)))


def sub_of(rng, s):
    """Mostly a piece of s, sometimes random, sometimes empty."""
    r = rng.random()
    if r < 0.1:
        return ""
    if r < 0.7 and s:
        i = rng.randrange(len(s))
        return s[i:i + rng.randint(1, 3)]
    return rand_str(rng, 1, 3)


def g_substring2(rng):
    s, f = rand_str(rng), rng.randint(-3, 15)
    return Case("substring", [("v", s, None), ("i", f, None)], "substring(%s from %d)" % (lit(s), f), "str")


def g_substring3(rng):
    s, f, k = rand_str(rng), rng.randint(-3, 15), rng.randint(-1, 10)
    return Case("substring", [("v", s, None), ("i", f, None), ("i", k, None)],
                "substring(%s from %d for %d)" % (lit(s), f, k), "str", s=s, f=f, k=k)


def g_left(rng):
    s, k = rand_str(rng), rng.randint(-4, 15)
    return Case("left", [("v", s, None), ("i", k, None)], "left(%s, %d)" % (lit(s), k), "str", k=k)


def g_right(rng):
    s, k = rand_str(rng), rng.randint(-4, 15)
    return Case("right", [("v", s, None), ("i", k, None)], "right(%s, %d)" % (lit(s), k), "str", k=k)


def g_position(rng):
    y = rand_str(rng)
    x = sub_of(rng, y)
    return Case("position", [("v", x, None), ("v", y, None)], "position(%s in %s)" % (lit(x), lit(y)), "int")


def g_position_from(rng):
    y = rand_str(rng)
    x, f = sub_of(rng, y), rng.randint(-2, 15)
    # PostgreSQL has no start argument: its answer is for the rest of y.
    return Case("position", [("v", x, None), ("v", y, None), ("i", f, None)],
                "position(%s in substr(%s, %d))" % (lit(x), lit(y), max(f, 1)), "int", x=x, f=f)


def g_locate(rng):
    s = rand_str(rng)
    x, extra = sub_of(rng, s), rng.randint(0, 5)
    return Case("locate", [("v", s, len(s) + extra), ("v", x, None)], "strpos(%s, %s)" % (lit(s), lit(x)), "int",
                declared=len(s) + extra)


def g_replace(rng):
    s = rand_str(rng)
    a, b = sub_of(rng, s), rand_str(rng, 0, 3)
    return Case("replace", [("v", s, None), ("v", a, None), ("v", b, None)],
                "replace(%s, %s, %s)" % (lit(s), lit(a), lit(b)), "str")


def g_pad(fn):
    def gen(rng):
        s, n = rand_str(rng), rng.randint(-1, 15)
        if rng.random() < 0.3:
            return Case(fn, [("v", s, None), ("i", n, None)], "%s(%s, %d)" % (fn, lit(s), n), "str", n=n)
        p = rand_str(rng, 0, 3)
        return Case(fn, [("v", s, None), ("i", n, None), ("v", p, None)], "%s(%s, %d, %s)" % (fn, lit(s), n, lit(p)),
                    "str", n=n)
    return gen


def g_case(fn):
    def gen(rng):
        s = rand_str(rng)
        return Case(fn, [("v", s, None)], "%s(%s)" % (fn, lit(s)), "str")
    return gen


def g_length(fn, pgfn):
    def gen(rng):
        s = rand_str(rng)
        if rng.random() < 0.5:
            return Case(fn, [("v", s, None)], "%s(%s)" % (pgfn, lit(s)), "int", fixed=False)
        size = max(1, len(s) + rng.randint(0, 4))
        return Case(fn, [("ch", s, size)], "%s(%s)" % (pgfn, lit(s, "ch", size)), "int", fixed=True, size=size)
    return gen


def g_concat(rng):
    a, b = rand_str(rng, 0, 8), rand_str(rng, 0, 8)
    if rng.random() < 0.5:
        return Case("concat", [("v", a, None), ("v", b, None)], "(%s || %s)" % (lit(a), lit(b)), "str", fixed=False)
    na, nb = max(1, len(a) + rng.randint(0, 3)), max(1, len(b) + rng.randint(0, 3))
    return Case("concat", [("ch", a, na), ("ch", b, nb)],
                "(%s || %s)" % (lit(a, "ch", na), lit(b, "ch", nb)), "str", fixed=True, a=a, na=na, b=b)


def g_soundex(rng):
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    chars = letters * 4 + " -'.0123"
    s = "".join(rng.choice(chars) for _ in range(rng.randint(0, 10)))
    return Case("soundex", [("v", s, None)], "soundex(%s)" % lit(s), "str", s=s,
                alt_sql="soundex(translate(%s, '0123456789', '----------'))" % lit(s))


# ---------------------------------------------------------------------------
# Dates: stored forms built here byte by byte (common/hdr/adudate.h), the
# results read back into the form PostgreSQL prints. Dates from 1753 on.

DS_ABS, DS_INT, DS_YEAR, DS_MONTH, DS_DAY, DS_TIME = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20


def dte(status, year, month, day, ms):
    return (bytes([status, (day >> 16) & 0xFF]) + year.to_bytes(2, "little", signed=True) +
            month.to_bytes(2, "little", signed=True) + (day & 0xFFFF).to_bytes(2, "little") +
            ms.to_bytes(4, "little", signed=True))


def dte_date(y, m, d):
    return dte(DS_ABS | DS_YEAR | DS_MONTH | DS_DAY, y, m, d, 0)


def dte_interval(years=0, months=0, days=0, secs=0):
    status = DS_INT | (DS_YEAR if years else 0) | (DS_MONTH if months else 0) | (DS_DAY if days else 0) | \
        (DS_TIME if secs else 0)
    return dte(status, years, months, days, secs * 1000)


def read_dte(b):
    """(status, year, month, day, ms) of a varneldate."""
    b = b.encode("latin-1")
    day = int.from_bytes(b[1:2], "little", signed=True) * 65536 + int.from_bytes(b[6:8], "little")
    return (b[0], int.from_bytes(b[2:4], "little", signed=True), int.from_bytes(b[4:6], "little", signed=True),
            day, int.from_bytes(b[8:12], "little", signed=True))


def shown_date(b):
    _, y, m, d, _ = read_dte(b)
    return "%04d-%02d-%02d" % (y, m, d)


def shown_days(b):
    return str(read_dte(b)[3])


def shown_seconds(b):
    _, _, _, d, ms = read_dte(b)
    return str(d * 86400 + int(ms / 1000))


def shown_ratio(b):
    import struct
    return "%.6f" % struct.unpack("<d", b.encode("latin-1"))[0]


def rand_date(rng, lo=1753, hi=9999):
    import datetime
    first, last = datetime.date(lo, 1, 1).toordinal(), datetime.date(hi, 12, 31).toordinal()
    return datetime.date.fromordinal(rng.randint(first, last))


def g_date_plus_months(rng):
    d = rand_date(rng, 1805, 9000)
    n = rng.randint(-600, 600)
    return Case("+", [("dte", dte_date(d.year, d.month, d.day), None), ("dte", dte_interval(months=n), None)],
                "to_char(date '%s' + interval '%d months', 'YYYY-MM-DD')" % (d, n), "str", decode=shown_date)


def g_date_plus_days(rng):
    d = rand_date(rng, 1800, 9000)
    n = rng.randint(-16000, 300000)
    return Case("+", [("dte", dte_date(d.year, d.month, d.day), None), ("dte", dte_interval(days=n), None)],
                "to_char(date '%s' + %d, 'YYYY-MM-DD')" % (d, n), "str", decode=shown_date)


def g_date_minus_date(rng):
    a, b = rand_date(rng), rand_date(rng)
    return Case("-", [("dte", dte_date(a.year, a.month, a.day), None), ("dte", dte_date(b.year, b.month, b.day), None)],
                "(date '%s' - date '%s')::text" % (a, b), "str", decode=shown_days)


def g_interval_sum(rng):
    (d1, s1), (d2, s2) = [(rng.randint(-3000, 3000), rng.randint(-86399, 86399)) for _ in range(2)]
    # One sign per interval, as the stored form keeps it.
    s1, s2 = (abs(s1) if d1 >= 0 else -abs(s1)), (abs(s2) if d2 >= 0 else -abs(s2))
    iv = "interval '%d days %d seconds'"
    return Case("+", [("dte", dte_interval(days=d1, secs=s1), None), ("dte", dte_interval(days=d2, secs=s2), None)],
                "extract(epoch from %s + %s)::bigint::text" % (iv % (d1, s1), iv % (d2, s2)), "str",
                decode=shown_seconds)


def g_interval_ratio(rng):
    # Half the cases without years and months, where both sides reckon alike.
    y, m = (rng.randint(0, 40), rng.randint(0, 11)) if rng.random() < 0.5 else (0, 0)
    d, s = rng.randint(1, 5000), rng.randint(0, 86399)
    return Case("/", [("dte", dte_interval(years=y, months=m, days=d), None), ("dte", dte_interval(days=d, secs=s), None)],
                "round((extract(epoch from interval '%d years %d months %d days') / "
                "extract(epoch from interval '%d days %d seconds'))::numeric, 6)::text" % (y, m, d, d, s),
                "str", decode=shown_ratio, y=y, m=m, d=d, s=s)


# Comparison: the plain rule against text COLLATE "C", the padded rule
# against bpchar, c against bpchar (c ignores blanks everywhere). Values
# share prefixes often and end in blanks, tabs and low bytes.
CMP_TAILS = ["", " ", "  ", "\t", " \t", "\x01", " x", "a", "  !"]


def rand_pair(rng):
    a = rand_str(rng, 0, 5)
    b = a if rng.random() < 0.6 else rand_str(rng, 0, 5)
    return a + rng.choice(CMP_TAILS), b + rng.choice(CMP_TAILS)


def sign_sql(x, y):
    return "(CASE WHEN %s < %s THEN -1 WHEN %s > %s THEN 1 ELSE 0 END)" % (x, y, x, y)


def bpchar(s):
    return "('%s'::bpchar COLLATE \"C\")" % s.replace("'", "''")


def text(s):
    return "('%s'::text COLLATE \"C\")" % s.replace("'", "''")


def g_cmp_plain(fn):
    def gen(rng):
        a, b = rand_pair(rng)
        return Case(fn, [("t", a, None), ("t", b, None)], sign_sql(text(a), text(b)), "int")
    return gen


def g_cmp_padded(rng):
    a, b = rand_pair(rng)
    kind = rng.choice(["v", "ch"])
    args = [(kind, a, None if kind == "v" else len(a) + rng.randint(0, 2)),
            (kind, b, None if kind == "v" else len(b) + rng.randint(0, 2))]
    return Case("@cmp", args, sign_sql(bpchar(a), bpchar(b)), "int", a=a, b=b, rule="padded")


def g_cmp_c(rng):
    a, b = rand_pair(rng)
    return Case("@cmp", [("c", a, None), ("c", b, None)], sign_sql(bpchar(a), bpchar(b)), "int", a=a, b=b,
                rule="c")


def padded_sign(a, b):
    """The padded rule as this system orders: the shorter value padded with
    blanks, and past the common part a byte below 0x21 sorts below them."""
    n = min(len(a), len(b))
    if a[:n] != b[:n]:
        return -1 if a[:n] < b[:n] else 1
    rest, s = (a[n:], 1) if len(a) > len(b) else (b[n:], -1)
    for ch in rest:
        if ch != " ":
            return -s if ord(ch) < 0x21 else s
    return 0


def plain_sign(a, b):
    return -1 if a < b else 1 if a > b else 0


# LIKE: subjects and patterns over a small alphabet, without an escape
# (PostgreSQL's ESCAPE ''), with escaped operators, and with escaped sets
# (against SIMILAR TO brackets).
LIKE_SUBJECT = "ab-_% "
LIKE_PATTERN = ["a", "b", "-", "%", "_", "%", "_"]


def pg_match(subject_sql, op, pattern, escape=None, size=None):
    """0 when PostgreSQL matches, else 1; escape None: no ESCAPE clause; a
    size makes the pattern a char(size)."""
    e = "" if escape is None else " ESCAPE '%s'" % escape.replace("'", "''")
    q = "'%s'" % pattern.replace("'", "''")
    if size is not None:
        q = "(%s::char(%d))" % (q, size)
    return "(CASE WHEN %s %s %s%s THEN 0 ELSE 1 END)" % (subject_sql, op, q, e)


def g_like_plain(rng):
    s = "".join(rng.choice(LIKE_SUBJECT) for _ in range(rng.randint(0, 6)))
    p = "".join(rng.choice(LIKE_PATTERN) for _ in range(rng.randint(0, 5)))
    kind = rng.choice(["v", "t", "c"])
    return Case("@like", [(kind, s, None), ("v", p, None)], pg_match(text(s), "LIKE", p, ""), "int", s=s, p=p,
                cmode=kind == "c", alt_sql=pg_match(text(s.replace(" ", "")), "LIKE", p.replace(" ", ""), ""))


def g_like_escaped(rng):
    s = "".join(rng.choice(LIKE_SUBJECT + "\\") for _ in range(rng.randint(0, 6)))
    parts = ["a", "b", "%", "_", "-", "\\%", "\\_", "\\-", "\\\\"]
    p = "".join(rng.choice(parts) for _ in range(rng.randint(0, 5)))
    return Case("@like", [("t", s, None), ("t", p, None), ("c", "\\", None)], pg_match(text(s), "LIKE", p, "\\"),
                "int")


def _descending(similar):
    """Whether a set of the SIMILAR TO pattern holds a range like c-a."""
    inside = False
    for i, ch in enumerate(similar):
        if ch == "[":
            inside = True
        elif ch == "]":
            inside = False
        elif inside and ch == "-" and 0 < i < len(similar) - 1 and similar[i + 1] != "]" and similar[i - 1] > similar[i + 1]:
            return True
    return False


def g_like_sets(rng):
    """Patterns with escaped sets; SIMILAR TO writes a set as [..]."""
    s = "".join(rng.choice("abcx") for _ in range(rng.randint(0, 4)))
    ours, theirs = "", ""
    for _ in range(rng.randint(1, 4)):
        r = rng.random()
        if r < 0.45:
            members = ""
            for _ in range(rng.randint(0 if rng.random() < 0.1 else 1, 3)):
                m = rng.choice("abcx")
                if rng.random() < 0.3:  # a range, now and then a descending one
                    lo, hi = sorted((m, rng.choice("abcx")), reverse=rng.random() < 0.15)
                    m = lo + "-" + hi
                members += m
            ours += "\\[" + members + "\\]"
            theirs += "[" + members + "]"
        else:
            t = rng.choice(["a", "b", "c", "x", "%", "_"])
            ours += t
            theirs += t
    empty = "\\[\\]" in ours
    descending = _descending(theirs)
    return Case("@like", [("t", s, None), ("t", ours, None), ("c", "\\", None)],
                pg_match(text(s), "SIMILAR TO", theirs, "\\"), "int", empty_set=empty, descending=descending,
                alt_sql=pg_match(text(s), "SIMILAR TO", theirs.replace("[]", ""), "\\") if empty else None)


# ---------------------------------------------------------------------------
# The pattern engine's LIKE (@likeall: the interpreter's entry point with
# its flag bits): LIKE with and without ESCAPE, ASCII ILIKE and SIMILAR TO
# against PostgreSQL. Where this engine's dialect differs on purpose, the
# case carries the PostgreSQL pattern that says the same (alt_sql) and a
# meta flag naming the difference; the rows of INTENDED turn the flag into
# the expected answer.

PAT_ESCAPE, PAT_UESCAPE, PAT_WO_CASE, PAT_SIMILAR = 0x1, 0x3, 0x4, 4 << 8
E_UNESCAPABLE, E_TRAILING_ESCAPE, E_BAD_SET = 0x21018, 0x21017, 0x21015
SIMILAR_SPECIAL = "%_()*+?{}|[]\\^$."
NOTHING = "~"  # in no subject: a set that matches nothing is written [~] for PostgreSQL


def sim_lit(ch):
    """One literal character in a SIMILAR TO pattern with ESCAPE '\\'."""
    return "\\" + ch if ch in SIMILAR_SPECIAL else ch


def subject_sql(kind, s, size):
    if kind.startswith("ch"):
        return "('%s'::char(%d) COLLATE \"C\")" % (s.replace("'", "''"), size)
    return text(s)


def likeall(subject, pattern, flags, escape=None, sql=None, alt_sql=None, skind="t", ssize=None, pkind="t",
            ekind="t", psize=None, rng=None, **meta):
    """A call of the engine's LIKE; with rng, a quarter of the cases that
    can go through patcomp first (a stored list runs with its own flags
    over the subject as it is: not for c, collation 2 or a subject of
    another form than the pattern) do so."""
    args = [(skind, subject, ssize), (pkind, pattern, psize), ("i", flags, None)]
    if escape is not None:
        args.append((ekind, escape, None))
    stored_ok = skind != "c" and "@2" not in skind and skind.startswith("nv") == pkind.startswith("nv")
    fn = "@likecomp" if rng is not None and stored_ok and rng.random() < 0.25 else "@likeall"
    return Case(fn, args, sql, "int", alt_sql=alt_sql, engine=True, **meta)


def like_call(s, p, esc=None, flags=0, similar_form=None, **kw):
    """LIKE (ILIKE with PAT_WO_CASE) of s and p, further arguments as for
    likeall. Without esc, PostgreSQL's ESCAPE '' says what this engine
    reads; with it, similar_form is the same pattern as SIMILAR TO, for the
    cases whose escaped '|' or '[' differ."""
    op = "ILIKE" if flags & PAT_WO_CASE else "LIKE"
    if esc is None:
        return likeall(s, p, flags, None, pg_match(text(s), op, p), pg_match(text(s), op, p, ""),
                       backslash="\\" in p, **kw)
    alt = pg_match(text(s), "SIMILAR TO", similar_form, "\\") if similar_form is not None else None
    return likeall(s, p, flags | PAT_ESCAPE, esc, pg_match(text(s), op, p, esc), alt, **kw)


def similar_call(s, p, esc=None, theirs=None, flags=0, **kw):
    """SIMILAR TO of s and p; theirs is the PostgreSQL pattern that says
    what this engine reads where the dialects differ."""
    return likeall(s, p, PAT_SIMILAR | flags | (PAT_ESCAPE if esc else 0), esc,
                   pg_match(text(s), "SIMILAR TO", p, esc),
                   pg_match(text(s), "SIMILAR TO", theirs, "\\") if theirs is not None else None, **kw)


def national_escape(rng, pkind, esc):
    """Half the escapes of a national pattern are national ones: (flag bits
    to add, the escape's kind)."""
    if esc is not None and pkind.startswith("nv") and rng.random() < 0.5:
        return PAT_UESCAPE, "nv"
    return 0, "v"


def like_set(rng, members_from, esc):
    """An escaped LIKE set: (ours, SIMILAR TO form, descending?, a member
    or '' when it has none)."""
    members, some = "", []
    for _ in range(rng.randint(0 if rng.random() < 0.08 else 1, 3)):
        m = rng.choice(members_from)
        if rng.random() < 0.3:  # a range, now and then a descending one
            lo, hi = sorted((m, rng.choice(members_from)), reverse=rng.random() < 0.1)
            some += [lo, hi]
            m = lo + "-" + hi
        else:
            some.append(m)
        members += m
    theirs = "[" + members + "]" if members else "[" + NOTHING + "]"
    return (esc + "[" + members + esc + "]", theirs, _descending("[" + members + "]"),
            rng.choice(some) if some else "")


def like_tokens(rng, esc, letters, n, sets=True, bars=True, bad=True):
    """A LIKE pattern with escape esc: (ours, SIMILAR TO form, meta, a
    subject that one of its alternatives matches)."""
    ours, theirs, meta, samples = "", "", {}, [""]
    for _ in range(n):
        r = rng.random()
        if r < 0.40:
            ch = rng.choice(letters)
            ours, theirs, samples[-1] = ours + ch, theirs + sim_lit(ch), samples[-1] + ch
        elif r < 0.52:
            ours, theirs = ours + "%", theirs + "%"
            samples[-1] += "".join(rng.choice(letters) for _ in range(rng.randint(0, 2)))
        elif r < 0.62:
            ours, theirs, samples[-1] = ours + "_", theirs + "_", samples[-1] + rng.choice(letters)
        elif r < 0.78:
            ch = rng.choice(["%", "_", esc])
            ours, theirs, samples[-1] = ours + esc + ch, theirs + sim_lit(ch), samples[-1] + ch
        elif r < 0.86 and bars:
            ours, theirs = ours + esc + "|", theirs + "|"
            samples.append("")
            meta["alternatives"] = True
        elif r < 0.97 and sets:
            o, t, descending, member = like_set(rng, letters.replace("-", "").replace(esc, "") or "a", esc)
            ours, theirs, samples[-1] = ours + o, theirs + t, samples[-1] + member
            meta["sets"] = True
            if descending:
                meta.setdefault("compile_error", E_BAD_SET)
        elif bad:
            ch = rng.choice([c for c in letters if c not in "%_[|" + esc])
            ours, theirs, samples[-1] = ours + esc + ch, theirs + sim_lit(ch), samples[-1] + ch
            meta.setdefault("compile_error", E_UNESCAPABLE)
        else:
            ch = rng.choice(letters)
            ours, theirs, samples[-1] = ours + ch, theirs + sim_lit(ch), samples[-1] + ch
    return ours, theirs, meta, rng.choice(samples)


def plain_sample(rng, p, alphabet, swapcase=False):
    """A subject that the pattern p without escapes matches."""
    out = ""
    for ch in p:
        if ch == "%":
            out += "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 2)))
        elif ch == "_":
            out += rng.choice(alphabet)
        else:
            out += ch.swapcase() if swapcase and rng.random() < 0.5 else ch
    return out


def subject_for(rng, sample, alphabet):
    """Half the time a subject made to match (now and then changed by one
    character), else a random one."""
    if rng.random() < 0.5:
        return mutate(rng, sample, alphabet) if rng.random() < 0.3 else sample
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 6)))


def g_eng_like_plain(rng):
    """LIKE without an ESCAPE clause: here the backslash is a literal."""
    p = "".join(rng.choice(["a", "b", "%", "_", "\\", "|", "-", " ", "%", "_"]) for _ in range(rng.randint(0, 5)))
    s = subject_for(rng, plain_sample(rng, p, "ab-_%\\| "), "ab-_%\\| ")
    kind = rng.choice(["v", "t", "ch", "c"])
    size = len(s) + rng.randint(0, 2) if kind == "ch" else None
    if kind == "ch":
        size = max(size, 1)
    cmode = kind == "c"
    psize = len(p) + rng.randint(0, 2) if rng.random() < 0.2 and not cmode else None
    if psize == 0:
        psize = None
    sql = pg_match(subject_sql(kind, s, size), "LIKE", p, None, psize)
    # The pattern as this engine reads it: without ESCAPE, blanks dropped
    # for c, a char pattern with its trailing blanks.
    alt = pg_match(subject_sql(kind, s.replace(" ", "") if cmode else s, size), "LIKE",
                   p.replace(" ", "") if cmode else p.ljust(psize or 0), "")
    return likeall(s, p, 0, None, sql, alt, skind=kind, ssize=size, pkind="v" if psize is None else "ch",
                   psize=psize, rng=rng, cmode=cmode, backslash="\\" in p, char_pattern=psize is not None)


def g_eng_like_escape(rng):
    esc = rng.choice(["\\", "!", "#"])
    p, similar, meta, sample = like_tokens(rng, esc, "abc-", rng.randint(0, 5), bad=rng.random() < 0.1)
    s = subject_for(rng, sample, "abc-_%|" + esc)
    return like_call(s, p, esc, similar_form=similar, rng=rng, **meta)


def g_eng_ilike(rng):
    """ASCII ILIKE: by the flag, or by a subject of collation 2."""
    esc = rng.choice([None, "\\"])
    parts = ["a", "A", "b", "B", "z", "%", "_", "-"] + (["\\%", "\\_", "\\\\"] if esc else [])
    p = "".join(rng.choice(parts) for _ in range(rng.randint(0, 5)))
    s = subject_for(rng, plain_sample(rng, p.replace("\\", ""), "aAbBzZ-_%", swapcase=True), "aAbBzZ-_%")
    by_collation = rng.random() < 0.3
    flags = (0 if by_collation else PAT_WO_CASE) | (PAT_ESCAPE if esc else 0)
    return likeall(s, p, flags, esc, pg_match(text(s), "ILIKE", p, esc), skind="v@2" if by_collation else "t",
                   rng=rng)


# BEGINNING, ENDING and CONTAINING: the pattern is a literal (wildcards
# off); an escaped '|' separates alternatives, an escaped escape is itself.
KIND_TESTS = {1: "starts_with(%s, %s)", 2: "(right(%s, length(%s)) = %s)", 3: "(strpos(%s, %s) > 0)"}


def kind_sql(kind, s, lit_text):
    t, q = text(s), text(lit_text)
    return KIND_TESTS[kind] % ((t, q) if kind != 2 else (t, q, q))


def g_eng_kinds(rng):
    kind = rng.choice([1, 2, 3])
    esc = rng.choice([None, "\\", "!"])
    alts, p = [""], ""
    for _ in range(rng.randint(0, 4)):
        r = rng.random()
        if esc and r < 0.15:
            p, alts = p + esc + "|", alts + [""]
        elif esc and r < 0.25:
            p, alts[-1] = p + esc + esc, alts[-1] + esc
        else:
            ch = rng.choice("ab%_-")
            p, alts[-1] = p + ch, alts[-1] + ch
    s = subject_for(rng, "x" * rng.randint(0, 1) + rng.choice(alts) + "y" * rng.randint(0, 1), "ab%_-xy")
    sql = "(CASE WHEN %s THEN 0 ELSE 1 END)" % " OR ".join(kind_sql(kind, s, a) for a in alts)
    return likeall(s, p, (kind << 8) | (PAT_ESCAPE if esc else 0), esc, sql, rng=rng)


# SIMILAR TO: patterns drawn with a sampler that makes matching subjects.
SIM_SUBJECT = "abc1A .-*+"


class Alphabet:
    """What a SIMILAR TO pattern and its subjects are made of: literal
    characters, set members, subject characters and the letters of a
    last-resort literal."""

    def __init__(self, lits, members, subject, tail):
        self.lits, self.members, self.subject, self.tail = lits, members, subject, tail


ASCII_SIM = Alphabet("abc1.-", "abc1", SIM_SUBJECT, "abc")
# SIMILAR TO by UTF-8 characters and by UCS-2 units (quantifiers take the
# last character of a literal, sets hold characters): characters of one,
# two and three bytes; two that share their first two.
# U+FFFF is the units' range marker: as a member it is written apart.
U8_SIM = Alphabet("aé€₭中.-", "aé€₭中\uffff", "aé€₭中文\uffff .-*+", "é€中")


def _class_chars(name):
    import string
    return {"digit": string.digits, "alpha": string.ascii_letters, "upper": string.ascii_uppercase,
            "lower": string.ascii_lowercase, "alnum": string.digits + string.ascii_letters,
            "space": " ", "whitespace": "\t\n\v\f\r"}[name]


def sim_set(rng, meta, ab):
    """A SIMILAR TO set: (ours, PostgreSQL form, the codes it holds as
    [low, high] intervals, negated?)."""
    r = rng.random()
    if r < 0.15:
        name = rng.choice(["digit", "alpha", "upper", "lower", "alnum", "space", "whitespace"])
        chars = _class_chars(name)
        spans = [[ord(c), ord(c)] for c in chars]
        if name in ("space", "whitespace"):
            meta["classes"] = True
            return "[[:%s:]]" % name, "[" + chars + "]", spans, False
        return "[[:%s:]]" % name, "[[:%s:]]" % name, spans, False
    members, spans = "", []
    for _ in range(rng.randint(1, 3)):
        m = rng.choice(ab.members)
        if rng.random() < 0.3:
            lo, hi = sorted((m, rng.choice(ab.members)))
            members += lo + "-" + hi
            spans.append([ord(lo), ord(hi)])
        else:
            members += m
            spans.append([ord(m), ord(m)])
    if r < 0.35:
        return "[^" + members + "]", "[^" + members + "]", spans, True
    if r < 0.45:
        excluded = sorted(set(rng.choice(ab.members) for _ in range(rng.randint(1, 2))))
        meta["exclusion"] = True
        for e in map(ord, excluded):
            spans = [part for lo, hi in spans
                     for part in ([[lo, hi]] if not lo <= e <= hi else [[lo, e - 1], [e + 1, hi]])
                     if part[0] <= part[1]]
        theirs = "[" + as_ranges(spans) + "]" if spans else "[" + NOTHING + "]"
        return "[" + members + "^" + "".join(excluded) + "]", theirs, spans, False
    return "[" + members + "]", "[" + members + "]", spans, False


def as_ranges(spans):
    """Intervals of codes as bracket ranges (merged where they touch), so
    that a range such as 1-c keeps the brackets' own characters inside a
    range."""
    merged = []
    for lo, hi in sorted(spans):
        if merged and lo <= merged[-1][1] + 1:
            merged[-1][1] = max(merged[-1][1], hi)
        else:
            merged.append([lo, hi])
    return "".join(chr(lo) if lo == hi else chr(lo) + "-" + chr(hi) for lo, hi in merged)


def _inside(c, spans):
    return any(lo <= ord(c) <= hi for lo, hi in spans)


def _pick(rng, spans, negated, ab):
    """A character of the set (of the subject alphabet outside it when
    negated); '' when there is none. Never a surrogate code."""
    if negated:
        pool = [c for c in ab.subject if not _inside(c, spans)]
        return rng.choice(pool) if pool else ""
    if not spans:
        return ""
    lo, hi = rng.choice(spans)
    c = rng.randint(lo, hi)
    return chr(lo if 0xD800 <= c <= 0xDFFF else c)


def sim_seq(rng, depth, esc, meta, ab):
    """A sequence of items: (ours, PostgreSQL form, sampler)."""
    ours, theirs, samplers = "", "", []
    if rng.random() < 0.04:  # a quantifier where none can stand
        q = rng.choice("*+?")
        ours, theirs = q, "\\" + q
        samplers.append(lambda rng, q=q: q)
        meta["leading_quantifier"] = True
    for _ in range(rng.randint(1, 3)):
        o, t, smp = sim_item(rng, depth, esc, meta, ab)
        ours, theirs = ours + o, theirs + t
        samplers.append(smp)
    return ours, theirs, lambda rng: "".join(f(rng) for f in samplers)


def sim_item(rng, depth, esc, meta, ab):
    r = rng.random()
    if r < 0.35:
        ch = rng.choice(ab.lits)
        o, t, smp = ch, sim_lit(ch), (lambda rng, ch=ch: ch)
    elif r < 0.43:
        o, t, smp = "%", "%", (lambda rng: "".join(rng.choice(ab.subject) for _ in range(rng.randint(0, 2))))
    elif r < 0.51:
        o, t, smp = "_", "_", (lambda rng: rng.choice(ab.subject))
    elif r < 0.58 and esc:
        ch = rng.choice("*+?()|[]%_{")
        o, t, smp = "\\" + ch, "\\" + ch, (lambda rng, ch=ch: ch)
    elif r < 0.60 and not esc:
        o, t, smp = "\\", "\\\\", (lambda rng: "\\")
        meta["backslash"] = True
    elif r < 0.80:
        o, t, spans, negated = sim_set(rng, meta, ab)
        smp = lambda rng, spans=spans, negated=negated: _pick(rng, spans, negated, ab)
    elif r < 0.92 and depth < 2:
        alts = [sim_seq(rng, depth + 1, esc, meta, ab) for _ in range(rng.randint(1, 3))]
        o = "(" + "|".join(a[0] for a in alts) + ")"
        t = "(" + "|".join(a[1] for a in alts) + ")"
        smp = lambda rng, alts=alts: rng.choice(alts)[2](rng)
    else:
        ch = rng.choice(ab.tail)
        o, t, smp = ch, ch, (lambda rng, ch=ch: ch)
    if rng.random() < 0.35:
        q = rng.choice(["*", "+", "?", "{n}", "{n,}", "{n,m}"])
        n = rng.randint(0, 2)
        m = n + rng.randint(0, 2)
        lo, hi = {"*": (0, 2), "+": (1, 3), "?": (0, 1), "{n}": (n, n), "{n,}": (n, n + 2),
                  "{n,m}": (n, m)}[q]
        q = q.replace("n,m", "%d,%d" % (n, m)).replace("n,", "%d," % n).replace("{n}", "{%d}" % n)
        if o == "%":  # % repeated is %
            o = o + q
            meta["percent_quantifier"] = True
        else:
            o, t = o + q, t + q
        smp = lambda rng, f=smp, lo=lo, hi=hi: "".join(f(rng) for _ in range(rng.randint(lo, hi)))
        if rng.random() < 0.1:  # a quantifier right after a quantifier
            q2 = rng.choice("*+?")
            o, t = o + q2, t + "\\" + q2
            smp = lambda rng, f=smp, q2=q2: f(rng) + q2
            meta["double_quantifier"] = True
    return o, t, smp


def mutate(rng, s, alphabet=SIM_SUBJECT):
    """s with one character dropped, added or changed."""
    i = rng.randint(0, len(s))
    r = rng.random()
    if r < 0.4 and s:
        return s[:i] + s[i + 1:]
    if r < 0.7:
        return s[:i] + rng.choice(alphabet) + s[i:]
    return s[:i] + rng.choice(alphabet) + s[i + 1:]


def similar_case(rng, ab):
    """(subject, our pattern, the PostgreSQL form, escape or None, meta)."""
    esc = rng.random() < 0.5
    meta = {}
    alts = [sim_seq(rng, 0, esc, meta, ab) for _ in range(1 if rng.random() < 0.85 else 2)]
    ours = "|".join(a[0] for a in alts)
    theirs = "|".join(a[1] for a in alts)
    if rng.random() < 0.6:
        s = rng.choice(alts)[2](rng)
        if rng.random() < 0.3:
            s = mutate(rng, s, ab.subject)
    else:
        s = "".join(rng.choice(ab.subject) for _ in range(rng.randint(0, 5)))
    if rng.random() < 0.05:
        s += "\t"
    return s, ours, theirs, "\\" if esc else None, meta


def g_similar(ab, kinds=None):
    """SIMILAR TO over the alphabet ab; with kinds, subject and pattern are
    of one of them (text without)."""
    def gen(rng):
        s, ours, theirs, esc, meta = similar_case(rng, ab)
        kind = rng.choice(kinds) if kinds else "t"
        flags, ekind = national_escape(rng, kind, esc)
        return similar_call(s, ours, esc, theirs, flags, skind=kind, pkind=kind, ekind=ekind, rng=rng, **meta)
    return gen


def g_counted_runs(elements, subject, kinds=None):
    """SIMILAR TO of two quantified elements of one class side by side (a
    run of '_', equal sets), with '%' or a literal before them now and then:
    a quantifier takes the one element it follows. Subjects of the class's
    characters, of lengths around what the quantifiers allow."""
    quantifiers = ["", "+", "*", "?", "{2}", "{1,3}", "{2,}", "{4,5}", "{0}", "{3,}", "{12,14}"]

    def gen(rng):
        el = rng.choice(elements)
        head = rng.choice(["", "", "%", subject[0]])
        p = head + el + rng.choice(quantifiers) + el + rng.choice(quantifiers[1:])
        if rng.random() < 0.2:
            p += el
        s = (subject[0] if head and head != "%" else "") + "".join(
            rng.choice(subject) for _ in range(rng.randint(0, 17)))
        kind = rng.choice(kinds) if kinds else "t"
        return similar_call(s, p, None, None, skind=kind, pkind=kind, rng=rng)
    return gen


def g_counted_groups(letters, kinds=None):
    """SIMILAR TO of counted groups, two deep at most, around '%', '_',
    letters, sets and choices (a letter or set counted now and then too),
    often before a last letter, over subjects of up to some dozens of
    characters drawn from the pattern, now and then changed: contexts that
    differ only in the passes or characters they have left meet at one
    place."""
    def counted(rng, body_sampler):
        q = rng.choice(["*", "+", "?", "{n}", "{n,}", "{n,m}", "{n,m}"])
        n = rng.randint(0, 4)
        m = n + rng.randint(1, 4)
        lo, hi = {"*": (0, 3), "+": (1, 4), "?": (0, 1), "{n}": (n, n), "{n,}": (n, n + 3), "{n,m}": (n, m)}[q]
        q = q.replace("n,m", "%d,%d" % (n, m)).replace("n,", "%d," % n).replace("{n}", "{%d}" % n)
        return q, lambda rng: "".join(body_sampler(rng) for _ in range(rng.randint(lo, hi)))

    def item(rng, depth):
        r = rng.random()
        if r < 0.4 and depth < 2:
            alts = [seq(rng, depth + 1) for _ in range(rng.randint(1, 2))]
            q, smp = counted(rng, lambda rng, alts=alts: rng.choice(alts)[1](rng))
            return "(" + "|".join(a[0] for a in alts) + ")" + q, smp
        if r < 0.6:
            return "%", lambda rng: "".join(rng.choice(letters) for _ in range(rng.randint(0, 3)))
        if r < 0.75:
            o, smp = "_", lambda rng: rng.choice(letters)
        elif r < 0.85:
            members = "".join(rng.sample(letters, 2))
            o, smp = "[" + members + "]", lambda rng, members=members: rng.choice(members)
        else:
            ch = rng.choice(letters)
            o, smp = ch, lambda rng, ch=ch: ch
        if rng.random() < 0.25:
            q, smp = counted(rng, smp)
            o += q
        return o, smp

    def seq(rng, depth):
        parts = [item(rng, depth) for _ in range(rng.randint(1, 3))]
        return "".join(o for o, _ in parts), lambda rng: "".join(f(rng) for _, f in parts)

    def gen(rng):
        p, smp = seq(rng, 0)
        last = rng.choice(letters) if rng.random() < 0.5 else ""
        r = rng.random()
        if r < 0.6:
            s = smp(rng)[:60] + last
            if rng.random() < 0.3:
                s = mutate(rng, s, letters)
        else:
            s = "".join(rng.choice(letters) for _ in range(rng.randint(0, 40)))
        kind = rng.choice(kinds) if kinds else "t"
        return similar_call(s, p + last, None, None, skind=kind, pkind=kind, rng=rng)
    return gen


def hand_picked(rows):
    """A generator of the fixed cases `rows` (made once per run)."""
    def gen():
        return [row() for row in rows]
    gen.fixed = True
    return gen


def _h_like(*args, **kw):
    """A hand-picked LIKE: like_call's arguments."""
    return lambda: like_call(*args, **kw)


def _h_similar(s, p, theirs=None, esc="\\", **kw):
    """A hand-picked SIMILAR TO, with ESCAPE '\\' unless esc is None."""
    return lambda: similar_call(s, p, esc, theirs, **kw)


ENGINE_HAND = [
    _h_like("a\\b", "a\\b"), _h_like("a\\", "a\\"), _h_like("ab", "a\\b"), _h_like("a\\b", "a\\%"),
    _h_like("a", "a\\|b", "\\", alternatives=True, similar_form="a|b"),
    _h_like("b", "a\\|b", "\\", alternatives=True, similar_form="a|b"),
    _h_like("a|b", "a\\|b", "\\", alternatives=True, similar_form="a|b"),
    _h_like("abx", "%b\\|x%", "\\", alternatives=True, similar_form="%b|x%"),
    _h_like("b", "\\[a-c\\]", "\\", sets=True, similar_form="[a-c]"),
    _h_like("d", "\\[a-c\\]", "\\", sets=True, similar_form="[a-c]"),
    _h_like("[a]", "\\[a\\]", "\\", sets=True, similar_form="[a]"),
    _h_like("x", "x\\[\\]", "\\", sets=True, similar_form="x[" + NOTHING + "]"),
    _h_like("b", "\\[c-a\\]", "\\", sets=True, compile_error=E_BAD_SET, similar_form="[c-a]"),
    _h_like("a", "a\\", "\\", compile_error=E_TRAILING_ESCAPE),
    _h_like("ab", "a\\b", "\\", compile_error=E_UNESCAPABLE), _h_like("ab", "a!b", "!", compile_error=E_UNESCAPABLE),
    _h_like("%", "\\%", "\\"), _h_like("_", "\\_", "\\"), _h_like("\\", "\\\\", "\\"), _h_like("a!", "a!!", "!"),
    _h_like("ABC", "a%c", flags=PAT_WO_CASE), _h_like("abc", "A_C", flags=PAT_WO_CASE),
    _h_like("A%", "a\\%", "\\", flags=PAT_WO_CASE), _h_like("A_", "a\\%", "\\", flags=PAT_WO_CASE),
    _h_similar("aaa", "a{2,3}"), _h_similar("aaaa", "a{2,3}"), _h_similar("ab", "(a|b)+"),
    _h_similar("abab", "(ab){2}"), _h_similar("1", "[[:digit:]]"), _h_similar("1", "[[:DIGIT:]]", "[[:digit:]]", class_case=True),
    _h_similar("x", "[[:DIGIT:]]", "[[:digit:]]", class_case=True),
    _h_similar("a*", "a**", "a*\\*", double_quantifier=True), _h_similar("a", "a*?", "a*\\?", double_quantifier=True),
    _h_similar("*a", "*a", "\\*a", leading_quantifier=True), _h_similar("a+b", "(a|+b)", "(a|\\+b)",
                                                                         leading_quantifier=True),
    _h_similar("b", "[a-c^b]", "[ac]", exclusion=True), _h_similar("c", "[a-c^b]", "[ac]", exclusion=True),
    _h_similar("^", "[a^^]", "[" + NOTHING + "]", exclusion=True),
    _h_similar(" ", "[[:space:]]", "[ ]", classes=True), _h_similar("\t", "[[:space:]]", "[ ]", classes=True),
    _h_similar("\t", "[[:whitespace:]]", "[\t\n\v\f\r]", classes=True),
    _h_similar("a\\b", "a\\b", "a\\\\b", esc=None, backslash=True),
    _h_similar("xyz", "x%{2}z", "x%z", percent_quantifier=True), _h_similar("xz", "%{0}z", "%z", percent_quantifier=True),
    _h_similar("a.c", "a.c"), _h_similar("abc", "a.c"), _h_similar("ab", "a|b%"), _h_similar("b", "%(a|b)"),
    # Choices that meet again over long values: answered, never refused as
    # too complex.
    _h_similar("a" * 16000, "(%a){10}x"), _h_similar("a" * 30000, "(%a){10}x"),
    _h_similar("a" * 30000 + "x", "(%a){10}x"), _h_similar("a" * 5000, "(%a){50}x"),
    _h_similar("a" * 1500, "(%a){200}x"), _h_similar("a" * 1500 + "x", "(%a){200}x"),
    _h_similar("a" * 100, "(a*)*b"), _h_similar("a" * 100 + "b", "(a*)*b"), _h_similar("a" * 30, "(a|aa)*b"),
    _h_similar("a" * 30 + "b", "(a|aa)*b"), _h_similar("a" * 20, "(a|a)*b"), _h_similar("a" * 20 + "b", "(a|a)*b"),
    _h_similar("a" * 40, "(a{2,40}){1,40}x"), _h_similar("a" * 40 + "x", "(a{2,40}){1,40}x"),
    _h_similar("a" * 1601 + "x", "(a{2,40}){1,40}x"),
    # A quantifier takes the one element it follows, also beside an equal one.
    _h_similar("aaaaa", "_+_{4,5}"), _h_similar("aaaa", "_+_{4,5}"), _h_similar("a" * 13, "%__{12,14}"),
    _h_similar("a" * 12, "%__{12,14}"), _h_similar("abb", "[ab]+[ab]{2,3}"), _h_similar("ab", "[ab]+[ab]{2,3}"),
    # Counted groups in counted groups, and '%' before a counted choice.
    _h_similar("ab" * 60 + "x", "((a|b){1,100}){1,100}x"), _h_similar("ab" * 60, "((a|b){1,100}){1,100}x"),
    _h_similar("ab" * 60 + "x", "((ab|cd){1,100}){1,100}x"), _h_similar("a" * 300 + "x", "(%a){255}x"),
    _h_similar("a" * 254 + "x", "(%a){255}x"), _h_similar("a" * 2000 + "x", "(%(a|b|c|d|e|f|g|h|i|j)){100}x"),
    _h_similar("a" * 2000, "(%(a|b|c|d|e|f|g|h|i|j)){100}x"),
]


# LIKE over UTF-8 characters (collation ucs_basic, pair 1) and over UCS-2
# units (nvarchar of ucs_basic, pair 3), in a UTF-8 installation; also the
# subject or the pattern brought to national form. Characters of one, two
# and three bytes; two that share their first two bytes.
U8_LETTERS = "ab-é€₭中\uffee\uffff"


def lower_each(s):
    """Each character lowered by itself (no final-sigma rule)."""
    return "".join(ch.lower() for ch in s)


def g_u8_like(rng):
    form = rng.choice(["utf8", "utf8", "units", "units", "to_units", "pattern_to_units"])
    skind, pkind = {"utf8": ("v@7", "v@7"), "units": ("nv@7", "nv@7"), "to_units": ("v@7", "nv@7"),
                    "pattern_to_units": ("nv@7", "v@7")}[form]
    r = rng.random()
    if r < 0.25:  # no ESCAPE clause
        p = "".join(rng.choice(list(U8_LETTERS) + ["%", "_", "\\"]) for _ in range(rng.randint(0, 5)))
        s = subject_for(rng, plain_sample(rng, p, U8_LETTERS + "_%|"), U8_LETTERS + "_%|")
        return like_call(s, p, skind=skind, pkind=pkind, rng=rng)
    if r < 0.4:  # ILIKE among characters that have no case, now and then letters beyond ASCII
        letters = "aAbB€中" + ("éÉßΣσ" if rng.random() < 0.3 else "")
        p = "".join(rng.choice(list(letters) + ["%", "_"]) for _ in range(rng.randint(0, 5)))
        s = subject_for(rng, plain_sample(rng, p, letters + "%_", swapcase=True), letters + "%_")
        folded = any(ord(ch) > 127 and ch.lower() != ch.upper() for ch in s + p)
        return likeall(s, p, PAT_WO_CASE, None, pg_match(text(s), "ILIKE", p),
                       pg_match(text(lower_each(s)), "LIKE", lower_each(p), ""), skind=skind, pkind=pkind, rng=rng,
                       unicode_case=folded)
    esc = rng.choice(["\\", "€", "é"])
    p, similar, meta, sample = like_tokens(rng, esc, U8_LETTERS.replace(esc, ""), rng.randint(0, 5), bad=False)
    s = subject_for(rng, sample, U8_LETTERS + "_%|" + esc)
    flags, ekind = national_escape(rng, pkind, esc)
    return like_call(s, p, esc, flags, similar, skind=skind, pkind=pkind, ekind=ekind, rng=rng, **meta)


def _h_units_similar(s, p, kind="nv@7"):
    return _h_similar(s, p, esc=None, skind=kind, pkind=kind)


UTF8 = {"skind": "v@7", "pkind": "v@7"}
UNITS = {"skind": "nv@7", "pkind": "nv@7"}
U8_HAND = [
    _h_units_similar("\uffff", "[a\uffff]"), _h_units_similar("\ufffe", "[a\uffff]"),
    _h_units_similar("\ufffe", "[€-\uffff]"), _h_units_similar("\uffff", "[^\uffff]"),
    _h_units_similar("-", "[a\uffff]"), _h_units_similar("\uffff\uffff", "\uffff+"),
    _h_units_similar("\uffff", "[a\uffff]", "v@7"), _h_units_similar("\ufffe", "[€-\uffff]", "v@7"),
    _h_like("€", "_", **UTF8), _h_like("€", "___", **UTF8),
    _h_like("₭", "\\[€\\]", "\\", similar_form="[€]", ekind="v", sets=True, **UTF8),
    _h_like("€₭", "\\[€-₭\\]\\[€₭\\]", "\\", similar_form="[€-₭][€₭]", ekind="v", sets=True, **UTF8),
    _h_like("a€", "%€", **UTF8), _h_like("a₭", "%€", **UTF8), _h_like("€₭€", "%₭€%", **UTF8),
    _h_like("a€", "%€", **UNITS), _h_like("中文", "中%", **UNITS),
    _h_like("a€b", "a€%b", "€", PAT_UESCAPE, ekind="nv", **UNITS),
    _h_like("é", "_", skind="v@7", pkind="nv@7"),
    _h_similar("é" * 10000, "(%é){10}x", esc=None, **UTF8), _h_similar("é" * 1500 + "x", "(%é){200}x", esc=None, **UTF8),
    _h_similar("é" * 100, "(é|éé)*b", esc=None, **UTF8), _h_similar("é" * 40 + "x", "(é{2,40}){1,40}x", esc=None, **UTF8),
    _h_similar("é" * 10000, "(%é){10}x", esc=None, **UNITS), _h_similar("é" * 1500 + "x", "(%é){200}x", esc=None, **UNITS),
    _h_similar("é" * 100, "(é|éé)*b", esc=None, **UNITS), _h_similar("é" * 40 + "x", "(é{2,40}){1,40}x", esc=None, **UNITS),
    _h_similar("abb", "[ab]+[ab]{2,3}", esc=None, **UNITS), _h_similar("ab", "[ab]+[ab]{2,3}", esc=None, **UNITS),
    _h_similar("éé€", "[aé€]+[aé€]{2,3}", esc=None, **UNITS), _h_similar("é" * 5, "_+_{4,5}", esc=None, **UNITS),
    _h_similar("é" * 5, "_+_{4,5}", esc=None, **UTF8), _h_similar("é" * 4, "_+_{4,5}", esc=None, **UTF8),
]


def rand_timestamp(rng):
    """A timestamp from 1753 to 2100, whole seconds, as text."""
    day = rng.randint(640196, 767010)  # proleptic ordinals of 1753-01-01 and 2100-12-31
    import datetime
    d = datetime.date.fromordinal(day)
    return "%04d-%02d-%02d %02d:%02d:%02d" % (d.year, d.month, d.day, rng.randrange(24), rng.randrange(60),
                                              rng.randrange(60))


def g_extract(unit, pg_field):
    def gen(rng):
        ts = rand_timestamp(rng)
        return Case("date_part", [("v", unit, None), ("v", ts, None)],
                    "floor(extract(%s from timestamp '%s'))::int" % (pg_field, ts), "int")
    return gen


def g_trunc(unit):
    def gen(rng):
        ts = rand_timestamp(rng)
        return Case("date_trunc", [("v", unit, None), ("v", ts, None)],
                    "to_char(date_trunc('%s', timestamp '%s'), 'YYYY-MM-DD HH24:MI:SS')" % (unit, ts), "str",
                    decode=varneldate_text)
    return gen


def varneldate_text(raw):
    """The stored varneldate (12 bytes: status, day bits 16..23, year,
    month, day bits 0..15, milliseconds) as 'YYYY-MM-DD HH:MM:SS'."""
    import struct
    b = raw.encode("latin-1")
    if len(b) != 12:
        return raw
    _, high, year, month, low, ms = struct.unpack("<BbhhHi", b)
    day = (high << 16) | low
    s = ms // 1000
    return "%04d-%02d-%02d %02d:%02d:%02d" % (year, month, day, s // 3600, s // 60 % 60, s % 60)


# ---------------------------------------------------------------------------
# Decimal rounding: round, trunc, floor and ceil of decimal(p, s) values of
# up to 39 digits against PostgreSQL's numeric. Both sides answer
# "precision,scale:value": PostgreSQL's result is cast to the precision and
# scale the result rule gives here (a value that does not fit is an error
# there as the overflow exception is here), so the rule is checked too.


def rand_decimal(rng, p, s, n=None):
    """The text of a random decimal(p, s); with n, now and then a tie or a
    carry at the digit that rounding to n places looks at."""
    digits = [rng.choice("0123456789") for _ in range(p)]
    lead = rng.choice([0, 0, 0, rng.randint(0, p)])    # smaller magnitudes too
    for i in range(lead):
        digits[i] = "0"
    r = rng.random()
    at = p - s + n if n is not None else None   # the digit at fraction place n + 1
    if at is not None and 0 <= at < p and r < 0.3:
        digits[at] = "5"
        for i in range(at + 1, p):
            digits[i] = "0"
    elif r < 0.4:
        for i in range(lead, p):
            digits[i] = "9"
    text = "".join(digits)
    whole, frac = text[:p - s].lstrip("0") or "0", text[p - s:]
    sign = "-" if rng.random() < 0.5 else ""
    return sign + whole + ("." + frac if frac else "")


def rand_precision(rng):
    p = rng.choice([rng.randint(1, 38), rng.randint(1, 38), rng.randint(30, 38), 39])
    return p, rng.choice([0, rng.randint(0, p), rng.randint(0, p), p])


def decimal_answer(raw):
    """qz_ficall's "p s text" as "p,s:text" in PostgreSQL's spelling (no
    sign on a zero, every digit of the scale)."""
    import decimal
    p, s, text = raw.split(" ", 2)
    with decimal.localcontext() as ctx:
        ctx.prec = 100
        try:
            d = decimal.Decimal(text)
        except decimal.InvalidOperation:
            return "%s,%s:%s" % (p, s, text)
        if d == 0:
            d = abs(d)
        return "%s,%s:%s" % (p, s, format(d.quantize(decimal.Decimal(1).scaleb(-int(s))), "f"))


def g_dec_round(fn):
    def gen(rng):
        p, s = rand_precision(rng)
        r = rng.random()
        if r < 0.1:
            n = rng.choice([-41, -40, -39, 39, 40])
        else:
            n = rng.randint(-(p - s) - 3, s + 3)
        x = rand_decimal(rng, p, s, n)
        rp, rs = min(p + 1, 39), s
        width = rng.choice(["i", "i", "i1", "i2", "i8"]) if -128 <= n <= 127 else "i"
        sql = "('%d,%d:' || (%s(%s::numeric(%d,%d), %d))::numeric(%d,%d)::text)" % (rp, rs, fn, x, p, s, n, rp, rs)
        return Case(fn, [("dec", x, (p, s)), (width, n, None)], sql, "str", p=p, s=s, n=n, x=x)
    return gen


def g_dec_floor(fn):
    def gen(rng):
        p, s = rand_precision(rng)
        x = rand_decimal(rng, p, s, 0)
        sql = "('%d,0:' || (%s(%s::numeric(%d,%d)))::numeric(%d,0)::text)" % (p, fn, x, p, s, p)
        return Case(fn, [("dec", x, (p, s))], sql, "str", p=p, s=s, x=x)
    return gen


SUITES = {
    "dates": [g_date_plus_months, g_date_plus_days, g_date_minus_date, g_interval_sum, g_interval_ratio],
    "compare": [g_cmp_plain("@cmp"), g_cmp_plain("@lexcomp"), g_cmp_padded, g_cmp_c],
    "like": [g_like_plain, g_like_escaped, g_like_sets],
    "decimals": [g_dec_round("round"), g_dec_round("trunc"), g_dec_floor("floor"), g_dec_floor("ceil")],
    "pattern": [g_eng_like_plain, g_eng_like_escape, g_eng_ilike, g_similar(ASCII_SIM), g_eng_kinds,
                g_counted_runs(["_", "[ab]", "[^c]", "[a-c]"], "abc"), g_counted_groups("abc"),
                hand_picked(ENGINE_HAND)],
    "utf8like": [g_u8_like, g_similar(U8_SIM, ["v@7", "nv@7"]),
                 g_counted_runs(["_", "[aé]", "[^€]", "[a€]"], "aé€", ["v@7", "nv@7"]),
                 g_counted_groups("aé€", ["v@7", "nv@7"]), hand_picked(U8_HAND)],

    "strings": [g_substring2, g_substring3, g_left, g_right, g_position, g_position_from, g_locate, g_replace,
                g_pad("lpad"), g_pad("rpad"), g_case("upper"), g_case("lower"),
                g_length("length", "length"), g_length("character_length", "character_length"),
                g_length("octet_length", "octet_length"), g_length("bit_length", "bit_length"), g_concat],
    "soundex": [g_soundex],
    "dateparts": [g_extract("year", "year"), g_extract("quarter", "quarter"), g_extract("month", "month"),
              g_extract("day", "day"), g_extract("hour", "hour"), g_extract("minute", "minute"),
              g_extract("second", "second"), g_extract("iso-week", "week"),
              g_trunc("year"), g_trunc("quarter"), g_trunc("month"), g_trunc("week"), g_trunc("day"),
              g_trunc("hour"), g_trunc("minute"), g_trunc("second")],
}

# ---------------------------------------------------------------------------
# Intended differences: (name, applies(case, pg answer), expected answer
# here). Answers are ('str', text), ('int', n) or ('err', status or None).


def _fixed_result(case):
    return case.meta.get("fixed", False)


def answered_by_alt(name, *flags):
    """A row for a case that says the same in PostgreSQL's terms: when one
    of the flags is set, the answer expected here is the case's alt_sql."""
    return (name, lambda c, pg: any(c.meta.get(f, False) for f in flags), lambda c, pg: c.alt)


INTENDED = [
    ("padded rule: past the common part a byte below 0x21 makes the longer value the smaller",
     lambda c, pg: c.meta.get("rule") == "padded" and pg != ("int", padded_sign(c.meta["a"], c.meta["b"])),
     lambda c, pg: ("int", padded_sign(c.meta["a"], c.meta["b"]))),
    ("c ignores blanks everywhere",
     lambda c, pg: c.meta.get("rule") == "c" and pg != ("int", plain_sign(c.meta["a"].replace(" ", ""),
                                                                          c.meta["b"].replace(" ", ""))),
     lambda c, pg: ("int", plain_sign(c.meta["a"].replace(" ", ""), c.meta["b"].replace(" ", "")))),
    answered_by_alt("c-mode LIKE steps over the blanks of subject and pattern", "cmode"),
    ("a pattern is read only as far as the match gets: a bad range behind a mismatch is not seen",
     lambda c, pg: not c.meta.get("engine") and c.meta.get("descending", False) and pg[0] == "err",
     lambda c, pg: ("either", [("err", 0x21015), ("int", 1)])),
    answered_by_alt("an empty escaped set matches no character and consumes none (SIMILAR TO refuses [])",
                    "empty_set"),

    # The pattern engine's dialect.
    ("LIKE compile errors, the first in the pattern: an escape before a character that cannot be escaped 0x21018 "
     "(PostgreSQL: the character itself), a descending range in an escaped set 0x21015, an escape at the end "
     "0x21017",
     lambda c, pg: "compile_error" in c.meta,
     lambda c, pg: ("err", c.meta["compile_error"])),
    answered_by_alt("ILIKE lowers letters beyond ASCII too (PostgreSQL under COLLATE \"C\": ASCII letters only)",
                    "unicode_case"),
    answered_by_alt("a char pattern keeps its trailing blanks (PostgreSQL drops them when the pattern becomes "
                    "text)", "char_pattern"),
    answered_by_alt("without an ESCAPE clause the backslash is a literal character (PostgreSQL: the escape)",
                    "backslash"),
    answered_by_alt("in LIKE an escaped '|' separates alternatives and escaped brackets make a set (PostgreSQL: "
                    "literal characters); answered by the same pattern as SIMILAR TO", "alternatives", "sets"),
    answered_by_alt("SIMILAR TO: a quantifier right after a quantifier is a literal character (PostgreSQL: an "
                    "error or a lazy quantifier)", "double_quantifier"),
    answered_by_alt("SIMILAR TO: class names are read without case (PostgreSQL: lower case only)", "class_case"),
    answered_by_alt("SIMILAR TO: a quantifier after % changes nothing (PostgreSQL: % is .* and a quantifier after "
                    "it an error)", "percent_quantifier"),
    answered_by_alt("SIMILAR TO: a quantifier at the start of an alternative or a group is a literal character "
                    "(PostgreSQL: an error)", "leading_quantifier"),
    answered_by_alt("SIMILAR TO: a '^' after a set's first member starts the excluded members (PostgreSQL: a "
                    "member)", "exclusion"),
    answered_by_alt("SIMILAR TO classes: space is the blank alone, whitespace the control blanks (PostgreSQL: "
                    "[:space:] holds both; no class whitespace)", "classes"),

    ("substring(s, f, k) with f below 1 keeps k characters",
     lambda c, pg: c.fn == "substring" and "k" in c.meta and c.meta["f"] < 1 and c.meta["k"] >= 0,
     lambda c, pg: ("str", c.meta["s"][:c.meta["k"]])),
    ("substring with a negative length is an error here and there",
     lambda c, pg: c.fn == "substring" and c.meta.get("k", 0) < 0,
     lambda c, pg: ("err", 0x22093)),
    ("negative left/right counts give ''",
     lambda c, pg: c.fn in ("left", "right") and c.meta["k"] < 0,
     lambda c, pg: ("str", "")),
    ("a locate miss gives the declared size + 1",
     lambda c, pg: c.fn == "locate" and (pg == ("int", 0) or c.args[1][1] == ""),
     lambda c, pg: ("int", c.meta["declared"] + 1)),
    ("position has a start argument",
     lambda c, pg: c.fn == "position" and "f" in c.meta and pg[0] == "int",
     lambda c, pg: ("int", 1 if c.meta["x"] == "" else
                    (pg[1] + max(c.meta["f"], 1) - 1 if pg[1] > 0 else 0))),
    ("lpad/rpad to a length below 1 is an error here",
     lambda c, pg: c.fn in ("lpad", "rpad") and c.meta["n"] < 1,
     lambda c, pg: ("err", 0x220A0)),
    ("char(n) padding: character_length counts it",
     lambda c, pg: c.fn == "character_length" and _fixed_result(c),
     lambda c, pg: ("int", c.meta["size"])),
    ("char(n) padding: bit_length counts it",
     lambda c, pg: c.fn == "bit_length" and _fixed_result(c),
     lambda c, pg: ("int", 8 * c.meta["size"])),
    ("char(n) padding: the first operand of a concatenation keeps it",
     lambda c, pg: c.fn == "concat" and _fixed_result(c),
     lambda c, pg: ("str", c.meta["a"].ljust(c.meta["na"]) + c.meta["b"].rstrip(" "))),
    ("a year is 365.2425 days and a month 30.436875 here (PostgreSQL: 365.25 and 30)",
     lambda c, pg: c.fn == "/" and "y" in c.meta and (c.meta["y"] or c.meta["m"]),
     lambda c, pg: ("str", "%.6f" % (((c.meta["y"] * 12 + c.meta["m"]) * 30.436875 + c.meta["d"]) * 86400 /
                                     (c.meta["d"] * 86400 + c.meta["s"])))),
    ("soundex of input without a letter is '0000'",
     lambda c, pg: c.fn == "soundex" and not any(ch.isalpha() for ch in c.meta["s"]),
     lambda c, pg: ("str", "0000")),
    ("soundex: a digit separates equal codes here (PostgreSQL compares a letter with the digit itself)",
     lambda c, pg: c.fn == "soundex" and any(ch.isdigit() for ch in c.meta["s"].lstrip("0123456789 -'.")),
     lambda c, pg: c.alt),
]


def expected_here(case, pg):
    want, why = pg, None
    for name, applies, expect in INTENDED:
        if applies(case, pg):
            want, why = expect(case, pg), name
            break
    return want, why


def agrees(case, expected, got):
    if expected[0] == "either":
        return any(agrees(case, e, got) for e in expected[1])
    if expected[0] == "err":
        return got[0] == "err" and (expected[1] is None or got[1] == expected[1])
    if got[0] != expected[0]:
        return False
    if expected[0] == "str" and case.fn == "concat" and _fixed_result(case):
        return got[1].rstrip(" ") == expected[1].rstrip(" ")  # a fixed result's fill is not content
    return got[1] == expected[1]


# ---------------------------------------------------------------------------
# Running both sides.


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("export "):
                line = line[7:]
            if "=" in line:
                k, v = line.split("=", 1)
                env[k] = v
    return env


def psql_path():
    for p in PSQL_CANDIDATES:
        found = shutil.which(p)
        if found:
            return found
    return None


def run_psql(psql, host, db, script):
    cmd = [psql, "-X", "-q", "-A", "-t", "-h", host, "-U", "postgres", "-d", db, "-v", "ON_ERROR_STOP=0"]
    env = dict(os.environ, PGCLIENTENCODING="UTF8")
    return subprocess.run(cmd, input=script, capture_output=True, text=True, encoding="utf-8", timeout=90, env=env)


def prepare_db(psql, host, suite):
    """The scratch database (with fuzzystrmatch for soundex); its name."""
    if suite != "soundex":
        return "postgres"
    r = run_psql(psql, host, "postgres", "SELECT 1 FROM pg_database WHERE datname = '%s';" % SCRATCH_DB)
    if r.stdout.strip() != "1":
        run_psql(psql, host, "postgres", "CREATE DATABASE %s;" % SCRATCH_DB)
    r = run_psql(psql, host, SCRATCH_DB, "CREATE EXTENSION IF NOT EXISTS fuzzystrmatch;")
    if r.returncode != 0 or "ERROR" in r.stderr:
        raise RuntimeError("fuzzystrmatch: " + r.stderr.strip())
    return SCRATCH_DB


def pg_answers(psql, host, db, cases, alt=False):
    """PostgreSQL's answer to every case (its alt_sql with alt); an error is
    ('err', None)."""
    lines = []
    for i, c in enumerate(cases):
        sql = c.alt_sql if alt else c.sql
        if sql is None:
            continue
        value = ("encode(convert_to(%s, 'UTF8'), 'hex')" % sql) if c.kind == "str" else "(%s)::text" % sql
        lines.append("SELECT '%d|' || coalesce(%s, 'NULL');" % (i, value))
    answers = [("err", None)] * len(cases)
    if not lines:
        return answers
    r = run_psql(psql, host, db, "\n".join(lines) + "\n")
    for line in r.stdout.splitlines():
        if "|" not in line:
            continue
        i, v = line.split("|", 1)
        c = cases[int(i)]
        answers[int(i)] = ("str", bytes.fromhex(v).decode()) if c.kind == "str" else ("int", int(v))
    return answers


# Options of qz_ficall per suite: -u for a UTF-8 installation.
FICALL_OPTIONS = {"utf8like": ["-u"]}


def harness_answers(ficall, cases, options=()):
    r = subprocess.run([ficall, *options], input="\n".join(c.harness_line() for c in cases) + "\n",
                       capture_output=True, text=True, encoding="utf-8", timeout=90)
    if r.returncode != 0:
        raise RuntimeError("qz_ficall: " + r.stderr.strip())
    out = []
    for line in r.stdout.splitlines():
        kind, _, v = line.partition(" ")
        if kind == "str":
            text = bytes.fromhex(v).decode("latin-1")
            decode = cases[len(out)].meta.get("decode")
            out.append(("str", decode(text) if decode else text))
        elif kind == "int":
            out.append(("int", int(v)))
        elif kind == "dec":
            out.append(("str", decimal_answer(v)))
        elif kind == "err":
            out.append(("err", int(v, 16)))
        else:
            out.append(("bad", v))
    if len(out) != len(cases):
        raise RuntimeError("qz_ficall answered %d of %d calls" % (len(out), len(cases)))
    return out




class ClusterUnavailable(Exception):
    pass


class OwnCluster:
    """A private PostgreSQL cluster for one run, made with the stand-in's
    own start and stop code; its socket directory while it runs. Nothing
    is left behind: the cluster is stopped and its directory removed."""

    def __enter__(self):
        import tempfile
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "standin"))
        try:
            import cluster
        except Exception as e:  # no PostgreSQL client module for Python
            raise ClusterUnavailable("cannot load the cluster tools (%s)" % e)
        self.cluster = cluster
        if not os.path.isfile(os.path.join(cluster.PGBIN, "initdb")):
            raise ClusterUnavailable("no %s/initdb" % cluster.PGBIN)
        self.home = tempfile.mkdtemp(prefix=cluster.PG_PREFIX, dir=cluster.PG_PARENT)
        try:
            cluster.chown_pg(self.home)
            cluster.start_pg(self.home)
        except Exception as e:
            self.__exit__(None, None, None)
            raise ClusterUnavailable(str(e).strip().splitlines()[0] if str(e).strip() else repr(e))
        return cluster.pg_paths(self.home)[0]

    def __exit__(self, *exc):
        try:
            self.cluster.stop_pg(self.home)
        finally:
            shutil.rmtree(self.home, ignore_errors=True)
        return False


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--suite", required=True, choices=sorted(SUITES))
    ap.add_argument("--ficall", required=True)
    where = ap.add_mutually_exclusive_group(required=True)
    where.add_argument("--env")
    where.add_argument("--own-cluster", action="store_true")
    ap.add_argument("--seed", type=int, default=20261214)
    ap.add_argument("--count", type=int, default=250, help="cases per generator")
    ap.add_argument("--show", type=int, default=20, help="mismatches to print")
    a = ap.parse_args()

    psql = psql_path()
    if a.own_cluster:
        if not psql:
            print("differential: skipped, no psql", file=sys.stderr)
            return SKIPPED
        try:
            with OwnCluster() as host:
                return run(a, psql, host)
        except ClusterUnavailable as e:
            print("differential: skipped, no PostgreSQL cluster could be started: %s" % e, file=sys.stderr)
            return SKIPPED
    env = read_env(a.env) if os.path.exists(a.env) else {}
    host = env.get("QZ_STANDIN_PGHOST")
    if not host or not psql:
        print("differential: no cluster (env %s, psql %s): skipped" % (a.env, psql), file=sys.stderr)
        return SKIPPED
    return run(a, psql, host)


def run(a, psql, host):
    db = prepare_db(psql, host, a.suite)

    rng = random.Random(a.seed)
    cases = []
    for gen in SUITES[a.suite]:
        cases.extend(gen() if getattr(gen, "fixed", False) else [gen(rng) for _ in range(a.count)])
    pg = pg_answers(psql, host, db, cases)
    for c, alt in zip(cases, pg_answers(psql, host, db, cases, alt=True)):
        c.alt = alt
    here = harness_answers(a.ficall, cases, FICALL_OPTIONS.get(a.suite, ()))

    mismatches, used = [], {}
    for c, p, h in zip(cases, pg, here):
        want, why = expected_here(c, p)
        if why:
            used[why] = used.get(why, 0) + 1
        if not agrees(c, want, h):
            mismatches.append((c, p, want, h, why))
    failed = bool(mismatches)
    print("differential %s: %d cases, seed %d, %d mismatches" % (a.suite, len(cases), a.seed, len(mismatches)))
    shown = {"int 0": 0, "int 1": 0, "err": 0}
    for h in here:
        key = "err" if h[0] == "err" else "%s %s" % h if h in (("int", 0), ("int", 1)) else None
        if key:
            shown[key] += 1
    if any(c.kind == "int" for c in cases):
        print("  answers here: %d int 0, %d int 1, %d errors" % (shown["int 0"], shown["int 1"], shown["err"]))
    for name, n in sorted(used.items()):
        print("  intended difference applied %4d times: %s" % (n, name))
    for c, p, want, h, why in mismatches[:a.show]:
        print("MISMATCH %s: PostgreSQL %r, expected here %r%s, got %r" %
              (c.describe(), p, want, " (%s)" % why if why else "", h))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
