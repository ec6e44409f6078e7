"""Benchmark: tarvex against general-purpose and short-string compressors.

    make bench                       # installs bench/requirements.txt, then runs this
    .venv/bin/python bench/run.py    # the same, once the packages are there
    .venv/bin/python bench/run.py --codecs tarvex,zlib-6 --out /tmp/bench

Measures every file of ../shared/corpus whole, and as short texts (each
paragraph, and each line, compressed on its own): compressed size, bits per
byte, compress and decompress throughput and peak memory, for every codec of
codec_table.py whose package imports. Each (codec, input set, direction) runs
in a fresh process (worker.py). Also measures tarvex's first-use cost, and
tarvex and zlib-6 on generated input classes (classes.py: Chinese text, random
bytes, a digit run, ...) against tarvex's speed on prose and its memory bound.
Writes results.md, README-section.md and ratio_vs_speed.png to bench/results/
and prints the tables. Linux only (peak memory is read from /proc).

The input classes alone take about a minute, for use while optimising:

    .venv/bin/python bench/run.py --classes-only          # replaces that section of results.md
    .venv/bin/python bench/run.py --classes-only --quick  # fewer passes, prints only
    .venv/bin/python bench/run.py --classes-only --quick --classes random-word,chinese

Runs with fewer passes, other sizes, some classes or some codecs print their
tables and write them only into a folder given with --out.
"""

import argparse
import dataclasses
import datetime
import importlib.util
import json
import os
import pathlib
import pickle
import platform
import re
import statistics
import subprocess
import sys
import tempfile

import classes
import report
from codec_table import CODECS

BENCH = pathlib.Path(__file__).resolve().parent
CORPUS = BENCH.parent.parent / "shared" / "corpus"
RESULTS = BENCH / "results"

MAX_RUNS = 5  # timed passes per measurement; the median is reported
TIME_BUDGET_S = 5.0  # fewer passes once they took this long (at least one)
FIRST_USE_PROCESSES = 7
DICTIONARY_BYTES = 16 * 1024
KINDS = ("file", "paragraphs", "lines")
CORPUS_PASSES = {"max_runs": MAX_RUNS, "min_runs": 1, "time_budget": TIME_BUDGET_S}


@dataclasses.dataclass
class InputSet:
    kind: str  # "file" (the whole file), "paragraphs", "lines", or "class" (a generated text)
    file: str  # the corpus file, or the input class
    items: list  # UTF-8 bytes, each compressed on its own

    @property
    def size(self):
        return sum(len(item) for item in self.items)


@dataclasses.dataclass
class Measurement:
    codec: str
    kind: str
    file: str
    items: int
    original_bytes: int
    compressed_bytes: int = 0
    compress_seconds: float = 0.0  # median CPU time of the passes
    decompress_seconds: float = 0.0
    wall_seconds: float = 0.0  # median wall time, both directions added
    compress_runs: int = 0
    decompress_runs: int = 0
    compress_peak_kib: int = 0
    decompress_peak_kib: int = 0
    error: str | None = None  # set when the codec failed; then no numbers count


def read_corpus_file(path):
    """The text exactly as stored: read_text() would turn CRLF line endings into LF."""
    return path.read_bytes().decode("utf-8")


def split_lines(text):
    """Each line with any non-blank character, without its line ending."""
    return [line.removesuffix("\r") for line in text.split("\n") if line.strip()]


def split_paragraphs(text):
    """Runs of lines between blank lines, with their inner line endings."""
    blocks = re.split(r"\r?\n(?:[ \t]*\r?\n)+", text)
    return [block.strip("\r\n") for block in blocks if block.strip()]


def input_sets(corpus_files):
    sets = []
    for path in corpus_files:
        text = read_corpus_file(path)
        sets.append(InputSet("file", path.name, [text.encode("utf-8")]))
        sets.append(InputSet("paragraphs", path.name, [p.encode("utf-8") for p in split_paragraphs(text)]))
        sets.append(InputSet("lines", path.name, [line.encode("utf-8") for line in split_lines(text)]))
    return sets


def train_dictionaries(corpus_files, folder):
    """For each file, a zstd dictionary trained on the lines of the next file (in name order)."""
    import zstandard

    paths = {}
    for index, path in enumerate(corpus_files):
        trainer = corpus_files[(index + 1) % len(corpus_files)]
        samples = [line.encode("utf-8") for line in split_lines(read_corpus_file(trainer))]
        dictionary = zstandard.train_dictionary(DICTIONARY_BYTES, samples)
        paths[path.name] = folder / f"dictionary-{path.stem}.zstd"
        paths[path.name].write_bytes(dictionary.as_bytes())
    return paths


