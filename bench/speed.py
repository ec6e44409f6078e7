"""Benchmark: tarvex's speed goals, each a ratio against a peer timed in the same process.

    .venv/bin/python -m bench speed              # the full run; writes bench/results/speed.md
    .venv/bin/python -m bench speed --quick      # fewer rounds, prints only
    PYTHONPATH=/tmp/other-build/python .venv/bin/python -m bench speed --quick --out /tmp/speed-other

Three questions, each answered against a peer measured in the same run, so
that a busy shared machine slows both sides alike:

- Whole books, one stream each (the four books of ../shared/corpus): tarvex
  against zlib -6, compress and decompress, MB/s of text.
- Texts of about 100 bytes, each compressed on its own: the changelog entries
  of 90 to 110 UTF-8 bytes of ../shared/corpus/short/debian-changelog-entries.jsonl,
  tarvex against zstd -19 and zstd -3, both with a 16 KB dictionary trained on
  every entry of that file; nanoseconds per call.
- Batch calls on messages of about 80 bytes (every entry of the same file,
  81 bytes on average): compress_many(threads=1) and decompress_many(threads=1)
  against a Python loop of single calls.

Goals: books decompress at least 0.5x zlib -6 and compress at least 1.3x;
100-byte texts decompress in at most 3 times the time of zstd -19 with its
dictionary, and compress at least 1.5 times faster than at the baseline commit
(BASELINE below), both sides of that comparison taken relative to zstd -19
with its dictionary in their own runs; batch calls on one thread at least 1.3 times
a loop, each direction.

Times are CPU time of the calling thread (time.thread_time_ns), the median
of several rounds; within a round every contender of a group runs once, in
turn (the order reversed every other round), so that a change in the load
meets them alike. The module imported is whichever `import tarvex` finds:
set PYTHONPATH to a build's python folder to measure that build the same way.
A run at default settings writes bench/results/speed.md and its goal table
into bench/results/README-section.md; a run with --quick or other rounds
prints and writes only into a folder given with --out. Exit status 1 when a
codec did not give back its texts, 2 when the corpus is missing.
"""

import os
import pathlib
import sys
import zlib

from bench import common

ROUNDS, QUICK_ROUNDS = 21, 3
ZLIB_LEVEL = 6

# The 100-byte compress goal is against the commit the optimisation started
# from. The machine's speed changes from run to run, so the comparison is of
# tarvex's time over zstd -19's (with its dictionary: like tarvex, much work
# per byte, so the two feel a busy machine alike, which zstd -3 does not),
# each measured in its own run: that ratio recorded here, at that commit.
BASELINE = {
    "commit": "1497d520eb8e81172bb7a76209f810f808c36b36",
    # Of five full runs, the one with the median ratio (the ratios ranged from 0.641 to 0.681).
    "compress_ns": 9_656,  # tarvex.compress, per 100-byte text
    "reference_ns": 14_517,  # zstd -19 with the dictionary, in the same run
    "decompress_ns": 2_618,
}
REFERENCE = "zstd -19 + dict"


# ---- codecs ---------------------------------------------------------------------

def zstd_codecs(samples):
    import zstandard

    dictionary = zstandard.train_dictionary(common.DICTIONARY_BYTES, samples)
    codecs = []
    for level in (19, 3):
        compressor = zstandard.ZstdCompressor(level=level, dict_data=dictionary)
        decompressor = zstandard.ZstdDecompressor(dict_data=dictionary)
        codecs.append(common.Calls(f"zstd -{level} + dict", False, compressor.compress, decompressor.decompress))
    return codecs


def round_trip_failure(codec, texts):
    items = codec.inputs(texts)
    if [codec.decompress(codec.compress(item)) for item in items] != items:
        return f"{codec.name} did not give back the texts"
    return None


def loop(function, items):
    return lambda: [function(item) for item in items]


# ---- the three questions ---------------------------------------------------------

