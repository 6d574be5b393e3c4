#!/usr/bin/python3
"""End-to-end run of ordaudit against the stand-in servers on the sample
database "tpch": report lines against PostgreSQL's own computation of the
same totals, the same in a UTF-8 installation, an altered order, an order without line items, a total
kept as text, a missing order, options given twice, a server error in a select, an unknown
database, the name server down, the database server down and each setting
README.md names missing.

Every run of the tool has its own time-out (the client has no receive
time-out). A scratch copy of the sample ("tpch_e2e") takes the changes and
is dropped at the end; servers started here are stopped by their pid.

usage: ordaudit_e2e.py --tool PATH --env STANDIN_ENV --system QZ_SYSTEM --source TOP
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PY = "/usr/bin/python3"
ZONE = "GMT"          # a zone the installation tree ships
RUN_TIMEOUT = 60      # seconds for one run of the tool
REPORT = "O_ORDERKEY=%d\tO_TOTALPRICE = %f\tL_TOTALPRICE = %f\tDifference   = %f\n"
SCRATCH = "tpch_e2e"

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


class Setup:
    def __init__(self, a):
        self.tool = a.tool
        self.source = a.source
        sys.path.insert(0, os.path.join(a.source, "tools", "standin"))
        import envfile
        self.standin = envfile.read(a.env)
        self.pghost = self.standin["QZ_STANDIN_PGHOST"]
        self.dir = self.standin["QZ_STANDIN_DIR"]
        self.env = dict(os.environ)
        self.env.update(self.standin)
        self.env["QZ_SYSTEM"] = a.system
        self.env["QZ_TIMEZONE_NAME"] = ZONE
        self.env.pop("QZ_EMBED_SET", None)
        # Every run must stay off the routines not built yet: one reached
        # aborts the tool, which fails its check.
        self.env["QZ_PLACEHOLDER_FATAL"] = "1"

    def psql(self, db, sql):
        """One statement on the stand-ins' PostgreSQL cluster (as the
        loader talks to it); the rows as "a|b" lines. Its connects wait
        for PostgreSQL however long a busy machine makes them; the test's
        own time limit bounds them."""
        import psycopg
        # As the database's owner (what it reads a client may have made),
        # the administrator only for the cluster's own database.
        user = "postgres"
        if db != "postgres":
            with psycopg.connect(host=self.pghost, port=5432, user="qz_standin", dbname="postgres") as look:
                user = look.execute("select datdba::regrole::text from pg_database where datname = %s",
                                    (db,)).fetchone()[0]
        c = psycopg.connect(host=self.pghost, port=5432, user=user, dbname=db)
        try:
            c.autocommit = True
            with c.cursor() as cur:
                cur.execute(sql)
                rows = cur.fetchall() if cur.description else []
        finally:
            c.close()
        return "\n".join("|".join(str(v) for v in row) for row in rows)

    def run(self, args, **extra):
        """The tool with the settings changed as `extra` says (None: unset)."""
        env = dict(self.env)
        env.update(extra)
        for name in [k for k, v in extra.items() if v is None]:
            del env[name]
        try:
            r = subprocess.run([self.tool] + args, capture_output=True, text=True, env=env,
                               timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return None, "", "timed out"
        return r.returncode, r.stdout, r.stderr


def expected(s, db, key):
    """The report line from PostgreSQL's own computation."""
    row = s.psql(db, "select o_totalprice, (select sum(trunc((trunc((l_extendedprice*(1.0 "
                     "- l_discount)), 2)*(1.0 + l_tax)), 2)) from lineitem "
                     "where l_orderkey = o_orderkey) from orders where o_orderkey = %d" % key)
    total, items = row.split("|")
    return REPORT % (key, float(total), float(items), float(total) - float(items))


def free_port():
    with socket.socket() as so:
        so.bind(("127.0.0.1", 0))
        return so.getsockname()[1]


