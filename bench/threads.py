"""Benchmark: tarvex on several threads, against zlib and zstd given the same threads.

    .venv/bin/python -m bench threads                # the full run; writes bench/results/threads.md
    .venv/bin/python -m bench threads --quick        # fewer rounds, prints only
    .venv/bin/python -m bench threads --rounds 5 --out /tmp/threads

Two parts, every figure from wall-clock time (CPU time cannot show what
threads gain):

- Short texts: each line, and each paragraph, of the corpus books
  (../shared/corpus/*.txt) compressed on its own and decompressed again: a
  Python loop of single calls, the batch call on one thread, and the batch
  call on every processor this process may use. tarvex's batch calls are
  compress_many and decompress_many; zstd -19 with a dictionary uses
  python-zstandard's multi_compress_to_buffer and multi_decompress_to_buffer;
  zlib -6 has no batch call, so its "batch" on several threads is a thread
  pool given one contiguous share of the texts per thread. Texts per second
  and MB of text per second.
- Scaling: the books cut into pieces of 8 KB and 32 KB; throughput with two
  threads over throughput with one, in both directions, for tarvex's batch
  calls, a ThreadPoolExecutor mapping tarvex's single calls, and the same
  ThreadPoolExecutor mapping zlib's single calls (which release the
  interpreter lock too).

Goals: compress_many with threads=1 at least 1.3 times a loop of single calls
on lines; with two threads, batches and ThreadPoolExecutor, in both
directions, on every piece size, at least 1.8 times one thread and at least
95% of the scaling zlib shows in the same run.

Every measurement is the median of several rounds; within a round each
contender runs once, in turn (the order reversed every other round), so that
a change in the load of the machine meets them all alike. A run at default settings writes
bench/results/threads.md; a run with --quick or other rounds prints the
tables and writes them only into a folder given with --out. Exit status 1
when a codec did not give back its texts, 2 when the corpus is missing.
"""

import concurrent.futures
import os
import sys
import zlib

from bench import common

ROUNDS, QUICK_ROUNDS = 21, 3
PIECE_SIZES = (8 * 1024, 32 * 1024)
# The books are cut into pieces this many times over, so that two threads
# share out many pieces and the last one finishing alone costs little.
PIECE_COPIES = 2
ZLIB_LEVEL, ZSTD_LEVEL = 6, 19
LOOP_GOAL = 1.3  # compress_many(threads=1) over a loop of single calls, on lines
SCALING_GOAL = 1.8  # two threads over one
ZLIB_SHARE_GOAL = 0.95  # of zlib's scaling in the same run
DIRECTIONS = ("compress", "decompress")


# ---- inputs ---------------------------------------------------------------------

def short_texts(books):
    """Each line and each paragraph of every book, as compare cuts them."""
    return {"lines": [line for text in books for line in common.split_lines(text)],
            "paragraphs": [paragraph for text in books for paragraph in common.split_paragraphs(text)]}


def pieces(text, size):
    """The text cut into pieces of `size` UTF-8 bytes, each cut moved back to the start of a character."""
    data = text.encode("utf-8")
    cuts = [0]
    while len(data) - cuts[-1] > size:
        cut = cuts[-1] + size
        while data[cut] & 0xC0 == 0x80:  # a continuation byte: the character started before
            cut -= 1
        cuts.append(cut)
    cuts.append(len(data))
    return [data[start:end].decode("utf-8") for start, end in zip(cuts, cuts[1:]) if end > start]