def measure_books(tarvex_codec, zlib_codec, books, rounds):
    """ns per (direction, codec, book) for each book as one stream."""
    ns = {}
    for direction in ("compress", "decompress"):
        contenders = {}
        for codec in (tarvex_codec, zlib_codec):
            for name, text in books.items():
                item = codec.inputs([text])[0]
                if direction == "decompress":
                    item = codec.compress(item)
                contenders[(direction, codec.name, name)] = (
                    lambda function=getattr(codec, direction), item=item: function(item))
        ns |= {key: timing.thread for key, timing in common.interleaved(contenders, rounds).items()}
    return ns


def measure_short(codecs, texts, rounds):
    """ns per (direction, codec) for a pass over the texts, each compressed on its own."""
    ns = {}
    for direction in ("compress", "decompress"):
        contenders = {}
        for codec in codecs:
            items = codec.inputs(texts)
            if direction == "decompress":
                items = [codec.compress(item) for item in items]
            contenders[(direction, codec.name)] = loop(getattr(codec, direction), items)
        ns |= {key: timing.thread for key, timing in common.interleaved(contenders, rounds).items()}
    return ns


def measure_batch(tarvex, texts, rounds):
    """ns per (direction, "loop" or "batch") for a pass over the texts; and the process over thread time."""
    streams = [tarvex.compress(text) for text in texts]
    if tarvex.compress_many(texts, threads=1) != streams or tarvex.decompress_many(streams, threads=1) != texts:
        raise RuntimeError("the batch calls did not give what the single calls give")
    ns, spread = {}, {}
    for direction, items, single, batch in (("compress", texts, tarvex.compress, tarvex.compress_many),
                                            ("decompress", streams, tarvex.decompress, tarvex.decompress_many)):
        contenders = {(direction, "loop"): loop(single, items),
                      (direction, "batch"): lambda batch=batch, items=items: batch(items, threads=1)}
        timings = common.interleaved(contenders, rounds)
        ns |= {key: timing.thread for key, timing in timings.items()}
        spread |= {key: timing.process / timing.thread for key, timing in timings.items()}
    return ns, spread


# ---- goals ----------------------------------------------------------------------

def goals(book_ns, short_ns, batch_ns, baseline=BASELINE):
    def books_total(direction, codec):
        return sum(value for (d, c, _), value in book_ns.items() if d == direction and c == codec)

    zlib_name = f"zlib -{ZLIB_LEVEL}"
    rows = [
        common.Goal("books, decompress: tarvex speed / zlib -6", books_total("decompress", zlib_name)
             / books_total("decompress", "tarvex"), 0.5),
        common.Goal("books, compress: tarvex speed / zlib -6", books_total("compress", zlib_name)
             / books_total("compress", "tarvex"), 1.3),
        common.Goal("100-byte texts, decompress: tarvex time / zstd -19 + dict",
             short_ns[("decompress", "tarvex")] / short_ns[("decompress", "zstd -19 + dict")], 3, at_most=True),
    ]
    if baseline.get("compress_ns") and baseline.get("reference_ns"):
        then = baseline["compress_ns"] / baseline["reference_ns"]
        now = short_ns[("compress", "tarvex")] / short_ns[("compress", REFERENCE)]
        rows.append(common.Goal(f"100-byte texts, compress: speed-up since `{baseline['commit'][:7]}` "
                         f"(each time over {REFERENCE})", then / now, 1.5))
    for direction in ("compress", "decompress"):
        rows.append(common.Goal(f"~80-byte messages: `{direction}_many(threads=1)` speed / a loop of `{direction}`",
                         batch_ns[(direction, "loop")] / batch_ns[(direction, "batch")], 1.3))
    return rows


# ---- report ---------------------------------------------------------------------

def books_table(book_ns, books):
    rows = []
    for name, text in books.items():
        size = len(text.encode("utf-8"))
        cells = []
        for direction in ("compress", "decompress"):
            for codec in ("tarvex", f"zlib -{ZLIB_LEVEL}"):
                cells.append(f"{size / book_ns[(direction, codec, name)] * 1e3:.1f}")
        rows.append([name, f"{size:,}", *cells])
    return common.table(("book", "bytes", "tarvex compress MB/s", "zlib -6 compress MB/s",
                         "tarvex decompress MB/s", "zlib -6 decompress MB/s"), rows)


