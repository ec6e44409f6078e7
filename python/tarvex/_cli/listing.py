"""tarvex -l: a row per file with its frames, sizes, ratio and models, and with -v a line per frame.

A model file listed among them gets a row of its own kind: its size, its id
in the models column, and the number of its entries. Which of the two an
input is, its first bytes say: they are looked at without being lost, even
from a pipe."""

from __future__ import annotations

import dataclasses
import io
from collections.abc import Buffer

from .._core import Model
from .._tvx import FileInfo, describe
from .model_file import MODEL_MAGIC, ModelFile, is_model_file, read_model_file
from .options import Options
from .report import EXPECTED_ERRORS, Reporter, as_failure, print_line, ratio_text
from .sources import Source, open_source

LIST_HEADER = f"{'frames':>8} {'compressed':>14} {'uncompressed':>14} {'ratio':>7}  {'models':<17} name"


@dataclasses.dataclass
class _Totals:
    """Of the .tvx files listed: a model file holds no compressed text to add up."""

    files: int = 0
    frames: int = 0
    compressed: int = 0
    text: int = 0

    def add(self, info: FileInfo) -> None:
        self.files += 1
        self.frames += len(info.frames)
        self.compressed += info.compressed_size
        self.text += info.text_length


def list_files(options: Options, reporter: Reporter) -> None:
    print_line(LIST_HEADER)
    totals = _Totals()
    for path in options.files:
        try:
            with open_source(path) as source:
                listed = _read_listing(source)
        except EXPECTED_ERRORS as error:
            reporter.failed(as_failure(path, error))
            continue
        if isinstance(listed, ModelFile):
            _print_model_rows(source.name, listed, options.verbose)
        else:
            _print_rows(source.name, listed, options.verbose)
            totals.add(listed)
    if totals.files > 1:
        print_line(_list_row(totals.frames, totals.compressed, totals.text, "", f"({totals.files} files)"))


def _read_listing(source: Source) -> FileInfo | ModelFile:
    head, reader = _peek(source, len(MODEL_MAGIC))
    if is_model_file(head):
        return read_model_file(source, reader)
    return describe(reader)


def _print_rows(name: str, info: FileInfo, verbose: bool) -> None:
    """One row for the file (and with -v one per frame)."""
    models = ",".join(_model_name(model_id) for model_id in info.model_ids) or "-"
    print_line(_list_row(len(info.frames), info.compressed_size, info.text_length, models, name))
    if verbose:
        for number, frame in enumerate(info.frames, 1):
            print_line(f"    frame {number:,} at offset {frame.offset:,}: {frame.stream_length:,} bytes of stream, "
                       f"{frame.text_length:,} of text ({ratio_text(frame.stream_length, frame.text_length)}), "
                       f"model {_model_name(frame.model_id)}")


def _print_model_rows(name: str, listed: ModelFile, verbose: bool) -> None:
    """One row for a model file: its id where a .tvx file names the models it needs (and with -v its parts)."""
    what = f"{listed.model.entries:,} entries" + (", the built-in model" if listed.is_builtin else "")
    print_line(f"{'model':>8} {listed.size:>14,} {'-':>14} {'-':>7}  {listed.model.id:<17} {name} ({what})")
    if verbose:
        counts = f", {listed.counts_size:,} of starting counts" if listed.counts_size else ""
        print_line(f"    model file version {listed.version}: {listed.word_list_size:,} bytes of word list, "
                   f"{listed.router_size:,} of router table{counts}")


def _list_row(frames: int, compressed: int, text: int, models: str, name: str) -> str:
    return f"{frames:>8,} {compressed:>14,} {text:>14,} {ratio_text(compressed, text):>7}  {models:<17} {name}"


def _model_name(model_id: str) -> str:
    return "built-in" if model_id == Model.builtin().id else model_id


def _peek(source: Source, size: int) -> tuple[bytes, io.BufferedReader]:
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
