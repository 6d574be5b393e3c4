#!/usr/bin/python3
"""Start, stop and load the stand-in set: a private PostgreSQL cluster, the
database server and the name server, all below one directory.

  cluster.py up DIR
  cluster.py down [--if-any] DIR
  cluster.py load-tpch DIR DBNAME TBLDIR

down fails on a directory that holds no set; with --if-any it does
nothing there (the demo's clean-up, which an interrupt can bring before
up has recorded anything).

Layout of DIR (made 0700 when up creates it):
  pgdir          the path of the cluster's own directory, below /tmp
  db.sock, ns.sock, db.port, ns.port, db.pid, ns.pid
  dbserver.log, nameserver.log   one line per decoded message
  db.out, ns.out the servers' own output
  env            export lines for a client, quoted for the shell
Each file is its owner's alone (mode 0600, see ownfile), also when DIR
is a directory other users can read.

The cluster's own directory (/tmp/qz-pg-XXXXXXXX, owned by the user
that runs PostgreSQL, mode 0700) holds the socket, data/ and server.log.
It lies outside DIR so that DIR may sit anywhere, below directories the
postgres user cannot search; down removes it.
"""

import signal

if __name__ == "__main__" and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
    # Ctrl-C ends the program quietly until main is there to say it in
    # one line (the imports take a while).
    signal.signal(signal.SIGINT, signal.SIG_DFL)

import contextlib  # noqa: E402
import os  # noqa: E402
import pwd  # noqa: E402
import re  # noqa: E402
import shlex  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import ownfile  # noqa: E402
from pgsession import LOADER_MARK, LOOKUP_ROLE, MAKER_ROLE, PG_PORT, SERVER_ROLES  # noqa: E402

PGBIN = "/usr/lib/postgresql/15/bin"
PYTHON = "/usr/bin/python3"
# Where cluster directories are made: reachable by the postgres user
# whatever the mode of the directories above DIR, and short enough for
# the socket path.
PG_PARENT = "/tmp"
PG_PREFIX = "qz-pg-"
ADMIN = "postgres"


class Fail(Exception):
    pass


# Ctrl-C (SIGINT) is held, blocked, while a step runs that it must not cut,
# and taken once the step is done. The scripts start Python with it blocked
# (an interrupt while Python imports its site module is a fatal error with
# a traceback), and main takes it once it can say it in one line;
# start_server holds it from its fork until the server's pid is recorded.
def take_interrupts():
    """Unblocks SIGINT: one that came while it was blocked is taken now."""
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})


