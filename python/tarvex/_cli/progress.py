"""The progress line on standard error while a large input is compressed, restored or checked."""

from __future__ import annotations

import sys
import time

# Below this size a run ends before a progress line would tell anything.
PROGRESS_THRESHOLD = 16 * 1024 * 1024
PROGRESS_INTERVAL = 0.2


class Progress:
    """One line on standard error, redrawn at most five times a second, for inputs worth waiting for.

    A dozen lines of our own rather than tqdm: the package has no runtime
    dependency, and a percentage of a known size is all there is to show.
    """

    def __init__(self, name: str, total: int | None, enabled: bool) -> None:
        self.name, self.total = name, total
        self.enabled = enabled and total is not None and total > PROGRESS_THRESHOLD and sys.stderr.isatty()
        self.shown_at = 0.0
        self.width = 0

    def __call__(self, done: int) -> None:
        now = time.monotonic()
        if not self.enabled or self.total is None or now - self.shown_at < PROGRESS_INTERVAL:
            return
        self.shown_at = now
        line = f"{self.name}: {100 * done // self.total:3d}% of {self.total / 2**20:,.0f} MiB"
        self.width = max(self.width, len(line))
        sys.stderr.write("\r" + line.ljust(self.width))
        sys.stderr.flush()

    def close(self) -> None:
        if self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()
