#!/usr/bin/python3
"""Generate the datatype facility's static catalogs from their table sources.

Usage: /usr/bin/python3 tools/adcat/gen_catalogs.py [--check]

Reads common/adf/adg/tables/:
  datatypes.tbl        the datatype catalog, in row order, with its end row
  operators.tbl        the operator catalog, in row order
  fi_N_<group>.tbl     the function-instance groups, N = 1 COMPARISON,
                       2 OPERATOR, 3 AGGREGATE, 4 NORMAL, 5 PREDICATE,
                       6 COPY-COERCION, 7 COERCION (the catalog order)
and writes common/adf/adg/adgcat_gen.cpp: Adi_1RO_datatypes, Adi_3RO_operations
(with each operator's first instance and instance count filled from the fi
rows), Adi_fis, Adi_fi_lkup (one row per fi id 0..1700 and an end row), the
group starts, and the coercion table start-up puts into the server block:
Adi_coercions (sorted, with its end entry) and, for each datatype row, its
QUEL and SQL coercion sets and its first pair (Adi_dt_coercion_sets). With
--check nothing is written; the exit status is 1 when the file on disk
differs from what would be written.

The coercion table is built here exactly as ad0_dtbuild (adginit.cpp) builds
it from the rows: the COERCION rows in catalog order, each expanded to the
family members of its types, then the same exchange sort. The sort's order
among equal keys decides which row a lookup finds, so it must not change;
the test AdgCoercions.GeneratedTableEqualsTheRuntimeBuild compares the two.

The generator refuses a catalog that breaks the rules start-up relies on:
unique fi ids in 0..1700, groups in rank order, non-decreasing op ids inside
every group but COERCION, each operator's instances consecutive in its group,
and coercions (start-up would refuse them): none from or into type 39, none
from or into a type without a row, no more pairs than the server block's
coercion region holds.
"""
import hashlib
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TABLES = os.path.join(ROOT, "common", "adf", "adg", "tables")
OUT = os.path.join(ROOT, "common", "adf", "adg", "adgcat_gen.cpp")

FI_MAX = 1700            # highest fi id; the lookup table has FI_MAX + 2 rows
TYPES = {"COMPARISON": 1, "OPERATOR": 2, "AGGREGATE": 3, "NORMAL": 4,
         "PREDICATE": 5, "COERCION": 6, "COPY-COERCION": 7}
USES = {"PREFIX": 1, "POSTFIX": 2, "INFIX": 3}
# Catalog order of the groups (rank) and the fi_type each file holds.
GROUP_FILES = [(1, "comparison", 1), (2, "operator", 2), (3, "aggregate", 3),
               (4, "normal", 4), (5, "predicate", 5), (6, "copy_coercion", 7),
               (7, "coercion", 6)]
# The group starts the catalog must have once complete (by fi_type - 1).
FIXED_STARTS = [0, 193, 290, 370, -1, 1108, 1063]
FULL_FI_ROWS = 1377
COERCION = 6             # fi_type of the COERCION group
ALL_TYPE = 39            # DB_ALL_TYPE
DT_INDEX_SLOTS = 384     # dense datatype index 0..383
FAMILY_SLOTS = 99        # family members are searched in index slots 0..98
PAIR_BYTES = 6           # sizeof(ADI_COERCION_PAIR)

K_BUILTIN = {0: "adc_1lenchk_pkx", 3: "adc_1getempty_pkx", 4: "adc_1klen_pkx",
             5: "adc_2kcvt_pkx", 6: "adc_1valchk_pkx", 8: "adc_1helem_pkx",
             9: "adc_1hmin_pkx", 10: "adc_1hmax_pkx", 11: "adc_2dhmin_pkx",
             12: "adc_1dhmax_pkx", 13: "adc_1isminmax_pkx", 15: "adc_1hg_dtln_pkx",
             17: "adc_1minmaxdv_pkx", 20: "adc_1tmlen_pkx", 21: "adc_2tmcvt_pkx"}
SLOT_NAMES = ["lenchk", "compare", "keybld", "getempty", "klen", "kcvt", "valchk",
              "hashprep", "helem", "hmin", "hmax", "dhmin", "dhmax", "isminmax",
              "xform", "hg_dtln", "seglen", "minmaxdv", "spare18", "spare19",
              "tmlen", "tmcvt", "dbtoev", "spare23", "spare24"]


