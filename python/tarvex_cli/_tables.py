"""tarvex's shared tables built before any work, without the lines the module prints while it builds them."""

from __future__ import annotations

import os
import sys

import tarvex


def build_tables_quietly() -> None:
    """Builds tarvex's shared tables without the lines the module prints.

    The module announces building its tables on standard error; on the
    command line (and in tools that print results) that is noise, so the
    first call runs with that stream pointed at the null device.
    """
    sys.stderr.flush()
    saved = os.dup(2)
    try:
        with open(os.devnull, "wb") as null:
            os.dup2(null.fileno(), 2)
            tarvex.compress("")
    finally:
        os.dup2(saved, 2)
        os.close(saved)
