"""SIGINT and SIGTERM end the run at once, removing the outputs being written; long calls stay off the main thread.

Python runs signal handlers on the main thread only, between its own steps:
a codec call that takes minutes (a long text, a hostile model) would hold
SIGINT and SIGTERM off for as long if the main thread made it. Such calls
run on a worker (`in_worker`); waiting for a result instead is a wait that a
signal interrupts.
"""

from __future__ import annotations

import os
import signal
import types
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from typing import ParamSpec, TypeVar

from .._files import remove_unfinished

Arguments = ParamSpec("Arguments")
Result = TypeVar("Result")


def install_signal_handlers() -> None:
    """The handlers run on the main thread, which therefore never makes a long call itself (see in_worker)."""
    signal.signal(signal.SIGINT, _end_run)
    signal.signal(signal.SIGTERM, _end_run)
    # A file size limit (ulimit -f) then fails a write with EFBIG, which is
    # reported and cleaned up like a full disk, instead of killing the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    # As gzip: `tarvex -dc f | head` ends quietly when head has read enough.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)


def in_worker(call: Callable[Arguments, Result], *args: Arguments.args, **kwargs: Arguments.kwargs) -> Result:
    """call(*args, **kwargs) on a worker thread; its result, or its exception raised here."""
    with ThreadPoolExecutor(max_workers=1, thread_name_prefix="tarvex-cli") as executor:
        return executor.submit(call, *args, **kwargs).result()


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
