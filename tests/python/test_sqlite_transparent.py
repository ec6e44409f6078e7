"""A transparent table answers as the plain table does.

Each scenario builds the same schema and rows in two database files, makes
columns of one transparent, runs the same statements on both and compares
what an application can see: the rows, changes(), last_insert_rowid(),
whether a statement failed (and, through APSW, with which kind of error), and
at the end every table and view. The scenarios run through APSW and through
the sqlite3 shell, whose SQLite is older.

Then what a virtual table answers otherwise, as docs/sqlite.md says it does:
total_changes() counts a row twice, INSERT ... RETURNING gives back what the
INSERT gave; what it cannot do as a plain table does, each refused with an
error rather than done differently; what tarvex_enable refuses; and the
table's life: maintenance and tarvex_disable leave its triggers alone and its
child tables' keys intact, DROP and RENAME take the backing table along.
"""

from __future__ import annotations

import dataclasses
import json
import re

import apsw
import pytest

from sqlite_support import connect, make_table, schema_of, shell, value


class Uncounted(str):
    """A step whose changes() is not compared: a row a trigger of the table drops with RAISE(IGNORE)
    still counts in a virtual table's changes(), as documented. Its rows, last_insert_rowid() and what it
    leaves in the tables are compared as for any step."""


@dataclasses.dataclass(frozen=True)
class Scenario:
    schema: str  # tables, indexes, triggers, views and their rows: one script
    enable: tuple[tuple[str, str], ...]  # (table, column) pairs made transparent
    steps: tuple[str, ...]  # one statement each, run on both databases in turn


