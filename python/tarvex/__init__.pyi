"""tarvex Python extension module"""

# The codec, Model and train are written here: they come from the C++
# extension, which has no annotations a checker can read. The errors and
# the .tvx file API are plain Python with annotations of their own, so they
# are re-exported from there and never written twice.

import os
from collections.abc import Iterable
from typing import Never, final, type_check_only

from ._errors import (
    BadTvxFile as BadTvxFile,
    CorruptStream as CorruptStream,
    InvalidModel as InvalidModel,
    MissingModel as MissingModel,
    OutputTooLong as OutputTooLong,
    TarvexError as TarvexError,
    TextTooLong as TextTooLong,
)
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

__all__ = [
    "DEFAULT_FRAME_SIZE", "FORMAT_VERSION", "MAGIC", "MAX_FRAME_STREAM", "MAX_FRAME_TEXT", "MIN_FRAME_SIZE",
    "BadTvxFile", "CorruptStream", "FileInfo", "FrameInfo", "InvalidModel", "MissingModel", "Model", "OutputTooLong",
    "TarvexError", "TextTooLong", "TvxFile",
    "compress", "compress_file", "compress_many", "decompress", "decompress_bytes", "decompress_file",
    "decompress_many", "describe",
    "open", "train",
]

__version__: str

def compress(text: str | bytes | bytearray, /) -> bytes:
    """Compresses a string into tarvex bytes"""

def decompress(data: str | bytes | bytearray, /) -> str:
    """Decompresses tarvex bytes back into a string"""

def decompress_bytes(data: str | bytes | bytearray, /, *, max_length: int | None = None) -> bytes:
    """Decompresses tarvex bytes into the exact bytes that were compressed, UTF-8 or not."""

def compress_many(texts: Iterable[str | bytes | bytearray], /, *, threads: int | None = None) -> list[bytes]:
    """Compresses many strings on several threads; a list of bytes in their order."""

def decompress_many(
    data: Iterable[str | bytes | bytearray], /, *, threads: int | None = None, max_length: int | None = None
) -> list[str]:
    """Decompresses many tarvex byte strings on several threads; a list of str in their order."""

# The extension's classes are made by pybind11's own metaclass, which is
# no public name; this stands for it, so that checkers see a type's type.
@type_check_only
class _ExtensionType(type): ...

@final
class Model(metaclass=_ExtensionType):
    """The tables one codec works with: a word list and a router table."""

    # No constructor: a model comes from builtin(), train(), from_bytes() or load().
    def __init__(self, *args: Never, **kwargs: Never) -> None: ...
    @staticmethod
    def builtin() -> Model:
        """The built-in tables that tarvex.compress and tarvex.decompress use"""
    def compress(self, text: str | bytes | bytearray, /) -> bytes:
        """Compresses a string into tarvex bytes with this model"""
    def decompress(self, data: str | bytes | bytearray, /, *, max_length: int | None = None) -> str:
        """Decompresses tarvex bytes made with this model back into a string."""
    def decompress_bytes(self, data: str | bytes | bytearray, /, *, max_length: int | None = None) -> bytes:
        """Decompresses tarvex bytes made with this model into the exact bytes that were compressed."""
    def compress_many(self, texts: Iterable[str | bytes | bytearray], /, *, threads: int | None = None) -> list[bytes]:
        """Compresses many strings with this model on several threads; a list of bytes in their order"""
    def decompress_many(
        self, data: Iterable[str | bytes | bytearray], /, *, threads: int | None = None, max_length: int | None = None
    ) -> list[str]:
        """Decompresses many tarvex byte strings made with this model on several threads; a list of str"""
    def to_bytes(self) -> bytes:
        """The model file's bytes"""
    @staticmethod
    def from_bytes(data: str | bytes | bytearray, /) -> Model:
        """The model a model file's bytes hold; ValueError if they hold none"""
    def save(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
        """Writes the model file to path, whole or not at all (a device or FIFO in place)"""
    @staticmethod
    def load(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> Model:
        """Reads a model file; ValueError if it holds no model"""
    @property
    def entries(self) -> int:
        """How many ids the model's vocabulary has: its words and phrases"""
    @property
    def id(self) -> str:
        """Eight hexadecimal digits derived from the model's content"""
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
    starting_counts: bool = True,
) -> Model:
    """Trains a model on sample texts, so that texts like them compress smaller."""
