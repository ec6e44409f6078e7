"""The outputs: standard output and devices written in place, regular files written aside and renamed.

A regular file is written under a temporary name in its own folder and
renamed over its final name only once it is whole, so an error or a signal
never leaves a partial output nor harms a file that was there before.
"""

from __future__ import annotations

import contextlib
import io
import os
import stat
import sys
import tempfile

from ._attributes import give_attributes
from ._channel import Channel
from ._failures import Failure
from ._signals import signals_held


class Sink:
    """Standard output, written directly."""

    replaces_file = False

    def __init__(self, channel: Channel) -> None:
        self.channel = channel
        self.writer = io.BufferedWriter(channel)
        self.name = channel.name

    def commit(self, origin: os.stat_result | None) -> None:
        self.writer.flush()

    def discard(self) -> None:
        # What was written is gone already: nothing of it can be taken back.
        with contextlib.suppress(OSError):
            self.writer.flush()


class DeviceSink(Sink):
    """A character or block device or a FIFO named with -o: written in place, never replaced."""

    def commit(self, origin: os.stat_result | None) -> None:
        self.writer.flush()
        self.channel.close()

    def discard(self) -> None:
        if not self.channel.closed:
            super().discard()
            self.channel.close()


class ReplacingSink(Sink):
    """A regular file: written under a temporary name in its folder, then given its attributes and renamed."""

    replaces_file = True

    def __init__(self, path: str, fd: int, temporary: str) -> None:
        super().__init__(Channel(fd, path, owned=True))
        self.path = path
        self.temporary: str | None = temporary

    def commit(self, origin: os.stat_result | None) -> None:
        self.writer.flush()
        give_attributes(self.channel.fd, origin)
        os.fsync(self.channel.fd)
        self.channel.close()
        assert self.temporary is not None, "committed twice"
        with signals_held():
            os.replace(self.temporary, self.path)
            self.temporary = None

    def discard(self) -> None:
        with signals_held():
            self.channel.close()
            if self.temporary is not None:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(self.temporary)
                self.temporary = None


def open_sink(path: str | None, force: bool, cleanup: contextlib.ExitStack, *, compressed: bool) -> Sink:
    """The output for PATH (None: standard output); its clean-up on failure joins CLEANUP."""
    if path is None:
        return stdout_sink()
    try:
        existing = os.stat(path)
    except FileNotFoundError:
        existing = None
    if existing is not None and stat.S_ISDIR(existing.st_mode):
        raise Failure(f"{path}: is a directory")
    if existing is not None and not stat.S_ISREG(existing.st_mode):
        return _device_sink(path, force, cleanup, compressed)
    if existing is not None and not force:
        raise Failure(f"{path}: already exists; use -f to overwrite")
    return _replacing_sink(path, cleanup)


def stdout_sink() -> Sink:
    return Sink(Channel(sys.stdout.fileno(), "stdout", owned=False))


def _replacing_sink(path: str, cleanup: contextlib.ExitStack) -> Sink:
    folder, base = os.path.split(os.path.abspath(path))
    with signals_held():
        try:
            fd, temporary = tempfile.mkstemp(prefix=f".{base}.", suffix=".tmp", dir=folder)
        except OSError as error:
            # Named after the output the user asked for, not the temporary name.
            raise OSError(error.errno, error.strerror, path) from None
        sink = ReplacingSink(path, fd, temporary)
        cleanup.callback(sink.discard)
    return sink


def _device_sink(path: str, force: bool, cleanup: contextlib.ExitStack, compressed: bool) -> Sink:
    with signals_held():
        sink = DeviceSink(Channel(os.open(path, os.O_WRONLY | os.O_CLOEXEC), path, owned=True))
        cleanup.callback(sink.discard)
    if compressed and not force and os.isatty(sink.channel.fd):
        raise Failure(f"{path}: compressed data not written to a terminal. Use -f to force compression.")
    return sink
