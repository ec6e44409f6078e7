"""Benchmark: tarvex against general-purpose and short-string compressors.

    .venv/bin/python -m bench compare                        # everything; writes bench/results/
    .venv/bin/python -m bench compare --codecs tarvex,zlib-6 --out /tmp/bench

Measures every file of ../shared/corpus whole, and as short texts (each
paragraph, and each line, compressed on its own): compressed size, bits per
byte, compress and decompress throughput and peak memory, for every codec of
CODECS whose package imports. Each (codec, input set, direction) runs in a
fresh process. Also measures tarvex's first use, and tarvex and zlib-6 on
generated input classes (Chinese text, random bytes, a digit run, ...)
against tarvex's speed on prose and its memory bound. Writes results.md,
README-section.md and ratio_vs_speed.png to bench/results/ and prints the
tables. Linux only (peak memory is read from /proc).

The input classes alone take about a minute, for use while optimising:

    .venv/bin/python -m bench compare --classes-only          # replaces that section of results.md
    .venv/bin/python -m bench compare --classes-only --quick  # fewer passes, prints only
    .venv/bin/python -m bench compare --classes-only --quick --classes random-word,chinese

Runs with fewer passes, other sizes, some classes or some codecs print their
tables and write them only into a folder given with --out.
"""

import dataclasses
import functools
import importlib
import importlib.util
import itertools
import json
import os
import pathlib
import pickle
import random
import re
import statistics
import string
import subprocess
import sys
import tempfile
import time
from typing import Callable

from bench import common

MAX_RUNS = 5  # timed passes per measurement; the median is reported
TIME_BUDGET_S = 5.0  # fewer passes once they took this long (at least one)
FIRST_USE_PROCESSES = 7
KINDS = ("file", "paragraphs", "lines")
CORPUS_PASSES = {"max_runs": MAX_RUNS, "min_runs": 1, "time_budget": TIME_BUDGET_S}


# ---- the codecs ------------------------------------------------------------------
# One row each: which package it needs (the codec is skipped when that package is missing), the options
# shown in the tables, whether it takes and gives back `str` (tarvex, smaz, unishox2) or `bytes` (the
# rest), whether it is measured on short texts only, and how to make its compress and decompress
# functions from the imported package. A row goes to its measuring process by pickle: `make` is a
# module-level function (or a partial of one).

@dataclasses.dataclass(frozen=True)
class Codec:
    name: str
    package: str  # the module to import
    options: str  # as shown in the tables
    make: Callable  # make(module, zstd_dictionary or None) -> (compress, decompress)
    text_api: bool = False  # str in and out; otherwise bytes
    short_only: bool = False  # measured on lines and paragraphs only
    dictionary: bool = False  # needs a zstd dictionary trained on another file


def make_tarvex(tarvex, _dictionary):
    return tarvex.compress, tarvex.decompress


def make_zlib(level, zlib, _dictionary):
    return (lambda data: zlib.compress(data, level)), zlib.decompress


def make_bz2(bz2, _dictionary):
    return (lambda data: bz2.compress(data, 9)), bz2.decompress


def make_lzma(lzma, _dictionary):
    preset = 9 | lzma.PRESET_EXTREME
    return (lambda data: lzma.compress(data, preset=preset)), lzma.decompress


def make_zstd(zstandard, dictionary):
    shared = zstandard.ZstdCompressionDict(dictionary) if dictionary else None
    compressor = zstandard.ZstdCompressor(level=19, dict_data=shared)
    decompressor = zstandard.ZstdDecompressor(dict_data=shared)
    return compressor.compress, decompressor.decompress


def make_brotli(brotli, _dictionary):
    return (lambda data: brotli.compress(data, quality=11)), brotli.decompress


def make_smaz(smaz, _dictionary):
    return smaz.compress, smaz.decompress


def make_unishox2(unishox2, _dictionary):
    # unishox2.decompress needs the original length, so the stream carries it
    # in front (LEB128), and its size counts here like any other header.
    def compress(text):
        data, length = unishox2.compress(text)
        return common.leb128(length) + data

    def decompress(stream):
        length, start = common.read_leb128(stream)
        return unishox2.decompress(stream[start:], length)

    return compress, decompress


CODECS = [
    Codec("tarvex", "tarvex", "defaults", make_tarvex, text_api=True),
    Codec("zlib-6", "zlib", "level 6", functools.partial(make_zlib, 6)),
    Codec("zlib-9", "zlib", "level 9", functools.partial(make_zlib, 9)),
    Codec("bz2-9", "bz2", "level 9", make_bz2),
    Codec("lzma-9e", "lzma", "preset 9 extreme, xz container", make_lzma),
    Codec("zstd-19", "zstandard", "level 19", make_zstd),
    Codec("zstd-19+dict", "zstandard", "level 19, 16 KB dictionary trained on another file",
          make_zstd, short_only=True, dictionary=True),
    Codec("brotli-11", "brotli", "quality 11", make_brotli),
    Codec("smaz", "smaz", "smaz-py3", make_smaz, text_api=True, short_only=True),
    Codec("unishox2", "unishox2", "unishox2-py3, length prefix counted", make_unishox2,
          text_api=True, short_only=True),
]

