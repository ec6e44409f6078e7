"""A model file among the inputs (tarvex -l): told by its magic number, read no further than its header declares."""

from __future__ import annotations

import dataclasses
import io
import struct

from .._core import Model
from .signals import in_worker
from .sources import Source

MODEL_MAGIC = b"\x89TVXM\r\n\x1a"
# Magic number, format version, id, then the lengths of the word list and of the router text.
# Version 1: the file is this header, the two, and a checksum of 4 bytes. Version 2 adds the lengths of
# its compressed body, stored and inflated: the file is the longer header, the stored body and a checksum.
# Version 3 puts the length of the starting counts ahead of those two.
_HEADER = struct.Struct("<8sIIII")
_BODY_LENGTHS = {2: struct.Struct("<II"), 3: struct.Struct("<III")}
_CHECKSUM_SIZE = 4
# A pipe gives a model's bytes as they arrive: a damaged header's lengths are trusted no further than that.
_READ_PIECE = 1 << 20


@dataclasses.dataclass(frozen=True)
class ModelFile:
    model: Model
    size: int
    version: int
    word_list_size: int
    router_size: int
    counts_size: int

    @property
    def is_builtin(self) -> bool:
        return self.model == Model.builtin()


def is_model_file(head: bytes) -> bool:
    return head.startswith(MODEL_MAGIC)


def read_model_file(source: Source, reader: io.BufferedReader) -> ModelFile:
    """The model SOURCE holds, READER reading it from its start; tarvex.InvalidModel (a ValueError) if damaged.

    The binding checks everything, the header's lengths included."""
    header = reader.read(_HEADER.size)
    if (body_lengths := _BODY_LENGTHS.get(_version(header) or 0)) is not None:
        header += reader.read(body_lengths.size)
    if source.size is not None:
        # A file of its own, loaded as -M loads one: its size is checked against the header before the rest is read.
        model, size = in_worker(Model.load, source.path), source.size
    else:
        data = header + _rest_of_pipe(reader, header)
        model, size = in_worker(Model.from_bytes, data), len(data)
    _, version, _, word_list_size, router_size = _HEADER.unpack_from(header)
    counts_size = _BODY_LENGTHS[3].unpack_from(header, _HEADER.size)[0] if version == 3 else 0
    return ModelFile(model, size, version, word_list_size, router_size, counts_size)


def _version(header: bytes) -> int | None:
    return _HEADER.unpack_from(header)[1] if len(header) >= _HEADER.size else None


def _rest_of_pipe(reader: io.BufferedReader, header: bytes) -> bytes:
    """What follows HEADER, no more than it declares and one byte, to show a model followed by more."""
    version = _version(header)
    body_lengths = _BODY_LENGTHS.get(version or 0)
    if body_lengths is not None and len(header) == _HEADER.size + body_lengths.size:
        stored_size = body_lengths.unpack_from(header, _HEADER.size)[-2]
        return _read_at_most(reader, stored_size + _CHECKSUM_SIZE + 1)
    if version is None:
        return b""  # cut short: the binding says so
    if version != 1:
        # A version this tarvex does not read, or a longer header cut short: enough for the binding to say which.
        return _read_at_most(reader, _CHECKSUM_SIZE)
    _, _, _, word_list_size, router_size = _HEADER.unpack(header)
    return _read_at_most(reader, word_list_size + router_size + _CHECKSUM_SIZE + 1)


def _read_at_most(reader: io.BufferedReader, size: int) -> bytes:
    pieces = []
    while size > 0 and (piece := reader.read(min(size, _READ_PIECE))):
        pieces.append(piece)
        size -= len(piece)
    return b"".join(pieces)
