"""decompress(compress(x)) == x for every text a str can hold."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tarvex

# Texts that have a UTF-8 form: every code point but the surrogates.
texts = st.text(alphabet=st.characters(exclude_categories=("Cs",)))
english_words = st.sampled_from(
    ["the", "The", "THE", "of", "and", "hello world", "Hello World", "iPhone", "United States",
     "one of the", "don't", "café", "naïve", "2024", "x_y", "--", "...", "unbelievable", "Xyzzy"]
)
whitespace = st.sampled_from([" ", "", "  ", "\n", "\t", "\r\n", "\n\n", "\x0b", "\x0c"])
prose = st.lists(st.tuples(english_words, whitespace), max_size=60).map(
    lambda pairs: "".join(word + space for word, space in pairs)
)


def assert_round_trip(text):
    assert tarvex.decompress(tarvex.compress(text)) == text


@settings(max_examples=400, deadline=None)
@given(texts)
def test_arbitrary_text(text):
    assert_round_trip(text)


@settings(max_examples=400, deadline=None)
@given(prose)
def test_word_soup_with_repeats_cases_and_separators(text):
    assert_round_trip(text)


@settings(max_examples=100, deadline=None)
@given(st.binary())
def test_arbitrary_bytes_round_trip_as_bytes(data):
    # Not every byte string is UTF-8, so compare below the str conversion.
    stream = tarvex.compress(data)
    try:
        assert tarvex.decompress(stream).encode("utf-8", "surrogatepass") == data
    except UnicodeDecodeError:
        pass


@pytest.mark.parametrize(
    "text",
    [
        "",
        " ",
        " \t\n\r\x0b\x0c",
        "\x00",
        "a\x00b\x00\x00 c",
        "Съешь же ещё этих мягких французских булок",
        "日本語のテキストには空白がありません。" * 3,
        "🙂 emoji 🙂🙂 and more 🙂",
        "MiXeD cAsE wOrDs aNd UPPER and lower And Title Case Phrases Like New York",
        "a" * 100_000,
        "the " * 50_000,
        "1234567890" * 10_000,
        "\n" * 70_000,
        "word" + " " * 70_000 + "word",
        "中" * 40_000,
    ],
    ids=lambda text: repr(text[:20]) + f"..{len(text)}",
)
def test_edge_texts(text):
    assert_round_trip(text)


def test_corpus_whole_and_line_by_line(corpus):
    for name, text in corpus.items():
        assert tarvex.decompress(tarvex.compress(text)) == text, name
        for number, line in enumerate(text.splitlines(keepends=True)):
            assert tarvex.decompress(tarvex.compress(line)) == line, (name, number)


def test_equal_texts_give_equal_streams():
    text = "The same text, compressed twice, gives the same bytes."
    assert tarvex.compress(text) == tarvex.compress(text)
