"""The throwaway PostgreSQL server the PostgreSQL tests stand on: a real
server, reached only through its socket, whose clients work against it, and
which leaves nothing behind however its run ends.

Run as root, as CI runs them, the server runs as `nobody` and the tests
connect to it as root. Run by any other user, the same tests hold with no uid
changing hands: the server and its folder then belong to that user, as the
ownership test expects, and the user needs no more than to be able to run
PostgreSQL 15's programs."""

import os
import pathlib
import pwd
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import postgres_support

HERE = pathlib.Path(__file__).resolve().parent


def server_uid():
    return pwd.getpwnam(postgres_support.SERVER_USER).pw_uid if os.geteuid() == 0 else os.geteuid()


def process_uid(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(next(line for line in status.splitlines() if line.startswith("Uid:")).split()[2])


def alive(pid):
    # A zombie is dead: killed servers wait for a pid 1 that may never reap them.
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except FileNotFoundError:
        return False
    return "State:\tZ" not in status


def tcp_socket_inodes():
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if os.path.exists(table):
            inodes |= {line.split()[9] for line in pathlib.Path(table).read_text().splitlines()[1:]}
    return inodes


def socket_inodes(pid):
    links = (os.readlink(fd) for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir())
    return {link[len("socket:["):-1] for link in links if link.startswith("socket:[")}


def test_psycopg_queries_over_the_socket(postgres_db):
    with postgres_db.connect() as conn:
        conn.execute("CREATE TABLE notes(id int PRIMARY KEY, body text)")
        conn.execute("INSERT INTO notes VALUES (1, 'naïve café'), (2, '日本語')")
        assert conn.execute("SELECT body FROM notes ORDER BY id").fetchall() == [("naïve café",), ("日本語",)]
        assert conn.execute("SELECT current_user, current_database(), "
                            "pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()"
                            ).fetchone() == ("postgres", postgres_db.name, "UTF8")
        assert conn.info.host == str(postgres_db.cluster.folder)
        assert conn.execute("SELECT inet_server_addr()").fetchone() == (None,)


def test_each_test_gets_a_fresh_database(make_postgres_db):
    first, second = make_postgres_db(), make_postgres_db()
    assert first.name != second.name
    with first.connect() as conn:
        conn.execute("CREATE TABLE only_here(x int)")
    with second.connect() as conn:
        assert conn.execute("SELECT count(*) FROM pg_class WHERE relname = 'only_here'").fetchone() == (0,)


def test_pg_dump_restores_into_a_new_database(make_postgres_db, tmp_path):
    source, target = make_postgres_db(), make_postgres_db()
    rows = [(1, "plain", b"\x00\xff"), (2, "ünïcödé ✓", b""), (3, None, None), (4, "it's \"quoted\"\n", b"\x01")]
    with source.connect() as conn, conn.cursor() as cursor:
        cursor.execute("CREATE TABLE notes(id int PRIMARY KEY, body text, raw bytea)")
        cursor.executemany("INSERT INTO notes VALUES (%s, %s, %s)", rows)
    dump = tmp_path / "notes.dump"
    source.run("pg_dump", "--format=custom", "--file", dump)
    target.run("pg_restore", "--exit-on-error", "--dbname", target.name, dump)
    with target.connect() as conn:
        assert conn.execute("SELECT id, body, raw FROM notes ORDER BY id").fetchall() == rows
    # psql, the third client, reads the restored table back too.
    out = target.run("psql", "-X", "-At", "-c", "SELECT count(*), max(id) FROM notes", text=True).stdout
    assert out == "4|4\n"


def test_client_failures_raise_with_the_servers_message(postgres_db):
    with pytest.raises(RuntimeError, match="no_such_table"):
        postgres_db.run("psql", "-X", "-v", "ON_ERROR_STOP=1", "-c", "SELECT * FROM no_such_table")


def test_the_server_listens_on_its_socket_alone(postgres_cluster):
    with postgres_cluster.connect() as conn:
        settings = dict(conn.execute("SELECT name, setting FROM pg_settings WHERE name IN "
                                     "('listen_addresses', 'unix_socket_directories')").fetchall())
    assert settings == {"listen_addresses": "", "unix_socket_directories": str(postgres_cluster.folder)}
    # Not only the setting: the postmaster holds no TCP socket at all.
    pid = postgres_cluster.postmaster_pid()
    assert socket_inodes(pid), "the postmaster should hold its Unix socket"
    assert not socket_inodes(pid) & tcp_socket_inodes()


def test_the_server_runs_unprivileged_and_owns_its_folder(postgres_cluster):
    # Root's server runs as nobody; anyone else's as themselves.
    with postgres_cluster.connect() as conn:
        backend = conn.execute("SELECT pg_backend_pid()").fetchone()[0]
        assert conn.execute("SELECT current_user").fetchone() == ("postgres",)
    assert process_uid(postgres_cluster.postmaster_pid()) == server_uid() != 0
    assert process_uid(backend) == server_uid()
    for path in (postgres_cluster.folder, postgres_cluster.data, postgres_cluster.log):
        assert path.stat().st_uid == server_uid()
    assert postgres_cluster.folder.stat().st_mode & 0o777 == 0o700


# How a child run ends after its test has seen the server: each must leave no
# server and no folder behind. A failure and Ctrl-C go through pytest's
# teardown (as a passing run does); a kill skips it, so the watchdog cleans up
# a moment later (as it does after SIGTERM or a crash).
CHILD_ENDINGS = {
    "fails": "assert False",
    "interrupted": "raise KeyboardInterrupt",
    "killed": "os.kill(os.getpid(), signal.SIGKILL)",
}


def child_pytest(folder, source):
    """Starts a pytest run of its own over `source`, a test module, which sees
    the PostgreSQL fixtures as the project's tests do."""
    folder.mkdir()
    (folder / "conftest.py").write_text("from postgres_support import postgres_cluster  # noqa: F401\n")
    (folder / f"test_{folder.name}.py").write_text(textwrap.dedent(source))
    return subprocess.Popen(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", folder, folder], cwd=folder,
        # No plugins: loading them would take most of a child's second.
        env={**os.environ, "PYTHONPATH": str(HERE), "PYTEST_DISABLE_PLUGIN_AUTOLOAD": "1"},
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def test_a_missing_server_fails_the_run_instead_of_skipping(tmp_path):
    child = child_pytest(tmp_path / "missing", """\
        import postgres_support

        postgres_support.PG_CONFIG = postgres_support.PG_CONFIG.with_name("no_pg_config")

        def test_one(postgres_cluster):
            pass

        def test_two(postgres_cluster):
            pass
        """)
    output = child.communicate(timeout=60)[0].decode(errors="replace")
    assert child.returncode == 1, output
    assert "2 errors" in output and "skipped" not in output, output
    assert "install postgresql-15 postgresql-server-dev-15" in output


def test_a_run_leaves_nothing_behind_however_it_ends(tmp_path):
    # Side by side: each child's run is mostly waiting for its own server.
    children = {name: child_pytest(tmp_path / name, f"""\
        import os, pathlib, signal

        def test_child(postgres_cluster):
            with postgres_cluster.connect() as conn:
                conn.execute("SELECT 1")
            pathlib.Path({str(tmp_path / name / "seen")!r}).write_text(
                f"{{postgres_cluster.folder}}\\n{{postgres_cluster.postmaster_pid()}}")
            {ending}
        """) for name, ending in CHILD_ENDINGS.items()}
    deadline = time.monotonic() + 30
    for name, child in children.items():
        output = child.communicate(timeout=60)[0].decode(errors="replace")
        seen = tmp_path / name / "seen"
        assert seen.exists(), f"{name}: the child's test never saw its server:\n{output}"
        folder, pid = seen.read_text().split("\n")
        if name == "killed":
            assert child.returncode == -signal.SIGKILL
            while (alive(int(pid)) or os.path.exists(folder)) and time.monotonic() < deadline:
                time.sleep(0.05)
        else:
            # pytest's own teardown: done before the child exits.
            assert child.returncode == {"fails": 1, "interrupted": 2}[name], output
        assert not alive(int(pid)), f"{name}: the server still runs"
        assert not os.path.exists(folder), f"{name}: {folder} is left behind"
