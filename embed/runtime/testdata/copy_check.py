#!/usr/bin/python3
"""Checks a file written by the client's COPY into a file against
PostgreSQL's own rows of the table, outside the client.

usage: copy_check.py ENVFILE TABLE FILE binary|text:FORMS

binary: the file holds the table's tuples, read with the stand-in's codec
(tools/standin/copy_stmt.py); text: one line per row, fields separated by
tabs, each in its text form; FORMS has one letter per field: c the text
as it stands, v a 5-character length and then the text. Values are compared as PostgreSQL's text with
trailing blanks dropped (char columns are blank-padded in the file) and
numbers by value. Exit 0 when the rows are the same multiset, 1 otherwise
(the first differences go to standard error).
"""

import collections
import os
import sys
from decimal import Decimal, InvalidOperation

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "standin"))

import copy_stmt  # noqa: E402
import envfile    # noqa: E402
import pgsession  # noqa: E402


def norm(v):
    if v is None:
        return None
    if isinstance(v, bytes):
        return v.hex()
    s = str(v).rstrip(" ")
    t = s.strip(" ")
    try:
        if t and (t[0].isdigit() or t[0] in "+-.") and t.count("-") < 2:
            return str(Decimal(t).normalize())
    except InvalidOperation:
        pass
    return s


def main():
    envf, table, path, form = sys.argv[1:5]
    import psycopg
    env = envfile.read(envf)
    host = env["QZ_STANDIN_PGHOST"]
    # As the owner, never the superuser: a client may have made the table.
    pg = psycopg.connect(host=host, port=5432, user=pgsession.owner_of(host, "tpch")[0], dbname="tpch")
    cols = pg.execute(
        "select a.attname, a.atttypid, a.atttypmod, a.attnotnull from pg_attribute a"
        " join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace"
        " where c.relname = %s and n.nspname = 'public' and a.attnum > 0 and not a.attisdropped"
        " order by a.attnum", (table,)).fetchall()
    names = ", ".join('"%s"::text' % c[0] for c in cols)
    want = [tuple(norm(v) for v in r)
            for r in pg.execute("select %s from %s" % (names, table)).fetchall()]
    data = open(path, "rb").read()
    if form == "binary":
        columns = [copy_stmt.Column(n, o, m, nn) for n, o, m, nn in cols]
        rows, used = copy_stmt.decode_rows(columns, data)
        if used != len(data):
            print("%d bytes after the last whole row" % (len(data) - used), file=sys.stderr)
            return 1
    else:
        text = data.decode()
        if text and not text.endswith("\n"):
            print("the last line has no newline", file=sys.stderr)
            return 1
        forms = form.split(":", 1)[1]
        rows = []
        for ln in text.split("\n")[:-1]:
            fields = ln.split("\t")
            if len(fields) != len(forms):
                print("line with %d fields: %r" % (len(fields), ln[:80]), file=sys.stderr)
                return 1
            row = []
            for f, kind in zip(fields, forms):
                if kind == "v":
                    n = int(f[:5])
                    if len(f) != 5 + n:
                        print("counted field %r" % f[:80], file=sys.stderr)
                        return 1
                    f = f[5:]
                row.append(f)
            rows.append(row)
    got = [tuple(norm(v) for v in r) for r in rows]
    a, b = collections.Counter(want), collections.Counter(got)
    if a == b:
        print("%d rows equal" % len(got))
        return 0
    print("rows: PostgreSQL %d, file %d" % (len(want), len(got)), file=sys.stderr)
    for r in list((a - b).elements())[:3]:
        print("only in PostgreSQL: %r" % (r,), file=sys.stderr)
    for r in list((b - a).elements())[:3]:
        print("only in the file: %r" % (r,), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
