"""The stand-in name server: peer exchange at protocol 63, registrations
of the user's own servers, every resolve answered with a registered
address or the database server's, then the release.
"""

import os
import pwd
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire      # noqa: E402
from serverbase import PRIVILEGED_USERS, Server, masked_target  # noqa: E402

NS_PROTOCOL = 63


# The status of a refused registration (the name server's failure).
REGISTRATION_REFUSED = 0xC0023


class NameServer(Server):
    name = "nameserver"
    protocol = NS_PROTOCOL

    def __init__(self, args):
        super().__init__(args)
        # class name -> (listen address, connection, owning user)
        self.registry = {}
        self.own_user = pwd.getpwuid(os.geteuid()).pw_name
        self.reg_lock = threading.Lock()

    def session(self, line, kind, cid):
        self.log(cid, "connection over %s" % kind)
        rec = self.peer_exchange(line, cid)
        if rec is None:
            line.close()
            return
        # Who registers: the user of the peer's process where the kernel
        # says, else the one its authentication named.
        line.registrant = rec["kernel"] or rec["who"]
        try:
            self.serve_requests(line, kind, cid)
        finally:
            with self.reg_lock:
                gone = [c for c, (_, who, _) in self.registry.items() if who == cid]
                for c in gone:
                    del self.registry[c]
            if gone:
                self.log(cid, "registration dropped: %s" % sorted(gone))

    def register(self, registrant, cid, entries):
        """Enter the entries of connection cid for user registrant; all or
        none. Only this server's own user and privileged users register;
        a user registers only entries of its own servers (a privileged
        user any user's), and never in place of an entry another user
        holds. Returns the refusal, or None."""
        # A name nobody registered answers with the database server, which
        # runs as this server's user: any other user's entry would stand in
        # its place.
        if registrant not in PRIVILEGED_USERS + (self.own_user,):
            return "user %r may not register at the name server of user %r" % (registrant, self.own_user)
        named = []
        for server_class, user, name, address in entries:
            if user != registrant and registrant not in PRIVILEGED_USERS:
                return "user %r registers an entry of user %r" % (registrant, user)
            for n in [name] + ([server_class] if server_class and server_class != name else []):
                named.append((n, address))
        with self.reg_lock:
            for n, _ in named:
                held = self.registry.get(n)
                if held and held[2] != registrant:
                    return "%r is held by user %r" % (n, held[2])
            for n, address in named:
                self.registry[n] = (address, cid, registrant)
        return None

    def resolve(self, partner, kind):
        """A registered class, a direct address ("/@address"), or else the
        database server."""
        with self.reg_lock:
            if partner in self.registry:
                return self.registry[partner][0]
        if partner.startswith("/@"):
            return partner[2:]
        if kind == "unix" and self.args.db_socket:
            return self.args.db_socket
        return str(self.args.db_port)

    def serve_requests(self, line, kind, cid):
        while True:
            mtype, data, flags, ch = line.read_message()
            if mtype == wire.NS_OPER:
                op, inst, entries = wire.parse_ns_oper(data)
                self.log(cid, "recv GCN_NS_OPER op %d installation %s entries %s"
                         % (op, inst, [list(e) for e in entries]))
                refusal = self.register(line.registrant, cid, entries)
                if refusal:
                    self.log(cid, "registration refused: %s" % refusal)
                    body = struct.pack("<i6i", 1, REGISTRATION_REFUSED, 0, 0, 0, 0, 0)
                    line.send_message(wire.ERROR, body, eog=True)
                    continue
                line.send_message(wire.NS_RESULT, wire.build_ns_result(op, len(entries)), eog=True)
                self.log(cid, "send GCN_RESULT")
                continue
            if mtype == wire.ACK:
                count = struct.unpack_from("<i", data)[0] if len(data) >= 4 else None
                self.log(cid, "recv GCA_ACK associations %s" % count)
                continue
            if mtype in (wire.NS_RESOLVE, wire.NS_2_RESOLVE):
                texts = wire.parse_resolve(mtype, data)
                shown = [masked_target(t) for t in texts[:5]] + (
                    ["<user>", "<password>"] if len(texts) > 5 else [])
                self.log(cid, "recv %s %s" % (wire.msg_name(mtype), shown))
                self.hang(line, cid, "reply")
                if "error" in self.faults:
                    st = int(self.faults["error"] or "0xC0021", 0)
                    body = struct.pack("<i6i", 1, st, 0, 0, 0, 0, 0)
                    self.reply(line, cid, [(wire.ERROR, body)])
                    continue
                target = self.resolve(texts[2], kind)
                answer = wire.build_resolved([("", target, b"")])
                self.reply(line, cid, [(wire.RESOLVED2, answer)])
            elif mtype == wire.RELEASE:
                self.log(cid, "recv GCA_RELEASE %d bytes" % len(data))
                line.close()
                return
            elif mtype == wire.ATTENTION:
                self.attention(line, cid, data)
            else:
                self.log(cid, "recv %s (%d bytes), not handled" % (wire.msg_name(mtype), len(data)))
                self.reply(line, cid, [(wire.ERROR, wire.build_error(
                    [("5000A", 0, 0, "message not handled by the name server")]))])
