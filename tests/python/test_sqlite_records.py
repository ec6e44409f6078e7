"""Records and stored models read outside SQLite: tarvex.sqlite.decode_record and read_models.

Both take bytes from a database that may have come from anywhere, so each
has a table of hostile inputs; read_models is also held to a memory bound
over a table of many large models, and decode_record to the extension's
own reading of real records.
"""

import sqlite3
import struct
import zlib

import apsw
import pytest

import tarvex
import tarvex.sqlite
from child_measure import MIB, run_measured
from sqlite_support import changelog_lines, connect, value

LONG_TEXT = "Fix the build on armel (closes: #123456). " * 400
CHANGELOG_LINES = changelog_lines(60)


def varint(number):
    out = bytearray()
    while number >= 0x80:
        out.append(number & 0x7F | 0x80)
        number >>= 7
    return bytes(out + bytes([number]))


def header(number):
    """A record's first bytes for a stream of the model numbered `number`, as docs/sqlite.md lays them out."""
    return bytes([number + 1]) if number < 254 else b"\xff" + varint(number)


def hostile_table(rows, declaration="number, id, model", table="tarvex_models"):
    """A database whose model table holds `rows` as they are, with no types to hold them to unless declared."""
    connection = apsw.Connection(":memory:")
    connection.execute(f"CREATE TABLE {table}({declaration})")
    for row in rows:
        connection.execute(f"INSERT INTO {table} VALUES (?, ?, ?)", row)
    return connection


@pytest.fixture(scope="module")
def trained():
    return tarvex.train(CHANGELOG_LINES)


# ---- decode_record: hostile records ----

NOT_A_RECORD = "not a tarvex record: "
# name -> (record, models, max_length, error class, message (a prefix of it), the number of an UnknownModel)
HOSTILE_RECORDS = {
    "empty": (b"", None, None, tarvex.CorruptStream, NOT_A_RECORD + "it is empty"),
    "varint cut after its tag": (b"\xff", None, None, tarvex.CorruptStream,
                                 NOT_A_RECORD + "its model number is cut off"),
    "varint cut in a group": (b"\xff\xfe", None, None, tarvex.CorruptStream,
                              NOT_A_RECORD + "its model number is cut off"),
    "varint with a zero last group": (b"\xff\xfe\x81\x00", None, None, tarvex.CorruptStream,
                                      NOT_A_RECORD + "its model number is not in its shortest form"),
    "varint of zero groups": (b"\xff\x80\x80\x00", None, None, tarvex.CorruptStream,
                              NOT_A_RECORD + "its model number is not in its shortest form"),
    "varint of a number that fits the tag": (b"\xff\x05", None, None, tarvex.CorruptStream,
                                             NOT_A_RECORD + "its model number is out of range"),
    "varint of 253": (b"\xff\xfd\x01", None, None, tarvex.CorruptStream,
                      NOT_A_RECORD + "its model number is out of range"),
    "varint of ten groups": (b"\xff" + b"\x80" * 9 + b"\x01", None, None, tarvex.CorruptStream,
                             NOT_A_RECORD + "its model number is too long"),
    "built-in tag over bytes that are no stream": (b"\x01\x42", None, None, tarvex.CorruptStream,
                                                   "corrupt tarvex stream: "),
    "model 1, none given": (b"\x02\x42", None, None, tarvex.sqlite.UnknownModel, "the record needs tarvex model 1", 1),
    "model 1, others given": (b"\x02", {2: "never read"}, None, tarvex.sqlite.UnknownModel,
                              "the record needs tarvex model 1", 1),
    "model 254, the first varint": (header(254), {}, None, tarvex.sqlite.UnknownModel,
                                    "the record needs tarvex model 254", 254),
    "model 2^63 - 1, the last": (header(2**63 - 1), None, None, tarvex.sqlite.UnknownModel,
                                 f"the record needs tarvex model {2**63 - 1}", 2**63 - 1),
    "a raw text that is no UTF-8": (b"\x00\xff", None, None, UnicodeDecodeError,
                                    "'utf-8' codec can't decode byte 0xff"),
    "a raw text past max_length": (b"\x00" + b"x" * 101, None, 100, tarvex.OutputTooLong,
                                   "the decompressed text is longer than max_length (100 bytes)"),
    "a stream past max_length": (b"\x01" + tarvex.Model.builtin().compress(LONG_TEXT), None, 100,
                                 tarvex.OutputTooLong, "the decompressed text is longer than max_length (100 bytes)"),
    "a negative max_length": (b"\x00x", None, -1, ValueError, "max_length must not be negative"),
    "max_length not an int": (b"\x00x", None, "5", TypeError, "decode_record's max_length is str, not int or None"),
    "an int for a record": (5, None, None, TypeError, "decode_record takes a bytes-like record"),
    "a str for a record": ("\x00text", None, None, TypeError, "decode_record takes a bytes-like record"),
    "None for a record": (None, None, None, TypeError, "decode_record takes a bytes-like record"),
    "a model that is no Model": (b"\x02", {1: b"model bytes"}, None, TypeError,
                                 "decode_record's models[1] is bytes, not tarvex.Model"),
}


