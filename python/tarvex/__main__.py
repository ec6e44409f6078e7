"""python -m tarvex: the tarvex command."""

import sys

from ._cli import main

if __name__ == "__main__":
    sys.exit(main())
