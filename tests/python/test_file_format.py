"""The .tvx layout as bytes: frames, members, caps, and every kind of damage a reader must refuse."""

import io
import struct
import tracemalloc
import zlib

import pytest

import tarvex
from tarvex import BadTvxFile

TEXT = ("It was the best of times, it was the worst of times, it was the age of wisdom, "
        "it was the age of foolishness; naïve café, 日本語のテキスト.\n") * 3


def pack(text, **options):
    out = io.BytesIO()
    with tarvex.open(out, "wb", **options) as file:
        file.write(text.encode() if isinstance(text, str) else text)
    return out.getvalue()


def restore(data, **options):
    with tarvex.open(io.BytesIO(data), "rb", **options) as file:
        return file.read()


def frame_header(text_length, stream_length, model_id=None, text_crc=0, kind=b"F"):
    model_id = int(tarvex.Model.builtin().id, 16) if model_id is None else model_id
    fields = kind + struct.pack("<IIII", text_length, stream_length, model_id, text_crc)
    return fields + struct.pack("<I", zlib.crc32(fields))


def end_marker(frame_count, text_length):
    fields = b"E" + struct.pack("<QQ", frame_count, text_length)
    return fields + struct.pack("<I", zlib.crc32(fields))


@pytest.fixture(scope="module")
def small():
    """A file of several frames of one member, about 300 bytes."""
    data = pack(TEXT, frame_size=64)
    assert len(tarvex.describe(io.BytesIO(data)).frames) > 4
    return data


def test_layout_of_a_one_frame_file():
    text = b"Hello, world.\n"
    data = pack(text)
    stream = tarvex.compress(text)
    assert data == (b"\x89TVX\r\n\x1a\n\x01" + frame_header(len(text), len(stream), text_crc=zlib.crc32(text))
                    + stream + end_marker(1, len(text)))
    assert tarvex.MAGIC == b"\x89TVX\r\n\x1a\n" and tarvex.FORMAT_VERSION == 1


def test_empty_input_is_a_member_without_frames():
    data = pack(b"")
    assert data == b"\x89TVX\r\n\x1a\n\x01" + end_marker(0, 0) and len(data) == 30
    assert restore(data) == b""
    info = tarvex.describe(io.BytesIO(data))
    assert (info.members, info.frames, info.text_length, info.compressed_size) == (1, [], 0, 30)


def test_concatenated_files_restore_the_concatenated_texts(small):
    joined = small + pack(b"") + pack("Second file.\n") + small
    assert restore(joined) == TEXT.encode() + b"Second file.\n" + TEXT.encode()
    info = tarvex.describe(io.BytesIO(joined))
    assert info.members == 4 and info.text_length == 2 * len(TEXT.encode()) + 13
    assert info.compressed_size == len(joined)
    assert [frame.offset for frame in info.frames][:2] == [9, 9 + 21 + info.frames[0].stream_length]


def bad(data, **options):
    """The message a damaged file gets from reading, from decompress_file and (for header damage) describe."""
    with pytest.raises(BadTvxFile) as raised:
        restore(data, **options)
    message = str(raised.value)
    assert message and "\n" not in message
    with pytest.raises(BadTvxFile):
        tarvex.decompress_file(io.BytesIO(data), None, **options)
    return message


def test_truncated_at_every_byte(small):
    for length in range(len(small)):
        message = bad(small[:length])
        assert ("truncated" in message) or ("empty file" in message), (length, message)


@pytest.mark.parametrize("change", [lambda byte: byte ^ 0xFF, lambda byte: byte ^ 0x01, lambda byte: byte ^ 0x80,
                                    lambda byte: 0 if byte else 0x20])
def test_every_byte_changed(small, change):
    for index in range(len(small)):
        damaged = bytearray(small)
        damaged[index] = change(damaged[index])
        bad(bytes(damaged))


@pytest.mark.parametrize(("data", "words"), [
    (b"", "empty file"),
    (b"Just some text.\n", "not a .tvx file"),
    (zlib.compress(b"text"), "not a .tvx file"),
    (tarvex.compress(TEXT), "not a .tvx file"),
    (tarvex.compress(" " * 200 + "padded"), "not a .tvx file"),
    (b"\x89TVX\r\n\x1a\n\x02" + end_marker(0, 0), "unsupported .tvx format version 2"),
    (b"\x89TVX\r\n\x1a\n\x00", "unsupported .tvx format version 0"),
    (b"\x89TVX\r\n\x1a\n\x01" + b"G" + bytes(20), "unknown record kind 0x47 at offset 9"),
    (b"\x89TVX\r\n\x1a\n\x01" + frame_header(2**32 - 1, 10), "claims 4,294,967,295 bytes of text"),
    (b"\x89TVX\r\n\x1a\n\x01" + frame_header(0, 10), "claims 0 bytes of text"),
    (b"\x89TVX\r\n\x1a\n\x01" + frame_header(4, 10) + bytes(10) + end_marker(1, 4),
     "damaged frame 1: corrupt tarvex stream: "),
    (b"\x89TVX\r\n\x1a\n\x01" + frame_header(100, 2**32 - 1), "claims a stream of 4,294,967,295 bytes"),
    (b"\x89TVX\r\n\x1a\n\x01" + end_marker(1, 0), "counts 1 frames and 0 bytes, the member holds 0 and 0"),
    (b"\x89TVX\r\n\x1a\n\x01" + end_marker(0, 0) + b"\n", "trailing data after the end of the .tvx file (offset 30)"),
    (b"\x89TVX\r\n\x1a\n\x01" + end_marker(0, 0) + b"\x89TVX", "truncated .tvx file (it ends at offset 34)"),
    (b"\x89TVX\r\n\x1a\n\x01" + end_marker(0, 0) + b"\x89TVX\r\n\x1a\n\x01", "truncated"),
])
def test_damage_table(data, words):
    assert words in bad(data)


