"""The listen side and the monitor of the system's communication facility,
seen from outside: a test server built on the facility registers with the
stand-in name server, and an independent monitor client (tools/standin/
monitor.py, its own codec and user objects) talks to it. Runs under the
CTest fixture "standin"."""

import os
import pwd
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import monitor  # noqa: E402
import wire     # noqa: E402
from client import host, me, standin_env  # noqa: E402

E_NO_CLASSID = 0xD54009
E_BAD_COUNT = 0xC0038
E_NOPERM = 0xC003F
E_NO_TRAPS = 0xC0039
E_NO_MONITOR = 0xC003A
E_NO_AUTH = 0xC1007
E_USER_AUTH = 0xC1008
E_NO_PEER = 0xC0032
ID_SHUTDOWN = 2
ID_SERVER = 3
ID_QUIESCE = 4
TRACE_LEVEL = "exp.gcf.gca.trace_level"
GCM_TRAPS = 0x1000000


class Server:
    """gca_test_server in the background, its lines read as they come. On
    a Unix-domain socket (`local`) the kernel vouches for the requester's
    user; over TCP nothing does."""

    def __init__(self, cls, flags=0, level=4, local=True):
        build = os.environ["QZ_BUILD_DIR"]
        env = dict(os.environ)
        senv = standin_env()
        env["QZ_SYSTEM"] = os.path.join(build, "inst")
        env["QZ_GCN_PORT"] = senv["QZ_GCN_PORT"]
        if local:
            # The protocol is an installation variable: a symbol table of
            # the server's own names it.
            self.admin = tempfile.TemporaryDirectory(prefix="qzmon-admin-")
            record = b"QZ_GC_PROT\tUNIX"
            with open(os.path.join(self.admin.name, "symbol.tbl"), "wb") as f:
                f.write(record.ljust(255) + b"\n")
            env["QZ_ADMIN"] = self.admin.name
            env["QZ_GCN_PORT"] = senv["QZ_STANDIN_NS_SOCKET"]
            env["QZ_GC_PORT"] = os.path.join(self.admin.name, "listen.sock")
            os.chmod(self.admin.name, 0o755)
        self.proc = subprocess.Popen(
            [os.path.join(build, "comm", "gca_test_server"), cls, hex(flags), "1000", str(level)],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env, text=True)
        first = self.line()
        if flags & GCM_TRAPS and first.startswith("register 0 "):
            delivery = self.line()
            if delivery not in ("delivery cfffe", "delivery cffff"):
                self.stop()
                raise AssertionError("test server: %r" % delivery)
        if not first.startswith("register 0 "):
            self.stop()
            raise AssertionError("test server: %r" % first)
        self.address = first.split()[2]

    def line(self):
        return self.proc.stdout.readline().strip()

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        if hasattr(self, "admin"):
            self.admin.cleanup()


class MonitorTest(unittest.TestCase):
    flags = 0
    level = 4
    local = True

    def setUp(self):
        self.server = Server("qzmon%d" % os.getpid(), self.flags, self.level, self.local)
        self.addCleanup(self.server.stop)

    def monitor(self, user=None, auth="user", flags=monitor.PF_GCM, items=()):
        m = monitor.Monitor(self.server.address, user or me(), host(), auth=auth, flags=flags, items=items)
        self.addCleanup(m.line.sock.close)
        return m

    def ask(self, m, mtype, elements, rows=1):
        return monitor.parse_response(m.ask(mtype, monitor.query(elements, rows)))


