#!/usr/bin/python3
"""Convert compiled system time-zone files (TZif) into this system's zone files.

Usage:
  tzconv.py --zoneinfo DIR --out DIR [--config FILE] ZONE...

Each ZONE is NAME=PATH: PATH is the zone's file below the system zoneinfo
directory (e.g. Europe/Berlin) and also the path of the written zone file
below --out; NAME is the zone name callers ask for (e.g. EUROPE-BERLIN),
which becomes the configuration entry "qz.*.tz.NAME: PATH" written to
--config. The format is described in docs/zone-files.md.

What the conversion does:
- reads the 64-bit data of a version 2+ file (version 1 data otherwise) and
  extends it by the footer's rule up to the end of the 32-bit range;
- keeps the instants that fit in a signed 32-bit second count;
- merges transitions that change neither offset nor daylight flag (the
  zone files carry no abbreviations);
- puts the standard type in force at the end of the data first (type 0), so
  that a lookup past either end of the transitions gives it; when the zone
  started in a different type, a transition at the first 32-bit instant
  says so; a zone with transitions gets a last one at the last 32-bit
  instant, repeating the type in force, so that the real last change is
  looked up like every other (local times of its overlap included) and a
  zone that ends in daylight time (e.g. at the end of 2037) stays in it.
"""

import argparse
import os
import struct
import sys

INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1
MAX_TYPES = 10
MAX_TRANSITIONS = 370
HDR_SIZE = 208
NAME_SIZE = 48


class TzError(Exception):
    pass


# ---------------------------------------------------------------- TZif input

def _read_block(data, pos, version_64):
    """One TZif data block. Returns (transitions, types, new position)."""
    if data[pos:pos + 4] != b"TZif":
        raise TzError("not a compiled zone file")
    (isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt) = struct.unpack(
        ">6l", data[pos + 20:pos + 44])
    pos += 44
    tsize = 8 if version_64 else 4
    tfmt = ">%dq" % timecnt if version_64 else ">%dl" % timecnt
    times = list(struct.unpack(tfmt, data[pos:pos + tsize * timecnt]))
    pos += tsize * timecnt
    idxs = list(data[pos:pos + timecnt])
    pos += timecnt
    types = []
    for i in range(typecnt):
        utoff, isdst, _abbr = struct.unpack(">lBB", data[pos + 6 * i:pos + 6 * i + 6])
        types.append((utoff, 1 if isdst else 0))
    pos += 6 * typecnt + charcnt + leapcnt * (tsize + 4) + isstdcnt + isutcnt
    if typecnt == 0 or any(i >= typecnt for i in idxs):
        raise TzError("bad type index in compiled zone file")
    return list(zip(times, idxs)), types, pos


def read_tzif(data):
    """(transitions [(time, (off, dst))], initial (off, dst), footer rule)."""
    version = data[4:5]
    trans, types, pos = _read_block(data, 0, False)
    footer = ""
    if version not in (b"\0", b""):
        trans, types, pos = _read_block(data, pos, True)
        end = data.find(b"\n", pos + 1)
        if data[pos:pos + 1] == b"\n" and end > pos:
            footer = data[pos + 1:end].decode("ascii")
    # Before the first transition the first type applies (RFC 8536).
    initial = types[0]
    return [(t, types[i]) for t, i in trans], initial, footer


# ------------------------------------------------------------- footer rules

def _parse_offset(s, i, sign_east):
    """[+-]hh[:mm[:ss]] at s[i:]; returns (seconds, new i). POSIX offsets are
    west-positive; sign_east flips them into local-minus-GMT."""
    sign = 1
    if i < len(s) and s[i] in "+-":
        sign = -1 if s[i] == "-" else 1
        i += 1
    parts = []
    while True:
        j = i
        while j < len(s) and s[j].isdigit():
            j += 1
        if j == i:
            raise TzError("bad offset in rule: %r" % s)
        parts.append(int(s[i:j]))
        i = j
        if i < len(s) and s[i] == ":" and len(parts) < 3:
            i += 1
            continue
        break
    while len(parts) < 3:
        parts.append(0)
    secs = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2])
    return (-secs if sign_east else secs), i


