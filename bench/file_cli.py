"""Benchmark: the tarvex command line on a 256 MB text, against gzip, zstd and xz.

    .venv/bin/python -m bench file-cli           # the full run; writes bench/results/file_cli.md
    .venv/bin/python -m bench file-cli --mb 16 --out /tmp/c    # a quick look

The text is bench/big_text.py's, built into a temporary folder. Each command
runs as its own process, reading a file and writing standard output into
another file (`-c`), then the same for the way back; the restored file must
equal the text byte for byte (`cmp`). For every process: wall time, CPU time
(user and system, all its threads) and peak resident size, from the rusage
that GNU time reports for it (/usr/bin/time). Contenders:

- `tarvex -T1` and `tarvex -T0` (every processor): `python -m tarvex -z -c`
  and `-d -c`, the .tvx file at its default frame size. The same with -T0 on
  the first 32 MB, to show that memory does not grow with the file.
- `gzip -6`, `zstd -19 -T0`, `zstd -3`, and `xz -9` on the first 32 MB only
  (at about 1 MB/s, the whole text would take minutes). A tool that is not
  installed is skipped with a note.
- One tarvex stream of the whole text (`tarvex.compress` in a process of its
  own, the whole text in memory): the size the .tvx file is measured against.

Goals, for the tarvex command line: peak memory at most 64 MiB plus a few
frames in flight, whatever the file's size (read here as 64 MiB + 4 frames a
thread: a worker holds its frame as text, as stream and in the codec's working
memory, and the next waits beside it); 2 threads
at least 1.8 times 1 thread, in wall time, both ways; the .tvx file at most 2%
larger than one stream of the whole text.

A run at default settings writes bench/results/file_cli.md; a run with other
settings prints the tables and writes them only into a folder given with --out.
Exit status 1 when a file did not restore exactly, 2 when the corpus is missing.
"""

import dataclasses
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from bench import big_text, common

MIB = common.MIB
TEXT_MB = 256
PREFIX_MB = 32  # xz -9 gets this much of the text
MEMORY_BASE = 64 * MIB
FRAMES_PER_THREAD = 4
SIZE_GOAL = 0.02
SCALING_GOAL = 1.8
TARVEX_CLI = [sys.executable, "-m", "tarvex"]
GNU_TIME = shutil.which("time")  # /usr/bin/time, package `time`

SOURCE, TARGET = "{source}", "{target}"  # in a command's argv, the files it is given
ONE_STREAM_SCRIPT = """
import sys, tarvex
source, target, direction = sys.argv[1:]
data = open(source, "rb").read()
with open(target, "wb") as out:
    out.write(tarvex.compress(data.decode("utf-8")) if direction == "compress"
              else tarvex.decompress(data).encode("utf-8"))
"""


@dataclasses.dataclass
class Contender:
    name: str
    compress: list  # argv; without TARGET in it, its standard output goes to the target file
    decompress: list
    program: str  # what must be installed
    prefix: bool = False  # on the first PREFIX_MB only
    tarvex_cli: bool = False
    threads: int = 1  # processors it may use, for the memory goal


def contenders(cpus):
    def tarvex_cli(name, threads, prefix=False):
        option = f"-T{0 if threads > 1 else 1}"
        return Contender(name, TARVEX_CLI + ["-z", "-c", option, SOURCE], TARVEX_CLI + ["-d", "-c", option, SOURCE],
                         sys.executable, prefix=prefix, tarvex_cli=True, threads=threads)

    def tool(name, compress, decompress, prefix=False):
        return Contender(name, compress + [SOURCE], decompress + [SOURCE], compress[0], prefix=prefix)

    one_stream = [sys.executable, "-c", ONE_STREAM_SCRIPT, SOURCE, TARGET]
    return [
        tarvex_cli("tarvex -T1", 1),
        tarvex_cli("tarvex -T0", cpus),
        tarvex_cli(f"tarvex -T0, first {PREFIX_MB} MB", cpus, prefix=True),
        Contender("tarvex, one stream (module)", one_stream + ["compress"], one_stream + ["decompress"],
                  sys.executable),
        tool("gzip -6", ["gzip", "-6", "-c"], ["gzip", "-d", "-c"]),
        tool("zstd -19 -T0", ["zstd", "-19", "-T0", "-q", "-c"], ["zstd", "-d", "-q", "-c"]),
        tool("zstd -3", ["zstd", "-3", "-q", "-c"], ["zstd", "-d", "-q", "-c"]),
        tool(f"xz -9, first {PREFIX_MB} MB", ["xz", "-9", "-c"], ["xz", "-d", "-c"], prefix=True),
    ]


# ---- one process, measured ----------------------------------------------------------

@dataclasses.dataclass
class Run:
    wall: float = 0.0
    cpu: float = 0.0
    peak: int = 0  # bytes
    error: str | None = None


