"""Everything the command says on standard error, the worst exit status seen, and how ratios are written."""

from __future__ import annotations

import sys

from .failures import ERROR, OK, Failure, worst
from .options import Options


class Reporter:
    """Everything said on standard error, and the worst status seen."""

    def __init__(self, options: Options) -> None:
        self.options, self.status = options, OK

    def failed(self, failure: Failure) -> None:
        self.status = worst(self.status, failure.status)
        if failure.status == ERROR or not self.options.quiet:
            print(f"tarvex: {failure}", file=sys.stderr, flush=True)

    def verbose(self, line: str) -> None:
        if self.options.verbose:
            print(line, file=sys.stderr, flush=True)


def ratio_text(compressed: int, text: int) -> str:
    return f"{100 * compressed / text:.1f}%" if text else "-"
