"""One input coded into one output (compressed or restored), or checked without output: .tvx or a bare stream."""

from __future__ import annotations

import tarvex

from .options import Options
from .progress import Progress
from .report import Reporter, ratio_text
from .sinks import Sink
from .sources import Source, utf8_text
from .worker import in_worker


def transform(options: Options, source: Source, sink: Sink, reporter: Reporter) -> None:
    """Compresses or restores SOURCE into SINK, and says how it went with -v."""
    before_in, before_out = source.channel.count, sink.channel.count
    progress = Progress(source.name, source.size, not options.quiet)
    try:
        if options.raw:
            _transform_raw(options, source, sink)
        elif options.mode == "compress":
            tarvex.compress_file(source.reader, sink.writer, model=_model_for_writing(options),
                                      threads=options.threads, frame_size=options.frame_size, progress=progress)
        else:
            tarvex.decompress_file(source.reader, sink.writer, model=_read_models(options),
                                        threads=options.threads, progress=progress)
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
        _decode_bare(_model_for_writing(options) or tarvex.Model.builtin(), source.reader.read())
    else:
        progress = Progress(source.name, source.size, not options.quiet)
        try:
            tarvex.decompress_file(source.reader, None, model=_read_models(options),
                                        threads=options.threads, progress=progress)
        finally:
            progress.close()
    reporter.verbose(f"{source.name}: OK")


def _read_models(options: Options) -> list[tarvex.Model] | None:
    return options.models or None


def _model_for_writing(options: Options) -> tarvex.Model | None:
    return options.models[0] if options.models else None


def _transform_raw(options: Options, source: Source, sink: Sink) -> None:
    # A bare stream is one whole text by definition: read whole, coded in
    # one call, on a worker so that a signal still ends the run at once.
    data = source.reader.read()
    model = _model_for_writing(options) or tarvex.Model.builtin()
    if options.mode == "compress":
        utf8_text(data)
        sink.writer.write(in_worker(model.compress, data))
        return
    sink.writer.write(_decode_bare(model, data).encode("utf-8"))


def _decode_bare(model: tarvex.Model, data: bytes) -> str:
    try:
        return in_worker(model.decompress, data)
    except ValueError as error:
        # A bare stream does not name its model: the one it was read with may be the wrong one.
        which = "the built-in model" if model == tarvex.Model.builtin() else f"model {model.id}"
        raise ValueError(f"not a bare tarvex stream of {which}, or damaged ({error}) "
                         "(`tarvex -l MODEL.tvxm` shows a model file's id)") from None
