"""The PostgreSQL side of the database stand-in, through psycopg 3.

One client session of the stand-in is one Session here: one connection to
the session's database, made as the role of the client's user (the
database's owner role for the user who loaded it, else a role of the
user's own; never a superuser: see owner_of, user_role; a connection an
earlier session of that role released, reset, when there is one: see
keep_connections), and one transaction that lasts until the client
commits or rolls back. Each statement runs under a savepoint, so a failed
statement undoes itself only and the session goes on; the program's own
savepoints ("savepoint NAME", "rollback to savepoint NAME", "release
savepoint NAME") are kept across statements (see _settle). A deadlock or
serialization failure ends the whole transaction instead, as PostgreSQL
ends it (see TXN_ROLLBACK).

Client statements go through psycopg's libpq layer (`pgconn.exec_params`):
the text with $1..$n markers, the values as text with the type oids the
caller names, results in text form. That is one extended-protocol round
(parse, bind, execute), so a text with two statements is refused as it
should be, and the row description keeps what the stand-in needs: type
modifiers and the source table and column of each result column.
"""

import contextlib
import re
import select
import secrets
import sys
import threading
import time

import psycopg
import psycopg.conninfo
import psycopg.sql
from psycopg import generators, pq
from psycopg.waiting import Ready, Wait
from psycopg.copy import MAX_BUFFER_SIZE, LibpqWriter

PG_PORT = 5432
# The role the stand-in uses to find a database's owner; it may do nothing
# else (no rights beyond reading the catalogs, which every role may).
LOOKUP_ROLE = "qz_standin"
# The role the stand-in makes each client user's role with (on its first
# session): it may create roles and nothing else, and no client statement
# ever runs as it.
MAKER_ROLE = "qz_standin_maker"
# A client user's own role: this prefix and the user's name. The user who
# loaded a database works as its owner instead (see LOADER_MARK).
USER_ROLE_PREFIX = "qz_user_"
# The owner role's comment names the local user who loaded the database.
LOADER_MARK = "loaded by the local user "
# Memberships that let a role run programs or read and write the server's
# files: an owner with any of them is refused like a superuser.
SERVER_ROLES = ("pg_execute_server_program", "pg_read_server_files",
                "pg_write_server_files")
# The statement's savepoint is named anew for each session with a part no
# program can know, so that a program's savepoint of any name is the
# program's own (PostgreSQL takes the newest savepoint of a name).
SAVEPOINT_PREFIX = "qz_statement_"
# A session's name in PostgreSQL (application_name): this prefix and the
# savepoint's random part.
SESSION_PREFIX = "qz_session_"
# Errors of this SQLSTATE class (deadlock, serialization failure) end the
# whole transaction: the server rolls it back and says so (response status
# 0x80), rather than undoing the statement alone and keeping the locks of
# a transaction the program will run again.
TXN_ROLLBACK = "40"
# Command tags of statements that set, roll back to or release a savepoint
# (or end the transaction and chain a new one): after them the statement's
# own savepoint is either gone or lies below the program's, so it is not
# released.
SAVEPOINT_TAGS = ("SAVEPOINT", "ROLLBACK", "RELEASE", "COMMIT")
# Command tags of statements a rollback to the statement's savepoint does
# not take back: besides those above, cursor moves and closes (PostgreSQL
# leaves a cursor where a fetch put it) and prepared statements.
KEPT_TAGS = SAVEPOINT_TAGS + ("FETCH", "MOVE", "CLOSE", "PREPARE", "DEALLOCATE")
# What a client stopped statement did that could not be undone, told with
# the answer to the client's next request (the acknowledgement of an
# attention carries nothing): (SQLSTATE, text, transaction rolled back).
NEWS_GONE = ("40000", "the transaction was rolled back while the client stopped its last "
             "statement", True)
NEWS_KEPT = ("25000", "the statement the client stopped had been carried out (%s)", False)

F_SQLSTATE = pq.DiagnosticField.SQLSTATE
F_MESSAGE = pq.DiagnosticField.MESSAGE_PRIMARY
TEXT = pq.Format.TEXT


class PgError(Exception):
    """aborted: the session's transaction was rolled back with the
    statement (its work is gone, its cursors closed)."""

    def __init__(self, sqlstate, message, aborted=False):
        super().__init__("%s: %s" % (sqlstate, message))
        self.sqlstate = sqlstate
        self.message = message
        self.aborted = aborted


class Stopped(PgError):
    """The client stopped the statement while it ran: it was cancelled
    and undone. why: what the client's hearing gave for it."""

    def __init__(self, why):
        super().__init__("57014", "the statement was stopped by the client")
        self.why = why
        # A statement that had ended and could not be undone: its Result
        # (kept is then its command tag); None when it was undone.
        self.result = None
        self.kept = None


def _from_psycopg(e, default="08001"):
    """A psycopg error as PgError. Connection failures carry no SQLSTATE;
    their text is libpq's, from which the server's own line is taken."""
    diag = getattr(e, "diag", None)
    text = (diag.message_primary if diag else None) or str(e)
    text = text.rpartition("FATAL:")[2].strip()
    return PgError(getattr(e, "sqlstate", None) or default, text)


# What a backend takes from the catalog as it starts, which DISCARD ALL
# does not read again: the settings its role and database were given
# (ALTER ROLE / DATABASE ... SET, with or without IN DATABASE), and whether
# the role may log in there at all.
START_STATE = (
    "select array(select s.setdatabase::text || ' ' || s.setrole::text || ' '"
    " || array_to_string(s.setconfig, chr(31)) from pg_db_role_setting s"
    " where s.setdatabase in (0, (select oid from pg_database where datname = current_database()))"
    " and s.setrole in (0, (select oid from pg_roles where rolname = session_user)) order by 1),"
    " (select rolcanlogin from pg_roles where rolname = session_user),"
    " (select datallowconn from pg_database where datname = current_database()),"
    " has_database_privilege(session_user, current_database(), 'CONNECT')")