@contextlib.contextmanager
def interrupts_held():
    """SIGINT blocked for the block; the mask the block began with is
    passed on as the second value for children to start with."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield old
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


def pg_user():
    """Run cluster commands as postgres when we are root (initdb refuses
    root), else as ourselves."""
    return "postgres" if os.geteuid() == 0 else None


def as_pg(cmd, **kw):
    user = pg_user()
    if user:
        cmd = ["runuser", "-u", user, "--"] + cmd
    return subprocess.run(cmd, **kw)


def chown_pg(path):
    user = pg_user()
    if user:
        pw = pwd.getpwnam(user)
        os.chown(path, pw.pw_uid, pw.pw_gid)


def recorded_pg_home(d):
    """The cluster directory DIR/pgdir names, or None. Only a directory
    this file could have made is taken: PG_PREFIX below PG_PARENT."""
    try:
        with open(os.path.join(d, "pgdir")) as f:
            home = f.read().strip()
    except OSError:
        return None
    if (os.path.dirname(home) != PG_PARENT or not os.path.basename(home).startswith(PG_PREFIX)
            or os.path.islink(home) or not os.path.isdir(home)):
        return None
    return home


def pg_home(d):
    """The cluster directory of DIR, made (and recorded) when there is none."""
    home = recorded_pg_home(d)
    if home:
        return home
    home = tempfile.mkdtemp(prefix=PG_PREFIX, dir=PG_PARENT)      # mode 0700
    chown_pg(home)
    tmp = os.path.join(d, "pgdir.tmp")
    with ownfile.open_private(tmp, "w") as f:
        f.write(home + "\n")
    os.rename(tmp, os.path.join(d, "pgdir"))
    return home


def pg_paths(home):
    """Socket directory and data directory of a cluster directory."""
    return home, os.path.join(home, "data")


def pg_running(data):
    if not os.path.isdir(data):
        return False
    return as_pg([PGBIN + "/pg_ctl", "-D", data, "status"], stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL).returncode == 0


# What PostgreSQL writes to server.log: no statement text, since a client's
# statement may hold a password (a role's) or any other secret. No
# statement is logged, not even a failing one, and no error or warning line
# either, whose message may quote the statement ("syntax error at or near
# ..."), nor the details and context that repeat a statement's text (a
# deadlock's). Start-up, shutdown and fatal lines stay.
LOG_MARK = "# stand-in: no statement text in the log"
LOG_SETTINGS = (LOG_MARK + "\n"
                "log_statement = 'none'\n"
                "log_min_error_statement = panic\n"
                "log_min_duration_statement = -1\n"
                "log_min_duration_sample = -1\n"
                "log_transaction_sample_rate = 0\n"
                "log_parameter_max_length = 0\n"
                "log_parameter_max_length_on_error = 0\n"
                "log_lock_waits = off\n"
                "log_min_messages = log\n"
                "log_error_verbosity = terse\n")


def quiet_log(data):
    """LOG_SETTINGS in the cluster's configuration, also of a cluster made
    before they were; a running cluster reads them again."""
    conf = os.path.join(data, "postgresql.conf")
    r = as_pg(["grep", "-qxF", LOG_MARK, conf])
    if r.returncode == 0:
        return
    as_pg(["sh", "-c", 'cat >> "$1"', "sh", conf], input="\n" + LOG_SETTINGS, text=True, check=True)
    if pg_running(data):
        as_pg([PGBIN + "/pg_ctl", "-D", data, "reload"], stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL, check=True)


def start_pg(home):
    sockdir, data = pg_paths(home)
    if not os.path.isfile(os.path.join(data, "PG_VERSION")):
        if os.path.isdir(data):
            shutil.rmtree(data)
        r = as_pg([PGBIN + "/initdb", "-D", data, "--auth=trust", "-U", "postgres",
                   "--encoding=UTF8", "--locale=C", "--no-sync"],
                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            raise Fail("initdb failed:\n" + r.stdout)
        conf = os.path.join(data, "postgresql.conf")
        extra = ("\n# stand-in: Unix socket only, inside its directory\n"
                 "listen_addresses = ''\n"
                 "unix_socket_directories = '%s'\n"
                 "unix_socket_permissions = 0700\n"
                 "port = %d\n"
                 "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                 "# the tests of one build run at once against this cluster, and\n"
                 "# the thread tests keep dozens of sessions each\n"
                 "max_connections = 300\n"
                 % (sockdir.replace("'", "''"), PG_PORT))
        as_pg(["sh", "-c", 'cat >> "$1"', "sh", conf], input=extra, text=True, check=True)
    quiet_log(data)
    log = os.path.join(sockdir, "server.log")
    if not pg_running(data):
        r = as_pg([PGBIN + "/pg_ctl", "-D", data, "-l", log,
                   "-w", "-t", "30", "start"], stdout=subprocess.PIPE,
                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)
        if r.returncode != 0:
            tail = open(log).read()[-2000:] if os.path.exists(log) else ""
            raise Fail("PostgreSQL did not start:\n%s\n%s" % (r.stdout, tail))


def admin_connect(host, dbname="postgres"):
    """A connection as the administrator. Like every connect of the set's
    to its cluster it waits for PostgreSQL's answer however long a busy
    machine makes it: whoever runs the command bounds it (Ctrl-C, a
    test's time limit)."""
    import psycopg
    return psycopg.connect(host=host, port=PG_PORT, user=ADMIN, dbname=dbname, autocommit=True)


def ensure_role(cur, role, createrole=False):
    """Create role, or bring an existing one back, without any right beyond
    logging in (and creating roles, with createrole): no superuser, no
    CREATEDB, none of SERVER_ROLES."""
    from psycopg import sql
    attrs = sql.SQL(" login nosuperuser nocreatedb %s noreplication nobypassrls"
                    % ("createrole" if createrole else "nocreaterole"))
    name = sql.Identifier(role)
    cur.execute("select 1 from pg_roles where rolname = %s", (role,))
    verb = "alter" if cur.fetchone() else "create"
    cur.execute(sql.SQL(verb + " role {}").format(name) + attrs)
    for s in SERVER_ROLES:
        cur.execute("select pg_has_role(%s, %s, 'member')", (role, s))
        if cur.fetchone()[0]:
            cur.execute(sql.SQL("revoke {} from {}").format(sql.Identifier(s), name))


def stop_pg(home):
    _, data = pg_paths(home)
    if not pg_running(data):
        return
    try:
        with open(os.path.join(data, "postmaster.pid")) as f:
            pid = int(f.readline())
    except (OSError, ValueError):
        pid = None
    as_pg([PGBIN + "/pg_ctl", "-D", data, "-m", "fast", "-w", "-t", "30", "stop"],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # pg_ctl returns once the pid file is gone; give the process a moment
    # to leave the process table as well.
    end = time.monotonic() + 5
    while pid and os.path.exists("/proc/%d" % pid) and time.monotonic() < end:
        time.sleep(0.05)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # a zombie counts as gone
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def proc_stat(pid):
    """The fields of /proc/PID/stat after the command name (state first),
    or None when there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def proc_start(pid):
    """When process PID started (clock ticks since boot), or None when it
    is gone or a zombie. With the pid it names one process, never a later
    one that was given the same number."""
    fields = proc_stat(pid)
    if not fields or fields[0] == "Z":
        return None
    return fields[19]


def proc_args(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def server_socket(d, role):
    return os.path.join(d, role + ".sock")


def is_our_server(pid, d, role):
    """Whether PID is the servers.py that start_server started for this
    set and role (a pid file may outlive its process)."""
    args = proc_args(pid)
    return (any(a.endswith(b"/servers.py") for a in args)
            and server_socket(d, role).encode() in args)


def server_pid(d, role):
    """The pid of the set's running server ROLE, or None."""
    try:
        pid = int(open(os.path.join(d, role + ".pid")).read())
    except (OSError, ValueError):
        return None
    return pid if pid > 0 and pid_alive(pid) and is_our_server(pid, d, role) else None


def pg_pids(home):
    """PostgreSQL's processes of a cluster: the postmaster its pid file
    names (when it runs on that data directory) and the processes it
    started."""
    _, data = pg_paths(home)
    try:
        with open(os.path.join(data, "postmaster.pid")) as f:
            pm = int(f.readline())
    except (OSError, ValueError):
        return []
    if pm <= 0 or data.encode() not in proc_args(pm):
        return []
    pids = [pm]
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = proc_stat(int(name))
            if fields and fields[1] == str(pm):
                pids.append(int(name))
    return pids


def stop_server(d, role):
    pidfile = os.path.join(d, role + ".pid")
    pid = server_pid(d, role)
    if pid is not None:
        os.kill(pid, signal.SIGTERM)
        end = time.monotonic() + 5
        while pid_alive(pid) and time.monotonic() < end:
            time.sleep(0.05)
        if pid_alive(pid):
            os.kill(pid, signal.SIGKILL)
    for f in (pidfile, os.path.join(d, role + ".port")):
        try:
            os.unlink(f)
        except FileNotFoundError:
            pass


def start_server(d, home, role, extra):
    portfile = os.path.join(d, role + ".port")
    try:
        os.unlink(portfile)
    except FileNotFoundError:
        pass
    out = ownfile.open_private(os.path.join(d, role + ".out"))
    # A process group of their own keeps the terminal's Ctrl-C from the
    # servers. They stay in the session that starts them: with Linux's
    # autogroups each session is a scheduling group, and a busy machine was
    # seen to keep a session of the servers' own waiting for a processor
    # many times longer than the clients' session, every connect waiting.
    # Interrupted between the fork and the pid file, up would leave a
    # server that down cannot find: Ctrl-C waits until the pid is written.
    with interrupts_held() as mask:
        p = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "servers.py"), role, "--dir", pg_paths(home)[0],
             "--unix", server_socket(d, role), "--port-file", portfile,
             "--log", os.path.join(d, {"ns": "nameserver", "db": "dbserver"}[role] + ".log")]
            + extra, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
            process_group=0, preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_SETMASK, mask))
        with ownfile.open_private(os.path.join(d, role + ".pid"), "w") as f:
            f.write("%d\n" % p.pid)
    end = time.monotonic() + 60      # a guard: a busy machine starts it in seconds
    while not os.path.exists(portfile):
        if p.poll() is not None or time.monotonic() > end:
            raise Fail("the %s server did not start; see %s" % (role, out.name))
        time.sleep(0.05)
    return int(open(portfile).read())


