"""Hostile databases: what a database from elsewhere may hold, read through a
transparent table and tarvex_decompress.

Its models table may hold a hundred and fifty valid models that its records
name one after another, rows that lie about their model or hold none, and a
record may claim a huge text. A reader keeps to its model cache (64 MiB)
and to about twice a text, measured in a fresh process (child_measure); a
damaged row is an error, never another text. A models table deleted from or
dropped and made anew never lets a record be read with another model, and a
registry row whose table is gone does not stop maintenance.
"""

from __future__ import annotations

import json
import re

import apsw
import pytest

import tarvex
from child_measure import MIB, run_measured
from sqlite_support import connect, make_table, shell, value

MODEL_CACHE = 64 * MIB
MARGIN = 32 * MIB  # the interpreter's own growth, SQLite's page cache, one model being loaded
TIMEOUT = 300  # seconds: a hang guard
MANY = 150


def record(model, number, text):
    """The record the extension would make of `text` with `model` stored as `number` (1 to 253)."""
    return bytes([number + 1]) + model.compress(text)


OWN_TEXT = "model {n} speaks of item{n} and thing{m} while word{n}x runs over the hill"


def own_text(number):
    return OWN_TEXT.format(n=number, m=number * 7)


def transparent_notes(path):
    """A database with a transparent notes(id, body), made by the extension, for its rows to be replaced by hand."""
    return make_table(connect(path), [(0, "zero")])


def set_record(connection, row, blob):
    # Written into the backing table as a database from elsewhere would hold it.
    connection.execute("INSERT OR REPLACE INTO _tarvex_notes(id, body) VALUES (?, ?)", (row, blob))


# ---- many models ----

@pytest.fixture(scope="module")
def many_models(tmp_path_factory):
    """A database whose tarvex_models holds MANY tiny, different models, and whose rows each name one."""
    path = tmp_path_factory.mktemp("many") / "many.db"
    connection = transparent_notes(path)
    connection.execute("CREATE TABLE hand(id INTEGER PRIMARY KEY, record BLOB)")
    with connection:
        for number in range(1, MANY + 1):
            model = tarvex.train([f"{own_text(number)} {line}" for line in range(5)], min_count=1)
            connection.execute("INSERT INTO tarvex_models(number, id, model) VALUES (?, ?, ?)",
                               (number, model.id, model.to_bytes()))
            made = record(model, number, own_text(number))
            set_record(connection, number, made)
            connection.execute("INSERT INTO hand VALUES (?, ?)", (number, made))
    connection.close()
    return path


@pytest.mark.parametrize("query", ["SELECT id, body FROM notes WHERE id > 0 ORDER BY id",
                                   "SELECT id, tarvex_decompress(record) FROM hand ORDER BY id"],
                         ids=["transparent table", "tarvex_decompress"])
def test_a_hundred_and_fifty_models_keep_to_the_cache(many_models, query):
    setup = f"""
        import apsw, tarvex.sqlite
        connection = apsw.Connection({str(many_models)!r})
        tarvex.sqlite.load(connection)
        connection.execute("SELECT tarvex_decompress(tarvex_compress('warm up the built-in tables'))").fetchall()
    """
    # Twice over: the second pass finds most models evicted and loads them again.
    work = f"""
        for _ in range(2):
            for number, text in connection.execute({query!r}):
                assert text == {OWN_TEXT!r}.format(n=number, m=number * 7), (number, text)
        return number
    """
    measured = run_measured(setup, work, timeout=TIMEOUT)
    assert measured.error is None and measured.result == str(MANY), measured
    assert measured.peak <= MODEL_CACHE + MARGIN, measured.peak / MIB


# ---- a record that claims a huge text ----

BOMB = "8080808001000788d57ffef28b1f"  # 14 bytes that claim 2^28 tokens, then hold a token of no bytes
HUGE_TEXT = "ab " * (32 * MIB)  # 96 MiB, which compresses to a few kilobytes
# About twice the text: the decoded text, with the room the decoder keeps while it grows, and
# SQLite's copy of it.
TEXT_COPIES = 2.5
SLACK = 16 * MIB  # the decoder's tables for the kinds of tokens met, SQLite's pages and statements


@pytest.fixture(scope="module")
def huge_records(tmp_path_factory):
    path = tmp_path_factory.mktemp("huge") / "huge.db"
    connection = transparent_notes(path)
    records = {"honest": b"\x01" + tarvex.compress(HUGE_TEXT), "bomb": b"\x01" + bytes.fromhex(BOMB)}
    connection.execute("CREATE TABLE hand(name TEXT PRIMARY KEY, record BLOB)")
    for row, (name, made) in enumerate(records.items(), 1):
        set_record(connection, row, made)
        connection.execute("INSERT INTO hand VALUES (?, ?)", (name, made))
    connection.close()
    return path


