"""The file API: tarvex.open() in every mode, the helpers, frames cut where they should be, models and threads."""

import contextlib
import io
import os
import random
import threading

import pytest

import tarvex
from tarvex._tvx import writer as _writer

TEXT = "First line.\nSecond line, with naïve café.\r\nThird line\rand a last one without end"


def pack(data, **options):
    out = io.BytesIO()
    with tarvex.open(out, "wb", **options) as file:
        file.write(data)
    return out.getvalue()


def frame_texts(data, text):
    """The text of each frame, cut from the original at the lengths the headers give."""
    pieces, start = [], 0
    for frame in tarvex.describe(io.BytesIO(data)).frames:
        pieces.append(text[start:start + frame.text_length])
        start += frame.text_length
    assert start == len(text)
    return pieces


@pytest.mark.parametrize("as_path", [True, False])
def test_binary_round_trip_and_reading_calls(tmp_path, as_path):
    data = (TEXT * 50).encode()
    target = tmp_path / "t.tvx"
    with open(target, "wb") as raw, tarvex.open(target if as_path else raw, "wb", frame_size=100) as file:
        assert file.write(memoryview(data)) == len(data) and file.writable() and not file.readable()
    first = len(frame_texts(target.read_bytes(), data)[0])
    with tarvex.open(str(target), "rb") as file:
        assert file.read(5) == data[:5]
        assert file.read1(10**6) == data[5:first]  # the rest of the first frame, no more
        assert file.peek()[:3] == data[first:first + 3]
        buffer = bytearray(300)
        assert file.readinto(buffer) == 300 and buffer == data[first:first + 300]
        position = first + 300
        end_of_line = data.index(b"\n", position) + 1
        assert file.readline() == data[position:end_of_line]
        assert file.readline(3) == data[end_of_line:end_of_line + 3]
        assert b"".join(file) == data[end_of_line + 3:]
        assert file.read() == b"" and file.readline() == b""
    with pytest.raises(ValueError, match="closed"):
        file.read()


def test_lines_across_frames_match_a_plain_file(tmp_path):
    data = (TEXT * 40).encode()
    (tmp_path / "plain").write_bytes(data)
    tarvex.compress_file(tmp_path / "plain", tmp_path / "t.tvx", frame_size=37)
    with tarvex.open(tmp_path / "t.tvx") as file, open(tmp_path / "plain", "rb") as plain:
        assert list(file) == list(plain)
    for newline in (None, "", "\n", "\r", "\r\n"):
        with tarvex.open(tmp_path / "t.tvx", "rt", newline=newline) as file, \
                open(tmp_path / "plain", encoding="utf-8", newline=newline) as plain:
            assert list(file) == list(plain), newline


def test_text_mode_writes_like_a_text_file(tmp_path):
    with tarvex.open(tmp_path / "t.tvx", "wt", newline="\r\n", encoding="UTF8") as file:
        file.write("one\ntwo\n")
        print("three", file=file)
    with tarvex.open(tmp_path / "t.tvx", "rb") as file:
        assert file.read() == b"one\r\ntwo\r\nthree\r\n"
    with tarvex.open(tmp_path / "t.tvx", "rt") as file:
        assert file.read() == "one\ntwo\nthree\n"


def folder_contents(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()}


