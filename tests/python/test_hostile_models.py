"""Hostile models through every door that builds or uses one: refused or built, in bounded memory, and soon.

Model files are made by hand as docs/model-file.md lays them out, so that
they can hold what no trainer writes: entries of the longest length a token
can have, entries that are prefixes of one another, a million lines. Each
row runs in a fresh process (child_measure) and checks its result or error
and the peak memory its work adds: at most 64 MiB plus a constant times its
input (the model file, the samples, the text); the subprocess timeout
guards against a hang. Work per byte is held to a bound by the C++ tests,
which count it.
"""

import os
import struct
import zlib

import pytest

import tarvex
from child_measure import MIB, run_measured

SLACK = 64 * MIB
TIMEOUT = 120  # seconds: a hang guard, far above what any row takes
# What a model costs per byte of its file, loaded and with its tables for
# long words: the bounds docs/model-file.md states.
LOAD_BYTES_PER_FILE_BYTE = 36
SPLIT_TABLE_BYTES_PER_FILE_BYTE = 24
# Generous bounds for training and compressing (about 10 and 7 at most
# measured): the rows show that memory follows the input, not a figure.
TRAIN_BYTES_PER_SAMPLE_BYTE = 40
COMPRESS_BYTES_PER_TEXT_BYTE = 40

LONGEST = 32767  # the longest token a stream can carry, and so the longest entry
ROUTER = "[" + ", ".join("[" + ", ".join(["1"] * 32) + "]" for _ in range(32)) + "]"


def model_file(entries, router=ROUTER):
    """The bytes of a model file holding `entries` (one a line) and `router`."""
    words = "\n".join(entries).encode()
    router_bytes = router.encode()
    model_id = zlib.crc32(router_bytes, zlib.crc32(words, zlib.crc32(struct.pack("<Q", len(words)))))
    body = b"\x89TVXM\r\n\x1a" + struct.pack("<IIII", 1, model_id, len(words), len(router_bytes)) + words + router_bytes
    return body + struct.pack("<I", zlib.crc32(body))


def model_file_v2(body, words, router=ROUTER, inflated=None):
    """A version 2 model file whose body inflates to `body`, naming the content `words` and `router`."""
    router_bytes = router.encode()
    model_id = zlib.crc32(router_bytes, zlib.crc32(words, zlib.crc32(struct.pack("<Q", len(words)))))
    stored = zlib.compress(body, 9)
    header = b"\x89TVXM\r\n\x1a" + struct.pack("<IIIIII", 2, model_id, len(words), len(router_bytes), len(stored),
                                                len(body) if inflated is None else inflated)
    return header + stored + struct.pack("<I", zlib.crc32(header + stored))


def model_file_v3(counts, counts_length=None, entries=(b"zebra",)):
    """A version 3 model file: `entries` spelled out, the uniform router, then the starting counts `counts`."""
    words = b"\n".join(entries)
    router_bytes = ROUTER.encode()
    model_id = zlib.crc32(counts, zlib.crc32(struct.pack("<Q", len(router_bytes)), zlib.crc32(
        router_bytes, zlib.crc32(words, zlib.crc32(struct.pack("<Q", len(words)))))))
    body = b"\x00" + bytes([len(entries)]) + b"\x00" * len(entries) + words + b"\n" + router_bytes + counts
    stored = zlib.compress(body, 9)
    header = b"\x89TVXM\r\n\x1a" + struct.pack(
        "<IIIIIII", 3, model_id, len(words), len(router_bytes),
        len(counts) if counts_length is None else counts_length, len(stored), len(body))
    return header + stored + struct.pack("<I", zlib.crc32(header + stored))


def letters(count, seed):
    """`count` pseudo-random lower-case letters, the same for the same seed."""
    state = seed
    out = bytearray()
    for _ in range(count):
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        out.append(97 + (state >> 59) % 26)
    return out.decode()


def invalid(message):
    return ("InvalidModel", "invalid tarvex model: " + message)