# A custom setting's name ("class.name") as a statement may write it.
DOTTED = re.compile(r"[a-z_][a-z0-9_$]*\.[a-z_][a-z0-9_$]*")
# Seconds a connect to PostgreSQL waits before it is noted (see _connect).
SLOW_CONNECT = 5.0
# Names past which a session's connection is not kept (see _left_behind).
MOST_NAMES = 10000
# What DISCARD ALL leaves of a session, for _reset: the backend's
# temporary schema (a new backend has none until it makes a temporary
# object), and custom settings (placeholders: "class.name") made by a SET
# or set_config of the session's or of a function's, which RESET ALL
# empties but never removes (a new backend knows no such name). PostgreSQL
# lists no placeholder, so the names tried are those the session's
# statements wrote and those in the database's functions; a name made
# from pieces at run time escapes them. Names a new backend gets (the
# role's and database's settings) and real settings are not counted.
LEFT_BEHIND = (
    "select pg_my_temp_schema() <> 0, exists (select 1 from (select distinct lower(m[1]) as n"
    " from unnest(%s::text[] || array(select replace(coalesce(prosrc, '') || ' '"
    " || coalesce(array_to_string(proconfig, ' '), ''), '\"', '') from pg_proc"
    " where pronamespace not in ('pg_catalog'::regnamespace, 'information_schema'::regnamespace))) t(x),"
    " regexp_matches(t.x, '([A-Za-z_][A-Za-z0-9_$]*[.][A-Za-z_][A-Za-z0-9_$]*)', 'g') m) c"
    " where current_setting(c.n, true) is not null and c.n not in (select name from pg_settings)"
    " and c.n not in (select lower(split_part(unnest(s.setconfig), '=', 1)) from pg_db_role_setting s"
    " where s.setdatabase in (0, (select oid from pg_database where datname = current_database()))"
    " and s.setrole in (0, (select oid from pg_roles where rolname = session_user))))")


def _start_state(conn):
    """START_STATE as conn's backend sees it now (conn in autocommit)."""
    return tuple(conn.execute(START_STATE).fetchone())


def _connect(host, dbname, user, autocommit, client=None):
    """A new connection. It waits for PostgreSQL's answer for as long as
    the client (see Session) is there, and no longer: the client waits
    without a limit, and a busy machine can keep a backend's start from a
    processor far longer than its work. A connect that waited SLOW_CONNECT
    seconds or more is noted on standard error, with how long."""
    conninfo = psycopg.conninfo.make_conninfo(host=host, port=PG_PORT, user=user, dbname=dbname,
                                              client_encoding="UTF8", options="-c DateStyle=ISO")
    began = time.monotonic()
    try:
        conn = psycopg.Connection(_connected(generators.connect(conninfo), client))
        conn.autocommit = autocommit
        conn.prepare_threshold = None
    except psycopg.Error as e:
        raise _from_psycopg(e)
    finally:
        waited = time.monotonic() - began
        if waited >= SLOW_CONNECT:
            print("%s pgsession: a connect to PostgreSQL (database %s as %s) waited %.1f s"
                  % (time.strftime("%H:%M:%S"), dbname, user, waited), file=sys.stderr, flush=True)
    if autocommit:
        return conn
    # A session's connection: what it started with, to know later whether
    # a new one would start the same (see _Kept.take), and the custom
    # settings' names its statements wrote (see _left_behind).
    try:
        conn.autocommit = True
        conn.qz_start = _start_state(conn)
        conn.autocommit = False
    except psycopg.Error as e:
        conn.close()
        raise _from_psycopg(e, "08006")
    conn.qz_names = set()
    return conn


def _connected(gen, client):
    """The connection psycopg's connect generator gen makes, waited for as
    long as it takes; a client that hangs up meanwhile ends the wait
    (PgError 08006)."""
    hung_up = select.POLLRDHUP | select.POLLHUP | select.POLLERR | select.POLLNVAL
    try:
        fd, wait = next(gen)
        while True:
            p = select.poll()
            p.register(fd, (select.POLLIN if wait & Wait.R else 0) | (select.POLLOUT if wait & Wait.W else 0))
            if client is not None:
                p.register(client.fileno(), select.POLLRDHUP)
            ready = dict(p.poll())
            if client is not None and ready.get(client.fileno(), 0) & hung_up:
                gen.close()
                raise PgError("08006", "the client went while its connection to PostgreSQL was made")
            got = ready.get(fd, 0)
            # As psycopg's own wait has it: an error or hang-up is both.
            fd, wait = gen.send((Ready.R if got & ~select.POLLOUT else 0)
                                | (Ready.W if got & ~select.POLLIN else 0))
    except StopIteration as done:
        return done.value


def _names_written(conn, sql):
    """Note the custom settings' names sql may write (see LEFT_BEHIND);
    past MOST_NAMES the connection is not kept."""
    names = getattr(conn, "qz_names", None)
    if names is None or "." not in sql:
        return
    names.update(DOTTED.findall(sql.lower().replace('"', "")))
    if len(names) > MOST_NAMES:
        conn.qz_names = None