@pytest.mark.parametrize(("name", "query"), [
    ("honest", "SELECT length(body) FROM notes WHERE id = 1"),
    ("honest", "SELECT length(tarvex_decompress(record)) FROM hand WHERE name = 'honest'"),
    ("bomb", "SELECT length(body) FROM notes WHERE id = 2"),
    ("bomb", "SELECT length(tarvex_decompress(record)) FROM hand WHERE name = 'bomb'"),
])
def test_a_claimed_huge_text_costs_about_twice_the_text(huge_records, name, query):
    setup = f"""
        import apsw, tarvex.sqlite
        connection = apsw.Connection({str(huge_records)!r})
        tarvex.sqlite.load(connection)
        # Under SQLite's limit: the claim is not refused before decoding.
        assert connection.limit(apsw.SQLITE_LIMIT_LENGTH, -1) > {len(HUGE_TEXT)}
        connection.execute("SELECT tarvex_decompress(tarvex_compress('warm up the built-in tables'))").fetchall()
    """
    measured = run_measured(setup, f"return connection.execute({query!r}).fetchall()", timeout=TIMEOUT)
    if name == "honest":
        assert measured.error is None and measured.result == f"[({len(HUGE_TEXT)},)]", measured
        bound = TEXT_COPIES * len(HUGE_TEXT) + SLACK
    else:
        assert measured.error is not None and measured.error[0] == "SQLError", measured
        assert "corrupt tarvex stream" in measured.error[1]
        bound = SLACK
    assert measured.peak <= bound, measured.peak / MIB


# ---- damaged rows of tarvex_models ----

def trained_on(texts):
    return tarvex.train(texts * 3, min_count=1)


GOOD = trained_on([f"the printer on floor {n} jams when the tray is full" for n in range(20)])
OTHER = trained_on([f"the zebra at gate {n} eats when the keeper is late" for n in range(20)])
GOOD_TEXT = "the printer on floor 7 jams when the tray is full"

# (number, id, model) as a hostile database stores them; the record names the number and was made by GOOD.
DAMAGED_ROWS = {
    "another model under the id": (1, GOOD.id, OTHER.to_bytes()),
    "the built-in tables under the id": (1, GOOD.id, tarvex.Model.builtin().to_bytes()),
    "no blob": (1, GOOD.id, None),
    "the model as text": (1, GOOD.id, "a model as text"),
    "an empty blob": (1, GOOD.id, b""),
    "a cut model": (1, GOOD.id, GOOD.to_bytes()[:-3]),
    "an id of another type": (1, 7, GOOD.to_bytes()),
}


@pytest.mark.parametrize("damage", DAMAGED_ROWS)
def test_a_damaged_model_row_is_an_error_never_another_text(tmp_path, damage):
    path = tmp_path / "db.sqlite"
    connection = transparent_notes(path)
    made = record(GOOD, 1, GOOD_TEXT)
    set_record(connection, 1, made)
    set_record(connection, 2, b"\x01" + tarvex.compress(GOOD_TEXT))
    connection.close()
    # Another client puts its own models table in place, without the extension's constraints or triggers.
    connection = apsw.Connection(str(path))
    connection.execute("DROP TABLE tarvex_models; CREATE TABLE tarvex_models(number INTEGER PRIMARY KEY, id, model)")
    connection.execute("INSERT INTO tarvex_models VALUES (?, ?, ?)", DAMAGED_ROWS[damage])
    connection.close()
    for query, parameters in [("SELECT body FROM notes WHERE id = 1", ()),
                              ("SELECT tarvex_decompress(?)", (made,))]:
        reader = connect(path)  # nothing cached
        with pytest.raises(apsw.SQLError, match="model"):
            reader.execute(query, parameters).fetchall()
        # The rows that need no stored model are still read.
        assert list(reader.execute("SELECT id, body FROM notes WHERE id <> 1 ORDER BY id")) == [
            (0, "zero"), (2, GOOD_TEXT)]


def test_a_stored_row_numbered_zero_does_not_replace_the_built_in_tables(tmp_path):
    path = tmp_path / "db.sqlite"
    connection = transparent_notes(path)
    connection.execute("INSERT INTO tarvex_models(number, id, model) VALUES (0, ?, ?)", (OTHER.id, OTHER.to_bytes()))
    set_record(connection, 1, b"\x01" + tarvex.compress(GOOD_TEXT))
    assert value(connect(path), "SELECT body FROM notes WHERE id = 1") == GOOD_TEXT


