"""Hostile streams through every decoding door: refused, in bounded memory, and soon.

Each row runs in a fresh process (child_measure) and checks the error it
raises, the peak memory the decoding adds (at most 64 MiB plus what
max_length allows: DECODE_BYTES_PER_MAX_LENGTH bytes a byte, for each
stream decoded at once) and, through the subprocess timeout, that it ends.
The last test holds valid streams of texts that repeat themselves, which
nothing but the decoder's own reserve bounds, to what their length allows.
"""

import dataclasses
import struct
import sys
import zlib

import pytest

import tarvex
from child_measure import MIB, run_command, run_measured

# The documented bound (docs/limits.md) for decoding with max_length; bench/decode_memory.py measures it.
DECODE_BYTES_PER_MAX_LENGTH = 7.5
SLACK = 64 * MIB
TIMEOUT = 120  # seconds: a hang guard, far above what any row takes

# Two streams of a few bytes that claim 2^28 and 2^31 - 1 tokens, and begin
# with a token of no bytes that a repeat then copies: once gigabytes and
# seconds to decode to an empty text.
BOMBS = {"bomb of 14 bytes": "8080808001000788d57ffef28b1f",
                 "bomb of 15 bytes": "ffffffff0700080446abfff732735f"}
EMPTY_TOKEN = "corrupt tarvex stream: a token with neither a word nor a separator"
KIB = 1024


def too_long(max_length):
    return f"the decompressed text is longer than max_length ({max_length} bytes)"


def with_token_count(stream, count):
    """The stream with its header's token count replaced (both are LEB128 varints)."""
    position = 0
    while stream[position] & 0x80:
        position += 1
    encoded = bytearray()
    while True:
        encoded.append((count & 0x7F) | (0x80 if count > 0x7F else 0))
        count >>= 7
        if not count:
            break
    return bytes(encoded) + stream[position + 1:]


def one_byte_tokens_then_past(model, max_length):
    """A valid stream whose header fits max_length: as many one-byte tokens
    as it allows, then a token of 40,000 bytes that passes it."""
    return model.compress(("a," * max_length)[:max_length - 2] + "b" + " " * 40_000)


def hostile_streams(model):
    """name -> stream, each made for `model`."""
    return {
        **{name: bytes.fromhex(stream) for name, stream in BOMBS.items()},
        "claims max_length tokens": with_token_count(model.compress("a few words"), MIB),
        "one-byte tokens, then past": one_byte_tokens_then_past(model, MIB),
        "repeats of a short text": model.compress("ab " * 2_000_000),
    }


@pytest.fixture(scope="module")
def streams(tmp_path_factory):
    """Every stream written to a file, for the children to read: name -> path."""
    folder = tmp_path_factory.mktemp("hostile")
    trained = tarvex.train(["the cat sat on the mat, and the dog sat on the log"] * 20, min_count=1)
    trained.save(folder / "trained.tvxm")
    paths = {"trained model": folder / "trained.tvxm"}
    for prefix, model in (("", tarvex.Model.builtin()), ("trained: ", trained)):
        for name, stream in hostile_streams(model).items():
            paths[prefix + name] = folder / f"{len(paths)}.stream"
            paths[prefix + name].write_bytes(stream)
    return paths


def setup_code(streams, names, model="builtin"):
    loading = (f"tarvex.Model.load({str(streams['trained model'])!r})" if model == "trained"
               else "tarvex.Model.builtin()")
    return (f"import pathlib, tarvex\n"
            f"model = {loading}\n"
            f"model.decompress(model.compress('warm up the tables'))\n"
            f"streams = [pathlib.Path(p).read_bytes() for p in {[str(streams[name]) for name in names]!r}]\n")


@dataclasses.dataclass
class Row:
    door: str
    names: list[str]  # the streams decoded, in order
    max_length: int | None
    error: tuple[str, str]
    work: str  # the call, over `model` and `streams`
    at_once: int = 1  # streams decoded at the same time


def error_of(message):
    """The error a refusal raises, by its message (which this table, not the package, reads)."""
    return ("OutputTooLong" if "longer than max_length" in message else "CorruptStream", message)


def model_row(names, max_length, message, model="builtin"):
    prefix = "trained: " if model == "trained" else ""
    return Row(f"{model} Model.decompress", [prefix + name for name in names], max_length, error_of(message),
               f"return model.decompress(streams[0], max_length={max_length})")


def many_row(names, max_length, message, threads=1):
    return Row("decompress_many", names, max_length, error_of(message),
               f"return tarvex.decompress_many(streams, threads={threads}, max_length={max_length})", threads)


STREAM_ROWS = [
    # Without a limit, the first token, of no bytes, stops the stream.
    *(model_row([name], None, EMPTY_TOKEN) for name in BOMBS),
    # With one, the header's claim is refused before anything is decoded.
    *(model_row([name], limit, too_long(limit)) for name in BOMBS for limit in (0, 1, MIB)),
    model_row(["claims max_length tokens"], MIB, "corrupt tarvex stream: the payload ran out"),
    model_row(["one-byte tokens, then past"], MIB, too_long(MIB)),
    model_row(["repeats of a short text"], 64 * KIB, too_long(64 * KIB)),
    *(model_row([name], 1, too_long(1), model="trained") for name in BOMBS),
    model_row(["one-byte tokens, then past"], MIB, too_long(MIB), model="trained"),
    model_row(["repeats of a short text"], 64 * KIB, too_long(64 * KIB), model="trained"),
    many_row(["bomb of 14 bytes"], None, "element 0: " + EMPTY_TOKEN),
    many_row(["bomb of 14 bytes", "bomb of 15 bytes"], 0, "element 0: " + too_long(0)),
    many_row(["bomb of 15 bytes"], 1, "element 0: " + too_long(1)),
    many_row(["one-byte tokens, then past"] * 2, MIB, "element 0: " + too_long(MIB), threads=2),
]


