"""The .tvx file: tarvex streams in checksummed frames, read and written on every core.

    import tarvex
    with tarvex.open("notes.txt.tvx", "wt") as file:
        file.write("Some notes.\\n")
    with tarvex.open("notes.txt.tvx", "rt") as file:
        for line in file:
            ...

docs/FORMAT.md describes the format.
"""

import builtins
import codecs
import io
from collections.abc import Callable
from types import TracebackType
from typing import BinaryIO, Literal, cast, overload

from .._core import Model
from .._errors import BadTvxFile, MissingModel
from .._files import OutputFile, PathName
from .describe import FileInfo, FrameInfo, describe_stream
from .layout import DEFAULT_FRAME_SIZE, FORMAT_VERSION, MAGIC, MAX_FRAME_STREAM, MAX_FRAME_TEXT, MIN_FRAME_SIZE
from .pipeline import thread_count
from .reader import FileReader, Models
from .targets import is_path, reading, writing
from .tvxfile import TvxFile, check_model_for_writing
from .writer import MemberWriter, check_frame_size

__all__ = [
    "DEFAULT_FRAME_SIZE", "FORMAT_VERSION", "MAGIC", "MAX_FRAME_STREAM", "MAX_FRAME_TEXT", "MIN_FRAME_SIZE",
    "BadTvxFile", "FileInfo", "FrameInfo", "MissingModel", "TvxFile", "compress_file", "decompress_file", "describe", "open",
]

Progress = Callable[[int], object] | None
BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"]
TextMode = Literal["rt", "wt", "xt", "at"]
_COPY_PIECE = 1 << 20


@overload
def open(file: PathName | BinaryIO, mode: BinaryMode = "rb", *, model: Models = None, threads: int | None = None,
         frame_size: int = DEFAULT_FRAME_SIZE, encoding: None = None, errors: None = None,
         newline: None = None) -> TvxFile: ...
@overload
def open(file: PathName | BinaryIO, mode: TextMode, *, model: Models = None, threads: int | None = None,
         frame_size: int = DEFAULT_FRAME_SIZE, encoding: str | None = None, errors: str | None = None,
         newline: str | None = None) -> io.TextIOWrapper: ...
def open(file: PathName | BinaryIO, mode: str = "rb", *, model: Models = None, threads: int | None = None,
         frame_size: int = DEFAULT_FRAME_SIZE, encoding: str | None = None, errors: str | None = None,
         newline: str | None = None) -> TvxFile | io.TextIOWrapper:
    """A .tvx file as a file object, as gzip.open gives one: binary (TvxFile) or, with "t", text.

    file: a path, or a binary file object (left open when the result closes).
    mode: "r", "w", "x" or "a" (appending writes another member), with "b" (the default) or "t".
    A path is written whole or not at all: "w" and "x" write a new file that
    takes the path's name when the file closes, "a" cuts the file back to
    what it held; an exception out of the `with` block, or a failed close,
    leaves no new file and an existing one as it was. A device or a FIFO is
    written in place.
    model: writing, the Model to compress with (None: the built-in tables); reading, a Model or an
    iterable of Models the file may need besides the built-in tables.
    threads: how many threads code frames (None: every processor this process may use)."""
    if not isinstance(mode, str) or mode not in _MODES:
        raise ValueError(f"invalid mode: {mode!r}")
    text = "t" in mode
    if not text and (encoding is not None or errors is not None or newline is not None):
        raise ValueError("encoding, errors and newline are for text mode only")
    if text and encoding is not None and codecs.lookup(encoding).name != "utf-8":
        raise ValueError(f"a .tvx file holds UTF-8 text, not {encoding}")
    kind = mode[0]
    if kind != "r":
        # Checked before the path is touched: a bad argument creates no file.
        check_model_for_writing(model)
        check_frame_size(frame_size)
        thread_count(threads)
    fileobj, output, owns_file = _opened(file, kind)
    binary = TvxFile(fileobj, "r" if kind == "r" else "w", model=model, threads=threads, frame_size=frame_size,
                     owns_file=owns_file, output=output)
    if not text:
        return binary
    return _TextFile(cast(BinaryIO, binary), encoding="utf-8", errors=errors, newline=newline)


