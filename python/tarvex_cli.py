"""The tarvex command line, with gzip's and zstd's habits, on the .tvx file format.

    tarvex [-z|-d|-t|-l] [-c] [-o PATH] [-f] [-k|--rm] [-v|-q] [-T N] [-M MODEL] [--raw] [FILE ...]
    tarvex --train FILE ... -o MODEL

Exit status: 0 success, 1 error (usage errors included), 2 warning (an input
skipped); 130 and 143 after SIGINT and SIGTERM, which leave no partial output.
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import io
import json
import os
import re
import signal
import stat
import sys
import tempfile
import time
from collections.abc import Buffer, Callable, Iterator
from typing import NoReturn, TypeVar

import tarvex
import tarvex_file

SUFFIX = ".tvx"
OK, ERROR, WARNING = 0, 1, 2
STDIN = "-"
Result = TypeVar("Result")
# Below this size a run ends before a progress line would tell anything.
PROGRESS_THRESHOLD = 16 * 1024 * 1024
PROGRESS_INTERVAL = 0.2


class UsageError(Exception):
    """A command line that cannot run; reported before any file is touched."""


class Failure(Exception):
    """One input that failed (status 1) or was skipped (status 2), reported as one line."""

    def __init__(self, message: str, status: int = ERROR) -> None:
        super().__init__(message)
        self.status = status


class Interrupted(BaseException):
    """SIGINT or SIGTERM: the work in hand is undone and the process exits with 128 + its number.

    A BaseException, so that no `except Exception` on the way treats it as an
    input's failure and carries on with the next input.
    """

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


# ---------------------------------------------------------------------------
# Options


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # gzip's habit: a usage error is status 1, like any other error.
        raise UsageError(message)


@dataclasses.dataclass
class Options:
    mode: str
    files: list[str]
    stdout: bool
    output: str | None
    force: bool
    remove: bool
    verbose: bool
    quiet: bool
    threads: int | None
    models: list[tarvex.Model]
    raw: bool


def _parser() -> _Parser:
    parser = _Parser(
        prog="tarvex", allow_abbrev=False,
        usage="tarvex [-z|-d|-t|-l] [-c] [-o PATH] [-f] [-k|--rm] [-v|-q] [-T N] [-M MODEL] [--raw] [FILE ...]\n"
              "       tarvex --train FILE ... -o MODEL",
        description="Compress English text files to .tvx files, or restore them. With no FILE, or when FILE "
                    "is -, read standard input and write standard output.",
        epilog="Inputs are kept unless --rm is given. Exit status: 0 success, 1 error, 2 warning.")
    modes = parser.add_mutually_exclusive_group()
    for flags, mode, help_text in (
        (("-z", "--compress"), "compress", "compress FILE to FILE.tvx (the default)"),
        (("-d", "--decompress", "--uncompress"), "decompress", "restore FILE.tvx to FILE"),
        (("-t", "--test"), "test", "check that each FILE restores, write nothing"),
        (("-l", "--list"), "list", "list each FILE's frames, sizes and ratio"),
        (("--train",), "train", "train a model on the FILEs' samples (one per line, or JSON lines with a "
                                "\"text\" field) and save it to -o MODEL"),
    ):
        modes.add_argument(*flags, dest="mode", action="store_const", const=mode, help=help_text)
    parser.add_argument("files", nargs="*", metavar="FILE", help="input files; - is standard input")
    parser.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    parser.add_argument("-o", "--output", metavar="PATH", help="write to PATH (several inputs: one after another)")
    parser.add_argument("-f", "--force", action="store_true",
                        help="overwrite existing outputs; read or write compressed data on a terminal")
    parser.add_argument("-k", "--keep", dest="remove", action="store_false", help="keep the inputs (the default)")
    parser.add_argument("--rm", dest="remove", action="store_true",
                        help="remove each input once its output file is complete")
    # -k and --rm share one setting, the last given wins; keeping is the default.
    parser.set_defaults(remove=False)
    talk = parser.add_mutually_exclusive_group()
    talk.add_argument("-v", "--verbose", action="store_true",
                      help="print each file's ratio; with -l each frame; with -t each file's result")
    talk.add_argument("-q", "--quiet", action="store_true", help="print no warnings")
    parser.add_argument("-T", "--threads", metavar="N", type=_thread_count, default=0,
                        help="threads to use; 0 (the default) is every processor")
    parser.add_argument("-M", "--model", metavar="MODEL", action="append", default=[],
                        help="a trained model file; may repeat when restoring")
    parser.add_argument("--raw", action="store_true",
                        help="read or write one bare stream, as tarvex.compress returns it")
    parser.add_argument("--version", action="version", version=f"tarvex {tarvex.__version__}")
    return parser


def _thread_count(value: str) -> int:
    if not value.isdigit():
        raise argparse.ArgumentTypeError(f"not a thread count: {value!r}")
    return int(value)


def _reject_unknown_dashes(argv: list[str]) -> None:
    # argparse takes "-9" for a file name when no option looks like a number:
    # `tarvex a.txt -9` would compress a.txt and then fail on "-9".
    for argument in argv:
        if argument == "--":
            return
        if re.fullmatch(r"-\d.*", argument):
            raise UsageError(f"unrecognized option {argument}; tarvex has no compression levels")


def parse_options(argv: list[str]) -> Options:
    _reject_unknown_dashes(argv)
    namespace = _parser().parse_intermixed_args(argv)
    mode = namespace.mode or "compress"
    files = namespace.files or [STDIN]
    _check_combinations(mode, files, namespace)
    return Options(
        mode=mode, files=files, stdout=namespace.stdout, output=namespace.output, force=namespace.force,
        remove=namespace.remove, verbose=namespace.verbose, quiet=namespace.quiet,
        threads=namespace.threads or None, models=[_load_model(path) for path in namespace.model],
        raw=namespace.raw)


def _check_combinations(mode: str, files: list[str], namespace: argparse.Namespace) -> None:
    if namespace.stdout and namespace.output:
        raise UsageError("-c and -o exclude each other")
    if mode in ("test", "list", "train") and namespace.stdout:
        raise UsageError(f"--{mode} writes nothing to standard output: -c does not apply")
    if mode in ("test", "list") and namespace.output:
        raise UsageError(f"--{mode} writes no file: -o does not apply")
    if mode == "train":
        if not namespace.output:
            raise UsageError("--train needs -o MODEL, the file to save the model to")
        if namespace.raw or namespace.model:
            raise UsageError("--train takes neither --raw nor -M")
    if mode == "compress" and len(namespace.model) > 1:
        raise UsageError("compressing takes one -M MODEL")
    if namespace.raw:
        _check_raw(mode, files, namespace)


def _check_raw(mode: str, files: list[str], namespace: argparse.Namespace) -> None:
    if mode == "list":
        raise UsageError("a bare stream has no frames to list: -l and --raw exclude each other")
    if len(namespace.model) > 1:
        raise UsageError("a bare stream is read with one -M MODEL")
    if mode == "compress" and len(files) > 1 and (namespace.stdout or namespace.output):
        raise UsageError("a bare stream holds one text: --raw compresses several inputs to one output only as .tvx")
    if mode in ("compress", "decompress") and not (namespace.stdout or namespace.output) and files != [STDIN]:
        raise UsageError("a bare stream has no file suffix of its own: with --raw, name the output with -o or -c")


def _load_model(path: str) -> tarvex.Model:
    # Loaded while the options are read: a bad model file stops the run before any input is touched.
    try:
        return tarvex.Model.load(path)
    except (OSError, ValueError) as error:
        raise as_failure(path, error) from None


# ---------------------------------------------------------------------------
# Signals


def _interrupt(signum: int, frame: object) -> None:
    # A second signal finds the first one's clean-up under way and leaves it to finish.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise Interrupted(signum)


def _install_signal_handlers() -> None:
    signal.signal(signal.SIGINT, _interrupt)
    signal.signal(signal.SIGTERM, _interrupt)
    # A file size limit (ulimit -f) then fails a write with EFBIG, which is
    # reported and cleaned up like a full disk, instead of killing the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    # As gzip: `tarvex -dc f | head` ends quietly when head has read enough.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)


@contextlib.contextmanager
def _signals_held() -> Iterator[None]:
    """Holds SIGINT and SIGTERM back while a file is created and its clean-up registered, or renamed."""
    held = {signal.SIGINT, signal.SIGTERM}
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


# ---------------------------------------------------------------------------
# Inputs and outputs: file descriptors that name their file in every error


class _Channel(io.RawIOBase):
    """One file descriptor, read or written raw; its errors carry the file's name, its bytes are counted."""

    def __init__(self, fd: int, name: str, *, owned: bool) -> None:
        super().__init__()
        self.fd, self.name, self.owned, self.count = fd, name, owned, 0

    def readable(self) -> bool:
        return True

    def writable(self) -> bool:
        return True

    def seekable(self) -> bool:
        try:
            os.lseek(self.fd, 0, os.SEEK_CUR)
        except OSError:
            return False
        return stat.S_ISREG(os.fstat(self.fd).st_mode)

    def seek(self, offset: int, whence: int = os.SEEK_SET) -> int:
        return self._named(lambda: os.lseek(self.fd, offset, whence))

    def tell(self) -> int:
        return self.seek(0, os.SEEK_CUR)

    def readinto(self, buffer: Buffer) -> int:
        count = self._named(lambda: os.readv(self.fd, [buffer]))
        self.count += count
        return count

    def write(self, data: Buffer) -> int:
        count = self._named(lambda: os.write(self.fd, data))
        self.count += count
        return count

    def fileno(self) -> int:
        return self.fd

    def close(self) -> None:
        if not self.closed and self.owned:
            os.close(self.fd)
        super().close()

    def _named(self, call: Callable[[], Result]) -> Result:
        try:
            return call()
        except OSError as error:
            if error.filename is not None or error.errno is None:
                raise
            raise OSError(error.errno, error.strerror, self.name) from None


