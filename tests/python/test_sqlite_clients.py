"""A transparent table through the clients that use SQLite: SQLAlchemy's ORM
over a DB-API module, the sqlite3 shell's dump and restore, the backup API,
attached databases, and a writer beside maintenance.

Two databases are trained on similar sentences, so that both number their
first model 1: a record of one read with the other's model would be a
wrong text, which no client may ever be given.
"""

from __future__ import annotations

import json
import pathlib
import shutil
import subprocess
import sys
import textwrap
import time
import warnings

import apsw
import pysqlite3.dbapi2 as dbapi  # a DB-API sqlite3 that can load extensions (requirements-dev.txt)
import pytest
import sqlalchemy
from sqlalchemy import String, Text, event, select
from sqlalchemy.orm import DeclarativeBase, Mapped, Session, mapped_column

import tarvex.sqlite
from sqlite_support import WORDS, changelog_lines, column, connect, make_table, shell, value

TEXTS = {
    "a": changelog_lines(200),
    "b": [f"Update the {word} translation for release {n}, reviewed by the {word} team (see ticket #{70000 + n})."
          for n, word in enumerate(WORDS * 200)],
}
# Like both databases' sentences, so that both models code it, differently.
NEW_TEXT = "Fix the network translation for release 77 when the config file is missing (Closes: #90077)."


@pytest.fixture(scope="module")
def trained(tmp_path_factory):
    """Two database files, "a" and "b", each with a transparent notes(id, body) trained by maintenance."""
    folder = tmp_path_factory.mktemp("trained")
    paths = {}
    for name, texts in TEXTS.items():
        paths[name] = folder / f"{name}.db"
        connection = make_table(connect(paths[name]), enumerate(texts))
        report = json.loads(value(connection, "SELECT tarvex_maintenance()"))
        assert report["done"] and len(report["models"]) == 1
        # Both records name model 1: only the database tells which model that is.
        assert column(connection, "SELECT DISTINCT substr(body, 1, 1) FROM _tarvex_notes") == [b"\x02"]
        connection.close()
    return paths


@pytest.fixture
def copies(trained, tmp_path):
    """Fresh copies of the trained databases, for a test to change."""
    def copy(name, as_name=None):
        path = tmp_path / f"{as_name or name}.db"
        shutil.copyfile(trained[name], path)
        return path
    return copy


# ---- DB-API and SQLAlchemy ----

def dbapi_connect(path):
    connection = dbapi.connect(str(path), isolation_level=None)
    tarvex.sqlite.load(connection)
    return connection


def in_child(function, *arguments):
    """Runs a function of this module in a fresh interpreter.

    The DB-API module brings a second SQLite library into the process: the
    extension loaded into it is kept apart from the test process's APSW,
    whose connections the tests of both libraries in one process check on
    their own."""
    code = (f"import sys; sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r}); "
            f"import {__name__} as tests; tests.{function.__name__}(*{arguments!r})")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-6000:]


def dbapi_rowcount_and_lastrowid(folder):
    seen = {}
    for kind in ("plain", "transparent"):
        connection = dbapi_connect(f"{folder}/{kind}.db")
        connection.execute("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, author TEXT DEFAULT 'anon')")
        if kind == "transparent":
            connection.execute("SELECT tarvex_enable('notes', 'body')")
        cursor = connection.cursor()
        answers = []
        for statement, parameters in [
                ("INSERT INTO notes(body) VALUES (?)", ("first",)),
                ("INSERT INTO notes(id, body) VALUES (?, ?)", (40, "forty")),
                ("INSERT INTO notes(body) VALUES (?)", ("forty-one",)),
                # RETURNING only what the INSERT gave, which a virtual table returns as a plain table does.
                ("INSERT INTO notes(body) VALUES (?) RETURNING body, length(body)", ("returned",)),
                ("UPDATE notes SET body = body || '!' WHERE id > ?", (1,)),
                ("UPDATE notes SET author = ? WHERE id = ?", ("x", 999)),
                ("DELETE FROM notes WHERE id = ?", (40,))]:
            cursor.execute(statement, parameters)
            answers.append((statement, cursor.fetchall(), cursor.rowcount, cursor.lastrowid))
        cursor.executemany("INSERT INTO notes(body) VALUES (?)", [("m1",), ("m2",), ("m3",)])
        answers.append(("executemany", cursor.rowcount))
        answers.append(list(connection.execute("SELECT * FROM notes ORDER BY id")))
        seen[kind] = answers
    assert seen["transparent"] == seen["plain"], seen