class CatalogError(Exception):
    pass


def rows_of(path):
    """Yield (line number, cells) of the non-comment lines of a table file."""
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            s = line.rstrip("\n")
            if not s.strip() or s.lstrip().startswith("#"):
                continue
            cells = [c.strip() for c in re.split(r"\s\|\s", " " + s + " ")]
            yield n, [c for c in cells]


def unquote(s, where):
    if len(s) < 2 or s[0] != '"' or s[-1] != '"':
        raise CatalogError(f"{where}: name must be quoted")
    return s[1:-1]


def num(s, where):
    try:
        return int(s, 0)
    except ValueError:
        raise CatalogError(f"{where}: '{s}' is not a number")


def service_slots(kind, compare, keybld, hashprep, where):
    """Slot number -> routine name for one datatype row."""
    extern = "adc_1dbtoev_varnel"
    m = re.match(r"^(.*?)(?::(\w+))?$", kind)
    kind, ext_name = m.group(1), m.group(2)
    if ext_name:
        extern = ext_name
    slots = {}
    if kind in ("K", "K+e", "K-m", "K-k"):
        slots.update(K_BUILTIN)
        slots[1], slots[2], slots[7] = compare, keybld, hashprep
        if kind == "K+e":
            slots[22] = extern
        if kind == "K-m":
            del slots[13]
        if kind == "K-k":
            del slots[2]
    elif kind == "T":
        slots = {0: K_BUILTIN[0], 1: compare, 2: keybld, 3: K_BUILTIN[3], 4: K_BUILTIN[4],
                 5: K_BUILTIN[5], 20: K_BUILTIN[20], 21: K_BUILTIN[21]}
    elif kind in ("L", "L+e", "L-c+e"):
        slots = {0: K_BUILTIN[0], 1: compare, 3: K_BUILTIN[3], 6: K_BUILTIN[6],
                 14: "adc_lvch_xform", 20: K_BUILTIN[20], 21: K_BUILTIN[21]}
        if kind != "L":
            slots[22] = extern
        if kind == "L-c+e":
            del slots[1]
    elif kind == "R":
        slots = {0: K_BUILTIN[0], 3: K_BUILTIN[3], 6: K_BUILTIN[6]}
    elif kind == "U":
        slots = {0: K_BUILTIN[0]}
    elif kind == "-":
        slots = {}
    else:
        raise CatalogError(f"{where}: unknown service set '{kind}'")
    return {k: v for k, v in slots.items() if v and v != "-"}


def read_datatypes():
    path = os.path.join(TABLES, "datatypes.tbl")
    rows = []
    for n, c in rows_of(path):
        where = f"datatypes.tbl:{n}"
        if len(c) != 13:
            raise CatalogError(f"{where}: 13 columns expected, found {len(c)}")
        name = unquote(c[0], where)
        if len(name.encode()) > 32:
            raise CatalogError(f"{where}: name longer than 32 bytes")
        vals = [num(x, where) for x in c[1:9]]
        rows.append({"name": name, "id": vals[0], "family": vals[1], "stat": vals[2],
                     "syntax": vals[3], "len": vals[4], "prec": vals[5], "scale": vals[6],
                     "under": vals[7], "slots": service_slots(c[12], c[9], c[10], c[11], where)})
    if not rows or rows[-1]["name"] != "END_OF_DTs" or rows[-1]["id"] != 0:
        raise CatalogError("datatypes.tbl: the last row must be the end row END_OF_DTs")
    return rows


def read_operators():
    path = os.path.join(TABLES, "operators.tbl")
    rows = []
    for n, c in rows_of(path):
        where = f"operators.tbl:{n}"
        if len(c) != 6:
            raise CatalogError(f"{where}: 6 columns expected")
        if c[2] not in TYPES or c[3] not in USES:
            raise CatalogError(f"{where}: bad type or use")
        rows.append({"name": unquote(c[0], where), "id": num(c[1], where), "type": TYPES[c[2]],
                     "use": USES[c[3]], "qlangs": num(c[4], where), "systems": num(c[5], where)})
    return rows


