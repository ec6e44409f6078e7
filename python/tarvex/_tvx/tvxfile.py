"""TvxFile: a .tvx file as a binary file object, read or written frame by frame, as gzip.GzipFile is."""

import contextlib
import io
from collections.abc import Buffer
from types import TracebackType
from typing import BinaryIO

from .._core import Model
from .._files import OutputFile
from .reader import Models
from .text_reader import TextReader
from .writer import MemberWriter

_READ, _WRITE = "r", "w"


def check_model_for_writing(model: object) -> None:
    if model is not None and not isinstance(model, Model):
        raise TypeError(f"model must be a tarvex.Model when writing, not {type(model).__name__}")


class TvxFile(io.BufferedIOBase):
    """Reads the text of a .tvx file, or writes one member.

    Made by `tarvex.open`. Reading yields the concatenated text of every
    member, through an io.BufferedReader as gzip's reading does; `tell` and
    `seek` count in that text, and a seek back reads again from the start.
    `flush()` when writing ends the current frame, so that the text so far
    can be restored from what is written; a file being written cannot seek.

    Writing to a path goes through `output`, which `close` puts in place. An
    exception out of a `with` block, or a close that fails, ends the member
    without its end marker and takes back the output, so nothing is left
    that looks whole; a file object given instead keeps what it was sent,
    which every reader then refuses as truncated."""

    def __init__(self, fileobj: BinaryIO, mode: str, *, model: Models = None, threads: int | None = None,
                 frame_size: int, owns_file: bool, output: OutputFile | None = None) -> None:
        super().__init__()
        self._fileobj = fileobj
        self._owns_file = owns_file
        self._output = output
        self._mode = _READ if mode == _READ else _WRITE
        self._writer: MemberWriter | None = None
        self._raw: TextReader | None = None
        self._buffer: io.BufferedReader | None = None
        try:
            if self._mode == _READ:
                self._raw = TextReader(fileobj, model=model, threads=threads)
                self._buffer = io.BufferedReader(self._raw)
            else:
                check_model_for_writing(model)
                self._writer = MemberWriter(fileobj, model=model if isinstance(model, Model) else None,
                                            threads=threads, frame_size=frame_size)
        except BaseException:
            self._let_go()
            super().close()
            raise

    @property
    def name(self) -> str:
        if self._output is not None:
            return self._output.name
        return str(getattr(self._fileobj, "name", ""))

    @property
    def mode(self) -> str:
        return "rb" if self._mode == _READ else "wb"

    def readable(self) -> bool:
        self._check_open()
        return self._mode == _READ

    def writable(self) -> bool:
        self._check_open()
        return self._mode == _WRITE

    def seekable(self) -> bool:
        """True when reading from a file that can seek: forward and back. (Forward works on any source.)"""
        return self._raw is not None and self._raw.rewindable

    def fileno(self) -> int:
        return self._fileobj.fileno()

    def tell(self) -> int:
        """The position in the text: bytes read (or skipped) so far, or written so far."""
        self._check_open()
        if self._writer is not None:
            return self._writer.text_received
        return self._reading("tell").tell()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check_open()
        if self._buffer is None:
            raise io.UnsupportedOperation("seek() on a .tvx file opened for writing")
        return self._buffer.seek(offset, whence)

    # Writing

    def write(self, data: Buffer) -> int:
        writer = self._writer_or_raise()
        with memoryview(data) as view:
            writer.write(view.cast("B") if view.ndim != 1 or view.itemsize != 1 else view)
            return view.nbytes

    def flush(self) -> None:
        if self._writer is not None and not self._writer.closed:
            self._writer.flush()
            self._fileobj.flush()

    # Reading: the buffer does it all

    def read(self, size: int | None = -1) -> bytes:
        return self._reading("read").read(size)

    def read1(self, size: int = -1) -> bytes:
        """At most what one read of the text gives (the rest of a frame, at most), without waiting for more."""
        return self._reading("read1").read1(size)

    def readinto(self, buffer: Buffer) -> int:
        return self._reading("readinto").readinto(buffer)

    def readinto1(self, buffer: Buffer) -> int:
        return self._reading("readinto1").readinto1(buffer)

    def peek(self, size: int = 0) -> bytes:
        return self._reading("peek").peek(size)

    def readline(self, size: int | None = -1) -> bytes:
        return self._reading("readline").readline(size)

    # Closing

    def close(self) -> None:
        """Ends the member (writing) and closes; a path being written takes its name only now."""
        if self.closed:
            return
        try:
            try:
                if self._writer is not None:
                    self._writer.close()
                if self._buffer is not None:
                    self._buffer.close()
                if self._owns_file:
                    self._fileobj.close()
                elif self._writer is not None:
                    self._fileobj.flush()
            except BaseException:
                self._let_go()
                raise
            if self._output is not None:
                self._output.commit()
        finally:
            super().close()

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        if error is not None:
            self._abandon()
        else:
            self.close()

    def _abandon(self) -> None:
        """Closes without ending the member: the text written is not to be taken for all of it."""
        if self.closed or self._writer is None:
            self.close()
            return
        try:
            self._writer.abandon()
            self._let_go()
        finally:
            super().close()

    def _let_go(self) -> None:
        """After a failure: the file closed, whatever that raises (the failure is what to report), and the
        output of a path taken back."""
        with contextlib.suppress(Exception):
            if self._owns_file:
                self._fileobj.close()
            elif self._writer is not None:
                self._fileobj.flush()
        if self._output is not None:
            self._output.discard()

    # Helpers

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _writer_or_raise(self) -> MemberWriter:
        self._check_open()
        if self._writer is None:
            raise io.UnsupportedOperation("write() on a .tvx file opened for reading")
        return self._writer

    def _reading(self, call: str) -> io.BufferedReader:
        self._check_open()
        if self._buffer is None:
            raise io.UnsupportedOperation(f"{call}() on a .tvx file opened for writing")
        return self._buffer
