#!/usr/bin/python3
"""The expected walk of the catalogs' managed-object classes.

Reads the readable table sources (common/adf/adg/tables) on its own, with no
code shared with the catalog generator, and prints what a monitor walking
every "exp.adf.adg." class with get-next must see, one line per object:

    <class> TAB <instance> TAB <value>

Classes in the registry's order (by class id), rows in row order; row 0,
the end rows and rows whose id is not positive are not shown. Instances and
numbers are printed as the registry prints them (21 characters, zero
padded); the index classes print an address, given here as "*".

Usage: mo_golden.py [TABLE_DIR]
"""
import os
import sys

TYPE_WORDS = ["none", "COMPARISON", "OPERATOR", "AGGREGATE", "NORMAL", "PREDICATE",
              "COERCION", "COPY-COERCION"]
# Function-instance files in catalog order, with their fi type.
FI_FILES = [("fi_1_comparison.tbl", 1), ("fi_2_operator.tbl", 2), ("fi_3_aggregate.tbl", 3),
            ("fi_4_normal.tbl", 4), ("fi_6_copy_coercion.tbl", 7), ("fi_7_coercion.tbl", 6)]


def number(v):
    return "-%020d" % -v if v < 0 else "%021d" % v


def signed32(v):
    return v - (1 << 32) if v & 0x80000000 else v


def rows_of(path):
    """Each data line's columns; a quoted first column keeps its blanks."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith('"'):
                close = line.index('" |', 1)
                name = line[1:close]
                rest = line[close + 3:]
                out.append([name] + [c.strip() for c in rest.split("|")])
            else:
                out.append([c.strip() for c in line.split("|")])
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    tables = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../common/adf/adg/tables")

    dts = rows_of(os.path.join(tables, "datatypes.tbl"))  # the end row is the last line
    ops = rows_of(os.path.join(tables, "operators.tbl"))  # the end row is added by the build
    fis = []
    for name, fi_type in FI_FILES:
        for r in rows_of(os.path.join(tables, name)):
            fis.append((r, fi_type))

    objects = {}  # class -> [(row, value)]

    def add(cls, row, value):
        objects.setdefault(cls, []).append((row, value))

    for i, r in enumerate(dts[:-1]):
        dt_id = int(r[1])
        if i == 0 or dt_id <= 0:
            continue
        add("exp.adf.adg.dt_ix", i, "*")
        add("exp.adf.adg.dt_name", i, r[0][:31])
        add("exp.adf.adg.dt_id", i, number(dt_id))
        add("exp.adf.adg.dt_stat", i, number(signed32(int(r[3], 16))))

    # Each operator's instance count: its rows in its type's group.
    counts = {}
    for r, fi_type in fis:
        counts[(fi_type, int(r[3]))] = counts.get((fi_type, int(r[3])), 0) + 1
    for i, r in enumerate(ops):
        op_id = int(r[1])
        if i == 0 or op_id <= 0:
            continue
        fi_type = TYPE_WORDS.index(r[2])
        add("exp.adf.adg.op_ix", i, "*")
        add("exp.adf.adg.op_name", i, r[0][:31])
        add("exp.adf.adg.op_id", i, number(op_id))
        add("exp.adf.adg.op_type", i, r[2])
        add("exp.adf.adg.op_use", i, r[3])
        add("exp.adf.adg.op_qlangs", i, number(int(r[4])))
        add("exp.adf.adg.op_systems", i, number(int(r[5])))
        add("exp.adf.adg.op_cntfi", i, number(counts.get((fi_type, op_id), 0)))

    for i, (r, fi_type) in enumerate(fis):
        fi_id = int(r[0])
        if i == 0 or fi_id <= 0:
            continue
        args = [] if r[8] == "-" else [int(a) for a in r[8].split(",")]
        add("exp.adf.adg.fi_ix", i, "*")
        add("exp.adf.adg.fi_id", i, number(fi_id))
        add("exp.adf.adg.fi_cmplmnt", i, number(int(r[1])))
        add("exp.adf.adg.fi_type", i, TYPE_WORDS[fi_type])
        add("exp.adf.adg.fi_flags", i, number(signed32(int(r[2], 16))))
        add("exp.adf.adg.fi_opid", i, number(int(r[3])))
        add("exp.adf.adg.fi_numargs", i, number(len(args)))
        add("exp.adf.adg.fi_dtresult", i, number(int(r[7])))
        for k in range(4):
            add("exp.adf.adg.fi_dtarg%d" % (k + 1), i, number(args[k] if k < len(args) else 0))

    out = sys.stdout
    for cls in sorted(objects, key=lambda c: c.encode()):
        for row, value in objects[cls]:
            out.write("%s\t%s\t%s\n" % (cls, number(row), value))


if __name__ == "__main__":
    main()
