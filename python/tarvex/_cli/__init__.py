"""The tarvex command line, with gzip's and zstd's habits, on the .tvx file format.

    tarvex [-z|-d|-t|-l] [-c] [-o PATH] [-f] [-k|--rm] [-v|-q] [-T N] [-B SIZE] [-M MODEL] [--raw] [-V] [--]
           [FILE ...]
    tarvex --train FILE ... -o MODEL

Exit status: 0 success, 1 error (usage errors included), 2 warning (an input
skipped), an error outranking a warning; 130 and 143 after SIGINT and
SIGTERM, which end the run at once and leave no partial output.
"""

from .main import main

__all__ = ["main"]
