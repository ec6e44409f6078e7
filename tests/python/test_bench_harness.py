"""The benchmark harness: how it cuts short texts, and that a wrong codec gives no numbers."""

import pathlib
import shutil
import sys

import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench"
sys.path.insert(0, str(BENCH))

import codec_table  # noqa: E402
import report  # noqa: E402
import run  # noqa: E402


@pytest.mark.parametrize("text, lines, paragraphs", [
    ("One.\r\nTwo.\r\n\r\nThree.\r\n", ["One.", "Two.", "Three."], ["One.\r\nTwo.", "Three."]),
    # Blank lines holding spaces still separate paragraphs, and are no lines.
    ("a\n  \n\t\nb\n", ["a", "b"], ["a", "b"]),
    # Leading spaces belong to the line and the paragraph.
    ("\n\n  indented\nnext", ["  indented", "next"], ["  indented\nnext"]),
    ("", [], []),
])
def test_short_texts(text, lines, paragraphs):
    assert run.split_lines(text) == lines
    assert run.split_paragraphs(text) == paragraphs


def test_input_sets_keep_the_file_as_stored(tmp_path):
    (tmp_path / "t.txt").write_bytes(b"First line.\r\nSecond.\r\n\r\nNew paragraph.\r\n")
    sets = {s.kind: s.items for s in run.input_sets([tmp_path / "t.txt"])}
    assert sets == {"file": [b"First line.\r\nSecond.\r\n\r\nNew paragraph.\r\n"],
                    "paragraphs": [b"First line.\r\nSecond.", b"New paragraph."],
                    "lines": [b"First line.", b"Second.", b"New paragraph."]}


@pytest.mark.parametrize("number", [0, 1, 127, 128, 300, 2**21, 2**35 + 5])
def test_unishox2_length_prefix(number):
    encoded = codec_table.leb128(number)
    assert codec_table.read_leb128(encoded + b"rest") == (number, len(encoded))


def test_measure_gives_numbers_for_a_working_codec(tmp_path):
    items = [b"A short line of English text.", b"And another one, a little longer than the first."]
    result = run.measure(codec_table.BY_NAME["zlib-6"], run.InputSet("lines", "x.txt", items), tmp_path, None)
    assert result.error is None
    import zlib
    assert result.compressed_bytes == sum(len(zlib.compress(item, 6)) for item in items)
    assert result.compress_seconds > 0 and result.decompress_seconds > 0
    assert 1 <= result.compress_runs <= run.MAX_RUNS


BROKEN_CODECS = '''
from dataclasses import dataclass
from typing import Callable

@dataclass(frozen=True)
class Codec:
    name: str
    package: str
    options: str
    make: Callable
    text_api: bool = False
    short_only: bool = False
    dictionary: bool = False

def wrong_text(zlib, _):
    return zlib.compress, lambda data: zlib.decompress(data)[:-1] if len(data) > 60 else zlib.decompress(data)

def raises(zlib, _):
    def decompress(data):
        if len(data) > 60:
            raise ValueError("bad stream")
        return zlib.decompress(data)
    return zlib.compress, decompress

BY_NAME = {"wrong-text": Codec("wrong-text", "zlib", "", wrong_text), "raises": Codec("raises", "zlib", "", raises)}
'''


@pytest.mark.parametrize("codec, error", [
    ("wrong-text", "round trip gave a different text"),
    ("raises", "decompress failed: ValueError: bad stream"),
])
def test_a_codec_that_does_not_round_trip_gives_no_numbers(tmp_path, monkeypatch, codec, error):
    # The worker, run beside a codec table whose codecs pass the tiny warm-up but fail on real input.
    fake_bench = tmp_path / "bench"
    fake_bench.mkdir()
    shutil.copy(BENCH / "worker.py", fake_bench)
    (fake_bench / "codec_table.py").write_text(BROKEN_CODECS)
    monkeypatch.setattr(run, "BENCH", fake_bench)
    work = tmp_path / "work"
    work.mkdir()

    text = b"A text long enough that its compressed form is over sixty bytes, " * 3
    fake = codec_table.Codec(codec, "zlib", "", None)
    result = run.measure(fake, run.InputSet("file", "x.txt", [text]), work, None)

    assert result.error == error
    assert (result.compressed_bytes, result.compress_seconds, result.decompress_seconds) == (0, 0, 0)
    assert report.summary([result], codec, "file") == {"error": f"x.txt: {error}"}
