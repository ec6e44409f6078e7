"""The attributes a finished output file gets: its input's owner, permission bits and times, as gzip gives them."""

from __future__ import annotations

import contextlib
import os
import stat


def give_attributes(fd: int, origin: os.stat_result | None) -> None:
    """Those of ORIGIN, the one file the output came from; None (standard input, joined inputs): a new file's."""
    if origin is None:
        os.fchmod(fd, 0o666 & ~_umask())
    else:
        _copy_attributes(fd, origin)


def _copy_attributes(fd: int, origin: os.stat_result) -> None:
    # As gzip: the owner first (where allowed), since a change of owner
    # clears the set-id bits; then the permission bits; the times last,
    # after every write that would move them.
    with contextlib.suppress(PermissionError):
        os.fchown(fd, origin.st_uid, origin.st_gid)
    os.fchmod(fd, stat.S_IMODE(origin.st_mode))
    os.utime(fd, ns=(origin.st_atime_ns, origin.st_mtime_ns))


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask
