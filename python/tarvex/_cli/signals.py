"""SIGINT and SIGTERM end the run at once, removing the outputs being written; the other signals' settings."""

from __future__ import annotations

import os
import signal
import types

from .._files import remove_unfinished


def _end_run(signum: int, frame: types.FrameType | None) -> None:
    # A second signal finds the first one's clean-up under way and leaves it to finish.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    remove_unfinished()
    # Without unwinding: a codec call on a worker thread may run for a long
    # time yet, and so may a write to a pipe that takes nothing more; an exit
    # that waited for either would hold the signal off. Every temporary file
    # is gone, and what went to standard output or a device cannot be taken
    # back, so nothing is left to undo.
    os._exit(128 + signum)


def install_signal_handlers() -> None:
    """The handlers run on the main thread, which therefore never makes a long call itself (see _worker)."""
    signal.signal(signal.SIGINT, _end_run)
    signal.signal(signal.SIGTERM, _end_run)
    # A file size limit (ulimit -f) then fails a write with EFBIG, which is
    # reported and cleaned up like a full disk, instead of killing the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    # As gzip: `tarvex -dc f | head` ends quietly when head has read enough.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
