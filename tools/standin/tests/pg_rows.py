#!/usr/bin/python3
"""PostgreSQL's own answer, for tests that compare rows with it.

  pg_rows.py STATEMENT...

Runs the statements in one transaction of the stand-ins' cluster (the env
file named by QZ_STANDIN_ENV) against database tpch as its owner, rolls it
back, and
prints each statement's rows: one line a row, fields joined by "|", NULL
for a null, then a line "--"."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import psycopg   # noqa: E402
import envfile   # noqa: E402
import pgsession  # noqa: E402


def main(statements):
    env = envfile.read(os.environ["QZ_STANDIN_ENV"])
    host = env["QZ_STANDIN_PGHOST"]
    # As the database's owner, never the superuser: a client may have made
    # what the statements read.
    with psycopg.connect(host=host, port=5432, user=pgsession.owner_of(host, "tpch")[0],
                         dbname="tpch") as c:
        for s in statements:
            cur = c.execute(s)
            if cur.description:
                for row in cur.fetchall():
                    print("|".join("NULL" if v is None else str(v) for v in row))
            print("--")
        c.rollback()


if __name__ == "__main__":
    main(sys.argv[1:])
