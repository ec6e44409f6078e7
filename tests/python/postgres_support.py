"""A throwaway PostgreSQL 15 server for the tests, and a fresh database per test.

One server serves a whole pytest run: `initdb` into a new temporary folder,
started with `pg_ctl`, listening only on a Unix socket in that folder (no TCP
at all, so neither its port nor anything else can clash with another server
or another run), trusting every local connection. When the run ends it is
stopped and the folder removed: by the session fixture's teardown when tests
fail or the run is interrupted with Ctrl-C, and by a watchdog process when
pytest dies without running its teardown (SIGTERM, SIGKILL, a crash).

PostgreSQL refuses to run as root, and CI runs the tests as root: then initdb,
pg_ctl and the server run as the unprivileged user `nobody`, in a folder made
for and owned by that user. The tests themselves keep their own uid and
connect through the socket as the database user `postgres` (root may open
any socket file). Run as anyone else, everything runs as that user and no
uid changes: the folder is theirs, and so is the server.

    def test_something(postgres_db):
        with postgres_db.connect() as conn:
            conn.execute("CREATE TABLE t(x int)")
        postgres_db.run("psql", "-c", "SELECT 1")
"""

from __future__ import annotations

import contextlib
import dataclasses
import grp
import itertools
import os
import pathlib
import pwd
import subprocess
import tempfile

import psycopg
import pytest

PG_CONFIG = pathlib.Path("/usr/lib/postgresql/15/bin/pg_config")
PACKAGES = "postgresql-15 postgresql-server-dev-15"
# Programs the clusters and the tests run, all taken from the same installation.
PROGRAMS = ("initdb", "pg_ctl", "postgres", "psql", "pg_dump", "pg_restore")
# Root hands the server to this user and group; both exist on every Debian system.
SERVER_USER, SERVER_GROUP = "nobody", "nogroup"
# Only the socket's file name carries the port: with no TCP listener any number does.
PORT = 5432
# sockaddr_un holds 108 bytes, its terminating NUL included.
MAX_SOCKET_PATH = 107
SETTINGS = {
    "listen_addresses": "''",
    "port": str(PORT),
    # A crash loses the data of a throwaway server, which is no loss: skip the disk flushes.
    "fsync": "off",
    "synchronous_commit": "off",
    "full_page_writes": "off",
}


class ServerMissing(Exception):
    pass


def server_bindir() -> pathlib.Path:
    """The folder of PostgreSQL 15's programs, as its own pg_config names it.

    Not PATH: Debian's wrappers there pick a version by their own rules, and
    another installed major version would serve different server headers."""
    advice = f"install {PACKAGES} (run tools/setup-system.sh as root)"
    if not os.access(PG_CONFIG, os.X_OK):
        raise ServerMissing(f"PostgreSQL 15 is not installed ({PG_CONFIG} is missing): {advice}")
    bindir = pathlib.Path(subprocess.run([PG_CONFIG, "--bindir"], capture_output=True, text=True,
                                         check=True).stdout.strip())
    missing = [name for name in PROGRAMS if not os.access(bindir / name, os.X_OK)]
    if missing:
        raise ServerMissing(f"PostgreSQL 15's {', '.join(missing)} missing from {bindir}: {advice}")
    return bindir


def _server_prefix() -> list[str]:
    """What runs a program as the server's owner: nothing unless we are root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", f"--reuid={SERVER_USER}", f"--regid={SERVER_GROUP}", "--init-groups"]


def _folder_base() -> pathlib.Path:
    # The usual temporary folder, unless the socket's path would not fit in it,
    # or the server's user could not reach it (a TMPDIR under /root).
    base = pathlib.Path(tempfile.gettempdir()).resolve()
    too_long = len(str(base)) + len("/tarvex-pg-XXXXXXXX/.s.PGSQL.") + len(str(PORT)) > MAX_SOCKET_PATH
    unreachable = os.geteuid() == 0 and any(not folder.stat().st_mode & 0o001 for folder in (base, *base.parents))
    return pathlib.Path("/tmp") if too_long or unreachable else base


def _run(command, **kwargs) -> subprocess.CompletedProcess:
    done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kwargs)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} exited with {done.returncode}:\n{done.stderr or done.stdout}")
    return done


# Stops the server of the folder $1, if one runs, and removes the folder; $2
# holds the programs, and the other arguments are the command that runs them
# as the server's owner. A fast shutdown first, which ends the sessions tests
# left open; an immediate one when that does not finish. A shell script, not
# Python: the watchdog runs it too, and a watchdog should cost nothing to start.
STOP_SCRIPT = """
folder=$1 bindir=$2; shift 2
if [ -f "$folder/data/postmaster.pid" ]; then
    "$@" "$bindir/pg_ctl" stop -D "$folder/data" -s -w -t 15 -m fast >/dev/null 2>&1 ||
        "$@" "$bindir/pg_ctl" stop -D "$folder/data" -s -w -t 15 -m immediate >/dev/null 2>&1