SCENARIOS = {
    "collation": Scenario(
        """CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT COLLATE NOCASE, tag TEXT);
        INSERT INTO notes(body, tag) VALUES ('apple', 'a'), ('Apple', 'b'), ('APPLE', 'c'), ('banana', 'a'),
            ('Cherry', NULL), (NULL, 'd'), ('cherry', 'e'), ('bär', 'f'), ('BÄR', 'g');""",
        (("notes", "body"),),
        ("SELECT id FROM notes WHERE body = 'APPLE' ORDER BY id",
         "SELECT id FROM notes WHERE body = 'apple' COLLATE BINARY",
         "SELECT id FROM notes WHERE body IN ('CHERRY', 'nothing') ORDER BY id",
         "SELECT id FROM notes WHERE body > 'B' ORDER BY id",
         "SELECT id FROM notes WHERE body BETWEEN 'APPLE' AND 'BANANA' ORDER BY id",
         "SELECT id FROM notes WHERE body LIKE 'APP%' ORDER BY id",
         "SELECT id FROM notes WHERE body GLOB 'A*' ORDER BY id",
         "SELECT id FROM notes WHERE body IS NULL",
         "SELECT body, id FROM notes ORDER BY body, id",
         "SELECT id FROM notes ORDER BY body DESC, id LIMIT 4",
         "SELECT count(*) FROM (SELECT DISTINCT body FROM notes)",
         "SELECT lower(body), count(*) FROM notes GROUP BY body ORDER BY 1",
         "SELECT lower(min(body)), lower(max(body)), count(DISTINCT body) FROM notes",
         "SELECT a.id, b.id FROM notes a JOIN notes b ON a.body = b.body AND a.id < b.id ORDER BY 1, 2",
         "UPDATE notes SET tag = 'z' WHERE body = 'apple'",
         "DELETE FROM notes WHERE body = 'CHERRY'",
         "SELECT id, tag FROM notes ORDER BY id")),
    "affinity": Scenario(
        """CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, n INTEGER);
        INSERT INTO notes(body, n) VALUES ('5', 1), ('5.0', 2), ('abc', 3), ('10', 4), (NULL, 5), ('', 6),
            ('1e3', 7);""",
        (("notes", "body"),),
        ("SELECT id FROM notes WHERE body = 5",
         "SELECT id FROM notes WHERE body = 5.0",
         "SELECT id FROM notes WHERE 10 = body",
         "SELECT id FROM notes WHERE body IN (5, 10, 1000) ORDER BY id",
         "SELECT id FROM notes WHERE body > 2 ORDER BY id",
         "SELECT id FROM notes WHERE body = ''",
         "SELECT id FROM notes WHERE body IS NOT NULL AND body <> 'abc' ORDER BY id",
         "SELECT id, typeof(body), body, body || '!', length(body) FROM notes ORDER BY id",
         "SELECT id FROM notes WHERE body = n ORDER BY id",
         "UPDATE notes SET n = n + 10 WHERE body = 10",
         "UPDATE notes SET body = 'five' WHERE body = 5.0",
         "SELECT id, n FROM notes WHERE body = 5 ORDER BY id")),
    "null keys": Scenario(
        # A PRIMARY KEY other than INTEGER takes NULLs: only rowids tell those rows apart.
        """CREATE TABLE notes(code TEXT PRIMARY KEY, body TEXT, n INTEGER);
        INSERT INTO notes VALUES ('a', 'alpha text', 1), (NULL, 'first of no key', 2),
            (NULL, 'second of no key', 3), ('b', 'beta', 4);""",
        (("notes", "body"),),
        ("SELECT rowid, * FROM notes ORDER BY rowid",
         "UPDATE notes SET body = 'changed without a key' WHERE code IS NULL",
         "UPDATE notes SET n = n * 10 WHERE n = 3",
         "DELETE FROM notes WHERE n = 2",
         "INSERT INTO notes(code, body, n) VALUES (NULL, 'third of no key', 5)",
         "INSERT INTO notes(rowid, code, body, n) VALUES (50, NULL, 'rowid given', 6)",
         # Two rows would take 'c': the statement fails whole.
         "UPDATE notes SET code = 'c' WHERE code IS NULL",
         "UPDATE notes SET code = 'c' WHERE n = 5",
         "DELETE FROM notes WHERE code IS NULL AND n = 30",
         "SELECT rowid, * FROM notes ORDER BY rowid")),
    "generated columns": Scenario(
        """CREATE TABLE notes(id INTEGER PRIMARY KEY, title TEXT, body TEXT,
            title_size INTEGER GENERATED ALWAYS AS (length(title)) VIRTUAL,
            loud TEXT GENERATED ALWAYS AS (upper(title) || '!') STORED,
            author TEXT DEFAULT 'anon');
        INSERT INTO notes(title, body) VALUES ('one', 'first body'), ('three', 'third body'), (NULL, 'no title');""",
        (("notes", "body"),),
        ("SELECT * FROM notes ORDER BY id",
         # Refused: before the writes that follow, which set changes() again on both sides.
         "INSERT INTO notes(title, body, loud) VALUES ('x', 'y', 'z')",
         "UPDATE notes SET title_size = 1",
         "INSERT INTO notes(title, body) VALUES ('fourth', 'body four')",
         "UPDATE notes SET title = 'renamed' WHERE id = 1",
         "UPDATE notes SET body = 'new body' WHERE id = 2",
         "SELECT id, title_size, loud FROM notes WHERE title_size > 3 ORDER BY id",
         "SELECT * FROM notes ORDER BY id")),
    "defaults": Scenario(
        """CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT DEFAULT 'nothing yet',
            author TEXT NOT NULL DEFAULT 'anon', stars INTEGER DEFAULT 3, made TEXT DEFAULT ('d' || (1 + 1)),
            flag DEFAULT NULL);""",
        (("notes", "body"),),
        ("INSERT INTO notes(id) VALUES (1)",
         "INSERT INTO notes(body) VALUES ('with a body')",
         "INSERT INTO notes DEFAULT VALUES",
         "INSERT INTO notes(body, stars, flag) VALUES ('stars given', 5, 'f')",
         "INSERT INTO notes(body) SELECT body || ' again' FROM notes WHERE id <= 2",
         "UPDATE notes SET stars = NULL WHERE id = 1",
         "SELECT * FROM notes ORDER BY id")),
    "conflicts and constraints": Scenario(
        """CREATE TABLE notes(id INTEGER PRIMARY KEY, slug TEXT UNIQUE, body TEXT,
            stars INTEGER NOT NULL CHECK (stars BETWEEN 0 AND 5));
        INSERT INTO notes(slug, body, stars) VALUES ('a', 'alpha', 1), ('b', 'beta', 2), ('c', 'gamma', 3);""",
        (("notes", "body"),),
        ("INSERT OR REPLACE INTO notes(slug, body, stars) VALUES ('a', 'alpha replaced', 4)",
         "INSERT OR IGNORE INTO notes(slug, body, stars) VALUES ('b', 'ignored', 0)",
         "INSERT OR IGNORE INTO notes(slug, body, stars) VALUES ('d', 'kept', 0)",
         "INSERT OR FAIL INTO notes(slug, body, stars) VALUES ('e', 'e kept', 1), ('c', 'fails', 1), ('f', 'never', 1)",
         "INSERT OR ABORT INTO notes(slug, body, stars) VALUES ('g', 'g undone', 1), ('c', 'fails', 1)",
         "INSERT INTO notes(slug, body, stars) VALUES ('c', 'duplicate', 1)",
         "INSERT OR REPLACE INTO notes(id, slug, body, stars) VALUES (2, 'b2', 'replaced by its key', 2)",
         # Conflicts with one row by key and another by slug: both go.
         "REPLACE INTO notes(id, slug, body, stars) VALUES (3, 'd', 'two rows replaced', 3)",
         "UPDATE OR REPLACE notes SET slug = 'b2' WHERE slug = 'e'",
         "UPDATE OR IGNORE notes SET stars = stars + 3",
         "UPDATE notes SET slug = 'same for all'",
         "UPDATE notes SET stars = 9 WHERE slug = 'b2'",
         "INSERT INTO notes(slug, body, stars) VALUES ('h', 'no stars', NULL)",
         "INSERT OR REPLACE INTO notes(slug, body, stars) VALUES ('i', 'no stars either', NULL)",
         "INSERT INTO notes(slug, body, stars) VALUES ('j', 'too many', 6)",
         "INSERT OR IGNORE INTO notes(slug, body, stars) VALUES ('k', 'ignored check', 6), ('l', 'kept', 5)",
         "BEGIN",
         "INSERT INTO notes(slug, body, stars) VALUES ('m', 'rolled back by the next', 1)",
         "INSERT OR ROLLBACK INTO notes(slug, body, stars) VALUES ('a', 'conflict', 1)",
         "COMMIT",
         "SELECT * FROM notes ORDER BY id")),
    "triggers": Scenario(
        """CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, author TEXT DEFAULT 'anon');
        CREATE TABLE audit(n INTEGER PRIMARY KEY, op TEXT, note INTEGER, detail TEXT);
        CREATE TRIGGER notes_skip BEFORE INSERT ON notes WHEN NEW.author = 'nobody'
            BEGIN SELECT RAISE(IGNORE); END;
        CREATE TRIGGER notes_inserted AFTER INSERT ON notes
            BEGIN INSERT INTO audit(op, note, detail) VALUES ('insert', NEW.id, NEW.author); END;
        CREATE TRIGGER notes_updating BEFORE UPDATE ON notes
            BEGIN INSERT INTO audit(op, note) VALUES ('before update', OLD.id); END;
        CREATE TRIGGER notes_author AFTER UPDATE OF author ON notes
            BEGIN INSERT INTO audit(op, note, detail) VALUES ('author', NEW.id, OLD.author || '>' || NEW.author); END;
        CREATE TRIGGER notes_kept BEFORE DELETE ON notes WHEN OLD.author = 'keep'
            BEGIN SELECT RAISE(ABORT, 'this note is kept'); END;
        CREATE TRIGGER notes_deleted AFTER DELETE ON notes
            BEGIN INSERT INTO audit(op, note) VALUES ('delete', OLD.id); END;
        INSERT INTO notes(body, author) VALUES ('one', 'ann'), ('two', 'bob'), ('three', 'keep'), ('four', 'dan');""",
        (("notes", "body"),),
        ("INSERT INTO notes(body) VALUES ('five'), ('six')",
         Uncounted("INSERT INTO notes(body, author) VALUES ('skipped', 'nobody')"),
         "UPDATE notes SET body = 'only the body' WHERE id = 1",
         "UPDATE notes SET author = 'eve' WHERE id <= 2",
         "UPDATE notes SET author = author WHERE id = 4",
         "DELETE FROM notes WHERE id IN (2, 4)",
         "DELETE FROM notes WHERE id >= 3",
         "INSERT OR REPLACE INTO notes(id, body) VALUES (1, 'replaced')",
         "SELECT op, note, detail FROM audit ORDER BY n")),
    "foreign keys": Scenario(
        # Made transparent with foreign keys off, then used with them on.
        """PRAGMA foreign_keys = OFF;
        CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);
        CREATE TABLE comments(id INTEGER PRIMARY KEY, note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
            said TEXT);
        CREATE TABLE pins(note_id INTEGER PRIMARY KEY REFERENCES notes(id));
        INSERT INTO notes VALUES (1, 'one'), (2, 'two'), (3, 'three');
        INSERT INTO comments(note_id, said) VALUES (1, 'c1'), (1, 'c2'), (2, 'c3'), (3, 'c4');
        INSERT INTO pins VALUES (3);""",
        (("notes", "body"),),
        ("PRAGMA foreign_keys = ON",
         "DELETE FROM notes WHERE id = 1",
         "DELETE FROM notes WHERE id = 3",
         "INSERT INTO comments(note_id, said) VALUES (99, 'orphan')",
         "INSERT INTO comments(note_id, said) VALUES (2, 'on two')",
         "UPDATE notes SET body = 'two changed' WHERE id = 2",
         "INSERT INTO notes(id, body) VALUES (4, 'four')",
         "INSERT INTO comments(note_id, said) VALUES (4, 'on four')",
         "INSERT OR REPLACE INTO notes(id, body) VALUES (2, 'two replaced')",
         "DELETE FROM pins",
         "DELETE FROM notes WHERE id = 3",
         "PRAGMA foreign_key_check",
         "SELECT c.said, n.body FROM comments c JOIN notes n ON n.id = c.note_id ORDER BY c.id")),
    "rowids": Scenario(
        # tags has no key at all: its rows are found by rowid alone. (INSERT ... RETURNING is tested on
        # its own: a virtual table gives back what the INSERT gave, not the keys and defaults filled in.)
        """CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, author TEXT DEFAULT 'anon');
        CREATE TABLE tags(name TEXT, body TEXT);
        INSERT INTO tags VALUES ('first', 'the first tag');""",
        (("notes", "body"), ("tags", "body")),
        ("INSERT INTO notes(body) VALUES ('r1')",
         "INSERT INTO notes(body, author) VALUES ('r2', 'me'), ('r3', 'you')",
         "INSERT INTO tags(name, body) VALUES ('t', 'tag body')",
         "INSERT INTO notes(id, body) VALUES (100, 'a hundred')",
         "INSERT INTO notes(body) VALUES ('after a hundred')",
         "INSERT INTO tags VALUES ('u', 'u body')",
         "UPDATE notes SET body = 'x' WHERE id = 1",
         "INSERT INTO notes(body) SELECT body FROM tags ORDER BY rowid",
         "INSERT INTO notes(body) VALUES ('expressions')",
         "DELETE FROM tags WHERE name = 'first'",
         "INSERT INTO tags(name, body) VALUES ('v', 'v body')",
         "SELECT rowid, * FROM tags ORDER BY rowid")),
    "transactions": Scenario(
        """CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, n INTEGER);
        INSERT INTO notes(body, n) VALUES ('one', 1), ('two', 2), ('three', 3);""",
        (("notes", "body"),),
        ("BEGIN",
         "INSERT INTO notes(body, n) VALUES ('in the transaction', 4)",
         "UPDATE notes SET body = 'changed in it' WHERE n = 1",
         "DELETE FROM notes WHERE n = 2",
         "SELECT * FROM notes ORDER BY id",
         "ROLLBACK",
         "SELECT * FROM notes ORDER BY id",
         "SAVEPOINT outer_one",
         "INSERT INTO notes(body, n) VALUES ('kept', 5)",
         "SAVEPOINT inner_one",
         "UPDATE notes SET body = 'undone' WHERE n = 3",
         "INSERT INTO notes(body, n) VALUES ('undone too', 6)",
         "ROLLBACK TO inner_one",
         "UPDATE notes SET body = 'done' WHERE n = 1",
         "RELEASE outer_one",
         "BEGIN",
         "INSERT INTO notes(id, body, n) VALUES (1, 'a duplicate key fails alone', 7)",
         "INSERT INTO notes(body, n) VALUES ('committed', 8)",
         "COMMIT",
         "SELECT * FROM notes ORDER BY id")),
    "views": Scenario(
        """CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);
        CREATE TABLE comments(id INTEGER PRIMARY KEY, note_id INTEGER, said TEXT);
        CREATE VIEW recent AS SELECT id, body, length(body) AS size FROM notes WHERE id > 1;
        CREATE VIEW talk AS SELECT n.body, c.said FROM notes n JOIN comments c ON c.note_id = n.id;
        CREATE TRIGGER comments_mark AFTER INSERT ON comments
            BEGIN UPDATE notes SET body = body || ' (commented)' WHERE id = NEW.note_id; END;
        INSERT INTO notes VALUES (1, 'one'), (2, 'two'), (3, 'three');
        INSERT INTO comments(note_id, said) VALUES (2, 'nice');""",
        (("notes", "body"),),
        ("SELECT * FROM recent ORDER BY id",
         "INSERT INTO comments(note_id, said) VALUES (3, 'marks three')",
         "SELECT * FROM talk ORDER BY said",
         "SELECT id FROM recent WHERE body LIKE '%commented%' ORDER BY id")),
}


