"""Benchmark of trained models: tarvex.train() on held-out splits, against a same-sample zstd dictionary.

    .venv/bin/python -m bench training           # the full run; writes bench/results/training.md
    .venv/bin/python -m bench training --quick   # one training run per split, prints only
    .venv/bin/python -m bench training --option min_count=3 --option max_entries=20000 --out /tmp/t

Every split trains on one part of a text collection and tests on another that
training never saw:

- changelog entries (../shared/corpus/short/debian-changelog-entries.jsonl),
  split by package: a package whose name's SHA-256 starts with a byte divisible
  by 4 is a test package (about a quarter of them); every entry of the other
  packages is a training sample. Each test entry is compressed on its own.
- each corpus book: the book is cut at the blank-line gap nearest its middle;
  the paragraphs of the first half are the training samples, and the lines and
  (separately) the paragraphs of the second half are two test sets, each line
  or paragraph compressed on its own.

For every test set, compressed bytes over original UTF-8 bytes ("ratio") of:
tarvex with the trained model, the same training without starting counts
(starting_counts=False), tarvex's built-in tables (tarvex.compress), zstd -19
with a dictionary trained on the same samples (16, 32, 64 and 110 KiB tried,
the best kept; frames without dictionary id, checksum or content size), zstd
-19 without a dictionary, brotli -11 and zlib -9. Every codec's round trip is
checked on every test text. Then: how much smaller trained tarvex is than the
built-in tables and than the best zstd dictionary, against the goals (at least
10% on every split, aiming for 15%; at least 20% smaller than the dictionary
on the short texts, the changelog entries and the lines); training time (median of three
runs, one with --quick) and input size; model file size and load time
(Model.from_bytes and Model.load, median of five, goal under 50 ms); and the
time to train on about 10 MB of samples (the training samples of every split,
repeated; goal under a minute).

Training options go to tarvex.train() as --option NAME=VALUE (see
help(tarvex.train) for the names and defaults). A run with default settings
writes bench/results/training.md; a run with --quick, --option or other sizes
prints the tables and writes them only into a folder given with --out. Exit
status 1 when a round trip failed, 2 when the corpus is missing.
"""

import argparse
import dataclasses
import hashlib
import itertools
import json
import os
import pathlib
import re
import statistics
import sys
import tempfile
import time
import zlib

from bench import common

TEST_SHARE = 4  # one package in this many is a test package
DICTIONARY_SIZES = (16 * 1024, 32 * 1024, 64 * 1024, 112_640)  # 112,640 bytes is zstd's default dictionary size
TRAINING_RUNS, QUICK_TRAINING_RUNS = 3, 1
LOAD_RUNS = 5
LARGE_SAMPLES_MB = 10
GOAL, AIM = 0.10, 0.15  # trained tarvex this much smaller than the built-in tables and the zstd dictionary
# Short texts (the changelog entries, the books' lines), where a model's starting counts do most: trained
# tarvex this much smaller than the best zstd dictionary.
SHORT_GOAL = 0.20
LOAD_GOAL_S, LARGE_TRAINING_GOAL_S = 0.050, 60.0
# Starting a call from a model's own counts costs no more than from the fixed ones: per-call time on
# 100-byte texts within this share of the same training's without counts.
CALL_TIME_GOAL = 0.02
CALL_ROUNDS, QUICK_CALL_ROUNDS = 15, 5

# The fixed codecs, in the order of the table's columns; the trained model and the dictionaries join per split.
REFERENCE_CODECS = ("tarvex built-in", "zstd -19", "brotli -11", "zlib -9")


@dataclasses.dataclass
class Split:
    name: str
    train: list  # str samples for tarvex.train and the zstd dictionary
    tests: dict  # test-set name -> list of str, each compressed on its own


@dataclasses.dataclass
class Result:
    original: int  # UTF-8 bytes of the test texts
    compressed: int
    round_trip_failures: int = 0

    @property
    def ratio(self):
        return self.compressed / self.original if self.original else float("nan")


# ---- splits -------------------------------------------------------------------

def is_test_package(package):
    """Fixed for a name on every machine and Python (hash() is salted per process)."""
    return hashlib.sha256(package.encode("utf-8")).digest()[0] % TEST_SHARE == 0


