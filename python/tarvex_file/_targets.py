"""Where the API's helpers read and write: a path or a file object; a path written whole or not at all."""

import contextlib
import os
import stat
import tempfile
from collections.abc import Iterator
from typing import BinaryIO, cast

PathName = str | bytes | os.PathLike[str] | os.PathLike[bytes]


def is_path(file: object) -> bool:
    return isinstance(file, (str, bytes, os.PathLike))


@contextlib.contextmanager
def reading(source: PathName | BinaryIO) -> Iterator[BinaryIO]:
    """The source as a binary file object; a path is opened (and closed) here, a file object left open."""
    if is_path(source):
        with open(cast(PathName, source), "rb") as file:
            yield file
    else:
        yield cast(BinaryIO, source)


@contextlib.contextmanager
def writing(target: PathName | BinaryIO) -> Iterator[BinaryIO]:
    """The target as a binary file object. A path is written to a temporary file beside it, renamed into
    place only when the block completes: on any error nothing is left and an existing file is untouched.
    A device or a FIFO (/dev/null, a pipe) is written in place: renaming over it would replace it."""
    if not is_path(target):
        yield cast(BinaryIO, target)
        return
    path = os.fsdecode(os.fspath(cast(PathName, target)))
    if os.path.exists(path) and not stat.S_ISREG(os.stat(path).st_mode):
        with open(path, "wb") as file:
            yield file
        return
    directory, name = os.path.split(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".tmp", dir=directory)
    try:
        with open(descriptor, "wb") as file:
            yield file
        # mkstemp makes the file 0600; a finished file gets what open() would give it.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