def short_table(short_ns, codecs, count, size):
    rows = [[codec.name, f"{short_ns[('compress', codec.name)] / count:,.0f}",
             f"{short_ns[('decompress', codec.name)] / count:,.0f}"] for codec in codecs]
    return (f"{count:,} texts, {size:,} bytes ({size / count:.1f} bytes each on average); "
            "nanoseconds per call:\n\n" + common.table(("codec", "compress ns", "decompress ns"), rows))


def batch_table(batch_ns, count, size, spread):
    rows = []
    for direction in ("compress", "decompress"):
        loop_ns, batch_ns_ = batch_ns[(direction, "loop")], batch_ns[(direction, "batch")]
        rows.append([direction, f"{loop_ns / count:,.0f}", f"{batch_ns_ / count:,.0f}",
                     f"{loop_ns / batch_ns_:.3f}x"])
    note = ""
    busy = {key: value for key, value in spread.items() if value > 1.1}
    if busy:
        note = ("\n\nNote: the process's CPU time exceeded the calling thread's by more than 10% for "
                + ", ".join(f"{d} {m} ({v:.2f}x)" for (d, m), v in busy.items())
                + ": part of that work ran on other threads, which the thread's clock leaves out.")
    return (f"{count:,} messages, {size:,} bytes ({size / count:.1f} bytes each on average); "
            "nanoseconds per message:\n\n"
            + common.table(("direction", "loop of single calls", "batch call, threads=1", "loop / batch"), rows)
            + note)


def baseline_line(baseline=BASELINE):
    if not baseline.get("compress_ns"):
        return "No baseline recorded: the 100-byte compress goal is not assessed."
    return (f"Baseline, commit `{baseline['commit']}` (the code the optimisations started from), measured with "
            f"this script at full rounds: tarvex.compress {baseline['compress_ns']:,.0f} ns and "
            f"decompress {baseline['decompress_ns']:,.0f} ns per 100-byte text, {REFERENCE} compress "
            f"{baseline['reference_ns']:,.0f} ns in the same run.")


def method_notes(rounds, short_count, batch_count):
    return f"""\
- **Times**: CPU time of the calling thread (`time.thread_time_ns`), the median of {rounds} rounds. In a
  round every contender of a group (one direction of one question) runs once over its whole input, in
  turn, the order reversed every other round; the garbage collector is off while timing. Inputs, streams
  and the zstd dictionary are made, and every round trip checked, before any timing. A ratio of two
  contenders of the same group holds on a busy machine; the absolute figures do not.
- **Books**: the four books of `shared/corpus`, each compressed as one stream; tarvex takes the `str`,
  zlib -{ZLIB_LEVEL} its UTF-8 bytes. MB/s counts UTF-8 bytes of text in both directions; the goals use
  the sum of the four books' times.
- **100-byte texts**: the {short_count:,} entries of `shared/corpus/short/debian-changelog-entries.jsonl`
  (field `text`) of {common.SHORT_BYTES[0]} to {common.SHORT_BYTES[1]} UTF-8 bytes, each compressed on its own. zstd
  (levels 19 and 3) uses `zstandard.train_dictionary({common.DICTIONARY_BYTES}, every entry of the file)`.
- **Batch calls**: all {batch_count:,} entries of the same file; `compress_many(texts, threads=1)` and
  `decompress_many(streams, threads=1)` against a list comprehension of `tarvex.compress` and
  `tarvex.decompress`. With one thread the batch calls do their work on the calling thread.
- **Compress against the baseline**: tarvex's time over {REFERENCE}'s in this run, set against the same
  ratio recorded at the baseline commit: the machine's speed on the day cancels out."""