def measured(template, source, target):
    """Runs the command on source and target; its wall time, CPU time and peak resident size.

    GNU time starts it and reports its rusage: os.wait4 here would give a peak no smaller than this
    process's own resident size, which the child has at the moment it is forked (Linux keeps the
    largest of the peak before and after exec). Without GNU time, os.wait4 it is, and the peaks are
    upper bounds."""
    argv = [argument.format(source=source, target=target) for argument in template]
    output = os.devnull if TARGET in template else target
    with open(output, "wb") as out, tempfile.TemporaryFile() as errors, \
            tempfile.NamedTemporaryFile("r") as usage_file:
        timer = [GNU_TIME, "-f", "%e %U %S %M", "-o", usage_file.name] if GNU_TIME else []
        start = time.perf_counter()
        child = subprocess.Popen(timer + argv, stdout=out, stderr=errors)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        message = errors.read().decode("utf-8", "replace").strip().splitlines()
        if GNU_TIME:
            _, user, system, peak_kib = usage_file.read().split("\n")[-2].split()
            cpu, peak = float(user) + float(system), int(peak_kib) * 1024
        else:
            cpu, peak = usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024
    result = Run(wall, cpu, peak)
    if child.returncode != 0:
        result.error = f"exit status {child.returncode}: {message[-1] if message else 'no message'}"
    return result


@dataclasses.dataclass
class Result:
    contender: Contender
    original: int = 0
    compressed: int = 0
    compress: Run | None = None
    decompress: Run | None = None
    restored: bool = False
    skipped: str | None = None

    def failure(self):
        for run_ in (self.compress, self.decompress):
            if run_ and run_.error:
                return run_.error
        return None if self.restored else "the restored file differs from the original"


def measure(contender, text, prefix, folder):
    source = prefix if contender.prefix else text
    result = Result(contender, original=source.stat().st_size)
    packed, restored = folder / "packed", folder / "restored"
    print(f"file_cli: {contender.name}", file=sys.stderr, flush=True)
    try:
        result.compress = measured(contender.compress, source, packed)
        if result.compress.error:
            return result
        result.compressed = packed.stat().st_size
        result.decompress = measured(contender.decompress, packed, restored)
        result.restored = not result.decompress.error and subprocess.run(
            ["cmp", "-s", str(source), str(restored)]).returncode == 0
    finally:
        packed.unlink(missing_ok=True)
        restored.unlink(missing_ok=True)
    return result


def baseline_peak(folder):
    """The command line's peak resident size on a one-line file: the interpreter, the module and its tables."""
    tiny = folder / "tiny.txt"
    tiny.write_text("A line of text.\n")
    run_ = measured(TARVEX_CLI + ["-z", "-c", "-T1", SOURCE], tiny, folder / "tiny.tvx")
    return None if run_.error else run_.peak


def cli_frame_size():
    """The frame size the command line writes, when its format package says (None when it cannot be told)."""
    done = subprocess.run([sys.executable, "-c", "import tarvex; print(tarvex.DEFAULT_FRAME_SIZE)"],
                          capture_output=True, text=True)
    return int(done.stdout) if done.returncode == 0 else None


def cli_usable(folder):
    """Whether `python -m tarvex` takes the flags measured here: an older command line took subcommands."""
    tiny = folder / "probe.txt"
    tiny.write_text("probe\n")
    done = subprocess.run(TARVEX_CLI + ["-z", "-c", "-T1", str(tiny)], capture_output=True)
    return done.returncode == 0 and done.stdout.startswith(b"\x89TVX")


# ---- report ----------------------------------------------------------------------------

def seconds(value):
    return f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def results_table(results):
    header = ("command", "input", "compressed", "ratio", "compress wall s", "CPU s", "MB/s", "peak RSS",
              "decompress wall s", "CPU s", "MB/s", "peak RSS", "restores exactly")
    rows = []
    for r in results:
        name = f"`{r.contender.name}`"
        if r.skipped:
            rows.append([name, "skipped: " + r.skipped] + [""] * (len(header) - 2))
            continue
        failure = r.failure()
        if r.compress.error:
            rows.append([name, f"{r.original:,}", "failed: " + failure] + [""] * (len(header) - 3))
            continue
        cells = [name, f"{r.original:,}", f"{r.compressed:,}", f"{r.compressed / r.original:.4f}"]
        for run_ in (r.compress, r.decompress):
            if run_.error:
                cells += ["failed: " + run_.error, "", "", ""]
            else:
                cells += [seconds(run_.wall), seconds(run_.cpu), common.speed_text(r.original / run_.wall / 1e6),
                          common.mib_text(run_.peak)]
        cells.append("yes" if r.restored else "**no**")
        rows.append(cells)
    return common.table(header, rows)