OLD_TEXT = b"old text\n"
# How each writing mode ends: closed; an exception out of the `with` block; a close that fails, for real
# (the last frame, cut only at close, is not UTF-8: a text mode gets the byte through surrogateescape).
ENDINGS = {
    "closed": (b"new text\n", None),
    "raised in the block": (b"new text\n", KeyError),
    "close failed": (b"new text \xff", ValueError),
}


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("existing", [False, True], ids=["no file", "existing file"])
@pytest.mark.parametrize("mode", ["wb", "wt", "xb", "xt", "ab", "at"])
def test_a_path_is_written_whole_or_left_as_it_was(tmp_path, mode, existing, ending):
    path = tmp_path / "t.tvx"
    if existing:
        path.write_bytes(pack(OLD_TEXT))
    before = folder_contents(tmp_path)
    if mode[0] == "x" and existing:
        with pytest.raises(FileExistsError):
            tarvex.open(path, mode)
        assert folder_contents(tmp_path) == before
        return
    data, error = ENDINGS[ending]
    text = mode.endswith("t")
    options = {"errors": "surrogateescape"} if text else {}
    with contextlib.ExitStack() as expected:
        if error is not None:
            expected.enter_context(pytest.raises(error))
        with tarvex.open(path, mode, **options) as file:
            file.write(data.decode("utf-8", "surrogateescape") if text else data)
            file.flush()  # the new file holds a frame now, under a name of its own
            if mode[0] != "a":
                assert folder_contents(tmp_path).get("t.tvx") == before.get("t.tvx")
            assert file.name == str(path)
            if ending == "raised in the block":
                raise KeyError("the caller's own failure")
    if error is not None:
        assert folder_contents(tmp_path) == before, "an existing file as it was, nothing new"
        return
    assert list(folder_contents(tmp_path)) == ["t.tvx"], "no temporary file left"
    kept = OLD_TEXT if mode[0] == "a" and existing else b""
    with tarvex.open(path) as file:
        assert file.read() == kept + data
    assert tarvex.describe(path).members == 1 + bool(kept)


def test_exclusive_mode_replaces_no_file_made_while_it_wrote(tmp_path):
    path = tmp_path / "t.tvx"
    with pytest.raises(FileExistsError) as raised:
        with tarvex.open(path, "xb") as file:
            file.write(b"ours")
            path.write_bytes(b"theirs")
    assert raised.value.filename == str(path)
    assert folder_contents(tmp_path) == {"t.tvx": b"theirs"}


@pytest.mark.parametrize(("mode", "options", "error"), [
    ("rw", {}, "invalid mode"), ("rbt", {}, "invalid mode"), ("rb", {"encoding": "utf-8"}, "text mode only"),
    ("wt", {"encoding": "latin-1"}, "UTF-8 text, not latin-1"), ("wb", {"frame_size": 3}, "frame_size must be"),
    ("wb", {"frame_size": tarvex.MAX_FRAME_TEXT + 1}, "frame_size must be"), ("wb", {"threads": 0}, "threads must be at least 1"),
])
def test_invalid_arguments(tmp_path, mode, options, error):
    with pytest.raises(ValueError, match=error):
        tarvex.open(tmp_path / "t.tvx", mode, **options)


def test_a_file_object_is_left_open_and_reading_writing_are_refused():
    out = io.BytesIO()
    with tarvex.open(out, "wb") as file:
        with pytest.raises(io.UnsupportedOperation):
            file.read()
    assert not out.closed
    with tarvex.open(io.BytesIO(out.getvalue())) as file, pytest.raises(io.UnsupportedOperation):
        file.write(b"x")


def test_flush_ends_a_frame():
    out = io.BytesIO()
    with tarvex.open(out, "wb") as file:
        file.write(b"abc")
        file.flush()
        assert len(out.getvalue()) > 9 + 21
        file.write(b"def")
    assert [frame.text_length for frame in tarvex.describe(io.BytesIO(out.getvalue())).frames] == [3, 3]


@pytest.mark.parametrize("text", [
    "word " * 100 + "end",                 # whitespace in every window
    "é" * 200 + "日本" * 70 + "😀" * 40,      # no whitespace: cut between characters
    "x" * 150 + "\n" + "€" * 300,           # both
])
def test_frames_cut_at_whitespace_or_between_characters(text):
    frame_size, look_back = 64, 8
    data = pack(text.encode(), frame_size=frame_size)
    pieces = frame_texts(data, text.encode())
    assert len(pieces) > 3 and b"".join(pieces) == text.encode()
    for piece, following in zip(pieces, pieces[1:]):
        piece.decode("utf-8")
        ahead = (piece + following)[:frame_size]
        if any(byte in b" \n" for byte in ahead[-look_back:]):
            # After the last whitespace of the window.
            assert piece[-1:] in (b" ", b"\n") and not any(byte in b" \n" for byte in ahead[len(piece):]), piece
        else:
            assert frame_size - 4 < len(piece) <= frame_size, piece