def _parse_abbr(s, i):
    if i < len(s) and s[i] == "<":
        j = s.index(">", i)
        return j + 1
    j = i
    while j < len(s) and s[j].isalpha():
        j += 1
    if j == i:
        raise TzError("bad abbreviation in rule: %r" % s)
    return j


def _parse_date(s, i):
    """Mm.w.d, Jn or n, then an optional /time. Returns (rule, new i)."""
    if s[i] == "M":
        j = i + 1
        while j < len(s) and (s[j].isdigit() or s[j] == "."):
            j += 1
        m, w, d = (int(x) for x in s[i + 1:j].split("."))
        rule = ("M", m, w, d)
    elif s[i] == "J":
        j = i + 1
        while j < len(s) and s[j].isdigit():
            j += 1
        rule = ("J", int(s[i + 1:j]))
    else:
        j = i
        while j < len(s) and s[j].isdigit():
            j += 1
        rule = ("N", int(s[i:j]))
    secs = 7200
    if j < len(s) and s[j] == "/":
        secs, j = _parse_offset(s, j + 1, False)
    return rule + (secs,), j


def parse_rule(footer):
    """A POSIX TZ string: None (no rule), (std,) or (std, dst, start, end),
    offsets as local-minus-GMT seconds."""
    if not footer:
        return None
    i = _parse_abbr(footer, 0)
    std, i = _parse_offset(footer, i, True)
    if i == len(footer):
        return (std,)
    i = _parse_abbr(footer, i)
    dst = std + 3600
    if i < len(footer) and footer[i] != ",":
        dst, i = _parse_offset(footer, i, True)
    if i >= len(footer) or footer[i] != ",":
        raise TzError("bad rule: %r" % footer)
    start, i = _parse_date(footer, i + 1)
    if i >= len(footer) or footer[i] != ",":
        raise TzError("bad rule: %r" % footer)
    end, i = _parse_date(footer, i + 1)
    if i != len(footer):
        raise TzError("bad rule: %r" % footer)
    return (std, dst, start, end)


def _days_from_civil(y, m, d):
    y -= m <= 2
    era = (y if y >= 0 else y - 399) // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def _is_leap(y):
    return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)


def _rule_day(rule, year):
    """Days since 1970 of the rule's date in year."""
    kind = rule[0]
    if kind == "J":
        n = rule[1]  # 1..365, February 29 never counted
        day = n - 1
        if _is_leap(year) and n >= 60:
            day += 1
        return _days_from_civil(year, 1, 1) + day
    if kind == "N":
        return _days_from_civil(year, 1, 1) + rule[1]
    _, m, w, d = rule[:4]
    first = _days_from_civil(year, m, 1)
    wday_first = (first + 4) % 7  # 1970-01-01 was a Thursday
    day = first + (d - wday_first) % 7 + (w - 1) * 7
    mdays = [31, 29 if _is_leap(year) else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1]
    while day >= first + mdays:
        day -= 7
    return day


def rule_transitions(rule, year):
    """The two GMT instants of year's changes: [(time, (off, dst))...]."""
    std, dst, start, end = rule
    t_start = _rule_day(start, year) * 86400 + start[-1] - std  # local std time
    t_end = _rule_day(end, year) * 86400 + end[-1] - dst        # local dst time
    out = [(t_start, (dst, 1)), (t_end, (std, 0))]
    out.sort()
    return out