def client_env():
    """What a shell needs besides the servers' addresses to run the built
    ordaudit by name: the build tree QZ_BUILD_DIR (default: build/ at the
    top of the source tree) with the tool and the installation tree, and a
    time zone the tree ships. The tool's directory goes in front of the
    PATH of the shell that reads the file."""
    top = os.path.dirname(os.path.dirname(HERE))
    build = os.path.abspath(os.environ.get("QZ_BUILD_DIR") or os.path.join(top, "build"))
    return [("PATH", os.path.join(build, "embed")),
            ("QZ_SYSTEM", os.path.join(build, "inst")),
            ("QZ_TIMEZONE_NAME", os.environ.get("QZ_TIMEZONE_NAME") or "GMT")]


def env_line(name, value):
    if name == "PATH":
        # Sourced again, the file leaves a PATH that holds the directory.
        q = shlex.quote(value)
        return "case \":$PATH:\" in *:%s:*) ;; *) export PATH=%s:\"$PATH\" ;; esac\n" % (q, q)
    return "export %s=%s\n" % (name, shlex.quote(value))


def up(d):
    d = os.path.abspath(d)
    os.makedirs(d, mode=0o700, exist_ok=True)
    home = pg_home(d)
    if len(os.path.join(home, ".s.PGSQL.%d" % PG_PORT)) > 100:
        raise Fail("%s is too long a path for a Unix socket" % home)
    start_pg(home)
    with admin_connect(home) as c:
        ensure_role(c.cursor(), LOOKUP_ROLE)
        ensure_role(c.cursor(), MAKER_ROLE, createrole=True)
    for role in ("ns", "db"):
        stop_server(d, role)
    db_port = start_server(d, home, "db", [])
    ns_port = start_server(d, home, "ns", ["--db-port", str(db_port),
                                           "--db-socket", os.path.join(d, "db.sock")])
    env = [("QZ_GCN_PORT", str(ns_port)),
           ("QZ_STANDIN_DIR", d),
           ("QZ_STANDIN_NS_SOCKET", os.path.join(d, "ns.sock")),
           ("QZ_STANDIN_DB_PORT", str(db_port)),
           ("QZ_STANDIN_DB_SOCKET", os.path.join(d, "db.sock")),
           ("QZ_STANDIN_PGHOST", pg_paths(home)[0])] + client_env()
    text = "".join(env_line(k, v) for k, v in env)
    tmp = os.path.join(d, "env.tmp")
    with ownfile.open_private(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, os.path.join(d, "env"))
    sys.stdout.write(text)