# ---- a models table changed under its records ----

PRINTER_LINES = [f"the printer on floor {n % 9} jams when tray {n} is full, again" for n in range(400)]
ZEBRA_LINES = [f"the zebra at gate {n % 9} eats hay when keeper {n} is late, again" for n in range(400)]


def models_and_hand_records(path):
    """A database with a model trained by tarvex_train, a record made with it by hand, and a reader that read it."""
    connection = make_table(connect(path), [(None, line) for line in PRINTER_LINES], table="lines", transparent=None)
    model_id = value(connection, "SELECT tarvex_train('lines', 'body')")
    old_number = value(connection, "SELECT number FROM tarvex_models WHERE id = ?", model_id)
    old_record = value(connection, "SELECT tarvex_compress(?, ?)", PRINTER_LINES[5], model_id)
    reader = connect(path)
    assert value(reader, "SELECT tarvex_decompress(?)", old_record) == PRINTER_LINES[5]
    return connection, reader, model_id, old_number, old_record


def train_again(connection):
    with connection:
        connection.execute("DELETE FROM lines")
        connection.executemany("INSERT INTO lines(body) VALUES (?)", [(line,) for line in ZEBRA_LINES])
    new_id = value(connection, "SELECT tarvex_train('lines', 'body')")
    return new_id, value(connection, "SELECT number FROM tarvex_models WHERE id = ?", new_id)


@pytest.mark.parametrize("removal", ["DELETE FROM tarvex_models", "DROP TABLE tarvex_models"])
def test_a_removed_model_is_never_replaced_under_its_number(tmp_path, removal):
    path = tmp_path / "db.sqlite"
    connection, reader, _, old_number, old_record = models_and_hand_records(path)
    connection.execute(removal)
    new_id, new_number = train_again(connection)
    assert new_number != old_number
    new_record = value(connection, "SELECT tarvex_compress(?, ?)", ZEBRA_LINES[5], new_id)
    fresh = connect(path)
    for name, each in [("writer", connection), ("reader", reader), ("fresh", fresh)]:
        assert value(each, "SELECT tarvex_decompress(?)", new_record) == ZEBRA_LINES[5], name
        try:
            old = value(each, "SELECT tarvex_decompress(?)", old_record)
        except apsw.SQLError as error:
            assert f"model {old_number}" in str(error), (name, str(error))
        else:
            # Only a connection that had the model before may still read its record, and then rightly.
            assert name != "fresh" and old == PRINTER_LINES[5], (name, old)


# ---- a registry row whose table is gone ----

def copy_registry_row(connection, table, as_table):
    """Adds a tarvex_columns row like `table`'s, naming `as_table`, whatever the registry's columns are."""
    names = [row[1] for row in connection.execute("PRAGMA table_info(tarvex_columns)")]
    rows = [dict(zip(names, row)) for row in connection.execute("SELECT * FROM tarvex_columns")]
    row = next(row for row in rows if table in (str(field).lower() for field in row.values()))
    row = {name: (as_table if str(field).lower() == table else field) for name, field in row.items()}
    quoted = ", ".join(f'"{name}"' for name in row)
    connection.execute(f"INSERT INTO tarvex_columns({quoted}) VALUES ({', '.join('?' * len(row))})",
                       tuple(row.values()))


@pytest.mark.parametrize("how", ["backing table dropped without tarvex", "row for a table never made"])
def test_maintenance_reports_a_registry_row_whose_table_is_gone_and_goes_on(tmp_path, how):
    path = tmp_path / "db.sqlite"
    connection = make_table(connect(path), [(None, line) for line in PRINTER_LINES])
    never_made = how == "row for a table never made"
    make_table(connection, [(1, "gone soon")], table="agone", transparent=None if never_made else "body")
    if never_made:
        copy_registry_row(connection, "notes", "agone")
    else:
        connection.close()
        assert shell(path, "DROP TABLE _tarvex_agone;\n") == ("", "")
        connection = connect(path)
    report_text = value(connection, "SELECT tarvex_maintenance()")
    report = json.loads(report_text)
    assert re.search("agone", report_text, re.IGNORECASE), report_text
    assert report["rows"] == len(PRINTER_LINES)
    assert value(connection, "SELECT count(*) FROM _tarvex_notes WHERE typeof(body) <> 'blob'") == 0
    assert [row[0] for row in connection.execute("SELECT body FROM notes ORDER BY id")] == PRINTER_LINES
    connection.execute("INSERT INTO notes(body) VALUES ('after the report')")
    assert value(connection, "SELECT body FROM notes WHERE body = 'after the report'") == "after the report"