def extend(trans, initial, footer):
    """Adds the footer rule's transitions after the last explicit one, up to
    the end of the 32-bit range."""
    rule = parse_rule(footer)
    if rule is None or len(rule) == 1:
        if rule is not None and not trans:
            return [], (rule[0], 0)
        return trans, initial
    last = trans[-1][0] if trans else INT32_MIN
    year = 1970 + (max(last, 0) // 86400) // 366
    out = list(trans)
    while True:
        added = False
        for t, typ in rule_transitions(rule, year):
            if t > last and t <= INT32_MAX:
                out.append((t, typ))
                added = True
        if year > 2038 and not added:
            break
        year += 1
    return out, initial


# ------------------------------------------------------------ conversion

def convert(trans, initial):
    """Reduce to the zone-file model. Returns (types, [(time, type index)])."""
    # State at the first 32-bit instant and the transitions inside the range.
    state = initial
    kept = []
    for t, typ in trans:
        if t <= INT32_MIN:
            state = typ
        elif t <= INT32_MAX:
            kept.append((t, typ))
    # Drop transitions that change nothing the zone file records.
    merged = []
    cur = state
    for t, typ in kept:
        if typ != cur:
            merged.append((t, typ))
            cur = typ
    if len(merged) > MAX_TRANSITIONS - 2:
        # Keep the most recent ones; earlier history is lost.
        drop = len(merged) - (MAX_TRANSITIONS - 2)
        state = merged[drop - 1][1]
        merged = merged[drop:]
    final = merged[-1][1] if merged else state

    # Type 0: the standard type in force at the end of the data.
    std_final = None
    for _t, typ in reversed(merged):
        if typ[1] == 0:
            std_final = typ
            break
    if std_final is None:
        std_final = state if state[1] == 0 else (state[0], 0)
    types = [std_final]

    def index_of(typ):
        if typ not in types:
            types.append(typ)
        return types.index(typ)

    out = []
    if merged and state != std_final:
        out.append((INT32_MIN, index_of(state)))
    for t, typ in merged:
        out.append((t, index_of(typ)))
    if merged and merged[-1][0] != INT32_MAX:
        # Closes the data at the end of the 32-bit range, so that no
        # instant lies after the last transition (where a lookup would give
        # type 0 whatever the zone's last change was) and the last change is
        # searched like every other, overlap included.
        out.append((INT32_MAX, index_of(final)))
    elif not merged and state != std_final:
        # A zone with one type that is daylight time all year.
        out = [(INT32_MIN, index_of(state))]
    if len(types) > MAX_TYPES:
        raise TzError("%d distinct types; the zone file holds %d" % (len(types), MAX_TYPES))
    return types, out


def zone_file_bytes(name, types, trans):
    """The zone file: header, n type indexes, n times (little-endian)."""
    n = len(trans)
    assert n <= MAX_TRANSITIONS and len(types) <= MAX_TYPES
    hdr = bytearray(HDR_SIZE)
    nm = name.encode("ascii")[:NAME_SIZE - 1]
    hdr[8:8 + len(nm)] = nm
    struct.pack_into("<i", hdr, 56, n)
    for k, (off, dst) in enumerate(types):
        struct.pack_into("<ib", hdr, 60 + 8 * k, off, dst)
    body = bytes(i for _t, i in trans)
    body += b"".join(struct.pack("<i", t) for t, _i in trans)
    out = bytes(hdr) + body
    assert len(out) == HDR_SIZE + 5 * n
    return out


def convert_file(path, name):
    with open(path, "rb") as f:
        data = f.read()
    trans, initial, footer = read_tzif(data)
    trans, initial = extend(trans, initial, footer)
    types, out = convert(trans, initial)
    return zone_file_bytes(name, types, out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--zoneinfo", default="/usr/share/zoneinfo")
    ap.add_argument("--out", required=True, help="zoneinfo directory to write")
    ap.add_argument("--config", help="configuration entries file to write")
    ap.add_argument("zones", nargs="+", metavar="NAME=PATH")
    args = ap.parse_args(argv)

    entries = []
    for z in args.zones:
        name, sep, rel = z.partition("=")
        if not sep or not name or not rel or rel.startswith("/") or ".." in rel.split("/"):
            sys.exit("tzconv: bad zone argument %r (want NAME=Region/City)" % z)
        try:
            blob = convert_file(os.path.join(args.zoneinfo, rel), name)
        except (OSError, TzError, struct.error) as e:
            sys.exit("tzconv: %s: %s" % (rel, e))
        dest = os.path.join(args.out, rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        tmp = dest + ".tmp"
        with open(tmp, "wb") as f:
            f.write(blob)
        os.replace(tmp, dest)
        entries.append((name, rel))

    if args.config:
        lines = ["# Time zones: qz.*.tz.<zone name> names the zone file below",
                 "# files/zoneinfo. Written by tools/tzconv/tzconv.py."]
        for name, rel in entries:
            key = "qz.*.tz.%s:" % name.lower()
            lines.append("%-39s %s" % (key, rel))
        tmp = args.config + ".tmp"
        os.makedirs(os.path.dirname(os.path.abspath(args.config)), exist_ok=True)
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, args.config)


if __name__ == "__main__":
    main(sys.argv[1:])