@dataclasses.dataclass
class Source:
    """An input: its name in messages, a buffered reader, and its stat when it is a file of its own."""

    name: str
    path: str
    channel: _Channel
    reader: io.BufferedReader
    status: os.stat_result | None

    @property
    def size(self) -> int | None:
        return self.status.st_size if self.status and stat.S_ISREG(self.status.st_mode) else None


@contextlib.contextmanager
def open_source(path: str) -> Iterator[Source]:
    if path == STDIN:
        channel = _Channel(sys.stdin.fileno(), "stdin", owned=False)
        yield Source("stdin", path, channel, io.BufferedReader(channel), None)
        return
    if stat.S_ISDIR(os.stat(path).st_mode):
        raise Failure(f"{path}: is a directory -- ignored", WARNING)
    channel = _Channel(os.open(path, os.O_RDONLY | os.O_CLOEXEC), path, owned=True)
    with channel:
        yield Source(path, path, channel, io.BufferedReader(channel), os.fstat(channel.fd))


class Sink:
    """Standard output, written directly."""

    replaces_file = False

    def __init__(self, channel: _Channel) -> None:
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
        super().__init__(_Channel(fd, path, owned=True))
        self.path = path
        self.temporary: str | None = temporary

    def commit(self, origin: os.stat_result | None) -> None:
        self.writer.flush()
        fd = self.channel.fd
        if origin is None:
            # Output of standard input: a new file, as the umask would make it.
            os.fchmod(fd, 0o666 & ~_umask())
        else:
            _copy_attributes(fd, origin)
        os.fsync(fd)
        self.channel.close()
        assert self.temporary is not None, "committed twice"
        with _signals_held():
            os.replace(self.temporary, self.path)
            self.temporary = None

    def discard(self) -> None:
        with _signals_held():
            self.channel.close()
            if self.temporary is not None:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(self.temporary)
                self.temporary = None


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


