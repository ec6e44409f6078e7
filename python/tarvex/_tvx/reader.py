"""Reading a .tvx file: frames decoded on every core, a few at a time, each checked before its text is handed on."""

import zlib
from collections.abc import Generator, Iterable
from typing import BinaryIO, TypeAlias

from .._core import Model
from .._errors import BadTvxFile, CorruptStream, MissingModel, OutputTooLong
from .cutting import utf8_error
from .layout import model_id_text
from .pipeline import FrameWindow, thread_count
from .scanner import Frame, Scanner

Models: TypeAlias = Model | Iterable[Model] | None


def model_table(models: Models) -> dict[int, Model]:
    """The models a reader may use by id: the built-in tables and those given."""
    given = [models] if isinstance(models, Model) else list(models or ())
    for model in given:
        if not isinstance(model, Model):
            raise TypeError(f"model must be a tarvex.Model or an iterable of them, not {type(model).__name__}")
    return {int(model.id, 16): model for model in [Model.builtin(), *given]}


class FileReader:
    """The text of every frame of every member of `source`, in order, a few frames decoding at a time."""

    def __init__(self, source: BinaryIO, *, model: Models = None, threads: int | None = None) -> None:
        self._scanner = Scanner(source)
        self._models = model_table(model)
        self._threads = thread_count(threads)
        # A frame whose header `skip` read but did not pass over: the next to decode.
        self._held: Frame | None = None
        self.passed = 0  # text bytes of the frames taken for decoding or skipped

    @property
    def consumed(self) -> int:
        """Bytes of the file read so far."""
        return self._scanner.offset

    def texts(self) -> Generator[bytes]:
        """Each frame's text, checked; later frames decode while the caller uses one.

        At damage, the text of the frames before it is handed on first, then the error raised."""
        window: FrameWindow[bytes] = FrameWindow(self._threads)
        try:
            while True:
                try:
                    work = self._next_work()
                except BadTvxFile:
                    while (text := window.drain()) is not None:
                        yield text
                    raise
                if work is None:
                    break
                text = window.submit(work)
                if text is not None:
                    yield text
            while (text := window.drain()) is not None:
                yield text
        finally:
            window.close()

    def skip(self, length: int) -> None:
        """Passes over the whole frames that end within the next `length` bytes of text, by their headers alone.

        Their streams are neither decoded nor checked, and need no model; their
        headers and the end markers are checked as `describe` checks them. Only
        between runs of `texts()`: it would pass over frames in flight."""
        end = self.passed + length
        while (frame := self._next_frame()) is not None:
            if self.passed + frame.header.text_length > end:
                self._held = frame
                return
            self._scanner.skip_stream(frame)
            self.passed += frame.header.text_length

    def _next_frame(self) -> Frame | None:
        frame, self._held = self._held, None
        return frame if frame is not None else self._scanner.next_frame()

    def _next_work(self) -> "_DecodeWork | None":
        """The next frame with its stream read and its model found; None at the end of the file."""
        frame = self._next_frame()
        if frame is None:
            return None
        model = self._models.get(frame.header.model_id)
        if model is None:
            raise MissingModel(model_id_text(frame.header.model_id), frame.number)
        work = _DecodeWork(frame, self._scanner.read_stream(frame), model)
        self.passed += frame.header.text_length
        return work


class _DecodeWork:
    """One frame's decoding and checks, run by a worker; a stream the codec refuses names its frame.

    The checks run here too, not in the caller: on every core, they leave the
    caller only the writing. The text comes back as bytes, checked against
    the frame's length and CRC-32, and as UTF-8: the writer stores nothing
    else, so a file that passes `tarvex -t` never fails late in text mode."""

    def __init__(self, frame: Frame, stream: bytes, model: Model) -> None:
        self._frame, self._stream, self._model = frame, stream, model

    def __call__(self) -> bytes:
        frame = self._frame
        length = frame.header.text_length
        # No frame may restore more than its header says: the codec stops as
        # soon as it would, so a damaged stream cannot make it allocate more.
        try:
            data = self._model.decompress_bytes(self._stream, max_length=length)
        except OutputTooLong:
            raise self._damaged(f"it restores more than the {length:,} bytes its header says") from None
        except CorruptStream as error:
            raise self._damaged(str(error).splitlines()[0] if str(error) else "corrupt stream") from None
        if len(data) != length:
            raise self._damaged(f"it restores {len(data):,} bytes, its header says {length:,}")
        if zlib.crc32(data) != frame.header.text_crc:
            raise self._damaged("text checksum mismatch")
        if utf8_error(data, 0) is not None:
            raise self._damaged("it restores text that is not UTF-8")
        return data

    def _damaged(self, reason: str) -> BadTvxFile:
        return BadTvxFile(f"damaged frame {self._frame.number}: {reason}")