def markdown(info, tarvex, rounds, goal_rows, book_ns, books, short_ns, codecs, short_texts, batch_ns,
             batch_texts, spread, command):
    return "\n\n".join([
        "# tarvex speed goals",
        f"Produced by `{command}`: {common.setup_line(info, ('zstandard', 'zlib'))} "
        f"tarvex {tarvex.__version__} imported from `{pathlib.Path(tarvex.__file__).parent}`.",
        "## Goals",
        common.goal_table(goal_rows),
        baseline_line(),
        "## Whole books, one stream each",
        books_table(book_ns, books),
        "## 100-byte texts, each compressed on its own",
        short_table(short_ns, codecs, len(short_texts), common.utf8_size(short_texts)),
        "## Batch calls on one thread against a loop",
        batch_table(batch_ns, len(batch_texts), common.utf8_size(batch_texts), spread),
        "## How it was measured",
        method_notes(rounds, len(short_texts), len(batch_texts)),
    ]) + "\n"


README_HEADING = "### Speed goals"


def readme_section(info, goal_rows):
    return "\n\n".join([
        README_HEADING,
        f"Ratios against a peer timed in the same process (CPU time of the thread, medians of interleaved "
        f"rounds), tarvex at commit `{info['commit']}`. Details and method: "
        "[bench/results/speed.md](bench/results/speed.md).",
        common.goal_table(goal_rows),
    ])


# ---- main -----------------------------------------------------------------------

def main(argv):
    args = common.options(__name__, __doc__, rounds=ROUNDS, quick_rounds=QUICK_ROUNDS).parse_args(argv)
    if missing := common.missing_from_corpus(args.corpus, [common.CHANGELOG], any_txt=True):
        return common.no_corpus(__name__, args.corpus, missing)
    corpus_files = sorted(args.corpus.glob("*.txt"))
    rounds = common.chosen_rounds(args, ROUNDS, QUICK_ROUNDS)
    out = common.results_folder(args, rounds != ROUNDS or args.corpus != common.CORPUS)

    import tarvex

    info = common.machine_info()
    info["commit"] = common.module_commit(pathlib.Path(tarvex.__file__).parent, info["commit"])
    books = {path.name: common.read_corpus_file(path) for path in corpus_files}
    batch_texts = common.read_short_texts(args.corpus)
    short_texts = common.hundred_byte_texts(batch_texts)
    tarvex_codec = common.Calls("tarvex", True, tarvex.compress, tarvex.decompress)
    zlib_codec = common.Calls(f"zlib -{ZLIB_LEVEL}", False, lambda data: zlib.compress(data, ZLIB_LEVEL), zlib.decompress)
    codecs = [tarvex_codec, *zstd_codecs([text.encode("utf-8") for text in batch_texts])]
    failures = [failure for codec, texts in [(tarvex_codec, list(books.values())),
                                             (zlib_codec, list(books.values())),
                                             *((codec, short_texts) for codec in codecs),
                                             (tarvex_codec, batch_texts)]
                if (failure := round_trip_failure(codec, texts))]
    if failures:
        for failure in failures:
            print(f"speed: {failure}", file=sys.stderr)
        return 1

    book_ns = measure_books(tarvex_codec, zlib_codec, books, rounds)
    print("speed: books measured", file=sys.stderr, flush=True)
    short_ns = measure_short(codecs, short_texts, rounds)
    print("speed: 100-byte texts measured", file=sys.stderr, flush=True)
    batch_ns, spread = measure_batch(tarvex, batch_texts, rounds)
    print("speed: batch calls measured", file=sys.stderr, flush=True)
    info["load_after"] = os.getloadavg()[0]

    goal_rows = goals(book_ns, short_ns, batch_ns)
    command = common.command_line(__name__, argv)
    document = markdown(info, tarvex, rounds, goal_rows, book_ns, books, short_ns, codecs, short_texts,
                        batch_ns, batch_texts, spread, command)
    common.publish(document, out, "speed.md")
    per_call = {direction: short_ns[(direction, name)] / len(short_texts)
                for direction, name in (("compress", "tarvex"), ("decompress", "tarvex"))}
    print(f"speed: per 100-byte text: tarvex compress {per_call['compress']:,.0f} ns, decompress "
          f"{per_call['decompress']:,.0f} ns, {REFERENCE} compress "
          f"{short_ns[('compress', REFERENCE)] / len(short_texts):,.0f} ns", file=sys.stderr)
    if out:
        common.add_readme_section(out / "README-section.md", README_HEADING, readme_section(info, goal_rows))
    return 0
