"""tarvex in SQLite: the loadable extension, and its records read outside it.

The extension adds SQL functions to any SQLite connection that loads it:
``tarvex_compress``, ``tarvex_decompress``, ``tarvex_train`` and, for
columns compressed transparently, ``tarvex_enable``, ``tarvex_disable`` and
``tarvex_maintenance``::

    import sqlite3
    import tarvex.sqlite

    db = sqlite3.connect("notes.db")
    tarvex.sqlite.load(db)
    db.execute("SELECT tarvex_enable('notes', 'body')")

The records it stores say which model made them in their first byte, so
:func:`decode_record` reads them with the models of the database they came
from (:func:`read_models`).
"""

from __future__ import annotations

import pathlib
from collections.abc import Mapping
from typing import Any

import tarvex

from ._errors import CorruptStream, OutputTooLong, TarvexError

__all__ = ["UnknownModel", "decode_record", "load", "loadable_path", "read_models"]

_EXTENSION_NAME = "tarvex_sqlite.so"
_RAW = 0x00
_LONG_NUMBER = 0xFF
# Numbers below this ride in the first byte itself, as number + 1.
_FIRST_LONG_NUMBER = 0xFE
_MAX_NUMBER_BYTES = 9
_NO_EXTENSION_LOADING = (
    "this Python's sqlite3 module was built without extension loading (pyenv builds it so by default): "
    "use APSW (pip install apsw) and pass tarvex.sqlite.load an apsw.Connection, or a Python built with "
    "--enable-loadable-sqlite-extensions"
)


class UnknownModel(TarvexError, LookupError):
    """A record names a model the caller did not give."""

    def __init__(self, number: int) -> None:
        super().__init__(f"the record needs tarvex model {number}, which was not given "
                         f"(tarvex.sqlite.read_models(connection) reads a database's models)")
        self.number = number

    def __reduce__(self) -> tuple[type["UnknownModel"], tuple[int]]:
        return UnknownModel, (self.number,)


UnknownModel.__module__ = "tarvex.sqlite"


def loadable_path() -> str:
    """The path of the SQLite extension, for ``.load PATH`` or ``load_extension``."""
    path = pathlib.Path(__file__).with_name(_EXTENSION_NAME)
    if not path.exists():
        raise TarvexError(f"this build of tarvex has no SQLite extension (no {path})")
    return str(path)


def load(connection: Any) -> None:
    """Loads the extension into a connection of the standard library's sqlite3 or of APSW.

    Extension loading is switched on only for the load and off again after.
    """
    if not hasattr(connection, "enable_load_extension"):
        raise TarvexError(_NO_EXTENSION_LOADING)
    connection.enable_load_extension(True)
    try:
        connection.load_extension(loadable_path())
    finally:
        connection.enable_load_extension(False)


def read_models(connection: Any) -> dict[int, tarvex.Model]:
    """The models stored in a database, by the number its records name them by."""
    cursor = connection.cursor()
    tables = cursor.execute("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'tarvex_models'")
    if next(iter(tables))[0] == 0:
        return {}
    rows = cursor.execute("SELECT number, model FROM tarvex_models ORDER BY number")
    return {int(number): tarvex.Model.from_bytes(bytes(model)) for number, model in rows}


def _header(record: bytes) -> tuple[int | None, int]:
    """The record's model number (None for a text stored as it is) and where its body starts."""
    if not record:
        raise CorruptStream("not a tarvex record: it is empty")
    tag = record[0]
    if tag == _RAW:
        return None, 1
    if tag != _LONG_NUMBER:
        return tag - 1, 1
    number = 0
    for group in range(_MAX_NUMBER_BYTES):
        if 1 + group >= len(record):
            raise CorruptStream("not a tarvex record: its model number is cut off")
        byte = record[1 + group]
        number |= (byte & 0x7F) << (7 * group)
        if byte & 0x80 == 0:
            if group > 0 and byte == 0:
                raise CorruptStream("not a tarvex record: its model number is not in its shortest form")
            if not _FIRST_LONG_NUMBER <= number < 2**63:
                raise CorruptStream("not a tarvex record: its model number is out of range")
            return number, 2 + group
    raise CorruptStream("not a tarvex record: its model number is too long")


def decode_record(record: bytes, models: Mapping[int, tarvex.Model] | None = None, *,
                  max_length: int | None = None) -> str:
    """The text of a record the extension stored.

    ``models`` maps the numbers of the database's models to the models
    (:func:`read_models`); records of the built-in tables need none. Raises
    :class:`UnknownModel` for a model not given, ``tarvex.CorruptStream`` for
    bytes that are no record, ``tarvex.OutputTooLong`` past ``max_length``,
    and UnicodeDecodeError where SQLite was given a text that was not UTF-8.
    """
    record = bytes(record)
    number, start = _header(record)
    body = record[start:]
    if number is None:
        if max_length is not None and len(body) > max_length:
            raise OutputTooLong(f"the decompressed text is longer than max_length ({max_length} bytes)")
        text: str = body.decode("utf-8")
        return text
    if number == 0:
        model = tarvex.Model.builtin()
    elif models is not None and number in models:
        model = models[number]
    else:
        raise UnknownModel(number)
    return model.decompress_bytes(body, max_length=max_length).decode("utf-8")


if __name__ == "__main__":
    # `sqlite3 notes.db -cmd ".load $(python3 -m tarvex.sqlite)"`
    print(loadable_path())