def build(path, scenario, transparent):
    connection = connect(path)
    connection.execute(scenario.schema).fetchall()
    if transparent:
        for table, column in scenario.enable:
            assert value(connection, "SELECT tarvex_enable(?, ?)", table, column) == 1
        # Every row a record, so that the steps read records rather than texts waiting for maintenance.
        assert json.loads(value(connection, "SELECT tarvex_maintenance()"))["done"]
    return connection


def snapshot_queries(connection):
    """A query for every table and view an application sees, with rowids for the tables."""
    queries = []
    for kind, name in connection.execute(
            "SELECT type, name FROM sqlite_schema WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite%' "
            "AND name NOT LIKE 'tarvex%' AND name NOT LIKE '\\_tarvex%' ESCAPE '\\' ORDER BY name"):
        queries.append(f'SELECT rowid, * FROM "{name}" ORDER BY rowid' if kind == "table"
                       else f'SELECT * FROM "{name}" ORDER BY 1, 2')
    return queries


# Not total_changes(): it counts each row written through a virtual table twice, as documented
# (test_total_changes_counts_a_row_twice_and_changes_once).
@dataclasses.dataclass
class Outcome:
    rows: list | None
    error: str | None  # the APSW exception's class
    changes: int
    last_insert_rowid: int


def run_step(connection, step):
    try:
        rows, error = connection.execute(step).fetchall(), None
    except apsw.Error as exception:
        rows, error = None, type(exception).__name__
    return Outcome(rows, error, connection.changes(), connection.last_insert_rowid())