BY_NAME = {codec.name: codec for codec in CODECS}


# ---- input classes ----------------------------------------------------------------
# tarvex on texts unlike English prose, against its speed on prose. Two requirements, class by class:
# speed, no class slower than a tenth of tarvex's speed on prose, compress and decompress taken
# separately; memory, the peak of a call at most 8 times the text's size plus a small allowance. The
# classes are generated from fixed seeds, so every run measures the same texts; each generator returns
# a `str` of at most the asked number of UTF-8 bytes (prose is the corpus itself, and may be shorter).
# zlib-6 is measured beside tarvex for reference; the requirements apply to tarvex only.

CLASS_SEED = "tarvex input classes"  # with the class name; str seeds give the same numbers on every run
CLASS_BYTES = 4_000_000  # UTF-8 bytes of each generated class: under a minute for the section
CLASS_CODECS = ("tarvex", "zlib-6")

SLOWEST_RATIO = 0.1  # a class's MB/s over prose's MB/s, each direction
MEMORY_FACTOR = 8  # peak memory over the text's UTF-8 size ...
MEMORY_ALLOWANCE_KIB = 1024  # ... plus this, for fixed per-call buffers and page granularity

# Passes per measurement: the median is reported. Each slow class takes a few
# seconds a pass, so the budget alone would often leave one pass.
FULL_PASSES = {"max_runs": 5, "min_runs": 3, "time_budget": 5.0}
QUICK_PASSES = {"max_runs": 3, "min_runs": 1, "time_budget": 2.0}


def fit(text, size):
    """The text cut to at most `size` UTF-8 bytes, never inside a character."""
    return text.encode("utf-8")[:size].decode("utf-8", "ignore")


def prose(_rng, size, corpus):
    return fit(corpus, size)


# Chinese punctuation: clause ends, then sentence ends (all three UTF-8 bytes, like the ideographs).
CLAUSE_ENDS = "，，，，、；："
SENTENCE_ENDS = "。。。。！？"


def chinese(rng, size, _corpus):
    # A vocabulary the size of the common characters, drawn with Zipf weights as in real text,
    # so that the ideographs repeat like words do and are not uniform noise.
    ideographs = [chr(code) for code in rng.sample(range(0x4E00, 0x9FA6), 3500)]
    weights = list(itertools.accumulate(1 / rank for rank in range(1, len(ideographs) + 1)))
    pieces, length = [], 0
    while length < size:
        clause = "".join(rng.choices(ideographs, cum_weights=weights, k=rng.randint(3, 14)))
        if rng.random() < 0.35:
            ending = rng.choice(SENTENCE_ENDS)
            roll = rng.random()
            ending += "\n" if roll < 0.12 else " " if roll < 0.15 else ""
        else:
            ending = rng.choice(CLAUSE_ENDS)
        pieces.append(clause + ending)
        length += len((clause + ending).encode("utf-8"))
    return fit("".join(pieces), size)