def run_worker(job, folder):
    job_path = folder / "job.json"
    job_path.write_text(json.dumps(job))
    # stderr is captured: tarvex announces its first use there, and a failing
    # codec's traceback is shown from it.
    done = subprocess.run([sys.executable, str(BENCH / "worker.py"), str(job_path)],
                          cwd=BENCH, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        last_line = (done.stderr.strip().splitlines() or ["no message"])[-1]
        raise RuntimeError(f"{job['direction']} failed: {last_line}")
    return json.loads(pathlib.Path(job["result"]).read_text())


def measure(codec, input_set, folder, dictionary_path, passes=None):
    """Compress in one fresh process, then decompress and check the round trip in another.

    passes: max_runs, min_runs and time_budget of the timed passes (CORPUS_PASSES by default).
    """
    result = Measurement(codec.name, input_set.kind, input_set.file, len(input_set.items), input_set.size)
    originals = folder / "originals.pickle"
    originals.write_bytes(pickle.dumps(input_set.items))
    job = {"codec": codec.name, "originals": str(originals), "compressed": str(folder / "compressed.pickle"),
           "dictionary": str(dictionary_path) if dictionary_path else None,
           "result": str(folder / "result.json"), **(passes or CORPUS_PASSES)}
    try:
        compressed = run_worker({**job, "direction": "compress"}, folder)
        restored = run_worker({**job, "direction": "decompress"}, folder)
    except RuntimeError as failure:
        result.error = str(failure)
        return result
    if not restored["round_trip_ok"]:
        result.error = "round trip gave a different text"
        return result
    result.compressed_bytes = compressed["compressed_bytes"]
    result.compress_seconds = statistics.median(compressed["cpu_times"])
    result.decompress_seconds = statistics.median(restored["cpu_times"])
    result.wall_seconds = statistics.median(compressed["wall_times"]) + statistics.median(restored["wall_times"])
    result.compress_runs = len(compressed["cpu_times"])
    result.decompress_runs = len(restored["cpu_times"])
    result.compress_peak_kib = compressed["peak_growth_kib"]
    result.decompress_peak_kib = restored["peak_growth_kib"]
    return result


FIRST_USE_SCRIPT = """
import json, sys, time
start = time.process_time()
import tarvex
imported = time.process_time()
tarvex.compress("a")
first = time.process_time()
for _ in range(1000):
    tarvex.compress("a")
warm = (time.process_time() - first) / 1000
print(json.dumps({"import": imported - start, "first_call": first - imported, "warm_call": warm}))
"""


def measure_classes(codecs, corpus_files, folder, size, passes, names=()):
    """Each input class (all, or those named, and prose, which the others are set against) by each codec."""
    corpus = "".join(read_corpus_file(path) for path in corpus_files)
    measurements = []
    for input_class in classes.CLASSES:
        if names and input_class.name not in names and input_class.name != "prose":
            continue
        text = classes.generate(input_class, size, corpus)
        input_set = InputSet("class", input_class.name, [text.encode("utf-8")])
        for codec in codecs:
            measurement = measure(codec, input_set, folder, None, passes)
            print(progress_line(measurement), file=sys.stderr, flush=True)
            measurements.append(measurement)
    return measurements


def first_use_cost():
    """CPU time of tarvex from `import` through the first compress("a"), in fresh processes."""
    samples = []
    for _ in range(FIRST_USE_PROCESSES):
        # tarvex's four first-use lines go to stderr; silenced here.
        done = subprocess.run([sys.executable, "-c", FIRST_USE_SCRIPT], capture_output=True,
                              text=True, check=True)
        samples.append(json.loads(done.stdout))
    return {key: statistics.median(sample[key] for sample in samples) for key in samples[0]} | {
        "total": statistics.median(s["import"] + s["first_call"] for s in samples),
        "processes": len(samples)}


def machine_info():
    lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    model = re.search(r"^Model name:\s*(.+)$", lscpu, re.MULTILINE)
    memory_kib = int(re.search(r"^MemTotal:\s+(\d+)", pathlib.Path("/proc/meminfo").read_text(),
                               re.MULTILINE).group(1))
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "cpus": subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip(),
        "model": model.group(1).strip() if model else "unknown",
        "memory": f"{memory_kib / 2**20:.1f} GiB",
        "kernel": platform.release(),
        "python": platform.python_version(),
        "versions": package_versions(),
        "commit": git_commit(),
        "load": os.getloadavg()[0],
    }


def git_commit():
    """The commit of this checkout; tarvex is expected to be built from it (make bench does).

    Marked -dirty when files that change what is measured differ from it; the results of
    an earlier run and the documentation do not count.
    """
    described = subprocess.run(["git", "describe", "--always"], cwd=BENCH, capture_output=True, text=True)
    commit = described.stdout.strip()
    if not commit:
        return "unknown"
    changed = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no", "--", ":/",
                              ":(exclude,top)bench/results", ":(exclude,top)*.md"],
                             cwd=BENCH, capture_output=True, text=True)
    return commit + "-dirty" if changed.stdout.strip() else commit


def package_versions():
    from importlib import metadata
    import zlib

    versions = {"zlib": zlib.ZLIB_RUNTIME_VERSION}
    for distribution in ("tarvex", "zstandard", "brotli", "smaz-py3", "unishox2-py3", "matplotlib"):
        try:
            versions[distribution] = metadata.version(distribution)
        except metadata.PackageNotFoundError:
            pass
    return versions