def refused_before_running(connection, step):
    """Whether SQLite refuses the statement when preparing it, as it does writing a generated column.

    Such a statement leaves changes() as it was; a virtual table can refuse only while running."""
    try:
        connection.execute("EXPLAIN " + step).fetchall()
    except apsw.Error:
        return True
    return False


@pytest.fixture
def twins(tmp_path):
    """Builds a scenario in two files: plain.db as it is, transparent.db with its columns enabled."""
    def make(scenario):
        paths = tmp_path / "plain.db", tmp_path / "transparent.db"
        for path, transparent in zip(paths, (False, True)):
            build(path, scenario, transparent).close()
        return paths
    return make


def declared_columns(connection, table):
    # Hidden columns (1) would be the table's own business; generated ones (2, 3) are the plain table's columns.
    return list(connection.execute("SELECT name, type FROM pragma_table_xinfo(?) WHERE hidden <> 1", (table,)))


@pytest.mark.parametrize("name", SCENARIOS)
def test_same_answers_through_apsw(name, twins):
    scenario = SCENARIOS[name]
    plain, transparent = (connect(path) for path in twins(scenario))
    # Every difference at once: the first rarely tells the whole story.
    differences = []

    def compare(what, expected, got):
        if got != expected:
            differences.append(f"{what}\n    plain:       {expected}\n    transparent: {got}")

    for step in scenario.steps:
        expected, got = run_step(plain, step), run_step(transparent, step)
        if isinstance(step, Uncounted) or expected.error and refused_before_running(plain, step):
            expected.changes = got.changes
        compare(step, expected, got)
    for query in snapshot_queries(plain):
        compare(query, run_step(plain, query).rows, run_step(transparent, query).rows)
    for table, column in scenario.enable:
        compare(f"columns of {table}", declared_columns(plain, table), declared_columns(transparent, table))
        # The texts are stored as records: the table is transparent, not plain under another name.
        stored = {type(row[0]).__name__ for row in transparent.execute(f'SELECT "{column}" FROM "_tarvex_{table}"')}
        compare(f"records stored in {column}", True, "bytes" in stored)
    assert not differences, "\n".join(differences)