class _Kept:
    """Connections to PostgreSQL kept between sessions, for the next session
    of the same role on the same database (and for the lookups). A new
    connection is a new backend, which PostgreSQL's postmaster forks, one
    connection after another: a connect that needs one waits behind every
    other connect's fork, and on a busy machine a fork can wait for a
    processor far longer than its work. A kept connection forks nothing.

    Kept here: a connection is kept only as a new one would be (no
    transaction, cursor, temporary table or schema, prepared statement,
    setting, custom setting, random() seed, LISTEN or advisory lock of an
    earlier session: see _reset), for `idle` seconds at most, `most` of
    them for one role on one database; then it is closed and its backend
    ends. A kept connection that heard from PostgreSQL meanwhile (its
    backend was ended, say), or whose role or database got or lost a
    setting since it was made (or may no longer log in; see START_STATE),
    is not used."""

    def __init__(self, idle, most):
        self.idle = idle
        self.most = most
        self.held = {}        # (host, dbname, role, autocommit) -> [(connection, since)]
        self.lock = threading.Lock()
        threading.Thread(target=self._expire, daemon=True).start()

    def take(self, host, dbname, role, autocommit, client=None):
        key = (host, dbname, role, autocommit)
        while True:
            with self.lock:
                held = self.held.get(key)
                conn = held.pop()[0] if held else None
            if conn is None:
                return _connect(host, dbname, role, autocommit, client)
            if _quiet(conn) and (autocommit or _starts_alike(conn)):
                return conn
            conn.close()

    def give(self, conn, host, dbname, role, autocommit):
        """conn back, for later: reset (see _reset) unless autocommit (the
        lookups, which run none but their own statements); closed when it
        cannot be, or when enough are kept."""
        if not (_reset(conn, autocommit) and _quiet(conn)):
            conn.close()
            return
        key = (host, dbname, role, autocommit)
        with self.lock:
            held = self.held.setdefault(key, [])
            if len(held) < self.most:
                held.append((conn, time.monotonic()))
                return
        conn.close()

    def _expire(self):
        while True:
            time.sleep(self.idle / 2)
            end = time.monotonic() - self.idle
            with self.lock:
                old = [c for held in self.held.values() for c, since in held if since < end]
                for key in list(self.held):
                    self.held[key] = [(c, since) for c, since in self.held[key] if since >= end]
            for c in old:
                c.close()


# The kept connections, once keep_connections has been called (the
# database server's); otherwise each session and lookup has a connection
# of its own.
_kept = None


def keep_connections(idle, most=32):
    """From now on connections are kept between sessions (see _Kept)."""
    global _kept
    _kept = _kept or _Kept(idle, most)


def _take(host, dbname, role, autocommit, client=None):
    if _kept:
        return _kept.take(host, dbname, role, autocommit, client)
    return _connect(host, dbname, role, autocommit, client)


def _give(conn, host, dbname, role, autocommit):
    if _kept:
        _kept.give(conn, host, dbname, role, autocommit)
    else:
        conn.close()


@contextlib.contextmanager
def _lookup(host, role, client=None):
    """A connection to the postgres database as role (autocommit), given
    back after the block; closed when the block failed."""
    conn = _take(host, "postgres", role, True, client)
    try:
        yield conn
    except BaseException:
        conn.close()
        raise
    _give(conn, host, "postgres", role, True)


def _quiet(conn):
    """Whether conn is open, outside any transaction and has heard nothing
    from PostgreSQL (a backend that ends says so first)."""
    pg = conn.pgconn
    return (not conn.closed and pg.status == pq.ConnStatus.OK
            and pg.transaction_status == pq.TransactionStatus.IDLE
            and not select.select([pg.socket], [], [], 0)[0])


def _starts_alike(conn):
    """Whether a session's connection would start now as it did (see
    START_STATE)."""
    try:
        conn.autocommit = True
        same = _start_state(conn) == getattr(conn, "qz_start", None)
        conn.autocommit = False
        return same
    except psycopg.Error:
        return False


def _left_behind(conn):
    """Whether DISCARD ALL left something of the session (see LEFT_BEHIND;
    conn in autocommit)."""
    names = getattr(conn, "qz_names", None)
    if names is None:
        return True
    temp, custom = conn.execute(LEFT_BEHIND, (sorted(names),)).fetchone()
    return temp or custom


def _reset(conn, autocommit):
    """A session's connection as a new one: its transaction rolled back,
    then DISCARD ALL (cursors, temporary tables, prepared statements,
    settings, LISTENs, advisory locks), random() seeded anew as a new
    backend is (from a secret of the stand-in's: setseed only takes 53
    bits, which nothing of the session's tells), notifications that came
    before it dropped. False when it cannot be, or when what DISCARD ALL
    leaves was touched (see _left_behind)."""
    try:
        if conn.closed or conn.pgconn.status != pq.ConnStatus.OK:
            return False
        if autocommit:
            return True
        if conn.pgconn.transaction_status not in (pq.TransactionStatus.IDLE, pq.TransactionStatus.INTRANS,
                                                  pq.TransactionStatus.INERROR):
            return False          # a statement or COPY under way
        conn.rollback()
        conn.autocommit = True
        conn.execute("discard all")
        if _left_behind(conn):
            return False
        conn.qz_names = set()
        conn.execute("select setseed(%s)", (secrets.randbelow(1 << 53) / (1 << 52) - 1.0,))
        conn.autocommit = False
        while conn.pgconn.notifies() is not None:
            pass
        return True
    except psycopg.Error:
        return False


def _privileged(who):
    """SQL: whether the role of pg_roles row `who` is a superuser, may
    create roles or databases, or holds one of SERVER_ROLES."""
    return ("%s.rolsuper or %s.rolcreaterole or %s.rolcreatedb" % (who, who, who)
            + "".join(" or pg_has_role(%s.oid, '%s', 'member')" % (who, s) for s in SERVER_ROLES))


