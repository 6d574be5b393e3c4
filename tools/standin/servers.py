#!/usr/bin/python3
"""Stand-in name server and database server.

  servers.py ns --dir DIR [--db-port P] [--db-socket PATH] [options]
  servers.py db --dir DIR [--keep SECONDS] [options]

Common options: --port N (0 = a free one; TCP on 127.0.0.1 and ::1),
--unix PATH, --port-file FILE (written once listening: "tcp_port"),
--log FILE, --fault NAME[=ARG] (repeatable; see README.md).

Name server: peer exchange at protocol 63, checks the user object, answers
every resolve with the database server's address, then takes the release.
Database server: peer exchange at protocol 68, unprompted accept, session
parameters, queries run on PostgreSQL (socket in DIR) as the database's
owner role with their values bound as parameters, in one transaction per
session; results as descriptor, rows and response. The connection to
PostgreSQL of a session the client released, reset, serves the next session
of the same role for up to --keep seconds (default 2).

The parts: serverbase.py (what both servers share: listening, the peer
exchange, replies, the log), nameserver.py, dbserver.py (sessions,
transactions, queries), statements.py (values, results and rows, a
statement's log line), cursors.py; PostgreSQL's side in pgsession.py.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pgsession  # noqa: E402
from dbserver import DbServer  # noqa: E402
from nameserver import NameServer  # noqa: E402
# The names of the servers' modules, as servers.<name> for those that
# import this file.
from cursors import *     # noqa: E402,F401,F403
from dbserver import *    # noqa: E402,F401,F403
from nameserver import *  # noqa: E402,F401,F403
from serverbase import *  # noqa: E402,F401,F403
from statements import *  # noqa: E402,F401,F403


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("role", choices=("ns", "db"))
    ap.add_argument("--dir", required=True, help="stand-in directory (PostgreSQL socket)")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--unix")
    ap.add_argument("--port-file")
    ap.add_argument("--log")
    ap.add_argument("--db-port", help="name server: target of the answer over TCP")
    ap.add_argument("--db-socket", help="name server: target over a Unix socket")
    ap.add_argument("--no-compress", action="store_true",
                    help="database server: never send compressed varying values")
    ap.add_argument("--keep", type=float, default=2.0, metavar="SECONDS",
                    help="database server: how long a connection to PostgreSQL that a session"
                    " left is kept for the next session (0: none is kept)")
    ap.add_argument("--fault", action="append")
    args = ap.parse_args(argv)
    if args.role == "ns" and not args.db_port:
        ap.error("the name server needs --db-port")
    if args.role == "db" and args.keep > 0:
        pgsession.keep_connections(args.keep)
    srv = (NameServer if args.role == "ns" else DbServer)(args)
    srv.listen()
    srv.serve()


if __name__ == "__main__":
    main()