def available_codecs(wanted):
    chosen, skipped = [], []
    for codec in CODECS:
        if wanted and codec.name not in wanted:
            continue
        if importlib.util.find_spec(codec.package) is None:
            skipped.append(f"{codec.name} (package `{codec.package}` not installed)")
        else:
            chosen.append(codec)
    return chosen, skipped


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--codecs", help="comma-separated codec names (default: all); "
                        "results are then written only with --out")
    parser.add_argument("--out", type=pathlib.Path, help=f"results folder (default {RESULTS})")
    parser.add_argument("--corpus", type=pathlib.Path, default=CORPUS)
    parser.add_argument("--classes-only", action="store_true",
                        help="measure only the input classes; their section of results.md is replaced")
    parser.add_argument("--quick", action="store_true", help="input classes: fewer timed passes")
    parser.add_argument("--classes", help="comma-separated input classes (default: all; prose is always "
                        f"measured): {', '.join(c.name for c in classes.CLASSES)}")
    parser.add_argument("--class-bytes", type=int, default=classes.CLASS_BYTES,
                        help=f"UTF-8 bytes of each generated input class (default {classes.CLASS_BYTES:,})")
    args = parser.parse_args(argv)

    wanted = set(args.codecs.split(",")) if args.codecs else set()
    unknown = wanted - {codec.name for codec in CODECS}
    if unknown:
        parser.error(f"unknown codecs: {', '.join(sorted(unknown))}")
    class_names = set(args.classes.split(",")) if args.classes else set()
    unknown = class_names - set(classes.BY_NAME)
    if unknown:
        parser.error(f"unknown input classes: {', '.join(sorted(unknown))}")
    # Only a run of everything at full settings replaces the committed results.
    partial = wanted or class_names or args.quick or args.class_bytes != classes.CLASS_BYTES
    out = args.out or (None if partial else RESULTS)
    corpus_files = sorted(args.corpus.glob("*.txt"))
    if not corpus_files:
        parser.error(f"the benchmark needs a corpus, but {args.corpus.resolve()} holds no .txt files "
                     "(put the shared folder, with its corpus, beside the repository, or pass --corpus DIR)")

    codecs, skipped = available_codecs(wanted)
    class_codecs = [codec for codec in codecs if codec.name in classes.CODECS]
    if not any(codec.name == "tarvex" for codec in class_codecs):
        if args.classes_only:
            parser.error("the input classes measure tarvex; it is not among the codecs")
        class_codecs = []
    passes = classes.QUICK_PASSES if args.quick else classes.FULL_PASSES
    for note in skipped:
        print(f"skipped: {note}", file=sys.stderr)
    info = machine_info()
    measurements, class_measurements = [], []
    with tempfile.TemporaryDirectory(prefix="tarvex-bench-") as temporary:
        folder = pathlib.Path(temporary)
        if not args.classes_only:
            needs_dictionary = any(codec.dictionary for codec in codecs)
            dictionaries = train_dictionaries(corpus_files, folder) if needs_dictionary else {}
            for input_set in input_sets(corpus_files):
                for codec in codecs:
                    if codec.short_only and input_set.kind == "file":
                        continue
                    dictionary = dictionaries[input_set.file] if codec.dictionary else None
                    measurement = measure(codec, input_set, folder, dictionary)
                    print(progress_line(measurement), file=sys.stderr, flush=True)
                    measurements.append(measurement)
        if class_codecs:
            class_measurements = measure_classes(class_codecs, corpus_files, folder, args.class_bytes, passes,
                                                 class_names)
    first_use = None
    if not args.classes_only and any(codec.name == "tarvex" for codec in codecs):
        first_use = first_use_cost()
    info["load_after"] = os.getloadavg()[0]

    command = " ".join(["bench/run.py", *(sys.argv[1:] if argv is None else argv)])
    classes_section = (report.classes_section(class_measurements, info, passes, args.class_bytes, command)
                       if class_measurements else None)
    if args.classes_only:
        print(classes_section)
        if out:
            out.mkdir(parents=True, exist_ok=True)
            results = out / "results.md"
            results.write_text(report.with_classes_section(results.read_text() if results.exists() else "",
                                                           classes_section))
            print(f"written: the input-class section of {results}", file=sys.stderr)
        return

    tables = report.results_markdown(measurements, first_use, info, skipped, corpus_files, classes_section)
    print(tables)
    if out:
        out.mkdir(parents=True, exist_ok=True)
        (out / "results.md").write_text(tables)
        report.plot(measurements, out / "ratio_vs_speed.png")
        (out / "README-section.md").write_text(report.readme_section(measurements, first_use, info, skipped))
        print(f"written: {out / 'results.md'}, {out / 'ratio_vs_speed.png'}, {out / 'README-section.md'}",
              file=sys.stderr)


def progress_line(m):
    where = f"{m.codec:>13} {m.kind:>10} {m.file:<13}"
    if m.error:
        return f"{where} FAILED: {m.error}"
    return (f"{where} {m.compressed_bytes:>9,} B  c {m.compress_seconds:8.4f}s x{m.compress_runs}"
            f"  d {m.decompress_seconds:8.4f}s x{m.decompress_runs}")


if __name__ == "__main__":
    main()