fi
rm -rf "$folder"
"""


def stop_and_remove(folder: pathlib.Path, bindir: pathlib.Path, prefix: list[str]) -> None:
    subprocess.run(["sh", "-c", STOP_SCRIPT, "sh", folder, bindir, *prefix], cwd="/", stdin=subprocess.DEVNULL)


def start_watchdog(folder: pathlib.Path, bindir: pathlib.Path, prefix: list[str]) -> subprocess.Popen:
    """A process that waits for its standard input to close, which happens when
    the process that started it ends, however it ends, then cleans up what is left.

    In a session of its own, so that Ctrl-C at the terminal reaches pytest
    (whose teardown cleans up, then ends the watchdog) but not it."""
    return subprocess.Popen(["sh", "-c", "cat >/dev/null\n" + STOP_SCRIPT, "sh", folder, bindir, *prefix],
                            cwd="/", stdin=subprocess.PIPE, start_new_session=True)


@dataclasses.dataclass(frozen=True)
class Cluster:
    folder: pathlib.Path
    bindir: pathlib.Path
    _names: itertools.count = dataclasses.field(default_factory=itertools.count, compare=False)

    @property
    def data(self) -> pathlib.Path:
        return self.folder / "data"

    @property
    def log(self) -> pathlib.Path:
        return self.folder / "server.log"

    @property
    def port(self) -> int:
        return PORT

    def conninfo(self, dbname: str = "postgres") -> str:
        return psycopg.conninfo.make_conninfo(host=str(self.folder), port=PORT, user="postgres", dbname=dbname)

    def connect(self, dbname: str = "postgres", **kwargs) -> psycopg.Connection:
        return psycopg.connect(self.conninfo(dbname), **kwargs)

    def postmaster_pid(self) -> int:
        return int((self.data / "postmaster.pid").read_text().split("\n", 1)[0])

    def create_database(self, name: str | None = None) -> Database:
        name = name or f"test_{next(self._names)}"
        with self.connect(autocommit=True) as conn:
            conn.execute(psycopg.sql.SQL("CREATE DATABASE {}").format(psycopg.sql.Identifier(name)))
        return Database(self, name)

    def drop_database(self, name: str) -> None:
        with self.connect(autocommit=True) as conn:
            # FORCE: a connection a test forgot to close must not keep its database alive.
            conn.execute(psycopg.sql.SQL("DROP DATABASE IF EXISTS {} WITH (FORCE)").format(psycopg.sql.Identifier(name)))

    def client_env(self, dbname: str = "postgres") -> dict[str, str]:
        # The caller's own PG* settings (a service file, SSL, options) have no say.
        env = {key: value for key, value in os.environ.items() if not key.startswith("PG")}
        env.update(PGHOST=str(self.folder), PGPORT=str(PORT), PGUSER="postgres", PGDATABASE=dbname)
        return env

    def run(self, program: str, *args, dbname: str = "postgres", input: bytes | str | None = None,
            check: bool = True, text: bool | None = None) -> subprocess.CompletedProcess:
        """Runs one of the installation's client programs (psql, pg_dump,
        pg_restore, ...) with the test's own uid, against this server and
        `dbname` unless its arguments name another. Bytes in and out unless
        `input` is text or `text` is set; with `check`, a failure raises with its stderr."""
        text = isinstance(input, str) if text is None else text
        command = [str(self.bindir / program), *map(str, args)]
        done = subprocess.run(command, env=self.client_env(dbname), capture_output=True, text=text,
                              input=input, stdin=None if input is not None else subprocess.DEVNULL)
        if check and done.returncode != 0:
            stderr = done.stderr if text else done.stderr.decode(errors="replace")
            raise RuntimeError(f"{program} {' '.join(map(str, args))} exited with {done.returncode}:\n{stderr}")
        return done

    @classmethod
    @contextlib.contextmanager
    def started(cls, bindir: pathlib.Path | None = None):
        bindir = bindir or server_bindir()
        prefix = _server_prefix()
        folder = pathlib.Path(tempfile.mkdtemp(prefix="tarvex-pg-", dir=_folder_base()))
        if prefix:
            os.chown(folder, pwd.getpwnam(SERVER_USER).pw_uid, grp.getgrnam(SERVER_GROUP).gr_gid)
        # Started before initdb, so that even a run killed while the server
        # starts leaves no folder behind.
        watchdog = start_watchdog(folder, bindir, prefix)
        try:
            cluster = cls(folder, bindir)
            # cwd: the server's user may not be allowed into the test's working folder.
            _run([*prefix, bindir / "initdb", "-D", cluster.data, "-U", "postgres", "--auth-local=trust",
                  "--auth-host=reject", "--encoding=UTF8", "--locale=C", "--no-sync", "--no-instructions"],
                 cwd="/")
            # unix_socket_directories is written here, not given to pg_ctl's -o,
            # which goes through a shell: a temporary folder may hold spaces.
            socket_dir = str(folder).replace("'", "''")
            settings = {**SETTINGS, "unix_socket_directories": f"'{socket_dir}'"}
            with open(cluster.data / "postgresql.conf", "a", encoding="utf-8") as conf:
                conf.write("".join(f"{key} = {value}\n" for key, value in settings.items()))
            try:
                # -w: back once the server accepts connections.
                _run([*prefix, bindir / "pg_ctl", "start", "-D", cluster.data, "-l", cluster.log, "-s", "-w",
                      "-t", "60"], cwd="/")
            except RuntimeError as error:
                log = cluster.log.read_text(errors="replace") if cluster.log.exists() else ""
                raise RuntimeError(f"{error}\n{log[-2000:]}") from None
            yield cluster
        finally:
            try:
                stop_and_remove(folder, bindir, prefix)
            finally:
                # Its input closed, the watchdog finds nothing left to do. A
                # process forked from this one holds the pipe open until it ends.
                watchdog.stdin.close()
                try:
                    watchdog.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    watchdog.kill()


@dataclasses.dataclass(frozen=True)
class Database:
    cluster: Cluster
    name: str

    @property
    def conninfo(self) -> str:
        return self.cluster.conninfo(self.name)

    def connect(self, **kwargs) -> psycopg.Connection:
        return self.cluster.connect(self.name, **kwargs)

    def run(self, program: str, *args, **kwargs) -> subprocess.CompletedProcess:
        return self.cluster.run(program, *args, dbname=self.name, **kwargs)


@pytest.fixture(scope="session")
def postgres_cluster():
    """The run's one PostgreSQL 15 server (a Cluster)."""
    try:
        bindir = server_bindir()
    except ServerMissing as error:
        missing = str(error)
    else:
        missing = None
    if missing:
        # A failure, not a skip: a run without a server must not pass. Raised
        # outside the except clause, so that it is one line, not a chain.
        pytest.fail(missing, pytrace=False)
    with Cluster.started(bindir) as cluster:
        yield cluster


@pytest.fixture
def make_postgres_db(postgres_cluster):
    """Makes fresh, empty databases (each a Database), dropped when the test ends."""
    made = []

    def make(name: str | None = None) -> Database:
        made.append(postgres_cluster.create_database(name))
        return made[-1]

    yield make
    for database in made:
        postgres_cluster.drop_database(database.name)


@pytest.fixture
def postgres_db(make_postgres_db):
    """A fresh, empty database of the run's server, for this test alone."""
    return make_postgres_db()