def holds_set(d):
    """Whether DIR holds a stand-in set, whole or half made: up records
    the cluster's directory before it makes the cluster, and each server's
    pid as it starts it."""
    return any(os.path.exists(os.path.join(d, f)) for f in ("pgdir", "ns.pid", "db.pid"))


def down(d, if_any=False):
    d = os.path.abspath(d)
    if not holds_set(d):
        if if_any:
            return
        raise Fail("%s holds no stand-in set" % d)
    home = recorded_pg_home(d)
    # The processes of the set, each by its pid and start time, taken
    # before they are stopped: what still runs afterwards is one of them.
    pids = [p for p in (server_pid(d, "ns"), server_pid(d, "db")) if p]
    if home:
        pids += pg_pids(home)
    ours = [(pid, proc_start(pid)) for pid in pids]
    for role in ("ns", "db"):
        stop_server(d, role)
    if home:
        stop_pg(home)
    left = ["%d %s" % (pid, b" ".join(proc_args(pid)).decode(errors="replace"))
            for pid, start in ours if start is not None and proc_start(pid) == start]
    if left:
        raise Fail("still running after down:\n" + "\n".join(left))
    if home:
        shutil.rmtree(home)
    try:
        os.unlink(os.path.join(d, "pgdir"))
    except FileNotFoundError:
        pass


