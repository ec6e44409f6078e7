"""The inputs: a named file or standard input ("-"), opened for reading, and their bytes as text."""

from __future__ import annotations

import contextlib
import dataclasses
import io
import os
import stat
import sys
from collections.abc import Iterator

from .channel import Channel
from .report import WARNING, Failure

STDIN = "-"


@dataclasses.dataclass
class Source:
    """An input: its name in messages, a buffered reader, and its stat when it is a file of its own."""

    name: str
    path: str
    channel: Channel
    reader: io.BufferedReader
    status: os.stat_result | None

    @property
    def size(self) -> int | None:
        return self.status.st_size if self.status and stat.S_ISREG(self.status.st_mode) else None


@contextlib.contextmanager
def open_source(path: str) -> Iterator[Source]:
    if path == STDIN:
        channel = Channel(sys.stdin.fileno(), "stdin", owned=False)
        yield Source("stdin", path, channel, io.BufferedReader(channel), None)
        return
    if stat.S_ISDIR(os.stat(path).st_mode):
        raise Failure(f"{path}: is a directory -- ignored", WARNING)
    channel = Channel(os.open(path, os.O_RDONLY | os.O_CLOEXEC), path, owned=True)
    with channel:
        yield Source(path, path, channel, io.BufferedReader(channel), os.fstat(channel.fd))


def utf8_text(data: bytes) -> str:
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ValueError(f"not UTF-8 text: invalid byte 0x{data[error.start]:02x} at offset {error.start}") from None
