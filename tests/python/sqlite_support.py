"""What the SQLite tests share: connections with the extension loaded, one-value
and one-column queries, the sqlite3 shell, and tables built with rows and
made transparent."""

from __future__ import annotations

import shutil
import subprocess

import apsw

import tarvex.sqlite

WORDS = ["locale", "timezone", "network", "printer", "font", "socket", "cache"]


def changelog_lines(rounds):
    """Lines alike enough for a trained model to pay for itself: `rounds` times one line per word."""
    return [f"Fix bug {n} in the {word} handling when the config file is missing (Closes: #{90000 + n})."
            for n, word in enumerate(WORDS * rounds)]


def connect(path=":memory:"):
    connection = apsw.Connection(str(path))
    tarvex.sqlite.load(connection)
    return connection


def value(connection, query, *parameters):
    return next(iter(connection.execute(query, parameters)))[0]


def column(connection, query, *parameters):
    return [row[0] for row in connection.execute(query, parameters)]


def schema_of(connection):
    # rootpage too: a table dropped and made again just as it was is not the table left alone.
    return list(connection.execute("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_schema ORDER BY type, name"))


def make_table(connection, rows=(), *, table="notes", columns="id INTEGER PRIMARY KEY, body TEXT",
               transparent="body"):
    """Creates `table`(`columns`) holding `rows`, each a tuple of the first columns' values (an id of
    None numbered by SQLite), and makes the column `transparent` transparent (None: the table stays plain).

    Takes an APSW or a DB-API connection; gives it back."""
    connection.execute(f'CREATE TABLE "{table}"({columns})')
    rows = list(rows)
    if rows:
        width = len(rows[0])
        names = column(connection, "SELECT name FROM pragma_table_info(?)", table)[:width]
        quoted = ", ".join(f'"{name}"' for name in names)
        # One transaction: some tables get thousands of rows.
        with connection:
            connection.executemany(f'INSERT INTO "{table}"({quoted}) VALUES ({", ".join("?" * width)})', rows)
    if transparent is not None:
        assert value(connection, "SELECT tarvex_enable(?, ?)", table, transparent) == 1
    return connection


def shell(path, script, *, load=False, bail=True):
    """Runs a script through the sqlite3 shell, with the extension loaded first if `load`, stopping at
    the first error if `bail`; (stdout, stderr)."""
    program = shutil.which("sqlite3")
    assert program, "the sqlite3 shell (Debian: sqlite3) runs these tests"
    options = (["-bail"] if bail else []) + (["-cmd", f".load {tarvex.sqlite.loadable_path()}"] if load else [])
    done = subprocess.run([program, *options, str(path)], input=script.encode(), capture_output=True, timeout=120)
    return done.stdout.decode(), done.stderr.decode()