def open_sink(path: str | None, force: bool, cleanup: contextlib.ExitStack, *, compressed: bool) -> Sink:
    """The output for PATH (None: standard output); its clean-up on failure joins CLEANUP."""
    if path is None:
        return _stdout_sink()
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
    folder, base = os.path.split(os.path.abspath(path))
    with _signals_held():
        try:
            fd, temporary = tempfile.mkstemp(prefix=f".{base}.", suffix=".tmp", dir=folder)
        except OSError as error:
            # Named after the output the user asked for, not the temporary name.
            raise OSError(error.errno, error.strerror, path) from None
        sink = ReplacingSink(path, fd, temporary)
        cleanup.callback(sink.discard)
    return sink


def _stdout_sink() -> Sink:
    return Sink(_Channel(sys.stdout.fileno(), "stdout", owned=False))


def _device_sink(path: str, force: bool, cleanup: contextlib.ExitStack, compressed: bool) -> Sink:
    with _signals_held():
        sink = DeviceSink(_Channel(os.open(path, os.O_WRONLY | os.O_CLOEXEC), path, owned=True))
        cleanup.callback(sink.discard)
    if compressed and not force and os.isatty(sink.channel.fd):
        raise Failure(f"{path}: compressed data not written to a terminal. Use -f to force compression.")
    return sink


