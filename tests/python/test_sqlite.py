"""The SQLite extension through real hosts: APSW, the sqlite3 shell, and the
standard library's sqlite3 where it can load extensions."""

import json
import sqlite3

import apsw
import pytest

import tarvex
import tarvex.sqlite
from sqlite_support import changelog_lines, column, connect, make_table, schema_of, shell, value

TEXTS = [
    "",
    "a",
    "The quick brown fox jumps over the lazy dog.",
    "emoji 🦊 and accents: café, naïve, Ελληνικά",
    "NUL \x00 inside",
    "  leading and trailing whitespace \n",
    "Fix the build on armel (closes: #123456). " * 400,
]
CHANGELOG_LINES = changelog_lines(300)


def make_notes(connection, rows=TEXTS):
    """A plain notes table whose rows each have their own author, so that a row mixed up with another shows."""
    make_table(connection, [(number, text, f"user{number}") for number, text in enumerate(rows)],
               columns="id INTEGER PRIMARY KEY, body TEXT, author TEXT NOT NULL DEFAULT 'anon'", transparent=None)


def test_codec_functions_round_trip_every_kind_of_text():
    connection = connect()
    for text in TEXTS:
        record = value(connection, "SELECT tarvex_compress(?)", text)
        assert value(connection, "SELECT tarvex_decompress(?)", record) == text
        assert tarvex.sqlite.decode_record(record) == text
        # Never larger than the text and its one byte of header.
        assert len(record) <= len(text.encode()) + 1
    assert value(connection, "SELECT tarvex_compress(NULL)") is None
    assert value(connection, "SELECT tarvex_decompress(NULL)") is None


def test_short_incompressible_texts_are_stored_as_they_are():
    connection = connect()
    assert value(connection, "SELECT hex(tarvex_compress('hi'))") == "006869"
    assert value(connection, "SELECT hex(tarvex_compress(''))") == "00"


@pytest.mark.parametrize(("query", "message"), [
    ("SELECT tarvex_compress(5)", "tarvex_compress takes TEXT, not INTEGER"),
    ("SELECT tarvex_compress(x'00')", "tarvex_compress takes TEXT, not BLOB"),
    ("SELECT tarvex_decompress('text')", "not a tarvex record: a record is a BLOB, not TEXT"),
    ("SELECT tarvex_decompress(x'')", "not a tarvex record: it is empty"),
    ("SELECT tarvex_decompress(x'0142')", "corrupt tarvex stream"),
    # The header's impossible lengths are damage like any other.
    ("SELECT tarvex_decompress(x'01000520')", "^corrupt tarvex stream: vector too long$"),
    ("SELECT tarvex_decompress(x'01008080808008')", "^corrupt tarvex stream: string too long$"),
    ("SELECT tarvex_decompress(x'05ffff')", "tarvex model 4 is not in the tarvex_models table of database \"main\""),
    ("SELECT tarvex_decompress(x'ff')", "not a tarvex record: its model number is cut off"),
    ("SELECT tarvex_decompress(x'ff0100')", "not a tarvex record: its model number is out of range"),
    ("SELECT tarvex_decompress(x'ff808000')", "not a tarvex record: its model number is not in its shortest form"),
    ("SELECT tarvex_decompress(x'ffffffffffffffffffff7f')", "not a tarvex record: its model number is too long"),
    ("SELECT tarvex_compress('x', 'deadbeef')", "no tarvex model deadbeef in the tarvex_models table"),
    ("SELECT tarvex_compress('x', 7)", "tarvex model 7 is not in the tarvex_models table"),
    ("SELECT tarvex_compress('x', 1.5)", "a model is named by its id (TEXT) or number (INTEGER), not REAL"),
    ("SELECT tarvex_train('nowhere', 'body')", 'no column "body" in table "nowhere"'),
    ("SELECT tarvex_train('t', 'body', 0)", "max_samples must be a positive INTEGER"),
    ("SELECT tarvex_enable('nowhere', 'body')", 'no table "nowhere"'),
    ("SELECT tarvex_disable('t', 'body')", 'column "body" of "t" is not transparent'),
    ("SELECT tarvex_maintenance(-1)", "seconds must be a number of 0 or more"),
])
def test_bad_calls_are_sql_errors_with_tarvex_messages(query, message):
    connection = connect()
    connection.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)")
    with pytest.raises(apsw.SQLError, match=message.replace("(", r"\(").replace(")", r"\)")):
        connection.execute(query).fetchall()


def test_trained_model_is_stored_and_named_by_records(tmp_path):
    connection = connect(tmp_path / "db.sqlite")
    make_notes(connection, rows=CHANGELOG_LINES)
    model_id = value(connection, "SELECT tarvex_train('notes', 'body', 500)")
    number, stored = next(iter(connection.execute("SELECT number, model FROM tarvex_models WHERE id = ?", (model_id,))))
    assert tarvex.Model.from_bytes(stored).id == model_id
    assert stored[8] == 3, "a model file with the starting counts training learned"
    text = CHANGELOG_LINES[3]
    by_id = value(connection, "SELECT tarvex_compress(?, ?)", text, model_id)
    assert by_id == value(connection, "SELECT tarvex_compress(?, ?)", text, number)
    assert by_id[0] == number + 1
    assert len(by_id) < len(value(connection, "SELECT tarvex_compress(?)", text))
    # Read in another connection (no cache) and outside SQLite.
    assert value(connect(tmp_path / "db.sqlite"), "SELECT tarvex_decompress(?)", by_id) == text
    assert tarvex.sqlite.decode_record(by_id, tarvex.sqlite.read_models(connection)) == text
    with pytest.raises(tarvex.sqlite.UnknownModel, match=f"needs tarvex model {number}"):
        tarvex.sqlite.decode_record(by_id)
    # Training the same texts again stores nothing new.
    assert value(connection, "SELECT tarvex_train('notes', 'body', 500)") == model_id
    assert value(connection, "SELECT count(*) FROM tarvex_models") == 1
    with pytest.raises(apsw.ConstraintError, match="cannot be changed"):
        connection.execute("UPDATE tarvex_models SET model = x'00'")


def test_a_model_number_is_never_given_to_two_models(tmp_path):
    connection = connect(tmp_path / "db.sqlite")
    make_notes(connection, rows=CHANGELOG_LINES[:400])
    connection.execute("BEGIN")
    first = value(connection, "SELECT tarvex_train('notes', 'body')")
    record = value(connection, "SELECT tarvex_compress(?, ?)", CHANGELOG_LINES[0], first)
    connection.execute("ROLLBACK")
    # The number the rolled-back model had goes to a model of other texts;
    # the connection that cached the first must not read the second's records with it.
    other_text = "zebra giraffe okapi zebra giraffe okapi"
    connection.execute("UPDATE notes SET body = ?", (other_text,))
    second = value(connection, "SELECT tarvex_train('notes', 'body')")
    assert second != first
    other = value(connection, "SELECT tarvex_compress(?, ?)", other_text, second)
    assert value(connection, "SELECT tarvex_decompress(?)", other) == other_text
    assert record[0] == other[0]


