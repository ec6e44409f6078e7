"""One batch call at a time in a worker thread, so the caller's serial work overlaps it.

The batch calls release the interpreter lock, so while the codec runs on
every core the calling thread checks, cuts, reads and writes the batch
before or after. Results come back in submission order; the output never
depends on the timing.
"""

import os
from collections.abc import Callable
from concurrent.futures import Future, ThreadPoolExecutor
from typing import Generic, TypeVar

Result = TypeVar("Result")


# Frames per batch call, per thread. With one batch decoding while the next
# is gathered, one frame per thread keeps every core busy; more would only
# hold more frames in memory.
FRAMES_PER_THREAD = 1


def batch_frames(threads: int | None) -> int:
    """How many frames one batch call codes."""
    return FRAMES_PER_THREAD * thread_count(threads)


def thread_count(threads: int | None) -> int:
    """What `threads` means to the batch calls: None is every processor this process may use."""
    if threads is None:
        return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError("threads must be at least 1")
    return threads


class Pipeline(Generic[Result]):
    """At most one batch in flight: `submit` hands back the previous batch's result, if any."""

    def __init__(self) -> None:
        self._executor: ThreadPoolExecutor | None = None
        self._pending: Future[Result] | None = None

    def submit(self, work: Callable[[], Result]) -> Result | None:
        if self._executor is None:
            self._executor = ThreadPoolExecutor(max_workers=1, thread_name_prefix="tarvex_file")
        previous = self.drain()
        self._pending = self._executor.submit(work)
        return previous

    def drain(self) -> Result | None:
        """The batch in flight's result (raising its error), or None if there is none."""
        pending, self._pending = self._pending, None
        return None if pending is None else pending.result()

    def close(self) -> None:
        """Waits for a batch still in flight, dropping its result; then ends the worker."""
        self._pending = None
        if self._executor is not None:
            self._executor.shutdown(wait=True)
            self._executor = None