class Reading(MonitorTest):
    def test_getnext_with_row_count_three(self):
        m = self.monitor()
        self.assertEqual(m.peer["status"], 0)
        status, index, got = self.ask(m, monitor.GETNEXT, [("", "", "")], rows=3)
        self.assertEqual((status, index), (0, -1))
        self.assertEqual(len(got), 3)
        classes = [b[0] for b in got]
        self.assertEqual(classes, sorted(classes))

    def test_get_of_an_unknown_class(self):
        m = self.monitor()
        status, index, got = self.ask(m, monitor.GET, [("exp.no.such.class", "0", "")])
        self.assertEqual((status, index), (E_NO_CLASSID, 0))
        self.assertEqual(got, [("exp.no.such.class", "0", "", 0)])

    def test_row_count_zero_fills_the_answer(self):
        m = self.monitor()
        data = m.ask(monitor.GETNEXT, monitor.query([("", "", "")], rows=0))
        status, index, got = monitor.parse_response(data)
        self.assertLessEqual(len(data), 4096)
        self.assertGreater(len(got), 10)
        # The next binding would not have fitted.
        self.assertGreater(len(data) + 16, 4096 - 1024 - 512)

    def test_set_then_get(self):
        m = self.monitor()
        status, index, _ = self.ask(m, monitor.SET, [(TRACE_LEVEL, "0", "0")])
        self.assertEqual((status, index), (0, -1))
        status, _, got = self.ask(m, monitor.GET, [(TRACE_LEVEL, "0", "")])
        self.assertEqual(status, 0)
        self.assertEqual(int(got[0][2]), 0)


    def test_set_trap_refused_without_the_trap_flag(self):
        m = self.monitor()
        body = monitor.trap([(TRACE_LEVEL, "", "")], 4, 1, 0, "127.0.0.1;1")
        status, index, got = monitor.parse_response(m.ask(monitor.SET_TRAP, body))
        self.assertEqual(status, E_NO_TRAPS)

    def test_malformed_requests_are_refused(self):
        m = self.monitor()
        hdr = struct.pack("<6i", 0, 0, 0, 0, 0x6DB6, 1)
        cases = {
            "class id of 256 bytes": monitor.query([("x" * 256, "", "")]),
            "instance of 256 bytes": monitor.query([(TRACE_LEVEL, "i" * 256, "")]),
            "value of 1024 bytes": monitor.query([(TRACE_LEVEL, "", "v" * 1024)]),
            "count past the message": hdr + struct.pack("<i", 1000),
            "negative count": hdr + struct.pack("<i", -1),
            "negative row count": monitor.query([("", "", "")], rows=-1),
            "text length past the message": hdr + struct.pack("<ii", 1, 0x7FFFFFF0),
            "negative text length": hdr + struct.pack("<ii", 1, -5) + b"\0" * 20,
            "binding cut short": monitor.query([(TRACE_LEVEL, "", "")])[:-3],
            "header cut short": hdr[:10],
        }
        for name, body in cases.items():
            with self.subTest(name):
                mtype = monitor.GET if "row" not in name else monitor.GETNEXT
                status, index, got = monitor.parse_response(m.raw(mtype, body))
                self.assertEqual((status, index, got), (E_BAD_COUNT, -1, []))
        # The connection still answers after them.
        status, _, _ = self.ask(m, monitor.GET, [(TRACE_LEVEL, "0", "")])
        self.assertEqual(status, 0)


class Pipelined(MonitorTest):
    def test_an_answer_leaves_the_next_request_alone(self):
        # Two requests in one write: the first one's answer (as long as an
        # answer gets) is built while the second waits unread.
        m = self.monitor()
        first = monitor.query([("", "", "")], rows=0)
        second = monitor.query([(TRACE_LEVEL, "0", "")])
        both = (wire.build_header(monitor.GETNEXT, len(first), wire.EOD | wire.EOG) + first +
                wire.build_header(monitor.GET, len(second), wire.EOD | wire.EOG) + second)
        m.line.send_stream(0, both)
        for want in (monitor.GETNEXT, monitor.GET):
            rtype, data, _, _ = m.line.read_message(m.timeout)
            self.assertEqual(rtype, monitor.RESPONSE)
            status, index, got = monitor.parse_response(data)
            self.assertEqual((status, index), (0, -1))
            if want == monitor.GETNEXT:
                self.assertGreater(len(data), 4096 - 1024 - 512)
        self.assertEqual([b[0] for b in got], [TRACE_LEVEL])


class SelfVouching(MonitorTest):
    """Peer flag 0x2 (trusted) is the listener's to give: a requester that
    sets it itself is taken for what it is. Reads are open to all here,
    sets only to the privileged."""
    flags = 0x20
    local = False
    intruder = "qzintruder"

    def test_no_set_for_a_requester_that_calls_itself_trusted(self):
        m = self.monitor(user=self.intruder, flags=monitor.PF_GCM | 0x2)
        self.assertEqual(m.peer["status"], 0)
        status, index, got = self.ask(m, monitor.SET, [(TRACE_LEVEL, "0", "1")])
        self.assertEqual((status, index, got), (E_NOPERM, -1, []))

    def test_listen_reports_no_trust_the_requester_claimed(self):
        m = self.monitor(user=self.intruder, flags=0x2)
        self.assertEqual(m.peer["status"], 0)
        self.assertEqual(self.server.line(), "listen 0 user=%s flags=0" % self.intruder)