def test_dbapi_rowcount_and_lastrowid_as_for_a_plain_table(tmp_path):
    in_child(dbapi_rowcount_and_lastrowid, str(tmp_path))


def sqlalchemy_orm(path):
    engine = sqlalchemy.create_engine(f"sqlite:///{path}", module=dbapi)

    @event.listens_for(engine, "connect")
    def load_tarvex(connection, _record):
        tarvex.sqlite.load(connection)

    class Base(DeclarativeBase):
        pass

    class Note(Base):
        __tablename__ = "notes"
        # notes becomes a virtual table, whose INSERT ... RETURNING gives NULL for the key SQLite assigns:
        # the ORM is to read new keys from cursor.lastrowid instead, as for any SQLite virtual table.
        __table_args__ = {"implicit_returning": False}
        id: Mapped[int] = mapped_column(primary_key=True)
        body: Mapped[str | None] = mapped_column(Text)
        author: Mapped[str] = mapped_column(String(40), default="anon")

    Base.metadata.create_all(engine)
    with engine.begin() as connection:
        connection.exec_driver_sql("SELECT tarvex_enable('notes', 'body')")
    Base.metadata.create_all(engine)  # finds the table there and leaves it
    texts = TEXTS["a"][:5] + ["", None, "emoji 🦊 and café"]
    # A row count the ORM does not expect is a warning (deletes) or StaleDataError (updates): both fail here.
    with warnings.catch_warnings():
        warnings.simplefilter("error", sqlalchemy.exc.SAWarning)
        with Session(engine) as session:
            notes = [Note(body=text) for text in texts]
            session.add_all(notes)
            session.flush()
            ids = [note.id for note in notes]
            assert None not in ids and len(set(ids)) == len(ids)
            session.commit()
            session.expunge_all()
            assert [session.get(Note, key).body for key in ids] == texts
            found = session.scalars(select(Note).where(Note.body == texts[2])).one()
            assert found.id == ids[2]
            found.body = "changed by the ORM"
            found.author = "orm"
            session.flush()
            session.delete(session.get(Note, ids[0]))
            session.flush()
            single = Note(body="added alone")
            session.add(single)
            session.commit()
            single_id = single.id
            session.expunge_all()
            assert session.scalars(select(Note.id).where(Note.body.like("changed%"))).all() == [ids[2]]
            assert session.get(Note, ids[0]) is None
            assert session.get(Note, single_id).body == "added alone"
    engine.dispose()
    expected = {key: text for key, text in zip(ids, texts)}
    expected[ids[2]] = "changed by the ORM"
    del expected[ids[0]]
    expected[single_id] = "added alone"
    check = connect(path)
    assert dict(check.execute("SELECT id, body FROM notes")) == expected
    assert value(check, "SELECT count(*) FROM _tarvex_notes WHERE typeof(body) = 'text'") == 0


def test_sqlalchemy_orm_on_a_transparent_table(tmp_path):
    in_child(sqlalchemy_orm, str(tmp_path / "orm.db"))


def two_sqlite_libraries(folder):
    """The extension loaded into APSW's SQLite and the DB-API module's, in one process, each used in turn."""
    connections = {"apsw": connect(f"{folder}/apsw.db"), "dbapi": dbapi_connect(f"{folder}/dbapi.db")}
    for connection in connections.values():
        make_table(connection)
    for round_ in range(3):
        for name, connection in connections.items():
            connection.execute("INSERT INTO notes(body) VALUES (?)", (f"{name} {round_}: {NEW_TEXT}",))
            rows = [row[0] for row in connection.execute("SELECT body FROM notes ORDER BY id")]
            assert rows == [f"{name} {number}: {NEW_TEXT}" for number in range(round_ + 1)], rows
            record = list(connection.execute("SELECT tarvex_compress(?)", (NEW_TEXT,)))[0][0]
            assert list(connection.execute("SELECT tarvex_decompress(?)", (record,)))[0][0] == NEW_TEXT
    for connection in connections.values():
        connection.close()


def test_two_sqlite_libraries_in_one_process(tmp_path):
    in_child(two_sqlite_libraries, str(tmp_path))


# ---- the sqlite3 shell ----