class Server:
    """A stand-in server of this test's own, with fault switches."""

    def __init__(self, s, role, *extra):
        self.tmp = tempfile.mkdtemp(prefix="ordaudit-e2e-")
        pf = os.path.join(self.tmp, "port")
        self.proc = subprocess.Popen(
            [PY, os.path.join(s.source, "tools", "standin", "servers.py"), role,
             "--dir", s.pghost, "--port-file", pf, "--log", os.path.join(self.tmp, "log")]
            + list(extra), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while not os.path.exists(pf):
            if time.time() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("stand-in %s did not start" % role)
            time.sleep(0.05)
        with open(pf) as f:
            self.port = int(f.read().strip())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def stopped(out, rc, text, what):
    """A run that stopped on a database error: the text, "SQL STOP.", 1."""
    check(rc == 1, what + ": status 1 (got %s)" % rc)
    check(out.endswith("SQL STOP.\n"), what + ": ends with SQL STOP.")
    check(text in out, what + ": shows %r (got %r)" % (text, out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--env", required=True)
    ap.add_argument("--system", required=True)
    ap.add_argument("--source", required=True)
    s = Setup(ap.parse_args())

    # Report lines of a table of orders: first, last, and some between.
    keys = [int(k) for k in s.psql("tpch", "select o_orderkey from orders order by o_orderkey "
                                          "limit 1").split()]
    keys += [int(k) for k in s.psql("tpch", "select o_orderkey from orders order by o_orderkey "
                                           "offset 100 limit 5").split()]
    keys += [int(s.psql("tpch", "select max(o_orderkey) from orders"))]
    for key in keys:
        rc, out, err = s.run(["-b", "tpch", "-o", str(key)])
        want = expected(s, "tpch", key)
        check(rc == 0 and out == want and err == "",
              "order %d: %r (want %r, status %s, stderr %r)" % (key, out, want, rc, err))
        check(out.endswith("Difference   = 0.000000\n"), "order %d: no difference" % key)

    # A UTF-8 installation loads the Unicode collation file at start-up.
    rc, out, err = s.run(["-b", "tpch", "-o", str(keys[0])], QZ_CHARSET="UTF8")
    check(rc == 0 and out == expected(s, "tpch", keys[0]) and err == "",
          "UTF-8 installation: %r (status %s, stderr %r)" % (out, rc, err))

    # Options given twice: the last of each wins.
    key = keys[1]
    rc, out, err = s.run(["-b", "nosuch", "-o", "999999", "-b", "tpch", "-o", str(key)])
    check(rc == 0 and out == expected(s, "tpch", key), "options twice: %r" % out)

    # A report that cannot be written (a full disk) is a failure.
    key = keys[0]
    with open("/dev/full", "w") as full:
        r = subprocess.run([s.tool, "-b", "tpch", "-o", str(key)], stdout=full,
                           stderr=subprocess.PIPE, text=True, env=s.env, timeout=RUN_TIMEOUT,
                           stdin=subprocess.DEVNULL)
    check(r.returncode == 1 and "cannot write the report" in r.stderr,
          "report to a full disk: status %s, stderr %r" % (r.returncode, r.stderr))

    # The largest key there can be reaches the server whole (no such order).
    rc, out, err = s.run(["-b", "tpch", "-o", "9223372036854775807"])
    stopped(out, rc, "E_LQ000E", "largest key")

    # A missing order: the first select finds no row (sqlcode 100, the
    # driver goes on); the sum of no line items is NULL, which a double
    # without an indicator cannot hold.
    rc, out, err = s.run(["-b", "tpch", "-o", "999999999"])
    stopped(out, rc, "E_LQ000E", "missing order")

    # An unknown database: the server's text.
    rc, out, err = s.run(["-b", "nosuch_e2e", "-o", "1"])
    check(out == 'database "nosuch_e2e" does not exist\nSQL STOP.\n' and rc == 1,
          "unknown database: %r status %s" % (out, rc))

    # An altered total and an order without line items, in a scratch copy.
    tbl = os.path.join(s.dir, "tbl")
    subprocess.run([PY, os.path.join(s.source, "tools", "standin", "cluster.py"), "load-tpch",
                    s.dir, SCRATCH, tbl], check=True, capture_output=True, timeout=240,
                   stdin=subprocess.DEVNULL)
    try:
        key = keys[2]
        s.psql(SCRATCH, "update orders set o_totalprice = o_totalprice + 1.25 "
                        "where o_orderkey = %d" % key)
        rc, out, err = s.run(["-b", SCRATCH, "-o", str(key)])
        check(rc == 0 and out == expected(s, SCRATCH, key), "altered order: %r" % out)
        check(out.endswith("Difference   = 1.250000\n"), "altered order shows 1.25")

        lonely = 2000000001
        s.psql(SCRATCH, "insert into orders select %d, o_custkey, o_orderstatus, o_totalprice, "
                        "o_orderdate, o_orderpriority, o_clerk, o_shippriority, o_comment "
                        "from orders where o_orderkey = %d" % (lonely, keys[0]))
        rc, out, err = s.run(["-b", SCRATCH, "-o", str(lonely)])
        stopped(out, rc, "E_LQ000E", "order without line items")

        # Totals kept as text arrive as a long varchar, whose bytes a
        # double cannot take: refused, not reported as a total.
        s.psql(SCRATCH, "alter table orders alter column o_totalprice type text")
        rc, out, err = s.run(["-b", SCRATCH, "-o", str(keys[0])])
        stopped(out, rc, "E_LQ000A", "total kept as text")
    finally:
        # The database server keeps the tool's released connection for a
        # while; the drop ends it rather than waiting for that.
        s.psql("postgres", "drop database if exists %s with (force)" % SCRATCH)

    # A server error in a select: a database server that fails every query.
    db = Server(s, "db", "--fault", "error=42000")
    try:
        ns = Server(s, "ns", "--db-port", str(db.port))
        try:
            rc, out, err = s.run(["-b", "tpch", "-o", "1"], QZ_GCN_PORT=str(ns.port))
            stopped(out, rc, "injected error", "server error")
        finally:
            ns.stop()
    finally:
        db.stop()

    # The database server down: the name server answers with a port where
    # nothing listens.
    ns = Server(s, "ns", "--db-port", str(free_port()))
    try:
        rc, out, err = s.run(["-b", "tpch", "-o", "1"], QZ_GCN_PORT=str(ns.port))
        stopped(out, rc, "E_LQ0001", "database server down")
        check("GCA_REQUEST" in out, "database server down: the failed request")
    finally:
        ns.stop()

    # The name server down.
    rc, out, err = s.run(["-b", "tpch", "-o", "1"], QZ_GCN_PORT=str(free_port()))
    stopped(out, rc, "E_LQ0001", "name server down")
    check("GCA_REQUEST" in out, "name server down: the failed request")

    # A setting missing: what README.md tells a user it gives.
    for name, texts in (("QZ_SYSTEM", ["E_AD8020 ucharmaps/default default",
                                       "FEadfcb: QZ_SYSTEM IS NOT SET"]),
                        ("QZ_TIMEZONE_NAME", ["TM_NO_TZNAME No time zone",
                                              "E_LC0037 QZ_TIMEZONE_NAME is not set", "SQL STOP."]),
                        ("QZ_GCN_PORT", ["E_LQ0001", "E_GC0025", "SQL STOP."])):
        rc, out, err = s.run(["-b", "tpch", "-o", "1"], **{name: None})
        check(rc == 1 and all(t in out + err for t in texts),
              "%s unset: status %s, output %r" % (name, rc, out + err))

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
