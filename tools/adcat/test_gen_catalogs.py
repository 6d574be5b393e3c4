#!/usr/bin/python3
"""The catalog generator's coercion builder on small fixture catalogs: the
exchange sort's order among equal keys, family expansion, the language
sets, and the catalogs start-up would refuse. (The full catalog's table is
compared with the run-time builder by AdgCoercions in adg_coercion_test.)"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_catalogs as g  # noqa: E402


def dts(*rows):
    """Datatype rows (name, id, family) and the end row."""
    out = [{"name": n, "id": i, "family": f} for n, i, f in rows]
    return out + [{"name": "END_OF_DTs", "id": 0, "family": 0}]


def fi(fid, frm, into, flags=0):
    return {"id": fid, "type": g.COERCION, "flags": flags, "args": [frm], "result": into,
            "where": f"fixture fi {fid}"}


STARTS = [-1, -1, -1, -1, -1, 0, -1]
TYPES = dts(("c", 20, 0), ("i", 30, 0), ("d", 3, 0), ("d2", 4, 3), ("d3", 6, 3))


class ExchangeSort(unittest.TestCase):
    def test_equal_keys_keep_the_exchange_order_not_the_row_order(self):
        # A stable sort would give 101 before 102; the exchange sort swaps
        # 101 out to the end when the smaller key moves to the front.
        pairs, _ = g.build_coercions(TYPES, [fi(101, 30, 30), fi(102, 30, 30), fi(103, 20, 20)],
                                     STARTS)
        self.assertEqual(pairs, [(20, 20, 103), (30, 30, 102), (30, 30, 101)])

    def test_sorted_by_signed_from_then_into(self):
        rows = [fi(1, 30, 20), fi(2, 20, 30), fi(3, 20, 20), fi(4, -20, 20)]
        pairs, _ = g.build_coercions(TYPES, rows, STARTS)
        self.assertEqual([p[:2] for p in pairs], [(-20, 20), (20, 20), (20, 30), (30, 20)])


class FamilyExpansion(unittest.TestCase):
    def test_members_of_either_side_get_the_heads_coercion(self):
        cases = [
            (fi(7, 20, 3), [(20, 3), (20, 4), (20, 6)]),
            (fi(7, 3, 20), [(3, 20), (4, 20), (6, 20)]),
            (fi(7, 3, 30), [(3, 30), (4, 30), (6, 30)]),
            (fi(7, 3, 3), [(3, 3), (3, 4), (3, 6), (4, 3), (4, 4), (4, 6), (6, 3), (6, 4), (6, 6)]),
        ]
        for row, expected in cases:
            with self.subTest(row=(row["args"][0], row["result"])):
                pairs, _ = g.build_coercions(TYPES, [row], STARTS)
                self.assertEqual(sorted(p[:2] for p in pairs), sorted(expected))
                self.assertTrue(all(p[2] == 7 for p in pairs))


class Sets(unittest.TestCase):
    def test_language_bits_and_first_pairs(self):
        rows = [fi(1, 20, 30), fi(2, 20, 3, flags=0x1000), fi(3, 30, 20, flags=0x2000)]
        pairs, sets = g.build_coercions(TYPES, rows, STARTS)
        by_name = {d["name"]: s for d, s in zip(TYPES, sets)}

        def bits(b):
            return {i for i in range(len(b) * 8) if b[i >> 3] & (1 << (i & 7))}

        quel, sql, first = by_name["c"]
        self.assertEqual(bits(quel), {30, 3, 4, 6})
        self.assertEqual(bits(sql), {30})               # 0x1000: not under SQL
        self.assertEqual(pairs[first][0], 20)
        self.assertEqual(first, 0)
        quel, sql, first = by_name["i"]
        self.assertEqual(bits(quel), set())             # 0x2000: not under QUEL
        self.assertEqual(bits(sql), {20})
        self.assertEqual(pairs[first], (30, 20, 3))
        self.assertEqual(by_name["d2"], (bytearray(48), bytearray(48), -1))


class Refusals(unittest.TestCase):
    def test_catalogs_start_up_would_refuse(self):
        cases = [
            ("any type", [fi(1, 39, 20)], "type 39"),
            ("into any type", [fi(1, 20, 39)], "type 39"),
            ("unknown into", [fi(1, 20, 21)], "into type 21"),
            ("unknown from", [fi(1, 21, 20)], "from type 21"),
            ("too many", [fi(i, 20, 30) for i in range(650)], "more coercion pairs"),
        ]
        for what, rows, text in cases:
            with self.subTest(what):
                with self.assertRaises(g.CatalogError) as e:
                    g.build_coercions(TYPES, rows, STARTS)
                self.assertIn(text, str(e.exception))

    def test_room_for_649_pairs(self):
        pairs, _ = g.build_coercions(TYPES, [fi(i, 20, 30) for i in range(649)], STARTS)
        self.assertEqual(len(pairs), 649)


if __name__ == "__main__":
    unittest.main()
