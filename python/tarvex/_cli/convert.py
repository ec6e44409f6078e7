"""Which output each input goes to: a file of its own by the .tvx suffix, the one -o names, or standard output.

An output is kept only when every input that goes into it went in whole;
inputs are removed (--rm) only once their output file is in place.
"""

from __future__ import annotations

import contextlib
import os

from .options import Options
from .report import EXPECTED_ERRORS, WARNING, Failure, Reporter, as_failure
from .sinks import open_sink, stdout_sink
from .sources import STDIN, Source, open_source
from .transform import check, transform

SUFFIX = ".tvx"


def convert_each(options: Options, reporter: Reporter) -> None:
    """Each input to its own output: FILE and FILE.tvx, or standard output."""
    for path in options.files:
        try:
            with open_source(path) as source, contextlib.ExitStack() as cleanup:
                _convert_group(options, [source], output_path(options, path), cleanup, reporter)
        except EXPECTED_ERRORS as error:
            reporter.failed(as_failure(path, error))


def convert_joined(options: Options, reporter: Reporter) -> None:
    """Every input, in order, into the one output -o names: joined members, or joined texts.

    An input skipped with a warning (a directory) is left out; an error keeps
    the whole output from being written.
    """
    try:
        with contextlib.ExitStack() as inputs, contextlib.ExitStack() as cleanup:
            sources = []
            for path in options.files:
                try:
                    sources.append(inputs.enter_context(open_source(path)))
                except Failure as failure:
                    if failure.status != WARNING:
                        raise
                    reporter.failed(failure)
            if sources:
                _convert_group(options, sources, options.output, cleanup, reporter)
    except EXPECTED_ERRORS as error:
        reporter.failed(as_failure(str(options.output), error))


def convert_to_stdout(options: Options, reporter: Reporter) -> None:
    """-c: every input to standard output in turn; an input that fails is reported and the next one follows.

    Standard output that takes nothing more (a full disk) ends the run with one line: every input left
    would fail the same way."""
    with contextlib.ExitStack() as cleanup:
        sink = stdout_sink(cleanup)
        for path in options.files:
            try:
                with open_source(path) as source:
                    transform(options, source, sink, reporter)
            except EXPECTED_ERRORS as error:
                if sink.broken:
                    raise as_failure(sink.name, error) from None
                reporter.failed(as_failure(path, error))
        sink.commit(None)


def check_each(options: Options, reporter: Reporter) -> None:
    """-t: every input restored and checked in turn, nothing written."""
    for path in options.files:
        try:
            with open_source(path) as source:
                check(options, source, reporter)
        except EXPECTED_ERRORS as error:
            reporter.failed(as_failure(path, error))


def output_path(options: Options, path: str) -> str | None:
    """Where one input's output goes by the suffix rules; None is standard output."""
    if path == STDIN:
        return None
    base = os.path.basename(path)
    if options.mode == "compress":
        if base.endswith(SUFFIX):
            raise Failure(f"{path} already has {SUFFIX} suffix -- unchanged", WARNING)
        return path + SUFFIX
    if not base.endswith(SUFFIX) or base == SUFFIX:
        raise Failure(f"{path}: unknown suffix -- ignored", WARNING)
    return path[: -len(SUFFIX)]


def _convert_group(options: Options, sources: list[Source], target: str | None,
                   cleanup: contextlib.ExitStack, reporter: Reporter) -> None:
    """SOURCES into TARGET; the output is kept only when every source went in whole."""
    for source in sources:
        if _same_file(source, target):
            raise Failure(f"{source.name}: input and output are the same file")
    sink = open_sink(target, options.force, cleanup, compressed=options.mode == "compress")
    for source in sources:
        try:
            transform(options, source, sink, reporter)
        except EXPECTED_ERRORS as error:
            raise as_failure(source.name, error) from None
    # The output keeps the attributes of the one file it came from, as gzip's does.
    origin = sources[0].status if len(sources) == 1 else None
    sink.commit(origin)
    if options.remove and sink.replaces_file:
        for source in sources:
            if source.status is not None:
                os.unlink(source.path)


def _same_file(source: Source, path: str | None) -> bool:
    if path is None or source.status is None:
        return False
    try:
        other = os.stat(path)
    except FileNotFoundError:
        return False
    return (other.st_dev, other.st_ino) == (source.status.st_dev, source.status.st_ino)