# --------------------------------------------------------------- loading

ORDERS_DDL = """create table orders (
  o_orderkey integer not null primary key,
  o_custkey integer not null,
  o_orderstatus char(1) not null,
  o_totalprice decimal(15,2) not null,
  o_orderdate date not null,
  o_orderpriority char(15) not null,
  o_clerk char(15) not null,
  o_shippriority integer not null,
  o_comment varchar(79) not null)"""

LINEITEM_DDL = """create table lineitem (
  l_orderkey integer not null references orders,
  l_partkey integer not null,
  l_suppkey integer not null,
  l_linenumber integer not null,
  l_quantity decimal(15,2) not null,
  l_extendedprice decimal(15,2) not null,
  l_discount decimal(15,2) not null,
  l_tax decimal(15,2) not null,
  l_returnflag char(1) not null,
  l_linestatus char(1) not null,
  l_shipdate date not null,
  l_commitdate date not null,
  l_receiptdate date not null,
  l_shipinstruct char(25) not null,
  l_shipmode char(10) not null,
  l_comment varchar(44) not null,
  primary key (l_orderkey, l_linenumber))"""

FIELDS = {"orders": 9, "lineitem": 16}


def tbl_lines(path, table):
    """The lines of a .tbl file as COPY text: the trailing '|' removed,
    each checked for its field count."""
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            s = line.rstrip("\n")
            if not s.endswith("|") or s.count("|") != FIELDS[table]:
                raise Fail("%s line %d: expected %d fields each ended by '|'"
                           % (path, n, FIELDS[table]))
            if "\\" in s or "\t" in s:
                raise Fail("%s line %d: backslash or tab in a field" % (path, n))
            yield s[:-1] + "\n"


def owner_role(dbname):
    """The unprivileged role that owns a sample database; the database
    server runs the client's statements as this role."""
    return dbname + "_owner"


