"""The attributes a finished output file gets from its input: owner, permission bits and times, as gzip gives them."""

from __future__ import annotations

import contextlib
import os
import stat


def copy_attributes(fd: int, origin: os.stat_result) -> None:
    """Those of ORIGIN, the one file the output came from.

    An output without one (standard input, joined inputs) keeps the mode it
    was created with, which the umask decides, and the current time."""
    # As gzip: the owner first (where allowed), since a change of owner
    # clears the set-id bits; then the permission bits; the times last,
    # after every write that would move them.
    with contextlib.suppress(PermissionError):
        os.fchown(fd, origin.st_uid, origin.st_gid)
    os.fchmod(fd, stat.S_IMODE(origin.st_mode))
    os.utime(fd, ns=(origin.st_atime_ns, origin.st_mtime_ns))
