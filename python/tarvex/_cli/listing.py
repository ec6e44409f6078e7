"""tarvex -l: a row per file with its frames, sizes, ratio and models, and with -v a line per frame."""

from __future__ import annotations

import tarvex

from .failures import EXPECTED_ERRORS, as_failure
from .options import Options
from .report import Reporter, ratio_text
from .sources import open_source
from .stdout import print_line

LIST_HEADER = f"{'frames':>8} {'compressed':>14} {'uncompressed':>14} {'ratio':>7}  {'models':<17} name"


def list_files(options: Options, reporter: Reporter) -> None:
    print_line(LIST_HEADER)
    frames = compressed = text = listed = 0
    for path in options.files:
        try:
            with open_source(path) as source:
                info = tarvex.describe(source.reader)
        except EXPECTED_ERRORS as error:
            reporter.failed(as_failure(path, error))
            continue
        _print_rows(source.name, info, options.verbose)
        frames, compressed, text = frames + len(info.frames), compressed + info.compressed_size, text + info.text_length
        listed += 1
    if listed > 1:
        print_line(_list_row(frames, compressed, text, "", f"({listed} files)"))


def _print_rows(name: str, info: tarvex.FileInfo, verbose: bool) -> None:
    """One row for the file (and with -v one per frame)."""
    models = ",".join(_model_name(model_id) for model_id in info.model_ids) or "-"
    print_line(_list_row(len(info.frames), info.compressed_size, info.text_length, models, name))
    if verbose:
        for number, frame in enumerate(info.frames, 1):
            print_line(f"    frame {number:,} at offset {frame.offset:,}: {frame.stream_length:,} bytes of stream, "
                       f"{frame.text_length:,} of text ({ratio_text(frame.stream_length, frame.text_length)}), "
                       f"model {_model_name(frame.model_id)}")


def _list_row(frames: int, compressed: int, text: int, models: str, name: str) -> str:
    return f"{frames:>8,} {compressed:>14,} {text:>14,} {ratio_text(compressed, text):>7}  {models:<17} {name}"


def _model_name(model_id: str) -> str:
    return "built-in" if model_id == tarvex.Model.builtin().id else model_id