# ---------------------------------------------------------------------------
# Messages


class Reporter:
    """Everything said on standard error, and the worst status seen."""

    def __init__(self, options: Options) -> None:
        self.options, self.status = options, OK

    def failed(self, failure: Failure) -> None:
        self.status = max(self.status, failure.status)
        if failure.status == ERROR or not self.options.quiet:
            print(f"tarvex: {failure}", file=sys.stderr, flush=True)

    def verbose(self, line: str) -> None:
        if self.options.verbose:
            print(line, file=sys.stderr, flush=True)


def as_failure(name: str, error: Exception) -> Failure:
    """One line for what went wrong with NAME; OSError names its own file where it knows it."""
    if isinstance(error, Failure):
        return error
    if isinstance(error, tarvex_file.BadTvxFile):
        return Failure(f"{name}: {error}")
    if isinstance(error, OSError):
        return Failure(f"{error.filename or name}: {error.strerror or error}")
    if isinstance(error, MemoryError):
        return Failure(f"{name}: out of memory")
    return Failure(f"{name}: {error}")


def ratio_text(compressed: int, text: int) -> str:
    return f"{100 * compressed / text:.1f}%" if text else "-"


class Progress:
    """One line on standard error, redrawn at most five times a second, for inputs worth waiting for.

    A dozen lines of our own rather than tqdm: the package has no runtime
    dependency, and a percentage of a known size is all there is to show.
    """

    def __init__(self, name: str, total: int | None, enabled: bool) -> None:
        self.name, self.total = name, total
        self.enabled = enabled and total is not None and total > PROGRESS_THRESHOLD and sys.stderr.isatty()
        self.shown_at = 0.0
        self.width = 0

    def __call__(self, done: int) -> None:
        now = time.monotonic()
        if not self.enabled or self.total is None or now - self.shown_at < PROGRESS_INTERVAL:
            return
        self.shown_at = now
        line = f"{self.name}: {100 * done // self.total:3d}% of {self.total / 2**20:,.0f} MiB"
        self.width = max(self.width, len(line))
        sys.stderr.write("\r" + line.ljust(self.width))
        sys.stderr.flush()

    def close(self) -> None:
        if self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()


# ---------------------------------------------------------------------------
# The work on one input