def owner_of(host, dbname, client=None):
    """(owner role, local user who loaded it or None) of database dbname,
    found as the lookup role. Raises PgError: 3D000 (with PostgreSQL's own
    text) when there is no such database, 42501 when its owner is a
    superuser, may create roles or databases or holds one of
    SERVER_ROLES."""
    with _lookup(host, LOOKUP_ROLE, client) as c:
        row = c.execute(
            "select r.rolname, " + _privileged("r") + ", shobj_description(r.oid, 'pg_authid')"
            " from pg_database d join pg_roles r on r.oid = d.datdba"
            " where d.datname = %s", (dbname,)).fetchone()
    if row is None:
        raise PgError("3D000", 'database "%s" does not exist' % dbname)
    role, privileged, comment = row
    if privileged:
        raise PgError("42501", 'database "%s" is owned by a privileged role; client '
                      'statements run only as an unprivileged owner' % dbname)
    loader = comment[len(LOADER_MARK):] if comment and comment.startswith(LOADER_MARK) else None
    return role, loader


def user_role(host, user, client=None):
    """The PostgreSQL role of local user `user`, made on its first use
    (as MAKER_ROLE) without any right beyond logging in. PgError 42501
    when a role of that name has more."""
    role = USER_ROLE_PREFIX + user
    if len(role.encode()) > 63 or "\0" in role:
        raise PgError("42501", "no role can be named after the user %r" % user)
    with _lookup(host, MAKER_ROLE, client) as c:
        try:
            c.execute(psycopg.sql.SQL("create role {} login nosuperuser nocreatedb nocreaterole"
                                      " noreplication nobypassrls").format(psycopg.sql.Identifier(role)))
        except psycopg.errors.DuplicateObject:
            pass          # made before, or by another session just now
        except psycopg.Error as e:
            raise _from_psycopg(e)
        privileged = c.execute("select " + _privileged("r") + " from pg_roles r where rolname = %s",
                               (role,)).fetchone()
    if privileged is None or privileged[0]:
        raise PgError("42501", "the role %s of user %r is privileged; client statements run"
                      " only as unprivileged roles" % (role, user))
    return role


class Result:
    def __init__(self):
        self.columns = []     # (name, type oid, typmod, table oid, column number)
        self.rows = []        # lists of str or None
        self.tag = ""
        self.has_rows = False
        self.notnull = []     # per column: comes from a NOT NULL table column

    def rowcount(self):
        parts = self.tag.split()
        if self.has_rows:
            return len(self.rows)
        if parts and parts[-1].isdigit() and parts[0] in (
                "INSERT", "UPDATE", "DELETE", "MERGE", "COPY", "MOVE", "FETCH"):
            return int(parts[-1])
        return -99