def random_bytes(rng, size, _corpus):
    # Each byte becomes the code point of the same value (latin-1), so the str holds U+0000 to U+00FF,
    # control characters included; bytes from 0x80 take two bytes in UTF-8, 1.5 a byte on average,
    # so a few percent more than two thirds of the size always fills it.
    return fit(rng.randbytes(size * 2 // 3 + size // 50 + 64).decode("latin-1"), size)


def digit_run(rng, size, _corpus):
    return "".join(rng.choices(string.digits, k=size))


def repeats(rng, size, corpus):
    # One paragraph of the corpus, the same each time, thousands of times over.
    paragraphs = [p for p in re.split(r"(?:\r?\n[ \t]*){2,}", corpus) if 200 <= len(p.encode("utf-8")) <= 1000]
    paragraph = rng.choice(paragraphs or [corpus]) + "\n\n"
    return fit(paragraph * (size // len(paragraph.encode("utf-8")) + 1), size)


def random_word(rng, size, _corpus):
    return "".join(rng.choices(string.ascii_lowercase, k=size))


def whitespace(rng, size, corpus):
    # Indented lines of words in padded columns, like aligned tables or source code: mostly
    # spaces, some tabs, blank lines and trailing blanks, CRLF and LF line ends.
    words = re.findall(r"[A-Za-z']+", corpus) or ["word"]
    lines, length = [], 0
    while length < size:
        indent = rng.choice((" " * 4, "\t", " " * 2)) * rng.randint(0, 8)
        cells = [rng.choice(words) + " " * rng.randint(1, 16) for _ in range(rng.randint(0, 6))]
        line = indent + "".join(cells) + rng.choice(("\n", "\n", "\r\n"))
        lines.append(line)
        length += len(line.encode("utf-8"))
    return fit("".join(lines), size)


@dataclasses.dataclass(frozen=True)
class InputClass:
    name: str
    description: str  # as shown in the results
    make: Callable  # make(random.Random, size in UTF-8 bytes, corpus text) -> str


CLASSES = [
    InputClass("prose", "the corpus files joined in name order, as stored (CRLF kept)", prose),
    InputClass("chinese", "CJK ideographs (3,500 distinct, Zipf weights) in clauses of 3–14, with "
               "Chinese commas, stops and marks, a newline after about one sentence in eight and a "
               "space now and then", chinese),
    InputClass("random-bytes", "random bytes, each made the character of the same code (`bytes.decode"
               "('latin-1')`: U+0000–U+00FF, controls included; about 1.5 UTF-8 bytes a character)",
               random_bytes),
    InputClass("digit-run", "one run of random decimal digits, nothing else", digit_run),
    InputClass("repeats", "one corpus paragraph of 200–1,000 bytes and a blank line, repeated to "
               "fill the size (thousands of times at the default size)", repeats),
    InputClass("random-word", "one unbroken word of random lowercase letters a–z", random_word),
    InputClass("whitespace", "indented lines of corpus words padded into columns by runs of 1–16 "
               "spaces; blank lines, tabs, LF and CRLF", whitespace),
]

CLASSES_BY_NAME = {input_class.name: input_class for input_class in CLASSES}


def generate(input_class, size, corpus):
    return input_class.make(random.Random(f"{CLASS_SEED}: {input_class.name}"), size, corpus)


def assess(measurements):
    """Each class measurement with its figures against the same codec on prose.

    Returns one dict per measurement, in order: the measurement, its MB/s each
    way and their ratios to prose (None where prose has no numbers), the peak
    memory each way as a multiple of the text's UTF-8 size, and `breaks`: the
    requirements the row fails, for tarvex only ("failed" when it gave no numbers).
    """
    prose_speed = {}
    for m in measurements:
        if m.file == "prose" and not m.error:
            prose_speed[m.codec] = {
                "compress": megabytes_per_second(m.original_bytes, m.compress_seconds),
                "decompress": megabytes_per_second(m.original_bytes, m.decompress_seconds)}
    rows = []
    for m in measurements:
        row = {"measurement": m, "breaks": []}
        checked = m.codec == "tarvex"
        if m.error:
            row["breaks"] = ["failed"] if checked else []
            rows.append(row)
            continue
        for direction in ("compress", "decompress"):
            mbps = megabytes_per_second(m.original_bytes, getattr(m, f"{direction}_seconds"))
            reference = prose_speed.get(m.codec, {}).get(direction)
            ratio = mbps / reference if reference else None
            peak_kib = getattr(m, f"{direction}_peak_kib")
            row[direction] = {"mbps": mbps, "ratio": ratio, "peak_kib": peak_kib,
                              "memory_multiple": peak_kib * 1024 / m.original_bytes}
            if not checked:
                continue
            if ratio is not None and ratio < SLOWEST_RATIO:
                row["breaks"].append(f"{direction} speed")
            if peak_kib > MEMORY_FACTOR * m.original_bytes / 1024 + MEMORY_ALLOWANCE_KIB:
                row["breaks"].append(f"{direction} memory")
        rows.append(row)
    return rows


# ---- one codec on one input set, in fresh processes ------------------------------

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


WARM_UP_TEXT = "Warm up: a tiny text, once each way."


def one_direction(codec, job):
    """One codec, one direction, in the process of its own that `measure` starts.

    Loads the codec and the inputs, warms the codec up with one tiny call each way (tarvex builds its
    shared tables on first use), resets the peak resident size, then times whole passes over the inputs
    (CPU time). The memory figure is the growth of the peak resident size over the resident size before
    the first timed pass. A compress job writes its streams where the decompress job reads them.
    """
    dictionary = pathlib.Path(job["dictionary"]).read_bytes() if job["dictionary"] else None
    compress, decompress = codec.make(importlib.import_module(codec.package), dictionary)
    originals = pickle.loads(pathlib.Path(job["originals"]).read_bytes())
    if job["direction"] == "compress":
        function = compress
        inputs = [text.decode("utf-8") for text in originals] if codec.text_api else originals
    else:
        function = decompress
        inputs = pickle.loads(pathlib.Path(job["compressed"]).read_bytes())

    sample = WARM_UP_TEXT if codec.text_api else WARM_UP_TEXT.encode("utf-8")
    if decompress(compress(sample)) != sample:
        raise SystemExit(f"{codec.name}: warm-up round trip failed")
    cpu_times, wall_times, outputs, peak_growth_kib = timed_passes(function, inputs, job["max_runs"],
                                                                  job["time_budget"], job["min_runs"])

    result = {"cpu_times": cpu_times, "wall_times": wall_times, "peak_growth_kib": peak_growth_kib}
    if job["direction"] == "compress":
        pathlib.Path(job["compressed"]).write_bytes(pickle.dumps(outputs))
        result["compressed_bytes"] = sum(len(stream) for stream in outputs)
    else:
        restored = [text.encode("utf-8") for text in outputs] if codec.text_api else outputs
        result["round_trip_ok"] = restored == originals
    return result


def timed_passes(function, inputs, max_runs, time_budget, min_runs):
    """Up to max_runs passes, fewer once they took time_budget seconds (at least min_runs).

    Each pass is timed in CPU time of this process (user and system), which
    on an idle machine equals the wall time for these single-threaded codecs,
    and on a busy one leaves out the time spent waiting for a CPU. Wall time
    is kept beside it to show how busy the machine was.
    """
    import gc

    gc.collect()
    gc.disable()
    outputs = None
    baseline_kib = common.reset_peak_resident_kib()
    cpu_times, wall_times = [], []
    while len(cpu_times) < max_runs and (len(cpu_times) < min_runs or sum(wall_times) < time_budget):
        outputs = None
        cpu_start, wall_start = time.process_time(), time.perf_counter()
        outputs = [function(item) for item in inputs]
        cpu_times.append(time.process_time() - cpu_start)
        wall_times.append(time.perf_counter() - wall_start)
    peak_growth_kib = common.peak_resident_kib() - baseline_kib
    gc.enable()
    return cpu_times, wall_times, outputs, peak_growth_kib


def measure(codec, input_set, folder, dictionary_path, passes=None):
    """Compress in one fresh process, then decompress and check the round trip in another.

    passes: max_runs, min_runs and time_budget of the timed passes (CORPUS_PASSES by default).
    """
    result = Measurement(codec.name, input_set.kind, input_set.file, len(input_set.items), input_set.size)
    originals = folder / "originals.pickle"
    originals.write_bytes(pickle.dumps(input_set.items))
    job = {"originals": str(originals), "compressed": str(folder / "compressed.pickle"),
           "dictionary": str(dictionary_path) if dictionary_path else None, **(passes or CORPUS_PASSES)}
    try:
        direction = "compress"
        compressed = common.fresh_process(one_direction, codec, {**job, "direction": direction})
        direction = "decompress"
        restored = common.fresh_process(one_direction, codec, {**job, "direction": direction})
    except RuntimeError as failure:
        result.error = f"{direction} failed: {failure}"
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


def progress_line(m):
    where = f"{m.codec:>13} {m.kind:>10} {m.file:<13}"
    if m.error:
        return f"{where} FAILED: {m.error}"
    return (f"{where} {m.compressed_bytes:>9,} B  c {m.compress_seconds:8.4f}s x{m.compress_runs}"
            f"  d {m.decompress_seconds:8.4f}s x{m.decompress_runs}")


# ---- the corpus, the classes and the first use ---------------------------------------

def input_sets(corpus_files):
    sets = []
    for path in corpus_files:
        text = common.read_corpus_file(path)
        sets.append(InputSet("file", path.name, [text.encode("utf-8")]))
        sets.append(InputSet("paragraphs", path.name, [p.encode("utf-8") for p in common.split_paragraphs(text)]))
        sets.append(InputSet("lines", path.name, [line.encode("utf-8") for line in common.split_lines(text)]))
    return sets


def train_dictionaries(corpus_files, folder):
    """For each file, a zstd dictionary trained on the lines of the next file (in name order)."""
    import zstandard

    paths = {}
    for index, path in enumerate(corpus_files):
        trainer = corpus_files[(index + 1) % len(corpus_files)]
        samples = [line.encode("utf-8") for line in common.split_lines(common.read_corpus_file(trainer))]
        dictionary = zstandard.train_dictionary(common.DICTIONARY_BYTES, samples)
        paths[path.name] = folder / f"dictionary-{path.stem}.zstd"
        paths[path.name].write_bytes(dictionary.as_bytes())
    return paths


def measure_corpus(codecs, corpus_files, folder):
    needs_dictionary = any(codec.dictionary for codec in codecs)
    dictionaries = train_dictionaries(corpus_files, folder) if needs_dictionary else {}
    measurements = []
    for input_set in input_sets(corpus_files):
        for codec in codecs:
            if codec.short_only and input_set.kind == "file":
                continue
            dictionary = dictionaries[input_set.file] if codec.dictionary else None
            measurement = measure(codec, input_set, folder, dictionary)
            print(progress_line(measurement), file=sys.stderr, flush=True)
            measurements.append(measurement)
    return measurements


def measure_classes(codecs, corpus_files, folder, size, passes, names=()):
    """Each input class (all, or those named, and prose, which the others are set against) by each codec."""
    corpus = "".join(common.read_corpus_file(path) for path in corpus_files)
    measurements = []
    for input_class in CLASSES:
        if names and input_class.name not in names and input_class.name != "prose":
            continue
        text = generate(input_class, size, corpus)
        input_set = InputSet("class", input_class.name, [text.encode("utf-8")])
        for codec in codecs:
            measurement = measure(codec, input_set, folder, None, passes)
            print(progress_line(measurement), file=sys.stderr, flush=True)
            measurements.append(measurement)
    return measurements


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


# ---- report ------------------------------------------------------------------------

KIND_TITLES = {
    "file": "Whole files",
    "paragraphs": "Paragraphs, each compressed on its own",
    "lines": "Lines, each compressed on its own",
}
SUMMARY_HEADER = ("codec", "bytes in", "bytes out", "bits/byte", "compress MB/s", "decompress MB/s",
                  "peak mem compress", "peak mem decompress")


def bits_per_byte(compressed, original):
    return 8 * compressed / original


def megabytes_per_second(size, seconds):
    return size / seconds / 1e6


def summary(measurements, codec, kind):
    """One codec on one kind of input, over all files: sizes and times added, memory at its largest."""
    parts = [m for m in measurements if m.codec == codec and m.kind == kind]
    if not parts:
        return None
    failed = [m for m in parts if m.error]
    if failed:
        return {"error": "; ".join(f"{m.file}: {m.error}" for m in failed)}
    original = sum(m.original_bytes for m in parts)
    compressed = sum(m.compressed_bytes for m in parts)
    return {
        "original": original,
        "compressed": compressed,
        "bits_per_byte": bits_per_byte(compressed, original),
        "compress_mbps": megabytes_per_second(original, sum(m.compress_seconds for m in parts)),
        "decompress_mbps": megabytes_per_second(original, sum(m.decompress_seconds for m in parts)),
        "compress_peak_kib": max(m.compress_peak_kib for m in parts),
        "decompress_peak_kib": max(m.decompress_peak_kib for m in parts),
    }


def summary_table(measurements, kind):
    rows = []
    for codec in CODECS:
        row = summary(measurements, codec.name, kind)
        if row is None:
            continue
        if "error" in row:
            rows.append([codec.name, "failed: " + row["error"]] + [""] * (len(SUMMARY_HEADER) - 2))
            continue
        rows.append([codec.name, f"{row['original']:,}", f"{row['compressed']:,}", f"{row['bits_per_byte']:.3f}",
                     common.speed_text(row["compress_mbps"]), common.speed_text(row["decompress_mbps"]),
                     common.memory_text(row["compress_peak_kib"]), common.memory_text(row["decompress_peak_kib"])])
    return common.table(SUMMARY_HEADER, rows)


def detail_table(measurements, kind):
    header = ("file", "codec", "items", "bytes in", "bytes out", "bits/byte", "compress MB/s",
              "decompress MB/s", "peak mem compress", "peak mem decompress", "runs")
    rows = []
    for m in measurements:
        if m.kind != kind:
            continue
        if m.error:
            rows.append([m.file, m.codec, m.items, f"{m.original_bytes:,}", "failed: " + m.error]
                        + [""] * (len(header) - 5))
            continue
        rows.append([m.file, m.codec, f"{m.items:,}", f"{m.original_bytes:,}", f"{m.compressed_bytes:,}",
                     f"{bits_per_byte(m.compressed_bytes, m.original_bytes):.3f}",
                     common.speed_text(megabytes_per_second(m.original_bytes, m.compress_seconds)),
                     common.speed_text(megabytes_per_second(m.original_bytes, m.decompress_seconds)),
                     common.memory_text(m.compress_peak_kib), common.memory_text(m.decompress_peak_kib),
                     f"{m.compress_runs}/{m.decompress_runs}"])
    return common.table(header, rows)

def first_use_line(first_use):
    if first_use is None:
        return "tarvex was not measured."
    return (f"tarvex's first use costs **{first_use['total'] * 1000:.1f} ms** of CPU time, from `import tarvex` through the "
            f"first `compress(\"a\")` (median of {first_use['processes']} fresh processes): the import takes "
            f"{first_use['import'] * 1000:.1f} ms and the first call, which builds the shared tables, "
            f"{first_use['first_call'] * 1000:.1f} ms. After that, `compress(\"a\")` takes "
            f"{first_use['warm_call'] * 1e6:.1f} µs. The tables leave this cost out.")


METHOD = """\
- **Inputs**: the files of `shared/corpus` (Canterbury Corpus English texts). *Whole files*: each file in one
  call. *Paragraphs*: the text between blank lines, with its inner line endings, each in its own call.
  *Lines*: each line with a non-blank character, without its line ending, each in its own call.
- **Size**: compressed bytes summed over the calls; bits/byte = 8 × compressed bytes / UTF-8 bytes in.
  Each call's output stands alone, so container headers count: lzma writes the xz container (about 60
  bytes a stream), zstd a frame header, and unishox2, whose decompress needs the text's length, carries
  it as a LEB128 prefix.
- **Throughput**: MB/s (10⁶ bytes of original text per second of CPU time) in both directions, the
  median of up to 5 timed passes (fewer once the passes took 5 s; the detail tables give the counts).
  CPU time (user and system) of the measuring process equals wall time on an idle machine for these
  single-threaded codecs, and leaves out waiting for a CPU on a busy one. A short-text pass
  is the whole set of lines or paragraphs, one call each, so per-call overhead counts. Each codec gets
  its own input type: `str` for tarvex, smaz and unishox2, UTF-8 `bytes` for the rest (the
  encoding is not timed).
- **Peak memory**: growth of the process's peak resident size (`VmHWM`, reset through
  `/proc/self/clear_refs`) during the timed passes, over its resident size after loading the inputs,
  importing the codec, one tiny call each way (so tarvex's shared tables are not in it) and giving
  free heap memory back to the system (`malloc_trim`). One fresh
  process per codec, input set and direction; the outputs of the pass are included; page granularity
  (4 KiB). `ru_maxrss` is not used: it starts at the peak of the spawning process and never resets.
- **Round trip**: every codec's output is decompressed and compared with the input, for every input
  set; a codec that fails shows "failed" and gives no numbers.
- **zstd-19+dict**: a 16 KiB dictionary from `zstandard.train_dictionary` on the lines of another file,
  by name order (alice29 ← asyoulik, asyoulik ← lcet10, lcet10 ← plrabn12, plrabn12 ← alice29); short
  texts only. smaz and unishox2 are short-string compressors and are measured on short texts only.
- **Summary rows**: bytes added over the four files; throughput = total bytes / total of the median
  times; peak memory = the largest over the files."""


def codec_list():
    return "\n".join(f"- `{codec.name}`: {codec.options}" for codec in CODECS)


def versions_line(info):
    return ", ".join(f"{name} {version}" for name, version in info["versions"].items())


def busy_line(measurements):
    cpu = sum(m.compress_seconds + m.decompress_seconds for m in measurements if not m.error)
    wall = sum(m.wall_seconds for m in measurements if not m.error)
    if not wall:
        return ""
    return (f" The timed passes (medians) took {cpu:.1f} s of CPU time in {wall:.1f} s of wall time: "
            f"{100 * cpu / wall:.0f}% (100% means the benchmark had a CPU to itself).")


def results_markdown(measurements, first_use, info, skipped, corpus_files, classes_section=None):
    parts = [
        "# Benchmark results",
        f"One run of `make bench` (`python -m bench compare`), {common.machine_line(info)}.{busy_line(measurements)} "
        f"Package versions: {versions_line(info)}. Numbers from another machine or another run will differ.",
        "## Codecs\n\n" + codec_list(),
    ]
    if skipped:
        parts.append("Skipped (package missing): " + ", ".join(skipped) + ".")
    parts.append("## tarvex's first use\n\n" + first_use_line(first_use))
    for kind, title in KIND_TITLES.items():
        parts.append(f"## {title}: all {len(corpus_files)} files\n\n" + summary_table(measurements, kind))
    for kind, title in KIND_TITLES.items():
        parts.append(f"## {title}: by file\n\n" + detail_table(measurements, kind))
    if classes_section:
        parts.append(classes_section)
    parts.append("## How it was measured\n\n" + METHOD)
    parts.append("![bits per byte against throughput](ratio_vs_speed.png)")
    return "\n\n".join(parts) + "\n"


def readme_section(measurements, first_use, info, skipped):
    parts = [
        "## How it compares",
        f"One real run of `make bench`, {common.machine_line(info)}; one machine and one run, so read the numbers as "
        "relative, not absolute. Bits per byte over the four English texts of `shared/corpus`, "
        "throughput in MB/s of text per CPU second, peak memory as the growth of resident size during the calls. "
        "Method, per-file tables and package versions: "
        "[bench/results/results.md](bench/results/results.md).",
    ]
    if skipped:
        parts.append("Skipped (package missing): " + ", ".join(skipped) + ".")
    for kind, title in KIND_TITLES.items():
        parts.append(f"### {title}\n\n" + summary_table(measurements, kind))
    parts.append("![bits per byte against throughput](bench/results/ratio_vs_speed.png)")
    parts.append(first_use_line(first_use))
    return "\n\n".join(parts) + "\n"


# ---- the input-class section of results.md ----------------------------------------

CLASSES_HEADING = "## Input classes"
CLASSES_HEADER = ("class", "codec", "bytes in", "bits/byte", "compress MB/s", "× prose", "decompress MB/s",
                  "× prose", "peak mem compress", "× input", "peak mem decompress", "× input", "runs",
                  "requirements")


def classes_table(measurements):
    rows = []
    for row in assess(measurements):
        m = row["measurement"]
        if m.error:
            rows.append([m.file, m.codec, f"{m.original_bytes:,}", "failed: " + m.error]
                        + [""] * (len(CLASSES_HEADER) - 5) + [verdict(m.codec, row["breaks"])])
            continue
        cells = [m.file, m.codec, f"{m.original_bytes:,}", f"{bits_per_byte(m.compressed_bytes, m.original_bytes):.3f}"]
        for direction in ("compress", "decompress"):
            figures = row[direction]
            ratio = "—" if figures["ratio"] is None else f"{figures['ratio']:.2f}"
            cells += [common.speed_text(figures["mbps"]), marked(ratio, f"{direction} speed" in row["breaks"])]
        for direction in ("compress", "decompress"):
            figures = row[direction]
            broken = f"{direction} memory" in row["breaks"]
            cells += [common.memory_text(figures["peak_kib"]), marked(f"{figures['memory_multiple']:.1f}", broken)]
        cells += [f"{m.compress_runs}/{m.decompress_runs}", verdict(m.codec, row["breaks"])]
        rows.append(cells)
    return common.table(CLASSES_HEADER, rows)


def marked(cell, broken):
    return f"**{cell}**" if broken else cell


def verdict(codec, breaks):
    if codec != "tarvex":
        return "reference"
    return "**breaks**: " + ", ".join(breaks) if breaks else "ok"


def classes_verdict(measurements):
    broken = [row for row in assess(measurements) if row["breaks"]]
    if not broken:
        return "tarvex meets both requirements on every class measured."
    return "Rows that break a requirement: " + "; ".join(
        f"{row['measurement'].file} ({', '.join(row['breaks'])})" for row in broken) + "."


def classes_section(measurements, info, passes, size, command):
    """The input-class section of results.md: it names its own run, so it can be replaced on its own."""
    sizes = {m.file: m.original_bytes for m in measurements}
    described = "\n".join(f"- `{c.name}` ({sizes[c.name]:,} bytes): {c.description}"
                           for c in CLASSES if c.name in sizes)
    allowance = common.memory_text(MEMORY_ALLOWANCE_KIB)
    return "\n\n".join([
        f"{CLASSES_HEADING}: tarvex beyond English prose",
        f"One run of `{command}`, {common.machine_line(info)}.{busy_line(measurements)}",
        f"Requirements, for tarvex on every class: **speed**, compress and decompress each at least "
        f"{SLOWEST_RATIO:g} × tarvex's MB/s on prose in the same direction (`× prose`); **memory**, "
        f"the peak memory of a call at most {MEMORY_FACTOR} × the text's UTF-8 size + {allowance} "
        f"(`× input` is the peak over the UTF-8 size). Figures that break one are bold. zlib-6 is there "
        f"for reference: its `× prose` is against zlib-6's own speed on prose, and no requirement applies.",
        classes_table(measurements),
        classes_verdict(measurements),
        "### The classes\n\n"
        f"Generated by `bench/compare.py`, each from a fixed seed (`random.Random(\"{CLASS_SEED}: <class>\")`), "
        f"so every run measures the same texts; at most {size:,} UTF-8 bytes each.\n\n" + described,
        "### How the classes were measured\n\n"
        "- Each class is one text in one call, like the whole files above: tarvex takes the `str`, zlib-6 its "
        "UTF-8 bytes (the encoding is not timed). Sizes and MB/s count the UTF-8 bytes of the text in both "
        "directions, and `× input` divides by the same number for decompress.\n"
        f"- Throughput: CPU time, the median of {passes['min_runs']} to {passes['max_runs']} passes (more than "
        f"{passes['min_runs']} only while they took under {passes['time_budget']:g} s; `runs` gives the "
        "counts).\n"
        "- Peak memory: as for the corpus, the growth of `VmHWM` during the passes, in a fresh process for each "
        "class, codec and direction; the input and tarvex's shared tables are loaded before and left out, "
        "the output of the pass is in.",
    ])


def with_classes_section(document, section):
    """The results document with its input-class section replaced, or added before the method notes."""
    found = re.search(rf"^{CLASSES_HEADING}.*?(?=^## |\Z)", document, re.MULTILINE | re.DOTALL)
    if found:
        tail = "\n\n" if found.end() < len(document) else "\n"
        return document[:found.start()] + section + tail + document[found.end():]
    method = re.search(r"^## How it was measured", document, re.MULTILINE)
    if method:
        return document[:method.start()] + section + "\n\n" + document[method.start():]
    return (document.rstrip("\n") + "\n\n" if document.strip() else "") + section + "\n"


# ---- the plot ------------------------------------------------------------------------

def plot(measurements, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D

    colours = plt.get_cmap("tab10").colors
    figure, axes = plt.subplots(1, len(KIND_TITLES), figsize=(16, 5.5))
    handles = []
    for index, codec in enumerate(CODECS):
        colour = colours[index % len(colours)]
        shown = False
        for axis, kind in zip(axes, KIND_TITLES):
            row = summary(measurements, codec.name, kind)
            if row is None or "error" in row:
                continue
            y = row["bits_per_byte"]
            axis.plot([row["compress_mbps"], row["decompress_mbps"]], [y, y], color=colour, linewidth=0.8)
            axis.plot(row["compress_mbps"], y, "o", color=colour, markersize=8)
            axis.plot(row["decompress_mbps"], y, "o", markerfacecolor="white", color=colour, markersize=8)
            shown = True
        if shown:
            handles.append(Line2D([], [], color=colour, marker="o", linestyle="", label=codec.name))
    handles += [Line2D([], [], color="black", marker="o", linestyle="", label="compress"),
                Line2D([], [], color="black", marker="o", markerfacecolor="white", linestyle="",
                       label="decompress")]
    for axis, title in zip(axes, KIND_TITLES.values()):
        axis.set_xscale("log")
        axis.set_title(title, fontsize=11)
        axis.set_xlabel("throughput, MB/s of text (log scale)")
        axis.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("bits per byte (lower is better)")
    figure.legend(handles=handles, loc="lower center", ncol=len(handles), frameon=False)
    figure.suptitle("Compressed size against speed, summed over the corpus (filled: compress, hollow: decompress)")
    figure.tight_layout(rect=(0, 0.07, 1, 0.96))
    figure.savefig(path, dpi=110)
    plt.close(figure)


# ---- main ---------------------------------------------------------------------------

def main(argv):
    parser = common.options(__name__, __doc__)
    parser.add_argument("--codecs", help="comma-separated codec names (default: all); "
                        "results are then written only with --out")
    parser.add_argument("--classes-only", action="store_true",
                        help="measure only the input classes; their section of results.md is replaced")
    parser.add_argument("--quick", action="store_true", help="input classes: fewer timed passes")
    parser.add_argument("--classes", help="comma-separated input classes (default: all; prose is always "
                        f"measured): {', '.join(c.name for c in CLASSES)}")
    parser.add_argument("--class-bytes", type=int, default=CLASS_BYTES,
                        help=f"UTF-8 bytes of each generated input class (default {CLASS_BYTES:,})")
    args = parser.parse_args(argv)

    wanted = set(args.codecs.split(",")) if args.codecs else set()
    unknown = wanted - set(BY_NAME)
    if unknown:
        parser.error(f"unknown codecs: {', '.join(sorted(unknown))}")
    class_names = set(args.classes.split(",")) if args.classes else set()
    unknown = class_names - set(CLASSES_BY_NAME)
    if unknown:
        parser.error(f"unknown input classes: {', '.join(sorted(unknown))}")
    if missing := common.missing_from_corpus(args.corpus, any_txt=True):
        return common.no_corpus(__name__, args.corpus, missing)
    corpus_files = sorted(args.corpus.glob("*.txt"))
    out = common.results_folder(args, wanted or class_names or args.quick or args.class_bytes != CLASS_BYTES)

    codecs, skipped = available_codecs(wanted)
    class_codecs = [codec for codec in codecs if codec.name in CLASS_CODECS]
    if not any(codec.name == "tarvex" for codec in class_codecs):
        if args.classes_only:
            parser.error("the input classes measure tarvex; it is not among the codecs")
        class_codecs = []
    passes = QUICK_PASSES if args.quick else FULL_PASSES
    for note in skipped:
        print(f"skipped: {note}", file=sys.stderr)
    info = common.machine_info()
    measurements, class_measurements = [], []
    with tempfile.TemporaryDirectory(prefix="tarvex-bench-") as temporary:
        folder = pathlib.Path(temporary)
        if not args.classes_only:
            measurements = measure_corpus(codecs, corpus_files, folder)
        if class_codecs:
            class_measurements = measure_classes(class_codecs, corpus_files, folder, args.class_bytes, passes,
                                                 class_names)
    first_use = None
    if not args.classes_only and any(codec.name == "tarvex" for codec in codecs):
        first_use = first_use_cost()
    info["load_after"] = os.getloadavg()[0]

    command = common.command_line(__name__, argv)
    section = (classes_section(class_measurements, info, passes, args.class_bytes, command)
               if class_measurements else None)
    if args.classes_only:
        print(section)
        if out:
            out.mkdir(parents=True, exist_ok=True)
            results = out / "results.md"
            results.write_text(with_classes_section(results.read_text() if results.exists() else "", section))
            print(f"written: the input-class section of {results}", file=sys.stderr)
        return 0

    tables = results_markdown(measurements, first_use, info, skipped, corpus_files, section)
    print(tables)
    if out:
        out.mkdir(parents=True, exist_ok=True)
        (out / "results.md").write_text(tables)
        plot(measurements, out / "ratio_vs_speed.png")
        (out / "README-section.md").write_text(readme_section(measurements, first_use, info, skipped))
        print(f"written: {out / 'results.md'}, {out / 'ratio_vs_speed.png'}, {out / 'README-section.md'}",
              file=sys.stderr)
    return 0