@pytest.mark.parametrize("name", HOSTILE_RECORDS)
def test_hostile_record(name):
    record, models, max_length, error, message, *number = HOSTILE_RECORDS[name]
    with pytest.raises(error) as raised:
        tarvex.sqlite.decode_record(record, models, max_length=max_length)
    assert str(raised.value).startswith(message) and "\n" not in str(raised.value)
    if number:
        assert raised.value.number == number[0]


def test_bytes_like_records_and_max_length_at_the_edge(trained):
    stream = b"\x01" + tarvex.Model.builtin().compress(LONG_TEXT)
    for record in (stream, bytearray(stream), memoryview(stream), memoryview(b"junk" + stream)[4:]):
        assert tarvex.sqlite.decode_record(record) == LONG_TEXT
    assert tarvex.sqlite.decode_record(stream, max_length=len(LONG_TEXT)) == LONG_TEXT
    assert tarvex.sqlite.decode_record(b"\x00caf\xc3\xa9", max_length=5) == "café"
    assert tarvex.sqlite.decode_record(b"\x00") == ""
    # A model of the caller's own, under a one-byte and a varint number; the built-in tables need none.
    text = CHANGELOG_LINES[5]
    for number in (1, 253, 254, 2**63 - 1):
        assert tarvex.sqlite.decode_record(header(number) + trained.compress(text), {number: trained}) == text
    assert tarvex.sqlite.decode_record(b"\x01" + tarvex.Model.builtin().compress(text), {}) == text


# ---- read_models: hostile model tables ----

def model_row(model, number):
    return (number, model.id, model.to_bytes())


def refused(row_name, what):
    return f"invalid tarvex model: tarvex_models row {row_name}: {what}"


# name -> (rows, how the message read_models refuses the table with begins, or None when it
# is read and how the message looking up model 1 refuses its row with begins)
HOSTILE_TABLES = {
    "REAL number 1.0": ([(1.0, "builtin", "builtin")],
                        refused("1.0", "its number is REAL, not an INTEGER of 1 or more")),
    "REAL number 1.5": ([(1.5, "builtin", "builtin")],
                        refused("1.5", "its number is REAL, not an INTEGER of 1 or more")),
    "TEXT number": ([("1", "builtin", "builtin")], refused("'1'", "its number is TEXT, not an INTEGER of 1 or more")),
    "BLOB number": ([(b"\x01", "builtin", "builtin")],
                    refused("X'01'", "its number is BLOB, not an INTEGER of 1 or more")),
    "NULL number": ([(None, "builtin", "builtin")], refused("NULL", "its number is NULL, not an INTEGER of 1 or more")),
    "number 0": ([(0, "builtin", "builtin")], refused(0, "its number is not 1 or more")),
    "negative number": ([(-3, "builtin", "builtin")], refused(-3, "its number is not 1 or more")),
    "two rows numbered 1": ([(1, "builtin", "builtin"), (1, "builtin", "builtin")],
                            "invalid tarvex model: tarvex_models holds two rows numbered 1"),
    "BLOB id": ([(1, b"00000000", "builtin")], refused(1, "its id is BLOB, not TEXT")),
    "INTEGER id": ([(1, 12345678, "builtin")], refused(1, "its id is INTEGER, not TEXT")),
    "NULL id": ([(1, None, "builtin")], refused(1, "its id is NULL, not TEXT")),
    "upper-case id": ([(1, "ABCDEF12", "builtin")], refused(1, "its id 'ABCDEF12' is no model's id")),
    "id too long": ([(1, "0" * 100_000, "builtin")], refused(1, "its id '000000000' is no model's id")),
    # Read, then refused when model 1 is looked up.
    "another model's id": ([(1, "00000000", "builtin")],
                           None, "invalid tarvex model: tarvex_models row 1 says id 00000000 but holds the model "),
    "bytes that are no model": ([(1, "builtin", b"not a model")], None, refused(1, "not a tarvex model file")),
    "an empty blob": ([(1, "builtin", b"")], None, refused(1, "not a tarvex model file")),
    "NULL model": ([(1, "builtin", None)], None, refused(1, "it holds NULL, not a model file's bytes")),
    "TEXT model": ([(1, "builtin", "builtin as text")], None, refused(1, "it holds TEXT, not a model file's bytes")),
}


