"""Where the API's helpers read and write: a path or a file object; a path written whole or not at all."""

import contextlib
import os
from collections.abc import Iterator
from typing import BinaryIO, cast

from .._files import OutputFile, PathName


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
    """The target as a binary file object. A path goes through the one writer of every tarvex file: a new
    file renamed into place only when the block completes (on any error nothing is left and an existing
    file is untouched), a device or a FIFO written in place."""
    if not is_path(target):
        yield cast(BinaryIO, target)
        return
    with OutputFile.open(cast(PathName, target)) as output, open(output.fd, "wb", closefd=False) as file:
        yield file