def read_changelog(path):
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line.strip()]


def split_changelog(entries):
    train = [entry["text"] for entry in entries if not is_test_package(entry["package"])]
    test = [entry["text"] for entry in entries if is_test_package(entry["package"])]
    return Split("changelog", train, {"changelog entries": test})


def halves(text):
    """The text before and after the blank-line gap nearest its middle ("" after when it has none)."""
    gaps = list(re.finditer(r"\r?\n(?:[ \t]*\r?\n)+", text))
    if not gaps:
        return text, ""
    middle = len(text) / 2
    gap = min(gaps, key=lambda found: abs((found.start() + found.end()) / 2 - middle))
    return text[:gap.start()], text[gap.end():]


def split_book(name, text):
    first, second = halves(text)
    return Split(name, common.split_paragraphs(first), {f"{name} lines": common.split_lines(second),
                                                     f"{name} paragraphs": common.split_paragraphs(second)})


def all_splits(corpus):
    splits = [split_changelog(read_changelog(corpus / common.CHANGELOG))]
    return splits + [split_book(name, common.read_corpus_file(corpus / name)) for name in common.BOOKS]


# ---- codecs ---------------------------------------------------------------------

def measure(compress, decompress, texts):
    """Compress each text on its own; count the texts that do not come back unchanged."""
    compressed, failures = 0, 0
    for text in texts:
        stream = compress(text)
        compressed += len(stream)
        failures += decompress(stream) != text
    return Result(common.utf8_size(texts), compressed, failures)


def reference_codecs():
    """name -> (compress, decompress), on str."""
    import brotli
    import tarvex
    import zstandard

    zstd = zstandard.ZstdCompressor(level=19)
    unzstd = zstandard.ZstdDecompressor()
    return {
        "tarvex built-in": (tarvex.compress, tarvex.decompress),
        "zstd -19": (lambda text: zstd.compress(text.encode("utf-8")),
                     lambda data: unzstd.decompress(data).decode("utf-8")),
        "brotli -11": (lambda text: brotli.compress(text.encode("utf-8"), quality=11),
                       lambda data: brotli.decompress(data).decode("utf-8")),
        "zlib -9": (lambda text: zlib.compress(text.encode("utf-8"), 9),
                    lambda data: zlib.decompress(data).decode("utf-8")),
    }


def model_codec(model):
    return model.compress, model.decompress


def train_dictionaries(samples):
    """Dictionary size -> a zstd dictionary trained on the samples, or the reason none could be."""
    import zstandard

    encoded = [text.encode("utf-8") for text in samples]
    dictionaries = {}
    for size in DICTIONARY_SIZES:
        try:
            dictionaries[size] = zstandard.train_dictionary(size, encoded)
        except zstandard.ZstdError as failure:
            dictionaries[size] = f"not trained: {failure}"
    return dictionaries


def dictionary_codec(dictionary):
    """zstd -19 with the dictionary, writing no dictionary id, checksum or content size into its frames."""
    import zstandard

    compressor = zstandard.ZstdCompressor(level=19, dict_data=dictionary, write_dict_id=False,
                                          write_checksum=False, write_content_size=False)
    decompressor = zstandard.ZstdDecompressor(dict_data=dictionary)
    # Without a content size in the frame, decompress() cannot size its output: stream it instead.
    return (lambda text: compressor.compress(text.encode("utf-8")),
            lambda data: decompressor.decompressobj().decompress(data).decode("utf-8"))


# ---- training and loading -------------------------------------------------------

def median_seconds(action, runs):
    """The action's last result and the median wall time of its runs."""
    times, result = [], None
    for _ in range(runs):
        start = time.perf_counter()
        result = action()
        times.append(time.perf_counter() - start)
    return result, statistics.median(times)


def tarvex_train(samples, options):
    import tarvex

    return tarvex.train(samples, **options)


def train(samples, options, runs):
    return median_seconds(lambda: tarvex_train(samples, options), runs)