def _read_models(options: Options) -> list[tarvex.Model] | None:
    return options.models or None


def _model_for_writing(options: Options) -> tarvex.Model | None:
    return options.models[0] if options.models else None


def _utf8_text(data: bytes) -> str:
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ValueError(f"not UTF-8 text: invalid byte 0x{data[error.start]:02x} at offset {error.start}") from None


def transform(options: Options, source: Source, sink: Sink, reporter: Reporter) -> None:
    """Compresses or restores SOURCE into SINK, and says how it went with -v."""
    before_in, before_out = source.channel.count, sink.channel.count
    progress = Progress(source.name, source.size, not options.quiet)
    try:
        if options.raw:
            _transform_raw(options, source, sink)
        elif options.mode == "compress":
            tarvex_file.compress_file(source.reader, sink.writer, model=_model_for_writing(options),
                                      threads=options.threads, progress=progress)
        else:
            tarvex_file.decompress_file(source.reader, sink.writer, model=_read_models(options),
                                        threads=options.threads, progress=progress)
        sink.writer.flush()
    finally:
        progress.close()
    consumed, produced = source.channel.count - before_in, sink.channel.count - before_out
    compressed, text = (produced, consumed) if options.mode == "compress" else (consumed, produced)
    reporter.verbose(f"{source.name}: {ratio_text(compressed, text)} ({consumed:,} -> {produced:,} bytes)"
                     f" -> {sink.name}")


def _transform_raw(options: Options, source: Source, sink: Sink) -> None:
    # A bare stream is one whole text by definition: read whole, coded in one call.
    data = source.reader.read()
    model = _model_for_writing(options) or tarvex.Model.builtin()
    if options.mode == "compress":
        _utf8_text(data)
        sink.writer.write(model.compress(data))
        return
    text = _decode_bare(model, data)
    if sink is not None:
        sink.writer.write(text.encode("utf-8"))


def _decode_bare(model: tarvex.Model, data: bytes) -> str:
    try:
        return model.decompress(data)
    except ValueError as error:
        raise ValueError(f"not a bare tarvex stream, or damaged ({error})") from None


def check(options: Options, source: Source, reporter: Reporter) -> None:
    """tarvex -t: restores everything and checks it, writing nothing."""
    if options.raw:
        _decode_bare(_model_for_writing(options) or tarvex.Model.builtin(), source.reader.read())
    else:
        progress = Progress(source.name, source.size, not options.quiet)
        try:
            tarvex_file.decompress_file(source.reader, None, model=_read_models(options),
                                        threads=options.threads, progress=progress)
        finally:
            progress.close()
    reporter.verbose(f"{source.name}: OK")


# ---------------------------------------------------------------------------
# tarvex -l

LIST_HEADER = f"{'frames':>8} {'compressed':>14} {'uncompressed':>14} {'ratio':>7}  {'models':<17} name"


def model_name(model_id: str) -> str:
    return "built-in" if model_id == tarvex.Model.builtin().id else model_id


def list_row(frames: int, compressed: int, text: int, models: str, name: str) -> str:
    return f"{frames:>8,} {compressed:>14,} {text:>14,} {ratio_text(compressed, text):>7}  {models:<17} {name}"


def describe(source: Source, verbose: bool) -> tuple[int, int, int]:
    """Prints one row for SOURCE (and with -v one per frame); returns its frames and sizes for the total."""
    info = tarvex_file.describe(source.reader)
    models = ",".join(model_name(model_id) for model_id in info.model_ids) or "-"
    print(list_row(len(info.frames), info.compressed_size, info.text_length, models, source.name))
    if verbose:
        for number, frame in enumerate(info.frames, 1):
            print(f"    frame {number:,} at offset {frame.offset:,}: {frame.stream_length:,} bytes of stream, "
                  f"{frame.text_length:,} of text ({ratio_text(frame.stream_length, frame.text_length)}), "
                  f"model {model_name(frame.model_id)}")
    return len(info.frames), info.compressed_size, info.text_length


