"""compress_many and decompress_many: element i is the single call's result for element i, and a failing element
raises what the single call raises, with its index."""

import re

import pytest

import tarvex

TEXTS = [
    "",
    "the",
    "Zoë's café: naïve façades, 日本語, and the word the the the.",
    "It was the best of times,\n\tit was the worst of times.\n" * 40,  # above the size that releases the lock
    "   ",
]
STREAMS = [tarvex.compress(text) for text in TEXTS]
SMALL = tarvex.train([f"Fixed bug #{i % 5} in foo_bar.c (closes: #{1000 + i})." for i in range(40)], min_count=1,
                     phrase_min_count=3)
# The module's functions, the built-in model's methods and a trained model's methods, as (name, compress,
# decompress, compress_many, decompress_many).
CALLS = ("compress", "decompress", "compress_many", "decompress_many")
CODECS = [
    ("module", *(getattr(tarvex, name) for name in CALLS)),
    ("built-in model", *(getattr(tarvex.Model.builtin(), name) for name in CALLS)),
    ("trained model", *(getattr(SMALL, name) for name in CALLS)),
]
CODEC_IDS = [codec[0] for codec in CODECS]


def mixed_texts(texts):
    """str, bytes and bytearray in turn."""
    kinds = (lambda text: text, lambda text: text.encode(), lambda text: bytearray(text.encode()))
    return [kinds[i % 3](text) for i, text in enumerate(texts)]


def mixed_streams(streams):
    """bytes and bytearray in turn."""
    return [bytearray(stream) if i % 2 else stream for i, stream in enumerate(streams)]


# Iterables of every kind the batch takes, as makers so that a generator is fresh for each call.
ITERABLES = [
    ("list", lambda items: list(items)),
    ("tuple", lambda items: tuple(items)),
    ("generator", lambda items: (item for item in items)),
    ("iterator", lambda items: iter(list(items))),
    ("dict keys", lambda items: dict.fromkeys(items).keys()),
]


@pytest.mark.parametrize(("_", "compress", "decompress", "compress_many", "decompress_many"), CODECS, ids=CODEC_IDS)
@pytest.mark.parametrize(("kind", "make"), ITERABLES, ids=[iterable[0] for iterable in ITERABLES])
def test_element_i_is_the_single_call_on_element_i(_, compress, decompress, compress_many, decompress_many, kind, make):
    # Keys of a dict are distinct and hashable: no repeats and no bytearray.
    texts = TEXTS if kind == "dict keys" else mixed_texts(TEXTS * 3)
    expected_streams = [compress(text) for text in make(texts)]
    assert compress_many(make(texts)) == expected_streams
    streams = expected_streams if kind == "dict keys" else mixed_streams(expected_streams)
    assert decompress_many(make(streams)) == [decompress(stream) for stream in make(streams)]


@pytest.mark.parametrize(("_", "compress", "decompress", "compress_many", "decompress_many"), CODECS, ids=CODEC_IDS)
def test_thread_counts_give_the_same_results(_, compress, decompress, compress_many, decompress_many):
    texts = [text * (i % 7) for i, text in enumerate(TEXTS * 20)]
    expected = [compress(text) for text in texts]
    for threads in (1, 2, 3, 64, None):
        assert compress_many(texts, threads=threads) == expected, threads
        assert decompress_many(expected, threads=threads) == texts, threads
    assert compress_many(texts) == expected


@pytest.mark.parametrize("call", [tarvex.compress_many, tarvex.decompress_many, SMALL.compress_many])
def test_empty_input_gives_an_empty_list(call):
    for empty in ([], (), iter([]), (x for x in [])):
        for threads in (1, None):
            assert call(empty, threads=threads) == []


@pytest.mark.parametrize("call", [tarvex.compress_many, tarvex.decompress_many, SMALL.decompress_many])
@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        ({"threads": 0}, ValueError, "^threads must be at least 1$"),
        ({"threads": -1}, ValueError, "^threads must be at least 1$"),
        ({"threads": -2**70}, TypeError, None),  # beyond the 64-bit range
        ({"threads": 2.0}, TypeError, None),
        ({"threads": "2"}, TypeError, None),
        ({"thread": 2}, TypeError, None),
    ],
)
def test_bad_thread_counts_are_refused(call, arguments, error, message):
    with pytest.raises(error, match=message):
        call([b""], **arguments)


@pytest.mark.parametrize("call", [tarvex.compress_many, tarvex.decompress_many, SMALL.compress_many])
@pytest.mark.parametrize("single", ["one text", b"one text", bytearray(b"one text")])
def test_a_single_text_in_place_of_an_iterable_is_refused(call, single):
    # Iterated, it would be one text per character or per byte value.
    with pytest.raises(TypeError, match="^expected an iterable of texts, not a single .* \\(put it in a list\\)$"):
        call(single)