class TestTransparentTable:
    def test_reads_and_writes_exactly_as_a_plain_table(self, tmp_path):
        connection = connect(tmp_path / "db.sqlite")
        make_notes(connection)
        before = list(connection.execute("SELECT * FROM notes ORDER BY id"))
        assert value(connection, "SELECT tarvex_enable('notes', 'body')") == 1
        assert list(connection.execute("SELECT * FROM notes ORDER BY id")) == before
        connection.execute("INSERT INTO notes(id, body) VALUES (100, ?)", (TEXTS[2],))
        connection.execute("UPDATE notes SET body = ? WHERE id = 1", ("changed text",))
        connection.execute("UPDATE notes SET author = 'z' WHERE id = 2")
        connection.execute("DELETE FROM notes WHERE id = 3")
        expected = {row[0]: row[1:] for row in before}
        expected[100] = (TEXTS[2], "anon")
        expected[1] = ("changed text", expected[1][1])
        expected[2] = (expected[2][0], "z")
        del expected[3]
        assert {row[0]: row[1:] for row in connection.execute("SELECT * FROM notes")} == expected
        stored = dict(connection.execute("SELECT id, body FROM _tarvex_notes"))
        assert isinstance(stored[100], bytes) and isinstance(stored[0], str)  # old rows wait for maintenance
        report = json.loads(value(connection, "SELECT tarvex_maintenance()"))
        assert report["done"] and report["rows"] >= len(TEXTS) - 2
        assert all(isinstance(body, bytes) or body is None
                   for body in column(connection, "SELECT body FROM _tarvex_notes"))
        assert {row[0]: row[1:] for row in connection.execute("SELECT * FROM notes")} == expected
        assert value(connection, "SELECT tarvex_disable('notes', 'body')") == 1
        assert {row[0]: row[1:] for row in connection.execute("SELECT * FROM notes")} == expected
        assert value(connection, "SELECT type FROM sqlite_schema WHERE name = 'notes'") == "table"
        assert column(connection, "SELECT typeof(body) FROM notes WHERE body IS NOT NULL") == ["text"] * len(expected)

    def test_names_that_need_quoting_and_two_columns(self):
        connection = connect()
        connection.execute('CREATE TABLE "odd ""table"" name"(k TEXT PRIMARY KEY, "a b" TEXT, "c""d" TEXT)')
        connection.execute('INSERT INTO "odd ""table"" name" VALUES (\'k1\', \'first text\', \'second text\')')
        connection.execute("SELECT tarvex_enable('odd \"table\" name', 'a b')")
        connection.execute("SELECT tarvex_enable('ODD \"TABLE\" NAME', 'c\"d')")
        connection.execute('INSERT INTO "odd ""table"" name" VALUES (\'k2\', \'third\', \'fourth\')')
        connection.execute('UPDATE "odd ""table"" name" SET "c""d" = \'fifth\' WHERE k = \'k1\'')
        assert list(connection.execute('SELECT * FROM "odd ""table"" name" ORDER BY k')) == [
            ("k1", "first text", "fifth"), ("k2", "third", "fourth")]
        connection.execute("SELECT tarvex_disable('odd \"table\" name', 'a b')")
        connection.execute("SELECT tarvex_disable('odd \"table\" name', 'c\"d')")
        assert list(connection.execute('SELECT * FROM "odd ""table"" name" ORDER BY k')) == [
            ("k1", "first text", "fifth"), ("k2", "third", "fourth")]

    @pytest.mark.parametrize(("setup", "call", "message"), [
        ("CREATE TABLE t(id INTEGER PRIMARY KEY, body INTEGER)", "SELECT tarvex_enable('t', 'body')",
         "is declared INTEGER"),
        ("CREATE TABLE t(body TEXT PRIMARY KEY, x)", "SELECT tarvex_enable('t', 'body')", "is in the PRIMARY KEY"),
        ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT) ; INSERT INTO t VALUES (1, x'00')",
         "SELECT tarvex_enable('t', 'body')", "column \"body\" of \"t\" holds blob values"),
        ("CREATE TABLE t(k TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID", "SELECT tarvex_enable('t', 'body')",
         "WITHOUT ROWID"),
        ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT) ; SELECT tarvex_enable('t', 'body')",
         "SELECT tarvex_enable('t', 'body')", "is transparent already"),
        ("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)", "SELECT tarvex_enable('t', 'nothing')",
         'no column "nothing"'),
    ])
    def test_refusals_leave_the_table_as_it_was(self, setup, call, message):
        connection = connect()
        connection.execute(setup)
        schema = schema_of(connection)
        with pytest.raises(apsw.SQLError, match=message):
            connection.execute(call).fetchall()
        assert schema_of(connection) == schema

    @pytest.mark.parametrize("bad", [5, 2.5, b"\x01\x02"])
    def test_a_value_of_another_type_is_refused_and_nothing_stored(self, bad):
        connection = connect()
        make_notes(connection, rows=TEXTS[:2])
        connection.execute("SELECT tarvex_enable('notes', 'body')")
        with pytest.raises(apsw.SQLError, match='column "body" of "notes" is transparent: it takes TEXT or NULL, not'):
            connection.execute("INSERT INTO notes(id, body) VALUES (50, ?)", (bad,))
        with pytest.raises(apsw.SQLError, match='column "body" of "notes" is transparent: it takes TEXT or NULL, not'):
            connection.execute("UPDATE notes SET body = ? WHERE id = 1", (bad,))
        assert list(connection.execute("SELECT id, body FROM notes ORDER BY id")) == list(enumerate(TEXTS[:2]))

    def test_enable_and_maintenance_roll_back_with_the_callers_transaction(self):
        connection = connect()
        make_notes(connection, rows=CHANGELOG_LINES)
        schema = schema_of(connection)
        connection.execute("BEGIN")
        connection.execute("SELECT tarvex_enable('notes', 'body')")
        connection.execute("SELECT tarvex_maintenance()")
        connection.execute("INSERT INTO notes(id, body) VALUES (99999, 'kept only in the transaction')")
        connection.execute("ROLLBACK")
        assert schema_of(connection) == schema
        assert column(connection, "SELECT body FROM notes ORDER BY id") == CHANGELOG_LINES

    def test_maintenance_trains_a_model_that_pays_and_the_database_shrinks(self, tmp_path):
        path = tmp_path / "db.sqlite"
        connection = connect(path)
        make_notes(connection, rows=CHANGELOG_LINES)
        connection.execute("VACUUM")
        plain_size = path.stat().st_size
        connection.execute("SELECT tarvex_enable('notes', 'body')")
        first = json.loads(value(connection, "SELECT tarvex_maintenance(0)"))
        assert not first["done"]  # no time: the model may be trained, no rows recoded
        report = json.loads(value(connection, "SELECT tarvex_maintenance()"))
        models = first["models"] + report["models"]
        assert len(models) == 1 and report["done"]
        assert report["bytes_after"] < report["bytes_before"] / 2
        assert value(connection, "SELECT model FROM tarvex_columns") == value(
            connection, "SELECT number FROM tarvex_models WHERE id = ?", models[0])
        assert column(connection, "SELECT body FROM notes ORDER BY id") == CHANGELOG_LINES
        # New rows take the trained model at once.
        connection.execute("INSERT INTO notes(id, body) VALUES (99999, ?)", (CHANGELOG_LINES[5],))
        assert value(connection, "SELECT substr(body, 1, 1) FROM _tarvex_notes WHERE id = 99999") == bytes([2])
        with pytest.raises(apsw.ConstraintError, match="still used"):
            connection.execute("DELETE FROM tarvex_models")
        connection.execute("VACUUM")
        assert path.stat().st_size < plain_size
        assert json.loads(value(connection, "SELECT tarvex_maintenance()"))["rows"] == 0

    def test_a_few_rows_get_no_model(self):
        connection = connect()
        make_notes(connection)
        connection.execute("SELECT tarvex_enable('notes', 'body')")
        report = json.loads(value(connection, "SELECT tarvex_maintenance()"))
        assert report["models"] == [] and report["done"]
        assert value(connection, "SELECT count(*) FROM tarvex_models") == 0

    def test_wal_mode_with_two_connections(self, tmp_path):
        path = tmp_path / "db.sqlite"
        writer = connect(path)
        writer.execute("PRAGMA journal_mode = WAL")
        make_notes(writer, rows=CHANGELOG_LINES)
        writer.execute("SELECT tarvex_enable('notes', 'body')")
        reader = connect(path)
        writer.execute("SELECT tarvex_maintenance()")
        reader.execute("BEGIN")
        assert column(reader, "SELECT body FROM notes ORDER BY id") == CHANGELOG_LINES
        writer.execute("UPDATE notes SET body = 'new text' WHERE id = 0")
        # The reader's snapshot holds until it ends its transaction.
        assert value(reader, "SELECT body FROM notes WHERE id = 0") == CHANGELOG_LINES[0]
        reader.execute("COMMIT")
        assert value(reader, "SELECT body FROM notes WHERE id = 0") == "new text"
        assert column(reader, "SELECT body FROM notes WHERE id > 0 ORDER BY id") == CHANGELOG_LINES[1:]


