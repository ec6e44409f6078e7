"""Long calls made on a thread of their own, so that the main thread stays free to take a signal.

Python runs signal handlers on the main thread only, between its own steps:
a codec call that takes minutes (a long text, a hostile model) would hold
SIGINT and SIGTERM off for as long if the main thread made it. Waiting for
a result instead is a wait that a signal interrupts.
"""

from __future__ import annotations

from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from typing import ParamSpec, TypeVar

Arguments = ParamSpec("Arguments")
Result = TypeVar("Result")


def in_worker(call: Callable[Arguments, Result], *args: Arguments.args, **kwargs: Arguments.kwargs) -> Result:
    """call(*args, **kwargs) on a worker thread; its result, or its exception raised here."""
    with ThreadPoolExecutor(max_workers=1, thread_name_prefix="tarvex-cli") as executor:
        return executor.submit(call, *args, **kwargs).result()