class Session:
    """One connection to dbname as the role of the client's user (the
    owner for the user who loaded the database; see user_role), one
    transaction at a time.

    client: heard while a statement runs (None: not heard), and while the
    session's connections are made, for its hanging up (see _connect).
    Its fileno() is waited on beside PostgreSQL's socket, for its events()
    (poll flags); once one comes, its heard() reads what came and gives
    None to let the statement run on, anything else to stop it (see
    Stopped), or raises when the client has gone, and then the statement
    is cancelled before the exception goes on; its timeout() bounds each
    wait in milliseconds (None: none), after which heard() is asked all
    the same."""

    def __init__(self, host, dbname, client=None, user=None):
        self.client = client
        self.owner, loader = owner_of(host, dbname, client)
        self.dbname = dbname
        # Each local user works as a role of its own, so that PostgreSQL's
        # privileges and its view of other sessions hold between users.
        self.role = self.owner if user is None or user == loader else user_role(host, user, client)
        self.host = host
        self.conn = _take(host, dbname, self.role, False, client)
        token = secrets.token_hex(16)
        self.savepoint = SAVEPOINT_PREFIX + token
        # The session's name in PostgreSQL's view of its sessions
        # (application_name): a session that has ended has none there, even
        # when its connection serves another session since.
        self.name = SESSION_PREFIX + token
        try:
            self.conn.autocommit = True
            self.conn.execute(psycopg.sql.SQL("set application_name to {}").format(
                psycopg.sql.Literal(self.name)))
            self.conn.autocommit = False
        except psycopg.Error as e:
            self.conn.close()
            raise _from_psycopg(e, "08006")
        self.notnull = {}     # (table oid, column number) -> NOT NULL
        # The client's cursors (the server's records of them, by number);
        # they end with the transaction.
        self.client_cursors = {}
        # Notices raised while a statement runs (RAISE NOTICE and the like);
        # the server hands them to the client as trace text.
        self.notices = []
        self._notice = lambda d: self.notices.append(d.message_primary or "")
        self.conn.add_notice_handler(self._notice)
        # What a stopped statement did that the client has not been told
        # (see NEWS_GONE, NEWS_KEPT), for the answer to its next request.
        self.news = None

    def in_transaction(self):
        return self.conn.info.transaction_status != pq.TransactionStatus.IDLE

    def take_news(self):
        out, self.news = self.news, None
        return out

    def take_notices(self):
        out, self.notices = self.notices, []
        return out

    def close(self, released=False):
        """End the session: an open transaction is rolled back. released:
        the client ended it in order (between requests), and the connection
        serves a later session when it can be reset (see keep_connections);
        otherwise (the client gone, inside a request or not) it is closed,
        and a statement still running, the backend and its locks end with
        it at once."""
        self.conn.remove_notice_handler(self._notice)
        if released:
            _give(self.conn, self.host, self.dbname, self.role, False)
        else:
            self.conn.close()

    def commit(self):
        """A commit that fails has ended the transaction all the same
        (PostgreSQL rolls it back): the PgError says so."""
        self._end("commit")

    def rollback(self):
        self._end("rollback")

    def _end(self, sql):
        """Commit or roll back, hearing the client while PostgreSQL works (a
        commit may wait for a lock). Either ends the transaction whatever
        comes: a stopped one is Stopped, and the news says whether the
        commit was made."""
        self.client_cursors = {}
        if self.conn.info.transaction_status == pq.TransactionStatus.IDLE:
            return
        res, why, err, tag = self._run(sql)
        if self.conn.info.transaction_status != pq.TransactionStatus.IDLE:
            self._abandon()
        if why is not None:
            stop = Stopped(why)
            if err is None and tag == "COMMIT":
                stop.kept = tag
                self.news = (NEWS_KEPT[0], NEWS_KEPT[1] % "commit: the transaction was committed",
                             NEWS_KEPT[2])
            else:
                stop.aborted = True
                self.news = NEWS_GONE
            raise stop
        if err is not None:
            err.aborted = sql == "commit"
            raise err

    def _run(self, sql, params=()):
        """Send one statement and wait for its end, hearing the client.
        Returns (last result or None, why the client stopped it or None,
        PgError or None, command tag)."""
        pg = self.conn.pgconn
        pg.send_query_params(sql.encode(), [None if v is None else v.encode() for _, v in params],
                             [oid for oid, _ in params], [TEXT] * len(params), TEXT)
        self.conn.wait(generators.send(pg))
        res, why = self._outcome(pg)
        err = None
        if res is None or res.status == pq.ExecStatus.FATAL_ERROR:
            lost = b"08006" if pg.status == pq.ConnStatus.BAD else b"XX000"
            err = PgError((res and res.error_field(F_SQLSTATE) or lost).decode(),
                          (res and res.error_field(F_MESSAGE) or b"").decode("utf-8", "replace"))
        tag = (res and res.command_status or b"").split(b" ")[0].decode()
        return res, why, err, tag

    def execute(self, sql, params=(), after=None, own=False):
        """Run one statement inside the session's transaction. params: list
        of (type oid, text or None). Returns a Result (with the
        nullability of its columns); raises PgError with the server's
        SQLSTATE, and then the statement has left no trace (nor, when the
        PgError is aborted, the transaction).
        after(Result): run under the statement's savepoint once the
        statement has ended, without hearing the client; what it returns
        is returned, and a PgError it raises (a result the server cannot
        send, say) fails the statement as PostgreSQL's own would. own: the
        caller deals with a Stopped statement that could not be undone (its
        cursor's fetch or close), so the session keeps no news of it.

        Kept here: whatever the client is told, PostgreSQL did. A good
        statement's savepoint is released only after a last look at the
        client; an attention come by then undoes it, or, for a statement
        that cannot be undone, leaves news for the client's next request.
        A statement failed in after is undone before the failure is told,
        or, when it cannot be (a fetch through the program's own cursor),
        the failure says it was carried out."""
        if "\0" in sql:
            raise PgError("42601", "NUL in statement text")
        _names_written(self.conn, sql)
        self._begin_statement()
        res, why, err, tag = self._run(sql, params)
        out = None
        if err is None and why is None:
            try:
                out = self._nullability(self._result(res))
                if after is not None:
                    out = after(out)
            except psycopg.Error as e:
                err = _from_psycopg(e, "XX000")
            except PgError as e:
                err = e
            if err is None:
                why = self._late_attention()
            elif tag in KEPT_TAGS:
                err.message += "; the %s was carried out all the same" % tag.lower()
        if why is not None:
            raise self._stopped(res, err, tag, why, own)
        if self.conn.info.transaction_status == pq.TransactionStatus.IDLE:
            self.client_cursors = {}      # the statement ended the transaction
        # A statement that failed after PostgreSQL ran it (in after) is
        # undone as one PostgreSQL refused.
        aborted = self._settle(tag, err, undo=err is not None)
        if aborted:
            err = err or PgError("40000", "the transaction was rolled back: the statement's "
                                 "savepoint is gone")
            err.aborted = True
        if err:
            raise err
        return out

    def _late_attention(self):
        """An attention that came after the statement's end, before its
        answer: why, or None."""
        if self.client is None or not select.select([self.client], [], [], 0)[0]:
            return None
        return self.client.heard()

    def _stopped(self, res, err, tag, why, own=False):
        """The statement the client stopped (ended or not): undone when it
        can be, else kept, and then the session's news says what it did.
        Returns the Stopped to raise."""
        stop = Stopped(why)
        status = self.conn.info.transaction_status
        open_ = status in (pq.TransactionStatus.INERROR, pq.TransactionStatus.INTRANS)
        if err is not None or (open_ and tag not in KEPT_TAGS):
            if self._settle(tag, err, undo=True):
                stop.aborted = True
                self.news = NEWS_GONE
            return stop
        stop.result = self._result(res)
        stop.kept = tag
        if open_:
            self._settle(tag)
        else:
            self.client_cursors = {}
        if not open_ and tag != "COMMIT" and tag != "PREPARE":
            stop.aborted = True
            self.news = NEWS_GONE
        elif not own:
            what = tag.lower() if open_ else "%s: the transaction ended" % tag.lower()
            self.news = (NEWS_KEPT[0], NEWS_KEPT[1] % what, NEWS_KEPT[2])
        return stop

    def _nullability(self, out):
        """out with the nullability of its columns (see column_notnull)."""
        out.notnull = [self.column_notnull(c[3], c[4]) for c in out.columns]
        return out

    def _outcome(self, pg, hear=True):
        """The last result of the statement sent (None when the connection
        was lost first), and why the client stopped it (None: it did
        not). The client is heard while PostgreSQL works (unless hear is
        false), so that an attention or a closed connection does not wait
        for the statement's end: a statement waiting for a lock may wait
        for ever.

        Kept here: a statement the client stops is cancelled at once (and
        execute undoes it, whether or not it had ended), and a client that
        goes leaves no statement running behind it, nor the locks its
        transaction holds once the session closes the connection."""
        why = None
        while pg.is_busy():
            stop = self._await(pg, hear=hear and why is None)
            if stop is not None:
                why = stop
                self._cancel(pg)
                continue
            try:
                pg.consume_input()
            except psycopg.Error:
                break
        last = None
        while (res := pg.get_result()) is not None:
            if res.status in (pq.ExecStatus.COPY_OUT, pq.ExecStatus.COPY_IN):
                return self._finish_copy(pg, res), why
            last = res
        return last, why

    @staticmethod
    def _cancel(pg):
        """Ask PostgreSQL to cancel the running statement; one that has
        ended already is not touched (PostgreSQL drops a cancel that
        comes while its backend waits for the next statement)."""
        try:
            pg.get_cancel().cancel()
        except psycopg.Error:
            pass

    def _await(self, pg, write=False, hear=True):
        """Wait until PostgreSQL's socket is readable, or with write until
        it is writable or readable (libpq then reads before it writes
        again), hearing the client meanwhile unless hear is false. Returns
        why the client stopped the statement, or None once PostgreSQL's
        socket is ready. A client that goes (its heard() raises) has the
        statement cancelled before the exception goes on. The client's
        timeout() bounds each wait: heard() is asked again then, whatever
        its socket says."""
        listen = hear and self.client is not None
        while True:
            p = select.poll()
            p.register(pg.socket, select.POLLIN | (select.POLLOUT if write else 0))
            if listen:
                p.register(self.client.fileno(), self.client.events())
            ready = dict(p.poll(self.client.timeout() if listen else None))
            if listen and (self.client.fileno() in ready or not ready):
                try:
                    why = self.client.heard()
                except BaseException:
                    self._cancel(pg)      # the backend and its locks go with the connection
                    raise
                if why is not None:
                    return why
            if pg.socket in ready:
                return None

    def _begin_statement(self):
        """The statement's savepoint (which begins a transaction if none is
        open)."""
        try:
            self.conn.execute("savepoint " + self.savepoint)
        except psycopg.Error as e:
            self._abandon()
            raise _from_psycopg(e, "08006")

    def _finish_copy(self, pg, res):
        """COPY with the client is not carried: data to the client is read
        and dropped (the count stays), data from it is refused."""
        if res.status == pq.ExecStatus.COPY_OUT:
            while pg.get_copy_data(0)[0] >= 0:
                pass
        elif res.status == pq.ExecStatus.COPY_IN:
            pg.put_copy_end(b"COPY from the client is not supported")
        else:
            return res
        last = res
        while (r := pg.get_result()) is not None:
            last = r
        return last

    def _settle(self, tag="", err=None, undo=False):
        """End the statement's savepoint: undo a failed statement (or, with
        undo, one the client stopped), keep a good one. A statement that
        ended the transaction itself (commit, rollback) leaves nothing to
        settle. A good statement of the program's savepoints (tag: its
        command tag) keeps ours: releasing it would release the program's
        savepoint made after it, and a rollback to or release of an older
        savepoint has removed it already; one left below the program's
        savepoint ends with that (and is not undone).
        A failure err of TXN_ROLLBACK's class rolls the whole transaction
        back. True when the transaction was rolled back.

        Kept here: after a failed statement the transaction is either open
        with the work done before the statement, or gone, and then this
        says so (True). A failed statement that leaves no transaction (a
        commit PostgreSQL refuses, a lost connection) has taken it along."""
        if err is not None and err.sqlstate.startswith(TXN_ROLLBACK):
            self._abandon()
            return True
        status = self.conn.info.transaction_status
        open_ = status in (pq.TransactionStatus.INERROR, pq.TransactionStatus.INTRANS)
        if err is not None and not open_:
            self._abandon()
            return True
        try:
            if status == pq.TransactionStatus.INERROR or (
                    undo and open_ and tag not in SAVEPOINT_TAGS):
                self.conn.execute("rollback to savepoint " + self.savepoint)
            elif tag in SAVEPOINT_TAGS:
                return False
            if open_:
                self.conn.execute("release savepoint " + self.savepoint)
        except psycopg.Error:
            self._abandon()       # our savepoint is gone, and the statement's work
            return True
        return False

    def _abandon(self):
        self.client_cursors = {}
        try:
            self.conn.rollback()
        except psycopg.Error:
            pass

    @staticmethod
    def _result(res):
        out = Result()
        out.tag = (res.command_status or b"").decode()
        if res.status != pq.ExecStatus.TUPLES_OK:
            return out
        out.has_rows = True
        n = res.nfields
        out.columns = [(res.fname(i).decode(), res.ftype(i), res.fmod(i), res.ftable(i),
                        res.ftablecol(i)) for i in range(n)]
        for r in range(res.ntuples):
            row = []
            for i in range(n):
                v = res.get_value(r, i)
                row.append(None if v is None else bytes(v).decode())
            out.rows.append(row)
        return out

    def fileno(self):
        """The PostgreSQL connection's socket, for waiting on notifications."""
        return self.conn.pgconn.socket

    def notifications(self):
        """Notifications that arrived: list of (channel, payload). They come
        only while no transaction is open (after a commit)."""
        pg = self.conn.pgconn
        pg.consume_input()
        out = []
        while (n := pg.notifies()) is not None:
            out.append((n.relname.decode("utf-8", "replace"), n.extra.decode("utf-8", "replace")))
        return out

    def column_notnull(self, table, attnum):
        """Whether a result column comes from a NOT NULL table column."""
        if not table or attnum <= 0:
            return False
        key = (table, attnum)
        if key not in self.notnull:
            # Inside the statement that asks: a catalog read the client is
            # not heard during, so it is no point at which to stop.
            row = self.conn.execute("select attnotnull from pg_attribute where attrelid = %s "
                                    "and attnum = %s", (table, attnum)).fetchone()
            self.notnull[key] = bool(row and row[0])
        return self.notnull[key]

    # --- COPY ---------------------------------------------------------------
    # The table and column names come from the catalog lookup below and go
    # into PostgreSQL's COPY as quoted identifiers only.

    def table_columns(self, table):
        """(name, type oid, typmod, NOT NULL, type name) of each column of
        table, in order; PgError 42P01 when there is no such table."""
        r = self.execute("select a.attname, a.atttypid, a.atttypmod, a.attnotnull, t.typname"
                         " from pg_attribute a join pg_class c on c.oid = a.attrelid"
                         " join pg_namespace n on n.oid = c.relnamespace"
                         " join pg_type t on t.oid = a.atttypid"
                         " where c.relname = $1 and n.nspname = 'public' and c.relkind = 'r'"
                         " and a.attnum > 0 and not a.attisdropped order by a.attnum",
                         [(0, table)])
        if not r.rows:
            raise PgError("42P01", 'relation "%s" does not exist' % table)
        return [(n, int(o), int(m), nn == "t", tn) for n, o, m, nn, tn in r.rows]

    def _copy_statement(self, table, columns, direction):
        return psycopg.sql.SQL("copy {} ({}) from stdin" if direction else "copy {} ({}) to stdout").format(
            psycopg.sql.Identifier(table),
            psycopg.sql.SQL(", ").join(psycopg.sql.Identifier(c) for c in columns))

    def _copy_lock(self, table, direction):
        """The lock PostgreSQL's COPY takes on table, taken first by a
        statement during which the client is heard: a table another
        session holds makes the COPY wait, and psycopg's COPY would wait
        deaf."""
        mode = "row exclusive" if direction else "access share"
        return psycopg.sql.SQL("lock table {} in %s mode" % mode).format(
            psycopg.sql.Identifier(table)).as_string(self.conn)

    def copy_out(self, table, columns):
        """PostgreSQL's COPY of the table's rows, begun: a CopyOut whose
        rows() gives them one by one. PgError when PostgreSQL refuses it."""
        return CopyOut(self, self._copy_statement(table, columns, 0), self._copy_lock(table, 0))

    def copy_in(self, table, columns):
        """PostgreSQL's COPY into the table, begun: a CopyIn that takes rows
        one by one inside the session's transaction. Stopped when the
        client stopped it while it waited for the table."""
        return CopyIn(self, self._copy_statement(table, columns, 1), self._copy_lock(table, 1))

    # --- cursors ------------------------------------------------------------
    # A client cursor is a PostgreSQL cursor of the session's transaction,
    # named by the stand-in ("qz_c<n>"); nothing the client names is spliced
    # into a statement. They end with the transaction.

    def declare(self, select, params, scroll, after=None):
        """DECLARE a cursor for select (with $n parameters). Returns
        (cursor number, Result holding the columns only, or what
        after(that Result) returns: run under the statement's savepoint,
        a PgError it raises undoes the DECLARE)."""
        self.cursor_seq = getattr(self, "cursor_seq", 0) + 1
        name = "qz_c%d" % self.cursor_seq

        def described(_):
            res = self.conn.pgconn.describe_portal(name.encode())
            if res.status != pq.ExecStatus.COMMAND_OK:
                raise PgError((res.error_field(F_SQLSTATE) or b"34000").decode(),
                              (res.error_field(F_MESSAGE) or b"").decode("utf-8", "replace"))
            out = self._result(res)
            out.columns = [(res.fname(i).decode(), res.ftype(i), res.fmod(i), res.ftable(i),
                            res.ftablecol(i)) for i in range(res.nfields)]
            out = self._nullability(out)
            return after(out) if after is not None else out

        out = self.execute("declare %s %scursor for %s" % (name, "scroll " if scroll else "", select),
                           params, after=described)
        return self.cursor_seq, out

    @staticmethod
    def cursor_name(number):
        return "qz_c%d" % int(number)

    def fetch(self, number, how, count):
        """FETCH from cursor number: how is "forward" (count rows),
        "relative" or "absolute" (count is the position)."""
        assert how in ("forward", "relative", "absolute")
        return self.execute("fetch %s %d from %s" % (how, int(count), self.cursor_name(number)),
                            own=True)

    def close_cursor(self, number):
        return self.execute("close " + self.cursor_name(number), own=True)