def load_times(model, folder):
    """Median seconds of Model.from_bytes on the model's bytes and of Model.load from a file."""
    import tarvex

    data = model.to_bytes()
    path = folder / f"{model.id}.model"
    model.save(path)
    loaded, from_bytes = median_seconds(lambda: tarvex.Model.from_bytes(data), LOAD_RUNS)
    if loaded != model:
        raise RuntimeError("Model.from_bytes(model.to_bytes()) gave another model")
    loaded, from_file = median_seconds(lambda: tarvex.Model.load(path), LOAD_RUNS)
    if loaded != model:
        raise RuntimeError("Model.load gave another model than the one saved")
    return {"file_bytes": len(data), "from_bytes_s": from_bytes, "load_s": from_file}


def large_samples(splits, megabytes):
    """The training samples of every split, repeated in turn until they hold the given UTF-8 megabytes."""
    pool = [text for split in splits for text in split.train]
    wanted, samples, size = megabytes * 1e6, [], 0
    for text in itertools.cycle(pool):
        if size >= wanted:
            break
        samples.append(text)
        size += len(text.encode("utf-8"))
    return samples


# ---- one split --------------------------------------------------------------------

def evaluate_split(split, options, training_runs, folder):
    """Train on the split's samples, then measure every codec on each of its test sets.

    Returns the training figures (with "dictionaries": for each size asked for, the bytes of the
    dictionary zstd made, or why it made none) and, per test set, its texts and results.
    """
    model, seconds = train(split.train, options, training_runs)
    dictionaries = train_dictionaries(split.train)
    trained = {size: d for size, d in dictionaries.items() if not isinstance(d, str)}
    training = {"split": split.name, "samples": len(split.train), "bytes": common.utf8_size(split.train),
                "seconds": seconds, "runs": training_runs, **load_times(model, folder),
                "dictionaries": {size: d if isinstance(d, str) else len(d.as_bytes())
                                 for size, d in dictionaries.items()}}
    # The same training without starting counts shows what they are worth.
    fixed_counts = tarvex_train(split.train, options | {"starting_counts": False})
    references = reference_codecs()
    tests = {}
    for name, texts in split.tests.items():
        results = {"tarvex trained": measure(*model_codec(model), texts),
                   "tarvex trained, fixed counts": measure(*model_codec(fixed_counts), texts)}
        results |= {codec: measure(*functions, texts) for codec, functions in references.items()}
        dictionary_results = {size: measure(*dictionary_codec(d), texts) for size, d in trained.items()}
        tests[name] = {"split": split.name, "texts": len(texts), "results": results,
                       "dictionaries": dictionary_results}
        if name.startswith("changelog") and (times := call_times(model, fixed_counts, texts, training_runs)):
            training["call_times"] = times
    return training, tests


def call_times(model, fixed_counts, texts, training_runs):
    """Median ns a call to compress and decompress the 100-byte texts, with and without starting counts
    (None when the test set has none).

    Rounds interleave the two models, each timing one pass over every text."""
    short = common.hundred_byte_texts(texts)
    if not short:
        return None
    contenders = {}
    for name, m in {"counts": model, "fixed": fixed_counts}.items():
        streams = [m.compress(t) for t in short]
        contenders[(name, "compress")] = lambda m=m: [m.compress(t) for t in short]
        contenders[(name, "decompress")] = lambda m=m, streams=streams: [m.decompress(data) for data in streams]
    rounds = QUICK_CALL_ROUNDS if training_runs == QUICK_TRAINING_RUNS else CALL_ROUNDS
    timings = common.interleaved(contenders, rounds)
    return {"texts": len(short), "rounds": rounds, **{f"{name}_{call}_ns": timing.thread / len(short)
                                                      for (name, call), timing in timings.items()}}


def best_dictionary(test):
    """(size, result) of the dictionary with the fewest bytes, or None when none was trained."""
    if not test["dictionaries"]:
        return None
    return min(test["dictionaries"].items(), key=lambda item: item[1].compressed)


def smaller_by(result, other):
    return 1 - result.compressed / other.compressed if other.compressed else float("nan")


def round_trip_failures(tests):
    failures = []
    for name, test in tests.items():
        measured = list(test["results"].items()) + [(f"zstd -19 {kib(size)} dict", result)
                                                    for size, result in test["dictionaries"].items()]
        failures += [f"{name}: {codec}: {result.round_trip_failures} of {test['texts']} texts"
                     for codec, result in measured if result.round_trip_failures]
    return failures


# ---- report ---------------------------------------------------------------------

