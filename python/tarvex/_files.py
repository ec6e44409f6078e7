"""Every file tarvex writes, written whole or not at all, by one writer.

A path that names a regular file, or nothing yet, is written to a new file
beside it and renamed over it only once that file is whole and on disk: an
error, a full disk or a signal leaves the old file as it was and nothing
else behind. A device, a FIFO or standard output is written where it is:
renaming a file over /dev/null (which root may do) or over a FIFO would
replace it. Appending to a regular file writes at its end, and on failure
cuts it back to the size it had (or removes it, if the append created it).

This module stands alone (it imports nothing else of tarvex), so that any
package of the project can write through it.
"""

from __future__ import annotations

import errno
import os
import secrets
import stat
from types import TracebackType
from typing import NamedTuple, Self

PathName = str | bytes | os.PathLike[str] | os.PathLike[bytes]

# The temporary files being written, by path, so that a signal handler can
# remove them from wherever it interrupts (see `remove_unfinished`). A plain
# set, changed only by single operations and copied before it is walked: a
# lock here would deadlock a handler that interrupted its holder.
_unfinished: set[bytes] = set()

# Room left in a file name for the temporary file's decoration, under the
# 255 bytes most file systems allow.
_NAME_ROOM = 200
_ATTEMPTS = 100


class _Appended(NamedTuple):
    """How to take back an append: the file's path, its size before (None: no regular file), whether it was new."""

    path: bytes
    start: int | None
    created: bool


class OutputFile:
    """An output being written through `fd`: a temporary file until `commit`, or the target itself.

    Use as a context manager, or call `commit` once everything is written and
    `discard` on failure (which is harmless after `commit`)."""

    def __init__(self, fd: int, name: str, *, temporary: bytes | None, target: bytes | None, owned: bool,
                 exclusive: bool = False, appended: _Appended | None = None) -> None:
        self.fd = fd
        self.name = name  # the path the user gave, for messages
        self._temporary = temporary
        self._target = target
        self._owned = owned
        self._exclusive = exclusive
        self._appended = appended

    @classmethod
    def open(cls, path: PathName, *, exclusive: bool = False) -> OutputFile:
        """The output for `path`: a new file beside it, or, for a device or FIFO, the path itself.

        exclusive: `path` must name nothing, now or when the file is put in
        place (FileExistsError), as open(path, "x") wants.

        Raises IsADirectoryError for a folder and the system's error for
        anything else it cannot open, each naming `path`."""
        target = os.fsencode(os.fspath(path))
        name = os.fsdecode(target)
        if exclusive:
            if os.path.lexists(target):
                raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), name)
            temporary, fd = _create_beside(target, name)
            return cls(fd, name, temporary=temporary, target=target, owned=True, exclusive=True)
        try:
            existing = os.stat(target)
        except (FileNotFoundError, NotADirectoryError):
            existing = None
        except OSError as error:
            raise _named(error, name) from None
        if existing is not None and stat.S_ISDIR(existing.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
        if existing is not None and not stat.S_ISREG(existing.st_mode):
            try:
                fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC)
            except OSError as error:
                raise _named(error, name) from None
            return cls(fd, name, temporary=None, target=None, owned=True)
        temporary, fd = _create_beside(target, name)
        return cls(fd, name, temporary=temporary, target=target, owned=True)

    @classmethod
    def append(cls, path: PathName) -> OutputFile:
        """The end of `path`, created if missing, written in place; `discard` takes back what was written."""
        target = os.fsencode(os.fspath(path))
        name = os.fsdecode(target)
        flags = os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC
        try:
            try:
                fd, created = os.open(target, flags | os.O_CREAT | os.O_EXCL, 0o666), True
            except FileExistsError:
                fd, created = os.open(target, flags), False
            info = os.fstat(fd)
        except OSError as error:
            raise _named(error, name) from None
        start = info.st_size if stat.S_ISREG(info.st_mode) else None
        return cls(fd, name, temporary=None, target=None, owned=True, appended=_Appended(target, start, created))

    @classmethod
    def standard_output(cls) -> OutputFile:
        """Standard output, written in place and left open."""
        return cls(1, "stdout", temporary=None, target=None, owned=False)

    @property
    def replaces_file(self) -> bool:
        """True when `commit` renames a new file over the target; False for a device, FIFO or standard output."""
        return self._target is not None

    def write(self, data: bytes | bytearray | memoryview) -> None:
        """All of `data`, in as many calls as the system needs."""
        with memoryview(data) as view, view.cast("B") as octets:
            done = 0
            while done < len(octets):
                try:
                    done += os.write(self.fd, octets[done:])
                except OSError as error:
                    raise _named(error, self.name) from None

    def commit(self) -> None:
        """Puts the output in place: the temporary file synced, closed and renamed over the target."""
        if self._temporary is None or self._target is None:
            try:
                if self._appended is not None and self._appended.start is not None:
                    os.fsync(self.fd)
                self._close()
            except OSError as error:
                self.discard()
                raise _named(error, self.name) from None
            self._appended = None
            return
        try:
            os.fsync(self.fd)
            self._close()
            if self._exclusive:
                _link_new(self._temporary, self._target, self.name)
            else:
                os.replace(self._temporary, self._target)
        except OSError as error:
            self.discard()
            raise _named(error, self.name) from None
        _unfinished.discard(self._temporary)
        self._temporary = None
        _sync_folder(self._target)

    def discard(self) -> None:
        """Closes the output and removes what was written of a new file; a device keeps what it received."""
        # Errors here are dropped: the error that led here is the one to report.
        appended, self._appended = self._appended, None
        if appended is not None and appended.start is not None and self.fd >= 0:
            try:
                os.ftruncate(self.fd, appended.start)
            except OSError:
                pass
        try:
            self._close()
        except OSError:
            pass
        if appended is not None and appended.created:
            try:
                os.unlink(appended.path)
            except OSError:
                pass
        if self._temporary is not None:
            try:
                os.unlink(self._temporary)
            except OSError:
                pass
            _unfinished.discard(self._temporary)
            self._temporary = None

    def __enter__(self) -> Self:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        if error is None:
            self.commit()
        else:
            self.discard()

    def _close(self) -> None:
        if self._owned and self.fd >= 0:
            fd, self.fd = self.fd, -1
            os.close(fd)


