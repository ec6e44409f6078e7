"""SIGINT and SIGTERM turned into an exception that undoes the work in hand, and the other signals' settings."""

from __future__ import annotations

import contextlib
import signal
from collections.abc import Iterator


class Interrupted(BaseException):
    """SIGINT or SIGTERM: the work in hand is undone and the process exits with 128 + its number.

    A BaseException, so that no `except Exception` on the way treats it as an
    input's failure and carries on with the next input.
    """

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _interrupt(signum: int, frame: object) -> None:
    # A second signal finds the first one's clean-up under way and leaves it to finish.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise Interrupted(signum)


def install_signal_handlers() -> None:
    signal.signal(signal.SIGINT, _interrupt)
    signal.signal(signal.SIGTERM, _interrupt)
    # A file size limit (ulimit -f) then fails a write with EFBIG, which is
    # reported and cleaned up like a full disk, instead of killing the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    # As gzip: `tarvex -dc f | head` ends quietly when head has read enough.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)


@contextlib.contextmanager
def signals_held() -> Iterator[None]:
    """Holds SIGINT and SIGTERM back while a file is created and its clean-up registered, or renamed."""
    held = {signal.SIGINT, signal.SIGTERM}
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