def kib(size):
    return f"{size / 1024:.0f} KiB"


def percent(share):
    return f"{100 * share:.1f}%"


def goal_mark(share):
    if share is None:
        return "no dictionary"
    if share >= AIM:
        return "met, aim met"
    return "met" if share >= GOAL else "**not met**"


def ratio_table(tests):
    header = ("test set", "texts", "bytes", "tarvex trained", "trained, fixed counts", "tarvex built-in",
              "zstd -19 + dict (best)", "zstd -19", "brotli -11", "zlib -9")
    rows = []
    for name, test in tests.items():
        results = test["results"]
        best = best_dictionary(test)
        dictionary = f"{best[1].ratio:.3f} ({kib(best[0])})" if best else "none trained"
        rows.append([name, f"{test['texts']:,}", f"{results['tarvex trained'].original:,}",
                     f"**{results['tarvex trained'].ratio:.3f}**", f"{results['tarvex trained, fixed counts'].ratio:.3f}",
                     f"{results['tarvex built-in'].ratio:.3f}",
                     dictionary, *(f"{results[codec].ratio:.3f}" for codec in REFERENCE_CODECS[1:])])
    return common.table(header, rows)


def is_short(name):
    """The test sets of short texts: changelog entries and lines."""
    return name.startswith("changelog") or name.endswith(" lines")


def short_goal_mark(name, share):
    if not is_short(name):
        return "-"
    if share is None:
        return "no dictionary"
    return "met" if share >= SHORT_GOAL else "**not met**"


def goals_table(tests):
    header = ("test set", "smaller than built-in", "goal", "smaller than zstd dict", "goal",
              f"short texts: {SHORT_GOAL:.0%} smaller than zstd dict", "starting counts save")
    rows = []
    for name, test in tests.items():
        trained = test["results"]["tarvex trained"]
        builtin = smaller_by(trained, test["results"]["tarvex built-in"])
        best = best_dictionary(test)
        dictionary = smaller_by(trained, best[1]) if best else None
        rows.append([name, percent(builtin), goal_mark(builtin),
                     percent(dictionary) if best else "-", goal_mark(dictionary), short_goal_mark(name, dictionary),
                     percent(smaller_by(trained, test["results"]["tarvex trained, fixed counts"]))])
    return common.table(header, rows)


def goals_line(tests):
    shares = []
    for test in tests.values():
        trained = test["results"]["tarvex trained"]
        best = best_dictionary(test)
        shares.append(min(smaller_by(trained, test["results"]["tarvex built-in"]),
                          smaller_by(trained, best[1]) if best else float("-inf")))
    met = sum(share >= GOAL for share in shares)
    aimed = sum(share >= AIM for share in shares)
    return (f"Both goals met on **{met} of {len(shares)}** test sets; {AIM:.0%} smaller than both on "
            f"{aimed} of {len(shares)}. The best dictionary is chosen for each test set on its own.")


def dictionary_table(tests, trainings):
    """Each size asked for; where zstd made a smaller dictionary (the samples hold less), its real size."""
    made = {training["split"]: training["dictionaries"] for training in trainings}
    header = ("test set", *(f"zstd -19 + {kib(size)} dict" for size in DICTIONARY_SIZES))
    rows = [[name, *(dictionary_cell(test["dictionaries"].get(size), size, made[test["split"]][size])
                     for size in DICTIONARY_SIZES)] for name, test in tests.items()]
    return common.table(header, rows)


def dictionary_cell(result, asked, made):
    """made: the dictionary's bytes, or why zstd could not train one."""
    if result is None:
        return "skipped: " + made
    return f"{result.ratio:.3f}" + (f" (made {made:,} bytes)" if made != asked else "")


def training_table(trainings):
    header = ("training set", "samples", "MB", "training", "model file", "Model.from_bytes", "Model.load")
    rows = [[t["split"], f"{t['samples']:,}", f"{t['bytes'] / 1e6:.2f}",
             f"{t['seconds']:.2f} s" + (f" (median of {t['runs']})" if t["runs"] > 1 else ""),
             f"{t['file_bytes'] / 1e3:,.0f} kB", milliseconds(t["from_bytes_s"], LOAD_GOAL_S),
             milliseconds(t["load_s"], LOAD_GOAL_S)] for t in trainings]
    return common.table(header, rows)


