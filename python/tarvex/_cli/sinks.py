"""The outputs, each a buffered writer over the one writer every tarvex file goes through.

A regular file is written as a new file beside it and renamed over its
final name only once it is whole, so an error or a signal never leaves a
partial output nor harms a file that was there before; standard output,
devices and FIFOs are written in place (tarvex._files). A file made from
one input gets that input's owner, permission bits and times, as gzip's does.
"""

from __future__ import annotations

import contextlib
import io
import os
import stat

from .._files import OutputFile
from .channel import Channel
from .report import Failure


class Sink:
    """One output: what is written to `writer` goes to the output file, which `commit` puts in place."""

    def __init__(self, output: OutputFile) -> None:
        self.output = output
        self.name = output.name
        self.channel = Channel(output.fd, output.name, owned=False)
        self.writer = io.BufferedWriter(self.channel)

    @property
    def replaces_file(self) -> bool:
        """True for a regular file (renamed into place); False for standard output, a device or a FIFO."""
        return self.output.replaces_file

    @property
    def broken(self) -> bool:
        """A write failed (a full disk): nothing more can go to this output."""
        return self.channel.write_failed

    def commit(self, origin: os.stat_result | None) -> None:
        """Puts the output in place, with the attributes of ORIGIN, the one file it came from, if any."""
        self.writer.flush()
        if origin is not None and self.replaces_file:
            copy_attributes(self.output.fd, origin)
        self.channel.close()
        self.output.commit()

    def discard(self) -> None:
        """Removes a new file; standard output or a device keeps what it was sent, which cannot be taken back."""
        if not self.channel.closed and not self.replaces_file and not self.broken:
            with contextlib.suppress(OSError):
                self.writer.flush()
        # Closed, the channel takes no more: whatever is still buffered after
        # a failed write is dropped, not tried again (at exit, say).
        self.channel.close()
        self.output.discard()


def open_sink(path: str | None, force: bool, cleanup: contextlib.ExitStack, *, compressed: bool) -> Sink:
    """The output for PATH (None: standard output); its clean-up on failure joins CLEANUP."""
    if path is None:
        return stdout_sink(cleanup)
    try:
        existing = os.stat(path)
    except FileNotFoundError:
        existing = None
    if existing is not None and stat.S_ISDIR(existing.st_mode):
        raise Failure(f"{path}: is a directory")
    if existing is not None and stat.S_ISREG(existing.st_mode) and not force:
        raise Failure(f"{path}: already exists; use -f to overwrite")
    sink = _registered(Sink(OutputFile.open(path)), cleanup)
    if compressed and not force and not sink.replaces_file and os.isatty(sink.output.fd):
        raise Failure(f"{path}: compressed data not written to a terminal. Use -f to force compression.")
    return sink


def stdout_sink(cleanup: contextlib.ExitStack) -> Sink:
    return _registered(Sink(OutputFile.standard_output()), cleanup)


def _registered(sink: Sink, cleanup: contextlib.ExitStack) -> Sink:
    cleanup.callback(sink.discard)
    return sink


def copy_attributes(fd: int, origin: os.stat_result) -> None:
    """Those a finished output file gets from ORIGIN, the one file it came from: owner, permission bits, times.

    An output without one (standard input, joined inputs) keeps the mode it
    was created with, which the umask decides, and the current time."""
    # As gzip: the owner first (where allowed), since a change of owner
    # clears the set-id bits; then the permission bits; the times last,
    # after every write that would move them.
    with contextlib.suppress(PermissionError):
        os.fchown(fd, origin.st_uid, origin.st_gid)
    os.fchmod(fd, stat.S_IMODE(origin.st_mode))
    os.utime(fd, ns=(origin.st_atime_ns, origin.st_mtime_ns))
