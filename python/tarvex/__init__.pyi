"""tarvex Python extension module"""

import os
from collections.abc import Iterable
from typing import Never, final

from ._errors import BadTvxFile as BadTvxFile, MissingModel as MissingModel
from ._tvx import (
    DEFAULT_FRAME_SIZE as DEFAULT_FRAME_SIZE,
    FORMAT_VERSION as FORMAT_VERSION,
    MAGIC as MAGIC,
    MAX_FRAME_STREAM as MAX_FRAME_STREAM,
    MAX_FRAME_TEXT as MAX_FRAME_TEXT,
    MIN_FRAME_SIZE as MIN_FRAME_SIZE,
    FileInfo as FileInfo,
    FrameInfo as FrameInfo,
    TvxFile as TvxFile,
    compress_file as compress_file,
    decompress_file as decompress_file,
    describe as describe,
    open as open,
)

__version__: str

def compress(text: str | bytes | bytearray, /) -> bytes:
    """Compresses a string into tarvex bytes"""

def decompress(data: str | bytes | bytearray, /) -> str:
    """Decompresses tarvex bytes back into a string"""

def compress_many(texts: Iterable[str | bytes | bytearray], /, *, threads: int | None = None) -> list[bytes]:
    """Compresses many strings on several threads; a list of bytes in their order."""

def decompress_many(
    data: Iterable[str | bytes | bytearray], /, *, threads: int | None = None, max_length: int | None = None
) -> list[str]:
    """Decompresses many tarvex byte strings on several threads; a list of str in their order."""

# The extension's classes are made by pybind11's own metaclass, which is
# no public name; this stands for it, so that checkers see a type's type.
class _ExtensionType(type): ...

@final
class Model(metaclass=_ExtensionType):
    """The tables one codec works with: a word list and a router table."""

    # No constructor: a model comes from builtin(), train(), from_bytes() or load().
    def __init__(self, *args: Never, **kwargs: Never) -> None: ...

    @staticmethod
    def builtin() -> Model: ...
    def compress(self, text: str | bytes | bytearray, /) -> bytes: ...
    def decompress(self, data: str | bytes | bytearray, /, *, max_length: int | None = None) -> str: ...
    def compress_many(self, texts: Iterable[str | bytes | bytearray], /, *, threads: int | None = None) -> list[bytes]: ...
    def decompress_many(
        self, data: Iterable[str | bytes | bytearray], /, *, threads: int | None = None, max_length: int | None = None
    ) -> list[str]: ...
    def to_bytes(self) -> bytes: ...
    @staticmethod
    def from_bytes(data: str | bytes | bytearray, /) -> Model: ...
    def save(self, path: str | os.PathLike[str]) -> None: ...
    @staticmethod
    def load(path: str | os.PathLike[str]) -> Model: ...
    @property
    def id(self) -> str: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

def train(
    samples: Iterable[str],
    /,
    *,
    min_count: int = 2,
    max_entries: int = 30000,
    phrase_min_count: int = 10,
    router_row_sum: int = 64,
) -> Model:
    """Trains a model on sample texts, so that texts like them compress smaller."""