def read_fis():
    rows = []
    for rank, stem, fi_type in GROUP_FILES:
        path = os.path.join(TABLES, f"fi_{rank}_{stem}.tbl")
        if not os.path.exists(path):
            continue
        for n, c in rows_of(path):
            where = f"fi_{rank}_{stem}.tbl:{n}"
            if len(c) != 12:
                raise CatalogError(f"{where}: 12 columns expected, found {len(c)}")
            lr = [num(x, where) for x in c[4].split(",")]
            args = [] if c[8] in ("", "-") else [num(x, where) for x in c[8].split(",")]
            if len(lr) != 3 or len(args) > 4:
                raise CatalogError(f"{where}: bad length rule or too many arguments")
            rows.append({"id": num(c[0], where), "cmpl": num(c[1], where), "type": fi_type,
                         "flags": num(c[2], where), "opid": num(c[3], where), "lr": lr,
                         "work": num(c[5], where), "nullpre": num(c[6], where),
                         "result": num(c[7], where), "args": args,
                         "routine": c[9], "agbegin": c[10], "agend": c[11], "where": where})
    return rows


RANK = {1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 7: 6, 6: 7}


def check_and_link(dts, ops, fis):
    seen = {}
    for r in fis:
        if not 0 <= r["id"] <= FI_MAX:
            raise CatalogError(f"{r['where']}: fi id {r['id']} outside 0..{FI_MAX}")
        if r["id"] in seen:
            raise CatalogError(f"{r['where']}: fi id {r['id']} also at {seen[r['id']]}")
        seen[r["id"]] = r["where"]
    for prev, r in zip(fis, fis[1:]):
        if RANK[r["type"]] < RANK[prev["type"]]:
            raise CatalogError(f"{r['where']}: group out of order")
        if r["type"] == prev["type"] and r["type"] != 6 and r["opid"] < prev["opid"]:
            raise CatalogError(f"{r['where']}: op id below the previous row's")
    starts = [-1] * 7
    for i, r in enumerate(fis):
        if starts[r["type"] - 1] < 0:
            starts[r["type"] - 1] = i
    if len(fis) == FULL_FI_ROWS and starts != FIXED_STARTS:
        raise CatalogError(f"group starts {starts} differ from {FIXED_STARTS}")
    # Each operator: its instances are the consecutive rows of its group
    # with its id.
    for op in ops:
        idx = [i for i, r in enumerate(fis) if r["type"] == op["type"] and r["opid"] == op["id"]]
        if idx and idx != list(range(idx[0], idx[0] + len(idx))):
            raise CatalogError(f"instances of operator {op['name']} are not consecutive")
        op["cnt"] = len(idx)
        op["first"] = idx[0] if idx else -1
    return starts


def dense(dt_id):
    """ADI_DT_MAP: the dense index 1..383 of a datatype id, 0 for none."""
    a = -dt_id if dt_id < 0 else dt_id
    if 1 <= a <= 127:
        return a
    if 8192 <= a <= 8319:
        return a - 8064
    if 16384 <= a <= 16511:
        return a - 16128
    return 0


def coercion_room(fis):
    """Adi_coercion_room: the fi rows (end row included) less 728, taken from
    the complete catalog's count while groups are still being filled."""
    rows = len(fis) if len(fis) >= FULL_FI_ROWS else FULL_FI_ROWS
    return rows + 1 - 728