ERROR_LINE = re.compile(r"near line (\d+)")


def run_shell(path, script):
    """The shell's output and the lines of the statements that failed; it goes on after each."""
    out, errors = shell(path, script, load=True, bail=False)
    return out, sorted(int(line) for line in ERROR_LINE.findall(errors))


def by_step(output, steps, uncounted):
    """The shell's output cut at the markers that open each step: {step: (its rows, changes() unless the
    step is uncounted, last_insert_rowid())}."""
    parts = re.split(r"^'step (\d+)'$", output, flags=re.MULTILINE)
    answers = {}
    for number, text in zip(parts[1::2], parts[2::2]):
        rows, after = text.strip().rpartition("\n")[::2]
        _, changes, rowid = after.split(",")
        step = steps[int(number)]
        answers[step] = (rows, None if step in uncounted else int(changes), int(rowid))
    return answers


@pytest.mark.parametrize("name", SCENARIOS)
def test_same_answers_through_the_sqlite3_shell(name, twins):
    scenario = SCENARIOS[name]
    paths = twins(scenario)
    plain = connect(paths[0])
    snapshot = snapshot_queries(plain)
    plain.close()
    # One statement a line, so that an error's line number names its step.
    steps = [" ".join(step.split()) for step in scenario.steps] + snapshot
    uncounted = {" ".join(step.split()) for step in scenario.steps if isinstance(step, Uncounted)}
    lines = [".mode quote"]
    for number, step in enumerate(steps):
        lines += [f"SELECT 'step {number}';", step + ";", "SELECT 'after', changes(), last_insert_rowid();"]
    script = "\n".join(lines) + "\n"
    (plain_out, plain_errors), (transparent_out, transparent_errors) = (run_shell(path, script) for path in paths)
    assert transparent_errors == plain_errors, "the statements that failed, by line"
    expected, got = by_step(plain_out, steps, uncounted), by_step(transparent_out, steps, uncounted)
    differences = [f"{step}\n    plain:       {expected[step]!r}\n    transparent: {got.get(step)!r}"
                   for step in steps if got.get(step) != expected[step]]
    assert not differences, "\n".join(differences)