def test_appended_bytes(small):
    for tail in (b"\x00", b"x", b"garbage after the end", small[:9], small[:-1]):
        assert bad(small + tail).startswith(("trailing data", "truncated"))


def test_frame_that_restores_more_than_it_claims():
    text = ("word " * 20_000).encode()
    stream = tarvex.compress(text)
    data = (b"\x89TVX\r\n\x1a\n\x01" + frame_header(100, len(stream), text_crc=zlib.crc32(text[:100])) + stream
            + end_marker(1, 100))
    assert "damaged frame 1: it restores more than the 100 bytes its header says" in bad(data)


def test_claims_are_checked_before_allocating():
    # The largest lengths the caps allow, with a few bytes behind them: the
    # reader reads what arrives, piece by piece, and never reserves the claim.
    cases = [frame_header(tarvex.MAX_FRAME_TEXT, tarvex.MAX_FRAME_STREAM) + b"x" * 100,
             frame_header(2**32 - 1, 2**32 - 1), end_marker(2**64 - 1, 2**64 - 1)]
    bad(b"\x89TVX\r\n\x1a\n\x01" + cases[0])  # the codec and the pipeline start before measuring
    for case in cases:
        tracemalloc.start()
        try:
            bad(b"\x89TVX\r\n\x1a\n\x01" + case)
            with pytest.raises(BadTvxFile):
                tarvex.describe(io.BytesIO(b"\x89TVX\r\n\x1a\n\x01" + case))
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < 2 << 20, peak


def test_unknown_model_names_its_id():
    stream = tarvex.compress(b"text")
    data = (b"\x89TVX\r\n\x1a\n\x01" + frame_header(4, len(stream), model_id=0x1A2B3C4D, text_crc=zlib.crc32(b"text"))
            + stream + end_marker(1, 4))
    with pytest.raises(tarvex.MissingModel) as raised:
        restore(data)
    assert raised.value.model_id == "1a2b3c4d"
    assert str(raised.value) == "frame 1 needs tarvex model 1a2b3c4d, which was not given (`tarvex -l MODEL.tvxm` shows a model file's id)"
    assert tarvex.describe(io.BytesIO(data)).model_ids == ["1a2b3c4d"]


def test_good_frames_before_damage_are_readable_and_the_error_stays(small):
    with tarvex.open(io.BytesIO(small[:-40]), threads=1) as file:
        first = file.read(10)
        assert first == TEXT.encode()[:10]
        for _ in range(2):
            with pytest.raises(BadTvxFile, match="truncated"):
                file.read()


def frames_file(texts, crcs=None):
    """One member holding a frame for each text, written by hand: any bytes, any text CRC."""
    crcs = crcs or [zlib.crc32(text) for text in texts]
    frames = [frame_header(len(text), len(stream), text_crc=crc) + stream
              for text, crc, stream in zip(texts, crcs, map(tarvex.compress, texts))]
    return (b"\x89TVX\r\n\x1a\n\x01" + b"".join(frames)
            + end_marker(len(texts), sum(map(len, texts))))


def test_a_frame_that_restores_text_that_is_not_utf8_is_damaged():
    # No writer of ours makes such frames: one with the right length and CRC
    # was made by hand, and the file would otherwise fail late in text mode.
    texts = [b"plain words. ", b"caf\xe9 au lait, ", b"more plain words."]
    data = frames_file(texts)
    for reading in (restore, lambda data: tarvex.decompress_file(io.BytesIO(data), None)):
        with pytest.raises(BadTvxFile, match="^damaged frame 2: it restores text that is not UTF-8$"):
            reading(data)


def test_a_forward_seek_passes_over_frames_undecoded():
    texts = [b"first frame. ", b"second, damaged. ", b"third frame. ", b"fourth frame."]
    data = frames_file(texts, [zlib.crc32(text) ^ (index == 1) for index, text in enumerate(texts)])
    third = len(texts[0]) + len(texts[1])
    with tarvex.open(io.BytesIO(data), threads=1) as file:
        assert file.seek(third + 2) == third + 2 and file.read() == b"".join(texts)[third + 2:]
        file.seek(3)  # back: read again from the start, through the damage
        for _ in range(2):
            with pytest.raises(BadTvxFile, match="^damaged frame 2: text checksum mismatch$"):
                file.read()
        assert file.seek(third) == third and file.read() == b"".join(texts[2:])  # a seek starts again