# name -> (word list entries, the error loading them gives, or None when they load)
MODEL_FILES = {
    "entries of 32,767 bytes": ([letters(LONGEST, seed) for seed in range(256)], None),
    "x runs that are prefixes of one another": ([f"{'x' * k}" for k in range(1, 3000)] + ["x" * LONGEST], None),
    "a million distinct short entries": ([format(n, "x") for n in range(1_000_000)], None),
    "a million blank lines": ([""] * 1_000_000, None),
    "a million repeats": (["again"] * 1_000_000, None),
    "an entry of 32,768 bytes": (["fine", "x" * (LONGEST + 1)],
                                 invalid("the word list line 2: an entry of 32768 bytes, more than the 32767 a word "
                                         "can have")),
    "too many lines": (["w"] * (32 * 32768 + 1),
                       invalid("the word list has 1048577 lines, more than the 1048576 entries a model can address")),
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """name -> path of each model file, and of the models the compress rows use."""
    folder = tmp_path_factory.mktemp("hostile-models")
    paths = {}
    for number, (name, (entries, _)) in enumerate(MODEL_FILES.items()):
        paths[name] = folder / f"{number}.tvxm"
        paths[name].write_bytes(model_file(entries))
    # A header that claims a word list of 4 GiB over a few bytes.
    claims = bytearray(model_file(["a", "b"]))
    claims[16:20] = struct.pack("<I", 0xFFFFFFFF)
    paths["a header claiming 4 GiB"] = folder / "claims.tvxm"
    paths["a header claiming 4 GiB"].write_bytes(bytes(claims))
    # Version 2: a million repeats spelled out (7 MB inflated from a few KB), a body
    # declared past the cap, and 64 MiB of zeros declared as 1 MiB.
    repeats = b"\x00" + b"\xc0\x84\x3d" + b"\x00" * 1_000_000 + b"again\n" * 1_000_000
    versions_2 = {
        "v2: a million repeats from a few KB": model_file_v2(repeats + ROUTER.encode(), b"\n".join([b"again"] * 1_000_000)),
        "v2: a body declared past the cap": model_file_v2(b"\x00\x00" + ROUTER.encode(), b"",
                                                          inflated=(16 << 20) + 1),
        "v2: 64 MiB of zeros declared as 1 MiB": model_file_v2(bytes(64 << 20), b"", inflated=1 << 20),
    }
    # Version 3: starting counts that do not hold, in files whose every other check does.
    versions_3 = {
        "v3: counts that load": model_file_v3(b"kind 900 40 20 40"),
        "v3: a zero count": model_file_v3(b"kind 900 0 20 40"),
        "v3: a total past the limit": model_file_v3(b"byte " + b" ".join([b"64"] * 256)),
        "v3: a count too few": model_file_v3(b"slot " + b" ".join([b"1"] * 15)),
        "v3: counts declared past their cap": model_file_v3(b"kind 1 1 1 1", counts_length=1 << 30),
    }
    for number, (name, data) in enumerate([*versions_2.items(), *versions_3.items()]):
        paths[name] = folder / f"v{name[1]}-{number}.tvxm"
        paths[name].write_bytes(data)
    # The built-in list with long entries, as training makes them.
    trained = tarvex.train(["x" * LONGEST + " " + "xy" * 2000 + " end"] * 2)
    paths["trained with long entries"] = folder / "trained.tvxm"
    paths["trained with long entries"].write_bytes(trained.to_bytes())
    return paths


# ---- loading: Model.from_bytes and Model.load ----

def cut_short(size, described):
    return invalid(f"the file is {size} bytes but its header describes {described}: it is cut short")


# name -> the error loading the file gives (a function of the file's size), or None when it loads
LOAD_CASES = {name: (lambda size, error=error: error) for name, (_, error) in MODEL_FILES.items()}
LOAD_CASES["a header claiming 4 GiB"] = lambda size: cut_short(size, size - len("a\nb") + 0xFFFFFFFF)
LOAD_CASES["v2: a million repeats from a few KB"] = lambda size: None
LOAD_CASES["v2: a body declared past the cap"] = lambda size: invalid(
    "the header declares a body of 16777217 bytes, more than the 16777216 a model file may have")
LOAD_CASES["v2: 64 MiB of zeros declared as 1 MiB"] = lambda size: invalid(
    "the body inflates past the 1048576 bytes its header declares")
LOAD_CASES["v3: counts that load"] = lambda size: None
LOAD_CASES["v3: a zero count"] = lambda size: invalid(
    'the starting counts of kind hold "0", not a count from 1 to 16382')
LOAD_CASES["v3: a total past the limit"] = lambda size: invalid(
    "the starting counts of byte add up to 16384, more than the 16382 a model may start from")
LOAD_CASES["v3: a count too few"] = lambda size: invalid(
    "the starting counts of slot are 15, not one for each of its 16 symbols")
LOAD_CASES["v3: counts declared past their cap"] = lambda size: invalid(
    "the header gives starting counts of 1073741824 bytes, more than the 8192 they can take")


def load_work(door, path):
    if door == "from_bytes":
        return (f"data = pathlib.Path({str(path)!r}).read_bytes()",
                "model = tarvex.Model.from_bytes(data)\nreturn model.id")
    return ("", f"return tarvex.Model.load({str(path)!r}).id")


@pytest.mark.parametrize("door", ["from_bytes", "load"])
@pytest.mark.parametrize("name", LOAD_CASES)
def test_hostile_model_file(name, door, files):
    path = files[name]
    size = path.stat().st_size
    setup, work = load_work(door, path)
    measured = run_measured("import pathlib, tarvex\n" + setup, work, timeout=TIMEOUT)
    error = LOAD_CASES[name](size)
    assert measured.error == error
    if error is None:  # the model the file names
        assert measured.result == repr(f"{struct.unpack_from('<I', path.read_bytes(), 12)[0]:08x}")
    bound = SLACK + LOAD_BYTES_PER_FILE_BYTE * size
    assert measured.peak <= bound, (measured.peak / MIB, bound / MIB)


# ---- training: samples with very long words and long repeated entries ----

# name -> the samples, as a Python expression the child evaluates
TRAIN_CASES = {
    "words of 32,766 to 32,768 bytes": '["x" * 32767 + " end"] * 2 + ["x" * 32766 + " " + "y" * 32768 + " x" * 3]',
    "a long entry repeated within one word": '[("ab" * 8000 + " ") * 3 + "ab" * 40000 + "a"] * 2',
    "x runs that are prefixes of one another":
        '[" ".join("x" * k for k in range(1, 3000, 7))] * 2 + ["x" * k + "y" for k in range(2, 3000, 250)]',
    "a word of 4 MB, once": '["q" * 4_000_000, "the end"]',
    "a million one-letter words": '["a " * 1_000_000]',
}


@pytest.mark.parametrize("name", TRAIN_CASES)
def test_training_on_hostile_samples(name):
    setup = (f"import tarvex\nsamples = {TRAIN_CASES[name]}\n"
             "size = sum(len(s.encode()) for s in samples)\n"
             "tarvex.Model.builtin().compress('warm up the built-in tables')")
    # The model codes its own samples back, so its tables are whole.
    work = ("model = tarvex.train(samples)\n"
            "return size, all(model.decompress(model.compress(s)) == s for s in samples)")
    measured = run_measured(setup, work, timeout=TIMEOUT)
    assert measured.error is None
    size, round_trips = eval(measured.result)  # noqa: S307 - the child's repr of (int, bool)
    assert round_trips
    bound = SLACK + TRAIN_BYTES_PER_SAMPLE_BYTE * size
    assert measured.peak <= bound, (measured.peak / MIB, bound / MIB)


# ---- compressing with a hostile model ----

def compress_texts():
    """name -> (the model file's name, the text): words of one byte short of
    an entry, the entry's length and one byte more, runs of another byte,
    and words made of entries."""
    entry = letters(LONGEST, 0)
    return {
        "x*32766, entry x*32767": ("x runs that are prefixes of one another", "x" * (LONGEST - 1)),
        "x*32767, entry x*32767": ("x runs that are prefixes of one another", "x" * LONGEST),
        "x*32768, entry x*32767": ("x runs that are prefixes of one another", "x" * (LONGEST + 1)),
        "y*32766, entry x*32767": ("x runs that are prefixes of one another", "y" * (LONGEST - 1)),
        "x runs of every length": ("x runs that are prefixes of one another",
                                   " ".join("x" * k for k in range(1, 4000, 3))),
        "an entry less its last byte": ("entries of 32,767 bytes", entry[:-1]),
        "entries end to end, off by one": ("entries of 32,767 bytes", entry[1:] + entry + letters(LONGEST, 1) + "q"),
        "trained: x*32766 and xy runs": ("trained with long entries",
                                         "x" * (LONGEST - 1) + " " + "xy" * 1999 + "x " + "xy" * 16000),
        "trained: 1 MB of long words": ("trained with long entries",
                                        " ".join(["x" * (LONGEST - 2), "xy" * 2001, "y" * 5000] * 24)),
    }


COMPRESS_CASES = compress_texts()


@pytest.fixture(scope="module")
def text_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("hostile-texts")
    paths = {}
    for number, (name, (_, text)) in enumerate(COMPRESS_CASES.items()):
        paths[name] = folder / f"{number}.txt"
        paths[name].write_bytes(text.encode())
    return paths


@pytest.mark.parametrize("name", COMPRESS_CASES)
def test_compress_with_a_hostile_model(name, files, text_files):
    model_path = files[COMPRESS_CASES[name][0]]
    text_path = text_files[name]
    setup = (f"import pathlib, tarvex\nmodel = tarvex.Model.load({str(model_path)!r})\n"
             "model.decompress(model.compress('warm up the tables'))\n"
             f"text = pathlib.Path({str(text_path)!r}).read_bytes().decode()")
    measured = run_measured(setup, "return model.decompress(model.compress(text)) == text", timeout=TIMEOUT)
    assert (measured.error, measured.result) == (None, "True")
    bound = (SLACK + SPLIT_TABLE_BYTES_PER_FILE_BYTE * model_path.stat().st_size
             + COMPRESS_BYTES_PER_TEXT_BYTE * text_path.stat().st_size)
    assert measured.peak <= bound, (measured.peak / MIB, bound / MIB)


# ---- loading through a pipe, which has no size to check the header against ----

def pipe_cases(files):
    """name -> (the bytes sent, the error loading them gives, or None)"""
    good = files["x runs that are prefixes of one another"].read_bytes()
    claims = files["a header claiming 4 GiB"].read_bytes()
    ends_early = invalid("the file is cut short: it ends before the size its header describes")
    return {
        "a whole model": (good, None),
        "a model cut short": (good[:-1], ends_early),
        "a model and a byte more": (good + b"\n", invalid(f"the file is {len(good) + 1} bytes but its header "
                                                          f"describes {len(good)}: bytes follow its end")),
        "a header claiming 4 GiB": (claims, ends_early),
    }


PIPE_CASES = ["a whole model", "a model cut short", "a model and a byte more", "a header claiming 4 GiB"]


@pytest.mark.parametrize("name", PIPE_CASES)
def test_loading_through_a_pipe(name, files, tmp_path):
    data, error = pipe_cases(files)[name]
    (tmp_path / "sent").write_bytes(data)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # Another process writes: the load holds the interpreter while it reads.
    setup = ("import subprocess, tarvex\n"
             f"writer = subprocess.Popen(['sh', '-c', 'cat \"$0\" > \"$1\"', {str(tmp_path / 'sent')!r}, {str(fifo)!r}])")
    measured = run_measured(setup, f"return tarvex.Model.load({str(fifo)!r}).id", timeout=TIMEOUT)
    assert measured.error == error
    if error is None:
        assert measured.result == repr(f"{struct.unpack_from('<I', data, 12)[0]:08x}")
    # Memory follows the bytes that arrive, whatever the header claims.
    bound = SLACK + LOAD_BYTES_PER_FILE_BYTE * len(data)
    assert measured.peak <= bound, (measured.peak / MIB, bound / MIB)