def goal_lines(results, frame_size, base):
    by_name = {r.contender.name: r for r in results if not r.skipped and not r.failure()}
    lines = []
    cli = [r for r in by_name.values() if r.contender.tarvex_cli]
    if not cli:
        return "No tarvex command-line run succeeded: no goal can be judged."
    if frame_size:
        for r in cli:
            allowed = MEMORY_BASE + FRAMES_PER_THREAD * r.contender.threads * frame_size
            peak = max(r.compress.peak, r.decompress.peak)
            lines.append(f"- Memory, `{r.contender.name}`: peak {common.mib_text(peak)} against "
                         f"{common.mib_text(allowed)} (64 MiB + {FRAMES_PER_THREAD} × {r.contender.threads} frames "
                         f"of {common.mib_text(frame_size)}): {common.met(peak <= allowed)}.")
    if base:
        lines.append(f"  (The command line on a one-line file peaks at {common.mib_text(base)}: the interpreter, the "
                     "module and its tables.)")
    one, many = by_name.get("tarvex -T1"), by_name.get("tarvex -T0")
    if one and many:
        for direction in ("compress", "decompress"):
            scaling = getattr(one, direction).wall / getattr(many, direction).wall
            lines.append(f"- Threads, {direction}: -T0 ({many.contender.threads} processors) is {scaling:.2f}x -T1 "
                         f"in wall time: {common.met(scaling >= SCALING_GOAL)}.")
    stream = by_name.get("tarvex, one stream (module)")
    if stream and many:
        cost = many.compressed / stream.compressed - 1
        lines.append(f"- Size: the .tvx file is {100 * cost:+.2f}% against one stream of the whole text "
                     f"({many.compressed:,} against {stream.compressed:,} bytes): {common.met(cost <= SIZE_GOAL)}.")
    return "\n".join(lines)


def markdown(results, text_mb, digest, frame_size, base, info, command, notes):
    frames = f"its default frame size, {common.mib_text(frame_size)}" if frame_size else "its default frame size"
    parts = [
        "# The tarvex command line on a large file",
        f"One run of `{command}`, {common.setup_line(info, ['tarvex', 'numpy'])} Other programs may share the "
        "processors: the load averages say how busy the machine was; CPU time over wall time says how many "
        "processors a command had.",
        f"The text: {text_mb:g} MB of `bench/big_text.py` (SHA-256 `{digest[:16]}…`); `first {PREFIX_MB} MB` rows "
        f"take its first {PREFIX_MB} MB. tarvex writes .tvx files at {frames}.",
        "## Goals\n\n" + goal_lines(results, frame_size, base),
        "## Every command\n\n" + results_table(results),
    ]
    if notes:
        parts.append("\n".join(f"- {note}" for note in notes))
    parts.append("## How it was measured\n\n" + __doc__.split("\n\n", 2)[2].split("\n\nA run at")[0])
    return "\n\n".join(parts) + "\n"


# ---- main ------------------------------------------------------------------------

def parse_arguments(argv):
    parser = common.options(__name__, __doc__)
    parser.add_argument("--mb", type=float, default=TEXT_MB, help=f"size of the text in MB of 2**20 bytes "
                        f"(default {TEXT_MB})")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv)
    if missing := common.missing_from_corpus(args.corpus, common.BOOKS):
        return common.no_corpus(__name__, args.corpus, missing)
    out = common.results_folder(args, args.mb != TEXT_MB)
    info = common.machine_info()
    info["versions"] |= {"numpy": __import__("numpy").__version__}
    cpus = len(os.sched_getaffinity(0))
    notes = []
    with tempfile.TemporaryDirectory(prefix="tarvex-file-cli-") as temporary:
        folder = pathlib.Path(temporary)
        text, prefix = folder / "text.txt", folder / "prefix.txt"
        digest = big_text.build(text, int(args.mb * MIB), args.corpus)
        with open(text, "rb") as whole, open(prefix, "wb") as start:
            start.write(whole.read(PREFIX_MB * MIB))
        usable = cli_usable(folder)
        if not usable:
            notes.append("`python -m tarvex` here does not take `-z -c -T1 FILE` or does not write a .tvx "
                         "file (an older command line): its rows are skipped.")
        results = []
        for contender in contenders(cpus):
            if contender.tarvex_cli and not usable:
                results.append(Result(contender, skipped="no .tvx command line"))
            elif shutil.which(contender.program) is None:
                results.append(Result(contender, skipped=f"`{contender.program}` is not installed"))
                notes.append(f"`{contender.program}` is not installed: `{contender.name}` skipped "
                             "(`make bench` installs it when run as root: tools/setup-bench-system.sh).")
            else:
                results.append(measure(contender, text, prefix, folder))
        if not GNU_TIME:
            notes.append("GNU time (`/usr/bin/time`) is not installed: each peak RSS is os.wait4's, which is "
                         "at least this benchmark's own resident size when it started the command.")
        base = baseline_peak(folder) if usable else None
    info["load_after"] = os.getloadavg()[0]
    # Where the command line and its format package came from, when not from this checkout's install.
    search_path = [f"PYTHONPATH={os.environ['PYTHONPATH']}"] if os.environ.get("PYTHONPATH") else []
    command = " ".join([*search_path, common.command_line(__name__, argv)])
    common.publish(markdown(results, args.mb, digest, cli_frame_size() if usable else None, base, info, command,
                            notes), out, "file_cli.md")
    wrong = [r.contender.name for r in results if not r.skipped and r.failure()]
    if wrong:
        print(f"file_cli: failed or did not restore exactly: {', '.join(wrong)}", file=sys.stderr)
        return 1
    return 0