class OpenToAll(MonitorTest):
    """A process that lets anyone get and set (flags 0x20 and 0x80)."""
    flags = 0x20 | 0x80
    local = False

    def test_user_star_may_read_but_never_set(self):
        m = self.monitor(user="*")
        self.assertEqual(m.peer["status"], 0)
        status, index, got = self.ask(m, monitor.SET, [(TRACE_LEVEL, "0", "1")])
        self.assertEqual((status, index, got), (E_NOPERM, -1, []))


class Closed(MonitorTest):
    """Without those flags an unprivileged user may not even connect."""
    local = False

    def test_unprivileged_monitor_is_refused(self):
        m = self.monitor(user="*")
        self.assertEqual(m.peer["status"], E_NOPERM)


class Trust(MonitorTest):
    """Who may come in over TCP, where nothing vouches for a name."""
    local = False

    def test_requester_without_authentication(self):
        m = self.monitor(auth="none")
        self.assertEqual(m.peer["status"], E_NO_AUTH)

    def test_tampered_user_object(self):
        m = self.monitor(auth="tamper")
        self.assertNotEqual(m.peer["status"], 0)

    def test_system_mechanism_object_over_tcp(self):
        # Object prefix: id "GCS", version 0, mechanism 1 (system), object 1
        # (user), info 0, length 0: only a kernel-vouched user may use it.
        prefix = b"GCS\0" + bytes([1, 0, 1, 0]) + struct.pack(">H", 0)
        m = self.monitor(auth=prefix)
        self.assertEqual(m.peer["status"], E_USER_AUTH)

    def test_a_name_over_tcp_earns_no_privilege(self):
        # A user object of our own making is keyed by the host name: it
        # proves nothing, whatever user it names (the server's own one too),
        # for a monitor and for a control request alike.
        for user in (me(), "root", "nobody"):
            for why, flags, items in (("monitor", monitor.PF_GCM, ()),
                                      ("shut down", 0, [(ID_SHUTDOWN, b"")]),
                                      ("quiesce", 0, [(ID_QUIESCE, b"")]),
                                      ("server control", 0, [(ID_SERVER, b"")])):
                with self.subTest(user=user, request=why):
                    m = self.monitor(user=user, flags=flags, items=items)
                    m.line.sock.close()
                    self.assertEqual(m.peer["status"], E_NOPERM)
                    # The server's listen ends with the refusal (a control
                    # request) or with the refused monitor's line closing.
                    lines = [self.server.line()]
                    while not lines[-1].startswith("disassoc"):
                        lines.append(self.server.line())
                    self.assertEqual(lines[0], "listen %x" % (E_NOPERM if why != "monitor" else E_NO_PEER))


