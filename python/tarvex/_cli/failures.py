"""What can go wrong on a run, the exit status each leaves, and the one line that reports it."""

from __future__ import annotations

import tarvex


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
    if isinstance(error, tarvex.BadTvxFile):
        return Failure(f"{name}: {error}")
    if isinstance(error, OSError):
        return Failure(f"{error.filename or name}: {error.strerror or error}")
    if isinstance(error, MemoryError):
        return Failure(f"{name}: out of memory")
    return Failure(f"{name}: {error}")
