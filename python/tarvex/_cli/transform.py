"""One input coded into one output (compressed or restored), or checked without output: .tvx or a bare stream.

A large input shows a progress line on standard error while it is coded.
"""

from __future__ import annotations

import sys
import time
from typing import BinaryIO

from .._core import Model
from .._errors import MissingModel
from .._tvx import compress_file, decompress_file
from .options import Options
from .report import Failure, Reporter, ratio_text
from .signals import in_worker
from .sinks import Sink
from .sources import Source, utf8_text

# Below this size a run ends before a progress line would tell anything.
PROGRESS_THRESHOLD = 16 * 1024 * 1024
PROGRESS_INTERVAL = 0.2


def transform(options: Options, source: Source, sink: Sink, reporter: Reporter) -> None:
    """Compresses or restores SOURCE into SINK, and says how it went with -v."""
    before_in, before_out = source.channel.count, sink.channel.count
    progress = Progress(source.name, source.size, not options.quiet)
    try:
        if options.raw:
            _transform_raw(options, source, sink)
        elif options.mode == "compress":
            compress_file(source.reader, sink.writer, model=_model_for_writing(options),
                          threads=options.threads, frame_size=options.frame_size, progress=progress)
        else:
            _restore(options, source, sink.writer, progress)
        sink.writer.flush()
    finally:
        progress.close()
    consumed, produced = source.channel.count - before_in, sink.channel.count - before_out
    compressed, text = (produced, consumed) if options.mode == "compress" else (consumed, produced)
    reporter.verbose(f"{source.name}: {ratio_text(compressed, text)} ({consumed:,} -> {produced:,} bytes)"
                     f" -> {sink.name}")


def check(options: Options, source: Source, reporter: Reporter) -> None:
    """tarvex -t: restores everything and checks it, writing nothing."""
    if options.raw:
        _decode_bare(_model_for_writing(options) or Model.builtin(), source.reader.read())
    else:
        progress = Progress(source.name, source.size, not options.quiet)
        try:
            _restore(options, source, None, progress)
        finally:
            progress.close()
    reporter.verbose(f"{source.name}: OK")


def _restore(options: Options, source: Source, target: BinaryIO | None, progress: Progress) -> None:
    try:
        decompress_file(source.reader, target, model=options.models or None, threads=options.threads,
                        progress=progress)
    except MissingModel as error:
        if not options.models:
            raise
        # The models -M gave are named too: a file that needs another one is the usual mistake.
        given = ", ".join(dict.fromkeys(model.id for model in options.models))
        raise Failure(f"{source.name}: frame {error.frame_number} needs tarvex model {error.model_id}, and -M gave "
                      f"only {given} (`tarvex -l MODEL.tvxm` shows a model file's id)") from None


def _model_for_writing(options: Options) -> Model | None:
    return options.models[0] if options.models else None


def _transform_raw(options: Options, source: Source, sink: Sink) -> None:
    # A bare stream is one whole text by definition: read whole, coded in
    # one call, on a worker so that a signal still ends the run at once.
    data = source.reader.read()
    model = _model_for_writing(options) or Model.builtin()
    if options.mode == "compress":
        utf8_text(data)
        sink.writer.write(in_worker(model.compress, data))
        return
    sink.writer.write(_decode_bare(model, data).encode("utf-8"))


def _decode_bare(model: Model, data: bytes) -> str:
    try:
        return in_worker(model.decompress, data)
    except ValueError as error:
        # A bare stream does not name its model: the one it was read with may be the wrong one.
        which = "the built-in model" if model == Model.builtin() else f"model {model.id}"
        raise ValueError(f"not a bare tarvex stream of {which}, or damaged ({error}) "
                         "(`tarvex -l MODEL.tvxm` shows a model file's id)") from None


class Progress:
    """One line on standard error, redrawn at most five times a second, for inputs worth waiting for.

    A dozen lines of our own rather than tqdm: the package has no runtime
    dependency, and a percentage of a known size is all there is to show.
    """

    def __init__(self, name: str, total: int | None, enabled: bool) -> None:
        self.name, self.total = name, total
        self.enabled = enabled and total is not None and total > PROGRESS_THRESHOLD and sys.stderr.isatty()
        self.shown_at = 0.0
        self.width = 0

    def __call__(self, done: int) -> None:
        now = time.monotonic()
        if not self.enabled or self.total is None or now - self.shown_at < PROGRESS_INTERVAL:
            return
        self.shown_at = now
        line = f"{self.name}: {100 * done // self.total:3d}% of {self.total / 2**20:,.0f} MiB"
        self.width = max(self.width, len(line))
        sys.stderr.write("\r" + line.ljust(self.width))
        sys.stderr.flush()

    def close(self) -> None:
        if self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()