# ---- what a transparent table refuses that a plain table would do ----

@pytest.fixture
def notes():
    return make_table(connect(), [(1, "first text"), (2, "second text")],
                      columns="id INTEGER PRIMARY KEY, body TEXT, author TEXT NOT NULL DEFAULT 'anon', "
                              "mood TEXT DEFAULT 'calm'")


@pytest.mark.parametrize(("statement", "message"), [
    ("INSERT INTO notes(id, body) VALUES (1, 'x') ON CONFLICT(id) DO UPDATE SET body = excluded.body", "UPSERT"),
    ("INSERT INTO notes(id, body) VALUES (1, 'x') ON CONFLICT DO NOTHING", "UPSERT"),
    ("UPDATE notes SET body = 'x' RETURNING id", "RETURNING"),
    ("DELETE FROM notes RETURNING id", "RETURNING"),
    ("CREATE TRIGGER late AFTER INSERT ON notes BEGIN SELECT 1; END", "virtual table"),
    ("ALTER TABLE notes ADD COLUMN extra TEXT", "virtual table"),
])
def test_what_a_virtual_table_cannot_do_is_refused(notes, statement, message):
    before = list(notes.execute("SELECT * FROM notes ORDER BY id")), schema_of(notes)
    with pytest.raises(apsw.SQLError, match=message):
        notes.execute(statement).fetchall()
    assert (list(notes.execute("SELECT * FROM notes ORDER BY id")), schema_of(notes)) == before


@pytest.mark.parametrize("statement", [
    "INSERT INTO notes(id, body) VALUES (3, 42)",
    "INSERT INTO notes(id, body) VALUES (3, 2.5)",
    "INSERT INTO notes(id, body) VALUES (3, x'0102')",
    "UPDATE notes SET body = 42 WHERE id = 1",
])
def test_a_value_other_than_text_is_refused_naming_the_column(notes, statement):
    before = list(notes.execute("SELECT * FROM notes ORDER BY id"))
    with pytest.raises(apsw.Error) as refused:
        notes.execute(statement).fetchall()
    message = str(refused.value)
    assert "body" in message and "notes" in message and "tarvex_compress" not in message, message
    assert list(notes.execute("SELECT * FROM notes ORDER BY id")) == before


def test_an_explicit_null_takes_the_columns_default(notes):
    # A virtual table is given NULL for a column left out: it cannot tell the two apart.
    notes.execute("INSERT INTO notes(id, body, author, mood) VALUES (3, 'nulls given', NULL, NULL)")
    notes.execute("INSERT INTO notes(id, body) VALUES (4, 'left out')")
    assert list(notes.execute("SELECT * FROM notes WHERE id >= 3 ORDER BY id")) == [
        (3, "nulls given", "anon", "calm"), (4, "left out", "anon", "calm")]


def test_a_column_is_added_to_the_backing_table_and_shows(tmp_path):
    path = tmp_path / "db.sqlite"
    connection = make_table(connect(path), [(1, "one")])
    connection.execute("ALTER TABLE _tarvex_notes ADD COLUMN extra TEXT DEFAULT 'x'")
    assert list(connection.execute("SELECT * FROM notes")) == [(1, "one", "x")]
    connection.execute("INSERT INTO notes(id, body, extra) VALUES (2, 'two', 'given')")
    connection.execute("UPDATE notes SET extra = 'changed' WHERE id = 1")
    expected = [(1, "one", "changed"), (2, "two", "given")]
    assert list(connection.execute("SELECT * FROM notes ORDER BY id")) == expected
    assert list(connect(path).execute("SELECT * FROM notes ORDER BY id")) == expected


# ---- what a virtual table answers otherwise, as documented ----

@pytest.mark.parametrize(("statement", "rows"), [
    ("INSERT INTO notes(id, body) VALUES (3, 'third'), (4, 'fourth')", 2),
    ("INSERT INTO notes(body) SELECT body || ' again' FROM notes", 2),
    ("UPDATE notes SET author = 'ann'", 2),
    ("UPDATE notes SET body = 'one body' WHERE id = 1", 1),
    ("INSERT OR REPLACE INTO notes(id, body) VALUES (1, 'replaced')", 1),
    ("INSERT OR IGNORE INTO notes(id, body) VALUES (1, 'ignored'), (9, 'nine')", 1),
    ("DELETE FROM notes", 2),
])
def test_total_changes_counts_a_row_twice_and_changes_once(notes, statement, rows):
    # SQLite counts the row the virtual table writes to its backing table too; no API keeps it from that.
    before = notes.total_changes()
    notes.execute(statement)
    assert (notes.changes(), notes.total_changes() - before) == (rows, 2 * rows)


