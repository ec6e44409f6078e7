"""Command line for tarvex: compress and decompress text files.

    tarvex compress [-c] [-o PATH] [-f] [--rm] [FILE ...]
    tarvex decompress [-c] [-o PATH] [-f] [--rm] [FILE ...]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

import tarvex

SUFFIX = ".tvx"


class CliError(Exception):
    """A failure to report as one line on standard error."""


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="tarvex",
        description="Compress English text word by word, or restore it.",
        epilog="Input files are kept unless --rm is given.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for name, help_text in (
        ("compress", "compress each FILE to FILE.tvx"),
        ("decompress", "restore each FILE.tvx to FILE"),
    ):
        command = commands.add_parser(name, help=help_text, description=help_text + ".")
        command.add_argument(
            "files", nargs="*", metavar="FILE",
            help="input files; '-' or none reads standard input and writes standard output",
        )
        command.add_argument("-c", "--stdout", action="store_true",
                             help="write to standard output, keep the input")
        command.add_argument("-o", "--output", metavar="PATH",
                             help="write to PATH (one input only)")
        command.add_argument("-f", "--force", action="store_true",
                             help="overwrite existing output files")
        command.add_argument("--rm", action="store_true",
                             help="remove each input file once its output is complete")
    return parser


def _read_input(path: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    if os.path.isdir(path):
        raise CliError(f"{path}: is a directory")
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except FileNotFoundError:
        raise CliError(f"{path}: no such file") from None
    except OSError as error:
        raise CliError(f"{path}: {error.strerror}") from None


def _transform(command: str, path: str, data: bytes) -> bytes:
    if command == "compress":
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            raise CliError(f"{path}: not UTF-8 text; tarvex compresses text only") from None
        return tarvex.compress(data)
    try:
        return tarvex.decompress(data).encode("utf-8")
    except (ValueError, UnicodeDecodeError):
        raise CliError(f"{path}: not tarvex data, or damaged") from None


def _output_path(command: str, path: str, args: argparse.Namespace) -> str | None:
    """Where the result of one input goes; None means standard output."""
    if args.stdout or (path == "-" and not args.output):
        return None
    if args.output:
        return args.output
    if command == "compress":
        if path.endswith(SUFFIX):
            raise CliError(f"{path}: already has the {SUFFIX} suffix")
        return path + SUFFIX
    if not path.endswith(SUFFIX) or len(path) == len(SUFFIX):
        raise CliError(f"{path}: unknown suffix; use -o PATH or -c")
    return path[: -len(SUFFIX)]


def _write_atomically(path: str, data: bytes, force: bool) -> None:
    # Written under a temporary name in the same folder and renamed, so an
    # interrupted run never leaves a truncated file under the final name.
    if os.path.exists(path) and not force:
        raise CliError(f"{path}: already exists; use -f to overwrite")
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".tarvex-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def _process(command: str, path: str, args: argparse.Namespace) -> None:
    target = _output_path(command, path, args)
    result = _transform(command, path, _read_input(path))
    if target is None:
        sys.stdout.buffer.write(result)
        sys.stdout.buffer.flush()
        return
    _write_atomically(target, result, args.force)
    if args.rm and path != "-":
        os.unlink(path)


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


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    build_tables_quietly()
    files = args.files or ["-"]
    if args.output and len(files) > 1:
        print("tarvex: -o takes one input file only", file=sys.stderr)
        return 2
    status = 0
    for path in files:
        try:
            _process(args.command, path, args)
        except CliError as error:
            print(f"tarvex: {error}", file=sys.stderr)
            status = 1
        except OSError as error:
            print(f"tarvex: {error.filename or path}: {error.strerror}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