def build_coercions(dts, fis, starts):
    """The coercion table as start-up's builder makes it from the rows.

    Returns (pairs, sets): pairs sorted as (from, into, fi id) without the
    end entry; sets[row position] = (QUEL set, SQL set, first pair or -1)
    for every datatype row but the end row. Mirrors ad0_dtbuild step by step,
    its exchange sort included; a catalog that start-up would refuse is
    refused here."""
    index = [None] * DT_INDEX_SLOTS       # dense index -> row position
    for pos, d in enumerate(dts):
        ix = dense(d["id"])
        if ix == 0:
            break                         # the end row
        if index[ix] is None:
            index[ix] = pos               # the first of several synonyms
    set_bytes = DT_INDEX_SLOTS // 8
    quel = [bytearray(set_bytes) for _ in dts]
    sql = [bytearray(set_bytes) for _ in dts]
    capacity = round8(coercion_room(fis) * PAIR_BYTES) // PAIR_BYTES - 1
    pairs = []

    def record(frm, into, r):
        if len(pairs) >= capacity:
            raise CatalogError(f"{r['where']}: more coercion pairs than the {capacity} "
                               "the server block holds")
        pos = index[dense(frm)]
        bit = dense(into)
        if not r["flags"] & 0x1000:
            sql[pos][bit >> 3] |= 1 << (bit & 7)
        if not r["flags"] & 0x2000:
            quel[pos][bit >> 3] |= 1 << (bit & 7)
        pairs.append((frm, into, r["id"]))

    def members(head):
        out = []
        for s in range(FAMILY_SLOTS):
            pos = index[s]
            if pos is not None and dts[pos]["id"] != head and dts[pos]["family"] == head:
                out.append(dts[pos]["id"])
        return out

    start = starts[COERCION - 1]
    r_ix = start
    while 0 <= r_ix < len(fis) and fis[r_ix]["type"] == COERCION:
        r = fis[r_ix]
        r_ix += 1
        if r["id"] == -1:
            continue
        frm = r["args"][0] if r["args"] else 0
        into = r["result"]
        if frm == ALL_TYPE or into == ALL_TYPE:
            raise CatalogError(f"{r['where']}: a coercion from or into type {ALL_TYPE}")
        if index[dense(into)] is None:
            raise CatalogError(f"{r['where']}: coercion into type {into}, which has no row")
        if index[dense(frm)] is None:
            raise CatalogError(f"{r['where']}: coercion from type {frm}, which has no row")
        record(frm, into, r)
        from_members = members(frm)
        into_members = members(into)
        for m in from_members:
            record(m, into, r)
        for m in into_members:
            record(frm, m, r)
        if from_members and into_members:
            for j in from_members:
                for k in into_members:
                    record(j, k, r)

    # The exchange sort, as ad0_dtbuild has it: its order among equal keys
    # is binding.
    p = pairs
    n = len(p)
    for j in range(n - 1):
        for k in range(j + 1, n):
            if p[k][0] < p[j][0] or (p[k][0] == p[j][0] and p[k][1] < p[j][1]):
                p[j], p[k] = p[k], p[j]
    first = [-1] * len(dts)
    prev = 0
    for i, (frm, _, _) in enumerate(p):
        if frm != prev:
            first[index[dense(frm)]] = i
            prev = frm
    sets = [(quel[i], sql[i], first[i]) for i in range(len(dts) - 1)]
    return p, sets


def round8(n):
    return (n + 7) & ~7


def byte_list(b):
    """A byte array's initializer; the zero bytes at its end are left out."""
    b = bytes(b).rstrip(b"\0")
    return "{" + ", ".join(f"0x{x:x}" for x in b) + "}"


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def routine_ref(name):
    return "nullptr" if name in ("-", "") else f"reinterpret_cast<ADF_ROUTINE>(&{name})"


def inputs_digest():
    h = hashlib.sha1()
    for name in sorted(os.listdir(TABLES)):
        if name.endswith(".tbl"):
            with open(os.path.join(TABLES, name), "rb") as f:
                h.update(name.encode() + b"\0" + f.read())
    return h.hexdigest()[:12]


