"""A model file among the inputs (tarvex -l): told by its magic number, read no further than its header declares."""

from __future__ import annotations

import dataclasses
import io
import struct

import tarvex

from .worker import in_worker

MODEL_MAGIC = b"\x89TVXM\r\n\x1a"
# Magic number, format version, id, then the lengths of the word list and of the router text;
# the file is this header, the two, and a checksum of 4 bytes.
_HEADER = struct.Struct("<8sIIII")
_CHECKSUM_SIZE = 4
# A pipe gives a model's bytes as they arrive: a damaged header's lengths are trusted no further than that.
_READ_PIECE = 1 << 20


@dataclasses.dataclass(frozen=True)
class ModelFile:
    model: tarvex.Model
    size: int
    version: int
    word_list_size: int
    router_size: int

    @property
    def is_builtin(self) -> bool:
        return self.model == tarvex.Model.builtin()


def is_model_file(head: bytes) -> bool:
    return head.startswith(MODEL_MAGIC)


def read_model_file(reader: io.BufferedReader) -> ModelFile:
    """The model READER holds from its start; tarvex.InvalidModel (a ValueError) if it is damaged."""
    header = reader.read(_HEADER.size)
    data = header
    if len(header) == _HEADER.size:
        _, _, _, word_list_size, router_size = _HEADER.unpack(header)
        # One byte past the declared end, so that a model followed by more is refused, not cut to fit.
        data += _read_at_most(reader, word_list_size + router_size + _CHECKSUM_SIZE + 1)
    # The binding checks everything, the header's lengths included; a cut header is refused there too.
    model = in_worker(tarvex.Model.from_bytes, data)
    _, version, _, word_list_size, router_size = _HEADER.unpack_from(data)
    return ModelFile(model, len(data), version, word_list_size, router_size)


def _read_at_most(reader: io.BufferedReader, size: int) -> bytes:
    pieces = []
    while size > 0 and (piece := reader.read(min(size, _READ_PIECE))):
        pieces.append(piece)
        size -= len(piece)
    return b"".join(pieces)