@pytest.mark.parametrize(("statement", "returned", "stored"), [
    # The key SQLite assigns and the DEFAULTs left out come back NULL: SQLite lets a virtual table fill in neither.
    ("INSERT INTO notes(body) VALUES ('new') RETURNING id, body, author, mood",
     [(None, "new", None, None)], [(3, "new", "anon", "calm")]),
    ("INSERT INTO notes(id, body, author) VALUES (10, 'given', 'me') RETURNING *",
     [(10, "given", "me", None)], [(10, "given", "me", "calm")]),
    ("INSERT INTO notes(body, author) VALUES ('a', 'x'), ('b', 'y') RETURNING upper(body), author, id * 2",
     [("A", "x", None), ("B", "y", None)], [(4, "b", "y", "calm")]),
])
def test_insert_returning_gives_what_the_insert_gave(notes, statement, returned, stored):
    assert notes.execute(statement).fetchall() == returned
    # What the documentation offers instead: the row read back by last_insert_rowid().
    assert list(notes.execute("SELECT * FROM notes WHERE id = ?", (notes.last_insert_rowid(),))) == stored


# ---- what tarvex_enable refuses ----

@pytest.mark.parametrize(("setup", "why"), [
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT UNIQUE)", "UNIQUE"),
    ("CREATE TABLE t(body TEXT PRIMARY KEY, n INTEGER)", "PRIMARY KEY"),
    ("CREATE TABLE t(a TEXT, body TEXT, PRIMARY KEY (a, body))", "PRIMARY KEY"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, tag TEXT, body TEXT); CREATE UNIQUE INDEX t_tag ON t(tag, body)",
     "UNIQUE|index"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT CHECK (length(body) < 100))", "CHECK"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT, CHECK (body <> 'x'))", "CHECK"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT, size INTEGER GENERATED ALWAYS AS (length(body)))",
     "generated"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT); CREATE TABLE log(x);"
     "CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES (NEW.body); END", "trigger"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT, n INTEGER); CREATE TABLE log(x);"
     "CREATE TRIGGER t_when AFTER UPDATE ON t WHEN OLD.body IS NOT NEW.body BEGIN INSERT INTO log VALUES (1); END",
     "trigger"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body INTEGER)", "number|affinity"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body FLOATING POINT)", "number|affinity"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body DOUBLE)", "number|affinity"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body DECIMAL(8, 2))", "number|affinity"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO t VALUES (1, 'text'), (2, x'00')", "blob"),
    ("CREATE TABLE t(id INTEGER PRIMARY KEY, body); INSERT INTO t VALUES (1, 'text'), (2, 42)", "integer"),
    ("CREATE TABLE t(k TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID", "WITHOUT ROWID"),
])
def test_enable_refuses_saying_why_and_leaves_the_schema(setup, why):
    connection = connect()
    connection.execute(setup).fetchall()
    before = schema_of(connection)
    with pytest.raises(apsw.SQLError, match=f"(?i){why}"):
        connection.execute("SELECT tarvex_enable('t', 'body')").fetchall()
    assert schema_of(connection) == before


@pytest.mark.parametrize("declared", ["TEXT", "", "BLOB", "VARCHAR(80)", "CLOB"])
def test_enable_takes_text_and_untyped_columns(declared):
    connection = make_table(connect(), [(1, "one")], table="t", columns=f"id INTEGER PRIMARY KEY, body {declared}")
    connection.execute("INSERT INTO t VALUES (2, 'two')")
    assert list(connection.execute("SELECT * FROM t ORDER BY id")) == [(1, "one"), (2, "two")]
    assert value(connection, "SELECT type FROM pragma_table_info('t') WHERE name = 'body'") == declared


# ---- the table's life ----

LIFE_SCHEMA = """
PRAGMA foreign_keys = OFF;
CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, author TEXT DEFAULT 'anon');
CREATE TABLE comments(id INTEGER PRIMARY KEY, note_id INTEGER REFERENCES notes(id) ON DELETE CASCADE, said TEXT);
CREATE TABLE audit(n INTEGER PRIMARY KEY, op TEXT, note INTEGER);
CREATE TRIGGER notes_inserted AFTER INSERT ON notes BEGIN INSERT INTO audit(op, note) VALUES ('insert', NEW.id); END;
CREATE TRIGGER notes_updated AFTER UPDATE ON notes BEGIN INSERT INTO audit(op, note) VALUES ('update', NEW.id); END;
CREATE TRIGGER notes_deleted AFTER DELETE ON notes BEGIN INSERT INTO audit(op, note) VALUES ('delete', OLD.id); END;
"""


def audit(connection):
    return list(connection.execute("SELECT op, note FROM audit ORDER BY n"))