def test_frames_do_not_depend_on_how_the_text_is_written(corpus):
    data = corpus["alice29.txt"].encode()
    whole = pack(data, frame_size=3000)
    rng = random.Random(15)
    out = io.BytesIO()
    with tarvex.open(out, "wb", frame_size=3000) as file:
        start = 0
        while start < len(data):
            step = rng.choice([1, 7, 500, 2999, 3000, 3001, 40_000])
            file.write(data[start:start + step])
            start += step
    assert out.getvalue() == whole


def test_corpus_in_many_frames_is_the_same_on_one_and_two_threads(corpus):
    text = "".join(corpus.values()).encode()
    one = pack(text, frame_size=16 << 10, threads=1)
    two = pack(text, frame_size=16 << 10, threads=2)
    assert one == two and len(tarvex.describe(io.BytesIO(one)).frames) > 50
    for threads in (1, 2):
        with tarvex.open(io.BytesIO(one), threads=threads) as file:
            assert file.read() == text


def test_helpers_on_paths_and_file_objects(tmp_path, corpus):
    text = corpus["asyoulik.txt"].encode()
    (tmp_path / "plain").write_bytes(text)
    seen = []
    written = tarvex.compress_file(tmp_path / "plain", tmp_path / "t.tvx", frame_size=10_000,
                                        threads=2, progress=seen.append)
    assert written == (tmp_path / "t.tvx").stat().st_size and seen[-1] == len(text)
    assert (tmp_path / "t.tvx").stat().st_mode & 0o777 == 0o666 & ~_umask()
    read = []
    out = io.BytesIO()
    assert tarvex.decompress_file(str(tmp_path / "t.tvx"), out, progress=read.append) == len(text)
    assert out.getvalue() == text and read == sorted(read) and read[-1] == written
    assert tarvex.decompress_file(open(tmp_path / "t.tvx", "rb"), None) == len(text)
    info = tarvex.describe(tmp_path / "t.tvx")
    assert (info.members, info.text_length, info.compressed_size) == (1, len(text), written)
    assert info.model_ids == [tarvex.Model.builtin().id] and 0.2 < info.ratio < 0.5


def test_a_fifo_target_is_written_in_place_not_replaced(tmp_path):
    # A device or a FIFO named as a target (/dev/null, a pipe) must stay what it is.
    import os
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    (tmp_path / "plain").write_bytes(b"through a pipe " * 100)
    # Opened without waiting for a writer; the small file fits in the pipe's buffer.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        written = tarvex.compress_file(tmp_path / "plain", fifo)
        received = os.read(reader, 1 << 20)
    finally:
        os.close(reader)
    assert fifo.is_fifo() and sorted(p.name for p in tmp_path.iterdir()) == ["pipe", "plain"]
    assert len(received) == written and tarvex.decompress_file(io.BytesIO(received), None) == 1500


def _umask():
    import os
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_failures_leave_no_output_and_the_old_file_untouched(tmp_path):
    (tmp_path / "bad.txt").write_bytes(b"good text " * 500 + b"\xe9t\xe9")
    (tmp_path / "out").write_bytes(b"old")
    with pytest.raises(ValueError, match=r"^not UTF-8 text: invalid byte 0xe9 at offset 5000$"):
        tarvex.compress_file(tmp_path / "bad.txt", tmp_path / "out", frame_size=64)
    (tmp_path / "bad.tvx").write_bytes(pack(b"some text") [:-1])
    with pytest.raises(tarvex.BadTvxFile, match="truncated"):
        tarvex.decompress_file(tmp_path / "bad.tvx", tmp_path / "out")
    assert sorted(path.name for path in tmp_path.iterdir()) == ["bad.tvx", "bad.txt", "out"]
    assert (tmp_path / "out").read_bytes() == b"old"


