"""The sample generator and the loader: generated files follow the rules,
and every loaded order is consistent under the truncation formula."""

from contextlib import closing
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as C  # noqa: E402

TOOLS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GEN = os.path.join(TOOLS, "tpch", "gen-tpch")
LOAD = os.path.join(TOOLS, "standin", "load-tpch")


def gen(outdir, *args):
    subprocess.run(["/usr/bin/python3", GEN, outdir] + list(args), check=True, timeout=60)


def read(path):
    with open(path) as f:
        return [line.rstrip("\n").split("|") for line in f]


class Generator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tpch-gen-")
        gen(os.path.join(cls.tmp, "a"), "--scale", "0.0005")
        gen(os.path.join(cls.tmp, "b"), "--scale", "0.0005")
        cls.orders = read(os.path.join(cls.tmp, "a", "orders.tbl"))
        cls.lines = read(os.path.join(cls.tmp, "a", "lineitem.tbl"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_deterministic(self):
        for f in ("orders.tbl", "lineitem.tbl"):
            with open(os.path.join(self.tmp, "a", f), "rb") as a, \
                    open(os.path.join(self.tmp, "b", f), "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_format(self):
        self.assertEqual(len(self.orders), 750)
        self.assertTrue(all(len(r) == 10 and r[-1] == "" for r in self.orders))
        self.assertTrue(all(len(r) == 17 and r[-1] == "" for r in self.lines))

    def test_keys_are_sparse(self):
        keys = [int(r[0]) for r in self.orders]
        self.assertEqual(keys[:10], [1, 2, 3, 4, 5, 6, 7, 8, 33, 34])
        self.assertTrue(all((k - 1) % 32 < 8 for k in keys))

    def test_lines_follow_the_rules(self):
        by_order = {}
        for r in self.lines:
            by_order.setdefault(int(r[0]), []).append(r)
        self.assertEqual(sorted(by_order), sorted(int(o[0]) for o in self.orders))
        for o in self.orders:
            ls = by_order[int(o[0])]
            self.assertEqual([int(l[3]) for l in ls], list(range(1, len(ls) + 1)))
            self.assertLessEqual(len(ls), 7)
            total = Decimal(0)
            for l in ls:
                part, qty = int(l[1]), int(l[4])
                ext, disc, tax = Decimal(l[5]), Decimal(l[6]), Decimal(l[7])
                self.assertTrue(1 <= qty <= 50)
                retail = Decimal(90000 + (part // 10) % 20001 + 100 * (part % 1000)) / 100
                self.assertEqual(ext, retail * qty)
                self.assertTrue(Decimal("0") <= disc <= Decimal("0.10"))
                self.assertTrue(Decimal("0") <= tax <= Decimal("0.08"))
                self.assertTrue(l[10] > o[4] and l[12] > l[10])     # ship after order, receipt after ship
                t1 = (ext * (1 - disc)).quantize(Decimal("0.01"), rounding="ROUND_DOWN")
                total += (t1 * (1 + tax)).quantize(Decimal("0.01"), rounding="ROUND_DOWN")
            self.assertEqual(Decimal(o[3]), total)
            statuses = {l[9] for l in ls}
            self.assertEqual(o[2], statuses.pop() if len(statuses) == 1 else "P")


class LoadedSample(unittest.TestCase):
    def test_every_order_consistent_in_the_database(self):
        with closing(C.pg_connect()) as pg:
            cur = pg.cursor()
            cur.execute("""select count(*),
                 count(*) filter (where o.o_totalprice <> (
                   select sum(trunc(trunc(l.l_extendedprice * (1 - l.l_discount), 2)
                                    * (1 + l.l_tax), 2))
                   from lineitem l where l.l_orderkey = o.o_orderkey))
                 from orders o""")
            orders, wrong = cur.fetchone()
            cur.execute("select count(*) from lineitem")
            lines = cur.fetchone()[0]
            cur.execute("""select numeric_precision, numeric_scale from information_schema.columns
                           where table_name = 'orders' and column_name = 'o_totalprice'""")
            self.assertEqual(cur.fetchone(), (15, 2))
        tbl = os.path.join(C.standin_env()["QZ_STANDIN_DIR"], "tbl")
        with open(os.path.join(tbl, "orders.tbl")) as f:
            self.assertEqual(orders, sum(1 for _ in f))
        with open(os.path.join(tbl, "lineitem.tbl")) as f:
            self.assertEqual(lines, sum(1 for _ in f))
        self.assertEqual(wrong, 0)
        self.assertEqual(orders, 1500)


class Loader(unittest.TestCase):
    DB = "tpch_loader_test"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tpch-load-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.dir = C.standin_env()["QZ_STANDIN_DIR"]

    def tearDown(self):
        pg = C.pg_connect("postgres", admin=True)
        pg.autocommit = True
        pg.cursor().execute("drop database if exists %s with (force)" % self.DB)
        pg.close()

    def load(self, tbldir, db=None):
        return subprocess.run([LOAD, self.dir, db or self.DB, tbldir], capture_output=True,
                              text=True, timeout=60)

    def count(self):
        pg = C.pg_connect(self.DB)
        cur = pg.cursor()
        cur.execute("select count(*) from orders")
        n = cur.fetchone()[0]
        pg.close()
        return n

    def test_failed_load_keeps_the_old_database(self):
        good = os.path.join(self.tmp, "good")
        gen(good, "--scale", "0.0001")
        r = self.load(good)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.count(), 150)
        bad = os.path.join(self.tmp, "bad")
        shutil.copytree(good, bad)
        with open(os.path.join(bad, "lineitem.tbl"), "a") as f:
            f.write("1|2|3|\n")
        r = self.load(bad)
        self.assertEqual(r.returncode, 1)
        with open(os.path.join(bad, "lineitem.tbl")) as f:
            self.assertIn("line %d" % sum(1 for _ in f), r.stderr)
        self.assertEqual(self.count(), 150)

    def test_refused_arguments(self):
        good = os.path.join(self.tmp, "good")
        gen(good, "--scale", "0.0001")
        for db, tbldir, text in [("bad-name", good, "database name"),
                                 ('x"; drop', good, "database name"),
                                 (self.DB, os.path.join(self.tmp, "none"), "missing")]:
            with self.subTest(db):
                r = self.load(tbldir, db)
                self.assertEqual(r.returncode, 1)
                self.assertIn(text, r.stderr)


if __name__ == "__main__":
    unittest.main()
