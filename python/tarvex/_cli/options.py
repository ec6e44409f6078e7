"""The command line read into Options, with every check that can be made before a file is touched."""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import re
import sys
from typing import TYPE_CHECKING, NoReturn

from .._core import Model, __version__
from .._tvx import DEFAULT_FRAME_SIZE, MAX_FRAME_TEXT, MIN_FRAME_SIZE
from .report import UsageError, as_failure, write_stdout
from .signals import in_worker
from .sources import STDIN

if TYPE_CHECKING:
    from _typeshed import SupportsWrite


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
    frame_size: int
    models: list[Model]
    raw: bool


def parse_options(argv: list[str]) -> Options:
    # "--" ends the options: what follows is files, whatever it looks like.
    # Split here, since argparse's intermixed parsing mishandles "--".
    ending = argv.index("--") if "--" in argv else len(argv)
    arguments, named_files = argv[:ending], argv[ending + 1:]
    namespace = _parser().parse_intermixed_args(_numbers_as_values(arguments))
    mode = namespace.mode or "compress"
    files = namespace.files + named_files or [STDIN]
    _check_combinations(mode, files, namespace)
    return Options(
        mode=mode, files=files, stdout=namespace.stdout, output=namespace.output, force=namespace.force,
        remove=namespace.remove, verbose=namespace.verbose, quiet=namespace.quiet,
        threads=namespace.threads or None, frame_size=namespace.frame_size,
        models=[_load_model(path) for path in namespace.model],
        raw=namespace.raw)


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # gzip's habit: a usage error is status 1, like any other error.
        raise UsageError(message)

    def _print_message(self, message: str, file: SupportsWrite[str] | None = None) -> None:
        # argparse drops a write that fails: --help or --version on a full
        # disk would print nothing and succeed. Standard error has no one left
        # to tell, so only standard output's failure counts.
        if not message:
            return
        if file is sys.stdout:
            write_stdout(message)
        else:
            with contextlib.suppress(OSError):
                (file or sys.stderr).write(message)


def _parser() -> _Parser:
    parser = _Parser(
        prog="tarvex", allow_abbrev=False,
        usage="tarvex [-z|-d|-t|-l] [-c] [-o PATH] [-f] [-k|--rm] [-v|-q] [-T N] [-B SIZE] [-M MODEL] [--raw] "
              "[-V] [--] [FILE ...]\n"
              "       tarvex --train FILE ... -o MODEL",
        description="Compress English text files to .tvx files, or restore them. With no FILE, or when FILE "
                    "is -, read standard input and write standard output.",
        epilog="Inputs are kept unless --rm is given. -- ends the options. Exit status: 0 success, 1 error, "
               "2 warning (an error outranks a warning); 130 and 143 after SIGINT and SIGTERM.")
    _add_modes(parser)
    parser.add_argument("files", nargs="*", metavar="FILE", help="input files; - is standard input")
    _add_output_options(parser)
    _add_message_options(parser)
    _add_coding_options(parser)
    return parser


def _add_modes(parser: _Parser) -> None:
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


def _add_output_options(parser: _Parser) -> None:
    parser.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    parser.add_argument("-o", "--output", metavar="PATH", help="write to PATH (several inputs: one after another)")
    parser.add_argument("-f", "--force", action="store_true",
                        help="overwrite existing outputs; read or write compressed data on a terminal")
    parser.add_argument("-k", "--keep", dest="remove", action="store_false", help="keep the inputs (the default)")
    parser.add_argument("--rm", dest="remove", action="store_true",
                        help="remove each input once its output file is complete")
    # -k and --rm share one setting, the last given wins; keeping is the default.
    parser.set_defaults(remove=False)


def _add_message_options(parser: _Parser) -> None:
    talk = parser.add_mutually_exclusive_group()
    talk.add_argument("-v", "--verbose", action="store_true",
                      help="print each file's ratio; with -l each frame; with -t each file's result")
    talk.add_argument("-q", "--quiet", action="store_true", help="print no warnings")