def write_file(path: PathName, data: bytes | bytearray | memoryview) -> None:
    """Writes `data` to `path` whole or not at all (a device or FIFO in place): what Model.save does."""
    with OutputFile.open(path) as output:
        output.write(data)


def remove_unfinished() -> None:
    """Removes every temporary file still being written: for a signal handler that ends the process.

    A file renamed into place meanwhile is no longer there to remove, and a
    file about to be created is removed if it was, so whatever point the
    handler interrupts, nothing is left behind."""
    for temporary in list(_unfinished):
        try:
            os.unlink(temporary)
        except OSError:
            pass


def _create_beside(target: bytes, name: str) -> tuple[bytes, int]:
    """A new, empty file in the target's folder, made with O_EXCL so that no existing file is written through.

    Mode 0666 lets the umask decide, as for any new file: reading the umask
    means setting it, which would race with other threads creating files."""
    folder, base = os.path.split(target)
    for _ in range(_ATTEMPTS):
        temporary = os.path.join(folder, b".%s.%s.tmp" % (base[:_NAME_ROOM], secrets.token_hex(8).encode()))
        # Registered before it exists: a handler that runs between the two
        # finds nothing to remove, where one that ran after an unregistered
        # creation would leave the file behind.
        _unfinished.add(temporary)
        try:
            return temporary, os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            _unfinished.discard(temporary)
        except OSError as error:
            _unfinished.discard(temporary)
            raise _named(error, name) from None
    raise FileExistsError(errno.EEXIST, "no free temporary name beside it", name)


def _link_new(temporary: bytes, target: bytes, name: str) -> None:
    """Gives the temporary file the target's name only if no file has taken it since: a rename would replace one.

    A link fails on a name that exists, where a rename replaces it. On a file
    system without links (FAT), the name is looked at first, which leaves a
    moment for another process to create it."""
    try:
        os.link(temporary, target, follow_symlinks=False)
    except FileExistsError:
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), name) from None
    except OSError as error:
        if error.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOSYS, errno.EMLINK):
            raise
        if os.path.lexists(target):
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), name) from None
        os.replace(temporary, target)
        return
    try:
        os.unlink(temporary)
    except OSError:
        pass  # the file is in place under its name: the other one is only clutter


def _sync_folder(target: bytes) -> None:
    # The rename is then on disk too. Where the folder cannot be opened or
    # synced (some file systems refuse), the file itself is already safe.
    try:
        fd = os.open(os.path.dirname(target) or b".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _named(error: OSError, name: str) -> OSError:
    """The same error, naming the path the user gave rather than a temporary one, or none."""
    if error.errno is None:
        return error
    return OSError(error.errno, error.strerror, name)