def in_shares(function, items, threads, pool):
    """function on every item, on `threads` threads of `pool`, each given one contiguous share."""
    if threads == 1:
        return [function(item) for item in items]
    share = -(-len(items) // threads)
    parts = pool.map(lambda start: [function(item) for item in items[start:start + share]],
                     range(0, len(items), share))
    return [result for part in parts for result in part]


# ---- codecs ---------------------------------------------------------------------

def tarvex_codec():
    import tarvex

    return common.Calls("tarvex", True, tarvex.compress, tarvex.decompress,
                 lambda items, threads: tarvex.compress_many(items, threads=threads),
                 lambda items, threads: tarvex.decompress_many(items, threads=threads),
                 "`compress_many` / `decompress_many`")


def zlib_codec(pool):
    def compress(data):
        return zlib.compress(data, ZLIB_LEVEL)

    return common.Calls(f"zlib -{ZLIB_LEVEL}", False, compress, zlib.decompress,
                 lambda items, threads: in_shares(compress, items, threads, pool),
                 lambda items, threads: in_shares(zlib.decompress, items, threads, pool),
                 "a loop on one thread; a thread pool, one share of the texts per thread, on more",
                 batch_on_one_thread=False)


def zstd_codec(samples):
    import zstandard

    dictionary = zstandard.train_dictionary(common.DICTIONARY_BYTES, samples)
    compressor = zstandard.ZstdCompressor(level=ZSTD_LEVEL, dict_data=dictionary)
    decompressor = zstandard.ZstdDecompressor(dict_data=dictionary)
    return common.Calls(f"zstd -{ZSTD_LEVEL} + dict", False, compressor.compress, decompressor.decompress,
                 lambda items, threads: compressor.multi_compress_to_buffer(items, threads=threads),
                 lambda items, threads: decompressor.multi_decompress_to_buffer(items, threads=threads),
                 "`multi_compress_to_buffer` / `multi_decompress_to_buffer`")


def segments(batch_result):
    """A batch call's results as a list of bytes (zstd's come as one buffer with segments)."""
    if isinstance(batch_result, list):
        return batch_result
    return [segment.tobytes() for segment in batch_result]


def check_codec(codec, texts, threads):
    """Why the codec does not give back the texts, loop and batch alike, or None."""
    items = codec.inputs(texts)
    streams = [codec.compress(item) for item in items]
    if segments(codec.compress_batch(items, threads)) != streams:
        return f"{codec.name}: the batch call compressed differently from the single calls"
    if [codec.decompress(stream) for stream in streams] != items:
        return f"{codec.name}: the single calls did not give back the texts"
    if segments(codec.decompress_batch(streams, threads)) != items:
        return f"{codec.name}: the batch call did not give back the texts"
    return None


# ---- short texts ----------------------------------------------------------------

MODES = ("loop", "batch, 1 thread", "batch, all threads")


def measure_short(codecs, texts, cores, rounds):
    """Seconds per (direction, codec, mode) on these texts."""
    seconds = {}
    for direction in DIRECTIONS:
        contenders = {}
        for codec in codecs:
            items = codec.inputs(texts)
            if direction == "decompress":
                items = [codec.compress(item) for item in items]
            single, batch = getattr(codec, direction), getattr(codec, f"{direction}_batch")
            contenders[(direction, codec.name, "loop")] = (
                lambda single=single, items=items: [single(item) for item in items])
            if codec.batch_on_one_thread:
                contenders[(direction, codec.name, "batch, 1 thread")] = (
                    lambda batch=batch, items=items: batch(items, 1))
            contenders[(direction, codec.name, "batch, all threads")] = (
                lambda batch=batch, items=items: batch(items, cores))
        seconds |= {key: timing.wall / 1e9 for key, timing in common.interleaved(contenders, rounds).items()}
        for codec in codecs:
            if not codec.batch_on_one_thread:  # its loop stands for it
                seconds[(direction, codec.name, "batch, 1 thread")] = seconds[(direction, codec.name, "loop")]
    return seconds


# ---- scaling --------------------------------------------------------------------

SCALING_METHODS = ("tarvex batch", "tarvex ThreadPoolExecutor", "zlib in shares", "zlib ThreadPoolExecutor")
# Each tarvex method against zlib run the same way: a batch (one thread: a loop on the calling thread)
# against zlib given one share of the texts per thread, a pool against the same pool.
ZLIB_REFERENCE = {"tarvex batch": "zlib in shares", "tarvex ThreadPoolExecutor": "zlib ThreadPoolExecutor"}


def measure_scaling(codecs, texts, rounds):
    """Timing per (direction, method, threads) on these texts, one and two threads side by side."""
    tarvex, zlib_ = codecs["tarvex"], codecs[f"zlib -{ZLIB_LEVEL}"]
    data = [text.encode("utf-8") for text in texts]
    inputs = {"compress": {"tarvex": texts, "zlib": data},
              "decompress": {"tarvex": [tarvex.compress(text) for text in texts],
                             "zlib": [zlib_.compress(item) for item in data]}}
    pools = {threads: concurrent.futures.ThreadPoolExecutor(threads) for threads in (1, 2)}
    timings = {}
    try:
        for direction in DIRECTIONS:
            tarvex_items, zlib_items = inputs[direction]["tarvex"], inputs[direction]["zlib"]
            tarvex_batch, tarvex_single = getattr(tarvex, f"{direction}_batch"), getattr(tarvex, direction)
            zlib_single = getattr(zlib_, direction)
            contenders = {}
            for threads, pool in pools.items():
                contenders[("tarvex batch", threads)] = (
                    lambda threads=threads: tarvex_batch(tarvex_items, threads))
                contenders[("tarvex ThreadPoolExecutor", threads)] = (
                    lambda pool=pool: list(pool.map(tarvex_single, tarvex_items)))
                contenders[("zlib in shares", threads)] = (
                    lambda threads=threads: in_shares(zlib_single, zlib_items, threads, pools[2]))
                contenders[("zlib ThreadPoolExecutor", threads)] = (
                    lambda pool=pool: list(pool.map(zlib_single, zlib_items)))
            for key, timing in common.interleaved(contenders, rounds).items():
                timings[(direction, *key)] = timing
    finally:
        for pool in pools.values():
            pool.shutdown()
    return timings


def scaling(timings, direction, method):
    return timings[(direction, method, 1)].wall / timings[(direction, method, 2)].wall


def processors_used(timings, direction, method, threads):
    timing = timings[(direction, method, threads)]
    return timing.process / timing.wall


# ---- goals ----------------------------------------------------------------------

def loop_goal(short_seconds):
    """compress_many(threads=1) over a loop of single calls, on lines."""
    loop = short_seconds["lines"][("compress", "tarvex", "loop")]
    batch = short_seconds["lines"][("compress", "tarvex", "batch, 1 thread")]
    return loop / batch


def scaling_goals(scaling_timings):
    """(size, direction, method, scaling, share of zlib's scaling run the same way, met) per tarvex method."""
    rows = []
    for size, timings in scaling_timings.items():
        for direction in DIRECTIONS:
            for method, reference in ZLIB_REFERENCE.items():
                value = scaling(timings, direction, method)
                share = value / scaling(timings, direction, reference)
                rows.append((size, direction, method, value, share,
                             value >= SCALING_GOAL and share >= ZLIB_SHARE_GOAL))
    return rows


# ---- report ---------------------------------------------------------------------

def kib(size):
    return f"{size // 1024} KB"


def rate_cell(seconds, texts, size):
    return f"{len(texts) / seconds:,.0f} texts/s, {size / seconds / 1e6:.1f} MB/s"


def short_table(short_seconds, short_sets, codecs, cores):
    header = ["texts", "direction", "codec", "loop of single calls", "batch, 1 thread", f"batch, {cores} threads"]
    rows = []
    for set_name, texts in short_sets.items():
        size = sum(len(text.encode("utf-8")) for text in texts)
        label = f"{set_name} ({len(texts):,}, {size / 1e6:.2f} MB)"
        for direction in DIRECTIONS:
            for codec in codecs:
                seconds = short_seconds[set_name]
                cells = [rate_cell(seconds[(direction, codec.name, mode)], texts, size) for mode in MODES]
                if not codec.batch_on_one_thread:
                    cells[1] = "(no batch call)"
                if codec.name == "tarvex":
                    cells = [f"**{cell}**" for cell in cells]
                rows.append([label, direction, codec.name, *cells])
    return common.table(header, rows)


def batch_over_loop_table(short_seconds, codecs):
    batched = [codec.name for codec in codecs if codec.batch_on_one_thread]
    rows = []
    for set_name, seconds in short_seconds.items():
        for direction in DIRECTIONS:
            rows.append([set_name, direction, *(
                f"{seconds[(direction, name, 'loop')] / seconds[(direction, name, 'batch, 1 thread')]:.2f}x"
                for name in batched)])
    return common.table(["texts", "direction", *batched], rows)


def scaling_table(scaling_timings, piece_sets):
    header = ["pieces", "direction", *(f"{method}: 2 threads / 1" for method in SCALING_METHODS),
              "tarvex 1 thread (batch)", "processors busy, batch with 2 threads"]
    rows = []
    for size, timings in scaling_timings.items():
        texts = piece_sets[size]
        total = sum(len(text.encode("utf-8")) for text in texts)
        for direction in DIRECTIONS:
            cells = [f"{scaling(timings, direction, method):.2f}x" for method in SCALING_METHODS]
            single = timings[(direction, "tarvex batch", 1)].wall / 1e9
            busy = processors_used(timings, direction, "tarvex batch", 2)
            rows.append([f"{kib(size)} ({len(texts)})", direction, *cells, f"{total / single / 1e6:.1f} MB/s",
                         f"{busy:.2f}"])
    return common.table(header, rows)


def goals_section(short_seconds, scaling_timings):
    ratio = loop_goal(short_seconds)
    lines = [f"- `compress_many(threads=1)` on lines: **{ratio:.3f}x** a loop of single calls "
             f"(goal {LOOP_GOAL}x): {common.met(ratio >= LOOP_GOAL)}."]
    for size, direction, method, value, share, met in scaling_goals(scaling_timings):
        # Three decimals: a figure just under a goal must not print as the goal.
        lines.append(f"- {kib(size)} pieces, {direction}, {method}: **{value:.3f}x** with 2 threads, "
                     f"{share:.0%} of the scaling of {ZLIB_REFERENCE[method]} (goal {SCALING_GOAL}x and "
                     f"{ZLIB_SHARE_GOAL:.0%}): {common.met(met)}.")
    return "\n".join(lines)


def method_notes(codecs, rounds, cores):
    batch_notes = "; ".join(f"{codec.name}: {codec.batch_kind}" for codec in codecs)
    return f"""\
- **Times** are wall-clock (`time.perf_counter_ns`), the median of {rounds} rounds. In each round every contender
  of a table row group runs once, in turn, the order reversed every other round, so that the other work of a
  shared machine meets them alike; the garbage collector is off while timing.
  Inputs are prepared (and tarvex's shared tables built) before any timing.
- **Short texts**: the lines (without line endings, blank ones left out) and the paragraphs (text between
  blank lines) of every corpus book, each compressed on its own; decompression takes the codec's own
  streams of them. MB/s counts the texts' UTF-8 bytes in both directions. tarvex takes `str` and gives
  back `str`; the others take and give back UTF-8 bytes. Batch calls: {batch_notes}. zstd's batch calls
  return one buffer with segments, not a list of bytes objects. "All threads" is {cores}, the processors
  this process may run on (`threads=None` for tarvex).
- **zstd dictionary**: `zstandard.train_dictionary({common.DICTIONARY_BYTES}, lines of all the books)`, level
  {ZSTD_LEVEL}. It sets zstd's speed on these texts; the ratio comparison is in `results.md`.
- **Scaling**: the books, joined and repeated {PIECE_COPIES} times, cut into pieces of 8 KB and 32 KB of UTF-8.
  "2 threads / 1" is the time with one thread over the time with two: `compress_many(pieces, threads=n)`
  (and `decompress_many`), `ThreadPoolExecutor(n).map(tarvex.compress, pieces)` (and `tarvex.decompress`)
  and, for zlib at level {ZLIB_LEVEL}, the same pool mapping `zlib.compress` (and `zlib.decompress`) and
  "zlib in shares": a loop on the calling thread for one thread, one contiguous share of the pieces per
  thread of a pool for two, the way a batch call shares out its work. The pools are made before the
  timing. A pool of one thread is slower than a plain loop on that thread (`map` submits every call while
  the worker runs them, and the two take turns at the interpreter lock), so a pool's "2 threads / 1" can
  pass 2.
- **Processors busy**: the process's CPU time (all its threads) over the wall-clock time, for
  `compress_many` / `decompress_many` with two threads. Below 2, the threads waited for a processor
  (or for each other): on a machine shared with other work, scaling is bounded by it.
- **Goals**: `compress_many(threads=1)` at least {LOOP_GOAL}x a loop of single calls on lines; with two
  threads, both tarvex methods in both directions at least {SCALING_GOAL}x one thread and at least
  {ZLIB_SHARE_GOAL:.0%} of zlib's scaling measured in the same run, zlib run the same way: the batch calls
  against zlib in shares, the pool of single calls against the same pool of zlib's."""


def markdown(info, cores, rounds, codecs, short_sets, short_seconds, piece_sets, scaling_timings, command):
    return "\n\n".join([
        "# tarvex on several threads",
        f"Produced by `{command}`: {common.setup_line(info, ("tarvex", "zstandard", "zlib"), cores)}",
        "## Goals",
        goals_section(short_seconds, scaling_timings),
        "## Short texts, each compressed on its own",
        short_table(short_seconds, short_sets, codecs, cores),
        "A batch call on one thread against a Python loop of single calls (loop time over batch time):",
        batch_over_loop_table(short_seconds, codecs),
        "## Scaling with two threads on longer texts",
        scaling_table(scaling_timings, piece_sets),
        "## How it was measured",
        method_notes(codecs, rounds, cores),
    ]) + "\n"


# ---- main -----------------------------------------------------------------------

def main(argv):
    args = common.options(__name__, __doc__, rounds=ROUNDS, quick_rounds=QUICK_ROUNDS).parse_args(argv)
    if missing := common.missing_from_corpus(args.corpus, any_txt=True):
        return common.no_corpus(__name__, args.corpus, missing)
    corpus_files = sorted(args.corpus.glob("*.txt"))
    rounds = common.chosen_rounds(args, ROUNDS, QUICK_ROUNDS)
    out = common.results_folder(args, rounds != ROUNDS or args.corpus != common.CORPUS)
    cores = len(os.sched_getaffinity(0))

    info = common.machine_info()
    books = [common.read_corpus_file(path) for path in corpus_files]
    short_sets = short_texts(books)
    joined = "".join(books) * PIECE_COPIES
    piece_sets = {size: pieces(joined, size) for size in PIECE_SIZES}

    with concurrent.futures.ThreadPoolExecutor(cores) as pool:
        codecs = [tarvex_codec(), zlib_codec(pool),
                  zstd_codec([line.encode("utf-8") for line in short_sets["lines"]])]
        failures = [failure for codec in codecs
                    for texts in [*short_sets.values(), *piece_sets.values()]
                    if (failure := check_codec(codec, texts, cores))]
        if failures:
            for failure in failures:
                print(f"threads: {failure}", file=sys.stderr)
            return 1
        short_seconds = {}
        for set_name, texts in short_sets.items():
            short_seconds[set_name] = measure_short(codecs, texts, cores, rounds)
            print(f"threads: {set_name} measured", file=sys.stderr, flush=True)
        by_name = {codec.name: codec for codec in codecs}
        scaling_timings = {}
        for size, texts in piece_sets.items():
            scaling_timings[size] = measure_scaling(by_name, texts, rounds)
            print(f"threads: {kib(size)} pieces measured", file=sys.stderr, flush=True)
    info["load_after"] = os.getloadavg()[0]

    command = common.command_line(__name__, argv)
    document = markdown(info, cores, rounds, codecs, short_sets, short_seconds, piece_sets, scaling_timings,
                        command)
    common.publish(document, out, "threads.md")
    return 0
