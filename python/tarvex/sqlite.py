"""tarvex in SQLite: the loadable extension, and its records read outside it.

The extension adds SQL functions to any SQLite connection that loads it:
``tarvex_compress``, ``tarvex_decompress``, ``tarvex_train`` and, for
columns compressed transparently, ``tarvex_enable``, ``tarvex_disable`` and
``tarvex_maintenance``::

    import apsw
    import tarvex.sqlite

    db = apsw.Connection("notes.db")
    tarvex.sqlite.load(db)
    db.execute("CREATE TABLE IF NOT EXISTS notes(id INTEGER PRIMARY KEY, body TEXT)")
    db.execute("SELECT tarvex_enable('notes', 'body')")

APSW (``pip install apsw``) loads extensions on every Python. The standard
library's ``sqlite3.connect`` gives a connection that :func:`load` takes
only where that Python was built with ``--enable-loadable-sqlite-extensions``
(a pyenv build is not, by default): there ``sqlite3.Connection`` has
``enable_load_extension``. Any other client loads the file
:func:`loadable_path` names; ``python -m tarvex.sqlite`` prints it.

The records it stores say which model made them in their first byte, so
:func:`decode_record` reads them with the models of the database they came
from (:func:`read_models`).
"""

from __future__ import annotations

import bisect
import collections
import pathlib
import re
import sys
import threading
from array import array
from collections.abc import Buffer, Iterator, Mapping
from typing import Any

from . import _core
from ._core import Model
from ._errors import InvalidModel, TarvexError

__all__ = ["UnknownModel", "decode_record", "load", "loadable_path", "read_models"]

_EXTENSION_NAME = "tarvex_sqlite.so"
_NO_EXTENSION_LOADING = (
    "this Python's sqlite3 module was built without extension loading (pyenv builds it so by default): "
    "use APSW (pip install apsw) and pass tarvex.sqlite.load an apsw.Connection, or a Python built with "
    "--enable-loadable-sqlite-extensions"
)
# Loaded models a read_models mapping keeps, counted by _memory_bound.
_MODEL_BUDGET = 64 << 20
# A model's id as Model.id gives it; a row's id in any other form names no model.
_MODEL_ID = re.compile(rb"[0-9a-f]{8}")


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
        # The build leaves the extension out, with a warning, where SQLite's headers are missing.
        raise TarvexError(f"this build of tarvex has no SQLite extension (no {path}): install SQLite's headers "
                          f"(libsqlite3-dev on Debian and Ubuntu), then reinstall tarvex")
    return str(path)


def load(connection: Any) -> None:
    """Loads the extension into a connection of the standard library's sqlite3 or of APSW.

    Any connection with ``enable_load_extension`` and ``load_extension`` will
    do. Extension loading is switched on only for the load and off again after.
    """
    if not (callable(getattr(connection, "enable_load_extension", None))
            and callable(getattr(connection, "load_extension", None))):
        # A caller holding a sqlite3 connection has imported sqlite3; a Python
        # may lack the module altogether, so it is not imported here.
        sqlite3 = sys.modules.get("sqlite3")
        if sqlite3 is not None and isinstance(connection, sqlite3.Connection):
            raise TarvexError(_NO_EXTENSION_LOADING)
        raise TypeError(f"tarvex.sqlite.load takes an apsw.Connection or a sqlite3.Connection, "
                        f"not {type(connection).__name__}")
    connection.enable_load_extension(True)
    try:
        connection.load_extension(loadable_path())
    finally:
        connection.enable_load_extension(False)


def _memory_bound(model: Model) -> int:
    """The most memory a loaded model holds, by what docs/model-file.md states.

    Loading a version 1 model file of F bytes whose word list has E entries
    adds at most 3 x F + 130 bytes per entry; a version 2 file costs what its
    content would cost as version 1 (28 bytes of header, then the word list
    and router text), its inflated body let go once the model is built.
    Model.entries counts every id, padding too, so it is at least E. A model
    trained over the built-in list holds about 6 MiB where this counts
    9.8 MiB. Decoding adds nothing that stays; the tables a model builds
    when it first cuts a long word are built only by compressing, which
    this module never does.
    """
    return 3 * (28 + _core._model_content_bytes(model)) + 130 * model.entries


