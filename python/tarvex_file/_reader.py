"""Reading a .tvx file: frames gathered in batches, decoded on every core, each checked before its text is handed on."""

import zlib
from collections.abc import Generator, Iterable
from typing import BinaryIO, NamedTuple

import tarvex

from ._errors import BadTvxFile, MissingModel
from ._layout import model_id_text
from ._pipeline import Pipeline, batch_frames
from ._scanner import Frame, Scanner

Models = tarvex.Model | Iterable[tarvex.Model] | None


def model_table(models: Models) -> dict[int, tarvex.Model]:
    """The models a reader may use by id: the built-in tables and those given."""
    given = [models] if isinstance(models, tarvex.Model) else list(models or ())
    for model in given:
        if not isinstance(model, tarvex.Model):
            raise TypeError(f"model must be a tarvex.Model or an iterable of them, not {type(model).__name__}")
    return {int(model.id, 16): model for model in [tarvex.Model.builtin(), *given]}


class _Batch(NamedTuple):
    frames: list[Frame]
    streams: list[bytes]
    model: tarvex.Model | None
    # An error found after these frames: raised once their text is handed on.
    error: BaseException | None


class _Decoded(NamedTuple):
    frames: list[Frame]
    texts: list[str]


class FileReader:
    """The text of every frame of every member of `source`, in order, a batch of frames at a time."""

    def __init__(self, source: BinaryIO, *, model: Models = None, threads: int | None = None) -> None:
        self._scanner = Scanner(source)
        self._models = model_table(model)
        self._threads = threads
        self._batch_frames = batch_frames(threads)
        self._next: Frame | None = None

    @property
    def consumed(self) -> int:
        """Bytes of the file read so far."""
        return self._scanner.offset

    def batches(self) -> Generator[list[bytes]]:
        """Lists of frame texts (UTF-8), each checked; the next batch decodes while the caller uses one."""
        pipeline: Pipeline[_Decoded] = Pipeline()
        try:
            while True:
                batch = self._gather()
                decoded = pipeline.submit(self._decoder(batch)) if batch.frames else pipeline.drain()
                if decoded is not None:
                    yield self._checked(decoded)
                if batch.error is not None or not batch.frames:
                    last = pipeline.drain()
                    if last is not None:
                        yield self._checked(last)
                    if batch.error is not None:
                        raise batch.error
                    return
        finally:
            pipeline.close()

    def _gather(self) -> _Batch:
        """Up to a batch of frames of one model, their streams read; stops early at the end or at an error."""
        frames: list[Frame] = []
        streams: list[bytes] = []
        model: tarvex.Model | None = None
        try:
            while len(frames) < self._batch_frames:
                frame = self._next or self._scanner.next_frame()
                self._next = None
                if frame is None:
                    break
                frame_model = self._models.get(frame.header.model_id)
                if frame_model is None:
                    raise MissingModel(model_id_text(frame.header.model_id), frame.number)
                if model is not None and frame_model is not model:
                    self._next = frame
                    break
                model = frame_model
                streams.append(self._scanner.read_stream(frame))
                frames.append(frame)
        except BadTvxFile as error:
            return _Batch(frames, streams, model, error)
        return _Batch(frames, streams, model, None)

    def _decoder(self, batch: _Batch) -> "_DecodeWork":
        return _DecodeWork(batch, self._threads)

    def _checked(self, decoded: _Decoded) -> list[bytes]:
        checked = []
        # Each text is let go once encoded, so a batch is held twice over only one frame at a time.
        texts = decoded.texts[::-1]
        decoded.texts.clear()
        for frame in decoded.frames:
            data = texts.pop().encode("utf-8")
            if len(data) != frame.header.text_length:
                raise BadTvxFile(f"damaged frame {frame.number}: it restores {len(data):,} bytes, its header says "
                                 f"{frame.header.text_length:,}")
            if zlib.crc32(data) != frame.header.text_crc:
                raise BadTvxFile(f"damaged frame {frame.number}: text checksum mismatch")
            checked.append(data)
        return checked


class _DecodeWork:
    """One batch call, run in the pipeline's worker; a stream the codec refuses names its frame."""

    def __init__(self, batch: _Batch, threads: int | None) -> None:
        self._batch = batch
        self._threads = threads

    def __call__(self) -> _Decoded:
        frames, streams, model = self._batch.frames, self._batch.streams, self._batch.model
        assert model is not None
        # No frame may restore more than its header says: the codec stops as
        # soon as it would, so a damaged stream cannot make it allocate more.
        limit = max(frame.header.text_length for frame in frames)
        try:
            return _Decoded(frames, model.decompress_many(streams, threads=self._threads, max_length=limit))
        except ValueError:
            pass
        # Rare: find the frame at fault, in order, each within its own limit.
        for frame, stream in zip(frames, streams, strict=True):
            try:
                model.decompress(stream, max_length=frame.header.text_length)
            except ValueError as error:
                raise BadTvxFile(f"damaged frame {frame.number}: {_reason(error, frame)}") from None
        raise BadTvxFile(f"damaged frames {frames[0].number} to {frames[-1].number}")


def _reason(error: ValueError, frame: Frame) -> str:
    message = str(error).splitlines()[0] if str(error) else "corrupt stream"
    if "max_length" in message:
        return f"it restores more than the {frame.header.text_length:,} bytes its header says"
    return message
