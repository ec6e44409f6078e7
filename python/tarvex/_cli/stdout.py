"""Lines printed to standard output (-l, --version, --help), and what a full disk there makes of them.

A print that fails is one line on standard error and status 1, as any other
output's failure, and said once: standard output then points at the null
device, so that what is still buffered goes nowhere instead of failing again
when Python flushes it at exit (with a traceback of its own).
"""

from __future__ import annotations

import os
import sys

from .failures import Failure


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