def memory_bound(max_length, at_once):
    return SLACK + at_once * DECODE_BYTES_PER_MAX_LENGTH * (max_length or 0)


def row_id(row):
    return f"{row.door}: {' + '.join(row.names)}, max_length {row.max_length}".replace(" ", "_")


@pytest.mark.parametrize("row", STREAM_ROWS, ids=row_id)
def test_hostile_stream(row, streams):
    model = "trained" if row.names[0].startswith("trained: ") else "builtin"
    measured = run_measured(setup_code(streams, row.names, model), row.work, timeout=TIMEOUT)
    assert measured.error is not None, f"decoded to {measured.result}"
    kind, message = measured.error
    assert kind == row.error[0]
    assert message.startswith(row.error[1]) and "\n" not in message
    assert measured.peak <= memory_bound(row.max_length, row.at_once), measured.peak / MIB


# ---- the .tvx file: a valid file whose one frame claims a short text but carries a hostile stream ----

def tvx_file(text_length, stream, text=b"a"):
    """One frame of the built-in model claiming `text_length` bytes (CRC-32 of `text`) over `stream`."""
    model_id = int(tarvex.Model.builtin().id, 16)
    fields = b"F" + struct.pack("<IIII", text_length, len(stream), model_id, zlib.crc32(text))
    end = b"E" + struct.pack("<QQ", 1, text_length)
    return (b"\x89TVX\r\n\x1a\n\x01" + fields + struct.pack("<I", zlib.crc32(fields)) + stream
            + end + struct.pack("<I", zlib.crc32(end)))


FILE_CASES = {  # stream -> the text length its frame declares
    "bomb of 14 bytes": 1,
    "bomb of 15 bytes": 1,
    "one-byte tokens, then past": MIB,
    "repeats of a short text": 64 * KIB,
}


@pytest.fixture(scope="module")
def tvx_files(streams, tmp_path_factory):
    """name -> (path of a .tvx file in a folder of its own, the frame's declared length)."""
    files = {}
    for number, (name, declared) in enumerate(FILE_CASES.items()):
        folder = tmp_path_factory.mktemp(f"tvx{number}")
        path = folder / "hostile.txt.tvx"
        path.write_bytes(tvx_file(declared, streams[name].read_bytes()))
        files[name] = (path, declared)
    return files


def frame_message(declared):
    return f"damaged frame 1: it restores more than the {declared:,} bytes its header says"


@pytest.mark.parametrize("name", FILE_CASES)
def test_hostile_frame_through_decompress_file(name, tvx_files, streams):
    path, declared = tvx_files[name]
    measured = run_measured(setup_code(streams, []), f"return tarvex.decompress_file({str(path)!r}, None)",
                            timeout=TIMEOUT)
    assert measured.error == ("BadTvxFile", frame_message(declared))
    assert measured.peak <= memory_bound(declared, 1), measured.peak / MIB


def folder_state(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()}


@pytest.mark.parametrize("options", [["-t", "-v"], ["-d"]], ids=["test", "decompress"])
@pytest.mark.parametrize("name", FILE_CASES)
def test_hostile_frame_through_the_command_line(name, options, tvx_files):
    path, declared = tvx_files[name]
    before = folder_state(path.parent)
    done = run_command([sys.executable, "-m", "tarvex", *options, str(path)], timeout=TIMEOUT)
    assert done.returncode == 1
    assert done.stderr.decode() == f"tarvex: {path}: {frame_message(declared)}\n"
    assert folder_state(path.parent) == before  # no partial output, the input kept
    # The whole process: the interpreter and the tables besides the decoding.
    assert done.peak <= memory_bound(declared, 1), done.peak / MIB


# ---- what a valid stream costs: texts that repeat themselves, tens of MB from a stream of at most 1 MB ----

def token_count_of(stream):
    """The header's token count (a LEB128 varint)."""
    value = shift = 0
    for byte in stream:
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value
    raise ValueError("cut off inside the count")


# Decoding holds the text and three and a half bytes a token, and at the end
# the text twice (the decoder's and the str made of it): a text of short
# tokens costs the first, any other the second. Without max_length, so
# nothing bounds the room but what the decoder reserves.
REPEATING_TEXTS = {
    "English, over and over": "corpus * 60",  # about 5 bytes a token
    "three-byte tokens": "'ab ' * 20_000_000",
    "one-byte tokens": "'a,' * 10_000_000",
}


@pytest.mark.parametrize("name", REPEATING_TEXTS)
def test_a_repeating_text_decodes_in_twice_its_length_or_its_records(name, corpus_dir, tmp_path):
    path = tmp_path / "text.stream"
    setup = (f"import pathlib, tarvex\n"
             f"model = tarvex.Model.builtin()\n"
             f"corpus = ''.join(p.read_text() for p in sorted(pathlib.Path({str(corpus_dir)!r}).glob('*.txt')))\n"
             f"stream = model.compress({REPEATING_TEXTS[name]})\n"
             f"pathlib.Path({str(path)!r}).write_bytes(stream)\n"
             f"del corpus\n")
    measured = run_measured(setup, "return len(model.decompress(stream))", timeout=TIMEOUT)
    assert measured.error is None, measured.error
    length, tokens = int(measured.result), token_count_of(path.read_bytes())
    bound = max(2 * length, length + 3.5 * tokens) + 16 * MIB
    assert measured.peak <= bound, (measured.peak / length, bound / length)