def render(dts, ops, fis, starts, pairs, sets):
    out = []
    w = out.append
    w("// Generated by tools/adcat/gen_catalogs.py from common/adf/adg/tables/*.tbl "
      f"(sha1 {inputs_digest()}); rebuild: /usr/bin/python3 tools/adcat/gen_catalogs.py")
    w("//")
    w("// The datatype facility's compiled-in catalogs. Do not edit: change the")
    w("// table sources and run the generator. Everything here is constant data;")
    w("// start-up copies only the datatype catalog and the coercion table.")
    w('#include "common/hdr/adi.h"')
    w('#include "common/hdr/adc.h"')
    w('#include "common/hdr/adu.h"')
    w('#include "common/hdr/adufi.h"')
    w("")
    w("const ADI_DT_ROW Adi_1RO_datatypes[] = {")
    for d in dts:
        slots = ", ".join(d["slots"].get(i, "nullptr") for i in range(25))
        w(f"    {{{cstr(d['name'])}, {d['id']}, {d['family']}, 0x{d['stat']:x}, {{}}, {{}}, nullptr, "
          f"0x{d['syntax']:x}, {d['len']}, {d['prec']}, {d['scale']}, {d['under']},")
        w(f"     {{{slots}}}}},")
    w("};")
    w(f"const i4 Adi_dt_rows = {len(dts) - 1};")
    w("const i4 Adi_dts_size = sizeof(Adi_1RO_datatypes);")
    w("")
    w("const ADI_OP_ROW Adi_3RO_operations[] = {")
    for o in ops:
        w(f"    {{{cstr(o['name'])}, {o['id']}, {o['type']}, {o['use']}, {o['qlangs']}, "
          f"{o['systems']}, {o['cnt']}, {o['first']}}},")
    w('    {"", -1, 0, 0, 0, 0, 0, -1},')
    w("};")
    w(f"const i4 Adi_op_rows = {len(ops)};")
    w("const i4 Adi_ops_size = sizeof(Adi_3RO_operations);")
    w("")
    w("const ADI_FI_ROW Adi_fis[] = {")
    for r in fis:
        a = (r["args"] + [0, 0, 0, 0])[:4]
        w(f"    {{{r['id']}, {r['cmpl']}, {r['type']}, 0x{r['flags']:x}, {r['opid']}, "
          f"{{{r['lr'][0]}, {r['lr'][1]}, {r['lr'][2]}}}, {r['work']}, {r['nullpre']}, "
          f"{len(r['args'])}, {r['result']}, {a[0]}, {a[1]}, {a[2]}, {a[3]}}},")
    w("    {-99, -1, 0, 0, -1, {0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},")
    w("};")
    w(f"const i4 Adi_fi_rows = {len(fis)};")
    w("const i4 Adi_fis_size = sizeof(Adi_fis);")
    w("")
    by_id = {r["id"]: i for i, r in enumerate(fis)}
    w("const ADI_FI_LOOKUP_ROW Adi_fi_lkup[] = {")
    for fid in range(FI_MAX + 1):
        if fid in by_id:
            r = fis[by_id[fid]]
            w(f"    {{&Adi_fis[{by_id[fid]}], {routine_ref(r['routine'])}, "
              f"{routine_ref(r['agbegin'])}, {routine_ref(r['agend'])}}},  // {fid}")
        else:
            w(f"    {{nullptr, nullptr, nullptr, nullptr}},  // {fid}")
    w("    {nullptr, nullptr, nullptr, nullptr},")
    w("};")
    w(f"const i4 Adi_fil_rows = {FI_MAX + 2};")
    w("const i4 Adi_fil_size = sizeof(Adi_fi_lkup);")
    w("")
    w(f"const i4 Adi_group_start[7] = {{{', '.join(map(str, starts))}}};")
    # Room of the server block's coercion region: the fi rows (end row
    # included) less 728; taken from the complete catalog's count while
    # groups are still being filled.
    w(f"const i4 Adi_coercion_room = {coercion_room(fis)};")
    w("")
    w("// The coercion table start-up copies into the server block: the COERCION")
    w("// rows expanded to the family members and sorted by (from, into), in the")
    w("// order start-up's exchange sort leaves equal keys in.")
    w("const ADI_COERCION_PAIR Adi_coercions[] = {")
    for i in range(0, len(pairs), 6):
        w("    " + " ".join(f"{{{a}, {b}, {c}}}," for a, b, c in pairs[i:i + 6]))
    w("    {0, 0, -1},")
    w("};")
    w(f"const i4 Adi_coercion_count = {len(pairs)};")
    w("")
    w("// By datatype row (end row excluded): the QUEL and SQL coercion sets and")
    w("// the row's first pair in Adi_coercions (-1: none).")
    w("const ADI_DT_COERCION_SETS Adi_dt_coercion_sets[] = {")
    for d, (q, s, f) in zip(dts, sets):
        w(f"    {{{byte_list(q)},")
        w(f"     {byte_list(s)}, {f}}},  // {d['name']}")
    w("};")
    w("")
    return "\n".join(out)


def main():
    check = "--check" in sys.argv[1:]
    try:
        dts = read_datatypes()
        ops = read_operators()
        fis = read_fis()
        starts = check_and_link(dts, ops, fis)
        pairs, sets = build_coercions(dts, fis, starts)
    except CatalogError as e:
        print(f"gen_catalogs: {e}", file=sys.stderr)
        return 2
    text = render(dts, ops, fis, starts, pairs, sets)
    if check:
        try:
            with open(OUT, encoding="utf-8") as f:
                return 0 if f.read() == text else 1
        except OSError:
            return 1
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
