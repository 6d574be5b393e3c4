#!/usr/bin/env python3
"""Writes the step seeds of the monitor harness (fuzz/monitor_fuzz.cpp) into
fuzz/corpus/monitor: one file a scene, each a sequence of the harness's
steps (its op byte and operands, as the harness's header describes them).
The raw-request seeds beside them (op 0: a GCM body as a monitor sends it)
are kept as they are.

    fuzz/monitor_seeds.py [CORPUS_DIR]
"""

import os
import sys

# Operand values the harness reads as indices into its tables.
A, B, N191, N192, NUM_GET, NONE, EMPTY, ITEMS, N193 = range(9)
HOST, OTHER, NO_ADDRESS, LONG, HOST_NUL_1, HOST_NUL_2 = range(6)
READ, SET, ATTACH, DETACH = 0x1, 0x4, 0x10, 0x20
HOLD, ANSWER, REFUSE, FAIL_CALL, RESUME_INSIDE = range(5)
REFUSING = 0x80          # with a mode: the receiver's answer refuses
INSIDE = 0x40            # with a mode: the next fast select attaches or detaches "i3"
UNPRIVILEGED, NO_TRAPS = 0x1, 0x2
# Reads (op 11): the harness's table of starting points.
GET_A, GET_B, GET_1_9_2, GET_A_NO_SUCH, GET_ITEM, NEXT_FROM_A, NEXT_ITEMS, NEXT_AFTER_B = range(8)


def set_trap(reason, trap_handle, address, elements, flags=0):
    out = [1, reason, trap_handle, address, len(elements)]
    for cls, qualified in elements:
        out += [cls, 1 if qualified else 0]
    return out + [flags]


def unset(which=0, change=0, flags=0):
    return [2, which, change, flags]


def trap_indication(which=0, flags=0):
    return [3, which, flags]


def register():
    return [4]


def unregister(which=0):
    return [5, which]


def set_value(cls, value):
    return [6, cls, value + 100]


def complete(outcome):
    return [7, outcome]


def mode(m):
    return [8, m]


def deliver():
    return [9]


def listen(room=0):
    return [10, room]


def read(start, rows=1, flags=0, item=0):
    return [11, start | item << 3, rows - 1, flags]


def set_through(cls, value, flags=0):
    return [12, cls, value + 100, flags]


def attach(item):
    return [13, item]


def detach(item):
    return [13, 0x80 | item]


def scene(*steps):
    return bytes(b for step in steps for b in step)