class LocalLine(MonitorTest):
    """On a Unix-domain socket the kernel names the requester: the server's
    own user may monitor, set and control it; another user may not, and
    naming the server's user in the peer block does not change who it is."""

    def as_user(self, name, user, flags, items):
        """The peer status a requester running as `name` gets."""
        pw = pwd.getpwnam(name)
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            status = -1
            try:
                os.close(r)
                self.server.proc.stdout.close()
                os.setgroups([])
                os.setgid(pw.pw_gid)
                os.setuid(pw.pw_uid)
                m = monitor.Monitor(self.server.address, user, host(), flags=flags, items=items)
                status = m.peer["status"]
                m.line.sock.close()
            finally:
                os.write(w, b"%d" % status)
                os._exit(0)
        os.close(w)
        got = os.read(r, 64)
        os.close(r)
        os.waitpid(pid, 0)
        return int(got)

    def test_the_servers_own_user_may_monitor_and_set(self):
        m = self.monitor()
        self.assertEqual(m.peer["status"], 0)
        status, index, _ = self.ask(m, monitor.SET, [(TRACE_LEVEL, "0", "0")])
        self.assertEqual((status, index), (0, -1))

    def test_the_servers_own_user_may_shut_it_down_or_quiesce_it(self):
        for why, item in (("shut down", ID_SHUTDOWN), ("quiesce", ID_QUIESCE)):
            with self.subTest(request=why):
                m = self.monitor(flags=0, items=[(item, b"")])
                self.assertEqual(m.peer["status"], 0)
                self.assertEqual(self.server.line(), "listen 0 user=%s flags=2" % me())
                m.release()
                self.assertEqual(self.server.line(), "disassoc 0")

    def test_another_user_is_refused_whatever_it_names(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run a requester as another user")
        try:
            pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        for named in ("nobody", me()):
            for why, flags, items in (("monitor", monitor.PF_GCM, ()),
                                      ("shut down", 0, [(ID_SHUTDOWN, b"")]),
                                      ("quiesce", 0, [(ID_QUIESCE, b"")])):
                with self.subTest(named=named, request=why):
                    status = self.as_user("nobody", named, flags, items)
                    # Named as the server's user, the object does not match
                    # the user the kernel reports.
                    self.assertIn(status, (E_NOPERM, E_USER_AUTH))
                    if named == "nobody":
                        self.assertEqual(status, E_NOPERM)


class Traps(MonitorTest):
    flags = GCM_TRAPS

    def trap_listener(self):
        """A listener for indications and the trap address that names it
        (a socket beside the server's, which speaks only that protocol)."""
        listener = monitor.TrapListener(path=self.next_trap_path())
        self.addCleanup(listener.close)
        return listener, listener.address

    def next_trap_path(self):
        self.traps = getattr(self, "traps", 0) + 1
        return os.path.join(self.server.admin.name, "trap%d.sock" % self.traps)

    def trap(self, m, mtype, trap_handle, handle, address):
        """Sets or unsets a trap on sets of the trace level: (status, index)."""
        body = monitor.trap([(TRACE_LEVEL, "", "")], 4, trap_handle, handle, address)
        status, index, _ = monitor.parse_response(m.ask(mtype, body))
        return status, index

    def test_set_trap_then_sets_send_indications(self):
        listener, address = self.trap_listener()
        m = self.monitor()
        status, handle = self.trap(m, monitor.SET_TRAP, 7, 0, address)
        self.assertEqual(status, 0)
        self.assertGreaterEqual(handle, 0)
        # A read sends nothing.
        self.ask(m, monitor.GET, [(TRACE_LEVEL, "0", "")])
        self.assertIsNone(listener.take(timeout=1.0))
        # Each set sends one indication with the new value.
        self.ask(m, monitor.SET, [(TRACE_LEVEL, "0", "0")])
        got = listener.take()
        self.assertIsNotNone(got)
        reason, th, mh, addr, bindings = got
        self.assertEqual((reason, th, mh, addr), (3, 7, handle, address))
        self.assertEqual([b[0] for b in bindings], [TRACE_LEVEL])
        self.assertEqual(int(bindings[0][2]), 0)
        # Another address does not match the monitor.
        status, _ = self.trap(m, monitor.UNSET_TRAP, 7, handle, "127.0.0.1;1")
        self.assertEqual(status, E_NO_MONITOR)
        status, _ = self.trap(m, monitor.UNSET_TRAP, 7, handle, address)
        self.assertEqual(status, 0)

    def test_a_refusal_ends_only_the_monitor_it_was_sent_for(self):
        held, first_address = self.trap_listener()
        later, second_address = self.trap_listener()
        m = self.monitor()
        status, first = self.trap(m, monitor.SET_TRAP, 7, 0, first_address)
        self.assertEqual(status, 0)
        self.ask(m, monitor.SET, [(TRACE_LEVEL, "0", "0")])
        indication = held.hold()
        self.assertIsNotNone(indication)
        line, got = indication
        self.assertEqual(got[2], first)
        # While its indication is out, the monitor is dropped and another
        # takes its slot.
        self.assertEqual(self.trap(m, monitor.UNSET_TRAP, 7, first, first_address)[0], 0)
        self.assertEqual(self.trap(m, monitor.SET_TRAP, 8, 0, second_address), (0, first))
        # The second monitor's indication waits behind the first, whose
        # receiver then refuses it.
        self.ask(m, monitor.SET, [(TRACE_LEVEL, "0", "0")])
        monitor.TrapListener.answer(line, E_NO_MONITOR)
        got = later.take()
        self.assertIsNotNone(got)
        self.assertEqual(got[1:3], (8, first))
        # The refusal was not the second monitor's: it is still there.
        self.assertEqual(self.trap(m, monitor.UNSET_TRAP, 8, first, second_address)[0], 0)


class TrapsWithoutHeaderRoom(Traps):
    """The same from a server at interface level 5, which has no header
    room in its buffers: its indications start where their data starts."""
    level = 5


class TrapsAtLevelSix(Traps):
    """And from a server at interface level 6, whose fast selects are
    resumed: an answered indication completes inside the delivery."""
    level = 6


if __name__ == "__main__":
    unittest.main()