def _add_coding_options(parser: _Parser) -> None:
    parser.add_argument("-T", "--threads", metavar="N", type=_thread_count, default=0,
                        help="threads to use; 0 (the default) is every processor")
    parser.add_argument("-B", "--frame-size", metavar="SIZE", type=_frame_size,
                        default=DEFAULT_FRAME_SIZE,
                        help="compress in independent frames of about SIZE bytes of text (K and M suffixes: "
                             f"KiB, MiB; default {DEFAULT_FRAME_SIZE >> 20}M, at most "
                             f"{MAX_FRAME_TEXT >> 20}M): larger frames compress a little better "
                             "and hold more memory")
    parser.add_argument("-M", "--model", metavar="MODEL", action="append", default=[],
                        help="a trained model file; may repeat when restoring")
    parser.add_argument("--raw", action="store_true",
                        help="read or write one bare stream, as tarvex.compress returns it")
    parser.add_argument("-V", "--version", action="version", version=f"tarvex {__version__}")


def _thread_count(value: str) -> int:
    if not re.fullmatch(r"[0-9]+", value):
        what = "a negative one" if re.fullmatch(r"-[0-9]+", value) else repr(value)
        raise argparse.ArgumentTypeError(f"takes a number of threads, 0 for every processor, not {what}")
    return int(value)


def _frame_size(value: str) -> int:
    # zstd's -B: a byte count, with K or M (KiB, MiB) for the usual sizes.
    match = re.fullmatch(r"(\d+)(?:(K|M)(?:iB)?)?", value)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {value!r} (try 512K or 4M)")
    size = int(match[1]) << {None: 0, "K": 10, "M": 20}[match[2]]
    if not MIN_FRAME_SIZE <= size <= MAX_FRAME_TEXT:
        raise argparse.ArgumentTypeError(f"frame size {value} is outside {MIN_FRAME_SIZE} bytes to "
                                         f"{MAX_FRAME_TEXT >> 20}M")
    return size


# The options whose value is the next argument.
_TAKING_A_VALUE = {"-o", "--output", "-T", "--threads", "-B", "--frame-size", "-M", "--model"}


def _numbers_as_values(arguments: list[str]) -> list[str]:
    """ARGUMENTS with a value that looks like a number (`-T -1`) joined to its option, for the option to judge.

    argparse takes "-9" for a file name when no option looks like a number:
    `tarvex a.txt -9` would compress a.txt and then fail on "-9". Any other
    such argument is refused as the compression level it looks like."""
    given: list[str] = []
    for argument in arguments:
        if re.fullmatch(r"-\d.*", argument):
            if not given or given[-1] not in _TAKING_A_VALUE:
                raise UsageError(f"unrecognized option {argument}; tarvex has no compression levels")
            option = given.pop()
            argument = f"{option}={argument}" if option.startswith("--") else option + argument
        given.append(argument)
    return given


def _check_combinations(mode: str, files: list[str], namespace: argparse.Namespace) -> None:
    if namespace.stdout and namespace.output:
        raise UsageError("-c and -o exclude each other")
    if mode in ("test", "list", "train") and namespace.stdout:
        raise UsageError(f"--{mode} writes nothing to standard output: -c does not apply")
    if mode in ("test", "list") and namespace.output:
        raise UsageError(f"--{mode} writes no file: -o does not apply")
    if mode == "train":
        _check_train(namespace)
    if mode == "compress" and len(namespace.model) > 1:
        raise UsageError("compressing takes one -M MODEL")
    if namespace.raw:
        _check_raw(mode, files, namespace)


def _check_train(namespace: argparse.Namespace) -> None:
    if not namespace.output:
        raise UsageError("--train needs -o MODEL, the file to save the model to")
    if namespace.raw or namespace.model:
        raise UsageError("--train takes neither --raw nor -M")


def _check_raw(mode: str, files: list[str], namespace: argparse.Namespace) -> None:
    if mode == "list":
        raise UsageError("a bare stream has no frames to list: -l and --raw exclude each other")
    if len(namespace.model) > 1:
        raise UsageError("a bare stream is read with one -M MODEL")
    if mode == "compress" and len(files) > 1 and (namespace.stdout or namespace.output):
        raise UsageError("a bare stream holds one text: --raw compresses several inputs to one output only as .tvx")
    if mode in ("compress", "decompress") and not (namespace.stdout or namespace.output) and files != [STDIN]:
        raise UsageError("a bare stream has no file suffix of its own: with --raw, name the output with -o or -c")


def _load_model(path: str) -> Model:
    # Loaded while the options are read: a bad model file stops the run before any input is touched.
    try:
        return in_worker(Model.load, path)
    except (OSError, ValueError) as error:
        raise as_failure(path, error) from None
