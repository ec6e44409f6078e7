"""Benchmark: which frame size the .tvx writer should aim for.

    .venv/bin/python -m bench frame-size         # the full run; writes bench/results/frame_size.md
    .venv/bin/python -m bench frame-size --mb 8 --rounds 1 --out /tmp/f    # a quick look

A .tvx file holds its text in frames, each an independent tarvex stream: the
larger the frames, the closer the file comes to one stream of the whole text,
and the more memory each frame in flight takes. For each target size, in a
fresh process per target and thread count, the file goes through the .tvx
writer and reader themselves (`tarvex.compress_file` with that
`frame_size`, then `tarvex.decompress_file`, which checks every frame's
length and CRC-32, into /dev/null): frames cut at whitespace as the writer
cuts them, coded on as many workers as threads.

Texts: each corpus book (../shared/corpus/*.txt) on its own, the corpus's
Debian changelog entries one a line (1.9 MB), and a generated
text of --mb MB (bench/big_text.py, 64 MB by default: one stream of it is
what the frames are measured against, and 64 MB keeps this run under two
minutes; on the 256 MB text every cost came within 0.1 point of these). Against one tarvex stream of the same whole text (tarvex.compress,
the whole file in memory): the .tvx file's size (21 bytes a frame and 30 a
file besides the streams), the cost in percent, wall-clock throughput
(MB of text per second, median of --rounds passes, the books 5 by default,
the generated text 1) with 1 and 2 threads, the 2-thread scaling, and the
peak memory in flight: the growth of the process's peak resident size over
its size before reading the file (tables built, free heap given back), in
the first pass of each direction.

A run at default settings writes bench/results/frame_size.md; a run with other
settings prints the tables and writes them only into a folder given with --out.
Exit status 1 when a text did not come back, 2 when the corpus is missing.
"""

import dataclasses
import json
import os
import pathlib
import statistics
import sys
import tempfile
import time

from bench import big_text, common

KIB, MIB = common.KIB, common.MIB
TARGETS = (64 * KIB, 256 * KIB, 512 * KIB, 1 * MIB, 2 * MIB, 4 * MIB)
THREADS = (1, 2)
GENERATED_MB = 64
BOOK_ROUNDS, GENERATED_ROUNDS = 5, 1
FILE_OVERHEAD = 30  # magic, version and end marker: one stream in a .tvx file of its own
SIZE_GOAL = 0.02  # at most this much above one stream
SCALING_GOAL = 1.8  # two threads over one


# ---- one measurement, in a fresh process -----------------------------------------

def write_frames(tarvex, source, target, threads, out):
    """The writer's work: returns (frames, bytes written)."""
    written = tarvex.compress_file(source, out, threads=threads, frame_size=target)
    return len(tarvex.describe(out).frames), written


def read_frames(tarvex, source, threads):
    """The reader's work: returns the text bytes restored; a frame that does not come back raises."""
    return tarvex.decompress_file(source, os.devnull, threads=threads)


def passes(action, rounds):
    """Wall and CPU seconds of each pass, and the peak memory growth of the first one (bytes)."""
    walls, cpus, peak = [], [], None
    for _ in range(rounds):
        baseline = common.reset_peak_resident_kib()
        start, start_cpu = time.perf_counter(), time.process_time()
        result = action()
        walls.append(time.perf_counter() - start)
        cpus.append(time.process_time() - start_cpu)
        if peak is None:
            peak = (common.peak_resident_kib() - baseline) * KIB
    return {"wall": statistics.median(walls), "cpu": statistics.median(cpus), "peak": peak}, result


def measure_frames(source, target, threads, rounds):
    import tarvex

    tarvex.decompress(tarvex.compress("warm up"))  # builds the shared tables before anything is measured
    with tempfile.TemporaryDirectory(prefix="tarvex-frame-size-") as folder:
        out = pathlib.Path(folder) / "frames.tvx"
        compress, (count, written) = passes(lambda: write_frames(tarvex, source, target, threads, out),
                                            rounds)
        decompress, restored = passes(lambda: read_frames(tarvex, source=out, threads=threads), rounds)
    return {"frames": count, "bytes": written, "compress": compress, "decompress": decompress,
            "restored": restored}