def milliseconds(seconds, goal):
    shown = f"{seconds * 1000:.1f} ms"
    return shown if seconds < goal else f"**{shown}**"


def call_times_line(trainings):
    times = next((t["call_times"] for t in trainings if "call_times" in t), None)
    if times is None:
        return ""
    parts = []
    for call in ("compress", "decompress"):
        ratio = times[f"counts_{call}_ns"] / times[f"fixed_{call}_ns"]
        verdict = "met" if ratio <= 1 + CALL_TIME_GOAL else "**not met**"
        parts.append(f"{call} {times[f'counts_{call}_ns']:,.0f} ns a call against {times[f'fixed_{call}_ns']:,.0f}: "
                     f"{ratio:.3f}x ({verdict})")
    return (f"Per call on the {times['texts']:,} changelog test entries of {common.SHORT_BYTES[0]} to {common.SHORT_BYTES[1]} bytes, "
            f"the trained model with starting counts against the same training without (CPU time, median of "
            f"{times['rounds']} interleaved rounds; goal within {CALL_TIME_GOAL:.0%}): " + "; ".join(parts) + ".")


def large_line(large):
    verdict = "met" if large["seconds"] < LARGE_TRAINING_GOAL_S else "**not met**"
    return (f"Training on {large['bytes'] / 1e6:.1f} MB of samples ({large['samples']:,} texts: the training "
            f"samples of every split above, repeated) took **{large['seconds']:.1f} s** in one run "
            f"(goal under {LARGE_TRAINING_GOAL_S:.0f} s: {verdict}); its model file is "
            f"{large['file_bytes'] / 1e3:,.0f} kB and loads in {large['from_bytes_s'] * 1000:.1f} ms from bytes, "
            f"{large['load_s'] * 1000:.1f} ms from a file (goal under {LOAD_GOAL_S * 1000:.0f} ms: "
            f"{'met' if max(large['from_bytes_s'], large['load_s']) < LOAD_GOAL_S else '**not met**'}).")


def round_trip_line(tests):
    failures = round_trip_failures(tests)
    if not failures:
        return "Round trips: every codec gave back every test text."
    return "**Round trips failed**: " + "; ".join(failures) + ". The sizes of those codecs do not count."


def options_line(options):
    shown = ", ".join(f"{name}={value}" for name, value in effective_options(options).items())
    return f"`tarvex.train` options: {shown or 'its defaults'}."


def effective_options(options):
    """The options in effect: tarvex.train's defaults (read from its signature) with those given."""
    import tarvex

    signature = (tarvex.train.__doc__ or "").split("->")[0]
    defaults = dict(re.findall(r"(\w+): [^=,]+ = ([^,)]+)", signature))
    return defaults | {name: str(value) for name, value in options.items()}


METHOD = f"""\
- **Changelog**: the entries of `shared/corpus/{common.CHANGELOG}`, split by package: a package is a test package
  when the first byte of the SHA-256 of its name is divisible by {TEST_SHARE}. Training takes every entry of
  the other packages; each test entry is compressed on its own.
- **Books**: each book is cut at the blank-line gap nearest its middle. Training takes the paragraphs (text
  between blank lines) of the first half; the lines (without line endings, blank ones left out) and the
  paragraphs of the second half are two test sets, each line or paragraph compressed on its own. A book
  with few blank lines (plrabn12.txt) gives few, long paragraphs: close to compressing the half whole.
- **Ratio**: compressed bytes over the test texts' UTF-8 bytes, summed over the test set. tarvex takes the
  `str`, the other codecs its UTF-8 bytes. Every codec's round trip is checked on every test text.
- **zstd dictionary**: `zstandard.train_dictionary(size, samples)` on the same training samples as the model,
  for each of {', '.join(kib(size) for size in DICTIONARY_SIZES)}; the best size is kept per test set. Frames
  are written at level 19 without dictionary id, checksum or content size.
- **Smaller by**: 1 - trained / other, in bytes. Goal: at least {GOAL:.0%} smaller than both the built-in
  tables and the best zstd dictionary on every test set, aiming for {AIM:.0%}; on the short texts (the
  changelog entries and the lines) at least {SHORT_GOAL:.0%} smaller than the best zstd dictionary.
- **Starting counts save**: 1 - trained / the same training with `starting_counts=False`.
- **Times** are wall-clock: training the median of {TRAINING_RUNS} runs (one with `--quick`), loading the
  median of {LOAD_RUNS}. The machine is shared, so they vary with its load."""


