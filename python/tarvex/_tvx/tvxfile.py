"""TvxFile: a .tvx file as a binary file object, read or written frame by frame, as gzip.GzipFile is."""

import io
from collections.abc import Generator, Iterator
from typing import BinaryIO

import tarvex

from .reader import FileReader, Models
from .writer import MemberWriter

_READ, _WRITE = "r", "w"


class TvxFile(io.BufferedIOBase):
    """Reads the text of a .tvx file, or writes one member; not seekable.

    Made by `tarvex.open`. Reading yields the concatenated text of every
    member; `flush()` when writing ends the current frame, so that the text so
    far can be restored from what is written."""

    def __init__(self, fileobj: BinaryIO, mode: str, *, model: Models = None, threads: int | None = None,
                 frame_size: int, owns_file: bool) -> None:
        super().__init__()
        self._fileobj = fileobj
        self._owns_file = owns_file
        self._mode = _READ if mode == _READ else _WRITE
        self._writer: MemberWriter | None = None
        self._texts: Generator[bytes] | None = None
        self._error: BaseException | None = None
        self._text = b""
        self._position = 0
        try:
            if self._mode == _READ:
                self._texts = FileReader(fileobj, model=model, threads=threads).texts()
            else:
                if model is not None and not isinstance(model, tarvex.Model):
                    raise TypeError(f"model must be a tarvex.Model when writing, not {type(model).__name__}")
                self._writer = MemberWriter(fileobj, model=model, threads=threads, frame_size=frame_size)
        except BaseException:
            if owns_file:
                fileobj.close()
            raise

    @property
    def name(self) -> str:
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
        return False

    def fileno(self) -> int:
        return self._fileobj.fileno()

    # Writing

    def write(self, data: bytes | bytearray | memoryview) -> int:  # type: ignore[override]
        writer = self._writer_or_raise()
        with memoryview(data) as view:
            writer.write(view.cast("B") if view.ndim != 1 or view.itemsize != 1 else view)
            return view.nbytes

    def flush(self) -> None:
        if self._writer is not None and not self._writer.closed:
            self._writer.flush()
            self._fileobj.flush()

    # Reading

    def read(self, size: int | None = -1) -> bytes:
        self._reader_check()
        if size is None or size < 0:
            return b"".join(self._pieces(None))
        return b"".join(self._pieces(size))

    def read1(self, size: int = -1) -> bytes:
        """At most one frame's text (the rest of the current one), without waiting for more."""
        self._reader_check()
        if not self._fill():
            return b""
        end = len(self._text) if size < 0 else min(len(self._text), self._position + size)
        return self._take(end)

    def readinto(self, buffer: memoryview | bytearray) -> int:  # type: ignore[override]
        with memoryview(buffer) as view, view.cast("B") as target:
            data = self.read(len(target))
            target[:len(data)] = data
            return len(data)

    def readinto1(self, buffer: memoryview | bytearray) -> int:  # type: ignore[override]
        with memoryview(buffer) as view, view.cast("B") as target:
            data = self.read1(len(target))
            target[:len(data)] = data
            return len(data)

    def peek(self, size: int = 0) -> bytes:
        self._reader_check()
        return self._text[self._position:] if self._fill() else b""

    def readline(self, size: int | None = -1) -> bytes:
        self._reader_check()
        limit = -1 if size is None else size
        pieces = []
        while limit != 0 and self._fill():
            newline = self._text.find(b"\n", self._position)
            end = len(self._text) if newline < 0 else newline + 1
            if limit > 0:
                end = min(end, self._position + limit)
                limit -= end - self._position
            pieces.append(self._take(end))
            if pieces[-1].endswith(b"\n"):
                break
        return b"".join(pieces)

    def __iter__(self) -> Iterator[bytes]:
        self._reader_check()
        return self

    def __next__(self) -> bytes:
        line = self.readline()
        if not line:
            raise StopIteration
        return line

    # Closing

    def close(self) -> None:
        if self.closed:
            return
        try:
            if self._writer is not None:
                self._writer.close()
            if self._texts is not None:
                self._texts.close()
        finally:
            try:
                if self._owns_file:
                    self._fileobj.close()
                elif self._writer is not None:
                    self._fileobj.flush()
            finally:
                super().close()

    # Helpers

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _writer_or_raise(self) -> MemberWriter:
        self._check_open()
        if self._writer is None:
            raise io.UnsupportedOperation("write() on a .tvx file opened for reading")
        return self._writer

    def _reader_check(self) -> None:
        self._check_open()
        if self._texts is None:
            raise io.UnsupportedOperation("read() on a .tvx file opened for writing")

    def _fill(self) -> bool:
        """Makes the current text hold unread bytes; False at the end of the file."""
        while self._position >= len(self._text):
            text = self._next_text()
            if text is None:
                return False
            self._text, self._position = text, 0
        return True

    def _next_text(self) -> bytes | None:
        # A damaged file stays damaged: every later read raises the same error.
        if self._error is not None:
            raise self._error
        assert self._texts is not None
        try:
            return next(self._texts, None)
        except Exception as error:
            self._error = error
            raise

    def _take(self, end: int) -> bytes:
        start, self._position = self._position, end
        if start == 0 and end == len(self._text):
            return self._text
        return self._text[start:end]

    def _pieces(self, size: int | None) -> Iterator[bytes]:
        while (size is None or size > 0) and self._fill():
            end = len(self._text) if size is None else min(len(self._text), self._position + size)
            if size is not None:
                size -= end - self._position
            yield self._take(end)