def _invalid_row(number: object, what: str) -> InvalidModel:
    return InvalidModel(f"invalid tarvex model: tarvex_models row {number}: {what}")


def _sql_literal(kind: str, value: Any) -> str:
    """How SQL would write a row's number that is no INTEGER (a TEXT or BLOB given as its first 16 bytes)."""
    if kind == "text":
        return repr(value.decode(errors="replace"))
    if kind == "blob":
        return f"X'{value.hex().upper()}'"
    return "NULL" if value is None else repr(value)


class _StoredModels(Mapping[int, Model]):
    """A database's models by number: each read from the database when it is first looked up.

    At most _MODEL_BUDGET of models stay loaded, least recently used out, so
    a database of many models, or of models made to be large, costs one
    model's load beyond the budget however many of them are read.
    """

    def __init__(self, connection: Any, numbers: array[int], ids: array[int]) -> None:
        self._connection = connection
        self._numbers = numbers  # ascending
        self._ids = ids  # each row's id as the integer its hexadecimal digits spell
        self._loaded: collections.OrderedDict[int, tuple[Model, int]] = collections.OrderedDict()
        self._loaded_cost = 0
        # One lookup at a time: two threads would load the same model twice
        # and count both.
        self._lock = threading.Lock()

    def _place(self, number: object) -> int | None:
        if not isinstance(number, int):
            return None
        place = bisect.bisect_left(self._numbers, number)
        return place if place < len(self._numbers) and self._numbers[place] == number else None

    def __contains__(self, number: object) -> bool:
        return self._place(number) is not None

    def __len__(self) -> int:
        return len(self._numbers)

    def __iter__(self) -> Iterator[int]:
        return iter(self._numbers)

    def __getitem__(self, number: int) -> Model:
        place = self._place(number)
        if place is None:
            raise KeyError(number)
        with self._lock:
            loaded = self._loaded.get(number)
            if loaded is not None:
                self._loaded.move_to_end(number)
                return loaded[0]
            model = self._read(number, f"{self._ids[place]:08x}")
            cost = _memory_bound(model)
            self._loaded[number] = (model, cost)
            self._loaded_cost += cost
            # The model just read stays, even alone past the budget: the caller is about to use it.
            while self._loaded_cost > _MODEL_BUDGET and len(self._loaded) > 1:
                _, (_, evicted_cost) = self._loaded.popitem(last=False)
                self._loaded_cost -= evicted_cost
            return model

    def _read(self, number: int, model_id: str) -> Model:
        rows = list(self._connection.cursor().execute(
            "SELECT typeof(model), model FROM main.tarvex_models "
            "WHERE number = ? AND typeof(number) = 'integer' LIMIT 1", (number,)))
        if not rows:
            raise KeyError(number)  # deleted since read_models read the numbers
        kind, data = rows[0]
        if kind != "blob":
            raise _invalid_row(number, f"it holds {kind.upper()}, not a model file's bytes")
        try:
            model = Model.from_bytes(data)
        except InvalidModel as error:
            raise _invalid_row(number, str(error).removeprefix("invalid tarvex model: ")) from None
        if model.id != model_id:
            raise InvalidModel(f"invalid tarvex model: tarvex_models row {number} says id {model_id} "
                               f"but holds the model {model.id}")
        return model

    def __repr__(self) -> str:
        return f"<tarvex.sqlite models: {len(self._numbers)} stored, {len(self._loaded)} loaded>"


