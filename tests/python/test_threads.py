"""compress and decompress called from several threads at once, the very first call included."""

import subprocess
import sys

import tarvex
from test_module import FIRST_USE_LINES

TEXTS = [
    "",
    "The quick brown fox jumps over the lazy dog. " * 20,
    "It was the best of times,\n\tit was the worst of times.\n" * 5,
    "Zoë's café: naïve façades, 日本語, and the word the the the.",
]

# Runs in a fresh interpreter, so that the tables are still unbuilt when the
# threads pass the barrier together and all make their first call at once.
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
