"""The first bytes of an input, looked at without losing them: what they are decides how the input is read."""

from __future__ import annotations

import io
from collections.abc import Buffer

from .sources import Source


def peek(source: Source, size: int) -> tuple[bytes, io.BufferedReader]:
    """Up to SIZE bytes from the start of SOURCE (fewer only if it is shorter), and a reader from its start.

    A regular file goes back to where it started, so that a reader of its own
    can still seek past what it does not need; a pipe cannot go back, so its
    reader gives the bytes already taken before the rest."""
    reader = source.reader
    if reader.seekable():
        start = reader.tell()
        head = reader.read(size)
        reader.seek(start)
        return head, reader
    head = reader.read(size)
    return head, io.BufferedReader(_Replayed(head, reader))


class _Replayed(io.RawIOBase):
    """HEAD, then whatever REST still holds."""

    def __init__(self, head: bytes, rest: io.BufferedReader) -> None:
        super().__init__()
        self.head, self.rest = memoryview(head), rest

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Buffer) -> int:
        target = memoryview(buffer).cast("B")
        if not self.head:
            return self.rest.readinto(target)
        count = min(len(target), len(self.head))
        target[:count] = self.head[:count]
        self.head = self.head[count:]
        return count