def read_models(connection: Any) -> Mapping[int, Model]:
    """The models stored in a database, by the number its records name them by.

    The numbers and ids are read at once; each model is read from the
    database when it is first looked up, so use the mapping while the
    connection is open. It keeps about 64 MiB of models loaded, the least
    recently used let go first. Raises ``tarvex.InvalidModel``, naming the
    row, for a row tarvex would not have written: a number that is not an
    INTEGER of 1 or more, a number two rows share, an id that is not TEXT
    of eight lower-case hexadecimal digits; and on lookup, a row whose
    model is not a model file, or not the model its id names.
    """
    cursor = connection.cursor()
    # The main database's table, found by name in any case as the extension finds it.
    tables = list(cursor.execute(
        "SELECT count(*) FROM main.sqlite_schema WHERE type = 'table' AND name = 'tarvex_models' COLLATE NOCASE"))
    numbers: array[int] = array("q")
    ids: array[int] = array("L")
    if tables[0][0] == 0:
        return _StoredModels(connection, numbers, ids)
    # Only what can be a number or an id is read, so that no value of a
    # hostile row is held whole: an id longer than eight characters is refused.
    rows = cursor.execute(
        "SELECT typeof(number), CASE WHEN typeof(number) IN ('text', 'blob') THEN CAST(substr(number, 1, 16) AS BLOB) "
        "ELSE number END, typeof(id), CAST(substr(id, 1, 9) AS BLOB) FROM main.tarvex_models ORDER BY number")
    for number_type, number, id_type, model_id in rows:
        if number_type != "integer":
            raise _invalid_row(_sql_literal(number_type, number),
                               f"its number is {number_type.upper()}, not an INTEGER of 1 or more")
        if number < 1:
            raise _invalid_row(number, "its number is not 1 or more")
        if numbers and numbers[-1] == number:
            raise InvalidModel(f"invalid tarvex model: tarvex_models holds two rows numbered {number}")
        if id_type != "text":
            raise _invalid_row(number, f"its id is {id_type.upper()}, not TEXT")
        if not _MODEL_ID.fullmatch(model_id):
            raise _invalid_row(number, f"its id {model_id.decode(errors='replace')!r} is no model's id "
                                       f"(eight lower-case hexadecimal digits)")
        numbers.append(number)
        ids.append(int(model_id, 16))
    return _StoredModels(connection, numbers, ids)


def decode_record(record: Buffer, models: Mapping[int, Model] | None = None, *,
                  max_length: int | None = None) -> str:
    """The text of a record the extension stored.

    ``record`` is bytes-like (bytes, bytearray, memoryview). ``models`` maps
    the numbers of the database's models to the models (:func:`read_models`);
    records of the built-in tables need none. Raises :class:`UnknownModel`
    for a model not given, ``tarvex.CorruptStream`` for bytes that are no
    record, ``tarvex.OutputTooLong`` past ``max_length``, and
    UnicodeDecodeError where SQLite was given a text that was not UTF-8.
    """
    if isinstance(record, bytes):
        data = record
    else:
        try:
            # A copy: the bytes of a bytearray may change while they are decoded.
            data = bytes(memoryview(record))
        except TypeError:
            raise TypeError(f"decode_record takes a bytes-like record (bytes, bytearray, memoryview), "
                            f"not {type(record).__name__}") from None
    if max_length is not None and not isinstance(max_length, int):
        raise TypeError(f"decode_record's max_length is {type(max_length).__name__}, not int or None")

    def model_for(number: int) -> Model:
        if models is None:
            raise UnknownModel(number)
        try:
            model = models[number]
        except KeyError:
            raise UnknownModel(number) from None
        if not isinstance(model, Model):
            raise TypeError(f"decode_record's models[{number}] is {type(model).__name__}, not tarvex.Model")
        return model

    return _core._decode_record(data, model_for, max_length)


def _main() -> None:
    # `sqlite3 notes.db -cmd ".load $(python3 -m tarvex.sqlite)"`
    try:
        print(loadable_path())
    except TarvexError as error:
        sys.exit(f"python -m tarvex.sqlite: {error}")


if __name__ == "__main__":
    _main()