SEEDS = {
    # A level-6 server: the fast select asks for its resume inside its
    # call and is answered inside the resume.
    "level6_answer_inside": scene(
        listen(1), set_trap(SET, 7, HOST, [(A, False)]), mode(RESUME_INSIDE),
        set_value(A, 5), set_value(A, 6), deliver()),
    # The same, resumed from the poll loop first.
    "level6_poll_resume": scene(
        listen(1), set_trap(SET, 7, HOST, [(A, False)]), mode(HOLD), set_value(A, 5),
        mode(RESUME_INSIDE), complete(3), set_value(A, 6), complete(0)),
    # Refused inside the resume: the monitor is gone, its registration stays.
    "level6_refused_inside": scene(
        listen(0), set_trap(SET, 7, OTHER, [(B, False), (N192, False)]),
        mode(RESUME_INSIDE | REFUSING), set_value(B, 1), set_value(A, 2), unset()),
    # Answered and failed inside the first call, with and without a listen.
    "answered_inside": scene(
        set_trap(SET, 1, HOST, [(A, False)]), mode(ANSWER), set_value(A, 1),
        mode(FAIL_CALL), set_value(A, 2), mode(REFUSE), set_value(A, 3), listen(0)),
    "listen_without_room": scene(
        listen(1), set_trap(SET, 1, HOST, [(A, False)]), set_value(A, 7), complete(0),
        mode(ANSWER), set_value(A, 8)),
    # A monitor named by an address that holds a NUL: its indications go
    # to the whole address, and the address cut at the NUL names nothing.
    "address_holding_nul": scene(
        set_trap(SET, 3, HOST_NUL_1, [(A, False)]), set_trap(SET, 3, HOST_NUL_2, [(A, False)]),
        mode(ANSWER), set_value(A, 4), unset(0, 5), unset(1, 3), unset(0), unset(0)),
    # Unsets that cannot remove a registration: an unknown class first, the
    # same class by name and by number.
    "unset_unknown_class": scene(
        set_trap(SET, 2, HOST, [(NONE, False), (B, False)]), unset()),
    "unset_twin_twice": scene(
        set_trap(SET, 2, HOST, [(B, False), (N191, False), (EMPTY, False)]), unset()),
    # Watched by number: told through the name, not through the number.
    "watched_by_number": scene(
        set_trap(SET, 4, OTHER, [(N191, False)]), mode(ANSWER), set_value(B, 9), set_value(N191, 10),
        set_through(N191, 11), set_through(B, 12)),
    "twin_watch": scene(
        set_trap(SET | READ, 5, LONG, [(A, False), (N192, True)]), set_trap(SET, 6, HOST, [(N192, False)]),
        mode(ANSWER), set_value(N192, 1), set_value(A, 2), read(GET_A), read(GET_1_9_2)),
    # Reads through the monitor with watchers alive, and walks on.
    "reads_watched": scene(
        set_trap(READ, 1, HOST, [(A, False), (B, False), (ITEMS, False)]), mode(ANSWER),
        attach(0), attach(2), read(NEXT_FROM_A, 3), read(GET_ITEM, 2, item=0), read(GET_ITEM, 1, item=1),
        read(NEXT_ITEMS, 3), read(NEXT_AFTER_B, 2), read(GET_A_NO_SUCH), read(GET_B, 2, UNPRIVILEGED),
        read(GET_A, 1, NO_TRAPS)),
    # Attaches and detaches with watchers, one of them qualified.
    "items_watched": scene(
        set_trap(ATTACH | DETACH, 1, OTHER, [(ITEMS, False)]), set_trap(ATTACH, 2, HOST, [(N193, True)]),
        set_trap(DETACH, 3, HOST, [(N193, False)]), mode(ANSWER), attach(1), attach(1), attach(3),
        detach(1), detach(1), mode(HOLD), attach(2), detach(3), complete(0), complete(1), deliver()),
    # Sets through the monitor, by a caller that may and one that may not.
    "sets_watched": scene(
        set_trap(SET, 1, HOST, [(A, False), (N192, False)]), mode(ANSWER), set_through(A, 3),
        set_through(N192, 4), set_through(A, 5, UNPRIVILEGED)),
    # A refusal ends only the monitor it was sent for, not the one that
    # took its slot since.
    "refused_after_reuse": scene(
        set_trap(SET, 1, HOST, [(A, False)]), set_value(A, 1), unset(),
        set_trap(SET, 2, OTHER, [(A, False)]), set_value(A, 2), complete(1), complete(0), unset()),
    # A stale registration in a slot another monitor took stops the walk.
    "stale_stops_the_walk": scene(
        set_trap(SET, 1, HOST, [(A, False)]), set_trap(SET, 2, OTHER, [(A, False)]),
        mode(ANSWER | REFUSING), set_value(A, 1), mode(ANSWER),
        set_trap(SET, 3, LONG, [(B, False)]), set_value(A, 2), set_value(B, 3)),
    # Local traps past the first table, indications for them, and handles
    # that name none.
    "local_traps": scene(
        *[register() for _ in range(18)], unregister(3), register(), trap_indication(17),
        trap_indication(0x85), trap_indication(1, UNPRIVILEGED), unregister(0x81)),
    # A process whose first monitor call registers a trap.
    "register_first": scene(register()),
    # Trap requests refused: unprivileged, to a process without traps.
    "trap_refusals": scene(
        set_trap(SET, 1, HOST, [(A, False)], UNPRIVILEGED), set_trap(SET, 1, HOST, [(A, False)], NO_TRAPS),
        set_trap(SET, 1, HOST, []), unset(0x80), unset(0, 0, UNPRIVILEGED)),
    # Unsets that do not match the monitor.
    "unset_mismatch": scene(
        set_trap(SET | READ, 9, OTHER, [(A, False)]), unset(0, 1), unset(0, 2), unset(0, 3), unset(0, 4),
        unset(0, 5), unset(0)),
    # An instance attached and detached inside a fast select's call, as the
    # facility publishes its association's objects: the monitor told then
    # queues behind the indication under way, the delivery under way takes it.
    "attached_inside_a_fast_select": scene(
        listen(0), set_trap(ATTACH | DETACH, 1, HOST, [(ITEMS, False)]), set_trap(SET, 2, OTHER, [(A, False)]),
        mode(ANSWER | INSIDE), set_value(A, 1), mode(RESUME_INSIDE | INSIDE | REFUSING), set_value(A, 2),
        mode(HOLD | INSIDE), set_value(A, 3), attach(0), complete(0), deliver()),
    # Many indications queued behind one held, then answered in turn.
    "queued_behind_held": scene(
        listen(0), set_trap(SET, 1, HOST, [(A, False)]), set_trap(SET, 2, OTHER, [(A, False)]),
        set_trap(SET, 3, HOST_NUL_1, [(A, False)]), set_value(A, 1), set_value(A, 2), complete(3),
        complete(2), mode(RESUME_INSIDE), complete(0), deliver(), set_value(A, 3)),
}


def main():
    top = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "corpus", "monitor")
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