class _HeardWriter(LibpqWriter):
    """Rows to PostgreSQL's COPY, each piece sent before the next is taken:
    on its non-blocking connection libpq keeps what the socket does not
    take at once in a buffer of its own, which would grow with the table
    whenever PostgreSQL reads more slowly than the client sends.

    PostgreSQL stops taking rows while one waits for a lock (a key another
    transaction holds), for as long as that transaction lasts; so every
    wait here hears the client (see Session._await): an attention cancels
    the COPY and ends it Stopped, and a client that goes has it cancelled
    before its exception goes on. An abandoned COPY (abandoned set) sends
    nothing more and is cancelled before it is told to fail, so that it
    ends at once even in a lock wait."""

    def __init__(self, cursor, session):
        super().__init__(cursor)
        self.session = session
        self.abandoned = False

    def _ready(self, hear=True):
        """Wait until the socket takes more (or brings PostgreSQL's answer,
        which is read)."""
        pg = self._pgconn
        why = self.session._await(pg, write=True, hear=hear)
        if why is not None:
            self.session._cancel(pg)
            raise Stopped(why)
        pg.consume_input()

    def _flush(self, hear=True):
        while self._pgconn.flush():
            self._ready(hear)

    def write(self, data):
        if self.abandoned:
            return
        for i in range(0, len(data), MAX_BUFFER_SIZE):
            piece = data[i:i + MAX_BUFFER_SIZE]
            while self._pgconn.put_copy_data(piece) == 0:
                self._ready()
            self._flush()

    def finish(self, exc=None):
        pg = self._pgconn
        hear = not self.abandoned and exc is None
        if not hear:
            self.session._cancel(pg)
        message = None if exc is None else b"the copy was abandoned"
        while pg.put_copy_end(message) == 0:
            self._ready(hear)
        self._flush(hear)
        res, why = self.session._outcome(pg, hear=hear)
        if why is not None:
            raise Stopped(why)
        if res is None or res.status != pq.ExecStatus.COMMAND_OK:
            if res is None:
                raise psycopg.OperationalError("the connection was lost during the COPY")
            raise psycopg.errors.error_from_result(res, encoding="utf-8")
        self.cursor._results = [res]


