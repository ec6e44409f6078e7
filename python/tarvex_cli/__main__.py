"""python -m tarvex_cli: the tarvex command."""

import sys

from tarvex_cli import main

sys.exit(main())