def list_files(options: Options, reporter: Reporter) -> None:
    print(LIST_HEADER)
    frames = compressed = text = listed = 0
    for path in options.files:
        try:
            with open_source(path) as source:
                counts = describe(source, options.verbose)
        except Exception as error:
            reporter.failed(as_failure(path, error))
            continue
        frames, compressed, text, listed = frames + counts[0], compressed + counts[1], text + counts[2], listed + 1
    if listed > 1:
        print(list_row(frames, compressed, text, "", f"({listed} files)"))


# ---------------------------------------------------------------------------
# Compressing and restoring


def output_path(options: Options, path: str) -> str | None:
    """Where one input's output goes by the suffix rules; None is standard output."""
    if path == STDIN:
        return None
    base = os.path.basename(path)
    if options.mode == "compress":
        if base.endswith(SUFFIX):
            raise Failure(f"{path} already has {SUFFIX} suffix -- unchanged", WARNING)
        return path + SUFFIX
    if not base.endswith(SUFFIX) or base == SUFFIX:
        raise Failure(f"{path}: unknown suffix -- ignored", WARNING)
    return path[: -len(SUFFIX)]


def refuse_terminals(options: Options) -> None:
    """As gzip: compressed data is neither written to a terminal nor read from one, unless -f."""
    if options.force or options.mode == "train":
        return
    writes_to_stdout = options.stdout or (STDIN in options.files and not options.output)
    if options.mode == "compress" and writes_to_stdout and os.isatty(sys.stdout.fileno()):
        raise Failure("compressed data not written to a terminal. Use -f to force compression.")
    if options.mode != "compress" and STDIN in options.files and os.isatty(sys.stdin.fileno()):
        raise Failure("compressed data not read from a terminal. Use -f to force decompression.")


def _same_file(source: Source, path: str | None) -> bool:
    if path is None or source.status is None:
        return False
    try:
        other = os.stat(path)
    except FileNotFoundError:
        return False
    return (other.st_dev, other.st_ino) == (source.status.st_dev, source.status.st_ino)


def convert_each(options: Options, reporter: Reporter) -> None:
    """Each input to its own output: FILE and FILE.tvx, or standard output."""
    for path in options.files:
        try:
            with open_source(path) as source, contextlib.ExitStack() as cleanup:
                convert_group(options, [source], output_path(options, path), cleanup, reporter)
        except Exception as error:
            reporter.failed(as_failure(path, error))


def convert_joined(options: Options, reporter: Reporter) -> None:
    """Every input, in order, into the one output -o names: joined members, or joined texts.

    An input skipped with a warning (a directory) is left out; an error keeps
    the whole output from being written.
    """
    try:
        with contextlib.ExitStack() as inputs, contextlib.ExitStack() as cleanup:
            sources = []
            for path in options.files:
                try:
                    sources.append(inputs.enter_context(open_source(path)))
                except Failure as failure:
                    if failure.status != WARNING:
                        raise
                    reporter.failed(failure)
            if sources:
                convert_group(options, sources, options.output, cleanup, reporter)
    except Exception as error:
        reporter.failed(as_failure(str(options.output), error))


def convert_group(options: Options, sources: list[Source], target: str | None,
                  cleanup: contextlib.ExitStack, reporter: Reporter) -> None:
    """SOURCES into TARGET; the output is kept only when every source went in whole."""
    for source in sources:
        if _same_file(source, target):
            raise Failure(f"{source.name}: input and output are the same file")
    sink = open_sink(target, options.force, cleanup, compressed=options.mode == "compress")
    for source in sources:
        try:
            transform(options, source, sink, reporter)
        except Exception as error:
            raise as_failure(source.name, error) from None
    # The output keeps the attributes of the one file it came from, as gzip's does.
    origin = sources[0].status if len(sources) == 1 else None
    sink.commit(origin)
    if options.remove and sink.replaces_file:
        for source in sources:
            if source.status is not None:
                os.unlink(source.path)


