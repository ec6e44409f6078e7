"""Writing one member: text in, frames cut and checked here, compressed a few at a time on every core."""

import functools
import zlib
from typing import BinaryIO, NamedTuple

from .._core import Model
from .cutting import cut_length, utf8_error
from .layout import (
    MAX_FRAME_STREAM, MAX_FRAME_TEXT, MEMBER_HEADER, MIN_FRAME_SIZE, EndMarker, FrameHeader, pack_end_marker,
    pack_frame_header,
)
from .pipeline import FrameWindow, thread_count


class _Text(NamedTuple):
    data: bytes
    crc: int


class _Coded(NamedTuple):
    text: _Text
    stream: bytes


def check_frame_size(frame_size: int) -> int:
    if isinstance(frame_size, bool) or not isinstance(frame_size, int):
        raise TypeError(f"frame_size must be an int, not {type(frame_size).__name__}")
    if not MIN_FRAME_SIZE <= frame_size <= MAX_FRAME_TEXT:
        raise ValueError(f"frame_size must be from {MIN_FRAME_SIZE} to {MAX_FRAME_TEXT} bytes, not {frame_size}")
    return frame_size


class MemberWriter:
    """Writes a member to `target`: its header at once, frames as text arrives, the end marker on `close`.

    After an error (text that is not UTF-8, a failed write) it writes nothing
    more, not even the end marker: a reader then refuses the member as
    truncated instead of restoring part of the text as if it were all."""

    def __init__(self, target: BinaryIO, *, model: Model | None = None, threads: int | None = None,
                 frame_size: int) -> None:
        self._target = target
        self._model = model if model is not None else Model.builtin()
        self._model_id = int(self._model.id, 16)
        self._frame_size = check_frame_size(frame_size)
        self._buffer = bytearray()
        self._consumed = 0  # input bytes before the buffer's first
        self._window: FrameWindow[list[_Coded]] = FrameWindow(thread_count(threads))
        self._frames = 0
        self.text_length = 0
        self.written = 0
        self.frames_started = 0
        self._failed = False
        self.closed = False
        self._put(MEMBER_HEADER)

    @property
    def text_received(self) -> int:
        """Text bytes handed to `write` so far, framed or still waiting for their frame."""
        return self._consumed + len(self._buffer)

    def write(self, data: bytes | bytearray | memoryview) -> None:
        self._guard()
        try:
            self._buffer += data
            while len(self._buffer) > self._frame_size:
                self._add_frame(cut_length(self._buffer, self._frame_size))
        except BaseException:
            self._failed = True
            raise

    def flush(self) -> None:
        """Ends the current frame, so that all text so far is in the target."""
        self._guard()
        try:
            if self._buffer:
                self._add_frame(len(self._buffer))
            while (done := self._window.drain()) is not None:
                self._put_frames(done)
        except BaseException:
            self._failed = True
            raise

    def close(self) -> None:
        try:
            if not self._failed:
                self.flush()
                self._put(pack_end_marker(EndMarker(self._frames, self.text_length)))
        finally:
            self._failed = self.closed = True
            self._window.close()

    def abandon(self) -> None:
        """Closes without the end marker, for a caller that failed: what was written is not all of the text."""
        self._failed = True
        self.close()

    def _guard(self) -> None:
        if self._failed:
            raise ValueError("this .tvx member was closed, or failed earlier")

    def _add_frame(self, length: int) -> None:
        with memoryview(self._buffer) as view:
            data = bytes(view[:length])
        error = utf8_error(data, self._consumed)
        if error is not None:
            raise error
        del self._buffer[:length]
        self._consumed += length
        self.frames_started += 1
        done = self._window.submit(functools.partial(_compressed, self._model, _Text(data, zlib.crc32(data))))
        if done is not None:
            self._put_frames(done)

    def _put_frames(self, frames: list[_Coded]) -> None:
        for frame in frames:
            text = frame.text
            self._put(pack_frame_header(FrameHeader(len(text.data), len(frame.stream), self._model_id, text.crc)))
            self._put(frame.stream)
            self._frames += 1
            self.text_length += len(text.data)

    def _put(self, data: bytes) -> None:
        self._target.write(data)
        self.written += len(data)


def _compressed(model: Model, text: _Text) -> list[_Coded]:
    """One frame's compression, run by a worker: the frame, or its halves (and theirs) if its stream is
    longer than a reader accepts. All codec work stays off the calling thread, which must stay free to
    take a signal."""
    stream = model.compress(text.data)
    if len(stream) <= MAX_FRAME_STREAM:
        return [_Coded(text, stream)]
    cut = cut_length(text.data, len(text.data) // 2)
    halves = [text.data[:cut], text.data[cut:]]
    return [coded for half in halves for coded in _compressed(model, _Text(half, zlib.crc32(half)))]