def load_tpch(d, dbname, tbldir):
    """Load into a scratch database owned by the owner role, then put it
    in the place of DBNAME. The administrator makes the role and the
    databases; tables and rows are made as the owner."""
    import psycopg
    from psycopg import sql
    d = os.path.abspath(d)
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]{0,50}", dbname):
        raise Fail("database name %r: use letters, digits and '_'" % dbname)
    files = {t: os.path.join(tbldir, t + ".tbl") for t in FIELDS}
    for f in files.values():
        if not os.path.isfile(f):
            raise Fail("missing %s" % f)
    host = recorded_pg_home(d)
    if not host:
        raise Fail("no stand-in cluster for %s: run up first" % d)
    owner = owner_role(dbname)
    tmpname = dbname + "__loading"
    drop_tmp = sql.SQL("drop database if exists {} with (force)").format(sql.Identifier(tmpname))
    with admin_connect(host) as admin:
        cur = admin.cursor()
        ensure_role(cur, owner)
        # The loading user works as the owner; every other user as a role
        # of its own (see pgsession.Session).
        cur.execute(sql.SQL("comment on role {} is {}").format(
            sql.Identifier(owner), sql.Literal(LOADER_MARK + pwd.getpwuid(os.geteuid()).pw_name)))
        cur.execute(drop_tmp)
        cur.execute(sql.SQL("create database {} owner {}").format(
            sql.Identifier(tmpname), sql.Identifier(owner)))
        try:
            with psycopg.connect(host=host, port=PG_PORT, user=owner, dbname=tmpname) as c:
                k = c.cursor()
                k.execute(ORDERS_DDL)
                k.execute(LINEITEM_DDL)
                for t in ("orders", "lineitem"):
                    with k.copy(sql.SQL("copy {} from stdin with (format text, delimiter '|')")
                                .format(sql.Identifier(t))) as cp:
                        for ln in tbl_lines(files[t], t):
                            cp.write(ln)
                c.commit()
                c.autocommit = True
                k.execute("analyze")
                k.execute("select (select count(*) from orders), (select count(*) from lineitem)")
                counts = k.fetchone()
        except BaseException:
            cur.execute(drop_tmp)
            raise
        cur.execute(sql.SQL("drop database if exists {} with (force)").format(sql.Identifier(dbname)))
        cur.execute(sql.SQL("alter database {} rename to {}").format(
            sql.Identifier(tmpname), sql.Identifier(dbname)))
    print("loaded %s: %d orders, %d line items" % (dbname, counts[0], counts[1]))


# The commands and their operands. The scripts up, down and load-tpch pass
# their own path with --prog, so a usage line names what was run.
COMMANDS = {"up": (up, "DIR"), "down": (down, "DIR"),
            "load-tpch": (load_tpch, "DIR DBNAME TBLDIR")}
# Options a command takes before its operands: the keyword of each.
OPTIONS = {"down": {"--if-any": "if_any"}}
# The signals of a terminal: a key (Ctrl-C, Ctrl-\) or its closing.
DOWN_IGNORES = (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP)


def usage(command):
    return "".join("[%s] " % o for o in OPTIONS.get(command, {})) + COMMANDS[command][1]


def main(argv):
    prog = None
    if len(argv) >= 2 and argv[0] == "--prog":
        prog, argv = argv[1], argv[2:]
    command = COMMANDS.get(argv[0]) if argv else None
    if command is None:
        print("usage: cluster.py " + " | ".join("%s %s" % (c, usage(c)) for c in COMMANDS),
              file=sys.stderr)
        return 2
    run, operands = command
    known = OPTIONS.get(argv[0], {})
    args, options = argv[1:], {}
    while args and args[0] in known:
        options[known[args.pop(0)]] = True
    if len(args) != len(operands.split()):
        print("usage: %s %s" % (prog or "cluster.py " + argv[0], usage(argv[0])), file=sys.stderr)
        return 2
    if run is down:
        # Once begun, down finishes: the demo runs it as it leaves on a
        # Ctrl-C, and a second one must not leave the cluster running.
        # (The script ignores them already while Python starts.)
        for s in DOWN_IGNORES:
            signal.signal(s, signal.SIG_IGN)
    elif signal.getsignal(signal.SIGINT) is signal.SIG_DFL:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        take_interrupts()
        run(*args, **options)
    except KeyboardInterrupt:
        # One line, then the death by SIGINT a calling shell expects.
        print("standin: %s interrupted" % argv[0], file=sys.stderr)
        sys.stderr.flush()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 130
    except Fail as e:
        print("standin: %s" % e, file=sys.stderr)
        return 1
    except Exception as e:  # psycopg and OS errors: one clear line
        print("standin: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