def measure_stream(source, rounds):
    import tarvex

    tarvex.decompress(tarvex.compress("warm up"))
    compress, stream = passes(lambda: tarvex.compress(pathlib.Path(source).read_bytes().decode("utf-8")), rounds)
    decompress, text = passes(lambda: tarvex.decompress(stream).encode("utf-8"), rounds)
    return {"bytes": len(stream), "compress": compress, "decompress": decompress,
            "restored": len(text) if text == pathlib.Path(source).read_bytes() else -1}


def changelog_text(path):
    """The corpus's changelog entries, one a line: 1.9 MB of real text by many writers."""
    return "".join(json.loads(line)["text"] + "\n" for line in path.read_text(encoding="utf-8").splitlines())


# ---- all measurements for one text ------------------------------------------------

@dataclasses.dataclass
class TextResult:
    name: str
    size: int
    rounds: int
    stream: dict
    frames: dict  # (target, threads) -> measurement

    def lost(self):
        bad = [key for key, m in self.frames.items() if m["restored"] != self.size]
        return bad + (["one stream"] if self.stream["restored"] != self.size else [])


def measure_text(name, path, rounds):
    print(f"frame_size: {name}", file=sys.stderr, flush=True)
    # Each in a fresh process: its memory and threads are its own.
    result = TextResult(name, path.stat().st_size, rounds, common.fresh_process(measure_stream, str(path), rounds), {})
    for target in TARGETS:
        for threads in THREADS:
            result.frames[target, threads] = common.fresh_process(measure_frames, str(path), target, threads, rounds)
    return result


# ---- tables ----------------------------------------------------------------------------

def size_name(size):
    return f"{size // MIB} MiB" if size % MIB == 0 else f"{size // KIB} KiB"


def mbps(size, figures):
    return common.speed_text(size / figures["wall"] / 1e6)


def cost(result, target):
    return result.frames[target, THREADS[0]]["bytes"] / (result.stream["bytes"] + FILE_OVERHEAD) - 1


def summary_table(results):
    """Cost against one stream, every text side by side; the one figure the frame size turns on."""
    header = ["target"] + [r.name for r in results]
    rows = [[size_name(target)] + [f"{100 * cost(r, target):+.2f}%" for r in results] for target in TARGETS]
    return common.table(header, rows)


def text_table(result):
    header = ("frames of", "frames", ".tvx bytes", "ratio", "vs one stream", "compress MB/s 1T / 2T",
              "× 2T", "CPUs 2T", "decompress MB/s 1T / 2T", "× 2T", "peak in flight compress 1T / 2T",
              "peak in flight decompress 1T / 2T")
    size = result.size
    stream = result.stream
    rows = [["one stream", 1, f"{stream['bytes']:,}", f"{stream['bytes'] / size:.4f}", "",
             mbps(size, stream["compress"]), "", "", mbps(size, stream["decompress"]), "",
             common.mib_text(stream["compress"]["peak"]), common.mib_text(stream["decompress"]["peak"])]]
    for target in TARGETS:
        one, two = result.frames[target, 1], result.frames[target, 2]
        speeds = {direction: [f"{mbps(size, one[direction])} / {mbps(size, two[direction])}",
                              f"{one[direction]['wall'] / two[direction]['wall']:.2f}"]
                  for direction in ("compress", "decompress")}
        rows.append([size_name(target), f"{one['frames']:,}", f"{one['bytes']:,}", f"{one['bytes'] / size:.4f}",
                     f"{100 * cost(result, target):+.2f}%", *speeds["compress"],
                     f"{two['compress']['cpu'] / two['compress']['wall']:.2f}", *speeds["decompress"],
                     f"{common.mib_text(one['compress']['peak'])} / {common.mib_text(two['compress']['peak'])}",
                     f"{common.mib_text(one['decompress']['peak'])} / {common.mib_text(two['decompress']['peak'])}"])
    return common.table(header, rows)


