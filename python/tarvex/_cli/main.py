"""The run as a whole: options read, signals set, terminals refused, the mode's work done, its exit status."""

from __future__ import annotations

import os
import sys

from .._core import Model
from .convert import check_each, convert_each, convert_joined, convert_to_stdout
from .listing import list_files
from .options import Options, parse_options
from .report import ERROR, EXPECTED_ERRORS, Failure, Reporter, UsageError, as_failure, flush_stdout, worst
from .signals import install_signal_handlers
from .sources import STDIN
from .train import train


def main(argv: list[str] | None = None) -> int:
    install_signal_handlers()
    return _with_stdout_flushed(_status_of_run(sys.argv[1:] if argv is None else argv))


def _status_of_run(argv: list[str]) -> int:
    try:
        options = parse_options(argv)
    except UsageError as error:
        print(f"tarvex: {error} (tarvex --help lists the options)", file=sys.stderr)
        return ERROR
    except Failure as failure:
        print(f"tarvex: {failure}", file=sys.stderr)
        return failure.status
    except SystemExit as done:  # --help and --version, printed
        return done.code if isinstance(done.code, int) else ERROR
    return run(options)


def run(options: Options) -> int:
    reporter = Reporter(quiet=options.quiet, verbose=options.verbose)
    try:
        refuse_terminals(options)
        # Built before any work, so that a signal meets no half-built tables; silently.
        Model.builtin()
        _do_mode(options, reporter)
    except EXPECTED_ERRORS as error:
        reporter.failed(as_failure(options.output or "stdout", error))
    return reporter.status


def refuse_terminals(options: Options) -> None:
    """As gzip: compressed data is neither written to a terminal nor read from one, unless -f."""
    if options.force or options.mode == "train":
        return
    writes_to_stdout = options.stdout or (STDIN in options.files and not options.output)
    if options.mode == "compress" and writes_to_stdout and os.isatty(sys.stdout.fileno()):
        raise Failure("compressed data not written to a terminal. Use -f to force compression.")
    if options.mode != "compress" and STDIN in options.files and os.isatty(sys.stdin.fileno()):
        raise Failure("compressed data not read from a terminal. Use -f to force decompression.")


def _with_stdout_flushed(status: int) -> int:
    failure = flush_stdout()
    if failure is None:
        return status
    print(f"tarvex: {failure}", file=sys.stderr)
    return worst(status, failure.status)


def _do_mode(options: Options, reporter: Reporter) -> None:
    if options.mode == "train":
        train(options, reporter)
    elif options.mode == "list":
        list_files(options, reporter)
    elif options.mode == "test":
        check_each(options, reporter)
    elif options.stdout:
        convert_to_stdout(options, reporter)
    elif options.output:
        convert_joined(options, reporter)
    else:
        convert_each(options, reporter)
