"""decompress on bytes that compress never wrote: text, ValueError, never a crash or runaway memory."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tarvex

# 32 experts of 1,970 slots: ids from 0 to 63,039.
CAPACITY_PER_EXPERT = 1970


def varint(value):
    out = bytearray()
    while value >= 128:
        out.append(value & 127 | 128)
        value >>= 7
    out.append(value)
    return bytes(out)


class Model:
    def __init__(self, frequencies):
        self.frequencies = list(frequencies)

    def take(self, symbol):
        """The symbol's start, frequency and total, then the model's update."""
        start, frequency, total = sum(self.frequencies[:symbol]), self.frequencies[symbol], sum(self.frequencies)
        self.frequencies[symbol] += 1
        if total + 1 >= 16383:
            self.frequencies = [f >> 1 | 1 for f in self.frequencies]
        return start, frequency, total


class StreamWriter:
    """Writes steps by hand, including ones the compressor never writes."""

    def __init__(self):
        self.kind = Model([8, 1, 1, 1])
        self.case = Model([8, 1, 1, 1])
        self.expert = Model([1] * 32)
        self.separator = Model([8, 2, 1])
        self.byte = Model([1] * 256)
        self.slot = Model([1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1])
        self.distance = Model([1] * 32)
        self.repeat_length = Model([1] * 32)
        self.length = Model([1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1])
        self.events = []

    def put(self, model, symbol):
        self.events.append(("symbol", *model.take(symbol)))

    def put_uint(self, model, value):
        bucket = value.bit_length()
        self.put(model, bucket)
        if bucket >= 2:
            self.events.append(("bits", value - (1 << bucket - 1), bucket - 1))

    def put_bytes(self, data):
        self.put_uint(self.length, len(data))
        for byte in data:
            self.put(self.byte, byte)

    def separator_(self, separator):
        if separator == b" ":
            self.put(self.separator, 0)
        elif separator == b"":
            self.put(self.separator, 1)
        else:
            self.put(self.separator, 2)
            self.put_bytes(separator)

    def literal(self, word, separator=b" "):
        self.put(self.kind, 2)
        self.put_bytes(word)
        self.separator_(separator)
        return self

    def new_expert(self, expert, slot, case=0):
        """A vocabulary word followed by one space. Every entry of the built-in
        list has a letter, so a case symbol always follows the slot."""
        self.put(self.kind, 1)
        self.put(self.expert, expert)
        self.put_uint(self.slot, slot)
        self.put(self.case, case)
        self.separator_(b" ")
        return self

    def repeat(self, distance, length):
        self.put(self.kind, 3)
        self.put_uint(self.distance, distance)
        self.put_uint(self.repeat_length, length)
        return self

    def payload(self):
        """The coder's finish: last event first, 32-bit words out while the state is too large."""
        state, out = 1, bytearray()
        for event in reversed(self.events):
            if event[0] == "bits":
                _, value, bit_count = event
                limit = 1 << 63 - bit_count
            else:
                _, start, frequency, total = event
                limit = (2**31 // total) * frequency << 32
            while state >= limit:
                out += (state & 0xFFFFFFFF).to_bytes(4, "little")
                state >>= 32
            if event[0] == "bits":
                state = state << bit_count | value
            else:
                state = state // frequency * total + state % frequency + start
        size = (state.bit_length() + 7) // 8
        out += state.to_bytes(size, "little") + bytes([size])
        return bytes(reversed(out))

    def stream(self, token_count):
        return varint(token_count) + varint(0) + self.payload()


def test_the_writer_writes_what_compress_writes():
    # A literal long enough for the coder to emit several words.
    word = b"#" * 40 + b"%&" * 20
    assert StreamWriter().literal(word, b"\n\n").stream(1) == tarvex.compress(word + b"\n\n")


@pytest.mark.parametrize(
    ("steps", "token_count", "text"),
    [
        # A repeat longer than its distance copies what it has itself appended.
        (lambda w: w.literal(b"x").repeat(1, 3), 4, "x x x x "),
        (lambda w: w.literal(b"x").literal(b"y", b"\n").repeat(2, 5), 7, "x y\nx y\nx y\nx "),
        # A repeat of length 0 appends nothing.
        (lambda w: w.literal(b"x").repeat(1, 0).literal(b"y"), 2, "x y "),
        # The last id of the word list, a filler entry, is still inside it.
        (lambda w: w.new_expert(31, CAPACITY_PER_EXPERT - 1, case=2), 1, "PADDING63039 "),
        # A slot beyond an expert's capacity names a word of a later expert.
        (lambda w: w.new_expert(1, CAPACITY_PER_EXPERT + 5), 1, "ranked "),
    ],
    ids=["self-copy", "self-copy-cycle", "empty-repeat", "last-slot", "slot-in-later-expert"],
)
def test_streams_the_compressor_never_writes_still_decode(steps, token_count, text):
    assert tarvex.decompress(steps(StreamWriter()).stream(token_count)) == text


@pytest.mark.parametrize(
    ("steps", "token_count"),
    [
        (lambda w: w.new_expert(31, CAPACITY_PER_EXPERT), 1),  # id 63,040: one past the end
        (lambda w: w.new_expert(31, 32767), 1),  # the largest slot the stream can carry
        (lambda w: w.repeat(1, 1), 1),  # a repeat before any token
        (lambda w: w.literal(b"x").repeat(0, 1), 2),
        (lambda w: w.literal(b"x").repeat(2, 1), 2),  # reaching before the first token
        (lambda w: w.literal(b"x").repeat(1, 4), 4),  # one token more than the count leaves
        # A dozen bytes that would otherwise claim a billion tokens.
        (lambda w: w.literal(b"x").repeat(1, 1_000_000_000), 3),
        # Expert 0 is the one predicted at the start: a word of it is SameExpert.
        (lambda w: w.new_expert(0, 5), 1),
        # A separator spelled out must be whitespace, and not a single space.
        (lambda w: w.literal(b"x", b"\t-"), 1),
        (lambda w: w.literal(b"x", b"\xa0"), 1),
    ],
    ids=["id-past-end", "largest-slot", "repeat-first", "distance-0", "distance-too-far",
         "repeat-past-count", "repeat-of-a-billion", "new-expert-predicted", "separator-not-whitespace",
         "separator-non-ascii"],
)
def test_references_outside_the_tables_raise_value_error(steps, token_count):
    with pytest.raises(ValueError, match="corrupt tarvex stream"):
        tarvex.decompress(steps(StreamWriter()).stream(token_count))


# Five tokens claimed and no payload to decode them from.
FIVE_TOKENS = "corrupt tarvex stream: no payload for 5 tokens"
NOT_WHITESPACE = "corrupt tarvex stream: leading whitespace holding a byte that is not whitespace"


@pytest.mark.parametrize(
    ("stream", "expected"),
    [
        # Only the low 32 bits of a count are used, as a signed number.
        (varint(2**31), "vector too long"),
        (varint(2**32 - 1), "vector too long"),
        (varint(2**64 - 1), "vector too long"),  # ten bytes
        (bytes.fromhex("ff" * 9 + "7f"), "vector too long"),  # bits beyond 64 dropped
        (varint(2**32 + 5), FIVE_TOKENS),
        (varint(2**63 + 5), FIVE_TOKENS),
        (bytes.fromhex("85" + "80" * 10 + "00"), FIVE_TOKENS),  # an eleven-byte varint
        (bytes.fromhex("80"), ""),  # cut off inside the count
        (varint(2**32) + varint(0), ""),
        # The leading length likewise, then checked against the bytes that follow.
        (varint(0) + varint(2**31), "string too long"),
        (varint(0) + varint(2**64 - 1), "string too long"),
        (varint(0) + varint(2**31 - 1), "vector too long"),
        (varint(0) + varint(4) + b"   ", "vector too long"),
        (varint(0) + varint(2**32 + 3) + b"   ", "   "),
        (varint(0) + varint(2**40 + 2) + b" \t" + bytes.fromhex("0101"), " \t"),
        # Its bytes are whitespace, the six bytes of it and no other; the
        # compressor puts everything else in tokens.
        (varint(0) + varint(6) + b" \t\n\v\f\r", " \t\n\v\f\r"),
        (varint(0) + varint(1) + b"X", NOT_WHITESPACE),
        (varint(0) + varint(3) + b"  \x00", NOT_WHITESPACE),
        (varint(0) + varint(2) + b"\n\xa0", NOT_WHITESPACE),
        (varint(1) + varint(1) + b"x" + tarvex.compress("a")[2:], NOT_WHITESPACE),
    ],
)
def test_huge_and_long_varints_in_the_header(stream, expected):
    if expected in ("vector too long", "string too long", FIVE_TOKENS, NOT_WHITESPACE):
        with pytest.raises(ValueError, match=f"^{expected}$"):
            tarvex.decompress(stream)
    else:
        assert tarvex.decompress(stream) == expected


SAMPLE = "\n  It was the best of times, it was the worst of times; IT WAS Xyzzy.\n\tThe end.\n"


def decodes_or_refuses(stream):
    """A damaged stream gives some text or a ValueError (UnicodeDecodeError is one)."""
    try:
        assert isinstance(tarvex.decompress(stream), str)
    except ValueError:
        pass


def test_every_cut_and_append_raises():
    stream = tarvex.compress(SAMPLE)
    leading = 3  # the newline and two spaces before the first word
    header = 2  # a one-byte token count and the leading length
    assert stream[0] < 128 and stream[1] == leading
    for end in range(1, len(stream)):  # no bytes at all are the empty text
        message = "vector too long" if header <= end < header + leading else "corrupt tarvex stream: "
        with pytest.raises(ValueError, match=message):
            tarvex.decompress(stream[:end])
    for extra in (b"\x00", b"\x00" * 4, b"\xff" * 4, b"\x01\x02\x03\x04\x05\x06\x07\x08", stream[-4:]):
        with pytest.raises(ValueError, match="corrupt tarvex stream: "):
            tarvex.decompress(stream + extra)
    assert tarvex.decompress(stream) == SAMPLE


def test_every_single_bit_flip():
    stream = tarvex.compress(SAMPLE)
    for position in range(len(stream)):
        for bit in range(8):
            damaged = bytearray(stream)
            damaged[position] ^= 1 << bit
            decodes_or_refuses(bytes(damaged))


@settings(max_examples=300, deadline=None)
@given(st.integers(0, 3000), st.binary(max_size=400))
def test_random_bytes_after_a_modest_token_count(token_count, rest):
    # The count is kept modest: a valid header may claim two billion tokens,
    # and decoding those is not an error, only slow.
    decodes_or_refuses(varint(token_count) + rest)


# Model files: every damaged or foreign file is a one-line ValueError (or
# OSError for the file system's own refusals), and loading writes nothing.

SMALL_MODEL = tarvex.train(["the cat sat on the mat, said Zoë (twice)."] * 5, min_count=1).to_bytes()


def flipped(position):
    damaged = bytearray(SMALL_MODEL)
    damaged[position] ^= 0x10
    return bytes(damaged)


BAD_MODEL_FILES = {
    "empty": (b"", "no model file magic number"),
    "a tarvex stream": (tarvex.compress("the cat"), "no model file magic number"),
    "plain text": (b"the\ncat\nsat\n", "no model file magic number"),
    "wrong magic": (b"\x89PNG\r\n\x1a\n" + SMALL_MODEL[8:], "no model file magic number"),
    "magic only": (SMALL_MODEL[:8], "cut short"),
    "cut in the header": (SMALL_MODEL[:20], "cut short"),
    "cut in the word list": (SMALL_MODEL[:100], "cut short"),
    "last byte cut": (SMALL_MODEL[:-1], "cut short"),
    "a byte appended": (SMALL_MODEL + b"\0", "bytes follow its end"),
    # The stored body's length: the file would be 4 GiB long.
    "huge declared length": (SMALL_MODEL[:24] + b"\xff\xff\xff\xff" + SMALL_MODEL[28:], "cut short"),
    "bit flipped in the magic": (flipped(3), "no model file magic number"),
    "bit flipped in the version": (flipped(8), "version 18 is not one this tarvex reads"),
    "bit flipped in the id": (flipped(13), "checksum mismatch"),
    "bit flipped in the word list": (flipped(30), "checksum mismatch"),
    "bit flipped in the router": (flipped(len(SMALL_MODEL) - 10), "checksum mismatch"),
    "bit flipped in the checksum": (flipped(len(SMALL_MODEL) - 1), "checksum mismatch"),
}


@pytest.mark.parametrize(("data", "message"), BAD_MODEL_FILES.values(), ids=BAD_MODEL_FILES.keys())
def test_bad_model_files_raise_one_line_value_error(data, message, tmp_path):
    path = tmp_path / "model"
    path.write_bytes(data)
    for load in (lambda: tarvex.Model.from_bytes(data), lambda: tarvex.Model.load(path)):
        with pytest.raises(ValueError, match=f"^invalid tarvex model: .*{message}") as error:
            load()
        assert "\n" not in str(error.value)
    assert [p.name for p in tmp_path.iterdir()] == ["model"] and path.read_bytes() == data


def test_model_file_paths_the_system_refuses(tmp_path):
    model = tarvex.Model.from_bytes(SMALL_MODEL)
    for call, error in [
        (lambda: tarvex.Model.load(tmp_path / "missing"), FileNotFoundError),
        (lambda: tarvex.Model.load(tmp_path), IsADirectoryError),
        (lambda: model.save(tmp_path / "missing" / "model"), FileNotFoundError),
        (lambda: model.save(tmp_path), IsADirectoryError),
    ]:
        with pytest.raises(error) as raised:
            call()
        assert str(tmp_path) in str(raised.value) and "\n" not in str(raised.value)
    assert list(tmp_path.iterdir()) == []
    for argument in (None, 42):
        with pytest.raises(TypeError):
            tarvex.Model.load(argument)
