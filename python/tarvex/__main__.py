"""python -m tarvex: the tarvex command."""

import sys

from tarvex._cli import main

sys.exit(main())
