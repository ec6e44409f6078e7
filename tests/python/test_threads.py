"""compress and decompress called from several threads at once, the very first call included: every result is
the one a single thread gets, and the tables are built once."""

import itertools
import subprocess
import sys
import threading

import pytest

import tarvex
from test_module import FIRST_USE_LINES

TEXTS = [
    "",
    "The quick brown fox jumps over the lazy dog. " * 20,
    "It was the best of times,\n\tit was the worst of times.\n" * 5,
    "Zoë's café: naïve façades, 日本語, and the word the the the.",
    # Long enough that the calls release the interpreter lock.
    "A longer text, whose compression runs with the lock released. " * 200,
]

# Runs in a fresh interpreter, so that the tables are still unbuilt when the
# threads pass the barrier together and all make their first call at once:
# single calls, and batches with pools of their own.
PROGRAM = r"""
import sys, threading
import tarvex

THREADS = 8
texts = [bytes.fromhex(item).decode() for item in sys.stdin.readline().rstrip("\n").split(",")]
expected = [bytes.fromhex(item) for item in sys.stdin.readline().rstrip("\n").split(",")]
barrier = threading.Barrier(THREADS)
failures = []

def work(index):
    barrier.wait()
    try:
        for round in range(30):
            if index % 4 == 2:  # a quarter of the threads begin with a batch
                ok = tarvex.compress_many(texts, threads=2) == expected and tarvex.decompress_many(expected) == texts
                if not ok:
                    failures.append((index, round, "batch"))
            for position in range(len(texts)):
                k = (position + index + round) % len(texts)
                if index % 2:  # half the threads begin with decompress
                    ok = tarvex.decompress(expected[k]) == texts[k] and tarvex.compress(texts[k]) == expected[k]
                else:
                    ok = tarvex.compress(texts[k]) == expected[k] and tarvex.decompress(expected[k]) == texts[k]
                if not ok:
                    failures.append((index, round, k))
    except BaseException as error:
        failures.append((index, repr(error)))

threads = [threading.Thread(target=work, args=(index,)) for index in range(THREADS)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(len(failures), failures[:3])
"""


def test_threads_share_one_set_of_tables():
    # The expected streams come from this process, whose tables are its own.
    lines = (",".join(text.encode().hex() for text in TEXTS) + "\n"
             + ",".join(tarvex.compress(text).hex() for text in TEXTS) + "\n")
    result = subprocess.run(
        [sys.executable, "-c", PROGRAM], input=lines, capture_output=True, text=True, check=True, timeout=300,
    )
    assert result.stdout.strip() == "0 []"
    assert result.stderr.splitlines() == FIRST_USE_LINES


def run_threads(work, count):
    """work(index) on `count` threads released together; what they raised, by index."""
    barrier = threading.Barrier(count)
    raised = {}

    def run(index):
        barrier.wait()
        try:
            work(index)
        except BaseException as error:  # noqa: BLE001 - reported by the caller
            raised[index] = repr(error)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return raised


@pytest.fixture(scope="module")
def paragraphs(corpus):
    """The corpus books' paragraphs: short and long texts, most long enough to release the lock."""
    return [paragraph for text in corpus.values() for paragraph in text.split("\n\n") if paragraph.strip()]


@pytest.fixture(scope="module")
def trained(paragraphs):
    return tarvex.train(paragraphs[::3])


@pytest.mark.parametrize("codec", ["module", "trained model"])
def test_many_threads_on_different_texts_give_the_single_threaded_results(codec, paragraphs, trained):
    if codec == "module":
        compress, decompress = tarvex.compress, tarvex.decompress
        compress_many, decompress_many = tarvex.compress_many, tarvex.decompress_many
    else:
        compress, decompress = trained.compress, trained.decompress
        compress_many, decompress_many = trained.compress_many, trained.decompress_many
    expected = [compress(text) for text in paragraphs]  # on this thread alone, before any other starts
    threads = 8
    mismatches = []

    # Each thread takes its own share of the texts, and every other thread
    # works on other texts meanwhile: single calls first or batches first,
    # compressing first or decompressing first.
    def work(index):
        share = range(index, len(paragraphs), threads)
        texts = [paragraphs[i] for i in share]
        streams = [expected[i] for i in share]
        steps = [
            lambda: [compress(text) for text in texts] == streams,
            lambda: [decompress(stream) for stream in streams] == texts,
            lambda: compress_many(texts, threads=2) == streams,
            lambda: decompress_many(streams, threads=1 + index % 3) == texts,
        ]
        order = list(itertools.permutations(range(4)))[index * 5 % 24]
        for step in order:
            if not steps[step]():
                mismatches.append((index, step))

    assert run_threads(work, threads) == {}
    assert mismatches == []


def test_a_bytearray_changed_during_compress_is_read_as_it_was_at_the_call(corpus):
    # Another thread rewrites and resizes the bytearray as fast as it can
    # while compress reads it with the lock released: the result must be the
    # compression of one of the states the bytearray passed through, whole.
    book = "".join(corpus.values()).encode()
    states = [book[:200_000], book[200_000:400_000].ljust(200_000, b"."), book[200_000:400_000] + book[:50_000]]
    expected = {tarvex.compress(state) for state in states}
    shared = bytearray(states[0])
    stop = threading.Event()

    def rewrite():
        while not stop.is_set():
            shared[:] = states[0]
            shared[:] = states[1]
            shared.extend(states[2][200_000:])  # now states[2]: grown, so its buffer may move

    switch_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    rewriter = threading.Thread(target=rewrite)
    rewriter.start()
    try:
        results = [tarvex.compress(shared) for _ in range(20)]
        results += tarvex.compress_many([shared] * 8, threads=2)
        results += [tarvex.Model.builtin().compress(shared) for _ in range(4)]
    finally:
        stop.set()
        rewriter.join()
        sys.setswitchinterval(switch_interval)
    assert [result in expected for result in results] == [True] * len(results)


def test_a_bytearray_stream_changed_during_decompress_is_read_as_it_was_at_the_call(corpus):
    texts = [text[:150_000] for text in corpus.values()][:2]
    streams = [tarvex.compress(text) for text in texts]
    shared = bytearray(streams[0])
    stop = threading.Event()

    def rewrite():
        while not stop.is_set():
            shared[:] = streams[1]
            shared[:] = streams[0]

    switch_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    rewriter = threading.Thread(target=rewrite)
    rewriter.start()
    try:
        results = [tarvex.decompress(shared) for _ in range(20)] + tarvex.decompress_many([shared] * 8, threads=2)
    finally:
        stop.set()
        rewriter.join()
        sys.setswitchinterval(switch_interval)
    assert [result in texts for result in results] == [True] * len(results)