def test_maintenance_and_disable_recode_without_triggers_and_keep_child_keys(tmp_path):
    connection = connect(tmp_path / "db.sqlite")
    connection.execute(LIFE_SCHEMA)
    texts = [f"note {number}: the printer on floor {number % 4} jams when the tray is full" for number in range(300)]
    with connection:
        for number, text in enumerate(texts):
            connection.execute("INSERT INTO notes(id, body) VALUES (?, ?)", (number, text))
            connection.execute("INSERT INTO comments(note_id, said) VALUES (?, 'seen')", (number,))
    connection.execute("SELECT tarvex_enable('notes', 'body')")
    connection.execute("PRAGMA foreign_keys = ON")
    connection.execute("UPDATE notes SET author = 'ann' WHERE id = 1")
    connection.execute("INSERT INTO notes(id, body) VALUES (300, 'a new note')")
    texts.append("a new note")
    fired = audit(connection)
    assert fired[-2:] == [("update", 1), ("insert", 300)]
    report = json.loads(value(connection, "SELECT tarvex_maintenance()"))
    assert report["done"] and report["rows"] >= 299
    assert audit(connection) == fired
    assert value(connection, "SELECT count(*) FROM _tarvex_notes WHERE typeof(body) = 'text'") == 0

    connection.execute("DELETE FROM notes WHERE id = 5")
    assert value(connection, "SELECT count(*) FROM comments WHERE note_id = 5") == 0
    del texts[5]
    fired = audit(connection)
    assert fired[-1] == ("delete", 5)

    assert value(connection, "SELECT tarvex_disable('notes', 'body')") == 1
    assert audit(connection) == fired
    assert value(connection, "SELECT type FROM sqlite_schema WHERE name = 'notes'") == "table"
    assert value(connection, "SELECT count(*) FROM sqlite_schema WHERE name LIKE '%tarvex_notes%'") == 0
    assert [row[0] for row in connection.execute("SELECT body FROM notes ORDER BY id")] == texts
    assert value(connection, "SELECT count(*) FROM notes WHERE typeof(body) <> 'text'") == 0
    assert list(connection.execute('SELECT "table" FROM pragma_foreign_key_list(\'comments\')')) == [("notes",)]
    assert list(connection.execute("PRAGMA foreign_key_check")) == []
    connection.execute("DELETE FROM notes WHERE id = 6")
    assert value(connection, "SELECT count(*) FROM comments WHERE note_id = 6") == 0
    assert audit(connection)[-1] == ("delete", 6)
    # The table's own triggers are on the plain table again, one of each.
    assert sorted(row[0] for row in connection.execute(
        "SELECT name FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'notes'")) == [
        "notes_deleted", "notes_inserted", "notes_updated"]


def registry_names(connection):
    if not value(connection, "SELECT count(*) FROM sqlite_schema WHERE name = 'tarvex_columns'"):
        return set()
    return {str(field).lower() for row in connection.execute("SELECT * FROM tarvex_columns") for field in row}


def test_drop_table_takes_the_backing_table_and_registry_along():
    connection = make_table(connect(), [(1, "one")])
    make_table(connection, [(1, "kept")], table="others")
    connection.execute("DROP TABLE notes")
    assert [row[0] for row in connection.execute(
        "SELECT name FROM sqlite_schema WHERE name LIKE '%notes%'")] == []
    assert "notes" not in registry_names(connection) and "others" in registry_names(connection)
    # The name is free for a new table, which can be made transparent in turn.
    make_table(connection, [(7, "new")])
    assert list(connection.execute("SELECT * FROM notes")) == [(7, "new")]
    assert list(connection.execute("SELECT * FROM others")) == [(1, "kept")]
    assert json.loads(value(connection, "SELECT tarvex_maintenance()"))["done"]


def test_rename_keeps_the_table_transparent(tmp_path):
    path = tmp_path / "db.sqlite"
    connection = make_table(connect(path), [(1, "one"), (2, "two")])
    connection.execute("ALTER TABLE notes RENAME TO n2")
    connection.execute("INSERT INTO n2 VALUES (3, 'three')")
    connection.execute("UPDATE n2 SET body = 'one changed' WHERE id = 1")
    expected = [(1, "one changed"), (2, "two"), (3, "three")]
    assert list(connection.execute("SELECT * FROM n2 ORDER BY id")) == expected
    assert value(connection, "SELECT count(*) FROM sqlite_schema WHERE name = 'notes'") == 0
    assert "n2" in registry_names(connection) and "notes" not in registry_names(connection)
    assert json.loads(value(connection, "SELECT tarvex_maintenance()"))["done"]
    assert list(connect(path).execute("SELECT * FROM n2 ORDER BY id")) == expected
    connection.execute("SELECT tarvex_disable('n2', 'body')")
    assert value(connection, "SELECT type FROM sqlite_schema WHERE name = 'n2'") == "table"
    assert list(connection.execute("SELECT * FROM n2 ORDER BY id")) == expected