def test_threads_is_keyword_only_and_the_input_positional_only():
    with pytest.raises(TypeError):
        tarvex.compress_many(["the"], 2)
    with pytest.raises(TypeError):
        tarvex.compress_many(texts=["the"])
    with pytest.raises(TypeError):
        tarvex.decompress_many(data=[b""])
    with pytest.raises(TypeError):
        tarvex.compress_many(42)  # not iterable


def single_error(call, argument):
    with pytest.raises(Exception) as caught:  # noqa: PT011 - the type is what is compared
        call(argument)
    return caught.value


# A good element and bad elements: the batch names the first bad one.
CUT = tarvex.compress("the cat sat on the mat")[:-1]
PADDED = tarvex.compress("the dog") + b"\x00"
NOT_UTF8 = tarvex.compress(b"caf\xe9 au lait")


@pytest.mark.parametrize(
    ("direction", "elements", "index"),
    [
        ("compress", ["fine", b"fine", 42], 2),
        ("compress", ["fine", None, b"x", 1.5], 1),
        ("compress", [bytearray(b"x"), memoryview(b"x")], 1),
        ("compress", ["fine", "\ud800 lone surrogate"], 1),
        ("decompress", [STREAMS[1], ["a list"]], 1),
        ("decompress", [STREAMS[1], CUT], 1),
        ("decompress", [*STREAMS, PADDED, *STREAMS], len(STREAMS)),
        ("decompress", [*STREAMS * 30, CUT, *STREAMS * 30, PADDED, NOT_UTF8], len(STREAMS) * 30),
        ("decompress", [*STREAMS * 30, NOT_UTF8, *STREAMS * 30, CUT], len(STREAMS) * 30),
        ("decompress", [bytes.fromhex("05")], 0),
    ],
)
@pytest.mark.parametrize("threads", [1, 4])
def test_a_bad_element_raises_the_single_calls_error_with_its_index(direction, elements, index, threads):
    single = getattr(tarvex, direction)
    expected = single_error(single, elements[index])
    with pytest.raises(type(expected)) as caught:
        getattr(tarvex, f"{direction}_many")((element for element in elements), threads=threads)
    error = caught.value
    assert type(error) is type(expected)
    if isinstance(expected, UnicodeDecodeError):
        # Where the text goes wrong stays as the single call says it.
        assert (error.start, error.end, error.object) == (expected.start, expected.end, expected.object)
        assert error.reason == f"{expected.reason} (element {index})"
    elif isinstance(expected, ValueError):
        assert str(error) == f"element {index}: {expected}"
    else:
        assert re.match(rf"element {index} is ", str(error)), str(error)


def test_a_bad_element_of_a_trained_model_is_named_the_same_way():
    streams = [SMALL.compress(text) for text in TEXTS]
    with pytest.raises(ValueError, match=r"^element 3: corrupt tarvex stream: "):
        SMALL.decompress_many([*streams[:3], CUT, *streams], threads=2)
    with pytest.raises(TypeError, match=r"^element 1 is int, not str, bytes or bytearray$"):
        SMALL.compress_many(["fine", 1])



@pytest.mark.parametrize(
    ("compress", "decompress"),
    [
        (tarvex.compress, lambda data, limit: tarvex.Model.builtin().decompress(data, max_length=limit)),
        (SMALL.compress, lambda data, limit: SMALL.decompress(data, max_length=limit)),
        (SMALL.compress, lambda data, limit: SMALL.decompress_many([b"", data], max_length=limit)[1]),
        (tarvex.compress, lambda data, limit: tarvex.decompress_many([data], max_length=limit, threads=2)[0]),
    ],
    ids=["Model.decompress", "trained Model.decompress", "Model.decompress_many", "decompress_many"],
)
@pytest.mark.parametrize("text", ["", "  ", "caf\u00e9 au lait", "the cat sat on the mat. " * 40])
def test_max_length_admits_the_text_and_refuses_one_byte_less(compress, decompress, text):
    # Counted in UTF-8 bytes, as a container records a text's length.
    size = len(text.encode("utf-8"))
    assert decompress(compress(text), size) == text
    if size:
        with pytest.raises(ValueError, match=rf"longer than max_length \({size - 1} bytes\)$"):
            decompress(compress(text), size - 1)


def test_max_length_must_not_be_negative():
    with pytest.raises(ValueError, match="^max_length must not be negative$"):
        tarvex.Model.builtin().decompress(b"", max_length=-1)
    with pytest.raises(ValueError, match="^max_length must not be negative$"):
        tarvex.decompress_many([b""], max_length=-1)