def damaged_files():
    """A file of two members, the first of two frames, and damage in each part, with the offset its
    message must name: always the offset in the file of the damaged byte or record, or of the cut."""
    words = random.Random(8)
    text = " ".join(words.choice(["alpha", "beta", "gamma", "delta", str(words.randrange(10**6))])
                    for _ in range(12_000)).encode()
    first, second = pack(text, frame_size=len(text) // 2 + 1), pack(b"the second member")
    data = first + second
    frame = tarvex.describe(io.BytesIO(first)).frames[1]
    stream_middle = frame.offset + 21 + frame.stream_length // 2
    end = len(first) - 21

    def changed(position, value):
        return data[:position] + bytes([value]) + data[position + 1:]

    return [
        ("cut in a stream", data[:stream_middle], f"truncated .tvx file (it ends in frame 2 at offset {stream_middle})"),
        ("cut in a frame header", data[:frame.offset + 10], f"truncated .tvx file (it ends at offset {frame.offset + 10})"),
        ("cut in the end marker", data[:end + 5], f"truncated .tvx file (it ends at offset {end + 5})"),
        ("version", changed(8, 2), "unsupported .tvx format version 2 at offset 8 "),
        ("second member's version", changed(len(first) + 8, 9),
         f"unsupported .tvx format version 9 at offset {len(first) + 8} "),
        ("frame header", changed(frame.offset + 3, data[frame.offset + 3] ^ 1),
         f"damaged frame header (frame 2, offset {frame.offset})"),
        ("record kind", changed(frame.offset, ord("G")), f"unknown record kind 0x47 at offset {frame.offset} "),
        ("end marker", changed(end + 2, data[end + 2] ^ 1), f"damaged end marker (offset {end})"),
        ("bytes appended", data + b"\n", f"trailing data after the end of the .tvx file (offset {len(data)})"),
    ]


def through_a_pipe(data):
    """DATA as a real pipe gives it: read in pieces, no seeking."""
    reading, writing = os.pipe()

    def feed():
        with open(writing, "wb") as pipe, contextlib.suppress(BrokenPipeError):
            pipe.write(data)

    threading.Thread(target=feed, daemon=True).start()
    return open(reading, "rb")


@pytest.mark.parametrize(("data", "message"), [case[1:] for case in damaged_files()],
                         ids=[case[0] for case in damaged_files()])
def test_messages_name_offsets_in_the_file(data, message):
    readers = {
        "restoring": lambda source: tarvex.decompress_file(source, None),
        "describing a file": tarvex.describe,
    }
    for what, read in readers.items():
        for source in (io.BytesIO(data), through_a_pipe(data)):
            with source, pytest.raises(tarvex.BadTvxFile) as raised:
                read(source)
            assert str(raised.value).startswith(message), (what, source)


@pytest.mark.parametrize(("data", "offset"), [
    (b"\xff", 0), (b"abc\xc3", 3), (b"abc\xc3(", 3), ("é".encode() * 1000 + b"\x80", 2000),
    (b"word " * 1000 + b"\xed\xa0\x80", 5000),  # an encoded surrogate
])
def test_text_that_is_not_utf8_is_refused_with_its_offset(data, offset):
    with pytest.raises(ValueError, match=rf"^not UTF-8 text: invalid byte 0x[0-9a-f]{{2}} at offset {offset}$"):
        pack(data, frame_size=64)


def test_a_writer_that_failed_leaves_a_member_no_reader_accepts():
    out = io.BytesIO()
    with pytest.raises(ValueError, match="not UTF-8"):
        with tarvex.open(out, "wb", frame_size=64) as file:
            file.write(b"fine text " * 20 + b"\xff")
    with pytest.raises(tarvex.BadTvxFile, match="truncated"):
        tarvex.decompress_file(io.BytesIO(out.getvalue()), None)


def test_a_frame_whose_stream_is_too_long_is_split(monkeypatch, corpus):
    text = corpus["alice29.txt"][5000:7000].encode()
    monkeypatch.setattr(_writer, "MAX_FRAME_STREAM", 150)
    data = pack(text, frame_size=2000)
    frames = tarvex.describe(io.BytesIO(data)).frames
    assert len(frames) > 2 and all(frame.stream_length <= 150 for frame in frames)
    assert pack(text, frame_size=2000, threads=1) == data
    with tarvex.open(io.BytesIO(data)) as file:
        assert file.read() == text


def test_trained_models(corpus):
    samples = corpus["lcet10.txt"].splitlines()
    model = tarvex.train(samples, min_count=1)
    text = corpus["lcet10.txt"][:20_000].encode()
    data = pack(text, model=model, frame_size=4096)
    assert tarvex.describe(io.BytesIO(data)).model_ids == [model.id]
    with pytest.raises(tarvex.MissingModel, match=f"frame 1 needs tarvex model {model.id}, which was not given"):
        tarvex.decompress_file(io.BytesIO(data), None)
    mixed = pack(b"built-in first. ") + data
    for given in (model, [model], iter([tarvex.Model.builtin(), model])):
        with tarvex.open(io.BytesIO(mixed), model=given) as file:
            assert file.read() == b"built-in first. " + text


# ---- tell() and seek(): positions in the text, as gzip's --------------------------------------------------------

LINES = b"".join(b"line %d of the text, with a few words.\n" % number for number in range(300))


@pytest.fixture(scope="module")
def small_frames():
    """LINES in frames of about 200 bytes: dozens of them."""
    data = pack(LINES, frame_size=200)
    assert len(tarvex.describe(io.BytesIO(data)).frames) > 40
    return data


def test_tell_counts_text_written():
    with tarvex.open(io.BytesIO(), "wb", frame_size=64) as file:
        assert file.tell() == 0
        for piece in (b"abc", b"x" * 150, b"", memoryview(b"tail")):
            before = file.tell()
            file.write(piece)
            assert file.tell() == before + len(piece)  # whether the text is framed yet or not
        file.flush()
        assert file.tell() == 157 and not file.seekable()
        for offset, whence in ((0, 0), (157, 0), (10, 0), (0, 1), (0, 2)):
            with pytest.raises(io.UnsupportedOperation):  # gzip writes zeros forward: no text holds them
                file.seek(offset, whence)
    with pytest.raises(ValueError, match="closed"):
        file.tell()


def test_tell_counts_text_read(small_frames):
    with tarvex.open(io.BytesIO(small_frames)) as file:
        assert file.tell() == 0 and file.seekable()
        file.peek()
        assert file.tell() == 0
        calls = [lambda: file.read(7), lambda: file.read1(500), lambda: file.readline(),
                 lambda: file.readinto(bytearray(333)), lambda: next(file), lambda: file.read()]
        position = 0
        for call in calls:
            got = call()
            position += got if isinstance(got, int) else len(got)
            assert file.tell() == position
        assert position == len(LINES)


# Each step: (offset, whence); then 40 bytes read. Back and forth across frames, from each origin,
# before the start (the start, as gzip) and past the end (the end).
SEEKS = [(0, 0), (5000, 0), (150, 0), (4000, 1), (-3000, 1), (-100, 2), (0, 2), (7000, 0), (6990, 0),
         (-40, 1), (11_000, 0), (-5, 0), (10**9, 0), (-10**9, 1), (201, 0), (len(LINES) - 10, 0)]


@pytest.mark.parametrize("threads", [1, 2])
def test_seek_lands_where_a_plain_file_would(small_frames, threads):
    source = io.BytesIO(b"other data first" + small_frames)
    source.seek(16)  # a seek back starts again from here, where the .tvx data begins
    with tarvex.open(source, threads=threads) as file:
        position = 0
        for offset, whence in SEEKS:
            origin = {0: 0, 1: position, 2: len(LINES)}[whence]
            position = min(max(origin + offset, 0), len(LINES))
            assert file.seek(offset, whence) == position == file.tell(), (offset, whence)
            assert file.read(40) == LINES[position:position + 40], (offset, whence)
            position = min(position + 40, len(LINES))
        file.seek(4321)
        assert b"".join(file) == LINES[4321:]  # lines, buffers and frames start over cleanly
        with pytest.raises(ValueError, match="whence"):
            file.seek(0, 3)


def test_seek_in_text_mode(small_frames):
    with tarvex.open(io.BytesIO(small_frames), "rt") as file:
        file.readline()
        mark = file.tell()  # opaque, as any text file's
        rest = file.read()
        file.seek(mark)
        assert file.read() == rest == LINES.decode()[len(LINES.split(b"\n")[0]) + 1:]


def test_seek_on_a_pipe_goes_forward_only(small_frames):
    with tarvex.open(through_a_pipe(small_frames)) as file:
        assert not file.seekable()
        assert file.read(10) == LINES[:10]
        assert file.seek(5000) == 5000 and file.read(10) == LINES[5000:5010]
        with pytest.raises(io.UnsupportedOperation, match="does not support seeking"):
            file.seek(100)
        # The failed seek moved nothing.
        assert file.tell() == 5010 and file.read() == LINES[5010:]