def _opened(file: PathName | BinaryIO, kind: str) -> tuple[BinaryIO, OutputFile | None, bool]:
    """The binary file `open` reads or writes, the output a path is written through, and whether it is ours."""
    if not is_path(file):
        return cast(BinaryIO, file), None, False
    path = cast(PathName, file)
    if kind == "r":
        return cast(BinaryIO, builtins.open(path, "rb")), None, True
    output = OutputFile.append(path) if kind == "a" else OutputFile.open(path, exclusive=kind == "x")
    try:
        return cast(BinaryIO, builtins.open(output.fd, "wb", closefd=False)), output, True
    except BaseException:
        output.discard()
        raise


class _TextFile(io.TextIOWrapper):
    """The text layer over a TvxFile: an exception out of its `with` block leaves nothing written, as in binary."""

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        if error is not None and isinstance(self.buffer, TvxFile):
            # Closed first, the binary file takes no more: the text still buffered here is dropped with it.
            self.buffer._abandon()
        self.close()


_MODES = {"r", "rb", "w", "wb", "x", "xb", "a", "ab", "rt", "wt", "xt", "at"}


def compress_file(source: PathName | BinaryIO, target: PathName | BinaryIO, *, model: Model | None = None,
                  threads: int | None = None, frame_size: int = DEFAULT_FRAME_SIZE,
                  progress: Progress = None) -> int:
    """Compresses UTF-8 text into one .tvx member; the number of bytes written.

    A path target is written to a temporary file and renamed, so on any error
    (text that is not UTF-8 among them: ValueError naming the offset) no
    output is left. progress, if given, is called with the input bytes read so far, once per frame
    and at the end."""
    with reading(source) as input_file, writing(target) as output_file:
        writer = MemberWriter(output_file, model=model, threads=threads, frame_size=frame_size)
        consumed = reported = 0
        try:
            while piece := input_file.read(_COPY_PIECE):
                writer.write(piece)
                consumed += len(piece)
                if progress is not None and writer.frames_started != reported:
                    reported = writer.frames_started
                    progress(consumed)
        except BaseException:
            # No end marker: a target that keeps what it was sent (standard output, a file object)
            # then holds a member every reader refuses, not one that looks whole.
            writer.abandon()
            raise
        writer.close()
        if progress is not None:
            progress(consumed)
        return writer.written


def decompress_file(source: PathName | BinaryIO, target: PathName | BinaryIO | None, *, model: Models = None,
                    threads: int | None = None, progress: Progress = None) -> int:
    """Restores every member of a .tvx file; the number of text bytes. A target of None checks only.

    Raises BadTvxFile (MissingModel for a model not given) on damage; a path
    target is then not created. progress, if given, is called with the file's
    bytes read so far, once per frame."""
    with reading(source) as input_file:
        if target is None:
            return _restore(FileReader(input_file, model=model, threads=threads), None, progress)
        with writing(target) as output_file:
            return _restore(FileReader(input_file, model=model, threads=threads), output_file, progress)


def _restore(reader: FileReader, output_file: BinaryIO | None, progress: Progress) -> int:
    restored = 0
    for text in reader.texts():
        if output_file is not None:
            output_file.write(text)
        restored += len(text)
        if progress is not None:
            progress(reader.consumed)
    return restored


def describe(source: PathName | BinaryIO) -> FileInfo:
    """Members, frames and sizes of a .tvx file, from its headers alone (tarvex -l).

    Checks every header and end marker; streams are skipped, not decoded
    (`decompress_file(source, None)` checks those)."""
    with reading(source) as input_file:
        return describe_stream(input_file)