def convert_to_stdout(options: Options, reporter: Reporter) -> None:
    """-c: every input to standard output in turn; an input that fails is reported and the next one follows."""
    sink = _stdout_sink()
    for path in options.files:
        try:
            with open_source(path) as source:
                transform(options, source, sink, reporter)
        except Exception as error:
            sink.discard()
            reporter.failed(as_failure(path, error))
    sink.commit(None)


def check_each(options: Options, reporter: Reporter) -> None:
    for path in options.files:
        try:
            with open_source(path) as source:
                check(options, source, reporter)
        except Exception as error:
            reporter.failed(as_failure(path, error))


# ---------------------------------------------------------------------------
# tarvex --train


def training_samples(text: str) -> list[str]:
    """One sample per line, or, when the first line that is not blank starts with '{', JSON lines."""
    lines = text.splitlines()
    first = next((line for line in lines if line.strip()), "")
    if not first.lstrip().startswith("{"):
        return [line for line in lines if line.strip()]
    samples = []
    for number, line in enumerate(lines, 1):
        if line.strip():
            samples.append(_json_sample(number, line))
    return samples


def _json_sample(number: int, line: str) -> str:
    try:
        record = json.loads(line)
    except json.JSONDecodeError as error:
        raise ValueError(f"line {number}: not JSON ({error.msg})") from None
    text = record.get("text") if isinstance(record, dict) else None
    if not isinstance(text, str):
        raise ValueError(f"line {number}: not an object with a string \"text\" field")
    return text


def train(options: Options, reporter: Reporter) -> None:
    target = options.output
    assert target is not None
    if os.path.lexists(target) and not options.force:
        raise Failure(f"{target}: already exists; use -f to overwrite")
    samples: list[str] = []
    for path in options.files:
        with open_source(path) as source:
            try:
                samples += training_samples(_utf8_text(source.reader.read()))
            except ValueError as error:
                raise as_failure(source.name, error) from None
    if not samples:
        raise Failure("no samples to train on: every input is empty")
    model = tarvex.train(samples)
    model.save(target)
    reporter.verbose(f"{target}: model {model.id} from {len(samples):,} samples")


# ---------------------------------------------------------------------------


def build_tables_quietly() -> None:
    """Builds tarvex's shared tables without the lines the module prints.

    The module announces building its tables on standard error; on the
    command line (and in tools that print results) that is noise, so the
    first call runs with that stream pointed at the null device.
    """
    sys.stderr.flush()
    saved = os.dup(2)
    try:
        with open(os.devnull, "wb") as null:
            os.dup2(null.fileno(), 2)
            tarvex.compress("")
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def run(options: Options) -> int:
    reporter = Reporter(options)
    try:
        refuse_terminals(options)
        build_tables_quietly()
        if options.mode == "train":
            train(options, reporter)
        elif options.mode == "list":
            list_files(options, reporter)
        elif options.mode == "test":
            check_each(options, reporter)
        elif options.stdout:
            convert_to_stdout(options, reporter)
        elif options.output:
            convert_joined(options, reporter)
        else:
            convert_each(options, reporter)
    except Exception as error:
        reporter.failed(as_failure(str(options.output), error))
    return reporter.status


def main(argv: list[str] | None = None) -> int:
    _install_signal_handlers()
    try:
        try:
            options = parse_options(sys.argv[1:] if argv is None else argv)
        except UsageError as error:
            print(f"tarvex: {error} (tarvex --help lists the options)", file=sys.stderr)
            return ERROR
        except Failure as failure:
            print(f"tarvex: {failure}", file=sys.stderr)
            return failure.status
        return run(options)
    except Interrupted as interruption:
        return 128 + interruption.signum


if __name__ == "__main__":
    sys.exit(main())