def goal_lines(generated):
    """The three goals, on the generated text, for each target."""
    lines = []
    for target in TARGETS:
        one, two = generated.frames[target, 1], generated.frames[target, 2]
        scaling = min(one[d]["wall"] / two[d]["wall"] for d in ("compress", "decompress"))
        peak = max(two[d]["peak"] for d in ("compress", "decompress"))
        size_ok, scaling_ok = cost(generated, target) <= SIZE_GOAL, scaling >= SCALING_GOAL
        lines.append(f"- {size_name(target)}: size {100 * cost(generated, target):+.2f}% "
                     f"({common.met(size_ok)}); 2 threads {scaling:.2f}x in the slower direction "
                     f"({common.met(scaling_ok)}); peak in flight with 2 threads {common.mib_text(peak)}, "
                     f"{peak / target:.1f} frames' worth.")
    return "\n".join(lines)


def markdown(results, generated_mb, digest, info, command):
    generated = results[-1]
    real = results[:-1]
    parts = [
        "# Frame size of the .tvx writer",
        f"One run of `{command}`, {common.setup_line(info, ['tarvex', 'numpy'])} Other programs may share "
        f"the processors: the load averages say how busy the machine was, and `CPUs 2T` in the tables below "
        f"how many processors the 2-thread compress pass had on average (its CPU time over its wall time).",
        "## Cost against one stream of the whole text\n\n"
        "Size of the framed file (streams, 21 bytes a frame, 30 a file) over one tarvex stream of the same "
        "whole text, minus one. Each book is its own text; `changelog` is the corpus's Debian changelog "
        "entries, one a line (real text by many writers, and the only real one longer than 1 MiB); "
        f"`generated` is {generated_mb:g} MB of `bench/big_text.py` (SHA-256 `{digest[:16]}…`).\n\n"
        + summary_table(results),
        f"## Goals on the generated text\n\nSize at most {100 * SIZE_GOAL:g}% above one stream; 2 threads at "
        f"least {SCALING_GOAL}x one in both directions; peak memory a few frames in flight.\n\n"
        + goal_lines(generated),
    ]
    for result in [generated] + real:
        parts.append(f"## {result.name}: {result.size:,} bytes, {result.rounds} pass"
                     f"{'es' if result.rounds > 1 else ''} each\n\n" + text_table(result))
    parts.append("## How it was measured\n\n" + __doc__.split("\n\n", 2)[2].split("\n\nA run at")[0])
    return "\n\n".join(parts) + "\n"


# ---- main ------------------------------------------------------------------------

def parse_arguments(argv):
    parser = common.options(__name__, __doc__)
    parser.add_argument("--mb", type=float, default=GENERATED_MB,
                        help=f"size of the generated text in MB of 2**20 bytes (default {GENERATED_MB})")
    parser.add_argument("--rounds", type=int, help=f"passes per measurement (default {BOOK_ROUNDS} for a book, "
                        f"{GENERATED_ROUNDS} for the generated text)")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv)
    if missing := common.missing_from_corpus(args.corpus, [*common.BOOKS, common.CHANGELOG]):
        return common.no_corpus(__name__, args.corpus, missing)
    out = common.results_folder(args, args.mb != GENERATED_MB or args.rounds is not None)

    info = common.machine_info()
    info["versions"] |= {"numpy": __import__("numpy").__version__}
    with tempfile.TemporaryDirectory(prefix="tarvex-frame-size-") as folder:
        generated = pathlib.Path(folder) / "generated.txt"
        digest = big_text.build(generated, int(args.mb * MIB), args.corpus)
        changelog = pathlib.Path(folder) / "changelog.txt"
        changelog.write_text(changelog_text(args.corpus / common.CHANGELOG), encoding="utf-8")
        rounds = args.rounds or BOOK_ROUNDS
        results = [measure_text(name, args.corpus / name, rounds) for name in common.BOOKS]
        results.append(measure_text("changelog", changelog, rounds))
        results.append(measure_text("generated", generated, args.rounds or GENERATED_ROUNDS))
    info["load_after"] = os.getloadavg()[0]
    lost = [f"{r.name} {key}" for r in results for key in r.lost()]
    if lost:
        print(f"frame_size: texts did not come back: {lost}", file=sys.stderr)
        return 1
    command = common.command_line(__name__, argv)
    common.publish(markdown(results, args.mb, digest, info, command), out, "frame_size.md")
    return 0
