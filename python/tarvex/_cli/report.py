"""What the command says, and the exit status it ends with.

What can go wrong on a run is a Failure: one line on standard error and the
status it leaves. The Reporter says those lines and the -v ones, and keeps
the worst status seen. Lines printed to standard output (-l, --version,
--help) go through print_line, so that a full disk there is a failure like
any other output's, said once.
"""

from __future__ import annotations

import os
import sys

from .._errors import BadTvxFile

OK, ERROR, WARNING = 0, 1, 2
# As gzip: an error outranks a warning, although its number is smaller.
_RANK = {OK: 0, WARNING: 1, ERROR: 2}


class UsageError(Exception):
    """A command line that cannot run; reported before any file is touched."""


class Failure(Exception):
    """One input that failed (status 1) or was skipped (status 2), reported as one line."""

    def __init__(self, message: str, status: int = ERROR) -> None:
        super().__init__(message)
        self.status = status


# What a run expects to meet, each reported as one line: files the system
# refuses and damaged .tvx files (OSError, BadTvxFile among them), damaged
# streams, text that is not UTF-8 and bad models (ValueError), memory
# running out, and the command's own failures. Anything else is a fault in
# tarvex and shows its traceback.
EXPECTED_ERRORS = (Failure, OSError, ValueError, MemoryError)


def worst(status: int, other: int) -> int:
    """The status a run ends with when both were seen."""
    return max(status, other, key=_RANK.__getitem__)


def as_failure(name: str, error: Failure | OSError | ValueError | MemoryError) -> Failure:
    """One line for what went wrong with NAME; OSError names its own file where it knows it."""
    if isinstance(error, Failure):
        return error
    if isinstance(error, BadTvxFile):
        return Failure(f"{name}: {error}")
    if isinstance(error, OSError):
        return Failure(f"{error.filename or name}: {error.strerror or error}")
    if isinstance(error, MemoryError):
        return Failure(f"{name}: out of memory")
    return Failure(f"{name}: {error}")


class Reporter:
    """Everything said on standard error, and the worst status seen."""

    def __init__(self, *, quiet: bool, verbose: bool) -> None:
        self._quiet, self._verbose, self.status = quiet, verbose, OK

    def failed(self, failure: Failure) -> None:
        self.status = worst(self.status, failure.status)
        if failure.status == ERROR or not self._quiet:
            print(f"tarvex: {failure}", file=sys.stderr, flush=True)

    def verbose(self, line: str) -> None:
        if self._verbose:
            print(line, file=sys.stderr, flush=True)


def ratio_text(compressed: int, text: int) -> str:
    return f"{100 * compressed / text:.1f}%" if text else "-"


# Standard output. A print that fails is one line on standard error and
# status 1, and said once: standard output then points at the null device,
# so that what is still buffered goes nowhere instead of failing again when
# Python flushes it at exit (with a traceback of its own).

def print_line(line: str) -> None:
    write_stdout(line + "\n")


def write_stdout(text: str) -> None:
    try:
        sys.stdout.write(text)
    except OSError as error:
        raise _stdout_failed(error) from None


def flush_stdout() -> Failure | None:
    """Flushes what was printed; the failure, if standard output takes no more."""
    try:
        sys.stdout.flush()
    except OSError as error:
        return _stdout_failed(error)
    return None


def _stdout_failed(error: OSError) -> Failure:
    null = os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC)
    try:
        os.dup2(null, sys.stdout.fileno())
    finally:
        os.close(null)
    return Failure(f"stdout: {error.strerror or error}")
