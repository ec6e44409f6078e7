"""Frames coded on a few worker threads, one frame per call, handed back in the order they went in.

The codec releases the interpreter lock, so `threads` workers each coding a
frame use as many cores, while the calling thread cuts, checks, reads and
writes. A worker takes the next frame as soon as it is free: a frame that
runs long, or a core the caller's own work slows, holds no other worker up,
as the end of a batch would. Results come back in submission order, so the
output never depends on the timing.
"""

import collections
import os
from collections.abc import Callable
from concurrent.futures import Future, ThreadPoolExecutor
from typing import Generic, TypeVar

Result = TypeVar("Result")


def thread_count(threads: int | None) -> int:
    """What `threads` means, as for the batch calls: None is every processor this process may use."""
    if threads is None:
        return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError("threads must be at least 1")
    return threads


class FrameWindow(Generic[Result]):
    """At most one frame per worker in flight, plus the one just submitted.

    `submit` hands back the oldest frame's result once every worker has one,
    so memory holds a few frames whatever the file's size."""

    def __init__(self, threads: int | None) -> None:
        self._workers = thread_count(threads)
        self._executor: ThreadPoolExecutor | None = None
        self._pending: collections.deque[Future[Result]] = collections.deque()

    def submit(self, work: Callable[[], Result]) -> Result | None:
        if self._executor is None:
            self._executor = ThreadPoolExecutor(max_workers=self._workers, thread_name_prefix="tarvex-file")
        self._pending.append(self._executor.submit(work))
        return self.drain() if len(self._pending) > self._workers else None

    def drain(self) -> Result | None:
        """The oldest frame's result (raising its error), or None when none is in flight."""
        return self._pending.popleft().result() if self._pending else None

    def close(self) -> None:
        """Drops frames not started, waits for those running; then ends the workers."""
        self._pending.clear()
        if self._executor is not None:
            self._executor.shutdown(wait=True, cancel_futures=True)
            self._executor = None