class _Abandoned(Exception):
    """Ends a COPY so that nothing is done."""


class _Copy:
    """One COPY of PostgreSQL's under the statement's savepoint; psycopg
    moves the rows in pieces, so no more than a piece is held here."""

    writer = None
    w = None

    def __init__(self, session, stmt, lock):
        self.session = session
        self.stack = contextlib.ExitStack()
        self.cp = None
        session._begin_statement()
        res, why, err, tag = session._run(lock)
        if why is not None:
            raise session._stopped(res, err, tag, why)
        if err is not None:
            err.aborted = session._settle(tag, err)
            raise err
        try:
            cur = self.stack.enter_context(session.conn.cursor())
            self.w = self.writer(cur, session) if self.writer else None
            self.cp = self.stack.enter_context(cur.copy(stmt, writer=self.w))
        except psycopg.Error as e:
            raise self._failed(e)

    def _failed(self, e):
        """The COPY is over with the error e (PostgreSQL's, or psycopg's
        refusal of a row): it ends as failed, and the savepoint undoes it
        (or the transaction is rolled back, see Session._settle). Returns
        e as PgError."""
        err = _from_psycopg(e, "XX000")
        self.cp = None
        if self.w is not None:
            self.w.abandoned = True
        try:
            self.stack.__exit__(type(e), e, None)
        except (psycopg.Error, type(e)):
            pass
        err.aborted = self.session._settle(err=err, undo=True)
        return err

    def _settled(self, undo=False):
        """Session._settle after a COPY whose end the client is told
        nothing of (an acknowledgement, or an answer that may have gone
        out already): a transaction it rolls back is news for the client's
        next request. True when it was rolled back."""
        if self.session._settle(undo=undo):
            self.session.news = NEWS_GONE
            return True
        return False

    def _end(self):
        """End the COPY as it went; PgError when PostgreSQL refuses, and
        Stopped (undone) when the client stopped it while PostgreSQL
        worked."""
        self.cp = None
        try:
            self.stack.close()
        except Stopped as stop:
            stop.aborted = self._settled(undo=True)
            raise
        except psycopg.Error as e:
            raise self._failed(e)
        if self.session._settle():
            raise PgError("40000", "the transaction was rolled back: the statement's "
                          "savepoint is gone", True)

    def abandon(self):
        """End the COPY with nothing done, at once: a COPY to the server
        is cancelled and told to fail, one from it is cancelled (its rows
        are not read to the end). Nothing happens a second time."""
        if self.cp is None:
            return
        self.cp = None
        if self.w is not None:
            self.w.abandoned = True
        try:
            self.stack.__exit__(_Abandoned, _Abandoned(), None)
        except (psycopg.Error, _Abandoned):
            pass
        self._settled(undo=True)