def test_dump_and_restore_without_the_extension(copies, tmp_path):
    source = copies("a")
    dump, errors = shell(source, ".dump\n")
    assert errors == ""
    restored = tmp_path / "restored.db"
    out, errors = shell(restored, dump)
    assert errors == ""
    connection = connect(restored)
    assert column(connection, "SELECT body FROM notes ORDER BY id") == TEXTS["a"]
    connection.execute("INSERT INTO notes(id, body) VALUES (100000, ?)", (NEW_TEXT,))
    assert json.loads(value(connection, "SELECT tarvex_maintenance()"))["done"]
    assert value(connect(restored), "SELECT body FROM notes WHERE id = 100000") == NEW_TEXT
    # The restored file answers in the shell too.
    out, errors = shell(restored, "SELECT body FROM notes WHERE id = 3;\n", load=True)
    assert (out, errors) == (TEXTS["a"][3] + "\n", "")


def test_removing_tarvex_leaves_nothing_of_it(copies):
    path = copies("a")
    connection = connect(path)
    connection.execute("CREATE TABLE other(id INTEGER PRIMARY KEY, body TEXT, more TEXT);"
                       "INSERT INTO other VALUES (1, 'one', 'more one')")
    connection.execute("SELECT tarvex_enable('other', 'body')")
    connection.execute("SELECT tarvex_enable('other', 'more')")
    for table, name in [("notes", "body"), ("other", "body"), ("other", "more")]:
        connection.execute("SELECT tarvex_disable(?, ?)", (table, name))
    connection.close()
    # The shell without the extension: whoever removes tarvex may no longer have it.
    out, errors = shell(path, "DROP TABLE tarvex_models;\nDROP TABLE tarvex_columns;\n"
                              "DROP TABLE tarvex_model_numbers;\n"
                              "SELECT type, name FROM sqlite_schema WHERE name LIKE '%tarvex%' OR sql LIKE '%tarvex%';\n"
                              "SELECT name FROM sqlite_sequence WHERE name LIKE '%tarvex%';\n"
                              "SELECT count(*), min(body), max(typeof(body)) FROM notes;\n")
    assert errors == ""
    assert out.splitlines() == [f"{len(TEXTS['a'])}|{min(TEXTS['a'])}|text"]


# ---- a database replaced under a connection ----

def replace_by_backup(destination, source):
    with destination.backup("main", source, "main") as backup:
        backup.step()


def replace_by_deserialize(destination, source):
    destination.deserialize("main", source.serialize("main"))


@pytest.mark.parametrize("replace", [replace_by_backup, replace_by_deserialize], ids=["backup", "deserialize"])
def test_a_replaced_database_is_read_with_its_own_models(copies, replace):
    destination_path = copies("b", as_name="destination")
    destination = connect(destination_path)
    watcher = connect(destination_path)  # another connection, which has read the old models too
    for connection in (destination, watcher):
        assert column(connection, "SELECT body FROM notes ORDER BY id") == TEXTS["b"]
    source = connect(copies("a"))
    replace(destination, source)
    assert column(destination, "SELECT body FROM notes ORDER BY id") == TEXTS["a"]
    if replace is replace_by_backup:
        assert column(watcher, "SELECT body FROM notes ORDER BY id") == TEXTS["a"]
    destination.execute("INSERT INTO notes(id, body) VALUES (100000, ?)", (NEW_TEXT,))
    assert value(destination, "SELECT body FROM notes WHERE id = 100000") == NEW_TEXT


# ---- attached databases ----

def test_attached_databases_read_their_records_with_their_own_models(copies):
    paths = {name: copies(name) for name in TEXTS}
    for main, attached in [("a", "b"), ("b", "a")]:
        connection = connect(paths[main])
        connection.execute("ATTACH ? AS other", (str(paths[attached]),))
        # Each in turn, and both in one statement, with the models of neither cached first.
        assert column(connection, "SELECT body FROM other.notes ORDER BY id") == TEXTS[attached]
        assert column(connection, "SELECT body FROM main.notes ORDER BY id") == TEXTS[main]
        assert list(connection.execute("SELECT m.body, o.body FROM main.notes m JOIN other.notes o USING (id) "
                                       "ORDER BY id")) == list(zip(TEXTS[main], TEXTS[attached]))
        connection.close()