def markdown(trainings, tests, large, options, info, command):
    return "\n\n".join([
        "# Trained models on held-out texts",
        f"Produced by `{command}`: {common.setup_line(info, ("tarvex", "zstandard", "brotli", "zlib"))} {options_line(options)}",
        "## Compressed size over original size (lower is better)",
        ratio_table(tests),
        round_trip_line(tests),
        "## Trained tarvex against the built-in tables and the same-sample zstd dictionary",
        goals_table(tests),
        goals_line(tests),
        "## zstd -19 with each dictionary size",
        dictionary_table(tests, trainings),
        "## Training and loading",
        training_table(trainings),
        call_times_line(trainings),
        large_line(large),
        "## How it was measured",
        METHOD,
    ]) + "\n"


# ---- main -----------------------------------------------------------------------

def parse_option(text):
    """NAME=VALUE, the value a bool, an int or a float when it reads as one."""
    name, equals, value = text.partition("=")
    if not equals or not name.isidentifier():
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE, got {text!r}")
    if value in ("True", "False"):
        return name, value == "True"
    for kind in (int, float):
        try:
            return name, kind(value)
        except ValueError:
            pass
    return name, value


def check_options(options):
    """A one-line error for an option tarvex.train does not take or refuses, before any measuring."""
    import tarvex

    known = effective_options({})
    unknown = sorted(set(options) - set(known))
    if known and unknown:
        raise SystemExit(f"training: tarvex.train takes no option {', '.join(unknown)} "
                         f"(it takes {', '.join(known)})")
    try:
        tarvex.train(["a check of the options"], **options)
    except (TypeError, ValueError) as failure:
        first_line = (str(failure).splitlines() or [type(failure).__name__])[0]
        raise SystemExit(f"training: tarvex.train refuses the options {options}: {first_line}") from None


def parse_arguments(argv):
    parser = common.options(__name__, __doc__)
    parser.add_argument("--quick", action="store_true", help="one training run per split instead of three")
    parser.add_argument("--option", type=parse_option, action="append", default=[], metavar="NAME=VALUE",
                        help="an option for tarvex.train (repeatable)")
    parser.add_argument("--large-mb", type=float, default=LARGE_SAMPLES_MB,
                        help=f"megabytes of samples for the large training run (default {LARGE_SAMPLES_MB})")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv)
    if missing := common.missing_from_corpus(args.corpus, [common.CHANGELOG, *common.BOOKS]):
        return common.no_corpus(__name__, args.corpus, missing)
    options = dict(args.option)
    check_options(options)
    # Only a run at full settings replaces the committed results.
    partial = args.quick or options or args.large_mb != LARGE_SAMPLES_MB
    out = common.results_folder(args, partial)
    training_runs = QUICK_TRAINING_RUNS if args.quick else TRAINING_RUNS

    info = common.machine_info()
    splits = all_splits(args.corpus)
    trainings, tests = [], {}
    with tempfile.TemporaryDirectory(prefix="tarvex-training-") as temporary:
        folder = pathlib.Path(temporary)
        for split in splits:
            training, split_tests = evaluate_split(split, options, training_runs, folder)
            trainings.append(training)
            tests |= split_tests
            print(f"training: {split.name} measured ({training['seconds']:.2f} s to train)", file=sys.stderr,
                  flush=True)
        samples = large_samples(splits, args.large_mb)
        model, seconds = train(samples, options, 1)
        large = {"samples": len(samples), "bytes": common.utf8_size(samples), "seconds": seconds,
                 **load_times(model, folder)}
    info["load_after"] = os.getloadavg()[0]

    command = common.command_line(__name__, argv)
    document = markdown(trainings, tests, large, options, info, command)
    common.publish(document, out, "training.md")
    failures = round_trip_failures(tests)
    for failure in failures:
        print(f"training: round trip failed: {failure}", file=sys.stderr)
    return 1 if failures else 0