class CopyOut(_Copy):
    """COPY ... TO STDOUT: rows() yields each row as a list of texts (None:
    NULL) as PostgreSQL sends it; close() ends the COPY."""

    def rows(self):
        try:
            for row in self.cp.rows():
                yield list(row)
        except psycopg.Error as e:
            raise self._failed(e)

    def close(self):
        """Rows not read are read and dropped, so the connection is ready
        for the next statement; nothing happens a second time. (To stop
        before the end, abandon.)"""
        if self.cp is None:
            return
        try:
            for _ in self.cp:
                pass
        except psycopg.Error as e:
            raise self._failed(e)
        self._end()


class CopyIn(_Copy):
    """COPY ... FROM STDIN: put() sends rows (lists of texts, bytes for
    bytea, None) as they come; end() adds them, abandon() adds none.
    PostgreSQL reports a bad row only at the end, and a refusal to begin
    is kept for then as well (error), so either way the client hears it
    once all its rows have come."""

    writer = _HeardWriter

    def __init__(self, session, stmt, lock):
        self.error = None
        try:
            super().__init__(session, stmt, lock)
        except Stopped:
            raise
        except PgError as e:
            self.error = e

    def refuse(self, error):
        """End the COPY with nothing added; end() raises error (or the
        refusal that came first)."""
        self.error = self.error or error
        self.abandon()

    def put(self, row):
        if self.cp is not None:
            try:
                self.cp.write_row(row)
            except psycopg.Error as e:
                self.error = self._failed(e)

    def end(self):
        """Add the rows; PgError (none added) when PostgreSQL refuses."""
        if self.cp is None:
            raise self.error or PgError("XX000", "COPY is over")
        self._end()
