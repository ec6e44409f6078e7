"""The text of a .tvx file as a raw stream, for io.BufferedReader to buffer, as gzip's _GzipReader is for GzipFile.

It hands out each frame's text as `FileReader` checks it. Seeking works as in
gzip: back by starting again from where the .tvx data began, forward by
reading on; but frames make going forward cheap, since whole frames ahead of
those already decoding are passed over by their headers, undecoded.
"""

import io
import sys
from collections.abc import Buffer, Callable, Generator
from typing import BinaryIO

from .pipeline import thread_count
from .reader import FileReader, Models, model_table
from .scanner import seekable


class TextReader(io.RawIOBase):
    """Reads the concatenated text of every member of `source`; `tell` and `seek` count in that text."""

    def __init__(self, source: BinaryIO, *, model: Models = None, threads: int | None = None) -> None:
        super().__init__()
        self._source = source
        # Checked once, here: `model` may be an iterator, and each restart needs them all.
        self._models = list(model_table(model).values())
        self._threads = thread_count(threads)
        self._start = source.tell() if seekable(source) else None
        self._start_over()

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        # Forward seeks work on any source, as gzip's do; a seek back raises if the source cannot rewind.
        return True

    @property
    def rewindable(self) -> bool:
        """Whether a seek back can work: the source could seek when reading began."""
        return self._start is not None

    def readinto(self, buffer: Buffer) -> int:
        with memoryview(buffer) as view, view.cast("B") as target:
            if not len(target) or not self._fill():
                return 0
            size = min(len(target), len(self._text) - self._used)
            with memoryview(self._text) as text:
                target[:size] = text[self._used:self._used + size]
            self._move(size)
            return size

    def readall(self) -> bytes:
        pieces = []
        while self._fill():
            start = self._used
            self._move(len(self._text) - start)
            pieces.append(self._text[start:] if start else self._text)
        return b"".join(pieces)

    def tell(self) -> int:
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """As gzip's: before the start means the start, past the end the end; from the end finds the end first."""
        if whence == io.SEEK_CUR:
            offset += self._position
        elif whence == io.SEEK_END:
            if self._size is None:
                self._forward(sys.maxsize)
            assert self._size is not None
            offset += self._size
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence}, should be {io.SEEK_SET}, {io.SEEK_CUR} or {io.SEEK_END})")
        offset = max(offset, 0)
        # After damage, any seek starts again, as a fresh open would: else the error would stay.
        if offset < self._position or (self._error is not None and self.rewindable):
            self._rewind()
        self._forward(offset)
        return self._position

    def close(self) -> None:
        if not self.closed:
            try:
                self._stop_texts()
            finally:
                super().close()

    # Where the text comes from

    def _start_over(self) -> None:
        self._reader = FileReader(self._source, model=self._models, threads=self._threads)
        self._texts: Generator[bytes] | None = None
        self._error: BaseException | None = None
        self._text = b""  # the current frame's text
        self._used = 0  # of the current text
        self._position = 0  # in the whole text
        self._size: int | None = None  # of the whole text, once the end was reached

    def _rewind(self) -> None:
        if self._start is None:
            raise io.UnsupportedOperation("cannot seek back: the underlying file object does not support seeking")
        self._stop_texts()
        self._source.seek(self._start)
        self._start_over()

    def _stop_texts(self) -> None:
        """Drops the frames in flight, waiting for those decoding."""
        if self._texts is not None:
            self._texts.close()
            self._texts = None

    def _fill(self) -> bool:
        """Makes the current text hold unread bytes; False at the end of the file."""
        while self._used >= len(self._text):
            text = self._checked(self._next_text)
            if text is None:
                self._size = self._position
                return False
            self._text, self._used = text, 0
        return True

    def _next_text(self) -> bytes | None:
        if self._texts is None:
            self._texts = self._reader.texts()
        return next(self._texts, None)

    def _move(self, size: int) -> None:
        self._used += size
        self._position += size

    def _forward(self, target: int) -> None:
        """Moves on to `target`, or to the end of the text if it comes first."""
        size = min(target - self._position, len(self._text) - self._used)
        self._move(size)
        if self._position == target:
            return
        # Every frame in flight ends at or before `passed`: if target lies
        # beyond, none of them is needed, nor any other frame ending before it.
        if target >= self._reader.passed and self._error is None:
            self._stop_texts()
            self._checked(lambda: self._reader.skip(target - self._reader.passed))
            self._text, self._used, self._position = b"", 0, self._reader.passed
        while self._position < target and self._fill():
            self._move(min(target - self._position, len(self._text) - self._used))

    def _checked[Result](self, step: Callable[[], Result]) -> Result:
        """Runs a step that reads the file. A damaged file stays damaged: every later read raises the same
        error, until a seek starts again."""
        if self._error is not None:
            raise self._error
        try:
            return step()
        except Exception as error:
            self._error = error
            raise
        except BaseException:
            # An interrupt leaves the frames' generator finished: reading on would end early, silently.
            self._error = OSError("an earlier read of this .tvx file was interrupted")
            raise