@pytest.mark.parametrize(("record", "error"), [
    (b"", tarvex.CorruptStream),
    (b"\xff", tarvex.CorruptStream),
    (b"\xff\x80\x80\x00", tarvex.CorruptStream),
    (b"\x01\x42", tarvex.CorruptStream),
    (b"\x02\x42", tarvex.sqlite.UnknownModel),
    (b"\x00\xff", UnicodeDecodeError),
])
def test_decode_record_refuses_what_is_no_record(record, error):
    with pytest.raises(error):
        tarvex.sqlite.decode_record(record)


def test_decode_record_keeps_to_max_length():
    record = tarvex.sqlite.decode_record
    connection = connect()
    long_text = TEXTS[-1]
    stored = value(connection, "SELECT tarvex_compress(?)", long_text)
    assert record(stored, max_length=len(long_text.encode())) == long_text
    with pytest.raises(tarvex.OutputTooLong):
        record(stored, max_length=100)
    with pytest.raises(tarvex.OutputTooLong):
        record(b"\x00" + b"x" * 101, max_length=100)


def test_sqlite3_shell_loads_it_by_path_alone(tmp_path):
    path = tarvex.sqlite.loadable_path().removesuffix(".so")
    out, errors = shell(tmp_path / "db.sqlite",
                        f".load {path}\n"
                        "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);\n"
                        "INSERT INTO t(body) VALUES ('The quick brown fox jumps over the lazy dog.');\n"
                        "SELECT tarvex_enable('t', 'body');\n"
                        "SELECT tarvex_decompress(tarvex_compress('emoji 🦊 and café'));\n"
                        "SELECT body FROM t;\n")
    assert out.splitlines() == ["1", "emoji 🦊 and café", "The quick brown fox jumps over the lazy dog."]
    # The extension prints nothing: it answers through SQL alone.
    assert errors.strip() == ""


