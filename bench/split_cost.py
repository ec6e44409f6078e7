"""Benchmark: what compressing a long word costs with a model that holds a long entry.

    .venv/bin/python -m bench split-cost                 # writes bench/results/split_cost.md
    .venv/bin/python -m bench split-cost --out /tmp/s    # results elsewhere

A word that is not in the vocabulary is cut into the longest entries that
start at each of its positions. A model that holds an entry of L bytes is
the hard case for that search: a word that runs along the entry without
completing it (one byte short, or another byte altogether) once made every
position try every length up to L. The goal: compressing such a word costs
within a few times what the same word costs with the built-in tables, whose
longest entry has 32 bytes.

Each model is trained by `tarvex.train` on two samples holding the entry
(so it holds the built-in list as well), or for "random entries" built from
a word list of 256 random letter strings of 32,767 bytes. Each word is
compressed by that model and by the built-in model in the same process,
alternately, and the CPU time of one call (the median over repeated calls,
each batch at least 50 ms) is compared. The first call with each model
builds the tables for long words once; it is reported apart ("first call"),
and the other calls are measured after it.
"""

import os
import statistics
import struct
import sys
import time
import zlib

from bench import common

LONGEST = 32767
ROUTER = "[" + ", ".join("[" + ", ".join(["1"] * 32) + "]" for _ in range(32)) + "]"


def letters(count, seed):
    state = seed
    out = bytearray()
    for _ in range(count):
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        out.append(97 + (state >> 59) % 26)
    return out.decode()


def model_file(entries):
    """A model file as docs/model-file.md lays it out."""
    words = "\n".join(entries).encode()
    router = ROUTER.encode()
    model_id = zlib.crc32(router, zlib.crc32(words, zlib.crc32(struct.pack("<Q", len(words)))))
    body = b"\x89TVXM\r\n\x1a" + struct.pack("<IIII", 1, model_id, len(words), len(router)) + words + router
    return body + struct.pack("<I", zlib.crc32(body))


def cases(tarvex):
    """(model name, model, [(word name, word)])"""
    out = []
    for length in (1000, 4000, LONGEST):
        model = tarvex.train(["x" * length + " end"] * 2)
        words = [(f"x * {n:,}", "x" * n) for n in (length - 1, length, length + 1)]
        words += [(f"y * {n:,}", "y" * n) for n in (length - 1, length + 1)]
        out.append((f"trained on x * {length:,}", model, words))
    entries = [letters(LONGEST, seed) for seed in range(256)]
    random_model = tarvex.Model.from_bytes(model_file(entries))
    out.append(("random entries of 32,767 bytes", random_model, [
        ("an entry less its last byte", entries[0][:-1]),
        ("two entries, off by one", entries[0][1:] + entries[1]),
    ]))
    return out


def cpu_time_per_call(call):
    """The median CPU time of one call, over batches of at least 50 ms."""
    batch = 1
    while True:
        start = time.process_time()
        for _ in range(batch):
            call()
        if time.process_time() - start >= 0.05:
            break
        batch *= 2
    samples = []
    for _ in range(5):
        start = time.process_time()
        for _ in range(batch):
            call()
        samples.append((time.process_time() - start) / batch)
    return statistics.median(samples)


def first_call(model, word):
    start = time.process_time()
    model.compress(word)
    return time.process_time() - start


def measure(tarvex):
    builtin = tarvex.Model.builtin()
    builtin.compress("warm up the built-in tables")
    rows = []
    for model_name, model, words in cases(tarvex):
        first = first_call(model, words[0][1])
        for word_name, word in words:
            assert model.decompress(model.compress(word)) == word
            with_model = cpu_time_per_call(lambda: model.compress(word))
            with_builtin = cpu_time_per_call(lambda: builtin.compress(word))
            rows.append((model_name, word_name, first if word is words[0][1] else None, with_model, with_builtin))
            print(f"{model_name:32} {word_name:30} {with_model * 1e3:8.3f} ms  built-in {with_builtin * 1e3:8.3f} ms  "
                  f"ratio {with_model / with_builtin:6.2f}", file=sys.stderr)
    return rows


def milliseconds(seconds):
    return f"{seconds * 1e3:.3f} ms"


def markdown(rows, info, command):
    header = ["model", "word", "with the model", "with the built-in tables", "ratio", "first call with the model"]
    body = [[model, word, milliseconds(mine), milliseconds(peer), f"{mine / peer:.2f}",
             milliseconds(first) if first is not None else ""] for model, word, first, mine, peer in rows]
    goal = [row for row in rows if row[0] == f"trained on x * {LONGEST:,}" and row[1] == f"x * {LONGEST - 1:,}"][0]
    worst = max(rows, key=lambda row: row[3] / row[4])
    parts = [
        "# Splitting long words with long entries",
        f"One run of `{command}`, {common.setup_line(info, ['tarvex'])}",
        "## The goal\n\n"
        f"A word of 32,766 bytes with a model holding an entry of 32,767 bytes costs "
        f"**{goal[3] / goal[4]:.2f} times** what it costs with the built-in tables "
        f"({milliseconds(goal[3])} against {milliseconds(goal[4])}); goal: within a few times. "
        f"The largest ratio below is {worst[3] / worst[4]:.2f} ({worst[0]}, {worst[1]}).",
        "## CPU time of one `compress` call\n\n" + common.table(header, body),
        "## How it was measured\n\n" + __doc__.split("\n\n", 2)[2],
    ]
    return "\n\n".join(parts).rstrip() + "\n"


def main(argv):
    args = common.options(__name__, __doc__, corpus=False).parse_args(argv)
    import tarvex

    info = common.machine_info()
    rows = measure(tarvex)
    info["load_after"] = os.getloadavg()[0]
    command = common.command_line(__name__, argv)
    common.publish(markdown(rows, info, command), common.results_folder(args, False), "split_cost.md")
    return 0