def test_writing_through_an_attached_database(copies):
    a, b = copies("a"), copies("b")
    connection = connect(a)
    connection.execute("ATTACH ? AS b", (str(b),))
    connection.execute("INSERT INTO b.notes(id, body) VALUES (100000, ?)", (NEW_TEXT,))
    connection.execute("UPDATE b.notes SET body = ? WHERE id = 1", (NEW_TEXT + " Again.",))
    # A table of the attached database made transparent from here, by the schema's name.
    connection.execute("CREATE TABLE b.plain_notes(id INTEGER PRIMARY KEY, body TEXT);"
                       "INSERT INTO b.plain_notes VALUES (1, 'a plain note')")
    assert value(connection, "SELECT tarvex_enable('plain_notes', 'body', 'b')") == 1
    connection.execute("INSERT INTO b.plain_notes VALUES (2, ?)", (NEW_TEXT,))
    # A record made by hand names a model of the main database.
    record = value(connection, "SELECT tarvex_compress(?, 1)", NEW_TEXT)
    connection.close()

    alone = connect(b)
    assert value(alone, "SELECT body FROM notes WHERE id = 100000") == NEW_TEXT
    assert value(alone, "SELECT body FROM notes WHERE id = 1") == NEW_TEXT + " Again."
    assert column(alone, "SELECT body FROM notes WHERE id < 100000 AND id <> 1 ORDER BY id") == [
        text for number, text in enumerate(TEXTS["b"]) if number != 1]
    assert list(alone.execute("SELECT * FROM plain_notes ORDER BY id")) == [(1, "a plain note"), (2, NEW_TEXT)]
    assert value(alone, "SELECT typeof(body) FROM _tarvex_plain_notes WHERE id = 2") == "blob"
    a_alone = connect(a)
    assert value(a_alone, "SELECT count(*) FROM sqlite_schema WHERE name LIKE '%plain_notes%'") == 0
    assert value(a_alone, "SELECT tarvex_decompress(?)", record) == NEW_TEXT
    assert column(a_alone, "SELECT body FROM notes ORDER BY id") == TEXTS["a"]


# ---- maintenance beside a writer ----

WRITER = textwrap.dedent("""
    import sys, time, apsw, tarvex.sqlite
    connection = apsw.Connection(sys.argv[1])
    tarvex.sqlite.load(connection)
    connection.set_busy_timeout(10_000)
    for number in range(int(sys.argv[2])):
        # IMMEDIATE: a writer that read first could not wait its turn in WAL mode.
        connection.execute("BEGIN IMMEDIATE")
        connection.execute("INSERT INTO notes(body) VALUES (?)", (f"writer note {number}: the cache is full again",))
        # A row written by a client without tarvex, which maintenance codes later.
        connection.execute("INSERT INTO _tarvex_notes(body) VALUES (?)", (f"plain row {number} of the writer",))
        connection.execute("COMMIT")
        time.sleep(0.05)
""")
WRITER_COMMITS = 60  # about three seconds


@pytest.mark.parametrize("journal_mode", ["wal", "delete"])
def test_maintenance_beside_a_writer_succeeds_or_says_busy(tmp_path, journal_mode):
    path = tmp_path / "db.sqlite"
    connection = connect(path)
    assert value(connection, f"PRAGMA journal_mode = {journal_mode}") == journal_mode
    make_table(connection, [(None, text) for text in TEXTS["a"]])
    writer = subprocess.Popen([sys.executable, "-c", WRITER, str(path), str(WRITER_COMMITS)],
                              stderr=subprocess.PIPE)
    successes = busy = 0
    try:
        while writer.poll() is None and successes + busy < 1000:
            try:
                last = value(connection, "SELECT max(rowid) FROM _tarvex_notes")
                report = json.loads(value(connection, "SELECT tarvex_maintenance(5)"))
            except apsw.BusyError:
                busy += 1
                continue
            successes += 1
            time.sleep(0.01)  # pacing only: calls spread over the writer's commits
            # A report is of work done: every row there before the call is coded now.
            assert report["done"], report
            try:
                left = value(connection, "SELECT count(*) FROM _tarvex_notes WHERE rowid <= ? AND "
                                         "typeof(body) <> 'blob'", last)
            except apsw.BusyError:
                continue
            assert left == 0, report
    finally:
        writer.wait(timeout=120)
    assert writer.returncode == 0, writer.stderr.read().decode()
    assert successes >= 1
    for _ in range(100):
        try:
            if json.loads(value(connection, "SELECT tarvex_maintenance(5)"))["done"]:
                break
        except apsw.BusyError:
            pass
    written = [f"writer note {n}: the cache is full again" for n in range(WRITER_COMMITS)]
    written += [f"plain row {n} of the writer" for n in range(WRITER_COMMITS)]
    assert sorted(column(connection, "SELECT body FROM notes")) == sorted(TEXTS["a"] + written)
    assert value(connection, "SELECT count(*) FROM _tarvex_notes WHERE typeof(body) <> 'blob'") == 0