def test_standard_library_sqlite3():
    connection = sqlite3.connect(":memory:")
    if not hasattr(connection, "enable_load_extension"):
        with pytest.raises(tarvex.TarvexError, match="built without extension loading.*APSW"):
            tarvex.sqlite.load(connection)
        return
    tarvex.sqlite.load(connection)
    record = connection.execute("SELECT tarvex_compress(?)", (TEXTS[3],)).fetchone()[0]
    assert connection.execute("SELECT tarvex_decompress(?)", (record,)).fetchone()[0] == TEXTS[3]
    with pytest.raises(sqlite3.OperationalError, match="not authorized"):
        connection.execute("SELECT load_extension('x')")


@pytest.mark.parametrize(("stored_id", "stored", "message"), [
    ("00000000", b"", "invalid tarvex model"),
    ("00000000", b"\x89TVXM\r\n\x1a" + b"\x02\x00\x00\x00" + b"\xff" * 24, "invalid tarvex model"),
    ("00000000", "builtin", "says id 00000000 but holds the model"),
    ("00000000", "text, not a blob", "invalid tarvex model"),
])
def test_a_damaged_model_row_is_an_error_not_a_wrong_text(stored_id, stored, message):
    """A database from elsewhere may hold anything in tarvex_models: a record naming such a row is refused."""
    connection = connect()
    make_notes(connection, rows=CHANGELOG_LINES[:50])
    model_id = value(connection, "SELECT tarvex_train('notes', 'body')")
    record = value(connection, "SELECT tarvex_compress(?, ?)", CHANGELOG_LINES[0], model_id)
    if stored == "builtin":
        stored = tarvex.Model.builtin().to_bytes()
    # Another connection, with no cache, reads a second row under the record's number.
    other = connect()
    other.execute("CREATE TABLE tarvex_models(number INTEGER PRIMARY KEY, id TEXT, model BLOB)")
    other.execute("INSERT INTO tarvex_models VALUES (?, ?, ?)", (record[0] - 1, stored_id, stored))
    with pytest.raises(apsw.SQLError, match=message):
        other.execute("SELECT tarvex_decompress(?)", (record,)).fetchall()