def rows_of(rows):
    """The rows with "builtin" standing for the built-in tables' id (second column) or model file (third)."""
    builtin = tarvex.Model.builtin()
    stand_ins = {(1, "builtin"): builtin.id, (2, "builtin"): builtin.to_bytes(),
                 (2, "builtin as text"): builtin.to_bytes().decode("latin-1")}
    return [tuple(stand_ins.get((column, cell), cell) if isinstance(cell, str) else cell
                  for column, cell in enumerate(row)) for row in rows]


@pytest.mark.parametrize("name", HOSTILE_TABLES)
def test_hostile_model_table(name):
    rows, at_read, *at_lookup = HOSTILE_TABLES[name]
    connection = hostile_table(rows_of(rows))
    if at_read is not None:
        with pytest.raises(tarvex.InvalidModel) as raised:
            tarvex.sqlite.read_models(connection)
        assert str(raised.value).startswith(at_read) and "\n" not in str(raised.value)
        return
    models = tarvex.sqlite.read_models(connection)
    assert list(models) == [1] and 1 in models
    for read in (lambda: models[1], lambda: tarvex.sqlite.decode_record(b"\x02", models)):
        with pytest.raises(tarvex.InvalidModel) as raised:
            read()
        assert str(raised.value).startswith(at_lookup[0]) and "\n" not in str(raised.value)


def test_models_read_as_a_mapping_of_numbers(trained):
    connection = hostile_table([model_row(trained, 7), model_row(tarvex.Model.builtin(), 300)],
                               "number INTEGER PRIMARY KEY, id TEXT, model BLOB")
    models = tarvex.sqlite.read_models(connection)
    assert len(models) == 2 and list(models) == [7, 300] and dict(models) == {7: trained, 300: tarvex.Model.builtin()}
    assert 7 in models and 8 not in models and "7" not in models and 7.0 not in models
    assert models[7] is models[7] and models.get(8) is None
    with pytest.raises(KeyError):
        models[8]
    with pytest.raises(tarvex.sqlite.UnknownModel, match="needs tarvex model 8") as raised:
        tarvex.sqlite.decode_record(b"\x09", models)
    assert raised.value.number == 8
    # No table, or one of another case, as SQLite names tables.
    assert dict(tarvex.sqlite.read_models(apsw.Connection(":memory:"))) == {}
    other_case = hostile_table([model_row(trained, 2)], table="Tarvex_Models")
    assert list(tarvex.sqlite.read_models(other_case)) == [2]


# ---- read_models: many large models in bounded memory ----

ROWS = 150
FIRST_NUMBER = 200  # the rows cross 254, where numbers take a varint
ENTRIES = 60_000
# A model of ENTRIES short entries holds about 5.6 MiB once loaded (8.3 MiB counted
# against the budget): a reader that kept every model it read reached 786 MiB here,
# this one 49 MiB.
BOUND = 64 * MIB + 48 * MIB  # the budget, and one model's load beyond it with room


