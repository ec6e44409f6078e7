"""A file descriptor read or written raw, whose errors name its file and whose bytes are counted.

Inputs and outputs are both channels: the names make every OSError a message
about the file the user gave, and the counts give -v its sizes.
"""

from __future__ import annotations

import io
import os
import stat
from collections.abc import Buffer, Callable
from typing import TypeVar

Result = TypeVar("Result")


class Channel(io.RawIOBase):
    """One file descriptor, read or written raw; its errors carry the file's name, its bytes are counted."""

    def __init__(self, fd: int, name: str, *, owned: bool) -> None:
        super().__init__()
        self.fd, self.name, self.owned, self.count = fd, name, owned, 0
        # A write failed (a full disk): what is still buffered for it is to be dropped, not tried again.
        self.write_failed = False

    def readable(self) -> bool:
        return True

    def writable(self) -> bool:
        return True

    def seekable(self) -> bool:
        try:
            os.lseek(self.fd, 0, os.SEEK_CUR)
        except OSError:
            return False
        return stat.S_ISREG(os.fstat(self.fd).st_mode)

    def seek(self, offset: int, whence: int = os.SEEK_SET) -> int:
        return self._named(lambda: os.lseek(self.fd, offset, whence))

    def tell(self) -> int:
        return self.seek(0, os.SEEK_CUR)

    def readinto(self, buffer: Buffer) -> int:
        count = self._named(lambda: os.readv(self.fd, [buffer]))
        self.count += count
        return count

    def write(self, data: Buffer) -> int:
        try:
            count = self._named(lambda: os.write(self.fd, data))
        except OSError:
            self.write_failed = True
            raise
        self.count += count
        return count

    def fileno(self) -> int:
        return self.fd

    def close(self) -> None:
        if not self.closed and self.owned:
            os.close(self.fd)
        super().close()

    def _named(self, call: Callable[[], Result]) -> Result:
        try:
            return call()
        except OSError as error:
            if error.filename is not None or error.errno is None:
                raise
            raise OSError(error.errno, error.strerror, self.name) from None