def test_what_tarvex_writes_for_itself_leaves_last_insert_rowid_alone():
    connection = connect()
    make_notes(connection, rows=changelog_lines(200))
    connection.execute("INSERT INTO notes(id, body) VALUES (5000, 'the last row the caller inserted')")
    for call in ["SELECT tarvex_enable('notes', 'body')", "SELECT tarvex_train('notes', 'body', 300)",
                 "SELECT tarvex_maintenance()", "SELECT tarvex_disable('notes', 'body')"]:
        connection.execute(call).fetchall()
        assert connection.last_insert_rowid() == 5000, call


def test_a_table_an_earlier_release_made_transparent_is_disabled_and_enabled_anew():
    connection = connect()
    # What an earlier release left: the rows in _tarvex_notes, a view with
    # INSTEAD OF triggers in the table's place.
    connection.execute("""
        CREATE TABLE _tarvex_notes(id INTEGER PRIMARY KEY, body TEXT);
        CREATE TABLE tarvex_columns("table" TEXT NOT NULL COLLATE NOCASE, "column" TEXT NOT NULL COLLATE NOCASE,
            model INTEGER NOT NULL DEFAULT 0, checked_rowid INTEGER, tried_rows INTEGER NOT NULL DEFAULT 0,
            PRIMARY KEY ("table", "column")) WITHOUT ROWID;
        INSERT INTO tarvex_columns("table", "column") VALUES ('notes', 'body');
        CREATE VIEW notes AS SELECT id, tarvex_column_text(body) AS body FROM _tarvex_notes;
        CREATE TRIGGER _tarvex_notes_insert INSTEAD OF INSERT ON notes
        BEGIN INSERT INTO _tarvex_notes(id, body) VALUES (NEW.id, tarvex_compress(NEW.body)); END;""")
    connection.execute("INSERT INTO notes VALUES (1, ?)", (TEXTS[2],))
    assert value(connection, "SELECT typeof(body) FROM _tarvex_notes") == "blob"
    assert value(connection, "SELECT tarvex_disable('notes', 'body')") == 1
    assert column(connection, "SELECT type || ' ' || name FROM sqlite_schema WHERE name LIKE '%notes%'") == ["table notes"]
    assert value(connection, "SELECT tarvex_enable('notes', 'body')") == 1
    assert list(connection.execute("SELECT * FROM notes")) == [(1, TEXTS[2])]


def test_enable_and_disable_leave_legacy_alter_table_as_the_caller_set_it():
    connection = connect()
    make_notes(connection)
    connection.execute("PRAGMA legacy_alter_table = ON")
    for call in ["SELECT tarvex_enable('notes', 'body')", "SELECT tarvex_disable('notes', 'body')"]:
        connection.execute(call).fetchall()
        assert value(connection, "PRAGMA legacy_alter_table") == 1, call