def many_models_database(path):
    """ROWS distinct models, each ENTRIES entries long, in a few KB of version 2 model file each."""
    entries = b"".join(format(n, "x").encode() + b"\n" for n in range(ENTRIES))
    words = entries[:-1]
    # Own entries spelled out (rule 0), then the router, which alone differs from model to model.
    prefix = b"\x00" + varint(ENTRIES) + b"\x00" * ENTRIES + entries
    deflating = zlib.compressobj(1)
    deflated_prefix = deflating.compress(prefix)
    connection = apsw.Connection(str(path))
    connection.execute("CREATE TABLE tarvex_models(number INTEGER PRIMARY KEY, id TEXT, model BLOB)")
    with connection:
        for row in range(ROWS):
            router = ("[" + ", ".join([f"[{2 + row}" + ", 1" * 31 + "]"] * 32) + "]").encode()
            finishing = deflating.copy()
            stored = deflated_prefix + finishing.compress(router) + finishing.flush()
            model_id = zlib.crc32(router, zlib.crc32(words, zlib.crc32(struct.pack("<Q", len(words)))))
            head = b"\x89TVXM\r\n\x1a" + struct.pack("<IIIIII", 2, model_id, len(words), len(router), len(stored),
                                                      len(prefix) + len(router))
            model_file = head + stored + struct.pack("<I", zlib.crc32(head + stored))
            connection.execute("INSERT INTO tarvex_models VALUES (?, ?, ?)",
                               (FIRST_NUMBER + row, f"{model_id:08x}", model_file))
    connection.close()


def test_many_large_models_are_read_in_bounded_memory(tmp_path):
    path = tmp_path / "models.sqlite"
    many_models_database(path)
    records = [header(FIRST_NUMBER + row) for row in range(ROWS)]
    setup = ("import apsw, tarvex.sqlite\n"
             f"records = {records!r}\n"
             f"models = tarvex.sqlite.read_models(apsw.Connection({str(path)!r}))")
    # Every model in turn, each record the empty text's (a stream of no bytes), then the first again.
    work = ("texts = [tarvex.sqlite.decode_record(record, models) for record in records + records[:1]]\n"
            "return len(texts), set(texts)")
    measured = run_measured(setup, work)
    assert measured.error is None
    assert measured.result == repr((ROWS + 1, {""}))
    assert measured.peak <= BOUND, (measured.peak / MIB, BOUND / MIB)


# ---- load: what it takes ----

class Sqlite3WithoutLoading(sqlite3.Connection):
    """A standard-library connection as a Python built without extension loading has it."""
    enable_load_extension = None
    load_extension = None


@pytest.mark.parametrize(("connection", "error", "message"), [
    (object(), TypeError, "tarvex.sqlite.load takes an apsw.Connection or a sqlite3.Connection, not object"),
    (":memory:", TypeError, "tarvex.sqlite.load takes an apsw.Connection or a sqlite3.Connection, not str"),
    (sqlite3.connect(":memory:", factory=Sqlite3WithoutLoading), tarvex.TarvexError,
     "this Python's sqlite3 module was built without extension loading"),
])
def test_load_refuses_what_cannot_load_the_extension(connection, error, message):
    with pytest.raises(error) as raised:
        tarvex.sqlite.load(connection)
    assert str(raised.value).startswith(message) and type(raised.value) is error


# ---- decode_record reads what the extension reads ----

def test_decode_record_gives_what_the_extension_gives(trained):
    connection = connect()
    connection.execute("CREATE TABLE tarvex_models(number INTEGER PRIMARY KEY, id TEXT, model BLOB)")
    for number in (1, 300):
        connection.execute("INSERT INTO tarvex_models VALUES (?, ?, ?)", model_row(trained, number))
    # The last text's stream is long enough that decoding lets the interpreter lock go.
    texts = ["", "a", "emoji 🦊 and accents: café, naïve, Ελληνικά", "NUL \x00 inside", LONG_TEXT,
             *CHANGELOG_LINES[:3], "\n".join(CHANGELOG_LINES)]
    records = [value(connection, "SELECT tarvex_compress(?)", text) for text in texts]
    records += [header(number) + trained.compress(text) for number in (1, 300) for text in texts[2:]]
    assert {record[0] for record in records} == {0x00, 0x01, 0x02, 0xFF}
    models = tarvex.sqlite.read_models(connection)
    for record in records:
        assert tarvex.sqlite.decode_record(record, models) == value(connection, "SELECT tarvex_decompress(?)", record)
