"""tarvex -l: a row per file with its frames, sizes, ratio and models, and with -v a line per frame."""

from __future__ import annotations

import tarvex
import tarvex_file

from ._failures import as_failure
from ._options import Options
from ._report import Reporter, ratio_text
from ._sources import Source, open_source

LIST_HEADER = f"{'frames':>8} {'compressed':>14} {'uncompressed':>14} {'ratio':>7}  {'models':<17} name"


def list_files(options: Options, reporter: Reporter) -> None:
    print(LIST_HEADER)
    frames = compressed = text = listed = 0
    for path in options.files:
        try:
            with open_source(path) as source:
                counts = _describe(source, options.verbose)
        except Exception as error:
            reporter.failed(as_failure(path, error))
            continue
        frames, compressed, text, listed = frames + counts[0], compressed + counts[1], text + counts[2], listed + 1
    if listed > 1:
        print(_list_row(frames, compressed, text, "", f"({listed} files)"))


def _describe(source: Source, verbose: bool) -> tuple[int, int, int]:
    """Prints one row for SOURCE (and with -v one per frame); returns its frames and sizes for the total."""
    info = tarvex_file.describe(source.reader)
    models = ",".join(_model_name(model_id) for model_id in info.model_ids) or "-"
    print(_list_row(len(info.frames), info.compressed_size, info.text_length, models, source.name))
    if verbose:
        for number, frame in enumerate(info.frames, 1):
            print(f"    frame {number:,} at offset {frame.offset:,}: {frame.stream_length:,} bytes of stream, "
                  f"{frame.text_length:,} of text ({ratio_text(frame.stream_length, frame.text_length)}), "
                  f"model {_model_name(frame.model_id)}")
    return len(info.frames), info.compressed_size, info.text_length


def _list_row(frames: int, compressed: int, text: int, models: str, name: str) -> str:
    return f"{frames:>8,} {compressed:>14,} {text:>14,} {ratio_text(compressed, text):>7}  {models:<17} {name}"


def _model_name(model_id: str) -> str:
    return "built-in" if model_id == tarvex.Model.builtin().id else model_id
