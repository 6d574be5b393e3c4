"""A small client of PostgreSQL's frontend/backend protocol (version 3) over
its Unix socket, used by the database stand-in so that parameter values
travel separately from the statement text (parse, bind, execute).

  message:  u8 kind | i32 length (itself included, big-endian) | body
  startup:  i32 length | i32 196608 | "user\\0<u>\\0database\\0<db>\\0\\0"

Only what the stand-in needs: trust authentication, one statement at a time,
text-format values.
"""

import os
import socket
import struct


class PgError(Exception):
    def __init__(self, sqlstate, message):
        super().__init__("%s: %s" % (sqlstate, message))
        self.sqlstate = sqlstate
        self.message = message


class Result:
    def __init__(self):
        self.columns = []     # (name, type oid, typmod, table oid, column number)
        self.rows = []        # lists of str or None
        self.tag = ""
        self.has_rows = False

    def rowcount(self):
        parts = self.tag.split()
        if self.has_rows:
            return len(self.rows)
        if parts and parts[-1].isdigit() and parts[0] in (
                "INSERT", "UPDATE", "DELETE", "MERGE", "COPY", "MOVE", "FETCH"):
            return int(parts[-1])
        return -99


class PgConnection:
    def __init__(self, socket_dir, dbname, user="postgres", port=5432):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(socket_dir, ".s.PGSQL.%d" % port))
        self.buf = b""
        body = struct.pack(">i", 196608)
        for k, v in (("user", user), ("database", dbname),
                     ("client_encoding", "UTF8"), ("DateStyle", "ISO")):
            body += k.encode() + b"\0" + v.encode() + b"\0"
        body += b"\0"
        self.sock.sendall(struct.pack(">i", len(body) + 4) + body)
        err = None
        while True:
            kind, data = self._read()
            if kind == b"R":
                code = struct.unpack_from(">i", data)[0]
                if code != 0:
                    self.sock.close()
                    raise PgError("28000", "authentication method %d not supported" % code)
            elif kind == b"E":
                err = _error(data)
                self.sock.close()
                raise err
            elif kind == b"Z":
                return

    def _recv(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise PgError("08006", "the database server closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _read(self):
        head = self._recv(5)
        length = struct.unpack(">i", head[1:])[0]
        return head[:1], self._recv(length - 4)

    def _send(self, kind, body):
        return kind + struct.pack(">i", len(body) + 4) + body

    def execute(self, sql, params=()):
        """Run one statement. params: list of (type oid, text or None).
        Returns a Result; raises PgError with the server's SQLSTATE."""
        q = sql.encode()
        if b"\0" in q:
            raise PgError("42601", "NUL in statement text")
        parse = b"\0" + q + b"\0" + struct.pack(">h", len(params))
        parse += b"".join(struct.pack(">I", oid) for oid, _ in params)
        bind = b"\0\0" + struct.pack(">hh", 0, len(params))
        for _, v in params:
            if v is None:
                bind += struct.pack(">i", -1)
            else:
                b = v.encode()
                bind += struct.pack(">i", len(b)) + b
        bind += struct.pack(">h", 0)
        self.sock.sendall(self._send(b"P", parse) + self._send(b"B", bind)
                          + self._send(b"D", b"P\0")
                          + self._send(b"E", b"\0" + struct.pack(">i", 0))
                          + self._send(b"S", b""))
        res, err = Result(), None
        while True:
            kind, data = self._read()
            if kind == b"T":
                res.has_rows = True
                n = struct.unpack_from(">h", data)[0]
                pos = 2
                for _ in range(n):
                    end = data.index(b"\0", pos)
                    name = data[pos:end].decode()
                    table, attnum, oid, _, typmod, _ = struct.unpack_from(
                        ">IhIhih", data, end + 1)
                    res.columns.append((name, oid, typmod, table, attnum))
                    pos = end + 1 + 18
            elif kind == b"D":
                n = struct.unpack_from(">h", data)[0]
                pos, row = 2, []
                for _ in range(n):
                    ln = struct.unpack_from(">i", data, pos)[0]
                    pos += 4
                    if ln < 0:
                        row.append(None)
                    else:
                        row.append(data[pos:pos + ln].decode())
                        pos += ln
                res.rows.append(row)
            elif kind == b"C":
                res.tag = data.rstrip(b"\0").decode()
            elif kind == b"E":
                err = _error(data)
            elif kind == b"Z":
                if err:
                    raise err
                return res

    def close(self):
        try:
            self.sock.sendall(self._send(b"X", b""))
        except OSError:
            pass
        self.sock.close()


def _error(data):
    fields = {}
    for part in data.split(b"\0"):
        if part:
            fields[part[:1]] = part[1:].decode("utf-8", "replace")
    return PgError(fields.get(b"C", "XX000"), fields.get(b"M", "unknown error"))
